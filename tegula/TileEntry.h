#pragma once

#include "tegula/Locks.h"
#include "tegula/PagingSystem.h"

#include <atomic>
#include <cstdint>

namespace Tegula {

class DataBuffer;

struct TilePosition {
    std::int32_t row = 0;
    std::int32_t column = 0;
};

// The tiles of an image: square tiles of the class's edge, rounded up.
struct TileGrid {
    std::int32_t edge = 0;
    std::int32_t rows = 0;
    std::int32_t columns = 0;
    std::int32_t tileRowBytes = 0;
    std::int32_t tileBytes = 0;
    std::int32_t count = 0;
};

// False when the size, class or data type give no tiles, or when the count
// (2^31 - 1 at most), the tile bytes or the table of tile pointers would not
// fit.
bool computeTileGrid(std::int32_t width, std::int32_t height, std::int32_t tileClass, std::int32_t dataType,
                     TileGrid& out) noexcept;

// Whatever a reader caches for a tile; the tile owns it.
class TileData {
public:
    virtual ~TileData() = default;
};

// Where a tile's pixels live: a page of a page set of a paging system. The
// reference count tells how many tile tables share the tile; a blank tile
// holds nothing but the image's clear value and is never read.
class TileEntry {
public:
    TileEntry(std::int32_t row, std::int32_t column) noexcept { init(row, column); }
    explicit TileEntry(TilePosition position) noexcept { init(position.row, position.column); }
    TileEntry(const TileEntry&) = delete;
    TileEntry& operator=(const TileEntry&) = delete;
    ~TileEntry();

    void init(std::int32_t row, std::int32_t column) noexcept;
    void bind(PagingSystemInterface* system, std::int64_t pageSet, std::int64_t address) noexcept;
    void binding(PagingSystemInterface*& system, std::int64_t& pageSet, std::int64_t& address) const noexcept;
    void addReference() noexcept { _references.fetch_add(1, std::memory_order_relaxed); }
    // Never below 0; answers the count left.
    std::int32_t dropReference() noexcept;
    std::int32_t referenceCount() const noexcept { return _references.load(std::memory_order_acquire); }
    // Changes only while the tile is not shared (count 1 or less).
    void setBlank(bool blank) noexcept;
    bool isBlank() const noexcept { return _blank.load(std::memory_order_acquire); }
    // Reads the page into the buffer unless the tile is blank; true when it read.
    bool loadIfNeeded(DataBuffer& buffer);
    void setData(TileData* data) noexcept;
    TileData* data() const noexcept { return _data; }
    void deleteData() noexcept;
    TilePosition position() const noexcept { return {_row, _column}; }

    void setLock(ReadManyWriteOneLock* lock) noexcept { _lock = lock; }
    ReadManyWriteOneLock* lock() const noexcept { return _lock; }
    void destroyLock() noexcept;

private:
    std::int64_t _pageSet = PagingSystemInterface::InvalidHandle;
    std::int64_t _address = PagingSystemInterface::InvalidHandle;
    PagingSystemInterface* _system = nullptr;
    TileData* _data = nullptr;
    std::int32_t _row = 0;
    std::int32_t _column = 0;
    std::atomic<std::int32_t> _references{1};
    std::atomic<bool> _blank{false};
    ReadManyWriteOneLock* _lock = nullptr;
};

} // namespace Tegula
