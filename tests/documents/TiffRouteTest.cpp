#include "EnsembleViewer/documents/raster/TiffRoute.h"

#include "kvtcore/Exception.h"
#include "kvtcore/zip/unzip.h"
#include "tests/documents/support/RasterFixture.h"
#include "tests/tegula/support/CodecLibraries.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <iterator>
#include <map>
#include <regex>
#include <stdexcept>
#include <string>
#include <string_view>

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

// Where directory `index` of a little-endian TIFF keeps its next offset.
std::size_t nextOffsetOf(const Bytes& tiff, int index)
{
    std::size_t ifd = le32(tiff, 4);
    for (int i = 0; i < index; ++i)
        ifd = le32(tiff, ifd + 2 + std::size_t(le16(tiff, ifd)) * 12);
    return ifd + 2 + std::size_t(le16(tiff, ifd)) * 12;
}

// The entry of `tag` in directory `index` of a little-endian TIFF.
std::size_t entryOf(const Bytes& tiff, int index, std::uint16_t tag)
{
    std::size_t ifd = index == 0 ? le32(tiff, 4) : le32(tiff, nextOffsetOf(tiff, index - 1));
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

// A fax page whose densities are the 1.0 placeholder.
TiffPage placeholderFax()
{
    TiffPage page = fax();
    page.xResolution = 1;
    page.yResolution = 1;
    return page;
}

// An 8-bit grey page.
TiffPage grey(int width, int height, int compression)
{
    TiffPage page;
    page.width = width;
    page.height = height;
    page.compression = compression;
    page.bitsPerSample = 8;
    return page;
}

// A 40 x 20 page in 16 x 16 tiles, with a description.
TiffPage tiledGrey()
{
    TiffPage page = grey(40, 20, 1);
    page.tileWidth = page.tileLength = 16;
    page.description = "tiled page";
    return page;
}

// A 32 x 24 JPEG page in strips of 8 rows (with its tables).
TiffPage jpegStrips()
{
    TiffPage page = grey(32, 24, 7);
    page.rowsPerStrip = 8;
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

// A page stored turned by a quarter (Orientation 5 to 8) gets the sheet of
// its upright picture: its size across and down in the title, the paper
// that way round, each way's density its own; stored whole or cut. Those
// pages had their stored shape's sheet.
TEST_F(TiffRoute, APageStoredTurnedGetsItsUprightSheet)
{
    TiffPage upright = fax(96, 32);
    upright.xResolution = 300;
    upright.yResolution = 150;
    TiffPage right = upright, left = upright;
    right.orientation = 6;
    left.orientation = 8;
    const struct {
        const char* name;
        std::vector<TiffPage> pages;
        std::vector<std::string> titles;
    } cases[] = {
        {"one.tif", {right}, {"one.tif 32x96x1"}},
        {"three.tif", {upright, right, left}, {"three.tif 1 96x32x1", "three.tif 2 32x96x1", "three.tif 3 32x96x1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes tiff = TegulaTest::writeTiff(c.pages);
        ASSERT_FALSE(tiff.empty());
        ASSERT_EQ(convert(tiff, c.name), 0);
        const auto sheets = this->sheets();
        ASSERT_EQ(sheets.size(), c.pages.size());
        for (std::size_t i = 0; i < sheets.size(); ++i) {
            SCOPED_TRACE(i);
            const bool turned = c.pages[i].orientation != 0;
            EXPECT_EQ(sheets[i].title, c.titles[i]);
            EXPECT_EQ(sheets[i].paperWidth < sheets[i].paperHeight, turned)
                << sheets[i].paperWidth << " x " << sheets[i].paperHeight;
            ASSERT_GE(sheets[i].transform.size(), 6u);
            // Millimetres a pixel across and down the upright picture.
            EXPECT_NEAR(sheets[i].transform[0], 25.4 / (turned ? 150 : 300), 1e-9);
            EXPECT_NEAR(sheets[i].transform[5], 25.4 / (turned ? 300 : 150), 1e-9);
        }
    }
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
    const TiffPage placeholder = placeholderFax(), tiled = tiledGrey(), jpeg = jpegStrips();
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

    // A cut page stored turned takes the stand-in on the axis it is stored
    // on, and keeps the other axis' density.
    TiffPage turned = fax();
    turned.orientation = 6;
    turned.xResolution = 1;
    turned.yResolution = 300;
    ASSERT_EQ(convert(TegulaTest::writeTiff({fax(), turned}), "turned.tif"), 0);
    const auto turnedSheets = this->sheets();
    ASSERT_EQ(turnedSheets.size(), 2u);
    const auto stored = TegulaTest::readTiff(turnedSheets[1].bytes);
    ASSERT_EQ(stored.directories.size(), 1u);
    EXPECT_EQ(stored.directories[0].xResolution, 150);
    EXPECT_EQ(stored.directories[0].yResolution, 300);
    EXPECT_NEAR(turnedSheets[1].transform[0], 25.4 / 300, 1e-9);
    EXPECT_NEAR(turnedSheets[1].transform[5], 25.4 / 150, 1e-9);

    // Stored whole, the page keeps its bytes and its sheet takes 150 all
    // the same, where it had a sheet of metres.
    const Bytes alone = TegulaTest::writeTiff({placeholder});
    ASSERT_EQ(convert(alone, "alone.tif"), 0);
    const auto single = this->sheets();
    ASSERT_EQ(single.size(), 1u);
    EXPECT_TRUE(single[0].bytes == alone);
    EXPECT_NEAR(single[0].transform[0], 25.4 / 150, 1e-9);
    EXPECT_NEAR(single[0].transform[5], 25.4 / 150, 1e-9);
}

TEST_F(TiffRoute, WhatIsNoTiffIsRefusedAndWritesNoPackage)
{
    const char junk[] = "II*\0this is no directory at all";
    // Version 0 and an empty directory: no TIFF at all.
    const Bytes versionZero = {'I', 'I', 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    Bytes emptyDirectory = versionZero;
    emptyDirectory[2] = 42;
    struct Case {
        const char* name;
        Bytes bytes;
        int result;
    } cases[] = {
        {"junk after the mark", Bytes(junk, junk + sizeof junk), RasterDamaged},
        {"version 0", versionZero, RasterNotAnImage},
        {"a directory without a size", emptyDirectory, RasterDamaged},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(convert(c.bytes, "junk.tif"), c.result);
        EXPECT_FALSE(failureReason.empty());
        EXPECT_FALSE(TegulaTest::exists(package));
    }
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
        int sheets; // -1: refused as damaged, no package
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
            EXPECT_EQ(convert(c.file, "z.tif"), RasterDamaged);
            EXPECT_FALSE(failureReason.empty());
            EXPECT_FALSE(TegulaTest::exists(package));
            continue;
        }
        // Page 2 is damaged: the others are stored and the answer says so.
        ASSERT_EQ(convert(c.file, "z.tif"), c.sheets == 2 ? RasterPagesLost : RasterConverted);
        const auto sheets = this->sheets();
        ASSERT_EQ(sheets.size(), static_cast<std::size_t>(c.sheets));
        EXPECT_EQ(sheets[0].title, c.firstTitle);
        EXPECT_NEAR(sheets[0].transform[0], c.perPixel, 1e-9);
        if (c.sheets == 2) {
            EXPECT_EQ(sheets[1].title.substr(0, 8), "z.tif 3 ") << "the page left out keeps its number";
            ASSERT_EQ(pageWarnings.size(), 1u);
            EXPECT_EQ(pageWarnings[0].rfind("page 2: ", 0), 0u) << pageWarnings[0];
            EXPECT_GT(pageWarnings[0].size(), 8u) << "libtiff's message";
        } else {
            EXPECT_TRUE(pageWarnings.empty());
        }
    }
}

// A strip or tile of no bytes in a cut page: libtiff reads none, so that
// page is lost with its reason and the pages around it are stored.
TEST_F(TiffRoute, APieceOfNoBytesLosesItsPage)
{
    TiffPage strips = fax(), tiles = fax();
    strips.rowsPerStrip = 8;
    tiles.tileWidth = tiles.tileLength = 16;
    for (const TiffPage& page : {strips, tiles}) {
        const bool tiled = page.tileWidth > 0;
        SCOPED_TRACE(tiled ? "tiles" : "strips");
        Bytes b = TegulaTest::writeTiff({fax(), page, fax(32, 16)});
        ASSERT_FALSE(b.empty());
        const std::size_t counts = entryOf(b, 1, tiled ? 325 : 279);
        ASSERT_NE(counts, 0u);
        const std::uint16_t type = le16(b, counts + 2);
        ASSERT_TRUE(type == 3 || type == 4) << type;
        ASSERT_GE(le32(b, counts + 4), 3u) << "the counts lie behind an offset";
        // The second piece's count, which no estimate replaces.
        const std::size_t second = le32(b, counts + 8) + (type == 3 ? 2 : 4);
        ASSERT_NE(type == 3 ? le16(b, second) : le32(b, second), 0u);
        if (type == 3)
            b[second] = b[second + 1] = 0;
        else
            put32(b, second, 0);
        ::unlink(package.c_str());
        ASSERT_EQ(convert(b, "z.tif"), RasterPagesLost);
        const auto sheets = this->sheets();
        ASSERT_EQ(sheets.size(), 2u);
        EXPECT_EQ(sheets[0].title, "z.tif 1 64x32x1");
        EXPECT_EQ(sheets[1].title, "z.tif 3 32x16x1");
        ASSERT_EQ(pageWarnings.size(), 1u);
        EXPECT_EQ(pageWarnings[0], "page 2: its data cannot be copied");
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
    stream.shrink();
    EXPECT_EQ(stream.length(), 11u);
    EXPECT_EQ(std::memcmp(stream.data(), "abXYef\0\0\0\0!", 11), 0) << "shrinking keeps the bytes";
    EXPECT_EQ(stream.write("?", 1), 1u);
    EXPECT_EQ(std::memcmp(stream.data(), "abXYef\0\0\0\0!?", 12), 0) << "and the stream grows again";

    const unsigned char bytes[] = {1, 2, 3, 4, 5};
    TIFFBufferInputStream input(bytes, sizeof bytes);
    EXPECT_EQ(input.seek(0, 3), 3) << "the new position";
    EXPECT_EQ(input.seek(1, 1), 4);
    EXPECT_EQ(input.length(), 5u);
}

TEST_F(TiffRoute, APageRefersToTheSourceWhereItsStripsLie)
{
    // Written from the source at the end, a run of ReferredBytes or more is
    // kept where it lies; anything else is the page's own, and a write over
    // such a run copies every run in first. The page is the same bytes in
    // every case.
    const std::size_t run = TIFFBufferOutputStream::ReferredBytes;
    Bytes source(4 * run);
    for (std::size_t i = 0; i < source.size(); ++i)
        source[i] = static_cast<unsigned char>(i * 7 + 1);
    const unsigned char* const s = source.data();
    struct Write {
        std::int64_t at; // -1: where the position is
        const unsigned char* bytes;
        std::size_t length;
    };
    const unsigned char header[8] = {'I', 'I', 42, 0, 0, 0, 0, 0};
    const unsigned char offset[4] = {9, 8, 7, 6};
    struct Case {
        const char* name;
        std::vector<Write> writes;
        std::size_t referred; // runs the page refers to at the end
    };
    const Case cases[] = {
        {"strips, then a directory and the header's offset",
         {{-1, header, 8}, {-1, s, run}, {-1, s + 2 * run, run}, {-1, header, 6}, {4, offset, 4}}, 2},
        {"a run too short, and one not at the end", {{-1, s, run - 1}, {-1, header, 8}, {2, s + run, run}}, 0},
        {"a gap after a run", {{-1, s, run}, {2 * run, header, 8}}, 1},
        {"a run that passes the source's end", {{-1, s + 3 * run - 1, run}}, 0},
        {"a write over a run", {{-1, header, 8}, {-1, s, run}, {-1, s + run, run}, {20, offset, 4}}, 0},
        {"a write across two runs", {{-1, s, run}, {-1, s + run, run}, {static_cast<std::int64_t>(run) - 2, offset, 4}},
         0},
    };
    TiffPageStore store;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes expected;
        std::size_t position = 0;
        TIFFBufferOutputStream page(store, 64);
        // Within the source's first three runs: the last run is left out to
        // try one that passes its end.
        page.referTo(s, 3 * run + run / 2);
        for (const Write& w : c.writes) {
            if (w.at >= 0) {
                ASSERT_EQ(page.seek(0, w.at), w.at);
                position = static_cast<std::size_t>(w.at);
            }
            ASSERT_EQ(page.write(w.bytes, w.length), w.length);
            if (expected.size() < position + w.length)
                expected.resize(position + w.length);
            std::copy(w.bytes, w.bytes + w.length, expected.begin() + static_cast<std::ptrdiff_t>(position));
            position += w.length;
        }
        page.shrink();
        ASSERT_EQ(page.length(), expected.size());
        Bytes joined;
        std::size_t referred = 0;
        for (const KVTCore::KVTBytePiece& piece : page.pieces()) {
            const auto* bytes = static_cast<const unsigned char*>(piece.bytes);
            if (bytes >= s && bytes < s + source.size())
                ++referred;
            joined.insert(joined.end(), bytes, bytes + piece.length);
        }
        EXPECT_EQ(joined, expected);
        EXPECT_EQ(referred, c.referred);
        unsigned char* copy = nullptr;
        ASSERT_EQ(page.buffer(&copy), expected.size());
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), copy));
        delete[] copy;
    }
}

