/*
 * Checks the control's command handlers one at a time, calling them straight from the handler
 * table so that the HRESULT and the handled flag of a command can be judged apart from its
 * dispatch. The tests differ in how much they build first: MakeControl() alone leaves the control
 * without window or host viewer, create() brings both, and connect() attaches the sink whose lines
 * are compared. Items for the container are posted, so a test pumps once to drain those of the
 * start, clears the sink, runs its commands and pumps again before it reads. A presenter becomes
 * current only when a test assigns one, which lets the same command be tried with and without it.
 */
#include "support/WindowFixture.h"

#include "EnsembleViewer/shell/LocaleResources.h"
#include "kvt/package/SectionKinds.h"

#include <memory>
#include <string>
#include <vector>

using namespace KVTTest;

namespace {

// Owns the sections it hands to the control; the control's two maps receive plain pointers to
// them.
struct CommandHandlers : WindowFixture {
    std::vector<std::unique_ptr<RecordingSection>> sections;

    // The sections vector is destroyed right after this body and before the base fixture, so the
    // control has to let go of the section pointers here. The control is null in a test that made
    // none.
    ~CommandHandlers() override
    {
        if (control != nullptr) {
            control->m_currentPresenter = nullptr;
            control->m_sectionsByName.clear();
            control->m_sectionsInOrder.clear();
        }
    }
    // Runs the handler of a command directly, with its handled flag.
    HRESULT run(const wchar_t* command, LPARAM value, VARIANT_BOOL& handled)
    {
        // Reset on each run, so that a VARIANT_TRUE left by the previous command can't pass for
        // this one's answer.
        handled = VARIANT_FALSE;
        const OvCommandHandlers& handlers = OvControlCommandHandlers();
        auto at = handlers.find(command);
        EXPECT_NE(at, handlers.end());
        return at->second(static_cast<IOvEnsembleViewer*>(control), 0, value, &handled);
    }
    OvUrlServiceStandIn& urls() { return *static_cast<OvUrlServiceStandIn*>(control->m_urlService); }
    // Enters one section in both maps, by name and by order, as the control looks it up either
    // way. The id is widened character by character, which suits plain ASCII ids.
    void addSection(const std::string& id, double order)
    {
        // Held through unique_ptr, so the pointers in the maps stay valid when the vector grows.
        sections.push_back(
            std::make_unique<RecordingSection>(log, id, KVTCore::KVTString(KVTToolkit::KVTLaminaSectionType), order));
        control->m_sectionsByName.emplace(KVTCore::KVTString(std::wstring(id.begin(), id.end()).c_str()),
                                          sections.back().get());
        control->m_sectionsInOrder.emplace(order, sections.back().get());
    }
};

} // namespace

TEST_F(CommandHandlers, EveryHandlerIsAttachedToItsCommand)
{
    control = MakeControl();
    ASSERT_EQ(control->RegisterCommands(), S_OK);
    // Pins the size of the table: a handler added or dropped has to be reflected here.
    EXPECT_EQ(OvControlCommandHandlers().size(), 21u);
    for (const auto& [name, handler] : OvControlCommandHandlers()) {
        EXPECT_NE(control->m_commandMap.find(name.c_str()), nullptr) << std::string(name.begin(), name.end());
        const CommandMapEntry* record = control->m_ownCommands->find(name);
        ASSERT_NE(record, nullptr) << std::string(name.begin(), name.end());
        // Stops the test before front() is called on an empty list.
        ASSERT_FALSE(record->handlers.empty()) << std::string(name.begin(), name.end());
        EXPECT_EQ(record->handlers.front(), handler);
    }
}

