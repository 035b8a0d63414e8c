#include "tests/kvt/support/PackageFixture.h"
#include "tests/kvtcore/ZipTestSupport.h"
#include "tests/support/BlockedThread.h"
#include "tests/tools/support/RunEnsemble.h"
#include "tools/cli/JsonWriter.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iterator>
#include <thread>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using EnsembleTest::ensemble;
using EnsembleTest::Result;
using KVTTest::Entry;

// Standard input read from `fd` for the scope (which takes the descriptor
// over); the process's own comes back at the end, however the scope ends.
class StandardInputFrom {
public:
    explicit StandardInputFrom(int fd) : _saved(::dup(STDIN_FILENO))
    {
        _set = fd >= 0 && ::dup2(fd, STDIN_FILENO) == STDIN_FILENO;
        if (fd >= 0)
            ::close(fd);
    }
    ~StandardInputFrom()
    {
        ::dup2(_saved, STDIN_FILENO);
        ::close(_saved);
    }
    StandardInputFrom(const StandardInputFrom&) = delete;
    StandardInputFrom& operator=(const StandardInputFrom&) = delete;
    bool set() const { return _set; }

private:
    int _saved;
    bool _set = false;
};

// A sheet of the manifest: its name and the hrefs its table of contents
// lists, the first one as its descriptor.
struct Sheet {
    std::string name;
    std::vector<std::string> toc;
};

// The manifest of those sheets, listing the contents of those ids.
std::string Manifest(const std::vector<Sheet>& sheets, const std::vector<std::string>& contents = {})
{
    std::string text = "<kvt:Manifest xmlns:kvt='KVT-Manifest:6.0' version='6.0' objectId='m'>"
                       "<kvt:Interfaces><kvt:Interface objectId='I' name='i'/></kvt:Interfaces><kvt:Sections>";
    for (const Sheet& s : sheets) {
        text += "<kvt:Section type='com.orvane.kvt.lamina' name='" + s.name + "' title='" + s.name + "'><kvt:Toc>";
        for (std::size_t i = 0; i < s.toc.size(); ++i)
            text += "<kvt:Resource role='" + std::string(i == 0 ? "descriptor" : "preview") +
                    "' mime='text/xml' href='" + s.toc[i] + "'/>";
        text += "</kvt:Toc></kvt:Section>";
    }
    text += "</kvt:Sections>";
    if (!contents.empty()) {
        text += "<kvt:Contents>";
        for (const std::string& id : contents)
            text += "<kvt:Content href='" + id + ".content.xml' contentId='" + id + "'/>";
        text += "</kvt:Contents>";
    }
    return text + "</kvt:Manifest>";
}

// A sheet's descriptor, listing more resources of its own.
std::string Page(const std::string& name, const std::vector<std::string>& listed = {})
{
    std::string resources;
    for (const std::string& href : listed)
        resources += "<Resource role='preview' mime='text/xml' href='" + href + "'/>";
    return "<lamina:Page xmlns:lamina='KVT-Lamina:6.0' version='1' name='" + name +
           "' plotOrder='1'><Paper width='297' height='210' units='mm'/><Resources>" + resources +
           "</Resources></lamina:Page>";
}

// What a load shows: its result (or the failure's message), the sections
// it made ready, every resource delivered with its size and CRC, the
// resources reported ready and the contents announced.
struct Shown {
    int code = 0;
    std::string result;
    std::set<std::string> ready, resources, resourcesReady, contents;
    std::size_t readyLines = 0; // each section is ready once
};

Shown Show(const Result& r)
{
    Shown s;
    s.code = r.code;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
        const std::string message = line.substr(0, line.find(' '));
        if (line == "loaded" || line == "ended early" || line == "failed") {
            s.result = line;
        } else if (message.find("SectionReady") != std::string::npos) {
            s.ready.insert(line);
            ++s.readyLines;
        } else if (message == "ResourceAvailable") {
            s.resources.insert(line);
        } else if (message.find("ResourceReady") != std::string::npos) {
            s.resourcesReady.insert(line);
        } else if (line.rfind("Content", 0) == 0) {
            s.contents.insert(line);
        }
    }
    // A failed load's result line is "failed"; its message ("ensemble:
    // FILE: MESSAGE") on stderr, without the file name.
    const std::size_t at = r.err.find(": ", std::string("ensemble: ").size());
    if (s.result == "failed" && at != std::string::npos)
        s.result = r.err.substr(at + 2, r.err.find('\n') - at - 2);
    return s;
}

std::string Joined(const std::set<std::string>& lines)
{
    std::string out;
    for (const std::string& l : lines)
        out += l + "; ";
    return out;
}

} // namespace

