/*
 * Runs a list view window in report and icon views: it keeps the rows, columns and scroll position
 * of a window, paints them, and answers list view messages. A message enters through
 * listViewProcedure, which changes the window's ListState inside a withList callback and then,
 * with the callback over, refreshes the view or tells the parent. Helpers whose names end in
 * Locked expect to run inside such a callback. Positions on screen come from a Geometry built
 * afresh from the state, the window style and the client size, so painting, hit testing and
 * scrolling share one set of sums. Texts may belong to the parent, which is asked through Notify
 * when they are needed.
 */
#include "platform/ui/ListView.h"

#include "platform/Text.h"
#include "platform/ui/ControlStates.h"
#include "platform/ui/ScrollBar.h"
#include "platform/ui/Tooltip.h"

#include <algorithm>
#include <cwchar>
#include <limits>
#include <memory>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

using namespace KVTPlatform::Ui;

namespace {

// One row. ListState holds it through a unique_ptr, so its address stays put while the vector of
// rows grows or shifts; the bare pointers in byParam depend on that.
struct Item {
    LPARAM param = 0;
    // A callback text keeps its own string empty: applyLocked clears it when the flag is set, and
    // itemText then asks the parent.
    struct Text {
        std::wstring text;
        bool callback = false; // the text comes from LVN_GETDISPINFOW
    };
    Text label;
    // Shifted by one against the columns: subItems[0] belongs to column 1. It is grown as texts
    // are set, so it may be shorter than the list of columns.
    std::vector<Text> subItems; // columns 1 and on

    // Null for a sub-item never set.
    const Text* text(std::size_t sub) const
    {
        // With two sub-items stored, sub 2 gives subItems[1], while sub 3 fails the test 2 < 2 and
        // gives null. Sub 0 is answered first, so the subtraction cannot wrap below zero.
        return sub == 0 ? &label : sub - 1 < subItems.size() ? &subItems[sub - 1] : nullptr;
    }
    Text& textToSet(std::size_t sub)
    {
        if (sub == 0)
            return label;
        // Setting column 3 on a row without sub-items makes three entries and hands back the last;
        // the two before it are blank texts. The reference holds until subItems is next resized.
        if (subItems.size() < sub)
            subItems.resize(sub);
        return subItems[sub - 1];
    }
    // LVIS_ bits. At most one row at a time carries LVIS_FOCUSED, which setStateLocked and
    // selectOnly see to.
    UINT state = 0;
    // Index into the image list of the current view; drawDefault draws no picture for a negative
    // one.
    int image = -1;
    std::size_t position = 0; // kept current on every insertion and deletion

    // Back as made, field by field: a spare item is reset for each insert,
    // and a whole new value to assign costs a zeroing pass of its own.
    void reset()
    {
        param = 0;
        label.text.clear();
        label.callback = false;
        // Swapping with an empty vector gives back the storage, where clear() would keep it. The
        // capacity test spares rows that had no sub-items the swap.
        if (subItems.capacity() != 0)
            std::vector<Text>().swap(subItems);
        state = 0;
        image = -1;
        position = 0;
    }
};

// Cap of 65536 rows on the spare list, so that one very long list does not hold on to all of its
// memory once emptied.
constexpr std::size_t SpareItems = 1 << 16;

// One report column. Its place in ListState::columns is its sub-item number; the header control
// holds a copy that syncHeaderColumn brings up to date.
struct Column {
    int width = 0;
    std::wstring text;
    int format = LVCFMT_LEFT;
    int image = -1;
};

// The state of one window, reached through withList and dropped at WM_NCDESTROY. Window, font and
// image list handles are stored as given; nothing here destroys them.
struct ListState {
    // In row order, with items[i]->position equal to i. Code that inserts or erases in the middle
    // calls reindexLocked to restore that.
    std::vector<std::unique_ptr<Item>> items;
    // Items deleted, kept for the next inserts (a list emptied and filled
    // again allocates nothing), at most SpareItems of them.
    std::vector<std::unique_ptr<Item>> spare;
    // Items by their data, one node an item; made at the first search by
    // data and kept from then on (a list filled and emptied without one
    // pays nothing for it).
    std::unordered_multimap<LPARAM, Item*> byParam;
    // While false, byParam is empty and inserts skip it. While true, byParam has one node for each
    // row, so a change of data, an insert or a delete must update it too.
    bool indexed = false;
    std::vector<Column> columns;
    DWORD extendedStyle = 0;
    COLORREF background = 0xFFFFFFFF; // unset: the window colour
    bool unicode = false;
    // Set by WM_SETREDRAW. Turning it off holds back the repaint requests; the state itself goes
    // on changing.
    bool redraw = true;
    HWND header = nullptr;
    HWND tooltip = nullptr;
    HIMAGELIST normal = nullptr, small = nullptr, stateImages = nullptr;
    HFONT font = nullptr;
    // Counted in rows, not pixels, and kept by clampLocked between 0 and Geometry::maxTop.
    int top = 0;        // report view: the first row shown
    POINT origin{0, 0}; // scrolled pixels (report view: x only)
    int hot = -1;
    SIZE spacing{0, 0}; // icon spacing asked (0: the default)
    // While 0, the cells in a row follow the client width. A value above 0 fixes them, so a resize
    // leaves the icons in place until the next arrange.
    int arranged = 0;   // icon view: cells a row at the last arrange
    int tip = -1;       // the item whose info tip is up
};

// Runs the callback on this window's state and returns its result. The callbacks in this file
// finish before Notify or SendMessageW is called, because the parent may answer by sending this
// list messages that come back through here. Values needed afterwards are therefore copied out.
template <class F>
auto withList(HWND window, F&& f)
{
    return ControlStates<ListState>::all().with(window, std::forward<F>(f));
}

// Reads the style at the moment of the call, so a view changed through GWL_STYLE takes effect
// without any state here to update.
bool reportView(HWND window) { return (GetWindowLongPtrW(window, GWL_STYLE) & LVS_TYPEMASK) == LVS_REPORT; }

// The geometry of one list at one moment: worked out under the list's lock.
struct Geometry {
    bool report = false;
    LONG width = 0, height = 0; // client
    LONG headerHeight = 0, rowHeight = RowHeight;
    // The sum of the column widths, or the client width when there are no columns.
    LONG totalWidth = 0;
    SIZE icon{DefaultIconSide, DefaultIconSide};
    SIZE spacing{};
    // At least 1, as bounds, viewHeight and shown divide by it or multiply with it.
    int perRow = 1;
    std::size_t count = 0;
    int top = 0;
    POINT origin{};
    // Running sum of the widths: columns of 100, 50 and 80 start at 0, 100 and 150. The three
    // column vectors have the same length.
    std::vector<LONG> columnLeft; // unscrolled
    std::vector<LONG> columnWidth;
    std::vector<int> columnFormat;

