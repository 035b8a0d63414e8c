// Archives as other zip tools see them: what the reader delivers for crafted
// archives, and what the writer refuses or marks so that other readers agree.
#include "ZipTestSupport.h"

#include "kvtcore/File.h"
#include "kvtcore/String.h"
#include "kvtcore/zip/FailedEntry.h"
#include "kvtcore/zip/OwnedBufferList.h"
#include "kvtcore/zip/UnzippingInputStream.h"
#include "kvtcore/zip/ZipFileDescriptor.h"
#include "kvtcore/zip/ZippingOutputStream.h"
#include "kvtcore/zip/unzip.h"
#include "kvtcore/zip/zip.h"

#include <memory>

using namespace KVTCore;
using namespace ZipTestSupport;

namespace {

std::string failure(const KVTException& e) {
    return KVTTest::Narrow(e.type()) + ": " + KVTTest::Narrow(e.message());
}

// The entry's bytes, or the exception of opening the archive, the entry or
// reading it.
std::string outcome(const Bytes& archive, const wchar_t* name, const wchar_t* password = L"") {
    try {
        MemoryInput input(archive);
        KVTZipFileDescriptor d(&input);
        d.open();
        std::unique_ptr<KVTUnzippingInputStream> s(d.unzip(KVTString(name), KVTString(password)));
        return readAll(*s, 4096);
    } catch (const KVTException& e) {
        return failure(e);
    }
}

RawArchive withEntries(std::vector<RawEntry> entries, Bytes comment = Bytes()) {
    RawArchive a;
    a.entries = std::move(entries);
    a.comment = std::move(comment);
    return a;
}

// Two stored entries of `data` (3,000 bytes), "a" and "b", whose records
// list the headers backwards: a's record, first, names the second header,
// which holds a's name; each record gives the size of its entry.
RawArchive outOfOrder(const Bytes& data, std::uint32_t aSize, std::uint32_t bSize) {
    const std::uint32_t second = 30 + 1 + static_cast<std::uint32_t>(data.size());
    auto stored = [](std::uint32_t size, const char* localName, std::uint32_t header) {
        return [=](RawEntry& e) {
            e.method = 0;
            e.compressed = size;
            e.uncompressed = size;
            e.localName = Bytes(localName);
            e.headerOffset = header;
        };
    };
    return withEntries({entry("a", data, stored(aSize, "b", second)), entry("b", data, stored(bSize, "a", 0))});
}

// An end record with a non-zero disk number and no comment.
Bytes strayEndRecord() {
    Bytes r;
    add32(r, 0x06054B50);
    add16(r, 1);
    add16(r, 1);
    r += Bytes(14, '\0');
    return r;
}

} // namespace

