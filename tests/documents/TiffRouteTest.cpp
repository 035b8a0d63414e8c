#include "EnsembleViewer/documents/raster/TiffRoute.h"

#include "kvtcore/Exception.h"
#include "tests/documents/support/RasterFixture.h"
#include "tests/tegula/support/CodecLibraries.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace RasterTest;
using TegulaTest::Bytes;
using TegulaTest::TiffPage;

namespace {

std::uint32_t le32(const Bytes& b, std::size_t at)
{
    return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
           std::uint32_t(b[at + 3]) << 24;
}
std::uint16_t le16(const Bytes& b, std::size_t at) { return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8); }
void put32(Bytes& b, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + static_cast<std::size_t>(i)] = static_cast<unsigned char>(v >> (8 * i));
}

// The entry of `tag` in directory `index` of a little-endian TIFF.
std::size_t entryOf(const Bytes& tiff, int index, std::uint16_t tag)
{
    std::size_t ifd = le32(tiff, 4);
    for (int i = 0; i < index; ++i)
        ifd = le32(tiff, ifd + 2 + std::size_t(le16(tiff, ifd)) * 12);
    const std::uint16_t count = le16(tiff, ifd);
    for (std::uint16_t e = 0; e < count; ++e)
        if (le16(tiff, ifd + 2 + std::size_t(e) * 12) == tag)
            return ifd + 2 + std::size_t(e) * 12;
    return 0;
}

TiffPage fax(int width = 64, int height = 32)
{
    TiffPage page;
    page.width = width;
    page.height = height;
    return page;
}

class TiffRoute : public RasterFixture {};

} // namespace

TEST_F(TiffRoute, ASinglePageIsStoredWhole)
{
    const Bytes tiff = TegulaTest::writeTiff({fax()});
    ASSERT_FALSE(tiff.empty());
    ASSERT_EQ(convert(tiff, "one.tif"), 0);
    const auto sheets = this->sheets();
    ASSERT_EQ(sheets.size(), 1u);
    EXPECT_EQ(sheets[0].title, "one.tif 64x32x1") << "no page number";
    EXPECT_EQ(sheets[0].mime, "image/tiff");
    EXPECT_TRUE(sheets[0].bytes == tiff);
    EXPECT_NEAR(sheets[0].transform[0], 25.4 / 300, 1e-9);
}

TEST_F(TiffRoute, PagesAreCutRawAndNumberedSkippingReducedCopies)
{
    for (bool bigEndian : {false, true}) {
        SCOPED_TRACE(bigEndian ? "MM" : "II");
        TiffPage thumbnail = fax(16, 8);
        thumbnail.reduced = true;
        TiffPage second = fax(48, 40);
        second.rowsPerStrip = 8;
        const Bytes tiff = TegulaTest::writeTiff({fax(), thumbnail, second, fax(32, 16)}, bigEndian);
        ASSERT_FALSE(tiff.empty());
        const TegulaTest::TiffFile source = TegulaTest::readTiff(tiff);
        ASSERT_EQ(source.directories.size(), 4u);
        ASSERT_EQ(convert(tiff, "fax.tif"), 0);
        const auto sheets = this->sheets();
        ASSERT_EQ(sheets.size(), 3u);
        EXPECT_EQ(sheets[0].title, "fax.tif 1 64x32x1");
        EXPECT_EQ(sheets[1].title, "fax.tif 2 48x40x1");
        EXPECT_EQ(sheets[2].title, "fax.tif 3 32x16x1");
        const int sourceOf[] = {0, 2, 3};
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(sheets[i].mime, "image/tiff");
            const TegulaTest::TiffFile page = TegulaTest::readTiff(sheets[i].bytes);
            ASSERT_TRUE(page.opened);
            EXPECT_EQ(page.bigEndian, bigEndian);
            ASSERT_EQ(page.directories.size(), 1u);
            EXPECT_EQ(page.directories[0].compression, 4);
            EXPECT_EQ(page.directories[0].pieces, source.directories[sourceOf[i]].pieces) << "strips copied raw";
            EXPECT_EQ(page.directories[0].xResolution, 300);
        }
    }
}

TEST_F(TiffRoute, PlaceholderDensitiesTiledAndJpegPages)
{
    TiffPage placeholder = fax();
    placeholder.xResolution = 1;
    placeholder.yResolution = 1;
    TiffPage tiled;
    tiled.width = 40;
    tiled.height = 20;
    tiled.compression = 1;
    tiled.bitsPerSample = 8;
    tiled.tileWidth = 16;
    tiled.tileLength = 16;
    tiled.description = "tiled page";
    TiffPage jpeg;
    jpeg.width = 32;
    jpeg.height = 24;
    jpeg.compression = 7;
    jpeg.bitsPerSample = 8;
    jpeg.rowsPerStrip = 8;
    const Bytes tiff = TegulaTest::writeTiff({placeholder, tiled, jpeg});
    ASSERT_FALSE(tiff.empty());
    const TegulaTest::TiffFile source = TegulaTest::readTiff(tiff);
    ASSERT_EQ(convert(tiff, "mixed.tif"), 0);
    const auto sheets = this->sheets();
    ASSERT_EQ(sheets.size(), 3u);

    EXPECT_NEAR(sheets[0].transform[0], 25.4 / 150, 1e-9) << "1.0 is replaced by 150";
    const auto first = TegulaTest::readTiff(sheets[0].bytes);
    ASSERT_EQ(first.directories.size(), 1u);
    EXPECT_EQ(first.directories[0].xResolution, 150);
    EXPECT_EQ(first.directories[0].yResolution, 150);

    const auto second = TegulaTest::readTiff(sheets[1].bytes);
    ASSERT_EQ(second.directories.size(), 1u);
    EXPECT_TRUE(second.directories[0].tiled);
    EXPECT_EQ(second.directories[0].pieces, source.directories[1].pieces);
    EXPECT_EQ(second.directories[0].description, "tiled page");
    EXPECT_EQ(sheets[1].title, "mixed.tif 2 40x20x8");

    const auto third = TegulaTest::readTiff(sheets[2].bytes);
    ASSERT_EQ(third.directories.size(), 1u);
    EXPECT_EQ(third.directories[0].compression, 7);
    EXPECT_GT(source.directories[2].jpegTablesBytes, 0u);
    EXPECT_EQ(third.directories[0].jpegTablesBytes, source.directories[2].jpegTablesBytes);
    EXPECT_EQ(third.directories[0].pieces, source.directories[2].pieces);
}

