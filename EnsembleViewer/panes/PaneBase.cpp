#include "EnsembleViewer/panes/PaneBase.h"

#include "EnsembleViewer/OvUtil/StringUtil.h"
#include "EnsembleViewer/shell/BandFocus.h"

namespace OvPanes {

HRESULT PlaceInHost(HWND made, const RECT& position, HWND* window)
{
    if (window == nullptr)
        return E_POINTER;
    *window = made;
    if (made == nullptr)
        return E_FAIL;
    SetWindowPos(made, nullptr, position.left, position.top, position.right - position.left,
                 position.bottom - position.top, SWP_NOZORDER);
    ShowWindow(made, SW_SHOW);
    return S_OK;
}

HRESULT OvPaneControl::SetViewer(IDispatch* viewer)
{
    // Pairing again replaces the old pairing: registering the same handlers
    // a second time would deliver every message twice.
    Unregister();
    _viewerReference = KVTComPtr<IOvEnsembleViewer>::adopt(OvUtil::GetEnsembleViewer(viewer));
    if (!_viewerReference)
        return S_OK;
    IEnsembleViewer* internal = nullptr;
    KVTComPtr<IOvEnsembleViewerPrivate> secret = KVTQuery<IOvEnsembleViewerPrivate>(_viewerReference.get());
    KVTVariant object;
    if (secret && SUCCEEDED(secret->get_CObject(&object)) && (object.vt & VT_BYREF) != 0)
        internal = static_cast<IEnsembleViewer*>(object.byref);
    if (attach(internal)) {
        OvUiFramework::OvUiMediator* held = mediator();
        for (KVTApplicationFramework::KVTAppMessage::Handler* handler : paneHandlers())
            held->dispatcher().registerMessageHandler(handler);
        if (refreshesOnPairing())
            held->refresh();
    }
    if (!hasWindow())
        createHiddenWindow();
    return S_OK;
}

void OvPaneControl::Unregister()
{
    if (OvUiFramework::OvUiMediator*& held = mediator(); held != nullptr) {
        for (KVTApplicationFramework::KVTAppMessage::Handler* handler : paneHandlers())
            held->dispatcher().unregisterMessageHandler(handler);
        held = nullptr;
    }
    _viewerReference = KVTComPtr<IOvEnsembleViewer>();
}

void OvPaneControl::ReportFocus(const wchar_t* band, bool focused)
{
    KVTComPtr<IOvUiBandFocusMediator> service = KVTQuery<IOvUiBandFocusMediator>(_viewerReference.get());
    if (!service)
        return;
    KVTBstr name(band);
    service->FocusBand(name.get(), focused ? VARIANT_TRUE : VARIANT_FALSE);
}

} // namespace OvPanes
