#pragma once

#include "kvtcore/CoreMemory.h"
#include "kvtcore/Synchronization.h"
#include "kvtcore/Thread.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace KVTCore {

// Runs workers on a fixed set of threads made once by `init`. There is no
// queue of work: `run` waits until a thread is idle. Idle threads are reused
// first in, first out. Destroying the pool lets running workers finish; a
// `run` they make once destruction has begun is refused. A pool made with
// `KeptThreads` takes its threads from those that pools before it left and
// leaves its own for the next, rather than making and joining them: on a
// busy machine a new thread waits a scheduler tick or more before it first
// runs, and a viewer makes a pool for every control. A few are kept; they
// end with the process. What a worker changes in its thread's own state
// it puts back.
class KVTThreadPool : public virtual KVTCoreMemory {
public:
    // Names the thread a worker was started on; the caller deletes it, which
    // leaves the thread alone.
    class Controller : public virtual KVTCoreMemory {
    public:
        Controller(KVTThread* thread, KVTThreadPool* pool) : _thread(thread), _pool(pool) {}
        KVTThread* thread() const { return _thread; }
        KVTThreadPool* pool() const { return _pool; }

    private:
        KVTThread* _thread;
        KVTThreadPool* _pool;
    };

    enum Threads { OwnThreads, KeptThreads };

    explicit KVTThreadPool(Threads threads = OwnThreads);
    ~KVTThreadPool() override;
    KVTThreadPool(const KVTThreadPool&) = delete;
    KVTThreadPool& operator=(const KVTThreadPool&) = delete;

    // Starts `count` threads, all idle. Once only; a failed `init` leaves the
    // pool as constructed.
    void init(unsigned count);
    // Waits for an idle thread and starts the worker on it. The worker is not
    // owned and must stay alive until its `begin` returns.
    Controller* run(KVTThreadWorker* worker);
    // After memory the pool's workers allocated was freed elsewhere (a
    // loaded document let go of): each thread gives back what was freed of
    // its own blocks, an idle one at once, a busy one once its worker has
    // returned. Returns without waiting; nothing of the pool changes.
    void returnFreedMemory();
    // Threads idle at this moment.
    std::size_t idleCount();
    // Workers started and not yet returned at this moment; what such a
    // worker posted before its return is queued by then.
    std::size_t runningCount();

private:
    friend class KVTThread;

    // Carries out requests posted for pool threads, on a thread of its own.
    class _Monitor : public KVTThreadWorker, public virtual KVTCoreMemory {
    public:
        enum : std::uint32_t { RequestNone = 0, RequestResume = 1, RequestEnd = 2, RequestKill = 3, RequestSuspend = 4 };

        _Monitor();
        void begin() override;
        void stop();

    private:
        std::atomic<bool> _running{true};
        KVTSignal _requestSignal;
        KVTSignal _doneSignal;
        KVTThreadMutex _mutex; // serializes posters
        KVTThread* _target = nullptr;
        std::uint32_t _request = RequestNone;
    };

    // A kept thread, or a new one not yet begun; null when none can be had.
    KVTThread* _newThread();
    // True when the thread, idle, went to the kept ones.
    bool _keep(KVTThread* thread);
    KVTThread* _getThread();
    void _returnThread(KVTThread* thread);
    // Ends, joins and frees whatever `init` made so far.
    void _release(bool stopMonitor);

    // Cleared under the mutex when destruction begins, so that a worker
    // still running cannot take a thread that is ended or freed.
    std::atomic<bool> _initialized{false};
    const bool _kept;
    std::vector<KVTThread*> _threads;
    // Idle threads as a ring the size of the pool, so that giving a thread
    // back never allocates.
    std::vector<KVTThread*> _idle;
    std::size_t _idleFront = 0;
    std::size_t _idleSize = 0;
    KVTThreadMutex* _mutex = nullptr;
    KVTSemaphore* _semaphore = nullptr;
    _Monitor _monitor;
    KVTThread* _monitorThread = nullptr;
};

} // namespace KVTCore