    // Whole rows that fit below the header; a row cut by the bottom edge is not counted. Icon view
    // answers 0, as it scrolls by pixels and not by rows.
    int perPage() const { return report ? std::max<LONG>(0, (height - headerHeight) / rowHeight) : 0; }
    // Client rectangle of item i, already moved by the scroll position, so it may lie outside the
    // window. The index is not checked against count.
    RECT bounds(std::size_t i) const
    {
        if (report) {
            // The index is made signed before top is taken off, so rows scrolled away get a place
            // above the header instead of wrapping. With a header of 20, rows of 18 and top 3, row
            // 5 starts at 20 + 2 * 18 = 56.
            const LONG y = headerHeight + (static_cast<LONG>(i) - top) * rowHeight;
            return RECT{-origin.x, y, totalWidth - origin.x, y + rowHeight};
        }
        // Cells fill from left to right and then down. With 3 cells a row and a spacing of 75 by
        // 80, item 7 falls in column 1 of row 2, so its unscrolled cell starts at (75, 160).
        const LONG x = static_cast<LONG>(i % static_cast<std::size_t>(perRow)) * spacing.cx - origin.x;
        const LONG y = static_cast<LONG>(i / static_cast<std::size_t>(perRow)) * spacing.cy - origin.y;
        // The item is inset by 2 pixels on each side, which leaves a gap of 4 between neighbours.
        // ensureVisibleLocked adds these 2 pixels back to reach the cell's edge.
        return RECT{x + 2, y + 2, x + spacing.cx - 2, y + spacing.cy - 2};
    }
    RECT column(std::size_t i, std::size_t c) const
    {
        const RECT row = bounds(i);
        // A column that does not exist gives a rectangle of no width at the row's right end, not a
        // read past the vectors.
        if (c >= columnLeft.size())
            return RECT{row.right, row.top, row.right, row.bottom};
        return RECT{columnLeft[c] - origin.x, row.top, columnLeft[c] + columnWidth[c] - origin.x, row.bottom};
    }
    // Stays 0 without a small image list, and the label then starts at the left edge of the first
    // column.
    LONG smallIcon = 0; // report view: the small image list's width
    // Icon, label or whole item by LVIR_ code; a code other than the icon and the label gives the
    // whole bounds. Painting, hit testing and LVM_GETITEMRECT share it, so what is drawn is also
    // what is hit.
    RECT part(std::size_t i, int code) const
    {
        const RECT b = bounds(i);
        if (report) {
            const RECT first = column(i, 0);
            const RECT iconPart{first.left, b.top, first.left + smallIcon, b.bottom};
            if (code == LVIR_ICON)
                return iconPart;
            if (code == LVIR_LABEL)
                return RECT{iconPart.right, b.top, first.right, b.bottom};
            return b;
        }
        // The icon band is as wide as the cell and 4 pixels taller than the picture, and the label
        // starts 2 below it. For a 32 pixel icon in an item whose top is 2, the band runs from 2
        // to 38 and the label starts at 40.
        const RECT iconPart{b.left, b.top, b.right, b.top + icon.cy + 4};
        if (code == LVIR_ICON)
            return iconPart;
        if (code == LVIR_LABEL)
            return RECT{b.left, iconPart.bottom + 2, b.right, b.bottom};
        return b;
    }
    LONG viewHeight() const
    {
        if (report)
            return headerHeight + static_cast<LONG>(count) * rowHeight;
        // Rounds up so that a part-filled last row counts: 7 items at 3 a row give (7 + 2) / 3 = 3
        // rows.
        const std::size_t rows = (count + static_cast<std::size_t>(perRow) - 1) / static_cast<std::size_t>(perRow);
        return static_cast<LONG>(rows) * spacing.cy;
    }
    LONG viewWidth() const { return report ? totalWidth : perRow * spacing.cx; }
    // The first row at which the last page is full: 50 rows with 12 a page give 38. A list shorter
    // than a page gives 0.
    int maxTop() const { return std::max<int>(0, static_cast<int>(count) - perPage()); }
    LONG maxX() const { return std::max<LONG>(0, viewWidth() - width); }
    // Report view answers 0 because it scrolls down by rows through top; clampLocked thereby also
    // clears a pixel offset left over from icon view.
    LONG maxY() const { return report ? 0 : std::max<LONG>(0, viewHeight() - height); }
    // Items that meet the client area, first and one past the last.
    std::pair<std::size_t, std::size_t> shown() const
    {
        if (report) {
            const std::size_t first = static_cast<std::size_t>(std::max(0, top));
            // Rounds up, unlike perPage, so a row cut by the bottom edge is painted too. With 185
            // pixels below the header and rows of 18, (185 + 17) / 18 = 11 rows are drawn while
            // perPage says 10.
            const std::size_t rows = static_cast<std::size_t>((height - headerHeight + rowHeight - 1) / rowHeight);
            return {std::min(first, count), std::min(count, first + rows)};
        }
        // Whole rows of cells are returned, cut to count. With origin.y 100, height 200 and a
        // spacing of 80, firstRow is 1 and lastRow is 300 / 80 + 1 = 4, one past the end; at 3
        // cells a row that is items 3 to 11.
        const std::size_t firstRow = static_cast<std::size_t>(std::max<LONG>(0, origin.y / spacing.cy));
        const std::size_t lastRow = static_cast<std::size_t>(std::max<LONG>(0, (origin.y + height) / spacing.cy + 1));
        const std::size_t n = static_cast<std::size_t>(perRow);
        return {std::min(count, firstRow * n), std::min(count, lastRow * n)};
    }
};

// The fallback serves both a missing list and one whose size cannot be read, and is used for width
// and height alike.
SIZE imageSize(HIMAGELIST list, int fallback)
{
    int cx = 0, cy = 0;
    if (list != nullptr && ImageList_GetIconSize(list, &cx, &cy))
        return SIZE{cx, cy};
    return SIZE{fallback, fallback};
}

// Each axis is settled by itself: a spacing asked for wins, otherwise it is the icon's size plus a
// margin. A new normal image list therefore changes the default spacing at once.
SIZE spacingOf(const ListState& l)
{
    const SIZE icon = imageSize(l.normal, DefaultIconSide);
    return SIZE{l.spacing.cx > 0 ? l.spacing.cx : icon.cx + IconSpacingMarginX,
                l.spacing.cy > 0 ? l.spacing.cy : icon.cy + IconSpacingMarginY};
}

// Takes a snapshot of everything the layout depends on and changes nothing in the list. It copies
// no rows, so the result can be used after the callback has ended, as paintList does; it goes
// stale once the rows, columns, style or client size change.
Geometry geometryLocked(HWND window, const ListState& l)
{
    Geometry g;
    const LONG_PTR style = GetWindowLongPtrW(window, GWL_STYLE);
    g.report = (style & LVS_TYPEMASK) == LVS_REPORT;
    RECT client{};
    GetClientRect(window, &client);
    // A client rectangle starts at (0, 0), so its right and bottom are the width and height.
    g.width = client.right;
    g.height = client.bottom;
    g.count = l.items.size();
    g.top = l.top;
    g.origin = l.origin;
    if (g.report) {
        g.headerHeight = (style & LVS_NOCOLUMNHEADER) != 0 ? 0 : HeaderHeight;
        const SIZE small = imageSize(l.small, 0);
        g.smallIcon = l.small != nullptr ? small.cx : 0;
        // Room for the picture plus 2 pixels, as drawDefault draws it one pixel below the row's
        // top. RowHeight is the least; without a small image list the fallback size 0 leaves it at
        // that.
        g.rowHeight = std::max<LONG>(RowHeight, small.cy + 2);
        LONG left = 0;
        for (const Column& c : l.columns) {
            g.columnLeft.push_back(left);
            g.columnWidth.push_back(c.width);
            g.columnFormat.push_back(c.format);
            left += c.width;
        }
        g.totalWidth = l.columns.empty() ? g.width : left;
    } else {
        g.icon = imageSize(l.normal, DefaultIconSide);
        g.spacing = spacingOf(l);
        // At least 4 pixels a side: the spacing is a divisor, and the inset in bounds takes 4 off
        // it, so a smaller value would turn the rectangle inside out.
        g.spacing.cx = std::max<LONG>(g.spacing.cx, 4);
        g.spacing.cy = std::max<LONG>(g.spacing.cy, 4);
        // A stored arrangement wins over the client width; a window narrower than one cell still
        // gets one cell a row.
        g.perRow = l.arranged > 0 ? l.arranged : std::max<int>(1, g.width / g.spacing.cx);
    }
    return g;
}

// Brings the scroll position back into range. The limits depend on counts and sizes but not on
// g.top or g.origin, so a geometry taken before a scroll still serves to clamp the result, as in
// scrollBy.
void clampLocked(const Geometry& g, ListState& l)
{
    l.top = std::clamp(l.top, 0, g.maxTop());
    l.origin.x = std::clamp<LONG>(l.origin.x, 0, g.maxX());
    l.origin.y = std::clamp<LONG>(l.origin.y, 0, g.maxY());
}

void arrangeLocked(HWND window, ListState& l)
{
    // Cleared first, because geometryLocked would otherwise return the old arrangement instead of
    // working one out from the present width.
    l.arranged = 0;
    l.arranged = geometryLocked(window, l).perRow;
}

// A deleted item made new again, or a new one when none is kept.
std::unique_ptr<Item> takeItemLocked(ListState& l)
{
    // A kept row is reset when it is taken, not when it is put away, which keeps emptying a list
    // cheap.
    if (l.spare.empty())
        return std::make_unique<Item>();
    std::unique_ptr<Item> item = std::move(l.spare.back());
    l.spare.pop_back();
    item->reset();
    return item;
}

// Call after an insert or erase with the first index that moved. The cost is the number of rows
// from there to the end, so appending touches one row.
void reindexLocked(ListState& l, std::size_t from)
{
    for (std::size_t i = from; i < l.items.size(); ++i)
        l.items[i]->position = i;
}

// Must run while the row still has the data it was indexed under and before the row is freed, or a
// stale pointer would stay in byParam. It does nothing until an index has been made.
void unindexLocked(ListState& l, Item* item)
{
    if (!l.indexed)
        return;
    // Several rows may carry the same data, so the pointer decides which node goes. The loop
    // returns straight after the erase, as the erased iterator can no longer be advanced.
    auto [at, end] = l.byParam.equal_range(item->param);
    for (; at != end; ++at)
        if (at->second == item) {
            l.byParam.erase(at);
            return;
        }
}

// Redraws (when redrawing is on) and sets the scroll bars to the view.
void refresh(HWND window, const RECT* part = nullptr)
{
    // What the scroll bar calls need, worked out in the callback and applied once it has ended.
    struct Bars {
        bool redraw;
        SCROLLINFO vertical, horizontal;
        bool showVertical, showHorizontal;
    };
    const Bars bars = withList(window, [&](ListState& l) {
        const Geometry g = geometryLocked(window, l);
        // Clamping here means that callers which remove rows, narrow columns or resize need not do
        // it themselves. The positions below are read from l, as g still holds those from before
        // the clamp.
        clampLocked(g, l);
        Bars b{};
        b.redraw = l.redraw;
        // The range ends at width - 1 and the page is the client width, so the furthest thumb
        // position is max - page + 1. A view of 500 in a client of 200 gives 499 - 200 + 1 = 300,
        // the same as maxX.
        b.horizontal = SCROLLINFO{sizeof(SCROLLINFO), SIF_ALL, 0, std::max<LONG>(0, g.viewWidth() - 1),
                                  static_cast<UINT>(std::max<LONG>(0, g.width)), l.origin.x, 0};
        b.showHorizontal = g.viewWidth() > g.width;
        if (g.report) {
            // Report view counts this bar in rows: 50 rows at 12 a page give a range of 0 to 49
            // and a furthest position of 49 - 12 + 1 = 38, which is maxTop.
            b.vertical = SCROLLINFO{sizeof(SCROLLINFO), SIF_ALL, 0, std::max<int>(0, static_cast<int>(g.count) - 1),
                                    static_cast<UINT>(g.perPage()), l.top, 0};
            b.showVertical = static_cast<int>(g.count) > g.perPage();
        } else {
            b.vertical = SCROLLINFO{sizeof(SCROLLINFO), SIF_ALL, 0, std::max<LONG>(0, g.viewHeight() - 1),
                                    static_cast<UINT>(std::max<LONG>(0, g.height)), l.origin.y, 0};
            b.showVertical = g.viewHeight() > g.height;
        }
        return b;
    });
    SetScrollInfo(window, SB_VERT, &bars.vertical, FALSE);
    SetScrollInfo(window, SB_HORZ, &bars.horizontal, FALSE);
    ShowScrollBar(window, SB_VERT, bars.showVertical ? TRUE : FALSE);
    ShowScrollBar(window, SB_HORZ, bars.showHorizontal ? TRUE : FALSE);
    // The bars are set even with redrawing off; only the repaint waits. A null part means the
    // whole client area.
    if (bars.redraw)
        InvalidateRect(window, part, TRUE);
}

// Lines the header up with the scrolled columns. Call it after origin.x or the client width
// changes; refresh does not do it.
void placeHeader(HWND window)
{
    HWND header = withList(window, [](ListState& l) { return l.header; });
    if (header == nullptr)
        return;
    const LONG_PTR style = GetWindowLongPtrW(window, GWL_STYLE);
    const bool shown = (style & LVS_TYPEMASK) == LVS_REPORT && (style & LVS_NOCOLUMNHEADER) == 0;
    RECT client{};
    GetClientRect(window, &client);
    const LONG x = withList(window, [](ListState& l) { return l.origin.x; });
    // Moved left by the scroll offset and widened by as much, so its right end stays at the
    // client's edge: an offset of 40 in a client of 300 puts it at -40 with a width of 340.
    SetWindowPos(header, nullptr, -x, 0, std::max<LONG>(client.right + x, 0), HeaderHeight, SWP_NOZORDER);
    // Outside report view the header is hidden, not destroyed, so its columns are still there when
    // the view changes back.
    ShowWindow(header, shown ? SW_SHOW : SW_HIDE);
}

// The text of an item's label or sub-item, asking the parent for a
// callback text.
std::wstring itemText(HWND window, std::size_t index, std::size_t sub)
{
    bool callback = false;
    LPARAM param = 0;
    // Copies out the text, the callback flag and the data, since the parent is asked after the
    // callback. A row or sub-item that does not exist gives an empty text and no question to the
    // parent.
    std::wstring text = withList(window, [&](ListState& l) {
        if (index >= l.items.size())
            return std::wstring();
        const Item& item = *l.items[index];
        param = item.param;
        const Item::Text* text = item.text(sub);
        if (text == nullptr)
            return std::wstring();
        callback = text->callback;
        return text->text;
    });
    if (!callback)
        return text;
    // Filled with zeros, so a parent that leaves it alone gives an empty text. The answer is not
    // stored: the next call asks again, and the parent can change the text without telling the
    // list.
    std::vector<wchar_t> buffer(1024, 0);
    NMLVDISPINFOW info{};
    info.item.mask = LVIF_TEXT;
    info.item.iItem = static_cast<int>(index);
    info.item.iSubItem = static_cast<int>(sub);
    info.item.pszText = buffer.data();
    info.item.cchTextMax = static_cast<int>(buffer.size());
    info.item.lParam = param;
    Notify(window, LVN_GETDISPINFOW, &info.hdr);
    if (info.item.pszText == nullptr)
        return std::wstring();
    if (info.item.pszText != buffer.data()) // the parent pointed at a text of its own
        return std::wstring(info.item.pszText);
    // Ends the text even if the parent filled the buffer to the last place, which limits a copied
    // text to 1023 characters.
    buffer.back() = 0;
    return std::wstring(buffer.data());
}

// Changes the state bits named in mask and leaves the others. The caller has checked the index.
void setStateLocked(ListState& l, std::size_t index, UINT state, UINT mask)
{
    // Giving a row the focus first takes it from the others, so one row at most has it. This walks
    // the whole list; changes of selection alone skip it.
    if ((mask & LVIS_FOCUSED) != 0 && (state & LVIS_FOCUSED) != 0)
        for (auto& other : l.items)
            other->state &= ~LVIS_FOCUSED;
    Item& item = *l.items[index];
    // With state 3 (focused and selected), mask LVIS_SELECTED and a new state of 0, the result is
    // (3 & ~2) | 0 = 1: still focused, no longer selected.
    item.state = (item.state & ~mask) | (state & mask);
}

// Searches from the top on every call, as the focus is stored in the rows and not beside them; -1
// when no row has it.
int focusedLocked(const ListState& l)
{
    for (const auto& item : l.items)
        if (item->state & LVIS_FOCUSED)
            return static_cast<int>(item->position);
    return -1;
}

// Works from the geometry alone and touches no row. The hit starts with row -1 and sub-item 0, and
// iItem is filled in only once the point is known to lie on an item.
LVHITTESTINFO hitTestLocked(const Geometry& g, POINT p)
{
    LVHITTESTINFO hit{p, 0, -1, 0};
    // The sides add up: a point beyond the top left corner gets both LVHT_ABOVE and LVHT_TOLEFT. A
    // point outside the client is not looked up among the items.
    if (p.y < 0)
        hit.flags |= LVHT_ABOVE;
    if (p.y >= g.height)
        hit.flags |= LVHT_BELOW;
    if (p.x < 0)
        hit.flags |= LVHT_TOLEFT;
    if (p.x >= g.width)
        hit.flags |= LVHT_TORIGHT;
    if (hit.flags != 0)
        return hit;
    hit.flags = LVHT_NOWHERE;
    std::int64_t index = -1;
    if (g.report) {
        if (p.y < g.headerHeight)
            return hit;
        // Undoes the sum in bounds: with a header of 20, rows of 18 and top 3, y 60 gives 3 + 40 /
        // 18 = 5. The header's own strip was turned away just before.
        index = g.top + (p.y - g.headerHeight) / g.rowHeight;
    } else {
        const LONG x = p.x + g.origin.x, y = p.y + g.origin.y;
        // The strip right of the last cell belongs to no item. Without this test, x 230 at 3 cells
        // of 75 would give column 3, which the next sum would take for the first cell of the row
        // below.
        if (x / g.spacing.cx >= g.perRow)
            return hit;
        index = std::int64_t{y / g.spacing.cy} * g.perRow + x / g.spacing.cx;
    }
    if (index < 0 || static_cast<std::size_t>(index) >= g.count)
        return hit;
    const auto i = static_cast<std::size_t>(index);
    // Right and bottom edges are outside, so a point on the border of two rows belongs to the
    // lower one.
    auto inside = [&](const RECT& r) { return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom; };
    // In report view, whatever part of the row is not the icon counts as label, including the
    // other columns. In icon view the gaps around an item stay LVHT_NOWHERE.
    if (inside(g.part(i, LVIR_ICON)))
        hit.flags = LVHT_ONITEMICON;
    else if (inside(g.part(i, LVIR_LABEL)) || (g.report && inside(g.bounds(i))))
        hit.flags = LVHT_ONITEMLABEL;
    else
        return hit;
    hit.iItem = static_cast<int>(i);
    // Column edges are kept unscrolled, so the offset is added to the point instead. A column of
    // width 0 cannot match, and a point on no column leaves sub-item 0.
    if (g.report)
        for (std::size_t c = 0; c < g.columnLeft.size(); ++c)
            if (p.x + g.origin.x >= g.columnLeft[c] && p.x + g.origin.x < g.columnLeft[c] + g.columnWidth[c])
                hit.iSubItem = static_cast<int>(c);
    return hit;
}

// The item nearest to p among those on the side that key names, or -1 when none lies there. A key
// that is not listed filters nothing, so the plain nearest item wins. LVM_FINDITEMW and the arrow
// keys of the icon view share it.
int nearestLocked(const Geometry& g, POINT p, UINT key)
{
    if (g.count == 0)
        return -1;
    if (key == static_cast<UINT>(VK_HOME))
        return 0;
    if (key == static_cast<UINT>(VK_END))
        return static_cast<int>(g.count - 1);
    int best = -1;
    std::int64_t bestDistance = std::numeric_limits<std::int64_t>::max();
    for (std::size_t i = 0; i < g.count; ++i) {
        const RECT b = g.bounds(i);
        // The arrow tests are strict, so the item standing at p itself is left out. Page keys also
        // accept an item level with p, which the caller has already moved by a page.
        bool fits = true;
        switch (key) {
        case VK_DOWN: fits = b.top > p.y; break;
        case VK_UP: fits = b.top < p.y; break;
        case VK_RIGHT: fits = b.left > p.x; break;
        case VK_LEFT: fits = b.left < p.x; break;
        case VK_NEXT: fits = b.top >= p.y; break;
        case VK_PRIOR: fits = b.top <= p.y; break;
        default: break;
        }
        if (!fits)
            continue;
        // Squared distance between top left corners, in 64 bits so the squares do not overflow.
        // Going down from (2, 2) with cells of 75 by 80, the item straight below scores 6400 and
        // its right neighbour 5625 + 6400 = 12025.
        const std::int64_t dx = std::int64_t{b.left} - p.x, dy = std::int64_t{b.top} - p.y;
        const std::int64_t d = dx * dx + dy * dy;
        // A strict comparison: of two items equally far away, the one with the lower index is
        // kept.
        if (d < bestDistance)
            bestDistance = d, best = static_cast<int>(i);
    }
    return best;
}

// Scrolls so that the item is seen; answers whether anything moved.
bool ensureVisibleLocked(HWND window, ListState& l, std::size_t index, bool partialOk)
{
    const Geometry g = geometryLocked(window, l);
    if (index >= g.count)
        return false;
    const RECT b = g.bounds(index);
    // The header covers the top of the client, so in report view a row behind it does not count as
    // seen.
    const LONG top = g.report ? g.headerHeight : 0;
    const bool partly = b.bottom > top && b.top < g.height;
    if (partialOk && partly)
        return false;
    const POINT oldOrigin = l.origin;
    const int oldTop = l.top;
    if (g.report) {
        // A row above the view becomes the first row, one below it the last whole row: with 12 a
        // page, row 20 sets top to 20 - 12 + 1 = 9 and rows 9 to 20 show. The page counts as at
        // least 1 for a window too low for a whole row.
        const int row = static_cast<int>(index);
        if (row < l.top)
            l.top = row;
        else if (row >= l.top + std::max(1, g.perPage()))
            l.top = row - std::max(1, g.perPage()) + 1;
    } else {
        // The 2 pixels make up for the inset in bounds, so the whole cell comes into view. The top
        // edge is tried first and so wins for a cell taller than the window.
        if (b.top - 2 < 0)
            l.origin.y += b.top - 2;
        else if (b.bottom + 2 > g.height)
            l.origin.y += b.bottom + 2 - g.height;
    }
    clampLocked(geometryLocked(window, l), l);
    // Compared after the clamp, so a scroll that the limits undo counts as no movement and the
    // caller skips the repaint.
    return l.top != oldTop || l.origin.x != oldOrigin.x || l.origin.y != oldOrigin.y;
}

// Sends one NMITEMACTIVATE. The point is in client coordinates, and item is -1 for a click on no
// row.
LRESULT notifyItem(HWND window, UINT code, int item, int sub, POINT at, LPARAM param, UINT keys = 0)
{
    NMITEMACTIVATE n{};
    n.iItem = item;
    n.iSubItem = sub;
    n.ptAction = at;
    n.lParam = param;
    n.uKeyFlags = keys;
    return Notify(window, code, &n.hdr);
}

UINT keyFlags()
{
    // The high bit of GetKeyState means the key is down; the low bit is its toggle state and is
    // masked off.
    return ((GetKeyState(VK_MENU) & 0x8000) ? LVKF_ALT : 0) | ((GetKeyState(VK_CONTROL) & 0x8000) ? LVKF_CONTROL : 0) |
           ((GetKeyState(VK_SHIFT) & 0x8000) ? LVKF_SHIFT : 0);
}

POINT listPointOf(LPARAM lParam)
{
    // The halves are signed, since a point can lie left of or above the client: a low word of
    // 0xFFFB is -5, not 65531.
    return POINT{static_cast<SHORT>(LOWORD(static_cast<std::uintptr_t>(lParam))),
                 static_cast<SHORT>(HIWORD(static_cast<std::uintptr_t>(lParam)))};
}

// Takes -1 for no item, so callers can pass a hot item or a hit without checking. An index past
// the end leaves the rectangle empty, and nothing is invalidated.
void invalidateItem(HWND window, int index)
{
    if (index < 0)
        return;
    RECT r{};
    bool redraw = false;
    withList(window, [&](ListState& l) {
        redraw = l.redraw;
        if (static_cast<std::size_t>(index) < l.items.size())
            r = geometryLocked(window, l).bounds(static_cast<std::size_t>(index));
    });
    if (redraw && r.right > r.left)
        InvalidateRect(window, &r, TRUE);
}

// Makes the item the only selected one and the focus item.
void selectOnly(HWND window, int index)
{
    // Clears both bits everywhere before setting them on one row, which keeps the focus in one
    // place. An index of no row leaves the list without selection or focus.
    withList(window, [&](ListState& l) {
        for (auto& item : l.items)
            item->state &= ~(LVIS_SELECTED | LVIS_FOCUSED);
        if (index >= 0 && static_cast<std::size_t>(index) < l.items.size())
            l.items[static_cast<std::size_t>(index)]->state |= LVIS_SELECTED | LVIS_FOCUSED;
    });
    refresh(window);
}

LONG listTextWidth(HWND window, const std::wstring& text)
{
    // A memory context measures alike and leaves the window's paint record
    // as the last paint made it.
    HDC dc = CreateCompatibleDC(nullptr);
    // Uses the font the list paints with, so widths agree with what is drawn; without one, the
    // context's own default font measures.
    HFONT font = withList(window, [](ListState& l) { return l.font; });
    HGDIOBJ old = font != nullptr ? SelectObject(dc, font) : nullptr;
    SIZE size{};
    GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
    // The font is put back out of the context before the context goes, as it belongs to whoever
    // set it.
    if (old != nullptr)
        SelectObject(dc, old);
    DeleteDC(dc);
    return size.cx;
}

// The info tip of the item under the pointer, when its label is cut.
void trackTip(HWND window, int index, POINT at)
{
    HWND tooltip = nullptr;
    bool wanted = false;
    RECT label{};
    LPARAM param = 0;
    int shownTip = -1;
    withList(window, [&](ListState& l) {
        tooltip = l.tooltip;
        wanted = (l.extendedStyle & LVS_EX_INFOTIP) != 0;
        shownTip = l.tip;
        if (index >= 0 && static_cast<std::size_t>(index) < l.items.size()) {
            // Takes the label's room and the row's data in the same callback, so both belong to
            // the same row.
            label = geometryLocked(window, l).part(static_cast<std::size_t>(index), LVIR_LABEL);
            param = l.items[static_cast<std::size_t>(index)]->param;
        }
    });
    // Mouse moves come in a stream; while the pointer stays on one item this stops the text being
    // asked for, measured and shown again.
    if (tooltip == nullptr || !wanted || index == shownTip)
        return;
    // Noted before the text is measured, so an item whose label fits is also measured once, not at
    // each move across it.
    withList(window, [&](ListState& l) { l.tip = index; });
    if (index < 0) {
        SendMessageW(tooltip, TTM_POP, 0, 0);
        return;
    }
    const std::wstring text = itemText(window, static_cast<std::size_t>(index), 0);
    // The 4 pixels are the 2 that drawDefault leaves free at either side of a cell. A label that
    // fits needs no tip, and one left from another item is taken down.
    if (listTextWidth(window, text) <= label.right - label.left - 4) {
        SendMessageW(tooltip, TTM_POP, 0, 0);
        return;
    }
    std::vector<wchar_t> buffer(1024, 0);
    // The label goes in first, so a parent that ignores the notification gets a tip with the full
    // label, and one that answers can write over it.
    CopyText(text, buffer.data(), static_cast<int>(buffer.size()));
    NMLVGETINFOTIPW info{};
    info.pszText = buffer.data();
    info.cchTextMax = static_cast<int>(buffer.size());
    info.iItem = index;
    info.lParam = param;
    Notify(window, LVN_GETINFOTIPW, &info.hdr);
    // Ends the text whatever the parent wrote, before it is handed on as a string.
    buffer.back() = 0;
    KVTPlatform::Ui::ShowTipAt(tooltip, window, buffer.data(), at);
}

// Draws one item in the list's own look. Runs outside withList, because itemText may ask the
// parent; the row's state and image therefore come in as copies.
void drawDefault(HWND window, HDC dc, const Geometry& g, std::size_t index, UINT state, HIMAGELIST images, int image,
                 bool focused)
{
    // A selected row loses its highlight while the focus is elsewhere, unless LVS_SHOWSELALWAYS is
    // set.
    const bool selected = (state & LVIS_SELECTED) != 0 && (focused || (GetWindowLongPtrW(window, GWL_STYLE) & LVS_SHOWSELALWAYS));
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
    if (g.report) {
        if (selected) {
            const RECT b = g.bounds(index);
            FillRect(dc, &b, GetSysColorBrush(COLOR_HIGHLIGHT));
        }
        for (std::size_t c = 0; c < std::max<std::size_t>(1, g.columnLeft.size()); ++c) {
            // The first column starts after the picture, so its text takes the label part; the
            // others fill their whole column.
            RECT cell = c == 0 ? g.part(index, LVIR_LABEL) : g.column(index, c);
            if (c == 0 && images != nullptr && image >= 0) {
                const RECT icon = g.part(index, LVIR_ICON);
                ImageList_Draw(images, image, dc, icon.left, icon.top + 1, ILD_TRANSPARENT);
            }
            const std::wstring text = itemText(window, index, c);
            const int justify = c < g.columnFormat.size() ? g.columnFormat[c] & LVCFMT_JUSTIFYMASK : LVCFMT_LEFT;
            cell.left += 2;
            cell.right -= 2;
            DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &cell,
                      DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS |
                          (justify == LVCFMT_CENTER ? DT_CENTER : justify == LVCFMT_RIGHT ? DT_RIGHT : DT_LEFT));
        }
        return;
    }
    const RECT icon = g.part(index, LVIR_ICON);
    // The band is as wide as the cell, so half of what the picture leaves over centres it. The 2
    // pixels below the band's top match its extra height of 4.
    if (images != nullptr && image >= 0)
        ImageList_Draw(images, image, dc, (icon.left + icon.right - g.icon.cx) / 2, icon.top + 2, ILD_TRANSPARENT);
    RECT label = g.part(index, LVIR_LABEL);
    if (selected)
        FillRect(dc, &label, GetSysColorBrush(COLOR_HIGHLIGHT));
    const std::wstring text = itemText(window, index, 0);
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &label,
              DT_CENTER | DT_WORDBREAK | DT_NOPREFIX | DT_END_ELLIPSIS);
}

