#pragma once

#include "kvtcore/zip/ZipFormat.h"

#include <cstddef>
#include <cstdint>
#include <memory>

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

// Opening. The file form reads through its own descriptor and stream and may
// throw their exceptions; both forms throw KVTInvalidTypeException "Bad zip
// file" for a damaged end record and return null for an I/O error.
unzArchive* unzLocal_OpenFile(const KVTString& path, tKVTOwnedBufferList* index);
unzArchive* unzLocal_OpenStream(KVTInputStream* stream, tKVTOwnedBufferList* index);

// Position of the end record, or -1 when there is none in the last 65,535 bytes.
std::int64_t unzFindEndRecord(KVTInputStream* stream);

int unzFirstEntry(unzArchive* archive);
int unzNextEntry(unzArchive* archive);

// Copies the current entry's record. The name and comment are always
// terminated (cut to the buffer; the record gives their full lengths); the
// extra field is copied up to its buffer. Any buffer may be null.
int unzEntryInfo(unzArchive* archive, unzEntryInformation* info, char* name, std::size_t nameBytes,
                 void* extra, std::size_t extraBytes, char* comment, std::size_t commentBytes);

// Makes the named entry current. Names are normalized (leading separators
// dropped, '/' read as '\'); case sensitivity 1 compares exactly, any other
// value folds ASCII letters. A requested name of more than 256 UTF-8 bytes
// throws KVTOverflowException from its conversion.
int unzLocateEntry(unzArchive* archive, const KVTString& name, int caseSensitivity);
int unzLocateEntryUTF8(unzArchive* archive, const char* name, std::size_t length, int caseSensitivity);

// Opens the current entry for reading. A wrong password found by the check
// byte gives ZipBadPassword and leaves the entry open, every read then failing
// the same way.
int unzOpenEntry(unzArchive* archive, const KVTString& password);
int unzOpenEntryUTF8(unzArchive* archive, const char* password);

// Bytes delivered (0 at the end) or a negative code. The read that delivers
// an entry's last byte also checks the CRC-32, the size and that the data
// holds nothing more; an error sticks to the entry.
long unzReadEntry(unzArchive* archive, void* buffer, std::size_t bytes);

int unzCloseEntry(unzArchive* archive);
int unzCloseArchive(unzArchive* archive);

// 1 when the first central directory entry is encrypted, 0 when not, or the
// error of reading it; the first entry stays current.
int unzFirstEntryEncrypted(unzArchive* archive);

// Bytes delivered so far from the open entry, or ZipBadParameter.
long unzEntryPosition(unzArchive* archive);
// The source stream; the caller may move it (the layer seeks again).
KVTInputStream* unzArchiveStream(unzArchive* archive);

// Entries the end record announces, and the bytes before the archive.
std::uint32_t unzEntryCount(unzArchive* archive);
std::uint64_t unzBytesBeforeArchive(unzArchive* archive);

// The ticket of the open entry, null when none is open.
std::shared_ptr<unzEntryTicket> unzOpenEntryTicket(unzArchive* archive);

// Uncompressed bytes the open entry still has to deliver (0 when none is open).
std::uint32_t unzEntryRemaining(unzArchive* archive);

} // namespace KVTCore