TEST_F(TiffRoute, PagesInTheStoreStayWhereTheyWereWritten)
{
    TiffPageStore store;
    const std::size_t big = TiffPageStore::BlockBytes / 2 + 1;
    const Bytes first(big, 0x11), second(big, 0x22);
    const unsigned char* kept = nullptr;
    {
        TIFFBufferOutputStream page(store, 64);
        EXPECT_EQ(page.write(first.data(), 10), 10u);
        EXPECT_EQ(page.seek(0, 20), 20) << "a gap reads as zeros";
        EXPECT_EQ(page.write(first.data(), big - 20), big - 20);
        page.shrink();
        kept = page.data();
        ASSERT_EQ(page.length(), big);
    }
    EXPECT_EQ(store.pages(), 1u);
    EXPECT_EQ(std::memcmp(kept, first.data(), 10), 0) << "the bytes outlive their stream";
    EXPECT_EQ(kept[15], 0);
    {
        // Outgrows what is left of the block: moves, bytes and all.
        TIFFBufferOutputStream page(store, 64);
        EXPECT_EQ(page.write(second.data(), 100), 100u);
        EXPECT_EQ(page.write(second.data(), big - 100), big - 100);
        EXPECT_EQ(page.seek(0, 0), 0);
        EXPECT_EQ(page.write("x", 1), 1u);
        page.shrink();
        ASSERT_EQ(page.length(), big);
        const std::less<const unsigned char*> below;
        EXPECT_TRUE(!below(page.data(), kept + big) || !below(kept, page.data() + big)) << "apart from the page kept";
        EXPECT_EQ(page.data()[0], 'x');
        EXPECT_EQ(std::memcmp(page.data() + 1, second.data() + 1, big - 1), 0);
    }
    EXPECT_EQ(store.pages(), 2u);
    EXPECT_EQ(std::memcmp(kept + 20, first.data(), big - 20), 0) << "the first page untouched";
    {
        // Larger than a block: alone in its own, which grows with it.
        TIFFBufferOutputStream page(store, 64);
        Bytes chunk(65536);
        const std::size_t chunks = 3 * TiffPageStore::BlockBytes / chunk.size();
        for (std::size_t i = 0; i < chunks; ++i) {
            std::fill(chunk.begin(), chunk.end(), static_cast<unsigned char>(i));
            ASSERT_EQ(page.write(chunk.data(), chunk.size()), chunk.size());
        }
        page.shrink();
        ASSERT_EQ(page.length(), chunks * chunk.size());
        for (std::size_t i = 0; i < chunks; ++i)
            ASSERT_EQ(page.data()[i * chunk.size() + 7], static_cast<unsigned char>(i)) << i;
    }
    EXPECT_EQ(store.pages(), 3u);
    EXPECT_EQ(std::memcmp(kept + 20, first.data(), big - 20), 0);
}

