/*
 * Writes small bitmaps to a temporary folder, reads them back through the codec and compares
 * pixels, colour kinds, density and regions with values worked out by hand. There are two ways in:
 * a FileReadDescriptor, which depends on the codecs registered with the session, and the fixture's
 * open(), which asks the BMP codec directly for a file and its frame. Providers are drained with
 * getNextRow, while iterators are driven by start, then readRow and nextRow for the rows wanted.
 * The run-length tests feed raw code bytes instead of pixel rows, so that row ends, padding and
 * missing data can be placed exactly.
 */
#include "tegula/codecs/BmpReader.h"

#include "tegula/ColorModels.h"
#include "tegula/DataBuffer.h"
#include "tegula/FileReadDescriptor.h"
#include "tegula/RowProvider.h"
#include "tegula/Session.h"
#include "tegula/codecs/BmpRowIterators.h"
#include "tegula/codecs/StandardCodecs.h"
#include "tests/tegula/support/CodecSession.h"
#include "tests/tegula/support/TegulaTestSupport.h"

#include <gtest/gtest.h>

#include <memory>

using namespace Tegula;
using namespace TegulaTest;

namespace {

// GoogleTest builds a new fixture for each test, so folder, session, codecs and file counter start
// afresh. TearDown runs before the members are destroyed, so the session ends while the codecs
// registered with it and the folder still exist.
class BmpTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The session has to come first, as the codecs are registered with it. Tests that go
        // through FileReadDescriptor need that registration; open() reaches codecs.bmp without it.
        session = getOrCreateSession(localFile(folder.path("IMG.tmp")), 0);
        codecs.registerWith(*session);
    }
    void TearDown() override { destroySession(); }

    // The counter gives f0.bmp, f1.bmp and so on, so a test can write a second bitmap while a
    // reader still holds the first one open.
    std::string write(const Bytes& bytes) { return folder.file("f" + std::to_string(next++) + ".bmp", bytes); }

    // The first `pixelBytes` bytes of every row the descriptor delivers.
    std::vector<Bytes> rowsOf(FileReadDescriptor& image, std::size_t pixelBytes)
    {
        std::unique_ptr<RowProviderInterface> rows(image.rowProvider());
        std::vector<Bytes> out;
        // Without a provider the result is an empty list, which the caller's comparison reports as
        // a mismatch instead of a null dereference.
        if (!rows)
            return out;
        DataBuffer buffer(rows->rowBytes());
        while (rows->rowsRemaining() > 0) {
            rows->getNextRow(buffer);
            // The one buffer is refilled for each row, so the bytes are copied out before the next
            // getNextRow. A row may be longer than its pixels, hence the cut at pixelBytes, which
            // must not exceed rowBytes().
            out.emplace_back(buffer.data(), buffer.data() + pixelBytes);
        }
        return out;
    }

    // A frame opened straight through the codec.
    struct Opened {
        // Members are destroyed in reverse order, so the frame goes before the file it was opened
        // from. Keep the file declared first.
        std::unique_ptr<ReadImageFileInterface> file;
        std::unique_ptr<ReadImageFileFrameInterface> frame;
    };
    Opened open(const Bytes& bytes)
    {
        Opened opened;
        opened.file.reset(codecs.bmp.openReader(localFile(write(bytes))));
        // A refused input leaves file or frame null instead of failing here; tests of bad input
        // rely on that, and the others check the pointers they need.
        if (opened.file)
            opened.frame.reset(opened.file->openFrame(0));
        return opened;
    }

    TempFolder folder;
    TEGULASession* session = nullptr;
    StandardCodecs codecs;
    int next = 0;
};

} // namespace

