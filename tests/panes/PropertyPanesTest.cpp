// The three property panes over their mediators: the markup pane's split
// into grid, history and notes with its layout and history edit; the
// object pane's shutdown; the section pane's emptying and kept view state;
// the dispatch members all three share. The panes are also written as
// PNGs to build/<preset>/pictures/ for a person to look at.

#include "EnsembleViewer/panes/PropertyPanes.h"
#include "EnsembleViewer/ui/properties/PropertyMediators.h"
#include "platform/gdi/GdiRecord.h"
#include "platform/kernel/Files.h"
#include "platform/ui/Edit.h"
#include "platform/ui/Menu.h"
#include "platform/ui/ScrollBar.h"
#include "tests/panes/support/PropertySets.h"
#include "tests/support/PictureFolder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

using namespace OvPanes;
using KVTTest::ListRows;
using KVTTest::MakePropertySet;
using KVTTest::NamesOf;
using KVTTest::PropertyFields;

namespace {

// A pane of class Pane paired with its mediator in a test viewer.
template <class Pane, class Interface, class Mediator>
struct PanePair {
    // The mediator joins the viewer's list before SetViewer runs, because the viewer is the pane's
    // one way to it; joined later, the sets sent by the tests would not reach the pane.
    // InPlaceActivate comes before size and ShowWindow, since both need the pane's window.
    PanePair()
    {
        KVTTest::EnsurePropertyClasses();
        KVTPlatform::ResetClipboard();
        viewer = KVTComObject<IOvEnsembleViewer>::Create<KVTTest::TestViewer>();
        viewer->mediatorList.push_back(&mediator);
        pane = KVTComObject<Interface>::template Create<Pane>(resources.handle);
        pane->InPlaceActivate(nullptr);
        pane->SetViewer(static_cast<IDispatch*>(viewer));
        size(400, 300);
        ShowWindow(pane->paneWindow(), SW_SHOW);
    }
    // The pane is released before the viewer. The mediator and the resource module are members, so
    // they are destroyed after this body and outlive both releases. Clearing the clipboard again
    // keeps text copied in one test out of the next.
    ~PanePair()
    {
        pane->Release();
        viewer->Release();
        KVTPlatform::ResetClipboard();
    }
    // Hands the set to the mediator and not to the pane, so a pane that has left the mediator
    // hears nothing of it. The local pointer drops its reference on return; whatever the pane
    // still shows afterwards must rest on a reference or copy of its own.
    void send(const std::vector<PropertyFields>& rows)
    {
        KVTComPtr<IOvPropertyCollection> set = MakePropertySet(rows);
        PropertiesUpdatedMessage message(set.get());
        mediator.handle(message);
    }
    // cx and cy are the outer size of the window. SWP_NOMOVE leaves the two zeros before them
    // without effect.
    void size(int cx, int cy) { SetWindowPos(pane->paneWindow(), nullptr, 0, 0, cx, cy, SWP_NOMOVE | SWP_NOZORDER); }
    HWND item(int id) const { return GetDlgItem(pane->paneWindow(), id); }
    // GetWindowRect answers in screen coordinates. Mapping from the null window, which stands for
    // the screen, turns both corners (hence the count of 2) into the pane's client coordinates, so
    // the layout checks do not depend on where the pane lies.
    RECT placed(int id) const
    {
        RECT r{};
        GetWindowRect(item(id), &r);
        MapWindowPoints(nullptr, pane->paneWindow(), reinterpret_cast<POINT*>(&r), 2);
        return r;
    }

