/*
 * Backs the run-time interface with Linux calls: page heaps from mmap, files, disk and memory
 * figures, and locks. An opened file becomes a record in the id list, and later calls look its id
 * up under the list's lock. I/O is carried out inside the issuing call, which takes a ticket from
 * a fixed pool, stores the outcome in it and hands it back; the caller must release it, or the
 * pool runs dry. Test hooks under their own mutex can refuse factories, alter I/O and replace disk
 * figures.
 */
#include "tegula/platform/PosixRunTime.h"

#include "tegula/platform/PosixLocks.h"
#include "tegula/platform/PosixText.h"
#include "tegula/platform/PositionedIO.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/sysinfo.h>
#include <unistd.h>

namespace Tegula {

namespace {

constexpr long kMsdosSuperMagic = 0x4d44;

struct OpenFile {
    int descriptor;
    std::string path;
};

// Total physical memory and the address space this process may still take,
// both in KB.
void memoryKB(std::uint64_t& totalPhysical, std::uint64_t& availablePhysical, std::uint64_t& availableVirtual)
{
    struct sysinfo info {};
    totalPhysical = availablePhysical = 0;
    if (sysinfo(&info) == 0) {
        totalPhysical = (std::uint64_t{info.totalram} * info.mem_unit) >> 10;
        availablePhysical = (std::uint64_t{info.freeram + info.bufferram} * info.mem_unit) >> 10;
    }
    availableVirtual = (std::uint64_t{1} << 47) >> 10;
    struct rlimit limit {};
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        availableVirtual = std::uint64_t{limit.rlim_cur} >> 10;
}

// Turns a path into a folder whose volume can be asked, even if the file does not exist yet: a
// directory stands for itself, otherwise "/a/b.kvt" gives "/a", "/b.kvt" gives "/" and a bare
// "b.kvt" gives ".".
std::string folderOf(const std::string& path)
{
    struct stat status {};
    if (!path.empty() && stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode))
        return path;
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

} // namespace

PosixHeap* PosixHeap::create(unsigned pageKB, unsigned pages)
{
    const std::uint64_t pageBytes = std::uint64_t{pageKB} * 1024;
    const std::uint64_t granularity = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
    // pageBytes() answers in 32 bits, so 4194304 KB, exactly 2^32 bytes, is the first size too
    // large.
    if (pageBytes == 0 || pageBytes > 0xFFFFFFFFull || granularity == 0)
        return nullptr;
    // One size must be a multiple of the other: with 4096-byte system pages, 2 KB and 64 KB pass,
    // 6 KB does not.
    if (std::max(pageBytes, granularity) % std::min(pageBytes, granularity) != 0)
        return nullptr;
    return new (std::nothrow) PosixHeap(pageKB, pages);
}

PosixHeap::PosixHeap(unsigned pageKB, unsigned pages) : _pageKB(pageKB)
{
    std::uint64_t totalPhysical = 0, availablePhysical = 0, availableVirtual = 0;
    memoryKB(totalPhysical, availablePhysical, availableVirtual);
    const unsigned request = pageKB * pages;
    std::uint64_t limitKB = 0;
    // With no size requested, the heap gets 30% of physical memory or half the address space,
    // whichever is less: 16777216 KB of memory gives 5033164 KB, or 78643 pages of 64 KB.
    if (request == 0) {
        limitKB = std::min<std::uint64_t>(static_cast<std::uint64_t>(availableVirtual * 0.5),
                                          static_cast<std::uint64_t>(totalPhysical * 0.3));
    } else if (static_cast<double>(request) <= static_cast<double>(availableVirtual) * 0.75) {
        limitKB = request;
    } else {
        limitKB = std::min<std::uint64_t>(static_cast<std::uint64_t>(availableVirtual * 0.75),
                                          static_cast<std::uint64_t>(totalPhysical * 0.8));
    }
    _pageLimit = static_cast<unsigned>(std::min<std::uint64_t>(limitKB / pageKB, 0xFFFFFFFFu));
}

PosixHeap::~PosixHeap()
{
    for (Block& block : _blocks)
        if (block.address)
            munmap(block.address, std::size_t{block.pages} * pageBytes());
}

// Maps a fresh run of pages and notes it in the first empty slot. Null comes back when all 128
// slots are taken, pages is 0 or mmap fails, and then no counter has moved.
void* PosixHeap::allocate(unsigned pages, int)
{
    std::lock_guard<std::mutex> lock(_mutex);
    Block* slot = nullptr;
    for (Block& block : _blocks)
        if (!block.address) {
            slot = &block;
            break;
        }
    const std::uint64_t bytes = std::uint64_t{pages} * pageBytes();
    if (!slot || bytes == 0)
        return nullptr;
    void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED)
        return nullptr;
    *slot = {memory, pages};
    _pagesInUse += pages;
    ++_blockCount;
    return memory;
}