// One custom-draw stage told to the parent; its answer.
LRESULT customDraw(HWND window, HDC dc, DWORD stage, const RECT& rc, std::size_t item = 0, UINT state = 0,
                   LPARAM param = 0, COLORREF background = 0)
{
    // The record lives on this stack frame, which is enough because Notify returns only after the
    // parent has handled it. Row, state and data stay 0 for the stages that concern the whole
    // list.
    NMLVCUSTOMDRAW cd{};
    cd.nmcd.dwDrawStage = stage;
    cd.nmcd.hdc = dc;
    cd.nmcd.rc = rc;
    cd.nmcd.dwItemSpec = item;
    cd.nmcd.uItemState = state;
    cd.nmcd.lItemlParam = param;
    cd.clrText = GetSysColor(COLOR_WINDOWTEXT);
    cd.clrTextBk = background;
    return Notify(window, NM_CUSTOMDRAW, &cd.nmcd.hdr);
}

// Copies what it needs in one callback and then paints from the copy, since drawing sends the
// parent messages that may change the list. A row removed in the meantime yields an empty text
// from itemText.
void paintList(HWND window)
{
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(window, &ps);
    if (dc == nullptr)
        return;
    struct Shown {
        std::size_t index;
        LPARAM param;
        UINT state;
        int image;
    };
    Geometry g;
    std::vector<Shown> shown;
    COLORREF background = 0;
    HFONT font = nullptr;
    HIMAGELIST images = nullptr;
    int hot = -1;
    withList(window, [&](ListState& l) {
        g = geometryLocked(window, l);
        background = l.background == 0xFFFFFFFF ? GetSysColor(COLOR_WINDOW) : l.background;
        font = l.font;
        images = g.report ? l.small : l.normal;
        hot = l.hot;
        const auto [first, last] = g.shown();
        // Only rows that meet the client are copied, so the work for a repaint goes with the
        // window's height and not with the length of the list.
        for (std::size_t i = first; i < last; ++i)
            shown.push_back(Shown{i, l.items[i]->param, l.items[i]->state, l.items[i]->image});
    });
    const bool focused = GetFocus() == window;
    RECT client{0, 0, g.width, g.height};
    HBRUSH brush = CreateSolidBrush(background);
    // The whole client is filled here because WM_ERASEBKGND answers 1 without drawing.
    FillRect(dc, &client, brush);
    DeleteObject(brush);
    HGDIOBJ oldFont = font != nullptr ? SelectObject(dc, font) : nullptr;
    const LONG_PTR style = GetWindowLongPtrW(window, GWL_STYLE);
    // The parent draws the rows whole through WM_DRAWITEM, and no custom-draw stages are sent on
    // this path. The style counts in report view alone.
    if (g.report && (style & LVS_OWNERDRAWFIXED) != 0) {
        const HWND parent = GetParent(window);
        for (const Shown& s : shown) {
            DRAWITEMSTRUCT d{};
            d.CtlType = ODT_LISTVIEW;
            d.CtlID = static_cast<UINT>(GetDlgCtrlID(window));
            d.itemID = static_cast<UINT>(s.index);
            d.itemAction = ODA_DRAWENTIRE;
            // The focus is reported only while the window has the keyboard, although the row keeps
            // its LVIS_FOCUSED bit throughout.
            d.itemState = ((s.state & LVIS_SELECTED) ? ODS_SELECTED : 0) |
                          ((s.state & LVIS_FOCUSED) && focused ? ODS_FOCUS : 0);
            d.hwndItem = window;
            d.hDC = dc;
            d.rcItem = g.bounds(s.index);
            d.itemData = static_cast<ULONG_PTR>(s.param);
            if (parent != nullptr)
                SendMessageW(parent, WM_DRAWITEM, d.CtlID, reinterpret_cast<LPARAM>(&d));
        }
    } else {
        // This answer steers the rest: CDRF_SKIPDEFAULT leaves out the rows, CDRF_NOTIFYITEMDRAW
        // asks for a stage per row, and CDRF_NOTIFYPOSTPAINT asks for one at the end.
        const LRESULT pre = customDraw(window, dc, CDDS_PREPAINT, client, 0, 0, 0, background);
        if ((pre & CDRF_SKIPDEFAULT) == 0) {
            for (const Shown& s : shown) {
                const UINT state = ((s.state & LVIS_SELECTED) ? CDIS_SELECTED : 0) |
                                   ((s.state & LVIS_FOCUSED) && focused ? CDIS_FOCUS : 0) |
                                   (static_cast<int>(s.index) == hot ? CDIS_HOT : 0);
                // Without per-row stages the answer is CDRF_DODEFAULT, and the list draws the row
                // itself. Otherwise the parent can take over this one row or ask to be told after
                // it.
                const LRESULT answer = (pre & CDRF_NOTIFYITEMDRAW) != 0
                                           ? customDraw(window, dc, CDDS_ITEMPREPAINT, g.bounds(s.index), s.index,
                                                        state, s.param, background)
                                           : CDRF_DODEFAULT;
                if ((answer & CDRF_SKIPDEFAULT) == 0)
                    drawDefault(window, dc, g, s.index, s.state, images, s.image, focused);
                if ((answer & CDRF_NOTIFYPOSTPAINT) != 0)
                    customDraw(window, dc, CDDS_ITEMPOSTPAINT, g.bounds(s.index), s.index, state, s.param, background);
            }
        }
        // Independent of CDRF_SKIPDEFAULT: a parent that draws the rows itself can still ask for
        // the closing stage.
        if ((pre & CDRF_NOTIFYPOSTPAINT) != 0)
            customDraw(window, dc, CDDS_POSTPAINT, client, 0, 0, 0, background);
    }
    // The caller's font must not stay selected in the context when EndPaint gives it back.
    if (oldFont != nullptr)
        SelectObject(dc, oldFont);
    EndPaint(window, &ps);
}

