#pragma once

namespace KVTCore {

// What the process's allocator does around a step that frees much memory
// which the threads that work next cannot reuse: an allocator keeps a
// thread's freed pages for that thread, so the next thread's blocks would
// come on top of them. The program that links the allocator chooses; by
// default nothing is done.
struct KVTFreedMemoryPolicy {
    void (*begin)() = nullptr; // before the step
    void (*end)() = nullptr;   // after it
    // On a thread that allocated blocks another thread has freed since: the
    // allocator keeps such blocks for the thread that allocated them until
    // that thread looks at its heap, which an idle thread never does.
    void (*collect)() = nullptr;
};

// Sets the policy; returns the one before.
KVTFreedMemoryPolicy KVTSetFreedMemoryPolicy(const KVTFreedMemoryPolicy& policy);
// The policy set.
KVTFreedMemoryPolicy KVTCurrentFreedMemoryPolicy();

// Runs the policy's collect on this thread (nothing without one).
void KVTCollectFreedMemory();

// For its life, a step on this thread whose freed memory goes back to the
// system. Steps may overlap on several threads: the policy's begin runs
// when the first starts and its end when the last ends.
class KVTFreedMemoryReturn {
public:
    KVTFreedMemoryReturn();
    ~KVTFreedMemoryReturn();
    KVTFreedMemoryReturn(const KVTFreedMemoryReturn&) = delete;
    KVTFreedMemoryReturn& operator=(const KVTFreedMemoryReturn&) = delete;
};

} // namespace KVTCore
