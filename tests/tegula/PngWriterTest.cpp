/*
 * Writes small images through the PNG codec and checks the files, either chunk by chunk or by
 * decoding them again. Most tests call the fixture's write(), which opens a fresh file in a
 * temporary folder, lets a callback configure the frame, feeds rows from memory and returns the
 * file's bytes. In those callbacks the order matters, because setting the colour model drops
 * properties set earlier. The last two tests cover failed writes and transparency carried from a
 * read file into a new one.
 */
#include "tegula/codecs/PngWriter.h"

#include "tegula/DataBuffer.h"
#include "tegula/codecs/FormatCodecs.h"
#include "tests/tegula/support/CodecLibraries.h"
#include "tests/tegula/support/CodecSession.h"
#include "tests/tegula/support/MemoryRowIterator.h"
#include "tests/tegula/support/TegulaTestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <memory>

using namespace Tegula;
using namespace TegulaTest;

namespace {

// One PNG chunk without its length and CRC: the four-letter type and the payload.
struct Chunk {
    std::string type;
    Bytes data;
};

// Walks the chunks in file order without checking CRCs. A chunk whose declared length runs past
// the end stops the walk, so a truncated file yields only its complete chunks.
std::vector<Chunk> chunksOf(const Bytes& png)
{
    std::vector<Chunk> out;
    // The PNG signature takes the first 8 bytes.
    std::size_t at = 8;
    while (at + 12 <= png.size()) {
        // Chunk lengths are big-endian and count the payload only; length, type and CRC add 12
        // bytes more.
        const std::size_t length = (png[at] << 24) | (png[at + 1] << 16) | (png[at + 2] << 8) | png[at + 3];
        if (at + 12 + length > png.size())
            break;
        out.push_back({std::string(png.begin() + static_cast<long>(at) + 4, png.begin() + static_cast<long>(at) + 8),
                       Bytes(png.begin() + static_cast<long>(at) + 8,
                             png.begin() + static_cast<long>(at + 8 + length))});
        // The first chunk, IHDR, has 13 payload bytes, so the walk goes from 8 to 8 + 12 + 13 =
        // 33.
        at += 12 + length;
    }
    return out;
}

class PngWriterTest : public ::testing::Test {
protected:
    // Writes the rows with a frame set up by `setup`; the file's bytes.
    Bytes write(int width, int rowBytes, std::vector<Bytes> rows, const std::function<void(WriteImageFileFrameInterface&)>& setup)
    {
        // The counter gives each write its own file name, so a test can write several images
        // without one replacing another.
        const std::string path = folder.path("w" + std::to_string(next++) + ".png");
        std::unique_ptr<WriteImageFileInterface> file(codec.createWriter());
        EXPECT_TRUE(file->open(localFile(path)));
        std::unique_ptr<WriteImageFileFrameInterface> frame(file->createFrame());
        // Height comes first, then width.
        frame->setSize(static_cast<int>(rows.size()), width);
        // The callback runs before any row is handed over, and what it declares locally is
        // destroyed by the time write() starts.
        setup(*frame);
        // rowBytes is the row's size in memory, not the pixel bytes: 11 one-byte pixels are passed
        // with 16.
        MemoryRowIterator it(width, rowBytes, std::move(rows));
        EXPECT_TRUE(file->write(frame.get(), &it));
        EXPECT_FALSE(file->write(frame.get(), &it)); // once only
        // Read after the refused second write, so the checks see the file as that call left it.
        return readFile(path);
    }

    TempFolder folder;
    PngFormatCodec codec;
    int next = 0;
};

// Four bytes per pixel under colour model 1, which is RGB here. The other models used below are 2
// for palette, 3 for grey and 4 for bitonal.
void rgb32(WriteImageFileFrameInterface& f)
{
    f.setBitsPerPixel(32);
    f.setBitsUsedPerPixel(32);
    f.setColorModel(1);
}

} // namespace

