/*
 * Tests the PCX codec in both directions. For reading, a small description is turned into the
 * bytes of a file, which the codec opens and whose rows, palette and density are compared with
 * expected values. For writing, a frame is given its size, colour model and palette, then takes
 * its rows from a source, and the file is checked byte by byte or read back. The colour model
 * numbers used are 2 for palette, 3 for grey and 4 for bitonal images, with 8 for the three-plane
 * case. The writer is also tested on bad settings, failed writes and file permissions.
 */
#include "tegula/codecs/PcxCodec.h"

#include "tegula/Exception.h"
#include "tegula/platform/CodecFile.h"
#include "tests/tegula/support/CodecSession.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>

using namespace Tegula;
using namespace TegulaTest;

namespace {

// Describes a file to be built by pcx(). The values that vary least come last and have defaults,
// so a table row can stop early. An empty trailingPalette means that no such block is written at
// all.
struct Pcx {
    Pcx(unsigned char bits_, unsigned char planes_, std::uint16_t width_, std::uint16_t height_,
        std::uint16_t bytesPerLine_, Bytes data_, unsigned char version_ = 5,
        std::vector<std::uint32_t> headerPalette_ = {}, std::uint16_t paletteInfo_ = 1,
        std::vector<std::uint32_t> trailingPalette_ = {}, std::uint16_t xmin_ = 0)
        : bits(bits_), planes(planes_), width(width_), height(height_), bytesPerLine(bytesPerLine_),
          data(std::move(data_)), version(version_), headerPalette(std::move(headerPalette_)),
          paletteInfo(paletteInfo_), trailingPalette(std::move(trailingPalette_)), xmin(xmin_)
    {
    }
    unsigned char bits, planes;
    std::uint16_t width, height, bytesPerLine;
    Bytes data;
    unsigned char version;
    std::vector<std::uint32_t> headerPalette;
    std::uint16_t paletteInfo;
    std::vector<std::uint32_t> trailingPalette;
    std::uint16_t xmin;
};

// Lays out the 128-byte header, the data exactly as given, and the optional trailing palette.
// Nothing is checked or encoded, so tests can build headers that contradict themselves.
Bytes pcx(const Pcx& p)
{
    Bytes out(128, 0);
    out[0] = 0x0A, out[1] = p.version, out[2] = 1, out[3] = p.bits;
    // Two-byte values are stored low byte first: 300 becomes 0x2C, 0x01.
    const auto put16 = [&out](std::size_t at, unsigned v) {
        out[at] = static_cast<unsigned char>(v & 0xFF);
        out[at + 1] = static_cast<unsigned char>(v >> 8);
    };
    put16(4, p.xmin);
    // The header stores the last column, not the width: 10 columns from 0 give 9.
    put16(8, p.xmin + p.width - 1u);
    put16(10, p.height - 1u);
    put16(12, 300), put16(14, 200);
    // The header has room for 16 entries; further ones are dropped. Colours are 0xRRGGBB, and the
    // shifts 16, 8 and 0 put 0x102030 down as 10, 20, 30.
    for (std::size_t i = 0; i < p.headerPalette.size() && i < 16; ++i)
        for (int c = 0; c < 3; ++c)
            out[16 + 3 * i + static_cast<std::size_t>(c)] = static_cast<unsigned char>(p.headerPalette[i] >> (16 - 8 * c));
    out[65] = p.planes;
    put16(66, p.bytesPerLine);
    put16(68, p.paletteInfo);
    out.insert(out.end(), p.data.begin(), p.data.end());
    // One marker byte, then always 256 entries of three bytes; entries that were not given become
    // black.
    if (!p.trailingPalette.empty()) {
        out.push_back(0x0C);
        for (std::size_t i = 0; i < 256; ++i)
            for (int c = 0; c < 3; ++c)
                out.push_back(i < p.trailingPalette.size() ? static_cast<unsigned char>(p.trailingPalette[i] >> (16 - 8 * c)) : 0);
    }
    return out;
}

std::vector<std::uint32_t> greyEntries(int count)
{
    std::vector<std::uint32_t> out;
    for (int i = 0; i < count; ++i)
        out.push_back(static_cast<std::uint32_t>(i) * 0x010101u);
    return out;
}

class PcxTest : public CodecSession {
protected:
    // Writes one image with the codec and returns its path. Every call uses a new name, because
    // the writer refuses to open a file that exists.
    std::string writeImage(int kind, int width, std::vector<Bytes> rows, const Bytes& palette = {})
    {
        const std::string path = folder.path("w" + std::to_string(next++) + ".pcx");
        std::unique_ptr<WriteImageFileInterface> out(codecs.pcx.createWriter());
        EXPECT_TRUE(out->open(localFile(path)));
        std::unique_ptr<WriteImageFileFrameInterface> frame(out->createFrame());
        // The row count comes first, then the width. It has to be read here, as the rows are moved
        // away further down.
        frame->setSize(static_cast<int>(rows.size()), width);
        frame->setColorModel(kind);
        if (!palette.empty())
            frame->setPalette(palette.data());
        VectorRows source(width, std::move(rows));
        EXPECT_TRUE(out->write(frame.get(), &source));
        return path;
    }
};

} // namespace

