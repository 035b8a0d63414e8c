/*
 * Serves the tiles of image files as page sets, turning a tile's row and column into a page
 * address and reading its pixels from the file on request. One system loads tiles through a region
 * row iterator and can keep them in a page set of its manager; the other asks the frame for a
 * whole tile at each read. In both, the page set handle is the address of a table, looked up again
 * in the system's set on each call. Callers acquire an address, read or write by it, then release
 * it; giving up the last held tile deletes the table.
 */
#include "tegula/FilePagingSystems.h"

#include "tegula/DataBuffer.h"
#include "tegula/Exception.h"
#include "tegula/FileReadDescriptor.h"
#include "tegula/ImageFileInterface.h"
#include "tegula/TileEntry.h"

#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace Tegula {

namespace {

// The handle is the table's own address as a number, and findIn reverses the casts, so a table
// must stay where it was allocated while its handle is in use.
template <class Table>
std::int64_t handleOf(Table* table) noexcept
{
    return static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(table));
}

template <class Table>
Table* findIn(std::mutex& mutex, const std::unordered_set<Table*>& tables, std::int64_t pageSet)
{
    // The lock covers the set only; each table guards its entries with its own mutex. The pointer
    // made from the handle is just compared here, and a number that matches no table gives null.
    std::lock_guard<std::mutex> lock(mutex);
    auto* table = reinterpret_cast<Table*>(static_cast<std::uintptr_t>(pageSet));
    return tables.count(table) ? table : nullptr;
}

} // namespace

// The tiles of one image file, each loaded from the file on first read.
class DelayLoadPageTable {
public:
    // A tile is held from acquire until release or take, and present once its pixels are in the
    // manager's page named by handle. Present implies held; when tiles are not kept, handle and
    // present stay at their defaults.
    struct PageEntry {
        std::int64_t handle = PagingSystemInterface::InvalidHandle;
        bool held = false;
        bool present = false;
    };

    DelayLoadPageTable(DelayLoadPageSystem& system, const FileReadDescriptor& descriptor, const TileGrid& grid,
                       Size size, bool keepLoaded)
        : _system(system), _descriptor(descriptor), _grid(grid), _size(size), _keepLoaded(keepLoaded)
    {
        _frame = _descriptor.representation().frame();
    }
    ~DelayLoadPageTable() { delete[] _entries; }

    // False when the frame cannot read regions or nothing can be allocated.
    bool prepare()
    {
        if (!_frame)
            return false;
        // Made only to learn whether the frame can read regions, then discarded; _loadRun creates
        // a new iterator for each run. A null iterator fails the cast as well.
        std::unique_ptr<RowIteratorInterface> rows(_frame->createRowIterator());
        if (!dynamic_cast<SubRegionRowIteratorInterface*>(rows.get()))
            return false;
        _entries = new (std::nothrow) PageEntry[static_cast<std::size_t>(_grid.count)];
        if (!_entries)
            return false;
        if (_keepLoaded) {
            // Same rows, columns and tile size as the file's grid, so one row and column pair
            // names the same tile in both page sets.
            _ticket = _system._manager->createPageSet(_grid.rows, _grid.columns, _grid.tileBytes);
            if (_system._manager->isInvalidPageSet(_ticket))
                return false;
        }
        return true;
    }

    bool keepsLoaded() const noexcept { return _keepLoaded; }
    std::int64_t ticket() const noexcept { return _ticket; }
    bool anyHeld() const noexcept { return _held > 0; }

