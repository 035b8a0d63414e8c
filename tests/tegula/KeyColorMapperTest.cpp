/*
 * Reads small in-memory images through a mapper that turns transparent pixels into one key value
 * and keeps visible pixels from colliding with it. The same mapper also converts single pixels,
 * where alpha is treated differently than in rows. Further cases check which colour models count
 * as transparent, and two rectangle checks that disagree about empty regions.
 */
#include "tegula/KeyColorMapper.h"

#include "tegula/ColorModels.h"
#include "tegula/Image.h"
#include "tests/tegula/support/MemoryRows.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace Tegula;
using namespace TegulaTest;

namespace {

using Rows = std::vector<std::vector<unsigned char>>;

// Copies the bytes in memory order, so the expected words assume a little-endian machine: (0, 1,
// 0, 0) reads as 0x00000100, with alpha in the top byte.
std::uint32_t word(const ImagePixel& pixel)
{
    std::uint32_t v = 0;
    std::memcpy(&v, pixel.value, 4);
    return v;
}

ImagePixel rgba(unsigned char r, unsigned char g, unsigned char b, unsigned char a)
{
    ImagePixel pixel(8);
    pixel.value[0] = r, pixel.value[1] = g, pixel.value[2] = b, pixel.value[3] = a;
    return pixel;
}

} // namespace

TEST(KeyColorMapper, RgbaPixelsMapToTheKeyOrAreMadeOpaque)
{
    KeyColorMapper mapper(new MemoryRows(RgbModel(32), 4,
                                         {{0, 0, 255, 128, 86, 52, 18, 0, 0, 1, 0, 255, 0, 1, 0, 127},
                                          {1, 2, 3, 4, 0, 0, 0, 0, 9, 9, 9, 9, 0, 1, 0, 0}}));
    EXPECT_TRUE(mapper.isEnabled());
    EXPECT_EQ(mapper.keyColor().type, 8);
    EXPECT_EQ(word(mapper.keyColor()), 0x00000100u);
    EXPECT_EQ(mapper.rowsRemaining(), 2);
    // In rows, alpha 0 gives the key whatever the colour was, and other alphas become 255. A
    // visible pixel with the key's colour loses its green: (0, 1, 0, 127) ends as (0, 0, 0, 255).
    EXPECT_EQ(allRows(mapper, 16), (Rows{{0, 0, 255, 255, 0, 1, 0, 0, 0, 0, 0, 255, 0, 0, 0, 255},
                                        {1, 2, 3, 255, 0, 1, 0, 0, 9, 9, 9, 255, 0, 1, 0, 0}}));
    EXPECT_EQ(mapper.rowsRemaining(), 0);

    // Single pixels keep their alpha, so only the fully opaque (0, 1, 0, 255) has its green
    // cleared; at alpha 127 the same colour comes back untouched.
    struct Case {
        ImagePixel in;
        std::uint32_t out;
    } cases[] = {{rgba(86, 52, 18, 0), 0x00000100u},
                 {rgba(0, 1, 0, 255), 0xFF000000u},
                 {rgba(0, 0, 255, 128), 0x80FF0000u}, // the alpha of a single pixel stays
                 {rgba(0, 1, 0, 127), 0x7F000100u}};
    for (Case& c : cases) {
        mapper.convertPixel(c.in);
        EXPECT_EQ(word(c.in), c.out);
    }
    ImagePixel grey(6);
    grey.value[0] = 0;
    mapper.convertPixel(grey);
    EXPECT_EQ(grey.value[0], 0) << "only RGBA pixels change";
}

TEST(KeyColorMapper, TwentyFourBitRowsPassUnchanged)
{
    KeyColorMapper mapper(new MemoryRows(RgbModel(24), 1, {{5, 6, 7, 0}}));
    EXPECT_FALSE(mapper.isEnabled());
    // A key is reported even while the mapper is disabled, so callers must ask isEnabled() to know
    // whether rows get mapped.
    EXPECT_EQ(word(mapper.keyColor()), 0x00000100u);
    EXPECT_EQ(mapper.keyColor().type, 8);
    EXPECT_EQ(allRows(mapper, 4), (Rows{{5, 6, 7, 0}}));
}

