// GIF files through the shared read harness.

#include "fuzz/ImageReadHarness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    ImageFuzz::readImage(data, size, "fuzz_image_gif");
    return 0;
}
