#pragma once

// The desktop and its work area. The desktop window is the null handle:
// GetWindowRect and GetClientRect of it answer the screen (the fixed
// metrics SM_CXSCREEN by SM_CYSCREEN, KVTPlatform::SetScreenSize). The work
// area is the screen less a task bar along its bottom edge unless a test
// sets another. A child window's position is in its parent's client
// coordinates; a popup's, owned or not, is on the screen, so a rectangle
// read with GetWindowRect goes back to SetWindowPos as it is.

#include "platform/ui/Window.h"

constexpr UINT SPI_GETWORKAREA = 0x0030;
constexpr UINT SPI_SETWORKAREA = 0x002F;
constexpr LONG TaskBarHeight = 40;

// SPI_GETWORKAREA copies the work area into `value` (a RECT);
// SPI_SETWORKAREA takes it from there (null: the default again). FALSE
// with ERROR_INVALID_PARAMETER for other actions or a missing rectangle.
BOOL SystemParametersInfoW(UINT action, UINT param, void* value, UINT winIni);

namespace KVTPlatform {

RECT DesktopRect();
RECT WorkArea();
// Null restores the default; an empty or inverted rectangle is refused.
bool SetWorkArea(const RECT* area);

// Centres `window` over `over` (null: its parent), or over the work area
// when that is no window or is hidden, then moves it inside the work area
// as far as it fits (its top-left corner first). Sizes and positions in 64
// bits, so no rectangle overflows. FALSE for a window that is not one.
BOOL CenterWindow(HWND window, HWND over);

} // namespace KVTPlatform
