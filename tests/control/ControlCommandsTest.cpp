/*
 * Follows commands through the control's public methods, from the call to what the container, the
 * window and the document handler get to see. A command is queued until the window exists, then
 * offered to the container, and sent on as WM_COMMAND if the container leaves it; an unknown name
 * goes to the document handler instead. The other half concerns the state kept per command
 * (enabled, visible, state word) and the items posted when it changes. Those items arrive through
 * the message queue, so the tests pump before comparing, and the expected lines fix their order as
 * well as their number.
 */
#include "support/WindowFixture.h"

#include <string>
#include <vector>

using KVTTest::Pump;
using KVTTest::WindowFixture;

namespace {

using Lines = std::vector<std::wstring>;
using Names = std::vector<std::string>;

// The BSTR belongs to the static vector, so a caller passes it inline and must not free it.
BSTR Name(const wchar_t* text)
{
    static std::vector<KVTBstr> kept;
    kept.emplace_back(text);
    return kept.back().get();
}

// The sheet viewer of a document handler: records what it is given and,
// when asked, runs the same command through the control again.
class SheetViewer : public KVTComObject<IOvLaminaViewer> {
public:
    HRESULT ExecuteCommandEx(BSTR command, LONG value) override
    {
        // A null command is recorded as an empty name.
        const std::wstring name = command != nullptr ? command : L"";
        // Recorded before the call back into the control, so a second forward of the same command
        // would show up as a further entry.
        seen.emplace_back(name.begin(), name.end());
        if (callsBack != nullptr)
            inner = callsBack->ExecuteCommandEx(command, value);
        return answer;
    }
    // When set, the control to call again from inside the forward; null means no call back.
    COvEnsembleViewer* callsBack = nullptr;
    // Starts at a value the tests don't expect, so a call back that never ran can't be taken for
    // one that was refused.
    HRESULT inner = E_UNEXPECTED;
    HRESULT answer = S_OK;
    Names seen;
};

} // namespace

using ControlCommands = WindowFixture;

TEST_F(ControlCommands, QueuedBeforeActivationThenRunInArrivalOrderEachOfferedFirst)
{
    connect();
    watchCommands();
    // S_FALSE here means queued, not failed. ExecuteCommand carries no value, and the queue hands
    // it on as 0.
    EXPECT_EQ(control->ExecuteCommand(Name(L"HELP")), S_FALSE);
    EXPECT_EQ(control->ExecuteCommandEx(Name(L"OPEN"), 5), S_FALSE);
    EXPECT_EQ(control->ExecuteCommandEx(Name(L"PRINT"), 7), S_FALSE);
    EXPECT_TRUE(sink->lines.empty()) << "nothing is offered before the window exists";
    ASSERT_NE(create(), nullptr);
    // No Pump() is needed: the queued commands have already run when create() returns.
    EXPECT_TRUE(control->m_pendingCommands.empty());
    EXPECT_EQ(heardStarting(L"ExecuteCommandEx").size(), 3u);
    // Creating the window writes other lines too. Only the offers and the WM_COMMANDs are kept, in
    // their common order, so the list shows each command finished before the next is offered; the
    // 5 given with OPEN appears in both of its lines.
    Lines run;
    for (const std::wstring& line : sink->lines)
        if (line.rfind(L"ExecuteCommandEx", 0) == 0 || line.rfind(L"WM_COMMAND", 0) == 0)
            run.push_back(line);
    EXPECT_EQ(run, (Lines{L"ExecuteCommandEx HELP i2:-1 i4:0", L"WM_COMMAND 127 2 0", L"ExecuteCommandEx OPEN i2:-1 i4:5", L"WM_COMMAND 901 2 5",
                          L"ExecuteCommandEx PRINT i2:-1 i4:7", L"WM_COMMAND 902 2 7"}));
}

