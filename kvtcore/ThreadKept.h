#pragma once

namespace KVTCore {

// An object of this thread's own, kept from call to call, which `get` gives
// until it has ended and then gives null: a thread's own objects end before
// the program's statics, and before its objects made earlier, whose ends may
// still call. The flag telling so is never destroyed. T is a type of the
// one user's own, as each T has one object per thread.
template <class T>
class KVTThreadKept {
public:
    static T* get() noexcept(noexcept(T()))
    {
        if (_ended)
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
