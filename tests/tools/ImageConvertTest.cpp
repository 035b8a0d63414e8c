/*
 * Runs "ensemble image convert" on small image files written into the fixture's folder, then
 * judges each run by its exit code, its messages and the files it leaves. Results are checked in
 * two ways: by reading them back, as raw bytes or through libpng, or by asking "image info" for
 * the size. The conversions that succeed cover a round trip, scaling and a table of format
 * variants. The refusals share one table, after which the folder is searched for outputs that
 * should not be there.
 */
#include "tools/cli/ImageInfo.h"

#include "tests/tegula/support/CodecLibraries.h"
#include "tests/tegula/support/ImageFileBuilders.h"
#include "tests/tools/support/ImageFolder.h"
#include "tests/tools/support/RunEnsemble.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

using namespace TegulaTest;
using EnsembleTest::ensemble;
using EnsembleTest::Result;

namespace {

class ImageConvert : public EnsembleTest::ImageFolder {
protected:
    // Hands back standard output alone and drops the exit code, so a failed "image info" shows up
    // in a test as text that was not found.
    std::string info(const std::string& p) { return ensemble({"image", "info", p}).out; }

    // A 24-bit BMP of w x h with a pattern of its own.
    Bytes card(int w, int h) const
    {
        // The three bytes of a pixel follow x, y and x + y, so a shifted, flipped or transposed
        // picture does not compare equal. The casts wrap above 255: at x = 39 the first byte is
        // 273 - 256 = 17.
        std::vector<Bytes> rows;
        for (int y = 0; y < h; ++y) {
            Bytes row;
            for (int x = 0; x < w; ++x)
                row.insert(row.end(), {static_cast<unsigned char>(x * 7), static_cast<unsigned char>(y * 5),
                                       static_cast<unsigned char>((x + y) * 3)});
            rows.push_back(row);
        }
        return bmpImage({w, h, 24, 0, 40, {}, {}, rows});
    }

};

} // namespace

TEST_F(ImageConvert, BmpToPngToBmpKeepsThePixels)
{
    const std::string in = file("card.bmp", card(13, 7));
    const Result toPng = ensemble({"image", "convert", in, path("card.png")});
    ASSERT_EQ(toPng.code, 0) << toPng.err;
    EXPECT_NE(info(path("card.png")).find("format: PNG\nwidth: 13\nheight: 7"), std::string::npos);
    const Result back = ensemble({"image", "convert", path("card.png"), path("back.bmp")});
    ASSERT_EQ(back.code, 0) << back.err;
    // The size check comes before the comparison because both ranges start 54 bytes in, which
    // would run past the end of a shorter file. 54 is the 14-byte file header plus the 40-byte
    // info header; at 24 bits no palette follows.
    const Bytes a = bytesOf(in), b = bytesOf(path("back.bmp"));
    // The pixel rows are the same bytes (the headers may differ in density).
    ASSERT_EQ(a.size(), b.size());
    EXPECT_EQ(Bytes(a.begin() + 54, a.end()), Bytes(b.begin() + 54, b.end()));
}

TEST_F(ImageConvert, ScalesWithEveryKernel)
{
    const std::string in = file("card.bmp", card(40, 20));
    // A quarter of 40 x 20 is 10 x 5. The newline that ends the expected text keeps a height such
    // as 50 from matching.
    const Result quarter = ensemble({"image", "convert", in, path("q.png"), "--scale", "0.25"});
    ASSERT_EQ(quarter.code, 0) << quarter.err;
    EXPECT_NE(info(path("q.png")).find("width: 10\nheight: 5\n"), std::string::npos);
    for (const char* kernel : {"nearest", "triangle", "cubic", "bell", "bspline", "lanczos3", "mitchell"}) {
        // Each kernel writes to a file of its own name, so no run meets the output of the one
        // before; an existing output is refused, as the Errors test shows. At 1.5 the size is 60 x
        // 30 whichever kernel is used.
        const std::string out = path(std::string(kernel) + ".bmp");
        const Result r = ensemble({"image", "convert", in, out, "--scale", "1.5", "--kernel", kernel});
        EXPECT_EQ(r.code, 0) << kernel << ": " << r.err;
        EXPECT_NE(info(out).find("width: 60\nheight: 30\n"), std::string::npos) << kernel;
    }
    // A kernel without a scale keeps the size.
    const Result same = ensemble({"image", "convert", in, path("same.png"), "--kernel", "bell"});
    EXPECT_EQ(same.code, 0) << same.err;
    EXPECT_NE(info(path("same.png")).find("width: 40\nheight: 20\n"), std::string::npos);
}

