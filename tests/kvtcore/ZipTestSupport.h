#pragma once

// Helpers of the zip tests: an in-memory input stream, a hand-made archive
// builder (for damaged and unusual archives) and scratch files.

#include "kvtcore/Exception.h"
#include "kvtcore/File.h"
#include "kvtcore/Stream.h"
#include "kvtcore/String.h"
#include "kvtcore/zip/UnzippingInputStream.h"
#include "kvtcore/zip/ZipFileDescriptor.h"
#include "kvtcore/zip/ZipCrypt.h"
#include "kvtcore/zip/ZipFormat.h"
#include "kvtcore/zip/unzip.h"
#include "support/ExpectThrow.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ZipTestSupport {

using Bytes = std::string;

class MemoryInput : public KVTCore::KVTInputStream {
public:
    explicit MemoryInput(Bytes data) : _data(std::move(data)) {}
    std::size_t available() override { return _data.size() - _position; }
    std::size_t read(void* buffer, std::size_t bytes) override {
        const std::size_t n = std::min(bytes, _data.size() - _position);
        std::memcpy(buffer, _data.data() + _position, n);
        _position += n;
        _delivered += n;
        ++_reads;
        return n;
    }
    long seek(int origin, long offset) override {
        const long previous = static_cast<long>(_position);
        long base = origin == KVTCore::KVTSeekSet ? 0 : origin == KVTCore::KVTSeekCur ? previous
                                                                                        : static_cast<long>(_data.size());
        long target = std::clamp<long>(base + offset, 0, static_cast<long>(_data.size()));
        _position = static_cast<std::size_t>(target);
        return previous;
    }

    // Every byte read delivered, rereads counted again.
    std::uint64_t delivered() const { return _delivered; }
    std::uint64_t reads() const { return _reads; }

private:
    Bytes _data;
    std::size_t _position = 0;
    std::uint64_t _delivered = 0;
    std::uint64_t _reads = 0;
};