// Unmaps the block and nulls the caller's pointer. The address must be exactly one that allocate
// returned; any other matches no slot and leaves everything, the caller's pointer included, as it
// was.
void PosixHeap::free(void** block)
{
    if (!block || !*block)
        return;
    std::lock_guard<std::mutex> lock(_mutex);
    for (Block& entry : _blocks) {
        if (entry.address == *block) {
            munmap(entry.address, std::size_t{entry.pages} * pageBytes());
            _pagesInUse -= entry.pages;
            --_blockCount;
            entry = {};
            *block = nullptr;
            return;
        }
    }
}

unsigned PosixHeap::availablePages() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    // The comparison guards the unsigned subtraction: with a limit of 100 and 120 in use the
    // answer is 0, not 4294967276.
    return _pageLimit > _pagesInUse ? _pageLimit - _pagesInUse : 0;
}

int PosixHeap::blockCount() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _blockCount;
}

bool PosixFileIOTicket::wait(unsigned)
{
    // Operations complete when they are issued; the wait only reads the outcome.
    if (_status == Released)
        return false;
    // _issue leaves the state InFlight though the transfer is over; the first wait moves it to
    // Completed, for a failed transfer too.
    _state = Completed;
    return _status == Succeeded;
}

namespace {
std::atomic<int> gRefusalsForNextRunTime{0};
} // namespace

namespace {
std::mutex gNextRunTimeMutex;
std::function<void(PosixRunTime&)> gNextRunTimeSetup;
} // namespace

// Takes over what was prepared for the next run time. The exchange and the swap empty the globals
// as they read them, so just one run time gets each setting.
PosixRunTime::PosixRunTime() : _refusedFactories(gRefusalsForNextRunTime.exchange(0))
{
    std::function<void(PosixRunTime&)> setup;
    {
        std::lock_guard<std::mutex> lock(gNextRunTimeMutex);
        setup.swap(gNextRunTimeSetup);
    }
    // Called after the mutex is given up, so a setup may itself call prepareNextRunTime without
    // deadlock.
    if (setup)
        setup(*this);
}

void PosixRunTime::prepareNextRunTime(std::function<void(PosixRunTime&)> setup)
{
    std::lock_guard<std::mutex> lock(gNextRunTimeMutex);
    gNextRunTimeSetup = std::move(setup);
}

void PosixRunTime::refuseFactoriesInNextRunTime(int count)
{
    gRefusalsForNextRunTime.store(count);
}

PosixRunTime::~PosixRunTime()
{
    _files.lock();
    while (_files.count() > 0) {
        auto* record = static_cast<OpenFile*>(_files.at(0));
        _files.removeValue(record);
        ::close(record->descriptor);
        delete record;
    }
    _files.unlock();
}

double PosixRunTime::hypot(double x, double y)
{
    return std::hypot(x, y);
}

