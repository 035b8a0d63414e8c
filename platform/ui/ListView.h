#pragma once

// The list view "SysListView32", as far as its callers use it: text items
// inserted and deleted, extended styles, the background colour, the Unicode
// switch, item texts, redrawing on and off. It paints its rows, one line
// each, in the background colour.

#include "platform/ui/Window.h"

LPCWSTR const WC_LISTVIEWW = L"SysListView32";

constexpr UINT WM_SETREDRAW = 0x000B;
constexpr UINT LVM_FIRST = 0x1000;
constexpr UINT LVM_GETBKCOLOR = LVM_FIRST + 0;
constexpr UINT LVM_SETBKCOLOR = LVM_FIRST + 1;
constexpr UINT LVM_GETITEMCOUNT = LVM_FIRST + 4;
constexpr UINT LVM_DELETEALLITEMS = LVM_FIRST + 9;
constexpr UINT LVM_REDRAWITEMS = LVM_FIRST + 21;
constexpr UINT LVM_SETEXTENDEDLISTVIEWSTYLE = LVM_FIRST + 54;
constexpr UINT LVM_GETEXTENDEDLISTVIEWSTYLE = LVM_FIRST + 55;
constexpr UINT LVM_INSERTITEMW = LVM_FIRST + 77;
constexpr UINT LVM_GETITEMTEXTW = LVM_FIRST + 115;
constexpr UINT LVM_SETUNICODEFORMAT = 0x2005;
constexpr UINT LVM_GETUNICODEFORMAT = 0x2006;

constexpr DWORD LVS_EX_FULLROWSELECT = 0x20;
constexpr DWORD LVS_EX_INFOTIP = 0x400;
constexpr UINT LVIF_TEXT = 0x1;

struct LVITEMW {
    UINT mask;
    int iItem;
    int iSubItem;
    UINT state;
    UINT stateMask;
    LPWSTR pszText;
    int cchTextMax;
    int iImage;
    LPARAM lParam;
};

namespace KVTPlatform::Ui {
// The class's window procedure (registered with the built-in classes).
LRESULT listViewProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
} // namespace KVTPlatform::Ui
