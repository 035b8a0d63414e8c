// The section, view, pane, band, display, file and host commands, the
// default context menu, the option tabs and the view links, through a
// control in a frame.

#include "tests/support/PngPixels.h"
#include "support/OpenedPackage.h"

#include "EnsembleViewer/control/automation/MemberCalls.h"
#include "EnsembleViewer/control/commands/FileCommands.h"
#include "EnsembleViewer/control/commands/HostServices.h"
#include "EnsembleViewer/control/menu/ContextMenu.h"
#include "EnsembleViewer/shell/RegistrySettings.h"
#include "EnsembleViewer/shell/UrlParameters.h"
#include "kvt/package/SectionKinds.h"
#include "platform/kernel/Files.h"
#include "tests/kvtapp/support/PackageBuilder.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

using namespace KVTTest;

namespace {

using KVTPlatform::WidePath;

// No section and a failed getId both read as an empty name, so a test can compare the current
// section without checking for null first.
std::wstring IdOf(OvSection* section)
{
    KVTCore::KVTString id;
    if (section == nullptr || FAILED(section->getId(id)))
        return L"";
    return TextOf(KVTBstr(static_cast<const wchar_t*>(id)).get());
}

// Offers two ways to start a command. execute() goes through the control and delivers the posted
// events; run() calls the handler itself, which shows its own result and handled flag and gets
// past a disabled command.
struct Commands : WindowFixture {
    // Runs a command's handler directly, with a notification code.
    HRESULT run(const wchar_t* command, LPARAM value, VARIANT_BOOL& handled, WORD code = 2,
                IUnknown* viewer = nullptr)
    {
        // Cleared first, so VARIANT_TRUE afterwards is the handler's own doing.
        handled = VARIANT_FALSE;
        const OvCommandHandlers& handlers = OvFrameCommandHandlers();
        auto at = handlers.find(command);
        EXPECT_NE(at, handlers.end());
        // As in WM_COMMAND, the notification code is the high word, where 1 means an accelerator.
        // The id in the low word is 0, since the handler was already found by name. The cast picks
        // one of the control's interfaces to pass as IUnknown.
        return at->second(viewer != nullptr ? viewer : static_cast<IOvEnsembleViewer*>(control), MAKEWPARAM(0, code),
                          value, &handled);
    }
    HRESULT execute(const wchar_t* command, std::int32_t value)
    {
        // The pump after it delivers what the command posted, so the sink's lines are complete
        // when the caller looks at them.
        const HRESULT hr = control->ExecuteCommandEx(KVTBstr(command).get(), value);
        Pump();
        return hr;
    }
    void ready()
    {
        // The sink is connected before the window is made, and the lines heard during creation are
        // dropped at the end, so a test starts with an empty record.
        connect();
        ASSERT_NE(create(), nullptr);
        Pump();
        sink->lines.clear();
    }
    bool toggled(const wchar_t* name) { return (command(name).state & OvCommandStateToggled) != 0; }
    // The fallback of 99 differs from the 0 and 1 that the commands store, so it tells "nothing
    // stored" from a stored 0.
    DWORD userInterfaceValue(const wchar_t* name, DWORD fallback = 99)
    {
        OvRegistryKey key;
        DWORD value = fallback;
        if (OpenUserInterfaceKey(key, L"Orvane KVT Viewer") == 0)
            key.QueryDWORDValue(name, value);
        return value;
    }
    // Not hosted: the host application does not take the viewer over.
    void notHosted() { host->takeOverAnswer = E_FAIL; }
};

// Sheet "Plan", data "Rooms", model "House", data "Doors", in this order.
struct Navigation : Commands {
    PackageScratch::ScratchFolder folder;

    Navigation()
    {
        // The order of these calls is the package order that the stepping tests rely on, with
        // sheet and data sections mixed so that skipping can be seen.
        PackageBuilder()
            .section("Plan", LaminaType)
            .section("Rooms", DataType)
            .section("House", CorpusType)
            .section("Doors", DataType)
            .write(folder.file("house.kvt"));
        KVTVariant name;
        name.vt = VT_BSTR;
        name.bstrVal = SysAllocString(L"house");
        host->viewer->PutProperty(13, &name);
        ready();
        KVTBstr path(WidePath(folder.file("house.kvt")).c_str());
        EXPECT_EQ(control->put_SourcePath(path), S_OK);
        // Opening goes on after put_SourcePath has returned, so the constructor waits here; the
        // tests read the current section straight away.
        SettleOpen(*this);
    }
    // Whether a step shows another section: one that stays posts no begin.
    enum Moves { Switches, Stays };
    void step(const wchar_t* command, bool direct = false, Moves moves = Switches)
    {
        VARIANT_BOOL handled = VARIANT_FALSE;
        // The mark is taken before the command runs, because the wait below looks for a switch
        // that came after it. A step that stays has none to wait for and passes no mark.
        const std::optional<std::size_t> from =
            moves == Switches ? std::optional<std::size_t>(SwitchMark(*this)) : std::nullopt;
        // The direct way reaches a handler whose command is disabled at that moment.
        if (direct)
            run(command, 0, handled);
        else
            execute(command, 0);
        SettleSectionLoad(*this, from);
    }
    std::wstring sheet() { return IdOf(control->m_currentSection); }
    std::wstring data() { return IdOf(control->m_currentDataSection); }
};

} // namespace

