/*
 * Drives the tile table and its entries against real paging systems, comparing stored bytes with a
 * computed pixel pattern instead of saved images. A pattern function gives the value of any pixel,
 * a helper cuts it into tiles with zeros past the image edge, and another reads a tile back under
 * its read lock. The fixture opens a session whose paging file lies in a temporary folder, and
 * registers the codecs so that the BMP files written by the tests can be opened. Tests then follow
 * a tile from blank or file-backed, through writing, sharing and moving, to release. Counts of
 * file loads, write runs and buffer changes show how the bytes arrived, which the pixels alone
 * cannot.
 */
#include "tegula/TileTable.h"

#include "tegula/DataBuffer.h"
#include "tegula/DataModel.h"
#include "tegula/Exception.h"
#include "tegula/FilePagingSystems.h"
#include "tegula/FileReadDescriptor.h"
#include "tegula/PagingManager.h"
#include "tegula/Session.h"
#include "tegula/codecs/StandardCodecs.h"
#include "tests/tegula/support/TegulaTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <thread>
#include <vector>

using namespace Tegula;
using namespace TegulaTest;

namespace {

// Forwards to the session's manager and counts the multi-page writes.
class CountingPagingSystem : public PagingSystemInterface {
public:
    // Keeps a reference only, so the wrapped system must outlive this object.
    explicit CountingPagingSystem(PagingSystemInterface& inner) : _inner(inner) {}
    bool isWritable(std::int64_t s) override { return _inner.isWritable(s); }
    std::int64_t invalidPageSet() override { return _inner.invalidPageSet(); }
    bool isInvalidPageSet(std::int64_t s) override { return _inner.isInvalidPageSet(s); }
    std::int64_t createPageSet(int r, int c, int b) override { return _inner.createPageSet(r, c, b); }
    std::int64_t pageAddress(std::int64_t s, int r, int c) override { return _inner.pageAddress(s, r, c); }
    void releasePage(std::int64_t s, std::int64_t a) override { _inner.releasePage(s, a); }
    void readPage(std::int64_t s, std::int64_t a, void* b) override { _inner.readPage(s, a, b); }
    void readPages(std::int64_t s, int n, const std::int64_t* a, void* b) override { _inner.readPages(s, n, a, b); }
    void writePage(std::int64_t s, std::int64_t a, const void* d) override { _inner.writePage(s, a, d); }
    void writePages(std::int64_t s, const std::int64_t* a, int n, const void* d) override
    {
        // Recorded before forwarding, with one entry per call: three tiles written together give
        // {3}, while three separate calls would give {1, 1, 1}. Writes through writePage are not
        // recorded.
        runs.push_back(n);
        _inner.writePages(s, a, n, d);
    }
    std::vector<int> runs;

private:
    PagingSystemInterface& _inner;
};

// Keeps the (done, total) pairs in the order they arrive, so a test can check the sequence as well
// as the number of calls.
class Progress : public ProgressMonitor {
public:
    bool progress(int done, int total) override
    {
        calls.emplace_back(done, total);
        return false; // ignored
    }
    std::vector<std::pair<int, int>> calls;
};

// Describes a fixed walk over records of equal size, for the read-ahead test: one record is a row
// of tiles and one unit is a tile.
class TileRowJob : public Job {
public:
    TileRowJob(int records, int units, int unitBytes) : _records(records), _units(units), _unitBytes(unitBytes) {}
    std::int32_t unitSize() const override { return _unitBytes; }
    // The number of records goes in the first member of the Size and the units per record in the
    // second; this is not an image size.
    void extent(Size& out) const override { out = Size{_records, _units}; }
    bool isDescending() const override { return false; }
    void progress(std::int32_t& current, std::int32_t& total) const override { current = 0, total = _records; }

private:
    int _records, _units, _unitBytes;
};

// The sum wraps at 256: pixel (0, 99) is 693 + 1 = 694, stored as 182. The added 1 keeps the first
// pixel from being zero, and a salt shifts all values so that two writes to one tile can be told
// apart.
std::uint8_t pixelAt(int x, int y, int salt = 0)
{
    return static_cast<std::uint8_t>(x * 3 + y * 7 + salt + 1);
}

// A tile of an 8-bit image, edge 64, from the pattern (zeros outside).
std::vector<std::uint8_t> tileOf(int row, int column, int width, int height, int salt = 0)
{
    // Tiles are always full size. For a 100 x 100 image, tile (1, 1) carries 36 x 36 pixels in its
    // upper left corner and the rest stays zero, which is also what the table is expected to
    // store.
    std::vector<std::uint8_t> tile(64 * 64, 0);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            const int ix = column * 64 + x, iy = row * 64 + y;
            if (ix < width && iy < height)
                tile[std::size_t(y * 64 + x)] = pixelAt(ix, iy, salt);
        }
    return tile;
}

