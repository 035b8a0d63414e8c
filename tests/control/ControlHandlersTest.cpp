#include "support/QueueFixture.h"
#include "tests/control/support/SectionTypes.h"
#include "tests/support/BlockedThread.h"

#include "EnsembleViewer/control/PasswordDialog.h"
#include "EnsembleViewer/documents/DocumentFactory.h"
#include "EnsembleViewer/shell/LocaleResources.h"
#include "kvt/package/SectionKinds.h"
#include "platform/resources/Resources.h"
#include "platform/ui/Dialog.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace KVTApplicationFramework;
using Lines = std::vector<std::wstring>;

namespace {

using KVTTest::Sheet;
using KVTTest::Model;

// The section identifiers the window's section switch was sent, and the
// steps other threads handed to the window.
std::vector<std::wstring> Sent;
int HandedSteps = 0;
// The records that reached the window with ready sections.
int SectionRecords = 0;
// While set, the reopening of a failed classic file is held back, counted.
int* ConvertedOpens = nullptr;
WNDPROC Original = nullptr;
LRESULT Watching(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_VIEWER_OPENCONVERTED && ConvertedOpens != nullptr)
        return ++*ConvertedOpens, 0;
    if (message == WM_VIEWER_LOADSECTION && lParam != 0)
        Sent.push_back(TextOf(*reinterpret_cast<BSTR*>(lParam)));
    if (message == WM_VIEWER_RUNONUITHREAD)
        ++HandedSteps;
    if (message == WM_VIEWER_UPDATEUIITEM && lParam != 0 && OvRecordOf(lParam)->name != nullptr &&
        std::wstring(OvRecordOf(lParam)->name) == L"SECTION")
        ++SectionRecords;
    return CallWindowProcW(Original, window, message, wParam, lParam);
}

// A section that runs `asked` when the disable passes ask whether it may be
// printed: a test sees where in the load's end the passes came.
struct AskedSection : RecordingSection {
    using RecordingSection::RecordingSection;
    std::function<void()> asked;
    bool isPrintRestricted() override
    {
        if (asked)
            asked();
        return RecordingSection::isPrintRestricted();
    }
};

// A control window with a sink, a presenter per kind, the control's editor
// and an error collector standing for a running load.
struct Handlers : QueueFixture, ::testing::Test {
    OvCallLog log;
    std::vector<std::unique_ptr<RecordingSection>> sections;
    ErrorProcess collector;

    Handlers()
    {
        OvSiblingStandIns().log = &log;
        Sent.clear();
        HandedSteps = 0;
        SectionRecords = 0;
        ConvertedOpens = nullptr;
        Original = reinterpret_cast<WNDPROC>(
            SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Watching)));
        control->m_state->set(OvViewerWindowReady);
        for (const KVTCore::KVTString& kind : {Sheet, Model}) {
            auto* presenter = new RecordingPresenter(log, kind == Sheet ? "sheets" : "models");
            presenter->kind = kind;
            control->m_presenters[kind] = presenter;
        }
        control->m_liveErrors = &collector;
        KVTPlatform::ResetMessageBoxes();
    }
    ~Handlers() override
    {
        ConvertedOpens = nullptr;
        // The window goes while the log and sections it may still reach live.
        if (IsWindow(window))
            DestroyWindow(window);
        control->m_liveErrors = nullptr;
        control->m_currentSection = nullptr;
        OvSiblingStandIns().reset();
    }
    RecordingSection* section(const std::string& id, const KVTCore::KVTString& type, double order = 0)
    {
        sections.push_back(std::make_unique<RecordingSection>(log, id, type, order));
        return sections.back().get();
    }
    template <class M>
    std::int32_t statusOf(M& message)
    {
        std::unique_ptr<KVTAppMessage::Response> answer(control->handle(message));
        return answer ? answer->status() : 0;
    }
    std::vector<std::string> callsOf(const std::string& prefix)
    {
        std::vector<std::string> out;
        for (const std::string& line : log.lines())
            if (line.rfind(prefix, 0) == 0)
                out.push_back(line);
        return out;
    }
    // Runs onWorker on a thread of its own and, until it ends, the sends it
    // makes to this thread, only those: the posts stay queued in their order
    // for the test to pump. perTurn, when given, runs on this thread between
    // turns. A worker still running after a minute is reported and the
    // window taken down, which answers the sends it still makes; false then.
    bool runPumpingSends(const std::function<void()>& onWorker, const std::function<void()>& perTurn = {})
    {
        std::atomic<bool> ended{false};
        std::thread worker([&] {
            onWorker();
            ended = true;
        });
        // Nothing posts this number: it runs the sends alone.
        const bool finished = KVTTest::AwaitState([&] {
            MSG msg{};
            PeekMessageW(&msg, window, WM_VIEWER_RUNONUITHREAD, WM_VIEWER_RUNONUITHREAD, PM_NOREMOVE);
            if (perTurn)
                perTurn();
            return ended.load();
        });
        if (!finished) {
            ADD_FAILURE() << "the worker's steps never ended";
            DestroyWindow(window);
        }
        worker.join();
        return finished;
    }
};

} // namespace

