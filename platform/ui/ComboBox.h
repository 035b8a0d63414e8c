#pragma once

// The combo box "COMBOBOX": a list of texts with row data and one current
// item, shown closed (a sunken field with the current text and a drop
// button). The drop-down list is never shown; a user picks an item with the
// arrow keys or, scripted, by its text (UiAction::select). A pick by the user
// sends CBN_SELCHANGE to the parent; CB_SETCURSEL does not. The window text
// is the current item's text. CBS_SORT keeps the items in case-blind order.

#include "platform/ui/CommonControls.h"

#include <string>

LPCWSTR const WC_COMBOBOXW = L"COMBOBOX";

constexpr DWORD CBS_SIMPLE = 0x0001;
constexpr DWORD CBS_DROPDOWN = 0x0002;
constexpr DWORD CBS_DROPDOWNLIST = 0x0003;
constexpr DWORD CBS_SORT = 0x0100;

constexpr UINT CB_GETEDITSEL = 0x0140;
constexpr UINT CB_ADDSTRING = 0x0143;
constexpr UINT CB_DELETESTRING = 0x0144;
constexpr UINT CB_GETCOUNT = 0x0146;
constexpr UINT CB_GETCURSEL = 0x0147;
constexpr UINT CB_GETLBTEXT = 0x0148;
constexpr UINT CB_GETLBTEXTLEN = 0x0149;
constexpr UINT CB_INSERTSTRING = 0x014A;
constexpr UINT CB_RESETCONTENT = 0x014B;
constexpr UINT CB_FINDSTRING = 0x014C;
constexpr UINT CB_SELECTSTRING = 0x014D;
constexpr UINT CB_SETCURSEL = 0x014E;
constexpr UINT CB_GETITEMDATA = 0x0150;
constexpr UINT CB_SETITEMDATA = 0x0151;
constexpr UINT CB_FINDSTRINGEXACT = 0x0158;
constexpr LRESULT CB_OKAY = 0;
constexpr LRESULT CB_ERR = -1;

constexpr WORD CBN_SELCHANGE = 1;

namespace KVTPlatform::Ui {
LRESULT comboBoxProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// A user's pick of the item of that text (case-blind): made current, the
// parent told with CBN_SELCHANGE. False when disabled or not listed.
bool selectComboItemByUser(HWND window, const std::wstring& text);
}
