// The edit control: one line or many, selection, caret, scrolling by lines
// and the clipboard messages.

#include "platform/ui/Edit.h"
#include "platform/ui/Caret.h"
#include "platform/ui/Clipboard.h"
#include "platform/ui/CommonControls.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/ScrollBar.h"
#include "platform/ui/UiState.h"

#include "platform/gdi/Gdi.h"

#include <algorithm>
#include <cstring>

namespace KVTPlatform::Ui {

// Sends rather than posts, so the parent's handler runs before this returns and may well send
// messages back to the edit. Call it only with the state's mutex released: those messages take the
// mutex again. A window without a parent notifies nobody.
void notifyParent(HWND window, WORD code)
{
    HWND parent = GetParent(window);
    if (parent != nullptr)
        SendMessageW(parent, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(GetDlgCtrlID(window)), code),
                     reinterpret_cast<LPARAM>(window));
}

} // namespace KVTPlatform::Ui

using namespace KVTPlatform::Ui;

namespace {

// Pixels per character cell and per text line. Both are at least 1, because the layout and
// hit-testing code divides by them.
struct Metric {
    int advance, line;
};

// The cell and line of the edit's font (the default one of a DC), read
// once and never under the state's lock.
Metric editMetric()
{
    // The initialiser of a function-local static runs once, even with several threads, so the
    // device context is made and deleted a single time and every edit shares the result.
    static const Metric m = [] {
        HDC dc = CreateCompatibleDC(nullptr);
        TEXTMETRICW tm{};
        GetTextMetricsW(dc, &tm);
        DeleteDC(dc);
        return Metric{std::max<int>(1, tm.tmAveCharWidth), std::max<int>(1, tm.tmHeight)};
    }();
    return m;
}

// Reads the style without locking: for callers that hold the state's mutex. Elsewhere use
// hasStyle.
bool multiLine(const Window& w) { return (w.style & ES_MULTILINE) != 0; }

// True when at least one of `bits` is set. It takes the mutex itself, which is not recursive, so
// calling it from inside a withView callback would deadlock.
bool hasStyle(const std::shared_ptr<Window>& w, DWORD bits)
{
    std::lock_guard<std::mutex> hold(state().mutex);
    return (w->style & bits) != 0;
}

// Cuts the text into half-open ranges [start, end) that leave out the line breaks. There is at
// least one line: empty text gives {0,0}, and "ab\r\n" gives {0,2} and {4,4}. With `wrap`, `cells`
// must be 1 or more, or the inner loop would never advance.
std::vector<EditLine> breakLines(const std::wstring& t, std::size_t cells, bool wrap)
{
    std::vector<EditLine> out;
    const std::size_t n = t.size();
    std::size_t p = 0;
    for (;;) {
        std::size_t q = p;
        while (q < n && t[q] != L'\r' && t[q] != L'\n')
            ++q;
        std::size_t i = p;
        while (wrap && q - i > cells) {
            // With 8 cells, "hello big world" has its first misfit at 8; the search goes back to
            // the space at 5 and the line becomes {0,6}, then {6,10} and {10,15}. A word with no
            // space to break at is cut at the cell limit: "abcdefgh" in 3 cells gives {0,3},
            // {3,6}, {6,8}.
            const std::size_t over = i + cells; // the first unit that does not fit
            std::size_t s = over;
            while (s > i && t[s] != L' ')
                --s;
            std::size_t next = over;
            if (s > i) { // after the last space that fits, with the spaces after it
                next = s;
                // The spaces at the break stay with the line they end, so that line can be longer
                // than `cells` and the next one starts with a word.
                while (next < q && t[next] == L' ')
                    ++next;
            }
            out.push_back(EditLine{i, next});
            i = next;
        }
        // The rest of the paragraph. It is empty for a blank line, and also when the spaces
        // swallowed above reached the paragraph's end.
        out.push_back(EditLine{i, q});
        // Tested after the push, so text that ends in a line break goes round once more and gets
        // its empty last line.
        if (q >= n)
            break;
        // "\r\n" counts as one break; a lone "\r" or "\n" is a break too.
        p = q + (t[q] == L'\r' && q + 1 < n && t[q + 1] == L'\n' ? 2 : 1);
    }
    return out;
}

// Binary search for the last line that starts at or before `at`. With lines {0,6} and {6,10},
// position 6 belongs to the second line. A position inside a line break belongs to the line before
// it, and one past the text to the last line.
int lineOf(const EditView& v, std::size_t at)
{
    auto it = std::upper_bound(v.lines.begin(), v.lines.end(), at,
                               [](std::size_t pos, const EditLine& l) { return pos < l.start; });
    return static_cast<int>(std::max<std::ptrdiff_t>(0, (it - v.lines.begin()) - 1));
}

// Lays out the whole text anew and copies it, so the result stays usable after the lock is
// released but does not follow later changes. The caller holds the mutex and passes the metric in,
// since measuring must not happen under the lock.
EditView viewLocked(const Window& w, Metric m)
{
    EditView v;
    v.text = w.text;
    v.advance = m.advance;
    v.line = m.line;
    RECT a{0, 0, w.rect.right - w.rect.left, w.rect.bottom - w.rect.top};
    if (!multiLine(w) || (w.style & WS_BORDER) || (w.exStyle & WS_EX_CLIENTEDGE))
        a = RECT{a.left + 2, a.top + 2, a.right - 2, a.bottom - 2}; // the sunken edge
    // Two more pixels of margin left and right; the maxima keep a tiny window from giving an
    // inverted area. A window 100 wide with an edge has text from 4 to 96, which at an advance of
    // 8 is 11 cells.
    v.area = RECT{a.left + 2, a.top, std::max(a.left + 2, a.right - 2), std::max(a.top, a.bottom)};
    if (multiLine(w)) {
        // Lines wrap only when the edit cannot scroll sideways.
        const bool wrap = !(w.style & (ES_AUTOHSCROLL | WS_HSCROLL));
        // At least one cell, which breakLines needs in order to finish.
        const auto cells = static_cast<std::size_t>(std::max(1, (v.area.right - v.area.left) / m.advance));
        v.lines = breakLines(w.text, cells, wrap);
    } else {
        // A single-line edit is one line whatever its text holds, line breaks included.
        v.lines.push_back(EditLine{0, w.text.size()});
    }
    v.first = w.firstLine;
    // The anchor is the fixed end of the selection and the caret the moving one. Either may come
    // first, so the selection is stored sorted. Both are limited here because the text may have
    // become shorter than the stored positions.
    const std::size_t anchor = std::min(w.anchor, w.text.size());
    v.caret = std::min(w.caret, w.text.size());
    v.selectionFrom = std::min(anchor, v.caret);
    v.selectionTo = std::max(anchor, v.caret);
    v.caretLine = lineOf(v, v.caret);
    return v;
}

// Counts whole lines only, but at least 1, so that paging still moves in a very low window.
int visibleLines(const EditView& v) { return std::max(1, static_cast<int>((v.area.bottom - v.area.top) / v.line)); }
// The greatest first line that still fills the window: 20 lines with 8 visible give 12, and 0 when
// everything fits.
int lastFirstLine(const EditView& v) { return std::max(0, static_cast<int>(v.lines.size()) - visibleLines(v)); }

// Runs `change` on the window and its view under the lock.
template <typename Change>
auto withView(const std::shared_ptr<Window>& w, Change change)
{
    // The metric is read before the lock is taken. `change` then runs under the lock, so it must
    // not send messages or call anything that locks again; callers return what they need and act
    // on it afterwards.
    const Metric m = editMetric();
    std::lock_guard<std::mutex> hold(state().mutex);
    // A subclass may have set the text past this procedure.
    w->anchor = std::min(w->anchor, w->text.size());
    w->caret = std::min(w->caret, w->text.size());
    // The view is a snapshot from before `change`: edits to the window do not show in it.
    EditView v = viewLocked(*w, m);
    return change(*w, v);
}

// For callers that hold the lock; a window no longer alive is left alone.
void repaintLocked(Window& w)
{
    if (w.alive)
        invalidateLocked(w, nullptr, false);
}

// The window scroll bar of an edit with WS_VSCROLL follows its lines.
void updateBar(const std::shared_ptr<Window>& w)
{
    SCROLLINFO info{sizeof(SCROLLINFO), SIF_RANGE | SIF_PAGE | SIF_POS, 0, 0, 0, 0, 0};
    const bool has = withView(w, [&](Window& win, EditView& v) {
        // The text or the size may have changed since the last scroll, so the first line is
        // brought back into range here, even for an edit without a bar.
        win.firstLine = std::clamp(win.firstLine, 0, lastFirstLine(v));
        // The range is inclusive, so it ends at the last line's index. With 20 lines and a page of
        // 8 the thumb stops at 19 - 8 + 1 = 12, the same limit as lastFirstLine.
        info.nMax = static_cast<int>(v.lines.size()) - 1;
        info.nPage = static_cast<UINT>(visibleLines(v));
        info.nPos = win.firstLine;
        return multiLine(win) && (win.style & WS_VSCROLL) != 0;
    });
    if (has)
        SetScrollInfo(w->handle, SB_VERT, &info, TRUE);
}

// Takes any target and stops at the nearest valid line, so callers need not check the range. It is
// 64 bits wide so that a caller's sum cannot overflow before it is clamped.
void scrollTo(const std::shared_ptr<Window>& w, std::int64_t first)
{
    withView(w, [&](Window& win, EditView& v) {
        win.firstLine = static_cast<int>(std::clamp<std::int64_t>(first, 0, lastFirstLine(v)));
        repaintLocked(win);
        return 0;
    });
    updateBar(w);
}

void scrollCaret(const std::shared_ptr<Window>& w)
{
    const int first = withView(w, [](Window& win, EditView& v) {
        const int line = lineOf(v, win.caret);
        const int shown = visibleLines(v);
        if (line < win.firstLine)
            return line;
        if (line >= win.firstLine + shown)
            return line - shown + 1;
        return win.firstLine;
    });
    scrollTo(w, first);
}

// Replaces the selection by `text` (cut to the text limit); false when
// nothing changed.
bool replaceSelection(const std::shared_ptr<Window>& w, std::wstring text)
{
    const bool changed = withView(w, [&](Window& win, EditView& v) {
        // A single-line edit takes the text up to its first line break. Without one both searches
        // give npos, and the whole text is kept.
        if (!multiLine(win))
            text = text.substr(0, std::min(text.find(L'\r'), text.find(L'\n')));
        const std::size_t removed = v.selectionTo - v.selectionFrom;
        // What the limit leaves once the selection is gone: limit 10, 9 units of text and 2
        // selected give room for 3. Text already over the limit gives 0, where a plain unsigned
        // subtraction would wrap round.
        const std::size_t room = win.textLimit > win.text.size() - removed ? win.textLimit - (win.text.size() - removed) : 0;
        if (text.size() > room)
            text.resize(room);
        if (removed == 0 && text.empty())
            return false;
        win.text.replace(v.selectionFrom, removed, text);
        win.anchor = win.caret = v.selectionFrom + text.size();
        repaintLocked(win);
        return true;
    });
    // Outside the lock, because the parent's EN_CHANGE handler will often ask the edit for its
    // text.
    if (changed) {
        if (hasStyle(w, ES_MULTILINE))
            scrollCaret(w);
        notifyParent(w->handle, EN_CHANGE);
    }
    return changed;
}

bool readOnly(const std::shared_ptr<Window>& w) { return hasStyle(w, ES_READONLY); }

LRESULT typeChar(const std::shared_ptr<Window>& w, wchar_t c)
{
    if (readOnly(w))
        return 0;
    // Backspace without a selection first selects what it is to delete, then shares the path that
    // deletes a selection. In "a\r\n" with the caret at 3 the anchor goes to 2, then to 1, and
    // both units go. At position 0 nothing is selected and no EN_CHANGE is sent.
    if (c == VK_BACK) {
        // Nothing selected: the unit before the caret goes ("\r\n" whole).
        withView(w, [](Window& win, EditView& v) {
            if (v.selectionFrom == v.selectionTo && win.caret > 0) {
                win.anchor = win.caret - 1;
                if (win.anchor > 0 && win.text[win.anchor] == L'\n' && win.text[win.anchor - 1] == L'\r')
                    --win.anchor;
            }
            return 0;
        });
        replaceSelection(w, std::wstring());
        return 0;
    }
    // Enter and Tab are text only in a multi-line edit; other control characters, and these two in
    // a single-line edit, are dropped.
    const bool lines = hasStyle(w, ES_MULTILINE);
    if (lines && c == L'\r') {
        replaceSelection(w, L"\r\n");
    } else if (c >= 0x20 || (lines && c == L'\t')) {
        const bool full = withView(w, [](Window& win, EditView&) { return win.text.size() >= win.textLimit; });
        if (!full)
            replaceSelection(w, std::wstring(1, c));
    }
    return 0;
}

std::wstring selectedText(const std::shared_ptr<Window>& w)
{
    return withView(w, [](Window& win, EditView& v) {
        // The empty answer makes copySelection return before it opens the clipboard, whose
        // contents therefore stay.
        if (win.style & ES_PASSWORD)
            return std::wstring();
        return v.text.substr(v.selectionFrom, v.selectionTo - v.selectionFrom);
    });
}

void copySelection(const std::shared_ptr<Window>& w)
{
    const std::wstring text = selectedText(w);
    if (text.empty() || !OpenClipboard(w->handle))
        return;
    EmptyClipboard();
    // GHND zeroes the block, so the extra unit is already the terminator and only the text itself
    // is copied.
    HGLOBAL block = GlobalAlloc(GHND, (text.size() + 1) * sizeof(WCHAR));
    if (auto* units = static_cast<WCHAR*>(GlobalLock(block))) {
        std::memcpy(units, text.data(), text.size() * sizeof(WCHAR));
        GlobalUnlock(block);
        // A successful call hands the block to the clipboard, which then owns it; only after a
        // failure is it still ours to free.
        if (SetClipboardData(CF_UNICODETEXT, block) == nullptr)
            GlobalFree(block);
    }
    CloseClipboard();
}

void paste(const std::shared_ptr<Window>& w)
{
    if (readOnly(w) || !OpenClipboard(w->handle))
        return;
    std::wstring text;
    if (HANDLE block = GetClipboardData(CF_UNICODETEXT))
        text = KVTPlatform::BlockText(block);
    // Closed before the text goes in, since EN_CHANGE runs the parent's code, which may want the
    // clipboard itself. The text was copied out first because the block belongs to the clipboard.
    CloseClipboard();
    replaceSelection(w, std::move(text));
}

LRESULT scrollMessage(const std::shared_ptr<Window>& w, WPARAM wParam)
{
    // The targets may lie outside the text, such as -1 for a line up from the top; scrollTo limits
    // them. An unknown code keeps the current line.
    const int first = withView(w, [&](Window& win, EditView& v) {
        const int page = visibleLines(v);
        switch (LOWORD(wParam)) {
        case SB_LINEUP: return win.firstLine - 1;
        case SB_LINEDOWN: return win.firstLine + 1;
        case SB_PAGEUP: return win.firstLine - page;
        case SB_PAGEDOWN: return win.firstLine + page;
        case SB_THUMBTRACK:
        case SB_THUMBPOSITION: return static_cast<int>(HIWORD(wParam));
        case SB_TOP: return 0;
        case SB_BOTTOM: return lastFirstLine(v);
        default: return win.firstLine;
        }
    });
    scrollTo(w, first);
    return 0;
}

// The unit nearest to a client point (x in the low, y in the high word,
// signed) and its line; above or below the lines, the first or last one.
std::pair<std::size_t, int> charAt(const EditView& v, LPARAM point)
{
    // The casts to SHORT keep the sign: during a captured drag the pointer can be left of or above
    // the window.
    const auto x = static_cast<SHORT>(LOWORD(static_cast<std::uintptr_t>(point)));
    const auto y = static_cast<SHORT>(HIWORD(static_cast<std::uintptr_t>(point)));
    // Division rounds towards zero, so a point just above the area would count as row 0. The
    // explicit -1 picks the line before the first visible one, which lets an upward drag scroll.
    const int row = y < v.area.top ? -1 : (y - v.area.top) / v.line;
    const int line = std::clamp(v.first + row, 0, static_cast<int>(v.lines.size()) - 1);
    const EditLine& l = v.lines[static_cast<std::size_t>(line)];
    // Half a cell is added to round to the nearest gap between characters: at an advance of 8, 11
    // pixels give column 1 and 13 give column 2.
    const int column = (x - v.area.left + v.advance / 2) / v.advance;
    return {l.start + std::min<std::size_t>(static_cast<std::size_t>(std::max(column, 0)), l.end - l.start), line};
}

// Each half stops at 65535 instead of wrapping, so 70000 is answered as 65535.
LPARAM packed(std::size_t low, std::size_t high)
{
    return MAKELPARAM(static_cast<WORD>(std::min<std::size_t>(low, 0xFFFF)),
                      static_cast<WORD>(std::min<std::size_t>(high, 0xFFFF)));
}

} // namespace