// Packages where the manifest and the archive disagree, loaded from the
// file and as a stream: the two end alike, and every section ready and
// every resource delivered (with its bytes) in the file load is so in the
// stream load too.
TEST(EnsembleLoadAgreement, StreamAndFileLoadsAgree)
{
    struct Row {
        const char* label;
        std::vector<Entry> entries;
        std::string result; // of both loads
        std::set<std::string> ready;
        // Bytes to change in the written file (a name the writer refuses).
        std::string from = "", to = "";
        std::set<std::string> contents = {}; // announced by both
    };
    const std::string s0 = "S0\\descriptor.xml", s1 = "S1\\descriptor.xml";
    const std::string missing = "Requested archive not found in KVT package";
    const std::string ready0 = "LaminaSectionReady S0 com.orvane.kvt.lamina",
                      ready1 = "LaminaSectionReady S1 com.orvane.kvt.lamina";
    const Row rows[] = {
        {"as written", {{"manifest.xml", Manifest({{"S0", {s0}}, {"S1", {s1}}})}, {s0, Page("S0")}, {s1, Page("S1")}},
         "loaded", {ready0, ready1}},
        {"listed entry missing",
         {{"manifest.xml", Manifest({{"S0", {s0, "S0\\missing.xml"}}})}, {s0, Page("S0")}}, missing, {}},
        {"absolute href", {{"manifest.xml", Manifest({{"S0", {s0, "/etc/hostname"}}})}, {s0, Page("S0")}}, missing, {}},
        {"empty href", {{"manifest.xml", Manifest({{"S0", {s0, ""}}})}, {s0, Page("S0")}}, missing, {}},
        {"crossed descriptors",
         {{"manifest.xml", Manifest({{"S0", {s1}}, {"S1", {s0}}})}, {s0, Page("S0")}, {s1, Page("S1")}},
         "loaded", {ready0, ready1}},
        {"shared descriptor", {{"manifest.xml", Manifest({{"S0", {s0}}, {"S1", {s0}}})}, {s0, Page("S0")}},
         "loaded", {ready0, ready1}},
        {"other case", {{"manifest.xml", Manifest({{"S0", {s0}}})}, {"s0\\DESCRIPTOR.XML", Page("S0")}}, missing, {}},
        {"other separator", {{"manifest.xml", Manifest({{"S0", {s0}}})}, {"S0/descriptor.xml", Page("S0")}},
         "loaded", {ready0}},
        {"manifest in capitals", {{"MANIFEST.XML", Manifest({{"S0", {s0}}})}, {s0, Page("S0")}}, missing, {}},
        {"NUL in a name", {{"manifest.xml", Manifest({{"S0", {s0}}})}, {s0 + "#junk", Page("S0")}}, missing, {},
         s0 + "#junk", s0 + std::string(1, '\0') + "junk"},
        {"a content the manifest does not list",
         {{"manifest.xml", Manifest({{"S0", {s0}}})},
          {s0, Page("S0")},
          {"c9.content.xml", "<kvt:Content xmlns:kvt='KVT-Content:6.0' version='6.0'/>"}},
         "loaded", {ready0}},
        {"the descriptor names a listed entry otherwise",
         {{"manifest.xml", Manifest({{"S0", {s0, "S0\\r.xml"}}})}, {"S0\\r.xml", Page("S0")},
          {s0, Page("S0", {"S0/r.xml"})}},
         "loaded", {ready0}},
        {"an entry of the folder no list names, before the descriptor",
         {{"manifest.xml", Manifest({{"S0", {s0}}})}, {"S0\\extra.bin", "x"}, {s0, Page("S0")}}, "loaded", {ready0}},
        {"an entry only the descriptor lists, before the descriptor",
         {{"manifest.xml", Manifest({{"S0", {s0}}})}, {"S0\\late.xml", "x"}, {s0, Page("S0", {"S0\\late.xml"})}},
         "loaded", {ready0}},
        {"a listed content missing",
         {{"manifest.xml", Manifest({{"S0", {s0}}}, {"c1"})}, {s0, Page("S0")}},
         "loaded",
         {ready0},
         "",
         "",
         {"ContentFound c1.content.xml", "ContentAvailable c1.content.xml"}},
        {"section named twice",
         {{"manifest.xml", Manifest({{"S0", {s0}}, {"S0", {"S0\\other.xml"}}})}, {s0, Page("S0")},
          {"S0\\other.xml", Page("S0")}},
         "Section name S0 appears twice in the manifest", {}},
    };
    KVTTest::ScratchFolder folder;
    for (const Row& row : rows) {
        const std::string path = folder.file("p.kvt");
        KVTTest::WriteArchive(path, "(KVT V06.00)", row.entries);
        if (!row.from.empty()) {
            std::string bytes = KVTTest::ReadFile(path);
            for (std::size_t at; (at = bytes.find(row.from)) != std::string::npos;)
                bytes.replace(at, row.from.size(), row.to);
            KVTTest::WriteFile(path, bytes);
        }
        const Shown file = Show(ensemble({"load", path}));
        const Shown stream = Show(ensemble({"load", "--stream", path}));
        EXPECT_EQ(file.result, row.result) << row.label;
        EXPECT_EQ(stream.result, row.result) << row.label;
        EXPECT_EQ(file.code, row.result == "loaded" ? 0 : 1) << row.label;
        EXPECT_EQ(stream.code, file.code) << row.label;
        EXPECT_EQ(file.ready, row.ready) << row.label << ": " << Joined(file.ready);
        EXPECT_EQ(stream.ready, row.ready) << row.label << ": " << Joined(stream.ready);
        EXPECT_EQ(file.readyLines, file.ready.size()) << row.label;
        EXPECT_EQ(stream.readyLines, stream.ready.size()) << row.label;
        EXPECT_EQ(file.contents, row.contents) << row.label << ": " << Joined(file.contents);
        EXPECT_EQ(stream.contents, row.contents) << row.label << ": " << Joined(stream.contents);
        EXPECT_TRUE(std::includes(stream.resources.begin(), stream.resources.end(), file.resources.begin(),
                                  file.resources.end()))
            << row.label << ": file " << Joined(file.resources) << " stream " << Joined(stream.resources);
        EXPECT_TRUE(std::includes(stream.resourcesReady.begin(), stream.resourcesReady.end(),
                                  file.resourcesReady.begin(), file.resourcesReady.end()))
            << row.label << ": file " << Joined(file.resourcesReady) << " stream " << Joined(stream.resourcesReady);
    }
}

// A package that fails to load is not saved: nothing is written.
TEST(EnsembleLoadAgreement, ADamagedManifestIsNotSaved)
{
    KVTTest::ScratchFolder folder;
    const std::string in = folder.file("in.kvt"), out = folder.file("out.kvt");
    KVTTest::WriteArchive(in, "(KVT V06.00)",
                          {{"manifest.xml", Manifest({{"S0", {"S0\\a.xml"}}, {"S0", {"S0\\b.xml"}}})},
                           {"S0\\a.xml", Page("S0")},
                           {"S0\\b.xml", Page("S0")}});
    const Result saved = ensemble({"save", in, out});
    EXPECT_EQ(saved.code, 1);
    EXPECT_NE(saved.err.find("Section name S0 appears twice in the manifest"), std::string::npos) << saved.err;
    EXPECT_EQ(folder.list("out"), std::vector<std::string>());
}

