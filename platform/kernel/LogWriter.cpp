#include "platform/kernel/LogWriter.h"

#include "platform/kernel/Files.h"

#include "kvtcore/Utf16.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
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

namespace {

// A wide text's UTF-16LE bytes.
std::string WideTextBytes(const wchar_t* text)
{
    std::string bytes;
    const auto put = [&](std::uint32_t unit) {
        bytes.push_back(static_cast<char>(unit & 0xFF));
        bytes.push_back(static_cast<char>((unit >> 8) & 0xFF));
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
    return bytes;
}

// The append's wait for the log's lock, in all.
constexpr long LockWaitNanoseconds = 300'000'000L;

long NanosecondsNow()
{
    struct timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1'000'000'000L + now.tv_nsec;
}

// Tries the lock until it is taken or the wait is over.
void TakeTheLogsLock(int fd)
{
    const long start = NanosecondsNow();
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR)
            continue;
        if (errno != EWOULDBLOCK || NanosecondsNow() - start >= LockWaitNanoseconds)
            return;
        struct timespec step {0, 1'000'000L};
        ::nanosleep(&step, nullptr);
    }
}

} // namespace

int WriteWideText(std::FILE* file, const wchar_t* text)
{
    if (file == nullptr)
        return -1;
    const std::string bytes = WideTextBytes(text != nullptr ? text : L"(null)");
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size())
        return -1;
    return static_cast<int>(bytes.size() / 2);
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
    // Held until the close: a text another process appends meanwhile would
    // otherwise follow one cut short, and go with its take-back. A lock held
    // past a short wait (a process that keeps it) is written past unlocked,
    // as on a file system without locks: the log is not to stop the job.
    TakeTheLogsLock(fd);
    const std::string bytes = WideTextBytes(text != nullptr ? text : L"(null)");
    std::size_t written = 0;
    int error = 0;
    while (written < bytes.size()) {
        const ssize_t put = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0) {
            error = put < 0 ? errno : EIO;
            break;
        }
        written += static_cast<std::size_t>(put);
    }
    // A text cut short (a full disk, the file-size limit) is taken back
    // while it is the last thing in the log, so the log holds whole texts.
    if (error != 0 && written > 0) {
        const off_t end = ::lseek(fd, 0, SEEK_CUR);
        if (end >= static_cast<off_t>(written) && ::fstat(fd, &info) == 0 && info.st_size == end &&
            ::ftruncate(fd, end - static_cast<off_t>(written)) != 0) {
            // Left as it is: the failure is told all the same.
        }
    }
    ::close(fd);
    return error == 0 || fail(error);
}

} // namespace KVTPlatform
