#pragma once

#include "tegula/DataBuffer.h"
#include "tegula/Geometry.h"
#include "tegula/Image.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace Tegula {

class TiledImage;

// Marks the tiles an image stored anew, one flag per tile. The image calls
// it from whichever thread writes; the cache's thread reads the marks
// without a lock (a late read only delays a refresh).
class TileModifiedReactor : public ImageReactorInterface {
public:
    explicit TileModifiedReactor(TiledImage& image);
    ~TileModifiedReactor() override;
    void tileModified(int tileRow, int tileColumn) override;

    bool isMarked(int tileRow, int tileColumn) const noexcept;
    void unmark(int tileRow, int tileColumn) noexcept;
    // Leaves the image (once); the marks stay readable.
    void detach() noexcept;

private:
    std::atomic<unsigned char>* _flag(int tileRow, int tileColumn) const noexcept;

    TiledImage* _image;
    std::unique_ptr<std::atomic<unsigned char>[]> _flags;
    std::int64_t _size = 0;
    std::int32_t _pitch = 0;
};

// One cached copy of a tile. Bounds are in 32-bit units of the stored rows.
struct ContextTile {
    ContextTile* next = nullptr;
    ContextTile* previous = nullptr;
    DataBuffer pixels;
    std::int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    // Bytes from one row of the copy to the next.
    std::int32_t rowBytes = 0;
    unsigned char* data = nullptr;
    TiledImage* image = nullptr;
    std::int32_t tileRow = 0;
    std::int32_t tileColumn = 0;
    bool modified = false;
    bool writable = false;

    // A copy of the image's tile (the clear colour for a blank one).
    ContextTile(TiledImage& image, std::int32_t tileRow, std::int32_t tileColumn, bool writable);
    // The one record over a static image's buffer: written in place.
    ContextTile(unsigned char* pixels, std::int32_t rowBytes, Size size) noexcept;
    ContextTile(const ContextTile&) = delete;
    ContextTile& operator=(const ContextTile&) = delete;
    ~ContextTile();

    // Writes a modified, writable copy back into the image.
    void flush();
    // Writes back, then becomes the copy of another tile in the same buffer.
    void retarget(std::int32_t tileRow, std::int32_t tileColumn, bool writable);
    // Forgets the image (it is going away): nothing is written back.
    void detach() noexcept { image = nullptr; }

    // The byte at (byteX, y) of the image; the place must lie in the copy.
    unsigned char* byteAddress(std::int64_t byteX, std::int32_t y) const noexcept
    {
        return data + std::int64_t{y - y0} * rowBytes + (byteX - std::int64_t{x0} * 4);
    }

private:
    void _load();
};

// A context's private copies of tiles: a ring of read-only copies dropped when
// the image reports their tile changed, or a single writable copy written
// back when it moves to another tile. Belongs to one context and one thread.
class ContextTileCache {
public:
    ContextTileCache(TiledImage& image, std::int32_t tileRows, std::int32_t tileColumns, std::int32_t capacity,
                     bool singleRecord);
    // Over a static image's buffer: one record, written in place.
    ContextTileCache(unsigned char* pixels, std::int32_t rowBytes, Size size);
    ContextTileCache(const ContextTileCache&) = delete;
    ContextTileCache& operator=(const ContextTileCache&) = delete;
    ~ContextTileCache();

    // The copy of a tile, or null; a stale read-only copy is replaced first.
    ContextTile* find(std::int32_t tileRow, std::int32_t tileColumn);
    ContextTile* insert(std::int32_t tileRow, std::int32_t tileColumn);
    // The copy holding the byte (find, else insert).
    ContextTile* copyAt(std::int64_t byteX, std::int32_t y);
    unsigned char readByte(std::int64_t byteX, std::int32_t y) { return *copyAt(byteX, y)->byteAddress(byteX, y); }
    // Drops the copy (written back when modified); its slot index, or -1.
    int removeFromRing(ContextTile* record);
    // Drops every copy, writing back the modified ones.
    void clear();
    // The image is going away: copies are dropped unwritten, the reactor
    // leaves it.
    void detach() noexcept;

    std::int32_t capacity() const noexcept { return _capacity; }
    bool isStatic() const noexcept { return _image == nullptr; }
    std::int32_t tileWidthUnits() const noexcept { return _tileWidth; }
    std::int32_t tileHeight() const noexcept { return _tileHeight; }

private:
    void _link(ContextTile* record) noexcept;
    void _unlink(ContextTile* record) noexcept;
    void _drop(ContextTile* record);

    std::unique_ptr<ContextTile*[]> _heads;
    std::int32_t _tileRows = 0;
    std::int32_t _tileColumns = 0;
    std::int32_t _tileWidth = 0;
    std::int32_t _tileHeight = 0;
    bool _singleRecord = false;
    std::int32_t _capacity = 0;
    std::int32_t _insertIndex = 0;
    std::int32_t _evictIndex = 0;
    std::unique_ptr<ContextTile*[]> _ring;
    TiledImage* _image = nullptr;
    std::unique_ptr<TileModifiedReactor> _reactor;
};

} // namespace Tegula
