#include "ZipTestSupport.h"

#include "kvtcore/File.h"
#include "kvtcore/String.h"
#include "kvtcore/zip/UnzippingInputStream.h"
#include "kvtcore/zip/ZipFileDescriptor.h"
#include "kvtcore/zip/OwnedBufferList.h"
#include "kvtcore/zip/ZippingOutputStream.h"
#include "kvtcore/zip/unzip.h"
#include "kvtcore/zip/zip.h"

#include <iterator>
#include <memory>
#include <string>
#include <utility>

using namespace KVTCore;
using namespace ZipTestSupport;

namespace {

// Copies the entry of the source archive into a new archive at target as
// its stored bytes, read in chunks of the given size; throws what the copy
// throws, the target's archive then closed quietly.
void copyStored(const std::string& source, const wchar_t* name, const std::string& target, std::size_t chunk = 777) {
    KVTZipFileDescriptor in(KVTFile(source.c_str()), KVTZipFileDescriptor::UnzipMode);
    in.open();
    std::unique_ptr<KVTUnzippingInputStream> entry(in.unzip(KVTString(name), KVTString()));
    const unzEntryInformation& r = entry->record();
    KVTZipFileDescriptor out(KVTFile(target.c_str()), 0);
    out.open();
    std::unique_ptr<KVTZippingOutputStream> copy(
        out.zipCopied(KVTString(name), zipCopiedData{r.method, r.flags, r.crc, r.compressedSize, r.uncompressedSize}));
    std::vector<char> buffer(chunk);
    do
        copy->write(buffer.data(), entry->readRaw(buffer.data(), buffer.size()));
    while (entry->rawAvailable() > 0);
    copy->close();
    out.close();
}

struct Stored {
    unzEntryInformation record;
    Bytes bytes; // as stored
};

Stored storedOf(const std::string& path, const wchar_t* name) {
    KVTZipFileDescriptor in(KVTFile(path.c_str()), KVTZipFileDescriptor::UnzipMode);
    in.open();
    std::unique_ptr<KVTUnzippingInputStream> entry(in.unzip(KVTString(name), KVTString()));
    Stored out{entry->record(), {}};
    char buffer[500];
    do
        out.bytes.append(buffer, entry->readRaw(buffer, sizeof buffer));
    while (entry->rawAvailable() > 0);
    return out;
}

} // namespace

TEST(ZipCopy, ACopiedEntryKeepsItsStoredBytesRecordAndLevel) {
    struct Case {
        int method;
        int level;
        std::uint16_t flags; // the level bits of the source's record
        Bytes data;
        std::size_t chunk;
    };
    const Case cases[] = {
        {8, 9, 0x2, text(50000), 777},   {8, 1, 0x6, noise(40000), 16384}, {8, 6, 0, text(131), 1},
        {8, 6, 0, Bytes(), 100},         {0, 0, 0, text(3000), 1000},      {8, 0, 0, noise(70000), 65536},
        {8, 9, 0x2, text(300000), 4096},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "method " << c.method << " level " << c.level << " size " << c.data.size());
        ScratchDir dir;
        RawArchive a;
        a.prefix = "(KVT V06.20)";
        a.entries.push_back(entry("before", text(10)));
        a.entries.push_back(entry("dir\\entry", c.data, [&](RawEntry& e) {
            e.method = c.method;
            e.flags = c.flags;
            e.payload = c.method == 8 ? deflateRaw(c.data, c.level) : c.data;
        }));
        writeFile(dir.file("in.kvt"), build(a));
        copyStored(dir.file("in.kvt"), L"dir\\entry", dir.file("out.zip"), c.chunk);

        EXPECT_EQ(unzipFile(dir.file("out.zip"), L"dir\\entry"), c.data);
        const Stored in = storedOf(dir.file("in.kvt"), L"dir\\entry");
        const Stored out = storedOf(dir.file("out.zip"), L"dir\\entry");
        EXPECT_EQ(out.bytes, in.bytes);
        EXPECT_EQ(out.record.method, c.method);
        EXPECT_EQ(out.record.crc, crcOf(c.data));
        EXPECT_EQ(out.record.compressedSize, in.record.compressedSize);
        EXPECT_EQ(out.record.uncompressedSize, c.data.size());
        EXPECT_EQ(out.record.flags, c.flags);
    }
}

