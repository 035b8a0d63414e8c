// Colour conversion of the imaging library beside its baseline: 100 Mpx of
// rows from a generated in-memory provider through RGB to grey, palette to
// RGB and grey to bitonal, beside a memcpy of the same output bytes at the
// whole image's size.

#include "tegula/ColorConversion.h"
#include "tegula/ColorModels.h"
#include "tegula/DataBuffer.h"
#include "tegula/RowProvider.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

using namespace Tegula;

namespace {

constexpr int kWidth = 10000;
constexpr int kHeight = 10000;

// Rows copied from one generated row.
class GeneratedRows : public RowProviderInterface {
public:
    GeneratedRows(const DataModel& model, int height) : _model(model.clone()), _remaining(height)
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
    Size& size(Size& out) const override { return out = {kWidth, kHeight}; }
    const DataModel& dataModel() const override { return *_model; }
    bool hasSpans() const override { return false; }
    bool nextSpan(int& first, int& count) override { return first = 0, count = kWidth, true; }
    void resetSpans() override {}
    int spanCount() const override { return 1; }
    int rowBytes() const override { return DataModel::rowBytes(kWidth, _model->dataType()); }
    bool isValid() const override { return true; }

private:
    std::unique_ptr<DataModel> _model;
    std::vector<unsigned char> _row;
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
    std::vector<unsigned char> copy(imageBytes, 7);
    DataBuffer buffer(rowBytes);
    for (std::size_t offset = 0; rows->rowsRemaining() > 0; offset += static_cast<std::size_t>(rowBytes)) {
        rows->getNextRow(buffer);
        std::memcpy(image.data() + offset, buffer.data(), static_cast<std::size_t>(rowBytes));
    }
    std::int64_t bytes = 0;
    for (auto _ : state) {
        std::memcpy(copy.data(), image.data(), imageBytes);
        benchmark::ClobberMemory();
        benchmark::DoNotOptimize(copy.data());
        bytes += static_cast<std::int64_t>(imageBytes);
    }
    state.SetBytesProcessed(bytes);
}

} // namespace

BENCHMARK(BM_ColourConvert)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ColourConvert_Baseline)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
