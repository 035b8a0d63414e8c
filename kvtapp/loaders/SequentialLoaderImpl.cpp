#include "kvtapp/loaders/SequentialLoaderImpl.h"

#include "kvtapp/FrameworkMessages.h"
#include "kvtapp/loaders/Answer.h"
#include "kvt/package/Content.h"
#include "kvt/package/ContentManager.h"
#include "kvt/package/Manifest.h"
#include "kvt/package/Resource.h"
#include "kvt/package/ResourcesEpoch.h"
#include "kvt/package/Section.h"
#include "kvt/package/SectionBuilder.h"
#include "kvtcore/DecompressingInputStream.h"
#include "kvtcore/Exception.h"
#include "kvtcore/File.h"
#include "kvtcore/Pointer.h"
#include "kvtcore/Stream.h"
#include "kvtcore/zip/ZipCrypt.h"
#include "kvtcore/zip/ZipFileDescriptor.h"
#include "kvtcore/zip/FailedEntry.h"
#include "kvtcore/zip/ZipFormat.h"
#include "kvtcore/zip/unzip.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <new>
#include <optional>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

#define KVT_SOURCE_UNIT L"kvtapp/loaders/SequentialLoaderImpl"

namespace KVTApplicationFramework {

namespace {

using KVTCore::KVTString;
using namespace LoaderAnswers;
namespace Zip = KVTCore::KVTZipFormat;

constexpr std::size_t BlockBytes = Zip::ChunkBytes;
constexpr std::size_t LocalHeaderFieldBytes = Zip::LocalHeaderBytes - 4; // after the signature
constexpr std::size_t DescriptorFieldBytes = 12;                        // CRC-32 and both sizes

const wchar_t* const InvalidStream = L"Invalid KVT package stream";

bool EndsWithFolded(const KVTString& name, const wchar_t* suffix) noexcept
{
    const std::size_t n = std::wcslen(suffix);
    if (name.unitCount() < n)
        return false;
    const wchar_t* tail = static_cast<const wchar_t*>(name) + (name.unitCount() - n);
    auto upper = [](wchar_t c) { return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - 32) : c; };
    for (std::size_t i = 0; i < n; ++i)
        if (upper(tail[i]) != upper(suffix[i]))
            return false;
    return true;
}

// The name up to the first occurrence of stop (all of it without one).
KVTString UpTo(const KVTString& name, wchar_t stop)
{
    const int at = name.find(stop);
    return at < 0 ? name : name.substring(0, static_cast<std::size_t>(at));
}

// The data of an encrypted entry, decrypted as it is read. The 12-byte
// encryption header is checked when it is made: a wrong password that the
// check byte shows fails there, as in the zip layer.
class DecryptedStream : public KVTCore::KVTInputStream {
public:
    DecryptedStream(KVTCore::KVTInputStream* data, const KVTAppSequentialLoaderImpl::EntryFormat& format,
                    const KVTString& password)
        : _data(data)
    {
        const std::string text = KVTCore::zipPasswordBytes(password);
        if (!text.empty() && format.makerKeys && !format.storedName.empty())
            KVTCore::zipInitMakerKeys(format.storedName.c_str(), text.c_str(), _keys);
        else
            KVTCore::zipInitKeys(text.c_str(), _keys);
        std::uint8_t header[KVTCore::KVTZipEncryptionHeaderBytes];
        std::size_t got = 0;
        while (got < sizeof header) {
            const std::size_t n = _data->read(header + got, sizeof header - got);
            if (n == 0)
                KVT_THROW(KVTIOException, L"Bad zip file", Function);
            got += n;
        }
        KVTCore::zipDecryptBuffer(header, sizeof header, _keys);
        const std::uint8_t check = (format.flags & Zip::FlagDataDescriptor) != 0
                                       ? static_cast<std::uint8_t>(format.time >> 8)
                                       : static_cast<std::uint8_t>(format.crc >> 24);
        if (header[sizeof header - 1] != check)
            KVT_THROW(KVTInvalidPasswordException, KVTCore::KVTZipBadPasswordMessage, Function);
    }

    std::size_t available() override { return _data->available(); }

    std::size_t read(void* buffer, std::size_t bytes) override
    {
        const std::size_t n = _data->read(buffer, bytes);
        KVTCore::zipDecryptBuffer(static_cast<std::uint8_t*>(buffer), n, _keys);
        return n;
    }

    long seek(int, long) override
    {
        KVT_THROW(KVTNotImplementedException, L"Seeking not permitted on this stream", Function);
    }

private:
    static constexpr const char* Function = "KVTApplicationFramework::KVTAppSequentialLoaderImpl::_ExtractResource";
    KVTCore::KVTInputStream* _data;
    KVTCore::KVTZipKeys _keys;
};

// The uncompressed bytes of one cached entry, checked against its CRC-32 and
// size when the last byte is read, as the zip layer checks an archive's. Of
// an encrypted entry, any sign of wrong data is a wrong password.
class CheckedEntryStream : public KVTCore::KVTInputStream {
public:
    // Takes over the chain of streams, each reading from the one before;
    // the last is read.
    CheckedEntryStream(std::vector<std::unique_ptr<KVTCore::KVTInputStream>> chain, std::string entry,
                       std::uint32_t crc, std::uint32_t size, bool encrypted) noexcept
        : _chain(std::move(chain)), _source(_chain.back().get()), _entry(std::move(entry)), _expectedCrc(crc),
          _left(size), _encrypted(encrypted)
    {
    }

    ~CheckedEntryStream() override
    {
        while (!_chain.empty())
            _chain.pop_back();
    }

    std::size_t available() override { return _left; }

    // A failure is noted with the entry it is of, as the zip layer notes it.
    std::size_t read(void* buffer, std::size_t bytes) override
    {
        try {
            return _checkedRead(buffer, bytes);
        } catch (const KVTCore::KVTException& e) {
            KVTCore::KVTNoteFailedEntry(e, _entry);
            throw;
        }
    }

    long seek(int, long) override
    {
        KVT_THROW(KVTNotImplementedException, L"Seeking not permitted on this stream", Function);
    }

private:
    static constexpr const char* Function = "KVTApplicationFramework::KVTAppSequentialLoaderImpl::_ExtractResource";