// Returns the tile's bytes, or an empty vector when loadIfNeeded reads nothing, as for a blank
// tile. Comparing with an empty vector therefore tests for blankness, not for zeros.
std::vector<std::uint8_t> readTile(TileTable& table, TilePosition position)
{
    DataBuffer buffer(table.tileBytes());
    // The lock covers only the load. The bytes land in a buffer local to this call, so they can be
    // copied after the lock is given back.
    table.lockTileForRead(position);
    const bool read = table.tileAt(position)->loadIfNeeded(buffer);
    table.unlockTileForRead(position);
    if (!read)
        return {};
    return std::vector<std::uint8_t>(buffer.data(), buffer.data() + buffer.size());
}

class TileTableTest : public ::testing::Test {
protected:
    // The session must exist before the codecs can be registered with it.
    void SetUp() override
    {
        session = getOrCreateSession(localFile(folder.path("IMG7.tmp")), 0);
        ASSERT_NE(session, nullptr);
        codecs.registerWith(*session);
    }
    void TearDown() override
    {
        // A test may have installed a monitor that lived on its own stack and is gone by now, so
        // the pointer is cleared before the session is torn down.
        session->setProgressMonitor(nullptr);
        destroySession();
    }

    // An 8-bit grey BMP of the pattern.
    std::string greyBmp(int width, int height)
    {
        std::vector<Bytes> rows;
        for (int y = 0; y < height; ++y) {
            Bytes row;
            for (int x = 0; x < width; ++x)
                row.push_back(pixelAt(x, y));
            rows.push_back(row);
        }
        // The name depends on the width alone, so two images of equal width in one test would use
        // the same file name.
        return folder.file("grey" + std::to_string(width) + ".bmp", bmpImage({width, height, 8, 0, 40, greyRamp(256), {}, rows}));
    }

    TempFolder folder;
    StandardCodecs codecs;
    TEGULASession* session = nullptr;
};

} // namespace

TEST(TileEntries, ReferencesAndTheBlankFlag)
{
    TileEntry entry(3, 4);
    EXPECT_EQ(entry.referenceCount(), 1);
    EXPECT_EQ(entry.position().row, 3);
    entry.setBlank(true);
    EXPECT_TRUE(entry.isBlank());
    // With two references the entry belongs to two tables, and changing the flag for one would
    // change it for the other.
    entry.addReference();
    entry.setBlank(false); // shared: ignored
    EXPECT_TRUE(entry.isBlank());
    EXPECT_EQ(entry.dropReference(), 1);
    EXPECT_EQ(entry.dropReference(), 0);
    // A further drop stays at 0, so the count does not go negative.
    EXPECT_EQ(entry.dropReference(), 0);
    EXPECT_EQ(entry.referenceCount(), 0);
    DataBuffer buffer(16);
    EXPECT_FALSE(entry.loadIfNeeded(buffer)); // blank: nothing is read
}

