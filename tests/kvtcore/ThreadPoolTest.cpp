#include "kvtcore/ThreadPool.h"

#include "kvtcore/FreedMemory.h"
#include "tests/kvtcore/support/ExpectThrow.h"
#include "tests/support/BlockedThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace KVTCore;
using KVTTest::ThrowsKVT;

namespace {

using ControllerPtr = std::unique_ptr<KVTThreadPool::Controller>;

struct Gate {
    KVTSignal signal;
    Gate() { signal.init(); }
    void open() { signal.raise(); }
    void pass() { signal.wait(0); }
};

// A worker that tells when it has started and, unless `gated` is false,
// waits for its gate before it ends.
struct Worker : KVTThreadWorker {
    explicit Worker(bool gated = true, std::function<void()> then = {}) : gated(gated), then(std::move(then)) {}
    void begin() override
    {
        started.open();
        if (gated)
            gate.pass();
        ended.store(true);
        if (then)
            then();
    }
    bool gated;
    std::function<void()> then;
    Gate started, gate;
    std::atomic<bool> ended{false};
};

// A thread goes back to the pool after its worker has returned, with nothing
// the caller could wait on; this polls for it without sleeping.
void waitForIdle(KVTThreadPool& pool, std::size_t count)
{
    EXPECT_TRUE(KVTTest::AwaitState([&] { return pool.idleCount() == count; })) << count << " idle";
}

struct CreationLimit {
    explicit CreationLimit(long count) { KVTKernelThread::limitCreations(count); }
    ~CreationLimit() { KVTKernelThread::limitCreations(-1); }
};

} // namespace

TEST(ThreadPool, InitAndRunMisuse)
{
    Worker worker(false);
    KVTThreadPool pool;
    EXPECT_TRUE(ThrowsKVT<KVTIllegalStateException>([&] { pool.run(&worker); }, L"Thread pool not initialized"));
    EXPECT_TRUE(ThrowsKVT<KVTInvalidArgumentException>([&] { pool.init(0); },
                                                       L"Thread count must be greater than zero"));
    pool.init(2);
    EXPECT_EQ(pool.idleCount(), 2u);
    EXPECT_TRUE(ThrowsKVT<KVTIllegalStateException>([&] { pool.init(2); }, L"Thread pool already initialized"));
    EXPECT_TRUE(ThrowsKVT<KVTNullPointerException>([&] { pool.run(nullptr); }, L"Worker must not be null"));
    EXPECT_EQ(pool.idleCount(), 2u); // the refused run kept no thread
}

TEST(ThreadPool, IdleThreadsAreReusedFirstInFirstOut)
{
    Worker a, b, first(false), second(false);
    KVTThreadPool pool;
    pool.init(2);
    ControllerPtr ca(pool.run(&a));
    ControllerPtr cb(pool.run(&b));
    ASSERT_NE(ca->thread(), cb->thread());
    EXPECT_EQ(ca->pool(), &pool);
    a.started.pass();
    EXPECT_EQ(ca->thread()->state(), KVTThread::StateRunning);

    b.gate.open();
    waitForIdle(pool, 1);
    a.gate.open();
    waitForIdle(pool, 2);

    ControllerPtr c1(pool.run(&first));
    ControllerPtr c2(pool.run(&second));
    EXPECT_EQ(c1->thread(), cb->thread());
    EXPECT_EQ(c2->thread(), ca->thread());
    first.started.pass();
    second.started.pass();
}

TEST(ThreadPool, RunWaitsWhileEveryThreadIsBusy)
{
    Worker one, two, three(false);
    KVTThreadPool pool;
    pool.init(2);
    ControllerPtr c1(pool.run(&one));
    ControllerPtr c2(pool.run(&two));

    ControllerPtr c3;
    bool oneEndedFirst = false, twoStillRunning = false;
    std::thread caller([&] {
        c3.reset(pool.run(&three));
        oneEndedFirst = one.ended.load();
        twoStillRunning = !two.ended.load();
    });
    one.gate.open();
    caller.join();
    EXPECT_TRUE(oneEndedFirst);
    EXPECT_TRUE(twoStillRunning);
    EXPECT_EQ(c3->thread(), c1->thread());
    three.started.pass();
    two.gate.open();
}

