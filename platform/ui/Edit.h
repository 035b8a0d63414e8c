#pragma once

// The edit control's styles and messages. A multi-line edit (ES_MULTILINE)
// breaks its text into lines at "\r\n", "\r" or "\n" and, unless it
// scrolls sideways (ES_AUTOHSCROLL, WS_HSCROLL), wraps it at its width by
// the fixed text metric: a line ends after the last space that fits (the
// spaces stay on it), a word longer than the line is cut. It paints the
// lines it shows from its first visible line; with WS_VSCROLL its window
// scroll bar follows its lines (range 0 .. lines - 1, page the lines that
// fit, position the first visible line). Setting the text puts the caret
// after it, with nothing selected. Typing replaces the selection;
// ES_READONLY refuses typing, WM_CLEAR, WM_CUT and WM_PASTE, but not
// EM_REPLACESEL. The edit makes the thread's caret while it has the focus
// (platform/ui/Caret.h) and draws it while it is shown.

#include "platform/ui/Window.h"

constexpr DWORD ES_LEFT = 0x0000;
constexpr DWORD ES_MULTILINE = 0x0004;
constexpr DWORD ES_AUTOVSCROLL = 0x0040;
constexpr DWORD ES_AUTOHSCROLL = 0x0080;
constexpr DWORD ES_NOHIDESEL = 0x0100;
constexpr DWORD ES_READONLY = 0x0800;
constexpr DWORD ES_WANTRETURN = 0x1000;
constexpr DWORD WS_BORDER = 0x00800000u;
constexpr DWORD WS_EX_CLIENTEDGE = 0x00000200u;

constexpr UINT EM_GETSEL = 0x00B0;
constexpr UINT EM_SETSEL = 0x00B1;
constexpr UINT EM_LINESCROLL = 0x00B6;
constexpr UINT EM_SCROLLCARET = 0x00B7;
constexpr UINT EM_GETLINECOUNT = 0x00BA;
constexpr UINT EM_LINEINDEX = 0x00BB;
constexpr UINT EM_LINELENGTH = 0x00C1;
constexpr UINT EM_REPLACESEL = 0x00C2;
constexpr UINT EM_LINEFROMCHAR = 0x00C9;
constexpr UINT EM_GETFIRSTVISIBLELINE = 0x00CE;
constexpr UINT EM_SETREADONLY = 0x00CF;
constexpr UINT EM_POSFROMCHAR = 0x00D6;
constexpr UINT EM_CHARFROMPOS = 0x00D7;

// Sent to the parent as an edit paints (wParam its DC, lParam the edit):
// WM_CTLCOLOREDIT while writable, WM_CTLCOLORSTATIC while read-only or
// disabled. A brush answered paints the background, and the DC's text
// colour as the parent leaves it writes the text.
constexpr UINT WM_CTLCOLOREDIT = 0x0133;
constexpr UINT WM_CTLCOLORSTATIC = 0x0138;
// Wheel turns (high word of wParam) per step; a step scrolls 3 lines.
constexpr int WHEEL_DELTA = 120;

constexpr UINT WM_CUT = 0x0300;
constexpr UINT WM_COPY = 0x0301;
constexpr UINT WM_PASTE = 0x0302;
constexpr UINT WM_CLEAR = 0x0303;
