#pragma once

// The sheet list's column sort as pure functions: the number reader of
// paper sizes, the paper's area key, one key per row and the order of the
// rows. The pane reads its rows into `OvSheetSortRow`s, orders them here
// and writes them back.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct ContentBrowserItem;

namespace OvPanes {

// An optional sign, digits, a fraction after '.' or ',', an exponent after
// 'e' or 'E' with its own sign; reading stops at the first character that
// fits none. A missing part counts as 0, so a text without digits is 0.
// Beyond the double range: infinity of the sign, or 0.
double ParseDecimal(std::wstring_view text) noexcept;

// "W x H unit": the area in square millimetres times 1000, as 20 digits
// ("%020lld"; a negative area keeps its sign in the 20). A unit equal to
// `inchText` counts in inches. Without " x " the key is 0. The area is
// clamped to 64 bits (NaN as 0), so huge or infinite sizes still order.
std::wstring PaperSizeSortKey(std::wstring_view text, std::wstring_view inchText);

// One row as the sort reads it: the item's index, the row's selection, the
// texts of columns 2 to 5.
struct OvSheetSortRow {
    ContentBrowserItem* item = nullptr;
    std::int32_t index = 0;
    bool selected = false;
    std::array<std::wstring, 4> texts; // columns 2, 3, 4, 5
};

// The sort groups: column 0, 2, 3, 4, and columns 1 and 5 together; -1
// for any other column.
int SheetSortGroup(int column) noexcept;

// The next state of a group after a click: descending (2) first, then
// ascending (1), and so on.
inline int NextSheetSortState(int state) noexcept { return state != 2 ? 2 : 1; }

// The row's key for a click on `column` (0 to 5), lowered; rows order by
// KVTPlatform::wcscoll of their keys.
std::wstring SheetSortKey(const OvSheetSortRow& row, int column, std::wstring_view inchText);

// The rows' positions in sorted order for a click on `column`: ascending
// for state 1, descending for state 2. A column outside 0 to 5 leaves the
// order as it is.
std::vector<std::size_t> SortSheetRows(const std::vector<OvSheetSortRow>& rows, int column, int state,
                                       std::wstring_view inchText);

// The five groups' states of one pane, 0 until a group is clicked.
class OvSheetSortStates {
public:
    // Toggles the column's group and puts `rows` in that order (their
    // records move whole: texts and selection stay with their item). A
    // column outside 0 to 5 changes nothing and answers false.
    bool click(int column, std::vector<OvSheetSortRow>& rows, std::wstring_view inchText);
    int state(int column) const noexcept;
    void reset() noexcept;

private:
    int _states[5] = {};
};

} // namespace OvPanes
