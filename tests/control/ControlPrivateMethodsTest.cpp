/*
 * Tests control members that work through the window's message queue or its internal tables:
 * section counts, flags, batch printing, missing fonts, preferences, data change objects, command
 * switches and event groups. PrivateTest fills the control's section maps directly with recording
 * sections, so no document has to be opened. Many events are posted and reach the sink only when
 * messages are pumped, which heard() does before it reads the recorded lines. Tests that install
 * editors, current sections or state bits by hand take them out again, because the control
 * outlives the test body.
 */
#include "support/QueueFixture.h"
#include "tests/control/support/SectionTypes.h"

#include "EnsembleViewer/control/automation/MemberCalls.h"
#include "EnsembleViewer/shell/SiblingStandIns.h"
#include "kvt/package/SectionKinds.h"
#include "platform/kernel/Files.h"
#include "tests/kvt/support/PackageFixture.h"

#include <fstream>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using KVTTest::Sheet;
using KVTTest::Model;
using KVTTest::Data;

using Lines = std::vector<std::wstring>;

// Hears each OnUpdateUiItem as "<item> <state type>:<raw 32-bit value> <data>".
class TypedSink : public OvViewerEventSink {
public:
    // Keeps the variant's type number beside its value, so that a 16-bit 5 ("2:5") and a true
    // boolean ("11:-1") stay distinct.
    HRESULT OnUpdateUiItem(BSTR item, VARIANT state, VARIANT data) override
    {
        // Reads the union member that fits the type. A two-byte value read through lVal would
        // bring along two bytes that were not set. Colours take the last branch: 0x010203 gives
        // 66051.
        const LONG raw = state.vt == VT_I2 ? state.iVal : state.vt == VT_BOOL ? state.boolVal : state.lVal;
        lines.push_back(TextOf(item) + L" " + std::to_wstring(state.vt) + L":" + std::to_wstring(raw) + L" " +
                        VariantText(data));
        return S_OK;
    }
    Lines lines;
};

struct PrivateTest : ::testing::Test, QueueFixture {
    // Declared before the sections that are built with it, so it is destroyed after them.
    OvCallLog log;
    std::vector<std::unique_ptr<RecordingSection>> sections;

    ~PrivateTest() override
    {
        // Both containers hold raw pointers into the sections list. They are emptied in the
        // destructor body, before the list frees the sections and before the base fixture takes
        // the control down.
        control->m_sectionsByName.clear();
        control->m_sectionsInOrder.clear();
    }
    // Enters one section in both containers, as lookups by name and walks in document order use
    // different ones. The order value decides its place among the others, not the sequence of the
    // calls.
    void add(const std::string& id, const KVTCore::KVTString& type, double order)
    {
        sections.push_back(std::make_unique<RecordingSection>(log, id, type, order));
        // Widens the id character by character, which is right for plain ASCII ids such as "S1".
        control->m_sectionsByName.emplace(KVTCore::KVTString(std::wstring(id.begin(), id.end()).c_str()),
                                          sections.back().get());
        control->m_sectionsInOrder.emplace(order, sections.back().get());
    }
    std::int32_t index(const wchar_t* href)
    {
        KVTBstr text(href);
        // Starts at a value that is no place, so a getter that answered S_OK without writing would
        // show up as -9.
        std::int32_t at = -9;
        EXPECT_EQ(control->get_SectionIndex(text, &at), S_OK);
        return at;
    }
    // Pumps first, since posted events have not reached the sink before that. The lines accumulate
    // over the test, so a second call with the same prefix also returns the earlier ones unless
    // lines() was cleared in between.
    Lines heard(const std::wstring& prefix)
    {
        PumpMessages();
        return LinesStarting(lines(), prefix);
    }
};

} // namespace

