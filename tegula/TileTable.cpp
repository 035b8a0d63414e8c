/*
 * Keeps an image's tiles as a row-major array of TileEntry pointers and shares them between tables
 * by copy on write. A construct method or shareTiles() must fill the table first. On a write,
 * makeTilePrivate() replaces an entry that other tables also hold, and _rebindPrivate() moves a
 * tile off a page set that is not writable. The pixels then go to the paging system the tile is
 * bound to, which need not be the table's own. release() drops the references and frees entries
 * whose count reaches 0.
 */
#include "tegula/TileTable.h"

#include "tegula/DataBuffer.h"
#include "tegula/Exception.h"
#include "tegula/FilePagingSystems.h"
#include "tegula/Session.h"

#include <new>
#include <vector>

namespace Tegula {

namespace {

// A bad size, a refused page set and a failed table allocation all raise the same exception, so
// the caller cannot tell them apart.
[[noreturn]] void refuseTable()
{
    raise<ImageConstructionException>("TiledImage::construct", 5);
}

TEGULASession& session()
{
    TEGULASession* current = getSession();
    if (!current)
        raise<SystemException>("Invalid Page Volume", 2);
    return *current;
}

} // namespace

TileTable::~TileTable()
{
    release();
}

void TileTable::_layout(int width, int height, int tileClass, int dataType)
{
    // Filled locally and stored only on success, so a refused size leaves _grid and _tileClass as
    // they were.
    TileGrid grid;
    if (!computeTileGrid(width, height, tileClass, dataType, grid))
        refuseTable();
    _tileClass = tileClass;
    _grid = grid;
}

void TileTable::_allocate()
{
    // The table must hold no tiles yet, since _tiles is overwritten. The trailing () sets the
    // slots to null, and release() skips null slots, so a table whose construction throws half way
    // can still be released.
    _tiles = new (std::nothrow) TileEntry*[static_cast<std::size_t>(_grid.count)]();
    if (!_tiles)
        refuseTable();
}

ReadManyWriteOneLock* TileTable::_newLock() const
{
    return session().runTime()->createReadWriteLock();
}

void TileTable::construct(int width, int height, int tileClass, int dataType)
{
    _layout(width, height, tileClass, dataType);
    _pagingSystem = session().pagingSystem();
    const std::int64_t pageSet = _pagingSystem->createPageSet(_grid.rows, _grid.columns, _grid.tileBytes);
    if (_pagingSystem->isInvalidPageSet(pageSet))
        refuseTable();
    _allocate();
    _initialPageSet = pageSet;
    _initialPagingSystem = _pagingSystem;
    _privatePageSet = _pagingSystem->invalidPageSet();
    for (int r = 0, i = 0; r < _grid.rows; ++r)
        for (int c = 0; c < _grid.columns; ++c, ++i) {
            auto* tile = new TileEntry(r, c);
            _tiles[i] = tile;
            // No page is written yet, so the tile starts blank and loadIfNeeded() will not read
            // it.
            tile->setBlank(true);
            tile->bind(_pagingSystem, _initialPageSet, _pagingSystem->pageAddress(_initialPageSet, r, c));
            tile->setLock(_newLock());
        }
}

// The pages already exist in the given system, so the tiles are not blank. If the given set is not
// writable, later writes move tiles to the session's paging system.
void TileTable::constructOnPageSet(int width, int height, int tileClass, int dataType, PagingSystemInterface* system,
                                   std::int64_t pageSet)
{
    _layout(width, height, tileClass, dataType);
    if (!system)
        refuseTable();
    _allocate();
    _initialPagingSystem = system;
    _initialPageSet = pageSet;
    for (int r = 0, i = 0; r < _grid.rows; ++r)
        for (int c = 0; c < _grid.columns; ++c, ++i) {
            auto* tile = new TileEntry(r, c);
            _tiles[i] = tile;
            tile->setBlank(false);
            tile->bind(system, pageSet, system->pageAddress(pageSet, r, c));
            tile->setLock(_newLock());
        }
    _pagingSystem = session().pagingSystem();
    _privatePageSet = _pagingSystem->invalidPageSet();
}

void TileTable::constructUnlocked(int width, int height, int tileClass, int dataType)
{
    _layout(width, height, tileClass, dataType);
    _pagingSystem = session().pagingSystem();
    const std::int64_t pageSet = _pagingSystem->createPageSet(_grid.rows, _grid.columns, _grid.tileBytes);
    if (_pagingSystem->isInvalidPageSet(pageSet))
        refuseTable();
    _allocate();
    // The first page set also serves as the private one here, so makeTilePrivate() has to create
    // another set when a tile lying in it is shared.
    _privatePageSet = _initialPageSet = pageSet;
    _initialPagingSystem = _pagingSystem;
    for (int r = 0, i = 0; r < _grid.rows; ++r)
        for (int c = 0; c < _grid.columns; ++c, ++i) {
            auto* tile = new TileEntry(r, c);
            _tiles[i] = tile;
            tile->setBlank(true);
            tile->bind(_pagingSystem, pageSet, _pagingSystem->pageAddress(pageSet, r, c));
        }
    // The tiles have no locks; with _lockable false the lock methods do nothing and replacement
    // tiles get no lock either.
    _lockable = false;
}

// Both tables point to the same entries afterwards and no pixels are copied. The raised reference
// count makes a later write through either table replace the entry in that table alone.
void TileTable::shareTiles(TileTable& other)
{
    _tileClass = other._tileClass;
    _grid = other._grid;
    _allocate();
    for (int i = 0; i < _grid.count; ++i) {
        TileEntry* tile = other._tiles[i];
        const bool locked = other._lockable && tile->lock();
        if (locked)
            tile->lock()->writeLock(WaitForever);
        tile = other._tiles[i];
        tile->addReference();
        _tiles[i] = tile;
        if (locked)
            tile->lock()->writeUnlock();
    }
    _pagingSystem = session().pagingSystem();
    _privatePageSet = _pagingSystem->invalidPageSet();
    _initialPagingSystem = other._initialPagingSystem;
    _initialPageSet = other._initialPageSet;
}

void TileTable::release()
{
    if (!_tiles)
        return;
    for (int i = 0; i < _grid.count; ++i) {
        TileEntry* tile = _tiles[i];
        if (!tile || tile->dropReference() > 0)
            continue;
        PagingSystemInterface* system = nullptr;
        std::int64_t pageSet = 0, address = 0;
        tile->binding(system, pageSet, address);
        // The page goes back through the tile's own binding, which may name another system than
        // _pagingSystem, and before the entry that knows its address is deleted.
        if (system)
            system->releasePage(pageSet, address);
        delete tile;
    }
    delete[] _tiles;
    _tiles = nullptr;
}

int TileTable::tileCounts(TilePosition& out) const noexcept
{
    out = {_grid.rows, _grid.columns};
    return _grid.count;
}

void TileTable::pagingState(PagingSystemInterface*& system, std::int64_t& pageSet) const noexcept
{
    system = _pagingSystem;
    pageSet = _privatePageSet;
}

// Null for positions outside the grid and after release(). With 3 columns, row 2, column 1 is slot
// 7.
TileEntry* TileTable::tileAt(TilePosition position) const noexcept
{
    if (!_tiles || position.row < 0 || position.row >= _grid.rows || position.column < 0 ||
        position.column >= _grid.columns)
        return nullptr;
    return _tiles[std::int64_t{position.row} * _grid.columns + position.column];
}

void TileTable::lockTileForRead(TilePosition position)
{
    TileEntry* tile = tileAt(position);
    if (_lockable && tile && tile->lock())
        tile->lock()->readLock(WaitForever);
}

void TileTable::unlockTileForRead(TilePosition position)
{
    TileEntry* tile = tileAt(position);
    if (_lockable && tile && tile->lock())
        tile->lock()->readUnlock();
}

void TileTable::lockTileForWrite(TilePosition position)
{
    TileEntry* tile = tileAt(position);
    if (_lockable && tile && tile->lock())
        tile->lock()->writeLock(WaitForever);
}

// The entry is looked up again by position, so the slot must hold an entry whose lock the caller
// has; writeTile() sees to that when it replaces one.
void TileTable::unlockTileForWrite(TilePosition position)
{
    TileEntry* tile = tileAt(position);
    if (_lockable && tile && tile->lock())
        tile->lock()->writeUnlock();
}

void TileTable::_ensurePrivatePageSet()
{
    if (!_pagingSystem->isInvalidPageSet(_privatePageSet))
        return;
    _privatePageSet = _pagingSystem->createPageSet(_grid.rows, _grid.columns, _grid.tileBytes);
    if (_pagingSystem->isInvalidPageSet(_privatePageSet))
        refuseTable();
}

// Puts a new entry with its own page in the slot and hands it back through the reference. The old
// pixels are not copied, so the caller must write the whole tile or mark it blank.
void TileTable::makeTilePrivate(TileEntry*& tile)
{
    const TilePosition position = tile->position();
    TileEntry* current = tileAt(position);
    PagingSystemInterface* system = nullptr;
    std::int64_t pageSet = 0, address = 0;
    current->binding(system, pageSet, address);
    // A page set holds one page per position: a tile that already lies in
    // the private set needs a new set.
    if (_pagingSystem->isInvalidPageSet(_privatePageSet) || (system == _pagingSystem && pageSet == _privatePageSet)) {
        // Say this table wrote tile (0,0) into its private set and another table then shared it:
        // page (0,0) of that set is still in use, so the next write needs a fresh set. The handle
        // is kept aside until it proves valid, so a refusal leaves _privatePageSet alone.
        const std::int64_t fresh = _pagingSystem->createPageSet(_grid.rows, _grid.columns, _grid.tileBytes);
        if (_pagingSystem->isInvalidPageSet(fresh))
            refuseTable();
        _privatePageSet = fresh;
    }
    current->dropReference();
    auto* replacement = new TileEntry(position);
    replacement->setBlank(false);
    replacement->bind(_pagingSystem, _privatePageSet,
                      _pagingSystem->pageAddress(_privatePageSet, position.row, position.column));
    if (_lockable)
        replacement->setLock(_newLock());
    _tiles[std::int64_t{position.row} * _grid.columns + position.column] = replacement;
    tile = replacement;
}

void TileTable::_rebindPrivate(TileEntry* tile)
{
    PagingSystemInterface* system = nullptr;
    std::int64_t pageSet = 0, address = 0;
    tile->binding(system, pageSet, address);
    // A writable set is written in place. Otherwise the tile leaves its page for the same position
    // in the private set, without carrying the pixels over.
    if (system->isWritable(pageSet))
        return;
    system->releasePage(pageSet, address);
    _ensurePrivatePageSet();
    const TilePosition position = tile->position();
    tile->bind(_pagingSystem, _privatePageSet,
               _pagingSystem->pageAddress(_privatePageSet, position.row, position.column));
}

// The caller holds the tile's write lock, as writeTileAt() does. Null data makes the tile blank
// and writes no page.
void TileTable::writeTile(TileEntry* tile, const void* data)
{
    if (!tile)
        return;
    // The lock belongs to the entry, so replacing the entry means changing locks: the old one is
    // released while tile still points to it, and the new one is taken because writeTileAt() will
    // unlock the entry it then finds in the slot.
    if (tile->referenceCount() > 1) {
        if (_lockable && tile->lock())
            tile->lock()->writeUnlock();
        makeTilePrivate(tile);
        if (_lockable && tile->lock())
            tile->lock()->writeLock(WaitForever);
    }
    // setBlank() ignores shared tiles, so it has to come after makeTilePrivate().
    tile->setBlank(data == nullptr);
    _rebindPrivate(tile);
    if (!data)
        return;
    PagingSystemInterface* system = nullptr;
    std::int64_t pageSet = 0, address = 0;
    // Read only now, since both steps above can change the binding.
    tile->binding(system, pageSet, address);
    system->writePage(pageSet, address, data);
}

void TileTable::writeTileAt(TilePosition position, const void* data)
{
    lockTileForWrite(position);
    try {
        writeTile(tileAt(position), data);
    } catch (...) {
        unlockTileForWrite(position);
        throw;
    }
    unlockTileForWrite(position);
}

// data holds count whole tiles one after another, for neighbouring columns of one row. A run that
// leaves the grid is dropped whole: with 4 columns, column 2 and count 3 reach 5. The sum is
// 64-bit so that a huge count cannot wrap.
void TileTable::writeTileRun(TilePosition position, int count, const void* data)
{
    if (count < 1 || !data || !tileAt(position) || position.column + std::int64_t{count} > _grid.columns)
        return;
    std::vector<TileEntry*> tiles;
    auto unlockAll = [&] {
        for (TileEntry* tile : tiles)
            if (_lockable && tile->lock())
                tile->lock()->writeUnlock();
    };
    try {
        for (int k = 0; k < count; ++k) {
            TileEntry* tile = tileAt({position.row, position.column + k});
            // Made private before locking, so the lock taken is that of the entry put in the slot.
            if (tile->referenceCount() > 1)
                makeTilePrivate(tile);
            if (_lockable && tile->lock())
                tile->lock()->writeLock(WaitForever);
            tiles.push_back(tile);
            tile->setBlank(false);
            _rebindPrivate(tile);
        }
        // One write per run of tiles bound to one page set.
        const auto* bytes = static_cast<const unsigned char*>(data);
        std::vector<std::int64_t> addresses;
        // Tiles made private or rebound may lie in different sets. With sets A A B B B the loop
        // makes two writes: 2 tiles from offset 0, then 3 from offset 2 * _grid.tileBytes.
        for (int first = 0; first < count;) {
            PagingSystemInterface* system = nullptr;
            std::int64_t pageSet = 0, address = 0;
            tiles[std::size_t(first)]->binding(system, pageSet, address);
            addresses.assign(1, address);
            int length = 1;
            for (; first + length < count; ++length) {
                PagingSystemInterface* nextSystem = nullptr;
                std::int64_t nextSet = 0, nextAddress = 0;
                tiles[std::size_t(first + length)]->binding(nextSystem, nextSet, nextAddress);
                if (nextSystem != system || nextSet != pageSet)
                    break;
                addresses.push_back(nextAddress);
            }
            system->writePages(pageSet, addresses.data(), length, bytes + std::int64_t{first} * _grid.tileBytes);
            first += length;
        }
    } catch (...) {
        unlockAll();
        throw;
    }
    unlockAll();
}

// Moves the tiles still bound to a delay-load or direct-read source onto the session's pages, so
// that they no longer depend on that source. An entry shared with another table moves for both, as
// they point to the same object.
void TileTable::dropSourcePages()
{
    if (!_tiles || !_initialPagingSystem)
        return;
    TEGULASession& current = session();
    auto* delayLoad = dynamic_cast<DelayLoadPageSystem*>(_initialPagingSystem);
    auto* directRead = dynamic_cast<DirectReadPagingSystem*>(_initialPagingSystem);
    if (!delayLoad && !directRead)
        return;
    DataBuffer work;
    for (int i = 0; i < _grid.count; ++i) {
        if (delayLoad && current.progressMonitor())
            current.progressMonitor()->progress(i, _grid.count);
        TileEntry* tile = _tiles[i];
        PagingSystemInterface* system = nullptr;
        std::int64_t pageSet = 0, address = 0;
        tile->binding(system, pageSet, address);
        // A tile that a write has already moved elsewhere needs nothing more.
        if (system != _initialPagingSystem)
            continue;
        if (delayLoad && delayLoad->isWritable(pageSet)) {
            // Already in temporary pages: the tile takes its page over.
            std::int64_t temporary = PagingSystemInterface::InvalidHandle, taken = 0;
            delayLoad->temporaryPageSet(pageSet, temporary);
            delayLoad->takeLoadedPage(pageSet, address, work, taken);
            tile->bind(_pagingSystem, temporary, taken);
            continue;
        }
        if (work.size() < _grid.tileBytes && !work.resize(_grid.tileBytes))
            refuseTable();
        // The pixels must be read before releasePage() gives the page up.
        system->readPage(pageSet, address, work.data());
        const bool locked = _lockable && tile->lock();
        if (locked)
            tile->lock()->writeLock(WaitForever);
        tile->setBlank(false);
        system->releasePage(pageSet, address);
        // Creating the set or writing the page can throw, and the lock must not stay held then.
        try {
            _ensurePrivatePageSet();
            const TilePosition position = tile->position();
            const std::int64_t page = _pagingSystem->pageAddress(_privatePageSet, position.row, position.column);
            tile->bind(_pagingSystem, _privatePageSet, page);
            _pagingSystem->writePage(_privatePageSet, page, work.data());
        } catch (...) {
            if (locked)
                tile->lock()->writeUnlock();
            throw;
        }
        if (locked)
            tile->lock()->writeUnlock();
    }
}

} // namespace Tegula
