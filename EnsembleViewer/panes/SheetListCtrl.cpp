/*
 * Fills, paints and sorts the list of sheets. initialise sets up fonts, columns and two window
 * subclasses; insertRow then adds a row and stores the item's pointer as the row's lParam, which
 * is how painting, lookup and sorting get from a row back to its item. A plain header click is
 * caught in HeaderProcedure, sent on as a column click notice, and reaches SortByColumn through
 * paneNotify. Sorting rewrites the contents of the rows in place. The focus and hot rows are
 * copied into the paint data for each row drawn.
 */
#include "EnsembleViewer/panes/SheetListCtrl.h"

#include "EnsembleViewer/panes/ListCells.h"
#include "EnsembleViewer/shell/ContentBrowserItem.h"
#include "EnsembleViewer/shell/LocaleResources.h"
#include "EnsembleViewer/shell/NameConstants.h"
#include "platform/gdi/Gdi.h"
#include "platform/ui/Header.h"
#include "platform/ui/ListView.h"
#include "platform/ui/ScrollBar.h"
#include "platform/ui/Tooltip.h"

#include <algorithm>
#include <cstdio>

namespace OvPanes {
namespace {

// Items count from zero, the list shows numbers from one: index 0 gives "1".
std::wstring Number(std::int32_t index)
{
    wchar_t text[16];
    std::swprintf(text, std::size(text), L"%d", index + 1);
    return text;
}

// A null BSTR stands for an empty string by COM convention, and std::wstring cannot be built from
// a null pointer.
std::wstring Text(BSTR text) { return text != nullptr ? std::wstring(text) : std::wstring(); }

} // namespace

// The text is cut to MaxColumnWidth - 15 before the 15 is added, so the result never passes
// MaxColumnWidth: a text 40 wide gives 55, a very long one gives exactly the maximum.
int MeasureColumnText(HWND window, const std::wstring& text)
{
    HDC dc = GetDC(window);
    const int width = TextWidth(dc, text);
    ReleaseDC(window, dc);
    return std::min(width, MaxColumnWidth - 15) + 15;
}

BOOL DrawSheetRow(HWND list, const DRAWITEMSTRUCT& draw, const OvSheetRowPaint& paint)
{
    auto* item = reinterpret_cast<ContentBrowserItem*>(draw.itemData);
    const int row = static_cast<int>(draw.itemID);
    const bool active = IsActiveItem(item);
    const bool hot = row == paint.hot;
    HDC dc = draw.hDC;
    // The index follows the order of the faces in initialise: 0 hot, 1 hot and active, 2 active, 3
    // neither. The old font is selected back at the end, since the DC belongs to the caller.
    HGDIOBJ oldFont = SelectObject(dc, paint.fonts[hot ? (active ? 1 : 0) : (active ? 2 : 3)]);
    int brush = COLOR_WINDOW;
    if (row == paint.focus) {
        brush = paint.listFocused ? COLOR_HIGHLIGHT : COLOR_BTNFACE;
        SetTextColor(dc, GetSysColor(paint.listFocused ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
        SetBkColor(dc, GetSysColor(paint.listFocused ? COLOR_HIGHLIGHT : COLOR_WINDOW));
    } else {
        SetBkColor(dc, GetSysColor(COLOR_WINDOW));
        SetTextColor(dc, GetSysColor(hot ? COLOR_HOTLIGHT : COLOR_WINDOWTEXT));
    }
    HBRUSH fill = GetSysColorBrush(brush);
    // A list view reports the bounds of subitem 0 as the whole row, so column 0 is cut off where
    // column 1 begins; otherwise its fill and text would run across the other cells.
    const RECT labelColumn = ListCellRect(list, row, 1);
    for (int column = 0; column < 6; ++column) {
        RECT cell = ListCellRect(list, row, column);
        if (column == 0)
            cell.right = labelColumn.left;
        FillRect(dc, &cell, fill);
        // Whatever a cell changes in the DC is undone by RestoreDC, so the next cell starts again
        // from the row's font and colours.
        const int saved = SaveDC(dc);
        if (column == 1) {
            if (item != nullptr && item->labelIcon != nullptr) {
                HDC source = CreateCompatibleDC(dc);
                HGDIOBJ old = SelectObject(source, item->labelIcon);
                BITMAP bitmap{};
                GetObjectW(item->labelIcon, sizeof bitmap, &bitmap);
                // With background D and icon S the three steps give D^S, then S&~D, then S&D. The
                // result is the icon ANDed onto the row: its white pixels leave the fill as it is
                // and its black pixels come out black.
                for (DWORD operation : {SRCINVERT, SRCAND, SRCINVERT})
                    StretchBlt(dc, cell.left + 5, cell.top + 3, 12, 12, source, 0, 0, bitmap.bmWidth, bitmap.bmHeight,
                               operation);
                SelectObject(source, old);
                DeleteDC(source);
            }
            if (active) {
                HPEN pen = CreatePen(PS_SOLID, 1, RGB(0, 0, 0));
                HGDIOBJ old = SelectObject(dc, pen);
                const POINT outline[] = {{cell.left + 3, cell.top + 1},
                                         {cell.right - 4, cell.top + 1},
                                         {cell.right - 4, cell.bottom - 1},
                                         {cell.left + 3, cell.bottom - 1},
                                         {cell.left + 3, cell.top + 1}};
                Polyline(dc, outline, 5);
                SelectObject(dc, old);
                DeleteObject(pen);
            }
        } else {
            DrawListCellText(dc, ListCellText(list, row, column), cell, 2);
        }
        RestoreDC(dc, saved);
    }
    SelectObject(dc, oldFont);
    return TRUE;
}

CSheetListCtrl::CSheetListCtrl(HINSTANCE resources)
    : ContentBrowserPane(resources != nullptr ? resources : OvModuleResourceHandle(), OvRes::DlgSheetList, OvRes::CtlSheetList)
{
}

HRESULT CSheetListCtrl::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids)
{
    return PaneIdsOfNames(SheetListMembers, names, count, ids);
}

HRESULT CSheetListCtrl::Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*)
{
    return InvokeShared(id, params);
}

HRESULT CSheetListCtrl::InterfaceSupportsErrorInfo(REFIID iid)
{
    return IsEqualIID(iid, IID_ISheetListCtrl2) ? S_OK : S_FALSE;
}

// Before the window exists the caller gets both a null handle and E_FAIL.
HRESULT CSheetListCtrl::GetWindow(HWND* window)
{
    if (window == nullptr)
        return E_POINTER;
    *window = m_hWnd;
    return m_hWnd != nullptr ? S_OK : E_FAIL;
}

// The subclasses come off first: both window procedures reach the pane through the window's user
// data, so a message arriving after the members are gone would use a dead object.
CSheetListCtrl::~CSheetListCtrl()
{
    detachSubclasses();
    if (_images != nullptr)
        ImageList_Destroy(_images);
    for (HFONT font : _paint.fonts)
        if (font != nullptr)
            DeleteObject(font);
}

const KVTCore::KVTString& CSheetListCtrl::className() const { return OvPaneClass_CSheetListCtrl; }

// Puts back the procedures saved by initialise. A window that has already been destroyed is
// skipped, and clearing both handles makes a second call do nothing, so initialise and the
// destructor can both call it.
void CSheetListCtrl::detachSubclasses() noexcept
{
    if (_subclassedList != nullptr && IsWindow(_subclassedList))
        SetWindowLongPtrW(_subclassedList, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(_listProcedure));
    if (_subclassedHeader != nullptr && IsWindow(_subclassedHeader))
        SetWindowLongPtrW(_subclassedHeader, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(_headerProcedure));
    _subclassedList = _subclassedHeader = nullptr;
}

// Columns only grow here, so each ends up as wide as its widest text so far; resetColumnWidths is
// what makes them narrow again.
void CSheetListCtrl::widenColumn(int column, const std::wstring& text)
{
    HWND view = list();
    const int wanted = MeasureColumnText(m_hWnd, text);
    if (SendMessageW(view, LVM_GETCOLUMNWIDTH, static_cast<WPARAM>(column), 0) < wanted)
        SendMessageW(view, LVM_SETCOLUMNWIDTH, static_cast<WPARAM>(column), wanted);
}

void CSheetListCtrl::resetColumnWidths()
{
    HWND view = list();
    for (int column = 0; column < 6; ++column) {
        // The icon column has a fixed width: DrawSheetRow puts a 12 pixel icon 5 pixels in, and 22
        // leaves 5 more on its right. The other columns start at the width of their heading.
        const int width = column == 1 ? 22 : MeasureColumnText(m_hWnd, loadString(SheetColumnTexts[column]));
        SendMessageW(view, LVM_SETCOLUMNWIDTH, static_cast<WPARAM>(column), width);
    }
}

// Fonts, image list and subclasses left from an earlier run are released before new ones are made.
// The columns must exist before their widths are set, and the user data must be in place before
// each window procedure is swapped.
LRESULT CSheetListCtrl::initialise()
{
    KVTPlatform::ApplyDialogInitData(m_hWnd, module(), OvRes::DlgSheetList);
    HWND view = list();
    PrepareList(view, LVS_EX_FULLROWSELECT | LVS_EX_ONECLICKACTIVATE | LVS_EX_FLATSB | LVS_EX_INFOTIP | LVS_EX_UNDERLINEHOT,
                GetSysColor(COLOR_WINDOW));
    // Fonts: 8 points at the list's vertical resolution.
    for (HFONT font : _paint.fonts)
        if (font != nullptr)
            DeleteObject(font);
    const struct {
        LONG weight;
        bool underline;
    } faces[4] = {{0, true}, {700, true}, {700, false}, {400, false}};
    for (int i = 0; i < 4; ++i)
        _paint.fonts[i] = CreatePaneFont(view, faces[i].weight, faces[i].underline, L"MS Shell Dlg");
    _inchText = loadString(OvRes::StrInches);
    if (_images != nullptr)
        ImageList_Destroy(_images);
    _images = ImageList_Create(12, 12, ILC_MASK, 1, 1);
    ImageList_AddIcon(_images, LoadIconW(module(), MAKEINTRESOURCEW(OvRes::IcoLabelColumn)));
    SendMessageW(view, LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(_images));
    for (int column = 0; column < 6; ++column) {
        // The string is a named, writable copy because LVCOLUMNW takes a non-const pointer, and it
        // has to live until the insert message returns.
        std::wstring text = column == 1 ? std::wstring() : loadString(SheetColumnTexts[column]);
        LVCOLUMNW info{};
        info.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT | LVCF_SUBITEM;
        info.fmt = column == 2 || column == 3 || column == 4 ? LVCFMT_LEFT : LVCFMT_CENTER;
        if (column == 1) {
            info.mask |= LVCF_IMAGE;
            info.iImage = 0;
        }
        // A placeholder width; resetColumnWidths sets the real ones once all six columns are
        // there.
        info.cx = 5;
        info.pszText = text.data();
        info.iSubItem = column;
        SendMessageW(view, LVM_INSERTCOLUMNW, static_cast<WPARAM>(column), reinterpret_cast<LPARAM>(&info));
    }
    resetColumnWidths();
    RECT client{};
    GetClientRect(m_hWnd, &client);
    SetWindowPos(view, nullptr, 0, 0, client.right, client.bottom, SWP_NOMOVE | SWP_NOZORDER);
    // Must come before the procedures are saved again. If the list were still subclassed,
    // ListProcedure would be stored as its own predecessor and would call itself without end.
    detachSubclasses();
    destroyAccelerators();
    _subclassedList = view;
    SetWindowTextW(view, L"SheetListCtrl");
    // ListProcedure uses this pointer on every message without testing it, so it is stored before
    // the procedure is installed. The header below follows the same order.
    SetWindowLongPtrW(view, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    _listProcedure = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(view, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CSheetListCtrl::ListProcedure)));
    HWND header = reinterpret_cast<HWND>(SendMessageW(view, LVM_GETHEADER, 0, 0));
    if (header == nullptr)
        return 1;
    _subclassedHeader = header;
    SetWindowTextW(header, L"SheetListCtrl Header");
    SetWindowLongPtrW(header, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    _headerProcedure = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(header, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CSheetListCtrl::HeaderProcedure)));
    // The style bit is flipped, not cleared: a header that has it loses its button behaviour, and
    // with it the click notice the list would send by itself. HeaderProcedure sends that notice
    // instead.
    SetWindowLongPtrW(header, GWL_STYLE, GetWindowLongPtrW(header, GWL_STYLE) ^ HDS_BUTTONS);
    _accelerators.push_back(LoadAcceleratorsW(module(), MAKEINTRESOURCEW(OvRes::AccPanes)));
    finishInitialisation(view);
    return 0;
}

