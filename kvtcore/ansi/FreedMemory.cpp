#include "kvtcore/FreedMemory.h"

#include <mutex>

namespace KVTCore {

namespace {

struct Steps {
    std::mutex lock;
    KVTFreedMemoryPolicy policy;
    // The policy the running steps began under, which also ends them.
    KVTFreedMemoryPolicy running;
    int steps = 0;
};

Steps& State()
{
    static Steps state;
    return state;
}

} // namespace

KVTFreedMemoryPolicy KVTSetFreedMemoryPolicy(const KVTFreedMemoryPolicy& policy)
{
    Steps& state = State();
    std::lock_guard<std::mutex> hold(state.lock);
    const KVTFreedMemoryPolicy before = state.policy;
    state.policy = policy;
    return before;
}

KVTFreedMemoryPolicy KVTCurrentFreedMemoryPolicy()
{
    Steps& state = State();
    std::lock_guard<std::mutex> hold(state.lock);
    return state.policy;
}

void KVTCollectFreedMemory()
{
    Steps& state = State();
    // Under the lock: a collect may change what a step's begin and end set.
    std::lock_guard<std::mutex> hold(state.lock);
    if (state.policy.collect != nullptr)
        state.policy.collect();
}

KVTFreedMemoryReturn::KVTFreedMemoryReturn()
{
    Steps& state = State();
    std::lock_guard<std::mutex> hold(state.lock);
    if (state.steps++ != 0)
        return;
    state.running = state.policy;
    if (state.running.begin != nullptr)
        state.running.begin();
}

KVTFreedMemoryReturn::~KVTFreedMemoryReturn()
{
    Steps& state = State();
    try {
        std::lock_guard<std::mutex> hold(state.lock);
        if (--state.steps == 0 && state.running.end != nullptr)
            state.running.end();
    } catch (...) {
        // The memory stays with the allocator.
    }
}

} // namespace KVTCore