TEST_F(Handlers, ASheetBecomingReady)
{
    KVTBstr password(L"pw");
    control->SetPackagePassword(password);
    control->m_sourceStrings[2] = SysAllocString(L"/p/a.kvt");
    RecordingSection* first = section("S1", Sheet, 2);
    RecordingSection* second = section("S2", Sheet, 1);
    KVTAppLaminaSectionReadyMessage one{KVTAppSectionReadyMessage(first)};
    EXPECT_EQ(statusOf(one), 0);
    const std::vector<std::string> calls = callsOf("S1.");
    ASSERT_GE(calls.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + 5),
              (std::vector<std::string>{"S1.getId", "S1.getOrder", "S1.setPackageAccess pw|/p/a.kvt", "S1.getType",
                                        "S1.activate"}));
    // Then the switch to it, which starts its load.
    const std::vector<std::string> presenter = callsOf("sheets.");
    ASSERT_FALSE(presenter.empty());
    EXPECT_EQ(presenter.front(), "sheets.addSection S1");
    EXPECT_NE(std::find(presenter.begin(), presenter.end(), "sheets.createSectionLoader S1"), presenter.end());
    EXPECT_EQ(Sent, (std::vector<std::wstring>{L"S1"}));
    // The switch made it current; a later one is only recorded.
    EXPECT_EQ(control->m_currentSection, first);
    control->WaitForSectionLoaded();
    KVTAppLaminaSectionReadyMessage two{KVTAppSectionReadyMessage(second)};
    EXPECT_EQ(statusOf(two), 0);
    EXPECT_EQ(Sent.size(), 1u);
    EXPECT_EQ(control->GetSectionAt(0), second); // plot order
    EXPECT_EQ(control->GetSectionAt(1), first);
    // The shown section also carries the shown-section group.
    EXPECT_GT(first->entryCount(), second->entryCount());
    EXPECT_GE(second->entryCount(), 3u); // the ready-section group
    PumpMessages();
    EXPECT_EQ(LinesStarting(lines(), L"UpdateUiItem SECTION"),
              (Lines{L"UpdateUiItem SECTION i4:0 'S1'", L"UpdateUiItem SECTION i4:0 'S2'"}));
    std::lock_guard<std::recursive_mutex> hold(control->m_progressLock);
    EXPECT_EQ(control->m_sectionsMadeReady, 2);
}

// A request by title that two sections answer is resolved once, to the
// first of them in plot order, whatever order they become ready in.
TEST_F(Handlers, ARequestTwoSectionsAnswerSelectsOnce)
{
    RecordingSection* later = section("S1", Sheet, 3);
    RecordingSection* first = section("S2", Sheet, 1);
    RecordingSection* other = section("S3", Sheet, 2);
    later->title = first->title = KVTCore::KVTString(L"Twin");
    other->title = KVTCore::KVTString(L"Other");
    control->m_initialSectionRequest.vt = VT_BSTR;
    control->m_initialSectionRequest.bstrVal = SysAllocString(L"Twin");
    control->m_state->set(OvViewerDocumentLoading);
    for (RecordingSection* ready : {later, first, other}) {
        KVTAppLaminaSectionReadyMessage message{KVTAppSectionReadyMessage(ready)};
        EXPECT_EQ(statusOf(message), 0);
        EXPECT_EQ(control->m_currentSection, nullptr) << "a title waits for the whole document";
    }
    control->m_state->clear(OvViewerDocumentLoading);
    KVTAppDocumentReadyMessage done;
    delete control->handle(done);
    if (control->m_currentSection != nullptr)
        control->WaitForSectionLoaded();
    PumpMessages();
    EXPECT_EQ(control->m_currentSection, first);
    const std::vector<std::string> loads = callsOf("sheets.createSectionLoader");
    EXPECT_EQ(loads, std::vector<std::string>{"sheets.createSectionLoader S2"}) << "one switch";
}

TEST_F(Handlers, ReadyMessagesWhileClosingOrWithoutAnIdentifier)
{
    RecordingSection* one = section("S1", Sheet);
    KVTAppCorpusSectionReadyMessage ready{KVTAppSectionReadyMessage(one)};
    control->m_state->set(OvViewerAborting);
    EXPECT_EQ(statusOf(ready), 1);
    control->m_state->clear(OvViewerAborting);
    control->m_destroying.store(true);
    EXPECT_EQ(control->handle(ready), nullptr);
    control->m_destroying.store(false);
    EXPECT_EQ(control->GetSectionCount(), 0);
    EXPECT_TRUE(log.lines().empty());

    one->fail("getId");
    EXPECT_EQ(statusOf(ready), 1);
    EXPECT_EQ(collector.errorCount(), 1u); // 1 : 8, queued for the load's end
    EXPECT_EQ(control->GetSectionCount(), 0);
    // A data section without one: nothing at all.
    KVTAppDataSectionReadyMessage data{KVTAppSectionReadyMessage(one)};
    EXPECT_EQ(control->handle(data), nullptr);
    EXPECT_EQ(collector.errorCount(), 1u);
}

TEST_F(Handlers, GlobalSections)
{
    RecordingSection* global = section("G", KVTCore::KVTString(KVTToolkit::KVTLaminaGlobalSectionType));
    RecordingSection* shown = section("S1", Sheet);
    const std::size_t entries = global->entryCount();
    KVTAppLaminaGlobalSectionReadyMessage ready{KVTAppSectionReadyMessage(global)};
    EXPECT_EQ(statusOf(ready), 0);
    EXPECT_EQ(global->entryCount(), entries + 1); // the bookmark handler
    PumpMessages();
    EXPECT_TRUE(LinesStarting(lines(), L"UpdateUiItem SECTIONPROPERTIES").empty());
    control->m_currentSection = shown;
    KVTAppCorpusGlobalSectionReadyMessage model{KVTAppSectionReadyMessage(global)};
    EXPECT_EQ(statusOf(model), 0);
    PumpMessages();
    EXPECT_EQ(LinesStarting(lines(), L"UpdateUiItem SECTIONPROPERTIES"),
              (Lines{L"UpdateUiItem SECTIONPROPERTIES i4:0 'S1'"}));
    control->m_state->set(OvViewerShuttingDown);
    EXPECT_EQ(statusOf(model), 1);
    control->m_state->clear(OvViewerShuttingDown);
}

