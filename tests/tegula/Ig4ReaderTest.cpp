/*
 * Packs bit rows, codes them as Group 4 strips, wraps these in an IG4 file and expects the codec
 * to return the same rows. The first test joins two strips and reads the properties that come from
 * the georeference and edit records. The second damages the strip directory and expects a file
 * without a frame, with a sound file as its counterpart. The third cuts a strip's code in half and
 * expects the frame to report it once the rows have been read.
 */
#include "tegula/codecs/Ig4Reader.h"

#include "tegula/codecs/CCITTCoder.h"
#include "tests/tegula/support/CodecSession.h"

#include <gtest/gtest.h>

using namespace Tegula;
using namespace TegulaTest;

namespace {

class Ig4Test : public CodecSession {};

// Rows of one bit per pixel, leftmost pixel in the highest bit, with stripes that shift from row
// to row and a diagonal. Padding bits stay zero so that rows can be compared byte by byte: 20
// columns take 3 bytes, of which the last uses its upper 4 bits.
std::vector<Bytes> rowsOf(int count, int columns)
{
    std::vector<Bytes> rows;
    for (int y = 0; y < count; ++y) {
        Bytes row(static_cast<std::size_t>((columns + 7) / 8), 0);
        for (int x = 0; x < columns; ++x)
            if ((x * 3 + y) % 7 < 3 || x == y)
                row[static_cast<std::size_t>(x / 8)] = static_cast<unsigned char>(row[static_cast<std::size_t>(x / 8)] | (0x80 >> (x % 8)));
        if (columns % 8)
            row.back() = static_cast<unsigned char>(row.back() & (0xFF << (8 - columns % 8)));
        rows.push_back(row);
    }
    return rows;
}

// Group 4 code of the rows, least significant bit first.
Bytes strip(const std::vector<Bytes>& rows, std::size_t from, std::size_t count, int columns)
{
    Bytes packed;
    // Stops at the last row if count reaches past it.
    for (std::size_t y = from; y < from + count && y < rows.size(); ++y)
        packed.insert(packed.end(), rows[y].begin(), rows[y].end());
    Encoder encoder;
    EXPECT_TRUE(encoder.setup(CCITTGroup4, 2, 0, columns));
    // Room for the worst case of each row plus two rows more; the buffer is cut to the bytes
    // produced below.
    Bytes out(static_cast<std::size_t>(Encoder::worstCaseRowBytes(CCITTGroup4, columns) * static_cast<std::int64_t>(count + 2)));
    int produced = 0;
    EXPECT_TRUE(encoder.encodeBlock(packed.data(), static_cast<int>(packed.size()), out.data(), static_cast<int>(out.size()), produced));
    out.resize(static_cast<std::size_t>(produced));
    return out;
}

} // namespace

TEST_F(Ig4Test, DecodesStripsWhenTheirFirstRowIsFetched)
{
    // 20 is not a multiple of 8, so each row ends in a partly used byte and rowBytes must round up
    // to 3.
    const int columns = 20;
    const std::vector<Bytes> rows = rowsOf(100, columns);
    RasterPlacement placement;
    placement.x = 7, placement.y = 8, placement.scale = 2, placement.resolution = 0, placement.colour = 0x0101;
    const Bytes edits = rasterEditRecord(2, 4, 0, {1, 2, 3});
    // Strips of 64 and 36 rows make up the 100. Each is coded on its own, so row 64 must be
    // decoded against a fresh white line and not against row 63.
    const Bytes file = ig4File(100, columns, 64, {strip(rows, 0, 64, columns), strip(rows, 64, 36, columns)},
                               georeferenceRecord(100, columns, placement), {{5, edits, 1}});
    const std::string path = write(file, ".ig4");
    const Described seen = describe(path, 3);
    ASSERT_EQ(seen.answer, 0);
    EXPECT_EQ(seen.codec, &codecs.ig4);
    EXPECT_EQ(seen.kind, 4);
    EXPECT_EQ(seen.size.width, columns);
    EXPECT_EQ(seen.size.height, 100);
    EXPECT_EQ(seen.rows, rows);
    Opened opened = open(codecs.ig4, path);
    ASSERT_TRUE(opened.frame);
    std::unique_ptr<RowIteratorInterface> iterator(opened.frame->createRowIterator());
    ASSERT_TRUE(iterator);
    EXPECT_EQ(iterator->rowBytes(), 3);
    std::unique_ptr<FormatCodecPropertySetIterator> set(opened.frame->properties());
    ASSERT_EQ(set->count(), 4);
    std::unique_ptr<FormatCodecPropertyInterface> correlation(opened.frame->propertyById(PropertyCorrelation));
    ASSERT_TRUE(dynamic_cast<Ig4Correlation*>(correlation.get()));
    Vector2d pixel;
    static_cast<Ig4Correlation*>(correlation.get())->pixelSize(pixel);
    EXPECT_EQ(pixel.x(), 1) << "a resolution of 0 gives pixels of 1";
    std::unique_ptr<FormatCodecPropertyInterface> colour(opened.frame->propertyById(PropertyColor));
    ASSERT_TRUE(colour);
    ImagePixel value;
    static_cast<Ig4ForegroundColor*>(colour.get())->color(value);
    EXPECT_EQ(value.value[0], 1);
    EXPECT_EQ(static_cast<Ig4ForegroundColor*>(colour.get())->propertyKind(), 1);
}