// Column 1 gets no text, since its icon is taken from the item when the row is painted. The four
// texts are in the order of columns 2 to 5, so column c uses texts[c - 2], the same layout the
// sort rows have.
void CSheetListCtrl::insertRow(ContentBrowserItem* item)
{
    HWND view = list();
    // The first visible row is noted here and asked for again at the end, so that adding rows does
    // not move what the user is looking at.
    const int top = static_cast<int>(SendMessageW(view, LVM_GETTOPINDEX, 0, 0));
    std::wstring number = Number(item->index);
    LVITEMW row{};
    row.mask = LVIF_TEXT | LVIF_PARAM;
    row.iItem = item->index;
    row.pszText = number.data();
    row.lParam = reinterpret_cast<LPARAM>(item);
    // The list decides where the row lands: an index past the end is appended. The other cells are
    // therefore set through the returned position, not through item->index.
    const int at = static_cast<int>(SendMessageW(view, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&row)));
    widenColumn(0, number);
    const std::wstring texts[4] = {Text(item->title), Text(item->paperText), Text(item->description),
                                   Text(item->label)};
    for (int column = 2; column < 6; ++column) {
        SetListCellText(view, at, column, texts[column - 2]);
        widenColumn(column, texts[column - 2]);
    }
    SendMessageW(view, LVM_ENSUREVISIBLE, static_cast<WPARAM>(top), TRUE);
    UpdateWindow(view);
}

