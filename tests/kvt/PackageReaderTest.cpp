#include "kvt/package/InterfaceIds.h"
#include "kvt/package/reader/PackageReader.h"
#include "kvtcore/Exception.h"
#include "kvtcore/Pointer.h"
#include "kvtcore/Stream.h"
#include "tests/kvt/support/PackageFixture.h"
#include "tests/kvtcore/support/ExpectThrow.h"
#include "tests/kvtcore/support/HeldFiles.h"
#include "tests/support/FileSizeLimit.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <sys/resource.h>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

using namespace KVTCore;
using namespace KVTToolkit;
using KVTTest::Entry;
using KVTTest::ThrowsKVT;

namespace {

const std::string prefix = "_kvtpkgreader_";

using KVTTest::Narrow;

std::string typeInfo(const wchar_t* id) { return Narrow(KVTString(id)) + ".TYPEINFO"; }

KVTPackageReader::PackageInfo infoOf(const std::string& path)
{
    KVTPackageReader reader(KVTFile(path.c_str()), KVTString());
    KVTPackageReader::PackageInfo info;
    reader.getPackageInfo(info);
    return info;
}

// Reads a stream to its end, in pieces of the given size.
std::string drain(KVTInputStream* stream, std::size_t piece = 4096)
{
    KVTPointer<KVTInputStream> owned(stream);
    std::string out;
    char buffer[4096];
    while (std::size_t count = stream->read(buffer, piece))
        out.append(buffer, count);
    return out;
}

// Cache files the reader holds. They never have a name on disk; they are
// reached only through open descriptors.
std::size_t cacheFiles(const KVTTest::ScratchFolder& folder)
{
    EXPECT_TRUE(folder.list(prefix).empty());
    return KVTTest::HeldDeletedFiles(std::filesystem::canonical(folder.path()).string(), prefix).size();
}

std::string bigText()
{
    std::string text;
    for (int i = 0; i < 5000; ++i)
        text += "line " + std::to_string(i) + " of the resource\n";
    return text;
}

} // namespace

TEST(PackageReader, ClassifiesHeaders)
{
    struct Case {
        std::string header;
        std::uint32_t version, type;
    } cases[] = {
        {"(KVT V06.00)", 600, 0}, {"(KVT V06.11)", 611, 0}, {"(KVT V06.20)", 620, 0},
        {"(KVT V05.50)", 550, 3}, {"(Q2D V06.00)", 600, 2}, {"(Q2D V05.00)", 500, 5},
        {"(KVT V6.00) ", 0, 5},   {"(KVT V06,00)", 0, 5},   {"(KVT V06.00]", 0, 5},
        {"(KVT V0x.00)", 0, 5},   {"(kvt V06.00)", 0, 5},   {"PK\x03\x04\x14\0\0\0\0\0\0\0", 0, 4},
        {"PK\x05\x06 garbage", 0, 5}, {std::string(12, '\0'), 0, 5}, {"(KVT V99.99)", 9999, 0},
    };
    for (const Case& c : cases) {
        KVTPackageReader::PackageInfo info;
        info.documentType = KVTString(L"stale");
        KVTPackageReader::parsePackageHeader(
            reinterpret_cast<const unsigned char*>(c.header.data()), info);
        EXPECT_EQ(info.version, c.version) << c.header;
        EXPECT_EQ(info.type, c.type) << c.header;
        EXPECT_EQ(info.documentType.unitCount(), 0u);
    }
    KVTPackageReader::PackageInfo fresh;
    EXPECT_EQ(fresh.version, 0u);
    EXPECT_EQ(fresh.type, 5u);
}

