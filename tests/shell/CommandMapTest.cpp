/*
 * Exercises the command maps and the dispatch of a command through them. Entries from separate
 * CommandMap sources are merged by name into a MasterCommandMap, which holds the enabled, visible
 * and state values, announces changes to registered handlers and can write values back to a
 * source. OvRunCommand resolves an id through the master and then walks the sources' handlers
 * until one sets the handled flag. The id map is filled by adding entries and not by addSource,
 * which decides how several tests set up their commands.
 */
#include "EnsembleViewer/shell/commands/CommandMessages.h"
#include "EnsembleViewer/shell/commands/Commands.h"
#include "EnsembleViewer/shell/commands/LogRecord.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

// Listens for the three kinds of update message and turns each into one text line, so a test can
// compare both what was announced and in which order.
struct Heard : CommandShowUpdatedMessage::Handler,
               CommandEnableUpdatedMessage::Handler,
               CommandStateUpdatedMessage::Handler {
    std::vector<std::string> lines;
    explicit Heard(MasterCommandMap& map)
    {
        // The three Handler bases are distinct types, so the cast states which kind of message is
        // being registered.
        map.registerMessageHandler(static_cast<CommandShowUpdatedMessage::Handler*>(this));
        map.registerMessageHandler(static_cast<CommandEnableUpdatedMessage::Handler*>(this));
        map.registerMessageHandler(static_cast<CommandStateUpdatedMessage::Handler*>(this));
    }
    static std::string text(const KVTCore::KVTString& s) { return KVTCore::KVTStringToUTF8(s); }
    KVTApplicationFramework::KVTAppMessage::Response* handle(CommandShowUpdatedMessage& m) override
    {
        lines.push_back("show " + text(m.command()) + " " + std::to_string(m.visible()));
        return nullptr;
    }
    KVTApplicationFramework::KVTAppMessage::Response* handle(CommandEnableUpdatedMessage& m) override
    {
        lines.push_back("enable " + text(m.command()) + " " + std::to_string(m.enabled()));
        return nullptr;
    }
    KVTApplicationFramework::KVTAppMessage::Response* handle(CommandStateUpdatedMessage& m) override
    {
        lines.push_back("state " + text(m.command()) + " " + std::to_string(m.state()));
        return nullptr;
    }
};

// The default source 102 is the one the tests use for presenter and grid entries; entries of the
// control's own map pass 101.
std::unique_ptr<CommandMapEntry> record(const wchar_t* name, std::int32_t id, std::int32_t source = 102,
                                        CommandHandler handler = nullptr)
{
    auto r = CommandMapEntry::make(name, id, handler);
    r->source = source;
    return r;
}

// The variant borrows the string without copying it, so the BSTR must outlive it and the variant
// must not be cleared.
VARIANT bstrVariant(BSTR text)
{
    VARIANT v{};
    v.vt = VT_BSTR;
    v.bstrVal = text;
    return v;
}

} // namespace

TEST(CommandMap, AddOfAKnownNameReplacesAndTheIdMapKeepsTheFirstName)
{
    MasterCommandMap master;
    master.add(L"ZOOM", *record(L"ZOOM", 500));
    MasterCommandMapEntry* held = master.find(L"ZOOM"); // as a script proxy holds it
    auto second = record(L"ZOOM", 501);
    second->text = L"tip";
    // Adding a known name copies the values into the existing entry instead of replacing the
    // object, so pointers taken earlier stay valid.
    master.add(L"ZOOM", *second);
    master.add(L"PAN", *record(L"PAN", 500));
    EXPECT_EQ(master.find(L"ZOOM"), held); // same object, new values
    EXPECT_EQ(held->id, 501);
    EXPECT_EQ(held->text, L"tip");
    EXPECT_EQ(held->enabled, 0);
    EXPECT_EQ(held->state, 0u);
    // Id 500 went to ZOOM first. It stays there although ZOOM has since moved to 501 and PAN was
    // added with 500.
    EXPECT_EQ(*master.nameOfId(500), L"ZOOM");
    EXPECT_EQ(*master.nameOfId(501), L"ZOOM");
    CommandMap presenter;
    presenter.add(L"ZOOM", record(L"ZOOM", 502));
    master.addSource(&presenter, 102, false, true);
    EXPECT_EQ(master.find(L"ZOOM"), held); // section activation keeps it too
    EXPECT_EQ(held->id, 502);
    EXPECT_EQ(master.nameOfId(502), nullptr); // the id map is not changed
}

