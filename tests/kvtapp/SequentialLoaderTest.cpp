#include "kvtapp/loaders/SequentialLoaderImpl.h"
#include "kvt/package/Content.h"
#include "kvt/package/InterfaceIds.h"
#include "kvt/package/Manifest.h"
#include "kvt/package/Resource.h"
#include "kvt/package/Section.h"
#include "kvt/package/SectionKinds.h"
#include "kvtcore/Exception.h"
#include "kvtcore/File.h"
#include "tests/kvtapp/support/LoaderRun.h"
#include "tests/kvtapp/support/StreamRun.h"
#include "tests/kvtcore/support/ExpectThrow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

using namespace KVTApplicationFramework;
using namespace KVTCore;
using KVTTest::Answer;
using KVTTest::PackageBuilder;
using KVTTest::PackageResource;
using KVTTest::StreamRun;
using KVTTest::ThrowsKVT;
using Lines = std::vector<std::string>;

namespace {

// A handler of M that calls a function and answers nothing.
template <class M>
class Catcher : public M::Handler {
public:
    explicit Catcher(std::function<void(M&)> call) : _call(std::move(call)) {}
    KVTAppMessage::Response* handle(M& message) override
    {
        _call(message);
        return nullptr;
    }

private:
    std::function<void(M&)> _call;
};

// ---- archives written byte by byte ----

std::string Le(std::uint32_t value, int bytes)
{
    std::string out;
    for (int i = 0; i < bytes; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
    return out;
}

std::string RawDeflate(const std::string& data)
{
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, data.size()) + 16, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

std::uint32_t Crc(const std::string& data)
{
    return static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

// One local record; the fields left unset follow from name and data.
struct Local {
    Local(std::string entryName, std::string entryData, std::uint16_t entryMethod = 0, std::uint16_t entryFlags = 0)
        : name(std::move(entryName)), data(std::move(entryData)), method(entryMethod), flags(entryFlags)
    {
    }
    std::string name;
    std::string data;
    std::uint16_t method;
    std::uint16_t flags;
    std::optional<std::uint32_t> crc, compressedSize, uncompressedSize;
    std::string extra;
    // Bytes straight after the data (a data descriptor).
    std::string after;
    // The data as stored; set: used instead of data's own form.
    std::optional<std::string> stored;

    std::string bytes() const
    {
        const std::string body = stored ? *stored : method == 8 ? RawDeflate(data) : data;
        return "PK\x03\x04" + Le(20, 2) + Le(flags, 2) + Le(method, 2) + Le(0, 4) +
               Le(crc.value_or(Crc(data)), 4) +
               Le(compressedSize.value_or(static_cast<std::uint32_t>(body.size())), 4) +
               Le(uncompressedSize.value_or(static_cast<std::uint32_t>(data.size())), 4) +
               Le(static_cast<std::uint32_t>(name.size()), 2) +
               Le(static_cast<std::uint32_t>(extra.size()), 2) + name + extra + body + after;
    }
};

const std::string Header = "(KVT V06.00)";

// The central directory of the records, which lie one after another from
// `at` in the file, and its end record: what the file load reads them by.
std::string DirectoryOf(const std::vector<Local>& records, std::size_t at = Header.size())
{
    std::string directory;
    std::size_t offset = at;
    for (const Local& l : records) {
        const std::string local = l.bytes();
        directory += "PK\x01\x02" + Le(20, 2) + Le(20, 2) + local.substr(6, 22) + Le(0, 4) + Le(0, 4) + Le(0x20, 4) +
                     Le(static_cast<std::uint32_t>(offset), 4) + l.name;
        offset += local.size();
    }
    const auto count = static_cast<std::uint32_t>(records.size());
    return directory + "PK\x05\x06" + Le(0, 4) + Le(count, 2) + Le(count, 2) +
           Le(static_cast<std::uint32_t>(directory.size()), 4) + Le(static_cast<std::uint32_t>(offset), 4) + Le(0, 2);
}

// A manifest that lists nothing.
const std::string EmptyManifest = "<kvt:Manifest xmlns:kvt='KVT-Manifest:6.0' version='6.0'/>";

// The records, then an empty manifest when none of them is one: last, so
// that every record is met before a manifest.
std::string Archive(std::vector<Local> records)
{
    std::string out = Header;
    bool manifest = false;
    for (const Local& l : records) {
        out += l.bytes();
        manifest = manifest || l.name == "manifest.xml";
    }
    if (!manifest) {
        records.emplace_back("manifest.xml", EmptyManifest, 8);
        out += records.back().bytes();
    }
    return out + DirectoryOf(records);
}

// Descriptor files still open by this process under the folder: the
// loader's temporary files lose their names at once, so only their
// descriptors tell that they still exist.
std::size_t OpenFilesUnder(const std::string& folder)
{
    std::size_t count = 0;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const std::string target = std::filesystem::read_symlink(fd.path(), error).string();
        if (!error && target.rfind(folder, 0) == 0)
            ++count;
    }
    return count;
}

// The file load's messages as sorted lines without ResourceLoading, and the
// bytes each extractor gives, by href.
struct LoadOutcome {
    bool loaded = false;
    Lines lines;
    std::vector<std::pair<std::string, std::string>> extracted;
};

LoadOutcome ObserveLoad(KVTTest::RecordingHandler& recorder, bool loaded)
{
    LoadOutcome o;
    o.loaded = loaded;
    for (const KVTTest::Record& r : recorder.log) {
        if (r.message == "ResourceLoading")
            continue;
        o.lines.push_back(r.text());
        if (r.message == "ResourceAvailable")
            o.extracted.emplace_back(r.href, KVTTest::Extracted(r));
    }
    std::sort(o.lines.begin(), o.lines.end());
    std::sort(o.extracted.begin(), o.extracted.end());
    return o;
}

// Three sections with stored and deflated resources, a content, version
// 6.21 and type information.
PackageBuilder Mixed()
{
    PackageResource stored{"A\\a.png", "preview", "stored bytes", 0};
    PackageResource big{"B\\big.bin", "preview", std::string(40000, 'x'), 8};
    return PackageBuilder()
        .version(6, 21)
        .typeInfo(KVTToolkit::KVTLaminaInterfaceId)
        .content("c1")
        .section("A", KVTTest::LaminaType, {{"A\\z.txt"}, stored})
        .section("G", KVTTest::LaminaGlobalType, {{"G\\b.bin"}})
        .section("B", KVTTest::CorpusType, {{"B\\m.bin", "thumbnail", "", 0}, big});
}

} // namespace

// The stream load at 1 to 7 bytes per read reports what the file load
// reports (in archive order instead of manifest order) and delivers the same
// bytes under every name.
TEST(SequentialLoader, GivesTheFileLoadsMessagesAndBytes)
{
    const PackageBuilder packages[] = {
        Mixed(),
        PackageBuilder().section("S", KVTTest::LaminaType, {{"S\\r.bin", "preview", "", 0}}),
        PackageBuilder().content("c1").content("c2").section("D", KVTTest::DataType, {{"D\\d.bin"}}),
    };
    for (const PackageBuilder& package : packages) {
        KVTTest::LoaderRun file(package);
        const LoadOutcome expected = ObserveLoad(file.recorder, file.loader.load());
        ASSERT_TRUE(expected.loaded);
        const std::string bytes = KVTTest::ReadFile(file.path);
        for (std::uint32_t seed : {1u, 2u, 3u}) {
            StreamRun stream(bytes, 1 + seed * 3, seed);
            const LoadOutcome got = ObserveLoad(stream.recorder, stream.loader.load());
            EXPECT_EQ(got.lines, expected.lines);
            EXPECT_EQ(got.extracted, expected.extracted);
            EXPECT_EQ(stream.recorder.log.front().message, "DocumentAvailable");
            EXPECT_EQ(stream.recorder.log.back().message, "DocumentReady");
        }
    }
}

// In archive order: the manifest first, then each entry as it comes.
TEST(SequentialLoader, AnnouncesEntriesInArchiveOrder)
{
    StreamRun run(KVTTest::PackageBytes(Mixed()));
    ASSERT_TRUE(run.loader.load());
    Lines lines;
    for (const std::string& line : run.recorder.lines())
        if (line.rfind("ResourceLoading", 0) != 0)
            lines.push_back(line);
    const std::string typeName = KVTStringToUTF8(KVTString(KVTToolkit::KVTLaminaInterfaceId));
    const Lines expected = {
        "DocumentAvailable", "VersionUpdate 1 6.21", "TypeInfoFound " + typeName,
        "ManifestAvailable", "ManifestReady", "ContentFound c1.content.xml", "ContentAvailable c1",
        "SectionFound A " + KVTTest::LaminaType, "SectionAvailable A",
        "ResourceFound A A\\descriptor.xml", "ResourceAvailable A A\\descriptor.xml",
        "ResourceFound A A\\z.txt", "ResourceAvailable A A\\z.txt",
        "ResourceFound A A\\a.png", "ResourceAvailable A A\\a.png",
        "SectionFound G " + KVTTest::LaminaGlobalType, "SectionAvailable G",
        "ResourceFound G G\\descriptor.xml", "ResourceAvailable G G\\descriptor.xml",
        "ResourceFound G G\\b.bin", "ResourceAvailable G G\\b.bin",
        "SectionFound B " + KVTTest::CorpusType, "SectionAvailable B",
        "ResourceFound B B\\descriptor.xml", "ResourceAvailable B B\\descriptor.xml",
        "ResourceFound B B\\m.bin", "ResourceAvailable B B\\m.bin",
        "ResourceFound B B\\big.bin", "ResourceAvailable B B\\big.bin",
        "DocumentReady"};
    EXPECT_EQ(lines, expected);
}

// What each entry name is, before any manifest.
TEST(SequentialLoader, EntryKinds)
{
    struct Row {
        const char* name;
        Lines lines; // between DocumentAvailable and DocumentReady
    } rows[] = {
        {"manifest.xml", {"ManifestAvailable", "ManifestReady"}},
        // The package reader reads no other spelling as the manifest.
        {"Manifest.XML",
         {"SectionFound Manifest.XML Manifest.XML", "SectionAvailable Manifest.XML",
          "ResourceFound Manifest.XML Manifest.XML", "ResourceAvailable Manifest.XML Manifest.XML"}},
        {"ab.content.xml", {"ContentFound ab.content.xml", "ContentAvailable ab"}},
        {"AB.Content.XML", {"ContentFound AB.Content.XML", "ContentAvailable AB"}},
        {"a.content.xml",
         {"SectionFound a.content.xml a.content.xml", "SectionAvailable a.content.xml",
          "ResourceFound a.content.xml a.content.xml", "ResourceAvailable a.content.xml a.content.xml"}},
        {"ab.TYPEINFO", {"TypeInfoFound ab"}},
        {"ab.typeinfo", {"TypeInfoFound ab"}},
        {"a.TYPEINFO",
         {"SectionFound a.TYPEINFO a.TYPEINFO", "SectionAvailable a.TYPEINFO",
          "ResourceFound a.TYPEINFO a.TYPEINFO", "ResourceAvailable a.TYPEINFO a.TYPEINFO"}},
        {"com.orvane.kvt.lamina_7\\descriptor.xml",
         {"SectionFound com.orvane.kvt.lamina_7 com.orvane.kvt.lamina", "SectionAvailable com.orvane.kvt.lamina_7",
          "ResourceFound com.orvane.kvt.lamina_7 com.orvane.kvt.lamina_7\\descriptor.xml",
          "ResourceAvailable com.orvane.kvt.lamina_7 com.orvane.kvt.lamina_7\\descriptor.xml"}},
        {"plain", {"SectionFound plain plain", "SectionAvailable plain", "ResourceFound plain plain",
                   "ResourceAvailable plain plain"}},
    };
    const std::string manifest = PackageBuilder().manifest();
    for (const Row& row : rows) {
        const std::string name = row.name;
        const bool isManifest = name == "manifest.xml";
        const std::string data = isManifest || name == "Manifest.XML" ? manifest
                                 : name.find(".content.xml") != std::string::npos ||
                                           name.find(".Content.XML") != std::string::npos
                                     ? "<kvt:Content xmlns:kvt='KVT-Content:6.0' version='6.0'/>"
                                     : "data of " + name;
        StreamRun run(Archive({{name, data, 8}}));
        EXPECT_TRUE(run.loader.load()) << name;
        Lines expected = {"DocumentAvailable"};
        expected.insert(expected.end(), row.lines.begin(), row.lines.end());
        if (!isManifest)
            expected.insert(expected.end(), {"ManifestAvailable", "ManifestReady"});
        expected.push_back("DocumentReady");
        Lines got;
        for (const std::string& line : run.recorder.lines())
            if (line.rfind("ResourceLoading", 0) != 0)
                got.push_back(line);
        EXPECT_EQ(got, expected) << name;
        for (const KVTTest::Record& r : run.recorder.of("ResourceAvailable"))
            EXPECT_EQ(KVTTest::Extracted(r), data) << name;
    }
}

// Before the manifest a content gets a manager of the loader's, which the
// manifest adopts; after it a content is found by href as the package
// reader finds an entry and announced under the href listed, and one the
// manifest does not list is skipped, as the file load never reads it.
// ContentFound 0 caches the entry without ContentAvailable.
TEST(SequentialLoader, Contents)
{
    const std::string content = "<kvt:Content xmlns:kvt='KVT-Content:6.0' version='6.0'><Classes>"
                                "<Class id='k' name='k'/></Classes></kvt:Content>";
    const std::string manifest = PackageBuilder().content("c1").manifest();
    {
        // Before the manifest: id up to the first '.', and the manifest
        // takes the loader's manager.
        StreamRun run(Archive({{"x.y.content.xml", content, 8}, {"manifest.xml", manifest, 8}}));
        KVTToolkit::KVTContentManager* before = nullptr;
        KVTToolkit::KVTContentManager* after = nullptr;
        Catcher<KVTAppContentAvailableMessage> available(
            [&](KVTAppContentAvailableMessage& m) { before = m.content()->contentManager(); });
        Catcher<KVTAppManifestReadyMessage> ready(
            [&](KVTAppManifestReadyMessage& m) { after = m.manifest()->contentManager(); });
        run.loader.registerMessageHandler(&available);
        run.loader.registerMessageHandler(&ready);
        EXPECT_TRUE(run.loader.load());
        EXPECT_EQ(run.recorder.lines()[1], "ContentFound x.y.content.xml");
        EXPECT_EQ(run.recorder.lines()[2], "ContentAvailable x");
        ASSERT_NE(before, nullptr);
        EXPECT_EQ(after, before);
        run.loader.unregisterMessageHandler(&available);
        run.loader.unregisterMessageHandler(&ready);
    }
    {
        // After the manifest: found by href; an unlisted one is skipped.
        StreamRun listed(Archive({{"manifest.xml", manifest, 8}, {"c1.content.xml", content, 8}}));
        EXPECT_TRUE(listed.loader.load());
        EXPECT_EQ(listed.recorder.of("ContentAvailable").at(0).detail, "c1");
        StreamRun otherwise(Archive({{"manifest.xml", manifest, 8}, {"/c1.content.xml", content, 8}}));
        EXPECT_TRUE(otherwise.loader.load());
        EXPECT_EQ(otherwise.recorder.of("ContentFound").at(0).href, "c1.content.xml");
        EXPECT_EQ(otherwise.recorder.of("ContentAvailable").at(0).detail, "c1");
        for (const char* name : {"c9.content.xml", "C1.content.xml"}) {
            // The listed content no entry brought is announced at the end,
            // and reading it fails as from an archive without it.
            StreamRun unlisted(Archive({{"manifest.xml", manifest, 8}, {name, content, 8}, {"S\\r", "r"}}));
            std::vector<::testing::AssertionResult> reads;
            Catcher<KVTAppContentAvailableMessage> available([&](KVTAppContentAvailableMessage& m) {
                reads.push_back(KVTTest::ThrowsKVT<KVTCore::KVTDoesNotExistException>(
                    [&] { std::unique_ptr<KVTCore::KVTInputStream>(m.content()->getInputStream()); },
                    L"Requested archive not found in KVT package"));
            });
            unlisted.loader.registerMessageHandler(&available);
            EXPECT_TRUE(unlisted.loader.load()) << name;
            unlisted.loader.unregisterMessageHandler(&available);
            const std::vector<std::string> lines = unlisted.recorder.lines();
            ASSERT_GE(lines.size(), 3u) << name;
            EXPECT_EQ(lines[lines.size() - 3], "ContentFound c1.content.xml") << name;
            EXPECT_EQ(lines[lines.size() - 2], "ContentAvailable c1") << name;
            EXPECT_EQ(unlisted.recorder.count("ContentFound"), 1u) << name;
            ASSERT_EQ(reads.size(), 1u) << name;
            EXPECT_TRUE(reads[0]) << name;
            EXPECT_EQ(unlisted.recorder.of("ResourceAvailable").at(0).href, "S\\r") << name;
        }
    }
    for (std::int32_t status : {0, 1}) {
        // 0 caches without ContentAvailable, 1 ends the load.
        StreamRun run(Archive({{"ab.content.xml", content, 8}}));
        run.recorder.always("ContentFound", Answer::Status(status));
        EXPECT_EQ(run.loader.load(), status == 0);
        EXPECT_EQ(run.recorder.count("ContentAvailable"), 0u);
        EXPECT_EQ(run.recorder.count("DocumentReady"), status == 0 ? 1u : 0u);
    }
    {
        // ContentAvailable answered other than 2 ends the load.
        StreamRun run(Archive({{"ab.content.xml", content, 8}, {"plain", "p"}}));
        run.recorder.always("ContentAvailable", Answer::Status(0));
        EXPECT_FALSE(run.loader.load());
        EXPECT_EQ(run.recorder.log.back().message, "ContentAvailable");
    }
}

// Two entries of one folder: one SectionFound and one SectionAvailable.
// SectionFound 0, for a listed and an unlisted section, announces none of
// their entries and drains their bytes; the next section follows.
TEST(SequentialLoader, Sections)
{
    {
        StreamRun run(Archive({{"F_x\\a", "1"}, {"F_x\\b", "2", 8}}));
        EXPECT_TRUE(run.loader.load());
        EXPECT_EQ(run.recorder.count("SectionFound"), 1u);
        EXPECT_EQ(run.recorder.count("SectionAvailable"), 1u);
        EXPECT_EQ(run.recorder.lines()[1], "SectionFound F_x F");
        EXPECT_EQ(run.recorder.count("ResourceAvailable"), 2u);
    }
    const std::string manifest =
        PackageBuilder().section("L", KVTTest::DataType, {{"L\\r.bin"}}).manifest();
    for (bool listed : {true, false}) {
        const std::string name = listed ? "L" : "U";
        StreamRun run(Archive({{"manifest.xml", manifest, 8},
                               {name + "\\descriptor.xml", "d", 8},
                               {name + "\\r.bin", std::string(20000, 'r')},
                               {"N\\n.bin", "next"}}));
        run.recorder.script("SectionFound", {Answer::Status(0)});
        EXPECT_TRUE(run.loader.load()) << name;
        Lines found;
        for (const KVTTest::Record& r : run.recorder.of("ResourceFound"))
            found.push_back(r.href);
        // The listed section that no entry brought is announced at the end
        // with what it lists, as the file load announces it.
        EXPECT_EQ(found, (listed ? Lines{"N\\n.bin"} : Lines{"N\\n.bin", "L\\descriptor.xml", "L\\r.bin"})) << name;
        EXPECT_EQ(run.recorder.of("SectionFound").at(0).detail,
                  listed ? KVTTest::DataType : std::string("U")) << name;
        EXPECT_EQ(run.recorder.count("SectionAvailable"), listed ? 1u : 2u);
        EXPECT_EQ(run.recorder.count("ResourceLoading"), 1u);
    }
    {
        StreamRun run(Archive({{"S\\a", "1"}}));
        run.recorder.always("SectionFound", Answer::Status(1));
        EXPECT_FALSE(run.loader.load());
        EXPECT_EQ(run.recorder.log.back().message, "SectionFound");
    }
    {
        // ResourceFound 0 skips one entry, 2 ends the load.
        StreamRun run(Archive({{"S\\a", "1"}, {"S\\b", "2"}, {"S\\c", "3"}}));
        run.recorder.script("ResourceFound", {Answer::Status(0), Answer::Status(1), Answer::Status(2)});
        EXPECT_FALSE(run.loader.load());
        ASSERT_EQ(run.recorder.of("ResourceAvailable").size(), 1u);
        EXPECT_EQ(run.recorder.of("ResourceAvailable")[0].href, "S\\b");
        EXPECT_EQ(run.recorder.log.back().text(), "ResourceFound S S\\c");
    }
}

// The toolkit sections the loader built stay usable for as long as the
// loader lives, and a section built before the manifest keeps its type.
TEST(SequentialLoader, SectionsBuiltBeforeTheManifestAreOfTheirKind)
{
    StreamRun run(Archive({{"com.orvane.kvt.corpus_1\\r", "r"}}));
    KVTToolkit::KVTSection* built = nullptr;
    Catcher<KVTAppSectionAvailableMessage> available(
        [&](KVTAppSectionAvailableMessage& m) { built = m.section(); });
    run.loader.registerMessageHandler(&available);
    EXPECT_TRUE(run.loader.load());
    ASSERT_NE(built, nullptr);
    EXPECT_NE(dynamic_cast<KVTToolkit::KVTCorpusSection*>(built), nullptr);
    EXPECT_EQ(KVTStringToUTF8(built->name()), "com.orvane.kvt.corpus_1");
    run.loader.unregisterMessageHandler(&available);
}

// Every bad stream ends in a result or a typed error, and the temporary
// files go with the loader.
TEST(SequentialLoader, BadStreams)
{
    const std::string cut = Local{"S\\a", "abcdef"}.bytes();
    Local encrypted{"S\\e", "secret", 0, 0x9};
    encrypted.stored = std::string(12, 'h') + "xxxxxx";
    encrypted.crc = 0;
    encrypted.compressedSize = 18;
    encrypted.uncompressedSize = 0;
    encrypted.after = "PK\x07\x08" + Le(Crc("secret"), 4) + Le(18, 4) + Le(6, 4);
    Local described{"S\\d", "described", 0, 0x8};
    described.crc = 0;
    described.uncompressedSize = 0;
    described.after = Le(Crc("described"), 4) + Le(9, 4) + Le(9, 4);
    Local badCrc{"S\\c", "payload", 8};
    badCrc.crc = 12345;
    Local longer{"S\\l", "payload"};
    Local withExtra{"S\\a", "x"};
    withExtra.extra = std::string(40, 'e');
    longer.uncompressedSize = 3;
    // Deflated, its sizes only in the descriptor after its data.
    Local following{"S\\f", "follows", 8, 0x8};
    following.crc = 0;
    following.compressedSize = 0;
    following.uncompressedSize = 0;
    following.after = Le(Crc("follows"), 4) + Le(9, 4) + Le(7, 4);
    // Its sizes in a zip64 field.
    Local zip64{"S\\z", "xyz"};
    zip64.compressedSize = 0xFFFFFFFFu;
    zip64.uncompressedSize = 0xFFFFFFFFu;
    zip64.extra = Le(1, 2) + Le(16, 2) + Le(3, 4) + Le(0, 4) + Le(3, 4) + Le(0, 4);
    // Declares more than a work file holds, with three bytes behind it.
    Local huge{"S\\h", "xyz"};
    huge.compressedSize = 0xC0000000u;

    enum LoadOutcome { Loaded, Refused, Throws };
    struct Row {
        const char* label;
        std::string bytes;
        LoadOutcome outcome;
        std::optional<Lines> messages = std::nullopt; // names, in order
        const wchar_t* message = nullptr;
    } rows[] = {
        {"11 bytes", Header.substr(0, 11), Throws, Lines(), L"Invalid KVT package stream"},
        {"bare archive", Local{"a", "b"}.bytes() + DirectoryOf({{"a", "b"}}, 0), Refused, Lines{"DocumentAvailable"}},
        {"classic", "(KVT V05.50)" + DirectoryOf({}), Refused, Lines{"DocumentAvailable", "VersionClassic"}},
        {"unrecognised", "(ABC V06.00)" + DirectoryOf({}), Refused, Lines{"DocumentAvailable"}},
        {"bad signature", Header + "PK\x09\x09", Throws, Lines{"DocumentAvailable"},
         L"Unrecognized or unexpected sequence in stream"},
        {"header cut", Header + cut.substr(0, 20), Throws, Lines{"DocumentAvailable"}, L"Invalid KVT package stream"},
        {"name cut", Header + cut.substr(0, 31), Throws, Lines{"DocumentAvailable"}, L"Invalid KVT package stream"},
        {"extra cut", Header + withExtra.bytes().substr(0, 60),
         Throws, Lines{"DocumentAvailable"}, L"Invalid KVT package stream"},
        {"entry short", Header + cut.substr(0, cut.size() - 2), Throws,
         Lines{"DocumentAvailable", "SectionFound", "SectionAvailable", "ResourceFound"},
         L"Invalid KVT package stream"},
        {"no directory", Header + cut, Throws, std::nullopt, L"Invalid KVT package stream"},
        {"encrypted with descriptor", Archive({encrypted, {"S\\n", "next"}}), Loaded},
        {"descriptor", Archive({described}), Loaded},
        {"sizes after the data", Archive({following}), Throws, Lines{"DocumentAvailable"},
         L"An entry whose size follows its data cannot be read from a stream"},
        {"zip64", Archive({zip64}), Throws, Lines{"DocumentAvailable"}, L"Zip64 archives are not read"},
        // Without a manifest there is nothing to load, as from a file.
        {"empty archive", Header + "PK\x05\x06" + std::string(18, '\0'), Throws, Lines{"DocumentAvailable"},
         L"Requested archive not found in KVT package"},
        {"no manifest", Header + cut + DirectoryOf({{"S\\a", "abcdef"}}), Throws, std::nullopt, L"Requested archive not found in KVT package"},
        {"crc mismatch", Archive({badCrc}), Loaded},
        {"longer than declared", Archive({longer}), Loaded},
        {"larger than a work file", Header + huge.bytes(), Throws,
         Lines{"DocumentAvailable", "SectionFound", "SectionAvailable", "ResourceFound"},
         L"File is too large (2 GB or more)"},
    };
    for (const Row& row : rows) {
        KVTTest::ScratchFolder folder;
        std::optional<bool> loaded;
        std::string thrown;
        std::vector<KVTTest::Record> log;
        {
            KVTTest::ForwardStream stream(row.bytes, 3, 5);
            KVTTest::RecordingHandler recorder;
            KVTAppLoader loader;
            recorder.registerOn(loader);
            loader.open(&stream, false);
            try {
                loaded = loader.load();
            } catch (const KVTException& e) {
                thrown = KVTTest::Narrow(e.message());
                EXPECT_TRUE(row.message && std::wstring(e.message()) == row.message)
                    << row.label << ": " << thrown;
            }
            log = recorder.log;
            // Extract before the loader goes: the files live with it.
            for (const KVTTest::Record& r : recorder.of("ResourceAvailable")) {
                const std::string label = std::string(row.label) + " " + r.href;
                if (r.href == "S\\e") {
                    EXPECT_TRUE(ThrowsKVT<KVTInvalidPasswordException>([&] { KVTTest::Extracted(r); },
                                                                       L"Bad password provided")) << label;
                } else if (r.href == "S\\c") {
                    EXPECT_TRUE(ThrowsKVT<KVTIOException>([&] { KVTTest::Extracted(r); },
                                                          L"Archived file failed its CRC check")) << label;
                } else if (r.href == "S\\l") {
                    EXPECT_TRUE(ThrowsKVT<KVTIOException>([&] { KVTTest::Extracted(r); },
                                                          L"Archived file failed its CRC check")) << label;
                } else if (r.href == "S\\d") {
                    EXPECT_EQ(KVTTest::Extracted(r), "described") << label;
                } else if (r.href == "S\\n") {
                    EXPECT_EQ(KVTTest::Extracted(r), "next") << label;
                }
            }
            recorder.unregisterFrom(loader);
        }
        EXPECT_EQ(OpenFilesUnder(folder.path()), 0u) << row.label;
        EXPECT_TRUE(folder.list("").empty()) << row.label;
        switch (row.outcome) {
        case Loaded:
            EXPECT_EQ(loaded, std::optional<bool>(true)) << row.label << " " << thrown;
            break;
        case Refused:
            EXPECT_EQ(loaded, std::optional<bool>(false)) << row.label << " " << thrown;
            break;
        case Throws:
            EXPECT_FALSE(loaded.has_value()) << row.label;
            break;
        }
        if (row.messages) {
            Lines names;
            for (const KVTTest::Record& r : log)
                names.push_back(r.message);
            EXPECT_EQ(names, *row.messages) << row.label;
        }
        if (row.outcome != Loaded) {
            for (const KVTTest::Record& r : log)
                EXPECT_NE(r.message, "DocumentReady") << row.label;
        }
    }
}

// The end record's count of entries must tell the directory's records (in
// its low 16 bits past 65,535 entries, which all load); any other count is
// a damaged or crafted archive's, and refused.
TEST(SequentialLoader, TheEndRecordCountsTheDirectorysRecords)
{
    // Copies of one name: the first is loaded, the others passed over.
    const auto many = [](std::size_t n) { return Archive(std::vector<Local>(n, Local{"S\\x", "x"})); };
    const auto counting = [](std::string archive, std::uint32_t count) {
        archive.replace(archive.rfind("PK\x05\x06") + 8, 4, Le(count, 2) + Le(count, 2));
        return archive;
    };
    const std::string two = Archive({{"S\\a", "a"}}); // and the manifest
    const struct {
        const char* label;
        std::string bytes;
        bool loads;
    } rows[] = {
        {"as written", two, true},
        {"65,535 entries", many(65534), true},
        {"65,537 entries counted in 16 bits", many(65536), true},
        {"one more counted", counting(two, 3), false},
        {"one fewer counted", counting(two, 1), false},
        {"none counted", counting(two, 0), false},
        {"65,537 entries counted as 65,535", counting(many(65536), 65535), false},
    };
    for (const auto& row : rows) {
        StreamRun run(row.bytes, 4096);
        if (row.loads) {
            EXPECT_TRUE(run.loader.load()) << row.label;
            EXPECT_EQ(run.recorder.log.back().message, "DocumentReady") << row.label;
        } else {
            EXPECT_TRUE(ThrowsKVT<KVTInvalidTypeException>([&] { run.loader.load(); }, L"Bad zip file")) << row.label;
            EXPECT_TRUE(run.recorder.of("DocumentReady").empty()) << row.label;
        }
    }
}

// A Q2D stream goes to whoever answers VersionClassic as the loader's own
// stream, after the header and not handed over.
TEST(SequentialLoader, AQ2DStreamIsShownAfterItsHeader)
{
    StreamRun run("(Q2D V06.00) drawing opcodes follow");
    EXPECT_FALSE(run.loader.load());
    ASSERT_EQ(run.recorder.messages(), (Lines{"DocumentAvailable", "VersionClassic"}));
    EXPECT_EQ(run.recorder.log[1].detail, "6.00");
    EXPECT_EQ(run.recorder.log[1].bytes, " drawing opcodes follow");
}

TEST(SequentialLoader, VersionsAndAnswersThatEndTheLoad)
{
    {
        StreamRun run(KVTTest::PackageBytes(PackageBuilder().version(7, 0).section("S", KVTTest::LaminaType)));
        EXPECT_FALSE(run.loader.load());
        EXPECT_EQ(run.recorder.lines(), (Lines{"DocumentAvailable", "VersionUpdate 0 7.00"}));
    }
    struct Row {
        const char* message;
        std::int32_t status;
        bool loaded;
    } rows[] = {
        {"DocumentAvailable", 0, false}, {"DocumentAvailable", 2, true}, {"VersionUpdate", 1, false},
        {"VersionUpdate", 2, true},      {"TypeInfoFound", 0, false},    {"ManifestAvailable", 1, false},
        {"ManifestReady", 0, false},     {"SectionAvailable", 0, false}, {"ResourceAvailable", 1, false},
        {"ResourceLoading", 0, false},   {"ResourceLoading", 2, true},   {"DocumentReady", 1, false},
        {"DocumentReady", 2, true},
    };
    const std::string bytes = KVTTest::PackageBytes(Mixed());
    for (const Row& row : rows) {
        StreamRun run(bytes);
        run.recorder.always(row.message, Answer::Status(row.status));
        EXPECT_EQ(run.loader.load(), row.loaded) << row.message << " " << row.status;
        const std::string last = row.loaded ? "DocumentReady" : row.message;
        EXPECT_EQ(run.recorder.log.back().message, last) << row.message << " " << row.status;
    }
}

// A name met a second time is skipped and drained: the first one's bytes
// are the ones served.
TEST(SequentialLoader, TheFirstOfTwoEqualNamesWins)
{
    StreamRun run(Archive({{"S\\a", "first"}, {"S/a", "second", 8}, {"S\\a", "third"}, {"S\\b", "b"}}));
    EXPECT_TRUE(run.loader.load());
    std::vector<KVTTest::Record> delivered = run.recorder.of("ResourceAvailable");
    ASSERT_EQ(delivered.size(), 2u);
    EXPECT_EQ(delivered[0].href, "S\\a");
    EXPECT_EQ(KVTTest::Extracted(delivered[0]), "first");
    EXPECT_EQ(KVTTest::Extracted(delivered[1]), "b");
}

// Progress while an entry is copied: after each full block and at the end.
// Answered 1 the copy stops, the load is false and the file is gone.
TEST(SequentialLoader, ResourceLoadingReportsEveryBlock)
{
    Local big{"S\\big", std::string(40000, 'n')};
    {
        StreamRun run(Archive({big}));
        EXPECT_TRUE(run.loader.load());
        Lines counts;
        for (const KVTTest::Record& r : run.recorder.of("ResourceLoading"))
            counts.push_back(r.detail);
        EXPECT_EQ(counts, (Lines{"16384", "32768", "40000"}));
        EXPECT_EQ(KVTTest::Extracted(run.recorder.of("ResourceAvailable").at(0)), big.data);
    }
    {
        StreamRun run(Archive({big}));
        run.recorder.script("ResourceLoading", {Answer::None(), Answer::Status(1)});
        std::size_t openAtStop = 99;
        run.recorder.onMessage = [&](const KVTTest::Record& r) {
            if (r.message == "ResourceLoading" && r.detail == "32768")
                openAtStop = OpenFilesUnder(run.folder.path());
        };
        EXPECT_FALSE(run.loader.load());
        EXPECT_GT(openAtStop, 0u);
        EXPECT_EQ(OpenFilesUnder(run.folder.path()), 0u);
        EXPECT_EQ(run.recorder.log.back().text(), "ResourceLoading S S\\big 32768");
        EXPECT_EQ(run.recorder.count("ResourceAvailable"), 0u);
    }
}

// A copy given up after an empty entry was registered at the same offset of
// the same file: the empty entry still reads, as empty.
TEST(SequentialLoader, AnEmptyEntryOutlivesACopyGivenUpAfterIt)
{
    StreamRun run(Archive({{"S\\empty", ""}, {"S\\big", std::string(40000, 'n')}}));
    run.recorder.script("ResourceLoading", {Answer::None(), Answer::Status(1)});
    EXPECT_FALSE(run.loader.load());
    ASSERT_EQ(run.recorder.of("ResourceAvailable").size(), 1u);
    const KVTTest::Record kept = run.recorder.of("ResourceAvailable").at(0);
    EXPECT_EQ(kept.href, "S\\empty");
    EXPECT_EQ(KVTTest::Extracted(kept), "");
}

// A resource a handler adds to another section than the one its message is
// about is listed there: the entry it names is delivered under that section,
// not by its folder.
TEST(SequentialLoader, AResourceAHandlerAddsElsewhereIsListed)
{
    const std::string manifest = PackageBuilder()
                                     .section("A", KVTTest::DataType, {{"A\\a.bin"}})
                                     .section("B", KVTTest::DataType, {{"B\\b.bin"}})
                                     .manifest();
    StreamRun run(Archive({{"manifest.xml", manifest, 8}, {"A\\a.bin", "a"}, {"X\\late.bin", "late"}}));
    KVTToolkit::KVTManifest* read = nullptr;
    Catcher<KVTAppManifestReadyMessage> ready([&](KVTAppManifestReadyMessage& m) { read = m.manifest(); });
    Catcher<KVTAppResourceAvailableMessage> available([&](KVTAppResourceAvailableMessage& m) {
        if (read && m.section()->name() == KVTString(L"A"))
            if (KVTToolkit::KVTSection* other = read->findSectionByName(KVTString(L"B")))
                other->addResource(new KVTToolkit::KVTResource(KVTString(L""), KVTString(L""), KVTString(L""),
                                                               KVTString(L"X\\late.bin")),
                                   true, false, false, nullptr);
    });
    run.loader.registerMessageHandler(&ready);
    run.loader.registerMessageHandler(&available);
    EXPECT_TRUE(run.loader.load());
    run.loader.unregisterMessageHandler(&available);
    run.loader.unregisterMessageHandler(&ready);
    const std::vector<std::string> lines = run.recorder.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "ResourceFound B X\\late.bin"), lines.end());
    EXPECT_EQ(std::find(lines.begin(), lines.end(), "SectionAvailable X"), lines.end());
}

