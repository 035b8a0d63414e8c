/*
 * Shows a text in a read-only edit whose mouse, wheel, key and scroll input is redirected to the
 * parent pane. CTextFrameRTEdit::Procedure posts that input to the pane, ProcessMessage turns it
 * into selection changes or WM_VSCROLL requests, and the _scroll state decides which line is on
 * top. After steps that let the edit scroll itself, applyView puts it back on the line that
 * _scroll holds. New text comes in through put_Text, directly, from Invoke or from a
 * UiTextReplaceMessage, and is measured before the bar is set up. Nearly all steps reach the edit
 * through editWindow(), which is null until initialise has subclassed it and again once the window
 * is gone.
 */
#include "EnsembleViewer/panes/TextFrameRTCtrl.h"

#include "EnsembleViewer/shell/LocaleResources.h"
#include "EnsembleViewer/shell/ModuleResources.h"
#include "EnsembleViewer/shell/NameConstants.h"
#include "platform/ui/Caret.h"
#include "platform/ui/CommonControls.h"
#include "platform/ui/ScrollBar.h"

namespace OvPanes {

using KVTApplicationFramework::KVTAppMessage;

namespace {

constexpr const wchar_t* PaneText = L"CTextFrameRTCtrl";

// The caller owns the string and frees it with SysFreeString. An empty text still yields an
// allocated BSTR, so null can only mean that memory ran out. The explicit length keeps embedded
// null characters.
HRESULT CopyOut(const std::wstring& text, BSTR* out)
{
    if (out == nullptr)
        return E_POINTER;
    *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    return *out != nullptr ? S_OK : E_OUTOFMEMORY;
}

} // namespace

// ---- The edit's subclass ----

bool CTextFrameRTEdit::SubclassWindow(HWND edit)
{
    // An edit held from before is released first, so a call with a null or dead handle leaves
    // nothing subclassed and answers false.
    UnsubclassWindow();
    if (edit == nullptr || !IsWindow(edit))
        return false;
    _window = edit;
    // The object's pointer must be in place before the procedure is swapped, because Procedure
    // reads it from GWLP_USERDATA for every message and uses it unchecked.
    SetWindowLongPtrW(edit, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    _next = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CTextFrameRTEdit::Procedure)));
    return true;
}

void CTextFrameRTEdit::UnsubclassWindow() noexcept
{
    if (_window != nullptr && IsWindow(_window)) {
        // The reverse of the order in SubclassWindow: with the old procedure back first, no
        // message can reach Procedure after the pointer is zeroed.
        SetWindowLongPtrW(_window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(_next));
        SetWindowLongPtrW(_window, GWLP_USERDATA, 0);
    }
    _window = nullptr;
    _next = nullptr;
}

LRESULT CTextFrameRTEdit::Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto* self = reinterpret_cast<CTextFrameRTEdit*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    const WNDPROC next = self->_next;
    HWND pane = GetParent(window);
    switch (message) {
    case WM_CONTEXTMENU:
    case WM_LBUTTONDOWN:
        // The edit's own procedure does not see this message, so the focus has to be taken here.
        // Gaining the focus makes the edit show a caret, which is hidden again for a read-only
        // text.
        SetFocus(window);
        HideCaret(window);
        PostMessageW(pane, message, wParam, lParam);
        return 0;
    case WM_LBUTTONUP:
        // Ends the capture that press() took for the edit; the pane then clears its dragging flag
        // when the posted message arrives.
        ReleaseCapture();
        PostMessageW(pane, message, wParam, lParam);
        return 0;
    // These stop here, so the edit neither selects nor scrolls on its own and _scroll stays the
    // one source of the position. Client coordinates are passed unchanged, which holds because the
    // edit is placed at 0,0 of the pane.
    case WM_MOUSEMOVE:
    case WM_VSCROLL:
    case WM_MOUSEWHEEL:
    case WM_KEYDOWN:
        PostMessageW(pane, message, wParam, lParam);
        return 0;
    // Sent, not posted: the pane has collapsed the selection before the edit handles the loss of
    // focus.
    case WM_KILLFOCUS:
        SendMessageW(pane, WM_TEXTPANE_EDITKILLFOCUS, wParam, lParam);
        // The edit still gives up its caret.
        return CallWindowProcW(next, window, message, wParam, lParam);
    case WM_MOUSEACTIVATE: return 0;
    default: return CallWindowProcW(next, window, message, wParam, lParam);
    }
}

