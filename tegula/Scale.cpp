/*
 * Resamples a forward-only stream of rows to another width and height by picking source positions,
 * never by averaging. The Scale constructor settles the geometry once: it derives the row picks,
 * builds a row pixel with its table where a row must be remapped, and rewrites that table or lists
 * column groups when a frame turns or mirrors the picture. After that, getNextRow finds the source
 * row it needs, pulls the input forward to it and copies, remaps or ORs it into the output. The
 * source cannot be rewound, so everything hinges on _lastReadRow, the count of rows passed, and on
 * picks that never decrease from one output row to the next. PixelIndexMap supplies the arithmetic
 * for both directions.
 */
#include "tegula/Scale.h"

#include "tegula/PixelWorkers.h"
#include "tegula/Processor.h"
#include "tegula/ReorientFilter.h"
#include "tegula/RowComposers.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace Tegula {

namespace {

// Sets runs of destination bits; the one-bit filler of the row pixel.
class OneBitFiller : public PixelCopier {
public:
    // Overwrites destination bits one at a time, clearing as well as setting them, because the two
    // bit offsets need not agree within a byte.
    void copy(void* dst, int dstIndex, const void* src, int srcIndex, int count) override
    {
        auto* d = static_cast<unsigned char*>(dst);
        const auto* s = static_cast<const unsigned char*>(src);
        for (int k = 0; k < count; ++k) {
            const int from = srcIndex + k, to = dstIndex + k;
            const unsigned char bit = static_cast<unsigned char>(0x80u >> (to & 7));
            if (bitSetAt(s, from))
                d[to >> 3] = static_cast<unsigned char>(d[to >> 3] | bit);
            else
                d[to >> 3] = static_cast<unsigned char>(d[to >> 3] & ~bit);
        }
    }
    // Only the lowest bit of the first value decides the colour. Bits up to the next byte boundary
    // are set singly, whole bytes by memset, and the rest singly: index 5 and count 14 give bits 5
    // to 7, one byte for 8 to 15, then bits 16 to 18.
    void fill(void* dst, int index, ImagePixel value, int count) override
    {
        auto* d = static_cast<unsigned char*>(dst);
        const bool set = (value.value[0] & 1) != 0;
        int i = index;
        const int end = index + count;
        while (i < end && (i & 7)) {
            setBit(d, i++, set);
        }
        const int whole = (end - i) >> 3;
        if (whole > 0) {
            std::memset(d + (i >> 3), set ? 0xFF : 0x00, static_cast<std::size_t>(whole));
            i += whole << 3;
        }
        while (i < end)
            setBit(d, i++, set);
    }

private:
    static void setBit(unsigned char* d, int i, bool set)
    {
        const unsigned char bit = static_cast<unsigned char>(0x80u >> (i & 7));
        d[i >> 3] = static_cast<unsigned char>(set ? d[i >> 3] | bit : d[i >> 3] & ~bit);
    }
};

// The upright rows ORed into upright output row `row`: the row under its
// centre, `picked`, and the odd rows from `from` to `last` on the way there,
// the first `most` of them, after the row picked for the row before,
// `before` (-1 for the first).
struct OrWindow {
    std::int32_t picked, from, last, before;
};

// With 1200 rows reduced to 100 and most 9, row 1 has picked 18 and before 6, so from is 7 and
// last is min(23, 17) = 17: rows 7, 9, 11, 13, 15, 17 and 18 are ORed. Where last falls below
// from, only the picked row is left.
OrWindow orWindow(const PixelIndexMap& rows, std::int32_t row, std::int32_t most)
{
    OrWindow w;
    w.picked = rows.centredSourceIndex(row);
    w.before = row > 0 ? rows.centredSourceIndex(row - 1) : -1;
    // Adding 1 steps past the row already used, and the OR with 1 moves an even result up to the
    // next odd row.
    w.from = (w.before + 1) | 1;
    w.last = std::min(w.from + 2 * (most - 1), w.picked - 1);
    return w;
}

} // namespace