    std::size_t _checkedRead(void* buffer, std::size_t bytes)
    {
        if (!_encrypted)
            return _read(buffer, bytes);
        try {
            return _read(buffer, bytes);
        } catch (const KVTCore::KVTMemoryException&) {
            throw;
        } catch (const KVTCore::KVTException&) {
            KVT_THROW(KVTInvalidPasswordException, KVTCore::KVTZipBadPasswordMessage, Function);
        }
    }

    std::size_t _read(void* buffer, std::size_t bytes)
    {
        if (_left == 0) {
            _verify();
            return 0;
        }
        const std::size_t want = std::min<std::size_t>({bytes, _left, std::size_t{1} << 30});
        std::size_t got = 0;
        while (got < want) {
            const std::size_t n = _source->read(static_cast<unsigned char*>(buffer) + got, want - got);
            if (n == 0)
                break;
            got += n;
        }
        if (got == 0 && want > 0)
            KVT_THROW(KVTIOException, L"Archived file is truncated", Function);
        _crc = Zip::updateCrc32(_crc, buffer, got);
        _left -= static_cast<std::uint32_t>(got);
        if (_left == 0)
            _verify();
        return got;
    }

    void _verify()
    {
        if (_verified)
            return;
        // Data beyond the declared size fails like a wrong CRC.
        if (_source->available() != 0 || _crc != _expectedCrc)
            KVT_THROW(KVTIOException, L"Archived file failed its CRC check", Function);
        _verified = true;
    }

    std::vector<std::unique_ptr<KVTCore::KVTInputStream>> _chain;
    KVTCore::KVTInputStream* _source = nullptr;
    std::string _entry; // as stored
    std::uint32_t _crc = 0;
    std::uint32_t _expectedCrc;
    std::uint32_t _left;
    bool _encrypted;
    bool _verified = false;
};

// The manifest's sections as the file load walks them: global ones first.
std::vector<KVTToolkit::KVTSection*> SectionsOf(KVTToolkit::KVTManifest& manifest)
{
    std::vector<KVTToolkit::KVTSection*> sections;
    for (bool global : {true, false}) {
        std::unique_ptr<KVTToolkit::KVTManifest::SectionIterator> walk(global ? manifest.getGlobalSections()
                                                                              : manifest.getSections());
        if (!walk)
            KVT_THROW(KVTMemoryException, L"Failed to allocate iterator",
                      "KVTApplicationFramework::KVTAppSequentialLoaderImpl::load");
        for (; walk->valid(); walk->next())
            sections.push_back(walk->get());
    }
    return sections;
}

// What an entry matches by the package reader's name rule; a name that no
// lookup finds matches only itself, behind a mark no key carries.
std::string MatchOf(std::string_view bytes)
{
    if (std::optional<std::string> key = KVTToolkit::KVTPackageReader::EntryKey(bytes))
        return *key;
    return std::string(1, '\0') + std::string(bytes);
}

} // namespace

// ---- the distributed package reader ----

// The reader's temporary files: every copied entry at its own offset of the
// last one, so a package of any number of entries holds one descriptor for
// each 2 GB of data, not one an entry.
class KVTAppSequentialLoaderImpl::_DistributedPackageReader::Files {
public:
    std::vector<std::unique_ptr<KVTCore::KVTTempFile>> files;
    std::int64_t end = 0; // of the last file
};

namespace {

// The raw bytes of one region, read at offsets of their own: many of them
// share the file's one descriptor, each at its own position.
class RegionStream : public KVTCore::KVTInputStream {
public:
    using Files = KVTAppSequentialLoaderImpl::_DistributedPackageReader::Files;
    RegionStream(std::shared_ptr<Files> files, const KVTAppSequentialLoaderImpl::_DistributedPackageReader::Region& region) noexcept
        : _files(std::move(files)), _file(_files->files[region.file].get()), _start(region.offset), _size(region.size)
    {
    }

    std::size_t available() override { return _size - _at; }

    std::size_t read(void* buffer, std::size_t bytes) override
    {
        const std::size_t want = std::min<std::size_t>(bytes, _size - _at);
        if (want == 0)
            return 0;
        // The region was written whole before it was registered: less is damage.
        if (_file->readAt(buffer, want, _start + _at) != want)
            KVT_THROW(KVTIOException, L"File read error", "KVTApplicationFramework::KVTAppSequentialLoaderImpl::_ExtractResource");
        _at += static_cast<std::uint32_t>(want);
        return want;
    }

    long seek(int, long) override
    {
        KVT_THROW(KVTNotImplementedException, L"Seeking not permitted on this stream",
                  "KVTApplicationFramework::KVTAppSequentialLoaderImpl::_ExtractResource");
    }

private:
    std::shared_ptr<Files> _files;
    const KVTCore::KVTTempFile* _file;
    std::int64_t _start;
    std::uint32_t _size;
    std::uint32_t _at = 0;
};

// Low 32 bits of the time-stamp counter: the temporary files' prefix.
std::uint32_t Ticks() noexcept
{
#if defined(__x86_64__) || defined(__i386__)
    return static_cast<std::uint32_t>(__rdtsc());
#else
    return static_cast<std::uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count());
#endif
}

} // namespace

KVTAppSequentialLoaderImpl::_DistributedPackageReader::_DistributedPackageReader() : _files(std::make_shared<Files>()) {}

KVTAppSequentialLoaderImpl::_DistributedPackageReader::~_DistributedPackageReader() = default;

void KVTAppSequentialLoaderImpl::_DistributedPackageReader::flush()
{
    if (!_files->files.empty())
        _files->files.back()->getOutputStream()->flush();
}

void KVTAppSequentialLoaderImpl::_DistributedPackageReader::discard(const Region& region)
{
    Files& files = *_files;
    // Regions registered before it in the file (empty ones start at 0 too)
    // still read from it.
    if (files.files.size() == 1 && region.file == 0 && region.offset == 0 && _cached.size() == 0) {
        files.files.clear();
        files.end = 0;
    }
}

