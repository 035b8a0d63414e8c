#include "kvtapp/loaders/SequentialLoaderImpl.h"

#include "kvtapp/FrameworkMessages.h"
#include "kvtapp/loaders/Answer.h"
#include "kvt/package/Content.h"
#include "kvt/package/ContentManager.h"
#include "kvt/package/Manifest.h"
#include "kvt/package/Section.h"
#include "kvt/package/SectionBuilder.h"
#include "kvtcore/DecompressingInputStream.h"
#include "kvtcore/Exception.h"
#include "kvtcore/File.h"
#include "kvtcore/Pointer.h"
#include "kvtcore/Stream.h"
#include "kvtcore/zip/ZipFormat.h"
#include "kvtcore/zip/unzip.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <cstdio>
#include <cwchar>
#include <new>
#include <zlib.h>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

static const wchar_t* const kvtSourceUnit = L"kvtapp/loaders/SequentialLoaderImpl";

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

// The uncompressed bytes of one cached entry, checked against its CRC-32 and
// size when the last byte is read, as the zip layer checks an archive's.
class CheckedEntryStream : public KVTCore::KVTInputStream {
public:
    // Takes over data and, for deflated data, the inflater reading it.
    CheckedEntryStream(KVTCore::KVTInputStream* data, KVTCore::KVTDecompressingInputStream* inflater,
                       std::uint32_t crc, std::uint32_t size) noexcept
        : _data(data), _inflater(inflater), _source(inflater ? static_cast<KVTCore::KVTInputStream*>(inflater) : data),
          _expectedCrc(crc), _left(size)
    {
    }

    std::size_t available() override { return _left; }

    std::size_t read(void* buffer, std::size_t bytes) override
    {
        const char* const function = "KVTApplicationFramework::KVTAppSequentialLoaderImpl::_ExtractResource";
        if (_left == 0) {
            _verify(function);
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
            KVT_THROW(KVTIOException, L"Archived file is truncated", function);
        _crc = static_cast<std::uint32_t>(crc32(_crc, static_cast<const Bytef*>(buffer), static_cast<uInt>(got)));
        _left -= static_cast<std::uint32_t>(got);
        if (_left == 0)
            _verify(function);
        return got;
    }

    long seek(int, long) override
    {
        KVT_THROW(KVTNotImplementedException, L"Seeking not permitted on this stream",
                  "KVTApplicationFramework::KVTAppSequentialLoaderImpl::_ExtractResource");
    }

private:
    void _verify(const char* function)
    {
        if (_verified)
            return;
        // Data beyond the declared size fails like a wrong CRC.
        if (_source->available() != 0 || _crc != _expectedCrc)
            KVT_THROW(KVTIOException, L"Archived file failed its CRC check", function);
        _verified = true;
    }

    KVTCore::KVTPointer<KVTCore::KVTInputStream> _data;
    KVTCore::KVTPointer<KVTCore::KVTDecompressingInputStream> _inflater;
    KVTCore::KVTInputStream* _source = nullptr;
    std::uint32_t _crc = 0;
    std::uint32_t _expectedCrc;
    std::uint32_t _left;
    bool _verified = false;
};

} // namespace

// ---- the distributed package reader ----

