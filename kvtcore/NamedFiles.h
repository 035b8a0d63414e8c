#pragma once

#include <csignal>
#include <string>

namespace KVTCore {

// The files the process makes under a name in place of temporary ones (a
// named work file, a reserved temporary name). SIGINT, SIGTERM, SIGHUP and
// SIGPIPE remove them before the process ends (only the names the process itself
// registered, told by its id, its forks, its process-id namespace and its
// start: a child forked before it execs leaves its parent's, also one of
// another namespace under the parent's id, with or without /proc); a signal
// the process ignores or handles itself (before the first
// name is registered, or after) is left to it, with the files, and so is
// every one to the first process of a namespace, which never takes one it
// leaves at the default.
class KVTNamedFiles {
public:
    // Held by a thread while it makes such a file and registers it (or
    // removes one and unregisters it), so that a signal's removal, which
    // waits (bounded) for every one held, misses none and removes no name
    // another process made again. The thread holding it takes none of those
    // signals meanwhile (they wait or go to another thread). Once a signal
    // is ending the process none is admitted: the maker then makes nothing
    // and fails as a create that failed.
    class Making {
    public:
        Making() noexcept;
        ~Making();
        Making(const Making&) = delete;
        Making& operator=(const Making&) = delete;
        explicit operator bool() const noexcept { return _admitted; }

    private:
        bool _admitted;
        sigset_t _before; // the thread's mask, given back at the end
    };

    // Registers a name the process has made (or reserved) for removal by
    // the signals, with a Making held; the slot, or -1 when the table is
    // full or the path too long (the file is then only removed by every
    // ordinary end of its maker).
    static int Arm(const std::string& path) noexcept;
    // Unregisters a slot Arm gave (and sets it to -1).
    static void Disarm(int& slot) noexcept;
    // Unregisters the name once the process has removed it; false when it
    // was not registered.
    static bool Forget(const std::string& path) noexcept;
};

} // namespace KVTCore
