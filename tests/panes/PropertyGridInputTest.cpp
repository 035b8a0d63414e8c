// The property grid's drawing of its rows (recorded calls), the hot row,
// the header's clicks and tip wrapping, its commands, keys and focus
// reports, on the object properties pane.

#include "EnsembleViewer/panes/PropertyPanes.h"
#include "EnsembleViewer/ui/properties/PropertyMediators.h"
#include "platform/gdi/GdiRecord.h"
#include "platform/ui/Header.h"
#include "platform/ui/Pointer.h"
#include "platform/ui/Tooltip.h"
#include "tests/panes/support/PropertySets.h"
#include "tests/platform_ui/support/MessageLog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace OvPanes;
using KVTTest::MakePropertySet;
using KVTTest::PropertyFields;

namespace {

// Fixture with three properties in two categories; each category adds a header row, which makes
// five. The strings are key, category, name, value and unit. Its helpers draw one row off screen
// and pick single facts out of the recorded calls, so tests compare text rather than pixels.
struct Input : KVTTest::GridPane {
    Input()
    {
        show({{L"Geometry", L"Geometry", L"Width", L"3.5", L"m"},
              {L"Geometry", L"Geometry", L"Height", L"2.1", L"m"},
              {L"Material", L"Material", L"Finish", L"Oak"}});
        // rows: 0 Geometry header, 1 Height, 2 Width, 3 Material header, 4 Finish
    }
    // The calls of one row's drawing.
    std::vector<std::string> draw(int row, UINT state)
    {
        HDC dc = CreateCompatibleDC(nullptr);
        HBITMAP target = CreateCompatibleBitmap(dc, 400, 40);
        HGDIOBJ old = SelectObject(dc, target);
        DRAWITEMSTRUCT item{};
        item.CtlType = ODT_LISTVIEW;
        item.itemID = static_cast<UINT>(row);
        item.itemState = state;
        item.hwndItem = list();
        item.hDC = dc;
        // An owner-drawn list asks its parent to draw, so the message goes to the pane window,
        // with the list named in hwndItem. TRUE means the pane drew the row.
        EXPECT_EQ(SendMessageW(pane->paneWindow(), WM_DRAWITEM, CPropertyCtrl2::ListId, reinterpret_cast<LPARAM>(&item)),
                  TRUE);
        // The lines are copied out here because the record belongs to the DC, which is deleted
        // below.
        std::vector<std::string> lines = KVTPlatform::RecordOf(dc)->lines();
        // A bitmap cannot be deleted while it is selected into a DC, so the old one goes back
        // first.
        SelectObject(dc, old);
        DeleteObject(target);
        DeleteDC(dc);
        return lines;
    }
    RECT cell(int row, int column) const
    {
        // LVM_GETSUBITEMRECT reads its input from the rectangle it fills: the column from top and
        // the kind of bounds from left. For column 0 the bounds are those of the whole row, so a
        // caller that needs the right edge of column 0 takes cell(row, 1).left.
        RECT r{};
        r.top = column;
        r.left = LVIR_BOUNDS;
        SendMessageW(list(), LVM_GETSUBITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&r));
        return r;
    }
    // The brushes the row's cells were filled with, in column order.
    static std::vector<std::string> fills(const std::vector<std::string>& lines)
    {
        std::vector<std::string> out;
        // rfind with position 0 is a prefix test. A FillRect line is expected to name its brush;
        // without "brush(" the substr would throw.
        for (const std::string& line : lines)
            if (line.rfind("FillRect", 0) == 0)
                out.push_back(line.substr(line.find("brush(")));
        return out;
    }
    static bool has(const std::vector<std::string>& lines, const std::string& start)
    {
        for (const std::string& line : lines)
            if (line.rfind(start, 0) == 0)
                return true;
        return false;
    }
    // Whether the row's font (the first selected) is underlined.
    static bool underlined(const std::vector<std::string>& lines)
    {
        // The search ends at the first font selected, so fonts selected later in the row, or the
        // old one put back, do not affect the answer. A row that selects no font counts as not
        // underlined.
        for (const std::string& line : lines)
            if (line.rfind("SelectObject font(", 0) == 0)
                return line.find(",underline)") != std::string::npos;
        return false;
    }
    HWND header() const { return reinterpret_cast<HWND>(SendMessageW(list(), LVM_GETHEADER, 0, 0)); }
};

std::string Brush(int colour)
{
    // The closing comma makes the number whole: the prefix for colour 1 would otherwise also match
    // colour 15. COLOR_WINDOW, which is 5, gives "brush(sys5,".
    return "brush(sys" + std::to_string(colour) + ",";
}