TEST_F(Handlers, PasswordQuestions)
{
    using KVTPlatform::UiAction;
    auto ask = [&](std::wstring& password) {
        KVTAppPackageEncryptedMessage message;
        std::unique_ptr<KVTAppMessage::Response> answer(control->handle(message));
        auto* offered = dynamic_cast<KVTAppPackageEncryptedMessage::Response*>(answer.get());
        password = offered == nullptr                       ? L"-"
                   : offered->password().unitCount() == 0 ? L""
                                                          : std::wstring(static_cast<const wchar_t*>(offered->password()));
        return answer ? answer->status() : 0;
    };
    std::wstring password;
    // The dialog once, as typed.
    KVTPlatform::ScriptUi({UiAction::type(CPasswordDialog::PasswordItem, L"one"), UiAction::click(1)});
    EXPECT_EQ(ask(password), 2);
    EXPECT_EQ(password, L"one");
    EXPECT_TRUE(KVTPlatform::MessageBoxCalls().empty());
    // It failed: the box (264 over 263) and the dialog again.
    KVTPlatform::ScriptUi({UiAction::type(CPasswordDialog::PasswordItem, L"two"), UiAction::click(1)});
    EXPECT_EQ(ask(password), 2);
    EXPECT_EQ(password, L"two");
    ASSERT_EQ(KVTPlatform::MessageBoxCalls().size(), 1u);
    EXPECT_EQ(KVTPlatform::MessageBoxCalls()[0].type, 0x30u);
    EXPECT_EQ(KVTPlatform::MessageBoxCalls()[0].caption, LoadLocaleString(control->localeResourceModule(), 263));
    EXPECT_EQ(KVTPlatform::MessageBoxCalls()[0].text, LoadLocaleString(control->localeResourceModule(), 264));
    EXPECT_FALSE(control->m_state->test(OvViewerPasswordDialog));
    PumpMessages();
    EXPECT_EQ(LinesStarting(lines(), L"ShowUiItem PROGRESS").size(), 2u); // hidden before each dialog
    // Cancelled: status 1, the cancelled bit, the abort command posted.
    KVTPlatform::ScriptUi({UiAction::click(2)});
    EXPECT_EQ(ask(password), 1);
    EXPECT_EQ(password, L"");
    EXPECT_TRUE(control->m_state->test(OvViewerPasswordCancelled));
    EXPECT_EQ(QueuedMessages(window, WM_COMMAND, WM_COMMAND), 1);
    MSG abort{};
    ASSERT_TRUE(PeekMessageW(&abort, window, WM_COMMAND, WM_COMMAND, PM_REMOVE));
    EXPECT_EQ(abort.wParam, static_cast<WPARAM>((2u << 16) | 111u));
    // The load's end then shows nothing it collected.
    collector.AddRecord(SysAllocString(L"queued"), nullptr);
    DocumentLoadEndMessage end(nullptr, &collector, E_ABORT);
    control->handle(end);
    EXPECT_FALSE(control->m_state->test(OvViewerPasswordCancelled));
    EXPECT_EQ(collector.errorCount(), 1u); // not shown

    // A stored password is answered once, silently, before anyone is asked.
    KVTBstr stored(L"kept");
    control->SetPackagePassword(stored);
    control->m_passwordTyped = false;
    EXPECT_EQ(ask(password), 2);
    EXPECT_EQ(password, L"kept");
    // It failed too: the box again (the cancelled question showed one for
    // "two"), then the dialog.
    KVTPlatform::ScriptUi({UiAction::click(2)});
    EXPECT_EQ(ask(password), 1);
    EXPECT_EQ(KVTPlatform::MessageBoxCalls().size(), 3u);
    PumpMessages();
    while (PeekMessageW(&abort, window, WM_COMMAND, WM_COMMAND, PM_REMOVE)) {
    }
    // Without the window: status 1 and the abort command.
    control->m_state->clear(OvViewerWindowReady);
    EXPECT_EQ(ask(password), 1);
    EXPECT_EQ(QueuedMessages(window, WM_COMMAND, WM_COMMAND), 1);
}

TEST_F(Handlers, DialogRequests)
{
    using KVTPlatform::UiAction;
    KVTVariant state, data;
    UiShowDlgMessage cancelled(L"PASSWORDDLG", state, data);
    KVTPlatform::ScriptUi({UiAction::click(2)});
    EXPECT_EQ(control->handle(cancelled), nullptr);
    KVTPlatform::ScriptUi({UiAction::type(CPasswordDialog::PasswordItem, L"pw"), UiAction::click(1)});
    std::unique_ptr<KVTAppMessage::Response> answer(control->handle(cancelled));
    auto* typed = dynamic_cast<UiShowDlgMessage::Response*>(answer.get());
    ASSERT_NE(typed, nullptr);
    EXPECT_EQ(TextOf(typed->result()), L"pw");
    SetInt(state, 1);
    UiShowDlgMessage other(L"FINDDLG", state, data);
    EXPECT_EQ(control->handle(other), nullptr);
    PumpMessages();
    EXPECT_EQ(LinesStarting(lines(), L"ShowUiItem FINDDLG"), (Lines{L"ShowUiItem FINDDLG i4:1 empty"}));
}

TEST_F(Handlers, VersionQuestions)
{
    KVTAppVersionUpdateMessage minor(1, 6, 25);
    EXPECT_EQ(control->handle(minor), nullptr);
    EXPECT_EQ(collector.warningCount(), 1u);
    // Its text: the shown warning's detail.
    struct Shown : ErrorDisplayCallback {
        std::wstring text;
        void DisplayError(const wchar_t* m, const wchar_t* d) override { text += std::wstring(m) + L"|" + d; }
        void DisplayWarning(const wchar_t* m, const wchar_t*) override { text += m; }
    } shown;
    collector.Display(&shown);
    EXPECT_FALSE(shown.text.empty());

    Presenter* current = control->m_presenters[Model];
    control->m_currentPresenter = current;
    KVTAppVersionUpdateMessage major(0, 7, 0);
    EXPECT_EQ(control->handle(major), nullptr);
    EXPECT_EQ(control->m_currentPresenter, nullptr);
    EXPECT_EQ(callsOf("models."), (std::vector<std::string>{"models.forgetSections", "models.replaced"}));
    ASSERT_EQ(collector.errorCount(), 1u);
    collector.Display(&shown);
    EXPECT_NE(shown.text.find(L"|07.00\r\n1 : 0"), std::wstring::npos) << std::string(shown.text.begin(), shown.text.end());
    KVTAppVersionUpdateMessage other(5, 7, 0);
    EXPECT_EQ(control->handle(other), nullptr);
    EXPECT_EQ(collector.errorCount() + collector.warningCount(), 0u);
}

