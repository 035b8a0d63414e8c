#include "platform/gdi/Gdi.h"
#include "platform/ui/UiState.h"
#include "platform/ui/Window.h"

#include "tests/support/BlockedThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

struct Seen {
    UINT message;
    WPARAM wParam;
    DWORD thread;
};

thread_local std::vector<Seen>* seen = nullptr;
std::atomic<DWORD> lastThread{0};

LRESULT CALLBACK_record(HWND, UINT message, WPARAM wParam, LPARAM)
{
    lastThread = GetCurrentThreadId();
    if (seen != nullptr)
        seen->push_back({message, wParam, GetCurrentThreadId()});
    return message == WM_USER + 7 ? static_cast<LRESULT>(wParam * 2) : 0;
}

HWND makeWindow(WNDPROC procedure = CALLBACK_record)
{
    static const bool registered = [] {
        WNDCLASSW c{};
        c.lpfnWndProc = DefWindowProcW;
        c.lpszClassName = L"QueueTestWindow";
        return RegisterClassW(&c) != 0;
    }();
    EXPECT_TRUE(registered);
    HWND w = CreateWindowExW(0, L"QueueTestWindow", L"", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    SetWindowLongPtrW(w, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(procedure));
    return w;
}

// A send from another thread waits for this one.
bool sendWaits() { return (GetQueueStatus(QS_SENDMESSAGE) >> 16 & QS_SENDMESSAGE) != 0; }

// Looks at the queue without taking anything, as a loop that only runs the
// sends waiting for this thread, until `came` holds; false after a minute,
// for the caller to name what never came.
template <class Came>
bool runSendsUntil(Came came)
{
    MSG msg;
    return KVTTest::AwaitState([&] {
        if (came())
            return true;
        PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
        return false;
    });
}

std::vector<UINT> drain(HWND w)
{
    std::vector<UINT> out;
    MSG msg;
    while (PeekMessageW(&msg, w, 0, 0, PM_REMOVE))
        out.push_back(msg.message);
    return out;
}

} // namespace

TEST(Queue, RangeRemovalLeavesTheRestInOrder)
{
    HWND w = makeWindow();
    for (UINT m : {0x401u, 0x412u, 0x402u, 0x413u, 0x401u})
        ASSERT_TRUE(PostMessageW(w, m, m, 0));
    MSG msg;
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0x412, 0x413, PM_NOREMOVE));
    EXPECT_EQ(msg.message, 0x412u);
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0x412, 0x413, PM_REMOVE));
    EXPECT_EQ(msg.message, 0x412u);
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0x412, 0x413, PM_REMOVE));
    EXPECT_EQ(msg.message, 0x413u);
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0x412, 0x413, PM_REMOVE));
    EXPECT_EQ(drain(w), (std::vector<UINT>{0x401, 0x402, 0x401}));
    DestroyWindow(w);
}

TEST(Queue, PostsOfADestroyedWindowAreDropped)
{
    HWND a = makeWindow();
    HWND b = makeWindow();
    PostMessageW(a, WM_USER + 1, 0, 0);
    PostMessageW(b, WM_USER + 2, 0, 0);
    DestroyWindow(a);
    EXPECT_FALSE(IsWindow(a));
    EXPECT_FALSE(PostMessageW(a, WM_USER, 0, 0));
    EXPECT_EQ(drain(nullptr), (std::vector<UINT>{WM_USER + 2}));
    HWND c = makeWindow();
    EXPECT_NE(c, a); // ids are never reused
    DestroyWindow(b);
    DestroyWindow(c);
}

TEST(Queue, WorkerPostsArriveInOrderOnTheOwner)
{
    HWND w = makeWindow();
    std::thread worker([&] {
        for (WPARAM i = 1; i <= 3; ++i)
            PostMessageW(w, WM_USER + 3, i, 0);
    });
    worker.join();
    std::vector<Seen> got;
    seen = &got;
    MSG msg;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(GetMessageW(&msg, nullptr, 0, 0));
        DispatchMessageW(&msg);
    }
    seen = nullptr;
    ASSERT_EQ(got.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(got[i].wParam, i + 1);
        EXPECT_EQ(got[i].thread, GetCurrentThreadId());
    }
    DestroyWindow(w);
}

