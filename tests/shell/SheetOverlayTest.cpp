#include "EnsembleViewer/shell/SheetOverlay.h"

#include "kvtcore/BufferInputStream.h"
#include "tests/kvt/support/PackageFixture.h"
#include "tests/shell/support/DeclaredTiff.h"
#include "tests/tegula/support/CodecLibraries.h"
#include "tests/tegula/support/ImageFileBuilders.h"
#include "tests/support/PictureFolder.h"

#include <algorithm>
#include <cmath>

#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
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
TegulaTest::Bytes G4Halves(const KVTTest::PackageScratch::ScratchFolder& folder)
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

// The most two RGB pixels differ by in one channel.
int Spread(std::uint32_t a, std::uint32_t b)
{
    int most = 0;
    for (const int shift : {0, 8, 16})
        most = std::max(most, std::abs(static_cast<int>(a >> shift & 0xFF) - static_cast<int>(b >> shift & 0xFF)));
    return most;
}

// How many pixels of two pictures of one size differ, and by how much at most.
std::pair<int, int> Differing(const OvOverlayPixels& a, const OvOverlayPixels& b)
{
    int differing = 0, most = 0;
    for (std::size_t i = 0; i < a.rgb.size() && i < b.rgb.size(); ++i)
        if (a.rgb[i] != b.rgb[i]) {
            ++differing;
            most = std::max(most, Spread(a.rgb[i], b.rgb[i]));
        }
    return {differing, most};
}

bool Near(std::uint32_t got, std::uint32_t wanted, int tolerance)
{
    return Spread(got, wanted) <= tolerance;
}

TEST(SheetOverlay, TiffPagesDecodeToTheirColours)
{
    KVTTest::PackageScratch::ScratchFolder folder;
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
    KVTTest::PackageScratch::ScratchFolder folder;
    const TegulaTest::Bytes page = G4Halves(folder);
    // A directory of nothing, a cut file, a page that claims more pixels
    // than are decoded for anyone.
    const TegulaTest::Bytes empty = {'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const TegulaTest::Bytes cut(page.begin(), page.begin() + 12);
    const TegulaTest::Bytes huge = OvTest::DeclaredHugeTiff();
    ASSERT_FALSE(huge.empty());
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
    WatchingStream(const TegulaTest::Bytes& bytes, const KVTTest::PackageScratch::ScratchFolder& folder)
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
    const KVTTest::PackageScratch::ScratchFolder& _folder;
};

TEST(SheetOverlay, TheImageGoesThroughAFileWithoutAName)
{
    KVTTest::PackageScratch::ScratchFolder temporary; // TMPDIR while it lives
    const TegulaTest::Bytes image = HalvesPng(8, 0, {10}, {20});
    WatchingStream stream(image, temporary);
    const OvOverlayPixels pixels = OvDecodeOverlay(stream);
    EXPECT_EQ(pixels.width, 8);
    // Read at least twice: the second read comes after the file was made.
    EXPECT_GE(stream.reads, 2);
    EXPECT_TRUE(stream.seen.empty()) << stream.seen.front();
    EXPECT_TRUE(temporary.list("").empty());
}

// A memory DC over a white bitmap of the given size.
class Canvas {
public:
    Canvas(int width, int height) : width(width), height(height)
    {
        dc = CreateCompatibleDC(nullptr);
        bitmap = CreateCompatibleBitmap(dc, width, height);
        old = SelectObject(dc, bitmap);
        const RECT all{0, 0, width, height};
        HBRUSH white = CreateSolidBrush(RGB(255, 255, 255));
        FillRect(dc, &all, white);
        DeleteObject(white);
    }
    ~Canvas()
    {
        SelectObject(dc, old);
        DeleteObject(bitmap);
        DeleteDC(dc);
    }
    std::uint32_t at(int x, int y)
    {
        std::vector<std::uint32_t> rows(static_cast<std::size_t>(width) * height);
        GetBitmapBits(bitmap, static_cast<LONG>(rows.size() * 4), rows.data());
        return rows[static_cast<std::size_t>(y) * width + x] & 0xFFFFFF;
    }
    int width, height;
    HDC dc;
    HBITMAP bitmap;
    HGDIOBJ old;
};

OvSheetOverlay Overlay(const TegulaTest::Bytes& bytes, const std::string& name = "test image")
{
    KVTCore::KVTBufferInputStream stream(bytes.data(), bytes.size());
    return OvSheetOverlay(stream, name);
}

// A PNG of width x height RGB pixels: the left half one colour, the right the other.
TegulaTest::Bytes WideHalvesPng(int width, int height, std::uint32_t left, std::uint32_t right)
{
    TegulaTest::PngLayout layout;
    layout.width = width;
    layout.height = height;
    layout.depth = 8;
    layout.colourType = 2;
    layout.samples.reserve(static_cast<std::size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const std::uint32_t c = x < width / 2 ? left : right;
            layout.samples.insert(layout.samples.end(), {(c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF});
        }
    return TegulaTest::writePng(layout);
}

TEST(SheetOverlay, AReductionIsDecodedAtItsSizeThroughAFilter)
{
    KVTTest::PackageScratch::ScratchFolder folder;
    // A Group 4 page of 64 x 32, the left half black.
    TegulaTest::Bytes rows(8 * 32, 0);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 4; ++x)
            rows[static_cast<std::size_t>(y) * 8 + x] = 0xFF;
    const std::string g4 = folder.file("g4-64.tif");
    ASSERT_TRUE(TegulaTest::writeFaxTiff(g4, 64, 32, 4, 0, rows));
    struct Case {
        const char* name;
        TegulaTest::Bytes image;
        std::uint32_t left, right;
    };
    const Case cases[] = {
        {"png", WideHalvesPng(600, 400, 0xC8285A, 0x14A03C), 0xC8285A, 0x14A03C},
        {"g4", FileBytes(g4), 0x000000, 0xFFFFFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const OvSheetOverlay overlay = Overlay(c.image);
        ASSERT_FALSE(overlay.empty());
        const OvOverlayPixels pixels = overlay.decode(0.25);
        ASSERT_EQ(pixels.width, overlay.width() / 4);
        ASSERT_EQ(pixels.height, overlay.height() / 4);
        EXPECT_EQ(pixels.scaledWidth, pixels.width);
        const int w = pixels.width;
        for (int y : {0, pixels.height / 2, pixels.height - 1}) {
            EXPECT_EQ(pixels.rgb[static_cast<std::size_t>(y) * w + 1], c.left) << y;
            EXPECT_EQ(pixels.rgb[static_cast<std::size_t>(y) * w + w - 2], c.right) << y;
            // The column across the edge is a mix of both: filtered, not picked.
            const std::uint32_t edge = pixels.rgb[static_cast<std::size_t>(y) * w + w / 2];
            const std::uint32_t before = pixels.rgb[static_cast<std::size_t>(y) * w + w / 2 - 1];
            EXPECT_TRUE(edge != c.left || before != c.left) << std::hex << edge;
        }
        // A window of it: only those pixels, the same as in the whole.
        const OvOverlayWindow window{w / 2 - 3, 2, w / 2 + 3, 5};
        const OvOverlayPixels part = overlay.decode(0.25, &window);
        ASSERT_EQ(part.width, 6);
        ASSERT_EQ(part.height, 3);
        EXPECT_EQ(part.left, w / 2 - 3);
        EXPECT_EQ(part.top, 2);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 6; ++x)
                EXPECT_EQ(part.rgb[static_cast<std::size_t>(y) * 6 + x],
                          pixels.rgb[static_cast<std::size_t>(y + 2) * w + w / 2 - 3 + x]);
        EXPECT_EQ(overlay.decodes(), 2);
    }
}

// A TIFF opened for writing at `path` with the fields every page here
// sets; null when libtiff refuses.
TIFF* NewTiff(const std::string& path, std::uint32_t width, std::uint32_t height, int bits, int samples,
              std::uint16_t photometric, std::uint16_t compression = COMPRESSION_NONE)
{
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    if (tiff == nullptr)
        return nullptr;
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, photometric);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, compression);
    return tiff;
}

// A 16 x 8 page of `samples.size()` samples a pixel at `bits` each: the
// left half `left`, the right half `right`; `extra` the first extra
// sample's kind in ExtraSamples, none written when negative.
struct SampleTiff {
    std::uint16_t photometric = PHOTOMETRIC_RGB;
    int bits = 8;
    int extra = EXTRASAMPLE_UNASSALPHA;
    std::vector<unsigned> left, right;
    // In one 16 x 16 tile rather than a strip, in planes, and its Orientation.
    bool tiled = false, planes = false;
    std::uint16_t orientation = ORIENTATION_TOPLEFT;
    // Samples 0 and 1 of each pixel its x and y times 16 (at 8 bits), so
    // that where a pixel went can be told.
    bool traced = false;
};

