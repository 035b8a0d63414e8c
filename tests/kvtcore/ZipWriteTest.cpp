/*
 * Writes zip archives through the descriptor and stream classes and through the plain zip calls,
 * then checks them byte by byte and by reading them back with the unzip side. Expected layouts are
 * worked out here from the zip format's fixed sizes: 30 bytes for a local header, 46 for a central
 * record, 22 for the end record, each plus its variable texts. Files go into a scratch folder per
 * test; the tests of the four gigabyte limits write to an in-memory target instead. An archive has
 * to be closed before its file is read, since closing writes the directory and the end record.
 */
#include "ZipTestSupport.h"

#include "kvtcore/File.h"
#include "kvtcore/String.h"
#include "kvtcore/zip/UnzippingInputStream.h"
#include "kvtcore/zip/ZipFileDescriptor.h"
#include "kvtcore/zip/ZippingOutputStream.h"
#include "kvtcore/zip/unzip.h"
#include "kvtcore/zip/zip.h"
#include "tests/support/FileSizeLimit.h"

#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

using namespace KVTCore;
using namespace ZipTestSupport;

namespace {

// Writes one entry in pieces of at most split bytes, so callers can vary where the write calls
// part the data; 2,500 bytes with the default split go out as 1000, 1000 and 500. Empty data makes
// no write call at all, which leaves an entry that is opened and closed only. With
// omitMakerExtraField left true an encrypted entry gets the standard keys.
void writeEntry(KVTZipFileDescriptor& d, const wchar_t* name, const Bytes& data, const wchar_t* password = L"",
                bool omitMakerExtraField = true, std::size_t split = 1000) {
    std::unique_ptr<KVTZippingOutputStream> s(d.zip(KVTString(name), KVTString(password), omitMakerExtraField));
    for (std::size_t at = 0; at < data.size(); at += split)
        EXPECT_EQ(s->write(data.data() + at, std::min(split, data.size() - at)), std::min(split, data.size() - at));
    // Closed here rather than by the destructor, because a close that fails throws, while the
    // destructor drops the failure without a word.
    s->close();
}

// Tests that compare whole files or header bytes pass this instead of a null information pointer,
// so the date field is the same in each run and in each archive compared.
zipFileInformation fixedTime() {
    zipFileInformation info;
    info.dosDate = 0x5A8C6B21;
    return info;
}

// A target that holds as many bytes as it starts at before what the writer
// gives it (a file of gigabytes without writing them), keeping only those.
class OffsetTarget : public KVTFileDescriptor {
public:
    // The base gets an empty KVTFile, as no file stands behind this target. The bytes are held by
    // a shared pointer so that a test can read them after zipCloseArchive without touching the
    // target, of which it keeps no pointer.
    OffsetTarget(std::uint64_t start, std::shared_ptr<Bytes> written)
        : KVTFileDescriptor(KVTFile()), _start(start), _written(std::move(written)) {}
    void open() override {}
    void close() override {}
    std::size_t size() override { return 0; }
    // Returns the position before the move, as the streams here do. The end counts the pretended
    // bytes too: with a start of 0xFFFFFFFE and 35 bytes kept it lies at 0xFFFFFFFE + 35. A
    // negative offset becomes a huge unsigned number, and the addition wraps round to the right
    // place.
    long seek(int origin, long offset) override {
        const std::uint64_t before = _at;
        const std::uint64_t base = origin == KVTSeekSet ? 0 : origin == KVTSeekCur ? _at : _start + _written->size();
        _at = base + static_cast<std::uint64_t>(offset);
        return static_cast<long>(before);
    }
    // Overwrites at the current position instead of appending, so a writer that seeks back to
    // patch a local header changes the kept bytes in place.
    std::size_t write(const void* buffer, std::size_t bytes) override {
        // Bytes below the start are not held, and the subtraction that follows would wrap for
        // them, so a write there fails the test loudly.
        if (_at < _start)
            throw KVTIOException(L"Before the kept bytes", "OffsetTarget::write", L"tests", __LINE__);
        const std::size_t at = static_cast<std::size_t>(_at - _start);
        // Grown first, because replace changes the length of the string when fewer than the given
        // count of bytes follow the position, and throws when the position is past the end.
        if (_written->size() < at + bytes)
            _written->resize(at + bytes);
        _written->replace(at, bytes, static_cast<const char*>(buffer), bytes);
        _at += bytes;
        return bytes;
    }
    void flush() override {}

private:
    std::uint64_t _start;
    // Starts right behind the pretended bytes. The initializer reads _start, so it has to stay
    // declared after it: members are initialized in the order of their declaration.
    std::uint64_t _at = _start;
    std::shared_ptr<Bytes> _written;
};

} // namespace

// The expected file is put together by hand from the format, so a change to any field, order or
// offset shows as a difference, even one that the reader would accept.
TEST(ZipWrite, ExactBytesOfAStoredEntryBehindThePackageHeader) {
    ScratchDir dir;
    const std::string path = dir.file("p.kvt");
    zipArchive* z = zipOpenPackage(KVTStringFromNativeName(path), 6, 20);
    ASSERT_NE(z, nullptr);
    const zipFileInformation info = fixedTime();
    // Method 0 with no password puts the five bytes into the file as they are, which lets the
    // expected text contain them directly.
    ASSERT_EQ(zipOpenEntry(z, KVTString(L"a.txt"), &info, nullptr, 0, nullptr, 0, KVTString(), 0, 0, KVTString()),
              ZipOk);
    ASSERT_EQ(zipWriteEntry(z, "hello", 5), ZipOk);
    ASSERT_EQ(zipCloseArchive(z, nullptr), ZipOk);

    // Little-endian fields as {width, value}.
    auto fields = [](std::initializer_list<std::pair<int, std::uint32_t>> list) {
        Bytes out;
        // Any width other than 2 is written as 32 bits, so the lists may hold only 2 and 4.
        for (const auto& [width, value] : list)
            width == 2 ? add16(out, value) : add32(out, value);
        return out;
    };
    const std::uint32_t crc = crcOf("hello");
    const std::uint32_t dos = 0x5A8C6B21;
    const Bytes local = fields({{4, 0x04034B50}, {2, 20}, {2, 0}, {2, 0}, {4, dos}, {4, crc}, {4, 5}, {4, 5}, {2, 5}, {2, 0}});
    // Made by 20, needed 20, ..., no extra or comment, disk 0, the file
    // information's attributes (0), then the absolute local header offset 12.
    const Bytes central = fields({{4, 0x02014B50}, {2, 20}, {2, 20}, {2, 0}, {2, 0}, {4, dos}, {4, crc}, {4, 5}, {4, 5},
                                  {2, 5}, {2, 0}, {2, 0}, {2, 0}, {2, 0}, {4, 0}, {4, 12}});
    Bytes expected = "(KVT V06.20)" + local + "a.txt" + "hello";
    const auto centralStart = static_cast<std::uint32_t>(expected.size());
    // The directory is 46 + 5 = 51 bytes long and starts at 12 + 30 + 5 + 5 = 52: package header,
    // local header, name, data. The offset counts the package header, as the local header offset
    // of 12 does.
    expected += central + "a.txt" + fields({{4, 0x06054B50}, {2, 0}, {2, 0}, {2, 1}, {2, 1}, {4, 51}, {4, centralStart}, {2, 0}});
    EXPECT_EQ(readFile(path), expected);

    // Twelve bytes lie ahead of the first entry, yet the reader reports none before the archive,
    // because the stored offsets are counted from the start of the file and already include them.
    MemoryInput input(expected);
    unzArchive* a = unzLocal_OpenStream(&input, nullptr);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(unzBytesBeforeArchive(a), 0u);
    unzCloseArchive(a);
    EXPECT_EQ(unzipFile(path, L"a.txt"), "hello");
}