TEST(KeyColorMapper, TransparentGreyLevelsAndPaletteEntriesShareTheFirstKey)
{
    RgbGrayModel grey;
    grey.setLevelAlpha(10, 0);
    grey.setLevelAlpha(20, 0);
    // Levels 10 and 20 are both clear; the lower one becomes the key and 20 is rewritten to it.
    KeyColorMapper greys(new MemoryRows(grey, 4, {{10, 20, 30, 255}}));
    EXPECT_TRUE(greys.isEnabled());
    EXPECT_EQ(greys.keyColor().type, 6);
    EXPECT_EQ(greys.keyColor().value[0], 10);
    EXPECT_EQ(allRows(greys, 4), (Rows{{10, 10, 30, 255}}));
    ImagePixel level(6);
    level.value[0] = 20;
    greys.convertPixel(level);
    EXPECT_EQ(level.value[0], 10);
    ImagePixel bit(5);
    bit.value[0] = 20;
    greys.convertPixel(bit);
    EXPECT_EQ(bit.value[0], 20) << "bitonal pixels are not levels";

    const std::uint32_t opaque[3] = {0xFF000000u, 0xFF0000FFu, 0xFF00FF00u};
    KeyColorMapper plainPalette(new MemoryRows(RgbPaletteModel(8, 3, opaque), 3, {{2, 1, 0}}));
    EXPECT_FALSE(plainPalette.isEnabled());
    EXPECT_EQ(allRows(plainPalette, 3), (Rows{{2, 1, 0}}));

    // The top byte is alpha, so entries 1 and 3 are clear. Index 3 is folded into index 1 although
    // their colours differ.
    const std::uint32_t holes[4] = {0xFF000000u, 0x000000FFu, 0xFF00FF00u, 0x00FF0000u};
    KeyColorMapper palette(new MemoryRows(RgbPaletteModel(8, 4, holes), 4, {{3, 2, 1, 0}}));
    EXPECT_EQ(palette.keyColor().type, 7);
    EXPECT_EQ(palette.keyColor().value[0], 1);
    EXPECT_EQ(allRows(palette, 4), (Rows{{1, 2, 1, 0}}));

    KeyColorMapper bits(new MemoryRows(BitonalModel(), 8, {{0x5A}}));
    EXPECT_FALSE(bits.isEnabled());
    EXPECT_EQ(allRows(bits, 1), (Rows{{0x5A}}));
}

TEST(Transparency, ByModelKind)
{
    RgbGrayModel greyHole;
    greyHole.setLevelAlpha(200, 0);
    RgbGrayModel greyHalf;
    // Partial alpha does not count as transparency in a grey model; only a level with alpha 0
    // does.
    greyHalf.setLevelAlpha(200, 128);
    std::uint32_t entries[256];
    std::fill(std::begin(entries), std::end(entries), 0xFF112233u);
    const RgbPaletteModel opaque(8, 256, entries);
    // The model built before this change must still count as opaque, so it may not depend on the
    // caller's array afterwards. Using the last index makes a search that stops early fail.
    entries[255] = 0x00112233u;
    const RgbPaletteModel lastClear(8, 256, entries);
    BitonalModel bitonal;
    bitonal.setLevelAlpha(0, 0);

    struct Case {
        const DataModel& model;
        bool transparent;
    } cases[] = {{RgbModel(24), false}, {RgbModel(32), true}, {RgbGrayModel(), false}, {greyHole, true},
                 {greyHalf, false},     {opaque, false},      {lastClear, true},      {bitonal, false},
                 {DataModel(0, 1, 3), false}};
    for (const Case& c : cases)
        EXPECT_EQ(hasTransparency(c.model), c.transparent)
            << "kind " << c.model.modelKind() << " bits " << c.model.bitsUsedPerPixel();
}

TEST(ImageRegions, CornerRuleAndFitRule)
{
    // The results fit a far corner at origin + size - 1: an empty region at (5, 5) ends at (4, 4),
    // inside, while one at (0, 0) ends at (-1, -1), outside.
    const Size image{10, 10};
    EXPECT_TRUE(cornersInside({5, 5}, {0, 0}, image));
    EXPECT_FALSE(cornersInside({0, 0}, {0, 0}, image));
    EXPECT_TRUE(cornersInside({0, 0}, {10, 10}, image));
    EXPECT_FALSE(cornersInside({1, 0}, {10, 10}, image)) << "one past the right edge";
    EXPECT_FALSE(cornersInside({0, 0}, {-3, 4}, image));

    EXPECT_TRUE(fitsInside({0, 0}, {10, 10}, image));
    EXPECT_TRUE(fitsInside({10, 10}, {0, 0}, image));
    EXPECT_FALSE(fitsInside({-1, 0}, {2, 2}, image));
    EXPECT_FALSE(fitsInside({9, 0}, {2, 2}, image));
    // The sum of origin and width exceeds a 32-bit int; wrapped to -2 it would look like a fit, so
    // the check must not rely on that sum.
    EXPECT_FALSE(fitsInside({2147483647, 0}, {2147483647, 1}, image));
}
