#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace KVTCore {

// The 64-bit FNV-1a hash over a NUL-terminated byte string, every byte taken
// as unsigned. Message type keys are this hash of class names, and other
// modules compute the same keys from the same names, so it must stay the
// published algorithm. Usable at compile time; it cannot fail.
template <class Char = const char>
class tKVTFNV1A64HashKernel {
    static_assert(sizeof(Char) == 1, "the kernel hashes bytes");

public:
    static constexpr std::uint64_t OffsetBasis = 0xCBF29CE484222325ULL;
    static constexpr std::uint64_t Prime = 0x100000001B3ULL;

    // A null or empty text gives the basis unchanged.
    constexpr std::uint64_t hash(Char* text, std::uint64_t basis = OffsetBasis) const noexcept
    {
        std::uint64_t h = basis;
        if (text != nullptr) {
            for (; *text != 0; ++text)
                h = (h ^ static_cast<unsigned char>(*text)) * Prime;
        }
        return h;
    }

    constexpr std::uint64_t operator()(Char* text) const noexcept { return hash(text); }
};

// A hash step's four units as one word, 16 bits each in the order 0, 2,
// 1, 3: an order that wide units (two a load) and bytes and UTF-16 units
// (one load each) all make in a few operations.
template <class Unit>
std::uint64_t KVTHashStepOf(const Unit* units) noexcept
{
    constexpr bool little = std::endian::native == std::endian::little;
    if constexpr (little && sizeof(Unit) == 4) {
        std::uint64_t first, second;
        std::memcpy(&first, units, sizeof first);
        std::memcpy(&second, units + 2, sizeof second);
        return first ^ second << 16;
    } else if constexpr (little && sizeof(Unit) == 2 && std::is_unsigned_v<Unit>) {
        std::uint64_t word;
        std::memcpy(&word, units, sizeof word);
        return (word & 0xFFFF00000000FFFFull) | ((word >> 16) & 0xFFFF0000ull) | ((word << 16) & 0xFFFF00000000ull);
    } else if constexpr (little && sizeof(Unit) == 1 && std::is_unsigned_v<Unit>) {
        std::uint32_t word;
        std::memcpy(&word, units, sizeof word);
        return std::uint64_t(word & 0x00FF00FFu) | std::uint64_t(word & 0xFF00FF00u) << 24;
    } else {
        return std::uint64_t(static_cast<std::uint32_t>(units[0])) ^
               std::uint64_t(static_cast<std::uint32_t>(units[2])) << 16 ^
               std::uint64_t(static_cast<std::uint32_t>(units[1])) << 32 ^
               std::uint64_t(static_cast<std::uint32_t>(units[3])) << 48;
    }
}

// The hash of a wide string of these units, whatever type holds them (wide
// characters, UTF-16 units, ASCII bytes): what KVTString::hash gives for
// the string of the same units.
template <class Unit>
std::size_t KVTHashUnitsOf(const Unit* units, std::size_t count) noexcept
{
    if (count == 0)
        return 0;
    // Four units a step (UTF-16 units fill 16 bits each), then the high
    // bits folded down: the tables take a slot from the low bits.
    constexpr std::uint64_t kMix = 0x9E3779B97F4A7C15ull;
    const auto length = static_cast<std::uint32_t>(count);
    std::uint64_t h = tKVTFNV1A64HashKernel<>::OffsetBasis;
    h ^= length;
    std::uint32_t i = 0;
    for (; i + 4 <= length; i += 4)
        h = (h ^ KVTHashStepOf(units + i)) * kMix;
    std::uint64_t tail = 0;
    for (std::uint32_t shift = 0; i < length; ++i, shift += 16)
        tail ^= std::uint64_t(static_cast<std::uint32_t>(units[i])) << shift;
    h = (h ^ tail) * kMix;
    h ^= h >> 32;
    h *= 0xD6E8FEB86659FD93ull;
    h ^= h >> 32;
    return static_cast<std::size_t>(h);
}

} // namespace KVTCore