TegulaTest::Bytes WriteSampleTiff(const std::string& path, const SampleTiff& page)
{
    const std::size_t samples = page.left.size();
    TIFF* tiff = NewTiff(path, 16, 8, page.bits, static_cast<int>(samples), page.photometric);
    if (tiff == nullptr)
        return {};
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, page.planes ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_ORIENTATION, page.orientation);
    if (page.tiled) {
        TIFFSetField(tiff, TIFFTAG_TILEWIDTH, 16u);
        TIFFSetField(tiff, TIFFTAG_TILELENGTH, 16u);
    } else {
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 8u);
    }
    if (page.extra >= 0) {
        const std::uint16_t extra[] = {static_cast<std::uint16_t>(page.extra)};
        TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, extra);
    }
    // Each plane's rows (one plane of every sample when contiguous), and
    // the tile they fill, whose rows past the page's are zeros.
    bool written = true;
    const std::size_t planes = page.planes ? samples : 1;
    for (std::size_t plane = 0; plane < planes; ++plane) {
        std::vector<unsigned char> tile;
        for (std::uint32_t y = 0; y < 8; ++y) {
            std::vector<unsigned char> row;
            for (int x = 0; x < 16; ++x) {
                const std::vector<unsigned>& pixel = x < 8 ? page.left : page.right;
                for (std::size_t s = page.planes ? plane : 0; s < (page.planes ? plane + 1 : samples); ++s) {
                    const unsigned trace = s == 0 ? 16u * static_cast<unsigned>(x) : 16u * y;
                    if (page.bits == 16) {
                        const auto word = static_cast<std::uint16_t>(page.traced && s < 2 ? trace * 257 : pixel[s]);
                        const auto* bytes = reinterpret_cast<const unsigned char*>(&word);
                        row.insert(row.end(), bytes, bytes + 2); // libtiff writes the host's order
                    } else {
                        row.push_back(static_cast<unsigned char>(page.traced && s < 2 ? trace : pixel[s]));
                    }
                }
            }
            if (page.tiled)
                tile.insert(tile.end(), row.begin(), row.end());
            else
                written = written && TIFFWriteScanline(tiff, row.data(), y, static_cast<std::uint16_t>(plane)) == 1;
        }
        if (page.tiled) {
            tile.resize(tile.size() * 2);
            written = written && TIFFWriteTile(tiff, tile.data(), 0, 0, 0, static_cast<std::uint16_t>(plane)) > 0;
        }
    }
    TIFFClose(tiff);
    return written ? FileBytes(path) : TegulaTest::Bytes();
}

// A 16 x 8 RGBA page, unassociated alpha: the left half `left` (a colour
// and its alpha in the top byte), the right half `right`.
TegulaTest::Bytes AlphaTiff(const std::string& path, std::uint32_t left, std::uint32_t right)
{
    auto samples = [](std::uint32_t c) { return std::vector<unsigned>{c >> 16 & 0xFF, c >> 8 & 0xFF, c & 0xFF, c >> 24}; };
    SampleTiff page;
    page.left = samples(left);
    page.right = samples(right);
    return WriteSampleTiff(path, page);
}

// A TIFF's alpha is laid over the paper as its kind needs: libtiff hands
// RGB back multiplied by its alpha, 8-bit grey as stored, 16-bit grey
// without its alpha; an extra sample the file does not call alpha is no
// alpha, whatever libtiff takes it for.
TEST(SheetOverlay, ATiffsAlphaIsLaidOverThePaperByItsKind)
{
    KVTTest::PackageScratch::ScratchFolder folder;
    const int unassociated = EXTRASAMPLE_UNASSALPHA, associated = EXTRASAMPLE_ASSOCALPHA;
    constexpr unsigned Half = 128, Wide = 257; // 8-bit to 16-bit
    struct Case {
        const char* name;
        SampleTiff page;
        std::uint32_t left, right;
    };
    const Case cases[] = {
        // 100 at half alpha over white: (100 * 128 + 255 * 127) / 255.
        {"grey, unassociated", {PHOTOMETRIC_MINISBLACK, 8, unassociated, {100, Half}, {200, Half}}, 0xB1B1B1, 0xE3E3E3},
        {"grey, associated", {PHOTOMETRIC_MINISBLACK, 8, associated, {50, Half}, {100, Half}}, 0xB1B1B1, 0xE3E3E3},
        {"white is zero, unassociated", {PHOTOMETRIC_MINISWHITE, 8, unassociated, {155, Half}, {55, 0}}, 0xB1B1B1,
         0xFFFFFF},
        {"16-bit grey, unassociated",
         {PHOTOMETRIC_MINISBLACK, 16, unassociated, {100 * Wide, Half * Wide}, {200 * Wide, 0}}, 0xB1B1B1, 0xFFFFFF},
        {"16-bit grey, associated", {PHOTOMETRIC_MINISBLACK, 16, associated, {50 * Wide, Half * Wide}, {100 * Wide, 255 * Wide}},
         0xB1B1B1, 0x646464},
        {"RGB, unassociated", {PHOTOMETRIC_RGB, 8, unassociated, {200, 40, 90, Half}, {20, 160, 60, 255}}, 0xE393AC,
         0x14A03C},
        {"RGB, associated", {PHOTOMETRIC_RGB, 8, associated, {100, 20, 45, Half}, {0, 0, 0, 0}}, 0xE393AC, 0xFFFFFF},
        {"RGBX, unspecified", {PHOTOMETRIC_RGB, 8, EXTRASAMPLE_UNSPECIFIED, {200, 40, 90, 0}, {20, 160, 60, 0}},
         0xC8285A, 0x14A03C},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TegulaTest::Bytes image = WriteSampleTiff(folder.file("sample.tif"), c.page);
        ASSERT_FALSE(image.empty());
        const OvOverlayPixels pixels = Decode(image);
        ASSERT_EQ(pixels.width, 16);
        ASSERT_EQ(pixels.height, 8);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 16; ++x) {
                const std::uint32_t got = pixels.rgb[static_cast<std::size_t>(y) * 16 + x];
                EXPECT_TRUE(Near(got, x < 8 ? c.left : c.right, 1)) << x << "," << y << ": " << std::hex << got;
            }
    }
}

// 16-bit grey and alpha keeps its alpha in tiles, in planes and in every
// orientation, as in one upright strip: libtiff's RGBA reader places and
// flips its rows as any page's (turned upright as every page is) and hands
// back no alpha of its own for it.
TEST(SheetOverlay, SixteenBitGreyKeepsItsAlphaInEveryLayout)
{
    KVTTest::PackageScratch::ScratchFolder folder;
    constexpr unsigned Half = 128, Wide = 257;
    SampleTiff upright{PHOTOMETRIC_MINISBLACK, 16, EXTRASAMPLE_UNASSALPHA, {100 * Wide, Half * Wide}, {200 * Wide, 0}};
    SampleTiff associated = upright;
    associated.extra = EXTRASAMPLE_ASSOCALPHA;
    associated.left = {50 * Wide, Half * Wide};
    associated.right = {100 * Wide, 255 * Wide};
    for (const SampleTiff& base : {upright, associated}) {
        const std::uint32_t left = 0xB1B1B1, right = base.extra == EXTRASAMPLE_ASSOCALPHA ? 0x646464 : 0xFFFFFF;
        for (int layout = 0; layout < 3; ++layout) {
            for (std::uint16_t orientation = ORIENTATION_TOPLEFT; orientation <= ORIENTATION_LEFTBOT; ++orientation) {
                SampleTiff page = base;
                page.tiled = layout == 1;
                page.planes = layout == 2;
                page.orientation = orientation;
                SCOPED_TRACE(std::string(page.tiled ? "tiled" : page.planes ? "planes" : "strip") + ", orientation " +
                             std::to_string(orientation) + (page.extra == EXTRASAMPLE_ASSOCALPHA ? ", associated" : ""));
                const TegulaTest::Bytes image = WriteSampleTiff(folder.file("sample.tif"), page);
                ASSERT_FALSE(image.empty());
                const OvOverlayPixels pixels = Decode(image);
                const bool turned = orientation >= ORIENTATION_LEFTTOP;
                ASSERT_EQ(pixels.width, turned ? 8 : 16);
                ASSERT_EQ(pixels.height, turned ? 16 : 8);
                for (int y = 0; y < 8; ++y)
                    for (int x = 0; x < 16; ++x) {
                        const auto [seenX, seenY] = TegulaTest::seenAt(orientation, x, y, 16, 8);
                        const std::uint32_t got =
                            pixels.rgb[static_cast<std::size_t>(seenY) * static_cast<std::size_t>(pixels.width) + seenX];
                        EXPECT_TRUE(Near(got, x < 8 ? left : right, 1)) << x << "," << y << ": " << std::hex << got;
                    }
            }
        }
    }
}

