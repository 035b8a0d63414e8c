// CALS files (Group 4 body) through the shared read harness.

#include "fuzz/ImageReadHarness.h"
#include "tegula/Warnings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Tegula::setWarningSink([](const char*, void*) {}, nullptr);
    ImageFuzz::readImage(data, size, "fuzz_image_cals");
    return 0;
}
