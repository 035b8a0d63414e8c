/*
 * Drives the control's private message queue: posts and sends from the user-interface thread and
 * from workers, and what the sink hears of them. Most cases build a QueueFixture, call a Post,
 * Send or Fire method, run PumpMessages and compare f.lines(), the text the recording sink kept
 * for the events it got. Since the order of delivery matters, DispatchFirst can take one kind of
 * message ahead of the rest. Ownership is checked by counting references on a CountedValue: two
 * belong to the test itself, and each queued copy adds one. Later cases run the handlers for
 * progress, frame title, missing fonts, queued commands and converted packages.
 */
#include "support/QueueFixture.h"

#include "EnsembleViewer/documents/DocumentFactory.h"
#include "EnsembleViewer/documents/DocumentLoader.h"
#include "EnsembleViewer/shell/HostStandIns.h"
#include "EnsembleViewer/shell/SiblingStandIns.h"
#include "platform/kernel/Files.h"
#include "tests/platform/support/ScratchFolder.h"
#include "tests/support/BlockedThread.h"

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <thread>

using Lines = std::vector<std::wstring>;

// A new record is empty but for its state, which is the short -1 and not VT_EMPTY. A copy that
// fails does not leave the old data standing either: the record then carries the failure itself,
// as a VT_ERROR with the code of the refused copy.
TEST(ControlQueue, RecordStartsEmptyAndCopiesFail)
{
    OvViewerEventRecord record;
    EXPECT_EQ(record.name, nullptr);
    EXPECT_EQ(record.data.vt, VT_EMPTY);
    EXPECT_EQ(record.state.vt, VT_I2);
    EXPECT_EQ(record.state.iVal, -1);
    EXPECT_EQ(record.result, 0);
    EXPECT_EQ(record.handledArgs, nullptr);
    EXPECT_EQ(record.refCount, 0);
    VARIANT bad{};
    bad.vt = VT_BYREF; // no type: the copy is refused
    record.setData(bad);
    EXPECT_EQ(record.data.vt, VT_ERROR);
    EXPECT_EQ(record.data.scode, DISP_E_BADVARTYPE);
}

// Walks one control through three stages: no window yet, a live window, and a destroyed window
// with the control object still held. A refused item event answers S_FALSE, which passes
// SUCCEEDED(), so a caller has to compare with S_OK to know that it was queued.
TEST(ControlQueue, PostingNeedsALiveWindow)
{
    ControlEnvironment environment;
    COvEnsembleViewer* control = MakeControl();
    KVTVariant data, state;
    SetText(data, L"x");
    SetInt(state, 1);
    EXPECT_EQ(control->PostUiItemEvent(L"FOCUSBAND", state, data), S_FALSE);
    EXPECT_EQ(control->PostBeginLoadItemEvent(L"DOCUMENT", data), S_FALSE);
    EXPECT_FALSE(control->CanPostPrivateMessage());
    HWND window = MakeControlWindow(control);
    EXPECT_TRUE(control->CanPostPrivateMessage());
    EXPECT_EQ(control->PostUiItemEvent(L"FOCUSBAND", state, data), S_OK);
    EXPECT_EQ(control->PostBeginLoadItemEvent(L"DOCUMENT", data), S_OK);
    EXPECT_EQ(control->PostEndLoadItemEvent(L"DOCUMENT", data, state), S_OK);
    EXPECT_EQ(control->PostCommandToggled(L"PAN", VARIANT_TRUE), S_OK);
    // One message for each of the four accepted posts; the two refused before the window existed
    // were not kept for later.
    EXPECT_EQ(QueuedMessages(window, WM_USER, WM_USER + 200), 4);
    DestroyWindow(window);
    EXPECT_TRUE(control->m_state->test(OvViewerShuttingDown));
    EXPECT_FALSE(control->CanPostPrivateMessage());
    EXPECT_EQ(control->PostUiItemEvent(L"FOCUSBAND", state, data), S_FALSE);
    // A group refused for want of a window is a failure, E_FAIL, unlike the S_FALSE of the item
    // events.
    EXPECT_EQ(control->PostEventGroup(data, VARIANT_FALSE), E_FAIL);
    EXPECT_FALSE(control->PostPrivateMessage(WM_VIEWER_PROGRESS, 0, 0));
    control->Release();
}

