/*
 * Encodes known index rows as GIF files, decodes them through the codec and expects the same
 * indices back. One table covers sequential and interlaced order, local and global palettes and
 * several code sizes; the later tests take a full code table, transparency, damaged data and files
 * that lack an image or a palette. The rows hold palette indices, so colours are checked apart
 * from them. Damage is expected to show as pixels of 255 and not as a missing frame.
 */
#include "tegula/codecs/GifReader.h"

#include "tests/tegula/support/CodecSession.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

using namespace Tegula;
using namespace TegulaTest;

namespace {

class GifTest : public CodecSession {};

// Repeatable indices below colours, varied along both axes so that swapped or shifted rows show.
// With 16 colours, x = 2 and y = 1 give 14 + 13 + 2 = 29, so 13.
std::vector<Bytes> indexPattern(int width, int height, int colours)
{
    std::vector<Bytes> rows;
    for (int y = 0; y < height; ++y) {
        Bytes row;
        for (int x = 0; x < width; ++x)
            row.push_back(static_cast<unsigned char>((x * 7 + y * 13 + (x * y) % 5) % colours));
        rows.push_back(row);
    }
    return rows;
}

// Sets the size and rows and leaves the other fields at their defaults. A caller whose indices
// need more than the default palette of 2 must also set a palette and the minimum code size.
GifImage image(int width, int height, std::vector<Bytes> rows)
{
    GifImage gif;
    gif.width = width;
    gif.height = height;
    gif.rows = std::move(rows);
    return gif;
}

} // namespace

TEST_F(GifTest, DecodesTheFirstImage)
{
    // Greys in steps of 16: entry 15 is 0xF0F0F0, which the palette check below looks for.
    std::vector<std::uint32_t> sixteen;
    for (std::uint32_t i = 0; i < 16; ++i)
        sixteen.push_back(i * 0x101010u);
    struct Row {
        const char* what;
        GifImage gif;
        std::size_t entries;
    } table[] = {
        {"sequential", image(5, 3, indexPattern(5, 3, 2)), 2},
        {"interlaced over every pass", image(3, 11, indexPattern(3, 11, 2)), 2},
        {"interlaced, 2 rows", image(2, 2, {{1, 0}, {0, 1}}), 2},
        {"local table of 16", image(6, 4, indexPattern(6, 4, 16)), 16},
        {"codes of 8 bits", image(40, 30, indexPattern(40, 30, 256)), 256},
        {"an animation's first image", image(2, 1, {{1, 1}}), 2},
    };
    // These settings go by position, so a row added or moved in the table has to be matched here.
    // With 11 rows the interlaced order is 0, 8, 4, 2, 6, 10, 1, 3, 5, 7, 9, so all four passes
    // carry rows; with 2 rows the second and third pass are empty.
    table[1].gif.interlaced = true;
    table[2].gif.interlaced = true;
    table[3].gif.localPalette = sixteen;
    table[3].gif.minimumCodeSize = 4;
    table[4].gif.globalPalette.resize(256);
    table[4].gif.minimumCodeSize = 8;
    table[5].gif.secondImage = true;
    for (const Row& row : table) {
        const std::string path = write(gifImage(row.gif), ".gif");
        const Described seen = describe(path, static_cast<std::size_t>(row.gif.width));
        ASSERT_EQ(seen.answer, 0) << row.what;
        EXPECT_EQ(seen.codec, &codecs.gif);
        EXPECT_EQ(seen.kind, 2);
        EXPECT_EQ(seen.size.width, row.gif.width);
        EXPECT_EQ(seen.rows, row.gif.rows) << row.what;
        Opened opened = open(codecs.gif, path);
        ASSERT_TRUE(opened.frame);
        EXPECT_EQ(opened.frame->paletteSize(), static_cast<int>(row.entries)) << row.what;
        unsigned char rgb[256 * 3];
        // A marker value, so that bytes the palette call leaves alone can be told from bytes it
        // wrote.
        std::fill(std::begin(rgb), std::end(rgb), 0x5A);
        opened.frame->palette(256, rgb);
        if (row.entries == 16) {
            // Asked for 256 entries, a table of 16 copies 48 bytes.
            EXPECT_EQ(rgb[3 * 15], 0xF0);
            EXPECT_EQ(rgb[48], 0x5A);
        }
        // None of these images sets a transparent index, so there must be no such property.
        EXPECT_EQ(std::unique_ptr<FormatCodecPropertyInterface>(opened.frame->propertyById(PropertyTransparency)), nullptr);
    }
}

