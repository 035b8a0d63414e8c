/*
 * Drives the BMP codec's writer with small in-memory images and checks the bytes that reach the
 * disk. make opens a numbered file in the temporary folder and prepares its frame, write feeds the
 * rows through an iterator and returns the finished file, and the tests then compare header
 * fields, palette and pixels at fixed offsets. Later tests cover refused settings, density,
 * injected write failures and reading the result back. Those failures are armed through static
 * calls on CodecFile, so they outlast a writer and have to be disarmed between cases.
 */
#include "tegula/codecs/BmpWriter.h"

#include "tegula/DataBuffer.h"
#include "tegula/codecs/FormatCodecs.h"
#include "tegula/codecs/StandardCodecs.h"
#include "tests/tegula/support/CodecSession.h"
#include "tests/tegula/support/MemoryRowIterator.h"
#include "tests/tegula/support/TegulaTestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>

using namespace Tegula;
using namespace TegulaTest;

namespace {

// Reads four bytes lowest first, so 78, 0, 0, 0 gives 78. The top byte is made unsigned before the
// shift because 128 or more shifted by 24 does not fit a signed int.
std::uint32_t at32(const Bytes& b, std::size_t o)
{
    return b[o] | (b[o + 1] << 8) | (b[o + 2] << 16) | (static_cast<std::uint32_t>(b[o + 3]) << 24);
}

class BmpWriterTest : public ::testing::Test {
protected:
    struct Made {
        std::unique_ptr<WriteImageFileInterface> file;
        std::unique_ptr<WriteImageFileFrameInterface> frame;
        std::string path;
    };
    // Takes width before height, while setSize wants the height first. The frame is handed back
    // open and unwritten, so a test can still add a palette or properties before calling write.
    Made make(int kind, int bits, int width, int height)
    {
        Made m;
        m.path = folder.path("w" + std::to_string(next++) + ".bmp");
        m.file.reset(codec.createWriter());
        EXPECT_TRUE(m.file->open(localFile(m.path)));
        m.frame.reset(m.file->createFrame());
        m.frame->setSize(height, width);
        m.frame->setColorModel(kind);
        // Zero leaves the depth unset, so the frame keeps what the colour model gave it.
        if (bits)
            m.frame->setBitsUsedPerPixel(bits);
        return m;
    }
    // Expects success and exactly one finish call on the iterator. A frame that must fail goes to
    // file->write directly instead.
    Bytes write(Made& m, int width, int rowBytes, std::vector<Bytes> rows)
    {
        MemoryRowIterator it(width, rowBytes, std::move(rows));
        EXPECT_TRUE(m.file->write(m.frame.get(), &it));
        EXPECT_EQ(it.finished, 1);
        return readFile(m.path);
    }

    TempFolder folder;
    BmpFormatCodec codec;
    int next = 0;
};

} // namespace

