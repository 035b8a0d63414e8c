#pragma once

// The list views of the owner-drawn panes: their set-up, and their cells
// as the panes read, write and draw them.

#include "platform/gdi/Gdi.h"
#include "platform/ui/Window.h"

#include <string>

namespace OvPanes {

// The list's extended styles, background and Unicode notifications, its
// tooltip shown and reshown at once.
void PrepareList(HWND view, DWORD extendedStyles, COLORREF background);

// A cell's whole text (read again in a larger buffer until it fits).
std::wstring ListCellText(HWND list, int row, int column);
void SetListCellText(HWND list, int row, int column, const std::wstring& text);
// The cell's bounds (LVM_GETSUBITEMRECT, LVIR_BOUNDS).
RECT ListCellRect(HWND list, int row, int column);
// The text on one line, `inset` pixels in, cut with an ellipsis.
void DrawListCellText(HDC dc, const std::wstring& text, RECT cell, int inset);

} // namespace OvPanes
