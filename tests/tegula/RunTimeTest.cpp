/*
 * Exercises the run time layer on Posix: the logging switch, files, asynchronous transfers, page
 * heaps, id lists, disk space and factories. A transfer runs from a file id to a ticket, which is
 * waited on, asked for its results and then released. Tickets come from a fixed pool shared
 * between threads, so keeping them can make a later request sleep. Fault settings and hooks force
 * outcomes that real files and volumes would rarely give.
 */
#include "tegula/platform/PosixRunTime.h"

#include "tests/support/BlockedThread.h"
#include "tests/support/EnvironmentSetting.h"
#include "tests/tegula/support/TegulaTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

using namespace Tegula;
using TegulaTest::TempFolder;


TEST(RunTime, LoggingOnlyForExactlyOne)
{
    KVTTest::EnvironmentSetting logging("TEGULALOGGING", nullptr);
    PosixRunTime runTime;
    EXPECT_FALSE(runTime.isLoggingEnabled());
    struct Row {
        std::string value;
        bool on;
    } rows[] = {{"1", true}, {"01", false}, {"1 ", false}, {"true", false}, {"", false},
                {std::string(256, '1'), false}};
    // One run time is asked after each change, so the variable must be looked up on every call and
    // not remembered from construction. The 256 ones show that a leading 1 is not enough.
    for (const Row& row : rows) {
        setenv("TEGULALOGGING", row.value.c_str(), 1);
        EXPECT_EQ(runTime.isLoggingEnabled(), row.on) << row.value;
    }
}

TEST(RunTime, FilesNeedKindZeroAndAPath)
{
    TempFolder folder;
    PosixRunTime runTime;
    const FileSpecifier kindOne(pathBuffer(folder.path("a")), 1);
    const FileSpecifier empty(AsciiStringBuffer(""), 0);
    // The cast gives the null the same type as the other two pointers, without which the element
    // type of the braced list could not be deduced.
    for (const FileSpecifier* file : {&kindOne, &empty, static_cast<const FileSpecifier*>(nullptr)}) {
        EXPECT_EQ(runTime.openFile(file), -1);
        EXPECT_EQ(runTime.createFile(file), -1);
        EXPECT_EQ(runTime.createTemporaryFile(file), -1);
    }
    // Refusal has to come before the file system is touched, or the kind 1 specifier would have
    // left a file here.
    EXPECT_FALSE(TegulaTest::exists(folder.path("a")));

    const FileSpecifier fresh = localFile(folder.path("new"));
    const int created = runTime.createFile(&fresh);
    ASSERT_GT(created, 0);
    EXPECT_EQ(runTime.createFile(&fresh), -1); // exists now
    runTime.closeFile(created);
    runTime.closeFile(created); // no longer open: nothing happens
    EXPECT_TRUE(TegulaTest::exists(folder.path("new")));
    EXPECT_EQ(runTime.openFileCount(), 0);
}

TEST(RunTime, TemporaryFilesTruncateAndVanishWhenClosed)
{
    TempFolder folder;
    PosixRunTime runTime;
    // The file already exists with 100 bytes. createTemporaryFile accepts that, whereas createFile
    // refuses an existing file.
    const FileSpecifier page = localFile(folder.file("page", TegulaTest::Bytes(100, 1)));
    const int id = runTime.createTemporaryFile(&page);
    ASSERT_GT(id, 0);
    EXPECT_EQ(runTime.setFileSize(id, -1), 0);
    EXPECT_EQ(runTime.setFileSize(id, 4096), 4096);

    const char text[] = "pages";
    FileIOTicket* write = runTime.writeAsync(text, 5, 10, 0, id);
    EXPECT_TRUE(write->wait());
    EXPECT_EQ(write->state(), FileIOTicket::Completed);
    EXPECT_EQ(write->transferred(), 5u);
    runTime.releaseTicket(write);

    char back[5] = {};
    FileIOTicket* read = runTime.readAsync(back, 5, 10, 0, id);
    EXPECT_TRUE(read->wait(0));
    EXPECT_EQ(std::memcmp(back, "pages", 5), 0);
    runTime.releaseTicket(read);
    // Reading the status after the release relies on no other request having taken the ticket
    // since.
    EXPECT_EQ(read->status(), FileIOTicket::Released);

    runTime.closeFile(id);
    EXPECT_FALSE(TegulaTest::exists(folder.path("page")));
    EXPECT_EQ(runTime.setFileSize(id, 10), -1);
}