// Each case posts or sends from a worker and the user-interface thread,
// then lets one message be taken first; the sink hears the Part's order.
TEST(ControlQueue, OrdersOfDelivery)
{
    struct Case {
        const char* name;
        std::function<void(COvEnsembleViewer*)> post;      // on the user-interface thread
        std::function<void(COvEnsembleViewer*)> send;      // on a worker, left waiting
        UINT first;                                         // taken first (0: in queue order)
        // The sink's lines in the exact order expected; a line too many fails as much as one
        // missing.
        Lines heard;
    };
    // The shared pointer is a temporary of the calling statement, so the value lives until that
    // call returns. For a send this covers the whole wait of the worker; a post returns at once,
    // so its record needs a copy of its own.
    const auto text = [](const wchar_t* t) {
        auto v = std::make_shared<KVTVariant>();
        SetText(*v, t);
        return v;
    };
    const auto none = std::make_shared<KVTVariant>();
    const std::vector<Case> cases = {
        {"a show taken first waits for its load's init and begin",
         [&](COvEnsembleViewer* c) {
             // The init is sent and not posted, so it waits outside the posted messages. The show
             // has to let it in first and then take the begin, although the show itself was picked
             // ahead of both.
             c->PostBeginLoadItemEvent(L"SECTION", *text(L"s1"));
             c->PostUiEvent(L"PROGRESS", *none, *none);
         },
         [&](COvEnsembleViewer* c) { c->SendInitLoadItemEvent(L"SECTION", *text(L"s1"), *none, nullptr); },
         WM_VIEWER_SHOWUIITEM,
         {L"InitLoadItem SECTION empty 's1'", L"BeginLoadItem SECTION 's1'", L"ShowUiItem PROGRESS empty empty"}},
        {"an update taken first waits for the begin; later updates follow it",
         [&](COvEnsembleViewer* c) {
             // A is queued before the begin and is the message taken first, yet the begin is heard
             // first. B, queued last, comes out with A's drain and keeps its place after A.
             c->PostUiItemEvent(L"A", *none, *none);
             c->PostBeginLoadItemEvent(L"DOCUMENT", *text(L"d"));
             c->PostUiItemEvent(L"B", *none, *none);
         },
         nullptr, WM_VIEWER_UPDATEUIITEM,
         {L"BeginLoadItem DOCUMENT 'd'", L"UpdateUiItem A empty empty", L"UpdateUiItem B empty empty"}},
        {"a section's begin taken by an update's drain still waits for its sheet's",
         [&](COvEnsembleViewer* c) {
             // The section's begin is older than the sheet's, so plain queue order would give s1
             // before p1. The expected lines turn the two round, with the update last.
             c->PostBeginLoadItemEvent(L"SECTION", *text(L"s1"));
             c->PostBeginLoadItemEvent(L"SHEET", *text(L"p1"));
             c->PostUiItemEvent(L"A", *none, *none);
         },
         nullptr, WM_VIEWER_UPDATEUIITEM,
         {L"BeginLoadItem SHEET 'p1'", L"BeginLoadItem SECTION 's1'", L"UpdateUiItem A empty empty"}},
        {"an end waits for the begin and the updates before it",
         [&](COvEnsembleViewer* c) {
             // The begin is a document's and the end a section's: the end waits by kind of
             // message, not for a begin of the same item.
             c->PostBeginLoadItemEvent(L"DOCUMENT", *text(L"d"));
             c->PostUiItemEvent(L"A", *none, *none);
             KVTVariant result;
             SetInt(result, 7);
             c->PostEndLoadItemEvent(L"SECTION", *text(L"s"), result);
         },
         nullptr, WM_VIEWER_ENDLOADITEM,
         {L"BeginLoadItem DOCUMENT 'd'", L"UpdateUiItem A empty empty", L"EndLoadItem SECTION 's' i4:7"}},
        {"a burst of shows goes in one go after the updates",
         [&](COvEnsembleViewer* c) {
             // X is older than A but is heard after it, and Y comes along with X: taking X
             // delivers A, then X, then Y.
             c->PostUiEvent(L"X", *none, *none);
             c->PostUiItemEvent(L"A", *none, *none);
             c->PostUiEvent(L"Y", *none, *none);
         },
         nullptr, WM_VIEWER_SHOWUIITEM,
         {L"UpdateUiItem A empty empty", L"ShowUiItem X empty empty", L"ShowUiItem Y empty empty"}},
        {"a document's begin waits for its unload and init",
         [&](COvEnsembleViewer* c) { c->PostBeginLoadItemEvent(L"DOCUMENT", *text(L"d")); },
         [&](COvEnsembleViewer* c) { c->SendUnloadItemEvent(L"DOCUMENT", *none, *none, nullptr); },
         WM_VIEWER_BEGINLOADITEM, {L"UnloadItem DOCUMENT empty empty", L"BeginLoadItem DOCUMENT 'd'"}},
    };
    for (const Case& one : cases) {
        SCOPED_TRACE(one.name);
        // A new fixture for each case, so that neither lines nor queued messages of one case reach
        // the next.
        QueueFixture f;
        one.post(f.control);
        std::thread worker;
        if (one.send) {
            worker = std::thread([&] { one.send(f.control); });
            // Without this wait the dispatch below could run before the worker's send has arrived,
            // and the case would then pass or fail by chance.
            EXPECT_TRUE(KVTTest::AwaitState(SendWaiting));
        }
        ASSERT_TRUE(DispatchFirst(f.window, one.first));
        // Takes what the first dispatch left. A record that the drain delivered but left in the
        // queue would be heard a second time here and fail the comparison.
        PumpMessages();
        // The join has to follow the pump: the worker's send returns only after this thread has
        // handled it, so joining earlier would block both threads. Cases without a send leave the
        // thread object empty, and it must not be joined.
        if (worker.joinable())
            worker.join();
        EXPECT_EQ(f.lines(), one.heard);
    }
}