// ---- The pane ----

CTextFrameRTCtrl::CTextFrameRTCtrl(HINSTANCE resources)
    : KVTPlatform::DialogImpl(resources != nullptr ? resources : OvModuleResourceHandle(), OvRes::DlgTextPane)
{
}

// _edit's own destructor unsubclasses again, which does nothing by then because the handle is
// already null.
CTextFrameRTCtrl::~CTextFrameRTCtrl()
{
    Unregister();
    _edit.UnsubclassWindow();
    if (_whiteBrush != nullptr)
        DeleteObject(_whiteBrush);
}

// IsWindow covers an edit destroyed with its dialog: the handle is still stored, but callers get
// null and skip their work.
HWND CTextFrameRTCtrl::editWindow() const noexcept
{
    HWND edit = _edit.window();
    return edit != nullptr && IsWindow(edit) ? edit : nullptr;
}

const KVTCore::KVTString& CTextFrameRTCtrl::className() const { return OvPaneClass_CTextFrameRTCtrl; }

std::vector<KVTAppMessage::Handler*> CTextFrameRTCtrl::paneHandlers()
{
    return {static_cast<AppShutdownMessage::Handler*>(this), static_cast<UiTextReplaceMessage::Handler*>(this)};
}

// Only the first successful call creates the window. Later calls return the same one and ignore
// `parent`.
HWND CTextFrameRTCtrl::InPlaceActivate(HWND parent)
{
    // A template marked visible is shown once initialised: the pane waits
    // for Resize.
    if (m_hWnd == nullptr && KVTPlatform::DialogImpl::Create(parent) != nullptr)
        ShowWindow(m_hWnd, SW_HIDE);
    return m_hWnd;
}

void CTextFrameRTCtrl::createHiddenWindow() { InPlaceActivate(nullptr); }

HRESULT CTextFrameRTCtrl::GetWindow(HWND* window)
{
    if (window == nullptr)
        return E_POINTER;
    *window = m_hWnd;
    return m_hWnd != nullptr ? S_OK : E_FAIL;
}

// ---- Dispatch ----

HRESULT CTextFrameRTCtrl::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids)
{
    return PaneIdsOfNames(TextFrameMembers, names, count, ids);
}

HRESULT CTextFrameRTCtrl::Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                                 EXCEPINFO*, UINT*)
{
    // Null params count as no arguments. `argument` does no check of its own, so `count` must be
    // tested before it is used. With two arguments, argument(0) is rgvarg[1] and argument(1) is
    // rgvarg[0].
    const UINT count = params != nullptr ? params->cArgs : 0;
    // Arguments arrive reversed.
    const auto argument = [&](UINT index) -> const VARIANT& { return params->rgvarg[count - 1 - index]; };
    const auto number = [&](ULONG value) {
        if (result == nullptr)
            return E_POINTER;
        VariantInit(result);
        result->vt = VT_UI4;
        result->ulVal = value;
        return S_OK;
    };
    // On success the BSTR passes to `result`, whose owner frees it with VariantClear. On failure
    // `result` stays VT_EMPTY.
    const auto text = [&](HRESULT (CTextFrameRTCtrl::*get)(BSTR*)) {
        if (result == nullptr)
            return E_POINTER;
        VariantInit(result);
        BSTR out = nullptr;
        const HRESULT hr = (this->*get)(&out);
        if (SUCCEEDED(hr)) {
            result->vt = VT_BSTR;
            result->bstrVal = out;
        }
        return hr;
    };
    switch (id) {
    case PaneDispatch::SetViewer: return SetViewer(PaneDispatchArgument(params));
    case TextPaneDispatch::Text:
        if ((flags & DISPATCH_PROPERTYPUT) != 0) {
            // Types must match exactly, with no conversion: a by-reference string or a number is
            // refused.
            if (count != 1 || argument(0).vt != VT_BSTR)
                return DISP_E_TYPEMISMATCH;
            return put_Text(argument(0).bstrVal);
        }
        return text(&CTextFrameRTCtrl::get_Text);
    case TextPaneDispatch::Title: return text(&CTextFrameRTCtrl::get_Title);
    case TextPaneDispatch::Resize:
        if (count != 2 || argument(0).vt != VT_I4 || argument(1).vt != VT_I4)
            return DISP_E_TYPEMISMATCH;
        return Resize(argument(0).lVal, argument(1).lVal);
    case TextPaneDispatch::CopySelection: return CopySelection();
    case TextPaneDispatch::SelectAll: return SelectAll();
    case TextPaneDispatch::ShowCopy: {
        ULONG show = 0;
        get_ShowCopy(&show);
        return number(show);
    }
    case TextPaneDispatch::ShowSelectAll: {
        ULONG show = 0;
        get_ShowSelectAll(&show);
        return number(show);
    }
    default: return DISP_E_MEMBERNOTFOUND;
    }
}