// The search starts at -1 so that row 0 is included, and gives -1 when no row holds the item. It
// stays right after a sort because SortByColumn moves the lParam along with the texts.
int CSheetListCtrl::rowOfItem(ContentBrowserItem* item)
{
    LVFINDINFOW find{};
    find.flags = LVFI_PARAM;
    find.lParam = reinterpret_cast<LPARAM>(item);
    return static_cast<int>(SendMessageW(list(), LVM_FINDITEMW, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&find)));
}

// Null for a negative row and for one the list does not have, so a failed lookup can be passed in
// directly.
ContentBrowserItem* CSheetListCtrl::itemOfRow(int row)
{
    if (row < 0)
        return nullptr;
    LVITEMW item{};
    item.mask = LVIF_PARAM;
    item.iItem = row;
    if (SendMessageW(list(), LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item)) == 0)
        return nullptr;
    return reinterpret_cast<ContentBrowserItem*>(item.lParam);
}

// Clearing the loaded flag makes header clicks do nothing until loaded() is called again. The sort
// states are reset too, so new content does not carry on from the previous sort.
void CSheetListCtrl::clearRows()
{
    HWND view = list();
    SendMessageW(view, LVM_DELETEALLITEMS, 0, 0);
    UpdateWindow(view);
    resetColumnWidths();
    _sort.reset();
    _loaded = false;
}

