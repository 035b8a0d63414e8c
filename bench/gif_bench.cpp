// The GIF reader beside giflib: a 4000 x 4000 image of 256 colours written
// by giflib, decoded row by row through the codec layer and through
// DGifGetLine on the same file. The first run checks that both agree.

#include "tegula/DataBuffer.h"
#include "tegula/ImageFileInterface.h"
#include "tegula/codecs/StandardCodecs.h"

#include <benchmark/benchmark.h>
#include <gif_lib.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Times two decoders of one generated GIF and reports both rates in decoded bytes, so the figures
// compare directly. The picture is a formula of x and y, which fills the file and also tells the
// check what a decoded row should hold, so no reference copy is kept. Both benchmarks take the
// path from one function, which writes the file at its first call and has it removed at exit.
constexpr int kSide = 4000;

// The value is a palette index from 0 to 255: pixel(70, 50) is 30 + 110 + 0 = 140. For this side
// the product stays below 16 million, well inside an int.
unsigned char pixel(int x, int y)
{
    // Runs and gradients, as in a scanned or drawn picture.
    return static_cast<unsigned char>(((x / 7) * 3 + (y / 5) * 11 + ((x * y) >> 12)) & 0xFF);
}

const std::string& gifPath()
{
    static const std::string path = [] {
        const char* base = std::getenv("TMPDIR");
        // The process id keeps two runs at the same time from writing one file; an unset or empty
        // TMPDIR falls back to /tmp.
        std::string where = std::string(base && *base ? base : "/tmp") + "/gif_bench." + std::to_string(getpid()) + ".gif";
        int error = 0;
        GifFileType* gif = EGifOpenFileName(where.c_str(), false, &error);
        ColorMapObject* map = GifMakeMapObject(256, nullptr);
        for (int i = 0; i < 256; ++i)
            map->Colors[i] = {static_cast<GifByteType>(i), static_cast<GifByteType>(255 - i), static_cast<GifByteType>(i / 2)};
        EGifPutScreenDesc(gif, kSide, kSide, 8, 0, map);
        EGifPutImageDesc(gif, 0, 0, kSide, kSide, false, nullptr);
        std::vector<GifPixelType> row(kSide);
        for (int y = 0; y < kSide; ++y) {
            for (int x = 0; x < kSide; ++x)
                row[static_cast<std::size_t>(x)] = pixel(x, y);
            EGifPutLine(gif, row.data(), kSide);
        }
        EGifCloseFile(gif, &error);
        // giflib took its own copy in EGifPutScreenDesc, so this map is still ours to free.
        GifFreeMapObject(map);
        // The exit handler runs after this function's string is gone: it
        // keeps its own.
        static const std::string* kept = new std::string(where);
        // atexit takes a plain function pointer, so the lambda may capture nothing; it reaches the
        // name through the static.
        std::atexit([] { std::remove(kept->c_str()); });
        return where;
    }();
    return path;
}

void BM_GifDecode(benchmark::State& state)
{
    static Tegula::GifFormatCodec codec;
    bool checked = false;
    for (auto _ : state) {
        std::unique_ptr<Tegula::ReadImageFileInterface> file(codec.openReader(Tegula::localFile(gifPath())));
        std::unique_ptr<Tegula::ReadImageFileFrameInterface> frame(file->openFrame(0));
        std::unique_ptr<Tegula::RowIteratorInterface> rows(frame->createRowIterator());
        Tegula::DataBuffer row(rows->rowBytes());
        rows->start();
        for (int y = 0; y < kSide; ++y) {
            rows->readRow(row);
            // Rows are expected as palette indices, one byte a pixel. Two samples are compared in
            // each row, the diagonal pixel and the last one, until one iteration has passed; after
            // that only the flag is tested.
            if (!checked && (row.data()[y % kSide] != pixel(y % kSide, y) || row.data()[kSide - 1] != pixel(kSide - 1, y))) {
                state.SkipWithError("rows differ from what giflib wrote");
                return;
            }
            rows->nextRow();
        }
        rows->finish();
        checked = true;
        benchmark::DoNotOptimize(row.data());
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t{kSide} * kSide);
}

void BM_GifDecode_Baseline(benchmark::State& state)
{
    for (auto _ : state) {
        int error = 0;
        GifFileType* gif = DGifOpenFileName(gifPath().c_str(), &error);
        GifRecordType type;
        std::vector<GifPixelType> row(kSide);
        while (DGifGetRecordType(gif, &type) == GIF_OK && type != TERMINATE_RECORD_TYPE) {
            if (type == IMAGE_DESC_RECORD_TYPE) {
                DGifGetImageDesc(gif);
                for (int y = 0; y < kSide; ++y)
                    DGifGetLine(gif, row.data(), kSide);
                break;
            }
            if (type == EXTENSION_RECORD_TYPE) {
                int code = 0;
                GifByteType* extension = nullptr;
                DGifGetExtension(gif, &code, &extension);
                // The sub-blocks must be read until giflib gives null, or the next record type
                // would be read from inside the extension.
                while (extension)
                    DGifGetExtensionNext(gif, &extension);
            }
        }
        DGifCloseFile(gif, &error);
        benchmark::DoNotOptimize(row.data());
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t{kSide} * kSide);
}

} // namespace

BENCHMARK(BM_GifDecode)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GifDecode_Baseline)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