// Both loads tell each resource's size and CRC-32 as measured from its
// bytes, stored or deflated; a resource whose bytes are damaged, or whose
// local header disagrees with its directory record, fails both: a load
// checks every entry it tells of, and names the entry and its section, the
// stream load with what the file load says of the same fault.
TEST(EnsembleLoadAgreement, ResourceFiguresAndDamagedBytes)
{
    KVTTest::ScratchFolder folder;
    const std::string path = folder.file("p.kvt");
    const std::string s0 = "S0\\descriptor.xml";
    const std::string stored(3000, 'q'), deflated = std::string(4000, 'z') + "tail";
    KVTTest::WriteArchive(path, "(KVT V06.00)",
                          {{"manifest.xml", Manifest({{"S0", {s0, "S0\\stored.bin", "S0\\deflated.bin"}}})},
                           {s0, Page("S0")},
                           {"S0\\stored.bin", stored, 0},
                           {"S0\\deflated.bin", deflated, 8}});
    const Shown file = Show(ensemble({"load", path}));
    const Shown stream = Show(ensemble({"load", "--stream", path}));
    ASSERT_EQ(file.result, "loaded");
    ASSERT_EQ(stream.result, "loaded");
    EXPECT_EQ(file.resources, stream.resources) << Joined(file.resources);
    EXPECT_EQ(file.resources.size(), 3u) << Joined(file.resources);
    const std::string line = "ResourceAvailable S0 com.orvane.kvt.lamina S0\\stored.bin 3000 ";
    EXPECT_TRUE(std::any_of(file.resources.begin(), file.resources.end(),
                            [&](const std::string& l) { return l.rfind(line, 0) == 0; }))
        << Joined(file.resources);

    const std::string good = KVTTest::ReadFile(path);
    struct Row {
        const char* label;
        std::string bytes;
        std::string file, stream;
    };
    std::string damaged = good;
    damaged[damaged.find(stored) + 1000] = 'x';
    // The stored entry's local CRC field: its header begins 30 bytes and the
    // name before its data.
    std::string header = good;
    const std::size_t local = good.find("S0\\stored.bin" + stored) - 30;
    header[local + 14] = static_cast<char>(header[local + 14] ^ 0x5a);
    // The deflated entry's first block of an invalid type: its data follows
    // its local header's name and extra field.
    std::string inflation = good;
    const std::size_t deflatedHeader = good.find("S0\\deflated.bin") - 30;
    const auto field = [&](std::size_t at) {
        return static_cast<std::size_t>(static_cast<unsigned char>(good[at])) |
               static_cast<std::size_t>(static_cast<unsigned char>(good[at + 1])) << 8;
    };
    const std::size_t data = deflatedHeader + 30 + field(deflatedHeader + 26) + field(deflatedHeader + 28);
    inflation[data] = '\x07';
    const std::string storedEntry = "section S0, entry S0\\stored.bin: ", deflatedEntry = "section S0, entry S0\\deflated.bin: ";
    // The stored entry under a long name, its bytes damaged: one of 3-byte
    // characters, over 1,024 bytes but within a message's units, is told
    // whole; one of 4-byte characters past them is cut by the message alone,
    // the section first, with its ellipsis and never inside a pair. No
    // lookup finds a name that long: unlisted, only the stream load reads it.
    const auto longNamed = [&](const std::string& name) {
        // The writer takes no name that long: the last entry is written
        // short, then its local header's and directory record's names are
        // spliced, the end record's directory size and offset moved by what
        // they grew (no entry's data follows it).
        const std::string placeholder = "S0\\long.bin";
        KVTTest::WriteArchive(path, "(KVT V06.00)",
                              {{"manifest.xml", Manifest({{"S0", {s0, "S0\\deflated.bin"}}})},
                               {s0, Page("S0")},
                               {"S0\\deflated.bin", deflated, 8},
                               {placeholder, stored, 0}});
        std::string bytes = KVTTest::ReadFile(path);
        const auto put = [&](std::size_t at, std::size_t value, int count) {
            for (int i = 0; i < count; ++i)
                bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xff);
        };
        const auto get32 = [&](std::size_t at) {
            std::size_t value = 0;
            for (int i = 3; i >= 0; --i)
                value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
            return value;
        };
        const std::size_t local = bytes.find(placeholder) - 30, record = bytes.rfind(placeholder) - 46;
        const std::size_t end = bytes.rfind("PK\x05\x06"), grown = name.size() - placeholder.size();
        EXPECT_EQ(bytes.compare(local, 4, "PK\x03\x04"), 0);
        EXPECT_EQ(bytes.compare(record, 4, "PK\x01\x02"), 0);
        put(end + 12, get32(end + 12) + grown, 4);
        put(end + 16, get32(end + 16) + grown, 4);
        put(record + 28, name.size(), 2);
        bytes.replace(record + 46, placeholder.size(), name);
        put(local + 26, name.size(), 2);
        bytes.replace(local + 30, placeholder.size(), name);
        bytes[bytes.find(stored) + 1000] = 'x';
        return bytes;
    };
    const auto repeated = [](const char* character, std::size_t times) {
        std::string text;
        for (std::size_t i = 0; i < times; ++i)
            text += character;
        return text;
    };
    const std::string han = "S0\\" + repeated("\xe6\xbc\xa2", 400) + ".bin";
    const std::string hanEntry = "section S0, entry " + han + ": Archived file failed its CRC check";
    // 511 units less the reason's 34 leave 477: "section \u2026, entry "
    // and ": " take 19, the name 457 of its 607 (whole pairs) and the
    // ellipsis 1.
    const std::string clefs = "S0\\" + repeated("\xf0\x9d\x84\x9e", 300) + ".bin";
    const std::string clefsEntry = "section \xe2\x80\xa6, entry S0\\" + repeated("\xf0\x9d\x84\x9e", 227) +
                                   "\xe2\x80\xa6: Archived file failed its CRC check";
    const Row rows[] = {
        {"a stored entry's bytes damaged", damaged, storedEntry + "Archived file failed its CRC check",
         storedEntry + "Archived file failed its CRC check"},
        {"a local header's CRC unlike its record", header, storedEntry + "Failed to open archived file",
         storedEntry + "Archived file failed its CRC check"},
        {"a deflated entry's data damaged", inflation, deflatedEntry + "Archived file holds damaged compressed data",
         deflatedEntry + "ZLIB data error occured (Archived file holds damaged compressed data)"},
        {"a long name of 3-byte characters", longNamed(han), "loaded", hanEntry},
        {"a long name of 4-byte characters", longNamed(clefs), "loaded", clefsEntry},
    };
    for (const Row& row : rows) {
        KVTTest::WriteFile(path, row.bytes);
        const Shown damagedFile = Show(ensemble({"load", path}));
        const Shown damagedStream = Show(ensemble({"load", "--stream", path}));
        EXPECT_EQ(damagedFile.result, row.file) << row.label;
        EXPECT_EQ(damagedStream.result, row.stream) << row.label;
    }

    // The stored entry's directory record says its data runs into the next
    // entry's header: the archive is refused, naming the entry.
    std::string overlapping = good;
    const std::size_t record = good.rfind("S0\\stored.bin") - 46;
    ASSERT_EQ(good.compare(record, 4, "PK\x01\x02"), 0);
    overlapping[record + 21] = static_cast<char>(overlapping[record + 21] + 1);
    KVTTest::WriteFile(path, overlapping);
    EXPECT_EQ(Show(ensemble({"load", path})).result, "entry S0\\stored.bin: Bad zip file");
}

