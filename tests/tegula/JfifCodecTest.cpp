/*
 * Compares the JFIF codec with libjpeg itself. Files are made or decoded directly with the
 * library, and the codec must give the same pixels when reading and the same bytes when writing at
 * equal settings. Further tests cover damaged data, CMYK, density, comments, the Exif orientation,
 * buffers of odd sizes and the rules for replacing a target file. Reading goes from codec to file
 * to frame to row iterator, with start before the rows and nextRow after each. Several tests end
 * by checking that no codec file is left open, which holds once the objects of their inner scopes
 * are gone.
 */
#include "tegula/codecs/JfifCodec.h"

#include "tegula/platform/CodecFile.h"
#include "tegula/platform/CodecText.h"
#include "tests/tegula/support/CodecFixture.h"
#include "tests/tegula/support/CodecLibraries.h"
#include "tests/tegula/support/MemoryRows.h"
#include "tests/tegula/support/MemoryStream.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <random>

using namespace Tegula;
using namespace TegulaTest;

namespace {

// A smooth picture with some noise, so the coding has something to do.
JpegLayout picture(int width, int height, int components, unsigned seed = 1)
{
    // The seed fixes the noise, so equal arguments give equal samples in each run. The slope lies
    // between 0 and 240 and the noise adds at most 15, which reaches 255 and no further.
    std::mt19937 random(seed);
    JpegLayout layout;
    layout.width = width;
    layout.height = height;
    layout.components = components;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < components; ++c)
                layout.samples.push_back(static_cast<unsigned char>(
                    std::min(255, std::abs((x * 7 + y * 3 + c * 60) % 480 - 240) + static_cast<int>(random() % 16))));
    return layout;
}

// Puts the rows end to end without padding, so a whole image can be compared with libjpeg's output
// in one step.
Bytes joined(const std::vector<Bytes>& rows)
{
    Bytes out;
    for (const Bytes& row : rows)
        out.insert(out.end(), row.begin(), row.end());
    return out;
}

// The fast transform is the default because the codec is expected to use it up to quality 90;
// finer files must name the method.
Bytes directRgba(const Bytes& jpeg, int dctMethod = JDCT_IFAST)
{
    return readJpegRgba(jpeg, dctMethod);
}

// Looks at byte pairs and does not walk the segments. Coded scan data has a 0 stuffed after an FF
// byte, so a frame marker such as C2 cannot turn up there by chance.
bool hasMarker(const Bytes& jpeg, unsigned char marker)
{
    for (std::size_t i = 0; i + 1 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == marker)
            return true;
    return false;
}

class JfifTest : public CodecFixture {
protected:
    std::string jpeg(const Bytes& bytes) { return write(".jpg", bytes); }
};

TEST_F(JfifTest, RowsAreTheLibrarysOwnDecode)
{
    struct Case {
        const char* name;
        JpegLayout layout;
        // The expected model kind: 1 for colour, with four bytes per pixel, 3 for grey, with one.
        int kind;
    };
    JpegLayout progressive = picture(37, 10, 3, 2);
    progressive.progressive = true;
    JpegLayout restarts = picture(64, 33, 3, 3);
    restarts.restartRows = 1;
    const Case cases[] = {{"ycbcr", picture(37, 10, 3), 1}, {"grey", picture(19, 3, 1), 3},
                          {"progressive", progressive, 1}, {"restart markers", restarts, 1}};
    for (const Case& c : cases) {
        const Bytes file = writeJpeg(c.layout);
        ASSERT_FALSE(file.empty()) << c.name;
        const std::string path = jpeg(file);
        ImageFormatCodec* codec = nullptr;
        ASSERT_EQ(FileReadDescriptor::identifyFile(localFile(path), codec), Readable) << c.name;
        ASSERT_EQ(codec, &codecs.jfif);
        FileReadDescriptor image(localFile(path));
        ASSERT_NE(image.dataModel(), nullptr);
        EXPECT_EQ(image.dataModel()->modelKind(), c.kind) << c.name;
        // The bytes of a whole row despite the name: 37 colour pixels take 148.
        const std::size_t pixelBytes = static_cast<std::size_t>(c.layout.width * (c.kind == 1 ? 4 : 1));
        int components = 0;
        const Bytes expected = c.kind == 1 ? directRgba(file) : readJpegDirect(file, JCS_GRAYSCALE, JDCT_IFAST, components);
        EXPECT_EQ(joined(rowsOf(image, pixelBytes)), expected) << c.name;
        const Opened opened = open(codecs.jfif, path);
        // Colour reports 24 bits although its rows carry a fourth byte per pixel.
        EXPECT_EQ(opened.frame->bitsPerPixel(), c.kind == 1 ? 24 : 8);
        // A second iterator starts again at the first row.
        EXPECT_EQ(joined(iteratorRows(*opened.frame)), expected) << c.name;
        EXPECT_EQ(joined(iteratorRows(*opened.frame)), expected) << c.name;
    }
    // Checked after the loop, whose scope has closed the descriptor and the frame of each case by
    // then.
    EXPECT_EQ(CodecFile::openCount(), 0);
}

