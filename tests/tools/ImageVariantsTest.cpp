/*
 * Runs `image convert` and `image info` in process on image files built by the tests, and checks
 * the exit code, the message, the output's pixels and what is left in the folder. Encoded bytes
 * become inputs through file(), convert() passes the paths to the command, and outputs are read
 * back with a decoder, often beside the source read the same way. A refusal means exit code 1, a
 * known message and no output. The last test forks, because the file size limit and signal
 * settings it needs hold for a whole process and would spoil the tests after it.
 */
#include "tools/cli/ImageInfo.h"

#include "tests/tegula/support/CodecLibraries.h"
#include "tests/tools/support/ImageFolder.h"
#include "tests/tools/support/RunEnsemble.h"

#include "kvtcore/File.h"
#include "kvtcore/WorkFile.h"

#include <gtest/gtest.h>

#include <jpeglib.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <dirent.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace TegulaTest;
using EnsembleTest::ensemble;
using EnsembleTest::Result;

namespace {

class ImageVariants : public EnsembleTest::ImageFolder {
protected:
    // Extra arguments go after the two paths. Nothing is checked here: the caller judges the exit
    // code and messages, since many tests expect a refusal.
    Result convert(const std::string& in, const std::string& out, std::vector<std::string> more = {})
    {
        std::vector<std::string> args{"image", "convert", in, out};
        args.insert(args.end(), more.begin(), more.end());
        return ensemble(args);
    }
    // Every name in the folder (work files included).
    std::vector<std::string> names() const
    {
        std::vector<std::string> all;
        // The listing does not go into subfolders, so a folder made by a test shows as one name
        // and its contents need a check of their own.
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            all.push_back(entry.path().filename().string());
        return all;
    }
};

// Every sample is below modulo, so with the palette's size as modulo each one is a valid index.
// The i / 5 term shifts the pattern after every fifth sample: ramp(12, 4) starts 0, 3, 2, 1, 0, 0,
// 3.
std::vector<unsigned> ramp(int count, int modulo)
{
    std::vector<unsigned> samples;
    for (int i = 0; i < count; ++i)
        samples.push_back(static_cast<unsigned>((i * 7 + i / 5) % modulo));
    return samples;
}

// Samples step by 13, with 5 more at every seventh, wrapping at 256: samples 6 and 7 are 78 and
// 96. JPEG is lossy, so no test expects these values back; the one that compares pixels decodes
// the file a second time instead.
JpegLayout photo(int width, int height, int components, int quality)
{
    JpegLayout layout;
    layout.width = width, layout.height = height, layout.components = components, layout.quality = quality;
    for (int i = 0; i < width * height * components; ++i)
        layout.samples.push_back(static_cast<unsigned char>((i * 13 + (i / 7) * 5) % 256));
    return layout;
}

} // namespace

