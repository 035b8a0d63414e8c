#include "platform/kernel/LogWriter.h"

#include "platform/kernel/Files.h"

#include "kvtcore/Utf16.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

std::FILE* _wfopen(const wchar_t* path, const wchar_t* mode)
{
    if (path == nullptr || mode == nullptr || *path == L'\0')
        return nullptr;
    std::string narrowMode;
    for (const wchar_t* at = mode; *at != L'\0'; ++at)
        narrowMode.push_back(static_cast<char>(*at));
    return std::fopen(KVTPlatform::NativePath(path).c_str(), narrowMode.c_str());
}

namespace KVTPlatform {

int WriteWideText(std::FILE* file, const wchar_t* text)
{
    if (file == nullptr)
        return -1;
    if (text == nullptr)
        text = L"(null)";
    std::string bytes;
    int units = 0;
    const auto put = [&](std::uint32_t unit) {
        bytes.push_back(static_cast<char>(unit & 0xFF));
        bytes.push_back(static_cast<char>((unit >> 8) & 0xFF));
        ++units;
    };
    for (const wchar_t* at = text; *at != L'\0'; ++at) {
        const auto value = static_cast<std::uint32_t>(*at);
        if (value > 0xFFFF && value <= 0x10FFFF) {
            put(KVTCore::KVTHighSurrogateOf(value));
            put(KVTCore::KVTLowSurrogateOf(value));
        } else if (KVTCore::KVTIsHighSurrogate(value) && KVTCore::KVTIsLowSurrogate(static_cast<std::uint32_t>(at[1]))) {
            put(value);
            put(static_cast<std::uint32_t>(*++at));
        } else if (value > 0x10FFFF || KVTCore::KVTIsSurrogate(value)) {
            // A half without its partner (a file name's byte that is not
            // UTF-8 comes as one) would leave the log no UTF-16 text.
            put(0xFFFD);
        } else {
            put(value);
        }
    }
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size())
        return -1;
    return units;
}

bool AppendWideText(const wchar_t* path, const wchar_t* text, std::wstring* reason)
{
    const auto said = [reason](const wchar_t* text) {
        if (reason != nullptr)
            *reason = text;
        return false;
    };
    const auto fail = [&said](int error) { return said(WidePath(std::strerror(error)).c_str()); };
    if (path == nullptr || *path == L'\0')
        return fail(ENOENT);
    // A new log gets the mode the umask leaves, as every output does.
    const int fd = ::open(NativePath(path).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                          0666);
    if (fd < 0 && errno == ELOOP)
        return said(L"a symbolic link, which a log does not follow");
    if (fd < 0 && errno == ENXIO) // a FIFO no one reads, a device
        return said(L"not a regular file");
    if (fd < 0)
        return fail(errno);
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return said(L"not a regular file");
    }
    std::FILE* file = ::fdopen(fd, "ab");
    if (file == nullptr) {
        const int error = errno;
        ::close(fd);
        return fail(error);
    }
    if (WriteWideText(file, text) >= 0)
        std::fflush(file);
    std::fclose(file);
    return true;
}

} // namespace KVTPlatform