// The password given reaches both loads: the right one loads the same
// sections and bytes, a wrong one ends both early.
TEST(EnsembleLoadAgreement, PasswordsInBothModes)
{
    KVTTest::ScratchFolder folder;
    const std::string path = folder.file("p.kvt");
    const std::string s0 = "S0\\descriptor.xml";
    KVTTest::WriteArchive(path, "(KVT V06.00)",
                          {{"manifest.xml", Manifest({{"S0", {s0, "S0\\r.bin"}}}), 8, "secret"},
                           {s0, Page("S0"), 8, "secret"},
                           {"S0\\r.bin", std::string(5000, 'r'), 0, "secret"}});
    const Shown file = Show(ensemble({"load", "--password", "secret", path}));
    const Shown stream = Show(ensemble({"load", "--stream", "--password", "secret", path}));
    EXPECT_EQ(file.result, "loaded");
    EXPECT_EQ(stream.result, "loaded");
    EXPECT_EQ(stream.ready, file.ready);
    EXPECT_EQ(file.ready.size(), 1u);
    EXPECT_EQ(stream.resources, file.resources);
    // A load that ends early says why on stderr, in every mode, as the
    // other commands say it; its messages stay stdout's.
    const std::string newer = folder.file("newer.kvt"), older = folder.file("older.kvt");
    for (const auto& [name, header] : {std::pair{newer, "(KVT V07.00)"}, std::pair{older, "(KVT V05.00)"}})
        KVTTest::WriteArchive(name, header, {{"manifest.xml", Manifest({{"S0", {s0}}}), 8}, {s0, Page("S0"), 8}});
    const struct {
        std::vector<std::string> options;
        std::string package, reason;
    } cases[] = {
        {{"--password", "wrong"}, path, "the password does not open the package (Bad password provided)"},
        {{}, path, "the package is encrypted (give --password TEXT or --password-file FILE)"},
        {{}, newer, "its version, 7.00, is newer than the versions read (6.xx)"},
        {{}, older, "its version, 5.00, is older than the versions read (6.xx)"},
    };
    for (const auto& c : cases) {
        for (const std::vector<std::string>& mode :
             {std::vector<std::string>{}, {"--stream"}, {"--json"}, {"--stream", "--json"}, {"--stream", "-"}}) {
            const bool piped = std::find(mode.begin(), mode.end(), "-") != mode.end();
            std::vector<std::string> args = {"load"};
            args.insert(args.end(), c.options.begin(), c.options.end());
            args.insert(args.end(), mode.begin(), mode.end());
            if (!piped)
                args.push_back(c.package);
            const std::string label = ::testing::PrintToString(args);
            Result r;
            if (piped) {
                const StandardInputFrom input(::open(c.package.c_str(), O_RDONLY));
                ASSERT_TRUE(input.set());
                r = ensemble(args);
            } else {
                r = ensemble(args);
            }
            EXPECT_EQ(r.code, 1) << label;
            const std::vector<std::string> lines = EnsembleTest::LinesOf(r.out);
            ASSERT_FALSE(lines.empty()) << label;
            const bool json = std::find(mode.begin(), mode.end(), "--json") != mode.end();
            EXPECT_EQ(lines.back(), json ? "{\"result\":\"ended early\"}" : "ended early") << label;
            EXPECT_EQ(r.err, "ensemble: " + EnsembleTest::ShownPath(piped ? "-" : c.package) + ": " + c.reason + "\n")
                << label;
        }
    }
}

// An entry under a password other than the package's fails both loads
// alike, naming its section and entry, whether its encryption header or
// its data shows the wrong password first.
TEST(EnsembleLoadAgreement, AnEntryOfAnotherPasswordIsNamed)
{
    KVTTest::ScratchFolder folder;
    const std::string path = folder.file("p.kvt");
    const std::string s0 = "S0\\descriptor.xml";
    for (const int method : {0, 8}) {
        KVTTest::WriteArchive(path, "(KVT V06.00)",
                              {{"manifest.xml", Manifest({{"S0", {s0, "S0\\r.bin"}}}), 8, "secret"},
                               {s0, Page("S0"), 8, "secret"},
                               {"S0\\r.bin", std::string(5000, 'r'), method, "other"}});
        for (const char* mode : {"", "--stream"}) {
            std::vector<std::string> args = {"load", "--password", "secret", path};
            if (*mode)
                args.insert(args.begin() + 1, mode);
            const Shown shown = Show(ensemble(args));
            EXPECT_EQ(shown.code, 1) << method << mode;
            EXPECT_EQ(shown.result, "section S0, entry S0\\r.bin: Bad password provided") << method << mode;
        }
    }
}

