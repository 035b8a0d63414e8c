#include "tegula/ClippedDraw.h"

#include "tegula/RowProvider.h"

#include <algorithm>

namespace Tegula {

void ClippedDraw::setSource(const void* row, int rowLength)
{
    _inner->setSource(row, rowLength);
    _rowLength = rowLength;
    _spans.clear();
    if (_source->spanCount() <= 0)
        return;
    std::int64_t previousEnd = 0;
    for (bool more = true; more && previousEnd < rowLength;) {
        int first = 0, count = 0;
        more = _source->nextSpan(first, count);
        // Spans run left to right; an empty one, or one that goes back,
        // would never let the row end.
        if (count <= 0 || first < previousEnd)
            break;
        const std::int64_t last = std::min<std::int64_t>(std::int64_t{first} + count - 1, rowLength - 1);
        if (last >= first)
            _spans.emplace_back(first, static_cast<std::int32_t>(last));
        previousEnd = std::int64_t{first} + count;
    }
}

void ClippedDraw::split(void* tileLine, int first, int sourceStart, int count)
{
    if (count <= 0 || _spans.empty())
        return;
    // The source pixels this piece covers.
    const std::int64_t lo = _mirrored ? std::int64_t{_rowLength} - sourceStart - count : sourceStart;
    const std::int64_t hi = lo + count - 1;
    for (const auto& [a, b] : _spans) {
        const std::int64_t from = std::max<std::int64_t>(a, lo);
        const std::int64_t to = std::min<std::int64_t>(b, hi);
        if (from > to)
            continue;
        const int n = static_cast<int>(to - from + 1);
        if (_mirrored) {
            // Position s + k holds source pixel length - 1 - s - k.
            const std::int64_t position = std::int64_t{_rowLength} - 1 - to;
            _inner->split(tileLine, static_cast<int>(first + (position - sourceStart)), static_cast<int>(position), n);
        } else {
            _inner->split(tileLine, static_cast<int>(first + (from - sourceStart)), static_cast<int>(from), n);
        }
    }
}

} // namespace Tegula
