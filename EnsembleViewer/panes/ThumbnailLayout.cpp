/*
 * Computes where a thumbnail's picture and caption go inside a cell, without drawing. Text widths
 * come from the caller's measure function, so the line breaks fit the font that it measures with.
 * CaptionLines splits a caption with CaptionPieces and joins the pieces into lines, and
 * CaptionBands gives such lines their rectangles.
 */
#include "EnsembleViewer/panes/ThumbnailLayout.h"

namespace OvPanes {

// Fits the picture into the box with its proportions kept, enlarging small ones too. In a box of
// 100 by 80, 200 by 100 becomes 100 by 50; 200 by 190 would need a height of 95, so the height is
// set to 80 and the width becomes 200 * 80 / 190 = 84.
OvPictureSize ThumbnailPictureSize(std::uint32_t width, std::uint32_t height, bool large) noexcept
{
    if (width == 0 || height == 0)
        return {};
    const std::uint64_t w = width;
    const std::uint64_t h = height;
    const std::uint64_t boxWidth = large ? LargeBoxWidth : SmallBoxWidth;
    const std::uint64_t boxHeight = large ? LargeBoxHeight : SmallBoxHeight;
    // Products of 32-bit sides and a box side fit in 64 bits; each result is
    // at most a box side.
    if (w > h) {
        const std::uint64_t fullWidthHeight = h * boxWidth / w;
        if (fullWidthHeight <= boxHeight)
            return {static_cast<int>(boxWidth), static_cast<int>(fullWidthHeight)};
        return {static_cast<int>(w * boxHeight / h), static_cast<int>(boxHeight)};
    }
    const std::uint64_t fullHeightWidth = w * boxHeight / h;
    if (fullHeightWidth <= boxWidth)
        return {static_cast<int>(fullHeightWidth), static_cast<int>(boxHeight)};
    return {static_cast<int>(boxWidth), static_cast<int>(h * boxWidth / w)};
}

POINT ThumbnailPicturePosition(const RECT& icon, OvPictureSize picture) noexcept
{
    // In 64 bits: a rectangle near the integer limits must not overflow.
    const long long x = icon.left + (static_cast<long long>(icon.right) - icon.left - picture.width) / 2;
    // A picture larger than the icon area gives a negative margin and sticks out on both sides.
    const long long y = icon.top + (static_cast<long long>(icon.bottom) - icon.top - picture.height) / 2;
    return {static_cast<LONG>(x), static_cast<LONG>(y)};
}

std::vector<std::wstring> CaptionPieces(std::wstring_view caption, int width, const OvTextWidth& measure)
{
    std::vector<std::wstring> pieces;
    std::size_t start = 0;
    while (start < caption.size()) {
        // The space stays at the end of its word, so the pieces joined together give the caption
        // again.
        std::size_t end = caption.find(L' ', start);
        end = end == std::wstring_view::npos ? caption.size() : end + 1;
        std::wstring_view piece = caption.substr(start, end - start);
        start = end;
        if (measure(piece) < width) {
            pieces.emplace_back(piece);
            continue;
        }
        // Too wide: cut before the character that makes the part reach the
        // width; a character as wide as the label alone still makes a piece.
        std::size_t from = 0;
        // With width 10 and characters of 3, "abcdefg" is cut into "abc", "def" and "g": a fourth
        // character would make 12.
        for (std::size_t at = 0; at < piece.size(); ++at) {
            if (measure(piece.substr(from, at - from + 1)) < width)
                continue;
            if (at == from) {
                pieces.emplace_back(piece.substr(from, 1));
                from = at + 1;
            } else {
                pieces.emplace_back(piece.substr(from, at - from));
                from = at;
                --at; // the current character starts the next part
            }
        }
        if (from < piece.size())
            pieces.emplace_back(piece.substr(from));
    }
    return pieces;
}

std::vector<std::wstring> CaptionLines(std::wstring_view caption, int width, const OvTextWidth& measure)
{
    std::vector<std::wstring> lines;
    std::wstring current;
    for (std::wstring& piece : CaptionPieces(caption, width, measure)) {
        std::wstring joined = current + piece;
        if (measure(joined) < width) {
            current = std::move(joined);
            continue;
        }
        // Without this test a first piece as wide as the label would leave an empty line above it.
        if (!current.empty())
            lines.push_back(std::move(current));
        current = std::move(piece);
    }
    if (!current.empty())
        lines.push_back(std::move(current));
    return lines;
}

std::vector<OvCaptionBand> CaptionBands(const std::vector<std::wstring>& lines, const RECT& label, int lineHeight)
{
    std::vector<OvCaptionBand> bands;
    if (lineHeight <= 0)
        return bands;
    const long long height = static_cast<long long>(label.bottom) - label.top;
    // A line that lacks a single pixel still counts: height 47 with lines of 16 gives 48 / 16 = 3,
    // and the last band ends one pixel below the label.
    const long long limit = height + 1 > 0 ? (height + 1) / lineHeight : 0;
    for (std::size_t k = 0; k < lines.size() && static_cast<long long>(k) < limit; ++k) {
        OvCaptionBand band;
        const long long top = label.top + static_cast<long long>(k) * lineHeight;
        band.band = {label.left, static_cast<LONG>(top), label.right, static_cast<LONG>(top + lineHeight)};
        band.text = lines[k];
        // The last band takes all remaining text, so that drawing it with an end ellipsis shows
        // that the caption goes on.
        if (static_cast<long long>(k) == limit - 1)
            for (std::size_t rest = k + 1; rest < lines.size(); ++rest)
                band.text += lines[rest];
        bands.push_back(std::move(band));
    }
    return bands;
}

} // namespace OvPanes
