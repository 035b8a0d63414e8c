#pragma once

#include "kvtcore/CoreMemory.h"
#include "kvtcore/Synchronization.h"
#include "kvtcore/posix/Kernel.h"

#include <cstdint>
#include <memory>

namespace KVTCore {

class KVTThreadPool;

// A unit of work run by a pool thread.
class KVTThreadWorker {
public:
    virtual ~KVTThreadWorker() = default;
    // Performs the work on the pool thread. What it throws stays there.
    virtual void begin() = 0;
    // For callers that drive workers themselves; the pool never calls them.
    virtual void end() {}
    virtual void abort() {}
};

// A pool thread: waits for a worker, runs it, gives itself back to its pool,
// until asked to end. Made and driven by `KVTThreadPool`.
class KVTThread : public virtual KVTCoreMemory {
public:
    enum : std::uint32_t { StateNotStarted = 0, StateRunning = 1, StateEnded = 2, StateSuspended = 4 };
    enum : std::uint32_t { RequestNone = 0, RequestEnd = 2, RequestKill = 3 };

    // A null pool is allowed: the thread then only goes idle between workers.
    explicit KVTThread(KVTThreadPool* pool);
    // Ends and joins a thread still running, so it never outlives its state.
    ~KVTThread() override;
    KVTThread(const KVTThread&) = delete;
    KVTThread& operator=(const KVTThread&) = delete;

    std::uint32_t state();
    std::uint32_t request();

    // Hands the worker to the thread and wakes it.
    void run(KVTThreadWorker* worker);
    // Asks the thread to leave its loop. A worker that is running, or that
    // was handed over and has not started yet, runs to its end first.
    void end();
    void join();
    // No safe form exists outside Windows: these throw.
    void kill();
    void suspend();
    void resume();

private:
    friend class KVTThreadPool;

    void _begin();
    void _loop();
    // Wakes the thread to run the freed-memory policy's collect on itself,
    // before any worker it was handed; a busy one does so once its worker
    // has returned.
    void _collectFreed();
    // Waits until no worker runs or is handed over and the thread has gone
    // back to its pool, then serves `pool` from then on (none: it only
    // waits). False, leaving it as it was, when it has ended or was asked
    // to.
    bool _moveTo(KVTThreadPool* pool);

    KVTThreadPool* _pool;
    std::unique_ptr<KVTKernelThread> _handle;
    KVTKernelCriticalSection _section; // guards state, request, worker, pool and busy
    KVTSignal _workSignal;
    KVTSignal _idleSignal; // raised each time the thread is idle again
    KVTThreadWorker* _worker = nullptr;
    std::uint32_t _state = StateNotStarted;
    std::uint32_t _request = RequestNone;
    bool _busy = false; // from `run` until the thread is back in its pool
    bool _collect = false; // a collect asked for and not yet run
};

} // namespace KVTCore