TEST_F(BmpTest, EveryDepthDeliversThePixelsWritten)
{
    // A BmpImage is filled by position: width, height (negative for top-down), bits per pixel,
    // compression (0 none, 1 and 2 run-length for 8 and 4 bits, 3 bit fields), header size, colour
    // table, masks, pixel rows, raw codes, then pixels per metre across and down. Kinds in the
    // table are 1 for RGB, 2 for palette, 3 for grey and 4 for bitonal. File pixels are stored
    // blue first, so bytes 1, 2, 3 become 0x030201FF with an opaque alpha. Five-bit levels are
    // shifted, not stretched: 31 gives 0xF8, not 0xFF.
    struct Row {
        const char* what;
        BmpImage image;
        int kind;
        int bitsUsed;
        std::size_t pixelBytes;
        std::vector<Bytes> expected;
    } table[] = {
        {"1 bit, white then black", {3, 2, 1, 0, 40, {0xFFFFFF, 0}, {}, {{0xA0}, {0x40}}}, 4, 1, 1, {{0xA0}, {0x40}}},
        {"4 bits, palette", {3, 2, 4, 0, 40, {0x102030, 0x405060, 0x708090}, {}, {{0x01, 0x20}, {0x21, 0x00}}},
         2, 4, 3, {{0, 1, 2}, {2, 1, 0}}},
        {"8 bits, grey ramp", {2, 2, 8, 0, 40, greyRamp(256), {}, {{7, 200}, {0, 255}}}, 3, 8, 2, {{7, 200}, {0, 255}}},
        {"16 bits, 5-5-5", {2, 1, 16, 0, 40, {}, {}, {{0xFF, 0x7F, 0x00, 0x7C}}}, 1, 24, 8,
         {rgba({0xF8F8F8FF, 0xF80000FF})}},
        {"16 bits, 5-6-5 fields", {1, 1, 16, 3, 40, {}, {0xF800, 0x07E0, 0x001F}, {{0xFF, 0xFF}}}, 1, 24, 4,
         {rgba({0xF8FCF8FF})}},
        {"24 bits", {2, 2, 24, 0, 40, {}, {}, {{1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}}}, 1, 24, 8,
         {rgba({0x030201FF, 0x060504FF}), rgba({0x090807FF, 0x0C0B0AFF})}},
        {"32 bits", {1, 2, 32, 0, 40, {}, {}, {{1, 2, 3, 99}, {4, 5, 6, 99}}}, 1, 24, 4,
         {rgba({0x030201FF}), rgba({0x060504FF})}},
        {"core header, 8 bits", {2, 2, 8, 0, 12, greyRamp(256), {}, {{1, 2}, {3, 4}}}, 3, 8, 2, {{1, 2}, {3, 4}}},
        {"24 bits, top-down", {1, -2, 24, 0, 40, {}, {}, {{1, 2, 3}, {4, 5, 6}}}, 1, 24, 4,
         {rgba({0x030201FF}), rgba({0x060504FF})}},
    };
    for (Row& row : table) {
        const std::string path = write(bmpImage(row.image));
        ImageFormatCodec* codec = nullptr;
        ASSERT_EQ(FileReadDescriptor::identifyFile(localFile(path), codec), 0) << row.what;
        // Identification must return this fixture's own codec object, which shows that the
        // registration in SetUp was used.
        EXPECT_EQ(codec, &codecs.bmp);
        FileReadDescriptor image(localFile(path));
        Size size;
        image.size(size);
        EXPECT_EQ(size.width, row.image.width) << row.what;
        // A top-down bitmap stores its height as a negative number, but the reader reports the
        // magnitude: -2 is read as 2.
        EXPECT_EQ(size.height, std::abs(row.image.height)) << row.what;
        EXPECT_EQ(image.orientation(), 0);
        ASSERT_NE(image.dataModel(), nullptr);
        EXPECT_EQ(image.dataModel()->modelKind(), row.kind) << row.what;
        EXPECT_EQ(image.dataModel()->bitsUsedPerPixel(), row.bitsUsed) << row.what;
        EXPECT_EQ(rowsOf(image, row.pixelBytes), row.expected) << row.what;
        std::unique_ptr<FormatCodecPropertyInterface> density(image.getProperty(PropertyDensity));
        // The 12-byte core header has no resolution fields, so no density may be offered for it.
        if (row.image.headerSize >= 40) {
            ASSERT_TRUE(density) << row.what;
            double x = 0, y = 0;
            static_cast<FormatCodecDensity*>(density.get())->resolution(x, y);
            // The resolution is given per centimetre: 2835 pixels per metre divided by 100 is
            // 28.35.
            EXPECT_DOUBLE_EQ(x, 28.35);
        } else {
            EXPECT_FALSE(density);
        }
    }
}