TEST(Queue, WorkerSendRunsOnTheOwnerBeforePostedMessages)
{
    HWND w = makeWindow();
    PostMessageW(w, WM_USER + 1, 0, 0);
    std::atomic<LRESULT> answer{0};
    std::atomic<DWORD> workerThread{0};
    EXPECT_EQ(GetQueueStatus(QS_SENDMESSAGE | QS_POSTMESSAGE), QS_POSTMESSAGE << 16);
    std::thread worker([&] {
        workerThread = GetCurrentThreadId();
        answer = SendMessageW(w, WM_USER + 7, 21, 0);
    });
    // The status tells of the send once it waits: new at the first look
    // that sees it, then only held; a kind not asked is not told.
    DWORD status = 0;
    EXPECT_TRUE(KVTTest::AwaitState([&] {
        status = GetQueueStatus(QS_SENDMESSAGE | QS_POSTMESSAGE);
        return (status >> 16 & QS_SENDMESSAGE) != 0;
    }));
    EXPECT_EQ(status, (QS_SENDMESSAGE | QS_POSTMESSAGE) << 16 | QS_SENDMESSAGE);
    EXPECT_EQ(GetQueueStatus(QS_SENDMESSAGE | QS_POSTMESSAGE), (QS_SENDMESSAGE | QS_POSTMESSAGE) << 16);
    EXPECT_EQ(GetQueueStatus(QS_POSTMESSAGE | QS_TIMER), QS_POSTMESSAGE << 16);
    std::vector<Seen> got;
    seen = &got;
    MSG msg;
    // The get runs the waiting send first, then hands out the posted message.
    ASSERT_TRUE(GetMessageW(&msg, nullptr, 0, 0));
    DispatchMessageW(&msg);
    if (!runSendsUntil([&] { return answer != 0; })) {
        ADD_FAILURE() << "the worker's send never had its answer";
        DestroyWindow(w); // answers the send: the worker ends
    }
    worker.join();
    seen = nullptr;
    EXPECT_EQ(GetQueueStatus(QS_ALLINPUT), 0u);
    EXPECT_EQ(answer, 42);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].message, WM_USER + 7u);
    EXPECT_EQ(got[0].thread, GetCurrentThreadId());
    EXPECT_NE(got[0].thread, workerThread.load());
    EXPECT_EQ(got[1].message, WM_USER + 1u);
    DestroyWindow(w);
}

namespace {

HWND nestedWindow = nullptr;
int depth = 0, deepest = 0;

LRESULT CALLBACK_nested(HWND w, UINT message, WPARAM wParam, LPARAM)
{
    if (message != WM_USER)
        return 0;
    ++depth;
    deepest = std::max(deepest, depth);
    LRESULT r = wParam == 0 ? 1 : 1 + SendMessageW(w, WM_USER, wParam - 1, 0);
    --depth;
    return r;
}

} // namespace

TEST(Queue, ASendToItsOwnWindowRunsNested)
{
    nestedWindow = makeWindow(CALLBACK_nested);
    EXPECT_EQ(SendMessageW(nestedWindow, WM_USER, 3, 0), 4);
    EXPECT_EQ(deepest, 4);
    DestroyWindow(nestedWindow);
}

TEST(Queue, ASendToAWindowDestroyedMeanwhileAnswersZero)
{
    HWND w = makeWindow();
    std::atomic<LRESULT> answer{-1};
    std::thread worker([&] { answer = SendMessageW(w, WM_USER + 7, 5, 0); });
    EXPECT_TRUE(KVTTest::AwaitState(sendWaits));
    DestroyWindow(w); // no message call ran in between
    worker.join();
    EXPECT_EQ(answer, 0);
}

TEST(Queue, ASendToAWindowOfAnEndedThreadAnswersZero)
{
    HWND w = nullptr;
    std::thread owner([&] { w = makeWindow(); });
    owner.join();
    EXPECT_FALSE(IsWindow(w));
    EXPECT_EQ(SendMessageW(w, WM_USER + 7, 5, 0), 0);
}

