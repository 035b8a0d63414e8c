#pragma once

#include "kvtcore/zip/ZipFormat.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

// The unzip layer: a small procedural component with integer result codes
// (KVTZipResult) that finds the end record, walks the central directory,
// keeps the sorted entry index and reads one entry at a time. Exceptions of
// the source stream pass through; the layer leaks nothing when they do.
namespace KVTCore {

class KVTInputStream;
class KVTString;
class tKVTOwnedBufferList;

struct unzArchive;

// The current entry's central directory record.
struct unzEntryInformation {
    std::uint16_t versionMadeBy = 0;
    std::uint16_t versionNeeded = 0;
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint32_t dosDate = 0; // time in the low 16 bits, date in the high 16
    std::uint32_t crc = 0;
    std::uint32_t compressedSize = 0;
    std::uint32_t uncompressedSize = 0;
    std::uint16_t nameLength = 0;
    std::uint16_t extraLength = 0;
    std::uint16_t commentLength = 0;
    std::uint16_t diskStart = 0;
    std::uint16_t internalAttributes = 0;
    std::uint32_t externalAttributes = 0;
    std::uint32_t localHeaderOffset = 0; // as recorded, without the bytes before the archive
    struct {
        unsigned second = 0, minute = 0, hour = 0, day = 0, month = 0 /* 0-11 */, year = 0;
    } time;
};

using unzEntryTicket = KVTZipTicket<unzArchive>;

// One central record as a walk of the directory hands it out.
struct unzDirectoryRecord {
    std::uint32_t number = 0;
    std::uint32_t offset = 0; // of the central record, without the bytes before the archive
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint32_t compressedSize = 0;
    std::uint32_t uncompressedSize = 0;
    std::uint32_t localHeaderOffset = 0;
    // The stored name, null when there was no room to read it: in the
    // directory in memory (unzCentralDirectory) when inDirectory, else valid
    // only during the visit.
    const char* name = nullptr;
    std::uint16_t nameLength = 0;
    bool inDirectory = false;
};

// Opening. The file form reads through its own descriptor and stream and may
// throw their exceptions; both forms throw KVTInvalidTypeException "Bad zip
// file" for an end record that is there but cannot be right (disk numbers,
// counts, a directory beyond it), for a count of entries other than the
// directory's records (in its low 16 bits: more than 65,535 entries read
// whole) and for entries that overlap one another or the central directory, KVTIOException "Zip64 archives are not read" for a
// zip64 locator before the end record or a record whose size or local header
// offset is all ones (its value in a zip64 field), and return null for an I/O
// error or no end record at all. The entries' layout is checked once, when the index
// is built; an index is reused only for a central directory equal byte for
// byte to the one it was built from. Without an index the handle keeps the
// layout itself and looks names up by scanning.
unzArchive* unzLocal_OpenFile(const KVTString& path, tKVTOwnedBufferList* index);
unzArchive* unzLocal_OpenStream(KVTInputStream* stream, tKVTOwnedBufferList* index);

// Position of the end record, or -1 when there is none: the signature nearest
// the end of the file, within the last 65,535 + 22 bytes, whose comment
// reaches the end of the file.
std::int64_t unzFindEndRecord(KVTInputStream* stream);

int unzFirstEntry(unzArchive* archive);
int unzNextEntry(unzArchive* archive);

// Hands every entry's record to visit in directory order, read where it
// lies in the directory in memory (a record that is not all there is read
// from the source), as far as the records read; visit returns false to
// stop. Returns the records handed out: fewer than unzEntryCount when one
// read again from the source failed. The current entry may move.
using unzRecordVisit = bool (*)(void* context, const unzDirectoryRecord& record);
std::uint32_t unzWalkDirectory(unzArchive* archive, unzRecordVisit visit, void* context);
template <class Visit>
std::uint32_t unzWalkDirectory(unzArchive* archive, Visit& visit) {
    return unzWalkDirectory(
        archive, [](void* context, const unzDirectoryRecord& r) { return (*static_cast<Visit*>(context))(r); },
        &visit);
}
// The central directory in memory (null before it is read), which names
// handed out inDirectory point into; shared, so it may be kept.
const std::shared_ptr<const std::uint8_t[]>& unzCentralDirectory(unzArchive* archive) noexcept;

// Copies the current entry's record. The name and comment are always
// terminated (cut to the buffer; the record gives their full lengths); the
// extra field is copied up to its buffer. Any buffer may be null.
int unzEntryInfo(unzArchive* archive, unzEntryInformation* info, char* name, std::size_t nameBytes,
                 void* extra, std::size_t extraBytes, char* comment, std::size_t commentBytes);
// The open entry's name as stored, read where its record lies in memory
// (whichever entry is current); empty when none is open.
std::string_view unzOpenEntryName(unzArchive* archive) noexcept;
// The current entry's name as stored, all of it, read where its record lies
// in memory; empty when there is none.
std::string_view unzEntryName(unzArchive* archive) noexcept;

// Makes the named entry current. Names are normalized (leading separators
// dropped, '/' read as '\'); case sensitivity 1 compares exactly, any other
// value folds ASCII letters, an exact match winning over a folded one. Of
// names equal once normalized, the first in the directory is found. Names of any length a record holds
// (65,535 UTF-8 bytes) are indexed and found; a longer one finds nothing.
int unzLocateEntry(unzArchive* archive, const KVTString& name, int caseSensitivity);
int unzLocateEntryUTF8(unzArchive* archive, const char* name, std::size_t length, int caseSensitivity);

// Opens the current entry for reading. The local header must match the
// central record (method, name bytes, and CRC and sizes unless bit 3 is set),
// a stored entry's sizes must agree, and the entry must end before the next
// one starts; else ZipBadArchive (ZipZip64 for local sizes of all ones,
// which a zip64 field holds). A wrong password found by the check
// byte gives ZipBadPassword and leaves the entry open, every read then failing
// the same way.
int unzOpenEntry(unzArchive* archive, const KVTString& password);
int unzOpenEntryUTF8(unzArchive* archive, const char* password);

// Bytes delivered (0 at the end) or a negative code. The read that delivers
// an entry's last byte also checks the CRC-32, the size, that the deflate
// data ends in its final block and holds nothing more; an error sticks to the
// entry. Damaged deflate data gives zlib's Z_DATA_ERROR; for an encrypted
// entry any sign of wrong data (CRC included) is ZipBadPassword.
long unzReadEntry(unzArchive* archive, void* buffer, std::size_t bytes);

// The open entry's data as stored (compressed), for a copy into another
// archive, checked as it goes: deflate data is inflated beside, the output
// dropped, and the read that delivers the last stored byte fails as
// unzReadEntry's would when data, CRC or size are wrong. Plain entries only
// (ZipBadParameter for an encrypted one), read in this form alone from the
// start.
long unzReadEntryRaw(unzArchive* archive, void* buffer, std::size_t bytes);
// Stored bytes unzReadEntryRaw has still to deliver (0 when none is open).
std::uint32_t unzEntryRawRemaining(unzArchive* archive);

int unzCloseEntry(unzArchive* archive);
int unzCloseArchive(unzArchive* archive);

// 1 when the first central directory entry is encrypted, 0 when not, or the
// error of reading it; the first entry stays current.
int unzFirstEntryEncrypted(unzArchive* archive);

// 1 when any entry read into the layout is encrypted, else 0 (the current
// entry does not move).
int unzAnyEntryEncrypted(unzArchive* archive);

// Bytes delivered so far from the open entry, or ZipBadParameter.
long unzEntryPosition(unzArchive* archive);
// The source stream; the caller may move it (the layer seeks again).
KVTInputStream* unzArchiveStream(unzArchive* archive);

// Normalizes a stored name in place as lookups do (the buffer holds length + 1
// bytes; the result is terminated); returns its new length. The rule in two
// parts, for callers that compare names without copying them: the leading
// separators a name drops, and each later byte as it is compared.
std::size_t unzNormalizeName(char* name, std::size_t length) noexcept;
template <class Unit>
inline std::size_t unzNameLeadLength(const Unit* name, std::size_t length) noexcept {
    std::size_t skip = 0;
    while (skip < length && (name[skip] == '/' || name[skip] == '\\'))
        ++skip;
    return skip;
}
inline char unzNormalizedByte(char c) noexcept { return c == '/' ? '\\' : c; }

// A copy of a name, normalized: on the stack when it is as short as names
// mostly are, else on the heap (the constructor raises bad_alloc then).
class unzNormalizedName {
public:
    unzNormalizedName() noexcept = default;
    unzNormalizedName(const char* name, std::size_t length) { assign(name, length); }
    unzNormalizedName(const unzNormalizedName&) = delete;
    unzNormalizedName& operator=(const unzNormalizedName&) = delete;

