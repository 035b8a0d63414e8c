/*
 * Runs a tooltip window as a small state machine on two timers. ShowTipAt stores the place and
 * text and starts the show timer, or shows at once; when that timer fires, the window is sized to
 * its text, shown, and given the pop timer that hides it again. Delays, place and width limit live
 * in a TipState for each window, reached through withTip, while the text is the window's own.
 * Painting asks for custom draw before it draws the text.
 */
#include "platform/ui/Tooltip.h"

#include "platform/ui/ControlStates.h"

#include <algorithm>
#include <utility>
#include <string>

namespace {

constexpr UINT_PTR ShowTimer = 1;
constexpr UINT_PTR PopTimer = 2;

struct TipState {
    bool active = true;
    int initial = KVTPlatform::Ui::TipInitialDelay;
    int reshow = KVTPlatform::Ui::TipReshowDelay;
    int autopop = KVTPlatform::Ui::TipAutoPopDelay;
    int maxWidth = -1;
    POINT at{0, 0}; // in the parent's client area
};

template <class F>
auto withTip(HWND window, F&& f)
{
    return KVTPlatform::Ui::ControlStates<TipState>::all().with(window, std::forward<F>(f));
}

// Measuring and painting both take their flags from here, so the box fits the text unless the
// custom draw handler changes them.
UINT drawFlags(const TipState& t) { return DT_NOPREFIX | (t.maxWidth > 0 ? DT_WORDBREAK : DT_SINGLELINE); }

void show(HWND window)
{
    // Works on a copy, so the window calls below run outside the state callback.
    const TipState t = withTip(window, [](TipState& s) { return s; });
    const std::wstring text = [&] {
        wchar_t buffer[1024];
        const int n = GetWindowTextW(window, buffer, 1024);
        return std::wstring(buffer, static_cast<std::size_t>(std::max(n, 0)));
    }();
    HDC dc = GetDC(window);
    // DT_CALCRECT draws nothing and only fits the box to the text; without a width limit it starts
    // 0x7FFF wide, so a single line has room.
    RECT box{0, 0, t.maxWidth > 0 ? t.maxWidth : 0x7FFF, 0};
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &box, drawFlags(t) | DT_CALCRECT);
    ReleaseDC(window, dc);
    // The extra 8 and 4 are twice the 4 and 2 that paintTooltip leaves free at each side.
    SetWindowPos(window, nullptr, t.at.x, t.at.y + 20, box.right + 8, box.bottom + 4, SWP_NOZORDER);
    ShowWindow(window, SW_SHOW);
    InvalidateRect(window, nullptr, TRUE);
    // A window timer repeats until it is killed, so the show timer must end here.
    KillTimer(window, ShowTimer);
    if (t.autopop > 0)
        SetTimer(window, PopTimer, static_cast<UINT>(t.autopop), nullptr);
}

void paintTooltip(HWND window)
{
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(window, &ps);
    if (dc == nullptr)
        return;
    RECT client{};
    GetClientRect(window, &client);
    FillRect(dc, &client, GetSysColorBrush(COLOR_INFOBK));
    FrameRect(dc, &client, GetSysColorBrush(COLOR_INFOTEXT));
    NMTTCUSTOMDRAW cd{};
    cd.nmcd.dwDrawStage = CDDS_PREPAINT;
    cd.nmcd.hdc = dc;
    cd.nmcd.rc = client;
    cd.uDrawFlags = withTip(window, [](TipState& t) { return drawFlags(t); });
    const LRESULT answer = KVTPlatform::Ui::Notify(window, NM_CUSTOMDRAW, &cd.nmcd.hdr);
    if ((answer & CDRF_SKIPDEFAULT) == 0) {
        wchar_t text[1024];
        const int n = GetWindowTextW(window, text, 1024);
        RECT inside{client.left + 4, client.top + 2, client.right - 4, client.bottom - 2};
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, GetSysColor(COLOR_INFOTEXT));
        // DT_MODIFYSTRING is masked out because it would let DrawTextW write into the text buffer,
        // and the handler can set any flag.
        DrawTextW(dc, text, n, &inside, cd.uDrawFlags & ~DT_MODIFYSTRING);
    }
    EndPaint(window, &ps);
}

} // namespace

