#define KVT_SOURCE_UNIT L"tools/cli/Load"

#include "tools/cli/Load.h"
#include "tools/cli/EntriesAhead.h"
#include "tools/cli/JsonWriter.h"

#include "tools/cli/Info.h"
#include "tools/cli/Options.h"

#include "kvtapp/Document.h"
#include "kvtapp/FrameworkMessages.h"
#include "kvt/package/Content.h"
#include "kvt/package/Resource.h"
#include "kvt/package/Section.h"
#include "kvt/package/writer/PackageWriter.h"
#include "kvtcore/Exception.h"
#include "kvtcore/File.h"
#include "kvtcore/Pointer.h"
#include "kvtcore/Stream.h"
#include "kvtcore/String.h"
#include "kvtcore/zip/FailedEntry.h"
#include "kvtcore/zip/UnzippingInputStream.h"
#include "kvtcore/zip/ZipCrypt.h"
#include "kvtcore/zip/ZipFormat.h"
#include "kvtcore/zip/unzip.h"


#include <cerrno>
#include <unistd.h>

#include <cstdint>
#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <vector>

using namespace KVTApplicationFramework;
using namespace KVTCore;

namespace EnsembleCli {

namespace {

// A section's name and type head a dozen lines of its load: each is
// encoded and made printable once, while it stays what the last line told.
// Its version tells a change apart from the same text told again.
class Encoded {
public:
    const Encoded& of(const KVTString& text)
    {
        // The very text of the entry held (a section's type mostly is) is
        // _text: no units compared.
        if (_held.identity() != nullptr && &text == &_held.text())
            return *this;
        if (!(text == _text)) {
            _utf8 = KVTStringToUTF8(text);
            _shown.clear();
            appendPrintable(_shown, _utf8);
            _text = text;
            ++_version;
            _held = KVTToolkit::KVTSharedText();
        }
        return *this;
    }
    // The same for a shared text: the entry held last stands for its text,
    // so the dozen lines of a section's type compare no units.
    const Encoded& of(const KVTToolkit::KVTSharedText& text)
    {
        if (text.identity() == nullptr || text.identity() != _held.identity()) {
            of(text.text());
            _held = text;
        }
        return *this;
    }
    const KVTString& text() const noexcept { return _text; }
    const std::string& utf8() const noexcept { return _utf8; }
    const std::string& shown() const noexcept { return _shown; }
    std::uint64_t version() const noexcept { return _version; }

private:
    KVTString _text;
    std::string _utf8, _shown;
    std::uint64_t _version = 0;
    // Held while its text is _text's.
    KVTToolkit::KVTSharedText _held;
};

// A field's UTF-8 text: a cache's, read where it is while the line is
// printed, or its own.
struct Field {
    Field& operator=(const Encoded& encoded) noexcept
    {
        cached = &encoded;
        return *this;
    }
    Field& operator=(std::string utf8)
    {
        own = std::move(utf8);
        cached = nullptr;
        return *this;
    }
    // Empty, its block kept.
    void clear() noexcept
    {
        own.clear();
        cached = nullptr;
    }
    const std::string& text() const noexcept { return cached ? cached->utf8() : own; }
    bool empty() const noexcept { return text().empty(); }

