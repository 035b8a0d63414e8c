#include "ZipTestSupport.h"

#include "kvtcore/File.h"
#include "kvtcore/String.h"
#include "kvtcore/zip/FailedEntry.h"
#include "kvtcore/zip/UnzippingInputStream.h"
#include "kvtcore/zip/ZipFileDescriptor.h"
#include "kvtcore/zip/unzip.h"

#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <string>
#include <sys/stat.h>

using namespace KVTCore;
using namespace ZipTestSupport;

namespace {

Bytes unzipEntry(KVTZipFileDescriptor& d, const KVTString& name, const wchar_t* password = L"") {
    std::unique_ptr<KVTUnzippingInputStream> s(d.unzip(name, KVTString(password)));
    return readAll(*s);
}

Bytes unzipEntry(KVTZipFileDescriptor& d, const wchar_t* name, const wchar_t* password = L"") {
    return unzipEntry(d, KVTString(name), password);
}

struct Opened {
    explicit Opened(const Bytes& archive) : input(archive), descriptor(&input) { descriptor.open(); }
    MemoryInput input;
    KVTZipFileDescriptor descriptor;
};

RawArchive sample() {
    RawArchive a;
    a.entries.push_back(entry("manifest.xml", text(5000)));
    a.entries.push_back(entry("sec\\descriptor.xml", "<d/>", [](RawEntry& e) { e.method = 0; }));
    a.entries.push_back(entry("/lead.bin", noise(40000)));
    return a;
}

} // namespace

TEST(ZipRead, HeaderAndBareArchivesReadAlike) {
    // Absolute offsets behind the header (0 bytes before the archive),
    // offsets counted after it (12), and no header at all.
    for (const auto& [prefix, after, before] :
         {std::tuple{Bytes("(KVT V06.20)"), false, 0u}, {Bytes("(KVT V06.20)"), true, 12u}, {Bytes(), false, 0u}}) {
        RawArchive a = sample();
        a.prefix = prefix;
        a.offsetsAfterPrefix = after;
        MemoryInput input(build(a));
        tKVTOwnedBufferList index;
        unzArchive* z = unzLocal_OpenStream(&input, &index);
        ASSERT_NE(z, nullptr);
        EXPECT_EQ(unzBytesBeforeArchive(z), before);
        EXPECT_EQ(listNames(z), (std::vector<std::string>{"manifest.xml", "sec\\descriptor.xml", "/lead.bin"}));
        EXPECT_EQ(index.count(), 3u);
        unzCloseArchive(z);

        Opened o(build(a));
        EXPECT_EQ(unzipEntry(o.descriptor, L"manifest.xml"), text(5000));
        EXPECT_EQ(unzipEntry(o.descriptor, L"sec\\descriptor.xml"), "<d/>");
        EXPECT_EQ(unzipEntry(o.descriptor, L"lead.bin"), noise(40000));
    }
}

// Of the end records near the end of a file, the one read is that of the
// archive beginning at the start or after the package header, also where
// another archive follows it, or its comment is cut; an archive behind
// bytes of another kind is read by the end record that ends the file.
TEST(ZipRead, TheFilesOwnArchiveIsRead) {
    RawArchive a = sample();
    a.prefix = "(KVT V06.00)";
    const Bytes own = build(a);
    const std::uint64_t ownEnd = own.size() - KVTZipFormat::EndRecordBytes;
    RawArchive other;
    other.entries.push_back(entry("other.bin", "other"));
    RawArchive commented = a;
    commented.comment = "a comment";
    const Bytes withComment = build(commented);
    RawArchive behind = sample();
    behind.prefix = Bytes(100, 's');
    behind.offsetsAfterPrefix = true;
    const Bytes stub = build(behind);
    const std::vector<std::string> names = {"manifest.xml", "sec\\descriptor.xml", "/lead.bin"};
    const std::vector<std::string> reversed(names.rbegin(), names.rend());
    // Its first entry listed by no record.
    RawArchive orphaned = a;
    orphaned.entries.front().noRecord = true;
    const Bytes orphan = build(orphaned);
    const std::vector<std::string> listedOfOrphan(names.begin() + 1, names.end());
    const struct {
        const char* label;
        Bytes bytes;
        std::uint64_t end;
        const std::vector<std::string>& listed;
    } cases[] = {
        {"an archive after it", own + build(other), ownEnd, names},
        {"an empty archive after it", own + build(RawArchive{}), ownEnd, names},
        {"the package again after it", own + own, ownEnd, names},
        // Its first record names another entry than the first.
        {"its directory in another order, an archive after it", reversedDirectory(own) + build(other), ownEnd,
         reversed},
        {"its comment cut", withComment.substr(0, withComment.size() - 4), ownEnd, names},
        {"behind other bytes", stub, stub.size() - KVTZipFormat::EndRecordBytes, names},
        // Bytes after its end record do not change what is read.
        {"its first entry listed by no record", orphan, orphan.size() - KVTZipFormat::EndRecordBytes,
         listedOfOrphan},
        {"its first entry listed by no record, zeros after it", orphan + Bytes(100, '\0'),
         orphan.size() - KVTZipFormat::EndRecordBytes, listedOfOrphan},
    };
    for (const auto& c : cases) {
        MemoryInput input(c.bytes);
        unzArchive* z = unzLocal_OpenStream(&input, nullptr);
        ASSERT_NE(z, nullptr) << c.label;
        EXPECT_EQ(unzEndRecordPosition(z), c.end) << c.label;
        EXPECT_EQ(listNames(z), c.listed) << c.label;
        unzCloseArchive(z);
    }
}

// End records that all name one long run of directory records, each with
// a comment reaching the file's end, do not have the run walked for each
// of them: the search reads a few times the file's bytes, no more, and
// walks the run whole (to tell whether it is cut short) in reads of many
// records.
namespace {

// The central record of a stored, empty entry whose local header is at
// `header`, with `comment` bytes of comment.
Bytes emptyEntryRecord(const std::string& name, std::uint32_t header, std::uint16_t comment = 0) {
    Bytes r;
    add32(r, 0x02014B50);
    add16(r, 20);
    add16(r, 20);
    r += Bytes(20, '\0'); // flags, method, time, CRC and sizes
    add16(r, static_cast<std::uint32_t>(name.size()));
    add16(r, 0);
    add16(r, comment);
    add16(r, 0);
    add16(r, 0);
    add32(r, 0x20);
    add32(r, header);
    return r + name + Bytes(comment, ' ');
}

// Two local headers, `records` central records each naming the second,
// and a tail of end records, each naming all the records before it as its
// directory and each with a comment reaching the end of the file.
Bytes endRecordRun(int records) {
    const auto localHeader = [] {
        Bytes h;
        add32(h, 0x04034B50);
        add16(h, 20);
        h += Bytes(24, '\0');
        return h;
    };
    Bytes file = localHeader() + localHeader();
    const std::uint32_t directory = static_cast<std::uint32_t>(file.size());
    const Bytes record = emptyEntryRecord("", 30);
    for (int i = 0; i < records; ++i)
        file += record;
    const std::size_t ends = 65000 / KVTZipFormat::EndRecordBytes;
    const std::size_t size = file.size() + ends * KVTZipFormat::EndRecordBytes;
    for (std::size_t k = 0; k < ends; ++k) {
        const std::size_t at = file.size();
        add32(file, 0x06054B50);
        add32(file, 0);
        add16(file, 1);
        add16(file, 1);
        add32(file, static_cast<std::uint32_t>(at - directory));
        add32(file, directory);
        add16(file, static_cast<std::uint32_t>(size - at - KVTZipFormat::EndRecordBytes));
    }
    return file;
}

} // namespace

TEST(ZipRead, TheEndRecordSearchReadsAsMuchAsTheFileBacks) {
    const Bytes file = endRecordRun(20000);
    const std::size_t size = file.size();
    const std::size_t ends = 65000 / KVTZipFormat::EndRecordBytes;
    ASSERT_LT(size, 1u << 20);
    MemoryInput input(file);
    EXPECT_EQ(unzFindEndRecord(&input), static_cast<std::int64_t>(size - KVTZipFormat::EndRecordBytes));
    EXPECT_LE(input.delivered(), 4 * size);
    // A few reads for each end record, and blocks of the run.
    EXPECT_LE(input.reads(), 4 * ends + size / 4096);
}

namespace {

// The bytes this process has read through system calls so far.
std::uint64_t bytesRead() {
    std::FILE* f = std::fopen("/proc/self/io", "r");
    if (f == nullptr)
        return 0;
    unsigned long long rchar = 0;
    const int matched = std::fscanf(f, "rchar: %llu", &rchar);
    std::fclose(f);
    return matched == 1 ? rchar : 0;
}

} // namespace

TEST(ZipRead, TheEndRecordSearchOfAFileReadsAsMuchAsItBacks) {
    // Each end record's few scattered reads outside the tail must not each
    // read a block ahead from the file.
    const Bytes file = endRecordRun(2000);
    ScratchDir scratch;
    const std::string path = scratch.file("run.zip");
    writeFile(path, file);
    const std::uint64_t before = bytesRead();
    ASSERT_GT(before, 0u);
    try {
        unzCloseArchive(unzLocal_OpenFile(KVTString(path.c_str()), nullptr));
    } catch (const KVTException&) {
        // Whether the run opens is not what is counted.
    }
    const std::uint64_t read = bytesRead() - before;
    EXPECT_GE(read, file.size());
    EXPECT_LE(read, 8 * file.size());
}