namespace KVTPlatform::Ui {

// A handle that is no known window gives an empty view, which has no lines.
EditView editViewOf(HWND window)
{
    const Metric m = editMetric();
    State& s = state();
    std::lock_guard<std::mutex> hold(s.mutex);
    auto w = windowOf(s, window);
    return w ? viewLocked(*w, m) : EditView{};
}

// Enter without the state's mutex: nearly every branch takes it. Branches that need both state and
// outside calls read under the lock, release it, then call.
LRESULT editProcedure(const std::shared_ptr<Window>& w, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case EM_LIMITTEXT:
        // 0 lifts the limit to its maximum. Text already longer is not cut; replaceSelection
        // applies the limit to what is inserted later.
        withView(w, [&](Window& win, EditView&) { return win.textLimit = wParam == 0 ? 0x7FFFFFFE : wParam; });
        return 0;
    case WM_CHAR: return typeChar(w, static_cast<wchar_t>(wParam));
    case WM_CREATE:
    case WM_SETTEXT: {
        // The default procedure handles the new text first, so the size read below is the new one.
        const LRESULT result = message == WM_CREATE ? 0 : DefWindowProcW(w->handle, message, wParam, lParam);
        withView(w, [](Window& win, EditView&) {
            win.anchor = win.caret = win.text.size();
            win.firstLine = 0;
            return 0;
        });
        updateBar(w);
        return result;
    }
    case WM_SIZE:
        withView(w, [](Window& win, EditView&) { repaintLocked(win); return 0; });
        // A new width can change the wrapping and thus the number of lines; this also pulls the
        // first line back into range.
        updateBar(w);
        return 0;
    case EM_GETSEL: {
        const auto [from, to] = withView(w, [](Window&, EditView& v) { return std::pair(v.selectionFrom, v.selectionTo); });
        if (wParam != 0)
            *reinterpret_cast<DWORD*>(wParam) = static_cast<DWORD>(from);
        if (lParam != 0)
            *reinterpret_cast<DWORD*>(lParam) = static_cast<DWORD>(to);
        // The packed answer saturates at 65535, so for long text only the two pointers give the
        // full positions.
        return packed(from, to);
    }
    case EM_SETSEL:
        withView(w, [&](Window& win, EditView&) {
            // A negative end means the end of the text, so (0, -1) selects everything. A start
            // beyond the end is allowed and leaves the caret at the front of the selection.
            // Nothing scrolls here; that takes EM_SCROLLCARET.
            const auto start = static_cast<int>(wParam), end = static_cast<int>(lParam);
            const std::size_t size = win.text.size();
            if (start == -1) {
                win.anchor = win.caret; // the selection goes, the caret stays
            } else {
                win.anchor = std::min<std::size_t>(static_cast<std::size_t>(std::max(start, 0)), size);
                win.caret = end < 0 ? size : std::min<std::size_t>(static_cast<std::size_t>(end), size);
            }
            repaintLocked(win);
            return 0;
        });
        return 0;
    case EM_REPLACESEL: {
        const auto* text = reinterpret_cast<LPCWSTR>(lParam);
        // Null text deletes the selection. Read-only is not tested on this path: it stops typing,
        // cutting, clearing and pasting by the user.
        replaceSelection(w, text != nullptr ? std::wstring(text) : std::wstring());
        return 0;
    }
    case EM_SCROLLCARET: scrollCaret(w); return TRUE;
    case EM_GETLINECOUNT:
        return withView(w, [](Window&, EditView& v) { return static_cast<LRESULT>(v.lines.size()); });
    case EM_GETFIRSTVISIBLELINE: return withView(w, [](Window& win, EditView&) { return LRESULT{win.firstLine}; });
    case EM_LINEINDEX:
        return withView(w, [&](Window& win, EditView& v) -> LRESULT {
            const int line = static_cast<int>(wParam) == -1 ? lineOf(v, win.caret) : static_cast<int>(wParam);
            return line < 0 || static_cast<std::size_t>(line) >= v.lines.size()
                       ? -1
                       : static_cast<LRESULT>(v.lines[static_cast<std::size_t>(line)].start);
        });
    case EM_LINELENGTH:
        return withView(w, [&](Window&, EditView& v) -> LRESULT {
            // wParam is a character position, not a line number: with lines {0,6} and {6,10},
            // position 7 answers 4.
            if (static_cast<int>(wParam) < 0)
                return 0;
            const EditLine& l = v.lines[static_cast<std::size_t>(lineOf(v, static_cast<std::size_t>(wParam)))];
            return static_cast<LRESULT>(l.end - l.start);
        });
    case EM_LINEFROMCHAR:
        return withView(w, [&](Window&, EditView& v) -> LRESULT {
            // -1: the line of the selection's start (the caret's without one).
            const std::size_t at = static_cast<int>(wParam) == -1 ? v.selectionFrom : static_cast<std::size_t>(wParam);
            return lineOf(v, at);
        });
    case EM_LINESCROLL: {
        if (!hasStyle(w, ES_MULTILINE))
            return FALSE;
        const int first = withView(w, [](Window& win, EditView&) { return win.firstLine; });
        // lParam is a signed count of lines, positive towards the end; the sum is made in 64 bits
        // so that a huge count ends at the limit.
        scrollTo(w, std::int64_t{first} + static_cast<int>(lParam));
        return TRUE;
    }
    case EM_CHARFROMPOS:
        return withView(w, [&](Window&, EditView& v) -> LRESULT {
            const auto [at, line] = charAt(v, lParam);
            return packed(at, static_cast<std::size_t>(line));
        });
    case WM_LBUTTONDOWN:
        // A press puts the caret at the point (Shift: extends the selection
        // to it); the edit keeps the pointer until the button goes up.
        SetFocus(w->handle);
        withView(w, [&](Window& win, EditView& v) {
            win.caret = charAt(v, lParam).first;
            if (!(wParam & MK_SHIFT))
                win.anchor = win.caret;
            repaintLocked(win);
            return 0;
        });
        SetCapture(w->handle);
        scrollCaret(w);
        return 0;
    case WM_MOUSEMOVE:
        // Only a drag that began with a press in this edit counts. The anchor stays where the
        // press put it, so moving the caret extends the selection.
        if (GetCapture() == w->handle && (wParam & MK_LBUTTON)) {
            withView(w, [&](Window& win, EditView& v) {
                win.caret = charAt(v, lParam).first;
                repaintLocked(win);
                return 0;
            });
            scrollCaret(w);
        }
        return 0;
    case WM_LBUTTONUP:
        if (GetCapture() == w->handle)
            ReleaseCapture();
        return 0;
    case EM_POSFROMCHAR:
        return withView(w, [&](Window&, EditView& v) -> LRESULT {
            // The position just after the last unit is valid. A negative one arrives as a huge
            // unsigned value and also answers -1.
            if (wParam > v.text.size())
                return -1;
            const int line = lineOf(v, wParam);
            const EditLine& l = v.lines[static_cast<std::size_t>(line)];
            // A position inside a line break is shown at the end of its line. Lines above the
            // first visible one give a negative y, so the caller must read the words as signed.
            const auto column = static_cast<LONG>(std::min<std::size_t>(wParam, l.end) - l.start);
            return MAKELPARAM(static_cast<WORD>(v.area.left + column * v.advance),
                              static_cast<WORD>(v.area.top + (line - v.first) * v.line));
        });
    case EM_SETREADONLY:
        withView(w, [&](Window& win, EditView&) {
            win.style = wParam ? (win.style | ES_READONLY) : (win.style & ~ES_READONLY);
            repaintLocked(win);
            return 0;
        });
        return TRUE;
    case WM_COPY: copySelection(w); return 0;
    case WM_CUT:
        if (!readOnly(w)) {
            // Copying comes first, since it reads the selection that the next line removes.
            copySelection(w);
            replaceSelection(w, std::wstring());
        }
        return 0;
    case WM_CLEAR:
        if (!readOnly(w))
            replaceSelection(w, std::wstring());
        return 0;
    case WM_PASTE: paste(w); return 0;
    case WM_VSCROLL: return hasStyle(w, ES_MULTILINE) ? scrollMessage(w, wParam) : 0;
    case WM_MOUSEWHEEL: {
        if (!hasStyle(w, ES_MULTILINE))
            return 0;
        // Whole notches only; a smaller turn divides to 0. One notch away from the user moves 3
        // lines up, two towards the user 6 lines down.
        const int steps = static_cast<SHORT>(HIWORD(wParam)) / WHEEL_DELTA;
        const int first = withView(w, [](Window& win, EditView&) { return win.firstLine; });
        scrollTo(w, std::int64_t{first} - 3 * steps);
        return 0;
    }
    case WM_SETFOCUS:
        CreateCaret(w->handle, nullptr, 1, editMetric().line);
        ShowCaret(w->handle);
        return DefWindowProcW(w->handle, message, wParam, lParam);
    case WM_KILLFOCUS:
        // Done before the parent is told: its handler may move the focus to another edit, whose
        // new caret must not be the one destroyed here.
        if (HideCaret(w->handle)) // the caret is this edit's
            DestroyCaret();
        // The focus has moved already: the parent can ask where to.
        notifyParent(w->handle, EN_KILLFOCUS);
        return DefWindowProcW(w->handle, message, wParam, lParam);
    default: return DefWindowProcW(w->handle, message, wParam, lParam);
    }
}

} // namespace KVTPlatform::Ui
