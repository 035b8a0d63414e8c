// The sheet list's sort: the number reader, the paper key, the row keys and
// the order of rows over clicks.

#include "EnsembleViewer/panes/SheetSort.h"
#include "platform/Text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

using namespace OvPanes;

namespace {

// Names the inch unit for the key functions: a size ending in it is converted at 25.4 mm to the
// inch, while one with no unit counts as millimetres.
const std::wstring Inch = L"in";

// The description defaults to "x" because an empty one becomes a space in the key; tests that
// leave it out keep that rule out of play.
OvSheetSortRow Row(std::int32_t index, std::wstring title, std::wstring paper = L"", std::wstring description = L"x",
                   std::wstring label = L"")
{
    OvSheetSortRow row;
    row.index = index;
    // The position is the meaning: title 0, paper 1, description 2, label 3. This is not the order
    // of the columns.
    row.texts = {std::move(title), std::move(paper), std::move(description), std::move(label)};
    return row;
}

// SortSheetRows answers with positions in rows; this turns them into the sheets' own indexes.
std::vector<std::int32_t> Indexes(const std::vector<OvSheetSortRow>& rows, const std::vector<std::size_t>& order)
{
    std::vector<std::int32_t> out;
    for (std::size_t at : order)
        out.push_back(rows[at].index);
    return out;
}

TEST(ParseDecimal, ReadsSignDigitsFractionAndExponentUpToTheFirstStranger)
{
    // A comma counts as the decimal point, an exponent mark without digits is dropped (7e is 7)
    // and a second point ends the number. A text with no digits reads as 0.
    const struct {
        const wchar_t* text;
        double value;
    } cases[] = {
        {L"12", 12},     {L"-3.5", -3.5},   {L"2,5", 2.5},     {L"1e3", 1000},     {L"1E-2", 0.01},
        {L"+", 0},       {L"abc", 0},       {L"", 0},          {L"210.0 x", 210},  {L".5", 0.5},
        {L"7e", 7},      {L"0.000125", 0.000125}, {L"3.5.1", 3.5}, {L"-0", 0},     {L"1e-999", 0},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(ParseDecimal(c.text), c.value) << std::wstring(c.text).size();
    EXPECT_TRUE(std::isinf(ParseDecimal(L"1e999")));
    EXPECT_LT(ParseDecimal(L"-1e999"), 0);
    // A long run of digits reads as its value, not as the digits kept.
    EXPECT_DOUBLE_EQ(ParseDecimal(std::wstring(900, L'1') + L"e-899"), 1.1111111111111111e0);
}

TEST(PaperSizeSortKey, AreaInSquareMillimetresTimesAThousandInTwentyDigits)
{
    // 210 x 297 = 62370, times 1000 is 62370000, padded to twenty places. The equal width lets a
    // text comparison follow the numbers.
    EXPECT_EQ(PaperSizeSortKey(L"210.0 x 297.0 mm", Inch), L"00000000000062370000");
    // 8.5 x 11 inches are 215.9 x 279.4 mm: 60322.46 square millimetres,
    // a hair below in double, truncated.
    EXPECT_EQ(PaperSizeSortKey(L"8.5 x 11.0 in", Inch), L"00000000000060322459");
    EXPECT_LT(PaperSizeSortKey(L"8.5 x 11.0 in", Inch), PaperSizeSortKey(L"210.0 x 297.0 mm", Inch));
    // Without the x between the numbers no size is read, and the key is the same as for an empty
    // text.
    EXPECT_EQ(PaperSizeSortKey(L"210.0 by 297.0 mm", Inch), std::wstring(20, L'0'));
    EXPECT_EQ(PaperSizeSortKey(L"", Inch), std::wstring(20, L'0'));
    EXPECT_EQ(PaperSizeSortKey(L"10 x 10", Inch), L"00000000000000100000"); // no unit
}

TEST(PaperSizeSortKey, LargeSheetsOrderByAreaAndOverflowsClamp)
{
    // 2.1 square metres times 1000 passed 32 bits.
    const std::wstring big = PaperSizeSortKey(L"1500.0 x 1500.0 mm", Inch);
    const std::wstring bigger = PaperSizeSortKey(L"2000.0 x 1500.0 mm", Inch);
    EXPECT_EQ(big, L"00000000002250000000");
    EXPECT_LT(big, bigger);
    // Infinity takes the largest signed 64-bit value, nineteen digits behind one zero.
    EXPECT_EQ(PaperSizeSortKey(L"1e999 x 1 mm", Inch), L"09223372036854775807");
    // Each side is finite here, but the product, 1e400, is not.
    EXPECT_EQ(PaperSizeSortKey(L"1e200 x 1e200 mm", Inch), L"09223372036854775807");
    EXPECT_EQ(PaperSizeSortKey(L"-1e999 x 1 mm", Inch), L"-9223372036854775808");
    EXPECT_EQ(PaperSizeSortKey(L"1e999 x 0 mm", Inch), std::wstring(20, L'0')); // NaN
    // -2 x 3 x 1000 = -6000; the sign uses one of the twenty places, so nineteen digits follow.
    EXPECT_EQ(PaperSizeSortKey(L"-2 x 3 mm", Inch), L"-0000000000000006000");
}

TEST(SheetSortKey, PartsInTheClickedColumnsOrderLowered)
{
    // The clicked column's part leads and the rest keep the order index, title, paper,
    // description, label. The index has nine digits and the empty description shows as one space.
    const OvSheetSortRow row = Row(4, L"Plan A", L"10 x 10 mm", L"", L"Rev B");
    const std::wstring n = L"000000004";
    const std::wstring p = L"00000000000000100000";
    EXPECT_EQ(SheetSortKey(row, 0, Inch), n + L"plan a" + p + L" " + L"rev b");
    EXPECT_EQ(SheetSortKey(row, 2, Inch), L"plan a" + n + p + L" " + L"rev b");
    EXPECT_EQ(SheetSortKey(row, 3, Inch), p + n + L"plan a" + L" " + L"rev b");
    EXPECT_EQ(SheetSortKey(row, 4, Inch), L" " + n + L"plan a" + p + L"rev b");
    EXPECT_EQ(SheetSortKey(row, 1, Inch), L"rev b" + n + L"plan a" + p + L" ");
    EXPECT_EQ(SheetSortKey(row, 5, Inch), SheetSortKey(row, 1, Inch));
}

TEST(SortSheetRows, ClicksToggleTheirGroupAndOrderRows)
{
    const std::vector<OvSheetSortRow> rows = {Row(0, L"b", L"210.0 x 297.0 mm"), Row(1, L"a", L"8.5 x 11.0 in"),
                                              Row(2, L"b", L"1.0 x 1.0 mm")};
    int states[5] = {};
    const auto click = [&](int column) {
        // The column must belong to a group: SheetSortGroup gives -1 for others, which is no index
        // into states, so column 6 below is sorted without click.
        int& state = states[SheetSortGroup(column)];
        state = NextSheetSortState(state);
        return Indexes(rows, SortSheetRows(rows, column, state, Inch));
    };
    EXPECT_EQ(click(0), (std::vector<std::int32_t>{2, 1, 0})); // descending first
    EXPECT_EQ(click(0), (std::vector<std::int32_t>{0, 1, 2}));
    // Equal titles follow the index.
    EXPECT_EQ(click(2), (std::vector<std::int32_t>{2, 0, 1}));
    // Row 1 leads with title a, then the two b rows by index; descending reverses the whole key,
    // index included.
    EXPECT_EQ(click(2), (std::vector<std::int32_t>{1, 0, 2}));
    // The paper column by area: inches converted.
    EXPECT_EQ(click(3), (std::vector<std::int32_t>{0, 1, 2}));
    // The keys are 1000, 60322459 and 62370000.
    EXPECT_EQ(click(3), (std::vector<std::int32_t>{2, 1, 0}));
    // Columns 1 and 5 share one state: the second click ascends.
    EXPECT_EQ(states[4], 0);
    click(1);
    EXPECT_EQ(states[4], 2);
    // The labels are all empty, so the index, next in the key, decides.
    EXPECT_EQ(click(5), (std::vector<std::int32_t>{0, 1, 2}));
    EXPECT_EQ(states[4], 1);
    // Another column keeps the order.
    EXPECT_EQ(SheetSortGroup(6), -1);
    EXPECT_EQ(Indexes(rows, SortSheetRows(rows, 6, 2, Inch)), (std::vector<std::int32_t>{0, 1, 2}));
}

TEST(SortSheetRows, EmptyDescriptionSortsAsASpace)
{
    // Only the descriptions differ; the index alone would give 0, 1, 2.
    const std::vector<OvSheetSortRow> rows = {Row(0, L"t", L"", L"!"), Row(1, L"t", L"", L""),
                                              Row(2, L"t", L"", L"a")};
    // ' ' (0x20) comes before '!' (0x21).
    EXPECT_EQ(Indexes(rows, SortSheetRows(rows, 4, 1, Inch)), (std::vector<std::int32_t>{1, 0, 2}));
}

TEST(SortSheetRows, OrdersAsTheRowKeysWithManyPaperSizesInterleaved)
{
    // More sizes than the sort keeps keyed, each coming back among others,
    // in both units; titles in capitals.
    const wchar_t* papers[] = {L"210.0 x 297.0 mm", L"8.5 x 11.0 in", L"297.0 x 420.0 mm", L"11.0 x 17.0 in",
                               L"148.0 x 210.0 mm", L"5.0 x 5.0 mm", L"", L"22.0 x 34.0 in"};
    std::vector<OvSheetSortRow> rows;
    // 5 and 8 share no factor, so the papers run 0, 5, 2, 7, 4, 1, 6, 3 and repeat: neighbours
    // never share a size.
    for (std::int32_t i = 0; i < 40; ++i)
        rows.push_back(Row(i, i % 2 ? L"Plan \u00C4" : L"PLAN", papers[(i * 5) % 8], i % 3 ? L"Set" : L"",
                           L"S-" + std::to_wstring(i % 4)));
    for (int column = 0; column < 6; ++column) {
        for (int state = 1; state <= 2; ++state) {
            std::vector<std::size_t> expected(rows.size());
            for (std::size_t i = 0; i < expected.size(); ++i)
                expected[i] = i;
            // Each key holds the row's own index, so no two are equal and the unstable std::sort
            // has one possible result in either direction.
            std::sort(expected.begin(), expected.end(), [&](std::size_t x, std::size_t y) {
                const int c = KVTPlatform::wcscoll(SheetSortKey(rows[x], column, Inch).c_str(),
                                                   SheetSortKey(rows[y], column, Inch).c_str());
                return state == 2 ? c > 0 : c < 0;
            });
            EXPECT_EQ(SortSheetRows(rows, column, state, Inch), expected) << column << " " << state;
        }
    }
    // By paper, ascending: every row's area at least the one before's.
    const std::vector<std::size_t> order = SortSheetRows(rows, 3, 1, Inch);
    // Equal neighbours are allowed, since five rows share each paper.
    for (std::size_t i = 1; i < order.size(); ++i)
        EXPECT_LE(PaperSizeSortKey(rows[order[i - 1]].texts[1], Inch), PaperSizeSortKey(rows[order[i]].texts[1], Inch));
}

TEST(SheetSortCollation, OrdersByUtf16Unit)
{
    // The expected order in the test above is built with this same comparison.
    EXPECT_LT(KVTPlatform::wcscoll(L"a", L"b"), 0);
    EXPECT_GT(KVTPlatform::wcscoll(L"ab", L"a"), 0);
    EXPECT_EQ(KVTPlatform::wcscoll(L"", L""), 0);
    // A surrogate unit (0xD83D) sorts below U+FFFD, as units do.
    EXPECT_LT(KVTPlatform::wcscoll(std::wstring(1, wchar_t(0xD83D)).c_str(), std::wstring(1, wchar_t(0xFFFD)).c_str()), 0);
}

} // namespace
