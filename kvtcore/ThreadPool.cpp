#include "kvtcore/ThreadPool.h"

#include "kvtcore/Exception.h"

#include <mutex>
#include <new>
#include <unistd.h>
#include <vector>

#define KVT_SOURCE_UNIT L"kvtcore/ThreadPool"

namespace KVTCore {

namespace {
[[noreturn]] void notInitialized()
{
    KVT_THROW(KVTIllegalStateException, L"Thread pool not initialized", "KVTCore::KVTThreadPool::run");
}

// Threads at most kept between pools: a control's seven and its monitor,
// twice.
constexpr std::size_t KeptAtMost = 16;

// The threads that pools made with `KeptThreads` left, serving no pool.
// Never destroyed, so that a pool going during the process's end still
// finds it; its threads wait until the process ends.
class Spares {
public:
    KVTThread* take()
    {
        std::lock_guard<std::mutex> hold(_lock);
        // A forked child has none of the parent's threads.
        if (::getpid() != _process || _threads.empty())
            return nullptr;
        KVTThread* thread = _threads.back();
        _threads.pop_back();
        return thread;
    }

    // A thread that serves no pool; false when there is no room for it.
    bool keep(KVTThread* thread)
    {
        std::lock_guard<std::mutex> hold(_lock);
        if (::getpid() != _process || _threads.size() >= KeptAtMost)
            return false;
        try {
            _threads.push_back(thread);
        } catch (const std::bad_alloc&) {
            return false;
        }
        return true;
    }

private:
    std::mutex _lock;
    std::vector<KVTThread*> _threads;
    const pid_t _process = ::getpid();
};

Spares& spares()
{
    static Spares* const kept = new Spares();
    return *kept;
}
} // namespace

KVTThreadPool::_Monitor::_Monitor()
{
    _mutex.init();
    _requestSignal.init();
    _doneSignal.init();
}

void KVTThreadPool::_Monitor::begin()
{
    while (_running.load()) {
        _requestSignal.wait(0);
        try {
            if (_target != nullptr) {
                switch (_request) {
                case RequestResume: _target->resume(); break;
                case RequestEnd: _target->end(); break;
                case RequestKill: _target->kill(); break;
                case RequestSuspend: _target->suspend(); break;
                default: break;
                }
            }
        } catch (...) {
            // A failed request is still answered.
        }
        _target = nullptr;
        _request = RequestNone;
        _doneSignal.raise();
    }
}

void KVTThreadPool::_Monitor::stop()
{
    _running.store(false);
    _requestSignal.raise();
    _doneSignal.raise();
}

KVTThreadPool::KVTThreadPool(Threads threads) : _kept(threads == KeptThreads) {}

KVTThreadPool::~KVTThreadPool()
{
    _release(true);
}

void KVTThreadPool::_release(bool stopMonitor)
{
    if (_initialized.load()) {
        _mutex->lock();
        _initialized.store(false);
        _mutex->unlock();
        // Wakes a caller waiting for a thread; it passes the wake on.
        _semaphore->unlock();
    }
    // A running worker finishes first: `end` takes effect when its thread is
    // back in its loop, and a thread is kept only once it is back in it.
    for (KVTThread* thread : _threads) {
        if (_keep(thread))
            continue;
        thread->end();
        thread->join();
        delete thread;
    }
    _threads.clear();
    _idle.clear();
    _idleFront = 0;
    _idleSize = 0;
    if (stopMonitor)
        _monitor.stop();
    if (_monitorThread != nullptr) {
        if (!_keep(_monitorThread)) {
            _monitorThread->end();
            _monitorThread->join();
            delete _monitorThread;
        }
        _monitorThread = nullptr;
    }
    delete _mutex; // destroys itself when initialized
    _mutex = nullptr;
    delete _semaphore;
    _semaphore = nullptr;
}

void KVTThreadPool::init(unsigned count)
{
    if (_initialized.load())
        KVT_THROW(KVTIllegalStateException, L"Thread pool already initialized", "KVTCore::KVTThreadPool::init");
    if (count == 0)
        KVT_THROW(KVTInvalidArgumentException, L"Thread count must be greater than zero",
                  "KVTCore::KVTThreadPool::init");
    try {
        _mutex = new (std::nothrow) KVTThreadMutex();
        if (_mutex == nullptr)
            KVT_THROW(KVTMemoryException, L"Failed to allocate mutex", "KVTCore::KVTThreadPool::init");
        _mutex->init();
        _semaphore = new (std::nothrow) KVTSemaphore(count);
        if (_semaphore == nullptr)
            KVT_THROW(KVTMemoryException, L"Failed to allocate semaphore", "KVTCore::KVTThreadPool::init");
        _semaphore->init(); // all threads start idle
        try {
            _threads.reserve(count);
            _idle.assign(count, nullptr);
        } catch (const std::bad_alloc&) {
            KVT_THROW(KVTMemoryException, L"Failed to allocate thread", "KVTCore::KVTThreadPool::init");
        }
        for (unsigned i = 0; i < count; ++i) {
            KVTThread* thread = _newThread();
            if (thread == nullptr)
                KVT_THROW(KVTMemoryException, L"Failed to allocate thread", "KVTCore::KVTThreadPool::init");
            _threads.push_back(thread);
            _idle[_idleSize++] = thread;
            if (thread->_handle == nullptr)
                thread->_begin();
        }
        // The monitor holds its thread for the pool's lifetime: that thread is
        // neither idle nor counted by the semaphore.
        _monitorThread = _newThread();
        if (_monitorThread == nullptr)
            KVT_THROW(KVTMemoryException, L"Failed to allocate monitor thread", "KVTCore::KVTThreadPool::init");
        if (_monitorThread->_handle == nullptr)
            _monitorThread->_begin();
        _monitorThread->run(&_monitor);
    } catch (...) {
        _release(false);
        throw;
    }
    _initialized.store(true);
}

bool KVTThreadPool::_keep(KVTThread* thread)
{
    // One that has ended, or was asked to, is joined as ever; one that
    // moved but found no room ends serving no pool.
    return _kept && thread->_moveTo(nullptr) && spares().keep(thread);
}

KVTThread* KVTThreadPool::_newThread()
{
    if (_kept)
        if (KVTThread* thread = spares().take()) {
            thread->_moveTo(this); // idle and unrequested while kept
            return thread;
        }
    return new (std::nothrow) KVTThread(this);
}

KVTThreadPool::Controller* KVTThreadPool::run(KVTThreadWorker* worker)
{
    if (!_initialized.load())
        notInitialized();
    // A thread woken without a worker would never come back to the pool.
    if (worker == nullptr)
        KVT_THROW(KVTNullPointerException, L"Worker must not be null", "KVTCore::KVTThreadPool::run");
    KVTThread* thread = _getThread();
    Controller* controller = new (std::nothrow) Controller(thread, this);
    if (controller == nullptr) {
        _returnThread(thread);
        KVT_THROW(KVTMemoryException, L"Failed to allocate thread controller", "KVTCore::KVTThreadPool::run");
    }
    thread->run(worker);
    return controller;
}

void KVTThreadPool::returnFreedMemory()
{
    if (!_initialized.load())
        return;
    _mutex->lock();
    for (KVTThread* thread : _threads)
        thread->_collectFreed();
    _mutex->unlock();
}

std::size_t KVTThreadPool::idleCount()
{
    if (_mutex == nullptr)
        return 0;
    _mutex->lock();
    std::size_t count = _idleSize;
    _mutex->unlock();
    return count;
}

std::size_t KVTThreadPool::runningCount()
{
    if (_mutex == nullptr)
        return 0;
    _mutex->lock();
    const std::size_t count = _idle.size() - _idleSize;
    _mutex->unlock();
    return count;
}

KVTThread* KVTThreadPool::_getThread()
{
    _semaphore->lock(); // lock order: semaphore, then mutex
    _mutex->lock();
    if (!_initialized.load()) {
        _mutex->unlock();
        _semaphore->unlock();
        notInitialized();
    }
    KVTThread* thread = _idle[_idleFront];
    _idleFront = (_idleFront + 1) % _idle.size();
    --_idleSize;
    _mutex->unlock();
    return thread;
}

void KVTThreadPool::_returnThread(KVTThread* thread)
{
    // The monitor's thread comes back here only when the pool is being
    // destroyed; it was never idle and must not become so.
    if (thread == _monitorThread)
        return;
    _mutex->lock();
    bool queued = _idleSize < _idle.size();
    if (queued)
        _idle[(_idleFront + _idleSize++) % _idle.size()] = thread;
    _mutex->unlock();
    if (queued)
        _semaphore->unlock();
}

} // namespace KVTCore