TEST_F(PrivateTest, SectionCountsAndPlacesByKind)
{
    std::int32_t graphics = -1, data = -1;
    EXPECT_EQ(control->get_GraphicSectionCount(&graphics), S_OK);
    EXPECT_EQ(control->get_DataSectionCount(&data), S_OK);
    EXPECT_EQ(graphics, 0) << "nothing opened";
    EXPECT_EQ(data, 0);
    // Places count from 1, which leaves 0 to mean that the section was not found; the getter still
    // answers S_OK.
    EXPECT_EQ(index(L"S1"), 0);

    add("S1", Sheet, 1);
    add("D1", Data, 2);
    add("M1", Model, 3);
    add("D2", Data, 4);
    control->get_GraphicSectionCount(&graphics);
    control->get_DataSectionCount(&data);
    // Of the four sections S1 and M1 are graphic, D1 and D2 are data. Places are counted within a
    // kind: M1 stands third in the document but second among the graphic ones, and D2 is fourth
    // but second in data.
    EXPECT_EQ(graphics, 2);
    EXPECT_EQ(data, 2);
    EXPECT_EQ(index(L"S1"), 1);
    EXPECT_EQ(index(L"D1"), 1) << "the first data section";
    EXPECT_EQ(index(L"M1"), 2) << "the model, second among the graphic sections";
    EXPECT_EQ(index(L"D2"), 2);
    EXPECT_EQ(index(L"unknown"), 0);
    EXPECT_EQ(index(nullptr), 0);

    KVTBstr href(L"S1");
    EXPECT_EQ(control->get_GraphicSectionCount(nullptr), E_INVALIDARG);
    EXPECT_EQ(control->get_DataSectionCount(nullptr), E_INVALIDARG);
    EXPECT_EQ(control->get_SectionIndex(href, nullptr), E_INVALIDARG);

    // The same by name, as scripts reach them.
    VARIANT argument = OvBorrowedText(href.get());
    KVTVariant answer;
    EXPECT_EQ(control->InvokeMember(L"SectionIndex", OvGet, &argument, 1, &answer), S_OK);
    EXPECT_EQ(answer.lVal, 1);
    EXPECT_EQ(control->InvokeMember(L"DataSectionCount", OvGet, nullptr, 0, &answer), S_OK);
    EXPECT_EQ(answer.lVal, 2);
}

TEST_F(PrivateTest, CheckingUiMessagesDispatchesTheWindowsQueue)
{
    EXPECT_EQ(control->_doCheckUiMessages(), S_FALSE) << "nothing queued";
    PostMessageW(window, WM_USER + 8, 0, 0);
    // The posted message is not input, so the check finds nothing to do and leaves it in the
    // queue; the count of 1 below confirms that.
    EXPECT_EQ(control->_doCheckUiMessages(), S_FALSE) << "no input waiting";
    EXPECT_EQ(QueuedMessages(window, WM_USER + 8, WM_USER + 8), 1);
    // A mouse move counts as input. Once it is there, the check dispatches the older WM_USER + 8
    // message as well, and the queue ends up empty.
    PostMessageW(window, WM_MOUSEMOVE, 0, MAKELPARAM(3, 4));
    EXPECT_EQ(control->_doCheckUiMessages(), S_OK);
    EXPECT_EQ(QueuedMessages(window, 0, 0xFFFFFFFF), 0) << "every message of the window dispatched";
    EXPECT_EQ(control->_doCheckUiMessages(), S_FALSE);
}

TEST_F(PrivateTest, HistoryAndBatchFlags)
{
    // VARIANT_TRUE is -1, so a plain 1 is not taken as true. Flag 1 follows the argument, while
    // flag 2 is off after both calls.
    EXPECT_EQ(control->SetSaveHistoryOnLoad(1), S_OK);
    EXPECT_FALSE(control->m_openFlags[1]);
    EXPECT_FALSE(control->m_openFlags[2]) << "1 is not VARIANT_TRUE: both cleared";
    EXPECT_EQ(control->SetSaveHistoryOnLoad(VARIANT_TRUE), S_OK);
    EXPECT_TRUE(control->m_openFlags[1]);
    EXPECT_FALSE(control->m_openFlags[2]);

    using Get = HRESULT (COvEnsembleViewer::*)(VARIANT_BOOL*);
    using Put = HRESULT (COvEnsembleViewer::*)(VARIANT_BOOL);
    // One row per property: its getter, its setter, the index of the flag behind it and the name
    // scripts use. The loop puts both through the same steps.
    const struct {
        Get get;
        Put put;
        int flag;
        const wchar_t* name;
    } flags[] = {
        {&COvEnsembleViewer::get_IsBatchPrinting, &COvEnsembleViewer::put_IsBatchPrinting, 3, L"IsBatchPrinting"},
        {&COvEnsembleViewer::get_IsProcessingHistoryView, &COvEnsembleViewer::put_IsProcessingHistoryView, 4,
         L"IsProcessingHistoryView"},
    };
    for (const auto& f : flags) {
        // Starts as true, so the getter has to write VARIANT_FALSE for the next check to pass.
        VARIANT_BOOL on = VARIANT_TRUE;
        EXPECT_EQ((control->*f.get)(&on), S_OK);
        EXPECT_EQ(on, VARIANT_FALSE);
        EXPECT_EQ((control->*f.put)(VARIANT_TRUE), S_OK);
        EXPECT_TRUE(control->m_openFlags[f.flag]);
        (control->*f.get)(&on);
        EXPECT_EQ(on, VARIANT_TRUE);
        EXPECT_EQ((control->*f.put)(1), S_OK);
        EXPECT_FALSE(control->m_openFlags[f.flag]) << "only VARIANT_TRUE sets";
        EXPECT_EQ((control->*f.get)(nullptr), E_INVALIDARG);
        // The same 1 that the direct setter refuses does set the flag when it is given by name:
        // the value has become VARIANT_TRUE by the time the setter sees it.
        VARIANT value = OvPlainVariant(VT_BOOL, 1);
        EXPECT_EQ(control->InvokeMember(f.name, OvPut, &value, 1, nullptr), S_OK);
        EXPECT_TRUE(control->m_openFlags[f.flag]);
    }
}