// Valid files of unusual variants: what the command writes, read back by
// libpng, is the source's pixels, transparency included.
TEST_F(ImageVariants, ConvertedToPngTheyKeepTheirPixelsAndTransparency)
{
    PngLayout rgba;
    rgba.width = 5, rgba.height = 3, rgba.colourType = 6, rgba.samples = ramp(5 * 3 * 4, 256);
    PngLayout rgb = rgba;
    // The size is kept from rgba, but colour type 2 has three samples a pixel, so the samples are
    // made anew: 45 instead of 60.
    rgb.colourType = 2, rgb.samples = ramp(5 * 3 * 3, 256);
    PngLayout palette;
    palette.width = 6, palette.height = 2, palette.colourType = 3, palette.samples = ramp(12, 4);
    palette.palette = {255, 0, 0, 0, 255, 0, 0, 0, 255, 9, 9, 9};
    // One alpha fewer than the palette has colours: PNG lets tRNS stop early, and the entries
    // after it are opaque, here entry 3.
    palette.paletteAlpha = {255, 0, 128};
    PngLayout greyKey;
    // The samples are 0, 1 and 2, so the key 1 does occur (sample 1 is 7 % 3 = 1) and the image
    // has both transparent and opaque pixels.
    greyKey.width = 4, greyKey.height = 4, greyKey.colourType = 0, greyKey.samples = ramp(16, 3);
    greyKey.key = true, greyKey.keyGray = 1;
    PngLayout greyAlpha;
    greyAlpha.width = 5, greyAlpha.height = 2, greyAlpha.colourType = 4, greyAlpha.samples = ramp(5 * 2 * 2, 256);
    struct Row {
        const char* what;
        PngLayout layout;
        const char* model; // as image info reads the output back
    };
    const Row rows[] = {
        {"RGBA", rgba, "colour model: RGB, 32 bits used"},
        {"RGB stays RGB", rgb, "colour model: RGB, 24 bits used"},
        {"palette with tRNS", palette, "colour model: palette, 4 entries"},
        {"grey with a key", greyKey, "colour model: grey"},
        {"grey with alpha", greyAlpha, "colour model: RGB, 32 bits used"},
    };
    for (const Row& row : rows) {
        const Bytes source = writePng(row.layout);
        const std::string out = path(std::string(row.what) + ".png");
        const Result r = convert(file(std::string(row.what) + "-in.png", source), out);
        ASSERT_EQ(r.code, 0) << row.what << ": " << r.err;
        // Both files are expanded to four bytes a pixel, so the comparison holds however each of
        // them stores its colours and transparency.
        EXPECT_EQ(readPngSimplified(bytesOf(out), 4), readPngSimplified(source, 4)) << row.what;
        // Equal pixels would not show a change of storage, such as an opaque alpha channel added
        // to the RGB image; the colour model does.
        EXPECT_NE(ensemble({"image", "info", out}).out.find(row.model), std::string::npos) << row.what;
    }

    GifImage gif;
    gif.width = 3, gif.height = 2, gif.globalPalette = {0xFF0000, 0x00FF00, 0x0000FF, 0x000000};
    gif.transparentIndex = 1, gif.rows = {{0, 1, 2}, {1, 1, 3}};
    const std::string gifOut = path("gif.png");
    ASSERT_EQ(convert(file("in.gif", gifImage(gif)), gifOut).code, 0);
    const Bytes pixels = readPngSimplified(bytesOf(gifOut), 4);
    ASSERT_EQ(pixels.size(), 24u);
    // One alpha per pixel, row by row: index 1 is the transparent one, so {0, 1, 2} gives 255, 0,
    // 255 and {1, 1, 3} gives 0, 0, 255.
    const unsigned char alphas[] = {255, 0, 255, 0, 0, 255};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(pixels[static_cast<std::size_t>(4 * i + 3)], alphas[i]) << "pixel " << i;

    TargaLayout targa;
    // The low four bits of a Targa descriptor count the alpha bits, so 8 declares a whole byte of
    // alpha in each 32-bit pixel.
    targa.depth = 32, targa.descriptor = 8, targa.width = 3, targa.height = 2;
    const std::string targaOut = path("targa.png");
    ASSERT_EQ(convert(file("in.tga", targaFile(targa)), targaOut).code, 0);
    const Bytes targaPixels = readPngSimplified(bytesOf(targaOut), 4);
    ASSERT_EQ(targaPixels.size(), 24u);
    EXPECT_EQ(targaPixels[3], 0x40); // the file's alpha, not 255
}

// Depths a BMP reader knows: two bits become four, two colours stay a
// two-colour palette; read back, the pixels are the source's.
TEST_F(ImageVariants, ConvertedToBmpTheyTakeDepthsReadersKnow)
{
    PngLayout two;
    two.width = 7, two.height = 3, two.depth = 2, two.colourType = 3, two.samples = ramp(21, 4);
    two.palette = {0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255};
    PngLayout one;
    one.width = 11, one.height = 2, one.depth = 1, one.colourType = 3, one.samples = ramp(22, 2);
    one.palette = {255, 0, 0, 0, 255, 0};
    struct Row {
        const char* what;
        PngLayout layout;
        int bits;
    };
    for (const Row& row : {Row{"2-bit palette", two, 4}, Row{"1-bit palette", one, 1}}) {
        const Bytes source = writePng(row.layout);
        const std::string bmp = path(std::string(row.what) + ".bmp");
        const Result r = convert(file(std::string(row.what) + ".png", source), bmp);
        ASSERT_EQ(r.code, 0) << row.what << ": " << r.err;
        const Bytes written = bytesOf(bmp);
        // A BMP has 14 bytes of file header and 40 of info header before its palette. The
        // assertion comes first so that byte 28, the low byte of the bit count, can be read.
        ASSERT_GT(written.size(), 54u);
        EXPECT_EQ(written[28], row.bits) << row.what;
        if (row.bits == 1) {
            // Its own two colours (blue, green, red, 0 each), not black and white.
            EXPECT_EQ(Bytes(written.begin() + 54, written.begin() + 62), (Bytes{0, 0, 255, 0, 0, 255, 0, 0}));
            // The pixels start at 62, after two palette entries of 4 bytes. Eleven 1-bit pixels
            // take 2 bytes, padded to 4 as BMP rows are, and there are two rows: 70 bytes in all.
            EXPECT_EQ(written.size(), 62u + 2 * 4);
            continue;
        }
        // The 4-bit file is checked by converting it back, so this row also depends on the
        // command's own BMP reading.
        const std::string back = path(std::string(row.what) + "-back.png");
        ASSERT_EQ(convert(bmp, back).code, 0) << row.what;
        EXPECT_EQ(readPngSimplified(bytesOf(back), 4), readPngSimplified(source, 4)) << row.what;
    }
}