namespace {

HWND peer = nullptr;

LRESULT CALLBACK_ping(HWND, UINT message, WPARAM wParam, LPARAM)
{
    if (message == WM_USER + 7)
        return static_cast<LRESULT>(wParam + 1);
    if (message == WM_USER + 8) // answer by asking the other side
        return SendMessageW(peer, WM_USER + 7, wParam, 0) + 100;
    return 0;
}

} // namespace

TEST(Queue, TwoThreadsSendingToEachOtherFinish)
{
    HWND mine = makeWindow(CALLBACK_ping);
    std::atomic<HWND> theirs{nullptr};
    std::atomic<bool> go{false};
    std::atomic<LRESULT> workerAnswer{0};
    std::thread worker([&] {
        HWND w = makeWindow(CALLBACK_ping);
        theirs = w;
        EXPECT_TRUE(KVTTest::AwaitState([&] { return go.load(); }));
        workerAnswer = SendMessageW(mine, WM_USER + 7, 1, 0); // runs sends to w while it waits
        MSG msg;
        GetMessageW(&msg, nullptr, WM_USER + 9, WM_USER + 9);
        DestroyWindow(w);
    });
    EXPECT_TRUE(KVTTest::AwaitState([&] { return theirs != nullptr; }));
    go = true;
    const LRESULT mineAnswer = SendMessageW(theirs, WM_USER + 7, 10, 0); // both wait at once
    PostMessageW(theirs, WM_USER + 9, 0, 0);
    if (!runSendsUntil([&] { return workerAnswer != 0; })) {
        ADD_FAILURE() << "the worker's send to this thread never had its answer";
        DestroyWindow(mine);
    }
    worker.join();
    EXPECT_EQ(workerAnswer, 2);
    EXPECT_EQ(mineAnswer, 11);
    DestroyWindow(mine);
}

TEST(Queue, CrossedSendsFinish)
{
    // Each side's procedure sends to the other while the other waits.
    HWND mine = makeWindow(CALLBACK_ping);
    std::atomic<HWND> theirs{nullptr};
    std::atomic<LRESULT> workerAnswer{0};
    std::atomic<bool> stop{false};
    std::thread worker([&] {
        theirs = makeWindow(CALLBACK_ping);
        workerAnswer = SendMessageW(mine, WM_USER + 8, 1, 0);
        MSG msg;
        while (!stop)
            PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
        DestroyWindow(theirs);
    });
    EXPECT_TRUE(KVTTest::AwaitState([&] { return theirs != nullptr; }));
    peer = theirs;
    if (!runSendsUntil([&] { return workerAnswer != 0; })) {
        ADD_FAILURE() << "the worker's send, answered by a send back, never had its answer";
        DestroyWindow(mine);
    }
    stop = true;
    worker.join();
    EXPECT_EQ(workerAnswer, 102);
    DestroyWindow(mine);
}

TEST(Queue, InputStateAndWaitingForInput)
{
    HWND w = makeWindow();
    EXPECT_FALSE(GetInputState());
    PostMessageW(w, WM_USER, 0, 0);
    EXPECT_FALSE(GetInputState()); // not keyboard or mouse input
    PostMessageW(w, WM_KEYDOWN, VK_F5, 0);
    EXPECT_TRUE(GetInputState());
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, INFINITE, QS_ALLINPUT), WAIT_OBJECT_0 + 1);
    drain(w);
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, 10, QS_ALLINPUT), WAIT_TIMEOUT);
    // The event set and the message posted once this thread sleeps in its
    // wait: each wakes it.
    const pid_t waiter = KVTTest::KernelThreadId();
    std::thread setter([&] {
        EXPECT_TRUE(KVTTest::AwaitBlocked(waiter));
        SetEvent(event);
    });
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, INFINITE, QS_ALLINPUT), WAIT_OBJECT_0);
    setter.join();
    ResetEvent(event);
    std::thread poster([&] {
        EXPECT_TRUE(KVTTest::AwaitBlocked(waiter));
        PostMessageW(w, WM_USER, 0, 0);
    });
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, INFINITE, QS_ALLINPUT), WAIT_OBJECT_0 + 1);
    poster.join();
    CloseHandle(event);
    DestroyWindow(w);
}

