/*
 * Exercises TemporaryPagingAndJobManager, which stores page sets in paging files and lends buffers
 * to jobs that walk them row by row. A test creates a store, writes and reads pages by handle, and
 * compares both the data and the sizes of the operations that reached the run time. Where a job is
 * submitted, the manager may answer from a second buffer: a row read ahead is handed over by
 * swapping buffers, and a written row leaves from the buffer the job held. Code that works with a
 * job must therefore fetch its buffer again after a transfer. The rest covers buffer memory, full
 * files, failed transfers and threads.
 */
#include "tegula/PagingManager.h"

#include "tegula/Exception.h"
#include "tegula/platform/PosixRunTime.h"
#include "tests/tegula/support/TegulaTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

using namespace Tegula;
using TegulaTest::caught;

namespace {

// Counts the operations issued and their sizes.
class CountingRunTime : public PosixRunTime {
public:
    // The size is noted before the base class runs, so an operation it refuses is counted too. The
    // lock covers the push alone and is released before the transfer is issued.
    FileIOTicket* readAsync(void* buffer, unsigned bytes, unsigned low, unsigned high, int id) override
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            reads.push_back(bytes);
        }
        return PosixRunTime::readAsync(buffer, bytes, low, high, id);
    }
    FileIOTicket* writeAsync(const void* buffer, unsigned bytes, unsigned low, unsigned high, int id) override
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            writes.push_back(bytes);
        }
        return PosixRunTime::writeAsync(buffer, bytes, low, high, id);
    }
    // Guards both vectors while operations are noted, since ThreadsPageTheirOwnStoresAtOnce issues
    // them from four threads.
    std::mutex mutex;
    std::vector<unsigned> reads, writes;
};

// A job with a fixed extent of records by units, where a record stands for a row and a unit for a
// page in these tests. The manager learns size and direction through the overrides.
class RowJob : public Job {
public:
    RowJob(int records, int units, int unitBytes, bool descending = false)
        : _records(records), _units(units), _unitBytes(unitBytes), _descending(descending)
    {
    }
    std::int32_t unitSize() const override { return _unitBytes; }
    void extent(Size& out) const override { out = Size{_records, _units}; }
    bool isDescending() const override { return _descending; }
    // Reports 0 of all records whatever has been read, so nothing in these tests may rely on a
    // job's progress.
    void progress(std::int32_t& current, std::int32_t& total) const override { current = 0, total = _records; }

private:
    int _records, _units, _unitBytes;
    bool _descending;
};

// Stands in for the application when the paging files are full: it gives the answer set beforehand
// and keeps count of the questions.
class ScriptedProvider : public PagingFileProvider {
public:
    bool provide(unsigned bytes, FileSpecifier& file, std::int64_t& size) override
    {
        ++asked;
        lastBytes = bytes;
        // File and size are filled in even when the answer is false, so a declined request must be
        // recognised by the return value.
        file = localFile(path);
        // The parameter hides the field of the same name, hence this->.
        size = this->size;
        return answer;
    }
    bool answer = true;
    std::string path;
    std::int64_t size = 0;
    int asked = 0;
    unsigned lastBytes = 0;
};

// Page size of 16 KB. With it, 1600 KB of read-ahead memory makes 100 pages, and 64 KB makes 4.
constexpr int kPage = 16384;

// The order of the fields matters: they are destroyed from last to first, so the manager goes
// while its run time still exists, and the folder goes last, after both.
class PagingManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        int index = -1;
        ASSERT_TRUE(manager.addPagingFile(localFile(folder.path("pages.tmp")), 64 << 20, index));
        EXPECT_EQ(index, 0);
    }
    // Handles of neighbouring columns in one row, in rising order, which is what lets the manager
    // move them as a single run.
    std::vector<std::int64_t> rowPages(int row, int columns, int first = 0)
    {
        std::vector<std::int64_t> pages;
        for (int c = first; c < first + columns; ++c)
            pages.push_back(TemporaryPagingAndJobManager::pageHandle(row, c));
        return pages;
    }
    // The term i * 7 repeats every 256 bytes, so i >> 9 is added to tell pages apart. With seed 1,
    // byte 0 is 31 and byte 512 is 3584 + 31 + 1, which is 32 in eight bits.
    static std::vector<unsigned char> pattern(std::size_t bytes, int seed)
    {
        std::vector<unsigned char> out(bytes);
        for (std::size_t i = 0; i < bytes; ++i)
            out[i] = static_cast<unsigned char>(i * 7 + std::size_t(seed) * 31 + (i >> 9));
        return out;
    }

    TegulaTest::TempFolder folder;
    CountingRunTime runTime;
    TemporaryPagingAndJobManager manager{&runTime};
};

} // namespace

