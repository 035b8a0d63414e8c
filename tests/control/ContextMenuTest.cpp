/*
 * Tests the context menu object: its ordered items, the entries that share them, its binding to a
 * viewer control and the event group that Show fires. MenuGroupSink turns a fired group into lines
 * of text, so a whole shown menu is compared with one expected list. MenuTest advises that sink on
 * the fixture's control, registers the commands and gives a test its own menu, still unbound. A
 * test that expects events must call bind() first, then set command states, insert items and call
 * Show. The last test instead works on a control with a window and drives the control's own menu
 * by member names.
 */
#include "support/QueueFixture.h"
#include "support/WindowFixture.h"

#include "EnsembleViewer/control/automation/MemberCalls.h"
#include "EnsembleViewer/control/automation/ViewerEvents.h"
#include "EnsembleViewer/control/menu/ContextMenu.h"

#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::wstring>;

// Keeps each group fired to it as lines: "menu <id> <position> <flags>",
// "show CONTEXTMENU <state> <data>".
class MenuGroupSink : public OvViewerEventSink {
public:
    // A payload that is no collection leaves the count at 0 and still adds an empty group, so the
    // size of groups equals the number of calls received.
    HRESULT OnEventGroup(VARIANT data) override
    {
        Lines group;
        KVTComPtr<IOvCollection> list;
        if (data.vt == VT_UNKNOWN && data.punkVal != nullptr)
            data.punkVal->QueryInterface(IID_IOvCollection, list.outVoid());
        LONG count = 0;
        if (list)
            list->get_Count(&count);
        // The event collection counts from 1 and takes its position as a VT_I4 variant, unlike the
        // menu itself, whose positions start at 0.
        for (LONG at = 1; at <= count; ++at) {
            KVTVariant position, item;
            position.vt = VT_I4;
            position.lVal = at;
            list->Item(position, &item);
            KVTComPtr<ICreateUIMenuItem> menu;
            KVTComPtr<IOvViewerEvent_ShowUiItem> show;
            // An element that is not an object becomes "?", which makes the comparison with the
            // expected lines fail visibly instead of being dropped.
            if (item.vt != VT_DISPATCH) {
                group.push_back(L"?");
            } else if (SUCCEEDED(item.pdispVal->QueryInterface(IID_ICreateUIMenuItem, menu.outVoid()))) {
                KVTBstr id;
                menu->get_Id(id.out());
                // In these events Rollover carries the item's position in the menu and Enabled
                // carries the whole set of flags, not just on or off. The second item, enabled and
                // checked, gives "menu Root.A_CHECKMENU 1 3".
                LONG index = 0, flags = 0;
                menu->get_Rollover(&index);
                menu->get_Enabled(&flags);
                group.push_back(L"menu " + TextOf(id.get()) + L" " + std::to_wstring(index) + L" " +
                                std::to_wstring(flags));
            } else if (SUCCEEDED(item.pdispVal->QueryInterface(IID_IOvViewerEvent_ShowUiItem, show.outVoid()))) {
                KVTBstr name;
                show->get_ItemName(name.out());
                KVTVariant state, value;
                show->get_State(&state);
                show->get_Data(&value);
                group.push_back(L"show " + TextOf(name.get()) + L" " + VariantText(state) + L" " +
                                VariantText(value));
            }
        }
        groups.push_back(group);
        return S_OK;
    }
    // One element for each OnEventGroup call, in order of arrival.
    std::vector<Lines> groups;
};

KVTComPtr<CEnContextMenu> NewMenu()
{
    // Create hands its caller a reference; adopt takes that one over, so the pointer's release
    // balances it.
    return KVTComPtr<CEnContextMenu>::adopt(KVTComObject<IOvContextMenu>::Create<CEnContextMenu>());
}

