/*
 * Keeps the pages of row-organised page sets in temporary files and lends jobs their buffers from
 * a heap of limited size. A page address carries a row and a column; a row gets one file block on
 * its first write and loses it when its last reference is released. Requests are cut into runs
 * within a row, and a run that uses a job's buffer A may be read ahead or written behind through
 * buffer B. _storeLock guards page sets and files, _bufferLock the heaps, and the lock of _jobs
 * the job table and the buffer swaps.
 */
#include "tegula/PagingManager.h"

#include "tegula/DataBuffer.h"
#include "tegula/Exception.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <utility>

namespace Tegula {

namespace {

// The longest pause in acquireBuffer between two tries for memory.
constexpr unsigned kMemoryWaitMs = 50;

// The low 32 bits of an address are the row and the high 32 bits the column: 0x0000000200000005 is
// row 5, column 2. Either half can come out negative, so the range is checked where the values are
// used.
int rowOf(std::int64_t address) noexcept
{
    return static_cast<int>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(address)));
}

int columnOf(std::int64_t address) noexcept
{
    return static_cast<int>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(address) >> 32));
}

// Copies a slot's description (not its buffer nor its ticket).
void describe(ReadAheadRecord::Slot& to, const ReadAheadRecord::Slot& from)
{
    to.row = from.row;
    to.firstColumn = from.firstColumn;
    to.pageCount = from.pageCount;
    to.fileIndex = from.fileIndex;
}

} // namespace

// Up to OperationsInFlight operations, then waits for them; a refused or
// failed operation fails the batch.
class TemporaryPagingAndJobManager::Batch {
public:
    Batch(RunTimeInterface* runTime, bool writing) : _runTime(runTime), _writing(writing) {}
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;
    // Waits even when an exception leaves the scope, because operations already started still use
    // the caller's buffer.
    ~Batch() { drain(); }

    void add(FileIOTicket* ticket)
    {
        // A refused ticket is not stored, so drain neither waits for it nor releases it.
        if (!ticket || ticket->status() == FileIOTicket::Released) {
            _failed = true;
            return;
        }
        _tickets[_count++] = ticket;
        if (_count == OperationsInFlight)
            drain();
    }
    void fail() noexcept { _failed = true; }
    void drain() noexcept
    {
        // The loop goes on after a failure, so that each stored ticket is waited for and released.
        for (int i = 0; i < _count; ++i) {
            if (!_tickets[i]->wait())
                _failed = true;
            _runTime->releaseTicket(_tickets[i]);
        }
        _count = 0;
    }
    // Errors surface only here, as the destructor waits without raising. By the time this raises,
    // no operation of the batch is running any more.
    void finish()
    {
        drain();
        if (!_failed)
            return;
        if (_writing)
            raise<FileIOException>("Paging file write error", 12);
        raise<FileIOException>("Paging file read error", 11);
    }

private:
    RunTimeInterface* _runTime;
    bool _writing;
    bool _failed = false;
    int _count = 0;
    FileIOTicket* _tickets[OperationsInFlight] = {};
};

TemporaryPagingAndJobManager::TemporaryPagingAndJobManager(RunTimeInterface* runTime) : _runTime(runTime)
{
    _files = new (std::nothrow) TemporaryPagingFile*[PagingFileGrowth];
    if (_files)
        _fileCapacity = PagingFileGrowth;
    _bufferLock = _runTime->createMutexLock();
    _storeLock = _runTime->createMutexLock();
    _memoryReleased = _runTime->createEvent();
    if (_memoryReleased)
        _memoryReleased->set(false);
}

TemporaryPagingAndJobManager::~TemporaryPagingAndJobManager()
{
    for (int i = 0; i < _fileCount; ++i)
        delete _files[i];
    delete[] _files;
    for (int i = 0; i < _storeCount; ++i)
        delete[] _stores[i].rows;
    delete[] _stores;
    _jobs.lock();
    while (_jobs.count() > 0) {
        auto* record = static_cast<ReadAheadRecord*>(_jobs.at(0));
        _jobs.removeValue(record);
        _finish(record->a);
        _finish(record->b);
        delete record;
    }
    _jobs.unlock();
    delete _bufferLock;
    delete _storeLock;
    delete _memoryReleased;
    delete _heap;
    // These heaps were replaced while blocks of theirs were still lent. Buffers still held by the
    // records go with their heaps and are not given back one by one.
    for (Heap* heap : _retiredHeaps)
        delete heap;
}

// The heap is left out of the test, since it is made only on first use.
bool TemporaryPagingAndJobManager::isValid() const noexcept
{
    return _files && _bufferLock && _storeLock && _memoryReleased;
}

// Paging files --------------------------------------------------------------