TEST_F(PagingManagerTest, StoresReuseTheLowestFreeRecord)
{
    const std::int64_t a = manager.createPageSet(2, 2, 64), b = manager.createPageSet(2, 2, 64);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 1);
    // A low half of all ones does not by itself make a handle invalid.
    EXPECT_FALSE(manager.isInvalidPageSet(0x00000000FFFFFFFFll));
    EXPECT_TRUE(manager.isInvalidPageSet(manager.invalidPageSet()));
    EXPECT_TRUE(manager.isInvalidPageSet(manager.createPageSet(0, 2, 64)));
    // 2^20 pages of 2^13 bytes make a row of 2^33 bytes, 8 GB.
    EXPECT_TRUE(manager.isInvalidPageSet(manager.createPageSet(1, 1 << 20, 1 << 13))); // a row beyond 4 GB
    const std::int64_t page = manager.pageAddress(a, 1, 1);
    // This was the one page acquired in store a, so releasing it gives up the whole store and
    // frees record 0. Store b stays, although no page of it has been acquired yet.
    manager.releasePage(a, page);
    EXPECT_EQ(manager.storesInUse(), 1);
    EXPECT_EQ(manager.createPageSet(3, 3, 64), 0);
}

TEST_F(PagingManagerTest, RunsOfPagesMoveInOneOperation)
{
    const std::int64_t store = manager.createPageSet(6, 3, kPage);
    std::vector<std::int64_t> pages = rowPages(3, 3);
    // The fourth page lies in the next row, so the run ends after three pages and a second
    // operation is needed.
    pages.push_back(TemporaryPagingAndJobManager::pageHandle(4, 0));
    const auto data = pattern(4 * kPage, 1);
    manager.writePages(store, pages.data(), 4, data.data());
    EXPECT_EQ(runTime.writes, (std::vector<unsigned>{3 * kPage, kPage}));
    std::vector<unsigned char> back(4 * kPage);
    // Here the count comes before the handles, while writePages takes the handles first.
    manager.readPages(store, 4, pages.data(), back.data());
    EXPECT_EQ(runTime.reads, (std::vector<unsigned>{3 * kPage, kPage}));
    EXPECT_EQ(back, data);
    // One page alone, and pages never written read as zeros.
    std::vector<unsigned char> one(kPage, 0xAA);
    // Page (3, 1) was the second one written, so its bytes start at kPage in the data.
    manager.readPage(store, TemporaryPagingAndJobManager::pageHandle(3, 1), one.data());
    EXPECT_TRUE(std::equal(one.begin(), one.end(), data.begin() + kPage));
    // The buffer still holds page (3, 1), so the zeros expected next must have been put there by
    // this call.
    manager.readPage(store, TemporaryPagingAndJobManager::pageHandle(5, 2), one.data());
    EXPECT_EQ(one, std::vector<unsigned char>(kPage, 0));
}

