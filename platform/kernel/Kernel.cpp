/*
 * Emulates kernel objects within a process: events, mutexes, file mappings and files are one
 * struct, told apart by the fields that are set. A handle is a number in one table, whose lock
 * guards handles, names, views and object states, and whose condition wakes waiting threads.
 * Creating or opening finds or makes an object and adds a handle; waits test and consume its
 * state; closing drops a reference. Named mutexes reach other processes through flock on a lock
 * file. Last errors and priorities are kept per thread, debug lines under a lock of their own.
 */
#include "platform/kernel/Kernel.h"
#include "platform/kernel/FileMapping.h"

#include "kvtcore/String.h"
#include "platform/kernel/Files.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

thread_local DWORD lastError = 0;

// `memory` set means a mapping, `mutex` a mutex, `fd` without `mutex` a file, and none of them an
// event. The creating calls fill the first three members by position, so their order matters. They
// also copy a temporary Event into the shared one, so `fd` has to be set afterwards: set in the
// temporary, it would be closed by that one's destructor.
struct Event {
    bool manualReset;
    bool signalled;
    std::wstring name;
    // A file's descriptor (never signalled); -1 for an event.
    int fd = -1;
    // A mutex: its owner (0: free), how often the owner took it, whether the
    // last owner ended holding it. A named mutex holds its lock file in `fd`,
    // locked while some thread of this process owns it.
    bool mutex = false;
    std::uint64_t owner = 0;
    unsigned recursion = 0;
    bool abandoned = false;
    // A file mapping's memory (never signalled).
    std::shared_ptr<std::vector<unsigned char>> memory = nullptr;
    ~Event()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// One lock and one condition for every event: a wait for several events
// then needs no extra machinery.
struct Objects {
    std::mutex mutex;
    std::condition_variable changed;
    // Several handles may share one object, which lives until the last reference to it goes.
    std::map<std::uintptr_t, std::shared_ptr<Event>> handles;
    // Weak, so a name does not keep its object alive: once the last strong reference is gone,
    // lock() gives null and the name can be made anew.
    std::map<std::wstring, std::weak_ptr<Event>> named;
    // Mapped views by address, each holding its mapping's memory; two views
    // of one mapping at one offset share an address, and each is unmapped
    // on its own.
    std::multimap<const void*, std::shared_ptr<std::vector<unsigned char>>> views;
    // Grows by 4 per handle and is not wound back, so the value of a closed handle stays unknown
    // instead of coming to mean a newer object.
    std::uintptr_t next = 0x100;
};

Objects& objects()
{
    // Not deleted, because the destructors of thread-local and static objects may still need the
    // lock while the process ends.
    static Objects* all = new Objects;
    return *all;
}

// The caller holds the lock. The answer is a reference of its own, so the object survives another
// thread closing the handle; it is null for an unknown or closed handle.
std::shared_ptr<Event> eventOf(Objects& o, HANDLE h)
{
    auto at = o.handles.find(reinterpret_cast<std::uintptr_t>(h));
    return at == o.handles.end() ? nullptr : at->second;
}

// Under the lock: a new handle for the object, with the last error set.
HANDLE addHandleLocked(Objects& o, std::shared_ptr<Event> object, DWORD error)
{
    const std::uintptr_t id = o.next;
    o.next += 4;
    o.handles.emplace(id, std::move(object));
    SetLastError(error);
    return reinterpret_cast<HANDLE>(id);
}

struct DebugSink {
    std::mutex mutex;
    std::vector<std::wstring> lines;
};

DebugSink& debugSink()
{
    static DebugSink* sink = new DebugSink;
    return *sink;
}

} // namespace

DWORD GetLastError() noexcept { return lastError; }

void SetLastError(DWORD error) noexcept { lastError = error; }