    const Encoded* cached = nullptr;
    std::string own;
};

// What one message tells, as printed.
struct Line {
    std::string_view message;
    Field section, type, href;
    bool measured = false;
    // An entry no list names that the password given does not open.
    bool locked = false;
    std::uint64_t size = 0;
    std::uint32_t crc = 0;
    // ResourceLoading: the entry's bytes copied so far.
    bool progress = false;
    std::uint32_t bytesRead = 0;
};

// The helpers below answer with their cache, a static or thread-local
// text the line points at: it stays as it is until the next message's
// fields are described.
const Encoded NoText;

const Encoded& sectionName(const KVTString& name)
{
    static thread_local Encoded last;
    return last.of(name);
}

const Encoded& sectionName(KVTToolkit::KVTSection* section)
{
    return section ? sectionName(section->name()) : NoText;
}

Encoded& lastSectionType()
{
    static thread_local Encoded last;
    return last;
}

const Encoded& sectionType(const KVTString& type)
{
    return lastSectionType().of(type);
}

const Encoded& sectionType(KVTToolkit::KVTSection* section)
{
    return section ? lastSectionType().of(section->sharedType()) : NoText;
}

// A resource is told of in six lines, one after another.
const Encoded& resourceHref(const KVTString& href)
{
    static thread_local Encoded last;
    return last.of(href);
}

void describe(const KVTAppMessage&, Line&) {}

void describe(const KVTAppTypeInfoFoundMessage& m, Line& line) { line.type = KVTStringToUTF8(m.typeName()); }

void describe(const KVTAppContentFoundMessage& m, Line& line) { line.href = resourceHref(m.href()); }

void describe(const KVTAppContentAvailableMessage& m, Line& line)
{
    if (m.content())
        line.href = KVTStringToUTF8(m.content()->href());
}

void describe(const KVTAppSectionFoundMessage& m, Line& line)
{
    line.section = sectionName(m.sectionName());
    line.type = sectionType(m.sectionType());
}

void describe(const KVTAppSectionAvailableMessage& m, Line& line)
{
    line.section = sectionName(m.section());
    line.type = sectionType(m.section());
}

void describe(const KVTAppSectionDescriptorAvailableMessage& m, Line& line)
{
    line.section = sectionName(m.section());
    line.type = sectionType(m.section());
    if (m.descriptor())
        line.href = KVTStringToUTF8(m.descriptor()->href());
}

void describe(const KVTAppSectionReadyMessage& m, Line& line)
{
    if (KVTAppSection* section = m.section()) {
        KVTToolkit::KVTSection* toolkit = section->toolkitSection();
        line.section = sectionName(toolkit);
        line.type = sectionType(section->type());
    }
}

void describe(const KVTAppResourceFoundMessage& m, Line& line)
{
    line.section = sectionName(m.section());
    line.type = sectionType(m.section());
    line.href = resourceHref(m.href());
}

void describe(const KVTAppResourceLoadingMessage& m, Line& line)
{
    line.section = sectionName(m.section());
    line.type = sectionType(m.section());
    line.href = resourceHref(m.href());
    line.progress = true;
    line.bytesRead = m.bytesRead();
}

void describe(const KVTAppResourceReadyMessage& m, Line& line)
{
    line.section = sectionName(m.section());
    line.type = sectionType(m.section());
    if (m.resource())
        line.href = resourceHref(m.resource()->href());
}

void measure(const KVTAppResourceAvailableMessage& m, Line& line, EntriesAhead* ahead);

void describe(const KVTAppResourceAvailableMessage& m, Line& line, EntriesAhead* ahead)
{
    line.section = sectionName(m.section());
    line.type = sectionType(m.section());
    const Encoded& href = resourceHref(m.href());
    line.href = href;
    if (!m.extractor())
        return;
    // A resource is announced twice in a row, by the generic message and by
    // its kind's: the second takes the first's measure instead of reading
    // the entry again.
    struct Measured {
        KVTAppResourceAvailableMessage::Extractor extractor = nullptr;
        void* token = nullptr;
        // The href's cache and its version then: the same text since.
        const Encoded* href = nullptr;
        std::uint64_t version = 0;
        std::uint64_t size = 0;
        std::uint32_t crc = 0;
        bool locked = false;
    };
    static thread_local Measured last;
    if (last.extractor == m.extractor() && last.token == m.token() && last.href == &href &&
        last.version == href.version()) {
        last.extractor = nullptr; // once only
        line.measured = !last.locked;
        line.locked = last.locked;
        line.size = last.size;
        line.crc = last.crc;
        return;
    }
    last.extractor = nullptr;
    try {
        measure(m, line, ahead);
    } catch (const KVTInvalidPasswordException&) {
        // Only a stream load meets an entry no list names, which the file
        // load never reads: under another password it is told, not failed.
        if (!m.section() || m.section()->findResourceByHREF(m.href()) != nullptr)
            throw;
        line.measured = false;
        line.size = line.crc = 0;
        line.locked = true;
    }
    last = Measured{m.extractor(), m.token(), &href, href.version(), line.size, line.crc, line.locked};
}

// Reads the resource whole: its size and CRC-32, or takes them from the
// entries checked ahead when that very entry was checked there.
void measure(const KVTAppResourceAvailableMessage& m, Line& line, EntriesAhead* ahead)
{
    KVTPointer<KVTInputStream> stream(m.extractor()(m.token(), m.href()));
    if (!stream)
        return;
    line.measured = true;
    // An entry of the package is checked by the zip layer as it is read: its
    // CRC comes from there, not from a second pass over the bytes.
    // (Its exact type: a cast that searches the hierarchy costs more than
    // the CRC of a small entry.)
    const KVTInputStream& opened = *stream;
    const auto* entry = typeid(opened) == typeid(KVTUnzippingInputStream)
                            ? static_cast<const KVTUnzippingInputStream*>(&opened)
                            : nullptr;
    std::uint32_t crc = 0;
    if (entry != nullptr && ahead != nullptr && ahead->take(entry->record(), line.size, crc)) {
        line.crc = crc;
        return;
    }
    unsigned char block[16384];
    for (;;) {
        std::size_t read = stream->read(block, sizeof block);
        if (read == 0)
            break;
        line.size += read;
        if (!entry)
            crc = KVTCore::KVTZipFormat::updateCrc32(crc, block, read);
    }
    if (entry) {
        const std::optional<std::uint32_t> checked = entry->verifiedCrc();
        if (!checked)
            KVT_THROW(KVTIOException, L"Archived file was not checked", "EnsembleCli::describe");
        crc = *checked;
    }
    line.crc = crc;
}

// Appends the line's fields as printed to out, each after a space.
void appendFields(std::string& out, const Line& line)
{
    for (const Field* field : {&line.section, &line.type, &line.href}) {
        const std::string& text = field->text();
        if (text.empty())
            continue;
        out += ' ';
        if (field->cached)
            out += field->cached->shown();
        else
            appendPrintable(out, text);
    }
}

// The fields as printed, kept while the caches they come from tell the same
// texts: the half-dozen lines of one resource print the same ones.
class PrintedFields {
public:
    const std::string& of(const Line& line)
    {
        Key key[3];
        bool cached = true;
        const Field* fields[3] = {&line.section, &line.type, &line.href};
        for (int i = 0; i < 3; ++i) {
            if (fields[i]->cached)
                key[i] = {fields[i]->cached, fields[i]->cached->version()};
            else if (!fields[i]->own.empty())
                cached = false;
        }
        if (!cached || !_valid || !std::equal(std::begin(key), std::end(key), std::begin(_key))) {
            _text.clear();
            appendFields(_text, line);
            std::copy(std::begin(key), std::end(key), std::begin(_key));
            _valid = cached;
        }
        return _text;
    }

private:
    struct Key {
        const Encoded* cache = nullptr;
        std::uint64_t version = 0;
        bool operator==(const Key&) const = default;
    };
    Key _key[3];
    bool _valid = false;
    std::string _text;
};

// Room a line's text takes beyond its message and fields: its size, CRC,
// "locked", bytes read and line end.
constexpr std::size_t TailRoom = 64;

// Writes text at `at`; its end.
char* put(char* at, std::string_view text)
{
    std::memcpy(at, text.data(), text.size());
    return at + text.size();
}

// A count's digits at `at` (twenty hold any); their end.
char* putCount(char* at, std::uint64_t value) { return std::to_chars(at, at + 20, value).ptr; }

// The CRC as eight lower-case hexadecimal digits at `at`; their end.
char* putCrc(char* at, std::uint32_t crc) { return writeHexDigits(at, crc, 8); }

// Writes the line as printed at `at` (room for its message, the fields
// shown and TailRoom) and returns its end.
char* writeText(char* at, const Line& line, const std::string& shown)
{
    at = put(put(at, line.message), shown);
    if (line.measured) {
        *at++ = ' ';
        at = putCount(at, line.size);
        *at++ = ' ';
        at = putCrc(at, line.crc);
    }
    if (line.locked)
        at = put(at, " locked");
    if (line.progress) {
        *at++ = ' ';
        at = putCount(at, line.bytesRead);
    }
    *at++ = '\n';
    return at;
}

// A line's JSON object, as JsonObject writes one, its members in this order.
constexpr std::string_view JsonMessage = "{\"message\":", JsonSection = ",\"section\":", JsonType = ",\"type\":",
                           JsonHref = ",\"href\":", JsonSize = ",\"size\":", JsonCrc = ",\"crc32\":\"",
                           JsonLocked = ",\"locked\":true", JsonBytesRead = ",\"bytesRead\":", JsonEnd = "}\n";
// Room its JSON takes beyond the literals of its texts: keys, numbers and
// line end.
constexpr std::size_t JsonTailRoom = JsonMessage.size() + JsonSection.size() + JsonType.size() + JsonHref.size() +
                                     JsonSize.size() + 20 + JsonCrc.size() + 9 + JsonLocked.size() +
                                     JsonBytesRead.size() + 20 + JsonEnd.size();

std::size_t jsonRoom(const Line& line)
{
    return jsonStringRoom(line.message.size()) + jsonStringRoom(line.section.text().size()) +
           jsonStringRoom(line.type.text().size()) + jsonStringRoom(line.href.text().size()) + JsonTailRoom;
}

// Writes the line as a JSON object and its line end at `at` (jsonRoom(line)
// bytes of room) and returns its end.
char* writeJson(char* at, const Line& line)
{
    at = writeJsonString(put(at, JsonMessage), line.message);
    for (const auto& [key, field] : {std::pair{JsonSection, &line.section}, std::pair{JsonType, &line.type},
                                     std::pair{JsonHref, &line.href}})
        if (!field->empty())
            at = writeJsonString(put(at, key), field->text());
    if (line.measured)
        at = put(putCrc(put(putCount(put(at, JsonSize), line.size), JsonCrc), line.crc), "\"");
    if (line.locked)
        at = put(at, JsonLocked);
    if (line.progress)
        at = putCount(put(at, JsonBytesRead), line.bytesRead);
    return put(at, JsonEnd);
}

// The class name without "KVTApp" and "Message".
constexpr std::string_view ShortName(std::string_view name)
{
    name.remove_prefix(6);
    name.remove_suffix(7);
    return name;
}

// Prints the messages of the document's clients; answers the first
// package-encrypted message with the password, when one was given.
class Printer {
public:
    Printer(std::ostream& out, bool json, const std::string* password)
        : _out(out), _json(json), _password(password),
          // A terminal shows each line as it comes; elsewhere the output
          // goes out in blocks anyway, so lines are gathered into them.
          _gathered(!showsOnTerminal(out) ? GatheredBytes : 0)
    {
    }
    Printer(const Printer&) = delete;
    Printer& operator=(const Printer&) = delete;
    ~Printer() { flush(); }

