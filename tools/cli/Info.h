#pragma once

#include "kvt/package/reader/PackageReader.h"
#include "kvtcore/Exception.h"
#include "kvtcore/String.h"
#include "kvtcore/zip/ZipFormat.h"

#include <cstdint>
#include <cstddef>
#include <iosfwd>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace EnsembleCli {

// One archive entry as the central directory records it.
struct EntryReport {
    std::string_view name; // UTF-8 as stored, in the report's name blocks
    std::uint16_t method = 0;
    std::uint32_t compressedSize = 0;
    std::uint32_t uncompressedSize = 0;
    bool encrypted = false;
};

// The report's entries in directory order. Those listed from an archive are
// read where their records lie in its central directory, which the report
// keeps (an entry costs the listing 4 bytes, not a copy of its record); the
// others (a record read again from the file, a report made by hand) are
// kept as given, after the listed ones.
class EntryList {
public:
    class Iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = EntryReport;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = EntryReport;

        Iterator(const EntryList& list, std::size_t at) noexcept : _list(&list), _at(at) {}
        EntryReport operator*() const noexcept { return (*_list)[_at]; }
        Iterator& operator++() noexcept { return ++_at, *this; }
        bool operator==(const Iterator& other) const noexcept { return _at == other._at; }

    private:
        const EntryList* _list;
        std::size_t _at;
    };

    std::size_t size() const noexcept { return _listed.size() + _given.size(); }
    bool empty() const noexcept { return size() == 0; }
    EntryReport operator[](std::size_t i) const noexcept
    {
        if (i >= _listed.size())
            return _given[i - _listed.size()];
        const KVTCore::KVTZipFormat::CentralRecord r(_directory + _listed[i]);
        EntryReport e;
        e.name = std::string_view(r.name(), r.nameLength());
        e.method = r.method();
        e.compressedSize = r.compressedSize();
        e.uncompressedSize = r.uncompressedSize();
        e.encrypted = r.encrypted();
        return e;
    }
    Iterator begin() const noexcept { return Iterator(*this, 0); }
    Iterator end() const noexcept { return Iterator(*this, size()); }
    // The directory every entry listed lies in, and room for count of them.
    void reserveListed(const std::uint8_t* directory, std::size_t count)
    {
        _directory = directory;
        _listed.reserve(count);
    }
    // The record at `at` bytes into the directory, before any entry given.
    void list(std::uint32_t at) { _listed.push_back(at); }
    void push_back(const EntryReport& entry) { _given.push_back(entry); }

private:
    const std::uint8_t* _directory = nullptr;
    std::vector<std::uint32_t> _listed;
    std::vector<EntryReport> _given;
};

// An entry whose name equals an earlier one's once separators are normalised
// (or exactly): lookups find the earlier one only. Indexes into entries.
struct DuplicateReport {
    std::size_t entry = 0;
    std::size_t found = 0; // the entry lookups of this name find
};

// One resource a section's descriptor lists.
struct ResourceReport {
    std::string role;
    std::string mime;
    std::string href;
    std::int32_t size = 0;
};

// One section of the manifest, its descriptor read.
struct SectionReport {
    bool global = false;
    std::string type;
    std::string name;
    std::string title;
    double plotOrder = 0.0;
    bool hasPaper = false;
    double paperWidth = 0.0;
    double paperHeight = 0.0;
    int paperUnits = 0; // 0 millimetres, 1 inches
    std::vector<ResourceReport> resources;
    std::size_t contents = 0;
    std::size_t objectDefinitions = 0;
};

struct PropertyReport {
    std::string category;
    std::string name;
    std::string value;
};

struct InterfaceReport {
    std::string name;
    std::string href;
};

// The package's manifest: global sections first.
struct ManifestReport {
    std::vector<PropertyReport> properties;
    std::vector<InterfaceReport> interfaces;
    std::vector<SectionReport> sections;
};

// What `ensemble info` tells about one file.
struct PackageReport {
    std::string file;
    KVTToolkit::KVTPackageReader::PackageInfo info;
    bool archive = false; // the file is a zip archive (with or without header)
    EntryList entries;
    // What the entries' names lie in, shared by copies of the report: the
    // archive's central directory as read (and a copy of each name read
    // again from the file).
    std::vector<std::shared_ptr<const char[]>> nameBlocks;
    std::vector<DuplicateReport> duplicates;
    // Some entry is encrypted (or the header says the package is).
    bool encrypted = false;
    // Encrypted and no password given: the manifest was not read.
    bool manifestNeedsPassword = false;
    bool hasManifest = false;
    ManifestReport manifest;
};

// Fills report.manifest when the archive holds "manifest.xml"; raises the
// toolkit's exceptions.
void readManifest(KVTToolkit::KVTPackageReader& reader, PackageReport& report);

// Classifies the file and lists its entries; reads the manifest of an
// encrypted package only with a password (a wrong one raises
// KVTInvalidPasswordException). Raises the toolkit's exceptions.
PackageReport inspect(const std::string& path, const std::string* password = nullptr);

