#pragma once

#include "tegula/Locks.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace Tegula {

// Reader-writer lock on a mutex and a condition variable.
class PosixReadWriteLock : public ReadManyWriteOneLock {
public:
    bool readLock(unsigned timeout) override;
    void readUnlock() override;
    bool writeLock(unsigned timeout) override;
    void writeUnlock() override;

    int readers() const;

private:
    mutable std::mutex _mutex;
    std::condition_variable _changed;
    int _readers = 0;
    bool _writer = false;
};

// Recursive mutex that belongs to the thread that locked it; an unlock by
// any other thread is ignored.
class PosixMutexLock : public MutexLock {
public:
    void lock() override;
    void unlock() override;
    bool tryLock();

private:
    std::mutex _mutex;
    std::condition_variable _free;
    std::thread::id _owner;
    int _depth = 0;
};

class PosixEvent : public Event {
public:
    bool wait(unsigned timeout) override;
    bool wait() override { return wait(WaitForever); }
    void set(bool on) override;

private:
    std::mutex _mutex;
    std::condition_variable _signalled;
    bool _on = false;
};

// Waits on the condition until ready() holds or the timeout runs out.
template <class Ready>
bool waitFor(std::condition_variable& condition, std::unique_lock<std::mutex>& lock, unsigned timeout,
             Ready ready)
{
    if (timeout == WaitForever) {
        condition.wait(lock, ready);
        return true;
    }
    return condition.wait_for(lock, std::chrono::milliseconds(timeout), ready);
}

} // namespace Tegula