TEST_F(PrivateTest, MeasureCancelledAnswersOkWhateverSelectDoes)
{
    // No commands have been registered at this point, so there is no SELECT to run; its absence
    // must not turn into an error for the caller.
    EXPECT_EQ(control->MeasureCancelled(), S_OK) << "no SELECT command anywhere";
    EXPECT_EQ(control->InvokeMember(L"MeasureCancelled", OvMethod, nullptr, 0, nullptr), S_OK);
}

TEST_F(PrivateTest, StartBatchPrintRunsTheBatch)
{
    KVTTest::PackageScratch::ScratchFolder folder;
    const std::string job = folder.file("job.xml");
    // The temporary stream closes at the end of the statement, so the job is completely on disk
    // before the batch reads it.
    std::ofstream(job) << "<Batch/>";
    // A leftover count from an earlier batch. It has to be back at 0 after a job that lists no
    // items.
    control->m_batchPrintWords[0] = 5;
    control->put_IsBatchPrinting(VARIANT_TRUE);
    KVTBstr path(KVTPlatform::WidePath(job).c_str());
    EXPECT_EQ(control->StartBatchPrint(path, 3), S_OK) << "a job without items";
    EXPECT_EQ(control->m_batchPrintWords[0], 0u) << "no entries";
    EXPECT_EQ(TextOf(control->m_batchPrintString), KVTPlatform::WidePath(job));
    // Compares pointers, not text: the control must keep its own string, since path frees its text
    // at the end of the test.
    EXPECT_NE(control->m_batchPrintString, path.get()) << "a copy";
    VARIANT_BOOL batching = VARIANT_TRUE;
    control->get_IsBatchPrinting(&batching);
    EXPECT_EQ(batching, VARIANT_FALSE) << "cleared when the batch returns";

    // The previous batch cleared the flag, so it is set again to show that the failing path clears
    // it too.
    control->put_IsBatchPrinting(VARIANT_TRUE);
    KVTBstr missing(L"/nonexistent/config.xml");
    EXPECT_EQ(control->StartBatchPrint(missing, 0), E_FAIL);
    control->get_IsBatchPrinting(&batching);
    EXPECT_EQ(batching, VARIANT_FALSE) << "also after a failure";
    EXPECT_EQ(control->StartBatchPrint(nullptr, -2), E_FAIL);
    // The path is stored even though the batch fails, and it replaces the one from the call
    // before.
    EXPECT_EQ(control->m_batchPrintString, nullptr) << "null stores null";
    // Called by name without its arguments, the member must refuse; which error it gives is left
    // open.
    EXPECT_NE(control->InvokeMember(L"StartBatchPrint", OvMethod, nullptr, 0, nullptr), S_OK);
}

