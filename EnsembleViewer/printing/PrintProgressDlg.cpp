/*
 * Turns the messages of a print job into a status line, a bar and a cancel request. ProcessMessage
 * routes them to three steps: initialise loads the texts and makes the bar, advance shows a new
 * count, and cancel raises a flag in the shared viewer state. Initialisation has to come first,
 * because advance builds its line from the texts stored there.
 */
#include "EnsembleViewer/printing/PrintProgressDlg.h"

#include "platform/ui/Dialog.h"

CPrintProgressDlg::CPrintProgressDlg(HINSTANCE resources, ViewerState* state, int total, const wchar_t* title)
    : DialogImpl(resources, TemplateId), _total(total), _state(state)
{
    if (title != nullptr)
        _title = title;
}

bool CPrintProgressDlg::ProcessMessage(UINT message, WPARAM wParam, LPARAM, LRESULT& result)
{
    switch (message) {
    case WM_INITDIALOG:
        initialise();
        result = TRUE;
        return true;
    case AdvanceMessage:
        advance(static_cast<int>(wParam));
        result = 0;
        return true;
    case CloseMessage:
        DestroyWindow(m_hWnd);
        result = 0;
        return true;
    // Taken here so that closing the frame does not destroy the window: it requests cancellation,
    // and the window stays until CloseMessage arrives.
    case WM_CLOSE:
        cancel();
        result = 0;
        return true;
    case WM_COMMAND:
        if (LOWORD(wParam) == CancelItem && HIWORD(wParam) == 0) {
            cancel();
            result = 0;
            return true;
        }
        return false;
    default:
        return false;
    }
}

void CPrintProgressDlg::initialise()
{
    _totalText = std::to_wstring(_total);
    _prefix = loadString(OvRes::StrPrintingSection);
    _middle = loadString(OvRes::StrPrintingOf);
    RECT r{};
    GetClientRect(m_hWnd, &r);
    _bar = CreateWindowExW(0, PROGRESS_CLASSW, nullptr, WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | PBS_SMOOTH,
                           15, 45, r.right - 15 - 15, r.bottom - 50 - 45, m_hWnd, nullptr, module(), nullptr);
    if (_bar != nullptr) {
        SendMessageW(_bar, PBM_SETRANGE, 0, MAKELPARAM(0, static_cast<WORD>(_total)));
        SetParent(_bar, m_hWnd);
    }
    // The caption grows by the document's name, at any length.
    std::wstring name = _title.value_or(L"");
    // The two separators are cut in turn, so "a/b\c/plan" becomes "c/plan" and then "plan". A name
    // ending in a separator leaves nothing, and the caption stays as it was.
    if (auto cut = name.find_last_of(L'\\'); cut != std::wstring::npos)
        name.erase(0, cut + 1);
    if (auto cut = name.find_last_of(L'/'); cut != std::wstring::npos)
        name.erase(0, cut + 1);
    if (!name.empty())
        SetWindowTextW(m_hWnd, (windowText(m_hWnd) + L" - " + name).c_str());
}

void CPrintProgressDlg::advance(int done)
{
    // The text names the step in work, the bar the steps finished: with a total of 5, done 2 shows
    // 3 and sets the bar to 2, while done 5 switches to the finishing text.
    const std::wstring status =
        done < _total ? _prefix + std::to_wstring(done + 1) + _middle + _totalText : loadString(OvRes::StrFinishingJob);
    SetDlgItemTextW(m_hWnd, StatusItem, status.c_str());
    if (_bar != nullptr)
        SendMessageW(_bar, PBM_SETPOS, static_cast<WPARAM>(done), 0);
    InvalidateRect(m_hWnd, nullptr, FALSE);
    UpdateWindow(m_hWnd);
}

void CPrintProgressDlg::cancel()
{
    if (_state != nullptr)
        _state->set(OvViewerPrintCancel); // under the record's lock
    SetDlgItemTextW(m_hWnd, StatusItem, loadString(OvRes::StrCancellingJob).c_str());
}
