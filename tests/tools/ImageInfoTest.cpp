/*
 * Checks what "ensemble image info" says about an image file, as text and as JSON. Most tests
 * build a file's bytes in memory, write them to a temporary file, run the command on it, compare
 * the output and remove the file. The expected texts fix the order of the lines as well as their
 * values, so a new or moved line in the report shows up here. The last test skips files and the
 * command, and passes a hand-filled report straight to the JSON formatter.
 */
#include "tools/cli/ImageInfo.h"
#include "tools/cli/Info.h"

#include "tegula/codecs/StandardCodecs.h"
#include "tests/tegula/support/CodecLibraries.h"
#include "tests/tegula/support/ImageFileBuilders.h"
#include "tests/tegula/support/MemoryStream.h"

#include "tests/tools/support/RunEnsemble.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

using namespace EnsembleCli;
using namespace TegulaTest;

namespace {

using EnsembleTest::ensemble;
using EnsembleTest::Result;

// Writes the bytes to the system's temporary folder and returns the path; the caller removes the
// file. The process id in the name keeps test processes running side by side apart, but within one
// process the same name means the same file.
std::string imageFile(const std::string& name, const Bytes& bytes)
{
    const std::string path =
        (std::filesystem::temp_directory_path() / ("ensemble-image-" + std::to_string(getpid()) + "-" + name)).string();
    // An ASSERT would not compile here, since it needs a function returning void. After a failed
    // write the path is still returned and the test goes on.
    EXPECT_TRUE(writeFile(path, bytes));
    return path;
}

} // namespace

TEST(ImageInfo, DescribesABmp)
{
    // At 4 bits a pixel the row {0x01, 0x20} holds the palette indices 0, 1 and 2, then a padding
    // nibble. Three colours are given, yet 16 entries are expected, the full 2^4 that 4 bits can
    // address. A BMP stores density per metre, so 28.35 per centimetre stands for 2835.
    const std::string path = imageFile("p.bmp", bmpImage({3, 2, 4, 0, 40, {0x102030, 0x405060, 0x708090}, {},
                                                          {{0x01, 0x20}, {0x21, 0x00}}}));
    const Result text = ensemble({"image", "info", path});
    EXPECT_EQ(text.code, 0) << text.err;
    // The whole output is compared, not a part of it. The path goes through printable() here and
    // jsonString() below, so the expected text follows the escaping of each form.
    EXPECT_EQ(text.out, "file: " + printable(path) +
                            "\nformat: BMP\nwidth: 3\nheight: 2\npages: 1\ncolour model: palette, 16 entries, 4 bits "
                            "used\ndensity: 28.35 x 28.35 per centimetre\n");
    const Result json = ensemble({"image", "info", "--json", path});
    EXPECT_EQ(json.code, 0);
    EXPECT_EQ(json.out, "{\"file\":" + jsonString(path) +
                            ",\"format\":\"BMP\",\"width\":3,\"height\":2,\"shownWidth\":3,\"shownHeight\":2,\"pages\":1,\"colourModel\":\"palette\","
                            "\"paletteEntries\":16,\"bitsUsed\":4,\"density\":{\"x\":28.35,\"y\":28.35,\"unit\":\"per "
                            "centimetre\"}}\n");
    std::filesystem::remove(path);
}

