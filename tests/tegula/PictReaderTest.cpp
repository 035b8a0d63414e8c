/*
 * Builds small pictures in memory, writes them to .pct files and checks what the PICT codec makes
 * of them. The first test runs a table of pictures that render, and compares kind and row bytes
 * both through describe and through a frame opened on the codec directly. The second runs pictures
 * whose frame still opens but hands out no row iterator. A table entry carries its file bytes
 * together with the expected result, so a new case is one more entry.
 */
#include "tegula/codecs/PictReader.h"

#include "tests/tegula/support/CodecSession.h"

#include <gtest/gtest.h>

using namespace Tegula;
using namespace TegulaTest;

namespace {

class PictTest : public CodecSession {};

// Entry i is red i, green 255 - i and blue 7, packed as 0xRRGGBB. Entry 3 is therefore 3, 252, 7,
// or 0x03FC07, the value looked up in the palette below.
std::vector<std::uint32_t> ramp()
{
    std::vector<std::uint32_t> out;
    for (std::uint32_t i = 0; i < 256; ++i)
        out.push_back((i << 16) | ((255 - i) << 8) | 7);
    return out;
}

} // namespace

TEST_F(PictTest, RendersTheBitmapOperations)
{
    const std::vector<Bytes> indices = {{0, 1, 2, 3, 4, 5, 6, 7}, {8, 9, 10, 11, 12, 13, 14, 255}};
    Bytes skips;
    {
        PictOps ops;
        // The reader has to step over exactly the operands of each operation, or it would look for
        // the bitmap at the wrong place. The length word of a clip region counts itself: 10 is the
        // word and an 8-byte rectangle, 12 adds two more bytes. The length of a long comment
        // (0x00A1) counts only its data, 3 here, and not the kind and length words before it.
        ops.op(0x0001, {0, 10, 0, 0, 0, 0, 0, 2, 0, 8})          // clip rectangle
            .op(0x0001, {0, 12, 0, 0, 0, 0, 0, 2, 0, 8, 9, 9})    // clip region
            .op(0x001A, {1, 2, 3, 4, 5, 6})                       // foreground colour
            .op(0x0003, {0, 1}).op(0x0007, {0, 1, 0, 1}).op(0x0009, Bytes(8, 0))
            .op(0x0028, {0, 1, 0, 1, 3, 'a', 'b', 'c'})
            .op(0x002B, {1, 1, 2, 'x', 'y'})
            .op(0x0030, {0, 0, 0, 1, 0, 1, 0, 2})
            .op(0x0061, Bytes(12, 0))
            .op(0x0071, {0, 4, 1, 2})
            .op(0x00A0, {0, 1}).op(0x00A1, {0, 5, 0, 3, 1, 2, 3})
            .op(0x00A5, {0, 2, 7, 7}).op(0x00B3)
            .op(0x00D0, {0, 0, 0, 2, 1, 1})
            .op(0x0200, {0, 0, 0, 0})
            .op(0x8000).op(0x8100, {0, 0, 0, 1, 7});
        // Taken without end(), so that the bitmap operation can still be appended after these
        // bytes.
        skips = ops.bytes;
    }
    Bytes palettePicture = skips;
    {
        PictOps rest;
        rest.bytes = palettePicture;
        palettePicture = rest.op(0x0098, pictPackBitsRect(8, indices, ramp(), 0, 0, 2, 8)).end();
    }
    // Kind 2 rows hold palette indices and kind 1 rows hold RGBA. pixelBytes is how many bytes of
    // a row are compared, not the size of a pixel: the version 1 picture is 64 pixels wide, yet 8
    // bytes are checked. In the 16-bit case a 5-bit component is shifted up by 3 with the low bits
    // left 0, so 31 is expected as 0xF8, not 0xFF.
    struct Row {
        const char* what;
        Bytes file;
        int kind;
        std::size_t pixelBytes;
        std::vector<Bytes> rows;
    } table[] = {
        {"PackBitsRect after the skip table", pictPicture(2, 0, 0, 2, 8, palettePicture), 2, 8, indices},
        {"DirectBitsRect of 32 bits, 3 components",
         pictPicture(2, 0, 0, 1, 2, PictOps().op(0x009A, pictDirectBitsRect(2, 32, 3, {{10, 11, 20, 21, 30, 31, 0, 0}})).end()), 1, 8,
         {rgba({0x0A141EFF, 0x0B151FFF})}},
        {"DirectBitsRect of 32 bits, 4 components",
         pictPicture(2, 0, 0, 1, 2, PictOps().op(0x009A, pictDirectBitsRect(2, 32, 4, {{9, 9, 10, 11, 20, 21, 30, 31}})).end()), 1, 8,
         {rgba({0x0A141EFF, 0x0B151FFF})}},
        {"DirectBitsRect of 16 bits", pictPicture(2, 0, 0, 1, 4, PictOps().op(0x009A, pictDirectBitsRect(4, 16, 3, {{0x7F, 0xFF, 0x7C, 0, 0x03, 0xE0, 0, 0x1F}})).end()),
         1, 16, {rgba({0xF8F8F8FF, 0xF80000FF, 0x00F800FF, 0x0000F8FF})}},
        {"two bitmaps give RGB",
         pictPicture(2, 0, 0, 1, 4, PictOps().op(0x0098, pictPackBitsRect(4, {{0, 1, 0, 1}}, {0xFF0000, 0x00FF00}, 0, 0, 1, 4))
                                       .op(0x0098, pictPackBitsRect(2, {{1, 1}}, {0, 0x0000FF}, 0, 0, 1, 2)).end()),
         1, 16, {rgba({0x0000FFFF, 0x0000FFFF, 0xFF0000FF, 0x00FF00FF})}},
        {"version 1 packed bitmap",
         [] {
             // A row of 8 bytes, which is 64 pixels at one bit each.
             Bytes op = {0, 8};
             for (int r = 0; r < 3; ++r)
                 op.insert(op.end(), {0, 0, 0, 0, 0, 1, 0, 64});
             // A mode word of 0, then a packed length of 2. In PackBits 0xF9 repeats the next byte
             // 257 - 249 = 8 times, so 0xF0 fills the whole row and its first eight pixels are 1,
             // 1, 1, 1, 0, 0, 0, 0.
             op.insert(op.end(), {0, 0, 2, 0xF9, 0xF0});
             return pictPicture(1, 0, 0, 1, 64, PictOps(1).op(0x98, op).end());
         }(),
         2, 8, {{1, 1, 1, 1, 0, 0, 0, 0}}},
        {"a taller source is cut to the destination",
         pictPicture(2, 0, 0, 1, 8, PictOps().op(0x0098, pictPackBitsRect(8, indices, ramp(), 0, 0, 2, 8)).end()), 2, 8, {indices[0]}},
        {"an index past the table is 0",
         pictPicture(2, 0, 0, 1, 4, PictOps().op(0x0098, pictPackBitsRect(4, {{1, 5, 200, 0}}, {0x102030, 0x405060}, 0, 0, 1, 4)).end()),
         2, 4, {{1, 0, 0, 0}}},
    };
    for (const Row& row : table) {
        const std::string path = write(row.file, ".pct");
        const Described seen = describe(path, row.pixelBytes);
        ASSERT_EQ(seen.answer, 0) << row.what;
        EXPECT_EQ(seen.codec, &codecs.pict) << row.what;
        EXPECT_EQ(seen.kind, row.kind) << row.what;
        EXPECT_EQ(seen.rows, row.rows) << row.what;
        // The same file is read a second time through the row iterator, which must agree with what
        // describe saw.
        Opened opened = open(codecs.pict, path, 1);
        ASSERT_TRUE(opened.frame) << row.what;
        EXPECT_EQ(iteratedRows(*opened.frame, row.pixelBytes), row.rows) << row.what;
        // Only the first entry has kind 2, 8 bytes and two rows, and it is the one whose colour
        // table is ramp().
        if (row.kind == 2 && row.pixelBytes == 8 && row.rows.size() == 2) {
            const std::vector<std::uint32_t> palette = paletteOf(*opened.frame);
            ASSERT_EQ(palette.size(), 256u);
            EXPECT_EQ(palette[3], 0x03FC07u);
        }
    }
}

