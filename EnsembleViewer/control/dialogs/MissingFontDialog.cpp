/*
 * Runs a modal dialog whose life is driven by viewer events. SetViewer hooks them; a show request
 * for MISSINGFONTS opens the dialog, and DoModal keeps that handler on the stack while further
 * events arrive through the nested loop. _running marks this span, so Dispose leaves the deletion
 * to the show handler when it is set. The load events keep the document name for the caption and
 * close the dialog once the current section lacks no fonts. Ticking the check box stores a
 * registry value that turns later requests down.
 */
#include "EnsembleViewer/control/dialogs/MissingFontDialog.h"

#include "EnsembleViewer/OvUtil/StringUtil.h"
#include "EnsembleViewer/control/ControlGuards.h"
#include "EnsembleViewer/control/dialogs/DialogSupport.h"
#include "EnsembleViewer/shell/MemberCall.h"
#include "EnsembleViewer/shell/NameConstants.h"
#include "EnsembleViewer/shell/RegistrySettings.h"
#include "platform/ui/CommonControls.h"
#include "platform/ui/ControlHost.h"

namespace {

constexpr std::uint32_t DialogEvents = ViewerEventReceiver::ShowUiItem | ViewerEventReceiver::EndLoadItem |
                                       ViewerEventReceiver::BeginLoadItem | ViewerEventReceiver::UnloadItem |
                                       ViewerEventReceiver::UpdateUiItem;
constexpr const wchar_t* SuppressValue = L"Suppress Missing Font Dialog";

} // namespace

CMissingFontDialog::~CMissingFontDialog()
{
    // Events are unhooked first, so none can reach the object while it is being torn down; the
    // list control is let go only after the window that hosts it is destroyed.
    unhookEvents();
    _viewer = KVTComPtr<IOvEnsembleViewer>();
    if (m_hWnd != nullptr && IsWindow(m_hWnd))
        DestroyWindow(m_hWnd);
    _listControl = KVTComPtr<IMissingFontsCtrl>();
}

void CMissingFontDialog::Dispose(CMissingFontDialog* dialog) noexcept
{
    if (dialog == nullptr)
        return;
    if (!dialog->_running) {
        delete dialog;
        return;
    }
    // The flag must be set before the loop is ended: onShowUiItem reads it when DoModal returns
    // and deletes the object there. Deleting here would free an object whose handler is still on
    // the stack.
    dialog->_disposeWhenEnded = true;
    dialog->unhookEvents();
    dialog->_viewer = KVTComPtr<IOvEnsembleViewer>();
    dialog->_endByViewer();
}

void CMissingFontDialog::SetViewer(IDispatch* viewer)
{
    if (viewer == nullptr)
        return;
    _viewer = KVTComPtr<IOvEnsembleViewer>::adopt(OvUtil::GetEnsembleViewer(viewer));
    if (!_viewer)
        return;
    HWND client = nullptr;
    if (FAILED(OvViewerClientWindow(_viewer.get(), client)))
        return; // never opens
    _clientWindow = client;
    _hostProductName = OvHostProductName(viewer);
    // Hooked last, so that a handler finds the client window and the product name already set.
    hookEvents(_viewer.get(), DialogEvents);
}

bool OvMissingFontDialogSuppressed(LPCWSTR productName)
{
    OvRegistryKey key;
    if (OpenUserInterfaceKey(key, productName) != 0)
        return false;
    DWORD value = 0;
    const bool set = key.QueryDWORDValue(SuppressValue, value) == 0 && value != 0;
    key.Close();
    return set;
}