TEST_F(BmpTest, GreyDetectionAndLevels)
{
    std::vector<std::uint32_t> almost = greyRamp(256);
    // Entry 77 of the ramp is 0x4D4D4D; raising its blue by one is enough to make the whole table
    // an ordinary palette, so grey detection allows no tolerance.
    almost[77] = 0x4D4D4E;
    Opened palette = open(bmpImage({1, 1, 8, 0, 40, almost, {}, {{77}}}));
    ASSERT_TRUE(palette.frame);
    EXPECT_EQ(palette.frame->kind(), 2);
    EXPECT_EQ(palette.frame->paletteSize(), 256);

    // 4 bits with the ramp (i, i, i): grey, levels times 17, also the odd last pixel.
    Opened grey = open(bmpImage({3, 1, 4, 0, 40, greyRamp(16), {}, {{0xF1, 0x70}}}));
    ASSERT_TRUE(grey.frame);
    EXPECT_EQ(grey.frame->kind(), 3);
    std::unique_ptr<RowIteratorInterface> rows(grey.frame->createRowIterator());
    ASSERT_TRUE(rows);
    rows->start();
    DataBuffer buffer(rows->rowBytes());
    rows->readRow(buffer);
    // The nibbles of 0xF1 0x70 are 15, 1 and 7, and times 17 they give 255, 17 and 119. The fourth
    // nibble lies past the width of 3.
    EXPECT_EQ(Bytes(buffer.data(), buffer.data() + 3), (Bytes{255, 17, 119}));

    // This table holds the real greys 0x000000, 0x111111 up to 0xFFFFFF, yet stays a palette: in a
    // 4-bit file only the ramp whose entry i is (i, i, i) counts as grey.
    std::vector<std::uint32_t> ordinary;
    for (int i = 0; i < 16; ++i)
        ordinary.push_back(static_cast<std::uint32_t>(i * 17 * 0x010101));
    Opened notRamp = open(bmpImage({1, 1, 4, 0, 40, ordinary, {}, {{0x10}}}));
    EXPECT_EQ(notRamp.frame->kind(), 2);
}

TEST_F(BmpTest, OneBitTablesAndInversion)
{
    // Black and white in either order is bitonal (1 black); any other pair
    // of colours stays a two-colour palette of index bytes.
    struct Row {
        std::vector<std::uint32_t> table;
        int kind;
        Bytes delivered;
    } table[] = {{{0xFFFFFF, 0x000000}, 4, {0x5A}},
                 {{0x000000, 0xFFFFFF}, 4, {0xA5}},
                 {{0x123456, 0x654321}, 2, {0, 1, 0, 1, 1, 0, 1, 0}},
                 {{0xFF0000, 0x00FF00}, 2, {0, 1, 0, 1, 1, 0, 1, 0}}};
    for (const Row& row : table) {
        // 0x5A is 01011010. With white as entry 0 a set bit already means black and the byte
        // passes unchanged; with black as entry 0 it is inverted to 0xA5. For other colour pairs
        // the same bits come out as eight index bytes.
        Opened opened = open(bmpImage({8, 1, 1, 0, 40, row.table, {}, {{0x5A}}}));
        ASSERT_TRUE(opened.frame);
        EXPECT_EQ(opened.frame->kind(), row.kind);
        std::unique_ptr<RowIteratorInterface> rows(opened.frame->createRowIterator());
        ASSERT_TRUE(rows);
        rows->start();
        DataBuffer buffer(rows->rowBytes());
        rows->readRow(buffer);
        EXPECT_EQ(Bytes(buffer.data(), buffer.data() + row.delivered.size()), row.delivered);
        if (row.kind == 2) {
            // The two colours must also keep their order, since the index bytes refer to them by
            // position.
            EXPECT_EQ(paletteOf(*opened.frame), row.table);
        }
    }
}

TEST_F(BmpTest, DensityInPixelsPerCentimetre)
{
    // One zero resolution is enough to drop the property: 0 across and 2835 down gives no density
    // at all, and the property set is empty.
    Opened none = open(bmpImage({1, 1, 24, 0, 40, {}, {}, {{1, 2, 3}}, {}, 0, 2835}));
    EXPECT_EQ(none.frame->propertyById(PropertyDensity), nullptr);
    std::unique_ptr<FormatCodecPropertySetIterator> noSet(none.frame->properties());
    EXPECT_EQ(noSet->count(), 0);

    Opened some = open(bmpImage({1, 1, 24, 0, 40, {}, {}, {{1, 2, 3}}, {}, 2835, 5670}));
    std::unique_ptr<FormatCodecPropertyInterface> property(some.frame->propertyById(PropertyDensity));
    // The cast checks the concrete class, because unit handling is exercised on the codec's own
    // density property.
    auto* density = dynamic_cast<BmpDensityProperty*>(property.get());
    ASSERT_NE(density, nullptr);
    double x = 0, y = 0;
    density->resolution(x, y);
    EXPECT_DOUBLE_EQ(x, 28.35);
    EXPECT_DOUBLE_EQ(y, 56.70);
    int unit = 0;
    // Unit 2 is refused, and the unit reported afterwards is 1.
    EXPECT_FALSE(density->setUnit(2));
    EXPECT_EQ(density->unit(unit), 1);
    EXPECT_EQ(density->unitChoices(), 3);
    std::unique_ptr<FormatCodecPropertySetIterator> set(some.frame->properties());
    EXPECT_EQ(set->count(), 1);
    EXPECT_NE(set->find(PropertyDensity), nullptr);
}

