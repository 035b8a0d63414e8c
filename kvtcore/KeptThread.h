#pragma once

#include <functional>
#include <memory>
#include <thread>

namespace KVTCore {

// One piece of work on a thread of its own, as std::thread runs it, but on
// a thread the process keeps once its work is done: on a busy machine a new
// thread waits a scheduler tick or more before it first runs, while a kept
// one is only woken. A few idle threads are kept; they end with the process.
// The work is done, and what it captured destroyed, before `join` returns.
// It finds the thread-local state an earlier piece of work left, so work
// that changes such state puts it back (COM's apartment, as every thread
// body does). Unlike std::thread, destroying or assigning over a handle
// whose work has not been joined joins it.
class KVTKeptThread {
public:
    KVTKeptThread() noexcept;
    // Raises std::system_error when no thread can be had, as std::thread.
    explicit KVTKeptThread(std::function<void()> work);
    ~KVTKeptThread();
    KVTKeptThread(KVTKeptThread&& other) noexcept;
    KVTKeptThread& operator=(KVTKeptThread&& other);
    KVTKeptThread(const KVTKeptThread&) = delete;
    KVTKeptThread& operator=(const KVTKeptThread&) = delete;

    bool joinable() const noexcept { return _work != nullptr; }
    // Waits for the work; from the work's own thread it raises
    // std::system_error (resource_deadlock_would_occur), as std::thread.
    void join();
    // The thread running the work; an empty id once joined.
    std::thread::id get_id() const noexcept;

    struct Work;

private:
    std::shared_ptr<Work> _work;
};

} // namespace KVTCore
