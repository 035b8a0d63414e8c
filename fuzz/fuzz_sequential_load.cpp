// A package loaded from a forward-only stream (1 to N bytes per read) and as
// a file, each through an application document with a recording handler
// that offers the password "secret" and reads every delivered resource to
// its end. The input is the package's bytes, or after "gen:" a recipe that
// the target turns into a package through the zip writer: sections with
// tables of contents naming their own folder, other folders, entries that
// are missing, absolute or empty; entries in other case, with '/', with a
// NUL in the name, twice, out of order, after the descriptors or before
// them, encrypted with the password or another; manifests named otherwise,
// missing or twice.
//
// On any input each load ends in a result or a toolkit exception and leaves
// no temporary file. On an archive laid out as the project's writer lays it
// out, whatever its manifest and names say, both loads succeed or both
// fail, and every resource (with its bytes), descriptor and ready section
// of a successful file load is in the stream load. Where the package is
// also one the writer makes of a consistent manifest, both give the same
// messages, bytes and result. Else the target aborts.
#include "kvt/package/Content.h"
#include "kvt/package/InterfaceIds.h"
#include "kvtapp/Document.h"
#include "kvtapp/loaders/SequentialLoaderImpl.h"
#include "kvtcore/Exception.h"
#include "kvtcore/File.h"
#include "kvtcore/Stream.h"
#include "kvtcore/String.h"
#include "kvtcore/zip/ZipCrypt.h"
#include "kvtcore/zip/ZipFormat.h"
#include "kvtcore/zip/unzip.h"
#include "kvtcore/zip/zip.h"
#include "tests/kvtapp/support/ForwardStream.h"
#include "tests/kvtapp/support/RecordingHandler.h"
#include "fuzz/ScratchFolder.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

using namespace KVTApplicationFramework;
namespace Zip = KVTCore::KVTZipFormat;