    // A load prints a dozen lines a section: one line and one text, their
    // blocks kept from message to message, serve them all.
    Line& line(std::string_view message)
    {
        _line.message = message;
        for (Field* field : {&_line.section, &_line.type, &_line.href})
            field->clear();
        _line.measured = _line.locked = _line.progress = false;
        _line.size = 0;
        _line.crc = 0;
        _line.bytesRead = 0;
        return _line;
    }

    // The last line printed.
    const Line& last() const noexcept { return _line; }

    // The entries checked ahead that resources' sizes and CRCs come from
    // where they can, or null.
    void takeFrom(EntriesAhead* ahead) noexcept { _ahead = ahead; }
    EntriesAhead* ahead() const noexcept { return _ahead; }

    void print(const Line& line)
    {
        if (_json) {
            char* at = _room(jsonRoom(line));
            _used = static_cast<std::size_t>(writeJson(at, line) - _block.get());
        } else {
            const std::string& shown = _fields.of(line);
            char* at = _room(line.message.size() + shown.size() + TailRoom);
            _used = static_cast<std::size_t>(writeText(at, line, shown) - _block.get());
        }
        if (_used >= _gathered)
            flush();
    }

    // Writes the lines gathered so far.
    void flush()
    {
        if (_used == 0)
            return;
        _out.write(_block.get(), static_cast<std::streamsize>(_used));
        _used = 0;
    }