    // Declared first, so it is loaded before the other members and freed after them; the
    // constructor needs its handle to create the pane.
    KVTTest::ResourceModule resources;
    Mediator mediator;
    KVTTest::TestViewer* viewer = nullptr;
    Pane* pane = nullptr;
};

using MarkupPane = PanePair<CMarkupPropertiesCtrl, IMarkupPropertiesCtrl2, OvUiFramework::MarkupPropertiesMediator>;
using ObjectPane = PanePair<CObjectPropertiesCtrl, IObjectPropertiesCtrl2, OvUiFramework::ObjectPropertiesMediator>;
using SectionPane = PanePair<CSectionPropertiesCtrl, ISectionPropertiesCtrl2, OvUiFramework::SectionPropertiesMediator>;

// Reads at most 4095 characters, as the last place is for the terminator; a longer text comes back
// cut.
std::wstring Text(HWND window)
{
    wchar_t text[4096] = {};
    GetWindowTextW(window, text, 4096);
    return text;
}

// Two ordinary rows, then the history, then the notes. The tests reach the history by position as
// Markup[2], so a new entry must not go before it.
const std::vector<PropertyFields> Markup = {
    {L"Markup", L"Markup", L"Author", L"J. Smith"},
    {L"Markup", L"Markup", L"Status", L"For Review"},
    {L"History", L"Markup", L"History", L"Created 2024-03-01 by J. Smith.\r\nReviewed 2024-03-04."},
    {L"Notes", L"Markup", L"Notes", L"[J. Smith, 2024-03-01]\r\nCheck the door swing."}};

TEST(MarkupProperties, TwoPropertiesWithHistoryAndNotesShowTwoRowsTheHistoryAndTheNote)
{
    MarkupPane p;
    p.send(Markup);
    // The history and the notes are taken out of the set before the grid gets it: of the four
    // properties sent, two stay.
    EXPECT_EQ(NamesOf(p.pane->heldProperties()), (std::vector<std::wstring>{L"Author", L"Status"}));
    EXPECT_EQ(ListRows(p.pane->gridList()).size(), 3u); // the header row and two
    EXPECT_EQ(Text(p.item(CMarkupPropertiesCtrl::HistoryEditId)), Markup[2].value);
    EXPECT_EQ(Text(p.item(CMarkupPropertiesCtrl::NotesId)), L"Check the door swing.");
    EXPECT_TRUE(IsWindowEnabled(p.item(CMarkupPropertiesCtrl::NotesId)));
    EXPECT_TRUE(p.pane->historyShown());
    EXPECT_TRUE(IsWindowVisible(p.item(CMarkupPropertiesCtrl::HistoryLabelId)));
    EXPECT_TRUE(IsWindowVisible(p.item(CMarkupPropertiesCtrl::HistoryEditId)));
    // The label and the history sit under the grid.
    const RECT list = p.placed(CPropertyCtrl2::ListId), label = p.placed(CMarkupPropertiesCtrl::HistoryLabelId),
               edit = p.placed(CMarkupPropertiesCtrl::HistoryEditId);
    // Both gaps are 5 pixels. A grid ending at 60 puts the label at 65, and a label ending at 80
    // puts the history at 85.
    EXPECT_EQ(label.top, list.bottom + 5);
    EXPECT_EQ(edit.top, label.bottom + 5);
    EXPECT_EQ(edit.left, 4);
}

// The header ends at the first closing bracket that a line break follows. In the first case it is
// 9 characters long and the break 2, so the shown text starts at index 11. In the second case a
// later bracket before a line break stays in the text. A value without such a header is shown
// whole, even one shorter than the three characters looked for.
TEST(MarkupProperties, NotesShowTheTextAfterTheirHeaderAndASetWithoutNotesEmptiesTheBox)
{
    MarkupPane p;
    const struct Case {
        std::wstring value, shown;
    } cases[] = {{L"[A, 2024]\r\nThe note", L"The note"},
                 {L"[A]\r\nfirst]\r\nsecond", L"first]\r\nsecond"},
                 {L"no header here", L"no header here"},
                 {L"ab", L"ab"},
                 {L"", L""}};
    for (const Case& c : cases) {
        p.send({{L"k", L"Markup", L"Label", L"x"}, {L"Notes", L"Markup", L"Notes", c.value}});
        EXPECT_EQ(Text(p.item(CMarkupPropertiesCtrl::NotesId)), c.shown);
    }
    // Fills the box first, so that the next set has something to empty.
    p.send({{L"k", L"Markup", L"Label", L"x"}, {L"Notes", L"Markup", L"Notes", L"[A]\r\nkept?"}});
    // Without a Notes property the box must not keep the last text. The lower case history stays
    // an ordinary row, so the special names are matched by case.
    p.send({{L"k", L"Markup", L"Label", L"y"}, {L"n", L"Markup", L"history", L"lower case"}});
    EXPECT_EQ(Text(p.item(CMarkupPropertiesCtrl::NotesId)), L"");
    // The row sent last comes first, and by character code L would go before h; the held order
    // therefore ignores case.
    EXPECT_EQ(NamesOf(p.pane->heldProperties()), (std::vector<std::wstring>{L"history", L"Label"}));
}

TEST(MarkupProperties, AnEmptySetHidesTheHistoryAndTheGridAndPaintsTheEmptyText)
{
    MarkupPane p;
    p.send(Markup);
    p.send({});
    EXPECT_FALSE(p.pane->historyShown());
    EXPECT_FALSE(IsWindowVisible(p.item(CMarkupPropertiesCtrl::HistoryLabelId)));
    EXPECT_FALSE(IsWindowVisible(p.item(CMarkupPropertiesCtrl::HistoryEditId)));
    // UpdateWindow paints only if part of the window is invalid, and returns after the paint. The
    // grid's visibility and the record read below thus belong to a paint made after the set became
    // empty.
    InvalidateRect(p.pane->paneWindow(), nullptr, TRUE);
    UpdateWindow(p.pane->paneWindow());
    EXPECT_FALSE(IsWindowVisible(p.pane->gridList()));
    const KVTPlatform::GdiRecordPtr paint = KVTPlatform::LastPaintOf(p.pane->paneWindow());
    ASSERT_NE(paint, nullptr);
    // The empty pane's text claims only that it lists nothing: a section
    // may well be shown.
    bool empty = false;
    for (const std::string& line : paint->lines())
        empty = empty || (line.rfind("DrawText", 0) == 0 && line.find("\"There is nothing to show.\"") != std::string::npos &&
                          line.find("#C0C0C0") != std::string::npos);
    EXPECT_TRUE(empty);
}

// One pane takes the three histories in turn, so the last case shows that a bar once shown goes
// away again. The long text is 80 times 40, so 3200 characters without a line break: it needs the
// bar through wrapping alone.
TEST(MarkupProperties, ALongHistoryShowsTheBarAShortOneNot)
{
    MarkupPane p;
    std::wstring longText;
    for (int i = 0; i < 80; ++i)
        longText += L"Revised by the reviewer on a later day. ";
    const struct Case {
        std::wstring history;
        bool bar;
    } cases[] = {{L"Created.", false}, {longText, true}, {L"Short again.", false}};
    for (const Case& c : cases) {
        p.send({{L"k", L"Markup", L"Label", L"x"}, {L"History", L"Markup", L"History", c.history}});
        const auto style = GetWindowLongPtrW(p.item(CMarkupPropertiesCtrl::HistoryEditId), GWL_STYLE);
        EXPECT_EQ((style & WS_VSCROLL) != 0, c.bar) << c.history.size();
    }
}

// When the label and the history no longer fit under the full grid, the grid gives up height in
// steps of whole rows and the parts below move up with it, keeping their gap.
TEST(MarkupProperties, APaneTooLowGivesUpWholeGridRows)
{
    MarkupPane p;
    std::vector<PropertyFields> rows;
    for (int i = 0; i < 8; ++i)
        rows.push_back({L"k" + std::to_wstring(i), L"Markup", L"Row " + std::to_wstring(i), L"v"});
    rows.push_back({L"History", L"Markup", L"History", L"Created."});
    p.send(rows);
    HWND list = p.pane->gridList();
    // A count of -1 asks for all rows, and 0xFFFF twice for the list's present size. The height is
    // in the high word of the answer; it is what the grid takes when nothing has to be given up.
    const int full = HIWORD(static_cast<std::uintptr_t>(
        SendMessageW(list, LVM_APPROXIMATEVIEWRECT, static_cast<WPARAM>(-1), MAKELPARAM(0xFFFF, 0xFFFF))));
    RECT row{};
    // The message reads from left which rectangle is wanted and then overwrites it, so this must
    // be set before the call.
    row.left = LVIR_BOUNDS;
    SendMessageW(list, LVM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&row));
    // A row given up costs its height plus 1 pixel. With rows of 17 a step is 18, and a grid short
    // of three rows is 54 lower than the full one.
    const int step = row.bottom - row.top + 1;
    const struct Case {
        int height;
        bool whole; // the grid keeps its full height
    } cases[] = {{400, true}, {300, true}, {150, false}, {90, false}, {40, false}};
    for (const Case& c : cases) {
        p.size(400, c.height);
        const RECT placed = p.placed(CPropertyCtrl2::ListId);
        const int listH = placed.bottom - placed.top;
        if (c.whole) {
            EXPECT_EQ(listH, full) << c.height;
        } else {
            EXPECT_LT(listH, full) << c.height;
            // Zero is accepted on its own, since the full height need not be a multiple of the
            // step.
            EXPECT_TRUE(listH == 0 || (full - listH) % step == 0) << c.height << " " << listH;
        }
        EXPECT_EQ(IsWindowVisible(list) != FALSE, listH > 0) << c.height;
        const RECT edit = p.placed(CMarkupPropertiesCtrl::HistoryEditId);
        EXPECT_EQ(edit.top, p.placed(CMarkupPropertiesCtrl::HistoryLabelId).bottom + 5) << c.height;
    }
}