namespace {

// A source of `size` bytes, zero but for the runs placed in it: an archive
// whose offsets reach past 4 GiB without a file of that size.
class SparseInput : public KVTInputStream {
public:
    explicit SparseInput(std::uint64_t size) : _size(size) {}
    void place(std::uint64_t at, const Bytes& run) { _runs.emplace_back(at, run); }
    std::size_t available() override { return static_cast<std::size_t>(_size - _position); }
    std::size_t read(void* buffer, std::size_t bytes) override {
        const std::uint64_t n = std::min<std::uint64_t>(bytes, _size - _position);
        auto* out = static_cast<char*>(buffer);
        std::memset(out, 0, static_cast<std::size_t>(n));
        for (const auto& [at, run] : _runs) {
            const std::uint64_t from = std::max(at, _position), to = std::min(at + run.size(), _position + n);
            if (from < to)
                std::memcpy(out + (from - _position), run.data() + (from - at), static_cast<std::size_t>(to - from));
        }
        _position += n;
        return static_cast<std::size_t>(n);
    }
    long seek(int origin, long offset) override {
        const long previous = static_cast<long>(_position);
        const long base = origin == KVTSeekSet ? 0 : origin == KVTSeekCur ? previous : static_cast<long>(_size);
        _position = static_cast<std::uint64_t>(std::clamp<long>(base + offset, 0, static_cast<long>(_size)));
        return previous;
    }

private:
    std::uint64_t _size, _position = 0;
    std::vector<std::pair<std::uint64_t, Bytes>> _runs;
};

} // namespace

// A directory whose one record ends at or past the offsets' 32 bits: the
// next offset, wrapped, would name the file's start, where records of no
// directory lie (more than the directory's bytes could hold, or a few right
// at offset 0, which a bound one byte too loose would take).
TEST(ZipRead, TheWalkOfADirectoryPast32BitOffsetsStopsAtItsEnd) {
    constexpr std::uint64_t FourGiB = std::uint64_t{1} << 32;
    constexpr std::uint64_t Directory = FourGiB - 100;
    constexpr std::uint32_t DirectoryBytes = 4000;
    constexpr int ManyStrays = 100;
    static_assert(ManyStrays > int{DirectoryBytes / KVTZipFormat::CentralHeaderBytes});
    struct Layout {
        const char* what;
        int strays;
        // Where the record's end, wrapped, falls and the strays lie.
        std::uint32_t wrapped;
        // The local header the record names.
        std::uint32_t header;
    };
    const Layout layouts[] = {
        {"ending past 4 GiB, more strays than the directory holds", ManyStrays, 1024, 0},
        {"ending right at 4 GiB, strays at offset 0", 3, 0, 200},
    };
    const auto archive = [&](const Layout& l, std::uint16_t count) {
        auto input = std::make_unique<SparseInput>(Directory + DirectoryBytes + KVTZipFormat::EndRecordBytes);
        Bytes header;
        add32(header, 0x04034B50);
        input->place(l.header, header + Bytes(26, '\0'));
        Bytes strays;
        for (int k = 0; k < l.strays; ++k)
            strays += emptyEntryRecord("s" + std::to_string(k), static_cast<std::uint32_t>(10000 + 100 * k));
        input->place(l.wrapped, strays);
        // Its length takes the next offset to 4 GiB and wrapped.
        const auto comment =
            static_cast<std::uint16_t>(FourGiB + l.wrapped - Directory - KVTZipFormat::CentralHeaderBytes - 1);
        input->place(Directory, emptyEntryRecord("a", l.header, comment));
        Bytes end;
        add32(end, 0x06054B50);
        add32(end, 0);
        add16(end, count);
        add16(end, count);
        add32(end, DirectoryBytes);
        add32(end, static_cast<std::uint32_t>(Directory));
        add16(end, 0);
        input->place(Directory + DirectoryBytes, end);
        return input;
    };
    for (const Layout& l : layouts) {
        SCOPED_TRACE(l.what);
        // Counted as its own, it opens with it alone; counted with the
        // strays, the count tells other records than the directory holds.
        for (const bool own : {true, false}) {
            SCOPED_TRACE(own ? "counted as its own" : "counted with the strays");
            const auto input = archive(l, static_cast<std::uint16_t>(own ? 1 : 1 + l.strays));
            tKVTOwnedBufferList index;
            if (own) {
                try {
                    std::unique_ptr<unzArchive, int (*)(unzArchive*)> a(unzLocal_OpenStream(input.get(), &index),
                                                                        &unzCloseArchive);
                    ASSERT_NE(a, nullptr);
                    EXPECT_EQ(listNames(a.get()), std::vector<std::string>{"a"});
                } catch (const KVTException& e) {
                    ADD_FAILURE() << "refused: " << KVTTest::Narrow(e.message());
                }
            } else {
                expectThrow<KVTInvalidTypeException>(
                    [&] { unzCloseArchive(unzLocal_OpenStream(input.get(), &index)); }, L"Bad zip file");
            }
        }
    }
}

TEST(ZipRead, LookupsNormalizeSeparatorsButKeepCase) {
    Opened o(build(sample()));
    for (const wchar_t* name : {L"sec\\descriptor.xml", L"sec/descriptor.xml", L"/sec/descriptor.xml",
                                L"\\\\sec\\descriptor.xml"})
        EXPECT_TRUE(o.descriptor.locate(KVTString(name))) << name;
    EXPECT_TRUE(o.descriptor.locate(KVTString(L"lead.bin")));
    EXPECT_FALSE(o.descriptor.locate(KVTString(L"MANIFEST.XML")));
    expectThrow<KVTIOException>([&] { o.descriptor.unzip(KVTString(L"Manifest.xml"), KVTString()); },
                                L"File not found in archive");

    // The layer folds ASCII case on request, through its fallback scan.
    MemoryInput input(build(sample()));
    tKVTOwnedBufferList index;
    unzArchive* z = unzLocal_OpenStream(&input, &index);
    EXPECT_EQ(unzLocateEntry(z, KVTString(L"MANIFEST.XML"), 1), ZipEndOfList);
    EXPECT_EQ(unzLocateEntry(z, KVTString(L"MANIFEST.XML"), 0), ZipOk);
    char name[64];
    unzEntryInfo(z, nullptr, name, sizeof name, nullptr, 0, nullptr, 0);
    EXPECT_STREQ(name, "manifest.xml");
    unzCloseArchive(z);
}

// A wide name finds its entry alike whether it is ASCII or not, with any
// separators; a name that only looks alike does not.
TEST(ZipRead, WideNamesFindTheirUTF8Entries) {
    RawArchive a = sample();
    a.entries.push_back(entry("r\xC3\xA9sum\xC3\xA9\\a.xml", "accented"));
    a.entries.push_back(entry("plain\\a.xml", "plain"));
    Opened o(build(a));
    const struct {
        const wchar_t* name;
        const char* found; // null: not found
    } cases[] = {
        {L"r\u00e9sum\u00e9\\a.xml", "accented"}, {L"/r\u00e9sum\u00e9/a.xml", "accented"},
        {L"\\/r\u00e9sum\u00e9/a.xml", "accented"}, {L"resume/a.xml", nullptr},
        {L"plain/a.xml", "plain"}, {L"//plain\\a.xml", "plain"}, {L"plain/a.xm", nullptr},
        {L"plain/a.xml\u00e9", nullptr}, {L"Plain/a.xml", nullptr}, {L"/", nullptr},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(o.descriptor.locate(KVTString(c.name)), c.found != nullptr) << KVTStringToUTF8(KVTString(c.name));
        if (c.found) {
            EXPECT_EQ(unzipEntry(o.descriptor, c.name), c.found);
        }
    }
    // A fixed ASCII string, which has no wide units, is looked up as well.
    const std::unique_ptr<KVTString> fixed(KVTString::BuildFixedASCIIString("plain/a.xml"));
    EXPECT_TRUE(o.descriptor.locate(*fixed));
}

TEST(ZipRead, IndexIsReusedAndCheckedAgainstTheArchive) {
    tKVTOwnedBufferList index;
    {
        MemoryInput input(build(sample()));
        unzCloseArchive(unzLocal_OpenStream(&input, &index));
    }
    ASSERT_TRUE(index.built());
    // Another archive with the same index: the stale records are not trusted.
    RawArchive other;
    other.entries.push_back(entry("zz", "1"));
    other.entries.push_back(entry("manifest.xml", "other"));
    MemoryInput input(build(other));
    KVTZipFileDescriptor d(&input);
    d.openIndexed(index);
    EXPECT_EQ(unzipEntry(d, L"manifest.xml"), "other");
    EXPECT_EQ(index.count(), 2u);
}