TEST(ImageInfo, ModelsDamageAndFailures)
{
    // The colour model follows the palette's contents as well as the depth: the 8-bit BMP with the
    // grey ramp is told as grey, and the 1-bit black and white one as bitonal. A damaged BMP that
    // can still be identified exits with 0 and carries the damage as a line of its report, while
    // an unsupported variant or unknown bytes exit with 1.
    struct Row {
        std::string name;
        Bytes bytes;
        int code;
        std::string expected; // a line of the output, or of the error
    } rows[] = {
        {"rgb.bmp", bmpImage({2, 1, 24, 0, 40, {}, {}, {{1, 2, 3, 4, 5, 6}}, {}, 0, 0}), 0, "colour model: RGB, 24 bits used\n"},
        {"grey.bmp", bmpImage({1, 1, 8, 0, 40, greyRamp(256), {}, {{7}}}), 0, "colour model: grey, 8 bits used\n"},
        {"bits.bmp", bmpImage({8, 1, 1, 0, 40, {0, 0xFFFFFF}, {}, {{7}}}), 0, "colour model: bitonal, 1 bits used\n"},
        {"damaged.bmp", bmpFile({4, 3, 24, 0, 40, 5}), 0, "identification: damaged\n"},
        {"nothing.bin", Bytes(40, 0), 1, "not a recognised image file\n"},
        {"fields.bmp", bmpFile({4, 3, 32, 3, 40, 0}), 1, "unsupported variant of the BMP format\n"},
        {"gif.gif", gifFile(), 0, "colour model: palette, 2 entries, 8 bits used\n"},
    };
    for (const Row& row : rows) {
        const std::string path = imageFile(row.name, row.bytes);
        const Result result = ensemble({"image", "info", path});
        EXPECT_EQ(result.code, row.code) << row.name << ": " << result.err;
        // A report is written to standard output and a failure to standard error, so the exit code
        // expected decides where to look.
        const std::string& where = row.code == 0 ? result.out : result.err;
        EXPECT_NE(where.find(row.expected), std::string::npos) << row.name << ": " << where;
        // The builder's last two arguments are 0 for this file, and its report must then have no
        // density line at all rather than one of zeros.
        if (row.name == "rgb.bmp") {
            EXPECT_EQ(result.out.find("density"), std::string::npos);
        }
        std::filesystem::remove(path);
    }
    // A missing file name and an unknown subcommand are both bad usage, hence 2 and not 1.
    EXPECT_EQ(ensemble({"image", "info"}).code, 2);
    EXPECT_EQ(ensemble({"image", "list", "x"}).code, 2);
}

