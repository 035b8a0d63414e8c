#pragma once

#include "kvtcore/Stream.h"
#include "kvtcore/zip/ZipFormat.h"

#include <cstddef>
#include <cstdint>
#include <memory>

// The zip writer: integer result codes (KVTZipResult), one entry at a time,
// stored or raw-deflated, optionally encrypted. Offsets written are absolute
// file positions, so an archive behind the 12-byte package header reads back
// with no bytes before the archive.
namespace KVTCore {

class KVTFileDescriptor;
class KVTString;

struct zipArchive;

constexpr std::size_t KVTPackageHeaderBytes = 12;

// Optional file information of an entry: the DOS word, when not 0, wins over
// the broken-down time.
struct zipFileInformation {
    struct {
        unsigned second = 0, minute = 0, hour = 0, day = 0, month = 0 /* 0-11 */, year = 0;
    } time;
    std::uint32_t dosDate = 0;
    std::uint32_t internalAttributes = 0;
    std::uint32_t externalAttributes = 0;
};

// Creates the file (mode "wb") and writes the header bytes first when given;
// null when the file's descriptor or the handle cannot be had or the header
// write falls short. Opening the file may throw its descriptor's exceptions.
zipArchive* zipOpenArchive(const KVTString& path, const void* header, std::size_t headerLength);
// The same over an open descriptor, which the handle takes over (also on failure).
zipArchive* zipOpenDescriptor(KVTFileDescriptor* target, const void* header, std::size_t headerLength);
// With the package header "(KVT V%02d.%02d)"; major and minor are 0 to 99.
zipArchive* zipOpenPackage(const KVTString& path, int major, int minor);
// Formats the 12 header bytes (no terminator); false when a number is out of range.
bool zipFormatPackageHeader(int major, int minor, char header[KVTPackageHeaderBytes]);

// Method 0 (stored) or 8 (deflate). An empty name is written as "-"; comment
// and password are at most 1,023 UTF-8 bytes, longer ones throw
// KVTOverflowException from their conversion. ZipTooManyEntries once 65,535
// entries are written: the end record cannot count more. ZipNameTooLong for
// a name of more than 65,535 UTF-8 bytes, which a record cannot hold, and
// ZipDuplicateName for a name equal, once normalized as lookups normalize
// it, to one written before: the reader would find neither. Nothing is
// written for a refused entry. A name or comment with bytes above 0x7F sets flag bit 11.
int zipOpenEntry(zipArchive* archive, const KVTString& name, const zipFileInformation* information,
                 const void* localExtra, std::uint16_t localExtraLength, const void* centralExtra,
                 std::uint16_t centralExtraLength, const KVTString& comment, int method, int level,
                 const KVTString& password);
// An entry whose data is taken over as it is stored elsewhere (another
// archive's plain entry): method, CRC and sizes are written as given, and of
// the flags the level bits; zipWriteEntry then takes the stored bytes, which
// are neither compressed nor checked again. The entry completes only with
// exactly compressedSize bytes written. Names as for zipOpenEntry; never
// encrypted.
struct zipCopiedData {
    std::uint16_t method = 0;
    std::uint16_t flags = 0;
    std::uint32_t crc = 0;
    std::uint32_t compressedSize = 0;
    std::uint32_t uncompressedSize = 0;
};
int zipOpenEntryCopied(zipArchive* archive, const KVTString& name, const zipCopiedData& data);
// After an error every later write of the entry and its close return it.
int zipWriteEntry(zipArchive* archive, const void* bytes, std::size_t length);
int zipCloseEntry(zipArchive* archive);
// The entry's last bytes, then its close: the same entry as zipWriteEntry
// and zipCloseEntry make, and a level 0 entry's bytes go to the file from
// the caller's without being held. The first error of the two.
int zipWriteLastOfEntry(zipArchive* archive, const void* bytes, std::size_t length);
// The same of the pieces end to end, each written from where it lies.
int zipWriteLastPiecesOfEntry(zipArchive* archive, const KVTBytePiece* pieces, std::size_t count);
// The ticket of the open entry, null when none is open.
std::shared_ptr<KVTZipTicket<zipArchive>> zipOpenEntryTicket(zipArchive* archive);
// Closes an open entry, writes the central directory and the end record,
// flushes and closes the file and frees the handle. The result is the first
// error of the whole archive: an entry that failed earlier (even when its
// close went unreported) fails the archive too. ZipIOError, with no
// directory or end record written, when the directory's start or size does
// not fit the end record's 32 bits below all ones (which means zip64).
int zipCloseArchive(zipArchive* archive, const KVTString* comment);

// Broken-down time to the DOS time-and-date word. The year is a calendar year
// (1900 or later) or years since 1900; times before 1980 give 1980-01-01
// 00:00:00, times after 2107 give 2107-12-31 23:59:58.
std::uint32_t zipDosDate(unsigned second, unsigned minute, unsigned hour, unsigned day, unsigned month,
                         unsigned year) noexcept;

} // namespace KVTCore
