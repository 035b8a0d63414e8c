// The sheet list over a test viewer whose list mediator holds three items:
// SetViewer fills the rows at once, clicks activate, the shutdown message
// unregisters from inside its own dispatch, the header sorts, commands
// move the focus mark, and a cleared pane paints its empty text.

#include "EnsembleViewer/panes/SheetListCtrl.h"
#include "EnsembleViewer/ui/framework/ContentBrowserProcessor.h"
#include "EnsembleViewer/ui/framework/ContentMediators.h"

#include "platform/gdi/GdiRecord.h"
#include "platform/kernel/Library.h"
#include "platform/ui/CommonControls.h"
#include "platform/ui/Header.h"
#include "platform/ui/ListView.h"
#include "tests/panes/support/ItemTexts.h"
#include "tests/support/TestViewer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace OvPanes;
using KVTTest::TestViewer;

namespace {

struct Module {
    // The leading L"" makes the whole joined literal wide, so the folder macro can be a plain
    // narrow one. A failed load leaves a null handle, which the first fixture test checks.
    HMODULE handle = LoadLibraryW(L"" OV_MODULE_FOLDER "/ENU/EnsembleViewerRes.dll");
    ~Module() { FreeLibrary(handle); }
};

// The processors behind the items: activations and picks recorded.
struct Processors : ContentActivateProcessor, OvUiFramework::OvUiPickProcessor {
    bool activate(ContentBrowserItem* item) override
    {
        activated.push_back(item);
        return true;
    }
    BSTR activeDataName() override { return nullptr; }
    std::int32_t activeDataIndex() override { return -1; }
    BSTR activeGraphicName() override { return nullptr; }
    // Decides which row is drawn as the active one; the drawing test sets it to 1.
    std::int32_t activeGraphicIndex() override { return active; }
    bool processPicks() override { return true; }
    // Hands out the list itself and not a copy, so a test sees what the pane puts in or removes
    // and can plant entries of its own.
    std::list<OvUiFramework::OvUiPickable*>& pickSet() override { return picks; }

