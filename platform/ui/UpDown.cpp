/*
 * Implements the up-down control: a pair of arrow halves that step a number within a range and can
 * mirror it in a buddy window. Mouse and key input goes through step, which reads the current
 * position, lets the parent refuse or alter the change through UDN_DELTAPOS, stores the result,
 * updates the buddy and sends the parent a scroll message. Range, position, buddy and pressed half
 * are kept in an UpDownState for each window. With UDS_SETBUDDYINT the buddy's text counts as the
 * newer value, so positions are read from it first.
 */
#include "platform/ui/UpDown.h"

#include "platform/ui/ControlStates.h"
#include "platform/ui/UiState.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

using namespace KVTPlatform::Ui;

namespace {

struct UpDownState {
    // As the real control starts: the lower end 100, the upper 0 (up counts down).
    int lower = 100, upper = 0, position = 0;
    HWND buddy = nullptr;
    int pressed = 0; // +1 the upper half, -1 the lower, while the button is down
};

template <class F>
auto withUpDownState(HWND window, F&& f)
{
    return ControlStates<UpDownState>::all().with(window, std::forward<F>(f));
}

DWORD styleOf(HWND window) { return static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE)); }

// The ends are sorted first because std::clamp needs low <= high and the range may run downward:
// with lower 100 and upper 0, a value of 120 gives 100. The value comes in 64 bits so that a sum
// or parsed number outside int is clamped before it is narrowed.
int clampToRange(const UpDownState& u, std::int64_t value)
{
    return static_cast<int>(std::clamp<std::int64_t>(value, std::min(u.lower, u.upper), std::max(u.lower, u.upper)));
}

std::wstring format(int value, bool thousands)
{
    // Negated in 64 bits, since the smallest int has no positive counterpart in int.
    std::wstring digits = std::to_wstring(value < 0 ? -static_cast<std::int64_t>(value) : value);
    // Works from the right so that earlier places stay valid: 1234567 has 7 digits, gets a comma
    // at 4 (1234,567) and then at 1 (1,234,567). The loop stops at 0, so 123 gets no leading
    // comma.
    if (thousands)
        for (std::ptrdiff_t at = static_cast<std::ptrdiff_t>(digits.size()) - 3; at > 0; at -= 3)
            digits.insert(static_cast<std::size_t>(at), 1, L',');
    return value < 0 ? L"-" + digits : digits;
}

// A buddy's text as a number: blanks around it, a sign, digits with
// thousands commas; saturated far beyond any 32-bit range. False for
// anything else.
bool parse(const std::wstring& text, std::int64_t& value)
{
    std::size_t i = 0;
    while (i < text.size() && text[i] == L' ')
        ++i;
    const bool negative = i < text.size() && text[i] == L'-';
    if (negative)
        ++i;
    bool digits = false;
    value = 0;
    for (; i < text.size(); ++i) {
        const wchar_t c = text[i];
        // Commas are skipped anywhere after the first digit without checking the grouping, so
        // "1,2" reads as 12.
        if (c == L',' && digits)
            continue;
        if (c < L'0' || c > L'9')
            break;
        digits = true;
        // The cap keeps value * 10 from overflowing on long input, yet stays far outside int, so
        // such a number still counts as out of range.
        value = std::min<std::int64_t>(value * 10 + (c - L'0'), std::int64_t{1} << 40);
    }
    while (i < text.size() && text[i] == L' ')
        ++i;
    if (negative)
        value = -value;
    return digits && i == text.size();
}

void showInBuddy(HWND window)
{
    // Both values are copied out first, so the buddy's text is set outside the state callback.
    const auto [buddy, position] = withUpDownState(window, [](UpDownState& u) { return std::pair(u.buddy, u.position); });
    const DWORD style = styleOf(window);
    if (buddy != nullptr && (style & UDS_SETBUDDYINT) && IsWindow(buddy))
        SetWindowTextW(buddy, format(position, !(style & UDS_NOTHOUSANDS)).c_str());
}

