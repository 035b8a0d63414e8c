// What a file is, as the package reader and `ensemble info` tell it: archives
// whose end record is there but wrong are bad zip files, not something else.
#include "tools/cli/Info.h"

#include "support/RunEnsemble.h"
#include "tests/kvtcore/ZipTestSupport.h"

#include "kvtcore/File.h"
#include "kvtcore/String.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace Zip = ZipTestSupport;
using KVTToolkit::KVTPackageReader;

namespace {

using EnsembleTest::ensemble;
using EnsembleTest::Result;

// The reader's type for the file, or its exception.
std::string classify(const std::string& path)
{
    try {
        KVTPackageReader reader(KVTCore::KVTFile(path.c_str()), KVTCore::KVTString());
        KVTPackageReader::PackageInfo info;
        reader.getPackageInfo(info);
        return EnsembleCli::typeName(info.type);
    } catch (const KVTCore::KVTException& e) {
        return KVTTest::Narrow(e.type()) + ": " + KVTTest::Narrow(e.message());
    }
}

} // namespace

TEST(Classification, Table)
{
    const std::string badZip = "KVTInvalidTypeException: Bad zip file";
    const std::string zip64Refused = "KVTIOException: Zip64 archives are not read";
    struct Row {
        const char* what;
        Zip::Bytes file;
        std::string type; // or the exception
        int exitCode;
        std::string failure = {}; // info's exception, when not the type's
    };
    Zip::RawArchive disk = Zip::manifestPackage();
    disk.thisDisk = 1;
    Zip::RawArchive counts = Zip::manifestPackage();
    counts.onDisk = 3;
    Zip::RawArchive offset = Zip::manifestPackage();
    offset.centralOffset = 0x7FFFFFF0u;
    Zip::RawArchive zip64 = Zip::manifestPackage();
    zip64.beforeEnd = Zip::Bytes("PK\x06\x07", 4) + Zip::Bytes(16, '\0');
    // As Python's zipfile writes an entry with force_zip64.
    Zip::RawArchive zip64Entry = Zip::manifestPackage();
    zip64Entry.entries[0].localSizes = 0xFFFFFFFFu;
    zip64Entry.entries[0].localExtra = Zip::Bytes("\x01\x00\x10\x00", 4) + Zip::Bytes(16, '\0');
    Zip::RawArchive overlap = Zip::manifestPackage();
    overlap.entries.push_back(Zip::entry("again.xml", "x", [](Zip::RawEntry& e) { e.headerOf = 0; }));
    const Row rows[] = {
        {"package", Zip::build(Zip::manifestPackage()), "package", 0},
        // Python's zipfile opens an empty archive, and so does the reader.
        {"empty bare archive", Zip::build(Zip::RawArchive{}), "plain zip", 0},
        {"empty package", [] {
             Zip::RawArchive a;
             a.prefix = "(KVT V06.00)";
             return Zip::build(a);
         }(), "package", 0},
        {"Q2D stream, no end record", Zip::Bytes("(Q2D V06.00) opcodes and more"), "Q2D stream", 0},
        {"end record on another disk", Zip::build(disk), badZip, 1},
        {"entry counts differ", Zip::build(counts), badZip, 1},
        {"central directory beyond the end record", Zip::build(offset), badZip, 1},
        {"zip64 locator", Zip::build(zip64), zip64Refused, 1},
        // The type is read; the entries are not.
        {"an entry's sizes in a zip64 field", Zip::build(zip64Entry), "package", 1, zip64Refused},
        {"entries sharing a local header", Zip::build(overlap), badZip, 1},
    };
    Zip::ScratchDir dir;
    for (const Row& row : rows) {
        const std::string path = dir.file("f.kvt");
        Zip::writeFile(path, row.file);
        EXPECT_EQ(classify(path), row.type) << row.what;
        const Result r = ensemble({"info", path});
        EXPECT_EQ(r.code, row.exitCode) << row.what << ": " << r.err;
        if (row.exitCode != 0) {
            const std::string& failure = row.failure.empty() ? row.type : row.failure;
            const std::size_t colon = failure.find(": ");
            EXPECT_EQ(r.err, "ensemble: " + path + ": " + failure.substr(colon + 2) + "\n") << row.what;
            // The exception's class and function only in the trace.
            const Result verbose = ensemble({"info", "--verbose", path});
            EXPECT_NE(verbose.err.find("\nensemble: trace: " + failure.substr(0, colon) + " in "), std::string::npos)
                << row.what << verbose.err;
        }
    }
}