TEST(ZipWrite, BrokenDownTimeAndHeaderFormat) {
    // The date is the high word and the time the low one. Seconds are held in steps of two (58
    // gives 29), the month comes in counted from zero (11 gives 12) and the year is counted from
    // 1980 (2026 gives 46).
    EXPECT_EQ(zipDosDate(58, 30, 13, 24, 11, 2026), ((24u + 32u * 12u + 512u * 46u) << 16) | (29u + 32u * 30u + 2048u * 13u));
    EXPECT_EQ(zipDosDate(0, 0, 0, 1, 0, 126), zipDosDate(0, 0, 0, 1, 0, 2026)); // years since 1900
    EXPECT_EQ(zipDosDate(0, 0, 0, 1, 0, 1980), (1u + 32u) << 16); // the first DOS year
    char header[12];
    ASSERT_TRUE(zipFormatPackageHeader(6, 1, header));
    // The header fills all twelve characters and leaves no room for a terminator, so the length
    // has to be given when the text is built.
    EXPECT_EQ(Bytes(header, 12), "(KVT V06.01)");
    // A version of 100 needs a third digit, which the two-digit field cannot take; it is refused
    // rather than cut or allowed to lengthen the header.
    EXPECT_FALSE(zipFormatPackageHeader(100, 0, header));
}

// Comments and passwords stop at 1,023 characters, names at 65,535 bytes. Overlong comments and
// passwords throw, overlong names return a code, and neither spoils the archive: the same handle
// goes on to write the three longest names and closes well.
TEST(ZipWrite, OverlongTextIsRefused) {
    // Wide and fixed-ASCII text alike: fixed-ASCII conversion cuts to the
    // buffer without a terminator, which must not pass as a shorter text.
    ScratchDir dir;
    const std::string path = dir.file("long.zip");
    zipArchive* z = zipOpenArchive(KVTStringFromNativeName(path), nullptr, 0);
    ASSERT_NE(z, nullptr);
    // BuildFixedASCIIString returns a bare pointer that the caller has to free, so it is wrapped
    // at once.
    auto fixed = [](std::size_t n, char c = 'a') {
        return std::unique_ptr<KVTString>(KVTString::BuildFixedASCIIString(Bytes(n, c).c_str()));
    };
    const auto fixedText = fixed(1024);
    const auto shortName = fixed(1);
    const KVTString none;
    // Holds references only, so the strings named in the cases have to outlive the loop; they are
    // locals of the test for that reason.
    struct Case {
        const char* what;
        const KVTString& name;
        const KVTString& comment;
        const KVTString& password;
    };
    for (const Case& c : {Case{"fixed comment", *shortName, *fixedText, none},
                          Case{"fixed password", *shortName, none, *fixedText}}) {
        EXPECT_THROW(zipOpenEntry(z, c.name, nullptr, nullptr, 0, nullptr, 0, c.comment, 8, 6, c.password),
                     KVTOverflowException)
            << c.what;
    }
    // A name is refused only past what a record's 16-bit length holds, in
    // bytes: 21,846 three-byte characters are fewer units but too many bytes.
    Bytes cjk;
    for (int i = 0; i < 21846; ++i)
        cjk += "\xe6\xbc\xa2";
    const KVTString wideTooLong(Bytes(65536, 'w').c_str());
    const KVTString cjkTooLong(cjk.c_str());
    const auto fixedTooLong = fixed(65536);
    // The cast gives all three pointers the same type, without which the braced list has no single
    // element type to deduce.
    for (const KVTString* name : {&wideTooLong, &cjkTooLong, static_cast<const KVTString*>(fixedTooLong.get())})
        EXPECT_EQ(zipOpenEntry(z, *name, nullptr, nullptr, 0, nullptr, 0, none, 8, 6, none), ZipNameTooLong);
    // The longest names and texts are written, and found again.
    const auto longestText = fixed(1023);
    const Bytes longestWide(65535, 'w');
    const auto longestFixed = fixed(65535, 'f');
    // 65,532 bytes are a multiple of three, so the cut falls between characters and not inside
    // one; the three letters then fill the length up to exactly 65,535.
    const Bytes cjkLongest = cjk.substr(0, 65535 - 3) + "xyz"; // 21,844 characters and three letters
    for (const KVTString& name : {KVTString(longestWide.c_str()), *longestFixed, KVTString(cjkLongest.c_str())}) {
        // No zipCloseEntry follows the write. Opening the next entry finishes the one that is
        // open, and closing the archive finishes the last.
        ASSERT_EQ(zipOpenEntry(z, name, nullptr, nullptr, 0, nullptr, 0, *longestText, 8, 6, *longestText), ZipOk);
        ASSERT_EQ(zipWriteEntry(z, "x", 1), ZipOk);
    }
    EXPECT_EQ(zipCloseArchive(z, nullptr), ZipOk);
    // Built as ordinary text, while the entries were written with a fixed-ASCII password: both
    // forms have to give the same keys.
    const KVTString password(Bytes(1023, 'a').c_str());
    for (const Bytes& name : {longestWide, Bytes(65535, 'f'), cjkLongest})
        EXPECT_EQ(unzipFile(path, KVTString(name.c_str()), password), "x") << name.size();
}

TEST(ZipWrite, FlagsPerLevelAndTheDataDescriptor) {
    ScratchDir dir;
    const Bytes data = text(70000);
    for (int level = 0; level <= 9; ++level) {
        for (bool encrypted : {false, true}) {
            const std::string path = dir.file("l" + std::to_string(level) + (encrypted ? "e" : ""));
            {
                // The descriptor lives in a block of its own and is closed there, so the file is
                // complete before it is read.
                KVTZipFileDescriptor d(KVTFile(path.c_str()), level);
                d.open();
                writeEntry(d, L"entry", data, encrypted ? L"pw" : L"");
                d.close();
            }
            const Bytes file = readFile(path);
            // Deflate's hint bits in the flags: 2 for levels 8 and 9, 4 for level 2, 6 for level
            // 1, and nothing for the others, level 0 among them.
            const std::uint32_t levelBits = (level >= 8) ? 2 : level == 2 ? 4 : level == 1 ? 6 : 0;
            // 9 is bit 0, the entry is encrypted, and bit 3, a data descriptor follows its data. A
            // level 1 entry with a password therefore has 6 | 9 = 15.
            const std::uint32_t flags = levelBits | (encrypted ? 9 : 0);
            EXPECT_EQ(at16(file, 6), flags) << level;
            // Level 0 keeps method 8 as well: its bytes go out as stored blocks inside a deflate
            // stream, not as a method 0 entry.
            EXPECT_EQ(at16(file, 8), 8u);
            const std::uint32_t compressed = at32(file, 18);
            // Local header patched to the final values.
            EXPECT_EQ(at32(file, 14), crcOf(data));
            EXPECT_EQ(at32(file, 22), data.size());
            const std::size_t dataStart = 30 + 5;
            // Counted back from the end of the file, which holds for one record with a five-letter
            // name, no extra field and no comment, and for an archive without a comment.
            const std::size_t central = file.size() - 22 - (46 + 5);
            EXPECT_EQ(at32(file, central), 0x02014B50u);
            EXPECT_EQ(at16(file, central + 8), flags);
            EXPECT_EQ(at32(file, central + 20), compressed);
            if (encrypted) {
                // The descriptor is 16 bytes long: signature, CRC, compressed size and size. It
                // has to end exactly where the directory begins, so its place also proves the
                // compressed size, which includes the 12-byte encryption header.
                const std::size_t descriptor = dataStart + compressed;
                EXPECT_EQ(descriptor + 16, central);
                EXPECT_EQ(at32(file, descriptor), 0x08074B50u);
                EXPECT_EQ(at32(file, descriptor + 4), crcOf(data));
                EXPECT_EQ(at32(file, descriptor + 8), compressed);
                EXPECT_EQ(at32(file, descriptor + 12), data.size());
            } else {
                EXPECT_EQ(dataStart + compressed, central);
            }
            // Level 0's stored blocks follow the output buffer; other levels
            // match a one-shot deflate, plus 12 header bytes when encrypted.
            if (level > 0) {
                // Holds only while deflateRaw uses the settings of the writer's deflater; write
                // calls of 1000 bytes must not change the compressed data.
                EXPECT_EQ(compressed, deflateRaw(data, level).size() + (encrypted ? 12 : 0)) << level;
            }
            EXPECT_EQ(unzipFile(path, L"entry", encrypted ? L"pw" : L""), data);
        }
    }
}

