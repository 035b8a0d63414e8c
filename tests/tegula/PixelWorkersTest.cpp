/*
 * Checks the workers that move pixels between tiles and rows, against the plain loops of
 * WorkerReference and against bytes worked out by hand. Workers are set up first and then called
 * repeatedly: a stitcher takes its source line and destination before stitch, a splitter its
 * source before split, and successive stitch calls continue where the last one ended. Data type 0
 * means one bit a pixel, 1 eight bits, 3 thirty-two and 4 sixty-four. Directions 0 and 1 run along
 * a row, forward and mirrored, while 2 and 3 run along a column, with 3 going upward.
 */
#include "tegula/PixelWorkerFamilies.h"
#include "tests/tegula/support/WorkerReference.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace Tegula;

namespace {

// Copies all eight bytes of value whatever the type, so pixel.value must have room for them. They
// land in the machine's byte order: on a little-endian machine 0x99 puts 0x99 in the first byte.
ImagePixel pixelOf(int type, std::uint64_t value)
{
    ImagePixel pixel(type);
    std::memcpy(pixel.value, &value, 8);
    return pixel;
}

// Lets expected bytes be written as plain int literals, since a braced list of std::uint8_t would
// refuse a non-constant int. Values above 255 would wrap.
std::vector<std::uint8_t> bytes(std::initializer_list<int> list)
{
    std::vector<std::uint8_t> out;
    for (int b : list)
        out.push_back(std::uint8_t(b));
    return out;
}

} // namespace

TEST(PixelWorkers, EveryFamilyMatchesThePlainLoops)
{
    struct Geometry {
        int tilePixels, line, calls, first, count, windowStart, pairSide;
    };
    // The four shapes cover a short run inside a tile, a whole tile, a run on a late line and a
    // single pixel, with pairSide at 1, -1 and 0.
    const Geometry geometries[] = {
        {16, 3, 3, 2, 5, 1, 1}, {64, 0, 2, 0, 64, 0, -1}, {64, 63, 4, 9, 13, 7, 0}, {8, 5, 1, 0, 1, 3, 1},
    };
    const int keyTypes[] = {1, 3, 6, 8};
    int cases = 0;
    for (int dataType = 0; dataType <= 4; ++dataType)
        for (int direction = 0; direction <= 3; ++direction)
            for (bool transparent : {false, true})
                for (int keyType : keyTypes)
                    for (const Geometry& g : geometries) {
                        WorkerReference::Case c;
                        c.dataType = dataType;
                        c.direction = direction;
                        c.transparent = transparent;
                        // Eight different bytes, so that a key compared at the wrong width or
                        // offset does not match by luck.
                        c.key = pixelOf(keyType, 0x8877665544332211ull);
                        c.tilePixels = g.tilePixels;
                        c.line = std::min(g.line, g.tilePixels - 2);
                        c.calls = g.calls;
                        c.firstInTile = g.first;
                        // Keeps the run inside its tile. The geometries above already fit, for
                        // example 9 + 13 within 64.
                        c.count = std::min(g.count, g.tilePixels - g.first);
                        c.windowStart = g.windowStart;
                        c.pairSide = g.pairSide;
                        // Gives 60, 97, 134 and 171 for directions 0 to 3, so no case here blends
                        // at either end of the range; BlendTablesAndClamping looks at those.
                        c.opacity = 37 * direction + 60;
                        // A seed of its own for each case, from 1 to 5 * 4 * 2 * 4 * 4 = 640. The
                        // numbering follows the loop order, so a new value in any loop changes the
                        // seeds of later cases.
                        c.seed = unsigned(++cases);
                        // check answers with text, and an empty string means that worker and
                        // reference agree.
                        EXPECT_EQ(WorkerReference::check(c), "")
                            << "type " << dataType << " direction " << direction << " transparent " << transparent
                            << " key type " << keyType << " tile " << g.tilePixels;
                    }
}