// An index built from a file serves every later open of that file while it
// is unchanged, and is built again once the file changes, in place too.
TEST(ZipRead, AnIndexOfAFileFollowsTheFile) {
    ScratchDir folder;
    const std::string path = folder.file("a.zip");
    auto put = [&](const Bytes& bytes) { writeFile(path, bytes); };
    RawArchive first, second;
    first.entries.push_back(entry("manifest.xml", "first"));
    second.entries.push_back(entry("manifest.xml", "other"));
    put(build(first));
    tKVTOwnedBufferList index;
    for (int open = 0; open < 2; ++open) {
        KVTZipFileDescriptor d(KVTFile(path.c_str()), KVTZipFileDescriptor::UnzipMode);
        d.openIndexed(index);
        EXPECT_EQ(unzipEntry(d, L"manifest.xml"), "first");
        EXPECT_TRUE(index.origin().fromFile);
    }
    // Rewritten in place with the same layout; its times say so.
    put(build(second));
    const struct timespec times[2] = {{0, UTIME_OMIT}, {12345, 678}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    KVTZipFileDescriptor d(KVTFile(path.c_str()), KVTZipFileDescriptor::UnzipMode);
    d.openIndexed(index);
    EXPECT_EQ(unzipEntry(d, L"manifest.xml"), "other");
    d.close();
}

// An index taken over serves its new owner's opens of the unchanged file
// with the directory read before, and is still checked against the file:
// rewritten, it is built again. The list it came from is empty and builds
// its own.
TEST(ZipRead, AnIndexTakenOverServesTheSameFileAndFollowsIt) {
    ScratchDir folder;
    const std::string path = folder.file("a.zip");
    RawArchive first, second;
    first.entries.push_back(entry("manifest.xml", "first"));
    second.entries.push_back(entry("manifest.xml", "other"));
    writeFile(path, build(first));
    tKVTOwnedBufferList read, taken;
    {
        KVTZipFileDescriptor d(KVTFile(path.c_str()), KVTZipFileDescriptor::UnzipMode);
        d.openIndexed(read);
    }
    ASSERT_TRUE(read.built());
    const std::uint8_t* const directory = read.central().get();
    taken.takeOver(read);
    EXPECT_FALSE(read.built());
    EXPECT_EQ(read.count(), 0u);
    EXPECT_EQ(read.central(), nullptr);
    ASSERT_TRUE(taken.built());
    {
        KVTZipFileDescriptor d(KVTFile(path.c_str()), KVTZipFileDescriptor::UnzipMode);
        d.openIndexed(taken);
        EXPECT_EQ(unzipEntry(d, L"manifest.xml"), "first");
    }
    EXPECT_EQ(taken.central().get(), directory) << "the directory was read again";
    writeFile(path, build(second));
    const struct timespec times[2] = {{0, UTIME_OMIT}, {12345, 678}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    for (tKVTOwnedBufferList* index : {&taken, &read}) {
        KVTZipFileDescriptor d(KVTFile(path.c_str()), KVTZipFileDescriptor::UnzipMode);
        d.openIndexed(*index);
        EXPECT_EQ(unzipEntry(d, L"manifest.xml"), "other");
        EXPECT_TRUE(index->built());
    }
}

// A handle keeps the directory it read: another open that builds the shared
// index afresh for a changed file leaves it reading its own records.
TEST(ZipRead, AHandleKeepsItsDirectoryWhenTheIndexIsRebuilt) {
    ScratchDir folder;
    const std::string path = folder.file("a.zip");
    RawArchive first, second;
    first.entries.push_back(entry("manifest.xml", "first"));
    for (int i = 0; i < 40; ++i)
        second.entries.push_back(entry("entry" + std::to_string(i), text(100 + i)));
    writeFile(path, build(first));
    tKVTOwnedBufferList index;
    KVTZipFileDescriptor early(KVTFile(path.c_str()), KVTZipFileDescriptor::UnzipMode);
    early.openIndexed(index);
    std::unique_ptr<KVTUnzippingInputStream> open(early.unzip(KVTString(L"manifest.xml"), KVTString()));
    {
        // Replaced under another name, so the early handle's file stays.
        const std::string other = folder.file("b.zip");
        writeFile(other, build(second));
        ASSERT_EQ(std::rename(other.c_str(), path.c_str()), 0);
    }
    KVTZipFileDescriptor late(KVTFile(path.c_str()), KVTZipFileDescriptor::UnzipMode);
    late.openIndexed(index);
    EXPECT_EQ(unzipEntry(late, L"entry39"), text(139));
    EXPECT_EQ(readAll(*open), "first");
    // The other file's record of a name does not pass for the early
    // handle's: its own directory, still held, says there is none.
    EXPECT_FALSE(early.locate(KVTString(L"entry39")));
}

// Small plain entries are read with their local header; whatever the local
// extra field and the size, the bytes are the entry's, from a file or from
// memory.
TEST(ZipRead, EntriesReadWithTheirHeaderAreTheEntry) {
    ScratchDir folder;
    RawArchive a;
    std::vector<std::pair<std::string, Bytes>> expected;
    int n = 0;
    for (int method : {0, 8})
        for (const Bytes& extra : {Bytes(), Bytes("KVT\x80", 4), Bytes(9, 'e'), Bytes(6000, 'x')})
            for (std::size_t size : {std::size_t{0}, std::size_t{3}, std::size_t{4096}, std::size_t{5000}}) {
                const std::string name = "e" + std::to_string(n++);
                const Bytes data = noise(size, static_cast<std::uint32_t>(n));
                a.entries.push_back(entry(name, data, [&](RawEntry& e) {
                    e.method = method;
                    e.localExtra = extra;
                }));
                expected.emplace_back(name, data);
            }
    const Bytes archive = build(a);
    const std::string path = folder.file("small.zip");
    writeFile(path, archive);
    KVTZipFileDescriptor fromFile(KVTFile(path.c_str()), KVTZipFileDescriptor::UnzipMode);
    fromFile.open();
    Opened fromMemory(archive);
    for (KVTZipFileDescriptor* d : {&fromFile, &fromMemory.descriptor})
        for (const auto& [name, data] : expected)
            for (std::size_t chunk : {std::size_t{1}, std::size_t{65536}}) {
                std::unique_ptr<KVTUnzippingInputStream> s(d->unzip(KVTString(name.c_str()), KVTString()));
                EXPECT_EQ(readAll(*s, chunk), data) << name;
            }
}

TEST(ZipRead, EmptyArchiveAndAvailable) {
    Opened empty(build(RawArchive{}));
    EXPECT_FALSE(empty.descriptor.locate(KVTString(L"x")));

    Opened o(build(sample()));
    std::unique_ptr<KVTUnzippingInputStream> s(o.descriptor.unzip(KVTString(L"manifest.xml"), KVTString()));
    EXPECT_EQ(s->available(), 5000u);
    char buffer[3000];
    EXPECT_EQ(s->read(buffer, sizeof buffer), 3000u);
    EXPECT_EQ(s->available(), 2000u);
    EXPECT_EQ(s->read(buffer, sizeof buffer), 2000u);
    EXPECT_EQ(s->available(), 0u);
    EXPECT_EQ(s->read(buffer, sizeof buffer), 0u);
    expectThrow<KVTNotImplementedException>([&] { s->seek(0, 0); }, L"Seeking not permitted on this stream");
}

TEST(ZipRead, OpeningErrors) {
    struct Case {
        const char* what;
        RawArchive archive;
        bool badZip;
    };
    RawArchive disk = sample();
    disk.thisDisk = 1;
    RawArchive counts = sample();
    counts.onDisk = 2;
    RawArchive farComment = sample();
    farComment.comment = Bytes(65535, 'c');
    farComment.trailer = "x"; // the comment no longer reaches the end
    RawArchive beyond = sample();
    beyond.centralOffset = 0xFFFFFF00u; // offset + size passes 32 bits
    std::vector<Case> cases = {{"disk", disk, true}, {"counts", counts, true}, {"beyond", beyond, true},
                               {"far end record", farComment, false}};
    for (const Case& c : cases) {
        MemoryInput input(build(c.archive));
        KVTZipFileDescriptor d(&input);
        if (c.badZip)
            expectThrow<KVTInvalidTypeException>([&] { d.open(); }, L"Bad zip file");
        else
            expectThrow<KVTIOException>([&] { d.open(); }, L"Failed to open zip archive for unzipping");
    }
    RawArchive nearComment = sample();
    nearComment.comment = Bytes(65000, 'c');
    Opened o(build(nearComment));
    EXPECT_TRUE(o.descriptor.locate(KVTString(L"manifest.xml")));

    MemoryInput garbage(Bytes("not a zip archive at all, not at all....."));
    KVTZipFileDescriptor d(&garbage);
    expectThrow<KVTIOException>([&] { d.open(); }, L"Failed to open zip archive for unzipping");
    // A failed open leaves the descriptor unopened.
    expectThrow<KVTIOException>([&] { d.locate(KVTString(L"x")); }, L"No archive open for unzipping");
    expectThrow<KVTIOException>([&] { d.read(nullptr, 0); }, L"No archive open for unzipping");
    expectThrow<KVTNotImplementedException>([&] { d.size(); }, L"Not implemented yet");

    expectThrow<KVTIOException>([&] { o.descriptor.open(); }, L"Zip archive already open for unzipping");
    expectThrow<KVTIOException>([&] { o.descriptor.zip(KVTString(L"x"), KVTString(), true); },
                                L"No archive open for zipping");
}

TEST(ZipRead, RawReadAndSeekOfTheArchive) {
    RawArchive a = sample();
    a.prefix = "(KVT V06.00)";
    Opened o(build(a));
    o.descriptor.seek(KVTSeekSet, 0);
    char header[12];
    ASSERT_EQ(o.descriptor.read(header, sizeof header), 12u);
    EXPECT_EQ(Bytes(header, 12), "(KVT V06.00)");
    EXPECT_EQ(o.descriptor.seek(KVTSeekSet, 3), 12);
    EXPECT_EQ(unzipEntry(o.descriptor, L"manifest.xml"), text(5000));
}

TEST(ZipRead, EntryHeaderChecks) {
    // Local and central CRC differ: refused unless bit 3 says the local one
    // may be zero; an unknown method is refused.
    RawArchive a;
    a.entries.push_back(entry("differ", "abc", [](RawEntry& e) { e.localCrc = 0; }));
    a.entries.push_back(entry("relaxed", "abc", [](RawEntry& e) { e.flags = 8; e.localCrc = 0; }));
    a.entries.push_back(entry("method", "abc", [](RawEntry& e) { e.method = 12; }));
    a.entries.push_back(entry("methods differ", "abc", [](RawEntry& e) { e.localMethod = 0; }));
    Opened o(build(a));
    expectThrow<KVTIOException>([&] { unzipEntry(o.descriptor, L"differ"); }, L"Failed to open archived file");
    EXPECT_EQ(unzipEntry(o.descriptor, L"relaxed"), "abc");
    expectThrow<KVTIOException>([&] { unzipEntry(o.descriptor, L"method"); }, L"Failed to open archived file");
    expectThrow<KVTIOException>([&] { unzipEntry(o.descriptor, L"methods differ"); }, L"Failed to open archived file");
}

// An entry whose local extra field runs its data into the next entry (or
// the central directory, for the last) is refused, whichever entry was
// opened before it: in archive order, backwards, or skipping one.
TEST(ZipRead, AnEntryRunningIntoTheNextIsRefusedInAnyOrder) {
    RawArchive a;
    for (const char* name : {"a", "b", "c", "d"})
        a.entries.push_back(entry(name, text(300), [&](RawEntry& e) {
            if (name[0] == 'b' || name[0] == 'd')
                e.localExtraLength = 40;
        }));
    Opened o(build(a));
    for (const std::vector<const wchar_t*>& order :
         {std::vector<const wchar_t*>{L"a", L"b", L"c", L"d"}, {L"d", L"c", L"b", L"a"}, {L"a", L"c", L"b", L"d"},
          {L"c", L"d", L"a", L"b"}})
        for (const wchar_t* name : order) {
            SCOPED_TRACE(testing::Message() << "entry " << static_cast<char>(name[0]));
            if (name[0] == L'b' || name[0] == L'd')
                expectThrow<KVTIOException>([&] { unzipEntry(o.descriptor, name); }, L"Failed to open archived file");
            else
                EXPECT_EQ(unzipEntry(o.descriptor, name), text(300));
        }
}

TEST(ZipRead, EncryptedEntries) {
    RawArchive a;
    a.entries.push_back(entry("stored", text(3000), [](RawEntry& e) { e.method = 0; e.password = "secret"; }));
    a.entries.push_back(entry("deflated", text(30000), [](RawEntry& e) { e.password = "secret"; }));
    a.entries.push_back(entry("dir\\maker", noise(20000), [](RawEntry& e) { e.flags = 8; e.password = "secret"; e.makerKeys = true; }));
    a.entries.push_back(entry("empty password", "plain", [](RawEntry& e) { e.encrypted = true; }));
    // Deflate data that ends early or cannot be inflated reads as a bad
    // password, as a wrong password that passed the check byte would.
    a.entries.push_back(entry("short", text(10000), [](RawEntry& e) {
        e.password = "secret";
        e.payload = deflateRaw(text(10000)).substr(0, 50);
    }));
    a.entries.push_back(entry("garbled", text(10000), [](RawEntry& e) {
        e.password = "secret";
        Bytes garbled = deflateRaw(text(10000));
        for (std::size_t i = 20; i < garbled.size(); i += 7)
            garbled[i] = static_cast<char>(garbled[i] ^ 0x5A);
        e.payload = garbled;
    }));
    Opened o(build(a));
    EXPECT_EQ(unzipEntry(o.descriptor, L"stored", L"secret"), text(3000));
    EXPECT_EQ(unzipEntry(o.descriptor, L"deflated", L"secret"), text(30000));
    // The toolkit's keys come from the stored name, whatever separators the
    // lookup used.
    EXPECT_EQ(unzipEntry(o.descriptor, L"dir/maker", L"secret"), noise(20000));
    EXPECT_EQ(unzipEntry(o.descriptor, L"empty password"), "plain");
    EXPECT_TRUE(o.descriptor.locate(KVTString(L"deflated")));
    EXPECT_EQ(o.descriptor.encryptionState(), KVTZipFileDescriptor::Encrypted);

    // A wrong password fails the first read, stored or deflated alike.
    for (const wchar_t* name : {L"stored", L"deflated", L"dir\\maker"}) {
        std::unique_ptr<KVTUnzippingInputStream> s(o.descriptor.unzip(KVTString(name), KVTString(L"wrong")));
        char buffer[10];
        expectThrow<KVTInvalidPasswordException>([&] { s->read(buffer, sizeof buffer); }, L"Bad password provided");
        expectThrow<KVTInvalidPasswordException>([&] { s->read(buffer, sizeof buffer); }, L"Bad password provided");
    }
    for (const wchar_t* name : {L"short", L"garbled"}) {
        std::unique_ptr<KVTUnzippingInputStream> s(o.descriptor.unzip(KVTString(name), KVTString(L"secret")));
        expectThrow<KVTInvalidPasswordException>([&] { readAll(*s); }, L"Bad password provided");
    }
}

TEST(ZipRead, WrongPasswordPassingTheCheckByteIsABadPassword) {
    // The check byte is made to match the wrong password's keys, so only the
    // data can tell: CRC for a stored entry.
    RawArchive a;
    RawEntry e = entry("stored", text(2000), [](RawEntry& e) { e.method = 0; e.password = "secret"; });
    const std::uint8_t plain[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0, 0};
    // Find a byte 11 whose decryption under "wrong" equals the check value.
    for (int candidate = 0; candidate < 256; ++candidate) {
        std::uint8_t trial[12];
        std::memcpy(trial, plain, 12);
        trial[11] = static_cast<std::uint8_t>(candidate);
        KVTZipKeys k1;
        zipInitKeys("secret", k1);
        zipEncryptBuffer(trial, 12, k1);
        KVTZipKeys k2;
        zipInitKeys("wrong", k2);
        zipDecryptBuffer(trial, 12, k2);
        if (trial[11] == static_cast<std::uint8_t>(crcOf(e.data) >> 24)) {
            e.checkByte = static_cast<std::uint8_t>(candidate);
            break;
        }
    }
    ASSERT_TRUE(e.checkByte.has_value());
    a.entries.push_back(e);
    Opened o(build(a));
    std::unique_ptr<KVTUnzippingInputStream> s(o.descriptor.unzip(KVTString(L"stored"), KVTString(L"wrong")));
    expectThrow<KVTInvalidPasswordException>([&] { readAll(*s); }, L"Bad password provided");
}

// An entry reads the same whether asked for whole or in pieces, bytes
// after its deflate data's end included.
TEST(ZipRead, EntriesReadWholeOrInPiecesAlike) {
    RawArchive a;
    const Bytes data[] = {text(100000), noise(30000), "x", text(131)};
    for (std::size_t i = 0; i < std::size(data); ++i)
        a.entries.push_back(entry("e" + std::to_string(i), data[i]));
    a.entries.push_back(entry("trailing", data[0], [&](RawEntry& e) { e.payload = deflateRaw(data[0]) + "junk"; }));
    a.entries.push_back(entry("stored", data[1], [](RawEntry& e) { e.method = 0; }));
    Opened o(build(a));
    for (std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{4096}, std::size_t{131}, std::size_t{200000}})
        for (std::size_t i = 0; i < std::size(data) + 2; ++i) {
            const std::wstring name = i < std::size(data) ? L"e" + std::to_wstring(i) : i == std::size(data) ? L"trailing" : L"stored";
            std::unique_ptr<KVTUnzippingInputStream> s(o.descriptor.unzip(KVTString(name.c_str()), KVTString()));
            EXPECT_EQ(readAll(*s, chunk), i < std::size(data) ? data[i] : i == std::size(data) ? data[0] : data[1])
                << "chunk " << chunk << " entry " << i;
            EXPECT_TRUE(s->verifiedCrc().has_value());
        }
}

TEST(ZipRead, DamagedEntriesNeverReadAsGood) {
    RawArchive a;
    a.entries.push_back(entry("crc", text(10000), [](RawEntry& e) { e.crc = 1234; }));
    a.entries.push_back(entry("stored crc", "abcdef", [](RawEntry& e) { e.method = 0; e.crc = 99; }));
    a.entries.push_back(entry("short stored", "abcdef", [](RawEntry& e) { e.method = 0; e.payload = Bytes("abc"); }));
    a.entries.push_back(entry("short deflate", text(10000), [](RawEntry& e) { e.payload = deflateRaw(text(10000)).substr(0, 50); }));
    a.entries.push_back(entry("bomb", Bytes(200000, 'x'), [](RawEntry& e) { e.uncompressed = 1000; }));
    a.entries.push_back(entry("shrunk", Bytes(100, 'x'), [](RawEntry& e) { e.uncompressed = 1000; }));
    a.entries.push_back(entry("huge", "tiny", [](RawEntry& e) { e.method = 0; e.uncompressed = 0xFFFFFFF0u; }));
    a.entries.push_back(entry("empty with crc", "", [](RawEntry& e) { e.method = 0; e.crc = 5; }));
    a.entries.push_back(entry("bad block", text(3000), [](RawEntry& e) { e.payload = Bytes("\x07\x00\x00\x00", 4); }));
    // A stored block that is not the last, and no block after it.
    a.entries.push_back(entry("unfinished", "abcdef", [](RawEntry& e) { e.payload = Bytes("\x00\x06\x00\xF9\xFF" "abcdef", 11); }));
    // A small entry's data without its last byte, which holds only zero
    // bits of its end code: zeros read past the cut would end it whole.
    const Bytes whole = deflateRaw(text(131));
    ASSERT_EQ(whole.back(), '\0');
    a.entries.push_back(entry("cut end", text(131), [&](RawEntry& e) { e.payload = whole.substr(0, whole.size() - 1); }));
    // Deflated entries that declare bytes and store none: nothing to inflate
    // from, and no block behind the stream's input.
    a.entries.push_back(entry("no data", "abcde", [](RawEntry& e) { e.payload = Bytes(); }));
    a.entries.push_back(entry("no data, size 1", "a", [](RawEntry& e) { e.payload = Bytes(); }));
    a.entries.push_back(entry("header only", "abcde", [](RawEntry& e) {
        e.payload = Bytes();
        e.password = "secret";
    }));
    Opened o(build(a));
    struct Case {
        const wchar_t* name;
        const wchar_t* message;
    };
    for (const Case& c : {Case{L"crc", L"Archived file failed its CRC check"},
                          Case{L"stored crc", L"Archived file failed its CRC check"},
                          Case{L"short stored", L"Failed to open archived file"},
                          Case{L"short deflate", L"Archived file is truncated"},
                          Case{L"bomb", L"Archived file failed its CRC check"},
                          Case{L"shrunk", L"Archived file failed its CRC check"},
                          Case{L"huge", L"Failed to open archived file"},
                          Case{L"empty with crc", L"Archived file failed its CRC check"},
                          Case{L"bad block", L"Archived file holds damaged compressed data"},
                          Case{L"unfinished", L"Archived file is truncated"},
                          Case{L"cut end", L"Archived file is truncated"},
                          Case{L"no data", L"Archived file is truncated"},
                          Case{L"no data, size 1", L"Archived file is truncated"}}) {
        // Opened by name, and opened where a lookup of the name left it.
        for (bool located : {false, true})
            for (std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{65536}}) {
                expectThrow<KVTIOException>(
                    [&] {
                        std::unique_ptr<KVTUnzippingInputStream> s;
                        if (located) {
                            ASSERT_TRUE(o.descriptor.locate(KVTString(c.name)));
                            s.reset(o.descriptor.unzipLocated(KVTString()));
                        } else {
                            s.reset(o.descriptor.unzip(KVTString(c.name), KVTString()));
                        }
                        readAll(*s, chunk);
                    },
                    c.message);
            }
    }
    // The encryption header alone, under the right password.
    for (std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{65536}})
        expectThrow<KVTInvalidPasswordException>(
            [&] {
                std::unique_ptr<KVTUnzippingInputStream> s(
                    o.descriptor.unzip(KVTString(L"header only"), KVTString(L"secret")));
                readAll(*s, chunk);
            },
            L"Bad password provided");
    // The bomb is stopped after its declared size.
    std::unique_ptr<KVTUnzippingInputStream> s(o.descriptor.unzip(KVTString(L"bomb"), KVTString()));
    std::vector<char> buffer(1000);
    EXPECT_THROW(s->read(buffer.data(), buffer.size()), KVTIOException);
}

