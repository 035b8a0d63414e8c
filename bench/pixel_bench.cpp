// The pixel copiers beside their baseline: 100 Mpx through the 8-bit and the
// 32-bit pixel copiers row by row, through copyBytes, and split by an 8-bit
// row splitter into 64-pixel tiles, beside one memcpy of the same output
// bytes between two buffers of that size.

#include "tegula/PagingManager.h"
#include "tegula/PixelWorkers.h"
#include "tegula/Processor.h"
#include "tegula/platform/PosixRunTime.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

using namespace Tegula;

namespace {

constexpr int kWidth = 10000;
constexpr int kHeight = 10000;
constexpr int kEdge = 64;
constexpr int kTilesAcross = (kWidth + kEdge - 1) / kEdge;
constexpr int kTilesDown = (kHeight + kEdge - 1) / kEdge;

// 0: 8-bit copier, 1: 32-bit copier, 2: copyBytes, 3: 8-bit row splitter.
std::size_t outputBytes(int kind)
{
    if (kind == 3)
        return std::size_t(kTilesAcross) * kTilesDown * kEdge * kEdge;
    return std::size_t(kWidth) * kHeight * (kind == 1 ? 4 : 1);
}

std::vector<unsigned char> image(std::size_t bytes)
{
    std::vector<unsigned char> out(bytes);
    for (std::size_t i = 0; i < bytes; ++i)
        out[i] = static_cast<unsigned char>(i * 37 + (i >> 12));
    return out;
}

void BM_PixelCopy(benchmark::State& state)
{
    setProcessorFeatureFlags();
    const int kind = static_cast<int>(state.range(0));
    const std::size_t rowBytes = std::size_t(kWidth) * (kind == 1 ? 4 : 1);
    const auto source = image(rowBytes * kHeight);
    // Tiles lie in the job manager's buffers, which start on a page, so a
    // 64-byte tile line is one cache line; rows lie where the heap puts them.
    const std::size_t targetBytes = outputBytes(kind);
    std::vector<unsigned char> rows(kind == 3 ? 0 : targetBytes, 7);
    constexpr unsigned pageKB = TemporaryPagingAndJobManager::HeapPageKB;
    const auto pages = static_cast<unsigned>((targetBytes + pageKB * 1024 - 1) / (pageKB * 1024));
    std::unique_ptr<PosixHeap> heap(kind == 3 ? PosixHeap::create(pageKB, pages) : nullptr);
    auto* tiles = heap ? static_cast<unsigned char*>(heap->allocate(pages)) : nullptr;
    if (kind == 3 && !tiles) {
        state.SkipWithError("no pages for the tiles");
        return;
    }
    if (tiles)
        std::memset(tiles, 7, targetBytes);
    unsigned char* const target = tiles ? tiles : rows.data();
    std::unique_ptr<PixelCopier> copier(createPixelCopier(kind == 1 ? 3 : 1, false, nullptr));
    std::unique_ptr<RowSplitter> splitter(createRowSplitter(1, 0, false, nullptr));
    std::int64_t bytes = 0;
    for (auto _ : state) {
        for (int y = 0; y < kHeight; ++y) {
            const unsigned char* row = source.data() + rowBytes * std::size_t(y);
            unsigned char* out = target + rowBytes * std::size_t(y);
            switch (kind) {
            case 0:
            case 1: copier->copy(out, 0, row, 0, kWidth); break;
            case 2: copyBytes(out, row, static_cast<int>(rowBytes)); break;
            default: {
                splitter->setSource(row, kWidth);
                unsigned char* band = target + std::size_t(y / kEdge) * kTilesAcross * kEdge * kEdge +
                                      std::size_t(y % kEdge) * kEdge;
                for (int t = 0; t < kTilesAcross; ++t)
                    splitter->split(band + std::size_t(t) * kEdge * kEdge, 0, t * kEdge,
                                    t * kEdge + kEdge <= kWidth ? kEdge : kWidth - t * kEdge);
            }
            }
        }
        benchmark::ClobberMemory();
        benchmark::DoNotOptimize(target);
        bytes += static_cast<std::int64_t>(kind == 3 ? std::size_t(kWidth) * kHeight : targetBytes);
    }
    state.SetBytesProcessed(bytes);
}

// The same output bytes with one memcpy between two buffers of that size.
void BM_PixelCopy_Baseline(benchmark::State& state)
{
    const int kind = static_cast<int>(state.range(0));
    const std::size_t total = kind == 3 ? std::size_t(kWidth) * kHeight : outputBytes(kind);
    const auto source = image(total);
    std::vector<unsigned char> target(total, 7);
    std::int64_t bytes = 0;
    for (auto _ : state) {
        std::memcpy(target.data(), source.data(), total);
        benchmark::ClobberMemory();
        benchmark::DoNotOptimize(target.data());
        bytes += static_cast<std::int64_t>(total);
    }
    state.SetBytesProcessed(bytes);
}

} // namespace

BENCHMARK(BM_PixelCopy)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PixelCopy_Baseline)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
