/*
 * Opens read and write contexts over tiled and static images and compares what they return with
 * the source grid or with the image read back. The tests cover bounds and the outside value, the
 * unit of an x coordinate, lending and committing tiles, runs across tiles and the ring of cached
 * tile copies. The last ones destroy an image before its contexts and let readers on other threads
 * follow a writer. Changes made by a writer are checked in the image after a commit or after the
 * writer is destroyed, so the scopes in these tests matter.
 */
#include "tegula/ImageContext.h"

#include "tegula/ColorModels.h"
#include "tegula/ContextTileCache.h"
#include "tegula/StaticImage.h"
#include "tegula/TiledImage.h"
#include "tests/tegula/support/ImageTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

using namespace Tegula;
using namespace TegulaTest;

namespace {

// Runs the action and returns the code of the ImageContextException it throws, or -1 for none. 0
// is a code of its own here, so it cannot stand for success. The message is written just when
// there was an exception; otherwise it keeps its old text.
int code(const std::function<void()>& action, std::string* message = nullptr)
{
    auto e = caught<ImageContextException>(action);
    if (e && message)
        *message = toUtf8(e->message());
    return e ? e->code() : -1;
}

class ContextTest : public ImageSessionTest {
protected:
    // In these tests mode 0 reads and mode 1 writes. Size and origin choose the region, yet pixels
    // are still addressed in image coordinates. The cache argument is the number of tile copies to
    // keep, and the caller owns the context.
    std::unique_ptr<ImageContextRep> context(ImageRep& image, int mode, Size size, Offset origin, int cache = 4)
    {
        return std::unique_ptr<ImageContextRep>(image.createContext(mode, size, origin, cache));
    }
};

} // namespace

TEST_F(ContextTest, BoundsAndTheOutsideValue)
{
    const Grid source = pattern(40, 40, 1, 3);
    auto image = filled(source, RgbGrayModel(), 1);
    // The region covers x and y from 10 to 14, so 14 is the last valid coordinate and 15 the first
    // outside.
    auto view = context(*image, 0, {5, 5}, {10, 10});
    EXPECT_EQ(view->pixelType(), 6);
    EXPECT_EQ(view->getByte(14, 14), source.at(14, 14));
    std::string message;
    EXPECT_EQ(code([&] { view->getByte(15, 10); }, &message), 2);
    EXPECT_EQ(message, "Out of bounds request");
    view->setBoundsChecking(false);
    EXPECT_EQ(view->getByte(15, 10), 0);
    ImagePixel outside(6);
    outside.value[0] = 0xAB;
    // Gives reads outside the region this value. A later setBoundsChecking(false) puts it back to
    // 0, so the order of the two calls matters.
    view->setOutsideValue(outside);
    EXPECT_EQ(view->getByte(15, 10), 0xAB);
    // The value is returned as it is and not repeated through the four bytes, which would give
    // 0xABABABAB.
    EXPECT_EQ(view->getLong(0, 0), 0xABu);
    std::vector<unsigned char> row(8, 1);
    // Row 10, pixels 8 to 10: the third one lies inside the region, but the run as a whole is
    // replaced.
    view->readRow(10, 8, 3, row.data());
    EXPECT_EQ(row[2], 0xAB) << "a run leaving the region reads the outside value";
    view->setBoundsChecking(false);
    EXPECT_EQ(view->getByte(15, 10), 0) << "cleared again";
    // Writes: the region first, then the mode.
    EXPECT_EQ(code([&] { view->setByte(20, 20, 1); }), 2);
    EXPECT_EQ(code([&] { view->setByte(12, 12, 1); }, &message), 1);
    EXPECT_EQ(message, "Attempted Write with a ReadOnly Context");
    EXPECT_EQ(code([&] { view->writeRow(30, 30, 2, row.data()); }), 1) << "runs test the mode first";
}