bool TemporaryPagingAndJobManager::addPagingFile(const FileSpecifier& file, std::int64_t size, int& index)
{
    index = -1;
    if (size == 0) {
        // Size 0 takes three quarters of the free space: 1000 bytes free give 1000 - 250 = 750.
        // With no space free the size stays 0, and the new file reports NoDiskSpace.
        const std::int64_t free = std::max<std::int64_t>(_runTime->availableDiskSpace(file.path()), 0);
        size = free + static_cast<std::int64_t>(static_cast<double>(free) * -0.25);
    }
    auto* paging = new (std::nothrow) TemporaryPagingFile(_runTime, file, size);
    // The exceptions are thrown as pointers, so whoever catches one deletes it, as _lend does.
    if (!paging)
        throw new TemporaryFilePagingSystemException(AsciiStringBuffer("TemporaryPagingFile"),
                                                     TemporaryPagingFile::NoMemory);
    if (paging->failure() != TemporaryPagingFile::NoFailure) {
        const int reason = paging->failure();
        delete paging;
        throw new TemporaryFilePagingSystemException(AsciiStringBuffer("TemporaryPagingFile"), reason);
    }
    MutexHold hold(_storeLock);
    if (_fileCount == _fileCapacity) {
        auto* grown = new (std::nothrow) TemporaryPagingFile*[static_cast<std::size_t>(_fileCapacity) + PagingFileGrowth];
        if (!grown) {
            delete paging;
            throw new TemporaryFilePagingSystemException(AsciiStringBuffer("TemporaryPagingFile"),
                                                         TemporaryPagingFile::NoMemory);
        }
        for (int i = 0; i < _fileCount; ++i)
            grown[i] = _files[i];
        delete[] _files;
        _files = grown;
        _fileCapacity += PagingFileGrowth;
    }
    // Files are only appended and live until the destructor, so the file index kept in a row
    // record and the pointers returned by pagingFile stay valid until then.
    index = _fileCount;
    _files[_fileCount++] = paging;
    return true;
}

bool TemporaryPagingAndJobManager::setPagingFileLimit(int index, std::int64_t size)
{
    MutexHold hold(_storeLock);
    return index >= 0 && index < _fileCount && _files[index]->setLimit(size);
}

PagingFileProvider* TemporaryPagingAndJobManager::setPagingFileProvider(PagingFileProvider* provider)
{
    MutexHold hold(_storeLock);
    return std::exchange(_provider, provider);
}

int TemporaryPagingAndJobManager::setPagingOption(int value)
{
    return std::exchange(_pagingOption, value);
}

int TemporaryPagingAndJobManager::pagingFileCount() const
{
    MutexHold hold(_storeLock);
    return _fileCount;
}

TemporaryPagingFile* TemporaryPagingAndJobManager::pagingFile(int index) const
{
    MutexHold hold(_storeLock);
    return index >= 0 && index < _fileCount ? _files[index] : nullptr;
}

// Stores ----------------------------------------------------------------------

TemporaryPagingAndJobManager::StoreRecord* TemporaryPagingAndJobManager::_store(std::int64_t pageSet) const
{
    // A page set's handle is its index in _stores, and a negative rowCount marks a free slot. The
    // pointer returned may be used only while _storeLock is held, because createPageSet can move
    // the array.
    if (pageSet < 0 || pageSet >= _storeCount || _stores[pageSet].rowCount < 0)
        return nullptr;
    return &_stores[pageSet];
}

std::int64_t TemporaryPagingAndJobManager::createPageSet(int rows, int pagesPerRow, int pageBytes)
{
    // A row is lent as one block with a 32-bit size, so 65536 pages of 65536 bytes, one byte above
    // the limit, are refused.
    if (rows < 1 || pagesPerRow < 1 || pageBytes < 1 ||
        std::uint64_t(pagesPerRow) * std::uint64_t(pageBytes) > 0xFFFFFFFFull ||
        std::uint64_t(rows) * sizeof(RowRecord) > std::uint64_t(bufferLimit()))
        return InvalidHandle;
    MutexHold hold(_storeLock);
    // The lowest free slot is used again, so the handle of a dropped page set can come back for a
    // new one.
    int at = 0;
    while (at < _storeCount && _stores[at].rowCount >= 0)
        ++at;
    if (at == _storeCount && _storeCount == _storeCapacity) {
        auto* grown = new (std::nothrow) StoreRecord[static_cast<std::size_t>(_storeCapacity) + StoreGrowth];
        if (!grown)
            return InvalidHandle;
        for (int i = 0; i < _storeCount; ++i)
            grown[i] = _stores[i];
        delete[] _stores;
        _stores = grown;
        _storeCapacity += StoreGrowth;
    }
    auto* rowRecords = new (std::nothrow) RowRecord[static_cast<std::size_t>(rows)];
    if (!rowRecords)
        return InvalidHandle;
    // Counted only once the row records exist, so that a failed allocation does not leave a
    // half-made store behind.
    if (at == _storeCount)
        ++_storeCount;
    _stores[at] = StoreRecord{rows, pagesPerRow, pageBytes, rowRecords, 0, 0};
    return at;
}

