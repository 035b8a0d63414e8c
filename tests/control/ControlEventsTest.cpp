/*
 * Checks how the control delivers events to its advised sinks, which record each event as a line
 * of text. A fire on the window's thread reaches the sinks before it returns, so those tests read
 * the lines at once. FireEndDraw from a worker thread is queued instead and takes effect when the
 * window's thread pumps messages. The fixture brings the control, its window and a first sink;
 * further sinks are advised after it and called in that order.
 */
#include "support/QueueFixture.h"

#include "EnsembleViewer/shell/HostStandIns.h"

#include <thread>

using Lines = std::vector<std::wstring>;

TEST(ControlEvents, WithoutSinksEveryEventAnswersOk)
{
    ControlEnvironment environment;
    COvEnsembleViewer* control = MakeControl();
    auto* args = KVTComObject<IOvEventArgs>::Create<OvEventArgsStandIn>();
    KVTVariant value;
    KVTBstr item(L"DOCUMENT");
    EXPECT_EQ(control->Fire_OnMouseMove(1, 2, 3, args), S_OK);
    EXPECT_EQ(control->Fire_OnKeyDown('A', args), S_OK);
    EXPECT_EQ(control->Fire_OnShowUiItem(item, value, value, args), S_OK);
    EXPECT_EQ(control->Fire_OnInitLoadItemQueued(item, value, value, args), S_OK);
    EXPECT_EQ(control->Fire_OnEventGroup(value), S_OK);
    // No sink was there to handle anything, so the flag keeps its initial value.
    EXPECT_EQ(args->handled, VARIANT_FALSE);
    args->Release();
    control->Release();
}

TEST(ControlEvents, AFailingSinkDoesNotStopTheWalkExceptInTheQueuedInitForm)
{
    QueueFixture f;
    AdvisedSink second(f.control);
    f.sink->sink->answer = E_ABORT;
    KVTVariant value;
    KVTBstr item(L"SECTION");
    EXPECT_EQ(f.control->Fire_OnUpdateUiItem(item, value, value), S_OK);
    EXPECT_EQ(f.lines().size(), 1u);
    EXPECT_EQ(second.lines().size(), 1u);
    second.sink->answer = E_UNEXPECTED;
    // The last sink's answer is the result: E_ABORT then S_OK gave S_OK above, E_ABORT then
    // E_UNEXPECTED gives E_UNEXPECTED here.
    EXPECT_EQ(f.control->Fire_OnBeginLoadItem(item, value), E_UNEXPECTED);
    EXPECT_EQ(second.lines().size(), 2u);
    // The queued init form stops at the first failure.
    EXPECT_EQ(f.control->Fire_OnInitLoadItemQueued(item, value, value, nullptr), E_ABORT);
    EXPECT_EQ(f.lines().size(), 3u);
    EXPECT_EQ(second.lines().size(), 2u);
    // ... also when sent through the queue.
    EXPECT_EQ(f.control->SendInitLoadItemEvent(L"SECTION", value, value, nullptr), S_OK);
    // The caller got S_OK although the sink still answers E_ABORT, so only the line counts show
    // that the walk stopped.
    EXPECT_EQ(f.lines().size(), 4u);
    EXPECT_EQ(second.lines().size(), 2u);
}

TEST(ControlEvents, ASinkThatDisconnectsItselfSkipsNoOther)
{
    QueueFixture f;
    AdvisedSink middle(f.control);
    AdvisedSink last(f.control);
    // Removing a sink in the middle of the walk would make a plain index over the live list step
    // past the next one, here last.
    middle.sink->during = [&](RecordingSink&) { middle.unadvise(); };
    // One advised during the walk waits for the next event.
    std::unique_ptr<AdvisedSink> late;
    f.sink->sink->during = [&](RecordingSink&) {
        if (!late)
            late = std::make_unique<AdvisedSink>(f.control);
    };
    KVTVariant value;
    KVTBstr item(L"COMMAND");
    f.control->Fire_OnUpdateUiItem(item, value, value);
    f.control->Fire_OnUpdateUiItem(item, value, value);
    // The first event reaches the fixture's sink, middle and last; the second reaches the
    // fixture's sink, last and late. That gives counts of 2, 1, 2 and 1.
    EXPECT_EQ(f.lines().size(), 2u);
    EXPECT_EQ(middle.lines().size(), 1u);
    EXPECT_EQ(last.lines().size(), 2u);
    ASSERT_NE(late, nullptr);
    EXPECT_EQ(late->lines().size(), 1u);
    // The callback refers to late, which is destroyed before the fixture, and would advise a new
    // sink if it ran after the reset, so it goes first.
    f.sink->sink->during = nullptr;
    late.reset();
}