TEST(ZipCopy, ADamagedEntryIsNeverCopiedAsGood) {
    // Each damage fails the read that would deliver the entry's last stored
    // byte (or an earlier one); the copy, closed after it, fails the archive.
    // A large entry is copied in chunks, a small one in the one read a
    // section's resource takes.
    for (const auto& [units, chunk] : {std::pair<std::size_t, std::size_t>{20000, 777}, {300, 4096}}) {
        SCOPED_TRACE(units);
        const Bytes data = text(units);
        const Bytes deflated = deflateRaw(data, 9);
        Bytes flipped = deflated;
        flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x55);
        struct Case {
            const char* what;
            void (*tweak)(RawEntry&, const Bytes&, const Bytes&);
        };
        const Case cases[] = {
            {"wrong CRC", [](RawEntry& e, const Bytes&, const Bytes&) { e.crc = crcOf(e.data) ^ 1; }},
            {"damaged deflate data", [](RawEntry& e, const Bytes&, const Bytes& bad) { e.payload = bad; }},
            {"no final block",
             [](RawEntry& e, const Bytes&, const Bytes&) { e.payload = deflateRaw(e.data, 9, false); }},
            {"larger than its record",
             [](RawEntry& e, const Bytes&, const Bytes&) {
                 e.uncompressed = static_cast<std::uint32_t>(e.data.size() - 1);
             }},
            {"smaller than its record",
             [](RawEntry& e, const Bytes&, const Bytes&) {
                 e.uncompressed = static_cast<std::uint32_t>(e.data.size() + 1);
             }},
            {"stored data with a wrong CRC",
             [](RawEntry& e, const Bytes&, const Bytes&) {
                 e.method = 0;
                 e.payload = e.data;
                 e.crc = crcOf(e.data) + 1;
             }},
            {"encrypted", [](RawEntry& e, const Bytes&, const Bytes&) { e.password = "secret"; }},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            ScratchDir dir;
            RawArchive a;
            a.entries.push_back(entry("e", data, [&](RawEntry& e) {
                e.payload = deflated;
                c.tweak(e, deflated, flipped);
            }));
            writeFile(dir.file("in.zip"), build(a));
            bool thrown = false;
            try {
                copyStored(dir.file("in.zip"), L"e", dir.file("out.zip"), chunk);
            } catch (const KVTIOException&) {
                thrown = true;
            } catch (const KVTInvalidPasswordException&) {
                thrown = true;
            }
            EXPECT_TRUE(thrown);
            // What was written of the copy reads as no good entry.
            bool good = false;
            try {
                good = unzipFile(dir.file("out.zip"), L"e") == data;
            } catch (const KVTException&) {
            }
            EXPECT_FALSE(good);
        }
    }
}

TEST(ZipCopy, ACopyOfAnotherLengthThanItsRecordFails) {
    ScratchDir dir;
    const Bytes data = text(1000);
    const Bytes deflated = deflateRaw(data);
    const zipCopiedData record{8, 0, crcOf(data), static_cast<std::uint32_t>(deflated.size()),
                               static_cast<std::uint32_t>(data.size())};
    zipArchive* z = zipOpenArchive(KVTStringFromNativeName(dir.file("short.zip")), nullptr, 0);
    ASSERT_EQ(zipOpenEntryCopied(z, KVTString(L"short"), record), ZipOk);
    ASSERT_EQ(zipWriteEntry(z, deflated.data(), deflated.size() - 1), ZipOk);
    EXPECT_EQ(zipCloseEntry(z), ZipIOError);
    ASSERT_EQ(zipOpenEntryCopied(z, KVTString(L"long"), record), ZipOk);
    ASSERT_EQ(zipWriteEntry(z, deflated.data(), deflated.size()), ZipOk);
    EXPECT_EQ(zipWriteEntry(z, "x", 1), ZipIOError);
    EXPECT_EQ(zipCloseEntry(z), ZipIOError);
    EXPECT_NE(zipCloseArchive(z, nullptr), ZipOk);

    z = zipOpenArchive(KVTStringFromNativeName(dir.file("other.zip")), nullptr, 0);
    EXPECT_EQ(zipOpenEntryCopied(z, KVTString(L"bad method"), zipCopiedData{5, 0, 0, 0, 0}), ZipBadParameter);
    ASSERT_EQ(zipOpenEntryCopied(z, KVTString(L"exact"), record), ZipOk);
    ASSERT_EQ(zipWriteEntry(z, deflated.data(), 10), ZipOk);
    ASSERT_EQ(zipWriteEntry(z, deflated.data() + 10, deflated.size() - 10), ZipOk);
    EXPECT_EQ(zipCloseEntry(z), ZipOk);
    EXPECT_EQ(zipCloseArchive(z, nullptr), ZipOk);
    EXPECT_EQ(unzipFile(dir.file("other.zip"), L"exact"), data);
}