// One entry's state serves the next: whatever the one before was (damaged,
// stored, encrypted, larger than the block kept), each entry reads as its
// own, in chunks and in one buffer larger than the entry.
TEST(ZipRead, EachEntryReadsAsItsOwnAfterAnyOther) {
    RawArchive a;
    a.entries.push_back(entry("crc", text(10000), [](RawEntry& e) { e.crc = 1234; }));
    a.entries.push_back(entry("short deflate", text(10000), [](RawEntry& e) { e.payload = deflateRaw(text(10000)).substr(0, 50); }));
    a.entries.push_back(entry("bomb", Bytes(200000, 'x'), [](RawEntry& e) { e.uncompressed = 1000; }));
    a.entries.push_back(entry("noise", noise(30000)));
    a.entries.push_back(entry("small", text(131)));
    a.entries.push_back(entry("stored", text(500), [](RawEntry& e) { e.method = 0; }));
    a.entries.push_back(entry("locked", text(5000), [](RawEntry& e) { e.password = "secret"; }));
    Opened o(build(a));
    struct Case {
        const char* name;
        Bytes content; // empty: damaged
    };
    const Case cases[] = {{"crc", {}},        {"short deflate", {}}, {"bomb", {}},       {"noise", noise(30000)},
                          {"small", text(131)}, {"stored", text(500)}, {"locked", text(5000)}};
    auto check = [&](const Case& c, std::size_t chunk) {
        SCOPED_TRACE(testing::Message() << c.name << ", chunk " << chunk);
        const KVTString password(std::string_view(c.name) == "locked" ? "secret" : "");
        std::unique_ptr<KVTUnzippingInputStream> s(o.descriptor.unzip(KVTString(c.name), password));
        if (c.content.empty())
            EXPECT_THROW(readAll(*s, chunk), KVTIOException);
        else
            EXPECT_EQ(readAll(*s, chunk), c.content);
    };
    for (std::size_t chunk : {std::size_t{7}, std::size_t{300000}})
        for (const Case& before : cases)
            for (const Case& after : cases) {
                check(before, chunk);
                check(after, chunk);
            }
}