TEST_F(PrivateTest, MissingFontsWaitForALoadedSection)
{
    // Not a real object. The call has to store null without releasing the old value, or it would
    // crash on address 1.
    IDispatch* fonts = reinterpret_cast<IDispatch*>(1);
    control->m_state->clear(OvViewerSectionLoaded);
    EXPECT_EQ(control->CurrentSectionMissingFonts(&fonts), S_FALSE);
    EXPECT_EQ(fonts, nullptr);
    EXPECT_EQ(control->CurrentSectionMissingFonts(nullptr), E_INVALIDARG);
    // Without fonts the command goes off, the list empties and nothing is
    // shown.
    control->RegisterCommands();
    LRESULT answer = 0;
    // Handed to the window procedure directly, so the command and the list are brought up to date
    // before the call returns, while the events wait for heard() to pump them.
    control->ProcessWindowMessage(window, WM_USER + 14, 0, 0, answer);
    EXPECT_EQ(answer, 1);
    EXPECT_EQ(heard(L"ShowUiItem MISSINGFONTS"), Lines{});
    EXPECT_EQ(heard(L"UpdateUiItem MISSINGFONTS"), (Lines{L"UpdateUiItem MISSINGFONTS empty empty"}));
    EXPECT_FALSE(control->m_commandMap.find(L"MISSINGFONTS")->enabled);
}

TEST_F(PrivateTest, FocusBandReportsAnyNonZeroFlagAsOne)
{
    KVTBstr band(L"VIEWSBAND");
    EXPECT_EQ(control->FocusBand(band, 1), S_OK);
    EXPECT_EQ(control->FocusBand(band, 0), S_OK);
    // A null BSTR counts as empty text, hence the '' in the last line. VARIANT_TRUE, which is -1,
    // is reported as 1, just like the plain 1 above.
    EXPECT_EQ(control->FocusBand(nullptr, VARIANT_TRUE), S_OK);
    EXPECT_EQ(heard(L"UpdateUiItem FOCUSBAND"),
              (Lines{L"UpdateUiItem FOCUSBAND i4:1 'VIEWSBAND'", L"UpdateUiItem FOCUSBAND i4:0 'VIEWSBAND'",
                     L"UpdateUiItem FOCUSBAND i4:1 ''"}));
}

TEST_F(PrivateTest, PreferencesGoOutInOrderWithTheirTypes)
{
    // Create hands over an object with a reference already counted, and adopt takes that one
    // instead of adding another.
    auto typed = KVTComPtr<TypedSink>::adopt(KVTComObject<IOvViewerEvents>::Create<TypedSink>());
    KVTComPtr<IConnectionPoint> point;
    control->FindConnectionPoint(IID_IOvViewerEvents, point.out());
    DWORD cookie = 0;
    point->Advise(static_cast<IOvViewerEvents*>(typed.get()), &cookie);
    // The values differ in size and pattern so that mixed-up items would show: 0x0000FE arrives as
    // 254 and 0xFE0000 as 16646144. Booleans go out as VT_BOOL, with true as -1, while the two
    // settings stored as 16-bit values go out as VT_I2.
    control->m_backColor = 0x010203;
    control->m_paperColor = 0xFFFFFF;
    control->m_objectHighlightColor = 0x0000FE;
    control->m_objectSelectionColor = 0xFE0000;
    control->m_objectHighlighting = 5; // the stored 16-bit value as it stands
    control->m_paperColorAsPublished = VARIANT_FALSE;
    control->m_singleClickHyperlinks = true;
    control->m_hyperlinkTooltips = false;
    control->m_markupStatusHighlights = true;
    control->m_hyperlinkHighlightColor = 0xFE8700;
    control->m_gradientBackgroundColor = 0x808080;
    control->m_gradientBackground = false;
    control->PushPreferenceItems();
    // The items are posted, so the sink must stay connected until the queue has been pumped;
    // Unadvise comes after that.
    PumpMessages();
    point->Unadvise(cookie);
    // Comparing whole lists checks the order and the number of items along with their types and
    // values.
    EXPECT_EQ(typed->lines, (Lines{L"PREFERENCES 19:66051 'BACKGROUNDCOLOR'", L"PREFERENCES 19:16777215 'PAPERCOLOR'",
                                   L"PREFERENCES 19:254 'OBJECTHIGHLIGHTCOLOR'",
                                   L"PREFERENCES 19:16646144 'OBJECTSELECTEDCOLOR'",
                                   L"PREFERENCES 2:5 'ENABLEDYNAMICHIGHLIGHT'", L"PREFERENCES 2:0 'PAPERCOLORASPUBLISHED'",
                                   L"PREFERENCES 11:-1 'SINGLECLICKHYPERLINK'",
                                   L"PREFERENCES 11:0 'HYPERLINKTOOLTIPSVISIBLE'",
                                   L"PREFERENCES 11:-1 'SHOWMARKUPSTATUSHIGHLIGHTS'",
                                   L"PREFERENCES 19:16680704 'HYPERLINKCOLOR'",
                                   L"PREFERENCES 19:8421504 'SECONDARYBACKGROUNDCOLOR'",
                                   L"PREFERENCES 11:0 'GRADIENTBACKGROUNDVISIBLE'"}));
}