// Changes only the caller's focus value, apart from the paging cases, which also scroll the list.
// True means the command was handled, even where the focus stays put, as at either end or for 175
// and 179. A focus of -1, as a sort leaves it, goes to row 0 on 172.
bool CSheetListCtrl::moveFocus(UINT id, int& focus)
{
    HWND view = list();
    const int count = static_cast<int>(SendMessageW(view, LVM_GETITEMCOUNT, 0, 0));
    switch (id) {
    case 172:
        if (focus + 1 < count)
            ++focus;
        return true;
    case 173:
        focus = count > 0 ? count - 1 : 0;
        return true;
    case 174:
        focus = 0;
        return true;
    case 175:
    case 179:
        return true;
    case 176:
    case 177: {
        RECT client{};
        GetClientRect(view, &client);
        RECT bounds{};
        // LVM_GETITEMRECT reads the kind of rectangle wanted from the left field before it fills
        // in the rest.
        bounds.left = LVIR_BOUNDS;
        SendMessageW(view, LVM_GETITEMRECT, static_cast<WPARAM>(focus), reinterpret_cast<LPARAM>(&bounds));
        // One page is the client height less one row and 10 pixels, so some of the old page stays
        // in view: a height of 300 with rows of 18 scrolls by 272.
        const int step = client.bottom - client.top - (bounds.bottom - bounds.top) - 10;
        const int topBefore = static_cast<int>(SendMessageW(view, LVM_GETTOPINDEX, 0, 0));
        SendMessageW(view, LVM_SCROLL, 0, id == 176 ? step : -step);
        const int topAfter = static_cast<int>(SendMessageW(view, LVM_GETTOPINDEX, 0, 0));
        // Normally the focus goes to the new top row. If paging forward did not move the list, its
        // end is already showing and the focus goes to the last row instead.
        focus = id == 176 && topAfter == topBefore && count > 0 ? count - 1 : topAfter;
        return true;
    }
    case 184:
        if (focus > 0)
            --focus;
        return true;
    default:
        return false;
    }
}

