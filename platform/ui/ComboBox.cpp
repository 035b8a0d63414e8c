/*
 * Runs a closed combo box: a per-window list of items with a current index, the messages that edit
 * and search it, and the painting of its face. Messages arrive in comboBoxProcedure, which reads
 * or changes the ComboState through withComboState and then refreshes the window. The window text
 * is a copy of the current item's text, and painting reads that copy, not the list, so a change of
 * the current item has to be followed by showCurrent. User picks, by key or by text, also tell the
 * parent; changes made by message do not.
 */
#include "platform/ui/ComboBox.h"

#include "platform/ui/ControlStates.h"
#include "platform/ui/UiState.h"

#include <cwctype>
#include <string>
#include <utility>
#include <vector>

using namespace KVTPlatform::Ui;

namespace {

// The closed face: what a real combo's window is high once created.
constexpr LONG FaceHeight = 22;
// Taken from the right end of the face, inside its edge.
constexpr LONG ButtonWidth = 17;

struct ComboItem {
    std::wstring text;
    LPARAM data = 0;
};

// current is -1 for no choice, otherwise an index into items; code that inserts or erases items
// must shift it to stay on the same item.
struct ComboState {
    std::vector<ComboItem> items;
    int current = -1;
};

// Runs f on the window's state inside the shared table. Callers bring results out of the lambda
// and send messages or redraw only after it returns, so no handler runs while the table is in use.
template <class F>
auto withComboState(HWND window, F&& f)
{
    return ControlStates<ComboState>::all().with(window, std::forward<F>(f));
}

wchar_t folded(wchar_t c) { return static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c))); }

// Case-blind order of two texts, < 0, 0 or > 0.
int compareFolded(const std::wstring& a, const std::wstring& b)
{
    // The first differing character decides; if one text is the start of the other, the shorter
    // sorts first. "Ab" against "abc" gives -1, "AB" against "ab" gives 0.
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i)
        if (folded(a[i]) != folded(b[i]))
            return folded(a[i]) < folded(b[i]) ? -1 : 1;
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// The size test keeps a short text from matching a longer prefix. An empty prefix matches every
// text, so a search for it stops at the first item looked at.
bool startsFolded(const std::wstring& text, const std::wstring& prefix)
{
    return text.size() >= prefix.size() && compareFolded(text.substr(0, prefix.size()), prefix) == 0;
}

// The first item after `after` (-1: from the start) that matches, going
// round to the start; CB_ERR when none does.
LRESULT find(const ComboState& c, WPARAM after, const wchar_t* wanted, bool exact)
{
    if (wanted == nullptr || c.items.empty())
        return CB_ERR;
    const std::wstring text = wanted;
    const auto count = static_cast<std::ptrdiff_t>(c.items.size());
    // Narrowed to int first, so that a WPARAM of -1 becomes a negative start and not a huge index.
    const auto start = static_cast<std::ptrdiff_t>(static_cast<int>(after));
    // A start outside the list means the beginning. With 3 items, after = 1 gives from = 2 and the
    // order 2, 0, 1; after = 2 gives from = 3, which the remainder below wraps to 0.
    const std::ptrdiff_t from = start < 0 || start >= count ? 0 : start + 1;
    // Goes through count items, so the item at the start index is tried last and is still found
    // when it is the only match.
    for (std::ptrdiff_t k = 0; k < count; ++k) {
        const std::ptrdiff_t i = (from + k) % count;
        const std::wstring& item = c.items[static_cast<std::size_t>(i)].text;
        if (exact ? compareFolded(item, text) == 0 : startsFolded(item, text))
            return static_cast<LRESULT>(i);
    }
    return CB_ERR;
}

// The window text follows the current item; the face is drawn again.
void showCurrent(HWND window)
{
    // The text is copied out, as the item may change once the lambda has returned. With no current
    // item the window text becomes empty.
    const std::wstring text = withComboState(window, [](ComboState& c) {
        return c.current >= 0 ? c.items[static_cast<std::size_t>(c.current)].text : std::wstring();
    });
    // Given straight to the default procedure, which stores the text without another pass through
    // comboBoxProcedure.
    DefWindowProcW(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
    InvalidateRect(window, nullptr, TRUE);
}

// Sent, not posted, so the parent's handler has finished on return. Call it after showCurrent, so
// that the handler finds the new item and window text in place. The low word carries the control's
// id, the high word the code; without a parent nothing is sent.
void notifyChange(HWND window)
{
    if (HWND parent = GetParent(window))
        SendMessageW(parent, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(GetDlgCtrlID(window)), CBN_SELCHANGE),
                     reinterpret_cast<LPARAM>(window));
}

