#pragma once

#include <cstdint>

namespace Tegula {

struct Size {
    std::int32_t width = 0;
    std::int32_t height = 0;
};

struct Offset {
    std::int32_t x = 0;
    std::int32_t y = 0;
};

// An inclusive pixel rectangle; the default one is empty.
struct Bounds {
    std::int32_t x0 = 0x7FFFFFFF;
    std::int32_t y0 = 0x7FFFFFFF;
    std::int32_t x1 = static_cast<std::int32_t>(0x80000000u);
    std::int32_t y1 = static_cast<std::int32_t>(0x80000000u);

    Bounds() noexcept = default;
    Bounds(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom) noexcept
        : x0(left), y0(top), x1(right), y1(bottom)
    {
    }
    // The region at (x, y) of size (w, h).
    static Bounds ofRegion(Offset origin, Size size) noexcept
    {
        return Bounds(origin.x, origin.y, origin.x + size.width - 1, origin.y + size.height - 1);
    }
    bool isEmpty() const noexcept { return x0 > x1 || y0 > y1; }
};

} // namespace Tegula