// The rows are read out of the list, ordered in memory and written back over the same rows, so
// none is inserted or deleted. The text, number, selection and item pointer of a row all have to
// move together.
void CSheetListCtrl::SortByColumn(int column)
{
    HWND view = list();
    if (!_loaded || view == nullptr)
        return;
    const int count = static_cast<int>(SendMessageW(view, LVM_GETITEMCOUNT, 0, 0));
    if (count == 0)
        return;
    // Drawing is held back only for a visible pane, because WM_SETREDRAW with TRUE makes a hidden
    // window visible.
    const bool visible = IsWindowVisible(m_hWnd) != FALSE;
    if (visible)
        SendMessageW(m_hWnd, WM_SETREDRAW, FALSE, 0);
    std::vector<OvSheetSortRow> rows;
    rows.reserve(static_cast<std::size_t>(count));
    for (int row = 0; row < count; ++row) {
        ContentBrowserItem* item = itemOfRow(row);
        if (item == nullptr)
            continue;
        OvSheetSortRow record;
        record.item = item;
        record.index = item->index;
        record.selected =
            (SendMessageW(view, LVM_GETITEMSTATE, static_cast<WPARAM>(row), LVIS_SELECTED) & LVIS_SELECTED) != 0;
        for (int column2 = 2; column2 < 6; ++column2)
            record.texts[column2 - 2] = ListCellText(view, row, column2);
        rows.push_back(std::move(record));
    }
    // No row counts as focused after a header click, since the old position may now hold another
    // sheet. The state mask below clears the list's own focus mark on each rewritten row as well.
    _focus = -1;
    if (_sort.click(column, rows, _inchText)) {
        for (std::size_t at = 0; at < rows.size(); ++at) {
            const OvSheetSortRow& record = rows[at];
            const int row = static_cast<int>(at);
            LVITEMW state{};
            state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
            state.state = record.selected ? LVIS_SELECTED : 0;
            SendMessageW(view, LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&state));
            // The number is rebuilt from the item's index, not from the row, so a sheet keeps its
            // number wherever it is sorted to.
            std::wstring number = Number(record.index);
            LVITEMW text{};
            text.mask = LVIF_TEXT | LVIF_PARAM;
            text.iItem = row;
            text.pszText = number.data();
            text.lParam = reinterpret_cast<LPARAM>(record.item);
            SendMessageW(view, LVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&text));
            for (int column2 = 2; column2 < 6; ++column2)
                SetListCellText(view, row, column2, record.texts[column2 - 2]);
        }
    }
    if (visible)
        SendMessageW(m_hWnd, WM_SETREDRAW, TRUE, 0);
    if (m_hWnd != nullptr) {
        InvalidateRect(m_hWnd, nullptr, FALSE);
        SendMessageW(view, LVM_REDRAWITEMS, 0, static_cast<LPARAM>(count));
        UpdateWindow(m_hWnd);
    }
}

