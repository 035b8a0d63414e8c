// Writes fuzz seeds into a folder: every format's typical files ("all"),
// files of one format ("bmp", "gif", "targa", "pcx", "pict", "flic", "rlc",
// "trailer"), or side files from the library's own writers, each after the
// byte that selects its kind ("side"). Targa and PCX seeds come from the
// library's writers, GIF seeds from giflib where it is present.

#include "tegula/DataBuffer.h"
#include "tegula/Exception.h"
#include "tegula/ImageFileInterface.h"
#include "tegula/codecs/CCITTCoder.h"
#include "tegula/codecs/SideFiles.h"
#include "tegula/codecs/StandardCodecs.h"
#include "tegula/codecs/TargaCodec.h"
#include "tests/tegula/support/ImageFileBuilders.h"

#ifdef KVT_HAVE_GIFLIB
#include <gif_lib.h>
#endif

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <map>
#include <string>

namespace {

using TegulaTest::Bytes;
using Samples = std::vector<std::pair<std::string, Bytes>>;

// Writes a side file through the library and stores it as a seed.
template <class Correlation>
bool sideSeed(const std::string& folder, const std::string& name, unsigned char selector, int bits)
{
    // No image is created under this name; it serves the library to derive the side file's name.
    const std::string image = folder + "/" + name + ".tif";
    Correlation correlation{Tegula::localFile(image)};
    const double at[3] = {100, 200, 0};
    correlation.setInsertionPoint(at);
    correlation.setPixelSize(Tegula::Vector2d(0.5, 0.5));
    correlation.setImageSize(2, 2);
    correlation.setBitsPerPixel(bits);
    std::string written;
    try {
        correlation.writeSideFile();
        Tegula::FileSpecifier side;
        correlation.getSideFile(side);
        written = Tegula::toUtf8(side.path());
    } catch (Tegula::TEGULAException* e) {
        delete e;
        return false;
    }
    std::ifstream in(written, std::ios::binary);
    // Braces, not parentheses: Bytes(selector) would be that many zero bytes, and none at all for
    // selector 0.
    Bytes bytes{selector};
    bytes.insert(bytes.end(), std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    std::remove(written.c_str());
    return TegulaTest::writeFile(folder + "/" + name, bytes);
}

// The first number passed on is the selector byte: 0 for world files, 1 for resource files and,
// below, 2 for the hand-written tab file. Returns the number of failed seeds.
int sideSeeds(const std::string& folder)
{
    int failures = 0;
    failures += sideSeed<Tegula::FormatCodecWorldCorrelation>(folder, "world", 0, 24) ? 0 : 1;
    failures += sideSeed<Tegula::FormatCodecResourceCorrelation>(folder, "resource-1", 1, 1) ? 0 : 1;
    failures += sideSeed<Tegula::FormatCodecResourceCorrelation>(folder, "resource-2", 1, 24) ? 0 : 1;
    // Two control points: 20 columns span 20 units in x and 10 rows span -20 in y, which makes a
    // pixel 1 wide and 2 high.
    const std::string tab = "Type \"RASTER\"\n(100, 200) (0, 0)\n(120, 180) (20, 10)\n";
    Bytes bytes{2};
    bytes.insert(bytes.end(), tab.begin(), tab.end());
    failures += TegulaTest::writeFile(folder + "/tab", bytes) ? 0 : 1;
    return failures;
}

// Computes rows on demand instead of storing them. A byte depends on its place in the row and on
// the row number alone, so start() brings back the same image for a second pass. The values go up
// to 250.
class SeedRows : public Tegula::RowIteratorInterface {
public:
    SeedRows(int width, int height, int rowBytes) : _width(width), _height(height), _rowBytes(rowBytes) {}
    int rowBytes() const override { return _rowBytes; }
    void readRow(Tegula::DataBuffer& row) override
    {
        // Stops at the smaller of the row's size and the buffer's, so a short buffer is not
        // overrun. Byte 1 of row 2 is 37 + 22 = 59.
        for (int i = 0; i < _rowBytes && i < row.size(); ++i)
            row.data()[i] = static_cast<unsigned char>((i * 37 + _row * 11) % 251);
    }
    // Reports a next row without end; the writer has to stop after height() rows.
    bool nextRow() override { return ++_row, true; }
    int height() const override { return _height; }
    int width() const override { return _width; }
    void start() override { _row = 0; }
    void finish() override {}

private:
    int _width, _height, _rowBytes, _row = 0;
};

// An image written by one of the library's writers, read back as bytes.
Bytes written(const Tegula::ImageFormatCodec& codec, const std::string& folder, int kind, int bits, int width,
              int height)
{
    const std::string path = folder + "/.written";
    std::remove(path.c_str());
    Bytes bytes;
    try {
        // Both objects live inside the try block, so they are destroyed, the frame first, before
        // the file is read back below.
        std::unique_ptr<Tegula::WriteImageFileInterface> out(codec.createWriter());
        if (!out->open(Tegula::localFile(path)))
            return bytes;
        std::unique_ptr<Tegula::WriteImageFileFrameInterface> frame(out->createFrame());
        frame->setSize(height, width);
        frame->setColorModel(kind);
        frame->setBitsUsedPerPixel(bits);
        if (kind == 1 && bits == 32) {
            const Tegula::TargaTransparency alpha;
            frame->setProperty(&alpha);
        }
        // Row length by kind: kind 1 takes 4 bytes per pixel for 24 bits as well as for 32, kind 4
        // packs 8 pixels into a byte (21 pixels give 3 bytes), and the others take one byte per
        // pixel.
        SeedRows rows(width, height, kind == 1 ? 4 * width : kind == 4 ? (width + 7) / 8 : width);
        out->write(frame.get(), &rows);
    } catch (Tegula::TEGULAException* e) {
        // Thrown by pointer, so it is deleted here. The empty result makes main count the seed as
        // failed.
        delete e;
        return bytes;
    }
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    std::remove(path.c_str());
    return bytes;
}

// One byte per pixel, with values below colours, which must be at least 1. With 4 colours, pixel 2
// of row 1 is (6 + 5) % 4 = 3.
std::vector<Bytes> patternRows(int width, int height, int colours)
{
    std::vector<Bytes> rows;
    for (int y = 0; y < height; ++y) {
        Bytes row;
        for (int x = 0; x < width; ++x)
            row.push_back(static_cast<unsigned char>((x * 3 + y * 5) % colours));
        rows.push_back(row);
    }
    return rows;
}

#ifdef KVT_HAVE_GIFLIB
// Writes a GIF with one image through giflib and reads it back. A negative transparent means no
// transparent index; local moves the colour table from the screen to the image. Returns nothing
// when the file cannot be created, which main counts as a failure.
Bytes giflibFile(const std::string& folder, int width, int height, int colours, bool interlaced, int transparent,
                 bool local)
{
    const std::string path = folder + "/.giflib";
    int error = 0;
    GifFileType* gif = EGifOpenFileName(path.c_str(), false, &error);
    if (!gif)
        return {};
    // Colour tables hold a power of two entries, at least 2, and giflib refuses other sizes. 4
    // colours give 2 bits, 256 give 8.
    int bits = 1;
    while ((1 << bits) < colours)
        ++bits;
    ColorMapObject* map = GifMakeMapObject(1 << bits, nullptr);
    for (int i = 0; i < (1 << bits); ++i)
        map->Colors[i] = {static_cast<GifByteType>(i * 3), static_cast<GifByteType>(255 - i), static_cast<GifByteType>(i)};
    // Has to come before the screen descriptor, with which giflib writes the version. Graphics
    // control extensions belong to GIF89a.
    EGifSetGifVersion(gif, true);
    EGifPutScreenDesc(gif, width, height, bits, 0, local ? nullptr : map);
    // Written before the image descriptor, as the extension applies to the image that follows it.
    if (transparent >= 0) {
        GraphicsControlBlock control{0, false, 0, transparent};
        GifByteType extension[4];
        EGifGCBToExtension(&control, extension);
        EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, extension);
    }
    EGifPutImageDesc(gif, 0, 0, width, height, interlaced, local ? map : nullptr);
    const std::vector<Bytes> rows = patternRows(width, height, colours);
    std::vector<int> order;
    // giflib stores lines as they are handed over, so they are put in interlaced order here: every
    // 8th row from 0, every 8th from 4, every 4th from 2, every 2nd from 1. For 11 rows that is 0
    // 8 4 2 6 10 1 3 5 7 9.
    if (interlaced) {
        for (int start : {0, 4, 2, 1})
            for (int y = start; y < height; y += start == 0 ? 8 : start == 4 ? 8 : start == 2 ? 4 : 2)
                order.push_back(y);
    } else {
        for (int y = 0; y < height; ++y)
            order.push_back(y);
    }
    for (int y : order) {
        Bytes line = rows[static_cast<std::size_t>(y)];
        EGifPutLine(gif, line.data(), width);
    }
    // Closing writes the end of the file and frees gif, so it comes before the read. giflib made
    // its own copy of the map, so this one is still ours to free.
    EGifCloseFile(gif, &error);
    GifFreeMapObject(map);
    std::ifstream in(path, std::ios::binary);
    Bytes bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>{});
    std::remove(path.c_str());
    return bytes;
}
#endif