HRESULT CMissingFontDialog::onShowUiItem(BSTR item, const VARIANT& state, const VARIANT&, IUnknown* handled)
{
    if (!OvNameEquals(item, OvName_MISSINGFONTS))
        return S_OK;
    KVTComPtr<IOvEventArgs> args = KVTQuery<IOvEventArgs>(handled);
    VARIANT_BOOL already = VARIANT_FALSE;
    // The event is claimed before the request is judged, so one that is turned down below still
    // counts as handled. An event already handled elsewhere is left alone.
    if (!args || FAILED(args->get_Handled(&already)) || already == VARIANT_TRUE ||
        FAILED(args->put_Handled(VARIANT_TRUE)))
        return S_OK;
    // The registry is read at each show request, so a box ticked in one run of the dialog takes
    // effect at the next request. VARIANT_TRUE is -1; a state of 1 does not open the dialog.
    const bool wanted = OvVariantBool(state) == VARIANT_TRUE && _enabled && !OvMissingFontDialogSuppressed(_hostProductName.get());
    if (!wanted) {
        _endByViewer();
        return S_OK;
    }
    // Both tests are needed: _endByViewer clears m_hWnd at once, while the modal loop may still be
    // unwinding with _running set.
    if (isOpen() || _running)
        return S_OK;
    _running = true;
    DoModal(_clientWindow);
    _running = false;
    // No member may be touched after the delete, hence the constant return.
    if (_disposeWhenEnded)
        delete this; // its owner went while it ran
    return S_OK;
}

void CMissingFontDialog::_endByViewer()
{
    if (isOpen()) {
        EndDialog(0);
        if (IsWindow(_clientWindow))
            SetFocus(_clientWindow);
    }
    _listControl = KVTComPtr<IMissingFontsCtrl>();
    // Cleared without waiting for the loop to return, so isOpen() is false from here on and a
    // second call skips EndDialog.
    m_hWnd = nullptr;
}

// Closes the dialog when the section just loaded has no missing fonts. The load must have
// succeeded (result 0) and its address must equal the current section's, so a late event for
// another section changes nothing. A count above 0 also leaves the dialog as it is.
HRESULT CMissingFontDialog::onEndLoadItem(BSTR item, const VARIANT& data, const VARIANT& result)
{
    if (!OvNameEquals(item, OvName_SECTION) || OvVariantInt32(result) != 0 || data.vt != VT_BSTR || !_viewer)
        return S_OK;
    KVTComPtr<IOvSection> section = KVTQuery<IOvSection>(OvViewerCurrentSection(_viewer.get()).get());
    KVTBstr href;
    if (!section || FAILED(section->get_Href(href.out())))
        return S_OK;
    // A null BSTR stands for an empty string, and std::wstring must not be built from a null
    // pointer.
    const std::wstring shown(href.get() != nullptr ? href.get() : L"");
    if (shown != std::wstring(data.bstrVal != nullptr ? data.bstrVal : L""))
        return S_OK;
    KVTComPtr<IDispatch> fonts;
    if (FAILED(section->get_MissingFonts(fonts.out())) || !fonts)
        return S_OK;
    KVTComPtr<IOvCollection> list = KVTQuery<IOvCollection>(fonts.get());
    LONG count = 0;
    if (!list || FAILED(list->get_Count(&count)))
        return S_OK;
    if (count == 0)
        _endByViewer();
    return S_OK;
}

HRESULT CMissingFontDialog::onBeginLoadItem(BSTR item, const VARIANT& data)
{
    if (!OvNameEquals(item, OvName_DOCUMENT))
        return S_OK;
    // Cleared before the conversion, so a failure leaves no name rather than that of the previous
    // document. An open dialog keeps its caption, since the name is read only in _onInitDialog.
    _documentName.clear();
    KVTVariant text;
    if (FAILED(VariantChangeType(&text, &data, 0, VT_BSTR)))
        return S_OK;
    _documentName = OvUtil::DocumentFileName(text.bstrVal, false);
    return S_OK;
}

HRESULT CMissingFontDialog::onUpdateUiItem(BSTR item, const VARIANT& state, const VARIANT& data)
{
    if (!OvNameEquals(item, OvName_COMMAND) || data.vt != VT_BSTR || !OvNameEquals(data.bstrVal, OvName_MISSINGFONTS))
        return S_OK;
    // 1 allows the dialog and 2 forbids it. Neither touches a dialog that is already open; the
    // next show request reads the flag.
    switch (OvVariantInt32(state)) {
    case 1: _enabled = true; break;
    case 2: _enabled = false; break;
    default: break;
    }
    return S_OK;
}