TEST_F(PcxTest, ReadsEveryDepth)
{
    std::vector<std::uint32_t> sevenIsRed = greyEntries(256);
    // Red is 200 while green and blue are 10. The grey case expects 200 for index 7, so the sample
    // is the red byte of the entry and not a mix of the three.
    sevenIsRed[7] = 0xC80A0A;
    // In the data, a byte from 0xC0 up is a count in its low six bits for the byte after it: 0xC5,
    // 9 means five nines. That run fills the end of one line and goes on into the next, giving 1 2
    // 9 9 and 9 9 9 3. In the last case 0xC1, 0xC1 is a single pixel of value 0xC1.
    struct Row {
        const char* what;
        Pcx file;
        int kind;
        std::size_t pixelBytes;
        // Bitonal rows come out inverted: 0x0F and 0x3F turn into 0xF0 and 0xC0. Four-bit grey is
        // spread to eight bits by 17, so 15, 1, 2 become 255, 17, 34. Three planes are woven
        // together: 1 2, 3 4, 5 6 give the pixels 1 3 5 and 2 4 6.
        std::vector<Bytes> expected;
        std::vector<std::uint32_t> palette; // first entries
    } table[] = {
        {"1 bit, all-zero header palette", {1, 1, 10, 1, 2, {0x0F, 0xC1, 0x3F}}, 4, 2, {{0xF0, 0xC0}}, {0x000000, 0xFFFFFF}},
        {"run of 5 crossing lines", {8, 1, 4, 2, 4, {1, 2, 0xC5, 9, 3}, 5, {}, 1, {0x102030}}, 2, 4, {{1, 2, 9, 9}, {9, 9, 9, 3}}, {0x102030, 0}},
        {"8-bit grey by palette information", {8, 1, 1, 1, 1, {7}, 5, {}, 2, sevenIsRed}, 3, 1, {{200}}, {}},
        {"4-bit grey", {4, 1, 3, 1, 2, {0xC1, 0xF1, 0x20}, 5, greyEntries(16)}, 3, 3, {{255, 17, 34}}, {}},
        {"4-bit palette", {4, 1, 3, 1, 2, {0xC1, 0xF1, 0x20}, 5, {0x102030, 0x405060}}, 2, 3, {{15, 1, 2}}, {0x102030, 0x405060}},
        {"24 bits in three planes", {8, 3, 2, 1, 2, {1, 2, 3, 4, 5, 6}}, 1, 8, {rgba({0x010305FF, 0x020406FF})}, {}},
        {"8 bits without the trailing palette", {8, 1, 1, 1, 1, {0xC1, 0xC1}, 3, {0x112233}}, 2, 1, {{0xC1}}, {0x112233, 0}},
    };
    for (const Row& row : table) {
        const std::string path = write(pcx(row.file), ".pcx");
        const Described seen = describe(path, row.pixelBytes);
        ASSERT_EQ(seen.answer, 0) << row.what;
        EXPECT_EQ(seen.codec, &codecs.pcx) << row.what;
        EXPECT_EQ(seen.kind, row.kind) << row.what;
        Opened opened = open(codecs.pcx, path);
        ASSERT_TRUE(opened.frame) << row.what;
        EXPECT_EQ(iteratedRows(*opened.frame, row.pixelBytes), row.expected) << row.what;
        const std::vector<std::uint32_t> palette = paletteOf(*opened.frame);
        // Compares the entries listed in the table; the rest of the palette is not looked at.
        for (std::size_t i = 0; i < row.palette.size(); ++i)
            EXPECT_EQ(palette.at(i), row.palette[i]) << row.what << " entry " << i;
        std::unique_ptr<FormatCodecPropertyInterface> density(opened.frame->propertyById(PropertyDensity));
        ASSERT_TRUE(density) << row.what;
        double x = 0, y = 0;
        // The two values come from the header, where pcx() put 300 and 200 for every file.
        static_cast<FormatCodecDensity*>(density.get())->resolution(x, y);
        EXPECT_EQ(x, 300);
        EXPECT_EQ(y, 200);
    }
}

