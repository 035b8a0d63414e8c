// The window stand-in's queues: taking one range out of many posted
// messages, and posting from a worker to the owner, each beside a plain
// queue doing the same work.

#include "platform/ui/Window.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace {

// Times two uses of a window's message queue, each paired with a baseline that does the same work
// on a std::deque under a mutex. The window benchmarks share one window, so a message left behind
// by one would be taken by the next; each therefore takes out as many messages as were posted.
// Queue filling and emptying sit outside the timed part in the range pair, while the cross-thread
// pair times posting, receiving and the worker's start and join together.
constexpr int Posted = 10000;
constexpr UINT Numbers = 30;
// Both ends are included. Of 10000 messages numbered i % 30, the offsets 10, 11 and 12 come up 333
// times each, so 999 are taken and 9001 stay.
constexpr UINT RangeFirst = WM_USER + 10, RangeLast = WM_USER + 12;

HWND benchWindow()
{
    // Created on the first call, and by Win32 rules its messages go to the queue of the creating
    // thread, so the receiving loops must run on that thread.
    static HWND window = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    return window;
}

void BM_QueueRangeDelivery(benchmark::State& state)
{
    HWND window = benchWindow();
    MSG msg;
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 0; i < Posted; ++i)
            PostMessageW(window, WM_USER + static_cast<UINT>(i) % Numbers, static_cast<WPARAM>(i), 0);
        state.ResumeTiming();
        int taken = 0;
        while (PeekMessageW(&msg, nullptr, RangeFirst, RangeLast, PM_REMOVE))
            ++taken;
        benchmark::DoNotOptimize(taken);
        state.PauseTiming();
        // Zero for both bounds means no filter; this drops the 9001 unmatched messages so that the
        // next iteration starts empty.
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        }
        state.ResumeTiming();
    }
}
BENCHMARK(BM_QueueRangeDelivery)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_QueueRangeDelivery_Baseline(benchmark::State& state)
{
    std::mutex lock;
    std::deque<MSG> queue;
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 0; i < Posted; ++i) {
            std::lock_guard<std::mutex> hold(lock);
            queue.push_back(MSG{nullptr, WM_USER + static_cast<UINT>(i) % Numbers, static_cast<WPARAM>(i), 0, 0, {0, 0}});
        }
        state.ResumeTiming();
        int taken = 0;
        for (;;) {
            std::lock_guard<std::mutex> hold(lock);
            // Each search starts again at the front and walks past the unmatched messages gathered
            // there; the last one crosses all 9001 before it ends the loop.
            auto at = std::find_if(queue.begin(), queue.end(),
                                   [](const MSG& m) { return m.message >= RangeFirst && m.message <= RangeLast; });
            if (at == queue.end())
                break;
            queue.erase(at);
            ++taken;
        }
        benchmark::DoNotOptimize(taken);
        state.PauseTiming();
        queue.clear();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_QueueRangeDelivery_Baseline)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_CrossThreadPost(benchmark::State& state)
{
    HWND window = benchWindow();
    MSG msg;
    for (auto _ : state) {
        std::thread worker([&] {
            for (int i = 0; i < Posted; ++i)
                PostMessageW(window, WM_USER, static_cast<WPARAM>(i), 0);
        });
        // GetMessageW blocks on an empty queue, so the count must equal the number posted: one
        // call more would wait forever.
        for (int i = 0; i < Posted; ++i)
            GetMessageW(&msg, nullptr, 0, 0);
        worker.join();
    }
}
// Wall time is reported because the main thread's CPU time would leave out the worker's share.
BENCHMARK(BM_CrossThreadPost)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CrossThreadPost_Baseline(benchmark::State& state)
{
    std::mutex lock;
    std::condition_variable ready;
    std::deque<MSG> queue;
    for (auto _ : state) {
        std::thread worker([&] {
            for (int i = 0; i < Posted; ++i) {
                {
                    std::lock_guard<std::mutex> hold(lock);
                    queue.push_back(MSG{nullptr, WM_USER, static_cast<WPARAM>(i), 0, 0, {0, 0}});
                }
                // Notified after the lock is released, so the woken thread need not wait for the
                // mutex.
                ready.notify_all();
            }
        });
        for (int i = 0; i < Posted; ++i) {
            std::unique_lock<std::mutex> hold(lock);
            // The predicate is checked before sleeping, so a message queued before this wait is
            // not missed.
            ready.wait(hold, [&] { return !queue.empty(); });
            benchmark::DoNotOptimize(queue.front());
            queue.pop_front();
        }
        worker.join();
    }
}
BENCHMARK(BM_CrossThreadPost_Baseline)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