TEST(ImageInfo, DescribesPngJpegAndCals)
{
    PngLayout png;
    // Colour type 2 is RGB, so 3 x 2 pixels take 18 samples. The density is 3780 per metre (unit
    // 1), which the report gives as 37.8 per centimetre.
    png.width = 3, png.height = 2, png.colourType = 2, png.samples.assign(18, 9);
    png.phys = true, png.physX = 3780, png.physY = 3780, png.physUnit = 1;
    JpegLayout jpeg;
    // One component over 8 x 8 pixels makes 64 samples; the four-component images below need 256.
    // Density unit 1 is per inch, so 300 is reported unchanged.
    jpeg.components = 1, jpeg.samples.assign(64, 100), jpeg.densityUnit = 1, jpeg.densityX = 300, jpeg.densityY = 300;
    // Four components are read as RGB; the stored space is named besides.
    JpegLayout cmyk;
    cmyk.components = 4, cmyk.samples.assign(256, 60);
    JpegLayout ycck = cmyk;
    ycck.ycck = true;
    // CALS through the codec's own writer, into memory.
    Tegula::StandardCodecs codecs;
    MemoryStream cals;
    cals.setMode(2);
    {
        // The block ends the lives of the frame and then the file, in reverse order of
        // declaration, before cals.bytes is read for the table below.
        std::unique_ptr<Tegula::WriteImageFileInterface> file(codecs.cals.createStreamWriter(&cals));
        std::unique_ptr<Tegula::WriteImageFileFrameInterface> frame(file->createFrame());
        // Rows come first here: 4 rows of 16 pixels. The iterator on the next line takes the width
        // first, then 4 rows of 2 bytes each, which uses up the 8 bytes.
        frame->setSize(4, 16);
        BytesRowIterator rows(16, 4, 2, Bytes(8, 0xF0));
        ASSERT_TRUE(file->write(frame.get(), &rows));
    }
    // Fields left unset keep the builder's defaults, on which the expected texts rely: the fax
    // page sets no size and is reported as 64 x 32, and the grey page sets no resolution and is
    // reported as 300 x 300.
    TegulaTest::TiffPage faxPage, thumbnail, grey;
    faxPage.xResolution = 204;
    faxPage.yResolution = 98;
    thumbnail.width = 16;
    thumbnail.height = 8;
    // Marks the page as a reduced copy. The file fax.tif is written with three pages but must
    // report two, with the size and density of the first.
    thumbnail.reduced = true;
    grey.width = 40;
    grey.height = 20;
    grey.compression = 1;
    grey.bitsPerSample = 8;
    struct Row {
        std::string name;
        Bytes bytes;
        // Everything that follows the "file:" line, up to the end of the output.
        std::string expected;
    } rows[] = {
        {"rgb.png", writePng(png),
         "format: PNG\nwidth: 3\nheight: 2\npages: 1\ncolour model: RGB, 24 bits used\ndensity: 37.8 x 37.8 per "
         "centimetre\n"},
        {"grey.jpg", writeJpeg(jpeg),
         "format: JFIF\nwidth: 8\nheight: 8\npages: 1\ncolour model: grey, 8 bits used\ndensity: 300 x 300 per inch\n"},
        {"cmyk.jpg", writeJpeg(cmyk),
         "format: JFIF\nwidth: 8\nheight: 8\npages: 1\ncolour model: RGB, 24 bits used\nstored colour space: CMYK\n"},
        {"ycck.jpg", writeJpeg(ycck),
         "format: JFIF\nwidth: 8\nheight: 8\npages: 1\ncolour model: RGB, 24 bits used\nstored colour space: YCCK\n"},
        {"page.cal", cals.bytes,
         "format: CALS\nwidth: 16\nheight: 4\npages: 1\ncolour model: bitonal, 1 bits used\ndensity: 300 x 300 per "
         "inch\n"},
        // TIFFs are read by libtiff: every page counted, reduced copies not.
        {"fax.tif", TegulaTest::writeTiff({faxPage, thumbnail, grey}),
         "format: TIFF\nwidth: 64\nheight: 32\npages: 2\ncolour model: bitonal, 1 bits used\ndensity: 204 x 98 per "
         "inch\n"},
        {"grey.tif", TegulaTest::writeTiff({grey}),
         "format: TIFF\nwidth: 40\nheight: 20\npages: 1\ncolour model: grey, 8 bits used\ndensity: 300 x 300 per "
         "inch\n"},
    };
    for (const Row& row : rows) {
        const std::string path = imageFile(row.name, row.bytes);
        const Result result = ensemble({"image", "info", path});
        EXPECT_EQ(result.code, 0) << row.name << ": " << result.err;
        EXPECT_EQ(result.out, "file: " + printable(path) + "\n" + row.expected) << row.name;
        // The JSON form must also keep the two facts apart: the model the pixels are read as, and
        // the space they are stored in.
        if (row.name == "cmyk.jpg") {
            EXPECT_NE(ensemble({"image", "info", "--json", path}).out.find("\"colourModel\":\"RGB\",\"bitsUsed\":24,"
                                                                          "\"storedColourSpace\":\"CMYK\""),
                      std::string::npos);
        }
        std::filesystem::remove(path);
    }
    // A TIFF that libtiff refuses says so, with libtiff's reason.
    const std::string junk = imageFile("junk.tif", Bytes{'I', 'I', 0, 0, 8, 0, 0, 0});
    const Result notTiff = ensemble({"image", "info", junk});
    EXPECT_EQ(notTiff.code, 1);
    EXPECT_NE(notTiff.err.find("damaged TIFF file: "), std::string::npos) << notTiff.err;
    EXPECT_EQ(notTiff.err.find("Targa"), std::string::npos) << notTiff.err;
    std::filesystem::remove(junk);
    // One cut before its directory is damaged too.
    Bytes cut = TegulaTest::writeTiff({grey});
    ASSERT_GT(cut.size(), 8u);
    // Bytes 4 to 6 are the low part of the first directory's offset in a little-endian TIFF, so
    // the file is cut exactly where the directory would begin. With bytes 0x28, 0x03, 0x00, for
    // example, the cut falls at 0x328, or 808. The size check above keeps these reads inside the
    // buffer.
    cut.resize(std::size_t(cut[4]) | std::size_t(cut[5]) << 8 | std::size_t(cut[6]) << 16);
    const std::string shortened = imageFile("cut.tif", cut);
    const Result cutTiff = ensemble({"image", "info", shortened});
    EXPECT_EQ(cutTiff.code, 1);
    EXPECT_NE(cutTiff.err.find("damaged TIFF file: "), std::string::npos) << cutTiff.err;
    std::filesystem::remove(shortened);
    // A JPEG whose headers libjpeg refuses.
    const std::string path = imageFile("headless.jpg", jfifFile());
    const Result refused = ensemble({"image", "info", path});
    EXPECT_EQ(refused.code, 1);
    EXPECT_NE(refused.err.find("Corrupt image file"), std::string::npos) << refused.err;
    std::filesystem::remove(path);
}

