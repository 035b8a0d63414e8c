#pragma once

#include "kvtcore/String.h"

#include <cstddef>
#include <cstdint>

namespace KVTToolkit {

// Hash slots take a hash's low bits. A text's hash mixes its low bits only
// from the low bits of its units, and addresses differ in their middle bits:
// both are spread over every bit first.
inline std::size_t KVTSpreadHash(std::uint64_t h) noexcept
{
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    return static_cast<std::size_t>(h);
}

inline std::size_t KVTSlotHash(const KVTCore::KVTString& text) noexcept
{
    return KVTSpreadHash(text.hash());
}

// The same for wide text held as units: what the string of them gives.
inline std::size_t KVTSlotHash(const wchar_t* units, std::size_t count) noexcept
{
    return KVTSpreadHash(KVTCore::KVTHashUnits(units, count));
}

inline std::size_t KVTSlotHash(const void* address) noexcept
{
    return KVTSpreadHash(reinterpret_cast<std::uintptr_t>(address));
}

// A property's place in a container's lookup: from the hashes of its
// category and name text.
inline std::size_t KVTPropertyKeyHash(std::size_t categoryHash, std::size_t nameHash) noexcept
{
    return categoryHash * 0x9E3779B97F4A7C15ull ^ nameHash;
}

} // namespace KVTToolkit