TEST_F(BmpTest, RegionsOfUncompressedRows)
{
    std::vector<Bytes> rows;
    for (unsigned char r = 0; r < 3; ++r) {
        Bytes row;
        // Each pixel encodes its own position, column in blue and row in green, so a misplaced
        // region shows up in the values: column 2 of row 1 reads 0x000102FF.
        for (unsigned char c = 0; c < 5; ++c)
            row.insert(row.end(), {static_cast<unsigned char>(c), static_cast<unsigned char>(r), 0});
        rows.push_back(row);
    }
    const std::string path = write(bmpImage({5, 3, 24, 0, 40, {}, {}, rows}));
    FileReadDescriptor image(localFile(path));
    // The start is given as column 2, row 1, and the size as 3 by 1, so columns 2 to 4 are
    // expected. Row 1 is the middle of three rows and is the same row counted from either end.
    std::unique_ptr<RowProviderInterface> region(image.readRegion({2, 1}, {3, 1}));
    ASSERT_TRUE(region);
    Size size;
    region->size(size);
    EXPECT_EQ(size.width, 3);
    EXPECT_EQ(size.height, 1);
    DataBuffer buffer(region->rowBytes());
    region->getNextRow(buffer);
    EXPECT_EQ(Bytes(buffer.data(), buffer.data() + 12), rgba({0x000102FF, 0x000103FF, 0x000104FF}));
    EXPECT_EQ(region->rowsRemaining(), 0);

    Opened frame = open(bmpImage({5, 3, 24, 0, 40, {}, {}, rows}));
    std::unique_ptr<RowIteratorInterface> iterator(frame.frame->createRowIterator());
    auto* sub = dynamic_cast<SubRegionRowIteratorInterface*>(iterator.get());
    ASSERT_NE(sub, nullptr);
    // Here the row comes first and the column second, unlike readRegion. Values outside the image
    // are clamped: row -5 to 0 and column 1000000 to 4. The region's end stays at the last column,
    // so one column remains.
    sub->setRegionStart(-5, 1000000);
    int r = -1, c = -1;
    sub->regionStart(r, c);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(c, 4);
    EXPECT_EQ(sub->width(), 1);
    sub->resetRegion();
    EXPECT_EQ(sub->width(), 5);
    EXPECT_EQ(sub->height(), 3);
}

TEST_F(BmpTest, OneAndFourBitRegionsStartAtTheirFirstColumn)
{
    // The bits are 0000 1111 1111 0000. Columns 4 to 11, both ends included, are the eight set
    // bits, and they must be shifted to the start of the output byte; copying from the byte
    // boundary would give 0x0F first.
    Opened bits = open(bmpImage({16, 1, 1, 0, 40, {0xFFFFFF, 0}, {}, {{0x0F, 0xF0}}}));
    std::unique_ptr<RowIteratorInterface> rows(bits.frame->createRowIterator());
    auto* sub = dynamic_cast<SubRegionRowIteratorInterface*>(rows.get());
    sub->setRegionStart(0, 4);
    sub->setRegionEnd(0, 11);
    sub->start();
    DataBuffer buffer(sub->rowBytes());
    sub->readRow(buffer);
    EXPECT_EQ(buffer.data()[0], 0xFF);

    // The nibbles are 0, 1, 2, 3, and the region begins at the low half of the first byte. This
    // table is not the (i, i, i) ramp, so plain indices 1 and 2 are expected, not grey levels.
    Opened nibbles = open(bmpImage({4, 1, 4, 0, 40, {0, 0x111111, 0x222222, 0x333333}, {}, {{0x01, 0x23}}}));
    std::unique_ptr<RowIteratorInterface> values(nibbles.frame->createRowIterator());
    auto* region = dynamic_cast<SubRegionRowIteratorInterface*>(values.get());
    region->setRegionStart(0, 1);
    region->setRegionEnd(0, 2);
    region->start();
    DataBuffer row(region->rowBytes());
    region->readRow(row);
    EXPECT_EQ(Bytes(row.data(), row.data() + 2), (Bytes{1, 2}));
}

