#pragma once

// A TIFF whose page declares far more pixels than its bytes hold.

#include "tests/tegula/support/CodecLibraries.h"

#include <tiffio.h>

#include <cstddef>

namespace OvTest {

// An uncompressed 8-bit grey page of 64 x 32 in `orientation` (0: none
// said) whose width and length are raised to 65535 each (4.3 billion
// pixels) where they stand in its directory; empty when they are not
// found there.
inline TegulaTest::Bytes DeclaredHugeTiff(int orientation = 0)
{
    TegulaTest::TiffPage page;
    page.compression = 1;
    page.bitsPerSample = 8;
    page.orientation = orientation;
    TegulaTest::Bytes huge = TegulaTest::writeTiff({page});
    if (huge.size() < 8)
        return {};
    const std::size_t directory = huge[4] | (huge[5] << 8) | (huge[6] << 16) | (std::size_t{huge[7]} << 24);
    if (directory + 2 >= huge.size())
        return {};
    const std::size_t entries = huge[directory] | (huge[directory + 1] << 8);
    int raised = 0;
    for (std::size_t e = 0; e < entries && directory + 2 + 12 * e + 12 <= huge.size(); ++e) {
        unsigned char* entry = huge.data() + directory + 2 + 12 * e;
        const int tag = entry[0] | (entry[1] << 8);
        if (tag == TIFFTAG_IMAGEWIDTH || tag == TIFFTAG_IMAGELENGTH) {
            entry[8] = 0xFF, entry[9] = 0xFF;
            ++raised;
        }
    }
    return raised == 2 ? huge : TegulaTest::Bytes();
}

} // namespace OvTest
