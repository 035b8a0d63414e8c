// Writes fuzz seeds made by the format libraries and the project's own
// writers into a folder: "ccitt" (Group 4 and Group 3 strips by libtiff,
// after the four bytes fuzz_ccitt reads first), "cals" (the CALS writer),
// "png" (libpng), "jfif" (libjpeg-turbo).

#include "tegula/Exception.h"
#include "tegula/codecs/CalsCodec.h"
#include "tegula/codecs/StandardCodecs.h"
#include "tests/tegula/support/CodecLibraries.h"
#include "tests/tegula/support/ImageFileBuilders.h"
#include "tests/tegula/support/MemoryStream.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>

namespace {

using TegulaTest::Bytes;

// Draws a bitonal page, one bit per pixel with the leftmost pixel in the top bit. A text line is
// 12 rows high, the first three blank; of its cells, 5 pixels wide, a third are blank, and that
// gap shifts from line to line. About a quarter of the remaining pixels drop out at random.
Bytes textLikeRows(int width, int height, unsigned seed)
{
    std::mt19937 random(seed);
    const int rowBytes = (width + 7) / 8;
    Bytes rows(static_cast<std::size_t>(rowBytes * height), 0);
    // Pixel 10 of a row sets bit 0x80 >> 2 = 0x20 in byte 1. The random number is drawn last, just
    // for pixels inside a text cell; reordering the tests would change the pages.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if ((y % 12) > 2 && (x / 5 + y / 12) % 3 != 0 && random() % 4 != 0)
                rows[static_cast<std::size_t>(y * rowBytes + x / 8)] |= static_cast<unsigned char>(0x80 >> (x % 8));
    return rows;
}

// Lets libtiff code a page into a temporary TIFF, takes the bare strip back out and stores it
// behind a four-byte header. Returns the number of seeds that failed; a failure does not stop the
// others.
int ccittSeeds(const std::string& folder)
{
    int failures = 0;
    // compression and options are the TIFF tag values: 4 is Group 4, 3 is Group 3, option bit 1
    // asks for two-dimensional coding and bit 4 for fill bits, so 5 is both. mode becomes the
    // seed's first byte and has to agree with them.
    struct Seed {
        const char* name;
        int compression;
        unsigned options;
        int mode;
        int width;
    };
    const Seed seeds[] = {{"g4-1728", 4, 0, 2, 1728}, {"g4-37", 4, 0, 2, 37},     {"g3-1d", 3, 0, 0, 200},
                          {"g3-2d", 3, 1, 1, 200},    {"g3-fill", 3, 5, 1, 64}};
    for (const Seed& seed : seeds) {
        const int height = 24;
        const std::string tiff = folder + "/" + seed.name + ".tif";
        if (!TegulaTest::writeFaxTiff(tiff, seed.width, height, seed.compression, seed.options,
                                      textLikeRows(seed.width, height, 7))) {
            ++failures;
            continue;
        }
        const TegulaTest::FaxStrip strip = TegulaTest::readFaxTiff(tiff);
        std::remove(tiff.c_str());
        // Sizes are stored less one, the width low byte first, so that 256 rows or 65,536 columns
        // still fit and zero cannot be expressed. For g4-1728 the width gives 1727 = 0x06BF, the
        // height 23, and the header reads 02 BF 06 17.
        const unsigned char header[4] = {static_cast<unsigned char>(seed.mode),
                                         static_cast<unsigned char>((seed.width - 1) & 0xFF),
                                         static_cast<unsigned char>((seed.width - 1) >> 8),
                                         static_cast<unsigned char>(height - 1)};
        Bytes bytes(strip.code.size() + 4);
        std::copy(header, header + 4, bytes.begin());
        std::copy(strip.code.begin(), strip.code.end(), bytes.begin() + 4);
        failures += TegulaTest::writeFile(folder + "/" + seed.name, bytes) ? 0 : 1;
    }
    return failures;
}

// CALS files by the project's writer: a text-like page, a narrow strip,
// and one turned by its rorient record.
int calsSeeds(const std::string& folder)
{
    Tegula::StandardCodecs codecs;
    int failures = 0;
    const int sizes[][2] = {{200, 40}, {9, 5}, {64, 64}};
    for (int i = 0; i < 3; ++i) {
        const int width = sizes[i][0], height = sizes[i][1];
        const std::string path = folder + "/cals-" + std::to_string(i) + ".cal";
        std::remove(path.c_str());
        std::unique_ptr<Tegula::WriteImageFileInterface> file(codecs.cals.createWriter());
        std::unique_ptr<Tegula::WriteImageFileFrameInterface> frame(file->createFrame());
        if (!file->open(Tegula::localFile(path)) || !frame) {
            ++failures;
            continue;
        }
        frame->setSize(height, width);
        TegulaTest::BytesRowIterator rows(width, height, (width + 7) / 8, textLikeRows(width, height, 11u + i));
        try {
            file->write(frame.get(), &rows);
        } catch (Tegula::TEGULAException* e) {
            // The library throws its exceptions by pointer, so the handler owns the object and has
            // to delete it.
            delete e;
            ++failures;
        }
    }
    return failures;
}

// PNGs by libpng: every colour type and depth, Adam7, keys, texts, pHYs.
int pngSeeds(const std::string& folder)
{
    // Colour type and bit depth; these 15 pairs are the combinations PNG permits. Type 0 is grey,
    // 2 RGB, 3 palette, 4 grey with alpha, 6 RGB with alpha.
    const int kinds[][2] = {{0, 1}, {0, 2}, {0, 4}, {0, 8}, {0, 16}, {4, 8}, {4, 16}, {2, 8},
                            {2, 16}, {6, 8}, {6, 16}, {3, 1}, {3, 2}, {3, 4}, {3, 8}};
    int failures = 0;
    int index = 0;
    for (const auto& kind : kinds) {
        TegulaTest::PngLayout layout;
        layout.colourType = kind[0];
        layout.depth = kind[1];
        // Widths run from 9 to 13, so the 1-bit and 2-bit rows end inside a byte: 10 pixels of 2
        // bits take 20 bits.
        layout.width = 9 + index % 5;
        layout.height = 7;
        layout.interlace = index % 3 == 0;
        const int channels = kind[0] == 4 ? 2 : kind[0] == 2 ? 3 : kind[0] == 6 ? 4 : 1;
        std::mt19937 random(static_cast<unsigned>(index));
        layout.samples.resize(static_cast<std::size_t>(layout.width * layout.height * channels));
        // Keeps a sample below 2 to the depth, so up to 65,535 for 16 bits. For palette images
        // this also keeps the index within the palette, which gets 2 to the depth entries below.
        for (unsigned& sample : layout.samples)
            sample = static_cast<unsigned>(random() % (1u << kind[1]));
        if (kind[0] == 3) {
            for (unsigned i = 0; i < (1u << kind[1]); ++i)
                layout.palette.insert(layout.palette.end(), {static_cast<unsigned char>(i), 7, static_cast<unsigned char>(255 - i)});
            // PNG allows fewer alpha entries than colours, the rest being opaque, but not more;
            // two fit even the 1-bit palette.
            layout.paletteAlpha = {0, 100};
        }
        // PNG forbids a colour key beside an alpha channel, so types 4 and 6 get none. The grey
        // key 1 is a valid sample even at 1 bit.
        if (kind[0] == 0 || kind[0] == 2)
            layout.key = true, layout.keyGray = 1, layout.keyRed = 1, layout.keyGreen = 2, layout.keyBlue = 3;
        layout.texts = {{"Comment", "a seed"}, {"Title", "t"}};
        layout.phys = true, layout.physX = 3780, layout.physY = 2835, layout.physUnit = index % 2;
        if (index % 4 == 1)
            layout.gamma = 0.45455;
        layout.background = true;
        // The index moves on here, after the settings above have used it; raising it earlier would
        // pair other widths and interlacing with the kinds.
        failures += TegulaTest::writeFile(folder + "/png-" + std::to_string(index++), TegulaTest::writePng(layout)) ? 0 : 1;
    }
    return failures;
}

// JPEGs by libjpeg-turbo: baseline, progressive, arithmetic, grey, CMYK and
// YCCK, restart markers, comments, densities, Exif orientations.
int jfifSeeds(const std::string& folder)
{
    struct Seed {
        const char* name;
        int components;
        bool progressive, arithmetic, ycck;
        int restartRows, densityUnit;
    };
    const Seed seeds[] = {{"baseline", 3, false, false, false, 0, 1}, {"progressive", 3, true, false, false, 0, 0},
                          {"arithmetic", 3, false, true, false, 0, 2}, {"grey", 1, false, false, false, 0, 1},
                          {"cmyk", 4, false, false, false, 0, 0},      {"ycck", 4, false, false, true, 0, 0},
                          {"restarts", 3, false, false, false, 1, 0}};
    int failures = 0;
    for (const Seed& seed : seeds) {
        TegulaTest::JpegLayout layout;
        layout.width = 24;
        layout.height = 18;
        layout.components = seed.components;
        layout.progressive = seed.progressive;
        layout.arithmetic = seed.arithmetic;
        layout.ycck = seed.ycck;
        // JFIF covers grey and YCbCr images, so the four-component seeds go without its header.
        layout.writeJfifHeader = seed.components != 4;
        layout.restartRows = seed.restartRows;
        layout.densityUnit = seed.densityUnit;
        layout.densityX = 300, layout.densityY = 150;
        layout.comments = {"a comment", "another"};
        for (int i = 0; i < layout.width * layout.height * layout.components; ++i)
            layout.samples.push_back(static_cast<unsigned char>(i * 13 % 251));
        const TegulaTest::Bytes bytes = TegulaTest::writeJpeg(layout);
        failures += !bytes.empty() && TegulaTest::writeFile(folder + "/" + seed.name + ".jpg", bytes) ? 0 : 1;
    }
    // Exif orientations, in both byte orders, the tag past a second entry.
    {
        // Wider than high, since orientations 6 and 8 are quarter turns: 16 x 8 is shown as 8 x
        // 16. The components are not set, so the loop counts on a default of three.
        TegulaTest::JpegLayout turned;
        turned.width = 16, turned.height = 8;
        for (int i = 0; i < turned.width * turned.height * 3; ++i)
            turned.samples.push_back(static_cast<unsigned char>(i * 7 % 256));
        const TegulaTest::Bytes jpeg = TegulaTest::writeJpeg(turned);
        // An entry is tag, type, count and value. The 4-byte text of tag 0x010F fits the value
        // field and needs no offset; it stands before 0x0112 because TIFF wants tags in ascending
        // order.
        const TegulaTest::Bytes exifs[] = {TegulaTest::exifOf(false, {{0x0112, 3, 1, 6}}),
                                           TegulaTest::exifOf(true, {{0x010F, 2, 4, 0}, {0x0112, 3, 1, 8}})};
        int index = 0;
        for (const TegulaTest::Bytes& exif : exifs)
            failures += !jpeg.empty() && TegulaTest::writeFile(folder + "/exif-" + std::to_string(index++) + ".jpg",
                                                               TegulaTest::withSegment(jpeg, exif))
                            ? 0
                            : 1;
    }
    // Quality 100 (the accurate transform) and damaged files: cut in the
    // header or the scan, one byte flipped, a 65,500 x 65,500 frame over
    // no data.
    TegulaTest::JpegLayout photo;
    photo.width = 37, photo.height = 23, photo.quality = 90;
    for (int i = 0; i < photo.width * photo.height * 3; ++i)
        photo.samples.push_back(static_cast<unsigned char>((i * 13 + (i / 7) * 5) % 256));
    TegulaTest::JpegLayout fine = photo;
    fine.quality = 100;
    TegulaTest::JpegLayout progressive = photo;
    progressive.progressive = true;
    TegulaTest::JpegLayout grey = photo;
    grey.components = 1;
    grey.samples.resize(static_cast<std::size_t>(photo.width * photo.height));
    using TegulaTest::Bytes;
    const Bytes baseline = TegulaTest::writeJpeg(photo);
    const Bytes progressiveBytes = TegulaTest::writeJpeg(progressive);
    const Bytes greyBytes = TegulaTest::writeJpeg(grey);
    Bytes flipped = baseline;
    flipped[flipped.size() / 2] ^= 0xFF;
    Bytes huge = baseline;
    // Finds the baseline frame header, FF C0. After the marker come two bytes of length and one of
    // precision, so the height is at i + 5 and the width at i + 7, high byte first; FF DC is
    // 65,500. The bound keeps the last write inside the file.
    for (std::size_t i = 0; i + 8 < huge.size(); ++i)
        if (huge[i] == 0xFF && huge[i + 1] == 0xC0) {
            huge[i + 5] = huge[i + 7] = 0xFF;
            huge[i + 6] = huge[i + 8] = 0xDC;
            break;
        }
    huge.resize(std::min<std::size_t>(huge.size(), 700));
    const auto cut = [](const Bytes& bytes, std::size_t size) {
        return Bytes(bytes.begin(), bytes.begin() + static_cast<long>(std::min(size, bytes.size())));
    };
    // For cut-in-scan, a file of 1,500 bytes keeps 1,200 and one of 250 keeps 125; the test
    // against 300 stops the unsigned difference from wrapping.
    const std::pair<const char*, Bytes> damaged[] = {
        {"quality-100", TegulaTest::writeJpeg(fine)},
        {"baseline-cut-in-header", cut(baseline, 200)},
        {"grey-cut-in-header", cut(greyBytes, 150)},
        {"progressive-cut-in-header", cut(progressiveBytes, 150)},
        {"cut-in-scan", cut(baseline, baseline.size() > 300 ? baseline.size() - 300 : baseline.size() / 2)},
        {"one-byte-flipped", flipped},
        {"frame-65500-over-no-data", huge},
    };
    for (const auto& [name, bytes] : damaged)
        failures += !bytes.empty() && TegulaTest::writeFile(folder + "/" + name + ".jpg", bytes) ? 0 : 1;
    return failures;
}

// Multi-page, reduced-resolution, "MM", tiled, JPEG and LZW TIFFs written by libtiff.
int tiffSeeds(const std::string& folder)
{
    TegulaTest::TiffPage fax;
    TegulaTest::TiffPage thumbnail;
    thumbnail.width = 16, thumbnail.height = 8, thumbnail.reduced = true;
    TegulaTest::TiffPage strips;
    strips.width = 40, strips.height = 24, strips.rowsPerStrip = 8, strips.xResolution = 1, strips.yResolution = 1;
    TegulaTest::TiffPage tiled;
    // Tiles of 16 x 16 over 40 x 20 pixels: three across and two down, the last column filled for
    // 8 pixels and the last row for 4. TIFF wants tile sides in multiples of 16.
    tiled.width = 40, tiled.height = 20, tiled.compression = 1, tiled.bitsPerSample = 8;
    tiled.tileWidth = 16, tiled.tileLength = 16, tiled.description = "tiled";
    TegulaTest::TiffPage jpeg;
    jpeg.width = 32, jpeg.height = 16, jpeg.compression = 7, jpeg.bitsPerSample = 8, jpeg.rowsPerStrip = 8;
    TegulaTest::TiffPage lzw;
    lzw.width = 24, lzw.height = 12, lzw.compression = 5, lzw.bitsPerSample = 8, lzw.resolutionUnit = 3;
    // The thumbnail file has four directories: three full pages and a reduced one after the first.
    const struct {
        const char* name;
        std::vector<TegulaTest::TiffPage> pages;
        bool big;
    } seeds[] = {
        {"single", {fax}, false},
        {"three-with-thumbnail", {fax, thumbnail, strips, fax}, false},
        {"big-endian", {fax, strips}, true},
        {"tiled-jpeg-lzw", {tiled, jpeg, lzw}, false},
    };
    int failures = 0;
    for (const auto& seed : seeds) {
        const TegulaTest::Bytes bytes = TegulaTest::writeTiff(seed.pages, seed.big);
        failures += !bytes.empty() && TegulaTest::writeFile(folder + "/" + seed.name + ".tif", bytes) ? 0 : 1;
    }
    return failures;
}

} // namespace