TEST(CommandMap, AddSourceWithResetLeavesEnabledVisibleToggledSilently)
{
    MasterCommandMap master;
    Heard heard(master);
    CommandMap own;
    // Registration fills both maps, but the master's entries stay disabled until the source is
    // added with reset.
    ASSERT_EQ(RegisterCommands(own, master, {}), S_OK);
    EXPECT_FALSE(master.find(L"OPEN")->enabled);
    ASSERT_EQ(master.addSource(&own, OvCommandSourceControl, true, false), S_OK);
    for (const OvCommandRow& row : OvControlCommands()) {
        const MasterCommandMapEntry* entry = master.find(row.name);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->enabled, 1);
        EXPECT_EQ(entry->visible, 1);
        EXPECT_EQ(entry->state, 2u);
        EXPECT_EQ(entry->source, 101);
    }
    // The reset changes all these entries without a single message, so listeners cannot rely on
    // messages to learn the initial values.
    EXPECT_TRUE(heard.lines.empty());
    EXPECT_EQ(master.primarySource(), &own);
    CommandMap empty;
    // A null or empty map is refused and does not become the secondary source.
    EXPECT_EQ(master.addSource(&empty, 102, false, true), E_INVALIDARG);
    EXPECT_EQ(master.addSource(nullptr, 102, false, true), E_INVALIDARG);
    EXPECT_EQ(master.secondarySource(), nullptr);
    EXPECT_EQ(master.addAll(&empty), E_INVALIDARG);
}

TEST(CommandMap, ALockedEntryIgnoresEnablingAndStillAnnouncesVisibility)
{
    MasterCommandMap master;
    CommandMap own;
    own.add(L"PRINT", record(L"PRINT", 902, 101));
    own.add(L"OPEN", record(L"OPEN", 901, 101));
    master.addAll(&own);
    master.addSource(&own, 101, true, false);
    // Created after the setup calls, so it hears only the changes below.
    Heard heard(master);
    // Blocking, the control's idiom.
    master.setLocked(L"PRINT", false);
    // The lock follows the disabling. From then on the entry stays at 0, and SetEnabled(true) is
    // ignored without a message.
    master.setDisabled(L"PRINT", true);
    master.setLocked(L"PRINT", true);
    MasterCommandMapEntry* print = master.find(L"PRINT");
    print->SetEnabled(true, true);
    EXPECT_EQ(print->enabled, 0);
    print->SetVisible(false, true);
    // The lock does not cover the state: 6 is stored, and false as the second argument keeps it
    // silent.
    print->SetState(6, false);
    EXPECT_EQ(print->state, 6u);
    EXPECT_TRUE(master.isLocked(L"PRINT"));
    EXPECT_FALSE(master.isLocked(L"NOSUCH"));
    master.setDisabled(L"NOSUCH", true); // nothing
    // The first line comes from setDisabled and the second from SetVisible; the ignored enabling
    // and the silent state change add nothing.
    EXPECT_EQ(heard.lines, (std::vector<std::string>{"enable PRINT 0", "show PRINT 0"}));
    heard.lines.clear();
    // The source number is changed in the control's map and reaches the master with the next
    // addSource. disableSource(102) then matches OPEN but not PRINT, which still carries 101.
    own.find(L"OPEN")->source = 102;
    master.addSource(&own, 101, false, false);
    master.disableSource(102);
    EXPECT_EQ(heard.lines, (std::vector<std::string>{"enable OPEN 0"}));
}

TEST(CommandMap, WriteBackTriesThePrimaryFirst)
{
    MasterCommandMap master;
    CommandMap own, presenter;
    own.add(L"ZOOM", record(L"ZOOM", 1, 101));
    presenter.add(L"ZOOM", record(L"ZOOM", 1));
    presenter.add(L"PAN", record(L"PAN", 2));
    master.addSource(&own, 101, true, false);
    master.addSource(&presenter, 102, false, false);
    MasterCommandMapEntry values;
    values.enabled = 0;
    values.visible = 1;
    values.state = 4;
    // ZOOM is in both sources, and the write stops at the primary, so the presenter's copy keeps
    // its state 2.
    EXPECT_EQ(master.writeBack(L"ZOOM", &values), S_OK);
    EXPECT_EQ(own.find(L"ZOOM")->state, 4u);
    EXPECT_EQ(own.find(L"ZOOM")->enabled, 0);
    EXPECT_EQ(presenter.find(L"ZOOM")->state, 2u); // untouched
    // PAN is missing from the primary, so the write falls through to the secondary source.
    EXPECT_EQ(master.writeBack(L"PAN", &values), S_OK);
    EXPECT_EQ(presenter.find(L"PAN")->state, 4u);
    EXPECT_EQ(master.writeBack(L"NOSUCH", &values), E_FAIL);
    EXPECT_EQ(master.writeBack(L"", &values), E_INVALIDARG);
    EXPECT_EQ(master.writeBack(L"PAN", nullptr), E_INVALIDARG);
}

