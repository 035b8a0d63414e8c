#include "kvtcore/Thread.h"

#include "kvtcore/Exception.h"
#include "kvtcore/FreedMemory.h"
#include "kvtcore/Platform.h"
#include "kvtcore/ThreadPool.h"

#include <utility>

// Reported under the unit name the Windows form carries, so that logs read
// the same on every platform.
#define KVT_SOURCE_UNIT L"kvtcore/win32/Thread"

namespace KVTCore {

KVTThread::KVTThread(KVTThreadPool* pool) : _pool(pool) {}

KVTThread::~KVTThread()
{
    if (_handle) {
        end();
        _handle->join(); // refused when a worker deletes its own thread
    }
    _workSignal.destroy();
    _idleSignal.destroy();
}

std::uint32_t KVTThread::state()
{
    KVTKernelLock lock(_section);
    return _state;
}

std::uint32_t KVTThread::request()
{
    KVTKernelLock lock(_section);
    return _request;
}

void KVTThread::_begin()
{
    if (_handle)
        KVT_THROW(KVTIllegalStateException, L"Thread already started", "KVTCore::KVTThread::_begin");
    _workSignal.init();
    _idleSignal.init();
    std::uint64_t identifier = 0;
    _handle = KVTKernelThread::create([this] { _loop(); },
                                      KVTPlatform::IsWindows9x() ? &identifier : nullptr);
    if (!_handle) {
        _workSignal.destroy();
        _idleSignal.destroy();
        KVT_THROW(KVTUnexpectedException, L"Failed to create new thread", "KVTCore::KVTThread::_begin");
    }
}

void KVTThread::run(KVTThreadWorker* worker)
{
    {
        KVTKernelLock lock(_section);
        _worker = worker;
        _busy = true;
    }
    _workSignal.raise();
}

bool KVTThread::_moveTo(KVTThreadPool* pool)
{
    if (!_handle)
        return false;
    for (;;) {
        {
            KVTKernelLock lock(_section);
            if (_state == StateEnded || _request != RequestNone)
                return false;
            if (!_busy) {
                _pool = pool;
                return true;
            }
        }
        // Auto-reset: a raise between the look and the wait is kept.
        _idleSignal.wait(0);
    }
}

void KVTThread::_collectFreed()
{
    {
        KVTKernelLock lock(_section);
        _collect = true;
    }
    if (_handle)
        _workSignal.raise();
}

void KVTThread::end()
{
    {
        KVTKernelLock lock(_section);
        _request = RequestEnd;
    }
    // A thread that never started has nothing to wake.
    if (_handle)
        _workSignal.raise();
}

void KVTThread::join()
{
    if (_handle && !_handle->join())
        KVT_THROW(KVTIllegalStateException, L"A thread cannot join itself", "KVTCore::KVTThread::join");
}

void KVTThread::kill()
{
    KVT_THROW(KVTNotImplementedException, L"Killing a thread is not available on this platform",
              "KVTCore::KVTThread::kill");
}

void KVTThread::suspend()
{
    KVT_THROW(KVTNotImplementedException, L"Suspending a thread is not available on this platform",
              "KVTCore::KVTThread::suspend");
}

void KVTThread::resume()
{
    KVT_THROW(KVTNotImplementedException, L"Resuming a thread is not available on this platform",
              "KVTCore::KVTThread::resume");
}

void KVTThread::_loop()
{
    try {
        {
            KVTKernelLock lock(_section);
            _state = StateRunning;
        }
        for (;;) {
            {
                // A worker handed over before the end request still runs.
                KVTKernelLock lock(_section);
                if (_request == RequestEnd && _worker == nullptr)
                    break;
            }
            _workSignal.wait(0);
            KVTThreadWorker* worker;
            bool collect;
            {
                KVTKernelLock lock(_section);
                worker = _request == RequestKill ? nullptr : _worker;
                collect = std::exchange(_collect, false);
            }
            if (collect) {
                try {
                    KVTCollectFreedMemory();
                } catch (...) {
                    // The memory stays with the allocator.
                }
            }
            // Woken by an end request or a collect alone: there is nothing
            // to run and the thread was never taken from the pool.
            if (worker == nullptr)
                continue;
            try {
                worker->begin();
            } catch (...) {
                // The worker's failure is its own; the thread goes on serving.
            }
            bool giveBack;
            KVTThreadPool* pool;
            {
                KVTKernelLock lock(_section);
                _worker = nullptr;
                giveBack = _request == RequestNone;
                pool = _pool;
            }
            if (giveBack && pool != nullptr)
                pool->_returnThread(this);
            {
                // Once back in the pool it may have been handed the next
                // worker already: it stays busy with that one.
                KVTKernelLock lock(_section);
                if (_worker == nullptr)
                    _busy = false;
            }
            _idleSignal.raise();
        }
        KVTKernelLock lock(_section);
        _request = RequestNone;
        _state = StateEnded;
    } catch (...) {
        KVTKernelLock lock(_section);
        _state = StateEnded;
    }
}

} // namespace KVTCore