KVTAppSequentialLoaderImpl::_DistributedPackageReader::Region
KVTAppSequentialLoaderImpl::_DistributedPackageReader::reserve(std::uint32_t bytes)
{
    Files& files = *_files;
    // Refused before a file is made or a byte copied: no file holds it.
    if (bytes > KVTCore::KVTFileDescriptor::MaxFileSize)
        KVT_THROW(KVTIOException, L"File is too large (2 GB or more)",
                  "KVTApplicationFramework::KVTAppSequentialLoaderImpl::_DistributedPackageReader::reserve");
    if (files.files.empty() || bytes > KVTCore::KVTFileDescriptor::MaxFileSize - files.end) {
        char prefix[16];
        std::snprintf(prefix, sizeof prefix, "%x_", static_cast<unsigned>(Ticks()));
        files.files.reserve(files.files.size() + 1);
        files.files.emplace_back(KVTCore::KVTTempFile::Create(KVTString(prefix), true));
        files.end = 0;
    }
    return {static_cast<std::uint32_t>(files.files.size() - 1), files.end, bytes};
}

void KVTAppSequentialLoaderImpl::_DistributedPackageReader::write(const void* data, std::size_t bytes)
{
    Files& files = *_files;
    if (files.files.empty())
        KVT_THROW(KVTInvalidArgumentException, L"No file provided",
                  "KVTApplicationFramework::KVTAppSequentialLoaderImpl::_DistributedPackageReader::write");
    KVTCore::KVTOutputStream* out = files.files.back()->getOutputStream();
    const std::size_t n = out->write(data, bytes);
    files.end += static_cast<std::int64_t>(n);
    if (n != bytes)
        KVT_THROW(KVTIOException, L"Failed to write temporary file",
                  "KVTApplicationFramework::KVTAppSequentialLoaderImpl::load");
}

KVTCore::KVTInputStream*
KVTAppSequentialLoaderImpl::_DistributedPackageReader::extract(const KVTString& name, bool)
{
    const char* const function = "KVTApplicationFramework::KVTAppSequentialLoaderImpl::_DistributedPackageReader::extract";
    const Cached* cached = _cached.find(name);
    if (!cached) {
        if (std::optional<std::string> key = EntryKey(EntryBytes(name))) {
            const auto other = _byKey.find(*key);
            if (other != _byKey.end())
                cached = _cached.find(other->second);
        }
    }
    // Not in the stream: what an archive without the entry answers.
    if (!cached)
        KVT_THROW(KVTDoesNotExistException, L"Requested archive not found in KVT package", function);
    if (cached->region.file >= _files->files.size())
        KVT_THROW(KVTDoesNotExistException, L"Requested archive not found in KVT package", function);
    const EntryFormat* format = &cached->format;

    if (format->method != Zip::MethodStored && format->method != Zip::MethodDeflated)
        KVT_THROW(KVTInvalidTypeException, L"Bad zip file", function);
    const bool encrypted = (format->flags & Zip::FlagEncrypted) != 0;

    std::vector<std::unique_ptr<KVTCore::KVTInputStream>> chain;
    auto* raw = new (std::nothrow) RegionStream(_files, cached->region);
    if (!raw)
        KVT_THROW(KVTMemoryException, L"Failed to allocate input stream", function);
    chain.emplace_back(raw);
    if (encrypted) {
        // Its header is read here, before the checked stream that notes a
        // later failure: noted alike, so the failure names the entry.
        try {
            chain.emplace_back(new DecryptedStream(chain.back().get(), *format, password()));
        } catch (const KVTCore::KVTException& e) {
            KVTCore::KVTNoteFailedEntry(e, format->storedName);
            throw;
        }
    }
    if (format->method == Zip::MethodDeflated) {
        auto* inflater = new (std::nothrow) KVTCore::KVTDecompressingInputStream(chain.back().get(), false);
        if (!inflater)
            KVT_THROW(KVTMemoryException, L"Failed to allocate decompression stream", function);
        chain.emplace_back(inflater);
    }
    auto* checked = new (std::nothrow)
        CheckedEntryStream(std::move(chain), format->storedName, format->crc, format->uncompressedSize, encrypted);
    if (!checked)
        KVT_THROW(KVTMemoryException, L"Failed to allocate decompression stream", function);
    return checked;
}

void KVTAppSequentialLoaderImpl::_DistributedPackageReader::cache(const KVTString& name, const Region& region,
                                                                  const EntryFormat& format)
{
    // Only a region that lies whole in a file written here.
    const Files& files = *_files;
    if (region.file >= files.files.size() || region.offset < 0 ||
        (region.file + 1u == files.files.size() && region.size > files.end - region.offset))
        KVT_THROW(KVTInvalidArgumentException, L"No file provided",
                  "KVTApplicationFramework::KVTAppSequentialLoaderImpl::_DistributedPackageReader::cache");
    _cached.insert(name, Cached{format, region}, true);
    if (std::optional<std::string> key = EntryKey(EntryBytes(name)))
        _byKey.emplace(std::move(*key), name);
}

KVTCore::KVTZipFileDescriptor* KVTAppSequentialLoaderImpl::_DistributedPackageReader::_open()
{
    KVT_THROW(KVTUnexpectedException, L"Illegal usage of this package reader",
              "KVTApplicationFramework::KVTAppSequentialLoaderImpl::_DistributedPackageReader::_open");
}

// ---- the loader ----

KVTString KVTAppSequentialLoaderImpl::EntryText(std::string_view bytes)
{
    KVTString text;
    for (std::size_t at = 0;;) {
        const std::size_t nul = bytes.find('\0', at);
        text.append(KVTCore::KVTStringFromNativeName(bytes.substr(at, nul == std::string_view::npos ? nul : nul - at)));
        if (nul == std::string_view::npos)
            return text;
        text.append(L"\xDC00");
        at = nul + 1;
    }
}

std::string KVTAppSequentialLoaderImpl::EntryBytes(const KVTString& text)
{
    std::string bytes;
    const wchar_t* units = text;
    const std::size_t count = text.unitCount();
    for (std::size_t at = 0; at <= count;) {
        std::size_t nul = at;
        while (nul < count && units[nul] != 0xDC00)
            ++nul;
        bytes += KVTCore::KVTStringToNativeName(text.substring(at, nul - at));
        if (nul == count)
            break;
        bytes += '\0';
        at = nul + 1;
    }
    return bytes;
}

