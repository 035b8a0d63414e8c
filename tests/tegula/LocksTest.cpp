#include "tegula/platform/PosixLocks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace Tegula;
using Clock = std::chrono::steady_clock;

namespace {

// Waits until the condition holds (or a generous limit passes).
template <class Condition>
bool eventually(Condition condition)
{
    const auto until = Clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (Clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace

TEST(ReadWriteLock, ReadersShareAndAWriterWaitsForTheLast)
{
    PosixReadWriteLock lock;
    ASSERT_TRUE(lock.readLock(WaitForever));
    ASSERT_TRUE(lock.readLock(WaitForever));

    std::atomic<bool> writing{false};
    std::thread writer([&] {
        EXPECT_TRUE(lock.writeLock(WaitForever));
        writing = true;
        lock.writeUnlock();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(writing);

    // A reader joins the readers inside although a writer waits.
    std::atomic<bool> joined{false};
    std::thread reader([&] {
        joined = lock.readLock(0);
        if (joined)
            lock.readUnlock();
    });
    reader.join();
    EXPECT_TRUE(joined);

    lock.readUnlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(writing);
    lock.readUnlock();
    writer.join();
    EXPECT_TRUE(writing);
    EXPECT_EQ(lock.readers(), 0);
}

TEST(ReadWriteLock, ReadersQueuedBehindAWriterEnterTogether)
{
    PosixReadWriteLock lock;
    ASSERT_TRUE(lock.writeLock(WaitForever));
    std::atomic<int> inside{0};
    std::atomic<bool> release{false};
    auto read = [&] {
        EXPECT_TRUE(lock.readLock(WaitForever));
        ++inside;
        while (!release)
            std::this_thread::yield();
        lock.readUnlock();
    };
    std::thread first(read), second(read);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(inside, 0);
    lock.writeUnlock();
    EXPECT_TRUE(eventually([&] { return inside == 2; }));
    release = true;
    first.join();
    second.join();
}

TEST(ReadWriteLock, TimeoutsRunOutHoldingNothing)
{
    PosixReadWriteLock lock;
    ASSERT_TRUE(lock.writeLock(0));
    struct Row {
        unsigned timeout;
        bool write;
    } rows[] = {{0, false}, {0, true}, {50, false}, {50, true}};
    for (const Row& row : rows) {
        bool got = true;
        Clock::duration took{};
        std::thread other([&] {
            const auto start = Clock::now();
            got = row.write ? lock.writeLock(row.timeout) : lock.readLock(row.timeout);
            took = Clock::now() - start;
        });
        other.join();
        EXPECT_FALSE(got);
        EXPECT_GE(took, std::chrono::milliseconds(row.timeout));
        EXPECT_LT(took, std::chrono::milliseconds(row.timeout + 2000));
    }
    EXPECT_EQ(lock.readers(), 0);
    lock.writeUnlock();
    // Nothing is held by the refused calls: both forms succeed now.
    EXPECT_TRUE(lock.readLock(0));
    EXPECT_FALSE(lock.writeLock(0));
    lock.readUnlock();
    EXPECT_TRUE(lock.writeLock(50));
    lock.writeUnlock();
}

TEST(MutexLock, RecursiveForItsOwnerOnly)
{
    PosixMutexLock mutex;
    mutex.lock();
    mutex.lock();
    auto otherGets = [&] {
        bool got = false;
        std::thread other([&] {
            got = mutex.tryLock();
            if (got)
                mutex.unlock();
        });
        other.join();
        return got;
    };
    EXPECT_FALSE(otherGets());
    // Another thread's unlock is ignored.
    std::thread([&] { mutex.unlock(); }).join();
    mutex.unlock();
    EXPECT_FALSE(otherGets());
    mutex.unlock();
    EXPECT_TRUE(otherGets());
}

TEST(Event, ManualResetReleasesEveryWaiter)
{
    PosixEvent event;
    EXPECT_FALSE(event.wait(0));
    const auto start = Clock::now();
    EXPECT_FALSE(event.wait(20));
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(20));

    std::atomic<int> woken{0};
    std::thread a([&] { woken += event.wait(); }), b([&] { woken += event.wait(WaitForever); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    event.set(true);
    a.join();
    b.join();
    EXPECT_EQ(woken, 2);
    EXPECT_TRUE(event.wait(0));
    EXPECT_TRUE(event.wait(0));
    event.set(false);
    EXPECT_FALSE(event.wait(0));
}