// The control keeps two current sections, one for sheets and models and one for data, and each set
// of commands steps within its own kind. In the order Plan, Rooms, House, Doors, NEXT goes from
// Plan to House and DATANEXT from Rooms to Doors. At either end a step leaves the section as it
// is.
TEST_F(Navigation, SectionsStepWithinTheirKindWithoutWrapping)
{
    ASSERT_EQ(control->GetSectionCount(), 4);
    ASSERT_EQ(sheet(), L"Plan") << "the first sheet is shown on open";
    step(L"NEXT");
    EXPECT_EQ(sheet(), L"House") << "the data section between is skipped";
    step(L"NEXT", false, Stays);
    EXPECT_EQ(sheet(), L"House") << "no wrap-around";
    step(L"PREVIOUS");
    EXPECT_EQ(sheet(), L"Plan");
    step(L"PREVIOUS", false, Stays);
    EXPECT_EQ(sheet(), L"Plan");
    step(L"LAST");
    EXPECT_EQ(sheet(), L"House");
    step(L"FIRST");
    EXPECT_EQ(sheet(), L"Plan");

    // DATAFIRST is disabled while no data section is shown: its handler.
    step(L"DATAFIRST", true);
    EXPECT_EQ(data(), L"Rooms");
    step(L"DATANEXT");
    EXPECT_EQ(data(), L"Doors");
    step(L"DATAPREVIOUS");
    EXPECT_EQ(data(), L"Rooms");
    step(L"DATALAST", true);
    EXPECT_EQ(data(), L"Doors");
    VARIANT_BOOL handled = VARIANT_FALSE;
    // Run directly because execute() does not report the handled flag.
    EXPECT_EQ(run(L"NEXT", 0, handled), S_OK);
    EXPECT_EQ(handled, VARIANT_TRUE);
}

TEST_F(Navigation, WithoutACurrentSectionNextShowsTheFirstAndPreviousFails)
{
    // Kept to check that the same section object becomes current again, not just one with the same
    // name.
    OvSection* shown = control->m_currentSection;
    control->m_currentSection = nullptr;
    VARIANT_BOOL handled = VARIANT_FALSE;
    // Without a current section there is nothing to go back from, so the step fails, yet the
    // command still counts as handled.
    EXPECT_EQ(run(L"PREVIOUS", 0, handled), E_FAIL);
    EXPECT_EQ(handled, VARIANT_TRUE);
    // Taken anew before each step, so the wait does not accept an earlier switch as this one.
    std::size_t from = SwitchMark(*this);
    EXPECT_EQ(run(L"NEXT", 0, handled), S_OK);
    SettleSectionLoad(*this, from);
    EXPECT_EQ(sheet(), L"Plan");
    EXPECT_EQ(control->m_currentSection, shown);
    control->m_currentDataSection = nullptr;
    EXPECT_EQ(run(L"DATAPREVIOUS", 0, handled), E_FAIL);
    from = SwitchMark(*this);
    EXPECT_EQ(run(L"DATANEXT", 0, handled), S_OK);
    SettleSectionLoad(*this, from);
    EXPECT_EQ(data(), L"Rooms");
}

namespace {

// Puts hand-made sections into the control's maps. The maps hold plain pointers, while the fixture
// owns the sections.
struct Walks : Commands {
    std::vector<std::unique_ptr<RecordingSection>> sections;
    // This body runs before the sections vector is destroyed, so the control lets go of its
    // pointers while they are still valid. Loading is stopped first, as it may be using the same
    // sections. A test that made no control has nothing to undo.
    ~Walks() override
    {
        if (control != nullptr) {
            // A switch's load may still run on the pool over these sections.
            control->AbortSectionLoading();
            control->m_currentSection = nullptr;
            control->m_currentDataSection = nullptr;
            control->m_sectionsByName.clear();
            control->m_sectionsInOrder.clear();
        }
    }
    RecordingSection* add(const std::string& id, double order, const std::string& type = LaminaType)
    {
        // Held by unique_ptr, so a section stays at its address when the vector grows; both maps
        // and the current section point to it.
        sections.push_back(std::make_unique<RecordingSection>(log, id, KVTCore::KVTString(type.c_str()), order));
        control->m_sectionsByName.emplace(KVTCore::KVTString(id.c_str()), sections.back().get());
        control->m_sectionsInOrder.emplace(order, sections.back().get());
        return sections.back().get();
    }
    // The section asked for: the history flag is set by the switch.
    bool asked() { return std::exchange(control->m_openFlags[1], false); }
};

} // namespace

TEST_F(Walks, AnOnlySectionAndTwoSectionsNamedAlike)
{
    ready();
    // Cleared here so that the first asked() speaks about the command and not about anything done
    // while the control started.
    control->m_openFlags[1] = false;
    control->m_currentSection = add("Plan", 1);
    VARIANT_BOOL handled = VARIANT_FALSE;
    // Having no neighbour is not an error: the step returns S_OK and asks for no section. Compare
    // PREVIOUS without a current section, which gives E_FAIL.
    EXPECT_EQ(run(L"PREVIOUS", 0, handled), S_OK) << "the package's only section";
    EXPECT_FALSE(asked());
    // "A" at 2 and 4: NEXT goes on after the first, PREVIOUS before the last.
    RecordingSection* first = add("A", 2);
    add("B", 3);
    add("A", 4);
    add("C", 5);
    control->m_currentSection = first;
    EXPECT_EQ(run(L"NEXT", 0, handled), S_OK);
    EXPECT_TRUE(asked());
    EXPECT_EQ(run(L"PREVIOUS", 0, handled), S_OK);
    EXPECT_TRUE(asked());
    // The switch's load runs on the pool: end it before the fields change.
    control->AbortSectionLoading();
    // Order 9 lies behind C at 5, so NEXT has no section left to go to.
    control->m_currentSection = add("Z", 9);
    EXPECT_EQ(run(L"NEXT", 0, handled), S_OK);
    EXPECT_FALSE(asked()) << "nothing after the last";
}