TEST_F(PngWriterTest, RgbWithAndWithoutAlpha)
{
    // The fourth bytes differ from pixel to pixel, so a constant alpha can't pass for a copied
    // one.
    const std::vector<Bytes> rows{{1, 2, 3, 0, 4, 5, 6, 128}, {7, 8, 9, 255, 10, 11, 12, 0}};
    const Bytes plain = write(2, 8, rows, rgb32);
    // IHDR payload offsets used in these tests: 8 is the bit depth, 9 the colour type and 12 the
    // interlace method.
    EXPECT_EQ(chunksOf(plain)[0].data[9], 2); // colour type 2
    // Without the transparency property the fourth byte is dropped, and the decoder fills in 255.
    EXPECT_EQ(readPngSimplified(plain, 4), (Bytes{1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 255, 10, 11, 12, 255}));

    const Bytes alpha = write(2, 8, rows, [](WriteImageFileFrameInterface& f) {
        rgb32(f);
        // Has to follow rgb32(), whose setColorModel() would discard it.
        PngTransparency channel(PNG_COLOR_TYPE_RGB_ALPHA);
        EXPECT_TRUE(f.setProperty(&channel));
    });
    // Colour type 6 is RGB with alpha.
    EXPECT_EQ(chunksOf(alpha)[0].data[9], 6);
    EXPECT_EQ(readPngSimplified(alpha, 4), (Bytes{1, 2, 3, 0, 4, 5, 6, 128, 7, 8, 9, 255, 10, 11, 12, 0}));
}

TEST_F(PngWriterTest, BitonalGreyAndPalette)
{
    // 0xA5 0xC0 begins with the bits 1010010111. Ten pixels use only the top two bits of the
    // second byte, and each 1 decodes to 0 and each 0 to 255.
    const Bytes bitonal = write(10, 8, {{0xA5, 0xC0}}, [](WriteImageFileFrameInterface& f) {
        f.setBitsPerPixel(1);
        f.setBitsUsedPerPixel(1);
        f.setColorModel(4);
    });
    const Bytes header = chunksOf(bitonal)[0].data;
    EXPECT_EQ(header[8], 1); // depth
    EXPECT_EQ(header[9], 0);
    // 1 is black in the rows, 0 in the file.
    EXPECT_EQ(readPngSimplified(bitonal, 1), (Bytes{0, 255, 0, 255, 255, 0, 255, 0, 0, 0}));

    // Indices take a whole byte in memory but use 4 bits, so the file is expected to have depth 4
    // and colour type 3, with packed pixels.
    const Bytes palette = write(3, 8, {{1, 15, 0}}, [](WriteImageFileFrameInterface& f) {
        f.setBitsPerPixel(8);
        f.setBitsUsedPerPixel(4);
        f.setColorModel(2);
        f.setPaletteSize(16);
        Bytes rgb(48);
        // Entry i is (15i, 15i + 5, 15i + 10): index 1 decodes to 15, 20, 25 and index 15 to 225,
        // 230, 235. The largest value, 47 * 5 = 235, still fits a byte.
        for (int i = 0; i < 48; ++i)
            rgb[static_cast<std::size_t>(i)] = static_cast<unsigned char>(i * 5);
        f.setPalette(rgb.data());
    });
    const auto chunks = chunksOf(palette);
    EXPECT_EQ(chunks[0].data[8], 4);
    EXPECT_EQ(chunks[0].data[9], 3);
    EXPECT_EQ(readPngSimplified(palette, 4), (Bytes{15, 20, 25, 255, 225, 230, 235, 255, 0, 5, 10, 255}));

    const Bytes grey = write(3, 8, {{0, 128, 255}}, [](WriteImageFileFrameInterface& f) {
        f.setBitsPerPixel(8);
        f.setBitsUsedPerPixel(8);
        f.setColorModel(3);
    });
    EXPECT_EQ(readPngSimplified(grey, 1), (Bytes{0, 128, 255}));
}

