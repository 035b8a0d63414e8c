// Bytes as a package, loaded from a forward-only stream (1 to N bytes per
// read, the pattern seeded from the input's length) and as a file, each
// through an application document with a recording handler that reads every
// delivered resource to its end. On any
// input each load ends in a result or a toolkit exception and leaves no
// temporary file. On a valid package (the file load succeeds and extracts
// everything, and the archive is one the project's writer could have
// written) both give the same messages, bytes and result, else the target
// aborts.
#include "kvtapp/Document.h"
#include "kvtapp/loaders/SequentialLoaderImpl.h"
#include "kvtcore/Exception.h"
#include "kvtcore/File.h"
#include "kvtcore/String.h"
#include "kvtcore/zip/ZipFormat.h"
#include "tests/kvtapp/support/ForwardStream.h"
#include "tests/kvtapp/support/RecordingHandler.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

using namespace KVTApplicationFramework;
namespace Zip = KVTCore::KVTZipFormat;

namespace {

[[noreturn]] void Fail(const char* why)
{
    std::fprintf(stderr, "fuzz_sequential_load: %s\n", why);
    std::abort();
}

// A folder of this process's own, made the temporary folder, so that the
// loaders' temporary files can be counted.
const std::string& Folder()
{
    static const std::string folder = [] {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/fuzz_sequential_load-XXXXXX";
        if (!mkdtemp(pattern.data()))
            Fail("no scratch folder");
        setenv("TMPDIR", pattern.c_str(), 1);
        setenv("TMP", pattern.c_str(), 1);
        return pattern;
    }();
    return folder;
}

// Files in the folder besides the input, and descriptors still open on any
// file under it (temporary files lose their names at once).
std::size_t Leftovers(const std::string& input)
{
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(Folder()))
        if (entry.path().string() != input)
            ++count;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const std::string target = std::filesystem::read_symlink(fd.path(), error).string();
        if (!error && target.rfind(Folder(), 0) == 0 && target != input)
            ++count;
    }
    return count;
}

struct Outcome {
    std::optional<bool> loaded; // none: a toolkit exception
    std::vector<KVTTest::Record> log;
    // href to its bytes, or "!" and the exception's type.
    std::map<std::string, std::string> extracted;
    bool extractionFailed = false;
};

void Record(KVTTest::RecordingHandler& recorder, Outcome& outcome)
{
    recorder.onMessage = [&outcome](const KVTTest::Record& r) {
        if (r.message != "ResourceAvailable")
            return;
        std::string got;
        try {
            got = KVTTest::Extracted(r);
        } catch (const KVTCore::KVTException& e) {
            got = "!" + KVTCore::KVTStringToUTF8(KVTCore::KVTString(e.type()));
            outcome.extractionFailed = true;
        }
        outcome.extracted.emplace(r.href, got);
    };
}

void Load(KVTAppDocument& document, KVTTest::RecordingHandler& recorder, Outcome& outcome)
{
    try {
        outcome.loaded = document.load();
    } catch (const KVTCore::KVTException&) {
    } catch (...) {
        Fail("an exception outside the toolkit's family");
    }
    outcome.log = recorder.log;
    recorder.unregisterFrom(document);
}

Outcome LoadFile(const std::string& path)
{
    Outcome outcome;
    KVTCore::KVTFile file(path.c_str());
    KVTTest::RecordingHandler recorder;
    Record(recorder, outcome);
    KVTAppDocument document;
    recorder.registerOn(document);
    document.open(file);
    Load(document, recorder, outcome);
    return outcome;
}

Outcome LoadStream(const std::string& bytes)
{
    Outcome outcome;
    KVTTest::ForwardStream stream(bytes, 1 + bytes.size() % 13, static_cast<std::uint32_t>(bytes.size()));
    KVTTest::RecordingHandler recorder;
    Record(recorder, outcome);
    KVTAppDocument document;
    recorder.registerOn(document);
    document.open(stream);
    Load(document, recorder, outcome);
    return outcome;
}

