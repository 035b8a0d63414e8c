#pragma once

// The peer check of the zip fuzz targets: the input read as Python's zipfile
// reads an archive (end record, central directory, local headers), so that
// every entry the toolkit delivers can be held against what a peer would
// refuse: an entry whose local name differs from its central name, or whose
// header and data overlap another entry or the central directory. Inputs the
// model does not accept as a whole (no end record where Python looks, a zip64
// locator, a directory that does not walk to its size) are not checked.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace PeerCheck {

struct Record {
    std::string name; // central name bytes
    std::uint64_t header = 0; // absolute position of the local header
    std::uint64_t end = 0;    // of header, name, extra field and data
    bool localHeader = false; // a local header signature is there
    std::string localName;
};

struct Archive {
    bool accepted = false;
    std::uint64_t endRecord = 0;
    std::uint64_t directory = 0; // absolute start of the central directory
    std::vector<Record> records;
};

inline std::uint32_t get16(const std::uint8_t* p) { return p[0] | (p[1] << 8); }
inline std::uint32_t get32(const std::uint8_t* p) { return get16(p) | (get16(p + 2) << 16); }

inline Archive parse(const std::uint8_t* data, std::size_t size) {
    Archive a;
    if (size < 22)
        return a;
    // The end record: a comment-less one at the very end, else the last
    // signature in the final 64 KiB + 22 bytes.
    std::int64_t end = -1;
    if (get32(data + size - 22) == 0x06054B50u && get16(data + size - 2) == 0) {
        end = static_cast<std::int64_t>(size - 22);
    } else {
        const std::size_t from = size > 65536 + 22 ? size - 65536 - 22 : 0;
        for (std::size_t i = size - 22 + 1; i-- > from;)
            if (get32(data + i) == 0x06054B50u) {
                end = static_cast<std::int64_t>(i);
                break;
            }
    }
    if (end < 0)
        return a;
    const std::uint8_t* r = data + end;
    if (end >= 20 && get32(r - 20) == 0x07064B50u)
        return a; // zip64: not modelled
    const std::uint64_t directorySize = get32(r + 12);
    const std::uint64_t directoryOffset = get32(r + 16);
    if (static_cast<std::uint64_t>(end) < directorySize + directoryOffset)
        return a;
    const std::uint64_t concat = static_cast<std::uint64_t>(end) - directorySize - directoryOffset;
    a.endRecord = static_cast<std::uint64_t>(end);
    a.directory = directoryOffset + concat;
    std::uint64_t at = a.directory;
    const std::uint64_t stop = a.directory + directorySize;
    while (at < stop) {
        if (at + 46 > stop)
            return a; // truncated central directory
        const std::uint8_t* c = data + at;
        if (get32(c) != 0x02014B50u)
            return a;
        const std::uint32_t n = get16(c + 28), m = get16(c + 30), k = get16(c + 32);
        const std::uint32_t compressed = get32(c + 20), uncompressed = get32(c + 24), offset = get32(c + 42);
        if (compressed == 0xFFFFFFFFu || uncompressed == 0xFFFFFFFFu || offset == 0xFFFFFFFFu)
            return a; // zip64 fields: not modelled
        if (at + 46 + n > size)
            return a;
        Record record;
        record.name.assign(reinterpret_cast<const char*>(c + 46), n);
        record.header = offset + concat;
        record.end = record.header + 30;
        if (record.header + 30 <= size && get32(data + record.header) == 0x04034B50u) {
            const std::uint8_t* l = data + record.header;
            const std::uint32_t ln = get16(l + 26), lm = get16(l + 28);
            record.localHeader = true;
            const std::uint64_t nameEnd = std::min<std::uint64_t>(record.header + 30 + ln, size);
            record.localName.assign(reinterpret_cast<const char*>(l + 30), nameEnd - (record.header + 30));
            record.end = record.header + 30 + ln + lm + compressed;
        }
        a.records.push_back(std::move(record));
        at += 46 + n + m + k;
    }
    a.accepted = true;
    return a;
}

// Names as the toolkit's lookups compare them.
inline std::string normalized(std::string_view name) {
    std::size_t skip = 0;
    while (skip < name.size() && (name[skip] == '/' || name[skip] == '\\'))
        ++skip;
    std::string out(name.substr(skip));
    std::replace(out.begin(), out.end(), '/', '\\');
    return out;
}

// The record a lookup of the name finds: the first of equal names, or -1.
inline long lookup(const Archive& a, std::string_view name) {
    const std::string key = normalized(name);
    for (std::size_t i = 0; i < a.records.size(); ++i)
        if (a.records[i].name.size() < 256 && normalized(a.records[i].name) == key)
            return static_cast<long>(i);
    return -1;
}

// Ends the run when a delivered record is one a peer refuses.
inline void delivered(const Archive& a, long index) {
    if (!a.accepted || index < 0 || static_cast<std::size_t>(index) >= a.records.size())
        return;
    const Record& r = a.records[static_cast<std::size_t>(index)];
    if (!r.localHeader || r.localName != r.name)
        std::abort(); // delivered under a name its own header does not carry
    if (r.end > a.directory)
        std::abort(); // its data runs into the central directory
    for (std::size_t i = 0; i < a.records.size(); ++i) {
        if (i == static_cast<std::size_t>(index))
            continue;
        const std::uint64_t other = a.records[i].header;
        if (other >= r.header && other < r.end)
            std::abort(); // another entry starts inside this one
    }
}

} // namespace PeerCheck