struct MenuTest : ::testing::Test, QueueFixture {
    KVTComPtr<MenuGroupSink> groups =
        KVTComPtr<MenuGroupSink>::adopt(KVTComObject<IOvViewerEvents>::Create<MenuGroupSink>());
    KVTComPtr<CEnContextMenu> menu = NewMenu();

    MenuTest()
    {
        // The cookie is not kept, so this sink stays advised for the rest of the test.
        // RegisterCommands comes before any test body because state() looks its commands up in the
        // control's map.
        KVTComPtr<IConnectionPoint> point;
        control->FindConnectionPoint(IID_IOvViewerEvents, point.out());
        DWORD cookie = 0;
        point->Advise(static_cast<IOvViewerEvents*>(groups.get()), &cookie);
        control->RegisterCommands();
    }
    // The destructor body runs before the members and the fixture base are destroyed, so the menu
    // lets go of the control while the control still exists.
    ~MenuTest() override { menu->detach(); }

    // ASSERT_EQ leaves only this helper, not the test that called it, and it requires the helper
    // to return void. After a failed binding the test goes on with an unbound menu.
    void bind() { ASSERT_EQ(menu->SetViewer(static_cast<IDispatch*>(control)), S_OK); }
    // A position of -1 appends. The four arguments passed as nullptr are of no interest to these
    // tests; a test that reads a rollover text passes its own.
    void insert(const wchar_t* id, const wchar_t* command = L"PRINT", LONG at = -1, const wchar_t* rollover = nullptr)
    {
        KVTBstr idText(id), commandText(command), rolloverText(rollover);
        EXPECT_EQ(menu->InsertNewItem(at, idText, commandText, nullptr, nullptr, nullptr, nullptr, rolloverText), S_OK);
    }
    // The Ids in order.
    Lines ids()
    {
        // Reads the order through the menu's own accessors, with positions from 0 to Count - 1, so
        // a comparison checks both the number of items and their sequence.
        Lines out;
        LONG count = 0;
        menu->get_Count(&count);
        for (LONG i = 0; i < count; ++i) {
            KVTBstr id;
            menu->get_ItemName(i, id.out());
            out.push_back(TextOf(id.get()));
        }
        return out;
    }
    // Gives an empty pointer when get_Item fails as well as when the result is not a menu entry.
    // Callers therefore test the pointer before they use it.
    KVTComPtr<IOvContextMenuListEntry> entry(VARIANT index)
    {
        KVTVariant found;
        KVTComPtr<IOvContextMenuListEntry> out;
        if (SUCCEEDED(menu->get_Item(index, &found)) && found.vt == VT_DISPATCH)
            found.pdispVal->QueryInterface(IID_IOvContextMenuListEntry, out.outVoid());
        return out;
    }
    // Writes straight into the control's command map, which Show consults for the flags and
    // visibility of an item. The command must be registered already, otherwise the assertion ends
    // this helper with nothing changed.
    void state(const wchar_t* command, bool enabled, std::uint32_t value, bool visible = true)
    {
        MasterCommandMapEntry* found = control->m_commandMap.find(command);
        ASSERT_NE(found, nullptr);
        found->enabled = enabled ? 1 : 0;
        found->state = value;
        found->visible = visible ? 1 : 0;
    }
};

// VT_I2 is written through iVal, so its value must fit a SHORT. Other types go through lVal and
// must be ones that keep their value there, as VT_I4 does.
VARIANT TypedInt(VARTYPE type, LONG value)
{
    VARIANT v{};
    v.vt = type;
    if (type == VT_I2)
        v.iVal = static_cast<SHORT>(value);
    else
        v.lVal = value;
    return v;
}

} // namespace