TEST_F(BmpWriterTest, Layouts)
{
    {
        Made m = make(1, 32, 3, 2);
        // Three pixels fill 12 of the 16 bytes in a source row, and the fourth byte of a pixel is
        // dropped. A stored row is 9 bytes padded to 12, so the file is 54 + 2 * 12 = 78 bytes.
        const Bytes b = write(m, 3, 16, {{1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 255}, {9, 9, 9, 255, 0, 0, 0, 0, 1, 1, 1, 1}});
        ASSERT_EQ(b.size(), 78u);
        EXPECT_EQ(at32(b, 2), 78u);
        EXPECT_EQ(at32(b, 10), 54u);
        EXPECT_EQ(at32(b, 34), 24u);
        EXPECT_EQ(b[28], 24);
        // The first row delivered is last in the file, blue first, padded with 0.
        EXPECT_EQ(Bytes(b.begin() + 66, b.end()), (Bytes{3, 2, 1, 6, 5, 4, 9, 8, 7, 0, 0, 0}));
    }
    {
        Made m = make(4, 0, 9, 1);
        // Nine pixels need two bytes, padded to four: 54 of headers, 8 of palette and 4 of pixels
        // make 66.
        const Bytes b = write(m, 9, 8, {{0xFF, 0xFF}});
        ASSERT_EQ(b.size(), 66u);
        EXPECT_EQ(at32(b, 10), 62u);
        // Entry 0 is white and entry 1 black, so a set bit is a black pixel.
        EXPECT_EQ(Bytes(b.begin() + 54, b.begin() + 62), (Bytes{255, 255, 255, 0, 0, 0, 0, 0}));
        EXPECT_EQ(Bytes(b.begin() + 62, b.end()), (Bytes{0xFF, 0x80, 0, 0})); // bits past the width are 0
    }
    {
        Made m = make(3, 8, 2, 1);
        const Bytes b = write(m, 2, 8, {{7, 9}});
        // Grey is stored with a palette of 256 four-byte entries: 54 + 1024 = 1078.
        EXPECT_EQ(at32(b, 10), 1078u);
        EXPECT_EQ(at32(b, 46), 256u);
        // The palette is a grey ramp, which lets the sample value serve as its own index; entry
        // 200 is sampled here.
        EXPECT_EQ(Bytes(b.begin() + 54 + 4 * 200, b.begin() + 58 + 4 * 200), (Bytes{200, 200, 200, 0}));
    }
    {
        Made m = make(2, 4, 3, 1);
        m.frame->setPaletteSize(16);
        // The caller's palette has three bytes an entry, 16 * 3 = 48, but four in the file, which
        // puts the pixels at 54 + 64 = 118.
        Bytes palette(48, 1);
        m.frame->setPalette(palette.data());
        const Bytes b = write(m, 3, 8, {{1, 2, 3}});
        EXPECT_EQ(at32(b, 10), 118u);
        // Indices arrive one a byte and are packed two a byte, the first in the high half: 1, 2, 3
        // becomes 0x12, 0x30.
        EXPECT_EQ(Bytes(b.begin() + 118, b.end()), (Bytes{0x12, 0x30, 0, 0}));
    }
    {
        Made m = make(2, 2, 5, 1);
        m.frame->setPaletteSize(4);
        Bytes palette(12, 1);
        m.frame->setPalette(palette.data());
        const Bytes b = write(m, 5, 8, {{1, 2, 3, 0, 1}});
        // Two bits a pixel are stored as four: readers know no 2-bit bitmaps.
        EXPECT_EQ(b[28], 4);
        EXPECT_EQ(Bytes(b.end() - 4, b.end()), (Bytes{0x12, 0x30, 0x10, 0}));
    }
    {
        // A two-colour palette image stays one: 1 bit, its own two entries,
        // indices packed from one a byte.
        Made m = make(2, 1, 10, 1);
        m.frame->setPaletteSize(2);
        const Bytes palette{255, 0, 0, 0, 255, 0};
        m.frame->setPalette(palette.data());
        const Bytes b = write(m, 10, 16, {{1, 0, 1, 1, 0, 0, 0, 1, 1, 0}});
        EXPECT_EQ(b[28], 1);
        EXPECT_EQ(at32(b, 10), 62u);
        // Entries come in red first and are stored blue first with a zero fourth byte, so 255, 0,
        // 0 turns into 0, 0, 255, 0.
        EXPECT_EQ(Bytes(b.begin() + 54, b.begin() + 62), (Bytes{0, 0, 255, 0, 0, 255, 0, 0}));
        // The first eight indices read 10110001, which is 0xB1, and the last two read 10, which is
        // 0x80 once the rest of the byte is zero.
        EXPECT_EQ(Bytes(b.begin() + 62, b.end()), (Bytes{0xB1, 0x80, 0, 0}));
    }
}

TEST_F(BmpWriterTest, SettersAndRefusals)
{
    Made m = make(1, 0, 3, 2);
    // codedFailure gives the message followed by the exception's code, here 7.
    EXPECT_EQ(codedFailure([&] { m.frame->setBitsUsedPerPixel(16); }), "Invalid Bits Per Pixel 7");
    EXPECT_EQ(codedFailure([&] { m.frame->setBitsUsedPerPixel(8); }), "Invalid Bits Per Pixel 7");
    for (int kind : {5, 6, 7})
        EXPECT_EQ(codedFailure([&] { m.frame->setColorModel(kind); }), "Invalid Color Model 6");
    // A model set after 32 bits gives a 24-bit file.
    BmpWriteFileFrame fresh(nullptr);
    fresh.setBitsUsedPerPixel(32);
    fresh.setColorModel(1);
    EXPECT_EQ(fresh.bitCount(), 24);

    Made palette = make(2, 4, 3, 1);
    // The setter takes 17 although four bits can index just 16 entries. The conflict comes out in
    // write, since depth and palette size may be set in either order.
    palette.frame->setPaletteSize(17);
    palette.frame->setPaletteSize(300); // ignored
    EXPECT_EQ(dynamic_cast<BmpWriteFileFrame&>(*palette.frame).paletteSize(), 17);
    MemoryRowIterator rows(3, 8, {{1, 2, 3}});
    EXPECT_EQ(codedFailure([&] { palette.file->write(palette.frame.get(), &rows); }), "Parameters Set mismatch 4");

    MemoryRowIterator other(4, 8, {{1, 2, 3, 4}});
    // The frame is three pixels wide and the iterator four, which write refuses with code 3.
    Made mismatch = make(3, 8, 3, 1);
    EXPECT_NE(codedFailure([&] { mismatch.file->write(mismatch.frame.get(), &other); }).find(" 3"), std::string::npos);
}