TEST_F(PagingManagerTest, AnUpwardWalkReadsTheNextRowAhead)
{
    manager.setReadAheadMemory(1600);
    const std::int64_t store = manager.createPageSet(10, 4, kPage);
    std::vector<std::vector<unsigned char>> rows;
    // The rows are written before the job exists, so no write-behind mixes with the reads counted
    // later.
    for (int r = 0; r < 10; ++r) {
        rows.push_back(pattern(4 * kPage, r));
        manager.writePages(store, rowPages(r, 4).data(), 4, rows.back().data());
    }
    RowJob job(10, 4, kPage);
    job.submit(&manager);
    void* a = job.acquire()->buffer;
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(job.record().granted, 4);
    // From here on the list holds just the reads of the walk.
    runTime.reads.clear();

    manager.readPages(store, 4, rowPages(0, 4).data(), a);
    EXPECT_EQ(runTime.reads.size(), 2u); // row 0, then row 1 into the second buffer
    EXPECT_EQ(std::memcmp(a, rows[0].data(), rows[0].size()), 0);
    ReadAheadRecord record = manager.readAheadRecord(&job);
    EXPECT_EQ(record.position, 9);
    EXPECT_EQ(record.b.row, 1);
    void* b = record.b.buffer;
    ASSERT_NE(b, nullptr);

    // The call is given a, but row 1 already sits in b. The manager swaps the two instead of
    // copying, so a does not receive this row and becomes the target for row 2.
    manager.readPages(store, 4, rowPages(1, 4).data(), a);
    EXPECT_EQ(runTime.reads.size(), 3u); // only row 2, ahead
    EXPECT_EQ(job.record().buffer, b);   // the hit hands the job the buffer holding row 1
    EXPECT_EQ(std::memcmp(b, rows[1].data(), rows[1].size()), 0);
    EXPECT_EQ(manager.readAheadRecord(&job).b.buffer, a);
    EXPECT_EQ(manager.readAheadRecord(&job).b.row, 2);

    for (int r = 2; r < 10; ++r) {
        // The buffers change places at every hit, so the pointer is fetched again before each read
        // and once more for the comparison.
        void* held = job.record().buffer;
        manager.readPages(store, 4, rowPages(r, 4).data(), held);
        EXPECT_EQ(std::memcmp(job.record().buffer, rows[std::size_t(r)].data(), rows[0].size()), 0) << r;
    }
    // One direct read for row 0 and nine ahead for rows 1 to 9. The last hit finds no further row,
    // and the walk is switched off.
    EXPECT_EQ(runTime.reads.size(), 10u); // every row read once
    EXPECT_EQ(manager.readAheadRecord(&job).position, ReadAheadRecord::Off);
}

TEST_F(PagingManagerTest, AJobsRowIsWrittenBehindFromItsOwnBuffer)
{
    manager.setReadAheadMemory(1600);
    const std::int64_t store = manager.createPageSet(3, 2, kPage);
    RowJob job(3, 2, kPage);
    job.submit(&manager);
    void* a = job.acquire()->buffer;
    const auto row = pattern(2 * kPage, 5);
    std::memcpy(a, row.data(), row.size());
    // The pointer passed is the job's own buffer, which is how this write comes to be handled
    // behind the job's back instead of like that of an ordinary caller.
    manager.writePages(store, rowPages(1, 2).data(), 2, a);
    ReadAheadRecord record = manager.readAheadRecord(&job);
    EXPECT_EQ(record.b.buffer, a); // the data leaves from the job's old buffer
    EXPECT_TRUE(record.b.writing);
    EXPECT_EQ(record.handedOver, record.a.buffer);
    void* next = job.acquire()->buffer; // the job goes on in the other buffer
    EXPECT_EQ(next, record.a.buffer);
    EXPECT_NE(next, a);
    std::vector<unsigned char> back(row.size());
    // Read into a plain vector, outside the job's buffers: the row must come back whole even
    // though its write was still marked as under way above.
    manager.readPages(store, 2, rowPages(1, 2).data(), back.data());
    EXPECT_EQ(back, row);
    // Both pages went out together, and the job's next acquire caused no second write.
    EXPECT_EQ(runTime.writes, std::vector<unsigned>{2 * kPage});
}

TEST_F(PagingManagerTest, ShortAndDescendingWalksNeverReadAhead)
{
    manager.setReadAheadMemory(1600);
    const std::int64_t store = manager.createPageSet(4, 4, kPage);
    for (int r = 0; r < 4; ++r)
        manager.writePages(store, rowPages(r, 4).data(), 4, pattern(4 * kPage, r).data());
    // The first job has just two records; the second has enough of them but walks downward.
    RowJob shortJob(2, 4, kPage), downward(4, 4, kPage, true);
    shortJob.submit(&manager);
    downward.submit(&manager);
    EXPECT_EQ(manager.readAheadRecord(&shortJob).position, ReadAheadRecord::Off);
    EXPECT_EQ(manager.readAheadRecord(&downward).position, ReadAheadRecord::Armed);
    EXPECT_EQ(manager.readAheadRecord(&downward).step, -1);
    // Both jobs read row 3 and then row 2, which is the downward job's own direction. Two reads
    // for two rows show that nothing was fetched in advance, and without a swap the held pointer
    // stays good for both calls.
    for (RowJob* job : {&shortJob, &downward}) {
        runTime.reads.clear();
        void* held = job->acquire()->buffer;
        manager.readPages(store, 4, rowPages(3, 4).data(), held);
        manager.readPages(store, 4, rowPages(2, 4).data(), held);
        EXPECT_EQ(runTime.reads.size(), 2u);
        EXPECT_EQ(manager.readAheadRecord(job).b.buffer, nullptr);
        EXPECT_EQ(manager.readAheadRecord(job).position, ReadAheadRecord::Off);
    }
}

