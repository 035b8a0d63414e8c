/*
 * Builds tiny FLC images from hand-written chunks, has the codec decode them and compares palette
 * and pixel rows with literal values. The first test runs a table of chunk types, once through
 * identification and once by opening the codec directly. The second feeds counts that overrun the
 * row, the palette and the last line, then files that must give no frame. The image limit it
 * lowers is shared state and is put back right after use.
 */
#include "tegula/codecs/FlicReader.h"

#include "tests/tegula/support/CodecSession.h"

#include <gtest/gtest.h>

using namespace Tegula;
using namespace TegulaTest;

namespace {

class FlicTest : public CodecSession {};

// A palette chunk with one packet: a little-endian packet count of 1, the entries to skip, the
// entries that follow, then their colour bytes. rgb must hold three bytes per entry counted. Skip
// 1 with count 2 sets entries 1 and 2 and leaves entry 0 black.
Bytes colours(bool sixtyFour, std::initializer_list<unsigned char> rgb, unsigned char skip = 0, unsigned char count = 1)
{
    Bytes payload = {1, 0, skip, count};
    for (unsigned char c : rgb)
        payload.push_back(c);
    return flicChunk(sixtyFour ? 11 : 4, payload);
}

} // namespace

TEST_F(FlicTest, DecodesTheFirstFrame)
{
    struct Row {
        const char* what;
        std::vector<std::vector<Bytes>> frames;
        std::vector<Bytes> rows;
        // Leading palette entries as 0xRRGGBB; 64-level 63, 1, 0 times 4 is 252, 4, 0, so
        // 0xFC0400.
        std::vector<std::uint32_t> firstEntries;
    } table[] = {
        {"256-level colours and byte runs",
         {{colours(false, {10, 20, 30, 40, 50, 60}, 1, 2), flicChunk(15, {0, 0xFD, 1, 2, 3, 1, 9, 0, 4, 7})}},
         {{1, 2, 3, 9}, {7, 7, 7, 7}},
         {0, 0x0A141E, 0x28323C}},
        {"64-level colours times 4", {{colours(true, {63, 1, 0})}}, {{0, 0, 0, 0}, {0, 0, 0, 0}}, {0xFC0400}},
        {"literal then black, then a second frame left out",
         {{flicChunk(16, {1, 2, 3, 4, 5, 6, 7, 8})}, {flicChunk(13, {})}},
         {{1, 2, 3, 4}, {5, 6, 7, 8}},
         {0}},
        {"byte delta", {{flicChunk(12, {1, 0, 1, 0, 2, 1, 1, 9, 0, 0xFE, 4})}}, {{0, 0, 0, 0}, {0, 9, 4, 4}}, {0}},
        {"word delta, skipping lines", {{flicChunk(7, {1, 0, 0xFF, 0xFF, 1, 0, 1, 1, 5, 6})}},
         {{0, 0, 0, 0}, {0, 5, 6, 0}},
         {0}},
        {"word delta, last pixel", {{flicChunk(7, {1, 0, 0x09, 0x80, 0, 0})}}, {{0, 0, 0, 9}, {0, 0, 0, 0}}, {0}},
        {"an unknown chunk is stepped over", {{flicChunk(18, {1, 2, 3}), flicChunk(16, {1, 1, 1, 1, 2, 2, 2, 2})}},
         {{1, 1, 1, 1}, {2, 2, 2, 2}},
         {0}},
    };
    for (const Row& row : table) {
        const std::string path = write(flicImage(4, 2, static_cast<std::uint16_t>(row.frames.size()), row.frames), ".flc");
        const Described seen = describe(path, 4);
        ASSERT_EQ(seen.answer, 0) << row.what;
        EXPECT_EQ(seen.codec, &codecs.flic);
        EXPECT_EQ(seen.rows, row.rows) << row.what;
        Opened opened = open(codecs.flic, path);
        ASSERT_TRUE(opened.frame);
        EXPECT_EQ(opened.frame->paletteSize(), 256);
        const std::vector<std::uint32_t> palette = paletteOf(*opened.frame);
        for (std::size_t i = 0; i < row.firstEntries.size(); ++i)
            EXPECT_EQ(palette.at(i), row.firstEntries[i]) << row.what << " entry " << i;
        // Null also for the table row whose file holds two frames.
        EXPECT_EQ(opened.file->openFrame(1), nullptr);
        std::unique_ptr<FormatCodecPropertySetIterator> set(opened.frame->properties());
        EXPECT_EQ(set->count(), 0);
    }
}

TEST_F(FlicTest, EveryWriteStaysInTheImage)
{
    // A colour packet of 256 entries from entry 200, runs and deltas past
    // the row and below the last line.
    Bytes many = {1, 0, 200, 0};
    many.resize(many.size() + 256 * 3, 63);
    const std::vector<std::vector<Bytes>> frames = {{
        flicChunk(11, many),
        flicChunk(15, {0, 100, 1, 0, 4, 0}),
        flicChunk(12, {1, 0, 5, 0, 1, 1, 0x80, 9, 0, 0, 0, 0}),
        flicChunk(7, {2, 0, 0xFF, 0xFF, 1, 0, 3, 1, 2, 0xF0, 1, 0, 0, 0xFF, 7, 7}),
    }};
    const std::string path = write(flicImage(4, 2, 1, frames), ".flc");
    Opened opened = open(codecs.flic, path);
    ASSERT_TRUE(opened.frame);
    EXPECT_EQ(paletteOf(*opened.frame).at(255), 0xFCFCFCu);
    EXPECT_EQ(paletteOf(*opened.frame).at(199), 0u);
    const std::vector<Bytes> rows = iteratedRows(*opened.frame, 4);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], (Bytes{1, 1, 1, 1}));
    EXPECT_EQ(rows[1], (Bytes{0, 9, 9, 2}));
    // A file under 128 bytes, and one whose image is too large, give no frame.
    Opened tiny = open(codecs.flic, Bytes{0, 0, 0, 0, 0x12, 0xAF, 1, 0});
    EXPECT_EQ(tiny.frame, nullptr);
    const std::int64_t limit = imageLimit();
    // 1 << 20 is 1,048,576, while 4000 by 4000 makes 16,000,000 pixels.
    setImageLimit(1 << 20);
    Opened huge = open(codecs.flic, flicImage(4000, 4000, 1, {{flicChunk(13, {})}}));
    setImageLimit(limit);
    EXPECT_EQ(huge.frame, nullptr);
    // The word 0xFFFD moves three lines down.
    Opened skipped = open(codecs.flic, flicImage(2, 4, 1, {{flicChunk(7, {1, 0, 0xFD, 0xFF, 1, 0, 0, 1, 5, 6})}}));
    ASSERT_TRUE(skipped.frame);
    EXPECT_EQ(iteratedRows(*skipped.frame, 2), (std::vector<Bytes>{{0, 0}, {0, 0}, {0, 0}, {5, 6}}));
    // No frames announced: isOpen answers 0.
    Opened empty = open(codecs.flic, flicImage(2, 2, 0, {}));
    EXPECT_EQ(empty.file->isOpen(), 0);
}
