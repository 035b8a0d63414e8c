// Writes the test card that the build converts into the sample pictures: a
// 24-bit BMP of colour bars, a grey ramp, a circle and, in the top left
// corner only, an "F" that shows a mirrored or turned picture at a glance.
// Usage: ensemble_make_image_sample OUTPUT.bmp
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;

struct Rgb {
    unsigned char r, g, b;
};

Rgb pixelAt(int x, int y)
{
    // The mark: an "F" of 8-pixel strokes in a white square, top left.
    if (x >= 16 && x < 96 && y >= 16 && y < 112) {
        const int u = x - 16, v = y - 16;
        const bool stem = u >= 16 && u < 32 && v >= 8 && v < 88;
        const bool top = v >= 8 && v < 24 && u >= 16 && u < 72;
        const bool middle = v >= 40 && v < 56 && u >= 16 && u < 56;
        return stem || top || middle ? Rgb{0, 0, 0} : Rgb{255, 255, 255};
    }
    // The circle: a ring of 6 pixels about the centre.
    const double dx = x - kWidth / 2.0 + 0.5, dy = y - kHeight / 2.0 + 0.5;
    const double r = std::sqrt(dx * dx + dy * dy);
    if (r >= 150 && r < 156)
        return {255, 255, 255};
    if (y < kHeight * 5 / 8) {
        static const Rgb bars[] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                                   {255, 0, 255},   {255, 0, 0},   {0, 0, 255},   {0, 0, 0}};
        return bars[x * 8 / kWidth];
    }
    if (y < kHeight * 7 / 8) {
        const auto level = static_cast<unsigned char>(x * 256 / kWidth);
        return {level, level, level};
    }
    return {32, 32, 32};
}

void put32(std::vector<unsigned char>& out, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out[at + static_cast<std::size_t>(i)] = static_cast<unsigned char>(v >> (8 * i));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: ensemble_make_image_sample OUTPUT.bmp\n");
        return 2;
    }
    const std::size_t stride = (kWidth * 3 + 3) / 4 * 4;
    std::vector<unsigned char> file(54 + stride * kHeight, 0);
    file[0] = 'B';
    file[1] = 'M';
    put32(file, 2, static_cast<std::uint32_t>(file.size()));
    put32(file, 10, 54);
    put32(file, 14, 40);
    put32(file, 18, kWidth);
    put32(file, 22, kHeight);
    file[26] = 1;
    file[28] = 24;
    put32(file, 34, static_cast<std::uint32_t>(stride * kHeight));
    for (int y = 0; y < kHeight; ++y) {
        // Bottom-up: the top row of the card is the last row of the file.
        unsigned char* row = file.data() + 54 + stride * static_cast<std::size_t>(kHeight - 1 - y);
        for (int x = 0; x < kWidth; ++x) {
            const Rgb p = pixelAt(x, y);
            row[3 * x] = p.b;
            row[3 * x + 1] = p.g;
            row[3 * x + 2] = p.r;
        }
    }
    std::FILE* out = std::fopen(argv[1], "wb");
    if (!out || std::fwrite(file.data(), 1, file.size(), out) != file.size() || std::fclose(out) != 0) {
        std::fprintf(stderr, "ensemble_make_image_sample: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
