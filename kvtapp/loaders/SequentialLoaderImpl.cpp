#include "kvtapp/loaders/SequentialLoaderImpl.h"

#include "kvtapp/FrameworkMessages.h"
#include "kvtapp/loaders/Answer.h"
#include "kvt/package/Content.h"
#include "kvt/package/ContentManager.h"
#include "kvt/package/Manifest.h"
#include "kvt/package/Resource.h"
#include "kvt/package/Section.h"
#include "kvt/package/SectionBuilder.h"
#include "kvtcore/DecompressingInputStream.h"
#include "kvtcore/Exception.h"
#include "kvtcore/File.h"
#include "kvtcore/Pointer.h"
#include "kvtcore/Stream.h"
#include "kvtcore/zip/ZipCrypt.h"
#include "kvtcore/zip/ZipFormat.h"
#include "kvtcore/zip/unzip.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <cstdio>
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

// Low 32 bits of the time-stamp counter: the temporary files' prefix.
std::uint32_t Ticks() noexcept
{
#if defined(__x86_64__) || defined(__i386__)
    return static_cast<std::uint32_t>(__rdtsc());
#else
    return static_cast<std::uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count());
#endif
}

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
        const std::string text = KVTCore::KVTStringToUTF8(password);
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
            KVT_THROW(KVTInvalidPasswordException, L"Bad password provided", Function);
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
    CheckedEntryStream(std::vector<std::unique_ptr<KVTCore::KVTInputStream>> chain, std::uint32_t crc,
                       std::uint32_t size, bool encrypted) noexcept
        : _chain(std::move(chain)), _source(_chain.back().get()), _expectedCrc(crc), _left(size),
          _encrypted(encrypted)
    {
    }

    ~CheckedEntryStream() override
    {
        while (!_chain.empty())
            _chain.pop_back();
    }

    std::size_t available() override { return _left; }

    std::size_t read(void* buffer, std::size_t bytes) override
    {
        if (!_encrypted)
            return _read(buffer, bytes);
        try {
            return _read(buffer, bytes);
        } catch (const KVTCore::KVTMemoryException&) {
            throw;
        } catch (const KVTCore::KVTException&) {
            KVT_THROW(KVTInvalidPasswordException, L"Bad password provided", Function);
        }
    }

    long seek(int, long) override
    {
        KVT_THROW(KVTNotImplementedException, L"Seeking not permitted on this stream", Function);
    }

private:
    static constexpr const char* Function = "KVTApplicationFramework::KVTAppSequentialLoaderImpl::_ExtractResource";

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

KVTCore::KVTInputStream*
KVTAppSequentialLoaderImpl::_DistributedPackageReader::extract(const KVTString& name, bool)
{
    const char* const function = "KVTApplicationFramework::KVTAppSequentialLoaderImpl::_DistributedPackageReader::extract";
    KVTString registered = name;
    const EntryFormat* format = _formats.find(name);
    if (!format) {
        if (std::optional<std::string> key = EntryKey(EntryBytes(name))) {
            const auto other = _byKey.find(*key);
            if (other != _byKey.end()) {
                registered = other->second;
                format = _formats.find(registered);
            }
        }
    }
    // Not in the stream: what an archive without the entry answers.
    if (!format)
        KVT_THROW(KVTDoesNotExistException, L"Requested archive not found in KVT package", function);

    if (format->method != Zip::MethodStored && format->method != Zip::MethodDeflated)
        KVT_THROW(KVTInvalidTypeException, L"Bad zip file", function);
    const bool encrypted = (format->flags & Zip::FlagEncrypted) != 0;

    std::vector<std::unique_ptr<KVTCore::KVTInputStream>> chain;
    chain.emplace_back(KVTPackageReader::extract(registered, false));
    if (encrypted)
        chain.emplace_back(new DecryptedStream(chain.back().get(), *format, password()));
    if (format->method == Zip::MethodDeflated) {
        auto* inflater = new (std::nothrow) KVTCore::KVTDecompressingInputStream(chain.back().get(), false);
        if (!inflater)
            KVT_THROW(KVTMemoryException, L"Failed to allocate decompression stream", function);
        chain.emplace_back(inflater);
    }
    auto* checked = new (std::nothrow)
        CheckedEntryStream(std::move(chain), format->crc, format->uncompressedSize, encrypted);
    if (!checked)
        KVT_THROW(KVTMemoryException, L"Failed to allocate decompression stream", function);
    return checked;
}