// ---- Methods ----

HRESULT CTextFrameRTCtrl::get_Text(BSTR* text) { return CopyOut(_text, text); }

HRESULT CTextFrameRTCtrl::get_Title(BSTR* title) { return CopyOut(_title, title); }

// A null `text` counts as empty. The length comes from the BSTR, so _text keeps embedded nulls,
// while the edit shows only what precedes the first one.
HRESULT CTextFrameRTCtrl::put_Text(BSTR text)
{
    _text.assign(text != nullptr ? text : L"", text != nullptr ? SysStringLen(text) : 0);
    HWND edit = editWindow();
    // An empty text leaves the edit showing what it shows.
    if (_text.empty() || edit == nullptr)
        return S_OK;
    // The text is set twice. The first time it is selected whole, so that EM_GETSEL yields the
    // full range as the edit itself counts it: "Hello" gives 0 and 5, which get_ShowSelectAll
    // compares against later. It is then cleared and set again to leave nothing selected.
    // Read-only is lifted meanwhile because a read-only edit ignores WM_CLEAR.
    SetWindowTextW(edit, _text.c_str());
    SendMessageW(edit, EM_SETREADONLY, FALSE, 0);
    SendMessageW(edit, EM_SETSEL, 0, -1);
    SendMessageW(edit, EM_SCROLLCARET, 0, 0);
    SendMessageW(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&_fullStart), reinterpret_cast<LPARAM>(&_fullEnd));
    SendMessageW(edit, WM_CLEAR, 0, 0);
    SetWindowTextW(edit, _text.c_str());
    SendMessageW(edit, EM_SETREADONLY, TRUE, 0);
    // The new line count has to be measured first, and the state moved to the top before
    // setUpScrollBar, which ends by applying the view to the edit.
    measure();
    _scroll.toTop();
    setUpScrollBar();
    return S_OK;
}

HRESULT CTextFrameRTCtrl::Resize(int width, int height)
{
    HWND edit = editWindow();
    if (m_hWnd == nullptr || edit == nullptr)
        return S_OK;
    SetWindowPos(edit, nullptr, 0, 0, width, height, SWP_NOZORDER);
    HideCaret(edit);
    measure();
    setUpScrollBar();
    ShowWindow(m_hWnd, SW_SHOW);
    UpdateWindow(m_hWnd);
    return S_OK;
}

HRESULT CTextFrameRTCtrl::CopySelection()
{
    if (HWND edit = editWindow(); edit != nullptr)
        SendMessageW(edit, WM_COPY, 0, 0);
    return S_OK;
}

HRESULT CTextFrameRTCtrl::SelectAll()
{
    HWND edit = editWindow();
    if (edit == nullptr)
        return S_OK;
    SendMessageW(edit, EM_SETSEL, 0, -1);
    scrollCaret();
    // scrollCaret has just put the edit back on the old view. The posted request then moves the
    // state, the bar and the edit to the end together.
    if (_scroll.needsScroll())
        PostMessageW(m_hWnd, WM_VSCROLL, SB_BOTTOM, 0);
    return S_OK;
}

HRESULT CTextFrameRTCtrl::get_ShowCopy(ULONG* show)
{
    if (show == nullptr)
        return E_POINTER;
    // Equal ends mean no selection: 3 to 3 answers 0, 3 to 8 answers 1. Without a window both stay
    // 0, so the answer is 0.
    DWORD from = 0, to = 0;
    if (HWND edit = editWindow(); m_hWnd != nullptr && edit != nullptr)
        SendMessageW(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&from), reinterpret_cast<LPARAM>(&to));
    *show = from != to ? 1 : 0;
    return S_OK;
}