TEST_F(ContextTest, UnitsOfARow)
{
    auto bits = filled(Grid(700, 3, 0), BitonalModel(), 3);
    auto writer = context(*bits, 1, {700, 3}, {0, 0});
    // x counts units of the call's own width. Pixel 9 is the second bit of byte 1, 0x80 >> 1 =
    // 0x40, which getByte finds at x = 1 and getPixel at x = 9.
    writer->setBit(0, 1, 1);
    writer->setBit(9, 1, 1);
    EXPECT_EQ(writer->getByte(0, 1), 0x80);
    EXPECT_EQ(writer->getByte(1, 1), 0x40);
    EXPECT_EQ(writer->getPixel(9, 1).value[0], 1);
    // Words are stored low byte first, so byte 0 is 0x34.
    writer->setShort(0, 2, 0x1234);
    EXPECT_EQ(writer->getByte(0, 2), 0x34);
    writer->setLong(0, 0, 0xA1B2C3D4u);
    EXPECT_EQ(writer->getShort(1, 0), 0xA1B2);
    EXPECT_EQ(writer->getShort(0, 0), 0xC3D4);
    // Quad 1 covers longs 2 and 3. The low half is passed first, so long 3 holds the second
    // argument.
    writer->setQuad(1, 0, 0x01020304u, 0x05060708u);
    EXPECT_EQ(writer->getQuad(1, 0), 0x0506070801020304ull);
    EXPECT_EQ(writer->getLong(3, 0), 0x05060708u);
    // The writer goes before the image is read, so that its changed tile has reached the image.
    writer.reset();
    std::unique_ptr<RowProviderInterface> rows(bits->read({0, 1}, {16, 1}, 4));
    EXPECT_EQ(gridOf(*rows, 0).pixels, (std::vector<std::uint64_t>{1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}));
}

TEST_F(ContextTest, LentTilesAreDroppedOrCommitted)
{
    RgbModel rgba(32);
    const Grid source = pattern(200, 130, 3, 4);
    auto image = filled(source, rgba, 0);
    auto reader = context(*image, 0, {200, 130}, {0, 0});
    // Leaves a copy of this tile in the reader's cache, which the commit further down must make
    // stale.
    EXPECT_EQ(reader->getLong(70, 5), source.at(70, 5));
    auto writer = context(*image, 1, {200, 130}, {0, 0});
    void* data = nullptr;
    ASSERT_TRUE(writer->lockTile({0, 1}, data));
    // One tile at a time: a second lock while one is lent throws code 0.
    EXPECT_EQ(code([&] { void* other = nullptr; writer->lockTile({0, 0}, other); }, nullptr), 0);
    // Tiles are 64 pixels on a side here. Pixel (70, 5) is in tile column 1 at x = 70 - 64 = 6, so
    // its index is 5 * 64 + 6.
    static_cast<std::uint32_t*>(data)[5 * 64 + 6] = 0xDEADBEEFu;
    writer->releaseTile();
    EXPECT_EQ(writer->getLong(70, 5), source.at(70, 5)) << "released changes are gone";
    ASSERT_TRUE(writer->lockTile({0, 1}, data));
    static_cast<std::uint32_t*>(data)[5 * 64 + 6] = 0xDEADBEEFu;
    EXPECT_TRUE(writer->commitTile());
    EXPECT_EQ(reader->getLong(70, 5), 0xDEADBEEFu) << "the reader reloads the tile another stored";
    void* lent = nullptr;
    ASSERT_TRUE(reader->lockTile({0, 0}, lent));
    EXPECT_EQ(code([&] { reader->commitTile(); }), 1);
    // Given back first, because with a tile still lent the next lock would answer 0 and not the 2
    // for a missing tile.
    reader->releaseTile();
    EXPECT_EQ(code([&] { void* p = nullptr; reader->lockTile({5, 0}, p); }), 2) << "no such tile";

    // A blank tile lends the outside value.
    TiledImage blank;
    blank.construct(Size{100, 100}, rgba, ImagePixel(8), 0);
    auto view = context(blank, 0, {100, 100}, {0, 0});
    ImagePixel outside(8);
    outside.value[0] = 9;
    view->setOutsideValue(outside);
    EXPECT_FALSE(view->tileHasData({1, 1}));
    ASSERT_TRUE(view->lockTile({1, 1}, lent));
    // The last of 64 * 64 pixels. The lent tile is filled throughout, also where it reaches past
    // the 100 by 100 image.
    EXPECT_EQ(static_cast<std::uint32_t*>(lent)[4095], 9u);
    view->releaseTile();
    EXPECT_TRUE(reader->tileHasData({1, 1}));
}