void KVTAppSequentialLoaderImpl::_DistributedPackageReader::cache(const KVTString& name, KVTCore::KVTTempFile* file,
                                                                  const EntryFormat& format)
{
    if (!file)
        KVT_THROW(KVTInvalidArgumentException, L"No file provided",
                  "KVTApplicationFramework::KVTAppSequentialLoaderImpl::_DistributedPackageReader::cache");
    KVTCore::KVTPointer<KVTCore::KVTTempFile> owned(file);
    if (KVTCore::KVTTempFile** earlier = _extracted.find(name)) {
        delete *earlier;
        _extracted.erase(name);
    }
    _formats.insert(name, format, true);
    if (std::optional<std::string> key = EntryKey(EntryBytes(name)))
        _byKey.emplace(std::move(*key), name);
    _extracted.insert(name, owned.get(), true);
    owned.release();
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
    for (std::size_t got = 0; got < bytes;) {
        const std::size_t n = _stream->read(out + got, bytes - got);
        // A stream that ends, or yields nothing while it claims more, ends here.
        if (n == 0 || n > bytes - got)
            KVT_THROW(KVTIOException, InvalidStream, "KVTApplicationFramework::KVTAppSequentialLoaderImpl::load");
        got += n;
    }
}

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
    while (result && _stream->available() > 0) {
        unsigned char signature[4];
        _read(signature, sizeof signature);
        const std::uint32_t value = Zip::get32(signature);
        if (value == Zip::LocalHeaderSignature) {
            Record record;
            _load_FileHeader(record);
            result = _load_Entry(record);
        } else if (value == Zip::CentralHeaderSignature || value == Zip::EndRecordSignature) {
            // The entries are over (an archive without any has only its end
            // record); what follows is the directory.
            _drainStream();
            directory = true;
        } else {
            KVT_THROW(KVTIOException, L"Unrecognized or unexpected sequence in stream",
                      "KVTApplicationFramework::KVTAppSequentialLoaderImpl::load");
        }
    }
    if (!result)
        return false;
    // Without its directory the archive may have lost entries: not a whole package.
    if (!directory)
        KVT_THROW(KVTIOException, InvalidStream, "KVTApplicationFramework::KVTAppSequentialLoaderImpl::load");
    if (!_load_Missing())
        return false;
    return SendGoesOn(*_loader, KVTAppDocumentReadyMessage());
}

bool KVTAppSequentialLoaderImpl::_load_Header()
{
    unsigned char header[KVTToolkit::KVTPackageReader::HeaderBytes];
    _read(header, sizeof header);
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
    if ((record.format.flags & Zip::FlagDataDescriptor) == 0)
        return;
    // An encrypted entry's descriptor carries its signature.
    if ((record.format.flags & Zip::FlagEncrypted) != 0)
        _drop(4);
    unsigned char fields[DescriptorFieldBytes];
    _read(fields, sizeof fields);
    record.format.crc = Zip::get32(fields);
    record.format.uncompressedSize = Zip::get32(fields + 8);
}

void KVTAppSequentialLoaderImpl::_skipUnprocessedBytes(Record& record)
{
    _drop(record.format.compressedSize);
    _load_DataDescriptor(record);
}

void KVTAppSequentialLoaderImpl::_drainStream()
{
    unsigned char* block = _block();
    while (_stream->available() > 0)
        _read(block, std::min<std::size_t>(_stream->available(), BlockBytes));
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
    const std::vector<KVTToolkit::KVTSection*> sections = SectionsOf(*_manifest);
    std::size_t resources = 0;
    for (KVTToolkit::KVTSection* section : sections)
        resources += section->getResourceCount() + 1;
    if (resources != _listedResources) {
        _byListing.clear();
        for (KVTToolkit::KVTSection* section : sections) {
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
        _listedResources = resources;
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
    char prefix[16];
    std::snprintf(prefix, sizeof prefix, "%x_", static_cast<unsigned>(Ticks()));
    KVTCore::KVTPointer<KVTCore::KVTTempFile> file(KVTCore::KVTTempFile::Create(KVTString(prefix), true));
    KVTCore::KVTOutputStream* out = file->getOutputStream();
    unsigned char* block = _block();

    const std::uint32_t size = record.format.compressedSize;
    std::uint32_t copied = 0;
    do {
        const std::size_t n = std::min<std::size_t>(BlockBytes, size - copied);
        _read(block, n);
        copied += static_cast<std::uint32_t>(n);
        if (progress && !SendGoesOn(*_loader, KVTAppResourceLoadingMessage(section, href, copied)))
            return false; // the file goes with its pointer
        if (n > 0 && out->write(block, n) != n)
            KVT_THROW(KVTIOException, L"Failed to write temporary file",
                      "KVTApplicationFramework::KVTAppSequentialLoaderImpl::load");
    } while (copied < size);
    out->flush();

    // The data descriptor comes before the entry is available: it holds
    // what the entry is checked against.
    _load_DataDescriptor(record);
    _reader.cache(record.name, file.get(), record.format);
    file.release();
    return true;
}

} // namespace KVTApplicationFramework