    std::int64_t acquire(int row, int column)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if (row < 0 || row >= _grid.rows || column < 0 || column >= _grid.columns)
            return PagingSystemInterface::InvalidHandle;
        // Row-major index, used as the page address in later calls: with 5 columns, row 2 and
        // column 3 give 2 * 5 + 3 = 13.
        const std::int64_t index = std::int64_t{row} * _grid.columns + column;
        PageEntry& entry = _entries[index];
        // The manager is asked for a page only when the tile is not yet held. Acquiring a held
        // tile again returns the same index without counting it twice, so a single release gives
        // it up.
        if (_keepLoaded && !entry.held)
            entry.handle = _system._manager->pageAddress(_ticket, row, column);
        if (!entry.held)
            ++_held;
        entry.held = true;
        return index;
    }

    void release(std::int64_t index)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if (!_valid(index) || !_entries[index].held)
            return;
        PageEntry& entry = _entries[index];
        if (_keepLoaded)
            _system._manager->releasePage(_ticket, entry.handle);
        // Clearing the entry also forgets that pixels were present: a tile acquired anew is loaded
        // from the file again, without earlier writes. The manager's page is released first
        // because its handle is lost here.
        entry = PageEntry{};
        --_held;
    }

    // Fills one page of the buffer per address, in the order given, by cutting the list into runs:
    // present tiles come from the manager, the others from the file.
    void read(int count, const std::int64_t* addresses, unsigned char* buffer)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        for (int i = 0; i < count;) {
            // An address outside the grid yields a page of zeros, which keeps the buffer's pages
            // in step with the addresses.
            if (!_valid(addresses[i])) {
                std::memset(buffer + std::int64_t{i} * _grid.tileBytes, 0, std::size_t(_grid.tileBytes));
                ++i;
                continue;
            }
            const bool present = _entries[addresses[i]].present;
            int length = 1;
            if (present) {
                // Present tiles may lie anywhere in the grid, since their handles are passed as a
                // list.
                while (i + length < count && _valid(addresses[i + length]) && _entries[addresses[i + length]].present)
                    ++length;
                std::vector<std::int64_t> handles;
                for (int k = 0; k < length; ++k)
                    handles.push_back(_entries[addresses[i + k]].handle);
                _system._manager->readPages(_ticket, length, handles.data(), buffer + std::int64_t{i} * _grid.tileBytes);
            } else {
                const std::int64_t first = addresses[i];
                // Tiles to load must be neighbours in one tile row, because a single region covers
                // them. With 4 columns, addresses 2, 3, 4 become a run of 2 and 3 and then a run
                // of 4 alone, as 4 / 4 is already row 1.
                while (i + length < count && addresses[i + length] == first + length && _valid(first + length) &&
                       !_entries[first + length].present && (first + length) / _grid.columns == first / _grid.columns)
                    ++length;
                _loadRun(first, length, buffer + std::int64_t{i} * _grid.tileBytes);
            }
            i += length;
        }
    }

    void write(int count, const std::int64_t* addresses, const unsigned char* data)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // Without kept tiles there is no page to write to and the call does nothing; isWritable
        // tells callers beforehand.
        if (!_keepLoaded)
            return;
        std::vector<std::int64_t> handles;
        for (int i = 0; i < count; ++i) {
            if (!_valid(addresses[i]) || !_entries[addresses[i]].held)
                raise<FileIOException>("Paging file write error", 12);
            // From now on reads take this tile from the manager, so the file's pixels are not
            // loaded over the written ones while it is held.
            _entries[addresses[i]].present = true;
            handles.push_back(_entries[addresses[i]].handle);
        }
        _system._manager->writePages(_ticket, handles.data(), count, data);
    }

    // Gives up a held tile and passes on what it had. With kept tiles the caller receives the
    // manager's page handle, which is not released here; otherwise the pixels are left in work and
    // InvalidHandle is returned. A tile that was already present leaves work untouched.
    std::int64_t take(std::int64_t index, DataBuffer& work)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if (!_valid(index) || !_entries[index].held)
            return PagingSystemInterface::InvalidHandle;
        if (!_entries[index].present) {
            if (work.size() < _grid.tileBytes)
                work.resize(_grid.tileBytes);
            if (!work.data())
                raise<FileIOException>("Paging file read error", 11);
            // If the load throws, the entry stays held, as it is cleared only afterwards.
            _loadRun(index, 1, work.data());
        }
        const std::int64_t handle = _keepLoaded ? _entries[index].handle : PagingSystemInterface::InvalidHandle;
        _entries[index] = PageEntry{};
        --_held;
        return handle;
    }

