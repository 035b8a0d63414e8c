#include "EnsembleViewer/panes/TextScrollState.h"

#include "platform/ui/ScrollBar.h"

#include <algorithm>
#include <limits>

namespace OvPanes {

namespace {

std::uint16_t Clamp16(std::int64_t value) noexcept
{
    return static_cast<std::uint16_t>(std::clamp<std::int64_t>(value, 0, std::numeric_limits<std::uint16_t>::max()));
}

} // namespace

void OvTextScrollState::measure(const RECT& client, int textHeight, int lineCount) noexcept
{
    _client = client;
    _lineHeight = std::max<std::uint16_t>(1, Clamp16(textHeight));
    const std::int64_t height = std::max<std::int64_t>(0, std::int64_t{client.bottom} - client.top);
    _visibleLines = Clamp16(height / _lineHeight + 1);
    _needsScroll = lineCount >= _visibleLines;
}

void OvTextScrollState::toTop() noexcept
{
    if (!_needsScroll)
        return;
    _viewOffset = _appliedOffset = 0;
    _values.position = 0;
}

int OvTextScrollState::lastPosition() const noexcept
{
    // The range counts one line more than the text has, and the page a
    // line in part: a pane lower than a line would start its view past the
    // last line.
    const std::int64_t last = std::int64_t{_values.maximum} - _values.page + 1;
    const std::int64_t lastLine = std::max<std::int64_t>(_values.minimum, std::int64_t{_values.maximum} - 1);
    return static_cast<int>(std::clamp<std::int64_t>(last, _values.minimum, lastLine));
}

void OvTextScrollState::moveTo(int position) noexcept
{
    _values.position = std::clamp(position, _values.minimum, lastPosition());
    _viewOffset = std::int64_t{_values.position} * _lineHeight;
}

bool OvTextScrollState::setUp(int lineCount) noexcept
{
    _values.minimum = 0;
    _values.maximum = std::max(lineCount, 0);
    _values.page = _visibleLines;
    const std::int64_t area = std::int64_t{_client.right} * _client.bottom;
    if (!_needsScroll) {
        moveTo(0);
    } else if (area != _lastArea) {
        // Grown, back to the last full page when the view lies past it; a
        // narrower pane has more lines, but a lower and wider one may have
        // fewer, so a smaller one is kept within the range as well.
        moveTo(static_cast<int>(std::min<std::int64_t>(_viewOffset / _lineHeight, std::numeric_limits<int>::max())));
    } else {
        moveTo(_values.position);
    }
    _lastArea = area;
    _lastWidth = _client.right - _client.left;
    return _needsScroll;
}

bool OvTextScrollState::scroll(WORD request, int track) noexcept
{
    const int position = _values.position;
    const int minimum = _values.minimum;
    const int page = _values.page;
    const int last = lastPosition();
    switch (request) {
    case SB_TOP: moveTo(minimum); return true;
    case SB_BOTTOM: moveTo(last); return true;
    case SB_LINEUP:
        if (position <= minimum)
            return false;
        moveTo(position - 1);
        return true;
    case SB_LINEDOWN:
        if (position >= last)
            return false;
        moveTo(position + 1);
        return true;
    case SB_PAGEUP:
        if (position <= minimum)
            return false;
        moveTo(std::int64_t{position} - page >= 0 ? position - page : minimum);
        return true;
    case SB_PAGEDOWN:
        if (position >= last)
            return false;
        moveTo(std::int64_t{position} + page <= last ? position + page : last);
        return true;
    case SB_THUMBTRACK:
        if (track < minimum || track > last)
            return false;
        moveTo(track);
        return true;
    case SB_THUMBPOSITION: return true;
    default: return false;
    }
}

bool OvTextScrollState::follow(int caretLine) noexcept
{
    const std::int64_t rows = std::int64_t{_client.bottom - _client.top} / _lineHeight + 1;
    const std::int64_t first = _appliedOffset / _lineHeight;
    if (caretLine - rows - first + 1 >= 0 && _values.position < lastPosition()) {
        moveTo(_values.position + 1);
        return true;
    }
    if (first > caretLine && _values.position > _values.minimum) {
        moveTo(_values.position - 1);
        return true;
    }
    return false;
}

int OvTextScrollState::apply(int editFirstLine) noexcept
{
    // The edit scrolls itself to its caret at times: the lines are counted
    // from where it is, not from where it was last sent.
    const std::int64_t target = _viewOffset / _lineHeight;
    _appliedOffset = _viewOffset;
    return static_cast<int>(
        std::clamp<std::int64_t>(target - editFirstLine, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

WORD WheelScrollRequest(WPARAM wParam) noexcept
{
    return static_cast<SHORT>(HIWORD(wParam)) > 0 ? SB_LINEUP : SB_LINEDOWN;
}

int KeyScrollRequest(WPARAM key) noexcept
{
    switch (key) {
    case VK_PRIOR: return SB_PAGEUP;
    case VK_NEXT: return SB_PAGEDOWN;
    case VK_UP: return SB_LINEUP;
    case VK_DOWN: return SB_LINEDOWN;
    default: return -1; // End, Home, Left and Right among them
    }
}

POINT ClampDragPoint(POINT point, const RECT& client, bool needsScroll, int barWidth) noexcept
{
    const LONG right = std::max(client.left, client.right - (needsScroll ? barWidth : 0) - 1);
    const LONG bottom = std::max(client.top, client.bottom - 1);
    return POINT{std::clamp(point.x, client.left, right), std::clamp(point.y, client.top, bottom)};
}

} // namespace OvPanes
