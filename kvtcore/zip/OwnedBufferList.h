#pragma once

#include "kvtcore/CoreMemory.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string_view>
#include <vector>

namespace KVTCore {

// The state of an open entry (its input block and inflater), unzip.cpp's.
struct unzEntryState;
void unzFreeEntryState(unzEntryState* state) noexcept;

// An archive file open for reading by position, with the identity it had
// when opened; closed with its last holder.
class KVTZipOpenFile {
public:
    KVTZipOpenFile(int fd, const std::uint64_t (&identity)[5]) noexcept : _fd(fd)
    {
        std::copy(std::begin(identity), std::end(identity), std::begin(_identity));
    }
    ~KVTZipOpenFile();
    KVTZipOpenFile(const KVTZipOpenFile&) = delete;
    KVTZipOpenFile& operator=(const KVTZipOpenFile&) = delete;

    int fd() const noexcept { return _fd; }
    bool is(const std::uint64_t (&identity)[5]) const noexcept
    {
        return std::equal(std::begin(identity), std::end(identity), std::begin(_identity));
    }
    std::uint64_t size() const noexcept { return _identity[2]; }
    const std::uint64_t (&identity() const noexcept)[5] { return _identity; }

private:
    int _fd;
    std::uint64_t _identity[5] = {};
};

// One kept entry state: a package reader opens one entry per extract, and
// setting up an inflater costs more than inflating a small entry. Taken and
// given back atomically, as the streams of one reader may end on another
// thread than the one opening the next.
class unzEntryShelf {
public:
    unzEntryShelf() = default;
    unzEntryShelf(const unzEntryShelf&) = delete;
    unzEntryShelf& operator=(const unzEntryShelf&) = delete;
    ~unzEntryShelf() { unzFreeEntryState(_kept.load(std::memory_order_acquire)); }

    unzEntryState* take() noexcept { return _kept.exchange(nullptr, std::memory_order_acq_rel); }
    // Keeps the state unless one is kept already; returns what is not kept.
    unzEntryState* keep(unzEntryState* state) noexcept
    {
        unzEntryState* none = nullptr;
        return _kept.compare_exchange_strong(none, state, std::memory_order_acq_rel) ? nullptr : state;
    }

private:
    std::atomic<unzEntryState*> _kept{nullptr};
};

// The sorted entry index of a zip archive: {name, entry number, central
// directory offset} records. It belongs to the caller (a zip descriptor or the
// package reader), outlives the archive handle and is reused when the same
// caller opens the archive again. A name the normalisation leaves as it is
// stored is read where it lies in the central directory the index keeps;
// the others live in one pool, so building the
// index of a large archive costs two allocations, not two per entry.
class tKVTOwnedBufferList : public virtual KVTCoreMemory {
public:
    struct Record {
        std::uint32_t nameOffset; // in the directory when nameLength has InDirectory, else in the pool
        std::uint32_t nameLength;
        std::uint32_t number;
        std::uint32_t offset;
    };
    static constexpr std::uint32_t InDirectory = 0x80000000u;

    // What the index was built from: a later open reuses it only when the
    // archive still has the same end record and the same central directory,
    // byte for byte (against the copy the index keeps), so a file replaced
    // by another of the same layout is indexed again. An open of the very
    // file that was checked, unchanged since (same identity: device, inode,
    // size, change and modification times), is spared finding the end
    // record and reading the directory again.
    struct Origin {
        std::uint64_t endRecord = 0;
        std::uint32_t centralOffset = 0;
        std::uint32_t centralSize = 0;
        std::uint32_t entries = 0; // the directory's records (the end record counts their low 16 bits)
        bool complete = false;
        bool fromFile = false;
        std::uint64_t file[5] = {};
    };

    tKVTOwnedBufferList() = default;
    tKVTOwnedBufferList(const tKVTOwnedBufferList&) = delete;
    tKVTOwnedBufferList& operator=(const tKVTOwnedBufferList&) = delete;
    ~tKVTOwnedBufferList() override = default;

    bool built() const noexcept { return _built; }
    std::uint32_t count() const noexcept { return static_cast<std::uint32_t>(_records.size()); }
    const Record& record(std::uint32_t i) const noexcept { return _records[i]; }
    std::string_view name(std::uint32_t i) const noexcept { return nameOf(_records[i]); }
    std::string_view nameOf(const Record& r) const noexcept {
        const char* base = (r.nameLength & InDirectory) != 0 ? reinterpret_cast<const char*>(_central.get()) : _names.data();
        return std::string_view(base + r.nameOffset, r.nameLength & ~InDirectory);
    }
    const Origin& origin() const noexcept { return _origin; }
    // The file whose directory was just found the same as the index's.
    void rememberFile(const std::uint64_t (&file)[5]) noexcept
    {
        std::copy(std::begin(file), std::end(file), std::begin(_origin.file));
        _origin.fromFile = true;
    }