bool CSheetListCtrl::paneMessage(UINT message, WPARAM, LPARAM lParam, LRESULT& result)
{
    if (message != WM_DRAWITEM)
        return false;
    const auto* draw = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
    if (draw == nullptr || draw->hwndItem != list())
        return false;
    // Focus and hot row are copied for every row drawn, so the paint data cannot lag behind the
    // pane. Draw requests from any other control are left to the caller.
    _paint.focus = _focus;
    _paint.hot = _hot;
    _paint.listFocused = GetFocus() == list();
    result = DrawSheetRow(list(), *draw, _paint);
    return true;
}

// The column arrives in iSubItem, where HeaderProcedure put it.
bool CSheetListCtrl::paneNotify(NMHDR* header, LRESULT& result)
{
    if (header->code != LVN_COLUMNCLICK)
        return false;
    SortByColumn(reinterpret_cast<NMLISTVIEW*>(header)->iSubItem);
    result = 0;
    return true;
}

// Receives the list's messages before the list does. The header and the tooltip send their notices
// to the list, which is why their drawing is handled here and not in the pane's own messages.
// Whatever is not answered goes on to the saved procedure.
LRESULT CSheetListCtrl::ListProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto* pane = reinterpret_cast<CSheetListCtrl*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    const WNDPROC next = pane->_listProcedure;
    switch (message) {
    case WM_KEYUP:
    case WM_SYSKEYDOWN:
        // The parent gets a copy of these keys, and the list still handles them afterwards.
        SendMessageW(GetParent(window), message, wParam, lParam);
        break;
    case WM_NOTIFY: {
        auto* header = reinterpret_cast<NMHDR*>(lParam);
        if (header == nullptr || header->code != static_cast<UINT>(NM_CUSTOMDRAW))
            break;
        auto* draw = reinterpret_cast<NMCUSTOMDRAW*>(header);
        if (header->hwndFrom == reinterpret_cast<HWND>(SendMessageW(window, LVM_GETTOOLTIPS, 0, 0))) {
            // The tooltip's draw flags are replaced before it measures and paints, so that long
            // texts wrap over several lines.
            if (draw->dwDrawStage == CDDS_PREPAINT)
                reinterpret_cast<NMTTCUSTOMDRAW*>(header)->uDrawFlags = DT_WORDBREAK | DT_WORD_ELLIPSIS;
            return 0;
        }
        if (header->hwndFrom == pane->_subclassedHeader) {
            if (draw->dwDrawStage == CDDS_PREPAINT)
                return CDRF_NOTIFYITEMDRAW;
            if (draw->dwDrawStage == CDDS_ITEMPREPAINT) {
                SetTextColor(draw->hdc, RGB(0x7E, 0x7E, 0x7E));
                SetBkColor(draw->hdc, RGB(0xE1, 0xE6, 0xE5));
                // The icon's background is given the header's colour, the same one HeaderProcedure
                // erases with, so no box shows around it.
                ImageList_SetBkColor(pane->_images, RGB(0xE1, 0xE6, 0xE5));
            }
            return 0;
        }
        break;
    }
    case WM_DRAWITEM: {
        const auto* draw = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
        if (draw == nullptr || draw->hwndItem != pane->_subclassedHeader)
            break;
        RECT wide = draw->rcItem;
        // The fill reaches one pixel past the item on both sides: an item from 100 to 150 is
        // filled from 99 to 151.
        wide.left -= 1;
        wide.right += 1;
        HBRUSH fill = CreateSolidBrush(RGB(0xBC, 0xC1, 0xC7));
        FillRect(draw->hDC, &wide, fill);
        DeleteObject(fill);
        wchar_t text[261] = {};
        HDITEMW item{};
        item.mask = HDI_TEXT;
        item.pszText = text;
        // One less than the zeroed buffer holds, so the text stays terminated even at full length.
        item.cchTextMax = 260;
        SendMessageW(pane->_subclassedHeader, HDM_GETITEMW, draw->itemID, reinterpret_cast<LPARAM>(&item));
        const int space = TextWidth(draw->hDC, L" ");
        RECT inner{wide.left + 2 * space, wide.top, wide.right - 2 * space, wide.bottom};
        SetTextColor(draw->hDC, RGB(0xFF, 0xFF, 0xFF));
        SetBkColor(draw->hDC, RGB(0xBC, 0xC1, 0xC7));
        DrawTextW(draw->hDC, text, -1, &inner, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
        return 1;
    }
    default:
        break;
    }
    return CallWindowProcW(next, window, message, wParam, lParam);
}

