#pragma once

#include <atomic>

namespace KVTCore {

namespace ThreadKeptDetail {

// Set once the program's exit has begun: the main thread's own objects end
// first, and an object first made after them, from a static's end, would
// have its end registered too late to run.
constinit inline std::atomic<bool> exitBegun{false};

// Watches the thread that initializes the program's statics (the main one,
// unless the library is loaded later from another thread, when kept
// objects end with that thread: get then gives null, never a leak).
inline bool watchExit() noexcept
{
    struct Watch {
        ~Watch() { exitBegun.store(true, std::memory_order_relaxed); }
    };
    thread_local Watch watch;
    static_cast<void>(watch);
    return true;
}

inline const bool exitWatched = watchExit();

} // namespace ThreadKeptDetail

// An object of this thread's own, kept from call to call, which `get` gives
// until it has ended and then gives null: a thread's own objects end before
// the program's statics, and before its objects made earlier, whose ends may
// still call. Once the program's exit has begun it gives null on every
// thread. The flags telling so are never destroyed. T is a type of the one
// user's own, as each T has one object per thread.
template <class T>
class KVTThreadKept {
public:
    static T* get() noexcept(noexcept(T()))
    {
        static_cast<void>(ThreadKeptDetail::exitWatched);
        if (_ended || ThreadKeptDetail::exitBegun.load(std::memory_order_relaxed))
            return nullptr;
        thread_local Held held;
        return &held.value;
    }

private:
    struct Held {
        T value;
        ~Held() { _ended = true; }
    };
    static constinit inline thread_local bool _ended = false;
};

} // namespace KVTCore