// Deletes a pool of two from another thread while a worker runs, and tells
// whether the worker had ended when the deletion returned.
bool DestructionWaitedForTheWorker(KVTThreadPool::Threads threads)
{
    Worker worker;
    auto* pool = new KVTThreadPool(threads);
    pool->init(2);
    ControllerPtr controller(pool->run(&worker));
    worker.started.pass();

    bool endedBeforeDestructionReturned = false;
    std::thread destroyer([&] {
        delete pool;
        endedBeforeDestructionReturned = worker.ended.load();
    });
    worker.gate.open();
    destroyer.join();
    return endedBeforeDestructionReturned;
}

TEST(ThreadPool, DestructionWaitsForARunningWorker)
{
    EXPECT_TRUE(DestructionWaitedForTheWorker(KVTThreadPool::OwnThreads));
}

TEST(ThreadPool, WorkerHandedOverRightBeforeDestructionStillRuns)
{
    // The end request may reach the thread before it woke for the worker.
    for (int round = 0; round < 20; ++round) {
        Worker worker(false);
        {
            KVTThreadPool pool;
            pool.init(1);
            ControllerPtr controller(pool.run(&worker));
        }
        EXPECT_TRUE(worker.ended.load()) << "round " << round;
    }
}

TEST(ThreadPool, ThrowingWorkerLeavesItsThreadReusable)
{
    const std::function<void()> throwers[] = {
        [] { throw KVTIOException(L"disk gone", "Test::begin", L"tests/kvtcore/ThreadPoolTest", 1); },
        [] { throw std::runtime_error("outside the family"); },
        [] { throw 7; },
    };
    KVTThreadPool pool;
    pool.init(1);
    for (const auto& thrower : throwers) {
        Worker failing(false, thrower), next(false);
        ControllerPtr c1(pool.run(&failing));
        // A pool of one: this run gets a thread only once the failed one is back.
        ControllerPtr c2(pool.run(&next));
        next.started.pass();
        EXPECT_EQ(c2->thread(), c1->thread());
        EXPECT_EQ(c2->thread()->state(), KVTThread::StateRunning);
        waitForIdle(pool, 1);
    }
}

TEST(ThreadPool, EndedIdleThreadLeavesItsLoop)
{
    Worker worker(false);
    KVTThreadPool pool;
    pool.init(1);
    ControllerPtr controller(pool.run(&worker));
    waitForIdle(pool, 1);
    KVTThread* thread = controller->thread();
    thread->end();
    thread->join();
    EXPECT_EQ(thread->state(), KVTThread::StateEnded);
    EXPECT_EQ(thread->request(), KVTThread::RequestNone);
}

TEST(ThreadPool, SuspendResumeAndKillAreRefusedAndChangeNothing)
{
    Worker worker, after(false);
    KVTThreadPool pool;
    pool.init(1);
    ControllerPtr controller(pool.run(&worker));
    KVTThread* thread = controller->thread();
    worker.started.pass();
    EXPECT_TRUE(ThrowsKVT<KVTNotImplementedException>([&] { thread->suspend(); },
                                                      L"Suspending a thread is not available on this platform"));
    EXPECT_TRUE(ThrowsKVT<KVTNotImplementedException>([&] { thread->resume(); },
                                                      L"Resuming a thread is not available on this platform"));
    EXPECT_TRUE(ThrowsKVT<KVTNotImplementedException>([&] { thread->kill(); },
                                                      L"Killing a thread is not available on this platform"));
    EXPECT_EQ(thread->state(), KVTThread::StateRunning);
    EXPECT_EQ(thread->request(), KVTThread::RequestNone);
    worker.gate.open();
    ControllerPtr next(pool.run(&after));
    after.started.pass();
    EXPECT_EQ(next->thread(), thread);
}

TEST(ThreadPool, FailedInitLeavesThePoolAsConstructed)
{
    {
        KVTThreadPool never; // destroying a pool that was never initialized
    }
    // Three pool threads asked for: the second fails; two asked for: the
    // monitor's thread fails.
    const struct {
        unsigned count;
        long creations;
    } cases[] = {{3, 1}, {2, 2}};
    for (const auto& c : cases) {
        Worker worker(false);
        KVTThreadPool pool;
        {
            CreationLimit limit(c.creations);
            try {
                pool.init(c.count);
                ADD_FAILURE() << "init passed";
            } catch (const KVTException& e) {
                EXPECT_STREQ(e.type(), L"KVTUnexpectedException");
                EXPECT_STREQ(e.message(), L"Failed to create new thread");
                EXPECT_STREQ(e.function(), "KVTCore::KVTThread::_begin");
            }
        }
        EXPECT_EQ(pool.idleCount(), 0u);
        EXPECT_TRUE(ThrowsKVT<KVTIllegalStateException>([&] { pool.run(&worker); },
                                                        L"Thread pool not initialized"));
        pool.init(2);
        ControllerPtr controller(pool.run(&worker));
        worker.started.pass();
    }
}