TEST(ZipWrite, EncryptionRoundTripsWithBothKeySetups) {
    ScratchDir dir;
    const std::string path = dir.file("e.zip");
    {
        // Three entries share one archive and password, yet differ in key setup and in the length
        // of the write calls, so the cipher state has to carry on across calls of 333 bytes and
        // start anew with each entry.
        KVTZipFileDescriptor d(KVTFile(path.c_str()), 9);
        d.open();
        // The name is written with a backslash and asked for with a slash below. The password has
        // a letter outside ASCII, so both sides must turn it into the same bytes.
        writeEntry(d, L"dir\\maker.bin", noise(50000), L"p\u00e4ss", false, 333);
        writeEntry(d, L"standard.xml", text(40000), L"p\u00e4ss", true, 16384);
        // No data at all: even so the entry has to open with the password and deliver nothing.
        writeEntry(d, L"empty.bin", Bytes(), L"p\u00e4ss", false);
        d.close();
    }
    EXPECT_EQ(unzipFile(path, L"dir/maker.bin", L"p\u00e4ss"), noise(50000));
    EXPECT_EQ(unzipFile(path, L"standard.xml", L"p\u00e4ss"), text(40000));
    EXPECT_EQ(unzipFile(path, L"empty.bin", L"p\u00e4ss"), "");
    expectThrow<KVTInvalidPasswordException>([&] { unzipFile(path, L"standard.xml", L"pass"); },
                                             L"Bad password provided");
    // The toolkit's extra field sits in the local header only.
    const Bytes file = readFile(path);
    // The first local header lies at offset 0, since this archive has no package header. Its extra
    // field length is at 28 and the field itself comes behind the 30 fixed bytes and the 13 of the
    // name.
    EXPECT_EQ(at16(file, 28), 4u);
    EXPECT_EQ(file.substr(30 + 13, 4), Bytes("KVT\x80", 4));
}

// Name length, content, password and time agree for both entries, so only the random part of the
// encryption header can make them differ. Were it the same, both entries would be encrypted with
// the same key stream.
TEST(ZipWrite, EntriesOfTheSameSecondGetDifferentHeaders) {
    ScratchDir dir;
    const std::string path = dir.file("same.zip");
    zipArchive* z = zipOpenArchive(KVTStringFromNativeName(path), nullptr, 0);
    const zipFileInformation info = fixedTime();
    for (const wchar_t* name : {L"a", L"b"}) {
        ASSERT_EQ(zipOpenEntry(z, KVTString(name), &info, nullptr, 0, nullptr, 0, KVTString(), 0, 0, KVTString(L"pw")),
                  ZipOk);
        ASSERT_EQ(zipWriteEntry(z, "same", 4), ZipOk);
    }
    ASSERT_EQ(zipCloseArchive(z, nullptr), ZipOk);
    const Bytes file = readFile(path);
    // 31 is the fixed local header and the one-letter name; with method 0 the four data bytes keep
    // their length, so the second entry begins at 63.
    const std::size_t second = 31 + 12 + 4 + 16; // first local header, header, data, descriptor
    EXPECT_EQ(file.substr(second, 4), Bytes("PK\x03\x04"));
    EXPECT_NE(file.substr(31, 12), file.substr(second + 31, 12));
    // Decrypted, the check bytes carry the DOS time.
    for (std::size_t at : {std::size_t{31}, second + 31}) {
        // Keys are set up anew for each header, because decrypting moves them on with each byte.
        KVTZipKeys keys;
        zipInitKeys("pw", keys);
        std::uint8_t header[12];
        std::memcpy(header, file.data() + at, 12);
        zipDecryptBuffer(header, 12, keys);
        // The low word of the fixed date, 0x6B21, stored low byte first. An entry with a data
        // descriptor is checked against its time, not its CRC, since the CRC is not known yet when
        // the header is written.
        EXPECT_EQ(header[10], 0x21);
        EXPECT_EQ(header[11], 0x6B);
    }
    EXPECT_EQ(unzipFile(path, L"b", L"pw"), "same");
}

TEST(ZipWrite, EmptyNamesAndEmptyArchives) {
    ScratchDir dir;
    {
        KVTZipFileDescriptor d(KVTFile(dir.file("n.zip").c_str()), 6);
        d.open();
        // An empty name is stored as "-", which is the name the reader is asked for.
        writeEntry(d, L"", "x");
        d.close();
    }
    EXPECT_EQ(unzipFile(dir.file("n.zip"), L"-"), "x");

    {
        KVTZipFileDescriptor d(KVTFile(dir.file("empty.zip").c_str()), 6);
        d.open();
    } // closed by the destructor
    Bytes end;
    add32(end, 0x06054B50);
    // An archive without entries is the end record alone: the signature and 18 zero bytes, 22 in
    // all, with counts, directory size, directory offset and comment length zero.
    end += Bytes(18, '\0');
    EXPECT_EQ(readFile(dir.file("empty.zip")), end);

    zipArchive* z = zipOpenPackage(KVTStringFromNativeName(dir.file("empty.kvt")), 6, 0);
    ASSERT_EQ(zipCloseArchive(z, nullptr), ZipOk);
    const Bytes package = readFile(dir.file("empty.kvt"));
    // The 12-byte package header and the 22-byte end record, with nothing between them.
    ASSERT_EQ(package.size(), 34u);
    EXPECT_EQ(package.substr(0, 12), "(KVT V06.00)");
    EXPECT_EQ(at32(package, 12 + 16), 12u); // the directory starts where the end record is
    // Both read back as archives without entries.
    for (const char* name : {"empty.zip", "empty.kvt"}) {
        KVTZipFileDescriptor d(KVTFile(dir.file(name).c_str()), KVTZipFileDescriptor::UnzipMode);
        d.open();
        // Asks for "-", the name that stands for an empty one, so a placeholder entry slipped into
        // an empty archive would be found.
        EXPECT_FALSE(d.locate(KVTString(L"-")));
    }
}

