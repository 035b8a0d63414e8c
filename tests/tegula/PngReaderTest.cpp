/*
 * Writes PNG files from known samples and checks that the codec gives back rows worked out from
 * the same samples. randomLayout makes the samples, writePng turns them into a file and
 * expectedRows computes what should be delivered. The fixture tests compare that with row
 * iterators, with descriptors and, for some 8-bit files, with libpng's own simplified read.
 * Damaged, cut and oversized input is covered as well. The last tests work on property objects
 * alone, applying some to a bare libpng write structure and asking libpng what was stored.
 */
#include "tegula/codecs/PngCodec.h"

#include "tegula/ColorModels.h"
#include "tegula/platform/CodecFile.h"
#include "tests/tegula/support/CodecFixture.h"
#include "tests/tegula/support/CodecLibraries.h"
#include "tests/tegula/support/MemoryStream.h"

#include <gtest/gtest.h>

#include <csetjmp>
#include <random>

using namespace Tegula;
using namespace TegulaTest;

namespace {

// Samples per pixel by PNG colour type: grey with alpha 2, RGB 3, RGBA 4, and 1 for grey and
// palette.
int channelsOf(int colourType)
{
    return colourType == 4 ? 2 : colourType == 2 ? 3 : colourType == 6 ? 4 : 1;
}

// The same arguments give the same samples on every platform, since the output of std::mt19937 is
// fixed by the standard. That lets a test make a layout twice and rely on equal content.
PngLayout randomLayout(int colourType, int depth, int width, int height, unsigned seed)
{
    std::mt19937 random(seed);
    PngLayout layout;
    layout.width = width;
    layout.height = height;
    layout.depth = depth;
    layout.colourType = colourType;
    const unsigned limit = colourType == 3 ? (1u << depth) : (1u << depth);
    layout.samples.resize(static_cast<std::size_t>(width * height * channelsOf(colourType)));
    // A sample always fits its depth, 0 to 3 at 2 bits, so a palette index never passes the table
    // filled below.
    for (unsigned& sample : layout.samples)
        sample = static_cast<unsigned>(random() % limit);
    // A full table of 2^depth entries. Entry i is 3i, 5i and 255 - i, each cut to a byte, so entry
    // 1 is 3, 5, 254 and 5 * 100 = 500 becomes 244.
    if (colourType == 3)
        for (unsigned i = 0; i < (1u << depth); ++i)
            layout.palette.insert(layout.palette.end(), {static_cast<unsigned char>(i * 3), static_cast<unsigned char>(i * 5),
                                                     static_cast<unsigned char>(255 - i)});
    return layout;
}

// The rows the codec delivers for the samples, worked out from the samples.
std::vector<Bytes> expectedRows(const PngLayout& layout)
{
    std::vector<Bytes> rows;
    const int channels = channelsOf(layout.colourType);
    // Brings a sample to one byte. 16 bits keep the high byte, 0x1234 giving 0x12. Shallow grey is
    // stretched to the full range, so 2 at 2 bits is 2 * 255 / 3 = 170. Palette indices are left
    // as they are, because stretching would point them at other colours.
    auto eight = [&](unsigned v) {
        if (layout.depth == 16)
            return static_cast<unsigned char>(v >> 8);
        if (layout.depth < 8 && layout.colourType != 3)
            return static_cast<unsigned char>(v * 255 / ((1u << layout.depth) - 1));
        return static_cast<unsigned char>(v);
    };
    for (int y = 0; y < layout.height; ++y) {
        Bytes row;
        const unsigned* s = layout.samples.data() + static_cast<std::size_t>(y * layout.width * channels);
        for (int x = 0; x < layout.width; ++x, s += channels) {
            switch (layout.colourType) {
            case 0:
                // One-bit grey stays packed, leftmost pixel in the high bit, and is inverted: a
                // black sample sets its bit. Samples 0, 1, 1, 0 start a byte with 0x90.
                if (layout.depth == 1) {
                    // A new byte every eight pixels. A row of 13 takes two bytes, and the last
                    // three bits stay 0.
                    if (x % 8 == 0)
                        row.push_back(0);
                    if (!s[0])
                        row.back() = static_cast<unsigned char>(row.back() | (0x80 >> (x % 8)));
                } else {
                    row.push_back(eight(s[0]));
                }
                break;
            // The alpha sample is dropped; s still moves on by both channels.
            case 4: row.push_back(eight(s[0])); break;
            case 3: row.push_back(static_cast<unsigned char>(s[0])); break;
            case 2: {
                // The key is compared with the full samples, before 16 bits are cut to 8. Colours
                // that differ only in their low bytes must not both turn transparent.
                const bool keyed = layout.key && s[0] == layout.keyRed && s[1] == layout.keyGreen && s[2] == layout.keyBlue;
                // RGB rows have four bytes a pixel even without a key; the fourth is then 255.
                row.insert(row.end(), {eight(s[0]), eight(s[1]), eight(s[2]), static_cast<unsigned char>(keyed ? 0 : 255)});
                break;
            }
            default: row.insert(row.end(), {eight(s[0]), eight(s[1]), eight(s[2]), eight(s[3])}); break;
            }
        }
        rows.push_back(row);
    }
    return rows;
}

class PngTest : public CodecFixture {
protected:
    std::string png(const PngLayout& layout) { return write(".png", writePng(layout)); }
};

TEST_F(PngTest, EveryColourTypeAndDepthReadsAsLibpngGivesIt)
{
    struct Case {
        int colourType, depth, kind, dataType, bits;
    };
    // bits is what the frame reports, not the size of a pixel in the row. RGB reports 24 with four
    // bytes delivered, and a 1-bit palette reports 1 with one byte per index. Grey of 2, 4 and 16
    // bits is delivered and reported as 8.
    const Case cases[] = {
        {0, 1, 4, 0, 1},  {0, 2, 3, 1, 8},  {0, 4, 3, 1, 8},  {0, 8, 3, 1, 8},  {0, 16, 3, 1, 8},
        {4, 8, 3, 1, 8},  {4, 16, 3, 1, 8}, {2, 8, 1, 3, 24}, {2, 16, 1, 3, 24}, {6, 8, 1, 3, 32},
        {6, 16, 1, 3, 32}, {3, 1, 2, 1, 1}, {3, 2, 2, 1, 2},  {3, 4, 2, 1, 4},  {3, 8, 2, 1, 8},
    };
    for (const Case& c : cases) {
        for (bool interlace : {false, true}) {
            // The seed ignores interlace, so both passes store the same samples and must deliver
            // the same rows. At 13 by 11 neither side is a multiple of 8, which leaves partial
            // bytes and uneven interlace passes.
            PngLayout layout = randomLayout(c.colourType, c.depth, 13, 11, static_cast<unsigned>(c.colourType * 100 + c.depth));
            layout.interlace = interlace;
            const std::string path = png(layout);
            ImageFormatCodec* codec = nullptr;
            ASSERT_EQ(FileReadDescriptor::identifyFile(localFile(path), codec), Readable);
            ASSERT_EQ(codec, &codecs.png);
            const Opened opened = open(codecs.png, path);
            ASSERT_NE(opened.frame, nullptr);
            EXPECT_EQ(opened.file->frameCount(), 1);
            // A PNG has a single frame, so index 1 gives null.
            EXPECT_EQ(opened.file->openFrame(1), nullptr);
            EXPECT_EQ(opened.frame->kind(), c.kind) << c.colourType << "/" << c.depth;
            EXPECT_EQ(opened.frame->dataType(), c.dataType);
            EXPECT_EQ(opened.frame->bitsPerPixel(), c.bits) << c.colourType << "/" << c.depth;
            const std::vector<Bytes> rows = iteratorRows(*opened.frame);
            EXPECT_EQ(rows, expectedRows(layout)) << c.colourType << "/" << c.depth << " interlace " << interlace;
            // A second pass reads the file again.
            EXPECT_EQ(iteratorRows(*opened.frame), rows);
            if (c.colourType == 3) {
                EXPECT_EQ(opened.frame->paletteSize(), 1 << c.depth);
                // Room for the largest table, 256 entries of three bytes.
                unsigned char rgb[3 * 256];
                opened.frame->palette(2, rgb);
                // rgb[3] to rgb[5] are entry 1, which randomLayout made 3, 5, 254.
                EXPECT_EQ(rgb[3], 3);
                EXPECT_EQ(rgb[5], 254);
            }
        }
    }
}

TEST_F(PngTest, EightBitRowsEqualLibpngsSimplifiedRead)
{
    for (int colourType : {0, 2, 6}) {
        const PngLayout layout = randomLayout(colourType, 8, 31, 7, 77);
        const Bytes file = writePng(layout);
        // RGB is compared as four channels, because its rows carry a fourth byte as well.
        const int channels = colourType == 0 ? 1 : 4;
        // Here libpng supplies the reference itself, so a mistake shared by expectedRows and the
        // codec would show.
        const Bytes reference = readPngSimplified(file, channels);
        FileReadDescriptor image(localFile(write(".png", file)));
        Bytes mine;
        for (const Bytes& row : rowsOf(image, static_cast<std::size_t>(31 * channels)))
            mine.insert(mine.end(), row.begin(), row.end());
        EXPECT_EQ(mine, reference) << colourType;
    }
}

// Grey with alpha is grey alone by default; asked for its alpha, it is RGBA
// (at 8 bits as libpng's simplified read gives it), with an alpha-channel property, and
// a descriptor keeps asking across closing and copying.
TEST_F(PngTest, GreyWithAlphaGivesRgbaWhenAskedForItsAlpha)
{
    for (const int depth : {8, 16}) {
        for (const bool interlace : {false, true}) {
            SCOPED_TRACE(std::to_string(depth) + (interlace ? " interlaced" : ""));
            PngLayout layout = randomLayout(4, depth, 13, 5, static_cast<unsigned>(depth));
            layout.interlace = interlace;
            const Bytes file = writePng(layout);
            const std::string path = write(".png", file);
            Opened opened = open(codecs.png, path);
            ASSERT_TRUE(opened.frame);
            // As long as alpha has not been asked for, the frame does not offer it as a property.
            EXPECT_EQ(std::unique_ptr<FormatCodecPropertyInterface>(opened.frame->propertyById(6)), nullptr);
            // From here on the same frame describes itself differently: kind 1 and 32 bits instead
            // of one grey byte a pixel. The call comes before the rows are read.
            ASSERT_TRUE(opened.frame->deliverAlpha());
            EXPECT_EQ(opened.frame->kind(), 1);
            EXPECT_EQ(opened.frame->dataType(), 3);
            EXPECT_EQ(opened.frame->bitsPerPixel(), 32);
            std::unique_ptr<FormatCodecPropertyInterface> property(opened.frame->propertyById(6));
            auto* alpha = dynamic_cast<FormatCodecTransparency*>(property.get());
            ASSERT_NE(alpha, nullptr);
            EXPECT_EQ(alpha->kind(), 0);
            // Grey three times, then alpha (the high bytes of 16-bit samples).
            Bytes reference;
            // Samples lie in pairs, grey and then alpha.
            for (std::size_t i = 0; i + 1 < layout.samples.size(); i += 2) {
                const auto grey = static_cast<unsigned char>(depth == 16 ? layout.samples[i] >> 8 : layout.samples[i]);
                const auto a = static_cast<unsigned char>(depth == 16 ? layout.samples[i + 1] >> 8 : layout.samples[i + 1]);
                reference.insert(reference.end(), {grey, grey, grey, a});
            }
            // Only the 8-bit reference is held against libpng; for 16 bits the high bytes taken
            // above are the rule.
            if (depth == 8) {
                EXPECT_EQ(reference, readPngSimplified(file, 4));
            }
            Bytes rows;
            for (const Bytes& row : iteratorRows(*opened.frame))
                rows.insert(rows.end(), row.begin(), row.end());
            EXPECT_EQ(rows, reference);

            FileReadDescriptor image(localFile(path));
            ASSERT_TRUE(image.deliverAlpha());
            ASSERT_TRUE(image.dataModel());
            EXPECT_EQ(image.dataModel()->modelKind(), 1);
            EXPECT_EQ(image.dataModel()->bitsUsedPerPixel(), 32);
            // Closed before it is copied, so neither descriptor can answer from an open file. Both
            // must open it again and still give four bytes a pixel.
            image.close();
            FileReadDescriptor copy(image);
            for (FileReadDescriptor* descriptor : {&image, &copy}) {
                Bytes delivered;
                for (const Bytes& row : rowsOf(*descriptor, 13 * 4))
                    delivered.insert(delivered.end(), row.begin(), row.end());
                EXPECT_EQ(delivered, reference);
            }
        }
    }
    // Nothing else is changed by asking.
    Opened rgb = open(codecs.png, png(randomLayout(2, 8, 3, 2, 1)));
    // Plain RGB has no alpha to deliver: the call answers false and the frame still reports 24
    // bits.
    EXPECT_FALSE(rgb.frame->deliverAlpha());
    EXPECT_EQ(rgb.frame->bitsPerPixel(), 24);
}

TEST_F(PngTest, TransparencyKeys)
{
    // RGB with a key: alpha in the fourth byte, 24 bits reported.
    PngLayout rgb = randomLayout(2, 8, 4, 2, 3);
    // The first pixel is set to the key's colour, because random samples might never hit it.
    rgb.samples[0] = 10, rgb.samples[1] = 20, rgb.samples[2] = 30;
    rgb.key = true, rgb.keyRed = 10, rgb.keyGreen = 20, rgb.keyBlue = 30;
    Opened opened = open(codecs.png, png(rgb));
    EXPECT_EQ(opened.frame->bitsPerPixel(), 24);
    const std::vector<Bytes> rows = iteratorRows(*opened.frame);
    EXPECT_EQ(rows, expectedRows(rgb));
    EXPECT_EQ(rows[0][3], 0);
    std::unique_ptr<FormatCodecPropertyInterface> property(opened.frame->propertyById(6));
    // A cast to a reference throws std::bad_cast if the property is of another class, which fails
    // the test on the spot.
    auto& transparency = dynamic_cast<FormatCodecTransparency&>(*property);
    EXPECT_EQ(transparency.kind(), 3);
    EXPECT_EQ(transparency.entryCount(), 1);

    // Grey of 2 bits with a key: one expanded byte a pixel, the key a property.
    PngLayout grey = randomLayout(0, 2, 9, 3, 4);
    // Keyed grey has no alpha byte in its rows. expectedRows ignores the key too, so the
    // transparency is found only through the property.
    grey.key = true, grey.keyGray = 2;
    // property still holds the RGB file's object while opened is replaced here, and lets go of it
    // at the reset below. A property must therefore survive the frame it came from.
    opened = open(codecs.png, png(grey));
    EXPECT_EQ(opened.frame->kind(), 3);
    EXPECT_EQ(iteratorRows(*opened.frame), expectedRows(grey));
    property.reset(opened.frame->propertyById(6));
    auto& greyKey = dynamic_cast<PngTransparency&>(*property);
    EXPECT_EQ(greyKey.kind(), 2);

    // A 16-bit grey key of 0x1234 marks entry 0x12.
    PngLayout wide = randomLayout(0, 16, 2, 2, 5);
    wide.key = true, wide.keyGray = 0x1234;
    opened = open(codecs.png, png(wide));
    const std::unique_ptr<FormatCodecPropertySetIterator> set(opened.frame->properties());
    set->reset();
    // Unlike the results of propertyById, what current returns is not given to an owner here; the
    // iterator is kept alive while it is used.
    auto* key = dynamic_cast<PngTransparency*>(set->current());
    ASSERT_NE(key, nullptr);
    unsigned char alphas[256];
    ASSERT_TRUE(key->greyAlphas(alphas));
    EXPECT_EQ(alphas[0x12], 0);
    // The neighbouring entry stays opaque: only the key's high byte is marked.
    EXPECT_EQ(alphas[0x13], 255);

    // A palette's alphas.
    PngLayout palette = randomLayout(3, 4, 5, 5, 6);
    // Alphas for two of the sixteen entries. The remaining ones must read as 255, as PNG lays down
    // for a short list.
    palette.paletteAlpha = {0, 128};
    opened = open(codecs.png, png(palette));
    property.reset(opened.frame->propertyById(6));
    auto& paletteAlphas = dynamic_cast<FormatCodecTransparency&>(*property);
    ASSERT_TRUE(paletteAlphas.paletteAlphas(alphas));
    EXPECT_EQ(alphas[0], 0);
    EXPECT_EQ(alphas[1], 128);
    EXPECT_EQ(alphas[2], 255);
}

TEST_F(PngTest, ChunkProperties)
{
    PngLayout layout = randomLayout(2, 8, 3, 3, 8);
    // PNG counts pixels per metre. 3780 per metre is 37.8 per centimetre, the value expected below
    // with unit 1.
    layout.phys = true, layout.physX = 3780, layout.physY = 3780, layout.physUnit = 1;
    // Keywords are case-sensitive, so "comment" is not the known keyword "Comment" and must not
    // appear among the comments collected below. The two real ones keep their order.
    layout.texts = {{"Comment", "first"}, {"comment", "lower"}, {"Comment", "second"}, {"Title", "t"}};
    layout.background = true, layout.backgroundRed = 1, layout.backgroundGreen = 2, layout.backgroundBlue = 3;
    layout.significantGray = 0;
    const Opened opened = open(codecs.png, png(layout));
    std::unique_ptr<FormatCodecPropertyInterface> density(opened.frame->propertyById(3));
    ASSERT_NE(density, nullptr);
    double x = 0, y = 0;
    int unit = 0;
    auto& d = dynamic_cast<FormatCodecDensity&>(*density);
    d.resolution(x, y);
    d.unit(unit);
    EXPECT_DOUBLE_EQ(x, 37.8);
    EXPECT_DOUBLE_EQ(y, 37.8);
    EXPECT_EQ(unit, 1);
    std::unique_ptr<FormatCodecPropertyInterface> colour(opened.frame->propertyById(8));
    ImagePixel pixel;
    dynamic_cast<FormatCodecColorProperty&>(*colour).color(pixel);
    EXPECT_EQ(pixel.type, 8);
    EXPECT_EQ(pixel.value[0], 1);
    EXPECT_EQ(pixel.value[2], 3);

    const std::unique_ptr<FormatCodecPropertySetIterator> set(opened.frame->properties());
    std::vector<std::string> comments;
    int titles = 0;
    // The walk starts with reset, and next is called only while atEnd is false.
    for (set->reset(); !set->atEnd(); set->next()) {
        if (auto* text = dynamic_cast<PngText*>(set->current())) {
            StringBuffer value;
            text->value(value);
            // Keyword 9 is "Comment" and 0 is "Title".
            if (text->keywordIndex() == 9)
                comments.push_back(toUtf8(value));
            titles += text->keywordIndex() == 0;
        }
    }
    EXPECT_EQ(comments, (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(titles, 1);

    // An id or a name the file has nothing for gives null, not an empty property.
    EXPECT_EQ(opened.frame->propertyById(4), nullptr);
    EXPECT_EQ(opened.frame->propertyByName(utf16Buffer("nothing")), nullptr);
}

TEST_F(PngTest, TruncatedFilesThrowCorruptImageFile)
{
    const Bytes file = writePng(randomLayout(2, 8, 64, 64, 9));
    // Cut in the header: construction throws.
    auto early = caught<FormatCodecException>([&] { open(codecs.png, write(".png", Bytes(file.begin(), file.begin() + 20))); });
    // 20 bytes hold the 8-byte signature and 12 of the 25 bytes of the header chunk, so no frame
    // can be described and opening itself must fail.
    ASSERT_NE(early, nullptr);
    EXPECT_EQ(early->code(), 8);
    EXPECT_EQ(toUtf8(early->message()), "Corrupt image file");
    // Cut in the image data: rows throw.
    for (bool interlace : {false, true}) {
        PngLayout layout = randomLayout(2, 8, 64, 64, 9);
        layout.interlace = interlace;
        const Bytes whole = writePng(layout);
        // Half of the file keeps the header whole. Random samples hardly compress, so the cut
        // falls well inside the image data.
        const std::string path = write(".png", Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / 2)));
        // Identifying looks no further than what is still intact, so the file counts as readable
        // and the frame opens. The damage appears only when rows are read.
        EXPECT_EQ(codecs.png.identify(localFile(path), nullptr), Readable);
        const Opened opened = open(codecs.png, path);
        ASSERT_NE(opened.frame, nullptr);
        auto late = caught<FormatCodecException>([&] { iteratorRows(*opened.frame); });
        ASSERT_NE(late, nullptr);
        EXPECT_EQ(late->code(), 8);
        // Through a descriptor: the provider fails whole, at its first rows.
        FileReadDescriptor image(localFile(path));
        auto provided = caught<FormatCodecException>([&] { rowsOf(image, 4); });
        ASSERT_NE(provided, nullptr);
        EXPECT_EQ(provided->code(), 8);
    }
    // The readers are out of scope by now, including the one whose opening threw. A count above 0
    // would mean that an exception left a file open.
    EXPECT_EQ(CodecFile::openCount(), 0);
}

TEST_F(PngTest, IdentifyAnswers)
{
    Bytes file = writePng(randomLayout(0, 8, 2, 2, 1));
    EXPECT_EQ(codecs.png.identify(localFile(write(".png", file)), nullptr), Readable);
    Bytes variant = file;
    // Byte 26 follows the signature (8), chunk length and type (8), width and height (8), depth
    // and colour type. The header's CRC is not redone, so it is wrong as well. The expected answer
    // thus also fixes the order: the unsupported method is reported ahead of the bad CRC.
    variant[26] = 1; // compression method
    EXPECT_EQ(codecs.png.identify(localFile(write(".png", variant)), nullptr), UnsupportedVariant);
    Bytes damaged = file;
    damaged[30] ^= 0xFF; // the header's CRC
    EXPECT_EQ(codecs.png.identify(localFile(write(".png", damaged)), nullptr), Damaged);
    // The signature alone is enough to claim the file as PNG, so the answer is Damaged and not
    // NotRecognised.
    EXPECT_EQ(codecs.png.identify(localFile(write(".png", Bytes(file.begin(), file.begin() + 8))), nullptr), Damaged);
    // This changes file itself and so has to come last; the cases above copy it while it is still
    // intact.
    file[0] = 0;
    EXPECT_EQ(codecs.png.identify(localFile(write(".png", file)), nullptr), NotRecognised);
}

TEST_F(PngTest, StreamReader)
{
    const PngLayout layout = randomLayout(6, 8, 5, 4, 12);
    // The stream lives on the stack outside the reader's scope. The reader closes it but must not
    // delete it, and the counters are read after the reader is gone.
    MemoryStream stream(writePng(layout));
    stream.setMode(1);
    {
        std::unique_ptr<ReadImageFileInterface> read(codecs.png.openStreamReader(&stream));
        ASSERT_EQ(read->isOpen(), 1);
        std::unique_ptr<ReadImageFileFrameInterface> frame(read->openFrame(0));
        EXPECT_EQ(iteratorRows(*frame), expectedRows(layout));
        EXPECT_EQ(iteratorRows(*frame), expectedRows(layout));
        // The first pass reads straight on and the second has to start over, so two passes make
        // exactly one rewind.
        EXPECT_EQ(stream.rewinds, 1);
    }
    // Closing comes with the end of the reader, and just once.
    EXPECT_EQ(stream.closes, 1);
}

TEST_F(PngTest, WholeImageBufferObeysTheLimit)
{
    PngLayout layout = randomLayout(2, 8, 300, 300, 2);
    // Interlaced rows are complete only after the last pass, so the whole image must be held in
    // memory.
    layout.interlace = true;
    const std::string path = png(layout);
    // 120000 bytes, a third of the 300 * 4 * 300 = 360000 the image takes.
    setBufferLimit(300 * 4 * 100);
    Opened opened = open(codecs.png, path);
    // Over the limit the answer is null, not an exception.
    EXPECT_EQ(opened.frame->createRowIterator(), nullptr);
    setBufferLimit(std::int64_t{1} << 30);
    // The same frame works once the limit is raised, so the refusal left nothing behind in it.
    std::unique_ptr<RowIteratorInterface> rows(opened.frame->createRowIterator());
    EXPECT_NE(rows, nullptr);
}

// Stores a property into a fresh write structure and reads back pHYs.
template <class Apply>
bool storedPhys(Apply apply, png_uint_32& x, png_uint_32& y, int& unit)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    bool stored = false;
    // libpng reports errors by jumping back to this point with a nonzero value. The block is then
    // left, stored stays false, and the structures are still destroyed below.
    if (!setjmp(png_jmpbuf(png))) {
        png_set_IHDR(png, info, 1, 1, 8, PNG_COLOR_TYPE_GRAY, 0, 0, 0);
        apply(png, info);
        // With no pHYs chunk libpng returns 0 and leaves x, y and unit as the caller set them.
        stored = png_get_pHYs(png, info, &x, &y, &unit) != 0;
    }
    png_destroy_write_struct(&png, &info);
    return stored;
}

