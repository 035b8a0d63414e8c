#pragma once

#include "tegula/PixelWorkers.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace Tegula {

class RowProviderInterface;

// Passes on to the inner splitter only the parts of each piece that lie in
// the current row's spans, at the matching destination places. The row's
// spans (increasing, not overlapping; a span going back or empty ends them)
// are taken when the row is set. A mirroring splitter hands pieces out from
// the row's end: its wrapper is told so. Owns neither source nor splitter.
class ClippedDraw : public RowSplitter {
public:
    ClippedDraw(RowProviderInterface* source, RowSplitter* inner, bool mirrored = false) noexcept
        : _source(source), _inner(inner), _mirrored(mirrored)
    {
    }

    void setSource(const void* row, int rowLength) override;
    void setTileColumn(int tileRowPixels, int column) override { _inner->setTileColumn(tileRowPixels, column); }
    void split(void* tileLine, int first, int sourceStart, int count) override;

    const std::vector<std::pair<std::int32_t, std::int32_t>>& spans() const noexcept { return _spans; }

private:
    RowProviderInterface* _source;
    RowSplitter* _inner;
    bool _mirrored;
    std::int32_t _rowLength = 0;
    std::vector<std::pair<std::int32_t, std::int32_t>> _spans; // first pixel, last pixel
};

// The column decomposers' wrapper; not a ColumnSplitter, so a clipped column
// pass writes one source row at a time.
class ClippedColumnDraw : public ClippedDraw {
public:
    using ClippedDraw::ClippedDraw;
};

} // namespace Tegula
