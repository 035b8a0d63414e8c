#pragma once

#include "tests/tegula/support/ImageFileBuilders.h"

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

struct tiff;

// Files made and read by the format libraries themselves (libtiff, libpng,
// libjpeg-turbo), to compare the codecs with.
namespace TegulaTest {

// A TIFF in memory for libtiff, read or written at a position.
struct MemoryTiff {
    Bytes bytes;
    std::uint64_t position = 0;
};
// libtiff over it (mode as TIFFOpen's), its warnings quiet; null when it refuses.
struct tiff* openMemory(MemoryTiff& file, const char* mode);

// A one-strip bitonal TIFF (1 black), Group 3 (compression 3, with the
// given GROUP3OPTIONS) or Group 4 (4). With `code`, that strip is written raw.
bool writeFaxTiff(const std::string& path, int width, int height, int compression, unsigned options,
                  const Bytes& rows, const Bytes* code = nullptr);
// The same page in strips of equal rows, each strip's code as given.
bool writeFaxStrips(const std::string& path, int width, int height, int compression, unsigned options,
                    const std::vector<Bytes>& strips);
struct FaxStrip {
    Bytes code; // the raw strip
    Bytes rows; // libtiff's decoding of it
};
FaxStrip readFaxTiff(const std::string& path);

// One directory of a TIFF that libtiff writes: samples coded by libtiff's
// own codec (1 none, 4 Group 4 of 1-bit rows, 5 LZW, 7 JPEG of 8-bit grey).
struct TiffPage {
    int width = 64;
    int height = 32;
    int compression = 4;
    int bitsPerSample = 1;
    int rowsPerStrip = 0;              // 0: one strip
    int tileWidth = 0, tileLength = 0; // tiled when above 0 (multiples of 16)
    bool reduced = false;              // NewSubfileType 1, a reduced-resolution copy
    double xResolution = 300, yResolution = 300; // 0: tag left out
    int resolutionUnit = 2;            // 0: tag left out
    std::string description;           // ImageDescription when not empty
    int orientation = 0;               // 0: tag left out
};
// The pages in order, "MM" when bigEndian; empty when libtiff failed.
Bytes writeTiff(const std::vector<TiffPage>& pages, bool bigEndian = false);
// Many pages fast, without libtiff: a little-endian TIFF of `count` 8x1
// bilevel pages sharing one strip byte, the first `reduced` of them
// reduced-resolution copies.
Bytes tinyTiffPages(std::uint32_t count, std::uint32_t reduced = 0);

// A one-strip YCbCr page written by libtiff from 8-bit RGB samples (3 a
// pixel, rows top-down): uncompressed with YCbCrSubsampling 1,1 (the
// samples turned to YCbCr here, full range), or JPEG-coded with the chroma
// halved both ways (libtiff turns them). Empty when libtiff failed.
Bytes writeYCbCrTiff(int width, int height, const Bytes& rgb, bool jpeg);

// What libtiff reads of each directory of a TIFF in memory.
struct TiffDirectory {
    std::uint32_t width = 0, height = 0, subfileType = 0;
    std::uint16_t compression = 0;
    float xResolution = 0, yResolution = 0;
    bool tiled = false;
    std::uint32_t jpegTablesBytes = 0;
    std::string description;
    std::vector<Bytes> pieces; // the raw strips or tiles
};
struct TiffFile {
    bool opened = false;
    bool bigEndian = false;
    std::vector<TiffDirectory> directories;
};
TiffFile readTiff(const Bytes& tiff);

// A PNG written by libpng from samples: per row, per pixel, per channel of
// the colour type (palette: the index).
struct PngLayout {
    int width = 1;
    int height = 1;
    int depth = 8;
    int colourType = 0;
    bool interlace = false;
    std::vector<unsigned> samples;
    std::vector<unsigned char> palette;      // r, g, b per entry
    std::vector<unsigned char> paletteAlpha; // tRNS of a palette image
    bool key = false;                        // tRNS of grey or RGB
    unsigned keyGray = 0, keyRed = 0, keyGreen = 0, keyBlue = 0;
    std::vector<std::pair<std::string, std::string>> texts; // tEXt chunks
    bool phys = false;
    unsigned physX = 0, physY = 0;
    int physUnit = 0;
    double gamma = 0;                        // gAMA when above 0
    bool background = false;
    unsigned backgroundRed = 0, backgroundGreen = 0, backgroundBlue = 0, backgroundGray = 0;
    int significantGray = 0;                 // sBIT when above 0
};
Bytes writePng(const PngLayout& layout);
// libpng's simplified read into 8-bit RGBA (4 channels) or grey (1).
Bytes readPngSimplified(const Bytes& png, int channels);
// libpng's rows as stored, one byte a sample, with no limit on the size
// beyond the format's own; empty when libpng refuses the file.
Bytes readPngSamples(const Bytes& png, int& width, int& height);

// A JPEG written by libjpeg-turbo from 8-bit samples of `components`
// (1 grey, 3 RGB, 4 CMYK stored as Adobe does, inverted).
struct JpegLayout {
    int width = 8;
    int height = 8;
    int components = 3;
    int quality = 90;
    bool progressive = false;
    bool arithmetic = false;
    bool ycck = false;        // 4 components as YCCK rather than CMYK
    int restartRows = 0;
    int dctMethod = 0;        // libjpeg's JDCT_ISLOW
    int densityUnit = 0;
    int densityX = 1, densityY = 1;
    bool writeJfifHeader = true;
    bool fullChroma = false;  // colour sampled as densely as brightness
    std::vector<std::string> comments;
    std::vector<unsigned char> samples;
};
Bytes writeJpeg(const JpegLayout& layout);
// Where pixel (x, y) of a picture stored w x h in a TIFF or Exif orientation
// (1 to 8) is seen once the picture is turned upright.
std::pair<int, int> seenAt(int orientation, int x, int y, int w, int h);
// The JPEG's picture stored as `orientation` says a picture seen upright is
// stored, made of its coefficients without decoding them (every block
// moved, mirrored or turned, the quantisation turned with them), so it is
// lossless: the JPEG must be of whole blocks and sampled 1 x 1. Empty when
// libjpeg refuses it.
Bytes turnedJpeg(const Bytes& upright, int orientation);
// A picture that shows which way is up, for turnedJpeg: a dark F on a
// ramp with detail in every pixel, of whole blocks sampled 1 x 1, at
// quality 100 (the codec's accurate transform).
JpegLayout uprightF(int width, int height, int components);
// libjpeg's own decode of a JPEG of 1 (grey) or 3 components stored in
// `orientation` (its accurate transform), turned upright, as a PNG; empty
// when it fails.
Bytes uprightPngOf(const Bytes& storedJpeg, int components, int orientation);
// The JPEG with an APP1 segment after its start of image holding `exif`
// ("Exif", two zero bytes and TIFF-structured bytes).
Bytes withSegment(const Bytes& jpeg, const Bytes& exif);
// Exif bytes of one directory of (tag, type, count, value) entries, at
// `directory` past the TIFF header's start.
struct ExifEntry {
    unsigned tag, type;
    std::uint32_t count, value;
};
Bytes exifOf(bool big, const std::vector<ExifEntry>& entries, std::uint32_t directory = 8);
// libjpeg-turbo's own decode, rows of `outComponents` bytes per pixel, with
// the output colour space (libjpeg's code) and DCT method given, and its
// width where asked.
Bytes readJpegDirect(const Bytes& jpeg, int outColourSpace, int dctMethod, int& outComponents, int* width = nullptr);
// Its RGB decode widened to the codec's R, G, B, 0xFF.
Bytes readJpegRgba(const Bytes& jpeg, int dctMethod);

// Large images written to a file a row at a time, never held whole: `row`
// fills row y (RGB: 3 bytes a pixel; bitonal: packed bits, 1 black). False
// when the library failed.
using RowMaker = std::function<void(int y, unsigned char* row)>;
bool writePngFile(const std::string& path, int width, int height, const RowMaker& row);
bool writeJpegFile(const std::string& path, int width, int height, int quality, const RowMaker& row);
// One strip of Group 4, as scanners write a page.
bool writeG4File(const std::string& path, int width, int height, const RowMaker& row);

} // namespace TegulaTest
