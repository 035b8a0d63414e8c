#pragma once

#include "kvtcore/CoreMemory.h"
#include "kvtcore/File.h"
#include "kvtcore/String.h"

#include <memory>
#include <string>

namespace KVTCore {

class KVTException;

// The file a writer builds in place of a target, which takes the target's
// place only when complete: the target is either as it was or the whole new
// file, and a write that fails or is cut short leaves nothing behind.
//
// The work file lives in the target's folder (for a symbolic link, in its
// final target's: the link stays a link and what it names is replaced). It
// is made without a name where the file system allows, so nothing is left
// whatever ends the process; elsewhere under a hidden name beside the target
// (".NAME.<id>.tmp", NAME cut where the whole would be longer than a name
// may be; reached through a descriptor of the folder where its path would
// pass PATH_MAX), which SIGINT, SIGTERM, SIGHUP and SIGPIPE remove before the
// process ends. Made private to the user (0600), it takes the target's mode
// when put in place, else the mode a new file gets (0666 less the umask).
// Only a regular file is ever
// replaced: a FIFO, a device, a socket or a folder at the target (or where
// its links lead) is refused. Creating one makes a process that left
// SIGXFSZ at its default ignore it, so that a write past the file-size limit
// fails as a write error instead of ending the process. One thread at a time.
//
// Every failure is a KVTIOException whose message is the target's name and
// the system's reason: "out.png: File exists", "out.png: Permission denied".
class KVTWorkFile : public virtual KVTCoreMemory {
public:
    // What is done with a file that is at the target when the work file is
    // made or put in place.
    enum class Existing {
        Replace, // a regular file is replaced
        Refuse,  // nothing is replaced: "File exists", the target untouched
    };

    // Raises KVTIOException when the target's folder takes no new file or
    // the target may not be replaced. unnamed false makes a named work file
    // even where an unnamed one could be had.
    explicit KVTWorkFile(const KVTFile& target, bool unnamed = true);
    KVTWorkFile(const KVTFile& target, Existing existing, bool unnamed = true);
    // Marks the constructor of a file that has no target.
    enum class InFolder { Unnamed };
    // A file in folder itself with no name from the start, for one read
    // back through its descriptor and never put in place: no name in the
    // folder decides where it is made or whether it can be. Where the file
    // system has no unnamed files, a hidden name is made (never one that
    // exists) and taken away at once. Raises KVTIOException when the folder
    // takes no new file. Its destination is the folder, so commit refuses.
    KVTWorkFile(InFolder, const KVTFile& folder);
    // Not put in place: the work file goes.
    ~KVTWorkFile() override;
    KVTWorkFile(const KVTWorkFile&) = delete;
    KVTWorkFile& operator=(const KVTWorkFile&) = delete;

    // A new descriptor writing the work file from its start, open; the
    // caller owns it and closes it before commit. Raises KVTIOException
    // when none can be had.
    KVTFileDescriptor* openDescriptor();
    // Puts what was written so far on the disk, so that a power cut after
    // commit finds the whole file; raises KVTIOException when it cannot.
    void sync();
    // Starts putting the bytes from offset on, bytes of them (0: to the
    // end), on the disk without waiting for them, so that a large file's
    // sync has less left to wait for. Raises nothing: the sync reports what
    // fails. Answers whether the system took the range.
    bool startSync(long long offset, long long bytes) noexcept;
    // Gives the work file its mode and puts it in place of the target in one
    // step; under Existing::Refuse only where nothing has appeared at the
    // target meanwhile. On failure the work file goes and the target stays
    // as it was.
    void commit();
    // As commit, but where a file has appeared at the target meanwhile under
    // Existing::Refuse, answers false with the work file kept, to be put in
    // place elsewhere after a retarget; true once in place.
    bool commitUnlessTaken();
    // Makes target the file this work file is put in place of, its bytes
    // kept: a late change of name costs no copy. The new target is checked
    // as the constructor checks one (links followed, only a regular file
    // replaced) but for a file there under Refuse, which the commit looks
    // for again (commitUnlessTaken answers false, the work file kept). A
    // target refused raises as the constructor does with the work file and
    // its target kept, for another name. A target on another file system
    // fails at commit.
    void retarget(const KVTFile& target);
    // Removes the work file now; the target stays as it was.
    void discard() noexcept;
    // Takes the work file's name away now, where it has one, and keeps it
    // open: for a file read back through its descriptor alone and never put
    // in place, which then leaves nothing whatever ends the process.
    void unname() noexcept;
    // Where a write or flush of one of its descriptors was refused by the
    // system (a full disk), raises that as the work file's own failure
    // ("out.kvt: No space left on device"), the work file gone; else does
    // nothing. For a writer whose layers turn such a failure into their own.
    void raiseRefusedWrite();
    // Whether a write or flush was refused so far: read before a cleanup
    // that writes, whose own refusal must not hide the first failure.
    bool writeRefused() const noexcept { return _refused && *_refused != 0; }

