/*
 * Shows a modal message box whose texts are stored first and put on screen only when the dialog
 * starts. One of the two setters fills the fields, then WM_INITDIALOG leads to _onInit, which
 * writes the controls, measures the two heights and folds the window. The OK and Escape paths go
 * through _close to WM_CLOSE, the one place that ends the dialog.
 */
#include "EnsembleViewer/control/ErrorDialog.h"

namespace {

std::wstring TextOrEmpty(const wchar_t* text) { return text != nullptr ? std::wstring(text) : std::wstring(); }

// The locale text with its one "%d" replaced by the number (the text is
// not used as a format, so no other directive can act).
std::wstring WithNumber(std::wstring text, std::int32_t number)
{
    // With the text "Code %d" and the number 5 the two characters at position 5 give way to "5"; a
    // text without "%d" comes back unchanged.
    const std::size_t at = text.find(L"%d");
    if (at != std::wstring::npos)
        text.replace(at, 2, std::to_wstring(number));
    return text;
}

} // namespace

void CErrorDialog::SetTitledMessage(bool wording, const wchar_t* title, const wchar_t* message,
                                    const wchar_t* caption, std::int32_t iconFlag)
{
    _wording = wording;
    _title = TextOrEmpty(title);
    _message = TextOrEmpty(message);
    _caption = TextOrEmpty(caption);
    _iconFlag = iconFlag;
}

void CErrorDialog::SetCodedMessage(bool wording, std::int32_t code, const wchar_t* message, const wchar_t* caption,
                                   std::int32_t iconFlag)
{
    _wording = wording;
    _code = code;
    // The empty title is the signal on which _onInit builds one from the code.
    _title.clear();
    _message = TextOrEmpty(message);
    _caption = TextOrEmpty(caption);
    _iconFlag = iconFlag;
}

void CErrorDialog::_onInit()
{
    if (_title.empty())
        _title = WithNumber(loadString(_wording ? 291 : 288), _code);
    SetDlgItemTextW(m_hWnd, TitleItem, _title.c_str());
    SetDlgItemTextW(m_hWnd, MessageItem, _message.c_str());
    if (!_caption.empty())
        SetWindowTextW(m_hWnd, _caption.c_str());
    ShowWindow(GetDlgItem(DetailsItem), SW_HIDE);
    // One icon of the pair is hidden: a nonzero flag leaves NoticeIcon showing, zero leaves
    // ErrorIcon.
    ShowWindow(GetDlgItem(_iconFlag != 0 ? ErrorIcon : NoticeIcon), SW_HIDE);
    RECT window{}, ok{};
    GetWindowRect(m_hWnd, &window);
    GetWindowRect(GetDlgItem(IDOK), &ok);
    // Measured before _resize, while the window still has its template height. In screen
    // coordinates, a window from 100 to 500 with OK ending at 300 gives 400 in full and 300 - 100
    // + 15 = 215 folded.
    _fullHeight = window.bottom - window.top;
    _collapsedHeight = ok.bottom - window.top + FoldMargin;
    _resize(_collapsedHeight);
    _expanded = false;
}

void CErrorDialog::_resize(int height)
{
    RECT window{};
    GetWindowRect(m_hWnd, &window);
    // The width is kept, and SWP_NOMOVE makes the two zeros for the position ignored.
    SetWindowPos(m_hWnd, nullptr, 0, 0, window.right - window.left, height, SWP_NOMOVE | SWP_NOZORDER);
}

void CErrorDialog::_close() { SendMessageW(m_hWnd, WM_CLOSE, 0, 0); }

bool CErrorDialog::ProcessMessage(UINT message, WPARAM wParam, LPARAM, LRESULT& result)
{
    switch (message) {
    case WM_INITDIALOG:
        _onInit();
        result = TRUE; // the dialog manager places the focus
        return true;
    case WM_CLOSE:
        EndDialog(1);
        result = 0;
        return true;
    case WM_COMMAND:
        if (HIWORD(wParam) != BN_CLICKED)
            return false;
        switch (LOWORD(wParam)) {
        case IDOK:
            _close();
            return true;
        case IDCANCEL:
            // Only Escape itself closes it, not another road to Cancel.
            if (GetKeyState(VK_ESCAPE) != 0)
                _close();
            return true;
        case DetailsItem:
            // The height is chosen from the old state, so the flag is turned over only afterwards.
            _resize(_expanded ? _collapsedHeight : _fullHeight);
            _expanded = !_expanded;
            return true;
        default:
            return false;
        }
    case WM_KEYDOWN:
        if (wParam == VK_ESCAPE) {
            _close();
            result = 0;
        } else {
            result = -1;
        }
        return true;
    default:
        return false;
    }
}
