/*
 * Checks timers, a wait that dispatches messages while it watches a handle, and the turning of key
 * presses into commands. The windows made here share one procedure that keeps selected messages in
 * a global vector, which lets a test tell a dispatched message from one still queued. The timer
 * tests run on a clock moved by hand, so due times are exact to the millisecond. Where another
 * thread may act only after the test thread has gone to sleep, it waits for that thread to block
 * instead of guessing a delay.
 */
#include "platform/kernel/Library.h"
#include "platform/ui/MessageLoop.h"
#include "platform/ui/Window.h"

#include "tests/platform/support/ScratchFolder.h"
#include "tests/support/BlockedThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace KVTPlatform;

namespace {

// Has no lock: the worker threads in these tests reach it only by posting or sending to the
// window, and the test body alone reads it.
std::vector<MSG> handled;
// Set once WM_USER + 2 has been dispatched, for a worker that waits on it.
HANDLE dispatched = nullptr;

// Keeps only user messages, commands and timers, so the counts the tests assert are not upset by
// what creating or closing a window brings.
LRESULT CALLBACK_keep(HWND w, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message >= WM_USER || message == WM_COMMAND || message == WM_TIMER)
        handled.push_back(MSG{w, message, wParam, lParam, 0, {0, 0}});
    // Signalled after the push above, so a worker released by this event knows the message is
    // already recorded.
    if (message == WM_USER + 2 && dispatched != nullptr)
        SetEvent(dispatched);
    return 0;
}

HWND makeLoopWindow()
{
    // A static local is initialised once per process. Registering the same class name a second
    // time would fail, so later calls reuse the first result.
    static const bool registered = [] {
        WNDCLASSW c{};
        c.lpfnWndProc = CALLBACK_keep;
        c.lpszClassName = L"LoopTestWindow";
        return RegisterClassW(&c) != 0;
    }();
    EXPECT_TRUE(registered);
    // The vector outlives each test, so it is emptied here for the next one to count from zero.
    handled.clear();
    return CreateWindowExW(0, L"LoopTestWindow", L"", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
}

// A failed ASSERT returns from the test at once; the destructor still turns the manual clock off,
// so later tests do not inherit it.
struct ManualClock {
    ManualClock() { UseManualClock(true); }
    ~ManualClock() { UseManualClock(false); }
};

} // namespace

TEST(Timers, FireOnTheManualClockAndStopWhenKilled)
{
    ManualClock clock;
    HWND w = makeLoopWindow();
    ASSERT_EQ(SetTimer(w, 7, 1000, nullptr), 7u);
    MSG msg;
    // 999 of the 1000 ms have passed, so nothing is due; the single millisecond added next makes
    // it exactly due.
    AdvanceClock(999);
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    AdvanceClock(1);
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, WM_TIMER);
    EXPECT_EQ(msg.wParam, 7u);
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)); // next one 1000 ms on
    // A posted message goes first; the timer waits behind it.
    AdvanceClock(1000);
    PostMessageW(w, WM_USER, 0, 0);
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, WM_USER);
    // Timer 7 is due again but not yet delivered. Killing it must drop that pending tick too, so
    // the next peek finds nothing.
    ASSERT_TRUE(KillTimer(w, 7));
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    AdvanceClock(5000);
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_FALSE(KillTimer(w, 7));
    DestroyWindow(w);
}

TEST(Timers, AGetWaitsForTheClock)
{
    ManualClock clock;
    HWND w = makeLoopWindow();
    SetTimer(w, 1, 50, nullptr);
    // The clock moves once this thread sleeps in its get.
    const pid_t getter = KVTTest::KernelThreadId();
    // Set before the clock is advanced, so a get that returns because of the advance must find it
    // true. False would mean the timer ran on some other clock.
    std::atomic<bool> moved{false};
    std::thread mover([&] {
        EXPECT_TRUE(KVTTest::AwaitBlocked(getter));
        moved = true;
        AdvanceClock(50);
    });
    MSG msg;
    ASSERT_TRUE(GetMessageW(&msg, nullptr, 0, 0));
    EXPECT_TRUE(moved) << "the timer came before the clock moved";
    EXPECT_EQ(msg.message, WM_TIMER);
    mover.join();
    DestroyWindow(w);
}

