/*
 * Implements a codec's file on a POSIX descriptor, opened for reading, created exclusively, or
 * borrowed from a work file that commit puts in place. Opening closes whatever the object held
 * before, and close undoes each of the three ways. Reads and writes name their offset, so they
 * share no file position. The open count, the read statistics and the test faults are process-wide
 * atomics, while the last error and the replace setting belong to the thread.
 */
#include "tegula/platform/CodecFile.h"

#include "tegula/platform/PositionedIO.h"

#include "kvtcore/Exception.h"
#include "kvtcore/File.h"
#include "kvtcore/WorkFile.h"

#include <atomic>
#include <cerrno>
#include <string>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace Tegula {

namespace {

std::atomic<int> gOpenCount{0};
std::atomic<int> gWriteRefusals{0};
std::atomic<int> gShortWrites{0};
std::atomic<std::uint64_t> gBytesRead{0};
std::atomic<std::uint64_t> gReadCalls{0};

thread_local int tLastError = 0;
thread_local bool tReplaceTargets = false;

// Answers false so that a failing path can record and return in one step; it must run before
// another call changes errno.
bool failed() noexcept
{
    tLastError = errno;
    return false;
}

char* copyText(const std::string& text) noexcept
{
    char* copy = new (std::nothrow) char[text.size() + 1];
    if (copy)
        std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

// Takes one from the counter without going below zero. A failed exchange reloads `value`, so the
// loop tests the current count again. Starting from 2, two calls answer true and the third false.
bool takeOne(std::atomic<int>& counter) noexcept
{
    int value = counter.load();
    while (value > 0 && !counter.compare_exchange_weak(value, value - 1)) {
    }
    return value > 0;
}

} // namespace

int openRegularFile(const std::string& path) noexcept
{
    // Without O_NONBLOCK opening a FIFO waits for a writer.
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (descriptor < 0)
        return -1;
    struct stat status {};
    const int flags = fcntl(descriptor, F_GETFL);
    // The type is checked on the open descriptor, not the path, so it is the opened file that is
    // judged. O_NONBLOCK was needed only for opening and is cleared before the descriptor is
    // handed out.
    if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode) || flags < 0 ||
        fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        ::close(descriptor);
        return -1;
    }
    return descriptor;
}

std::FILE* openRegularStream(const std::string& path) noexcept
{
    const int descriptor = openRegularFile(path);
    if (descriptor < 0)
        return nullptr;
    // fdopen takes over the descriptor only when it succeeds; after a failure it must still be
    // closed here.
    std::FILE* stream = fdopen(descriptor, "rb");
    if (!stream)
        ::close(descriptor);
    return stream;
}

bool CodecFile::openForReading(const FileSpecifier& file)
{
    close();
    std::string path;
    if (!systemPath(file, path))
        return false;
    const int descriptor = openRegularFile(path);
    if (descriptor < 0)
        return false;
    _descriptor = descriptor;
    ++gOpenCount;
    return true;
}

bool CodecFile::createExclusive(const FileSpecifier& file, bool deleteOnClose)
{
    close();
    std::string path;
    if (!systemPath(file, path))
        return false;
    char* copy = nullptr;
    if (deleteOnClose) {
        // Copied before the file is created, so running out of memory leaves no file behind.
        copy = copyText(path);
        if (!copy)
            return false;
    }
    // O_EXCL refuses an existing path, so a later delete on close removes a file this call made.
    const int descriptor = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (descriptor < 0) {
        delete[] copy;
        return failed();
    }
    _descriptor = descriptor;
    _deletePath = copy;
    ++gOpenCount;
    return true;
}

bool CodecFile::createWork(const FileSpecifier& file)
{
    return createWork(file, tReplaceTargets);
}

bool CodecFile::createWork(const FileSpecifier& file, bool replace)
{
    close();
    std::string path;
    if (!systemPath(file, path))
        return false;
    try {
        // _work is assigned only if the constructor returns, so after an exception the object is
        // simply closed.
        _work = new KVTCore::KVTWorkFile(KVTCore::KVTFile(path.c_str()),
                                         replace ? KVTCore::KVTWorkFile::Existing::Replace
                                                 : KVTCore::KVTWorkFile::Existing::Refuse);
    } catch (const KVTCore::KVTException&) {
        tLastError = KVTCore::KVTWorkFile::LastError();
        return false;
    } catch (const std::bad_alloc&) {
        tLastError = ENOMEM;
        return false;
    }
    // Borrowed: the descriptor belongs to _work, which is why close deletes the work file instead
    // of closing the number itself.
    _descriptor = _work->descriptor();
    ++gOpenCount;
    return true;
}