struct Entry {
    std::string name;
    std::uint16_t flags, method;
    std::uint32_t crc, compressed, uncompressed;
    std::size_t at;
};

// The archive's entries when it is laid out as the project's writer lays it
// out: local records back to back after the header, then a central
// directory of the same entries in the same order with the same fields,
// then an end record without comment ending the file. Else none.
std::optional<std::vector<Entry>> WrittenLayout(const std::string& bytes)
{
    auto u8 = [&](std::size_t at) { return reinterpret_cast<const std::uint8_t*>(bytes.data()) + at; };
    const std::size_t size = bytes.size();
    if (size < 12 + Zip::EndRecordBytes)
        return std::nullopt;
    std::vector<Entry> entries;
    std::size_t at = 12;
    while (at + Zip::LocalHeaderBytes <= size && Zip::get32(u8(at)) == Zip::LocalHeaderSignature) {
        const std::uint8_t* h = u8(at);
        Entry e{"", Zip::get16(h + 6), Zip::get16(h + 8), Zip::get32(h + 14), Zip::get32(h + 18),
                Zip::get32(h + 22), at};
        const std::size_t nameLength = Zip::get16(h + 26), extraLength = Zip::get16(h + 28);
        if (at + Zip::LocalHeaderBytes + nameLength + extraLength + e.compressed > size)
            return std::nullopt;
        e.name.assign(bytes, at + Zip::LocalHeaderBytes, nameLength);
        if (extraLength != 0 && !Zip::isMakerExtraField(u8(at + Zip::LocalHeaderBytes + nameLength), extraLength))
            return std::nullopt;
        if ((e.flags & (Zip::FlagEncrypted | Zip::FlagDataDescriptor)) != 0)
            return std::nullopt;
        if (e.method != Zip::MethodStored && e.method != Zip::MethodDeflated)
            return std::nullopt;
        if (e.method == Zip::MethodStored && e.compressed != e.uncompressed)
            return std::nullopt;
        entries.push_back(e);
        at += Zip::LocalHeaderBytes + nameLength + extraLength + e.compressed;
    }
    const std::size_t end = size - Zip::EndRecordBytes;
    const std::uint8_t* r = u8(end);
    if (Zip::get32(r) != Zip::EndRecordSignature || Zip::get16(r + 20) != 0 || Zip::get16(r + 10) != entries.size() ||
        Zip::get16(r + 8) != entries.size() || Zip::get32(r + 12) != end - at)
        return std::nullopt;
    std::size_t c = at;
    for (const Entry& e : entries) {
        if (c + Zip::CentralHeaderBytes > end || Zip::get32(u8(c)) != Zip::CentralHeaderSignature)
            return std::nullopt;
        const std::uint8_t* h = u8(c);
        const std::size_t nameLength = Zip::get16(h + 28);
        const std::size_t more = nameLength + Zip::get16(h + 30) + Zip::get16(h + 32);
        if (c + Zip::CentralHeaderBytes + more > end)
            return std::nullopt;
        const std::uint32_t offset = Zip::get32(h + 42);
        if (Zip::get16(h + 8) != e.flags || Zip::get16(h + 10) != e.method || Zip::get32(h + 16) != e.crc ||
            Zip::get32(h + 20) != e.compressed || Zip::get32(h + 24) != e.uncompressed ||
            (offset != e.at && offset != e.at - 12) ||
            bytes.compare(c + Zip::CentralHeaderBytes, nameLength, e.name) != 0 || nameLength != e.name.size())
            return std::nullopt;
        c += Zip::CentralHeaderBytes + more;
    }
    if (c != end)
        return std::nullopt;
    return entries;
}

bool EndsWithFolded(const std::string& name, const std::string& suffix)
{
    if (name.size() < suffix.size())
        return false;
    for (std::size_t i = 0; i < suffix.size(); ++i) {
        const char a = name[name.size() - suffix.size() + i], b = suffix[i];
        if (std::toupper(static_cast<unsigned char>(a)) != std::toupper(static_cast<unsigned char>(b)))
            return false;
    }
    return true;
}