// Can be called again, as the old table is freed first. Without buildTable, or with a count that
// is not positive, only the counts and the ratio are set and the table stays null, which callers
// test for.
void PixelIndexMap::init(std::int32_t src, std::int32_t dst, bool buildTable)
{
    srcCount = src;
    dstCount = dst;
    ratio = static_cast<double>(src) / dst;
    delete[] table;
    table = nullptr;
    enlarge = false;
    strongEnlarge = false;
    if (!buildTable || src <= 0 || dst <= 0)
        return;
    // The halving drops the remainder, so 5 to 11 uses runs while 5 to 9 keeps an index for each
    // destination position.
    enlarge = src <= (dst >> 1);
    strongEnlarge = src <= (dst >> 3);
    if (enlarge) {
        _buildRuns();
        return;
    }
    table = new std::int32_t[static_cast<std::size_t>(dst)];
    // Rounding up at the last position would step past the source.
    for (std::int32_t i = 0; i < dst; ++i)
        table[i] = startSourceIndex(i);
}

void PixelIndexMap::initForRows(std::int32_t src, std::int32_t dst, bool oneBit)
{
    init(src, dst, true);
    if (oneBit && !enlarge && src <= dst)
        toRunLengths();
}

// Each run is the difference of two rounded end positions, so rounding errors do not add up and
// the runs total dstCount exactly. For 3 to 8 the ends are 3, 5 and 8, which gives runs of 3, 2
// and 3.
void PixelIndexMap::_buildRuns()
{
    table = new std::int32_t[static_cast<std::size_t>(srcCount)];
    const double inv = static_cast<double>(dstCount) / srcCount;
    auto at = [inv](std::int32_t k) { return static_cast<std::int32_t>(k * inv + 0.5); };
    table[0] = at(1);
    for (std::int32_t x = 1; x < srcCount; ++x)
        table[x] = at(x + 1) - at(x);
}

// The old table has dstCount entries and the new one srcCount, so it must be reallocated; enlarge
// is what tells readers which of the two layouts the table has.
void PixelIndexMap::toRunLengths()
{
    if (enlarge || srcCount <= 0 || dstCount <= 0)
        return;
    delete[] table;
    table = nullptr;
    enlarge = true;
    _buildRuns();
}

std::int32_t PixelIndexMap::centredSourceIndex(std::int32_t i) const noexcept
{
    // For 10 to 4 the ratio is 2.5, so positions 0 and 1 land on 1.25 and 3.75 and give 1 and 3.
    const double at = std::floor((i + 0.5) * ratio);
    // Written as a negated comparison so that a NaN position is caught here too and never reaches
    // the integer cast.
    if (!(at < srcCount))
        return srcCount - 1;
    return at < 0 ? 0 : static_cast<std::int32_t>(at);
}

std::int32_t PixelIndexMap::startSourceIndex(std::int32_t i) const noexcept
{
    if (i <= 0)
        return 0;
    const auto index = static_cast<std::int32_t>(i * ratio + 0.5);
    // The clamp matters when enlarging: for 2 to 4, position 3 gives 1.5 + 0.5 = 2, one past the
    // last source index.
    return index < srcCount ? index : srcCount - 1;
}

RowPixelOne::~RowPixelOne()
{
    delete _filler;
}

// The filler exists only in run mode, the one path of mapRow that reaches _flush. Setting up again
// replaces both the table and the filler.
void RowPixelOne::setup(std::int32_t srcWidth, std::int32_t dstWidth)
{
    _map.initForRows(srcWidth, dstWidth, true);
    _useRuns = _map.enlarge;
    delete _filler;
    _filler = _useRuns ? new OneBitFiller : nullptr;
}

// The destination must have room for dstCount bits rounded up to whole bytes. Call this once for
// each output row, before the first mapRow; another call would wipe what has been ORed so far.
void RowPixelOne::setRows(const unsigned char* src, unsigned char* dst)
{
    _src = src;
    _dst = dst;
    std::memset(dst, 0, static_cast<std::size_t>((_map.dstCount + 7) / 8));
}

void RowPixelOne::copyPixel(std::int32_t srcX, std::int32_t dstX)
{
    if (bitSetAt(_src, srcX))
        _dst[dstX >> 3] = static_cast<unsigned char>(_dst[dstX >> 3] | (0x80u >> (dstX & 7)));
}