TEST_F(JfifTest, FineQuantisationTakesTheAccurateTransform)
{
    // The fast transform is off by up to 243 levels at quality 100; above
    // quality 90 the accurate one decodes, at 90 and below the fast one.
    const struct {
        int quality;
        int method;
    } rows[] = {{75, JDCT_IFAST}, {90, JDCT_IFAST}, {91, JDCT_ISLOW}, {98, JDCT_ISLOW}, {100, JDCT_ISLOW}};
    // 90 and 91 sit on either side of the switch, so a limit moved by one is caught.
    for (const auto& row : rows) {
        JpegLayout layout = picture(40, 24, 3, 9);
        layout.quality = row.quality;
        const Bytes file = writeJpeg(layout);
        const Opened opened = open(codecs.jfif, jpeg(file));
        const Bytes decoded = joined(iteratorRows(*opened.frame));
        EXPECT_EQ(decoded, directRgba(file, row.method)) << row.quality;
        if (row.quality == 100) {
            // Shows that the two transforms really differ on this picture; if they gave the same
            // pixels, the comparison above would prove nothing about the choice.
            EXPECT_NE(decoded, directRgba(file, JDCT_IFAST));
        }
    }
}

TEST_F(JfifTest, DataCutInTheScanIsToldByTheFrame)
{
    const Bytes whole = writeJpeg(picture(64, 48, 3, 4));
    for (const bool cut : {false, true}) {
        const Bytes file = cut ? Bytes(whole.begin(), whole.begin() + static_cast<long>(whole.size() / 2)) : whole;
        const Opened opened = open(codecs.jfif, jpeg(file));
        // Opening reads the header and not the scan, so nothing is known about the cut until rows
        // have been decoded.
        EXPECT_FALSE(opened.frame->dataEndedEarly());
        EXPECT_EQ(iteratorRows(*opened.frame).size(), 48u) << cut; // every row, the rest filled
        EXPECT_EQ(opened.frame->dataEndedEarly(), cut);
    }
}

TEST_F(JfifTest, YcckAndCmykByTheFormula)
{
    // Both Adobe forms come from libjpeg as inverted CMYK, made RGB here.
    for (const bool isYcck : {true, false}) {
        JpegLayout layout = picture(16, 8, 4, isYcck ? 5 : 6);
        layout.ycck = isYcck;
        // JFIF covers grey and YCbCr. With four components the Adobe marker has to tell the colour
        // form.
        layout.writeJfifHeader = false;
        const Bytes file = writeJpeg(layout);
        int components = 0;
        const Bytes cmyk = readJpegDirect(file, JCS_CMYK, JDCT_IFAST, components);
        ASSERT_EQ(components, 4);
        Bytes expected;
        for (std::size_t i = 0; i + 3 < cmyk.size(); i += 4) {
            // Inverted values count 255 as no ink. A stored cyan of 55 and black of 205 mean 200
            // and 50 of ink, and the formula gives 255 * (55 / 255) * (205 / 255) = 44.2, so red
            // is 44.
            const double k = (255 - cmyk[i + 3]) / 255.0;
            for (int c = 0; c < 3; ++c) {
                const double v = (255 - cmyk[i + static_cast<std::size_t>(c)]) / 255.0;
                expected.push_back(static_cast<unsigned char>(255 * (1 - v * (1 - k) - k) + 0.5));
            }
            // The fourth byte is always opaque and takes nothing from the black channel.
            expected.push_back(0xFF);
        }
        const Opened opened = open(codecs.jfif, jpeg(file));
        EXPECT_EQ(opened.frame->kind(), 1) << isYcck;
        EXPECT_EQ(opened.frame->bitsPerPixel(), 24) << isYcck;
        EXPECT_STREQ(opened.frame->storedColourSpace(), isYcck ? "YCCK" : "CMYK");
        EXPECT_EQ(joined(iteratorRows(*opened.frame)), expected) << isYcck;
    }
    // Colour stored as RGB or YCbCr is what the rows are: nothing to tell.
    const Opened plain = open(codecs.jfif, jpeg(writeJpeg(picture(8, 8, 3))));
    EXPECT_EQ(plain.frame->storedColourSpace(), nullptr);
}