TEST(ContextMenuFlags, FollowTheCommandAnswers)
{
    // Flag 1 stands for enabled. A check item also takes its state into account: state 2 adds 2,
    // while state 4 adds 2 and 4 together. So disabled with state 4 gives 6, and enabled with
    // state 6 gives 1 + 2 + 4 = 7.
    struct Case {
        bool enabled, check;
        std::int32_t state;
        bool cascade;
        std::int32_t flags;
    } cases[] = {
        {true, false, 0, false, 1},  {true, false, 6, false, 1}, // a plain item ignores its state
        {true, true, 2, false, 3},   {false, true, 2, false, 2},  {true, true, 6, false, 7},
        {false, true, 4, false, 6},  {true, true, 0, false, 1},   {false, false, 0, false, 0},
        {false, true, 6, true, 1},   {false, false, 0, true, 1}, // CASCADE is always 1
    };
    for (const Case& c : cases)
        EXPECT_EQ(OvContextMenuFlags(c.enabled, c.check, c.state, c.cascade), c.flags)
            << c.enabled << c.check << c.state << c.cascade;
    // The ending decides, in any mix of case, and the underscore belongs to it. An Id made of the
    // ending alone counts too.
    for (const wchar_t* id : {L"Root.A_CHECKMENU", L"Root.A_checkmenu", L"x_RadioMenu", L"_CHECKMENU"}) {
        KVTBstr text(id);
        EXPECT_TRUE(OvIsCheckMenuId(text)) << std::string(id, id + wcslen(id));
    }
    // Refused are a dot in place of the underscore, no separator, letters after the ending and an
    // empty Id. A null Id is also answered with false, so callers need no check of their own.
    for (const wchar_t* id : {L"Root.A.CHECKMENU", L"CHECKMENU", L"Root.A_CHECKMENUX", L""}) {
        KVTBstr text(id);
        EXPECT_FALSE(OvIsCheckMenuId(text)) << std::string(id, id + wcslen(id));
    }
    EXPECT_FALSE(OvIsCheckMenuId(nullptr));
}

TEST_F(MenuTest, ShowFiresOneGroupWithTheFlagsOfEachVisibleItem)
{
    // The states are set before Show because the flags are worked out from the command map at that
    // moment. PAPER, disabled with state 4 behind a radio Id, comes out as 6, and MARKUPS, enabled
    // with state 6, as 7.
    bind();
    state(L"PRINT", true, 0);
    state(L"TOOLBAR", true, 2);
    state(L"HYPERLINKS", false, 2);
    state(L"MARKUPS", true, 6);
    state(L"PAPER", false, 4);
    state(L"NEXT", true, 2);
    state(L"TILES", true, 0, false);
    insert(L"Root.X", L"PRINT");
    insert(L"Root.A_CHECKMENU", L"TOOLBAR");
    insert(L"Root.B_checkmenu", L"HYPERLINKS");
    // TILES is not visible, so this item is left out of the group but still uses up position 3.
    // The positions fired therefore jump from 2 to 4, and they remain valid indexes into the menu.
    insert(L"Root.Hidden", L"TILES");
    insert(L"Root.R_RADIOMENU", L"MARKUPS");
    insert(L"Root.S_radiomenu", L"PAPER");
    // A command that the map does not know is shown as a plain enabled item, with flags 1.
    insert(L"Root.N", L"NOSUCHCOMMAND");
    insert(L"Root.Go", L"CASCADE");
    // With a dot before CHECKMENU this is a plain item, so the state 2 of NEXT is ignored and the
    // flags are 1 rather than 3.
    insert(L"Root.A.CHECKMENU", L"NEXT");
    // The argument travels unchanged as the data of the opening line: 0x00500040 is 5242880 + 64 =
    // 5242944. The closing line has state 1 and data 0.
    EXPECT_EQ(menu->Show(0x00500040), S_OK);
    ASSERT_EQ(groups->groups.size(), 1u) << "sent: fired before Show returns";
    EXPECT_EQ(groups->groups[0],
              (Lines{L"show CONTEXTMENU i4:0 i4:5242944", L"menu Root.X 0 1", L"menu Root.A_CHECKMENU 1 3",
                     L"menu Root.B_checkmenu 2 2", L"menu Root.R_RADIOMENU 4 7", L"menu Root.S_radiomenu 5 6",
                     L"menu Root.N 6 1", L"menu Root.Go 7 1", L"menu Root.A.CHECKMENU 8 1",
                     L"show CONTEXTMENU i4:1 i4:0"}));
    // Show must leave no group open, or later events of the control would be collected into it.
    EXPECT_EQ(control->m_pendingGroup, nullptr);
}

