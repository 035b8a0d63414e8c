/*
 * Checks the ZIP stream cipher and its CRC against fixed values and against themselves. The cipher
 * is stateful: one set of keys advances with each byte handled, so the tests start the keys afresh
 * before each independent pass and carry them on within one. Buffers are changed in place, and the
 * results must not depend on how the bytes are divided between calls.
 */
#include "kvtcore/zip/ZipCrypt.h"
#include "kvtcore/zip/ZipFormat.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

using namespace KVTCore;

namespace {

// The shifted term keeps the pattern from repeating every 256 bytes: index 0 gives 0, index 256
// gives 32.
std::vector<std::uint8_t> cryptSample(std::size_t n) {
    std::vector<std::uint8_t> out(n);
    for (std::size_t i = 0; i < n; ++i)
        out[i] = static_cast<std::uint8_t>(i * 31 + (i >> 3));
    return out;
}

// Applies op over the buffer in pieces cut at random points.
template <class Op>
void inPieces(std::vector<std::uint8_t>& buffer, KVTZipKeys keys, std::mt19937& random, Op op) {
    std::size_t at = 0;
    while (at < buffer.size()) {
        // A piece may be empty: a remainder of 0 calls op with no bytes, which must leave the keys
        // as they were.
        const std::size_t n = std::min<std::size_t>(buffer.size() - at, random() % 700);
        op(buffer.data() + at, n, keys);
        at += n;
    }
}

} // namespace

TEST(ZipCrypt, RoundTripsOverAnySplit) {
    std::mt19937 random(7);
    const auto plain = cryptSample(20000);
    for (const char* password : {"", "secret", "p\xC3\xA4ss"}) {
        for (int trial = 0; trial < 5; ++trial) {
            auto buffer = plain;
            KVTZipKeys keys;
            zipInitKeys(password, keys);
            inPieces(buffer, keys, random, zipEncryptBuffer);
            EXPECT_NE(buffer, plain);
            // KVTZipKeys is an array, so the helper advanced these very keys; decryption has to
            // start again from the password. The generator runs on, so its cuts differ from those
            // of encryption.
            zipInitKeys(password, keys);
            inPieces(buffer, keys, random, zipDecryptBuffer);
            EXPECT_EQ(buffer, plain) << password;
        }
    }
}

TEST(ZipCrypt, KnownKeysAndCrcStep) {
    KVTZipKeys keys;
    zipInitKeys(nullptr, keys);
    EXPECT_EQ(keys[0], 0x12345678u);
    EXPECT_EQ(keys[1], 0x23456789u);
    EXPECT_EQ(keys[2], 0x34567890u);
    // One CRC step over "a" from all ones, finished, is the CRC-32 of "a".
    EXPECT_EQ(~zipCrc32Step(0xFFFFFFFFu, 'a'), 0xE8B7BE43u);
}

TEST(ZipCrypt, TheRecordsCrcIsTheStepsCrcOverAnySplit) {
    EXPECT_EQ(KVTZipFormat::updateCrc32(0, "123456789", 9), 0xCBF43926u);
    EXPECT_EQ(KVTZipFormat::updateCrc32(0x1234u, nullptr, 0), 0x1234u);
    std::vector<std::uint8_t> bytes(70000);
    std::uint32_t seed = 7;
    for (auto& b : bytes)
        b = static_cast<std::uint8_t>((seed = seed * 1103515245u + 12345u) >> 24);
    std::uint32_t stepped = 0xFFFFFFFFu;
    for (std::uint8_t b : bytes)
        stepped = zipCrc32Step(stepped, b);
    // The step works on the raw register, from all ones and inverted at the end; updateCrc32 takes
    // and returns finished values, so it starts at 0 and chains directly.
    stepped = ~stepped;
    for (std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{15}, std::size_t{64}, std::size_t{1000},
                              std::size_t{16384}, bytes.size()}) {
        std::uint32_t crc = 0;
        for (std::size_t at = 0; at < bytes.size(); at += piece)
            crc = KVTZipFormat::updateCrc32(crc, bytes.data() + at, std::min(piece, bytes.size() - at));
        EXPECT_EQ(crc, stepped) << "pieces of " << piece;
    }
}

TEST(ZipCrypt, MakerKeysDependOnNameAndPassword) {
    KVTZipKeys a, b, c, standard;
    zipInitMakerKeys("manifest.xml", "pw", a);
    zipInitMakerKeys("manifest.xml", "pw", b);
    zipInitMakerKeys("other.xml", "pw", c);
    zipInitKeys("pw", standard);
    EXPECT_EQ(std::memcmp(a, b, sizeof a), 0);
    EXPECT_NE(std::memcmp(a, c, sizeof a), 0);
    EXPECT_NE(std::memcmp(a, standard, sizeof a), 0);
}

TEST(ZipCrypt, HeadersCarryTheCheckBytesAndDifferEachTime) {
    const std::uint32_t dos = 0x5A8C6B21;
    std::uint8_t first[12], second[12];
    KVTZipKeys keys;
    zipInitKeys("pw", keys);
    // The check bytes are the argument's top 16 bits, low byte first: 0x5A8C6B21 shifted is
    // 0x6B210000, giving 0x21 at index 10 and 0x6B at 11.
    zipMakeEncryptionHeader(dos << 16, first, keys);
    zipInitKeys("pw", keys);
    zipMakeEncryptionHeader(dos << 16, second, keys);
    EXPECT_NE(std::memcmp(first, second, 12), 0);
    for (std::uint8_t* header : {first, second}) {
        zipInitKeys("pw", keys);
        zipDecryptBuffer(header, 12, keys);
        EXPECT_EQ(header[10], dos & 0xFF);
        EXPECT_EQ(header[11], (dos >> 8) & 0xFF);
    }
    // The keys go on into the data exactly as after decrypting the header.
    KVTZipKeys writer, reader;
    zipInitKeys("pw", writer);
    std::uint8_t header[12];
    zipMakeEncryptionHeader(dos << 16, header, writer);
    std::uint8_t data[5] = {'h', 'e', 'l', 'l', 'o'};
    zipEncryptBuffer(data, 5, writer);
    // The reader must pass through all 12 header bytes before the data, or its keys would lag
    // behind the writer's.
    zipInitKeys("pw", reader);
    zipDecryptBuffer(header, 12, reader);
    zipDecryptBuffer(data, 5, reader);
    EXPECT_EQ(std::memcmp(data, "hello", 5), 0);
}