std::int64_t TemporaryPagingAndJobManager::pageAddress(std::int64_t pageSet, int row, int column)
{
    MutexHold hold(_storeLock);
    StoreRecord* store = _store(pageSet);
    if (!store || row < 0 || row >= store->rowCount || column < 0 || column >= store->pagesPerRow)
        return InvalidHandle;
    // Counts one use of the row and one of the page set; releasePage takes both back. No file
    // space is taken here, only at the first write.
    ++store->rows[row].references;
    ++store->references;
    return pageHandle(row, column);
}

void TemporaryPagingAndJobManager::releasePage(std::int64_t pageSet, std::int64_t address)
{
    MutexHold hold(_storeLock);
    StoreRecord* store = _store(pageSet);
    const int row = rowOf(address);
    if (!store || row < 0 || row >= store->rowCount)
        return;
    RowRecord& record = store->rows[row];
    if (record.references > 0) {
        --record.references;
        --store->references;
    }
    // References are counted per row, not per page: with two pages of a row acquired, the first
    // release keeps the block and the second frees it. The contents are lost then, and the row
    // reads as zeros until it is written again.
    if (record.references == 0 && record.onDisk) {
        _files[record.file]->free(record.block);
        record.block = -1;
        record.onDisk = false;
        record.damaged = false;
        --store->rowsHeld;
    }
    // Dropped only when nothing of it is acquired or held.
    if (store->references == 0 && store->rowsHeld == 0) {
        delete[] store->rows;
        *store = StoreRecord{};
    }
}

int TemporaryPagingAndJobManager::storesInUse() const
{
    MutexHold hold(_storeLock);
    int used = 0;
    for (int i = 0; i < _storeCount; ++i)
        used += _stores[i].rowCount >= 0;
    return used;
}

bool TemporaryPagingAndJobManager::rowHoldsBlock(std::int64_t pageSet, int row) const
{
    Place place;
    return _place(pageSet, row, place) && place.held;
}

int TemporaryPagingAndJobManager::rowReferences(std::int64_t pageSet, int row) const
{
    MutexHold hold(_storeLock);
    StoreRecord* store = _store(pageSet);
    return store && row >= 0 && row < store->rowCount ? store->rows[row].references : 0;
}

bool TemporaryPagingAndJobManager::_place(std::int64_t pageSet, int row, Place& out) const
{
    MutexHold hold(_storeLock);
    StoreRecord* store = _store(pageSet);
    if (!store)
        return false;
    // A true answer means only that the page set exists. For a row out of range just the sizes are
    // filled in, and the caller tests held or the row itself. The result is a copy, so that file
    // operations can run without _storeLock.
    out.pageBytes = store->pageBytes;
    out.pagesPerRow = store->pagesPerRow;
    out.rowCount = store->rowCount;
    if (row < 0 || row >= store->rowCount)
        return true;
    const RowRecord& record = store->rows[row];
    out.held = record.onDisk;
    out.damaged = record.damaged;
    out.fileIndex = record.file;
    out.block = record.block;
    out.file = record.onDisk ? _files[record.file] : nullptr;
    return true;
}

TemporaryPagingAndJobManager::Place TemporaryPagingAndJobManager::_lend(std::int64_t pageSet, int row,
                                                                       std::uint64_t bytesNeeded)
{
    MutexHold hold(_storeLock);
    StoreRecord* store = _store(pageSet);
    if (!store || row < 0 || row >= store->rowCount)
        raise<FileIOException>("Paging file write error", 12);
    const unsigned blockBytes = static_cast<unsigned>(std::uint64_t(store->pagesPerRow) * store->pageBytes);
    // Takes the first file with a free stretch long enough for the whole row, as a row is never
    // spread over several blocks or files.
    auto lend = [&] {
        for (int i = 0; i < _fileCount; ++i) {
            int block = -1;
            if (_files[i]->allocate(blockBytes, block)) {
                RowRecord& record = store->rows[row];
                record.file = i;
                record.block = block;
                record.firstPage = std::int64_t{store->pagesPerRow} * row;
                record.pageCount = store->pagesPerRow;
                record.onDisk = true;
                record.damaged = false;
                ++store->rowsHeld;
                return true;
            }
        }
        return false;
    };
    // onDisk is tested again under the lock, since another thread may have given the row its block
    // after the caller looked.
    if (!store->rows[row].onDisk && !lend()) {
        // One more file from the provider, then no more tries.
        FileSpecifier file;
        std::int64_t size = 0;
        int index = -1;
        bool added = false;
        if (_provider && _provider->provide(static_cast<unsigned>(std::min<std::uint64_t>(bytesNeeded, 0xFFFFFFFFu)),
                                            file, size)) {
            try {
                // addPagingFile locks _storeLock a second time, which works because the mutex is
                // recursive. If it throws, added stays false and the failure becomes error 13
                // below.
                added = addPagingFile(file, size, index);
            } catch (TemporaryFilePagingSystemException* e) {
                delete e;
            }
        }
        if (!added || !lend())
            raise<FileIOException>("No paging space", 13);
    }
    Place place;
    _place(pageSet, row, place);
    return place;
}

