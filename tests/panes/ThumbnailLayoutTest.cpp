// A thumbnail cell's geometry: the picture's fit and place, the caption's
// pieces, lines and bands.

#include "EnsembleViewer/panes/ThumbnailLayout.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace OvPanes;

namespace {

// Every character 6 pixels wide, as the kit's fixed metric draws them.
const OvTextWidth Fixed = [](std::wstring_view text) { return static_cast<int>(text.size()) * 6; };

// The large box is 110 x 85 and the small one 55 x 42. The side that reaches the box first sets
// the scale and the other follows: 50 x 400 small is 42 high and 42 * 50 / 400 = 5.25, so 5, wide.
// Extreme shapes may come out 0 wide or high, and a source with a zero side gives 0 x 0.
TEST(ThumbnailPictureSize, FitsTheBoxOfItsModeTruncated)
{
    const struct {
        std::uint32_t w, h;
        bool large;
        int width, height;
    } cases[] = {
        {100, 100, true, 85, 85}, {200, 100, true, 110, 55}, {50, 400, false, 5, 42},  {400, 50, false, 55, 6},
        {110, 85, true, 110, 85}, {1000, 999, true, 85, 85}, {1, 0xFFFFFFFF, true, 0, 85},
        {0xFFFFFFFF, 1, false, 55, 0}, {0, 0, true, 0, 0}, {0, 50, true, 0, 0}, {50, 0, false, 0, 0},
    };
    for (const auto& c : cases) {
        const OvPictureSize size = ThumbnailPictureSize(c.w, c.h, c.large);
        EXPECT_EQ(size.width, c.width) << c.w << " x " << c.h;
        EXPECT_EQ(size.height, c.height) << c.w << " x " << c.h;
    }
}

TEST(ThumbnailSpacing, ScalesWithTheResolutionTruncated)
{
    EXPECT_EQ(ThumbnailSpacing(true, 96), 130);
    EXPECT_EQ(ThumbnailSpacing(false, 96), 85);
    EXPECT_EQ(ThumbnailSpacing(true, 144), 195);
    // 85 * 144 / 96 is 127.5, the one case here where truncation shows.
    EXPECT_EQ(ThumbnailSpacing(false, 144), 127);
}

TEST(ThumbnailPicturePosition, CentresInTheIconRectangle)
{
    // The rectangle is 115 x 90, so (115 - 85) / 2 = 15 pixels are left at each side.
    const POINT at = ThumbnailPicturePosition(RECT{10, 20, 125, 110}, {85, 85});
    EXPECT_EQ(at.x, 10 + 15);
    EXPECT_EQ(at.y, 20 + 2); // 5 / 2 truncated
    // A picture larger than its rectangle gets a negative margin: (50 - 55) / 2 is -2.5 and gives
    // -2, where rounding down would give -3.
    const POINT wide = ThumbnailPicturePosition(RECT{0, 0, 50, 10}, {55, 11});
    EXPECT_EQ(wide.x, -2); // toward zero
    EXPECT_EQ(wide.y, 0);
}

TEST(CaptionLines, BreaksAtSpacesAndInsideWordsTooWide)
{
    // 60 pixels: nine characters fit (54), ten reach the width.
    EXPECT_EQ(CaptionPieces(L"[1] Ground floor", 60, Fixed), (std::vector<std::wstring>{L"[1] ", L"Ground ", L"floor"}));
    // The lines equal the pieces here because no two neighbours fit together: 24 + 42 pixels
    // already pass 60.
    EXPECT_EQ(CaptionLines(L"[1] Ground floor", 60, Fixed), (std::vector<std::wstring>{L"[1] ", L"Ground ", L"floor"}));
    EXPECT_EQ(CaptionLines(L"[1] A B", 60, Fixed), (std::vector<std::wstring>{L"[1] A B"}));
    // A long word is cut before the character that reaches the width.
    EXPECT_EQ(CaptionLines(L"[2] Abcdefghijklmnopqrstuvwxyz", 60, Fixed),
              (std::vector<std::wstring>{L"[2] ", L"Abcdefghi", L"jklmnopqr", L"stuvwxyz"}));
    EXPECT_TRUE(CaptionLines(L"", 60, Fixed).empty());
}

TEST(CaptionLines, EndsWhenOneCharacterIsAsWideAsTheLabel)
{
    // Each character alone already reaches the width, yet every piece takes one, so the cutting
    // always moves on and ends.
    EXPECT_EQ(CaptionPieces(L"abc", 6, Fixed), (std::vector<std::wstring>{L"a", L"b", L"c"}));
    EXPECT_EQ(CaptionLines(L"ab c", 0, Fixed), (std::vector<std::wstring>{L"a", L"b", L" ", L"c"}));
    EXPECT_EQ(CaptionLines(L"xy", -5, Fixed).size(), 2u);
}

TEST(CaptionBands, OneBandPerLineUpToTheLimitTheRestOnTheLast)
{
    const std::vector<std::wstring> lines = {L"[1] ", L"Abcdefghi", L"jklmnopqr", L"stuvwxyz"};
    // (26 + 1) / 13 = 2 lines.
    const std::vector<OvCaptionBand> two = CaptionBands(lines, RECT{0, 100, 60, 126}, 13);
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0].band, (RECT{0, 100, 60, 113}));
    EXPECT_EQ(two[0].text, L"[1] ");
    EXPECT_EQ(two[1].band, (RECT{0, 113, 60, 126}));
    // Only two bands fit, so the second takes lines two to four joined without a separator.
    EXPECT_EQ(two[1].text, L"Abcdefghijklmnopqrstuvwxyz");
    // Room for (100 + 1) / 13 = 7 bands, but there are only four lines to show.
    EXPECT_EQ(CaptionBands(lines, RECT{0, 100, 60, 200}, 13).size(), 4u);
    // A label lower than one line shows nothing; so does a line height of 0.
    EXPECT_TRUE(CaptionBands(lines, RECT{0, 100, 60, 111}, 13).empty());
    EXPECT_EQ(CaptionBands(lines, RECT{0, 100, 60, 112}, 13).size(), 1u); // (12 + 1) / 13
    EXPECT_TRUE(CaptionBands(lines, RECT{0, 100, 60, 200}, 0).empty());
    EXPECT_TRUE(CaptionBands(lines, RECT{0, 100, 60, 50}, 13).empty());
}

} // namespace