namespace {

[[noreturn]] void Fail(const char* why)
{
    std::fprintf(stderr, "fuzz_sequential_load: %s\n", why);
    std::abort();
}

// What both loads answer to the package-encrypted question.
const char* const Password = "secret";
const wchar_t* const PasswordText = L"secret";

// A folder of this process's own, made the temporary folder, so that the
// loaders' temporary files can be counted.
const std::string& Folder()
{
    return KVTFuzz::ScratchFolder("fuzz_sequential_load");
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
    // Section and href to the bytes, or "!" and the exception's type.
    std::map<std::pair<std::string, std::string>, std::string> extracted;
    bool extractionFailed = false;
    // Content href to its document's bytes, or "!" and the exception's type.
    std::map<std::string, std::string> contents;
};

// Every byte of the stream, which goes with it; or "!" and the type of the
// exception that stopped the reading.
std::string Drained(const std::function<KVTCore::KVTInputStream*()>& open)
{
    try {
        std::unique_ptr<KVTCore::KVTInputStream> stream(open());
        if (!stream)
            Fail("a content opened as no stream");
        std::string bytes;
        char block[4096];
        for (std::size_t n; (n = stream->read(block, sizeof block)) != 0;)
            bytes.append(block, n);
        return bytes;
    } catch (const KVTCore::KVTException& e) {
        return "!" + KVTCore::KVTStringToUTF8(KVTCore::KVTString(e.type()));
    }
}

void Record(KVTTest::RecordingHandler& recorder, Outcome& outcome)
{
    recorder.always("PackageEncrypted", KVTTest::Answer::Password(PasswordText));
    recorder.onMessage = [&outcome](const KVTTest::Record& r) {
        if (r.message == "ContentAvailable" && r.content) {
            outcome.contents.emplace(r.href, Drained([&] { return r.content->getInputStream(); }));
            return;
        }
        if (r.message != "ResourceAvailable")
            return;
        std::string got;
        try {
            got = KVTTest::Extracted(r);
        } catch (const KVTCore::KVTException& e) {
            got = "!" + KVTCore::KVTStringToUTF8(KVTCore::KVTString(e.type()));
            outcome.extractionFailed = true;
        }
        outcome.extracted.emplace(std::make_pair(r.section, r.href), got);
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

Outcome LoadStream(const std::string& bytes, std::size_t chunk, std::uint32_t seed)
{
    Outcome outcome;
    KVTTest::ForwardStream stream(bytes, chunk, seed);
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
    std::uint32_t dosDate, crc, compressed, uncompressed;
    std::size_t at;            // of the local header
    std::size_t centralAt = 0; // of the central header
};

// The archive's entries when it is laid out as the project's writer lays it
// out: local records back to back after the header (an encrypted one with
// its data descriptor), then a central directory of the same entries in the
// same order with the same fields, then an end record without comment
// ending the file. Else none. Names may be anything.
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
        Entry e{"", Zip::get16(h + 6), Zip::get16(h + 8), Zip::get32(h + 10), Zip::get32(h + 14), Zip::get32(h + 18),
                Zip::get32(h + 22), at};
        const std::size_t nameLength = Zip::get16(h + 26), extraLength = Zip::get16(h + 28);
        const bool encrypted = (e.flags & Zip::FlagEncrypted) != 0;
        const std::size_t descriptor = encrypted ? Zip::DescriptorBytes : 0;
        if (at + Zip::LocalHeaderBytes + nameLength + extraLength + e.compressed + descriptor > size)
            return std::nullopt;
        e.name.assign(bytes, at + Zip::LocalHeaderBytes, nameLength);
        if (extraLength != 0 && !Zip::isMakerExtraField(u8(at + Zip::LocalHeaderBytes + nameLength), extraLength))
            return std::nullopt;
        // The writer gives every encrypted entry a data descriptor, and no other.
        if (encrypted != ((e.flags & Zip::FlagDataDescriptor) != 0))
            return std::nullopt;
        if (e.method != Zip::MethodStored && e.method != Zip::MethodDeflated)
            return std::nullopt;
        if (e.method == Zip::MethodStored &&
            std::uint64_t{e.compressed} != e.uncompressed + (encrypted ? KVTCore::KVTZipEncryptionHeaderBytes : 0))
            return std::nullopt;
        at += Zip::LocalHeaderBytes + nameLength + extraLength + e.compressed;
        if (encrypted) {
            const std::uint8_t* d = u8(at);
            if (Zip::get32(d) != Zip::DescriptorSignature || Zip::get32(d + 4) != e.crc ||
                Zip::get32(d + 8) != e.compressed || Zip::get32(d + 12) != e.uncompressed)
                return std::nullopt;
            at += descriptor;
        }
        entries.push_back(e);
    }
    const std::size_t end = size - Zip::EndRecordBytes;
    const std::uint8_t* r = u8(end);
    // One disk, as written.
    if (at > end || Zip::get32(r) != Zip::EndRecordSignature || Zip::get32(r + 4) != 0 || Zip::get16(r + 20) != 0 ||
        Zip::get16(r + 10) != entries.size() || Zip::get16(r + 8) != entries.size() || Zip::get32(r + 12) != end - at)
        return std::nullopt;
    // Offsets from the file's start, or all of them from the header's end:
    // the directory and every local header lie where the records place them.
    const std::uint32_t directoryOffset = Zip::get32(r + 16);
    if (directoryOffset != at && directoryOffset != at - 12)
        return std::nullopt;
    const std::size_t before = at - directoryOffset;
    std::size_t c = at;
    for (Entry& e : entries) {
        if (c + Zip::CentralHeaderBytes > end || Zip::get32(u8(c)) != Zip::CentralHeaderSignature)
            return std::nullopt;
        const std::uint8_t* h = u8(c);
        const std::size_t nameLength = Zip::get16(h + 28);
        const std::size_t more = nameLength + Zip::get16(h + 30) + Zip::get16(h + 32);
        if (c + Zip::CentralHeaderBytes + more > end)
            return std::nullopt;
        const std::uint32_t offset = Zip::get32(h + 42);
        // The time too: an entry with a data descriptor checks its password
        // against it, which the stream load reads from the local header.
        if (Zip::get16(h + 8) != e.flags || Zip::get16(h + 10) != e.method || Zip::get32(h + 12) != e.dosDate ||
            Zip::get32(h + 16) != e.crc ||
            Zip::get32(h + 20) != e.compressed || Zip::get32(h + 24) != e.uncompressed ||
            Zip::get16(h + 34) != 0 || offset != e.at - before ||
            bytes.compare(c + Zip::CentralHeaderBytes, nameLength, e.name) != 0 || nameLength != e.name.size())
            return std::nullopt;
        e.centralAt = c;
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

// The file load read a consistent package that the stream load must read
// alike, message for message.
bool Consistent(const std::vector<Entry>& e, const Outcome& file)
{
    if (file.loaded != std::optional<bool>(true) || file.extractionFailed || e.empty())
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

// A resource listed without an href is given a fresh identifier by the
// section that holds it, other in each load: such a name that nothing in
// the archive carries stands for all of them.
std::string Href(const Outcome& o, const std::string& section, const std::string& href)
{
    const auto found = o.extracted.find({section, href});
    if (href.size() != 22 || found == o.extracted.end() || found->second != "!KVTDoesNotExistException" ||
        href.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+_") != std::string::npos)
        return href;
    return "(unnamed)";
}

// The resources a load delivered, their bytes and how many had each name.
std::map<std::pair<std::string, std::string>, std::multiset<std::string>> Delivered(const Outcome& o)
{
    std::map<std::pair<std::string, std::string>, std::multiset<std::string>> delivered;
    for (const auto& [key, bytes] : o.extracted)
        delivered[{key.first, Href(o, key.first, key.second)}].insert(bytes);
    return delivered;
}

// The descriptors and ready sections a load announced.
std::set<std::string> Announced(const Outcome& o)
{
    std::set<std::string> lines;
    for (const KVTTest::Record& r : o.log)
        if (EndsWithFolded(r.message, "SectionDescriptorAvailable") || EndsWithFolded(r.message, "SectionReady"))
            lines.insert(r.message + " " + r.section + " " + Href(o, r.section, r.href));
    return lines;
}

// No resource comes before the manifest: the stream load then knows every
// section's type before it meets the section.
bool ManifestFirst(const std::vector<Entry>& entries)
{
    for (const Entry& e : entries) {
        if (KVTToolkit::KVTPackageReader::EntryKey(e.name) == std::optional<std::string>("manifest.xml"))
            return true;
        const bool whole = e.name.find('\0') == std::string::npos;
        if (!whole || !(EndsWithFolded(e.name, ".TYPEINFO") || EndsWithFolded(e.name, ".content.xml")))
            return false;
    }
    return true;
}

void Compare(const std::vector<Entry>& entries, const Outcome& file, const Outcome& stream)
{
    // Sections met before the manifest are typed by their folder's name,
    // and their entries named as stored: such a package loads otherwise.
    if (!ManifestFirst(entries))
        return;
    const bool fileLoaded = file.loaded == std::optional<bool>(true);
    if (fileLoaded != (stream.loaded == std::optional<bool>(true)))
        Fail(fileLoaded ? "the file load succeeded, the stream load did not"
                        : "the stream load succeeded, the file load did not");
    if (!fileLoaded)
        return;
    const auto fromFile = Delivered(file), fromStream = Delivered(stream);
    for (const auto& [key, bytes] : fromFile) {
        const auto found = fromStream.find(key);
        if (found == fromStream.end())
            Fail("a resource of the file load was not delivered by the stream load");
        if (!std::includes(found->second.begin(), found->second.end(), bytes.begin(), bytes.end()))
            Fail("the stream load delivered other bytes than the file load");
    }
    // Every content the file load announced, read alike (or failing alike).
    for (const auto& [href, bytes] : file.contents) {
        const auto found = stream.contents.find(href);
        if (found == stream.contents.end())
            Fail("a content of the file load was not announced by the stream load");
        if (found->second != bytes)
            Fail("a content of the stream load reads otherwise than in the file load");
    }
    const std::set<std::string> inFile = Announced(file), inStream = Announced(stream);
    if (!std::includes(inStream.begin(), inStream.end(), inFile.begin(), inFile.end()))
        Fail("a descriptor or ready section of the file load is not in the stream load");

    if (!Consistent(entries, file))
        return;
    if (stream.loaded != file.loaded)
        Fail("the stream load ended otherwise than the file load");
    if (Lines(stream) != Lines(file))
        Fail("the stream load sent other messages than the file load");
    if (stream.extracted != file.extracted)
        Fail("the stream load delivered other bytes than the file load");
}

// ---- the generator ----

// The recipe's bytes, read one at a time; zeros past its end.
class Recipe {
public:
    Recipe(const std::uint8_t* data, std::size_t size) : _data(data), _size(size) {}
    unsigned byte() { return _at < _size ? _data[_at++] : 0u; }
    unsigned below(unsigned n) { return byte() % n; }
    // Mostly the first choice: a byte below 160 picks it, others pick by
    // their value among all.
    unsigned usually(unsigned n)
    {
        const unsigned b = byte();
        return b < 160 ? 0u : b % n;
    }

private:
    const std::uint8_t* _data;
    std::size_t _size;
    std::size_t _at = 0;
};

struct Sheet {
    std::string name, type;
    std::vector<std::string> toc; // the first one the descriptor, unless plainToc
    bool plainToc = false;
    std::vector<std::string> listed; // by the descriptor
};

struct Written {
    std::string name; // the bytes the entry carries in the end
    std::string data;
    int method = 8;
    std::string password;
    bool makerKeys = false;
    bool descriptor = false; // a sheet's descriptor
};

// The first the common one.
const std::string Types[] = {"com.orvane.kvt.lamina", "com.orvane.kvt.corpus", "com.orvane.kvt.Data", "com.orvane.kvt.laminaGlobal",
                             "com.orvane.kvt.corpusGlobal", "com.example.plain"};

std::string ResourceElement(const std::string& prefix, const std::string& role, const std::string& href)
{
    return "<" + prefix + "Resource role='" + role + "' mime='text/xml' href='" + href + "'/>";
}

std::string Descriptor(const Sheet& s)
{
    std::string resources = "<Resources>";
    for (const std::string& href : s.listed)
        resources += ResourceElement("", "preview", href);
    resources += "</Resources>";
    const std::string common = " version='1' name='" + s.name + "'";
    if (s.type == Types[0])
        return "<lamina:Page xmlns:lamina='KVT-Lamina:6.0'" + common +
               " plotOrder='1'><Paper width='297' height='210' units='mm'/>" + resources + "</lamina:Page>";
    if (s.type == Types[1])
        return "<corpus:Space xmlns:corpus='KVT-Corpus:6.0'" + common + " plotOrder='1'><Units type='mm'/>" +
               resources + "</corpus:Space>";
    if (s.type == Types[2])
        return "<Data:Section xmlns:Data='KVT-Data:6.0'" + common + ">" + resources + "</Data:Section>";
    if (s.type == Types[3] || s.type == Types[4])
        return "<Global" + common + ">" + resources + "<Bookmark name='" + s.name + "'/></Global>";
    return "<Section" + common + ">" + resources + "</Section>";
}

std::string Manifest(const std::vector<Sheet>& sheets, const std::string& content)
{
    std::string text = "<kvt:Manifest xmlns:kvt='KVT-Manifest:6.0' version='6.0' objectId='m'>"
                       "<kvt:Interfaces><kvt:Interface name='lamina' objectId='" +
                       KVTCore::KVTStringToUTF8(KVTCore::KVTString(KVTToolkit::KVTLaminaInterfaceId)) +
                       "'/></kvt:Interfaces>";
    if (!content.empty())
        text += "<kvt:Contents><kvt:Content href='" + content + ".content.xml' contentId='" + content +
                "'/></kvt:Contents>";
    text += "<kvt:Sections>";
    for (const Sheet& s : sheets) {
        text += "<kvt:Section type='" + s.type + "' name='" + s.name + "' title='" + s.name + "'><kvt:Toc>";
        for (std::size_t i = 0; i < s.toc.size(); ++i)
            text += ResourceElement("kvt:", i == 0 && !s.plainToc ? "descriptor" : "preview", s.toc[i]);
        text += "</kvt:Toc></kvt:Section>";
    }
    return text + "</kvt:Sections></kvt:Manifest>";
}

std::string OtherCase(std::string s)
{
    for (char& c : s)
        if (std::isalpha(static_cast<unsigned char>(c)))
            c = static_cast<char>(std::islower(static_cast<unsigned char>(c)) ? std::toupper(c) : std::tolower(c));
    return s;
}

std::string Slashed(std::string s)
{
    std::replace(s.begin(), s.end(), '\\', '/');
    return s;
}

// An href of a sheet: its own folder's, another folder's, or one that no
// entry can carry.
std::string PickHref(Recipe& r, const std::string& own, const std::string& other, bool descriptor)
{
    const unsigned pick = descriptor ? r.usually(10) : 2 + r.below(8);
    switch (pick) {
    case 0: return own + "\\descriptor.xml";
    case 1: return other + "\\descriptor.xml";
    case 2: return own + "\\r1.bin";
    case 3: return own + "\\r2.bin";
    case 4: return other + "\\r1.bin";
    case 5: return "/etc/hostname";
    case 6: return "";
    case 7: return own + "\\missing.xml";
    case 8: return Slashed(own + "\\descriptor.xml");
    default: return OtherCase(own + "\\descriptor.xml");
    }
}

// The entries a recipe makes, in archive order, and the header.
std::vector<Written> Generate(Recipe& r, std::string& header)
{
    const unsigned options = r.byte();
    // 0 plain; 1 every entry encrypted with the password; 2 some; 3 some
    // with another password.
    const unsigned encryption = (options & 0x80) == 0 ? 0u : 1 + (options & 3) % 3;
    const bool makerKeys = (options & 0x40) != 0;
    const bool typeInfo = (options & 0x20) != 0;
    const bool big = (options & 0x10) != 0;
    header = typeInfo ? "(KVT V06.01)" : "(KVT V06.00)";

    static const char* const names[] = {"S0", "S1", "S2", "s0"};
    std::vector<Sheet> sheets(1 + r.below(3));
    for (std::size_t i = 0; i < sheets.size(); ++i) {
        const unsigned name = r.usually(5);
        sheets[i].name = name == 0 ? "S" + std::to_string(i) : names[name - 1];
        sheets[i].type = Types[r.usually(static_cast<unsigned>(std::size(Types)))];
    }
    for (std::size_t i = 0; i < sheets.size(); ++i) {
        Sheet& s = sheets[i];
        const std::string other = sheets.size() > 1 ? sheets[(i + 1) % sheets.size()].name : "S9";
        s.plainToc = r.usually(8) == 7;
        const unsigned toc = 1 + r.usually(4);
        for (unsigned k = 0; k < toc % 4; ++k)
            s.toc.push_back(PickHref(r, s.name, other, k == 0 && !s.plainToc));
        const unsigned listed = r.usually(3);
        for (unsigned k = 0; k < listed; ++k)
            s.listed.push_back(PickHref(r, s.name, other, false));
    }
    // A content listed and stored, listed only, or stored only.
    const unsigned contents = r.usually(4);
    const std::string content = contents == 1 || contents == 2 ? "c1" : "";

    // Every distinct href once, with its data: a sheet's descriptor where
    // it is one, else bytes of its own.
    std::vector<std::pair<std::string, std::string>> stored;
    auto add = [&](const std::string& href, const std::string& data) {
        if (href.empty() || href[0] == '/' || EndsWithFolded(href, "missing.xml"))
            return;
        for (const auto& [h, d] : stored)
            if (h == href)
                return;
        stored.emplace_back(href, data);
    };
    for (const Sheet& s : sheets)
        if (!s.toc.empty() && !s.plainToc)
            add(s.toc[0], Descriptor(s));
    for (const Sheet& s : sheets) {
        for (const std::string& href : s.toc)
            add(href, "the bytes of " + href);
        for (const std::string& href : s.listed)
            add(href, "the bytes of " + href);
    }
    static const char* const extras[] = {"S1\\extra.bin", "S9\\loose.bin", "S0", "Manifest.xml"};
    for (unsigned k = r.usually(3); k > 0; --k)
        add(extras[r.below(4)], "loose bytes");
    if (contents == 1 || contents == 3)
        add("c1.content.xml", "<kvt:Content xmlns:kvt='KVT-Content:6.0' version='6.0'><Classes>"
                              "<Class id='c1Class' name='c1'/></Classes></kvt:Content>");
    if (big && !stored.empty()) {
        std::string& data = stored.back().second;
        for (unsigned k = 0; data.size() < 3 * Zip::ChunkBytes / 2; ++k)
            data += std::to_string(k * 2654435761u);
    }

    std::set<std::string> descriptors;
    for (const Sheet& s : sheets)
        if (!s.toc.empty() && !s.plainToc)
            descriptors.insert(Descriptor(s));
    std::vector<Written> entries;
    auto entry = [&](const std::string& name, const std::string& data) {
        Written w;
        w.name = name;
        w.data = data;
        w.descriptor = descriptors.count(data) != 0;
        w.method = r.below(4) == 0 ? 0 : 8;
        const unsigned crypt = r.byte();
        if (encryption == 1 || (encryption >= 2 && (crypt & 1) != 0))
            w.password = encryption == 3 && (crypt & 2) != 0 ? "public" : Password;
        w.makerKeys = makerKeys;
        entries.push_back(std::move(w));
    };
    for (const auto& [href, data] : stored) {
        switch (r.usually(6)) {
        case 1: entry(OtherCase(href), data); break;
        case 2: entry(Slashed(href), data); break;
        case 3: entry("/" + href, data); break;
        case 4: entry(href + std::string(1, '\0') + "junk", data); break;
        case 5: break; // missing
        default:
            entry(href, data);
            if (r.usually(8) == 7) // twice
                entry(href, "the second " + href);
            break;
        }
    }
    // The manifest: first, or anywhere; named as the reader names it, or
    // otherwise, or twice, or not at all.
    const std::size_t at = r.usually(static_cast<unsigned>(entries.size() + 1));
    const std::string manifest = Manifest(sheets, content);
    static const char* const manifestNames[] = {"manifest.xml", "MANIFEST.XML", "/manifest.xml", "manifest.xml\0x",
                                                "", "manifest.xml"};
    const unsigned spelling = r.usually(6);
    const std::size_t before = entries.size();
    if (spelling != 4)
        entry(spelling == 3 ? std::string(manifestNames[3], 14) : manifestNames[spelling], manifest);
    if (spelling == 5)
        entry("manifest.xml", Manifest({}, ""));
    std::rotate(entries.begin() + static_cast<std::ptrdiff_t>(at), entries.begin() + static_cast<std::ptrdiff_t>(before),
                entries.end());
    for (unsigned k = r.below(4) == 0 ? r.below(3) : 0; k > 0 && entries.size() > 1; --k)
        std::swap(entries[r.below(static_cast<unsigned>(entries.size()))],
                  entries[r.below(static_cast<unsigned>(entries.size()))]);
    // The descriptors after everything else, so that what a descriptor
    // alone lists comes before it. Read last, so earlier recipes keep
    // their packages.
    if (r.usually(2) == 1)
        std::stable_partition(entries.begin(), entries.end(), [](const Written& w) { return !w.descriptor; });
    if (typeInfo) {
        KVTCore::KVTString name(KVTToolkit::KVTLaminaInterfaceId);
        name.append(KVTToolkit::KVTTypeInfoSuffix);
        entries.insert(entries.begin(), Written{KVTCore::KVTStringToUTF8(name), "", 0, "", false});
    }
    return entries;
}

// Writes the entries through the zip writer into path, then gives each its
// final name: the writer refuses a NUL and names met before, so those are
// written with a stand-in first byte and set in place afterwards. False
// when the writer refused the package.
bool WritePackage(const std::string& path, const std::string& header, const std::vector<Written>& entries,
                  std::string& bytes)
{
    using namespace KVTCore;
    zipArchive* archive = zipOpenArchive(KVTCore::KVTStringFromNativeName(path), header.data(), header.size());
    if (!archive)
        Fail("cannot write the input");
    zipFileInformation information;
    information.dosDate = 0x5A8C6000u; // a fixed time: the same bytes on every run
    std::set<std::string> written;
    bool ok = true;
    for (std::size_t i = 0; i < entries.size() && ok; ++i) {
        const Written& e = entries[i];
        std::string name = e.name;
        std::string key = name;
        key.resize(unzNormalizeName(key.data(), key.size()));
        if (name.empty())
            return false;
        if (name.find('\0') != std::string::npos || !written.insert(key).second)
            name[0] = static_cast<char>(1 + i % 30);
        std::replace(name.begin(), name.end(), '\0', '\x1F');
        const bool keys = e.makerKeys && !e.password.empty();
        ok = zipOpenEntry(archive, KVTString(name.c_str()), &information, keys ? Zip::MakerExtraField : nullptr,
                          keys ? static_cast<std::uint16_t>(Zip::MakerExtraBytes) : 0, nullptr, 0, KVTString(),
                          e.method, 6, KVTString(e.password.c_str())) == ZipOk &&
             zipWriteEntry(archive, e.data.data(), e.data.size()) == ZipOk && zipCloseEntry(archive) == ZipOk;
    }
    ok = zipCloseArchive(archive, nullptr) == ZipOk && ok;
    if (!ok)
        return false;
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    const std::optional<std::vector<Entry>> layout = WrittenLayout(bytes);
    if (!layout || layout->size() != entries.size())
        Fail("the writer laid an archive out otherwise");
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::string& name = entries[i].name;
        if ((*layout)[i].name.size() != name.size())
            Fail("the writer changed a name's length");
        bytes.replace((*layout)[i].at + Zip::LocalHeaderBytes, name.size(), name);
        bytes.replace((*layout)[i].centralAt + Zip::CentralHeaderBytes, name.size(), name);
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out.flush())
        Fail("cannot write the input");
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string input = Folder() + "/input.kvt";
    std::string bytes;
    std::size_t chunk = 0;
    std::uint32_t seed = 0;
    const bool generated = size >= 4 && std::memcmp(data, "gen:", 4) == 0;
    if (generated) {
        Recipe recipe(data + 4, size - 4);
        chunk = 1 + recipe.below(16);
        seed = recipe.byte();
        std::string header;
        const std::vector<Written> entries = Generate(recipe, header);
        if (!WritePackage(input, header, entries, bytes))
            return 0;
    } else {
        bytes.assign(reinterpret_cast<const char*>(data), size);
        chunk = 1 + size % 13;
        seed = static_cast<std::uint32_t>(size);
        std::FILE* file = std::fopen(input.c_str(), "wb");
        if (!file || (size && std::fwrite(data, 1, size, file) != size))
            Fail("cannot write the input");
        std::fclose(file);
    }
    const Outcome file = LoadFile(input);
    const Outcome stream = LoadStream(bytes, chunk, seed);
    if (Leftovers(input) != 0)
        Fail("a temporary file outlived its loader");
    for (const Outcome* o : {&file, &stream}) {
        if (o->loaded == std::optional<bool>(true) &&
            (o->log.empty() || o->log.front().message != "DocumentAvailable" ||
             o->log.back().message != "DocumentReady"))
            Fail("a load succeeded without DocumentAvailable first and DocumentReady last");
    }
    if (const std::optional<std::vector<Entry>> entries = WrittenLayout(bytes))
        Compare(*entries, file, stream);
    else if (generated)
        Fail("a generated package is not laid out as written");
    return 0;
}