bool StartsAll(const std::vector<std::string>& fills, const std::vector<int>& colours)
{
    // Unequal counts fail at once, so a missing or additional fill is noticed and the loop can
    // index both vectors.
    if (fills.size() != colours.size())
        return false;
    for (std::size_t i = 0; i < fills.size(); ++i)
        if (fills[i].rfind(Brush(colours[i]), 0) != 0)
            return false;
    return true;
}

TEST_F(Input, RowsDrawInTheirViewsColours)
{
    SetFocus(list());
    // Row numbers depend on the view: row 0 is the Geometry header in the category view but a
    // property in the table view, which is why the same row and state give different colours.
    const struct Case {
        const char* what;
        bool table;
        bool focused;
        int row;
        UINT state;
        std::vector<int> colours;
    } cases[] = {
        {"a selected header row stays in the window colour", false, true, 0, ODS_SELECTED,
         {COLOR_WINDOW, COLOR_WINDOW, COLOR_WINDOW}},
        {"a selected row: column 0 the window colour", false, true, 1, ODS_SELECTED,
         {COLOR_WINDOW, COLOR_HIGHLIGHT, COLOR_HIGHLIGHT}},
        {"a selected row of a pane without the focus", false, false, 1, ODS_SELECTED,
         {COLOR_WINDOW, COLOR_BTNFACE, COLOR_BTNFACE}},
        {"the table view highlights the whole row", true, true, 0, ODS_SELECTED,
         {COLOR_HIGHLIGHT, COLOR_HIGHLIGHT, COLOR_HIGHLIGHT}},
        {"an unselected row", true, true, 1, 0, {COLOR_WINDOW, COLOR_WINDOW, COLOR_WINDOW}},
    };
    for (const Case& c : cases) {
        pane->SetTableView(c.table);
        // Focus is set anew for each case, since the colour of a selected row depends on it. The
        // selection itself comes from the state passed to draw(), not from the list.
        SetFocus(c.focused ? list() : nullptr);
        EXPECT_TRUE(StartsAll(fills(draw(c.row, c.state)), c.colours)) << c.what;
    }
    pane->SetTableView(false);
    SetFocus(list());
    // The table view shows the category in column 0.
    EXPECT_EQ(ListCellText(list(), 1, 0), L"Geometry");
}

TEST_F(Input, AHeaderRowDrawsItsBoxAndStrokesAndTheFocusRectangle)
{
    const RECT c0 = cell(0, 0), c1 = cell(0, 1);
    // The right edge is where column 1 starts, because the bounds of column 0 span the row.
    const int right = c1.left, top = c0.top, bottom = c0.bottom, left = c0.left;
    // For a cell from 0 to 19 across and 0 to 17 down, y is 18 / 2 = 9 and x is 19 / 2 = 9. The
    // box is then "Rectangle 3 3 16 15", which covers 3 to 15 across and 3 to 14 down because GDI
    // leaves out the right and bottom edges, so the strokes cross at its middle.
    const int y = (top + bottom + 1) / 2, x = (left + right) / 2;
    const std::string box = "Rectangle " + std::to_string(left + 3) + " " + std::to_string(top + 3) + " " +
                            std::to_string(right - 3) + " " + std::to_string(bottom - 2);
    const std::string minus = "LineTo " + std::to_string(left + 5) + " " + std::to_string(y) + " " +
                              std::to_string(right - 5) + " " + std::to_string(y);
    const std::string bar = "LineTo " + std::to_string(x) + " " + std::to_string(top + 5) + " " + std::to_string(x) +
                            " " + std::to_string(bottom - 4);
    // Focus without selection, so the focus rectangle is shown to depend on ODS_FOCUS alone.
    std::vector<std::string> lines = draw(0, ODS_FOCUS);
    EXPECT_TRUE(has(lines, box));
    EXPECT_TRUE(has(lines, minus));
    EXPECT_FALSE(has(lines, bar));
    RECT bounds{};
    // LVM_GETITEMRECT takes the kind of rectangle from left before overwriting it.
    bounds.left = LVIR_BOUNDS;
    SendMessageW(list(), LVM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&bounds));
    EXPECT_TRUE(has(lines, "DrawFocusRect " + std::to_string(bounds.left) + " " + std::to_string(bounds.top) + " " +
                               std::to_string(bounds.right) + " " + std::to_string(bounds.bottom)));
    // The category name in semibold beside the box; collapsed, a plus.
    bool semibold = false;
    // All three marks must be in one DrawText line; 600 is the semibold weight, so a bold or
    // regular name would not pass.
    for (const std::string& line : lines)
        semibold = semibold || (line.rfind("DrawText", 0) == 0 && line.find("\"Geometry\"") != std::string::npos &&
                                line.find(",600,") != std::string::npos);
    EXPECT_TRUE(semibold);
    clickRow(0);
    lines = draw(0, 0);
    // The horizontal stroke is there in both states; collapsing adds the vertical one.
    EXPECT_TRUE(has(lines, minus));
    EXPECT_TRUE(has(lines, bar));
}