TEST_F(PrivateTest, TransmitterAndReceiverHandedOut)
{
    // Without an editor: the control's own, with a reference; the old
    // output released.
    IUnknown* mine = control->m_dataChangeTransmitter;
    ASSERT_NE(mine, nullptr);
    const ULONG before = References(mine);
    auto* old = KVTComObject<IOvCollection>::Create<OvCollectionStandIn>();
    // Gives the object a second reference: one belongs to old, the other to out. The hand-out
    // releases the one in out, which leaves the count at 1.
    old->AddRef();
    IUnknown* out = static_cast<IOvCollection*>(old);
    // The pointer passed in must be null or hold a real reference, because the old object is
    // released before the new one is stored. An uninitialised variable would not do here.
    EXPECT_EQ(control->dataChangeTransmitter(&out), S_OK);
    EXPECT_EQ(out, mine);
    EXPECT_EQ(References(mine), before + 1);
    EXPECT_EQ(References(static_cast<IOvCollection*>(old)), 1u) << "the old output released";
    old->Release();
    // The variable still holds the transmitter, so this call releases it, and the transmitter's
    // count returns to where it began.
    EXPECT_EQ(control->dataChangeReceiver(&out), S_OK);
    EXPECT_EQ(out, control->m_dataChangeReceiver);
    EXPECT_EQ(References(mine), before) << "the transmitter released by the next hand-out";
    out->Release();
    EXPECT_EQ(control->dataChangeTransmitter(nullptr), E_POINTER);

    // None: E_POINTER and a null output.
    IUnknown* kept = std::exchange(control->m_dataChangeTransmitter, nullptr);
    // The receiver was released above, so the variable no longer owns anything. Left as it was,
    // the next call would release the receiver a second time.
    out = nullptr;
    EXPECT_EQ(control->dataChangeTransmitter(&out), E_POINTER);
    EXPECT_EQ(out, nullptr);
    // Puts the control's own object back, with the reference it always had, so that the control
    // can release it at the end.
    control->m_dataChangeTransmitter = kept;

    // With an editor: the editor answers, also a null output.
    OvSiblingStandIns().log = &log;
    RecordingDocumentEditor::InstallControlEditor();
    control->m_editor = EnsembleEditor::create(static_cast<IOvEnsembleViewer*>(control));
    auto* editor = static_cast<RecordingDocumentEditor*>(control->m_editor);
    IUnknown* theirs = control->m_dataChangeReceiver; // any object will do
    editor->transmitter = theirs;
    EXPECT_EQ(control->dataChangeTransmitter(&out), S_OK);
    EXPECT_EQ(out, theirs);
    // The editor's answer comes with a reference too, and it belongs to the caller.
    out->Release();
    EXPECT_EQ(control->dataChangeTransmitter(nullptr), E_POINTER);
    std::vector<std::string> asked;
    for (const std::string& line : log.lines())
        if (line.find("dataChangeTransmitter") != std::string::npos)
            asked.push_back(line);
    // Two entries for two calls: the null output is passed on to the editor as well, and the
    // E_POINTER comes back from there.
    EXPECT_EQ(asked, (std::vector<std::string>{"controlEditor.dataChangeTransmitter",
                                               "controlEditor.dataChangeTransmitter"}));
    // Takes the editor out of the control before deleting it, so the control is not left with a
    // dangling pointer.
    delete std::exchange(control->m_editor, nullptr);
    RecordingDocumentEditor::UninstallControlEditor();
    // Drops the pointer to this test's log, which dies with the fixture.
    OvSiblingStandIns().reset();
}

