#include "kvtcore/DecompressingInputStream.h"
#include "kvtcore/zip/FailedEntry.h"

#include "support/ExpectThrow.h"
#include "support/ChunkedSource.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

using namespace KVTCore;
using KVTTest::ChunkedSource;
using KVTTest::ThrowsKVT;

namespace {

// Raw deflate of the parts, with a sync flush after every part but the
// last; flushes receives the packed length at each flush.
std::string deflateParts(const std::vector<std::string>& parts, int level,
                       std::vector<std::size_t>* flushes = nullptr)
{
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::size_t total = 0;
    for (const std::string& part : parts)
        total += part.size();
    std::string out(deflateBound(&z, total) + 16 * parts.size() + 16, '\0');
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    for (std::size_t i = 0; i < parts.size(); ++i) {
        bool last = i + 1 == parts.size();
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(parts[i].data()));
        z.avail_in = static_cast<uInt>(parts[i].size());
        EXPECT_EQ(deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH), last ? Z_STREAM_END : Z_OK);
        if (!last && flushes != nullptr)
            flushes->push_back(z.total_out);
    }
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

std::string deflateParts(const std::string& data, int level)
{
    return deflateParts(std::vector<std::string>{data}, level);
}

// Text that compresses well, mixed with stretches that do not.
std::string sample(std::size_t size)
{
    std::string out;
    std::uint32_t state = 12345;
    while (out.size() < size) {
        state = state * 1103515245u + 12345u;
        if ((state >> 28) < 10)
            out += "the quick brown fox jumps over the lazy dog ";
        else
            out += static_cast<char>(state >> 16);
    }
    out.resize(size);
    return out;
}

std::string inflateAll(KVTDecompressingInputStream& s, std::size_t request)
{
    std::string out;
    std::vector<char> buffer(request);
    while (std::size_t n = s.read(buffer.data(), request))
        out.append(buffer.data(), n);
    return out;
}

} // namespace

TEST(DecompressingInputStream, InflatesThroughAwkwardSizes)
{
    const std::size_t sizes[] = {0, 1, 16384, 65536, 100003};
    const int levels[] = {0, 9};
    const std::size_t chunks[] = {1, 7, 1024, 1u << 20};
    const std::size_t requests[] = {1, 7, 4096, 16384, 65536};
    for (std::size_t size : sizes) {
        std::string data = sample(size);
        for (int level : levels) {
            std::string packed = deflateParts(data, level);
            for (std::size_t chunk : chunks) {
                for (std::size_t request : requests) {
                    if (chunk == 1 && request == 1 && size > 16384)
                        continue; // slow, and covered by the smaller data
                    KVTDecompressingInputStream s(new ChunkedSource(packed, chunk), true);
                    std::string got = inflateAll(s, request);
                    ASSERT_EQ(got.size(), data.size())
                        << "size " << size << " level " << level << " chunk " << chunk << " request " << request;
                    ASSERT_TRUE(got == data)
                        << "size " << size << " level " << level << " chunk " << chunk << " request " << request;
                    char byte;
                    EXPECT_EQ(s.read(&byte, 1), 0u);
                    EXPECT_EQ(s.available(), 0u);
                }
            }
        }
    }
}

TEST(DecompressingInputStream, FullOverflowWithoutHeldOutputReadsOn)
{
    // The first source block inflates to exactly the caller's 1,024 bytes
    // plus the 16,384-byte overflow and ends at a flush point, so the
    // inflater holds nothing more and asks for input on the next read.
    std::string first;
    while (first.size() < 1024 + 16384)
        first += "the quick brown fox jumps over the lazy dog ";
    first.resize(1024 + 16384);
    std::string second = sample(5000);
    std::vector<std::size_t> flushes;
    std::string packed = deflateParts({first, second}, 9, &flushes);
    ASSERT_LE(flushes[0], 1024u);

    KVTDecompressingInputStream s(new ChunkedSource(packed, flushes[0]), true);
    EXPECT_TRUE(inflateAll(s, 1024) == first + second);
}

TEST(DecompressingInputStream, ExactMultipleEndsWithZero)
{
    std::string data = sample(65536);
    KVTDecompressingInputStream s(new ChunkedSource(deflateParts(data, 6), 1u << 20, false), true);
    EXPECT_EQ(s.available(), 16384u);
    std::vector<char> buffer(16384);
    std::string got;
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(s.read(buffer.data(), buffer.size()), 16384u);
        got.append(buffer.data(), buffer.size());
    }
    EXPECT_TRUE(got == data);
    EXPECT_EQ(s.read(buffer.data(), buffer.size()), 0u);
    EXPECT_EQ(s.read(buffer.data(), buffer.size()), 0u);
    EXPECT_EQ(s.available(), 0u);
}

