/*
 * Sets up a report list for owner drawing and reads, writes, measures and draws its cells through
 * list-view messages, keeping no state of its own.
 */
#include "EnsembleViewer/panes/ListCells.h"

#include "platform/ui/ListView.h"
#include "platform/ui/Tooltip.h"

#include <algorithm>

namespace OvPanes {

void PrepareList(HWND view, DWORD extendedStyles, COLORREF background)
{
    // A mask of 0 applies the whole value, so extended styles not passed in are switched off.
    SendMessageW(view, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, static_cast<LPARAM>(extendedStyles));
    SendMessageW(view, LVM_SETBKCOLOR, 0, static_cast<LPARAM>(background));
    SendMessageW(view, LVM_SETUNICODEFORMAT, TRUE, 0);
    if (HWND tips = reinterpret_cast<HWND>(SendMessageW(view, LVM_GETTOOLTIPS, 0, 0)); tips != nullptr) {
        SendMessageW(tips, TTM_SETDELAYTIME, TTDT_INITIAL, 0);
        SendMessageW(tips, TTM_SETDELAYTIME, TTDT_RESHOW, 0);
    }
}

std::wstring ListCellText(HWND list, int row, int column)
{
    std::wstring text(64, L'\0');
    for (;;) {
        LVITEMW item{};
        item.iSubItem = column;
        item.pszText = text.data();
        item.cchTextMax = static_cast<int>(text.size());
        const auto length = static_cast<std::size_t>(
            SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item)));
        // A count that fills the buffer may mean cut text, so the read is repeated at double size.
        // A text of 70 units first returns 63 of 64, then 70 of 128 and is accepted. The limit of
        // 1 << 24 units ends the growth.
        if (length + 1 < text.size() || text.size() >= (1u << 24)) {
            text.resize(std::min(length, text.size() - 1));
            return text;
        }
        text.resize(text.size() * 2);
    }
}

void SetListCellText(HWND list, int row, int column, const std::wstring& text)
{
    LVITEMW item{};
    item.iSubItem = column;
    item.pszText = const_cast<LPWSTR>(text.c_str());
    SendMessageW(list, LVM_SETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
}

RECT ListCellRect(HWND list, int row, int column)
{
    RECT cell{};
    // The rectangle is input first: top carries the column and left the wanted part, and the
    // message overwrites both.
    cell.top = column;
    cell.left = LVIR_BOUNDS;
    SendMessageW(list, LVM_GETSUBITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&cell));
    return cell;
}

void DrawListCellText(HDC dc, const std::wstring& text, RECT cell, int inset)
{
    if (text.empty())
        return;
    cell.left += inset;
    std::wstring shown = text;
    shown.resize(text.size() + 4, L'\0'); // DT_MODIFYSTRING may write an ellipsis back
    // The length passed is the original one, so the four spare units are room for writing and are
    // not drawn.
    DrawTextW(dc, shown.data(), static_cast<int>(text.size()), &cell, DT_SINGLELINE | DT_END_ELLIPSIS | DT_MODIFYSTRING);
}

} // namespace OvPanes