TEST_F(PcxTest, HeadersThatDoNotFitGiveNoFrame)
{
    const Pcx files[] = {
        {8, 1, 4, 1, 3, {1, 2, 3}},    // lines shorter than the width
        {1, 1, 17, 1, 2, {0, 0}},      // 17 bits need 3 bytes
        {8, 1, 0, 1, 1, {1}, 5, {}, 1, {}, 5}, // xmax below xmin
    };
    for (const Pcx& file : files) {
        Bytes bytes = pcx(file);
        if (file.width == 0)
            bytes[8] = 4, bytes[9] = 0; // xmax 4 < xmin 5
        Opened opened = open(codecs.pcx, bytes);
        // The file itself opens; the bad header shows in the missing frame.
        ASSERT_TRUE(opened.file);
        EXPECT_EQ(opened.frame, nullptr);
    }
    // Two planes of four bits: a frame, no rows.
    Opened planes = open(codecs.pcx, pcx({4, 2, 2, 1, 1, {0, 0}}));
    ASSERT_TRUE(planes.frame);
    // Held in a unique_ptr so that an iterator returned against expectation would still be freed.
    EXPECT_EQ(std::unique_ptr<RowIteratorInterface>(planes.frame->createRowIterator()), nullptr);
}

TEST_F(PcxTest, WritesTheRunLengthCodes)
{
    std::vector<unsigned char> out;
    // A count has six bits, so 63 is the longest run: 100 sevens become 63 (0xFF) and 37 (0xE5).
    encodePcxLine(Bytes(100, 7).data(), 100, out);
    EXPECT_EQ(out, (std::vector<unsigned char>{0xFF, 7, 0xE5, 7}));
    // Rows are inverted on the way out. 0x00, 0x3F become 0xFF, 0xC0, which look like counts and
    // so need 0xC1 in front, four bytes in all; 0xFF, 0xC0 become 0x00, 0x3F, which stand alone as
    // two.
    const std::string path = writeImage(4, 10, {{0x00, 0x3F}, {0xFF, 0xC0}});
    const Bytes bytes = readFile(path);
    // Header, two encoded rows, marker and 768 palette bytes: the trailing palette is written for
    // a bitonal image too.
    ASSERT_EQ(bytes.size(), 128u + 4u + 2u + 1u + 768u);
    EXPECT_EQ(bytes[3], 1);
    EXPECT_EQ(bytes[66], 2); // bytes per line
    EXPECT_EQ(Bytes(bytes.begin() + 128, bytes.begin() + 134), (Bytes{0xC1, 0xFF, 0xC1, 0xC0, 0x00, 0x3F}));
    EXPECT_EQ(bytes[134], 0x0C);
}

TEST_F(PcxTest, WrittenImagesReadBackEqual)
{
    // Entry i is i, 9, 255 - i, so entry 200 must read back as C8 09 37.
    Bytes palette;
    for (int i = 0; i < 256; ++i)
        palette.insert(palette.end(), {static_cast<unsigned char>(i), 9, static_cast<unsigned char>(255 - i)});
    // The bitonal rows are 10 pixels wide, and the six unused bits of their second byte are zero.
    // The grey rows of 70 equal pixels exceed the longest run, and 0xC3 is itself a value that
    // looks like a count.
    struct Row {
        const char* what;
        int kind, width;
        std::vector<Bytes> rows;
        Bytes palette;
    } table[] = {
        {"bitonal", 4, 10, {{0xA5, 0x40}, {0x00, 0xC0}, {0xFF, 0x80}}, {}},
        {"palette", 2, 3, {{0, 200, 200}, {255, 1, 1}}, palette},
        {"grey", 3, 70, {Bytes(70, 0xC3), Bytes(70, 5)}, {}},
    };
    for (const Row& row : table) {
        Opened opened = open(codecs.pcx, writeImage(row.kind, row.width, row.rows, row.palette));
        ASSERT_TRUE(opened.frame) << row.what;
        EXPECT_EQ(opened.frame->kind(), row.kind) << row.what;
        // The first row's size is passed because this is a count of bytes, 2 for 10 bitonal
        // pixels.
        EXPECT_EQ(iteratedRows(*opened.frame, row.rows.front().size()), row.rows) << row.what;
        if (!row.palette.empty()) {
            EXPECT_EQ(paletteOf(*opened.frame).at(200), 0xC80937u);
        }
    }
}