Samples gifSeeds(const std::string& folder)
{
    Samples out;
#ifdef KVT_HAVE_GIFLIB
    out.emplace_back("gif-16", giflibFile(folder, 16, 8, 16, false, -1, false));
    out.emplace_back("gif-interlaced", giflibFile(folder, 9, 11, 4, true, 2, false));
    out.emplace_back("gif-local-256", giflibFile(folder, 33, 5, 256, false, 7, true));
#else
    (void)folder;
#endif
    // With three rows, the interlace pass that starts at row 4 is empty, and the rows come in the
    // order 0, 2, 1.
    TegulaTest::GifImage own;
    own.width = 5, own.height = 3, own.rows = patternRows(5, 3, 2);
    own.interlaced = true;
    out.emplace_back("gif-own", TegulaTest::gifImage(own));
    // A transparent index, as the conversions keep it.
    TegulaTest::GifImage transparent;
    transparent.width = 3, transparent.height = 2, transparent.globalPalette = {0xFF0000, 0x00FF00, 0x0000FF, 0x000000};
    transparent.transparentIndex = 1, transparent.rows = {{0, 1, 2}, {1, 1, 3}};
    out.emplace_back("gif-transparent", TegulaTest::gifImage(transparent));
    return out;
}

Samples targaSeeds(const std::string& folder)
{
    Tegula::TargaFormatCodec targa;
    Samples out = {{"targa-rgb", written(targa, folder, 1, 24, 5, 3)},
                   {"targa-alpha", written(targa, folder, 1, 32, 3, 2)},
                   {"targa-palette", written(targa, folder, 2, 8, 4, 2)},
                   {"targa-grey", written(targa, folder, 3, 8, 4, 3)}};
    Bytes rle = {0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 2, 0, 24, 0x20, 0x83, 1, 2, 3, 0x01, 4, 5, 6, 7, 8, 9, 0x81, 9, 9, 9};
    // Adds the 26-byte footer of newer Targa files. The 18 bytes copied are the 17 characters of
    // the signature and its terminating zero, which belongs to the format; the first 8 bytes stay
    // zero and so point to no further areas.
    rle.resize(rle.size() + 26, 0);
    std::memcpy(rle.data() + rle.size() - 18, "TRUEVISION-XFILE.", 18);
    out.emplace_back("targa-rle", rle);
    return out;
}