// A stream cut short fails; once an entry's name is read, the failure
// names that entry (with its section once a line told of it). Once its
// archive has begun, both loads tell the package cut short alike.
TEST(EnsembleLoadAgreement, AStreamCutShortNamesTheEntryItEndsIn)
{
    KVTTest::ScratchFolder folder;
    const std::string path = folder.file("p.kvt"), cut = folder.file("cut.kvt");
    const std::string s0 = "S0\\descriptor.xml", resource(5000, 'r');
    KVTTest::WriteArchive(path, "(KVT V06.00)",
                          {{"manifest.xml", Manifest({{"S0", {s0, "S0\\r.bin"}}}), 8},
                           {s0, Page("S0"), 8},
                           {"S0\\r.bin", resource, 0}});
    const std::string whole = KVTTest::ReadFile(path);
    const std::string invalid = "Invalid KVT package stream", truncated = " (Archived file is truncated)";
    const std::string unopened = "Failed to open zip archive for unzipping" + truncated;
    const struct {
        const char* label;
        std::size_t at;
        std::string said, file;
    } cuts[] = {
        {"in the package header", 6, invalid, "Invalid KVT file"},
        {"in the first signature", 12 + 3, invalid + truncated, unopened},
        {"in the first local header", 12 + 10, invalid + truncated, unopened},
        {"in the manifest's data", whole.find("manifest.xml") + 12 + 5, "entry manifest.xml: " + invalid + truncated,
         unopened},
        {"in the resource's data", whole.find(resource) + 100,
         "section S0, entry S0\\r.bin: " + invalid + truncated, unopened},
        {"between entries", whole.find("S0\\r.bin") - 30, invalid + truncated, unopened},
        {"in the directory", whole.find("PK\x01\x02") + 30, invalid + truncated, unopened},
    };
    for (const auto& c : cuts) {
        KVTTest::WriteFile(cut, whole.substr(0, c.at));
        const Shown shown = Show(ensemble({"load", "--stream", cut}));
        EXPECT_EQ(shown.code, 1) << c.label;
        EXPECT_EQ(shown.result, c.said) << c.label;
        const Shown file = Show(ensemble({"load", cut}));
        EXPECT_EQ(file.code, 1) << c.label;
        EXPECT_EQ(file.result, c.file) << c.label;
        // Info tells a cut archive as the file load does, not as no archive.
        if (c.file == unopened) {
            const Result info = ensemble({"info", cut});
            EXPECT_EQ(info.code, 1) << c.label;
            EXPECT_EQ(info.err, "ensemble: " + EnsembleTest::ShownPath(cut) + ": " + unopened + "\n") << c.label;
        }
    }
}

// "-" is standard input to a stream load, and refused without --stream.
TEST(EnsembleLoadAgreement, StandardInput)
{
    const std::string sample = EnsembleCli::samplePath();
    const Result direct = ensemble({"load", "--stream", sample});
    ASSERT_EQ(direct.code, 0) << direct.err;

    const Result piped = [&] {
        const StandardInputFrom input(::open(sample.c_str(), O_RDONLY));
        EXPECT_TRUE(input.set());
        return ensemble({"load", "--stream", "-"});
    }();
    EXPECT_EQ(piped.code, 0) << piped.err;
    EXPECT_EQ(piped.out, direct.out);

    const Result refused = ensemble({"load", "-"});
    EXPECT_EQ(refused.code, 2);
    EXPECT_NE(refused.err.find("a random-access load needs a file; use --stream"), std::string::npos);
}

