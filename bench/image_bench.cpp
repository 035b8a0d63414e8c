// Colour conversion of the imaging library beside its baseline: 100 Mpx of
// rows from a generated in-memory provider through RGB to grey, palette to
// RGB and grey to bitonal, beside a memcpy of the same output bytes at the
// whole image's size. Grey to bitonal's floor runs beside them. The nearest
// pixel's widening by runs, upright and for rows to be turned, beside a
// memcpy of its output bytes.

#include "tegula/ColorConversion.h"
#include "tegula/ColorModels.h"
#include "tegula/DataBuffer.h"
#include "tegula/RowProvider.h"
#include "tegula/Scale.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

using namespace Tegula;

namespace {

constexpr int kWidth = 10000;
constexpr int kHeight = 10000;

// Rows copied from one generated row.
class GeneratedRows : public RowProviderInterface {
public:
    GeneratedRows(const DataModel& model, int height, int width = kWidth)
        : _model(model.clone()), _width(width), _height(height), _remaining(height)
    {
        _row.resize(static_cast<std::size_t>(rowBytes()));
        for (std::size_t i = 0; i < _row.size(); ++i)
            _row[i] = static_cast<unsigned char>(i * 37 + (i >> 8));
    }
    void getNextRow(DataBuffer& row) override
    {
        std::memcpy(row.data(), _row.data(), _row.size());
        --_remaining;
    }
    int rowsRemaining() const override { return _remaining; }
    Size& size(Size& out) const override { return out = {_width, _height}; }
    const DataModel& dataModel() const override { return *_model; }
    bool hasSpans() const override { return false; }
    bool nextSpan(int& first, int& count) override { return first = 0, count = _width, true; }
    void resetSpans() override {}
    int spanCount() const override { return 1; }
    int rowBytes() const override { return DataModel::rowBytes(_width, _model->dataType()); }
    bool isValid() const override { return true; }

private:
    std::unique_ptr<DataModel> _model;
    std::vector<unsigned char> _row;
    int _width, _height;
    int _remaining;
};

std::unique_ptr<DataModel> sourceModel(int conversion)
{
    std::vector<std::uint32_t> entries(256);
    for (int i = 0; i < 256; ++i)
        entries[static_cast<std::size_t>(i)] = 0xFF000000u | static_cast<std::uint32_t>(i * 0x030507);
    switch (conversion) {
    case 0: return std::make_unique<RgbModel>(24);
    case 1: return std::make_unique<RgbPaletteModel>(8, 256, entries.data());
    default: return std::make_unique<RgbGrayModel>();
    }
}

std::unique_ptr<DataModel> targetModel(int conversion)
{
    switch (conversion) {
    case 0: return std::make_unique<RgbGrayModel>();
    case 1: return std::make_unique<RgbModel>();
    default: return std::make_unique<BitonalModel>();
    }
}

void BM_ColourConvert(benchmark::State& state)
{
    const int conversion = static_cast<int>(state.range(0));
    const auto source = sourceModel(conversion);
    const auto target = targetModel(conversion);
    std::int64_t bytes = 0;
    for (auto _ : state) {
        std::unique_ptr<RowProviderInterface> rows(convertRows(new GeneratedRows(*source, kHeight), *target));
        DataBuffer buffer(rows->rowBytes());
        while (rows->rowsRemaining() > 0)
            rows->getNextRow(buffer);
        benchmark::DoNotOptimize(buffer.data());
        bytes += std::int64_t{rows->rowBytes()} * kHeight;
    }
    state.SetBytesProcessed(bytes);
}

// A baseline's loop: the image copied whole into another buffer of its size.
void copyTheImage(benchmark::State& state, const std::vector<unsigned char>& image)
{
    std::vector<unsigned char> copy(image.size(), 7);
    std::int64_t bytes = 0;
    for (auto _ : state) {
        std::memcpy(copy.data(), image.data(), image.size());
        benchmark::ClobberMemory();
        benchmark::DoNotOptimize(copy.data());
        bytes += static_cast<std::int64_t>(image.size());
    }
    state.SetBytesProcessed(bytes);
}

// Both sides put out the same bytes: the filter side pulls all kHeight rows
// through the conversion, each into the one row buffer a consumer would
// reuse; the baseline copies the whole converted image (kHeight rows of the
// output row size, made once by the same filter from the same generated
// rows) with one memcpy from an image-sized buffer into another, so it runs
// at memory bandwidth and not in cache.
void BM_ColourConvert_Baseline(benchmark::State& state)
{
    const int conversion = static_cast<int>(state.range(0));
    const auto source = sourceModel(conversion);
    const auto target = targetModel(conversion);
    std::unique_ptr<RowProviderInterface> rows(convertRows(new GeneratedRows(*source, kHeight), *target));
    const int rowBytes = rows->rowBytes();
    const std::size_t imageBytes = static_cast<std::size_t>(rowBytes) * kHeight;
    std::vector<unsigned char> image(imageBytes);
    DataBuffer buffer(rowBytes);
    for (std::size_t offset = 0; rows->rowsRemaining() > 0; offset += static_cast<std::size_t>(rowBytes)) {
        rows->getNextRow(buffer);
        std::memcpy(image.data() + offset, buffer.data(), static_cast<std::size_t>(rowBytes));
    }
    copyTheImage(state, image);
}

#if defined(__x86_64__) && defined(__GNUC__)
// Eight 32-byte loads a step into four independent ORs: the loads' own rate.
__attribute__((target("avx2"))) void readRowAvx2(const unsigned char* in, unsigned char* out, int n)
{
    __m256i a = _mm256_setzero_si256(), b = a, c = a, d = a;
    int x = 0;
    for (; x + 256 <= n; x += 256) {
        __m256i v[8];
        for (int k = 0; k < 8; ++k)
            v[k] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + x + 32 * k));
        a = _mm256_or_si256(a, _mm256_or_si256(v[0], v[1])), b = _mm256_or_si256(b, _mm256_or_si256(v[2], v[3]));
        c = _mm256_or_si256(c, _mm256_or_si256(v[4], v[5])), d = _mm256_or_si256(d, _mm256_or_si256(v[6], v[7]));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_or_si256(_mm256_or_si256(a, b), _mm256_or_si256(c, d)));
    for (; x < n; ++x)
        *out |= in[x];
}