// Applies a grey significant-bits value to a fresh 8-bit grey header and tells whether libpng then
// holds an sBIT. Errors take the same jump as in storedPhys.
bool storedSignificantBits(int bits)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    PngGraySignificantBits significant;
    significant.setValue(bits);
    bool stored = false;
    if (!setjmp(png_jmpbuf(png))) {
        png_set_IHDR(png, info, 1, 1, 8, PNG_COLOR_TYPE_GRAY, 0, 0, 0);
        significant.applyTo(png, info);
        // libpng points this into info, so it is valid only until the structures are destroyed;
        // just the yes or no leaves the function.
        png_color_8p read = nullptr;
        stored = png_get_sBIT(png, info, &read) != 0;
    }
    png_destroy_write_struct(&png, &info);
    return stored;
}

TEST(PngProperties, DensityIntoPhys)
{
    struct Case {
        double x, y;
        int unit;
        bool stored;
        png_uint_32 px, py;
        int pngUnit;
    };
    // Unit 1 is per centimetre and is stored per metre: 37.8 becomes 3780. Unit 2 is per inch: 300
    // / 0.0254 is 11811. Without a unit, 1 and 2 are stored as 1000 and 2000, since only their
    // ratio counts. Zero, negative values and values too large for 32 bits, such as 1e300, store
    // nothing.
    const Case cases[] = {
        {37.8, 37.8, 1, true, 3780, 3780, 1}, {1, 2, 0, true, 1000, 2000, 0}, {3, 40, 0, true, 3000, 4000, 0},
        {0, 2, 0, false, 0, 0, 0},            {-1, 5, 0, false, 0, 0, 0},     {300, 300, 2, true, 11811, 11811, 1},
        {1e300, 1, 1, false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        PngDensity density;
        density.setResolution(c.x, c.y);
        density.setUnit(c.unit);
        png_uint_32 x = 0, y = 0;
        int unit = -1;
        EXPECT_EQ(storedPhys([&](png_structp png, png_infop info) { density.applyTo(png, info); }, x, y, unit), c.stored)
            << c.x;
        // When nothing is stored, x, y and unit keep their starting values and say nothing about
        // the property.
        if (c.stored) {
            EXPECT_EQ(x, c.px) << c.x;
            EXPECT_EQ(y, c.py);
            EXPECT_EQ(unit, c.pngUnit);
        }
    }
}

TEST(PngProperties, WriterDefaultsAndNames)
{
    // The constructor takes a level and choice() gives an index: level 9 is choice 4 and level 5
    // is choice 3. The default choice is 3 whatever level was passed.
    PngCompression compression(9);
    EXPECT_EQ(compression.choice(), 4);
    EXPECT_EQ(compression.defaultChoice(), 3);
    EXPECT_EQ(compression.id(), 2);
    PngCompression other(5);
    EXPECT_EQ(other.choice(), 3);
    // Built from a PNG colour type, which is not the number kind() returns: palette 3 gives 1, RGB
    // 2 gives 3 and grey 0 gives 2. The keyed files in TransparencyKeys show the same kinds.
    PngTransparency palette(3);
    EXPECT_EQ(palette.kind(), 1);
    EXPECT_EQ(PngTransparency(2).kind(), 3);
    EXPECT_EQ(PngTransparency(0).kind(), 2);
    PngSRGB srgb;
    srgb.setChoice(2);
    EXPECT_EQ(srgb.intent(), 2);
    // A histogram made without an argument answers -1, one made with true answers 1.
    EXPECT_EQ(PngHistogram().secondInteger(), -1);
    EXPECT_EQ(PngHistogram(true).secondInteger(), 1);
    EXPECT_EQ(PngText(AsciiStringBuffer("x"), 2, 9).pngNumber(), 14);
    EXPECT_EQ(PngText(AsciiStringBuffer("x"), 2, 10).name().byteLength(), 0);

    // Every lookup fills a cleared buffer, id 2 included.
    StringBuffer name = utf16Buffer("stale");
    genericPropertyName(2, name);
    EXPECT_EQ(name.byteLength(), 1);
    name = utf16Buffer("stale");
    genericPropertyName(5, name);
    EXPECT_EQ(name.byteLength(), 1);
    // An id without a name is reported by the return value, so callers should test it before using
    // the buffer.
    EXPECT_FALSE(pngPropertyName(17, name));
    EXPECT_STREQ(pngTextKeyword(4), "Creation Time");

    // A grey significant-bits value of 4 stores no sBIT.
    EXPECT_FALSE(storedSignificantBits(4));
    // The very next value is stored, which shows that the refusal of 4 is not a general one.
    EXPECT_TRUE(storedSignificantBits(5));
}

} // namespace