// A section's begin delivers the begins behind it first, and an update the
// updates behind it after itself: a long queue of either reaches the sink
// whole without running the stack out.
TEST(ControlQueue, ALongQueueIsDeliveredWithinTheStack)
{
    // Deep enough that a handler which called itself once for each record would use up an ordinary
    // thread stack.
    constexpr int count = 100000;
    const struct {
        const char* name;
        UINT message;
        std::wstring line;
    } cases[] = {
        {"section begins", WM_VIEWER_BEGINLOADITEM, L"BeginLoadItem SECTION 's'"},
        {"update items", WM_VIEWER_UPDATEUIITEM, L"UpdateUiItem SECTION empty 's'"},
    };
    for (const auto& one : cases) {
        SCOPED_TRACE(one.name);
        QueueFixture f;
        KVTVariant none, id;
        SetText(id, L"s");
        for (int i = 0; i < count; ++i)
            ASSERT_EQ(one.message == WM_VIEWER_BEGINLOADITEM ? f.control->PostBeginLoadItemEvent(L"SECTION", id)
                                                               : f.control->PostUiItemEvent(L"SECTION", none, id),
                      S_OK);
        // Takes the first record by hand, so that the drain starts with the other 99999 still
        // queued behind it.
        ASSERT_TRUE(DispatchFirst(f.window, one.message));
        PumpMessages();
        // The count shows that no record was lost or delivered twice, and the size below shows
        // that nothing else was fired in between.
        EXPECT_EQ(std::count(f.lines().begin(), f.lines().end(), one.line), count);
        EXPECT_EQ(f.lines().size(), static_cast<std::size_t>(count));
    }
}

