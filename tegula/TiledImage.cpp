/*
 * Builds an image as a grid of square tiles and moves pixels in and out of it. Construction picks
 * a source for the tiles: blank ones, rows pushed through a decomposer, a file's own pages, or the
 * tiles of another image. Each route first sets the model and tile geometry, then the tile table,
 * then _constructed, which reads and pastes test before they touch the image. Pasted rows pass
 * through _prepare and a decomposer; changes made through the write methods set _modified and tell
 * the reactors, while loadTiles gathers tiles back into memory. Tile locks are taken and returned
 * in pairs, and the image lock covers copying and destruction.
 */
#include "tegula/TiledImage.h"

#include "tegula/ColorModels.h"
#include "tegula/DataBuffer.h"
#include "tegula/Decomposers.h"
#include "tegula/Exception.h"
#include "tegula/FilePagingSystems.h"
#include "tegula/FileReadDescriptor.h"
#include "tegula/ImageContext.h"
#include "tegula/KeyColorMapper.h"
#include "tegula/PagingSystem.h"
#include "tegula/PixelWorkers.h"
#include "tegula/RowProvider.h"
#include "tegula/Session.h"

#include <cstring>
#include <memory>

namespace Tegula {

namespace {

[[noreturn]] void refuseTiled(int code)
{
    raise<ImageConstructionException>("TiledImage::construct", code);
}

// For work that cannot go on without a session: with none, this throws instead of returning null
// as getSession can.
TEGULASession& tiledSession()
{
    TEGULASession* current = getSession();
    if (!current)
        raise<SystemException>("Invalid Page Volume", 2);
    return *current;
}

// A keyed paste of RGBA rows into tiles compares whole pixels with the key:
// every fully transparent pixel is made the key, 0, which no visible pixel
// equals, so the paste skips exactly the pixels of alpha 0.
class TransparentToZero : public ImageFilter {
public:
    // The input must be added before input(0) can be asked for its size.
    explicit TransparentToZero(RowProviderInterface* source)
    {
        addInput(source);
        Size size;
        input(0)->size(size);
        init(size);
        _width = size.width;
    }
    // Edits the row in place. The fourth byte of a pixel is its alpha: 10, 20, 30, 0 becomes 0, 0,
    // 0, 0, while 10, 20, 30, 1 stays as it is. The count is the smaller of the width and the
    // whole pixels in the buffer, so a row shorter than the width is not overrun and padding is
    // left alone.
    void getNextRow(DataBuffer& row) override
    {
        input(0)->getNextRow(row);
        unsigned char* p = row.data();
        const std::int64_t count = std::min<std::int64_t>(_width, row.size() / 4);
        for (std::int64_t i = 0; i < count; ++i, p += 4)
            if (p[3] == 0)
                std::memset(p, 0, 4);
    }
    int rowsRemaining() const override { return input(0)->rowsRemaining(); }

private:
    int _width = 0;
};

} // namespace

// Without a session the image gets no lock. It still works, but construct (ImageRep&) refuses it
// as a source with code 4.
TiledImage::TiledImage()
{
    if (TEGULASession* current = getSession())
        _lock = current->runTime()->createReadWriteLock();
}

TiledImage::~TiledImage()
{
    // Waits for copies in progress, which hold this lock for reading while they share the tiles.
    if (_lock)
        _lock->writeLock(WaitForever);
    // Contexts still open are cut loose; each frees only itself later.
    detachContexts(_contexts);
    delete _model;
    _tiles.release();
    delete _file;
    if (_lock) {
        _lock->writeUnlock();
        delete _lock;
    }
}

// Classes 5 and 6 both mean the model's default here; construct (FileReadDescriptor&) tells them
// apart for direct reads.
int TiledImage::_tileClassFor(const DataModel& model, int tileClass) const
{
    if (tileClass == 5 || tileClass == 6)
        return model.defaultTileClass();
    if (!model.allowsTileClass(tileClass))
        refuseTiled(0);
    return tileClass;
}

// Sets model and geometry, and must run before the tile table is built. Both refusals come before
// a member changes, so a failed call leaves the image as it was.
void TiledImage::_start(Size size, const DataModel& model, int tileClass)
{
    if (_constructed)
        refuseTiled(3);
    std::unique_ptr<DataModel> clone(model.clone());
    if (!clone)
        refuseTiled(5);
    std::int32_t edge = 0, unused = 0;
    DataModel::tileEdge(tileClass, edge, unused);
    _tileWidth = _tileHeight = edge;
    // The product is formed in 64 bits before the division. With 24 bits per pixel and an edge of
    // 128, a tile row takes 24 * 128 / 8 = 384 bytes and the tile 128 * 384 = 49152.
    _tileRowBytes = static_cast<std::int32_t>(std::int64_t{clone->bitsPerPixel()} * edge / 8);
    _tileBytes = _tileHeight * _tileRowBytes;
    _size = size;
    delete _model;
    _model = clone.release();
}

ImageRep* TiledImage::construct(Size size, const DataModel& model, ImagePixel clearColor, int tileClass)
{
    _blank(size, model, clearColor, tileClass, false);
    return this;
}

ImageRep* TiledImage::constructUnlocked(Size size, const DataModel& model, ImagePixel clearColor, int tileClass)
{
    _blank(size, model, clearColor, tileClass, true);
    _tileLocking = false;
    _tileLockingFixed = true;
    return this;
}

// The checks run before _start, so a bad size, class or colour changes nothing. _constructed is
// set last: if the tile table throws, the image does not pass for a finished one.
void TiledImage::_blank(Size size, const DataModel& model, ImagePixel clearColor, int tileClass, bool unlocked)
{
    if (size.width < 1 || size.height < 1)
        refuseTiled(2);
    tileClass = _tileClassFor(model, tileClass);
    if (clearColor.type != model.pixelType())
        refuseTiled(1);
    _start(size, model, tileClass);
    _clearColor = clearColor;
    if (unlocked)
        _tiles.constructUnlocked(size.width, size.height, tileClass, _model->dataType());
    else
        _tiles.construct(size.width, size.height, tileClass, _model->dataType());
    _tiles.pagingState(_pagingSystem, _pageSet);
    _constructed = true;
}

// Owns source from the first line, so a refusal deletes it; later the decomposer receives it
// through owned.release().
void TiledImage::_fromRows(RowProviderInterface* source, int orientation, int tileClass)
{
    std::unique_ptr<RowProviderInterface> owned(source);
    if (!source)
        refuseTiled(2);
    Size size;
    source->size(size);
    if (size.width < 1 || size.height < 1)
        refuseTiled(2);
    const DataModel& model = source->dataModel();
    tileClass = _tileClassFor(model, tileClass);
    // Orientations from 4 on turn rows into columns: a source 600 wide and 400 high gives an image
    // 400 wide and 600 high.
    if (orientation >= 4)
        std::swap(size.width, size.height);
    _start(size, model, tileClass);
    _clearColor = ImagePixel(_model->pixelType());
    _tiles.construct(size.width, size.height, tileClass, _model->dataType());
    _tiles.pagingState(_pagingSystem, _pageSet);
    // Set before the rows are decomposed, because the decomposers work on this image as a finished
    // one.
    _constructed = true;
    const bool bitonal = _model->modelKind() == 4;
    const Offset origin{0, 0};
    // The orientation selects the side the filling starts from and the direction along each row or
    // column: 3 becomes bottom-up with direction 1, and 6 becomes left to right with direction 3.
    // A value outside 0 to 7 writes nothing: the tiles stay blank and owned deletes the source.
    switch (orientation) {
    case 0: case 1: {
        TiledImageTopDownRowDecomposer rows(*this, owned.release(), origin, orientation, false, _clearColor);
        rows.decompose();
        break;
    }
    case 2: case 3: {
        TiledImageBottomUpRowDecomposer rows(*this, owned.release(), origin, orientation - 2, false, _clearColor);
        rows.decompose();
        break;
    }
    case 4: case 6: {
        TiledImageLeftRightColumnDecomposer columns(*this, owned.release(), origin, orientation == 4 ? 2 : 3, bitonal,
                                                    _clearColor);
        columns.decompose();
        break;
    }
    case 5: case 7: {
        TiledImageRightLeftColumnDecomposer columns(*this, owned.release(), origin, orientation == 5 ? 2 : 3, bitonal,
                                                    _clearColor);
        columns.decompose();
        break;
    }
    default:
        break;
    }
}

ImageRep* TiledImage::construct(RowProviderInterface* source, int orientation, int tileClass)
{
    _fromRows(source, orientation, tileClass);
    return this;
}

// Tries the cheapest source first: tiles read directly from the file, then pages loaded late, then
// all rows at once. Streams and files with an orientation other than 0 go straight to rows.
ImageRep* TiledImage::construct(FileReadDescriptor& file, int tileClass)
{
    const DataModel* model = file.dataModel();
    if (!model)
        refuseTiled(2);
    if (tileClass >= 0 && tileClass <= 4 && !model->allowsTileClass(tileClass))
        refuseTiled(0);
    TEGULASession& current = tiledSession();
    // Rows of a stream can be read only once, in order.
    if (file.accessKind() == 5) {
        _fromRows(file.rowProvider(), 0, tileClass);
        return this;
    }
    // The image works from its own copy of the descriptor, so it does not depend on how long the
    // caller's lives.
    std::unique_ptr<FileReadDescriptor> kept(new FileReadDescriptor(file));
    const int orientation = kept->orientation();
    if (orientation != 0) {
        _fromRows(kept->rowProvider(), orientation, tileClass);
        _file = kept.release();
        return this;
    }
    Size size;
    kept->size(size);
    FileReadDescriptorImp& frame = kept->representation();
    if (current.directTileReadsEnabled() && frame.supports(1)) {
        // Class 5 offers each class the model allows, in ascending order, and the first one the
        // file can serve wins. Class 6 offers just the default, and 0 to 4 just themselves.
        // Entries left at -1 are skipped below.
        int candidates[5] = {tileClass, -1, -1, -1, -1};
        if (tileClass == 6) {
            candidates[0] = model->defaultTileClass();
        } else if (tileClass == 5) {
            for (int c = 0, n = 0; c <= 4; ++c)
                if (model->allowsTileClass(c))
                    candidates[n++] = c;
        }
        DirectReadPagingSystem* direct = current.directReadPagingSystem();
        for (int candidate : candidates) {
            if (candidate < 0 || candidate > 4)
                continue;
            const std::int64_t pageSet = direct->createFilePageSet(*kept, candidate, size, model->dataType());
            // No page set for this class: nothing in the image has changed yet, so the next
            // candidate can be tried, and after the last one the slower routes follow.
            if (direct->isInvalidPageSet(pageSet))
                continue;
            _start(size, *model, candidate);
            _clearColor = ImagePixel(_model->pixelType());
            _tiles.constructOnPageSet(size.width, size.height, candidate, _model->dataType(), direct, pageSet);
            _pagingSystem = direct;
            _pageSet = pageSet;
            _constructed = true;
            // The descriptor is kept whatever the session's file retention says, since the tiles
            // are read from this file later.
            _file = kept.release();
            return this;
        }
    }
    const std::int64_t pixels = std::int64_t{size.width} * size.height;
    bool delayed = false;
    // Only images above 1048576 pixels are delayed: 1024 by 1024 is exactly the limit and is
    // loaded at once, 1024 by 1025 may be delayed. Paging mode 2 turns delaying off.
    if (current.pagingMode() != 2 && pixels > 1048576 && frame.supports(3)) {
        int chosen = tileClass == 5 || tileClass == 6 ? model->defaultTileClass() : tileClass;
        // Where the frame supports 2 and the model allows class 4, that class replaces even one
        // the caller asked for.
        if (frame.supports(2) && model->allowsTileClass(4))
            chosen = 4;
        // True only if the frame does not support 2 and the paging mode is not 1.
        const bool keepLoaded = !(frame.supports(2) || current.pagingMode() == 1);
        DelayLoadPageSystem* delay = current.delayLoadPageSystem();
        const std::int64_t pageSet = delay->createFilePageSet(*kept, chosen, size, model->dataType(), keepLoaded);
        if (!delay->isInvalidPageSet(pageSet)) {
            _start(size, *model, chosen);
            _clearColor = ImagePixel(_model->pixelType());
            _tiles.constructOnPageSet(size.width, size.height, chosen, _model->dataType(), delay, pageSet);
            _pagingSystem = delay;
            _pageSet = pageSet;
            _constructed = true;
            delayed = true;
        }
    }
    if (!delayed)
        _fromRows(kept->rowProvider(), 0, tileClass);
    const int retention = current.fileRetention();
    // Retention 0 drops the descriptor and 2 keeps it only for access kind 2; otherwise it stays
    // with the image.
    if (retention == 0 || (retention == 2 && kept->accessKind() != 2))
        kept.reset();
    _file = kept.release();
    return this;
}

// Copies no pixels: both tables refer to the same tiles until one of them writes. The other
// image's fields are read under its read lock, so it cannot be destroyed halfway through.
ImageRep* TiledImage::construct(ImageRep& other)
{
    auto* tiled = dynamic_cast<TiledImage*>(&other);
    if (!tiled || tiled == this)
        refuseTiled(3);
    if (_constructed)
        refuseTiled(3);
    if (!tiled->_lock || !tiled->_lock->readLock(0))
        refuseTiled(4);
    // Returns the lock on every way out, including the refusals that follow.
    struct Unlock {
        ReadManyWriteOneLock* lock;
        ~Unlock() { lock->readUnlock(); }
    } unlock{tiled->_lock};
    if (!tiled->_constructed)
        refuseTiled(3);
    _model = tiled->_model->clone();
    if (!_model)
        refuseTiled(5);
    _tiles.shareTiles(tiled->_tiles);
    _clearColor = tiled->_clearColor;
    _tileWidth = tiled->_tileWidth;
    _tileHeight = tiled->_tileHeight;
    _tileRowBytes = tiled->_tileRowBytes;
    _tileBytes = tiled->_tileBytes;
    _size = tiled->_size;
    _pagingSystem = tiled->_pagingSystem;
    _pageSet = tiled->_pageSet;
    _constructed = true;
    const int retention = tiledSession().fileRetention();
    if (tiled->_file && (retention == 1 || (retention == 2 && tiled->_file->accessKind() == 2)))
        _file = new FileReadDescriptor(*tiled->_file);
    return this;
}

std::int32_t TiledImage::tileCount(std::int32_t& tileRows, std::int32_t& tileColumns) const
{
    TilePosition counts;
    const int count = _tiles.tileCounts(counts);
    tileRows = counts.row;
    tileColumns = counts.column;
    return count;
}

// Blank tiles hold no pixels, and loadTiles paints them from _clearColor when they are read. A new
// clear colour therefore shows in tiles that are already blank.
void TiledImage::setClearColor(ImagePixel pixel)
{
    replaceClearColor(_clearColor, _model, pixel, "TiledImage::setClearColor");
}

void TiledImage::setDataModel(const DataModel& model)
{
    replaceDataModel(_model, model, "TiledImage::setDataModel");
}

ImageContextRep* TiledImage::createContext(int access, Size size, Offset origin, int option)
{
    return openContext(*this, _contexts, access, size, origin, option);
}

void TiledImage::releaseContext(std::int32_t identifier)
{
    closeContext(_contexts, identifier);
}

std::int32_t TiledImage::contextCount()
{
    return openContexts(_contexts);
}

std::int32_t TiledImage::reactorCount()
{
    _reactors.lock();
    const std::int32_t n = _reactors.count();
    _reactors.unlock();
    return n;
}

// The region may come straight from the file instead of the tiles, but only while the image is
// unmodified, since the file knows nothing of changed tiles. Orientation 4 is the plain one that
// read (origin, size) passes.
RowProviderInterface* TiledImage::read(Offset origin, Size size, int orientation)
{
    if (!_constructed || !cornersInside(origin, size, _size))
        raise<ImageException>("Image::read: Region Out Of Bounds", 0);
    if (orientation == 4 && !_modified && _file) {
        FileReadDescriptorImp& frame = _file->representation();
        const bool directRead = dynamic_cast<DirectReadPagingSystem*>(_pagingSystem) != nullptr;
        // A frame that can serve tiles directly to a direct-read image goes through the tiles. A
        // null region reader is no error; the tiles serve the request then.
        if (frame.supports(2) && !(directRead && frame.supports(1)))
            if (RowProviderInterface* rows = _file->readRegion(origin, size))
                return rows;
    }
    return createRowReader(*this, origin, size, orientation);
}

// Writing null makes a tile blank, so the whole image then reads as the clear colour. Going
// through writeTileAt also reports each tile to the reactors.
void TiledImage::clear()
{
    _modified = true;
    TilePosition counts;
    _tiles.tileCounts(counts);
    for (std::int32_t r = 0; r < counts.row; ++r)
        for (std::int32_t c = 0; c < counts.column; ++c)
            writeTileAt({r, c}, nullptr);
}

// Takes over source and returns the provider to read instead, which the caller then owns.
// transparent goes in as a wish and comes out as whether pixels really need skipping. The null and
// _constructed tests must come first, because _model is null before construction.
RowProviderInterface* TiledImage::_prepare(RowProviderInterface* source, Offset origin, Size extent,
                                           const char* message, bool& transparent, ImagePixel& key)
{
    std::unique_ptr<RowProviderInterface> owned(source);
    if (!source || !_constructed)
        raise<ImageException>(message, 1);
    if (!fitsInside(origin, extent, _size))
        raise<ImageException>(message, 0);
    if (source->dataModel() != *_model) {
        RowProviderInterface* converted = convertRows(source, *_model);
        if (!converted)
            raise<ImageException>(message, 1);
        // The source is let go rather than deleted, because the converter now draws its rows from
        // it.
        owned.release();
        owned.reset(converted);
    }
    if (owned->dataModel().dataType() != _model->dataType())
        raise<ImageException>(message, 1);
    key = ImagePixel(_model->pixelType());
    if (transparent) {
        const DataModel& model = owned->dataModel();
        // For model kind 1, transparency holds only if all 32 bits of a pixel are used, and the
        // key keeps its initial value. Other kinds go through a mapper that supplies the key
        // colour.
        if (model.modelKind() == 1) {
            transparent = model.bitsUsedPerPixel() == 32;
        } else {
            transparent = hasTransparency(model);
            if (transparent) {
                auto* mapper = new KeyColorMapper(owned.release());
                owned.reset(mapper);
                key = mapper->keyColor();
            }
        }
    }
    return owned.release();
}

void TiledImage::paste(RowProviderInterface* source, Offset origin, bool transparent)
{
    Size extent;
    // A null source is left to _prepare, which throws for it.
    if (source)
        source->size(extent);
    ImagePixel key;
    RowProviderInterface* rows = _prepare(source, origin, extent, "TiledImage::paste", transparent, key);
    if (transparent && rows->dataModel().modelKind() == 1)
        rows = new TransparentToZero(rows);
    TiledImageTopDownRowDecomposer decomposer(*this, rows, origin, 0, transparent, key);
    decomposer.decompose();
}

void TiledImage::blend(RowProviderInterface* source, Offset origin, int opacity, bool transparent)
{
    // Blending needs model kind 1. _prepare has not taken over the source yet, so it is deleted
    // here before the throw.
    if (!_model || _model->modelKind() != 1) {
        delete source;
        raise<ImageException>("TiledImage:blend", 3);
    }
    Size extent;
    if (source)
        source->size(extent);
    ImagePixel key;
    RowProviderInterface* rows = _prepare(source, origin, extent, "TiledImage::blend", transparent, key);
    TiledImageTopDownRowDecomposer decomposer(*this, rows, origin, 0, opacity, transparent, key);
    decomposer.decompose();
}

void TiledImage::pasteTransposed(RowProviderInterface* source, Offset origin)
{
    Size extent;
    if (source)
        source->size(extent);
    bool transparent = false;
    ImagePixel key;
    // The extent is checked with its sides swapped, as rows become columns: a source 600 wide and
    // 40 high covers an area 40 wide and 600 high.
    RowProviderInterface* rows =
        _prepare(source, origin, {extent.height, extent.width}, "TiledImage::paste", transparent, key);
    TiledImageLeftRightColumnDecomposer decomposer(*this, rows, origin, 3, false, _clearColor);
    decomposer.decompose();
}

void TiledImage::addReactor(ImageReactorInterface* reactor)
{
    _reactors.lock();
    _reactors.add(reactor);
    _reactors.unlock();
}

void TiledImage::removeReactor(ImageReactorInterface* reactor)
{
    _reactors.lock();
    _reactors.removeValue(reactor);
    _reactors.unlock();
}

// Returns whether locking is off after the call. After constructUnlocked the flag is ignored and
// the answer is true even for false, as those tiles have no locks. Do not switch locking while
// tiles are held: taking and releasing both test _tileLocking, so a lock taken before the switch
// would not be returned.
bool TiledImage::disableTileLocking(bool flag)
{
    if (!_tileLockingFixed)
        _tileLocking = !flag;
    return !_tileLocking;
}

TileEntry* TiledImage::tileForRead(TilePosition position)
{
    // Lock first, look up second: a writer may replace the entry at this position, so a pointer
    // fetched before the lock could be out of date.
    if (_tileLocking)
        _tiles.lockTileForRead(position);
    return _tiles.tileAt(position);
}

TileEntry* TiledImage::tileForWrite(TilePosition position)
{
    if (_tileLocking)
        _tiles.lockTileForWrite(position);
    return _tiles.tileAt(position);
}

void TiledImage::releaseTileRead(TileEntry* tile)
{
    if (_tileLocking && tile)
        _tiles.unlockTileForRead(tile->position());
}

void TiledImage::releaseTileWrite(TileEntry* tile)
{
    if (_tileLocking && tile)
        _tiles.unlockTileForWrite(tile->position());
}

// Reactors are called one tile at a time with the list locked, so the list holds still during the
// calls. A run of 3 at row 2, column 5 reports columns 5, 6 and 7 to each reactor.
void TiledImage::_tellReactors(TilePosition position, int count)
{
    _reactors.lock();
    for (std::int32_t n = 0; n < _reactors.count(); ++n)
        if (auto* reactor = static_cast<ImageReactorInterface*>(_reactors.at(n)))
            for (int i = 0; i < count; ++i)
                reactor->tileModified(position.row, position.column + i);
    _reactors.unlock();
}

void TiledImage::writeTile(TileEntry* tile, const void* data)
{
    _modified = true;
    // Read before the write, because a shared tile can be replaced by a fresh entry; tile is not
    // used afterwards.
    const TilePosition position = tile->position();
    _tiles.writeTile(tile, data);
    _tellReactors(position, 1);
}

void TiledImage::writeTileAt(TilePosition position, const void* data)
{
    _modified = true;
    _tiles.writeTileAt(position, data);
    _tellReactors(position, 1);
}

void TiledImage::writeTileRun(TilePosition position, int count, const void* data)
{
    _modified = true;
    _tiles.writeTileRun(position, count, data);
    _tellReactors(position, count);
}

// Holds the read locks of all count tiles from before the first page is read until the last slot
// is filled. taken counts the locks really obtained, so after a failure exactly those are
// released.
void TiledImage::loadTiles(TilePosition first, TilePosition step, int count, unsigned char* slots, TileEntry** work,
                           std::int64_t* addresses)
{
    int taken = 0;
    try {
        for (; taken < count; ++taken)
            work[taken] = tileForRead({first.row + step.row * taken, first.column + step.column * taken});
        for (int i = 0; i < count;) {
            unsigned char* slot = slots + std::int64_t{_tileBytes} * i;
            if (work[i]->isBlank()) {
                fillWithClearColor(slot, _tileBytes);
                ++i;
                continue;
            }
            PagingSystemInterface* system = nullptr;
            std::int64_t pageSet = 0;
            // Each run starts again at addresses[0], and the slot offset comes from i. For tiles
            // of sets A, A, blank, B, the reads are two pages of A into slots 0 and 1, the clear
            // colour into slot 2, and one page of B into slot 3.
            work[i]->binding(system, pageSet, addresses[0]);
            int run = 1;
            while (i + run < count && !work[i + run]->isBlank()) {
                PagingSystemInterface* nextSystem = nullptr;
                std::int64_t nextSet = 0;
                work[i + run]->binding(nextSystem, nextSet, addresses[run]);
                // The address just stored for this tile is not read, since run does not count it;
                // the tile opens the next run and is bound again.
                if (nextSystem != system || nextSet != pageSet)
                    break;
                ++run;
            }
            system->readPages(pageSet, run, addresses, slot);
            i += run;
        }
    } catch (...) {
        for (int i = 0; i < taken; ++i)
            releaseTileRead(work[i]);
        throw;
    }
    for (int i = 0; i < count; ++i)
        releaseTileRead(work[i]);
}

// Fills whole pixels, so the byte count is turned into units of the data type: 128 bytes are 1024
// bits for type 0, 64 pixels for type 2, 32 for type 3 and 16 for type 4. Without a model it fills
// byte by byte; an unlisted type gives zeros.
void TiledImage::fillWithClearColor(void* buffer, std::int32_t bytes) const
{
    std::uint32_t words[2];
    std::memcpy(words, _clearColor.value, sizeof words);
    switch (_model ? _model->dataType() : 1) {
    case 0: fillBits(buffer, _clearColor.value[0], bytes * 8); break;
    case 1: fillPixels8(buffer, _clearColor.value[0], bytes); break;
    case 2: fillPixels16(buffer, static_cast<std::uint16_t>(words[0]), bytes / 2); break;
    case 3: fillPixels32(buffer, words[0], bytes / 4); break;
    case 4: fillPixels64(buffer, words[0], words[1], bytes / 8); break;
    default: std::memset(buffer, 0, static_cast<std::size_t>(bytes)); break;
    }
}

// The descriptor is closed but stays owned until destruction, so fileDescriptor() still returns
// it. Tiles are moved even if no descriptor was kept, as a delay-loaded image may have dropped its
// own.
void TiledImage::detachFromFile()
{
    if (_file)
        _file->close();
    _tiles.dropSourcePages();
}

} // namespace Tegula