// What is transparent shows the paper, at the image's size and reduced
// alike, whatever colour the file keeps under it.
TEST(SheetOverlay, TransparentPixelsShowThePaper)
{
    KVTTest::PackageScratch::ScratchFolder folder;
    TegulaTest::PngLayout palette;
    palette.width = 16;
    palette.height = 8;
    palette.colourType = 3;
    palette.palette = {0, 0, 0, 200, 40, 90};
    palette.paletteAlpha = {0, 255};
    TegulaTest::PngLayout rgba = palette;
    rgba.colourType = 6;
    rgba.palette.clear();
    rgba.paletteAlpha.clear();
    TegulaTest::PngLayout greyAlpha = rgba;
    greyAlpha.colourType = 4;
    greyAlpha.samples.clear();
    TegulaTest::PngLayout greyAlpha16 = greyAlpha;
    greyAlpha16.depth = 16;
    // Colour keys: black is transparent.
    TegulaTest::PngLayout rgbKey = greyAlpha;
    rgbKey.colourType = 2;
    rgbKey.key = true;
    TegulaTest::PngLayout greyKey = rgbKey;
    greyKey.colourType = 0;
    TegulaTest::PngLayout greyKey16 = greyKey;
    greyKey16.depth = 16;
    TegulaTest::PngLayout greyKey2 = greyKey;
    greyKey2.depth = 2;
    TegulaTest::GifImage gif;
    gif.width = 16;
    gif.height = 8;
    gif.globalPalette = {0x000000, 0xC8285A};
    gif.transparentIndex = 0;
    for (int y = 0; y < 8; ++y) {
        gif.rows.emplace_back();
        for (int x = 0; x < 16; ++x) {
            const bool left = x < 8;
            palette.samples.push_back(left ? 0 : 1);
            // Left: black, fully transparent; right: opaque, then half seen.
            rgba.samples.insert(rgba.samples.end(), {0u, 0u, 0u, left ? 0u : y < 4 ? 255u : 128u});
            if (!left)
                rgba.samples[rgba.samples.size() - 4] = 200;
            const unsigned grey = left ? 0u : 200u, alpha = left ? 0u : y < 4 ? 255u : 128u;
            greyAlpha.samples.insert(greyAlpha.samples.end(), {grey, alpha});
            greyAlpha16.samples.insert(greyAlpha16.samples.end(), {grey * 257, alpha * 257});
            rgbKey.samples.insert(rgbKey.samples.end(), {grey, left ? 0u : 40u, left ? 0u : 90u});
            greyKey.samples.push_back(grey);
            greyKey16.samples.push_back(grey * 257);
            greyKey2.samples.push_back(left ? 0u : 2u);
            gif.rows.back().push_back(left ? 0 : 1);
        }
    }
    // Grey keyed on the left, a level beside the key's on the right, which
    // stays: the key is matched at the file's depth, before gamma.
    const auto keyed = [](int depth, unsigned key, unsigned kept, double gamma = 0) {
        TegulaTest::PngLayout layout;
        layout.width = 16;
        layout.height = 8;
        layout.depth = depth;
        layout.key = true;
        layout.keyGray = key;
        layout.gamma = gamma;
        for (int i = 0; i < 16 * 8; ++i)
            layout.samples.push_back(i % 16 < 8 ? key : kept);
        return TegulaTest::writePng(layout);
    };
    struct Case {
        const char* name;
        TegulaTest::Bytes image;
        std::uint32_t right;      // the right half's upper rows
        std::uint32_t lowerRight; // its lower rows
    };
    const Case cases[] = {
        {"a 16-bit grey key of 0x0010 beside 0x1000", keyed(16, 0x0010, 0x1000), 0x101010, 0x101010},
        {"a 16-bit grey key of 0x3C00 beside 0x3CFF", keyed(16, 0x3C00, 0x3CFF), 0x3C3C3C, 0x3C3C3C},
        {"a grey key under a gamma of 1", keyed(8, 100, 0, 1.0), 0x000000, 0x000000},
        {"a 2-bit grey key of 1", keyed(2, 1, 2), 0xAAAAAA, 0xAAAAAA},
        {"a palette's alphas", TegulaTest::writePng(palette), 0xC8285A, 0xC8285A},
        {"RGBA", TegulaTest::writePng(rgba), 0xC80000, 0xE37F7F},
        {"grey and alpha", TegulaTest::writePng(greyAlpha), 0xC8C8C8, 0xE3E3E3},
        {"16-bit grey and alpha", TegulaTest::writePng(greyAlpha16), 0xC8C8C8, 0xE3E3E3},
        {"an RGB colour key", TegulaTest::writePng(rgbKey), 0xC8285A, 0xC8285A},
        {"a grey colour key", TegulaTest::writePng(greyKey), 0xC8C8C8, 0xC8C8C8},
        {"a 16-bit grey colour key", TegulaTest::writePng(greyKey16), 0xC8C8C8, 0xC8C8C8},
        {"a 2-bit grey colour key", TegulaTest::writePng(greyKey2), 0xAAAAAA, 0xAAAAAA},
        {"a GIF's transparent index", TegulaTest::gifImage(gif), 0xC8285A, 0xC8285A},
        {"a TIFF's alpha", AlphaTiff(folder.file("alpha.tif"), 0x00000000, 0xFFC8285A), 0xC8285A, 0xC8285A},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.image.empty());
        const OvSheetOverlay overlay = Overlay(c.image);
        ASSERT_FALSE(overlay.empty()) << overlay.failure();
        for (const double scale : {1.0, 0.5}) {
            SCOPED_TRACE(scale);
            const OvOverlayPixels pixels = overlay.decode(scale);
            const int w = static_cast<int>(16 * scale), h = static_cast<int>(8 * scale);
            ASSERT_EQ(pixels.width, w);
            ASSERT_EQ(pixels.height, h);
            // The columns and rows away from the edges the filter mixes.
            for (int y : {0, h - 1})
                for (int x : {0, w / 4, w - 1}) {
                    const std::uint32_t wanted = x < w / 2 ? 0xFFFFFFu : y < h / 2 ? c.right : c.lowerRight;
                    const std::uint32_t got = pixels.rgb[static_cast<std::size_t>(y) * w + x];
                    EXPECT_TRUE(Near(got, wanted, 1)) << x << "," << y << ": " << std::hex << got;
                }
        }
    }
}

// A reduction to a size that is no whole fraction of the image keeps a
// plain page plain, white white and grey its grey in every row and column
// to the level, its edges too: weights that fell short of one or passed it
// between their taps laid a grid of lines over a printed scan.
TEST(SheetOverlay, AReductionKeepsAPlainPagePlain)
{
    KVTTest::PackageScratch::ScratchFolder folder;
    const std::string g4 = folder.file("white.tif");
    ASSERT_TRUE(TegulaTest::writeFaxTiff(g4, 400, 300, 4, 0, TegulaTest::Bytes(50 * 300, 0)));
    struct Case {
        const char* name;
        TegulaTest::Bytes image;
        std::uint32_t colour;
    };
    const Case cases[] = {
        {"a white PNG", WideHalvesPng(400, 300, 0xFFFFFF, 0xFFFFFF), 0xFFFFFF},
        {"a grey PNG", WideHalvesPng(400, 300, 0x808080, 0x808080), 0x808080},
        {"a white Group 4 page", FileBytes(g4), 0xFFFFFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const OvSheetOverlay overlay = Overlay(c.image);
        ASSERT_FALSE(overlay.empty()) << overlay.failure();
        for (const double scale : {0.71, 0.63, 0.45, 0.3, 0.18, 0.07}) {
            SCOPED_TRACE(scale);
            const OvOverlayPixels pixels = overlay.decode(scale);
            ASSERT_FALSE(pixels.empty());
            int off = 0;
            std::uint32_t first = c.colour;
            for (const std::uint32_t got : pixels.rgb)
                if (got != c.colour && off++ == 0)
                    first = got;
            EXPECT_EQ(off, 0) << "of " << pixels.rgb.size() << " pixels, the first " << std::hex << first;
        }
    }
}

// A JPEG whose Exif says its rows were stored turned is shown upright, at
// its size and reduced: stored 32 x 16 with its left half dark, turned
// clockwise it stands 16 x 32 with the dark half on top.
TEST(SheetOverlay, AJpegIsTurnedAsItsExifSays)
{
    TegulaTest::JpegLayout layout;
    layout.width = 32;
    layout.height = 16;
    layout.components = 1;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 32; ++x)
            layout.samples.push_back(x < 16 ? 0x20 : 0xE0);
    const TegulaTest::Bytes turned =
        TegulaTest::withSegment(TegulaTest::writeJpeg(layout), TegulaTest::exifOf(false, {{0x0112, 3, 1, 6}}));
    const OvSheetOverlay overlay = Overlay(turned);
    ASSERT_FALSE(overlay.empty()) << overlay.failure();
    EXPECT_EQ(overlay.width(), 16);
    EXPECT_EQ(overlay.height(), 32);
    for (const double scale : {1.0, 0.5}) {
        SCOPED_TRACE(scale);
        const OvOverlayPixels pixels = overlay.decode(scale);
        const int w = static_cast<int>(16 * scale), h = static_cast<int>(32 * scale);
        ASSERT_EQ(pixels.width, w);
        ASSERT_EQ(pixels.height, h);
        for (int x : {1, w / 2, w - 2}) {
            EXPECT_TRUE(Near(pixels.rgb[static_cast<std::size_t>(2) * w + x], 0x202020, 8)) << x;
            EXPECT_TRUE(Near(pixels.rgb[static_cast<std::size_t>(h - 3) * w + x], 0xE0E0E0, 8)) << x;
        }
    }
}

TEST(SheetOverlay, ARedrawAtTheSameSizeDecodesNothing)
{
    const OvSheetOverlay overlay = Overlay(WideHalvesPng(400, 200, 0xC8285A, 0x14A03C));
    Canvas canvas(240, 160);
    const RECT area{20, 20, 220, 140};
    const RECT drawn = OvDrawOverlay(canvas.dc, area, overlay);
    // 400 x 200 fitted into 200 x 120: 200 x 100, centred.
    EXPECT_EQ(drawn.left, 20);
    EXPECT_EQ(drawn.right, 220);
    EXPECT_EQ(drawn.top, 30);
    EXPECT_EQ(drawn.bottom, 130);
    EXPECT_EQ(overlay.decodes(), 1);
    EXPECT_EQ(canvas.at(30, 80), 0xC8285Au);
    EXPECT_EQ(canvas.at(210, 80), 0x14A03Cu);
    EXPECT_EQ(canvas.at(120, 25), 0xFFFFFFu);
    // The copy the page painter keeps shares what was decoded.
    const OvSheetOverlay copy = overlay;
    OvDrawOverlay(canvas.dc, area, copy);
    OvDrawOverlay(canvas.dc, area, overlay);
    EXPECT_EQ(overlay.decodes(), 1);
    // Another size decodes again; a part already held does not; the two
    // sizes drawn last are both kept.
    OvDrawOverlay(canvas.dc, RECT{0, 0, 100, 100}, overlay);
    EXPECT_EQ(overlay.decodes(), 2);
    const RECT part{0, 0, 50, 50};
    OvDrawOverlay(canvas.dc, RECT{0, 0, 100, 100}, overlay, &part);
    OvDrawOverlay(canvas.dc, area, overlay);
    EXPECT_EQ(overlay.decodes(), 2);
    OvDrawOverlay(canvas.dc, RECT{0, 0, 60, 60}, overlay);
    OvDrawOverlay(canvas.dc, RECT{0, 0, 100, 100}, overlay);
    EXPECT_EQ(overlay.decodes(), 4);
    EXPECT_EQ(canvas.at(10, 40), 0xC8285Au);
    EXPECT_EQ(canvas.at(90, 40), 0x14A03Cu);
}