// The command steps of a ready document and of a load's end, taken on the
// loading thread, run on this thread while it pumps and reads the command
// map, and leave the states and events they leave when run here.
TEST_F(Handlers, LoadCommandStepsFromTheLoadingThreadRunOnTheWindowThread)
{
    ASSERT_EQ(control->RegisterCommands(), S_OK);
    control->EnableCommand(L"ABORT", VARIANT_TRUE);
    PumpMessages();
    lines().clear();
    struct Flags {
        std::wstring name;
        std::uint32_t state;
        BYTE enabled;
        bool operator==(const Flags&) const = default;
    };
    auto flags = [&] {
        std::vector<Flags> out;
        control->m_commandMap.forEachInNameOrder(
            [&](const MasterCommandMapEntry& entry) { out.push_back({entry.name, entry.state, entry.enabled}); });
        return out;
    };
    const std::vector<Flags> initial = flags();
    const std::uint16_t progress[2] = {control->m_progressWords[0], control->m_progressWords[1]};
    auto restore = [&] {
        control->m_progressWords[0] = progress[0];
        control->m_progressWords[1] = progress[1];
        for (const Flags& one : initial) {
            MasterCommandMapEntry* entry = control->m_commandMap.find(one.name.c_str());
            entry->state = one.state;
            entry->enabled = one.enabled;
        }
        control->m_state->clear(OvViewerDocumentReady);
        lines().clear();
    };
    auto load = [&] {
        KVTAppDocumentReadyMessage ready;
        control->handle(ready);
        DocumentLoadEndMessage end(nullptr, nullptr, S_OK);
        control->handle(end);
    };
    load();
    PumpMessages();
    const std::vector<Flags> here = flags();
    const Lines hereLines = lines();
    EXPECT_EQ(HandedSteps, 0);
    ASSERT_NE(here, initial);
    ASSERT_EQ(LinesStarting(hereLines, L"ExecuteCommandEx PAN").size(), 1u);

    restore();
    KVTBstr pan(L"PAN");
    VARIANT_BOOL enabled = VARIANT_FALSE;
    // Read on this thread while the worker runs; kept so the reads stay.
    volatile std::uint32_t seen = 0;
    // The sends only: the posted events then reach the sink in one order,
    // as in the run above.
    ASSERT_TRUE(runPumpingSends(load, [&] {
        control->get_CommandEnabled(pan, &enabled);
        seen = seen | control->m_commandMap.find(L"GRIDTITLECONTENT")->state;
    }));
    PumpMessages();
    // Document ready, then the load's end with its disable passes: with
    // nothing to show between them, one hand-over.
    EXPECT_EQ(HandedSteps, 2);
    EXPECT_EQ(flags(), here);
    EXPECT_EQ(lines(), hereLines);

    // Once the window is going away a handed step runs nowhere.
    restore();
    control->m_state->set(OvViewerShuttingDown);
    std::thread late([&] { load(); });
    late.join();
    control->m_state->clear(OvViewerShuttingDown);
    EXPECT_EQ(flags(), initial);
    EXPECT_EQ(HandedSteps, 2);
}

// A load's end with a warning to show hands its two steps over apart, the
// warning between them, in the order it has when run on this thread.
TEST_F(Handlers, ALoadEndWithAWarningShowsItBetweenItsSteps)
{
    ASSERT_EQ(control->RegisterCommands(), S_OK);
    control->m_liveErrors = nullptr;
    auto run = [&](ErrorProcess& load) {
        DocumentLoadEndMessage message(nullptr, &load, S_OK);
        control->handle(message);
    };
    auto fresh = [&](ErrorProcess& load) {
        control->EnableCommand(L"ABORT", VARIANT_TRUE);
        control->EnableCommand(L"PRINT", VARIANT_FALSE);
        PumpMessages();
        lines().clear();
        HandedSteps = 0;
        load.AddWarningRecord(L"late font", L"Fonts", nullptr, 0);
    };
    // The passes ask this section; by then the warning must have been shown.
    AskedSection printable(log, "P1", Sheet, 1);
    std::vector<bool> shownBeforePasses;
    ErrorProcess* showing = nullptr;
    printable.asked = [&] { shownBeforePasses.push_back(showing->warningCount() == 0); };
    control->m_sectionsInOrder.emplace(1.0, &printable);
    struct Unlisted {
        COvEnsembleViewer* control;
        ~Unlisted() { control->m_sectionsInOrder.clear(); }
    } unlisted{control};
    const auto printEnabled = [&] { return control->m_commandMap.find(L"PRINT")->enabled != 0; };

    ErrorProcess here;
    fresh(here);
    showing = &here;
    run(here);
    PumpMessages();
    const Lines hereLines = lines();
    EXPECT_EQ(HandedSteps, 0);
    EXPECT_EQ(shownBeforePasses, std::vector<bool>{true});
    EXPECT_TRUE(printEnabled()) << "the passes did not decide PRINT";
    const std::ptrdiff_t warning = FirstLineStarting(hereLines, L"ShowUiItem WARNING");
    ASSERT_GE(warning, 0) << "no warning shown";
    // The abort command's state is told before the warning, the load's end after it.
    ASSERT_EQ(FirstLineStarting(hereLines, L"UpdateUiItem COMMAND"), 0);
    ASSERT_GT(FirstLineStarting(hereLines, L"EndLoadItem DOCUMENT"), warning);

    ErrorProcess there;
    fresh(there);
    showing = &there;
    // The sends only: the posted events then reach the sink in one order.
    ASSERT_TRUE(runPumpingSends([&] { run(there); }));
    PumpMessages();
    // The abort command's step, then the warning, then the disable passes.
    EXPECT_EQ(HandedSteps, 2);
    EXPECT_EQ(lines(), hereLines);
    EXPECT_EQ(there.warningCount(), 0u);
    EXPECT_EQ(shownBeforePasses, (std::vector<bool>{true, true}));
    EXPECT_TRUE(printEnabled()) << "the passes did not decide PRINT";
}

