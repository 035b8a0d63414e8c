/*
 * Shows a warning whose check box can suppress later showings through a registry value. Attach or
 * setProductName has to come before DoModal, since without a product name the registry is neither
 * read nor written. While the dialog opens, the stored bit either ends it at once or the buttons
 * are laid out. OK sends the dialog a WM_CLOSE with a non-zero wParam, which stores the choice,
 * and then ends it.
 */
#include "EnsembleViewer/control/CheckBoxWarningDialog.h"

#include "EnsembleViewer/control/EnsembleViewerCtrl.h"
#include "EnsembleViewer/shell/HostObjects.h"
#include "EnsembleViewer/shell/RegistrySettings.h"
#include "platform/com/ClassRegistry.h"

// Null texts become empty ones; an empty value name turns the registry part off, so such a warning
// is shown each time.
CCheckBoxWarningDialog::CCheckBoxWarningDialog(HINSTANCE resources, const wchar_t* valueName,
                                               const wchar_t* message, bool showCancel)
    : DialogImpl(resources, TemplateId), _valueName(valueName != nullptr ? valueName : L""),
      _message(message != nullptr ? message : L""), _showCancel(showCancel)
{
}

void CCheckBoxWarningDialog::Attach(COvEnsembleViewer* control)
{
    if (control == nullptr)
        return;
    // Set before the host is asked, so the dialog keeps its owner when one of the steps below
    // fails.
    _owner = control->window();
    KVTComPtr<IOvHostApplication> host;
    KVTComPtr<IOvKvtViewer> viewer;
    KVTBstr name;
    if (SUCCEEDED(CoCreateInstance(CLSID_OvHostApplication, nullptr, CLSCTX_INPROC_SERVER, IID_IOvHostApplication,
                                   host.outVoid())) &&
        host && SUCCEEDED(host->AttachViewer(static_cast<IOvEnsembleViewer*>(control), viewer.out())) && viewer &&
        SUCCEEDED(viewer->get_ProductName(name.out())) && name.get() != nullptr)
        _productName.assign(name.get(), SysStringLen(name.get()));
}

INT_PTR CCheckBoxWarningDialog::DoModal() { return DialogImpl::DoModal(_owner); }

void CCheckBoxWarningDialog::_onInit()
{
    SetWindowTextW(m_hWnd, _productName.c_str());
    SetDlgItemTextW(m_hWnd, MessageItem, _message.c_str());
    if (_usesRegistry()) {
        OvRegistryKey key;
        DWORD value = 0;
        if (OpenSuppressWarningsKey(key, _productName.c_str()) == 0 &&
            key.QueryDWORDValue(_valueName.c_str(), value) == 0 && (value & 1) != 0) {
            // Hidden first so that it does not flash up. The 0 equals the answer of OK, so the
            // caller goes on as if the warning had been accepted.
            ShowWindow(m_hWnd, SW_HIDE);
            EndDialog(0);
            return;
        }
    }
    HWND ok = GetDlgItem(IDOK);
    if (!_showCancel) {
        ShowWindow(GetDlgItem(IDCANCEL), SW_HIDE);
        return;
    }
    // OK moves left of Cancel, by its own width and the gap.
    RECT rect{};
    GetWindowRect(ok, &rect);
    RECT parent{};
    GetWindowRect(m_hWnd, &parent);
    // With OK at x 400, 80 wide, and the dialog at x 100, the new x is 400 - 100 - 80 - 10 = 210.
    const int width = rect.right - rect.left;
    SetWindowPos(ok, nullptr, rect.left - parent.left - width - ButtonGap, rect.top - parent.top, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER);
}

LONG CCheckBoxWarningDialog::_remember()
{
    OvRegistryKey key;
    const LONG opened = OpenSuppressWarningsKey(key, _productName.c_str());
    if (opened != 0)
        return opened;
    if (key.handle() == nullptr)
        return 1010; // ERROR_BADKEY
    DWORD value = 0;
    if (key.QueryDWORDValue(_valueName.c_str(), value) != 0)
        value = 0;
    // Other bits of the value survive: 4 becomes 5, and a missing value becomes 1.
    return key.SetDWORDValue(_valueName.c_str(), value | 1);
}

bool CCheckBoxWarningDialog::ProcessMessage(UINT message, WPARAM wParam, LPARAM, LRESULT& result)
{
    switch (message) {
    case WM_INITDIALOG:
        _onInit();
        result = TRUE;
        return true;
    // A close from the window frame carries wParam 0 and stores nothing; the OK branch below sends
    // 1.
    case WM_CLOSE:
        // Remembers the box; only OK and Cancel end the dialog.
        if (wParam != 0 && _usesRegistry() &&
            SendMessageW(GetDlgItem(SuppressBox), BM_GETCHECK, 0, 0) == static_cast<LRESULT>(BST_CHECKED))
            _remember();
        result = 0;
        return true;
    case WM_COMMAND:
        if (HIWORD(wParam) != BN_CLICKED)
            return false;
        if (LOWORD(wParam) == IDOK) {
            // Sent, not posted, so a checked box has been stored before the dialog ends.
            SendMessageW(m_hWnd, WM_CLOSE, 1, 0);
            EndDialog(0);
            return true;
        }
        if (LOWORD(wParam) == IDCANCEL) {
            // Escape arrives as the same command even while the button is hidden; without Cancel
            // it is swallowed here.
            if (_showCancel)
                EndDialog(2);
            return true;
        }
        return false;
    default:
        return false;
    }
}
