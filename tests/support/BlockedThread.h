#pragma once

// Whether a thread of this process has reached a blocking call, as the
// kernel shows it: a thread asleep in a futex wait names the word it waits
// on (/proc/self/task/<id>/syscall). Every lock and condition here waits
// that way, so a test waits for this rather than sleeping a while.

#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

namespace KVTTest {

// The calling thread's kernel id.
inline pid_t KernelThreadId() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

// The number of the system call the thread is in, -1 while it runs.
inline long SyscallOf(pid_t thread)
{
    std::ifstream in("/proc/self/task/" + std::to_string(thread) + "/syscall");
    long number = -1;
    return in >> number ? number : -1;
}

// The word the thread sleeps on in a futex wait; none while it runs, is
// being woken or is in any other call.
inline std::optional<std::uintptr_t> FutexWordOf(pid_t thread)
{
    const std::string task = "/proc/self/task/" + std::to_string(thread);
    std::ifstream in(task + "/syscall");
    long number = -1;
    std::string word;
    if (!(in >> number >> word) || number != SYS_futex)
        return std::nullopt;
    // The call shows until the woken thread runs; its state is asleep only
    // until the wake.
    std::ifstream stat(task + "/stat");
    std::string line;
    std::getline(stat, line);
    const std::size_t end = line.rfind(')');
    if (end == std::string::npos || end + 2 >= line.size() || line[end + 2] != 'S')
        return std::nullopt;
    return static_cast<std::uintptr_t>(std::stoull(word, nullptr, 16));
}

// A word of the object: its lock or condition is what the thread waits on.
inline bool Within(std::uintptr_t word, const void* object, std::size_t size)
{
    const auto begin = reinterpret_cast<std::uintptr_t>(object);
    return word >= begin && word < begin + size;
}

// Waits until the condition holds; false after a minute (a thread that
// never blocks is a fault the caller reports).
template <class Condition>
bool AwaitState(Condition condition)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::yield();
    }
    return true;
}

// Whether the thread sleeps in a futex wait, on a word of the object when
// one is given.
inline bool IsBlocked(pid_t thread, const void* object = nullptr, std::size_t size = 0)
{
    const auto word = FutexWordOf(thread);
    return word && (object == nullptr || Within(*word, object, size));
}

inline bool AwaitBlocked(pid_t thread, const void* object = nullptr, std::size_t size = 0)
{
    return AwaitState([&] { return IsBlocked(thread, object, size); });
}

// Whether some thread of this process sleeps on a word of the object.
inline bool IsAnyBlockedOn(const void* object, std::size_t size)
{
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
        if (IsBlocked(static_cast<pid_t>(std::stol(task.path().filename().string())), object, size))
            return true;
    return false;
}

} // namespace KVTTest