private:
    bool _valid(std::int64_t index) const noexcept { return index >= 0 && index < _grid.count; }

    // Loads `n` neighbouring tiles of one tile row into the buffer, one page
    // after the other; with kept tiles they then move into their pages.
    void _loadRun(std::int64_t first, int n, unsigned char* pages)
    {
        const int r = static_cast<int>(first / _grid.columns);
        const int c = static_cast<int>(first % _grid.columns);
        // Rows that the loop below does not reach, under the image's bottom edge, keep these
        // zeros.
        std::memset(pages, 0, std::size_t(n) * std::size_t(_grid.tileBytes));
        std::unique_ptr<RowIteratorInterface> rows(_frame->createRowIterator());
        auto* region = dynamic_cast<SubRegionRowIteratorInterface*>(rows.get());
        if (!region)
            raise<FileIOException>("Paging file read error", 11);
        const int edge = _grid.edge;
        region->setRegionStart(r * edge, c * edge);
        // The end is inclusive. With edge 128, r = 1, c = 2 and n = 3, the region runs from row
        // 128, column 256 to row 255, column 639.
        region->setRegionEnd(r * edge + edge - 1, static_cast<int>(std::int64_t{c} * edge + std::int64_t{n} * edge - 1));
        int lastRow = 0, lastColumn = 0;
        // The loop goes by the end the iterator reports, not the one set: a last row of 149 with r
        // * edge = 128 gives 22 rows, k from 0 to 21.
        region->regionEnd(lastRow, lastColumn);
        region->start();
        DataBuffer row(static_cast<std::int32_t>(std::int64_t{n} * _grid.tileRowBytes));
        if (!row.data())
            raise<FileIOException>("Paging file read error", 11);
        // Counts runs, not tiles: three neighbours loaded together add 1.
        ++_system._fileLoads;
        for (int k = 0; k <= lastRow - r * edge && k < edge; ++k) {
            // Columns beyond the image's right edge read as zeros.
            std::memset(row.data(), 0, std::size_t(row.size()));
            region->readRow(row);
            // Cuts the wide row into tile rows. With 384 bytes per tile row, tile j = 1 takes
            // bytes 384 to 767, and at k = 5 they land 1920 bytes into the second page.
            for (int j = 0; j < n; ++j)
                std::memcpy(pages + std::int64_t{j} * _grid.tileBytes + std::int64_t{k} * _grid.tileRowBytes,
                            row.data() + std::int64_t{j} * _grid.tileRowBytes, std::size_t(_grid.tileRowBytes));
            region->nextRow();
        }
        region->finish();
        region->resetRegion();
        if (!_keepLoaded)
            return;
        // Page by page: the buffer may be a job's, which a multi-page write
        // would hand to write-behind.
        for (int j = 0; j < n; ++j) {
            PageEntry& entry = _entries[first + j];
            // Only acquire gives an entry a page, so a tile read without being held has nowhere to
            // be stored and is loaded again next time.
            if (!entry.held)
                continue;
            _system._manager->writePage(_ticket, entry.handle, pages + std::int64_t{j} * _grid.tileBytes);
            entry.present = true;
        }
    }

    DelayLoadPageSystem& _system;
    FileReadDescriptor _descriptor;
    // Borrowed through the descriptor; the table does not delete it.
    ReadImageFileFrameInterface* _frame = nullptr;
    TileGrid _grid;
    Size _size;
    bool _keepLoaded;
    // The manager's page set for kept tiles; stays InvalidHandle when tiles are not kept.
    std::int64_t _ticket = PagingSystemInterface::InvalidHandle;
    PageEntry* _entries = nullptr;
    // Number of held tiles, not of acquires; at 0 after a release or take the table is dropped.
    int _held = 0;
    // Acquire, release, read, write and take hold it throughout, file loading included, so they
    // run one at a time on a table.
    std::mutex _mutex;
};

DelayLoadPageSystem::~DelayLoadPageSystem()
{
    // Page sets with tiles still held end here, together with their handles.
    for (DelayLoadPageTable* table : _tables)
        delete table;
}

std::int64_t DelayLoadPageSystem::createFilePageSet(const FileReadDescriptor& descriptor, int tileClass, Size size,
                                                    int dataType, bool keepLoaded)
{
    TileGrid grid;
    // A manager is needed only for kept tiles; without them the table does not use it.
    if (!computeTileGrid(size.width, size.height, tileClass, dataType, grid) || (keepLoaded && !_manager))
        return InvalidHandle;
    auto* table = new (std::nothrow) DelayLoadPageTable(*this, descriptor, grid, size, keepLoaded);
    if (!table)
        return InvalidHandle;
    if (!table->prepare()) {
        delete table;
        return InvalidHandle;
    }
    // The table enters the set only after prepare succeeded, so a lookup cannot find one that
    // lacks its entries.
    std::lock_guard<std::mutex> lock(_tablesMutex);
    _tables.insert(table);
    return handleOf(table);
}

