#define KVT_SOURCE_UNIT L"kvtcore/zip/unzip"

#include "kvtcore/zip/unzip.h"

#include "kvtcore/Exception.h"
#include "kvtcore/File.h"
#include "kvtcore/Pointer.h"
#include "kvtcore/Stream.h"
#include "kvtcore/String.h"
#include "kvtcore/zip/FailedEntry.h"
#include "kvtcore/zip/OwnedBufferList.h"
#include "kvtcore/zip/ZipCrypt.h"
#include "kvtcore/zip/zip.h"
#include "kvtcore/posix/FileSystem.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <limits>
#include <new>
#include <optional>
#include <string_view>
#include <vector>

namespace KVTCore {

using namespace KVTZipFormat;

namespace {

constexpr std::size_t WindowBytes = 16384;
// Compressed data is read in blocks of up to this size (the block of a small
// entry is only as large as the entry). Every read is a system call and
// every inflate call ends by copying zlib's 32 KB window, so 16 KB blocks
// cost about a tenth of the throughput.
constexpr std::size_t InputBytes = 262144;
// Most archives end in their end record: the search reads this much first.
constexpr std::size_t EndSearchFirst = 4096;
constexpr std::size_t Zip64LocatorBytes = 20;
constexpr std::size_t Zip64EndBytes = 56;
// A size or offset of all ones says its true value is in a zip64 field.
constexpr std::uint32_t InZip64Field = 0xFFFFFFFFu;
// A plain entry of up to this many compressed bytes is read with its local
// header, in one read; headers and names that fit are read into a buffer on
// the stack.
constexpr std::size_t ReadAheadBytes = 4096;
constexpr std::size_t HeaderStackBytes = 8192;
// A walk of records over the file rather than the directory in memory
// (whether the archive is cut short, which header a found end record's
// directory names first) reads windows of this size.
constexpr std::size_t WalkWindowBytes = 65536;

// Reads as much of [position, position + bytes) as the source holds. When
// the caller knows the source stands at position already (*at), the seek is
// spared; *at is kept up to date, -1 once unknown.
std::size_t readFrom(KVTInputStream* source, std::uint64_t position, void* out, std::size_t bytes,
                     std::int64_t* at = nullptr) {
    if (at == nullptr || *at != static_cast<std::int64_t>(position)) {
        if (at != nullptr)
            *at = -1;
        source->seek(KVTSeekSet, static_cast<long>(position));
    }
    if (at != nullptr)
        *at = -1; // unknown should the read throw
    std::size_t done = 0;
    while (done < bytes) {
        const std::size_t got = source->read(static_cast<std::uint8_t*>(out) + done, bytes - done);
        if (got == 0 || got > bytes - done)
            break;
        done += got;
    }
    if (at != nullptr)
        *at = static_cast<std::int64_t>(position + done);
    return done;
}

// Small reads that follow one another (a package's many small entries,
// each read whole with its header, in archive order) are served from a
// block read ahead of this size: one system call for dozens of entries.
constexpr std::size_t SourceBlockBytes = 65536;
// How far past the last read's end a read may begin and still go on from it.
constexpr std::int64_t SourceGapBytes = 4096;

// The archive file read by position through one descriptor: no seek calls,
// and no run-time buffer in between but the block that sequential small
// reads share. The descriptor is shared with the caller's index, so opening
// an entry of a large package costs a status query of its path and a read
// or two.
class FileSource final : public KVTInputStream {
public:
    explicit FileSource(std::shared_ptr<KVTZipOpenFile> file) noexcept
        : _file(std::move(file)), _fd(_file->fd()), _size(static_cast<std::int64_t>(_file->size())) {}

    // Off while reads are scattered, each of a few bytes: a block read
    // ahead for each would cost far more than the bytes asked for.
    void readAhead(bool on) noexcept { _readAhead = on; }

    std::size_t available() override {
        return _position >= _size ? 0 : static_cast<std::size_t>(_size - _position);
    }
    std::size_t read(void* buffer, std::size_t bytes) override {
        auto* out = static_cast<std::uint8_t*>(buffer);
        const std::int64_t start = _position;
        std::size_t done = 0;
        // Only a read that goes on from the last one (whose bytes an entry's
        // read may overlap: it takes the next one's first bytes too) is
        // served from the block or reads one ahead. A read going back, as a
        // copy of what was read and checked before, reads the file again;
        // one here and there (an entry looked up by name) reads only what
        // it asks for.
        const bool onward = _lastStart >= 0 && start > _lastStart && start <= _lastEnd + SourceGapBytes;
        // A block serves only the run of onward reads that filled it: after
        // any read not going on from the last (one going back, a jump ahead,
        // the first), an onward read must not get bytes read before the
        // file may have changed.
        if (!onward)
            _blockLength = 0;
        if (onward && _position >= _blockStart && _position < _blockStart + static_cast<std::int64_t>(_blockLength)) {
            const std::size_t offset = static_cast<std::size_t>(_position - _blockStart);
            done = std::min(bytes, _blockLength - offset);
            std::memcpy(out, _block.get() + offset, done);
            _position += static_cast<std::int64_t>(done);
        }
        if (done < bytes && onward && _readAhead && _position < _size && bytes - done < SourceBlockBytes / 2 && _fillBlock()) {
            const std::size_t n = std::min(bytes - done, _blockLength);
            std::memcpy(out + done, _block.get(), n);
            done += n;
            _position += static_cast<std::int64_t>(n);
        }
        if (done < bytes) {
            const std::int64_t count = KVTFileSystem::ReadAt(_fd, out + done, bytes - done, _position);
            if (count < 0)
                KVT_THROW(KVTIOException, L"File read error", "KVTCore::unzLocal_OpenFile");
            done += static_cast<std::size_t>(count);
            _position += count;
        }
        _lastStart = start;
        _lastEnd = _position;
        return done;
    }
    long seek(int origin, long offset) override {
        const std::int64_t base = origin == KVTSeekSet ? 0 : origin == KVTSeekCur ? _position : _size;
        const std::int64_t after = base + static_cast<std::int64_t>(offset);
        if (after < 0 || after > KVTFileDescriptor::MaxFileSize)
            KVT_THROW(KVTIOException, L"Failed to seek", "KVTCore::unzLocal_OpenFile");
        const std::int64_t before = _position;
        _position = after;
        return static_cast<long>(before);
    }

private:
    // Reads the block at the position; false when there is no block to read
    // into (the caller reads directly then).
    bool _fillBlock() {
        if (!_block) {
            _block.reset(new (std::nothrow) std::uint8_t[SourceBlockBytes]);
            if (!_block)
                return false;
        }
        _blockLength = 0;
        const std::size_t wanted = static_cast<std::size_t>(std::min<std::int64_t>(SourceBlockBytes, _size - _position));
        const std::int64_t count = KVTFileSystem::ReadAt(_fd, _block.get(), wanted, _position);
        if (count < 0)
            KVT_THROW(KVTIOException, L"File read error", "KVTCore::unzLocal_OpenFile");
        _blockStart = _position;
        _blockLength = static_cast<std::size_t>(count);
        return true;
    }

    std::shared_ptr<KVTZipOpenFile> _file;
    int _fd;
    std::int64_t _size;
    std::int64_t _position = 0;
    // Where the last read began and ended; -1 before the first.
    std::int64_t _lastStart = -1, _lastEnd = -1;
    bool _readAhead = true;
    std::unique_ptr<std::uint8_t[]> _block;
    std::int64_t _blockStart = 0;
    std::size_t _blockLength = 0;
};

// Compressed blocks up to this size stay with a closed entry's state for
// the next entry; a larger one goes with its entry.
constexpr std::size_t KeptInputBytes = 16384;
// Zero bytes after the compressed data in its block. libdeflate decodes in
// its fast loop only while this much input lies ahead (and some 300 bytes of
// output room): a small entry given its bytes alone, and no more room than
// its size, took its slow loop, some 3,500 instructions for 131 bytes beside
// 2,300. A decoding that used any of these bytes is refused.
constexpr std::size_t InputSlackBytes = 32;
// Output room given to that call beyond the entry's declared size: enough
// for the fast loop, and it bounds what a damaged entry makes before it is
// refused by its record, not by the caller's buffer.
constexpr std::size_t OutputSlackBytes = 1024;

} // namespace

// A run of a source's bytes held from one position: records walked one by
// one cost a read of the source for each window, not for each record or
// field. Its room is taken at the first fill, so a walk that needs none
// (a directory found in memory) takes none.
class ZipReadWindow {
public:
    explicit ZipReadWindow(std::size_t capacity) noexcept : _capacity(capacity) {}

    // Copies what it holds of [position, position + bytes) to out; when it
    // does not hold all of it, it first holds the bytes from position up to
    // its capacity or `end`, what read(position, buffer, length) gives (the
    // count it got). Nothing from `end` on is read. A request larger than
    // the window, or made when there is no room for one, is read directly.
    // The count copied.
    template <class Read>
    std::size_t copy(std::uint64_t position, void* out, std::size_t bytes, std::uint64_t end, Read read) {
        if (position >= end)
            return 0;
        // What lies past `end` is none of the caller's, read directly or not.
        bytes = static_cast<std::size_t>(std::min<std::uint64_t>(bytes, end - position));
        if (bytes > _capacity)
            return read(position, out, bytes);
        if (heldFrom(position) < bytes) {
            if (!_bytes) {
                _bytes.reset(new (std::nothrow) std::uint8_t[_capacity]);
                if (!_bytes)
                    return read(position, out, bytes);
            }
            _length = 0; // nothing held should the read throw
            _start = position;
            const std::uint64_t left = end - position;
            _length = read(position, _bytes.get(), static_cast<std::size_t>(std::min<std::uint64_t>(_capacity, left)));
        }
        const std::size_t n = std::min(bytes, heldFrom(position));
        if (n > 0)
            std::memcpy(out, _bytes.get() + (position - _start), n);
        return n;
    }

private:
    std::size_t heldFrom(std::uint64_t position) const noexcept {
        return position < _start || position - _start >= _length
                   ? 0
                   : static_cast<std::size_t>(_length - (position - _start));
    }