TEST_F(TiffRoute, PagesLargerThanTheStoresBlocksAreWhole)
{
    // Uncompressed bilevel pages of half a block, more than a block, and half
    // again: they cross from one block of the store to the next.
    std::vector<TiffPage> pages;
    for (int height : {1000, 2400, 1000, 16}) {
        TiffPage page = fax(4096, height);
        page.compression = 1;
        page.rowsPerStrip = 256;
        pages.push_back(page);
    }
    const Bytes tiff = TegulaTest::writeTiff(pages);
    ASSERT_GT(tiff.size(), 2 * TiffPageStore::BlockBytes);
    const TegulaTest::TiffFile source = TegulaTest::readTiff(tiff);
    ASSERT_EQ(source.directories.size(), 4u);
    ASSERT_EQ(convert(tiff, "big.tif"), 0);
    const auto sheets = this->sheets();
    ASSERT_EQ(sheets.size(), 4u);
    for (std::size_t i = 0; i < sheets.size(); ++i) {
        SCOPED_TRACE(i);
        const TegulaTest::TiffFile page = TegulaTest::readTiff(sheets[i].bytes);
        ASSERT_TRUE(page.opened);
        ASSERT_EQ(page.directories.size(), 1u);
        EXPECT_EQ(page.directories[0].height, source.directories[i].height);
        EXPECT_TRUE(page.directories[0].pieces == source.directories[i].pieces) << "every strip as it was";
    }
}

namespace {

using TegulaTest::MemoryTiff;
using TegulaTest::openMemory;

const float kReference[6] = {16, 235, 128, 240, 128, 240};
const float kWhite[2] = {0.3127f, 0.329f};
const float kPrimaries[6] = {0.64f, 0.33f, 0.3f, 0.6f, 0.15f, 0.06f};
const float kCoefficients[3] = {0.2126f, 0.7152f, 0.0722f};
const char kProfile[] = "not a real profile, but bytes a page carries";

// A 16 x 2 bitonal page, `more` setting what else its directory says,
// its directory written by `write`.
void writeBitonalPage(TIFF* tiff, const std::function<void(TIFF*)>& more, int (*write)(TIFF*) = TIFFWriteDirectory)
{
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, 16u);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, 2u);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 2u);
    if (more)
        more(tiff);
    const unsigned char bits[4] = {0xF0, 0x0F, 0xAA, 0x55};
    TIFFWriteEncodedStrip(tiff, 0, const_cast<unsigned char*>(bits), sizeof bits);
    write(tiff);
}

// Page 1: 8 x 4 YCbCr, one sample each (no subsampling), with its
// colorimetry and an ICC profile; page 2 a fax page.
Bytes ycbcrAndFax()
{
    MemoryTiff memory;
    TIFF* tiff = openMemory(memory, "wl");
    if (!tiff)
        return {};
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, 8u);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, 4u);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(tiff, TIFFTAG_YCBCRSUBSAMPLING, 1, 1);
    TIFFSetField(tiff, TIFFTAG_YCBCRPOSITIONING, YCBCRPOSITION_COSITED);
    TIFFSetField(tiff, TIFFTAG_REFERENCEBLACKWHITE, kReference);
    TIFFSetField(tiff, TIFFTAG_WHITEPOINT, kWhite);
    TIFFSetField(tiff, TIFFTAG_PRIMARYCHROMATICITIES, kPrimaries);
    TIFFSetField(tiff, TIFFTAG_YCBCRCOEFFICIENTS, kCoefficients);
    TIFFSetField(tiff, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(sizeof kProfile), kProfile);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 4u);
    TIFFSetField(tiff, TIFFTAG_XRESOLUTION, 300.0);
    TIFFSetField(tiff, TIFFTAG_YRESOLUTION, 300.0);
    TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    unsigned char pixels[8 * 4 * 3];
    for (int i = 0; i < 8 * 4; ++i) {
        pixels[i * 3] = static_cast<unsigned char>(40 + i * 6);
        pixels[i * 3 + 1] = static_cast<unsigned char>(90 + i * 4);
        pixels[i * 3 + 2] = static_cast<unsigned char>(200 - i * 3);
    }
    TIFFWriteEncodedStrip(tiff, 0, pixels, sizeof pixels);
    TIFFWriteDirectory(tiff);
    TIFFClose(tiff);
    // A bitonal page appended as the second directory.
    MemoryTiff second{memory.bytes, 0};
    TIFF* append = openMemory(second, "a");
    if (!append)
        return {};
    writeBitonalPage(append, {});
    TIFFClose(append);
    return second.bytes;
}

// libtiff's RGBA decode of the first directory (or empty).
std::vector<std::uint32_t> rgbaOf(const Bytes& tiff)
{
    MemoryTiff memory{tiff, 0};
    TIFF* in = openMemory(memory, "r");
    if (!in)
        return {};
    std::uint32_t width = 0, height = 0;
    TIFFGetField(in, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(in, TIFFTAG_IMAGELENGTH, &height);
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * height);
    if (!TIFFReadRGBAImage(in, width, height, pixels.data(), 0))
        pixels.clear();
    TIFFClose(in);
    return pixels;
}

template <typename T>
std::vector<T> floatsOf(TIFF* tiff, ttag_t tag, std::size_t count)
{
    const T* values = nullptr;
    if (!TIFFGetField(tiff, tag, &values) || !values)
        return {};
    return std::vector<T>(values, values + count);
}

} // namespace

