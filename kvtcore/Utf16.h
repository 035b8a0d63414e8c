#pragma once

#include <cstddef>

namespace KVTCore {

// Wide text holds UTF-16 code units, one per wchar_t. The formats count text
// in UTF-16 bytes (two per unit) whatever the width of wchar_t is; real
// memory is always sized with sizeof(wchar_t).
constexpr std::size_t KVTUnitBytes(std::size_t units) noexcept { return units * 2; }
constexpr std::size_t KVTBytesToUnits(std::size_t bytes) noexcept { return bytes / 2; }

} // namespace KVTCore