TEST(Queue, FocusMovesWithMessages)
{
    std::vector<Seen> got;
    seen = &got;
    HWND a = makeWindow();
    HWND b = makeWindow();
    got.clear();
    EXPECT_EQ(SetFocus(a), nullptr);
    EXPECT_EQ(SetFocus(b), a);
    EXPECT_EQ(GetFocus(), b);
    seen = nullptr;
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].message, WM_SETFOCUS);
    EXPECT_EQ(got[1].message, WM_KILLFOCUS);
    EXPECT_EQ(got[1].wParam, reinterpret_cast<WPARAM>(b));
    EXPECT_EQ(got[2].message, WM_SETFOCUS);
    DestroyWindow(b);
    EXPECT_EQ(GetFocus(), nullptr);
    DestroyWindow(a);
}

// ---- posts from other threads, which wait in the owner's inbox ----

TEST(Queue, WorkerPostsKeepTheirPlaceBesideTheOwnersAndRanges)
{
    HWND w = makeWindow();
    ASSERT_TRUE(PostMessageW(w, 0x401, 0, 0));
    std::thread worker([&] {
        ASSERT_TRUE(PostMessageW(w, 0x412, 0, 0));
        ASSERT_TRUE(PostMessageW(w, 0x402, 0, 0));
    });
    worker.join();
    // The owner's own post comes after what the worker posted before it.
    ASSERT_TRUE(PostMessageW(w, 0x403, 0, 0));
    MSG msg;
    // A range the listed messages miss finds the worker's.
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0x412, 0x412, PM_REMOVE));
    EXPECT_EQ(msg.message, 0x412u);
    EXPECT_EQ(drain(w), (std::vector<UINT>{0x401, 0x402, 0x403}));
    DestroyWindow(w);
}

namespace {

// What the owner does once it has taken the first of a worker's block (the
// rest then waits to be taken in order), and the order it finds after.
struct AfterTheFirst {
    const char* name;
    // Runs on the owner with its two windows; may note what it took.
    void (*act)(HWND a, HWND b, std::vector<WPARAM>& taken);
    std::vector<WPARAM> expected; // taken by act, then by plain gets
};

void ownPost(HWND a, HWND, std::vector<WPARAM>&) { ASSERT_TRUE(PostMessageW(a, WM_USER, 9, 0)); }

void rangePastTheFront(HWND, HWND, std::vector<WPARAM>& taken)
{
    MSG msg;
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, WM_USER + 1, WM_USER + 1, PM_REMOVE));
    taken.push_back(msg.wParam);
}

void windowPastTheFront(HWND, HWND b, std::vector<WPARAM>& taken)
{
    MSG msg;
    ASSERT_TRUE(PeekMessageW(&msg, b, 0, 0, PM_REMOVE));
    taken.push_back(msg.wParam);
}

void peekTheFront(HWND, HWND, std::vector<WPARAM>& taken)
{
    MSG msg;
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE));
    taken.push_back(msg.wParam);
}

void destroyTheFirstWindow(HWND a, HWND, std::vector<WPARAM>&) { ASSERT_TRUE(DestroyWindow(a)); }

void anotherBlock(HWND a, HWND, std::vector<WPARAM>&)
{
    std::thread second([&] { ASSERT_TRUE(PostMessageW(a, WM_USER, 8, 0)); });
    second.join();
}

void quitAfter(HWND, HWND, std::vector<WPARAM>&) { PostQuitMessage(7); }

} // namespace

