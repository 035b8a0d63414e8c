#include "kvtcore/zip/OwnedBufferList.h"

#include "kvtcore/posix/FileSystem.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

namespace KVTCore {

namespace {

// Unsigned byte-wise order, a prefix first.
int compareBytes(std::string_view a, std::string_view b) noexcept {
    const std::size_t common = std::min(a.size(), b.size());
    const int c = common == 0 ? 0 : std::memcmp(a.data(), b.data(), common);
    if (c != 0)
        return c;
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

// Eight name bytes from `depth` on as one big-endian number, zeros past
// the end of the name.
std::uint64_t chunkAt(const char* name, std::size_t length, std::size_t depth) noexcept {
    if (depth + 8 <= length) { // most: eight bytes of the name in one load
        std::uint64_t whole;
        std::memcpy(&whole, name + depth, 8);
        if constexpr (std::endian::native == std::endian::little)
            whole = __builtin_bswap64(whole);
        return whole;
    }
    unsigned char bytes[8] = {};
    if (depth < length)
        std::memcpy(bytes, name + depth, std::min<std::size_t>(8, length - depth));
    std::uint64_t chunk = 0;
    for (unsigned char b : bytes)
        chunk = (chunk << 8) | b;
    return chunk;
}

struct Keyed {
    std::uint64_t chunk;
    std::uint64_t tail; // length left in the chunk (0 to 8; 9: the name goes on), then the record's position
};

// Orders [begin, end) by chunk, then tail, keeping the order of equal keys
// (the positions of a group come in ascending order): a least-significant
// digit radix sort through `spare` that skips the digits every key shares.
void sortKeys(Keyed* begin, Keyed* end, Keyed* spare) {
    const std::size_t n = static_cast<std::size_t>(end - begin);
    if (n < 64) {
        std::sort(begin, end, [](const Keyed& a, const Keyed& b) {
            return a.chunk != b.chunk ? a.chunk < b.chunk : a.tail < b.tail;
        });
        return;
    }
    // Digit 0 is the tail's length, digits 1 to 8 the chunk's bytes from the lowest.
    auto digit = [](const Keyed& k, unsigned d) -> unsigned {
        return d == 0 ? static_cast<unsigned>(k.tail >> 32) : static_cast<unsigned>(k.chunk >> (8 * (d - 1))) & 0xFF;
    };
    std::size_t counts[9][256] = {};
    for (const Keyed* k = begin; k != end; ++k)
        for (unsigned d = 0; d < 9; ++d)
            ++counts[d][digit(*k, d)];
    Keyed* from = begin;
    Keyed* to = spare;
    for (unsigned d = 0; d < 9; ++d) {
        if (counts[d][digit(*from, d)] == n)
            continue; // one value: the order stands
        std::size_t at[256];
        std::size_t sum = 0;
        for (unsigned v = 0; v < 256; ++v) {
            at[v] = sum;
            sum += counts[d][v];
        }
        for (const Keyed* k = from; k != from + n; ++k)
            to[at[digit(*k, d)]++] = *k;
        std::swap(from, to);
    }
    if (from != begin)
        std::copy(from, from + n, begin);
}

// Sorts the records as a stable sort by compareBytes would, eight bytes at
// a time, by radix: no comparison of many names, however long their
// common beginnings (an archive's names mostly share their folders). A
// name that ends within the chunk is a prefix of the longer names of the
// same chunk, so it goes first, by its length; equal names keep their
// order of addition. Groups of names equal so far and going on are sorted
// again on their next chunk, from a list, not by recursion.
constexpr std::size_t PrefetchDistance = 8;
constexpr std::size_t SmallGroup = 16;

void sortByChunks(std::vector<tKVTOwnedBufferList::Record>& records, const tKVTOwnedBufferList& list) {
    const std::size_t count = records.size();
    std::vector<Keyed> keys(count);
    std::vector<Keyed> spare(count);
    struct Group {
        std::size_t begin, end, depth;
    };
    std::vector<Group> groups{{0, count, 0}};
    std::vector<std::uint32_t> order(count);
    for (std::size_t i = 0; i < count; ++i)
        order[i] = static_cast<std::uint32_t>(i);
    while (!groups.empty()) {
        const Group g = groups.back();
        groups.pop_back();
        // A few names equal so far (those of one folder, say, whose names
        // share long beginnings) are sorted by their rest at once: a chunk at a
        // time, each would take a round of its own.
        if (g.end - g.begin <= SmallGroup) {
            auto rest = [&](std::uint32_t r) {
                return list.nameOf(records[r]).substr(g.depth);
            };
            // By insertion: stable, and nothing allocated.
            for (std::size_t i = g.begin + 1; i < g.end; ++i) {
                const std::uint32_t moving = order[i];
                std::size_t j = i;
                for (; j > g.begin && compareBytes(rest(moving), rest(order[j - 1])) < 0; --j)
                    order[j] = order[j - 1];
                order[j] = moving;
            }
            continue;
        }
        for (std::size_t i = g.begin; i < g.end; ++i) {
            // Below the first level the records and their names are read in
            // sorted order, all over the pool: fetched a few steps ahead, they
            // are no longer waited for one by one.
            if (i + 2 * PrefetchDistance < g.end)
                __builtin_prefetch(&records[order[i + 2 * PrefetchDistance]]);
            if (i + PrefetchDistance < g.end) {
                const std::string_view ahead = list.nameOf(records[order[i + PrefetchDistance]]);
                __builtin_prefetch(ahead.data() + std::min(g.depth, ahead.size()));
            }
            const std::string_view name = list.nameOf(records[order[i]]);
            const std::size_t left = name.size() - g.depth; // every name of a group reaches its depth
            keys[i] = {chunkAt(name.data(), name.size(), g.depth),
                       (std::uint64_t{left > 8 ? 9u : static_cast<unsigned>(left)} << 32) | order[i]};
        }
        sortKeys(keys.data() + g.begin, keys.data() + g.end, spare.data() + g.begin);
        for (std::size_t i = g.begin; i < g.end; ++i)
            order[i] = static_cast<std::uint32_t>(keys[i].tail);
        for (std::size_t i = g.begin; i < g.end;) {
            std::size_t j = i + 1;
            const bool goesOn = (keys[i].tail >> 32) == 9;
            while (j < g.end && keys[j].chunk == keys[i].chunk && (keys[j].tail >> 32) == (keys[i].tail >> 32))
                ++j;
            if (goesOn && j - i > 1)
                groups.push_back({i, j, g.depth + 8});
            i = j;
        }
    }
    std::vector<tKVTOwnedBufferList::Record> sorted(count);
    for (std::size_t i = 0; i < count; ++i)
        sorted[i] = records[order[i]];
    records.swap(sorted);
}

} // namespace

KVTZipOpenFile::~KVTZipOpenFile() { KVTFileSystem::CloseNumber(_fd); }

void tKVTOwnedBufferList::clear() noexcept {
    std::vector<Record>().swap(_records);
    std::vector<char>().swap(_names);
    _nameBytes = 0;
    std::vector<std::uint32_t>().swap(_localHeaders);
    _central.reset();
    _origin = Origin{};
    _built = false;
    _encrypted = false;
}

void tKVTOwnedBufferList::takeOver(tKVTOwnedBufferList& other) noexcept {
    if (&other == this)
        return;
    _records = std::move(other._records);
    _names = std::move(other._names);
    _nameBytes = other._nameBytes;
    _localHeaders = std::move(other._localHeaders);
    _central = std::move(other._central);
    // Not the file the other kept open: a hold would take it unasked, and
    // the path may name another file by now. The next open asks the path.
    _openFile.reset();
    _origin = other._origin;
    _built = other._built;
    _encrypted = other._encrypted;
    _shelf = std::move(other._shelf);
    _next.store(0, std::memory_order_relaxed);
    _nextHeader.store(0, std::memory_order_relaxed);
    other.clear();
    other._openFile.reset();
    other._shelf.reset();
}

bool tKVTOwnedBufferList::copyOf(const tKVTOwnedBufferList& other) noexcept {
    if (&other == this)
        return true;
    try {
        _records = other._records;
        _names = other._names;
        _localHeaders = other._localHeaders;
    } catch (const std::bad_alloc&) {
        clear();
        return false;
    }
    _nameBytes = other._nameBytes;
    _central = other._central;
    _openFile = other._openFile;
    _origin = other._origin;
    _built = other._built;
    _encrypted = other._encrypted;
    _next.store(0, std::memory_order_relaxed);
    _nextHeader.store(0, std::memory_order_relaxed);
    return true;
}

bool tKVTOwnedBufferList::reserve(std::size_t records, std::size_t nameBytes) noexcept {
    try {
        _records.reserve(records);
        _localHeaders.reserve(records);
        _nameBytes = nameBytes;
        return true;
    } catch (const std::bad_alloc&) {
        clear();
        return false;
    }
}

bool tKVTOwnedBufferList::add(std::string_view name, std::uint32_t number, std::uint32_t offset) noexcept {
    try {
        if (_names.capacity() == 0)
            _names.reserve(std::max(_nameBytes, name.size()));
        const Record record{static_cast<std::uint32_t>(_names.size()), static_cast<std::uint32_t>(name.size()),
                            number, offset};
        _names.insert(_names.end(), name.begin(), name.end());
        _records.push_back(record);
        return true;
    } catch (const std::bad_alloc&) {
        clear();
        return false;
    }
}

bool tKVTOwnedBufferList::addInDirectory(std::string_view name, std::uint32_t number, std::uint32_t offset) noexcept {
    try {
        // The directory's bytes stay as long as the records.
        const auto* central = reinterpret_cast<const char*>(_central.get());
        _records.push_back({static_cast<std::uint32_t>(name.data() - central),
                            static_cast<std::uint32_t>(name.size()) | InDirectory, number, offset});
        return true;
    } catch (const std::bad_alloc&) {
        clear();
        return false;
    }
}

void tKVTOwnedBufferList::finish(const Origin& origin) noexcept {
    const auto before = [this](const Record& a, const Record& b) { return compareBytes(nameOf(a), nameOf(b)) < 0; };
    // Stable, so that of two equal names the one earlier in the archive wins.
    // Archives are often written in name and offset order: then the checks
    // spare the sorts. The sort's room is taken when needed; without it the
    // records sort in place, more slowly.
    if (!std::is_sorted(_records.begin(), _records.end(), before)) {
        try {
            sortByChunks(_records, *this);
        } catch (const std::bad_alloc&) {
            std::stable_sort(_records.begin(), _records.end(), before);
        }
    }
    if (!std::is_sorted(_localHeaders.begin(), _localHeaders.end()))
        std::sort(_localHeaders.begin(), _localHeaders.end());
    _origin = origin;
    _built = true;
}

bool tKVTOwnedBufferList::addLocalHeader(std::uint32_t offset) noexcept {
    try {
        _localHeaders.push_back(offset);
        return true;
    } catch (const std::bad_alloc&) {
        clear();
        return false;
    }
}

std::uint64_t tKVTOwnedBufferList::entryLimit(std::uint32_t offset) const noexcept {
    // The header after the one the last call ended at is tried first: a
    // package's entries are mostly opened in archive order.
    const std::size_t count = _localHeaders.size();
    std::size_t next = _nextHeader.load(std::memory_order_relaxed);
    if (next == 0 || next > count || _localHeaders[next - 1] > offset || (next < count && _localHeaders[next] <= offset))
        next = static_cast<std::size_t>(std::upper_bound(_localHeaders.begin(), _localHeaders.end(), offset) -
                                        _localHeaders.begin());
    _nextHeader.store(static_cast<std::uint32_t>(next + 1), std::memory_order_relaxed);
    return next == count ? _origin.centralOffset : _localHeaders[next];
}

long tKVTOwnedBufferList::find(std::string_view key) const noexcept {
    // The first of equal names: the one before the hint must sort before.
    const std::size_t hint = _next.load(std::memory_order_relaxed);
    if (hint < _records.size() && compareBytes(name(static_cast<std::uint32_t>(hint)), key) == 0 &&
        (hint == 0 || compareBytes(name(static_cast<std::uint32_t>(hint - 1)), key) < 0)) {
        _next.store(static_cast<std::uint32_t>(hint + 1), std::memory_order_relaxed);
        return static_cast<long>(hint);
    }
    std::size_t low = 0;
    std::size_t high = _records.size();
    while (low < high) {
        const std::size_t middle = low + (high - low) / 2;
        const int c = compareBytes(name(static_cast<std::uint32_t>(middle)), key);
        if (c < 0)
            low = middle + 1;
        else
            high = middle;
    }
    if (low < _records.size() && compareBytes(name(static_cast<std::uint32_t>(low)), key) == 0) {
        _next.store(static_cast<std::uint32_t>(low + 1), std::memory_order_relaxed);
        return static_cast<long>(low);
    }
    return -1;
}

std::shared_ptr<unzEntryShelf> tKVTOwnedBufferList::entryShelf() noexcept {
    if (!_shelf) {
        try {
            _shelf = std::make_shared<unzEntryShelf>();
        } catch (const std::bad_alloc&) {
            // Entries then set up their state each.
        }
    }
    return _shelf;
}

} // namespace KVTCore