    const std::size_t _capacity;
    std::unique_ptr<std::uint8_t[]> _bytes;
    std::uint64_t _start = 0;
    std::size_t _length = 0;
};

struct unzEntryState {
    ~unzEntryState() {
        if (inflaterMade)
            inflateEnd(&stream);
        if (wholeInflater != nullptr)
            libdeflate_free_decompressor(wholeInflater);
        if (ticket)
            ticket->handle = nullptr;
    }

    // Kept from entry to entry: the ticket (for an entry no stream holds it
    // for), the compressed block while small, the inflater (reset).
    std::shared_ptr<unzEntryTicket> ticket;
    std::unique_ptr<std::uint8_t[]> buffer; // compressed block, InputSlackBytes more
    std::size_t bufferCapacity = 0;         // without the slack
    z_stream stream{};
    bool inflaterMade = false;
    bool inflaterUsed = false; // zlib's, by this entry: reset before the next
    // Inflates an entry asked for whole in one call; made at the first.
    libdeflate_decompressor* wholeInflater = nullptr;
    // This entry's.
    std::size_t inputBytes = 0;
    bool inflating = false;
    bool inflated = false; // some of its data went through an inflater
    bool streamEnded = false;
    bool verified = false;
    bool encrypted = false;
    std::uint16_t method = 0;
    std::uint32_t record = 0;        // its central record's offset, without the bytes before
    int error = ZipOk;               // sticks once set
    std::uint64_t nextCompressed = 0; // absolute, bytes before the archive included
    std::uint32_t compressedLeft = 0;
    std::uint32_t uncompressedLeft = 0;
    std::uint32_t uncompressedSize = 0;
    std::uint32_t crc = 0;
    std::uint32_t expectedCrc = 0;
    KVTZipKeys keys{};

