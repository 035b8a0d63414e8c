#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Small image files built byte by byte, for the tests and the fuzz seeds.
namespace TegulaTest {

using Bytes = std::vector<unsigned char>;

struct BmpSpec {
    std::int32_t width = 4;
    std::int32_t height = 3;
    std::uint16_t bitCount = 8;
    std::uint32_t compression = 0;
    std::uint32_t infoSize = 40;
    std::size_t missingBytes = 0; // cut from the end of the pixel data
};
Bytes bmpFile(const BmpSpec& spec);

Bytes calsFile(int rtype, bool withSourceDocument = true);
Bytes flicFile(std::uint16_t magic = 0xAF12);
Bytes gifFile(const char* signature = "GIF89a");
Bytes trailerFile(std::uint16_t kind, std::size_t bodyBytes = 16); // IG4 kind 5, RLC kind 2
Bytes jfifFile();
Bytes pngFile();
Bytes pictFile();

struct PcxSpec {
    unsigned char version = 5;
    unsigned char encoding = 1;
    unsigned char planes = 1;
    unsigned char bitsPerPixel = 8;
};
Bytes pcxFile(const PcxSpec& spec);

// Rows of (start, end) runs, big-endian.
Bytes rlcFile(std::int16_t width, const std::vector<std::vector<std::pair<std::int16_t, std::int16_t>>>& rows);

struct TargaSpec {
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
Bytes targaFile(const TargaSpec& spec);

// Every builder's typical file, named by format, for seeds.
std::vector<std::pair<std::string, Bytes>> sampleFiles();

bool writeFile(const std::string& path, const Bytes& bytes);

} // namespace TegulaTest