// Fills the fields that out.mask asks for and leaves the rest as they were. The caller has checked
// that iItem is not negative; a negative sub-item is read as the label.
void fillItem(HWND window, LVITEMW& out)
{
    const auto index = static_cast<std::size_t>(out.iItem);
    const auto sub = static_cast<std::size_t>(std::max(0, out.iSubItem));
    withList(window, [&](ListState& l) {
        if (index >= l.items.size())
            return;
        const Item& item = *l.items[index];
        if (out.mask & LVIF_PARAM)
            out.lParam = item.param;
        // Just the bits in stateMask are reported, so a caller that leaves it 0 reads 0.
        if (out.mask & LVIF_STATE)
            out.state = item.state & out.stateMask;
        if (out.mask & LVIF_IMAGE)
            out.iImage = item.image;
    });
    // Kept out of the callback above, because itemText enters withList itself and may send the
    // parent a message.
    if (out.mask & LVIF_TEXT)
        CopyText(itemText(window, index, sub), out.pszText, out.cchTextMax);
}

// Applies an LVITEMW to an item (sub-item 0: label, row data, state, image;
// a sub-item: its text only). False for an item that is none.
bool applyLocked(ListState& l, const LVITEMW& in)
{
    // An LVITEMW that fails this test changes nothing, so the callers can pass on FALSE without
    // undoing anything.
    if (in.iItem < 0 || static_cast<std::size_t>(in.iItem) >= l.items.size() || in.iSubItem < 0)
        return false;
    const auto index = static_cast<std::size_t>(in.iItem);
    Item& item = *l.items[index];
    const auto sub = static_cast<std::size_t>(in.iSubItem);
    if (in.mask & LVIF_TEXT) {
        Item::Text& text = item.textToSet(sub);
        // LPSTR_TEXTCALLBACKW is a marker and not a string: it is compared and must not be read
        // through. A plain text set later turns the flag off again.
        text.callback = in.pszText == LPSTR_TEXTCALLBACKW;
        if (text.callback || in.pszText == nullptr)
            text.text.clear();
        else
            text.text = in.pszText;
    }
    if (sub != 0)
        return true;
    if (in.mask & LVIF_PARAM) {
        // The old node is found through the old data, so it has to go before param changes. For a
        // fresh row in an indexed list there is no node yet, and this is what gives it its one
        // node.
        unindexLocked(l, &item);
        item.param = in.lParam;
        if (l.indexed)
            l.byParam.emplace(item.param, &item);
    }
    if (in.mask & LVIF_STATE)
        setStateLocked(l, index, in.state, in.stateMask);
    if (in.mask & LVIF_IMAGE)
        item.image = in.iImage;
    return true;
}

