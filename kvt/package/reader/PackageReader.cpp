static const wchar_t* const kvtSourceUnit = L"kvt/package/reader/PackageReader";

#include "kvt/package/reader/PackageReader.h"

#include "kvt/package/InterfaceIds.h"
#include "kvt/package/SectionBuilder.h"
#include "kvtcore/Exception.h"
#include "kvtcore/MonitoredInputStream.h"
#include "kvtcore/Pointer.h"
#include "kvtcore/zip/ZipFileDescriptor.h"
#include "kvtcore/zip/UnzippingInputStream.h"

#include <cstring>
#include <cwchar>
#include <new>

using namespace KVTCore;

namespace KVTToolkit {

// Copies an entry into its temporary file while it is read. The file joins
// the reader's cache only when the entry was read to its end (the zip layer
// checks the CRC on the read that delivers the last byte); a stream dropped
// early or failed takes its partial file with it.
class KVTPackageReader::CachingStream : public KVTMonitoredInputStream {
public:
    CachingStream(KVTInputStream* entry, KVTPackageReader* reader, const KVTString& name,
                  KVTTempFile* file, KVTOutputStream* copy)
        : KVTMonitoredInputStream(entry, false), _reader(reader), _name(name), _file(file),
          _entry(entry)
    {
        attach(copy, false);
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
        if (_file && available() == 0) {
            attach(nullptr, false);
            KVTTempFile* file = _file;
            _file = nullptr;
            KVTPackageReader* reader = _reader;
            _unlink();
            if (reader)
                reader->_adoptCachedEntry(_name, file);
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
    KVTString _name;
    KVTTempFile* _file;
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

void KVTPackageReader::setPassword(const KVTString& password) { _password = password; }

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

void KVTPackageReader::_makeSectionBuilder()
{
    if (_sectionBuilder)
        return;
    _sectionBuilder = new (std::nothrow) KVTSectionBuilder();
    if (!_sectionBuilder)
        KVT_THROW(KVTMemoryException, L"Failed to allocate section builder",
                  "KVTToolkit::KVTPackageReader::_makeSectionBuilder");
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
        if (_info.type == Package) {
            if (descriptor->encryptionState() == KVTZipFileDescriptor::Undetermined)
                descriptor->locate(KVTString(L"manifest.xml"));
            if (descriptor->encryptionState() == KVTZipFileDescriptor::Encrypted)
                _info.type = EncryptedPackage;
        }
        info.version = _info.version;
        info.type = _info.type;
        info.documentType = _info.documentType;
    } catch (const KVTInvalidTypeException&) {
        _classifyPlainFile(info);
    } catch (const KVTIOException& e) {
        // No end record at all: not a zip archive, whatever else it is.
        if (std::wcscmp(e.message(), KVTZipFileDescriptor::OpenForUnzippingFailedMessage) != 0)
            throw;
        _classifyPlainFile(info);
    }
}

void KVTPackageReader::_classifyPlainFile(PackageInfo& info)
{
    const char* const function = "KVTToolkit::KVTPackageReader::getPackageInfo";
    KVTPointer<KVTStreamFileDescriptor> descriptor(
        new (std::nothrow) KVTStreamFileDescriptor(_packageFile, KVTString(L"rb")));
    if (!descriptor)
        KVT_THROW(KVTMemoryException, L"Failed to allocate stream descriptor", function);
    descriptor->open();
    unsigned char header[HeaderBytes];
    if (descriptor->read(header, HeaderBytes) < HeaderBytes)
        KVT_THROW(KVTIOException, L"Invalid KVT file", function);
    parsePackageHeader(header, info);
}

KVTInputStream* KVTPackageReader::extract(const KVTString& name, bool cache)
{
    const char* const function = "KVTToolkit::KVTPackageReader::extract";
    if (KVTTempFile** cached = _extracted.find(name))
        return (*cached)->getInputStream();

    KVTPointer<KVTZipFileDescriptor> descriptor(_open());
    if (!descriptor->locate(name))
        KVT_THROW(KVTDoesNotExistException, L"Requested archive not found in KVT package",
                  function);
    KVTPointer<KVTUnzippingInputStream> entry(descriptor->unzip(name, _password));
    entry->attach(descriptor.release(), true);
    if (!cache)
        return entry.release();

    // The temporary file's name is the reader's own; the entry name never
    // reaches the file system.
    KVTPointer<KVTTempFile> file(KVTTempFile::Create(KVTString(TempFilePrefix), true));
    KVTOutputStream* copy = file->getOutputStream();
    CachingStream* stream =
        new (std::nothrow) CachingStream(entry.get(), this, name, file.get(), copy);
    if (!stream)
        KVT_THROW(KVTMemoryException, L"Failed to allocate stream monitor", function);
    entry.release();
    file.release();
    return stream;
}

void KVTPackageReader::_adoptCachedEntry(const KVTString& name, KVTTempFile* file) noexcept
{
    try {
        if (!_extracted.find(name) && _extracted.insert(name, file, false))
            return;
    } catch (...) {
    }
    delete file;
}

} // namespace KVTToolkit