// The file load read a package the stream load must read alike.
bool Valid(const std::string& bytes, const Outcome& file)
{
    if (file.loaded != std::optional<bool>(true) || file.extractionFailed)
        return false;
    const std::optional<std::vector<Entry>> entries = WrittenLayout(bytes);
    if (!entries || entries->empty())
        return false;

    std::multiset<std::string> listed;
    std::map<std::string, std::size_t> sections; // name: resources announced
    std::optional<std::string> typeInfo;
    for (const KVTTest::Record& r : file.log) {
        if (r.message == "ContentFound") {
            if (r.href.size() <= 13 || !EndsWithFolded(r.href, ".content.xml"))
                return false;
            listed.insert(r.href);
        } else if (r.message == "SectionFound") {
            if (!sections.emplace(r.section, 0).second)
                return false;
        } else if (r.message == "ResourceFound") {
            const std::string& h = r.href;
            if (h.compare(0, r.section.size() + 1, r.section + "\\") != 0 || EndsWithFolded(h, ".content.xml") ||
                (h.size() > 10 && EndsWithFolded(h, ".TYPEINFO")))
                return false;
            ++sections[r.section];
            listed.insert(h);
        } else if (r.message == "TypeInfoFound") {
            typeInfo = r.detail;
        }
    }
    for (const auto& [name, resources] : sections)
        if (resources == 0)
            return false;

    std::size_t first = 0;
    const std::vector<Entry>& e = *entries;
    if (e[0].name.size() > 10 && EndsWithFolded(e[0].name, ".TYPEINFO")) {
        if (typeInfo != e[0].name.substr(0, e[0].name.size() - 9))
            return false;
        first = 1;
    } else if (typeInfo) {
        return false;
    }
    if (first >= e.size() || e[first].name != "manifest.xml")
        return false;
    std::multiset<std::string> stored;
    std::set<std::string> normal;
    for (std::size_t i = first + 1; i < e.size(); ++i) {
        const std::string& name = e[i].name;
        // Names the toolkit's strings and the zip layer's lookups keep as
        // they are, met once.
        const KVTCore::KVTString wide(name.c_str());
        if (name.find('\0') != std::string::npos || KVTCore::KVTStringToUTF8(wide) != name ||
            KVTToolkit::KVTPackageReader::EntryKey(name) != std::optional<std::string>(name) || !normal.insert(name).second)
            return false;
        stored.insert(name);
    }
    return stored == listed;
}

std::vector<std::string> Lines(const Outcome& o)
{
    std::vector<std::string> lines;
    for (const KVTTest::Record& r : o.log)
        if (r.message != "ResourceLoading")
            lines.push_back(r.text());
    std::sort(lines.begin(), lines.end());
    return lines;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::string input = Folder() + "/input.kvt";
    {
        std::FILE* file = std::fopen(input.c_str(), "wb");
        if (!file || (size && std::fwrite(data, 1, size, file) != size))
            Fail("cannot write the input");
        std::fclose(file);
    }
    const Outcome file = LoadFile(input);
    const Outcome stream = LoadStream(bytes);
    if (Leftovers(input) != 0)
        Fail("a temporary file outlived its loader");
    for (const Outcome* o : {&file, &stream}) {
        if (o->loaded == std::optional<bool>(true) &&
            (o->log.empty() || o->log.front().message != "DocumentAvailable" ||
             o->log.back().message != "DocumentReady"))
            Fail("a load succeeded without DocumentAvailable first and DocumentReady last");
    }
    if (!Valid(bytes, file)) {
        if (std::getenv("DBG")) std::fprintf(stderr, "invalid\n");
        return 0;
    }
    if (std::getenv("DBG")) std::fprintf(stderr, "valid %zu lines\n", Lines(file).size());
    if (stream.loaded != file.loaded)
        Fail("the stream load ended otherwise than the file load");
    if (Lines(stream) != Lines(file))
        Fail("the stream load sent other messages than the file load");
    if (stream.extracted != file.extracted)
        Fail("the stream load delivered other bytes than the file load");
    return 0;
}
