#pragma once

// The cells of a report list view, as the owner-drawn panes read, write
// and draw them.

#include "platform/gdi/Gdi.h"
#include "platform/ui/Window.h"

#include <string>

namespace OvPanes {

// A cell's whole text (read again in a larger buffer until it fits).
std::wstring ListCellText(HWND list, int row, int column);
void SetListCellText(HWND list, int row, int column, const std::wstring& text);
// The cell's bounds (LVM_GETSUBITEMRECT, LVIR_BOUNDS).
RECT ListCellRect(HWND list, int row, int column);
// The text on one line, `inset` pixels in, cut with an ellipsis.
void DrawListCellText(HDC dc, const std::wstring& text, RECT cell, int inset);

} // namespace OvPanes