TEST_F(MenuTest, ShowOnAnEmptyOrUnboundMenuDoesNothing)
{
    EXPECT_EQ(menu->Show(0), S_OK) << "unbound, empty";
    insert(L"Root.X");
    EXPECT_EQ(menu->Show(0), S_OK) << "unbound";
    bind();
    menu->ClearAllItems();
    EXPECT_EQ(menu->Show(0), S_OK) << "empty";
    // Pumping gives an event that was merely posted the chance to arrive, so the empty list also
    // rules out late firing.
    PumpMessages();
    EXPECT_TRUE(groups->groups.empty());
    EXPECT_EQ(control->m_pendingGroup, nullptr);
}

TEST_F(MenuTest, BindingNeedsTheViewerAndItsPrivateSide)
{
    // Another menu is a valid IDispatch but no viewer, which makes it a fitting object to be
    // refused.
    KVTComPtr<CEnContextMenu> other = NewMenu();
    EXPECT_EQ(menu->SetViewer(static_cast<IDispatch*>(other.get())), E_NOINTERFACE) << "no IOvViewer";
    EXPECT_FALSE(menu->bound());
    bind();
    EXPECT_TRUE(menu->bound());
    EXPECT_EQ(menu->SetViewer(static_cast<IDispatch*>(other.get())), E_NOINTERFACE);
    EXPECT_TRUE(menu->bound()) << "a refused viewer keeps the binding";
    // Null gives the same E_NOINTERFACE as a wrong object but does clear the binding. The return
    // value alone therefore does not tell whether the menu is still bound; bound() does.
    EXPECT_EQ(menu->SetViewer(nullptr), E_NOINTERFACE);
    EXPECT_FALSE(menu->bound());
}

TEST_F(MenuTest, IdsStayUniqueAndAnExistingIdMoves)
{
    insert(L"a");
    insert(L"b");
    insert(L"c");
    insert(L"a", L"PRINT", 1); // after the removal: b c, then before c... at 1
    EXPECT_EQ(ids(), (Lines{L"b", L"a", L"c"}));
    // Only a position inside the list is taken literally. With four items present 99 appends e,
    // and the negative -5 appends f in the same way.
    insert(L"d", L"PRINT", 0);
    insert(L"e", L"PRINT", 99);
    insert(L"f", L"PRINT", -5);
    EXPECT_EQ(ids(), (Lines{L"d", L"b", L"a", L"c", L"e", L"f"}));
    insert(L"A"); // ids are case-sensitive
    EXPECT_EQ(ids().size(), 7u);
}