TEST(MarkupProperties, TheHistoryNeverKeepsTheFocusAndItsMenuCopiesAndSelectsAll)
{
    MarkupPane p;
    p.send(Markup);
    HWND edit = p.item(CMarkupPropertiesCtrl::HistoryEditId);
    SetFocus(edit);
    EXPECT_NE(GetFocus(), edit);
    const std::wstring& history = Markup[2].value;
    // The script answers the coming menus in this order, one for each WM_CONTEXTMENU sent below:
    // first select all, then copy.
    KVTPlatform::ScriptPopupMenus({OvRes::CmdSelectAll, OvRes::CmdCopy});
    SendMessageW(edit, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(edit), MAKELPARAM(20, 20));
    // The start values differ from the expected ones, 0 and the length of the text, so an
    // EM_GETSEL without an answer cannot pass.
    DWORD start = 1, end = 0;
    SendMessageW(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    EXPECT_EQ(start, 0u);
    EXPECT_EQ(end, history.size());
    // The end is exclusive: this selects characters 8 to 17, the ten after "Created ".
    SendMessageW(edit, EM_SETSEL, 8, 18);
    SendMessageW(edit, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(edit), MAKELPARAM(20, 20));
    EXPECT_EQ(KVTPlatform::ClipboardText().value_or(L"(none)"), history.substr(8, 10));
    const std::vector<KVTPlatform::PopupMenuCall> calls = KVTPlatform::PopupMenuCalls();
    ASSERT_EQ(calls.size(), 2u);
    // With TPM_RETURNCMD the choice comes back as the result of the menu call and is not sent as a
    // command, so the code that opens the menu has to act on it.
    EXPECT_EQ(calls[0].flags, TPM_RETURNCMD | TPM_RIGHTBUTTON);
    EXPECT_EQ(KVTPlatform::LiveMenus(), 0u);
    KVTPlatform::ResetPopupMenus();
    // Command 170 on the history copies its selection; an empty one copies nothing.
    SendMessageW(edit, EM_SETSEL, 0, 7);
    SendMessageW(edit, WM_COMMAND, 170, 0);
    EXPECT_EQ(KVTPlatform::ClipboardText().value_or(L"(none)"), history.substr(0, 7));
    // Equal start and end make an empty selection. The clipboard must still hold the seven
    // characters of the copy before, not an empty text.
    SendMessageW(edit, EM_SETSEL, 3, 3);
    SendMessageW(edit, WM_COMMAND, 170, 0);
    EXPECT_EQ(KVTPlatform::ClipboardText().value_or(L"(none)"), history.substr(0, 7));
}

TEST(ObjectProperties, ShutdownDetachesAndKeepsTheRows)
{
    ObjectPane p;
    p.send({{L"G", L"G", L"Width", L"3"}});
    EXPECT_EQ(ListRows(p.pane->gridList()).size(), 2u);
    AppShutdownMessage shutdown;
    p.mediator.handle(shutdown);
    EXPECT_EQ(p.pane->viewerReference(), nullptr);
    EXPECT_EQ(ListRows(p.pane->gridList()).size(), 2u);
    // An empty set would clear the grid if the pane still listened. That the header and the Width
    // row stay shows that it has left the mediator as well as the viewer.
    p.send({});
    EXPECT_EQ(ListRows(p.pane->gridList()).size(), 2u);
}

TEST(SectionProperties, ShutdownEmptiesFirstAndTheSortAndCollapsedCategoriesOutliveASwitch)
{
    SectionPane p;
    p.send({{L"Sheet", L"Sheet", L"Title", L"Ground floor"},
            {L"Sheet", L"Sheet", L"Scale", L"1:100"},
            {L"Paper", L"Paper", L"Size", L"A1"}});
    HWND list = p.pane->gridList();
    // The list reports a column click to its parent, so the test sends that record to the pane
    // itself. iItem is -1 because the click belongs to no row.
    NMLISTVIEW click{};
    click.hdr.hwndFrom = list;
    click.hdr.idFrom = CPropertyCtrl2::ListId;
    click.hdr.code = static_cast<UINT>(LVN_COLUMNCLICK);
    click.iItem = -1;
    click.iSubItem = 1;
    SendMessageW(p.pane->paneWindow(), WM_NOTIFY, CPropertyCtrl2::ListId, reinterpret_cast<LPARAM>(&click));
    RECT header{};
    header.left = LVIR_BOUNDS;
    SendMessageW(list, LVM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&header)); // the Paper header row
    SendMessageW(list, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(header.left + 40, header.top + 2));
    // Another section.
    p.send({{L"Sheet", L"Sheet", L"Alpha", L"1"}, {L"Sheet", L"Sheet", L"Omega", L"2"}, {L"Paper", L"Paper", L"Size", L"A3"}});
    // Paper's Size row is absent because the category is still collapsed, and Omega stands before
    // Alpha because the descending order still holds. The categories themselves stay in ascending
    // order.
    EXPECT_EQ(ListRows(list), (std::vector<std::wstring>{std::wstring(L"Paper|") + CategoryMarker + L"| ",
                                                         std::wstring(L"Sheet|") + CategoryMarker + L"| ",
                                                         L"Sheet|Omega|2", L"Sheet|Alpha|1"}));
    AppShutdownMessage shutdown;
    p.mediator.handle(shutdown);
    // Here the set is dropped along with the viewer, whereas the object pane keeps its rows on
    // shutdown.
    EXPECT_EQ(p.pane->heldProperties(), nullptr);
    EXPECT_EQ(p.pane->viewerReference(), nullptr);
}

