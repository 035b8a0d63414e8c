#include "kvtcore/zip/OwnedBufferList.h"

#include "kvtcore/posix/FileSystem.h"

#include <algorithm>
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

} // namespace

KVTZipOpenFile::~KVTZipOpenFile() { KVTFileSystem::CloseNumber(_fd); }

void tKVTOwnedBufferList::clear() noexcept {
    std::vector<Record>().swap(_records);
    std::vector<char>().swap(_names);
    std::vector<std::uint32_t>().swap(_localHeaders);
    _central.reset();
    _origin = Origin{};
    _built = false;
    _encrypted = false;
}

bool tKVTOwnedBufferList::reserve(std::size_t records, std::size_t nameBytes) noexcept {
    try {
        _records.reserve(records);
        _names.reserve(nameBytes);
        return true;
    } catch (const std::bad_alloc&) {
        clear();
        return false;
    }
}

bool tKVTOwnedBufferList::add(std::string_view name, std::uint32_t number, std::uint32_t offset) noexcept {
    try {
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

void tKVTOwnedBufferList::finish(const Origin& origin) noexcept {
    const char* pool = _names.data();
    auto view = [pool](const Record& r) { return std::string_view(pool + r.nameOffset, r.nameLength); };
    const auto before = [&](const Record& a, const Record& b) { return compareBytes(view(a), view(b)) < 0; };
    // Stable, so that of two equal names the one earlier in the archive wins.
    // Archives are often written in name and offset order: then the checks
    // spare the sorts.
    if (!std::is_sorted(_records.begin(), _records.end(), before))
        std::stable_sort(_records.begin(), _records.end(), before);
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
    const auto next = std::upper_bound(_localHeaders.begin(), _localHeaders.end(), offset);
    return next == _localHeaders.end() ? _origin.centralOffset : *next;
}

long tKVTOwnedBufferList::find(std::string_view key) const noexcept {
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
    if (low < _records.size() && compareBytes(name(static_cast<std::uint32_t>(low)), key) == 0)
        return static_cast<long>(low);
    return -1;
}

} // namespace KVTCore
