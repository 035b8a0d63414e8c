/*
 * Keeps a context's own copies of image tiles and decides when a copy is reused, reloaded, moved
 * or written back. A lookup by byte position goes from copyAt to find and, on a miss, to insert;
 * the ring owns the records, while linked lists per tile row over the same records serve the
 * search. Marks set through the reactor make find reload a read-only copy. While _image is null,
 * lookups hand out the first slot as it stands. The image has to outlive the cache unless detach
 * runs first.
 */
#include "tegula/ContextTileCache.h"

#include "tegula/Exception.h"
#include "tegula/TiledImage.h"

namespace Tegula {

TileModifiedReactor::TileModifiedReactor(TiledImage& image) : _image(&image)
{
    std::int32_t rows = 0, columns = 0;
    image.tileCount(rows, columns);
    _size = std::int64_t{rows} * columns;
    _pitch = columns;
    _flags.reset(new std::atomic<unsigned char>[static_cast<std::size_t>(_size > 0 ? _size : 1)]);
    for (std::int64_t i = 0; i < _size; ++i)
        _flags[static_cast<std::size_t>(i)].store(0, std::memory_order_relaxed);
    // Registration comes last: the image may report a tile from another thread as soon as it knows
    // the reactor, and by then the flags must exist and be zero.
    image.addReactor(this);
}

TileModifiedReactor::~TileModifiedReactor()
{
    detach();
}

void TileModifiedReactor::detach() noexcept
{
    if (!_image)
        return;
    TiledImage* image = _image;
    // Cleared before the call, so a second detach, such as the one from the destructor, returns at
    // once even if removeReactor threw.
    _image = nullptr;
    try {
        image->removeReactor(this);
    } catch (TEGULAException* e) {
        delete e;
    }
}

std::atomic<unsigned char>* TileModifiedReactor::_flag(int tileRow, int tileColumn) const noexcept
{
    // A column past the pitch would land on the next row's flag, so it is checked here, while the
    // size test covers the row's upper end. With 3 rows of 5 tiles, (2, 4) gives index 14 and (3,
    // 0) gives 15, hence null.
    if (tileRow < 0 || tileColumn < 0 || tileColumn >= _pitch)
        return nullptr;
    const std::int64_t index = std::int64_t{tileRow} * _pitch + tileColumn;
    return index < _size ? &_flags[static_cast<std::size_t>(index)] : nullptr;
}

void TileModifiedReactor::tileModified(int tileRow, int tileColumn)
{
    if (auto* flag = _flag(tileRow, tileColumn))
        flag->store(1, std::memory_order_relaxed);
}

bool TileModifiedReactor::isMarked(int tileRow, int tileColumn) const noexcept
{
    auto* flag = _flag(tileRow, tileColumn);
    return flag && flag->load(std::memory_order_relaxed) != 0;
}

void TileModifiedReactor::unmark(int tileRow, int tileColumn) noexcept
{
    if (auto* flag = _flag(tileRow, tileColumn))
        flag->store(0, std::memory_order_relaxed);
}

ContextTile::ContextTile(TiledImage& owner, std::int32_t row, std::int32_t column, bool canWrite)
    : image(&owner), tileRow(row), tileColumn(column), writable(canWrite)
{
    if (pixels.resize(owner.tileBytes()) == nullptr && owner.tileBytes() > 0)
        raise<SystemException>("ContextTile::ContextTile", 0);
    data = pixels.data();
    rowBytes = owner.tileRowBytes();
    _load();
}

// Leaves image null, so flush does nothing, and pixels stays empty because the bytes belong to the
// caller. A stride of 16 bytes gives units 0 to 3.
ContextTile::ContextTile(unsigned char* bytes, std::int32_t stride, Size size) noexcept
    : x1((stride / 4) - 1), y1(size.height - 1), rowBytes(stride), data(bytes), writable(true)
{
}

ContextTile::~ContextTile()
{
    try {
        flush();
    } catch (TEGULAException* e) {
        // A write-back that fails while the copy goes away has nobody to
        // tell; the image keeps its old tile.
        delete e;
    }
}

void ContextTile::_load()
{
    const std::int32_t units = image->tileRowBytes() / 4;
    const std::int32_t height = image->tileSize().height;
    // With rows of 256 bytes a tile is 64 units wide, so column 2 covers units 128 to 191.
    x0 = units * tileColumn;
    x1 = x0 + units - 1;
    y0 = height * tileRow;
    y1 = y0 + height - 1;
    TileEntry* tile = image->tileForRead({tileRow, tileColumn});
    bool loaded = false;
    try {
        loaded = tile->loadIfNeeded(pixels);
    } catch (...) {
        image->releaseTileRead(tile);
        throw;
    }
    image->releaseTileRead(tile);
    if (!loaded)
        image->fillTileWithClearColor(data);
}

void ContextTile::flush()
{
    if (!writable || !modified || !data || !image)
        return;
    image->writeTileAt({tileRow, tileColumn}, data);
    // Reached only when the write succeeded; after a throw the copy still counts as modified and a
    // later flush tries again.
    modified = false;
}

void ContextTile::retarget(std::int32_t row, std::int32_t column, bool canWrite)
{
    // Must run before the position changes, since flush addresses the tile through tileRow and
    // tileColumn.
    flush();
    tileRow = row;
    tileColumn = column;
    writable = canWrite;
    modified = false;
    next = previous = nullptr;
    _load();
}

ContextTileCache::ContextTileCache(TiledImage& image, std::int32_t tileRows, std::int32_t tileColumns,
                                   std::int32_t capacity, bool singleRecord)
    : _tileRows(tileRows), _tileColumns(tileColumns), _tileWidth(image.tileRowBytes() / 4),
      _tileHeight(image.tileSize().height), _singleRecord(singleRecord),
      _capacity(singleRecord ? 1 : (capacity < 1 ? 1 : capacity)), _image(&image)
{
    _heads.reset(new ContextTile*[static_cast<std::size_t>(tileRows > 0 ? tileRows : 1)]());
    _ring.reset(new ContextTile*[static_cast<std::size_t>(_capacity)]());
    _reactor = std::make_unique<TileModifiedReactor>(image);
}

ContextTileCache::ContextTileCache(unsigned char* pixels, std::int32_t rowBytes, Size size)
    : _tileRows(1), _tileColumns(1), _tileWidth(rowBytes / 4), _tileHeight(size.height), _singleRecord(true),
      _capacity(1)
{
    _heads.reset(new ContextTile*[1]());
    _ring.reset(new ContextTile*[1]());
    _ring[0] = new ContextTile(pixels, rowBytes, size);
    _heads[0] = _ring[0];
}

ContextTileCache::~ContextTileCache()
{
    if (_reactor)
        _reactor->detach();
    for (std::int32_t i = 0; i < _capacity; ++i) {
        delete _ring[i];
        _ring[i] = nullptr;
    }
}

void ContextTileCache::detach() noexcept
{
    if (_reactor)
        _reactor->detach();
    for (std::int32_t i = 0; i < _capacity; ++i) {
        if (_ring[i]) {
            // Without its image the record's destructor has nothing to flush to, so changes are
            // discarded.
            _ring[i]->detach();
            delete _ring[i];
            _ring[i] = nullptr;
        }
    }
    for (std::int32_t r = 0; r < _tileRows; ++r)
        _heads[r] = nullptr;
    _image = nullptr;
}

void ContextTileCache::_link(ContextTile* record) noexcept
{
    ContextTile*& head = _heads[record->tileRow];
    record->previous = nullptr;
    record->next = head;
    if (head)
        head->previous = record;
    head = record;
}

void ContextTileCache::_unlink(ContextTile* record) noexcept
{
    // A record without a predecessor is either the head or not linked at all, and the comparison
    // tells the two apart. tileRow must still be the row it was linked under.
    if (record->previous)
        record->previous->next = record->next;
    else if (_heads[record->tileRow] == record)
        _heads[record->tileRow] = record->next;
    if (record->next)
        record->next->previous = record->previous;
    record->next = record->previous = nullptr;
}

void ContextTileCache::_drop(ContextTile* record)
{
    _unlink(record);
    // Deleted even when the write-back throws, which then goes on.
    std::unique_ptr<ContextTile> gone(record);
    record->flush();
}

ContextTile* ContextTileCache::find(std::int32_t tileRow, std::int32_t tileColumn)
{
    if (!_image)
        return _ring[0];
    if (tileRow < 0 || tileRow >= _tileRows)
        return nullptr;
    ContextTile* record = _heads[tileRow];
    while (record && record->tileColumn != tileColumn)
        record = record->next;
    if (!record || record->writable)
        return record;
    if (_reactor->isMarked(tileRow, tileColumn)) {
        const int slot = removeFromRing(record);
        if (slot < 0)
            raise<SystemException>("ContextTileCache::find: stale tile copy outside the cache", 0);
        // Cleared before the tile is read: a store that arrives during the load sets the mark
        // again, and the next find reloads. Clearing afterwards would lose that report.
        _reactor->unmark(tileRow, tileColumn);
        auto* fresh = new ContextTile(*_image, tileRow, tileColumn, _singleRecord);
        _ring[slot] = fresh;
        _link(fresh);
        return fresh;
    }
    // Moves the hit to the front of its row list; the ring order, which decides eviction, stays as
    // it is.
    _unlink(record);
    _link(record);
    return record;
}

// Does not look for an existing copy, so callers ask find first, as copyAt does.
ContextTile* ContextTileCache::insert(std::int32_t tileRow, std::int32_t tileColumn)
{
    if (!_image)
        return _ring[0];
    if (tileRow < 0 || tileRow >= _tileRows || tileColumn < 0 || tileColumn >= _tileColumns)
        raise<ImageContextException>("Out of bounds request", 2);
    ContextTile* record = nullptr;
    if (_singleRecord) {
        _reactor->unmark(tileRow, tileColumn);
        if (_ring[0]) {
            record = _ring[0];
            // Unlinked while tileRow still names the old list, because retarget overwrites it.
            _unlink(record);
            try {
                record->retarget(tileRow, tileColumn, true);
            } catch (...) {
                _ring[0] = nullptr;
                delete record;
                throw;
            }
        } else {
            record = _ring[0] = new ContextTile(*_image, tileRow, tileColumn, true);
        }
    } else {
        _reactor->unmark(tileRow, tileColumn);
        // Loaded before anything is evicted, so a failed load leaves the ring and its copies as
        // they were.
        record = new ContextTile(*_image, tileRow, tileColumn, false);
        // First in, first out: once the ring is full the slot to fill holds
        // the oldest copy.
        if (ContextTile* oldest = _ring[_insertIndex]) {
            _ring[_insertIndex] = nullptr;
            _evictIndex = (_insertIndex + 1) % _capacity;
            _drop(oldest);
        }
        _ring[_insertIndex] = record;
        _insertIndex = (_insertIndex + 1) % _capacity;
    }
    _link(record);
    return record;
}

ContextTile* ContextTileCache::copyAt(std::int64_t byteX, std::int32_t y)
{
    if (!_image)
        return _ring[0];
    const std::int32_t tileRow = y / _tileHeight;
    // Shifting by 2 turns bytes into 32-bit units: with tiles 64 units wide, byte 520 is unit 130
    // and falls in column 2.
    const auto tileColumn = static_cast<std::int32_t>((byteX >> 2) / _tileWidth);
    ContextTile* record = find(tileRow, tileColumn);
    return record ? record : insert(tileRow, tileColumn);
}

int ContextTileCache::removeFromRing(ContextTile* record)
{
    if (!_image || _capacity < 1)
        return -1;
    for (std::int32_t i = 0; i < _capacity; ++i) {
        if (_ring[i] == record) {
            // Emptied first, since _drop deletes the record even when its write-back throws, and
            // the slot must not keep the dead pointer.
            _ring[i] = nullptr;
            _drop(record);
            return i;
        }
    }
    return -1;
}

void ContextTileCache::clear()
{
    if (!_image)
        return;
    for (std::int32_t i = 0; i < _capacity; ++i) {
        if (ContextTile* record = _ring[i]) {
            _ring[i] = nullptr;
            _drop(record);
        }
    }
    _insertIndex = _evictIndex = 0;
}

} // namespace Tegula
