#pragma once

// A thumbnail cell's geometry as pure functions: the picture fitted into
// its box and centred in the icon rectangle, and the caption cut into
// lines that fit the label's width and drawn in as many bands as its
// height holds.

#include "platform/ui/Window.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace OvPanes {

// The picture boxes of the two sizes.
constexpr int LargeBoxWidth = 110;
constexpr int LargeBoxHeight = 85;
constexpr int SmallBoxWidth = 55;
constexpr int SmallBoxHeight = 42;

// The icon spacing of a mode, horizontal and vertical alike: 130 (large) or
// 85 pixels at 96 pixels per inch, scaled to the pane's resolution and
// truncated.
constexpr int ThumbnailSpacing(bool large, int pixelsPerInch) noexcept
{
    return static_cast<int>(static_cast<long long>(large ? 130 : 85) * pixelsPerInch / 96);
}

struct OvPictureSize {
    int width = 0;
    int height = 0;
};

// The thumbnail's size (taken unsigned) fitted into the box of its mode,
// sides truncated. A width or height of 0 gives 0 x 0: no picture.
OvPictureSize ThumbnailPictureSize(std::uint32_t width, std::uint32_t height, bool large) noexcept;

// The picture's top-left corner centred in the icon rectangle (halves
// truncated toward zero).
POINT ThumbnailPicturePosition(const RECT& icon, OvPictureSize picture) noexcept;

// The width of a text in the caption's font.
using OvTextWidth = std::function<int(std::wstring_view)>;

// The caption cut after every space and after its end; a piece as wide as
// `width` or wider cut further before the character that reaches it, every
// piece holding at least one character.
std::vector<std::wstring> CaptionPieces(std::wstring_view caption, int width, const OvTextWidth& measure);

// Pieces joined into lines narrower than `width`; a piece that would reach
// it starts a new line.
std::vector<std::wstring> CaptionLines(std::wstring_view caption, int width, const OvTextWidth& measure);

// One line as drawn: its band and its text.
struct OvCaptionBand {
    RECT band{};
    std::wstring text;
};

// The lines in bands of one line height from the label's top: as many as
// (label height + 1) / line height; when there are more lines, the last
// band holds its line with every later one appended. A line height of 0 or
// less draws nothing.
std::vector<OvCaptionBand> CaptionBands(const std::vector<std::wstring>& lines, const RECT& label, int lineHeight);

} // namespace OvPanes