// A standard input that its sharer set not to block is waited on, as a
// blocking one is, where a stream load failed on its first empty read.
TEST(EnsembleLoadAgreement, AStandardInputSetNotToBlockIsWaitedOn)
{
    const std::string sample = EnsembleCli::samplePath();
    std::ifstream file(sample, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(bytes.empty());
    const Result direct = ensemble({"load", "--stream", sample});
    ASSERT_EQ(direct.code, 0) << direct.err;

    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    ASSERT_EQ(::fcntl(ends[0], F_SETFL, O_NONBLOCK), 0);
    const StandardInputFrom input(ends[0]);
    ASSERT_TRUE(input.set());
    const pid_t loader = KVTTest::KernelThreadId();
    std::atomic<bool> done{false};
    // The package is written only once the load waits in poll for it (or
    // has ended, which without the wait it does at its first read).
    std::thread writer([&] {
        const auto inPoll = [&] {
            const long number = KVTTest::SyscallOf(loader);
#ifdef SYS_poll
            if (number == SYS_poll)
                return true;
#endif
            return number == SYS_ppoll;
        };
        // A load that waits some other way gets the package after the
        // bound, so that it ends, and fails the test.
        if (!KVTTest::AwaitState([&] { return done.load() || inPoll(); }))
            ADD_FAILURE() << "the stream load never waited in poll for its input";
        if (!done.load()) {
            EXPECT_EQ(::write(ends[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        }
        ::close(ends[1]);
    });
    const Result piped = ensemble({"load", "--stream", "-"});
    done.store(true);
    writer.join();
    EXPECT_EQ(piped.code, 0) << piped.err;
    EXPECT_EQ(piped.out, direct.out);
}

namespace {

// A sheet's package made record by record, so that its archive can carry
// what the zip writer never writes; `tweak` changes the resource entry.
template <class Tweak>
ZipTestSupport::RawArchive SheetArchive(Tweak tweak)
{
    using ZipTestSupport::entry;
    const std::string s0 = "S0\\descriptor.xml";
    ZipTestSupport::RawArchive a;
    a.prefix = "(KVT V06.00)";
    a.entries.push_back(entry("manifest.xml", Manifest({{"S0", {s0, "S0\\r.bin"}}})));
    a.entries.push_back(entry(s0, Page("S0")));
    a.entries.push_back(entry("S0\\r.bin", std::string(5000, 'r'), tweak));
    return a;
}

// A data descriptor of the entry: its CRC-32 and sizes, with or without
// its signature.
std::string DescriptorOf(const ZipTestSupport::RawEntry& e, bool signature, std::uint32_t header = 0)
{
    std::string d;
    if (signature)
        ZipTestSupport::add32(d, 0x08074B50u);
    const std::string payload = e.method == 8 ? ZipTestSupport::deflateRaw(e.data) : e.data;
    ZipTestSupport::add32(d, ZipTestSupport::crcOf(e.data));
    ZipTestSupport::add32(d, static_cast<std::uint32_t>(payload.size()) + header);
    ZipTestSupport::add32(d, static_cast<std::uint32_t>(e.data.size()));
    return d;
}

// A package whose last entry stores a sheet's archive written as the part
// of this very package that it is (its offsets this file's), cut right
// after that archive and `more` bytes of the package's directory.
std::string StoringAnArchiveWrittenForIt(std::size_t more)
{
    const std::string name = "S0\\inner.zip";
    const auto holding = [&](const std::string& inner) {
        ZipTestSupport::RawArchive a = SheetArchive([](ZipTestSupport::RawEntry&) {});
        a.entries.push_back(ZipTestSupport::entry(name, inner, [](ZipTestSupport::RawEntry& e) { e.method = 0; }));
        return ZipTestSupport::build(a);
    };
    // Stored last, the inner archive begins where its local header's name ends.
    const std::string empty = holding("");
    const std::size_t at = empty.find(name) + name.size();
    const std::string innerBytes = ZipTestSupport::writtenAt(SheetArchive([](ZipTestSupport::RawEntry&) {}), at);
    return holding(innerBytes).substr(0, at + innerBytes.size() + more);
}

} // namespace

// An archive damaged or written otherwise than the zip writer does, loaded
// from the file and as a stream: where the data is sound both load it,
// where it is not both fail, each in its own words where those differ.
TEST(EnsembleLoadAgreement, ArchivesOfOtherWritersAndDamagedOnesEndAlike)
{
    using ZipTestSupport::RawEntry;
    struct Row {
        const char* label;
        std::string bytes;
        std::string file, stream; // the result, or the failure's message
    };
    const auto archive = [](auto tweak) { return ZipTestSupport::build(SheetArchive(tweak)); };
    const auto descriptor = [](int method, std::uint16_t flags, bool signature, bool zeroed = false) {
        return [=](RawEntry& e) {
            e.method = method;
            e.flags = flags;
            e.afterPayload = DescriptorOf(e, signature);
            if (zeroed) {
                e.localSizes = 0;
                e.localCrc = 0;
            }
        };
    };
    const auto untouched = [](RawEntry&) {};
    const auto withArchive = [](auto change) {
        ZipTestSupport::RawArchive a = SheetArchive([](RawEntry&) {});
        change(a);
        return ZipTestSupport::build(a);
    };
    const std::string whole = archive(untouched);
    const std::size_t directory = whole.find("PK\x01\x02"), end = whole.rfind("PK\x05\x06");
    const std::string unopened = "Failed to open zip archive for unzipping", cut = "Invalid KVT package stream";
    const std::string truncated = " (Archived file is truncated)";
    const std::string sizeAfter = "An entry whose size follows its data cannot be read from a stream";
    const std::string missing = "Requested archive not found in KVT package";
    std::vector<Row> rows = {
        {"as written", whole, "loaded", "loaded"},
        // Bytes after the end record are not the archive's: both pass over them.
        {"bytes after the end record", whole + "appended bytes", "loaded", "loaded"},
        {"an end signature after the end record", whole + "PK\x05\x06 more", "loaded", "loaded"},
        {"a comment and bytes after it", withArchive([](auto& a) { a.comment = "said"; a.trailer = "more"; }),
         "loaded", "loaded"},
        // The end record too far from the file's end to be looked for.
        {"more bytes after the end record than a comment holds", whole + std::string(70000, 'x'), unopened,
         unopened},
        // Flag bit 3: the descriptor, signed or not, or left out.
        {"a stored entry's signed descriptor", archive(descriptor(0, 8, true)), "loaded", "loaded"},
        {"a deflated entry's signed descriptor", archive(descriptor(8, 8, true)), "loaded", "loaded"},
        {"a stored entry's unsigned descriptor", archive(descriptor(0, 8, false)), "loaded", "loaded"},
        {"a deflated entry's unsigned descriptor", archive(descriptor(8, 8, false)), "loaded", "loaded"},
        {"a flagged descriptor left out", archive([](RawEntry& e) { e.flags = 8; }), "loaded", "loaded"},
        // A descriptor no flag announces, repeating its entry's figures.
        {"an unflagged signed descriptor", archive(descriptor(8, 0, true)), "loaded", "loaded"},
        {"an unflagged unsigned descriptor", archive(descriptor(0, 0, false)), "loaded", "loaded"},
        // Bytes between records the stream cannot tell for anything.
        {"an unflagged descriptor of other figures",
         archive([](RawEntry& e) { e.afterPayload = "PK\x07\x08" + std::string(12, '\0'); }), "loaded",
         "Unrecognized or unexpected sequence in stream"},
        // Only the directory tells where such an entry's data ends.
        {"a stored entry whose sizes only its descriptor tells", archive(descriptor(0, 8, true, true)), "loaded",
         sizeAfter},
        {"a deflated entry whose sizes only its descriptor tells", archive(descriptor(8, 8, true, true)), "loaded",
         sizeAfter},
        // Cut in an entry's data, then in the directory or the end record:
        // only the first names an entry.
        {"cut in an entry's data", whole.substr(0, whole.find("S0\\r.bin") + 20), unopened + truncated,
         "section S0, entry S0\\r.bin: " + cut + truncated},
        {"cut in the directory's first record", whole.substr(0, directory + 20), unopened + truncated,
         cut + truncated},
        {"cut between directory records", whole.substr(0, whole.find("PK\x01\x02", directory + 4)),
         unopened + truncated, cut + truncated},
        {"cut before the end record", whole.substr(0, end), unopened + truncated, cut + truncated},
        {"cut in the end record", whole.substr(0, end + 10), unopened + truncated, cut + truncated},
        // No entry's or directory's byte is missing.
        {"cut in the comment", withArchive([](auto& a) { a.comment = "a comment"; }).substr(0, whole.size() + 3),
         "loaded", "loaded"},
        // Cut short, a package whose last entry stores an archive is not
        // that archive: its end record names no entry of the package.
        {"cut, its last entry storing the package", withArchive([&](auto& a) {
             a.entries.push_back(ZipTestSupport::entry("S0\\inner.kvt", whole, [](RawEntry& e) { e.method = 0; }));
         }).substr(0, whole.size() * 2),
         unopened + truncated, cut + truncated},
        {"cut, its last entry storing a bare archive", withArchive([](auto& a) {
             ZipTestSupport::RawArchive bare = SheetArchive([](RawEntry&) {});
             bare.prefix.clear();
             a.entries.push_back(
                 ZipTestSupport::entry("S0\\inner.zip", ZipTestSupport::build(bare), [](RawEntry& e) { e.method = 0; }));
         }).substr(0, whole.size() * 2 - 40),
         unopened + truncated, cut + truncated},
        {"cut, its last entry storing an empty archive", withArchive([](auto& a) {
             a.entries.push_back(ZipTestSupport::entry("S0\\empty.zip", ZipTestSupport::build({}),
                                                       [](RawEntry& e) { e.method = 0; }));
         }).substr(0, whole.size() + 80),
         unopened + truncated, cut + truncated},
        // An archive after the package's own: each load reads the package's.
        {"an empty archive after the end record", whole + ZipTestSupport::build({}), "loaded", "loaded"},
        {"an empty package after the end record",
         whole + ZipTestSupport::build([] {
             ZipTestSupport::RawArchive empty;
             empty.prefix = "(KVT V06.00)";
             return empty;
         }()),
         "loaded", "loaded"},
        {"another package after the end record",
         whole + archive([](RawEntry& e) { e.data = std::string(5000, 's'); }), "loaded", "loaded"},
        // The end record's figures must place the directory read.
        {"the directory's offset 4 more", withArchive([&](auto& a) { a.centralOffset = directory + 4; }),
         "Bad zip file", "Bad zip file"},
        {"the directory's offset 4 less", withArchive([&](auto& a) { a.centralOffset = directory - 4; }),
         "entry S0\\r.bin: Bad zip file", "Bad zip file"},
        {"the directory's size 4 more, bytes after the end record", withArchive([&](auto& a) {
             a.centralSize = end - directory + 4;
             a.trailer = std::string(100, 't');
         }),
         unopened, "Bad zip file"},
        // Every offset read 4 bytes on: no record is where the count says.
        {"the directory's size 4 less", withArchive([&](auto& a) { a.centralSize = end - directory - 4; }),
         "Bad zip file", "Bad zip file"},
        {"an end record of no entries after the entries",
         whole.substr(0, directory) + "PK\x05\x06" + std::string(4, '\0') + std::string(4, '\0') +
             std::string(4, '\0') + whole.substr(end + 16, 4) + std::string(2, '\0'),
         missing, "Bad zip file"},
        {"offsets counted after the package header", withArchive([](auto& a) { a.offsetsAfterPrefix = true; }),
         "loaded", "loaded"},
        {"the directory in another order", ZipTestSupport::reversedDirectory(whole), "loaded", "loaded"},
        {"the directory in another order, bytes after the end record", ZipTestSupport::reversedDirectory(whole) + "appended", "loaded",
         "loaded"},
        {"an end record of two disks", withArchive([](auto& a) { a.thisDisk = 1; }), "Bad zip file", "Bad zip file"},
        {"an end record counting other entries", withArchive([](auto& a) { a.onDisk = 2; }), "Bad zip file",
         "Bad zip file"},
        // Its count of entries must be the directory's, and each of the
        // directory's records must name a local header of its own.
        {"an end record counting one entry more", withArchive([](auto& a) { a.total = a.onDisk = 4; }),
         "Bad zip file", "Bad zip file"},
        {"an end record counting one entry fewer", withArchive([](auto& a) { a.total = a.onDisk = 2; }),
         "Bad zip file", "Bad zip file"},
        {"an end record counting none", withArchive([](auto& a) { a.total = a.onDisk = 0; }), "Bad zip file",
         "Bad zip file"},
        {"a local header no record names", withArchive([](auto& a) {
             a.entries.push_back(ZipTestSupport::entry("S0\\x.bin", "x", [](RawEntry& e) { e.noRecord = true; }));
         }),
         "loaded", "Bad zip file"},
        {"two records naming one local header",
         withArchive([](auto& a) { a.entries.push_back(ZipTestSupport::entry("S0\\x.bin", "x", [](RawEntry& e) {
                                      e.headerOf = 2;
                                  })); }),
         "entry S0\\x.bin: Bad zip file", "Bad zip file"},
        // Cut short after an archive its last entry stores whose offsets
        // are this file's: that archive is not the package's.
        {"cut right after an archive its last entry stores, written for it", StoringAnArchiveWrittenForIt(0),
         unopened + truncated, cut + truncated},
        {"cut in the directory after an archive its last entry stores, written for it",
         StoringAnArchiveWrittenForIt(30), unopened + truncated, cut + truncated},
    };
    KVTTest::ScratchFolder folder;
    const std::string path = folder.file("p.kvt");
    for (const Row& row : rows) {
        KVTTest::WriteFile(path, row.bytes);
        const Shown file = Show(ensemble({"load", path}));
        const Shown stream = Show(ensemble({"load", "--stream", path}));
        EXPECT_EQ(file.result, row.file) << row.label;
        EXPECT_EQ(stream.result, row.stream) << row.label;
        EXPECT_EQ(file.code, row.file == "loaded" ? 0 : 1) << row.label;
        EXPECT_EQ(stream.code, row.stream == "loaded" ? 0 : 1) << row.label;
        if (row.file == "loaded" && row.stream == "loaded") {
            EXPECT_EQ(file.ready, (std::set<std::string>{"LaminaSectionReady S0 com.orvane.kvt.lamina"})) << row.label;
            EXPECT_EQ(stream.ready, file.ready) << row.label;
            EXPECT_EQ(stream.resources, file.resources) << row.label << ": " << Joined(stream.resources);
            EXPECT_EQ(file.resources.size(), 2u) << row.label << ": " << Joined(file.resources);
        }
    }
}

// An encrypted entry that neither the manifest nor a descriptor lists is
// one the file load never reads, and only the stream load meets: whatever
// password is given, or none, neither load fails for it. The stream load
// tells it measured where the password opens it, else locked.
TEST(EnsembleLoadAgreement, AnUnlistedEncryptedEntryFailsNeitherLoad)
{
    using ZipTestSupport::RawEntry;
    KVTTest::ScratchFolder folder;
    const std::string path = folder.file("p.kvt");
    const std::string x(300, 'x');
    for (const std::string unlisted : {"S0\\x.bin", "S9\\x.bin"}) {
        for (const std::uint16_t flags : {0, 8}) {
            ZipTestSupport::RawArchive a = SheetArchive([](RawEntry&) {});
            a.entries.push_back(ZipTestSupport::entry(unlisted, x, [&](RawEntry& e) {
                e.password = "pw";
                e.flags = flags;
                // Its compressed size counts the encryption header.
                if (flags != 0)
                    e.afterPayload = DescriptorOf(e, true, 12);
            }));
            KVTTest::WriteFile(path, ZipTestSupport::build(a));
            for (const std::string given : {"", "pw", "other"}) {
                std::vector<std::string> args = {"load", path};
                if (!given.empty())
                    args.insert(args.begin() + 1, {"--password", given});
                const Shown file = Show(ensemble(args));
                args.insert(args.begin() + 1, "--stream");
                const Shown stream = Show(ensemble(args));
                const std::string label = unlisted + " flags " + std::to_string(flags) + " password '" + given + "'";
                EXPECT_EQ(file.result, "loaded") << label;
                EXPECT_EQ(stream.result, "loaded") << label;
                EXPECT_EQ(stream.ready, file.ready) << label;
                EXPECT_EQ(file.resources.size(), 2u) << label << ": " << Joined(file.resources);
                std::set<std::string> extra;
                std::set_difference(stream.resources.begin(), stream.resources.end(), file.resources.begin(),
                                    file.resources.end(), std::inserter(extra, extra.end()));
                const std::string section = unlisted.substr(0, 2);
                const std::string type = section == "S0" ? "com.orvane.kvt.lamina" : section;
                const std::string told = "ResourceAvailable " + section + " " + type + " " + unlisted +
                                         (given == "pw" ? " 300 " : " locked");
                ASSERT_EQ(extra.size(), 1u) << label << ": " << Joined(stream.resources);
                EXPECT_EQ(extra.begin()->substr(0, told.size()), told) << label;
            }
        }
    }
}

// An entry that refuses the password given is named alike by both loads,
// whichever check byte its encryption header carries (its CRC's without a
// descriptor, its time's with one) and whether it is stored or deflated.
TEST(EnsembleLoadAgreement, BothLoadsNameTheEntryThatRefusesThePassword)
{
    using ZipTestSupport::RawEntry;
    KVTTest::ScratchFolder folder;
    const std::string path = folder.file("p.kvt");
    for (const int method : {0, 8}) {
        for (const std::uint16_t flags : {0, 8}) {
            for (const std::size_t refusing : {1u, 2u}) {
                ZipTestSupport::RawArchive a = SheetArchive([](RawEntry&) {});
                for (std::size_t i = 0; i < a.entries.size(); ++i) {
                    RawEntry& e = a.entries[i];
                    e.password = i == refusing ? "other" : "pw";
                    if (i == 2) {
                        e.method = method;
                        e.flags = flags;
                        if (flags != 0)
                            e.afterPayload = DescriptorOf(e, true, 12);
                    }
                }
                KVTTest::WriteFile(path, ZipTestSupport::build(a));
                const std::string label = "method " + std::to_string(method) + " flags " + std::to_string(flags) +
                                          " entry " + std::to_string(refusing);
                const std::string named = "section S0, entry " + a.entries[refusing].name + ": Bad password provided";
                for (const bool stream : {false, true}) {
                    std::vector<std::string> args = {"load", "--password", "pw", path};
                    if (stream)
                        args.insert(args.begin() + 1, "--stream");
                    const Shown shown = Show(ensemble(args));
                    EXPECT_EQ(shown.code, 1) << label << (stream ? " stream" : " file");
                    EXPECT_EQ(shown.result, named) << label << (stream ? " stream" : " file");
                }
            }
        }
    }
}

// Every JSON line of a load, written in place, tells what its text line
// tells as the JSON writer writes it: the measured, locked and progress
// members too.
TEST(EnsembleLoadAgreement, JsonLinesAreTheTextLinesAsTheJsonWriterWritesThem)
{
    using ZipTestSupport::RawEntry;
    KVTTest::ScratchFolder folder;
    const std::string path = folder.file("p.kvt");
    ZipTestSupport::RawArchive a = SheetArchive([](RawEntry&) {});
    a.entries.push_back(ZipTestSupport::entry("S0\\x.bin", std::string(300, 'x'), [](RawEntry& e) {
        e.password = "pw";
    }));
    KVTTest::WriteFile(path, ZipTestSupport::build(a));
    for (const char* given : {"pw", "other"}) {
        const Result text = ensemble({"load", "--stream", "--password", given, path});
        const Result json = ensemble({"load", "--stream", "--json", "--password", given, path});
        ASSERT_EQ(text.code, 0) << text.err;
        const std::vector<std::string> texts = EnsembleTest::LinesOf(text.out), jsons = EnsembleTest::LinesOf(json.out);
        ASSERT_EQ(texts.size(), jsons.size());
        bool locked = false, progress = false, measured = false;
        for (std::size_t at = 0; at + 1 < texts.size(); ++at) {
            std::istringstream words(texts[at]);
            std::vector<std::string> w{std::istream_iterator<std::string>(words), std::istream_iterator<std::string>()};
            EnsembleCli::JsonObject o;
            o.text("message", w[0]);
            const bool loading = w[0] == "ResourceLoading";
            std::size_t fields = w.size() - 1;
            const bool isLocked = w.back() == "locked";
            const bool isMeasured = !isLocked && !loading && w[0].find("ResourceAvailable") != std::string::npos;
            fields -= isLocked ? 1 : loading ? 1 : isMeasured ? 2 : 0;
            const char* keys[] = {"section", "type", "href"};
            for (std::size_t k = 0; k < fields; ++k)
                o.text(keys[k], w[1 + k]);
            if (isMeasured)
                o.count("size", std::stoull(w[w.size() - 2])).text("crc32", w.back());
            if (isLocked)
                o.boolean("locked", true);
            if (loading)
                o.count("bytesRead", std::stoull(w.back()));
            locked |= isLocked, progress |= loading, measured |= isMeasured;
            EXPECT_EQ(jsons[at], o.str()) << given << " line " << at;
        }
        EXPECT_TRUE(progress && measured) << given;
        EXPECT_EQ(locked, std::string(given) == "other");
    }
}
