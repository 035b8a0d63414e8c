/*
 * Runs a single-selection list box of text rows from one window procedure, with the rows,
 * selection and font kept per window in a BoxState. Messages that set any of these raise a flag
 * and leave the switch for one shared repaint at the end, while queries return at once. A click
 * that moves the selection repaints by itself and tells the parent; a selection set by message
 * stays silent. Rows are laid out from the top with no scroll position, so painting and clicking
 * must agree on border and row height.
 */
#include "platform/ui/ListBox.h"

#include "platform/ui/ControlStates.h"

#include <algorithm>
#include <string>
#include <vector>

using namespace KVTPlatform::Ui;

namespace {

// selected is -1 or a valid index into rows; inserting, deleting and clearing rows all adjust it
// to keep that true.
struct BoxState {
    std::vector<std::wstring> rows;
    int selected = -1;
    HFONT font = nullptr;
    BOOL unicode = TRUE; // made by CreateWindowExW
};

// The callbacks given to this touch only the state. Calls that can send messages, such as
// SetFocus, are made after it returns.
template <class F>
auto withBox(HWND window, F&& f)
{
    return ControlStates<BoxState>::all().with(window, std::forward<F>(f));
}

// The height of a row in the box's font: the font's height and a pixel
// above and below.
LONG rowHeight(HWND window, HFONT font)
{
    HDC dc = GetDC(window);
    if (dc == nullptr)
        return 16;
    HGDIOBJ old = font != nullptr ? SelectObject(dc, font) : nullptr;
    TEXTMETRICW metrics{};
    // A font 13 pixels high gives rows of 15; without metrics a row is 16.
    const LONG height = GetTextMetricsW(dc, &metrics) ? metrics.tmHeight + 2 : 16;
    if (old != nullptr)
        SelectObject(dc, old);
    ReleaseDC(window, dc);
    // Never below 1, because the click handler divides by it.
    return std::max<LONG>(height, 1);
}

// Draws from copies of the rows, selection and font, taken in one callback so that they belong
// together.
void paintBox(HWND window)
{
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(window, &ps);
    if (dc == nullptr)
        return;
    std::vector<std::wstring> rows;
    int selected = -1;
    HFONT font = nullptr;
    withBox(window, [&](BoxState& b) {
        rows = b.rows;
        selected = b.selected;
        font = b.font;
    });
    RECT client{};
    GetClientRect(window, &client);
    const LONG_PTR style = GetWindowLongPtrW(window, GWL_STYLE);
    const bool enabled = !(style & WS_DISABLED);
    // Fills the whole client area first, since nothing else clears the space below the last row.
    FillRect(dc, &client, GetSysColorBrush(enabled ? COLOR_WINDOW : COLOR_BTNFACE));
    RECT inside = client;
    // The border is drawn inside the client area, so rows start one pixel in; the click handler
    // subtracts the same pixel.
    if (style & WS_BORDER) {
        FrameRect(dc, &client, GetSysColorBrush(COLOR_WINDOWFRAME));
        inside = RECT{client.left + 1, client.top + 1, client.right - 1, client.bottom - 1};
    }
    HGDIOBJ old = font != nullptr ? SelectObject(dc, font) : nullptr;
    TEXTMETRICW metrics{};
    // Must follow the same rule as rowHeight, or a click would choose a different row from the one
    // drawn under it.
    const LONG height = GetTextMetricsW(dc, &metrics) ? std::max<LONG>(metrics.tmHeight + 2, 1) : 16;
    SetBkMode(dc, TRANSPARENT);
    LONG top = inside.top;
    for (std::size_t i = 0; i < rows.size() && top < inside.bottom; ++i, top += height) {
        // The last visible row is cut at the inner bottom edge, which keeps its highlight off the
        // border.
        RECT row{inside.left, top, inside.right, std::min(top + height, inside.bottom)};
        const bool chosen = static_cast<int>(i) == selected;
        if (chosen)
            FillRect(dc, &row, GetSysColorBrush(COLOR_HIGHLIGHT));
        // Grey text wins over the highlight text colour when the box is disabled, though the
        // chosen row keeps its highlighted background.
        SetTextColor(dc, GetSysColor(!enabled ? COLOR_GRAYTEXT : chosen ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
        RECT text{row.left + 2, row.top, row.right - 2, row.bottom};
        DrawTextW(dc, rows[i].c_str(), -1, &text, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS);
    }
    if (old != nullptr)
        SelectObject(dc, old);
    EndPaint(window, &ps);
}

// Sends nothing without LBS_NOTIFY. The parent gets the control's id in the low word of wParam,
// the code in the high word and the window in lParam.
void notifyListParent(HWND window, WORD code)
{
    if (!(GetWindowLongPtrW(window, GWL_STYLE) & LBS_NOTIFY))
        return;
    if (HWND parent = GetParent(window))
        SendMessageW(parent, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(GetDlgCtrlID(window)), code),
                     reinterpret_cast<LPARAM>(window));
}

} // namespace

namespace KVTPlatform::Ui {

LRESULT listBoxProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Cut to int first, so that -1 passed as an unsigned wParam is negative again and compares
    // properly with the row counts.
    const auto index = static_cast<std::ptrdiff_t>(static_cast<int>(wParam));
    LRESULT result = 0;
    bool changed = false;
    switch (message) {
    case LB_ADDSTRING:
    case LB_INSERTSTRING:
        if (lParam == 0)
            return LB_ERR;
        result = withBox(window, [&](BoxState& b) -> LRESULT {
            std::wstring text = reinterpret_cast<LPCWSTR>(lParam);
            const auto count = static_cast<std::ptrdiff_t>(b.rows.size());
            std::ptrdiff_t at = count;
            // LB_ADDSTRING ignores the index, and a negative one makes LB_INSERTSTRING append too.
            // With 3 rows, index 3 is still the end, while 4 gives LB_ERR.
            if (message == LB_INSERTSTRING && index >= 0) {
                if (index > count)
                    return LB_ERR;
                at = index;
            }
            b.rows.insert(b.rows.begin() + at, std::move(text));
            // Keeps the selection on the same text: with row 2 chosen, an insert at 1 or 2 moves
            // it to 3, and an insert at 3 leaves it. With no selection, -1 is below any position.
            if (b.selected >= at)
                ++b.selected;
            return static_cast<LRESULT>(at);
        });
        changed = result != LB_ERR;
        break;
    case LB_DELETESTRING:
        result = withBox(window, [&](BoxState& b) -> LRESULT {
            if (index < 0 || index >= static_cast<std::ptrdiff_t>(b.rows.size()))
                return LB_ERR;
            b.rows.erase(b.rows.begin() + index);
            // Deleting the chosen row leaves none chosen. Deleting an earlier one shifts the
            // selection: with row 4 chosen, deleting row 1 makes it 3.
            if (b.selected == index)
                b.selected = -1;
            else if (b.selected > index)
                --b.selected;
            // The answer is the number of rows left.
            return static_cast<LRESULT>(b.rows.size());
        });
        changed = result != LB_ERR;
        break;
    case LB_RESETCONTENT:
        withBox(window, [](BoxState& b) {
            b.rows.clear();
            b.selected = -1;
        });
        changed = true;
        break;
    case LB_GETCOUNT:
        return withBox(window, [](BoxState& b) { return static_cast<LRESULT>(b.rows.size()); });
    case LB_GETTEXT:
    case LB_GETTEXTLEN:
        return withBox(window, [&](BoxState& b) -> LRESULT {
            if (index < 0 || index >= static_cast<std::ptrdiff_t>(b.rows.size()))
                return LB_ERR;
            const std::wstring& text = b.rows[static_cast<std::size_t>(index)];
            if (message == LB_GETTEXT) {
                // The caller's buffer holds LB_GETTEXTLEN units and the end.
                if (lParam == 0)
                    return LB_ERR;
                // The extra unit is for the terminating null, which the length answered below does
                // not count.
                CopyText(text, reinterpret_cast<LPWSTR>(lParam), static_cast<int>(text.size()) + 1);
            }
            return static_cast<LRESULT>(text.size());
        });
    case LB_SETCURSEL:
        result = withBox(window, [&](BoxState& b) -> LRESULT {
            const bool valid = index >= 0 && index < static_cast<std::ptrdiff_t>(b.rows.size());
            b.selected = valid ? static_cast<int>(index) : -1;
            return valid ? static_cast<LRESULT>(index) : LB_ERR; // -1 clears, answering LB_ERR too
        });
        changed = true;
        break;
    case LB_GETCURSEL:
        return withBox(window, [](BoxState& b) { return static_cast<LRESULT>(b.selected); });
    case LB_GETITEMHEIGHT:
        // The font is fetched first, so the measuring, which needs a DC, runs outside the state
        // callback.
        return rowHeight(window, withBox(window, [](BoxState& b) { return b.font; }));
    case WM_SETFONT:
        withBox(window, [&](BoxState& b) { b.font = reinterpret_cast<HFONT>(wParam); });
        changed = LOWORD(static_cast<std::uintptr_t>(lParam)) != 0;
        break;
    case WM_GETFONT:
        return withBox(window, [](BoxState& b) { return reinterpret_cast<LRESULT>(b.font); });
    // The flag is only stored and answered back; the rows are kept as wide strings either way.
    case CCM_SETUNICODEFORMAT:
        return withBox(window, [&](BoxState& b) {
            const BOOL previous = b.unicode;
            b.unicode = wParam != 0 ? TRUE : FALSE;
            return static_cast<LRESULT>(previous);
        });
    case CCM_GETUNICODEFORMAT:
        return withBox(window, [](BoxState& b) { return static_cast<LRESULT>(b.unicode); });
    case WM_LBUTTONDOWN: {
        if (!IsWindowEnabled(window))
            return 0;
        const LONG y = static_cast<SHORT>(HIWORD(static_cast<std::uintptr_t>(lParam)));
        const LONG height = rowHeight(window, withBox(window, [](BoxState& b) { return b.font; }));
        const LONG border = (GetWindowLongPtrW(window, GWL_STYLE) & WS_BORDER) ? 1 : 0;
        // With a border and 15-pixel rows, y from 1 to 15 is row 0 and 16 is row 1. The border is
        // tested before dividing because integer division rounds towards zero: y 0 would give -1 /
        // 15, which is row 0.
        const LONG row = y >= border ? (y - border) / height : -1;
        const bool moved = withBox(window, [&](BoxState& b) {
            // A click below the last row or on the chosen row changes nothing and sends nothing,
            // but the box still takes the focus.
            if (row < 0 || row >= static_cast<LONG>(b.rows.size()) || b.selected == row)
                return false;
            b.selected = static_cast<int>(row);
            return true;
        });
        SetFocus(window);
        if (moved) {
            InvalidateRect(window, nullptr, TRUE);
            // Sent after the new selection is stored, so a parent that asks LB_GETCURSEL from its
            // handler gets the new row.
            notifyListParent(window, LBN_SELCHANGE);
        }
        return 0;
    }
    case WM_PAINT:
        paintBox(window);
        return 0;
    case WM_ERASEBKGND:
        return 1; // the paint covers the whole box
    case WM_NCDESTROY:
        ControlStates<BoxState>::all().forget(window);
        return DefWindowProcW(window, message, wParam, lParam);
    case WM_ENABLE:
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
        // Being enabled or disabled changes the background and text colours, so the whole box is
        // painted again.
        InvalidateRect(window, nullptr, TRUE);
        return 0;
    default:
        return DefWindowProcW(window, message, wParam, lParam);
    }
    if (changed)
        InvalidateRect(window, nullptr, TRUE);
    return result;
}

} // namespace KVTPlatform::Ui