TEST(ZipWrite, LargeEntriesOverChunkBoundaries) {
    ScratchDir dir;
    const std::string path = dir.file("big.zip");
    // 49,157 bytes of noise and 81,917 of text make 131,074, which is 8 * 16384 + 2. The last
    // write therefore carries two bytes only, and the change from noise to text falls five bytes
    // into the fourth one.
    const Bytes mixed = noise(3 * 16384 + 5) + text(5 * 16384 - 3);
    zipArchive* z = zipOpenArchive(KVTStringFromNativeName(path), nullptr, 0);
    for (int method : {0, 8}) {
        ASSERT_EQ(zipOpenEntry(z, KVTString(method == 0 ? L"stored" : L"deflated"), nullptr, nullptr, 0, nullptr, 0,
                               KVTString(L"comment"), method, 6, KVTString()),
                  ZipOk);
        for (std::size_t at = 0; at < mixed.size(); at += 16384)
            ASSERT_EQ(zipWriteEntry(z, mixed.data() + at, std::min<std::size_t>(16384, mixed.size() - at)), ZipOk);
        ASSERT_EQ(zipCloseEntry(z), ZipOk);
    }
    // Only methods 0 and 8 are taken. The refused open leaves no entry open, so the write after it
    // is refused too, while the archive itself still closes well.
    EXPECT_EQ(zipOpenEntry(z, KVTString(L"x"), nullptr, nullptr, 0, nullptr, 0, KVTString(), 5, 6, KVTString()),
              ZipBadParameter);
    EXPECT_EQ(zipWriteEntry(z, "x", 1), ZipBadParameter);
    const KVTString comment(L"archive comment");
    ASSERT_EQ(zipCloseArchive(z, &comment), ZipOk);
    EXPECT_EQ(unzipFile(path, L"stored"), mixed);
    EXPECT_EQ(unzipFile(path, L"deflated"), mixed);
    // The comment is the last thing in an archive and "archive comment" has 15 letters, so it has
    // to be the end of the file.
    EXPECT_EQ(readFile(path).substr(readFile(path).size() - 15), "archive comment");
}

TEST(ZipWrite, LevelsTakenInTurnFrameTheirEntriesAlike) {
    // Level 0 frames stored blocks of at most 65,535 bytes, the last marked
    // final; other levels deflate as a fresh deflater does, whatever the
    // entries before them took.
    struct Case {
        int level;
        std::size_t size;
        std::size_t split;
    };
    // Level 0 sizes lie on both sides of the block limit: 0, 1, 65535, 65536, and 131070 for two
    // blocks exactly full. The 40,000 bytes at level 6 come three times with different splits and
    // after different neighbours, so anything left over from an earlier entry would show in the
    // compressed data.
    const Case cases[] = {{6, 40000, 1000}, {0, 0, 1},        {0, 1, 1},         {9, 30000, 7000},
                          {0, 65535, 4096}, {0, 65536, 65536}, {6, 0, 1},         {0, 200003, 50000},
                          {6, 40000, 333},  {1, 5000, 5000},  {0, 131070, 131070}, {6, 40000, 40000}};
    ScratchDir dir;
    const std::string path = dir.file("levels.zip");
    zipArchive* z = zipOpenArchive(KVTStringFromNativeName(path), nullptr, 0);
    ASSERT_NE(z, nullptr);
    std::vector<Bytes> data;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        data.push_back((i % 2 ? noise(c.size / 2) : text(c.size / 2)) + text(c.size - c.size / 2));
        const std::wstring name = L"e" + std::to_wstring(i);
        ASSERT_EQ(zipOpenEntry(z, KVTString(name.c_str()), nullptr, nullptr, 0, nullptr, 0, KVTString(), 8, c.level,
                               KVTString()),
                  ZipOk);
        for (std::size_t at = 0; at < c.size; at += c.split)
            ASSERT_EQ(zipWriteEntry(z, data.back().data() + at, std::min(c.split, c.size - at)), ZipOk);
        ASSERT_EQ(zipCloseEntry(z), ZipOk);
    }
    ASSERT_EQ(zipCloseArchive(z, nullptr), ZipOk);
    const Bytes file = readFile(path);
    std::size_t at = 0;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        ASSERT_EQ(at32(file, at), 0x04034B50u) << i;
        const std::uint32_t compressed = at32(file, at + 18);
        // The name and extra field lengths are taken from the local header, so the walk needs no
        // directory. It works because plain entries have no data descriptor: the next header
        // follows the compressed bytes directly.
        const std::size_t start = at + 30 + at16(file, at + 26) + at16(file, at + 28);
        EXPECT_EQ(at32(file, at + 14), crcOf(data[i])) << i;
        if (c.level == 0) {
            // Rounds up, and gives empty data one block, since a deflate stream needs a final one.
            // For 200,003 bytes that is 265,537 / 65,535 = 4 blocks, each with a five-byte header,
            // so 200,023 bytes compressed.
            const std::size_t blocks = std::max<std::size_t>(1, (c.size + 65534) / 65535);
            EXPECT_EQ(compressed, c.size + 5 * blocks) << i;
            for (std::size_t b = 0; b < blocks; ++b) {
                const std::size_t header = start + b * (65535 + 5);
                // Each block but the last is full; for 200,003 bytes the fourth holds 200,003 - 3
                // * 65,535 = 3,398.
                const std::size_t length = b + 1 < blocks ? 65535 : c.size - b * 65535;
                // A stored block's header is one byte, 1 for the final block and 0 before it, then
                // the length and the length with its bits inverted, 16 bits each.
                EXPECT_EQ(static_cast<unsigned char>(file[header]), b + 1 < blocks ? 0u : 1u) << i << " " << b;
                EXPECT_EQ(at16(file, header + 1), length) << i << " " << b;
                EXPECT_EQ(at16(file, header + 3), ~length & 0xFFFFu) << i << " " << b;
            }
        } else {
            EXPECT_EQ(Bytes(file.begin() + static_cast<std::ptrdiff_t>(start),
                            file.begin() + static_cast<std::ptrdiff_t>(start + compressed)),
                      deflateRaw(data[i], c.level))
                << i;
        }
        EXPECT_EQ(unzipFile(path, (L"e" + std::to_wstring(i)).c_str()), data[i]) << i;
        at = start + compressed;
    }
}

TEST(ZipWrite, RefusedLastBytesCloseTheirEntryFailed) {
    // Closed by the call whatever it answers: a refused one never leaves the
    // entry open for a later close to take as good and short.
    ScratchDir dir;
    const std::string path = dir.file("refused.zip");
    zipArchive* z = zipOpenArchive(KVTStringFromNativeName(path), nullptr, 0);
    ASSERT_NE(z, nullptr);
    ASSERT_EQ(zipOpenEntry(z, KVTString(L"e"), nullptr, nullptr, 0, nullptr, 0, KVTString(), 8, 0, KVTString()),
              ZipOk);
    ASSERT_EQ(zipWriteEntry(z, "abc", 3), ZipOk);
    // A null pointer with a length of 3 is refused before any data is taken, but the entry counts
    // as failed.
    EXPECT_EQ(zipWriteLastOfEntry(z, nullptr, 3), ZipBadParameter);
    EXPECT_EQ(zipCloseEntry(z), ZipBadParameter); // nothing open any more
    // One failed entry fails the whole archive: the close must not report success for a file with
    // a broken entry in it.
    EXPECT_NE(zipCloseArchive(z, nullptr), ZipOk);
}