HRESULT CMissingFontDialog::onUnloadItem(BSTR item, const VARIANT&, const VARIANT&, IUnknown*)
{
    if (!OvItemIs(item, L"VIEWER") || !_viewer)
        return S_OK;
    // Both references are dropped so that the dialog does not keep an unloaded viewer alive. With
    // _viewer null, onEndLoadItem and _onInitDialog return early.
    unhookEvents();
    _viewer = KVTComPtr<IOvEnsembleViewer>();
    _listControl = KVTComPtr<IMissingFontsCtrl>();
    return S_OK;
}

void CMissingFontDialog::_onInitDialog()
{
    if (!_viewer)
        return;
    HWND client = nullptr;
    if (FAILED(OvViewerClientWindow(_viewer.get(), client)))
        return;
    _clientWindow = client;
    // DoModal makes a new window for each run, so the template's caption is read afresh and the
    // document name is never appended twice.
    _baseCaption = windowText(m_hWnd);
    if (!_documentName.empty())
        SetWindowTextW(m_hWnd, (_baseCaption + L"-" + _documentName).c_str());
    HWND host = GetDlgItem(ListControlItem);
    KVTComPtr<IUnknown> hosted;
    if (host != nullptr)
        hosted = KVTComPtr<IUnknown>::adopt(reinterpret_cast<IUnknown*>(SendMessageW(host, WM_ATLGETCONTROL, 0, 0)));
    if (!hosted)
        return;
    _listControl = KVTQuery<IMissingFontsCtrl>(hosted.get());
    if (_listControl)
        _listControl->SetViewer(reinterpret_cast<IDispatch*>(KVTQuery<IDispatch>(_viewer.get()).get()));
}

LRESULT CMissingFontDialog::_onClose(WPARAM store)
{
    // Writes only when OK sent a non-zero `store` and the box is ticked. An unticked box writes
    // nothing, not even a 0.
    if (store == 0 || SendMessageW(GetDlgItem(SuppressItem), BM_GETCHECK, 0, 0) != static_cast<LRESULT>(BST_CHECKED))
        return 0;
    OvRegistryKey key;
    const LONG opened = OpenUserInterfaceKey(key, _hostProductName.get());
    if (opened != 0)
        return opened;
    if (key.handle() == nullptr)
        return 1010;
    key.SetDWORDValue(SuppressValue, 1);
    key.Close();
    return 0;
}

bool CMissingFontDialog::ProcessMessage(UINT message, WPARAM wParam, LPARAM, LRESULT& result)
{
    switch (message) {
    case WM_INITDIALOG:
        OvGuardedCall([&] {
            _onInitDialog();
            return S_OK;
        });
        result = 1;
        return false; // the default initialisation runs too
    // wParam tells the senders apart: the system and Cancel send 0, OK sends 1.
    case WM_CLOSE:
        result = _onClose(wParam);
        // Escape, Cancel and the close box end the dialog, storing nothing.
        if (wParam == 0 && isOpen())
            EndDialog(0);
        return true;
    case WM_KEYDOWN:
        result = wParam == VK_ESCAPE ? SendMessageW(m_hWnd, WM_CLOSE, 0, 0) : -1;
        return true;
    case WM_COMMAND:
        // A click on a button has a zero high word (BN_CLICKED is 0); other notifications go to
        // the default handling.
        if (HIWORD(wParam) != 0)
            return false;
        if (LOWORD(wParam) == IDOK) {
            // With wParam 1 the close handler stores the choice but does not end the dialog, so
            // EndDialog has to follow here.
            SendMessageW(m_hWnd, WM_CLOSE, 1, 0);
            EndDialog(0);
            result = 0;
            return true;
        }
        if (LOWORD(wParam) == IDCANCEL) {
            result = SendMessageW(m_hWnd, WM_CLOSE, 0, 0);
            return true;
        }
        return false;
    case WM_DESTROY:
        result = 1;
        return false;
    default:
        return false;
    }
}
