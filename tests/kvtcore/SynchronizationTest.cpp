/*
 * Exercises the mutex, semaphore and signal of KVTCore through their public calls: who may take
 * and release them, which exception each misuse throws, and when a blocked thread goes on. A test
 * calls init() on its objects before using them, except where the refusal without it is the point.
 * Results that another thread writes to plain variables are read only after that thread is joined.
 * The blocking calls have no time limit of their own, so a lost wake-up shows up as a hang, not as
 * a failed expectation.
 */
#include "kvtcore/Synchronization.h"

#include "tests/kvtcore/support/ExpectThrow.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

using namespace KVTCore;
using KVTTest::ThrowsKVT;

namespace {

// Runs `body` on a thread of its own and waits for it to end.
void onOtherThread(const std::function<void()>& body)
{
    std::thread thread(body);
    thread.join();
}

} // namespace

TEST(Synchronization, MutexIsReentrantForItsHolderOnly)
{
    KVTThreadMutex mutex;
    mutex.init();
    mutex.lock();
    mutex.lock();
    // The holder's trylock counts as a third hold, so three unlocks are needed below.
    EXPECT_TRUE(mutex.trylock());

    // Starts as true so that the expectation also fails if the other thread never stores a result.
    bool otherGotIt = true;
    // It has to be trylock: a blocking lock here would never return, because the holder is waiting
    // in join().
    onOtherThread([&] { otherGotIt = mutex.trylock(); });
    EXPECT_FALSE(otherGotIt);

    // Held three times: two releases still leave it held.
    EXPECT_TRUE(mutex.unlock());
    EXPECT_TRUE(mutex.unlock());
    onOtherThread([&] { otherGotIt = mutex.trylock(); });
    EXPECT_FALSE(otherGotIt);

    EXPECT_TRUE(mutex.unlock());
    // A successful trylock makes that thread the holder, so the release has to happen there too,
    // before the thread ends.
    onOtherThread([&] {
        otherGotIt = mutex.trylock();
        if (otherGotIt)
            mutex.unlock();
    });
    EXPECT_TRUE(otherGotIt);
}

TEST(Synchronization, MutexRefusesUnlockByAThreadThatDoesNotHoldIt)
{
    KVTThreadMutex mutex;
    mutex.init();
    EXPECT_TRUE(ThrowsKVT<KVTIllegalStateException>([&] { mutex.unlock(); },
                                                    L"Mutex not held by the calling thread"));
    mutex.lock();
    // Here the mutex does have a holder, just not the caller. The refusal must leave the hold
    // count alone, which the last unlock confirms.
    onOtherThread([&] {
        EXPECT_TRUE(ThrowsKVT<KVTIllegalStateException>([&] { mutex.unlock(); },
                                                        L"Mutex not held by the calling thread"));
    });
    // Still held by this thread, once.
    EXPECT_TRUE(mutex.unlock());
}

TEST(Synchronization, MisuseOfLocksAndSignals)
{
    KVTThreadMutex mutex;
    KVTSemaphore semaphore(2);
    KVTSemaphore empty(0);
    KVTSignal signal;
    struct Case {
        const char* what;
        std::function<void()> action;
        // A plain function pointer, so the checkers assigned to it must be lambdas without
        // captures.
        bool (*check)(const std::function<void()>&, const wchar_t*);
        const wchar_t* message;
    };
    auto unexpected = [](const std::function<void()>& a, const wchar_t* m) {
        return static_cast<bool>(ThrowsKVT<KVTUnexpectedException>(a, m));
    };
    auto illegal = [](const std::function<void()>& a, const wchar_t* m) {
        return static_cast<bool>(ThrowsKVT<KVTIllegalStateException>(a, m));
    };
    auto notImplemented = [](const std::function<void()>& a, const wchar_t* m) {
        return static_cast<bool>(ThrowsKVT<KVTNotImplementedException>(a, m));
    };
    // The actions refer to the objects above by reference, so one table serves both rounds. The
    // expected type differs by class: an uninitialized mutex gives the unexpected exception, the
    // other two the illegal state one. The semaphore of 0 fails its init each time and so needs no
    // destroy().
    const Case beforeInit[] = {
        {"mutex lock", [&] { mutex.lock(); }, unexpected, L"Mutex not initialized"},
        {"mutex trylock", [&] { mutex.trylock(); }, unexpected, L"Mutex not initialized"},
        {"mutex unlock", [&] { mutex.unlock(); }, unexpected, L"Mutex not initialized"},
        {"semaphore lock", [&] { semaphore.lock(); }, illegal, L"Semaphore not initialized"},
        {"semaphore trylock", [&] { semaphore.trylock(); }, illegal, L"Semaphore not initialized"},
        {"semaphore unlock", [&] { semaphore.unlock(); }, illegal, L"Semaphore not initialized"},
        {"signal wait", [&] { signal.wait(1); }, illegal, L"Signal not initialized"},
        {"signal raise", [&] { signal.raise(); }, illegal, L"Signal not initialized"},
        {"semaphore of 0", [&] { empty.init(); }, unexpected, L"Failed to initialize semaphore"},
    };
    const Case afterInit[] = {
        {"mutex init", [&] { mutex.init(); }, unexpected, L"Mutex already initialized"},
        {"semaphore init", [&] { semaphore.init(); }, illegal, L"Semaphore already initialized"},
        {"semaphore trylock", [&] { semaphore.trylock(); }, notImplemented,
         L"This feature is not available on Win32 systems"},
        {"signal init", [&] { signal.init(); }, illegal, L"Signal already initialized"},
    };
    auto initAll = [&] {
        mutex.init();
        semaphore.init();
        signal.init();
    };
    // Destroying brings each back to its constructed state, and it can be
    // initialized again.
    for (int round = 0; round < 2; ++round) {
        // In round 1 this runs on destroyed objects, which must refuse exactly as the new ones did
        // in round 0.
        for (const Case& c : beforeInit)
            EXPECT_TRUE(c.check(c.action, c.message)) << c.what << ", round " << round;
        initAll();
        for (const Case& c : afterInit)
            EXPECT_TRUE(c.check(c.action, c.message)) << c.what << ", round " << round;
        mutex.destroy();
        semaphore.destroy();
        signal.destroy();
        signal.destroy(); // a second destroy changes nothing
    }
    initAll();
    // Caught by hand because function() and file() are compared here, while the tables hold only a
    // type and a message.
    try {
        semaphore.trylock();
        ADD_FAILURE() << "trylock passed";
    } catch (const KVTException& e) {
        EXPECT_STREQ(e.function(), "KVTCore::KVTSemaphore::trylock");
        EXPECT_STREQ(e.file(), L"kvtcore/win32/Semaphore");
    }
}

