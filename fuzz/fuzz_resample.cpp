// Small sources of every model through the resampling chain: every row of
// the chain is read, no read leaves a row, values stay in their model's
// range, and a null answer leaves nothing behind.

#include "tegula/ColorModels.h"
#include "tegula/DataBuffer.h"
#include "tegula/ResamplingChain.h"
#include "tegula/RowProvider.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using namespace Tegula;

// Rows cut from the fuzz bytes, each exactly the model's row length so that
// a read past the row trips the address checker.
class FuzzRows : public RowProviderInterface {
public:
    // The model is cloned, so the rows do not depend on the caller's object. The pixels repeat the
    // fuzz bytes until every row is full: three bytes a b c give a b c a b c a for seven pixel
    // bytes.
    FuzzRows(const DataModel& model, int width, int height, const std::uint8_t* data, std::size_t size)
        : _model(model.clone()), _width(width), _height(height)
    {
        _bytes = DataModel::rowBytes(static_cast<std::uint32_t>(width), model.dataType());
        _pixels.resize(static_cast<std::size_t>(_bytes) * static_cast<std::size_t>(height));
        for (std::size_t i = 0; i < _pixels.size(); ++i)
            _pixels[i] = size ? data[i % size] : 0;
    }
    void getNextRow(DataBuffer& row) override
    {
        if (_next >= _height)
            std::abort(); // read past the last row
        // The copy stops at the shorter of the two lengths, so a row buffer smaller than the
        // model's row is not overrun. The bytes of a longer buffer past the row keep what they
        // held.
        std::memcpy(row.data(), _pixels.data() + static_cast<std::size_t>(_next) * static_cast<std::size_t>(_bytes),
                    static_cast<std::size_t>(std::min(_bytes, row.size())));
        ++_next;
    }
    int rowsRemaining() const override { return _height - _next; }
    Size& size(Size& out) const override { return out = Size{_width, _height}; }
    const DataModel& dataModel() const override { return *_model; }
    bool hasSpans() const override { return false; }
    // The whole row is offered as one span on every call, with no end to the sequence. hasSpans()
    // answers false, which tells callers not to rely on spans.
    bool nextSpan(int& first, int& count) override { return first = 0, count = _width, true; }
    void resetSpans() override {}
    int spanCount() const override { return 1; }
    int rowBytes() const override { return _bytes; }
    bool isValid() const override { return true; }

    // The target writes through this reference before it builds the chain, to bring samples into
    // their model's range. That must happen before the first getNextRow(), which copies from the
    // same bytes.
    const std::vector<std::uint8_t>& pixels() const { return _pixels; }

private:
    std::unique_ptr<DataModel> _model;
    // _next is the index of the row handed out next, so rowsRemaining() falls from _height to 0.
    int _width, _height, _bytes = 0, _next = 0;
    std::vector<std::uint8_t> _pixels;
};