TEST(ThreadPool, RunningCountHoldsAWorkerUntilItsThreadIsBack)
{
    KVTThreadPool pool;
    EXPECT_EQ(pool.runningCount(), 0u); // not initialized
    pool.init(3);
    EXPECT_EQ(pool.runningCount(), 0u);
    // Each worker's last step still counts itself; the second's comes after
    // the first's thread is back.
    std::atomic<std::size_t> firstSaw{0}, secondSaw{0};
    Worker first(true, [&] { firstSaw.store(pool.runningCount()); });
    Worker second(true, [&] { secondSaw.store(pool.runningCount()); });
    ControllerPtr a(pool.run(&first)), b(pool.run(&second));
    first.started.pass();
    second.started.pass();
    EXPECT_EQ(pool.runningCount(), 2u);
    first.gate.open();
    waitForIdle(pool, 2);
    EXPECT_EQ(firstSaw.load(), 2u);
    second.gate.open();
    waitForIdle(pool, 3);
    EXPECT_EQ(secondSaw.load(), 1u);
}

TEST(ThreadPool, RunFromAWorkerWhileThePoolIsDestroyedIsRefused)
{
    // The worker asks for another thread once destruction has reached its
    // own thread: the others are then ended (and freed), or, in a pool of
    // one, none will ever come back to wake a waiting run.
    for (unsigned size : {2u, 1u}) {
        struct Chainer : KVTThreadWorker {
            void begin() override
            {
                KVTThread* own = nullptr;
                if (!KVTTest::AwaitState([&] { return (own = thread.load()) != nullptr; })) {
                    ADD_FAILURE() << "the chainer was never told its thread";
                    return;
                }
                if (!KVTTest::AwaitState([&] { return own->request() == KVTThread::RequestEnd; })) {
                    ADD_FAILURE() << "the pool's destruction never asked the chainer's thread to end";
                    return;
                }
                refused = ThrowsKVT<KVTIllegalStateException>([&] { delete pool->run(&next); },
                                                              L"Thread pool not initialized");
            }
            KVTThreadPool* pool = nullptr;
            std::atomic<KVTThread*> thread{nullptr};
            Worker next{false};
            bool refused = false;
        };
        Worker first(false);
        Chainer chainer;
        auto* pool = new KVTThreadPool();
        pool->init(size);
        chainer.pool = pool;
        // In a pool of two, the chainer runs on the thread ended last.
        ControllerPtr c1(size == 2 ? pool->run(&first) : nullptr);
        if (size == 2)
            waitForIdle(*pool, 2);
        ControllerPtr c2(pool->run(&chainer));
        chainer.thread.store(c2->thread());
        delete pool;
        EXPECT_TRUE(chainer.refused) << "pool of " << size;
        EXPECT_FALSE(chainer.next.ended.load()) << "pool of " << size;
    }
}

TEST(ThreadPool, KeptThreadsServeTheNextPoolWithoutBeingMade)
{
    KVTThread* first[2] = {};
    {
        Worker one, two;
        KVTThreadPool pool(KVTThreadPool::KeptThreads);
        pool.init(2);
        ControllerPtr c1(pool.run(&one)), c2(pool.run(&two));
        one.started.pass();
        two.started.pass();
        first[0] = c1->thread();
        first[1] = c2->thread();
        one.gate.open();
        two.gate.open();
    }
    // Every thread the next pool needs is a kept one: none may be made.
    CreationLimit none(0);
    Worker a, b; // outlive the pool, which waits for them
    KVTThreadPool pool(KVTThreadPool::KeptThreads);
    pool.init(2);
    EXPECT_EQ(pool.idleCount(), 2u);
    ControllerPtr ca(pool.run(&a)), cb(pool.run(&b));
    a.started.pass();
    b.started.pass();
    // The monitor's thread may be one of them: at least one is the same.
    EXPECT_TRUE(ca->thread() == first[0] || ca->thread() == first[1] || cb->thread() == first[0] ||
                cb->thread() == first[1]);
    EXPECT_EQ(ca->thread()->state(), KVTThread::StateRunning);
    a.gate.open();
    b.gate.open();
}

