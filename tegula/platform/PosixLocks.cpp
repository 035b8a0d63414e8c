/*
 * Blocks and wakes threads for three kinds of lock. Each keeps its state in plain fields under a
 * mutex, and waiters sleep on a condition variable until a predicate over those fields holds.
 * Timed waits go through waitFor; the recursive lock waits without a timeout. Code that makes a
 * predicate true has to notify, or sleepers stay asleep.
 */
#include "tegula/platform/PosixLocks.h"

namespace Tegula {

bool PosixReadWriteLock::readLock(unsigned timeout)
{
    std::unique_lock<std::mutex> lock(_mutex);
    if (!waitFor(_changed, lock, timeout, [this] { return !_writer; }))
        return false;
    ++_readers;
    return true;
}

void PosixReadWriteLock::readUnlock()
{
    std::lock_guard<std::mutex> lock(_mutex);
    // Only the last reader's leaving can let a writer in, so going from 3 to 2 wakes nobody; an
    // unlock with no readers is ignored, which keeps the count from going negative.
    if (_readers > 0 && --_readers == 0)
        _changed.notify_all();
}

bool PosixReadWriteLock::writeLock(unsigned timeout)
{
    std::unique_lock<std::mutex> lock(_mutex);
    if (!waitFor(_changed, lock, timeout, [this] { return !_writer && _readers == 0; }))
        return false;
    _writer = true;
    return true;
}

void PosixReadWriteLock::writeUnlock()
{
    std::lock_guard<std::mutex> lock(_mutex);
    _writer = false;
    // Readers and writers share one condition, so all wake and each tests its own predicate.
    _changed.notify_all();
}

int PosixReadWriteLock::readers() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _readers;
}

void PosixMutexLock::lock()
{
    const std::thread::id self = std::this_thread::get_id();
    std::unique_lock<std::mutex> lock(_mutex);
    if (_depth > 0 && _owner == self) {
        ++_depth;
        return;
    }
    _free.wait(lock, [this] { return _depth == 0; });
    _owner = self;
    _depth = 1;
}

bool PosixMutexLock::tryLock()
{
    const std::thread::id self = std::this_thread::get_id();
    std::lock_guard<std::mutex> lock(_mutex);
    if (_depth > 0 && _owner != self)
        return false;
    _owner = self;
    ++_depth;
    return true;
}

void PosixMutexLock::unlock()
{
    std::lock_guard<std::mutex> lock(_mutex);
    if (_depth == 0 || _owner != std::this_thread::get_id())
        return;
    if (--_depth == 0) {
        _owner = std::thread::id();
        _free.notify_one();
    }
}

bool PosixEvent::wait(unsigned timeout)
{
    std::unique_lock<std::mutex> lock(_mutex);
    // Waiting does not turn the event off: later waits succeed at once until set(false).
    return waitFor(_signalled, lock, timeout, [this] { return _on; });
}

void PosixEvent::set(bool on)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _on = on;
    if (on)
        _signalled.notify_all();
}

} // namespace Tegula
