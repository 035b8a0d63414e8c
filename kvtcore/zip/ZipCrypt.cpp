#include "kvtcore/zip/ZipCrypt.h"

#include "kvtcore/Random.h"
#include "kvtcore/String.h"
#include "kvtcore/Timer.h"

#include <array>
#include <cerrno>
#include <sys/random.h>

namespace KVTCore {

namespace {

constexpr std::array<std::uint32_t, 256> makeCrcTable() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}

constexpr std::array<std::uint32_t, 256> crcTable = makeCrcTable();

inline std::uint8_t keystreamByte(const KVTZipKeys keys) noexcept {
    const std::uint32_t t = (keys[2] & 0xFFFFu) | 2u;
    return static_cast<std::uint8_t>(((t * (t ^ 1u)) >> 8) & 0xFFu);
}

inline void updateKeys(KVTZipKeys keys, std::uint8_t plain) noexcept {
    keys[0] = zipCrc32Step(keys[0], plain);
    keys[1] = (keys[1] + (keys[0] & 0xFFu)) * 134775813u + 1u;
    keys[2] = zipCrc32Step(keys[2], static_cast<std::uint8_t>(keys[1] >> 24));
}

void feed(KVTZipKeys keys, const char* text) noexcept {
    if (text == nullptr)
        return;
    for (; *text != '\0'; ++text)
        updateKeys(keys, static_cast<std::uint8_t>(*text));
}

// Ten unpredictable bytes for the header. Two entries written in the same
// second must not share a header, so the source is the kernel's generator;
// the fallback only matters where getrandom does not exist.
void randomBytes(std::uint8_t* out, std::size_t length) noexcept {
    std::size_t done = 0;
    while (done < length) {
        const ssize_t got = getrandom(out + done, length - done, 0);
        if (got > 0) {
            done += static_cast<std::size_t>(got);
        } else if (got < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    for (; done < length; ++done) {
        const std::uint64_t mix = KVTTimer::Tick() ^ (static_cast<std::uint64_t>(KVTRandom::Next()) << 13);
        out[done] = static_cast<std::uint8_t>((mix ^ (mix >> 7) ^ (mix >> 19)) & 0xFFu);
    }
}

} // namespace

std::uint32_t zipCrc32Step(std::uint32_t crc, std::uint8_t byte) noexcept {
    return crcTable[(crc ^ byte) & 0xFFu] ^ (crc >> 8);
}

void zipInitKeys(const char* password, KVTZipKeys keys) noexcept {
    keys[0] = 0x12345678u;
    keys[1] = 0x23456789u;
    keys[2] = 0x34567890u;
    feed(keys, password);
}

void zipInitMakerKeys(const char* name, const char* password, KVTZipKeys keys) noexcept {
    // Standard keys, then the name between two zero bytes, then the password
    // again: the same password gives different keys for different entries.
    zipInitKeys(password, keys);
    updateKeys(keys, 0);
    feed(keys, name);
    updateKeys(keys, 0);
    feed(keys, password);
}

void zipEncryptBuffer(std::uint8_t* buffer, std::size_t length, KVTZipKeys keys) noexcept {
    for (std::size_t i = 0; i < length; ++i) {
        const std::uint8_t k = keystreamByte(keys);
        const std::uint8_t plain = buffer[i];
        updateKeys(keys, plain);
        buffer[i] = static_cast<std::uint8_t>(plain ^ k);
    }
}

void zipDecryptBuffer(std::uint8_t* buffer, std::size_t length, KVTZipKeys keys) noexcept {
    for (std::size_t i = 0; i < length; ++i) {
        const std::uint8_t plain = static_cast<std::uint8_t>(buffer[i] ^ keystreamByte(keys));
        updateKeys(keys, plain);
        buffer[i] = plain;
    }
}

void zipMakeEncryptionHeader(std::uint32_t checkValue, std::uint8_t header[KVTZipEncryptionHeaderBytes],
                             KVTZipKeys keys) noexcept {
    randomBytes(header, KVTZipEncryptionHeaderBytes - 2);
    header[10] = static_cast<std::uint8_t>((checkValue >> 16) & 0xFFu);
    header[11] = static_cast<std::uint8_t>((checkValue >> 24) & 0xFFu);
    zipEncryptBuffer(header, KVTZipEncryptionHeaderBytes, keys);
}

std::string zipPasswordBytes(const KVTString& password) {
    // Fixed-ASCII text has no wide units; its bytes are its UTF-8.
    return password.isFixedASCII() ? KVTStringToUTF8(password) : KVTStringToNativeName(password);
}

} // namespace KVTCore