KVTCore::KVTInputStream*
KVTAppSequentialLoaderImpl::_DistributedPackageReader::extract(const KVTString& name, bool)
{
    const char* const function = "KVTApplicationFramework::KVTAppSequentialLoaderImpl::_DistributedPackageReader::extract";
    KVTString registered = name;
    const EntryFormat* format = _formats.find(name);
    if (!format) {
        if (const KVTString* other = _byFoldedName.find(KVTString(FoldedName(name).c_str()))) {
            registered = *other;
            format = _formats.find(registered);
        }
    }
    if (!format)
        return KVTPackageReader::extract(name, false); // reaches _open: no archive to look in

    if (format->method != Zip::MethodStored && format->method != Zip::MethodDeflated)
        KVT_THROW(KVTInvalidTypeException, L"Bad zip file", function);
    // No password reaches a stream load.
    if ((format->flags & Zip::FlagEncrypted) != 0)
        KVT_THROW(KVTInvalidPasswordException, L"Bad password provided", function);

    KVTCore::KVTPointer<KVTCore::KVTInputStream> data(KVTPackageReader::extract(registered, false));
    KVTCore::KVTPointer<KVTCore::KVTDecompressingInputStream> inflater;
    if (format->method == Zip::MethodDeflated) {
        inflater.reset(new (std::nothrow) KVTCore::KVTDecompressingInputStream(data.get(), false));
        if (!inflater)
            KVT_THROW(KVTMemoryException, L"Failed to allocate decompression stream", function);
    }
    auto* checked = new (std::nothrow)
        CheckedEntryStream(data.get(), inflater.get(), format->crc, format->uncompressedSize);
    if (!checked)
        KVT_THROW(KVTMemoryException, L"Failed to allocate decompression stream", function);
    data.release();
    inflater.release();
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
    _byFoldedName.insert(KVTString(FoldedName(name).c_str()), name, false);
    _extracted.insert(name, owned.get(), true);
    owned.release();
}

KVTCore::KVTZipFileDescriptor* KVTAppSequentialLoaderImpl::_DistributedPackageReader::_open()
{
    KVT_THROW(KVTUnexpectedException, L"Illegal usage of this package reader",
              "KVTApplicationFramework::KVTAppSequentialLoaderImpl::_DistributedPackageReader::_open");
}

// ---- the loader ----

std::string KVTAppSequentialLoaderImpl::NormalName(const KVTString& name)
{
    std::string bytes = KVTCore::KVTStringToUTF8(name);
    bytes.resize(KVTCore::unzNormalizeName(bytes.data(), bytes.size()));
    return bytes;
}

std::string KVTAppSequentialLoaderImpl::FoldedName(const KVTString& name)
{
    std::string bytes = NormalName(name);
    for (char& c : bytes)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 32);
    return bytes;
}

KVTAppSequentialLoaderImpl::KVTAppSequentialLoaderImpl(KVTAppLoader* loader, KVTCore::KVTInputStream* stream)
    : KVTAppLoader::Impl(loader, stream)
{
}

