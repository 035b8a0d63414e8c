// A raster trailer and its blocks behind a fixed 64-byte image, read as an
// RLC file (format code 2) and as an IG4 file (format code 5): placement,
// raster edits and referenced images through the shared read harness.

#include "fuzz/ImageReadHarness.h"

#include <vector>

namespace {

// An RLC image of ten rows of eight columns.
std::vector<std::uint8_t> fixedImage()
{
    std::vector<std::uint8_t> out = {0, 10, 0, 8};
    for (int row = 0; row < 10; ++row)
        out.insert(out.end(), {0, 1, 0, static_cast<std::uint8_t>(row % 8), 0, 8});
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const std::vector<std::uint8_t> image = fixedImage();
    std::vector<std::uint8_t> file = image;
    file.insert(file.end(), data, data + size);
    if (size >= 344) {
        for (std::uint8_t code : {2, 5}) {
            file[file.size() - 344 + 26] = code;
            file[file.size() - 344 + 27] = 0;
            ImageFuzz::readImage(file.data(), file.size(), "fuzz_raster_trailer");
        }
    } else {
        ImageFuzz::readImage(file.data(), file.size(), "fuzz_raster_trailer");
    }
    return 0;
}