// Every load's end decides PRINT by the disable passes, whatever its result,
// but for a classic file's failure, which is loaded again from its package
// and decided at that load's end; from the loading thread as on the window's.
TEST_F(Handlers, EveryLoadEndButAFailedClassicFileDecidesPrint)
{
    ASSERT_EQ(control->RegisterCommands(), S_OK);
    std::unique_ptr<OvDocumentImp> plain(DocumentFactory::build(nullptr, false));
    std::unique_ptr<OvDocumentImp> classic(DocumentFactory::build(nullptr, false));
    ASSERT_TRUE(plain && classic);
    classic->setClassic(true);
    struct Case {
        const char* name;
        OvDocumentImp* document;
        HRESULT result;
        bool withWarning;
        bool decided;
    };
    const Case cases[] = {
        {"succeeded", nullptr, S_OK, false, true},
        {"succeeded with a warning", plain.get(), S_OK, true, true},
        {"cancelled", nullptr, E_ABORT, false, true},
        {"cancelled with a warning", nullptr, E_ABORT, true, true},
        {"a cancelled classic file", classic.get(), E_ABORT, false, true},
        {"failed", plain.get(), E_FAIL, false, true},
        {"failed with a warning", plain.get(), E_FAIL, true, true},
        {"ended early", nullptr, S_FALSE, false, true},
        {"a failed classic file", classic.get(), E_FAIL, false, false},
        {"a classic file ended early", classic.get(), S_FALSE, true, false},
    };
    int reopened = 0;
    ConvertedOpens = &reopened;
    const auto printState = [&] {
        // Locked, enabled.
        return std::pair(control->m_commandMap.isLocked(L"PRINT"), control->m_commandMap.find(L"PRINT")->enabled != 0);
    };
    for (const Case& one : cases)
        for (const bool fromWorker : {false, true}) {
            SCOPED_TRACE(std::string(one.name) + (fromWorker ? ", from a loading thread" : ", on the window's thread"));
            // Enabled and unlocked: with no section that may be printed the
            // passes leave it disabled and locked.
            control->m_commandMap.setLocked(L"PRINT", false);
            control->SetCommandEnabled(L"PRINT", VARIANT_TRUE);
            ASSERT_EQ(printState(), std::pair(false, true));
            collector.Clear();
            if (one.withWarning)
                collector.AddWarningRecord(L"late font", L"Fonts", nullptr, 0);
            control->m_liveErrors = &collector;
            DocumentLoadEndMessage end(one.document, &collector, one.result);
            if (!fromWorker) {
                control->handle(end);
            } else if (!runPumpingSends([&] { control->handle(end); })) {
                // The worker's steps and dialogs are sends to this thread.
                return;
            }
            PumpMessages();
            // Locked and disabled once decided; as it was when not.
            const std::pair<bool, bool> expected = one.decided ? std::pair(true, false) : std::pair(false, true);
            EXPECT_EQ(printState(), expected);
            // Only a failed classic file is reopened, and it tells no end.
            EXPECT_EQ(std::exchange(reopened, 0), one.decided ? 0 : 1);
            EXPECT_EQ(LinesStarting(lines(), L"EndLoadItem DOCUMENT").size(), one.decided ? 1u : 0u);
            lines().clear();
        }
    ConvertedOpens = nullptr;
}

TEST_F(Handlers, TheLoadBracket)
{
    control->m_liveErrors = nullptr;
    RecordingDocumentEditor::InstallControlEditor();
    control->m_editor = EnsembleEditor::create(static_cast<IOvEnsembleViewer*>(control));
    ErrorProcess load;
    DocumentLoadBeginMessage begin(nullptr, &load);
    control->handle(begin);
    EXPECT_EQ(control->m_liveErrors, &load);
    // S_FALSE is a failure for the editor.
    DocumentLoadEndMessage end(nullptr, &load, S_FALSE);
    control->handle(end);
    EXPECT_EQ(control->m_liveErrors, nullptr);
    DocumentLoadEndMessage done(nullptr, &load, S_OK);
    control->handle(done);
    EXPECT_EQ(callsOf("controlEditor.load"),
              (std::vector<std::string>{"controlEditor.loadBegun", "controlEditor.loadFailed",
                                        "controlEditor.loadSucceeded"}));
    PumpMessages();
    EXPECT_EQ(LinesStarting(lines(), L"EndLoadItem"),
              (Lines{L"EndLoadItem DOCUMENT '' i4:1", L"EndLoadItem DOCUMENT '' i4:0"}));
    delete std::exchange(control->m_editor, nullptr);
    RecordingDocumentEditor::UninstallControlEditor();

    // The completion callbacks: bits cleared, events signalled, progress
    // hidden only when the other load is idle.
    lines().clear();
    control->m_state->set(OvViewerDocumentLoading | OvViewerSectionLoading);
    ResetEvent(control->m_documentLoaded);
    control->m_documentLoadFinished.invoke();
    EXPECT_FALSE(control->m_state->test(OvViewerDocumentLoading));
    EXPECT_EQ(WaitForSingleObject(control->m_documentLoaded, 0), WAIT_OBJECT_0);
    PumpMessages();
    EXPECT_TRUE(LinesStarting(lines(), L"ShowUiItem PROGRESS").empty());
    control->m_sectionLoadFinished.invoke();
    EXPECT_FALSE(control->m_state->test(OvViewerSectionLoading));
    PumpMessages();
    EXPECT_EQ(LinesStarting(lines(), L"ShowUiItem PROGRESS"), (Lines{L"ShowUiItem PROGRESS i2:0 i4:0"}));
}

TEST_F(Handlers, ManifestAndClassicCursor)
{
    EXPECT_TRUE(control->m_cursors.empty());
    ConvertClassicEndMessage end(KVTCore::KVTString(L"x"));
    control->handle(end);
    EXPECT_TRUE(control->m_cursors.empty());
    ConvertClassicBeginMessage begin(KVTCore::KVTString(L"x"));
    control->handle(begin);
    EXPECT_EQ(control->m_cursors.size(), 1u);
    EXPECT_EQ(control->m_cursors.front(), LoadCursorW(nullptr, IDC_WAIT));
    control->handle(end);
    EXPECT_TRUE(control->m_cursors.empty());
}