TEST(ZipRead, ALocatedEntryOpensAsByItsName) {
    const RawArchive a = sample();
    Opened o(build(a));
    // Each after another entry was looked up and opened: the stream is on
    // the entry the last lookup found.
    for (const wchar_t* name : {L"lead.bin", L"manifest.xml", L"sec\\descriptor.xml", L"manifest.xml"}) {
        const Bytes byName = unzipEntry(o.descriptor, name);
        ASSERT_TRUE(o.descriptor.locate(KVTString(L"lead.bin")));
        ASSERT_TRUE(o.descriptor.locate(KVTString(name)));
        std::unique_ptr<KVTUnzippingInputStream> s(o.descriptor.unzipLocated(KVTString()));
        EXPECT_EQ(s->available(), byName.size());
        EXPECT_EQ(readAll(*s), byName);
    }
    EXPECT_EQ(unzipEntry(o.descriptor, L"sec\\descriptor.xml"), Bytes("<d/>"));
}

TEST(ZipRead, LongNamesAreIndexedAndFound) {
    // Names as long as a record holds: copied out cut and terminated, found
    // whole through the index, through the scan without one, by UTF-8 and
    // by wide text, with either separator.
    const Bytes cjk = [] { // 100 characters, 300 bytes
        Bytes s;
        for (int i = 0; i < 100; ++i)
            s += "\xe6\xbc\xa2";
        return s;
    }();
    const Bytes ascii = "dir/" + Bytes(296, 'n');
    const Bytes longest(65535, 'm');
    RawArchive a;
    a.entries.push_back(entry(ascii, "ascii"));
    a.entries.push_back(entry(cjk, "cjk"));
    a.entries.push_back(entry(longest, "longest"));
    a.entries.push_back(entry(Bytes(255, 'm'), "short"));
    const Bytes archive = build(a);
    for (const bool indexed : {true, false}) {
        MemoryInput input(archive);
        tKVTOwnedBufferList index;
        unzArchive* z = unzLocal_OpenStream(&input, indexed ? &index : nullptr);
        ASSERT_NE(z, nullptr);
        if (indexed) {
            EXPECT_EQ(index.count(), 4u);
        }
        char name[256];
        name[255] = 'x';
        unzEntryInformation info;
        ASSERT_EQ(unzFirstEntry(z), ZipOk);
        ASSERT_EQ(unzEntryInfo(z, &info, name, sizeof name, nullptr, 0, nullptr, 0), ZipOk);
        EXPECT_EQ(info.nameLength, 300u);
        EXPECT_EQ(std::strlen(name), 255u);
        EXPECT_EQ(unzEntryName(z), ascii);
        const Bytes backslashed = "dir\\" + Bytes(296, 'n');
        const Bytes fits(255, 'm');
        for (const Bytes* wanted : {&ascii, &backslashed, &cjk, &longest, &fits}) {
            ASSERT_EQ(unzLocateEntryUTF8(z, wanted->data(), wanted->size(), 1), ZipOk) << wanted->size();
            ASSERT_EQ(unzEntryInfo(z, &info, nullptr, 0, nullptr, 0, nullptr, 0), ZipOk);
            EXPECT_EQ(info.nameLength, wanted->size());
        }
        // A prefix is another name, and no record holds a longer one.
        const Bytes tooLong(65536, 'm');
        EXPECT_EQ(unzLocateEntryUTF8(z, ascii.data(), 255, 1), ZipEndOfList);
        EXPECT_EQ(unzLocateEntryUTF8(z, longest.data(), 65534, 1), ZipEndOfList);
        EXPECT_EQ(unzLocateEntryUTF8(z, tooLong.data(), tooLong.size(), 1), ZipEndOfList);
        EXPECT_EQ(unzLocateEntry(z, KVTString(tooLong.c_str()), 1), ZipEndOfList);
        unzCloseArchive(z);
    }
    Opened o(archive);
    EXPECT_EQ(unzipEntry(o.descriptor, KVTString(cjk.c_str())), "cjk");
    EXPECT_EQ(unzipEntry(o.descriptor, KVTString(("/" + ascii).c_str())), "ascii");
    EXPECT_EQ(unzipEntry(o.descriptor, KVTString(longest.c_str())), "longest");
    std::unique_ptr<KVTString> fixedLongest(KVTString::BuildFixedASCIIString(longest.c_str()));
    EXPECT_EQ(unzipEntry(o.descriptor, *fixedLongest), "longest");
    EXPECT_FALSE(o.descriptor.locate(KVTString(Bytes(300, 'n').c_str())));
}