// Exits with 0 when the seeds are written, 1 when one failed and 2 on a wrong call. Without
// exactly two arguments the set stays empty, matches no name and ends at the usage text.
int main(int argc, char** argv)
{
    const std::string set = argc == 3 ? argv[1] : "";
    const std::string folder = argc == 3 ? argv[2] : "";
    int failures = 0;
    if (set == "ccitt")
        failures = ccittSeeds(folder);
    else if (set == "cals") {
        // Has to run first, because cals-0.cal is read back below.
        failures = calsSeeds(folder);
        // Header-only frames, the largest refused.
        for (const auto& [name, bytes] : TegulaTest::unusualSeeds("cals"))
            failures += TegulaTest::writeFile(folder + "/" + name, bytes) ? 0 : 1;
        // A page whose code is cut in half.
        std::ifstream in(folder + "/cals-0.cal", std::ios::binary);
        // The extra parentheses keep this from being parsed as a function declaration. If the file
        // is missing, the page is empty and counts as a failure below.
        const TegulaTest::Bytes page((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::size_t header = Tegula::CalsHeader::Bytes;
        const std::size_t code = page.size() > header ? page.size() - header : 0;
        // Takes half the code off the end and leaves the header whole: of 101 bytes of code, 50 go
        // and 51 stay.
        failures += code > 0 && TegulaTest::writeFile(folder + "/cals-cut-code.cal",
                                                      TegulaTest::Bytes(page.begin(), page.end() - static_cast<long>(code / 2)))
                        ? 0
                        : 1;
    }
    else if (set == "png")
        failures = pngSeeds(folder);
    else if (set == "jfif")
        failures = jfifSeeds(folder);
    else if (set == "tiff")
        failures = tiffSeeds(folder);
    else {
        std::fprintf(stderr, "usage: %s ccitt|cals|png|jfif|tiff FOLDER\n", argv[0]);
        return 2;
    }
    return failures == 0 ? 0 : 1;
}