TEST_F(BmpTest, RunLengthRows)
{
    // Width 4, rows in stored order. Row 0: a run of 3 fives and one 6;
    // row 1: its end of line right after row 0's last pixel is passed over,
    // then a run of 10 sevens fills rows 1 and 2 and half of row 3.
    const Bytes rle8 = {3, 5, 1, 6, 0, 0, 10, 7, 0, 2, 9, 9, 2, 8, 0, 0, 1, 4, 0, 1};
    Opened eight = open(bmpImage({4, 4, 8, 1, 40, greyRamp(256), {}, {}, rle8}));
    ASSERT_TRUE(eight.frame);
    EXPECT_EQ(eight.frame->orientation(), 2);
    // Run-length frames do not support access mode 2, which the uncompressed 24-bit frame in a
    // later test does.
    EXPECT_FALSE(eight.frame->supportsAccess(2));
    std::unique_ptr<RowIteratorInterface> rows(eight.frame->createRowIterator());
    ASSERT_TRUE(rows);
    rows->start();
    DataBuffer buffer(rows->rowBytes());
    std::vector<Bytes> seen;
    for (int i = 0; i < 4; ++i) {
        rows->readRow(buffer);
        seen.emplace_back(buffer.data(), buffer.data() + 4);
        // nextRow tells whether another row follows, so it is true after rows 0 to 2 and false
        // after row 3. Asking again at the end must still give false.
        EXPECT_EQ(rows->nextRow(), i < 3);
    }
    EXPECT_FALSE(rows->nextRow());
    rows->finish();
    // Row 3: the delta moves nothing; a run of two 8s ends it.
    EXPECT_EQ(seen, (std::vector<Bytes>{{5, 5, 5, 6}, {7, 7, 7, 7}, {7, 7, 7, 7}, {7, 7, 8, 8}}));
}

// Writers code 8-bit rows to their stored length (width 5 stored as 8) and
// end each with its end of line: a run stops at the row's end, and what
// comes before the end of line is the row's padding.
TEST_F(BmpTest, RunLengthRowsPaddedPastTheWidth)
{
    const Bytes rle8 = {3, 1, 2, 2, 3, 0, 0, 0,  // 1 1 1 2 2 | 0 0 0
                        5, 4, 3, 0, 0, 0,        // 4 4 4 4 4 | 0 0 0
                        8, 7, 0, 0,              // one run across the padding
                        5, 6, 3, 0, 0, 1};       // and the end of the bitmap
    // The leftover of the run of 8 sevens is dropped because an end of line follows it. In
    // RunLengthRows the surplus of a run continues into the next rows, as no end of line comes
    // after it there.
    Opened opened = open(bmpImage({5, 4, 8, 1, 40, greyRamp(256), {}, {}, rle8}));
    ASSERT_TRUE(opened.frame);
    std::unique_ptr<RowIteratorInterface> rows(opened.frame->createRowIterator());
    ASSERT_TRUE(rows);
    rows->start();
    DataBuffer buffer(rows->rowBytes());
    std::vector<Bytes> seen;
    do {
        rows->readRow(buffer);
        seen.emplace_back(buffer.data(), buffer.data() + 5);
    } while (rows->nextRow());
    rows->finish();
    EXPECT_EQ(seen, (std::vector<Bytes>{{1, 1, 1, 2, 2}, {4, 4, 4, 4, 4}, {7, 7, 7, 7, 7}, {6, 6, 6, 6, 6}}));
    // All four rows are complete and the codes finish with an end of bitmap, so nothing counts as
    // missing.
    EXPECT_FALSE(opened.frame->dataEndedEarly());
}

TEST_F(BmpTest, FourBitRunLength)
{
    // Width 5: a run of 7 (cut at the row's end), then an absolute run of 3
    // and an end of line in the middle of the next row.
    const Bytes rle4 = {7, 0x12, 0, 3, 0x34, 0x50, 0, 0};
    // The table is the 4-bit grey ramp, but the values expected below are the coded nibbles
    // themselves; uncompressed rows with this ramp are delivered times 17.
    Opened four = open(bmpImage({5, 2, 4, 2, 40, greyRamp(16), {}, {}, rle4}));
    ASSERT_TRUE(four.frame);
    std::unique_ptr<RowIteratorInterface> rows(four.frame->createRowIterator());
    ASSERT_TRUE(rows);
    rows->start();
    DataBuffer buffer(rows->rowBytes());
    rows->readRow(buffer);
    EXPECT_EQ(Bytes(buffer.data(), buffer.data() + 5), (Bytes{1, 2, 1, 2, 1}));
    rows->nextRow();
    rows->readRow(buffer);
    // The two surplus pixels of the first run do not spill into this row, which starts with the
    // absolute run's 3, 4, 5. The end of line then leaves columns 3 and 4 holding 2 and 1, the
    // values row 0 has there, not zeros.
    EXPECT_EQ(Bytes(buffer.data(), buffer.data() + 5), (Bytes{3, 4, 5, 2, 1}));
}