TEST(ZipPeer, ReadingTable) {
    const Bytes doc = text(3000);
    auto plain = [&](Bytes name) { return entry(std::move(name), doc); };
    struct Row {
        const char* what;
        RawArchive archive;
        const wchar_t* name;
        const wchar_t* password;
        std::string expected;
    };
    const std::string badZip = "KVTInvalidTypeException: Bad zip file";
    const std::string badEntry = "KVTIOException: Failed to open archived file";
    const std::string badPassword = "KVTInvalidPasswordException: Bad password provided";
    const std::string zip64 = "KVTIOException: Zip64 archives are not read";
    // A zip64 extra field (tag 1) of both sizes, 3000 bytes of text as stored.
    const Bytes zip64Sizes = Bytes("\x01\x00\x10\x00", 4) + Bytes("\xb8\x0b\0\0\0\0\0\0", 8) +
                             Bytes("\xb8\x0b\0\0\0\0\0\0", 8);
    const Row rows[] = {
        // The end record search spans the longest comment (Python's zipfile
        // and unzip open both).
        {"comment of 65,514 bytes", withEntries({plain("a")}, Bytes(65514, 'c')), L"a", L"", doc},
        {"comment of 65,535 bytes", withEntries({plain("a")}, Bytes(65535, 'c')), L"a", L"", doc},
        // A signature inside the comment whose own comment cannot reach the
        // end of the file is not the end record.
        {"end record inside the comment", withEntries({plain("a")}, strayEndRecord() + Bytes(100, 'c')), L"a", L"",
         doc},
        // Python's zipfile: "File name in directory ... and header ... differ".
        {"local name differs from the central one",
         withEntries({entry("manifest.xml", doc, [](RawEntry& e) { e.localName = "../etc/x.xml"; })}),
         L"manifest.xml", L"", badEntry},
        // unzip refuses overlapped components (Python only warns).
        {"two records share one local header",
         withEntries({plain("a.xml"), entry("b.xml", doc, [](RawEntry& e) { e.headerOf = 0; })}), L"a.xml", L"",
         badZip},
        // Python's zipfile and unzip: overlapped entries.
        {"data runs into the central directory",
         withEntries({entry("a", doc, [](RawEntry& e) { e.method = 0; e.compressed = 3010; e.uncompressed = 3010; })}),
         L"a", L"", badZip},
        {"data runs into the next local header",
         withEntries({entry("a", doc, [](RawEntry& e) { e.method = 0; e.compressed = 3005; e.uncompressed = 3005; }),
                      plain("b")}),
         L"b", L"", badZip},
        {"local extra field pushes the data into the next entry",
         withEntries({entry("a", doc, [](RawEntry& e) { e.localExtraLength = 40; }), plain("b")}), L"a", L"",
         badEntry},
        {"the entry after it still reads",
         withEntries({entry("a", doc, [](RawEntry& e) { e.localExtraLength = 40; }), plain("b")}), L"b", L"", doc},
        {"stored, compressed size differs",
         withEntries({entry("a", "abcdef", [](RawEntry& e) { e.method = 0; e.payload = Bytes("abcdefgh"); })}), L"a",
         L"", badEntry},
        {"stored and encrypted, size differs from the data + 12",
         withEntries({entry("a", "abcdef", [](RawEntry& e) {
             e.method = 0;
             e.password = "pw";
             e.uncompressed = 5;
         })}),
         L"a", L"pw", badEntry},
        // Python's zipfile delivers it (only the CRC is checked); the final
        // block is missing all the same.
        {"deflate data without its final block, CRC right",
         withEntries({entry("a", doc, [&](RawEntry& e) { e.payload = deflateRaw(doc, 6, false); })}), L"a", L"",
         "KVTIOException: Archived file is truncated"},
        {"damaged deflate data (invalid block type)",
         withEntries({entry("a", doc, [](RawEntry& e) { e.payload = Bytes("\x07garbage", 8); })}), L"a", L"",
         "KVTIOException: Archived file holds damaged compressed data"},
        // The check byte passed, the CRC did not: a password that only
        // looked right.
        {"encrypted stored, CRC differs",
         withEntries({entry("a", doc, [](RawEntry& e) { e.method = 0; e.password = "pw"; e.crc = 0x12345678; })}),
         L"a", L"pw", badPassword},
        {"encrypted deflated, CRC differs",
         withEntries({entry("a", doc, [](RawEntry& e) { e.password = "pw"; e.crc = 0x12345678; })}), L"a", L"pw",
         badPassword},
        // Zip64 is not read: said so, wherever its marks are.
        {"zip64 locator before the end record", [&] {
             RawArchive a = withEntries({plain("a")});
             a.beforeEnd = Bytes("PK\x06\x07", 4) + Bytes(16, '\0');
             return a;
         }(), L"a", L"", zip64},
        {"zip64 locator, the end record's size and offset all ones", [&] {
             RawArchive a = withEntries({plain("a")});
             a.beforeEnd = Bytes("PK\x06\x07", 4) + Bytes(16, '\0');
             a.centralSize = 0xFFFFFFFFu;
             a.centralOffset = 0xFFFFFFFFu;
             return a;
         }(), L"a", L"", zip64},
        // Python's zipfile writes the true size and offset in the end
        // record: the directory then seems to begin 76 bytes on, here just
        // where the second record lies.
        {"zip64 records, the end record's size true, the first record 76 bytes", [&] {
             RawArchive a = withEntries({plain(Bytes(30, 'n')), plain("b")});
             a.beforeEnd = Bytes("PK\x06\x06", 4) + Bytes(52, '\0') + Bytes("PK\x06\x07", 4) + Bytes(16, '\0');
             return a;
         }(), L"b", L"", zip64},
        {"local sizes in a zip64 field", withEntries({entry("a", doc, [&](RawEntry& e) {
             e.method = 0;
             e.localSizes = 0xFFFFFFFFu;
             e.localExtra = zip64Sizes;
         })}),
         L"a", L"", zip64},
        {"both records' sizes in zip64 fields", withEntries({entry("a", doc, [&](RawEntry& e) {
             e.method = 0;
             e.compressed = e.uncompressed = 0xFFFFFFFFu;
             e.localExtra = zip64Sizes;
         })}),
         L"a", L"", zip64},
        {"the local header's offset in a zip64 field",
         withEntries({entry("a", doc, [](RawEntry& e) { e.headerOffset = 0xFFFFFFFFu; })}), L"a", L"", zip64},
        // A streamed entry's sizes follow its data: only the central record
        // marks the zip64 field.
        {"a streamed entry's uncompressed size all ones", withEntries({entry("a", doc, [](RawEntry& e) {
             e.flags = 0x08;
             e.uncompressed = 0xFFFFFFFFu;
         })}),
         L"a", L"", zip64},
        // A zip64 field that only repeats 32-bit sizes is read past.
        {"a zip64 field beside the sizes themselves",
         withEntries({entry("a", doc, [&](RawEntry& e) {
             e.method = 0;
             e.localExtra = zip64Sizes;
         })}),
         L"a", L"", doc},
        // The same bytes inside the directory belong to its last record.
        {"the last name holds a locator's bytes where one would lie",
         withEntries({plain("a"), plain(Bytes("b/PK\x06\x07", 6) + Bytes(16, 'x'))}), L"a", L"", doc},
        // Python's zipfile sees three names; lookups here normalise them, and
        // stored files rely on the first being found.
        {"names equal once separators are normalised",
         withEntries({entry("a/b.xml", "first"), entry("a\\b.xml", "second"), entry("/a/b.xml", "third")}),
         L"a\\b.xml", L"", "first"},
        // Python's zipfile finds the last of exact duplicates.
        {"a name repeated exactly", withEntries({entry("x", "1"), entry("x", "2")}), L"x", L"", "1"},
        // Records need not list the headers in the order they lie.
        {"records in another order than their headers", outOfOrder(doc, 3000, 3000), L"a", L"", doc},
        {"records in another order than their headers, the later",
         outOfOrder(doc, 3000, 3000), L"b", L"", doc},
    };
    for (const Row& row : rows)
        EXPECT_EQ(outcome(build(row.archive), row.name, row.password), row.expected) << row.what;
}