TEST_F(JfifTest, DensityAndComments)
{
    JpegLayout neutral = picture(8, 8, 1);
    const Opened none = open(codecs.jfif, jpeg(writeJpeg(neutral)));
    // Without a density set in the layout there must be no density property, not one with made-up
    // numbers.
    EXPECT_EQ(none.frame->propertyById(3), nullptr);

    JpegLayout inch = picture(8, 8, 1);
    inch.densityUnit = 1, inch.densityX = 300, inch.densityY = 300;
    // The length is given because a plain literal would end at the embedded zero. The comment must
    // come back with all 7 bytes.
    inch.comments = {"first", std::string("se\0cond", 7)};
    const Opened opened = open(codecs.jfif, jpeg(writeJpeg(inch)));
    std::unique_ptr<FormatCodecPropertyInterface> density(opened.frame->propertyById(3));
    ASSERT_NE(density, nullptr);
    double x = 0, y = 0;
    int unit = 0;
    dynamic_cast<FormatCodecDensity&>(*density).resolution(x, y);
    dynamic_cast<FormatCodecDensity&>(*density).unit(unit);
    EXPECT_EQ(x, 300);
    EXPECT_EQ(y, 300);
    // JFIF's unit 1, dots per inch, is unit 2 in the codec's own numbering.
    EXPECT_EQ(unit, 2);
    const std::unique_ptr<FormatCodecPropertySetIterator> set(opened.frame->properties());
    std::vector<std::string> comments;
    // The set also holds other properties, such as the density; the cast picks out the comments
    // and keeps their order.
    for (set->reset(); !set->atEnd(); set->next())
        if (auto* comment = dynamic_cast<JfifComment*>(set->current())) {
            StringBuffer value;
            comment->value(value);
            // Built from pointer and length, since the value may contain zeros.
            comments.emplace_back(reinterpret_cast<const char*>(value.data()), static_cast<std::size_t>(value.byteLength()));
            EXPECT_EQ(comment->maxLength(), 65500);
        }
    EXPECT_EQ(comments, (std::vector<std::string>{"first", std::string("se\0cond", 7)}));
}