const bool kAvx2 = __builtin_cpu_supports("avx2");
#endif

// Every byte of a row read once, ORed into the first 32 output bytes, with
// no bits made of them: what the threshold cannot do without.
void readRow(const unsigned char* in, unsigned char* out, int n)
{
#if defined(__x86_64__) && defined(__GNUC__)
    if (kAvx2)
        return readRowAvx2(in, out, n);
#endif
    for (int x = 0; x < n; ++x)
        out[x & 31] |= in[x];
}

// The least grey to bitonal can take by the row contract: the source writes
// each row into the filter's line buffer of the input's row size (/0, those
// copies alone, through the same provider), and the threshold then reads
// every byte of it (/1; the output's stores left out). No baseline: timed
// beside BM_ColourConvert/2, counting the same output bytes.
void BM_ColourConvertFloor(benchmark::State& state)
{
    const bool reads = state.range(0) != 0;
    const auto source = sourceModel(2);
    const int outputBytes = DataModel::rowBytes(kWidth, BitonalModel().dataType());
    std::int64_t bytes = 0;
    for (auto _ : state) {
        std::unique_ptr<RowProviderInterface> rows(new GeneratedRows(*source, kHeight));
        DataBuffer line(rows->rowBytes());
        DataBuffer output(outputBytes);
        std::memset(output.data(), 0, static_cast<std::size_t>(outputBytes));
        while (rows->rowsRemaining() > 0) {
            rows->getNextRow(line);
            if (reads)
                readRow(line.data(), output.data(), rows->rowBytes());
            benchmark::ClobberMemory();
        }
        benchmark::DoNotOptimize(output.data());
        bytes += std::int64_t{outputBytes} * kHeight;
    }
    state.SetBytesProcessed(bytes);
}

// The nearest pixel widening 2000 x 2000 two and a half times each way, to
// 25 Mpx, by runs: grey (/0/f), RGB (/1/f) and one-bit (/2/f) rows, upright
// (f 0), for rows to be mirrored (1) and for rows that are the upright
// columns (5).
constexpr int kEnlargedFrom = 2000;
constexpr int kEnlargedTo = 5000;

std::unique_ptr<DataModel> enlargedModel(int family)
{
    switch (family) {
    case 0: return std::make_unique<RgbGrayModel>();
    case 1: return std::make_unique<RgbModel>(24);
    default: return std::make_unique<BitonalModel>();
    }
}

void BM_NearestEnlarge(benchmark::State& state)
{
    const auto model = enlargedModel(static_cast<int>(state.range(0)));
    const int frame = static_cast<int>(state.range(1));
    const int outputBytes = DataModel::rowBytes(kEnlargedTo, model->dataType());
    DataBuffer row(outputBytes);
    std::int64_t bytes = 0;
    for (auto _ : state) {
        Scale scale(new GeneratedRows(*model, kEnlargedFrom, kEnlargedFrom), Size{kEnlargedTo, kEnlargedTo}, frame);
        while (scale.rowsRemaining() > 0) {
            scale.getNextRow(row);
            benchmark::ClobberMemory();
        }
        benchmark::DoNotOptimize(row.data());
        bytes += std::int64_t{outputBytes} * kEnlargedTo;
    }
    state.SetBytesProcessed(bytes);
}

// The same output bytes with one memcpy between two buffers of that size.
void BM_NearestEnlarge_Baseline(benchmark::State& state)
{
    const auto model = enlargedModel(static_cast<int>(state.range(0)));
    const std::size_t imageBytes =
        static_cast<std::size_t>(DataModel::rowBytes(kEnlargedTo, model->dataType())) * kEnlargedTo;
    copyTheImage(state, std::vector<unsigned char>(imageBytes, 3));
}

} // namespace

BENCHMARK(BM_NearestEnlarge)
    ->ArgsProduct({{0, 1, 2}, {0, 1, 5}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_NearestEnlarge_Baseline)
    ->ArgsProduct({{0, 1, 2}, {0, 1, 5}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_ColourConvert)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ColourConvert_Baseline)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ColourConvertFloor)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