TEST_F(TiffRoute, ACutPageKeepsWhatItsColoursDependOn)
{
    const Bytes tiff = ycbcrAndFax();
    ASSERT_FALSE(tiff.empty());
    ASSERT_EQ(TegulaTest::readTiff(tiff).directories.size(), 2u);
    ASSERT_EQ(convert(tiff, "colour.tif"), 0) << failureReason;
    const auto sheets = this->sheets();
    ASSERT_EQ(sheets.size(), 2u);
    EXPECT_EQ(sheets[0].title, "colour.tif 1 8x4x24");
    const std::vector<std::uint32_t> source = rgbaOf(tiff), cut = rgbaOf(sheets[0].bytes);
    ASSERT_EQ(source.size(), 32u);
    EXPECT_EQ(cut, source) << "the same pixels";

    MemoryTiff page{sheets[0].bytes, 0};
    TIFF* in = openMemory(page, "r");
    ASSERT_NE(in, nullptr);
    std::uint16_t horizontal = 0, vertical = 0;
    ASSERT_TRUE(TIFFGetField(in, TIFFTAG_YCBCRSUBSAMPLING, &horizontal, &vertical));
    EXPECT_EQ(horizontal, 1);
    EXPECT_EQ(vertical, 1);
    EXPECT_EQ(floatsOf<float>(in, TIFFTAG_REFERENCEBLACKWHITE, 6), std::vector<float>(kReference, kReference + 6));
    EXPECT_EQ(floatsOf<float>(in, TIFFTAG_WHITEPOINT, 2), std::vector<float>(kWhite, kWhite + 2));
    EXPECT_EQ(floatsOf<float>(in, TIFFTAG_PRIMARYCHROMATICITIES, 6), std::vector<float>(kPrimaries, kPrimaries + 6));
    EXPECT_EQ(floatsOf<float>(in, TIFFTAG_YCBCRCOEFFICIENTS, 3),
              std::vector<float>(kCoefficients, kCoefficients + 3));
    std::uint32_t profileBytes = 0;
    const char* profile = nullptr;
    ASSERT_TRUE(TIFFGetField(in, TIFFTAG_ICCPROFILE, &profileBytes, &profile));
    EXPECT_EQ(std::string(profile, profileBytes), std::string(kProfile, sizeof kProfile));
    TIFFClose(in);
}

namespace {

// A classic TIFF's bytes as they stand, in its own byte order.
struct PageBytes {
    const Bytes& bytes;
    bool big = bytes.size() >= 2 && bytes[0] == 'M';
    std::uint64_t at(std::uint64_t offset, int width) const
    {
        std::uint64_t value = 0;
        for (int i = 0; i < width; ++i) {
            const std::uint64_t byte = bytes.at(static_cast<std::size_t>(offset) + static_cast<std::size_t>(i));
            value |= big ? byte << (8 * (width - 1 - i)) : byte << (8 * i);
        }
        return value;
    }
};

// How a page's first directory lies in its bytes: its next offset, and
// the runs of bytes that neither the header, the directory, the values it
// points to nor its strips or tiles take up.
struct Layout {
    std::uint64_t next = 0;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> loose; // offset, length
};

Layout layoutOf(const Bytes& tiff)
{
    const PageBytes file{tiff};
    std::vector<bool> taken(tiff.size(), false);
    const auto take = [&](std::uint64_t from, std::uint64_t length) {
        for (std::uint64_t i = from; i < from + length; ++i)
            taken.at(static_cast<std::size_t>(i)) = true;
    };
    take(0, 8);
    const std::uint64_t ifd = file.at(4, 4), entries = file.at(ifd, 2);
    take(ifd, 2 + entries * 12 + 4);
    Layout layout;
    layout.next = file.at(ifd + 2 + entries * 12, 4);
    static constexpr int widths[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};
    std::map<std::uint16_t, std::vector<std::uint64_t>> pieceFields; // offsets and counts
    for (std::uint64_t e = 0; e < entries; ++e) {
        const std::uint64_t entry = ifd + 2 + e * 12;
        const auto tag = static_cast<std::uint16_t>(file.at(entry, 2));
        const std::uint64_t type = file.at(entry + 2, 2), count = file.at(entry + 4, 4);
        const int width = type < std::size(widths) ? widths[type] : 0;
        const std::uint64_t bytes = count * static_cast<std::uint64_t>(width);
        const std::uint64_t values = bytes > 4 ? file.at(entry + 8, 4) : entry + 8;
        if (bytes > 4)
            take(values, bytes);
        if (tag == TIFFTAG_STRIPOFFSETS || tag == TIFFTAG_STRIPBYTECOUNTS || tag == TIFFTAG_TILEOFFSETS ||
            tag == TIFFTAG_TILEBYTECOUNTS)
            for (std::uint64_t i = 0; i < count && (width == 2 || width == 4); ++i)
                pieceFields[tag].push_back(file.at(values + i * static_cast<std::uint64_t>(width), width));
    }
    const bool tiles = pieceFields.count(TIFFTAG_TILEOFFSETS) != 0;
    const auto& offsets = pieceFields[tiles ? TIFFTAG_TILEOFFSETS : TIFFTAG_STRIPOFFSETS];
    const auto& counts = pieceFields[tiles ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS];
    for (std::size_t i = 0; i < offsets.size() && i < counts.size(); ++i)
        take(offsets[i], counts[i]);
    for (std::size_t i = 0; i < taken.size();) {
        std::size_t end = i;
        while (end < taken.size() && !taken[end])
            ++end;
        if (end > i)
            layout.loose.emplace_back(i, end - i);
        i = end + 1;
    }
    return layout;
}

// Every tag of directory `index` as libtiff reads and prints it, the
// directory's own offset left out.
std::string tagsOf(const Bytes& tiff, tdir_t index)
{
    MemoryTiff memory{tiff, 0};
    TIFF* in = openMemory(memory, "r");
    if (!in)
        return "not read";
    std::string printed = "no such directory";
    char* text = nullptr;
    std::size_t size = 0;
    if (TIFFSetDirectory(in, index)) {
        if (FILE* out = open_memstream(&text, &size)) {
            TIFFPrintDirectory(in, out, 0);
            std::fclose(out);
            printed.assign(text, size);
            printed.erase(0, printed.find('\n') + 1);
        }
        std::free(text);
    }
    TIFFClose(in);
    return printed;
}

// What keeps `page` from being directory `index` of `source` (libtiff's
// reading of it `from`) cut out and written once: none when it is one
// directory with nothing after it and nothing left of an earlier copy,
// libtiff reading the same tags and strips from it as from the source.
std::vector<std::string> cutPageFaults(const Bytes& page, const Bytes& source, const TegulaTest::TiffFile& from,
                                       tdir_t index)
{
    std::vector<std::string> faults;
    if (page.size() < 8)
        return {"no header"};
    const TegulaTest::TiffFile read = TegulaTest::readTiff(page);
    if (!read.opened || read.directories.empty() || from.directories.size() <= index)
        return {"not read"};
    if (read.bigEndian != from.bigEndian)
        faults.push_back("another byte order");
    Layout layout;
    try {
        layout = layoutOf(page);
    } catch (const std::out_of_range&) {
        return {"points outside its bytes"};
    }
    if (layout.next != 0)
        faults.push_back("a directory after the page's");
    // libtiff starts each value on a word: one byte of padding at most.
    for (const auto& [offset, length] : layout.loose)
        if (length > 1 || offset % 2 == 0)
            faults.push_back(std::to_string(length) + " bytes at " + std::to_string(offset) + " unused");
    if (read.directories.size() != 1)
        faults.push_back(std::to_string(read.directories.size()) + " directories read");
    if (!(read.directories[0].pieces == from.directories[index].pieces))
        faults.push_back("other strips");
    const std::string tags = tagsOf(page, 0), sourceTags = tagsOf(source, index);
    if (tags != sourceTags)
        faults.push_back("other tags:\n" + tags + "for\n" + sourceTags);
    return faults;
}

// A bitonal page as libtiff writes it, `wrong` finishing it.
Bytes bitonalTiff(const std::function<void(TIFF*)>& wrong = {})
{
    MemoryTiff memory;
    TIFF* tiff = openMemory(memory, "wl");
    if (!tiff)
        return {};
    if (wrong)
        wrong(tiff);
    else
        writeBitonalPage(tiff, {});
    TIFFClose(tiff);
    return memory.bytes;
}

} // namespace