TEST(DecompressingInputStream, CorruptAndTruncatedData)
{
    char buffer[256];
    // A final block of the reserved type.
    KVTDecompressingInputStream corrupt(new ChunkedSource(std::string("\x07\x00\x00", 3), 64), true);
    EXPECT_TRUE(ThrowsKVT<KVTIOException>([&] { corrupt.read(buffer, sizeof(buffer)); },
                                          L"ZLIB data error occured"));
    // Noted with zlib's result, which an archive's reader tells as the zip
    // layer does; no entry, which only a reader of one knows.
    try {
        corrupt.read(buffer, sizeof(buffer));
        ADD_FAILURE() << "a second read of damaged data went on";
    } catch (const KVTException& e) {
        KVTFailedEntry noted;
        ASSERT_TRUE(KVTFailedEntryOf(e, noted));
        EXPECT_EQ(noted.result, Z_DATA_ERROR);
        EXPECT_EQ(noted.entry, "");
        EXPECT_STREQ(KVTZipReadFailure(noted.result), L"Archived file holds damaged compressed data");
    }

    std::string data = sample(100000);
    std::string packed = deflateParts(data, 6);
    const std::size_t cuts[] = {0, 1, packed.size() / 2, packed.size() - 1};
    for (std::size_t cut : cuts) {
        KVTDecompressingInputStream s(new ChunkedSource(packed.substr(0, cut), 4096), true);
        std::string got;
        bool threw = ThrowsKVT<KVTIOException>(
            [&] {
                while (std::size_t n = s.read(buffer, sizeof(buffer)))
                    got.append(buffer, n);
            },
            L"Compressed data is truncated");
        EXPECT_TRUE(threw) << "cut at " << cut;
        EXPECT_TRUE(data.compare(0, got.size(), got) == 0) << "cut at " << cut;
    }
}

TEST(DecompressingInputStream, RefusalsAndEmptyRequests)
{
    KVTDecompressingInputStream none(nullptr, true);
    char byte;
    EXPECT_TRUE(ThrowsKVT<KVTIOException>([&] { none.read(&byte, 1); },
                                          L"Decompression stream failed to initialize"));
    EXPECT_TRUE(ThrowsKVT<KVTIOException>([&] { none.available(); },
                                          L"Decompression stream failed to initialize"));

    KVTDecompressingInputStream s(new ChunkedSource(deflateParts("abc", 6), 64), true);
    EXPECT_TRUE(ThrowsKVT<KVTNotImplementedException>([&] { s.seek(0, 0); },
                                                      L"Seeking not permitted on this stream"));
    EXPECT_EQ(s.read(&byte, 0), 0u);
    char buffer[8];
    EXPECT_EQ(s.read(buffer, sizeof(buffer)), 3u);
    EXPECT_EQ(std::string(buffer, 3), "abc");
}

// available() promises only what read delivers. Each row: the parts of the
// deflate stream (a sync flush after each but the last, whose final block
// may hold nothing), the source's chunk size and whether it tells its size.
TEST(DecompressingInputStream, AvailableNeverPromisesBytesReadCannotDeliver)
{
    struct Row {
        std::vector<std::string> parts;
        std::size_t chunk;
        bool tells;
    } rows[] = {
        // The final empty block arrives in a source block of its own: once
        // available() 5 (the source's count), then read 0.
        {{"<a>x</a>", ""}, 0, true},
        {{"<a>x</a>", ""}, 0, false},
        {{sample(40000), ""}, 0, true},
        {{sample(16384), ""}, 0, true},
        {{"", ""}, 1, true},
        {{"abc", "def", ""}, 1, true},
        {{sample(70000)}, 1000, false},
    };
    for (const Row& row : rows) {
        std::vector<std::size_t> flushes;
        std::string packed = deflateParts(row.parts, 6, &flushes);
        std::string data;
        for (const std::string& part : row.parts)
            data += part;
        // Chunk 0: cut the source right after the last flush.
        std::size_t chunk = row.chunk != 0 ? row.chunk : flushes.back();
        KVTDecompressingInputStream s(new ChunkedSource(packed, chunk, row.tells), true);
        std::string got;
        std::vector<char> buffer(4096);
        while (std::size_t promised = s.available()) {
            std::size_t n = s.read(buffer.data(), buffer.size());
            ASSERT_GT(n, 0u) << "available() said " << promised << " at " << got.size();
            got.append(buffer.data(), n);
        }
        EXPECT_EQ(got.size(), data.size());
        EXPECT_TRUE(got == data);
        EXPECT_EQ(s.read(buffer.data(), buffer.size()), 0u);
        EXPECT_EQ(s.available(), 0u);
    }
}
