#pragma once

// The list box ("LISTBOX"): rows of text in the order they were added
// (LBS_SORT is not carried), one selected row, the font it was given, and
// a paint of its rows in the window colours.

#include "platform/ui/CommonControls.h"

constexpr UINT LB_ADDSTRING = 0x0180;
constexpr UINT LB_INSERTSTRING = 0x0181;
constexpr UINT LB_DELETESTRING = 0x0182;
constexpr UINT LB_RESETCONTENT = 0x0184;
constexpr UINT LB_SETCURSEL = 0x0186;
constexpr UINT LB_GETCURSEL = 0x0188;
constexpr UINT LB_GETTEXT = 0x0189;
constexpr UINT LB_GETTEXTLEN = 0x018A;
constexpr UINT LB_GETCOUNT = 0x018B;
constexpr UINT LB_GETITEMHEIGHT = 0x01A1;
constexpr LRESULT LB_ERR = -1;
constexpr WORD LBN_SELCHANGE = 1;
constexpr DWORD LBS_NOTIFY = 0x0001;

namespace KVTPlatform::Ui {
LRESULT listBoxProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
} // namespace KVTPlatform::Ui