TEST(Queue, AWorkersBlockKeepsItsOrderBesideWhatTheOwnerDoesMeanwhile)
{
    // The worker posts 1..5: to a (WM_USER), b (WM_USER + 1, numbers 3 and
    // 4) and a; the owner takes 1, acts, and takes the rest.
    const AfterTheFirst cases[] = {
        {"the owner's own post comes last", ownPost, {2, 3, 4, 5, 9}},
        {"a range passes over the front", rangePastTheFront, {3, 2, 4, 5}},
        {"a window passes over the front", windowPastTheFront, {3, 2, 4, 5}},
        {"a look leaves the front", peekTheFront, {2, 2, 3, 4, 5}},
        {"a window destroyed takes its messages", destroyTheFirstWindow, {3, 4}},
        {"a later block comes after", anotherBlock, {2, 3, 4, 5, 8}},
        {"a quit comes after", quitAfter, {2, 3, 4, 5, 7}},
    };
    for (const AfterTheFirst& c : cases) {
        SCOPED_TRACE(c.name);
        HWND a = makeWindow();
        HWND b = makeWindow();
        std::thread worker([&] {
            for (WPARAM i = 1; i <= 5; ++i)
                ASSERT_TRUE(PostMessageW(i == 3 || i == 4 ? b : a, i == 3 || i == 4 ? WM_USER + 1 : WM_USER, i, 0));
        });
        worker.join();
        MSG msg;
        ASSERT_TRUE(GetMessageW(&msg, nullptr, 0, 0));
        ASSERT_EQ(msg.wParam, 1u);
        std::vector<WPARAM> taken;
        c.act(a, b, taken);
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
            const bool quit = msg.message == WM_QUIT;
            EXPECT_EQ(GetMessageW(&msg, nullptr, 0, 0), quit ? FALSE : TRUE);
            taken.push_back(msg.wParam);
        }
        EXPECT_EQ(taken, c.expected);
        if (IsWindow(a))
            DestroyWindow(a);
        DestroyWindow(b);
    }
}

TEST(Queue, AWorkersPostsToAWindowGoneOrAThreadEndedAreRefused)
{
    HWND a = makeWindow();
    HWND b = makeWindow();
    std::atomic<int> step{0};
    std::atomic<BOOL> afterDestroy{TRUE};
    std::thread worker([&] {
        PostMessageW(a, WM_USER + 1, 0, 0); // waits in the inbox
        PostMessageW(b, WM_USER + 2, 0, 0);
        PostMessageW(a, WM_USER + 3, 0, 0); // a is the worker's last target
        step = 1;
        EXPECT_TRUE(KVTTest::AwaitState([&] { return step == 2; }));
        afterDestroy = PostMessageW(a, WM_USER + 4, 0, 0);
    });
    EXPECT_TRUE(KVTTest::AwaitState([&] { return step == 1; }));
    DestroyWindow(a);
    step = 2;
    worker.join();
    EXPECT_FALSE(afterDestroy);
    EXPECT_EQ(drain(nullptr), (std::vector<UINT>{WM_USER + 2}));
    DestroyWindow(b);

    // A window of a thread that ended, posted to before and after it ended.
    std::atomic<HWND> theirs{nullptr};
    std::atomic<bool> end{false};
    std::thread owner([&] {
        theirs = makeWindow();
        EXPECT_TRUE(KVTTest::AwaitState([&] { return end.load(); }));
    });
    EXPECT_TRUE(KVTTest::AwaitState([&] { return theirs != nullptr; }));
    EXPECT_TRUE(PostMessageW(theirs, WM_USER, 0, 0));
    end = true;
    owner.join();
    EXPECT_FALSE(PostMessageW(theirs, WM_USER, 0, 0));
}

TEST(Queue, AWorkersPostsWakeTheOwnerWhereverItWaits)
{
    HWND w = makeWindow();
    constexpr int Rounds = 2000;
    const pid_t owner = KVTTest::KernelThreadId();
    std::thread worker([&] {
        for (int i = 0; i < Rounds; ++i) {
            // Now and then the owner, with every message before taken,
            // sleeps in its wait already.
            if (i % 64 == 1) {
                EXPECT_TRUE(KVTTest::AwaitBlocked(owner));
            }
            PostMessageW(w, WM_USER, static_cast<WPARAM>(i), 0);
        }
    });
    MSG msg;
    for (int i = 0; i < Rounds; ++i) {
        if (i % 3 == 0) {
            ASSERT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, INFINITE, QS_ALLINPUT), WAIT_OBJECT_0);
        } else if (i % 3 == 1) {
            ASSERT_TRUE(WaitMessage());
        }
        ASSERT_TRUE(GetMessageW(&msg, nullptr, 0, 0));
        ASSERT_EQ(msg.wParam, static_cast<WPARAM>(i));
    }
    worker.join();
    DestroyWindow(w);
}