// A read that yields nothing while the stream still announces bytes ends
// the load, never a loop.
TEST(SequentialLoader, AZeroReadEndsTheLoad)
{
    const std::string bytes = KVTTest::PackageBytes(Mixed());
    for (std::size_t at : {std::size_t{5}, std::size_t{12}, std::size_t{40}, bytes.size() / 2, bytes.size() - 10}) {
        StreamRun run(bytes);
        run.stream.zeroReadAt = at;
        EXPECT_TRUE(ThrowsKVT<KVTIOException>([&] { run.loader.load(); }, L"Invalid KVT package stream")) << at;
        EXPECT_LT(run.stream.reads, bytes.size() + 10) << at;
        EXPECT_EQ(run.recorder.count("DocumentReady"), 0u);
    }
}

TEST(SequentialLoader, ReaderAndExtractorRefusals)
{
    KVTAppSequentialLoaderImpl::_DistributedPackageReader reader;
    EXPECT_TRUE(ThrowsKVT<KVTInvalidArgumentException>(
        [&] { reader.cache(KVTString(L"a"), {}, {}); }, L"No file provided"));
    // Nothing cached under the name: the entry is not in the package, as an
    // archive without it answers.
    EXPECT_TRUE(ThrowsKVT<KVTDoesNotExistException>([&] { delete reader.extract(KVTString(L"a"), false); },
                                                    L"Requested archive not found in KVT package"));
    EXPECT_TRUE(ThrowsKVT<KVTDoesNotExistException>([&] { reader.getManifest(); },
                                                    L"Requested archive not found in KVT package"));
    EXPECT_TRUE(ThrowsKVT<KVTUnexpectedException>(
        [] { KVTAppSequentialLoaderImpl::_ExtractResource(nullptr, KVTString(L"a")); }, L"No token"));

    // A method the zip layer does not read is refused when opened; a name is
    // found with other separators, as the package reader finds it, and not
    // in another case.
    StreamRun run(Archive({{"S\\m", "x", 12}, {"S\\Up/Per", "up"}}));
    EXPECT_TRUE(run.loader.load());
    std::vector<KVTTest::Record> delivered = run.recorder.of("ResourceAvailable");
    ASSERT_EQ(delivered.size(), 2u);
    EXPECT_TRUE(ThrowsKVT<KVTInvalidTypeException>([&] { KVTTest::Extracted(delivered[0]); }, L"Bad zip file"));
    KVTTest::Record other = delivered[1];
    other.href = "/S\\Up\\Per";
    EXPECT_EQ(KVTTest::Extracted(other), "up");
    other.href = "s\\UP\\per";
    EXPECT_TRUE(ThrowsKVT<KVTDoesNotExistException>([&] { KVTTest::Extracted(other); },
                                                    L"Requested archive not found in KVT package"));
}