// The end record's count of entries must tell the directory's records: a
// count of more or of fewer, or a record that is none, is a damaged or
// crafted archive, refused by every open. Past 65,535 entries the count
// holds the low 16 bits of their number, and every entry is read, by its
// name too, also by an open that reuses the index.
TEST(ZipRead, TheEntryCountMustTellTheDirectorysRecords) {
    const auto many = [](std::size_t n) {
        RawArchive a;
        a.prefix = "(KVT V06.00)";
        a.entries.reserve(n);
        for (std::size_t i = 0; i < n; ++i)
            a.entries.push_back(entry("e" + std::to_string(i), "", [](RawEntry& e) { e.method = 0; }));
        return a;
    };
    const auto counted = [](RawArchive a, std::uint16_t total) {
        a.total = total;
        a.onDisk = total;
        return a;
    };
    Bytes broken = build(sample());
    broken[broken.find("PK\x01\x02", broken.find("PK\x01\x02") + 4)] = 'X';
    const struct {
        const char* label;
        Bytes bytes;
        std::uint32_t entries; // 0: refused
        const char* last;      // the last entry's name
    } cases[] = {
        {"as written", build(sample()), 3, "lead.bin"},
        {"one more announced", build(counted(sample(), 4)), 0, ""},
        {"60,000 announced", build(counted(sample(), 60000)), 0, ""},
        {"one fewer announced", build(counted(sample(), 2)), 0, ""},
        {"none announced", build(counted(sample(), 0)), 0, ""},
        {"the second record broken", broken, 0, ""},
        {"65,535 entries", build(many(65535)), 65535, "e65534"},
        {"65,539 entries counted in 16 bits", build(many(65539)), 65539, "e65538"},
        {"65,536 entries counted in 16 bits", build(many(65536)), 65536, "e65535"},
        {"65,539 entries counted as 65,535", build(counted(many(65539), 65535)), 0, ""},
        // Counted as 0, its directory's last bytes only look like a zip64
        // locator.
        {"65,536 entries, the last record's comment a zip64 locator's bytes",
         build([&] {
             RawArchive a = many(65536);
             a.entries.back().centralComment = Bytes("PK\x06\x07", 4) + Bytes(16, '\0');
             return a;
         }()),
         65536, "e65535"},
    };
    ScratchDir scratch;
    for (const auto& c : cases) {
        if (c.entries == 0) {
            for (const bool indexed : {true, false}) {
                MemoryInput input(c.bytes);
                tKVTOwnedBufferList index;
                EXPECT_TRUE(KVTTest::ThrowsKVT<KVTInvalidTypeException>(
                    [&] { unzLocal_OpenStream(&input, indexed ? &index : nullptr); }, L"Bad zip file"))
                    << c.label;
                if (indexed) {
                    EXPECT_FALSE(index.built()) << c.label;
                }
            }
            const std::string path = scratch.file("refused.zip");
            writeFile(path, c.bytes);
            EXPECT_TRUE(KVTTest::ThrowsKVT<KVTInvalidTypeException>([&] { unzipFile(path, L"lead.bin"); },
                                                                    L"Bad zip file"))
                << c.label;
            continue;
        }
        // Built from memory, then reused by an open of the same directory;
        // built from a file, then reused by an open of the unchanged file.
        const std::string path = scratch.file("counted.zip");
        writeFile(path, c.bytes);
        MemoryInput input(c.bytes);
        for (const bool fromFile : {false, true}) {
            tKVTOwnedBufferList index;
            for (int round = 0; round < 2; ++round) {
                unzArchive* z = fromFile ? unzLocal_OpenFile(KVTString(path.c_str()), &index)
                                         : unzLocal_OpenStream(&input, &index);
                ASSERT_NE(z, nullptr) << c.label;
                EXPECT_EQ(unzEntryCount(z), c.entries) << c.label << " round " << round;
                EXPECT_EQ(index.count(), c.entries) << c.label;
                EXPECT_EQ(unzLocateEntryUTF8(z, c.last, std::strlen(c.last), 1), ZipOk) << c.label;
                unzCloseArchive(z);
            }
        }
        // Without an index, names are found by walking every record.
        unzArchive* z = unzLocal_OpenStream(&input, nullptr);
        ASSERT_NE(z, nullptr) << c.label;
        EXPECT_EQ(unzEntryCount(z), c.entries) << c.label;
        EXPECT_EQ(unzLocateEntryUTF8(z, c.last, std::strlen(c.last), 1), ZipOk) << c.label;
        unzCloseArchive(z);
    }
}

// A copy of a built index opens the file the original kept, held, with
// the original's directory bytes and none of its own, and lives on after
// the original is cleared and the path names another archive.
TEST(ZipRead, ACopiedIndexOpensTheOriginalsFileAndDirectory) {
    ScratchDir scratch;
    const std::string path = scratch.file("copied.zip");
    writeFile(path, build(sample()));
    tKVTOwnedBufferList index;
    unzCloseArchive(unzLocal_OpenFile(KVTString(path.c_str()), &index));
    ASSERT_TRUE(index.built());
    ASSERT_TRUE(index.openFile());
    tKVTOwnedBufferList copy;
    ASSERT_TRUE(copy.copyOf(index));
    const auto directory = index.central();
    const auto file = index.openFile();
    EXPECT_FALSE(copy.fileHeld());
    index.clear();
    index.keepOpenFile(nullptr);

    RawArchive other;
    other.entries.push_back(entry("other.bin", text(300)));
    const std::string replacement = scratch.file("other.zip");
    writeFile(replacement, build(other));
    ASSERT_EQ(std::rename(replacement.c_str(), path.c_str()), 0);

    EXPECT_TRUE(copy.built());
    ASSERT_EQ(copy.count(), 3u);
    EXPECT_GE(copy.find("sec\\descriptor.xml"), 0);
    EXPECT_EQ(copy.central().get(), directory.get());
    EXPECT_EQ(copy.openFile().get(), file.get());
    copy.holdFile();
    unzArchive* z = unzLocal_OpenFile(KVTString(path.c_str()), &copy);
    ASSERT_NE(z, nullptr);
    EXPECT_EQ(unzCentralDirectory(z).get(), directory.get());
    EXPECT_EQ(listNames(z), (std::vector<std::string>{"manifest.xml", "sec\\descriptor.xml", "/lead.bin"}));
    ASSERT_EQ(unzLocateEntryUTF8(z, "manifest.xml", 12, 1), ZipOk);
    ASSERT_EQ(unzOpenEntryUTF8(z, ""), ZipOk);
    Bytes read;
    char block[1000];
    long got = 0;
    while ((got = unzReadEntry(z, block, sizeof block)) > 0)
        read.append(block, static_cast<std::size_t>(got));
    EXPECT_EQ(got, 0);
    EXPECT_EQ(read, text(5000));
    std::uint32_t crc = 0;
    EXPECT_TRUE(unzEntryVerifiedCrc(z, &crc));
    EXPECT_EQ(crc, crcOf(text(5000)));
    unzCloseEntry(z);
    unzCloseArchive(z);
    copy.releaseFile();
}