// Passes one column on to the header control. The column is copied first and sent after the
// callback, as the header may notify this window in return.
void syncHeaderColumn(HWND window, std::size_t c, bool insert)
{
    HWND header = nullptr;
    Column column;
    withList(window, [&](ListState& l) {
        header = l.header;
        if (c < l.columns.size())
            column = l.columns[c];
    });
    if (header == nullptr)
        return;
    HDITEMW item{};
    item.mask = HDI_WIDTH | HDI_TEXT | HDI_FORMAT | HDI_IMAGE;
    item.cxy = column.width;
    // Points into the local copy, which lives until SendMessageW has returned.
    item.pszText = column.text.data();
    // The justification and image bits are passed on as they are, other LVCFMT_ bits are dropped,
    // and HDF_STRING is added when there is a text to show.
    item.fmt = (column.format & (LVCFMT_JUSTIFYMASK | LVCFMT_IMAGE)) | (column.text.empty() ? 0 : HDF_STRING);
    item.iImage = column.image;
    SendMessageW(header, insert ? HDM_INSERTITEMW : HDM_SETITEMW, c, reinterpret_cast<LPARAM>(&item));
}

// Report view scrolls down by rows; its sideways scroll and both directions of icon view go by
// pixels. The steps may overshoot, as the clamp at the end corrects them: a line up from row 0
// gives -1 and then 0.
void scrollBy(HWND window, int bar, WORD request, int thumb)
{
    withList(window, [&](ListState& l) {
        const Geometry g = geometryLocked(window, l);
        if (bar == SB_VERT && g.report) {
            const int page = std::max(1, g.perPage());
            switch (request) {
            case SB_LINEUP: --l.top; break;
            case SB_LINEDOWN: ++l.top; break;
            case SB_PAGEUP: l.top -= page; break;
            case SB_PAGEDOWN: l.top += page; break;
            case SB_THUMBPOSITION:
            case SB_THUMBTRACK: l.top = thumb; break;
            case SB_TOP: l.top = 0; break;
            case SB_BOTTOM: l.top = g.maxTop(); break;
            default: break;
            }
        } else {
            // A reference to the stored offset, so one switch serves both directions.
            LONG& at = bar == SB_VERT ? l.origin.y : l.origin.x;
            const LONG page = std::max<LONG>(1, bar == SB_VERT ? g.height : g.width);
            // Icon view moves a quarter of a cell at a time: a spacing of 75 gives 18 pixels. At
            // least 1, or a very small spacing would make the arrows do nothing.
            const LONG line = g.report ? 8 : std::max<LONG>(1, (bar == SB_VERT ? g.spacing.cy : g.spacing.cx) / 4);
            switch (request) {
            case SB_LINEUP: at -= line; break;
            case SB_LINEDOWN: at += line; break;
            case SB_PAGEUP: at -= page; break;
            case SB_PAGEDOWN: at += page; break;
            case SB_THUMBPOSITION:
            case SB_THUMBTRACK: at = thumb; break;
            case SB_TOP: at = 0; break;
            case SB_BOTTOM: at = bar == SB_VERT ? g.maxY() : g.maxX(); break;
            default: break;
            }
        }
        clampLocked(g, l);
    });
    // After the clamp, so the header gets the offset the rows will be drawn with.
    placeHeader(window);
    refresh(window);
}

void keyDown(HWND window, WPARAM key)
{
    NMLVKEYDOWN down{};
    down.wVKey = static_cast<WORD>(key);
    Notify(window, LVN_KEYDOWN, &down.hdr);
    // The parent may have closed the list while handling the key; the window must not be used
    // after that.
    if (!IsWindow(window))
        return;
    if (key == static_cast<WPARAM>(VK_RETURN)) {
        NMHDR n{};
        Notify(window, NM_RETURN, &n);
        return;
    }
    // Stays -1 for a key that moves nothing, and the selection is then left alone.
    int from = -1, to = -1;
    withList(window, [&](ListState& l) {
        const Geometry g = geometryLocked(window, l);
        if (g.count == 0)
            return;
        from = focusedLocked(l);
        const int last = static_cast<int>(g.count) - 1;
        if (from < 0) {
            to = 0;
            return;
        }
        if (g.report) {
            // One row less than a page, so the last row seen stays in view: with 12 a page, row 5
            // goes to row 16.
            const int page = std::max(1, g.perPage() - 1);
            switch (key) {
            case VK_UP: to = std::max(0, from - 1); break;
            case VK_DOWN: to = std::min(last, from + 1); break;
            case VK_HOME: to = 0; break;
            case VK_END: to = last; break;
            case VK_PRIOR: to = std::max(0, from - page); break;
            case VK_NEXT: to = std::min(last, from + page); break;
            default: break;
            }
            return;
        }
        const RECT b = g.bounds(static_cast<std::size_t>(from));
        switch (key) {
        case VK_UP:
        case VK_DOWN:
        case VK_LEFT:
        case VK_RIGHT:
        case VK_HOME:
        case VK_END: to = nearestLocked(g, POINT{b.left, b.top}, static_cast<UINT>(key)); break;
        // Looks for an item near the point one window height away. The bounds are client
        // coordinates already scrolled, but as both sides of the comparison are, the offset
        // cancels out.
        case VK_NEXT: to = nearestLocked(g, POINT{b.left, b.top + g.height}, VK_NEXT); break;
        case VK_PRIOR: to = nearestLocked(g, POINT{b.left, b.top - g.height}, VK_PRIOR); break;
        default: break;
        }
    });
    if (to < 0)
        return;
    selectOnly(window, to);
    // A separate callback, since selectOnly has already ended its own. The header and the view are
    // then updated for a possible scroll.
    withList(window, [&](ListState& l) { ensureVisibleLocked(window, l, static_cast<std::size_t>(to), false); });
    placeHeader(window);
    refresh(window);
}

void mouseDown(HWND window, UINT message, WPARAM keys, LPARAM lParam)
{
    // Done before the hit test, because taking the focus notifies the parent, which may change the
    // list; the hit is then worked out on the rows as they are now.
    if (GetFocus() != window)
        SetFocus(window);
    const POINT p = listPointOf(lParam);
    LVHITTESTINFO hit{p, 0, -1, 0};
    LPARAM param = 0;
    withList(window, [&](ListState& l) {
        hit = hitTestLocked(geometryLocked(window, l), p);
        if (hit.iItem >= 0)
            param = l.items[static_cast<std::size_t>(hit.iItem)]->param;
    });
    // A right click reports the row without touching the selection.
    if (message != WM_RBUTTONDOWN) {
        // Control toggles one row in a list that allows several. With LVS_SINGLESEL it is treated
        // as a plain click, so a second row cannot become selected.
        if (hit.iItem >= 0 && (keys & MK_CONTROL) != 0 &&
            (GetWindowLongPtrW(window, GWL_STYLE) & LVS_SINGLESEL) == 0) {
            withList(window, [&](ListState& l) {
                Item& item = *l.items[static_cast<std::size_t>(hit.iItem)];
                // The exclusive or flips the selection and the focus is added: state 0 becomes 3,
                // and state 3 becomes 1. The mask leaves the other bits of the row alone.
                setStateLocked(l, static_cast<std::size_t>(hit.iItem), (item.state ^ LVIS_SELECTED) | LVIS_FOCUSED,
                               LVIS_SELECTED | LVIS_FOCUSED);
            });
            refresh(window);
        } else if (hit.iItem >= 0 || (keys & MK_CONTROL) == 0) {
            if (hit.iItem >= 0) {
                selectOnly(window, hit.iItem);
            } else {
                // A plain click on empty space clears the selection but keeps the focus, so the
                // keyboard goes on from the same row. With control held, the selection stays as
                // well.
                withList(window, [](ListState& l) {
                    for (auto& item : l.items)
                        item->state &= ~LVIS_SELECTED;
                });
                refresh(window);
            }
        }
    }
    const UINT code = message == WM_LBUTTONDBLCLK ? NM_DBLCLK : message == WM_RBUTTONDOWN ? NM_RCLICK : NM_CLICK;
    // Sent last, so a parent that asks for the selection in its handler sees the new one. It goes
    // out for empty space too, with row -1.
    notifyItem(window, code, hit.iItem, hit.iSubItem, p, param, keyFlags());
}

void mouseMove(HWND window, LPARAM lParam)
{
    const POINT p = listPointOf(lParam);
    LVHITTESTINFO hit{p, 0, -1, 0};
    int hot = -1;
    bool tracks = false;
    LPARAM param = 0;
    withList(window, [&](ListState& l) {
        hit = hitTestLocked(geometryLocked(window, l), p);
        hot = l.hot;
        tracks = (l.extendedStyle & (LVS_EX_TRACKSELECT | LVS_EX_ONECLICKACTIVATE | LVS_EX_TWOCLICKACTIVATE |
                                     LVS_EX_UNDERLINEHOT | LVS_EX_UNDERLINECOLD)) != 0;
        if (hit.iItem >= 0)
            param = l.items[static_cast<std::size_t>(hit.iItem)]->param;
    });
    // Told once per change of row, not per move. Leaving the rows counts as a change to -1.
    if (tracks && hit.iItem != hot) {
        NMLISTVIEW n{};
        n.iItem = hit.iItem;
        n.iSubItem = hit.iSubItem;
        n.ptAction = p;
        n.lParam = param;
        // A nonzero answer refuses the change: the old hot item stays, and the next move over the
        // new row asks again. Without a parent Notify gives 0 and the change goes ahead.
        if (Notify(window, LVN_HOTTRACK, &n.hdr) == 0) {
            withList(window, [&](ListState& l) { l.hot = hit.iItem; });
            // Both rows are repainted, the one that loses the hot look and the one that gains it.
            invalidateItem(window, hot);
            invalidateItem(window, hit.iItem);
        }
    }
    POINT screen = p;
    // The hit test needed client coordinates, while the tip is placed by screen coordinates.
    ClientToScreen(window, &screen);
    trackTip(window, hit.iItem, screen);
}

} // namespace