HRESULT CTextFrameRTCtrl::get_ShowSelectAll(ULONG* show)
{
    if (show == nullptr)
        return E_POINTER;
    // Answers 0 when the whole text is already selected. With a full range of 0 to 5, a selection
    // of 0 to 2 answers 1 and 0 to 5 answers 0.
    DWORD from = 0, to = 0;
    if (HWND edit = editWindow(); edit != nullptr)
        SendMessageW(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&from), reinterpret_cast<LPARAM>(&to));
    *show = from == _fullStart && to == _fullEnd ? 0 : 1;
    return S_OK;
}

HRESULT CTextFrameRTCtrl::TranslateAccelerator(MSG* msg)
{
    if (_translating || msg == nullptr)
        return S_FALSE;
    // Resets the flag on every way out, including the early return below. While the message is
    // with the container's window, a nested call gets S_FALSE instead of sending it round again.
    struct Guard {
        bool& flag;
        ~Guard() { flag = false; }
    } guard{_translating};
    _translating = true;
    HWND grandparent = m_hWnd != nullptr ? GetParent(GetParent(m_hWnd)) : nullptr;
    if (grandparent == nullptr)
        return S_FALSE;
    return static_cast<HRESULT>(SendMessageW(grandparent, msg->message, msg->wParam, msg->lParam));
}

// ---- Messages of the mediator ----

KVTAppMessage::Response* CTextFrameRTCtrl::handle(UiTextReplaceMessage& message)
{
    // Cleared here because put_Text leaves the edit alone when the text is empty; the old text
    // would otherwise stay on show.
    if (HWND edit = editWindow(); edit != nullptr) {
        SendMessageW(edit, EM_SETREADONLY, FALSE, 0);
        SendMessageW(edit, EM_SETSEL, 0, -1);
        SendMessageW(edit, EM_SCROLLCARET, 0, 0);
        SendMessageW(edit, WM_CLEAR, 0, 0);
        // An empty edit reports a selection of 0 to 0, so this range makes get_ShowSelectAll
        // answer 0 for it.
        _fullStart = _fullEnd = 0;
        SendMessageW(edit, EM_SETREADONLY, TRUE, 0);
    }
    put_Text(message.text());
    if (_text.empty() && editWindow() != nullptr) {
        // The bar of the text cleared goes with it.
        measure();
        setUpScrollBar();
    }
    BSTR title = message.title();
    _title.assign(title != nullptr ? title : L"", title != nullptr ? SysStringLen(title) : 0);
    if (m_hWnd != nullptr) {
        // The cleared edit may have scrolled itself: back onto the view.
        applyView();
        UpdateWindow(m_hWnd);
    }
    return nullptr;
}

KVTAppMessage::Response* CTextFrameRTCtrl::handle(AppShutdownMessage&)
{
    Unregister();
    return nullptr;
}

// ---- Measuring and scrolling ----

int CTextFrameRTCtrl::lineCount() const
{
    HWND edit = editWindow();
    return edit != nullptr ? static_cast<int>(SendMessageW(edit, EM_GETLINECOUNT, 0, 0)) : 0;
}

// Takes the client area from the pane, not from the edit. The line height stored here is also what
// collapseSelection uses to find its row.
void CTextFrameRTCtrl::measure()
{
    RECT client{};
    GetClientRect(m_hWnd, &client);
    HWND edit = editWindow();
    HDC dc = GetDC(edit);
    TEXTMETRICW metric{};
    GetTextMetricsW(dc, &metric);
    ReleaseDC(edit, dc);
    _scroll.measure(client, metric.tmHeight, lineCount());
}

// Changes the style word alone: no frame change is requested, so the frame is not recalculated
// here.
void CTextFrameRTCtrl::clearOwnScrollStyle()
{
    HWND edit = editWindow();
    const LONG_PTR style = GetWindowLongPtrW(edit, GWL_STYLE);
    if ((style & WS_VSCROLL) != 0)
        SetWindowLongPtrW(edit, GWL_STYLE, style & ~static_cast<LONG_PTR>(WS_VSCROLL));
}