TEST(TileEntries, GridsAreCountedIn64Bits)
{
    TileGrid grid;
    // Partial tiles count as whole ones: 100 / 64 rounds up to 2 each way, and 64 * 64 pixels of
    // one byte make 4096.
    ASSERT_TRUE(computeTileGrid(100, 100, 0, 1, grid));
    EXPECT_EQ(grid.rows, 2);
    EXPECT_EQ(grid.columns, 2);
    EXPECT_EQ(grid.tileBytes, 4096);
    // 65 pixels need a second column for a single pixel, while 64 fill one row exactly. Type 3
    // takes 4 bytes a pixel, hence 64 * 4 = 256 bytes in a tile row.
    ASSERT_TRUE(computeTileGrid(65, 64, 0, 3, grid));
    EXPECT_EQ(grid.columns, 2);
    EXPECT_EQ(grid.rows, 1);
    EXPECT_EQ(grid.tileRowBytes, 256);
    // The largest tile tried here: edge 1024 at 8 bytes a pixel, 1024 * 1024 * 8 bytes even for an
    // image of one pixel.
    ASSERT_TRUE(computeTileGrid(1, 1, 4, 4, grid));
    EXPECT_EQ(grid.tileBytes, 8 * 1024 * 1024);
    EXPECT_FALSE(computeTileGrid(0x7FFFFFFF, 0x7FFFFFFF, 0, 0, grid)); // beyond 2^31 - 1 tiles
    // Tile class 5 is refused here, although TiledImage::construct accepts it and settles on a
    // real class first.
    EXPECT_FALSE(computeTileGrid(10, 10, 5, 1, grid));
    EXPECT_FALSE(computeTileGrid(10, 10, 0, 7, grid));
}

TEST_F(TileTableTest, DelayLoadTablesReadRegionsOfTheFile)
{
    FileReadDescriptor image(localFile(greyBmp(100, 100)));
    DelayLoadPageSystem& system = *session->delayLoadPageSystem();
    const std::int64_t set = system.createFilePageSet(image, 0, Size{100, 100}, 1, false);
    ASSERT_FALSE(system.isInvalidPageSet(set));
    EXPECT_FALSE(system.isInvalidPageSet(0x00000000FFFFFFFFll));
    // This system's sets come from a file; a request for a plain page set gets the invalid handle.
    EXPECT_TRUE(system.isInvalidPageSet(system.createPageSet(2, 2, 64)));
    EXPECT_FALSE(system.isWritable(set));
    std::int64_t pages[4];
    // Addresses run row by row, so i = 3 is page (1, 1) at address 3. The region checks below
    // depend on that order.
    for (int i = 0; i < 4; ++i)
        pages[i] = system.pageAddress(set, i / 2, i % 2);
    EXPECT_EQ(pages[3], 3);

    // Tile row 1: image rows 64 to 99, then zeros.
    std::vector<std::uint8_t> buffer(2 * 4096, 0xEE);
    const int before = system.fileLoads();
    system.readPages(set, 2, pages + 2, buffer.data());
    EXPECT_EQ(system.fileLoads(), before + 1);
    EXPECT_EQ(std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + 4096), tileOf(1, 0, 100, 100));
    EXPECT_EQ(std::vector<std::uint8_t>(buffer.begin() + 4096, buffer.end()), tileOf(1, 1, 100, 100));
    // Image row 99 is row 99 - 64 = 35 of its tile, the last with pixels; row 36 is the first one
    // past the image.
    EXPECT_EQ(buffer[35 * 64], pixelAt(0, 99));
    EXPECT_EQ(buffer[36 * 64], 0);

    // Pages 0 and 1 in one region read; 1 and 2 in two.
    system.readPages(set, 2, pages, buffer.data());
    EXPECT_EQ(system.fileLoads(), before + 2);
    // Addresses 1 and 2 are neighbours in number but not in the image: tile (0, 1) ends one tile
    // row and (1, 0) starts the next. No single region holds both, so the count rises by two.
    system.readPages(set, 2, pages + 1, buffer.data());
    EXPECT_EQ(system.fileLoads(), before + 4);
    EXPECT_EQ(std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + 4096), tileOf(0, 1, 100, 100));

    // The last release deletes the table; its handle then reaches nothing.
    for (std::int64_t page : pages)
        system.releasePage(set, page);
    EXPECT_FALSE(system.isLivePageSet(set));
    EXPECT_TRUE(system.isInvalidPageSet(system.pageAddress(set, 0, 0)));
    system.readPage(set, 0, buffer.data()); // ignored
}