Samples pcxSeeds(const std::string& folder)
{
    Tegula::PcxFormatCodec pcx;
    Samples out = {{"pcx-bitonal", written(pcx, folder, 4, 1, 21, 3)},
                   {"pcx-palette", written(pcx, folder, 2, 8, 70, 2)},
                   {"pcx-grey", written(pcx, folder, 3, 8, 5, 4)}};
    TegulaTest::PcxLayout planes;
    planes.planes = 3;
    out.emplace_back("pcx-24", TegulaTest::pcxFile(planes));
    TegulaTest::PcxLayout four;
    four.bitsPerPixel = 4;
    out.emplace_back("pcx-4", TegulaTest::pcxFile(four));
    return out;
}

// Builds its files in memory, so the folder goes unused; the parameter is there so that main can
// call the makers in the same way.
Samples pictSeeds(const std::string&)
{
    using TegulaTest::PictOps;
    const std::vector<std::uint32_t> table = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF};
    const std::vector<Bytes> indices = {{0, 1, 2, 3, 3, 2, 1, 0}, {1, 1, 2, 2, 3, 3, 0, 0}};
    Bytes bitmap = {0, 8, 0, 0, 0, 0, 0, 1, 0, 64, 0, 0, 0, 0, 0, 1, 0, 64, 0, 0, 0, 0, 0, 1, 0, 64, 0, 0, 2, 0xF9, 0xF0};
    // Version 1 pictures have one-byte opcodes and version 2 two-byte ones, so the 1 of pict-v1 is
    // given both to PictOps and to pictPicture.
    return {
        {"pict-packbits", TegulaTest::pictPicture(2, 0, 0, 2, 8, PictOps().op(0x0098, TegulaTest::pictPackBitsRect(8, indices, table, 0, 0, 2, 8)).end())},
        {"pict-direct-32", TegulaTest::pictPicture(2, 0, 0, 1, 2, PictOps().op(0x001F, {0x80, 0, 0x80, 0, 0x80, 0}).op(0x009A, TegulaTest::pictDirectBitsRect(2, 32, 3, {{1, 2, 3, 4, 5, 6, 0, 0}})).end())},
        {"pict-direct-16", TegulaTest::pictPicture(2, 0, 0, 1, 4, PictOps().op(0x009A, TegulaTest::pictDirectBitsRect(4, 16, 3, {{0x7F, 0xFF, 0x7C, 0, 3, 0xE0, 0, 0x1F}})).end())},
        {"pict-two", TegulaTest::pictPicture(2, 0, 0, 2, 8, PictOps().op(0x0098, TegulaTest::pictPackBitsRect(8, indices, table, 0, 0, 2, 8))
                                                           .op(0x0098, TegulaTest::pictPackBitsRect(4, {{1, 2, 3, 0}}, table, 0, 0, 1, 4, 32)).end())},
        {"pict-v1", TegulaTest::pictPicture(1, 0, 0, 1, 64, PictOps(1).op(0x98, bitmap).end())},
    };
}

