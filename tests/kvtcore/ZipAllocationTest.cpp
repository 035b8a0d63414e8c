// Allocation failures of the zip layer, made by arming the program's own
// nothrow operator new to fail once, and the allocations a read makes.

#include "ZipTestSupport.h"

#include "tests/support/FailingNothrowNew.h"

#include "kvtcore/String.h"
#include "kvtcore/zip/UnzippingInputStream.h"
#include "kvtcore/zip/ZipFileDescriptor.h"
#include "kvtcore/zip/ZippingOutputStream.h"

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