TEST_F(TileTableTest, KeptTilesMoveIntoTemporaryPages)
{
    FileReadDescriptor image(localFile(greyBmp(100, 70)));
    DelayLoadPageSystem& system = *session->delayLoadPageSystem();
    // The last argument makes the set keep what it loads: it is writable and has a companion set
    // of temporary pages in the session's own paging system.
    const std::int64_t set = system.createFilePageSet(image, 0, Size{100, 70}, 1, true);
    ASSERT_TRUE(system.isWritable(set));
    std::int64_t temporary = 0;
    ASSERT_TRUE(system.temporaryPageSet(set, temporary));
    EXPECT_FALSE(session->pagingSystem()->isInvalidPageSet(temporary));

    TileTable table;
    table.constructOnPageSet(100, 70, 0, 1, &system, set);
    TilePosition counts;
    EXPECT_EQ(table.tileCounts(counts), 4);
    // Tiles bound to file pages count as filled from the start, though nothing has been loaded
    // yet.
    EXPECT_FALSE(table.tileAt({1, 1})->isBlank());
    const int before = system.fileLoads();
    EXPECT_EQ(readTile(table, {0, 1}), tileOf(0, 1, 100, 70));
    EXPECT_EQ(readTile(table, {0, 1}), tileOf(0, 1, 100, 70));
    EXPECT_EQ(system.fileLoads(), before + 1); // the second read came from its page

    Progress progress;
    session->setProgressMonitor(&progress);
    // Moves every tile off the file. The monitor is told before each of the four tiles, so the
    // calls end at {3, 4} and there is no closing {4, 4}.
    table.dropSourcePages();
    EXPECT_EQ(progress.calls, (std::vector<std::pair<int, int>>{{0, 4}, {1, 4}, {2, 4}, {3, 4}}));
    EXPECT_FALSE(system.isLivePageSet(set));
    for (int i = 0; i < 4; ++i) {
        PagingSystemInterface* bound = nullptr;
        std::int64_t boundSet = 0, address = 0;
        // Tile (0, 1) was loaded earlier and the other three were not. Both kinds must end up in
        // the temporary set with the right pixels.
        table.tileAt({i / 2, i % 2})->binding(bound, boundSet, address);
        EXPECT_EQ(bound, session->pagingSystem());
        EXPECT_EQ(boundSet, temporary);
        EXPECT_EQ(readTile(table, {i / 2, i % 2}), tileOf(i / 2, i % 2, 100, 70)) << i;
    }
}