// The product name is looked up on each call. Before create() the built-in name answers;
// afterwards a name changed in the host's viewer shows at once.
TEST_F(CommandHandlers, TheControlBehindAViewerAndItsProductName)
{
    control = MakeControl();
    EXPECT_EQ(COvEnsembleViewer::FromUnknown(static_cast<IOvEnsembleViewer*>(control)), control);
    EXPECT_EQ(COvEnsembleViewer::FromUnknown(nullptr), nullptr);
    KVTBstr name;
    name.attach(COvEnsembleViewer::GetProductName(static_cast<IOvEnsembleViewer*>(control)));
    EXPECT_EQ(TextOf(name.get()), L"Orvane KVT Viewer");
    ASSERT_NE(create(), nullptr);
    host->viewer->productName = L"Other Viewer";
    name.attach(COvEnsembleViewer::GetProductName(static_cast<IOvEnsembleViewer*>(control)));
    EXPECT_EQ(TextOf(name.get()), L"Other Viewer");
}

TEST_F(CommandHandlers, MenuBarNumbers)
{
    connect();
    ASSERT_NE(create(), nullptr);
    Pump();
    sink->lines.clear();
    // The numbers are fixed per menu, 0 for FILEMENU up to 5 for FORMATMENU. They go through
    // ExecuteCommandEx, so the dispatch is covered as well.
    for (const wchar_t* menu : {L"FILEMENU", L"EDITMENU", L"VIEWMENU", L"TOOLSMENU", L"HELPMENU", L"FORMATMENU"})
        control->ExecuteCommandEx(KVTBstr(menu).get(), 0);
    Pump();
    EXPECT_EQ(heardStarting(L"ShowUiItem MENUBAR"),
              (std::vector<std::wstring>{L"ShowUiItem MENUBAR i4:0 ''", L"ShowUiItem MENUBAR i4:1 ''",
                                         L"ShowUiItem MENUBAR i4:2 ''", L"ShowUiItem MENUBAR i4:3 ''",
                                         L"ShowUiItem MENUBAR i4:4 ''", L"ShowUiItem MENUBAR i4:5 ''"}));
}

TEST_F(CommandHandlers, ContainerItems)
{
    connect();
    ASSERT_NE(create(), nullptr);
    Pump();
    sink->lines.clear();
    VARIANT_BOOL handled = VARIANT_FALSE;
    EXPECT_EQ(run(L"CLOSEFILE", 0, handled), S_OK);
    EXPECT_EQ(handled, VARIANT_TRUE);
    EXPECT_EQ(run(L"CLOSEUIDIALOGS", 0, handled), S_OK);
    // 77 has no meaning of its own; it must come back as the last argument of the SHOWDROPDOWN
    // item.
    EXPECT_EQ(run(L"SHOWDROPDOWN", 77, handled), S_OK);
    Pump();
    EXPECT_EQ(sink->lines.front(), L"UpdateUiItem UISTATEGROUP i4:0 'FILECLOSE'");
    // The commands of the panels' names are toggled off as the items go by.
    EXPECT_EQ(heardStarting(L"ShowUiItem "), (std::vector<std::wstring>{
                               L"ShowUiItem PROPERTIES false i4:0",
                               L"ShowUiItem NAVIGATION false i4:0",
                               L"ShowUiItem LAYERS false i4:0",
                               L"ShowUiItem VIEWS false i4:0",
                               L"ShowUiItem SHOWDROPDOWN i4:0 i4:77",
                           }));
}

// S_OK alone doesn't say that anything was closed. Without a window the handler still returns it,
// and only the flag tells the caller that the command was left undone.
TEST_F(CommandHandlers, CloseFileWithoutAWindowIsNotHandled)
{
    control = MakeControl();
    VARIANT_BOOL handled = VARIANT_FALSE;
    EXPECT_EQ(run(L"CLOSEFILE", 0, handled), S_OK);
    EXPECT_EQ(handled, VARIANT_FALSE);
}