TEST_F(Handlers, Relays)
{
    RecordingSection* shown = section("S1", Sheet);
    RecordingSection* other = section("S2", Sheet);
    auto* presenter = static_cast<RecordingPresenter*>(control->m_presenters[Sheet]);
    presenter->sections = {shown, other};
    control->m_currentPresenter = presenter;
    control->m_currentSection = shown;
    SectionPropertiesChangedMessage notShown(RecordingPresenter::KeyOf(other));
    control->handle(notShown);
    SectionPropertiesChangedMessage properties(RecordingPresenter::KeyOf(shown));
    control->handle(properties);
    control->m_state->set(OvViewerClosing);
    PaperChangedMessage closing(RecordingPresenter::KeyOf(shown));
    control->handle(closing);
    control->m_state->clear(OvViewerClosing);
    control->handle(closing);
    ModelViewsAvailableMessage noRoot(nullptr);
    control->handle(noRoot);
    control->m_state->set(OvViewerPrintDialog);
    LayerChangedMessage printing(KVTCore::KVTString(L"layer"), RecordingPresenter::KeyOf(shown));
    control->handle(printing);
    control->m_state->clear(OvViewerPrintDialog);
    control->handle(printing); // a recording section has no layers object
    PreferenceUpdatedMessage preference(7, KVTCore::KVTString(L"on"));
    control->handle(preference);
    SetLaminaViewMessage view(L"Top");
    control->handle(view);
    PumpMessages();
    EXPECT_EQ(LinesStarting(lines(), L"UpdateUiItem"),
              (Lines{L"UpdateUiItem SECTIONPROPERTIES i4:0 'S1'", L"UpdateUiItem PAPER i2:-1 'S1'",
                     L"UpdateUiItem OPTIONS vt19 'on'", L"UpdateUiItem VIEW i4:0 'Top'"}));

    // A layer change of the shown sheet: its layers object with the text.
    lines().clear();
    RecordingLaminaSection sheet(log, "L1");
    presenter->sections.push_back(&sheet);
    control->m_currentSection = &sheet;
    LayerChangedMessage layer(KVTCore::KVTString(L"walls"), RecordingPresenter::KeyOf(&sheet));
    control->handle(layer);
    sheet.fail("getLayers");
    control->handle(layer);
    PumpMessages();
    EXPECT_EQ(LinesStarting(lines(), L"UpdateUiItem LAYERS"), (Lines{L"UpdateUiItem LAYERS 'walls' object"}));
    // Of a section not shown: nothing.
    control->m_currentSection = shown;
    control->handle(layer);
    presenter->sections.pop_back();

    // The page cache: the first message that the current section lets
    // through drops every other section's cache, once.
    control->m_sectionsByName.emplace(KVTCore::KVTString(L"S1"), shown);
    control->m_sectionsByName.emplace(KVTCore::KVTString(L"S2"), other);
    shown->cacheHeld = false;
    DisableSectionCacheMessage disable(RecordingPresenter::KeyOf(shown));
    control->handle(disable);
    EXPECT_FALSE(control->m_pageCacheEnabled);
    control->handle(disable);
    std::vector<std::string> drops;
    for (const std::string& line : log.lines())
        if (line.find(".dropCache") != std::string::npos)
            drops.push_back(line);
    EXPECT_EQ(drops, (std::vector<std::string>{"S2.dropCache"}));
    // Without a grid data presenter its relay answers false.
    EXPECT_FALSE(control->gridDataRelay(1, 2, 3));
    control->m_currentPresenter = nullptr;
}

TEST_F(Handlers, LoadEndShowsTheCollectedAndReopensAFailedClassicFile)
{
    control->m_liveErrors = nullptr;
    ErrorProcess load;
    load.AddRecord(SysAllocString(L"first"), new ErrorDetail(L"1 : 2"));
    DocumentLoadEndMessage shown(nullptr, &load, S_OK);
    control->handle(shown);
    EXPECT_EQ(load.errorCount(), 0u); // shown and emptied
    PumpMessages();
    EXPECT_EQ(LinesStarting(lines(), L"ShowUiItem ERROR").size(), 1u);
    EXPECT_EQ(LinesStarting(lines(), L"EndLoadItem DOCUMENT"), (Lines{L"EndLoadItem DOCUMENT '' i4:0"}));

    // A classic file whose load failed: loaded again from its package; this
    // end is not the container's.
    lines().clear();
    std::unique_ptr<OvDocumentImp> classic(DocumentFactory::build(nullptr, false));
    ASSERT_TRUE(classic);
    classic->setClassic(true);
    DocumentLoadEndMessage failed(classic.get(), nullptr, E_FAIL);
    control->handle(failed);
    EXPECT_EQ(QueuedMessages(window, WM_VIEWER_OPENCONVERTED, WM_VIEWER_OPENCONVERTED), 1);
    MSG converted{};
    PeekMessageW(&converted, window, WM_VIEWER_OPENCONVERTED, WM_VIEWER_OPENCONVERTED, PM_REMOVE);
    PumpMessages();
    EXPECT_TRUE(LinesStarting(lines(), L"EndLoadItem").empty());
    // A cancelled classic load is not reopened.
    DocumentLoadEndMessage aborted(classic.get(), nullptr, E_ABORT);
    control->handle(aborted);
    EXPECT_EQ(QueuedMessages(window, WM_VIEWER_OPENCONVERTED, WM_VIEWER_OPENCONVERTED), 0);
}

TEST_F(Handlers, DocumentReadyAndTheDefaultTool)
{
    // Closing: the ready bit is cleared and nothing else happens.
    control->m_state->set(OvViewerAborting | OvViewerDocumentReady | OvViewerPasswordDialog);
    KVTAppDocumentReadyMessage ready;
    control->handle(ready);
    EXPECT_FALSE(control->m_state->test(OvViewerDocumentReady | OvViewerPasswordDialog));
    control->m_state->clear(OvViewerAborting);
    // The default-tool flag leaves PAN alone: no command runs.
    control->m_suppressDefaultPanTool = true;
    control->handle(ready);
    EXPECT_TRUE(control->m_state->test(OvViewerDocumentReady));
    PumpMessages();
    EXPECT_TRUE(LinesStarting(lines(), L"ExecuteCommandEx PAN").empty());
    control->m_suppressDefaultPanTool = false;
    control->handle(ready);
    PumpMessages();
    EXPECT_EQ(LinesStarting(lines(), L"ExecuteCommandEx PAN").size(), 1u);
}

