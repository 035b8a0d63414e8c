#pragma once

#include <cstddef>
#include <cstdint>

namespace KVTCore {

// Wide text holds UTF-16 code units, one per wchar_t. The formats count text
// in UTF-16 bytes (two per unit) whatever the width of wchar_t is; real
// memory is always sized with sizeof(wchar_t).
constexpr std::size_t KVTUnitBytes(std::size_t units) noexcept { return units * 2; }
constexpr std::size_t KVTBytesToUnits(std::size_t bytes) noexcept { return bytes / 2; }

// A character above U+FFFF is two units, a high (first) and a low surrogate.
constexpr bool KVTIsHighSurrogate(std::uint32_t unit) noexcept { return unit >= 0xD800 && unit <= 0xDBFF; }
constexpr bool KVTIsLowSurrogate(std::uint32_t unit) noexcept { return unit >= 0xDC00 && unit <= 0xDFFF; }
constexpr bool KVTIsSurrogate(std::uint32_t unit) noexcept { return unit >= 0xD800 && unit <= 0xDFFF; }
// The character a high and a low surrogate make.
constexpr std::uint32_t KVTCombineSurrogates(std::uint32_t high, std::uint32_t low) noexcept
{
    return 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00);
}
// The two units of a character from U+10000 to U+10FFFF.
constexpr std::uint32_t KVTHighSurrogateOf(std::uint32_t code) noexcept { return 0xD800 + ((code - 0x10000) >> 10); }
constexpr std::uint32_t KVTLowSurrogateOf(std::uint32_t code) noexcept { return 0xDC00 + ((code - 0x10000) & 0x3FF); }

// The UTF-8 form of a code point below U+110000 into bytes, which have room
// for four; returns how many it took. What stands for a surrogate or a
// noncharacter is the caller's rule.
template <typename Byte>
constexpr std::size_t KVTEncodeUtf8(std::uint32_t code, Byte* bytes) noexcept
{
    if (code < 0x80) {
        bytes[0] = static_cast<Byte>(code);
        return 1;
    }
    if (code < 0x800) {
        bytes[0] = static_cast<Byte>(0xC0 | (code >> 6));
        bytes[1] = static_cast<Byte>(0x80 | (code & 0x3F));
        return 2;
    }
    if (code < 0x10000) {
        bytes[0] = static_cast<Byte>(0xE0 | (code >> 12));
        bytes[1] = static_cast<Byte>(0x80 | ((code >> 6) & 0x3F));
        bytes[2] = static_cast<Byte>(0x80 | (code & 0x3F));
        return 3;
    }
    bytes[0] = static_cast<Byte>(0xF0 | (code >> 18));
    bytes[1] = static_cast<Byte>(0x80 | ((code >> 12) & 0x3F));
    bytes[2] = static_cast<Byte>(0x80 | ((code >> 6) & 0x3F));
    bytes[3] = static_cast<Byte>(0x80 | (code & 0x3F));
    return 4;
}

} // namespace KVTCore