TEST_F(MenuTest, ItemFindsByIdPositionOrEmptyId)
{
    // Three items: "a" at 0, one with a null Id at 1 and "c" at 2. They let the kinds of index be
    // told apart by the command or rollover text that comes back.
    insert(L"a", L"PRINT", -1, L"first");
    insert(nullptr, L"NEXT");
    insert(L"c", L"CASCADE");
    KVTBstr name(L"c");
    // The variant only borrows the text. It is a bare VARIANT that nothing clears, so name remains
    // the owner and must outlive each use of byName.
    VARIANT byName{};
    byName.vt = VT_BSTR;
    byName.bstrVal = name.get();
    KVTBstr command;
    ASSERT_TRUE(entry(byName));
    entry(byName)->get_Command(command.out());
    EXPECT_EQ(TextOf(command.get()), L"CASCADE");
    VARIANT_BOOL cascade = VARIANT_FALSE;
    entry(byName)->get_isCascade(&cascade);
    EXPECT_EQ(cascade, VARIANT_TRUE);

    // A reference to a variant is followed to the text inside it. The cases below show that this
    // holds for text only: a number accepted directly is refused behind a reference, and so is a
    // null reference.
    VARIANT reference{};
    reference.vt = VT_BYREF | VT_VARIANT;
    reference.pvarVal = &byName;
    EXPECT_TRUE(entry(reference));
    VARIANT number = TypedInt(VT_I4, 0);
    reference.pvarVal = &number;
    KVTVariant out;
    EXPECT_EQ(menu->get_Item(reference, &out), E_FAIL) << "a reference to a number";
    VARIANT real{};
    real.vt = VT_R8;
    real.dblVal = 0;
    reference.pvarVal = &real;
    EXPECT_EQ(menu->get_Item(reference, &out), E_FAIL);
    EXPECT_EQ(menu->get_Item(real, &out), E_FAIL);
    reference.pvarVal = nullptr;
    EXPECT_EQ(menu->get_Item(reference, &out), E_FAIL);

    auto atZero = entry(TypedInt(VT_I2, 0));
    ASSERT_TRUE(atZero);
    KVTBstr rollover;
    atZero->get_Rollover(rollover.out());
    EXPECT_EQ(TextOf(rollover.get()), L"first");
    // -1 is not a position here but asks for the item without an Id, which sits at position 1 and
    // has the command NEXT.
    auto empty = entry(TypedInt(VT_I4, -1));
    ASSERT_TRUE(empty) << "the first item whose Id is null";
    empty->get_Command(command.out());
    EXPECT_EQ(TextOf(command.get()), L"NEXT");
    // With three items the last position is 2, so 3 is the first one refused.
    EXPECT_EQ(menu->get_Item(TypedInt(VT_I4, 3), &out), E_FAIL);
    // The index -1 matches no position, so it is the null Id that selects the item to remove.
    menu->RemoveItem(nullptr, -1);
    EXPECT_EQ(menu->get_Item(TypedInt(VT_I4, -1), &out), E_FAIL) << "no empty Id left";
    // A failed lookup leaves the result empty, so a caller never mistakes an earlier answer for a
    // new one.
    EXPECT_EQ(out.vt, VT_EMPTY);
}

TEST_F(MenuTest, RemoveTakesWhicheverComesFirst)
{
    // RemoveItem goes through the list from the front and takes out the first item that matches
    // either the Id or the position, at most one per call. With neither matching, it still returns
    // S_OK and the list keeps its four items.
    struct Case {
        const wchar_t* id;
        LONG index;
        Lines left;
    } cases[] = {
        {L"x1", 2, {L"x0", L"x2", L"x3"}}, // the Id at 1 comes before position 2
        {L"x0", 2, {L"x1", L"x2", L"x3"}},
        {L"x3", 2, {L"x0", L"x1", L"x3"}}, // position 2 comes before the Id at 3
        {L"none", -1, {L"x0", L"x1", L"x2", L"x3"}},
        {L"none", 9, {L"x0", L"x1", L"x2", L"x3"}},
        {L"x2", -1, {L"x0", L"x1", L"x3"}},
    };
    for (const Case& c : cases) {
        // The cases share one menu, so each starts from an empty list refilled in the order x0 to
        // x3.
        menu->ClearAllItems();
        for (const wchar_t* id : {L"x0", L"x1", L"x2", L"x3"})
            insert(id);
        KVTBstr id(c.id);
        EXPECT_EQ(menu->RemoveItem(id, c.index), S_OK);
        EXPECT_EQ(ids(), c.left) << std::string(c.id, c.id + wcslen(c.id)) << " " << c.index;
    }
}

