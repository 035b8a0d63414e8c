// Bytes as a thumbnail cell: caption, label rectangle, thumbnail size, the
// mode and the font's height and width, through the picture fit and the
// caption layout: both end, the picture lies in its box centred in the
// icon rectangle, every piece holds a character, the pieces make the
// caption again, and no band lies past the label's line limit.

#include "EnsembleViewer/panes/ThumbnailLayout.h"

#include "FuzzBytes.h"

#include <string>

namespace {

std::int32_t Value(FuzzBytes& in)
{
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v = v << 8 | in.next();
    return static_cast<std::int32_t>(v);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzBytes in(data, size);
    const auto width = static_cast<std::uint32_t>(Value(in));
    const auto height = static_cast<std::uint32_t>(Value(in));
    const bool large = (in.next() & 1) != 0;
    const OvPanes::OvPictureSize picture = OvPanes::ThumbnailPictureSize(width, height, large);
    const int boxWidth = large ? OvPanes::LargeBoxWidth : OvPanes::SmallBoxWidth;
    const int boxHeight = large ? OvPanes::LargeBoxHeight : OvPanes::SmallBoxHeight;
    FuzzCheck(picture.width >= 0 && picture.width <= boxWidth && picture.height >= 0 && picture.height <= boxHeight);
    FuzzCheck((width != 0 && height != 0) || (picture.width == 0 && picture.height == 0));
    FuzzCheck(picture.width == boxWidth || picture.height == boxHeight || width == 0 || height == 0);
    const std::int16_t left = static_cast<std::int16_t>(Value(in));
    const std::int16_t top = static_cast<std::int16_t>(Value(in));
    const RECT icon{left, top, left + static_cast<int>(in.next()), top + static_cast<int>(in.next())};
    const POINT at = OvPanes::ThumbnailPicturePosition(icon, picture);
    // Centred: the margins on either side differ by at most one pixel.
    const long long leftGap = at.x - icon.left;
    const long long rightGap = icon.right - (at.x + picture.width);
    const long long topGap = at.y - icon.top;
    const long long bottomGap = icon.bottom - (at.y + picture.height);
    FuzzCheck(leftGap - rightGap >= -1 && leftGap - rightGap <= 1);
    FuzzCheck(topGap - bottomGap >= -1 && topGap - bottomGap <= 1);

    const RECT label{left, top, left + static_cast<int>(in.next()) - 8, top + static_cast<int>(in.next()) - 8};
    const int lineHeight = static_cast<int>(in.next() % 40) - 2;
    const int charWidth = static_cast<int>(in.next() % 20);
    std::wstring caption;
    while (!in.empty()) {
        const unsigned c = in.next();
        caption += c < 64 ? L' ' : static_cast<wchar_t>(c);
    }
    // Characters of two widths, so cuts fall at uneven places.
    const OvPanes::OvTextWidth measure = [&](std::wstring_view text) {
        int w = 0;
        for (wchar_t c : text)
            w += (c & 1) != 0 ? charWidth : charWidth / 2;
        return w;
    };
    const int labelWidth = label.right - label.left;
    std::wstring joined;
    for (const std::wstring& piece : OvPanes::CaptionPieces(caption, labelWidth, measure)) {
        FuzzCheck(!piece.empty());
        FuzzCheck(measure(piece) < labelWidth || piece.size() == 1);
        joined += piece;
    }
    FuzzCheck(joined == caption);
    const std::vector<std::wstring> lines = OvPanes::CaptionLines(caption, labelWidth, measure);
    std::wstring again;
    for (const std::wstring& line : lines)
        again += line;
    FuzzCheck(again == caption);
    const std::vector<OvPanes::OvCaptionBand> bands = OvPanes::CaptionBands(lines, label, lineHeight);
    const long long limit =
        lineHeight > 0 && label.bottom - label.top + 1 > 0 ? (label.bottom - label.top + 1) / lineHeight : 0;
    FuzzCheck(static_cast<long long>(bands.size()) <= limit);
    for (std::size_t k = 0; k < bands.size(); ++k) {
        FuzzCheck(bands[k].band.top == label.top + static_cast<long long>(k) * lineHeight);
        FuzzCheck(bands[k].band.bottom <= label.bottom + 1);
    }
    return 0;
}