TEST_F(PagingManagerTest, ReadAheadMemoryAndGrants)
{
    manager.setReadAheadMemory(1600);
    ASSERT_NE(manager.readAheadHeap(), nullptr);
    // 1600 KB divided by 16 KB pages gives 100.
    EXPECT_EQ(manager.readAheadHeap()->pageLimit(), 100u);
    EXPECT_EQ(manager.readAheadHeap()->pageBytes(), unsigned(kPage));
    EXPECT_EQ(manager.readAheadMemoryKB(), 1600);

    // The whole 100 units are refused with room for 25: 50, 34, 25, 12.
    void* taken = manager.readAheadHeap()->allocate(75);
    ASSERT_NE(taken, nullptr);
    RowJob job(3, 100, kPage);
    job.submit(&manager);
    JobRecord* record = job.acquire();
    // granted counts units, not bytes: the buffer has room for 12 * 16384 = 196608 bytes, and a
    // job must not fill in the 100 it asked for.
    EXPECT_EQ(record->granted, 12);
    EXPECT_EQ(record->unitSize, kPage);
    ASSERT_NE(record->buffer, nullptr);
    // The address of the pointer is passed, not the pointer itself.
    manager.readAheadHeap()->free(&taken);
    // Room again: the next acquire grows the buffer to the whole record.
    EXPECT_EQ(job.acquire()->granted, 100);
}

TEST_F(PagingManagerTest, ReleaseBufferGivesBackOnlyUnderPressure)
{
    manager.setReadAheadMemory(1600);
    // Both count as jobs once submitted, although the second never acquires a buffer.
    RowJob first(3, 10, kPage), second(3, 10, kPage);
    first.submit(&manager);
    second.submit(&manager);
    // Takes 10 of the 100 pages, so the 88 taken next leave 2.
    ASSERT_NE(first.acquire()->buffer, nullptr);
    void* rest = manager.readAheadHeap()->allocate(88); // 2 pages left: fewer than 5 units
    ASSERT_NE(rest, nullptr);
    first.release();
    EXPECT_NE(manager.readAheadRecord(&first).a.buffer, nullptr); // two jobs: kept
    {
        // Lives in its own block, so its destructor takes it off the manager's list and the count
        // is back to 2 afterwards.
        RowJob third(3, 10, kPage);
        third.submit(&manager);
        first.release();
        EXPECT_EQ(manager.readAheadRecord(&first).a.buffer, nullptr); // three jobs: given back
        // The state still reads Holding after the buffer is gone, so it is the buffer pointer that
        // tells whether memory is held.
        EXPECT_EQ(manager.readAheadRecord(&first).state, ReadAheadRecord::Holding);
    }
    EXPECT_EQ(manager.jobCount(), 2);
    manager.readAheadHeap()->free(&rest);
}

