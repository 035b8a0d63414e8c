// The listing of `ensemble info` when memory runs out reading an entry's
// name: a typed failure, as the package reader's, never std::bad_alloc.
// Arms the program's own operator new to fail once.
#include "tools/cli/Info.h"

#include "tests/kvtcore/ZipTestSupport.h"
#include "tests/kvtcore/support/ExpectThrow.h"
#include "tests/support/FailingNothrowNew.h"

#include "kvtcore/File.h"
#include "kvtcore/String.h"
#include "kvtcore/zip/OwnedBufferList.h"
#include "kvtcore/zip/unzip.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace Zip = ZipTestSupport;
using namespace KVTCore;

namespace {

// The last record's name runs past the directory into the end record, so
// it is read from the file into a name of its own, too long to be held in
// place.
std::string packageWithANameReadFromTheFile(const Zip::ScratchDir& dir)
{
    Zip::RawArchive a = Zip::manifestPackage();
    a.entries.push_back(Zip::entry("a-name-read-from-the-file.bin", "ccc", [](Zip::RawEntry& e) { e.method = 0; }));
    Zip::Bytes bytes = Zip::build(a);
    Zip::lastNameIntoEndRecord(bytes);
    const std::string path = dir.file("past.kvt");
    Zip::writeFile(path, bytes);
    return path;
}

// Whether the listing raised the typed failure of a name left unread.
bool nameUnread(const std::string& path, tKVTOwnedBufferList& index)
{
    try {
        EnsembleCli::PackageReport report;
        EnsembleCli::listEntries(path, report, &index);
    } catch (const KVTMemoryException& e) {
        return KVTTest::Narrow(e.message()) == "Failed to allocate entry name";
    } catch (const KVTException&) {
    } catch (const std::bad_alloc&) {
    }
    return false;
}

// The index an open of the file builds, into index.
void build(const std::string& path, tKVTOwnedBufferList& index)
{
    try {
        if (unzArchive* z = unzLocal_OpenFile(KVTFile(path.c_str()).name(), &index))
            unzCloseArchive(z);
    } catch (const KVTException&) {
    } catch (const std::bad_alloc&) {
    }
}

} // namespace

// The index built without the name (its read found no room), then listed.
TEST(InfoAllocation, AnIndexMissingANameListsAsOutOfMemory)
{
    Zip::ScratchDir dir;
    const std::string path = packageWithANameReadFromTheFile(dir);
    const int made = AllocationsOf([&] {
        tKVTOwnedBufferList index;
        build(path, index);
    });
    ASSERT_GT(made, 0);
    std::unique_ptr<tKVTOwnedBufferList> incomplete;
    for (int n = 1; n <= made && !incomplete; ++n) {
        auto index = std::make_unique<tKVTOwnedBufferList>();
        failAnyIn = n;
        build(path, *index);
        failAnyIn = 0;
        if (index->built() && !index->origin().complete)
            incomplete = std::move(index);
    }
    ASSERT_TRUE(incomplete) << "no failed allocation left the name out of a built index";
    EXPECT_TRUE(nameUnread(path, *incomplete));
    // Whole, an index lists the name.
    tKVTOwnedBufferList whole;
    build(path, whole);
    EnsembleCli::PackageReport report;
    EnsembleCli::listEntries(path, report, &whole);
    ASSERT_EQ(report.entries.size(), 2u);
    EXPECT_EQ(report.entries[1].name, "a-name-read-from-the-file.binPK");
}

// A whole index (the reader's), the listing's own read of the name failing.
TEST(InfoAllocation, AListingWhoseReadOfANameFailsIsOutOfMemory)
{
    Zip::ScratchDir dir;
    const std::string path = packageWithANameReadFromTheFile(dir);
    tKVTOwnedBufferList index;
    build(path, index);
    ASSERT_TRUE(index.built() && index.origin().complete);
    const int made = AllocationsOf([&] { EXPECT_FALSE(nameUnread(path, index)); });
    ASSERT_GT(made, 0);
    int typed = 0;
    for (int n = 1; n <= made; ++n) {
        failAnyIn = n;
        typed += nameUnread(path, index) ? 1 : 0;
        failAnyIn = 0;
    }
    EXPECT_GT(typed, 0) << "no failed allocation was the name's read";
}