DelayLoadPageTable* DelayLoadPageSystem::_find(std::int64_t pageSet) const
{
    return findIn(_tablesMutex, _tables, pageSet);
}

bool DelayLoadPageSystem::isLivePageSet(std::int64_t pageSet) const
{
    return _find(pageSet) != nullptr;
}

void DelayLoadPageSystem::_dropIfUnheld(DelayLoadPageTable* table)
{
    {
        std::lock_guard<std::mutex> lock(_tablesMutex);
        // The result of erase decides who deletes: a call that finds the table already removed
        // must leave it alone.
        if (table->anyHeld() || !_tables.erase(table))
            return;
    }
    delete table;
}

bool DelayLoadPageSystem::isWritable(std::int64_t pageSet)
{
    DelayLoadPageTable* table = _find(pageSet);
    return table && table->keepsLoaded();
}

bool DelayLoadPageSystem::temporaryPageSet(std::int64_t pageSet, std::int64_t& handle)
{
    DelayLoadPageTable* table = _find(pageSet);
    // An unknown page set, or one that does not keep its tiles, gives InvalidHandle and a false
    // result.
    handle = table ? table->ticket() : InvalidHandle;
    return table && table->keepsLoaded();
}

std::int64_t DelayLoadPageSystem::pageAddress(std::int64_t pageSet, int tileRow, int tileColumn)
{
    DelayLoadPageTable* table = _find(pageSet);
    return table ? table->acquire(tileRow, tileColumn) : InvalidHandle;
}

void DelayLoadPageSystem::releasePage(std::int64_t pageSet, std::int64_t address)
{
    if (DelayLoadPageTable* table = _find(pageSet)) {
        table->release(address);
        // This may delete the table, so nothing may use it afterwards.
        _dropIfUnheld(table);
    }
}

void DelayLoadPageSystem::readPage(std::int64_t pageSet, std::int64_t address, void* buffer)
{
    readPages(pageSet, 1, &address, buffer);
}

void DelayLoadPageSystem::readPages(std::int64_t pageSet, int count, const std::int64_t* addresses, void* buffer)
{
    DelayLoadPageTable* table = _find(pageSet);
    // A null pointer or a count below 1 is passed over without an error, and the buffer keeps its
    // contents.
    if (table && count > 0 && addresses && buffer)
        table->read(count, addresses, static_cast<unsigned char*>(buffer));
}

void DelayLoadPageSystem::writePage(std::int64_t pageSet, std::int64_t address, const void* data)
{
    writePages(pageSet, &address, 1, data);
}

void DelayLoadPageSystem::writePages(std::int64_t pageSet, const std::int64_t* addresses, int count, const void* data)
{
    DelayLoadPageTable* table = _find(pageSet);
    if (table && count > 0 && addresses && data)
        table->write(count, addresses, static_cast<const unsigned char*>(data));
}

void DelayLoadPageSystem::takeLoadedPage(std::int64_t pageSet, std::int64_t address, DataBuffer& work,
                                         std::int64_t& out)
{
    // Set before the lookup, so an unknown page set also leaves a defined result.
    out = InvalidHandle;
    DelayLoadPageTable* table = _find(pageSet);
    if (!table)
        return;
    out = table->take(address, work);
    _dropIfUnheld(table);
}

// The tiles of one image file whose frame reads tiles itself.
class DirectReadPageTable {
public:
    DirectReadPageTable(const FileReadDescriptor& descriptor, const TileGrid& grid) : _descriptor(descriptor), _grid(grid)
    {
        // The cast gives null for a frame that cannot read tiles itself, and prepare then refuses
        // the table.
        _reader = dynamic_cast<DirectTileReadInterface*>(_descriptor.representation().frame());
    }
    ~DirectReadPageTable() { delete[] _inUse; }

