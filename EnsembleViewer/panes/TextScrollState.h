#pragma once

// The text pane's vertical scrolling as numbers, apart from any window: the
// measured line height and visible lines, the bar's range, page and
// position, and where the view is (first visible line x line height) and
// where the edit was last scrolled to. The pane reads the edit and the bar,
// feeds this object, and sets what it answers. Positions stay between the
// minimum and the last full page; the view is always the position times
// the line height.

#include "platform/ui/Window.h"

#include <cstdint>

namespace OvPanes {

// The bar's values as last set.
struct OvScrollValues {
    int minimum = 0;
    int maximum = 0;
    int page = 0;
    int position = 0;
    bool operator==(const OvScrollValues&) const = default;
};

class OvTextScrollState {
public:
    // `client` is the pane's client rectangle, `textHeight` the text-metric
    // height of the edit's DC (0 or less counts as 1), `lineCount` the
    // edit's lines.
    void measure(const RECT& client, int textHeight, int lineCount) noexcept;
    // A new text that scrolls starts at the top.
    void toTop() noexcept;
    // The bar for `lineCount` lines after a measure: its values and whether
    // it shows. Kept as `values()`; the last area and width are updated.
    bool setUp(int lineCount) noexcept;
    // A WM_VSCROLL request (low word) with its tracking position (high
    // word); false when nothing is to be applied.
    bool scroll(WORD request, int track) noexcept;
    // A drag put the caret on `caretLine`: the view follows by one line
    // when the caret left it. False when the view stays.
    bool follow(int caretLine) noexcept;
    // The lines the edit, now showing `editFirstLine` first, scrolls by to
    // show the view; afterwards it has been applied.
    int apply(int editFirstLine) noexcept;

    // The last position a full page allows (never below the minimum).
    int lastPosition() const noexcept;
    const RECT& clientRect() const noexcept { return _client; }
    std::uint16_t lineHeight() const noexcept { return _lineHeight; }
    std::uint16_t visibleLines() const noexcept { return _visibleLines; }
    bool needsScroll() const noexcept { return _needsScroll; }
    const OvScrollValues& values() const noexcept { return _values; }
    std::int64_t viewOffset() const noexcept { return _viewOffset; }
    std::int64_t appliedOffset() const noexcept { return _appliedOffset; }
    std::int64_t lastArea() const noexcept { return _lastArea; }
    int lastWidth() const noexcept { return _lastWidth; }

private:
    void moveTo(int position) noexcept;

    RECT _client{};
    std::uint16_t _lineHeight = 1;
    std::uint16_t _visibleLines = 1;
    bool _needsScroll = false;
    OvScrollValues _values;
    std::int64_t _viewOffset = 0;
    std::int64_t _appliedOffset = 0;
    std::int64_t _lastArea = 0;
    int _lastWidth = 0;
};

// The request one wheel turn posts: a line up for a positive delta (high
// word of wParam), else a line down, whatever its size.
WORD WheelScrollRequest(WPARAM wParam) noexcept;
// The request a key posts (Page Up and Down, Up, Down); -1 for the others.
int KeyScrollRequest(WPARAM key) noexcept;
// A drag point kept inside the client area, whose right edge leaves out
// the bar's width while the text scrolls.
POINT ClampDragPoint(POINT point, const RECT& client, bool needsScroll, int barWidth) noexcept;

} // namespace OvPanes