KVTAppSequentialLoaderImpl::KVTAppSequentialLoaderImpl(KVTAppLoader* loader, KVTCore::KVTInputStream* stream)
    : KVTAppLoader::Impl(loader, stream)
{
}

KVTAppSequentialLoaderImpl::~KVTAppSequentialLoaderImpl()
{
    while (!_nameOf.empty()) {
        const auto at = _nameOf.begin();
        KVTToolkit::KVTSection** held = _sections.find(at->second);
        _nameOf.erase(at);
        KVTToolkit::KVTSection* section = held ? std::exchange(*held, nullptr) : nullptr;
        if (!section)
            continue;
        if (section->owner() == this)
            delete section;
        else
            section->removeObserver(*this);
    }
    _sections.clear();
    // Before the reader its contents were read through.
    if (_ownsContentManager)
        delete _contentManager;
    delete[] _buffer;
}

void KVTAppSequentialLoaderImpl::notifyOwnableDeletion(KVTCore::KVTOwnable& ownable)
{
    // A section gone meanwhile: its later entries are skipped.
    const auto at = _nameOf.find(&ownable);
    if (at == _nameOf.end())
        return;
    if (KVTToolkit::KVTSection** held = _sections.find(at->second))
        if (*held && static_cast<KVTCore::KVTOwnable*>(*held) == &ownable)
            *held = nullptr;
    _nameOf.erase(at);
}

KVTToolkit::KVTSection::Factory*
KVTAppSequentialLoaderImpl::addToolkitSectionFactory(KVTToolkit::KVTSection::Factory* factory)
{
    return _reader.getSectionBuilder()->addFactory(factory);
}

KVTCore::KVTInputStream* KVTAppSequentialLoaderImpl::_ExtractResource(void* token, const KVTString& href)
{
    if (!token)
        KVT_THROW(KVTUnexpectedException, L"No token",
                  "KVTApplicationFramework::KVTAppSequentialLoaderImpl::_ExtractResource");
    return static_cast<_DistributedPackageReader*>(token)->extract(href, false);
}

void KVTAppSequentialLoaderImpl::_read(void* buffer, std::size_t bytes)
{
    auto* out = static_cast<unsigned char*>(buffer);
    std::size_t got = std::min(bytes, _ahead.size());
    if (got > 0) {
        std::memcpy(out, _ahead.data(), got);
        _ahead.erase(0, got);
    }
    while (got < bytes) {
        const std::size_t n = _stream->read(out + got, bytes - got);
        // A stream that ends, or yields nothing while it claims more, ends here.
        if (n == 0 || n > bytes - got) {
            try {
                KVT_THROW(KVTIOException, InvalidStream, "KVTApplicationFramework::KVTAppSequentialLoaderImpl::load");
            } catch (const KVTCore::KVTException& e) {
                // Noted afresh each time: a cut met outside an entry is not
                // the one met in an entry before at this same place. Once
                // the archive has begun, the stream is a package cut short.
                KVTCore::KVTNoteFailedResult(e, _begun ? KVTCore::ZipIOError : KVTCore::ZipOk);
                if (_reading)
                    KVTCore::KVTNoteFailedEntry(e, *_reading);
                throw;
            }
        }
        got += n;
    }
    _offset += bytes;
}

void KVTAppSequentialLoaderImpl::_unread(const void* bytes, std::size_t count)
{
    _ahead.insert(0, static_cast<const char*>(bytes), count);
    _offset -= count;
}

bool KVTAppSequentialLoaderImpl::_more() { return !_ahead.empty() || _stream->available() > 0; }

unsigned char* KVTAppSequentialLoaderImpl::_block()
{
    if (!_buffer) {
        _buffer = new (std::nothrow) unsigned char[BlockBytes];
        if (!_buffer)
            KVT_THROW(KVTMemoryException, L"Failed to allocate read buffer",
                      "KVTApplicationFramework::KVTAppSequentialLoaderImpl::load");
    }
    return _buffer;
}

void KVTAppSequentialLoaderImpl::_drop(std::uint64_t bytes)
{
    unsigned char* block = _block();
    while (bytes > 0) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(bytes, BlockBytes));
        _read(block, n);
        bytes -= n;
    }
}

bool KVTAppSequentialLoaderImpl::load()
{
    if (!_load_Header())
        return false;

    bool result = true;
    bool directory = false;
    while (result && !directory && _more()) {
        unsigned char signature[4];
        _read(signature, sizeof signature);
        const std::uint32_t value = Zip::get32(signature);
        if (_load_UnflaggedDescriptor(value))
            continue;
        if (value == Zip::LocalHeaderSignature) {
            _headers.push_back(_offset - sizeof signature);
            Record record;
            // The name read points into the record: cleared however the
            // entry's reading ends, a throw too.
            struct ReadingCleared {
                const std::string*& reading;
                ~ReadingCleared() { reading = nullptr; }
            } cleared{_reading};
            _load_FileHeader(record);
            result = _load_Entry(record);
        } else if (value == Zip::CentralHeaderSignature || value == Zip::EndRecordSignature) {
            // The entries are over (an archive without any has only its end
            // record); what follows is the directory.
            _load_Directory(value);
            directory = true;
        } else {
            KVT_THROW(KVTIOException, L"Unrecognized or unexpected sequence in stream",
                      "KVTApplicationFramework::KVTAppSequentialLoaderImpl::load");
        }
    }
    if (!result)
        return false;
    // Without its directory the archive may have lost entries: not a whole
    // package, and one cut short once an entry was met.
    if (!directory) {
        const KVTCore::KVTIOException e(InvalidStream, "KVTApplicationFramework::KVTAppSequentialLoaderImpl::load",
                                        KVT_THROW_UNIT, __LINE__);
        KVTCore::KVTNoteFailedResult(e, !_headers.empty() ? KVTCore::ZipIOError : KVTCore::ZipOk);
        throw e;
    }
    if (!_load_Missing())
        return false;
    return SendGoesOn(*_loader, KVTAppDocumentReadyMessage());
}