    // The work file's own descriptor (-1 once gone), for a writer that
    // writes by position; it stays the work file's to close.
    int descriptor() const noexcept { return _fd; }
    // The system's error number of the calling thread's last failure of a
    // work file (EINVAL for a target that is no regular file), 0 before any.
    static int LastError() noexcept;

    // False when the work file has a name until it is put in place.
    bool unnamed() const noexcept { return _name.empty(); }
    // Where the work file is, while it has a name (empty otherwise); beside
    // a target near PATH_MAX a /proc/self/fd path, good in this process only.
    const std::string& name() const noexcept { return _name; }
    // The file that is replaced: the target, its links followed.
    const std::string& destination() const noexcept { return _destination; }

    // Raises what making a work file for the target would raise for what is
    // at the target (a file under Refuse, a FIFO, a folder, a loop of
    // links), without making one: a writer's check before it starts.
    static void Check(const KVTFile& target, Existing existing);
    // Whether a work file raised the exception (its message then names the
    // target and gives the reason already).
    static bool Raised(const KVTException& e) noexcept;
    // The whole message of such an exception, as bytes: the exception holds
    // 511 units of it, which a long path passes, and the calling thread's
    // last failure the rest. Another exception's message as it is.
    static std::string Message(const KVTException& e);

    // The mode the file gets when it replaces none, in place of the one a
    // new file gets: a store that may hold secrets is made private.
    void setNewFileMode(unsigned mode) noexcept { _newMode = static_cast<int>(mode & 07777); }

private:
    [[noreturn]] void _fail(int error, const char* function);
    // Opens the work file in folder: without a name where the file system
    // allows one and it is asked for (Linked: and its /proc name, which
    // commit links, can be reached), else under a hidden name beside the
    // destination.
    enum class Unnamed { No, Linked, Kept };
    void _open(const std::string& folder, const char* function, Unnamed unnamed);
    // Gives the work file a hidden name beside its target, registered for a
    // signal's removal, made by make (true when it made it).
    template <class Make>
    void _makeNamed(const char* function, Make&& make);
    // Puts the named work file in place of its target and unregisters it.
    // Both answer false for a target taken under Refuse when keepTaken,
    // the work file kept; else such a target fails as any other refusal.
    bool _moveNamed(const char* function, bool keepTaken = false);
    bool _commit(const char* function, bool keepTaken);
    void _closeFolder() noexcept;
    // The target's name as given, for messages.
    std::string _target;
    Existing _existing = Existing::Replace;
    int _fd = -1;
    std::string _name;
    std::string _destination;
    // The target's folder, open while the work file's name goes through it.
    int _folder = -1;
    // The slot of the named file in the table the signal handlers clear.
    int _slot = -1;
    // The mode for a file that replaces none; -1 for the umask's.
    int _newMode = -1;
    // The first refused write's error number, shared with the descriptors.
    std::shared_ptr<int> _refused;
};

} // namespace KVTCore