// Two threads that find the inbox's lock held sleep on its word, and each
// letting go hands it to one of them.
TEST(Queue, TheInboxLockWakesItsSleepersOneByOne)
{
    KVTPlatform::Ui::InboxLock lock;
    lock.lock();
    std::atomic<pid_t> ids[2] = {0, 0};
    std::atomic<int> inside{0}, through{0};
    std::vector<std::thread> waiters;
    for (int k = 0; k < 2; ++k)
        waiters.emplace_back([&, k] {
            ids[k] = KVTTest::KernelThreadId();
            lock.lock();
            ++inside;
            lock.unlock();
            ++through;
        });
    // Failing, on to the lock's release below: the waiters must end.
    for (auto& id : ids) {
        const bool started = KVTTest::AwaitState([&] { return id.load() != 0; });
        EXPECT_TRUE(started);
        EXPECT_TRUE(started && KVTTest::AwaitBlocked(id, &lock.word, sizeof lock.word));
    }
    EXPECT_EQ(inside, 0);
    lock.unlock();
    const bool woken = KVTTest::AwaitState([&] { return through.load() == 2; });
    EXPECT_TRUE(woken) << through << " of 2 woken";
    if (!woken) { // let the test end
        lock.word.store(0);
        lock.word.notify_all();
    }
    for (std::thread& t : waiters)
        t.join();
}

TEST(Queue, SeveralWorkersPostsEachKeepTheirOrder)
{
    // Posters meeting each other at the inbox's lock spin and sleep there.
    HWND w = makeWindow();
    constexpr int Workers = 4, Rounds = 3000;
    std::vector<std::thread> workers;
    std::atomic<int> refused{0};
    for (int k = 0; k < Workers; ++k)
        workers.emplace_back([&, k] {
            for (int i = 0; i < Rounds; ++i)
                if (!PostMessageW(w, WM_USER + static_cast<UINT>(k), static_cast<WPARAM>(i), 0))
                    ++refused;
        });
    int next[Workers] = {};
    MSG msg;
    int wrong = 0;
    // A refused post would leave the gets waiting: they stop at the first.
    for (int i = 0; i < Workers * Rounds && refused == 0; ++i) {
        if (!GetMessageW(&msg, nullptr, 0, 0)) {
            ++wrong;
            break;
        }
        const UINT k = msg.message - WM_USER;
        if (k >= static_cast<UINT>(Workers) || msg.wParam != static_cast<WPARAM>(next[k]++))
            ++wrong;
    }
    for (std::thread& t : workers)
        t.join();
    EXPECT_EQ(refused, 0);
    EXPECT_EQ(wrong, 0);
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    DestroyWindow(w);
}