bool KVTAppSequentialLoaderImpl::_load_Header()
{
    unsigned char header[KVTToolkit::KVTPackageReader::HeaderBytes];
    _read(header, sizeof header);
    _begun = true;
    KVTToolkit::KVTPackageReader::PackageInfo info;
    KVTToolkit::KVTPackageReader::parsePackageHeader(header, info);
    const std::uint32_t major = info.version / 100;
    const std::uint32_t minor = info.version % 100;

    KVTAppLoader& loader = *_loader;
    if (!SendGoesOn(loader, KVTAppDocumentAvailableMessage()))
        return false;
    switch (info.type) {
    case KVTToolkit::KVTPackageReader::Package:
        break;
    case KVTToolkit::KVTPackageReader::Q2DStream:
    case KVTToolkit::KVTPackageReader::ClassicPackage: {
        // The receiver reads on from the header; the stream stays the loader's.
        KVTAppVersionClassicMessage classic(major, minor, _stream, false);
        Answer ignored;
        Send(loader, classic, ignored);
        return false;
    }
    default:
        return false;
    }
    if (major > 6) {
        KVTAppVersionUpdateMessage newer(0, major, minor);
        loader.dispatch(newer, nullptr);
        return false;
    }
    return minor <= 20 || SendGoesOn(loader, KVTAppVersionUpdateMessage(1, major, minor));
}

void KVTAppSequentialLoaderImpl::_load_FileHeader(Record& record)
{
    unsigned char fields[LocalHeaderFieldBytes];
    // As 14 and then 12 bytes: a stream may split its reads anywhere.
    _read(fields, 14);
    _read(fields + 14, 12);
    record.format.flags = Zip::get16(fields + 2);
    record.format.method = Zip::get16(fields + 4);
    record.format.time = Zip::get16(fields + 6);
    record.format.crc = Zip::get32(fields + 10);
    record.format.compressedSize = Zip::get32(fields + 14);
    record.format.uncompressedSize = Zip::get32(fields + 18);
    record.nameLength = Zip::get16(fields + 22);
    record.extraLength = Zip::get16(fields + 24);
    // A stream is read in order: where an entry's data ends must be known
    // before it (a deflated entry has no empty data).
    if ((record.format.flags & Zip::FlagDataDescriptor) != 0 && record.format.compressedSize == 0 &&
        record.format.method != Zip::MethodStored)
        KVT_THROW(KVTIOException, L"An entry whose size follows its data cannot be read from a stream",
                  "KVTApplicationFramework::KVTAppSequentialLoaderImpl::load");
    // All ones stands for a size in a zip64 field.
    if (record.format.compressedSize == 0xFFFFFFFFu || record.format.uncompressedSize == 0xFFFFFFFFu)
        KVT_THROW(KVTIOException, L"Zip64 archives are not read",
                  "KVTApplicationFramework::KVTAppSequentialLoaderImpl::load");

    std::unique_ptr<char[]> name(new (std::nothrow) char[record.nameLength + 1u]);
    if (!name)
        KVT_THROW(KVTMemoryException, L"Failed to allocate buffer",
                  "KVTApplicationFramework::KVTAppSequentialLoaderImpl::load");
    _read(name.get(), record.nameLength);
    name[record.nameLength] = '\0';
    // The name is all its bytes, a NUL among them too, as in the archive.
    record.bytes.assign(name.get(), record.nameLength);
    record.name = EntryText(record.bytes);
    record.match = MatchOf(record.bytes);
    record.format.storedName.assign(name.get()); // the keys take it as a C string
    _reading = &record.format.storedName;
    if (record.extraLength == Zip::MakerExtraBytes) {
        std::uint8_t extra[Zip::MakerExtraBytes];
        _read(extra, sizeof extra);
        record.format.makerKeys = Zip::isMakerExtraField(extra, sizeof extra);
    } else {
        _drop(record.extraLength);
    }
}

void KVTAppSequentialLoaderImpl::_load_DataDescriptor(Record& record)
{
    EntryFormat& format = record.format;
    const std::uint32_t consumed = format.compressedSize;
    if ((format.flags & Zip::FlagDataDescriptor) != 0) {
        unsigned char first[4];
        _read(first, sizeof first);
        const std::uint32_t word = Zip::get32(first);
        const bool known = format.crc != 0 || format.compressedSize != 0 || format.uncompressedSize != 0;
        // A descriptor flagged but left out: the next record follows the
        // data, and the header's figures stand, as the directory's do for
        // the file load.
        if (known && word != format.crc &&
            (word == Zip::LocalHeaderSignature || word == Zip::CentralHeaderSignature ||
             word == Zip::EndRecordSignature)) {
            _unread(first, sizeof first);
        } else {
            unsigned char fields[DescriptorFieldBytes];
            _load_DescriptorFields(word, fields);
            // An entry whose header leaves its size to the descriptor has
            // data the stream could not tell the end of.
            if (!known && Zip::get32(fields + 4) != consumed)
                KVT_THROW(KVTIOException, L"An entry whose size follows its data cannot be read from a stream",
                          "KVTApplicationFramework::KVTAppSequentialLoaderImpl::load");
            format.crc = Zip::get32(fields);
            format.uncompressedSize = Zip::get32(fields + 8);
        }
    }
    _after = Figures{format.crc, consumed, format.uncompressedSize};
}

bool KVTAppSequentialLoaderImpl::_load_UnflaggedDescriptor(std::uint32_t signature)
{
    const std::optional<Figures> after = std::exchange(_after, std::nullopt);
    if (!after)
        return false;
    if (signature != Zip::DescriptorSignature &&
        (signature != after->crc || signature == Zip::LocalHeaderSignature ||
         signature == Zip::CentralHeaderSignature || signature == Zip::EndRecordSignature))
        return false;
    unsigned char fields[DescriptorFieldBytes];
    _load_DescriptorFields(signature, fields);
    if (Zip::get32(fields) != after->crc || Zip::get32(fields + 4) != after->compressedSize ||
        Zip::get32(fields + 8) != after->uncompressedSize)
        KVT_THROW(KVTIOException, L"Unrecognized or unexpected sequence in stream",
                  "KVTApplicationFramework::KVTAppSequentialLoaderImpl::load");
    return true;
}

void KVTAppSequentialLoaderImpl::_load_DescriptorFields(std::uint32_t first, unsigned char* fields)
{
    // Its signature is optional: any entry's descriptor may carry it.
    if (first == Zip::DescriptorSignature) {
        _read(fields, DescriptorFieldBytes);
    } else {
        Zip::put32(fields, first);
        _read(fields + 4, DescriptorFieldBytes - 4);
    }
}