// A JPEG's or a TIFF's size is the one it is shown at, turned upright by
// its Exif or TIFF orientation; the stored size and the orientation are
// told beside it. A TIFF told its stored size alone.
TEST(ImageInfo, ATurnedImagesSizeIsTheUprightOne)
{
    // Width and height differ so that a swap of the two can be seen; a square image would look the
    // same either way. The 16 x 8 pixels take three samples each.
    JpegLayout jpeg;
    jpeg.width = 16, jpeg.height = 8, jpeg.samples.assign(16 * 8 * 3, 120);
    const Bytes stored = writeJpeg(jpeg);
    // Values 5 to 8 swap the sides, so the text gives 8 x 16; 3 and 4 keep 16 x 8. In JSON, width
    // and height stay at the stored 16 x 8 and the shown pair carries the swap. Where the text
    // runs on to "pages:", it also proves that no other line stands between.
    struct Row {
        unsigned exif;
        std::string text, json;
    } rows[] = {
        {0, "width: 16\nheight: 8\npages:", "\"width\":16,\"height\":8,\"shownWidth\":16,\"shownHeight\":8,\"pages\""},
        // Upright is told as no orientation at all.
        {1, "width: 16\nheight: 8\npages:", "\"width\":16,\"height\":8,\"shownWidth\":16,\"shownHeight\":8,\"pages\""},
        {3, "width: 16\nheight: 8\norientation: 3, rotate 180 (stored 16 x 8)\npages:",
         "\"shownWidth\":16,\"shownHeight\":8,\"orientation\":3,"},
        {4, "width: 16\nheight: 8\norientation: 4, mirror vertical (stored 16 x 8)\n", "\"orientation\":4,"},
        {5, "width: 8\nheight: 16\norientation: 5, mirror horizontal and rotate 270 CW (stored 16 x 8)\n",
         "\"width\":16,\"height\":8,\"shownWidth\":8,\"shownHeight\":16,\"orientation\":5,"},
        {6, "width: 8\nheight: 16\norientation: 6, rotate 90 CW (stored 16 x 8)\npages:",
         "\"width\":16,\"height\":8,\"shownWidth\":8,\"shownHeight\":16,\"orientation\":6,\"pages\""},
        {7, "width: 8\nheight: 16\norientation: 7, mirror horizontal and rotate 90 CW (stored 16 x 8)\n",
         "\"orientation\":7,"},
        {8, "width: 8\nheight: 16\norientation: 8, rotate 270 CW (stored 16 x 8)\n",
         "\"shownWidth\":8,\"shownHeight\":16,\"orientation\":8,"},
    };
    for (const bool tiff : {false, true}) {
        for (const Row& row : rows) {
            TiffPage page;
            page.width = 16, page.height = 8, page.orientation = static_cast<int>(row.exif);
            // A TIFF carries the orientation in its page. A JPEG gets an Exif segment holding tag
            // 0x0112, the orientation, as one SHORT; for value 0 it is left without the segment,
            // to cover a file that says nothing about orientation.
            const Bytes bytes = tiff           ? writeTiff({page})
                                : row.exif == 0 ? stored
                                                : withSegment(stored, exifOf(false, {{0x0112, 3, 1, row.exif}}));
            const std::string path = imageFile(tiff ? "turned.tif" : "turned.jpg", bytes);
            const Result text = ensemble({"image", "info", path});
            EXPECT_EQ(text.code, 0) << row.exif << ": " << text.err;
            // Starting the search at the format line ties the expected size to the lines right
            // after it, and shows that the file was read as the format meant.
            EXPECT_NE(text.out.find(std::string("\nformat: ") + (tiff ? "TIFF" : "JFIF") + "\n" + row.text),
                      std::string::npos)
                << row.exif << "\n" << text.out;
            const Result json = ensemble({"image", "info", "--json", path});
            EXPECT_NE(json.out.find(row.json), std::string::npos) << row.exif << "\n" << json.out;
            std::filesystem::remove(path);
        }
    }
}

