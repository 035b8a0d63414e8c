/*
 * Turns wide paths into the bytes the system takes and back, and builds on that to make temporary
 * names, delete files and copy them with POSIX calls. Wide names pass through NativePath before
 * open or unlink, and failures come back as a last error, mostly derived from errno by errorOf. A
 * temporary file made here is put on the core's list of files to remove on a signal; DeleteFileW
 * takes it off again, which a bare unlink would not. GetTempFileNameW puts the MAX_PATH limit on
 * TemporaryFileName, which does the creating.
 */
#include "platform/kernel/Files.h"

#include "platform/kernel/Kernel.h"
#include "platform/locale/CodePage.h"

#include "kvtcore/Exception.h"
#include "kvtcore/NamedFiles.h"
#include "kvtcore/String.h"
#include "kvtcore/WorkFile.h"
#include "kvtcore/posix/FileSystem.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Folds errno into the few codes callers tell apart; whatever is not listed, such as ENOSPC or
// ENOMEM, becomes ERROR_INVALID_PARAMETER.
LONG errorOf(int error) noexcept
{
    switch (error) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS: return ERROR_ACCESS_DENIED;
    default: return ERROR_INVALID_PARAMETER;
    }
}

// 0x0001..0xFFFF, drawn afresh per call so that processes do not march in step.
UINT startNumber()
{
    // One generator per thread needs no lock; it is seeded once, at the thread's first call.
    static thread_local std::mt19937 draw{std::random_device{}()};
    // The remainder runs from 0 to 0xFFFE, so adding 1 keeps out 0, which GetTempFileNameW answers
    // on failure.
    return static_cast<UINT>(draw() % 0xFFFF) + 1;
}

// Builds the name without touching the disk. Folder "/tmp", prefix "kvtx" and number 0x1A give
// "/tmp/kvt1A.TMP". An empty folder gets no "/", which would turn a relative name into one at the
// root.
std::wstring nameFor(const std::wstring& folder, LPCWSTR prefix, UINT number)
{
    std::wstring name = folder;
    if (!name.empty() && name.back() != L'/')
        name += L'/';
    // A null prefix adds nothing, and a prefix shorter than three units ends the loop at its
    // terminator.
    for (int i = 0; prefix != nullptr && i < 3 && prefix[i] != 0; ++i)
        name += prefix[i];
    wchar_t digits[16];
    std::swprintf(digits, 16, L"%X.TMP", number & 0xFFFFu);
    return name + digits;
}

} // namespace

std::string KVTPlatform::NativePath(std::wstring_view path)
{
    return KVTCore::KVTStringToNativeName(KVTCore::KVTString(std::wstring(path).c_str()));
}

std::wstring KVTPlatform::WidePath(std::string_view bytes)
{
    const KVTCore::KVTString text = KVTCore::KVTStringFromNativeName(bytes);
    const wchar_t* units = text;
    // A null pointer must not reach the wstring constructor, so an empty literal takes its place.
    return std::wstring(units != nullptr ? units : L"", text.unitCount());
}

std::wstring KVTPlatform::TemporaryFolderPath()
{
    std::wstring folder = KVTPlatform::WidePath(KVTCore::KVTFileSystem::TemporaryFolder());
    if (folder.empty() || folder.back() != L'/')
        folder += L'/';
    return folder;
}

// Tries each of the 65535 numbers at most once and lets open decide: O_EXCL makes testing and
// taking a name one step, so two processes cannot both get it. A taken name leads to the next
// number; any other error ends the search.
std::wstring KVTPlatform::TemporaryFileName(const std::wstring& folder, LPCWSTR prefix, std::size_t limit,
                                            UINT* made)
{
    // Registered for removal when a signal ends the process; none is made
    // once one is ending it.
    const KVTCore::KVTNamedFiles::Making making;
    if (!making) {
        SetLastError(ERROR_ACCESS_DENIED);
        return {};
    }
    const UINT first = startNumber();
    for (UINT step = 0; step < 0xFFFF; ++step) {
        // Wraps within 1 to 0xFFFF: with first 0xFFFF, step 0 gives 65534 % 65535 + 1 = 0xFFFF and
        // step 1 gives 65535 % 65535 + 1 = 1.
        const UINT number = (first + step - 1) % 0xFFFF + 1;
        const std::wstring name = nameFor(folder, prefix, number);
        // A length equal to the limit is already too long, as the terminator needs a unit. Checked
        // before open, so a refused name leaves no file behind.
        if (name.size() >= limit) {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return {};
        }
        const std::string native = KVTPlatform::NativePath(name);
        const int fd = ::open(native.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            KVTCore::KVTNamedFiles::Arm(native);
            if (made != nullptr)
                *made = number;
            return name;
        }
        if (errno != EEXIST) {
            SetLastError(static_cast<DWORD>(errorOf(errno)));
            return {};
        }
    }
    SetLastError(ERROR_ALREADY_EXISTS);
    return {};
}