// A string index is an exact, case-sensitive name; an integer index is a zero-based position in
// name order. Both VT_I2 and VT_I4 are taken, while a double or an integer by reference finds
// nothing.
TEST(CommandMap, FindByVariant)
{
    CommandMap map;
    // Sorted by name, ABOUT is at 0, PAN at 1 and ZOOM at 2, so index 2 finds id 1 and index 3 is
    // past the end.
    map.add(L"ZOOM", record(L"ZOOM", 1)); // registered first, sorts last
    map.add(L"ABOUT", record(L"ABOUT", 2));
    map.add(L"PAN", record(L"PAN", 3));
    map.add(L"PAN", record(L"PAN", 4)); // the first stays
    KVTBstr pan(L"PAN");
    KVTBstr missing(L"pan");
    VARIANT inner = bstrVariant(pan.get());
    LONG number = 0;
    // A variant by reference is followed to a string but not to a number, so this one finds
    // nothing although its value 0 would be a valid position.
    VARIANT i4Inner{};
    i4Inner.vt = VT_I4;
    struct Case {
        VARIANT index;
        std::int32_t id; // 0: null
    };
    // Sets the type tag first and lets the setter fill the union member that belongs to it.
    auto make = [](VARTYPE vt, auto setter) {
        VARIANT v{};
        v.vt = vt;
        setter(v);
        return v;
    };
    const std::vector<Case> cases = {
        {bstrVariant(pan.get()), 3},
        {bstrVariant(missing.get()), 0},
        {make(VT_BYREF | VT_VARIANT, [&](VARIANT& v) { v.pvarVal = &inner; }), 3},
        {make(VT_BYREF | VT_VARIANT, [&](VARIANT& v) { v.pvarVal = &i4Inner; }), 0},
        {make(VT_I2, [](VARIANT& v) { v.iVal = 0; }), 2},
        {make(VT_I4, [](VARIANT& v) { v.lVal = 2; }), 1},
        {make(VT_I4, [](VARIANT& v) { v.lVal = 3; }), 0},
        {make(VT_I4, [](VARIANT& v) { v.lVal = -1; }), 0},
        {make(VT_BYREF | VT_I4, [&](VARIANT& v) { v.plVal = &number; }), 0},
        {make(VT_R8, [](VARIANT& v) { v.dblVal = 1.0; }), 0},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        const CommandMapEntry* found = map.findByVariant(cases[i].index);
        EXPECT_EQ(found ? found->id : 0, cases[i].id);
    }
    VARIANT_BOOL handled = VARIANT_FALSE;
    EXPECT_EQ(CommandMapEntry::invokeHandler(nullptr, nullptr, inner, inner, &handled), E_NOTIMPL);
}

TEST(CommandMap, ItemNamesAreInNameOrderAndStopAtTheCount)
{
    MasterCommandMap master;
    CommandMap own;
    RegisterCommands(own, master, {});
    ASSERT_EQ(master.count(), 87u);
    BSTR name = nullptr;
    ASSERT_EQ(master.itemName(0, &name), S_OK);
    EXPECT_EQ(std::wstring(name), L"ABORT");
    // The caller owns the returned string and frees it before the variable is used again.
    SysFreeString(name);
    ASSERT_EQ(master.itemName(1, &name), S_OK);
    EXPECT_EQ(std::wstring(name), L"ABORTSECTION");
    SysFreeString(name);
    // A position past the end still returns S_OK and leaves the output as it was. A caller
    // therefore has to preset its pointer or check count() to notice the end.
    BSTR untouched = reinterpret_cast<BSTR>(0x1);
    EXPECT_EQ(master.itemName(87, &untouched), S_OK);
    EXPECT_EQ(untouched, reinterpret_cast<BSTR>(0x1));
    EXPECT_EQ(master.itemName(0, nullptr), E_INVALIDARG);
}