    // Ends this entry and makes the state ready for another; false when it
    // cannot serve again.
    bool clearForReuse() noexcept {
        if (ticket)
            ticket->handle = nullptr;
        if (bufferCapacity > KeptInputBytes) {
            buffer.reset();
            bufferCapacity = 0;
        }
        if (inflaterUsed && inflateReset(&stream) != Z_OK)
            return false;
        inflaterUsed = false;
        stream.next_in = nullptr;
        stream.avail_in = 0;
        stream.next_out = nullptr;
        stream.avail_out = 0;
        inputBytes = 0;
        inflating = inflated = streamEnded = verified = encrypted = false;
        method = 0;
        record = 0;
        error = ZipOk;
        nextCompressed = 0;
        compressedLeft = uncompressedLeft = uncompressedSize = 0;
        crc = expectedCrc = 0;
        std::fill(std::begin(keys), std::end(keys), 0u);
        return true;
    }
};

void unzFreeEntryState(unzEntryState* state) noexcept { delete state; }

namespace {

using OpenEntry = unzEntryState;

} // namespace

struct unzArchive {
    KVTInputStream* source = nullptr;
    bool ownsSource = false;
    std::uint32_t entries = 0;
    std::uint32_t commentLength = 0;
    std::uint64_t before = 0; // bytes before the archive
    std::uint32_t currentNumber = 0;
    std::uint32_t currentOffset = 0; // central record offset, without the bytes before
    bool currentValid = false;
    std::uint64_t endRecord = 0;
    std::uint32_t centralSize = 0;
    std::uint32_t centralOffset = 0;
    // The central directory in memory (the layout's copy), null until it is
    // read: records and names come from here.
    const std::uint8_t* central = nullptr;
    tKVTOwnedBufferList::Directory centralHeld;
    unzEntryInformation info;
    // The entries' layout (local header offsets), the caller's index or the
    // handle's own when the caller keeps none.
    tKVTOwnedBufferList* layout = nullptr;
    std::unique_ptr<tKVTOwnedBufferList> ownLayout;
    // The current name, terminated; nameFits is clear when there was no
    // room for it: such an entry is never matched by name.
    std::string name;
    bool nameFits = false;
    // Declared before the open entry, which may go back to it.
    std::shared_ptr<unzEntryShelf> shelf;
    std::unique_ptr<OpenEntry> open;
    tKVTOwnedBufferList* index = nullptr;
    bool indexComplete = false;
    // Read-ahead over the records, so that walking the central directory does
    // not cost a source read per field.
    ZipReadWindow window{WindowBytes};
    // Where a source of the layer's own stands, so that sequential reads
    // spare their seeks; -1 when unknown. A caller's stream may be moved
    // by the caller at any time and is always sought.
    std::int64_t sourceAt = -1;
    // The identity of the file read, when the layer opened it itself.
    bool fromFile = false;
    std::uint64_t file[5] = {};
};

namespace {

std::size_t readSource(unzArchive* a, std::uint64_t position, void* out, std::size_t bytes) {
    return readFrom(a->source, position, out, bytes, a->ownsSource ? &a->sourceAt : nullptr);
}

// The state for an entry to open: the one its layout's shelf kept, else a
// new one.
std::unique_ptr<OpenEntry> takeEntry(unzArchive* a) noexcept {
    if (!a->shelf && a->layout != nullptr)
        a->shelf = a->layout->entryShelf();
    if (a->shelf)
        if (OpenEntry* kept = a->shelf->take())
            return std::unique_ptr<OpenEntry>(kept);
    return std::unique_ptr<OpenEntry>(new (std::nothrow) OpenEntry);
}

// Ends the open entry (if any); its state waits on the shelf for the next.
void closeOpen(unzArchive* a) noexcept {
    std::unique_ptr<OpenEntry> e = std::move(a->open);
    if (e && a->shelf && e->clearForReuse())
        e.reset(a->shelf->keep(e.release()));
}

// The bytes [position, position + bytes) of the central directory in
// memory, or null when they are not all there.
const std::uint8_t* inCentral(const unzArchive* a, std::uint64_t position, std::size_t bytes) noexcept {
    const std::uint64_t start = a->before + a->centralOffset;
    if (a->central == nullptr || position < start || position - start + bytes > a->centralSize)
        return nullptr;
    return a->central + (position - start);
}

// Reads exactly bytes at an absolute position: from the central directory
// in memory, else through the window.
bool readRecord(unzArchive* a, std::uint64_t position, void* out, std::size_t bytes) {
    if (const std::uint8_t* held = inCentral(a, position, bytes)) {
        if (bytes > 0)
            std::memcpy(out, held, bytes);
        return true;
    }
    const auto read = [a](std::uint64_t p, void* to, std::size_t n) { return readSource(a, p, to, n); };
    // No end known: the source gives as many as it holds.
    return a->window.copy(position, out, bytes, std::numeric_limits<std::uint64_t>::max(), read) == bytes;
}

char upper(char c) noexcept { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Equal once ASCII letters are folded.
bool sameFolded(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (upper(a[i]) != upper(b[i]))
            return false;
    return true;
}

void splitDosDate(unzEntryInformation& info) noexcept {
    const std::uint32_t date = info.dosDate >> 16;
    const std::uint32_t time = info.dosDate & 0xFFFFu;
    info.time.second = 2 * (time & 0x1Fu);
    info.time.minute = (time >> 5) & 0x3Fu;
    info.time.hour = (time >> 11) & 0x1Fu;
    info.time.day = date & 0x1Fu;
    const std::uint32_t month = (date >> 5) & 0x0Fu;
    info.time.month = month == 0 ? 0 : month - 1;
    info.time.year = 1980 + ((date >> 9) & 0x7Fu);
}

// Reads the current entry's central record into the handle.
int readCurrent(unzArchive* a) {
    a->currentValid = false;
    a->nameFits = false;
    a->name.clear();
    std::uint8_t r[CentralHeaderBytes];
    const std::uint64_t at = a->before + a->currentOffset;
    if (!readRecord(a, at, r, sizeof r))
        return ZipIOError;
    const CentralRecord c(r);
    if (c.signature() != CentralHeaderSignature)
        return ZipBadArchive;
    unzEntryInformation& i = a->info;
    i.versionMadeBy = c.versionMadeBy();
    i.versionNeeded = c.versionNeeded();
    i.flags = c.flags();
    i.method = c.method();
    i.dosDate = c.dosDate();
    i.crc = c.crc();
    i.compressedSize = c.compressedSize();
    i.uncompressedSize = c.uncompressedSize();
    i.nameLength = c.nameLength();
    i.extraLength = c.extraLength();
    i.commentLength = c.commentLength();
    i.diskStart = c.diskStart();
    i.internalAttributes = c.internalAttributes();
    i.externalAttributes = c.externalAttributes();
    i.localHeaderOffset = c.localHeaderOffset();
    splitDosDate(i);
    try {
        a->name.resize(i.nameLength); // the room stays for the next name
        if (!readRecord(a, at + CentralHeaderBytes, a->name.data(), i.nameLength))
            return ZipIOError;
        a->nameFits = true;
    } catch (const std::bad_alloc&) {
        a->name.clear();
    }
    a->currentValid = true;
    return ZipOk;
}

int goTo(unzArchive* a, std::uint32_t number, std::uint32_t offset) {
    a->currentNumber = number;
    a->currentOffset = offset;
    return readCurrent(a);
}

// The current name, normalized, into out; false when it was not read.
bool normalizedCurrent(const unzArchive* a, unzNormalizedName& out, std::string_view* name) {
    if (!a->nameFits)
        return false;
    *name = out.assign(a->name.data(), a->name.size());
    return true;
}

// The central directory as stored, in one read (the end record lies past
// it, so the source holds every byte asked for).
int readCentral(unzArchive* a, tKVTOwnedBufferList::Directory& out) {
    std::shared_ptr<std::uint8_t[]> bytes;
    try {
        // Filled by the read: no zeros first.
        bytes = std::make_shared_for_overwrite<std::uint8_t[]>(std::max<std::size_t>(a->centralSize, 1));
    } catch (const std::bad_alloc&) {
        return ZipInternalError;
    }
    if (a->centralSize > 0 && readSource(a, a->before + a->centralOffset, bytes.get(), a->centralSize) != a->centralSize)
        return ZipIOError;
    out = std::move(bytes);
    return ZipOk;
}

void holdCentral(unzArchive* a, const tKVTOwnedBufferList::Directory& directory) noexcept {
    a->centralHeld = directory;
    a->central = directory.get();
}

// The entry an archive was refused for, on this thread: its stored name.
thread_local std::string refusedName;
// Why the last open on this thread found no archive: ZipIOError for one cut
// short, else ZipOk.
thread_local int openFailure = ZipOk;

// Where a file's own archive begins: at its start, or after a package header.
constexpr std::uint64_t ArchiveStarts[] = {0, KVTPackageHeaderBytes};

// Whether the archive in source is cut short: walked record by record from
// its first local header (right at the start or after a package header),
// by the sizes its headers give, it ends inside a record or before its end
// record. False where the walk cannot tell (a size left to a descriptor,
// bytes that are no record, an end record there after all).
bool cutShort(KVTInputStream* source) {
    source->seek(KVTSeekSet, 0);
    const std::uint64_t size = source->available();
    // Records are read through a window: a read of the source for each of
    // a long run of small records would cost far more than their bytes.
    ZipReadWindow window(WalkWindowBytes);
    const auto fromSource = [source](std::uint64_t p, void* to, std::size_t n) { return readFrom(source, p, to, n); };
    const auto fetch = [&](std::uint64_t position, std::uint8_t* out, std::size_t bytes) {
        return window.copy(position, out, bytes, size, fromSource);
    };
    std::uint8_t r[CentralHeaderBytes];
    std::uint64_t at = 0;
    for (const std::uint64_t start : ArchiveStarts) {
        const std::size_t read = fetch(start, r, 4);
        if (read == 4 && get32(r) == LocalHeaderSignature) {
            at = start;
            break;
        }
        // The source ends inside the first signature.
        bool prefix = read != 0 && read < 4 && start + read == size;
        for (std::size_t i = 0; prefix && i < read; ++i)
            prefix = r[i] == ((LocalHeaderSignature >> (8 * i)) & 0xFFu);
        if (prefix)
            return true;
        if (start == ArchiveStarts[1])
            return false;
    }
    for (;;) {
        if (at >= size)
            return true; // ends between records, before its end record
        if (fetch(at, r, 4) != 4)
            return true;
        const std::uint32_t signature = get32(r);
        if (signature == LocalHeaderSignature) {
            if (fetch(at, r, LocalHeaderBytes) != LocalHeaderBytes)
                return true;
            const std::uint16_t flags = get16(r + 6);
            const std::uint32_t compressed = get32(r + 18);
            if ((flags & FlagDataDescriptor) != 0 && compressed == 0)
                return false;
            at += LocalHeaderBytes + get16(r + 26) + get16(r + 28) + std::uint64_t{compressed};
            if ((flags & FlagDataDescriptor) != 0 && at + 4 <= size) {
                if (fetch(at, r, 4) != 4)
                    return true;
                at += get32(r) == DescriptorSignature ? DescriptorBytes : DescriptorBytes - 4;
            }
        } else if (signature == CentralHeaderSignature) {
            if (fetch(at, r, CentralHeaderBytes) != CentralHeaderBytes)
                return true;
            at += centralRecordBytes(r);
        } else if (signature == EndRecordSignature) {
            if (fetch(at, r, EndRecordBytes) != EndRecordBytes)
                return true;
            return at + EndRecordBytes + get16(r + 20) > size;
        } else {
            return false;
        }
    }
}

// Names the last entry in the directory whose local header lies at
// `header` as refused: the one whose data runs on, or of two that share the
// header, the later.
void nameRefused(unzArchive* a, std::uint64_t header) {
    for (int r = goTo(a, 0, a->centralOffset); r == ZipOk; r = unzNextEntry(a))
        if (a->info.localHeaderOffset == header) {
            refusedName.clear(); // a name not read leaves the failure naming none
            if (a->nameFits)
                refusedName.assign(a->name);
        }
}

// Hands the records from the first to visit, where they lie in the
// directory in memory as far as each is all there, then each read on its
// own (a record whose name runs past the directory, or bytes that are no
// record, which end the walk), up to `limit` records or the directory's
// end. Returns the records handed out; *stopped tells that visit ended the
// walk by returning false.
template <class Visit>
std::uint32_t walkRecords(unzArchive* a, std::uint32_t limit, Visit&& visit, bool* stopped) {
    *stopped = false;
    std::uint32_t number = 0;
    std::uint32_t offset = a->centralOffset;
    const std::uint64_t directoryEnd = std::uint64_t{a->centralOffset} + a->centralSize;
    // No record follows one the directory's end leaves no room after, nor
    // one whose end an offset's 32 bits cannot name: read from a wrapped
    // offset, it would lie before the directory. So every record taken
    // begins 46 bytes or more after the last, inside the directory, and
    // the records number no more than its bytes hold.
    const std::uint64_t walkEnd =
        std::min<std::uint64_t>(directoryEnd, std::uint64_t{std::numeric_limits<std::uint32_t>::max()} + CentralHeaderBytes);
    bool walked = a->centralSize < CentralHeaderBytes || limit == 0;
    const auto advance = [&](std::uint64_t bytes) {
        const std::uint64_t next = offset + bytes;
        ++number;
        walked = next + CentralHeaderBytes > walkEnd || number >= limit;
        offset = static_cast<std::uint32_t>(next);
    };
    unzDirectoryRecord record;
    while (!walked) {
        const std::uint8_t* r = inCentral(a, a->before + offset, CentralHeaderBytes);
        if (r == nullptr)
            break;
        const CentralRecord c(r);
        if (c.signature() != CentralHeaderSignature)
            break;
        const std::uint16_t nameLength = c.nameLength();
        if (inCentral(a, a->before + offset + CentralHeaderBytes, nameLength) == nullptr)
            break;
        record = {number, offset, c.flags(), c.method(), c.compressedSize(), c.uncompressedSize(),
                  c.localHeaderOffset(), c.name(), nameLength, true};
        if (!visit(record)) {
            *stopped = true;
            return number;
        }
        advance(c.bytes());
    }
    while (!walked && goTo(a, number, offset) == ZipOk) {
        const unzEntryInformation& info = a->info;
        record = {number, offset, info.flags, info.method, info.compressedSize, info.uncompressedSize,
                  info.localHeaderOffset, a->nameFits ? a->name.data() : nullptr, info.nameLength, false};
        if (!visit(record)) {
            *stopped = true;
            return number;
        }
        advance(centralRecordBytes(info.nameLength, info.extraLength, info.commentLength));
    }
    return number;
}

// Builds the layout (and the name index, when it is the caller's), unless
// it was built from this very central directory before. An archive whose
// entries overlap, or run into the central directory, is refused: two
// records sharing one local header would deliver one entry's bytes under
// two names. So is one whose end record counts other entries than the
// directory holds: entries would be lost, or hidden from every listing.
// The records are walked to the directory's end, so an archive of more
// entries than the count's 16 bits hold reads whole.
int buildIndex(unzArchive* a) {
    tKVTOwnedBufferList* index = a->layout;
    tKVTOwnedBufferList::Origin origin{a->endRecord, a->centralOffset, a->centralSize, a->entries, false};
    origin.fromFile = a->fromFile;
    std::copy(std::begin(a->file), std::end(a->file), std::begin(origin.file));
    tKVTOwnedBufferList::Directory directory;
    if (const int r = readCentral(a, directory); r != ZipOk)
        return r;
    if (index->built()) {
        const auto& o = index->origin();
        if (o.endRecord == origin.endRecord && o.centralOffset == origin.centralOffset &&
            o.centralSize == origin.centralSize && countTells(static_cast<std::uint16_t>(a->entries), o.entries) &&
            index->central() && std::memcmp(index->central().get(), directory.get(), a->centralSize) == 0) {
            if (a->fromFile)
                index->rememberFile(a->file);
            a->entries = o.entries;
            a->indexComplete = o.complete;
            holdCentral(a, index->central());
            return ZipOk;
        }
        index->clear(); // another archive: build afresh
    }
    holdCentral(a, directory);
    index->adoptCentral(std::move(directory));
    // Every record takes at least 46 bytes of the directory, whatever the end
    // record announces: the walk reads no more records than the directory's
    // bytes hold. Where those bytes cannot hold 65,536 records more than the
    // end record counts, the count is the only one that tells them, and the
    // tables take room for it alone (other counts are refused); else room
    // for every record the bytes can hold, so that the walk of an archive of
    // more entries than the count's 16 bits hold grows nothing either.
    const std::size_t slots = a->centralSize / CentralHeaderBytes;
    const std::size_t counted =
        slots < std::size_t{a->entries} + 65536 ? std::min<std::size_t>(a->entries, slots) : slots;
    // The names take what the records leave of the directory at most.
    const std::size_t nameBytes = a->index != nullptr ? a->centralSize - counted * CentralHeaderBytes : 0;
    if (!index->reserve(counted, nameBytes))
        return ZipInternalError;
    bool complete = true, zip64 = false;
    // The entries' extents (the header with the central name, which the
    // local one must equal, and the data; the local extra field is checked
    // when the entry opens) are checked as they come while their headers
    // ascend, as writers lay them out; entries out of that order are
    // checked in a second walk, sorted.
    bool ascending = true;
    std::uint64_t lastStart = 0, lastEnd = 0;
    std::optional<std::uint64_t> overlapping;
    const auto extentOf = [](const unzDirectoryRecord& r) {
        return std::uint64_t{r.localHeaderOffset} + LocalHeaderBytes + r.nameLength + r.compressedSize;
    };
    unzNormalizedName key;
    // One record into the layout and the index; its stored name is null when
    // there was no room to read it.
    const auto take = [&](const unzDirectoryRecord& r) {
        zip64 = zip64 || r.compressedSize == InZip64Field || r.localHeaderOffset == InZip64Field;
        if (ascending && r.number > 0 && r.localHeaderOffset < lastStart)
            ascending = false;
        if (ascending) {
            if (r.number > 0 && lastEnd > r.localHeaderOffset && !overlapping)
                overlapping = lastStart;
            lastStart = r.localHeaderOffset;
            lastEnd = extentOf(r);
        }
        if (!index->addLocalHeader(r.localHeaderOffset))
            return false;
        if ((r.flags & FlagEncrypted) != 0)
            index->markEncrypted();
        if (a->index == nullptr)
            return true; // the handle's own layout: names are found by scanning
        if (r.name == nullptr) {
            complete = false; // such a name is never matched
            return true;
        }
        // A name normalised by dropping its leading separators alone is
        // indexed where it lies in the directory; only one with a '/' in
        // it needs a copy.
        const std::size_t lead = unzNameLeadLength(r.name, r.nameLength);
        const std::string_view kept(r.name + lead, r.nameLength - lead);
        if (r.inDirectory && kept.find('/') == std::string_view::npos)
            return index->addInDirectory(kept, r.number, r.offset);
        return index->add(key.assign(r.name, r.nameLength), r.number, r.offset);
    };
    bool stopped = false;
    const std::uint32_t read = walkRecords(a, ~std::uint32_t{0}, take, &stopped);
    if (stopped)
        return ZipInternalError;
    if (zip64) {
        index->clear();
        return ZipZip64;
    }
    if (!countTells(static_cast<std::uint16_t>(a->entries), read)) {
        index->clear();
        return ZipBadArchive;
    }
    a->entries = read;
    if (ascending && !overlapping && read > 0 && lastEnd > a->centralOffset)
        overlapping = lastStart;
    if (!ascending) {
        struct Extent {
            std::uint64_t start, end;
        };
        std::vector<Extent> extents;
        try {
            extents.reserve(read);
        } catch (const std::bad_alloc&) {
            index->clear();
            return ZipInternalError;
        }
        // Room for every record was taken: no push fails.
        const auto extent = [&](const unzDirectoryRecord& r) {
            extents.push_back({r.localHeaderOffset, extentOf(r)});
            return true;
        };
        const std::uint32_t again = walkRecords(a, read, extent, &stopped);
        if (again != read) {
            index->clear();
            return ZipIOError;
        }
        const auto earlier = [](const Extent& x, const Extent& y) { return x.start < y.start; };
        std::sort(extents.begin(), extents.end(), earlier);
        // The sorted walk names the lowest, whatever the first walk found.
        std::size_t i = 0;
        for (; i < extents.size(); ++i) {
            const std::uint64_t limit = i + 1 < extents.size() ? extents[i + 1].start : a->centralOffset;
            if (extents[i].end > limit)
                break;
        }
        if (i < extents.size())
            overlapping = extents[i].start;
        else
            overlapping.reset();
    }
    if (overlapping) {
        nameRefused(a, *overlapping);
        index->clear();
        return ZipBadArchive;
    }
    auto o = origin;
    o.entries = read;
    o.complete = complete;
    index->finish(o);
    a->indexComplete = o.complete;
    return ZipOk;
}

// A null handle with ZipBadArchive or ZipZip64 in failure for an archive
// that cannot be read as it is; with ZipOk, for no end record or an I/O error.
std::unique_ptr<unzArchive> openOver(KVTInputStream* source, tKVTOwnedBufferList* index, int* failure,
                                     const std::uint64_t* file = nullptr, FileSource* fileSource = nullptr) {
    *failure = ZipOk;
    refusedName.clear();
    openFailure = ZipOk;
    std::unique_ptr<unzArchive> a(new (std::nothrow) unzArchive);
    if (!a)
        return nullptr;
    if (file != nullptr) {
        a->fromFile = true;
        std::copy(file, file + 5, a->file);
    }
    a->source = source;
    // The same file, untouched since its index was built: every extract of
    // a package opens it anew, and finding the end record and reading the
    // whole directory each time would make a package of many entries
    // quadratic to load.
    if (file != nullptr && index != nullptr && index->built() && index->origin().fromFile &&
        std::equal(file, file + 5, std::begin(index->origin().file))) {
        const tKVTOwnedBufferList::Origin& o = index->origin();
        a->entries = o.entries;
        a->endRecord = o.endRecord;
        a->centralSize = o.centralSize;
        a->centralOffset = o.centralOffset;
        a->before = o.endRecord - (std::uint64_t{o.centralOffset} + o.centralSize);
        a->index = a->layout = index;
        holdCentral(a.get(), index->central());
        a->indexComplete = o.complete;
        unzFirstEntry(a.get());
        return a;
    }
    // The search reads a few bytes here and there for each end record it
    // tries: a crafted tail holds thousands.
    if (fileSource != nullptr)
        fileSource->readAhead(false);
    const std::int64_t end = unzFindEndRecord(source);
    if (fileSource != nullptr)
        fileSource->readAhead(true);
    if (end < 0) {
        // The search may have walked the archive already and found it cut.
        if (openFailure == ZipOk && cutShort(source))
            openFailure = ZipIOError;
        return nullptr;
    }
    std::uint8_t r[EndRecordBytes];
    if (!readRecord(a.get(), static_cast<std::uint64_t>(end), r, sizeof r))
        return nullptr;
    const std::uint16_t thisDisk = get16(r + 4);
    const std::uint16_t centralDisk = get16(r + 6);
    const std::uint16_t onDisk = get16(r + 8);
    const std::uint16_t total = get16(r + 10);
    a->centralSize = get32(r + 12);
    a->centralOffset = get32(r + 16);
    a->commentLength = get16(r + 20);
    const std::uint64_t endsAt = std::uint64_t{a->centralOffset} + a->centralSize;
    // A zip64 archive keeps its true counts and offsets elsewhere (its end
    // record may hold all ones); read as a plain one, its records would be
    // misplaced. Its locator lies between the directory and the end record:
    // the same bytes at the end of a directory that begins where the end
    // record's size puts it belong to its last record (a name, an extra
    // field, a comment). Where the end record holds the true size, the
    // zip64 records push the directory back by their own length, and that
    // may land on a record too: a zip64 end record just before the locator
    // says which it is.
    std::uint8_t locator[4];
    if (static_cast<std::uint64_t>(end) >= Zip64LocatorBytes &&
        readRecord(a.get(), static_cast<std::uint64_t>(end) - Zip64LocatorBytes, locator, sizeof locator) &&
        get32(locator) == Zip64LocatorSignature) {
        std::uint8_t first[4];
        std::uint8_t zip64End[4];
        const bool zip64EndBefore =
            static_cast<std::uint64_t>(end) >= Zip64LocatorBytes + Zip64EndBytes &&
            readRecord(a.get(), static_cast<std::uint64_t>(end) - Zip64LocatorBytes - Zip64EndBytes, zip64End,
                       sizeof zip64End) &&
            get32(zip64End) == Zip64EndSignature;
        const bool inDirectory = !zip64EndBefore && a->centralSize >= CentralHeaderBytes &&
                                 a->centralSize <= static_cast<std::uint64_t>(end) &&
                                 readRecord(a.get(), static_cast<std::uint64_t>(end) - a->centralSize, first,
                                            sizeof first) &&
                                 get32(first) == CentralHeaderSignature;
        if (!inDirectory) {
            *failure = ZipZip64;
            return nullptr;
        }
    }
    if (thisDisk != 0 || centralDisk != 0 || onDisk != total || static_cast<std::uint64_t>(end) < endsAt) {
        *failure = ZipBadArchive;
        return nullptr;
    }
    a->entries = total;
    a->endRecord = static_cast<std::uint64_t>(end);
    a->before = a->endRecord - endsAt;
    a->index = index;
    if (index == nullptr) {
        a->ownLayout.reset(new (std::nothrow) tKVTOwnedBufferList);
        if (!a->ownLayout)
            return nullptr;
    }
    a->layout = index != nullptr ? index : a->ownLayout.get();
    if (const int r = buildIndex(a.get()); r != ZipOk) {
        holdCentral(a.get(), nullptr);
        *failure = r == ZipBadArchive || r == ZipZip64 ? r : ZipOk;
        return nullptr;
    }
    unzFirstEntry(a.get());
    return a;
}

// Raises what openOver found wrong with the archive, if anything, with the
// entry it was refused for noted.
void refuseArchive(int failure, const char* function) {
    if (failure == ZipZip64)
        KVT_THROW(KVTIOException, L"Zip64 archives are not read", function);
    if (failure == ZipBadArchive) {
        const KVTInvalidTypeException e(L"Bad zip file", function, KVT_THROW_UNIT, __LINE__);
        KVTNoteFailedResult(e, failure);
        KVTNoteFailedEntry(e, refusedName);
        throw e;
    }
}

// The lowest local header offset that the records of the directory at
// [start, start + size) name, as far as they walk as records; -1 for none.
// Every block read is charged to `budget`: nullopt once it is spent, the
// search's crafted end records all naming one long run of records.
template <class Read>
std::optional<std::int64_t> lowestNamedHeader(std::uint64_t start, std::uint32_t size, Read at,
                                              std::uint64_t& budget) {
    const std::uint64_t stop = start + size;
    // A window from the first record it does not hold whole, to the
    // directory's end at most.
    ZipReadWindow window(WalkWindowBytes);
    bool spent = false;
    const auto read = [&](std::uint64_t p, void* to, std::size_t n) -> std::size_t {
        if (n > budget) {
            spent = true;
            return 0;
        }
        budget -= n;
        return at(p, static_cast<std::uint8_t*>(to), n) ? n : 0;
    };
    std::int64_t lowest = -1;
    std::uint8_t r[CentralHeaderBytes];
    for (std::uint64_t p = start; p + CentralHeaderBytes <= stop; p += centralRecordBytes(r)) {
        if (window.copy(p, r, sizeof r, stop, read) != sizeof r)
            break;
        const CentralRecord c(r);
        if (c.signature() != CentralHeaderSignature)
            break;
        const std::int64_t header = c.localHeaderOffset();
        if (lowest < 0 || header < lowest)
            lowest = header;
    }
    if (spent)
        return std::nullopt;
    return lowest;
}

// What an end record found by the search is.
enum class EndRecordKind {
    Own,
    // Shaped as the file's own, but its records name another header than
    // the file's first as their lowest: an archive stored in an entry, or
    // the file's own whose first entry no record lists.
    FirstHeaderUnnamed,
    Other,
};

// Whether the end record at `end` (its bytes r) is that of the file's own
// archive, the one the package header is followed by, rather than of one
// stored in an entry's data or appended after it: the bytes before the
// archive it gives are those of no header or of the package header, and
// the lowest local header its records name is the file's first (its first
// record's, mostly); an empty one lies where the archive begins itself.
// `at` reads the file; the walk of the records is charged to `budget`, and
// once it is spent an end record is judged another's.
template <class Read>
EndRecordKind ownEndRecord(std::uint64_t end, const std::uint8_t* r, Read at, std::uint64_t& budget) {
    const auto begins = [](std::uint64_t position) {
        return std::find(std::begin(ArchiveStarts), std::end(ArchiveStarts), position) != std::end(ArchiveStarts);
    };
    const auto localHeaderAt = [&](std::uint64_t position) {
        std::uint8_t signature[4];
        return at(position, signature, sizeof signature) && get32(signature) == LocalHeaderSignature;
    };
    const auto own = [](bool is) { return is ? EndRecordKind::Own : EndRecordKind::Other; };
    const std::uint16_t entries = get16(r + 10);
    const std::uint32_t size = get32(r + 12);
    const std::uint32_t offset = get32(r + 16);
    // A count of 0 with records is that of 65,536 entries or a multiple.
    if (size == 0)
        return own(entries == 0 && begins(end));
    if (size < CentralHeaderBytes || size > end || offset > end - size || !begins(end - size - offset))
        return EndRecordKind::Other;
    const std::uint64_t archive = end - size - offset;
    std::uint8_t first[CentralHeaderBytes];
    if (!at(end - size, first, sizeof first) || CentralRecord(first).signature() != CentralHeaderSignature)
        return EndRecordKind::Other;
    const std::uint64_t named = archive + CentralRecord(first).localHeaderOffset();
    if (!localHeaderAt(named))
        return EndRecordKind::Other;
    if (begins(named))
        return EndRecordKind::Own;
    // A directory may list the entries in another order. But an archive
    // stored in an entry, its offsets written for this file (a package cut
    // short after it), names only headers inside that entry, past the
    // file's first: where one begins the file, the lowest one named must
    // be it. Without one there, the archive lies behind bytes of another
    // kind that its offsets count.
    for (const std::uint64_t start : ArchiveStarts)
        if (localHeaderAt(start)) {
            const std::optional<std::int64_t> lowest = lowestNamedHeader(end - size, size, at, budget);
            if (!lowest || *lowest < 0)
                return EndRecordKind::Other;
            return archive + static_cast<std::uint64_t>(*lowest) == start ? EndRecordKind::Own
                                                                           : EndRecordKind::FirstHeaderUnnamed;
        }
    return EndRecordKind::Own;
}

} // namespace

std::int64_t unzFindEndRecord(KVTInputStream* stream) {
    if (stream == nullptr)
        return -1;
    stream->seek(KVTSeekSet, 0);
    const std::uint64_t size = stream->available();
    if (size < EndRecordBytes)
        return -1;
    const std::size_t span = static_cast<std::size_t>(std::min<std::uint64_t>(EndSearchSpan, size));
    std::unique_ptr<std::uint8_t[]> tail(new (std::nothrow) std::uint8_t[span]);
    if (!tail)
        return -1;
    // The last bytes first, then the whole span. The end record is the hit
    // nearest the end whose comment reaches the end of the file (a
    // signature inside a comment is not; one whose comment is cut still
    // is) and which is the file's own archive's. Without one, the nearest
    // of that archive whose comment ends before the file's end: bytes
    // appended after the archive are passed over, a whole archive among
    // them too. Else the nearest whose comment reaches the end, an
    // archive behind bytes of another kind; else the nearest that fails
    // only for naming another header than the file's first as its lowest
    // (an entry no record lists, bytes appended after the end record).
    std::int64_t own = -1, reaching = -1, unnamedFirst = -1;
    // Sound files never spend it: the directories they walk do not overlap.
    std::uint64_t walkBudget = 2 * size;
    std::uint64_t below = size - EndRecordBytes + 1; // positions from here on are scanned
    for (const std::size_t length : {std::min(EndSearchFirst, span), span}) {
        const std::uint64_t start = size - length;
        if (start >= below)
            continue;
        if (readFrom(stream, start, tail.get(), length) != length)
            return -1;
        // Records the span holds are taken from it; none lies past the file.
        const auto at = [&](std::uint64_t position, std::uint8_t* out, std::size_t bytes) {
            if (position > size || bytes > size - position)
                return false;
            if (position >= start) {
                std::memcpy(out, tail.get() + (position - start), bytes);
                return true;
            }
            return readFrom(stream, position, out, bytes) == bytes;
        };
        for (std::uint64_t p = below; p-- > start;) {
            const std::uint8_t* r = tail.get() + (p - start);
            if (get32(r) != EndRecordSignature)
                continue;
            const bool reaches = p + EndRecordBytes + get16(r + 20) >= size;
            if (!reaches && own >= 0)
                continue;
            const EndRecordKind kind = ownEndRecord(p, r, at, walkBudget);
            if (kind == EndRecordKind::Own) {
                if (reaches)
                    return static_cast<std::int64_t>(p);
                own = static_cast<std::int64_t>(p);
            } else if (reaches && reaching < 0) {
                reaching = static_cast<std::int64_t>(p);
            } else if (kind == EndRecordKind::FirstHeaderUnnamed && unnamedFirst < 0) {
                unnamedFirst = static_cast<std::int64_t>(p);
            }
        }
        below = start;
    }
    if (own >= 0)
        return own;
    // Where the file's own archive walks cut short, an end record reaching
    // the end, or one naming no header at the file's start, lies in its
    // last entry's data: an archive stored there.
    const std::int64_t found = reaching >= 0 ? reaching : unnamedFirst;
    if (found >= 0 && cutShort(stream)) {
        openFailure = ZipIOError;
        return -1;
    }
    return found;
}

unzArchive* unzLocal_OpenStream(KVTInputStream* stream, tKVTOwnedBufferList* index) {
    if (stream == nullptr)
        return nullptr;
    int failure = ZipOk;
    std::unique_ptr<unzArchive> a = openOver(stream, index, &failure);
    refuseArchive(failure, "KVTCore::unzLocal_OpenStream");
    return a.release();
}

unzArchive* unzLocal_OpenFile(const KVTString& path, tKVTOwnedBufferList* index) {
    static const char* const function = "KVTCore::unzLocal_OpenFile";
    std::uint64_t file[5] = {};
    // The file the index kept open, while the path still names it unchanged.
    std::shared_ptr<KVTZipOpenFile> opened;
    if (index != nullptr && index->openFile()) {
        if (index->fileHeld()) {
            opened = index->openFile();
            std::copy(std::begin(opened->identity()), std::end(opened->identity()), std::begin(file));
        } else if (KVTFileSystem::PathIdentity(path, file) && index->openFile()->is(file)) {
            opened = index->openFile();
        }
    }
    if (!opened) {
        const int fd = KVTFileSystem::OpenForReading(path, file);
        if (fd < 0)
            KVT_THROW(KVTIOException, L"Failed to open file", function);
        try {
            opened = std::make_shared<KVTZipOpenFile>(fd, file);
        } catch (const std::bad_alloc&) {
            KVTFileSystem::CloseNumber(fd);
            KVT_THROW(KVTMemoryException, L"Failed to allocate file stream", function);
        }
    }
    if (file[2] > static_cast<std::uint64_t>(KVTFileDescriptor::MaxFileSize))
        KVT_THROW(KVTIOException, L"File is too large (2 GB or more)", function);
    std::unique_ptr<FileSource> stream(new (std::nothrow) FileSource(opened));
    if (!stream)
        KVT_THROW(KVTMemoryException, L"Failed to allocate file stream", function);
    int failure = ZipOk;
    std::unique_ptr<unzArchive> a = openOver(stream.get(), index, &failure, file, stream.get());
    refuseArchive(failure, "KVTCore::unzLocal_OpenFile");
    if (!a)
        return nullptr;
    if (index != nullptr)
        index->keepOpenFile(std::move(opened));
    a->source = stream.release();
    a->ownsSource = true;
    return a.release();
}

int unzFirstEntry(unzArchive* a) {
    if (a == nullptr)
        return ZipBadParameter;
    a->currentValid = false;
    if (a->entries == 0)
        return ZipEndOfList;
    return goTo(a, 0, a->centralOffset);
}

int unzNextEntry(unzArchive* a) {
    if (a == nullptr)
        return ZipBadParameter;
    if (!a->currentValid || a->currentNumber + 1 >= a->entries)
        return ZipEndOfList;
    const std::uint64_t next =
        a->currentOffset + centralRecordBytes(a->info.nameLength, a->info.extraLength, a->info.commentLength);
    if (next + CentralHeaderBytes > a->centralOffset + std::uint64_t{a->centralSize}) {
        a->currentValid = false;
        return ZipBadArchive;
    }
    return goTo(a, a->currentNumber + 1, static_cast<std::uint32_t>(next));
}

int unzEntryInfo(unzArchive* a, unzEntryInformation* info, char* name, std::size_t nameBytes, void* extra,
                 std::size_t extraBytes, char* comment, std::size_t commentBytes) {
    if (a == nullptr)
        return ZipBadParameter;
    if (!a->currentValid)
        return ZipEndOfList;
    if (info != nullptr)
        *info = a->info;
    const std::uint64_t at = a->before + a->currentOffset + CentralHeaderBytes;
    // Name and comment: cut to the buffer, always terminated.
    auto copyText = [&](char* out, std::size_t bytes, std::uint64_t from, std::size_t length) {
        if (out == nullptr || bytes == 0)
            return true;
        const std::size_t n = std::min(length, bytes - 1);
        out[n] = '\0';
        return readRecord(a, from, out, n);
    };
    if (name != nullptr && nameBytes > 0 && a->nameFits) {
        const std::size_t n = std::min<std::size_t>(a->info.nameLength, nameBytes - 1);
        std::memcpy(name, a->name.data(), n);
        name[n] = '\0';
    } else if (!copyText(name, nameBytes, at, a->info.nameLength)) {
        return ZipIOError;
    }
    if (extra != nullptr && extraBytes > 0) {
        const std::size_t n = std::min<std::size_t>(a->info.extraLength, extraBytes);
        if (!readRecord(a, at + a->info.nameLength, extra, n))
            return ZipIOError;
    }
    if (!copyText(comment, commentBytes, at + a->info.nameLength + a->info.extraLength, a->info.commentLength))
        return ZipIOError;
    return ZipOk;
}

namespace {

// Makes the entry of the normalized name current (unzLocateEntryUTF8).
int locateNormalized(unzArchive* a, std::string_view wanted, int caseSensitivity) {
    const bool exact = caseSensitivity == 1;

    const std::uint32_t keepNumber = a->currentNumber;
    const std::uint32_t keepOffset = a->currentOffset;
    unzNormalizedName found;
    std::string_view current;

    if (a->index != nullptr && a->index->built()) {
        const long hit = a->index->find(wanted);
        if (hit >= 0) {
            const auto& record = a->index->record(static_cast<std::uint32_t>(hit));
            // The index may come from an earlier open: trust it only when the
            // record there still carries the name, as it does in the very
            // directory the index was built from.
            if (goTo(a, record.number, record.offset) == ZipOk &&
                ((a->central != nullptr && a->central == a->index->central().get() && a->nameFits) ||
                 (normalizedCurrent(a, found, &current) && current == wanted)))
                return ZipOk;
        } else if (a->indexComplete && exact) {
            return ZipEndOfList; // every name is indexed: no scan can find it
        }
    }
    // An exact match wins over a folded one, as through the index, so that
    // the answer does not depend on whether an index is kept.
    bool folded = false;
    std::uint32_t foldedNumber = 0;
    std::uint32_t foldedOffset = 0;
    for (int r = unzFirstEntry(a); r == ZipOk; r = unzNextEntry(a)) {
        if (!normalizedCurrent(a, found, &current))
            continue;
        if (current == wanted)
            return ZipOk;
        if (!exact && !folded && sameFolded(current, wanted)) {
            folded = true;
            foldedNumber = a->currentNumber;
            foldedOffset = a->currentOffset;
        }
    }
    if (folded)
        return goTo(a, foldedNumber, foldedOffset);
    goTo(a, keepNumber, keepOffset);
    return ZipEndOfList;
}

} // namespace

int unzLocateEntryUTF8(unzArchive* a, const char* name, std::size_t length, int caseSensitivity) {
    if (a == nullptr)
        return ZipBadParameter;
    if (!a->currentValid)
        return ZipEndOfList;
    if (name == nullptr || length > MaximumNameBytes)
        return ZipEndOfList; // no record holds a name that long
    try {
        const unzNormalizedName key(name, length);
        return locateNormalized(a, key.view(), caseSensitivity);
    } catch (const std::bad_alloc&) {
        return ZipInternalError;
    }
}

int unzLocateEntry(unzArchive* a, const KVTString& name, int caseSensitivity) {
    if (a == nullptr)
        return ZipBadParameter;
    if (!a->currentValid)
        return ZipEndOfList;
    // An ASCII name, what entry names mostly are, is its own UTF-8: normalized
    // as it is copied, a byte a unit.
    char key[256];
    const std::size_t units = name.unitCount();
    if (units > MaximumNameBytes)
        return ZipEndOfList; // more bytes than a record holds
    // A fixed ASCII string has no wide units to point at: it goes as UTF-8.
    if (units > 0 && units < sizeof key && !name.isFixedASCII()) {
        const wchar_t* text = name;
        const std::size_t skip = unzNameLeadLength(text, units);
        // Every unit copied and checked alike, with no branch a unit: units
        // 1 to 0x7F are ASCII.
        bool ascii = true;
        for (std::size_t i = skip; i < units; ++i) {
            const auto unit = static_cast<std::uint32_t>(text[i]);
            ascii &= unit - 1 < 0x7Fu;
            key[i - skip] = unzNormalizedByte(static_cast<char>(unit));
        }
        if (ascii)
            return locateNormalized(a, std::string_view(key, units - skip), caseSensitivity);
    }
    if (units == 0)
        return unzLocateEntryUTF8(a, "", 0, caseSensitivity);
    std::string bytes;
    try {
        bytes = KVTStringToUTF8(name);
    } catch (const std::bad_alloc&) {
        return ZipInternalError;
    }
    return unzLocateEntryUTF8(a, bytes.data(), bytes.size(), caseSensitivity);
}

int unzOpenEntryUTF8(unzArchive* a, const char* password) {
    if (a == nullptr || !a->currentValid)
        return ZipBadParameter;
    if (a->open)
        unzCloseEntry(a);
    const unzEntryInformation& info = a->info;
    // A size of all ones stands for a zip64 field, which a streamed entry
    // (its sizes after its data) may give in its central record alone.
    if (info.compressedSize == InZip64Field || info.uncompressedSize == InZip64Field)
        return ZipZip64;

    // The local header must agree with the central one. It is read past the
    // window: the entry's data, not more records, follows it.
    const std::uint64_t local = a->before + info.localHeaderOffset;
    // Every local header precedes the end record; an offset beyond it must
    // not reach the source as a seek past the file.
    if (local + LocalHeaderBytes > a->endRecord)
        return ZipBadArchive;
    // One read for the header, its name (as long as the central one, or the
    // entry is refused) and a field as long as the toolkit's own, and for a
    // small plain entry its data too; then the central name beside it.
    const bool plain = (info.flags & FlagEncrypted) == 0;
    const std::size_t ahead = plain && info.compressedSize <= ReadAheadBytes ? info.compressedSize : 0;
    const std::size_t wanted = LocalHeaderBytes + info.nameLength + MakerExtraBytes + ahead;
    std::uint8_t onStack[HeaderStackBytes];
    std::unique_ptr<std::uint8_t[]> onHeap;
    std::uint8_t* h = onStack;
    if (wanted + info.nameLength > sizeof onStack) {
        onHeap.reset(new (std::nothrow) std::uint8_t[wanted + info.nameLength]);
        if (!onHeap)
            return ZipInternalError;
        h = onHeap.get();
    }
    const std::size_t got =
        readSource(a, local, h, static_cast<std::size_t>(std::min<std::uint64_t>(wanted, a->endRecord - local)));
    if (got < LocalHeaderBytes || get32(h) != LocalHeaderSignature)
        return ZipBadArchive;
    const std::uint16_t method = get16(h + 8);
    if (method != info.method || (method != MethodStored && method != MethodDeflated))
        return ZipBadArchive;
    if ((info.flags & FlagDataDescriptor) == 0 &&
        (get32(h + 14) != info.crc || get32(h + 18) != info.compressedSize || get32(h + 22) != info.uncompressedSize))
        return get32(h + 18) == InZip64Field || get32(h + 22) == InZip64Field ? ZipZip64 : ZipBadArchive;
    const std::uint16_t nameLength = get16(h + 26);
    const std::uint16_t extraLength = get16(h + 28);
    if (nameLength != info.nameLength)
        return ZipBadArchive;
    // Stored data is the entry itself (after the encryption header).
    const std::uint64_t storedSize =
        std::uint64_t{info.uncompressedSize} + ((info.flags & FlagEncrypted) != 0 ? KVTZipEncryptionHeaderBytes : 0);
    if (method == MethodStored && info.compressedSize != storedSize)
        return ZipBadArchive;
    // Header, encryption header and data end before the next entry (or the
    // central directory) starts.
    if (std::uint64_t{info.localHeaderOffset} + LocalHeaderBytes + nameLength + extraLength + info.compressedSize >
        a->layout->entryLimit(info.localHeaderOffset))
        return ZipBadArchive;
    // The local name must be the central one: else the entry would be
    // delivered under a name its own header does not carry.
    const std::uint8_t* localName = h + LocalHeaderBytes;
    const std::uint8_t* extra = localName + nameLength; // used only when it may be the toolkit's field
    if (got < LocalHeaderBytes + nameLength + (extraLength == MakerExtraBytes ? MakerExtraBytes : 0))
        return ZipBadArchive;
    const std::uint64_t centralNameAt = a->before + a->currentOffset + CentralHeaderBytes;
    const std::uint8_t* centralName = inCentral(a, centralNameAt, nameLength);
    if (centralName == nullptr) {
        std::uint8_t* copy = h + wanted;
        if (!readRecord(a, centralNameAt, copy, nameLength))
            return ZipBadArchive;
        centralName = copy;
    }
    if (nameLength > 0 && std::memcmp(localName, centralName, nameLength) != 0)
        return ZipBadArchive;

    std::unique_ptr<OpenEntry> e = takeEntry(a);
    if (!e)
        return ZipInternalError;
    e->inputBytes = std::max<std::size_t>(1, std::min<std::size_t>(InputBytes, info.compressedSize));
    if (e->bufferCapacity < e->inputBytes) {
        e->bufferCapacity = 0;
        e->buffer.reset(new (std::nothrow) std::uint8_t[e->inputBytes + InputSlackBytes]);
        if (!e->buffer)
            return ZipInternalError;
        e->bufferCapacity = e->inputBytes;
    }
    // A stream of an earlier entry may still hold the kept ticket: it must
    // not see this entry as its own.
    if (!e->ticket || e->ticket.use_count() != 1) {
        try {
            e->ticket = std::make_shared<unzEntryTicket>();
        } catch (const std::bad_alloc&) {
            return ZipInternalError;
        }
    }

    e->record = a->currentOffset;
    e->encrypted = (info.flags & FlagEncrypted) != 0;
    if (e->encrypted) {
        // The toolkit's key set-up takes the name as the writer stored it, so
        // the entry decrypts whichever separators the caller looked it up with.
        const bool hasPassword = password != nullptr && password[0] != '\0';
        if (hasPassword && isMakerExtraField(extra, extraLength) && info.nameLength > 0) {
            if (!a->nameFits)
                return ZipBadArchive;
            zipInitMakerKeys(a->name.c_str(), password, e->keys);
        } else {
            zipInitKeys(hasPassword ? password : "", e->keys);
        }
    }
    e->method = method;
    e->expectedCrc = info.crc;
    e->compressedLeft = info.compressedSize;
    e->uncompressedLeft = info.uncompressedSize;
    e->uncompressedSize = info.uncompressedSize;
    e->nextCompressed = local + LocalHeaderBytes + nameLength + extraLength;

    // The data read with the header (all of it, or none is used).
    const std::size_t dataAt = LocalHeaderBytes + nameLength + extraLength;
    if (ahead > 0 && got >= dataAt + ahead) {
        std::memcpy(e->buffer.get(), h + dataAt, ahead);
        std::memset(e->buffer.get() + ahead, 0, InputSlackBytes);
        e->stream.next_in = e->buffer.get();
        e->stream.avail_in = static_cast<uInt>(ahead);
        e->nextCompressed += ahead;
        e->compressedLeft = 0;
    }
    int result = ZipOk;
    if (e->encrypted) {
        std::uint8_t header[KVTZipEncryptionHeaderBytes];
        if (e->compressedLeft < sizeof header)
            return ZipBadArchive;
        if (readSource(a, e->nextCompressed, header, sizeof header) != sizeof header)
            return ZipIOError;
        zipDecryptBuffer(header, sizeof header, e->keys);
        e->nextCompressed += sizeof header;
        e->compressedLeft -= static_cast<std::uint32_t>(sizeof header);
        // Entries with a data descriptor check against the DOS time, others
        // against the CRC.
        const std::uint8_t check = (info.flags & FlagDataDescriptor) != 0
                                       ? static_cast<std::uint8_t>((info.dosDate >> 8) & 0xFFu)
                                       : static_cast<std::uint8_t>(info.crc >> 24);
        if (header[11] != check)
            result = e->error = ZipBadPassword;
    }
    e->ticket->handle = a;
    a->open = std::move(e);
    return result;
}

int unzOpenEntry(unzArchive* a, const KVTString& password) {
    if (password.unitCount() == 0)
        return unzOpenEntryUTF8(a, "");
    std::string bytes;
    try {
        bytes = zipPasswordBytes(password);
    } catch (const std::bad_alloc&) {
        return ZipInternalError;
    }
    return unzOpenEntryUTF8(a, bytes.c_str());
}

namespace {

// Fills the inflater's input (or the stored copy's) with the next chunk.
int fill(unzArchive* a, OpenEntry* e) {
    const std::size_t n = std::min<std::size_t>(e->inputBytes, e->compressedLeft);
    if (readSource(a, e->nextCompressed, e->buffer.get(), n) != n)
        return ZipIOError; // the archive ends inside the entry's data
    if (e->encrypted)
        zipDecryptBuffer(e->buffer.get(), n, e->keys);
    std::memset(e->buffer.get() + n, 0, InputSlackBytes);
    e->nextCompressed += n;
    e->compressedLeft -= static_cast<std::uint32_t>(n);
    e->stream.next_in = e->buffer.get();
    e->stream.avail_in = static_cast<uInt>(n);
    return ZipOk;
}

static_assert(ZipDataError == Z_DATA_ERROR);

// Data that does not read as its record says: of an encrypted entry, a
// wrong password that passed the check byte as much as damage, and told as
// the former (the stream loader says so too).
int unreadable(const OpenEntry* e, int error) {
    return e->encrypted ? ZipBadPassword : error;
}

int inflateError(const OpenEntry* e, int z) {
    if (z == Z_DATA_ERROR || z == Z_NEED_DICT)
        return unreadable(e, Z_DATA_ERROR);
    return z;
}

// What one inflate call tells its caller beyond an error.
enum InflateStep { StepMore, StepEnded, StepStarved };

// One inflate call into out, room bytes, bounded by what the record still
// declares (more is refused); the CRC and the record's remainder follow what
// it produced. StepStarved: the input is used up, more must be read first.
int inflateStep(OpenEntry* e, std::uint8_t* out, std::size_t room, std::size_t* produced) {
    *produced = 0;
    e->stream.next_out = out;
    e->stream.avail_out = static_cast<uInt>(room);
    const uInt inBefore = e->stream.avail_in;
    e->inflated = e->inflaterUsed = true;
    const int z = inflate(&e->stream, Z_SYNC_FLUSH);
    const std::size_t n = room - e->stream.avail_out;
    if (n > e->uncompressedLeft)
        return unreadable(e, ZipCRCError); // more data than the record declares
    e->crc = updateCrc32(e->crc, out, n);
    e->uncompressedLeft -= static_cast<std::uint32_t>(n);
    *produced = n;
    if (z == Z_STREAM_END) {
        e->streamEnded = true;
        return StepEnded;
    }
    if (z == Z_BUF_ERROR || (z == Z_OK && n == 0 && e->stream.avail_in == inBefore))
        return e->stream.avail_in == 0 ? StepStarved : unreadable(e, Z_BUF_ERROR); // never loop
    if (z != Z_OK)
        return inflateError(e, z);
    return StepMore;
}

// After the last declared byte: the deflate data must hold no more output
// (an entry larger than its record is refused), then CRC and size must agree.
int verify(unzArchive* a, OpenEntry* e) {
    while (e->inflating && !e->streamEnded) {
        if (e->stream.avail_in == 0) {
            if (e->compressedLeft == 0)
                return unreadable(e, ZipIOError); // the data ends without its final block
            if (const int r = fill(a, e); r != ZipOk)
                return r;
        }
        std::uint8_t probe[64];
        std::size_t produced = 0;
        if (const int r = inflateStep(e, probe, sizeof probe, &produced); r < 0)
            return r;
    }
    // A wrong password can pass the check byte; then only the CRC tells.
    if (e->crc != e->expectedCrc)
        return unreadable(e, ZipCRCError);
    e->verified = true;
    return ZipOk;
}

// Inflates the entry's whole deflate data, all loaded and followed by the
// block's slack, into out (room bytes, at least its declared size) in one
// call: false, nothing changed but out, when that call refuses it, makes
// more or less than the record declares, or reads into the slack.
bool inflateLoaded(OpenEntry* e, std::uint8_t* out, std::size_t room) {
    // Nothing loaded, so no block and no slack behind next_in: zlib's steps
    // tell the entry cut short.
    if (e->stream.avail_in == 0)
        return false;
    if (e->wholeInflater == nullptr && (e->wholeInflater = libdeflate_alloc_decompressor()) == nullptr)
        return false;
    std::size_t used = 0;
    std::size_t produced = 0;
    if (libdeflate_deflate_decompress_ex(e->wholeInflater, e->stream.next_in, e->stream.avail_in + InputSlackBytes,
                                         out, std::min<std::size_t>(room, e->uncompressedSize + OutputSlackBytes),
                                         &used, &produced) != LIBDEFLATE_SUCCESS ||
        produced != e->uncompressedSize || used > e->stream.avail_in)
        return false;
    e->inflated = e->streamEnded = true;
    e->crc = updateCrc32(e->crc, out, produced);
    e->uncompressedLeft = 0;
    e->stream.next_in += used;
    e->stream.avail_in -= static_cast<uInt>(used);
    return true;
}

// Makes the inflater at an entry's first inflate: false when zlib cannot.
bool startInflater(OpenEntry* e) {
    if (!e->inflating) {
        if (!e->inflaterMade) {
            if (inflateInit2(&e->stream, -MAX_WBITS) != Z_OK)
                return false;
            e->inflaterMade = true;
        }
        e->inflating = true;
    }
    return true;
}

// A deflated entry asked for whole, whose compressed bytes take one block,
// is inflated in one call (libdeflate's, some three times the speed of
// zlib's steps): 1 when it was, its bytes then all in out; 0 when it is left
// to zlib's steps, which also tell every fault as they always have (data
// this call refuses, or that does not end where the record says); else the
// error of reading the block.
int inflateWhole(unzArchive* a, OpenEntry* e, std::uint8_t* out, std::size_t room) {
    if (e->method != MethodDeflated || e->inflated || e->uncompressedSize == 0 ||
        e->uncompressedLeft != e->uncompressedSize || room < e->uncompressedSize)
        return 0;
    if (e->stream.avail_in == 0 && e->compressedLeft > 0) {
        if (e->compressedLeft > e->inputBytes)
            return 0;
        if (const int r = fill(a, e); r != ZipOk)
            return r;
    }
    return e->compressedLeft == 0 && inflateLoaded(e, out, room) ? 1 : 0;
}

long readOpen(unzArchive* a, OpenEntry* e, std::uint8_t* out, std::size_t bytes) {
    // Stay within what a long result and zlib's counters can carry.
    const std::size_t room = std::min<std::size_t>(bytes, std::size_t{1} << 30);
    const std::size_t space = std::min<std::size_t>(room, e->uncompressedLeft);
    if (const int whole = inflateWhole(a, e, out, room); whole != 0)
        return whole < 0 ? whole : static_cast<long>(space);
    std::size_t delivered = 0;
    while (delivered < space) {
        if (e->method == MethodStored && !e->encrypted && e->stream.avail_in == 0 && e->compressedLeft > 0) {
            // Plain stored data goes straight into the caller's buffer.
            const std::size_t n = std::min<std::size_t>(space - delivered, e->compressedLeft);
            if (readSource(a, e->nextCompressed, out + delivered, n) != n)
                return ZipIOError;
            e->nextCompressed += n;
            e->compressedLeft -= static_cast<std::uint32_t>(n);
            e->crc = updateCrc32(e->crc, out + delivered, n);
            e->uncompressedLeft -= static_cast<std::uint32_t>(n);
            delivered += n;
            continue;
        }
        if (e->stream.avail_in == 0 && e->compressedLeft > 0)
            if (const int r = fill(a, e); r != ZipOk)
                return r;
        if (e->method == MethodStored) {
            if (e->stream.avail_in == 0)
                return ZipIOError; // the stored data ends before its declared size
            const std::size_t n = std::min<std::size_t>(space - delivered, e->stream.avail_in);
            std::memcpy(out + delivered, e->stream.next_in, n);
            e->stream.next_in += n;
            e->stream.avail_in -= static_cast<uInt>(n);
            e->crc = updateCrc32(e->crc, out + delivered, n);
            e->uncompressedLeft -= static_cast<std::uint32_t>(n);
            delivered += n;
            continue;
        }
        // The inflater has the caller's whole buffer, not only what the
        // record leaves: with less than 258 bytes of room zlib leaves its
        // fast loop, and a small entry would inflate a symbol at a time.
        std::size_t produced = 0;
        const int r = inflateStep(e, out + delivered, room - delivered, &produced);
        delivered += produced;
        if (r < 0)
            return r;
        if (r == StepEnded) {
            if (delivered < space)
                return unreadable(e, ZipCRCError); // shorter than its record
            break;
        }
        if (r == StepStarved && e->compressedLeft == 0)
            return unreadable(e, ZipIOError); // the deflate data ends early
    }
    return static_cast<long>(delivered);
}

} // namespace

namespace {

// What every read of the open entry checks first, and the inflater made at
// the first unless the read makes it when it needs it (an entry opened to be
// checked or measured by its record never does): the entry to read, or null
// with the read's answer.
OpenEntry* startRead(unzArchive* a, const void* buffer, std::size_t bytes, long* answer, bool inflater = true) {
    *answer = ZipBadParameter;
    if (a == nullptr || !a->open)
        return nullptr;
    OpenEntry* e = a->open.get();
    *answer = e->error != ZipOk ? e->error : bytes == 0 ? 0 : buffer == nullptr ? ZipBadParameter : 1;
    if (*answer != 1)
        return nullptr;
    if (inflater && e->method == MethodDeflated && !startInflater(e)) {
        *answer = e->error = ZipInternalError;
        return nullptr;
    }
    return e;
}

} // namespace

long unzReadEntry(unzArchive* a, void* buffer, std::size_t bytes) {
    long answer = 0;
    OpenEntry* e = startRead(a, buffer, bytes, &answer);
    if (e == nullptr)
        return answer;
    long result = readOpen(a, e, static_cast<std::uint8_t*>(buffer), bytes);
    if (result >= 0 && e->uncompressedLeft == 0 && !e->verified) {
        if (const int r = verify(a, e); r != ZipOk)
            result = r;
    }
    if (result < 0)
        e->error = static_cast<int>(result);
    return result;
}

namespace {

// Inflates n bytes at the inflater's input into a scratch block, only to
// check them: CRC, size and the data itself, as a read would.
int checkDeflated(OpenEntry* e, std::size_t n) {
    std::uint8_t scratch[WindowBytes];
    const Bytef* const after = e->stream.next_in + n;
    const uInt rest = static_cast<uInt>(e->stream.avail_in - n);
    // A small entry copied in one read (a section's resource) is checked in
    // one call, without zlib's table building; data it refuses takes zlib's
    // steps, which tell the fault as they always have.
    if (!e->inflated && rest == 0 && e->compressedLeft == 0 && e->uncompressedSize != 0 &&
        e->uncompressedLeft == e->uncompressedSize && e->uncompressedSize <= sizeof scratch &&
        inflateLoaded(e, scratch, sizeof scratch)) {
        e->stream.next_in = const_cast<Bytef*>(after);
        e->stream.avail_in = 0;
        return ZipOk;
    }
    if (!startInflater(e))
        return e->error = ZipInternalError;
    e->stream.avail_in = static_cast<uInt>(n);
    int result = ZipOk;
    while (e->stream.avail_in > 0 && !e->streamEnded) {
        std::size_t produced = 0;
        const int r = inflateStep(e, scratch, sizeof scratch, &produced);
        if (r < 0) {
            result = r;
            break;
        }
    }
    e->stream.next_in = const_cast<Bytef*>(after);
    e->stream.avail_in = rest;
    return result;
}

} // namespace

long unzReadEntryRaw(unzArchive* a, void* buffer, std::size_t bytes) {
    if (a != nullptr && a->open && a->open->encrypted)
        return a->open->error = ZipBadParameter;
    long answer = 0;
    // The inflater that checks what goes out as stored is made only when
    // the check takes zlib's steps.
    OpenEntry* e = startRead(a, buffer, bytes, &answer, false);
    if (e == nullptr)
        return answer;
    auto* out = static_cast<std::uint8_t*>(buffer);
    const std::size_t space = std::min<std::size_t>(bytes, std::size_t{1} << 30);
    std::size_t delivered = 0;
    long result = 0;
    while (delivered < space && (e->stream.avail_in > 0 || e->compressedLeft > 0)) {
        if (e->stream.avail_in == 0)
            if (const int r = fill(a, e); r != ZipOk) {
                result = r;
                break;
            }
        const std::size_t n = std::min<std::size_t>(space - delivered, e->stream.avail_in);
        std::memcpy(out + delivered, e->stream.next_in, n);
        if (e->method == MethodStored) {
            if (n > e->uncompressedLeft) {
                result = unreadable(e, ZipCRCError);
                break;
            }
            e->crc = updateCrc32(e->crc, e->stream.next_in, n);
            e->uncompressedLeft -= static_cast<std::uint32_t>(n);
            e->stream.next_in += n;
            e->stream.avail_in -= static_cast<uInt>(n);
        } else if (const int r = checkDeflated(e, n); r != ZipOk) {
            result = r;
            break;
        }
        delivered += n;
    }
    // The read that delivers the last stored byte answers for the whole entry.
    if (result == 0 && e->stream.avail_in == 0 && e->compressedLeft == 0 && !e->verified) {
        if (e->method == MethodDeflated && !e->streamEnded)
            result = unreadable(e, ZipIOError); // the data ends without its final block
        else if (e->uncompressedLeft != 0)
            result = unreadable(e, ZipCRCError); // shorter than its record
        else if (e->crc != e->expectedCrc)
            result = unreadable(e, ZipCRCError);
        else
            e->verified = true;
    }
    if (result < 0) {
        e->error = static_cast<int>(result);
        return result;
    }
    return static_cast<long>(delivered);
}

std::uint32_t unzEntryRawRemaining(unzArchive* a) {
    if (a == nullptr || !a->open)
        return 0;
    return a->open->compressedLeft + a->open->stream.avail_in;
}

int unzCloseEntry(unzArchive* a) {
    if (a == nullptr || !a->open)
        return ZipBadParameter;
    const OpenEntry* e = a->open.get();
    const int result = (e->error == ZipCRCError) ? ZipCRCError : ZipOk;
    closeOpen(a);
    return result;
}

int unzCloseArchive(unzArchive* a) {
    if (a == nullptr)
        return ZipBadParameter;
    closeOpen(a);
    if (a->ownsSource)
        delete a->source;
    delete a;
    return ZipOk;
}

int unzFirstEntryEncrypted(unzArchive* a) {
    const int r = unzFirstEntry(a);
    if (r != ZipOk)
        return r;
    return (a->info.flags & FlagEncrypted) != 0 ? 1 : 0;
}

int unzAnyEntryEncrypted(unzArchive* a) {
    if (a == nullptr)
        return ZipBadParameter;
    return a->layout->anyEncrypted() ? 1 : 0;
}

long unzEntryPosition(unzArchive* a) {
    if (a == nullptr || !a->open)
        return ZipBadParameter;
    return static_cast<long>(a->open->uncompressedSize - a->open->uncompressedLeft);
}

KVTInputStream* unzArchiveStream(unzArchive* a) {
    if (a == nullptr)
        return nullptr;
    a->sourceAt = -1; // the caller may move it
    return a->source;
}

std::size_t unzNormalizeName(char* name, std::size_t length) noexcept {
    const std::size_t skip = unzNameLeadLength(name, length);
    std::size_t out = 0;
    for (std::size_t i = skip; i < length; ++i)
        name[out++] = unzNormalizedByte(name[i]);
    name[out] = '\0';
    return out;
}

int unzLastOpenFailure() noexcept { return openFailure; }

std::uint64_t unzEndRecordPosition(unzArchive* a) { return a == nullptr ? 0 : a->endRecord; }

std::uint32_t unzEntryCount(unzArchive* a) { return a == nullptr ? 0 : a->entries; }

std::uint64_t unzBytesBeforeArchive(unzArchive* a) { return a == nullptr ? 0 : a->before; }

std::shared_ptr<unzEntryTicket> unzOpenEntryTicket(unzArchive* a) {
    if (a == nullptr || !a->open)
        return nullptr;
    return a->open->ticket;
}

bool unzEntryVerifiedCrc(unzArchive* a, std::uint32_t* crc) {
    if (a == nullptr || !a->open || !a->open->verified)
        return false;
    if (crc != nullptr)
        *crc = a->open->crc;
    return true;
}

std::uint32_t unzWalkDirectory(unzArchive* a, unzRecordVisit visit, void* context) {
    if (a == nullptr)
        return 0;
    bool stopped = false;
    return walkRecords(
        a, a->entries, [&](const unzDirectoryRecord& r) { return visit(context, r); }, &stopped);
}

const std::shared_ptr<const std::uint8_t[]>& unzCentralDirectory(unzArchive* a) noexcept {
    static const std::shared_ptr<const std::uint8_t[]> none;
    return a == nullptr ? none : a->centralHeld;
}

namespace {

// The name of the record at `offset`, all of it, where it lies in memory.
std::string_view storedNameAt(const unzArchive* a, std::uint32_t offset) noexcept {
    const std::uint64_t at = a->before + offset;
    const std::uint8_t* r = inCentral(a, at, CentralHeaderBytes);
    if (r == nullptr)
        return {};
    const CentralRecord c(r);
    return inCentral(a, at + CentralHeaderBytes, c.nameLength()) != nullptr ? std::string_view(c.name(), c.nameLength())
                                                                             : std::string_view();
}

} // namespace

std::string_view unzOpenEntryName(unzArchive* a) noexcept {
    return a == nullptr || !a->open ? std::string_view() : storedNameAt(a, a->open->record);
}

std::string_view unzEntryName(unzArchive* a) noexcept {
    return a == nullptr || !a->currentValid ? std::string_view() : storedNameAt(a, a->currentOffset);
}

std::uint32_t unzEntryRemaining(unzArchive* a) {
    return (a == nullptr || !a->open) ? 0 : a->open->uncompressedLeft;
}

} // namespace KVTCore