TEST_F(PagingManagerTest, AWaitingAcquireWakesWhenMemoryComesBack)
{
    // 64 KB is 4 pages, exactly one record of either job, so the second job finds nothing left.
    manager.setReadAheadMemory(4 * 16);
    auto holder = std::make_unique<RowJob>(3, 4, kPage);
    holder->submit(&manager);
    ASSERT_EQ(holder->acquire()->granted, 4);
    RowJob waiter(3, 4, kPage);
    waiter.submit(&manager);
    // Declared after waiter, so on an early return the future is destroyed first, and its
    // destructor waits for the thread that still uses waiter.
    auto granted = std::async(std::launch::async, [&] { return waiter.acquire()->granted; });
    EXPECT_EQ(granted.wait_for(std::chrono::milliseconds(150)), std::future_status::timeout);
    holder.reset(); // removeJob gives the buffer back and signals
    ASSERT_EQ(granted.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(granted.get(), 4);
}

TEST_F(PagingManagerTest, PagingFilesFromTheVolumeAndTheProvider)
{
    CountingRunTime local;
    // This volume claims 1000 free bytes. A file added with size 0 takes three quarters of that,
    // 750.
    local.setFreeBytesHook([](const std::string&) { return std::int64_t{1000}; });
    TemporaryPagingAndJobManager small(&local);
    int index = -1;
    ASSERT_TRUE(small.addPagingFile(localFile(folder.path("small.tmp")), 0, index));
    ASSERT_EQ(small.pagingFile(0)->blocks().size(), 1u);
    EXPECT_EQ(small.pagingFile(0)->blocks()[0].size, 750);
    // Cuts the file to 256 bytes, one row of the store below; index 1 names no file yet and is
    // refused.
    EXPECT_TRUE(small.setPagingFileLimit(0, 256));
    EXPECT_FALSE(small.setPagingFileLimit(1, 256));

    // A row of 4 pages of 64 bytes fits once; the second row asks the provider.
    const std::int64_t store = small.createPageSet(3, 4, 64);
    const auto data = pattern(256, 3);
    small.writePages(store, rowPages(0, 4).data(), 4, data.data());
    ScriptedProvider provider;
    provider.path = folder.path("more.tmp");
    provider.size = 256;
    // The setter returns the provider that was set before, and there was none.
    EXPECT_EQ(small.setPagingFileProvider(&provider), nullptr);
    // The first file is filled by row 0, so this write asks for a new one. The request covers the
    // whole row, 4 * 64 = 256 bytes, which the provider's file fits exactly.
    small.writePages(store, rowPages(1, 4).data(), 4, data.data());
    EXPECT_EQ(provider.asked, 1);
    EXPECT_EQ(provider.lastBytes, 256u);
    EXPECT_EQ(small.pagingFileCount(), 2);
    std::vector<unsigned char> back(256);
    small.readPages(store, 4, rowPages(1, 4).data(), back.data());
    EXPECT_EQ(back, data);

    // Declined, too small, or not creatable: "No paging space" (13), once each.
    struct Row {
        bool answer;
        std::string path;
        std::int64_t size;
    };
    // The second row offers 100 bytes where 256 are needed; the third offers enough, but in a
    // folder that does not exist.
    const Row rows[] = {{false, folder.path("x.tmp"), 512},
                        {true, folder.path("tiny.tmp"), 100},
                        {true, folder.path("missing/x.tmp"), 512}};
    for (const Row& row : rows) {
        ScriptedProvider failing;
        failing.answer = row.answer;
        failing.path = row.path;
        failing.size = row.size;
        // Replaces the provider of the previous round, which has already been destroyed.
        small.setPagingFileProvider(&failing);
        // Both files are full: row 2 needs a file of its own.
        auto e = caught<FileIOException>([&] { small.writePage(store, small.pageAddress(store, 2, 0), data.data()); });
        ASSERT_TRUE(e) << row.path;
        EXPECT_EQ(e->code(), 13);
        EXPECT_EQ(toUtf8(e->message()), "No paging space");
        EXPECT_EQ(failing.asked, 1);
        // The failed write leaves row 2 without a block, so the next round has to ask for space
        // again.
        EXPECT_FALSE(small.rowHoldsBlock(store, 2));
    }
    // The manager outlives both kinds of provider used above, so it must not be left pointing at
    // one.
    small.setPagingFileProvider(nullptr);

    auto refused = caught<TemporaryFilePagingSystemException>(
        [&] { small.addPagingFile(localFile(folder.path("missing/p.tmp")), 500, index); });
    // 500 bytes fit into the 1000 claimed as free, so the missing folder is what makes this fail.
    // The exception carries the file's failure value as its code, and index is set back to -1.
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->code(), TemporaryPagingFile::NotCreated);
    EXPECT_EQ(index, -1);
}

