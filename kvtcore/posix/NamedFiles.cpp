#include "kvtcore/NamedFiles.h"

#include "kvtcore/posix/NamedSlots.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace KVTCore {

namespace {

// Room for every name a long session keeps at once (a test reserves
// hundreds).
KVTNamedSlots<1024, PATH_MAX> slots;

// How the handler and the makers see each other. A maker counts itself in
// (seq_cst) and then reads ending (seq_cst); the handler sets ending
// (seq_cst) and then reads the count (seq_cst). Being one total order,
// either the maker sees ending and makes nothing, or the handler sees the
// maker and waits until it has counted out, after its file is registered.
// A maker blocks the signals while it makes, so the handler never runs on
// a maker's thread and never waits for itself.
std::atomic<bool> ending{false};
std::atomic<int> makers{0};

// A maker stopped for good (or one of the parent's, copied by a fork) must
// not keep the process from ending; one merely put off by a busy machine is
// waited for. Timed by the clock (async-signal-safe), not by passes, whose
// speed varies a thousandfold with what the loop finds.
constexpr long WaitNanoseconds = 1000000000L;

long nanosecondsNow() noexcept
{
    struct timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000000000L + now.tv_nsec;
}

// SIGPIPE too: a write to a pipe whose reader went, or the signal sent,
// ends the process by default as the other three do.
constexpr int CleanedSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
constexpr std::size_t CleanedCount = sizeof CleanedSignals / sizeof CleanedSignals[0];
struct sigaction previous[CleanedCount];
// Which of them have our handler, and which were at the default when the
// first process of a namespace would have had it (read in a fork's child:
// lock-free).
std::atomic<bool> handled[CleanedCount];
std::atomic<bool> leftToTheFirst[CleanedCount];

// The first process of a namespace is given no signal it leaves at the
// default: our handler would turn one it never takes into the end of its
// names, and nothing ends that needs them cleaned.
bool signalsAtDefaultAreDropped() noexcept
{
    return ::getpid() == 1;
}

// The process a handler set ending in (a child forked meanwhile is
// another, and is not ending), the handlers running in it, and the process
// a handler's signal is to end once the handler returns.
std::atomic<pid_t> endingIn{0};
std::atomic<int> handlersRunning{0};
std::atomic<pid_t> landsIn{0};

// The process whose memory this is. A vfork's child runs its handler in its
// parent's memory: it takes nothing there and leaves the words above as
// they are, which the parent and its later children go on reading.
std::atomic<pid_t> memoryOf{0};

// This process's mark as a maker read it whole, for a handler (or a later
// maker) that cannot read its start.
KVTWholeMark wholeMark;

// Forks since the first name was registered, counted in the fork's child
// (one thread, before any other starts): read by the handler.
std::atomic<unsigned> forksSoFar{0};

void removeNamed(int signal, siginfo_t*, void*)
{
    // The calls below set errno; the interrupted code may be about to read
    // its own.
    const int interruptedErrno = errno;
    // In another process's memory (a vfork's child in its parent's) no name
    // is this process's: the table is the parent's to go on using, and is
    // not walked while its makers fill it.
    const bool ownMemory = memoryOf.load(std::memory_order_seq_cst) == ::getpid();
    if (ownMemory) {
        handlersRunning.fetch_add(1, std::memory_order_seq_cst);
        endingIn.store(::getpid(), std::memory_order_seq_cst);
        ending.store(true, std::memory_order_seq_cst);
        const long start = nanosecondsNow();
        for (long spins = 1; makers.load(std::memory_order_seq_cst) != 0; ++spins)
            if (spins % 1024 == 0 && nanosecondsNow() - start > WaitNanoseconds)
                break;
        // A maker still at work past the wait writes no name the walk reads.
        // Only this process's names: a child forked before it execs holds
        // its parent's too, and in another namespace (or as the first of one
        // without /proc) may have its id. A start not read here (no
        // descriptor left) is the one a maker read whole.
        const KVTProcessMark self = wholeMark.completed(KVTProcessMark::OfThisProcess());
        for (int i = 0; i < slots.SlotCount; ++i)
            if (const char* path = slots.take(i, self))
                ::unlink(path);
    }
    for (std::size_t i = 0; i < CleanedCount; ++i) {
        if (CleanedSignals[i] != signal)
            continue;
        // Ends the process as it would have ended, here: the signal let in
        // on this thread (the mask it returns to may block it, as after a
        // sigsuspend). The first process of a namespace takes no signal it
        // does not handle, and goes on.
        if (ownMemory && ::getpid() != 1)
            landsIn.store(::getpid(), std::memory_order_seq_cst);
        ::sigaction(signal, &previous[i], nullptr);
        sigset_t only;
        sigemptyset(&only);
        sigaddset(&only, signal);
        ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
        errno = interruptedErrno;
        ::raise(signal);
        break;
    }
    if (ownMemory)
        handlersRunning.fetch_sub(1, std::memory_order_seq_cst);
    errno = interruptedErrno;
}

// A thread that ends the process while a signal's removal runs (its work
// failed as its files went, or a maker was turned away) would end it with
// a status of its own; the process's parent is to see the signal's end,
// which the handler's thread brings within the handler's bounded wait. A
// process the signal will not end ends once the handlers are done.
void awaitTheSignal() noexcept
{
    const pid_t self = ::getpid();
    if (!ending.load(std::memory_order_seq_cst) || endingIn.load(std::memory_order_seq_cst) != self)
        return;
    for (const long start = nanosecondsNow(); nanosecondsNow() - start < 5 * WaitNanoseconds;) {
        if (handlersRunning.load(std::memory_order_seq_cst) == 0 && landsIn.load(std::memory_order_seq_cst) != self)
            return;
        struct timespec step {0, 1000000L};
        ::nanosleep(&step, nullptr);
    }
}

// The mark a thread registers names under, kept: read from the system it
// costs two lookups under /proc (some 17 us). A fork's child, which has the
// forking thread's copy, reads its own. A copy made past the fork handlers
// (a bare clone) that kept its parent's id registers names its handler,
// which reads the mark afresh, leaves: never another's.
thread_local KVTProcessMark keptMark;

KVTProcessMark makersMark() noexcept
{
    if (keptMark.started == 0 || keptMark.id != ::getpid()) {
        keptMark = wholeMark.completed(KVTProcessMark::OfThisProcess());
        wholeMark.keep(keptMark);
    }
    return keptMark;
}

// Our handler for the signal at index i where it is at the default; left
// at it in the first process of a namespace.
void handleAtTheDefault(std::size_t i) noexcept
{
    struct sigaction now {};
    // The handler and the three-argument one share their storage.
    if (::sigaction(CleanedSignals[i], nullptr, &now) != 0 || now.sa_handler != SIG_DFL)
        return;
    if (signalsAtDefaultAreDropped()) {
        leftToTheFirst[i].store(true, std::memory_order_relaxed);
        return;
    }
    previous[i] = now;
    struct sigaction ours {};
    ours.sa_sigaction = removeNamed;
    ours.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&ours.sa_mask);
    if (::sigaction(CleanedSignals[i], &ours, nullptr) == 0) {
        handled[i].store(true, std::memory_order_relaxed);
        leftToTheFirst[i].store(false, std::memory_order_relaxed);
    }
}