// Decides whether the current factory call is refused, counting down first the calls to serve,
// then those to refuse. After refuseFactories(2, 1) the first call is served, the next two answer
// null and the fourth is served again.
bool PosixRunTime::_refuseFactory()
{
    std::lock_guard<std::mutex> lock(_hookMutex);
    if (_refusedFactories <= 0)
        return false;
    if (_servedBeforeRefusals > 0) {
        --_servedBeforeRefusals;
        return false;
    }
    --_refusedFactories;
    return true;
}

ReadManyWriteOneLock* PosixRunTime::createReadWriteLock()
{
    return _refuseFactory() ? nullptr : new (std::nothrow) PosixReadWriteLock;
}

MutexLock* PosixRunTime::createMutexLock()
{
    return _refuseFactory() ? nullptr : new (std::nothrow) PosixMutexLock;
}

Event* PosixRunTime::createEvent()
{
    return _refuseFactory() ? nullptr : new (std::nothrow) PosixEvent;
}

bool PosixRunTime::memoryStatus(unsigned& totalKB, unsigned& availableKB)
{
    std::uint64_t totalPhysical = 0, availablePhysical = 0, availableVirtual = 0;
    memoryKB(totalPhysical, availablePhysical, availableVirtual);
    totalKB = static_cast<unsigned>(totalPhysical);
    availableKB = static_cast<unsigned>(availablePhysical);
    return true;
}

Heap* PosixRunTime::createHeap(unsigned pageKB, unsigned pages)
{
    return PosixHeap::create(pageKB, pages);
}

// Gives the free bytes of the volume holding the path, capped for FAT. Hooks answer first; a
// negative count or an empty name falls through to the system, and a failing statvfs counts as 0
// bytes.
std::int64_t PosixRunTime::availableDiskSpace(const StringBuffer& path)
{
    const std::string folder = folderOf(pathBytes(path));
    std::function<std::string(const std::string&)> nameHook;
    std::function<std::int64_t(const std::string&)> freeHook;
    {
        std::lock_guard<std::mutex> lock(_hookMutex);
        // The hooks are copied so that they run without the mutex; one that called a setter of
        // this run time would otherwise deadlock.
        nameHook = _fileSystemName;
        freeHook = _freeBytes;
    }
    std::int64_t freeBytes = freeHook ? freeHook(folder) : -1;
    if (freeBytes < 0) {
        struct statvfs volume {};
        freeBytes = statvfs(folder.c_str(), &volume) == 0
                        ? static_cast<std::int64_t>(std::uint64_t{volume.f_bavail} * volume.f_frsize)
                        : 0;
    }
    std::string name = nameHook ? nameHook(folder) : std::string();
    if (name.empty()) {
        struct statfs volume {};
        // Every FAT variant reports one type here; they all get the FAT32 cap.
        if (statfs(folder.c_str(), &volume) == 0 && volume.f_type == kMsdosSuperMagic)
            name = "FAT32";
    }
    if (!name.empty() && (name[0] == 'F' || name[0] == 'f')) {
        // The fourth character tells the variants apart: "FAT32" is capped at 4294967294 bytes,
        // "FAT16" and names of three characters or fewer at 2147483646.
        const std::int64_t cap = name.size() > 3 && name[3] == '3' ? 4294967294LL : 2147483646LL;
        return std::min(freeBytes, cap);
    }
    return freeBytes;
}

// Common path of the three open calls: opens, turns down what is no regular file, and puts the
// descriptor in the list under an id. Failures to open or check answer -1. Mode 0600 limits a
// created file to its owner; O_CLOEXEC keeps the descriptor out of programs started by exec.
int PosixRunTime::_open(const FileSpecifier* file, int flags, bool unlinkAtOnce)
{
    std::string path;
    if (!file || !systemPath(*file, path))
        return -1;
    const int descriptor = ::open(path.c_str(), flags | O_CLOEXEC, 0600);
    if (descriptor < 0)
        return -1;
    struct stat status {};
    if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(descriptor);
        return -1;
    }
    // A temporary file is nameless from the start: nothing outlives the
    // process, however it ends.
    if (unlinkAtOnce)
        ::unlink(path.c_str());
    auto* record = new OpenFile{descriptor, path};
    _files.lock();
    const int id = _files.add(record);
    _files.unlock();
    return id;
}

