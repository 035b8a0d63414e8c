// Bytes choose a pixel worker case: data type, direction, transparency, the
// key and its type, tile size, the tile line, in-range first pixels and
// counts, the window and pairing, the opacity and the seed of the buffers.
// Every stitcher, splitter, copier, column copier and blender must match the
// plain loops byte for byte, bits outside the window included.

#include "tests/tegula/support/WorkerReference.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 16)
        return 0;
    auto byte = [&](std::size_t i) { return data[i]; };
    WorkerReference::Case c;
    c.dataType = byte(0) % 5;
    c.direction = byte(1) % 4;
    c.transparent = byte(2) & 1;
    const int keyTypes[] = {0, 1, 2, 3, 4, 5, 6, 7, 8};
    c.key = Tegula::ImagePixel(keyTypes[byte(3) % 9]);
    std::memcpy(c.key.value, data + 4, 8);
    const int edges[] = {8, 16, 64, 128};
    c.tilePixels = edges[byte(12) % 4];
    c.line = byte(13) % (c.tilePixels - 1);
    c.firstInTile = byte(14) % c.tilePixels;
    c.count = 1 + byte(15) % (c.tilePixels - c.firstInTile);
    c.calls = 1 + (size > 16 ? byte(16) % 4 : 0);
    c.windowStart = size > 17 ? byte(17) % 24 : 0;
    c.pairSide = size > 18 ? int(byte(18) % 3) - 1 : 0;
    c.opacity = size > 20 ? int(std::int16_t(byte(19) | byte(20) << 8)) % 400 : 128;
    c.seed = size > 24 ? unsigned(byte(21) | byte(22) << 8 | byte(23) << 16 | unsigned(byte(24)) << 24) : 7;
    const std::string failure = WorkerReference::check(c);
    if (!failure.empty()) {
        std::fprintf(stderr, "pixel worker mismatch: %s (type %d direction %d transparent %d key type %d)\n",
                     failure.c_str(), c.dataType, c.direction, int(c.transparent), c.key.type);
        std::abort();
    }
    return 0;
}
