#pragma once

// A window's scroll bars (SB_HORZ, SB_VERT): range, page and position kept
// per window, shown while the window has WS_HSCROLL or WS_VSCROLL. They are
// drawn nowhere and take no room from the client area (the kit's fixed
// metrics). The flat calls work on the same state; after InitializeFlatSB
// they also keep the flat properties (sizes, modes).

#include "platform/com/HResult.h"
#include "platform/ui/Window.h"

constexpr DWORD WS_VSCROLL = 0x00200000u;
constexpr DWORD WS_HSCROLL = 0x00100000u;

constexpr int SB_HORZ = 0;
constexpr int SB_VERT = 1;
constexpr int SB_CTL = 2;
constexpr int SB_BOTH = 3;

// WM_HSCROLL and WM_VSCROLL requests (low word of wParam).
constexpr WORD SB_LINEUP = 0;
constexpr WORD SB_LINEDOWN = 1;
constexpr WORD SB_PAGEUP = 2;
constexpr WORD SB_PAGEDOWN = 3;
constexpr WORD SB_THUMBPOSITION = 4;
constexpr WORD SB_THUMBTRACK = 5;
constexpr WORD SB_TOP = 6;
constexpr WORD SB_BOTTOM = 7;
constexpr WORD SB_ENDSCROLL = 8;

constexpr UINT SIF_RANGE = 0x0001;
constexpr UINT SIF_PAGE = 0x0002;
constexpr UINT SIF_POS = 0x0004;
constexpr UINT SIF_DISABLENOSCROLL = 0x0008;
constexpr UINT SIF_TRACKPOS = 0x0010;
constexpr UINT SIF_ALL = SIF_RANGE | SIF_PAGE | SIF_POS | SIF_TRACKPOS;

struct SCROLLINFO {
    UINT cbSize;
    UINT fMask;
    int nMin;
    int nMax;
    UINT nPage;
    int nPos;
    int nTrackPos;
};

// The position is kept within min .. max - (page - 1); the page within the
// range. Answers the position. SB_CTL and unknown bars: 0.
int SetScrollInfo(HWND window, int bar, const SCROLLINFO* info, BOOL redraw);
BOOL GetScrollInfo(HWND window, int bar, SCROLLINFO* info);
int SetScrollPos(HWND window, int bar, int position, BOOL redraw);
int GetScrollPos(HWND window, int bar);
BOOL SetScrollRange(HWND window, int bar, int minimum, int maximum, BOOL redraw);
BOOL GetScrollRange(HWND window, int bar, int* minimum, int* maximum);
BOOL ShowScrollBar(HWND window, int bar, BOOL show);

// Flat scroll bars.
constexpr UINT WSB_PROP_CYVSCROLL = 0x0001;
constexpr UINT WSB_PROP_CXHSCROLL = 0x0002;
constexpr UINT WSB_PROP_CYHSCROLL = 0x0004;
constexpr UINT WSB_PROP_CXVSCROLL = 0x0008;
constexpr UINT WSB_PROP_CXHTHUMB = 0x0010;
constexpr UINT WSB_PROP_CYVTHUMB = 0x0020;
constexpr UINT WSB_PROP_VBKGCOLOR = 0x0040;
constexpr UINT WSB_PROP_HBKGCOLOR = 0x0080;
constexpr UINT WSB_PROP_VSTYLE = 0x0100;
constexpr UINT WSB_PROP_HSTYLE = 0x0200;
constexpr UINT WSB_PROP_WINSTYLE = 0x0400;
constexpr UINT WSB_PROP_PALETTE = 0x0800;
constexpr UINT WSB_PROP_MASK = 0x0FFF;
constexpr INT_PTR FSB_REGULAR_MODE = 0;
constexpr INT_PTR FSB_ENCARTA_MODE = 1;
constexpr INT_PTR FSB_FLAT_MODE = 2;

// FALSE for a window that is none; a second call changes nothing.
BOOL InitializeFlatSB(HWND window);
HRESULT UninitializeFlatSB(HWND window);
// FALSE before InitializeFlatSB or for a property that is not one bit of
// WSB_PROP_MASK. Unset properties read as the system metrics (sizes),
// FSB_REGULAR_MODE (styles) or 0.
BOOL FlatSB_SetScrollProp(HWND window, UINT index, INT_PTR value, BOOL redraw);
BOOL FlatSB_GetScrollProp(HWND window, UINT index, int* value);
int FlatSB_SetScrollInfo(HWND window, int bar, const SCROLLINFO* info, BOOL redraw);
BOOL FlatSB_GetScrollInfo(HWND window, int bar, SCROLLINFO* info);
int FlatSB_SetScrollPos(HWND window, int bar, int position, BOOL redraw);
int FlatSB_GetScrollPos(HWND window, int bar);
BOOL FlatSB_SetScrollRange(HWND window, int bar, int minimum, int maximum, BOOL redraw);
BOOL FlatSB_GetScrollRange(HWND window, int bar, int* minimum, int* maximum);
// After InitializeFlatSB the flat bars are shown and hidden on their own,
// apart from the window's style bits (which then govern its own bars);
// before it, as ShowScrollBar.
BOOL FlatSB_ShowScrollBar(HWND window, int bar, BOOL show);

namespace KVTPlatform {
// Whether a flat bar of the window is shown (SB_HORZ, SB_VERT).
bool FlatScrollBarShown(HWND window, int bar);
} // namespace KVTPlatform