namespace KVTPlatform::Ui {

// Dispatches the messages of a list window. Most cases follow one pattern: check the pointer,
// change or read the state in a callback, then refresh or notify outside it. Cases that break out
// of the switch go on to DefWindowProcW.
LRESULT listViewProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_CREATE: {
        RECT client{};
        GetClientRect(window, &client);
        const LONG_PTR style = GetWindowLongPtrW(window, GWL_STYLE);
        // Both windows are made before the state is touched, and their handles stored afterwards.
        // They are made in either view; placeHeader then decides whether the header shows.
        HWND header = CreateWindowExW(0, WC_HEADERW, L"", WS_CHILD | HDS_HORZ | ((style & LVS_NOSORTHEADER) ? 0 : HDS_BUTTONS),
                                      0, 0, client.right, HeaderHeight, window, nullptr, nullptr, nullptr);
        HWND tooltip = CreateWindowExW(0, TOOLTIPS_CLASSW, L"", WS_POPUP, 0, 0, 0, 0, window, nullptr, nullptr, nullptr);
        withList(window, [&](ListState& l) {
            l.header = header;
            l.tooltip = tooltip;
        });
        placeHeader(window);
        return 0;
    }
    case WM_PAINT:
        paintList(window);
        return 0;
    case WM_ERASEBKGND:
        // Says the background is done; paintList fills it in the same pass as the rows, which
        // avoids a flash of empty background.
        return 1;
    case WM_NCDESTROY:
        // The last message a window gets, so no later one needs the state. The default handling
        // still follows through the break.
        ControlStates<ListState>::all().forget(window);
        break;
    case WM_SIZE: {
        withList(window, [&](ListState& l) {
            // Without the style a fixed arrangement survives the new width, and a list that was
            // never arranged flows with it anyway.
            if ((GetWindowLongPtrW(window, GWL_STYLE) & LVS_AUTOARRANGE) != 0)
                arrangeLocked(window, l);
        });
        placeHeader(window);
        refresh(window);
        return 0;
    }
    case WM_SETREDRAW: {
        withList(window, [&](ListState& l) { l.redraw = wParam != FALSE; });
        // Catches up on what was held back: the scroll position is clamped, the bars are set and
        // the window is repainted once.
        if (wParam != FALSE)
            refresh(window);
        return 0;
    }
    case WM_SETFONT: {
        HWND header = withList(window, [&](ListState& l) {
            l.font = reinterpret_cast<HFONT>(wParam);
            return l.header;
        });
        // The header takes the same font, with the same redraw flag, so titles and rows match.
        if (header != nullptr)
            SendMessageW(header, WM_SETFONT, wParam, lParam);
        if (LOWORD(static_cast<std::uintptr_t>(lParam)) != 0)
            refresh(window);
        return 0;
    }
    case WM_GETFONT:
        return withList(window, [](ListState& l) { return reinterpret_cast<LRESULT>(l.font); });
    case WM_SETFOCUS:
    case WM_KILLFOCUS: {
        NMHDR n{};
        Notify(window, message == WM_SETFOCUS ? NM_SETFOCUS : NM_KILLFOCUS, &n);
        // Every selected row is drawn by whether the list has the focus.
        if (withList(window, [](ListState& l) { return l.redraw; }))
            InvalidateRect(window, nullptr, TRUE);
        return 0;
    }
    case WM_KEYDOWN:
        keyDown(window, wParam);
        return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDOWN:
        mouseDown(window, message, wParam, lParam);
        return 0;
    case WM_MOUSEMOVE:
        mouseMove(window, lParam);
        return 0;
    case WM_VSCROLL:
    case WM_HSCROLL:
        scrollBy(window, message == WM_VSCROLL ? SB_VERT : SB_HORZ, LOWORD(wParam),
                 static_cast<SHORT>(HIWORD(wParam)));
        return 0;
    case WM_NOTIFY: {
        const auto* n = reinterpret_cast<const NMHDR*>(lParam);
        HWND header = withList(window, [](ListState& l) { return l.header; });
        // Only the list's own header is listened to; the notifications of other children end here.
        if (n == nullptr || n->hwndFrom != header || header == nullptr)
            return 0;
        const auto* h = reinterpret_cast<const NMHEADERW*>(lParam);
        if (n->code == HDN_ITEMCLICKW) {
            NMLISTVIEW click{};
            // A click on a title concerns no row, so the row is -1 and the column goes in
            // iSubItem.
            click.iItem = -1;
            click.iSubItem = h->iItem;
            Notify(window, LVN_COLUMNCLICK, &click.hdr);
        } else if (n->code == HDN_ITEMCHANGEDW && h->pitem != nullptr && (h->pitem->mask & HDI_WIDTH) != 0) {
            withList(window, [&](ListState& l) {
                // The header has already taken this width, so it is copied into the state without
                // being sent back.
                if (h->iItem >= 0 && static_cast<std::size_t>(h->iItem) < l.columns.size())
                    l.columns[static_cast<std::size_t>(h->iItem)].width = h->pitem->cxy;
            });
            refresh(window);
        }
        return 0;
    }
    case LVM_GETITEMCOUNT:
        return withList(window, [](ListState& l) { return static_cast<LRESULT>(l.items.size()); });
    case LVM_DELETEALLITEMS: {
        withList(window, [](ListState& l) {
            // With none kept the items are kept whole: the two lists trade places.
            if (l.spare.empty() && l.items.size() <= SpareItems)
                l.spare.swap(l.items);
            // Has rows to move only when the swap above did not happen. With 65000 kept and 1000
            // deleted, 536 more are kept and the other 464 are freed by the clear below.
            for (std::unique_ptr<Item>& item : l.items)
                if (l.spare.size() < SpareItems)
                    l.spare.push_back(std::move(item));
            l.items.clear();
            // The index holds bare pointers to rows that are now spare or freed. With indexed
            // false, the next search by data builds it anew.
            l.byParam.clear();
            l.indexed = false;
            l.top = 0;
            l.origin = POINT{0, 0};
            l.hot = -1;
            l.tip = -1;
        });
        refresh(window);
        return TRUE;
    }
    case LVM_DELETEITEM: {
        const bool done = withList(window, [&](ListState& l) {
            if (wParam >= l.items.size())
                return false;
            // Before the erase, which frees the row: afterwards neither its data nor its address
            // could be used to find the node.
            unindexLocked(l, l.items[wParam].get());
            l.items.erase(l.items.begin() + static_cast<std::ptrdiff_t>(wParam));
            reindexLocked(l, wParam);
            // The hot item is an index, so it follows its row: with row 5 hot, deleting row 2
            // makes it 4, and deleting row 5 itself leaves none.
            if (l.hot == static_cast<int>(wParam))
                l.hot = -1;
            else if (l.hot > static_cast<int>(wParam))
                --l.hot;
            // The index may now mean another row; forgetting it lets the next mouse move decide
            // afresh about the tip.
            l.tip = -1;
            return true;
        });
        if (done)
            refresh(window);
        return done ? TRUE : FALSE;
    }
    case LVM_SETEXTENDEDLISTVIEWSTYLE: {
        const auto [previous, now] = withList(window, [&](ListState& l) {
            const DWORD before = l.extendedStyle;
            // A mask of 0 stands for all bits, so the style is replaced whole. With a style of
            // 0x21, mask 0x20 and a new value of 0, only that bit goes and 0x01 remains.
            const DWORD mask = wParam == 0 ? 0xFFFFFFFFu : static_cast<DWORD>(wParam);
            l.extendedStyle = (before & ~mask) | (static_cast<DWORD>(lParam) & mask);
            return std::pair<DWORD, DWORD>{before, l.extendedStyle};
        });
        // Acts on a change of the bit alone, so setting the same style twice does not initialise
        // the flat bars twice.
        if ((now & LVS_EX_FLATSB) != 0 && (previous & LVS_EX_FLATSB) == 0)
            InitializeFlatSB(window);
        else if ((now & LVS_EX_FLATSB) == 0 && (previous & LVS_EX_FLATSB) != 0)
            UninitializeFlatSB(window);
        return static_cast<LRESULT>(previous);
    }
    case LVM_GETEXTENDEDLISTVIEWSTYLE:
        return withList(window, [](ListState& l) { return static_cast<LRESULT>(l.extendedStyle); });
    case LVM_SETBKCOLOR:
        withList(window, [&](ListState& l) { l.background = static_cast<COLORREF>(lParam); });
        refresh(window);
        return TRUE;
    case LVM_GETBKCOLOR:
        return withList(window, [](ListState& l) {
            return static_cast<LRESULT>(l.background == 0xFFFFFFFF ? GetSysColor(COLOR_WINDOW) : l.background);
        });
    case LVM_SETUNICODEFORMAT:
        return withList(window, [&](ListState& l) {
            const bool previous = l.unicode;
            l.unicode = wParam != FALSE;
            return previous ? TRUE : FALSE;
        });
    case LVM_GETUNICODEFORMAT:
        return withList(window, [](ListState& l) { return l.unicode ? TRUE : FALSE; });
    case LVM_INSERTITEMW: {
        const auto* in = reinterpret_cast<const LVITEMW*>(lParam);
        if (in == nullptr || in->iItem < 0 || in->iSubItem != 0)
            return -1;
        bool redraw = true;
        const LRESULT at = withList(window, [&](ListState& l) {
            redraw = l.redraw;
            // An index past the end appends, so a caller can pass a very large one to add at the
            // bottom. The answer gives the place the row really got.
            const std::size_t position = std::min<std::size_t>(static_cast<std::size_t>(in->iItem), l.items.size());
            std::unique_ptr<Item> item = takeItemLocked(l);
            Item* raw = item.get();
            l.items.insert(l.items.begin() + static_cast<std::ptrdiff_t>(position), std::move(item));
            // Rows from the new one on have moved by one; this also gives the reused row its
            // position.
            reindexLocked(l, position);
            // An item given its data is indexed once, by applyLocked.
            if ((in->mask & LVIF_PARAM) == 0 && l.indexed)
                l.byParam.emplace(raw->param, raw);
            // The caller's record is const and may name an index past the end, so a copy carries
            // the real one to applyLocked.
            LVITEMW copy = *in;
            copy.iItem = static_cast<int>(position);
            applyLocked(l, copy);
            if (l.hot >= static_cast<int>(position))
                ++l.hot;
            return static_cast<LRESULT>(position);
        });
        // With redrawing off the bars wait for WM_SETREDRAW: an insert
        // only widens what the view may show, so nothing needs clamping.
        if (redraw)
            refresh(window);
        return at;
    }
    case LVM_APPENDCALLBACKITEMS: {
        // An array of wParam data values. It adds that many rows in one message, each with a
        // callback label that the parent is asked for when needed, and answers the index of the
        // first.
        const auto* data = reinterpret_cast<const LPARAM*>(lParam);
        if (data == nullptr)
            return -1;
        bool redraw = true;
        const LRESULT first = withList(window, [&](ListState& l) {
            redraw = l.redraw;
            const std::size_t start = l.items.size();
            l.items.reserve(start + wParam);
            for (std::size_t i = 0; i < wParam; ++i) {
                std::unique_ptr<Item> item = takeItemLocked(l);
                item->param = data[i];
                item->label.callback = true;
                // Set directly, since rows added at the end move no others and need no reindexing.
                item->position = start + i;
                // Before the move below, after which item no longer points at the row.
                if (l.indexed)
                    l.byParam.emplace(item->param, item.get());
                l.items.push_back(std::move(item));
            }
            // A hot item past the end moves on with each insert before it.
            if (l.hot >= static_cast<int>(start))
                l.hot += static_cast<int>(wParam);
            return static_cast<LRESULT>(start);
        });
        if (redraw && wParam != 0)
            refresh(window);
        return first;
    }
    case LVM_GETITEMW: {
        auto* out = reinterpret_cast<LVITEMW*>(lParam);
        // Checked here because fillItem leaves the row's fields untouched for a row that does not
        // exist, and the caller needs to be told.
        if (out == nullptr || out->iItem < 0 ||
            static_cast<LRESULT>(out->iItem) >= SendMessageW(window, LVM_GETITEMCOUNT, 0, 0))
            return FALSE;
        fillItem(window, *out);
        return TRUE;
    }
    case LVM_SETITEMW:
    case LVM_SETITEMTEXTW:
    case LVM_SETITEMSTATE: {
        const auto* in = reinterpret_cast<const LVITEMW*>(lParam);
        if (in == nullptr)
            return FALSE;
        // These messages carry the row in different places. The copy is brought to one form, with
        // the mask forced for the two that imply it, so applyLocked can serve the three.
        LVITEMW copy = *in;
        if (message == LVM_SETITEMTEXTW)
            copy.mask = LVIF_TEXT, copy.iItem = static_cast<int>(wParam);
        // Sub-item 0 is forced because applyLocked returns before the state for any other.
        if (message == LVM_SETITEMSTATE)
            copy.mask = LVIF_STATE, copy.iItem = static_cast<int>(wParam), copy.iSubItem = 0;
        const bool done = withList(window, [&](ListState& l) {
            if (message == LVM_SETITEMSTATE && copy.iItem == -1) {
                for (std::size_t i = 0; i < l.items.size(); ++i)
                    if ((copy.stateMask & LVIS_FOCUSED) == 0 || (copy.state & LVIS_FOCUSED) == 0)
                        setStateLocked(l, i, copy.state, copy.stateMask);
                return true;
            }
            return applyLocked(l, copy);
        });
        if (done)
            refresh(window);
        return done ? TRUE : FALSE;
    }
    case LVM_GETITEMSTATE:
        return withList(window, [&](ListState& l) {
            // A row that does not exist answers 0, the same as a row with none of the asked bits.
            return wParam < l.items.size() ? static_cast<LRESULT>(l.items[wParam]->state & static_cast<UINT>(lParam)) : 0;
        });
    case LVM_GETITEMTEXTW: {
        auto* item = reinterpret_cast<LVITEMW*>(lParam);
        if (item == nullptr || item->pszText == nullptr || item->cchTextMax <= 0)
            return 0;
        const std::wstring text = itemText(window, wParam, static_cast<std::size_t>(std::max(0, item->iSubItem)));
        CopyText(text, item->pszText, item->cchTextMax);
        // Counts the characters that fit, without the closing zero: a text of 10 in a buffer of 5
        // answers 4.
        return static_cast<LRESULT>(std::min<std::size_t>(text.size(), static_cast<std::size_t>(item->cchTextMax) - 1));
    }
    case LVM_GETNEXTITEM:
        return withList(window, [&](ListState& l) {
            const int start = static_cast<int>(static_cast<INT_PTR>(wParam));
            const UINT flags = static_cast<UINT>(lParam);
            // Starts after the given row, so -1 searches from the top and passing the last answer
            // back walks through the matches. Asked for both focus and selection, a row must have
            // both.
            for (std::size_t i = static_cast<std::size_t>(std::max(0, start + 1)); i < l.items.size(); ++i) {
                const UINT state = l.items[i]->state;
                if (((flags & LVNI_FOCUSED) == 0 || (state & LVIS_FOCUSED)) &&
                    ((flags & LVNI_SELECTED) == 0 || (state & LVIS_SELECTED)))
                    return static_cast<LRESULT>(i);
            }
            return LRESULT{-1};
        });
    case LVM_GETSELECTEDCOUNT:
        return withList(window, [](ListState& l) {
            return static_cast<LRESULT>(std::count_if(l.items.begin(), l.items.end(), [](const auto& item) {
                return (item->state & LVIS_SELECTED) != 0;
            }));
        });
    case LVM_FINDITEMW: {
        const auto* find = reinterpret_cast<const LVFINDINFOW*>(lParam);
        if (find == nullptr)
            return -1;
        const int start = static_cast<int>(static_cast<INT_PTR>(wParam));
        // The ways of searching are tried in this order: by place, by data, by text. The first one
        // flagged decides the answer.
        if (find->flags & LVFI_NEARESTXY)
            return withList(window, [&](ListState& l) {
                return static_cast<LRESULT>(nearestLocked(geometryLocked(window, l), find->pt, find->vkDirection));
            });
        if (find->flags & LVFI_PARAM)
            return withList(window, [&](ListState& l) {
                // The first search by data pays for the index; later ones look only at the rows
                // that share the value.
                if (!l.indexed) {
                    for (const std::unique_ptr<Item>& item : l.items)
                        l.byParam.emplace(item->param, item.get());
                    l.indexed = true;
                }
                const auto [from, to] = l.byParam.equal_range(find->lParam);
                // The map does not give equal entries in row order, so the lowest position after
                // start and the lowest of all are both sought. With matches at rows 2, 7 and 9,
                // start 7 answers 9, and start 9 answers 2 with LVFI_WRAP or -1 without.
                std::int64_t after = -1, first = -1;
                for (auto at = from; at != to; ++at) {
                    const auto p = static_cast<std::int64_t>(at->second->position);
                    if (p > start && (after < 0 || p < after))
                        after = p;
                    if (first < 0 || p < first)
                        first = p;
                }
                return static_cast<LRESULT>(after >= 0 ? after : (find->flags & LVFI_WRAP) ? first : -1);
            });
        if ((find->flags & LVFI_STRING) && find->psz != nullptr) {
            const std::wstring wanted = find->psz;
            // The text search stays outside withList, as reading a label may ask the parent.
            // Should rows vanish meanwhile, itemText gives empty texts for them.
            const auto count = static_cast<int>(SendMessageW(window, LVM_GETITEMCOUNT, 0, 0));
            auto matches = [&](int i) {
                const std::wstring text = itemText(window, static_cast<std::size_t>(i), 0);
                const std::size_t n = (find->flags & LVFI_PARTIAL) ? wanted.size() : std::max(wanted.size(), text.size());
                return text.size() >= wanted.size() && text.size() <= n &&
                       KVTPlatform::AsciiEqualNoCase(std::wstring_view(text).substr(0, wanted.size()), wanted);
            };
            for (int i = start + 1; i < count; ++i)
                if (matches(i))
                    return i;
            // The second pass covers the rows skipped above, up to and including start, so the
            // starting row is tried last.
            if (find->flags & LVFI_WRAP)
                for (int i = 0; i <= std::min(start, count - 1); ++i)
                    if (matches(i))
                        return i;
        }
        return -1;
    }
    case LVM_GETITEMRECT:
    case LVM_GETSUBITEMRECT: {
        auto* out = reinterpret_cast<RECT*>(lParam);
        if (out == nullptr)
            return FALSE;
        return withList(window, [&](ListState& l) {
            if (wParam >= l.items.size())
                return FALSE;
            const Geometry g = geometryLocked(window, l);
            // The rectangle brings its questions in: left holds the part and top the sub-item.
            // Both are read before the answer is written over them.
            const int code = out->left;
            if (message == LVM_GETSUBITEMRECT && out->top > 0) {
                if (!g.report || static_cast<std::size_t>(out->top) >= g.columnLeft.size())
                    return FALSE;
                *out = g.column(wParam, static_cast<std::size_t>(out->top));
                // Pictures are drawn in the first column alone, so a sub-item's icon has no width.
                if (code == LVIR_ICON)
                    out->right = out->left;
                return TRUE;
            }
            *out = g.part(wParam, code == LVIR_SELECTBOUNDS ? LVIR_BOUNDS : code);
            return TRUE;
        });
    }
    case LVM_GETITEMPOSITION: {
        auto* out = reinterpret_cast<POINT*>(lParam);
        return withList(window, [&](ListState& l) {
            if (out == nullptr || wParam >= l.items.size())
                return FALSE;
            const RECT b = geometryLocked(window, l).bounds(wParam);
            *out = POINT{b.left, b.top};
            return TRUE;
        });
    }
    case LVM_HITTEST:
    case LVM_SUBITEMHITTEST: {
        auto* hit = reinterpret_cast<LVHITTESTINFO*>(lParam);
        if (hit == nullptr)
            return -1;
        *hit = withList(window, [&](ListState& l) { return hitTestLocked(geometryLocked(window, l), hit->pt); });
        return hit->iItem;
    }
    case LVM_ENSUREVISIBLE: {
        const bool moved = withList(window, [&](ListState& l) {
            return ensureVisibleLocked(window, l, wParam, lParam != FALSE);
        });
        // Nothing moved means nothing to repaint, so asking for a row already in view costs no
        // redraw.
        if (moved) {
            placeHeader(window);
            refresh(window);
        }
        return TRUE;
    }
    case LVM_SCROLL: {
        const bool report = reportView(window);
        withList(window, [&](ListState& l) {
            const Geometry g = geometryLocked(window, l);
            const int dy = static_cast<int>(static_cast<INT_PTR>(lParam));
            if (report) {
                // Rows only: the nearest whole number of them.
                const int rows = (dy >= 0 ? dy + g.rowHeight / 2 : dy - g.rowHeight / 2) / g.rowHeight;
                // With rows of 18, dy 25 gives 34 / 18 = 1 row and dy 27 gives 36 / 18 = 2. The
                // half row is subtracted for a negative dy, so -27 gives -2 and both directions
                // round alike.
                l.top += rows;
            } else {
                l.origin.y += dy;
            }
            l.origin.x += static_cast<LONG>(static_cast<INT_PTR>(wParam));
            clampLocked(g, l);
        });
        placeHeader(window);
        refresh(window);
        return TRUE;
    }
    case LVM_GETTOPINDEX:
        return withList(window, [&](ListState& l) { return static_cast<LRESULT>(reportView(window) ? l.top : 0); });
    case LVM_GETCOUNTPERPAGE:
        return withList(window, [&](ListState& l) {
            const Geometry g = geometryLocked(window, l);
            // Icon view counts the cells of the whole rows that fit, and at least one row of them.
            return static_cast<LRESULT>(g.report ? g.perPage() : g.perRow * std::max<LONG>(1, g.height / g.spacing.cy));
        });
    case LVM_GETORIGIN: {
        auto* out = reinterpret_cast<POINT*>(lParam);
        if (out == nullptr)
            return FALSE;
        const bool report = reportView(window);
        *out = withList(window, [](ListState& l) { return l.origin; });
        // The scroll offset is written in either view, but the answer tells the caller that it is
        // an origin in icon view only.
        return report ? FALSE : TRUE;
    }
    case LVM_GETVIEWRECT: {
        auto* out = reinterpret_cast<RECT*>(lParam);
        if (out == nullptr || reportView(window))
            return FALSE;
        *out = withList(window, [&](ListState& l) {
            const Geometry g = geometryLocked(window, l);
            // The whole view in client coordinates: scrolling down by 100 moves its top to -100.
            return RECT{-g.origin.x, -g.origin.y, g.viewWidth() - g.origin.x, g.viewHeight() - g.origin.y};
        });
        return TRUE;
    }
    case LVM_ARRANGE:
        // Fixes the cells in a row by the present width. Later resizes keep that number unless
        // LVS_AUTOARRANGE is set.
        withList(window, [&](ListState& l) { arrangeLocked(window, l); });
        refresh(window);
        return TRUE;
    case LVM_UPDATE:
        withList(window, [&](ListState& l) {
            if ((GetWindowLongPtrW(window, GWL_STYLE) & LVS_AUTOARRANGE) != 0)
                arrangeLocked(window, l);
        });
        invalidateItem(window, static_cast<int>(wParam));
        return TRUE;
    case LVM_SETICONSPACING: {
        const auto cx = static_cast<SHORT>(LOWORD(static_cast<std::uintptr_t>(lParam)));
        const auto cy = static_cast<SHORT>(HIWORD(static_cast<std::uintptr_t>(lParam)));
        const SIZE old = withList(window, [&](ListState& l) {
            // Taken before the change, so the answer is the spacing that was in effect, defaults
            // worked out, and not the raw stored value.
            const SIZE before = spacingOf(l);
            // Zero or less on an axis goes back to the default for that axis, as spacingOf reads 0
            // that way.
            l.spacing = SIZE{cx > 0 ? cx : 0, cy > 0 ? cy : 0};
            return before;
        });
        refresh(window);
        return MAKELONG(static_cast<WORD>(old.cx), static_cast<WORD>(old.cy));
    }
    case LVM_GETITEMSPACING: {
        const SIZE s = withList(window, [&](ListState& l) {
            if (wParam != FALSE) {
                const SIZE small = imageSize(l.small, 16);
                return SIZE{small.cx + 64, std::max<LONG>(small.cy, RowHeight)};
            }
            return spacingOf(l);
        });
        return MAKELONG(static_cast<WORD>(s.cx), static_cast<WORD>(s.cy));
    }
    case LVM_APPROXIMATEVIEWRECT: {
        const auto asked = static_cast<int>(static_cast<INT_PTR>(wParam));
        const auto cx = static_cast<SHORT>(LOWORD(static_cast<std::uintptr_t>(lParam)));
        const SIZE s = withList(window, [&](ListState& l) {
            // A private copy: the count and width asked about are tried on it, and the list itself
            // does not change. A count of -1 keeps the real one. With 5 items, a width of 200 and
            // a spacing of 75, it gives 2 cells a row and 3 rows, so 150 wide.
            Geometry g = geometryLocked(window, l);
            if (asked >= 0)
                g.count = static_cast<std::size_t>(asked);
            if (!g.report && cx > 0)
                g.perRow = std::max<int>(1, cx / g.spacing.cx);
            return SIZE{g.viewWidth(), g.viewHeight()};
        });
        // Cut to 0xFFFF because each side travels in 16 bits; a larger value would otherwise wrap
        // to a small one.
        return MAKELONG(static_cast<WORD>(std::min<LONG>(s.cx, 0xFFFF)), static_cast<WORD>(std::min<LONG>(s.cy, 0xFFFF)));
    }
    case LVM_REDRAWITEMS: {
        const int first = static_cast<int>(static_cast<INT_PTR>(wParam));
        const int last = static_cast<int>(lParam);
        RECT part{};
        bool any = false, redraw = false;
        withList(window, [&](ListState& l) {
            redraw = l.redraw;
            const Geometry g = geometryLocked(window, l);
            for (int i = std::max(0, first); i <= last && static_cast<std::size_t>(i) < g.count; ++i) {
                const RECT b = g.bounds(static_cast<std::size_t>(i));
                // The first row sets the rectangle and the others widen it. Starting from the
                // empty one would drag the corner (0, 0) into the repaint.
                part = any ? RECT{std::min(part.left, b.left), std::min(part.top, b.top), std::max(part.right, b.right),
                                  std::max(part.bottom, b.bottom)}
                           : b;
                any = true;
            }
        });
        if (any && redraw)
            InvalidateRect(window, &part, TRUE);
        return TRUE;
    }
    case LVM_SETIMAGELIST: {
        HIMAGELIST header = nullptr;
        HWND headerWindow = nullptr;
        const auto old = withList(window, [&](ListState& l) {
            // Any kind other than small and state means the normal list. The old handle goes back
            // to the caller and is not destroyed here.
            HIMAGELIST& slot = wParam == LVSIL_SMALL ? l.small : wParam == LVSIL_STATE ? l.stateImages : l.normal;
            HIMAGELIST previous = slot;
            slot = reinterpret_cast<HIMAGELIST>(lParam);
            header = l.small;
            headerWindow = l.header;
            return previous;
        });
        // The header draws its pictures from the same small list, so it is told of the new one.
        if (wParam == LVSIL_SMALL && headerWindow != nullptr)
            SendMessageW(headerWindow, HDM_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(header));
        refresh(window);
        return reinterpret_cast<LRESULT>(old);
    }
    case LVM_GETIMAGELIST:
        return withList(window, [&](ListState& l) {
            return reinterpret_cast<LRESULT>(wParam == LVSIL_SMALL ? l.small : wParam == LVSIL_STATE ? l.stateImages : l.normal);
        });
    case LVM_GETHEADER:
        return withList(window, [](ListState& l) { return reinterpret_cast<LRESULT>(l.header); });
    case LVM_GETTOOLTIPS:
        return withList(window, [](ListState& l) { return reinterpret_cast<LRESULT>(l.tooltip); });
    case LVM_SETTOOLTIPS:
        return withList(window, [&](ListState& l) {
            HWND old = l.tooltip;
            l.tooltip = reinterpret_cast<HWND>(wParam);
            return reinterpret_cast<LRESULT>(old);
        });
    case LVM_SETHOTITEM:
        return withList(window, [&](ListState& l) {
            const int old = l.hot;
            l.hot = static_cast<int>(static_cast<INT_PTR>(wParam));
            return static_cast<LRESULT>(old);
        });
    case LVM_GETHOTITEM:
        return withList(window, [](ListState& l) { return static_cast<LRESULT>(l.hot); });
    case LVM_GETSTRINGWIDTHW: {
        const auto* text = reinterpret_cast<LPCWSTR>(lParam);
        return text == nullptr ? 0 : listTextWidth(window, text);
    }
    case LVM_INSERTCOLUMNW:
    case LVM_SETCOLUMNW: {
        const auto* in = reinterpret_cast<const LVCOLUMNW*>(lParam);
        if (in == nullptr)
            return message == LVM_INSERTCOLUMNW ? -1 : FALSE;
        const LRESULT at = withList(window, [&](ListState& l) {
            std::size_t c = wParam;
            if (message == LVM_INSERTCOLUMNW) {
                // An index past the end adds the column at the right, and the real index is
                // answered and used for the header.
                c = std::min<std::size_t>(wParam, l.columns.size());
                l.columns.insert(l.columns.begin() + static_cast<std::ptrdiff_t>(c), Column{});
            } else if (c >= l.columns.size()) {
                return LRESULT{-1};
            }
            Column& column = l.columns[c];
            // Fields not in the mask keep their values, or the defaults of Column for a new one. A
            // negative width becomes 0.
            if (in->mask & LVCF_WIDTH)
                column.width = std::max(0, in->cx);
            if (in->mask & LVCF_TEXT)
                column.text = in->pszText != nullptr ? in->pszText : L"";
            if (in->mask & LVCF_FMT)
                column.format = in->fmt;
            if (in->mask & LVCF_IMAGE)
                column.image = in->iImage;
            return static_cast<LRESULT>(c);
        });
        if (at < 0)
            return message == LVM_INSERTCOLUMNW ? -1 : FALSE;
        // After the callback, with the index really used, so the header's columns stay in the same
        // order as these.
        syncHeaderColumn(window, static_cast<std::size_t>(at), message == LVM_INSERTCOLUMNW);
        refresh(window);
        return message == LVM_INSERTCOLUMNW ? at : TRUE;
    }
    case LVM_GETCOLUMNW: {
        auto* out = reinterpret_cast<LVCOLUMNW*>(lParam);
        return withList(window, [&](ListState& l) {
            if (out == nullptr || wParam >= l.columns.size())
                return FALSE;
            const Column& c = l.columns[wParam];
            if (out->mask & LVCF_WIDTH)
                out->cx = c.width;
            if (out->mask & LVCF_FMT)
                out->fmt = c.format;
            if (out->mask & LVCF_IMAGE)
                out->iImage = c.image;
            if (out->mask & LVCF_SUBITEM)
                out->iSubItem = static_cast<int>(wParam);
            if (out->mask & LVCF_TEXT)
                CopyText(c.text, out->pszText, out->cchTextMax);
            return TRUE;
        });
    }
    case LVM_DELETECOLUMN: {
        HWND header = nullptr;
        const bool done = withList(window, [&](ListState& l) {
            header = l.header;
            if (wParam >= l.columns.size())
                return false;
            l.columns.erase(l.columns.begin() + static_cast<std::ptrdiff_t>(wParam));
            // Texts move along with their columns: deleting column 2 erases subItems[1], and the
            // text of column 3 becomes that of column 2. Rows with fewer sub-items have nothing to
            // erase.
            for (auto& item : l.items)
                if (wParam > 0 && wParam - 1 < item->subItems.size())
                    item->subItems.erase(item->subItems.begin() + static_cast<std::ptrdiff_t>(wParam - 1));
            return true;
        });
        if (done && header != nullptr)
            SendMessageW(header, HDM_DELETEITEM, wParam, 0);
        if (done)
            refresh(window);
        return done ? TRUE : FALSE;
    }
    case LVM_GETCOLUMNWIDTH:
        return withList(window, [&](ListState& l) {
            return wParam < l.columns.size() ? static_cast<LRESULT>(l.columns[wParam].width) : 0;
        });
    case LVM_SETCOLUMNWIDTH: {
        const std::size_t c = wParam;
        // Read as a signed 16-bit value so that the two negative LVSCW_ requests can be told
        // apart: a low word of 0xFFFF is -1, LVSCW_AUTOSIZE.
        int width = static_cast<SHORT>(LOWORD(static_cast<std::uintptr_t>(lParam)));
        const auto [columns, items, header] = withList(window, [&](ListState& l) {
            return std::tuple<std::size_t, std::size_t, std::wstring>{
                l.columns.size(), l.items.size(), c < l.columns.size() ? l.columns[c].text : std::wstring()};
        });
        if (c >= columns)
            return FALSE;
        if (width == LVSCW_AUTOSIZE || width == LVSCW_AUTOSIZE_USEHEADER) {
            // LVSCW_AUTOSIZE_USEHEADER starts from the title's width, so the column is not
            // narrower than its title. The rows are then measured one by one, and callback texts
            // are asked from the parent for this, which makes it slow on long lists.
            LONG widest = width == LVSCW_AUTOSIZE_USEHEADER ? listTextWidth(window, header) : 0;
            for (std::size_t i = 0; i < items; ++i)
                widest = std::max(widest, listTextWidth(window, itemText(window, i, c)));
            width = static_cast<int>(widest) + 12;
        }
        withList(window, [&](ListState& l) {
            // Checked again, as the parent may have removed columns while their texts were being
            // measured.
            if (c < l.columns.size())
                l.columns[c].width = std::max(0, width);
        });
        syncHeaderColumn(window, c, false);
        refresh(window);
        return TRUE;
    }
    default:
        break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// Fills in the sender and passes the record to the parent, waiting for the answer, so records can
// live on the caller's stack. The NMHDR is the head of a larger record, which the parent finds by
// its code.
LRESULT Notify(HWND from, UINT code, NMHDR* record)
{
    HWND parent = GetParent(from);
    // Without a parent the answer is 0, which the callers read as no objection: default drawing
    // goes on and a new hot item is accepted.
    if (record == nullptr || parent == nullptr)
        return 0;
    record->hwndFrom = from;
    record->idFrom = static_cast<UINT_PTR>(GetDlgCtrlID(from));
    record->code = code;
    return SendMessageW(parent, WM_NOTIFY, record->idFrom, reinterpret_cast<LPARAM>(record));
}

} // namespace KVTPlatform::Ui

BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* controls)
{
    // Checks the record's size and nothing more; no window class is registered here, and the
    // classes asked for do not affect the answer.
    return controls != nullptr && controls->dwSize == sizeof(INITCOMMONCONTROLSEX) ? TRUE : FALSE;
}
