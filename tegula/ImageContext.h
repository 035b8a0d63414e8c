#pragma once

#include "tegula/DataBuffer.h"
#include "tegula/Geometry.h"
#include "tegula/Image.h"
#include "tegula/RunTime.h"

#include <cstdint>
#include <memory>

namespace Tegula {

class ContextTileCache;
class PixelCopier;
class TiledImage;
class TileEntry;

// A window onto a region of an image for single pixels, runs along a row and
// whole tiles. Coordinates of the single operations are in their unit (bits,
// bytes, 16-, 32-, 64-bit units of a stored row) and rows; those of the runs
// in pixels, the row first.
class ImageContextRep {
public:
    virtual ~ImageContextRep() = default;
    virtual std::int32_t pixelType() const = 0;
    virtual void setBoundsChecking(bool strict) = 0;
    virtual void setOutsideValue(ImagePixel value) = 0;
    virtual int getBit(std::int32_t x, std::int32_t y) = 0;
    virtual std::uint8_t getByte(std::int32_t x, std::int32_t y) = 0;
    virtual std::uint16_t getShort(std::int32_t x, std::int32_t y) = 0;
    virtual std::uint32_t getLong(std::int32_t x, std::int32_t y) = 0;
    virtual std::uint64_t getQuad(std::int32_t x, std::int32_t y) = 0;
    virtual void setBit(std::int32_t x, std::int32_t y, int value) = 0;
    virtual void setByte(std::int32_t x, std::int32_t y, std::uint8_t value) = 0;
    virtual void setShort(std::int32_t x, std::int32_t y, std::uint16_t value) = 0;
    virtual void setLong(std::int32_t x, std::int32_t y, std::uint32_t value) = 0;
    virtual void setQuad(std::int32_t x, std::int32_t y, std::uint32_t low, std::uint32_t high) = 0;
    virtual void flushCache() = 0;
    virtual ImagePixel getPixel(std::int32_t x, std::int32_t y) = 0;
    virtual void setPixel(std::int32_t x, std::int32_t y, ImagePixel pixel) = 0;
    virtual void readRow(std::int32_t row, std::int32_t column, std::int32_t count, void* buffer) = 0;
    virtual void writeRow(std::int32_t row, std::int32_t column, std::int32_t count, const void* buffer) = 0;
    virtual void fillRow(std::int32_t row, std::int32_t column, std::int32_t count, ImagePixel pixel) = 0;
    // Lends a copy of the tile until releaseTile (changes dropped) or
    // commitTile (changes stored).
    virtual bool lockTile(TilePosition position, void*& data) = 0;
    virtual void releaseTile() = 0;
    virtual bool commitTile() = 0;
    virtual bool tileHasData(TilePosition position) = 0;
};

class ImageContextImp : public ImageContextRep {
public:
    virtual void setIdentifier(std::int32_t identifier) { _identifier = identifier; }
    std::int32_t identifier() const noexcept { return _identifier; }

protected:
    std::int32_t _identifier = 0;
};

// The one concrete context. Used by one thread at a time; several contexts
// of one image may work in parallel. Throws ImageContextException: 0 "Tile
// Already Allocated", 1 "Attempted Write with a ReadOnly Context", 2 "Out of
// bounds request".
class ThreadSafeContextImp : public ImageContextImp {
public:
    // mode 1 writes; a read-only context keeps cacheTiles copies (at least
    // one), a writable one a single copy.
    ThreadSafeContextImp(ImageImp& image, Size size, Offset offset, int mode, int cacheTiles);
    ThreadSafeContextImp(const ThreadSafeContextImp&) = delete;
    ThreadSafeContextImp& operator=(const ThreadSafeContextImp&) = delete;
    // Never throws: a context of an image that went first frees only itself.
    ~ThreadSafeContextImp() override;