TEST(ControlEvents, ArgumentsArriveInTheirOrderAndNullTextsStayNull)
{
    QueueFixture f;
    auto* args = KVTComObject<IOvEventArgs>::Create<OvEventArgsStandIn>();
    f.control->FireMouseMove(1, 20, 30, args);
    f.control->FireMouseMove(2, -5, 7, nullptr);
    KVTVariant data;
    SetText(data, L"p");
    f.control->Fire_OnBeginLoadItem(nullptr, data);
    // COM usually treats a null BSTR as an empty string; this event must keep the two apart.
    VARIANT nullText{};
    nullText.vt = VT_BSTR;
    nullText.bstrVal = nullptr;
    f.control->Fire_OnBeginLoadItem(nullptr, nullText);
    EXPECT_EQ(f.lines(), (Lines{L"MouseMove 1 20 30 handled", L"MouseMove 2 -5 7", L"BeginLoadItem (null) 'p'",
                                L"BeginLoadItem (null) null-bstr"}));
    args->Release();
}

TEST(ControlEvents, EndDrawFromAWorkerOnceTheWindowIsGoneFiresNothing)
{
    QueueFixture f;
    DestroyWindow(f.window);
    // Drops whatever the sink recorded up to the window's end, so a line found later can only come
    // from the worker's call.
    f.lines().clear();
    KVTVariant value;
    SetInt(value, 5);
    std::thread worker([&] { f.control->FireEndDraw(1, value); });
    worker.join();
    PumpMessages();
    EXPECT_TRUE(f.lines().empty());
}

TEST(ControlEvents, EndDrawSavesTheHistoryWhenAsked)
{
    QueueFixture f;
    auto* host = KVTComObject<IOvKvtViewer>::Create<OvKvtViewerStandIn>();
    f.control->m_hostViewer = host; // the control's reference
    // The flag must start set: the first end of drawing saves and clears it, so the second adds no
    // call.
    ASSERT_TRUE(f.control->m_openFlags[2]);
    KVTVariant value;
    f.control->FireEndDraw(0, value);
    EXPECT_FALSE(f.control->m_openFlags[2]);
    f.control->FireEndDraw(0, value);
    EXPECT_EQ(host->calls, (std::vector<std::wstring>{L"_SaveHistory"}));
    // Without a host viewer the save fails and the flag stays for the next
    // end of drawing.
    f.control->m_hostViewer = nullptr;
    host->Release();
    f.control->m_openFlags[2] = true;
    f.control->FireEndDraw(0, value);
    EXPECT_TRUE(f.control->m_openFlags[2]);
    // From a worker the save waits for the queued event on this thread.
    auto* other = KVTComObject<IOvKvtViewer>::Create<OvKvtViewerStandIn>();
    f.control->m_hostViewer = other;
    std::thread worker([&] { f.control->FireEndDraw(0, value); });
    // Joining before pumping works only because the worker posts its event; a send to this window
    // would wait for a thread blocked in join.
    worker.join();
    EXPECT_TRUE(other->calls.empty());
    PumpMessages();
    EXPECT_EQ(other->calls, (std::vector<std::wstring>{L"_SaveHistory"}));
    EXPECT_FALSE(f.control->m_openFlags[2]);
    f.control->m_hostViewer = nullptr;
    other->Release();
}