    std::string_view assign(const char* name, std::size_t length) {
        char* to = _short;
        if (length < sizeof _short) {
            std::memcpy(_short, name, length);
        } else {
            _long.assign(name, length); // its terminator's place takes the normalizer's
            to = _long.data();
        }
        _view = std::string_view(to, unzNormalizeName(to, length));
        return _view;
    }
    std::string_view view() const noexcept { return _view; }

private:
    char _short[256];
    std::string _long;
    std::string_view _view;
};

// Why the last open of an archive on this thread gave none: ZipIOError
// when the archive is cut short, else ZipOk.
int unzLastOpenFailure() noexcept;

// Position of the end record in the source.
std::uint64_t unzEndRecordPosition(unzArchive* archive);

// Entries the central directory holds, and the bytes before the archive.
std::uint32_t unzEntryCount(unzArchive* archive);
std::uint64_t unzBytesBeforeArchive(unzArchive* archive);

// The ticket of the open entry, null when none is open.
std::shared_ptr<unzEntryTicket> unzOpenEntryTicket(unzArchive* archive);

// Uncompressed bytes the open entry still has to deliver (0 when none is open).
std::uint32_t unzEntryRemaining(unzArchive* archive);

// The CRC-32 of the open entry once a read has delivered all of it and found
// it right (data, CRC and size, by either read); false before and when no
// entry is open.
bool unzEntryVerifiedCrc(unzArchive* archive, std::uint32_t* crc);

} // namespace KVTCore