TEST_F(ContextTest, RunsMatchSinglePixelsAndWritesReachTheImage)
{
    RgbGrayModel grey;
    const Grid source = pattern(400, 300, 1, 5);
    auto image = filled(source, grey, 1);
    auto reader = context(*image, 0, {400, 300}, {0, 0}, 2);
    std::vector<unsigned char> row(380);
    // Pixels 10 to 379 cross the tile edges at 128 and 256, three tiles for a cache of two copies,
    // so copies are replaced within the run.
    reader->readRow(200, 10, 370, row.data());
    for (int i = 0; i < 370; ++i)
        ASSERT_EQ(row[std::size_t(i)], reader->getPixel(10 + i, 200).value[0]) << i;
    {
        // The region runs from 50 to 349 across and from 50 to 249 down, and the writes below stay
        // within it. The block ends the writer's life, which stores its changed tiles before the
        // image is read.
        auto writer = context(*image, 1, {300, 200}, {50, 50});
        std::vector<unsigned char> ones(290, 1);
        writer->writeRow(60, 55, 290, ones.data());
        ImagePixel seven(6);
        seven.value[0] = 7;
        writer->fillRow(61, 60, 200, seven);
        writer->setByte(100, 100, 42);
        writer->setByte(300, 240, 43);
    }
    Grid expected = source;
    for (int x = 55; x < 345; ++x)
        expected.at(x, 60) = 1;
    for (int x = 60; x < 260; ++x)
        expected.at(x, 61) = 7;
    expected.at(100, 100) = 42;
    expected.at(300, 240) = 43;
    std::unique_ptr<RowProviderInterface> rows(image->read({0, 0}, {400, 300}, 4));
    EXPECT_TRUE(sameGrid(gridOf(*rows, 1), expected));
    EXPECT_EQ(reader->getByte(300, 240), 43);
    // The reader alone is left; the writer has signed off.
    EXPECT_EQ(image->contextCount(), 1);
}

TEST_F(ContextTest, CacheRingDropsTheOldestCopy)
{
    RgbGrayModel grey;
    auto image = filled(pattern(640, 128, 1, 6), grey, 1);
    // One row of five tiles, since 640 / 128 = 5, and room for three copies. The fourth insert
    // pushes out the first.
    ContextTileCache cache(*image, 1, 5, 3, false);
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(cache.find(0, c), nullptr);
        cache.insert(0, c);
    }
    EXPECT_EQ(cache.find(0, 0), nullptr) << "T1 went when T4 came";
    EXPECT_NE(cache.find(0, 1), nullptr);
    // The ring goes by age and not by use: tile 1 was found a moment ago and is still the one to
    // go, leaving 2, 3 and 0.
    cache.insert(0, 0);
    EXPECT_EQ(cache.find(0, 1), nullptr) << "T1 again pushes T2 out";
    EXPECT_NE(cache.find(0, 2), nullptr);
    EXPECT_NE(cache.find(0, 3), nullptr);
    ContextTileCache none(*image, 1, 5, 0, false);
    EXPECT_EQ(none.capacity(), 1) << "a read-only cache of no copies keeps one";
    // Both caches are alive and each has registered itself with the image.
    EXPECT_EQ(image->reactorCount(), 2);

    // readByte of channel 3 of pixel (5, 2) of an 8-pixel wide record.
    std::vector<unsigned char> bytes(8 * 4 * 4);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<unsigned char>(i);
    ContextTileCache still(bytes.data(), 32, {8, 4});
    // The first argument counts bytes along the row: 2 * 32 + 23 = 87, the same as channel 3 of
    // pixel 21.
    EXPECT_EQ(still.readByte(5 * 4 + 3, 2), (2 * 8 + 5) * 4 + 3);
}

