#pragma once

#include "tegula/Job.h"
#include "tegula/PagingFile.h"
#include "tegula/PagingSystem.h"
#include "tegula/RunTime.h"

#include <cstdint>
#include <vector>

namespace Tegula {

// What the manager keeps for one submitted job: the buffer it holds (A) and
// the second buffer that reads ahead or writes behind (B).
struct ReadAheadRecord {
    struct Slot {
        void* buffer = nullptr;
        int row = 0;
        int firstColumn = 0;
        int pageCount = 0;
        int fileIndex = 0;
        FileIOTicket* ticket = nullptr;
        bool writing = false;
        std::int64_t store = -1; // of a pending write-behind
    };
    enum State : int { Removed = 0, Submitted = 1, Holding = 2 };
    enum Position : int { Armed = -1, Off = -2 };

    Slot a;
    Slot b;
    void* handedOver = nullptr; // the buffer write-behind last handed over
    int granted = 0;
    int recordCount = 0;
    int unitsPerRecord = 0;
    int position = Off; // Armed, Off, or the last row of the walk
    int step = 1;
    int state = Submitted;
    Job* job = nullptr;
};

// The session's paging system over temporary paging files (one block per row
// of pages) and its job manager, lending jobs memory from a page heap and
// reading a job's next row ahead into a second buffer. It starts no thread;
// every asynchronous operation is finished by the thread that started it.
//
// Page set: the store's index; page address: row in the low word, column in
// the high word. Reads and writes that fail throw FileIOException "Paging
// file read error" (11) or "Paging file write error" (12); a row that no
// file (nor the provider) can hold throws "No paging space" (13).
class TemporaryPagingAndJobManager : public TemporaryFilePagingSystemInterface, public JobManager {
public:
    static constexpr int PagingFileGrowth = 5;
    static constexpr int StoreGrowth = 64;
    static constexpr int OperationsInFlight = 100;
    static constexpr unsigned HeapPageKB = 16;

    explicit TemporaryPagingAndJobManager(RunTimeInterface* runTime);
    TemporaryPagingAndJobManager(const TemporaryPagingAndJobManager&) = delete;
    TemporaryPagingAndJobManager& operator=(const TemporaryPagingAndJobManager&) = delete;
    ~TemporaryPagingAndJobManager() override;

    // False when the run time made no lock or event.
    bool isValid() const noexcept;

    bool isWritable(std::int64_t pageSet) override { return pageSet != InvalidHandle; }
    std::int64_t invalidPageSet() override { return InvalidHandle; }
    bool isInvalidPageSet(std::int64_t pageSet) override { return pageSet == InvalidHandle; }
    std::int64_t createPageSet(int rows, int pagesPerRow, int pageBytes) override;
    std::int64_t pageAddress(std::int64_t pageSet, int row, int column) override;
    void releasePage(std::int64_t pageSet, std::int64_t address) override;
    void readPage(std::int64_t pageSet, std::int64_t address, void* buffer) override;
    void readPages(std::int64_t pageSet, int count, const std::int64_t* addresses, void* buffer) override;
    void writePage(std::int64_t pageSet, std::int64_t address, const void* data) override;
    void writePages(std::int64_t pageSet, const std::int64_t* addresses, int count, const void* data) override;
    bool addPagingFile(const FileSpecifier& file, std::int64_t size, int& index) override;
    bool setPagingFileLimit(int index, std::int64_t size) override;
    PagingFileProvider* setPagingFileProvider(PagingFileProvider* provider) override;

    void setReadAheadMemory(int kilobytes) override;
    int readAheadMemoryKB() override;
    void submitJob(Job* job) override;
    void removeJob(Job* job) override;
    void acquireBuffer(Job* job) override;
    void releaseBuffer(Job* job) override;

    // The session's paging option: kept, with no effect on paging.
    int setPagingOption(int value);
    int pagingOption() const noexcept { return _pagingOption; }

