/*
 * Checks the Targa codec in both directions. For reading, tga() turns a Tga description into file
 * bytes, which are opened through the codec and compared row by row. For writing, writeImage()
 * opens a writer, creates and sets up a frame, writes the rows and returns the path, for byte
 * checks or for reading back. Rows are expected in file order with the orientation reported beside
 * them, so bottom-up files are not flipped. A depth that cannot be read gives a null frame,
 * whereas misuse of the writer throws a FormatCodecException with a code.
 */
#include "tegula/codecs/TargaCodec.h"

#include "tegula/Exception.h"
#include "tests/tegula/support/CodecSession.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>

using namespace Tegula;
using namespace TegulaTest;

namespace {

// Describes one test file. The constructor's defaults let an entry without a colour map stop after
// its pixel data.
struct Tga {
    Tga(unsigned char type_, unsigned char depth_, unsigned char descriptor_, std::uint16_t width_, std::uint16_t height_,
        Bytes data_, std::uint16_t mapLength_ = 0, unsigned char entryBits_ = 0, Bytes map_ = {})
        : type(type_), depth(depth_), descriptor(descriptor_), width(width_), height(height_), data(std::move(data_)),
          mapLength(mapLength_), entryBits(entryBits_), map(std::move(map_))
    {
    }
    unsigned char type, depth, descriptor;
    std::uint16_t width, height;
    Bytes data;
    std::uint16_t mapLength;
    unsigned char entryBits;
    Bytes map;
};

Bytes tga(const Tga& t)
{
    // The header has 18 bytes, with 16-bit fields stored low byte first. Byte 1 says whether a
    // colour map follows, bytes 12 to 15 hold width and height, 16 the depth and 17 the
    // descriptor. Byte 0, the length of an identification text, is 0, so the map or the pixels
    // start at offset 18.
    Bytes out = {0, static_cast<unsigned char>(t.mapLength ? 1 : 0), t.type, 0, 0,
                 static_cast<unsigned char>(t.mapLength & 0xFF), static_cast<unsigned char>(t.mapLength >> 8), t.entryBits,
                 0, 0, 0, 0,
                 static_cast<unsigned char>(t.width & 0xFF), static_cast<unsigned char>(t.width >> 8),
                 static_cast<unsigned char>(t.height & 0xFF), static_cast<unsigned char>(t.height >> 8), t.depth,
                 t.descriptor};
    out.insert(out.end(), t.map.begin(), t.map.end());
    out.insert(out.end(), t.data.begin(), t.data.end());
    Bytes footer(26, 0);
    // The text has 17 characters. Copying 18 bytes takes its terminating zero along and fills the
    // 26-byte footer to its end, after the eight zero bytes.
    std::memcpy(footer.data() + 8, "TRUEVISION-XFILE.", 18);
    out.insert(out.end(), footer.begin(), footer.end());
    return out;
}

class TargaTest : public CodecSession {
protected:
    // Writes the image through the codec's writer and answers the path.
    std::string writeImage(int kind, int bitsUsed, int width, std::vector<Bytes> rows, const Bytes& palette = {})
    {
        // Each call needs a new name, because the writer refuses to open a file that already
        // exists.
        const std::string path = folder.path("w" + std::to_string(next++) + ".tga");
        std::unique_ptr<WriteImageFileInterface> out(codecs.targa.createWriter());
        EXPECT_TRUE(out->open(localFile(path)));
        std::unique_ptr<WriteImageFileFrameInterface> frame(out->createFrame());
        // Height comes before width here. It is taken from rows now, because rows is moved away
        // below.
        frame->setSize(static_cast<int>(rows.size()), width);
        frame->setColorModel(kind);
        frame->setBitsUsedPerPixel(bitsUsed);
        if (!palette.empty()) {
            // The palette has three bytes per entry, so 768 bytes make 256 entries.
            frame->setPaletteSize(static_cast<int>(palette.size() / 3));
            frame->setPalette(palette.data());
        }
        if (bitsUsed == 32) {
            const TargaTransparency alpha;
            frame->setProperty(&alpha);
        }
        VectorRows source(width, std::move(rows));
        EXPECT_TRUE(out->write(frame.get(), &source));
        // The writer has to tell its source exactly once that it is done.
        EXPECT_EQ(source.finished, 1);
        return path;
    }
};

} // namespace