TEST(PackageReader, PackageInfoOfArchivesAndPlainFiles)
{
    KVTTest::ScratchFolder folder;
    std::string path = folder.file("p.kvt");
    std::vector<Entry> manifest = {{"manifest.xml", "<kvt:Manifest/>"}};

    KVTTest::WriteArchive(path, "(KVT V06.00)", manifest);
    auto info = infoOf(path);
    EXPECT_EQ(info.version, 600u);
    EXPECT_EQ(info.type, 0u);
    EXPECT_EQ(info.documentType.unitCount(), 0u);

    KVTTest::WriteArchive(path, "", manifest);
    info = infoOf(path);
    EXPECT_EQ(info.version, 0u);
    EXPECT_EQ(info.type, 4u);

    // Not zip archives at all: the first 12 bytes decide.
    KVTTest::WriteFile(path, "(Q2D V06.00) classic drawing opcodes follow");
    info = infoOf(path);
    EXPECT_EQ(info.version, 600u);
    EXPECT_EQ(info.type, 2u);
    KVTTest::WriteFile(path, "(KVT V05.00)\x01\x02\x03");
    info = infoOf(path);
    EXPECT_EQ(info.version, 500u);
    EXPECT_EQ(info.type, 3u);
    KVTTest::WriteFile(path, "(KVT V06.00)");
    EXPECT_EQ(infoOf(path).type, 0u);

    KVTTest::WriteFile(path, "(KVT ");
    EXPECT_TRUE(ThrowsKVT<KVTIOException>([&] { infoOf(path); }, L"Invalid KVT file"));
    EXPECT_TRUE(ThrowsKVT<KVTIOException>([&] { infoOf(folder.file("missing.kvt")); },
                                          L"Failed to open file"));
}

TEST(PackageReader, DocumentTypeFromTypeInfoEntry)
{
    KVTTest::ScratchFolder folder;
    std::string path = folder.file("p.kvt");
    struct Case {
        std::string header;
        std::vector<Entry> entries;
        const wchar_t* documentType;
    } cases[] = {
        {"(KVT V06.01)", {{typeInfo(KVTLaminaInterfaceId), ""}, {"manifest.xml", "<m/>"}},
         KVTLaminaInterfaceId},
        {"(KVT V06.11)", {{typeInfo(KVTCorpusInterfaceId), ""}, {"manifest.xml", "<m/>"}},
         KVTCorpusInterfaceId},
        {"(KVT V06.11)",
         {{typeInfo(KVTCorpusInterfaceId), ""}, {typeInfo(KVTLaminaInterfaceId), ""}},
         KVTLaminaInterfaceId},
        {"(KVT V06.01)", {{"manifest.xml", "<m/>"}}, nullptr},
        // Before 6.01 no ".TYPEINFO" entry is looked for.
        {"(KVT V06.00)", {{typeInfo(KVTLaminaInterfaceId), ""}}, nullptr},
    };
    for (const Case& c : cases) {
        KVTTest::WriteArchive(path, c.header, c.entries);
        auto info = infoOf(path);
        EXPECT_EQ(info.type, 0u);
        EXPECT_TRUE(info.documentType == c.documentType) << c.header;
    }
}

TEST(PackageReader, EncryptionProbeLooksAtEveryEntry)
{
    KVTTest::ScratchFolder folder;
    std::string path = folder.file("p.kvt");
    const std::string pw = "secret";
    struct Case {
        std::string header;
        std::vector<Entry> entries;
        std::uint32_t type;
    } cases[] = {
        {"(KVT V06.00)", {{"manifest.xml", "<m/>", 8, pw}}, 1},
        {"(KVT V06.00)", {{"a.bin", "x", 8, pw}, {"manifest.xml", "<m/>"}}, 1},
        // An encrypted entry after plain ones still marks the package.
        {"(KVT V06.00)", {{"a.bin", "x"}, {"manifest.xml", "<m/>", 8, pw}}, 1},
        {"(KVT V06.00)", {{"a.bin", "x"}, {"b.bin", "y"}, {"c.bin", "z", 8, pw}}, 1},
        {"(KVT V06.00)", {{"a.bin", "x"}, {"manifest.xml", "<m/>"}}, 0},
        {"(KVT V06.01)", {{typeInfo(KVTLaminaInterfaceId), "", 8, pw}, {"manifest.xml", "<m/>", 8, pw}}, 1},
        // Neither "manifest.xml" nor a ".TYPEINFO" entry: probed all the same.
        {"(KVT V06.00)", {{"a.bin", "x", 8, pw}, {"b.bin", "y", 8, pw}}, 1},
        // Only packages are probed.
        {"(KVT V05.00)", {{"manifest.xml", "<m/>", 8, pw}}, 3},
    };
    for (const Case& c : cases) {
        KVTTest::WriteArchive(path, c.header, c.entries);
        EXPECT_EQ(infoOf(path).type, c.type) << c.header << " " << c.entries[0].name;
    }
}