TEST(Queue, WhatWakesTheOwnerWhileItLooksForPostsIsTaken)
{
    // The owner looks for posts a moment before it sleeps, not waiting on
    // the condition meanwhile: each round's wake comes at another moment of
    // that look, and a wake it missed would leave it asleep.
    HWND w = makeWindow();
    HWND button = CreateWindowExW(0, L"BUTTON", L"", WS_VISIBLE, 0, 0, 20, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(button, nullptr);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
        DispatchMessageW(&msg);
    const HBITMAP image = CreateBitmap(4, 4, 1, 32, nullptr);
    struct Case {
        const char* name;
        bool paints; // else a send to w and then a post
    };
    const Case cases[] = {{"a send, then a post", false}, {"a button's image set, to be painted", true}};
    constexpr int Rounds = 1000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<int> done{-1};
        std::thread worker([&] {
            for (int i = 0; i < Rounds; ++i) {
                if (!KVTTest::AwaitState([&] { return done.load() == i - 1; })) {
                    ADD_FAILURE() << "the owner never took round " << i - 1;
                    // A wake of its own, which an owner asleep through the
                    // last one takes: it then finds this in place of a round.
                    PostMessageW(w, WM_USER + 1, 0, 0);
                    return;
                }
                for (int spin = 0; spin < i % 64; ++spin)
                    std::this_thread::yield();
                if (c.paints) {
                    SendMessageW(button, BM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(image));
                } else {
                    EXPECT_EQ(SendMessageW(w, WM_USER + 7, static_cast<WPARAM>(i), 0), static_cast<LRESULT>(2 * i));
                    PostMessageW(w, WM_USER, static_cast<WPARAM>(i), 0);
                }
            }
        });
        for (int i = 0; i < Rounds; ++i) {
            ASSERT_TRUE(GetMessageW(&msg, nullptr, 0, 0));
            if (c.paints) {
                ASSERT_EQ(msg.message, static_cast<UINT>(WM_PAINT));
                ASSERT_EQ(msg.hwnd, button);
                DispatchMessageW(&msg);
            } else {
                ASSERT_EQ(msg.message, static_cast<UINT>(WM_USER));
                ASSERT_EQ(msg.wParam, static_cast<WPARAM>(i));
            }
            done = i;
        }
        worker.join();
    }
    DestroyWindow(button);
    DestroyWindow(w);
    DeleteObject(image);
}

TEST(Queue, PostsWhoseWakeIsHeldReachTheWaitingOwnerWhenTheHoldEnds)
{
    HWND w = makeWindow();
    constexpr int Rounds = 600;
    std::mutex lock;
    std::condition_variable changed;
    int taken = -1;
    std::thread worker([&] {
        for (int i = 0; i < Rounds; ++i) {
            {
                // The owner is done with the round before: it waits again.
                std::unique_lock<std::mutex> hold(lock);
                changed.wait(hold, [&] { return taken == i - 1; });
            }
            KVTPlatform::PostWakeAfter outer;
            {
                KVTPlatform::PostWakeAfter inner;
                PostMessageW(w, WM_USER, static_cast<WPARAM>(i), 0);
            }
            if (i % 2 == 1)
                PostMessageW(w, WM_USER + 1, static_cast<WPARAM>(i), 0);
        }
    });
    MSG msg;
    for (int i = 0; i < Rounds; ++i) {
        // A wake held and never given would leave the owner waiting.
        if (i % 3 == 0) {
            ASSERT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 20000, QS_ALLINPUT), WAIT_OBJECT_0) << i;
        } else if (i % 3 == 1) {
            ASSERT_TRUE(WaitMessage());
        }
        ASSERT_TRUE(GetMessageW(&msg, nullptr, 0, 0));
        ASSERT_EQ(msg.message, static_cast<UINT>(WM_USER));
        ASSERT_EQ(msg.wParam, static_cast<WPARAM>(i));
        if (i % 2 == 1) {
            ASSERT_TRUE(GetMessageW(&msg, nullptr, 0, 0));
            ASSERT_EQ(msg.message, static_cast<UINT>(WM_USER + 1)) << "in posting order";
            ASSERT_EQ(msg.wParam, static_cast<WPARAM>(i));
        }
        {
            std::lock_guard<std::mutex> hold(lock);
            taken = i;
        }
        changed.notify_all();
    }
    worker.join();
    DestroyWindow(w);
}