TEST_F(PngWriterTest, PropertiesAcceptedAndRefused)
{
    std::unique_ptr<WriteImageFileInterface> file(codec.createWriter());
    std::unique_ptr<WriteImageFileFrameInterface> frame(file->createFrame());
    rgb32(*frame);
    // Taken while the model is RGB, to be compared with the list offered under grey.
    std::unique_ptr<FormatCodecPropertySetIterator> rgbOffered(frame->properties());
    PngGraySignificantBits bits;
    // Refused because the model is still RGB; the same object is accepted once the model is grey.
    EXPECT_FALSE(frame->setProperty(&bits));
    PngInterlacing interlaced(true);
    EXPECT_TRUE(frame->setProperty(&interlaced));
    frame->setColorModel(3);
    EXPECT_TRUE(frame->setProperty(&bits));
    PngHistogram histogram;
    // A PNG histogram describes palette entries, so a grey frame refuses it.
    EXPECT_FALSE(frame->setProperty(&histogram));
    std::unique_ptr<FormatCodecPropertySetIterator> offered(frame->properties());
    EXPECT_EQ(offered->count(), rgbOffered->count() + 1); // grey offers its significant bits
    EXPECT_FALSE(file->open(FileSpecifier(AsciiStringBuffer("x"), 1)));

    // A model set after the properties discards them: no interlacing.
    const Bytes plain = write(2, 8, {{1, 2}, {3, 4}}, [](WriteImageFileFrameInterface& f) {
        // Set before the model on purpose; the interlace byte in IHDR must end up 0.
        PngInterlacing on(true);
        f.setProperty(&on);
        f.setBitsPerPixel(8);
        f.setBitsUsedPerPixel(8);
        f.setColorModel(3);
    });
    EXPECT_EQ(chunksOf(plain)[0].data[12], 0);
}

TEST_F(PngWriterTest, InterlacedAndTexts)
{
    std::vector<Bytes> rows;
    Bytes expected;
    // Adam7 interlacing works on 8 by 8 blocks, so 11 by 9 pixels cover a full block and partial
    // ones in both directions.
    for (int y = 0; y < 9; ++y) {
        Bytes row;
        for (int x = 0; x < 11; ++x) {
            // Each pixel has its own value, at most 10 * 20 + 8 = 208, so a pixel put in the wrong
            // place shows up.
            row.push_back(static_cast<unsigned char>(x * 20 + y));
            expected.push_back(row.back());
        }
        rows.push_back(row);
    }
    const Bytes png = write(11, 16, rows, [](WriteImageFileFrameInterface& f) {
        f.setBitsPerPixel(8);
        f.setBitsUsedPerPixel(8);
        f.setColorModel(3);
        PngInterlacing on(true);
        PngText second(AsciiStringBuffer("second"), 4096, 3);
        PngText first(AsciiStringBuffer("first"), 4096, 0);
        f.setProperty(&on);
        f.setProperty(&second);
        f.setProperty(&first);
    });
    const auto chunks = chunksOf(png);
    EXPECT_EQ(chunks[0].data[12], 1);
    // IEND at the end also shows that the walk got through the whole file.
    EXPECT_EQ(chunks.back().type, "IEND");
    // A zTXt payload starts with a null-terminated keyword, so a string built from the raw pointer
    // holds just the keyword. The compressed text after it is not compared.
    std::vector<std::string> texts;
    for (const Chunk& c : chunks)
        if (c.type == "zTXt")
            texts.emplace_back(reinterpret_cast<const char*>(c.data.data()));
    EXPECT_EQ(texts, (std::vector<std::string>{"Copyright", "Title"}));
    EXPECT_EQ(readPngSimplified(png, 1), expected);
}