// The position, first taken from the buddy's text where it shows it: a
// number beyond the range is clamped, text that is no number leaves the
// position and reports an error.
int readPosition(HWND window, bool* error)
{
    const HWND buddy = withUpDownState(window, [](UpDownState& u) { return u.buddy; });
    bool failed = false;
    if (buddy != nullptr && (styleOf(window) & UDS_SETBUDDYINT) && IsWindow(buddy)) {
        const int units = GetWindowTextLengthW(buddy);
        // One unit more than the length leaves room for the terminator; the resize then cuts the
        // string to the units really copied.
        std::wstring text(static_cast<std::size_t>(std::max(units, 0)) + 1, L'\0');
        text.resize(static_cast<std::size_t>(GetWindowTextW(buddy, text.data(), units + 1)));
        std::int64_t value = 0;
        if (parse(text, value))
            withUpDownState(window, [&](UpDownState& u) {
                u.position = clampToRange(u, value);
                // A clamped number is stored and still reported: "150" in a range of 0 to 100 sets
                // the position to 100 with an error.
                failed = u.position != value;
            });
        else
            failed = true;
    }
    if (error != nullptr)
        *error = failed;
    return withUpDownState(window, [](UpDownState& u) { return u.position; });
}

void placeBeside(HWND window, HWND buddy)
{
    const DWORD style = styleOf(window);
    // Both windows need the same parent, because one set of client coordinates is used to place
    // them both.
    if (!(style & (UDS_ALIGNRIGHT | UDS_ALIGNLEFT)) || buddy == nullptr || GetParent(buddy) != GetParent(window))
        return;
    RECT mine{}, theirs{};
    GetWindowRect(window, &mine);
    GetWindowRect(buddy, &theirs);
    POINT corner{theirs.left, theirs.top};
    ScreenToClient(GetParent(window), &corner);
    const LONG width = mine.right - mine.left, height = theirs.bottom - theirs.top;
    // The control takes its width out of the buddy's. A buddy 100 wide at x 10 with a control 16
    // wide shrinks to 84; aligned right, the control goes to 94; aligned left, it goes to 10 and
    // the buddy moves to 26.
    const LONG narrowed = std::max<LONG>(0, theirs.right - theirs.left - width);
    const bool right = (style & UDS_ALIGNRIGHT) != 0;
    SetWindowPos(buddy, nullptr, right ? corner.x : corner.x + width, corner.y, narrowed, height, SWP_NOZORDER);
    SetWindowPos(window, nullptr, right ? corner.x + narrowed : corner.x, corner.y, width, height, SWP_NOZORDER);
}

void scrollParent(HWND window, WORD request, int position)
{
    // Only the low 16 bits of the position fit into wParam; a parent that needs more can ask with
    // UDM_GETPOS32.
    if (HWND parent = GetParent(window))
        SendMessageW(parent, (styleOf(window) & UDS_HORZ) ? WM_HSCROLL : WM_VSCROLL,
                     MAKEWPARAM(request, static_cast<WORD>(position)), reinterpret_cast<LPARAM>(window));
}

// One step toward the upper end (+1) or the lower (-1).
void step(HWND window, int direction)
{
    NMUPDOWN change{};
    // Reading through the buddy makes a step start from a number the user has just typed.
    change.iPos = readPosition(window, nullptr);
    // Up moves toward the upper end, whichever way the range runs: with lower 100 and upper 0,
    // direction +1 becomes a delta of -1.
    change.iDelta = withUpDownState(window, [&](UpDownState& u) { return u.upper >= u.lower ? direction : -direction; });
    // A nonzero answer cancels the step. Otherwise iPos and iDelta are used below as the parent
    // left them, so a handler can change the size of the step.
    if (Notify(window, UDN_DELTAPOS, &change.hdr) != 0)
        return;
    const bool wrap = (styleOf(window) & UDS_WRAP) != 0;
    const int position = withUpDownState(window, [&](UpDownState& u) {
        const std::int64_t next = std::int64_t{change.iPos} + change.iDelta;
        const int low = std::min(u.lower, u.upper), high = std::max(u.lower, u.upper);
        // In a range of 0 to 10, a step from 10 to 11 gives 0 with UDS_WRAP and stays at 10
        // without it. Wrapping lands on the opposite end itself, however far the step went past.
        u.position = wrap && next > high ? low : wrap && next < low ? high : clampToRange(u, next);
        return u.position;
    });
    // The buddy is updated before the parent hears of the step, so a handler that reads the
    // position gets the new one.
    showInBuddy(window);
    InvalidateRect(window, nullptr, TRUE);
    scrollParent(window, SB_THUMBPOSITION, position);
}