TEST(Synchronization, SemaphoreOfThreeBlocksTheFourthLockUntilAnUnlock)
{
    KVTSemaphore semaphore(3);
    semaphore.init();
    semaphore.lock();
    semaphore.lock();
    semaphore.lock();

    std::atomic<bool> unlocked{false};
    bool passedAfterUnlock = false;
    std::thread fourth([&] {
        semaphore.lock();
        passedAfterUnlock = unlocked.load();
    });
    // Set before the release: in the other order the fourth thread could get through and still
    // read false. If that thread starts late it reads true as well, so slow scheduling cannot fail
    // the test.
    unlocked.store(true);
    EXPECT_TRUE(semaphore.unlock());
    fourth.join();
    EXPECT_TRUE(passedAfterUnlock);

    // Three held again: three releases fit, a fourth would pass the maximum.
    EXPECT_TRUE(semaphore.unlock());
    EXPECT_TRUE(semaphore.unlock());
    EXPECT_TRUE(semaphore.unlock());
    // Going past the maximum is reported by the return value, not by an exception.
    EXPECT_FALSE(semaphore.unlock());
    semaphore.lock(); // the refused release added nothing: three, not four, pass
    semaphore.lock();
    semaphore.lock();
}

TEST(Synchronization, SignalRaisedBeforeTheWaitIsKeptForExactlyOneWait)
{
    KVTSignal signal;
    signal.init();
    EXPECT_FALSE(signal.wait(1)); // a time-out that expires
    EXPECT_TRUE(signal.raise());
    EXPECT_TRUE(signal.raise()); // raising a raised signal does not count twice
    // A time-out of 0 means waiting without limit. This wait uses up the signal, so the next one
    // expires although raise() was called twice.
    EXPECT_TRUE(signal.wait(0));
    EXPECT_FALSE(signal.wait(1));
}

TEST(Synchronization, SignalWaitWithoutTimeOutReturnsOnRaise)
{
    // Either thread may get to its signal first: a raise that comes before the wait is kept, so
    // neither order loses a wake-up.
    KVTSignal request, reply;
    request.init();
    reply.init();
    bool woke = false;
    std::thread waiter([&] {
        woke = request.wait(0);
        reply.raise();
    });
    request.raise();
    EXPECT_TRUE(reply.wait(0));
    waiter.join();
    EXPECT_TRUE(woke);
}

TEST(Synchronization, WaiterMayFreeTheLockAsSoonAsItsWaitReturns)
{
    // The raising thread must be done with the object once the waiter is
    // through: the waiter frees it before the raising thread is joined.
    for (int round = 0; round < 200; ++round) {
        auto* signal = new KVTSignal();
        signal->init();
        std::thread raiser([signal] { signal->raise(); });
        EXPECT_TRUE(signal->wait(0));
        // Deleting before the join is the point of the test, since raise() may not have returned
        // yet in the other thread. Joining first would hide any late access to the object.
        delete signal;
        raiser.join();

        auto* semaphore = new KVTSemaphore(1);
        semaphore->init();
        semaphore->lock();
        std::thread releaser([semaphore] { semaphore->unlock(); });
        // The only place is already taken, so this second lock passes only after the other
        // thread's unlock. Unlike the mutex, a semaphore may be released by a thread that did not
        // lock it.
        semaphore->lock();
        delete semaphore;
        releaser.join();
    }
}