TEST_F(ContextTest, StaticImagesAreWrittenInPlace)
{
    std::vector<unsigned char> bytes(10 * 4);
    StaticImage image;
    // The image uses the caller's buffer, 10 bytes to a row, which is why the writes can be
    // checked in bytes directly.
    image.construct(bytes.data(), 40, 10, {10, 4}, RgbGrayModel());
    auto view = context(image, 0, {10, 4}, {0, 0});
    view->setByte(9, 3, 5);
    EXPECT_EQ(bytes[3 * 10 + 9], 5) << "a context over a static image always writes";
    EXPECT_TRUE(view->tileHasData({0, 0}));
    std::vector<unsigned char> row{1, 2, 3};
    view->writeRow(1, 7, 3, row.data());
    EXPECT_EQ(bytes[10 + 9], 3);
    // Long 2 would take bytes 8 to 11 of a row of 10.
    EXPECT_EQ(code([&] { view->getLong(2, 3); }), 2) << "a word past the row's stride";
    // Short 4 is bytes 8 and 9; the 5 written to byte 9 is its high byte.
    EXPECT_EQ(view->getShort(4, 3), 5 << 8);
    EXPECT_EQ(image.contextCount(), 1);
}

TEST_F(ContextTest, AContextOutlivingItsImageFreesOnlyItself)
{
    auto image = filled(pattern(300, 300, 1, 7), RgbGrayModel(), 1);
    auto writer = context(*image, 1, {300, 300}, {0, 0});
    auto reader = context(*image, 0, {300, 300}, {0, 0});
    // An unsaved change in the writer and a tile lent by the reader are both pending when the
    // image goes. The destructors below must then drop them without reaching for the image.
    writer->setByte(1, 1, 9);
    void* data = nullptr;
    reader->lockTile({1, 1}, data);
    image.reset();
    EXPECT_EQ(code([&] { reader->getByte(0, 0); }), 3);
    writer.reset();
    reader.reset();
}

TEST_F(ContextTest, ReadersSeeTheWritersCommittedTiles)
{
    // One writer stores whole rows of tiles, each row of a single value;
    // readers on other threads only ever see rows of one value.
    RgbGrayModel grey;
    auto image = filled(Grid(512, 256, 1), grey, 1);
    std::atomic<bool> done{false};
    std::atomic<int> mixed{0};
    std::atomic<int> seenNew{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t)
        readers.emplace_back([&, t] {
            auto view = context(*image, 0, {512, 256}, {0, 0}, 2);
            std::vector<unsigned char> row(512);
            // A reader that starts late still makes five passes after done is set, by which time
            // the tiles hold 40, so seenNew cannot stay 0 for want of time.
            for (int pass = 0; !done.load() || pass < 5; ++pass) {
                const int y = (pass * 37 + t * 11) % 256;
                // 128 pixels from x = 0 stay within one tile, so two different values in a row
                // would mean a tile seen half stored.
                view->readRow(y, 0, 128, row.data());
                for (int x = 1; x < 128; ++x)
                    if (row[std::size_t(x)] != row[0])
                        ++mixed;
                if (view->getByte(130, 0) != 0)
                    ++seenNew;
                if (done.load() && pass > 200)
                    break;
            }
        });
    {
        auto writer = context(*image, 1, {512, 256}, {0, 0});
        std::vector<unsigned char> tile(128 * 128);
        for (int round = 1; round <= 40; ++round) {
            for (int r = 0; r < 2; ++r)
                for (int c = 0; c < 4; ++c) {
                    void* data = nullptr;
                    writer->lockTile({r, c}, data);
                    // Fills the whole tile with one value; 40 rounds fit a byte.
                    std::memset(data, round, tile.size());
                    writer->commitTile();
                }
        }
    }
    // Set after the writer is gone. The threads use locals of this test by reference, so they are
    // joined before anything is checked or leaves scope.
    done = true;
    for (auto& t : readers)
        t.join();
    EXPECT_EQ(mixed.load(), 0);
    auto view = context(*image, 0, {512, 256}, {0, 0});
    EXPECT_EQ(view->getByte(511, 255), 40);
    EXPECT_GT(seenNew.load(), 0);
}