TEST_F(Walks, AHistoryStepDisablesSendsAndRestores)
{
    ready();
    // The current presenter is set by hand, as no document is open, and is taken away again at the
    // end of the test.
    control->m_currentPresenter = control->m_presenters.begin()->second;
    auto* presenter = static_cast<RecordingPresenter*>(control->m_currentPresenter);
    presenter->keepsHistory = true;
    // Enabled up front, so that a command which wrongly disabled it during a running step would
    // show below.
    control->put_CommandEnabled(KVTBstr(L"NEXTVIEW").get(), VARIANT_TRUE);
    VARIANT_BOOL handled = VARIANT_FALSE;

    // While the flag says that a step is in progress, another one is accepted as handled but does
    // nothing.
    control->put_IsProcessingHistoryView(VARIANT_TRUE);
    EXPECT_EQ(run(L"PREVIOUSVIEW", 0, handled), S_OK) << "a step is running";
    EXPECT_EQ(handled, VARIANT_TRUE);
    EXPECT_EQ(command(L"NEXTVIEW").enabled, 1) << "nothing changed";
    control->put_IsProcessingHistoryView(VARIANT_FALSE);

    EXPECT_EQ(run(L"NEXTVIEW", 0, handled), S_OK);
    // Starts as VARIANT_TRUE, so the getter has to write VARIANT_FALSE for the check to pass.
    VARIANT_BOOL running = VARIANT_TRUE;
    control->get_IsProcessingHistoryView(&running);
    EXPECT_EQ(running, VARIANT_FALSE);

    // Without the command class the messages still go and the flag returns.
    KVTUnregisterClass(CLSID_CViewHistoryCmd);
    // The step fails because its command object cannot be created, but the flag must still be
    // reset; left set, it would turn later history steps into no-ops.
    EXPECT_NE(run(L"PREVIOUSVIEW", 0, handled), S_OK);
    control->get_IsProcessingHistoryView(&running);
    EXPECT_EQ(running, VARIANT_FALSE);
    EXPECT_EQ(OvFrameCommandHandlers().at(L"NEXTVIEW")(nullptr, 0, 0, &handled), E_FAIL) << "no viewer";
    control->m_currentPresenter = nullptr;
}

// The value passed along picks the action: 0x10000 hides, 0x10001 shows and 0 flips the present
// state. The registry stores the opposite of the toggle, so a hidden bar has its flag at 1 and a
// shown one at 0.
TEST_F(Commands, BarsWriteTheirHiddenFlag)
{
    ready();
    EXPECT_TRUE(toggled(L"TOOLBAR")) << "frame parts start shown";
    EXPECT_EQ(execute(L"TOOLBAR", 0x10000), S_OK);
    EXPECT_FALSE(toggled(L"TOOLBAR"));
    EXPECT_EQ(userInterfaceValue(L"Tool Bar Hidden"), 1u);
    // One toggle gives one update item for the command, although the registry is written as well.
    EXPECT_EQ(heardStarting(L"UpdateUiItem COMMAND"),
              (std::vector<std::wstring>{L"UpdateUiItem COMMAND i4:4 'TOOLBAR'"}));
    EXPECT_EQ(execute(L"TOOLBAR", 0x10001), S_OK);
    EXPECT_EQ(userInterfaceValue(L"Tool Bar Hidden"), 0u);
    EXPECT_EQ(execute(L"TOOLBAR", 0), S_OK);
    EXPECT_FALSE(toggled(L"TOOLBAR")) << "a plain toggle";
    EXPECT_EQ(userInterfaceValue(L"Tool Bar Hidden"), 1u);
    EXPECT_EQ(execute(L"ANIMATIONBAR", 0x10000), S_OK);
    EXPECT_EQ(userInterfaceValue(L"Animation Bar Hidden"), 1u);

    VARIANT_BOOL handled = VARIANT_FALSE;
    EXPECT_EQ(run(L"TOOLBAR", 0x10001, handled), S_OK);
    EXPECT_EQ(handled, VARIANT_FALSE) << "a later source may still handle it";

    // A key that does not open is left alone.
    OvRegistryKey key;
    ASSERT_EQ(OpenUserInterfaceKey(key, L"Orvane KVT Viewer"), 0);
    key.Close();
    // After this the flag stored earlier is gone. Reading 99 at the end therefore shows that the
    // command wrote nothing while the registry was read-only.
    KVTPlatform::RegistryUseMemory();
    KVTPlatform::RegistrySetWritable(HKEY_CURRENT_USER, false);
    // The failure to store is not passed on: the command still returns S_OK.
    EXPECT_EQ(run(L"TOOLBAR", 0x10000, handled), S_OK);
    KVTPlatform::RegistrySetWritable(HKEY_CURRENT_USER, true);
    EXPECT_EQ(userInterfaceValue(L"Tool Bar Hidden"), 99u);
}

// A pane's command and the one with the same name plus UI are kept in step: switching CANVASPANE
// off also clears CANVASPANEUI, and showing DATAFRAME sets DATAFRAMEUI.
TEST_F(Commands, PanesAndStripsMoveTogether)
{
    ready();
    EXPECT_EQ(execute(L"CANVASPANE", 0), S_OK);
    EXPECT_FALSE(toggled(L"CANVASPANE"));
    EXPECT_FALSE(toggled(L"CANVASPANEUI"));
    EXPECT_EQ(execute(L"DATAFRAME", 0x10000), S_OK);
    EXPECT_EQ(execute(L"DATAFRAME", 0x10001), S_OK);
    EXPECT_TRUE(toggled(L"DATAFRAME"));
    EXPECT_TRUE(toggled(L"DATAFRAMEUI"));
    VARIANT_BOOL handled = VARIANT_FALSE;
    // The two commands differ in the handled flag: CANVASPANE leaves it false, so that the walk
    // over the command sources can go on, and GRIDTITLE sets it.
    EXPECT_EQ(run(L"CANVASPANE", 0x10001, handled), S_OK);
    EXPECT_EQ(handled, VARIANT_FALSE);
    EXPECT_EQ(run(L"GRIDTITLE", 0x10000, handled), S_OK);
    EXPECT_EQ(handled, VARIANT_TRUE);
    EXPECT_FALSE(toggled(L"GRIDTITLE"));

    struct Case {
        LPARAM value;
        const wchar_t* name;
        bool shown;
    };
    // The value selects a fixed action: 0 hides the text, 1 and 2 clear the two strip toggles, and
    // 3 shows the text again.
    for (const Case& one : {Case{0, L"SHOWTEXT", false}, Case{1, L"DATAFRAMEUI", false},
                            Case{2, L"CANVASPANEUI", false}, Case{3, L"SHOWTEXT", true}}) {
        // Set to the opposite of what is expected, so the check passes only if the command changed
        // it.
        control->SetCommandToggle(one.name, one.shown ? VARIANT_FALSE : VARIANT_TRUE);
        EXPECT_EQ(run(L"PANETOOLS", one.value, handled), S_OK);
        EXPECT_EQ(toggled(one.name), one.shown) << one.value;
    }
    const std::uint32_t before = command(L"SHOWTEXT").state;
    // One value on each side of the range 0 to 3: both are handled without changing the text's
    // state.
    for (LPARAM value : {LPARAM(4), LPARAM(-1)}) {
        EXPECT_EQ(run(L"PANETOOLS", value, handled), S_OK);
        EXPECT_EQ(handled, VARIANT_TRUE);
    }
    EXPECT_EQ(command(L"SHOWTEXT").state, before);
}

