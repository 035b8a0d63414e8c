#pragma once

// The raster overlays of the overlay benchmark and the scale script, written
// once into the scratch folder (kept when already there): a photo of
// 3000 x 2000 (RGB PNG), one of 6000 x 4000 (JPEG) and an A0 drawing scanned
// at 300 dpi, 9933 x 14043 (one strip of Group 4).

#include "bench/BenchInputs.h"
#include "tests/tegula/support/CodecLibraries.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <string>

namespace KVTBench {

// A smooth picture with a little grain, as photos compress.
inline void photoRow(int width, int y, unsigned char* row)
{
    std::uint32_t s = 0x9E3779B9u * static_cast<std::uint32_t>(y + 1);
    for (int x = 0; x < width; ++x) {
        s ^= s << 13, s ^= s >> 17, s ^= s << 5;
        const int grain = static_cast<int>(s & 15) - 8;
        row[3 * x] = static_cast<unsigned char>(std::clamp((x * 255) / width + grain, 0, 255));
        row[3 * x + 1] = static_cast<unsigned char>(std::clamp((y * 7 / 5) % 256 + grain, 0, 255));
        row[3 * x + 2] = static_cast<unsigned char>(std::clamp(((x + y) / 9) % 256 + grain, 0, 255));
    }
}

// A drawing: a frame, a grid of thin lines every 150 pixels, a band of
// text-like marks every 40 rows.
inline void drawingRow(int width, int y, unsigned char* row)
{
    std::memset(row, 0, static_cast<std::size_t>(width + 7) / 8);
    auto black = [row](int x) { row[x / 8] |= static_cast<unsigned char>(0x80 >> (x % 8)); };
    const bool rule = y < 40 || y % 150 < 3;
    for (int x = 0; x < width; ++x)
        if (rule || x < 40 || x >= width - 40 || x % 150 < 3 || (y % 40 < 12 && (x * 7 + y) % 23 < 9 && x % 150 > 20))
            black(x);
}

struct OverlayInput {
    const char* name;
    int width, height;
};
inline const OverlayInput OverlayInputs[] = {
    {"overlay-6mp.png", 3000, 2000}, {"overlay-24mp.jpg", 6000, 4000}, {"overlay-140mp.tif", 9933, 14043}};

inline std::string overlayInput(int which)
{
    const OverlayInput& input = OverlayInputs[which];
    const std::string path = KVTBench::scratch(input.name);
    struct stat status {};
    if (stat(path.c_str(), &status) == 0 && status.st_size > 0)
        return path;
    // Written beside and renamed when whole: a run stopped half way leaves
    // no half file to be taken for the input.
    const std::string part = path + ".part";
    const int w = input.width;
    bool made = false;
    if (which == 0)
        made = TegulaTest::writePngFile(part, w, input.height, [w](int y, unsigned char* row) { photoRow(w, y, row); });
    else if (which == 1)
        made = TegulaTest::writeJpegFile(part, w, input.height, 90, [w](int y, unsigned char* row) { photoRow(w, y, row); });
    else
        made = TegulaTest::writeG4File(part, w, input.height, [w](int y, unsigned char* row) { drawingRow(w, y, row); });
    made = made && std::rename(part.c_str(), path.c_str()) == 0;
    if (!made)
        std::remove(part.c_str());
    return made ? path : std::string();
}

} // namespace KVTBench