// Reading and writing -------------------------------------------------------

void TemporaryPagingAndJobManager::readPage(std::int64_t pageSet, std::int64_t address, void* buffer)
{
    Place place;
    // An unknown page set is no error here, unlike in writePage: the buffer is left as it was.
    if (!buffer || !_place(pageSet, rowOf(address), place))
        return;
    const int column = columnOf(address);
    auto* bytes = static_cast<unsigned char*>(buffer);
    if (!place.held || column < 0 || column >= place.pagesPerRow) {
        // A page never written reads as zeros.
        std::memset(bytes, 0, static_cast<std::size_t>(place.pageBytes));
        return;
    }
    if (place.damaged)
        raise<FileIOException>("Paging file read error", 11);
    Batch batch(_runTime, false);
    // The offset within the block cannot overflow, because createPageSet keeps a whole row within
    // 32 bits.
    batch.add(place.file->startRead(place.block, bytes, unsigned(column) * unsigned(place.pageBytes),
                                    unsigned(place.pageBytes)));
    batch.finish();
}

void TemporaryPagingAndJobManager::readPages(std::int64_t pageSet, int count, const std::int64_t* addresses,
                                             void* buffer)
{
    if (count < 1 || !addresses || !buffer)
        return;
    _readRuns(pageSet, count, addresses, static_cast<unsigned char*>(buffer));
}

void TemporaryPagingAndJobManager::_readRuns(std::int64_t pageSet, int count, const std::int64_t* addresses,
                                             unsigned char* buffer)
{
    Batch batch(_runTime, false);
    for (int i = 0; i < count;) {
        const int row = rowOf(addresses[i]);
        const int column = columnOf(addresses[i]);
        int length = 1;
        // A run is a stretch of addresses in one row with columns rising by 1, and it needs one
        // operation. Given as (row, column), the addresses (2,0), (2,1), (2,2), (3,0) make a run
        // of 3 and a run of 1.
        while (i + length < count && rowOf(addresses[i + length]) == row &&
               columnOf(addresses[i + length]) == column + length)
            ++length;
        Place place;
        // Runs started earlier are still waited for, by the batch's destructor.
        if (!_place(pageSet, row, place))
            return;
        unsigned char* at = buffer + std::int64_t{i} * place.pageBytes;
        const std::size_t runBytes = std::size_t(length) * std::size_t(place.pageBytes);
        if (!place.held || column < 0 || std::int64_t{column} + length > place.pagesPerRow) {
            std::memset(at, 0, runBytes);
        } else if (place.damaged) {
            // The remaining runs are still read before finish raises the error.
            batch.fail();
        } else {
            // Reading ahead is considered only when the whole request is a single run into the
            // buffer A of some job.
            ReadAheadRecord* record = length == count ? _recordFor(buffer) : nullptr;
            const Plan plan = record ? _readAhead(*record, pageSet, place, row, column, length) : ReadNormally;
            const unsigned runOffset = unsigned(column) * unsigned(place.pageBytes);
            if (plan != Served)
                batch.add(place.file->startRead(place.block, at, runOffset, unsigned(runBytes)));
            // The job's own read is started first, so the row it needs now is not queued behind
            // the one fetched in advance.
            if (plan == ReadThenStartAhead)
                _startAhead(*record, pageSet, runOffset, unsigned(runBytes));
        }
        i += length;
    }
    batch.finish();
}

void TemporaryPagingAndJobManager::_startAhead(ReadAheadRecord& record, std::int64_t pageSet, unsigned runOffset,
                                               unsigned runBytes)
{
    // The caller has already set b.row to the row to fetch and made sure that B has a buffer. The
    // offset and length are those of the current run, so the same columns are read from the other
    // row.
    ReadAheadRecord::Slot& b = record.b;
    Place place;
    _place(pageSet, b.row, place);
    b.store = pageSet;
    b.writing = false;
    b.ticket = place.file ? place.file->startRead(place.block, b.buffer, runOffset, runBytes) : nullptr;
    if (!b.ticket || b.ticket->status() == FileIOTicket::Released) {
        // Refused: B holds nothing, so it can never be a hit.
        b.ticket = nullptr;
        // The buffer stays in B for the moment; the next read through the record no longer
        // matches, takes the miss path of _readAhead and gives it back.
        b.row = INT_MIN;
    }
}