TEST_F(Input, TheHotRowAsksForALeaveOnceAndLeavingClearsIt)
{
    const POINT at1 = rowPoint(1), at2 = rowPoint(2);
    KVTPlatform::MovePointer(list(), at1.x, at1.y);
    EXPECT_EQ(pane->hotRow(), 1);
    // TME_QUERY fills the structure with the tracking now in force instead of starting any, so
    // hwndTrack tells whether the grid asked for a leave notice.
    TRACKMOUSEEVENT query{sizeof query, TME_QUERY, nullptr, 0};
    TrackMouseEvent(&query);
    EXPECT_EQ(query.hwndTrack, list());
    EXPECT_NE(query.dwFlags & TME_LEAVE, 0u);
    EXPECT_TRUE(underlined(draw(1, 0)));
    // Moving between rows asks no more: a cancelled tracking stays off.
    TRACKMOUSEEVENT cancel{sizeof cancel, TME_LEAVE | TME_CANCEL, list(), 0};
    TrackMouseEvent(&cancel);
    // With tracking cancelled by hand, a new request on this move would show up in the query
    // below. The null window proves that none was made, although the hot row did change.
    KVTPlatform::MovePointer(list(), at2.x, at2.y);
    EXPECT_EQ(pane->hotRow(), 2);
    query = {sizeof query, TME_QUERY, nullptr, 0};
    TrackMouseEvent(&query);
    EXPECT_EQ(query.hwndTrack, nullptr);
    EXPECT_FALSE(underlined(draw(1, 0)));
    // Leaving clears it.
    SendMessageW(list(), WM_MOUSELEAVE, 0, 0);
    EXPECT_EQ(pane->hotRow(), -1);
    // Entering again after a leave has to start tracking anew, since the earlier request was
    // cancelled. The point (-50, -50) is outside the list, so this leave comes from the pointer
    // and not from a message sent by the test.
    KVTPlatform::MovePointer(list(), at1.x, at1.y);
    KVTPlatform::MovePointer(list(), -50, -50);
    KVTTest::takeLogged();
    EXPECT_EQ(pane->hotRow(), -1);
}

TEST_F(Input, AHeaderPressSortsAtOnceAndTheCategoryDividerHoldsInTheCategoryView)
{
    HWND bar = header();
    ASSERT_NE(bar, nullptr);
    const RECT name = cell(0, 1);
    // 20 pixels past the column's left edge is clear of the divider, so the press counts as a
    // click on the name column and not as a drag.
    SendMessageW(bar, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(name.left + 20, 5));
    SendMessageW(bar, WM_LBUTTONUP, 0, MAKELPARAM(name.left + 20, 5));
    // Names started ascending, so one press turns them descending and Width moves above Height
    // within Geometry. The release is sent before the check, but one sort in total is what leaves
    // the flag false.
    EXPECT_FALSE(pane->ascendingFlags()[1]);
    EXPECT_EQ(KVTTest::ListRows(list())[1], L"Geometry|Width|3.5 m");
    // Ctrl on the header does not sort.
    SendMessageW(bar, WM_LBUTTONDOWN, MK_LBUTTON | MK_CONTROL, MAKELPARAM(name.left + 20, 5));
    SendMessageW(bar, WM_LBUTTONUP, 0, MAKELPARAM(name.left + 20, 5));
    // Had the Ctrl press sorted, the flag would have flipped back to true.
    EXPECT_FALSE(pane->ascendingFlags()[1]);
    // Drags the divider at the right of column 0 by 30 pixels and returns how much the column
    // really grew. The edge is read afresh on each call, so the two drags do not depend on each
    // other.
    const auto drag = [&] {
        const int edge = static_cast<int>(SendMessageW(list(), LVM_GETCOLUMNWIDTH, 0, 0));
        SendMessageW(bar, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(edge, 5));
        SendMessageW(bar, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(edge + 30, 5));
        SendMessageW(bar, WM_LBUTTONUP, 0, MAKELPARAM(edge + 30, 5));
        return static_cast<int>(SendMessageW(list(), LVM_GETCOLUMNWIDTH, 0, 0)) - edge;
    };
    EXPECT_EQ(drag(), 0);
    pane->SetTableView(true);
    EXPECT_EQ(drag(), 30);
}