TEST(SheetOverlay, AnEnlargementRepeatsTheImagesOwnPixels)
{
    const OvSheetOverlay overlay = Overlay(HalvesPng(8, 2, {200, 40, 90}, {20, 160, 60}));
    Canvas canvas(100, 60);
    // Only the visible part is decoded: the paper reaches past the canvas.
    const RECT area{-100, 0, 200, 60};
    const RECT seen{0, 0, 100, 60};
    const RECT drawn = OvDrawOverlay(canvas.dc, area, overlay, &seen);
    EXPECT_EQ(drawn.right - drawn.left, 120); // 8 x 4 fitted into 300 x 60
    EXPECT_EQ(canvas.at(10, 30), 0xC8285Au);
    EXPECT_EQ(canvas.at(49, 30), 0xC8285Au);
    EXPECT_EQ(canvas.at(50, 30), 0x14A03Cu);
    EXPECT_EQ(canvas.at(95, 30), 0x14A03Cu);
}

TEST(SheetOverlay, AnImageThatDoesNotDecodeIsReportedOnceWithItsReason)
{
    const TegulaTest::Bytes bytes = {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'};
    testing::internal::CaptureStderr();
    const OvSheetOverlay overlay = Overlay(bytes, "pkg.kvt: broken.png");
    Canvas canvas(40, 40);
    EXPECT_EQ(OvDrawOverlay(canvas.dc, RECT{0, 0, 40, 40}, overlay).right, 0);
    OvDrawOverlay(canvas.dc, RECT{0, 0, 40, 40}, overlay);
    const OvSheetOverlay again = Overlay(bytes, "pkg.kvt: broken.png");
    OvDrawOverlay(canvas.dc, RECT{0, 0, 20, 20}, again);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(overlay.empty());
    EXPECT_FALSE(overlay.failure().empty());
    EXPECT_EQ(canvas.at(20, 20), 0xFFFFFFu);
    const std::string line = "pkg.kvt: broken.png: the raster overlay cannot be shown: " + overlay.failure() + "\n";
    EXPECT_EQ(err, line);
}

// A 16 x 8 uncompressed bilevel page, its directory first and its strips
// of two rows after it (the left half black), whole or cut short inside the
// third.
TegulaTest::Bytes TiffPage(bool cut)
{
    TegulaTest::Bytes out = {'I', 'I', 42, 0, 8, 0, 0, 0};
    auto u16 = [&](unsigned v) { out.insert(out.end(), {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8)}); };
    auto u32 = [&](std::uint32_t v) { u16(v & 0xFFFF), u16(v >> 16); };
    const unsigned entries = 10;
    const std::uint32_t arrays = 8 + 2 + 12 * entries + 4, data = arrays + 32;
    u16(entries);
    const std::uint32_t fields[][4] = {
        {256, 3, 1, 16}, {257, 3, 1, 8},         {258, 3, 1, 1},        {259, 3, 1, 1}, {262, 3, 1, 0},
        {273, 4, 4, arrays}, {277, 3, 1, 1},     {278, 3, 1, 2},        {279, 4, 4, arrays + 16}, {284, 3, 1, 1},
    };
    for (const auto& f : fields) {
        u16(f[0]);
        u16(f[1]);
        u32(f[2]);
        f[1] == 3 ? (u16(f[3]), u16(0)) : u32(f[3]);
    }
    u32(0);
    for (std::uint32_t strip = 0; strip < 4; ++strip)
        u32(data + 4 * strip);
    for (int strip = 0; strip < 4; ++strip)
        u32(4);
    for (int row = 0; row < 8; ++row)
        out.insert(out.end(), {0xFF, 0x00}); // 1 is black: the left half
    if (cut)
        out.resize(data + 9);
    return out;
}

// The one line a page that reads only in part prints: its name, the
// reason (from `reason` on), and which rows are shown.
void ExpectCutSaid(const std::string& err, const std::string& name, const std::string& reason = "",
                   const std::string& shown = "the rows before it are shown")
{
    const std::string start = name + ": the raster overlay cannot be shown: " + reason;
    EXPECT_EQ(err.substr(0, start.size()), start) << err;
    const std::string end = "; " + shown + "\n";
    // Some reason, when none is named.
    ASSERT_GE(err.size(), start.size() + end.size() + (reason.empty() ? 1 : 0)) << err;
    EXPECT_EQ(err.substr(err.size() - end.size()), end) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

// A page decoded whole at `scale` (its own size by default), what it
// printed in `err`: the overlay does not fail.
OvOverlayPixels DecodeSaying(const TegulaTest::Bytes& page, const std::string& name, std::string& err,
                             double scale = 1.0)
{
    testing::internal::CaptureStderr();
    const OvSheetOverlay overlay = Overlay(page, name);
    OvOverlayPixels pixels = overlay.decode(scale);
    err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(overlay.failure(), "");
    return pixels;
}

// A page cut inside its strips shows the rows before the cut in every
// window, blank paper below it, and says once that it shows no more, with
// libtiff's reason; a window wholly below the cut loses no other. The whole
// page says nothing.
TEST(SheetOverlay, ACutTiffPageShowsItsFirstRowsAndSaysSo)
{
    const struct {
        bool cut;
        const char* name;
        int rows; // the rows that read
    } cases[] = {{false, "pkg.kvt: whole.tif", 8}, {true, "pkg.kvt: cut.tif", 4}};
    // The whole page, windows above, across and below the cut, the whole
    // page again.
    const std::vector<OvOverlayWindow> windows = {{0, 0, 16, 8}, {0, 0, 16, 4}, {0, 2, 16, 8}, {0, 5, 16, 8}, {0, 0, 16, 8}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStderr();
        const OvSheetOverlay overlay = Overlay(TiffPage(c.cut), c.name);
        for (std::size_t i = 0; i < windows.size(); ++i) {
            const OvOverlayWindow& w = windows[i];
            const bool whole = i == 0 || i + 1 == windows.size();
            const OvOverlayPixels pixels = overlay.decode(1.0, whole ? nullptr : &w);
            EXPECT_EQ(pixels.top, w.top) << i;
            EXPECT_EQ(pixels.width, 16) << i;
            EXPECT_EQ(pixels.height, w.bottom - w.top) << i;
            if (pixels.rgb.size() != static_cast<std::size_t>(16 * (w.bottom - w.top)))
                continue;
            for (int y = w.top; y < w.bottom; ++y) {
                const std::size_t row = static_cast<std::size_t>(y - w.top) * 16;
                EXPECT_EQ(pixels.rgb[row + 2], y < c.rows ? 0u : 0xFFFFFFu) << i << ", row " << y;
                EXPECT_EQ(pixels.rgb[row + 12], 0xFFFFFFu) << i << ", row " << y;
            }
        }
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(overlay.failure(), "");
        EXPECT_EQ(overlay.decodes(), static_cast<int>(windows.size()));
        if (!c.cut) {
            EXPECT_EQ(err, "");
            continue;
        }
        ExpectCutSaid(err, c.name);
    }
}

// How strips of a fax page go wrong: the `badStrips` from `badStrip` on
// (none when 0) have their code after the `kept` share of its bytes
// replaced by 16 `fill` bytes, or (`stamped`) `00 04` written over the
// middle of it.
struct FaxFault {
    int compression = 4;
    unsigned options = 0;
    int strips = 1;
    int badStrip = 0;
    double kept = 0;
    unsigned char fill = 0x80;
    bool stamped = false;
    int width = 16, height = 64;
    int badStrips = 1;
};

// A fax page, its left half black, in strips of equal rows, gone wrong as
// `fault` says.
TegulaTest::Bytes FaxGoneWrong(const KVTTest::PackageScratch::ScratchFolder& folder, const FaxFault& fault)
{
    const int rowsEach = fault.height / fault.strips;
    const std::size_t rowBytes = static_cast<std::size_t>(fault.width + 7) / 8;
    TegulaTest::Bytes rows(rowBytes * static_cast<std::size_t>(rowsEach), 0);
    for (int y = 0; y < rowsEach; ++y)
        std::fill_n(rows.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(y) * rowBytes),
                    static_cast<std::ptrdiff_t>(rowBytes / 2), 0xFF);
    const std::string whole = folder.file("whole-strip.tif"), wrong = folder.file("wrong-fax.tif");
    if (!TegulaTest::writeFaxTiff(whole, fault.width, rowsEach, fault.compression, fault.options, rows))
        return {};
    std::vector<TegulaTest::Bytes> strips(static_cast<std::size_t>(fault.strips), TegulaTest::readFaxTiff(whole).code);
    for (int s = fault.badStrip; s < fault.badStrip + fault.badStrips && s < fault.strips; ++s) {
        TegulaTest::Bytes& bad = strips[static_cast<std::size_t>(s)];
        if (bad.size() < 2)
            return {};
        if (fault.stamped) {
            bad[bad.size() / 2] = 0x00;
            bad[bad.size() / 2 + 1] = 0x04;
        } else {
            bad.resize(static_cast<std::size_t>(static_cast<double>(bad.size()) * fault.kept));
            bad.insert(bad.end(), 16, fault.fill);
        }
    }
    return TegulaTest::writeFaxStrips(wrong, fault.width, fault.height, fault.compression, fault.options, strips)
               ? FileBytes(wrong)
               : TegulaTest::Bytes();
}