// The index reads a name wherever its bytes lie: one that runs past the
// directory is read from the bytes after it (the end record's signature).
TEST(ZipRead, IndexReadsANameWhereverItsBytesLie) {
    auto record = [](Bytes& archive, int n) {
        std::size_t at = 0;
        for (int i = 0; i <= n; ++i)
            at = archive.find("PK\x01\x02", i == 0 ? 0 : at + 4);
        return at;
    };
    auto add16 = [](Bytes& archive, std::size_t at, int delta) {
        const int value = static_cast<unsigned char>(archive[at]) | static_cast<unsigned char>(archive[at + 1]) << 8;
        archive[at] = static_cast<char>((value + delta) & 0xFF);
        archive[at + 1] = static_cast<char>(((value + delta) >> 8) & 0xFF);
    };
    const struct {
        const char* what;
        std::function<void(Bytes&)> damage;
        std::vector<const wchar_t*> found, missing;
    } cases[] = {
        {"intact", [](Bytes&) {}, {L"manifest.xml", L"sec\\descriptor.xml", L"lead.bin"}, {L"lead.binPK"}},
        {"last name past the directory",
         [&](Bytes& b) {
             const std::size_t at = record(b, 2);
             add16(b, at + 28, 2);  // the name takes "PK" of the end record
             add16(b, at + 20, -2); // and the entry still ends before it
         },
         {L"manifest.xml", L"sec\\descriptor.xml", L"lead.binPK"}, {L"lead.bin"}},
    };
    for (const auto& c : cases) {
        Bytes bytes = build(sample());
        c.damage(bytes);
        MemoryInput input(bytes);
        tKVTOwnedBufferList index;
        unzArchive* z = unzLocal_OpenStream(&input, &index);
        ASSERT_NE(z, nullptr) << c.what;
        EXPECT_EQ(index.count(), 3u) << c.what;
        for (const wchar_t* name : c.found)
            EXPECT_EQ(unzLocateEntry(z, KVTString(name), 1), ZipOk) << c.what << " " << KVTStringToUTF8(KVTString(name));
        for (const wchar_t* name : c.missing)
            EXPECT_EQ(unzLocateEntry(z, KVTString(name), 1), ZipEndOfList) << c.what << " " << KVTStringToUTF8(KVTString(name));
        unzCloseArchive(z);
    }
}

TEST(ZipRead, StaleStreamsFailInsteadOfReadingAnotherEntry) {
    Opened o(build(sample()));
    std::unique_ptr<KVTUnzippingInputStream> first(o.descriptor.unzip(KVTString(L"manifest.xml"), KVTString()));
    std::unique_ptr<KVTUnzippingInputStream> second(o.descriptor.unzip(KVTString(L"lead.bin"), KVTString()));
    char buffer[16];
    expectThrow<KVTIOException>([&] { first->read(buffer, sizeof buffer); }, L"No file open for unzipping");
    expectThrow<KVTIOException>([&] { first->available(); }, L"No file open for unzipping");
    first.reset(); // must not close the newer entry
    EXPECT_EQ(readAll(*second), noise(40000));

    // A stream outliving its descriptor's archive fails the same way.
    auto d = std::make_unique<Opened>(build(sample()));
    std::unique_ptr<KVTUnzippingInputStream> orphan(d->descriptor.unzip(KVTString(L"manifest.xml"), KVTString()));
    d->descriptor.close();
    expectThrow<KVTIOException>([&] { orphan->read(buffer, sizeof buffer); }, L"No file open for unzipping");
    orphan.reset();

    // A descriptor attached to its stream lives as long as the stream.
    MemoryInput input(build(sample()));
    auto* attached = new KVTZipFileDescriptor(&input);
    attached->open();
    std::unique_ptr<KVTUnzippingInputStream> s(attached->unzip(KVTString(L"lead.bin"), KVTString()));
    s->attach(attached, true);
    EXPECT_EQ(readAll(*s), noise(40000));
}

TEST(ZipRead, ArchiveFromAFile) {
    ScratchDir dir;
    RawArchive a = sample();
    a.prefix = "(KVT V06.01)";
    writeFile(dir.file("p.kvt"), build(a));
    KVTZipFileDescriptor d(KVTFile(dir.file("p.kvt").c_str()), KVTZipFileDescriptor::UnzipMode);
    d.open();
    EXPECT_EQ(unzipEntry(d, L"lead.bin"), noise(40000));
    d.close();
    d.open(); // reopens with the index it kept
    EXPECT_EQ(unzipEntry(d, L"sec/descriptor.xml"), "<d/>");

    // A local header offset far beyond the file puts the entry past the
    // central directory: the archive is refused, not sought past its end.
    Bytes far = build(a);
    const std::size_t central = at32(far, far.size() - 22 + 16);
    far[central + 42 + 3] = '\x90';
    writeFile(dir.file("far.kvt"), far);
    KVTZipFileDescriptor damaged(KVTFile(dir.file("far.kvt").c_str()), KVTZipFileDescriptor::UnzipMode);
    expectThrow<KVTInvalidTypeException>([&] { damaged.open(); }, L"Bad zip file");

    KVTZipFileDescriptor missing(KVTFile(dir.file("absent.kvt").c_str()), KVTZipFileDescriptor::UnzipMode);
    expectThrow<KVTIOException>([&] { missing.open(); }, L"Failed to open file");
}

// A file's many small entries, read one after another, share blocks read
// ahead; whatever the order, each reads as its own, and one read again
// after the file changed under the open archive reads the change, also
// when the read before it went back.
TEST(ZipRead, SmallEntriesOfAFileReadAsThemselvesInAnyOrder) {
    RawArchive a;
    a.prefix = "(KVT V06.01)";
    std::vector<Bytes> contents;
    for (std::size_t i = 0; i < 1200; ++i) {
        // Mostly a few hundred bytes, some about half a block and a block.
        const std::size_t size = i % 97 == 5 ? 31000 + i : i % 89 == 7 ? 70000 : 40 + (i * 37) % 400;
        contents.push_back("entry " + std::to_string(i) + "\n" + noise(size, static_cast<std::uint32_t>(i + 1)));
        a.entries.push_back(entry("e" + std::to_string(i), contents.back(), [&](RawEntry& e) {
            if (i % 3 == 0)
                e.method = 0;
        }));
    }
    ScratchDir dir;
    const std::string path = dir.file("many.kvt");
    const Bytes archive = build(a);
    writeFile(path, archive);
    KVTZipFileDescriptor d(KVTFile(path.c_str()), KVTZipFileDescriptor::UnzipMode);
    d.open();
    const std::size_t n = contents.size();
    auto read = [&](std::size_t i) { return unzipEntry(d, (L"e" + std::to_wstring(i)).c_str()); };
    const std::function<std::size_t(std::size_t)> orders[] = {
        [](std::size_t k) { return k; },
        [n](std::size_t k) { return n - 1 - k; },
        [n](std::size_t k) { return (k * 7) % n; },
        [n](std::size_t k) { return k % 2 ? k - 1 : std::min(k + 1, n - 1); },
    };
    for (std::size_t order = 0; order < std::size(orders); ++order)
        for (std::size_t k = 0; k < n; ++k) {
            const std::size_t i = orders[order](k);
            ASSERT_EQ(read(i), contents[i]) << "order " << order << ", entry " << i;
        }

    // Stored entry 300 read in order, then changed in the file: read again,
    // it fails its check rather than reading as it was.
    for (std::size_t i = 0; i <= 301; ++i)
        ASSERT_EQ(read(i), contents[i]);
    const std::size_t at = archive.find(contents[300]);
    ASSERT_NE(at, Bytes::npos);
    Bytes changed = archive;
    changed[at + contents[300].size() / 2] ^= 0x21;
    // Written in place, as another program might, under the open archive.
    const auto rewrite = [&] {
        std::FILE* file = std::fopen(path.c_str(), "r+b");
        ASSERT_NE(file, nullptr);
        ASSERT_EQ(std::fwrite(changed.data(), 1, changed.size(), file), changed.size());
        ASSERT_EQ(std::fclose(file), 0);
    };
    rewrite();
    expectThrow<KVTIOException>([&] { read(300); }, L"Archived file failed its CRC check");

    // The same after a read going back and one on from it: entry i read in
    // order, the one before read again, the file changed, then entry i
    // (stored, so the change is found in the file).
    for (std::size_t i = 402; i < 522; i += 6) {
        ASSERT_EQ(read(i - 1), contents[i - 1]);
        ASSERT_EQ(read(i), contents[i]);
        ASSERT_EQ(read(i - 1), contents[i - 1]);
        const std::size_t entryAt = changed.find(contents[i]);
        ASSERT_NE(entryAt, Bytes::npos);
        changed[entryAt + contents[i].size() / 2] ^= 0x21;
        rewrite();
        expectThrow<KVTIOException>([&] { read(i); }, L"Archived file failed its CRC check");
    }
}