// A pick by the user: the current item moves by `step` (or to an end) and
// the parent is told when it changed.
void pick(HWND window, int key)
{
    const bool changed = withComboState(window, [&](ComboState& c) {
        const int last = static_cast<int>(c.items.size()) - 1;
        if (last < 0)
            return false;
        int next = c.current;
        switch (key) {
        // From no choice (-1) both arrows land on item 0: down gives min(last, 0), up gives max(0,
        // -2).
        case VK_DOWN: next = std::min(last, c.current + 1); break;
        case VK_UP: next = std::max(0, c.current - 1); break;
        case VK_HOME: next = 0; break;
        case VK_END: next = last; break;
        default: return false;
        }
        // Pressing down on the last item or up on the first changes nothing, so the parent hears
        // nothing.
        if (next == c.current)
            return false;
        c.current = next;
        return true;
    });
    if (changed) {
        showCurrent(window);
        notifyChange(window);
    }
}

void paintComboBox(HWND window)
{
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(window, &ps);
    if (dc == nullptr)
        return;
    void* font = nullptr;
    bool enabled = true, focused = false;
    std::wstring text;
    {
        // What the drawing needs is copied under the UI lock, which is released before any drawing
        // call is made.
        State& s = state();
        std::lock_guard<std::mutex> hold(s.mutex);
        if (auto w = windowOf(s, window)) {
            font = w->font;
            enabled = !(w->style & WS_DISABLED);
            auto q = w->owner.lock();
            focused = q && q->focus == window;
            text = w->text;
        }
    }
    RECT client{};
    GetClientRect(window, &client);
    // The former font goes back into the device context before EndPaint.
    const HGDIOBJ oldFont = font != nullptr ? SelectObject(dc, font) : nullptr;
    const RECT inside = paintEdge(dc, client, false);
    FillRect(dc, &inside, GetSysColorBrush(enabled ? COLOR_WINDOW : COLOR_BTNFACE));
    // The max keeps the button from reaching past the left edge when the window is narrower than
    // the button.
    const RECT button{std::max(inside.left, inside.right - ButtonWidth), inside.top, inside.right, inside.bottom};
    FillRect(dc, &button, GetSysColorBrush(COLOR_BTNFACE));
    const RECT face = paintEdge(dc, button, true);
    // The down arrow: rows of a triangle, widest on top.
    const LONG cx = (face.left + face.right) / 2, cy = (face.top + face.bottom) / 2 - 1;
    for (LONG row = 0; row < 4; ++row) {
        // Each row loses one pixel at both sides: row 0 runs from cx - 3 to cx + 4, 7 pixels wide,
        // and row 3 from cx to cx + 1, a single one.
        const RECT bar{cx - 3 + row, cy + row, cx + 4 - row, cy + row + 1};
        FillRect(dc, &bar, GetSysColorBrush(enabled ? COLOR_BTNTEXT : COLOR_GRAYTEXT));
    }
    RECT field{inside.left + 1, inside.top + 1, button.left - 1, inside.bottom - 1};
    // The highlight shows the focus; a disabled box keeps its plain field and grey text even if it
    // has the focus.
    if (focused && enabled)
        FillRect(dc, &field, GetSysColorBrush(COLOR_HIGHLIGHT));
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(!enabled ? COLOR_GRAYTEXT : focused ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
    field.left += 2;
    DrawTextW(dc, text.c_str(), -1, &field, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
    if (oldFont != nullptr)
        SelectObject(dc, oldFont);
    EndPaint(window, &ps);
}

} // namespace

namespace KVTPlatform::Ui {

LRESULT comboBoxProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // The same lParam means different things by message; text is only meaningful in the cases that
    // take a string.
    const auto* text = reinterpret_cast<const wchar_t*>(lParam);
    switch (message) {
    case WM_CREATE: {
        State& s = state();
        std::lock_guard<std::mutex> hold(s.mutex);
        // The template's height is the dropped list's; the window is the face.
        if (auto w = windowOf(s, window); w && (w->style & CBS_DROPDOWNLIST) != CBS_SIMPLE)
            w->rect.bottom = w->rect.top + FaceHeight;
        return 0;
    }
    case WM_NCDESTROY:
        ControlStates<ComboState>::all().forget(window);
        return 0;
    case WM_PAINT:
        paintComboBox(window);
        return 0;
    case WM_ERASEBKGND:
        return 1; // the paint covers the whole face
    case WM_SETFONT:
    case WM_GETFONT:
        return controlFont(window, message, wParam, lParam);
    // These three change the colours of the face, so all of it has to be painted again.
    case WM_ENABLE:
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
        InvalidateRect(window, nullptr, TRUE);
        return 0;
    case WM_LBUTTONDOWN:
        SetFocus(window);
        return 0;
    case WM_KEYDOWN:
        pick(window, static_cast<int>(wParam));
        return 0;
    case CB_GETCOUNT:
        return withComboState(window, [](ComboState& c) { return static_cast<LRESULT>(c.items.size()); });
    case CB_ADDSTRING:
    case CB_INSERTSTRING: {
        if (text == nullptr)
            return CB_ERR;
        const bool sorted = (GetWindowLongPtrW(window, GWL_STYLE) & CBS_SORT) != 0;
        const LRESULT at = withComboState(window, [&](ComboState& c) {
            // The default is to append. CB_INSERTSTRING with -1 keeps that, even in a sorted box,
            // as only CB_ADDSTRING looks for the sorted place.
            std::size_t position = c.items.size();
            if (message == CB_INSERTSTRING && static_cast<int>(wParam) >= 0) {
                if (wParam > c.items.size())
                    return CB_ERR;
                position = wParam;
            } else if (message == CB_ADDSTRING && sorted) {
                position = 0;
                // Passing over equal texts puts a new one after them: adding "APPLE" to "Apple",
                // "Pear" gives position 1.
                while (position < c.items.size() && compareFolded(c.items[position].text, text) <= 0)
                    ++position;
            }
            c.items.insert(c.items.begin() + static_cast<std::ptrdiff_t>(position), ComboItem{text, 0});
            // Keeps the same item current: with current 1, an insert at 1 or before makes it 2. A
            // current of -1 is never shifted.
            if (c.current >= static_cast<int>(position))
                ++c.current;
            return static_cast<LRESULT>(position);
        });
        InvalidateRect(window, nullptr, TRUE);
        return at;
    }
    case CB_DELETESTRING: {
        const LRESULT left = withComboState(window, [&](ComboState& c) {
            if (wParam >= c.items.size())
                return CB_ERR;
            c.items.erase(c.items.begin() + static_cast<std::ptrdiff_t>(wParam));
            // Deleting the current item leaves no choice; deleting one before it moves the index
            // down, so current 3 becomes 2 after item 1 goes. The parent is not told.
            if (c.current == static_cast<int>(wParam))
                c.current = -1;
            else if (c.current > static_cast<int>(wParam))
                --c.current;
            return static_cast<LRESULT>(c.items.size());
        });
        showCurrent(window);
        return left;
    }
    case CB_RESETCONTENT:
        withComboState(window, [](ComboState& c) {
            c.items.clear();
            c.current = -1;
        });
        showCurrent(window);
        return CB_OKAY;
    case CB_GETCURSEL:
        return withComboState(window, [](ComboState& c) { return static_cast<LRESULT>(c.current); });
    case CB_SETCURSEL: {
        const LRESULT at = withComboState(window, [&](ComboState& c) {
            // A WPARAM of -1 is a huge unsigned number and so falls outside: it clears the choice,
            // and the answer is CB_ERR although that is the normal way to clear.
            const bool inside = wParam < c.items.size();
            c.current = inside ? static_cast<int>(wParam) : -1;
            return inside ? static_cast<LRESULT>(wParam) : CB_ERR;
        });
        showCurrent(window);
        return at;
    }
    case CB_GETLBTEXT:
    case CB_GETLBTEXTLEN: {
        auto* out = reinterpret_cast<wchar_t*>(lParam);
        return withComboState(window, [&](ComboState& c) {
            if (wParam >= c.items.size())
                return CB_ERR;
            const std::wstring& item = c.items[wParam].text;
            if (message == CB_GETLBTEXT) {
                if (out == nullptr)
                    return CB_ERR;
                CopyText(item, out, static_cast<int>(item.size() + 1)); // the caller sized it by CB_GETLBTEXTLEN
            }
            // The length leaves out the terminator, so a buffer for CB_GETLBTEXT needs one
            // character more.
            return static_cast<LRESULT>(item.size());
        });
    }
    case CB_GETITEMDATA:
        return withComboState(window, [&](ComboState& c) { return wParam < c.items.size() ? c.items[wParam].data : CB_ERR; });
    case CB_SETITEMDATA:
        return withComboState(window, [&](ComboState& c) {
            if (wParam >= c.items.size())
                return CB_ERR;
            c.items[wParam].data = lParam;
            return CB_OKAY;
        });
    case CB_FINDSTRING:
    case CB_FINDSTRINGEXACT:
        return withComboState(window, [&](ComboState& c) { return find(c, wParam, text, message == CB_FINDSTRINGEXACT); });
    case CB_SELECTSTRING: {
        const LRESULT at = withComboState(window, [&](ComboState& c) {
            // Matches by the start of the text. When nothing matches, the current item and window
            // text stay as they were.
            const LRESULT found = find(c, wParam, text, false);
            if (found != CB_ERR)
                c.current = static_cast<int>(found);
            return found;
        });
        if (at != CB_ERR)
            showCurrent(window);
        return at;
    }
    default:
        return DefWindowProcW(window, message, wParam, lParam);
    }
}

bool selectComboItemByUser(HWND window, const std::wstring& text)
{
    if (!IsWindowEnabled(window))
        return false;
    // Searching from -1 starts at item 0, so the first of several equal texts is taken.
    const LRESULT at = SendMessageW(window, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                    reinterpret_cast<LPARAM>(text.c_str()));
    if (at == CB_ERR)
        return false;
    SetFocus(window);
    SendMessageW(window, CB_SETCURSEL, static_cast<WPARAM>(at), 0);
    // CB_SETCURSEL tells the parent nothing, so the notice is sent here. Unlike a key press,
    // picking the item that is already current also sends it.
    notifyChange(window);
    return true;
}

} // namespace KVTPlatform::Ui
