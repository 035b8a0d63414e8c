/*
 * Pastes the rows of a row provider into an image's tiles, as rows from the top or bottom or as
 * columns from either side. Construction works out which tiles the region touches, picks a
 * splitter and submits the job. decompose then goes band by band, a band being the run of tiles
 * one source row crosses: it loads tiles into a buffer held from the job, lets the splitter fill
 * in pixels and stores the tiles. The base class shares row counting, progress and the split
 * across tiles.
 */
#include "tegula/Decomposers.h"

#include "tegula/ClippedDraw.h"
#include "tegula/Exception.h"
#include "tegula/RowProvider.h"
#include "tegula/Session.h"
#include "tegula/TiledImage.h"

#include <algorithm>
#include <vector>

namespace Tegula {

namespace {

// Gives the job's buffer back on scope exit, also when a tile read or write throws. data() reads
// the pointer from the record at each call, so asking again picks up a replaced buffer.
struct HeldBuffer {
    Job& job;
    JobRecord* record;
    explicit HeldBuffer(Job& owner) : job(owner), record(owner.acquire()) {}
    ~HeldBuffer() { job.release(); }
    HeldBuffer(const HeldBuffer&) = delete;
    HeldBuffer& operator=(const HeldBuffer&) = delete;
    unsigned char* data() const { return static_cast<unsigned char*>(record->buffer); }
    int slots() const { return record->granted; }
};

} // namespace

TiledImageDecomposer::TiledImageDecomposer(TiledImage& image, RowProviderInterface* source)
    : _image(image), _source(source)
{
    if (!_source)
        raise<ImageException>("TiledImage::paste", 1);
    Size size;
    _source->size(size);
    _sourceWidth = size.width;
    _sourceRows = size.height;
    _empty = size.width < 1 || size.height < 1;
    _tileBytes = image.tileBytes();
    _tileRowBytes = image.tileRowBytes();
    // Used as the tile height as well, so the code relies on square tiles.
    _edge = image.tileSize().width;
    // About one report per percent: 2500 rows give a step of 25, and 100 rows or fewer a step of
    // 1.
    _progressStep = _sourceRows > 100 ? _sourceRows / 100 : 1;
    if (TEGULASession* session = getSession())
        _monitor = session->progressMonitor();
}

TiledImageDecomposer::~TiledImageDecomposer()
{
    // The source handed to the constructor belongs to this object, so it is deleted here even when
    // a derived constructor fails after the base was built.
    delete _source;
}

// Derived constructors call this once _bandTiles is known, because the band arrays are sized from
// it and submit hands the prepared job to the manager.
void TiledImageDecomposer::_start(RowSplitter* splitter, bool columns, bool mirrored)
{
    if (!splitter)
        raise<ImageException>("TiledImage::paste", 1);
    // Owned before anything later can throw; _splitter is a plain pointer to whichever object the
    // rows go through.
    _rawSplitter.reset(splitter);
    _splitter = splitter;
    // For a source with spans the clipping wrapper takes the splitter's place, so the decompose
    // loops need no case of their own.
    if (_source->hasSpans()) {
        if (columns)
            _clippedDraw = std::make_unique<ClippedColumnDraw>(_source, splitter, mirrored);
        else
            _clippedDraw = std::make_unique<ClippedDraw>(_source, splitter, mirrored);
        _splitter = _clippedDraw.get();
        _clipped = true;
    }
    const std::size_t n = static_cast<std::size_t>(_bandTiles > 0 ? _bandTiles : 1);
    _pageAddresses.reset(new std::int64_t[n]);
    _bandTileList.reset(new TileEntry*[n]);
    TEGULASession* session = getSession();
    if (!session || !session->jobManager())
        raise<SystemException>("Invalid Page Volume", 2);
    submit(session->jobManager());
}

void TiledImageDecomposer::progress(std::int32_t& done, std::int32_t& total) const
{
    done = _rowsDone;
    total = _sourceRows;
}

// The job's own count stops at the height read at construction, even if the source would report
// more rows left.
bool TiledImageDecomposer::_rowsLeft() const
{
    return _goOn && _rowsTaken < _sourceRows && _source->rowsRemaining() > 0;
}

bool TiledImageDecomposer::_step()
{
    if (!_monitor)
        return true;
    ++_progressCounter;
    _rowsDone = _sourceRows - _source->rowsRemaining();
    // The monitor is asked once in step + 1 calls, which is the 11th for 1000 rows; a false answer
    // stays in _goOn and ends the loops.
    if (_progressCounter > _progressStep) {
        _goOn = _monitor->progress(_rowsDone, _sourceRows);
        _progressCounter = 0;
    }
    return _goOn;
}

void TiledImageDecomposer::_finalProgress()
{
    if (_goOn && _monitor)
        _monitor->progress(_sourceRows, _sourceRows);
}

void TiledImageDecomposer::_nextRow(DataBuffer& row)
{
    _source->getNextRow(row);
    ++_rowsTaken;
}

DataBuffer& TiledImageDecomposer::_secondRow()
{
    if (!_second) {
        const int bytes = std::max(_source->rowBytes(), DataModel::rowBytes(static_cast<unsigned>(_sourceWidth),
                                                                             _image.dataModel()->dataType()));
        _second = std::make_unique<DataBuffer>(bytes);
    }
    return *_second;
}

void TiledImageDecomposer::_load(TilePosition first, TilePosition step, int count, unsigned char* data)
{
    _image.loadTiles(first, step, count, data, _bandTileList.get(), _pageAddresses.get());
}

// k counts tiles within the band, while slots begins with tile number from. The outer tiles may be
// partly covered: with an edge of 256, an offset of 200 and 400 pixels, the tiles take 56, 256 and
// 88. When one tile is both first and last, both limits apply. consumed advances, so the next tile
// goes on where the one before stopped.
void TiledImageDecomposer::_splitTiles(unsigned char* slots, int from, int to, std::int32_t byteOffset,
                                       std::int32_t& consumed)
{
    for (int k = from; k < to; ++k) {
        const std::int32_t start = k == 0 ? _firstOffset : 0;
        const std::int32_t end = k == _bandTiles - 1 ? _lastEnd : _edge;
        _splitter->split(slots + std::int64_t{_tileBytes} * (k - from) + byteOffset, start, consumed, end - start);
        consumed += end - start;
    }
}

TiledImageTopDownRowDecomposer::TiledImageTopDownRowDecomposer(TiledImage& image, RowProviderInterface* source)
    : TiledImageDecomposer(image, source)
{
}

TiledImageTopDownRowDecomposer::TiledImageTopDownRowDecomposer(TiledImage& image, RowProviderInterface* source,
                                                               Offset origin, int mode, bool transparent,
                                                               ImagePixel key)
    : TiledImageDecomposer(image, source)
{
    _place(origin, false);
    _start(createRowSplitter(image.dataModel()->dataType(), mode, transparent, &key), false, mode == 1);
}

TiledImageTopDownRowDecomposer::TiledImageTopDownRowDecomposer(TiledImage& image, RowProviderInterface* source,
                                                               Offset origin, int mode, int opacity,
                                                               bool transparent, ImagePixel key)
    : TiledImageDecomposer(image, source)
{
    _place(origin, false);
    _start(createBlendRowSplitter(mode != 0 ? 1 : 0, opacity, transparent, &key), false, mode != 0);
}

void TiledImageTopDownRowDecomposer::_place(Offset origin, bool bottomUp)
{
    const std::int32_t w = _sourceWidth, h = _sourceRows;
    _region = Bounds(origin.x, origin.y, origin.x + w - 1, origin.y + h - 1);
    _bottomUp = bottomUp;
    std::int32_t rows = 0, columns = 0;
    _image.tileCount(rows, columns);
    const Size size = _image.size();
    // A region that sticks out is refused as a whole rather than clipped; the sums are 64-bit so
    // that a large origin cannot wrap past the test.
    if (_empty || origin.x < 0 || origin.y < 0 || std::int64_t{origin.x} + w > size.width ||
        std::int64_t{origin.y} + h > size.height) {
        _empty = true;
        return;
    }
    const TilePosition first = _image.tilePositionOf(origin.y, origin.x);
    const TilePosition last = _image.tilePositionOf(origin.y + h - 1, origin.x + w - 1);
    _bandTiles = last.column - first.column + 1;
    _firstTileColumn = first.column;
    _bands = last.row - first.row + 1;
    _currentTileRow = bottomUp ? last.row : first.row;
    // Bottom up, the first source row lands on the region's lowest row: with y 300, 500 rows and
    // an edge of 256, work starts in tile row 3 at row 31 (799 % 256).
    _rowInTile = (bottomUp ? origin.y + h - 1 : origin.y) % _edge;
    _rowsDone = bottomUp ? origin.y + h - 1 : origin.y;
    _firstOffset = origin.x % _edge;
    _lastEnd = (origin.x + w) % _edge;
    // _lastEnd is exclusive, so a region ending on a tile border gives 0 where the full edge is
    // meant.
    if (_lastEnd == 0)
        _lastEnd = _edge;
}

void TiledImageTopDownRowDecomposer::decompose()
{
    if (_empty)
        return;
    const int rowBytes = std::max(_source->rowBytes(),
                                  DataModel::rowBytes(static_cast<unsigned>(_sourceWidth), _image.dataModel()->dataType()));
    DataBuffer row(rowBytes);
    const int step = _bottomUp ? -1 : 1;
    for (std::int32_t band = 0; band < _bands && _goOn; ++band) {
        {
            HeldBuffer held(*this);
            const int slots = held.slots();
            // The manager may hand the job another buffer while it reads or
            // writes pages: the data is taken again after each.
            unsigned char* data = held.data();
            // With room for the whole band, its tiles are loaded and stored once, around the rows
            // that fall in it. Otherwise each row, or pair of rows, loads and stores the band
            // chunk by chunk.
            if (slots >= _bandTiles) {
                _load({_currentTileRow, _firstTileColumn}, {0, 1}, _bandTiles, data);
                data = held.data();
                // _step comes last in the condition because it counts a row and may call the
                // monitor, which should happen only when a row can be taken.
                while (_rowsLeft() && _inTile() && _step()) {
                    _nextRow(row);
                    _splitter->setSource(row.data(), _sourceWidth);
                    std::int32_t consumed = 0;
                    _splitTiles(data, 0, _bandTiles, _rowInTile * _tileRowBytes, consumed);
                    _rowInTile += step;
                }
                // Also reached after a cancel, so the rows already split into the buffer are
                // stored.
                _image.writeTileRun({_currentTileRow, _firstTileColumn}, _bandTiles, data);
            } else {
                while (_rowsLeft() && _inTile() && _step()) {
                    _nextRow(row);
                    DataBuffer* second = nullptr;
                    // Two rows per pass halve the tile traffic. The second must fall in the same
                    // tile row; if the monitor stops the job here, the first row is still
                    // finished.
                    if (!_bottomUp && _rowInTile + 1 < _edge && _rowsLeft() && _step()) {
                        second = &_secondRow();
                        _nextRow(*second);
                    }
                    // Rounded up: 7 tiles with 3 slots make 3 chunks, of 3, 3 and 1.
                    const int chunks = (_bandTiles + slots - 1) / slots;
                    for (int chunk = 0; chunk < chunks; ++chunk) {
                        const int from = chunk * slots;
                        const int to = std::min(from + slots, _bandTiles);
                        _load({_currentTileRow, _firstTileColumn + from}, {0, 1}, to - from, data);
                        data = held.data();
                        // Pixels before this chunk went to the chunks before.
                        std::int32_t consumed = from == 0 ? 0 : (_edge - _firstOffset) + _edge * (from - 1);
                        // The second row covers the same tiles, so it needs the starting value
                        // before _splitTiles advances the first counter.
                        std::int32_t secondConsumed = consumed;
                        // Set again for each chunk, because the chunk before may have left the
                        // splitter on the second row.
                        _splitter->setSource(row.data(), _sourceWidth);
                        _splitTiles(data, from, to, _rowInTile * _tileRowBytes, consumed);
                        if (second) {
                            _splitter->setSource(second->data(), _sourceWidth);
                            _splitTiles(data, from, to, (_rowInTile + 1) * _tileRowBytes, secondConsumed);
                        }
                        _image.writeTileRun({_currentTileRow, _firstTileColumn + from}, to - from, data);
                        data = held.data();
                    }
                    _rowInTile += second ? 2 : step;
                }
            }
        }
        _currentTileRow += step;
        _rowInTile = _bottomUp ? _edge - 1 : 0;
    }
    _finalProgress();
}

TiledImageBottomUpRowDecomposer::TiledImageBottomUpRowDecomposer(TiledImage& image, RowProviderInterface* source,
                                                                 Offset origin, int mode, bool transparent,
                                                                 ImagePixel key)
    : TiledImageTopDownRowDecomposer(image, source)
{
    _place(origin, true);
    _start(createRowSplitter(image.dataModel()->dataType(), mode, transparent, &key), false, mode == 1);
}

TiledImageLeftRightColumnDecomposer::TiledImageLeftRightColumnDecomposer(TiledImage& image,
                                                                         RowProviderInterface* source, Offset origin,
                                                                         int mode, bool transparent, ImagePixel key)
    : TiledImageLeftRightColumnDecomposer(image, source, origin, mode, transparent, key, false)
{
}

TiledImageLeftRightColumnDecomposer::TiledImageLeftRightColumnDecomposer(TiledImage& image,
                                                                         RowProviderInterface* source, Offset origin,
                                                                         int mode, bool transparent, ImagePixel key,
                                                                         bool rightToLeft)
    : TiledImageDecomposer(image, source), _rightToLeft(rightToLeft)
{
    const std::int32_t w = _sourceWidth, h = _sourceRows;
    // Width and height swap: each source row becomes an image column, so 100 rows of 400 pixels
    // cover an area 100 wide and 400 high.
    _region = Bounds(origin.x, origin.y, origin.x + h - 1, origin.y + w - 1);
    const Size size = image.size();
    if (_empty || origin.x < 0 || origin.y < 0 || std::int64_t{origin.x} + h > size.width ||
        std::int64_t{origin.y} + w > size.height) {
        _empty = true;
    } else {
        const TilePosition first = image.tilePositionOf(origin.y, origin.x);
        const TilePosition last = image.tilePositionOf(origin.y + w - 1, origin.x + h - 1);
        // A band is a column of tiles here, so its tiles are counted by rows and _firstOffset
        // comes from y.
        _bandTiles = last.row - first.row + 1;
        _bands = last.column - first.column + 1;
        _firstTileRow = first.row;
        _currentTileColumn = rightToLeft ? last.column : first.column;
        _columnInTile = (rightToLeft ? origin.x + h - 1 : origin.x) % _edge;
        _rowsDone = rightToLeft ? origin.x + h - 1 : origin.x;
        _firstOffset = origin.y % _edge;
        _lastEnd = (origin.y + w) % _edge;
        if (_lastEnd == 0)
            _lastEnd = _edge;
    }
    _start(createRowSplitter(image.dataModel()->dataType(), mode == 2 ? 2 : 3, transparent, &key), true, mode != 2);
    // Pairing needs the column splitter itself, so sources with spans go one row at a time.
    if (!_clipped)
        _columnSplitter = dynamic_cast<ColumnSplitter*>(_splitter);
    _pairRows = _columnSplitter != nullptr;
}

void TiledImageLeftRightColumnDecomposer::decompose()
{
    if (_empty)
        return;
    const int rowBytes = std::max(_source->rowBytes(),
                                  DataModel::rowBytes(static_cast<unsigned>(_sourceWidth), _image.dataModel()->dataType()));
    DataBuffer row(rowBytes);
    const int step = _rightToLeft ? -1 : 1;
    // Takes the next row (and, pairing, the one after into the neighbouring
    // column) and points the splitter at them.
    const auto take = [&]() {
        _nextRow(row);
        _splitter->setSource(row.data(), _sourceWidth);
        _splitter->setTileColumn(_edge, _columnInTile);
        // The neighbouring column must lie in the same tile column, as both rows share one pass
        // over the loaded tiles.
        if (_pairRows && _inTile(_columnInTile + step) && _rowsLeft() && _step()) {
            DataBuffer& second = _secondRow();
            _nextRow(second);
            _columnSplitter->setPairSource(second.data(), step);
            // Accounts for one row of the pair; the loop's own step accounts for the other.
            _columnInTile += step;
        }
    };
    for (std::int32_t band = 0; band < _bands && _goOn; ++band) {
        {
            HeldBuffer held(*this);
            const int slots = held.slots();
            // The manager may hand the job another buffer while it reads or
            // writes pages: the data is taken again after each.
            unsigned char* data = held.data();
            if (slots >= _bandTiles) {
                _load({_firstTileRow, _currentTileColumn}, {1, 0}, _bandTiles, data);
                data = held.data();
                while (_rowsLeft() && _inTile(_columnInTile) && _step()) {
                    take();
                    std::int32_t consumed = 0;
                    // The byte offset is 0 because the splitter already knows the column from
                    // setTileColumn.
                    _splitTiles(data, 0, _bandTiles, 0, consumed);
                    _columnInTile += step;
                }
                for (int i = 0; i < _bandTiles; ++i)
                    _image.writeTileAt({_firstTileRow + i, _currentTileColumn}, data + std::int64_t{_tileBytes} * i);
            } else {
                while (_rowsLeft() && _inTile(_columnInTile) && _step()) {
                    // Taken once ahead of the chunks: the splitter keeps its source, and consumed
                    // tells each chunk where to go on.
                    take();
                    const int chunks = (_bandTiles + slots - 1) / slots;
                    for (int chunk = 0; chunk < chunks; ++chunk) {
                        const int from = chunk * slots;
                        const int to = std::min(from + slots, _bandTiles);
                        _load({_firstTileRow + from, _currentTileColumn}, {1, 0}, to - from, data);
                        data = held.data();
                        // Counts the pixels before the chunk: with an offset of 200 and an edge of
                        // 256, a chunk from tile 3 starts at 56 + 512 = 568.
                        std::int32_t consumed = from == 0 ? 0 : (_edge - _firstOffset) + _edge * (from - 1);
                        _splitTiles(data, from, to, 0, consumed);
                        for (int i = from; i < to; ++i)
                            _image.writeTileAt({_firstTileRow + i, _currentTileColumn},
                                               data + std::int64_t{_tileBytes} * (i - from));
                    }
                    _columnInTile += step;
                }
            }
        }
        _currentTileColumn += step;
        _columnInTile = _rightToLeft ? _edge - 1 : 0;
    }
    _finalProgress();
}

TiledImageRightLeftColumnDecomposer::TiledImageRightLeftColumnDecomposer(TiledImage& image,
                                                                         RowProviderInterface* source, Offset origin,
                                                                         int mode, bool transparent, ImagePixel key)
    : TiledImageLeftRightColumnDecomposer(image, source, origin, mode, transparent, key, true)
{
}

} // namespace Tegula