// record.position steers this method: Armed waits for a suitable first read, a value of 0 or more
// is the last row to fetch while B runs ahead, and Off ends reading ahead for the job. After
// Served the row is not in the buffer that the caller passed but in the one given to the job
// through execute.
TemporaryPagingAndJobManager::Plan TemporaryPagingAndJobManager::_readAhead(ReadAheadRecord& record,
                                                                          std::int64_t pageSet, const Place& place,
                                                                          int row, int column, int length)
{
    ReadAheadRecord::Slot& a = record.a;
    ReadAheadRecord::Slot& b = record.b;
    const unsigned runOffset = unsigned(column) * unsigned(place.pageBytes);
    const unsigned runBytes = unsigned(length) * unsigned(place.pageBytes);
    // A hit needs the same row, columns, length and file that B was started for, and B must hold a
    // read, not a write-behind.
    if (b.buffer && record.position >= 0 && !b.writing && b.row == row && b.firstColumn == column &&
        b.pageCount == length && b.fileIndex == place.fileIndex && record.handedOver != a.buffer) {
        // Hit: the job takes the buffer that already holds the row.
        if (!_finish(b))
            raise<FileIOException>("Paging file read error", 11);
        // _recordFor compares a.buffer under this lock, so the swap is made under it too.
        _jobs.lock();
        std::swap(a.buffer, b.buffer);
        _jobs.unlock();
        describe(a, b);
        a.ticket = nullptr;
        // The row now lies in a buffer the job does not know as its own yet, so execute passes it
        // the new address. The old buffer has become B and will be overwritten by the next read
        // ahead.
        record.job->execute(a.pageCount, a.buffer);
        const int next = row + record.step;
        Place nextPlace;
        const bool beyond = record.step > 0 ? next > record.position : next < record.position;
        if (beyond || next < 0 || next >= place.rowCount || !_place(pageSet, next, nextPlace) || !nextPlace.held ||
            nextPlace.damaged) {
            // B keeps its buffer here; the job's next read into A or removeJob gives it back.
            record.position = ReadAheadRecord::Off;
            return Served;
        }
        b.row = next;
        b.fileIndex = nextPlace.fileIndex;
        _startAhead(record, pageSet, runOffset, runBytes);
        return Served;
    }
    if (b.buffer) {
        // A miss (or a pending write-behind): B is finished and given back.
        _finish(b);
        // This must follow _finish, because the operation may use the buffer until its ticket is
        // done. If reading ahead was running it is armed again and can restart with a later read;
        // otherwise it ends in Off.
        _giveBack(b.buffer);
        record.position = record.position >= 0 ? int(ReadAheadRecord::Armed) : int(ReadAheadRecord::Off);
        return ReadNormally;
    }
    if (record.position != ReadAheadRecord::Armed)
        return ReadNormally;
    // The run has to fill the granted buffer and be at least 2 pages long. Off is final for the
    // record, since nothing below or in the miss path leads from it back to Armed.
    if (length != a.pageCount || length < 2 || record.job->unitSize() < place.pageBytes) {
        record.position = ReadAheadRecord::Off;
        return ReadNormally;
    }
    // With 5 records, step 1 and a first read of row 10, last is 14 and next is 11. A later hit on
    // row 14 finds 15 beyond the position and stops.
    const int last = row + (record.recordCount - 1) * record.step;
    const int next = row + record.step;
    record.position = last;
    Place nextPlace;
    // The allocation stands last in the condition, so when an earlier test fails there is no
    // buffer to give back.
    if (next > last || next < 0 || next >= place.rowCount || !_place(pageSet, next, nextPlace) || !nextPlace.held ||
        nextPlace.damaged || !(b.buffer = _allocateUnits(record.unitsPerRecord, place.pageBytes))) {
        record.position = ReadAheadRecord::Off;
        return ReadNormally;
    }
    // This carries over A's page count, which equals length here; the row, file and column are
    // then set for the row to fetch.
    describe(b, a);
    b.row = next;
    b.fileIndex = nextPlace.fileIndex;
    b.firstColumn = column;
    b.ticket = nullptr;
    return ReadThenStartAhead;
}

void TemporaryPagingAndJobManager::writePage(std::int64_t pageSet, std::int64_t address, const void* data)
{
    if (!data)
        return;
    const int row = rowOf(address);
    const int column = columnOf(address);
    Place place;
    if (!_place(pageSet, row, place) || row < 0 || row >= place.rowCount || column < 0 ||
        column >= place.pagesPerRow)
        raise<FileIOException>("Paging file write error", 12);
    // The first write to a row takes a block for all of its pages, not just for this one.
    if (!place.held)
        place = _lend(pageSet, row, std::uint64_t(place.pagesPerRow) * std::uint64_t(place.pageBytes));
    Batch batch(_runTime, true);
    batch.add(place.file->startWrite(place.block, data, unsigned(column) * unsigned(place.pageBytes),
                                     unsigned(place.pageBytes)));
    batch.finish();
}

void TemporaryPagingAndJobManager::writePages(std::int64_t pageSet, const std::int64_t* addresses, int count,
                                              const void* data)
{
    if (count < 1 || !addresses || !data)
        return;
    _writeRuns(pageSet, addresses, count, static_cast<const unsigned char*>(data));
}