// A refused archive, and an entry that does not open or read, note the
// entry the failure is of beside the failure's own message.
TEST(ZipPeer, FailuresNoteTheirEntry) {
    const Bytes doc = text(3000);
    auto plain = [&](Bytes name) { return entry(std::move(name), doc); };
    auto storedOver = [&](std::uint32_t size) {
        return [size](RawEntry& e) {
            e.method = 0;
            e.compressed = size;
            e.uncompressed = size;
        };
    };
    struct Row {
        const char* what;
        RawArchive archive;
        const wchar_t* name;
        std::string message, entry;
        int result;
    };
    const Row rows[] = {
        {"data runs into the next local header", withEntries({entry("a", doc, storedOver(3005)), plain("b")}), L"b",
         "Bad zip file", "a", ZipBadArchive},
        {"data runs into the central directory", withEntries({plain("a"), entry("b", doc, storedOver(3010))}), L"a",
         "Bad zip file", "b", ZipBadArchive},
        {"out of order, the data of the first header runs into the second", outOfOrder(doc, 3000, 3001), L"a",
         "Bad zip file", "b", ZipBadArchive},
        {"out of order, the data of the last header runs into the central directory", outOfOrder(doc, 3001, 3000),
         L"b", "Bad zip file", "a", ZipBadArchive},
        {"headers ascend to an overlap, then a record goes back to the first header",
         withEntries({plain("a"), entry("b", doc, storedOver(3005)), plain("c"),
                     entry("d", doc, [](RawEntry& e) { e.headerOf = 0; })}),
         L"a", "Bad zip file", "d", ZipBadArchive},
        {"a later record shares a local header",
         withEntries({plain("a.xml"), entry("b.xml", doc, [](RawEntry& e) { e.headerOf = 0; })}), L"a.xml",
         "Bad zip file", "b.xml", ZipBadArchive},
        {"damaged deflate data",
         withEntries({plain("a"), entry("d/e.xml", doc, [](RawEntry& e) { e.payload = Bytes("\x07garbage", 8); })}),
         L"d/e.xml", "Archived file holds damaged compressed data", "d/e.xml", ZipDataError},
        {"local name differs from the central one",
         withEntries({entry("manifest.xml", doc, [](RawEntry& e) { e.localName = "../etc/x.xml"; })}),
         L"manifest.xml", "Failed to open archived file", "manifest.xml", 0},
    };
    for (const Row& row : rows) {
        try {
            const Bytes archive = build(row.archive);
            MemoryInput input(archive);
            KVTZipFileDescriptor d(&input);
            d.open();
            std::unique_ptr<KVTUnzippingInputStream> s(d.unzip(KVTString(row.name), KVTString()));
            readAll(*s, 4096);
            ADD_FAILURE() << row.what << ": read";
        } catch (const KVTException& e) {
            EXPECT_EQ(KVTTest::Narrow(e.message()), row.message) << row.what;
            KVTFailedEntry noted;
            ASSERT_TRUE(KVTFailedEntryOf(e, noted)) << row.what;
            EXPECT_EQ(noted.entry, row.entry) << row.what;
            EXPECT_EQ(noted.result, row.result) << row.what;
        }
    }

    // A name no lookup finds (past the name buffer, a 3-byte character
    // across its end), opened where the walk stands: noted whole.
    Bytes longName = "d/";
    for (int i = 0; i < 100; ++i)
        longName += "\xe6\xbc\xa2";
    const Bytes archive = build(withEntries({entry(longName, doc, [&](RawEntry& e) {
        e.localName = Bytes(longName.size(), 'x');
    })}));
    MemoryInput input(archive);
    unzArchive* a = unzLocal_OpenStream(&input, nullptr);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(unzFirstEntry(a), ZipOk);
    try {
        KVTUnzippingInputStream s(a);
        s.openCurrent(KVTString());
        ADD_FAILURE() << "opened";
    } catch (const KVTException& e) {
        KVTFailedEntry noted;
        EXPECT_TRUE(KVTFailedEntryOf(e, noted));
        EXPECT_EQ(noted.entry, longName);
    }
    unzCloseArchive(a);
}