// The Exif orientation turns the frame: the eight values as the frame's
// codes (rows as stored, mirrored, upside down, turned by half; then the
// four that exchange width and height), anything malformed as none; only
// the first Exif segment is read.
TEST_F(JfifTest, TheExifOrientationIsTheFramesOrientation)
{
    const Bytes plain = writeJpeg(picture(16, 8, 1));
    struct Case {
        const char* name;
        Bytes exif;
        int orientation;
        Bytes later = {}; // an APP1 segment after the first
    };
    std::vector<Case> cases;
    // Indexed by the Exif value, with place 0 unused. Exif 3, turned by half, is code 3, while
    // Exif 4, upside down, is code 2, so the two lists do not run in step.
    const int codes[9] = {0, 0, 1, 3, 2, 4, 5, 7, 6};
    for (std::uint32_t value = 1; value <= 8; ++value)
        cases.push_back({"little-endian", exifOf(false, {{0x0112, 3, 1, value}}), codes[value]});
    cases.push_back({"big-endian, turned clockwise", exifOf(true, {{0x0112, 3, 1, 6}}), 5});
    cases.push_back({"after another tag", exifOf(false, {{0x010F, 2, 4, 0}, {0x0112, 3, 1, 8}}), 6});
    cases.push_back({"a value past 8", exifOf(false, {{0x0112, 3, 1, 9}}), 0});
    // The tag must be a SHORT, type 3, with a count of 1; type 4 or a count of 2 leaves the frame
    // as stored.
    cases.push_back({"a LONG", exifOf(false, {{0x0112, 4, 1, 6}}), 0});
    cases.push_back({"two values", exifOf(false, {{0x0112, 3, 2, 6}}), 0});
    cases.push_back({"a directory past the end", exifOf(false, {{0x0112, 3, 1, 6}}, 4000), 0});
    Bytes cut = exifOf(false, {{0x0112, 3, 1, 6}});
    cut.resize(cut.size() - 8);
    cases.push_back({"an entry cut short", cut, 0});
    Bytes other = exifOf(false, {{0x0112, 3, 1, 6}});
    // Turns the leading "Exif" into "Exig", so the segment has a valid directory but the wrong
    // name.
    other[3] = 'g';
    cases.push_back({"not Exif", other, 0});
    Bytes version = exifOf(false, {{0x0112, 3, 1, 6}});
    // Byte 8 follows the six bytes of the Exif name and the two of the byte order mark. It is the
    // low byte of the 42 that a TIFF header must carry.
    version[8] = 43;
    cases.push_back({"not 42", version, 0});
    cases.push_back({"no segment", {}, 0});
    cases.push_back({"a later Exif segment", exifOf(false, {{0x010F, 2, 4, 0}}), 0, exifOf(false, {{0x0112, 3, 1, 6}})});
    // A foreign APP1 does not count as the first Exif segment, so the one after it is read and
    // gives 5.
    cases.push_back({"Exif after another APP1", other, 5, exifOf(false, {{0x0112, 3, 1, 6}})});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The later segment goes in first, so that the one inserted after it ends up ahead of it
        // in the file.
        const Bytes file = c.later.empty() ? plain : withSegment(plain, c.later);
        const Opened opened = open(codecs.jfif, jpeg(c.exif.empty() ? file : withSegment(file, c.exif)));
        ASSERT_NE(opened.frame, nullptr);
        EXPECT_EQ(opened.frame->orientation(), c.orientation);
        int height = 0, width = 0;
        opened.frame->size(height, width);
        // Also for the codes that exchange the sides: size keeps telling 16 by 8, and turning is
        // left to the user of the orientation.
        EXPECT_EQ(width, 16) << "the size as stored";
        EXPECT_EQ(height, 8);
    }
}

// A JPEG stored turned, its Exif orientation (2 to 8) saying so, is scaled
// as its picture stored upright is: widened by the nearest pixel's runs two
// and a half times (an even side, where the runs turned back differ) and
// by 1.7, reduced by it and by each filter, grey and colour. The turned
// files are an upright JPEG's coefficients moved; the upright picture is
// libjpeg's decode of each turned upright by the test, as a PNG.
TEST_F(JfifTest, ATurnedJpegIsScaledAsItsUprightPictureIs)
{
    // The stored rows of each scaled image: a row's padding is no pixel.
    const auto scaled = [](const std::string& path, double scale, int kernel) {
        FileReadDescriptor image(localFile(path));
        std::unique_ptr<RowProviderInterface> rows(image.scaledRowProvider(scale, kernel, false));
        // An empty result stands for failure. The check on wanted below keeps two failures from
        // comparing as equal.
        if (!rows)
            return std::vector<Bytes>();
        Size size;
        rows->size(size);
        return allRows(*rows, static_cast<std::size_t>(size.width) * (rows->dataModel().modelKind() == 1 ? 4 : 1));
    };
    for (const int components : {1, 3}) {
        SCOPED_TRACE(components == 1 ? "grey" : "colour");
        // Both sides are multiples of 16, so the picture is made of whole blocks and its
        // coefficients can be moved without loss.
        const Bytes upright = writeJpeg(uprightF(48, 32, components));
        for (int orientation = 2; orientation <= 8; ++orientation) {
            SCOPED_TRACE(orientation);
            const Bytes stored = turnedJpeg(upright, orientation);
            // Made from the turned file and not from the upright one, so both sides of the
            // comparison start from the same decoded pixels.
            const Bytes picture = uprightPngOf(stored, components, orientation);
            ASSERT_FALSE(picture.empty());
            const std::string uprightPath = write(".png", picture);
            const std::string turnedPath =
                jpeg(withSegment(stored, exifOf(false, {{0x0112, 3, 1, static_cast<std::uint32_t>(orientation)}})));
            // Pairs of kernel and scale. At 2.5 the 48 by 32 picture becomes 120 by 80.
            for (const auto& [kernel, scale] :
                 {std::pair{0, 2.5}, std::pair{0, 1.7}, std::pair{0, 0.3}, std::pair{1, 0.45}, std::pair{6, 1.5}}) {
                SCOPED_TRACE(testing::Message() << "kernel " << kernel << " at " << scale);
                const std::vector<Bytes> wanted = scaled(uprightPath, scale, kernel);
                ASSERT_FALSE(wanted.empty());
                EXPECT_EQ(scaled(turnedPath, scale, kernel), wanted);
            }
        }
    }
}