// What the check of a cut page finds in pages libtiff writes wrong.
TEST_F(TiffRoute, ACutPagesCheckFindsANextDirectoryAndADirectoryWrittenTwice)
{
    const Bytes right = bitonalTiff();
    ASSERT_FALSE(right.empty());
    const TegulaTest::TiffFile rightRead = TegulaTest::readTiff(right);
    EXPECT_EQ(cutPageFaults(right, right, rightRead, 0), std::vector<std::string>{});
    const Bytes two = bitonalTiff([](TIFF* tiff) {
        writeBitonalPage(tiff, {});
        writeBitonalPage(tiff, {});
    });
    // Checkpointed and closed for writing, libtiff writes the directory
    // again after the first.
    const Bytes twice = bitonalTiff([](TIFF* tiff) { writeBitonalPage(tiff, {}, TIFFCheckpointDirectory); });
    Bytes longer = right;
    longer.insert(longer.end(), 16, 0);
    const Bytes artist = bitonalTiff([](TIFF* tiff) {
        writeBitonalPage(tiff, [](TIFF* page) { TIFFSetField(page, TIFFTAG_ARTIST, "x"); });
    });
    const struct {
        const char* name;
        const Bytes& page;
        std::string fault;
    } cases[] = {
        {"a next directory", two, "a directory after the page's"},
        {"written twice", twice, "unused"},
        {"bytes after it", longer, "16 bytes at " + std::to_string(right.size()) + " unused"},
        {"a tag more", artist, "other tags"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_GT(c.page.size(), right.size());
        const std::vector<std::string> faults = cutPageFaults(c.page, right, rightRead, 0);
        EXPECT_TRUE(std::any_of(faults.begin(), faults.end(),
                                [&](const std::string& fault) { return fault.find(c.fault) != std::string::npos; }))
            << testing::PrintToString(faults);
    }
}

// Every kind of cut page (strips in either byte order, tiles, JPEG with its
// tables, YCbCr with a profile) is its source page's one directory, written
// once.
TEST_F(TiffRoute, EachCutPageIsItsSourcesDirectoryWrittenOnce)
{
    TiffPage strips = fax(48, 40);
    strips.rowsPerStrip = 8;
    const struct {
        const char* name;
        Bytes tiff;
    } cases[] = {
        {"fax II", TegulaTest::writeTiff({fax(), strips})},
        {"fax MM", TegulaTest::writeTiff({fax(), strips}, true)},
        {"fax, tiled, JPEG", TegulaTest::writeTiff({fax(), tiledGrey(), jpegStrips()})},
        {"YCbCr with a profile", ycbcrAndFax()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.tiff.empty());
        ASSERT_EQ(convert(c.tiff, "kinds.tif"), 0) << failureReason;
        const auto sheets = this->sheets();
        const TegulaTest::TiffFile source = TegulaTest::readTiff(c.tiff);
        ASSERT_EQ(sheets.size(), source.directories.size());
        for (std::size_t i = 0; i < sheets.size(); ++i)
            EXPECT_EQ(cutPageFaults(sheets[i].bytes, c.tiff, source, static_cast<tdir_t>(i)),
                      std::vector<std::string>{})
                << "page " << i + 1;
    }
}

// Each page that cannot be stored is a warning naming it with libtiff's
// message; the others are stored under their own numbers.
TEST_F(TiffRoute, DamagedPagesAreToldAndCounted)
{
    std::vector<TiffPage> pages(20, fax());
    const Bytes whole = TegulaTest::writeTiff(pages);
    ASSERT_FALSE(whole.empty());
    Bytes cut = whole;
    cut.resize(whole.size() / 2);
    EXPECT_EQ(convert(cut, "cut.tif"), RasterPagesLost);
    const auto sheets = this->sheets();
    ASSERT_GT(sheets.size(), 1u);
    ASSERT_LT(sheets.size(), 20u);
    ASSERT_FALSE(pageWarnings.empty());
    const std::string next = "page " + std::to_string(sheets.size() + 1) + ": ";
    EXPECT_EQ(pageWarnings.back().rfind(next, 0), 0u) << pageWarnings.back();

    // BitsPerSample 65535 and SamplesPerPixel 40000: no image has that depth.
    Bytes deep = TegulaTest::writeTiff({fax(), fax(), fax()});
    const std::size_t bits = entryOf(deep, 1, 258), samples = entryOf(deep, 1, 277);
    ASSERT_NE(bits, 0u);
    ASSERT_NE(samples, 0u);
    deep[bits + 8] = 0xFF, deep[bits + 9] = 0xFF;
    deep[samples + 8] = 0x40, deep[samples + 9] = 0x9C;
    ::unlink(package.c_str());
    EXPECT_EQ(convert(deep, "deep.tif"), RasterPagesLost);
    const auto kept = this->sheets();
    ASSERT_GE(kept.size(), 1u);
    EXPECT_EQ(kept[0].title, "deep.tif 1 64x32x1");
    for (const SheetReport& sheet : kept)
        EXPECT_EQ(sheet.title.find('-'), std::string::npos) << sheet.title;
    ASSERT_FALSE(pageWarnings.empty());
    EXPECT_EQ(pageWarnings[0].rfind("page 2: ", 0), 0u) << pageWarnings[0];
}

// A page without its own density takes the page before's: fax files rely on it.
TEST_F(TiffRoute, APageWithoutDensityTakesThePreviousPages)
{
    TiffPage fine = fax(), bare = fax();
    fine.xResolution = 204;
    fine.yResolution = 196;
    bare.xResolution = bare.yResolution = 0; // no tags
    bare.resolutionUnit = 0;
    ASSERT_EQ(convert(TegulaTest::writeTiff({fine, bare}), "kept.tif"), 0);
    const auto sheets = this->sheets();
    ASSERT_EQ(sheets.size(), 2u);
    EXPECT_NEAR(sheets[1].transform[0], sheets[0].transform[0], 1e-12);
    EXPECT_NEAR(sheets[1].transform[5], sheets[0].transform[5], 1e-12);
    EXPECT_NEAR(sheets[0].transform[0], 25.4 / 204, 1e-9);
}

namespace {

// The entry count of a package's zip end record (no comment follows it).
std::size_t zipEntries(const std::string& package)
{
    std::ifstream file(package, std::ios::binary);
    const Bytes bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    if (bytes.size() < 22 || le32(bytes, bytes.size() - 22) != 0x06054B50u)
        return 0;
    return le16(bytes, bytes.size() - 22 + 10);
}

} // namespace

TEST_F(TiffRoute, PagesBeyondWhatAPackageHoldsAreRefusedBeforeConverting)
{
    // The limit is what the written entries leave room for: a package of n
    // sheets has 2 + 2n entries of the zip's 65,535.
    ASSERT_EQ(convert(TegulaTest::tinyTiffPages(3, 1), "three.tif"), RasterConverted);
    ASSERT_EQ(sheets().size(), 2u);
    EXPECT_EQ(zipEntries(package), 2u + 2u * 2u);
    EXPECT_EQ(RasterLargestSheetCount(), (65535u - 2u) / 2u);

    const std::uint64_t largest = RasterLargestSheetCount();
    const struct {
        std::uint64_t pages;
        const char* reason;
    } counts[] = {
        {0, ""},
        {1, ""},
        {largest, ""},
        {largest + 1, "32767 pages, more than the 32766 one package holds"},
        {1ull << 40, "1099511627776 pages, more than the 32766 one package holds"},
    };
    for (const auto& c : counts)
        EXPECT_EQ(utf8(RasterTooManyPagesReason(c.pages)), c.reason) << c.pages;

    // Refused at once, nothing written: by its directories, and by its pages
    // where reduced copies bring the directories over the limit.
    ::unlink(package.c_str());
    EXPECT_EQ(convert(TegulaTest::tinyTiffPages(std::uint32_t(largest) + 2, 1), "many.tif"), RasterTooManyPages);
    EXPECT_EQ(failureReason, "32767 pages, more than the 32766 one package holds");
    EXPECT_TRUE(pageWarnings.empty());
    EXPECT_FALSE(TegulaTest::exists(package));
}

// Every page's sheet carries the source's properties, and a converter used
// again carries the next source's, not the last one's.
TEST_F(TiffRoute, EverySheetCarriesItsOwnSourcesProperties)
{
    const std::string first = folder.file("first.tif", TegulaTest::writeTiff({fax(), fax(), fax()}));
    const std::string second = folder.file("second.tif", TegulaTest::writeTiff({fax(), fax()}));
    const timespec firstTimes[2] = {{1614834367, 0}, {1614834367, 0}};  // 2021-03-04T05:06:07Z
    const timespec secondTimes[2] = {{1700000000, 0}, {1700000000, 0}}; // 2023-11-14T22:13:20Z
    ASSERT_EQ(::utimensat(AT_FDCWD, first.c_str(), firstTimes, 0), 0);
    ASSERT_EQ(::utimensat(AT_FDCWD, second.c_str(), secondTimes, 0), 0);
    const struct {
        std::string source;
        std::size_t pages;
        const char* modified;
    } cases[] = {{first, 3, "2021-03-04T05:06:07.000"}, {second, 2, "2023-11-14T22:13:20.000"}};
    CRaster2KVTImp converter(L"Ada");
    for (const auto& c : cases) {
        ::unlink(package.c_str());
        ASSERT_EQ(converter.Convert(wide(c.source).c_str(), wide(package).c_str(), 3), 0) << c.source;
        const auto sheets = this->sheets();
        ASSERT_EQ(sheets.size(), c.pages) << c.source;
        for (const auto& sheet : sheets) {
            EXPECT_EQ(sheet.properties.at("description"), shown(c.source));
            EXPECT_EQ(sheet.properties.at("sourceModificationTime"), c.modified);
            EXPECT_EQ(sheet.properties.at("author"), "Ada");
            EXPECT_EQ(sheet.propertyTypes.at("creationTime"), "timeInstant");
            EXPECT_EQ(sheet.properties.at("creationTime"), sheet.properties.at("modificationTime"));
            EXPECT_EQ(sheet.properties.size(), 6u);
        }
    }
}

namespace {

// What a directory says of the tags that describe a page rather than lay
// it out: each present one with its value, in one text.
std::string describedBy(TIFF* tiff)
{
    std::string said;
    for (ttag_t tag : {TIFFTAG_ARTIST, TIFFTAG_PAGENAME, TIFFTAG_DATETIME, TIFFTAG_SOFTWARE, TIFFTAG_DOCUMENTNAME,
                       TIFFTAG_MAKE, TIFFTAG_MODEL, TIFFTAG_HOSTCOMPUTER, TIFFTAG_IMAGEDESCRIPTION}) {
        const char* text = nullptr;
        if (TIFFGetField(tiff, tag, &text) && text)
            said += std::to_string(tag) + "=" + text + ";";
    }
    for (ttag_t tag : {TIFFTAG_ORIENTATION, TIFFTAG_FILLORDER, TIFFTAG_THRESHHOLDING, TIFFTAG_MINSAMPLEVALUE}) {
        std::uint16_t value = 0;
        if (TIFFGetField(tiff, tag, &value))
            said += std::to_string(tag) + "=" + std::to_string(value) + ";";
    }
    float x = 0;
    if (TIFFGetField(tiff, TIFFTAG_XPOSITION, &x))
        said += "x=" + std::to_string(x) + ";";
    std::uint16_t page = 0, pages = 0;
    if (TIFFGetField(tiff, TIFFTAG_PAGENUMBER, &page, &pages))
        said += "page=" + std::to_string(page) + "/" + std::to_string(pages) + ";";
    return said;
}

// Three bitonal pages: the first describes itself at length, the second
// not at all, the third in part and otherwise.
Bytes describedPages(const char* mode)
{
    MemoryTiff memory;
    TIFF* tiff = openMemory(memory, mode);
    if (!tiff)
        return {};
    writeBitonalPage(tiff, [](TIFF* page) {
        TIFFSetField(page, TIFFTAG_ARTIST, "an artist");
        TIFFSetField(page, TIFFTAG_PAGENAME, "the first");
        TIFFSetField(page, TIFFTAG_DATETIME, "2020:01:02 03:04:05");
        TIFFSetField(page, TIFFTAG_SOFTWARE, "a scanner");
        TIFFSetField(page, TIFFTAG_DOCUMENTNAME, "a document");
        TIFFSetField(page, TIFFTAG_MAKE, "a make");
        TIFFSetField(page, TIFFTAG_MODEL, "a model");
        TIFFSetField(page, TIFFTAG_HOSTCOMPUTER, "a host");
        TIFFSetField(page, TIFFTAG_ORIENTATION, ORIENTATION_BOTRIGHT);
        TIFFSetField(page, TIFFTAG_FILLORDER, FILLORDER_LSB2MSB);
        TIFFSetField(page, TIFFTAG_THRESHHOLDING, THRESHHOLD_HALFTONE);
        TIFFSetField(page, TIFFTAG_XPOSITION, 1.5);
        TIFFSetField(page, TIFFTAG_PAGENUMBER, 0, 3);
    });
    writeBitonalPage(tiff, {});
    writeBitonalPage(tiff, [](TIFF* page) {
        TIFFSetField(page, TIFFTAG_IMAGEDESCRIPTION, "the last");
        TIFFSetField(page, TIFFTAG_MINSAMPLEVALUE, 0);
        TIFFSetField(page, TIFFTAG_PAGENUMBER, 2, 3);
    });
    TIFFClose(tiff);
    return memory.bytes;
}

} // namespace

// The tags a page's directory lists are read from its own entries: each
// cut page says of itself what its source page said, in either byte order.
TEST_F(TiffRoute, ACutPageKeepsItsOwnDescriptionAndNoOther)
{
    for (const char* mode : {"wl", "wb"}) {
        SCOPED_TRACE(mode);
        const Bytes tiff = describedPages(mode);
        ASSERT_FALSE(tiff.empty());
        MemoryTiff memory{tiff, 0};
        TIFF* in = openMemory(memory, "r");
        ASSERT_NE(in, nullptr);
        std::vector<std::string> source;
        do
            source.push_back(describedBy(in));
        while (TIFFReadDirectory(in));
        TIFFClose(in);
        ASSERT_EQ(source.size(), 3u);
        ASSERT_NE(source[0].find("a host"), std::string::npos);
        ASSERT_EQ(source[1], "");
        ASSERT_NE(source[2].find("the last"), std::string::npos);

        ASSERT_EQ(convert(tiff, "described.tif"), 0) << failureReason;
        const auto sheets = this->sheets();
        ASSERT_EQ(sheets.size(), 3u);
        for (std::size_t i = 0; i < sheets.size(); ++i) {
            SCOPED_TRACE(i);
            MemoryTiff page{sheets[i].bytes, 0};
            TIFF* cut = openMemory(page, "r");
            ASSERT_NE(cut, nullptr);
            EXPECT_EQ(describedBy(cut), source[i]);
            TIFFClose(cut);
        }
    }
}

// libtiff reads a page's sample format also from the old data type tag,
// which the directory lists in its stead: the cut page keeps it.
TEST_F(TiffRoute, ACutPageKeepsASampleFormatGivenAsTheOldDataType)
{
    MemoryTiff memory;
    TIFF* tiff = openMemory(memory, "wl");
    ASSERT_NE(tiff, nullptr);
    writeBitonalPage(tiff, [](TIFF* page) { TIFFSetField(page, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP); });
    writeBitonalPage(tiff, {});
    TIFFClose(tiff);
    Bytes source = memory.bytes;
    const std::size_t entry = entryOf(source, 0, TIFFTAG_SAMPLEFORMAT);
    ASSERT_NE(entry, 0u);
    source[entry] = TIFFTAG_DATATYPE & 0xFF;
    source[entry + 1] = TIFFTAG_DATATYPE >> 8;

    const auto sampleFormatOf = [](const Bytes& bytes) {
        MemoryTiff page{bytes, 0};
        TIFF* in = openMemory(page, "r");
        std::uint16_t format = 0;
        if (in && !TIFFGetField(in, TIFFTAG_SAMPLEFORMAT, &format))
            format = 0;
        if (in)
            TIFFClose(in);
        return format;
    };
    ASSERT_EQ(sampleFormatOf(source), SAMPLEFORMAT_IEEEFP) << "libtiff reads the data type as the sample format";
    ASSERT_EQ(convert(source, "datatype.tif"), 0) << failureReason;
    const auto sheets = this->sheets();
    ASSERT_EQ(sheets.size(), 2u);
    EXPECT_EQ(sampleFormatOf(sheets[0].bytes), SAMPLEFORMAT_IEEEFP);
}

// The directories are counted from the chain's offsets before any page is
// cut: a chain that comes back on itself or leaves the file ends where
// libtiff's reading of it ends, and neither is taken for too many pages.
TEST_F(TiffRoute, AChainThatLoopsOrLeavesTheFileEndsWhereLibtiffsReadingEnds)
{
    const Bytes three = TegulaTest::writeTiff({fax(), fax(48, 40), fax(32, 16)});
    ASSERT_FALSE(three.empty());
    const struct {
        const char* name;
        int index;          // the directory whose next offset changes
        bool toFirst;       // to the first directory, else past the end
        std::size_t sheets; // stored
    } cases[] = {
        {"the last comes back to the first", 2, true, 3},
        {"the second comes back to the first", 1, true, 2},
        {"the second leaves the file", 1, false, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes b = three;
        put32(b, nextOffsetOf(b, c.index), c.toFirst ? le32(b, 4) : static_cast<std::uint32_t>(b.size()) + 64);
        ::unlink(package.c_str());
        const int answer = convert(b, "chain.tif");
        EXPECT_TRUE(answer == RasterConverted || answer == RasterPagesLost) << answer;
        EXPECT_EQ(sheets().size(), c.sheets);
    }
}

namespace {

// The package's entries as one text: per entry its name, method and flags,
// then the XML's own bytes, or the size and CRC-32 of other data. Ids, the
// times of the file and the clock, and the folder are replaced by marks, so
// that two conversions of one input read the same.
std::string packageText(const std::string& package, const std::string& folder)
{
    std::string text;
    KVTCore::unzArchive* archive = KVTCore::unzLocal_OpenFile(KVTCore::KVTString(package.c_str()), nullptr);
    EXPECT_NE(archive, nullptr);
    if (!archive)
        return text;
    for (int r = KVTCore::unzFirstEntry(archive); r == KVTCore::ZipOk; r = KVTCore::unzNextEntry(archive)) {
        KVTCore::unzEntryInformation info;
        char name[1024];
        EXPECT_EQ(KVTCore::unzEntryInfo(archive, &info, name, sizeof name, nullptr, 0, nullptr, 0), KVTCore::ZipOk);
        std::string data;
        EXPECT_EQ(KVTCore::unzOpenEntryUTF8(archive, ""), KVTCore::ZipOk) << name;
        char buffer[16384];
        for (long n; (n = KVTCore::unzReadEntry(archive, buffer, sizeof buffer)) > 0;)
            data.append(buffer, static_cast<std::size_t>(n));
        // The close checks the bytes read against the recorded CRC.
        EXPECT_EQ(KVTCore::unzCloseEntry(archive), KVTCore::ZipOk) << name;
        EXPECT_EQ(data.size(), info.uncompressedSize) << name;
        text += std::string(name) + " method " + std::to_string(info.method) + " flags " + std::to_string(info.flags);
        if (std::string_view(name).ends_with(".xml"))
            text += "\n" + data + "\n";
        else
            text += " size " + std::to_string(info.uncompressedSize) + " packed " +
                    std::to_string(info.compressedSize) + " crc " + std::to_string(info.crc) + "\n";
    }
    KVTCore::unzCloseArchive(archive);

    std::string marked = text;
    for (std::size_t at = 0; (at = marked.find(folder, at)) != std::string::npos;)
        marked.replace(at, folder.size(), "DIR");
    const std::regex id(R"((objectId="|id="|lamina_|\\)([A-Za-z0-9+/_-]{22})(?=["\\.]))");
    std::vector<std::string> ids;
    for (std::sregex_iterator m(marked.begin(), marked.end(), id), end; m != end; ++m)
        if (std::find(ids.begin(), ids.end(), (*m)[2].str()) == ids.end())
            ids.push_back((*m)[2].str());
    for (std::size_t i = 0; i < ids.size(); ++i)
        for (std::size_t at = 0; (at = marked.find(ids[i], at)) != std::string::npos;)
            marked.replace(at, ids[i].size(), "#" + std::to_string(i + 1));
    return std::regex_replace(marked, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.000)"), "TIME");
}

} // namespace