TEST(PackageReader, ExtractsEntriesAndNamesMissingOnes)
{
    KVTTest::ScratchFolder folder;
    std::string path = folder.file("p.kvt");
    std::string big = bigText();
    KVTTest::WriteArchive(path, "(KVT V06.20)",
                          {{"manifest.xml", "<kvt:Manifest/>"}, {"Sheet1\\descriptor.xml", big},
                           {"res/stored.bin", "stored bytes", 0}});
    KVTPackageReader reader(KVTFile(path.c_str()), KVTString());
    EXPECT_EQ(drain(reader.extract(KVTString(L"manifest.xml"), false)), "<kvt:Manifest/>");
    // The zip layer's name normalisation: '/' and '\' are one separator.
    EXPECT_EQ(drain(reader.extract(KVTString(L"Sheet1/descriptor.xml"), false), 1000), big);
    EXPECT_EQ(drain(reader.extract(KVTString(L"res\\stored.bin"), false)), "stored bytes");

    // Two entry streams may be read at once.
    KVTPointer<KVTInputStream> a(reader.extract(KVTString(L"manifest.xml"), false));
    KVTPointer<KVTInputStream> b(reader.extract(KVTString(L"res/stored.bin"), true));
    char x[6], y[6];
    EXPECT_EQ(a->read(x, 5), 5u);
    EXPECT_EQ(b->read(y, 6), 6u);
    EXPECT_EQ(std::string(x, 5), "<kvt:");
    EXPECT_EQ(std::string(y, 6), "stored");

    try {
        reader.extract(KVTString(L"MANIFEST.XML"), true);
        FAIL();
    } catch (const KVTDoesNotExistException& e) {
        EXPECT_STREQ(e.message(), L"Requested archive not found in KVT package");
        EXPECT_STREQ(e.function(), "KVTToolkit::KVTPackageReader::extract");
    }
    EXPECT_NE(reader.getSectionBuilder(), nullptr);
    EXPECT_EQ(reader.getSectionBuilder(), reader.getSectionBuilder());
}

TEST(PackageReader, CachedEntryIsServedFromItsTemporaryFileUntilTheReaderGoes)
{
    KVTTest::ScratchFolder folder;
    std::string path = folder.file("p.kvt");
    std::string big = bigText();
    KVTTest::WriteArchive(path, "(KVT V06.20)", {{"manifest.xml", big}, {"other", "o"}});
    {
        KVTPackageReader reader(KVTFile(path.c_str()), KVTString());
        EXPECT_EQ(drain(reader.extract(KVTString(L"manifest.xml"), true), 777), big);
        EXPECT_EQ(cacheFiles(folder), 1u);
        EXPECT_EQ(folder.list("").size(), 1u); // p.kvt alone: cache files have no name

        // The archive is not touched again for that entry, however it is
        // spelled; a request without the cache always reads the archive.
        std::filesystem::remove(path);
        EXPECT_EQ(drain(reader.extract(KVTString(L"manifest.xml"), true)), big);
        EXPECT_EQ(drain(reader.extract(KVTString(L"/manifest.xml"), true)), big);
        EXPECT_TRUE(ThrowsKVT<KVTIOException>(
            [&] { reader.extract(KVTString(L"manifest.xml"), false); }, L"Failed to open file"));
        EXPECT_TRUE(ThrowsKVT<KVTIOException>(
            [&] { reader.extract(KVTString(L"other"), false); }, L"Failed to open file"));
        EXPECT_EQ(cacheFiles(folder), 1u);
    }
    EXPECT_TRUE(cacheFiles(folder) == 0);
}

TEST(PackageReader, EntryReadOnlyPartlyIsNotCached)
{
    KVTTest::ScratchFolder folder;
    std::string path = folder.file("p.kvt");
    std::string big = bigText();
    KVTTest::WriteArchive(path, "(KVT V06.20)", {{"manifest.xml", big}});
    KVTPackageReader reader(KVTFile(path.c_str()), KVTString());
    {
        KVTPointer<KVTInputStream> stream(reader.extract(KVTString(L"manifest.xml"), true));
        char buffer[100];
        EXPECT_EQ(stream->read(buffer, sizeof buffer), sizeof buffer);
        EXPECT_EQ(cacheFiles(folder), 1u);
    }
    EXPECT_TRUE(cacheFiles(folder) == 0);
    // A later request gets the whole entry from the archive again.
    EXPECT_EQ(drain(reader.extract(KVTString(L"manifest.xml"), true)), big);
    EXPECT_EQ(cacheFiles(folder), 1u);
}