TEST(ZipWrite, LastBytesGivenWithTheCloseMakeTheSameArchive) {
    // Written whole as the last bytes (a level 0 entry's going out from the
    // caller's), or written and closed apart, byte for byte the same file.
    struct Case {
        int level;
        std::size_t size;
        std::size_t before; // bytes written ahead of the last ones
        const wchar_t* password;
    };
    // The encrypted cases have to stay last, because only what lies before the first of them can
    // be compared byte for byte. Writing 131,070 bytes ahead fills two stored blocks exactly, and
    // writing 1,000 leaves a block begun that the last bytes must continue.
    const Case cases[] = {{0, 0, 0, L""},          {0, 1, 0, L""},          {0, 9600, 0, L""},
                          {0, 65535, 0, L""},      {0, 65536, 0, L""},      {0, 200003, 0, L""},
                          {0, 70000, 1000, L""},   {0, 200003, 131070, L""}, {6, 40000, 0, L""},
                          {6, 40000, 20000, L""},  {0, 30000, 0, L"secret"}, {9, 5000, 100, L"secret"}};
    ScratchDir dir;
    const zipFileInformation info = fixedTime();
    // Pieces: the last bytes cut at lengths that part them before, within and
    // across stored blocks, empty pieces among them.
    const auto piecesOf = [](const unsigned char* bytes, std::size_t length) {
        static constexpr std::size_t cuts[] = {0, 1, 777, 0, 65535, 3, 70000};
        std::vector<KVTBytePiece> pieces;
        for (std::size_t at = 0, i = 0; at < length || pieces.empty(); ++i) {
            const std::size_t n = std::min(cuts[i % std::size(cuts)], length - at);
            pieces.push_back({bytes + at, n});
            at += n;
        }
        return pieces;
    };
    for (const char* mode : {"apart", "whole", "pieces"}) {
        const bool whole = std::string_view(mode) == "whole", inPieces = std::string_view(mode) == "pieces";
        const std::string path = dir.file(std::string(mode) + ".zip");
        zipArchive* z = zipOpenArchive(KVTStringFromNativeName(path), nullptr, 0);
        ASSERT_NE(z, nullptr);
        for (std::size_t i = 0; i < std::size(cases); ++i) {
            const Case& c = cases[i];
            // Depends only on the case and its index, which also seeds the noise, so the reading
            // loop can build the same data again instead of keeping it.
            const Bytes data = (i % 2 ? noise(c.size / 2, static_cast<std::uint32_t>(i)) : text(c.size / 2)) +
                               text(c.size - c.size / 2);
            const std::wstring name = L"e" + std::to_wstring(i);
            ASSERT_EQ(zipOpenEntry(z, KVTString(name.c_str()), &info, nullptr, 0, nullptr, 0, KVTString(), 8,
                                   c.level, KVTString(c.password)),
                      ZipOk);
            // Most cases write zero bytes here, which has to be accepted and to leave the output
            // as it would be without the call.
            ASSERT_EQ(zipWriteEntry(z, data.data(), c.before), ZipOk);
            if (whole) {
                // This call closes the entry as well, so no zipCloseEntry follows it.
                ASSERT_EQ(zipWriteLastOfEntry(z, data.data() + c.before, c.size - c.before), ZipOk) << i;
            } else if (inPieces) {
                const auto pieces = piecesOf(reinterpret_cast<const unsigned char*>(data.data()) + c.before,
                                             c.size - c.before);
                ASSERT_EQ(zipWriteLastPiecesOfEntry(z, pieces.data(), pieces.size()), ZipOk) << i;
            } else {
                ASSERT_EQ(zipWriteEntry(z, data.data() + c.before, c.size - c.before), ZipOk);
                ASSERT_EQ(zipCloseEntry(z), ZipOk);
            }
        }
        ASSERT_EQ(zipCloseArchive(z, nullptr), ZipOk);
        for (std::size_t i = 0; i < std::size(cases); ++i) {
            const Case& c = cases[i];
            const Bytes data = (i % 2 ? noise(c.size / 2, static_cast<std::uint32_t>(i)) : text(c.size / 2)) +
                               text(c.size - c.size / 2);
            EXPECT_EQ(unzipFile(path, (L"e" + std::to_wstring(i)).c_str(), c.password), data) << i;
        }
    }
    // Encrypted entries begin with a random header: the plain ones compare.
    const Bytes apart = readFile(dir.file("apart.zip")), whole = readFile(dir.file("whole.zip")),
                pieces = readFile(dir.file("pieces.zip"));
    // The lengths can be compared for the whole file: a random encryption header changes the bytes
    // but is always 12 long.
    ASSERT_EQ(apart.size(), whole.size());
    ASSERT_EQ(apart.size(), pieces.size());
    // Holds the start of the central directory, read from the end record, which is the last 22
    // bytes as the archive has no comment. The loop walks the records from there and leaves the
    // first encrypted entry's header offset in plainEnd.
    const std::uint32_t firstEncrypted = at32(apart, apart.size() - 22 + 16); // the central directory
    std::size_t plainEnd = 0;
    // Stops at the first signature that is no central record, which is the end record's. Bit 0 of
    // the flags at 8 marks an encrypted entry, and its local header offset is at 42. Zero can mean
    // not found, as the entry at offset 0 is a plain one.
    for (std::size_t at = firstEncrypted; at + 46 <= apart.size() && at32(apart, at) == 0x02014B50u;
         at += centralRecordLength(apart, at))
        if ((at16(apart, at + 8) & 1) != 0 && plainEnd == 0)
            plainEnd = at32(apart, at + 42);
    ASSERT_GT(plainEnd, 0u);
    EXPECT_TRUE(std::equal(apart.begin(), apart.begin() + static_cast<std::ptrdiff_t>(plainEnd), whole.begin()));
    EXPECT_TRUE(std::equal(apart.begin(), apart.begin() + static_cast<std::ptrdiff_t>(plainEnd), pieces.begin()));
    // A stream's last bytes: the entry is closed, and the stream with it.
    {
        const std::string path = dir.file("stream.zip");
        KVTZipFileDescriptor d(KVTFile(path.c_str()), 0);
        d.open();
        std::unique_ptr<KVTZippingOutputStream> s(d.zip(KVTString(L"page"), KVTString(), true));
        const Bytes page = noise(9600);
        s->writeLast(page.data(), page.size());
        // The last bytes ended the entry, so a further write is an error, while the explicit close
        // after it has nothing left to do and must not throw.
        expectThrow<KVTIOException>([&] { s->write("x", 1); }, L"No file open for zipping");
        s->close();
        s.reset();
        d.close();
        EXPECT_EQ(unzipFile(path, L"page"), page);
    }
}

TEST(ZipWrite, StaleAndClosedStreams) {
    ScratchDir dir;
    KVTZipFileDescriptor d(KVTFile(dir.file("s.zip").c_str()), 6);
    expectThrow<KVTIOException>([&] { d.zip(KVTString(L"x"), KVTString(), true); }, L"No archive open for zipping");
    d.open();
    expectThrow<KVTIOException>([&] { d.open(); }, L"Zip archive already open for zipping");
    // An archive open for zipping cannot be read from; the mode is checked before the null buffer
    // matters.
    expectThrow<KVTIOException>([&] { d.read(nullptr, 0); }, L"No archive open for unzipping");
    std::unique_ptr<KVTZippingOutputStream> first(d.zip(KVTString(L"first"), KVTString(), true));
    first->write("one", 3);
    // Opening a second entry finishes the first one, and the first stream no longer has an entry
    // to write to. Its late write has to throw rather than land in the second entry.
    std::unique_ptr<KVTZippingOutputStream> second(d.zip(KVTString(L"second"), KVTString(), true));
    expectThrow<KVTIOException>([&] { first->write("late", 4); }, L"No file open for zipping");
    // Destroying the outdated stream must not close the entry that now belongs to the second one;
    // the write that follows would fail if it did.
    first.reset();
    second->write("two", 3);
    second.reset();
    d.close();
    EXPECT_EQ(unzipFile(dir.file("s.zip"), L"first"), "one");
    EXPECT_EQ(unzipFile(dir.file("s.zip"), L"second"), "two");

    // A stream without an archive reports the same errors as one whose archive or entry is closed,
    // instead of following the null pointer.
    KVTZippingOutputStream unattached(nullptr, 6);
    expectThrow<KVTIOException>([&] { unattached.open(KVTString(L"x"), KVTString(), true); },
                                L"No archive open for zipping");
    expectThrow<KVTIOException>([&] { unattached.write("x", 1); }, L"No file open for zipping");
}

