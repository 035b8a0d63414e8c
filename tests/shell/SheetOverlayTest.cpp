#include "EnsembleViewer/shell/SheetOverlay.h"

#include "kvtcore/BufferInputStream.h"
#include "tests/kvt/support/PackageFixture.h"
#include "tests/tegula/support/CodecLibraries.h"

#include <cmath>

#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

OvOverlayPixels Decode(const TegulaTest::Bytes& bytes)
{
    KVTCore::KVTBufferInputStream stream(bytes.data(), bytes.size());
    return OvDecodeOverlay(stream);
}

// A PNG of 8 x 4 pixels: the left half one pixel's samples, the right half
// the other's.
TegulaTest::Bytes HalvesPng(int depth, int colourType, const std::vector<unsigned>& left,
                            const std::vector<unsigned>& right)
{
    TegulaTest::PngLayout layout;
    layout.width = 8;
    layout.height = 4;
    layout.depth = depth;
    layout.colourType = colourType;
    if (colourType == 3)
        layout.palette = {200, 40, 90, 20, 160, 60};
    for (int y = 0; y < layout.height; ++y)
        for (int x = 0; x < layout.width; ++x) {
            const std::vector<unsigned>& pixel = x < layout.width / 2 ? left : right;
            layout.samples.insert(layout.samples.end(), pixel.begin(), pixel.end());
        }
    return TegulaTest::writePng(layout);
}

TEST(SheetOverlay, EveryColourModelDecodesToItsColours)
{
    struct Case {
        const char* name;
        TegulaTest::Bytes image;
        std::uint32_t left, right;
    };
    const Case cases[] = {
        {"bitonal", HalvesPng(1, 0, {0}, {1}), 0x000000, 0xFFFFFF},
        {"grey", HalvesPng(8, 0, {60}, {200}), 0x3C3C3C, 0xC8C8C8},
        {"grey 16-bit", HalvesPng(16, 0, {0x3C3C}, {0xC8C8}), 0x3C3C3C, 0xC8C8C8},
        {"palette", HalvesPng(8, 3, {0}, {1}), 0xC8285A, 0x14A03C},
        {"grey and alpha", HalvesPng(8, 4, {60, 255}, {200, 255}), 0x3C3C3C, 0xC8C8C8},
        {"rgb", HalvesPng(8, 2, {200, 40, 90}, {20, 160, 60}), 0xC8285A, 0x14A03C},
        {"rgba", HalvesPng(8, 6, {200, 40, 90, 255}, {20, 160, 60, 255}), 0xC8285A, 0x14A03C},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const OvOverlayPixels pixels = Decode(c.image);
        ASSERT_EQ(pixels.width, 8);
        ASSERT_EQ(pixels.height, 4);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 8; ++x)
                EXPECT_EQ(pixels.rgb[static_cast<std::size_t>(y) * 8 + x], x < 4 ? c.left : c.right) << x << "," << y;
    }
}

TegulaTest::Bytes FileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return TegulaTest::Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A 16 x 8 Group 4 page: the left half black, the right white.
TegulaTest::Bytes G4Halves(const KVTTest::ScratchFolder& folder)
{
    TegulaTest::Bytes rows(2 * 8, 0);
    for (int y = 0; y < 8; ++y)
        rows[static_cast<std::size_t>(y) * 2] = 0xFF; // 1 is black
    const std::string path = folder.file("g4.tif");
    EXPECT_TRUE(TegulaTest::writeFaxTiff(path, 16, 8, 4, 0, rows));
    return FileBytes(path);
}

// A 16 x 8 YCbCr page: the left half one colour, the right the other.
TegulaTest::Bytes YCbCrHalves(bool jpeg, std::uint32_t left, std::uint32_t right)
{
    TegulaTest::Bytes rgb;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x) {
            const std::uint32_t c = x < 8 ? left : right;
            rgb.insert(rgb.end(), {static_cast<unsigned char>(c >> 16), static_cast<unsigned char>(c >> 8),
                                   static_cast<unsigned char>(c)});
        }
    return TegulaTest::writeYCbCrTiff(16, 8, rgb, jpeg);
}

// An uncompressed 8-bit grey page of the imaging tests' builder.
TegulaTest::Bytes GreyTiff(int width, int height)
{
    TegulaTest::TiffPage page;
    page.width = width;
    page.height = height;
    page.compression = 1;
    page.bitsPerSample = 8;
    return TegulaTest::writeTiff({page});
}

bool Near(std::uint32_t got, std::uint32_t wanted, int tolerance)
{
    for (int shift : {0, 8, 16})
        if (std::abs(static_cast<int>((got >> shift) & 0xFF) - static_cast<int>((wanted >> shift) & 0xFF)) > tolerance)
            return false;
    return true;
}