// Items are kept in separate lists and matched by name, so one call has to reach PRINT in both
// lists.
TEST(CommandMap, UpdateUiItemsCopiesTheFlagsToEveryItemOfTheName)
{
    MasterCommandMap master;
    master.uiItems(0).push_back({L"PRINT", 0, 0, 0});
    master.uiItems(1).push_back({L"PRINT", 0, 0, 0});
    // Starts with values unlike those of the entry, so an overwrite by mistake would show.
    master.uiItems(1).push_back({L"OPEN", 7, 1, 1});
    MasterCommandMapEntry entry;
    entry.state = 6;
    entry.visible = 1;
    entry.enabled = 1;
    EXPECT_EQ(master.UpdateUiItems(L"PRINT", &entry), S_OK);
    for (const MasterCommandUiItem* item : {&master.uiItems(0)[0], &master.uiItems(1)[0]}) {
        EXPECT_EQ(item->state, 6u);
        EXPECT_EQ(item->visible, 1);
        EXPECT_EQ(item->enabled, 1);
    }
    EXPECT_EQ(master.uiItems(1)[1].state, 7u) << "another name is left alone";
    // A name that no item carries is a failure, distinct from the invalid argument reported for a
    // null or empty name.
    EXPECT_EQ(master.UpdateUiItems(L"SAVEAS", &entry), E_FAIL);
    EXPECT_EQ(master.UpdateUiItems(L"PRINT", nullptr), E_INVALIDARG);
    EXPECT_EQ(master.UpdateUiItems(L"", &entry), E_INVALIDARG);
    EXPECT_EQ(master.UpdateUiItems(nullptr, &entry), E_INVALIDARG);
}

TEST(CommandMap, TheControlsCommands)
{
    const auto rows = OvControlCommands();
    ASSERT_EQ(rows.size(), 87u);
    std::set<std::wstring> names;
    std::set<std::int32_t> ids;
    for (const auto& row : rows) {
        names.insert(row.name);
        ids.insert(row.id);
    }
    // Sets drop duplicates, so sizes equal to the row count prove that names and ids are unique.
    // The lookup by id below depends on this, since the id map keeps the first name it gets.
    EXPECT_EQ(names.size(), 87u);
    EXPECT_EQ(ids.size(), 87u);
    EXPECT_EQ(std::wstring(rows.front().name), L"ABORT");
    EXPECT_EQ(rows.front().id, 111);
    EXPECT_EQ(std::wstring(rows[41].name), L"TOOLBAR");
    EXPECT_EQ(rows[41].id, 155);
    EXPECT_EQ(std::wstring(rows.back().name), L"SEND");
    EXPECT_EQ(rows.back().id, 270);
    MasterCommandMap master;
    CommandMap own;
    RegisterCommands(own, master, {});
    for (const auto& row : rows) {
        ASSERT_NE(master.nameOfId(row.id), nullptr);
        EXPECT_EQ(*master.nameOfId(row.id), row.name);
    }
}

namespace {

// Handlers are plain functions without an object, so they report through these variables; SetUp
// empties the list for each test.
std::vector<std::string> calls;
WPARAM lastW = 0;
LPARAM lastL = 0;

// The handlers return different numbers, 7, 5, 6 and 9, so the final result tells whose value was
// kept.
HRESULT CALLBACK_toolbar(IUnknown*, WPARAM w, LPARAM l, VARIANT_BOOL*)
{
    calls.push_back("own");
    lastW = w;
    lastL = l;
    return 7;
}
HRESULT CALLBACK_presenter(IUnknown*, WPARAM, LPARAM, VARIANT_BOOL*)
{
    calls.push_back("presenter");
    return 5;
}
HRESULT CALLBACK_grid(IUnknown*, WPARAM, LPARAM, VARIANT_BOOL*)
{
    calls.push_back("grid");
    return 6;
}
// The one handler here that sets the flag, which ends the walk.
HRESULT CALLBACK_stop(IUnknown*, WPARAM, LPARAM, VARIANT_BOOL* handled)
{
    calls.push_back("stop");
    *handled = VARIANT_TRUE;
    return 9;
}

// Starts with the control's map as the only added source. The presenter map is filled but takes
// part only once a test adds it, while the grid map goes straight to OvRunCommand.
struct Walk : ::testing::Test {
    MasterCommandMap master;
    CommandMap own, presenter, grid;
    void SetUp() override
    {
        calls.clear();
        RegisterCommands(own, master, {{L"TOOLBAR", CALLBACK_toolbar}});
        master.addSource(&own, 101, true, false);
        presenter.add(L"TOOLBAR", record(L"TOOLBAR", 155, 102, CALLBACK_presenter));
        grid.add(L"TOOLBAR", record(L"TOOLBAR", 155, 102, CALLBACK_grid));
    }
    LRESULT run(WPARAM w, LPARAM l, bool expectRan = true)
    {
        // The result is preset to a value none of the handlers returns, so an untouched result can
        // be recognised.
        LRESULT result = -1;
        EXPECT_EQ(OvRunCommand(master, &grid, nullptr, w, l, &result), expectRan);
        return result;
    }
};

} // namespace