TEST_F(PrivateTest, PrintCommandsSwitchTogether)
{
    control->RegisterCommands();
    EXPECT_EQ(control->EnablePrintCommands(true), S_OK);
    EXPECT_TRUE(control->m_commandMap.find(L"PRINT")->enabled);
    EXPECT_TRUE(control->m_commandMap.find(L"HPIP")->enabled);
    // One call switches PRINT and HPIP, and the container is told twice to refresh its commands.
    EXPECT_EQ(heard(L"UpdateUiItem COMMAND"),
              (Lines{L"UpdateUiItem COMMAND i4:1 'INVALIDATE_COMMAND'", L"UpdateUiItem COMMAND i4:1 'INVALIDATE_COMMAND'"}));
    EXPECT_EQ(control->EnablePrintCommands(false), S_OK);
    EXPECT_FALSE(control->m_commandMap.find(L"HPIP")->enabled);

    // PRINT unknown: E_FAIL, HPIP left as it was.
    COvEnsembleViewer* bare = MakeControl();
    MasterCommandMapEntry hpip;
    bare->m_commandMap.replace(L"HPIP", hpip, false, false);
    // The missing PRINT has to be noticed before HPIP is touched, otherwise HPIP would be switched
    // on by a call that fails.
    EXPECT_EQ(bare->EnablePrintCommands(true), E_FAIL);
    EXPECT_FALSE(bare->m_commandMap.find(L"HPIP")->enabled);
    bare->Release();
}

TEST_F(PrivateTest, ClosingTheDocumentFreesQueuedItemsAndParametersWithoutEvents)
{
    CountedValue item;
    // The same value serves as state and as data, so the queued record holds two references to it.
    control->PostUiItemEvent(L"QUEUED", item.value, item.value);
    OvViewerEventRecord* parameters = OvViewerEventRecord::make();
    ASSERT_NE(parameters, nullptr);
    parameters->setData(item.value);
    // Once posting succeeds the record belongs to the queue and the test must not free it. The
    // count is then 5: the 2 it began with, 2 for the event and 1 for these parameters.
    ASSERT_TRUE(control->PostPrivateMessage(WM_USER + 27, 0, reinterpret_cast<LPARAM>(parameters)));
    EXPECT_EQ(item.references(), 2u + 3u) << "held by the two values of +20 and the data of +27";
    // A document load is closed: its loaded event is already signalled.
    control->m_state->set(OvViewerDocumentLoading);
    // Signalled in advance so that closing finds the load finished and has nothing to wait for.
    SetEvent(control->m_documentLoaded);
    EXPECT_EQ(control->AbortLoading(1), S_OK);
    EXPECT_EQ(QueuedMessages(window, WM_USER + 1, WM_USER + 40), 0);
    // An empty queue alone would not show that the records were freed. The count falling from 5 to
    // 2 does, as their three references are gone.
    EXPECT_EQ(item.references(), 2u) << "both records freed";
    PumpMessages();
    EXPECT_TRUE(LinesStarting(lines(), L"UpdateUiItem QUEUED").empty());
}

TEST_F(PrivateTest, ASectionRequestSentToAGoneWindowLeavesItsTextToTheSender)
{
    DestroyWindow(window);
    LRESULT answer = -1;
    bool stillHeld = false;
    // Sends from a second thread, as a worker asking the window's thread for a section would.
    std::thread worker([&] {
        BSTR text = SysAllocString(L"S1");
        // Passes the address of the variable, not the text. A receiver takes the text over by
        // clearing the variable, so a variable that is still set means the sender has to free it.
        answer = SendMessageW(window, WM_USER + 37, 0, reinterpret_cast<LPARAM>(&text));
        stillHeld = text != nullptr;
        SysFreeString(text); // what the variable still holds is the sender's
    });
    // Joining first makes the worker's writes to answer and stillHeld visible here and keeps the
    // captured locals alive while it runs.
    worker.join();
    EXPECT_EQ(answer, 0);
    EXPECT_TRUE(stillHeld);
}