    bool prepare()
    {
        if (!_reader)
            return false;
        // The trailing parentheses zero the flags, so all tiles start as not in use.
        _inUse = new (std::nothrow) unsigned char[static_cast<std::size_t>(_grid.count)]();
        return _inUse != nullptr;
    }
    std::int64_t acquire(int row, int column)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if (row < 0 || row >= _grid.rows || column < 0 || column >= _grid.columns)
            return PagingSystemInterface::InvalidHandle;
        const std::int64_t index = std::int64_t{row} * _grid.columns + column;
        // Adds 1 only if the tile was not yet in use, so _used counts tiles and repeated acquires
        // need just one release.
        _used += !_inUse[index];
        _inUse[index] = 1;
        return index;
    }
    void release(std::int64_t index)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // Testing the flag keeps a second release of the same tile from lowering the count again.
        if (index >= 0 && index < _grid.count && _inUse[index]) {
            _inUse[index] = 0;
            --_used;
        }
    }
    bool anyInUse()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _used > 0;
    }
    void read(int count, const std::int64_t* addresses, unsigned char* buffer)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        for (int i = 0; i < count; ++i) {
            unsigned char* page = buffer + std::int64_t{i} * _grid.tileBytes;
            const std::int64_t index = addresses[i];
            if (index < 0 || index >= _grid.count)
                std::memset(page, 0, std::size_t(_grid.tileBytes));
            else
                _reader->readTile(int(index / _grid.columns), int(index % _grid.columns), page);
        }
    }

private:
    FileReadDescriptor _descriptor;
    TileGrid _grid;
    DirectTileReadInterface* _reader = nullptr;
    unsigned char* _inUse = nullptr;
    int _used = 0;
    std::mutex _mutex;
};

DirectReadPagingSystem::~DirectReadPagingSystem()
{
    for (DirectReadPageTable* table : _tables)
        delete table;
}

std::int64_t DirectReadPagingSystem::createFilePageSet(const FileReadDescriptor& descriptor, int tileClass, Size size,
                                                       int dataType)
{
    TileGrid grid;
    if (!computeTileGrid(size.width, size.height, tileClass, dataType, grid))
        return InvalidHandle;
    auto* table = new (std::nothrow) DirectReadPageTable(descriptor, grid);
    if (!table)
        return InvalidHandle;
    if (!table->prepare()) {
        delete table;
        return InvalidHandle;
    }
    std::lock_guard<std::mutex> lock(_tablesMutex);
    _tables.insert(table);
    return handleOf(table);
}

DirectReadPageTable* DirectReadPagingSystem::_find(std::int64_t pageSet) const
{
    return findIn(_tablesMutex, _tables, pageSet);
}

bool DirectReadPagingSystem::isLivePageSet(std::int64_t pageSet) const
{
    return _find(pageSet) != nullptr;
}

std::int64_t DirectReadPagingSystem::pageAddress(std::int64_t pageSet, int tileRow, int tileColumn)
{
    DirectReadPageTable* table = _find(pageSet);
    return table ? table->acquire(tileRow, tileColumn) : InvalidHandle;
}

void DirectReadPagingSystem::releasePage(std::int64_t pageSet, std::int64_t address)
{
    DirectReadPageTable* table = _find(pageSet);
    if (!table)
        return;
    table->release(address);
    // The page set lasts as long as some tile is in use; the release that leaves none removes the
    // table from the set and then deletes it outside the lock.
    if (table->anyInUse())
        return;
    {
        std::lock_guard<std::mutex> lock(_tablesMutex);
        if (!_tables.erase(table))
            return;
    }
    delete table;
}

void DirectReadPagingSystem::readPage(std::int64_t pageSet, std::int64_t address, void* buffer)
{
    readPages(pageSet, 1, &address, buffer);
}

void DirectReadPagingSystem::readPages(std::int64_t pageSet, int count, const std::int64_t* addresses, void* buffer)
{
    DirectReadPageTable* table = _find(pageSet);
    // An unknown page set leaves the buffer as it was, whereas a bad address in a live one gives
    // zeros.
    if (table && count > 0 && addresses && buffer)
        table->read(count, addresses, static_cast<unsigned char*>(buffer));
}

} // namespace Tegula