// Where the codes stop (an end of bitmap, or data that runs out) the rest of
// the image is index 0, known without decoding; only data that runs out
// before the image does is told by the frame.
TEST_F(BmpTest, RunLengthRowsPastTheirCodesAreIndexZero)
{
    using Rows = std::vector<Bytes>;
    struct Row {
        const char* what;
        std::uint16_t bits;
        Bytes codes;
        Rows stored; // width 4, three rows, bottom row first
        bool endedEarly;
        // The first row from which everything is index 0. A partly coded row does not count: with
        // {2, 3, 0, 1} row 0 is 3 3 0 0, so the value is 1. It equals the height, 3, when every
        // row has codes.
        int zeroFrom;
    };
    // An end of bitmap is a regular finish, so endedEarly stays false however few rows were coded;
    // it is also false when the codes run out exactly at the last pixel. An absolute run lacking
    // some of its bytes delivers none of them: after the single 9, the code for 5 pixels has only
    // 1 and 2 behind it, and the row reads 9 0 0 0.
    const Row table[] = {
        {"every row coded", 8, {4, 1, 0, 0, 4, 2, 0, 0, 4, 3}, {{1, 1, 1, 1}, {2, 2, 2, 2}, {3, 3, 3, 3}}, false, 3},
        {"end of bitmap inside a row", 8, {2, 3, 0, 1}, {{3, 3, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}, false, 1},
        {"end of bitmap at a row's start", 8, {4, 1, 0, 0, 0, 1}, {{1, 1, 1, 1}, {0, 0, 0, 0}, {0, 0, 0, 0}}, false,
         1},
        {"data ends inside a row", 8, {2, 3}, {{3, 3, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}, true, 1},
        {"data ends after a row", 8, {4, 1}, {{1, 1, 1, 1}, {0, 0, 0, 0}, {0, 0, 0, 0}}, true, 1},
        {"no data at all", 8, {0, 0}, {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}, true, 0},
        {"a run across rows, then the end", 8, {6, 7}, {{7, 7, 7, 7}, {7, 7, 0, 0}, {0, 0, 0, 0}}, true, 2},
        {"an absolute run cut short", 8, {1, 9, 0, 5, 1, 2}, {{9, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}, true, 1},
        {"a delta cut short", 4, {3, 0x56, 0, 2}, {{5, 6, 5, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}, true, 1},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(row.what);
        // Compression follows the depth: 1 for 8-bit codes and 2 for 4-bit codes. Other pairings
        // are refused, as the next test shows for 1 and 24 bits.
        Opened opened = open(bmpImage({4, 3, row.bits, row.bits == 8 ? 1u : 2u, 40,
                                       greyRamp(row.bits == 8 ? 256 : 16), {}, {}, row.codes}));
        ASSERT_TRUE(opened.frame);
        std::unique_ptr<RowIteratorInterface> rows(opened.frame->createRowIterator());
        ASSERT_TRUE(rows);
        rows->start();
        DataBuffer buffer(rows->rowBytes());
        Rows seen;
        for (int y = 0; y < 3; ++y) {
            rows->readRow(buffer);
            seen.emplace_back(buffer.data(), buffer.data() + 4);
            rows->nextRow();
        }
        EXPECT_EQ(seen, row.stored);
        EXPECT_EQ(rows->zeroRowsFrom(), row.zeroFrom);
        EXPECT_EQ(opened.frame->dataEndedEarly(), row.endedEarly);
        rows->finish();
    }
}

TEST_F(BmpTest, BadInputsGiveNoIteratorAndNoCrash)
{
    const Bytes good = bmpImage({4, 2, 8, 0, 40, greyRamp(256), {}, {{1, 2, 3, 4}, {5, 6, 7, 8}}});
    // Takes its bytes by value, so the good file stays intact for the next case, and writes the
    // number low byte first, as BMP fields are stored: 0x7FFFFFFF becomes FF FF FF 7F.
    auto patched = [](Bytes bytes, std::size_t offset, std::uint32_t value, int width = 4) {
        for (int i = 0; i < width; ++i)
            bytes[offset + static_cast<std::size_t>(i)] = static_cast<unsigned char>(value >> (8 * i));
        return bytes;
    };
    struct Row {
        std::string what;
        Bytes file;
        bool iterator;
    };
    std::vector<Row> table;
    // The cuts fall inside the 14-byte file header, at its end, inside the 40-byte info header, at
    // the end of both (54), halfway through the 1024-byte colour table, and one byte before the
    // end of the pixels.
    for (std::size_t cut : {std::size_t{10}, std::size_t{14}, std::size_t{18}, std::size_t{30}, std::size_t{54},
                            std::size_t{54 + 512}, good.size() - 1})
        table.push_back({"cut at " + std::to_string(cut), Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut)),
                         false});
    // The bit count is a two-byte field. Writing four bytes at offset 28 would also overwrite the
    // compression at offset 30.
    table.push_back({"bit count 0", patched(good, 28, 0, 2), false});
    table.push_back({"run-length with 1 bit", bmpImage({8, 1, 1, 1, 40, {0, 0xFFFFFF}, {}, {}, {8, 1, 0, 1}}), false});
    table.push_back({"run-length with 24 bits", bmpImage({2, 1, 24, 1, 40, {}, {}, {}, {2, 1, 0, 1}}), false});
    table.push_back({"run-length top-down", bmpImage({2, -1, 8, 1, 40, greyRamp(256), {}, {}, {2, 1, 0, 1}}), false});
    // An absurd colour count does not make the file unreadable: it is limited to the 256 entries
    // that 8 bits can address, as checked at the end of this test.
    table.push_back({"colours used 0xFFFFFFFF", patched(good, 46, 0xFFFFFFFFu), true});
    table.push_back({"zero masks", bmpImage({1, 1, 16, 3, 40, {}, {0, 0, 0}, {{0xFF, 0xFF}}}), true});
    table.push_back({"full masks", bmpImage({1, 1, 16, 3, 40, {}, {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}, {{0xFF, 0xFF}}}), true});
    table.push_back({"width 2^31-1", patched(good, 18, 0x7FFFFFFF), false});
    // This height has no positive counterpart in 32 bits, so it cannot be turned into a row count
    // by negation.
    table.push_back({"height -2^31", patched(good, 22, 0x80000000u), false});
    table.push_back({"height 2^31-1", patched(good, 22, 0x7FFFFFFF), false});
    table.push_back({"data shorter than the rows", Bytes(good.begin(), good.end() - 5), false});
    for (const Row& row : table) {
        Opened opened = open(row.file);
        // Even a file cut to 10 bytes gives a file object; refusal comes later, either as a
        // missing frame or as a frame without an iterator.
        ASSERT_TRUE(opened.file) << row.what;
        if (!opened.frame)
            continue;
        std::unique_ptr<RowIteratorInterface> rows(opened.frame->createRowIterator());
        EXPECT_EQ(rows != nullptr, row.iterator) << row.what;
        if (!rows)
            continue;
        int height = 0, width = 0;
        opened.frame->size(height, width);
        rows->start();
        DataBuffer buffer(rows->rowBytes());
        // The decoded values are not compared here. Reading all the rows makes the accepted inputs
        // run through the whole decoder, odd masks included.
        for (int i = 0; i < rows->height(); ++i) {
            rows->readRow(buffer);
            rows->nextRow();
        }
        rows->finish();
    }
    // Zero and full masks give defined levels.
    Opened zero = open(bmpImage({1, 1, 16, 3, 40, {}, {0, 0, 0}, {{0xFF, 0xFF}}}));
    std::unique_ptr<RowIteratorInterface> rows(zero.frame->createRowIterator());
    rows->start();
    DataBuffer buffer(rows->rowBytes());
    rows->readRow(buffer);
    // A mask without bits yields level 0 for its channel, while alpha stays opaque.
    EXPECT_EQ(Bytes(buffer.data(), buffer.data() + 4), rgba({0x000000FF}));
    Opened palette = open(patched(good, 46, 0xFFFFFFFFu));
    EXPECT_EQ(palette.frame->paletteSize(), 256);
}

TEST_F(BmpTest, ASecondFrameGetsNoCorrelationsAndTheBmpFrameAnswers)
{
    Opened opened = open(bmpImage({2, 2, 24, 0, 40, {}, {}, {{1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}}}));
    // The second frame is opened while the first is still alive, so both share one open file, and
    // the open count below must stay at 1.
    std::unique_ptr<ReadImageFileFrameInterface> second(opened.file->openFrame(0));
    ASSERT_TRUE(second);
    EXPECT_EQ(second->propertyById(PropertyCorrelation), nullptr);
    // The frame opened with index 0 reports itself as 1.
    EXPECT_EQ(opened.frame->frameIndex(), 1);
    EXPECT_EQ(opened.frame->bitsPerPixel(), 24);
    EXPECT_TRUE(opened.frame->supportsAccess(2));
    EXPECT_FALSE(opened.frame->supportsAccess(1));
    EXPECT_EQ(opened.file->frameCount(), 1);
    EXPECT_EQ(CodecFile::openCount(), 1);
}

TEST_F(BmpTest, RowsConvertToTheOtherColourModels)
{
    const RgbModel rgb;
    const RgbGrayModel grey;
    // In converted bitonal rows a set bit is the light pixel: greys 7 and 200 give 01, that is
    // 0x40. Bitonal rows delivered straight from a file use a set bit for black, so a conversion
    // has to take the source's convention into account.
    const BitonalModel bitonal;
    const std::uint32_t twoEntries[2] = {0xFF000000u, 0xFFFFFFFFu};
    const RgbPaletteModel palette(8, 2, twoEntries);
    // The grey results fit the usual weights 0.299, 0.587 and 0.114. Pure green gives 149.7,
    // rounded to 150. The stored bytes 30, 20, 10 are blue, green, red, so the sum is 2.99 + 11.74
    // + 3.42 = 18.15, giving 18; with red and blue swapped it would be 22.
    struct Row {
        const char* what;
        BmpImage image;
        const DataModel* target;
        std::size_t bytes;
        Bytes expected; // the first row
    } table[] = {
        // Black, white, black: grey 0, 255, 0 whatever the bit convention of the rows.
        {"bitonal to grey", {3, 1, 1, 0, 40, {0xFFFFFF, 0}, {}, {{0xA0}}}, &grey, 3, {0, 255, 0}},
        {"bitonal to RGB", {2, 1, 1, 0, 40, {0xFFFFFF, 0}, {}, {{0x80}}}, &rgb, 8, rgba({0x000000FF, 0xFFFFFFFF})},
        {"bitonal to palette", {2, 1, 1, 0, 40, {0xFFFFFF, 0}, {}, {{0x80}}}, &palette, 2, {0, 1}},
        {"grey to RGB", {2, 1, 8, 0, 40, greyRamp(256), {}, {{7, 200}}}, &rgb, 8, rgba({0x070707FF, 0xC8C8C8FF})},
        {"grey to bitonal", {2, 1, 8, 0, 40, greyRamp(256), {}, {{7, 200}}}, &bitonal, 1, {0x40}},
        {"palette to RGB", {2, 1, 4, 0, 40, {0x102030, 0x405060}, {}, {{0x10}}}, &rgb, 8,
         rgba({0x405060FF, 0x102030FF})},
        {"palette to grey", {1, 1, 8, 0, 40, {0xFF0000, 0x00FF00}, {}, {{1}}}, &grey, 1, {150}},
        {"RGB to grey", {1, 1, 24, 0, 40, {}, {}, {{30, 20, 10}}}, &grey, 1, {18}},
    };
    for (const Row& row : table) {
        FileReadDescriptor image(localFile(write(bmpImage(row.image))));
        std::unique_ptr<RowProviderInterface> rows(image.rowProvider(*row.target));
        ASSERT_TRUE(rows) << row.what;
        // The provider must report the requested model, not the model of the file.
        EXPECT_EQ(rows->dataModel().modelKind(), row.target->modelKind()) << row.what;
        DataBuffer buffer(rows->rowBytes());
        rows->getNextRow(buffer);
        EXPECT_EQ(Bytes(buffer.data(), buffer.data() + row.bytes), row.expected) << row.what;
    }
    FileReadDescriptor colour(localFile(write(bmpImage({1, 1, 24, 0, 40, {}, {}, {{1, 2, 3}}}))));
    // Full colour is not reduced to a palette or to two levels: the request gets no provider, so
    // callers have to check for null.
    EXPECT_EQ(colour.rowProvider(palette), nullptr);
    EXPECT_EQ(colour.rowProvider(bitonal), nullptr);
}
