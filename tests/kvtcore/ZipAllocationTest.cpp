// Allocation failures of the zip layer, made by arming the program's own
// nothrow operator new to fail once, and the allocations a read makes.

#include "ZipTestSupport.h"

#include "tests/support/FailingNothrowNew.h"

#include "kvtcore/String.h"
#include "kvtcore/zip/UnzippingInputStream.h"
#include "kvtcore/zip/ZipFileDescriptor.h"
#include "kvtcore/zip/ZippingOutputStream.h"
#include "kvtcore/zip/unzip.h"

using namespace KVTCore;
using namespace ZipTestSupport;

TEST(ZipAllocation, FailedStreamsAreReportedNotUsed) {
    ScratchDir dir;
    const KVTString name(L"entry");
    const KVTString password;
    {
        KVTZipFileDescriptor d(KVTFile(dir.file("a.zip").c_str()), 6);
        d.open();
        failNothrowIn = 1;
        expectThrow<KVTMemoryException>([&] { d.zip(name, password, true); }, L"Failed to allocate zipping writer stream");
        std::unique_ptr<KVTZippingOutputStream> s(d.zip(name, password, true));
        s->write("data", 4);
        s->close();
        d.close();
    }
    KVTZipFileDescriptor d(KVTFile(dir.file("a.zip").c_str()), KVTZipFileDescriptor::UnzipMode);
    d.open();
    failNothrowIn = 1;
    expectThrow<KVTMemoryException>([&] { d.unzip(name, password); }, L"Failed to allocate unzipping reader stream");
    // The stream comes, then the entry's state cannot be had.
    failNothrowIn = 2;
    expectThrow<KVTIOException>([&] { d.unzip(name, password); }, L"Failed to open archived file");
    std::unique_ptr<KVTUnzippingInputStream> s(d.unzip(name, password));
    char buffer[8];
    EXPECT_EQ(s->read(buffer, sizeof buffer), 4u);
}

// The state of an entry closed (its block, its ticket) serves the next entry
// opened through the same index: only the stream is new.
TEST(ZipAllocation, AnEntryAfterAnotherTakesOnlyItsStream) {
    RawArchive a;
    a.entries.push_back(entry("first", text(5000)));
    a.entries.push_back(entry("second", text(3000)));
    const Bytes archive = build(a);
    auto blocksOfRead = [](KVTZipFileDescriptor& d, const wchar_t* name, std::size_t size) {
        return AllocationsOf([&] {
            std::unique_ptr<KVTUnzippingInputStream> s(d.unzip(KVTString(name), KVTString()));
            char buffer[8192];
            EXPECT_EQ(s->read(buffer, sizeof buffer), size);
        });
    };
    MemoryInput input(archive);
    KVTZipFileDescriptor d(&input);
    d.open();
    const int first = blocksOfRead(d, L"first", 5000);
    const int second = blocksOfRead(d, L"second", 3000);
    EXPECT_EQ(second, 1);
    // The first entry also made the state's shelf, the state, its block and
    // its ticket.
    EXPECT_EQ(first, second + 4);
}

// The directory's walk takes as many records as its bytes hold, whatever
// the end record counts. Room is taken up front for the count when the
// bytes cannot hold 65,536 records more than it: a count too low for them
// (the second case) reserves that count only, and the walk grows the
// tables before the count check refuses the archive. Either way any one
// failed allocation of an open is a typed failure, never std::bad_alloc.
TEST(ZipAllocation, AnOpenFailingAnyAllocationRaisesATypedError) {
    RawArchive a;
    for (const char* name : {"a", "b", "c", "d"})
        a.entries.push_back(entry(name, "text"));
    RawArchive low = a;
    low.onDisk = 1;
    low.total = 1;
    struct Case {
        const char* what;
        Bytes archive;
    };
    const Case cases[] = {{"counted whole", build(a)}, {"counted low", build(low)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The Nth allocation of the open fails; 0 counts them.
        auto open = [&](int n) {
            MemoryInput input(c.archive);
            KVTZipFileDescriptor d(&input);
            auto attempt = [&] {
                try {
                    d.open();
                } catch (const KVTException&) {
                } catch (const std::bad_alloc&) {
                    ADD_FAILURE() << "std::bad_alloc left the open";
                }
            };
            if (n == 0)
                return AllocationsOf(attempt);
            failAnyIn = n;
            attempt();
            const bool armedOne = failAnyIn == 0;
            failAnyIn = 0;
            EXPECT_TRUE(armedOne);
            return 0;
        };
        const int made = open(0);
        ASSERT_GT(made, 0);
        for (int n = 1; n <= made; ++n) {
            SCOPED_TRACE(n);
            open(n);
        }
    }
}

// The open takes the room for every record the directory's bytes can hold
// at once: an archive of many entries costs it no more allocations than one
// of a few, whatever its count.
TEST(ZipAllocation, AnOpenAllocatesAlikeForFewEntriesAndMany) {
    auto allocationsOfOpen = [](std::size_t entries) {
        RawArchive a;
        for (std::size_t i = 0; i < entries; ++i) {
            // In name order, so that no sort takes room.
            const std::string digits = std::to_string(i);
            a.entries.push_back(entry("e" + std::string(5 - digits.size(), '0') + digits, "",
                                      [](RawEntry& e) { e.method = 0; }));
        }
        const Bytes archive = build(a);
        MemoryInput input(archive);
        KVTZipFileDescriptor d(&input);
        return AllocationsOf([&] { d.open(); });
    };
    const int few = allocationsOfOpen(3);
    // 65,536 entries: the end record counts 0.
    for (const std::size_t many : {std::size_t{3000}, std::size_t{65536}})
        EXPECT_EQ(allocationsOfOpen(many), few) << many;
}

// A read window whose room cannot be had reads directly: the open lists
// what it lists with the room. The records' window reads the end record
// and what lies about it before the directory is held; the walk's, a
// directory listing its entries out of their headers' order, which tells
// the file's own end record from one of an archive stored in an entry.
TEST(ZipAllocation, AReadWindowWithoutItsRoomReadsDirectly) {
    RawArchive a;
    for (const char* name : {"a", "b", "c"})
        a.entries.push_back(entry(name, text(3000)));
    // Bytes after the end record: only the walk tells it the file's own.
    RawArchive trailed = a;
    trailed.trailer = Bytes(100, 'x');
    struct Case {
        const char* what;
        Bytes archive;
        std::size_t room; // the window's, which alone fails
    };
    const Case cases[] = {
        {"the records' window", build(a), 16384},
        {"the walk's window", reversedDirectory(build(trailed)), 65536},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto listed = [&] {
            MemoryInput input(c.archive);
            try {
                std::unique_ptr<unzArchive, int (*)(unzArchive*)> z(unzLocal_OpenStream(&input, nullptr),
                                                                    &unzCloseArchive);
                return z ? listNames(z.get()) : std::vector<std::string>{"(no archive)"};
            } catch (const KVTException& e) {
                return std::vector<std::string>{"(refused) " + KVTTest::Narrow(e.message())};
            }
        };
        const std::vector<std::string> withRoom = listed();
        ASSERT_EQ(withRoom.size(), a.entries.size());
        failNothrowOfBytes = c.room;
        failedOfBytes = 0;
        const std::vector<std::string> without = listed();
        failNothrowOfBytes = 0;
        EXPECT_GT(failedOfBytes, 0) << "no window of that room was asked for";
        EXPECT_EQ(without, withRoom);
    }
}
