#include "kvtcore/WorkFile.h"

#include "kvtcore/Exception.h"
#include "kvtcore/NamedFiles.h"
#include "kvtcore/Pointer.h"
#include "kvtcore/UUID.h"
#include "kvtcore/posix/FileSystem.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

#define KVT_SOURCE_UNIT L"kvtcore/posix/WorkFile"

namespace KVTCore {

namespace {

// Writers hand over 16 KB and more at a time; the run-time's block-sized
// buffer would make a system call of every 4 KB. The file system's work
// for a write falls with its size (the cache takes it in pieces of its
// size): 256 KB took 0.6 ms off a 10 MB package's write beside 64 KB, as
// much as a megabyte, whose larger pieces the kernel finds less readily.
constexpr std::size_t WriteBufferBytes = 1 << 18;

// A write past the file-size limit must fail as a write error, not end the
// process with its work half done; a handler of the process's own stays.
void ignoreFileSizeSignal()
{
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction now {};
        if (::sigaction(SIGXFSZ, nullptr, &now) == 0 && !(now.sa_flags & SA_SIGINFO) &&
            now.sa_handler == SIG_DFL)
            ::signal(SIGXFSZ, SIG_IGN);
    });
}

// ---- paths -----------------------------------------------------------------

std::string folderOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string leafOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The file a path names once its symbolic links are followed; the last one
// may name nothing yet. False for a loop of links.
bool followLinks(std::string& path)
{
    for (int hops = 0; hops < 40; ++hops) {
        struct stat status;
        if (::lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode))
            return true;
        std::string link(PATH_MAX, '\0');
        const ssize_t length = ::readlink(path.c_str(), link.data(), link.size());
        if (length < 0 || static_cast<std::size_t>(length) >= link.size())
            return false;
        link.resize(static_cast<std::size_t>(length));
        path = link[0] == '/' ? link : folderOf(path) + "/" + link;
    }
    return false;
}

std::string hiddenNameBeside(const std::string& destination)
{
    KVTUUID unique;
    // Appended, not added: gcc 12 at -O3 warns falsely (restrict) of "." + a string.
    std::string tail = ".";
    tail += KVTStringToNativeName(unique.uuid(false));
    tail += ".tmp";
    // A name as long as a name may be still gets one: its own is cut (at a
    // character's start, where it is UTF-8) and the id kept whole.
    std::string leaf = leafOf(destination);
    if (leaf.empty()) // a file made in a folder, for no target
        return folderOf(destination) + "/" + tail;
    if (1 + leaf.size() + tail.size() > NAME_MAX) {
        std::size_t keep = NAME_MAX - 1 - tail.size();
        while (keep > 0 && (static_cast<unsigned char>(leaf[keep]) & 0xC0) == 0x80)
            --keep;
        leaf.resize(keep);
    }
    return folderOf(destination) + "/." + leaf + tail;
}

// The mode a new file gets: 0666 less the umask, read without changing it
// where the system tells it.
mode_t newFileMode()
{
    if (std::FILE* status = std::fopen("/proc/self/status", "re")) {
        char line[256];
        unsigned mask = 0;
        bool found = false;
        while (!found && std::fgets(line, sizeof line, status))
            found = std::sscanf(line, "Umask: %o", &mask) == 1;
        std::fclose(status);
        if (found)
            return 0666 & ~static_cast<mode_t>(mask);
    }
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return 0666 & ~mask;
}

// A reason of our own beside the system's: a target that is no regular file.
constexpr int NotRegular = -1;

std::string descriptorPath(int fd)
{
    return "/proc/self/fd/" + std::to_string(fd);
}

thread_local int lastError = 0;
thread_local std::string lastFailure;

// "NAME: reason", the message of every failure.
KVTString failure(const std::string& name, int error)
{
    lastError = error == NotRegular ? EINVAL : error;
    lastFailure = name + ": " + (error == NotRegular ? "Not a regular file" : std::strerror(error));
    return KVTStringFromNativeName(lastFailure);
}

