/*
 * Exercises a read-write lock, a recursive mutex and a manual-reset event with real threads. Where
 * a test needs a thread to be waiting, the thread publishes its kernel id and the main thread
 * polls until it is seen asleep on the object, rather than sleeping for a guessed time. Flags and
 * counters shared between running threads are atomic; plain variables are read only after a join.
 */
#include "tegula/platform/PosixLocks.h"

#include "tests/support/BlockedThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace Tegula;
using Clock = std::chrono::steady_clock;
using KVTTest::AwaitState;
using KVTTest::IsBlocked;

TEST(ReadWriteLock, ReadersShareAndAWriterWaitsForTheLast)
{
    PosixReadWriteLock lock;
    // ASSERT leaves the test at once, so it is used only before threads start: destroying a
    // joinable std::thread would terminate the program. Later checks use EXPECT.
    ASSERT_TRUE(lock.readLock(WaitForever));
    ASSERT_TRUE(lock.readLock(WaitForever));

    std::atomic<bool> writing{false};
    std::atomic<pid_t> writerThread{0};
    std::thread writer([&] {
        // The id is stored before the lock call, since the thread cannot report anything once it
        // is blocked. Zero means it has not got this far.
        writerThread = KVTTest::KernelThreadId();
        EXPECT_TRUE(lock.writeLock(WaitForever));
        EXPECT_EQ(lock.readers(), 0) << "in while a reader is";
        writing = true;
        lock.writeUnlock();
    });
    // In, or asleep on the lock.
    auto writerSettled = [&] { return writing || (writerThread != 0 && IsBlocked(writerThread, &lock, sizeof lock)); };
    // The wait also ends if the writer wrongly gets in; the next check tells the two outcomes
    // apart.
    EXPECT_TRUE(AwaitState(writerSettled));
    EXPECT_FALSE(writing);

    // A reader joins the readers inside although a writer waits.
    std::atomic<bool> joined{false};
    // A timeout of 0 means try once. This fails if a waiting writer were to hold back new readers.
    std::thread reader([&] {
        joined = lock.readLock(0);
        if (joined)
            lock.readUnlock();
    });
    reader.join();
    EXPECT_TRUE(joined);

    lock.readUnlock();
    // With one reader still inside no writer gets in, the waiting one
    // (woken or not) stays out.
    bool probed = true;
    // The flag starts as true, so the later check passes only if the attempt really ran and was
    // refused.
    std::thread([&] {
        probed = lock.writeLock(0);
        if (probed)
            lock.writeUnlock();
    }).join();
    EXPECT_FALSE(probed);
    EXPECT_TRUE(AwaitState(writerSettled));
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
    std::atomic<pid_t> readerThreads[2] = {0, 0};
    std::atomic<int> started{0};
    auto read = [&] {
        // Both threads run this lambda, and the atomic increment gives each its own slot. The
        // count can reach 2 before an id is stored, which is why asleep() also tests for zero.
        readerThreads[started++] = KVTTest::KernelThreadId();
        EXPECT_TRUE(lock.readLock(WaitForever));
        ++inside;
        EXPECT_TRUE(AwaitState([&] { return release.load(); }));
        lock.readUnlock();
    };
    std::thread first(read), second(read);
    // Both in, or asleep on the lock.
    auto asleep = [&](int i) { return readerThreads[i] != 0 && IsBlocked(readerThreads[i], &lock, sizeof lock); };
    EXPECT_TRUE(AwaitState([&] { return inside > 0 || (started == 2 && asleep(0) && asleep(1)); }));
    EXPECT_EQ(inside, 0);
    lock.writeUnlock();
    // Each reader keeps its lock until release is set, so a count of 2 shows both holding it at
    // once; a lock admitting one at a time would stop at 1.
    EXPECT_TRUE(AwaitState([&] { return inside == 2; }));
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
        // The main thread holds the write lock, so the attempt comes from another one. A 50 ms row
        // must take at least 50 ms and less than 2050 ms, which leaves room for a slow scheduler.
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
    // The read lock just taken blocks a writer even on the same thread: there is no upgrade from
    // reading to writing.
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
    // Tries from a fresh thread each time, because the owner's own attempt would succeed through
    // recursion. A successful try is undone, so the probe leaves the mutex as it was.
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
    // Takes the owner's depth from 2 to 1. Had the foreign unlock counted, the mutex would now be
    // free and the next check would fail.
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
    std::atomic<pid_t> waiters[2] = {0, 0};
    std::thread a([&] {
        waiters[0] = KVTTest::KernelThreadId();
        // A successful wait adds 1 and a failed one adds 0, so the total of 2 proves that both
        // waits succeeded, not merely returned.
        woken += event.wait();
    });
    std::thread b([&] {
        waiters[1] = KVTTest::KernelThreadId();
        woken += event.wait(WaitForever);
    });
    // Set once both sleep on it: the one set wakes them.
    EXPECT_TRUE(AwaitState([&] {
        return woken > 0 || (waiters[0] != 0 && waiters[1] != 0 && IsBlocked(waiters[0], &event, sizeof event) &&
                             IsBlocked(waiters[1], &event, sizeof event));
    }));
    EXPECT_EQ(woken, 0);
    event.set(true);
    a.join();
    b.join();
    EXPECT_EQ(woken, 2);
    // Two polls in a row succeed because a wait does not consume the signal; the event stays set
    // until set(false).
    EXPECT_TRUE(event.wait(0));
    EXPECT_TRUE(event.wait(0));
    event.set(false);
    EXPECT_FALSE(event.wait(0));
}