int PosixRunTime::openFile(const FileSpecifier* file)
{
    return _open(file, O_RDONLY, false);
}

int PosixRunTime::createFile(const FileSpecifier* file)
{
    return _open(file, O_WRONLY | O_CREAT | O_EXCL, false);
}

int PosixRunTime::createTemporaryFile(const FileSpecifier* file)
{
    // Both read and write access are asked for at once, since the unlinked file cannot be opened
    // again by name. O_NOFOLLOW fails on a symbolic link, whose target O_TRUNC would otherwise
    // empty.
    return _open(file, O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW, true);
}

// Copies the descriptor out under the list's lock, -1 for an unknown id. The number keeps nothing
// open, so a file must not be closed while another call on its id is under way.
int PosixRunTime::_descriptor(int id)
{
    _files.lock();
    auto* record = static_cast<OpenFile*>(_files.find(id));
    const int descriptor = record ? record->descriptor : -1;
    _files.unlock();
    return descriptor;
}

int PosixRunTime::openFileCount()
{
    _files.lock();
    const int count = _files.count();
    _files.unlock();
    return count;
}

// Sets the length and returns the one the file then has, read back with fstat, so a failed
// ftruncate shows as the old size. A negative size changes nothing and just asks.
std::int64_t PosixRunTime::setFileSize(int id, std::int64_t size)
{
    const int descriptor = _descriptor(id);
    if (descriptor < 0)
        return -1;
    if (size >= 0)
        (void)ftruncate(descriptor, size);
    struct stat status {};
    return fstat(descriptor, &status) == 0 ? static_cast<std::int64_t>(status.st_size) : -1;
}

void PosixRunTime::closeFile(int id)
{
    _files.lock();
    auto* record = static_cast<OpenFile*>(_files.remove(id));
    _files.unlock();
    if (!record)
        return;
    ::close(record->descriptor);
    delete record;
}

FileIOTicket* PosixRunTime::readAsync(void* buffer, unsigned bytes, unsigned offsetLow, unsigned offsetHigh,
                                      int id)
{
    return _issue(Operation::Read, buffer, bytes, (std::uint64_t{offsetHigh} << 32) | offsetLow, id);
}

FileIOTicket* PosixRunTime::writeAsync(const void* buffer, unsigned bytes, unsigned offsetLow,
                                       unsigned offsetHigh, int id)
{
    return _issue(Operation::Write, const_cast<void*>(buffer), bytes, (std::uint64_t{offsetHigh} << 32) | offsetLow,
                  id);
}

