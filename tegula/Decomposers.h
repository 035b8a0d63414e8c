#pragma once

#include "tegula/DataBuffer.h"
#include "tegula/Geometry.h"
#include "tegula/Job.h"
#include "tegula/PixelWorkers.h"
#include "tegula/TileEntry.h"

#include <cstdint>
#include <memory>

namespace Tegula {

class ClippedDraw;
class ProgressMonitor;
class RowProviderInterface;
class TiledImage;

// Writes a row provider's rows into the tiles of a tiled image, band by band
// (a row of tiles for the row forms, a column of tiles for the column forms),
// with tile memory borrowed from the session's job manager. The tiles of a
// band are loaded first, so pixels outside the written region keep their
// values. Made on the stack of one image operation; owns the source. The
// caller has checked that the region lies inside the image; a region outside
// the tile grid writes nothing.
class TiledImageDecomposer : public Job {
public:
    ~TiledImageDecomposer() override;
    std::int32_t unitSize() const override { return _tileBytes; }
    void progress(std::int32_t& done, std::int32_t& total) const override;
    virtual void decompose() = 0;

protected:
    TiledImageDecomposer(TiledImage& image, RowProviderInterface* source);
    // The splitter (wrapped in a clipped draw when the source has spans) and
    // the job's registration; call last in the most derived constructor.
    void _start(RowSplitter* splitter, bool columns, bool mirrored);
    // Reads count tiles (by position, from first on, stepping by step) into
    // consecutive slots of data.
    void _load(TilePosition first, TilePosition step, int count, unsigned char* data);
    // The progress step before a row; false when the monitor asked to stop.
    bool _step();
    void _finalProgress();
    bool _rowsLeft() const;
    void _nextRow(DataBuffer& row);
    DataBuffer& _secondRow();

    TiledImage& _image;
    RowProviderInterface* _source;
    std::unique_ptr<RowSplitter> _rawSplitter;
    std::unique_ptr<ClippedDraw> _clippedDraw;
    RowSplitter* _splitter = nullptr;
    std::int32_t _sourceRows = 0;
    std::int32_t _sourceWidth = 0;
    std::int32_t _rowsTaken = 0;
    std::int32_t _rowsDone = 0;
    std::int32_t _tileBytes = 0;
    std::int32_t _tileRowBytes = 0;
    std::int32_t _edge = 0;
    std::int32_t _bands = 0;
    std::int32_t _bandTiles = 0;
    // Pixels of the first and last tile of a band that the region covers.
    std::int32_t _firstOffset = 0;
    std::int32_t _lastEnd = 0;
    std::int32_t _progressStep = 1;
    std::int32_t _progressCounter = 0;
    ProgressMonitor* _monitor = nullptr;
    bool _goOn = true;
    bool _clipped = false;
    bool _empty = false;
    std::unique_ptr<std::int64_t[]> _pageAddresses;
    std::unique_ptr<TileEntry*[]> _bandTileList;
    std::unique_ptr<DataBuffer> _second;

    // Splits the current row into tiles [from, to) of the band held in
    // consecutive slots, each at byteOffset into its slot; consumed counts
    // the source pixels handed out.
    void _splitTiles(unsigned char* slots, int from, int to, std::int32_t byteOffset, std::int32_t& consumed);
};

class TiledImageTopDownRowDecomposer : public TiledImageDecomposer {
public:
    // mode 0 writes each row left to right, 1 mirrored; the key is skipped
    // when transparent.
    TiledImageTopDownRowDecomposer(TiledImage& image, RowProviderInterface* source, Offset origin, int mode,
                                   bool transparent, ImagePixel key);
    // Mixes RGBA source pixels into the image by opacity 0 to 255.
    TiledImageTopDownRowDecomposer(TiledImage& image, RowProviderInterface* source, Offset origin, int mode,
                                   int opacity, bool transparent, ImagePixel key);
    void extent(Size& out) const override { out = {_bands, _bandTiles}; }
    bool isDescending() const override { return _bottomUp; }
    void decompose() override;

protected:
    TiledImageTopDownRowDecomposer(TiledImage& image, RowProviderInterface* source);
    void _place(Offset origin, bool bottomUp);
    bool _inTile() const { return _bottomUp ? _rowInTile >= 0 : _rowInTile < _edge; }

    Bounds _region;
    std::int32_t _firstTileColumn = 0;
    std::int32_t _currentTileRow = 0;
    std::int32_t _rowInTile = 0;
    bool _bottomUp = false;
};

class TiledImageBottomUpRowDecomposer : public TiledImageTopDownRowDecomposer {
public:
    // Source row 0 lands in the region's bottom row.
    TiledImageBottomUpRowDecomposer(TiledImage& image, RowProviderInterface* source, Offset origin, int mode,
                                    bool transparent, ImagePixel key);
};

class TiledImageLeftRightColumnDecomposer : public TiledImageDecomposer {
public:
    // Source row r becomes image column origin.x + r; mode 2 lays pixel 0 at
    // the top of its column, 3 the last pixel.
    TiledImageLeftRightColumnDecomposer(TiledImage& image, RowProviderInterface* source, Offset origin, int mode,
                                        bool transparent, ImagePixel key);
    void extent(Size& out) const override { out = {_bands, _bandTiles}; }
    bool isDescending() const override { return _rightToLeft; }
    void decompose() override;

protected:
    TiledImageLeftRightColumnDecomposer(TiledImage& image, RowProviderInterface* source, Offset origin, int mode,
                                        bool transparent, ImagePixel key, bool rightToLeft);
    bool _inTile(std::int32_t column) const { return column >= 0 && column < _edge; }

    Bounds _region;
    std::int32_t _firstTileRow = 0;
    std::int32_t _currentTileColumn = 0;
    std::int32_t _columnInTile = 0;
    ColumnSplitter* _columnSplitter = nullptr;
    bool _pairRows = false;
    bool _rightToLeft = false;
};

class TiledImageRightLeftColumnDecomposer : public TiledImageLeftRightColumnDecomposer {
public:
    // Source row r becomes image column origin.x + h - 1 - r.
    TiledImageRightLeftColumnDecomposer(TiledImage& image, RowProviderInterface* source, Offset origin, int mode,
                                        bool transparent, ImagePixel key);
};

} // namespace Tegula