// The reset mode and first state count only for a new event; for an existing name the caller gets
// another handle to the event as it stands. A null or empty name makes an event no lookup can
// find.
HANDLE CreateEventW(void*, BOOL manualReset, BOOL initialState, LPCWSTR name)
{
    Objects& o = objects();
    try {
        std::lock_guard<std::mutex> hold(o.mutex);
        std::shared_ptr<Event> event;
        DWORD error = 0;
        if (name != nullptr && name[0] != 0) {
            event = o.named[name].lock();
            if (event && (event->memory != nullptr || event->mutex || event->fd >= 0)) {
                SetLastError(ERROR_INVALID_HANDLE); // the name is another kind's
                return nullptr;
            }
            if (event)
                error = ERROR_ALREADY_EXISTS;
        }
        if (!event) {
            event = std::make_shared<Event>(Event{manualReset != FALSE, initialState != FALSE, name ? name : L""});
            if (name != nullptr && name[0] != 0)
                o.named[name] = event;
        }
        return addHandleLocked(o, std::move(event), error);
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
}

namespace {

// A new handle of the named object of that kind (an event or a mapping).
HANDLE openNamed(LPCWSTR name, bool mapping)
{
    Objects& o = objects();
    try {
        std::lock_guard<std::mutex> hold(o.mutex);
        std::shared_ptr<Event> found;
        if (name != nullptr && name[0] != 0) {
            auto at = o.named.find(name);
            if (at != o.named.end())
                found = at->second.lock();
        }
        // A name held by another kind counts as not found, where the creating calls answer
        // ERROR_INVALID_HANDLE.
        if (!found || (found->memory != nullptr) != mapping || found->mutex || found->fd >= 0) {
            SetLastError(ERROR_FILE_NOT_FOUND);
            return nullptr;
        }
        return addHandleLocked(o, std::move(found), 0);
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
}

} // namespace

HANDLE OpenEventW(DWORD, BOOL, LPCWSTR name) { return openNamed(name, false); }

HANDLE OpenFileMappingW(DWORD, BOOL, LPCWSTR name) { return openNamed(name, true); }

HANDLE CreateFileMappingW(HANDLE file, void*, DWORD protect, DWORD sizeHigh, DWORD sizeLow, LPCWSTR name)
{
    constexpr DWORD Largest = 64u << 20;
    if (file != INVALID_HANDLE_VALUE || protect != PAGE_READWRITE || sizeHigh != 0 || sizeLow == 0 ||
        sizeLow > Largest) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    Objects& o = objects();
    try {
        std::lock_guard<std::mutex> hold(o.mutex);
        std::shared_ptr<Event> mapping;
        if (name != nullptr && name[0] != 0) {
            auto at = o.named.find(name);
            if (at != o.named.end())
                mapping = at->second.lock();
            if (mapping && mapping->memory == nullptr) {
                SetLastError(ERROR_INVALID_HANDLE); // the name is another kind's
                return nullptr;
            }
            // The size asked for is not used on this path; MappedViewSize tells a caller what a
            // view really offers.
            if (mapping)
                return addHandleLocked(o, std::move(mapping), ERROR_ALREADY_EXISTS);
        }
        mapping = std::make_shared<Event>(Event{true, false, name ? name : L""});
        mapping->memory = std::make_shared<std::vector<unsigned char>>(sizeLow);
        if (name != nullptr && name[0] != 0)
            o.named[name] = mapping;
        return addHandleLocked(o, std::move(mapping), 0);
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
}

LPVOID MapViewOfFile(HANDLE mapping, DWORD, DWORD offsetHigh, DWORD offsetLow, SIZE_T bytes)
{
    Objects& o = objects();
    try {
        std::lock_guard<std::mutex> hold(o.mutex);
        std::shared_ptr<Event> object = eventOf(o, mapping);
        if (!object || object->memory == nullptr) {
            SetLastError(ERROR_INVALID_HANDLE);
            return nullptr;
        }
        const std::size_t size = object->memory->size();
        // Testing the offset first keeps the subtraction from wrapping, and subtracting avoids a
        // sum that could overflow. In 4096 bytes at offset 4000, a length of 96 passes and 97
        // fails.
        if (offsetHigh != 0 || offsetLow >= size || bytes > size - offsetLow) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        unsigned char* view = object->memory->data() + offsetLow;
        // The entry shares ownership of the memory, which keeps the view valid after CloseHandle.
        // The length asked for is not recorded, so a view counts as reaching the mapping's end.
        o.views.emplace(view, object->memory);
        return view;
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
}

SIZE_T KVTPlatform::MappedViewSize(const void* view)
{
    Objects& o = objects();
    std::lock_guard<std::mutex> hold(o.mutex);
    // Entries under one address share the same memory, so it does not matter which one is found. A
    // view at offset 1000 of 4096 bytes gives 3096.
    auto at = o.views.find(view);
    if (at == o.views.end())
        return 0;
    const auto* begin = at->second->data();
    return at->second->size() - static_cast<SIZE_T>(static_cast<const unsigned char*>(view) - begin);
}

BOOL UnmapViewOfFile(const void* view)
{
    Objects& o = objects();
    std::shared_ptr<std::vector<unsigned char>> memory = nullptr; // freed after the lock
    std::lock_guard<std::mutex> hold(o.mutex);
    auto at = o.views.find(view);
    if (at == o.views.end()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Moved out so that erase does not drop the last reference. `memory` is declared before `hold`
    // and so destroyed after it, which keeps the freeing of a large block outside the lock.
    memory = std::move(at->second);
    o.views.erase(at);
    return TRUE;
}

HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD, void*, DWORD disposition, DWORD, HANDLE)
{
    // Two combinations are accepted: reading an existing file and creating a new one for writing.
    // The rest fail before the disk is touched, so an existing file is not truncated or written
    // through this call.
    const bool reading = access == GENERIC_READ && disposition == OPEN_EXISTING;
    const bool creating = access == GENERIC_WRITE && disposition == CREATE_NEW;
    if (path == nullptr || (!reading && !creating)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    const std::string native = KVTPlatform::NativePath(path);
    // A new file is never reached through a symbolic link and is the
    // caller's alone.
    const int fd = reading ? ::open(native.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)
                           : ::open(native.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
                                    0600);
    if (fd < 0) {
        // ENOENT means a missing file when reading but a missing folder when creating, so the two
        // get different codes.
        if (errno == EEXIST)
            SetLastError(ERROR_FILE_EXISTS);
        else
            SetLastError(errno == ENOENT || errno == ENOTDIR ? (creating ? ERROR_PATH_NOT_FOUND : ERROR_FILE_NOT_FOUND)
                                                             : ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    struct stat info {};
    // Opening a directory for reading succeeds in POSIX, so directories are turned away here.
    if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
        ::close(fd);
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    Objects& o = objects();
    try {
        auto file = std::make_shared<Event>(Event{true, false, L""});
        // From here the Event owns the descriptor: if adding the handle throws, its destructor
        // closes it.
        file->fd = fd;
        std::lock_guard<std::mutex> hold(o.mutex);
        return addHandleLocked(o, std::move(file), 0);
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_HANDLE_VALUE;
    }
}

// Lends the descriptor, which still belongs to the object and closes with it: the caller must
// neither close it nor use it after closing the handle. An unknown handle gives -1 and sets no
// last error.
int FileDescriptorOf(HANDLE file)
{
    Objects& o = objects();
    std::lock_guard<std::mutex> hold(o.mutex);
    std::shared_ptr<Event> held = eventOf(o, file);
    return held ? held->fd : -1;
}

static BOOL setSignal(HANDLE h, bool signalled)
{
    Objects& o = objects();
    std::lock_guard<std::mutex> hold(o.mutex);
    std::shared_ptr<Event> event = eventOf(o, h);
    if (!event) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Clearing an auto-reset event after a wait is not done here but by the wait that takes it.
    // All waiters are notified because they share one condition while waiting for different
    // objects; each then tests its own.
    event->signalled = signalled;
    if (signalled)
        o.changed.notify_all();
    return TRUE;
}

BOOL SetEvent(HANDLE event) { return setSignal(event, true); }

BOOL ResetEvent(HANDLE event) { return setSignal(event, false); }

BOOL CloseHandle(HANDLE handle)
{
    Objects& o = objects();
    // Declared outside the locked block, so that if this was the last reference, closing a
    // descriptor or freeing a mapping happens without the lock.
    std::shared_ptr<Event> event;
    {
        std::lock_guard<std::mutex> hold(o.mutex);
        auto at = o.handles.find(reinterpret_cast<std::uintptr_t>(handle));
        if (at == o.handles.end()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        event = std::move(at->second);
        o.handles.erase(at);
        o.changed.notify_all(); // waits that watch for closed handles
        if (!event->name.empty() && event.use_count() == 1) { // no other handle holds it
            auto named = o.named.find(event->name);
            // The object is compared before erasing, so a name that by now means another object
            // keeps its entry.
            if (named != o.named.end() && named->second.lock() == event)
                o.named.erase(named);
        }
    }
    return TRUE;
}

// Sleeps until the events are ready, a handle is closed or `woken` answers true; the last two are
// watched only when `woken` is given. The answer is the index of the first signalled event, 0 when
// all were asked for, or `count` for a wake, each added to WAIT_OBJECT_0.
static DWORD waitForObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds,
                            const std::function<bool()>* woken)
{
    if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || handles == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    Objects& o = objects();
    std::unique_lock<std::mutex> hold(o.mutex);
    std::vector<std::shared_ptr<Event>> events;
    for (DWORD i = 0; i < count; ++i) {
        // These references keep the objects alive while the wait sleeps with the lock released,
        // even if their handles are closed meanwhile.
        events.push_back(eventOf(o, handles[i]));
        if (!events.back()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
    }
    DWORD found = WAIT_FAILED;
    bool closed = false;
    // Runs under the lock, and so does `woken`: a callback that calls SetEvent or anything else
    // taking this lock would deadlock. The order sets precedence: a closed handle comes before a
    // signalled event, and an event before a wake, so a pending event is not hidden by one.
    auto ready = [&] {
        if (woken != nullptr) {
            for (DWORD i = 0; i < count; ++i)
                if (o.handles.find(reinterpret_cast<std::uintptr_t>(handles[i])) == o.handles.end()) {
                    closed = true;
                    return true;
                }
        }
        bool all = true;
        for (DWORD i = 0; i < count; ++i) {
            if (events[i]->signalled && !waitAll) {
                found = i;
                return true;
            }
            all = all && events[i]->signalled;
        }
        // Waiting for all reports index 0. Nothing has been reset yet, so a partly ready set keeps
        // its signals for other waiters.
        found = 0;
        if (waitAll && all)
            return true;
        if (woken != nullptr && (*woken)()) {
            found = count;
            return true;
        }
        return false;
    };
    bool done;
    if (milliseconds == INFINITE) {
        o.changed.wait(hold, ready);
        done = true;
    } else if (milliseconds == 0) {
        // A poll: a timed wait that is already over still sleeps once.
        done = ready();
    } else {
        done = o.changed.wait_for(hold, std::chrono::milliseconds(milliseconds), ready);
    }
    if (!done)
        return WAIT_TIMEOUT;
    if (closed) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    // A wake consumes nothing; leaving here keeps the auto-reset events signalled for the next
    // wait.
    if (found == count)
        return WAIT_OBJECT_0 + count;
    // Still under the lock held since the test, so one signal of an auto-reset event releases one
    // waiter. With events 1 and 2 of three signalled and any one wanted, event 1 is cleared, event
    // 2 stays signalled and the answer is WAIT_OBJECT_0 + 1.
    for (DWORD i = 0; i < count; ++i)
        if ((waitAll || i == found) && !events[i]->manualReset)
            events[i]->signalled = false;
    return WAIT_OBJECT_0 + found;
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds)
{
    return waitForObjects(count, handles, waitAll, milliseconds, nullptr);
}

// Serves to ask whether a handle is open: the table lookup decides, and `flags`, which may be
// null, receives 0.
BOOL GetHandleInformation(HANDLE handle, DWORD* flags)
{
    Objects& o = objects();
    std::lock_guard<std::mutex> hold(o.mutex);
    if (!eventOf(o, handle)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (flags != nullptr)
        *flags = 0;
    return TRUE;
}

namespace {

std::atomic<std::uint64_t> threadCounter{0};

// This thread's identity for mutex ownership (never reused, unlike thread ids).
std::uint64_t threadKey()
{
    // Counting up before use gives the first thread 1, which leaves 0 free to mean "no owner".
    thread_local const std::uint64_t key = ++threadCounter;
    return key;
}

// The mutexes this thread owns; when the thread ends holding them they are
// freed as abandoned, so the next waiter learns of it.
struct OwnedMutexes {
    // Weak, so this list does not keep closed mutexes alive. It may name a mutex twice or one
    // since released, because ReleaseMutex does not remove entries.
    std::vector<std::weak_ptr<Event>> held;
    ~OwnedMutexes()
    {
        Objects& o = objects();
        std::lock_guard<std::mutex> hold(o.mutex);
        const std::uint64_t self = threadKey();
        // The owner test makes stale and repeated entries harmless: a released mutex no longer has
        // this owner, and a repeated one was set to 0 the first time round.
        for (auto& weak : held)
            if (std::shared_ptr<Event> m = weak.lock(); m && m->owner == self) {
                m->owner = 0;
                m->recursion = 0;
                m->abandoned = true;
                if (m->fd >= 0)
                    ::flock(m->fd, LOCK_UN);
            }
        // Threads waiting in this process would otherwise notice the freed mutexes only when their
        // current round ends.
        o.changed.notify_all();
    }
};

thread_local OwnedMutexes ownedMutexes;

// Under the objects' lock: takes a free mutex for this thread when no other
// process holds its lock file.
bool takeMutex(Event& m)
{
    // The owner has to be tested before flock: threads of this process share the descriptor, and
    // flock grants a lock again on a descriptor that already holds it, so it cannot keep them
    // apart. LOCK_NB matters because the table's lock is held here.
    if (m.owner != 0)
        return false;
    if (m.fd >= 0 && ::flock(m.fd, LOCK_EX | LOCK_NB) != 0)
        return false;
    m.owner = threadKey();
    m.recursion = 1;
    return true;
}

void noteOwned(const std::shared_ptr<Event>& m)
{
    auto& held = ownedMutexes.held;
    // Dropping expired entries on each take keeps the list from growing with mutexes that are
    // gone.
    std::erase_if(held, [](const std::weak_ptr<Event>& w) { return w.expired(); });
    held.push_back(m);
}

// Processes exclude each other only if they arrive at the same path, so they need the same
// environment variables. mkdir makes just the last folder and its result is not looked at; if the
// folder is missing, opening the lock file in CreateMutexW fails.
std::string mutexLockPath(std::wstring_view name)
{
    std::string folder;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    struct stat info {};
    if (runtime != nullptr && runtime[0] == '/' && ::stat(runtime, &info) == 0 && S_ISDIR(info.st_mode)) {
        folder = runtime;
    } else {
        const char* config = std::getenv("XDG_CONFIG_HOME");
        const char* home = std::getenv("HOME");
        folder = config != nullptr && config[0] == '/'
                     ? std::string(config) + "/EnsembleViewer"
                     : std::string(home != nullptr && home[0] != '\0' ? home : "/tmp") + "/.config/EnsembleViewer";
        ::mkdir(folder.c_str(), 0700);
    }
    // The name is kept to safe bytes: no separator or dot-dot reaches the path.
    std::string file = "kvt-mutex-";
    // Other bytes become "%" and two hex digits, "%" itself included, so two different byte
    // strings cannot end in one file. The bytes "a.b c" give "kvt-mutex-a%2eb%20c.lock".
    static const char hex[] = "0123456789abcdef";
    for (const unsigned char c : KVTPlatform::NativePath(name)) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-') {
            file += static_cast<char>(c);
        } else {
            file += '%';
            file += hex[c >> 4];
            file += hex[c & 15];
        }
    }
    return folder + "/" + file + ".lock";
}

// The caller holds the lock through `hold`, which is given up only during the sleeps. The mutex is
// tried before the clock is looked at, so a timeout of 0 makes one attempt.
DWORD waitMutex(Objects& o, std::unique_lock<std::mutex>& hold, const std::shared_ptr<Event>& m, DWORD milliseconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        // The owner takes its mutex again without waiting; each such take needs its own
        // ReleaseMutex.
        if (m->owner == threadKey()) {
            ++m->recursion;
            return WAIT_OBJECT_0;
        }
        if (takeMutex(*m)) {
            noteOwned(m);
            // Read and cleared together, so only the first thread to take the mutex afterwards
            // hears that it was abandoned.
            const bool abandoned = m->abandoned;
            m->abandoned = false;
            return abandoned ? WAIT_ABANDONED_0 : WAIT_OBJECT_0;
        }
        // Another process's hold is only seen by trying again: short rounds.
        const auto round = std::chrono::milliseconds(m->owner == 0 ? 10 : 100);
        // Even an endless wait sleeps in rounds, since another process letting go of the file
        // notifies no one here. With `owner` 0 the take failed on the file lock, hence the shorter
        // round; a release within this process cuts a round short by notifying.
        if (milliseconds == INFINITE) {
            o.changed.wait_for(hold, round);
            continue;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return WAIT_TIMEOUT;
        // The last round is cut to the time left: a 25 ms wait on another process sleeps about 10,
        // 10 and 5 ms.
        o.changed.wait_for(hold, std::min<std::chrono::steady_clock::duration>(round, deadline - now));
    }
}

} // namespace

HANDLE CreateMutexW(void*, BOOL initialOwner, LPCWSTR name)
{
    Objects& o = objects();
    try {
        const bool named = name != nullptr && name[0] != 0;
        // Worked out before taking the lock, because it looks at the file system and may create a
        // folder.
        std::string lockPath = named ? mutexLockPath(name) : std::string();
        std::lock_guard<std::mutex> hold(o.mutex);
        std::shared_ptr<Event> m;
        DWORD error = 0;
        if (named) {
            // An existing mutex of this name is shared as it is: `initialOwner` is then ignored,
            // and the caller has to wait for it to own it.
            m = o.named[name].lock();
            if (m && !m->mutex) {
                SetLastError(ERROR_INVALID_HANDLE);
                return nullptr;
            }
            if (m)
                error = ERROR_ALREADY_EXISTS;
        }
        if (!m) {
            m = std::make_shared<Event>(Event{false, false, named ? name : L""});
            m->mutex = true;
            if (named) {
                // Creates the lock file or opens the one another process made. The open alone
                // locks nothing; takeMutex does that. O_NOFOLLOW refuses a symbolic link in the
                // file's place.
                m->fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
                if (m->fd < 0) {
                    SetLastError(ERROR_ACCESS_DENIED);
                    return nullptr;
                }
                o.named[name] = m;
            }
            if (initialOwner) {
                // When another process holds the file the handle is still returned, but unowned;
                // ERROR_ALREADY_EXISTS tells the caller to wait for it.
                if (takeMutex(*m))
                    noteOwned(m);
                else
                    error = ERROR_ALREADY_EXISTS; // another process has it
            }
        }
        return addHandleLocked(o, std::move(m), error);
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
}

BOOL ReleaseMutex(HANDLE mutex)
{
    Objects& o = objects();
    std::lock_guard<std::mutex> hold(o.mutex);
    std::shared_ptr<Event> m = eventOf(o, mutex);
    if (!m || !m->mutex) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (m->owner != threadKey()) {
        SetLastError(ERROR_NOT_OWNER);
        return FALSE;
    }
    // Only the last of the owner's releases frees the mutex: taken three times, it stays owned
    // through two. The file lock is dropped along with the owner, so other processes can take it
    // too.
    if (--m->recursion == 0) {
        m->owner = 0;
        if (m->fd >= 0)
            ::flock(m->fd, LOCK_UN);
        o.changed.notify_all();
    }
    return TRUE;
}

// Mutexes need ownership and go to waitMutex; other objects take the general wait. The block ends
// before that call because the general wait takes the same lock, which is not recursive.
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds)
{
    Objects& o = objects();
    {
        std::unique_lock<std::mutex> hold(o.mutex);
        std::shared_ptr<Event> m = eventOf(o, handle);
        if (m && m->mutex)
            return waitMutex(o, hold, m, milliseconds);
    }
    return WaitForMultipleObjects(1, &handle, FALSE, milliseconds);
}

// The caller must set the structure's size first; any other size is refused before a field is
// written. The answer is fixed and does not depend on the system underneath.
BOOL GetVersionExW(OSVERSIONINFOW* info)
{
    if (info == nullptr || info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOW)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    info->dwMajorVersion = 10;
    info->dwMinorVersion = 0;
    info->dwBuildNumber = 19045;
    info->dwPlatformId = VER_PLATFORM_WIN32_NT;
    info->szCSDVersion[0] = 0;
    return TRUE;
}

namespace {
// Only remembered for GetThreadPriority; the system's scheduler is not told.
thread_local int threadPriority = THREAD_PRIORITY_NORMAL;
// A fixed value that stands for whichever thread uses it. It is not in the handle table, so
// CloseHandle and the waits refuse it.
HANDLE const currentThreadHandle = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-2));
} // namespace

HANDLE GetCurrentThread() noexcept
{
    return currentThreadHandle;
}

BOOL SetThreadPriority(HANDLE thread, int priority) noexcept
{
    const bool known = (priority >= THREAD_PRIORITY_LOWEST && priority <= THREAD_PRIORITY_HIGHEST) ||
                       priority == THREAD_PRIORITY_TIME_CRITICAL || priority == -15;
    // A wrong handle is reported ahead of a wrong priority, and either leaves the stored priority
    // unchanged.
    if (thread != currentThreadHandle || !known) {
        SetLastError(thread != currentThreadHandle ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    threadPriority = priority;
    return TRUE;
}

int GetThreadPriority(HANDLE thread) noexcept
{
    if (thread != currentThreadHandle) {
        SetLastError(ERROR_INVALID_HANDLE);
        return THREAD_PRIORITY_ERROR_RETURN;
    }
    return threadPriority;
}

void Sleep(DWORD milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// Each text is kept until ClearDebugOutput, so the list grows with use; a null text is stored as
// an empty line. Printing to stderr is extra, and the variable is looked up on each call.
void OutputDebugStringW(LPCWSTR text)
{
    const std::wstring line = text ? text : L"";
    if (std::getenv("KVT_DEBUG_OUTPUT") != nullptr)
        std::fprintf(stderr, "%s", KVTCore::KVTStringToUTF8(KVTCore::KVTString(line.c_str())).c_str());
    DebugSink& sink = debugSink();
    std::lock_guard<std::mutex> hold(sink.mutex);
    sink.lines.push_back(line);
}

namespace KVTPlatform {

// Hands out a copy made under the lock, so the caller can read it while other threads add lines.
std::vector<std::wstring> DebugOutput()
{
    DebugSink& sink = debugSink();
    std::lock_guard<std::mutex> hold(sink.mutex);
    return sink.lines;
}

void ClearDebugOutput()
{
    DebugSink& sink = debugSink();
    std::lock_guard<std::mutex> hold(sink.mutex);
    sink.lines.clear();
}

// `woken` runs under the objects' lock, at the start and after each wake-up, so it should be quick
// and must not call back into these functions. Unlike the plain wait, this one fails with
// ERROR_INVALID_HANDLE when a watched handle is closed.
DWORD WaitForObjectsOrWake(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds,
                           const std::function<bool()>& woken)
{
    return waitForObjects(count, handles, waitAll, milliseconds, &woken);
}

// To be called after changing what a `woken` callback reads, and not from inside such a callback,
// which already holds the lock.
void WakeWaiters()
{
    Objects& o = objects();
    // Taking the lock once orders the waker's change before any waiter's
    // next look; the waiters then wake without running into it.
    { std::lock_guard<std::mutex> hold(o.mutex); }
    o.changed.notify_all();
}

} // namespace KVTPlatform