// Reserves a ticket, finds the descriptor, applies the test faults, transfers, then records the
// outcome. With all 200 tickets out it blocks without a timeout until one is released, so a lone
// thread must not hold them all and issue another. Refusals release the ticket and answer
// &_refused, whose status stays Released, so waiting on it returns false.
FileIOTicket* PosixRunTime::_issue(Operation operation, void* buffer, unsigned bytes, std::uint64_t offset, int id)
{
    PosixFileIOTicket* ticket = nullptr;
    {
        std::unique_lock<std::mutex> lock(_poolMutex);
        auto findFree = [&] {
            for (PosixFileIOTicket& candidate : _tickets)
                if (!candidate._inUse) {
                    ticket = &candidate;
                    return true;
                }
            return false;
        };
        // Any thread's release ends the wait.
        _ticketFreed.wait(lock, findFree);
        // findFree has set ticket, and the mutex is still held when the wait returns, so no other
        // thread can take the same ticket before it is marked.
        ticket->_inUse = true;
        ticket->_buffer = buffer;
        ticket->_offset = offset;
        ticket->_state = FileIOTicket::InFlight;
        ticket->_status = FileIOTicket::Succeeded;
        ticket->_transferred = 0;
        ticket->_error = 0;
    }
    const int descriptor = _descriptor(id);
    if (descriptor < 0) {
        releaseTicket(ticket);
        return &_refused;
    }
    std::size_t wanted = bytes;
    bool refused = false;
    {
        std::lock_guard<std::mutex> lock(_hookMutex);
        // A refused operation uses up neither transients nor short operations. One accepted
        // operation uses up all transients at once: 3 pending add 3 to _transientRetries.
        if (_faults.refusals > 0) {
            --_faults.refusals;
            refused = true;
        } else {
            // Transient refusals: the operation is issued again until accepted.
            for (; _faults.transients > 0; --_faults.transients)
                ++_transientRetries;
            if (_faults.shortOps > 0 && wanted > 0) {
                --_faults.shortOps;
                --wanted;
            }
        }
    }
    if (refused) {
        releaseTicket(ticket);
        return &_refused;
    }
    int error = 0;
    const std::size_t done =
        Platform::transferAt(descriptor, operation == Operation::Write, buffer, wanted, static_cast<std::int64_t>(offset), error);
    ticket->_transferred = static_cast<std::uint32_t>(done);
    // The test is against bytes, not wanted, so an injected short operation fails: 4096 asked,
    // 4095 moved, status Failed. A short transfer that brings no error code is given EIO.
    if (done != bytes) {
        ticket->_status = FileIOTicket::Failed;
        ticket->_error = error != 0 ? error : EIO;
    }
    return ticket;
}

void PosixRunTime::releaseTicket(FileIOTicket* ticket)
{
    auto* own = static_cast<PosixFileIOTicket*>(ticket);
    // _refused is shared by all refusals and has no pool slot, so releasing it must leave it
    // untouched.
    if (!own || own == &_refused)
        return;
    {
        std::lock_guard<std::mutex> lock(_poolMutex);
        own->_buffer = nullptr;
        own->_state = FileIOTicket::Idle;
        own->_status = FileIOTicket::Released;
        own->_inUse = false;
    }
    _ticketFreed.notify_all();
}

void PosixRunTime::convert(const StringBuffer& source, StringBuffer& target, std::int32_t encoding)
{
    Platform::convertText(source, target, encoding);
}

StringBuffer& PosixRunTime::toUtf16(const StringBuffer& source, StringBuffer& target)
{
    if (source.encoding() == EncodingUtf16)
        target = source;
    else
        convert(source, target, EncodingUtf16);
    return target;
}

std::int32_t PosixRunTime::multibyteByteLength(const char* text)
{
    return Platform::multibyteByteLength(text);
}

void PosixRunTime::assertFailed(const char* expression, const char* file, unsigned line)
{
    std::fprintf(stderr, "tegula: assertion failed: %s (%s:%u)\n", expression ? expression : "",
                 file ? file : "", line);
}

bool PosixRunTime::isLoggingEnabled()
{
    const char* value = std::getenv("TEGULALOGGING");
    return value && std::strlen(value) < 256 && std::strcmp(value, "1") == 0;
}

void PosixRunTime::setIoFaults(const IoFaults& faults)
{
    std::lock_guard<std::mutex> lock(_hookMutex);
    _faults = faults;
}

int PosixRunTime::transientRetries() const
{
    std::lock_guard<std::mutex> lock(_hookMutex);
    return _transientRetries;
}

void PosixRunTime::setFileSystemNameHook(std::function<std::string(const std::string&)> hook)
{
    std::lock_guard<std::mutex> lock(_hookMutex);
    _fileSystemName = std::move(hook);
}

void PosixRunTime::setFreeBytesHook(std::function<std::int64_t(const std::string&)> hook)
{
    std::lock_guard<std::mutex> lock(_hookMutex);
    _freeBytes = std::move(hook);
}

void PosixRunTime::refuseFactories(int count, int after)
{
    std::lock_guard<std::mutex> lock(_hookMutex);
    _refusedFactories = count;
    _servedBeforeRefusals = after;
}

} // namespace Tegula
