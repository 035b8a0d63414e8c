#define KVT_SOURCE_UNIT L"kvtcore/zip/zip"

#include "kvtcore/zip/zip.h"

#include "kvtcore/Exception.h"
#include "kvtcore/File.h"
#include "kvtcore/HashKernel.h"
#include "kvtcore/HashSlots.h"
#include "kvtcore/Pointer.h"
#include "kvtcore/String.h"
#include "kvtcore/zip/ZipCrypt.h"
#include "kvtcore/zip/unzip.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iterator>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

namespace KVTCore {

using namespace KVTZipFormat;

namespace {

constexpr std::size_t TextBytes = 1024;

// Deflate's largest stored block.
constexpr std::size_t StoredBlockBytes = 65535;

// A 32-bit size or offset must stay below this: all ones tells readers the
// true value is in zip64 records, which this writer does not make.
constexpr std::uint64_t NoZip64 = 0xFFFFFFFFu;

// What an entry sets as it is written; a reused entry starts again from
// these values, whatever is added here.
struct EntryState {
    z_stream* stream = nullptr; // the archive's, while the entry deflates
    // Level 0: deflate's stored blocks, made here rather than by zlib, whose
    // state costs more to set up than a small entry costs to copy.
    bool storedBlocks = false;
    bool lastBlockSent = false; // its last stored block went out from the caller's bytes
    bool encrypted = false;
    // Data taken over as another archive stores it: not compressed again,
    // its CRC and sizes given.
    const zipCopiedData* copied = nullptr;
    zipCopiedData copiedData;
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint32_t dosDate = 0;
    std::uint64_t localHeader = 0;
    bool headerSized = false; // the header went out with its final CRC and sizes
    std::size_t waiting = 0;  // bytes in output
    std::uint32_t crc = 0;
    std::uint64_t compressed = 0;
    std::uint64_t uncompressed = 0;
    KVTZipKeys keys{};
    int error = ZipOk; // the first write error, reported again by the close
};

// Bytes appended in blocks that never move: the directory's records and
// the names of an archive of thousands of entries (megabytes) are neither
// copied nor faulted in again as they grow.
class Blocks {
public:
    // The bytes appended in one piece: its place, a block's number and the
    // offset in it, below 2^48. Raises bad_alloc.
    std::uint64_t append(const void* bytes, std::size_t n) {
        // An empty piece too needs a byte left: at a full block's end its
        // offset would spill into the next block's number.
        if (_blocks.empty() || _blocks.back().capacity - _blocks.back().used < std::max<std::size_t>(n, 1)) {
            const std::size_t grown = _blocks.empty() ? FirstBlockBytes
                                                      : std::min(2 * _blocks.back().capacity, LargestBlockBytes);
            const std::size_t capacity = std::max(n, grown);
            _blocks.push_back({std::make_unique_for_overwrite<std::uint8_t[]>(capacity), capacity, 0});
        }
        Block& last = _blocks.back();
        const std::uint64_t place = std::uint64_t{_blocks.size() - 1} << OffsetBits | last.used;
        std::memcpy(last.bytes.get() + last.used, bytes, n);
        last.used += n;
        _size += n;
        return place;
    }
    const std::uint8_t* at(std::uint64_t place) const noexcept {
        return _blocks[place >> OffsetBits].bytes.get() + (place & ((std::uint64_t{1} << OffsetBits) - 1));
    }
    std::size_t size() const noexcept { return _size; }
    // Each block's bytes in order, until put answers false.
    template <class Put>
    bool putEach(Put put) const {
        for (const Block& block : _blocks)
            if (!put(block.bytes.get(), block.used))
                return false;
        return true;
    }

private:
    static constexpr std::size_t FirstBlockBytes = 4096;
    // A piece larger than this starts a block of its own, at offset 0.
    static constexpr unsigned OffsetBits = 20;
    static constexpr std::size_t LargestBlockBytes = std::size_t{1} << OffsetBits;
    struct Block {
        std::unique_ptr<std::uint8_t[]> bytes;
        std::size_t capacity;
        std::size_t used;
    };
    std::vector<Block> _blocks;
    std::size_t _size = 0;
};

struct Entry : EntryState {
    ~Entry() { letTicketGo(); }

    // Ready for the archive's next entry: its buffers keep their room, so
    // an entry costs no allocation beyond its ticket once its buffers and
    // the names' block have grown to fit.
    void clear() noexcept {
        letTicketGo();
        static_cast<EntryState&>(*this) = EntryState{};
        header.clear();
        central.clear();
    }