// Every prefix of a package and a flipped bit in every byte: the load and
// every extraction return or raise a toolkit exception, a load that gets
// through ends with DocumentReady, and no temporary file stays.
TEST(SequentialLoader, DamageSweepEndsInAResultOrATypedError)
{
    const std::string bytes = KVTTest::PackageBytes(Mixed().section("C", KVTTest::LaminaType, {{"C\\c.bin"}}));
    ASSERT_LT(bytes.size(), 4096u);
    KVTTest::ScratchFolder folder;
    auto outcome = [&folder](const std::string& damaged) -> std::string {
        {
            KVTTest::ForwardStream stream(damaged, 1 + damaged.size() % 11, static_cast<std::uint32_t>(damaged.size()));
            KVTTest::RecordingHandler recorder;
            KVTAppLoader loader;
            recorder.registerOn(loader);
            loader.open(&stream, false);
            try {
                if (loader.load() && recorder.log.back().message != "DocumentReady")
                    return "succeeded without DocumentReady";
            } catch (const KVTException&) {
            } catch (...) {
                return "an exception outside the family";
            }
            for (const KVTTest::Record& r : recorder.of("ResourceAvailable")) {
                try {
                    KVTTest::Extracted(r);
                } catch (const KVTException&) {
                } catch (...) {
                    return "an extraction outside the family";
                }
            }
            recorder.unregisterFrom(loader);
        }
        return OpenFilesUnder(folder.path()) == 0 ? "" : "a temporary file stayed";
    };
    for (std::size_t length = 0; length < bytes.size(); ++length)
        ASSERT_EQ(outcome(bytes.substr(0, length)), "") << "prefix " << length;
    for (std::size_t at = 0; at < bytes.size(); ++at) {
        std::string damaged = bytes;
        damaged[at] = static_cast<char>(damaged[at] ^ (1 << (at % 8)));
        ASSERT_EQ(outcome(damaged), "") << "byte " << at;
    }
}