TEST(PixelWorkers, MirroredStitchIsTheExactMirror)
{
    // Three tiles crossed with counts 3, 8, 5 into a window of 16.
    std::vector<std::uint8_t> tiles[3];
    // The first tile is entered at pixel 5 and gives its last 3 pixels, the second gives all 8 and
    // the third its first 5, which fills 16. With data type 1 the forward row is 5, 6, 7, 16 to
    // 23, 32 to 36.
    const int counts[] = {3, 8, 5}, firsts[] = {5, 0, 0};
    for (int t = 0; t < 3; ++t)
        for (int i = 0; i < 8; ++i)
            tiles[t].push_back(std::uint8_t(t * 16 + i));
    for (int dataType : {0, 1}) {
        std::vector<std::uint8_t> forward(16, 0), mirrored(16, 0);
        std::unique_ptr<RowStitcher> left(createRowStitcher(dataType, 0, false, nullptr));
        std::unique_ptr<RowStitcher> right(createRowStitcher(dataType, 1, false, nullptr));
        // Line and destination must be set before the first stitch. They are set once, because the
        // three calls below share one destination window.
        left->setSourceLine(8, 0);
        right->setSourceLine(8, 0);
        left->setDestination(forward.data(), 0, 16);
        right->setDestination(mirrored.data(), 0, 16);
        for (int t = 0; t < 3; ++t) {
            left->stitch(tiles[t].data(), firsts[t], counts[t]);
            // The mirrored stitcher is given the same tiles, firsts and counts in the same order.
            // It has to find its own place from the right end of the window.
            right->stitch(tiles[t].data(), firsts[t], counts[t]);
        }
        for (int x = 0; x < 16; ++x)
            EXPECT_EQ(WorkerReference::get(mirrored.data(), x, dataType), WorkerReference::get(forward.data(), 15 - x, dataType))
                << dataType << " " << x;
    }
}

// The mirrored row is cut into tiles of 8, 8 and 4 pixels, so the short piece holds the start of
// the source, not its end.
TEST(PixelWorkers, MirroredSplitOfTwentyOverEightEightFour)
{
    std::vector<std::uint8_t> source(20 * 4);
    for (int x = 0; x < 20; ++x)
        for (int c = 0; c < 4; ++c)
            source[std::size_t(x * 4 + c)] = std::uint8_t(x * 10 + c + 1); // no key, no alpha 0
    const ImagePixel key = pixelOf(3, 0xFFFFFFFF);
    // The three must place pixels alike: one copies, one tests for a key that never occurs, one
    // blends at opacity 255. Only the blend's values pass through the table.
    std::vector<std::unique_ptr<RowSplitter>> splitters;
    splitters.emplace_back(createRowSplitter(3, 1, false, nullptr));
    splitters.emplace_back(createRowSplitter(3, 1, true, &key));
    splitters.emplace_back(createBlendRowSplitter(1, 255, false, nullptr));
    // Over black, the blend at full opacity leaves A[s]: the table's own
    // arithmetic, which is one short of s for some values.
    const BlendTables full(255);
    for (std::size_t n = 0; n < splitters.size(); ++n) {
        auto& splitter = splitters[n];
        auto expected = [&](std::uint8_t s) { return n == 2 ? full.a(s) : s; };
        std::vector<std::uint8_t> tiles(3 * 8 * 4, 0);
        splitter->setSource(source.data(), 20);
        // The loop adds spans[t] before t moves on, giving starts 0, 8 and 16. They count along
        // the mirrored row: start 0 takes source pixels 19 down to 12, start 16 takes 3 down to 0.
        const int spans[] = {8, 8, 4};
        for (int t = 0, start = 0; t < 3; start += spans[t], ++t)
            splitter->split(tiles.data() + t * 32, 0, start, spans[t]);
        for (int x = 0; x < 20; ++x)
            for (int c = 0; c < 3; ++c)
                EXPECT_EQ(tiles[std::size_t((x / 8) * 32 + (x % 8) * 4 + c)], expected(source[std::size_t((19 - x) * 4 + c)]))
                    << n << " " << x;
    }
}