void CTextFrameRTCtrl::setUpScrollBar()
{
    HWND edit = editWindow();
    if (edit == nullptr)
        return;
    const bool scrolls = _scroll.setUp(lineCount());
    const OvScrollValues& values = _scroll.values();
    // SIF_DISABLENOSCROLL makes a bar with nothing to scroll disabled instead of removed; whether
    // it is visible is decided by the separate show call below.
    SCROLLINFO info{sizeof(SCROLLINFO), SIF_RANGE | SIF_PAGE | SIF_POS | SIF_DISABLENOSCROLL, values.minimum,
                    values.maximum, static_cast<UINT>(values.page), values.position, 0};
    FlatSB_SetScrollInfo(edit, SB_VERT, &info, TRUE);
    FlatSB_ShowScrollBar(edit, SB_VERT, scrolls ? TRUE : FALSE);
    clearOwnScrollStyle();
    applyView();
}

void CTextFrameRTCtrl::applyView()
{
    HWND edit = editWindow();
    if (edit == nullptr)
        return;
    clearOwnScrollStyle();
    const int first = static_cast<int>(SendMessageW(edit, EM_GETFIRSTVISIBLELINE, 0, 0));
    if (const int lines = _scroll.apply(first); lines != 0)
        SendMessageW(edit, EM_LINESCROLL, 0, lines);
}

void CTextFrameRTCtrl::scrollCaret()
{
    SendMessageW(editWindow(), EM_SCROLLCARET, 0, 0);
    // The edit scrolls itself to its caret: it goes back onto the view.
    applyView();
}

void CTextFrameRTCtrl::verticalScroll(WPARAM wParam)
{
    // The low word is the scroll request, the high word the thumb position for thumb requests. A
    // false answer leaves bar and edit untouched.
    if (!_scroll.scroll(LOWORD(wParam), HIWORD(wParam)))
        return;
    FlatSB_SetScrollPos(editWindow(), SB_VERT, _scroll.values().position, TRUE);
    applyView();
}

// ---- Selection by the pointer and the focus ----

void CTextFrameRTCtrl::press(LPARAM point)
{
    HWND edit = editWindow();
    // With the capture, moves outside the edit still arrive at its procedure and are posted on, so
    // a drag can go past the border.
    SetCapture(edit);
    // EM_CHARFROMPOS returns the character index in the low word and the line in the high word.
    // The anchor stays fixed for the whole drag.
    _selectionAnchor = LOWORD(static_cast<std::uintptr_t>(SendMessageW(edit, EM_CHARFROMPOS, 0, point)));
    SendMessageW(edit, EM_SETSEL, _selectionAnchor, _selectionAnchor);
    scrollCaret();
    _dragging = true;
}

void CTextFrameRTCtrl::drag(WPARAM keys, LPARAM point)
{
    // An exact comparison: with Shift also held, `keys` is 5 and not 1, and the move is ignored.
    if (keys != MK_LBUTTON || !_dragging)
        return;
    HWND edit = editWindow();
    int barWidth = 0;
    // Falls back to the system's bar width when the flat bar cannot report its own.
    if (!FlatSB_GetScrollProp(edit, WSB_PROP_CXVSCROLL, &barWidth))
        barWidth = GetSystemMetrics(SM_CXVSCROLL);
    // Under capture the coordinates can be negative, so each word is read as signed: 0xFFF6 is
    // -10, not 65526.
    const POINT at = ClampDragPoint(
        POINT{static_cast<SHORT>(LOWORD(static_cast<std::uintptr_t>(point))), static_cast<SHORT>(HIWORD(static_cast<std::uintptr_t>(point)))},
        _scroll.clientRect(), _scroll.needsScroll(), barWidth);
    clearOwnScrollStyle();
    const auto character = LOWORD(static_cast<std::uintptr_t>(
        SendMessageW(edit, EM_CHARFROMPOS, 0, MAKELPARAM(static_cast<WORD>(at.x), static_cast<WORD>(at.y)))));
    SendMessageW(edit, EM_SETSEL, _selectionAnchor, character);
    SendMessageW(edit, EM_SCROLLCARET, 0, 0);
    const int caretLine = static_cast<int>(SendMessageW(edit, EM_LINEFROMCHAR, character, 0));
    // The state follows the caret's line first, so the applyView below keeps the dragged end in
    // view instead of undoing the scroll.
    if (_scroll.follow(caretLine))
        FlatSB_SetScrollPos(edit, SB_VERT, _scroll.values().position, TRUE);
    applyView();
}

// Places an empty selection at the start of the second visible row: for a line height of 16, the
// character at point 0,16. get_ShowCopy answers 0 afterwards.
void CTextFrameRTCtrl::collapseSelection()
{
    HWND edit = editWindow();
    const auto character = LOWORD(static_cast<std::uintptr_t>(
        SendMessageW(edit, EM_CHARFROMPOS, 0, MAKELPARAM(0, static_cast<WORD>(_scroll.lineHeight())))));
    SendMessageW(edit, EM_SETSEL, character, character);
    scrollCaret();
}

