#include "kvtcore/ProcessEnd.h"
#include "kvtcore/Sanitizers.h"

#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace KVTCore {

namespace {

constexpr std::size_t HolderStack = 64 << 10;

struct Holding {
    int ended; // this process's descriptor, readable once it has ended
    int closed; // the write end of a pipe: its end tells the rest is closed
};

// The holder runs on the program's memory and thread-local storage: raw
// calls only, none of which can fail here, and no sanitizer's checks (their
// state is the program thread's), so that nothing it does touches what the
// program's threads still use (errno included).
#define KVT_HOLDER_CODE __attribute__((no_sanitize("address", "undefined")))

KVT_HOLDER_CODE void closeRange(int from, int to) noexcept
{
    if (from <= to)
        ::syscall(SYS_close_range, static_cast<unsigned>(from), static_cast<unsigned>(to), 0U);
}

KVT_HOLDER_CODE int holdUntilEnded(void* argument)
{
    const Holding holding = *static_cast<const Holding*>(argument);
    // Its copies of the program's files: a reader of the program's output
    // sees its end when the program ends, not when the memory is gone.
    const bool endedFirst = holding.ended < holding.closed;
    const int low = endedFirst ? holding.ended : holding.closed, high = endedFirst ? holding.closed : holding.ended;
    closeRange(0, low - 1);
    closeRange(low + 1, high - 1);
    closeRange(high + 1, ~0U >> 1);
    ::syscall(SYS_close, holding.closed);
    // Every signal is blocked: the wait ends only with the program.
    pollfd wait{holding.ended, POLLIN, 0};
    while (::syscall(SYS_ppoll, &wait, 1UL, nullptr, nullptr, 0UL) != 1)
        ;
    return 0;
}

} // namespace

pid_t leaveTeardownBehind(long minimumPeakKilobytes) noexcept
{
    // The thread sanitizer instruments every call of the holder's, on the
    // program thread's own state.
    if (KVT_THREAD_SANITIZER)
        return 0;
    rusage usage{};
    if (::getrusage(RUSAGE_SELF, &usage) != 0 || usage.ru_maxrss < minimumPeakKilobytes)
        return 0;
    // Readable once every thread of this process has ended, each having let
    // go of the memory first.
    const int ended = static_cast<int>(::syscall(SYS_pidfd_open, ::getpid(), 0U));
    if (ended < 0)
        return 0;
    int closed[2];
    if (::pipe2(closed, O_CLOEXEC) != 0) {
        ::close(ended);
        return 0;
    }
    // Its stack is the shared memory's, never unmapped before the end.
    void* stack = ::mmap(nullptr, HolderStack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    pid_t made = -1;
    if (stack != MAP_FAILED) {
        sigset_t all, before;
        ::sigfillset(&all);
        ::pthread_sigmask(SIG_SETMASK, &all, &before);
        // Shares the memory only: its own copies of files (closed at once),
        // signal handlers and the rest; its end signalled as a child's to
        // whichever process adopts it.
        Holding holding{ended, closed[1]};
        made = ::clone(holdUntilEnded, static_cast<char*>(stack) + HolderStack, CLONE_VM | SIGCHLD, &holding);
        ::close(closed[1]);
        closed[1] = -1;
        if (made > 0) {
            // Answered once the holder holds nothing of this process's but
            // its memory (and holding, on this stack, is read).
            char none = 0;
            while (::read(closed[0], &none, 1) > 0)
                ;
        } else {
            ::munmap(stack, HolderStack);
        }
        ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    }
    if (closed[1] >= 0)
        ::close(closed[1]);
    ::close(closed[0]);
    ::close(ended);
    return made > 0 ? made : 0;
}

} // namespace KVTCore