TEST_F(CommandHandlers, RecentFile)
{
    ASSERT_NE(create(), nullptr);
    OvRecentFilesStandIn::store().entries = {L"/a.kvt", L"/b.kvt", L"/c.kvt"};
    // Forgets what the start asked of the store, so that the emptiness checked below concerns the
    // two runs with a bad index.
    OvRecentFilesStandIn::store().calls.clear();
    VARIANT_BOOL handled = VARIANT_FALSE;
    EXPECT_EQ(run(L"FILEMRUINDEX", 0, handled), E_FAIL);
    EXPECT_EQ(run(L"FILEMRUINDEX", 9, handled), E_FAIL);
    EXPECT_TRUE(OvRecentFilesStandIn::store().calls.empty()) << "nothing asked outside 1 to 8";
    // The index counts from 1, so 3 picks the third entry, /c.kvt. The result is E_FAIL here as
    // for a bad index; the flag and the source path show that the file was taken.
    EXPECT_EQ(run(L"FILEMRUINDEX", 3, handled), E_FAIL);
    EXPECT_EQ(handled, VARIANT_TRUE);
    EXPECT_EQ(host->viewer->sourcePath, L"/c.kvt");
    // 5 lies within 1 to 8 but the list has three entries, so no file is found.
    EXPECT_EQ(run(L"FILEMRUINDEX", 5, handled), E_FAIL);
    EXPECT_EQ(handled, VARIANT_FALSE) << "no fifth file";
}

TEST_F(CommandHandlers, InstantPrintingIsNeverHandled)
{
    connect();
    ASSERT_NE(create(), nullptr);
    Pump();
    sink->lines.clear();
    VARIANT_BOOL handled = VARIANT_FALSE;
    EXPECT_EQ(run(L"HPIP", 0, handled), E_FAIL);
    // The second run has a presenter, yet the answer is the same. The two runs together leave a
    // single HPIP item.
    control->m_currentPresenter = control->m_presenters.begin()->second;
    EXPECT_EQ(run(L"HPIP", 0, handled), E_FAIL);
    EXPECT_EQ(handled, VARIANT_FALSE);
    Pump();
    EXPECT_EQ(heardStarting(L"ShowUiItem HPIP"), (std::vector<std::wstring>{L"ShowUiItem HPIP i4:0 i4:0"}));
}

TEST_F(CommandHandlers, ContextMenuAndItsRollover)
{
    connect();
    ASSERT_NE(create(), nullptr);
    VARIANT_BOOL handled = VARIANT_FALSE;
    EXPECT_EQ(run(L"CONTEXTMENU", 0, handled), S_FALSE) << "no presenter for the object commands: not shown";
    EXPECT_TRUE(heardStarting(L"EventGroup").empty());
    control->m_currentPresenter = control->m_presenters.begin()->second;
    EXPECT_EQ(run(L"CONTEXTMENU", 0, handled), S_OK) << "the window's menu, empty: the default items shown";
    EXPECT_EQ(handled, VARIANT_TRUE);
    // The sink isn't cleared in between, so a count of one also shows that the refused run added
    // nothing.
    EXPECT_EQ(heardStarting(L"EventGroup").size(), 1u);
    EXPECT_EQ(run(L"CM_ROLLOVER", 2, handled), S_OK);
    sink->handles.insert(L"CONTEXTMENU");
    // Goes through the dispatch because run() would skip the offer to the container. Once the
    // container takes CONTEXTMENU, the menu no longer counts as the control's own and the rollover
    // fails.
    control->ExecuteCommandEx(KVTBstr(L"CONTEXTMENU").get(), 0);
    EXPECT_EQ(run(L"CM_ROLLOVER", 2, handled), E_FAIL);
    EXPECT_EQ(handled, VARIANT_FALSE);
}

TEST_F(CommandHandlers, DockNavigatorWithoutTheHostTurnsDockingOff)
{
    ASSERT_NE(create(), nullptr);
    VARIANT_BOOL handled = VARIANT_FALSE;
    EXPECT_EQ(run(L"DOCKNAVIGATOR", 0, handled), S_OK);
    EXPECT_EQ(host->dockRequests, 1);
    EXPECT_TRUE(OvNavigatorDocking());
    // A refusal by the host isn't an error: the command still counts as handled, but docking is
    // switched off and the command becomes toggled.
    host->dockingRefused = true;
    EXPECT_EQ(run(L"DOCKNAVIGATOR", 0, handled), S_OK);
    EXPECT_EQ(handled, VARIANT_TRUE);
    EXPECT_FALSE(OvNavigatorDocking());
    EXPECT_NE(command(L"DOCKNAVIGATOR").state & OvCommandStateToggled, 0u);
}