Samples flicSeeds(const std::string&)
{
    using TegulaTest::flicChunk;
    return {
        {"flic-run", TegulaTest::flicImage(4, 2, 1, {{flicChunk(4, {1, 0, 0, 2, 1, 2, 3, 4, 5, 6}), flicChunk(15, {0, 0xFD, 1, 2, 3, 1, 9, 0, 4, 7})}})},
        {"flic-deltas", TegulaTest::flicImage(4, 3, 2, {{flicChunk(11, {1, 0, 0, 1, 63, 0, 9}), flicChunk(16, Bytes(12, 1))},
                                                        {flicChunk(12, {1, 0, 1, 0, 1, 1, 2, 7, 8}), flicChunk(7, {1, 0, 0xFF, 0xFF, 1, 0, 0, 0xFF, 5, 6})}})},
        {"flic-black", TegulaTest::flicImage(2, 2, 1, {{flicChunk(13, {}), flicChunk(18, {1, 2})}})},
        // Cut inside its first frame: the frame tells its data ended early.
        {"flic-cut", [] {
             // Cut after building, so the headers still announce the bytes that are gone.
             const Bytes whole = TegulaTest::flicImage(4, 2, 1, {{flicChunk(16, Bytes{1, 2, 3, 4, 5, 6, 7, 8})}});
             return Bytes(whole.begin(), whole.end() - 7);
         }()},
    };
}

// The referenced images are found beside the fuzzed file under this name.
Samples rlcSeeds(const std::string&)
{
    using TegulaTest::TrailerBlock;
    const Bytes own = TegulaTest::rlcFile(8, {{{2, 5}}, {{0, 8}}, {{0, 1}, {7, 8}}});
    TegulaTest::RasterPlacement placement;
    placement.x = 5, placement.resolution = 2, placement.quarterTurns = 1;
    return {
        {"rlc-plain", own},
        {"rlc-referencing", TegulaTest::rasterFile(own, 2, {TrailerBlock{2, TegulaTest::georeferenceRecord(3, 8, placement)},
                                                             TrailerBlock{4, TegulaTest::imageReferenceRecord("dir/fuzz_rlc_reference.rlc", placement)},
                                                             TrailerBlock{5, TegulaTest::rasterEditRecord(1, 4, 3, {0, 0, 1, 1, 2, 0}), 1}})},
    };
}

// G4 strips from the library's own encoder, least significant bit first.
Bytes g4Strip(const std::vector<Bytes>& rows, int columns)
{
    // Rows are joined without gaps, so each has to be exactly (columns + 7) / 8 bytes, 2 for the
    // 16 columns used below.
    Bytes packed;
    for (const Bytes& row : rows)
        packed.insert(packed.end(), row.begin(), row.end());
    Tegula::Encoder encoder;
    if (!encoder.setup(Tegula::CCITTGroup4, 2, 0, columns))
        return {};
    Bytes out(static_cast<std::size_t>(Tegula::Encoder::worstCaseRowBytes(Tegula::CCITTGroup4, columns) *
                                       static_cast<std::int64_t>(rows.size() + 2)));
    int produced = 0;
    if (!encoder.encodeBlock(packed.data(), static_cast<int>(packed.size()), out.data(), static_cast<int>(out.size()), produced))
        return {};
    out.resize(static_cast<std::size_t>(produced));
    return out;
}