void paintUpDown(HWND window)
{
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(window, &ps);
    if (dc == nullptr)
        return;
    const int pressed = withUpDownState(window, [](UpDownState& u) { return u.pressed; });
    const bool enabled = IsWindowEnabled(window) != FALSE;
    RECT client{};
    GetClientRect(window, &client);
    const LONG middle = (client.top + client.bottom) / 2;
    for (int half : {+1, -1}) {
        const RECT box{client.left, half > 0 ? client.top : middle, client.right, half > 0 ? middle : client.bottom};
        FillRect(dc, &box, GetSysColorBrush(COLOR_BTNFACE));
        // The half being pressed gets the sunken edge, the other the raised one.
        const RECT face = paintEdge(dc, box, pressed != half);
        const LONG cx = (face.left + face.right) / 2, cy = (face.top + face.bottom) / 2;
        // Rows are 1, 3 and 5 pixels wide; the upper half draws them downward from cy - 1, the
        // lower upward from cy + 1, which turns the tip around.
        for (LONG row = 0; row < 3; ++row) { // a small triangle pointing its way
            const LONG y = half > 0 ? cy - 1 + row : cy + 1 - row;
            const RECT bar{cx - row, y, cx + row + 1, y + 1};
            FillRect(dc, &bar, GetSysColorBrush(enabled ? COLOR_BTNTEXT : COLOR_GRAYTEXT));
        }
    }
    EndPaint(window, &ps);
}

} // namespace

