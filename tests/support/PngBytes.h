#pragma once

// PNG files made in memory with libpng's simplified API, for thumbnails
// and image inputs of tests, fuzz targets and benchmarks.

#include <png.h>

#include <cstdint>
#include <vector>

namespace KVTTest {

// Rows of R G B bytes, top-down.
inline std::vector<std::uint8_t> EncodePng(const std::vector<std::uint8_t>& rgb, int width, int height)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = PNG_FORMAT_RGB;
    png_alloc_size_t size = 0;
    png_image_write_to_memory(&image, nullptr, &size, 0, rgb.data(), 0, nullptr);
    std::vector<std::uint8_t> out(size);
    if (!png_image_write_to_memory(&image, out.data(), &size, 0, rgb.data(), 0, nullptr))
        size = 0;
    out.resize(size);
    return out;
}

// One colour, 0xRRGGBB.
inline std::vector<std::uint8_t> MakePng(int width, int height, std::uint32_t colour)
{
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * height * 3);
    for (std::size_t i = 0; i < rgb.size(); i += 3)
        rgb[i] = (colour >> 16) & 0xFF, rgb[i + 1] = (colour >> 8) & 0xFF, rgb[i + 2] = colour & 0xFF;
    return EncodePng(rgb, width, height);
}

} // namespace KVTTest
