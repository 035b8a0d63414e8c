#pragma once

#include "tegula/Image.h"
#include "tegula/Locks.h"
#include "tegula/RunTime.h"
#include "tegula/TileTable.h"

#include <cstdint>

namespace Tegula {

class PagingSystemInterface;

// An image held as a grid of square tiles whose pixels live in pages of a
// paging system: the session's paging files, or the image file itself read
// late or tile by tile. Tiles are locked one by one while tile locking is on;
// the reactor and context lists carry their own locks; the image lock guards
// copying and destruction.
class TiledImage : public ImageImp {
public:
    TiledImage();
    TiledImage(const TiledImage&) = delete;
    TiledImage& operator=(const TiledImage&) = delete;
    ~TiledImage() override;

    // Constructions throw ImageConstructionException "TiledImage::construct":
    // 0 a tile class the model does not allow, 1 a clear colour of another
    // pixel type, 2 an empty size, 3 another image that is not tiled (or an
    // image constructed already), 4 another image that cannot be read-locked
    // at once, 5 tiles that cannot be held.
    ImageRep* construct(FileReadDescriptor& file, int tileClass) override;
    ImageRep* construct(RowProviderInterface* source, int orientation, int tileClass) override;
    ImageRep* construct(void*, std::int64_t, std::int32_t, Size, const DataModel&) override { return nullptr; }
    ImageRep* construct(Size size, const DataModel& model, ImagePixel clearColor, int tileClass) override;
    ImageRep* construct(ImageRep& other) override;
    // As construct (size ...), without tile locks (locking stays off).
    ImageRep* constructUnlocked(Size size, const DataModel& model, ImagePixel clearColor, int tileClass);
    bool sharesStorageWith(const ImageRep&) const override { return false; }
    const Size& size() const override { return _size; }
    std::int32_t tileCount(std::int32_t& tileRows, std::int32_t& tileColumns) const override;
    Size tileSize() const override { return {_tileWidth, _tileHeight}; }
    const DataModel* dataModel() const override { return _model; }
    FileReadDescriptor* fileDescriptor() const override { return _file; }
    const ImagePixel& clearColor() const override { return _clearColor; }
    void setClearColor(ImagePixel pixel) override;
    bool isConstructed() const override { return _constructed; }
    bool isModified() const override { return _modified; }
    bool isStaticBuffer() const override { return false; }
    void setDataModel(const DataModel& model) override;
    ImageContextRep* createContext(int access, Size size, Offset origin, int option) override;
    RowProviderInterface* read(Offset origin, Size size, int orientation) override;
    RowProviderInterface* read(Offset origin, Size size) override { return read(origin, size, 4); }
    void clear() override;
    void paste(RowProviderInterface* source, Offset origin, bool transparent) override;
    void blend(RowProviderInterface* source, Offset origin, int opacity, bool transparent) override;
    void addReactor(ImageReactorInterface* reactor) override;
    void removeReactor(ImageReactorInterface* reactor) override;
    bool disableTileLocking(bool flag) override;
    void* owner() const override { return _owner; }
    void setOwner(void* owner) override { _owner = owner; }
    void releaseContext(std::int32_t identifier) override;
    void pasteTransposed(RowProviderInterface* source, Offset origin) override;

    // Tile services of the decomposers, composers and contexts.
    TilePosition tilePositionOf(std::int32_t y, std::int32_t x) const noexcept
    {
        return {y / _tileHeight, x / _tileWidth};
    }
    TileEntry* tileForRead(TilePosition position);
    TileEntry* tileForWrite(TilePosition position);
    void releaseTileRead(TileEntry* tile);
    void releaseTileWrite(TileEntry* tile);
    void writeTile(TileEntry* tile, const void* data);
    void writeTileAt(TilePosition position, const void* data);
    void writeTileRun(TilePosition position, int count, const void* data);
    // Reads count tiles (from first on, by step) into consecutive slots:
    // blank tiles as the clear colour, neighbours of one page set in one
    // read. work and addresses hold count entries.
    void loadTiles(TilePosition first, TilePosition step, int count, unsigned char* slots, TileEntry** work,
                   std::int64_t* addresses);
    void fillWithClearColor(void* buffer, std::int32_t bytes) const;
    void fillTileWithClearColor(void* buffer) const { fillWithClearColor(buffer, _tileBytes); }
    std::int32_t tileBytes() const noexcept { return _tileBytes; }
    std::int32_t tileRowBytes() const noexcept { return _tileRowBytes; }
    bool isTileLocking() const noexcept { return _tileLocking; }
    TileTable& tileTable() noexcept { return _tiles; }
    PagingSystemInterface* pagingSystem() const noexcept { return _pagingSystem; }
    std::int64_t pageSet() const noexcept { return _pageSet; }
    std::int32_t contextCount();
    std::int32_t reactorCount();
    // Closes the file behind a file-backed image and moves its tiles into
    // pages of its own.
    void detachFromFile();

private:
    void _start(Size size, const DataModel& model, int tileClass);
    void _blank(Size size, const DataModel& model, ImagePixel clearColor, int tileClass, bool unlocked);
    int _tileClassFor(const DataModel& model, int tileClass) const;
    void _fromRows(RowProviderInterface* source, int orientation, int tileClass);
    void _tellReactors(TilePosition position, int count);
    // The source in the image's model, the key to skip set; throws with the
    // operation's message (the source deleted).
    RowProviderInterface* _prepare(RowProviderInterface* source, Offset origin, Size extent, const char* message,
                                   bool& transparent, ImagePixel& key);

    void* _owner = nullptr;
    TileTable _tiles;
    FileReadDescriptor* _file = nullptr;
    DataModel* _model = nullptr;
    ImagePixel _clearColor{1};
    std::int32_t _tileRowBytes = 0;
    std::int32_t _tileBytes = 0;
    IdList _reactors;
    IdList _contexts;
    Size _size;
    std::int32_t _tileWidth = 0;
    std::int32_t _tileHeight = 0;
    ReadManyWriteOneLock* _lock = nullptr;
    PagingSystemInterface* _pagingSystem = nullptr;
    std::int64_t _pageSet = -1;
    bool _modified = false;
    bool _constructed = false;
    bool _tileLocking = true;
    bool _tileLockingFixed = false;
};

} // namespace Tegula
