// The CCITT decoder on any code: byte 0 chooses Group 3 one- or
// two-dimensional or Group 4 (low bits) and the bit order (bit 2), bytes 1
// and 2 the width, byte 3 the row count; the rest is the code. Then rows
// made from the input are encoded and must decode to themselves.

#include "tegula/codecs/CCITTCoder.h"
#include "tegula/Warnings.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

void silent(const char*, void*) {}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace Tegula;
    if (size < 4)
        return 0;
    setWarningSink(silent, nullptr);
    const int mode = data[0] % 3;
    const int standardOrder = (data[0] & 4) ? 0 : 1;
    const int width = 1 + ((data[1] | (data[2] << 8)) % 4096);
    const int rows = 1 + data[3] % 64;
    const int rowBytes = (width + 7) / 8;
    std::vector<unsigned char> image(static_cast<std::size_t>(rowBytes * rows), 0xA5);

    Decoder decoder;
    if (!decoder.setup(mode, standardOrder, width))
        std::abort();
    decoder.decodeBlock(data + 4, static_cast<int>(size - 4), image.data(), static_cast<int>(image.size()));

    // Rows from the input bytes, their padding bits cleared.
    std::vector<unsigned char> original(image.size(), 0);
    if (size > 4)
        for (std::size_t i = 0; i < original.size(); ++i)
            original[i] = data[4 + i % (size - 4)] ^ static_cast<unsigned char>(i * 31);
    if (width % 8)
        for (std::size_t at = static_cast<std::size_t>(rowBytes - 1); at < original.size(); at += static_cast<std::size_t>(rowBytes))
            original[at] &= static_cast<unsigned char>(0xFF00 >> (width % 8));
    Encoder encoder;
    const int fillOrder = standardOrder ? 1 : 2;
    if (!encoder.setup(mode, fillOrder, 0, width))
        std::abort();
    std::vector<unsigned char> code(static_cast<std::size_t>(Encoder::worstCaseRowBytes(mode, width) * (rows + 1)));
    int produced = 0;
    if (!encoder.encodeBlock(original.data(), static_cast<int>(original.size()), code.data(), static_cast<int>(code.size()), produced))
        std::abort();
    std::vector<unsigned char> back(original.size(), 0);
    if (!decoder.setup(mode, standardOrder, width) ||
        !decoder.decodeBlock(code.data(), produced, back.data(), static_cast<int>(back.size())))
        std::abort();
    if (width % 8)
        for (std::size_t at = static_cast<std::size_t>(rowBytes - 1); at < back.size(); at += static_cast<std::size_t>(rowBytes))
            back[at] &= static_cast<unsigned char>(0xFF00 >> (width % 8));
    if (back != original)
        std::abort();
    return 0;
}
