#pragma once

#include "tegula/RunTime.h"

#include <cstdint>
#include <vector>

namespace Tegula {

// A stretch of a paging file: size above 0 free, below 0 lent (-size bytes).
struct PagingBlock {
    std::int64_t offset;
    std::int64_t size;
    std::int32_t index;
    std::int32_t next;
};

// A temporary paging file and the list of blocks covering its allowed size,
// in file order without gaps. Blocks are lent and given back under the
// file's lock; neighbouring free blocks join when one is given back.
class TemporaryPagingFile {
public:
    // Why a file cannot serve (TemporaryFilePagingSystemException codes).
    enum Failure : int {
        NoFailure = -1,
        NoDiskSpace = 0, // the volume has less free space than the size asked
        NotCreated = 1,  // the run time could not create the file
        NoMemory = 2,    // the block list could not be allocated
        NoLock = 3,      // the run time made no lock
    };
    static constexpr int InitialEntries = 100;
    static constexpr int GrowthEntries = 50;

    TemporaryPagingFile(RunTimeInterface* runTime, const FileSpecifier& file, std::int64_t maxSize);
    TemporaryPagingFile(const TemporaryPagingFile&) = delete;
    TemporaryPagingFile& operator=(const TemporaryPagingFile&) = delete;
    ~TemporaryPagingFile();

    // Lends a block of exactly `size` bytes; index -1 when none is free (or
    // the file was never created).
    bool allocate(unsigned size, int& index);
    void free(int index);
    // Sets the allowed size while the file is one single block.
    bool setLimit(std::int64_t size);
    FileIOTicket* startRead(int index, void* buffer, unsigned offsetInBlock, unsigned bytes);
    FileIOTicket* startWrite(int index, const void* buffer, unsigned offsetInBlock, unsigned bytes);
    // The entry after `index` in its chain, -1 at the end.
    int next(int index) const;

    int fileId() const noexcept { return _fileId; }
    Failure failure() const noexcept { return _failure; }
    // Offset of a block in the file, -1 for an index out of range.
    std::int64_t blockOffset(int index) const;
    // The block list in file order, read under the lock.
    std::vector<PagingBlock> blocks() const;
    int capacity() const;

private:
    bool _grow();
    std::int64_t _offsetOf(int index, unsigned offsetInBlock) const;

    RunTimeInterface* _runTime;
    MutexLock* _lock = nullptr;
    int _fileId = -1;
    int _head = -1;
    int _spare = -1;
    PagingBlock* _entries = nullptr;
    int _capacity = 0;
    Failure _failure = NoFailure;
};

} // namespace Tegula