TEST_F(TileTableTest, AConvertersImageWritesSharesAndReadsBack)
{
    // 3000 x 2000, 8 bits, edge 64: 47 x 32 tiles over the session's paging file.
    constexpr int width = 3000, height = 2000;
    TileTable table;
    table.construct(width, height, 0, 1);
    TilePosition counts;
    // 3000 / 64 = 46.9 gives 47 columns and 2000 / 64 = 31.25 gives 32 rows, 1504 tiles in all.
    ASSERT_EQ(table.tileCounts(counts), 47 * 32);
    EXPECT_EQ(counts.row, 32);
    EXPECT_EQ(counts.column, 47);
    EXPECT_TRUE(table.tileAt({31, 46})->isBlank());
    EXPECT_EQ(readTile(table, {3, 3}), std::vector<std::uint8_t>());
    for (int r = 0; r < 32; ++r) {
        std::vector<std::uint8_t> row;
        for (int c = 0; c < 47; ++c) {
            const auto tile = tileOf(r, c, width, height);
            row.insert(row.end(), tile.begin(), tile.end());
        }
        // The run's tiles lie one after another in the buffer, 47 * 4096 = 192512 bytes, each tile
        // complete before the next begins.
        table.writeTileRun({r, 0}, 47, row.data());
    }
    EXPECT_FALSE(table.tileAt({31, 46})->isBlank());

    TileTable copy;
    // Sharing copies no pixels: both tables point to the same entries, and each entry's count goes
    // to 2.
    copy.shareTiles(table);
    EXPECT_EQ(copy.tileAt({5, 5}), table.tileAt({5, 5}));
    EXPECT_EQ(table.tileAt({5, 5})->referenceCount(), 2);
    const auto changed = tileOf(5, 5, width, height, 99);
    // Writing to a shared tile gives the writer an entry of its own and drops its reference to the
    // old one, so both counts return to 1 and the other table keeps its pixels.
    copy.writeTileAt({5, 5}, changed.data());
    EXPECT_NE(copy.tileAt({5, 5}), table.tileAt({5, 5}));
    EXPECT_EQ(copy.tileAt({5, 5})->referenceCount(), 1);
    EXPECT_EQ(table.tileAt({5, 5})->referenceCount(), 1);
    EXPECT_EQ(readTile(copy, {5, 5}), changed);
    EXPECT_EQ(readTile(table, {5, 5}), tileOf(5, 5, width, height));
    // Null data makes the tile blank. This tile is shared too, so the copy must part from the
    // common entry first.
    copy.writeTileAt({0, 0}, nullptr);
    EXPECT_TRUE(copy.tileAt({0, 0})->isBlank());
    EXPECT_FALSE(table.tileAt({0, 0})->isBlank());

    // A job walking the tile rows gets its rows from read-ahead.
    session->setMemoryLimit(16 * 1024);
    PagingSystemInterface* system = nullptr;
    std::int64_t pageSet = 0, address = 0;
    table.tileAt({0, 0})->binding(system, pageSet, address);
    // One record matches one tile row, 47 units of 4096 bytes, so each readPages call below asks
    // for exactly one record in the job's order.
    TileRowJob job(32, 47, table.tileBytes());
    job.submit(session->jobManager());
    void* buffer = job.acquire()->buffer;
    ASSERT_NE(buffer, nullptr);
    int hits = 0;
    for (int r = 0; r < 32; ++r) {
        std::vector<std::int64_t> pages;
        for (int c = 0; c < 47; ++c) {
            PagingSystemInterface* tileSystem = nullptr;
            std::int64_t tileSet = 0, tileAddress = 0;
            table.tileAt({r, c})->binding(tileSystem, tileSet, tileAddress);
            pages.push_back(tileAddress);
        }
        system->readPages(pageSet, 47, pages.data(), buffer);
        // A hit shows as a changed buffer in the job's record: the row was already waiting in
        // another buffer, which replaced the one passed in. The pointer must be fetched again
        // before comparing, since the pixels are in the new buffer.
        hits += job.record().buffer != buffer;
        buffer = job.record().buffer;
        for (int c = 0; c < 47; ++c)
            ASSERT_EQ(std::memcmp(static_cast<unsigned char*>(buffer) + c * 4096, tileOf(r, c, width, height).data(), 4096), 0)
                << r << " " << c;
    }
    // One less than the 32 rows: nothing has been read ahead for the first.
    EXPECT_EQ(hits, 31);

    // The copy goes first, to show that giving up its references leaves the tiles it shared
    // readable. The step of 97 is two rows and three columns, so the 16 samples spread over the
    // columns.
    copy.release();
    for (int i = 0; i < 47 * 32; i += 97)
        EXPECT_EQ(readTile(table, {i / 47, i % 47}), tileOf(i / 47, i % 47, width, height)) << i;
    table.release();
    EXPECT_EQ(session->pagingManager()->storesInUse(), 0);
}