TEST(ControlQueue, ABurstOfEndDrawsFiresTheFirstAndFreesTheRest)
{
    QueueFixture f;
    CountedValue marker;
    KVTVariant& value = marker.value;
    // The calls come from a worker because only there are they queued; on this thread each would
    // fire at once and there would be no burst.
    std::thread worker([&] {
        for (LONG reason = 1; reason <= 3; ++reason)
            f.control->FireEndDraw(reason, value);
    });
    worker.join();
    EXPECT_EQ(marker.references(), 5u); // ours, the value's, three queued copies
    PumpMessages();
    EXPECT_EQ(f.lines(), (Lines{L"EndDraw 1 object"}));
    // Down from five to two: the copy that fired and the two that were dropped have all been
    // released.
    EXPECT_EQ(marker.references(), 2u);
    // On the user-interface thread it fires at once.
    f.control->FireEndDraw(9, value);
    EXPECT_EQ(f.lines().back(), L"EndDraw 9 object");
}

// For an item that bears a command's name, bit 2 of that command's state follows the boolean state
// of the event. On the user-interface thread this happens inside PostUiEvent, so the bit is
// checked before any message is pumped; only the event to the sink waits in the queue.
TEST(ControlQueue, ShowingAnItemChecksTheCommandOfItsName)
{
    QueueFixture f;
    // Fills the command map; the entry looked up next exists only after this.
    ASSERT_EQ(f.control->RegisterCommands(), S_OK);
    MasterCommandMapEntry* navigation = f.control->m_commandMap.find(L"NAVIGATION");
    ASSERT_NE(navigation, nullptr);
    KVTVariant state, data;
    SetBool(state, false);
    f.control->PostUiEvent(L"NAVIGATION", state, data);
    EXPECT_EQ(navigation->state & 2u, 0u);
    SetBool(state, true);
    f.control->PostUiEvent(L"NAVIGATION", state, data);
    EXPECT_EQ(navigation->state & 2u, 2u);
    // "COMMAND" names no command; its data is not looked at either.
    SetBool(state, false);
    SetText(data, L"NAVIGATION");
    f.control->PostUiEvent(L"COMMAND", state, data);
    EXPECT_EQ(navigation->state & 2u, 2u);
    f.control->PostUiEvent(L"NOSUCHCOMMAND", state, data);
    PumpMessages();
    // All four events reach the sink, the two whose names match no command included; such a name
    // only leaves the map alone.
    EXPECT_EQ(f.lines().size(), 4u);
    EXPECT_EQ(f.lines()[1], L"ShowUiItem NAVIGATION true empty");
    // From a worker the mark is set when the item reaches this thread,
    // which owns the command map.
    KVTVariant off, none;
    SetBool(off, false);
    std::thread worker([&] { f.control->PostUiEvent(L"NAVIGATION", off, none); });
    worker.join();
    // The worker has finished, but the bit still has its old value: its event is only queued until
    // the pump below.
    EXPECT_EQ(navigation->state & 2u, 2u);
    PumpMessages();
    EXPECT_EQ(navigation->state & 2u, 0u);
}

// Leaves one record of each kind in the queue and destroys the window over them. The sink must
// hear none of them, and the reference count must show that each one was freed.
TEST(ControlQueue, NothingIsFiredAfterTheWindowIsDestroyed)
{
    QueueFixture f;
    CountedValue marker;
    KVTVariant& data = marker.value;
    KVTVariant none;
    f.control->PostBeginLoadItemEvent(L"DOCUMENT", data);
    f.control->PostUiEvent(L"PROGRESS", none, data);
    f.control->PostUiItemEvent(L"PROGRESS", none, data);
    f.control->PostEndLoadItemEvent(L"DOCUMENT", data, none);
    f.control->PostEventGroup(data, VARIANT_FALSE);
    f.control->FireEndDraw(1, data); // the user-interface thread: fired at once
    // FireEndDraw would fire at once on this thread, so a queued end of drawing is made by hand:
    // the reason travels in wParam and a heap VARIANT in lParam. The window takes over that
    // VARIANT with the message, so the test does not free it.
    auto* heap = new VARIANT;
    VariantInit(heap);
    VariantCopy(heap, &data);
    PostMessageW(f.window, WM_VIEWER_ENDDRAW, 2, reinterpret_cast<LPARAM>(heap));
    // Two of the test's own, five queued records and the heap copy make eight. The FireEndDraw
    // above has already fired and holds nothing.
    EXPECT_EQ(marker.references(), 8u);
    DestroyWindow(f.window);
    // The destruction fires two unloads of its own, the document's and then the viewer's. The
    // begin, show, update, end and group that were queued do not appear.
    EXPECT_EQ(f.lines(), (Lines{L"EndDraw 1 object", L"UnloadItem DOCUMENT i4:57005 i4:0",
                                L"UnloadItem VIEWER i4:0 i4:0"}));
    EXPECT_EQ(marker.references(), 2u); // every queued record freed
    EXPECT_EQ(f.control->PostUiItemEvent(L"PROGRESS", none, data), S_FALSE);
    // A refused post must not leave a record behind that still holds the data.
    EXPECT_EQ(marker.references(), 2u);
}