TEST_F(TargaTest, ReadsEveryDepthAndLayout)
{
    // Entries are stored blue, green, red and then a fourth byte, whose 77 appears in no expected
    // colour. Entry 1 is 10, 20, 30 and reads as 0x1E140A.
    Bytes rampMap;
    for (int i = 0; i < 3; ++i)
        rampMap.insert(rampMap.end(), {static_cast<unsigned char>(10 * i), static_cast<unsigned char>(20 * i), static_cast<unsigned char>(30 * i), 77});
    // Pixels are stored blue first, so 1, 2, 3 becomes 0x030201FF. Five-bit channels scale to the
    // full range: 31 gives 255 and 1 gives 8. Descriptor bits 4 and 5 select the orientation: 0x00
    // gives 2, 0x10 gives 3, 0x20 gives 0 and 0x30 gives 1. A packet byte above 0x7F repeats one
    // pixel, low seven bits plus one times: 0x89 asks for 10, but only 7 pixels of the 4 x 2 image
    // are left, and the rest is dropped. The packet byte 0x03 introduces four literal pixels.
    struct Row {
        const char* what;
        Tga file;
        int kind, bits, orientation;
        // Bytes in one delivered row without padding. Two RGB pixels make 8, even where the file
        // stores three bytes for each.
        std::size_t pixelBytes;
        std::vector<Bytes> expected;
        std::vector<std::uint32_t> palette;
    } table[] = {
        {"24 bits, bottom-up", {2, 24, 0, 2, 2, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}}, 1, 24, 2, 8,
         {rgba({0x030201FF, 0x060504FF}), rgba({0x090807FF, 0x0C0B0AFF})}, {}},
        {"16 bits: 0x7FFF and 0x0421", {2, 16, 0x20, 2, 1, {0xFF, 0x7F, 0x21, 0x04}}, 1, 24, 0, 8,
         {rgba({0xFFFFFFFF, 0x080808FF})}, {}},
        {"15 bits as 16", {2, 15, 0x20, 1, 1, {0x00, 0x7C}}, 1, 24, 0, 4, {rgba({0xFF0000FF})}, {}},
        {"32 bits keep alpha", {2, 32, 0x28, 1, 1, {1, 2, 3, 4}}, 1, 32, 0, 4, {rgba({0x03020104})}, {}},
        {"grey", {3, 8, 0x30, 2, 1, {9, 200}}, 3, 8, 1, 2, {{9, 200}}, {}},
        {"mapped, 32-bit entries", {1, 8, 0x10, 3, 1, {2, 0, 1}, 3, 32, rampMap}, 2, 8, 3, 3, {{2, 0, 1}},
         {0x000000, 0x1E140A, 0x3C2814}},
        {"run-length crossing rows", {10, 24, 0x20, 4, 2, {0x00, 1, 2, 3, 0x89, 7, 8, 9}}, 1, 24, 0, 16,
         {rgba({0x030201FF, 0x090807FF, 0x090807FF, 0x090807FF}), rgba({0x090807FF, 0x090807FF, 0x090807FF, 0x090807FF})}, {}},
        {"run-length raw packet crossing rows", {11, 8, 0x20, 2, 2, {0x03, 1, 2, 3, 4}}, 3, 8, 0, 2, {{1, 2}, {3, 4}}, {}},
        {"run-length packets stop at the image's end", {11, 8, 0x20, 1, 1, {0xFF, 5, 0xFF, 6}}, 3, 8, 0, 1, {{5}}, {}},
    };
    for (const Row& row : table) {
        const std::string path = write(tga(row.file), ".tga");
        // describe is not told which codec to use, so its answer also shows that the file was
        // recognised as Targa.
        const Described seen = describe(path, row.pixelBytes);
        ASSERT_EQ(seen.answer, 0) << row.what;
        EXPECT_EQ(seen.codec, &codecs.targa) << row.what;
        EXPECT_EQ(seen.kind, row.kind) << row.what;
        EXPECT_EQ(seen.bitsUsed, row.bits) << row.what;
        Opened opened = open(codecs.targa, path);
        ASSERT_TRUE(opened.frame) << row.what;
        EXPECT_EQ(opened.frame->orientation(), row.orientation) << row.what;
        EXPECT_EQ(iteratedRows(*opened.frame, row.pixelBytes), row.expected) << row.what;
        if (!row.palette.empty()) {
            // The palette is filled to its full size with black.
            std::vector<std::uint32_t> full = row.palette;
            full.resize(256, 0);
            EXPECT_EQ(paletteOf(*opened.frame), full) << row.what;
        }
        // Only 32-bit frames offer the transparency property; the others answer null.
        std::unique_ptr<FormatCodecPropertyInterface> alpha(opened.frame->propertyById(PropertyTransparency));
        EXPECT_EQ(alpha != nullptr, row.bits == 32) << row.what;
    }
}

