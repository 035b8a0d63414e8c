#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace KVTCore {

class KVTString;

// Traditional zip entry encryption: three 32-bit keys, a byte-wise stream
// cipher over the compressed data and a 12-byte header in front of it.
// Every operation works in place and advances the keys.
using KVTZipKeys = std::uint32_t[3];

constexpr std::size_t KVTZipEncryptionHeaderBytes = 12;

// What a password that does not open an entry raises, by whichever reader
// finds it out.
inline constexpr const wchar_t* KVTZipBadPasswordMessage = L"Bad password provided";

// The bytes a password keys with: its text by the file-name rule
// (kvtcore/String.h), which is its UTF-8 for any text but a byte that is not
// UTF-8, carried through as itself. The keys are made from bytes, so a
// password typed in another code page opens what another tool encrypted
// with it. A zero byte ends it.
std::string zipPasswordBytes(const KVTString& password);

// Standard initialization from a zero-terminated password (null is the
// empty text).
void zipInitKeys(const char* password, KVTZipKeys keys) noexcept;

// The toolkit's own set-up for entries that carry its extra field: the keys
// depend on the entry name as well as the password (both zero-terminated).
void zipInitMakerKeys(const char* name, const char* password, KVTZipKeys keys) noexcept;

void zipEncryptBuffer(std::uint8_t* buffer, std::size_t length, KVTZipKeys keys) noexcept;
void zipDecryptBuffer(std::uint8_t* buffer, std::size_t length, KVTZipKeys keys) noexcept;

// Makes and encrypts the 12-byte header: ten random bytes, then bits 16-23
// and 24-31 of the check value. The writer passes the DOS time-and-date word
// shifted left by 16, so the last two bytes carry the DOS time.
void zipMakeEncryptionHeader(std::uint32_t checkValue, std::uint8_t header[KVTZipEncryptionHeaderBytes],
                             KVTZipKeys keys) noexcept;

// One step of the zip format's CRC-32 (reflected polynomial 0xEDB88320).
std::uint32_t zipCrc32Step(std::uint32_t crc, std::uint8_t byte) noexcept;

} // namespace KVTCore