// A Targa's bottom-up rows (its usual layout) are how it is stored, no
// orientation: told as none.
TEST(ImageInfo, ATargasRowOrderIsNoOrientation)
{
    // An 18-byte Targa header: type 2 is uncompressed true colour, then come width 3, height 2 and
    // 24 bits a pixel. The final 0 is the descriptor, which puts the first row at the bottom. The
    // next line adds 3 x 2 pixels of 3 bytes, 18 in all.
    Bytes targa = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 2, 0, 24, 0};
    targa.resize(targa.size() + 3 * 2 * 3, 0x80);
    const std::string path = imageFile("plain.tga", targa);
    const Result text = ensemble({"image", "info", path});
    EXPECT_EQ(text.code, 0) << text.err;
    // With "pages:" directly after the height, there is no room for an orientation line.
    EXPECT_NE(text.out.find("\nwidth: 3\nheight: 2\npages:"), std::string::npos) << text.out;
    const Result json = ensemble({"image", "info", "--json", path});
    EXPECT_NE(json.out.find("\"width\":3,\"height\":2,\"shownWidth\":3,\"shownHeight\":2,\"pages\""), std::string::npos)
        << json.out;
    std::filesystem::remove(path);
}

TEST(ImageInfoJson, NumbersInFullAndNothingJsonCannotHold)
{
    EnsembleCli::ImageReport report;
    report.file = "x.ig4";
    report.format = "IG4";
    report.colourModel = "bitonal";
    report.hasDensity = true;
    // The largest 32-bit value divided by 100 is 42949672.95. Its ten digits would be lost at a
    // stream's default precision of six, which gives 4.29497e+07.
    report.densityX = 4294967295.0 / 100;
    // JSON has no way to write NaN, so y is expected to vanish from the density object while x and
    // the unit stay.
    report.densityY = std::nan("");
    const std::string json = EnsembleCli::formatImageJSON(report);
    EXPECT_NE(json.find("\"density\":{\"x\":42949672.95,\"unit\":\"none\"}"), std::string::npos) << json;
    EXPECT_EQ(json.find("nan"), std::string::npos);
    // Infinity cannot be written in JSON either. densityY is still NaN at this point, so neither
    // of the two densities is a number JSON can hold.
    report.densityX = std::numeric_limits<double>::infinity();
    EXPECT_EQ(EnsembleCli::formatImageJSON(report).find("inf"), std::string::npos);
}