TEST(WaitWithMessageLoop, EndsAsTheQueueAndTheHandleSay)
{
    HWND w = makeLoopWindow();
    // Manual reset and initially signalled: a satisfied wait does not clear it, hence the explicit
    // ResetEvent calls between the steps.
    HANDLE event = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    EXPECT_EQ(WaitWithMessageLoop(event, INFINITE), 0); // already signalled, nothing queued

    ResetEvent(event);
    PostMessageW(w, WM_USER + 1, 0, 0);
    PostMessageW(w, WM_CLOSE, 0, 0);
    // The result 1 tells of a WM_CLOSE in the queue, 0 of the handle. The event is unsignalled
    // here, so only the close can end this wait.
    EXPECT_EQ(WaitWithMessageLoop(event, INFINITE), 1);
    ASSERT_EQ(handled.size(), 1u); // dispatched before the close
    MSG msg;
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, WM_CLOSE); // left queued

    // A message dispatched while waiting, then the signal.
    handled.clear();
    // Created before the worker starts, as both the worker and the window procedure read it. The
    // worker sets the other event only after this one, so the wait cannot end before the message
    // is dispatched.
    dispatched = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::thread worker([&] {
        PostMessageW(w, WM_USER + 2, 0, 0);
        WaitForSingleObject(dispatched, INFINITE);
        SetEvent(event);
    });
    EXPECT_EQ(WaitWithMessageLoop(event, INFINITE), 0);
    worker.join();
    CloseHandle(dispatched);
    dispatched = nullptr;
    ASSERT_EQ(handled.size(), 1u);
    EXPECT_EQ(handled[0].message, WM_USER + 2u);

    // A closed handle ends it.
    ResetEvent(event);
    const pid_t waiter = KVTTest::KernelThreadId();
    std::thread closer([&] {
        EXPECT_TRUE(KVTTest::AwaitBlocked(waiter)); // in the wait, with the queue empty
        CloseHandle(event);
    });
    EXPECT_EQ(WaitWithMessageLoop(event, INFINITE), 0);
    closer.join();
    EXPECT_EQ(WaitWithMessageLoop(event, INFINITE), 0); // and stays ended
    DestroyWindow(w);
}

TEST(WaitWithMessageLoop, AWorkersSendIsMetAndATimeOutEnds)
{
    HWND w = makeLoopWindow();
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::thread worker([&] {
        SendMessageW(w, WM_USER + 3, 0, 0); // would deadlock against a plain wait
        SetEvent(event);
    });
    EXPECT_EQ(WaitWithMessageLoop(event, INFINITE), 0);
    worker.join();
    ASSERT_EQ(handled.size(), 1u);
    ResetEvent(event);
    // A time-out also answers 0, so the result alone does not tell it from a signalled handle.
    EXPECT_EQ(WaitWithMessageLoop(event, 20), 0);
    CloseHandle(event);
    DestroyWindow(w);
}

TEST(Accelerators, AKeyDownBecomesACommandWithHighWordOne)
{
    KVTTest::ScratchFolder folder;
    // The module is a text file holding table 128: O with Control gives command 901, and F5 alone
    // gives 149.
    const std::wstring path = folder.file("Res.dll", "KVTResources 1\naccelerators 128\n"
                                                     "  key 'O' 901 VIRTKEY|CONTROL\n  key 0x74 149 VIRTKEY\nend\n");
    HMODULE module = LoadLibraryW(path.c_str());
    ASSERT_NE(module, nullptr);
    HACCEL table = LoadAcceleratorsW(module, MAKEINTRESOURCEW(128));
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(LoadAcceleratorsW(module, MAKEINTRESOURCEW(129)), nullptr);
    HWND w = makeLoopWindow();
    MSG f5{w, WM_KEYDOWN, VK_F5, 0, 0, {0, 0}};
    EXPECT_EQ(TranslateAcceleratorW(w, table, &f5), 1);
    MSG o{w, WM_KEYDOWN, 'O', 0, 0, {0, 0}};
    EXPECT_EQ(TranslateAcceleratorW(w, table, &o), 0); // Control is up
    SetKeyDown(VK_CONTROL, true);
    // GetKeyState sets the high bit of its short for a key that is down, which makes the value
    // negative.
    EXPECT_LT(GetKeyState(VK_CONTROL), 0);
    EXPECT_EQ(TranslateAcceleratorW(w, table, &o), 1);
    SetKeyDown(VK_CONTROL, false);
    // No message loop runs in this test, so both commands were delivered during the translate
    // calls. The refused O added nothing.
    ASSERT_EQ(handled.size(), 2u);
    // The low word is the command and the high word 1 marks an accelerator, where a menu pick
    // carries 0.
    EXPECT_EQ(handled[0].wParam, MAKEWPARAM(149, 1));
    EXPECT_EQ(handled[1].wParam, MAKEWPARAM(901, 1));
    DestroyAcceleratorTable(table);
    DestroyWindow(w);
    FreeLibrary(module);
}
