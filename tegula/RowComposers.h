#pragma once

#include "tegula/DataBuffer.h"
#include "tegula/Geometry.h"
#include "tegula/Job.h"
#include "tegula/PixelWorkers.h"
#include "tegula/TileEntry.h"
#include "tegula/RowProvider.h"

#include <algorithm>
#include <cstdint>
#include <memory>

namespace Tegula {

class StaticImage;
class TiledImage;
class TileEntry;

// Reads a region of an image as rows: as stored, mirrored, upside down, or
// turned by a quarter so that columns become rows. Rows come in order only.
class RowComposer {
public:
    virtual ~RowComposer() = default;
    // Moves on by one output row without producing pixels.
    virtual void skipRow() = 0;
};

// Row-provider operations shared by the composers.
class ComposedRows : public RowProviderInterface {
public:
    int rowsRemaining() const override { return _outputRows - _delivered; }
    Size& size(Size& out) const override
    {
        out = {_outputLength, _outputRows};
        return out;
    }
    const DataModel& dataModel() const override { return *_model; }
    bool hasSpans() const override { return false; }
    bool nextSpan(int& first, int& count) override { return first = 0, count = _outputLength, true; }
    void resetSpans() override {}
    int spanCount() const override { return 1; }
    int rowBytes() const override { return _outputRowBytes; }
    bool isValid() const override { return _model && _stitcher; }

protected:
    const DataModel* _model = nullptr;
    std::unique_ptr<RowStitcher> _stitcher;
    std::int32_t _outputLength = 0;
    std::int32_t _outputRows = 0;
    std::int32_t _outputRowBytes = 0;
    std::int32_t _delivered = 0;
};

// A region of a static image in orientation 0 to 7: 0 to 3 columns as rows
// (0 from the left, each top-down; 1 from the right; 2 from the left, each
// bottom-up; 3 from the right, bottom-up), 4 as stored, 5 mirrored, 6 upside
// down, 7 turned by half. The caller has checked the region.
class StaticImageRowComposer : public ComposedRows {
public:
    StaticImageRowComposer(StaticImage& image, Size size, Offset origin, int mode);
    void getNextRow(DataBuffer& out) override;

private:
    StaticImage& _image;
    std::int32_t _line = 0;
    std::int32_t _step = 1;
    std::int32_t _fixed = 0;
    std::int32_t _imageRowBytes = 0;
    bool _columns = false;
    // A stride that is no whole number of pixels: columns pixel by pixel.
    bool _byPixels = false;
    bool _reverse = false;
    std::unique_ptr<PixelCopier> _copier;
};

// The tiled composers: each output row is stitched from the tiles it crosses,
// one record (a row or a column of tiles) at a time, with memory from the
// session's job manager. The caller has checked the region.
class TiledRowComposer : public RowComposer, public ComposedRows, public Job {
public:
    ~TiledRowComposer() override;
    std::int32_t unitSize() const override { return _unitSize; }
    void progress(std::int32_t& current, std::int32_t& total) const override;

protected:
    TiledRowComposer(TiledImage& image, Size size, Offset origin);
    void _submitOnce();
    void _letGo();
    // Submits the job once and points the stitcher at the output row; false
    // when every row has been delivered.
    bool _begin(DataBuffer& out);
    // One line on in walking order: the line inside the tile, the tile when
    // the line leaves it (letting the record go), the image line and the
    // rows delivered.
    void _moveOn(std::int32_t step, std::int32_t& inTile, std::int32_t& tile, std::int32_t edge);
    // Stitches one output row from count tiles (from first on, by step):
    // the record is loaded when it is first held and kept; when the manager
    // lends fewer slots, the tiles go group by group and the record is let
    // go. stitch (slots, from, to) stitches tiles [from, to) held in slots.
    template <class Stitch>
    void _compose(TilePosition first, TilePosition step, int count, Stitch&& stitch)
    {
        const bool fresh = _record == nullptr;
        JobRecord* record = fresh ? _hold() : _record;
        const int group = record->granted >= count ? count : record->granted;
        for (int from = 0; from < count; from += group) {
            const int to = std::min(from + group, count);
            if (fresh || group < count)
                _load({first.row + step.row * from, first.column + step.column * from}, step, to - from,
                      static_cast<unsigned char*>(record->buffer));
            // A read-ahead hit hands the job the buffer that holds the tiles.
            stitch(static_cast<const unsigned char*>(record->buffer), from, to);
        }
        if (group < count)
            _letGo();
    }