void TemporaryPagingAndJobManager::_writeRuns(std::int64_t pageSet, const std::int64_t* addresses, int count,
                                              const unsigned char* data)
{
    Batch batch(_runTime, true);
    for (int i = 0; i < count;) {
        const int row = rowOf(addresses[i]);
        const int column = columnOf(addresses[i]);
        int length = 1;
        while (i + length < count && rowOf(addresses[i + length]) == row &&
               columnOf(addresses[i + length]) == column + length)
            ++length;
        Place place;
        // When this raises, writes started for earlier runs have been made and are still waited
        // for by the batch's destructor.
        if (!_place(pageSet, row, place) || row < 0 || row >= place.rowCount || column < 0 ||
            std::int64_t{column} + length > place.pagesPerRow)
            raise<FileIOException>("Paging file write error", 12);
        if (!place.held)
            place = _lend(pageSet, row, std::uint64_t(place.pagesPerRow) * std::uint64_t(place.pageBytes));
        // As with reads, only a request that is one single run from a job's buffer A qualifies.
        // When _writeBehind declines, the run is written straight from the caller's data and
        // finish waits for it.
        ReadAheadRecord* record = length == count ? _recordFor(data) : nullptr;
        if (!record || !_writeBehind(*record, pageSet, place, row, column, length, count))
            batch.add(place.file->startWrite(place.block, data + std::int64_t{i} * place.pageBytes,
                                             unsigned(column) * unsigned(place.pageBytes),
                                             unsigned(length) * unsigned(place.pageBytes)));
        i += length;
    }
    batch.finish();
}

bool TemporaryPagingAndJobManager::_writeBehind(ReadAheadRecord& record, std::int64_t pageSet, const Place& place,
                                                int row, int column, int length, int count)
{
    ReadAheadRecord::Slot& a = record.a;
    ReadAheadRecord::Slot& b = record.b;
    if (b.ticket) {
        // wasWrite is taken before _finish, which clears the flag. A failed write-behind is raised
        // at this later write, while a failed read ahead is ignored because its data is no longer
        // wanted.
        const bool wasWrite = b.writing;
        if (!_finish(b) && wasWrite)
            raise<FileIOException>("Paging file write error", 12);
    }
    // A buffer holding more pages than this write covers stays with the job, since the swap would
    // take the other pages away from it.
    if (a.pageCount > count)
        return false;
    if (!b.buffer && !(b.buffer = _allocateUnits(record.unitsPerRecord, place.pageBytes)))
        return false;
    // The caller's data leaves in what is now B; the job goes on in A.
    _jobs.lock();
    std::swap(a.buffer, b.buffer);
    _jobs.unlock();
    // The job is not told of the swap here; its next acquireBuffer passes it a buffer address
    // through execute.
    record.handedOver = a.buffer;
    describe(a, b);
    b.row = row;
    b.firstColumn = column;
    b.pageCount = length;
    b.fileIndex = place.fileIndex;
    b.writing = true;
    b.store = pageSet;
    b.ticket = place.file->startWrite(place.block, b.buffer, unsigned(column) * unsigned(place.pageBytes),
                                      unsigned(length) * unsigned(place.pageBytes));
    if (b.ticket->status() == FileIOTicket::Released) {
        b.ticket = nullptr;
        b.writing = false;
        raise<FileIOException>("Paging file write error", 12);
    }
    // True means started, not done. A later _finish on B learns how the write ended.
    return true;
}

bool TemporaryPagingAndJobManager::_finish(ReadAheadRecord::Slot& slot)
{
    // A slot without a ticket counts as a success, so callers need not ask whether anything was
    // started in it.
    if (!slot.ticket)
        return true;
    const bool ok = slot.ticket->wait();
    _runTime->releaseTicket(slot.ticket);
    slot.ticket = nullptr;
    if (!ok && slot.writing) {
        // Nobody is left to tell: the row's pages read as an error.
        MutexHold hold(_storeLock);
        // The page set is looked up again, because it may have been dropped while the write ran.
        // The mark makes later reads of the row raise until its block is freed.
        if (StoreRecord* store = _store(slot.store))
            if (slot.row >= 0 && slot.row < store->rowCount)
                store->rows[slot.row].damaged = true;
    }
    slot.writing = false;
    return ok;
}

// Jobs ------------------------------------------------------------------------

ReadAheadRecord* TemporaryPagingAndJobManager::_recordFor(const void* bufferA)
{
    // The buffer address alone tells which job a request belongs to. The record is used after the
    // lock is gone and lives until removeJob, so a job must not be removed while one of its reads
    // or writes is running.
    ReadAheadRecord* found = nullptr;
    _jobs.lock();
    for (int n = 0; n < _jobs.count() && !found; ++n) {
        auto* record = static_cast<ReadAheadRecord*>(_jobs.at(n));
        if (record->a.buffer == bufferA)
            found = record;
    }
    _jobs.unlock();
    return found;
}

ReadAheadRecord* TemporaryPagingAndJobManager::_recordOf(const Job* job)
{
    if (!job)
        return nullptr;
    _jobs.lock();
    auto* record = static_cast<ReadAheadRecord*>(_jobs.find(job->id()));
    _jobs.unlock();
    // The id alone is not enough: a record found under it counts only if it names this very job.
    return record && record->job == job ? record : nullptr;
}