TEST(RunTime, FailedTransfersReportFailureAndTheirByteCount)
{
    TempFolder folder;
    PosixRunTime runTime;
    const FileSpecifier page = localFile(folder.path("page"));
    const int id = runTime.createTemporaryFile(&page);
    ASSERT_GT(id, 0);
    runTime.setFileSize(id, 100);
    std::vector<char> buffer(64, 'x');

    // Past the end: 36 of 64 bytes.
    FileIOTicket* pastEnd = runTime.readAsync(buffer.data(), 64, 64, 0, id);
    EXPECT_FALSE(pastEnd->wait());
    EXPECT_EQ(pastEnd->status(), FileIOTicket::Failed);
    EXPECT_EQ(pastEnd->transferred(), 36u);
    runTime.releaseTicket(pastEnd);

    // The third number cuts a transfer short by that many bytes, so 9 of 10 are written and the
    // wait reports failure.
    runTime.setIoFaults({0, 0, 1});
    FileIOTicket* cut = runTime.writeAsync(buffer.data(), 10, 0, 0, id);
    EXPECT_FALSE(cut->wait());
    EXPECT_EQ(cut->transferred(), 9u);
    runTime.releaseTicket(cut);

    // The first number refuses the request outright. The caller still gets a ticket and not null,
    // already Released, so waiting and releasing need no special case.
    runTime.setIoFaults({1, 0, 0});
    FileIOTicket* refused = runTime.readAsync(buffer.data(), 10, 0, 0, id);
    EXPECT_FALSE(refused->wait());
    EXPECT_EQ(refused->state(), FileIOTicket::Idle);
    EXPECT_EQ(refused->status(), FileIOTicket::Released);
    runTime.releaseTicket(refused);

    // Transient refusals are issued again until accepted.
    runTime.setIoFaults({0, 3, 0});
    FileIOTicket* retried = runTime.readAsync(buffer.data(), 10, 0, 0, id);
    EXPECT_TRUE(retried->wait());
    EXPECT_EQ(runTime.transientRetries(), 3);
    runTime.releaseTicket(retried);

    runTime.closeFile(id);
    FileIOTicket* closed = runTime.readAsync(buffer.data(), 10, 0, 0, id);
    EXPECT_FALSE(closed->wait());
    EXPECT_EQ(closed->status(), FileIOTicket::Released);
    runTime.releaseTicket(closed);
}

TEST(RunTime, The201stOperationWaitsForAReleaseByAnotherThread)
{
    TempFolder folder;
    PosixRunTime runTime;
    const FileSpecifier page = localFile(folder.path("page"));
    const int id = runTime.createTemporaryFile(&page);
    runTime.setFileSize(id, 16);
    char buffer[1];
    std::vector<FileIOTicket*> held;
    // Holding every ticket in the pool leaves none for the next request.
    for (int i = 0; i < PosixRunTime::TicketCount; ++i)
        held.push_back(runTime.readAsync(buffer, 1, 0, 0, id));

    // lateThread is set before the request so that the main thread knows whom to watch. issued is
    // set only after readAsync returns, so it stays false while the thread sleeps inside that
    // call.
    std::atomic<bool> issued{false};
    std::atomic<pid_t> lateThread{0};
    std::thread late([&] {
        lateThread = KVTTest::KernelThreadId();
        char mine[1];
        FileIOTicket* ticket = runTime.readAsync(mine, 1, 0, 0, id);
        issued = true;
        EXPECT_TRUE(ticket->wait());
        runTime.releaseTicket(ticket);
    });
    // Issued, or asleep on the run time until a ticket is free.
    EXPECT_TRUE(KVTTest::AwaitState(
        [&] { return issued || (lateThread != 0 && KVTTest::IsBlocked(lateThread, &runTime, sizeof runTime)); }));
    EXPECT_FALSE(issued);
    // A single release must be enough to wake the late thread. The ticket is also dropped from
    // held, or the loop at the end would release it a second time.
    runTime.releaseTicket(held.back());
    held.pop_back();
    late.join();
    EXPECT_TRUE(issued);
    for (FileIOTicket* ticket : held)
        runTime.releaseTicket(ticket);
    runTime.closeFile(id);
}

TEST(Heap, BlocksAndLimits)
{
    PosixRunTime runTime;
    std::unique_ptr<Heap> heap(runTime.createHeap(16, 1000));
    ASSERT_TRUE(heap);
    EXPECT_EQ(heap->pageLimit(), 1000u);
    EXPECT_EQ(heap->pageBytes(), 16384u);
    std::vector<void*> blocks;
    // A one-byte block still takes a whole page, so 128 blocks leave 872 of the 1000.
    for (int i = 0; i < PosixHeap::BlockSlots; ++i) {
        blocks.push_back(heap->allocate(1));
        ASSERT_NE(blocks.back(), nullptr);
    }
    EXPECT_EQ(static_cast<unsigned char*>(blocks[0])[100], 0); // zero-filled
    EXPECT_EQ(heap->availablePages(), 1000u - 128u);
    // Pages are still plentiful here; it is the block slots that have run out.
    EXPECT_EQ(heap->allocate(1), nullptr); // the 129th
    EXPECT_EQ(heap->address(&blocks[3]), blocks[3]);
    // free takes the address of the pointer so that it can null it. It gives back the page and
    // also the slot, which the allocation of two pages below then uses.
    heap->free(&blocks[3]);
    EXPECT_EQ(blocks[3], nullptr);
    EXPECT_EQ(heap->availablePages(), 1000u - 127u);
    // A pointer that the heap did not hand out is left as it is.
    void* stranger = &blocks;
    heap->free(&stranger);
    EXPECT_NE(stranger, nullptr);
    blocks[3] = heap->allocate(2);
    EXPECT_NE(blocks[3], nullptr);
    for (void*& block : blocks)
        heap->free(&block);
    EXPECT_EQ(heap->availablePages(), 1000u);

    // A limit of 0 means 30 percent of total memory in KB, rounded down, then divided by the page
    // size: 1000000 KB would give 300000 / 16 = 18750 pages.
    std::unique_ptr<Heap> automatic(runTime.createHeap(16, 0));
    unsigned total = 0, available = 0;
    EXPECT_TRUE(runTime.memoryStatus(total, available));
    ASSERT_TRUE(automatic);
    EXPECT_EQ(automatic->pageLimit(), static_cast<unsigned>(static_cast<std::uint64_t>(total * 0.3) / 16));
    EXPECT_EQ(runTime.createHeap(0, 10), nullptr);
    EXPECT_EQ(runTime.createHeap(3, 10), nullptr); // 3 KB and the page size do not divide
}