TEST(PropertyPanes, TableViewIsWrittenNeverRead)
{
    ObjectPane object;
    SectionPane section;
    MarkupPane markup;
    IDispatch* panes[] = {static_cast<IDispatch*>(object.pane), static_cast<IDispatch*>(section.pane),
                          static_cast<IDispatch*>(markup.pane)};
    // Same order as the array above, so index i is one pane seen both ways. The property cannot be
    // read through dispatch, so the effect of the put has to be read from the implementation.
    CPropertyCtrl2* grids[] = {object.pane, section.pane, markup.pane};
    for (int i = 0; i < 3; ++i) {
        LPOLESTR name = const_cast<LPOLESTR>(L"TableView");
        DISPID id = 0;
        ASSERT_EQ(panes[i]->GetIDsOfNames(GUID_NULL, &name, 1, 0, &id), S_OK);
        VARIANT result;
        VariantInit(&result);
        DISPPARAMS none{};
        EXPECT_EQ(panes[i]->Invoke(id, GUID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr), E_NOTIMPL);
        VARIANT on;
        VariantInit(&on);
        on.vt = VT_BOOL;
        on.boolVal = VARIANT_TRUE;
        // The value travels as one positional argument: 1 counts the arguments, 0 the named ones.
        DISPPARAMS put{&on, nullptr, 1, 0};
        EXPECT_EQ(panes[i]->Invoke(id, GUID_NULL, 0, DISPATCH_PROPERTYPUT, &put, nullptr, nullptr, nullptr), S_OK);
        EXPECT_TRUE(grids[i]->tableView());
    }
}

