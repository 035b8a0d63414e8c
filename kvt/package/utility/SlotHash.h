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

inline std::size_t KVTSlotHash(const void* address) noexcept
{
    return KVTSpreadHash(reinterpret_cast<std::uintptr_t>(address));
}

} // namespace KVTToolkit