    // A stream still holding the ticket finds the entry gone.
    void letTicketGo() noexcept {
        if (ticket)
            ticket->handle = nullptr;
        ticket.reset();
    }

    std::shared_ptr<KVTZipTicket<zipArchive>> ticket;
    // The local header of a plain entry until its first bytes go out: an
    // entry that fits the output buffer gets its sizes in it before it is
    // written, so its file is not sought back and forth.
    std::vector<std::uint8_t> header;
    std::vector<std::uint8_t> central;
    std::uint8_t output[ChunkBytes];
};

} // namespace

struct zipArchive {
    ~zipArchive() {
        if (deflaterLevel >= 0)
            deflateEnd(&deflater);
        delete target;
    }

    KVTFileDescriptor* target = nullptr;
    Blocks central;
    std::unique_ptr<Entry> entry;
    std::unique_ptr<Entry> spare; // the last closed entry, reused by the next
    std::uint32_t entries = 0;
    int error = ZipOk; // the first error of the archive
    // Where the next byte goes, once asked of the target: counted from then
    // on, since asking a buffered file moves its buffer.
    std::uint64_t offset = 0;
    bool offsetKnown = false;
    // Every name written, as the reader normalizes it for its lookups,
    // found by its place.
    Blocks nameBlocks;
    KVTHashSlots<std::uint64_t> names; // (place + 1) << 16 | length
    // The DOS word of the second entries were last opened in: asking the
    // time zone for every entry costs more than a small entry.
    std::time_t dosDateAt = -1;
    std::uint32_t dosDateNow = 0;
    // One deflater serves every entry in turn, reset for each.
    z_stream deflater{};
    int deflaterLevel = -1; // none made yet
    // The stored block being filled (level 0 entries).
    std::vector<std::uint8_t> block;
    // The entry's name as UTF-8, its room kept for the next.
    std::string nameText;
};

namespace {

int fail(zipArchive* z, int code) noexcept {
    if (z->error == ZipOk)
        z->error = code;
    return code;
}

// The target's exceptions (a full disk, say) become the layer's write error.
int put(zipArchive* z, const void* bytes, std::size_t length) {
    try {
        if (length > 0 && z->target->write(bytes, length) != length) {
            z->offsetKnown = false;
            return ZipIOError;
        }
        z->offset += length;
        return ZipOk;
    } catch (const KVTException&) {
        z->offsetKnown = false;
        return ZipIOError;
    }
}

bool position(zipArchive* z, std::uint64_t* at) {
    if (z->offsetKnown) {
        *at = z->offset;
        return true;
    }
    try {
        const long p = z->target->seek(KVTSeekCur, 0);
        if (p < 0)
            return false;
        z->offset = static_cast<std::uint64_t>(p);
        z->offsetKnown = true;
        *at = z->offset;
        return true;
    } catch (const KVTException&) {
        return false;
    }
}

bool highBytes(const char* text, std::size_t length) noexcept {
    for (std::size_t i = 0; i < length; ++i)
        if (static_cast<unsigned char>(text[i]) > 0x7F)
            return true;
    return false;
}

int flushOutput(zipArchive* z, Entry* e) {
    if (!e->header.empty()) {
        const int r = put(z, e->header.data(), e->header.size());
        e->header.clear();
        if (r != ZipOk)
            return r;
    }
    if (e->waiting == 0)
        return ZipOk;
    if (e->encrypted)
        zipEncryptBuffer(e->output, e->waiting, e->keys);
    const int r = put(z, e->output, e->waiting);
    e->compressed += e->waiting;
    e->waiting = 0;
    return r;
}

// Bytes into the entry's output buffer, written out as it fills.
int appendOutput(zipArchive* z, Entry* e, const std::uint8_t* bytes, std::size_t length) {
    while (length > 0) {
        if (e->waiting == ChunkBytes)
            if (const int r = flushOutput(z, e); r != ZipOk)
                return r;
        const std::size_t n = std::min(length, ChunkBytes - e->waiting);
        std::memcpy(e->output + e->waiting, bytes, n);
        e->waiting += n;
        bytes += n;
        length -= n;
    }
    return ZipOk;
}

// A stored block as deflate frames one: a byte of final bit and type 0,
// then its length and the length's complement, little-endian.
constexpr std::size_t StoredBlockHeaderBytes = 5;

int emitStoredBlockHeader(zipArchive* z, Entry* e, std::size_t n, bool last) {
    const std::uint8_t header[StoredBlockHeaderBytes] = {
        static_cast<std::uint8_t>(last ? 1 : 0), static_cast<std::uint8_t>(n & 0xFF),
        static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(~n & 0xFF),
        static_cast<std::uint8_t>((~n >> 8) & 0xFF)};
    return appendOutput(z, e, header, sizeof header);
}

// A stored block's bytes, or a part of them, after its header.
int putStored(zipArchive* z, Entry* e, const std::uint8_t* bytes, std::size_t n) {
    if (e->encrypted)
        return appendOutput(z, e, bytes, n); // encrypted in the output buffer
    // Plain bytes go to the file from where they lie, behind what waits.
    int r = flushOutput(z, e);
    if (r != ZipOk)
        return r;
    r = put(z, bytes, n);
    e->compressed += n;
    return r;
}

int emitStoredBlock(zipArchive* z, Entry* e, const std::uint8_t* bytes, std::size_t n, bool last) {
    const int r = emitStoredBlockHeader(z, e, n, last);
    return r != ZipOk ? r : putStored(z, e, bytes, n);
}

int emitHeldBlock(zipArchive* z, Entry* e, bool last) {
    const int r = emitStoredBlock(z, e, z->block.data(), z->block.size(), last);
    z->block.clear();
    return r;
}

std::size_t utf8(const KVTString& text, char* buffer, std::size_t bytes, const char* function) {
    buffer[0] = '\0';
    if (text.unitCount() == 0)
        return 0;
    // Fixed-ASCII text is cut to the buffer without a terminator rather than
    // refused: a full buffer means the text does not fit.
    const std::size_t n = text.getUTF8(buffer, bytes);
    if (n >= bytes)
        throw KVTOverflowException(L"Buffer too small", function, KVT_THROW_UNIT, __LINE__);
    buffer[n] = '\0';
    return n;
}

// CRC-32, compressed and uncompressed size: the same twelve bytes in the
// local header, the central record and the data descriptor.
std::uint8_t* putCrcAndSizes(std::uint8_t* p, std::uint32_t crc, std::uint32_t compressed,
                             std::uint32_t uncompressed) noexcept {
    return put32(put32(put32(p, crc), compressed), uncompressed);
}

// The fields local and central headers share, from "version needed" to the
// name length; CRC and sizes are patched when the entry closes.
std::uint8_t* putShared(std::uint8_t* p, const Entry& e, std::size_t nameLength) noexcept {
    p = put16(p, VersionWritten);
    p = put16(p, e.flags);
    p = put16(p, e.method);
    p = put32(p, e.dosDate);
    p = putCrcAndSizes(p, 0, 0, 0);
    return put16(p, static_cast<std::uint16_t>(nameLength));
}

std::uint32_t localDosDate(std::time_t now) noexcept {
    std::tm local{};
    if (localtime_r(&now, &local) == nullptr)
        return zipDosDate(0, 0, 0, 1, 0, 1980);
    return zipDosDate(static_cast<unsigned>(local.tm_sec), static_cast<unsigned>(local.tm_min),
                      static_cast<unsigned>(local.tm_hour), static_cast<unsigned>(local.tm_mday),
                      static_cast<unsigned>(local.tm_mon), static_cast<unsigned>(local.tm_year));
}

std::uint32_t currentDosDate(zipArchive* z) noexcept {
    const std::time_t now = std::time(nullptr);
    if (now == z->dosDateAt)
        return z->dosDateNow;
    z->dosDateAt = now;
    return z->dosDateNow = localDosDate(now);
}

} // namespace

std::uint32_t zipDosDate(unsigned second, unsigned minute, unsigned hour, unsigned day, unsigned month,
                         unsigned year) noexcept {
    // A calendar year, or years since 1900; DOS dates span 1980 to 2107, and
    // a time outside is held at the nearer end rather than wrapped.
    const unsigned full = year >= 1900 ? year : 1900 + year;
    if (full < 1980)
        return zipDosDate(0, 0, 0, 1, 0, 1980);
    if (full > 2107)
        return zipDosDate(58, 59, 23, 31, 11, 2107);
    const unsigned offset = full - 1980;
    const std::uint32_t date = (day + 32 * (month + 1) + 512 * offset) & 0xFFFFu;
    const std::uint32_t time = (second / 2 + 32 * minute + 2048 * hour) & 0xFFFFu;
    return (date << 16) | time;
}

bool zipFormatPackageHeader(int major, int minor, char header[KVTPackageHeaderBytes]) {
    if (major < 0 || major > 99 || minor < 0 || minor > 99)
        return false;
    char text[KVTPackageHeaderBytes + 1];
    std::snprintf(text, sizeof text, "(KVT V%02d.%02d)", major, minor);
    std::memcpy(header, text, KVTPackageHeaderBytes);
    return true;
}

zipArchive* zipOpenDescriptor(KVTFileDescriptor* target, const void* header, std::size_t headerLength) {
    if (target == nullptr)
        return nullptr;
    std::unique_ptr<zipArchive> z(new (std::nothrow) zipArchive);
    if (!z) {
        delete target;
        return nullptr;
    }
    z->target = target;
    if (header != nullptr && put(z.get(), header, headerLength) != ZipOk)
        return nullptr;
    return z.release();
}

zipArchive* zipOpenArchive(const KVTString& path, const void* header, std::size_t headerLength) {
    KVTPointer<KVTStreamFileDescriptor> target(new (std::nothrow)
                                                   KVTStreamFileDescriptor(KVTFile(path), KVTString(L"wb")));
    if (!target)
        return nullptr;
    target->open();
    return zipOpenDescriptor(target.release(), header, headerLength);
}

zipArchive* zipOpenPackage(const KVTString& path, int major, int minor) {
    char header[KVTPackageHeaderBytes];
    if (!zipFormatPackageHeader(major, minor, header))
        return nullptr;
    return zipOpenArchive(path, header, sizeof header);
}

namespace {

int openEntry(zipArchive* z, const KVTString& name, const zipFileInformation* information, const void* localExtra,
              std::uint16_t localExtraLength, const void* centralExtra, std::uint16_t centralExtraLength,
              const KVTString& comment, int method, int level, const KVTString& password,
              const zipCopiedData* copied) {
    if (z == nullptr || (method != MethodStored && method != MethodDeflated))
        return ZipBadParameter;
    if (z->entry)
        if (const int r = zipCloseEntry(z); r != ZipOk)
            return r;
    if (z->entries >= MaximumEntries)
        return ZipTooManyEntries;
    if (localExtra == nullptr)
        localExtraLength = 0;
    if (centralExtra == nullptr)
        centralExtraLength = 0;

    // A unit is a byte at least: a name of more units than a record's
    // length holds is not converted. Three bytes a unit at most.
    const std::size_t nameUnits = name.unitCount();
    if (nameUnits > MaximumNameBytes)
        return ZipNameTooLong;
    try {
        z->nameText.resize(3 * nameUnits + 1);
    } catch (const std::bad_alloc&) {
        return ZipInternalError;
    }
    std::size_t nameLength = utf8(name, z->nameText.data(), z->nameText.size(), "KVTCore::zipOpenEntry");
    if (nameLength == 0)
        nameLength = std::strlen(std::strcpy(z->nameText.data(), "-"));
    const char* const nameText = z->nameText.data();
    char commentText[TextBytes];
    const std::size_t commentLength = utf8(comment, commentText, sizeof commentText, "KVTCore::zipOpenEntry");
    const std::string passwordBytes = zipPasswordBytes(password);
    if (passwordBytes.size() >= TextBytes)
        throw KVTOverflowException(L"Buffer too small", "KVTCore::zipOpenEntry", KVT_THROW_UNIT, __LINE__);
    const char* const passwordText = passwordBytes.c_str();
    const std::size_t passwordLength = passwordBytes.size();
    // Refuse what a record cannot hold, and a name the reader would take
    // for an entry written before.
    if (nameLength > MaximumNameBytes)
        return ZipNameTooLong;
    unzNormalizedName normalizedCopy;
    std::string_view normalizedName;
    try {
        normalizedName = normalizedCopy.assign(nameText, nameLength);
    } catch (const std::bad_alloc&) {
        return ZipInternalError;
    }
    const char* const normalized = normalizedName.data();
    const std::size_t normalizedLength = normalizedName.size();
    const std::size_t nameHash =
        KVTHashUnitsOf(reinterpret_cast<const unsigned char*>(normalized), normalizedLength);
    const auto written = [z, normalizedName](std::uint64_t slot) {
        return std::string_view(reinterpret_cast<const char*>(z->nameBlocks.at((slot >> 16) - 1)),
                                static_cast<std::size_t>(slot & 0xFFFF)) == normalizedName;
    };
    if (z->names.find(nameHash, written) != nullptr)
        return ZipDuplicateName;

    std::unique_ptr<Entry> e = std::move(z->spare);
    if (!e)
        e.reset(new (std::nothrow) Entry);
    if (!e)
        return ZipInternalError;
    if (information == nullptr)
        e->dosDate = currentDosDate(z);
    else if (information->dosDate != 0)
        e->dosDate = information->dosDate;
    else
        e->dosDate = zipDosDate(information->time.second, information->time.minute, information->time.hour,
                                information->time.day, information->time.month, information->time.year);

    if (copied != nullptr) {
        // The level bits tell how the data taken over was compressed.
        e->copiedData = *copied;
        e->copied = &e->copiedData;
        e->flags |= copied->flags & FlagLevelFastest;
    } else if (level == 8 || level == 9) {
        e->flags |= FlagLevelMaximum;
    } else if (level == 2) {
        e->flags |= FlagLevelFast;
    } else if (level == 1) {
        e->flags |= FlagLevelFastest;
    }
    e->encrypted = passwordLength > 0;
    if (e->encrypted)
        e->flags |= FlagEncrypted | FlagDataDescriptor;
    // Without the flag other tools read the UTF-8 bytes as code page 437.
    if (highBytes(nameText, nameLength) || highBytes(commentText, commentLength))
        e->flags |= FlagUTF8;
    e->method = static_cast<std::uint16_t>(method);
    if (!position(z, &e->localHeader) || e->localHeader >= NoZip64)
        return fail(z, ZipIOError);

    try {
        e->central.resize(CentralHeaderBytes + nameLength + centralExtraLength + commentLength);
    } catch (const std::bad_alloc&) {
        return ZipInternalError;
    }
    std::uint8_t* c = e->central.data();
    c = put32(c, CentralHeaderSignature);
    c = put16(c, VersionWritten);
    c = putShared(c, *e, nameLength);
    c = put16(c, centralExtraLength);
    c = put16(c, static_cast<std::uint16_t>(commentLength));
    c = put16(c, 0);
    c = put16(c, static_cast<std::uint16_t>(information ? information->internalAttributes : 0));
    c = put32(c, information ? information->externalAttributes : 0x20u);
    c = put32(c, static_cast<std::uint32_t>(e->localHeader));
    std::memcpy(c, nameText, nameLength);
    if (centralExtraLength > 0)
        std::memcpy(c + nameLength, centralExtra, centralExtraLength);
    if (commentLength > 0)
        std::memcpy(c + nameLength + centralExtraLength, commentText, commentLength);

    std::uint8_t local[LocalHeaderBytes];
    put16(putShared(put32(local, LocalHeaderSignature), *e, nameLength), localExtraLength);
    if (e->encrypted) {
        if (put(z, local, sizeof local) != ZipOk || put(z, nameText, nameLength) != ZipOk ||
            put(z, localExtra, localExtraLength) != ZipOk)
            return fail(z, ZipIOError);
    } else {
        try {
            const auto* extra = static_cast<const std::uint8_t*>(localExtra);
            e->header.assign(local, local + sizeof local);
            e->header.insert(e->header.end(), nameText, nameText + nameLength);
            if (localExtraLength > 0)
                e->header.insert(e->header.end(), extra, extra + localExtraLength);
        } catch (const std::bad_alloc&) {
            return ZipInternalError;
        }
    }

    if (e->encrypted) {
        if (isMakerExtraField(static_cast<const std::uint8_t*>(localExtra), localExtraLength))
            zipInitMakerKeys(nameText, passwordText, e->keys);
        else
            zipInitKeys(passwordText, e->keys);
        std::uint8_t header[KVTZipEncryptionHeaderBytes];
        zipMakeEncryptionHeader(e->dosDate << 16, header, e->keys);
        if (put(z, header, sizeof header) != ZipOk)
            return fail(z, ZipIOError);
        e->compressed = sizeof header;
    }
    if (copied != nullptr) {
        // Neither stored blocks nor a deflater: the bytes come as they are.
    } else if (method == MethodDeflated && level == 0) {
        try {
            z->block.reserve(StoredBlockBytes);
        } catch (const std::bad_alloc&) {
            return fail(z, ZipInternalError);
        }
        z->block.clear();
        e->storedBlocks = true;
    } else if (method == MethodDeflated) {
        if (z->deflaterLevel != level) {
            if (z->deflaterLevel >= 0)
                deflateEnd(&z->deflater);
            z->deflater = z_stream{};
            z->deflaterLevel = -1;
            const int r = deflateInit2(&z->deflater, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
            if (r != Z_OK)
                return fail(z, r);
            z->deflaterLevel = level;
        } else if (const int r = deflateReset(&z->deflater); r != Z_OK) {
            return fail(z, r);
        }
        e->stream = &z->deflater;
    }
    // The name is the entry's only once the rest is set up: a failure
    // before leaves it free for a retry (the archive's close still tells
    // the failure).
    try {
        e->ticket = std::make_shared<KVTZipTicket<zipArchive>>();
        z->names.reserve(z->names.size() + 1);
        const std::uint64_t place = z->nameBlocks.append(normalized, normalizedLength);
        // Cannot throw: the room was made above.
        z->names.insert(nameHash, (place + 1) << 16 | normalizedLength);
    } catch (const std::bad_alloc&) {
        return fail(z, ZipInternalError);
    }
    e->ticket->handle = z;
    z->entry = std::move(e);
    return ZipOk;
}

} // namespace

int zipOpenEntry(zipArchive* z, const KVTString& name, const zipFileInformation* information,
                 const void* localExtra, std::uint16_t localExtraLength, const void* centralExtra,
                 std::uint16_t centralExtraLength, const KVTString& comment, int method, int level,
                 const KVTString& password) {
    return openEntry(z, name, information, localExtra, localExtraLength, centralExtra, centralExtraLength, comment,
                     method, level, password, nullptr);
}

int zipOpenEntryCopied(zipArchive* z, const KVTString& name, const zipCopiedData& data) {
    return openEntry(z, name, nullptr, nullptr, 0, nullptr, 0, KVTString(), data.method, 0, KVTString(), &data);
}

std::shared_ptr<KVTZipTicket<zipArchive>> zipOpenEntryTicket(zipArchive* z) {
    if (z == nullptr || !z->entry)
        return nullptr;
    return z->entry->ticket;
}

namespace {

// The open entry that bytes may be written to: null without a handle, an
// open entry, or bytes where a length is given.
Entry* writableEntry(zipArchive* z, const void* bytes, std::size_t length) noexcept {
    if (z == nullptr || !z->entry || (length > 0 && bytes == nullptr))
        return nullptr;
    return z->entry.get();
}

} // namespace

int zipWriteEntry(zipArchive* z, const void* bytes, std::size_t length) {
    Entry* e = writableEntry(z, bytes, length);
    if (e == nullptr)
        return ZipBadParameter;
    // A failed entry stays failed: its close reports the error too.
    auto failEntry = [z, e](int code) {
        if (e->error == ZipOk)
            e->error = code;
        return fail(z, code);
    };
    if (e->error != ZipOk)
        return e->error;
    const std::uint8_t* in = static_cast<const std::uint8_t*>(bytes);
    if (e->copied != nullptr) {
        // Counted here, checked against the record at the close.
        e->uncompressed += length;
        if (e->uncompressed > e->copied->compressedSize)
            return failEntry(ZipIOError); // more than the record says it stores
        if (const int r = appendOutput(z, e, in, length); r != ZipOk)
            return failEntry(r);
        return ZipOk;
    }
    e->crc = updateCrc32(e->crc, in, length);
    e->uncompressed += length;
    if (e->uncompressed >= NoZip64)
        return failEntry(ZipIOError); // no zip64
    if (e->method == MethodStored) {
        if (const int r = appendOutput(z, e, in, length); r != ZipOk)
            return failEntry(r);
        return ZipOk;
    }
    if (e->storedBlocks) {
        // A block goes out once more follows it, so the last is marked so;
        // whole blocks with more behind them go out from the caller's bytes.
        while (length > 0) {
            if (z->block.size() == StoredBlockBytes)
                if (const int r = emitHeldBlock(z, e, false); r != ZipOk)
                    return failEntry(r);
            if (z->block.empty() && length > StoredBlockBytes) {
                if (const int r = emitStoredBlock(z, e, in, StoredBlockBytes, false); r != ZipOk)
                    return failEntry(r);
                in += StoredBlockBytes;
                length -= StoredBlockBytes;
                continue;
            }
            const std::size_t n = std::min(length, StoredBlockBytes - z->block.size());
            z->block.insert(z->block.end(), in, in + n);
            in += n;
            length -= n;
        }
        return ZipOk;
    }
    while (length > 0) {
        if (e->waiting == ChunkBytes)
            if (const int r = flushOutput(z, e); r != ZipOk)
                return failEntry(r);
        const uInt offered = static_cast<uInt>(std::min<std::size_t>(length, 1u << 30));
        e->stream->next_in = const_cast<Bytef*>(in);
        e->stream->avail_in = offered;
        e->stream->next_out = e->output + e->waiting;
        e->stream->avail_out = static_cast<uInt>(ChunkBytes - e->waiting);
        const uInt outBefore = e->stream->avail_out;
        const int r = deflate(e->stream, Z_NO_FLUSH);
        if (r != Z_OK && r != Z_BUF_ERROR)
            return failEntry(r);
        e->waiting += outBefore - e->stream->avail_out;
        const std::size_t used = offered - e->stream->avail_in;
        in += used;
        length -= used;
    }
    return ZipOk;
}

int zipWriteLastOfEntry(zipArchive* z, const void* bytes, std::size_t length) {
    const KVTBytePiece whole{bytes, length};
    return zipWriteLastPiecesOfEntry(z, &whole, 1);
}

int zipWriteLastPiecesOfEntry(zipArchive* z, const KVTBytePiece* pieces, std::size_t count) {
    std::size_t length = 0;
    bool valid = pieces != nullptr || count == 0;
    for (std::size_t i = 0; valid && i < count; ++i) {
        valid = (pieces[i].length == 0 || pieces[i].bytes != nullptr) && pieces[i].length <= SIZE_MAX - length;
        if (valid)
            length += pieces[i].length;
    }
    Entry* e = valid ? writableEntry(z, nullptr, 0) : nullptr;
    if (e == nullptr) {
        // The call closes its entry whatever it answers: one refused closes
        // it failed, never as a good shortened entry.
        if (z == nullptr || !z->entry)
            return ZipBadParameter;
        if (z->entry->error == ZipOk)
            z->entry->error = ZipBadParameter;
        zipCloseEntry(z);
        return ZipBadParameter;
    }
    // Stored blocks with nothing held: every block, the last marked so, goes
    // out from the caller's bytes, behind a header that has its sizes.
    if (e->storedBlocks && !e->encrypted && e->error == ZipOk && z->block.empty() &&
        e->uncompressed + length < NoZip64) {
        for (std::size_t i = 0; i < count; ++i)
            e->crc = updateCrc32(e->crc, static_cast<const std::uint8_t*>(pieces[i].bytes), pieces[i].length);
        e->uncompressed += length;
        const std::size_t blocks = length == 0 ? 1 : (length + StoredBlockBytes - 1) / StoredBlockBytes;
        if (!e->header.empty()) {
            putCrcAndSizes(e->header.data() + 14, e->crc,
                           static_cast<std::uint32_t>(e->compressed + e->waiting + blocks * StoredBlockHeaderBytes +
                                                      length),
                           static_cast<std::uint32_t>(e->uncompressed));
            e->headerSized = true;
        }
        // Blocks are cut from the whole as from one run of bytes, wherever
        // the pieces part.
        std::size_t piece = 0, at = 0;
        for (std::size_t block = 0; block < blocks; ++block) {
            std::size_t n = std::min(length, StoredBlockBytes);
            length -= n;
            int r = emitStoredBlockHeader(z, e, n, block + 1 == blocks);
            while (r == ZipOk && n > 0) {
                while (at == pieces[piece].length) {
                    ++piece;
                    at = 0;
                }
                const std::size_t part = std::min(n, pieces[piece].length - at);
                r = putStored(z, e, static_cast<const std::uint8_t*>(pieces[piece].bytes) + at, part);
                at += part;
                n -= part;
            }
            if (r != ZipOk) {
                if (e->error == ZipOk)
                    e->error = r;
                break;
            }
        }
        e->lastBlockSent = true;
        return zipCloseEntry(z);
    }
    int r = ZipOk;
    for (std::size_t i = 0; r == ZipOk && i < count; ++i)
        if (pieces[i].length != 0)
            r = zipWriteEntry(z, pieces[i].bytes, pieces[i].length);
    if (length == 0)
        r = zipWriteEntry(z, nullptr, 0);
    const int closed = zipCloseEntry(z);
    return r != ZipOk ? r : closed;
}

int zipCloseEntry(zipArchive* z) {
    if (z == nullptr || !z->entry)
        return ZipBadParameter;
    std::unique_ptr<Entry> e = std::move(z->entry);
    int result = e->error;
    if (e->copied != nullptr) {
        // Short of what the record stores, the entry would read as damaged.
        if (result == ZipOk && e->uncompressed != e->copied->compressedSize)
            result = ZipIOError;
        e->crc = e->copied->crc;
        e->uncompressed = e->copied->uncompressedSize;
    }
    if (e->storedBlocks && result == ZipOk && !e->lastBlockSent) {
        // Its sizes are known before the last block: a header still held
        // goes out with them.
        if (!e->header.empty()) {
            putCrcAndSizes(e->header.data() + 14, e->crc,
                           static_cast<std::uint32_t>(e->compressed + e->waiting + StoredBlockHeaderBytes +
                                                      z->block.size()),
                           static_cast<std::uint32_t>(e->uncompressed));
            e->headerSized = true;
        }
        result = emitHeldBlock(z, e.get(), true);
    }
    if (e->stream && result == ZipOk) {
        for (;;) {
            if (e->waiting == ChunkBytes && (result = flushOutput(z, e.get())) != ZipOk)
                break;
            e->stream->next_in = nullptr;
            e->stream->avail_in = 0;
            e->stream->next_out = e->output + e->waiting;
            e->stream->avail_out = static_cast<uInt>(ChunkBytes - e->waiting);
            const uInt outBefore = e->stream->avail_out;
            const int r = deflate(e->stream, Z_FINISH);
            e->waiting += outBefore - e->stream->avail_out;
            if (r == Z_STREAM_END)
                break;
            if (r != Z_OK && r != Z_BUF_ERROR) {
                result = r;
                break;
            }
        }
    }
    // Still unwritten, the local header takes the final sizes now.
    if (!e->header.empty()) {
        putCrcAndSizes(e->header.data() + 14, e->crc, static_cast<std::uint32_t>(e->compressed + e->waiting),
                       static_cast<std::uint32_t>(e->uncompressed));
        e->headerSized = true;
    }
    const bool patched = e->headerSized;
    if (result == ZipOk)
        result = flushOutput(z, e.get());
    if (result == ZipOk && e->compressed >= NoZip64)
        result = ZipIOError;
    const std::uint32_t compressed = static_cast<std::uint32_t>(e->compressed);
    const std::uint32_t uncompressed = static_cast<std::uint32_t>(e->uncompressed);
    if (result == ZipOk && (e->flags & FlagDataDescriptor) != 0) {
        std::uint8_t d[DescriptorBytes];
        std::uint8_t* p = d;
        if ((e->flags & FlagEncrypted) != 0)
            p = put32(p, DescriptorSignature);
        p = putCrcAndSizes(p, e->crc, compressed, uncompressed);
        result = put(z, d, static_cast<std::size_t>(p - d));
    }
    putCrcAndSizes(e->central.data() + 16, e->crc, compressed, uncompressed);
    if (result == ZipOk) {
        try {
            z->central.append(e->central.data(), e->central.size());
        } catch (const std::bad_alloc&) {
            result = ZipInternalError;
        }
    }
    if (result == ZipOk && !patched) {
        // Patch the local header in place, so no entry data is buffered.
        std::uint8_t patch[12];
        putCrcAndSizes(patch, e->crc, compressed, uncompressed);
        try {
            const long back = z->target->seek(KVTSeekSet, static_cast<long>(e->localHeader + 14));
            if (z->target->write(patch, sizeof patch) != sizeof patch)
                result = ZipIOError;
            z->target->seek(KVTSeekSet, back);
        } catch (const KVTException&) {
            result = ZipIOError;
        }
    }
    ++z->entries;
    e->clear();
    z->spare = std::move(e);
    return result == ZipOk ? ZipOk : fail(z, result);
}

int zipCloseArchive(zipArchive* z, const KVTString* comment) {
    if (z == nullptr)
        return ZipBadParameter;
    std::unique_ptr<zipArchive> owned(z);
    if (z->entry)
        zipCloseEntry(z);
    std::uint64_t start = 0;
    if (z->error == ZipOk && !position(z, &start))
        fail(z, ZipIOError);
    // The end record holds both in 32 bits (no zip64): cut, they would
    // point into the entries.
    if (z->error == ZipOk && (start >= NoZip64 || z->central.size() >= NoZip64))
        fail(z, ZipIOError);
    if (z->error == ZipOk &&
        !z->central.putEach([z](const std::uint8_t* bytes, std::size_t n) { return put(z, bytes, n) == ZipOk; }))
        fail(z, ZipIOError);
    if (z->error == ZipOk) {
        char commentText[TextBytes] = {};
        std::size_t commentLength = 0;
        try {
            if (comment != nullptr)
                commentLength = utf8(*comment, commentText, sizeof commentText, "KVTCore::zipCloseArchive");
        } catch (const KVTException&) {
            fail(z, ZipBadParameter);
        }
        std::uint8_t r[EndRecordBytes];
        std::uint8_t* p = r;
        p = put32(p, EndRecordSignature);
        p = put16(p, 0);
        p = put16(p, 0);
        p = put16(p, static_cast<std::uint16_t>(z->entries));
        p = put16(p, static_cast<std::uint16_t>(z->entries));
        p = put32(p, static_cast<std::uint32_t>(z->central.size()));
        p = put32(p, static_cast<std::uint32_t>(start));
        put16(p, static_cast<std::uint16_t>(commentLength));
        if (z->error == ZipOk && (put(z, r, sizeof r) != ZipOk || put(z, commentText, commentLength) != ZipOk))
            fail(z, ZipIOError);
    }
    // Buffered bytes reach the disk only here: a full disk shows now.
    try {
        z->target->flush();
        z->target->close();
    } catch (const KVTException&) {
        fail(z, ZipIOError);
    }
    return z->error;
}

} // namespace KVTCore