TEST_F(ControlCommands, ACommandTheContainerHandlesGoesNoFurther)
{
    KVTTest::HandlingSink& events = connect();
    watchCommands();
    ASSERT_NE(create(), nullptr);
    Pump();
    sink->lines.clear();
    events.handles = {L"OPEN", L"CONTEXTMENU"};
    // S_FALSE with the offer as the sole line: no WM_COMMAND follows once the container has taken
    // the command.
    EXPECT_EQ(control->ExecuteCommand(Name(L"OPEN")), S_FALSE);
    EXPECT_EQ(sink->lines, (Lines{L"ExecuteCommandEx OPEN i2:-1 i4:0"}));

    // The own-context-menu flag follows the container's answer.
    EXPECT_EQ(control->ExecuteCommand(Name(L"CONTEXTMENU")), S_FALSE);
    EXPECT_FALSE(control->m_openFlags[0]);
    events.handles.clear();
    // Takes the focus away first, so that finding it on the window afterwards is the command's
    // doing.
    SetFocus(nullptr);
    sink->lines.clear();
    EXPECT_EQ(control->ExecuteCommand(Name(L"CONTEXTMENU")), S_OK);
    EXPECT_TRUE(control->m_openFlags[0]);
    EXPECT_EQ(GetFocus(), window) << "CONTEXTMENU takes the keyboard focus first";
    // The empty menu is filled with the default items and shown.
    EXPECT_EQ(sink->lines, (Lines{L"ExecuteCommandEx CONTEXTMENU i2:-1 i4:0", L"WM_COMMAND 153 2 0",
                                  L"EventGroup object"}));
}

TEST_F(ControlCommands, AnUnknownNameGoesToTheDocumentHandlerOnce)
{
    connect();
    ASSERT_NE(create(), nullptr);
    EXPECT_EQ(control->ExecuteCommand(Name(L"NOSUCHCOMMAND")), S_FALSE) << "no document handler";

    auto* sheets = KVTComObject<IOvLaminaViewer>::Create<SheetViewer>();
    control->m_documentHandler = sheets; // the control's reference
    // Makes the handler call the control with the very command being forwarded, which would
    // recurse without end if the control forwarded it again.
    sheets->callsBack = control;
    EXPECT_EQ(control->ExecuteCommandEx(Name(L"NOSUCHCOMMAND"), 3), S_OK) << "the forward answered S_OK";
    EXPECT_EQ(sheets->inner, S_FALSE) << "a call back with the same name stops at once";
    // The mark has to be cleared when the outer call ends, or later unknown names would not be
    // forwarded either.
    EXPECT_FALSE(control->m_executingCommand);
    sheets->callsBack = nullptr;
    sheets->answer = S_FALSE;
    // Names are case-sensitive: the lower-case form is not the command.
    EXPECT_EQ(control->ExecuteCommand(Name(L"contextmenu")), S_FALSE);
    EXPECT_EQ(sheets->seen, (Names{"NOSUCHCOMMAND", "contextmenu"}));
    // The offers outnumber the forwards. NOSUCHCOMMAND with value 3 is offered twice, once for the
    // outer call and once for the call back, but the handler saw it once.
    EXPECT_EQ(heardStarting(L"ExecuteCommandEx"),
              (Lines{L"ExecuteCommandEx NOSUCHCOMMAND i2:-1 i4:0", L"ExecuteCommandEx NOSUCHCOMMAND i2:-1 i4:3", L"ExecuteCommandEx NOSUCHCOMMAND i2:-1 i4:3",
                     L"ExecuteCommandEx contextmenu i2:-1 i4:0"}));
}

TEST_F(ControlCommands, RefusedOnceTheWindowIsDestroyed)
{
    ASSERT_NE(create(), nullptr);
    DestroyWindow(frame);
    std::int32_t handled = 7;
    // Before the window exists a command is queued with S_FALSE; after its destruction it is
    // refused with E_FAIL.
    EXPECT_EQ(control->ExecuteCommand(Name(L"OPEN")), E_FAIL);
    EXPECT_EQ(control->FireExecuteCommandEx(Name(L"OPEN"), 0, &handled), E_FAIL);
    // A refused call leaves the out parameter as it was.
    EXPECT_EQ(handled, 7);
}