TEST_F(PcxTest, WriterChecksAndRefusals)
{
    // Gives the code of the exception thrown, or -1 if the call went through.
    const auto code = [](auto&& action) {
        std::unique_ptr<FormatCodecException> e = caught<FormatCodecException>(action);
        return e ? e->code() : -1;
    };
    const std::string path = folder.path("checks.pcx");
    {
        std::unique_ptr<WriteImageFileInterface> out(codecs.pcx.createWriter());
        ASSERT_TRUE(out->open(localFile(path)));
        std::unique_ptr<WriteImageFileFrameInterface> frame(out->createFrame());
        std::unique_ptr<FormatCodecException> size = caught<FormatCodecException>([&] { frame->setSize(0, 5); });
        ASSERT_TRUE(size);
        EXPECT_EQ(size->code(), 9);
        EXPECT_EQ(toUtf8(size->message()), "Invalid Frame Size");
        EXPECT_EQ(code([&] { frame->setColorModel(1); }), 6);
        EXPECT_EQ(code([&] { frame->setBitsUsedPerPixel(4); }), 7);
        // Two rows of one pixel. The source below agrees with that, and write still refuses it
        // with 4; the source that is two pixels wide disagrees with the frame and gets 3.
        frame->setSize(2, 1);
        frame->setColorModel(3);
        VectorRows one(1, {{1}, {2}});
        std::unique_ptr<FormatCodecException> narrow = caught<FormatCodecException>([&] { out->write(frame.get(), &one); });
        ASSERT_TRUE(narrow);
        EXPECT_EQ(narrow->code(), 4);
        EXPECT_EQ(toUtf8(narrow->message()), "Parameters Set mismatch");
        VectorRows wider(2, {{1, 2}, {3, 4}});
        EXPECT_EQ(code([&] { out->write(frame.get(), &wider); }), 3);
    }
    // Opening a writer and having each write refused leaves no file once the writer is gone.
    EXPECT_FALSE(exists(path));
    {
        // A write that fails leaves no file behind.
        std::unique_ptr<WriteImageFileInterface> out(codecs.pcx.createWriter());
        ASSERT_TRUE(out->open(localFile(path)));
        std::unique_ptr<WriteImageFileFrameInterface> frame(out->createFrame());
        frame->setSize(2, 2);
        frame->setColorModel(3);
        VectorRows rows(2, {{1, 2}, {3, 4}});
        // Set after open and the frame settings, so that the fault strikes during write.
        CodecFile::setWriteFaults(1, 0);
        EXPECT_TRUE(caught<FileIOException>([&] { out->write(frame.get(), &rows); }));
        // The setting belongs to the class and not to one file, so it would reach the writes that
        // follow.
        CodecFile::setWriteFaults(0, 0);
    }
    EXPECT_FALSE(exists(path));
    const std::string written = writeImage(3, 2, {{1, 2}, {3, 4}});
    std::unique_ptr<WriteImageFileInterface> again(codecs.pcx.createWriter());
    // The file just written is still there, and the writer will not open over it.
    EXPECT_FALSE(again->open(localFile(written)));
    std::unique_ptr<WriteImageFileInterface> out(codecs.pcx.createWriter());
    ASSERT_TRUE(out->open(localFile(folder.path("twice.pcx"))));
    std::unique_ptr<WriteImageFileFrameInterface> frame(out->createFrame());
    frame->setSize(2, 2);
    frame->setColorModel(3);
    VectorRows rows(2, {{1, 2}, {3, 4}});
    EXPECT_TRUE(out->write(frame.get(), &rows));
    // A writer takes one image: the same frame and rows that were accepted a moment ago are now
    // refused with 5.
    EXPECT_EQ(code([&] { out->write(frame.get(), &rows); }), 5);
}

TEST_F(PcxTest, AWrittenFileTakesTheUmasksMode)
{
    // The mask holds for the whole process, so it is put back right after the write, before an
    // assertion can leave the test.
    const mode_t saved = ::umask(027);
    const std::string path = writeImage(4, 10, {{0xA5, 0x40}, {0x00, 0xC0}});
    ::umask(saved);
    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    // The & drops the file type bits. 0666 without the bits of 027 is 0640: the group may read and
    // others get nothing.
    EXPECT_EQ(status.st_mode & 07777, 0640u);
}