    // Frees every record and name; the list can be built again afterwards.
    void clear() noexcept;
    // This list becomes what other was (but for the file other kept open,
    // which it closes), and other an empty list: a directory one reader
    // read serves the next reader of the same package, each open still
    // checking it against the file the path names. Neither may be held.
    void takeOver(tKVTOwnedBufferList& other) noexcept;
    // This list becomes a copy of other, sharing its directory's bytes (never
    // changed once read) and the file it keeps open, but not its holds nor
    // its entry shelf: another thread opens the same file through the copy
    // without reading the directory again. False, the list cleared, when
    // memory runs out.
    bool copyOf(const tKVTOwnedBufferList& other) noexcept;

    // Building (the zip layer). Each returns false when memory runs out; the
    // list is then cleared. nameBytes bounds the names the pool may take,
    // room taken once the first is added. add copies the name into the pool;
    // addInDirectory keeps it where it lies, in the directory adopted
    // (adoptCentral), which the caller has checked it lies within.
    bool reserve(std::size_t records, std::size_t nameBytes) noexcept;
    bool add(std::string_view name, std::uint32_t number, std::uint32_t offset) noexcept;
    bool addInDirectory(std::string_view name, std::uint32_t number, std::uint32_t offset) noexcept;
    // Sorts by unsigned byte-wise comparison of the names and marks the list built.
    void finish(const Origin& origin) noexcept;

    // Bisection search of a built list: the record index, or -1. The record
    // after the last one found is tried first: a package's entries are
    // mostly asked for in the order of their names.
    long find(std::string_view name) const noexcept;

    // Local header offsets of every entry read, ascending (building adds them
    // in any order; finish sorts them). An entry's header, encryption header
    // and data must end by the next offset, the central directory's for the
    // last entry.
    bool addLocalHeader(std::uint32_t offset) noexcept;
    const std::vector<std::uint32_t>& localHeaders() const noexcept { return _localHeaders; }
    // The central directory as read when the index was built: records and
    // names are read from here, not from the archive, by every open that
    // reuses the index. Shared, so that a handle still reading keeps its
    // copy when another open builds the index afresh.
    // As many bytes as the origin's centralSize.
    using Directory = std::shared_ptr<const std::uint8_t[]>;
    const Directory& central() const noexcept { return _central; }
    void adoptCentral(Directory bytes) noexcept { _central = std::move(bytes); }
    // The file last opened with this index, kept open for the next open of
    // the same, unchanged file (a package reader opens its file once per
    // entry).
    const std::shared_ptr<KVTZipOpenFile>& openFile() const noexcept { return _openFile; }
    void keepOpenFile(std::shared_ptr<KVTZipOpenFile> file) noexcept { _openFile = std::move(file); }
    // While held, every open through this index is part of one open of the
    // package (its owner always names the same path): the file kept open
    // serves them all without asking the path again, so the package's
    // entries come from the one file checked when it was opened. Otherwise
    // each open checks that the path still names the kept file, unchanged.
    // Holds nest.
    void holdFile() noexcept { ++_holds; }
    void releaseFile() noexcept { --_holds; }
    bool fileHeld() const noexcept { return _holds > 0; }
    // Whether an entry read while building is encrypted.
    void markEncrypted() noexcept { _encrypted = true; }
    bool anyEncrypted() const noexcept { return _encrypted; }
    // Where the entry whose header starts at offset must end.
    std::uint64_t entryLimit(std::uint32_t offset) const noexcept;
    // Where the state of the entry closed last waits for the next one opened
    // through this index, shared with the handles (a stream may outlive the
    // index's owner); null when it cannot be had.
    std::shared_ptr<class unzEntryShelf> entryShelf() noexcept;

private:
    std::vector<Record> _records;
    std::vector<char> _names;
    std::size_t _nameBytes = 0; // room the pool takes at its first name
    std::vector<std::uint32_t> _localHeaders;
    Directory _central;
    std::shared_ptr<KVTZipOpenFile> _openFile;
    Origin _origin;
    bool _built = false;
    bool _encrypted = false;
    unsigned _holds = 0;
    std::shared_ptr<unzEntryShelf> _shelf;
    // The record the last find answered with, plus one; atomic, as lookups
    // through one index may come from several threads.
    mutable std::atomic<std::uint32_t> _next{0};
    // The local header after the one entryLimit answered with last, plus one.
    mutable std::atomic<std::uint32_t> _nextHeader{0};
};

} // namespace KVTCore