TEST_F(Commands, BandsAndTheNavigationPane)
{
    ready();
    notHosted();
    EXPECT_EQ(execute(L"MARKUPSBAND", 0), S_OK);
    EXPECT_FALSE(toggled(L"MARKUPSBAND")) << "not hosted: the band toggles itself";

    host->takeOverAnswer = S_OK;
    sink->lines.clear();
    // When hosted, the band command does not flip its own toggle but asks for the navigation pane
    // to be shown.
    EXPECT_EQ(execute(L"VIEWSBAND", 0), S_OK);
    EXPECT_TRUE(toggled(L"VIEWSBAND")) << "hosted: the bit stays";
    EXPECT_EQ(heardStarting(L"ShowUiItem NAVIGATIONPANE"),
              (std::vector<std::wstring>{L"ShowUiItem NAVIGATIONPANE true i4:0"}));
    // The show event marks the pane's command checked.
    EXPECT_EQ(heardStarting(L"UpdateUiItem COMMAND i4:3"),
              (std::vector<std::wstring>{L"UpdateUiItem COMMAND i4:3 'NAVIGATIONPANE'",
                                         L"UpdateUiItem COMMAND i4:3 'VIEWSBAND'"}));
    // 3 is both low bits together; the steps below start from 2 and look at 0 and 1.
    EXPECT_EQ(command(L"NAVIGATIONPANE").state, 3u);

    // The handler's own step, with the postings only recorded (as from
    // another thread, they mark the command when delivered): 2 reads as
    // shown, so the first toggle hides and stores 0; shown stores 1.
    VARIANT_BOOL handled = VARIANT_FALSE;
    control->m_commandMap.find(L"NAVIGATIONPANE")->SetState(2, false);
    sink->lines.clear();
    const DWORD ui = control->m_uiThread;
    // With no thread recorded as the UI thread, events are queued instead of being delivered at
    // once, so the state seen next is what the handler itself stored. The real value has to be
    // back before Pump delivers them.
    control->m_uiThread = 0;
    EXPECT_EQ(run(L"NAVIGATIONPANE", 0, handled), S_OK);
    EXPECT_EQ(command(L"NAVIGATIONPANE").state, 0u);
    EXPECT_EQ(handled, VARIANT_TRUE);
    EXPECT_EQ(run(L"NAVIGATIONPANE", 0x10001, handled), S_OK);
    EXPECT_EQ(command(L"NAVIGATIONPANE").state, 1u);
    control->m_uiThread = ui;
    Pump();
    EXPECT_EQ(heardStarting(L"ShowUiItem NAVIGATIONPANE"),
              (std::vector<std::wstring>{L"ShowUiItem NAVIGATIONPANE false i4:0",
                                         L"ShowUiItem NAVIGATIONPANE true i4:0"}));
    EXPECT_EQ(command(L"NAVIGATIONPANE").state, 3u) << "delivered: checked";

    // NAVIGATION: hosted, or the host showing the pane, acts as the pane.
    EXPECT_EQ(run(L"NAVIGATION", 0x10001, handled), S_FALSE);
    notHosted();
    answerBool(33, VARIANT_TRUE);
    EXPECT_EQ(run(L"NAVIGATION", 0x10001, handled), S_FALSE);
    answerBool(33, VARIANT_FALSE);
    sink->lines.clear();
    // Neither hosted nor showing a pane: the command works on its own toggle and posts its own
    // event. The result is E_FAIL although the command is handled and the toggle did change.
    EXPECT_EQ(run(L"NAVIGATION", 0x10000, handled), E_FAIL);
    EXPECT_EQ(handled, VARIANT_TRUE);
    EXPECT_FALSE(toggled(L"NAVIGATION"));
    Pump();
    // The blank after NAVIGATION is part of the prefix; without it the lines for NAVIGATIONPANE
    // would match too.
    EXPECT_EQ(heardStarting(L"ShowUiItem NAVIGATION "),
              (std::vector<std::wstring>{L"ShowUiItem NAVIGATION false i4:0"}));
}

// Grayscale and black-and-white are two toggles over one stored mode: 2 is grayscale, 1 is
// black-and-white and 0 is neither. An unknown mode is accepted, stored and passed on to the
// presenters, but no toggle follows it.
TEST_F(Commands, ColourModes)
{
    ready();
    EXPECT_EQ(control->get_ColorMode(nullptr), E_INVALIDARG);
    struct Case {
        std::int32_t mode;
        bool gray;
        bool black;
    };
    for (const Case& one : {Case{2, true, false}, Case{1, false, true}, Case{0, false, false}}) {
        EXPECT_EQ(control->put_ColorMode(one.mode), S_OK);
        EXPECT_EQ(toggled(L"GRAYSCALE"), one.gray) << one.mode;
        EXPECT_EQ(toggled(L"BLACKANDWHITE"), one.black) << one.mode;
    }
    control->put_ColorMode(1);
    // Cleared so that the line count below covers the put of mode 5 alone; it expects one line per
    // presenter.
    log.clear();
    EXPECT_EQ(control->put_ColorMode(5), S_OK);
    std::int32_t mode = 0;
    control->get_ColorMode(&mode);
    EXPECT_EQ(mode, 5);
    EXPECT_TRUE(toggled(L"BLACKANDWHITE")) << "another mode leaves both bits";
    EXPECT_FALSE(toggled(L"GRAYSCALE"));
    EXPECT_EQ(log.lines().size(), control->m_presenters.size()) << "every presenter hears 5";

    control->put_ColorMode(0);
    // Twice in a row turns grayscale on and off again, ending at mode 0. Below, it is turned on
    // once and then black-and-white is chosen, which replaces mode 2 by 1 without passing through
    // a second grayscale command.
    execute(L"GRAYSCALE", 0);
    execute(L"GRAYSCALE", 0);
    control->get_ColorMode(&mode);
    EXPECT_EQ(mode, 0);
    execute(L"GRAYSCALE", 0);
    execute(L"BLACKANDWHITE", 0);
    control->get_ColorMode(&mode);
    EXPECT_EQ(mode, 1);
    EXPECT_TRUE(toggled(L"BLACKANDWHITE"));
    EXPECT_FALSE(toggled(L"GRAYSCALE"));
}

