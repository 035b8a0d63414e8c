#pragma once

#include <cstddef>
#include <cstdint>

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
    for (; i + 4 <= length; i += 4) {
        const std::uint64_t word = std::uint64_t(static_cast<std::uint32_t>(units[i])) ^
                                   std::uint64_t(static_cast<std::uint32_t>(units[i + 1])) << 16 ^
                                   std::uint64_t(static_cast<std::uint32_t>(units[i + 2])) << 32 ^
                                   std::uint64_t(static_cast<std::uint32_t>(units[i + 3])) << 48;
        h = (h ^ word) * kMix;
    }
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