TEST(ThreadPool, KeptPoolDestructionWaitsForARunningWorker)
{
    for (int round = 0; round < 20; ++round) {
        EXPECT_TRUE(DestructionWaitedForTheWorker(KVTThreadPool::KeptThreads)) << "round " << round;
        // Handed over right before the destruction: it still runs.
        Worker late(false);
        {
            KVTThreadPool next(KVTThreadPool::KeptThreads);
            next.init(1);
            ControllerPtr c(next.run(&late));
        }
        EXPECT_TRUE(late.ended.load()) << "round " << round;
    }
}

TEST(ThreadPool, AThreadEndedByItsCallerIsNotKept)
{
    KVTThread* ended = nullptr;
    {
        Worker worker(false);
        KVTThreadPool pool(KVTThreadPool::KeptThreads);
        pool.init(1);
        ControllerPtr controller(pool.run(&worker));
        waitForIdle(pool, 1);
        ended = controller->thread();
        ended->end();
        ended->join();
    }
    std::vector<std::unique_ptr<Worker>> workers;
    KVTThreadPool pool(KVTThreadPool::KeptThreads);
    pool.init(8);
    std::vector<ControllerPtr> controllers;
    for (int i = 0; i < 8; ++i) {
        workers.push_back(std::make_unique<Worker>());
        controllers.emplace_back(pool.run(workers.back().get()));
        workers.back()->started.pass();
        EXPECT_EQ(controllers.back()->thread()->state(), KVTThread::StateRunning);
        EXPECT_EQ(controllers.back()->thread()->request(), KVTThread::RequestNone);
    }
    for (auto& worker : workers)
        worker->gate.open();
}

namespace {

// The threads the freed-memory policy's collect ran on, in order.
std::mutex CollectsLock;
std::vector<std::thread::id> Collects;

std::vector<std::thread::id> CollectsSoFar()
{
    std::lock_guard<std::mutex> hold(CollectsLock);
    return Collects;
}

// A worker that notes the thread it runs on.
struct NotingWorker : Worker {
    NotingWorker() : Worker(true, {}) {}
    void begin() override
    {
        on = std::this_thread::get_id();
        Worker::begin();
    }
    std::thread::id on;
};

struct CollectPolicy {
    CollectPolicy()
    {
        Collects.clear();
        before = KVTSetFreedMemoryPolicy({nullptr, nullptr, [] {
                                              std::lock_guard<std::mutex> hold(CollectsLock);
                                              Collects.push_back(std::this_thread::get_id());
                                          }});
    }
    ~CollectPolicy() { KVTSetFreedMemoryPolicy(before); }
    KVTFreedMemoryPolicy before;
};

} // namespace

TEST(ThreadPool, ReturnedFreedMemoryIsCollectedOnEachThreadBeforeItsNextWorker)
{
    CollectPolicy policy;
    NotingWorker busy, first, second, last;
    KVTThreadPool pool;
    // Opened however the test ends, before the pool waits for its workers.
    struct Opened {
        std::vector<NotingWorker*> workers;
        ~Opened()
        {
            for (NotingWorker* worker : workers)
                worker->gate.open();
        }
    } opened{{&busy, &first, &second, &last}};
    pool.init(3);
    ControllerPtr held(pool.run(&busy));
    busy.started.pass();
    pool.returnFreedMemory();
    // The two idle threads collect, still idle and in their order: the next
    // two workers find them as before.
    ControllerPtr c1(pool.run(&first));
    ControllerPtr c2(pool.run(&second));
    first.started.pass();
    second.started.pass();
    EXPECT_NE(c1->thread(), held->thread());
    EXPECT_NE(c2->thread(), held->thread());
    std::vector<std::thread::id> collected = CollectsSoFar();
    ASSERT_EQ(collected.size(), 2u);
    EXPECT_TRUE((collected[0] == first.on && collected[1] == second.on) ||
                (collected[0] == second.on && collected[1] == first.on));
    // The busy thread collects once its worker has returned, before the
    // next one it is handed.
    opened.workers.erase(opened.workers.begin());
    busy.gate.open();
    ControllerPtr c3(pool.run(&last));
    last.started.pass();
    EXPECT_EQ(c3->thread(), held->thread());
    collected = CollectsSoFar();
    ASSERT_EQ(collected.size(), 3u);
    EXPECT_EQ(collected[2], busy.on);
    EXPECT_EQ(last.on, busy.on);
}