// Rows [first, end) of a page.
struct Rows {
    int first = 0, end = 0;
};

// A bitonal page whose code goes wrong says so once and shows the rows that
// decode: a Group 4 strip loses its rows from the error to its end, where
// the next strip's code starts afresh; Group 3 finds the next line's EOL and
// goes on. The page ends at the error only in the last strip. A page went
// blank without a word (and on through every row a page declares, billions
// for one of 65535 x 65535), then lost every row after one damaged line.
TEST(SheetOverlay, ABitonalPageWhoseCodeGoesWrongShowsTheRowsThatDecodeAndSaysSo)
{
    KVTTest::PackageScratch::ScratchFolder folder;
    const std::string before = "the rows before it are shown", decoding = "the rows that decode are shown";
    const struct {
        const char* name;
        FaxFault fault;
        std::vector<Rows> right, white;
        const char* reason;
        const std::string& shown;
    } cases[] = {
        {"pkg.kvt: no-code.tif", {}, {}, {{0, 64}}, "Fax4Decode: ", before},
        {"pkg.kvt: half-code.tif", {.kept = 0.5}, {{0, 1}}, {{63, 64}}, "Fax4Decode: ", before},
        {"pkg.kvt: g3-bad-line.tif",
         {.compression = 3, .options = 1, .stamped = true},
         {{0, 32}, {34, 64}},
         {},
         "Fax3Decode2D: Bad code word at line 32 of strip 0",
         decoding},
        {"pkg.kvt: g4-bad-strip.tif", {.strips = 4, .badStrip = 1}, {{0, 16}, {32, 64}}, {{16, 32}}, "Fax4Decode: ", decoding},
        {"pkg.kvt: g4-no-code-strip.tif",
         {.strips = 4, .badStrip = 1, .fill = 0x00},
         {{0, 16}, {32, 64}},
         {{16, 32}},
         "a strip of it does not read",
         decoding},
        {"pkg.kvt: g4-bad-last-strip.tif", {.strips = 4, .badStrip = 3}, {{0, 48}}, {{48, 64}}, "Fax4Decode: ", before},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TegulaTest::Bytes page = FaxGoneWrong(folder, c.fault);
        ASSERT_FALSE(page.empty());
        std::string err;
        const OvOverlayPixels pixels = DecodeSaying(page, c.name, err);
        ASSERT_EQ(pixels.width, 16);
        ASSERT_EQ(pixels.height, 64);
        auto at = [&](int x, int y) { return pixels.rgb[static_cast<std::size_t>(y) * 16 + static_cast<std::size_t>(x)]; };
        for (const Rows& r : c.right)
            for (int y = r.first; y < r.end; ++y) {
                EXPECT_EQ(at(2, y), 0u) << y;
                EXPECT_EQ(at(10, y), 0xFFFFFFu) << y;
            }
        for (const Rows& r : c.white)
            for (int y = r.first; y < r.end; ++y)
                EXPECT_EQ(at(2, y), 0xFFFFFFu) << y;
        ExpectCutSaid(err, c.name, c.reason, c.shown);
    }
}

// A 16-pixel-wide black page coded by Deflate, `height` rows in its
// `orientation`, whose strip or tile `broken` (counted as libtiff does, in
// stored rows) has a stream that does not inflate: 16-bit grey and alpha in
// strips of 8 rows, or 8-bit RGB in tiles of 16 x 16.
struct DeflateFault {
    bool greyAlpha = true;
    std::uint32_t height = 16, broken = 0;
    std::uint16_t orientation = ORIENTATION_TOPLEFT;
};

TegulaTest::Bytes DeflateGoneWrong(const std::string& path, const DeflateFault& fault)
{
    const int samples = fault.greyAlpha ? 2 : 3, bits = fault.greyAlpha ? 16 : 8;
    TIFF* tiff = NewTiff(path, 16, fault.height, bits, samples,
                         fault.greyAlpha ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB, COMPRESSION_ADOBE_DEFLATE);
    if (tiff == nullptr)
        return {};
    TIFFSetField(tiff, TIFFTAG_ORIENTATION, fault.orientation);
    // Opaque black: the grey and alpha words alike for every byte order.
    const std::uint16_t opaque[] = {EXTRASAMPLE_UNASSALPHA};
    const std::size_t pieceRows = fault.greyAlpha ? 8 : 16;
    std::vector<unsigned char> piece(16 * pieceRows * static_cast<std::size_t>(samples * bits / 8), 0);
    if (fault.greyAlpha) {
        TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, opaque);
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 8u);
        for (std::size_t i = 2; i < piece.size(); i += 4)
            piece[i] = piece[i + 1] = 0xFF;
    } else {
        TIFFSetField(tiff, TIFFTAG_TILEWIDTH, 16u);
        TIFFSetField(tiff, TIFFTAG_TILELENGTH, 16u);
    }
    bool written = true;
    const auto write = fault.greyAlpha ? TIFFWriteEncodedStrip : TIFFWriteEncodedTile;
    for (std::uint32_t at = 0; at < fault.height / pieceRows; ++at)
        written = written && write(tiff, at, piece.data(), static_cast<tmsize_t>(piece.size())) > 0;
    TIFFClose(tiff);
    TegulaTest::Bytes bytes = written ? FileBytes(path) : TegulaTest::Bytes();
    tiff = bytes.empty() ? nullptr : TIFFOpen(path.c_str(), "r");
    if (tiff == nullptr)
        return {};
    std::uint64_t* offsets = nullptr;
    const bool found = TIFFGetField(tiff, fault.greyAlpha ? TIFFTAG_STRIPOFFSETS : TIFFTAG_TILEOFFSETS, &offsets) == 1 &&
                       offsets != nullptr && offsets[fault.broken] + 2 <= bytes.size();
    const std::uint64_t at = found ? offsets[fault.broken] : 0;
    TIFFClose(tiff);
    if (!found)
        return {};
    // No zlib header: the stream fails at its first byte.
    bytes[at] = bytes[at + 1] = 0xFF;
    return bytes;
}

// A strip or row of tiles the RGBA reader does not decode is white, the
// others of its band shown, and said once, as a bitonal page's: the reader
// went on with the pixels its buffer held before (the previous strip's, or
// nothing), and nothing was said; then the whole band went white.
TEST(SheetOverlay, APageOfTheRgbaReaderWhoseDataGoesWrongShowsWhiteAndSaysSo)
{
    KVTTest::PackageScratch::ScratchFolder folder;
    const std::string after = "the rows that decode are shown", before = "the rows before it are shown";
    const struct {
        const char* name;
        DeflateFault fault;
        int whiteFrom, whiteEnd; // upright rows
        const std::string& shown;
    } cases[] = {
        {"pkg.kvt: grey-alpha-last.tif", {true, 16, 1}, 8, 16, before},
        {"pkg.kvt: grey-alpha-first.tif", {true, 16, 0}, 0, 8, after},
        {"pkg.kvt: grey-alpha-bottom-up.tif", {true, 16, 1, ORIENTATION_BOTLEFT}, 0, 8, after},
        {"pkg.kvt: rgb-tiles.tif", {false, 32, 1}, 16, 32, before},
        {"pkg.kvt: rgb-tile.tif", {false, 16, 0}, 0, 16, before},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TegulaTest::Bytes page = DeflateGoneWrong(folder.file("deflate.tif"), c.fault);
        ASSERT_FALSE(page.empty());
        std::string err;
        const OvOverlayPixels pixels = DecodeSaying(page, c.name, err);
        ASSERT_EQ(pixels.width, 16);
        ASSERT_EQ(pixels.height, static_cast<int>(c.fault.height));
        for (int y = 0; y < pixels.height; ++y)
            for (int x = 0; x < 16; x += 5)
                EXPECT_EQ(pixels.rgb[static_cast<std::size_t>(y) * 16 + static_cast<std::size_t>(x)],
                          y >= c.whiteFrom && y < c.whiteEnd ? 0xFFFFFFu : 0u)
                    << x << "," << y;
        ExpectCutSaid(err, c.name, "ZIPDecode: ", c.shown);
    }
}

