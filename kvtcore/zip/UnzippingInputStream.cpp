#define KVT_SOURCE_UNIT L"kvtcore/UnzippingInputStream"

#include "kvtcore/zip/UnzippingInputStream.h"

#include "kvtcore/Exception.h"
#include "kvtcore/String.h"
#include "kvtcore/zip/ZipFileDescriptor.h"

namespace KVTCore {

KVTUnzippingInputStream::KVTUnzippingInputStream(unzArchive* archive) noexcept : _archive(archive) {}

KVTUnzippingInputStream::~KVTUnzippingInputStream() {
    // Close only our own entry: a later stream may have opened another.
    if (unzArchive* archive = KVTZipTicketHandle(_ticket))
        unzCloseEntry(archive);
    _ticket.reset();
    if (_ownsDescriptor)
        delete _descriptor;
}

void KVTUnzippingInputStream::attach(KVTZipFileDescriptor* descriptor, bool own) noexcept {
    if (_ownsDescriptor && descriptor != _descriptor)
        delete _descriptor;
    _descriptor = descriptor;
    _ownsDescriptor = own;
}

void KVTUnzippingInputStream::open(const KVTString& name, const KVTString& password) {
    if (_archive == nullptr)
        KVT_THROW(KVTIOException, L"No archive open for unzipping", "KVTCore::KVTUnzippingInputStream::open");
    _ticket.reset();
    if (unzLocateEntry(_archive, name, 1) != ZipOk)
        KVT_THROW(KVTIOException, L"File not found in archive", "KVTCore::KVTUnzippingInputStream::open");
    openCurrent(password);
}

void KVTUnzippingInputStream::openCurrent(const KVTString& password) {
    if (_archive == nullptr)
        KVT_THROW(KVTIOException, L"No archive open for unzipping", "KVTCore::KVTUnzippingInputStream::open");
    _ticket.reset();
    // A bad password found by the check byte leaves the entry open; the
    // first read reports it.
    const int r = unzOpenEntry(_archive, password);
    if (r != ZipOk && r != ZipBadPassword)
        KVT_THROW(KVTIOException, L"Failed to open archived file", "KVTCore::KVTUnzippingInputStream::open");
    _ticket = unzOpenEntryTicket(_archive);
    _available = unzEntryRemaining(_archive);
}

unzArchive* KVTUnzippingInputStream::_entryArchive(const char* function) const {
    unzArchive* archive = KVTZipTicketHandle(_ticket);
    if (archive == nullptr)
        throw KVTIOException(L"No file open for unzipping", function, KVT_THROW_UNIT, __LINE__);
    return archive;
}

std::size_t KVTUnzippingInputStream::available() {
    _entryArchive("KVTCore::KVTUnzippingInputStream::available");
    return _available;
}

std::size_t KVTUnzippingInputStream::read(void* buffer, std::size_t bytes) {
    unzArchive* archive = _entryArchive("KVTCore::KVTUnzippingInputStream::read");
    const long r = unzReadEntry(archive, buffer, bytes);
    switch (r) {
    case ZipBadPassword:
        KVT_THROW(KVTInvalidPasswordException, L"Bad password provided", "KVTCore::KVTUnzippingInputStream::read");
    case ZipCRCError:
        KVT_THROW(KVTIOException, L"Archived file failed its CRC check", "KVTCore::KVTUnzippingInputStream::read");
    case ZipIOError:
        KVT_THROW(KVTIOException, L"Archived file is truncated", "KVTCore::KVTUnzippingInputStream::read");
    case ZipDataError:
        KVT_THROW(KVTIOException, L"Archived file holds damaged compressed data",
                  "KVTCore::KVTUnzippingInputStream::read");
    default:
        break;
    }
    if (r < 0 || (r == 0 && bytes > 0 && _available > 0))
        KVT_THROW(KVTIOException, L"Internal zip library error occured", "KVTCore::KVTUnzippingInputStream::read");
    _available -= static_cast<std::uint32_t>(r);
    return static_cast<std::size_t>(r);
}

long KVTUnzippingInputStream::seek(int, long) {
    KVT_THROW(KVTNotImplementedException, L"Seeking not permitted on this stream",
              "KVTCore::KVTUnzippingInputStream::seek");
}

} // namespace KVTCore