TEST_F(Commands, MarkupsTilesPaperAndHyperlinks)
{
    ready();
    struct Throwing : RecordingSection {
        using RecordingSection::RecordingSection;
        // Stands for a section that fails in the middle of the walk. The command must still return
        // S_OK and set its toggle.
        void setMarkupsVisible(bool) override { throw std::runtime_error("section"); }
    };
    Throwing section(log, "T", KVTCore::KVTString(KVTToolkit::KVTLaminaSectionType), 1);
    control->m_sectionsByName.emplace(KVTCore::KVTString(L"T"), &section);
    control->SetCommandToggle(L"MARKUPS", VARIANT_TRUE);
    EXPECT_EQ(execute(L"MARKUPS", 0x10001), S_OK);
    EXPECT_TRUE(toggled(L"MARKUPS")) << "shown whatever the bit said; a throwing section ends the walk";
    EXPECT_EQ(execute(L"MARKUPS", 0), S_OK);
    EXPECT_FALSE(toggled(L"MARKUPS"));
    // The map holds the address of a local section, so it is emptied before the section goes out
    // of scope.
    control->m_sectionsByName.clear();

    VARIANT_BOOL handled = VARIANT_FALSE;
    EXPECT_EQ(run(L"TILES", 0, handled), E_FAIL) << "no presenter";
    EXPECT_EQ(run(L"PAPER", 0, handled), E_FAIL);
    control->m_currentPresenter = control->m_presenters.begin()->second;
    // With this bit cleared the section offers no paper tiles. TILES still flips the stored
    // setting, but the command ends up disabled and not toggled; with the bit set, below, it is
    // enabled.
    control->m_state->clear(OvViewerPaperTiles);
    VARIANT_BOOL tiles = VARIANT_TRUE;
    control->get_PaperTilesVisible(&tiles);
    EXPECT_EQ(run(L"TILES", 0, handled), S_OK);
    VARIANT_BOOL now = VARIANT_FALSE;
    control->get_PaperTilesVisible(&now);
    EXPECT_NE(now, tiles) << "flipped though the section offers none";
    EXPECT_FALSE(toggled(L"TILES"));
    EXPECT_EQ(command(L"TILES").enabled, 0);
    control->m_state->set(OvViewerPaperTiles);
    EXPECT_EQ(run(L"TILES", 0, handled), S_OK);
    EXPECT_EQ(command(L"TILES").enabled, 1);
    EXPECT_EQ(run(L"PAPER", 0, handled), S_OK);
    EXPECT_EQ(handled, VARIANT_TRUE);

    VARIANT_BOOL highlighting = VARIANT_FALSE;
    control->get_HyperlinksHighlightingEnabled(&highlighting);
    EXPECT_EQ(run(L"HYPERLINKS", 0x10001, handled), S_OK);
    // Both runs pass the value that means "show" elsewhere. The setting flips each time, so two
    // runs bring it back to where it started.
    EXPECT_EQ(run(L"HYPERLINKS", 0x10001, handled), S_OK) << "the argument is not looked at";
    VARIANT_BOOL after = VARIANT_TRUE;
    control->get_HyperlinksHighlightingEnabled(&after);
    EXPECT_EQ(after, highlighting);
    control->m_currentPresenter = nullptr;
}

TEST_F(Commands, SuggestedNames)
{
    struct Case {
        const wchar_t* document;
        const wchar_t* suggested;
    };
    for (const Case& one : {Case{L"http://h/x/My%20File.kvt?x=1", L"My File.kvt"}, Case{L"C:\\d\\a.kvt", L"a.kvt"},
                            Case{L"a.kvt", L"a.kvt"}, Case{L"http://h/x/", nullptr}}) {
        KVTBstr name;
        // The returned string belongs to the caller; attach takes it over so that it is freed at
        // the end of each pass.
        name.attach(OvSuggestedFileName(KVTBstr(one.document).get()));
        if (one.suggested == nullptr)
            EXPECT_EQ(name.get(), nullptr) << one.document;
        else
            EXPECT_EQ(TextOf(name.get()), one.suggested) << one.document;
    }
}

// Three conditions decide what these commands do: whether the viewer is hosted, whether it is busy
// and whether the host can be reached. The list of requested services shows which calls got
// through to the host.
TEST_F(Commands, OpenImportAndSave)
{
    ready();
    notHosted();
    VARIANT_BOOL handled = VARIANT_FALSE;
    host->services->requests.clear();
    // Code 1 marks the command as coming from an accelerator. Outside a host it then succeeds
    // without opening anything, while the same command through execute() asks for service 11.
    EXPECT_EQ(run(L"OPEN", 0, handled, 1), S_OK) << "an accelerator, not hosted";
    EXPECT_TRUE(host->services->requests.empty());
    EXPECT_EQ(execute(L"OPEN", 0), S_OK);
    EXPECT_EQ(host->services->requests, std::vector<LONG>{11});
    EXPECT_EQ(run(L"IMPORT", 0, handled), S_OK);
    EXPECT_EQ(host->services->requests, std::vector<LONG>{11}) << "IMPORT asks only a hosting host";
    host->serviceHandlerAnswer = E_FAIL;
    EXPECT_EQ(run(L"OPEN", 0, handled), S_FALSE) << "the host cannot be reached";
    host->serviceHandlerAnswer = S_OK;

    host->takeOverAnswer = S_OK;
    answerInt(37, 0);
    EXPECT_EQ(run(L"IMPORT", 0, handled), S_OK);
    EXPECT_EQ(host->services->requests.back(), 37);
    EXPECT_EQ(run(L"SAVEAS", 0, handled), E_FAIL);
    EXPECT_EQ(handled, VARIANT_FALSE) << "the host saves by itself";

    // While the viewer is busy, OPEN and IMPORT answer S_FALSE and SAVEAS answers S_OK, and
    // neither the host nor the save service is called.
    control->m_state->set(OvViewerBusy);
    host->services->requests.clear();
    EXPECT_EQ(run(L"OPEN", 0, handled), S_FALSE);
    EXPECT_EQ(run(L"IMPORT", 0, handled), S_FALSE);
    notHosted();
    OvSaveAsServiceStandIn::saves().clear();
    EXPECT_EQ(run(L"SAVEAS", 0, handled), S_OK);
    EXPECT_TRUE(host->services->requests.empty());
    EXPECT_TRUE(OvSaveAsServiceStandIn::saves().empty());
    control->m_state->clear(OvViewerBusy);
    EXPECT_EQ(run(L"SAVEAS", 0, handled), S_OK);
    EXPECT_EQ(handled, VARIANT_TRUE);
    ASSERT_EQ(OvSaveAsServiceStandIn::saves().size(), 1u);
    // Compared from "|viewer|" onwards; what the record holds before that is not part of this
    // check.
    EXPECT_EQ(OvSaveAsServiceStandIn::saves()[0].substr(OvSaveAsServiceStandIn::saves()[0].find(L"|viewer|")),
              L"|viewer|null|") << "no document: no name suggested";
}

