/*
 * Checks that KVTKeptThread behaves as a joinable handle while the thread beneath it is kept and
 * used again. The tests hold work back with a KeptCount gate, so the overlap or order they need
 * does not depend on timing.
 */
#include "kvtcore/KeptThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

using KVTCore::KVTKeptThread;

namespace {

// A count the work raises and the test waits on.
struct KeptCount {
    std::mutex lock;
    std::condition_variable changed;
    int value = 0;
    void raise()
    {
        {
            std::lock_guard<std::mutex> hold(lock);
            ++value;
        }
        changed.notify_all();
    }
    // A raise that came earlier still counts, since the value is tested before sleeping.
    void waitFor(int wanted)
    {
        std::unique_lock<std::mutex> hold(lock);
        changed.wait(hold, [&] { return value >= wanted; });
    }
};

TEST(KeptThreadTest, JoinWaitsForTheWorkAndWhatItCaptured)
{
    KeptCount gate;
    bool finished = false;
    // After the move into the lambda, the work owns the only strong reference, so the weak one
    // expires just when the callable is destroyed.
    auto token = std::make_shared<int>(7);
    std::weak_ptr<int> seen = token;
    KVTKeptThread work([&gate, &finished, token = std::move(token)] {
        gate.waitFor(1);
        finished = *token == 7;
    });
    EXPECT_TRUE(work.joinable());
    // Must come before the join, as the work waits for this gate and the join waits for the work.
    gate.raise();
    work.join();
    EXPECT_TRUE(finished);
    // The kept thread holds nothing of the work it ran.
    EXPECT_TRUE(seen.expired());
    EXPECT_FALSE(work.joinable());
    EXPECT_EQ(work.get_id(), std::thread::id());
}

TEST(KeptThreadTest, WorkAfterWorkRunsOnTheKeptThread)
{
    std::vector<std::thread::id> ran;
    for (int i = 0; i < 3; ++i) {
        std::thread::id id;
        KVTKeptThread work([&id] { id = std::this_thread::get_id(); });
        // Joining before the next round frees the thread for reuse and makes id ready to read.
        work.join();
        ran.push_back(id);
    }
    EXPECT_NE(ran[0], std::this_thread::get_id());
    EXPECT_EQ(ran[1], ran[0]);
    EXPECT_EQ(ran[2], ran[0]);
}

TEST(KeptThreadTest, MoreWorkAtOnceThanThreadsKept)
{
    constexpr int Pieces = 20;
    KeptCount arrived, gate;
    std::vector<KVTKeptThread> pieces;
    for (int i = 0; i < Pieces; ++i)
        pieces.emplace_back([&arrived, &gate] {
            // Each piece reports and then blocks. Were pieces queued behind others, the count
            // would never reach 20 and the test would hang.
            arrived.raise();
            gate.waitFor(1);
        });
    // Every piece runs at the same time, kept threads or not.
    arrived.waitFor(Pieces);
    gate.raise();
    for (KVTKeptThread& piece : pieces)
        piece.join();
    EXPECT_EQ(arrived.value, Pieces);
}

TEST(KeptThreadTest, JoinFromTheWorkItselfIsRefused)
{
    KeptCount handed;
    KVTKeptThread work;
    bool refused = false;
    work = KVTKeptThread([&] {
        // Holds the work until the assignment to the outer handle is complete; otherwise it could
        // use the handle while it is being written.
        handed.waitFor(1);
        try {
            work.join();
        } catch (const std::system_error& e) {
            refused = e.code() == std::errc::resource_deadlock_would_occur;
        }
    });
    handed.raise();
    // The refused join must leave the handle joinable, or this one would throw.
    work.join();
    EXPECT_TRUE(refused);
}

TEST(KeptThreadTest, DestroyingOrAssigningOverAHandleJoinsIt)
{
    KeptCount gate;
    std::atomic<int> done{0};
    {
        KVTKeptThread first([&] {
            gate.waitFor(1);
            ++done;
        });
        gate.raise();
        first = KVTKeptThread([&] { ++done; }); // waits for the first
        // Only the first work is sure to be done here; the second may have run already, hence at
        // least 1.
        EXPECT_GE(done, 1);
    } // and for the second
    EXPECT_EQ(done, 2);
    EXPECT_THROW(KVTKeptThread().join(), std::system_error);
}

} // namespace