TEST_F(MenuTest, NamesIndexesAndRolloversPastTheEnd)
{
    // The start value 7 shows that -1 is really written when nothing is found; the call itself
    // reports S_OK.
    LONG index = 7;
    KVTBstr missing(L"missing");
    EXPECT_EQ(menu->get__Index(missing, &index), S_OK);
    EXPECT_EQ(index, -1) << "empty menu";
    insert(L"a", L"PRINT", -1, L"Tip");
    insert(L"b");
    KVTBstr b(L"b");
    menu->get__Index(b, &index);
    EXPECT_EQ(index, 1);
    menu->get__Index(missing, &index);
    EXPECT_EQ(index, -1);
    // With two items, 2 is the first position past the end. Reading outside the list is no error:
    // it returns S_OK and an empty text.
    for (LONG at : {2, 99, -1}) {
        KVTBstr name, tip;
        EXPECT_EQ(menu->get_ItemName(at, name.out()), S_OK);
        // The text must exist even though it is empty, so the pointer is checked separately from
        // the length.
        ASSERT_NE(name.get(), nullptr);
        EXPECT_EQ(name.length(), 0u);
        EXPECT_EQ(menu->get__RolloverText(at, tip.out()), S_OK);
        ASSERT_NE(tip.get(), nullptr);
        EXPECT_EQ(tip.length(), 0u);
    }
    KVTBstr tip;
    menu->get__RolloverText(0, tip.out());
    EXPECT_EQ(TextOf(tip.get()), L"Tip");
}

TEST_F(MenuTest, EntriesShareTheirItem)
{
    insert(L"a", L"PRINT");
    insert(L"b", L"NEXT");
    auto first = entry(TypedInt(VT_I4, 0));
    ASSERT_TRUE(first);
    KVTBstr renamed(L"z");
    EXPECT_EQ(first->put_Id(renamed), S_OK);
    EXPECT_EQ(ids(), (Lines{L"z", L"b"})) << "a put changes the menu's item in place";
    // get_Id fills a raw BSTR that belongs to the caller; attach passes it on to held, which frees
    // it at the end of the test.
    BSTR same = nullptr;
    first->get_Id(&same);
    KVTBstr held;
    held.attach(same);

    KVTBstr z(L"z");
    // From here on only the entry keeps the item alive. The checks that follow read and write it
    // without the menu being involved.
    menu->RemoveItem(z, -1);
    KVTBstr id;
    EXPECT_EQ(first->get_Id(id.out()), S_OK) << "a removed item stays with its entry";
    EXPECT_EQ(TextOf(id.get()), L"z");
    KVTBstr text(L"later");
    EXPECT_EQ(first->put_Text(text), S_OK);
    EXPECT_EQ(ids(), (Lines{L"b"})) << "and its puts change nothing in the menu";

    auto second = entry(TypedInt(VT_I4, 0));
    // Inserting an existing Id puts a new item in the list instead of rewriting the old one. The
    // entry in second was taken before and still answers NEXT, not PRINT.
    insert(L"b", L"PRINT"); // replaces b
    KVTBstr command;
    second->get_Command(command.out());
    EXPECT_EQ(TextOf(command.get()), L"NEXT") << "the replaced item";
    menu->ClearAllItems();
    second->get_Command(command.out());
    EXPECT_EQ(TextOf(command.get()), L"NEXT");
    // A null command is accepted and read back as null, not turned into an empty text.
    EXPECT_EQ(second->put_Command(nullptr), S_OK);
    second->get_Command(command.out());
    EXPECT_EQ(command.get(), nullptr);
}