// The second argument chooses the road: VARIANT_FALSE queues the group, VARIANT_TRUE delivers it
// before the call returns. The reference count tells how long each road holds the value.
TEST(ControlQueue, APostedGroupLivesUntilFiredASentOneGoesWithItsSender)
{
    QueueFixture f;
    CountedValue group;
    KVTVariant& data = group.value;
    ULONG during = 0;
    // The hook runs while the sink is being called, the one moment at which both the record's copy
    // and the event's copy exist.
    f.sink->sink->during = [&](RecordingSink&) { during = group.references(); };
    EXPECT_EQ(f.control->PostEventGroup(data, VARIANT_FALSE), S_OK);
    EXPECT_EQ(group.references(), 3u); // the queued record holds it
    PumpMessages();
    EXPECT_EQ(during, 4u); // the record and the event's copy
    // The hook writes to a local that is destroyed before the fixture, so it must be gone before
    // the fixture is.
    f.sink->sink->during = nullptr;
    EXPECT_EQ(group.references(), 2u);
    EXPECT_EQ(f.control->PostEventGroup(data, VARIANT_TRUE), S_OK);
    // The second line is there without a pump, which shows that the sent group was delivered
    // inside the call.
    EXPECT_EQ(f.lines(), (Lines{L"EventGroup object", L"EventGroup object"}));
    EXPECT_EQ(group.references(), 2u);
}

// The state of MRUCOMPLETE is one more than the number of entries: 1 for the empty list, 9 for
// eight files. The list holds eight at most, so the ninth file pushes out the oldest and the state
// stays 9.
TEST(ControlQueue, RecentFilesArePublishedAsMruComplete)
{
    QueueFixture f;
    auto& store = OvRecentFilesStandIn::store();
    // The store is shared by the whole process, so it is emptied here and again at the end to keep
    // other tests apart from this one.
    store.reset();
    // A null path adds no entry but still publishes the list.
    f.control->AddRecentFile(nullptr);
    ASSERT_EQ(f.lines(), (Lines{L"UpdateUiItem MRUCOMPLETE i4:1 object"}));
    for (int i = 1; i <= 8; ++i)
        f.control->AddRecentFile((L"/files/" + std::to_wstring(i) + L".kvt").c_str());
    EXPECT_EQ(f.lines().back(), L"UpdateUiItem MRUCOMPLETE i4:9 object");
    // The end of a document load adds its path.
    KVTVariant path, result;
    SetText(path, L"/files/9.kvt");
    f.control->PostEndLoadItemEvent(L"DOCUMENT", path, result);
    PumpMessages();
    // The load's end is itself an event, so finding MRUCOMPLETE last shows that the list is
    // published after it.
    EXPECT_EQ(f.lines().back(), L"UpdateUiItem MRUCOMPLETE i4:9 object");
    {
        std::lock_guard<std::mutex> hold(store.mutex);
        ASSERT_EQ(store.entries.size(), 8u);
        // The newest file stands at the front.
        EXPECT_EQ(store.entries.front(), L"/files/9.kvt");
    }
    store.reset();
}

