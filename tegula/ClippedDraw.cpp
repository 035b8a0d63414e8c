#include "tegula/ClippedDraw.h"

#include "tegula/RowProvider.h"

namespace Tegula {

void ClippedDraw::setSource(const void* row, int rowLength)
{
    _inner->setSource(row, rowLength);
    _spanStart = _spanCount = 0;
    _moreSpans = false;
    if (_source->spanCount() > 0) {
        _moreSpans = true;
        _fetch();
    }
}

bool ClippedDraw::_fetch()
{
    if (!_moreSpans) {
        _spanCount = 0;
        return false;
    }
    const std::int64_t previousEnd = std::int64_t{_spanStart} + (_spanCount > 0 ? _spanCount : 0);
    int start = 0, count = 0;
    _moreSpans = _source->nextSpan(start, count);
    // Spans run left to right; an empty one, or one that goes back, would
    // never let the row end.
    if (count <= 0 || start < previousEnd) {
        _moreSpans = false;
        _spanCount = 0;
        return false;
    }
    _spanStart = start;
    _spanCount = count;
    return true;
}

void ClippedDraw::split(void* tileLine, int first, int sourceStart, int count)
{
    if (_spanCount <= 0 || count <= 0)
        return;
    const std::int64_t s = sourceStart;
    const std::int64_t e = s + count - 1;
    const auto end = [this] { return std::int64_t{_spanStart} + _spanCount - 1; };
    if (_spanStart > e) {
        if (_spanCount == 0 && _moreSpans)
            _fetch();
        return;
    }
    // Cut away what lies before this piece.
    while (_spanStart < s) {
        if (end() >= s) {
            _spanCount = static_cast<std::int32_t>(end() - s + 1);
            _spanStart = static_cast<std::int32_t>(s);
            break;
        }
        if (!_fetch())
            return;
    }
    if (_spanCount <= 0 || _spanStart > e)
        return;
    while (end() <= e) {
        if (_spanCount > 0)
            _inner->split(tileLine, static_cast<int>(first + (_spanStart - s)), _spanStart, _spanCount);
        if (!_fetch() || _spanStart > e) {
            if (_spanCount == 0 && _moreSpans)
                _fetch();
            return;
        }
    }
    // The span goes on past this piece: write its front, keep the rest.
    const std::int64_t spanEnd = end();
    if (_spanStart <= e)
        _inner->split(tileLine, static_cast<int>(first + (_spanStart - s)), _spanStart,
                      static_cast<int>(e - _spanStart + 1));
    _spanStart = static_cast<std::int32_t>(e + 1);
    _spanCount = static_cast<std::int32_t>(spanEnd - e);
}

} // namespace Tegula