void KVTAppSequentialLoaderImpl::_skipUnprocessedBytes(Record& record)
{
    _drop(record.format.compressedSize);
    _load_DataDescriptor(record);
}

void KVTAppSequentialLoaderImpl::_load_Directory(std::uint32_t signature)
{
    const char* const function = "KVTApplicationFramework::KVTAppSequentialLoaderImpl::load";
    const std::uint64_t start = _offset - 4;
    // The local header each record names, in directory order.
    std::vector<std::uint32_t> named;
    while (signature == Zip::CentralHeaderSignature) {
        unsigned char fields[Zip::CentralHeaderBytes - 4];
        _read(fields, sizeof fields);
        named.push_back(Zip::get32(fields + 38));
        const std::uint32_t rest = std::uint32_t{Zip::get16(fields + 24)} + Zip::get16(fields + 26) +
                                   Zip::get16(fields + 28);
        _drop(rest);
        unsigned char next[4];
        _read(next, sizeof next);
        signature = Zip::get32(next);
    }
    if (signature == Zip::Zip64EndSignature || signature == Zip::Zip64LocatorSignature)
        KVT_THROW(KVTIOException, L"Zip64 archives are not read", function);
    if (signature != Zip::EndRecordSignature)
        KVT_THROW(KVTIOException, L"Unrecognized or unexpected sequence in stream", function);
    const std::uint64_t directoryBytes = _offset - 4 - start;
    unsigned char end[Zip::EndRecordBytes - 4];
    _read(end, sizeof end);
    // What the file load refuses of the end record itself, its count of
    // entries among it.
    if (Zip::get16(end) != 0 || Zip::get16(end + 2) != 0 || Zip::get16(end + 4) != Zip::get16(end + 6) ||
        !Zip::countTells(Zip::get16(end + 6), named.size()))
        KVT_THROW(KVTInvalidTypeException, L"Bad zip file", function);
    // The end record must describe the directory read and place it where
    // it began, so that its records name the local headers read: the file
    // load reads the archive by those figures, and would read another, or
    // none.
    const std::uint32_t size = Zip::get32(end + 8), offset = Zip::get32(end + 12);
    if (size != directoryBytes || offset > start)
        KVT_THROW(KVTInvalidTypeException, L"Bad zip file", function);
    // Every local header read is named by one record, and every record
    // names one of them: else this load has delivered an entry the file
    // load never reads, or the file load reads one this load never met.
    if (named.size() != _headers.size())
        KVT_THROW(KVTInvalidTypeException, L"Bad zip file", function);
    // The headers came in ascending order, one per offset: the sizes being
    // equal, the named offsets sorted (mostly they are already) must be
    // the very same.
    const std::uint64_t before = start - offset;
    if (!std::is_sorted(named.begin(), named.end()))
        std::sort(named.begin(), named.end());
    if (!std::equal(named.begin(), named.end(), _headers.begin(),
                    [before](std::uint32_t n, std::uint64_t header) { return before + n == header; }))
        KVT_THROW(KVTInvalidTypeException, L"Bad zip file", function);
    // The comment and any bytes after it are passed over, a comment cut
    // short too: no entry's or directory's byte is missing. The file load
    // finds the end record only so near the end of the file.
    std::uint64_t after = Zip::EndRecordBytes + _ahead.size();
    _ahead.clear();
    unsigned char* block = _block();
    for (std::size_t n; (n = std::min<std::size_t>(_stream->available(), BlockBytes)) > 0; after += n)
        _read(block, n);
    if (after > Zip::EndSearchSpan)
        KVT_THROW(KVTIOException, KVTCore::KVTZipFileDescriptor::OpenForUnzippingFailedMessage, function);
}

bool KVTAppSequentialLoaderImpl::_load_Entry(Record& record)
{
    const KVTString& name = record.name;
    // The first of two equal names wins, as in an archive's index.
    if (!_met.insert(record.match).second) {
        _skipUnprocessedBytes(record);
        return true;
    }
    // Asked once, at the first encrypted entry, as the file load asks once
    // of a package that holds one.
    if ((record.format.flags & Zip::FlagEncrypted) != 0 && !_passwordAsked) {
        _passwordAsked = true;
        if (!AskPassword(*_loader, _reader, _password, false))
            return false;
    }
    const bool whole = record.bytes.find('\0') == std::string::npos;
    if (whole && name.unitCount() > 10 && EndsWithFolded(name, L".TYPEINFO")) {
        const bool result = SendGoesOn(*_loader, KVTAppTypeInfoFoundMessage(name.substring(0, name.unitCount() - 9)));
        _skipUnprocessedBytes(record);
        return result;
    }
    // The manifest is the entry the package reader reads for it.
    if (record.match == "manifest.xml")
        return _load_Manifest(record);
    if (whole && name.unitCount() > 13 && EndsWithFolded(name, L".content.xml"))
        return _load_Content(record);
    return _load_Resource(record);
}

bool KVTAppSequentialLoaderImpl::_load_Manifest(Record& record)
{
    KVTAppLoader& loader = *_loader;
    if (!_load_CacheFile(record, nullptr, KVTString(), false))
        return false;
    KVTToolkit::KVTManifestReader* filter = nullptr;
    {
        KVTAppManifestAvailableMessage available;
        Answer answer;
        Send(loader, available, answer);
        if (const auto* offered = answer.as<KVTAppManifestAvailableMessage::Response>())
            filter = offered->filter();
        if (!answer.goesOn())
            return false;
    }
    for (;;) {
        try {
            _manifest = _reader.getManifest(filter);
            break;
        } catch (const KVTCore::KVTInvalidPasswordException&) {
            // Asked again, as the file load asks; the reader kept nothing.
        }
        if (!AskPassword(loader, _reader, _password, true))
            return false;
    }
    if (_ownsContentManager) {
        // Contents came first: the manifest takes their manager over, with
        // every content it lists under an id none of them has.
        if (KVTToolkit::KVTContentManager* listed = _manifest->contentManager(); listed && listed != _contentManager) {
            std::vector<KVTString> ids;
            for (std::size_t i = 0; i < listed->contents().size(); ++i)
                if (!_contentManager->contents().find(listed->contents().key(i)))
                    ids.push_back(listed->contents().key(i));
            for (const KVTString& id : ids)
                if (KVTToolkit::KVTContent* content = listed->removeContent(id, KVTString(), false))
                    _contentManager->insertContent(content);
        }
        _ownsContentManager = false;
        _manifest->attachContentManager(_contentManager, true, true);
    }
    _contentManager = _manifest->contentManager();
    return SendGoesOn(loader, KVTAppManifestReadyMessage(_manifest));
}

