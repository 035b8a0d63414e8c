#pragma once

namespace Tegula {

// Timeouts are milliseconds: 0 tries without waiting, all bits set waits
// without limit.
constexpr unsigned WaitForever = 0xFFFFFFFFu;

// Any number of readers, or one writer. Readers join readers already inside
// even while a writer waits. A lock call whose time runs out answers false
// and holds nothing.
class ReadManyWriteOneLock {
public:
    virtual ~ReadManyWriteOneLock() = default;
    virtual bool readLock(unsigned timeout) = 0;
    virtual void readUnlock() = 0;
    virtual bool writeLock(unsigned timeout) = 0;
    virtual void writeUnlock() = 0;
};

// A recursive mutex owned by the thread that locked it; only that thread
// unlocks it.
class MutexLock {
public:
    virtual ~MutexLock() = default;
    virtual void lock() = 0;
    virtual void unlock() = 0;
};

// Holds a mutex (when there is one) for a scope.
class MutexHold {
public:
    explicit MutexHold(MutexLock* lock) : _lock(lock)
    {
        if (_lock)
            _lock->lock();
    }
    ~MutexHold()
    {
        if (_lock)
            _lock->unlock();
    }
    MutexHold(const MutexHold&) = delete;
    MutexHold& operator=(const MutexHold&) = delete;

private:
    MutexLock* _lock;
};

// A manual-reset event.
class Event {
public:
    virtual ~Event() = default;
    virtual bool wait(unsigned timeout) = 0;
    virtual bool wait() = 0;
    virtual void set(bool on) = 0;
};

} // namespace Tegula