TEST(Queue, AWorkerShowingAWindowWaitsOnlyWhereTheNoticeIsTaken)
{
    HWND w = makeWindow();
    // A built-in control ignores WM_SHOWWINDOW: the worker does not wait
    // for this thread to take it.
    HWND control = CreateWindowExW(0, L"static", L"x", 0, 0, 0, 20, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(control, nullptr);
    std::atomic<bool> shown{false};
    std::thread worker([&] {
        ShowWindow(control, SW_SHOW);
        shown = true;
    });
    EXPECT_TRUE(KVTTest::AwaitState([&] { return shown || sendWaits(); }));
    EXPECT_TRUE(shown.load()) << "the worker waited for a notice nothing takes";
    if (!runSendsUntil([&] { return shown.load(); })) {
        ADD_FAILURE() << "the worker's show of the static control never returned";
        DestroyWindow(control);
    }
    worker.join();
    EXPECT_TRUE(IsWindowVisible(control));
    // A window of its own procedure is told on its own thread, and the
    // worker waits for that.
    std::vector<Seen> got;
    seen = &got;
    std::atomic<bool> told{false};
    std::thread second([&] {
        ShowWindow(w, SW_SHOW);
        told = true;
    });
    EXPECT_TRUE(KVTTest::AwaitState([&] { return told || sendWaits(); }));
    EXPECT_FALSE(told.load());
    if (!runSendsUntil([&] { return told.load(); })) {
        ADD_FAILURE() << "the worker's show of a window of this thread never returned";
        DestroyWindow(w);
    }
    second.join();
    seen = nullptr;
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got[0].message, WM_SHOWWINDOW);
    EXPECT_EQ(got[0].wParam, 1u);
    EXPECT_EQ(got[0].thread, GetCurrentThreadId());
    DestroyWindow(control);
    DestroyWindow(w);
}

TEST(Queue, AWorkerSettingAButtonsImageWaitsOnlyForAProcedureOfItsOwn)
{
    // A built-in button keeps its image as state: the worker sets it while
    // this thread takes no message, gets the image before, and the button
    // is painted anew at this thread's next paint.
    HWND button = CreateWindowExW(0, L"BUTTON", L"", WS_VISIBLE, 0, 0, 20, 10, nullptr, nullptr, nullptr,
                                  nullptr);
    ASSERT_NE(button, nullptr);
    MSG msg;
    while (PeekMessageW(&msg, button, WM_PAINT, WM_PAINT, PM_REMOVE))
        DispatchMessageW(&msg);
    const HBITMAP first = CreateBitmap(4, 4, 1, 32, nullptr), second = CreateBitmap(4, 4, 1, 32, nullptr);
    SendMessageW(button, BM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(first));
    while (PeekMessageW(&msg, button, WM_PAINT, WM_PAINT, PM_REMOVE))
        DispatchMessageW(&msg);
    std::atomic<bool> set{false};
    LRESULT before = 0, other = -1;
    std::thread worker([&] {
        before = SendMessageW(button, BM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(second));
        other = SendMessageW(button, BM_SETIMAGE, IMAGE_ICON, 0); // not a bitmap: left alone
        set = true;
    });
    EXPECT_TRUE(KVTTest::AwaitState([&] { return set || sendWaits(); }));
    EXPECT_TRUE(set.load()) << "the worker waited for a message the button answers by state";
    if (!runSendsUntil([&] { return set.load(); })) {
        ADD_FAILURE() << "the worker's image sets on the built-in button never returned";
        DestroyWindow(button);
    }
    worker.join();
    EXPECT_EQ(before, reinterpret_cast<LRESULT>(first));
    EXPECT_EQ(other, 0);
    EXPECT_EQ(SendMessageW(button, BM_GETIMAGE, IMAGE_BITMAP, 0), reinterpret_cast<LRESULT>(second));
    EXPECT_TRUE(PeekMessageW(&msg, button, WM_PAINT, WM_PAINT, PM_REMOVE));
    DispatchMessageW(&msg);
    // A button with a procedure of its own takes the message on its own
    // thread, and the worker waits for that.
    std::vector<Seen> got;
    seen = &got;
    SetWindowLongPtrW(button, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(CALLBACK_record));
    std::atomic<bool> told{false};
    std::thread custom([&] {
        SendMessageW(button, BM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(first));
        told = true;
    });
    EXPECT_TRUE(KVTTest::AwaitState([&] { return told || sendWaits(); }));
    EXPECT_FALSE(told.load());
    if (!runSendsUntil([&] { return told.load(); })) {
        ADD_FAILURE() << "the worker's image set on the button of this thread's procedure never returned";
        DestroyWindow(button);
    }
    custom.join();
    seen = nullptr;
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got[0].message, static_cast<UINT>(BM_SETIMAGE));
    EXPECT_EQ(got[0].thread, GetCurrentThreadId());
    DestroyWindow(button);
    DeleteObject(first);
    DeleteObject(second);
}
