#pragma once

#include "tegula/RunTime.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace Tegula {

// A run of committed pages from anonymous mappings, at most 128 blocks.
class PosixHeap : public Heap {
public:
    static constexpr int BlockSlots = 128;

    // Null when the page size is 0 or does not divide the system page size
    // (or the reverse).
    static PosixHeap* create(unsigned pageKB, unsigned pages);
    ~PosixHeap() override;

    void* allocate(unsigned pages, int hint) override;
    void* allocate(unsigned pages) override { return allocate(pages, -1); }
    void* address(void* const* block) const override { return block ? *block : nullptr; }
    void free(void** block) override;
    unsigned availablePages() const override;
    unsigned pageLimit() const override { return _pageLimit; }
    unsigned pageBytes() const override { return _pageKB * 1024u; }
    int blockCount() const;

private:
    PosixHeap(unsigned pageKB, unsigned pages);

    struct Block {
        void* address;
        unsigned pages;
    };
    mutable std::mutex _mutex;
    unsigned _pagesInUse = 0;
    unsigned _pageKB;
    unsigned _pageLimit = 0;
    int _blockCount = 0;
    Block _blocks[BlockSlots] = {};
};

class PosixFileIOTicket : public FileIOTicket {
public:
    void* buffer() const override { return _buffer; }
    bool wait(unsigned timeout) override;
    bool wait() override { return wait(WaitForever); }
    std::int32_t state() const override { return _state; }
    std::int32_t status() const override { return _status; }
    std::uint32_t transferred() const override { return _transferred; }
    int error() const override { return _error; }

private:
    friend class PosixRunTime;
    void* _buffer = nullptr;
    std::uint64_t _offset = 0;
    std::int32_t _state = Idle;
    std::int32_t _status = Released;
    std::uint32_t _transferred = 0;
    int _error = 0;
    bool _inUse = false;
};

// POSIX run time: files by id on descriptors, asynchronous I/O done when
// issued (the ticket keeps its outcome), heaps from anonymous mappings.
class PosixRunTime : public RunTimeInterface {
public:
    static constexpr int TicketCount = 200;

    // Faults injected into the next I/O operations, for tests.
    struct IoFaults {
        int refusals = 0;   // operations refused outright
        int transients = 0; // transient refusals before an operation is accepted
        int shortOps = 0;   // accepted operations that move one byte less
    };

    PosixRunTime();
    ~PosixRunTime() override;

    double hypot(double x, double y) override;
    ReadManyWriteOneLock* createReadWriteLock() override;
    MutexLock* createMutexLock() override;
    Event* createEvent() override;
    bool memoryStatus(unsigned& totalKB, unsigned& availableKB) override;
    Heap* createHeap(unsigned pageKB, unsigned pages) override;
    std::int64_t availableDiskSpace(const StringBuffer& path) override;
    int openFile(const FileSpecifier* file) override;
    int createFile(const FileSpecifier* file) override;
    int createTemporaryFile(const FileSpecifier* file) override;
    std::int64_t setFileSize(int id, std::int64_t size) override;
    void closeFile(int id) override;
    FileIOTicket* readAsync(void* buffer, unsigned bytes, unsigned offsetLow, unsigned offsetHigh,
                            int id) override;
    FileIOTicket* writeAsync(const void* buffer, unsigned bytes, unsigned offsetLow, unsigned offsetHigh,
                             int id) override;
    void releaseTicket(FileIOTicket* ticket) override;
    void convert(const StringBuffer& source, StringBuffer& target, std::int32_t encoding) override;
    StringBuffer& toUtf16(const StringBuffer& source, StringBuffer& target) override;
    std::int32_t multibyteByteLength(const char* text) override;
    void assertFailed(const char* expression, const char* file, unsigned line) override;
    bool isLoggingEnabled() override;

    int openFileCount();

    // Test hooks.
    void setIoFaults(const IoFaults& faults);
    int transientRetries() const;
    // Replaces the file-system name of a path's volume (empty: ask the system).
    void setFileSystemNameHook(std::function<std::string(const std::string& folder)> hook);
    // Replaces the free byte count of a path's volume (negative: ask the system).
    void setFreeBytesHook(std::function<std::int64_t(const std::string& folder)> hook);
    // Makes `count` lock and event factory calls answer null, after the next
    // `after` ones have been served.
    void refuseFactories(int count, int after = 0);
    // The same for the next run time constructed (a session's, for instance).
    static void refuseFactoriesInNextRunTime(int count);
    // Runs on the next run time constructed, before anything uses it.
    static void prepareNextRunTime(std::function<void(PosixRunTime&)> setup);

private:
    enum class Operation { Read, Write };
    FileIOTicket* _issue(Operation operation, void* buffer, unsigned bytes, std::uint64_t offset, int id);
    int _open(const FileSpecifier* file, int flags, bool unlinkAtOnce);
    int _descriptor(int id);
    bool _refuseFactory();

    std::mutex _poolMutex;
    std::condition_variable _ticketFreed;
    PosixFileIOTicket _tickets[TicketCount];
    // Handed out for refused operations: never part of the pool, so a caller
    // reading it after the refusal never sees another thread's operation.
    PosixFileIOTicket _refused;
    IdList _files;

    mutable std::mutex _hookMutex;
    IoFaults _faults;
    int _transientRetries = 0;
    int _refusedFactories = 0;
    int _servedBeforeRefusals = 0;
    std::function<std::string(const std::string&)> _fileSystemName;
    std::function<std::int64_t(const std::string&)> _freeBytes;
};

} // namespace Tegula