// Stream loaders share nothing: two load at once on two threads, each
// with temporary files of its own.
TEST(SequentialLoader, TwoLoadersOnTwoThreads)
{
    const std::string bytes = KVTTest::PackageBytes(Mixed());
    KVTTest::ForwardStream streams[2] = {{bytes, 7, 1}, {bytes, 3, 2}};
    KVTTest::RecordingHandler recorders[2];
    KVTAppLoader loaders[2];
    bool loaded[2] = {false, false};
    std::string extracted[2];
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) {
        recorders[i].registerOn(loaders[i]);
        loaders[i].open(&streams[i], false);
        threads.emplace_back([&, i] {
            loaded[i] = loaders[i].load();
            extracted[i] = KVTTest::Extracted(recorders[i].of("ResourceAvailable").back());
        });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(recorders[0].messages(), recorders[1].messages());
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(loaded[i]);
        EXPECT_EQ(extracted[i], std::string(40000, 'x'));
        recorders[i].unregisterFrom(loaders[i]);
    }
}

// What fn returns in a child process whose limit of that resource is
// lowered to value; this process's limits stay.
int InChild(int resource, rlim_t value, const std::function<int()>& fn)
{
    const pid_t child = fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        const rlimit limit{value, value};
        _exit(setrlimit(resource, &limit) != 0 ? 30 : fn());
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -2;
    return WEXITSTATUS(status);
}