TEST_F(TargaTest, DepthsItCannotDeliverGiveNoFrame)
{
    const Tga files[] = {
        {1, 16, 0, 2, 1, {1, 2, 3, 4}, 2, 24, Bytes(6, 0)}, // palette indices of 16 bits
        {3, 16, 0, 2, 1, {1, 2, 3, 4}},                     // grey of 16 bits
        {2, 8, 0, 2, 1, {1, 2}},                            // true colour of 8 bits
        {2, 40, 0, 1, 1, {1, 2, 3, 4, 5}},
        {5, 24, 0, 1, 1, {1, 2, 3}},
    };
    for (const Tga& file : files) {
        Opened opened = open(codecs.targa, tga(file));
        // Opening succeeds and the refusal shows only at the frame, so a caller has to test the
        // frame as well as the file.
        ASSERT_TRUE(opened.file);
        EXPECT_EQ(opened.frame, nullptr) << int(file.type) << " " << int(file.depth);
    }
    // A path without a file still gives a file object, which reports that it is not open.
    Opened missing = open(codecs.targa, folder.path("none.tga"));
    EXPECT_EQ(missing.file->isOpen(), 0);
    EXPECT_EQ(missing.frame, nullptr);
}

TEST_F(TargaTest, WritesTheLayoutBottomUpWithFooter)
{
    const std::string path = writeImage(1, 24, 3, {rgba({0x010203FF, 0x040506FF, 0x070809FF}), rgba({0x0A0B0CFF, 0x0D0E0FFF, 0x101112FF})});
    const Bytes bytes = readFile(path);
    // Header, two rows of 3 * 3 bytes, footer: rows of 9 bytes are not padded, and no other
    // section is written.
    ASSERT_EQ(bytes.size(), 18u + 18u + 26u);
    EXPECT_EQ(bytes[2], 2);
    EXPECT_EQ(bytes[16], 24);
    EXPECT_EQ(bytes[17], 0);
    const Bytes pixels(bytes.begin() + 18, bytes.begin() + 36);
    // The last row comes first and each pixel is stored blue first, so 0x0A0B0C leads as 0C 0B 0A.
    EXPECT_EQ(pixels, (Bytes{0x0C, 0x0B, 0x0A, 0x0F, 0x0E, 0x0D, 0x12, 0x11, 0x10, 3, 2, 1, 6, 5, 4, 9, 8, 7}));
    // The footer's two offsets are zero, as this file has neither an extension area nor a
    // developer area.
    EXPECT_EQ(Bytes(bytes.begin() + 36, bytes.begin() + 44), Bytes(8, 0));
    EXPECT_EQ(std::memcmp(bytes.data() + 44, "TRUEVISION-XFILE.", 18), 0);
}

TEST_F(TargaTest, WrittenImagesReadBackEqual)
{
    Bytes palette;
    // Entry i is (i, 255 - i, 7). Entry 1 has to read back as 0x01FE07, so swapped red and blue
    // would show.
    for (int i = 0; i < 256; ++i)
        palette.insert(palette.end(), {static_cast<unsigned char>(i), static_cast<unsigned char>(255 - i), 7});
    struct Row {
        const char* what;
        int kind, bits;
        std::vector<Bytes> rows;
        std::size_t pixelBytes;
        Bytes palette;
    } table[] = {
        {"RGB", 1, 24, {rgba({0x010203FF, 0x040506FF}), rgba({0x070809FF, 0x0A0B0CFF})}, 8, {}},
        {"RGB with alpha", 1, 32, {rgba({0x01020300, 0x04050680}), rgba({0x070809FF, 0x0A0B0C11})}, 8, {}},
        {"palette", 2, 8, {{0, 255}, {17, 3}}, 2, palette},
        {"grey", 3, 8, {{0, 255}, {17, 3}}, 2, {}},
    };
    for (const Row& row : table) {
        const std::string path = writeImage(row.kind, row.bits, 2, row.rows, row.palette);
        Opened opened = open(codecs.targa, path);
        ASSERT_TRUE(opened.frame) << row.what;
        EXPECT_EQ(opened.frame->kind(), row.kind) << row.what;
        EXPECT_EQ(opened.frame->bitsPerPixel(), row.bits) << row.what;
        EXPECT_EQ(opened.frame->orientation(), 2) << row.what;
        // Stored bottom-up: the file's first row is the image's last.
        std::vector<Bytes> expected(row.rows.rbegin(), row.rows.rend());
        EXPECT_EQ(iteratedRows(*opened.frame, row.pixelBytes), expected) << row.what;
        if (row.kind == 2) {
            const std::vector<std::uint32_t> read = paletteOf(*opened.frame);
            ASSERT_EQ(read.size(), 256u);
            EXPECT_EQ(read[1], 0x01FE07u);
        }
        if (row.bits == 32) {
            // Header, four pixels of 4 bytes, the Targa format's 495-byte extension area and the
            // footer. The 24-bit file of the layout test has no such area.
            EXPECT_EQ(readFile(path).size(), 18u + 16u + 495u + 26u);
        }
    }
}