TEST_F(ControlCommands, EnablingPostsTheCommandsItemThenInvalidation)
{
    connect();
    ASSERT_NE(create(), nullptr);
    Pump();
    sink->lines.clear();
    // An unknown name fails, yet one invalidation is still posted.
    EXPECT_EQ(control->EnableCommand(L"NOSUCHCOMMAND", VARIANT_TRUE), E_FAIL);
    Pump();
    EXPECT_EQ(sink->lines, (Lines{L"UpdateUiItem COMMAND i4:1 'INVALIDATE_COMMAND'"}));

    sink->lines.clear();
    EXPECT_EQ(control->EnableCommand(L"PRINT", VARIANT_FALSE), S_OK);
    Pump();
    // In these items 2 stands for disabled and 1 for enabled. A change posts the command's own
    // item and two invalidations, one more than a call that changes nothing.
    EXPECT_EQ(sink->lines, (Lines{L"UpdateUiItem COMMAND i4:2 'PRINT'", L"UpdateUiItem COMMAND i4:1 'INVALIDATE_COMMAND'",
                            L"UpdateUiItem COMMAND i4:1 'INVALIDATE_COMMAND'"}));
    EXPECT_EQ(command(L"PRINT").enabled, 0);

    // A locked command keeps its flag; the container is still told to look.
    control->m_commandMap.setLocked(L"PRINT", true);
    sink->lines.clear();
    EXPECT_EQ(control->EnableCommand(L"PRINT", VARIANT_TRUE), S_OK);
    Pump();
    EXPECT_EQ(command(L"PRINT").enabled, 0);
    EXPECT_EQ(sink->lines, (Lines{L"UpdateUiItem COMMAND i4:1 'INVALIDATE_COMMAND'"}));

    // Hiding, and a checked mark.
    sink->lines.clear();
    EXPECT_EQ(control->ShowCommand(L"OPEN", VARIANT_FALSE), S_OK);
    // Hiding an unknown command answers S_OK, unlike enabling one.
    EXPECT_EQ(control->ShowCommand(L"NOSUCHCOMMAND", VARIANT_FALSE), S_OK);
    EXPECT_EQ(control->put_CommandState(Name(L"OPEN"), 3), S_OK);
    Pump();
    EXPECT_EQ(heardStarting(L"ShowUiItem"), (Lines{L"ShowUiItem COMMAND false 'OPEN'", L"ShowUiItem COMMAND true 'INVALIDATE_COMMAND'"}));
    // The state item carries the state word itself, 3, and no invalidation comes after it.
    EXPECT_EQ(heardStarting(L"UpdateUiItem"), (Lines{L"UpdateUiItem COMMAND i4:1 'INVALIDATE_COMMAND'",
                                              L"UpdateUiItem COMMAND i4:1 'INVALIDATE_COMMAND'", L"UpdateUiItem COMMAND i4:3 'OPEN'"}));
}

TEST_F(ControlCommands, PublishingThePresentersCommands)
{
    connect();
    ASSERT_NE(create(), nullptr);
    Pump();
    sink->lines.clear();
    // Publishing sends the whole group with one closing invalidation, where EnableCommand posts
    // invalidations for each command.
    EXPECT_EQ(control->PublishPresenterCommandsEnabled(VARIANT_FALSE), S_OK);
    Pump();
    Lines expected;
    for (const std::wstring& name : RecordingPresenter::DefaultCommands())
        expected.push_back(L"UpdateUiItem COMMAND i4:2 '" + name + L"'");
    expected.push_back(L"UpdateUiItem COMMAND i4:1 'INVALIDATE_COMMAND'");
    EXPECT_EQ(sink->lines, expected) << "kind-102 commands in name order, then one invalidation";

    // Shown with their own flags.
    control->m_commandMap.find(L"PAN")->visible = 0;
    sink->lines.clear();
    // VARIANT_TRUE doesn't override a command's own flag: PAN is still published as hidden.
    EXPECT_EQ(control->PublishPresenterCommandsShown(VARIANT_TRUE), S_OK);
    Pump();
    // Eight commands and the closing invalidation; the indexes below rely on this count.
    ASSERT_EQ(sink->lines.size(), 9u);
    EXPECT_EQ(sink->lines[4], L"ShowUiItem COMMAND false 'PAN'");
    EXPECT_EQ(sink->lines[5], L"ShowUiItem COMMAND true 'SHOWMARKUPSTATUSHIGHLIGHT'");
    EXPECT_EQ(sink->lines[8], L"ShowUiItem COMMAND true 'INVALIDATE_COMMAND'");
}