TEST_F(BmpWriterTest, Density)
{
    Made m = make(3, 8, 1, 1);
    // The header counts pixels per metre, a hundred times the property's figure: 28.35 is stored
    // as 2835, while the property read back keeps the fraction.
    BmpDensityProperty density(28.35, 28.35);
    EXPECT_TRUE(m.frame->setProperty(&density));
    std::unique_ptr<FormatCodecPropertyInterface> back(m.frame->propertyById(3));
    double x = 0, y = 0;
    dynamic_cast<FormatCodecDensity&>(*back).resolution(x, y);
    EXPECT_DOUBLE_EQ(x, 28.35);
    EXPECT_DOUBLE_EQ(y, 28.35);
    const Bytes b = write(m, 1, 8, {{5}});
    EXPECT_EQ(at32(b, 38), 2835u);
    EXPECT_EQ(at32(b, 42), 2835u);
}

TEST_F(BmpWriterTest, OneFrameAndNoFileLeftBehind)
{
    Made m = make(3, 8, 1, 1);
    write(m, 1, 8, {{5}});
    MemoryRowIterator again(1, 8, {{5}});
    // A writer holds one image. The second write must fail without harming the file that the first
    // put in place.
    EXPECT_EQ(codedFailure([&] { m.file->write(m.frame.get(), &again); }), "BMP does not support multiple frames 5");
    EXPECT_TRUE(exists(m.path));

    // An existing file is not opened again.
    std::unique_ptr<WriteImageFileInterface> clash(codec.createWriter());
    EXPECT_FALSE(clash->open(localFile(m.path)));
    EXPECT_EQ(clash->createFrame(), nullptr);

    // Abandoned: nothing ever stands at the path (the image is written in a
    // work file and put in place only when whole).
    std::string abandoned;
    {
        Made a = make(3, 8, 1, 1);
        abandoned = a.path;
        EXPECT_FALSE(exists(abandoned));
    }
    EXPECT_FALSE(exists(abandoned));

    // Failed writes: the header refused, header and palette short, a row refused.
    struct FaultAt : MemoryRowIterator {
        using MemoryRowIterator::MemoryRowIterator;
        // Arms one refused write once the second row has been delivered, so the headers and first
        // row go out and the failure falls in the middle of the pixels.
        void readRow(DataBuffer& row) override
        {
            MemoryRowIterator::readRow(row);
            if (++reads == 2)
                CodecFile::setWriteFaults(1, 0);
        }
        int reads = 0;
    };
    // Faults 0 and 1 are armed before write starts. For them the row counter begins at -100, so
    // three rows cannot bring it to 2 and add a second fault.
    for (int fault : {0, 1, 2}) {
        Made f = make(3, 8, 2, 3);
        FaultAt rows(2, 8, {{1, 2}, {3, 4}, {5, 6}});
        if (fault != 2)
            rows.reads = -100;
        const std::string got = codedFailure([&] {
            CodecFile::setWriteFaults(fault == 0 ? 1 : 0, fault == 1 ? 2 : 0);
            f.file->write(f.frame.get(), &rows);
        });
        EXPECT_EQ(got, "Write file error 5") << fault;
        EXPECT_FALSE(exists(f.path)) << fault;
        // Disarms whatever is left, or the next case could fail at the wrong write.
        CodecFile::setWriteFaults(0, 0);
    }
    m.file.reset();
    EXPECT_EQ(CodecFile::openCount(), 0);
}

TEST_F(BmpWriterTest, WrittenFilesReadBack)
{
    StandardCodecs codecs;
    struct Case {
        int kind, bits, width;
        int rowBytes;
        std::vector<Bytes> rows;
        // How many leading bytes of a row to compare, which leaves out the row's padding.
        std::size_t compare;
    };
    // The colour file stores no fourth byte, so the 255 compared here has to come from the reader.
    // The bitonal rows set no bits past pixel 10, so both their bytes can be compared whole.
    const Case cases[] = {
        {1, 32, 2, 8, {{1, 2, 3, 255, 4, 5, 6, 255}, {7, 8, 9, 255, 10, 11, 12, 255}}, 8},
        {3, 8, 3, 8, {{0, 128, 255}, {1, 2, 3}}, 3},
        {4, 0, 10, 8, {{0xA5, 0xC0}, {0x0F, 0x40}}, 2},
    };
    for (const Case& c : cases) {
        Made m = make(c.kind, c.bits, c.width, static_cast<int>(c.rows.size()));
        write(m, c.width, c.rowBytes, c.rows);
        std::unique_ptr<ReadImageFileInterface> read(codecs.bmp.openReader(localFile(m.path)));
        ASSERT_TRUE(read);
        std::unique_ptr<ReadImageFileFrameInterface> frame(read->openFrame(0));
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->kind(), c.kind);
        std::unique_ptr<RowIteratorInterface> it(frame->createRowIterator());
        ASSERT_TRUE(it);
        it->start();
        DataBuffer row(it->rowBytes());
        // readRow delivers the current row and nextRow moves on, between one start and one finish.
        for (const Bytes& expected : c.rows) {
            it->readRow(row);
            it->nextRow();
            EXPECT_EQ(Bytes(row.data(), row.data() + c.compare), Bytes(expected.begin(), expected.begin() + c.compare));
        }
        it->finish();
    }
}