TEST_F(TargaTest, WriterChecksAndRefusals)
{
    // -1 stands for no exception, so a call that is accepted cannot be taken for code 0.
    const auto code = [](auto&& action) {
        std::unique_ptr<FormatCodecException> e = caught<FormatCodecException>(action);
        return e ? e->code() : -1;
    };
    const std::string path = folder.path("checks.tga");
    {
        std::unique_ptr<WriteImageFileInterface> out(codecs.targa.createWriter());
        ASSERT_TRUE(out->open(localFile(path)));
        std::unique_ptr<WriteImageFileFrameInterface> frame(out->createFrame());
        VectorRows rows(2, {rgba({0, 0}), rgba({0, 0})});
        VectorRows narrow(1, {rgba({0}), rgba({0})});
        VectorRows empty(0, {});
        // The calls follow the frame's setup: first the frame itself, then its size, its colour
        // model and the width of the rows. Moving a setter could let another check answer first
        // and change the code.
        EXPECT_EQ(code([&] { out->write(nullptr, &rows); }), 0);
        // The Pcx writer is a temporary that is gone after this statement, and only its frame
        // remains. Targa refuses that frame with the same code as a null one.
        std::unique_ptr<WriteImageFileFrameInterface> foreign(std::unique_ptr<WriteImageFileInterface>(codecs.pcx.createWriter())->createFrame());
        EXPECT_EQ(code([&] { out->write(foreign.get(), &rows); }), 0);
        EXPECT_EQ(code([&] { out->write(frame.get(), &empty); }), 2);
        frame->setSize(2, 2);
        // No colour model yet.
        EXPECT_EQ(code([&] { out->write(frame.get(), &rows); }), 4);
        EXPECT_EQ(code([&] { frame->setColorModel(4); }), 6);
        frame->setColorModel(1);
        // Colour model 1 does not take 8 bits, neither as the stored depth nor as the bits used.
        EXPECT_EQ(code([&] { frame->setBitsPerPixel(8); }), 7);
        EXPECT_EQ(code([&] { frame->setBitsUsedPerPixel(8); }), 7);
        // Rows narrower than the header would be read past their end.
        EXPECT_EQ(code([&] { out->write(frame.get(), &narrow); }), 3);
    }
    // This check has to stand after the block, whose end destroys the writer.
    EXPECT_FALSE(exists(path)) << "nothing written, no file left";
    const std::string written = writeImage(2, 8, 2, {{0, 1}, {1, 0}});
    std::unique_ptr<WriteImageFileInterface> again(codecs.targa.createWriter());
    // An existing file is refused at open, so it is not overwritten.
    EXPECT_FALSE(again->open(localFile(written)));
    // A palette that was never set is written as zeros.
    const Bytes bytes = readFile(written);
    ASSERT_GE(bytes.size(), 18u + 768u);
    // The palette follows the 18-byte header with 256 entries of three bytes.
    EXPECT_EQ(Bytes(bytes.begin() + 18, bytes.begin() + 18 + 768), Bytes(768, 0));
    {
        const std::string twice = folder.path("twice.tga");
        std::unique_ptr<WriteImageFileInterface> out(codecs.targa.createWriter());
        ASSERT_TRUE(out->open(localFile(twice)));
        std::unique_ptr<WriteImageFileFrameInterface> frame(out->createFrame());
        frame->setSize(1, 1);
        frame->setColorModel(3);
        VectorRows rows(1, {{5}});
        EXPECT_TRUE(out->write(frame.get(), &rows));
        // The first write took the one image a file can hold, so a second fails with its own code
        // and message, even with the same frame.
        std::unique_ptr<FormatCodecException> e = caught<FormatCodecException>([&] { out->write(frame.get(), &rows); });
        ASSERT_TRUE(e);
        EXPECT_EQ(e->code(), 5);
        EXPECT_EQ(toUtf8(e->message()), "Targa does not support multiple frames");
    }
}

TEST_F(TargaTest, AWrittenFileTakesTheUmasksMode)
{
    // The expected mode is 0666 & ~027 = 0640. The umask belongs to the whole process, so the old
    // one is put back right after the write, before a failed ASSERT can leave the test.
    const mode_t saved = ::umask(027);
    const std::string path = writeImage(3, 8, 2, {{1, 2}, {3, 4}});
    ::umask(saved);
    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0640u);
}