TEST_F(ControlCommands, InitialStatesReachTheContainerInOrder)
{
    connect();
    // Set before the window exists, so the choice has to be kept until the initial states are
    // sent, where TILES then comes first with state 3.
    control->put_PaperTilesVisible(VARIANT_TRUE);
    ASSERT_NE(create(), nullptr);
    Pump();
    const Lines updates = heardStarting(L"UpdateUiItem COMMAND");
    // Other updates may come before TILES. From there on the comparison runs to the end of the
    // list, so an extra item at the tail fails too.
    auto at = std::find(updates.begin(), updates.end(), L"UpdateUiItem COMMAND i4:3 'TILES'");
    ASSERT_NE(at, updates.end());
    const std::wstring invalidate = L"UpdateUiItem COMMAND i4:1 'INVALIDATE_COMMAND'";
    Lines expected{L"UpdateUiItem COMMAND i4:3 'TILES'",      invalidate, L"UpdateUiItem COMMAND i4:4 'NULLSTATE'", invalidate,
                   invalidate /* HPIP hidden */, L"UpdateUiItem COMMAND i4:4 'NAVIGATION'", invalidate,
                   L"UpdateUiItem COMMAND i4:1 'SEND'",      invalidate, invalidate};
    // Each disabled command gives the same three lines as EnableCommand does for PRINT: 11 names
    // make 33 lines, and with the 10 before and the 2 after them the list has 45.
    for (const wchar_t* name : {L"NEXT", L"PREVIOUS", L"LAST", L"FIRST", L"DATANEXT", L"DATAPREVIOUS", L"DATALAST",
                                L"DATAFIRST", L"ABORT", L"PREVIOUSVIEW", L"NEXTVIEW"}) {
        expected.push_back(std::wstring(L"UpdateUiItem COMMAND i4:2 '") + name + L"'");
        expected.push_back(invalidate);
        expected.push_back(invalidate);
    }
    expected.push_back(invalidate); // UNDO is no command of the control
    expected.push_back(invalidate); // nor REDO
    EXPECT_EQ(Lines(at, updates.end()), expected);
    EXPECT_EQ(heardStarting(L"ShowUiItem COMMAND false"), (Lines{L"ShowUiItem COMMAND false 'HPIP'"}));
    EXPECT_EQ(heardStarting(L"EndLoadItem VIEWER").size(), 1u);
}

TEST_F(ControlCommands, InsideTheHostTheViewerItemComesLast)
{
    // Has to be in place before create(), since the order of the start's events is what depends on
    // it.
    answerInt(5, 1);
    connect();
    ASSERT_NE(create(), nullptr);
    Pump();
    ASSERT_FALSE(sink->lines.empty());
    EXPECT_EQ(sink->lines.back().rfind(L"EndLoadItem VIEWER", 0), 0u) << "the last event";
    EXPECT_EQ(heardStarting(L"EndLoadItem VIEWER").size(), 1u);
}

TEST_F(ControlCommands, TheViewHistoryEnablesNextAndPreviousView)
{
    ASSERT_NE(create(), nullptr);
    OvViewHistoryStandIn* history = host->viewer->history;
    struct Case {
        VARIANT_BOOL atLast, atFirst;
        // Being at the last view disables NEXTVIEW, being at the first disables PREVIOUSVIEW. In
        // the third case atLast is 1 rather than VARIANT_TRUE (-1) and still counts as true: the
        // history's answer is tested for non-zero.
        BYTE next, previous;
    } cases[] = {{VARIANT_FALSE, VARIANT_TRUE, 1, 0}, {VARIANT_TRUE, VARIANT_FALSE, 0, 1}, {1, VARIANT_FALSE, 0, 1}};
    for (const Case& one : cases) {
        history->atLast = one.atLast;
        history->atFirst = one.atFirst;
        EXPECT_EQ(control->UpdateNextPreviousUI(), S_OK);
        EXPECT_EQ(command(L"NEXTVIEW").enabled, one.next);
        EXPECT_EQ(command(L"PREVIOUSVIEW").enabled, one.previous);
    }
    // Both questions are asked on each update, AtLast first: three cases, six calls.
    EXPECT_EQ(history->calls, (std::vector<std::wstring>{L"AtLast", L"AtFirst", L"AtLast", L"AtFirst", L"AtLast",
                                                         L"AtFirst"}));

    // Without the host's viewer both keep their states.
    IOvKvtViewer* held = control->m_hostViewer;
    control->m_hostViewer = nullptr;
    // This answer would enable NEXTVIEW if the history were asked, so the 0 below shows that it
    // wasn't.
    history->atLast = VARIANT_FALSE;
    EXPECT_EQ(control->UpdateNextPreviousUI(), S_OK);
    EXPECT_EQ(command(L"NEXTVIEW").enabled, 0);
    control->m_hostViewer = held;
}