TEST_F(PngWriterTest, Failures)
{
    // No output can be made there: no null file reaches libpng.
    std::unique_ptr<WriteImageFileInterface> nowhere(codec.createWriter());
    // Opening succeeds although the folder does not exist; the error comes only from write().
    ASSERT_TRUE(nowhere->open(localFile(folder.path("missing/dir/x.png"))));
    std::unique_ptr<WriteImageFileFrameInterface> frame(nowhere->createFrame());
    frame->setSize(1, 2);
    rgb32(*frame);
    // One row of two 32-bit pixels, used again below against a frame four pixels wide.
    MemoryRowIterator rows(2, 8, {{1, 2, 3, 4, 5, 6, 7, 8}});
    EXPECT_EQ(codedFailure([&] { nowhere->write(frame.get(), &rows); }), "File Create Error 5");

    // Rows of another width than the frame's.
    const std::string path = folder.path("mismatch.png");
    std::unique_ptr<WriteImageFileInterface> file(codec.createWriter());
    ASSERT_TRUE(file->open(localFile(path)));
    std::unique_ptr<WriteImageFileFrameInterface> wide(file->createFrame());
    wide->setSize(1, 4);
    rgb32(*wide);
    EXPECT_EQ(codedFailure([&] { file->write(wide.get(), &rows); }), "RowIterator-Set Parameters mismatch 3");
    // The mismatch must leave no file behind.
    EXPECT_FALSE(exists(path));
    // After the failed attempt a further write just returns false, even with no rows.
    EXPECT_FALSE(file->write(wide.get(), nullptr));

    // libpng refuses a depth of 3: code 8, and the file is gone.
    std::unique_ptr<WriteImageFileFrameInterface> odd(file->createFrame());
    odd->setSize(1, 2);
    odd->setBitsPerPixel(8);
    odd->setBitsUsedPerPixel(3);
    odd->setColorModel(3);
    MemoryRowIterator two(2, 8, {{1, 2}});
    EXPECT_EQ(codedFailure([&] { file->write(odd.get(), &two); }), "Corrupt image file 8");
    EXPECT_FALSE(exists(path));
}

TEST_F(PngWriterTest, TransparencyReadBackIsWrittenTheSame)
{
    struct Case {
        PngLayout layout;
        // kind is the frame's colour model, which is numbered differently from PNG's colour type:
        // palette is 2 against 3, grey 3 against 0, RGB 1 against 2.
        int kind, bits;
    };
    PngLayout palette;
    palette.width = 2;
    palette.depth = 8;
    palette.colourType = 3;
    palette.samples = {0, 1};
    palette.palette = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    // Two alphas for three entries: PNG lets tRNS be shorter than the palette and treats the
    // remaining entries as opaque.
    palette.paletteAlpha = {0, 128};
    PngLayout grey;
    grey.width = 2;
    grey.colourType = 0;
    grey.samples = {7, 9};
    grey.key = true;
    grey.keyGray = 9;
    PngLayout rgb;
    rgb.width = 1;
    rgb.colourType = 2;
    rgb.samples = {1, 2, 3};
    rgb.key = true;
    rgb.keyRed = 1;
    rgb.keyGreen = 2;
    rgb.keyBlue = 3;
    for (const Case& c : {Case{palette, 2, 8}, Case{grey, 3, 8}, Case{rgb, 1, 24}}) {
        const Bytes original = writePng(c.layout);
        Bytes tRNS;
        for (const Chunk& chunk : chunksOf(original))
            if (chunk.type == "tRNS")
                tRNS = chunk.data;
        // Without this check, two files lacking the chunk would compare as equal.
        ASSERT_FALSE(tRNS.empty());
        const std::string in = folder.path("t" + std::to_string(next++) + ".png");
        ASSERT_TRUE(writeFile(in, original));
        std::unique_ptr<ReadImageFileInterface> read(codec.openReader(localFile(in)));
        std::unique_ptr<ReadImageFileFrameInterface> frame(read->openFrame(0));
        // 6 is the id that FormatCodecTransparency reports.
        std::unique_ptr<FormatCodecPropertyInterface> transparency(frame->propertyById(6));
        ASSERT_TRUE(transparency);
        // Blank pixels are enough, since only the tRNS chunks are compared.
        std::vector<Bytes> rows(1, Bytes(8, 0));
        const Bytes written = write(c.layout.width, 8, rows, [&](WriteImageFileFrameInterface& f) {
            f.setBitsPerPixel(c.kind == 1 ? 32 : 8);
            f.setBitsUsedPerPixel(c.bits);
            f.setColorModel(c.kind);
            if (c.kind == 2) {
                f.setPaletteSize(3);
                f.setPalette(c.layout.palette.data());
            }
            EXPECT_TRUE(f.setProperty(transparency.get()));
        });
        Bytes again;
        for (const Chunk& chunk : chunksOf(written))
            if (chunk.type == "tRNS")
                again = chunk.data;
        // Compares length and bytes, so a list of alphas padded to the palette's size would fail
        // too.
        EXPECT_EQ(again, tRNS) << c.kind;
    }
}