ReadAheadRecord TemporaryPagingAndJobManager::readAheadRecord(const Job* job)
{
    ReadAheadRecord copy;
    // An unknown job is reported as Removed.
    copy.state = ReadAheadRecord::Removed;
    _jobs.lock();
    // _recordOf locks the table a second time, so the table's lock must be recursive.
    if (ReadAheadRecord* record = _recordOf(job))
        copy = *record;
    _jobs.unlock();
    return copy;
}

int TemporaryPagingAndJobManager::jobCount()
{
    _jobs.lock();
    const int count = _jobs.count();
    _jobs.unlock();
    return count;
}

Heap* TemporaryPagingAndJobManager::_ensureHeap()
{
    // The heap is made on first use with the automatic size. setReadAheadMemory locks the same
    // recursive mutex again, and the result is null when no heap could be made.
    MutexHold hold(_bufferLock);
    if (!_heap)
        setReadAheadMemory(0);
    return _heap;
}

void TemporaryPagingAndJobManager::setReadAheadMemory(int kilobytes)
{
    MutexHold hold(_bufferLock);
    // A heap with all its pages available has lent nothing and can be deleted at once.
    if (_heap) {
        // Blocks still lent stay valid until the manager goes.
        if (_heap->availablePages() == _heap->pageLimit())
            delete _heap;
        else
            _retiredHeaps.push_back(_heap);
    }
    // The division rounds down to whole heap pages. Negative amounts count as 0, which asks for
    // the automatic size.
    _heap = _runTime->createHeap(HeapPageKB, unsigned(std::max(kilobytes, 0)) / HeapPageKB);
    _heapPageLimit = _heap ? _heap->pageLimit() : 0;
}

int TemporaryPagingAndJobManager::readAheadMemoryKB()
{
    MutexHold hold(_bufferLock);
    // Multiplied in 64 bits and capped, so that a large heap does not overflow the int.
    return static_cast<int>(std::min<std::uint64_t>(std::uint64_t(_heapPageLimit) * HeapPageKB, INT_MAX));
}

void* TemporaryPagingAndJobManager::_allocateUnits(int units, int unitSize)
{
    Heap* heap = _ensureHeap();
    if (!heap || units < 1 || unitSize < 1)
        return nullptr;
    const std::uint64_t bytes = std::uint64_t(units) * std::uint64_t(unitSize);
    // Rounded up to whole heap pages: with pages of 4096 bytes, 3 units of 3000 bytes need (9000 +
    // 4095) / 4096 = 3 pages.
    const std::uint64_t pages = (bytes + heap->pageBytes() - 1) / heap->pageBytes();
    // The heap's limit bounds all job buffers together.
    MutexHold hold(_bufferLock);
    // The test and the allocation share one hold of the lock, so two jobs cannot both count on the
    // same free pages.
    if (pages > heap->availablePages())
        return nullptr;
    return heap->allocate(static_cast<unsigned>(pages));
}

void TemporaryPagingAndJobManager::_giveBack(void*& buffer)
{
    if (!buffer)
        return;
    void* block = buffer;
    {
        MutexHold hold(_bufferLock);
        if (_heap)
            _heap->free(&block);
        // The block may come from a heap that has since been replaced. The loop relies on
        // Heap::free clearing the pointer once it has taken the block.
        for (Heap* heap : _retiredHeaps)
            if (block)
                heap->free(&block);
    }
    _jobs.lock();
    buffer = nullptr;
    _jobs.unlock();
    // Wakes jobs that wait for memory in acquireBuffer.
    if (_memoryReleased)
        _memoryReleased->set(true);
}

void TemporaryPagingAndJobManager::submitJob(Job* job)
{
    if (!job)
        return;
    Size extent;
    job->extent(extent);
    auto* record = new ReadAheadRecord;
    record->job = job;
    record->recordCount = extent.width;
    record->unitsPerRecord = extent.height;
    // Reading ahead needs at least 3 records; with 1 or 2 the record starts as Off and stays so.
    record->position = record->recordCount > 2 ? ReadAheadRecord::Armed : ReadAheadRecord::Off;
    record->step = job->isDescending() ? -1 : 1;
    if (!job->jobManager())
        job->setJobManager(this);
    _jobs.lock();
    const std::int32_t id = _jobs.add(record);
    _jobs.unlock();
    job->setId(id);
}

void TemporaryPagingAndJobManager::removeJob(Job* job)
{
    _jobs.lock();
    ReadAheadRecord* record = _recordOf(job);
    // The record leaves the table first, so that the waits below run without the table's lock and
    // no other call can find it.
    if (record)
        _jobs.remove(job->id());
    _jobs.unlock();
    if (!record)
        return;
    // Operations must end before their buffers go back to the heap. A write-behind that fails here
    // raises nothing and only marks its row as damaged.
    _finish(record->a);
    _finish(record->b);
    record->state = ReadAheadRecord::Removed;
    _giveBack(record->a.buffer);
    _giveBack(record->b.buffer);
    delete record;
}