TEST_F(CommandHandlers, PresenterAndHostRequests)
{
    ASSERT_NE(create(), nullptr);
    VARIANT_BOOL handled = VARIANT_FALSE;
    EXPECT_EQ(run(L"COPYTOCLIPBOARD", 0, handled), E_FAIL) << "no presenter";
    control->m_currentPresenter = control->m_presenters.begin()->second;
    log.clear();
    EXPECT_EQ(run(L"COPYTOCLIPBOARD", 0, handled), S_OK);
    ASSERT_FALSE(log.lines().empty());
    EXPECT_NE(log.lines().back().find(".copyToClipboard"), std::string::npos);
    // Guards the index below, since size() - 2 would wrap around for a shorter log.
    ASSERT_GE(log.lines().size(), 2u);
    EXPECT_NE(log.lines()[log.lines().size() - 2].find(".invalidate"), std::string::npos) << "invalidated first";

    host->viewer->calls.clear();
    EXPECT_EQ(run(L"UPDATE", 0, handled), S_OK);
    EXPECT_EQ(handled, VARIANT_TRUE);
    EXPECT_EQ(host->viewer->calls, (std::vector<std::wstring>{L"Command 27"}));
}

// Unlike CLOSEFILE without a window, UPDATE without a host viewer reports the failure in its
// result too.
TEST_F(CommandHandlers, UpdateWithoutAHostViewer)
{
    control = MakeControl();
    VARIANT_BOOL handled = VARIANT_FALSE;
    EXPECT_EQ(run(L"UPDATE", 0, handled), E_FAIL);
    EXPECT_EQ(handled, VARIANT_FALSE);
}

TEST_F(CommandHandlers, LogoNavigatesToTheProductsAddress)
{
    ASSERT_NE(create(), nullptr);
    VARIANT_BOOL handled = VARIANT_FALSE;
    EXPECT_EQ(run(L"LOGO", 0, handled), S_OK);
    EXPECT_EQ(handled, VARIANT_TRUE);
    ASSERT_EQ(urls().navigated.size(), 1u);
    // The expected address is read from the same string resource, so the test doesn't depend on
    // its wording; the next check only asks for the https prefix.
    EXPECT_EQ(urls().navigated[0], LoadLocaleString(control->localeResourceModule(), 258));
    EXPECT_EQ(urls().navigated[0].rfind(L"https://", 0), 0u);
}

// A link "#view,page" is split at its last comma, so "#North,East,2" keeps "North,East" as the
// view. An empty view is left out, as is a page beyond the number of sections: page 2 stays with
// three sections and goes with one. When neither part remains, the link is passed on as it is.
TEST_F(CommandHandlers, ViewLinks)
{
    control = MakeControl();
    struct Case {
        const wchar_t* link;
        int sections;
        const wchar_t* navigated;
    } cases[] = {
        {L"#Plan,2", 3, L"?View='Plan'&Page='2'"},
        {L"#Plan,2", 1, L"?View='Plan'"},
        {L"#,3", 2, L"?Page='3'"},
        {L"#North,East,2", 2, L"?View='North,East'&Page='2'"},
        {L"#", 2, L"#"},
        {L"#,", 2, L"#,"},
        {L"http://host/a", 2, L"http://host/a"},
    };
    for (const Case& one : cases) {
        control->m_sectionsByName.clear();
        control->m_sectionsInOrder.clear();
        // The names are s0, s1 and so on, so no view in the links matches a section; the view is
        // passed on all the same.
        for (int i = 0; i < one.sections; ++i)
            addSection("s" + std::to_string(i), i);
        urls().navigated.clear();
        EXPECT_EQ(control->NavigateToUrl(KVTBstr(one.link).get()), S_OK);
        ASSERT_EQ(urls().navigated.size(), 1u);
        EXPECT_EQ(urls().navigated[0], one.navigated) << std::wstring(one.link).size();
    }
    EXPECT_TRUE(control->m_openFlags[1]) << "the history is saved when the load ends";
}