TEST_F(MenuTest, AnEntryWithoutItemFailsEveryAccessor)
{
    KVTComPtr<IOvContextMenuListEntry> lone;
    // An entry created through its class id starts without an item, while those from get_Item have
    // one. This is the only way the tests here obtain such an entry.
    ASSERT_EQ(CoCreateInstance(CLSID_CEnContextMenuListEntry, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IOvContextMenuListEntry, lone.outVoid()),
              S_OK);
    KVTBstr text;
    VARIANT_BOOL cascade = VARIANT_FALSE;
    EXPECT_EQ(lone->get_Id(text.out()), E_FAIL);
    EXPECT_EQ(lone->put_Rollover(nullptr), E_FAIL);
    EXPECT_EQ(lone->get_isCascade(&cascade), E_FAIL);
    // The result depends on how far the argument gets: an entry without an item is E_FAIL, an
    // object that is no entry at all is E_NOINTERFACE. Neither adds anything to the menu.
    EXPECT_EQ(menu->InsertItem(0, static_cast<IDispatch*>(lone.get())), E_FAIL);
    EXPECT_EQ(menu->InsertItem(0, static_cast<IDispatch*>(menu.get())), E_NOINTERFACE);
    EXPECT_TRUE(ids().empty());

    insert(L"a", L"PRINT", -1, L"Tip");
    insert(L"b");
    auto source = entry(TypedInt(VT_I4, 0));
    // Neither Id is null, so the position 0 decides and "a" goes. The entry in source still holds
    // that item, and InsertItem puts it back at the front with its rollover text.
    menu->RemoveItem(nullptr, 0);
    EXPECT_EQ(menu->InsertItem(0, static_cast<IDispatch*>(source.get())), S_OK);
    EXPECT_EQ(ids(), (Lines{L"a", L"b"}));
    KVTBstr tip;
    menu->get__RolloverText(0, tip.out());
    EXPECT_EQ(TextOf(tip.get()), L"Tip");
}

TEST_F(MenuTest, AMenuTheControlLetGoNoLongerReachesIt)
{
    bind();
    insert(L"Root.X");
    // The object under test is the control's own menu, not the fixture's menu that was bound
    // above. The reference in held keeps it alive after the control has released it.
    control->_createContextMenu();
    KVTComPtr<IDispatch> held;
    ASSERT_EQ(control->get_ContextMenu(held.out()), S_OK);
    KVTComPtr<IOvContextMenu> scripted = KVTQuery<IOvContextMenu>(held.get());
    KVTBstr id(L"Root.Y"), command(L"PRINT");
    scripted->InsertNewItem(-1, id, command, nullptr, nullptr, nullptr, nullptr, nullptr);
    control->_releaseContextMenu();
    // The menu still has its item, so it is the lost binding, not an empty list, that keeps Show
    // from firing.
    EXPECT_EQ(scripted->Show(0), S_OK) << "unbound: nothing reaches the control";
    EXPECT_TRUE(groups->groups.empty());
}

// Has none of MenuTest's helpers, so the test that uses it advises its own sink and makes its own
// control.
struct MenuWindowTest : KVTTest::WindowFixture {};