TEST(ControlQueue, ProgressWords)
{
    QueueFixture f;
    // One value carries two percentages: the document's in the high word and the section's in the
    // low word, where 0xFFFF means that this one is unchanged. The sink gets them packed as
    // document * 256 + section, so 0x0064FFFF gives 100 * 256 = 25600.
    const auto post = [&](DWORD words) {
        SendMessageW(f.window, WM_VIEWER_PROGRESS, 0, static_cast<LPARAM>(words));
        PumpMessages();
    };
    post(0xFFFFFFFF); // neither value changes: nothing
    EXPECT_TRUE(f.lines().empty());
    post(0x0064FFFF); // the document's 100
    EXPECT_EQ(f.lines(), (Lines{L"UpdateUiItem PROGRESS i2:-1 i2:25600"}));
    post(0x0064FFFF); // unchanged
    // 306 is 0x132 and its low byte 0x32 is 50, so the event carries 25600 + 50 = 25650. The
    // control itself keeps the whole 306, as the check of m_progressWords shows.
    post(0xFFFF0132); // the section's 306: only its low byte travels
    EXPECT_EQ(f.lines(), (Lines{L"UpdateUiItem PROGRESS i2:-1 i2:25600", L"UpdateUiItem PROGRESS i2:-1 i2:25650"}));
    EXPECT_EQ(f.control->m_progressWords[1], 306);
    // The document's callback posts only a changed percentage.
    f.control->progress(40);
    f.control->progress(40);
    EXPECT_EQ(QueuedMessages(f.window, WM_VIEWER_PROGRESS, WM_VIEWER_PROGRESS), 1);
}

namespace {

// MakeTitleHost is registered as a plain function and can capture nothing, so the window reaches
// it through this variable. It has to be set before the control asks for the host.
HWND titleWindow = nullptr;

// The host application of the title test: its service 16 is the main
// window.
HRESULT MakeTitleHost(IUnknown* outer, REFIID iid, void** out)
{
    if (outer != nullptr)
        return CLASS_E_NOAGGREGATION;
    auto* host = KVTComObject<IOvHostApplication>::Create<OvHostApplicationStandIn>();
    KVTVariant window;
    window.vt = VT_I8;
    // The handle travels as a 64-bit integer, going through uintptr_t because a pointer cannot be
    // turned into a number by static_cast.
    window.llVal = static_cast<LONGLONG>(reinterpret_cast<std::uintptr_t>(titleWindow));
    host->services->answer(16, window);
    const HRESULT hr = host->QueryInterface(iid, out);
    // Gives up the reference from Create. After a successful QueryInterface the caller's reference
    // is the one that remains; after a failed one the host is destroyed here.
    host->Release();
    return hr;
}

// Queues a title record by hand and pumps it through. The record goes over to the window with the
// message, so it is not freed here.
void PostTitle(COvEnsembleViewer* control, const wchar_t* file)
{
    OvViewerEventRecord* record = OvViewerEventRecord::make();
    KVTVariant data;
    SetText(data, file);
    record->setData(data);
    PostMessageW(control->window(), WM_VIEWER_SETTITLE, 0, reinterpret_cast<LPARAM>(record));
    PumpMessages();
}

std::wstring TitleOf(HWND window)
{
    // Zeroed, so a window without a title gives an empty string.
    wchar_t text[256] = {};
    GetWindowTextW(window, text, 256);
    return text;
}

} // namespace