TEST_F(ImageConvert, Errors)
{
    const std::string in = file("card.bmp", card(4, 4));
    // Three bytes that are no PNG stand in the output's place, so the check after the loop can
    // tell whether the refused run touched them.
    const std::string taken = file("taken.png", {1, 2, 3});
    struct Case {
        std::vector<std::string> args;
        int code;
        const char* message;
    };
    // Exit code 2 marks bad usage and 1 a file that cannot be read or written. The order of checks
    // matters: a missing input with an x.jpg output gives 2, so the output's name is judged before
    // the input is opened, while the same input with n.png gives 1. The junk file is written while
    // this table is being built, before any run.
    const Case cases[] = {
        {{in, taken}, 1, "taken.png: File exists"},
        // OUT named for no writer is bad usage, said of OUT, not of IN.
        {{in, path("x.gif")}, 2, "ensemble: the output is a BMP or PNG file: '"},
        {{in, path("x")}, 2, "x' names another\nUsage: ensemble image convert"},
        {{path("none.bmp"), path("x.jpg")}, 2, "x.jpg' names another\n"},
        {{path("none.bmp"), path("n.png")}, 1, "none.bmp: No such file or directory"},
        {{file("junk.bmp", {1, 2, 3, 4}), path("j.png")}, 1, "not a recognised image file"},
        {{in, path("k.png"), "--kernel", "box"}, 2, "unknown kernel 'box'"},
        {{in, path("s.png"), "--scale", "0"}, 2, "option '--scale' takes a number above 0, not '0'"},
        {{in, path("s.png"), "--scale", "abc"}, 2, "option '--scale' takes a number above 0, not 'abc'"},
        {{in, path("s.png"), "--scale"}, 2, "option '--scale' requires a value"},
        {{in}, 2, "Usage: ensemble image convert"},
        {{in, path("d/e/f.bmp")}, 1, "f.bmp: No such file or directory"},
        {{in, path("d/e/f.png")}, 1, "f.png: No such file or directory"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"image", "convert"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Result r = ensemble(args);
        // EXPECT rather than ASSERT lets the remaining cases run after one fails.
        EXPECT_EQ(r.code, c.code) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    EXPECT_EQ(bytesOf(taken), (Bytes{1, 2, 3}));
    // A refused run must leave no output behind, not even an empty one. This also holds for j.png,
    // where the input exists but is not recognised as an image.
    for (const char* left : {"x.gif", "x", "x.jpg", "n.png", "j.png", "k.png", "s.png"})
        EXPECT_FALSE(std::filesystem::exists(path(left))) << left;
}

TEST_F(ImageConvert, VariantsConvertToTheirPixels)
{
    // Each variant to PNG, and to BMP and on to PNG, read back by libpng.
    for (const VariantFile& variant : variantFiles()) {
        SCOPED_TRACE(variant.name);
        // Every variant is stored as .img whatever its format, so the file name gives no hint of
        // what is inside.
        const std::string in = file(variant.name + ".img", variant.bytes);
        const std::string png = path(variant.name + ".png");
        const Result toPng = ensemble({"image", "convert", in, png});
        ASSERT_EQ(toPng.code, 0) << toPng.err;
        EXPECT_EQ(readPngSimplified(bytesOf(png), 4), variant.rgba);
        // Variants not marked writesBmp end here, with the PNG comparison as their whole check.
        if (!variant.writesBmp)
            continue;
        const std::string bmp = path(variant.name + ".bmp");
        const Result toBmp = ensemble({"image", "convert", in, bmp});
        ASSERT_EQ(toBmp.code, 0) << toBmp.err;
        // The BMP is turned into a PNG again so that the same reader and the same expected RGBA
        // bytes serve both routes.
        const std::string back = path(variant.name + "-back.png");
        const Result again = ensemble({"image", "convert", bmp, back});
        ASSERT_EQ(again.code, 0) << again.err;
        EXPECT_EQ(readPngSimplified(bytesOf(back), 4), variant.rgba);
    }
}

TEST_F(ImageConvert, FaxReportsGoToStandardError)
{
    const std::string in = file("damaged.ig4", ig4File(8, 64, 8, {{0x00, 0x00, 0x00, 0x00}},
                                                       georeferenceRecord(8, 64, {})));
    // This local result hides the fixture's info() for the rest of the test. The exit code is not
    // checked here, just which stream carries the warning.
    const Result info = ensemble({"image", "convert", in, path("damaged.png")});
    EXPECT_EQ(info.out, "");
    EXPECT_NE(info.err.find("ensemble: warning: "), std::string::npos) << info.err;
}
