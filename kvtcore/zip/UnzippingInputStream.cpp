#define KVT_SOURCE_UNIT L"kvtcore/UnzippingInputStream"

#include "kvtcore/zip/UnzippingInputStream.h"

#include "kvtcore/Exception.h"
#include "kvtcore/String.h"
#include "kvtcore/zip/FailedEntry.h"
#include "kvtcore/zip/ZipCrypt.h"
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
    if (_lent)
        _lent->giveBack();
}

void KVTUnzippingInputStream::borrow(std::shared_ptr<KVTZipFileDescriptor> lent) noexcept {
    _lent = std::move(lent);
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
    if (r == ZipZip64)
        KVT_THROW(KVTIOException, L"Zip64 archives are not read", "KVTCore::KVTUnzippingInputStream::open");
    if (r != ZipOk && r != ZipBadPassword) {
        const KVTIOException e(L"Failed to open archived file", "KVTCore::KVTUnzippingInputStream::open",
                               KVT_THROW_UNIT, __LINE__);
        KVTNoteFailedEntry(e, unzEntryName(_archive));
        throw e;
    }
    _ticket = unzOpenEntryTicket(_archive);
    _available = unzEntryRemaining(_archive);
    _raw = false;
    unzEntryInfo(_archive, &_record, nullptr, 0, nullptr, 0, nullptr, 0);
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

namespace {

// Raises e, noted with the result and the entry it is of.
template <class Failure>
[[noreturn]] void raiseOfEntry(const Failure& e, unzArchive* archive, long r) {
    KVTNoteFailedResult(e, static_cast<int>(r));
    KVTNoteFailedEntry(e, unzOpenEntryName(archive));
    throw e;
}

// A read that gave r and delivered nothing it should have.
[[noreturn]] void refuseRead(unzArchive* archive, long r, const char* function) {
    if (r == ZipBadPassword)
        raiseOfEntry(KVTInvalidPasswordException(KVTZipBadPasswordMessage, function, KVT_THROW_UNIT, __LINE__),
                     archive, r);
    const wchar_t* said = KVTZipReadFailure(static_cast<int>(r));
    raiseOfEntry(KVTIOException(said != nullptr ? said : L"Internal zip library error occured", function,
                                KVT_THROW_UNIT, __LINE__),
                 archive, r);
}

} // namespace

std::size_t KVTUnzippingInputStream::_delivered(unzArchive* archive, long r, std::size_t bytes,
                                               std::uint32_t available, const char* function) {
    if (r > 0 || (r == 0 && (bytes == 0 || available == 0)))
        return static_cast<std::size_t>(r);
    refuseRead(archive, r, function);
}

std::size_t KVTUnzippingInputStream::read(void* buffer, std::size_t bytes) {
    static const char* const function = "KVTCore::KVTUnzippingInputStream::read";
    unzArchive* archive = _entryArchive(function);
    if (_raw)
        throw KVTIOException(L"Archived file is being read as stored", function, KVT_THROW_UNIT, __LINE__);
    const std::size_t n = _delivered(archive, unzReadEntry(archive, buffer, bytes), bytes, _available, function);
    _available -= static_cast<std::uint32_t>(n);
    return n;
}

std::size_t KVTUnzippingInputStream::rawAvailable() {
    return unzEntryRawRemaining(_entryArchive("KVTCore::KVTUnzippingInputStream::rawAvailable"));
}

std::size_t KVTUnzippingInputStream::readRaw(void* buffer, std::size_t bytes) {
    static const char* const function = "KVTCore::KVTUnzippingInputStream::readRaw";
    unzArchive* archive = _entryArchive(function);
    if (!_raw && _available != _record.uncompressedSize)
        throw KVTIOException(L"Archived file is being read inflated", function, KVT_THROW_UNIT, __LINE__);
    _raw = true;
    const std::uint32_t stored = unzEntryRawRemaining(archive);
    return _delivered(archive, unzReadEntryRaw(archive, buffer, bytes), bytes, stored, function);
}

std::optional<std::uint32_t> KVTUnzippingInputStream::verifiedCrc() const noexcept {
    std::uint32_t crc = 0;
    if (!unzEntryVerifiedCrc(KVTZipTicketHandle(_ticket), &crc))
        return std::nullopt;
    return crc;
}

long KVTUnzippingInputStream::seek(int, long) {
    KVT_THROW(KVTNotImplementedException, L"Seeking not permitted on this stream",
              "KVTCore::KVTUnzippingInputStream::seek");
}

} // namespace KVTCore