TEST(PackageReader, FailedReadsAreNotCached)
{
    KVTTest::ScratchFolder folder;
    std::string path = folder.file("p.kvt");
    std::string big = bigText();
    KVTTest::WriteArchive(path, "(KVT V06.00)",
                          {{"manifest.xml", big, 8, "right"}, {"plain.bin", "0123456789ABCDEF", 0}});
    KVTPackageReader reader(KVTFile(path.c_str()), KVTString(L"wrong"));
    EXPECT_TRUE(ThrowsKVT<KVTInvalidPasswordException>(
        [&] { drain(reader.extract(KVTString(L"manifest.xml"), true)); }, L"Bad password provided"));
    EXPECT_TRUE(cacheFiles(folder) == 0);
    reader.setPassword(KVTString(L"right"));
    EXPECT_EQ(drain(reader.extract(KVTString(L"manifest.xml"), true)), big);

    // A damaged stored entry fails its CRC check on the last read.
    std::string bytes = KVTTest::ReadFile(path);
    bytes[bytes.find("0123456789ABCDEF") + 3] = 'x';
    KVTTest::WriteFile(path, bytes);
    KVTPackageReader damaged(KVTFile(path.c_str()), KVTString());
    std::size_t before = cacheFiles(folder);
    EXPECT_THROW(drain(damaged.extract(KVTString(L"plain.bin"), true)), KVTIOException);
    EXPECT_EQ(cacheFiles(folder), before);
    EXPECT_THROW(drain(damaged.extract(KVTString(L"plain.bin"), false)), KVTIOException);
}

TEST(PackageReader, CachingStreamMayOutliveTheReader)
{
    KVTTest::ScratchFolder folder;
    std::string path = folder.file("p.kvt");
    std::string big = bigText();
    KVTTest::WriteArchive(path, "(KVT V06.00)", {{"manifest.xml", big}});
    KVTInputStream* stream;
    {
        KVTPackageReader reader(KVTFile(path.c_str()), KVTString());
        stream = reader.extract(KVTString(L"manifest.xml"), true);
    }
    EXPECT_EQ(drain(stream), big);
    EXPECT_TRUE(cacheFiles(folder) == 0);
}

TEST(PackageReader, EntryNamesNeverBecomePaths)
{
    KVTTest::ScratchFolder folder;
    std::filesystem::create_directory(folder.file("in"));
    std::string path = folder.file("in/p.kvt");
    KVTTest::WriteArchive(path, "(KVT V06.00)",
                          {{"../escaped.txt", "x"}, {"/abs/escaped.txt", "y"}, {"manifest.xml", "m"}});
    {
        KVTPackageReader reader(KVTFile(path.c_str()), KVTString());
        EXPECT_EQ(drain(reader.extract(KVTString(L"../escaped.txt"), true)), "x");
        EXPECT_EQ(drain(reader.extract(KVTString(L"abs/escaped.txt"), true)), "y");
        EXPECT_EQ(cacheFiles(folder), 2u);
        EXPECT_EQ(folder.list("").size(), 1u); // "in": cache files have no name
        auto inside = std::filesystem::directory_iterator(folder.file("in"));
        EXPECT_EQ(std::distance(begin(inside), end(inside)), 1);
    }
}

namespace {

// A subclass that registers an entry of its own, as a reader that serves
// entries from files it copied does.
class RegisteringReader : public KVTPackageReader {
public:
    using KVTPackageReader::KVTPackageReader;
    void registerEntry(const wchar_t* name, const std::string& bytes)
    {
        KVTTempFile* file = KVTTempFile::Create(KVTString(L"_kvtpkgreader_"), true);
        file->getOutputStream()->write(bytes.data(), bytes.size());
        _extracted.insert(KVTString(name), file, true);
    }
};

} // namespace

TEST(PackageReader, CacheIsKeyedByTheStoredEntryAndAnsweredOnlyWhenAsked)
{
    KVTTest::ScratchFolder folder;
    std::string path = folder.file("p.kvt");
    KVTTest::WriteArchive(path, "(KVT V06.00)", {{"res/a.xml", "stored"}, {"b.xml", "bee"}});
    RegisteringReader reader(KVTFile(path.c_str()), KVTString());
    EXPECT_EQ(drain(reader.extract(KVTString(L"res/a.xml"), true)), "stored");
    reader.registerEntry(L"own.bin", "registered");
    EXPECT_EQ(cacheFiles(folder), 2u);
    std::filesystem::remove(path);

    // Each row: the spelling asked for, the cache flag, and the bytes
    // delivered ("" when the archive had to be read: it is gone).
    struct Row {
        const wchar_t* name;
        bool cache;
        std::string bytes;
    } rows[] = {
        {L"res/a.xml", true, "stored"},
        {L"/res\\a.xml", true, "stored"}, // once a second cache file, read from the archive
        {L"\\\\res/a.xml", true, "stored"},
        {L"res/a.xml", false, ""}, // once served from the cache
        {L"b.xml", true, ""},
        {L"own.bin", false, "registered"}, // a subclass's entry is its source
        {L"own.bin", true, "registered"},
    };
    for (const Row& row : rows) {
        std::string got;
        try {
            got = drain(reader.extract(KVTString(row.name), row.cache));
        } catch (const KVTIOException&) {
            got = "";
        }
        EXPECT_EQ(got, row.bytes) << KVTTest::Narrow(KVTString(row.name)) << " " << row.cache;
    }
    EXPECT_EQ(cacheFiles(folder), 2u);
}

