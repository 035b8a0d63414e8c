/*
 * Builds small zip packages, spoils one entry in a chosen way, and runs the load command with
 * entry checking set to Inline, AheadAwaited and Ahead. The Inline run is the reference that exit
 * code, output and error text of the other runs must equal. The mode is process-wide, so it is set
 * before each run, and the tests that change it hold a CheckedDefault to put it back. One test
 * drives the worker's class directly, to show how its byte budget is spent.
 */
#include "tools/cli/EntriesAhead.h"
#include "tools/cli/Load.h"

#include "kvtcore/String.h"
#include "kvtcore/zip/OwnedBufferList.h"
#include "kvtcore/zip/unzip.h"
#include "kvtcore/zip/zip.h"

#include "tests/kvt/support/PackageFixture.h"
#include "tests/tools/support/RunEnsemble.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// A load's output is the same whether its resources' sizes and CRCs come
// from the worker that checks entries ahead or from its own reads, for
// packages whose entries do not all read.
namespace EnsembleLoadAheadTest {

using EnsembleTest::ensemble;
using EnsembleTest::Result;

struct Entry {
    std::string name;
    std::string data;
    int method;           // 0 stored, 8 deflated
    std::string password; // empty: plain
};

// The ASSERT macros return from this function alone, so a caller that must not go on with a broken
// package asks HasFatalFailure() afterwards.
void writePackage(const std::string& path, const std::vector<Entry>& entries)
{
    KVTCore::zipArchive* archive = KVTCore::zipOpenPackage(KVTCore::KVTStringFromNativeName(path), 6, 0);
    ASSERT_NE(archive, nullptr);
    for (const Entry& e : entries) {
        ASSERT_EQ(KVTCore::zipOpenEntry(archive, KVTCore::KVTString(e.name.c_str()), nullptr, nullptr, 0, nullptr,
                                        0, KVTCore::KVTString(), e.method, e.method == 0 ? 0 : 9,
                                        KVTCore::KVTStringFromNativeName(e.password)),
                  KVTCore::ZipOk);
        ASSERT_EQ(KVTCore::zipWriteEntry(archive, e.data.data(), e.data.size()), KVTCore::ZipOk);
        ASSERT_EQ(KVTCore::zipCloseEntry(archive), KVTCore::ZipOk);
    }
    ASSERT_EQ(KVTCore::zipCloseArchive(archive, nullptr), KVTCore::ZipOk);
}

// Zip's fields are little-endian: bytes 0x1C 0x02 read as 0x021C, 540. Without the casts to
// unsigned char, a byte of 0x80 or more could extend its sign over the high byte. Both at and at +
// 1 must lie within b.
std::uint16_t get16(const std::string& b, std::size_t at)
{
    return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
}

void put16(std::string& b, std::size_t at, std::uint16_t v)
{
    b[at] = static_cast<char>(v & 0xFF);
    b[at + 1] = static_cast<char>(v >> 8);
}

// Where the named entry's local header and central record start.
std::pair<std::size_t, std::size_t> headersOf(const std::string& bytes, const std::string& name)
{
    const std::size_t local = bytes.find("PK\x03\x04", 0);
    std::size_t at = local, localFound = std::string::npos, centralFound = std::string::npos;
    // A local header holds the name's length at 26 and the name at 30. Comparing the length first
    // keeps a longer name that begins with the wanted one from matching; going on from at + 4
    // steps past the signature just tried.
    for (; at != std::string::npos; at = bytes.find("PK\x03\x04", at + 4))
        if (get16(bytes, at + 26) == name.size() && bytes.compare(at + 30, name.size(), name) == 0) {
            localFound = at;
            break;
        }
    // The central record repeats the name at other offsets, its length at 28 and its text at 46.
    for (at = bytes.find("PK\x01\x02"); at != std::string::npos; at = bytes.find("PK\x01\x02", at + 4))
        if (get16(bytes, at + 28) == name.size() && bytes.compare(at + 46, name.size(), name) == 0) {
            centralFound = at;
            break;
        }
    return {localFound, centralFound};
}

std::string page(std::size_t size, unsigned seed)
{
    // The bytes depend on size and seed alone, so runs can be repeated. The operators apply left
    // to right: with seed 1 the first three are 1 / 1 = 1, 139 / 2 = 69 and 26 / 3 = 8.
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 7919 + seed) % 251 / (i % 3 + 1));
    return bytes;
}

// Restores the default however a test ends.
struct CheckedDefault {
    ~CheckedDefault() { EnsembleCli::setEntriesChecked(EnsembleCli::EntriesChecked::Ahead); }
};