// What a conversion writes, byte for byte but for ids and times: the
// package's header, the entries' order, methods and flags, every descriptor
// and the manifest.
TEST_F(TiffRoute, APackageOfPagesIsWrittenAsBefore)
{
    const struct {
        int width, height;
        const char* page; // the page TIFF's entry record
        const char* offsets; // the transform's last row
    } pages[] = {
        {64, 32, "size 298 packed 303 crc 2740645707", "102.29066666666667 72.645333333333326"},
        {64, 32, "size 308 packed 313 crc 555413705", "102.29066666666667 72.645333333333326"},
        {40, 24, "size 260 packed 265 crc 748260429", "103.30666666666667 72.983999999999995"},
    };
    std::vector<TiffPage> tiff;
    for (const auto& page : pages)
        tiff.push_back(fax(page.width, page.height));
    const std::string source = folder.file("pages.tif", TegulaTest::writeTiff(tiff));
    ASSERT_EQ(convertFile(source, 3, L"Ada"), 0);

    const auto n = [](int id) { return "#" + std::to_string(id); };
    std::string sections, entries;
    for (int i = 0; i < 3; ++i) {
        const std::string sheet = "com.orvane.kvt.lamina_" + n(2 + 2 * i), image = sheet + "\\" + n(3 + 2 * i) + ".tif";
        const std::string title = "pages.tif " + std::to_string(i + 1) + " " + std::to_string(pages[i].width) + "x" +
                                  std::to_string(pages[i].height) + "x1";
        sections += "<kvt:Section type=\"com.orvane.kvt.lamina\" name=\"" + sheet + "\" title=\"" + title +
                    "\"><kvt:Source/><kvt:Toc><kvt:Resource role=\"descriptor\" mime=\"text/xml\" href=\"" + sheet +
                    "\\descriptor.xml\"/><kvt:Resource role=\"raster overlay\" mime=\"image/tiff\" href=\"" + image +
                    "\"/></kvt:Toc></kvt:Section>";
        std::string properties;
        for (const char* time : {"sourceCreationTime", "sourceModificationTime", "creationTime", "modificationTime"})
            properties += std::string("<lamina:Property name=\"") + time + "\" value=\"TIME\" type=\"timeInstant\"/>";
        const std::string size = std::string(pages[i].page).substr(5, 3);
        entries += sheet + "\\descriptor.xml method 8 flags 0\n<lamina:Page xmlns:lamina=\"KVT-lamina:1.2\" "
                   "version=\"1.2\" name=\"" + title + "\" plotOrder=\"" + std::to_string(i + 1) +
                   "\"><lamina:Paper units=\"mm\" width=\"210\" height=\"148\" color=\"255 255 255\" "
                   "clip=\"0 0 210 148\"/><lamina:Properties id=\"" + n(8 + i) + "\">" + properties +
                   "<lamina:Property name=\"description\" value=\"DIR/pages.tif\"/><lamina:Property name=\"author\" "
                   "value=\"Ada\"/></lamina:Properties><lamina:Resources><lamina:ImageResource role=\"raster overlay\" "
                   "mime=\"image/tiff\" href=\"" + image + "\" size=\"" + size + "\" objectId=\"" + n(3 + 2 * i) +
                   "\" transform=\"0.084666666666666668 0 0 0 0 0.084666666666666668 0 0 0 0 1 0 " + pages[i].offsets +
                   " 0 1\" colorDepth=\"1\"/></lamina:Resources></lamina:Page>\n" + image + " method 8 flags 0 " +
                   pages[i].page + "\n";
    }
    const std::string expected =
        "60FF9277-0303-417D-98E2-997F14701335.TYPEINFO method 8 flags 0 size 0 packed 2 crc 0\n"
        "manifest.xml method 8 flags 6\n<kvt:Manifest xmlns:kvt=\"KVT-Manifest:6.0\" version=\"6.0\" objectId=\"#1\">"
        "<kvt:Interfaces><kvt:Interface objectId=\"60FF9277-0303-417D-98E2-997F14701335\" name=\"lamina\" "
        "href=\"http://www.orvane.com/viewers\"/></kvt:Interfaces><kvt:Properties><kvt:Property "
        "name=\"KVTToolkitVersion\" value=\"7.2.0.297\"/></kvt:Properties><kvt:Sections>" +
        sections + "</kvt:Sections></kvt:Manifest>\n" + entries;
    std::ifstream written(package, std::ios::binary);
    char header[13] = {};
    written.read(header, 12);
    EXPECT_STREQ(header, "(KVT V06.20)");
    EXPECT_EQ(packageText(package, source.substr(0, source.rfind('/'))), expected);
}

