#pragma once

// Kernel objects of the threading layer (critical section, counting semaphore,
// auto-reset event, thread) on the C++ standard library. They keep the
// operating-system contracts the locks and the thread pool are written
// against: re-entrant critical sections, semaphores bounded by a maximum
// count, events that stay raised until one waiter takes them, and waits with
// a time-out in milliseconds. Failures are results, never exceptions.

#include "kvtcore/CoreMemory.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace KVTCore {

// Time-out that never expires.
constexpr std::uint32_t KVTKernelInfinite = 0xFFFFFFFFu;

enum class KVTKernelWait { Signalled, TimedOut };

// One step of a spin: tells the processor that the thread waits for
// another one's store.
inline void spinPause()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Takes a lock that is held for a few steps at a time: a short spin takes
// it as its holder lets go, where a wait would give up the processor and
// wait again to get it back.
template <typename Lock>
void lockAfterShortSpin(Lock& lock)
{
    for (int spin = 0; spin < 100; ++spin) {
        if (lock.try_lock())
            return;
        spinPause();
    }
    lock.lock();
}

// Re-entrant for the thread that holds it; knows its holder so that a leave
// by any other thread is refused instead of corrupting the lock.
class KVTKernelCriticalSection : public virtual KVTCoreMemory {
public:
    KVTKernelCriticalSection() = default;
    KVTKernelCriticalSection(const KVTKernelCriticalSection&) = delete;
    KVTKernelCriticalSection& operator=(const KVTKernelCriticalSection&) = delete;

    void enter();
    bool tryEnter();
    // False, changing nothing, when the calling thread does not hold it.
    bool leave();

private:
    void _entered();

    std::recursive_mutex _mutex;
    std::atomic<std::thread::id> _holder{};
    std::uint32_t _depth = 0; // touched only by the holder
};

// Scoped hold of a critical section.
class KVTKernelLock : public virtual KVTCoreMemory {
public:
    explicit KVTKernelLock(KVTKernelCriticalSection& section) : _section(section) { _section.enter(); }
    ~KVTKernelLock() override { _section.leave(); }
    KVTKernelLock(const KVTKernelLock&) = delete;
    KVTKernelLock& operator=(const KVTKernelLock&) = delete;

private:
    KVTKernelCriticalSection& _section;
};

class KVTKernelSemaphore : public virtual KVTCoreMemory {
public:
    // Null when the counts are unusable: maximum 0 or beyond 2^31-1, or an
    // initial count above the maximum.
    static std::unique_ptr<KVTKernelSemaphore> create(std::uint32_t initial, std::uint32_t maximum);

    KVTKernelWait wait(std::uint32_t milliseconds);
    // False, changing nothing, when the count would pass the maximum.
    bool release(std::uint32_t count);

private:
    KVTKernelSemaphore(std::uint32_t initial, std::uint32_t maximum) : _count(initial), _maximum(maximum) {}

    std::mutex _mutex;
    std::condition_variable _available;
    std::uint32_t _count;
    const std::uint32_t _maximum;
};

// Starts lowered. Raising an event that is already raised changes nothing;
// each raise lets exactly one wait through, now or later.
class KVTKernelEvent : public virtual KVTCoreMemory {
public:
    static std::unique_ptr<KVTKernelEvent> create();

    void set();
    KVTKernelWait wait(std::uint32_t milliseconds);

private:
    KVTKernelEvent() = default;

    std::mutex _mutex;
    std::condition_variable _raised;
    bool _signalled = false;
};

class KVTKernelThread : public virtual KVTCoreMemory {
public:
    // Starts the body at once; the thread ends when the body returns. Null
    // when no thread could be made. The identifier, when asked for, is a
    // number unique for the life of the process.
    static std::unique_ptr<KVTKernelThread> create(std::function<void()> body,
                                                   std::uint64_t* identifier = nullptr);
    // Dropping the handle of a running thread leaves the thread running.
    ~KVTKernelThread() override;

    // Waits without time-out for the thread to end; later calls return at
    // once. False when called by the thread itself, which would never end.
    bool join();

    // Lets the next `count` creations succeed and fails every one after
    // them, so that callers' recovery can be exercised; negative lifts it.
    static void limitCreations(long count);

private:
    KVTKernelThread() = default;

    std::thread _thread;
    std::mutex _joinMutex;
};

} // namespace KVTCore