// Gives the job a buffer through execute before returning, waiting as long as needed. It tries for
// all u units first and settles for fewer, so the job must go by the granted count it is told. A
// job that was not submitted gets no call at all.
void TemporaryPagingAndJobManager::acquireBuffer(Job* job)
{
    ReadAheadRecord* record = _recordOf(job);
    if (!record)
        return;
    Heap* heap = _ensureHeap();
    const int u = std::max(record->unitsPerRecord, 1);
    const std::uint64_t b = std::uint64_t(std::max(job->unitSize(), 1));
    // If the whole heap cannot hold even one unit, the loop below would never end, so this raises
    // instead.
    if (!heap || std::uint64_t(heap->pageLimit()) * heap->pageBytes() < b)
        raise<SystemException>("Read-ahead memory too small", 3);
    auto hand = [&](void* block, int units) {
        _jobs.lock();
        record->a.buffer = block;
        _jobs.unlock();
        record->state = ReadAheadRecord::Holding;
        record->granted = record->a.pageCount = units;
        record->a.ticket = nullptr;
        job->execute(units, block);
    };
    if (record->state == ReadAheadRecord::Holding && record->a.buffer) {
        // The buffer already held is large enough and is handed out again with its contents.
        if (record->granted >= u) {
            job->execute(u, record->a.buffer);
            return;
        }
        const std::uint64_t more = std::uint64_t(heap->availablePages()) * heap->pageBytes() / b;
        // An exchange is tried only if the free pages could at least double the grant. With u 100,
        // 30 units granted and room for 40 more, n is 70; with room for 20 the buffer is given
        // back and the loop below starts afresh. The old contents are not copied.
        if (more >= std::uint64_t(record->granted)) {
            const int n = int(std::min<std::uint64_t>(std::uint64_t(record->granted) + more, std::uint64_t(u)));
            void* block = nullptr;
            int units = 0;
            {
                // Held over both steps, so that no other job can take the pages between giving
                // back and allocating.
                MutexHold hold(_bufferLock);
                _giveBack(record->a.buffer);
                if ((block = _allocateUnits(n, int(b))))
                    units = n;
                else if ((block = _allocateUnits(u, int(b))))
                    units = u;
            }
            if (block) {
                hand(block, units);
                return;
            }
        }
    }
    // Our own smaller block would only stand in the way of the whole one.
    _giveBack(record->a.buffer);
    record->granted = 0;
    for (;;) {
        // Cleared before the try, so that memory given back during the try leaves the event set
        // and the wait below ends at once.
        if (_memoryReleased)
            _memoryReleased->set(false);
        if (void* block = _allocateUnits(u, int(b))) {
            hand(block, u);
            return;
        }
        void* block = nullptr;
        int n = 0;
        {
            MutexHold hold(_bufferLock);
            // fit is the number of units the free pages could hold; the lock keeps it true until
            // the allocation.
            const std::uint64_t fit = std::uint64_t(heap->pageBytes()) * heap->availablePages() / b;
            if (fit >= 1) {
                // Steps down through fractions of u while fit is not above n. With u 100 and fit
                // 30, n goes 50, 34, 25 and stays there; with fit 5 it goes on to 12 and 10 and is
                // then cut to 5. For very small u the fractions reach 0, so at least 1 unit is
                // asked for.
                n = u / 2;
                for (int candidate : {u / 3 + 1, u / 4, u / 8, u / 10})
                    if (fit <= std::uint64_t(n))
                        n = candidate;
                if (fit <= std::uint64_t(n))
                    n = int(fit);
                n = std::max(n, 1);
                block = _allocateUnits(n, int(b));
            }
        }
        if (block) {
            hand(block, n);
            return;
        }
        // Woken when any job gives memory back; the time-out covers a
        // release that came between the try and the wait.
        if (_memoryReleased)
            _memoryReleased->wait(kMemoryWaitMs);
    }
}

void TemporaryPagingAndJobManager::releaseBuffer(Job* job)
{
    ReadAheadRecord* record = _recordOf(job);
    if (!record || !record->a.buffer)
        return;
    Heap* heap = _ensureHeap();
    const std::uint64_t b = std::uint64_t(std::max(job->unitSize(), 1));
    // The job normally keeps its buffer for the next acquireBuffer. It is given back only when
    // memory is short, with room for fewer than 5 of this job's units, and more than 2 jobs are in
    // the table. With units of 8192 bytes and 32768 bytes free the quotient is 4, so a third job
    // tips the decision.
    if (heap && std::uint64_t(heap->availablePages()) * heap->pageBytes() / b < 5 && jobCount() > 2) {
        _giveBack(record->a.buffer);
        // The state may stay Holding, because acquireBuffer also tests whether there is a buffer.
        record->granted = 0;
    }
}

} // namespace Tegula