// Writes the black run gathered so far at pos and moves pos past it. White pixels need no writing,
// since setRows has cleared the row.
void RowPixelOne::_flush(std::int32_t& pos, std::int32_t& pending)
{
    if (pending <= 0)
        return;
    ImagePixel black(5);
    black.value[0] = 1;
    _filler->fill(_dst, pos, black, pending);
    pos += pending;
    pending = 0;
}

void RowPixelOne::mapRow()
{
    const std::int32_t* table = _map.table;
    if (!table)
        return;
    // Index mode gathers eight picked bits into one byte before touching the destination, then ORs
    // it in; positions past the last whole byte go through copyPixel.
    if (!_useRuns) {
        const std::int32_t whole = _map.dstCount & ~7;
        std::int32_t i = 0;
        for (; i < whole; i += 8) {
            unsigned byte = 0;
            for (int k = 0; k < 8; ++k) {
                const std::int32_t s = table[i + k];
                byte |= unsigned{bitSetAt(_src, s)} << (7 - k);
            }
            if (byte)
                _dst[i >> 3] = static_cast<unsigned char>(_dst[i >> 3] | byte);
        }
        for (; i < _map.dstCount; ++i)
            copyPixel(table[i], i);
        return;
    }
    // Run mode joins neighbouring black pixels into one fill. Source bits 0, 1, 1, 0 with runs of
    // 2 move pos to 2, gather 4 pending, fill bits 2 to 5 at the next white pixel and end with pos
    // at 8.
    std::int32_t pos = 0, pending = 0;
    std::int32_t x = 0;
    const std::int32_t n = _map.srcCount;
    while (x < n) {
        // Eight white pixels in one source byte only advance pos. The pending run must be flushed
        // first, while pos still marks its start.
        if ((x & 7) == 0 && n - x >= 8 && _src[x >> 3] == 0) {
            _flush(pos, pending);
            for (int k = 0; k < 8; ++k)
                pos += table[x + k];
            x += 8;
            continue;
        }
        if (bitSetAt(_src, x)) {
            pending += table[x];
        } else {
            _flush(pos, pending);
            pos += table[x];
        }
        ++x;
    }
    _flush(pos, pending);
}

template <class Word>
void RowPixelWords<Word>::copyPixel(std::int32_t srcX, std::int32_t dstX)
{
    Word w;
    // Copying through memcpy lets either address be unaligned for Word.
    std::memcpy(&w, _src + static_cast<std::size_t>(srcX) * sizeof(Word), sizeof(Word));
    std::memcpy(_dst + static_cast<std::size_t>(dstX) * sizeof(Word), &w, sizeof(Word));
}

template <class Word>
void RowPixelWords<Word>::mapRow()
{
    const std::int32_t* table = _map.table;
    if (!table)
        return;
    const Word* src = reinterpret_cast<const Word*>(_src);
    Word* dst = reinterpret_cast<Word*>(_dst);
    if (!_map.enlarge) {
        for (std::int32_t i = 0; i < _map.dstCount; ++i)
            dst[i] = src[table[i]];
        return;
    }
    Word* out = dst;
    // The runs total dstCount, so out stops exactly at the end of the destination row.
    for (std::int32_t x = 0; x < _map.srcCount; ++x) {
        const Word value = src[x];
        for (std::int32_t k = table[x]; k > 0; --k)
            *out++ = value;
    }
}

// The member templates are defined in this source file, so other translation units can link only
// against the widths instantiated here.
template class RowPixelWords<std::uint8_t>;
template class RowPixelWords<std::uint16_t>;
template class RowPixelWords<std::uint32_t>;
template class RowPixelWords<std::uint64_t>;

// The caller owns the result. A null for another data type is what makes a Scale that has to remap
// its rows invalid.
RowPixel* createRowPixel(std::int32_t dataType)
{
    switch (dataType) {
    case 0:
        return new RowPixelOne;
    case 1:
        return new RowPixelEight;
    case 2:
        return new RowPixelSixteen;
    case 3:
        return new RowPixelThirtyTwo;
    case 4:
        return new RowPixelSixtyFour;
    default:
        return nullptr;
    }
}