TEST(EnsembleLoadAhead, TheOutputIsTheSameWithTheWorkerAndWithout)
{
    const KVTTest::ScratchFolder folder;
    const CheckedDefault restore;
    const std::string manifest =
        "<kvt:Manifest xmlns:kvt='KVT-Manifest:6.0' version='6.0' objectId='m'><kvt:Sections>"
        "<kvt:Section name='A' type='com.orvane.kvt.lamina' title='First'><kvt:Toc>"
        "<kvt:Resource role='preview' mime='application/octet-stream' href='A\\one.bin'/>"
        "<kvt:Resource role='preview' mime='application/octet-stream' href='A\\two.bin'/>"
        "</kvt:Toc></kvt:Section>"
        "<kvt:Section name='B' type='com.orvane.kvt.lamina' title='Second'><kvt:Toc>"
        "<kvt:Resource role='preview' mime='application/octet-stream' href='B\\bad.bin'/>"
        "<kvt:Resource role='preview' mime='application/octet-stream' href='B\\after.bin'/>"
        "</kvt:Toc></kvt:Section></kvt:Sections></kvt:Manifest>";
    enum Damage { None, DataByte, CrcField, Method, CutShort, Large };
    const struct {
        const char* name;
        int badMethod;           // B\bad.bin's: 0 stored, 8 deflated
        const char* badPassword; // B\bad.bin encrypted with it, or empty
        Damage damage;
        std::vector<std::string> options;
        // The manifest lists four resources. Where B\bad.bin is left to the load's own reads, the
        // other three still come from the worker.
        std::uint32_t taken; // resources whose figures the worker gave
    } cases[] = {
        {"plain", 8, "", None, {}, 4},
        {"plain, stored", 0, "", None, {}, 4},
        {"plain, JSON", 8, "", None, {"--json"}, 4},
        {"a stored entry's byte changed (CRC mismatch)", 0, "", DataByte, {}, 3},
        {"a deflated entry's byte changed", 8, "", DataByte, {"--json"}, 3},
        {"a CRC recorded wrong in both headers", 8, "", CrcField, {}, 3},
        {"an unsupported method", 8, "", Method, {}, 3},
        {"cut short", 8, "", CutShort, {}, 0},
        {"encrypted, right password", 8, "secret", None, {"--password", "secret"}, 3},
        {"encrypted, wrong password", 8, "secret", None, {"--password", "guess"}, 3},
        {"encrypted, no password", 8, "secret", None, {"--json"}, 3},
        {"larger than the worker takes", 8, "", Large, {}, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder.file("package.kvt");
        const std::string bad = c.damage == Large ? page(70000, 5) : page(4096, 3);
        writePackage(path, {{"manifest.xml", manifest, 8, ""},
                            {"A\\one.bin", page(131, 1), 8, ""},
                            {"A\\two.bin", page(900, 2), 0, ""},
                            {"B\\bad.bin", bad, c.badMethod, c.badPassword},
                            {"B\\after.bin", page(2000, 4), 8, ""}});
        if (HasFatalFailure())
            return;
        std::string bytes = KVTTest::ReadFile(path);
        const auto [local, central] = headersOf(bytes, "B\\bad.bin");
        ASSERT_NE(local, std::string::npos);
        ASSERT_NE(central, std::string::npos);
        // The data follows the 30-byte fixed header, the name and the extra field. The name has 9
        // bytes, so without an extra field the data starts 39 bytes after local.
        const std::size_t data = local + 30 + get16(bytes, local + 26) + get16(bytes, local + 28);
        switch (c.damage) {
        case DataByte:
            // Exclusive-or with a value other than 0 is sure to change the byte. A stored entry
            // keeps its length, so there only the CRC tells.
            bytes[data + 40] = static_cast<char>(bytes[data + 40] ^ 0x5A);
            break;
        case CrcField:
            // The same bit is flipped in the local header and in the central record, so the two
            // still agree with each other and disagree only with the data. The method below is
            // changed in both for the same reason.
            bytes[local + 14] = static_cast<char>(bytes[local + 14] ^ 1);
            bytes[central + 16] = static_cast<char>(bytes[central + 16] ^ 1);
            break;
        case Method:
            put16(bytes, local + 8, 12);
            put16(bytes, central + 10, 12);
            break;
        case CutShort:
            // The cut leaves ten bytes of the entry's data and drops what follows, B\after.bin and
            // the central directory included. The case expects nothing from the worker then.
            bytes.resize(data + 10);
            break;
        case None:
        case Large:
            break;
        }
        KVTTest::WriteFile(path, bytes);
        std::vector<std::string> args{"load"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(path);

        EnsembleCli::setEntriesChecked(EnsembleCli::EntriesChecked::Inline);
        const Result alone = ensemble(args);
        // The count covers the last run alone: from the second case on, earlier runs have taken
        // entries, and 0 is still expected here.
        EXPECT_EQ(EnsembleCli::entriesTakenAhead(), 0u);
        // The worker waited for before each resource: it is ahead of every one.
        EnsembleCli::setEntriesChecked(EnsembleCli::EntriesChecked::AheadAwaited);
        const Result ahead = ensemble(args);
        EXPECT_EQ(EnsembleCli::entriesTakenAhead(), c.taken);
        EXPECT_EQ(ahead.code, alone.code);
        EXPECT_EQ(ahead.out, alone.out);
        EXPECT_EQ(ahead.err, alone.err);
        // As it comes by default too.
        EnsembleCli::setEntriesChecked(EnsembleCli::EntriesChecked::Ahead);
        // No count is compared here, since how far ahead an unawaited worker gets depends on
        // timing; the output must not.
        const Result unawaited = ensemble(args);
        EXPECT_EQ(unawaited.out, alone.out);
        EXPECT_EQ(unawaited.err, alone.err);
        EXPECT_EQ(unawaited.code, alone.code);
        std::filesystem::remove(path);
    }
}

TEST(EnsembleLoadAhead, TheSampleAndAStreamLoad)
{
    const CheckedDefault restore;
    const std::string sample = EnsembleCli::samplePath();
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"load", sample}, std::vector<std::string>{"load", "--json", sample},
          std::vector<std::string>{"load", "--stream", sample}}) {
        SCOPED_TRACE(args[1]);
        EnsembleCli::setEntriesChecked(EnsembleCli::EntriesChecked::Inline);
        const Result alone = ensemble(args);
        EnsembleCli::setEntriesChecked(EnsembleCli::EntriesChecked::AheadAwaited);
        const Result ahead = ensemble(args);
        EXPECT_EQ(ahead.code, 0) << ahead.err;
        EXPECT_EQ(ahead.out, alone.out);
        EXPECT_EQ(ahead.err, alone.err);
        // A stream is never checked ahead; the file's resources are.
        if (args[1] == "--stream")
            EXPECT_EQ(EnsembleCli::entriesTakenAhead(), 0u);
        else
            EXPECT_GT(EnsembleCli::entriesTakenAhead(), 0u);
    }
}