// A picture that cannot be rendered is not an open error: the frame exists, and the refusal shows
// as a null row iterator.
TEST_F(PictTest, PicturesItCannotRender)
{
    const std::vector<Bytes> one = {{1, 2, 3, 4}};
    // answer is what identify returns: 1 for the pictures that are PICT but not renderable, 2 for
    // the wrong version byte.
    struct Row {
        const char* what;
        Bytes file;
        int answer;
    } table[] = {
        {"a wider destination", pictPicture(2, 0, 0, 1, 8, PictOps().op(0x0098, pictPackBitsRect(4, one, {0, 0xFFFFFF}, 0, 0, 1, 8)).end()), 1},
        {"a shifted destination", pictPicture(2, 0, 0, 1, 8, PictOps().op(0x0098, pictPackBitsRect(4, one, {0, 0xFFFFFF}, 0, 2, 1, 6)).end()), 1},
        {"no bitmap", pictPicture(2, 0, 0, 1, 8, PictOps().op(0x001E).end()), 1},
        {"a comment longer than the file", pictPicture(2, 0, 0, 1, 8, PictOps().op(0x00A1, {0, 1, 0xFF, 0xFF, 1}).bytes), 1},
        {"a packed row longer than the file", [] {
             Bytes op = pictDirectBitsRect(4, 16, 3, {Bytes(8, 1)});
             op[op.size() - 10] = 0xFF, op[op.size() - 11] = 0xFF;
             return pictPicture(2, 0, 0, 1, 4, PictOps().op(0x009A, op).bytes);
         }(), 1},
        {"a colour table counting past the file", [] {
             Bytes op;
             op = {0x80, 0x04};
             for (int v : {0, 0, 1, 4})
                 op.insert(op.end(), {0, static_cast<unsigned char>(v)});
             op.resize(op.size() + 36, 0);
             // Two bytes of row bytes and eight of bounds come before the 36 bytes. The pixel size
             // is the word at 18 of those, so 19 is its low byte.
             op[2 + 8 + 19] = 8; // pixel size
             // The table's seed and flags, then 0xFFFF as its size with no entries behind it.
             op.insert(op.end(), {0, 0, 0, 0, 0, 0, 0xFF, 0xFF});
             return pictPicture(2, 0, 0, 1, 4, PictOps().op(0x0098, op).bytes);
         }(), 1},
        {"a pixel pattern of pixel size 0", [&one] {
             Bytes pattern = {0, 1};
             pattern.resize(pattern.size() + 8, 0);                   // the pattern's bits
             pattern.insert(pattern.end(), {0x80, 2, 0, 0, 0, 0, 0, 1, 0, 4}); // row bytes, bounds
             pattern.resize(pattern.size() + 36, 0);                  // pixel size 0 at 18
             pattern.insert(pattern.end(), {0, 0, 0, 0, 0, 0, 0, 0}); // a table of one colour
             // The single colour entry of 8 bytes, then the one row of 2 bytes. The bitmap after
             // the pattern is well formed, so the pattern alone makes the picture fail.
             pattern.resize(pattern.size() + 8 + 2, 0);
             return pictPicture(2, 0, 0, 1, 4,
                                PictOps().op(0x0012, pattern).op(0x0098, pictPackBitsRect(4, one, {0, 0xFFFFFF}, 0, 0, 1, 4)).end());
         }(), 1},
        {"a version byte of 3", [&one] {
             Bytes file = pictPicture(2, 0, 0, 1, 4, PictOps().op(0x0098, pictPackBitsRect(4, one, {0, 0xFFFFFF}, 0, 0, 1, 4)).end());
             // The picture starts after a 512-byte header, with 2 bytes of size and 8 of frame.
             // The two-byte version operation follows, and its version byte comes next.
             file[512 + 10 + 2] = 3;
             return file;
         }(), 2},
    };
    for (const Row& row : table) {
        const std::string path = write(row.file, ".pct");
        ImageFormatCodec* codec = nullptr;
        EXPECT_EQ(codecs.pict.identify(localFile(path), nullptr), row.answer) << row.what;
        (void)FileReadDescriptor::identifyFile(localFile(path), codec);
        Opened opened = open(codecs.pict, path);
        ASSERT_TRUE(opened.frame) << row.what;
        // The owner around the result frees an iterator that should not have been returned, so a
        // failure here does not leak.
        EXPECT_EQ(std::unique_ptr<RowIteratorInterface>(opened.frame->createRowIterator()), nullptr) << row.what;
    }
    // For a path with no file, open still gives a file object; it reports itself closed and there
    // is no frame.
    Opened missing = open(codecs.pict, folder.path("none.pct"));
    EXPECT_EQ(missing.file->isOpen(), 0);
    EXPECT_EQ(missing.frame, nullptr);
}