TEST(ZipWrite, AFullDiskFailsTheWriteOrTheClose) {
    ScratchDir dir;
    const KVTFile full(dir.file("full.zip").c_str());
    // With a size limit of zero files can still be opened, but no byte written reaches them. It is
    // declared outside the blocks so that all four run under it.
    const KVTTest::FileSizeLimit noRoom(0);
    ASSERT_TRUE(noRoom.set());
    {
        // Too much for the buffers: the write itself fails.
        KVTZipFileDescriptor d(full, 0);
        d.open();
        std::unique_ptr<KVTZippingOutputStream> s(d.zip(KVTString(L"big"), KVTString(), true));
        const Bytes data = noise(200000);
        expectThrow<KVTIOException>([&] { s->write(data.data(), data.size()); }, L"Failed to deflate bytes");
        s.reset();
        // The failure is remembered: after the write has failed and the stream is gone, closing
        // the archive still reports it.
        expectThrow<KVTIOException>([&] { d.close(); }, L"Failed to complete zip archive");
    }
    {
        // Small enough to sit in the buffers until the entry closes.
        KVTZipFileDescriptor d(full, 0);
        d.open();
        std::unique_ptr<KVTZippingOutputStream> s(d.zip(KVTString(L"small"), KVTString(), true));
        const Bytes data = noise(10000);
        s->write(data.data(), data.size());
        // 10,000 bytes were accepted by the write without an error, so the close is the first
        // chance to report that they never reached the file.
        expectThrow<KVTIOException>([&] { s->close(); }, L"Failed to close file in archive");
        expectThrow<KVTIOException>([&] { d.close(); }, L"Failed to complete zip archive");
    }
    {
        // The entry's close fails inside the destructor, unreported; the
        // archive still fails.
        KVTZipFileDescriptor d(full, 0);
        d.open();
        std::unique_ptr<KVTZippingOutputStream> s(d.zip(KVTString(L"quiet"), KVTString(), true));
        const Bytes data = noise(10000);
        s->write(data.data(), data.size());
        s.reset();
        expectThrow<KVTIOException>([&] { d.close(); }, L"Failed to complete zip archive");
    }
    {
        // Destructors close quietly.
        KVTZipFileDescriptor d(full, 0);
        d.open();
        // Declared after the descriptor, so it is destroyed first: the entry is closed, then the
        // archive, and both fail. An exception leaving either destructor would end the test
        // program.
        std::unique_ptr<KVTZippingOutputStream> s(d.zip(KVTString(L"x"), KVTString(), true));
        s->write("x", 1);
    }
}

// The end record counts entries in 16 bits, so 65,535 is the most it can hold; one more would wrap
// the count to zero.
TEST(ZipWrite, TheEntryCountStopsAt65535) {
    ScratchDir dir;
    const std::string path = dir.file("many.zip");
    zipArchive* z = zipOpenArchive(KVTStringFromNativeName(path), nullptr, 0);
    const zipFileInformation info = fixedTime();
    for (unsigned i = 0; i < 65535; ++i) {
        const KVTString name(std::to_string(i).c_str());
        ASSERT_EQ(zipOpenEntry(z, name, &info, nullptr, 0, nullptr, 0, KVTString(), 0, 0, KVTString()), ZipOk);
    }
    EXPECT_EQ(zipOpenEntry(z, KVTString(L"one more"), &info, nullptr, 0, nullptr, 0, KVTString(), 0, 0, KVTString()),
              ZipTooManyEntries);
    // A stream put on the same archive turns the returned code into an overflow exception. Neither
    // refusal harms the archive, which then closes well.
    KVTZippingOutputStream s(z, 6);
    expectThrow<KVTOverflowException>([&] { s.open(KVTString(L"one more"), KVTString(), true); },
                                      L"Too many files in archive");
    ASSERT_EQ(zipCloseArchive(z, nullptr), ZipOk);
    MemoryInput input(readFile(path));
    tKVTOwnedBufferList index;
    unzArchive* a = unzLocal_OpenStream(&input, &index);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(unzEntryCount(a), 65535u);
    EXPECT_EQ(index.count(), 65535u);
    // Names run from 0, so this is the last entry, found at the far end of a full directory.
    EXPECT_EQ(unzLocateEntry(a, KVTString(L"65534"), 1), ZipOk);
    unzCloseArchive(a);
}

// The directory is written whole and in order however its records fall:
// small ones, one with an extra field larger than the first records fill,
// and enough behind it to pass a megabyte; each name stays refused.
TEST(ZipWrite, TheDirectoryComesWholeThroughRecordsOfEverySize) {
    ScratchDir dir;
    const std::string path = dir.file("records.zip");
    zipArchive* z = zipOpenArchive(KVTStringFromNativeName(path), nullptr, 0);
    ASSERT_NE(z, nullptr);
    const zipFileInformation info = fixedTime();
    // A well-formed extra field: id 0x1234 and length 0xEA60, which is 60,000, both low byte
    // first, then as many bytes. With its four-byte head it takes 60,004.
    const std::string bigExtra = std::string("\x34\x12\x60\xEA", 4) + std::string(60000, 'e');
    const KVTString comment(std::string(200, 'c').c_str());
    // Enough for the directory to pass a megabyte: 322,000 bytes of fixed fields, 68,890 of names,
    // 700,000 of comments on every second entry and the 60,004 of the large extra field make
    // 1,150,894.
    constexpr int Count = 7000;
    auto nameOf = [](int i) { return "entry-" + std::to_string(i); };
    for (int i = 0; i < Count; ++i) {
        const bool big = i == 3;
        // The large field is given as the second of the two extra fields, and the loop below finds
        // it in the central record.
        ASSERT_EQ(zipOpenEntry(z, KVTString(nameOf(i).c_str()), &info, nullptr, 0, big ? bigExtra.data() : nullptr,
                               big ? static_cast<std::uint16_t>(bigExtra.size()) : 0, i % 2 ? comment : KVTString(),
                               0, 0, KVTString()),
                  ZipOk)
            << i;
        ASSERT_EQ(zipCloseEntry(z), ZipOk);
    }
    // Names from before, at and right after the large record, then from the middle and the end,
    // all asked for while the directory is still being gathered.
    for (const int i : {0, 3, 4, Count / 2, Count - 1})
        EXPECT_EQ(zipOpenEntry(z, KVTString(nameOf(i).c_str()), &info, nullptr, 0, nullptr, 0, KVTString(), 0, 0,
                               KVTString()),
                  ZipDuplicateName)
            << i;
    ASSERT_EQ(zipCloseArchive(z, nullptr), ZipOk);
    const Bytes file = readFile(path);
    const std::size_t end = file.size() - 22;
    const std::size_t size = at32(file, end + 12);
    std::size_t record = at32(file, end + 16);
    EXPECT_GT(size, std::size_t{1} << 20);
    // No gap and no overlap: the directory has to end exactly where the end record begins.
    EXPECT_EQ(record + size, end);
    for (int i = 0; i < Count; ++i) {
        ASSERT_EQ(file.substr(record, 4), Bytes("PK\x01\x02")) << i;
        const std::size_t nameLength = at16(file, record + 28), extraLength = at16(file, record + 30);
        EXPECT_EQ(file.substr(record + 46, nameLength), Bytes(nameOf(i))) << i;
        EXPECT_EQ(extraLength, i == 3 ? bigExtra.size() : 0u) << i;
        if (i == 3) {
            EXPECT_EQ(file.substr(record + 46 + nameLength, extraLength), Bytes(bigExtra));
        }
        EXPECT_EQ(at16(file, record + 32), i % 2 ? 200u : 0u) << i;
        record += centralRecordLength(file, record);
    }
    EXPECT_EQ(record, end);
}