// Each file through the reader and the command: converted, or refused with
// the message and no output.
TEST_F(ImageVariants, DamagedAndUnusualFilesThroughTheCommand)
{
    const Bytes fine = writeJpeg(photo(37, 23, 3, 90));
    JpegLayout progressiveLayout = photo(37, 23, 3, 90);
    progressiveLayout.progressive = true;
    const Bytes progressive = writeJpeg(progressiveLayout);
    JpegLayout greyLayout = photo(37, 23, 1, 90);
    const Bytes grey = writeJpeg(greyLayout);
    Bytes flipped = fine;
    // Inverts the middle byte. Its row expects code 0: this damage must not make the command
    // refuse the file.
    flipped[flipped.size() / 2] ^= 0xFF;
    Bytes huge = fine;
    // Finds the baseline frame header, marker FF C0. The height is in bytes 5 and 6 from the
    // marker and the width in 7 and 8, high byte first, so FF DC in both declares 65500 x 65500
    // (255 * 256 + 220). The loop's bound keeps the last of these writes inside the file.
    for (std::size_t i = 0; i + 8 < huge.size(); ++i)
        if (huge[i] == 0xFF && huge[i + 1] == 0xC0) {
            huge[i + 5] = huge[i + 7] = 0xFF;
            huge[i + 6] = huge[i + 8] = 0xDC;
            break;
        }
    // Whatever scan data is left in 700 bytes is far too little for the declared size, so the size
    // has to be what the message reports, not the missing data.
    huge.resize(700);
    const Bytes flic = flicImage(4, 2, 1, {{flicChunk(16, Bytes{1, 2, 3, 4, 5, 6, 7, 8})}});
    struct Row {
        const char* what;
        Bytes bytes;
        int code;
        const char* message;
    };
    const Row rows[] = {
        {"baseline", fine, 0, ""},
        {"CMYK", writeJpeg(photo(9, 5, 4, 90)), 0, ""},
        {"baseline cut in its header", Bytes(fine.begin(), fine.begin() + 200), 1, "Corrupt image file"},
        {"grey cut in its header", Bytes(grey.begin(), grey.begin() + 150), 1, "Corrupt image file"},
        {"progressive cut in its header", Bytes(progressive.begin(), progressive.begin() + 150), 1,
         "Corrupt image file"},
        {"cut in its scan", Bytes(fine.begin(), fine.end() - 300), 1, "damaged image file (its data ends early)"},
        {"one byte flipped", flipped, 0, ""},
        {"65500 x 65500 over no data", huge, 1, "the image is 65500 \u00d7 65500 pixels, beyond"},
        {"FLIC", flic, 0, ""},
        {"FLIC cut in its first frame", Bytes(flic.begin(), flic.end() - 7), 1,
         "damaged image file (its data ends early)"},
    };
    std::size_t n = 0, converted = 0;
    for (const Row& row : rows) {
        converted += row.code == 0;
        // A JPEG starts with 0xFF, so the first byte picks the extension. The number is raised
        // only where the output is named, so both files of a row share it.
        const std::string in = file("in" + std::to_string(n) + (row.bytes[0] == 0xFF ? ".jpg" : ".flc"), row.bytes);
        const std::string out = path("out" + std::to_string(n++) + ".png");
        const Result r = convert(in, out);
        EXPECT_EQ(r.code, row.code) << row.what << ": " << r.err;
        // The rows that convert have an empty message, which find() locates at 0, so for them this
        // line demands nothing.
        EXPECT_NE(r.err.find(row.message), std::string::npos) << row.what << ": " << r.err;
        EXPECT_EQ(std::filesystem::exists(out), row.code == 0) << row.what;
        // image info answers too, with no pointer escaping.
        const Result info = ensemble({"image", "info", in});
        EXPECT_TRUE(info.code == 0 || info.code == 1) << row.what;
    }
    // One input per row and one output per converted row: 10 + 4 = 14 names, and one more would be
    // a leftover. This must run before the files below are added to the folder.
    EXPECT_EQ(names().size(), n + converted) << "no work file is left behind";

    // Quality 100: the accurate transform's pixels, not the fast one's.
    const Bytes fineGrain = writeJpeg(photo(24, 16, 3, 100));
    const std::string out = path("q100.png");
    ASSERT_EQ(convert(file("q100.jpg", fineGrain), out).code, 0);
    EXPECT_EQ(readPngSimplified(bytesOf(out), 4), readJpegRgba(fineGrain, JDCT_ISLOW));
}