// ---- The dialog ----

LRESULT CTextFrameRTCtrl::initialise()
{
    KVTPlatform::ApplyDialogInitData(m_hWnd, module(), OvRes::DlgTextPane);
    SetWindowTextW(m_hWnd, PaneText);
    HWND edit = GetDlgItem(OvRes::CtlTextEdit);
    // Must precede measure and put_Text, which find the edit through editWindow().
    // InitializeFlatSB likewise has to come before the flat scroll bar calls that put_Text leads
    // to.
    _edit.SubclassWindow(edit);
    InitializeFlatSB(edit);
    measure();
    // Text set before the window existed is shown now. put_Text assigns to _text, so it is given a
    // separate copy as its source.
    const std::wstring text = _text;
    KVTBstr copy(text.c_str());
    put_Text(copy.get());
    ShowWindow(m_hWnd, SW_HIDE);
    return 0;
}

bool CTextFrameRTCtrl::ProcessMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result)
{
    switch (message) {
    case WM_INITDIALOG: result = initialise(); return true;
    case WM_SIZE:
        if (HWND edit = editWindow(); edit != nullptr)
            SetWindowPos(edit, nullptr, 0, 0, LOWORD(lParam), HIWORD(lParam),
                         SWP_NOMOVE | SWP_NOZORDER | SWP_SHOWWINDOW);
        result = 1;
        return true;
    case WM_SETFOCUS:
        if (HWND edit = editWindow(); edit != nullptr)
            SetFocus(edit);
        result = 0;
        return true;
    // A read-only edit asks for its colours with this message, not with WM_CTLCOLOREDIT. The brush
    // is made once and stays the pane's, as the system does not free it; the destructor does.
    case WM_CTLCOLORSTATIC:
        if (reinterpret_cast<HWND>(lParam) != editWindow() || editWindow() == nullptr) {
            result = 0;
            return true;
        }
        if (_whiteBrush == nullptr)
            _whiteBrush = CreateSolidBrush(RGB(0xFF, 0xFF, 0xFF));
        result = reinterpret_cast<LRESULT>(_whiteBrush);
        return true;
    // Reporting the background as erased avoids painting it beneath the edit.
    case WM_ERASEBKGND:
    case WM_COMMAND:
    case WM_SYSCOMMAND: result = 1; return true;
    case WM_CLOSE:
        DestroyWindow(m_hWnd);
        result = 0;
        return true;
    case WM_MOUSEACTIVATE: result = 0; return true;
    case WM_SYSKEYDOWN: {
        MSG key{m_hWnd, message, wParam, lParam, 0, {}};
        result = TranslateAccelerator(&key);
        return true;
    }
    case WM_KEYUP:
        SendMessageW(GetParent(GetParent(m_hWnd)), message, wParam, lParam);
        // False although the key was passed on, so the default handling still takes place.
        return false;
    case WM_VSCROLL:
        verticalScroll(wParam);
        result = 0;
        return true;
    case WM_MOUSEWHEEL:
        // Wheel and keys become WM_VSCROLL requests, so they take the same path through
        // verticalScroll as the bar.
        PostMessageW(m_hWnd, WM_VSCROLL, WheelScrollRequest(wParam), 0);
        result = 0;
        return true;
    case WM_KEYDOWN:
        // A negative request marks a key that does not scroll. It is swallowed all the same.
        if (const int request = KeyScrollRequest(wParam); request >= 0)
            PostMessageW(m_hWnd, WM_VSCROLL, static_cast<WPARAM>(request), 0);
        result = 0;
        return true;
    case WM_LBUTTONDOWN:
        if (editWindow() != nullptr)
            press(lParam);
        result = 0;
        return true;
    case WM_MOUSEMOVE:
        if (editWindow() != nullptr)
            drag(wParam, lParam);
        result = 0;
        return true;
    case WM_LBUTTONUP:
        _dragging = false;
        result = 0;
        return true;
    case WM_TEXTPANE_EDITKILLFOCUS:
        if (editWindow() != nullptr)
            collapseSelection();
        result = 0;
        return true;
    default: return false;
    }
}

} // namespace OvPanes
