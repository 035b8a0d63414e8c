#pragma once

#include "kvtcore/CoreMemory.h"
#include "kvtcore/posix/Kernel.h"

#include <cstdint>
#include <memory>
#include <optional>

namespace KVTCore {

// A lock. Constructed, then `init` before use; every operation but `init`
// and `destroy` throws on a lock that is not initialized, and `init` throws
// on one that is. `destroy` only when no thread holds or waits for it.
class KVTSynchronization {
public:
    virtual ~KVTSynchronization() = default;
    virtual void init() = 0;
    virtual void destroy() = 0;
    virtual void lock() = 0;
    virtual bool trylock() = 0;
    virtual bool unlock() = 0;
};

// A critical section: re-entrant for the thread that holds it, which must
// unlock it as often as it locked it.
class KVTThreadMutex : public KVTSynchronization, public virtual KVTCoreMemory {
public:
    KVTThreadMutex() = default;
    ~KVTThreadMutex() override = default;
    KVTThreadMutex(const KVTThreadMutex&) = delete;
    KVTThreadMutex& operator=(const KVTThreadMutex&) = delete;

    void init() override;
    void destroy() override;
    void lock() override;
    // True when the calling thread now holds it (also when it already did).
    bool trylock() override;
    // Throws when the calling thread does not hold it; true otherwise.
    bool unlock() override;

private:
    KVTKernelCriticalSection& _held(const char* function);

    std::optional<KVTKernelCriticalSection> _section; // present once initialized
};

// A counting semaphore whose count starts at, and never exceeds, the count
// it was constructed with. There is no non-blocking acquire.
class KVTSemaphore : public KVTSynchronization, public virtual KVTCoreMemory {
public:
    explicit KVTSemaphore(std::uint32_t count) : _count(count) {}
    ~KVTSemaphore() override = default;
    KVTSemaphore(const KVTSemaphore&) = delete;
    KVTSemaphore& operator=(const KVTSemaphore&) = delete;

    void init() override;
    void destroy() override;
    void lock() override;
    bool trylock() override; // always throws
    // Gives one count back; false when that would pass the maximum.
    bool unlock() override;

private:
    KVTKernelSemaphore& _handle(const char* function);

    std::uint32_t _count;
    std::unique_ptr<KVTKernelSemaphore> _semaphore; // present once initialized
};

// An auto-reset event that starts lowered: each raise lets exactly one wait
// through, and a raise with nobody waiting is kept for the next wait.
class KVTSignal : public virtual KVTCoreMemory {
public:
    KVTSignal() = default;
    ~KVTSignal() override = default;
    KVTSignal(const KVTSignal&) = delete;
    KVTSignal& operator=(const KVTSignal&) = delete;

    void init();
    // Waits at most `milliseconds`, 0 meaning without time-out. True only
    // when the signal was raised.
    bool wait(std::uint32_t milliseconds);
    bool raise();
    void destroy();

private:
    KVTKernelEvent& _handle(const char* function);

    std::unique_ptr<KVTKernelEvent> _event; // present once initialized
};

} // namespace KVTCore