TEST(IdList, IdsCountUpAndRemovedNodesKeepTheirs)
{
    IdList list;
    int a = 0, b = 0, c = 0, d = 0;
    EXPECT_EQ(list.add(&a), 1);
    EXPECT_EQ(list.add(&b), 2);
    EXPECT_EQ(list.add(&c), 3);
    // Ids count from 1, but positions count from 0 with the newest node first.
    EXPECT_EQ(list.at(0), &c);
    EXPECT_EQ(list.remove(2), &b);
    EXPECT_EQ(list.remove(2), nullptr);
    EXPECT_EQ(list.count(), 2);
    // The freed id 2 is used again, yet the node goes to the front like a new one, so the order is
    // now d, c, a.
    EXPECT_EQ(list.add(&d), 2);
    EXPECT_EQ(list.find(2), &d);
    EXPECT_EQ(list.at(0), &d);
    EXPECT_EQ(list.at(2), &a);
    EXPECT_EQ(list.find(9), nullptr);
    EXPECT_TRUE(list.removeValue(&a));
    EXPECT_FALSE(list.removeValue(&a));
    EXPECT_EQ(list.add(&a), 1);
    // With ids 1, 2 and 3 all in use again, the next one is 4.
    EXPECT_EQ(list.add(&b), 4);
    // One thread may lock twice without hanging, and each lock needs its own unlock.
    list.lock();
    list.lock();
    list.unlock();
    list.unlock();
    EXPECT_EQ(list.limit(), 2147483647);
}

TEST(RunTime, FatVolumesAreCapped)
{
    TempFolder folder;
    PosixRunTime runTime;
    const std::int64_t tenGB = 10LL << 30, threeGB = 3LL << 30;
    // The caps are 2^32 - 2 bytes for FAT32 and 2^31 - 2 for FAT. The fat12 row has less free
    // space than that and passes unchanged, and the last two names have no cap.
    struct Row {
        std::string name;
        std::int64_t freeBytes;
        std::int64_t expected;
    } rows[] = {{"FAT32", tenGB, 4294967294LL}, {"FAT", threeGB, 2147483646LL}, {"fat12", 1000, 1000},
                {"ext4", tenGB, tenGB},          {"NTFS", threeGB, threeGB}};
    for (const Row& row : rows) {
        std::string asked;
        // Stores the folder asked about, then returns the row's name. The hooks capture locals of
        // this loop by reference, so they must be cleared once it ends.
        runTime.setFileSystemNameHook([&](const std::string& f) { return asked = f, row.name; });
        runTime.setFreeBytesHook([&](const std::string&) { return row.freeBytes; });
        EXPECT_EQ(runTime.availableDiskSpace(pathBuffer(folder.path("page.tmp"))), row.expected) << row.name;
        EXPECT_EQ(asked, folder.path(""). substr(0, folder.path("").size() - 1));
    }
    runTime.setFileSystemNameHook(nullptr);
    runTime.setFreeBytesHook(nullptr);
    EXPECT_GT(runTime.availableDiskSpace(pathBuffer(folder.path("page.tmp"))), 0);
}

TEST(RunTime, FactoriesAndConversion)
{
    PosixRunTime runTime;
    std::unique_ptr<ReadManyWriteOneLock> lock(runTime.createReadWriteLock());
    std::unique_ptr<MutexLock> mutex(runTime.createMutexLock());
    std::unique_ptr<Event> event(runTime.createEvent());
    EXPECT_TRUE(lock && mutex && event);
    runTime.refuseFactories(1);
    EXPECT_EQ(runTime.createMutexLock(), nullptr);
    // Squaring 3e300 gives 9e600, far beyond the largest double of about 1.8e308, so a plain root
    // of the summed squares would be infinite.
    EXPECT_DOUBLE_EQ(runTime.hypot(3e300, 4e300), 5e300);

    StringBuffer target;
    runTime.toUtf16(AsciiStringBuffer("ab"), target);
    // Two characters and a terminator at 2 bytes each make 6.
    EXPECT_EQ(target.byteLength(), 6);
    EXPECT_EQ(runTime.multibyteByteLength(""), 1);
}
