#include "kvtcore/posix/Kernel.h"

#include <chrono>
#include <new>
#include <system_error>

namespace KVTCore {

void KVTKernelCriticalSection::enter()
{
    // Sections are held for a lookup or an insertion.
    lockAfterShortSpin(_mutex);
    _entered();
}

bool KVTKernelCriticalSection::tryEnter()
{
    if (!_mutex.try_lock())
        return false;
    _entered();
    return true;
}

void KVTKernelCriticalSection::_entered()
{
    if (_depth++ == 0)
        _holder.store(std::this_thread::get_id(), std::memory_order_relaxed);
}

bool KVTKernelCriticalSection::leave()
{
    // Only the holder can see its own id here: every other thread reads
    // either no holder or a different one.
    if (_holder.load(std::memory_order_relaxed) != std::this_thread::get_id())
        return false;
    if (--_depth == 0)
        _holder.store(std::thread::id(), std::memory_order_relaxed);
    _mutex.unlock();
    return true;
}

namespace {

// Waits on `ready` under `lock` for at most `milliseconds` (or for ever).
template <typename Ready>
bool waitFor(std::condition_variable& condition, std::unique_lock<std::mutex>& lock,
             std::uint32_t milliseconds, Ready ready)
{
    if (milliseconds == KVTKernelInfinite) {
        condition.wait(lock, ready);
        return true;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    return condition.wait_until(lock, deadline, ready);
}

} // namespace

std::unique_ptr<KVTKernelSemaphore> KVTKernelSemaphore::create(std::uint32_t initial,
                                                               std::uint32_t maximum)
{
    if (maximum == 0 || maximum > 0x7FFFFFFFu || initial > maximum)
        return nullptr;
    return std::unique_ptr<KVTKernelSemaphore>(new (std::nothrow) KVTKernelSemaphore(initial, maximum));
}

KVTKernelWait KVTKernelSemaphore::wait(std::uint32_t milliseconds)
{
    std::unique_lock<std::mutex> lock(_mutex);
    if (!waitFor(_available, lock, milliseconds, [this] { return _count > 0; }))
        return KVTKernelWait::TimedOut;
    --_count;
    return KVTKernelWait::Signalled;
}

bool KVTKernelSemaphore::release(std::uint32_t count)
{
    // Notified under the lock: a waiter may free the semaphore as soon as its
    // wait returns, which it cannot do before this unlocks.
    std::lock_guard<std::mutex> lock(_mutex);
    if (count == 0 || count > _maximum - _count)
        return false;
    _count += count;
    if (count == 1)
        _available.notify_one();
    else
        _available.notify_all();
    return true;
}

std::unique_ptr<KVTKernelEvent> KVTKernelEvent::create()
{
    return std::unique_ptr<KVTKernelEvent>(new (std::nothrow) KVTKernelEvent());
}

void KVTKernelEvent::set()
{
    // Under the lock, as for the semaphore: the waiter may free the event.
    std::lock_guard<std::mutex> lock(_mutex);
    _signalled = true;
    _raised.notify_one();
}

KVTKernelWait KVTKernelEvent::wait(std::uint32_t milliseconds)
{
    std::unique_lock<std::mutex> lock(_mutex);
    if (!waitFor(_raised, lock, milliseconds, [this] { return _signalled; }))
        return KVTKernelWait::TimedOut;
    _signalled = false; // auto-reset: this wait takes the raise
    return KVTKernelWait::Signalled;
}

namespace {
std::atomic<long> creationBudget{-1};
std::atomic<std::uint64_t> lastIdentifier{0};
// The kernel thread whose body runs on this thread, if any; set by the
// thread itself, so the self test in join needs no lock.
thread_local const KVTKernelThread* tCurrent = nullptr;

bool takeCreation()
{
    long budget = creationBudget.load();
    while (budget >= 0) {
        if (budget == 0)
            return false;
        if (creationBudget.compare_exchange_weak(budget, budget - 1))
            return true;
    }
    return true;
}
} // namespace

void KVTKernelThread::limitCreations(long count)
{
    creationBudget.store(count < 0 ? -1 : count);
}

std::unique_ptr<KVTKernelThread> KVTKernelThread::create(std::function<void()> body,
                                                         std::uint64_t* identifier)
{
    if (!takeCreation())
        return nullptr;
    std::unique_ptr<KVTKernelThread> thread(new (std::nothrow) KVTKernelThread());
    if (!thread)
        return nullptr;
    try {
        KVTKernelThread* self = thread.get();
        thread->_thread = std::thread([self, body = std::move(body)] {
            tCurrent = self;
            body();
        });
    } catch (const std::system_error&) {
        return nullptr;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    if (identifier != nullptr)
        *identifier = ++lastIdentifier;
    return thread;
}

KVTKernelThread::~KVTKernelThread()
{
    if (_thread.joinable())
        _thread.detach();
}

bool KVTKernelThread::join()
{
    if (tCurrent == this)
        return false;
    std::lock_guard<std::mutex> lock(_joinMutex);
    if (_thread.joinable())
        _thread.join();
    return true;
}

} // namespace KVTCore
