// The property grid: its three-level sort, the category view with its
// collapsing header rows, the filling of the list and the copied text, on
// the object properties pane over the module's locale resources.

#include "EnsembleViewer/panes/PropertyPanes.h"
#include "platform/ui/Clipboard.h"
#include "platform/ui/Header.h"
#include "tests/panes/support/PropertySets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace OvPanes;
using KVTTest::ListRows;
using KVTTest::MakePropertySet;
using KVTTest::NamesOf;
using KVTTest::PropertyFields;

namespace {

std::vector<std::wstring> Sorted(const std::vector<PropertyFields>& rows, std::vector<int> order, std::vector<bool> up)
{
    KVTComPtr<IOvPropertyCollection> source = MakePropertySet(rows);
    // The flags are copied one by one because vector<bool> packs its bits and has no bool array to
    // pass. Both vectors must hold three entries.
    const int levels[3] = {order[0], order[1], order[2]};
    const bool ascending[3] = {up[0], up[1], up[2]};
    IOvPropertyCollection* out = nullptr;
    EXPECT_EQ(SortPropertyCollection(source.get(), &out, levels, ascending), S_OK);
    // The sort returns a new collection through out, and adopt takes over that reference so it is
    // released at the end of the function.
    auto held = KVTComPtr<IOvPropertyCollection>::adopt(out);
    return NamesOf(held.get());
}

TEST(PropertySort, OrdersOnThreeLevelsWithTiesByKeyThenPosition)
{
    // Columns are numbered 0 category, 1 name, 2 value, and order lists them from the strongest
    // level to the weakest. In the third case {2, 0, 1} sorts by value first: the tab comes before
    // the space that stands for the empty value, and the exclamation mark comes last.
    const struct Case {
        const char* what;
        std::vector<PropertyFields> rows;
        std::vector<int> order;
        std::vector<bool> up;
        std::vector<std::wstring> names;
    } cases[] = {
        {"rows sharing a key all stay",
         {{L"Geometry", L"Geometry", L"Width", L"3"},
          {L"Geometry", L"Geometry", L"Area", L"9"},
          {L"Geometry", L"Geometry", L"Height", L"3"},
          {L"Material", L"Material", L"Colour", L"red"}},
         {0, 1, 2},
         {true, true, true},
         {L"Area", L"Height", L"Width", L"Colour"}},
        {"names differing in case share a rank, so the key decides",
         {{L"k2", L"Cat", L"Beta", L"1"}, {L"k1", L"cat", L"beta", L"1"}, {L"k0", L"cat", L"alpha", L"1"}},
         {0, 1, 2},
         {true, true, true},
         {L"alpha", L"beta", L"Beta"}},
        {"an empty value sorts as a space",
         {{L"a", L"c", L"bang", L"!"}, {L"b", L"c", L"empty", L""}, {L"c", L"c", L"tab", L"\t"}},
         {2, 0, 1},
         {true, true, true},
         {L"tab", L"empty", L"bang"}},
        {"rows equal in all three columns keep key order",
         {{L"b", L"c", L"n", L"v"}, {L"c", L"c", L"n", L"v"}, {L"a", L"c", L"n", L"v"}},
         {0, 1, 2},
         {true, true, true},
         {L"n", L"n", L"n"}},
        {"a descending name within ascending categories",
         {{L"1", L"B", L"x", L""}, {L"2", L"A", L"x", L""}, {L"3", L"A", L"y", L""}, {L"4", L"B", L"y", L""}},
         {0, 1, 2},
         {true, false, true},
         {L"y", L"x", L"y", L"x"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Sorted(c.rows, c.order, c.up), c.names) << c.what;

    // Equal rows: the keys' order, whatever the positions.
    KVTComPtr<IOvPropertyCollection> source =
        MakePropertySet({{L"b", L"c", L"n", L"v"}, {L"c", L"c", L"n", L"v"}, {L"a", L"c", L"n", L"v"}});
    // The same rows as the fourth case, whose names are all "n" and so cannot show which row went
    // where. Reading the keys does.
    const int order[3] = {0, 1, 2};
    const bool up[3] = {true, true, true};
    IOvPropertyCollection* out = nullptr;
    ASSERT_EQ(SortPropertyCollection(source.get(), &out, order, up), S_OK);
    auto held = KVTComPtr<IOvPropertyCollection>::adopt(out);
    std::vector<std::wstring> keys;
    // Positions in a collection start at 1. Each key is a string the caller must free, after its
    // text has been copied into the vector.
    for (LONG at = 1; at <= 3; ++at) {
        BSTR key = nullptr;
        held->Key(at, &key);
        keys.emplace_back(key);
        SysFreeString(key);
    }
    EXPECT_EQ(keys, (std::vector<std::wstring>{L"a", L"b", L"c"}));
}

TEST(PropertySort, NineAndTenRowsGiveTheSameOrder)
{
    std::vector<PropertyFields> rows;
    const wchar_t* names[] = {L"g", L"c", L"i", L"a", L"e", L"h", L"b", L"f", L"d", L"j"};
    for (int i = 0; i < 10; ++i)
        rows.push_back({std::wstring(1, wchar_t(L'0' + i)), L"Cat", names[i], std::to_wstring(i % 3)});
    // Value is the first level here, then name. The values i % 3 give 0 to g, a, b and j, 1 to c,
    // e and f, and 2 to i, h and d, so ten rows sort as a b g j, c e f, d h i.
    std::vector<std::wstring> ten = Sorted(rows, {2, 1, 0}, {true, true, true});
    rows.pop_back();
    std::vector<std::wstring> nine = Sorted(rows, {2, 1, 0}, {true, true, true});
    // Taking j out of the longer result leaves the nine names the shorter run sorted, so any
    // difference would be one of order.
    ten.erase(std::remove(ten.begin(), ten.end(), L"j"), ten.end());
    EXPECT_EQ(nine, ten);
    EXPECT_EQ(nine, (std::vector<std::wstring>{L"a", L"b", L"g", L"c", L"e", L"f", L"d", L"h", L"i"}));
}

TEST(PropertySort, NullEmptyAndUncountableSources)
{
    const int order[3] = {0, 1, 2};
    const bool up[3] = {true, true, true};
    // Starting from a non-null value shows that the null below was written by the function and not
    // left over.
    IOvPropertyCollection* out = reinterpret_cast<IOvPropertyCollection*>(1);
    EXPECT_EQ(SortPropertyCollection(nullptr, &out, order, up), E_FAIL);
    EXPECT_EQ(out, nullptr);
    KVTComPtr<IOvPropertyCollection> empty = MakePropertySet({});
    EXPECT_EQ(SortPropertyCollection(empty.get(), nullptr, order, up), E_FAIL);
    // An empty source is a success without a result, so callers must look at out as well as at the
    // HRESULT.
    EXPECT_EQ(SortPropertyCollection(empty.get(), &out, order, up), S_OK);
    EXPECT_EQ(out, nullptr);
    // Creation succeeds, counting fails: the count's error, no result.
    OvFailPropertyListCall(3);
    EXPECT_EQ(SortPropertyCollection(empty.get(), &out, order, up), E_FAIL);
    // The injected failure is a setting outside this test, so it is switched off before other
    // tests make property lists.
    OvFailPropertyListCall(0);
    EXPECT_EQ(out, nullptr);
}

TEST(PropertyCategories, HeaderRowsGoUnderCategoryAndMarkerAndCollapsedOnesLoseTheirRows)
{
    KVTComPtr<IOvPropertyCollection> source = MakePropertySet(
        {{L"k1", L"Geometry", L"Area", L"9"}, {L"k2", L"Geometry", L"Width", L"3"}, {L"k3", L"", L"Loose", L"x"}});
    // The empty category starts collapsed and Geometry has no entry. The build keeps the first as
    // it is, so "Loose" is left out, and adds Geometry as expanded.
    OvCategoryMap map{{L"", false}};
    IOvPropertyCollection* out = nullptr;
    BuildCategoryCollection(source.get(), &out, map);
    auto view = KVTComPtr<IOvPropertyCollection>::adopt(out);
    std::vector<std::wstring> keys;
    LONG count = 0;
    view->get_Count(&count);
    for (LONG at = 1; at <= count; ++at) {
        BSTR key = nullptr;
        view->Key(at, &key);
        keys.emplace_back(key);
        SysFreeString(key);
    }
    // A header's key is the category followed by the marker, which keeps it apart from property
    // keys; for the empty category the marker stands alone.
    EXPECT_EQ(keys, (std::vector<std::wstring>{L"Geometry<<<category entry>>>", L"k1", L"k2", L"<<<category entry>>>"}));
    EXPECT_EQ(NamesOf(view.get()),
              (std::vector<std::wstring>{CategoryMarker, L"Area", L"Width", CategoryMarker}));
    EXPECT_EQ(map, (OvCategoryMap{{L"", false}, {L"Geometry", true}}));
    // The collection that out pointed to now belongs to view, so overwriting the pointer loses
    // nothing.
    BuildCategoryCollection(nullptr, &out, map);
    EXPECT_EQ(out, nullptr);
}

using Grid = KVTTest::GridPane;

// Four properties in each category, with the category used as the key throughout, so rows sharing
// a key must all survive. Volume has neither value nor unit.
const std::vector<PropertyFields> TwelveInThree = {
    {L"Geometry", L"Geometry", L"Width", L"3.5", L"m"},    {L"Geometry", L"Geometry", L"Height", L"2.1", L"m"},
    {L"Geometry", L"Geometry", L"Area", L"7.35", L"m2"},   {L"Geometry", L"Geometry", L"Volume", L"", L""},
    {L"Identity", L"Identity", L"Name", L"Door D-12"},     {L"Identity", L"Identity", L"Type", L"Single leaf"},
    {L"Identity", L"Identity", L"Level", L"Ground"},       {L"Identity", L"Identity", L"Mark", L"D-12"},
    {L"Material", L"Material", L"Finish", L"Oak veneer"},  {L"Material", L"Material", L"Frame", L"Steel"},
    {L"Material", L"Material", L"Glazing", L"None"},       {L"Material", L"Material", L"Rating", L"EI 30"}};

TEST_F(Grid, TwelvePropertiesShowThreeCategoriesThatCollapseAndSortWithin)
{
    show(TwelveInThree);
    std::vector<std::wstring> shown = rows();
    // Twelve properties and three headers. An assertion, because the lines below index into the
    // vector.
    ASSERT_EQ(shown.size(), 15u);
    EXPECT_EQ(shown[0], std::wstring(L"Geometry|") + CategoryMarker + L"| ");
    EXPECT_EQ(shown[1], L"Geometry|Area|7.35 m2");
    // Within Geometry the names run Area, Height, Volume, Width, so Width is the fourth row after
    // the header.
    EXPECT_EQ(shown[4], L"Geometry|Width|3.5 m");
    EXPECT_EQ(shown[5], std::wstring(L"Identity|") + CategoryMarker + L"| ");
    // A plain click on a header row collapses it; another expands it.
    clickRow(5);
    EXPECT_FALSE(pane->categories().at(L"Identity"));
    // Identity loses its four rows and keeps its header: 15 - 4 = 11, and Material's header moves
    // up to row 6.
    ASSERT_EQ(rows().size(), 11u);
    EXPECT_EQ(rows()[6], std::wstring(L"Material|") + CategoryMarker + L"| ");
    // The value column sorts descending within the categories.
    columnClick(2);
    EXPECT_FALSE(pane->ascendingFlags()[2]);
    // In the category view the category remains the first level; the clicked column comes next and
    // the name drops to last.
    EXPECT_EQ(std::vector<int>(pane->sortOrder(), pane->sortOrder() + 3), (std::vector<int>{0, 2, 1}));
    shown = rows();
    ASSERT_EQ(shown.size(), 11u);
    EXPECT_EQ(shown[1], L"Geometry|Area|7.35 m2");
    EXPECT_EQ(shown[2], L"Geometry|Width|3.5 m");
    // Descending values run 7.35, 3.5, 2.1 and then the empty one, so Volume ends up last in its
    // category.
    EXPECT_EQ(shown[4], L"Geometry|Volume| ");
    EXPECT_EQ(shown[5], std::wstring(L"Identity|") + CategoryMarker + L"| ");
    EXPECT_EQ(shown[7], L"Material|Frame|Steel");
    clickRow(5);
    EXPECT_EQ(rows().size(), 15u);
    // The collapsed state survives a new set with that category.
    clickRow(0);
    // Geometry was collapsed just before, so its Depth row stays hidden in the new set, while
    // Other is new and starts expanded.
    show({{L"Geometry", L"Geometry", L"Depth", L"0.1"}, {L"Other", L"Other", L"Note", L"x"}});
    EXPECT_EQ(rows(), (std::vector<std::wstring>{std::wstring(L"Geometry|") + CategoryMarker + L"| ",
                                                 std::wstring(L"Other|") + CategoryMarker + L"| ", L"Other|Note|x"}));
}

TEST_F(Grid, ModifiedClicksOnAHeaderRowOnlySelect)
{
    show(TwelveInThree);
    clickRow(0, MK_LBUTTON | MK_CONTROL);
    clickRow(0, MK_LBUTTON | MK_SHIFT);
    KVTPlatform::SetKeyDown(VK_MENU, true);
    clickRow(0);
    // The simulated Alt key must come up again, or later clicks would still count as modified.
    KVTPlatform::SetKeyDown(VK_MENU, false);
    EXPECT_TRUE(pane->categories().at(L"Geometry"));
    EXPECT_EQ(rows().size(), 15u);
    EXPECT_NE(SendMessageW(list(), LVM_GETITEMSTATE, 0, LVIS_SELECTED) & LVIS_SELECTED, 0);
    // The table view takes no toggle either.
    pane->SetTableView(true);
    clickRow(0);
    EXPECT_TRUE(pane->categories().at(L"Geometry"));
}

TEST_F(Grid, ALongCategoryIsReadWholeAndStillCollapses)
{
    const std::wstring category(300, L'c');
    show({{L"a", category, L"A", L"1"}, {L"b", category, L"B", L"2"}, {L"c", L"Short", L"C", L"3"}});
    // The pane's text length is below the 300 characters of this category, so a name read back at
    // that length would be cut. The lookup below uses the full name and at() throws if the map
    // holds a shortened one.
    EXPECT_LT(pane->longestText(), 300);
    ASSERT_EQ(rows().size(), 5u);
    clickRow(0);
    EXPECT_FALSE(pane->categories().at(category));
    // Both headers and the one row of "Short" remain.
    EXPECT_EQ(rows().size(), 3u);
}

TEST_F(Grid, TheTableViewSortsByAnyColumnAndBackEachCategoryIsOneGroup)
{
    show({{L"1", L"B", L"a", L"1"}, {L"2", L"A", L"b", L"2"}, {L"3", L"B", L"c", L"3"}, {L"4", L"A", L"d", L"4"}});
    pane->put_TableView(VARIANT_TRUE);
    VARIANT_BOOL on = VARIANT_FALSE;
    EXPECT_EQ(pane->get_TableView(&on), E_NOTIMPL);
    EXPECT_EQ(rows().size(), 4u);
    columnClick(1); // descending names, the category no longer first
    // Each click on the same column reverses it. The name is now the first level, so categories B
    // and A alternate in the rows below.
    columnClick(1); // ascending
    EXPECT_EQ(rows(), (std::vector<std::wstring>{L"B|a|1", L"A|b|2", L"B|c|3", L"A|d|4"}));
    EXPECT_GE(SendMessageW(list(), LVM_GETCOLUMNWIDTH, 0, 0), CPropertyCtrl2::CategoryWidth);
    pane->put_TableView(VARIANT_FALSE);
    // Going back sets the exact category width again, whereas the table view may have widened the
    // column to fit its text.
    EXPECT_EQ(SendMessageW(list(), LVM_GETCOLUMNWIDTH, 0, 0), CPropertyCtrl2::CategoryWidth);
    // The category leads the sort again, so rows that were interleaved form one block under each
    // header, still ascending by name.
    EXPECT_EQ(rows(), (std::vector<std::wstring>{std::wstring(L"A|") + CategoryMarker + L"| ", L"A|b|2", L"A|d|4",
                                                 std::wstring(L"B|") + CategoryMarker + L"| ", L"B|a|1", L"B|c|3"}));
    // A negative column changes nothing.
    const std::vector<int> before(pane->sortOrder(), pane->sortOrder() + 3);
    pane->SetPrimarySortColumn(-1);
    EXPECT_EQ(std::vector<int>(pane->sortOrder(), pane->sortOrder() + 3), before);
}

TEST_F(Grid, RefreshLeavesOneRowAPropertyAndColumnsOnlyGrow)
{
    pane->SetTableView(true);
    show({{L"1", L"C", L"Long name of a property", L"12.5", L"mm"}, {L"2", L"C", L"b", L"", L"kg"}, {L"3", L"C", L"c", L"v"}});
    // The row "b" has a unit but no value, and shows a single space: the unit is joined on when
    // there is a value for it to follow.
    EXPECT_EQ(rows(), (std::vector<std::wstring>{L"C|b| ", L"C|c|v", L"C|Long name of a property|12.5 mm"}));
    const LRESULT wide = SendMessageW(list(), LVM_GETCOLUMNWIDTH, 1, 0);
    show({{L"1", L"C", L"x", L"1"}});
    EXPECT_EQ(rows(), (std::vector<std::wstring>{L"C|x|1"}));
    // A shorter set does not narrow the column, so the layout stays still as the selection
    // changes.
    EXPECT_EQ(SendMessageW(list(), LVM_GETCOLUMNWIDTH, 1, 0), wide);
    show({});
    EXPECT_TRUE(rows().empty());
}

// A value of thousands of characters widens its column as far as a column
// goes, not past it (the width would wrap and hide the column).
TEST_F(Grid, AVeryLongValueWidensItsColumnAsFarAsAColumnGoes)
{
    pane->SetTableView(true);
    show({{L"1", L"C", L"Title", std::wstring(40000, L'x')}});
    EXPECT_EQ(SendMessageW(list(), LVM_GETCOLUMNWIDTH, 2, 0), MaxColumnWidth);
}

TEST_F(Grid, CopiedRowsKeepTheirForm)
{
    // Row 0 of the category view is the header, so row 1 is the first property. A comma puts the
    // field in quotes, while a quote mark alone gets a backslash and no surrounding quotes.
    const struct Case {
        const char* what;
        std::vector<PropertyFields> rows;
        std::vector<int> selected; // rows of the category view
        std::wstring text;
    } cases[] = {
        {"a value holding a comma is quoted", {{L"k", L"C", L"List", L"a,b"}}, {1}, L"C,List,\"a,b\"\r\n"},
        {"a quote gets a backslash", {{L"k", L"C", L"say \"hi\"", L"1", L"m"}}, {1}, L"C,say \\\"hi\\\",1 m\r\n"},
        {"a category header row is not copied", {{L"k", L"C", L"n", L"v"}}, {0}, L""},
        {"nothing selected", {{L"k", L"C", L"n", L"v"}}, {}, L""},
        {"every selected row", {{L"k", L"C", L"a", L"1"}, {L"j", L"C", L"b", L"2"}}, {0, 1, 2}, L"C,a,1\r\nC,b,2\r\n"},
    };
    for (const Case& c : cases) {
        show(c.rows);
        SendMessageW(list(), WM_SETREDRAW, TRUE, 0);
        LVITEMW clear{};
        clear.stateMask = LVIS_SELECTED;
        // Selections add up, so every row is cleared first through item -1; otherwise "nothing
        // selected" would not hold.
        SendMessageW(list(), LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&clear));
        for (int row : c.selected)
            select({row});
        pane->CopySelected();
        // "(none)" stands for a clipboard without text, so the two empty cases require that an
        // empty string was really set, replacing the text of the case before.
        EXPECT_EQ(KVTPlatform::ClipboardText().value_or(L"(none)"), c.text) << c.what;
    }
    // Command 180 selects every row, 170 copies them.
    SendMessageW(pane->paneWindow(), WM_COMMAND, 180, 0);
    SendMessageW(pane->paneWindow(), WM_COMMAND, 170, 0);
    EXPECT_EQ(KVTPlatform::ClipboardText().value_or(L"(none)"), L"C,a,1\r\nC,b,2\r\n");
    // A refused set leaves nothing held.
    KVTPlatform::FailClipboardSets(1);
    EXPECT_FALSE(pane->CopyToClipboard(L"x"));
    // Windows takes ownership of the memory block when a clipboard set succeeds. When it is
    // refused the block still belongs to the caller, who has to free it.
    EXPECT_EQ(KVTPlatform::LiveGlobalBlocks(), 0u);
}

} // namespace