// Raw deflate data; unfinished, it is flushed but lacks its final block.
inline Bytes deflateRaw(const Bytes& data, int level = 6, bool finished = true) {
    z_stream z{};
    deflateInit2(&z, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    Bytes out(deflateBound(&z, data.size()) + 16, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, finished ? Z_FINISH : Z_SYNC_FLUSH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Everything a stream delivers, read in chunks of the given size.
inline Bytes readAll(KVTCore::KVTInputStream& s, std::size_t chunk = 1000) {
    Bytes out;
    std::vector<char> buffer(chunk);
    for (;;) {
        const std::size_t n = s.read(buffer.data(), buffer.size());
        if (n == 0)
            return out;
        out.append(buffer.data(), n);
    }
}

// The stored names of the archive's entries, in directory order.
inline std::vector<std::string> listNames(KVTCore::unzArchive* a) {
    std::vector<std::string> names;
    for (int r = KVTCore::unzFirstEntry(a); r == KVTCore::ZipOk; r = KVTCore::unzNextEntry(a)) {
        char name[256];
        EXPECT_EQ(KVTCore::unzEntryInfo(a, nullptr, name, sizeof name, nullptr, 0, nullptr, 0), KVTCore::ZipOk);
        names.push_back(name);
    }
    return names;
}

// The named entry of the archive file, read through a descriptor.
inline Bytes unzipFile(const std::string& path, const wchar_t* name, const wchar_t* password = L"") {
    KVTCore::KVTZipFileDescriptor d(KVTCore::KVTFile(path.c_str()), KVTCore::KVTZipFileDescriptor::UnzipMode);
    d.open();
    std::unique_ptr<KVTCore::KVTUnzippingInputStream> s(d.unzip(KVTCore::KVTString(name), KVTCore::KVTString(password)));
    return readAll(*s, 777);
}

inline std::uint32_t crcOf(const Bytes& data) {
    return static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

inline void add16(Bytes& b, std::uint32_t v) {
    b.push_back(static_cast<char>(v & 0xFF));
    b.push_back(static_cast<char>((v >> 8) & 0xFF));
}
inline void add32(Bytes& b, std::uint32_t v) {
    add16(b, v & 0xFFFF);
    add16(b, v >> 16);
}
inline std::uint32_t at16(const Bytes& b, std::size_t i) {
    return static_cast<std::uint8_t>(b[i]) | (static_cast<std::uint8_t>(b[i + 1]) << 8);
}
inline std::uint32_t at32(const Bytes& b, std::size_t i) { return at16(b, i) | (at16(b, i + 2) << 16); }
// The length of the central record at i with its name, extra field and
// comment, summed here rather than by the reader under test.
inline std::size_t centralRecordLength(const Bytes& b, std::size_t i) {
    return 46 + at16(b, i + 28) + at16(b, i + 30) + at16(b, i + 32);
}

// One entry of a hand-made archive; every field the tests damage can be
// overridden.
struct RawEntry {
    Bytes name;
    Bytes data;
    int method = 8;
    std::uint16_t flags = 0;
    std::uint32_t dosDate = 0x5A8C6B21;
    Bytes localExtra;
    Bytes password;          // encrypts when not empty (standard keys unless maker)
    bool makerKeys = false;  // with the toolkit's extra field
    bool encrypted = false;  // also with an empty password
    std::optional<Bytes> payload;              // the stored bytes instead of data's
    std::optional<std::uint32_t> crc;          // both headers
    std::optional<std::uint32_t> uncompressed; // both headers
    std::optional<std::uint32_t> localCrc;
    std::optional<std::uint16_t> localMethod;
    std::optional<std::uint8_t> checkByte;     // encryption header byte 11
    std::optional<std::uint32_t> compressed;   // both headers, instead of the payload's size
    std::optional<Bytes> localName;            // the local header's, same length
    std::optional<std::uint16_t> localExtraLength; // the local header's field only
    std::optional<std::size_t> headerOf;       // the central record points at that entry's header
    std::optional<std::uint32_t> localSizes;   // both sizes of the local header only
    std::optional<std::uint32_t> headerOffset; // the central record's offset of the local header
    Bytes afterPayload;                        // between the payload and the next record (a descriptor)
    Bytes centralComment;                      // the central record's comment
    bool noRecord = false;                     // its local header named by no record, nor counted
};

// An entry with the fields that differ set by the tweak.
template <class Tweak>
RawEntry entry(Bytes name, Bytes data, Tweak tweak) {
    RawEntry e;
    e.name = std::move(name);
    e.data = std::move(data);
    tweak(e);
    return e;
}

inline RawEntry entry(Bytes name, Bytes data) {
    return entry(std::move(name), std::move(data), [](RawEntry&) {});
}

struct RawArchive {
    Bytes prefix;               // e.g. the 12-byte package header
    bool offsetsAfterPrefix = false;
    std::vector<RawEntry> entries;
    Bytes comment;
    Bytes trailer; // after the comment
    Bytes beforeEnd; // between the central directory and the end record
    std::uint16_t thisDisk = 0;
    std::optional<std::uint16_t> onDisk;
    std::optional<std::uint16_t> total;
    std::optional<std::uint32_t> centralOffset;
    std::optional<std::uint32_t> centralSize;
};

inline Bytes build(const RawArchive& a) {
    Bytes body;
    Bytes central;
    const std::size_t base = a.offsetsAfterPrefix ? 0 : a.prefix.size();
    std::vector<std::uint32_t> offsets;
    std::size_t records = 0;
    for (const RawEntry& e : a.entries) {
        Bytes payload = e.payload ? *e.payload : (e.method == 8 ? deflateRaw(e.data) : e.data);
        const std::uint32_t crc = e.crc.value_or(crcOf(e.data));
        std::uint16_t flags = e.flags;
        Bytes extra = e.localExtra;
        if (e.encrypted || !e.password.empty()) {
            flags |= 1;
            if (e.makerKeys)
                extra = Bytes("KVT\x80", 4);
            KVTCore::KVTZipKeys keys;
            if (e.makerKeys)
                KVTCore::zipInitMakerKeys(e.name.c_str(), e.password.c_str(), keys);
            else
                KVTCore::zipInitKeys(e.password.c_str(), keys);
            std::uint8_t header[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0, 0};
            const std::uint8_t check = (flags & 8) ? static_cast<std::uint8_t>(e.dosDate >> 8)
                                                   : static_cast<std::uint8_t>(crc >> 24);
            header[11] = e.checkByte.value_or(check);
            KVTCore::zipEncryptBuffer(header, 12, keys);
            Bytes encrypted = payload;
            KVTCore::zipEncryptBuffer(reinterpret_cast<std::uint8_t*>(encrypted.data()), encrypted.size(), keys);
            payload = Bytes(reinterpret_cast<char*>(header), 12) + encrypted;
        }
        const std::uint32_t uncompressed = e.uncompressed.value_or(static_cast<std::uint32_t>(e.data.size()));
        const std::uint32_t offset = static_cast<std::uint32_t>(base + body.size());
        offsets.push_back(offset);
        const std::uint32_t compressed = e.compressed.value_or(static_cast<std::uint32_t>(payload.size()));
        add32(body, 0x04034B50);
        add16(body, 20);
        add16(body, flags);
        add16(body, e.localMethod.value_or(static_cast<std::uint16_t>(e.method)));
        add32(body, e.dosDate);
        add32(body, e.localCrc.value_or(crc));
        add32(body, e.localSizes.value_or(compressed));
        add32(body, e.localSizes.value_or(uncompressed));
        add16(body, static_cast<std::uint32_t>(e.name.size()));
        add16(body, e.localExtraLength.value_or(static_cast<std::uint16_t>(extra.size())));
        body += e.localName.value_or(e.name) + extra + payload + e.afterPayload;
        if (e.noRecord)
            continue;
        ++records;

        add32(central, 0x02014B50);
        add16(central, 20);
        add16(central, 20);
        add16(central, flags);
        add16(central, static_cast<std::uint32_t>(e.method));
        add32(central, e.dosDate);
        add32(central, crc);
        add32(central, compressed);
        add32(central, uncompressed);
        add16(central, static_cast<std::uint32_t>(e.name.size()));
        add16(central, 0);
        add16(central, static_cast<std::uint32_t>(e.centralComment.size()));
        add16(central, 0);
        add16(central, 0);
        add32(central, 0x20);
        add32(central, e.headerOffset.value_or(e.headerOf ? offsets.at(*e.headerOf) : offset));
        central += e.name + e.centralComment;
    }
    Bytes out = a.prefix + body;
    const std::uint32_t centralStart = static_cast<std::uint32_t>(base + body.size());
    out += central;
    out += a.beforeEnd;
    add32(out, 0x06054B50);
    add16(out, a.thisDisk);
    add16(out, 0);
    const auto count = static_cast<std::uint16_t>(records);
    add16(out, a.onDisk.value_or(a.total.value_or(count)));
    add16(out, a.total.value_or(count));
    add32(out, a.centralSize.value_or(static_cast<std::uint32_t>(central.size())));
    add32(out, a.centralOffset.value_or(centralStart));
    add16(out, static_cast<std::uint32_t>(a.comment.size()));
    out += a.comment;
    out += a.trailer;
    return out;
}

// A package: its header and a manifest.
inline RawArchive manifestPackage() {
    RawArchive a;
    a.prefix = "(KVT V06.00)";
    a.entries.push_back(entry("manifest.xml", "<manifest/>"));
    return a;
}

// The built archive's last directory record made to name two bytes more,
// "PK" of the end record, and its entry two bytes shorter, so that the
// entry still ends before the name.
inline void lastNameIntoEndRecord(Bytes& archive) {
    const std::size_t last = archive.rfind("PK\x01\x02");
    ASSERT_NE(last, Bytes::npos);
    archive[last + 28] = static_cast<char>(archive[last + 28] + 2);
    archive[last + 20] = static_cast<char>(archive[last + 20] - 2);
}

// The archive's bytes as they lie `at` bytes into a file, its offsets that
// file's (an archive stored in an entry, written for the file holding it).
inline Bytes writtenAt(RawArchive inner, std::size_t at) {
    inner.prefix = Bytes(at, 'x');
    return build(inner).substr(at);
}

// The archive with its directory's records in the reverse order.
inline Bytes reversedDirectory(const Bytes& archive) {
    const std::size_t directory = archive.find("PK\x01\x02"), end = archive.rfind("PK\x05\x06");
    std::vector<Bytes> records;
    for (std::size_t at = directory; at < end;) {
        const std::size_t length = centralRecordLength(archive, at);
        records.push_back(archive.substr(at, length));
        at += length;
    }
    Bytes out = archive.substr(0, directory);
    for (auto r = records.rbegin(); r != records.rend(); ++r)
        out += *r;
    return out + archive.substr(end);
}

// A scratch folder per test, removed afterwards.
class ScratchDir {
public:
    ScratchDir() {
        char name[] = "/tmp/kvtzip-XXXXXX";
        _path = mkdtemp(name);
    }
    ~ScratchDir() {
        std::error_code ignored;
        std::filesystem::remove_all(_path, ignored);
    }
    std::string file(const std::string& name) const { return _path + "/" + name; }

private:
    std::string _path;
};

inline Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeFile(const std::string& path, const Bytes& data) {
    std::ofstream out(path, std::ios::binary);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

// Noise that deflate cannot shrink, and text that it can.
inline Bytes noise(std::size_t n, std::uint32_t seed = 1) {
    Bytes out(n, '\0');
    for (auto& c : out) {
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>(seed >> 23);
    }
    return out;
}

inline Bytes text(std::size_t n) {
    Bytes out;
    for (std::size_t i = 0; out.size() < n; ++i)
        out += "<item id=\"" + std::to_string(i) + "\">value " + std::to_string(i * 7) + "</item>\n";
    out.resize(n);
    return out;
}

template <class E, class F>
void expectThrow(F&& f, const wchar_t* message) {
    EXPECT_TRUE(KVTTest::ThrowsKVT<E>(std::forward<F>(f), message));
}

} // namespace ZipTestSupport
