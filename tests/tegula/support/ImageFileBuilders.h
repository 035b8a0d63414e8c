#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// Small image files built byte by byte, for the tests and the fuzz seeds.
namespace TegulaTest {

using Bytes = std::vector<unsigned char>;

struct BmpLayout {
    std::int32_t width = 4;
    std::int32_t height = 3;
    std::uint16_t bitCount = 8;
    std::uint32_t compression = 0;
    std::uint32_t infoSize = 40;
    std::size_t missingBytes = 0; // cut from the end of the pixel data
};
Bytes bmpFile(const BmpLayout& layout);

// A BMP with given pixels: rows are the stored bytes of each image row, top
// row first, without padding (the builder pads and orders them).
struct BmpImage {
    std::int32_t width;
    std::int32_t height; // negative: stored top-down
    std::uint16_t bitCount;
    std::uint32_t compression;
    std::uint32_t headerSize;               // 12: the core header
    std::vector<std::uint32_t> palette;     // 0xRRGGBB
    std::vector<std::uint32_t> masks;       // written after the header when given
    std::vector<Bytes> rows;
    Bytes runLengthData;                    // used instead of rows when not empty
    std::int32_t xPixelsPerMetre;
    std::int32_t yPixelsPerMetre;
    std::uint32_t coloursUsed;

    BmpImage(std::int32_t width_, std::int32_t height_, std::uint16_t bitCount_, std::uint32_t compression_,
             std::uint32_t headerSize_, std::vector<std::uint32_t> palette_ = {},
             std::vector<std::uint32_t> masks_ = {}, std::vector<Bytes> rows_ = {}, Bytes runLengthData_ = {},
             std::int32_t xPixelsPerMetre_ = 2835, std::int32_t yPixelsPerMetre_ = 2835,
             std::uint32_t coloursUsed_ = 0)
        : width(width_), height(height_), bitCount(bitCount_), compression(compression_), headerSize(headerSize_),
          palette(std::move(palette_)), masks(std::move(masks_)), rows(std::move(rows_)),
          runLengthData(std::move(runLengthData_)), xPixelsPerMetre(xPixelsPerMetre_),
          yPixelsPerMetre(yPixelsPerMetre_), coloursUsed(coloursUsed_)
    {
    }
};
Bytes bmpImage(const BmpImage& image);
std::vector<std::uint32_t> greyRamp(int entries);

Bytes calsFile(int rtype, bool withSourceDocument = true);
Bytes flicFile(std::uint16_t magic = 0xAF12);
Bytes gifFile(const char* signature = "GIF89a");
Bytes trailerFile(std::uint16_t kind, std::size_t bodyBytes = 16); // IG4 kind 5, RLC kind 2
Bytes jfifFile();
Bytes pngFile();
Bytes pictFile();

struct PcxLayout {
    unsigned char version = 5;
    unsigned char encoding = 1;
    unsigned char planes = 1;
    unsigned char bitsPerPixel = 8;
};
Bytes pcxFile(const PcxLayout& layout);

// Rows of (start, end) runs, big-endian.
Bytes rlcFile(std::int16_t width, const std::vector<std::vector<std::pair<std::int16_t, std::int16_t>>>& rows);

struct TargaLayout {
    unsigned char imageType = 2;
    unsigned char depth = 24;
    unsigned char colourMapType = 0;
    std::uint16_t colourMapLength = 0;
    unsigned char colourMapEntryBits = 0;
    unsigned char descriptor = 0;
    std::uint16_t width = 2;
    std::uint16_t height = 2;
    bool footer = false;
};
Bytes targaFile(const TargaLayout& layout);

// BMP files of every depth and kind the reader knows, for seeds.
std::vector<std::pair<std::string, Bytes>> bmpSamples();

// Every builder's typical file, named by format, for seeds.
std::vector<std::pair<std::string, Bytes>> sampleFiles();

bool writeFile(const std::string& path, const Bytes& bytes);

} // namespace TegulaTest
