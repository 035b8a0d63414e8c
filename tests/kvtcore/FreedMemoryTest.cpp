/*
 * Records what a KVTFreedMemoryReturn and KVTCollectFreedMemory do with the policy in force. The
 * policies' functions append words to one shared list, and each test compares that list with the
 * sequence it expects. The fixture installs a policy with begin and end only; tests that need
 * another swap it in themselves and rely on the setter returning the one replaced.
 */
#include "kvtcore/FreedMemory.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using KVTCore::KVTFreedMemoryPolicy;
using KVTCore::KVTFreedMemoryReturn;

namespace {

// Static, so lambdas without captures can reach it. It has no lock: tests read it only while the
// other thread waits or after it is joined.
std::vector<std::string>& Calls()
{
    static std::vector<std::string> calls;
    return calls;
}

// Sets a recording policy for the test and puts the one before back.
class FreedMemory : public ::testing::Test {
protected:
    void SetUp() override
    {
        Calls().clear();
        _before = KVTCore::KVTSetFreedMemoryPolicy({[] { Calls().push_back("begin"); }, [] { Calls().push_back("end"); }});
    }
    void TearDown() override { KVTCore::KVTSetFreedMemoryPolicy(_before); }

private:
    KVTFreedMemoryPolicy _before;
};

} // namespace

TEST_F(FreedMemory, AStepBeginsAndEndsThePolicy)
{
    {
        KVTFreedMemoryReturn step;
        EXPECT_EQ(Calls(), (std::vector<std::string>{"begin"}));
    }
    EXPECT_EQ(Calls(), (std::vector<std::string>{"begin", "end"}));
}

TEST_F(FreedMemory, OverlappingStepsOnTwoThreadsBeginOnceAndEndWithTheLast)
{
    std::mutex lock;
    std::condition_variable changed;
    bool inside = false, leave = false;
    std::thread other;
    {
        // Begins before the other thread exists, so the second step always finds one running and
        // adds no "begin".
        KVTFreedMemoryReturn first;
        other = std::thread([&] {
            KVTFreedMemoryReturn second;
            std::unique_lock<std::mutex> hold(lock);
            inside = true;
            changed.notify_all();
            changed.wait(hold, [&] { return leave; });
        });
        // Keeps the first step alive until the second exists; without this wait they might run one
        // after the other and record two pairs.
        std::unique_lock<std::mutex> hold(lock);
        changed.wait(hold, [&] { return inside; });
    }
    EXPECT_EQ(Calls(), (std::vector<std::string>{"begin"})) << "the other thread's step still runs";
    {
        std::lock_guard<std::mutex> hold(lock);
        leave = true;
    }
    changed.notify_all();
    // The second step is destroyed on the other thread, so its "end" is sure to be listed only
    // after the join.
    other.join();
    EXPECT_EQ(Calls(), (std::vector<std::string>{"begin", "end"}));
}

TEST_F(FreedMemory, AStepEndsUnderThePolicyItBeganUnder)
{
    KVTFreedMemoryPolicy recording;
    {
        KVTFreedMemoryReturn step;
        // Swapped while the step is open: its end must still be "end", not "other end".
        recording = KVTCore::KVTSetFreedMemoryPolicy({nullptr, [] { Calls().push_back("other end"); }});
    }
    KVTCore::KVTSetFreedMemoryPolicy(recording);
    EXPECT_EQ(Calls(), (std::vector<std::string>{"begin", "end"}));
}

TEST_F(FreedMemory, ThePolicyMayLeaveEitherHalfOut)
{
    // With no functions set, a step has to skip both calls.
    KVTCore::KVTSetFreedMemoryPolicy({});
    {
        KVTFreedMemoryReturn step;
    }
    EXPECT_TRUE(Calls().empty());
}

TEST_F(FreedMemory, ACollectRunsThePolicysCollectOnTheCallingThread)
{
    // Static, so the collect lambda can write it without a capture.
    static std::thread::id on;
    const KVTFreedMemoryPolicy recording = KVTCore::KVTSetFreedMemoryPolicy(
        {nullptr, nullptr, [] {
             on = std::this_thread::get_id();
             Calls().push_back("collect");
         }});
    std::thread([] { KVTCore::KVTCollectFreedMemory(); }).join();
    EXPECT_NE(on, std::this_thread::get_id());
    KVTCore::KVTCollectFreedMemory();
    EXPECT_EQ(on, std::this_thread::get_id());
    KVTCore::KVTSetFreedMemoryPolicy(recording);
    KVTCore::KVTCollectFreedMemory(); // the recording policy has none
    EXPECT_EQ(Calls(), (std::vector<std::string>{"collect", "collect"}));
}