// The title is rebuilt from the application's name each time: the second file name takes the place
// of the first and is not added to it. Only the last part of the path is shown, and an empty path
// gives "Untitled".
TEST(ControlQueue, TheFrameTitleNamesTheFile)
{
    QueueFixture f;
    titleWindow = CreateWindowExW(0, L"STATIC", L"Ensemble Viewer", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_EQ(KVTRegisterClass(CLSID_OvHostApplication, L"OvCommon.OvHostApplication.1", L"OvCommon.OvHostApplication",
                               &MakeTitleHost),
              S_OK);
    PostTitle(f.control, L"/documents/plan.kvt");
    EXPECT_EQ(TitleOf(titleWindow), L"Ensemble Viewer - plan.kvt");
    PostTitle(f.control, L"");
    EXPECT_EQ(TitleOf(titleWindow), L"Ensemble Viewer - Untitled");
    // A main window whose title lacks the application's name keeps it.
    SetWindowTextW(titleWindow, L"Another program");
    PostTitle(f.control, L"/documents/plan.kvt");
    EXPECT_EQ(TitleOf(titleWindow), L"Another program");
    EXPECT_EQ(OvRegisterHostApplicationStandIn(), S_OK);
    DestroyWindow(titleWindow);
}

// Here the window is still alive and the messages do arrive, but the control is already marked as
// going. The handlers then have to free their records without calling the sink.
TEST(ControlQueue, RecordsArrivingWhileTheControlGoesAreFreedUnfired)
{
    QueueFixture f;
    CountedValue marker;
    KVTVariant& data = marker.value;
    KVTVariant none;
    f.control->PostBeginLoadItemEvent(L"SECTION", data);
    f.control->PostUiItemEvent(L"A", none, data);
    f.control->PostUiEvent(L"B", none, data);
    f.control->PostEndLoadItemEvent(L"SECTION", data, none);
    f.control->m_destroying.store(true);
    PumpMessages();
    // Taken back so that the fixture can tear the control down in the usual way.
    f.control->m_destroying.store(false);
    EXPECT_TRUE(f.lines().empty());
    EXPECT_EQ(marker.references(), 2u);
}

TEST(ControlQueue, MissingFontsCommandsAndTheConvertedRoad)
{
    QueueFixture f;
    ASSERT_EQ(f.control->RegisterCommands(), S_OK);
    MasterCommandMapEntry* fonts = f.control->m_commandMap.find(L"MISSINGFONTS");
    ASSERT_NE(fonts, nullptr);
    // Switched on by hand, so that the 0 checked below can only come from the handler.
    fonts->enabled = 1;
    SendMessageW(f.window, WM_VIEWER_MISSINGFONTS, 0, 0);
    PumpMessages();
    EXPECT_EQ(fonts->enabled, 0);
    ASSERT_FALSE(f.lines().empty());
    // No font is missing: the list empties, the command goes off, nothing
    // is shown.
    EXPECT_EQ(f.lines(), (Lines{L"UpdateUiItem MISSINGFONTS empty empty",
                                L"UpdateUiItem COMMAND i4:1 'INVALIDATE_COMMAND'"}));
    // A queued command text is run as the control's own command: before
    // the window is ready it waits with the pending ones.
    f.lines().clear();
    OvViewerEventRecord* record = OvViewerEventRecord::make();
    KVTVariant command;
    SetText(command, L"ZOOMIN");
    record->setData(command);
    // The handler takes the record over, as it does with a posted one.
    EXPECT_EQ(SendMessageW(f.window, WM_VIEWER_EXECUTECOMMAND, 0, reinterpret_cast<LPARAM>(record)), 0);
    ASSERT_EQ(f.control->m_pendingCommands.size(), 1u);
    EXPECT_EQ(TextOf(f.control->m_pendingCommands.front().first), L"ZOOMIN");
    // Opening a converted package: no document, or one that is not
    // classic, changes nothing; an abort under way lets the waiter go.
    EXPECT_EQ(SendMessageW(f.window, WM_VIEWER_OPENCONVERTED, 0, 1), 1);
    EXPECT_EQ(f.control->m_document, nullptr);
    // Unsignalled first, so that finding the event set below proves that the handler set it. The
    // wait there has a timeout of 0 and only reads the state.
    ResetEvent(f.control->m_documentLoaded);
    f.control->m_state->set(OvViewerAborting);
    SendMessageW(f.window, WM_VIEWER_OPENCONVERTED, 0, 1);
    EXPECT_EQ(WaitForSingleObject(f.control->m_documentLoaded, 0), WAIT_OBJECT_0);
    f.control->m_state->clear(OvViewerAborting);
}

// Opens a classic file, has its temporary package made and then asks the control to switch over.
// Afterwards the control holds a new document that is not classic, yet it still answers that the
// package came from a classic file and still gives the path of that file.
TEST(ControlQueue, AClassicDocumentIsReplacedByItsConvertedPackage)
{
    QueueFixture f;
    KVTTest::PlatformScratch::ScratchFolder folder;
    const std::string path = folder.path + "/plan.q2d";
    std::ofstream(path, std::ios::binary) << std::string("(Q2D V06.00)") + std::string(300, '\x5a');
    const std::wstring wide = KVTPlatform::WidePath(path);
    OvDocumentImp* classic = DocumentFactory::build(f.control, false);
    ASSERT_NE(classic, nullptr);
    ASSERT_EQ(classic->openFile(wide.c_str()), S_OK);
    ASSERT_TRUE(classic->isClassic());
    {
        DocumentLoader loader(classic); // makes the temporary package
        loader.begin();
    }
    ASSERT_NE(classic->temporaryPackage(), nullptr);
    // The document is put in by hand, without the control's own open road; the message below finds
    // it there and replaces it.
    f.control->m_document = classic;
    // The editor hears that the classic document went and which one came.
    OvCallLog log;
    RecordingDocumentEditor editor(log, "editor");
    f.control->m_editor = &editor;
    EXPECT_EQ(SendMessageW(f.window, WM_VIEWER_OPENCONVERTED, 0, 1), 1);
    // The editor is a local object, so the control must let go of it before the test ends.
    f.control->m_editor = nullptr;
    auto* converted = dynamic_cast<OvBaseDocumentImp*>(f.control->m_document);
    ASSERT_NE(converted, nullptr);
    // The old document is compared by its address only; it is not used again once it has been
    // replaced.
    EXPECT_EQ(editor.replaced, static_cast<OvDocument*>(classic));
    EXPECT_EQ(editor.opened, static_cast<OvDocument*>(converted));
    const std::vector<std::string> told = log.lines();
    const auto replaced = std::find(told.begin(), told.end(), "editor.documentReplaced document");
    EXPECT_NE(replaced, told.end());
    // The search starts at the "replaced" line, so it also proves the order: the old document is
    // reported gone before the new one is reported open.
    EXPECT_NE(std::find(replaced, told.end(), "editor.documentOpened document"), told.end());
    EXPECT_FALSE(converted->isClassic());
    EXPECT_TRUE(f.control->m_classicPackage);
    bool answered = false;
    EXPECT_EQ(static_cast<IEnsembleViewer*>(f.control)->classicPackage(answered), S_OK);
    EXPECT_TRUE(answered) << "as IsClassicKVT answers";
    KVTBstr kept;
    ASSERT_EQ(converted->getPath(kept.out()), S_OK);
    // The user's own file, not the temporary package that is really open.
    EXPECT_EQ(TextOf(kept.get()), wide);
    EXPECT_EQ(WaitForSingleObject(f.control->m_documentLoaded, 0), WAIT_OBJECT_0);
    PumpMessages();
    SetEvent(f.control->m_openIdle); // no open road runs: the control may go
}

// Focus changes go out as queued updates, so one pump delivers all three in the order of the
// calls. The band's flag is reduced to 1 or 0: the value 1 passed here differs from VARIANT_TRUE,
// which is -1, but counts as focused because it is not zero.
TEST(ControlQueue, FocusedBandsAndSectionsAreUpdatedItems)
{
    QueueFixture f;
    KVTBstr band(L"MARKUPS");
    EXPECT_EQ(f.control->FocusBand(band, 1), S_OK); // 1 is not VARIANT_TRUE, still focused
    EXPECT_EQ(f.control->FocusBand(band, VARIANT_FALSE), S_OK);
    OvCallLog log;
    RecordingSection section(log, "S1", KVTCore::KVTString(L"com.orvane.kvt.lamina"), 1);
    f.control->focusSection(&section);
    PumpMessages();
    EXPECT_EQ(f.lines(), (Lines{L"UpdateUiItem FOCUSBAND i4:1 'MARKUPS'", L"UpdateUiItem FOCUSBAND i4:0 'MARKUPS'",
                                L"UpdateUiItem FOCUSEDSECTION i4:0 'S1'"}));
}