// Frames whose declared size passes the library's limit are refused by both
// commands with that size. Bottom-up run-length files are turned only as far
// as their codes reach: one whose data ends early is refused at once, one
// that ends with an end of bitmap gives every row, past libpng's default of
// a million rows.
TEST_F(ImageVariants, FramesBeyondTheLimitAndRunLengthFilesThatEnd)
{
    for (const HeaderOnlyFile& header : headerOnlyFiles()) {
        SCOPED_TRACE(header.name);
        // The part of the name before the first dash gives the extension, with targa shortened to
        // tga: a name starting "bmp-rle" is written as a .bmp file.
        const std::string format = header.name.substr(0, header.name.find('-'));
        const std::string in = file(header.name + "." + (format == "targa" ? "tga" : format), header.bytes);
        const std::string out = path(header.name + ".png");
        if (header.beyondLimit) {
            const std::string said = "the image is " + std::to_string(header.width) + " \u00d7 " +
                                     std::to_string(header.height) + " pixels, beyond the imaging library's limit";
            const Result info = ensemble({"image", "info", in});
            EXPECT_EQ(info.code, 1);
            EXPECT_NE(info.err.find(said), std::string::npos) << info.err;
            const Result r = convert(in, out);
            EXPECT_EQ(r.code, 1);
            EXPECT_NE(r.err.find(said), std::string::npos) << r.err;
            EXPECT_FALSE(std::filesystem::exists(out));
            continue;
        }
        // Headers within the limit are tried only when they are run-length BMPs; the others have
        // no expectation here.
        if (header.name.rfind("bmp-rle", 0) != 0)
            continue;
        // Both output formats are tried, so the refusal does not hang on which writer would have
        // been used.
        for (const std::string& written : {out, path(header.name + "-out.bmp")}) {
            const Result r = convert(in, written);
            EXPECT_EQ(r.code, 1) << written;
            EXPECT_NE(r.err.find("damaged image file (its data ends early)"), std::string::npos) << r.err;
            EXPECT_FALSE(std::filesystem::exists(written));
        }
    }

    // Three pixels in the bottom row, then the end of the bitmap.
    const int height = 1000001;
    // The codes are pairs: (2, 1) is two pixels of index 1, (1, 2) one pixel of index 2, and (0,
    // 1) the end of the bitmap. The height is one row past the million.
    const std::string tall = file("tall.bmp", bmpImage({3, height, 8, 1, 40, {0x000000, 0xFF0000, 0x00FF00}, {}, {},
                                                        {2, 1, 1, 2, 0, 1}}));
    const Result r = convert(tall, path("tall.png"));
    ASSERT_EQ(r.code, 0) << r.err;
    int width = 0, rows = 0;
    const Bytes samples = readPngSamples(bytesOf(path("tall.png")), width, rows);
    EXPECT_EQ(width, 3);
    ASSERT_EQ(rows, height);
    ASSERT_EQ(samples.size(), 3u * height);
    // The file is bottom-up, so the one coded row comes last in the PNG. The 1000000 rows above it
    // were never coded and must all be index 0, which makes 3000000 zeros.
    EXPECT_EQ(Bytes(samples.end() - 3, samples.end()), (Bytes{1, 1, 2}));
    EXPECT_EQ(std::count(samples.begin(), samples.end() - 3, 0), 3 * (height - 1));
}

TEST_F(ImageVariants, ScalesPastTheLimitAreRefusedAtOnce)
{
    const std::string in = file("in.jpg", writeJpeg(photo(37, 23, 3, 90)));
    // The factors run from a size that still fits an int, 370000 x 230000, to one far beyond any
    // integer type, so the check has to come before the size is narrowed.
    for (const char* scale : {"1e4", "1e6", "1e300"}) {
        const Result r = convert(in, path("big.png"), {"--scale", scale});
        EXPECT_EQ(r.code, 1) << scale;
        EXPECT_NE(r.err.find("the scaled image would be "), std::string::npos) << r.err;
    }
    EXPECT_NE(convert(in, path("big.png"), {"--scale", "1e4"}).err.find("would be 370000 \u00d7 230000 pixels"),
              std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(path("big.png")));
}