// What a report says of a password the package refused, with the reader's
// own reason.
std::string wrongPasswordReason(const wchar_t* said);
std::string wrongPasswordReason(const KVTCore::KVTInvalidPasswordException& e);

// What a report says of an encrypted package given no password.
extern const char* const PasswordWanted;

// Why the package does not open with the password (null: none given) when
// the password is the cause: the package is encrypted and none was given,
// or the one given is wrong. Empty otherwise.
std::string passwordFailure(const std::string& path, const std::string* password);

// Why the load of the file at path ended early when no message of it told
// why, in info's words: a file that is no package (a picture) by its package
// type and, when it is none, as no zip archive.
std::string unloadedReason(const std::string& path);

// Fills the empty report.entries with the archive's entries as far as its central
// directory reads (nothing for a file that is no zip archive), setting
// report.encrypted when one of them is encrypted, then raises
// KVTIOException "Damaged central directory" when the walk ended early (a
// record read again from the file failing), KVTMemoryException "Failed to
// allocate entry name" when a name found no room to be read (here or when
// the index was built).
// Duplicates among the entries listed are noted in report.duplicates. With
// the entry index of a reader of the same file, an unchanged file's
// directory is not read again.
void listEntries(const std::string& path, PackageReport& report, KVTCore::tKVTOwnedBufferList* index = nullptr);

// The lines `ensemble info` writes on stderr for the report's duplicates.
std::string formatDuplicates(const PackageReport& report);

std::string formatText(const PackageReport& report);
// What formatText returns, written to out a block at a time.
void writeText(const PackageReport& report, std::ostream& out);
std::string formatJSON(const PackageReport& report);

// Names used in both output forms.
const char* typeName(std::uint32_t type);
// "5 (unknown)".
std::string typeText(std::uint32_t type);
const char* methodName(std::uint16_t method);
const char* documentKind(const KVTCore::KVTString& documentType);
// "6.01", or "none" for version 0.
std::string versionText(std::uint32_t version);

// A JSON string literal (with its quotation marks) for UTF-8 text; a byte
// b that is not part of valid UTF-8 becomes the escape of U+DC00 + b (as
// kvtcore/String.h's file-name rule carries it), so a name in any bytes
// reads back whole.
std::string jsonString(std::string_view utf8);
// The most bytes jsonString's literal of `bytes` bytes of text takes: an
// escape of six for each byte, and the quotation marks.
constexpr std::size_t jsonStringRoom(std::size_t bytes) { return 6 * bytes + 2; }
// Writes jsonString(utf8) at `at`, which has jsonStringRoom(utf8.size())
// bytes of room; returns its end.
char* writeJsonString(char* at, std::string_view utf8);
// The last `digits` hexadecimal digits of value, in lower case, at `at`;
// their end.
inline char* writeHexDigits(char* at, std::uint32_t value, int digits)
{
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
        *at++ = "0123456789abcdef"[(value >> shift) & 0xFu];
    return at;
}
// Text for a terminal: kvtcore/String.h's printable rule (control
// characters and bytes that are not UTF-8 shown as \xNN).
inline std::string printable(std::string_view utf8) { return KVTCore::KVTPrintable(utf8); }
inline void appendPrintable(std::string& out, std::string_view utf8) { KVTCore::KVTAppendPrintable(out, utf8); }

// The whole command line: `ensemble info [--json] [--password TEXT] FILE`. Returns the exit
// code: 0 success, 1 failure (message on err), 2 bad usage.
int run(int argc, const char* const* argv, std::ostream& out, std::ostream& err);
// The same, the commands that draw loaded from the drawing module found
// beside the program (ensemble_commands; run() is ensemble_cli's): the
// program's, which maps the drawing libraries only for those commands.
int runLoadingDrawing(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

// Whether the command argv names is better served by large pages: it keeps
// tens of megabytes it allocates until it ends (load, save), rather than
// freeing much as it goes (print, view), so the program may choose its
// allocator's pages by it. Not info, which keeps its few megabytes too: in
// 2 MB pages its time follows whether the host took them back (a few such
// pages cost more than all its small pages' faults). Reads plain texts
// only, so it may run before any initialiser.
bool takesLargePages(int argc, const char* const* argv) noexcept;
// Whether that command's pages are better filled ahead of their use
// (load: its memory grows through the load). Info's comes in one burst as
// it reads the directory, before a filler gets ahead; save's writing
// would keep a filler's lead (22 to 28 MB more at its peak) to its end,
// for no time saved.
bool fillsItsPagesAhead(int argc, const char* const* argv) noexcept;

// Told by the program: the process ends once its command returns. A load
// then leaves what it loaded for the system to take back with the process
// rather than take it apart, a tenth of a large load's time, and a print
// its viewer once the job is over; other callers (the tests) keep the
// teardown.
void endsWithItsCommand() noexcept;
bool endingWithItsCommand() noexcept;

} // namespace EnsembleCli