TEST_F(GifTest, TheTableFreezesAt4096WithTwelveBitCodes)
{
    GifImage gif = image(300, 200, indexPattern(300, 200, 256));
    // Replaces the pattern by a less regular one. Its 60,000 pixels meet a table with 4096 - 258 =
    // 3838 free codes, as 256 roots, the clear code and the end code are taken from the start.
    for (std::size_t y = 0; y < gif.rows.size(); ++y)
        for (std::size_t x = 0; x < gif.rows[y].size(); ++x)
            gif.rows[y][x] = static_cast<unsigned char>((x * x + y * 31 + (x ^ y)) & 0xFF);
    gif.globalPalette.resize(256);
    gif.minimumCodeSize = 8;
    // With the table full and no clear code, the decoder has to go on reading 12-bit codes without
    // adding entries.
    gif.freezeTable = true;
    Opened opened = open(codecs.gif, gifImage(gif));
    ASSERT_TRUE(opened.frame);
    EXPECT_EQ(iteratedRows(*opened.frame, 300), gif.rows);
}

TEST_F(GifTest, TransparencyFromTheControlExtension)
{
    GifImage gif = image(2, 1, {{0, 1}});
    gif.transparentIndex = 1;
    Opened opened = open(codecs.gif, gifImage(gif));
    ASSERT_TRUE(opened.frame);
    std::unique_ptr<FormatCodecPropertyInterface> property(opened.frame->propertyById(PropertyTransparency));
    auto* transparency = dynamic_cast<FormatCodecTransparency*>(property.get());
    ASSERT_TRUE(transparency);
    EXPECT_EQ(transparency->kind(), 1);
    // All 256 alphas are filled, even though this palette has two entries: entry 2 reads as
    // opaque.
    unsigned char alphas[256];
    ASSERT_TRUE(transparency->paletteAlphas(alphas));
    EXPECT_EQ(alphas[0], 255);
    EXPECT_EQ(alphas[1], 0);
    EXPECT_EQ(alphas[2], 255);
    std::unique_ptr<FormatCodecPropertySetIterator> set(opened.frame->properties());
    ASSERT_EQ(set->count(), 1);
    EXPECT_EQ(set->find(PropertyTransparency) != nullptr, true);
}

TEST_F(GifTest, DamageReadsAs255)
{
    // Early end of the coded data: what is missing is 255.
    GifImage cut = image(40, 4, indexPattern(40, 4, 2));
    cut.cutData = 8;
    Opened early = open(codecs.gif, gifImage(cut));
    ASSERT_TRUE(early.frame);
    const std::vector<Bytes> rows = iteratedRows(*early.frame, 40);
    // The first row lies before the cut and the last one after it. Rows 1 and 2 are left
    // unchecked, since the break falls somewhere between.
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0], cut.rows[0]);
    EXPECT_EQ(rows[3], Bytes(40, 255));

    struct Row {
        const char* what;
        Bytes data; // after the image descriptor
    } table[] = {
        {"minimum code size 12", {12, 2, 0xFF, 0xFF, 0}},
        {"a code past the next free entry", {2, 2, 0x0C, 0x0F, 0}}, // clear, 0, then 7
        {"no image data", {2, 0}},
    };
    for (const Row& row : table) {
        // A 4 by 1 image with a global table of two colours, black and white, and no local one;
        // the damaged data follows its descriptor.
        Bytes file = {'G', 'I', 'F', '8', '9', 'a', 4, 0, 1, 0, 0x80, 0, 0, 0, 0, 0, 255, 255, 255,
                      0x2C, 0, 0, 0, 0, 4, 0, 1, 0, 0};
        for (unsigned char b : row.data)
            file.push_back(b);
        file.push_back(0x3B);
        Opened opened = open(codecs.gif, file);
        ASSERT_TRUE(opened.frame) << row.what;
        const std::vector<Bytes> got = iteratedRows(*opened.frame, 4);
        ASSERT_EQ(got.size(), 1u);
        // Just the last pixel is compared, as pixels ahead of the damage may still decode.
        EXPECT_EQ(got[0][3], 255) << row.what;
    }
}

TEST_F(GifTest, FilesWithoutAnImageOrTableEnd)
{
    // The file ends before an image descriptor: no frame, and no waiting.
    Opened none = open(codecs.gif, Bytes{'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, 0x21, 0xFE, 3, 'a'});
    // The comment block announces 3 bytes and holds 1. The file itself still opens; it is the
    // frame that is missing.
    ASSERT_TRUE(none.file);
    EXPECT_EQ(none.frame, nullptr);
    // Neither a global nor a local table: a grey ramp.
    GifImage plain = image(2, 1, {{3, 200}});
    plain.globalPalette.clear();
    // Eight bits are needed for index 200, whose grey on the ramp is 200 three times, 0xC8C8C8.
    plain.minimumCodeSize = 8;
    Opened ramp = open(codecs.gif, gifImage(plain));
    ASSERT_TRUE(ramp.frame);
    const std::vector<std::uint32_t> palette = paletteOf(*ramp.frame);
    ASSERT_EQ(palette.size(), 256u);
    EXPECT_EQ(palette[200], 0xC8C8C8u);
    EXPECT_EQ(iteratedRows(*ramp.frame, 2), (std::vector<Bytes>{{3, 200}}));
}
