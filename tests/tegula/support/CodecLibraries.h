#pragma once

#include "tests/tegula/support/ImageFileBuilders.h"

#include <string>

// Files made and read by the format libraries themselves (libtiff, libpng,
// libjpeg-turbo), to compare the codecs with.
namespace TegulaTest {

// A one-strip bitonal TIFF (1 black), Group 3 (compression 3, with the
// given GROUP3OPTIONS) or Group 4 (4). With `code`, that strip is written raw.
bool writeFaxTiff(const std::string& path, int width, int height, int compression, unsigned options,
                  const Bytes& rows, const Bytes* code = nullptr);
struct FaxStrip {
    Bytes code; // the raw strip
    Bytes rows; // libtiff's decoding of it
};
FaxStrip readFaxTiff(const std::string& path);

} // namespace TegulaTest
