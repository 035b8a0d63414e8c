#pragma once

#include "tegula/PixelWorkers.h"

#include <cstdint>

namespace Tegula {

class RowProviderInterface;

// Passes on to the inner splitter only the parts of each piece that lie in
// the current row's spans (increasing, not overlapping), at the matching
// destination places. Owns neither the source nor the splitter.
class ClippedDraw : public RowSplitter {
public:
    ClippedDraw(RowProviderInterface* source, RowSplitter* inner) noexcept : _source(source), _inner(inner) {}

    void setSource(const void* row, int rowLength) override;
    void setTileColumn(int tileRowPixels, int column) override { _inner->setTileColumn(tileRowPixels, column); }
    void split(void* tileLine, int first, int sourceStart, int count) override;

private:
    // The row's next span into the fields; false (and no span) when the row
    // has none left or the source handed back a span that does not move on.
    bool _fetch();

    std::int32_t _spanStart = 0;
    std::int32_t _spanCount = 0;
    bool _moreSpans = false;
    RowProviderInterface* _source;
    RowSplitter* _inner;
};

// The column decomposers' wrapper; not a ColumnSplitter, so a clipped column
// pass writes one source row at a time.
class ClippedColumnDraw : public ClippedDraw {
public:
    using ClippedDraw::ClippedDraw;
};

} // namespace Tegula
