// RLC files through the shared read harness, with the image their seeds
// refer to beside them.

#include "fuzz/ImageReadHarness.h"

#include <cstdio>

namespace {

// Two rows of eight columns: one black run each.
const unsigned char kReference[] = {0, 2, 0, 8, 0, 1, 0, 0, 0, 3, 0, 1, 0, 2, 0, 8};

bool writeReference()
{
    const std::string path = ImageFuzz::scratchFolder() + "/fuzz_rlc_reference.rlc";
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (!out)
        return false;
    const bool written = std::fwrite(kReference, 1, sizeof kReference, out) == sizeof kReference;
    std::fclose(out);
    return written;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool referenced = writeReference();
    (void)referenced;
    ImageFuzz::readImage(data, size, "fuzz_image_rlc");
    return 0;
}
