#pragma once

// The up-down control "msctls_updown32": a 32-bit position in a range (its
// ends either way round), an optional buddy window whose text shows the
// position (UDS_SETBUDDYINT; "1,500" unless UDS_NOTHOUSANDS) and is read
// back by UDM_GETPOS32. UDS_AUTOBUDDY takes the sibling made just before it;
// UDS_ALIGNRIGHT and UDS_ALIGNLEFT put it inside the buddy's edge, the
// buddy narrowed by its width. A press on its upper or lower half (or the
// arrow keys) steps the position: UDN_DELTAPOS first (a non-zero answer
// refuses the step), then WM_VSCROLL (SB_THUMBPOSITION, the position in the
// high word) to the parent, and SB_ENDSCROLL when the button comes up.
// UDM_SETPOS32 clamps to the range and answers the old position.

#include "platform/ui/CommonControls.h"
#include "platform/ui/ScrollBar.h"

LPCWSTR const UPDOWN_CLASSW = L"msctls_updown32";

constexpr DWORD UDS_WRAP = 0x0001;
constexpr DWORD UDS_SETBUDDYINT = 0x0002;
constexpr DWORD UDS_ALIGNRIGHT = 0x0004;
constexpr DWORD UDS_ALIGNLEFT = 0x0008;
constexpr DWORD UDS_AUTOBUDDY = 0x0010;
constexpr DWORD UDS_ARROWKEYS = 0x0020;
constexpr DWORD UDS_HORZ = 0x0040;
constexpr DWORD UDS_NOTHOUSANDS = 0x0080;

constexpr UINT UDM_SETRANGE = WM_USER + 101;
constexpr UINT UDM_GETRANGE = WM_USER + 102;
constexpr UINT UDM_SETPOS = WM_USER + 103;
constexpr UINT UDM_GETPOS = WM_USER + 104;
constexpr UINT UDM_SETBUDDY = WM_USER + 105;
constexpr UINT UDM_GETBUDDY = WM_USER + 106;
constexpr UINT UDM_SETRANGE32 = WM_USER + 111;
constexpr UINT UDM_GETRANGE32 = WM_USER + 112;
constexpr UINT UDM_SETPOS32 = WM_USER + 113;
constexpr UINT UDM_GETPOS32 = WM_USER + 114;

constexpr UINT UDN_FIRST = 0u - 721u;
constexpr UINT UDN_DELTAPOS = UDN_FIRST - 1;

struct NMUPDOWN {
    NMHDR hdr;
    int iPos;
    int iDelta;
};

namespace KVTPlatform::Ui {
LRESULT upDownProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
}