// The written names fill their blocks to the very end (16,352 names of 128
// bytes fill the blocks of 4 KB doubling to 1 MB exactly) and go on past
// 3 MB; each stays refused, and so does a name that normalizes to nothing
// once one did, written right behind a full block.
TEST(ZipWrite, WrittenNamesStayRefusedThroughFullNameBlocks) {
    ScratchDir dir;
    zipArchive* z = zipOpenArchive(KVTStringFromNativeName(dir.file("names.zip")), nullptr, 0);
    ASSERT_NE(z, nullptr);
    const zipFileInformation info = fixedTime();
    auto open = [&](const std::string& name) {
        return zipOpenEntry(z, KVTString(name.c_str()), &info, nullptr, 0, nullptr, 0, KVTString(), 0, 0,
                            KVTString());
    };
    // Pads each number to 128 bytes. The names stay distinct, since the digits end at the first n.
    auto nameOf = [](int i) {
        const std::string number = std::to_string(i);
        return number + std::string(128 - number.size(), 'n');
    };
    // A 4 KB block holds 32 names and a 1 MB block 8,192. The nine sizes from 4 KB to 1 MB hold 32
    // * 511 = 16,352, and those below 1 MB hold 32 * 255 = 8,160, which is the index of the first
    // name in the 1 MB block. Count times 128 is 3,154,432 bytes, just past 3 MB.
    constexpr int Filling = 16352, PerLargestBlock = 8192, Count = Filling + PerLargestBlock + 100;
    for (int i = 0; i < Filling; ++i)
        ASSERT_EQ(open(nameOf(i)), ZipOk) << i;
    // Asked for before any other name starts the next block.
    EXPECT_EQ(open("/"), ZipOk);
    // Backslashes, doubled slashes and the same slash again all normalize to nothing, so they
    // count as the name that was just written.
    for (const char* empty : {"\\", "//", "/"})
        EXPECT_EQ(open(empty), ZipDuplicateName) << empty;
    for (int i = Filling; i < Count; ++i)
        ASSERT_EQ(open(nameOf(i)), ZipOk) << i;
    // At the blocks' starts and ends: the first block's, the first 1 MB
    // block's, the next one's, the start of the last and the last name.
    for (const int i : {0, 31, 32 * 255, Filling - 1, Filling, Filling + PerLargestBlock - 1,
                        Filling + PerLargestBlock, Count - 1})
        EXPECT_EQ(open(nameOf(i)), ZipDuplicateName) << i;
    ASSERT_EQ(zipCloseArchive(z, nullptr), ZipOk);
}

// The end record holds the directory's start in 32 bits, all ones meaning
// zip64: a directory that would start there or past fails the close, and
// neither it nor the end record is written. (Its size past them would take
// 4 GB of records in memory.)
TEST(ZipWrite, TheDirectoryMustStartWithinFourGigabytes) {
    struct Row {
        const char* what;
        std::uint64_t directoryStart;
        int expected;
    };
    const Row rows[] = {
        {"at the last place the end record can hold", 0xFFFFFFFEu, ZipOk},
        {"where all ones would tell readers to look for zip64", 0xFFFFFFFFu, ZipIOError},
        {"past 32 bits", 0x100000000u, ZipIOError},
    };
    const Bytes data = "four";
    // A local header of 30 bytes, a one-letter name and four bytes of stored data: 35.
    const std::size_t entryBytes = 30 + 1 + data.size(); // stored, named "a"
    for (const Row& row : rows) {
        auto written = std::make_shared<Bytes>();
        // Places the entry so that the directory starts exactly at the row's value. The entry
        // itself begins 35 bytes lower, below the limit in each row, so only the close can fail.
        const std::uint64_t entryStart = row.directoryStart - entryBytes;
        zipArchive* z = zipOpenDescriptor(new OffsetTarget(entryStart, written), nullptr, 0);
        ASSERT_NE(z, nullptr) << row.what;
        const zipFileInformation info = fixedTime();
        ASSERT_EQ(zipOpenEntry(z, KVTString(L"a"), &info, nullptr, 0, nullptr, 0, KVTString(), 0, 0, KVTString()),
                  ZipOk)
            << row.what;
        ASSERT_EQ(zipWriteEntry(z, data.data(), data.size()), ZipOk) << row.what;
        ASSERT_EQ(zipCloseEntry(z), ZipOk) << row.what;
        EXPECT_EQ(zipCloseArchive(z, nullptr), row.expected) << row.what;
        if (row.expected != ZipOk) {
            // Only the entry is there: the close must find the start out of range before it writes
            // any of the directory.
            EXPECT_EQ(written->size(), entryBytes) << row.what;
            continue;
        }
        // 35 bytes of entry, a 47-byte record and the 22-byte end record: 104.
        ASSERT_EQ(written->size(), entryBytes + 46 + 1 + 22) << row.what;
        const std::size_t end = written->size() - 22;
        EXPECT_EQ(at32(*written, end), 0x06054B50u) << row.what;
        EXPECT_EQ(at32(*written, end + 12), 46u + 1u) << row.what;
        EXPECT_EQ(at32(*written, end + 16), row.directoryStart) << row.what;
        EXPECT_EQ(at32(*written, entryBytes + 42), entryStart) << row.what;
    }
}

// An entry's header offset is held in 32 bits too: one that would begin
// where all ones tell readers to look for zip64, or past, is refused.
TEST(ZipWrite, AnEntryMustBeginBelowAllOnes) {
    const std::pair<std::uint64_t, int> rows[] = {
        {0xFFFFFFFEu, ZipOk}, {0xFFFFFFFFu, ZipIOError}, {0x100000000u, ZipIOError}};
    for (const auto& [start, expected] : rows) {
        auto written = std::make_shared<Bytes>();
        zipArchive* z = zipOpenDescriptor(new OffsetTarget(start, written), nullptr, 0);
        ASSERT_NE(z, nullptr) << start;
        const zipFileInformation info = fixedTime();
        EXPECT_EQ(zipOpenEntry(z, KVTString(L"a"), &info, nullptr, 0, nullptr, 0, KVTString(), 0, 0, KVTString()),
                  expected)
            << start;
        // The result is not checked. Even the accepted entry takes 31 bytes, which moves the
        // directory's start from 0xFFFFFFFE past 32 bits, and that is a failure of the close,
        // tested above.
        zipCloseArchive(z, nullptr);
    }
}

