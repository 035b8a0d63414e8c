#pragma once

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

} // namespace KVTCore