// For the folder "/tmp/" (5 units) a buffer of 5 is left untouched and the answer is 6; a buffer
// of 6 is filled and the answer is 5.
DWORD GetTempPathW(DWORD units, LPWSTR out)
{
    const std::wstring folder = KVTPlatform::TemporaryFolderPath();
    if (out == nullptr || units <= folder.size())
        return static_cast<DWORD>(folder.size() + 1);
    std::memcpy(out, folder.c_str(), (folder.size() + 1) * sizeof(wchar_t));
    return static_cast<DWORD>(folder.size());
}

UINT GetTempFileNameW(LPCWSTR folder, LPCWSTR prefix, UINT unique, LPWSTR out)
{
    if (folder == nullptr || out == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const std::wstring base(folder);
    // Shared by both ways of naming: an empty name means TemporaryFileName failed, and the last
    // error it set is kept.
    auto deliver = [&](const std::wstring& name) -> bool {
        if (name.empty() || name.size() >= MAX_PATH) {
            if (!name.empty())
                SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return false;
        }
        std::memcpy(out, name.c_str(), (name.size() + 1) * sizeof(wchar_t));
        return true;
    };
    if (unique != 0)
        return deliver(nameFor(base, prefix, unique)) ? (unique & 0xFFFFu) : 0;
    UINT number = 0;
    return deliver(KVTPlatform::TemporaryFileName(base, prefix, MAX_PATH, &number)) ? number : 0;
}

BOOL DeleteFileW(LPCWSTR path)
{
    if (path == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::string native = KVTPlatform::NativePath(path);
    // Removed and unregistered as one, for a signal's removal: between the
    // two another process may make the name again. (Refused, the process is
    // ending: the name is unregistered all the same.)
    const KVTCore::KVTNamedFiles::Making removing;
    const int removed = ::unlink(native.c_str());
    // Saved at once, because the calls that follow could change errno before it is reported.
    const int error = errno;
    // Gone, or never made (a name derived from a reserved one): either way
    // no longer the signals' to remove.
    if (removed == 0 || error == ENOENT)
        KVTCore::KVTNamedFiles::Forget(native);
    if (removed != 0) {
        SetLastError(static_cast<DWORD>(errorOf(error)));
        return FALSE;
    }
    return TRUE;
}

// Gathers the first failure of reading, writing or the work file in `failure` and commits only
// while that is still 0. The source descriptor is closed on both outcomes, after the work file has
// gone out of scope.
BOOL CopyFileW(LPCWSTR from, LPCWSTR to, BOOL failIfExists)
{
    if (from == nullptr || to == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::string source = KVTPlatform::NativePath(from);
    const std::string target = KVTPlatform::NativePath(to);
    // Only a regular file is copied; a FIFO is not waited on.
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat status {};
    // Tested in this order so that after a failed open errno is still open's own: fstat is not
    // reached then.
    if (in < 0 || ::fstat(in, &status) != 0 || !S_ISREG(status.st_mode)) {
        SetLastError(static_cast<DWORD>(in < 0 ? errorOf(errno) : ERROR_ACCESS_DENIED));
        if (in >= 0)
            ::close(in);
        return FALSE;
    }
    // The copy is a work file: in place only when whole, refused (not
    // replaced) where the target is no regular file.
    int failure = 0;
    try {
        KVTCore::KVTWorkFile work(KVTCore::KVTFile(target.c_str()), failIfExists
                                                                        ? KVTCore::KVTWorkFile::Existing::Refuse
                                                                        : KVTCore::KVTWorkFile::Existing::Replace);
        char block[65536];
        for (;;) {
            const ssize_t got = ::read(in, block, sizeof block);
            if (got == 0)
                break;
            if (got < 0) {
                if (errno == EINTR)
                    continue;
                failure = errno;
                break;
            }
            // write may take less than it is offered, so the rest follows from `done`: if 40000 of
            // 65536 bytes were taken, the next call gets 25536. After EINTR the same bytes are
            // offered again.
            for (ssize_t done = 0; done < got && failure == 0;) {
                const ssize_t put = ::write(work.descriptor(), block + done, static_cast<std::size_t>(got - done));
                if (put < 0 && errno != EINTR)
                    failure = errno;
                else if (put > 0)
                    done += put;
            }
            if (failure != 0)
                break;
        }
        if (failure == 0)
            work.commit();
    } catch (const KVTCore::KVTException&) {
        failure = KVTCore::KVTWorkFile::LastError();
    } catch (const std::bad_alloc&) {
        failure = ENOMEM;
    }
    ::close(in);
    if (failure != 0) {
        // EEXIST is singled out because errorOf would turn it into ERROR_INVALID_PARAMETER.
        SetLastError(static_cast<DWORD>(failure == EEXIST ? ERROR_ALREADY_EXISTS : errorOf(failure)));
        return FALSE;
    }
    return TRUE;
}