TEST(ZipCopy, AnEntryIsReadInOneFormOnly) {
    ScratchDir dir;
    RawArchive a;
    a.entries.push_back(entry("e", text(5000)));
    writeFile(dir.file("in.zip"), build(a));
    KVTZipFileDescriptor in(KVTFile(dir.file("in.zip").c_str()), KVTZipFileDescriptor::UnzipMode);
    in.open();
    char buffer[100];
    {
        std::unique_ptr<KVTUnzippingInputStream> s(in.unzip(KVTString(L"e"), KVTString()));
        ASSERT_EQ(s->read(buffer, sizeof buffer), sizeof buffer);
        expectThrow<KVTIOException>([&] { s->readRaw(buffer, sizeof buffer); },
                                    L"Archived file is being read inflated");
    }
    {
        std::unique_ptr<KVTUnzippingInputStream> s(in.unzip(KVTString(L"e"), KVTString()));
        ASSERT_EQ(s->readRaw(buffer, sizeof buffer), sizeof buffer);
        expectThrow<KVTIOException>([&] { s->read(buffer, sizeof buffer); }, L"Archived file is being read as stored");
    }
}

TEST(ZipCopy, TheLayerTellsTheCrcOfAnEntryOnlyOnceReadWholeAndFoundRight) {
    enum Read { Inflated, InPart, Stored };
    struct Case {
        const char* what;
        int method;
        Read read;
        bool wrongCrc;
        bool told;
    };
    const Case cases[] = {
        {"inflated whole", 8, Inflated, false, true},  {"inflated in part", 8, InPart, false, false},
        {"as stored, whole", 8, Stored, false, true},   {"stored method, whole", 0, Inflated, false, true},
        {"stored method, as stored", 0, Stored, false, true}, {"wrong CRC, inflated", 8, Inflated, true, false},
        {"wrong CRC, as stored", 8, Stored, true, false},
    };
    const Bytes data = text(3000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RawArchive a;
        a.entries.push_back(entry("e", data, [&](RawEntry& e) {
            e.method = c.method;
            e.payload = c.method == 8 ? deflateRaw(data) : data;
            if (c.wrongCrc)
                e.crc = crcOf(data) ^ 1;
        }));
        MemoryInput input(build(a));
        tKVTOwnedBufferList index;
        unzArchive* z = unzLocal_OpenStream(&input, &index);
        ASSERT_NE(z, nullptr);
        ASSERT_EQ(unzLocateEntry(z, KVTString(L"e"), 1), ZipOk);
        ASSERT_EQ(unzOpenEntry(z, KVTString()), ZipOk);
        std::uint32_t crc = 0;
        EXPECT_FALSE(unzEntryVerifiedCrc(z, &crc)) << "nothing read yet";
        char buffer[700];
        long n = 0;
        do
            n = c.read == Stored ? unzReadEntryRaw(z, buffer, sizeof buffer) : unzReadEntry(z, buffer, sizeof buffer);
        while (c.read != InPart && n > 0 && (c.read != Stored || unzEntryRawRemaining(z) > 0));
        EXPECT_EQ(n < 0, c.wrongCrc);
        EXPECT_EQ(unzEntryVerifiedCrc(z, &crc), c.told);
        if (c.told) {
            EXPECT_EQ(crc, crcOf(data));
        }
        unzCloseEntry(z);
        EXPECT_FALSE(unzEntryVerifiedCrc(z, &crc)) << "no entry open";
        unzCloseArchive(z);
    }
}

TEST(ZipCopy, TheStreamTellsTheCrcOnlyOfAnEntryReadWholeAndFoundRight) {
    ScratchDir dir;
    const Bytes data = text(5000);
    RawArchive a;
    a.entries.push_back(entry("good", data));
    a.entries.push_back(entry("bad", data, [](RawEntry& e) { e.crc = crcOf(e.data) ^ 1; }));
    writeFile(dir.file("in.zip"), build(a));
    KVTZipFileDescriptor in(KVTFile(dir.file("in.zip").c_str()), KVTZipFileDescriptor::UnzipMode);
    in.open();
    {
        std::unique_ptr<KVTUnzippingInputStream> s(in.unzip(KVTString(L"good"), KVTString()));
        char buffer[1000];
        ASSERT_EQ(s->read(buffer, sizeof buffer), sizeof buffer);
        EXPECT_FALSE(s->verifiedCrc());
        EXPECT_EQ(readAll(*s).size(), data.size() - sizeof buffer);
        ASSERT_TRUE(s->verifiedCrc());
        EXPECT_EQ(*s->verifiedCrc(), crcOf(data));
        // Another entry opened: this one's answer is gone with it.
        std::unique_ptr<KVTUnzippingInputStream> other(in.unzip(KVTString(L"bad"), KVTString()));
        EXPECT_FALSE(s->verifiedCrc());
        EXPECT_THROW(readAll(*other), KVTIOException);
        EXPECT_FALSE(other->verifiedCrc());
    }
}