TEST(PackageReader, DecryptedEntriesAreCachedOnlyForTheirPassword)
{
    KVTTest::ScratchFolder folder;
    std::string path = folder.file("p.kvt");
    std::string big = bigText();
    KVTTest::WriteArchive(path, "(KVT V06.00)",
                          {{"manifest.xml", big, 8, "right"}, {"plain.bin", "plain", 0}});
    // An entry read without a password cannot have been encrypted (it would
    // have failed its check): it stays cached whatever password follows.
    KVTPackageReader reader(KVTFile(path.c_str()), KVTString());
    EXPECT_EQ(drain(reader.extract(KVTString(L"plain.bin"), true)), "plain");
    reader.setPassword(KVTString(L"right"));
    EXPECT_EQ(drain(reader.extract(KVTString(L"manifest.xml"), true)), big);
    EXPECT_EQ(cacheFiles(folder), 2u);

    // Each row: the password set, then what a cached extract of the
    // encrypted entry gives ("bad" for KVTInvalidPasswordException).
    struct Row {
        const wchar_t* password;
        const char* outcome;
        std::size_t cacheFiles;
    } rows[] = {
        {L"right", "big", 2},  // the same password keeps the cache
        {L"wrong", "bad", 1},  // once served the decrypted bytes from the cache
        {L"", "bad", 1},
        {L"right", "big", 2},  // read from the archive again, and cached again
    };
    for (const Row& row : rows) {
        reader.setPassword(KVTString(row.password));
        std::string outcome;
        try {
            outcome = drain(reader.extract(KVTString(L"manifest.xml"), true)) == big ? "big" : "other";
        } catch (const KVTInvalidPasswordException&) {
            outcome = "bad";
        }
        EXPECT_EQ(outcome, row.outcome) << KVTTest::Narrow(KVTString(row.password));
        EXPECT_EQ(cacheFiles(folder), row.cacheFiles) << KVTTest::Narrow(KVTString(row.password));
    }

    // A stream that began under one password does not fill the cache for
    // the next one.
    reader.setPassword(KVTString(L"other"));
    reader.setPassword(KVTString(L"right"));
    EXPECT_EQ(cacheFiles(folder), 1u);
    KVTInputStream* started = reader.extract(KVTString(L"manifest.xml"), true);
    reader.setPassword(KVTString(L"wrong"));
    EXPECT_EQ(drain(started), big);
    EXPECT_EQ(cacheFiles(folder), 1u);
    EXPECT_TRUE(ThrowsKVT<KVTInvalidPasswordException>(
        [&] { drain(reader.extract(KVTString(L"manifest.xml"), true)); }, L"Bad password provided"));
    // The plain entry was never in doubt: still cached.
    std::filesystem::remove(path);
    EXPECT_EQ(drain(reader.extract(KVTString(L"plain.bin"), true)), "plain");
}

TEST(PackageReader, CacheFileThatCannotBeWrittenLeavesTheEntryUncached)
{
    KVTTest::ScratchFolder folder;
    std::string path = folder.file("p.kvt");
    std::string big = bigText();
    KVTTest::WriteArchive(path, "(KVT V06.00)", {{"manifest.xml", big}});
    KVTPackageReader reader(KVTFile(path.c_str()), KVTString());

    // A file-size limit well below the entry: the cache file's writes fail.
    std::string got;
    bool failed = false;
    {
        const KVTTest::FileSizeLimit small(10000);
        ASSERT_TRUE(small.set());
        try {
            got = drain(reader.extract(KVTString(L"manifest.xml"), true), 3000);
        } catch (const KVTException&) {
            failed = true; // once "File flush error" from the read itself
        }
    }
    EXPECT_FALSE(failed);
    EXPECT_EQ(got, big);
    EXPECT_EQ(cacheFiles(folder), 0u);
    // Not cached: a later request reads the archive again.
    EXPECT_EQ(drain(reader.extract(KVTString(L"manifest.xml"), true)), big);
    EXPECT_EQ(cacheFiles(folder), 1u);
}