TEST_F(Input, ALongTipWrapsAtThePanesWidth)
{
    HWND tips = reinterpret_cast<HWND>(SendMessageW(list(), LVM_GETTOOLTIPS, 0, 0));
    ASSERT_NE(tips, nullptr);
    std::wstring text;
    for (int i = 0; i < 60; ++i)
        text += L"word ";
    // The handler measures the tip window's own text, 60 words of five characters with their
    // spaces, which is too long for one line of the pane.
    SetWindowTextW(tips, text.c_str());
    HDC dc = GetDC(tips);
    NMTTCUSTOMDRAW cd{};
    // Tip and header send the same notification code to the list, and the sender's window is what
    // tells them apart.
    cd.nmcd.hdr.hwndFrom = tips;
    cd.nmcd.hdr.code = static_cast<UINT>(NM_CUSTOMDRAW);
    cd.nmcd.dwDrawStage = CDDS_PREPAINT;
    cd.nmcd.hdc = dc;
    // The rectangle starts at 10 by 10, so any larger size found below was written by the handler.
    cd.nmcd.rc = {0, 0, 10, 10};
    EXPECT_EQ(SendMessageW(list(), WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&cd)), CDRF_DODEFAULT);
    ReleaseDC(tips, dc);
    RECT client{};
    GetClientRect(pane->paneWindow(), &client);
    EXPECT_EQ(cd.uDrawFlags, DT_WORDBREAK);
    EXPECT_LE(cd.nmcd.rc.right - cd.nmcd.rc.left, client.right + 15);
    // The lower bound rules out a tip wrapped far too narrow, which the upper bound alone would
    // accept.
    EXPECT_GT(cd.nmcd.rc.right - cd.nmcd.rc.left, client.right / 2);
    EXPECT_GT(cd.nmcd.rc.bottom - cd.nmcd.rc.top, 30); // several lines
    // The header's items: grey on the header colour.
    NMCUSTOMDRAW item{};
    item.hdr.hwndFrom = header();
    item.hdr.code = static_cast<UINT>(NM_CUSTOMDRAW);
    item.dwDrawStage = CDDS_PREPAINT;
    // This answer is what makes a header go on to send a notification for each item; without it
    // the items would be drawn in the default way.
    EXPECT_EQ(SendMessageW(list(), WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&item)), CDRF_NOTIFYITEMDRAW);
}

// The pane paired with a test viewer, inside a parent and a grandparent
// that log what they hear.
struct Paired : Input {
    Paired()
    {
        viewer = KVTComObject<IOvEnsembleViewer>::Create<KVTTest::TestViewer>();
        viewer->mediatorList.push_back(&mediator);
        // Pairing comes before the mediator is filled, so the rows shown by the base fixture
        // vanish first. The update afterwards gives five rows: the G header, a, b, the M header
        // and c.
        pane->SetViewer(static_cast<IDispatch*>(viewer));
        // The mediator held nothing: the pairing's refresh emptied the grid.
        EXPECT_EQ(KVTTest::ListRows(list()).size(), 0u);
        KVTComPtr<IOvPropertyCollection> set = MakePropertySet(
            {{L"G", L"G", L"a", L"1"}, {L"G", L"G", L"b", L"2"}, {L"M", L"M", L"c", L"3"}});
        PropertiesUpdatedMessage update(set.get());
        mediator.handle(update);
        grandparent = KVTTest::makeLoggingWindow(0, 0, 500, 400);
        parent = CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE, 0, 0, 450, 350, grandparent, nullptr,
                                 nullptr, nullptr);
        SetParent(pane->paneWindow(), parent);
        // Creating and reparenting windows may log messages; dropping them lets the tests count
        // from nothing.
        KVTTest::takeLogged();
    }
    ~Paired() override
    {
        // Destroying a window destroys its children too, so the pane is taken out of the tree
        // before the grandparent goes; the base fixture still needs it.
        SetParent(pane->paneWindow(), nullptr);
        DestroyWindow(grandparent);
        // The pane lets go of the viewer before the viewer is released and before the mediator
        // member is destroyed.
        pane->SetViewer(nullptr);
        viewer->Release();
    }
    // Sends the pane the notification a list view sends for a key press. It carries no modifier
    // state, so a test that wants Ctrl sets it with SetKeyDown first.
    LRESULT key(WORD code)
    {
        NMLVKEYDOWN down{};
        down.hdr.hwndFrom = list();
        down.hdr.idFrom = CPropertyCtrl2::ListId;
        down.hdr.code = static_cast<UINT>(LVN_KEYDOWN);
        down.wVKey = code;
        return SendMessageW(pane->paneWindow(), WM_NOTIFY, CPropertyCtrl2::ListId, reinterpret_cast<LPARAM>(&down));
    }
    int focusedRow() const
    {
        // Searching from -1 starts before the first row, and the answer is -1 when no row has the
        // focus.
        return static_cast<int>(SendMessageW(list(), LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED));
    }

    KVTTest::TestViewer* viewer = nullptr;
    OvUiFramework::ObjectPropertiesMediator mediator;
    HWND grandparent = nullptr, parent = nullptr;
};

