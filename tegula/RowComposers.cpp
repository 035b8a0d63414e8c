/*
 * Delivers a region of an image row by row in one of eight orientations, with createRowReader
 * choosing the reader. For a static image each row is stitched straight from the pixel buffer. For
 * a tiled image the job is submitted at the first row read or skipped; a row then passes through
 * _begin, _compose and _advance, and the record of loaded tiles is kept from row to row until the
 * walk leaves those tiles. The position, the count of rows delivered and the held record change
 * together, so every row must be either read or skipped, in order.
 */
#include "tegula/RowComposers.h"

#include "tegula/Exception.h"
#include "tegula/Session.h"
#include "tegula/StaticImage.h"
#include "tegula/TiledImage.h"

#include <algorithm>
#include <new>

namespace Tegula {

StaticImageRowComposer::StaticImageRowComposer(StaticImage& image, Size size, Offset origin, int mode)
    : _image(image)
{
    _model = image.dataModel();
    // Leaving here means no stitcher, which makes isValid() false and getNextRow do nothing.
    if (!_model || mode < 0 || mode > 7)
        return;
    const int dataType = _model->dataType();
    _columns = mode < 4;
    int direction = 0;
    if (_columns) {
        _outputLength = size.height;
        _outputRows = size.width;
        const bool fromRight = mode == 1 || mode == 3;
        // The walk starts at the far edge when it runs backwards: origin 10 and width 5 start at
        // column 14 and step by -1.
        _line = fromRight ? origin.x + size.width - 1 : origin.x;
        _step = fromRight ? -1 : 1;
        // The other coordinate, at which every output row begins in the image.
        _fixed = origin.y;
        direction = mode <= 1 ? DownColumn : UpColumn;
    } else {
        _outputLength = size.width;
        _outputRows = size.height;
        const bool fromBottom = mode >= 6;
        _line = fromBottom ? origin.y + size.height - 1 : origin.y;
        _step = fromBottom ? -1 : 1;
        _fixed = origin.x;
        direction = mode == 5 || mode == 7 ? AlongRowMirrored : AlongRow;
    }
    _reverse = direction == UpColumn;
    _imageRowBytes = image.rowStride();
    // A negative length would become huge as an unsigned number, hence the floor of 0.
    _outputRowBytes = DataModel::rowBytes(static_cast<std::uint32_t>(std::max(_outputLength, 0)), dataType);
    const int pixelBytes = DataModel::bitsPerPixelOf(dataType) / 8;
    // Pixels of less than a byte give pixelBytes 0, so the test for more than 1 must come before
    // the remainder. A stride of 16 with 3-byte pixels leaves 1 and is read pixel by pixel.
    _byPixels = _columns && pixelBytes > 1 && _imageRowBytes % pixelBytes != 0;
    if (_byPixels)
        _copier.reset(createPixelCopier(dataType, false, nullptr));
    // Also made when the copier does the work, since isValid() and getNextRow ask for it.
    _stitcher.reset(createRowStitcher(dataType, direction, false, nullptr));
}

void StaticImageRowComposer::getNextRow(DataBuffer& out)
{
    if (_delivered >= _outputRows || !_stitcher)
        return;
    unsigned char* pixels = _image.buffer();
    if (!_columns) {
        _stitcher->setDestination(out.data(), 0, _outputLength);
        _stitcher->setSourceLine(_imageRowBytes, 0);
        // For rows the line goes into the address and the source line stays 0; for columns the
        // address stays at the image's start and the line is the column. The product is taken in
        // 64 bits so that a large image does not overflow it.
        _stitcher->stitch(pixels + std::int64_t{_line} * _imageRowBytes, _fixed, _outputLength);
    } else if (!_byPixels) {
        _stitcher->setDestination(out.data(), 0, _outputLength);
        _stitcher->setSourceLine(_imageRowBytes, _line);
        _stitcher->stitch(pixels, _fixed, _outputLength);
    } else if (_copier) {
        // The column is walked top-down either way; bottom-up, the output is filled from its end,
        // so with length 4 the first pixel goes to position 3.
        for (std::int32_t k = 0; k < _outputLength; ++k)
            _copier->copy(out.data(), _reverse ? _outputLength - 1 - k : k,
                          pixels + std::int64_t{_fixed + k} * _imageRowBytes, _line, 1);
    }
    _line += _step;
    ++_delivered;
}

TiledRowComposer::TiledRowComposer(TiledImage& image, Size size, Offset origin)
    : _image(image), _region(Bounds::ofRegion(origin, size))
{
    _model = image.dataModel();
    _unitSize = image.tileBytes();
    _tileWidth = image.tileSize().width;
    _tileHeight = image.tileSize().height;
    _tileRowBytes = image.tileRowBytes();
    // The row comes first here, so y goes before x.
    _firstTile = image.tilePositionOf(origin.y, origin.x);
    _lastTile = image.tilePositionOf(origin.y + size.height - 1, origin.x + size.width - 1);
    _tileRows = _lastTile.row - _firstTile.row + 1;
    _tileColumns = _lastTile.column - _firstTile.column + 1;
    _firstRowOffset = origin.y % _tileHeight;
    _lastRows = (origin.y + size.height) % _tileHeight;
    // A remainder of 0 means the region ends on a tile's edge, so the last tile is used in full:
    // with tiles of 256 an end at 512 gives 256, an end at 600 gives 88.
    if (_lastRows == 0)
        _lastRows = _tileHeight;
    _firstColumnOffset = origin.x % _tileWidth;
    _lastColumns = (origin.x + size.width) % _tileWidth;
    if (_lastColumns == 0)
        _lastColumns = _tileWidth;
    // A record is a row or a column of tiles, depending on the derived class, so the arrays have
    // room for the longer of the two.
    const std::size_t n = static_cast<std::size_t>(std::max({_tileRows, _tileColumns, 1}));
    _pageAddresses.reset(new std::int64_t[n]);
    _tiles.reset(new TileEntry*[n]);
}

TiledRowComposer::~TiledRowComposer()
{
    // A reader dropped before its last row still gives its record back.
    _letGo();
}

void TiledRowComposer::progress(std::int32_t& current, std::int32_t& total) const
{
    current = _current;
    total = _outputRows;
}

void TiledRowComposer::_submitOnce()
{
    if (_submitted)
        return;
    // Set before the submit, so a submit that throws is not tried again at the next row.
    _submitted = true;
    TEGULASession* session = getSession();
    if (!session || !session->jobManager())
        raise<SystemException>("Invalid Page Volume", 2);
    submit(session->jobManager());
}

JobRecord* TiledRowComposer::_hold()
{
    // Stored before it is checked, so that _letGo can release a record that came without slots or
    // memory before the exception leaves.
    _record = acquire();
    if (!_record || _record->granted < 1 || !_record->buffer) {
        _letGo();
        raise<SystemException>("TiledRowComposer: no tile memory", 0);
    }
    return _record;
}

void TiledRowComposer::_letGo()
{
    if (!_record)
        return;
    // Cleared first; any number of calls release a record once.
    _record = nullptr;
    release();
}

bool TiledRowComposer::_begin(DataBuffer& out)
{
    _submitOnce();
    if (!_stitcher)
        return false;
    // The destination is set once for the whole row; the stitch calls that follow fill it piece by
    // piece, in tile order.
    _stitcher->setDestination(out.data(), 0, _outputLength);
    if (_delivered < _outputRows)
        return true;
    _letGo();
    return false;
}

void TiledRowComposer::_moveOn(std::int32_t step, std::int32_t& inTile, std::int32_t& tile, std::int32_t edge)
{
    inTile += step;
    if (inTile < 0 || inTile >= edge) {
        _letGo();
        tile += step;
        inTile = step < 0 ? edge - 1 : 0;
    }
    _current += step;
    // The last row gives the record back at once instead of leaving it to the destructor.
    if (++_delivered >= _outputRows)
        _letGo();
}

void TiledRowComposer::_load(TilePosition first, TilePosition step, int count, unsigned char* data)
{
    _image.loadTiles(first, step, count, data, _tiles.get(), _pageAddresses.get());
}

TiledColumnComposer::TiledColumnComposer(TiledImage& image, Size size, Offset origin, int mode, int step)
    : TiledRowComposer(image, size, origin), _step(step)
{
    if (!_model)
        return;
    const int dataType = _model->dataType();
    _outputLength = size.height;
    _outputRows = size.width;
    _outputRowBytes = DataModel::rowBytes(static_cast<std::uint32_t>(std::max(size.height, 0)), dataType);
    _current = step < 0 ? origin.x + size.width - 1 : origin.x;
    _currentTileColumn = step < 0 ? _lastTile.column : _firstTile.column;
    _columnInTile = _current % _tileWidth;
    _stitcher.reset(createRowStitcher(dataType, mode == 2 ? DownColumn : UpColumn, false, nullptr));
    // Columns can be read two at a time when the stitcher is a ColumnStitcher; type 0 is left out.
    // Without a copier or memory for the pair row each column is read by itself.
    if (dataType != 0)
        _columnStitcher = dynamic_cast<ColumnStitcher*>(_stitcher.get());
    if (_columnStitcher) {
        _pairCopier.reset(createPixelCopier(dataType, false, nullptr));
        _pairing = _pairCopier && _pairRow.resize(_outputRowBytes) != nullptr;
    }
}

void TiledColumnComposer::_advance()
{
    _moveOn(_step, _columnInTile, _currentTileColumn, _tileWidth);
}

void TiledColumnComposer::getNextRow(DataBuffer& out)
{
    if (!_begin(out))
        return;
    // The call before has already read this column and moved the place inside the tile past it, so
    // just the image column and the count move on here.
    if (_pairing && _pairColumn == _current) {
        _pairCopier->copy(out.data(), 0, _pairRow.data(), 0, _outputLength);
        _pairColumn = -1;
        _current += _step;
        if (++_delivered >= _outputRows)
            _letGo();
        return;
    }
    _stitcher->setSourceLine(_tileRowBytes, _columnInTile);
    if (_pairing) {
        // The neighbour in walking order, when it is of the same tile and of
        // the region, comes along into the pair row.
        const bool sameTile = _step < 0 ? _columnInTile >= 2 : _columnInTile < _tileWidth - 1;
        const std::int32_t neighbour = _current + _step;
        if (sameTile && neighbour >= _region.x0 && neighbour <= _region.x1) {
            _columnStitcher->setPairDestination(_pairRow.data(), _step);
            // This step is for the neighbour, the one in _advance for the column itself. From
            // column 4 walking right, the tile column ends at 6 while _current ends at 5, which is
            // the _pairColumn the next call looks for. The source line was set above and still
            // names column 4.
            _columnInTile += _step;
            _pairColumn = neighbour;
        }
    }
    _compose({_firstTile.row, _currentTileColumn}, {1, 0}, _tileRows,
             [this](const unsigned char* slots, int from, int to) {
                 for (int t = from; t < to; ++t) {
                     // Both limits can fall on one tile: a region inside a single tile with offset
                     // 44 and last row count 88 takes 44 rows. Slots count from the group's first
                     // tile, hence t - from.
                     const std::int32_t start = t == 0 ? _firstRowOffset : 0;
                     const std::int32_t end = t == _tileRows - 1 ? _lastRows : _tileHeight;
                     _stitcher->stitch(slots + std::int64_t{_unitSize} * (t - from), start, end - start);
                 }
             });
    _advance();
}

void TiledColumnComposer::skipRow()
{
    // A skip loads no tiles itself; the next row that is read does so if no record is held.
    _submitOnce();
    if (_delivered >= _outputRows)
        return;
    // The column waits in the pair row; dropping it must not move the tile column a second time.
    if (_pairing && _pairColumn == _current) {
        _pairColumn = -1;
        _current += _step;
        if (++_delivered >= _outputRows)
            _letGo();
        return;
    }
    _advance();
}

TiledLineComposer::TiledLineComposer(TiledImage& image, Size size, Offset origin, int mode, int step)
    : TiledRowComposer(image, size, origin), _step(step)
{
    if (!_model)
        return;
    const int dataType = _model->dataType();
    _outputLength = size.width;
    _outputRows = size.height;
    _outputRowBytes = DataModel::rowBytes(static_cast<std::uint32_t>(std::max(size.width, 0)), dataType);
    _current = step < 0 ? origin.y + size.height - 1 : origin.y;
    _currentTileRow = step < 0 ? _lastTile.row : _firstTile.row;
    _rowInTile = _current % _tileHeight;
    _stitcher.reset(createRowStitcher(dataType, mode == 0 ? AlongRow : AlongRowMirrored, false, nullptr));
    // Stays 0 for every row: getNextRow adds the line's byte offset to each tile's address
    // instead.
    if (_stitcher)
        _stitcher->setSourceLine(_tileRowBytes, 0);
}

void TiledLineComposer::_advance()
{
    _moveOn(_step, _rowInTile, _currentTileRow, _tileHeight);
}

void TiledLineComposer::getNextRow(DataBuffer& out)
{
    if (!_begin(out))
        return;
    const std::int64_t line = std::int64_t{_rowInTile} * _tileRowBytes;
    _compose({_currentTileRow, _firstTile.column}, {0, 1}, _tileColumns,
             [this, line](const unsigned char* slots, int from, int to) {
                 for (int t = from; t < to; ++t) {
                     const std::int32_t start = t == 0 ? _firstColumnOffset : 0;
                     const std::int32_t end = t == _tileColumns - 1 ? _lastColumns : _tileWidth;
                     _stitcher->stitch(slots + std::int64_t{_unitSize} * (t - from) + line, start, end - start);
                 }
             });
    _advance();
}

void TiledLineComposer::skipRow()
{
    _submitOnce();
    if (_delivered < _outputRows)
        _advance();
}

RowProviderInterface* createRowReader(ImageRep& image, Offset origin, Size size, int orientation)
{
    // Null also comes back for an image that is neither tiled nor static. A reader whose image has
    // no data model is not null, so isValid() must still be asked.
    if (orientation < 0 || orientation > 7)
        return nullptr;
    if (auto* tiled = dynamic_cast<TiledImage*>(&image)) {
        switch (orientation) {
        case 0: return new (std::nothrow) TiledRowComposerLeftRight(*tiled, size, origin, 2);
        case 1: return new (std::nothrow) TiledRowComposerRightLeft(*tiled, size, origin, 2);
        case 2: return new (std::nothrow) TiledRowComposerLeftRight(*tiled, size, origin, 3);
        case 3: return new (std::nothrow) TiledRowComposerRightLeft(*tiled, size, origin, 3);
        case 4: return new (std::nothrow) TiledRowComposerTopDown(*tiled, size, origin, 0);
        case 5: return new (std::nothrow) TiledRowComposerTopDown(*tiled, size, origin, 1);
        case 6: return new (std::nothrow) TiledRowComposerBottomUp(*tiled, size, origin, 0);
        default: return new (std::nothrow) TiledRowComposerBottomUp(*tiled, size, origin, 1);
        }
    }
    if (auto* still = dynamic_cast<StaticImage*>(&image))
        return new (std::nothrow) StaticImageRowComposer(*still, size, origin, orientation);
    return nullptr;
}

} // namespace Tegula
