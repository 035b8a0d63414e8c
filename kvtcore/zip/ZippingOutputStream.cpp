// Writes one archive entry at a time and turns the zip layer's result codes into exceptions. A
// successful open or openCopied takes a ticket from the archive, and the later calls reach the
// archive only through it. Once the entry has ended elsewhere the ticket names no handle: writes
// then throw, while close and the destructor do nothing. Any number of writes may follow an open,
// ended by writeLast or close.
#define KVT_SOURCE_UNIT L"kvtcore/ZippingOutputStream"

#include "kvtcore/zip/ZippingOutputStream.h"

#include "kvtcore/Exception.h"
#include "kvtcore/String.h"
#include "kvtcore/zip/zip.h"

namespace KVTCore {

// The archive is not owned, and a null one is reported only by the opening calls.
KVTZippingOutputStream::KVTZippingOutputStream(zipArchive* archive, int level) noexcept
    : _archive(archive), _level(level) {}

KVTZippingOutputStream::~KVTZippingOutputStream() {
    if (zipArchive* archive = KVTZipTicketHandle(_ticket))
        zipCloseEntry(archive); // quietly: close() is the reporting form
}

void KVTZippingOutputStream::open(const KVTString& name, const KVTString& password, bool omitMakerExtraField) {
    if (_archive == nullptr)
        KVT_THROW(KVTIOException, L"No archive open for zipping", "KVTCore::KVTZippingOutputStream::open");
    // Dropped first, so a failed open leaves the stream without an entry rather than on its
    // earlier one.
    _ticket.reset();
    // Readers choose the key set-up of an encrypted entry by this field, so pointer and length
    // must be present or absent together.
    const void* extra = omitMakerExtraField ? nullptr : KVTZipFormat::MakerExtraField;
    const auto extraLength = static_cast<std::uint16_t>(omitMakerExtraField ? 0 : KVTZipFormat::MakerExtraBytes);
    _opened(zipOpenEntry(_archive, name, nullptr, extra, extraLength, nullptr, 0, KVTString(), 8, _level, password));
}

void KVTZippingOutputStream::openCopied(const KVTString& name, const zipCopiedData& data) {
    if (_archive == nullptr)
        KVT_THROW(KVTIOException, L"No archive open for zipping", "KVTCore::KVTZippingOutputStream::open");
    _ticket.reset();
    _opened(zipOpenEntryCopied(_archive, name, data));
}

void KVTZippingOutputStream::_opened(int r) {
    if (r == ZipTooManyEntries)
        KVT_THROW(KVTOverflowException, L"Too many files in archive", "KVTCore::KVTZippingOutputStream::open");
    if (r == ZipNameTooLong)
        KVT_THROW(KVTInvalidArgumentException, L"File name too long for the archive (more than 65,535 UTF-8 bytes)",
                  "KVTCore::KVTZippingOutputStream::open");
    if (r == ZipDuplicateName)
        KVT_THROW(KVTInvalidArgumentException, L"File name already in the archive",
                  "KVTCore::KVTZippingOutputStream::open");
    if (r != ZipOk)
        KVT_THROW(KVTIOException, L"Failed to open new file in archive", "KVTCore::KVTZippingOutputStream::open");
    // Taken right after the open, while the archive's open entry is still this one.
    _ticket = zipOpenEntryTicket(_archive);
}

zipArchive* KVTZippingOutputStream::_entryArchive(const char* function) const {
    zipArchive* archive = KVTZipTicketHandle(_ticket);
    if (archive == nullptr)
        throw KVTIOException(L"No file open for zipping", function, KVT_THROW_UNIT, __LINE__);
    return archive;
}

std::size_t KVTZippingOutputStream::write(const void* buffer, std::size_t bytes) {
    zipArchive* archive = _entryArchive("KVTCore::KVTZippingOutputStream::write");
    // A failure keeps the ticket, so close() or the destructor still ends the entry.
    if (zipWriteEntry(archive, buffer, bytes) != ZipOk)
        KVT_THROW(KVTIOException, L"Failed to deflate bytes", "KVTCore::KVTZippingOutputStream::write");
    return bytes;
}

void KVTZippingOutputStream::writeLast(const void* buffer, std::size_t bytes) {
    const KVTBytePiece whole{buffer, bytes};
    writeLast(&whole, 1);
}

void KVTZippingOutputStream::writeLast(const KVTBytePiece* pieces, std::size_t count) {
    // Fetched before the reset, which makes the stream count as closed even if the call below
    // fails; nothing then closes the entry twice.
    zipArchive* archive = _entryArchive("KVTCore::KVTZippingOutputStream::writeLast");
    _ticket.reset(); // closed by the call, whatever it answers
    if (zipWriteLastPiecesOfEntry(archive, pieces, count) != ZipOk)
        KVT_THROW(KVTIOException, L"Failed to deflate bytes", "KVTCore::KVTZippingOutputStream::writeLast");
}

void KVTZippingOutputStream::close() {
    zipArchive* archive = KVTZipTicketHandle(_ticket);
    // Reset before closing for the same reason: a close that throws is not repeated by the
    // destructor.
    _ticket.reset();
    if (archive == nullptr)
        return; // another entry was opened over ours, which closed it
    if (zipCloseEntry(archive) != ZipOk)
        KVT_THROW(KVTIOException, L"Failed to close file in archive", "KVTCore::KVTZippingOutputStream::close");
}

} // namespace KVTCore