TEST_F(ControlCommands, TheCommandPropertiesOfTheControl)
{
    ASSERT_NE(create(), nullptr);
    // The out values start different from what is expected, so that a getter which doesn't write
    // them is noticed.
    VARIANT_BOOL flag = VARIANT_TRUE;
    std::int32_t state = 9;
    EXPECT_EQ(control->get_CommandEnabled(Name(L"NOSUCHCOMMAND"), &flag), S_FALSE);
    EXPECT_EQ(flag, VARIANT_FALSE);
    flag = VARIANT_TRUE;
    EXPECT_EQ(control->get_CommandVisible(Name(L"NOSUCHCOMMAND"), &flag), S_FALSE);
    EXPECT_EQ(flag, VARIANT_FALSE);
    EXPECT_EQ(control->get_CommandState(Name(L"NOSUCHCOMMAND"), &state), S_FALSE);
    EXPECT_EQ(state, 0);
    // The setters answer an unknown name differently: S_FALSE for the state, E_FAIL for enabling
    // and toggling, S_OK for visibility. Callers can't use one test for them all.
    EXPECT_EQ(control->put_CommandState(Name(L"NOSUCHCOMMAND"), 2), S_FALSE);
    EXPECT_EQ(control->put_CommandEnabled(Name(L"NOSUCHCOMMAND"), VARIANT_TRUE), E_FAIL);
    EXPECT_EQ(control->put_CommandVisible(Name(L"NOSUCHCOMMAND"), VARIANT_TRUE), S_OK);
    EXPECT_EQ(control->SetCommandToggle(L"NOSUCHCOMMAND", VARIANT_TRUE), E_FAIL);
    EXPECT_EQ(control->get_CommandEnabled(Name(L"OPEN"), nullptr), E_INVALIDARG);

    // Only VARIANT_TRUE enables; the state word is kept whole.
    EXPECT_EQ(control->put_CommandEnabled(Name(L"OPEN"), 1), S_OK);
    EXPECT_EQ(control->get_CommandEnabled(Name(L"OPEN"), &flag), S_OK);
    EXPECT_EQ(flag, VARIANT_FALSE);
    EXPECT_EQ(control->put_CommandState(Name(L"OPEN"), 6), S_OK);
    EXPECT_EQ(control->get_CommandState(Name(L"OPEN"), &state), S_OK);
    EXPECT_EQ(state, 6);
    // Only the toggle bit is cleared: 6 is 4 + 2, and 4 remains.
    EXPECT_EQ(control->SetCommandToggle(L"OPEN", VARIANT_FALSE), S_OK);
    EXPECT_EQ(command(L"OPEN").state, 4u);

    // The bars are the toggles of TOOLBAR and CANVASTITLE.
    EXPECT_EQ(control->put_ToolbarVisible(VARIANT_FALSE), S_OK);
    EXPECT_EQ(control->get_ToolbarVisible(&flag), S_OK);
    EXPECT_EQ(flag, VARIANT_FALSE);
    EXPECT_EQ(control->put_NavigationBarVisible(VARIANT_TRUE), S_OK);
    EXPECT_NE(command(L"CANVASTITLE").state & OvCommandStateToggled, 0u);
    EXPECT_EQ(control->get_NavigationBarVisible(nullptr), E_INVALIDARG);
    // Unlike the enabled flag, this one isn't normalised: 1 goes in and 1 comes back.
    EXPECT_EQ(control->put_PaperTilesVisible(1), S_OK);
    EXPECT_EQ(control->get_PaperTilesVisible(&flag), S_OK);
    EXPECT_EQ(flag, 1) << "kept as set";
}