Samples ig4Seeds(const std::string&)
{
    std::vector<Bytes> rows;
    // Rows of 16 pixels: a bar four pixels wide that steps right and starts over after four rows,
    // then y * 17 cut to a byte (row 16 gives 272, stored as 16).
    for (int y = 0; y < 20; ++y)
        rows.push_back({static_cast<unsigned char>(0xF0 >> (y % 4)), static_cast<unsigned char>(y * 17)});
    // Strips of 12 and 8 rows. g4Strip sets up a new encoder per call, so the second strip does
    // not build on the last row of the first.
    const std::vector<Bytes> first(rows.begin(), rows.begin() + 12), second(rows.begin() + 12, rows.end());
    TegulaTest::RasterPlacement placement;
    placement.resolution = 200, placement.colour = 1;
    return {
        {"ig4-two-strips", TegulaTest::ig4File(20, 16, 12, {g4Strip(first, 16), g4Strip(second, 16)},
                                               TegulaTest::georeferenceRecord(20, 16, placement),
                                               {TegulaTest::TrailerBlock{5, TegulaTest::rasterEditRecord(0, 0, 0, {1, 2, 3, 4}), 1}})},
        {"ig4-one-strip", TegulaTest::ig4File(20, 16, 20, {g4Strip(rows, 16)}, {})},
        // Its strip's code cut in half.
        {"ig4-cut-strip", [&rows] {
             // Here the strip is cut before the file is built around it, unlike flic-cut, where
             // the finished file is shortened.
             const Bytes code = g4Strip(rows, 16);
             return TegulaTest::ig4File(20, 16, 20, {Bytes(code.begin(), code.begin() + static_cast<long>(code.size() / 2))},
                                        {});
         }()},
    };
}

// Trailers and their blocks without the image in front of them.
Samples trailerSeeds(const std::string&)
{
    using TegulaTest::TrailerBlock;
    // rasterFile puts the trailer behind an image, so it gets 64 bytes here, which are taken off
    // the front again below.
    const Bytes body(64, 0);
    Bytes edits;
    // Five records back to back, for shapes 0 to 4; the block below states the count as 5, and the
    // two must agree.
    for (int shape = 0; shape < 5; ++shape) {
        const Bytes record = TegulaTest::rasterEditRecord(static_cast<signed char>(shape), 0, 3, {1, 2, 3, 4, 5, 6});
        edits.insert(edits.end(), record.begin(), record.end());
    }
    TegulaTest::RasterPlacement placement;
    placement.resolution = 3;
    Samples out;
    for (std::uint16_t code : {2, 5}) {
        Bytes file = TegulaTest::rasterFile(body, code, {TrailerBlock{2, TegulaTest::georeferenceRecord(2, 8, placement)},
                                                          TrailerBlock{5, edits, 5},
                                                          TrailerBlock{4, TegulaTest::imageReferenceRecord("x.rlc", placement)}});
        out.emplace_back("trailer-" + std::to_string(code), Bytes(file.begin() + static_cast<std::ptrdiff_t>(body.size()), file.end()));
    }
    return out;
}

} // namespace

// Exits with 0 when the seeds are written, 1 when one failed and 2 on a wrong call. "side" has no
// entry in the table, because sideSeeds writes its files itself.
int main(int argc, char** argv)
{
    const std::string set = argc == 3 ? argv[1] : "";
    const std::map<std::string, std::function<Samples(const std::string&)>> sets = {
        {"all", [](const std::string&) { return TegulaTest::sampleFiles(); }},
        {"bmp", [](const std::string&) { return TegulaTest::bmpSamples(); }},
        {"gif", gifSeeds}, {"targa", targaSeeds}, {"pcx", pcxSeeds}, {"pict", pictSeeds},
        {"flic", flicSeeds}, {"rlc", rlcSeeds}, {"ig4", ig4Seeds}, {"trailer", trailerSeeds},
    };
    const auto found = sets.find(set);
    if (set != "side" && found == sets.end()) {
        std::fprintf(stderr, "usage: %s all|bmp|gif|targa|pcx|pict|flic|rlc|ig4|trailer|side FOLDER\n", argv[0]);
        return 2;
    }
    // Reached only with two arguments after the program name: another count leaves set empty,
    // which the table does not hold, and has returned above.
    const std::string folder = argv[2];
    if (set == "side")
        return sideSeeds(folder) == 0 ? 0 : 1;
    int failures = 0;
    Samples samples = found->second(folder);
    // The unusual variants and header-only frames of the format too.
    for (auto& seed : TegulaTest::unusualSeeds(set))
        samples.push_back(std::move(seed));
    // A maker that failed returns empty bytes; that seed is counted and not written, and the rest
    // still are.
    for (const auto& [name, bytes] : samples)
        failures += !bytes.empty() && TegulaTest::writeFile(folder + "/" + name, bytes) ? 0 : 1;
    return failures == 0 ? 0 : 1;
}