TEST(ZipPeer, CaseFoldingAnswersAlikeWithAndWithoutTheIndex) {
    const Bytes archive = build(withEntries({entry("A.XML", "upper"), entry("a.xml", "lower"), entry("b.XML", "b")}));
    for (const char* wanted : {"a.xml", "A.XML", "B.xml"}) {
        std::string answers[2];
        for (int indexed = 0; indexed < 2; ++indexed) {
            MemoryInput input(archive);
            tKVTOwnedBufferList index;
            unzArchive* z = unzLocal_OpenStream(&input, indexed ? &index : nullptr);
            ASSERT_NE(z, nullptr);
            ASSERT_EQ(unzLocateEntryUTF8(z, wanted, std::strlen(wanted), 0), ZipOk) << wanted;
            char name[64];
            unzEntryInfo(z, nullptr, name, sizeof name, nullptr, 0, nullptr, 0);
            answers[indexed] = name;
            unzCloseArchive(z);
        }
        EXPECT_EQ(answers[0], answers[1]) << wanted;
        EXPECT_TRUE(answers[0] == wanted || std::string(wanted) == "B.xml") << wanted << " found " << answers[0];
    }
}

TEST(ZipPeer, AReplacedFileWithTheSameLayoutIsIndexedAgain) {
    ScratchDir dir;
    const std::string path = dir.file("p.zip");
    writeFile(path, build(withEntries({entry("one.xml", "1"), entry("two.xml", "2")})));
    KVTZipFileDescriptor d(KVTFile(path.c_str()), KVTZipFileDescriptor::UnzipMode);
    d.open();
    EXPECT_TRUE(d.locate(KVTString(L"one.xml")));
    d.close();
    // Same sizes and offsets, other names.
    writeFile(path, build(withEntries({entry("uno.xml", "1"), entry("dos.xml", "2")})));
    d.open();
    EXPECT_TRUE(d.locate(KVTString(L"uno.xml")));
    EXPECT_FALSE(d.locate(KVTString(L"one.xml")));
}

