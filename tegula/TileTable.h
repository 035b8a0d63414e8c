#pragma once

#include "tegula/TileEntry.h"

#include <cstdint>

namespace Tegula {

// The tiles of a tiled image: one TileEntry per tile position, row by row,
// each guarded by its own reader-writer lock. Tables share tiles by
// reference after a copy; a table gives itself a fresh page before it
// changes a shared tile (copy on write). The table itself has no lock.
//
// Construction failures throw ImageConstructionException
// "TiledImage::construct" (5).
class TileTable {
public:
    TileTable() noexcept = default;
    TileTable(const TileTable&) = delete;
    TileTable& operator=(const TileTable&) = delete;
    ~TileTable();

    // Every tile blank, in a new page set of the session's paging system.
    void construct(int width, int height, int tileClass, int dataType);
    // Tiles over existing pages (an image read from a file); none blank.
    void constructOnPageSet(int width, int height, int tileClass, int dataType, PagingSystemInterface* system,
                            std::int64_t pageSet);
    // As construct, without locks.
    void constructUnlocked(int width, int height, int tileClass, int dataType);
    void shareTiles(TileTable& other);
    void release();

    int tileCounts(TilePosition& out) const noexcept;
    void pagingState(PagingSystemInterface*& system, std::int64_t& pageSet) const noexcept;
    TileEntry* tileAt(TilePosition position) const noexcept;

    void lockTileForRead(TilePosition position);
    void unlockTileForRead(TilePosition position);
    void lockTileForWrite(TilePosition position);
    void unlockTileForWrite(TilePosition position);

    // Replaces the tile by a fresh one with a page of this table's own; no
    // pixels are copied.
    void makeTilePrivate(TileEntry*& tile);
    // A whole tile of data, or null for a blank tile; the caller holds the
    // tile's write lock in a lockable table.
    void writeTile(TileEntry* tile, const void* data);
    void writeTileAt(TilePosition position, const void* data);
    // `count` neighbouring tiles of one tile row, back to back in data.
    void writeTileRun(TilePosition position, int count, const void* data);
    // Moves every tile out of the delay-load or direct-read paging system.
    void dropSourcePages();

    int tileClass() const noexcept { return _tileClass; }
    int tileBytes() const noexcept { return _grid.tileBytes; }
    int tileEdge() const noexcept { return _grid.edge; }
    int tileRowBytes() const noexcept { return _grid.tileRowBytes; }
    bool isLockable() const noexcept { return _lockable; }
    std::int64_t privatePageSet() const noexcept { return _privatePageSet; }
    PagingSystemInterface* initialPagingSystem() const noexcept { return _initialPagingSystem; }
    std::int64_t initialPageSet() const noexcept { return _initialPageSet; }

private:
    void _layout(int width, int height, int tileClass, int dataType);
    void _allocate();
    void _ensurePrivatePageSet();
    void _rebindPrivate(TileEntry* tile);
    ReadManyWriteOneLock* _newLock() const;

    TileEntry** _tiles = nullptr;
    int _tileClass = 5;
    TileGrid _grid;
    PagingSystemInterface* _pagingSystem = nullptr;
    std::int64_t _privatePageSet = PagingSystemInterface::InvalidHandle;
    PagingSystemInterface* _initialPagingSystem = nullptr;
    std::int64_t _initialPageSet = PagingSystemInterface::InvalidHandle;
    bool _lockable = true;
};

} // namespace Tegula