TEST_F(Commands, PrintReloadQuitAndTheHostsRequests)
{
    ready();
    VARIANT_BOOL handled = VARIANT_FALSE;
    EXPECT_EQ(run(L"PRINT", 0, handled), E_FAIL) << "nothing to print";
    EXPECT_EQ(run(L"RELOAD", 0, handled), S_OK);
    EXPECT_EQ(handled, VARIANT_TRUE);

    // QUIT belongs to the stand-alone program. Elsewhere it is refused and left unhandled; inside
    // the executable it is handled and passed to the host's viewer as EXITAPP, though the result
    // is E_FAIL in both cases.
    control->m_insideExecutable = false;
    EXPECT_EQ(run(L"QUIT", 0, handled), E_FAIL);
    EXPECT_EQ(handled, VARIANT_FALSE);
    control->m_insideExecutable = true;
    EXPECT_EQ(run(L"QUIT", 0, handled), E_FAIL);
    EXPECT_EQ(handled, VARIANT_TRUE);
    EXPECT_EQ(host->viewer->calls.back(), L"CommandEx EXITAPP 0");
    control->m_insideExecutable = false;

    host->services->requests.clear();
    // Only service 10 gets an answer, so ABOUT succeeds, while OPTIONS and FULLVIEW return the
    // host's own E_NOTIMPL.
    answerInt(10, 0);
    EXPECT_EQ(run(L"ABOUT", 0, handled), S_OK);
    EXPECT_EQ(run(L"OPTIONS", 0, handled), E_NOTIMPL) << "the last call's answer";
    EXPECT_EQ(run(L"FULLVIEW", 0, handled), E_NOTIMPL);
    EXPECT_EQ(handled, VARIANT_TRUE);
    EXPECT_EQ(host->services->requests, (std::vector<LONG>{10, 34, 14}));
    // The commands treat an unreachable service handler differently: ABOUT turns the error into
    // S_FALSE and OPTIONS passes it on.
    host->serviceHandlerAnswer = E_ACCESSDENIED;
    EXPECT_EQ(run(L"ABOUT", 0, handled), S_FALSE);
    EXPECT_EQ(run(L"OPTIONS", 0, handled), E_ACCESSDENIED);
    host->serviceHandlerAnswer = S_OK;

    // HELP: the host's viewer shows it; without one nothing is handled.
    struct HelpViewer : KVTComObject<IOvViewer> {
        HRESULT get_ReservedProperty20(VARIANT*) override { return E_NOTIMPL; }
        // The comma expression records the topic and then yields S_OK as the result.
        HRESULT _ShowHelp(BSTR topic) override { return topics.push_back(TextOf(topic)), S_OK; }
        std::vector<std::wstring> topics;
    };
    EXPECT_EQ(run(L"HELP", 0, handled), E_FAIL);
    EXPECT_EQ(handled, VARIANT_FALSE);
    auto help = KVTComPtr<HelpViewer>::adopt(KVTComObject<IOvViewer>::Create<HelpViewer>());
    // The host now holds a reference to this viewer too; it is replaced by an empty pointer once
    // the command has been checked.
    host->services->viewer = KVTComPtr<IUnknown>(static_cast<IOvViewer*>(help.get()));
    EXPECT_EQ(run(L"HELP", 0, handled), S_OK);
    EXPECT_EQ(handled, VARIANT_TRUE);
    EXPECT_EQ(help->topics, std::vector<std::wstring>{L""});
    host->services->viewer = KVTComPtr<IUnknown>();

    EXPECT_EQ(run(L"VIEWNEWWINDOW", 0, handled), E_FAIL);
    EXPECT_EQ(handled, VARIANT_TRUE);
    EXPECT_EQ(run(L"MARKUPSELL", 0, handled), S_OK);
    // The command moves the keyboard focus to the control's window.
    EXPECT_EQ(GetFocus(), window);

    EXPECT_EQ(run(L"SUPPRESSSTARTUPPAGE", 0, handled), S_OK);
    EXPECT_EQ(userInterfaceValue(L"Suppress Startup Page"), 1u);
    KVTPlatform::RegistrySetWritable(HKEY_CURRENT_USER, false);
    // 5 is the Win32 code for access denied, returned as it is. It is positive, so FAILED() would
    // not see it as an error; callers have to compare with S_OK.
    EXPECT_EQ(run(L"SUPPRESSSTARTUPPAGE", 0, handled), 5) << "read-only";
    EXPECT_EQ(handled, VARIANT_FALSE);
    KVTPlatform::RegistrySetWritable(HKEY_CURRENT_USER, true);

    sink->lines.clear();
    EXPECT_EQ(run(L"HTMLREADY", 0, handled), S_OK);
    EXPECT_EQ(run(L"INITIAL", 0, handled), S_OK);
    control->SetCommandToggle(L"NULLSTATE", VARIANT_FALSE);
    EXPECT_EQ(run(L"NULLSTATE", 0, handled), S_OK);
    EXPECT_TRUE(toggled(L"NULLSTATE"));
    Pump();
    // The prefix includes i4:0, which limits the match to the items for HTMLREADY and INITIAL and
    // leaves out other updates, such as those caused by NULLSTATE.
    EXPECT_EQ(heardStarting(L"UpdateUiItem COMMAND i4:0"),
              (std::vector<std::wstring>{L"UpdateUiItem COMMAND i4:0 'HTMLREADY'",
                                         L"UpdateUiItem COMMAND i4:0 'INITIAL'"}));
}

