#pragma once

#include "tegula/DataBuffer.h"
#include "tegula/RowProvider.h"

#include <cstdint>
#include <vector>

namespace Tegula {

class PixelCopier;

// Maps positions of a destination line onto positions of a source line:
// dstCount source indices (index mode) or srcCount run lengths (run mode).
struct PixelIndexMap {
    std::int32_t srcCount = 0;
    std::int32_t dstCount = 0;
    bool enlarge = false;
    bool strongEnlarge = false;
    std::int32_t* table = nullptr;
    double ratio = 0.0;

    PixelIndexMap() noexcept = default;
    PixelIndexMap(const PixelIndexMap&) = delete;
    PixelIndexMap& operator=(const PixelIndexMap&) = delete;
    ~PixelIndexMap() { delete[] table; }

    void init(std::int32_t src, std::int32_t dst, bool buildTable);
    // As a row pixel maps a row: one-bit rows widen by runs from the same
    // width on, whole pixels from twice it.
    void initForRows(std::int32_t src, std::int32_t dst, bool oneBit);
    void toRunLengths();
    // The source position under the centre of destination position i.
    std::int32_t centredSourceIndex(std::int32_t i) const noexcept;
    // The source position nearest destination position i's start, as the
    // index table holds it.
    std::int32_t startSourceIndex(std::int32_t i) const noexcept;

private:
    void _buildRuns();
};

// Maps one source row onto a destination row of another width.
class RowPixel {
public:
    RowPixel() noexcept = default;
    RowPixel(const RowPixel&) = delete;
    RowPixel& operator=(const RowPixel&) = delete;
    virtual ~RowPixel() = default;
    virtual void setup(std::int32_t srcWidth, std::int32_t dstWidth) = 0;
    virtual void setRows(const unsigned char* src, unsigned char* dst) = 0;
    virtual void copyPixel(std::int32_t srcX, std::int32_t dstX) = 0;
    virtual void mapRow() = 0;

    const PixelIndexMap& map() const noexcept { return _map; }
    // The source index of each destination pixel; null in run mode.
    std::int32_t* indexTable() noexcept { return _map.enlarge ? nullptr : _map.table; }
    // The destination pixels of each source pixel; null in index mode.
    std::int32_t* runTable() noexcept { return _map.enlarge ? _map.table : nullptr; }

protected:
    PixelIndexMap _map;
    const unsigned char* _src = nullptr;
    unsigned char* _dst = nullptr;
};

// One bit per pixel, most significant bit first. setRows clears the
// destination and mapRow only sets bits, so repeated mapRow calls OR rows.
class RowPixelOne : public RowPixel {
public:
    ~RowPixelOne() override;
    void setup(std::int32_t srcWidth, std::int32_t dstWidth) override;
    void setRows(const unsigned char* src, unsigned char* dst) override;
    void copyPixel(std::int32_t srcX, std::int32_t dstX) override;
    void mapRow() override;
    bool usesRuns() const noexcept { return _useRuns; }

private:
    void _flush(std::int32_t& pos, std::int32_t& pending);

    bool _useRuns = false;
    PixelCopier* _filler = nullptr;
};

// Whole 8-, 16-, 32- and 64-bit pixels.
template <class Word>
class RowPixelWords : public RowPixel {
public:
    void setup(std::int32_t srcWidth, std::int32_t dstWidth) override { _map.initForRows(srcWidth, dstWidth, false); }
    void setRows(const unsigned char* src, unsigned char* dst) override
    {
        _src = src;
        _dst = dst;
    }
    void copyPixel(std::int32_t srcX, std::int32_t dstX) override;
    void mapRow() override;
};

using RowPixelEight = RowPixelWords<std::uint8_t>;
using RowPixelSixteen = RowPixelWords<std::uint16_t>;
using RowPixelThirtyTwo = RowPixelWords<std::uint32_t>;
using RowPixelSixtyFour = RowPixelWords<std::uint64_t>;

// A new row pixel for data type 0 to 4; null for any other.
RowPixel* createRowPixel(std::int32_t dataType);

// Nearest-neighbour scaling of the input's rows to a target size. A bitonal
// image reduced strongly in height ORs rows in between into each output
// row so that thin lines survive. Columns are picked from their start,
// rows under their centre, and a row widened to twice its width or more
// (a one-bit row: widened at all) repeats each pixel in a run; `frame` (a
// ReorientFilter frame code) picks, repeats and ORs them as the upright
// picture the rows will be turned to would be.
class Scale : public ImageFilter {
public:
    Scale(RowProviderInterface* input, Size target, int frame = 0);
    ~Scale() override;

    void getNextRow(DataBuffer& out) override;
    int rowsRemaining() const override { return _outHeight - _nextOutRow; }
    // A non-positive target, or a width change over a data type that has no
    // row pixel, leaves the filter invalid; its rows come out zero.
    bool isValid() const override;
    // Its rows still to come read source rows not read yet, all `fill`.
    bool restIs(RowFill fill) const override;

    bool orMode() const noexcept { return _orRows; }
    std::int32_t maxOrRows() const noexcept { return _maxOrRows; }

private:
    void _readRow();
    void _zeroRow(DataBuffer& out) const;
    // The source row output row `row` shows.
    std::int32_t _sourceRow(std::int32_t row) const noexcept;
    void _pickRowsAsUprightColumns(std::int32_t from, std::int32_t to, std::int32_t dataType);
    // Reads the rows ORed into the next output row, in their stored order.
    void _orRowsInto(DataBuffer& out);
    void _orColumnsInto(unsigned char* out) const;

    DataBuffer _rowBuffer;
    RowPixel* _rowPixel = nullptr;
    PixelIndexMap* _rowMap = nullptr;
    std::int32_t _lastReadRow = -1;
    std::int32_t _nextOutRow = 0;
    std::int32_t _outHeight = 0;
    std::int32_t _maxOrRows = 0;
    bool _attached = false;
    bool _widthDiffers = false;
    bool _orRows = false;
    bool _initialised = false;
    // The frame's: rows that are upright columns, and an axis whose
    // positions count from its far end.
    bool _transposed = false, _rowsFromTheBottom = false;
    // Rows that are upright columns: the source row of each output row, as
    // the upright row's pixels are picked (by runs where they widen).
    std::vector<std::int32_t> _rowPicks;
    // Rows that are upright columns ORed as the upright rows would be:
    // each output column's source columns, from _columnGroups[i] on.
    bool _orColumns = false;
    std::vector<std::int32_t> _columnGroups, _groupColumns;
};

} // namespace Tegula