TEST_F(Walk, ACommandReachesTheControlsHandler)
{
    // The low word is the command id and the high word the notification code. The grid handler
    // returns 6 first, and the 7 from the control's handler replaces it.
    EXPECT_EQ(run(MAKEWPARAM(155, 2), 0x10000), 7); // no presenter: the grid map, then the own map
    EXPECT_EQ(calls, (std::vector<std::string>{"grid", "own"}));
    EXPECT_EQ(lastW, MAKEWPARAM(155, 2));
    EXPECT_EQ(lastL, 0x10000);
}

// Disabled, hidden, wrong notification code, unknown id and mismatched id each stop the command by
// themselves, so every setting is restored before the next one is tried.
TEST_F(Walk, ChecksBeforeAnyHandler)
{
    master.find(L"TOOLBAR")->SetEnabled(false, false);
    run(MAKEWPARAM(155, 0), 0, false);
    master.find(L"TOOLBAR")->SetEnabled(true, false);
    master.find(L"TOOLBAR")->SetVisible(false, false);
    run(MAKEWPARAM(155, 1), 0, false);
    master.find(L"TOOLBAR")->SetVisible(true, false);
    run(MAKEWPARAM(155, 3), 0, false); // not a command notification
    run(MAKEWPARAM(9999, 0), 0, false);
    // The id map still leads from 155 to TOOLBAR, but the entry now carries 156, and this mismatch
    // must block the command.
    master.find(L"TOOLBAR")->id = 156; // the name now stands for another id
    run(MAKEWPARAM(155, 0), 0, false);
    EXPECT_TRUE(calls.empty());
}

TEST_F(Walk, ActivePaneOrdersTheSources)
{
    // With ACTIVEPANE at 2, its value after the reset, the presenter runs before the grid; at 0
    // the two swap. The control's own map comes last both times, so its 7 is the final result.
    master.addSource(&presenter, 102, false, false);
    EXPECT_EQ(run(MAKEWPARAM(155, 2), 0), 7); // presenter first: its result is replaced
    EXPECT_EQ(calls, (std::vector<std::string>{"presenter", "grid", "own"}));
    calls.clear();
    master.find(L"ACTIVEPANE")->SetState(0, false);
    run(MAKEWPARAM(155, 2), 0);
    EXPECT_EQ(calls, (std::vector<std::string>{"grid", "presenter", "own"}));
}

TEST_F(Walk, TheHandledFlagStopsAndOnly2032KeepsTheFirstResult)
{
    own.add(L"LATE", record(L"LATE", 2032, 101, CALLBACK_stop));
    CommandMap extra;
    extra.add(L"LATE", record(L"LATE", 2032, 101, CALLBACK_stop));
    // Adding to the source map alone would leave id 2032 unknown to the master. addAll enters it
    // there, and the addSource with reset then makes LATE enabled and visible.
    master.addAll(&extra);
    master.addSource(&own, 101, true, false);
    presenter.add(L"LATE", record(L"LATE", 2032, 102, CALLBACK_stop));
    // A second handler on the same entry shows that the flag also stops the rest of an entry's own
    // list.
    presenter.find(L"LATE")->handlers.push_back(CALLBACK_presenter);
    master.addSource(&presenter, 102, false, false);
    EXPECT_EQ(run(MAKEWPARAM(2032, 2), 0), 9);
    EXPECT_EQ(calls, (std::vector<std::string>{"stop"}));
    calls.clear();
    // The stopping handler goes first here too, but for id 155 its 9 is not kept and the result is
    // 0.
    presenter.find(L"TOOLBAR")->handlers.insert(presenter.find(L"TOOLBAR")->handlers.begin(), CALLBACK_stop);
    EXPECT_EQ(run(MAKEWPARAM(155, 2), 0), 0);
    EXPECT_EQ(calls, (std::vector<std::string>{"stop"}));
}

// A path of more than 5000 characters must arrive uncut, and a null path is refused without
// touching the one already stored.
TEST(LogRecord, KeepsTheWholePath)
{
    OvLogRecord log;
    const std::wstring longPath = L"/logs/" + std::wstring(5000, L'x') + L".log";
    EXPECT_TRUE(copyWideNameField(longPath.c_str(), &log));
    EXPECT_EQ(log.path, longPath);
    EXPECT_FALSE(copyWideNameField(nullptr, &log));
    EXPECT_EQ(log.path, longPath);
}