// Grey with alpha shows alike in every layout it is stored in, each pixel
// as in its contiguous strips: in planes, where libtiff hands 8-bit grey
// back multiplied by its alpha (and it was multiplied again), and in small
// uncompressed tiles, which libtiff's RGBA reader refused when it read
// through no mapping of the file.
TEST(SheetOverlay, GreyWithAlphaShowsAlikeInEveryLayout)
{
    KVTTest::PackageScratch::ScratchFolder folder;
    for (const int bits : {8, 16})
        for (const int extra : {EXTRASAMPLE_UNASSALPHA, EXTRASAMPLE_ASSOCALPHA}) {
            SampleTiff page{PHOTOMETRIC_MINISBLACK, bits, extra, {0, 0}, {0, 0}};
            page.traced = true; // grey x times 16, alpha y times 16
            const std::string kind = std::to_string(bits) + "-bit, " + (extra == EXTRASAMPLE_ASSOCALPHA ? "associated" : "unassociated");
            std::string err;
            const OvOverlayPixels twin = DecodeSaying(WriteSampleTiff(folder.file("twin.tif"), page), "pkg.kvt: " + kind, err);
            ASSERT_EQ(twin.rgb.size(), 16u * 8u) << kind;
            // Grey 240 at alpha 112 over white, unassociated: a twin drawn right.
            if (extra == EXTRASAMPLE_UNASSALPHA) {
                EXPECT_TRUE(Near(twin.rgb[7 * 16 + 15], 0xF8F8F8, 1)) << kind << ": " << std::hex << twin.rgb[7 * 16 + 15];
            }
            for (int layout = 0; layout < 3; ++layout) {
                SampleTiff stored = page;
                stored.planes = layout != 1;
                stored.tiled = layout != 0;
                const std::string name = "pkg.kvt: " + kind + (stored.tiled ? ", tiled" : "") + (stored.planes ? ", planes" : "");
                SCOPED_TRACE(name);
                const TegulaTest::Bytes image = WriteSampleTiff(folder.file("stored.tif"), stored);
                ASSERT_FALSE(image.empty());
                const OvOverlayPixels pixels = DecodeSaying(image, name, err);
                EXPECT_EQ(err, "");
                EXPECT_EQ(pixels.rgb, twin.rgb);
            }
        }
}

// A little-endian 8-bit grey page of `width` x `height` pixels in its
// `orientation`, in strips of `rowsPerStrip` rows: the first `readable` of
// them share one strip's bytes (grey x in column x), the rest lie past the
// file's end.
struct GreyStrips {
    std::uint32_t width = 0, height = 0, rowsPerStrip = 0, readable = 0;
    std::uint32_t orientation = ORIENTATION_TOPLEFT;
};

TegulaTest::Bytes GreyStripsTiff(const GreyStrips& page)
{
    TegulaTest::Bytes out = {'I', 'I', 42, 0, 8, 0, 0, 0};
    auto u16 = [&](unsigned v) { out.insert(out.end(), {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8)}); };
    auto u32 = [&](std::uint32_t v) { u16(v & 0xFFFF), u16(v >> 16); };
    const std::uint32_t strips = (page.height + page.rowsPerStrip - 1) / page.rowsPerStrip;
    const std::uint32_t stripBytes = page.width * page.rowsPerStrip, entries = 10;
    // The two arrays after the directory (in their entries when one strip),
    // the shared strip after them.
    const std::uint32_t arrays = 8 + 2 + 12 * entries + 4;
    const std::uint32_t data = arrays + (strips > 1 ? 8 * strips : 0), past = 0x7FFF0000;
    const std::uint32_t fields[][4] = {
        {256, 4, 1, page.width},
        {257, 4, 1, page.height},
        {258, 3, 1, 8},
        {259, 3, 1, 1},
        {262, 3, 1, 1},
        {273, 4, strips, strips > 1 ? arrays : page.readable > 0 ? data : past},
        {274, 3, 1, page.orientation},
        {277, 3, 1, 1},
        {278, 4, 1, page.rowsPerStrip},
        {279, 4, strips, strips > 1 ? arrays + 4 * strips : stripBytes},
    };
    u16(entries);
    for (const auto& f : fields) {
        u16(f[0]);
        u16(f[1]);
        u32(f[2]);
        f[1] == 3 ? (u16(f[3]), u16(0)) : u32(f[3]);
    }
    u32(0);
    if (strips > 1) {
        for (std::uint32_t strip = 0; strip < strips; ++strip)
            u32(strip < page.readable ? data : past);
        for (std::uint32_t strip = 0; strip < strips; ++strip)
            u32(stripBytes);
    }
    if (page.readable > 0)
        for (std::uint32_t y = 0; y < page.rowsPerStrip; ++y)
            for (std::uint32_t x = 0; x < page.width; ++x)
                out.push_back(static_cast<unsigned char>(x));
    return out;
}

// A page whose first rows do not read fails after those, turned or not: a
// turn took every row it declares (white) before the page ended.
TEST(SheetOverlay, APageThatFailsAtItsStartIsNotReadOnWhateverItsOrientation)
{
    const OvOverlayWindow window{0, 0, 64, 64};
    for (std::uint32_t orientation : {ORIENTATION_TOPLEFT, ORIENTATION_RIGHTTOP}) {
        SCOPED_TRACE(orientation);
        testing::internal::CaptureStderr();
        const OvSheetOverlay overlay = Overlay(GreyStripsTiff({4000, 4000, 4000, 0, orientation}), "pkg.kvt: declared.tif");
        EXPECT_TRUE(overlay.decode(1.0, &window).empty());
        testing::internal::GetCapturedStderr();
        EXPECT_NE(overlay.failure(), "");
        EXPECT_LE(overlay.rowsAsked(), window.bottom) << "rows past the failure";
    }
}

// A turned page that ends partway down shows the rows that read, upright,
// white paper after them, and says so once; the turn takes no row after
// the end (it took every row the page declares, white, a small file's
// declared page costing as if its bytes backed it), at its size and
// reduced alike.
TEST(SheetOverlay, ATurnedPageThatEndsPartwayIsTurnedOnlyThatFar)
{
    // The reader's first band of 4,096 rows reads; the 28,672 after it lie
    // past the file's end.
    const GreyStrips page{256, 32768, 16, 256, 0};
    constexpr std::int32_t Band = 4096;
    struct Case {
        std::uint32_t orientation;
        double scale;
        OvOverlayWindow window; // across the end, upright
    };
    const Case cases[] = {
        {ORIENTATION_LEFTBOT, 1.0, {Band - 100, 0, Band + 100, 256}},
        {ORIENTATION_RIGHTTOP, 0.25, {(32768 - Band) / 4 - 100, 0, (32768 - Band) / 4 + 100, 64}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.orientation);
        GreyStrips turned = page;
        turned.orientation = c.orientation;
        const std::string name = "pkg.kvt: ends-partway-" + std::to_string(c.orientation) + ".tif";
        testing::internal::CaptureStderr();
        const OvSheetOverlay overlay = Overlay(GreyStripsTiff(turned), name);
        const OvOverlayPixels pixels = overlay.decode(c.scale, &c.window);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(overlay.failure(), "");
        ASSERT_EQ(pixels.width, c.window.right - c.window.left);
        ASSERT_EQ(pixels.height, c.window.bottom - c.window.top);
        EXPECT_LE(overlay.rowsAsked(), 2 * Band) << "rows past the end";
        // Upright, a stored row is a column: left of the end (LEFTBOT) or
        // right of it (RIGHTTOP, whose columns count the rows from the
        // bottom); a column is a row, grey x from the top or the bottom.
        const int end = c.orientation == ORIENTATION_LEFTBOT ? Band : (32768 - Band) / 4;
        const int reduced = static_cast<int>(1 / c.scale);
        for (int y = 2; y + 2 < pixels.height; ++y)
            for (int x = 0; x < pixels.width; ++x) {
                const int column = c.window.left + x;
                if (std::abs(column - end) <= 2)
                    continue; // the filter's taps across the end
                const bool read = c.orientation == ORIENTATION_LEFTBOT ? column < end : column >= end;
                const int stored = c.orientation == ORIENTATION_LEFTBOT ? 255 - y : y * reduced + (reduced - 1) / 2;
                const unsigned grey = static_cast<unsigned>(stored);
                const std::uint32_t wanted = read ? grey << 16 | grey << 8 | grey : 0xFFFFFFu;
                const std::uint32_t got = pixels.rgb[static_cast<std::size_t>(y) * static_cast<std::size_t>(pixels.width) + x];
                ASSERT_TRUE(Near(got, wanted, 2)) << column << "," << y << ": " << std::hex << got;
            }
        ExpectCutSaid(err, name);
    }
}

// A picture as an uncompressed TIFF of the same kind: bitonal (1 white)
// or 8-bit grey, its grey the red of each pixel.
TegulaTest::Bytes AsTiff(const std::string& path, const OvOverlayPixels& pixels, bool bitonal)
{
    const auto width = static_cast<std::uint32_t>(pixels.width), height = static_cast<std::uint32_t>(pixels.height);
    TIFF* tiff = NewTiff(path, width, height, bitonal ? 1 : 8, 1, PHOTOMETRIC_MINISBLACK);
    if (tiff == nullptr)
        return {};
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 16u);
    bool written = true;
    std::vector<unsigned char> row(width);
    for (std::uint32_t y = 0; y < height && written; ++y) {
        std::fill(row.begin(), row.end(), 0);
        for (std::uint32_t x = 0; x < width; ++x) {
            const unsigned grey = pixels.rgb[static_cast<std::size_t>(y) * width + x] >> 16 & 0xFF;
            if (!bitonal)
                row[x] = static_cast<unsigned char>(grey);
            else if (grey != 0)
                row[x / 8] = static_cast<unsigned char>(row[x / 8] | 0x80 >> (x % 8));
        }
        written = TIFFWriteScanline(tiff, row.data(), y, 0) == 1;
    }
    TIFFClose(tiff);
    return written ? FileBytes(path) : TegulaTest::Bytes();
}