TEST_F(TileTableTest, RunsLocksAndRefusals)
{
    TileTable small;
    small.construct(1, 1, 0, 1);
    TilePosition counts;
    EXPECT_EQ(small.tileCounts(counts), 1);
    TileTable wide;
    wide.construct(65, 64, 0, 3);
    EXPECT_EQ(wide.tileCounts(counts), 2);
    EXPECT_EQ(wide.tileAt({0, 1}), wide.tileAt({0, 1}));
    // A position outside the grid yields null rather than a neighbouring tile; this table has only
    // row 0.
    EXPECT_EQ(wide.tileAt({1, 0}), nullptr);

    // One write per run of tiles in one page set.
    CountingPagingSystem counting(*session->pagingSystem());
    const std::int64_t set = counting.createPageSet(1, 3, 4096);
    // Declared after the counting system, so it is destroyed before the system it points to.
    TileTable over;
    over.constructOnPageSet(192, 64, 0, 1, &counting, set);
    std::vector<std::uint8_t> data(3 * 4096, 5);
    over.writeTileRun({0, 0}, 3, data.data());
    EXPECT_EQ(counting.runs, std::vector<int>{3});
    EXPECT_EQ(readTile(over, {0, 2}), std::vector<std::uint8_t>(4096, 5));

    // Unlocked tables lock nothing: taking a write lock twice returns.
    TileTable unlocked;
    // Without locks, the table also has no separate private page set: both accessors return the
    // same one.
    unlocked.constructUnlocked(128, 64, 0, 1);
    EXPECT_FALSE(unlocked.isLockable());
    EXPECT_EQ(unlocked.tileAt({0, 0})->lock(), nullptr);
    unlocked.lockTileForWrite({0, 0});
    unlocked.lockTileForWrite({0, 0});
    unlocked.unlockTileForWrite({0, 0});
    EXPECT_EQ(unlocked.privatePageSet(), unlocked.initialPageSet());

    struct Row {
        int width, height, tileClass, dataType;
        std::int64_t limit;
    };
    // The second case leaves 1000 / 200 = 5 bytes for each tile of the table. In the third, 600
    // tiles of 8 MB make a row of 4800 MB. The last has no width at all.
    const Row refused[] = {
        {0x7FFFFFFF, 0x7FFFFFFF, 0, 0, 1 << 30}, // more than 2^31 - 1 tiles
        {64 * 200, 64, 0, 1, 1000},              // the tile table beyond the buffer limit
        {1024 * 600, 1024, 4, 4, 1 << 30},       // a row of pages beyond 4 GB: no page set
        {0, 10, 0, 1, 1 << 30},
    };
    // The limit outlives each table, so it is saved here and put back for the tests that follow.
    const std::int64_t limit = bufferLimit();
    for (const Row& row : refused) {
        setBufferLimit(row.limit);
        TileTable table;
        auto e = caught<ImageConstructionException>([&] { table.construct(row.width, row.height, row.tileClass, row.dataType); });
        ASSERT_TRUE(e) << row.width;
        // Whatever the cause, the caller sees the same code and the same text, which names
        // TiledImage although a TileTable threw it.
        EXPECT_EQ(e->code(), 5);
        EXPECT_EQ(toUtf8(e->message()), "TiledImage::construct");
    }
    setBufferLimit(limit);
}

TEST_F(TileTableTest, ThreadsWriteAndReadTheirOwnTiles)
{
    TileTable table;
    table.construct(64 * 8, 64 * 4, 0, 1);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int c = 0; c < 8; ++c) {
                const auto tile = tileOf(t, c, 512, 256, t);
                table.writeTileAt({t, c}, tile.data());
                ASSERT_EQ(readTile(table, {t, c}), tile);
            }
        });
    // The threads hold references to the table, so they must end before it does.
    for (auto& thread : threads)
        thread.join();
}