TEST(SheetOverlay, TiffPagesDecodeToTheirColours)
{
    KVTTest::ScratchFolder folder;
    struct Case {
        const char* name;
        TegulaTest::Bytes image;
        std::uint32_t left, right;
        int tolerance;
    };
    const Case cases[] = {
        {"group 4", G4Halves(folder), 0x000000, 0xFFFFFF, 0},
        {"YCbCr", YCbCrHalves(false, 0xC8285A, 0x14A03C), 0xC8285A, 0x14A03C, 3},
        {"YCbCr in JPEG", YCbCrHalves(true, 0xC8285A, 0x14A03C), 0xC8285A, 0x14A03C, 12},
        {"grey", GreyTiff(16, 8), 0, 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.image.empty());
        const OvOverlayPixels pixels = Decode(c.image);
        ASSERT_EQ(pixels.width, 16);
        ASSERT_EQ(pixels.height, 8);
        if (c.tolerance < 0)
            continue; // the builder's own samples: decoded is enough
        for (int y = 0; y < 8; ++y) {
            // The columns next to the edge may mix under JPEG's blocks.
            for (int x : {0, 2, 5, 10, 13, 15}) {
                const std::uint32_t got = pixels.rgb[static_cast<std::size_t>(y) * 16 + x];
                EXPECT_TRUE(Near(got, x < 8 ? c.left : c.right, c.tolerance)) << x << "," << y << ": " << std::hex << got;
            }
        }
    }
}

TEST(SheetOverlay, ATiffThatDoesNotReadDecodesToNothing)
{
    KVTTest::ScratchFolder folder;
    const TegulaTest::Bytes page = G4Halves(folder);
    // A directory of nothing, a cut file, a page that claims more pixels
    // than are decoded for anyone.
    const TegulaTest::Bytes empty = {'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const TegulaTest::Bytes cut(page.begin(), page.begin() + 12);
    TegulaTest::Bytes huge = GreyTiff(64, 32);
    ASSERT_GE(huge.size(), 8u);
    // Its width and length raised to 65535 each (4.3 billion pixels).
    const std::size_t directory = huge[4] | (huge[5] << 8) | (huge[6] << 16) | (std::size_t{huge[7]} << 24);
    ASSERT_LT(directory + 2, huge.size());
    const std::size_t entries = huge[directory] | (huge[directory + 1] << 8);
    int raised = 0;
    for (std::size_t e = 0; e < entries && directory + 2 + 12 * e + 12 <= huge.size(); ++e) {
        unsigned char* entry = huge.data() + directory + 2 + 12 * e;
        const int tag = entry[0] | (entry[1] << 8);
        if (tag == TIFFTAG_IMAGEWIDTH || tag == TIFFTAG_IMAGELENGTH) {
            entry[8] = 0xFF, entry[9] = 0xFF;
            ++raised;
        }
    }
    ASSERT_EQ(raised, 2);
    for (const TegulaTest::Bytes* bytes : std::vector<const TegulaTest::Bytes*>{&empty, &cut, &huge}) {
        const OvOverlayPixels pixels = Decode(*bytes);
        EXPECT_TRUE(pixels.empty());
    }
}

TEST(SheetOverlay, BytesThatAreNoImageDecodeToNothing)
{
    const TegulaTest::Bytes good = HalvesPng(8, 2, {1, 2, 3}, {4, 5, 6});
    const TegulaTest::Bytes cases[] = {
        {},
        {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'},
        TegulaTest::Bytes(good.begin(), good.begin() + static_cast<long>(good.size() / 2)),
    };
    for (const TegulaTest::Bytes& bytes : cases) {
        const OvOverlayPixels pixels = Decode(bytes);
        if (!pixels.empty()) {
            // A cut PNG may give the rows it has; never more than its size.
            EXPECT_EQ(pixels.rgb.size(), static_cast<std::size_t>(pixels.width) * pixels.height);
        }
    }
    EXPECT_TRUE(Decode(cases[0]).empty());
    EXPECT_TRUE(Decode(cases[1]).empty());
}

// Reads from a buffer and looks at the temporary folder on every read.
class WatchingStream : public KVTCore::KVTBufferInputStream {
public:
    WatchingStream(const TegulaTest::Bytes& bytes, const KVTTest::ScratchFolder& folder)
        : KVTBufferInputStream(bytes.data(), bytes.size()), _folder(folder)
    {
    }
    std::size_t read(void* buffer, std::size_t bytes) override
    {
        const std::vector<std::string> names = _folder.list("");
        seen.insert(seen.end(), names.begin(), names.end());
        ++reads;
        return KVTBufferInputStream::read(buffer, bytes);
    }
    std::vector<std::string> seen;
    int reads = 0;

private:
    const KVTTest::ScratchFolder& _folder;
};

TEST(SheetOverlay, TheImageGoesThroughAFileWithoutAName)
{
    KVTTest::ScratchFolder temporary; // TMPDIR while it lives
    const TegulaTest::Bytes image = HalvesPng(8, 0, {10}, {20});
    WatchingStream stream(image, temporary);
    const OvOverlayPixels pixels = OvDecodeOverlay(stream);
    EXPECT_EQ(pixels.width, 8);
    // Read at least twice: the second read comes after the file was made.
    EXPECT_GE(stream.reads, 2);
    EXPECT_TRUE(stream.seen.empty()) << stream.seen.front();
    EXPECT_TRUE(temporary.list("").empty());
}

} // namespace