// Each entry starts afresh after whatever came before it, and names stay
// refused however many were written since.
TEST(ZipWrite, EntriesAfterManyOthersAndAfterEncryptedOnes) {
    ScratchDir dir;
    const std::string path = dir.file("many.zip");
    zipArchive* z = zipOpenArchive(KVTStringFromNativeName(path), nullptr, 0);
    ASSERT_NE(z, nullptr);
    const zipFileInformation info = fixedTime();
    auto open = [&](const std::string& name, int method, int level, const wchar_t* password) {
        return zipOpenEntry(z, KVTString(name.c_str()), &info, nullptr, 0, nullptr, 0, KVTString(), method, level,
                            KVTString(password));
    };
    struct Kind {
        int method, level;
        const wchar_t* password;
    };
    // Plain and encrypted, deflated and stored entries follow one another, so keys, flags or
    // deflate state left from one kind would spoil the next.
    const Kind kinds[] = {{8, 6, L"pw"}, {8, 6, L""}, {8, 0, L""}, {0, 0, L""}, {8, 9, L"pw"}, {0, 0, L"pw"}};
    constexpr int Count = 3000;
    for (int i = 0; i < Count; ++i) {
        const Kind& k = kinds[i % std::size(kinds)];
        ASSERT_EQ(open("dir\\entry-" + std::to_string(i), k.method, k.level, k.password), ZipOk) << i;
        const std::string data = "data of " + std::to_string(i);
        ASSERT_EQ(zipWriteEntry(z, data.data(), data.size()), ZipOk);
        ASSERT_EQ(zipCloseEntry(z), ZipOk);
    }
    for (const int i : {0, 1, 17, Count / 2, Count - 1}) {
        // Both spellings are refused although the names were written with a backslash, and
        // whatever method, level and password come with them.
        EXPECT_EQ(open("dir/entry-" + std::to_string(i), 8, 6, L""), ZipDuplicateName) << i;
        EXPECT_EQ(open("dir\\entry-" + std::to_string(i), 0, 0, L""), ZipDuplicateName) << i;
    }
    EXPECT_EQ(open("dir/entry-" + std::to_string(Count), 8, 6, L""), ZipOk);
    ASSERT_EQ(zipWriteEntry(z, "last", 4), ZipOk);
    ASSERT_EQ(zipCloseArchive(z, nullptr), ZipOk);
    // 97 leaves 1 when divided by 6, so successive samples go through all six kinds in turn.
    for (int i = 0; i < Count; i += 97) {
        const Kind& k = kinds[i % std::size(kinds)];
        EXPECT_EQ(unzipFile(path, (L"dir/entry-" + std::to_wstring(i)).c_str(), k.password),
                  "data of " + std::to_string(i))
            << i;
    }
    EXPECT_EQ(unzipFile(path, (L"dir/entry-" + std::to_wstring(Count)).c_str()), "last");
    // The plain entry behind an encrypted one has no encryption flag, and
    // its data lies right behind its name, not behind an encryption header.
    const Bytes file = readFile(path);
    const std::size_t central = at32(file, file.size() - 22 + 16);
    // The second record in the directory belongs to entry 1, deflated without a password and
    // written right after the encrypted entry 0.
    const std::size_t firstRecord = central + centralRecordLength(file, central);
    const std::size_t second = at32(file, firstRecord + 42);
    ASSERT_EQ(file.substr(second, 4), Bytes("PK\x03\x04"));
    EXPECT_EQ(at16(file, 6) & 1u, 1u);
    EXPECT_EQ(at16(file, second + 6) & 1u, 0u);
    EXPECT_EQ(at32(file, second + 18), at32(file, firstRecord + 20)); // compressed size as the record says
    EXPECT_EQ(at32(file, second + 22), std::string("data of 1").size());
    const std::size_t secondRecord = firstRecord + centralRecordLength(file, firstRecord);
    ASSERT_EQ(at16(file, second + 6) & 8u, 0u); // no data descriptor behind it
    // Entry 2's header has to begin where entry 1's data ends. This fails if entry 1 was given a
    // stray encryption header or a descriptor that its sizes do not tell of.
    EXPECT_EQ(at32(file, secondRecord + 42),
              second + 30 + at16(file, second + 26) + at16(file, second + 28) + at32(file, second + 18));
}

// An entry after one whose last bytes came with its close, after an
// encrypted one, after one with a comment and extra fields: each local
// header carries the CRC and sizes its record has, and each record only
// what its own entry was given.
TEST(ZipWrite, EachEntryCarriesOnlyWhatItWasGiven) {
    ScratchDir dir;
    const std::string path = dir.file("kinds.zip");
    zipArchive* z = zipOpenArchive(KVTStringFromNativeName(path), nullptr, 0);
    ASSERT_NE(z, nullptr);
    const zipFileInformation info = fixedTime();
    // Id 0x1234 and length 2, low byte first, then the two bytes: six in all.
    const char extra[] = {'\x34', '\x12', 2, 0, 'x', 'y'};
    struct Step {
        const char* name;
        int level;
        const wchar_t* password;
        bool lastWithClose, commented;
    } const steps[] = {
        {"last-with-close", 0, L"", true, false}, {"stored-after", 0, L"", false, false},
        {"encrypted", 6, L"pw", false, false},    {"commented", 6, L"", false, true},
        {"plain", 6, L"", false, false},          {"encrypted-stored", 0, L"pw", true, false},
        {"plain-last", 9, L"", false, false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        ASSERT_EQ(zipOpenEntry(z, KVTString(step.name), &info, nullptr, 0, step.commented ? extra : nullptr,
                               step.commented ? sizeof extra : 0, KVTString(step.commented ? "a comment" : ""),
                               8, step.level, KVTString(step.password)),
                  ZipOk);
        const std::string data = std::string("the data of ") + step.name;
        if (step.lastWithClose) {
            ASSERT_EQ(zipWriteLastOfEntry(z, data.data(), data.size()), ZipOk);
        } else {
            ASSERT_EQ(zipWriteEntry(z, data.data(), data.size()), ZipOk);
            ASSERT_EQ(zipCloseEntry(z), ZipOk);
        }
    }
    ASSERT_EQ(zipCloseArchive(z, nullptr), ZipOk);
    const Bytes file = readFile(path);
    std::size_t record = at32(file, file.size() - 22 + 16);
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        ASSERT_EQ(file.substr(record, 4), Bytes("PK\x01\x02"));
        const std::size_t local = at32(file, record + 42);
        const std::uint16_t flags = at16(file, local + 6);
        EXPECT_EQ(flags & 1u, *step.password != 0 ? 1u : 0u);
        // Compared only where no data descriptor follows the data; those local headers are the
        // sole place besides the record that holds the CRC and sizes.
        if ((flags & 8u) == 0) {
            EXPECT_EQ(at32(file, local + 14), at32(file, record + 16)); // CRC
            EXPECT_EQ(at32(file, local + 18), at32(file, record + 20)); // compressed size
            EXPECT_EQ(at32(file, local + 22), at32(file, record + 24)); // size
        }
        // The record of "plain" would show the six extra bytes or the comment length of 9 here if
        // they had stayed from "commented" before it.
        EXPECT_EQ(at16(file, record + 30), step.commented ? sizeof extra : 0u);
        EXPECT_EQ(at16(file, record + 32), step.commented ? std::strlen("a comment") : 0u);
        // Widens the name letter by letter, which suits the ASCII names of the steps.
        EXPECT_EQ(unzipFile(path, std::wstring(step.name, step.name + std::strlen(step.name)).c_str(), step.password),
                  std::string("the data of ") + step.name);
        record += centralRecordLength(file, record);
    }
}