Scale::Scale(RowProviderInterface* input, Size target, int frame)
{
    // Attached even when the target is refused, so that the input is never
    // left without an owner.
    _attached = addInput(input);
    if (target.width <= 0 || target.height <= 0)
        return;
    init(target);
    _initialised = true;
    _outHeight = target.height;
    // The parameter hides the method of the same name, hence the explicit this.
    RowProviderInterface* source = this->input(0);
    _rowBuffer.resize(source->rowBytes());
    Size in;
    source->size(in);
    const std::int32_t dataType = dataModel().dataType();
    _widthDiffers = in.width != target.width;
    if (_widthDiffers) {
        _rowPixel = createRowPixel(dataType);
        if (_rowPixel)
            _rowPixel->setup(in.width, target.width);
    }
    // Built without a table: rows are asked for one at a time, so each index is computed from the
    // ratio when needed.
    _rowMap = new PixelIndexMap;
    _rowMap->init(in.height, target.height, false);
    // Transposed rows are the upright columns, picked as upright columns are.
    const FrameAxes axes = frameAxesOf(frame);
    _transposed = axes.transposed;
    _rowsFromTheBottom = axes.reversedDownColumns;
    const bool columnsFromTheRight = axes.reversedAlongRows;
    if (_transposed)
        _pickRowsAsUprightColumns(in.height, target.height, dataType);
    // The upright height, reduced strongly, ORs the rows in between.
    const std::int32_t uprightIn = _transposed ? in.width : in.height;
    const std::int32_t uprightOut = _transposed ? target.width : target.height;
    // The product is taken in 64 bits so that a large height cannot overflow. The whole quotient
    // must also exceed 5: 550 to 100 passes this test but has q = 5 and is not ORed, while 600 to
    // 100 is.
    if (dataModel().modelKind() == 4 && 5LL * uprightOut < uprightIn) {
        const std::int32_t q = uprightIn / uprightOut;
        if (q > 5) {
            // About three quarters of the rows in between may be ORed, capped at 20: q = 12 gives
            // 9, and from q = 26 on the cap applies.
            std::int32_t most = q < 100 ? q - q / 4 : q / 2;
            _maxOrRows = most < 20 ? most : 20;
            _orRows = !_transposed;
            _orColumns = _transposed;
            // Rows of unchanged width need a row pixel here as well, because mapRow ORs into the
            // output where a plain copy would replace it. Setting _widthDiffers makes isValid and
            // getNextRow insist on that row pixel.
            if (!_widthDiffers) {
                _rowPixel = createRowPixel(dataType);
                if (_rowPixel)
                    _rowPixel->setup(in.width, target.width);
                _widthDiffers = true;
            }
        }
    }
    // Groups lie end to end in _groupColumns, with _columnGroups holding where each starts. For
    // 1200 columns to 100 counted from the right, output column 99 is upright column 0, with
    // window 1, 3, 5 and pick 6, stored as 1198, 1196, 1194 and 1193.
    if (_orColumns && _rowPixel) {
        const PixelIndexMap& columns = _rowPixel->map();
        _columnGroups.reserve(static_cast<std::size_t>(target.width) + 1);
        for (std::int32_t i = 0; i < target.width; ++i) {
            _columnGroups.push_back(static_cast<std::int32_t>(_groupColumns.size()));
            const OrWindow w = orWindow(columns, columnsFromTheRight ? target.width - 1 - i : i, _maxOrRows);
            for (std::int32_t u = w.from; u <= w.last; u += 2)
                _groupColumns.push_back(columnsFromTheRight ? in.width - 1 - u : u);
            _groupColumns.push_back(columnsFromTheRight ? in.width - 1 - w.picked : w.picked);
        }
        // The closing entry ends the last group, so a reader can use i + 1 for every column.
        _columnGroups.push_back(static_cast<std::int32_t>(_groupColumns.size()));
        return;
    }
    if (!_widthDiffers || !_rowPixel || (!_transposed && !columnsFromTheRight))
        return;
    const PixelIndexMap& columns = _rowPixel->map();
    std::int32_t* runs = _rowPixel->runTable();
    // For 4 to 5 the runs 1, 2, 1, 1 become 1, 1, 2, 1, so the doubled pixel is the one the
    // upright row doubles.
    if (runs && !_transposed) {
        // The upright row's runs, from its other end.
        std::reverse(runs, runs + in.width);
        return;
    }
    // Both the output position and the source index are mirrored, so rounding falls as it does in
    // the upright picture. For 10 to 4 from the right, column 0 asks for upright column 3, which
    // starts at 8, and so takes source column 1; without mirroring it would take 0.
    const auto pick = [&](std::int32_t i) {
        const std::int32_t at = columnsFromTheRight ? target.width - 1 - i : i;
        const std::int32_t picked = _transposed ? columns.centredSourceIndex(at) : columns.startSourceIndex(at);
        return columnsFromTheRight ? in.width - 1 - picked : picked;
    };
    if (runs) {
        // Picks that only grow: each source pixel's run is how often it is
        // picked.
        std::fill(runs, runs + in.width, 0);
        // Each output column adds one to some run, so the runs still total the target width, as
        // mapRow requires.
        for (std::int32_t i = 0; i < target.width; ++i)
            ++runs[pick(i)];
        return;
    }
    std::int32_t* table = _rowPixel->indexTable();
    for (std::int32_t i = 0; i < target.width; ++i)
        table[i] = pick(i);
}

