#include "kvtcore/posix/FileSystem.h"

#include "kvtcore/Pointer.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace KVTCore {

namespace {

// The UTF-8 form of a wide text for the system calls ("" when empty).
std::string narrow(const KVTString& text)
{
    if (text.unitCount() == 0)
        return std::string();
    char* buffer = nullptr;
    std::size_t bytes = text.getUTF8(&buffer);
    KVTPointer<char> owned(buffer, true);
    return std::string(buffer, bytes);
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

std::FILE* KVTFileSystem::Open(const KVTString& path, const KVTString& mode)
{
    std::string name = narrow(path);
    if (name.empty())
        return nullptr;
    std::FILE* stream = std::fopen(name.c_str(), narrow(mode).c_str());
    if (stream == nullptr)
        return nullptr;
    // A folder opens for reading on this platform but yields no bytes.
    struct stat status;
    if (fstat(fileno(stream), &status) == 0 && S_ISDIR(status.st_mode)) {
        std::fclose(stream);
        return nullptr;
    }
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
    std::string name = narrow(path);
    return name.empty() ? -1 : unlink(name.c_str());
}

std::FILE* KVTFileSystem::CreateTemporary(const KVTString& prefix, KVTString& path)
{
    std::string name = temporaryFolder();
    if (name.back() != '/')
        name += '/';
    // The prefix names the file; it never chooses the folder.
    std::string stem = narrow(prefix);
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