namespace {

// A viewer that an aggregating host answers for: the control's private
// interface and the host's service handler.
class AggregatedViewer : public KVTComObject<IOvEnsembleViewerPrivate, IOvServiceHandler> {
public:
    // The control is held as a plain pointer and must outlive this object. Both CObject calls go
    // on to it, so code given this viewer still works on the real control.
    AggregatedViewer(COvEnsembleViewer* control, VARIANT_BOOL shown) : _control(control), _shown(shown) {}
    HRESULT ViewerState_CObject(VARIANT* out) override { return _control->ViewerState_CObject(out); }
    HRESULT get_CObject(VARIANT* out) override { return _control->get_CObject(out); }
    HRESULT RequestService(LONG service, VARIANT* data) override
    {
        // Service 33 is whether the host shows its navigation pane; any other service is refused,
        // as by a host that does not know it.
        if (service != 33 || data == nullptr)
            return E_NOTIMPL;
        data->boolVal = _shown;
        return S_OK;
    }

private:
    COvEnsembleViewer* _control;
    VARIANT_BOOL _shown;
};

// Lists the item names in menu order, counting from 0. The names are copied into strings, so the
// result stays valid when the menu is built again.
std::vector<std::wstring> MenuIds(IUnknown* held)
{
    std::vector<std::wstring> ids;
    auto menu = KVTQuery<IOvContextMenu>(held);
    LONG count = 0;
    menu->get_Count(&count);
    for (LONG at = 0; at < count; ++at) {
        KVTBstr id;
        menu->get_ItemName(at, id.out());
        ids.push_back(TextOf(id.get()));
    }
    return ids;
}

} // namespace

TEST_F(Commands, TheDefaultContextMenu)
{
    ready();
    notHosted();
    EXPECT_EQ(execute(L"CONTEXTMENU", 0), S_OK);
    const std::vector<std::wstring> all = MenuIds(control->m_contextMenu);
    // 32 items is the full menu, shown when not hosted. A navigation pane shown by the host takes
    // away two of them, and being hosted takes away the five named at the end, which leaves 27.
    ASSERT_EQ(all.size(), 32u);
    EXPECT_EQ(all.front(), L"Root.Copy");
    EXPECT_EQ(all.back(), L"Root.FullView");
    OvBuildDefaultContextMenu(static_cast<IOvEnsembleViewer*>(control));
    EXPECT_EQ(MenuIds(control->m_contextMenu), all) << "built twice, the same list";

    auto shows = KVTComPtr<AggregatedViewer>::adopt(
        KVTComObject<IOvEnsembleViewerPrivate>::Create<AggregatedViewer>(control, VARIANT_TRUE));
    OvBuildDefaultContextMenu(static_cast<IOvEnsembleViewerPrivate*>(shows.get()));
    EXPECT_EQ(MenuIds(control->m_contextMenu).size(), 30u) << "the host shows the navigation pane";
    auto hides = KVTComPtr<AggregatedViewer>::adopt(
        KVTComObject<IOvEnsembleViewerPrivate>::Create<AggregatedViewer>(control, VARIANT_FALSE));
    // The same kind of viewer with the opposite answer gives the full list again, so it is the
    // answer that counts and not the mere presence of a service handler.
    OvBuildDefaultContextMenu(static_cast<IOvEnsembleViewerPrivate*>(hides.get()));
    EXPECT_EQ(MenuIds(control->m_contextMenu).size(), 32u);

    host->takeOverAnswer = S_OK;
    OvBuildDefaultContextMenu(static_cast<IOvEnsembleViewer*>(control));
    const std::vector<std::wstring> hosted = MenuIds(control->m_contextMenu);
    EXPECT_EQ(hosted.size(), 27u);
    for (const wchar_t* gone : {L"Root.Navigator", L"Root.5_Separator", L"Root.SaveAs", L"Root.10_Separator",
                                L"Root.FullView"})
        EXPECT_EQ(std::count(hosted.begin(), hosted.end(), std::wstring(gone)), 0) << gone;
}

TEST_F(Commands, OptionTabsAndTheRefresh)
{
    ready();
    KVTComPtr<IDispatch> tabs;
    ASSERT_EQ(control->get_OptionsTabs(tabs.out()), S_OK);
    auto list = KVTQuery<IOvCollection>(tabs.get());
    ASSERT_TRUE(list);
    std::vector<std::wstring> titles;
    LONG count = 0;
    list->get_Count(&count);
    // This collection counts from 1 up to and including the count, unlike the menu items, which
    // start at 0.
    for (LONG at = 1; at <= count; ++at) {
        KVTBstr name;
        list->ItemName(at, name.out());
        titles.push_back(TextOf(name.get()));
    }
    EXPECT_EQ(titles, (std::vector<std::wstring>{L"OvGeneralOptionsTab", L"OvLaminaOptionsTab", L"OvCorpusOptionsTab"}));

    // One tab that cannot be made fails the whole call with that tab's error, and the caller gets
    // no partial list.
    OvOptionsTabStandIn::failing()[L"OvCommon.OvLaminaOptionsTab.1"] = E_ACCESSDENIED;
    KVTComPtr<IDispatch> none;
    EXPECT_EQ(control->get_OptionsTabs(none.out()), E_ACCESSDENIED);
    EXPECT_FALSE(none);
    // The table of failures is shared between tests, so it must not keep this entry.
    OvOptionsTabStandIn::failing().clear();

    // Counts the colour mode calls in the log, so it has to be cleared before the action that is
    // being measured.
    auto colourModes = [this] {
        std::size_t puts = 0;
        for (const std::string& line : log.lines())
            puts += line.find("setColorMode") != std::string::npos ? 1 : 0;
        return puts;
    };
    control->put_ColorMode(0);
    log.clear();
    sink->lines.clear();
    EXPECT_EQ(control->UpdateOptions(), S_OK);
    EXPECT_EQ(colourModes(), 0u) << "mode 0: no colour mode put";
    Pump();
    EXPECT_FALSE(heardStarting(L"UpdateUiItem PREFERENCES").empty()) << "the preferences pushed";
    control->put_ColorMode(2);
    log.clear();
    EXPECT_EQ(control->UpdateOptions(), S_OK);
    // At least one call per presenter; further calls are allowed for.
    EXPECT_GE(colourModes(), control->m_presenters.size()) << "mode 2 put again";
    KVTPlatform::RegistrySetWritable(HKEY_CURRENT_USER, false);
    EXPECT_EQ(control->UpdateOptions(), 5) << "the read's failure";
    KVTPlatform::RegistrySetWritable(HKEY_CURRENT_USER, true);
}