namespace KVTPlatform::Ui {

LRESULT tooltipProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_PAINT:
        paintTooltip(window);
        return 0;
    case WM_ERASEBKGND:
        // Claims the erasing as done, since WM_PAINT fills the whole client area itself.
        return 1;
    case WM_NCDESTROY:
        ControlStates<TipState>::all().forget(window);
        break;
    case WM_TIMER:
        if (wParam == ShowTimer) {
            show(window);
        } else if (wParam == PopTimer) {
            KillTimer(window, PopTimer);
            ShowWindow(window, SW_HIDE);
        }
        return 0;
    case TTM_ACTIVATE: {
        withTip(window, [&](TipState& t) { t.active = wParam != FALSE; });
        // TTM_POP also cancels a show still waiting on its timer, so no tip appears after the
        // tooltip is turned off.
        if (wParam == FALSE)
            SendMessageW(window, TTM_POP, 0, 0);
        return 0;
    }
    case TTM_SETDELAYTIME: {
        // The low word is read as signed: 0xFFFF becomes -1 and selects the default.
        const int ms = static_cast<SHORT>(LOWORD(static_cast<std::uintptr_t>(lParam)));
        withTip(window, [&](TipState& t) {
            switch (wParam) {
            // One value sets all three: 1000 gives 1000 initial, 200 reshow and 10000 auto-pop.
            case TTDT_AUTOMATIC:
                t.initial = ms < 0 ? TipInitialDelay : ms;
                t.reshow = ms < 0 ? TipReshowDelay : ms / 5;
                t.autopop = ms < 0 ? TipAutoPopDelay : ms * 10;
                break;
            case TTDT_RESHOW: t.reshow = ms < 0 ? TipReshowDelay : ms; break;
            case TTDT_AUTOPOP: t.autopop = ms < 0 ? TipAutoPopDelay : ms; break;
            case TTDT_INITIAL: t.initial = ms < 0 ? TipInitialDelay : ms; break;
            default: break;
            }
        });
        return 0;
    }
    case TTM_GETDELAYTIME:
        return withTip(window, [&](TipState& t) {
            // TTDT_AUTOMATIC and unknown selectors answer the initial delay.
            return static_cast<LRESULT>(wParam == TTDT_RESHOW   ? t.reshow
                                        : wParam == TTDT_AUTOPOP ? t.autopop
                                                                 : t.initial);
        });
    case TTM_SETMAXTIPWIDTH:
        return withTip(window, [&](TipState& t) {
            const int old = t.maxWidth;
            t.maxWidth = static_cast<int>(lParam);
            return static_cast<LRESULT>(old);
        });
    case TTM_GETMAXTIPWIDTH:
        return withTip(window, [](TipState& t) { return static_cast<LRESULT>(t.maxWidth); });
    case TTM_POP:
        KillTimer(window, ShowTimer);
        KillTimer(window, PopTimer);
        ShowWindow(window, SW_HIDE);
        return 0;
    default:
        break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

void ShowTipAt(HWND tooltip, HWND, const std::wstring& text, POINT screen)
{
    HWND parent = GetParent(tooltip);
    POINT at = screen;
    // The place is stored in the parent's client coordinates, as SetWindowPos expects them for a
    // child window.
    if (parent != nullptr)
        ScreenToClient(parent, &at);
    const bool up = IsWindowVisible(tooltip) != FALSE;
    // The place is stored even while the tooltip is inactive; only the text and the timer are
    // skipped then.
    const auto [active, delay] = withTip(tooltip, [&](TipState& t) {
        t.at = at;
        return std::pair<bool, int>{t.active, up ? t.reshow : t.initial};
    });
    if (!active)
        return;
    // The text must be set before show runs, because show measures the window's text.
    SetWindowTextW(tooltip, text.c_str());
    KillTimer(tooltip, ShowTimer);
    if (delay <= 0)
        show(tooltip);
    else
        SetTimer(tooltip, ShowTimer, static_cast<UINT>(delay), nullptr);
}

} // namespace KVTPlatform::Ui