    static std::int64_t pageHandle(int row, int column) noexcept
    {
        return static_cast<std::int64_t>(static_cast<std::uint64_t>(static_cast<std::uint32_t>(row)) |
                                         (static_cast<std::uint64_t>(static_cast<std::uint32_t>(column)) << 32));
    }

    // Inspection.
    int pagingFileCount() const;
    TemporaryPagingFile* pagingFile(int index) const;
    int storesInUse() const;
    bool rowHoldsBlock(std::int64_t pageSet, int row) const;
    int rowReferences(std::int64_t pageSet, int row) const;
    Heap* readAheadHeap() const noexcept { return _heap; }
    // A copy of the job's record (state Removed when it has none).
    ReadAheadRecord readAheadRecord(const Job* job);
    int jobCount();

private:
    struct RowRecord {
        std::int64_t firstPage = 0;
        std::int32_t pageCount = 0;
        std::int32_t references = 0;
        std::int32_t block = -1;
        std::int32_t file = 0;
        bool onDisk = false;
        bool damaged = false; // a write-behind of it failed unseen
    };
    struct StoreRecord {
        std::int32_t rowCount = -1;
        std::int32_t pagesPerRow = 0;
        std::int32_t pageBytes = 0;
        RowRecord* rows = nullptr;
        std::int64_t references = 0; // pages acquired and not released
        std::int32_t rowsHeld = 0;    // rows that hold a block
    };
    // Where a run of pages lies, read under the store lock.
    struct Place {
        TemporaryPagingFile* file = nullptr;
        int fileIndex = -1;
        int block = -1;
        bool held = false;
        bool damaged = false;
        std::int32_t pageBytes = 0;
        std::int32_t pagesPerRow = 0;
        std::int32_t rowCount = 0;
    };
    class Batch;

    StoreRecord* _store(std::int64_t pageSet) const;
    bool _place(std::int64_t pageSet, int row, Place& out) const;
    Place _lend(std::int64_t pageSet, int row, std::uint64_t bytesNeeded);
    void _readRuns(std::int64_t pageSet, int count, const std::int64_t* addresses, unsigned char* buffer);
    void _writeRuns(std::int64_t pageSet, const std::int64_t* addresses, int count, const unsigned char* data);
    enum Plan { Served, ReadNormally, ReadThenStartAhead };
    Plan _readAhead(ReadAheadRecord& record, std::int64_t pageSet, const Place& place, int row, int column,
                    int length);
    // Starts B's read of its row's run.
    void _startAhead(ReadAheadRecord& record, std::int64_t pageSet, unsigned runOffset, unsigned runBytes);
    bool _writeBehind(ReadAheadRecord& record, std::int64_t pageSet, const Place& place, int row, int column,
                      int length, int count);
    ReadAheadRecord* _recordFor(const void* bufferA);
    ReadAheadRecord* _recordOf(const Job* job);
    // Waits for a slot's pending operation and releases its ticket; false
    // when it failed.
    bool _finish(ReadAheadRecord::Slot& slot);
    void _finishOrThrow(ReadAheadRecord::Slot& slot);
    void* _allocateUnits(int units, int unitSize);
    void _giveBack(void*& buffer);
    Heap* _ensureHeap();

    PagingFileProvider* _provider = nullptr;
    RunTimeInterface* _runTime;
    TemporaryPagingFile** _files = nullptr;
    int _fileCapacity = 0;
    int _fileCount = 0;
    int _storeCapacity = 0;
    int _storeCount = 0;
    StoreRecord* _stores = nullptr;
    Heap* _heap = nullptr;
    unsigned _heapPageLimit = 0;
    std::vector<Heap*> _retiredHeaps; // replaced while jobs still held blocks of them
    IdList _jobs;
    MutexLock* _bufferLock = nullptr;
    MutexLock* _storeLock = nullptr;
    Event* _memoryReleased = nullptr;
    int _pagingOption = 0;
};

} // namespace Tegula