KVTAppSequentialLoaderImpl::~KVTAppSequentialLoaderImpl()
{
    for (std::size_t i = 0; i < _sections.size(); ++i) {
        KVTToolkit::KVTSection* section = _sections.value(i);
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
    for (std::size_t i = 0; i < _sections.size(); ++i) {
        KVTToolkit::KVTSection*& section = _sections.value(i);
        if (section && static_cast<KVTCore::KVTOwnable*>(section) == &ownable)
            section = nullptr;
    }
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
    record.name = KVTString(name.get());
    _drop(record.extraLength);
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
    if (!_met.insert(NormalName(name)).second) {
        _skipUnprocessedBytes(record);
        return true;
    }
    if (name.unitCount() > 10 && EndsWithFolded(name, L".TYPEINFO")) {
        const bool result = SendGoesOn(*_loader, KVTAppTypeInfoFoundMessage(name.substring(0, name.unitCount() - 9)));
        _skipUnprocessedBytes(record);
        return result;
    }
    if (name.unitCount() == 12 && EndsWithFolded(name, L"manifest.xml")) {
        if (_manifest) {
            _skipUnprocessedBytes(record);
            return true;
        }
        return _load_Manifest(record);
    }
    if (name.unitCount() > 13 && EndsWithFolded(name, L".content.xml"))
        return _load_Content(record);
    return _load_Resource(record);
}

bool KVTAppSequentialLoaderImpl::_load_Manifest(Record& record)
{
    KVTAppLoader& loader = *_loader;
    if (!_load_CacheFile(record, nullptr, false))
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
    _manifest = _reader.getManifest(filter);
    if (_ownsContentManager) {
        // Contents came first: the manifest takes their manager over.
        _ownsContentManager = false;
        _manifest->attachContentManager(_contentManager, true, true);
    }
    _contentManager = _manifest->contentManager();
    return SendGoesOn(loader, KVTAppManifestReadyMessage(_manifest));
}

bool KVTAppSequentialLoaderImpl::_load_Content(Record& record)
{
    const KVTString& name = record.name;
    bool build = true;
    {
        KVTAppContentFoundMessage found(name);
        Answer answer;
        Send(*_loader, found, answer);
        if (answer.is(Ends))
            return false;
        build = !answer.is(Skip);
    }
    if (!_load_CacheFile(record, nullptr, false))
        return false;
    if (!build)
        return true;

    KVTToolkit::KVTContent* content = nullptr;
    if (_manifest) {
        if (_contentManager)
            content = _contentManager->getContentByHREF(name);
        if (!content)
            return false;
    } else {
        if (!_contentManager) {
            _contentManager = new (std::nothrow) KVTToolkit::KVTContentManager(&_reader);
            if (!_contentManager)
                KVT_THROW(KVTMemoryException, L"Failed to allocate content manager",
                          "KVTApplicationFramework::KVTAppSequentialLoaderImpl::load");
            _ownsContentManager = true;
        }
        content = _contentManager->addContent(UpTo(name, L'.'), &_reader);
    }
    return SendGoesOn(*_loader, KVTAppContentAvailableMessage(content));
}

bool KVTAppSequentialLoaderImpl::_load_Resource(Record& record)
{
    KVTAppLoader& loader = *_loader;
    const KVTString& name = record.name;
    const KVTString sectionName = UpTo(name, L'\\');

    KVTToolkit::KVTSection* section = nullptr;
    if (KVTToolkit::KVTSection** met = _sections.find(sectionName)) {
        section = *met;
    } else {
        KVTToolkit::KVTSection* listed = _manifest ? _manifest->findSectionByName(sectionName) : nullptr;
        // A folder the manifest does not list is typed by its name, as before
        // the manifest.
        const KVTString type = listed ? listed->type() : UpTo(sectionName, L'_');
        std::int32_t status = GoOn;
        {
            KVTAppSectionFoundMessage found(sectionName, type);
            Answer answer;
            Send(loader, found, answer);
            if (answer.is(Ends))
                return false;
            if (answer.is(Skip))
                status = Skip;
        }
        if (status == Skip) {
            // Refused: none of its entries is announced, listed or not.
            _sections.insert(sectionName, nullptr, true);
        } else {
            section = listed;
            if (section) {
                section->addObserver(*this);
            } else {
                section = _reader.getSectionBuilder()->buildSection(type, sectionName, KVTString(), &_reader);
                if (!section)
                    KVT_THROW(KVTMemoryException, L"Failed to allocate section",
                              "KVTApplicationFramework::KVTAppSequentialLoaderImpl::load");
                section->setOwner(*this);
            }
            _sections.insert(sectionName, section, true);
            if (!SendGoesOn(loader, KVTAppSectionAvailableMessage(section)))
                return false;
            // A handler may have deleted it meanwhile.
            section = *_sections.find(sectionName);
        }
    }

    if (section) {
        KVTAppResourceFoundMessage found(section, name);
        Answer answer;
        Send(loader, found, answer);
        if (answer.is(GoOn))
            return false;
        if (!answer.is(Skip)) {
            if (!_load_CacheFile(record, section, true))
                return false;
            return SendGoesOn(loader, KVTAppResourceAvailableMessage(section, name, &_ExtractResource,
                                                                     static_cast<void*>(&_reader)));
        }
    }
    _skipUnprocessedBytes(record);
    return true;
}

bool KVTAppSequentialLoaderImpl::_load_CacheFile(Record& record, KVTToolkit::KVTSection* section, bool progress)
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
        if (progress && !SendGoesOn(*_loader, KVTAppResourceLoadingMessage(section, record.name, copied)))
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
