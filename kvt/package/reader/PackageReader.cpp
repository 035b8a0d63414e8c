#define KVT_SOURCE_UNIT L"kvt/package/reader/PackageReader"

#include "kvt/package/reader/PackageReader.h"

#include "kvt/package/InterfaceIds.h"
#include "kvt/package/Manifest.h"
#include "kvt/package/SectionBuilder.h"
#include "kvt/package/SectionKinds.h"
#include "kvtcore/Exception.h"
#include "kvtcore/MonitoredInputStream.h"
#include "kvtcore/Pointer.h"
#include "kvtcore/zip/ZipFileDescriptor.h"
#include "kvtcore/zip/ZipFormat.h"
#include "kvtcore/zip/UnzippingInputStream.h"
#include "kvtcore/zip/unzip.h"

#include <cstring>
#include <cwchar>
#include <memory>
#include <new>
#include <string>

using namespace KVTCore;

namespace KVTToolkit {

namespace {

// The temporary file's writer as a copy target that never fails the read it
// copies: after the first failure (a full disk, a file-size limit) it only
// remembers it, and the entry is served uncached.
class SoftCopy : public KVTOutputStream {
public:
    explicit SoftCopy(KVTOutputStream* target) noexcept : _target(target) {}

    void flush() override
    {
        if (_failed)
            return;
        try {
            _target->flush();
        } catch (...) {
            _failed = true;
        }
    }
    std::size_t write(const void* buffer, std::size_t bytes) override
    {
        if (_failed)
            return bytes;
        try {
            if (_target->write(buffer, bytes) != bytes)
                _failed = true;
        } catch (...) {
            _failed = true;
        }
        return bytes;
    }
    bool failed() const noexcept { return _failed; }

private:
    KVTOutputStream* _target;
    bool _failed = false;
};

} // namespace

// Copies an entry into its temporary file while it is read. The file joins
// the reader's cache only when the entry was read to its end (the zip layer
// checks the CRC on the read that delivers the last byte) and every byte
// reached the file; a stream dropped early or failed takes its partial file
// with it, and one whose copy failed goes on uncached.
class KVTPackageReader::CachingStream : public KVTMonitoredInputStream {
public:
    CachingStream(KVTInputStream* entry, KVTPackageReader* reader, const KVTString& key,
                  KVTTempFile* file, KVTOutputStream* copy, const KVTString& password)
        : KVTMonitoredInputStream(entry, false), _reader(reader), _key(key), _password(password),
          _file(file), _copy(copy), _entry(entry)
    {
        attach(&_copy, false);
        _next = reader->_cachingStreams;
        if (_next)
            _next->_previous = this;
        reader->_cachingStreams = this;
    }

    ~CachingStream() override
    {
        _unlink();
        _dropFile();
    }

    std::size_t read(void* buffer, std::size_t bytes) override
    {
        std::size_t count;
        try {
            count = KVTMonitoredInputStream::read(buffer, bytes);
        } catch (...) {
            _dropFile();
            throw;
        }
        if (_file && _copy.failed())
            _dropFile();
        if (_file && available() == 0) {
            attach(nullptr, false);
            KVTTempFile* file = _file;
            _file = nullptr;
            KVTPackageReader* reader = _reader;
            _unlink();
            if (reader)
                reader->_adoptCachedEntry(_key, file, _password);
            else
                delete file;
        }
        return count;
    }

    void readerGone() noexcept
    {
        _reader = nullptr;
        _next = _previous = nullptr;
    }

    CachingStream* next() const noexcept { return _next; }

private:
    void _dropFile() noexcept
    {
        if (!_file)
            return;
        attach(nullptr, false);
        delete _file;
        _file = nullptr;
    }

    void _unlink() noexcept
    {
        if (!_reader)
            return;
        if (_previous)
            _previous->_next = _next;
        else
            _reader->_cachingStreams = _next;
        if (_next)
            _next->_previous = _previous;
        _reader = nullptr;
        _next = _previous = nullptr;
    }