// The facts of an open file are read on demand, up to the size it had when
// opened: a file shortened since then is damaged where it is cut, and no
// fault on the bytes gone.
TEST_F(TiffRoute, FactsOfAFileShortenedSinceItsSizeWasTaken)
{
    const Bytes three = TegulaTest::writeTiff({fax(), fax(48, 40), fax(32, 16)});
    ASSERT_FALSE(three.empty());
    const std::size_t first = le32(three, 4);
    const std::size_t last = le32(three, nextOffsetOf(three, 1));
    ASSERT_LT(first, last); // each directory follows its page's strips
    const struct {
        const char* name;
        std::size_t kept; // bytes the file still has
        bool opened;
        int pages;
    } cases[] = {
        {"whole", three.size(), true, 3},
        {"the last directory cut", last + 4, true, 2},
        {"the first directory cut", first + 4, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder.file("cut.tif", three);
        const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(descriptor, 0);
        ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(c.kept)), 0);
        const TiffFacts facts = ReadTiffFacts(descriptor, three.size());
        ::close(descriptor);
        EXPECT_EQ(facts.opened, c.opened);
        EXPECT_EQ(facts.pages, c.pages);
        EXPECT_EQ(facts.reason.empty(), c.opened);
        EXPECT_EQ(facts.width, c.opened ? 64u : 0u);
    }
}