bool KVTAppSequentialLoaderImpl::_load_Content(Record& record)
{
    KVTString name = record.name;
    KVTString id = UpTo(name, L'.');
    if (_manifest) {
        // Once the manifest is read, a content entry is one of its contents
        // (found by the reader's name rule, announced under the href listed)
        // or one the file load never reads: that one is skipped.
        KVTToolkit::KVTContent* listed = _listedContent(record.match);
        if (!listed) {
            _skipUnprocessedBytes(record);
            return true;
        }
        name = listed->href();
        id = listed->id();
    }
    _contentsAnnounced.insert(EntryBytes(id));
    bool build = true;
    {
        KVTAppContentFoundMessage found(name);
        Answer answer;
        Send(*_loader, found, answer);
        if (answer.is(Ends))
            return false;
        build = !answer.is(Skip);
    }
    if (!_load_CacheFile(record, nullptr, KVTString(), false))
        return false;
    if (!build)
        return true;

    KVTToolkit::KVTContent* content = nullptr;
    if (_manifest) {
        // Looked up again: a handler may have dropped it meanwhile.
        content = _listedContent(record.match);
        if (!content)
            return true;
    } else {
        if (!_contentManager) {
            _contentManager = new (std::nothrow) KVTToolkit::KVTContentManager(&_reader);
            if (!_contentManager)
                KVT_THROW(KVTMemoryException, L"Failed to allocate content manager",
                          "KVTApplicationFramework::KVTAppSequentialLoaderImpl::load");
            _ownsContentManager = true;
        }
        content = _contentManager->addContent(id, &_reader);
    }
    return SendGoesOn(*_loader, KVTAppContentAvailableMessage(content));
}

KVTToolkit::KVTContent* KVTAppSequentialLoaderImpl::_listedContent(const std::string& match)
{
    if (!_contentManager)
        return nullptr;
    const KVTCore::KVTStringKeySkipList<KVTToolkit::KVTContent*>& contents = _contentManager->contents();
    if (contents.size() != _listedContents) {
        _byContentHref.clear();
        std::unique_ptr<KVTCore::KVTKVConstIterator<KVTString, KVTToolkit::KVTContent*>> all(contents.constIterator());
        if (!all)
            KVT_THROW(KVTMemoryException, L"Failed to allocate iterator",
                      "KVTApplicationFramework::KVTAppSequentialLoaderImpl::load");
        // Only what the package reader would find; the first content naming
        // an entry wins.
        for (; all->valid(); all->next())
            if (std::optional<std::string> key = KVTToolkit::KVTPackageReader::EntryKey(EntryBytes(all->value()->href())))
                _byContentHref.emplace(std::move(*key), all->key());
        _listedContents = contents.size();
    }
    const auto found = _byContentHref.find(match);
    if (found == _byContentHref.end())
        return nullptr;
    KVTToolkit::KVTContent* const* held = contents.find(found->second);
    return held ? *held : nullptr;
}

bool KVTAppSequentialLoaderImpl::_meetSection(const KVTString& name, KVTToolkit::KVTSection* listed,
                                              const KVTString& type, KVTToolkit::KVTSection*& section)
{
    KVTAppLoader& loader = *_loader;
    section = nullptr;
    if (KVTToolkit::KVTSection** met = _sections.find(name)) {
        section = *met;
        return true;
    }
    {
        KVTAppSectionFoundMessage found(name, listed ? listed->type() : type);
        Answer answer;
        Send(loader, found, answer);
        if (answer.is(Ends))
            return false;
        if (answer.is(Skip)) {
            // Refused: none of its entries is announced, listed or not.
            _sections.insert(name, nullptr, true);
            return true;
        }
    }
    section = listed;
    if (section) {
        section->addObserver(*this);
    } else {
        section = _reader.getSectionBuilder()->buildSection(type, name, KVTString(), &_reader);
        if (!section)
            KVT_THROW(KVTMemoryException, L"Failed to allocate section",
                      "KVTApplicationFramework::KVTAppSequentialLoaderImpl::load");
        section->setOwner(*this);
    }
    _nameOf.emplace(static_cast<KVTCore::KVTOwnable*>(section), name);
    _sections.insert(name, section, true);
    if (!SendGoesOn(loader, KVTAppSectionAvailableMessage(section)))
        return false;
    // A handler may have deleted it meanwhile.
    section = *_sections.find(name);
    return true;
}

bool KVTAppSequentialLoaderImpl::_deliver(KVTToolkit::KVTSection*& section, const KVTString& href, Record* record,
                                          bool& cached)
{
    KVTAppLoader& loader = *_loader;
    const KVTString name = section->name();
    _announced.emplace(EntryBytes(name), EntryBytes(href));
    {
        KVTAppResourceFoundMessage found(section, href);
        Answer answer;
        Send(loader, found, answer);
        if (answer.is(GoOn))
            return false;
        if (answer.is(Skip))
            return true;
    }
    KVTToolkit::KVTSection** held = _sections.find(name);
    if (!held || !*held)
        return true; // gone meanwhile
    section = *held;
    if (record && !cached) {
        if (!_load_CacheFile(*record, section, href, true))
            return false;
        cached = true;
        if (!(held = _sections.find(name)) || !*held)
            return true;
        section = *held;
    }
    return SendGoesOn(loader, KVTAppResourceAvailableMessage(section, href, &_ExtractResource,
                                                             static_cast<void*>(&_reader)));
}

