#pragma once

// The imaging services module as the viewer uses it: a bitmap compatible
// with a device context, decoded from a PNG stream or file. Only PNG is
// read; sides up to MaxSide and at most MaxBytes of pixels, checked from
// the header before anything is allocated.

#include "platform/gdi/Gdi.h"

#include <cstddef>
#include <cstdint>

namespace KVTCore {
class KVTInputStream;
} // namespace KVTCore

namespace ImagingServices {

constexpr std::uint32_t MaxSide = 32768;
constexpr std::uint64_t MaxBytes = 64u << 20;

// 0 with *bitmap set (32 bits a pixel, rows top-down, B G R A); negative,
// with *bitmap null, for anything that is not a PNG within the limits, a
// damaged one, a failed read or memory running out. The stream stays the
// caller's; the file must be a regular file.
int CreateCompatibleBitmap(KVTCore::KVTInputStream& stream, HDC dc, HBITMAP* bitmap) noexcept;
int CreateCompatibleBitmap(const wchar_t* path, HDC dc, HBITMAP* bitmap) noexcept;
// The same from bytes in memory.
int CreateCompatibleBitmap(const void* bytes, std::size_t size, HDC dc, HBITMAP* bitmap) noexcept;

} // namespace ImagingServices
