#define KVT_SOURCE_UNIT L"tools/cli/Info"

#include "tools/cli/Info.h"
#include "tools/cli/JsonWriter.h"

#include "tools/cli/Commands.h"
#include "tools/cli/Drawing.h"

#include "kvt/package/Interface.h"
#include "kvt/package/InterfaceIds.h"
#include "kvt/package/Manifest.h"
#include "kvt/package/Paper.h"
#include "kvt/package/Property.h"
#include "kvt/package/Resource.h"
#include "kvt/package/Section.h"
#include "kvt/package/SectionKinds.h"
#include "kvtcore/Exception.h"
#include "kvtcore/File.h"
#include "kvtcore/String.h"
#include "kvtcore/zip/FailedEntry.h"
#include "kvtcore/zip/OwnedBufferList.h"
#include "kvtcore/zip/ZipFileDescriptor.h"
#include "kvtcore/zip/unzip.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <vector>
#include <memory>
#include <new>
#include <optional>
#include <ostream>

using namespace KVTCore;
using KVTToolkit::KVTPackageReader;

namespace EnsembleCli {

namespace {

constexpr const char* NotAZipArchive = "not a zip archive";

// Length of the valid UTF-8 sequence at text[i], or 0.
std::size_t sequenceLength(std::string_view text, std::size_t i)
{
    return KVTUTF8SequenceLength(text, i);
}

// Every entry whose name, normalised as the archive's lookups normalise it,
// an earlier entry already has: runs of equal names in the archive's
// sorted index, whose sort keeps the order of the directory, so the first
// of a run is the entry lookups find. No table of its own.
void findDuplicates(const tKVTOwnedBufferList& index, PackageReport& report)
{
    const std::uint32_t count = index.count();
    for (std::uint32_t i = 0; i + 1 < count;) {
        std::uint32_t j = i + 1;
        for (; j < count && index.name(j) == index.name(i); ++j)
            report.duplicates.push_back({index.record(j).number, index.record(i).number});
        i = j;
    }
    std::sort(report.duplicates.begin(), report.duplicates.end(),
              [](const DuplicateReport& x, const DuplicateReport& y) { return x.entry < y.entry; });
}

template <class T>
std::unique_ptr<T> owned(T* iterator)
{
    return std::unique_ptr<T>(iterator);
}

SectionReport describeSection(KVTToolkit::KVTSection& section, bool global)
{
    using namespace KVTToolkit;
    try {
        section.readDescriptor(nullptr);
    } catch (const KVTDoesNotExistException&) {
        // A section without a descriptor still shows what the manifest lists.
    }
    SectionReport s;
    s.global = global;
    s.type = KVTStringToUTF8(section.type());
    s.name = KVTStringToUTF8(section.name());
    s.title = KVTStringToUTF8(section.title());
    s.plotOrder = section.plotOrder();
    if (auto* sheet = dynamic_cast<KVTLaminaSection*>(&section); sheet && sheet->paper()) {
        s.hasPaper = true;
        s.paperWidth = sheet->paper()->width();
        s.paperHeight = sheet->paper()->height();
        s.paperUnits = static_cast<int>(sheet->paper()->units());
    }
    if (auto resources = owned(section.getResourcesByHREF())) {
        for (; resources->valid(); resources->next()) {
            KVTResource* r = resources->value();
            s.resources.push_back({KVTStringToUTF8(r->role()), KVTStringToUTF8(r->mime()), KVTStringToUTF8(r->href()), r->size()});
            if (r->role() == KVTResourceRole::ContentDefinition)
                ++s.contents;
            if (r->role() == KVTResourceRole::ObjectDefinition ||
                r->role() == KVTResourceRole::MarkupObjectDefinition)
                ++s.objectDefinitions;
        }
    }
    return s;
}

std::string exactNumber(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

} // namespace

namespace {

// A name the zip layer found no room to read: out of memory, told as the
// package reader tells it of a name.
[[noreturn]] void nameUnread()
{
    KVT_THROW(KVTMemoryException, L"Failed to allocate entry name", "EnsembleCli::inspect");
}

} // namespace

void readManifest(KVTPackageReader& reader, PackageReport& report)
{
    if (std::none_of(report.entries.begin(), report.entries.end(),
                     [](const EntryReport& e) { return e.name == "manifest.xml"; }))
        return;
    KVTToolkit::KVTManifest* manifest = reader.getManifest();
    if (!manifest)
        return;
    report.hasManifest = true;
    ManifestReport& m = report.manifest;
    if (auto properties = owned(manifest->getPropertiesInOrder(KVTString()))) {
        for (; properties->valid(); properties->next()) {
            KVTToolkit::KVTProperty* p = properties->get();
            m.properties.push_back({KVTStringToUTF8(p->category()), KVTStringToUTF8(p->name()), KVTStringToUTF8(p->value())});
        }
    }
    for (std::size_t i = 0; i < manifest->interfaceCount(); ++i)
        m.interfaces.push_back({KVTStringToUTF8(manifest->interface(i)->name()), KVTStringToUTF8(manifest->interface(i)->href())});
    // Global sections first.
    if (auto walk = owned(manifest->getGlobalSections()))
        for (; walk->valid(); walk->next())
            m.sections.push_back(describeSection(*walk->get(), true));
    if (auto walk = owned(manifest->getSections()))
        for (; walk->valid(); walk->next())
            m.sections.push_back(describeSection(*walk->get(), false));
}

void listEntries(const std::string& path, PackageReport& report, tKVTOwnedBufferList* index)
{
    // The duplicates come from the names' index: one of the listing's own
    // when the caller keeps none.
    std::unique_ptr<tKVTOwnedBufferList> own;
    if (index == nullptr) {
        own = std::make_unique<tKVTOwnedBufferList>();
        index = own.get();
    }
    // Closed however the walk ends.
    std::unique_ptr<unzArchive, int (*)(unzArchive*)> archive(nullptr, unzCloseArchive);
    try {
        archive.reset(unzLocal_OpenFile(KVTFile(path.c_str()).name(), index));
    } catch (const KVTInvalidTypeException&) {
        return; // not a zip archive: the header said all there is to say
    }
    // An archive cut short is a failure, as the loads tell it.
    if (!archive && unzLastOpenFailure() == ZipIOError) {
        const KVTIOException e(KVTZipFileDescriptor::OpenForUnzippingFailedMessage, "EnsembleCli::inspect",
                               KVT_THROW_UNIT, __LINE__);
        KVTNoteFailedResult(e, ZipIOError);
        throw e;
    }
    if (!archive)
        return;
    report.archive = true;
    const std::uint32_t announced = unzEntryCount(archive.get());
    // Entries are read where their records lie in the directory the archive
    // holds in memory, which the report keeps: no copy of them. A record
    // read again from the file (its name runs past the directory) is kept
    // as it was read, its name copied.
    const std::shared_ptr<const std::uint8_t[]>& directory = unzCentralDirectory(archive.get());
    if (directory)
        report.nameBlocks.emplace_back(directory, reinterpret_cast<const char*>(directory.get()));
    report.entries.reserveListed(directory.get(), announced);
    auto take = [&report, &directory](const unzDirectoryRecord& r) {
        if (r.name == nullptr)
            nameUnread();
        report.encrypted = report.encrypted || (r.flags & KVTZipFormat::FlagEncrypted) != 0;
        if (r.inDirectory) {
            // The record lies right before its name.
            const auto* record = reinterpret_cast<const std::uint8_t*>(r.name) - KVTZipFormat::CentralHeaderBytes;
            report.entries.list(static_cast<std::uint32_t>(record - directory.get()));
            return true;
        }
        auto copy = std::make_shared_for_overwrite<char[]>(std::max<std::size_t>(r.nameLength, 1));
        std::memcpy(copy.get(), r.name, r.nameLength);
        report.nameBlocks.emplace_back(std::move(copy));
        EntryReport entry;
        entry.name = std::string_view(report.nameBlocks.back().get(), r.nameLength);
        entry.method = r.method;
        entry.compressedSize = r.compressedSize;
        entry.uncompressedSize = r.uncompressedSize;
        entry.encrypted = (r.flags & KVTZipFormat::FlagEncrypted) != 0;
        report.entries.push_back(entry);
        return true;
    };
    const std::uint32_t listed = unzWalkDirectory(archive.get(), take);
    // A listing cut short must not pass for the whole. The open counted
    // every record, but one whose name runs past the directory held in
    // memory is read again from the file here, and that read can fail (the
    // file changed or unreadable since, or no room for the read window).
    if (listed != announced)
        KVT_THROW(KVTIOException, L"Damaged central directory", "EnsembleCli::inspect");
    // Every name is in the index but one there was no room to read.
    if (!index->origin().complete)
        nameUnread();
    findDuplicates(*index, report);
}

PackageReport inspect(const std::string& path, const std::string* password)
{
    PackageReport report;
    report.file = path;
    KVTPackageReader reader(KVTFile(path.c_str()), password ? KVTStringFromNativeName(*password) : KVTString());
    reader.getPackageInfo(report.info);
    // Through the reader's index: the directory it just read serves.
    listEntries(path, report, &reader.entryIndex());
    report.encrypted = report.encrypted || report.info.type == KVTPackageReader::EncryptedPackage;
    // Without the password the entries are all there is to show.
    if (report.encrypted && !password) {
        report.manifestNeedsPassword = true;
        return report;
    }
    readManifest(reader, report);
    return report;
}

std::string unloadedReason(const std::string& path)
{
    try {
        const PackageReport report = inspect(path, nullptr);
        if (report.info.type == KVTPackageReader::Unknown || report.info.type == KVTPackageReader::PlainZip)
            return "it is not a package: package type " + typeText(report.info.type) +
                   (report.archive ? std::string() : std::string(", ") + NotAZipArchive);
    } catch (const KVTException&) {
    } catch (const std::exception&) {
    }
    return "the load ended early";
}

const char* const PasswordWanted = "the package is encrypted (give --password TEXT or --password-file FILE)";

std::string wrongPasswordReason(const wchar_t* said)
{
    return "the password does not open the package (" + shownText(said) + ")";
}

std::string wrongPasswordReason(const KVTInvalidPasswordException& e) { return wrongPasswordReason(e.message()); }

std::string passwordFailure(const std::string& path, const std::string* password)
{
    try {
        if (inspect(path, password).manifestNeedsPassword)
            return PasswordWanted;
    } catch (const KVTInvalidPasswordException& e) {
        return wrongPasswordReason(e);
    } catch (const KVTException&) {
    } catch (const std::exception&) {
    }
    return {};
}

const char* typeName(std::uint32_t type)
{
    switch (type) {
    case KVTPackageReader::Package:
        return "package";
    case KVTPackageReader::EncryptedPackage:
        return "encrypted package";
    case KVTPackageReader::Q2DStream:
        return "Q2D stream";
    case KVTPackageReader::ClassicPackage:
        return "classic package";
    case KVTPackageReader::PlainZip:
        return "plain zip";
    default:
        return "unknown";
    }
}

std::string typeText(std::uint32_t type) { return std::to_string(type) + " (" + typeName(type) + ")"; }

const char* methodName(std::uint16_t method)
{
    switch (method) {
    case KVTZipFormat::MethodStored:
        return "stored";
    case KVTZipFormat::MethodDeflated:
        return "deflated";
    default:
        return "unsupported";
    }
}

const char* documentKind(const KVTString& documentType)
{
    if (documentType == KVTToolkit::KVTLaminaInterfaceId)
        return "sheets";
    if (documentType == KVTToolkit::KVTCorpusInterfaceId)
        return "models";
    return "none";
}

std::string versionText(std::uint32_t version)
{
    if (version == 0)
        return "none";
    char text[16];
    std::snprintf(text, sizeof text, "%u.%02u", version / 100, version % 100);
    return text;
}

namespace {

// "\\u" and four lower-case hexadecimal digits of unit at `at`; its end.
char* writeUnitEscape(char* at, unsigned unit)
{
    *at++ = '\\';
    *at++ = 'u';
    return writeHexDigits(at, unit, 4);
}

} // namespace

char* writeJsonString(char* at, std::string_view utf8)
{
    *at++ = '"';
    for (std::size_t i = 0; i < utf8.size();) {
        // A run of printable ASCII needing no escape goes at once: a load's
        // lines are mostly that, and a call a byte was most of their cost.
        std::size_t plain = i;
        while (plain < utf8.size() && utf8[plain] >= 0x20 && utf8[plain] < 0x7F && utf8[plain] != '"' &&
               utf8[plain] != '\\')
            ++plain;
        if (plain != i) {
            std::memcpy(at, utf8.data() + i, plain - i);
            at += plain - i;
            i = plain;
            continue;
        }
        unsigned char c = static_cast<unsigned char>(utf8[i]);
        std::size_t length = sequenceLength(utf8, i);
        // A byte that is not UTF-8 is the file-name rule's unit for it,
        // U+DC00 + the byte: no text writes that unit, so the bytes survive.
        if (length == 0) {
            at = writeUnitEscape(at, 0xDC00u + c);
            ++i;
            continue;
        }
        if (c == '"' || c == '\\') {
            *at++ = '\\';
            *at++ = static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7F) {
            at = writeUnitEscape(at, c);
        } else {
            std::memcpy(at, utf8.data() + i, length);
            at += length;
        }
        i += length;
    }
    *at++ = '"';
    return at;
}

std::string jsonString(std::string_view utf8)
{
    std::string out(jsonStringRoom(utf8.size()), '\0');
    out.resize(static_cast<std::size_t>(writeJsonString(out.data(), utf8) - out.data()));
    return out;
}

namespace {

// Writes value right-aligned in width characters at at (a 32-bit value's
// ten digits fit every width used); the end of the field.
char* rightAligned(char* at, std::uint32_t value, std::size_t width)
{
    char* digit = at + width;
    std::memset(at, ' ', width);
    do {
        *--digit = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    return at + width;
}

} // namespace

namespace {

// The text of a report, built in `text` and, with a stream, written out a
// block at a time: a listing of 65,535 entries never stands whole in memory.
struct TextSink {
    static constexpr std::size_t BlockBytes = 64 * 1024;
    std::string text;
    std::ostream* stream = nullptr;
    void spill()
    {
        if (stream != nullptr && text.size() >= BlockBytes) {
            stream->write(text.data(), static_cast<std::streamsize>(text.size()));
            text.clear();
        }
    }
};

void formatTextInto(const PackageReport& report, TextSink& sink)
{
    std::string& out = sink.text;
    out += "file:          " + printable(report.file) + "\n";
    out += "package type:  " + typeText(report.info.type) + "\n";
    out += "version:       " + versionText(report.info.version) + "\n";
    std::string documentType = KVTStringToUTF8(report.info.documentType);
    out += "document type: " +
           (documentType.empty() ? std::string("none")
                                 : documentType + " (" + documentKind(report.info.documentType) + ")") +
           "\n";
    out += std::string("encrypted:     ") + (report.encrypted ? "yes" : "no") + "\n";
    if (!report.archive) {
        out += std::string("entries:       none (") + NotAZipArchive + ")\n";
        return;
    }
    out += "entries:       " + std::to_string(report.entries.size()) + "\n";
    char line[96];
    std::snprintf(line, sizeof line, "  %-11s %10s %12s  %s\n", "method", "compressed",
                  "uncompressed", "name");
    out += line;
    out.reserve(out.size() + (sink.stream != nullptr ? TextSink::BlockBytes + 1024 : report.entries.size() * 64));
    for (const EntryReport& e : report.entries) {
        // "  %-11s %10u %12u  NAME\n", the part before the name made in
        // place and appended once: 65,535 lines made piece by piece were
        // a third of a large listing's instructions.
        char head[64];
        char* end = head;
        *end++ = ' ';
        *end++ = ' ';
        const char* method = methodName(e.method);
        const std::size_t length = std::strlen(method);
        std::memcpy(end, method, length);
        end += length;
        if (e.encrypted) {
            std::memcpy(end, ",enc", 4);
            end += 4;
        }
        for (const char* field = head + 2 + 11; end < field;)
            *end++ = ' ';
        *end++ = ' ';
        end = rightAligned(end, e.compressedSize, 10);
        *end++ = ' ';
        end = rightAligned(end, e.uncompressedSize, 12);
        *end++ = ' ';
        *end++ = ' ';
        out.append(head, static_cast<std::size_t>(end - head));
        appendPrintable(out, e.name);
        out += '\n';
        sink.spill();
    }
    if (report.manifestNeedsPassword)
        out += "manifest:      not read: the package is encrypted (give --password TEXT)\n";
    if (!report.hasManifest)
        return;
    const ManifestReport& m = report.manifest;
    out += "manifest:\n";
    out += "  properties:  " + std::to_string(m.properties.size()) + "\n";
    for (const PropertyReport& p : m.properties)
        out += "    " + printable(p.category) + (p.category.empty() ? "" : ":") + printable(p.name) + " = " +
               printable(p.value) + "\n";
    out += "  interfaces:  " + std::to_string(m.interfaces.size()) + "\n";
    for (const InterfaceReport& i : m.interfaces)
        out += "    " + printable(i.name) + "  " + printable(i.href) + "\n";
    out += "  sections:    " + std::to_string(m.sections.size()) + "\n";
    for (const SectionReport& s : m.sections) {
        out += "    section " + printable(s.name) + (s.global ? " (global)" : "") + "\n";
        out += "      type:        " + printable(s.type) + "\n";
        out += "      title:       " + printable(s.title) + "\n";
        out += "      plot order:  " + exactNumber(s.plotOrder) + "\n";
        out += "      paper:       " +
               (s.hasPaper ? exactNumber(s.paperWidth) + " x " + exactNumber(s.paperHeight) : std::string("none")) + "\n";
        out += "      contents:    " + std::to_string(s.contents) + "\n";
        out += "      object definitions: " + std::to_string(s.objectDefinitions) + "\n";
        out += "      resources:   " + std::to_string(s.resources.size()) + "\n";
        for (const ResourceReport& r : s.resources) {
            out += "        " + printable(r.role) + "  " + printable(r.mime) + "  " + printable(r.href) + "  " +
                   std::to_string(r.size) + "\n";
            sink.spill();
        }
    }
}

} // namespace

std::string formatText(const PackageReport& report)
{
    TextSink sink;
    formatTextInto(report, sink);
    return std::move(sink.text);
}

void writeText(const PackageReport& report, std::ostream& out)
{
    TextSink sink;
    sink.stream = &out;
    formatTextInto(report, sink);
    out.write(sink.text.data(), static_cast<std::streamsize>(sink.text.size()));
}

std::string formatJSON(const PackageReport& report)
{
    JsonObject json;
    json.text("file", report.file).integer("type", report.info.type).text("typeName", typeName(report.info.type));
    json.integer("version", report.info.version).text("versionText", versionText(report.info.version));
    json.text("documentType", KVTStringToUTF8(report.info.documentType))
        .text("documentKind", documentKind(report.info.documentType));
    json.boolean("encrypted", report.encrypted).boolean("archive", report.archive);
    JsonArray entries;
    for (const EntryReport& e : report.entries) {
        JsonObject entry;
        entry.text("name", e.name).text("method", methodName(e.method)).integer("methodCode", e.method);
        entry.count("compressedSize", e.compressedSize).count("uncompressedSize", e.uncompressedSize);
        entries.add(entry.boolean("encrypted", e.encrypted));
    }
    json.array("entries", entries);
    JsonArray duplicates;
    for (const DuplicateReport& d : report.duplicates) {
        JsonObject duplicate;
        duplicate.text("name", report.entries[d.entry].name).count("entry", d.entry);
        duplicates.add(duplicate.text("found", report.entries[d.found].name).count("foundEntry", d.found));
    }
    json.array("duplicates", duplicates);
    if (report.hasManifest) {
        const ManifestReport& m = report.manifest;
        JsonArray properties, interfaces, sections;
        for (const auto& p : m.properties)
            properties.add(JsonObject().text("category", p.category).text("name", p.name).text("value", p.value));
        for (const auto& i : m.interfaces)
            interfaces.add(JsonObject().text("name", i.name).text("href", i.href));
        for (const SectionReport& s : m.sections) {
            JsonObject section;
            section.boolean("global", s.global).text("type", s.type).text("name", s.name).text("title", s.title);
            section.number("plotOrder", s.plotOrder);
            if (s.hasPaper)
                section.object("paper", JsonObject().number("width", s.paperWidth).number("height", s.paperHeight));
            else
                section.null("paper");
            section.count("contents", s.contents).count("objectDefinitions", s.objectDefinitions);
            JsonArray resources;
            for (const ResourceReport& r : s.resources)
                resources.add(
                    JsonObject().text("role", r.role).text("mime", r.mime).text("href", r.href).integer("size", r.size));
            sections.add(section.array("resources", resources));
        }
        json.object("manifest", JsonObject()
                                    .array("properties", properties)
                                    .array("interfaces", interfaces)
                                    .array("sections", sections));
    }
    return json.str() + "\n";
}

std::string formatDuplicates(const PackageReport& report)
{
    std::string out;
    for (const DuplicateReport& d : report.duplicates)
        out += "ensemble: " + printable(report.file) + ": entry " + std::to_string(d.entry) + " '" +
               printable(report.entries[d.entry].name) + "' duplicates entry " + std::to_string(d.found) + " '" +
               printable(report.entries[d.found].name) + "', which lookups find\n";
    return out;
}


namespace {

int runInfo(const Arguments& args, std::ostream& out, std::ostream& err);

} // namespace

const Command InfoCommand{
    "info",
    "ensemble info [--json] [--password TEXT | --password-file FILE] FILE\n",
    "  Tells the package type and version, the document type, whether the\n"
    "  package is encrypted, its entries and its manifest (of an encrypted\n"
    "  package only with its password).\n",
    {{"json"}, {"password", true}, {"password-file", true}},
    1,
    1,
    &runInfo,
    "info needs a FILE: the package to read"};

namespace {

// The subcommands in the order the usage lists them.
const Command* const Commands[] = {&InfoCommand, &ImageInfoCommand, &ImageConvertCommand, &LoadCommand,
                                   &SaveCommand, &ConvertCommand,   &ViewCommand,         &PrintCommand};

// Each form on a line of its own, the later ones after "  or: ": the
// manual page's SYNOPSIS is made from these lines and takes no others.
std::string topUsage()
{
    std::string text;
    for (const Command* command : Commands) {
        std::string_view rest = command->forms;
        while (!rest.empty()) {
            const std::size_t end = rest.find('\n');
            const std::string_view line = rest.substr(0, end);
            const std::size_t words = line.find_first_not_of(' ');
            if (words == 0)
                text += text.empty() ? "Usage: " : "\n  or: ";
            else if (words != std::string_view::npos)
                text += ' ';
            if (words != std::string_view::npos)
                text += line.substr(words);
            rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        }
    }
    return text + "\n  or: ensemble help [COMMAND]\n"
                  "  or: ensemble --version\n"
                  "  An existing OUT is refused unless --force; --verbose adds the\n"
                  "  internals of a failure. 'ensemble help COMMAND' or\n"
                  "  'ensemble COMMAND --help' tells more of one command.\n"
                  "  Names are bytes: messages and text output show a byte that is not\n"
                  "  UTF-8, and each byte of a control character, as \\xNN; JSON writes\n"
                  "  a byte b that is not UTF-8 as the escape of U+DC00 + b (\\udcNN), so\n"
                  "  it reads back whole.\n";
}

// The subcommand argv names (one word, or "image" and a second), and the
// words its name takes; null when none.
const Command* commandOf(int argc, const char* const* argv, int& words)
{
    for (const Command* command : Commands) {
        const std::string_view name = command->name;
        const std::size_t space = name.find(' ');
        if (space == std::string_view::npos) {
            if (argc >= 1 && name == argv[0]) {
                words = 1;
                return command;
            }
        } else if (argc >= 2 && name.substr(0, space) == argv[0] && name.substr(space + 1) == argv[1]) {
            words = 2;
            return command;
        }
    }
    return nullptr;
}

// A first word that is no command: an unknown one, or an option given
// before the command ("ensemble --verbose info").
int unknownCommand(const std::string& words, std::ostream& err, bool option = false)
{
    if (option)
        err << "ensemble: option '" << printable(words) << "' goes after the command\n";
    else
        err << "ensemble: unknown command '" << printable(words) << "'\n";
    err << "Try 'ensemble --help' for the commands.\n";
    return 2;
}

int runInfo(const Arguments& args, std::ostream& out, std::ostream& err)
{
    // Usage is told before the password file is read, which may wait.
    if (const std::optional<int> status = standardStreamRefused(InfoCommand, args, err))
        return *status;
    std::optional<std::string> password;
    if (const std::optional<int> status = passwordOf(InfoCommand, args, password, err))
        return *status;
    const std::string& file = args.operands[0];
    if (!readableFile(file, err))
        return 1;
    try {
        PackageReport report = inspect(file, password ? &*password : nullptr);
        err << formatDuplicates(report);
        if (args.has("json"))
            out << formatJSON(report);
        else
            writeText(report, out);
        return outputWritten(out, err);
    } catch (const KVTInvalidPasswordException& e) {
        report(err, file, wrongPasswordReason(e));
        if (args.verbose)
            trace(err, e);
    } catch (const KVTException& e) {
        KVTFailedEntry noted;
        report(err, file, shownText(KVTFailedEntryOf(e, noted) ? readFailureReason(e, noted.result) : KVTString(e.message())));
        if (args.verbose)
            trace(err, e);
    } catch (const std::exception& e) {
        report(err, file, e.what());
    }
    return 1;
}

} // namespace

namespace {

// Where argv's command word is: first, or after a "--" that ends the
// options before it (the word after it is the command, whatever it looks
// like).
int commandAt(int argc, const char* const* argv) noexcept
{
    return argc >= 2 && argv[1] != nullptr && std::strcmp(argv[1], "--") == 0 ? 2 : 1;
}

// Whether argv's command is one of names. Not the commands' records: those
// are made by initialisers.
template <std::size_t Count>
bool namesOneOf(int argc, const char* const* argv, const char* const (&names)[Count]) noexcept
{
    const int at = commandAt(argc, argv);
    if (argc <= at || argv[at] == nullptr)
        return false;
    for (const char* name : names)
        if (std::strcmp(argv[at], name) == 0)
            return true;
    return false;
}

} // namespace

bool takesLargePages(int argc, const char* const* argv) noexcept
{
    static constexpr const char* Keeping[] = {"load", "save"};
    return namesOneOf(argc, argv, Keeping);
}

bool fillsItsPagesAhead(int argc, const char* const* argv) noexcept
{
    static constexpr const char* Filling[] = {"load"};
    return namesOneOf(argc, argv, Filling);
}

namespace {
bool EndsWithItsCommand = false;
} // namespace

void endsWithItsCommand() noexcept { EndsWithItsCommand = true; }

bool endingWithItsCommand() noexcept { return EndsWithItsCommand; }

namespace {

bool asksForHelp(std::string_view word) { return word == "--help" || word == "-h"; }

// What was asked for (a usage, the version) on out; 0 once it is written.
int printed(const std::string& text, std::ostream& out, std::ostream& err)
{
    out << text;
    return outputWritten(out, err);
}

} // namespace

int runCommandLine(int argc, const char* const* argv, std::ostream& out, std::ostream& err, DrawingRun drawing)
{
    // After "--" the first word is the command's, never an option.
    const bool ended = commandAt(argc, argv) == 2;
    if (ended) {
        --argc;
        ++argv;
    }
    if (argc < 2) {
        err << "ensemble: a command is missing\n" << topUsage();
        return 2;
    }
    const std::string_view first = argv[1];
    const bool option = !ended && first.size() > 1 && first[0] == '-';
    if (option && asksForHelp(first))
        return printed(topUsage(), out, err);
    if (option && first == "--version")
        return printed(std::string("ensemble ") + version() + "\n", out, err);
    // "image" names the two commands it begins.
    const std::string imageUsage = ImageInfoCommand.usage() + ImageConvertCommand.usage();
    // "--" after help ends its options too: the word after it is a name.
    std::vector<const char*> helpWords(argv, argv + argc);
    if (first == "help" && argc >= 3 && std::string_view(argv[2]) == "--") {
        helpWords.erase(helpWords.begin() + 2);
        --argc;
        argv = helpWords.data();
    }
    if (first == "help") {
        // help's own help ("help --help", "help help") is the top-level usage
        // that lists it.
        if (argc == 2 || (argc == 3 && (asksForHelp(argv[2]) || std::string_view(argv[2]) == "help")))
            return printed(topUsage(), out, err);
        if (argc == 3 && std::string_view(argv[2]) == "image")
            return printed(imageUsage, out, err);
        int words = 0;
        const Command* command = commandOf(argc - 2, argv + 2, words);
        if (command == nullptr) {
            // A two-word name is quoted whole; an option by its name alone.
            const std::string_view word = argv[2];
            if (word.size() > 1 && word[0] == '-')
                return unknownCommand(optionName(word), err);
            return unknownCommand(argc > 3 ? std::string(word) + " " + argv[3] : std::string(word), err);
        }
        // A command named whole, then more: the command is known, the rest
        // is not help's.
        if (argc - 2 != words) {
            err << "ensemble: unexpected argument '" << printable(argv[2 + words]) << "'\n"
                << "Try 'ensemble help " << command->name << "' for the command.\n";
            return 2;
        }
        return printed(command->usage(), out, err);
    }
    int words = 0;
    const Command* command = commandOf(argc - 1, argv + 1, words);
    if (command == nullptr) {
        // "image" alone, or with a word it does not know.
        if (first == "image") {
            if (argc == 3 && asksForHelp(argv[2]))
                return printed(imageUsage, out, err);
            if (argc == 2)
                err << "ensemble: image needs a command: info or convert\n";
            else
                err << "ensemble: unknown command 'image " << printable(argv[2]) << "'\n";
            err << imageUsage;
            return 2;
        }
        if (option)
            return unknownCommand(optionName(first), err, true);
        return unknownCommand(std::string(first), err);
    }
    Arguments args;
    if (const std::optional<int> status = parseArguments(*command, argc - words, argv + words, args, out, err))
        return *status;
    return command->run != nullptr ? command->run(args, out, err) : drawing(command->name, args, out, err);
}

} // namespace EnsembleCli
