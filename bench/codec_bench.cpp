// The codecs over libpng, libjpeg-turbo and the CCITT coder beside the
// libraries' own decoders on the same generated files:
// - BM_PngDecode: an 8000 x 8000 RGB PNG through the codec layer (read file,
//   frame, iterator, every row) beside libpng's simplified API into RGBA;
// - BM_JpegDecode: a 6000 x 4000 JPEG of quality 90 through the codec layer
//   beside libjpeg-turbo's jpeg_read_scanlines with the same DCT method and
//   output colour space (megapixels per second counted as bytes);
// - BM_G4Decode: a text-like 2480 x 3508 page coded G4 by libtiff, the raw
//   strip through the decoder beside TIFFReadEncodedStrip.

#include "bench/BenchInputs.h"
#include "tegula/DataBuffer.h"
#include "tegula/ImageFileInterface.h"
#include "tegula/codecs/CCITTCoder.h"
#include "tegula/codecs/StandardCodecs.h"
#include "tegula/Warnings.h"
#include "tests/tegula/support/CodecLibraries.h"

#include <benchmark/benchmark.h>

#include <png.h>
#include <tiffio.h>

#include <cstdio>
#include <cstdlib>
#include <jpeglib.h>
#include <memory>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

using namespace Tegula;

namespace {

// The process id in the name keeps two runs at once from writing each other's files. It also means
// main can rebuild the same paths for deletion from the short names alone, as long as it runs in
// the process that made them.
std::string scratch(const char* name)
{
    return KVTBench::scratch(("kvt-codec-bench-" + std::to_string(getpid()) + "-" + name).c_str());
}

// A photograph-like RGB row pattern: gradients with noise.
void pictureRow(std::vector<unsigned char>& row, int width, int y, std::mt19937& random)
{
    // The generator is drawn from twice per pixel, green before blue, so a fixed seed gives the
    // same picture on every run. At x = 100, y = 80 red is 6 + 10 = 16. The largest product x * y,
    // 7999 * 7999, still fits a 32-bit int.
    for (int x = 0; x < width; ++x) {
        row[static_cast<std::size_t>(3 * x)] = static_cast<unsigned char>((x / 16 + y / 8) & 0xFF);
        row[static_cast<std::size_t>(3 * x + 1)] = static_cast<unsigned char>((x * y / 4096 + random() % 8) & 0xFF);
        row[static_cast<std::size_t>(3 * x + 2)] = static_cast<unsigned char>((y / 16 + random() % 4) & 0xFF);
    }
}

// The static's initializer writes the file on the first call, and later calls return the same
// path. The benchmarks call this ahead of their loops, which keeps the encoding out of the
// measured time.
const std::string& pngFile()
{
    static const std::string path = [] {
        const std::string file = scratch("rgb.png");
        const int width = 8000, height = 8000;
        std::FILE* out = std::fopen(file.c_str(), "wb");
        png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        std::vector<unsigned char> row(static_cast<std::size_t>(3 * width));
        std::mt19937 random(1);
        // libpng reports an error by jumping back here with a nonzero value, which skips the
        // remaining writing and goes on to the cleanup. The row buffer and generator are declared
        // above this point so that such a jump passes over no destructor.
        if (!setjmp(png_jmpbuf(png))) {
            png_init_io(png, out);
            png_set_compression_level(png, 3);
            png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                         PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
            png_write_info(png, info);
            for (int y = 0; y < height; ++y) {
                pictureRow(row, width, y, random);
                png_write_row(png, row.data());
            }
            png_write_end(png, info);
        }
        png_destroy_write_struct(&png, &info);
        std::fclose(out);
        return file;
    }();
    return path;
}

const std::string& jpegFile()
{
    static const std::string path = [] {
        const std::string file = scratch("photo.jpg");
        const int width = 6000, height = 4000;
        std::FILE* out = std::fopen(file.c_str(), "wb");
        jpeg_compress_struct info{};
        jpeg_error_mgr errors{};
        // The error manager has to be in place before jpeg_create_compress, which may already
        // report through it.
        info.err = jpeg_std_error(&errors);
        jpeg_create_compress(&info);
        jpeg_stdio_dest(&info, out);
        info.image_width = width;
        info.image_height = height;
        info.input_components = 3;
        info.in_color_space = JCS_RGB;
        // The defaults depend on in_color_space, so that is set first. They also load quantization
        // tables of their own, so the quality call has to follow or it would be overwritten.
        jpeg_set_defaults(&info);
        jpeg_set_quality(&info, 90, TRUE);
        jpeg_start_compress(&info, TRUE);
        std::vector<unsigned char> row(static_cast<std::size_t>(3 * width));
        std::mt19937 random(2);
        for (int y = 0; y < height; ++y) {
            pictureRow(row, width, y, random);
            JSAMPROW pointer = row.data();
            jpeg_write_scanlines(&info, &pointer, 1);
        }
        // Writes out what the library still buffers, so it must come before fclose; destroying the
        // compressor does not close the file.
        jpeg_finish_compress(&info);
        jpeg_destroy_compress(&info);
        std::fclose(out);
        return file;
    }();
    return path;
}

constexpr int kPageWidth = 2480, kPageHeight = 3508;

// Lines of "words": runs of black strokes with gaps, in text-like bands.
std::vector<unsigned char> textPage()
{
    const int rowBytes = (kPageWidth + 7) / 8;
    std::vector<unsigned char> page(static_cast<std::size_t>(rowBytes * kPageHeight), 0);
    std::mt19937 random(3);
    // Text lines start every 60 rows and are 36 rows high, leaving 24 blank. The first starts at
    // row 200 and the last at 3260, since 3320 + 40 would pass the limit of 3308.
    for (int line = 200; line + 40 < kPageHeight - 200; line += 60) {
        std::vector<int> strokes;
        for (int x = 150; x < kPageWidth - 150;) {
            // A word is 40 to 199 pixels wide, its strokes start 3 to 11 pixels apart, and 25 to
            // 44 pixels separate it from the next.
            const int word = 40 + static_cast<int>(random() % 160);
            for (int s = x; s < x + word && s < kPageWidth - 150; s += 3 + static_cast<int>(random() % 9))
                strokes.push_back(s);
            x += word + 25 + static_cast<int>(random() % 20);
        }
        // The rows of a line share their stroke positions, but a stroke is dropped from about one
        // row in ten and is 2 to 4 pixels wide, so neighbouring rows differ slightly. The leftmost
        // pixel is a byte's highest bit: x = 155 sets mask 0x10 in byte 19. Strokes may overlap,
        // hence the OR.
        for (int y = line; y < line + 36; ++y)
            for (int s : strokes)
                if (random() % 10 != 0)
                    for (int x = s; x < s + 2 + static_cast<int>((s + y) % 3); ++x)
                        page[static_cast<std::size_t>(y * rowBytes + x / 8)] |= static_cast<unsigned char>(0x80 >> (x % 8));
    }
    return page;
}

// The same page in two forms: the file for libtiff to open, and the coded bytes alone for the
// decoder.
struct FaxPage {
    std::string path;
    std::vector<unsigned char> code;
};

const FaxPage& faxPage()
{
    static const FaxPage page = [] {
        FaxPage made;
        made.path = scratch("page.tif");
        TegulaTest::writeFaxTiff(made.path, kPageWidth, kPageHeight, 4, 0, textPage());
        made.code = TegulaTest::readFaxTiff(made.path).code;
        return made;
    }();
    return page;
}

// Every row of the codec's frame 0.
std::int64_t readThroughCodec(const ImageFormatCodec& codec, const std::string& path)
{
    // Destruction runs in reverse order, so the iterator goes before its frame and the frame
    // before its file.
    std::unique_ptr<ReadImageFileInterface> file(codec.openReader(localFile(path)));
    std::unique_ptr<ReadImageFileFrameInterface> frame(file->openFrame(0));
    std::unique_ptr<RowIteratorInterface> rows(frame->createRowIterator());
    DataBuffer row(rows->rowBytes());
    rows->start();
    const int height = rows->height();
    for (int y = 0; y < height; ++y) {
        rows->readRow(row);
        benchmark::DoNotOptimize(row.data());
        rows->nextRow();
    }
    rows->finish();
    // Returns pixels, not bytes. The width is widened first so that the product is computed in 64
    // bits.
    return std::int64_t{rows->width()} * height;
}

StandardCodecs& codecs()
{
    static StandardCodecs all;
    return all;
}

void BM_PngDecode(benchmark::State& state)
{
    const std::string& path = pngFile();
    std::int64_t pixels = 0;
    for (auto _ : state)
        pixels += readThroughCodec(codecs().png, path);
    // Pixels stand in for bytes here, 64,000,000 an iteration, so the rate reads as pixels per
    // second. The baseline counts the same way despite its four-byte output.
    state.SetBytesProcessed(pixels);
}

void BM_PngDecode_Baseline(benchmark::State& state)
{
    const std::string& path = pngFile();
    std::int64_t pixels = 0;
    // Kept outside the loop so that the 256,000,000 bytes are allocated in the first iteration and
    // reused afterwards.
    std::vector<unsigned char> image;
    for (auto _ : state) {
        png_image read{};
        read.version = PNG_IMAGE_VERSION;
        png_image_begin_read_from_file(&read, path.c_str());
        // Beginning the read fills in the file's own format, so the wanted one is set after it,
        // and before PNG_IMAGE_SIZE, which depends on it.
        read.format = PNG_FORMAT_RGBA;
        image.resize(PNG_IMAGE_SIZE(read));
        png_image_finish_read(&read, nullptr, image.data(), 0, nullptr);
        benchmark::DoNotOptimize(image.data());
        pixels += std::int64_t{read.width} * read.height;
        png_image_free(&read);
    }
    state.SetBytesProcessed(pixels);
}

void BM_JpegDecode(benchmark::State& state)
{
    const std::string& path = jpegFile();
    std::int64_t pixels = 0;
    for (auto _ : state)
        pixels += readThroughCodec(codecs().jfif, path);
    state.SetBytesProcessed(pixels);
}

void BM_JpegDecode_Baseline(benchmark::State& state)
{
    const std::string& path = jpegFile();
    std::int64_t pixels = 0;
    std::vector<unsigned char> row;
    for (auto _ : state) {
        // Opening the file is timed too, as it is on the codec side.
        std::FILE* in = std::fopen(path.c_str(), "rb");
        jpeg_decompress_struct info{};
        jpeg_error_mgr errors{};
        info.err = jpeg_std_error(&errors);
        jpeg_create_decompress(&info);
        jpeg_stdio_src(&info, in);
        jpeg_read_header(&info, TRUE);
        // jpeg_read_header sets the default output parameters and jpeg_start_decompress acts on
        // them, so overrides belong between the two.
        info.out_color_space = JCS_RGB;
        info.dct_method = JDCT_IFAST;
        jpeg_start_decompress(&info);
        row.resize(static_cast<std::size_t>(info.output_width) * 3);
        // jpeg_read_scanlines advances output_scanline, which ends the loop.
        // jpeg_finish_decompress expects all rows to have been read.
        while (info.output_scanline < info.output_height) {
            JSAMPROW pointer = row.data();
            jpeg_read_scanlines(&info, &pointer, 1);
            benchmark::DoNotOptimize(row.data());
        }
        pixels += std::int64_t{info.output_width} * info.output_height;
        jpeg_finish_decompress(&info);
        jpeg_destroy_decompress(&info);
        std::fclose(in);
    }
    state.SetBytesProcessed(pixels);
}

void BM_G4Decode(benchmark::State& state)
{
    // The empty sink is not taken out again at the end, so it stays set for the benchmarks that
    // run later.
    setWarningSink([](const char*, void*) {}, nullptr);
    const FaxPage& page = faxPage();
    std::vector<unsigned char> rows(static_cast<std::size_t>((kPageWidth + 7) / 8 * kPageHeight));
    Decoder decoder;
    for (auto _ : state) {
        // Setup is repeated for each decode, so its cost is part of the measured time.
        decoder.setup(CCITTGroup4, 1, kPageWidth);
        decoder.decodeBlock(page.code.data(), static_cast<int>(page.code.size()), rows.data(), static_cast<int>(rows.size()));
        benchmark::DoNotOptimize(rows.data());
    }
    // Counts 8,699,840 pixels an iteration; the cast comes first so that the whole product is
    // 64-bit.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kPageWidth * kPageHeight);
}

void BM_G4Decode_Baseline(benchmark::State& state)
{
    const FaxPage& page = faxPage();
    TIFFSetWarningHandler(nullptr);
    // Opened once ahead of the loop, so the time covers reading the strip but not parsing the TIFF
    // directory.
    TIFF* tiff = TIFFOpen(page.path.c_str(), "r");
    std::vector<unsigned char> rows(static_cast<std::size_t>(TIFFStripSize(tiff)));
    for (auto _ : state) {
        TIFFReadEncodedStrip(tiff, 0, rows.data(), static_cast<tmsize_t>(rows.size()));
        benchmark::DoNotOptimize(rows.data());
    }
    TIFFClose(tiff);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kPageWidth * kPageHeight);
}

} // namespace

// Real time makes the rates and the iteration count follow the wall clock, so waiting on file
// reads counts as well as processor time.
BENCHMARK(BM_PngDecode)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PngDecode_Baseline)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_JpegDecode)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_JpegDecode_Baseline)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_G4Decode)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_G4Decode_Baseline)->Unit(benchmark::kMillisecond)->UseRealTime();

// Written out instead of using BENCHMARK_MAIN so that the generated files can be deleted after the
// last run.
int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // These names must match the ones given to scratch above. If a filter skipped a benchmark its
    // file may not exist; remove then fails and the result is ignored.
    for (const char* name : {"rgb.png", "photo.jpg", "page.tif"})
        std::remove(scratch(name).c_str());
    return 0;
}
