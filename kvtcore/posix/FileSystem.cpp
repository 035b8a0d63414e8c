#include "kvtcore/posix/FileSystem.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace KVTCore {

namespace {

void fillIdentity(const struct stat& status, std::uint64_t (&identity)[5])
{
    auto nanoseconds = [](const struct timespec& t) {
        return static_cast<std::uint64_t>(t.tv_sec) * 1000000000u + static_cast<std::uint64_t>(t.tv_nsec);
    };
    identity[0] = static_cast<std::uint64_t>(status.st_dev);
    identity[1] = static_cast<std::uint64_t>(status.st_ino);
    identity[2] = static_cast<std::uint64_t>(status.st_size);
    identity[3] = nanoseconds(status.st_ctim);
    identity[4] = nanoseconds(status.st_mtim);
}

const char* temporaryFolder()
{
    for (const char* variable : {"TMPDIR", "TMP"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && value[0] != '\0')
            return value;
    }
    return "/tmp";
}

} // namespace

const char* KVTFileSystem::TemporaryFolder() { return temporaryFolder(); }

std::FILE* KVTFileSystem::Open(const KVTString& path, const KVTString& mode)
{
    std::string name = KVTStringToNativeName(path);
    std::string how = KVTStringToUTF8(mode);
    if (name.empty() || how.empty())
        return nullptr;
    bool update = how.find('+') != std::string::npos;
    int flags;
    switch (how[0]) {
    case 'r':
        flags = update ? O_RDWR : O_RDONLY;
        break;
    case 'w':
        flags = (update ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
        break;
    case 'a':
        flags = (update ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
        break;
    default:
        return nullptr;
    }
    // Without O_NONBLOCK a named pipe would hold the open until someone
    // opens its other end.
    int fd = ::open(name.c_str(), flags | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0)
        return nullptr;
    // Only a regular file is read: a folder yields no bytes, a device or a
    // pipe has no size and may never end.
    struct stat status;
    int fileFlags = fcntl(fd, F_GETFL);
    bool usable = fstat(fd, &status) == 0 && fileFlags != -1 &&
                  (how[0] == 'r' ? S_ISREG(status.st_mode) : !S_ISDIR(status.st_mode)) &&
                  fcntl(fd, F_SETFL, fileFlags & ~O_NONBLOCK) == 0;
    std::FILE* stream = usable ? fdopen(fd, how.c_str()) : nullptr;
    if (stream == nullptr)
        ::close(fd);
    return stream;
}

bool KVTFileSystem::Size(std::FILE* stream, std::int64_t& size)
{
    struct stat status;
    if (stream == nullptr || fstat(fileno(stream), &status) != 0)
        return false;
    size = static_cast<std::int64_t>(status.st_size);
    return true;
}

bool KVTFileSystem::Identity(std::FILE* stream, std::uint64_t (&identity)[5])
{
    struct stat status;
    if (stream == nullptr || fstat(fileno(stream), &status) != 0)
        return false;
    fillIdentity(status, identity);
    return true;
}

bool KVTFileSystem::PathIdentity(const KVTString& path, std::uint64_t (&identity)[5])
{
    std::string name = KVTStringToNativeName(path);
    struct stat status;
    if (name.empty() || ::stat(name.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
        return false;
    fillIdentity(status, identity);
    return true;
}

int KVTFileSystem::OpenForReading(const KVTString& path, std::uint64_t (&identity)[5])
{
    std::string name = KVTStringToNativeName(path);
    if (name.empty())
        return -1;
    // O_NONBLOCK keeps a named pipe from holding the open; a regular file,
    // the only kind kept, reads the same with it.
    int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat status;
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return -1;
    }
    fillIdentity(status, identity);
    return fd;
}

int KVTFileSystem::Remove(const KVTString& path)
{
    std::string name = KVTStringToNativeName(path);
    return name.empty() ? -1 : unlink(name.c_str());
}

int KVTFileSystem::Rename(const KVTString& from, const KVTString& to)
{
    std::string source = KVTStringToNativeName(from);
    std::string target = KVTStringToNativeName(to);
    if (source.empty() || target.empty())
        return -1;
    return std::rename(source.c_str(), target.c_str());
}

std::FILE* KVTFileSystem::CreateTemporary(const KVTString& prefix, KVTString& path, bool keepName)
{
    std::string name = TemporaryFolder();
    if (name.back() != '/')
        name += '/';
    // The prefix names the file; it never chooses the folder.
    std::string stem = KVTStringToNativeName(prefix);
    for (char& c : stem) {
        if (c == '/')
            c = '_';
    }
    name += stem;
    name += "XXXXXX";

    // mkstemp creates the file with O_EXCL and mode 0600, open for reading
    // and writing.
    int fd = mkstemp(name.data());
    if (fd < 0)
        return nullptr;
    // A file no one else needs by name loses it at once: nothing is left
    // behind, whatever ends the process.
    if (!keepName && unlink(name.c_str()) != 0) {
        int saved = errno;
        close(fd);
        errno = saved;
        return nullptr;
    }
    std::FILE* stream = fdopen(fd, "w+b");
    if (stream == nullptr) {
        int saved = errno;
        close(fd);
        if (keepName)
            unlink(name.c_str());
        errno = saved;
        return nullptr;
    }
    try {
        path = KVTStringFromNativeName(name);
    } catch (...) {
        std::fclose(stream);
        if (keepName)
            unlink(name.c_str());
        throw;
    }
    return stream;
}

int KVTFileSystem::Duplicate(std::FILE* stream)
{
    return stream == nullptr ? -1 : fcntl(fileno(stream), F_DUPFD_CLOEXEC, 0);
}

int KVTFileSystem::DuplicateNumber(int fd)
{
    return fd < 0 ? -1 : fcntl(fd, F_DUPFD_CLOEXEC, 0);
}

void KVTFileSystem::CloseNumber(int fd)
{
    if (fd >= 0)
        ::close(fd);
}

bool KVTFileSystem::SizeOfNumber(int fd, std::int64_t& size)
{
    struct stat status;
    if (fd < 0 || fstat(fd, &status) != 0)
        return false;
    size = static_cast<std::int64_t>(status.st_size);
    return true;
}

std::int64_t KVTFileSystem::ReadAt(int fd, void* buffer, std::size_t bytes, std::int64_t offset)
{
    auto* out = static_cast<unsigned char*>(buffer);
    std::size_t done = 0;
    while (done < bytes) {
        ssize_t n = pread(fd, out + done, bytes - done, static_cast<off_t>(offset) + static_cast<off_t>(done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<std::int64_t>(done);
}

} // namespace KVTCore