TEST_F(TiffRoute, JunkAfterTheMarkWritesNoPackage)
{
    const char junk[] = "II*\0this is no directory at all";
    const Bytes bytes(junk, junk + sizeof junk);
    try {
        convert(bytes, "junk.tif");
        ADD_FAILURE() << "no exception";
    } catch (const KVTCore::KVTException& e) {
        EXPECT_STREQ(e.message(), L"Cannot write package - no manifest exists");
    }
    EXPECT_FALSE(TegulaTest::exists(package));
}

TEST_F(TiffRoute, DamagedDirectoriesHaveADefinedResult)
{
    const Bytes single = TegulaTest::writeTiff({fax()});
    const Bytes three = TegulaTest::writeTiff({fax(), fax(48, 40), fax(32, 16)});
    ASSERT_FALSE(single.empty());
    ASSERT_FALSE(three.empty());
    struct Case {
        const char* name;
        Bytes file;
        int sheets; // -1: the writer's exception
        const char* firstTitle;
        double perPixel;
    };
    std::vector<Case> cases;
    {
        Bytes b = single;
        put32(b, 4, static_cast<std::uint32_t>(b.size()) + 100);
        cases.push_back({"first directory past the end", b, -1, "", 0});
    }
    {
        Bytes b = single;
        b.resize(le32(b, 4) + 6); // the count and half an entry
        cases.push_back({"entries past the end", b, -1, "", 0});
    }
    {
        Bytes b = single;
        const std::size_t x = entryOf(b, 0, 282);
        ASSERT_NE(x, 0u);
        put32(b, le32(b, x + 8) + 4, 0);
        cases.push_back({"zero denominator", b, 1, "z.tif 64x32x1", 25.4 / 150});
    }
    {
        Bytes b = single;
        const std::size_t x = entryOf(b, 0, 282);
        put32(b, x + 8, 0xFFFFFFF0u);
        const std::size_t w = entryOf(b, 0, 258);
        put32(b, w + 4, 3); // three SHORTs: behind an offset
        put32(b, w + 8, 0xFFFFFFF0u);
        cases.push_back({"value offsets past the end", b, 1, "z.tif 64x32x1", 25.4 / 150});
    }
    {
        Bytes b = three;
        const std::size_t counts = entryOf(b, 1, 279);
        ASSERT_NE(counts, 0u);
        put32(b, counts + 8, static_cast<std::uint32_t>(b.size()) * 2);
        cases.push_back({"a strip count beyond the file", b, 2, "z.tif 1 64x32x1", 25.4 / 300});
    }
    {
        Bytes b = three;
        const std::size_t offsets = entryOf(b, 1, 273);
        put32(b, offsets + 8, static_cast<std::uint32_t>(b.size()) - 2);
        cases.push_back({"an unreadable strip", b, 2, "z.tif 1 64x32x1", 25.4 / 300});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(package.c_str());
        if (c.sheets < 0) {
            EXPECT_THROW(convert(c.file, "z.tif"), KVTCore::KVTException);
            continue;
        }
        ASSERT_EQ(convert(c.file, "z.tif"), 0);
        const auto sheets = this->sheets();
        ASSERT_EQ(sheets.size(), static_cast<std::size_t>(c.sheets));
        EXPECT_EQ(sheets[0].title, c.firstTitle);
        EXPECT_NEAR(sheets[0].transform[0], c.perPixel, 1e-9);
        if (c.sheets == 2) {
            EXPECT_EQ(sheets[1].title.substr(0, 8), "z.tif 3 ") << "the page left out keeps its number";
        }
    }
}

TEST_F(TiffRoute, OutputStreamIsAFileInMemory)
{
    TIFFBufferOutputStream stream(10);
    EXPECT_EQ(stream.write("abcdef", 6), 6u);
    EXPECT_EQ(stream.seek(0, 2), 2);
    EXPECT_EQ(stream.write("XY", 2), 2u);
    EXPECT_EQ(stream.seek(2, 4), 10);
    EXPECT_EQ(stream.write("!", 1), 1u);
    EXPECT_EQ(stream.length(), 11u);
    EXPECT_EQ(std::memcmp(stream.data(), "abXYef\0\0\0\0!", 11), 0);
    EXPECT_EQ(stream.seek(1, -100), -1) << "never below 0";
    EXPECT_EQ(stream.seek(1, 0), 11);

    const unsigned char bytes[] = {1, 2, 3, 4, 5};
    TIFFBufferInputStream input(bytes, sizeof bytes);
    EXPECT_EQ(input.seek(0, 3), 3) << "the new position";
    EXPECT_EQ(input.seek(1, 1), 4);
    EXPECT_EQ(input.length(), 5u);
}