// A picture's pixels as a PNG in the pictures folder, for a person to look at.
void PicturePng(const OvOverlayPixels& pixels, const std::string& name)
{
    TegulaTest::PngLayout picture;
    picture.width = pixels.width;
    picture.height = pixels.height;
    picture.colourType = 2;
    for (const std::uint32_t p : pixels.rgb)
        picture.samples.insert(picture.samples.end(), {p >> 16 & 0xFF, p >> 8 & 0xFF, p & 0xFF});
    const TegulaTest::Bytes png = TegulaTest::writePng(picture);
    std::ofstream(KVTTest::PictureFolder() + "/" + name + ".png", std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
}

// A page drawn reduced that ends partway is drawn as its picture at its own
// size, the failed rows white, drawn reduced: the rows that read show to
// the end, each drawn row from the good rows and the white its filter
// takes. The copy stopped once the page said it ended, while the filter
// had read ahead of the rows it gave, and the drawn rows whose filter
// reached the end came out white, their good rows too. A fax page whose
// last two strips go wrong partway, a grey page whose second band of the
// RGBA reader does not read, through either filter and the nearest
// neighbour; each drawn to a PNG for a person to look at.
TEST(SheetOverlay, AReducedPageThatEndsPartwayShowsEveryRowThatRead)
{
    KVTTest::PackageScratch::ScratchFolder folder;
    const FaxFault fax{.strips = 8, .badStrip = 6, .kept = 0.5, .width = 256, .height = 1024, .badStrips = 2};
    const GreyStrips grey{1024, 2048, 16, 64};
    const std::string decode = "the rows that decode are shown", before = "the rows before it are shown";
    struct Case {
        const char* name;
        TegulaTest::Bytes page;
        bool bitonal;
        double scale;
        const std::string& shown;
    };
    const TegulaTest::Bytes faxPage = FaxGoneWrong(folder, fax), greyPage = GreyStripsTiff(grey);
    const Case cases[] = {
        {"fax-quarter", faxPage, true, 0.25, decode},
        {"fax-eighth", faxPage, true, 0.125, decode},
        {"fax-nearest", faxPage, true, 0.95, decode},
        {"grey-quarter", greyPage, false, 0.25, before},
        {"grey-eighth", greyPage, false, 0.125, before},
        {"grey-nearest", greyPage, false, 0.95, before},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.page.empty());
        const std::string name = std::string("pkg.kvt: ") + c.name + ".tif";
        std::string err;
        const OvOverlayPixels own = DecodeSaying(c.page, name + " at its size", err);
        ASSERT_GT(own.height, 0);
        // It ends partway: white from a row below its middle on.
        const auto width = static_cast<std::size_t>(own.width);
        int end = own.height;
        while (end > 0 && std::all_of(own.rgb.begin() + static_cast<std::ptrdiff_t>((end - 1) * width),
                                      own.rgb.begin() + static_cast<std::ptrdiff_t>(end * width),
                                      [](std::uint32_t p) { return p == 0xFFFFFFu; }))
            --end;
        ASSERT_GE(end, own.height / 2);
        ASSERT_LT(end, own.height);
        const TegulaTest::Bytes drawn = AsTiff(folder.file("drawn.tif"), own, c.bitonal);
        ASSERT_FALSE(drawn.empty());
        const OvOverlayPixels wanted = Overlay(drawn).decode(c.scale);
        const OvOverlayPixels reduced = DecodeSaying(c.page, name, err, c.scale);
        ASSERT_LT(reduced.height, own.height);
        ASSERT_EQ(reduced.width, wanted.width);
        ASSERT_EQ(reduced.height, wanted.height);
        for (int y = 0; y < reduced.height; ++y) {
            const auto at = static_cast<std::ptrdiff_t>(static_cast<std::size_t>(y) * static_cast<std::size_t>(reduced.width));
            EXPECT_TRUE(std::equal(reduced.rgb.begin() + at, reduced.rgb.begin() + at + reduced.width, wanted.rgb.begin() + at))
                << "drawn row " << y << " of " << reduced.height << ", the end at " << end * reduced.height / own.height;
        }
        ExpectCutSaid(err, name, "", c.shown);
        PicturePng(reduced, std::string("overlay-reduced-") + c.name);
    }
}

// A turned page that ends partway is reduced as its picture at its own
// size, turned upright, is: the cut falls on the same drawn column, and the
// columns beside it mix the same good rows with the same white, in each
// quarter turn and at either filter's reduction.
TEST(SheetOverlay, ATurnedPageThatEndsPartwayIsReducedAsItsUprightPictureIs)
{
    KVTTest::PackageScratch::ScratchFolder folder;
    for (std::uint32_t orientation = ORIENTATION_LEFTTOP; orientation <= ORIENTATION_LEFTBOT; ++orientation) {
        SCOPED_TRACE(orientation);
        // 37 strips of 16 rows read, a row of grey x in column x; the rest lie past the end.
        const TegulaTest::Bytes page = GreyStripsTiff({301, 1203, 16, 37, orientation});
        const std::string name = "pkg.kvt: turned-cut-" + std::to_string(orientation) + ".tif";
        std::string err;
        const OvOverlayPixels own = DecodeSaying(page, name + " at its size", err);
        ASSERT_EQ(own.width, 1203);
        ASSERT_EQ(own.height, 301);
        // About half of it white paper past the cut.
        const auto white = std::count(own.rgb.begin(), own.rgb.end(), 0xFFFFFFu);
        ASSERT_GT(white, static_cast<std::ptrdiff_t>(own.rgb.size() * 2 / 5));
        ASSERT_LT(white, static_cast<std::ptrdiff_t>(own.rgb.size() * 3 / 5));
        const OvSheetOverlay upright = Overlay(AsTiff(folder.file("upright.tif"), own, false));
        ASSERT_EQ(upright.decode(1.0).rgb, own.rgb);
        for (const double scale : {0.3, 0.15}) {
            SCOPED_TRACE(scale);
            const OvOverlayPixels wanted = upright.decode(scale);
            // A name of its own: an image is reported once a process.
            const std::string reducedName = name + " at " + std::to_string(scale);
            const OvOverlayPixels reduced = DecodeSaying(page, reducedName, err, scale);
            ExpectCutSaid(err, reducedName);
            ASSERT_EQ(reduced.width, wanted.width);
            ASSERT_EQ(reduced.height, wanted.height);
            EXPECT_EQ(reduced.rgb, wanted.rgb);
        }
    }
}

// A 256 x 8192 page of 8-bit grey coded by Deflate in its `orientation`,
// each stored row y of grey y / 32: two of the RGBA reader's bands.
TegulaTest::Bytes RowRampTiff(const std::string& path, std::uint16_t orientation)
{
    TIFF* tiff = NewTiff(path, 256, 8192, 8, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_ADOBE_DEFLATE);
    if (tiff == nullptr)
        return {};
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 64u);
    TIFFSetField(tiff, TIFFTAG_ORIENTATION, orientation);
    bool written = true;
    std::vector<unsigned char> row(256);
    for (std::uint32_t y = 0; y < 8192 && written; ++y) {
        std::fill(row.begin(), row.end(), static_cast<unsigned char>(y / 32));
        written = TIFFWriteScanline(tiff, row.data(), y, 0) == 1;
    }
    TIFFClose(tiff);
    return written ? FileBytes(path) : TegulaTest::Bytes();
}

// A page stored bottom up (orientations 3 and 4) taller than one band of
// the RGBA reader shows its last stored row on top and each band in its
// place: the bands came in top-down order, each turned within itself.
TEST(SheetOverlay, APageStoredBottomUpShowsEachBandInItsPlace)
{
    KVTTest::PackageScratch::ScratchFolder folder;
    for (std::uint16_t orientation : {ORIENTATION_BOTRIGHT, ORIENTATION_BOTLEFT}) {
        SCOPED_TRACE(orientation);
        const TegulaTest::Bytes page = RowRampTiff(folder.file("ramp.tif"), orientation);
        ASSERT_FALSE(page.empty());
        const OvSheetOverlay overlay = Overlay(page, "pkg.kvt: bottom-up.tif");
        // The top, across the bands' meeting, the bottom.
        for (const OvOverlayWindow& w : {OvOverlayWindow{0, 0, 256, 8}, OvOverlayWindow{0, 4090, 256, 4102},
                                         OvOverlayWindow{0, 8184, 256, 8192}}) {
            const OvOverlayPixels pixels = overlay.decode(1.0, &w);
            ASSERT_EQ(pixels.height, w.bottom - w.top);
            for (int y = w.top; y < w.bottom; ++y) {
                const unsigned grey = static_cast<unsigned>(8191 - y) / 32;
                EXPECT_EQ(pixels.rgb[static_cast<std::size_t>(y - w.top) * 256 + 100], grey << 16 | grey << 8 | grey) << y;
            }
        }
        EXPECT_EQ(overlay.failure(), "");
    }
}