    KVTAppMessage::Response* answer(KVTAppPackageEncryptedMessage&)
    {
        if (!_password || _passwordGiven)
            return nullptr;
        _passwordGiven = true;
        return new KVTAppPackageEncryptedMessage::Response(KVTStringFromNativeName(*_password));
    }
    template <class M>
    KVTAppMessage::Response* answer(M&)
    {
        return nullptr;
    }

private:
    std::ostream& _out;
    bool _json;
    const std::string* _password;
    bool _passwordGiven = false;
    EntriesAhead* _ahead = nullptr;
    // As much as a pipe holds (sixteen pages on Linux): a large load's
    // dozen megabytes go out in a few hundred writes.
    static constexpr std::size_t GatheredBytes = 65536;
    std::size_t _gathered;
    Line _line;
    PrintedFields _fields;
    // The lines gathered, written in place: a line checks its room once,
    // where appending its pieces to a string checked it at every one.
    char* _room(std::size_t bytes)
    {
        if (bytes > _capacity - _used) {
            flush();
            // A line longer than the block (a long href) gets one of its own.
            if (bytes > _capacity) {
                _block.reset(new char[bytes]);
                _capacity = bytes;
            }
        }
        return _block.get() + _used;
    }
    std::unique_ptr<char[]> _block{new char[GatheredBytes + TailRoom]};
    std::size_t _capacity = GatheredBytes + TailRoom;
    std::size_t _used = 0;
};

template <class M>
class PrintingHandler : public M::Handler {
public:
    PrintingHandler(Printer& printer, std::string_view name) : _printer(printer), _name(name) {}
    KVTAppMessage::Response* handle(M& message) override
    {
        Line& line = _printer.line(_name);
        if constexpr (std::is_base_of_v<KVTAppResourceAvailableMessage, M>)
            describe(message, line, _printer.ahead());
        else
            describe(message, line);
        _printer.print(line);
        return _printer.answer(message);
    }

private:
    Printer& _printer;
    std::string_view _name;
};

#define ENSEMBLE_KIND_MESSAGES(X, Kind)                                                      \
    X(KVTApp##Kind##SectionReadyMessage)                                                     \
    X(KVTApp##Kind##SectionDescriptorAvailableMessage)                                       \
    X(KVTApp##Kind##ResourceFoundMessage)                                                    \
    X(KVTApp##Kind##ResourceReadyMessage)                                                    \
    X(KVTApp##Kind##ResourceAvailableMessage)
#define ENSEMBLE_FRAMEWORK_MESSAGES(X)                                                       \
    X(KVTAppDocumentAvailableMessage)                                                        \
    X(KVTAppVersionUpdateMessage)                                                            \
    X(KVTAppVersionClassicMessage)                                                           \
    X(KVTAppPackageEncryptedMessage)                                                         \
    X(KVTAppTypeInfoFoundMessage)                                                            \
    X(KVTAppManifestAvailableMessage)                                                        \
    X(KVTAppManifestReadyMessage)                                                            \
    X(KVTAppContentFoundMessage)                                                             \
    X(KVTAppContentAvailableMessage)                                                         \
    X(KVTAppSectionFoundMessage)                                                             \
    X(KVTAppSectionAvailableMessage)                                                         \
    X(KVTAppSectionDescriptorAvailableMessage)                                               \
    X(KVTAppSectionReadyMessage)                                                             \
    X(KVTAppResourceFoundMessage)                                                            \
    X(KVTAppResourceLoadingMessage)                                                          \
    X(KVTAppResourceReadyMessage)                                                            \
    X(KVTAppResourceAvailableMessage)                                                        \
    X(KVTAppDocumentReadyMessage)                                                            \
    ENSEMBLE_KIND_MESSAGES(X, Data)                                                          \
    ENSEMBLE_KIND_MESSAGES(X, Corpus)                                                        \
    ENSEMBLE_KIND_MESSAGES(X, CorpusGlobal)                                                  \
    ENSEMBLE_KIND_MESSAGES(X, Lamina)                                                        \
    ENSEMBLE_KIND_MESSAGES(X, LaminaGlobal)

// One printing handler of every framework message, registered on a document
// for as long as it lives.
class Handlers {
public:
    Handlers(KVTAppDocument& document, Printer& printer) : _document(document)
    {
#define ENSEMBLE_ADD(Name) _add(new PrintingHandler<Name>(printer, ShortName(#Name)));
        ENSEMBLE_FRAMEWORK_MESSAGES(ENSEMBLE_ADD)
#undef ENSEMBLE_ADD
#undef ENSEMBLE_FRAMEWORK_MESSAGES
#undef ENSEMBLE_KIND_MESSAGES
    }
    Handlers(const Handlers&) = delete;
    Handlers& operator=(const Handlers&) = delete;
    ~Handlers()
    {
        for (auto& handler : _handlers)
            _document.unregisterMessageHandler(handler.get());
    }

private:
    void _add(KVTAppMessage::Handler* handler)
    {
        _handlers.emplace_back(handler);
        _document.registerMessageHandler(handler);
    }

    KVTAppDocument& _document;
    std::vector<std::unique_ptr<KVTAppMessage::Handler>> _handlers;
};

// Standard input as a forward-only stream: one block read ahead, so that
// "available" can tell the end from a pause of a pipe.
class StandardInput : public KVTInputStream {
public:
    std::size_t available() override
    {
        _fill();
        return _end - _at;
    }
    std::size_t read(void* buffer, std::size_t bytes) override
    {
        _fill();
        const std::size_t n = std::min(bytes, _end - _at);
        std::memcpy(buffer, _block + _at, n);
        _at += n;
        return n;
    }
    long seek(int, long) override
    {
        KVT_THROW(KVTNotImplementedException, L"Seeking not permitted on this stream", "EnsembleCli::StandardInput::seek");
    }

private:
    void _fill()
    {
        if (_at < _end || _done)
            return;
        _at = _end = 0;
        const long n = readWhenReady(STDIN_FILENO, _block, sizeof _block);
        // The system's reason, as a file's is told (a closed standard input,
        // a folder).
        if (n < 0)
            KVT_THROW(KVTIOException, KVTStringFromNativeName(std::strerror(errno)),
                      "EnsembleCli::StandardInput::read");
        _end = static_cast<std::size_t>(n);
        _done = n == 0;
    }

    unsigned char _block[16384];
    std::size_t _at = 0, _end = 0;
    bool _done = false;
};

int runLoad(const Arguments& args, std::ostream& out, std::ostream& err);
int runSave(const Arguments& args, std::ostream& out, std::ostream& err);

} // namespace

const Command LoadCommand{
    "load",
    "ensemble load [--json] [--stream] [--password TEXT | --password-file FILE] FILE\n",
    "  Loads the package FILE and prints every message\n"
    "  of the load as it arrives, one line each, then a result line: \"loaded\",\n"
    "  \"ended early\" or \"failed\". --json prints JSON Lines: one object a\n"
    "  line, the last {\"result\": ...}. --stream reads the file front to back\n"
    "  as a stream, in archive order; FILE - is standard input then.\n",
    {{"json"}, {"stream"}, {"password", true}, {"password-file", true}},
    1,
    1,
    &runLoad,
    "load needs a FILE: the package to load (- with --stream for the standard input)"};

const Command SaveCommand{"save",
                          "ensemble save IN OUT [--force]\n",
                          "  Loads the package IN and writes what was loaded to OUT. An existing\n"
                          "  OUT is refused unless --force, which replaces it (its mode kept, a\n"
                          "  link written through); a failed save leaves OUT as it was.\n",
                          {{"force"}},
                          2,
                          2,
                          &runSave};

namespace {

// Hands each message M of a load to `each`, answering nothing, for as long
// as it is registered on the document. The last handler called gives the
// answer, a null one too: one that answers registers after it.
template <class M, class Each>
class Note : public M::Handler {
public:
    Note(KVTAppDocument& document, Each each) : _document(document), _each(std::move(each))
    {
        _document.registerMessageHandler(this);
    }
    Note(const Note&) = delete;
    Note& operator=(const Note&) = delete;
    ~Note() override { _document.unregisterMessageHandler(this); }
    KVTAppMessage::Response* handle(M& message) override
    {
        _each(message);
        return nullptr;
    }

private:
    KVTAppDocument& _document;
    Each _each;
};

template <class M, class Each>
Note<M, Each> noteEach(KVTAppDocument& document, Each each)
{
    return Note<M, Each>(document, std::move(each));
}

// Why a load ends early where a message of it tells: the package wants a
// password or refused the one given, or its version is not read. Empty
// while none told it.
class Ending {
public:
    // What a package-encrypted message says, asked with the number of such
    // messages so far (empty: the load goes on after it).
    using Encrypted = std::function<std::string(int asked)>;

    Ending(KVTAppDocument& document, Encrypted encrypted)
        : _encrypted(document,
                     [this, encrypted = std::move(encrypted)](KVTAppPackageEncryptedMessage&) {
                         _note(encrypted(++_asked));
                     }),
          _newer(document,
                 [this](KVTAppVersionUpdateMessage& message) {
                     if (message.kind() == 0)
                         _note("its version, " + versionText(message.major() * 100 + message.minor()) +
                               ", is newer than the versions read (6.xx)");
                 }),
          // The loaders hand over a package below 6.00 and a Q2D stream of
          // any version alike; from 6.00 on only the stream has this header.
          _classic(document, [this](KVTAppVersionClassicMessage& message) {
              if (message.major() >= 6)
                  _note(std::string("it is a ") + typeName(KVTToolkit::KVTPackageReader::Q2DStream) + ", not a package");
              else
                  _note("its version, " + versionText(message.major() * 100 + message.minor()) +
                        ", is older than the versions read (6.xx)");
          })
    {
    }
    Ending(const Ending&) = delete;
    Ending& operator=(const Ending&) = delete;

    // Why the load of the file ("-": standard input) ended early.
    std::string why(const std::string& file) const
    {
        if (!_why.empty())
            return _why;
        return file == "-" ? std::string("the load ended early") : unloadedReason(file);
    }

private:
    void _note(std::string text)
    {
        if (!text.empty())
            _why = std::move(text);
    }

    std::string _why;
    int _asked = 0;
    Note<KVTAppPackageEncryptedMessage, std::function<void(KVTAppPackageEncryptedMessage&)>> _encrypted;
    Note<KVTAppVersionUpdateMessage, std::function<void(KVTAppVersionUpdateMessage&)>> _newer;
    Note<KVTAppVersionClassicMessage, std::function<void(KVTAppVersionClassicMessage&)>> _classic;
};

// What a load reads and makes, in the order it is made (taken apart last
// first).
struct Load {
    Load(const char* file, std::ostream& out, bool json, const std::string* password, EntriesChecked checked)
        : package(file), printer(out, json, password),
          // Given, the password answers the first ask; an ask after it
          // tells it was refused.
          ending(document,
                 [password](int asked) {
                     if (password == nullptr)
                         return std::string(PasswordWanted);
                     return asked > 1 ? wrongPasswordReason(KVTZipBadPasswordMessage) : std::string();
                 }),
          handlers(document, printer),
          // By then the load holds its package open, and its manifest's
          // read is ahead of it.
          aheadStart(document,
                     [this, checked](KVTAppManifestAvailableMessage&) {
                         if (checked == EntriesChecked::Inline || ahead.started())
                             return;
                         ahead.awaitWorker(checked == EntriesChecked::AheadAwaited);
                         if (ahead.start(document.heldPackageIndex(), package.name()))
                             printer.takeFrom(&ahead);
                     })
    {
    }
    KVTFile package;
    // Before the document, which reads them until it goes.
    KVTFileInputStream input;
    StandardInput piped;
    KVTAppDocument document;
    // Before the printer, which takes from it.
    EntriesAhead ahead;
    Printer printer;
    // Before the printing handlers, which answer the password asked.
    Ending ending;
    Handlers handlers;
    Note<KVTAppManifestAvailableMessage, std::function<void(KVTAppManifestAvailableMessage&)>> aheadStart;
};

std::atomic<EntriesChecked> EntriesCheckedHow{EntriesChecked::Ahead};
std::atomic<std::uint32_t> LastTakenAhead{0};

// Ends the checks ahead with the load, however it ends.
struct AheadEnds {
    explicit AheadEnds(Load& ending) noexcept : load(ending) {}
    Load& load;
    AheadEnds(const AheadEnds&) = delete;
    AheadEnds& operator=(const AheadEnds&) = delete;
    ~AheadEnds()
    {
        load.ahead.stop();
        LastTakenAhead.store(load.ahead.taken(), std::memory_order_relaxed);
    }
};

// A stored name as lookups see it.
std::string normalized(std::string name)
{
    name.resize(unzNormalizeName(name.data(), name.size()));
    return name;
}

// A load's failure as told: with the entry it is of, where its reader noted
// one, and the entry's section when the last line told of the entry; and
// what a random-access load says of the same fault where the failure's own
// text says it otherwise.
std::string loadFailure(const KVTException& e, const Line* last)
{
    KVTFailedEntry noted;
    if (!KVTFailedEntryOf(e, noted))
        return shownText(e.message());
    const KVTString reason = readFailureReason(e, noted.result);
    // A package cut short is told alike by both loads, an entry or none.
    if (noted.entry.empty())
        return shownText(reason);
    const KVTString* section = last != nullptr && last->section.cached != nullptr && !last->section.empty() &&
                                       normalized(last->href.text()) == normalized(noted.entry)
                                   ? &last->section.cached->text()
                                   : nullptr;
    return shownText(KVTEntryFailureMessage(section, KVTStringFromNativeName(noted.entry), reason));
}

// A load left for the process's end, where a leak check still reaches it.
Load* volatile LeftToTheEnd = nullptr;

int runLoad(const Arguments& args, std::ostream& out, std::ostream& err)
{
    const bool json = args.has("json"), stream = args.has("stream");
    const std::string& file = args.operands[0];
    const bool standardInput = file == "-";
    // Usage is told before the password file is read, which may wait.
    if (standardInput && !stream)
        return usageError(LoadCommand, "a random-access load needs a file; use --stream", err);
    // A package is never typed: what a terminal gives would be waited on
    // and then refused.
    if (standardInput && ::isatty(STDIN_FILENO))
        return usageError(LoadCommand, "standard input is a terminal: pipe or redirect the package to it", err);
    std::optional<std::string> password;
    if (const std::optional<int> status = passwordOf(LoadCommand, args, password, err))
        return *status;
    auto result = [&](const char* text) {
        if (json)
            out << JsonObject().text("result", text).str() << "\n";
        else
            out << text << "\n";
        out.flush();
    };
    if (!standardInput && !readableFile(file, err)) {
        result("failed");
        return 1;
    }
    // Kept past a failure, whose entry its last line may tell of.
    std::unique_ptr<Load> load;
    try {
        // Only a file the load opened is checked ahead, not a stream.
        load = std::make_unique<Load>(file.c_str(), out, json, password ? &*password : nullptr,
                                      stream ? EntriesChecked::Inline : EntriesCheckedHow.load());
        LastTakenAhead.store(0, std::memory_order_relaxed);
        const AheadEnds aheadEnds(*load);
        KVTAppDocument& document = load->document;
        if (standardInput) {
            document.open(load->piped);
        } else if (stream) {
            KVTPointer<KVTStreamFileDescriptor> descriptor(
                new KVTStreamFileDescriptor(load->package, KVTString(L"rb")));
            descriptor->open();
            load->input.attach(descriptor.release(), true);
            document.open(load->input);
        } else {
            document.open(load->package);
        }
        const bool loaded = document.load();
        load->ahead.stop();
        load->printer.flush();
        result(loaded ? "loaded" : "ended early");
        const std::string why = loaded ? std::string() : load->ending.why(file);
        if (endingWithItsCommand()) {
            LeftToTheEnd = load.release();
        }
        if (const int unwritten = outputWritten(out, err))
            return unwritten;
        if (!loaded)
            report(err, file, why);
        return loaded ? 0 : 1;
    } catch (const KVTException& e) {
        if (load)
            load->printer.flush();
        result("failed");
        report(err, file, loadFailure(e, load ? &load->printer.last() : nullptr));
        if (args.verbose)
            trace(err, e);
    } catch (const std::exception& e) {
        if (load)
            load->printer.flush();
        result("failed");
        report(err, file, e.what());
    }
    return 1;
}

int runSave(const Arguments& args, std::ostream&, std::ostream& err)
{
    const std::string& in = args.operands[0];
    const std::string& target = args.operands[1];
    if (const std::optional<int> status = standardStreamRefused(SaveCommand, args, err))
        return *status;
    if (!readableFile(in, err) || !outputAllowed(args, target, err))
        return 1;
    // The resource its load told of last, whose section a failure of its
    // entry names, as the load command's last line does.
    Line told;
    try {
        KVTFile package(in.c_str());
        KVTAppDocument document;
        const Ending ending(document, [](int) { return std::string("the package is encrypted, and save takes no password"); });
        const auto resource = noteEach<KVTAppResourceFoundMessage>(document, [&](KVTAppResourceFoundMessage& message) {
            told = Line{};
            describe(message, told);
        });
        document.open(package);
        if (!document.load()) {
            report(err, in, ending.why(in));
            return 1;
        }
        KVTFile written(target.c_str());
        try {
            document.save(written, KVTString(), KVTString(), KVTString(), KVTString(), KVTString(), KVTString(), 1, 9,
                          outputRule(args));
        } catch (const KVTException& e) {
            // What went wrong in the writing is OUT's to tell; an entry of
            // IN that does not read, IN's.
            if (KVTWorkFile::Raised(e))
                reportOutputFailure(err, KVTWorkFile::Message(e));
            else if (KVTToolkit::KVTPackageWriter::SourceFailed(e))
                report(err, in, shownText(e.message()));
            else
                report(err, target, "cannot write the package: " + shownText(e.message()));
            if (args.verbose)
                trace(err, e);
            return 1;
        }
        return 0;
    } catch (const KVTException& e) {
        // A load's failure, told with its entry as the load command tells it.
        report(err, in, loadFailure(e, &told));
        if (args.verbose)
            trace(err, e);
    } catch (const std::exception& e) {
        report(err, in, e.what());
    }
    return 1;
}

} // namespace

void setEntriesChecked(EntriesChecked how) noexcept { EntriesCheckedHow.store(how); }

std::uint32_t entriesTakenAhead() noexcept { return LastTakenAhead.load(std::memory_order_relaxed); }

} // namespace EnsembleCli