// --kernel is used on the whole axis: between scales 0.3 and 3 the chain's
// nearest-neighbour pre-scale no longer stands in for it.
TEST_F(ImageVariants, KernelsChangeThePixelsAtSmallScales)
{
    PngLayout layout;
    layout.width = 20, layout.height = 20, layout.colourType = 0, layout.samples = ramp(400, 256);
    const std::string in = file("in.png", writePng(layout));
    ASSERT_EQ(convert(in, path("nearest.png"), {"--scale", "0.5", "--kernel", "nearest"}).code, 0);
    ASSERT_EQ(convert(in, path("triangle.png"), {"--scale", "0.5", "--kernel", "triangle"}).code, 0);
    // The two runs differ in the kernel alone, so equal files would mean that the option had no
    // effect at scale 0.5.
    EXPECT_NE(bytesOf(path("nearest.png")), bytesOf(path("triangle.png")));
}

// A name is bytes: one that is not UTF-8 is read and written as it stands,
// and an existing output of that name is left alone.
TEST_F(ImageVariants, NamesThatAreNotUtf8)
{
    PngLayout layout;
    layout.width = 3, layout.height = 2, layout.colourType = 2, layout.samples = ramp(18, 256);
    const Bytes source = writePng(layout);
    // The byte 0xFF occurs nowhere in valid UTF-8, so these names cannot pass through a strict
    // decoding and come back unchanged.
    const std::string in = file("in\xff\xfe.png", source);
    const std::string out = path("out\xff.png");
    const Result r = convert(in, out);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(readPngSimplified(bytesOf(out), 4), readPngSimplified(source, 4));
    // Just the input and the output: a second spelling of either name would make a third entry.
    EXPECT_EQ(names().size(), 2u);

    const std::string taken = file("taken\xff.bmp", {1, 2, 3});
    EXPECT_EQ(convert(in, taken).code, 1);
    EXPECT_EQ(bytesOf(taken), (Bytes{1, 2, 3}));
    // EF BF BD is U+FFFD, the replacement character. A file of this name would show that the
    // output's name had been decoded and written back changed.
    EXPECT_EQ(std::filesystem::exists(path("taken\xef\xbf\xbd.bmp")), false);
}

// A conversion killed while it writes (here by the file size limit) leaves
// neither a partial output nor a paging file.
TEST_F(ImageVariants, AKilledConversionLeavesNothing)
{
    // At scale 8 the output is 512 x 512 pixels, far more than the 16384 bytes allowed below, so
    // the limit is sure to be hit during the writing.
    const std::string in = file("in.jpg", writeJpeg(photo(64, 64, 3, 90)));
    const std::string out = path("out.bmp");
    const std::string pages = path("pages");
    std::filesystem::create_directories(pages);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Sends temporary files to a folder that can be checked on its own. The fixture's folder
        // was settled in SetUp, so this does not move it.
        setenv("TMPDIR", pages.c_str(), 1);
        // Work files ignore SIGXFSZ once, on the first: that one is made
        // first, so that the signal stays at its default after.
        { KVTCore::KVTWorkFile first(KVTCore::KVTFile(path("first").c_str())); }
        std::signal(SIGXFSZ, SIG_DFL);
        const rlimit limit{16384, 16384};
        setrlimit(RLIMIT_FSIZE, &limit);
        ensemble({"image", "convert", in, out, "--scale", "8"});
        // Reached only if the signal did not come, and then WIFSIGNALED fails in the parent. _exit
        // keeps the child from going on into the remaining tests and the fixture's TearDown, which
        // would remove the parent's folder.
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGXFSZ);
    EXPECT_FALSE(std::filesystem::exists(out));
    EXPECT_EQ(names(), (std::vector<std::string>{"in.jpg", "pages"}));
    EXPECT_TRUE(std::filesystem::is_empty(pages));

    // With the signal ignored the write fails: the output is named, with
    // the system's reason.
    const pid_t second = fork();
    ASSERT_GE(second, 0);
    if (second == 0) {
        // With the signal ignored, a write past the limit fails with EFBIG, whose text is "File
        // too large".
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{16384, 16384};
        setrlimit(RLIMIT_FSIZE, &limit);
        const Result r = ensemble({"image", "convert", in, out, "--scale", "8"});
        const bool named = r.err.find("out.bmp: cannot write the image: File too large") != std::string::npos;
        // The Result exists only in the child, so its verdict travels as the exit status: 0 when
        // both the code and the message are right.
        _exit(r.code == 1 && named ? 0 : 1);
    }
    ASSERT_EQ(waitpid(second, &status, 0), second);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_FALSE(std::filesystem::exists(out));
}