TEST(ZipRead, LayerResultCodes) {
    RawArchive a;
    a.entries.push_back(entry("good", "abc"));
    a.entries.push_back(entry("method", "abc", [](RawEntry& e) { e.method = 12; }));
    a.entries.push_back(entry("crc", "abc", [](RawEntry& e) { e.crc = 1; }));
    a.entries.push_back(entry("secret", "abc", [](RawEntry& e) { e.password = "pw"; }));
    a.entries.push_back(entry("short", "abcdef", [](RawEntry& e) { e.method = 0; e.payload = Bytes("ab"); }));
    MemoryInput input(build(a));
    unzArchive* z = unzLocal_OpenStream(&input, nullptr);
    ASSERT_NE(z, nullptr);
    char buffer[64];
    EXPECT_EQ(unzReadEntry(z, buffer, sizeof buffer), ZipBadParameter);
    EXPECT_EQ(unzCloseEntry(z), ZipBadParameter);
    EXPECT_EQ(unzEntryPosition(z), ZipBadParameter);
    EXPECT_EQ(unzOpenEntryUTF8(nullptr, ""), ZipBadParameter);
    EXPECT_EQ(unzFirstEntry(nullptr), ZipBadParameter);

    auto openNamed = [&](const char* name, const char* password) {
        EXPECT_EQ(unzLocateEntryUTF8(z, name, std::strlen(name), 1), ZipOk) << name;
        return unzOpenEntryUTF8(z, password);
    };
    ASSERT_EQ(openNamed("good", ""), ZipOk);
    EXPECT_EQ(unzReadEntry(z, buffer, 2), 2);
    EXPECT_EQ(unzEntryPosition(z), 2);
    EXPECT_EQ(unzReadEntry(z, buffer, sizeof buffer), 1);
    EXPECT_EQ(unzReadEntry(z, buffer, sizeof buffer), 0);
    EXPECT_EQ(unzCloseEntry(z), ZipOk);

    EXPECT_EQ(openNamed("method", ""), ZipBadArchive);
    ASSERT_EQ(openNamed("crc", ""), ZipOk);
    EXPECT_EQ(unzReadEntry(z, buffer, sizeof buffer), ZipCRCError);
    EXPECT_EQ(unzCloseEntry(z), ZipCRCError);
    EXPECT_EQ(openNamed("secret", "wrong"), ZipBadPassword);
    EXPECT_EQ(unzReadEntry(z, buffer, sizeof buffer), ZipBadPassword);
    ASSERT_EQ(openNamed("secret", "pw"), ZipOk);
    EXPECT_EQ(unzReadEntry(z, buffer, sizeof buffer), 3);
    // Stored sizes that disagree are a damaged entry.
    EXPECT_EQ(openNamed("short", ""), ZipBadArchive);
    EXPECT_EQ(unzReadEntry(z, buffer, sizeof buffer), ZipBadParameter);

    EXPECT_EQ(unzFirstEntryEncrypted(z), 0);
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(unzNextEntry(z), ZipOk);
    EXPECT_EQ(unzNextEntry(z), ZipEndOfList);
    EXPECT_EQ(unzCloseArchive(z), ZipOk);
}

TEST(ZipRead, PasswordsKeyWithTheirBytes) {
    // Entries another tool encrypted with a password in its code page: the
    // Latin-1 byte 0xE4 where UTF-8 has two. Given as those bytes (the
    // file-name rule carries them through wide text), the password opens
    // them, both key set-ups alike; the same letter as UTF-8 does not, and
    // neither does another byte that is not UTF-8 either.
    RawArchive a;
    a.entries.push_back(entry("latin", text(30000), [](RawEntry& e) { e.password = "p\xe4ss"; }));
    a.entries.push_back(entry("dir\\maker", noise(20000), [](RawEntry& e) {
        e.flags = 8;
        e.password = "p\xe4ss";
        e.makerKeys = true;
    }));
    a.entries.push_back(entry("utf8", text(3000), [](RawEntry& e) { e.password = "p\xc3\xa4ss"; }));
    Opened o(build(a));
    const KVTString latin = KVTStringFromNativeName("p\xe4ss");
    const KVTString other = KVTStringFromNativeName("p\xe5ss");
    const KVTString letter(L"p\u00e4ss");
    struct Case {
        const wchar_t* entry;
        const KVTString& password;
        bool opens;
    };
    for (const Case& c : {Case{L"latin", latin, true}, Case{L"dir/maker", latin, true}, Case{L"utf8", letter, true},
                          Case{L"latin", letter, false}, Case{L"latin", other, false}, Case{L"utf8", latin, false},
                          Case{L"dir/maker", other, false}}) {
        std::unique_ptr<KVTUnzippingInputStream> s(o.descriptor.unzip(KVTString(c.entry), c.password));
        if (c.opens) {
            EXPECT_FALSE(readAll(*s).empty()) << c.entry;
        } else {
            EXPECT_THROW(readAll(*s), KVTInvalidPasswordException) << c.entry;
        }
    }

    // The writer keys with the same bytes, so such a package can be made.
    ScratchDir dir;
    const std::string path = dir.file("latin.zip");
    zipArchive* z = zipOpenArchive(KVTStringFromNativeName(path), nullptr, 0);
    ASSERT_NE(z, nullptr);
    ASSERT_EQ(zipOpenEntry(z, KVTString(L"e"), nullptr, nullptr, 0, nullptr, 0, KVTString(), 8, 6, latin), ZipOk);
    ASSERT_EQ(zipWriteEntry(z, "bytes", 5), ZipOk);
    ASSERT_EQ(zipCloseArchive(z, nullptr), ZipOk);
    MemoryInput input(readFile(path));
    unzArchive* u = unzLocal_OpenStream(&input, nullptr);
    ASSERT_NE(u, nullptr);
    ASSERT_EQ(unzLocateEntryUTF8(u, "e", 1, 1), ZipOk);
    ASSERT_EQ(unzOpenEntryUTF8(u, "p\xe4ss"), ZipOk);
    char got[8];
    EXPECT_EQ(unzReadEntry(u, got, sizeof got), 5);
    EXPECT_EQ(Bytes(got, 5), "bytes");
    unzCloseArchive(u);
}

// An archive that ends before its end record, wherever it is cut, is told
// cut short beside the descriptor's failure; bytes that are no archive, or
// an archive whose end record lies too far from the end, are not.
TEST(ZipRead, AnArchiveCutShortIsToldSo) {
    RawArchive a = sample();
    a.prefix = "(KVT V06.00)";
    const Bytes whole = build(a);
    RawArchive far = a;
    far.trailer = Bytes(70000, 'x');
    const auto stored = [&](const Bytes& inner) {
        RawArchive holding = a;
        holding.entries.push_back(entry("inner.zip", inner, [](RawEntry& e) { e.method = 0; }));
        return build(holding);
    };
    // Cut `more` bytes after the stored archive.
    const auto storedUpTo = [&](const Bytes& inner, std::size_t more = 0) {
        const Bytes b = stored(inner);
        return b.substr(0, b.rfind(inner) + inner.size() + more);
    };
    // The archive the last entry stores, its offsets those of this file.
    const Bytes writtenForIt =
        writtenAt(sample(), stored("").rfind("inner.zip", stored("").find("PK\x01\x02")) + 9);
    const struct {
        const char* label;
        Bytes bytes;
        int told;
    } cases[] = {
        {"in a local header", whole.substr(0, 12 + 20), ZipIOError},
        {"in an entry's data", whole.substr(0, whole.find("sec\\descriptor.xml<d/>") + 20), ZipIOError},
        {"between entries", whole.substr(0, whole.find("sec\\descriptor.xml") - 30), ZipIOError},
        {"in the directory", whole.substr(0, whole.find("PK\x01\x02") + 10), ZipIOError},
        {"in the end record", whole.substr(0, whole.size() - 5), ZipIOError},
        // The end record of an archive its last entry stores is not its own.
        {"its last entry storing it", stored(whole).substr(0, whole.size() * 2), ZipIOError},
        {"its last entry storing an empty archive", stored(build(RawArchive{})).substr(0, whole.size() + 80),
         ZipIOError},
        // Cut right where the stored archive ends, its end record then reaching the file's end.
        {"cut right after the archive its last entry stores", storedUpTo(whole), ZipIOError},
        {"cut right after the empty archive its last entry stores", storedUpTo(build(RawArchive{})), ZipIOError},
        // Its offsets this file's, the stored archive names local headers
        // here, but not the file's first.
        {"cut right after an archive its last entry stores, written for it", storedUpTo(writtenForIt),
         ZipIOError},
        {"cut after an archive its last entry stores, written for it", storedUpTo(writtenForIt, 10), ZipIOError},
        {"in the first signature", whole.substr(0, 12 + 3), ZipIOError},
        {"in the first signature, no header", whole.substr(12, 2), ZipIOError},
        {"the header alone", whole.substr(0, 12), ZipOk},
        {"the header and another signature's start", Bytes("(KVT V06.00)PK\x01"), ZipOk},
        {"no archive", Bytes("(KVT V06.00)not an archive at all"), ZipOk},
        {"an end record too far", build(far), ZipOk},
    };
    for (const auto& c : cases) {
        MemoryInput input(c.bytes);
        KVTZipFileDescriptor d(&input);
        try {
            d.open();
            ADD_FAILURE() << c.label << ": opened";
        } catch (const KVTIOException& e) {
            EXPECT_STREQ(e.message(), L"Failed to open zip archive for unzipping") << c.label;
            KVTFailedEntry noted;
            ASSERT_TRUE(KVTFailedEntryOf(e, noted)) << c.label;
            EXPECT_EQ(noted.result, c.told) << c.label;
        }
    }
}
