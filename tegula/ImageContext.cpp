/*
 * Gives access to an image's pixels through a context bound to one region, for tiled and static
 * images alike. Single reads and writes check a rectangle in their own unit and then go through
 * the tile cache; runs along a row are checked in pixels and, on a tiled image, borrow one tile
 * after another through lockTile. Both paths share the one held tile and the outside value, so a
 * run on a tiled image throws while the caller still has a tile locked. openContext enters a
 * context in the image's list, its destructor reports back to the image, and detachContexts cuts
 * open contexts loose when the image goes first.
 */
#include "tegula/ImageContext.h"

#include "tegula/ContextTileCache.h"
#include "tegula/Exception.h"
#include "tegula/PixelWorkers.h"
#include "tegula/StaticImage.h"
#include "tegula/TiledImage.h"

#include <cstring>

namespace Tegula {

namespace {

[[noreturn]] void outOfBounds()
{
    raise<ImageContextException>("Out of bounds request", 2);
}

// Indexed by the Unit enum, so the order here must match it.
constexpr int kUnitBits[5] = {1, 8, 16, 32, 64};

} // namespace

ThreadSafeContextImp::ThreadSafeContextImp(ImageImp& image, Size size, Offset offset, int mode, int cacheTiles)
    : _image(&image)
{
    const DataModel* model = image.dataModel();
    _pixelType = model ? model->pixelType() : 1;
    _dataType = model ? model->dataType() : 1;
    _region = Bounds::ofRegion(offset, size);
    // Other data types leave the unit rectangles as default constructed.
    if (_dataType >= 0 && _dataType <= 4) {
        const std::int64_t bpp = DataModel::bitsPerPixelOf(_dataType);
        for (int u = 0; u < 5; ++u) {
            const std::int64_t unit = kUnitBits[u];
            // The left edge rounds down and the width rounds up to whole units. At 1 bit per
            // pixel, offset 16 and width 20 give bytes 2 to 4: left 16 / 8 = 2, width 27 / 8 = 3.
            const std::int64_t left = (offset.x * bpp) / unit;
            const std::int64_t width = (size.width * bpp + unit - 1) / unit;
            _units[u] = Bounds(static_cast<std::int32_t>(left), _region.y0,
                               static_cast<std::int32_t>(left + width - 1), _region.y1);
        }
    }
    if (auto* tiled = dynamic_cast<TiledImage*>(&image)) {
        _tiledImage = tiled;
        _writable = mode == 1;
        std::int32_t rows = 0, columns = 0;
        tiled->tileCount(rows, columns);
        _cache = std::make_unique<ContextTileCache>(*tiled, rows, columns, _writable ? 1 : cacheTiles, _writable);
    } else if (auto* still = dynamic_cast<StaticImage*>(&image)) {
        _isStatic = true;
        // A static image is writable whatever mode was asked for.
        _writable = true;
        _staticData = still->buffer();
        _staticStride = still->rowStride();
        _cache = std::make_unique<ContextTileCache>(_staticData, _staticStride, image.size());
        // A unit running past the end of a row's stride is not the image's.
        for (int u = 0; u < 5; ++u) {
            // With a stride of 10 bytes, the last 32-bit unit is 80 / 32 - 1 = 1; the two bytes
            // left over form no unit.
            const std::int64_t last = std::int64_t{_staticStride} * 8 / kUnitBits[u] - 1;
            if (_units[u].x1 > last)
                _units[u].x1 = static_cast<std::int32_t>(last);
        }
    } else {
        raise<ImageContextException>("Invalid implementation. The image has been deleted.", 3);
    }
    // Serves lenient reads outside the region, and also fills tiles in lockTile that have nothing
    // to load.
    _outsideValue = image.clearColor();
}

ThreadSafeContextImp::~ThreadSafeContextImp()
{
    _copierObject.reset();
    // After detach the image must not be touched, so the held tile and the identifier are not
    // handed back here.
    if (!_image) {
        _cache.reset();
        return;
    }
    if (_heldTile) {
        _tiledImage->releaseTileRead(_heldTile);
        _heldTile = nullptr;
    }
    _heldBuffer.reset();
    try {
        _image->releaseContext(_identifier);
    } catch (TEGULAException* e) {
        delete e;
    }
    _cache.reset();
}

// May be called repeatedly. The object itself stays alive for its owner; clearing _image is what
// makes later calls throw in _requireImage.
void ThreadSafeContextImp::detach() noexcept
{
    if (!_image)
        return;
    if (_heldTile) {
        _tiledImage->releaseTileRead(_heldTile);
        _heldTile = nullptr;
    }
    _heldBuffer.reset();
    if (_cache)
        _cache->detach();
    _image = nullptr;
    _tiledImage = nullptr;
    _staticData = nullptr;
}

void ThreadSafeContextImp::_requireImage() const
{
    if (!_image)
        raise<ImageContextException>("Invalid implementation. The image has been deleted.", 3);
}

// Either setting clears the outside value, so setOutsideValue has to come after this call.
// Leniency affects reads alone; writes outside still throw.
void ThreadSafeContextImp::setBoundsChecking(bool strict)
{
    _lenient = !strict;
    _outsideValue.clear();
}

// Both ends are inclusive, and coordinates count from the image's origin, not the region's.
bool ThreadSafeContextImp::_inside(Unit unit, std::int32_t x, std::int32_t y) const noexcept
{
    const Bounds& r = _units[unit];
    return x >= r.x0 && x <= r.x1 && y >= r.y0 && y <= r.y1;
}

void ThreadSafeContextImp::_requireWritable() const
{
    if (!_writable)
        raise<ImageContextException>("Attempted Write with a ReadOnly Context", 1);
}

// The caller must have checked the bounds already. Bit 21 lies in byte 2, and 16-bit unit 5 starts
// at byte 10.
unsigned char* ThreadSafeContextImp::_unitAddress(Unit unit, std::int32_t x, std::int32_t y, bool forWrite)
{
    _requireImage();
    const std::int64_t byteX = (std::int64_t{x} * kUnitBits[unit]) / 8;
    ContextTile* copy = _cache->copyAt(byteX, y);
    // Marked before the caller stores anything, so the cache knows this copy differs from the
    // image.
    if (forWrite)
        copy->modified = true;
    return copy->byteAddress(byteX, y);
}

int ThreadSafeContextImp::getBit(std::int32_t x, std::int32_t y)
{
    if (!_inside(Bits, x, y)) {
        if (_lenient)
            return _outsideValue.value[0];
        outOfBounds();
    }
    // The address is the pixel's byte: its bit within it is x's last three.
    return bitSetAt(_unitAddress(Bits, x, y, false), x & 7) ? 1 : 0;
}

// T must be as wide as the unit. Copying with memcpy makes no demand on the address's alignment; a
// lenient read outside takes the first bytes of the outside value.
template <class T>
T ThreadSafeContextImp::_readUnit(Unit unit, std::int32_t x, std::int32_t y)
{
    T v = 0;
    if (!_inside(unit, x, y)) {
        if (!_lenient)
            outOfBounds();
        std::memcpy(&v, _outsideValue.value, sizeof v);
        return v;
    }
    std::memcpy(&v, _unitAddress(unit, x, y, false), sizeof v);
    return v;
}

// The bounds are tested before the mode, so a write outside a read-only context reports the
// bounds. Runs test in the opposite order.
template <class T>
void ThreadSafeContextImp::_writeUnit(Unit unit, std::int32_t x, std::int32_t y, T value)
{
    if (!_inside(unit, x, y))
        outOfBounds();
    _requireWritable();
    std::memcpy(_unitAddress(unit, x, y, true), &value, sizeof value);
}

std::uint8_t ThreadSafeContextImp::getByte(std::int32_t x, std::int32_t y)
{
    return _readUnit<std::uint8_t>(Bytes, x, y);
}

std::uint16_t ThreadSafeContextImp::getShort(std::int32_t x, std::int32_t y)
{
    return _readUnit<std::uint16_t>(Shorts, x, y);
}

std::uint32_t ThreadSafeContextImp::getLong(std::int32_t x, std::int32_t y)
{
    return _readUnit<std::uint32_t>(Longs, x, y);
}

std::uint64_t ThreadSafeContextImp::getQuad(std::int32_t x, std::int32_t y)
{
    return _readUnit<std::uint64_t>(Quads, x, y);
}

void ThreadSafeContextImp::setBit(std::int32_t x, std::int32_t y, int value)
{
    if (!_inside(Bits, x, y))
        outOfBounds();
    _requireWritable();
    unsigned char* byte = _unitAddress(Bits, x, y, true);
    // The leftmost pixel is the highest bit: x = 10 gives 0x80 >> 2 = 0x20. The other seven bits
    // keep their values.
    const auto mask = static_cast<unsigned char>(0x80u >> (x & 7));
    *byte = static_cast<unsigned char>(value ? (*byte | mask) : (*byte & ~mask));
}

void ThreadSafeContextImp::setByte(std::int32_t x, std::int32_t y, std::uint8_t value)
{
    _writeUnit(Bytes, x, y, value);
}

void ThreadSafeContextImp::setShort(std::int32_t x, std::int32_t y, std::uint16_t value)
{
    _writeUnit(Shorts, x, y, value);
}

void ThreadSafeContextImp::setLong(std::int32_t x, std::int32_t y, std::uint32_t value)
{
    _writeUnit(Longs, x, y, value);
}

void ThreadSafeContextImp::setQuad(std::int32_t x, std::int32_t y, std::uint32_t low, std::uint32_t high)
{
    // Widening high before the shift keeps its bits: low 1 and high 2 make 0x0000000200000001.
    _writeUnit(Quads, x, y, std::uint64_t{high} << 32 | low);
}

void ThreadSafeContextImp::flushCache()
{
    if (_image && _cache)
        _cache->clear();
}

// One pixel is exactly one unit for the types listed, so x in pixels serves directly as the unit's
// x. Another type returns the pixel as constructed.
ImagePixel ThreadSafeContextImp::getPixel(std::int32_t x, std::int32_t y)
{
    ImagePixel pixel(_pixelType);
    switch (_pixelType) {
    case 0: case 5: pixel.value[0] = static_cast<unsigned char>(getBit(x, y)); break;
    case 1: case 6: case 7: pixel.value[0] = getByte(x, y); break;
    case 2: { const std::uint16_t v = getShort(x, y); std::memcpy(pixel.value, &v, sizeof v); break; }
    case 3: case 8: { const std::uint32_t v = getLong(x, y); std::memcpy(pixel.value, &v, sizeof v); break; }
    case 4: { const std::uint64_t v = getQuad(x, y); std::memcpy(pixel.value, &v, sizeof v); break; }
    default: break;
    }
    return pixel;
}

void ThreadSafeContextImp::setPixel(std::int32_t x, std::int32_t y, ImagePixel pixel)
{
    switch (_pixelType) {
    case 0: case 5: setBit(x, y, pixel.value[0]); break;
    case 1: case 6: case 7: setByte(x, y, pixel.value[0]); break;
    case 2: { std::uint16_t v; std::memcpy(&v, pixel.value, sizeof v); setShort(x, y, v); break; }
    case 3: case 8: { std::uint32_t v; std::memcpy(&v, pixel.value, sizeof v); setLong(x, y, v); break; }
    case 4: {
        std::uint32_t w[2];
        std::memcpy(w, pixel.value, sizeof w);
        setQuad(x, y, w[0], w[1]);
        break;
    }
    // An unlisted pixel type writes nothing and skips the bounds and mode checks.
    default: break;
    }
}

// Created on first use and then kept, so contexts that do only single operations need none.
PixelCopier& ThreadSafeContextImp::_copier()
{
    if (!_copierObject) {
        _copierObject.reset(createPixelCopier(_dataType, false, nullptr));
        if (!_copierObject)
            raise<SystemException>("ThreadSafeContextImp: no pixel copier", 0);
    }
    return *_copierObject;
}

// Expects a checked run of at least one pixel. With tiles of edge 256, row 300, column 500 and
// count 30 visit tile row 1, columns 1 and 2: first 12 pixels at offset 44 * 256 + 244 = 11508,
// then 18 at 11264.
template <class Action>
void ThreadSafeContextImp::_walkRun(std::int32_t row, std::int32_t column, std::int32_t count, bool commit,
                                    Action&& action)
{
    if (_isStatic) {
        // A static image is one piece: the row's start is passed and the column is the offset.
        action(_staticData + std::int64_t{row} * _staticStride, column, 0, count);
        return;
    }
    const std::int32_t edge = _tiledImage->tileSize().width;
    const std::int32_t tileRow = row / edge;
    const std::int64_t rowOffset = std::int64_t{row % edge} * edge;
    const std::int32_t first = column / edge;
    const std::int32_t last = (column + count - 1) / edge;
    std::int32_t done = 0;
    for (std::int32_t c = first; c <= last; ++c) {
        void* data = nullptr;
        lockTile({tileRow, c}, data);
        const std::int32_t inTile = c == first ? column % edge : 0;
        const std::int32_t n = std::min(edge - inTile, count - done);
        try {
            action(static_cast<unsigned char*>(data), static_cast<std::int32_t>(rowOffset + inTile), done, n);
        } catch (...) {
            // Without this the tile would stay held and the next lockTile would throw. Tiles
            // committed earlier in the run stay stored.
            releaseTile();
            throw;
        }
        if (commit)
            commitTile();
        else
            releaseTile();
        done += n;
    }
}

void ThreadSafeContextImp::readRow(std::int32_t row, std::int32_t column, std::int32_t count, void* buffer)
{
    _requireImage();
    PixelCopier& copier = _copier();
    // Summed in 64 bits so that a large column plus count cannot wrap past the test.
    const std::int64_t end = std::int64_t{column} + count - 1;
    if (count < 1 || column < _region.x0 || end > _region.x1 || row < _region.y0 || row > _region.y1) {
        if (!_lenient)
            outOfBounds();
        // A run only partly outside is filled entirely: with columns 0 to 99, ten pixels from 95
        // all get the outside value.
        copier.fill(buffer, 0, _outsideValue, count);
        return;
    }
    _walkRun(row, column, count, false, [&](unsigned char* tile, std::int32_t at, std::int32_t done, std::int32_t n) {
        copier.copy(buffer, done, tile, at, n);
    });
}

// Leniency is ignored here, so a run that leaves the region throws before any tile is touched.
PixelCopier& ThreadSafeContextImp::_writableRun(std::int32_t row, std::int32_t column, std::int32_t count)
{
    _requireWritable();
    _requireImage();
    PixelCopier& copier = _copier();
    const std::int64_t end = std::int64_t{column} + count - 1;
    if (count < 1 || column < _region.x0 || end > _region.x1 || row < _region.y0 || row > _region.y1)
        outOfBounds();
    return copier;
}

void ThreadSafeContextImp::writeRow(std::int32_t row, std::int32_t column, std::int32_t count, const void* buffer)
{
    PixelCopier& copier = _writableRun(row, column, count);
    // Each tile is loaded whole before the copy, which preserves its pixels outside the run.
    _walkRun(row, column, count, true, [&](unsigned char* tile, std::int32_t at, std::int32_t done, std::int32_t n) {
        copier.copy(tile, at, buffer, done, n);
    });
}

void ThreadSafeContextImp::fillRow(std::int32_t row, std::int32_t column, std::int32_t count, ImagePixel pixel)
{
    PixelCopier& copier = _writableRun(row, column, count);
    _walkRun(row, column, count, true, [&](unsigned char* tile, std::int32_t at, std::int32_t, std::int32_t n) {
        copier.fill(tile, at, pixel, n);
    });
}

bool ThreadSafeContextImp::lockTile(TilePosition position, void*& data)
{
    _requireImage();
    // The whole buffer is lent, whatever the position. Nothing is held, so changes take effect at
    // once and releaseTile cannot drop them.
    if (_isStatic) {
        data = _staticData;
        return true;
    }
    if (_heldTile)
        raise<ImageContextException>("Tile Already Allocated", 0);
    std::int32_t rows = 0, columns = 0;
    _tiledImage->tileCount(rows, columns);
    // Checked against the whole image's tiles, not the context's region.
    if (position.row < 0 || position.row >= rows || position.column < 0 || position.column >= columns)
        outOfBounds();
    // Allocated before the tile is taken for reading, so a failure here leaves nothing to release.
    auto buffer = std::make_unique<DataBuffer>(_tiledImage->tileBytes());
    if (!buffer->data())
        raise<SystemException>("ThreadSafeContextImp::lockTile", 0);
    // Single writes sit in the cached copy, so the cache is cleared before the tile is read. A
    // read-only context has no changes and keeps its copies.
    if (_writable)
        flushCache();
    TileEntry* tile = _tiledImage->tileForRead(position);
    bool loaded = false;
    try {
        loaded = tile->loadIfNeeded(*buffer);
        if (!loaded) {
            const Size edge = _tiledImage->tileSize();
            _copier().fill(buffer->data(), 0, _outsideValue, edge.width * edge.height);
        }
    } catch (...) {
        _tiledImage->releaseTileRead(tile);
        throw;
    }
    // Set only after loading succeeded, so a failed lock leaves the context free to try again.
    _heldTile = tile;
    _heldPosition = position;
    _heldBuffer = std::move(buffer);
    data = _heldBuffer->data();
    return true;
}

void ThreadSafeContextImp::releaseTile()
{
    if (!_heldTile)
        return;
    _tiledImage->releaseTileRead(_heldTile);
    _heldTile = nullptr;
    _heldBuffer.reset();
}

bool ThreadSafeContextImp::commitTile()
{
    // Also the way out for static images, whose pixels were changed in place.
    if (!_heldTile)
        return true;
    // Throws with the tile still held; the caller then has to call releaseTile.
    _requireWritable();
    // The read hold ends before the tile is written, and the held state is cleared first, so a
    // failed write does not block the next lock. The pointer lent by lockTile is dead afterwards.
    _tiledImage->releaseTileRead(_heldTile);
    _heldTile = nullptr;
    std::unique_ptr<DataBuffer> buffer = std::move(_heldBuffer);
    _tiledImage->writeTileAt(_heldPosition, buffer->data());
    return true;
}

// Leaves the held tile alone, so it may be called while one is locked.
bool ThreadSafeContextImp::tileHasData(TilePosition position)
{
    _requireImage();
    if (_isStatic)
        return true;
    std::int32_t rows = 0, columns = 0;
    _tiledImage->tileCount(rows, columns);
    if (position.row < 0 || position.row >= rows || position.column < 0 || position.column >= columns)
        outOfBounds();
    TileEntry* tile = _tiledImage->tileForRead(position);
    const bool blank = tile->isBlank();
    _tiledImage->releaseTileRead(tile);
    return !blank;
}

ImageContextRep* openContext(ImageImp& image, IdList& contexts, int access, Size size, Offset origin, int option)
{
    if (!image.isConstructed() || !cornersInside(origin, size, image.size()))
        raise<ImageException>("Image::createContext: Region Out Of Bounds", 0);
    // Built before the list is locked: if the constructor throws, no entry is left behind. The
    // caller owns the result.
    auto* context = new ThreadSafeContextImp(image, size, origin, access, option);
    contexts.lock();
    const std::int32_t id = contexts.add(context);
    contexts.unlock();
    context->setIdentifier(id);
    return context;
}

void closeContext(IdList& contexts, std::int32_t identifier)
{
    contexts.lock();
    // Removes the entry without deleting the context.
    contexts.remove(identifier);
    contexts.unlock();
}

std::int32_t openContexts(IdList& contexts)
{
    contexts.lock();
    const std::int32_t n = contexts.count();
    contexts.unlock();
    return n;
}

void detachContexts(IdList& contexts) noexcept
{
    contexts.lock();
    // Entries may be null and are skipped. The cast relies on openContext adding objects of
    // exactly this type; entries stay in the list and contexts are not deleted.
    for (std::int32_t n = contexts.count() - 1; n >= 0; --n)
        if (auto* context = static_cast<ThreadSafeContextImp*>(contexts.at(n)))
            context->detach();
    contexts.unlock();
}

} // namespace Tegula