// The system's reason for a target that is there and may not be replaced
// (0 when it may be): only a regular file is replaced, and nothing at all
// when nothing is to be.
int refusalOf(const std::string& destination, KVTWorkFile::Existing existing)
{
    struct stat status;
    if (::lstat(destination.c_str(), &status) != 0)
        return errno == ENOENT ? 0 : errno;
    if (S_ISDIR(status.st_mode))
        return EISDIR;
    if (!S_ISREG(status.st_mode))
        return NotRegular;
    return existing == KVTWorkFile::Existing::Refuse ? EEXIST : 0;
}

// The file a target replaces, its links followed, and the reason it may
// not be written (0 when it may).
int destinationOf(const std::string& target, KVTWorkFile::Existing existing, std::string& destination)
{
    destination = target;
    if (destination.empty())
        return ENOENT;
    if (!followLinks(destination))
        return ELOOP;
    return refusalOf(destination, existing);
}

} // namespace

template <class Make>
void KVTWorkFile::_makeNamed(const char* function, Make&& make)
{
    const KVTNamedFiles::Making making;
    if (!making)
        _fail(ECANCELED, function);
    _name = hiddenNameBeside(_destination);
    if (_name.size() >= PATH_MAX) {
        // Beside a target near the longest path the name passes it: it is
        // reached through a descriptor of the folder, by that one's name
        // under /proc, which the signals' removal takes as well.
        if (_folder < 0)
            _folder = ::open(folderOf(_destination).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        struct stat status;
        const std::string folder = _folder < 0 ? std::string() : descriptorPath(_folder);
        if (_folder < 0 || ::stat(folder.c_str(), &status) != 0) {
            // Without /proc the name stays past the limit.
            const int error = _folder < 0 ? errno : ENAMETOOLONG;
            _name.clear();
            _fail(error, function);
        }
        _name = folder + "/" + leafOf(_name);
    }
    _slot = KVTNamedFiles::Arm(_name);
    if (!make()) {
        // Not made: the name may be another's, not this file's to remove.
        const int error = errno;
        _name.clear();
        _fail(error, function);
    }
}

KVTWorkFile::KVTWorkFile(const KVTFile& target, bool unnamed) : KVTWorkFile(target, Existing::Replace, unnamed) {}

KVTWorkFile::KVTWorkFile(const KVTFile& target, Existing existing, bool unnamed)
    : _target(KVTStringToNativeName(target.name())), _existing(existing)
{
    const char* const function = "KVTCore::KVTWorkFile::KVTWorkFile";
    ignoreFileSizeSignal();
    // Refused before any work is done; commit looks again.
    if (const int refusal = destinationOf(_target, _existing, _destination))
        _fail(refusal, function);
    _open(folderOf(_destination), function, unnamed ? Unnamed::Linked : Unnamed::No);
}

KVTWorkFile::KVTWorkFile(InFolder, const KVTFile& folder) : _target(KVTStringToNativeName(folder.name()))
{
    const char* const function = "KVTCore::KVTWorkFile::KVTWorkFile";
    ignoreFileSizeSignal();
    if (_target.empty())
        _fail(ENOENT, function);
    // The folder's own links are followed by open; nothing in it is looked
    // at. Ending in '/', the destination is the folder itself.
    _destination = _target.back() == '/' ? _target : _target + "/";
    _open(_destination, function, Unnamed::Kept);
    unname();
}

void KVTWorkFile::_open(const std::string& folder, const char* function, Unnamed unnamed)
{
    if (unnamed != Unnamed::No) {
        _fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        // One to be linked into place later goes through its descriptor's
        // name under /proc, which must be there.
        struct stat status;
        if (_fd >= 0 && unnamed == Unnamed::Linked && ::stat(descriptorPath(_fd).c_str(), &status) != 0) {
            ::close(_fd);
            _fd = -1;
        }
    }
    if (_fd < 0)
        _makeNamed(function, [this] {
            _fd = ::open(_name.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0600);
            return _fd >= 0;
        });
}

KVTWorkFile::~KVTWorkFile() { discard(); }

void KVTWorkFile::Check(const KVTFile& target, Existing existing)
{
    const char* const function = "KVTCore::KVTWorkFile::Check";
    std::string destination;
    int refusal = destinationOf(KVTStringToNativeName(target.name()), existing, destination);
    if (refusal == 0 && ::access(folderOf(destination).c_str(), W_OK | X_OK) != 0)
        refusal = errno;
    if (refusal != 0)
        KVT_THROW(KVTIOException, static_cast<const wchar_t*>(failure(KVTStringToNativeName(target.name()), refusal)),
                  function);
}

int KVTWorkFile::LastError() noexcept { return lastError; }

bool KVTWorkFile::Raised(const KVTException& e) noexcept
{
    return dynamic_cast<const KVTIOException*>(&e) != nullptr &&
           std::strncmp(e.function(), "KVTCore::KVTWorkFile::", 22) == 0;
}

std::string KVTWorkFile::Message(const KVTException& e)
{
    std::string held = KVTStringToNativeName(KVTString(e.message()));
    if (Raised(e) && held.size() < lastFailure.size() && lastFailure.compare(0, held.size(), held) == 0)
        return lastFailure;
    return held;
}

void KVTWorkFile::_fail(int error, const char* function)
{
    discard();
    KVT_THROW(KVTIOException, static_cast<const wchar_t*>(failure(_target, error)), function);
}

void KVTWorkFile::discard() noexcept
{
    if (_fd >= 0)
        ::close(_fd);
    _fd = -1;
    unname();
}

void KVTWorkFile::unname() noexcept
{
    if (_name.empty() && _slot < 0) {
        _closeFolder();
        return;
    }
    // Removed and unregistered as one, for a signal's removal: between the
    // two another process may make the name again. (Refused, the process is
    // ending: the name is unregistered all the same.)
    const KVTNamedFiles::Making removing;
    if (!_name.empty())
        ::unlink(_name.c_str());
    _name.clear();
    KVTNamedFiles::Disarm(_slot);
    _closeFolder();
}

void KVTWorkFile::_closeFolder() noexcept
{
    if (_folder >= 0)
        ::close(_folder);
    _folder = -1;
}

KVTFileDescriptor* KVTWorkFile::openDescriptor()
{
    const char* const function = "KVTCore::KVTWorkFile::openDescriptor";
    const int fd = _fd < 0 ? -1 : ::fcntl(_fd, F_DUPFD_CLOEXEC, 0);
    std::FILE* stream = fd < 0 ? nullptr : ::fdopen(fd, "w+b");
    if (!stream) {
        const int error = _fd < 0 ? EBADF : errno;
        if (fd >= 0)
            ::close(fd);
        _fail(error, function);
    }
    KVTPointer<KVTStreamFileDescriptor> descriptor(
        new (std::nothrow) KVTStreamFileDescriptor(KVTFile(KVTStringFromNativeName(_destination)), KVTString(L"wb")));
    try {
        if (descriptor && !_refused)
            _refused = std::make_shared<int>(0);
    } catch (const std::bad_alloc&) {
        descriptor.reset();
    }
    if (!descriptor) {
        std::fclose(stream);
        KVT_THROW(KVTMemoryException, L"Failed to allocate file descriptor", function);
    }
    descriptor->_adopt(stream, WriteBufferBytes, _refused);
    return descriptor.release();
}

void KVTWorkFile::raiseRefusedWrite()
{
    if (writeRefused())
        _fail(*_refused, "KVTCore::KVTWorkFile::raiseRefusedWrite");
}

void KVTWorkFile::sync()
{
    // EINVAL: a file system that does not sync; nothing more can be done.
    if (_fd < 0 || (::fsync(_fd) != 0 && errno != EINVAL))
        _fail(_fd < 0 ? EBADF : errno, "KVTCore::KVTWorkFile::sync");
}

bool KVTWorkFile::startSync(long long offset, long long bytes) noexcept
{
    // Where the system cannot, the sync does it all.
    return _fd >= 0 && ::sync_file_range(_fd, offset, bytes, SYNC_FILE_RANGE_WRITE) == 0;
}

void KVTWorkFile::commit() { _commit("KVTCore::KVTWorkFile::commit", false); }

bool KVTWorkFile::commitUnlessTaken() { return _commit("KVTCore::KVTWorkFile::commitUnlessTaken", true); }

void KVTWorkFile::retarget(const KVTFile& target)
{
    const char* const function = "KVTCore::KVTWorkFile::retarget";
    if (_fd < 0)
        _fail(EBADF, function);
    std::string name = KVTStringToNativeName(target.name());
    std::string destination;
    // A file there under Refuse is for the commit to find: it may be gone
    // by then, and the caller looks for another name when it is not.
    const int refusal = destinationOf(name, _existing, destination);
    if (refusal != 0 && refusal != EEXIST) // the work file stays, for another name
        KVT_THROW(KVTIOException, static_cast<const wchar_t*>(failure(name, refusal)), function);
    _target = std::move(name);
    // A named work file keeps its name (and the folder that name may go
    // through) until it moves.
    _destination = std::move(destination);
}

bool KVTWorkFile::_commit(const char* function, bool keepTaken)
{
    if (_fd < 0)
        _fail(EBADF, function);
    // What is there now decides: it may have changed since the start.
    if (const int refusal = refusalOf(_destination, _existing)) {
        if (keepTaken && refusal == EEXIST)
            return false;
        _fail(refusal, function);
    }
    // A file that is replaced keeps who may read it.
    struct stat existing;
    mode_t mode = _newMode >= 0 ? static_cast<mode_t>(_newMode) : newFileMode();
    if (_existing == Existing::Replace && ::stat(_destination.c_str(), &existing) == 0) {
        if (::fchown(_fd, existing.st_uid, existing.st_gid) != 0) {
            // Not ours to give away: the file stays the writer's.
        }
        mode = existing.st_mode & 07777;
    }
    if (::fchmod(_fd, mode) != 0)
        _fail(errno, function);
    if (!_name.empty())
        return _moveNamed(function, keepTaken);
    const std::string self = descriptorPath(_fd);
    int linked = 0;
    {
        // Linked as a name is made: the target may be a named file a
        // signal's removal takes (a snapshot saved over its reserved name),
        // which a link after the removal would make again, left behind.
        const KVTNamedFiles::Making linking;
        if (!linking)
            _fail(ECANCELED, function);
        linked = ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, _destination.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
    }
    if (linked == 0) {
        discard();
        return true;
    }
    if (linked == EEXIST && _existing == Existing::Refuse && keepTaken)
        return false;
    if (linked != EEXIST || _existing == Existing::Refuse)
        _fail(linked, function);
    // A file is there: the work file gets a name beside it for the moment
    // of the rename that replaces it.
    _makeNamed(function, [this, &self] {
        return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, _name.c_str(), AT_SYMLINK_FOLLOW) == 0;
    });
    return _moveNamed(function);
}

bool KVTWorkFile::_moveNamed(const char* function, bool keepTaken)
{
    // Moved and unregistered as one, as a removal is: between the two
    // another process may make the name again. Refused while a signal ends
    // the process, it does not move: the target may be a named file the
    // handler has removed already, which the move would make again.
    const KVTNamedFiles::Making moving;
    if (!moving)
        _fail(ECANCELED, function);
    if (_existing == Existing::Refuse) {
        // Where the file system cannot rename without replacing, a new
        // link is as safe: it too fails on a name that exists.
        if (::renameat2(AT_FDCWD, _name.c_str(), AT_FDCWD, _destination.c_str(), RENAME_NOREPLACE) != 0) {
            if (errno != EINVAL && errno != ENOSYS) {
                if (keepTaken && errno == EEXIST)
                    return false;
                _fail(errno, function);
            }
            if (::link(_name.c_str(), _destination.c_str()) != 0) {
                if (keepTaken && errno == EEXIST)
                    return false;
                _fail(errno, function);
            }
            ::unlink(_name.c_str());
        }
    } else if (::rename(_name.c_str(), _destination.c_str()) != 0) {
        _fail(errno, function);
    }
    _name.clear();
    discard();
    return true;
}

} // namespace KVTCore