// Flattens either table layout into one source row for each output row; runs of 3, 2 and 3 become
// 0, 0, 0, 1, 1, 2, 2, 2.
void Scale::_pickRowsAsUprightColumns(std::int32_t from, std::int32_t to, std::int32_t dataType)
{
    PixelIndexMap columns;
    columns.initForRows(from, to, dataType == 0);
    _rowPicks.resize(static_cast<std::size_t>(to));
    if (!columns.table) {
        for (std::int32_t i = 0; i < to; ++i)
            _rowPicks[static_cast<std::size_t>(i)] = columns.startSourceIndex(i);
    } else if (columns.enlarge) {
        std::size_t at = 0;
        for (std::int32_t u = 0; u < from; ++u)
            for (std::int32_t k = columns.table[u]; k > 0; --k)
                _rowPicks[at++] = u;
    } else {
        std::copy(columns.table, columns.table + to, _rowPicks.begin());
    }
}

// Results never decrease as row grows, in either direction, which a forward-only input requires.
// For 10 rows to 4 from the bottom, row 0 becomes upright row 3, picks 8 and so reads stored row
// 1.
std::int32_t Scale::_sourceRow(std::int32_t row) const noexcept
{
    const std::int32_t at = _rowsFromTheBottom ? _outHeight - 1 - row : row;
    const std::int32_t picked =
        _transposed ? _rowPicks[static_cast<std::size_t>(at)] : _rowMap->centredSourceIndex(at);
    return _rowsFromTheBottom ? _rowMap->srcCount - 1 - picked : picked;
}

Scale::~Scale()
{
    delete _rowPixel;
    delete _rowMap;
}

bool Scale::isValid() const
{
    return _initialised && (!_widthDiffers || _rowPixel) && _rowBuffer.size() > 0 && ImageFilter::isValid();
}

bool Scale::restIs(RowFill fill) const
{
    // With no rows left, the claim holds for either fill.
    if (_nextOutRow >= _outHeight)
        return true;
    if (!_initialised)
        return fill == RowFill::Zeros; // its rows come out zero
    // If the next output row repeats the buffered source row, its pixels may differ from the fill.
    // For 3 rows to 8, output rows 0 to 2 all show source row 0, so after the first of them the
    // answer is still false.
    return input(0)->restIs(fill) && _sourceRow(_nextOutRow) > _lastReadRow;
}

void Scale::_zeroRow(DataBuffer& out) const
{
    if (out.data())
        std::memset(out.data(), 0, static_cast<std::size_t>(out.size()));
}