// A script fills the control's own menu by name, and CONTEXTMENU shows it.
TEST_F(MenuWindowTest, AScriptFillsTheControlsMenuAndTheCommandShowsIt)
{
    auto* groups = KVTComObject<IOvViewerEvents>::Create<MenuGroupSink>();
    KVTComPtr<MenuGroupSink> hold = KVTComPtr<MenuGroupSink>::adopt(groups);
    // The control is made ahead of its window so that the sink is already listening during
    // creation. The single group expected at the end thus also shows that creation fires none.
    control = MakeControl();
    KVTComPtr<IConnectionPoint> point;
    control->FindConnectionPoint(IID_IOvViewerEvents, point.out());
    DWORD advised = 0;
    point->Advise(static_cast<IOvViewerEvents*>(groups), &advised);
    ASSERT_NE(create(), nullptr);
    KVTTest::Pump();
    KVTComPtr<IDispatch> menu;
    KVTVariant none;
    ASSERT_EQ(OvCallMember(static_cast<IDispatch*>(control), L"ContextMenu", OvGet, nullptr, 0, &none), S_OK);
    ASSERT_EQ(none.vt, VT_DISPATCH);
    menu = none.pdispVal;
    // The texts in the order InsertNewItem takes them after the position: Id first, command
    // second, rollover text last.
    KVTBstr texts[] = {KVTBstr(L"Root.Print"), KVTBstr(L"PRINT"), KVTBstr(L"_CM_PrintI"), KVTBstr(L"_CM_Print"),
                       KVTBstr(L"_CM_PrintM"), KVTBstr(L"_CM_PrintS"), KVTBstr(L"Print")};
    VARIANT arguments[8] = {};
    arguments[0] = TypedInt(VT_I4, -1);
    // The variants borrow the strings, so the texts array has to stay alive and unchanged until
    // the call returns.
    for (int i = 0; i < 7; ++i)
        arguments[i + 1] = OvBorrowedText(texts[i].get());
    ASSERT_EQ(OvCallMember(menu.get(), L"InsertNewItem", OvMethod, arguments, 8, nullptr), S_OK);
    // The assignments replace the strings that arguments 1 and 2 pointed to, so both are borrowed
    // again before the next call. The other arguments are reused as they are.
    texts[0] = KVTBstr(L"Root.Show.Toolbar_CHECKMENU");
    texts[1] = KVTBstr(L"TOOLBAR");
    arguments[1] = OvBorrowedText(texts[0].get());
    arguments[2] = OvBorrowedText(texts[1].get());
    ASSERT_EQ(OvCallMember(menu.get(), L"InsertNewItem", OvMethod, arguments, 8, nullptr), S_OK);
    KVTVariant count;
    ASSERT_EQ(OvCallMember(menu.get(), L"Count", OvGet, nullptr, 0, &count), S_OK);
    EXPECT_EQ(count.lVal, 2);
    KVTVariant item;
    VARIANT at = TypedInt(VT_I4, 1);
    ASSERT_EQ(OvCallMember(menu.get(), L"Item", OvGet, &at, 1, &item), S_OK);
    KVTVariant cascade;
    ASSERT_EQ(OvCallMember(item.pdispVal, L"isCascade", OvGet, nullptr, 0, &cascade), S_OK);
    EXPECT_EQ(cascade.boolVal, VARIANT_FALSE);

    // PRINT starts disabled without a document; TOOLBAR is toggled.
    const std::uint32_t toolbarState = command(L"TOOLBAR").state;
    const bool printEnabled = command(L"PRINT").enabled != 0;
    KVTBstr contextMenu(L"CONTEXTMENU");
    // The object commands' states need a presenter.
    ASSERT_FALSE(control->m_presenters.empty());
    control->m_currentPresenter = control->m_presenters.begin()->second;
    // The data passes through the command into the menu: 0x00200010 is 2097152 + 16 = 2097168, the
    // number in the opening line.
    EXPECT_EQ(control->ExecuteCommandEx(contextMenu, 0x00200010), S_OK);
    KVTTest::Pump();
    ASSERT_EQ(groups->groups.size(), 1u);
    // The check argument is true because the Id ends in _CHECKMENU. The flag function itself is
    // tested with fixed numbers further up.
    const std::wstring toolbar = std::to_wstring(OvContextMenuFlags(command(L"TOOLBAR").enabled != 0, true,
                                                                    static_cast<std::int32_t>(toolbarState), false));
    EXPECT_EQ(groups->groups[0], (Lines{L"show CONTEXTMENU i4:0 i4:2097168",
                                        std::wstring(L"menu Root.Print 0 ") + (printEnabled ? L"1" : L"0"),
                                        L"menu Root.Show.Toolbar_CHECKMENU 1 " + toolbar,
                                        L"show CONTEXTMENU i4:1 i4:0"}));
    // The presenter was set by hand, so it is taken back before the fixture tears the control
    // down, and the sink is disconnected while both ends exist.
    control->m_currentPresenter = nullptr;
    point->Unadvise(advised);
}