TEST_F(JfifTest, BlocksTruncationAndRowsPastTheEnd)
{
    const Bytes file = writeJpeg(picture(40, 10, 3, 8));
    const Bytes expected = directRgba(file);
    const Opened opened = open(codecs.jfif, jpeg(file));
    std::unique_ptr<RowIteratorInterface> rows(opened.frame->createRowIterator());
    rows->start();
    DataBuffer buffer(rows->rowBytes());
    Bytes all;
    for (int i = 0; i < 10; ++i) {
        rows->readRow(buffer);
        all.insert(all.end(), buffer.data(), buffer.data() + buffer.size());
        rows->nextRow();
    }
    EXPECT_EQ(all, expected);
    // Fills the buffer with something other than 0, so the zeros expected below must have been
    // written by readRow. All 10 rows are used up, and a further read gives a blank row and not an
    // error.
    std::memset(buffer.data(), 7, static_cast<std::size_t>(buffer.size()));
    rows->readRow(buffer);
    EXPECT_TRUE(std::all_of(buffer.data(), buffer.data() + buffer.size(), [](unsigned char b) { return b == 0; }));
    rows->finish();

    // Cut data still gives every row, and no exception.
    const Bytes big = writeJpeg(picture(64, 64, 3, 9));
    const Opened cut = open(codecs.jfif, jpeg(Bytes(big.begin(), big.begin() + static_cast<std::ptrdiff_t>(big.size() / 2))));
    // The count alone is checked; the pixels after the cut are whatever libjpeg fills in.
    EXPECT_EQ(iteratorRows(*cut.frame).size(), 64u);
}

// Rows go straight into a buffer that holds them, through the block into
// a shorter one; rows skipped unread still move the decoder along.
TEST_F(JfifTest, RowsIntoBuffersOfEverySizeAndRowsSkipped)
{
    struct Case {
        const char* name;
        int components;
        int extra; // buffer bytes beyond the row bytes
        int every; // rows read: 1 all, 2 every other, 3 every third
    };
    const Case cases[] = {{"rgb, exact", 3, 0, 1},   {"rgb, larger", 3, 12, 1}, {"rgb, shorter", 3, -5, 1},
                          {"rgb, every other", 3, 0, 2}, {"rgb, every third, shorter", 3, -3, 3},
                          {"grey, exact", 1, 0, 1},  {"grey, every other, larger", 1, 7, 2}};
    for (const Case& c : cases) {
        const Bytes file = writeJpeg(picture(37, 19, c.components, 5));
        int components = 0;
        const Bytes expected = c.components == 3 ? directRgba(file) : readJpegDirect(file, JCS_GRAYSCALE, JDCT_IFAST, components);
        const Opened opened = open(codecs.jfif, jpeg(file));
        std::unique_ptr<RowIteratorInterface> rows(opened.frame->createRowIterator());
        ASSERT_TRUE(rows) << c.name;
        const int rowBytes = rows->rowBytes();
        ASSERT_EQ(expected.size(), static_cast<std::size_t>(rowBytes) * 19u) << c.name;
        rows->start();
        // 37 colour pixels make rows of 148 bytes. With extra at -5 the buffer has 143, and the
        // row must be cut to that length instead of being written past the end.
        DataBuffer buffer(rowBytes + c.extra);
        // The part of the row that fits. Bytes beyond it, present when extra is positive, must
        // keep the marker value 0xA5.
        const std::size_t compared = static_cast<std::size_t>(std::min(rowBytes, buffer.size()));
        for (int y = 0; y < 19; ++y) {
            // With every at 3, rows 0, 3, 6 and so on up to 18 are read. nextRow is still called
            // for each row, so a skipped row that failed to move the decoder would show as a
            // shifted one later.
            if (y % c.every == 0) {
                std::memset(buffer.data(), 0xA5, static_cast<std::size_t>(buffer.size()));
                rows->readRow(buffer);
                const auto* want = expected.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(rowBytes);
                EXPECT_TRUE(std::equal(buffer.data(), buffer.data() + compared, want)) << c.name << " row " << y;
                // Bytes past the row are the caller's.
                EXPECT_TRUE(std::all_of(buffer.data() + compared, buffer.data() + buffer.size(),
                                        [](unsigned char b) { return b == 0xA5; }))
                    << c.name << " row " << y;
            }
            rows->nextRow();
        }
        rows->finish();
    }
}