// A page stored turned, in any of the eight orientations, is drawn reduced
// as the upright page is: the same pixels, whichever filter reduces it and
// whether or not the reduction divides its sides, by the nearest pixel
// too. An 8-bit grey page of odd sides, a dark F on a ramp that shows which
// way is up, with detail in every pixel that a filter placed half a pixel
// off would blur otherwise; each drawn to a PNG.
TEST(SheetOverlay, ATurnedPageIsReducedAsTheUprightPageIs)
{
    KVTTest::PackageScratch::ScratchFolder folder;
    constexpr int Width = 203, Height = 131;
    const auto grey = [](int x, int y) {
        const bool f = (x >= 30 && x < 60 && y >= 15 && y < 116) || (x >= 30 && x < 160 && y >= 15 && y < 40) ||
                       (x >= 30 && x < 120 && y >= 60 && y < 82);
        const int detail = (x * 37 + y * 91 + (x * y) % 17 * 13) % 48;
        return static_cast<unsigned char>(f ? detail : std::min(255, 60 + x * 150 / Width + detail));
    };
    const auto page = [&](std::uint16_t orientation) {
        const bool turned = orientation >= ORIENTATION_LEFTTOP;
        const int w = turned ? Height : Width, h = turned ? Width : Height;
        const std::string path = folder.file("turned-" + std::to_string(orientation) + ".tif");
        TIFF* tiff = NewTiff(path, static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), 8, 1, PHOTOMETRIC_MINISBLACK);
        if (tiff == nullptr)
            return TegulaTest::Bytes();
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 16u);
        TIFFSetField(tiff, TIFFTAG_ORIENTATION, orientation);
        bool written = true;
        std::vector<unsigned char> row(static_cast<std::size_t>(w));
        for (int y = 0; y < h && written; ++y) {
            for (int x = 0; x < w; ++x) {
                const auto [seenX, seenY] = TegulaTest::seenAt(orientation, x, y, w, h);
                row[static_cast<std::size_t>(x)] = grey(seenX, seenY);
            }
            written = TIFFWriteScanline(tiff, row.data(), static_cast<std::uint32_t>(y), 0) == 1;
        }
        TIFFClose(tiff);
        return written ? FileBytes(path) : TegulaTest::Bytes();
    };
    const TegulaTest::Bytes upright = page(ORIENTATION_TOPLEFT);
    ASSERT_FALSE(upright.empty());
    const OvSheetOverlay uprightOverlay = Overlay(upright);
    ASSERT_EQ(uprightOverlay.width(), Width);
    ASSERT_EQ(uprightOverlay.height(), Height);
    std::vector<OvSheetOverlay> turned;
    for (std::uint16_t orientation = ORIENTATION_TOPRIGHT; orientation <= ORIENTATION_LEFTBOT; ++orientation) {
        const TegulaTest::Bytes image = page(orientation);
        ASSERT_FALSE(image.empty()) << orientation;
        turned.push_back(Overlay(image));
    }
    // Mitchell's filter, the triangle (below a fifth) and a near half.
    for (const double scale : {0.3, 0.15, 0.49, 0.95}) {
        SCOPED_TRACE(scale);
        const OvOverlayPixels wanted = uprightOverlay.decode(scale);
        ASSERT_GT(wanted.width, 0);
        ASSERT_LT(wanted.width, Width);
        const OvOverlayWindow window{wanted.width / 3, wanted.height / 4, wanted.width - 2, wanted.height - 1};
        const OvOverlayPixels wantedPart = uprightOverlay.decode(scale, &window);
        for (std::uint16_t orientation = ORIENTATION_TOPRIGHT; orientation <= ORIENTATION_LEFTBOT; ++orientation) {
            SCOPED_TRACE(orientation);
            const OvSheetOverlay& overlay = turned[orientation - ORIENTATION_TOPRIGHT];
            ASSERT_EQ(overlay.width(), Width);
            ASSERT_EQ(overlay.height(), Height);
            const OvOverlayPixels reduced = overlay.decode(scale);
            EXPECT_EQ(overlay.failure(), "");
            ASSERT_EQ(reduced.width, wanted.width);
            ASSERT_EQ(reduced.height, wanted.height);
            const auto [differing, most] = Differing(reduced, wanted);
            EXPECT_EQ(differing, 0) << "pixels, by up to " << most << " grey levels";
            EXPECT_EQ(overlay.decode(scale, &window).rgb, wantedPart.rgb);
            if (scale == 0.3)
                PicturePng(reduced, "overlay-turned-" + std::to_string(orientation) + "-reduced");
        }
        if (scale == 0.3)
            PicturePng(wanted, "overlay-turned-1-reduced");
    }
}

// A JPEG stored turned, with its Exif orientation saying so (2 to 8), is
// drawn as its picture stored upright is, at its size and reduced by
// either filter: grey and colour, a dark F on a ramp with detail in every
// pixel. The turned files are an upright JPEG's
// coefficients moved, mirrored and turned (no new loss), the upright
// picture each is compared with is libjpeg's own decode of it turned by
// the test, stored as a PNG. That decode is within the codec's rounding of
// the upright JPEG's: its two transform passes round between them, so a
// block stored turned by a quarter, decoded with the passes the other way
// round, or mirrored across, which rounds a tie of the first pass the other
// way, comes out a level off here and there in each component, which the
// colour conversion spreads over up to three levels of red or blue
// (Y + 1.402 Cr). Mirrored top to bottom (4) it is the same to the level:
// the column pass runs first, and a column with its odd frequencies turned
// gives the same sums end for end, none rounded from its negative.
TEST(SheetOverlay, AJpegTurnedByItsExifIsDrawnAsTheUprightPictureIs)
{
    constexpr int Width = 96, Height = 64;
    for (const int components : {1, 3}) {
        SCOPED_TRACE(components == 1 ? "grey" : "colour");
        const TegulaTest::Bytes upright = TegulaTest::writeJpeg(TegulaTest::uprightF(Width, Height, components));
        ASSERT_FALSE(upright.empty());
        const OvOverlayPixels uprightDrawn = Overlay(upright).decode(1.0);
        if (components == 3)
            PicturePng(uprightDrawn, "overlay-jpeg-1");
        for (int orientation = 2; orientation <= 8; ++orientation) {
            SCOPED_TRACE(orientation);
            const TegulaTest::Bytes stored = TegulaTest::turnedJpeg(upright, orientation);
            ASSERT_FALSE(stored.empty());
            const TegulaTest::Bytes picture = TegulaTest::uprightPngOf(stored, components, orientation);
            ASSERT_FALSE(picture.empty());
            const OvSheetOverlay uprightOverlay = Overlay(picture);
            const OvSheetOverlay overlay = Overlay(TegulaTest::withSegment(
                stored, TegulaTest::exifOf(false, {{0x0112, 3, 1, static_cast<std::uint32_t>(orientation)}})));
            ASSERT_EQ(overlay.width(), Width);
            ASSERT_EQ(overlay.height(), Height);
            // Mitchell's filter, the triangle (below a fifth) and a near half.
            for (const double scale : {1.0, 0.3, 0.15, 0.49, 0.95}) {
                SCOPED_TRACE(scale);
                const OvOverlayPixels wanted = uprightOverlay.decode(scale);
                const OvOverlayPixels drawn = overlay.decode(scale);
                EXPECT_EQ(overlay.failure(), "");
                ASSERT_EQ(drawn.width, wanted.width);
                ASSERT_EQ(drawn.height, wanted.height);
                const auto [differing, most] = Differing(drawn, wanted);
                EXPECT_EQ(differing, 0) << "of " << drawn.rgb.size() << " pixels, by up to " << most << " levels";
                if (scale == 1.0) {
                    EXPECT_LE(Differing(drawn, uprightDrawn).second, orientation == 4 ? 0 : components == 1 ? 1 : 3)
                        << "levels off the upright JPEG";
                }
                if (components == 3 && (scale == 1.0 || scale == 0.3))
                    PicturePng(drawn, "overlay-jpeg-" + std::to_string(orientation) +
                                          (scale == 1.0 ? "" : "-reduced"));
            }
        }
    }
}

} // namespace

// A page is shown upright whatever its orientation says, turned by a
// quarter too (5 to 8), where those came mirrored in the stored shape.
TEST(SheetOverlay, ATiffPageIsShownUprightInEachOrientation)
{
    KVTTest::PackageScratch::ScratchFolder folder;
    SampleTiff page{PHOTOMETRIC_RGB, 8, -1, {0, 0, 0x80}, {0, 0, 0x80}};
    page.traced = true;
    for (std::uint16_t orientation = ORIENTATION_TOPLEFT; orientation <= ORIENTATION_LEFTBOT; ++orientation) {
        SCOPED_TRACE(orientation);
        page.orientation = orientation;
        const TegulaTest::Bytes image = WriteSampleTiff(folder.file("oriented.tif"), page);
        ASSERT_FALSE(image.empty());
        const bool turned = orientation >= ORIENTATION_LEFTTOP;
        const OvOverlayPixels pixels = Decode(image);
        ASSERT_EQ(pixels.width, turned ? 8 : 16);
        ASSERT_EQ(pixels.height, turned ? 16 : 8);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 16; ++x) {
                const auto [seenX, seenY] = TegulaTest::seenAt(orientation, x, y, 16, 8);
                const std::uint32_t wanted = (std::uint32_t{16u * x} << 16) | (std::uint32_t{16u * y} << 8) | 0x80u;
                EXPECT_EQ(pixels.rgb[static_cast<std::size_t>(seenY) * static_cast<std::size_t>(pixels.width) + seenX], wanted)
                    << x << "," << y;
            }
    }
    // A page wider than the imaging library turns in one buffer goes
    // through its tiles, which need a session of their own.
    TegulaTest::TiffPage wide;
    wide.width = 1040;
    wide.height = 4;
    wide.compression = 1;
    wide.bitsPerSample = 8;
    wide.orientation = ORIENTATION_RIGHTTOP;
    const OvOverlayPixels turned = Decode(TegulaTest::writeTiff({wide}));
    EXPECT_EQ(turned.width, 4);
    EXPECT_EQ(turned.height, 1040);
}