    KVTPackageReader* _reader;
    KVTString _key;
    // The password the entry is read with: its bytes are cached under it.
    KVTString _password;
    KVTTempFile* _file;
    SoftCopy _copy;
    CachingStream* _next = nullptr;
    CachingStream* _previous = nullptr;
    // Last, so that nothing can throw once the stream owns the entry.
    KVTPointer<KVTInputStream> _entry;
};

KVTPackageReader::KVTPackageReader() = default;

KVTPackageReader::KVTPackageReader(const KVTFile& packageFile, const KVTString& password)
    : _packageFile(packageFile), _password(password)
{
}

KVTPackageReader::~KVTPackageReader()
{
    // Its sections and resources may still talk to the reader.
    delete _manifest;
    for (CachingStream* stream = _cachingStreams; stream;) {
        CachingStream* next = stream->next();
        stream->readerGone();
        stream = next;
    }
    for (std::uint32_t i = 0; i < _extracted.size(); ++i)
        delete _extracted.value(i);
    _extracted.clear();
    delete _sectionBuilder;
}

void KVTPackageReader::parsePackageHeader(const unsigned char* header, PackageInfo& info) noexcept
{
    info.version = 0;
    info.type = Unknown;
    info.documentType.destroy();

    const bool package = std::memcmp(header, "(KVT V", 6) == 0;
    if (!package && std::memcmp(header, "(Q2D V", 6) != 0) {
        if (std::memcmp(header, "PK\x03\x04", 4) == 0)
            info.type = PlainZip;
        return;
    }
    auto digit = [&](int at) { return header[at] >= '0' && header[at] <= '9'; };
    if (!digit(6) || !digit(7) || header[8] != '.' || !digit(9) || !digit(10) || header[11] != ')')
        return;
    auto value = [&](int at) { return static_cast<std::uint32_t>(header[at] - '0'); };
    info.version = ((value(6) * 10 + value(7)) * 10 + value(9)) * 10 + value(10);
    if (info.version >= 600)
        info.type = package ? Package : Q2DStream;
    else
        info.type = package ? ClassicPackage : Unknown;
}

void KVTPackageReader::setPassword(const KVTString& password)
{
    if (password == _password)
        return;
    // Entries read under another password may be decrypted ones: they must
    // not answer for the new password. (One read without a password was not
    // encrypted: it would have failed its check.)
    for (std::size_t i = _cachedUnder.size(); i-- > 0;) {
        if (_cachedUnder.value(i).unitCount() == 0)
            continue;
        const KVTString key = _cachedUnder.key(i);
        if (KVTTempFile** file = _extracted.find(key)) {
            delete *file;
            _extracted.erase(key);
        }
        _cachedUnder.erase(key);
    }
    _password = password;
}

std::optional<std::string> KVTPackageReader::EntryKey(std::string_view bytes)
{
    if (bytes.size() > KVTZipFormat::MaximumNameBytes)
        return std::nullopt;
    std::string key(bytes);
    key.resize(unzNormalizeName(key.data(), key.size()));
    return key;
}

KVTString KVTPackageReader::_cacheKey(const KVTString& name)
{
    // The entry as the archive finds it (the zip layer's own name rule), so
    // every spelling of one entry shares its cache file.
    std::string key = KVTStringToUTF8(name);
    key.resize(unzNormalizeName(key.data(), key.size()));
    return KVTString(key.c_str());
}

KVTZipFileDescriptor* KVTPackageReader::_open()
{
    KVTPointer<KVTZipFileDescriptor> descriptor(new (std::nothrow) KVTZipFileDescriptor(_packageFile, KVTZipFileDescriptor::UnzipMode));
    if (!descriptor)
        KVT_THROW(KVTMemoryException, L"Failed to allocate file descriptor",
                  "KVTToolkit::KVTPackageReader::_open");
    _makeSectionBuilder();
    descriptor->openIndexed(_index);
    return descriptor.release();
}

namespace {

template <class Factory>
void AddFactory(KVTSectionBuilder& builder)
{
    std::unique_ptr<KVTSection::Factory> factory(new (std::nothrow) Factory());
    if (!factory)
        KVT_THROW(KVTMemoryException, L"Failed to allocate section factory",
                  "KVTToolkit::KVTPackageReader::_makeSectionBuilder");
    builder.addFactory(factory.get());
    factory.release();
}

} // namespace

void KVTPackageReader::_makeSectionBuilder()
{
    if (_sectionBuilder)
        return;
    // Whole or not at all: a builder without a kind would read its sections
    // as plain ones from then on.
    std::unique_ptr<KVTSectionBuilder> builder(new (std::nothrow) KVTSectionBuilder());
    if (!builder)
        KVT_THROW(KVTMemoryException, L"Failed to allocate section builder",
                  "KVTToolkit::KVTPackageReader::_makeSectionBuilder");
    AddFactory<KVTLaminaSection::Factory>(*builder);
    AddFactory<KVTCorpusSection::Factory>(*builder);
    AddFactory<KVTDataSection::Factory>(*builder);
    AddFactory<KVTLaminaGlobalSection::Factory>(*builder);
    AddFactory<KVTCorpusGlobalSection::Factory>(*builder);
    _sectionBuilder = builder.release();
}

KVTSectionBuilder* KVTPackageReader::getSectionBuilder()
{
    _makeSectionBuilder();
    return _sectionBuilder;
}

void KVTPackageReader::getPackageInfo(PackageInfo& info)
{
    const char* const function = "KVTToolkit::KVTPackageReader::getPackageInfo";
    try {
        KVTPointer<KVTZipFileDescriptor> descriptor(_open());
        unsigned char header[HeaderBytes];
        long previous = descriptor->seek(KVTSeekSet, 0);
        if (descriptor->read(header, HeaderBytes) < HeaderBytes)
            KVT_THROW(KVTIOException, L"Invalid KVT package stream", function);
        parsePackageHeader(header, _info);
        // An archive without entries starts with its end record.
        if (_info.type == Unknown && std::memcmp(header, "PK\x05\x06", 4) == 0)
            _info.type = PlainZip;
        descriptor->seek(KVTSeekSet, previous);

        if (_info.version >= 601) {
            for (const wchar_t* id : {KVTLaminaInterfaceId, KVTCorpusInterfaceId}) {
                KVTString entry(id);
                entry.append(KVTTypeInfoSuffix);
                if (descriptor->locate(entry)) {
                    _info.documentType = KVTString(id);
                    break;
                }
            }
        }
        if (_info.type == Package && descriptor->probeEncryption() == KVTZipFileDescriptor::Encrypted)
            _info.type = EncryptedPackage;
        info.version = _info.version;
        info.type = _info.type;
        info.documentType = _info.documentType;
    } catch (const KVTIOException& e) {
        // An end record that is there but wrong ("Bad zip file") passes on.
        // No end record at all: not a zip archive, whatever else it is.
        if (std::wcscmp(e.message(), KVTZipFileDescriptor::OpenForUnzippingFailedMessage) != 0)
            throw;
        readPackageHeader(_packageFile, info);
    }
}

void KVTPackageReader::readPackageHeader(const KVTFile& file, PackageInfo& info)
{
    const char* const function = "KVTToolkit::KVTPackageReader::getPackageInfo";
    KVTPointer<KVTStreamFileDescriptor> descriptor(
        new (std::nothrow) KVTStreamFileDescriptor(file, KVTString(L"rb")));
    if (!descriptor)
        KVT_THROW(KVTMemoryException, L"Failed to allocate stream descriptor", function);
    descriptor->open();
    unsigned char header[HeaderBytes];
    if (descriptor->read(header, HeaderBytes) < HeaderBytes)
        KVT_THROW(KVTIOException, L"Invalid KVT file", function);
    parsePackageHeader(header, info);
}

KVTUnzippingInputStream* KVTPackageReader::_extractEntry(const KVTString& name)
{
    const char* const function = "KVTToolkit::KVTPackageReader::extract";
    // While the package is held open, one archive serves every extract
    // whose stream ended before it: opening the archive and setting up its
    // handle cost more than finding and opening a small entry.
    if (_index.fileHeld()) {
        if (!_heldArchive)
            _heldArchive.reset(_open());
        if (_heldArchive->lend()) {
            try {
                if (!_heldArchive->locate(name))
                    KVT_THROW(KVTDoesNotExistException, L"Requested archive not found in KVT package", function);
                KVTUnzippingInputStream* entry = _heldArchive->unzipLocated(_password);
                entry->borrow(_heldArchive);
                return entry;
            } catch (...) {
                // A lookup or an entry that failed may leave the handle
                // elsewhere: the next extract opens the archive afresh.
                _heldArchive->giveBack();
                _heldArchive.reset();
                throw;
            }
        }
    }
    KVTPointer<KVTZipFileDescriptor> descriptor(_open());
    if (!descriptor->locate(name))
        KVT_THROW(KVTDoesNotExistException, L"Requested archive not found in KVT package", function);
    KVTPointer<KVTUnzippingInputStream> entry(descriptor->unzipLocated(_password));
    entry->attach(descriptor.release(), true);
    return entry.release();
}

KVTInputStream* KVTPackageReader::extract(const KVTString& name, bool cache)
{
    // The names' conversions (the cache key, the archive's path) allocate
    // strings of the standard library.
    try {
        return _extract(name, cache);
    } catch (const std::bad_alloc&) {
        KVT_THROW(KVTMemoryException, L"Failed to allocate entry name", "KVTToolkit::KVTPackageReader::extract");
    }
}

KVTInputStream* KVTPackageReader::_extract(const KVTString& name, bool cache)
{
    const char* const function = "KVTToolkit::KVTPackageReader::extract";
    // The extraction cache answers only requests that ask for it; entries a
    // subclass registered under a name are its source and always served.
    const KVTString key = cache ? _cacheKey(name) : KVTString();
    if (cache && _cachedUnder.find(key)) {
        if (KVTTempFile** cached = _extracted.find(key))
            return (*cached)->getInputStream();
    }
    if (!_cachedUnder.find(name)) {
        if (KVTTempFile** registered = _extracted.find(name))
            return (*registered)->getInputStream();
    }

    KVTPointer<KVTUnzippingInputStream> entry(_extractEntry(name));
    if (!cache)
        return entry.release();

    // The temporary file's name is the reader's own; the entry name never
    // reaches the file system.
    KVTPointer<KVTTempFile> file(KVTTempFile::Create(KVTString(TempFilePrefix), true));
    KVTOutputStream* copy = file->getOutputStream();
    CachingStream* stream =
        new (std::nothrow) CachingStream(entry.get(), this, key, file.get(), copy, _password);
    if (!stream)
        KVT_THROW(KVTMemoryException, L"Failed to allocate stream monitor", function);
    entry.release();
    file.release();
    return stream;
}

void KVTPackageReader::_adoptCachedEntry(const KVTString& key, KVTTempFile* file,
                                         const KVTString& password) noexcept
{
    try {
        // Read under a password given up meanwhile: not for the new one.
        const bool current = password.unitCount() == 0 || password == _password;
        if (current && !_extracted.find(key) && _cachedUnder.insert(key, password, true)) {
            try {
                if (_extracted.insert(key, file, false))
                    return;
            } catch (...) {
            }
            _cachedUnder.erase(key);
        }
    } catch (...) {
    }
    delete file;
}

} // namespace KVTToolkit