// Makes a new model for a choice from 0 to 7, which the caller owns. The bytes matter for the
// palette alone.
DataModel* modelOf(int choice, const std::uint8_t* data, std::size_t size)
{
    switch (choice) {
    case 0:
        return new RgbGrayModel;
    case 1:
        return new RgbModel(24);
    case 2:
        return new RgbModel(32);
    case 3: {
        std::uint32_t entries[16];
        // Each entry repeats one byte in its three low bytes under a top byte of 0xFF: 0x12 gives
        // 0xFF121212. Fewer than 16 bytes are used again from the start.
        for (int i = 0; i < 16; ++i)
            entries[i] = 0xFF000000u | (size ? data[static_cast<std::size_t>(i) % size] * 0x010101u : 0u);
        return new RgbPaletteModel(8, 16, entries);
    }
    case 4:
        return new BitonalModel;
    case 5:
        return new DataModel(DataModel::plain(1, 2, 12));
    case 6:
        return new DataModel(DataModel::plain(3, 3, 32));
    default:
        return new DataModel(DataModel::plain(1, 4, 64));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Seven bytes are settings, so at least one is left for the pixels.
    if (size < 8)
        return 0;
    const int choice = data[0] % 8;
    // Sources are 1 to 48 on a side and targets 1 to 96, so the chain both shrinks and enlarges,
    // and no side is zero. A byte of 100 gives a source side of 1 + 4 = 5.
    const int width = 1 + data[1] % 48, height = 1 + data[2] % 48;
    const int targetWidth = 1 + data[3] % 96, targetHeight = 1 + data[4] % 96;
    const int kernel = data[5] % 8; // 7: no such kernel
    const bool preScale = data[6] & 1, alphaAware = data[6] & 2, noData = data[6] & 4;
    data += 7;
    size -= 7;
    std::unique_ptr<DataModel> model(modelOf(choice, data, size));
    // Nothing here deletes the source: the chain has to take it over, also when it answers null,
    // or it would leak.
    auto* source = new FuzzRows(*model, width, height, data, size);
    float lo = INFINITY, hi = -INFINITY;
    auto& px = const_cast<std::vector<std::uint8_t>&>(source->pixels());
    // The odd bytes are the high halves of little-endian 16-bit samples. The bytes CD AB become CD
    // 0B, so 0xABCD turns into 0x0BCD and no sample exceeds 4095.
    if (choice == 5)
        for (std::size_t i = 1; i < px.size(); i += 2)
            px[i] &= 0x0F; // 12 bits used
    if (choice == 6) {
        // Float samples: keep them finite so that the range check means something.
        for (std::size_t i = 0; i + 4 <= px.size(); i += 4) {
            // Two of the four bytes make a whole number from -32768 to 32767, so neither NaN nor
            // infinity can occur. The float then replaces all four bytes, and lo and hi record the
            // extremes for the check on the output.
            const float v = static_cast<float>(static_cast<std::int16_t>(px[i] | (px[i + 1] << 8)));
            std::memcpy(&px[i], &v, 4);
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
    }
    const float zero = 0.0f;
    const Size target{targetWidth, targetHeight};
    // Zero is passed as the no-data value for float samples alone; every other choice passes null,
    // whatever the setting bit says.
    std::unique_ptr<RowProviderInterface> head(buildResamplingChain(
        source, &target, kernel, preScale, alphaAware, false, noData && choice == 6 ? &zero : nullptr));
    if (!head)
        return 0;
    Size out;
    head->size(out);
    if (out.width != targetWidth || out.height != targetHeight)
        std::abort();
    // The chain may answer in another model than the source's, so the checks below ask the result
    // for its data type.
    const DataModel& result = head->dataModel();
    DataBuffer row(head->rowBytes());
    int rows = 0;
    while (head->rowsRemaining() > 0) {
        head->getNextRow(row);
        ++rows;
        if (result.dataType() == 2) {
            // Twelve bits used give (1 << 12) - 1 = 4095 as the largest value allowed.
            const int most = (1 << result.bitsUsedPerPixel()) - 1;
            for (int x = 0; x < out.width; ++x) {
                std::uint16_t v;
                std::memcpy(&v, row.data() + 2 * x, 2);
                if (v > most)
                    std::abort();
            }
        } else if (choice == 6 && result.dataType() == 3) {
            for (int x = 0; x < out.width; ++x) {
                float v;
                std::memcpy(&v, row.data() + 4 * x, 4);
                // Zero is always allowed besides the source's extremes: samples from 5 to 9 permit
                // results from 0 to 9. The negated test also catches NaN, for which both
                // comparisons are false.
                if (!(v >= std::min(lo, 0.0f) && v <= std::max(hi, 0.0f)))
                    std::abort();
            }
        }
    }
    // A chain that has become invalid may end early; a valid one must give exactly the target's
    // height in rows.
    if (rows != targetHeight && head->isValid())
        std::abort();
    return 0;
}