// More entries than the process may hold descriptors: the copies share a few
// files, and each entry reads back whole and right, the first one after all
// the others were copied, two of them read in turns at once. The child's
// limit is lowered, never this process's.
TEST(SequentialLoader, MoreEntriesThanDescriptorsStreamWhole)
{
    constexpr int Entries = 300;
    std::vector<Local> records;
    std::vector<std::string> expected;
    for (int i = 0; i < Entries; ++i) {
        const std::string data = "entry " + std::to_string(i) + std::string(static_cast<std::size_t>(i * 7), 'a' + i % 26);
        records.emplace_back("S\\e" + std::to_string(i), data, i % 2 == 0 ? 8 : 0);
        expected.push_back(data);
    }
    const std::string bytes = Archive(records);

    EXPECT_EQ(InChild(RLIMIT_NOFILE, 64, [&] {
        int status = 0;
        try {
            StreamRun run(bytes);
            if (!run.loader.load())
                _exit(11);
            const std::vector<KVTTest::Record> delivered = run.recorder.of("ResourceAvailable");
            if (delivered.size() != static_cast<std::size_t>(Entries))
                _exit(12);
            for (int i = 0; i < Entries; ++i)
                if (KVTTest::Extracted(delivered[static_cast<std::size_t>(i)]) != expected[static_cast<std::size_t>(i)])
                    _exit(13);
            // Each stream keeps its own place in the shared file.
            const KVTTest::Record& first = delivered[Entries - 1];
            const KVTTest::Record& second = delivered[Entries - 2];
            KVTPointer<KVTInputStream> a(first.extractor(first.token, KVTString(first.href.c_str())));
            KVTPointer<KVTInputStream> b(second.extractor(second.token, KVTString(second.href.c_str())));
            std::string gotA, gotB;
            char unit[97];
            for (bool more = true; more;) {
                const std::size_t na = a->read(unit, sizeof unit);
                gotA.append(unit, na);
                const std::size_t nb = b->read(unit, sizeof unit);
                gotB.append(unit, nb);
                more = na > 0 || nb > 0;
            }
            if (gotA != expected[Entries - 1] || gotB != expected[Entries - 2])
                status = 14;
        } catch (...) {
            status = 15;
        }
        return status;
    }), 0);
}

// A copy the file system refuses (the child's file size limit) fails the
// load with the write's error; the loader leaves no file behind.
TEST(SequentialLoader, ARefusedCopyFailsTheLoad)
{
    const std::string bytes = Archive({{"S\\big", std::string(200000, 'w')}});
    EXPECT_EQ(InChild(RLIMIT_FSIZE, 4096, [&] {
        signal(SIGXFSZ, SIG_IGN);
        int status = 0;
        std::string folder;
        {
            StreamRun run(bytes);
            folder = run.folder.path();
            try {
                run.loader.load();
                status = 20;
            } catch (const KVTIOException&) {
            } catch (...) {
                status = 21;
            }
        }
        // The work file has no name: only a descriptor still open tells it stayed.
        if (status == 0 && OpenFilesUnder(folder) != 0)
            status = 22;
        return status;
    }), 0);
}