TEST_F(JfifTest, IdentifyAnswers)
{
    JpegLayout arithmetic = picture(8, 8, 3);
    arithmetic.arithmetic = true;
    // The file is recognised as JPEG but uses arithmetic coding, so the answer differs from the
    // one for foreign data below.
    EXPECT_EQ(codecs.jfif.identify(localFile(jpeg(writeJpeg(arithmetic))), nullptr), UnsupportedVariant);
    EXPECT_EQ(codecs.jfif.identify(localFile(jpeg(Bytes{0xFF, 0xD8, 0xFE, 0})), nullptr), NotRecognised);
    // A JFIF header without a frame: libjpeg's error leaves identify.
    auto error = caught<FormatCodecException>([&] { codecs.jfif.identify(localFile(jpeg(jfifFile())), nullptr); });
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->code(), 8);
    // The exception above must not leave the file open either.
    EXPECT_EQ(CodecFile::openCount(), 0);
}

TEST_F(JfifTest, WriterFrameRules)
{
    std::unique_ptr<WriteImageFileInterface> file(codecs.jfif.createWriter());
    std::unique_ptr<WriteImageFileFrameInterface> frame(file->createFrame());
    frame->setColorModel(3);
    // Model 3 is grey, for which 24 bits are refused by both setters. The same number is accepted
    // further down, after the model has changed to colour.
    auto bits = caught<FormatCodecException>([&] { frame->setBitsUsedPerPixel(24); });
    ASSERT_NE(bits, nullptr);
    EXPECT_EQ(bits->code(), 7);
    EXPECT_EQ(toUtf8(bits->message()), "Invalid bits used per pixel");
    auto bits2 = caught<FormatCodecException>([&] { frame->setBitsPerPixel(24); });
    ASSERT_NE(bits2, nullptr);
    auto palette = caught<FormatCodecException>([&] { frame->setPaletteSize(2); });
    ASSERT_NE(palette, nullptr);
    EXPECT_EQ(palette->code(), 6);
    EXPECT_EQ(toUtf8(palette->message()), "Invalid parameter");
    frame->setColorModel(1);
    // A colour pixel is handed over in 32 bits, of which 24 are used; the fourth byte is not
    // stored.
    frame->setBitsPerPixel(32);
    frame->setBitsUsedPerPixel(24);
    const std::unique_ptr<FormatCodecPropertySetIterator> set(frame->properties());
    EXPECT_GE(set->count(), 4);
    StringBuffer name;
    loadCodecMessage(7110, name);
    std::unique_ptr<FormatCodecPropertyInterface> byName(frame->propertyByName(name));
    // Every codec text is empty: the first name, the density's, matches.
    EXPECT_NE(dynamic_cast<JfifDensity*>(byName.get()), nullptr);
    std::unique_ptr<FormatCodecPropertyInterface> quality(frame->propertyById(2));
    EXPECT_NE(dynamic_cast<JfifCompression*>(quality.get()), nullptr);
    // A property class the codec does not use is turned down with false and not with an exception.
    FormatCodecBooleanProperty foreign(true);
    EXPECT_FALSE(frame->setProperty(&foreign));
    // The colour model alone is not enough; the frame becomes complete with the size set next.
    EXPECT_FALSE(frame->requiredPropertiesSet());
    frame->setSize(2, 2);
    EXPECT_TRUE(frame->requiredPropertiesSet());
}