// The worker's work is bounded by the bytes it reads and inflates, not by
// those it reads alone: entries that deflate well, which the load may never
// open, stop it once their inflated bytes have spent the budget.
TEST(EnsembleLoadAhead, InflatedBytesCountAgainstTheWorkersBudget)
{
    const KVTTest::ScratchFolder folder;
    const std::string path = folder.file("zeros.kvt");
    writePackage(path, {{"one.bin", std::string(4000, '\0'), 8, ""},
                        {"two.bin", std::string(4000, '\0'), 8, ""},
                        {"three.bin", std::string(4000, '\0'), 8, ""},
                        {"four.bin", std::string(4000, '\0'), 8, ""}});
    const KVTCore::KVTString name = KVTCore::KVTStringFromNativeName(path);
    // Declared before ahead, so it outlives it. The archive is closed before the worker starts,
    // which is given the index and the file name.
    KVTCore::tKVTOwnedBufferList index;
    KVTCore::unzArchive* archive = KVTCore::unzLocal_OpenFile(name, &index);
    ASSERT_NE(archive, nullptr);
    std::vector<KVTCore::unzEntryInformation> records;
    std::uint64_t stored = 0;
    // Any result but ZipOk ends the walk, the end of the list and an error alike; the count of
    // four checked below tells them apart.
    for (int r = KVTCore::unzFirstEntry(archive); r == KVTCore::ZipOk; r = KVTCore::unzNextEntry(archive)) {
        KVTCore::unzEntryInformation record{};
        ASSERT_EQ(KVTCore::unzEntryInfo(archive, &record, nullptr, 0, nullptr, 0, nullptr, 0), KVTCore::ZipOk);
        stored += record.compressedSize;
        records.push_back(record);
    }
    KVTCore::unzCloseArchive(archive);
    ASSERT_EQ(records.size(), 4u);
    // Room for every entry's stored bytes, and for two entries' inflated ones.
    EnsembleCli::EntriesAheadLimits limits;
    // If stored bytes alone counted, this budget would cover all four entries. With inflated bytes
    // counted too, the first two spend 8000 plus their own stored bytes, and what is left is just
    // the stored size of the other two, far below the 4000 that a third inflates to.
    limits.bytes = stored + 2 * 4000;
    EnsembleCli::EntriesAhead ahead;
    // Set before start, so that the answers of take do not hang on timing.
    ahead.awaitWorker(true);
    ASSERT_TRUE(ahead.start(&index, name, limits));
    std::vector<bool> given;
    for (const KVTCore::unzEntryInformation& record : records) {
        std::uint64_t size = 0;
        std::uint32_t crc = 0;
        given.push_back(ahead.take(record, size, crc));
        if (given.back()) {
            EXPECT_EQ(size, 4000u);
            EXPECT_EQ(crc, record.crc);
        }
    }
    ahead.stop();
    EXPECT_EQ(given, (std::vector<bool>{true, true, false, false}));
}

} // namespace EnsembleLoadAheadTest