TEST_F(Handlers, ANewDocumentTellsThePresentersAndTheEditor)
{
    control->m_liveErrors = nullptr;
    RecordingDocumentEditor::InstallControlEditor();
    control->m_editor = EnsembleEditor::create(static_cast<IOvEnsembleViewer*>(control));
    control->m_currentPresenter = control->m_presenters[Sheet];
    KVTVariant source;
    source.vt = VT_BSTR;
    source.bstrVal = SysAllocString(L"/nowhere/a.kvt");
    ASSERT_TRUE(control->NewDocument(source));
    ASSERT_NE(control->m_document, nullptr);
    // What the road's end does when no load is handed over.
    control->m_state->clear(OvViewerDocumentLoading);
    SetEvent(control->m_documentLoaded);
    ASSERT_TRUE(control->NewDocument(source));
    std::vector<std::string> told;
    for (const std::string& line : log.lines())
        if (line.rfind("sheets.", 0) == 0 || line.rfind("models.", 0) == 0 || line.rfind("controlEditor.document", 0) == 0)
            told.push_back(line);
    const std::vector<std::string> once = {"sheets.documentClosing", "models.forgetSections", "models.setActive false",
                                           "sheets.forgetSections",  "sheets.setActive false"};
    std::vector<std::string> expected = once;
    expected.push_back("controlEditor.documentOpened document");
    expected.insert(expected.end(), once.begin(), once.end());
    expected.push_back("controlEditor.documentReplaced document");
    expected.push_back("controlEditor.documentOpened document");
    EXPECT_EQ(told, expected);
    EXPECT_TRUE(control->m_state->test(OvViewerDocumentLoading));
    control->m_state->clear(OvViewerDocumentLoading);
    control->m_currentPresenter = nullptr;
    delete std::exchange(control->m_editor, nullptr);
    RecordingDocumentEditor::UninstallControlEditor();
}

// The canvas may paint between the old document's end and the new load's
// first section: no presenter may still draw a section of the old one,
// whether or not one of them was current.
TEST_F(Handlers, AReplacedDocumentLeavesNoPresenterDrawingItsSections)
{
    control->m_liveErrors = nullptr;
    KVTVariant source;
    source.vt = VT_BSTR;
    source.bstrVal = SysAllocString(L"/nowhere/a.kvt");
    ASSERT_TRUE(control->NewDocument(source));
    for (Presenter* current : {static_cast<Presenter*>(nullptr), control->m_presenters[Sheet]}) {
        SCOPED_TRACE(current != nullptr ? "a current presenter" : "none current");
        auto old = std::make_unique<RecordingSection>(log, "old", Sheet);
        for (auto& [type, presenter] : control->m_presenters)
            if (auto* recording = dynamic_cast<RecordingPresenter*>(presenter))
                recording->shown = old.get();
        control->m_currentPresenter = current;
        control->m_state->clear(OvViewerDocumentLoading);
        SetEvent(control->m_documentLoaded);
        ASSERT_TRUE(control->NewDocument(source));
        for (auto& [type, presenter] : control->m_presenters) {
            if (auto* recording = dynamic_cast<RecordingPresenter*>(presenter)) {
                EXPECT_EQ(recording->shown, nullptr) << recording->name();
            }
        }
    }
    control->m_state->clear(OvViewerDocumentLoading);
    control->m_currentPresenter = nullptr;
}

TEST_F(Handlers, TheProgressTimerRunsFromLoadBeginToLoadEnd)
{
    control->m_liveErrors = nullptr;
    KVTPlatform::UseManualClock(true);
    auto timers = [&] {
        int count = 0;
        MSG msg{};
        while (PeekMessageW(&msg, window, WM_TIMER, WM_TIMER, PM_REMOVE))
            count += msg.wParam == COvEnsembleViewer::ProgressTimer ? 1 : 0;
        return count;
    };
    EXPECT_EQ(control->BeginDocumentLoad(), S_OK);
    EXPECT_EQ(WaitForSingleObject(control->m_documentLoaded, 0), WAIT_TIMEOUT);
    KVTPlatform::AdvanceClock(1999);
    EXPECT_EQ(timers(), 0);
    KVTPlatform::AdvanceClock(1);
    EXPECT_EQ(timers(), 1);
    DocumentLoadEndMessage end(nullptr, nullptr, S_OK);
    control->handle(end);
    EXPECT_EQ(WaitForSingleObject(control->m_documentLoaded, 0), WAIT_OBJECT_0);
    KVTPlatform::AdvanceClock(10000);
    EXPECT_EQ(timers(), 0);
    KVTPlatform::UseManualClock(false);
    PumpMessages();
    EXPECT_EQ(LinesStarting(lines(), L"BeginLoadItem DOCUMENT"), (Lines{L"BeginLoadItem DOCUMENT ''"}));
}

TEST_F(Handlers, ADataSectionIsShownOnlyWhenNothingElseIs)
{
    RecordingPresenter grid(log, "grid");
    RecordingSection* first = section("D1", KVTCore::KVTString(KVTToolkit::KVTDataSectionType), 1);
    RecordingSection* second = section("D2", KVTCore::KVTString(KVTToolkit::KVTDataSectionType), 2);
    KVTAppDataSectionReadyMessage withoutGrid{KVTAppSectionReadyMessage(first)};
    EXPECT_EQ(control->handle(withoutGrid), nullptr);
    EXPECT_TRUE(Sent.empty()); // no grid: nothing to show it
    control->m_gridDataPresenter = &grid;
    KVTAppDataSectionReadyMessage ready{KVTAppSectionReadyMessage(second)};
    EXPECT_EQ(control->handle(ready), nullptr);
    EXPECT_EQ(Sent, (std::vector<std::wstring>{L"D2"}));
    grid.current = first; // the grid shows one already
    RecordingSection* third = section("D3", KVTCore::KVTString(KVTToolkit::KVTDataSectionType), 3);
    KVTAppDataSectionReadyMessage later{KVTAppSectionReadyMessage(third)};
    control->handle(later);
    EXPECT_EQ(Sent.size(), 1u);
    EXPECT_EQ(control->GetSectionCount(), 3);
    EXPECT_TRUE(callsOf("sheets.addSection").empty()); // data sections go to no presenter
    control->m_gridDataPresenter = nullptr;
}

