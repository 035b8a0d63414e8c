/*
 * Hands out byte ranges of one temporary file and starts asynchronous reads and writes on them.
 * One array holds two chains linked by index: the blocks from _head, which cover the file in
 * offset order, and the unused entries from _spare. allocate splits a free block and takes a spare
 * entry for the rest, while free joins neighbours and puts their entries back. A lent block's
 * index stays valid until it is freed, since only free blocks are joined and a grown array keeps
 * its indexes.
 */
#include "tegula/PagingFile.h"

#include <new>

namespace Tegula {

namespace {

void chainFresh(PagingBlock* entries, int from, int to)
{
    for (int i = from; i < to; ++i)
        entries[i] = PagingBlock{0, 0, i, i + 1 < to ? i + 1 : -1};
}

} // namespace

TemporaryPagingFile::TemporaryPagingFile(RunTimeInterface* runTime, const FileSpecifier& file,
                                         std::int64_t maxSize)
    : _runTime(runTime)
{
    if (maxSize < 0)
        maxSize = 0;
    if (maxSize == 0 || _runTime->availableDiskSpace(file.path()) < maxSize) {
        _failure = NoDiskSpace;
    } else {
        _fileId = _runTime->createTemporaryFile(&file);
        if (_fileId < 0) {
            _fileId = -1;
            _failure = NotCreated;
        }
    }
    // The lock and the list are still made after a failed creation, but _failure keeps the first
    // reason.
    _lock = _runTime->createMutexLock();
    if (!_lock && _failure == NoFailure)
        _failure = NoLock;
    _entries = new (std::nothrow) PagingBlock[InitialEntries];
    if (!_entries) {
        if (_failure == NoFailure)
            _failure = NoMemory;
        return;
    }
    _capacity = InitialEntries;
    chainFresh(_entries, 0, InitialEntries);
    // The whole allowed size starts as one free block in entry 0; entries 1 to 99 form the spare
    // chain.
    _entries[0] = PagingBlock{0, maxSize, 0, -1};
    _head = 0;
    _spare = 1;
}

TemporaryPagingFile::~TemporaryPagingFile()
{
    if (_fileId >= 0)
        _runTime->closeFile(_fileId);
    delete _lock;
    delete[] _entries;
}

bool TemporaryPagingFile::_grow()
{
    const int grown = _capacity + GrowthEntries;
    auto* entries = new (std::nothrow) PagingBlock[static_cast<std::size_t>(grown)];
    if (!entries)
        return false;
    for (int i = 0; i < _capacity; ++i)
        entries[i] = _entries[i];
    chainFresh(entries, _capacity, grown);
    delete[] _entries;
    _entries = entries;
    // _grow runs only when the spare chain is empty, so the new entries become the whole chain:
    // growing from 100 to 150 makes entry 100 the first spare.
    _spare = _capacity;
    _capacity = grown;
    return true;
}

bool TemporaryPagingFile::allocate(unsigned size, int& index)
{
    MutexHold hold(_lock);
    index = -1;
    // A file that was never created lends nothing: its pages would be lost.
    if (_fileId < 0 || !_entries || size == 0)
        return false;
    int at = _head;
    // First fit in file order. A lent block has a negative size, so the comparison passes over it
    // as well.
    while (at >= 0 && _entries[at].size < static_cast<std::int64_t>(size))
        at = _entries[at].next;
    if (at < 0)
        return false;
    PagingBlock& found = _entries[at];
    if (found.size == static_cast<std::int64_t>(size)) {
        found.size = -found.size;
        index = at;
        return true;
    }
    if (_spare < 0 && !_grow())
        return false;
    // The spare entry with the smallest index, unlinked where it stands.
    int best = _spare, bestBefore = -1;
    for (int before = _spare, i = _entries[_spare].next; i >= 0; before = i, i = _entries[i].next)
        if (i < best) {
            best = i;
            bestBefore = before;
        }
    if (bestBefore < 0)
        _spare = _entries[best].next;
    else
        _entries[bestBefore].next = _entries[best].next;
    // Looked up afresh, because _grow may have replaced the array that found refers to. Lending
    // 300 bytes of a free block at offset 0 with size 1000 leaves this entry at size -300 and the
    // spare entry at offset 300 with size 700.
    PagingBlock& block = _entries[at];
    PagingBlock& rest = _entries[best];
    rest.offset = block.offset + size;
    rest.size = block.size - size;
    rest.next = block.next;
    block.next = best;
    block.size = -static_cast<std::int64_t>(size);
    index = at;
    return true;
}

void TemporaryPagingFile::free(int index)
{
    MutexHold hold(_lock);
    // Only a lent block has a size below 0, so freeing the same index twice in a row changes
    // nothing the second time.
    if (!_entries || index < 0 || index >= _capacity || _entries[index].size >= 0)
        return;
    PagingBlock& block = _entries[index];
    block.size = -block.size;
    auto join = [this](PagingBlock& into, PagingBlock& joined) {
        into.size += joined.size;
        into.next = joined.next;
        joined.size = 0;
        joined.next = _spare;
        _spare = joined.index;
    };
    // The following block is joined first, so that this block's next is final when it is itself
    // joined into the one before. With 300 free, 200 lent and 500 free bytes in a row, freeing the
    // middle block makes 700 and then 1000, and two entries return to the spare chain.
    if (block.next >= 0 && _entries[block.next].size > 0)
        join(block, _entries[block.next]);
    if (index != _head) {
        int before = _head;
        while (before >= 0 && _entries[before].next != index)
            before = _entries[before].next;
        if (before >= 0 && _entries[before].size > 0)
            join(_entries[before], block);
    }
}

bool TemporaryPagingFile::setLimit(std::int64_t size)
{
    MutexHold hold(_lock);
    if (!_entries || _entries[_head].next != -1 || _entries[_head].size < 0 || size < 0)
        return false;
    _entries[_head].size = size;
    return true;
}

int TemporaryPagingFile::next(int index) const
{
    MutexHold hold(_lock);
    return _entries && index >= 0 && index < _capacity ? _entries[index].next : -1;
}

std::int64_t TemporaryPagingFile::blockOffset(int index) const
{
    MutexHold hold(_lock);
    return _entries && index >= 0 && index < _capacity ? _entries[index].offset : -1;
}

std::int64_t TemporaryPagingFile::_offsetOf(int index, unsigned offsetInBlock) const
{
    const std::int64_t offset = blockOffset(index);
    return offset < 0 ? -1 : offset + offsetInBlock;
}

FileIOTicket* TemporaryPagingFile::startRead(int index, void* buffer, unsigned offsetInBlock, unsigned bytes)
{
    // The run time takes the offset as two 32-bit halves: 0x100002000 is passed as low 0x2000 and
    // high 1.
    const std::uint64_t at = static_cast<std::uint64_t>(_offsetOf(index, offsetInBlock));
    return _runTime->readAsync(buffer, bytes, static_cast<unsigned>(at), static_cast<unsigned>(at >> 32),
                               _fileId);
}

FileIOTicket* TemporaryPagingFile::startWrite(int index, const void* buffer, unsigned offsetInBlock,
                                              unsigned bytes)
{
    const std::uint64_t at = static_cast<std::uint64_t>(_offsetOf(index, offsetInBlock));
    return _runTime->writeAsync(buffer, bytes, static_cast<unsigned>(at), static_cast<unsigned>(at >> 32),
                                _fileId);
}

std::vector<PagingBlock> TemporaryPagingFile::blocks() const
{
    MutexHold hold(_lock);
    std::vector<PagingBlock> list;
    for (int at = _entries ? _head : -1; at >= 0; at = _entries[at].next)
        list.push_back(_entries[at]);
    return list;
}

int TemporaryPagingFile::capacity() const
{
    MutexHold hold(_lock);
    return _capacity;
}

} // namespace Tegula
