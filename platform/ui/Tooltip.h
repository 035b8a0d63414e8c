#pragma once

// The tooltip "tooltips_class32", as the list view's info tips use it: a
// popup child of the control it serves that shows one text near the
// pointer after the initial delay (at once when it is 0, or, while a tip is
// up, after the reshow delay), hides after the auto-pop delay, and paints
// through custom draw: at CDDS_PREPAINT its parent may change
// NMTTCUSTOMDRAW::uDrawFlags, the DrawTextW flags of the text. The window
// text is the tip's text. Delays run on the kit's timers.

#include "platform/ui/CommonControls.h"

LPCWSTR const TOOLTIPS_CLASSW = L"tooltips_class32";

constexpr UINT TTM_ACTIVATE = WM_USER + 1;
constexpr UINT TTM_SETDELAYTIME = WM_USER + 3;
constexpr UINT TTM_GETDELAYTIME = WM_USER + 21;
constexpr UINT TTM_SETMAXTIPWIDTH = WM_USER + 24;
constexpr UINT TTM_GETMAXTIPWIDTH = WM_USER + 25;
constexpr UINT TTM_POP = WM_USER + 28;

constexpr WPARAM TTDT_AUTOMATIC = 0;
constexpr WPARAM TTDT_RESHOW = 1;
constexpr WPARAM TTDT_AUTOPOP = 2;
constexpr WPARAM TTDT_INITIAL = 3;

struct NMTTCUSTOMDRAW {
    NMCUSTOMDRAW nmcd;
    UINT uDrawFlags;
};

namespace KVTPlatform::Ui {
// Default delays in milliseconds (TTDT_AUTOMATIC, or a delay set to -1).
constexpr int TipInitialDelay = 500;
constexpr int TipReshowDelay = 100;
constexpr int TipAutoPopDelay = 5000;
LRESULT tooltipProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Asks the tooltip to show `text` at the screen point (nothing while it is
// not active).
void ShowTipAt(HWND tooltip, HWND control, const std::wstring& text, POINT screen);
} // namespace KVTPlatform::Ui