// A loading thread's ready sections, while a document loads, reach the
// window in groups rather than a record each; the load's end, however it
// ends, brings the last of them. Each is announced once, in order.
TEST_F(Handlers, ALoadingThreadsSectionsReachTheWindowInGroups)
{
    constexpr int Count = 300;
    const std::size_t groups = (Count + COvEnsembleViewer::AnnounceGroupSize - 1) / COvEnsembleViewer::AnnounceGroupSize;
    // Nothing is switched to: no send waits for this thread meanwhile.
    control->m_initialSectionRequest.vt = VT_BSTR;
    control->m_initialSectionRequest.bstrVal = SysAllocString(L"none");
    struct Ending {
        const char* name;
        std::function<void(COvEnsembleViewer&)> end;
    };
    const Ending endings[] = {
        {"completed", [](COvEnsembleViewer& c) { c.m_documentLoadFinished.invoke(); }},
        {"failed",
         [](COvEnsembleViewer& c) {
             DocumentLoadEndMessage end(nullptr, nullptr, E_FAIL);
             delete c.handle(end);
         }},
        {"cancelled",
         [](COvEnsembleViewer& c) {
             DocumentLoadEndMessage end(nullptr, nullptr, E_ABORT);
             delete c.handle(end);
         }},
    };
    for (const Ending& ending : endings) {
        SCOPED_TRACE(ending.name);
        lines().clear();
        SectionRecords = 0;
        // A section load runs: the load's end leaves the abort command to
        // it and hands this thread only the disable passes.
        control->m_state->set(OvViewerDocumentLoading | OvViewerSectionLoading);
        ASSERT_EQ(control->BeginDocumentLoad(), S_OK);
        Lines expected;
        std::vector<RecordingSection*> made;
        for (int i = 0; i < Count; ++i) {
            const std::string id = std::string(ending.name) + std::to_string(i);
            made.push_back(section(id, Sheet, i));
            expected.push_back(L"UpdateUiItem SECTION i4:0 '" + std::wstring(id.begin(), id.end()) + L"'");
        }
        // Its sends are met, the posts left queued.
        runPumpingSends([&] {
            for (RecordingSection* ready : made) {
                KVTAppLaminaSectionReadyMessage message{KVTAppSectionReadyMessage(ready)};
                delete control->handle(message);
            }
            ending.end(*control);
        });
        EXPECT_LE(QueuedMessages(window, WM_VIEWER_UPDATEUIITEM, WM_VIEWER_UPDATEUIITEM), static_cast<int>(groups));
        PumpMessages();
        EXPECT_LE(SectionRecords, static_cast<int>(groups));
        EXPECT_EQ(LinesStarting(lines(), L"UpdateUiItem SECTION"), expected);
        control->m_state->clear(OvViewerDocumentLoading | OvViewerSectionLoading);
    }
}

// Sections held back while a load runs go at the announce timer's next
// tick at the latest, also when the loading thread makes no more; a purge
// of the window's messages (a document's close) drops those not yet gone.
TEST_F(Handlers, HeldBackSectionsGoByTheTimerOrWithAPurge)
{
    control->m_initialSectionRequest.vt = VT_BSTR;
    control->m_initialSectionRequest.bstrVal = SysAllocString(L"none");
    KVTPlatform::UseManualClock(true);
    control->m_state->set(OvViewerDocumentLoading | OvViewerSectionLoading);
    ASSERT_EQ(control->BeginDocumentLoad(), S_OK);
    const auto announce = [&](std::initializer_list<const char*> ids) {
        std::vector<RecordingSection*> made;
        for (const char* id : ids)
            made.push_back(section(id, Sheet));
        std::thread loading([&] {
            for (RecordingSection* ready : made) {
                KVTAppLaminaSectionReadyMessage message{KVTAppSectionReadyMessage(ready)};
                delete control->handle(message);
            }
        });
        loading.join();
    };
    announce({"S1", "S2"});
    PumpMessages();
    EXPECT_TRUE(LinesStarting(lines(), L"UpdateUiItem SECTION").empty()); // held back for a group
    KVTPlatform::AdvanceClock(COvEnsembleViewer::AnnounceDelay);
    PumpMessages();
    EXPECT_EQ(LinesStarting(lines(), L"UpdateUiItem SECTION"),
              (Lines{L"UpdateUiItem SECTION i4:0 'S1'", L"UpdateUiItem SECTION i4:0 'S2'"}));
    EXPECT_EQ(SectionRecords, 1);

    announce({"S3"});
    control->PurgePrivateMessages();
    KVTPlatform::AdvanceClock(COvEnsembleViewer::AnnounceDelay);
    PumpMessages();
    control->FlushSectionAnnouncements();
    PumpMessages();
    EXPECT_EQ(LinesStarting(lines(), L"UpdateUiItem SECTION").size(), 2u);

    // With the load over the timer stops, and later sections go at once.
    control->m_state->clear(OvViewerDocumentLoading | OvViewerSectionLoading);
    KVTPlatform::AdvanceClock(COvEnsembleViewer::AnnounceDelay);
    PumpMessages();
    announce({"S4"});
    PumpMessages();
    EXPECT_EQ(LinesStarting(lines(), L"UpdateUiItem SECTION").back(), L"UpdateUiItem SECTION i4:0 'S4'");
    KVTPlatform::UseManualClock(false);
}