TEST(PixelWorkers, UpwardColumnStitchFillsBackwards)
{
    // Tile column 2 of a 4-byte pitch; rows 1..5 hold 11..15.
    std::vector<std::uint8_t> tile(8 * 4, 0);
    for (int r = 1; r <= 5; ++r)
        tile[std::size_t(r * 4 + 2)] = std::uint8_t(10 + r);
    // 0x99 does not occur in the column, so the transparent stitcher must give the same row as the
    // plain one.
    const ImagePixel key = pixelOf(1, 0x99);
    for (bool transparent : {false, true}) {
        std::unique_ptr<RowStitcher> stitcher(createRowStitcher(1, 3, transparent, &key));
        std::vector<std::uint8_t> row(5, 0);
        stitcher->setSourceLine(4, 2);
        stitcher->setDestination(row.data(), 0, 5);
        // The run is named by its top row, 1, even though it is read upward: row 5 with its 15
        // comes out first.
        stitcher->stitch(tile.data(), 1, 5);
        EXPECT_EQ(row, bytes({15, 14, 13, 12, 11}));
    }
}

TEST(PixelWorkers, AllKeyStitchMovesOnWithoutWriting)
{
    const ImagePixel key = pixelOf(7, 0x42);
    std::unique_ptr<RowStitcher> stitcher(createRowStitcher(1, 0, true, &key));
    std::vector<std::uint8_t> tile(8, 0x42), other(8, 7), row(12, 1);
    stitcher->setSourceLine(8, 0);
    stitcher->setDestination(row.data(), 0, 12);
    stitcher->stitch(tile.data(), 0, 8);
    // All eight pixels equal the key, so the row keeps its old 1s.
    EXPECT_EQ(row, std::vector<std::uint8_t>(12, 1));
    // The skipped pixels still count as passed. The 7s go to positions 8 to 11; had the stitcher
    // stayed put, they would be at 0 to 3.
    stitcher->stitch(other.data(), 0, 4);
    EXPECT_EQ(row, bytes({1, 1, 1, 1, 1, 1, 1, 1, 7, 7, 7, 7}));
}

TEST(PixelWorkers, SetBitsMasks)
{
    struct Row {
        int firstBit, n;
        std::vector<std::uint8_t> set;
    };
    // Bits are numbered from the high end of each byte. Four bits from bit 5 are the low three of
    // the first byte, 0x07, and the top one of the second, 0x80. Twelve bits add a whole byte
    // between two partial ones: 3 + 8 + 1.
    const Row rows[] = {
        {5, 2, bytes({0x06, 0, 0})},       {5, 3, bytes({0x07, 0, 0})},
        {5, 4, bytes({0x07, 0x80, 0})},    {5, 12, bytes({0x07, 0xFF, 0x80})},
        {0, 8, bytes({0xFF, 0, 0})},       {0, 9, bytes({0xFF, 0x80, 0})},
    };
    for (const Row& row : rows) {
        // Setting starts from zeros and clearing from ones, so the two results must be exact
        // complements. A bit touched outside the range shows in one or the other.
        std::vector<std::uint8_t> set(3, 0), cleared(3, 0xFF);
        setBits(set.data(), 1, row.firstBit, row.n);
        setBits(cleared.data(), 0, row.firstBit, row.n);
        EXPECT_EQ(set, row.set) << row.firstBit << " " << row.n;
        for (std::size_t i = 0; i < 3; ++i)
            EXPECT_EQ(cleared[i], std::uint8_t(~row.set[i]));
    }
    // Exactly 64 bits; the two bytes behind them show whether the write ran over.
    std::vector<std::uint8_t> wide(10, 0);
    setBits(wide.data(), 1, 0, 64);
    EXPECT_EQ(wide, bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0}));
}