TEST(Classification, DuplicatesAreReportedOnStderrAndInJson)
{
    Zip::RawArchive a = Zip::manifestPackage();
    a.entries.push_back(Zip::entry("a/b.xml", "first"));
    a.entries.push_back(Zip::entry("a\\b.xml", "second"));
    a.entries.push_back(Zip::entry("/a/b.xml", "third"));
    a.entries.push_back(Zip::entry("manifest.xml", "again"));
    Zip::ScratchDir dir;
    const std::string path = dir.file("d.kvt");
    Zip::writeFile(path, Zip::build(a));
    const Result r = ensemble({"info", "--json", path});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find(",\"duplicates\":[{\"name\":\"a\\\\b.xml\",\"entry\":2,\"found\":\"a/b.xml\",\"foundEntry\":1},"
                         "{\"name\":\"/a/b.xml\",\"entry\":3,\"found\":\"a/b.xml\",\"foundEntry\":1},"
                         "{\"name\":\"manifest.xml\",\"entry\":4,\"found\":\"manifest.xml\",\"foundEntry\":0}]"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.err.find(": entry 2 'a\\b.xml' duplicates entry 1 'a/b.xml', which lookups find\n"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find(": entry 4 'manifest.xml' duplicates entry 0 'manifest.xml'"), std::string::npos) << r.err;
    // The text form tells the same on stderr.
    EXPECT_EQ(ensemble({"info", path}).err, r.err);
}

// The last record's name runs past the directory, into the end record: the
// entries before it are listed from the directory in memory, it from the
// file, all in directory order, with its whole name.
TEST(Classification, ARecordReadPastTheDirectoryIsListedInItsPlace)
{
    Zip::RawArchive a = Zip::manifestPackage();
    a.entries.push_back(Zip::entry("b.xml", "bb", [](Zip::RawEntry& e) { e.method = 0; }));
    a.entries.push_back(Zip::entry("c.bin", "ccc", [](Zip::RawEntry& e) { e.method = 0; }));
    Zip::Bytes bytes = Zip::build(a);
    ASSERT_NO_FATAL_FAILURE(Zip::lastNameIntoEndRecord(bytes));
    Zip::ScratchDir dir;
    const std::string path = dir.file("past.kvt");
    Zip::writeFile(path, bytes);
    EnsembleCli::PackageReport report;
    EnsembleCli::listEntries(path, report);
    ASSERT_EQ(report.entries.size(), 3u);
    const char* names[] = {"manifest.xml", "b.xml", "c.binPK"};
    const std::uint32_t sizes[] = {11, 2, 3};
    for (std::size_t i = 0; i < 3; ++i) {
        const EnsembleCli::EntryReport e = report.entries[i];
        EXPECT_EQ(e.name, names[i]) << i;
        EXPECT_EQ(e.uncompressedSize, sizes[i]) << i;
    }
    EXPECT_EQ(report.entries[2].compressedSize, 1u);
    EXPECT_EQ(report.entries[2].method, 0u);
    // A copy keeps every name, the copied one too.
    std::unique_ptr<EnsembleCli::PackageReport> listed(new EnsembleCli::PackageReport(report));
    report = EnsembleCli::PackageReport();
    std::size_t i = 0;
    for (const EnsembleCli::EntryReport& e : listed->entries)
        EXPECT_EQ(e.name, names[i++]);
    EXPECT_EQ(i, 3u);
}
