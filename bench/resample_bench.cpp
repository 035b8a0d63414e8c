// Filtered downscaling beside vips: a generated 10000 x 10000 RGB image from
// an in-memory provider through the resampling chain (Lanczos 3, as the file
// read descriptor builds it) to 2500 x 2500, beside `vips resize` 0.25 with
// the Lanczos 3 kernel on one thread, on the same pixels in vips's own
// uncompressed format.

#include "tegula/ColorModels.h"
#include "tegula/DataBuffer.h"
#include "tegula/ResamplingChain.h"
#include "tegula/RowProvider.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

using namespace Tegula;

namespace {

// Width and height alike, shared by both benchmarks so that they scale the same pixels.
constexpr int kSide = 10000;
// Repeating 256 rows keeps the table at 256 * 30,000 = 7,680,000 bytes, where the whole image
// would take 300,000,000.
constexpr int kPatternRows = 256;

// Row y of the image: one of 256 generated rows, RGB bytes.
const std::vector<unsigned char>& pattern()
{
    // Built on the first call and kept, so later calls cost only a lookup.
    static const std::vector<unsigned char> rows = [] {
        std::vector<unsigned char> out(static_cast<std::size_t>(kPatternRows) * kSide * 3);
        // x counts bytes, not pixels: at y = 4, x = 130 (pixel 43, second channel) the sum is 4810
        // + 11 + 212 = 5033, xor 1 gives 5032, stored as 168.
        for (int y = 0; y < kPatternRows; ++y)
            for (int x = 0; x < kSide * 3; ++x)
                out[static_cast<std::size_t>(y) * kSide * 3 + static_cast<std::size_t>(x)] =
                    static_cast<unsigned char>((x * 37 + (x >> 7) * 11 + y * 53) ^ (y >> 2));
        return out;
    }();
    return rows;
}

// A one-pass source: _next only moves forward, so each pass over the image needs a new object.
class GeneratedRgb : public RowProviderInterface {
public:
    GeneratedRgb() : _model(24) {}
    void getNextRow(DataBuffer& row) override
    {
        // Image row 300 reads pattern row 44. Nothing here stops at the last row; the caller goes
        // by rowsRemaining().
        const unsigned char* from = pattern().data() + static_cast<std::size_t>(_next % kPatternRows) * kSide * 3;
        unsigned char* to = row.data();
        // Widens three bytes a pixel to four, the last always 255, so the row must have room for
        // 40,000 bytes.
        for (int x = 0; x < kSide; ++x) {
            to[4 * x] = from[3 * x];
            to[4 * x + 1] = from[3 * x + 1];
            to[4 * x + 2] = from[3 * x + 2];
            to[4 * x + 3] = 255;
        }
        ++_next;
    }
    int rowsRemaining() const override { return kSide - _next; }
    Size& size(Size& out) const override { return out = {kSide, kSide}; }
    const DataModel& dataModel() const override { return _model; }
    bool hasSpans() const override { return false; }
    // Reports the whole row on every call and keeps no position, which leaves resetSpans() nothing
    // to do.
    bool nextSpan(int& first, int& count) override { return first = 0, count = kSide, true; }
    void resetSpans() override {}
    int spanCount() const override { return 1; }
    int rowBytes() const override { return DataModel::rowBytes(kSide, 3); }
    bool isValid() const override { return true; }

private:
    RgbModel _model;
    int _next = 0;
};

void BM_LanczosDownscale(benchmark::State& state)
{
    // Fills the table before the timing starts; otherwise the first row would pay for it.
    pattern();
    for (auto _ : state) {
        const Size target{2500, 2500};
        // Building and destroying the chain falls inside the timed loop, since its source can be
        // read only once.
        std::unique_ptr<RowProviderInterface> head(
            buildResamplingChain(new GeneratedRgb, &target, 5, true, false, false, nullptr));
        if (!head) {
            state.SkipWithError("no chain");
            return;
        }
        // One buffer takes every output row in turn, so the result is never held whole.
        DataBuffer row(head->rowBytes());
        while (head->rowsRemaining() > 0)
            head->getNextRow(row);
        benchmark::DoNotOptimize(row.data());
    }
}
BENCHMARK(BM_LanczosDownscale)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// The same pixels in vips's format, made once through `vips rawload`.
const std::string& vipsInput()
{
    // Runs once; a failure is remembered too, as an empty string, and is not tried again.
    static const std::string made = [] {
        const char* base = std::getenv("TMPDIR");
        // The process id keeps runs at the same time out of each other's folder.
        const std::string folder = std::string(base && *base ? base : "/tmp") + "/kvt-resample-" + std::to_string(getpid());
        std::error_code error;
        std::filesystem::create_directories(folder, error);
        if (error)
            return std::string();
        const std::string raw = folder + "/in.raw", image = folder + "/in.v";
        std::FILE* out = std::fopen(raw.c_str(), "wb");
        if (!out)
            return std::string();
        const std::size_t rowBytes = static_cast<std::size_t>(kSide) * 3;
        bool ok = true;
        for (int y = 0; y < kSide && ok; ++y)
            ok = std::fwrite(pattern().data() + static_cast<std::size_t>(y % kPatternRows) * rowBytes, 1, rowBytes,
                             out) == rowBytes;
        // fclose stands first so that the file is closed even after a failed write, and an error
        // in its last flush counts as well.
        ok = std::fclose(out) == 0 && ok;
        const std::string load = "vips rawload " + raw + " " + image + " " + std::to_string(kSide) + " " +
                                 std::to_string(kSide) + " 3 >/dev/null 2>&1";
        // A short raw file is never converted.
        ok = ok && std::system(load.c_str()) == 0;
        std::remove(raw.c_str());
        if (ok) {
            // The exit handler runs after this function's string is gone: it
            // keeps its own.
            static const std::string* kept = new std::string(folder);
            // atexit takes a plain function pointer, so the lambda captures nothing and reaches
            // the folder through the static.
            std::atexit([] {
                std::error_code ignored;
                std::filesystem::remove_all(*kept, ignored);
            });
        }
        return ok ? folder : std::string();
    }();
    return made;
}

void BM_LanczosDownscale_Baseline(benchmark::State& state)
{
    // Making the input stays outside the timed loop.
    const std::string folder = vipsInput();
    if (folder.empty()) {
        state.SkipWithError("vips is not installed (libvips-tools)");
        return;
    }
    const std::string command = "VIPS_CONCURRENCY=1 vips resize " + folder + "/in.v " + folder +
                                "/out.v 0.25 --kernel lanczos3 >/dev/null 2>&1";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("vips resize failed");
            break;
        }
    }
}
// Real time matters here: the work is done in a child process, whose CPU time is not this
// process's own.
BENCHMARK(BM_LanczosDownscale_Baseline)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

} // namespace

BENCHMARK_MAIN();
