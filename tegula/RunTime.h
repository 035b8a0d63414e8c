#pragma once

#include "tegula/Locks.h"
#include "tegula/StringBuffer.h"

#include <cstdint>

namespace Tegula {

// A slot of the run time's pool for one asynchronous read or write.
class FileIOTicket {
public:
    enum State : std::int32_t { Idle = 0, Completed = 1, InFlight = 2 };
    enum Status : std::int32_t { Succeeded = 0, Released = 1, Failed = 2 };

    virtual ~FileIOTicket() = default;
    virtual void* buffer() const = 0;
    // True once the operation completed in full; false for a released
    // ticket and for an operation that failed or moved fewer bytes.
    virtual bool wait(unsigned timeout) = 0;
    virtual bool wait() = 0;
    virtual std::int32_t state() const = 0;
    virtual std::int32_t status() const = 0;
    // Bytes the operation moved, and the platform's error (0 for none).
    virtual std::uint32_t transferred() const = 0;
    virtual int error() const = 0;
};

// Whole pages of committed, zero-filled memory, at most 128 blocks.
class Heap {
public:
    virtual ~Heap() = default;
    virtual void* allocate(unsigned pages, int hint) = 0;
    virtual void* allocate(unsigned pages) = 0;
    virtual void* address(void* const* block) const = 0;
    virtual void free(void** block) = 0;
    virtual unsigned availablePages() const = 0;
    virtual unsigned pageLimit() const = 0;
    virtual unsigned pageBytes() const = 0;
};

// The library's one door to the operating system.
class RunTimeInterface {
public:
    virtual ~RunTimeInterface() = default;
    virtual double hypot(double x, double y) = 0;
    virtual ReadManyWriteOneLock* createReadWriteLock() = 0;
    virtual MutexLock* createMutexLock() = 0;
    virtual Event* createEvent() = 0;
    virtual bool memoryStatus(unsigned& totalKB, unsigned& availableKB) = 0;
    virtual Heap* createHeap(unsigned pageKB, unsigned pages) = 0;
    virtual std::int64_t availableDiskSpace(const StringBuffer& path) = 0;
    virtual int openFile(const FileSpecifier* file) = 0;
    virtual int createFile(const FileSpecifier* file) = 0;
    virtual int createTemporaryFile(const FileSpecifier* file) = 0;
    virtual std::int64_t setFileSize(int id, std::int64_t size) = 0;
    virtual void closeFile(int id) = 0;
    virtual FileIOTicket* readAsync(void* buffer, unsigned bytes, unsigned offsetLow, unsigned offsetHigh,
                                    int id) = 0;
    virtual FileIOTicket* writeAsync(const void* buffer, unsigned bytes, unsigned offsetLow,
                                     unsigned offsetHigh, int id) = 0;
    virtual void releaseTicket(FileIOTicket* ticket) = 0;
    virtual void convert(const StringBuffer& source, StringBuffer& target, std::int32_t encoding) = 0;
    virtual StringBuffer& toUtf16(const StringBuffer& source, StringBuffer& target) = 0;
    virtual std::int32_t multibyteByteLength(const char* text) = 0;
    virtual void assertFailed(const char* expression, const char* file, unsigned line) = 0;
    virtual bool isLoggingEnabled() = 0;
};

// A keyed list of pointer values: ids count up from 1, newest first, and a
// removed node keeps its id for the next value added. The list locks nothing
// by itself; its mutex exists from construction.
class IdList {
public:
    explicit IdList(std::int32_t limit = 0x7FFFFFFF);
    IdList(const IdList&) = delete;
    IdList& operator=(const IdList&) = delete;
    ~IdList();

    std::int32_t add(void* value);
    void* find(std::int32_t id) const noexcept;
    void* at(std::int32_t n) const noexcept;
    void* remove(std::int32_t id) noexcept;
    bool removeValue(void* value) noexcept;
    std::int32_t count() const noexcept { return _live; }
    std::int32_t limit() const noexcept { return _limit; }
    void lock();
    void unlock();

private:
    struct Node {
        void* value;
        std::int32_t id;
        Node* next;
        Node* previous;
    };
    Node* _findNode(std::int32_t id) const noexcept;
    void _unlink(Node* node) noexcept;

    Node* _head = nullptr;
    Node* _recycled = nullptr;
    std::int32_t _live = 0;
    std::int32_t _recycledCount = 0;
    std::int32_t _limit;
    std::int32_t _lastId = 0;
    MutexLock* _lock;
};

} // namespace Tegula
