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
    std::string name = KVTStringToUTF8(path);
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

int KVTFileSystem::Remove(const KVTString& path)
{
    std::string name = KVTStringToUTF8(path);
    return name.empty() ? -1 : unlink(name.c_str());
}

std::FILE* KVTFileSystem::CreateTemporary(const KVTString& prefix, KVTString& path)
{
    std::string name = TemporaryFolder();
    if (name.back() != '/')
        name += '/';
    // The prefix names the file; it never chooses the folder.
    std::string stem = KVTStringToUTF8(prefix);
    for (char& c : stem) {
        if (c == '/')
            c = '_';
    }
    name += stem;
    name += "XXXXXX";

    // mkstemp creates the file with O_EXCL and mode 0600.
    int fd = mkstemp(name.data());
    if (fd < 0)
        return nullptr;
    std::FILE* stream = fdopen(fd, "wb");
    if (stream == nullptr) {
        int saved = errno;
        close(fd);
        unlink(name.c_str());
        errno = saved;
        return nullptr;
    }
    try {
        path = KVTString(name.c_str());
    } catch (...) {
        std::fclose(stream);
        unlink(name.c_str());
        throw;
    }
    return stream;
}

} // namespace KVTCore