TEST_F(PrivateTest, TheLoadedSectionsMissingFontsSteerTheCommandAndTheDialog)
{
    control->RegisterCommands();
    add("S1", Sheet, 1);
    RecordingSection* section = sections.back().get();
    control->m_presenters[Sheet] = new RecordingPresenter(log, "sheets"); // the control's now
    auto fonts = KVTComPtr<OvCollectionStandIn>::adopt(KVTComObject<IOvCollection>::Create<OvCollectionStandIn>());
    KVTVariant font;
    SetText(font, L"Frutiger");
    fonts->Add(&font);
    section->script()->missingFonts = static_cast<IDispatch*>(fonts.get());
    control->m_currentSection = section;
    // Both are needed: a current section that offers a font list and the loaded bit. Without the
    // bit the request would answer S_FALSE.
    control->m_state->set(OvViewerSectionLoaded);

    IDispatch* got = nullptr;
    EXPECT_EQ(control->CurrentSectionMissingFonts(&got), S_OK);
    EXPECT_EQ(got, static_cast<IDispatch*>(fonts.get()));
    // The list is handed out with a reference. The check avoids a crash when the expectations
    // above have already failed.
    if (got != nullptr)
        got->Release();
    LRESULT answer = 0;
    control->ProcessWindowMessage(window, WM_USER + 14, 0, 0, answer);
    // The state carries the notify setting, -1 for true, and the data is the font collection. The
    // dialog event goes out in both settings; the value tells the container whether to open it.
    EXPECT_EQ(heard(L"ShowUiItem MISSINGFONTS"), (Lines{L"ShowUiItem MISSINGFONTS i2:-1 object"}));
    EXPECT_EQ(heard(L"UpdateUiItem MISSINGFONTS"), (Lines{L"UpdateUiItem MISSINGFONTS empty object"}));
    EXPECT_TRUE(control->m_commandMap.find(L"MISSINGFONTS")->enabled);

    // Not to be notified: the dialog stays closed, the command on.
    lines().clear();
    control->m_notifyMissingFonts = VARIANT_FALSE;
    control->ProcessWindowMessage(window, WM_USER + 14, 0, 0, answer);
    EXPECT_EQ(heard(L"ShowUiItem MISSINGFONTS"), (Lines{L"ShowUiItem MISSINGFONTS i2:0 object"}));
    EXPECT_TRUE(control->m_commandMap.find(L"MISSINGFONTS")->enabled);
    // Another wParam: no collection, nothing shown.
    lines().clear();
    // A wParam of 1 leaves out the font list although the section still has one, so the command
    // goes off as if no fonts were missing.
    control->ProcessWindowMessage(window, WM_USER + 14, 1, 0, answer);
    EXPECT_EQ(heard(L"ShowUiItem MISSINGFONTS"), Lines{});
    EXPECT_FALSE(control->m_commandMap.find(L"MISSINGFONTS")->enabled);

    section->script()->missingFonts = nullptr;
    // The fixture's destructor empties the section maps but does not touch this pointer, so the
    // test clears it before the section is freed.
    control->m_currentSection = nullptr;
    control->m_state->clear(OvViewerSectionLoaded);
}

TEST_F(PrivateTest, EventGroupsByName)
{
    control->RegisterCommands();
    control->m_commandMap.setLocked(L"PRINT", true);
    KVTBstr print(L"PRINT"), next(L"NEXT");
    // Name first, then the new state. The text is borrowed from print, and the same array is used
    // again below with another name.
    VARIANT arguments[2] = {OvBorrowedText(print.get()), OvPlainVariant(VT_BOOL, 1)};
    EXPECT_EQ(control->InvokeMember(L"AddGroupEnableUiItem", OvMethod, arguments, 2, nullptr), S_FALSE);
    // Repeating the call gives S_FALSE again: the lock still holds, and the first attempt left
    // nothing behind.
    EXPECT_EQ(control->InvokeMember(L"AddGroupEnableUiItem", OvMethod, arguments, 2, nullptr), S_FALSE);
    // False asks for the group to be posted and not waited for, which is why the second half of
    // the test has to pump before it hears the event.
    VARIANT block = OvPlainVariant(VT_BOOL, 0);
    EXPECT_EQ(control->InvokeMember(L"FireEventGroup", OvMethod, &block, 1, nullptr), E_FAIL)
        << "a locked command started no group";

    // Posted: the record outlives the call until the window handles it.
    arguments[0] = OvBorrowedText(next.get());
    EXPECT_EQ(control->InvokeMember(L"AddGroupEnableUiItem", OvMethod, arguments, 2, nullptr), S_OK);
    EXPECT_EQ(control->InvokeMember(L"FireEventGroup", OvMethod, &block, 1, nullptr), S_OK);
    // Firing hands the group over to the posted message, so the next command added would start a
    // new one.
    EXPECT_EQ(control->m_pendingGroup, nullptr);
    EXPECT_TRUE(LinesStarting(lines(), L"EventGroup").empty()) << "not before the window handles it";
    EXPECT_EQ(heard(L"EventGroup"), (Lines{L"EventGroup object"}));
}