TEST(PixelWorkers, NextRunCountsWordsBytesAndBits)
{
    // 28 zero bits, then 12 one bits.
    const std::vector<std::uint8_t> row = bytes({0x00, 0x00, 0x00, 0x0F, 0xFF});
    const unsigned char* p = row.data();
    int bit = 0, value = -1;
    // nextRun moves p and bit to the end of the run it counted: 28 bits on is byte 3, bit 4. The
    // next call goes on from there.
    EXPECT_EQ(nextRun(p, bit, value, 40), 28);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(p, row.data() + 3);
    EXPECT_EQ(bit, 4);
    EXPECT_EQ(nextRun(p, bit, value, 12), 12);
    EXPECT_EQ(value, 1);
    p = row.data();
    bit = 0;
    // The limit cuts the run: 28 zeros are there, but only 10 were asked about.
    EXPECT_EQ(nextRun(p, bit, value, 10), 10);

    // Whole words of equal bits.
    const std::vector<std::uint8_t> ones(9, 0xFF);
    p = ones.data();
    bit = 0;
    EXPECT_EQ(nextRun(p, bit, value, 72), 72);
    // A run that reaches the end leaves p one past the last byte.
    EXPECT_EQ(p, ones.data() + 9);

    OneBitScanner scanner(16);
    // Runs of 4 ones, 8 zeros and 4 ones. runAt gives what is left of the run from the asked
    // position on: at 1 that is 3, at 6 it is 12 - 6 = 6.
    const std::vector<std::uint8_t> scanned = bytes({0xF0, 0x0F});
    scanner.start(scanned.data());
    EXPECT_EQ(scanner.runAt(1, value), 3);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(scanner.runAt(6, value), 6);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(scanner.runAt(2, value), 0); // before the current run
    // The answer of 0 above does not disturb the scanner; a later position is still found.
    EXPECT_EQ(scanner.runAt(15, value), 1);
}

TEST(PixelWorkers, BlendTablesAndClamping)
{
    // Opacities outside 0 to 255 are clamped, so 300 must act as 255 and -4 as 0. The tables round
    // down: 254 * 128 / 255 is 127.5 and gives 127.
    const BlendTables half(128), over(300), under(-4), full(255), none(0);
    EXPECT_EQ(half.a(255), 128);
    EXPECT_EQ(half.a(254), 127);
    EXPECT_EQ(half.a(2), 1);
    EXPECT_EQ(half.b(255), 127);
    EXPECT_EQ(half.b(128), 63);
    int exact = 0;
    for (int i = 0; i < 256; ++i) {
        exact += full.a(i) == i;
        EXPECT_EQ(over.a(i), full.a(i));
        EXPECT_EQ(over.b(i), 0);
        EXPECT_EQ(under.a(i), 0);
        EXPECT_EQ(under.b(i), none.b(i));
        EXPECT_EQ(none.a(i), 0);
        EXPECT_EQ(none.b(i), full.a(i));
    }
    // Full opacity need not be the identity, since rounding down leaves some values one short, but
    // more than half must come out unchanged.
    EXPECT_GT(exact, 128);
    std::unique_ptr<PixelCopier> blender(createBlender(128, false, nullptr));
    std::vector<std::uint8_t> dst = bytes({255, 255, 255, 9}), src = bytes({255, 255, 255, 255});
    blender->copy(dst.data(), 0, src.data(), 0, 1);
    // 255 over 255 is a(255) + b(255) = 128 + 127 = 255, so the two halves lose nothing here. The
    // fourth byte keeps its 9.
    EXPECT_EQ(dst, bytes({255, 255, 255, 9}));
    blender->fill(dst.data(), 0, pixelOf(8, 0x00000000), 1);
    // Filling with 0 leaves just the old value's share, b(255) = 127.
    EXPECT_EQ(dst, bytes({127, 127, 127, 9}));
}