// Installed once, on the first name registered, for the signals that would
// end the process as they stand; one the process ignores or handles itself
// is left as it is (its handler is its own to keep: whether the process
// lives on, with its files, is its own to say).
void installHandlers()
{
    static std::once_flag once;
    std::call_once(once, [] {
        std::atexit(awaitTheSignal);
        memoryOf.store(::getpid(), std::memory_order_seq_cst);
        // The child is not ending, whatever a handler of its parent's was
        // doing as it forked.
        ::pthread_atfork(nullptr, nullptr, [] {
            forksSoFar.fetch_add(1, std::memory_order_relaxed);
            keptMark = KVTProcessMark{};
            wholeMark.forget();
            ending.store(false, std::memory_order_seq_cst);
            endingIn.store(0, std::memory_order_seq_cst);
            handlersRunning.store(0, std::memory_order_seq_cst);
            landsIn.store(0, std::memory_order_seq_cst);
            memoryOf.store(::getpid(), std::memory_order_seq_cst);
            // A child that is the first of a new namespace gives its
            // parent's handlers back their defaults, where ours is still
            // the one set (one the process set since is its own); a child
            // of such a one takes ours where they are still at the default.
            for (std::size_t i = 0; i < CleanedCount; ++i) {
                if (!signalsAtDefaultAreDropped()) {
                    if (leftToTheFirst[i].load(std::memory_order_relaxed))
                        handleAtTheDefault(i);
                } else if (handled[i].exchange(false, std::memory_order_relaxed)) {
                    struct sigaction now {};
                    if (::sigaction(CleanedSignals[i], nullptr, &now) == 0 && (now.sa_flags & SA_SIGINFO) != 0 &&
                        now.sa_sigaction == removeNamed) {
                        ::sigaction(CleanedSignals[i], &previous[i], nullptr);
                        leftToTheFirst[i].store(true, std::memory_order_relaxed);
                    }
                }
            }
        });
        for (std::size_t i = 0; i < CleanedCount; ++i)
            handleAtTheDefault(i);
    });
}

} // namespace