namespace {

// The flags word of the first local header and of its central record.
std::pair<std::uint32_t, std::uint32_t> firstFlags(const Bytes& archive) {
    const std::size_t central = at32(archive, archive.size() - 22 + 16);
    return {at16(archive, 6), at16(archive, central + 8)};
}

// A file target whose writes fail while failing is set.
class FlakyTarget : public KVTStreamFileDescriptor {
public:
    explicit FlakyTarget(const std::string& path) : KVTStreamFileDescriptor(KVTFile(path.c_str()), KVTString(L"wb")) {}
    std::size_t write(const void* buffer, std::size_t bytes) override {
        if (*failing)
            throw KVTIOException(L"Disk full", "FlakyTarget::write", L"tests", __LINE__);
        return KVTStreamFileDescriptor::write(buffer, bytes);
    }
    std::shared_ptr<bool> failing = std::make_shared<bool>(false);
};

} // namespace

TEST(ZipPeer, WritingTable) {
    const std::string tooLong =
        "KVTInvalidArgumentException: File name too long for the archive (more than 65,535 UTF-8 bytes)";
    const std::string duplicate = "KVTInvalidArgumentException: File name already in the archive";
    struct Row {
        const char* what;
        std::vector<std::string> before; // names written first
        std::string name;                // UTF-8
        std::string comment;
        std::string expected; // flags of the entry, or the refusal
    };
    const Row rows[] = {
        // Without bit 11 Python's zipfile and unzip read the UTF-8 bytes as
        // code page 437.
        {"name above 0x7F", {}, "caf\xc3\xa9.xml", "", "flags 0x800"},
        {"ASCII name", {}, "plain.xml", "", "flags 0x000"},
        {"comment above 0x7F", {}, "plain.xml", "\xc3\xa9t\xc3\xa9", "flags 0x800"},
        {"name of 255 bytes", {}, Bytes(255, 'n'), "", "flags 0x000"},
        {"name of 256 bytes", {}, Bytes(256, 'n'), "", "flags 0x000"},
        {"name of 300 bytes, two bytes a character", {}, [] {
             Bytes s;
             for (int i = 0; i < 150; ++i)
                 s += "\xc3\xa9";
             return s;
         }(), "", "flags 0x800"},
        {"name of 65,535 bytes", {}, Bytes(65535, 'n'), "", "flags 0x000"},
        {"name of 65,536 bytes", {}, Bytes(65536, 'n'), "", tooLong},
        {"name of 65,536 bytes, two bytes a character", {}, [] {
             Bytes s;
             for (int i = 0; i < 32768; ++i)
                 s += "\xc3\xa9";
             return s;
         }(), "", tooLong},
        {"a name written before", {"x"}, "x", "", duplicate},
        {"the same name with the other separator", {"a/b.xml"}, "a\\b.xml", "", duplicate},
        {"the same name with a leading separator", {"a/b.xml"}, "/a/b.xml", "", duplicate},
        {"an empty name after \"-\"", {"-"}, "", "", duplicate},
        {"another case is another name", {"a.xml"}, "A.xml", "", "flags 0x000"},
    };
    for (const Row& row : rows) {
        ScratchDir dir;
        const std::string path = dir.file("w.zip");
        zipArchive* z = zipOpenArchive(KVTStringFromNativeName(path), nullptr, 0);
        ASSERT_NE(z, nullptr);
        const zipFileInformation info = [] {
            zipFileInformation i;
            i.dosDate = 0x5A8C6B21;
            return i;
        }();
        for (const std::string& name : row.before)
            ASSERT_EQ(zipOpenEntry(z, KVTString(name.c_str()), &info, nullptr, 0, nullptr, 0, KVTString(), 0, 0,
                                   KVTString()),
                      ZipOk);
        ASSERT_EQ(zipCloseEntry(z), row.before.empty() ? ZipBadParameter : ZipOk);
        std::string got;
        std::size_t entries = row.before.size();
        if (row.comment.empty()) {
            // Through the stream, which turns refusals into exceptions.
            KVTZippingOutputStream s(z, 6);
            try {
                s.open(KVTString(row.name.c_str()), KVTString(), true);
                s.write("data", 4);
                s.close();
                ++entries;
            } catch (const KVTException& e) {
                got = failure(e);
            }
        } else {
            ASSERT_EQ(zipOpenEntry(z, KVTString(row.name.c_str()), &info, nullptr, 0, nullptr, 0,
                                   KVTString(row.comment.c_str()), 8, 6, KVTString()),
                      ZipOk);
            ++entries;
        }
        ASSERT_EQ(zipCloseArchive(z, nullptr), ZipOk) << row.what;
        const Bytes archive = readFile(path);
        MemoryInput input(archive);
        unzArchive* a = unzLocal_OpenStream(&input, nullptr);
        ASSERT_NE(a, nullptr) << row.what;
        // A refused entry left nothing behind.
        EXPECT_EQ(unzEntryCount(a), entries) << row.what;
        if (got.empty()) {
            // The entry of the row is the last one.
            ASSERT_EQ(unzFirstEntry(a), ZipOk);
            for (std::size_t i = 1; i < entries; ++i)
                ASSERT_EQ(unzNextEntry(a), ZipOk);
            unzEntryInformation e;
            unzEntryInfo(a, &e, nullptr, 0, nullptr, 0, nullptr, 0);
            char text[16];
            std::snprintf(text, sizeof text, "flags 0x%03x", static_cast<unsigned>(e.flags & 0x800u));
            got = text;
            if (entries == 1) {
                EXPECT_EQ(firstFlags(archive).first, firstFlags(archive).second) << row.what;
            }
        }
        unzCloseArchive(a);
        EXPECT_EQ(got, row.expected) << row.what;
    }
}