TEST_F(JfifTest, WritesWhatLibjpegWritesAtTheSameSettings)
{
    const JpegLayout source = picture(33, 17, 3, 11);
    Bytes rgba;
    for (std::size_t i = 0; i < source.samples.size(); i += 3)
        rgba.insert(rgba.end(), {source.samples[i], source.samples[i + 1], source.samples[i + 2], 0x55});
    const std::string path = folder.path("out.jpg");
    std::unique_ptr<WriteImageFileInterface> file(codecs.jfif.createWriter());
    ASSERT_TRUE(file->open(localFile(path)));
    std::unique_ptr<WriteImageFileFrameInterface> frame(file->createFrame());
    // Height comes before width here: 17 rows of 33 pixels. The row iterator below takes them the
    // other way round.
    frame->setSize(17, 33);
    frame->setColorModel(1);
    JfifCompression quality;
    quality.setValue(75);
    EXPECT_TRUE(frame->setProperty(&quality));
    JfifProgressiveOutput progressive(true);
    EXPECT_TRUE(frame->setProperty(&progressive));
    JfifComment comment(AsciiStringBuffer("hello"), 65530);
    EXPECT_TRUE(frame->setProperty(&comment));
    BytesRowIterator rows(33, 17, 33 * 4, rgba);
    EXPECT_TRUE(file->write(frame.get(), &rows));
    // A second write to the same file object is refused with false and leaves the file as the
    // first one made it, as the comparison below confirms.
    EXPECT_FALSE(file->write(frame.get(), &rows)); // once only

    std::ifstream in(path, std::ios::binary);
    // Read while the writer object still exists, so write itself must have completed the file and
    // put it in its place.
    const Bytes written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    JpegLayout direct = source;
    direct.quality = 75;
    // The writer uses the floating-point transform. Another method would give slightly different
    // coefficients and break the byte comparison.
    direct.dctMethod = JDCT_FLOAT;
    // The comment is stored with its closing zero, 6 bytes for "hello".
    direct.comments = {std::string("hello\0", 6)};
    EXPECT_EQ(written, writeJpeg(direct));
    EXPECT_FALSE(hasMarker(written, 0xC2)); // sequential, though progressive was asked

    // The round trip comes back within the coding's error.
    const Opened opened = open(codecs.jfif, path);
    const Bytes back = joined(iteratorRows(*opened.frame));
    ASSERT_EQ(back.size(), rgba.size());
    double error = 0;
    // Leaves out the fourth byte: it went in as 0x55 and comes back as 0xFF.
    for (std::size_t i = 0; i < back.size(); ++i)
        if (i % 4 != 3)
            error += std::abs(back[i] - rgba[i]);
    // The mean over 33 * 17 * 3 = 1683 samples; single samples may be further off.
    EXPECT_LT(error / (33 * 17 * 3), 8.0);
}

TEST_F(JfifTest, WriterFailures)
{
    std::unique_ptr<WriteImageFileInterface> file(codecs.jfif.createWriter());
    // Opening succeeds although the folder does not exist. The target is created in write, and
    // that is where the error appears.
    ASSERT_TRUE(file->open(localFile(folder.path("missing/folder/x.jpg"))));
    std::unique_ptr<WriteImageFileFrameInterface> frame(file->createFrame());
    frame->setSize(2, 2);
    frame->setColorModel(3);
    BytesRowIterator rows(2, 2, 2, Bytes(4, 9));
    auto create = caught<FileIOException>([&] { file->write(frame.get(), &rows); });
    ASSERT_NE(create, nullptr);
    EXPECT_EQ(create->code(), 5);
    EXPECT_EQ(toUtf8(create->message()), "File Create Error");
    BytesRowIterator wrong(3, 2, 3, Bytes(6, 9));
    // The rows are 3 wide and the frame 2. The code for the mismatch comes instead of the create
    // error, so the sizes are compared before the file is created.
    auto mismatch = caught<FormatCodecException>([&] { file->write(frame.get(), &wrong); });
    ASSERT_NE(mismatch, nullptr);
    EXPECT_EQ(mismatch->code(), 3);

    MemoryStream failing;
    failing.setMode(2);
    // Makes the failure arise while libjpeg is writing its output; it must come out as a codec
    // exception with code 8, the same as for a read error.
    failing.failWrites = true;
    std::unique_ptr<WriteImageFileInterface> streamed(codecs.jfif.createStreamWriter(&failing));
    std::unique_ptr<WriteImageFileFrameInterface> f(streamed->createFrame());
    f->setSize(2, 2);
    f->setColorModel(3);
    auto error = caught<FormatCodecException>([&] { streamed->write(f.get(), &rows); });
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->code(), 8);
    EXPECT_EQ(CodecFile::openCount(), 0);
}

