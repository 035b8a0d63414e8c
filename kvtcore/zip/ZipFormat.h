#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

// Record layouts shared by the reading and the writing side of the zip layer.
// Every multi-byte field is little-endian.
namespace KVTCore::KVTZipFormat {

constexpr std::uint32_t LocalHeaderSignature = 0x04034B50u;   // "PK" 3 4
constexpr std::uint32_t CentralHeaderSignature = 0x02014B50u; // "PK" 1 2
constexpr std::uint32_t EndRecordSignature = 0x06054B50u;     // "PK" 5 6
constexpr std::uint32_t DescriptorSignature = 0x08074B50u;    // "PK" 7 8
constexpr std::uint32_t Zip64EndSignature = 0x06064B50u;      // "PK" 6 6
constexpr std::uint32_t Zip64LocatorSignature = 0x07064B50u;  // "PK" 6 7

constexpr std::size_t LocalHeaderBytes = 30;
constexpr std::size_t CentralHeaderBytes = 46;
constexpr std::size_t EndRecordBytes = 22;
constexpr std::size_t DescriptorBytes = 16;
// The end record and the longest comment it can announce: readers look for
// the record this far from the end of the archive's file only.
constexpr std::size_t EndSearchSpan = EndRecordBytes + 65535;

constexpr std::uint16_t VersionWritten = 20;

// General purpose flags.
constexpr std::uint16_t FlagEncrypted = 0x1;
constexpr std::uint16_t FlagLevelMaximum = 0x2; // levels 8 and 9
constexpr std::uint16_t FlagLevelFast = 0x4;    // level 2
constexpr std::uint16_t FlagLevelFastest = 0x6; // level 1
constexpr std::uint16_t FlagDataDescriptor = 0x8;
constexpr std::uint16_t FlagUTF8 = 0x800; // name and comment are UTF-8 (readers here ignore it)

constexpr std::uint16_t MethodStored = 0;
constexpr std::uint16_t MethodDeflated = 8;

// The toolkit's own local extra field: "KVT" and a byte with bit 7 set. It is
// not a tagged extra block.
constexpr std::size_t MakerExtraBytes = 4;
constexpr std::uint8_t MakerExtraField[MakerExtraBytes] = {'K', 'V', 'T', 0x80};

inline bool isMakerExtraField(const std::uint8_t* field, std::size_t length) noexcept {
    return length == MakerExtraBytes && field[0] == 'K' && field[1] == 'V' && field[2] == 'T' &&
           (field[3] & 0x80u) != 0;
}

// Compressed data moves in chunks of this size on both sides.
constexpr std::size_t ChunkBytes = 16384;

// The longest entry name the records' 16-bit length field holds, in UTF-8
// bytes.
constexpr std::size_t MaximumNameBytes = 65535;

constexpr std::uint32_t MaximumEntries = 65535;

// Whether the end record's count of entries tells the records found: a
// writer of more entries than its 16 bits hold, without zip64 records,
// keeps the low 16 bits of their number. Any other count is that of a
// damaged or crafted archive.
inline bool countTells(std::uint16_t announced, std::uint64_t records) noexcept {
    return (records & 0xFFFFu) == announced;
}

// The CRC-32 of zip records, continued over `length` more bytes (0 starts
// one). Every reader and writer of entries computes it here.
std::uint32_t updateCrc32(std::uint32_t crc, const void* bytes, std::size_t length) noexcept;


inline std::uint16_t get16(const std::uint8_t* p) noexcept {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

inline std::uint32_t get32(const std::uint8_t* p) noexcept {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// The bytes a central directory record takes with its name, extra field
// and comment, by their lengths or as the record `r` gives them.
inline std::uint64_t centralRecordBytes(std::uint16_t name, std::uint16_t extra, std::uint16_t comment) noexcept {
    return CentralHeaderBytes + std::uint64_t{name} + extra + comment;
}

// A central directory record's fields, read where they lie in its first
// CentralHeaderBytes bytes: every reader of a record reads it through this.
class CentralRecord {
public:
    explicit CentralRecord(const std::uint8_t* r) noexcept : _r(r) {}
    std::uint32_t signature() const noexcept { return get32(_r); }
    std::uint16_t versionMadeBy() const noexcept { return get16(_r + 4); }
    std::uint16_t versionNeeded() const noexcept { return get16(_r + 6); }
    std::uint16_t flags() const noexcept { return get16(_r + 8); }
    std::uint16_t method() const noexcept { return get16(_r + 10); }
    std::uint32_t dosDate() const noexcept { return get32(_r + 12); }
    std::uint32_t crc() const noexcept { return get32(_r + 16); }
    std::uint32_t compressedSize() const noexcept { return get32(_r + 20); }
    std::uint32_t uncompressedSize() const noexcept { return get32(_r + 24); }
    std::uint16_t nameLength() const noexcept { return get16(_r + 28); }
    std::uint16_t extraLength() const noexcept { return get16(_r + 30); }
    std::uint16_t commentLength() const noexcept { return get16(_r + 32); }
    std::uint16_t diskStart() const noexcept { return get16(_r + 34); }
    std::uint16_t internalAttributes() const noexcept { return get16(_r + 36); }
    std::uint32_t externalAttributes() const noexcept { return get32(_r + 38); }
    std::uint32_t localHeaderOffset() const noexcept { return get32(_r + 42); }
    bool encrypted() const noexcept { return (flags() & FlagEncrypted) != 0; }
    // The name follows the fixed fields; its bytes are the caller's to have.
    const char* name() const noexcept { return reinterpret_cast<const char*>(_r + CentralHeaderBytes); }
    std::uint64_t bytes() const noexcept { return centralRecordBytes(nameLength(), extraLength(), commentLength()); }

private:
    const std::uint8_t* _r;
};

inline std::uint64_t centralRecordBytes(const std::uint8_t* r) noexcept { return CentralRecord(r).bytes(); }

inline std::uint8_t* put16(std::uint8_t* p, std::uint16_t v) noexcept {
    p[0] = static_cast<std::uint8_t>(v & 0xFFu);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    return p + 2;
}

inline std::uint8_t* put32(std::uint8_t* p, std::uint32_t v) noexcept {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>((v >> (8 * i)) & 0xFFu);
    return p + 4;
}

} // namespace KVTCore::KVTZipFormat

namespace KVTCore {

// Result codes of the zip layer. The inflater's own (negative) zlib codes
// pass through unchanged; they lie between -1 and -6.
enum KVTZipResult : int {
    ZipOk = 0,
    ZipIOError = -1,            // short read or write, missing end record, truncated data
    ZipDataError = -3,          // zlib's Z_DATA_ERROR: damaged deflate data
    ZipEndOfList = -100,        // no current entry, entry not found
    ZipBadParameter = -102,     // no handle, no entry open
    ZipBadArchive = -103,       // wrong signature, inconsistent headers, unsupported method
    ZipInternalError = -104,    // out of memory
    ZipCRCError = -105,         // CRC or size of the delivered data differs from the record
    ZipBadPassword = -106,      // the check byte or the data show a wrong password
    ZipTooManyEntries = -107,   // the writer would pass 65,535 entries
    ZipNameTooLong = -108,      // the writer's name is longer than a record can hold
    ZipDuplicateName = -109,    // the writer has written that name (as the reader sees it) already
    ZipZip64 = -110,            // zip64 end records or sizes, which the reader does not read
};

// Shared between a layer handle and the stream working on its open entry:
// the handle is cleared once that entry is closed, replaced by another entry
// or the archive is closed, so a stale stream can tell instead of touching
// someone else's entry or a freed handle.
template <class Handle>
struct KVTZipTicket {
    Handle* handle = nullptr;
};

// The handle a stream's ticket still names: null without a ticket or once
// its entry is gone.
template <class Handle>
Handle* KVTZipTicketHandle(const std::shared_ptr<KVTZipTicket<Handle>>& ticket) noexcept {
    return ticket ? ticket->handle : nullptr;
}

} // namespace KVTCore