TEST(PropertyPanes, PicturesOfTheThreePanes)
{
    ObjectPane object;
    SectionPane section;
    MarkupPane markup;
    object.send({{L"Geometry", L"Geometry", L"Width", L"900", L"mm"},
                 {L"Geometry", L"Geometry", L"Height", L"2100", L"mm"},
                 {L"Geometry", L"Geometry", L"Area", L"1.89", L"m2"},
                 {L"Identity", L"Identity", L"Mark", L"D-12"},
                 {L"Identity", L"Identity", L"Type", L"Single leaf, fire rated"},
                 {L"Material", L"Material", L"Finish", L"Oak veneer"}});
    // The hot row under the pointer and a selected row.
    LVITEMW state{};
    // The mask names the bits the message may change; bits outside it are ignored. Row 2 is Height
    // both in the order sent and by name, below the Geometry header and one other row.
    state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    state.state = LVIS_SELECTED | LVIS_FOCUSED;
    SendMessageW(object.pane->gridList(), LVM_SETITEMSTATE, 2, reinterpret_cast<LPARAM>(&state));
    RECT hot{};
    hot.left = LVIR_BOUNDS;
    // Geometry takes rows 0 to 3 and the Identity header row 4, so row 5 is Mark.
    SendMessageW(object.pane->gridList(), LVM_GETITEMRECT, 5, reinterpret_cast<LPARAM>(&hot));
    SendMessageW(object.pane->gridList(), WM_MOUSEMOVE, 0, MAKELPARAM(hot.left + 40, hot.top + 3));
    section.send({{L"Sheet", L"Sheet", L"Title", L"Ground floor plan"},
                  {L"Sheet", L"Sheet", L"Number", L"A-101"},
                  {L"Paper", L"Paper", L"Size", L"841.0 x 594.0", L"mm"},
                  {L"Paper", L"Paper", L"Orientation", L"Landscape"}});
    RECT paper{};
    paper.left = LVIR_BOUNDS;
    SendMessageW(section.pane->gridList(), LVM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&paper));
    // A press on the Paper header collapses it, so the picture has a closed category above an open
    // one.
    SendMessageW(section.pane->gridList(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(paper.left + 40, paper.top + 2));
    markup.send(Markup);
    const struct {
        HWND window;
        const wchar_t* name;
    } shots[] = {{object.pane->paneWindow(), L"/panes-object-properties.png"},
                 {section.pane->paneWindow(), L"/panes-section-properties.png"},
                 {markup.pane->paneWindow(), L"/panes-markup-properties.png"}};
    for (const auto& shot : shots) {
        // Paints once more before the shot, so that the selected, hot and collapsed states set
        // above are in the picture.
        InvalidateRect(shot.window, nullptr, TRUE);
        UpdateWindow(shot.window);
        const std::wstring path = KVTPlatform::WidePath(KVTTest::PictureFolder()) + shot.name;
        EXPECT_TRUE(KVTPlatform::WriteWindowPng(shot.window, path.c_str()));
    }
}

} // namespace
