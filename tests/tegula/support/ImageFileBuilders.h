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

// GIF: one image coded by a plain LZW coder (a clear code when the table is
// full, or none when `freezeTable`), optional local table and interlace.
struct GifImage {
    int width = 2, height = 2;
    std::vector<std::uint32_t> globalPalette = {0x000000, 0xFFFFFF};
    std::vector<std::uint32_t> localPalette;
    bool interlaced = false;
    int transparentIndex = -1;
    int minimumCodeSize = 2;
    bool freezeTable = false;
    std::vector<Bytes> rows;   // image rows, top first
    std::size_t cutData = 0;   // bytes of the coded data left out at its end
    bool secondImage = false;  // a second, 1 x 1 image follows
};
Bytes gifImage(const GifImage& image);

// FLIC: the header, then frames of sub-chunks (flicChunk builds one).
Bytes flicChunk(std::uint16_t type, const Bytes& payload);
Bytes flicImage(std::uint16_t width, std::uint16_t height, std::uint16_t frames, const std::vector<std::vector<Bytes>>& chunks);

// PICT: the preamble, the frame, the version and the opcode bytes given
// (which end with the end-of-picture opcode of their version).
Bytes pictPicture(int version, int top, int left, int bottom, int right, const Bytes& opcodes);

// Opcodes of a version 2 picture, each at an even offset.
class PictOps {
public:
    explicit PictOps(int version = 2) : _wide(version == 2) {}
    PictOps& op(unsigned code, const Bytes& data = {})
    {
        if (_wide) {
            if (bytes.size() & 1)
                bytes.push_back(0);
            bytes.push_back(static_cast<unsigned char>((code >> 8) & 0xFF));
            bytes.push_back(static_cast<unsigned char>(code & 0xFF));
        } else {
            bytes.push_back(static_cast<unsigned char>(code));
        }
        bytes.insert(bytes.end(), data.begin(), data.end());
        return *this;
    }
    Bytes end() { return op(0xFF).bytes; }
    Bytes bytes;

private:
    bool _wide;
};

// A PackBitsRect of 8-bit indices (rows packed as one literal run each when
// 8 or more wide) drawn at the destination; a DirectBitsRect of 16 or 32
// bits whose rows are the stored bytes.
Bytes pictPackBitsRect(int width, const std::vector<Bytes>& rows, const std::vector<std::uint32_t>& table, int dstTop,
                       int dstLeft, int dstBottom, int dstRight, unsigned mode = 0);
Bytes pictDirectBitsRect(int width, unsigned pixelSize, unsigned components, const std::vector<Bytes>& rows);

// The raster trailer of IG4 and RLC files after `body`: each block is laid
// after the body and its entry points at it; `value` replaces the length.
struct TrailerBlock {
    std::int16_t type;
    Bytes bytes;
    std::int16_t itemCount = 0;
    bool hasValue = false;
    std::int32_t value = 0;
};
Bytes rasterFile(const Bytes& body, std::uint16_t formatCode, const std::vector<TrailerBlock>& blocks,
                 int countOverride = -1);
struct RasterPlacement {
    double x = 0, y = 0, scale = 1, resolution = 1, degrees = 0;
    std::int16_t quarterTurns = 0;
    std::int16_t colour = 0;
};
// An IG4 file: rows and columns, the coded strips in order, then the end
// of the strips (type 1), the strip directory (type 3), a georeference
// record (type 2) and any further blocks.
Bytes ig4File(std::uint16_t rows, std::uint16_t columns, std::int16_t rowsPerStrip, const std::vector<Bytes>& strips,
              const Bytes& georeference, const std::vector<TrailerBlock>& more = {});
Bytes georeferenceRecord(std::uint16_t rows, std::uint16_t columns, const RasterPlacement& placement);
Bytes imageReferenceRecord(const std::string& name, const RasterPlacement& placement);
Bytes rasterEditRecord(signed char shape, unsigned char mode, std::int16_t points, const std::vector<double>& values);

// BMP files of every depth and kind the reader knows, for seeds.
std::vector<std::pair<std::string, Bytes>> bmpSamples();

// Every builder's typical file, named by format, for seeds.
std::vector<std::pair<std::string, Bytes>> sampleFiles();

// Files of unusual variants with the pixels they hold (8-bit R, G, B, A,
// rows top first). Names start with the format ("bmp-", "targa-", "pcx-").
struct VariantFile {
    std::string name;
    Bytes bytes;
    int width, height;
    Bytes rgba;
    bool writesBmp; // the BMP writer stores its colour model
};
std::vector<VariantFile> variantFiles();

// Files of headers alone (or nearly) that declare large frames. Names start
// with the format; `beyondLimit`: their rows exceed the default image limit.
struct HeaderOnlyFile {
    std::string name;
    Bytes bytes;
    int width, height;
    bool beyondLimit;
};
std::vector<HeaderOnlyFile> headerOnlyFiles();

// The variant and header-only files of a format ("all": of every format),
// named for seeds.
std::vector<std::pair<std::string, Bytes>> unusualSeeds(const std::string& format);

bool writeFile(const std::string& path, const Bytes& bytes);

} // namespace TegulaTest