const std::vector<KVTAppSequentialLoaderImpl::Listing>* KVTAppSequentialLoaderImpl::_listings(const std::string& match)
{
    if (!_manifest)
        return nullptr;
    // Rebuilt when the manifest's sections change or any resource is added
    // or removed (a descriptor adds some, a handler may add them to any
    // section): no walk of the sections for each entry.
    const bool stale = _listedSections != _manifest->sectionCount() + _manifest->globalSectionCount() ||
                       _listedEpoch != KVTToolkit::ResourcesEpoch();
    if (stale) {
        _byListing.clear();
        for (KVTToolkit::KVTSection* section : SectionsOf(*_manifest)) {
            std::unique_ptr<KVTCore::KVTKVIterator<const wchar_t*, KVTToolkit::KVTResource*>> all(
                section->getResourcesByHREF());
            if (!all)
                KVT_THROW(KVTMemoryException, L"Failed to allocate iterator",
                          "KVTApplicationFramework::KVTAppSequentialLoaderImpl::load");
            for (; all->valid(); all->next()) {
                const KVTString href(all->key());
                // Only what the package reader would find.
                if (std::optional<std::string> key = KVTToolkit::KVTPackageReader::EntryKey(EntryBytes(href)))
                    _byListing[*key].push_back({section->name(), href});
            }
        }
        _listedSections = _manifest->sectionCount() + _manifest->globalSectionCount();
        _listedEpoch = KVTToolkit::ResourcesEpoch();
    }
    const auto found = _byListing.find(match);
    return found == _byListing.end() ? nullptr : &found->second;
}

bool KVTAppSequentialLoaderImpl::_load_Resource(Record& record)
{
    bool cached = false;
    // Once the manifest is read, an entry belongs to every section whose
    // resources name it, under the name listed there.
    if (const std::vector<Listing>* listed = _listings(record.match)) {
        const std::vector<Listing> targets = *listed; // handlers may change the manifest
        for (const Listing& target : targets) {
            KVTToolkit::KVTSection* section = nullptr;
            if (!_meetSection(target.section, _manifest->findSectionByName(target.section), target.section, section))
                return false;
            if (section && !_deliver(section, target.href, &record, cached))
                return false;
        }
        if (!cached)
            _skipUnprocessedBytes(record);
        return true;
    }

    // Any other entry goes to the folder its name starts with.
    std::string folder = record.match[0] == '\0' ? record.bytes : record.match;
    folder = folder.substr(0, folder.find('\\'));
    const KVTString sectionName = EntryText(folder);
    KVTToolkit::KVTSection* listed = _manifest ? _manifest->findSectionByName(sectionName) : nullptr;
    // A folder the manifest does not list is typed by its name, as before
    // the manifest.
    KVTToolkit::KVTSection* section = nullptr;
    if (!_meetSection(sectionName, listed, UpTo(sectionName, L'_'), section))
        return false;
    if (section && !_deliver(section, record.name, &record, cached))
        return false;
    if (!cached)
        _skipUnprocessedBytes(record);
    return true;
}

bool KVTAppSequentialLoaderImpl::_load_Missing()
{
    // Without a manifest, the file load finds nothing to load.
    if (!_manifest)
        _reader.getManifest();
    // The contents first, as the file load announces them before sections.
    if (_contentManager && !AnnounceContents(*_loader, *_contentManager, [this](const KVTString& id) {
            return _contentsAnnounced.count(EntryBytes(id)) != 0;
        }))
        return false;
    std::vector<KVTString> names;
    for (KVTToolkit::KVTSection* section : SectionsOf(*_manifest))
        names.push_back(section->name());
    const char* const function = "KVTApplicationFramework::KVTAppSequentialLoaderImpl::load";
    for (const KVTString& name : names) {
        // Every section is announced, as the file load announces it; then
        // its descriptor, then the rest by href, each looked up again, as
        // handlers change sections.
        KVTToolkit::KVTSection* listed = _manifest->findSectionByName(name);
        KVTToolkit::KVTSection* section = nullptr;
        if (!listed)
            continue;
        if (!_meetSection(name, listed, name, section))
            return false;
        const std::string nameBytes = EntryBytes(name);
        auto absent = [&](const KVTString& href) {
            return _announced.count({nameBytes, EntryBytes(href)}) == 0;
        };
        bool cached = false;
        if (section) {
            std::unique_ptr<KVTToolkit::KVTResourceContainer::ResourceIterator> found(
                listed->findResourcesByRole(KVTString(L"descriptor")));
            if (!found)
                KVT_THROW(KVTMemoryException, L"Failed to allocate iterator", function);
            if (found->valid() && absent(found->get()->href()) &&
                !_deliver(section, KVTString(found->get()->href()), nullptr, cached))
                return false;
        }
        KVTToolkit::KVTSection** held = _sections.find(name);
        if (!held || !*held || !(listed = _manifest->findSectionByName(name)))
            continue;
        section = *held;
        std::vector<KVTString> missing;
        {
            std::unique_ptr<KVTCore::KVTKVIterator<const wchar_t*, KVTToolkit::KVTResource*>> all(
                listed->getResourcesByHREF());
            if (!all)
                KVT_THROW(KVTMemoryException, L"Failed to allocate iterator", function);
            for (; all->valid(); all->next())
                if (absent(KVTString(all->key())))
                    missing.emplace_back(all->key());
        }
        for (const KVTString& href : missing) {
            if (!_deliver(section, href, nullptr, cached))
                return false;
            if (!(held = _sections.find(name)) || !*held)
                break;
            section = *held;
        }
    }
    return true;
}

bool KVTAppSequentialLoaderImpl::_load_CacheFile(Record& record, KVTToolkit::KVTSection* section,
                                                 const KVTString& href, bool progress)
{
    const std::uint32_t size = record.format.compressedSize;
    const _DistributedPackageReader::Region region = _reader.reserve(size);
    unsigned char* block = _block();

    std::uint32_t copied = 0;
    do {
        const std::size_t n = std::min<std::size_t>(BlockBytes, size - copied);
        _read(block, n);
        copied += static_cast<std::uint32_t>(n);
        if (progress && !SendGoesOn(*_loader, KVTAppResourceLoadingMessage(section, href, copied))) {
            _reader.discard(region);
            return false;
        }
        if (n > 0)
            _reader.write(block, n);
    } while (copied < size);
    _reader.flush();

    // The data descriptor comes before the entry is available: it holds
    // what the entry is checked against.
    _load_DataDescriptor(record);
    _reader.cache(record.name, region, record.format);
    return true;
}

} // namespace KVTApplicationFramework