    TiledImage& _image;
    Bounds _region;
    std::int32_t _unitSize = 0;
    std::int32_t _tileWidth = 0;
    std::int32_t _tileHeight = 0;
    std::int32_t _tileRowBytes = 0;
    std::int32_t _current = 0;
    // The region's tiles: the first and last, how many rows and columns, and
    // the pixels of the first and last tile row and column it covers.
    TilePosition _firstTile;
    TilePosition _lastTile;
    std::int32_t _tileRows = 0;
    std::int32_t _tileColumns = 0;
    std::int32_t _firstRowOffset = 0;
    std::int32_t _lastRows = 0;
    std::int32_t _firstColumnOffset = 0;
    std::int32_t _lastColumns = 0;

private:
    JobRecord* _hold();
    void _load(TilePosition first, TilePosition step, int count, unsigned char* data);

    JobRecord* _record = nullptr;
    std::unique_ptr<std::int64_t[]> _pageAddresses;
    std::unique_ptr<TileEntry*[]> _tiles;
    bool _submitted = false;
};

// Image columns as rows; mode 2 reads each column top-down, any other
// bottom-up.
class TiledColumnComposer : public TiledRowComposer {
public:
    void getNextRow(DataBuffer& out) override;
    void skipRow() override;
    void extent(Size& out) const override { out = {_tileColumns, _tileRows}; }
    bool isDescending() const override { return _step < 0; }

protected:
    TiledColumnComposer(TiledImage& image, Size size, Offset origin, int mode, int step);
    void _advance();

    std::int32_t _step;
    ColumnStitcher* _columnStitcher = nullptr;
    std::unique_ptr<PixelCopier> _pairCopier;
    DataBuffer _pairRow;
    bool _pairing = false;
    std::int32_t _pairColumn = -1;
    std::int32_t _currentTileColumn = 0;
    std::int32_t _columnInTile = 0;
};

class TiledRowComposerLeftRight : public TiledColumnComposer {
public:
    TiledRowComposerLeftRight(TiledImage& image, Size size, Offset origin, int mode)
        : TiledColumnComposer(image, size, origin, mode, +1)
    {
    }
};

class TiledRowComposerRightLeft : public TiledColumnComposer {
public:
    TiledRowComposerRightLeft(TiledImage& image, Size size, Offset origin, int mode)
        : TiledColumnComposer(image, size, origin, mode, -1)
    {
    }
};

// Image rows as rows; mode 0 left to right, any other mirrored.
class TiledLineComposer : public TiledRowComposer {
public:
    void getNextRow(DataBuffer& out) override;
    void skipRow() override;
    void extent(Size& out) const override { out = {_tileRows, _tileColumns}; }
    bool isDescending() const override { return _step < 0; }

protected:
    TiledLineComposer(TiledImage& image, Size size, Offset origin, int mode, int step);
    void _advance();

    std::int32_t _step;
    std::int32_t _currentTileRow = 0;
    std::int32_t _rowInTile = 0;
};

class TiledRowComposerTopDown : public TiledLineComposer {
public:
    TiledRowComposerTopDown(TiledImage& image, Size size, Offset origin, int mode)
        : TiledLineComposer(image, size, origin, mode, +1)
    {
    }
};

class TiledRowComposerBottomUp : public TiledLineComposer {
public:
    TiledRowComposerBottomUp(TiledImage& image, Size size, Offset origin, int mode)
        : TiledLineComposer(image, size, origin, mode, -1)
    {
    }
};

} // namespace Tegula
