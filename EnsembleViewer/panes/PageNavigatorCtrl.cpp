#include "EnsembleViewer/panes/PageNavigatorCtrl.h"

#include "EnsembleViewer/OvUtil/StringUtil.h"
#include "EnsembleViewer/shell/LocaleResources.h"
#include "EnsembleViewer/shell/MemberCall.h"
#include "EnsembleViewer/shell/ModuleResources.h"
#include "EnsembleViewer/shell/NameConstants.h"

namespace OvPanes {

CPageNavigatorCtrl::CPageNavigatorCtrl(HINSTANCE resources)
    : KVTPlatform::DialogImpl(resources != nullptr ? resources : OvModuleResourceHandle(), OvRes::DlgPageNavigator)
{
}

CPageNavigatorCtrl::~CPageNavigatorCtrl() { letGo(); }

void CPageNavigatorCtrl::letGo() noexcept
{
    unhookEvents();
    _viewer = KVTComPtr<IOvEnsembleViewer>();
}

HRESULT CPageNavigatorCtrl::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids)
{
    return PaneIdsOfNames(PageNavigatorMembers, names, count, ids);
}

HRESULT CPageNavigatorCtrl::Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*)
{
    switch (id) {
    case PaneDispatch::SetViewer: return SetViewer(PaneDispatchArgument(params));
    case 101: {
        // Arguments arrive reversed: the name, then the value.
        if (params == nullptr || params->cArgs != 2 || params->rgvarg == nullptr || params->rgvarg[1].vt != VT_BSTR ||
            params->rgvarg[0].vt != VT_I4)
            return DISP_E_TYPEMISMATCH;
        return ExecuteCommandEx(params->rgvarg[1].bstrVal, params->rgvarg[0].lVal);
    }
    default: return DISP_E_MEMBERNOTFOUND;
    }
}

HRESULT CPageNavigatorCtrl::SetViewer(IDispatch* viewer)
{
    letGo();
    _viewer = KVTComPtr<IOvEnsembleViewer>::adopt(OvUtil::GetEnsembleViewer(viewer));
    if (_viewer)
        hookEvents(_viewer.get(), ViewerEventReceiver::UnloadItem);
    return S_OK;
}

HRESULT CPageNavigatorCtrl::ExecuteCommandEx(BSTR command, LONG index)
{
    if (!_viewer)
        return S_OK;
    VARIANT name;
    VariantInit(&name);
    name.vt = VT_BSTR;
    name.bstrVal = command; // borrowed for the call
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_I4;
    value.lVal = index;
    // Held across the call: the command may unload the viewer.
    KVTComPtr<IOvEnsembleViewer> viewer = _viewer;
    OvCallObjectMember(viewer.get(), L"ExecuteCommandEx", OvMethod, {name, value}, nullptr);
    return S_OK;
}

HRESULT CPageNavigatorCtrl::onUnloadItem(BSTR item, const VARIANT&, const VARIANT&, IUnknown*)
{
    return OvGuardedCall([&] {
        const KVTBstr viewerItem(L"VIEWER");
        if (_viewer && OvNameEquals(item, viewerItem.get()))
            letGo();
        return S_OK;
    });
}

HRESULT CPageNavigatorCtrl::GetWindow(HWND* window)
{
    if (window == nullptr)
        return E_POINTER;
    *window = m_hWnd;
    return m_hWnd != nullptr ? S_OK : E_FAIL;
}

HWND CPageNavigatorCtrl::InPlaceActivate(HWND parent)
{
    if (m_hWnd == nullptr)
        KVTPlatform::DialogImpl::Create(parent);
    return m_hWnd;
}

bool CPageNavigatorCtrl::ProcessMessage(UINT message, WPARAM, LPARAM, LRESULT& result)
{
    if (message != WM_INITDIALOG)
        return false;
    KVTPlatform::ApplyDialogInitData(m_hWnd, module(), OvRes::DlgPageNavigator);
    result = 1;
    return true;
}

} // namespace OvPanes