    std::int32_t pixelType() const override { return _pixelType; }
    void setBoundsChecking(bool strict) override;
    void setOutsideValue(ImagePixel value) override { _outsideValue = value; }
    int getBit(std::int32_t x, std::int32_t y) override;
    std::uint8_t getByte(std::int32_t x, std::int32_t y) override;
    std::uint16_t getShort(std::int32_t x, std::int32_t y) override;
    std::uint32_t getLong(std::int32_t x, std::int32_t y) override;
    std::uint64_t getQuad(std::int32_t x, std::int32_t y) override;
    void setBit(std::int32_t x, std::int32_t y, int value) override;
    void setByte(std::int32_t x, std::int32_t y, std::uint8_t value) override;
    void setShort(std::int32_t x, std::int32_t y, std::uint16_t value) override;
    void setLong(std::int32_t x, std::int32_t y, std::uint32_t value) override;
    void setQuad(std::int32_t x, std::int32_t y, std::uint32_t low, std::uint32_t high) override;
    void flushCache() override;
    ImagePixel getPixel(std::int32_t x, std::int32_t y) override;
    void setPixel(std::int32_t x, std::int32_t y, ImagePixel pixel) override;
    void readRow(std::int32_t row, std::int32_t column, std::int32_t count, void* buffer) override;
    void writeRow(std::int32_t row, std::int32_t column, std::int32_t count, const void* buffer) override;
    void fillRow(std::int32_t row, std::int32_t column, std::int32_t count, ImagePixel pixel) override;
    bool lockTile(TilePosition position, void*& data) override;
    void releaseTile() override;
    bool commitTile() override;
    bool tileHasData(TilePosition position) override;

    // The image is going away: the held tile and the copies are let go
    // without writing, and the context no longer reaches the image.
    void detach() noexcept;
    bool isDetached() const noexcept { return _image == nullptr; }
    bool isWritable() const noexcept { return _writable; }

private:
    enum Unit { Bits = 0, Bytes, Shorts, Longs, Quads };
    // The bytes of a unit inside the unit rectangle (or null, leniency
    // applied by the caller), looked up through the cache.
    unsigned char* _unitAddress(Unit unit, std::int32_t x, std::int32_t y, bool forWrite);
    bool _inside(Unit unit, std::int32_t x, std::int32_t y) const noexcept;
    template <class T>
    T _readUnit(Unit unit, std::int32_t x, std::int32_t y);
    template <class T>
    void _writeUnit(Unit unit, std::int32_t x, std::int32_t y, T value);
    void _requireWritable() const;
    void _requireImage() const;
    PixelCopier& _copier();
    // The checks of a run that writes: the mode, then the region.
    PixelCopier& _writableRun(std::int32_t row, std::int32_t column, std::int32_t count);
    // Walks the tiles a run crosses; action (tile data, pixel offset in the
    // tile, pixels done, pixels here) for each.
    template <class Action>
    void _walkRun(std::int32_t row, std::int32_t column, std::int32_t count, bool commit, Action&& action);

    ImageImp* _image;
    std::int32_t _pixelType = 0;
    std::int32_t _dataType = 0;
    Bounds _region;
    Bounds _units[5];
    std::unique_ptr<ContextTileCache> _cache;
    bool _writable = false;
    bool _isStatic = false;
    unsigned char* _staticData = nullptr;
    std::int32_t _staticStride = 0;
    std::unique_ptr<DataBuffer> _heldBuffer;
    TilePosition _heldPosition;
    TileEntry* _heldTile = nullptr;
    TiledImage* _tiledImage = nullptr;
    std::unique_ptr<PixelCopier> _copierObject;
    ImagePixel _outsideValue;
    bool _lenient = false;
};

// An image's list of contexts, each added and removed under the list's lock.
ImageContextRep* openContext(ImageImp& image, IdList& contexts, int access, Size size, Offset origin, int option);
void closeContext(IdList& contexts, std::int32_t identifier);
std::int32_t openContexts(IdList& contexts);
// The image is going away: every context still open is cut loose.
void detachContexts(IdList& contexts) noexcept;

} // namespace Tegula