TEST(ZipPeer, DosDatesClampInsteadOfWrapping) {
    const std::uint32_t first = zipDosDate(0, 0, 0, 1, 0, 1980);
    const std::uint32_t last = zipDosDate(58, 59, 23, 31, 11, 2107);
    EXPECT_EQ(first, (1u + 32u) << 16);
    EXPECT_EQ(last, ((31u + 32u * 12u + 512u * 127u) << 16) | (29u + 32u * 59u + 2048u * 23u));
    struct Row {
        const char* what;
        unsigned year, month, day;
        std::uint32_t expected;
    };
    const Row rows[] = {
        {"1979, a calendar year", 1979, 11, 31, first},
        {"1970 as years since 1900", 70, 0, 1, first},
        {"1900", 1900, 5, 5, first},
        {"1980 itself", 1980, 2, 4, zipDosDate(0, 0, 0, 4, 2, 80)},
        {"2107 itself", 2107, 0, 1, zipDosDate(0, 0, 0, 1, 0, 207)},
        {"2108", 2108, 0, 1, last},
        {"2200 as years since 1900", 300, 0, 1, last},
    };
    for (const Row& row : rows)
        EXPECT_EQ(zipDosDate(0, 0, 0, row.day, row.month, row.year), row.expected) << row.what;
}

TEST(ZipPeer, AWriteErrorIsReportedAgainWhenTheEntryCloses) {
    ScratchDir dir;
    auto* target = new FlakyTarget(dir.file("f.zip"));
    std::shared_ptr<bool> failing = target->failing;
    target->open();
    zipArchive* z = zipOpenDescriptor(target, nullptr, 0);
    ASSERT_NE(z, nullptr);
    KVTZippingOutputStream s(z, 0);
    s.open(KVTString(L"big"), KVTString(), true);
    const Bytes data = noise(100000); // more than the output buffer holds
    *failing = true;
    expectThrow<KVTIOException>([&] { s.write(data.data(), data.size()); }, L"Failed to deflate bytes");
    *failing = false; // the rest of the entry could be written
    expectThrow<KVTIOException>([&] { s.close(); }, L"Failed to close file in archive");
    EXPECT_NE(zipCloseArchive(z, nullptr), ZipOk);
}