// A converter used again converts each file as a fresh one does: a size or
// density the file leaves out is no earlier file's.
TEST_F(TiffRoute, AConverterUsedAgainCarriesNoFactsAcrossFiles)
{
    TiffPage dense = fax(64, 32);
    dense.xResolution = 600;
    dense.yResolution = 600;
    TiffPage plain = fax(64, 32);
    plain.xResolution = 0;
    plain.yResolution = 0;
    plain.resolutionUnit = 0;
    Bytes sizeless = TegulaTest::writeTiff({fax(64, 32)});
    const std::size_t entry = entryOf(sizeless, 0, 256);
    ASSERT_NE(entry, 0u);
    sizeless[entry] = 0x00; // the width's tag 256 becomes tag 0
    sizeless[entry + 1] = 0x00;
    const std::string earlier = folder.file("earlier.tif", TegulaTest::writeTiff({dense, dense}));
    struct Case {
        const char* what;
        std::string file;
        bool converts; // by a fresh converter
    } cases[] = {
        {"no density", folder.file("plain.tif", TegulaTest::writeTiff({plain, plain})), true},
        {"no width", folder.file("sizeless.tif", sizeless), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int freshResult = 0;
        std::vector<double> freshTransform;
        {
            CRaster2KVTImp fresh(L"Ada");
            ::unlink(package.c_str());
            freshResult = fresh.Convert(wide(c.file).c_str(), wide(package).c_str(), 3);
            ASSERT_EQ(freshResult == 0, c.converts) << freshResult;
            if (freshResult == 0)
                freshTransform = sheets().at(0).transform;
        }
        CRaster2KVTImp used(L"Ada");
        ::unlink(package.c_str());
        ASSERT_EQ(used.Convert(wide(earlier).c_str(), wide(package).c_str(), 3), 0);
        ::unlink(package.c_str());
        const int again = used.Convert(wide(c.file).c_str(), wide(package).c_str(), 3);
        EXPECT_EQ(again, freshResult);
        if (again == 0 && freshResult == 0) {
            EXPECT_EQ(sheets().at(0).transform, freshTransform);
        }
    }
}