bool CodecFile::commit()
{
    if (_descriptor < 0 || !_work)
        return false;
    try {
        // Synced before the commit, so the contents are written out before the file takes the
        // target's name. If either step throws, the object stays open and close still discards the
        // work file.
        _work->sync();
        _work->commit();
    } catch (const KVTCore::KVTException&) {
        tLastError = KVTCore::KVTWorkFile::LastError();
        return false;
    }
    // In place: its descriptor went with it.
    delete _work;
    _work = nullptr;
    // Marks the object closed, so the destructor does not touch the descriptor again.
    _descriptor = -1;
    --gOpenCount;
    return true;
}

std::FILE* CodecFile::openWorkStream()
{
    if (_descriptor < 0 || !_work)
        return nullptr;
    // The stream gets a duplicate, so closing it leaves the work file's own descriptor open for
    // commit.
    const int copy = ::fcntl(_descriptor, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) {
        failed();
        return nullptr;
    }
    std::FILE* stream = fdopen(copy, "w+b");
    if (!stream) {
        // Recorded before the close below, which may change errno.
        failed();
        ::close(copy);
        return nullptr;
    }
    // Counted separately; closeStdioFile takes it back, whereas a plain fclose would leave the
    // count one too high.
    ++gOpenCount;
    return stream;
}

void CodecFile::replaceTargets(bool replace) noexcept
{
    tReplaceTargets = replace;
}

int CodecFile::lastError() noexcept
{
    return tLastError;
}

void CodecFile::keep() noexcept
{
    // With the path gone, close skips the unlink.
    delete[] _deletePath;
    _deletePath = nullptr;
}

void CodecFile::close() noexcept
{
    // Makes repeated calls harmless. Nothing is leaked, since _work and _deletePath are set only
    // while a descriptor is open.
    if (_descriptor < 0)
        return;
    if (_work) {
        delete _work; // closes the descriptor, removing what was not put in place
        _work = nullptr;
    } else {
        ::close(_descriptor);
    }
    _descriptor = -1;
    --gOpenCount;
    if (_deletePath) {
        ::unlink(_deletePath);
        delete[] _deletePath;
        _deletePath = nullptr;
    }
}

std::int64_t CodecFile::size() const noexcept
{
    struct stat status {};
    return _descriptor >= 0 && fstat(_descriptor, &status) == 0 ? static_cast<std::int64_t>(status.st_size) : -1;
}

std::size_t CodecFile::readSome(std::int64_t offset, void* buffer, std::size_t count) const
{
    if (_descriptor < 0 || offset < 0)
        return 0;
    int error = 0;
    const std::size_t got = Platform::transferAt(_descriptor, false, buffer, count, offset, error);
    // Relaxed order is enough, because these are plain statistics that no other data depends on.
    gReadCalls.fetch_add(1, std::memory_order_relaxed);
    gBytesRead.fetch_add(got, std::memory_order_relaxed);
    return got;
}

bool CodecFile::readAt(std::int64_t offset, void* buffer, std::size_t count) const
{
    // A partial read counts as failure, though the bytes that did arrive are already in the
    // buffer.
    return readSome(offset, buffer, count) == count;
}

bool CodecFile::writeAt(std::int64_t offset, const void* buffer, std::size_t count)
{
    if (_descriptor < 0 || offset < 0 || takeOne(gWriteRefusals))
        return false;
    // With a short write pending, a count of 10 becomes 9; the transfer then moves 9, which is not
    // 10, and the write fails as on a full disk.
    const std::size_t wanted = takeOne(gShortWrites) && count > 0 ? count - 1 : count;
    int error = 0;
    if (Platform::transferAt(_descriptor, true, const_cast<void*>(buffer), wanted, offset, error) == count)
        return true;
    // A transfer that stopped short without an error number is reported as no space left.
    errno = error ? error : ENOSPC;
    return failed();
}

int CodecFile::openCount() noexcept
{
    return gOpenCount.load();
}

std::uint64_t CodecFile::bytesRead() noexcept
{
    return gBytesRead.load(std::memory_order_relaxed);
}

std::uint64_t CodecFile::readCalls() noexcept
{
    return gReadCalls.load(std::memory_order_relaxed);
}

void CodecFile::setWriteFaults(int refusals, int shortWrites) noexcept
{
    gWriteRefusals.store(refusals);
    gShortWrites.store(shortWrites);
}

bool canCreateFile(const FileSpecifier& file)
{
    // The probe's destructor removes the file again. An existing file makes the answer false and
    // is left untouched.
    CodecFile probe;
    return probe.createExclusive(file, true);
}

std::FILE* openStdioFile(const FileSpecifier& file)
{
    std::string path;
    if (!systemPath(file, path))
        return nullptr;
    std::FILE* stream = openRegularStream(path);
    if (!stream)
        return nullptr;
    ++gOpenCount;
    return stream;
}

void closeStdioFile(std::FILE* stream) noexcept
{
    if (!stream)
        return;
    std::fclose(stream);
    --gOpenCount;
}

} // namespace Tegula