TEST_F(PagingManagerTest, RefusedAndFailedTransfersAreReported)
{
    const std::int64_t store = manager.createPageSet(2, 2, 64);
    const auto data = pattern(128, 9);
    std::vector<unsigned char> back(128);
    struct Row {
        PosixRunTime::IoFaults faults;
        bool write;
        int code;
    };
    // The same two fault settings are tried on a write and on a read: the code depends on the
    // direction, 12 for writing and 11 for reading, not on the kind of fault.
    const Row rows[] = {
        {{1, 0, 0}, true, 12}, {{0, 0, 1}, true, 12}, {{1, 0, 0}, false, 11}, {{0, 0, 1}, false, 11},
    };
    for (const Row& row : rows) {
        // Written while no fault is set, so the row has a block and the read cases really go to
        // the file.
        manager.writePages(store, rowPages(0, 2).data(), 2, data.data());
        runTime.setIoFaults(row.faults);
        auto e = caught<FileIOException>([&] {
            if (row.write)
                manager.writePages(store, rowPages(0, 2).data(), 2, data.data());
            else
                manager.readPages(store, 2, rowPages(0, 2).data(), back.data());
        });
        ASSERT_TRUE(e);
        EXPECT_EQ(e->code(), row.code);
        EXPECT_EQ(toUtf8(e->message()), row.code == 11 ? "Paging file read error" : "Paging file write error");
        // Without this the good write at the top of the next round would fail outside caught.
        runTime.setIoFaults({});
    }
    // Four failed transfers later the store still works, and the data is intact.
    manager.readPages(store, 2, rowPages(0, 2).data(), back.data());
    EXPECT_EQ(back, data);
}

TEST_F(PagingManagerTest, AStoreStaysWhileAPageIsAcquiredOrARowHoldsABlock)
{
    const std::int64_t store = manager.createPageSet(2, 2, 64);
    // Asking for an address acquires the page; each of the two has to be released before the store
    // can go.
    const std::int64_t kept = manager.pageAddress(store, 0, 0), other = manager.pageAddress(store, 1, 1);
    const auto data = pattern(64, 4);
    // The first write to a row gives it its block, so row 0 now holds one and row 1, merely
    // acquired, does not.
    manager.writePage(store, kept, data.data());
    EXPECT_TRUE(manager.rowHoldsBlock(store, 0));
    EXPECT_FALSE(manager.rowHoldsBlock(store, 1));
    manager.releasePage(store, other); // row 0 still holds its block
    EXPECT_EQ(manager.storesInUse(), 1);
    std::vector<unsigned char> back(64);
    manager.readPage(store, kept, back.data());
    EXPECT_EQ(back, data);
    // The last page goes, and with it the row's block and the store's record.
    manager.releasePage(store, kept);
    EXPECT_FALSE(manager.rowHoldsBlock(store, 0));
    EXPECT_EQ(manager.storesInUse(), 0);
    EXPECT_EQ(manager.pagingFile(0)->blocks().size(), 1u); // the block went back
}

TEST_F(PagingManagerTest, ThreadsPageTheirOwnStoresAtOnce)
{
    std::vector<std::thread> threads;
    std::atomic<int> mismatches{0};
    // t is captured by value because the loop changes it while the threads run; the other names
    // are shared by reference.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            const std::int64_t store = manager.createPageSet(8, 3, 512);
            std::vector<std::int64_t> held;
            for (int r = 0; r < 8; ++r) {
                for (int c = 0; c < 3; ++c)
                    held.push_back(manager.pageAddress(store, r, c));
                // The seeds run from 0 to 7, 10 to 17 and so on, different for every thread and
                // row, so a block lent to two rows at once would show up as a mismatch.
                const auto data = pattern(3 * 512, t * 10 + r);
                // Row r's handles start at 3 * r. The pointer is taken anew each time because
                // push_back may have moved the vector.
                manager.writePages(store, held.data() + r * 3, 3, data.data());
                std::vector<unsigned char> back(data.size());
                manager.readPages(store, 3, held.data() + r * 3, back.data());
                // Adds 0 or 1; the counter is atomic because four threads add to it, and it is
                // checked after they are joined.
                mismatches += back != data;
            }
            for (std::int64_t page : held)
                manager.releasePage(store, page);
        });
    for (auto& thread : threads)
        thread.join();
    // With every page released, no store remains and the blocks have joined into a single free
    // one, in whatever order the threads finished.
    EXPECT_EQ(mismatches.load(), 0);
    EXPECT_EQ(manager.storesInUse(), 0);
    EXPECT_EQ(manager.pagingFile(0)->blocks().size(), 1u);
}