// Turns a plain press on a heading into a sort. Presses with Shift, Ctrl or Alt held, and presses
// on a divider, go to the header's own procedure, which keeps resizing by dragging working.
LRESULT CSheetListCtrl::HeaderProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto* pane = reinterpret_cast<CSheetListCtrl*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    const WNDPROC next = pane->_headerProcedure;
    if (message == WM_LBUTTONDOWN) {
        const bool modified = (wParam & (MK_SHIFT | MK_CONTROL)) != 0 || GetKeyState(VK_MENU) < 0;
        if (!modified) {
            HDHITTESTINFO hit{};
            // The casts through short keep the sign of the coordinates, which can be negative.
            hit.pt = {static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
            const int column = static_cast<int>(SendMessageW(window, HDM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)));
            if (column >= 0 && (hit.flags & HHT_ONHEADER) != 0 && (hit.flags & HHT_ONDIVIDER) == 0) {
                HWND view = pane->_subclassedList;
                NMLISTVIEW click{};
                click.hdr.hwndFrom = view;
                click.hdr.idFrom = static_cast<UINT_PTR>(GetDlgCtrlID(view));
                click.hdr.code = static_cast<UINT>(LVN_COLUMNCLICK);
                click.iItem = -1;
                click.iSubItem = column;
                // Sent, not posted, so the sort is finished before this returns and click may live
                // on the stack. The header itself never sees the press.
                SendMessageW(GetParent(view), WM_NOTIFY, click.hdr.idFrom, reinterpret_cast<LPARAM>(&click));
                return 0;
            }
        }
    } else if (message == WM_ERASEBKGND) {
        RECT client{};
        GetClientRect(window, &client);
        HBRUSH fill = CreateSolidBrush(RGB(0xE1, 0xE6, 0xE5));
        FillRect(reinterpret_cast<HDC>(wParam), &client, fill);
        DeleteObject(fill);
        // Non-zero tells Windows that the background is already erased.
        return 1;
    }
    return CallWindowProcW(next, window, message, wParam, lParam);
}

} // namespace OvPanes