TEST_F(JfifTest, WrittenThroughAWorkFile)
{
    // Writes a 2 by 2 grey image to the path. The objects are gone when it returns, and an
    // exception from write passes through to the caller, which the refusals below rely on.
    const auto writeTo = [&](const std::string& path) {
        std::unique_ptr<WriteImageFileInterface> file(codecs.jfif.createWriter());
        EXPECT_TRUE(file->open(localFile(path)));
        std::unique_ptr<WriteImageFileFrameInterface> frame(file->createFrame());
        frame->setSize(2, 2);
        frame->setColorModel(3);
        BytesRowIterator rows(2, 2, 2, Bytes(4, 9));
        file->write(frame.get(), &rows);
    };
    const auto contentOf = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    // An existing file is kept unless this thread replaces targets.
    const std::string kept = folder.file("kept.jpg", {'o', 'l', 'd'});
    auto refused = caught<FileIOException>([&] { writeTo(kept); });
    ASSERT_TRUE(refused);
    EXPECT_EQ(toUtf8(refused->message()), "File Create Error");
    // The refusal must come before anything touches the old content.
    EXPECT_EQ(contentOf(kept), (Bytes{'o', 'l', 'd'}));

    // A link stays a link, what it names is replaced and keeps its mode.
    const std::string named = folder.file("named.jpg", {'o', 'l', 'd'});
    // 0604 is an unlikely mode for a newly created file, so finding it afterwards shows that it
    // was carried over.
    ASSERT_EQ(::chmod(named.c_str(), 0604), 0);
    const std::string link = folder.path("link.jpg");
    // The link's text is relative and is resolved from the link's own folder.
    ASSERT_EQ(::symlink("named.jpg", link.c_str()), 0);
    CodecFile::replaceTargets(true);
    writeTo(link);
    // The setting belongs to the thread and would otherwise carry over into later writes, so it is
    // switched off again right after use.
    CodecFile::replaceTargets(false);
    struct stat status {};
    // lstat looks at the link itself, stat below at the file it names.
    ASSERT_EQ(::lstat(link.c_str(), &status), 0);
    EXPECT_TRUE(S_ISLNK(status.st_mode));
    ASSERT_EQ(::stat(named.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0604u);
    const Bytes written = contentOf(named);
    ASSERT_GE(written.size(), 2u);
    // FF D8 opens a JPEG, so the old content is gone from the named file.
    EXPECT_EQ(written[0], 0xFF);
    EXPECT_EQ(written[1], 0xD8);

    // A FIFO is refused, not written into (its reader keeps a writer that
    // opens it from waiting).
    const std::string fifo = folder.path("pipe.jpg");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Without O_NONBLOCK this open would itself wait for a writer.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    CodecFile::replaceTargets(true);
    EXPECT_TRUE(caught<FileIOException>([&] { writeTo(fifo); }));
    CodecFile::replaceTargets(false);
    char byte = 0;
    // 0 means that no writer is there and -1 that nothing can be read; 1 would mean that a byte
    // had gone into the pipe.
    EXPECT_LE(::read(reader, &byte, 1), 0);
    ::close(reader);
    EXPECT_EQ(CodecFile::openCount(), 0);
}

TEST_F(JfifTest, RoundTripThroughAMemoryStream)
{
    const JpegLayout source = picture(21, 9, 1, 13);
    MemoryStream out;
    // Mode 2 is used for a stream to write and mode 1 for one to read.
    out.setMode(2);
    std::unique_ptr<WriteImageFileInterface> file(codecs.jfif.createStreamWriter(&out));
    std::unique_ptr<WriteImageFileFrameInterface> frame(file->createFrame());
    frame->setSize(9, 21);
    frame->setColorModel(3);
    BytesRowIterator rows(21, 9, 21, source.samples);
    EXPECT_TRUE(file->write(frame.get(), &rows));
    EXPECT_GE(out.closes, 1);

    // Declared ahead of the reader that is given its address, so it is destroyed after it.
    MemoryStream in(out.bytes);
    in.setMode(1);
    std::unique_ptr<ReadImageFileInterface> read(codecs.jfif.openStreamReader(&in));
    std::unique_ptr<ReadImageFileFrameInterface> readFrame(read->openFrame(0));
    int height = 0, width = 0;
    readFrame->size(height, width);
    EXPECT_EQ(width, 21);
    EXPECT_EQ(height, 9);
    const Bytes back = joined(iteratorRows(*readFrame));
    ASSERT_EQ(back.size(), source.samples.size());
    // JPEG loses detail, so each sample may differ by up to 30.
    for (std::size_t i = 0; i < back.size(); ++i)
        EXPECT_NEAR(back[i], source.samples[i], 30) << i;
    // A second iterator rewinds the stream.
    EXPECT_EQ(joined(iteratorRows(*readFrame)), back);
    // The first pass reads the stream from where opening left it, so one rewind, for the second
    // iterator, is all that is expected.
    EXPECT_EQ(in.rewinds, 1);
}

} // namespace