namespace KVTPlatform::Ui {

LRESULT upDownProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_CREATE: {
        if (!(styleOf(window) & UDS_AUTOBUDDY))
            return 0;
        HWND before = nullptr;
        {
            // The lock is held only for the search and released before UDM_SETBUDDY is sent, since
            // window procedures must not run under it.
            State& s = state();
            std::lock_guard<std::mutex> hold(s.mutex);
            auto w = windowOf(s, window);
            auto p = w ? windowOf(s, w->parent) : nullptr;
            if (p) {
                auto at = std::find(p->children.begin(), p->children.end(), window);
                // The automatic buddy is the sibling just before this window in the parent's list;
                // a first child has none, and std::prev must not be applied to begin().
                if (at != p->children.begin() && at != p->children.end())
                    before = *std::prev(at);
            }
        }
        if (before != nullptr)
            SendMessageW(window, UDM_SETBUDDY, reinterpret_cast<WPARAM>(before), 0);
        return 0;
    }
    case WM_NCDESTROY:
        ControlStates<UpDownState>::all().forget(window);
        return 0;
    case WM_PAINT:
        paintUpDown(window);
        return 0;
    case WM_ERASEBKGND:
        return 1;
    case WM_ENABLE:
        // The arrows are drawn grey while disabled, so a change of state needs a repaint.
        InvalidateRect(window, nullptr, TRUE);
        return 0;
    case WM_LBUTTONDOWN: {
        if (!IsWindowEnabled(window))
            return 0;
        RECT client{};
        GetClientRect(window, &client);
        const int half = static_cast<SHORT>(HIWORD(static_cast<std::uintptr_t>(lParam))) < client.bottom / 2 ? +1 : -1;
        withUpDownState(window, [&](UpDownState& u) { u.pressed = half; });
        // Capture brings the button's release here even when the pointer has left the control, so
        // the pressed half is not left set.
        SetCapture(window);
        step(window, half);
        return 0;
    }
    case WM_LBUTTONUP: {
        // Reads and clears the pressed half in one go; 0 means no press began here, so the parent
        // gets no SB_ENDSCROLL.
        const int was = withUpDownState(window, [](UpDownState& u) { return std::exchange(u.pressed, 0); });
        if (was == 0)
            return 0;
        if (GetCapture() == window)
            ReleaseCapture();
        InvalidateRect(window, nullptr, TRUE);
        scrollParent(window, SB_ENDSCROLL, withUpDownState(window, [](UpDownState& u) { return u.position; }));
        return 0;
    }
    case WM_KEYDOWN:
        if (wParam == VK_UP || wParam == VK_DOWN) {
            step(window, wParam == VK_UP ? +1 : -1);
            // A key has no pressed state to end later, so each key message closes its own scroll
            // at once.
            scrollParent(window, SB_ENDSCROLL, withUpDownState(window, [](UpDownState& u) { return u.position; }));
        }
        return 0;
    case UDM_SETRANGE:
    case UDM_SETRANGE32:
        // Setting a range leaves the stored position and the buddy's text as they are; clamping
        // comes with the next read from the buddy, step or set.
        withUpDownState(window, [&](UpDownState& u) {
            if (message == UDM_SETRANGE32) {
                u.lower = static_cast<int>(wParam);
                u.upper = static_cast<int>(lParam);
            } else { // the upper end in the low word
                u.upper = static_cast<SHORT>(LOWORD(static_cast<std::uintptr_t>(lParam)));
                u.lower = static_cast<SHORT>(HIWORD(static_cast<std::uintptr_t>(lParam)));
            }
        });
        return 0;
    case UDM_GETRANGE:
        return withUpDownState(window, [](UpDownState& u) {
            // Each end is cut to 16 bits here; UDM_GETRANGE32 gives them whole.
            return static_cast<LRESULT>(MAKELONG(static_cast<WORD>(u.upper), static_cast<WORD>(u.lower)));
        });
    case UDM_GETRANGE32:
        withUpDownState(window, [&](UpDownState& u) {
            if (auto* low = reinterpret_cast<int*>(wParam))
                *low = u.lower;
            if (auto* high = reinterpret_cast<int*>(lParam))
                *high = u.upper;
        });
        return 0;
    case UDM_SETPOS:
    case UDM_SETPOS32: {
        // UDM_SETPOS takes a signed low word, so 0xFFFF means -1, while UDM_SETPOS32 uses a full
        // int.
        const std::int64_t wanted = message == UDM_SETPOS32
                                        ? static_cast<int>(lParam)
                                        : static_cast<SHORT>(LOWORD(static_cast<std::uintptr_t>(lParam)));
        // Answers the position stored before, without looking at the buddy's text.
        const int old = withUpDownState(window, [&](UpDownState& u) {
            const int previous = u.position;
            u.position = clampToRange(u, wanted);
            return previous;
        });
        showInBuddy(window);
        return old;
    }
    case UDM_GETPOS32: {
        bool error = false;
        const int position = readPosition(window, &error);
        if (auto* flag = reinterpret_cast<BOOL*>(lParam))
            *flag = error ? TRUE : FALSE;
        return position;
    }
    case UDM_GETPOS: {
        bool error = false;
        const int position = readPosition(window, &error);
        // The error goes in the high word: "150" in a range of 0 to 100 answers 100 in the low
        // word and 1 in the high one.
        return MAKELONG(static_cast<WORD>(position), error ? 1 : 0);
    }
    case UDM_SETBUDDY: {
        const HWND buddy = reinterpret_cast<HWND>(wParam);
        // The new buddy is stored first because showInBuddy looks it up in the state. A null buddy
        // detaches the old one, and both calls below then do nothing.
        const HWND old = withUpDownState(window, [&](UpDownState& u) { return std::exchange(u.buddy, buddy); });
        placeBeside(window, buddy);
        showInBuddy(window);
        return reinterpret_cast<LRESULT>(old);
    }
    case UDM_GETBUDDY:
        return withUpDownState(window, [](UpDownState& u) { return reinterpret_cast<LRESULT>(u.buddy); });
    default:
        return DefWindowProcW(window, message, wParam, lParam);
    }
}

} // namespace KVTPlatform::Ui
