// IG4 files (Group 4 strips with a raster trailer) through the shared read
// harness; the decoder's messages about damaged strips are not wanted here.

#include "fuzz/ImageReadHarness.h"
#include "tegula/Warnings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool silenced = (Tegula::setWarningSink([](const char*, void*) {}, nullptr), true);
    (void)silenced;
    ImageFuzz::readImage(data, size, "fuzz_image_ig4");
    return 0;
}