// A held open reads every entry from the file its first read opened, even
// once the path names another; afterwards reads follow the path again.
TEST(PackageReader, AHeldOpenReadsTheFileItOpenedAndThenFollowsThePath)
{
    KVTTest::ScratchFolder folder;
    const std::string path = folder.file("p.kvt");
    KVTTest::WriteArchive(path, "(KVT V06.20)", {{"manifest.xml", "first"}, {"other", "1"}});
    KVTPackageReader reader(KVTFile(path.c_str()), KVTString());
    {
        KVTPackageReader::HeldOpen held(reader);
        EXPECT_EQ(drain(reader.extract(KVTString(L"manifest.xml"), false)), "first");
        const std::string replacement = folder.file("q.kvt");
        KVTTest::WriteArchive(replacement, "(KVT V06.20)", {{"manifest.xml", "second"}, {"other", "2"}});
        ASSERT_EQ(std::rename(replacement.c_str(), path.c_str()), 0);
        EXPECT_EQ(drain(reader.extract(KVTString(L"other"), false)), "1");
        EXPECT_EQ(drain(reader.extract(KVTString(L"manifest.xml"), false)), "first");
    }
    EXPECT_EQ(drain(reader.extract(KVTString(L"other"), false)), "2");
    EXPECT_EQ(drain(reader.extract(KVTString(L"manifest.xml"), false)), "second");
}

// While the package is held open, extracts whose streams have ended share
// one open archive; a stream still alive keeps it to itself, so streams
// read at once each read their own entry, and a stream goes on after the
// hold and the reader end. A failed lookup costs no later read.
TEST(PackageReader, HeldOpenExtractsEachReadTheirOwnEntry)
{
    KVTTest::ScratchFolder folder;
    const std::string path = folder.file("p.kvt");
    const std::string big = bigText();
    KVTTest::WriteArchive(path, "(KVT V06.20)", {{"manifest.xml", "m"}, {"a", "alpha"}, {"b", "beta"}, {"c", big}});
    auto reader = std::make_unique<KVTPackageReader>(KVTFile(path.c_str()), KVTString());
    KVTPointer<KVTInputStream> outliving;
    {
        KVTPackageReader::HeldOpen held(*reader);
        for (int round = 0; round < 2; ++round) {
            EXPECT_EQ(drain(reader->extract(KVTString(L"a"), false)), "alpha");
            EXPECT_EQ(drain(reader->extract(KVTString(L"b"), false)), "beta");
        }
        {
            // Read in turns, each stream a piece at a time.
            KVTPointer<KVTInputStream> first(reader->extract(KVTString(L"c"), false));
            KVTPointer<KVTInputStream> second(reader->extract(KVTString(L"a"), false));
            KVTPointer<KVTInputStream> third(reader->extract(KVTString(L"b"), false));
            std::string got[3];
            char piece[1000];
            for (bool more = true; more;) {
                more = false;
                KVTInputStream* streams[] = {first.get(), second.get(), third.get()};
                for (int i = 0; i < 3; ++i)
                    if (std::size_t n = streams[i]->read(piece, 3)) {
                        got[i].append(piece, n);
                        more = true;
                    }
            }
            EXPECT_EQ(got[0], big);
            EXPECT_EQ(got[1], "alpha");
            EXPECT_EQ(got[2], "beta");
        }
        // One left unread, one dropped on another thread.
        delete reader->extract(KVTString(L"c"), false);
        KVTInputStream* elsewhere = reader->extract(KVTString(L"b"), false);
        std::thread([elsewhere] { delete elsewhere; }).join();
        EXPECT_TRUE(KVTTest::ThrowsKVT<KVTDoesNotExistException>(
            [&] { reader->extract(KVTString(L"missing"), false); }, L"Requested archive not found in KVT package"));
        EXPECT_EQ(drain(reader->extract(KVTString(L"c"), false)), big);
        outliving.reset(reader->extract(KVTString(L"a"), false));
    }
    EXPECT_EQ(drain(reader->extract(KVTString(L"b"), false)), "beta");
    reader.reset();
    EXPECT_EQ(drain(outliving.release()), "alpha");
}