TEST(PixelWorkers, FactoryChoices)
{
    const ImagePixel rgba = pixelOf(8, 1), word = pixelOf(3, 1), grey = pixelOf(6, 1);
    // Takes ownership of whatever worker type a factory returns. The temporary lives to the end of
    // the full expression, so the cast looks at a live object, which is freed afterwards.
    auto kind = [](auto* worker) { return std::unique_ptr<std::remove_pointer_t<decltype(worker)>>(worker); };
    EXPECT_TRUE(dynamic_cast<RgbaTransparentRowRowStitcher*>(kind(createRowStitcher(3, 0, true, &rgba)).get()));
    EXPECT_TRUE(dynamic_cast<RgbaTransparentPixelCopier*>(kind(createPixelCopier(3, true, &rgba)).get()));
    EXPECT_TRUE(dynamic_cast<ThirtyTwoBitTransparentRowRowStitcher*>(kind(createRowStitcher(3, 1, true, &word)).get()));
    EXPECT_TRUE(dynamic_cast<ThirtyTwoBitTransparentPixelCopier*>(kind(createPixelCopier(3, true, &word)).get()));
    // With a key of type 6 the stitcher is of the Rgba family while the copier is of the
    // ThirtyTwoBit family, so the choice by key type differs between factories.
    EXPECT_TRUE(dynamic_cast<RgbaTransparentColumnRowStitcher*>(kind(createRowStitcher(3, 2, true, &grey)).get()));
    EXPECT_TRUE(dynamic_cast<ThirtyTwoBitTransparentPixelCopier*>(kind(createPixelCopier(3, true, &grey)).get()));
    // The splitter, too, takes the ThirtyTwoBit class for the key that gave Rgba classes above.
    EXPECT_TRUE(dynamic_cast<ThirtyTwoBitTransparentRowSplitter*>(kind(createRowSplitter(3, 0, true, &rgba)).get()));
    EXPECT_TRUE(dynamic_cast<EightBitColumnRowSplitter*>(kind(createRowSplitter(1, 3, false, nullptr)).get()));
    EXPECT_TRUE(dynamic_cast<OneBitTransparentColumnRowStitcher*>(kind(createRowStitcher(0, 3, true, nullptr)).get()));
    EXPECT_TRUE(dynamic_cast<RgbaTransparentBlendRowSplitter*>(kind(createBlendRowSplitter(0, 9, true, nullptr)).get()));
    EXPECT_TRUE(dynamic_cast<SixtyFourBitColumnPixelCopier*>(kind(createColumnPixelCopier(4, 3)).get()));
    // A data type or direction out of range gives null rather than a default worker, so callers
    // have to test for it.
    EXPECT_EQ(createRowSplitter(5, 0, false, nullptr), nullptr);
    EXPECT_EQ(createRowStitcher(1, 4, false, nullptr), nullptr);
    EXPECT_EQ(createPixelCopier(5, false, nullptr), nullptr);
    EXPECT_EQ(createColumnPixelCopier(-1, 2), nullptr);
}

TEST(PixelWorkers, SixtyFourBitUpwardColumnCopyReadsBackwards)
{
    const std::uint64_t source[3] = {1, 2, 3};
    std::uint64_t tile[3 * 2] = {};
    std::unique_ptr<PixelColumnCopier> copier(createColumnPixelCopier(4, 3));
    // A pitch of 2 and column 1, so the copy touches tile[1], tile[3] and tile[5].
    copier->setColumn(2, 1);
    copier->copy(tile, 0, source, 0, 3);
    EXPECT_EQ(tile[1], 3u);
    EXPECT_EQ(tile[3], 2u);
    EXPECT_EQ(tile[5], 1u);
    // The other column must stay untouched.
    EXPECT_EQ(tile[0] + tile[2] + tile[4], 0u);
}