    std::vector<ContentBrowserItem*> activated;
    std::list<OvUiFramework::OvUiPickable*> picks;
    std::int32_t active = 0;
};

struct Fixture : ::testing::Test {
    // The mediator gets its items and the loaded message before the pane exists. SetViewer
    // therefore has to fill the rows from what the mediator already holds, as no further message
    // comes. SetViewer itself is left to the tests, some of which change the items first.
    Fixture() : viewer(KVTComObject<IOvEnsembleViewer>::Create<TestViewer>())
    {
        viewer->mediatorList.push_back(&mediator);
        const wchar_t* titles[] = {L"Ground floor", L"First floor", L"Roof"};
        const wchar_t* papers[] = {L"210.0 x 297.0 mm", L"8.5 x 11.0 in", L"420.0 x 297.0 mm"};
        for (int i = 0; i < 3; ++i) {
            auto item = std::make_unique<ContentBrowserItem>(&processors, &processors, nullptr);
            item->index = i;
            KVTTest::SetItemText(item->title, titles[i]);
            KVTTest::SetItemText(item->paperText, papers[i]);
            // The map holds plain pointers, while owned keeps the items alive. The pointer is
            // taken before the move on the next line, which leaves item null.
            items.emplace(static_cast<double>(i), item.get());
            owned.push_back(std::move(item));
        }
        // The flag true with a null item replaces the whole list; a single new item is sent with
        // false and a pointer to it.
        ContentReplaceMessage replace(&items, true, nullptr);
        mediator.handle(replace);
        ContentLoadedMessage loaded;
        mediator.handle(loaded);
        pane = KVTComObject<ISheetListCtrl2>::Create<CSheetListCtrl>(resources.handle);
        pane->InPlaceActivate(viewer->client); // the container places it first
    }
    // The pane goes first, while the viewer, the mediator and the items it points to still exist:
    // the members are destroyed after this body.
    ~Fixture() override
    {
        pane->Release();
        viewer->Release();
    }
    HWND view() const { return pane->list(); }
    int rows() const { return static_cast<int>(SendMessageW(view(), LVM_GETITEMCOUNT, 0, 0)); }
    // Reads the text through the list, so it tests what the list shows and not what the pane
    // stores. row is the position on screen, which differs from the item's index after a sort.
    // Text beyond 255 characters is cut.
    std::wstring cell(int row, int column) const
    {
        wchar_t text[256] = {};
        LVITEMW item{};
        item.iSubItem = column;
        item.pszText = text;
        item.cchTextMax = 256;
        SendMessageW(view(), LVM_GETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
        return text;
    }
    // Plays the list's part and returns the pane's answer. One record type serves all codes used
    // here, because NMITEMACTIVATE and NMLISTVIEW begin with the same fields, among them iItem and
    // iSubItem. An item of -1 stands for no row.
    LRESULT notify(UINT code, int item, int subItem = 0)
    {
        NMITEMACTIVATE record{};
        record.hdr.hwndFrom = view();
        record.hdr.idFrom = static_cast<UINT_PTR>(OvRes::CtlSheetList);
        record.hdr.code = code;
        record.iItem = item;
        record.iSubItem = subItem;
        return SendMessageW(pane->paneWindow(), WM_NOTIFY, OvRes::CtlSheetList, reinterpret_cast<LPARAM>(&record));
    }
    LRESULT command(UINT id) { return SendMessageW(pane->paneWindow(), WM_COMMAND, id, 0); }

    // The members are destroyed from the last to the first, so the resource module is freed after
    // everything else.
    Module resources;
    TestViewer* viewer;
    OvUiFramework::ContentListMediator mediator;
    Processors processors;
    ContentBrowserItems items;
    std::vector<std::unique_ptr<ContentBrowserItem>> owned;
    CSheetListCtrl* pane = nullptr;
};

TEST_F(Fixture, SetViewerFillsTheRowsAtOnceAndAClickActivates)
{
    ASSERT_NE(resources.handle, nullptr);
    EXPECT_EQ(pane->SetViewer(static_cast<IDispatch*>(viewer)), S_OK);
    ASSERT_NE(pane->paneWindow(), nullptr);
    EXPECT_FALSE(IsWindowVisible(pane->paneWindow()));
    ASSERT_EQ(rows(), 3);
    // Column 0 shows the item's index plus 1, column 2 the title and column 3 the paper size.
    EXPECT_EQ(cell(0, 0), L"1");
    EXPECT_EQ(cell(1, 2), L"First floor");
    EXPECT_EQ(cell(2, 3), L"420.0 x 297.0 mm");
    EXPECT_TRUE(pane->loadedFlag());
    // The answer is 0 when a row was activated and 1 when there was none to take, as the click on
    // empty space below shows.
    EXPECT_EQ(notify(NM_CLICK, 1), 0);
    EXPECT_EQ(pane->focusMark(), 1);
    EXPECT_EQ(processors.activated, (std::vector<ContentBrowserItem*>{owned[1].get()}));
    // Empty space clears the mark; NM_RETURN then takes the hot row.
    EXPECT_EQ(notify(NM_CLICK, -1), 1);
    EXPECT_EQ(pane->focusMark(), -1);
    EXPECT_EQ(notify(NM_RETURN, -1), 1);
    // NM_RETURN carries no row here, so the row last reported as hot is the one activated. Before
    // this report there was none, and the same notification had no effect.
    notify(LVN_HOTTRACK, 2);
    EXPECT_EQ(notify(NM_RETURN, -1), 0);
    EXPECT_EQ(processors.activated.back(), owned[2].get());
}

// A title of thousands of characters widens the title column as far as a
// column goes, not past it (the width would wrap and hide the column).
TEST_F(Fixture, AVeryLongTitleWidensItsColumnAsFarAsAColumnGoes)
{
    // The title changes before SetViewer, so the width is worked out from it on the first fill.
    KVTTest::SetItemText(owned[1]->title, std::wstring(40000, L'x').c_str());
    EXPECT_EQ(pane->SetViewer(static_cast<IDispatch*>(viewer)), S_OK);
    ASSERT_EQ(rows(), 3);
    EXPECT_EQ(SendMessageW(view(), LVM_GETCOLUMNWIDTH, 2, 0), MaxColumnWidth);
}

// Unlike in the fixture, InPlaceActivate is not called, so SetViewer has to make the window
// itself. The pane is registered with the mediator by then, but the list is still empty although
// the mediator holds an item. The item lives on the stack, so the pane is released before the
// function ends.
TEST(SheetList, SetViewerBeforeTheWindowMakesItHiddenAndTheRefreshFindsNoWindow)
{
    Module resources;
    TestViewer* viewer = KVTComObject<IOvEnsembleViewer>::Create<TestViewer>();
    OvUiFramework::ContentListMediator mediator;
    viewer->mediatorList.push_back(&mediator);
    ContentBrowserItems items;
    ContentBrowserItem item(nullptr, nullptr, nullptr);
    item.index = 0;
    items.emplace(0.0, &item);
    ContentReplaceMessage replace(&items, true, nullptr);
    mediator.handle(replace);
    auto* pane = KVTComObject<ISheetListCtrl2>::Create<CSheetListCtrl>(resources.handle);
    EXPECT_EQ(pane->SetViewer(static_cast<IDispatch*>(viewer)), S_OK);
    ASSERT_NE(pane->paneWindow(), nullptr);
    EXPECT_FALSE(IsWindowVisible(pane->paneWindow()));
    EXPECT_EQ(SendMessageW(pane->list(), LVM_GETITEMCOUNT, 0, 0), 0);
    EXPECT_EQ(pane->mediator(), &mediator);
    // The next replace fills it.
    mediator.handle(replace);
    EXPECT_EQ(SendMessageW(pane->list(), LVM_GETITEMCOUNT, 0, 0), 1);
    pane->Release();
    viewer->Release();
}

TEST_F(Fixture, ShutdownUnregistersFromInsideItsDispatch)
{
    pane->SetViewer(static_cast<IDispatch*>(viewer));
    ContentShutdownMessage shutdown;
    mediator.handle(shutdown);
    EXPECT_EQ(pane->mediator(), nullptr);
    EXPECT_EQ(pane->viewerReference(), nullptr);
    // A pane that still listened would lose its rows to this message. The earlier check that the
    // mediator is null shows the pane's side; this one shows the mediator's.
    ContentClearMessage clear;
    mediator.handle(clear);
    EXPECT_EQ(rows(), 3); // no longer heard
}

TEST_F(Fixture, ReplacesChangeOnlyWhatIsNew)
{
    pane->SetViewer(static_cast<IDispatch*>(viewer));
    // The same items again: every row stays.
    const HWND list = view();
    ContentReplaceMessage again(&items, true, nullptr);
    mediator.handle(again);
    EXPECT_EQ(rows(), 3);
    // One single new item, past the rows: appended; the store grows.
    auto extra = std::make_unique<ContentBrowserItem>(&processors, &processors, nullptr);
    // The index leaves a gap on purpose: items 0 to 2 exist, 3 and 4 do not.
    extra->index = 5;
    KVTTest::SetItemText(extra->title, L"Detail");
    items.emplace(5.0, extra.get());
    ContentReplaceMessage single(&items, false, extra.get());
    mediator.handle(single);
    EXPECT_EQ(rows(), 4);
    // The new row is at position 3 in the list though its index is 5. The store goes by index, so
    // it has 6 places, with null in the gap.
    EXPECT_EQ(cell(3, 2), L"Detail");
    EXPECT_EQ(pane->rows().size(), 6u);
    EXPECT_EQ(pane->rows().at(4), nullptr);
    // The same window as before: the list was added to, not made anew.
    EXPECT_EQ(view(), list);
    // The pane and the map still point to the item, so it must live until the fixture has released
    // the pane.
    owned.push_back(std::move(extra));
}

TEST_F(Fixture, TwoClicksOnColumnZeroReverseAndRestoreTheOrder)
{
    pane->SetViewer(static_cast<IDispatch*>(viewer));
    notify(LVN_COLUMNCLICK, -1, 0);
    EXPECT_EQ(cell(0, 2), L"Roof");
    EXPECT_EQ(cell(2, 2), L"Ground floor");
    // The number belongs to the item and moves with it: the top row now reads 3, not 1.
    EXPECT_EQ(cell(0, 0), L"3");
    notify(LVN_COLUMNCLICK, -1, 0);
    EXPECT_EQ(cell(0, 2), L"Ground floor");
    // The paper column ascending after its first (descending) click: the
    // inch sheet is the smallest.
    notify(LVN_COLUMNCLICK, -1, 3);
    notify(LVN_COLUMNCLICK, -1, 3);
    // The sizes are compared in one unit. 8.5 x 11.0 inches are 215.9 x 279.4 mm, about 60322
    // square millimetres, against 62370 for 210 x 297 and 124740 for 420 x 297. Compared as text,
    // the inch sheet would come last.
    EXPECT_EQ(cell(0, 2), L"First floor");
    EXPECT_EQ(cell(2, 2), L"Roof");
}

TEST_F(Fixture, AHeaderClickSortsUnlessModifiedOrOnADivider)
{
    pane->SetViewer(static_cast<IDispatch*>(viewer));
    HWND header = reinterpret_cast<HWND>(SendMessageW(view(), LVM_GETHEADER, 0, 0));
    ASSERT_NE(header, nullptr);
    RECT title{};
    SendMessageW(header, HDM_GETITEMRECT, 2, reinterpret_cast<LPARAM>(&title));
    // Presses and releases the button on the header control itself, halfway down. The sort thus
    // has to come from the header's own handling of the mouse, unlike in the test above, which
    // sends the finished notification.
    const auto press = [&](LONG x, WPARAM keys) {
        const LPARAM at = MAKELPARAM(static_cast<WORD>(x), static_cast<WORD>((title.top + title.bottom) / 2));
        SendMessageW(header, WM_LBUTTONDOWN, MK_LBUTTON | keys, at);
        SendMessageW(header, WM_LBUTTONUP, keys, at);
    };
    press((title.left + title.right) / 2, MK_SHIFT);
    press((title.left + title.right) / 2, MK_CONTROL);
    press(title.right - 1, 0); // the divider: a resize, no sort
    // None of the three presses may have left a trace, so the next click counts as the first one
    // on this column and sorts descending.
    EXPECT_EQ(pane->sortStates().state(2), 0);
    press((title.left + title.right) / 2, 0);
    EXPECT_EQ(pane->sortStates().state(2), 2);
    EXPECT_EQ(cell(0, 2), L"Roof"); // titles descending
}

TEST_F(Fixture, CommandsMoveTheFocusMarkAndOthersGoToTheViewer)
{
    pane->SetViewer(static_cast<IDispatch*>(viewer));
    // Puts the mark on the last of three rows, so that the next command has nowhere further to go.
    notify(NM_CLICK, 2);
    EXPECT_EQ(command(172), 1); // on the last row: stays
    EXPECT_EQ(pane->focusMark(), 2);
    // Jumps from row 2 to row 0 in one step; 173 below does the reverse.
    EXPECT_EQ(command(174), 1);
    EXPECT_EQ(pane->focusMark(), 0);
    EXPECT_EQ(command(184), 1); // on the first row: stays
    EXPECT_EQ(pane->focusMark(), 0);
    EXPECT_EQ(command(173), 1);
    EXPECT_EQ(pane->focusMark(), 2);
    EXPECT_EQ(command(178), 0); // no command: nothing runs
    EXPECT_TRUE(viewer->commands.empty());
    EXPECT_EQ(command(902), 1); // "PRINT" answered 0: the focus row redrawn
    EXPECT_EQ(viewer->commands, (std::vector<std::wstring>{L"PRINT"}));
    // The command still goes to the viewer, but its answer decides the result: S_OK gave 1 above,
    // S_FALSE gives 0.
    viewer->commandAnswers[L"PRINT"] = S_FALSE;
    EXPECT_EQ(command(902), 0);
}

// Adds 37 items to the fixture's three, so the list is much longer than the window and has room to
// scroll.
TEST_F(Fixture, PageCommandsScrollByTheClientLessARowAndTenPixels)
{
    for (int i = 3; i < 40; ++i) {
        auto item = std::make_unique<ContentBrowserItem>(&processors, &processors, nullptr);
        item->index = i;
        KVTTest::SetItemText(item->title, (L"Sheet " + std::to_wstring(i + 1)).c_str());
        KVTTest::SetItemText(item->paperText, L"210.0 x 297.0 mm");
        items.emplace(static_cast<double>(i), item.get());
        owned.push_back(std::move(item));
    }
    ContentReplaceMessage replace(&items, true, nullptr);
    mediator.handle(replace);
    pane->SetViewer(static_cast<IDispatch*>(viewer));
    ASSERT_EQ(rows(), 40);
    SetWindowPos(pane->paneWindow(), nullptr, 0, 0, 400, 220, SWP_NOMOVE | SWP_NOZORDER);
    RECT client{}, bounds{};
    GetClientRect(view(), &client);
    bounds.left = LVIR_BOUNDS;
    SendMessageW(view(), LVM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&bounds));
    const int rowHeight = bounds.bottom - bounds.top;
    ASSERT_GT(rowHeight, 0);
    // With a client height of 200 and rows of 18 a page is 200 - 18 - 10 = 172 pixels. Rounded to
    // whole rows that is (172 + 9) / 18 = 10, so row 10 comes to the top.
    const int step = client.bottom - client.top - rowHeight - 10;
    // A page must be more than one row, or the checks below could not tell paging from a step to
    // the next row.
    ASSERT_GT(step, rowHeight);
    const auto top = [&] { return static_cast<int>(SendMessageW(view(), LVM_GETTOPINDEX, 0, 0)); };
    const auto command = [&](UINT id) { return SendMessageW(pane->paneWindow(), WM_COMMAND, id, 0); };
    notify(NM_CLICK, 0);
    EXPECT_EQ(command(176), 1);
    // The list scrolls by whole rows, the nearest count.
    EXPECT_EQ(top(), (step + rowHeight / 2) / rowHeight);
    // The mark goes with the page, to the row now at the top.
    EXPECT_EQ(pane->focusMark(), top());
    EXPECT_EQ(command(177), 1);
    EXPECT_EQ(top(), 0);
    EXPECT_EQ(pane->focusMark(), 0);
    // Paging down at the end of the list marks the last row.
    for (int i = 0; i < 10; ++i)
        command(176);
    // At the end the top row can move no further, so the mark goes to the last index, 39 of 40
    // rows, and not to the top row.
    EXPECT_EQ(pane->focusMark(), 39);
}

TEST_F(Fixture, AClearedPaneHidesItsListUntilRowsComeBack)
{
    pane->SetViewer(static_cast<IDispatch*>(viewer));
    ContentClearMessage clear;
    mediator.handle(clear);
    EXPECT_EQ(rows(), 0);
    EXPECT_TRUE(pane->emptyFlag());
    EXPECT_FALSE(pane->loadedFlag());
    // A child of a hidden window counts as not visible. Pane and list are both shown first, so
    // that the check after the paint can fail if the list is left standing.
    ShowWindow(pane->paneWindow(), SW_SHOW);
    ShowWindow(view(), SW_SHOW);
    InvalidateRect(pane->paneWindow(), nullptr, TRUE);
    UpdateWindow(pane->paneWindow());
    EXPECT_FALSE(IsWindowVisible(view()));
    InvalidateRect(pane->paneWindow(), nullptr, TRUE);
    // Paints a second time, now with the list already hidden; the record read below is the one of
    // this paint.
    SendMessageW(pane->paneWindow(), WM_PAINT, 0, 0);
    // String 249 in silver, centred on one line without prefixes.
    const KVTPlatform::GdiRecordPtr paint = KVTPlatform::LastPaintOf(pane->paneWindow());
    ASSERT_TRUE(paint);
    bool drawn = false;
    for (const std::string& line : paint->lines())
        drawn = drawn || (line.rfind("DrawText", 0) == 0 && line.find(" 0x825 ") != std::string::npos &&
                          line.find("#C0C0C0") != std::string::npos);
    // 0x825 above is DT_CENTER 1, DT_VCENTER 4, DT_SINGLELINE 0x20 and DT_NOPREFIX 0x800. The
    // function after the check runs only if it fails, and then lists the whole paint record.
    EXPECT_TRUE(drawn) << [&] {
        std::string all;
        for (const std::string& line : paint->lines())
            all += line + "\n";
        return all;
    }();
    ContentReplaceMessage replace(&items, true, nullptr);
    mediator.handle(replace);
    EXPECT_EQ(rows(), 3);
    EXPECT_FALSE(pane->emptyFlag());
}

TEST_F(Fixture, DrawSheetRowBoxesTheActiveRowAndStampsItsLabelIcon)
{
    pane->SetViewer(static_cast<IDispatch*>(viewer));
    // The active index matches the row drawn below, which is what brings out the box.
    processors.active = 1;
    std::vector<std::uint32_t> pixels(8 * 8, 0xFF204080);
    owned[1]->labelIcon = CreateBitmap(8, 8, 1, 32, pixels.data());
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP target = CreateCompatibleBitmap(dc, 700, 40);
    HGDIOBJ old = SelectObject(dc, target);
    DRAWITEMSTRUCT draw{};
    draw.CtlType = ODT_LISTVIEW;
    draw.itemID = 1;
    // The row is drawn from the item in itemData, while itemID gives its place in the list.
    draw.itemData = reinterpret_cast<ULONG_PTR>(owned[1].get());
    draw.hDC = dc;
    OvSheetRowPaint paint;
    paint.focus = 1;
    EXPECT_TRUE(DrawSheetRow(view(), draw, paint));
    // The lines are copied before the device context is deleted. The old bitmap goes back in
    // first, since a bitmap cannot be deleted while it is selected.
    const std::vector<std::string> lines = KVTPlatform::RecordOf(dc)->lines();
    SelectObject(dc, old);
    DeleteObject(target);
    DeleteDC(dc);
    RECT icon{};
    // For this message top carries the column on entry and left the kind of rectangle; both are
    // overwritten by the answer.
    icon.top = 1;
    icon.left = LVIR_BOUNDS;
    SendMessageW(view(), LVM_GETSUBITEMRECT, 1, reinterpret_cast<LPARAM>(&icon));
    // The icon is stretched from 8 x 8 to 12 x 12, set in by 5 and 3 pixels. A cell at 30, 20
    // gives "StretchBlt 35 23 47 35 from 8x8".
    const std::string at = "StretchBlt " + std::to_string(icon.left + 5) + " " + std::to_string(icon.top + 3) + " " +
                           std::to_string(icon.left + 17) + " " + std::to_string(icon.top + 15) + " from 8x8";
    std::vector<std::string> stamps;
    bool outline = false;
    for (const std::string& line : lines) {
        if (line.rfind(at, 0) == 0)
            stamps.push_back(line.substr(at.size()));
        if (line.rfind("Polyline", 0) == 0 && line.find("#000000") != std::string::npos)
            outline = true;
    }
    // Invert, mask, invert is the usual transparent copy. Where the mask is white the two
    // inversions cancel and the background stays; where it is black the icon's own colour is left.
    // The order matters, so the three are compared as a sequence.
    EXPECT_EQ(stamps, (std::vector<std::string>{" SRCINVERT", " SRCAND", " SRCINVERT"}));
    EXPECT_TRUE(outline); // the active section's box

}

TEST_F(Fixture, TheSelectionIsKeptInThePickSetAndRestored)
{
    pane->SetViewer(static_cast<IDispatch*>(viewer));
    LVITEMW state{};
    state.stateMask = LVIS_SELECTED;
    state.state = LVIS_SELECTED;
    // Row 2 is selected before row 0, yet the picks come out in row order.
    SendMessageW(view(), LVM_SETITEMSTATE, 2, reinterpret_cast<LPARAM>(&state));
    SendMessageW(view(), LVM_SETITEMSTATE, 0, reinterpret_cast<LPARAM>(&state));
    // A leftover entry: if the pane only added to the set, the size below would be 3.
    processors.picks.push_back(nullptr); // emptied first
    notify(NM_KILLFOCUS, -1);
    ASSERT_EQ(processors.picks.size(), 2u);
    EXPECT_EQ(reinterpret_cast<ContentBrowserItem*>(processors.picks.front()), owned[0].get());
    EXPECT_EQ(reinterpret_cast<ContentBrowserItem*>(processors.picks.back()), owned[2].get());
    // Restored from the first pick: that row selected and focused alone.
    processors.picks.reverse();
    SendMessageW(pane->paneWindow(), WM_SETFOCUS, 0, 0);
    EXPECT_EQ(pane->focusMark(), 2);
    EXPECT_EQ(SendMessageW(view(), LVM_GETITEMSTATE, 2, LVIS_SELECTED | LVIS_FOCUSED), LVIS_SELECTED | LVIS_FOCUSED);
    EXPECT_EQ(SendMessageW(view(), LVM_GETITEMSTATE, 0, LVIS_SELECTED), 0);
}

TEST_F(Fixture, FocusIsReportedAsTheContentBrowserBand)
{
    pane->SetViewer(static_cast<IDispatch*>(viewer));
    notify(NM_SETFOCUS, -1);
    notify(NM_KILLFOCUS, -1);
    // One report for each change, true on gaining the focus and false on losing it; a repeated
    // report would fail the comparison.
    EXPECT_EQ(viewer->bands, (std::vector<TestViewer::Band>{{L"CONTENTBROWSERBAND", true},
                                                             {L"CONTENTBROWSERBAND", false}}));
}

} // namespace