TEST_F(Paired, CommandsGoToTheViewerFirstThenTheGrid)
{
    const struct Case {
        UINT id;
        int focused; // the focus row after, from none
    } moves[] = {{172, 0}, {174, 0}, {173, 4}, {184, 4}};
    LVITEMW none{};
    none.stateMask = LVIS_FOCUSED;
    for (const Case& c : moves) {
        // Item -1 addresses every row, and a zero state under the focus mask clears the focus, so
        // each case starts from none.
        SendMessageW(list(), LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&none));
        SendMessageW(pane->paneWindow(), WM_COMMAND, c.id, 0);
        EXPECT_EQ(focusedRow(), c.focused) << c.id;
        // With a focus row the command leaves it.
        SendMessageW(pane->paneWindow(), WM_COMMAND, c.id == 173 ? 172 : 173, 0);
        EXPECT_EQ(focusedRow(), c.focused) << c.id;
    }
    SendMessageW(pane->paneWindow(), WM_COMMAND, 180, 0);
    // Five rows, because the two category headers are selected along with the three properties.
    EXPECT_EQ(SendMessageW(list(), LVM_GETSELECTEDCOUNT, 0, 0), 5);
    // A viewer command answered 0 ends there.
    EXPECT_EQ(SendMessageW(pane->paneWindow(), WM_COMMAND, 902, 0), 0);
    // The exact match also shows that the grid's own commands sent above left nothing in the
    // viewer's list.
    EXPECT_EQ(viewer->commands, (std::vector<std::wstring>{L"PRINT"}));
    EXPECT_EQ(pane->SelectAllRows(), S_OK);
}

TEST_F(Paired, KeysGoThroughBothTablesAndTheRestToTheGrandparent)
{
    KVTPlatform::SetKeyDown(VK_CONTROL, true);
    EXPECT_EQ(key('A'), 0); // table 215: select all
    // The simulated key state outlasts the call, so Ctrl is released before the next keys are
    // tried.
    KVTPlatform::SetKeyDown(VK_CONTROL, false);
    EXPECT_EQ(SendMessageW(list(), LVM_GETSELECTEDCOUNT, 0, 0), 5);
    key(0x70); // table 216: F1, the viewer's HELP
    EXPECT_EQ(viewer->commands, (std::vector<std::wstring>{L"HELP"}));
    // A key found in a table stops there; the parents must not hear of F1 or of Ctrl+A.
    EXPECT_TRUE(KVTTest::takeLogged(WM_KEYDOWN).empty());
    key('Z');
    const std::vector<MSG> passed = KVTTest::takeLogged(WM_KEYDOWN);
    ASSERT_EQ(passed.size(), 1u);
    EXPECT_EQ(passed[0].hwnd, grandparent);
    EXPECT_EQ(passed[0].wParam, static_cast<WPARAM>('Z'));
    SendMessageW(pane->paneWindow(), WM_KEYUP, 'Q', 0);
    EXPECT_EQ(KVTTest::takeLogged(WM_KEYUP).size(), 1u);
}

TEST_F(Paired, FocusChangesAreReportedForThePropertiesBand)
{
    SetFocus(pane->paneWindow());
    // The pane window does not keep the focus but passes it on to its list, so keys reach the
    // rows.
    EXPECT_EQ(GetFocus(), list());
    SetFocus(grandparent);
    const std::vector<KVTTest::TestViewer::Band> expected = {{L"PROPERTIESBAND", true}, {L"PROPERTIESBAND", false}};
    // Guards the range of two taken below. Reports after the first gain and loss are left out of
    // the comparison.
    ASSERT_GE(viewer->bands.size(), 2u);
    EXPECT_EQ(std::vector<KVTTest::TestViewer::Band>(viewer->bands.begin(), viewer->bands.begin() + 2), expected);
}

} // namespace