TEST(PixelWorkers, RowPrimitives)
{
    std::vector<std::uint8_t> row(40, 0);
    // The low byte comes first in memory. Three pixels take six bytes, and the two after them stay
    // 0.
    fillPixels16(row.data(), 0xABCD, 3);
    EXPECT_EQ(bytes({0xCD, 0xAB, 0xCD, 0xAB, 0xCD, 0xAB, 0, 0}), std::vector<std::uint8_t>(row.begin(), row.begin() + 8));
    // The first word goes ahead of the second, each low byte first. Two pixels end at byte 15, so
    // byte 16 must still be 0.
    fillPixels64(row.data(), 0x11223344u, 0x55667788u, 2);
    EXPECT_EQ(bytes({0x44, 0x33, 0x22, 0x11, 0x88, 0x77, 0x66, 0x55}), std::vector<std::uint8_t>(row.begin(), row.begin() + 8));
    EXPECT_EQ(row[15], 0x55);
    EXPECT_EQ(row[16], 0);
    std::vector<std::uint8_t> bits = bytes({0b10110011, 0b01010101, 0}), out(3, 0);
    // The offsets differ, 3 against 1, so no byte can be copied whole; each output byte joins bits
    // of its source neighbours.
    copyBits(out.data(), 3, bits.data(), 1, 13);
    for (int i = 0; i < 13; ++i)
        EXPECT_EQ(WorkerReference::get(out.data(), 3 + i, 0), WorkerReference::get(bits.data(), 1 + i, 0));
    // The three bits before the start of the run are left alone.
    EXPECT_EQ(out[0] & 0xE0, 0);
    // Counts of zero and below write nothing: row[0] still holds the 0x44 of the 64-bit fill.
    fillPixels8(row.data(), 7, 0);
    fillBits(row.data(), 1, -3);
    EXPECT_EQ(row[0], 0x44);
}

TEST(PixelWorkers, ForwardRunsOfEveryLengthCopyExactly)
{
    // Short runs are copied from both ends at once: every length up to past a
    // tile line, at uneven offsets, through the copier, the splitter and the
    // stitcher of each depth, with the bytes around the run left as they were.
    for (int dataType = 1; dataType <= 4; ++dataType) {
        const int size = WorkerReference::pixelBits(dataType) / 8;
        std::unique_ptr<PixelCopier> copier(createPixelCopier(dataType, false, nullptr));
        std::unique_ptr<RowSplitter> splitter(createRowSplitter(dataType, 0, false, nullptr));
        std::unique_ptr<RowStitcher> stitcher(createRowStitcher(dataType, 0, false, nullptr));
        for (int count = 0; count <= 80; ++count)
            for (int offset : {0, 1, 3}) {
                // Eight spare pixels. The source is read from offset + 1, at most 4, so neither
                // side reaches the end of its buffer.
                const std::size_t bytes = std::size_t(count + 8) * std::size_t(size);
                std::vector<std::uint8_t> source(bytes), expected(bytes, 0xA5);
                for (std::size_t i = 0; i < bytes; ++i)
                    source[i] = std::uint8_t(i * 29 + std::size_t(count) + 1);
                // The expected bytes come from a plain loop. Source and destination are one pixel
                // apart, so a worker that mixes up the two offsets fails.
                for (std::size_t i = 0; i < std::size_t(count) * std::size_t(size); ++i)
                    expected[std::size_t(offset) * std::size_t(size) + i] = source[std::size_t(offset + 1) * std::size_t(size) + i];
                // 0xA5 marks bytes no worker should touch; comparing whole buffers catches a write
                // before or after the run.
                std::vector<std::uint8_t> copied(bytes, 0xA5), split(bytes, 0xA5), stitched(bytes, 0xA5);
                copier->copy(copied.data(), offset, source.data(), offset + 1, count);
                splitter->setSource(source.data(), count + 8);
                splitter->split(split.data(), offset, offset + 1, count);
                stitcher->setSourceLine(0, 0);
                stitcher->setDestination(stitched.data(), offset, count);
                stitcher->stitch(source.data(), offset + 1, count);
                EXPECT_EQ(copied, expected) << "type " << dataType << " count " << count << " offset " << offset;
                EXPECT_EQ(split, expected) << "type " << dataType << " count " << count << " offset " << offset;
                EXPECT_EQ(stitched, expected) << "type " << dataType << " count " << count << " offset " << offset;
            }
    }
}