KVTProcessMark KVTProcessMark::OfThisProcess() noexcept
{
    KVTProcessMark mark;
    mark.id = ::getpid();
    mark.forks = forksSoFar.load(std::memory_order_relaxed);
    struct stat space {};
    if (::stat("/proc/self/ns/pid", &space) != 0)
        return mark;
    mark.spaceDevice = space.st_dev;
    mark.space = space.st_ino;
    mark.known = true;
    // No descriptor left (a process at its limit) leaves the start unread.
    const int fd = ::open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return mark;
    char text[1024];
    const ssize_t length = ::read(fd, text, sizeof text);
    ::close(fd);
    // The fields follow the last ')': the command's name may hold any.
    ssize_t at = length;
    while (at > 0 && text[at - 1] != ')')
        --at;
    if (at <= 0)
        return mark;
    // The start is the 20th field after the name (the 22nd of the line).
    for (int field = 0; field < 20 && at < length; ++at)
        if (text[at] == ' ')
            ++field;
    unsigned long long started = 0;
    const ssize_t first = at;
    for (; at < length && text[at] >= '0' && text[at] <= '9'; ++at)
        started = started * 10 + static_cast<unsigned>(text[at] - '0');
    if (at > first && at < length && text[at] == ' ')
        mark.started = started;
    return mark;
}

KVTNamedFiles::Making::Making() noexcept
{
    // A signal on this thread while it makes a file would find the file
    // made but not yet registered; it waits for the end of the making.
    sigset_t cleaned;
    sigemptyset(&cleaned);
    for (int signal : CleanedSignals)
        sigaddset(&cleaned, signal);
    pthread_sigmask(SIG_BLOCK, &cleaned, &_before);
    makers.fetch_add(1, std::memory_order_seq_cst);
    _admitted = !ending.load(std::memory_order_seq_cst);
    if (!_admitted)
        makers.fetch_sub(1, std::memory_order_seq_cst);
}

KVTNamedFiles::Making::~Making()
{
    if (_admitted)
        makers.fetch_sub(1, std::memory_order_seq_cst);
    // A signal held back meanwhile comes now, the maker counted out.
    pthread_sigmask(SIG_SETMASK, &_before, nullptr);
}

int KVTNamedFiles::Arm(const std::string& path) noexcept
{
    if (path.size() >= PATH_MAX)
        return -1;
    try {
        installHandlers();
    } catch (...) {
        return -1;
    }
    return slots.fill(path.c_str(), path.size(), makersMark());
}

void KVTNamedFiles::Disarm(int& slot) noexcept
{
    if (slot >= 0)
        slots.release(slot);
    slot = -1;
}

bool KVTNamedFiles::Forget(const std::string& path) noexcept
{
    return slots.forget(path.c_str());
}

} // namespace KVTCore