// The only place the buffer is filled. _lastReadRow also advances when a composer skips rows, and
// the buffer then keeps older pixels.
void Scale::_readRow()
{
    input(0)->getNextRow(_rowBuffer);
    ++_lastReadRow;
}

void Scale::getNextRow(DataBuffer& out)
{
    if (!_initialised || _nextOutRow >= _outHeight || (_widthDiffers && !_rowPixel) || _rowBuffer.size() == 0) {
        _zeroRow(out);
        // Zeroed rows within the height still count, so rowsRemaining reaches 0 for a filter that
        // cannot scale.
        if (_nextOutRow < _outHeight)
            ++_nextOutRow;
        return;
    }
    const std::int32_t target = _sourceRow(_nextOutRow);
    // A composer skips the rows between without producing them.
    auto* composer = dynamic_cast<RowComposer*>(input(0));
    if (!_orRows) {
        if (composer && _lastReadRow < target) {
            // Stops one short of the target, because the target row itself must be read into the
            // buffer and not skipped.
            while (_lastReadRow < target - 1) {
                composer->skipRow();
                ++_lastReadRow;
            }
        }
        // Reads nothing when the target is already in the buffer, which is how rows repeat when
        // the height grows.
        while (_lastReadRow < target)
            _readRow();
        if (!_widthDiffers) {
            const int n = _rowBuffer.size() < out.size() ? _rowBuffer.size() : out.size();
            copyBytes(out.data(), _rowBuffer.data(), n);
        } else if (_orColumns) {
            _orColumnsInto(out.data());
        } else {
            _rowPixel->setRows(_rowBuffer.data(), out.data());
            _rowPixel->mapRow();
        }
    } else {
        _orRowsInto(out);
    }
    ++_nextOutRow;
}

void Scale::_orRowsInto(DataBuffer& out)
{
    const std::int32_t height = _rowMap->srcCount;
    // Mirroring is its own inverse, so the same function turns a stored row number into an upright
    // one in the loop below.
    const auto stored = [&](std::int32_t u) { return _rowsFromTheBottom ? height - 1 - u : u; };
    const std::int32_t row = _rowsFromTheBottom ? _outHeight - 1 - _nextOutRow : _nextOutRow;
    const OrWindow w = orWindow(*_rowMap, row, _maxOrRows);
    // Counted from the bottom, the rows ORed lie past the picked one: up to
    // the row before the one picked for the output row that comes next.
    const std::int32_t through = _rowsFromTheBottom ? height - 2 - w.before : w.picked;
    auto* composer = dynamic_cast<RowComposer*>(input(0));
    // Called once ahead of the loop: it clears the output, and each mapRow below then adds another
    // source row from the same buffer.
    _rowPixel->setRows(_rowBuffer.data(), out.data());
    while (_lastReadRow < through) {
        const std::int32_t u = stored(_lastReadRow + 1);
        const bool ored = u == w.picked || (u >= w.from && u <= w.last && (u & 1));
        // Without a composer, unwanted rows still have to be read to move the input on; they are
        // just not mapped.
        if (ored || !composer) {
            _readRow();
            if (ored)
                _rowPixel->mapRow();
        } else {
            composer->skipRow();
            ++_lastReadRow;
        }
    }
}

// Works from the column groups alone; the row pixel served only to supply the column map during
// construction.
void Scale::_orColumnsInto(unsigned char* out) const
{
    const unsigned char* src = _rowBuffer.data();
    const auto width = static_cast<std::int32_t>(_columnGroups.size()) - 1;
    std::memset(out, 0, static_cast<std::size_t>((width + 7) / 8));
    for (std::int32_t i = 0; i < width; ++i)
        for (std::int32_t k = _columnGroups[static_cast<std::size_t>(i)]; k < _columnGroups[static_cast<std::size_t>(i) + 1]; ++k) {
            const std::int32_t x = _groupColumns[static_cast<std::size_t>(k)];
            // One black source column settles the output bit, so the rest of the group need not be
            // looked at.
            if (bitSetAt(src, x)) {
                out[i >> 3] = static_cast<unsigned char>(out[i >> 3] | (0x80u >> (i & 7)));
                break;
            }
        }
}

} // namespace Tegula