TEST_F(Commands, ViewLinksAreEscaped)
{
    // Made without a window, since translating a link needs no more than the section maps filled
    // below.
    control = MakeControl();
    struct Case {
        const wchar_t* link;
        int sections;
        const wchar_t* query;
    };
    std::vector<std::unique_ptr<RecordingSection>> made;
    // The last comma splits off the page, so "#North,East,2" is view "North,East" at page 2. With
    // a single section the page is dropped. Characters that would break the query are written as
    // percent codes, for instance ' as %27 and & as %26.
    for (const Case& one : {Case{L"#Plan,2", 3, L"?View='Plan'&Page='2'"}, Case{L"#Plan,2", 1, L"?View='Plan'"},
                            Case{L"#North,East,2", 3, L"?View='North,East'&Page='2'"},
                            Case{L"#a'b", 3, L"?View='a%27b'"}, Case{L"#a&b,2", 3, L"?View='a%26b'&Page='2'"},
                            Case{L"#a=%#,p'&", 3, L"?View='a%3D%25%23'&Page='p%27%26'"}}) {
        // The maps are emptied before the sections they point to are freed.
        control->m_sectionsByName.clear();
        control->m_sectionsInOrder.clear();
        made.clear();
        for (int i = 0; i < one.sections; ++i) {
            made.push_back(std::make_unique<RecordingSection>(log, "s" + std::to_string(i),
                                                              KVTCore::KVTString(KVTToolkit::KVTLaminaSectionType), i));
            control->m_sectionsByName.emplace(KVTCore::KVTString(("s" + std::to_string(i)).c_str()),
                                              made.back().get());
            control->m_sectionsInOrder.emplace(i, made.back().get());
        }
        KVTBstr query;
        query.attach(control->TranslateViewFragment(KVTBstr(one.link).get()));
        EXPECT_EQ(TextOf(query.get()), one.query) << one.link;
        // The parameters read back as written.
        const std::wstring rest = std::wstring(one.link).substr(1);
        const std::size_t comma = rest.rfind(L',');
        // Parsing starts after the question mark. Reading the query back proves that the escaping
        // loses nothing.
        const OvUrlParameters read = OvUrlParameters::Parse(TextOf(query.get()).substr(1));
        ASSERT_NE(read.find(L"View"), nullptr);
        EXPECT_EQ(*read.find(L"View"), L"'" + rest.substr(0, comma) + L"'");
        if (one.sections > 1 && comma != std::wstring::npos) {
            ASSERT_NE(read.find(L"Page"), nullptr);
            EXPECT_EQ(*read.find(L"Page"), L"'" + rest.substr(comma + 1) + L"'");
        }
        // An & left unescaped in a name would split it and add a parameter, which the count would
        // show.
        EXPECT_EQ(read.entries().size(), one.sections > 1 && comma != std::wstring::npos ? 2u : 1u);
    }
    control->m_sectionsByName.clear();
    control->m_sectionsInOrder.clear();
}

// NULLSTATE registers the control's commands again while its own walk
// over the command sources runs: the map it replaces lives to the walk's
// end, and the master map's walks read the new one (they read the freed
// one before).
TEST_F(Commands, NullStateReplacesTheOwnCommandsDuringItsWalk)
{
    ready();
    // Kept for its address alone. The old map is still alive when the new one is made, so the two
    // cannot have the same address and the comparison means something.
    const CommandMap* before = control->m_ownCommands.get();
    EXPECT_EQ(execute(L"NULLSTATE", 0), S_OK);
    EXPECT_NE(control->m_ownCommands.get(), before);
    EXPECT_EQ(control->m_commandMap.primarySource(), control->m_ownCommands.get()) << "the walks read the new map";
    EXPECT_TRUE(control->m_retiredCommands.empty()) << "freed when the command ended";
    EXPECT_TRUE(toggled(L"NULLSTATE"));
    // Back at 0, so no command counts as running, which is when the replaced maps may be freed.
    EXPECT_EQ(control->m_commandDepth, 0);
}

// Each delivered update item drains the queued ones after it: a long queue
// is delivered in order by one loop, not by one nested call per item (the
// stack ran out).
TEST_F(Commands, ALongQueueOfUpdateItemsIsDeliveredInOrder)
{
    ready();
    constexpr LONG Items = 40000;
    // Declared outside the loop because the events borrow the text; it stays valid until after
    // they have been delivered.
    KVTBstr text(L"ITEM");
    for (LONG at = 0; at < Items; ++at)
        control->PostUiItemEvent(L"QUEUED", OvPlainVariant(VT_I4, at), OvBorrowedText(text.get()));
    // Nothing is pumped during the loop, so the whole queue is waiting when the first item is
    // delivered.
    Pump();
    const std::vector<std::wstring> heard = heardStarting(L"UpdateUiItem QUEUED");
    // Stops the test if the count is wrong, since front() and back() need at least one line.
    ASSERT_EQ(heard.size(), static_cast<std::size_t>(Items));
    EXPECT_EQ(heard.front(), L"UpdateUiItem QUEUED i4:0 'ITEM'");
    EXPECT_EQ(heard.back(), L"UpdateUiItem QUEUED i4:39999 'ITEM'");
}