TEST_F(Ig4Test, DirectoriesThatDoNotHoldGiveNoFrame)
{
    const std::vector<Bytes> rows = rowsOf(8, 8);
    const Bytes code = strip(rows, 0, 8, 8);
    // Builds a valid file and then overwrites the strip count, the first two bytes of the
    // directory, low byte first: 257 becomes 1, 1. The rows per strip go in through the builder.
    const auto withDirectory = [&](int count, int rowsPerStrip) {
        Bytes file = ig4File(8, 8, static_cast<std::int16_t>(rowsPerStrip), {code}, {});
        // The directory lies right after the strips.
        const std::size_t at = 4 + code.size();
        file[at] = static_cast<unsigned char>(count & 0xFF);
        file[at + 1] = static_cast<unsigned char>((count >> 8) & 0xFF);
        return file;
    };
    struct Row {
        const char* what;
        Bytes file;
    } table[] = {
        {"257 strips", withDirectory(257, 8)},
        {"no strip", withDirectory(0, 8)},
        {"rows per strip 0", withDirectory(1, 0)},
        {"no end of data", rasterFile(Bytes{0, 8, 0, 8}, 5, {{3, Bytes(1032, 0)}})},
        {"the end before the strip", [&] {
             // One strip of 8 rows said to begin at 100, while the record ahead of the directory
             // puts the end of the data at 50.
             Bytes directory = {1, 0, 8, 0, 0, 0, 0, 0, 100, 0, 0, 0};
             directory.resize(1032, 0);
             return rasterFile(Bytes{0, 8, 0, 8}, 5, {{1, {}, 0, true, 50}, {3, directory}});
         }()},
    };
    for (const Row& row : table) {
        Opened opened = open(codecs.ig4, row.file);
        // The file object must exist even here; what the directory spoils is the frame.
        ASSERT_TRUE(opened.file) << row.what;
        EXPECT_EQ(opened.frame, nullptr) << row.what;
    }
    // Without a georeference record: no correlation, density or colour.
    Opened plain = open(codecs.ig4, withDirectory(1, 8));
    // The same helper with a count of 1 and 8 rows gives a frame, so the refusals above come from
    // the changed fields.
    ASSERT_TRUE(plain.frame);
    EXPECT_EQ(std::unique_ptr<FormatCodecPropertyInterface>(plain.frame->propertyById(PropertyDensity)), nullptr);
    EXPECT_EQ(iteratedRows(*plain.frame, 1), rows);
}

TEST_F(Ig4Test, StripCodeCutShortIsToldByTheFrame)
{
    const int columns = 40;
    const std::vector<Bytes> rows = rowsOf(30, columns);
    const Bytes code = strip(rows, 0, 30, columns);
    // The uncut pass is the counterpart: it shows that the flag is not set by ordinary data.
    for (const bool cut : {false, true}) {
        const Bytes stored = cut ? Bytes(code.begin(), code.begin() + static_cast<long>(code.size() / 2)) : code;
        const std::string path = write(ig4File(30, columns, 30, {stored}, georeferenceRecord(30, columns, {})), ".ig4");
        Opened opened = open(codecs.ig4, path);
        ASSERT_TRUE(opened.frame);
        std::unique_ptr<RowIteratorInterface> iterator(opened.frame->createRowIterator());
        ASSERT_TRUE(iterator);
        iterator->start();
        DataBuffer row(iterator->rowBytes());
        // Reading goes on past the cut; the decoder must hand out all 30 rows without throwing.
        for (int y = 0; y < 30; ++y, iterator->nextRow())
            iterator->readRow(row);
        iterator->finish();
        // Asked after the last row, since strips are decoded as their rows are fetched and the cut
        // is not met before that.
        EXPECT_EQ(opened.frame->dataEndedEarly(), cut);
    }
}
