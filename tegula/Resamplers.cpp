/*
 * Scales images one direction at a time, as row filters that pull from their input: an X pass
 * weights pixels within a row, a Y pass weights whole rows held in a ring. Each constructor runs
 * build, which attaches the input, gets the kernel, allocates the work arrays and sets _ready
 * last. The shared getNextRow of each family then does the bookkeeping and calls the subclass's
 * resampleRow or combineRows for the arithmetic. A pass that is not ready reports no rows left and
 * delivers zeros. A Y pass fed by an X pass can tell it to skip rows that no output row needs.
 */
#include "tegula/Resamplers.h"

#include "tegula/ColorModels.h"
#include "tegula/PixelWorkers.h"
#include "tegula/RowComposers.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace Tegula {

namespace {

unsigned char clampByte(double acc)
{
    // Written as a negated test so that NaN, too, ends at 0 and never reaches the integer cast.
    if (!(acc > 0.0))
        return 0;
    if (acc >= 255.0)
        return 255;
    return static_cast<unsigned char>(static_cast<int>(acc));
}

// The model of grey a one-bit pass gives: a clear bit's transparency kept.
RgbGrayModel greyOfBits(const RowProviderInterface* in)
{
    RgbGrayModel gray;
    const auto* given = in ? dynamic_cast<const BitonalModel*>(&in->dataModel()) : nullptr;
    if (given && given->levelAlpha(0) == 0)
        gray.setLevelAlpha(0, 0);
    return gray;
}

// A one-bit pass's pixel converted as its input's, told as the grey it gives.
void convertBitsPixel(ImageFilter& pass, ImagePixel& pixel)
{
    // The qualified name calls the base class's conversion directly. A plain virtual call would
    // land in the override that called this function and recurse without end.
    pass.ImageFilter::convertPixel(pixel);
    if (pixel.type == 5)
        pixel.type = 6;
}

// Arrays whose size comes from the sizes asked for: null rather than a
// throw when they cannot be had, so that the resampler reports itself
// invalid instead.
template <class T>
T* newArray(std::int64_t count)
{
    // Dividing the limit instead of multiplying the count keeps the test itself from overflowing.
    if (count <= 0 || count > bufferLimit() / static_cast<std::int64_t>(sizeof(T)))
        return nullptr;
    // Elements of plain types are left uninitialised, so a caller must fill an array before it
    // reads it or deletes through it.
    return new (std::nothrow) T[static_cast<std::size_t>(count)];
}

// The first set bit at or after `from`, or `width`; moving forward only,
// it remembers the last answer so that a scan over a row stays linear.
class SetBitScanner {
public:
    // Setting _from to -1 forgets the last answer, which belongs to another row.
    void start(const unsigned char* row, std::int32_t width)
    {
        _row = row;
        _width = width;
        _from = -1;
        _found = -1;
    }
    std::int32_t nextSet(std::int32_t from)
    {
        // No bit is set between _from and _found, so the answer holds for all starts in that
        // range: after a search from 10 that found 40, a start at 25 gives 40 without reading the
        // row.
        if (from >= _from && from <= _found && _from >= 0)
            return _found;
        std::int32_t x = from;
        while (x < _width) {
            // On a byte boundary a zero byte is passed in one step. This can carry x beyond the
            // width: with 10 empty pixels x goes 0, 8, 16, and the end of the method brings the
            // result back to 10.
            if ((x & 7) == 0 && _row[x >> 3] == 0) {
                x += 8;
                continue;
            }
            if (bitSetAt(_row, x))
                break;
            ++x;
        }
        _from = from;
        _found = x < _width ? x : _width;
        return _found;
    }

private:
    const unsigned char* _row = nullptr;
    std::int32_t _width = 0;
    std::int32_t _from = -1;
    std::int32_t _found = -1;
};

} // namespace

namespace Combine {

// Needs n of at least 1, since the first sample is read before the loop. Samples 100 and 200 with
// weights 0.25 and 0.75 sum to 175.5 and give 175.
unsigned char gray(const float* samples, const float* weights, int n)
{
    double acc = static_cast<double>(samples[0]) * weights[0] + 0.5;
    for (int k = 1; k < n; ++k)
        acc = static_cast<double>(samples[k]) * weights[k] + acc;
    return clampByte(acc);
}

std::uint16_t data16(const float* samples, const float* weights, int n, std::uint16_t lo, std::uint16_t hi)
{
    double acc = static_cast<double>(samples[0]) * weights[0] + 0.5;
    for (int k = 1; k < n; ++k)
        acc = static_cast<double>(samples[k]) * weights[k] + acc;
    // The sum is held between lo and hi before the cast, because weights below 0 can push it
    // outside the range of the samples; NaN gives lo.
    if (!(acc > lo))
        return lo;
    if (acc >= hi)
        return hi;
    const double whole = std::trunc(acc);
    return whole < lo ? lo : static_cast<std::uint16_t>(whole);
}

// Nothing is rounded here. With no missing sample the result is the weighted sum, held between the
// smallest and largest sample. Otherwise the missing weight decides between noData and a value
// made from the samples that are present.
float float32(const float* samples, const float* weights, int n, bool hasNoData, double noData)
{
    int missing = 0;
    if (hasNoData)
        for (int k = 0; k < n; ++k)
            missing += static_cast<double>(samples[k]) == noData ? 1 : 0;
    if (missing == 0) {
        double acc = 0.0, lo = samples[0], hi = samples[0];
        for (int k = 0; k < n; ++k) {
            acc += static_cast<double>(samples[k]) * weights[k];
            lo = samples[k] < lo ? samples[k] : lo;
            hi = samples[k] > hi ? samples[k] : hi;
        }
        return static_cast<float>(acc < lo ? lo : acc > hi ? hi : acc);
    }
    if (missing == n)
        return static_cast<float>(noData);
    // The weight of the missing samples is given to the heaviest present one. Samples 10, noData,
    // 20 with weights 0.25, 0.25, 0.5 sum to 12.5; adding 20 * 0.25 gives 17.5.
    double acc = 0.0, noDataWeight = 0.0, total = 0.0;
    double lo = 0.0, hi = 0.0, heaviest = 0.0, heaviestWeight = 0.0;
    bool any = false;
    for (int k = 0; k < n; ++k) {
        const double w = weights[k];
        total += w;
        if (static_cast<double>(samples[k]) == noData) {
            noDataWeight += w;
            continue;
        }
        const double s = samples[k];
        acc += w * s;
        // The strict comparison keeps the first of several equally heavy samples.
        if (!any || w > heaviestWeight) {
            heaviest = s;
            heaviestWeight = w;
        }
        lo = !any || s < lo ? s : lo;
        hi = !any || s > hi ? s : hi;
        any = true;
    }
    // Only more than half of the weight makes the result missing; at exactly half a value is still
    // computed.
    if (2.0 * noDataWeight > total)
        return static_cast<float>(noData);
    double result = acc + heaviest * noDataWeight;
    if (result != noData)
        result = result < lo ? lo : result > hi ? hi : result;
    return static_cast<float>(result);
}

// Alpha is averaged like the colours unless keepAlpha is set and some pixel has alpha 0. From then
// on it acts as a yes or no: the result has alpha 0 or 255, and the colours of transparent pixels
// do not mix into visible ones.
void rgba(const unsigned char* const* pixels, const float* weights, int n, bool keepAlpha, unsigned char* out)
{
    int transparent = 0;
    if (keepAlpha)
        for (int k = 0; k < n; ++k)
            transparent += pixels[k][3] == 0 ? 1 : 0;
    if (transparent == 0) {
        for (int c = 0; c < 4; ++c) {
            double acc = static_cast<double>(pixels[0][c]) * weights[0] + 0.5;
            for (int k = 1; k < n; ++k)
                acc = static_cast<double>(pixels[k][c]) * weights[k] + acc;
            out[c] = clampByte(acc);
        }
        return;
    }
    if (transparent == n) {
        // All pixels are transparent, so there is nothing to average; the first one's colour is
        // kept under alpha 0.
        std::memcpy(out, pixels[0], 3);
        out[3] = 0;
        return;
    }
    double sums[3] = {0.5, 0.5, 0.5};
    double visible = 0.5, hidden = 0.5;
    int last = -1;
    for (int k = 0; k < n; ++k) {
        const double w = weights[k];
        if (pixels[k][3] != 0) {
            for (int c = 0; c < 3; ++c)
                sums[c] += static_cast<double>(pixels[k][c]) * w;
            visible += w;
            continue;
        }
        hidden += w;
        // Remembers the latest transparent pixel, whose colour is used if the result turns out
        // transparent.
        last = k;
        // Its weight goes to the nearest visible pixel, the later one first.
        for (int d = 1; d < n; ++d) {
            int near = -1;
            if (k + d < n && pixels[k + d][3] != 0)
                near = k + d;
            else if (k - d >= 0 && pixels[k - d][3] != 0)
                near = k - d;
            if (near >= 0) {
                for (int c = 0; c < 3; ++c)
                    sums[c] += static_cast<double>(pixels[near][c]) * w;
                break;
            }
        }
    }
    // Both sums started at 0.5, so the offset cancels out. A tie counts as transparent: weights
    // 0.5 visible and 0.5 hidden give alpha 0.
    if (hidden >= visible) {
        std::memcpy(out, pixels[last], 3);
        out[3] = 0;
        return;
    }
    for (int c = 0; c < 3; ++c)
        out[c] = clampByte(sums[c]);
    // Partial alphas are not averaged in this branch: a visible pixel of alpha 128 that outweighs
    // a transparent one gives 255.
    out[3] = 255;
}

} // namespace Combine

// Moves the input on by one row. A composer can do so without delivering the row; from another
// source the row is read into the caller's buffer and dropped, so the buffer must fit a source
// row.
void XResampler::skipRow(DataBuffer& row)
{
    if (_inputIsComposer)
        dynamic_cast<RowComposer*>(_rowSource)->skipRow();
    else if (_rowSource)
        _rowSource->getNextRow(row);
}

// The type test is made once here, so that skipRow need not repeat it for each row. The return
// value tells whether the input is a composer.
bool XResampler::setInput(RowProviderInterface* source)
{
    _rowSource = source;
    _inputIsComposer = dynamic_cast<RowComposer*>(source) != nullptr;
    return _inputIsComposer;
}

XResamplerFilter::~XResamplerFilter()
{
    delete[] _pool;
    delete[] _lists;
}

// Prepares everything that depends only on the widths: the kernel fills one contribution list per
// output pixel here, and each row then reuses those lists. The height is passed through unchanged.
// An early return leaves the pass not ready, and the destructor frees whatever was allocated by
// then.
void XResamplerFilter::build(RowProviderInterface* in, std::int32_t width, std::int32_t kind, double threshold,
                             const DataModel* required, const DataModel* outputModel)
{
    _targetWidth = width;
    bool attached = required ? addInput(in, *required) : addInput(in);
    if (!attached)
        delete in; // the resampler owns its input from the call on
    RowProviderInterface* source = input(0);
    Size size;
    source->size(size);
    _srcHeight = size.height;
    if (outputModel)
        init(Size{width, _srcHeight}, *outputModel);
    else
        init(Size{width, _srcHeight});
    _rowBuffer.resize(source->rowBytes());
    setInput(source);
    std::unique_ptr<Resampler> kernel(createResampler(kind, threshold));
    if (!kernel || width < 1 || size.width < 1 || _rowBuffer.size() == 0)
        return;
    const double scale = static_cast<double>(width) / size.width;
    const double support = kernel->support();
    // When shrinking, the kernel is stretched by 1 / scale to cover all source pixels: support 2
    // at scale 0.25 gives 17 entries per output pixel. When enlarging it keeps its width, and
    // support 2 gives 5.
    const double windowSize = scale >= 1.0 ? 2.0 * std::trunc(support) + 1.0 : std::trunc(2.0 * support / scale + 1.0);
    const double poolSize = windowSize * width;
    // The size is worked out in double so that huge widths cannot overflow an integer. The bound
    // lies below the largest 64-bit value, which makes the cast defined, and the negated test also
    // stops NaN.
    if (!(poolSize < 9.0e18))
        return;
    _pool = newArray<Contribution>(static_cast<std::int64_t>(poolSize));
    _lists = newArray<ContributionList>(width);
    if (!_pool || !_lists)
        return;
    kernel->makeContributions(scale, size.width, width, _lists, _pool);
    attached = attached && source->isValid();
    _ready = attached;
}

// Counts the sampling positions from the right edge while the picture keeps its direction: both
// the order of the lists and the pixels in them are mirrored. From width 10 to 5, output 0 takes
// over the list of output 4, and its pixel 8 becomes pixel 1. A second call would undo the first.
void XResamplerFilter::countFromTheFarEnd()
{
    if (!_ready)
        return;
    Size size;
    input(0)->size(size);
    std::reverse(_lists, _lists + _targetWidth);
    for (std::int32_t i = 0; i < _targetWidth; ++i)
        for (std::int32_t k = 0; k < _lists[i].count; ++k)
            _lists[i].entries[k].pixel = size.width - 1 - _lists[i].entries[k].pixel;
}

int XResamplerFilter::rowsRemaining() const
{
    return _ready ? _srcHeight - _currentRow : 0;
}

// One input row gives one output row. Past the end, or when build failed, the row is cleared, so
// the caller never sees old buffer contents.
void XResamplerFilter::getNextRow(DataBuffer& out)
{
    if (!_ready || _currentRow >= _srcHeight) {
        if (out.data())
            std::memset(out.data(), 0, static_cast<std::size_t>(out.size()));
        return;
    }
    input(0)->getNextRow(_rowBuffer);
    resampleRow(_rowBuffer.data(), out.data());
    ++_currentRow;
}

// The input's answer counts only where _keepsFills says that rows of the fill come out of this
// pass as the same fill.
bool XResamplerFilter::restIs(RowFill fill) const
{
    return rowsRemaining() == 0 || (_keepsFills && input(0)->restIs(fill));
}

// The skipped row is counted as delivered, which keeps rowsRemaining and the end test in step with
// the input.
void XResamplerFilter::skipRow(DataBuffer& row)
{
    if (_currentRow < _srcHeight) {
        XResampler::skipRow(row);
        ++_currentRow;
    }
}

GrayXResampler::GrayXResampler(RowProviderInterface* in, std::int32_t width, std::int32_t kind)
{
    const RgbGrayModel gray;
    build(in, width, kind, 0.0001, &gray, nullptr);
    // Zeros sum to 0.5 and give 0; bytes of 255 under weights that add up to 1 sum to 255.5 and
    // give 255.
    _keepsFills = true;
}

// Follows the same rule as Combine::gray, but reads through the list directly instead of gathering
// samples first. A change to the rounding has to be made in both to keep them equal.
void GrayXResampler::resampleRow(const unsigned char* in, unsigned char* out)
{
    for (std::int32_t i = 0; i < _targetWidth; ++i) {
        const Contribution* e = _lists[i].entries;
        const std::int32_t n = _lists[i].count;
        double acc = static_cast<double>(in[e[0].pixel]) * e[0].weight + 0.5;
        for (std::int32_t k = 1; k < n; ++k)
            acc = static_cast<double>(in[e[k].pixel]) * e[k].weight + acc;
        out[i] = clampByte(acc);
    }
}

BitonalXResampler::BitonalXResampler(RowProviderInterface* in, std::int32_t width, std::int32_t kind)
{
    const BitonalModel bitonal;
    // Has to come before build, which takes the input over and deletes it if it cannot be
    // attached.
    const RgbGrayModel gray = greyOfBits(in);
    build(in, width, kind, 0.0001, &bitonal, &gray);
    _keepsFills = true; // a set bit counts as 255
    Size size;
    input(0)->size(size);
    _srcWidth = size.width;
    // The lists may be null when build gave up, so they must not be touched.
    if (!_ready)
        return;
    // With 255 already in the weights, a set bit only needs an addition: weight 0.25 becomes
    // 63.75, and one such bit alone gives 63.75 + 0.5, so 64.
    for (std::int32_t i = 0; i < width; ++i)
        for (std::int32_t k = 0; k < _lists[i].count; ++k)
            _lists[i].entries[k].weight = static_cast<float>(_lists[i].entries[k].weight * 255.0);
}

void BitonalXResampler::convertPixel(ImagePixel& pixel) { convertBitsPixel(*this, pixel); }

void BitonalXResampler::resampleRow(const unsigned char* in, unsigned char* out)
{
    SetBitScanner scanner;
    scanner.start(in, _srcWidth);
    for (std::int32_t i = 0; i < _targetWidth; ++i) {
        const Contribution* e = _lists[i].entries;
        const std::int32_t n = _lists[i].count;
        // The lowest and highest pixel are searched for, so the entries of a list may come in any
        // order. The scanner answers with the row width when no bit is left, which is above any
        // pixel of the row.
        std::int32_t lo = e[0].pixel, hi = e[0].pixel;
        for (std::int32_t k = 1; k < n; ++k) {
            lo = e[k].pixel < lo ? e[k].pixel : lo;
            hi = e[k].pixel > hi ? e[k].pixel : hi;
        }
        // A list inside a run of 0 bits sums to 0.
        if (scanner.nextSet(lo) > hi) {
            out[i] = 0;
            continue;
        }
        double acc = 0.5;
        for (std::int32_t k = 0; k < n; ++k)
            if (bitSetAt(in, e[k].pixel))
                acc += e[k].weight;
        out[i] = clampByte(acc);
    }
}

Data16XResampler::Data16XResampler(RowProviderInterface* in, std::int32_t width, std::int32_t kind)
{
    build(in, width, kind, 0.000001, nullptr, nullptr);
    const std::int32_t bits = dataModel().bitsUsedPerPixel();
    // 12 bits used give 4095. Counts of 16 and more, or of 0 and less, use the full 65535, which
    // also keeps the shift within its valid range.
    _maxValue = static_cast<std::uint16_t>(bits >= 16 || bits <= 0 ? 0xFFFF : (1u << bits) - 1);
}

void Data16XResampler::resampleRow(const unsigned char* in, unsigned char* out)
{
    const auto* src = reinterpret_cast<const std::uint16_t*>(in);
    auto* dst = reinterpret_cast<std::uint16_t*>(out);
    for (std::int32_t i = 0; i < _targetWidth; ++i) {
        const Contribution* e = _lists[i].entries;
        const std::int32_t n = _lists[i].count;
        double acc = static_cast<double>(src[e[0].pixel]) * e[0].weight + 0.5;
        for (std::int32_t k = 1; k < n; ++k)
            acc = static_cast<double>(src[e[k].pixel]) * e[k].weight + acc;
        // Clamping to _maxValue and not to 65535 keeps an overshoot within the bits in use: with
        // 12 bits a sum of 4200 is stored as 4095.
        if (!(acc > _minValue))
            dst[i] = _minValue;
        else if (acc >= _maxValue)
            dst[i] = _maxValue;
        else
            dst[i] = static_cast<std::uint16_t>(acc);
    }
}

Float32XResampler::Float32XResampler(RowProviderInterface* in, std::int32_t width, std::int32_t kind,
                                     const float* noData)
{
    // The value is copied, so the caller's pointer need not outlive the constructor.
    if (noData) {
        _noDataValue = *noData;
        _hasNoData = true;
    }
    build(in, width, kind, 1e-10, nullptr, nullptr);
}

void Float32XResampler::resampleRow(const unsigned char* in, unsigned char* out)
{
    const auto* src = reinterpret_cast<const float*>(in);
    auto* dst = reinterpret_cast<float*>(out);
    // Declared outside the loop so that their memory is reused from one output pixel to the next.
    std::vector<float> samples, weights;
    for (std::int32_t i = 0; i < _targetWidth; ++i) {
        const Contribution* e = _lists[i].entries;
        const std::int32_t n = _lists[i].count;
        samples.resize(static_cast<std::size_t>(n));
        weights.resize(static_cast<std::size_t>(n));
        for (std::int32_t k = 0; k < n; ++k) {
            samples[static_cast<std::size_t>(k)] = src[e[k].pixel];
            weights[static_cast<std::size_t>(k)] = e[k].weight;
        }
        dst[i] = Combine::float32(samples.data(), weights.data(), n, _hasNoData, _noDataValue);
    }
}

RgbXResampler::RgbXResampler(RowProviderInterface* in, std::int32_t width, std::int32_t kind, bool keepAlpha)
{
    const RgbModel rgb(32);
    build(in, width, kind, 0.0001, &rgb, nullptr);
    // Asks input(0) because build has taken the pointer passed in over by now.
    _keepAlpha = keepAlpha && input(0)->dataModel().bitsUsedPerPixel() == 32;
    _keepsFills = !_keepAlpha;
}

void RgbXResampler::resampleRow(const unsigned char* in, unsigned char* out)
{
    // Transparency has to be judged for a pixel as a whole, so this path gathers the pixels for
    // Combine::rgba. The path below averages the four bytes independently, the fourth like the
    // others.
    if (_keepAlpha) {
        std::vector<const unsigned char*> pixels;
        std::vector<float> weights;
        for (std::int32_t i = 0; i < _targetWidth; ++i) {
            const Contribution* e = _lists[i].entries;
            const std::int32_t n = _lists[i].count;
            pixels.resize(static_cast<std::size_t>(n));
            weights.resize(static_cast<std::size_t>(n));
            for (std::int32_t k = 0; k < n; ++k) {
                pixels[static_cast<std::size_t>(k)] = in + 4 * static_cast<std::size_t>(e[k].pixel);
                weights[static_cast<std::size_t>(k)] = e[k].weight;
            }
            Combine::rgba(pixels.data(), weights.data(), n, true, out + 4 * static_cast<std::size_t>(i));
        }
        return;
    }
    for (std::int32_t i = 0; i < _targetWidth; ++i) {
        const Contribution* e = _lists[i].entries;
        const std::int32_t n = _lists[i].count;
        const unsigned char* p = in + 4 * static_cast<std::size_t>(e[0].pixel);
        const double w0 = e[0].weight;
        // One running sum per byte of the pixel, each starting with the 0.5 that turns the final
        // cut into rounding.
        double a0 = p[0] * w0 + 0.5, a1 = p[1] * w0 + 0.5, a2 = p[2] * w0 + 0.5, a3 = p[3] * w0 + 0.5;
        for (std::int32_t k = 1; k < n; ++k) {
            p = in + 4 * static_cast<std::size_t>(e[k].pixel);
            const double w = e[k].weight;
            a0 = p[0] * w + a0;
            a1 = p[1] * w + a1;
            a2 = p[2] * w + a2;
            a3 = p[3] * w + a3;
        }
        unsigned char* o = out + 4 * static_cast<std::size_t>(i);
        o[0] = clampByte(a0);
        o[1] = clampByte(a1);
        o[2] = clampByte(a2);
        o[3] = clampByte(a3);
    }
}

YResamplerFilter::~YResamplerFilter()
{
    // The ring is null if build returned early. Slots that were never filled are null too, and
    // deleting null does nothing.
    if (_ring)
        for (std::int32_t k = 0; k < _ringSize; ++k)
            delete _ring[k];
    delete[] _ring;
    delete[] _rowPointers;
    delete[] _entries;
    delete _kernel;
}

// Unlike the X pass, no lists are stored for the whole output: _entries has room for one output
// row and is refilled for each. The ring of source rows is allocated and filled here, so the input
// must be able to deliver rows during construction.
void YResamplerFilter::build(RowProviderInterface* in, std::int32_t height, std::int32_t kind, double threshold,
                             const DataModel* required, bool testBeforeRounding, const DataModel* outputModel)
{
    _targetHeight = height;
    _testBeforeRounding = testBeforeRounding;
    const bool attached = required ? addInput(in, *required) : addInput(in);
    if (!attached)
        delete in; // the resampler owns its input from the call on
    RowProviderInterface* source = input(0);
    Size size;
    source->size(size);
    _srcWidth = size.width;
    _srcHeight = size.height;
    if (outputModel)
        init(Size{_srcWidth, height}, *outputModel);
    else
        init(Size{_srcWidth, height});
    _kernel = createResampler(kind, threshold);
    if (!_kernel || height < 1 || _srcHeight < 1 || !attached || !source->isValid())
        return;
    _scale = static_cast<double>(height) / _srcHeight;
    const double support = _kernel->support();
    // The support is capped at the source height, so a very short source does not ask for a
    // needlessly large window.
    const double fw = support < _srcHeight ? support : static_cast<double>(_srcHeight);
    const double halfWidth = _scale < 1.0 ? fw / _scale : fw;
    // Scaling 100 rows to 25 with support 2 gives a half width of 8 and a window of 17 rows; at
    // scale 1 or above the same support gives 5.
    const double window = std::trunc(2.0 * halfWidth + 1.0);
    if (!(window < 2147483647.0))
        return;
    _count = static_cast<std::int32_t>(window);
    // More slots than the source has rows would only hold copies.
    _ringSize = _count < _srcHeight ? _count : _srcHeight;
    _entries = newArray<Contribution>(_count);
    _rowPointers = newArray<const unsigned char*>(_count);
    _ring = newArray<DataBuffer*>(_ringSize);
    if (!_entries || !_rowPointers || !_ring)
        return;
    const int rowBytes = source->rowBytes();
    for (std::int32_t k = 0; k < _ringSize; ++k) {
        _ring[k] = new (std::nothrow) DataBuffer(rowBytes);
        // A buffer that could not get its memory shows by its size, so it is checked as well as
        // the pointer.
        if (!_ring[k] || _ring[k]->size() != rowBytes) {
            // The slots not reached yet hold indeterminate pointers, and the destructor deletes
            // every slot, so they are set to null before leaving.
            for (std::int32_t j = k + 1; j < _ringSize; ++j)
                _ring[j] = nullptr;
            return;
        }
    }
    // Fills the ring with the first rows in order, oldest in slot 0. getNextRow relies on this
    // order and on _lastReadRow naming the row in the last slot.
    for (std::int32_t k = 0; k < _ringSize; ++k) {
        source->getNextRow(*_ring[k]);
        ++_lastReadRow;
    }
    _ready = true;
}

int YResamplerFilter::rowsRemaining() const
{
    return _ready ? _targetHeight - _nextOutRow : 0;
}

bool YResamplerFilter::restIs(RowFill fill) const
{
    if (rowsRemaining() == 0)
        return true;
    if (!_keepsFills || !input(0)->restIs(fill))
        return false;
    // Rows read from here on are the fill; the ring's may not be.
    if (_fillFrom < 0 || _fill != fill) {
        // Kept from the first time the input gives this answer. Set anew on each call, it would
        // move on with the reading, and fill rows already in the ring would no longer count. If
        // rows up to 9 were read by then, an output row using 8 to 12 is not yet fill, but one
        // using 10 to 14 is.
        _fillFrom = _lastReadRow + 1;
        _fill = fill;
    }
    // The next row's taps (its own getNextRow takes them again); later rows'
    // lie no higher.
    const std::int32_t n = tapsOf(_nextOutRow);
    for (std::int32_t k = 0; k < n; ++k)
        if (_entries[k].pixel < _fillFrom)
            return false;
    return true;
}

// Writes the source rows and weights for one output row into _entries and returns their number.
// The method is const, yet it overwrites the shared array, so entries from an earlier call are
// lost.
std::int32_t YResamplerFilter::tapsOf(std::int32_t row) const
{
    if (!_fromTheBottom)
        return _kernel->taps(row, _scale, _srcHeight, _testBeforeRounding, _entries, _count);
    // Counted from the bottom, the rows still come in order: later rows
    // take rows lower down.
    const std::int32_t n = _kernel->taps(_targetHeight - 1 - row, _scale, _srcHeight, _testBeforeRounding, _entries, _count);
    for (std::int32_t k = 0; k < n; ++k)
        _entries[k].pixel = _srcHeight - 1 - _entries[k].pixel;
    return n;
}

void YResamplerFilter::_computeEntries()
{
    _entryCount = tapsOf(_nextOutRow);
}

// Finds the range of source rows this output row needs, moves the ring forward until it holds the
// last of them, then points each entry at its buffer for combineRows. The ring cannot go back, so
// the ranges must not move up from one output row to the next.
void YResamplerFilter::getNextRow(DataBuffer& out)
{
    if (!_ready || _nextOutRow >= _targetHeight) {
        if (out.data())
            std::memset(out.data(), 0, static_cast<std::size_t>(out.size()));
        return;
    }
    _computeEntries();
    std::int32_t minRow = _entries[0].pixel, maxRow = _entries[0].pixel;
    for (std::int32_t k = 1; k < _entryCount; ++k) {
        minRow = _entries[k].pixel < minRow ? _entries[k].pixel : minRow;
        maxRow = _entries[k].pixel > maxRow ? _entries[k].pixel : maxRow;
    }
    RowProviderInterface* source = input(0);
    // The window starts beyond everything read so far, so an X pass can drop the rows between
    // without computing them. With row 4 read last and rows 10 to 12 needed, 5 to 9 are skipped
    // and the loop below reads 10, 11 and 12. Slots that stand for skipped rows keep older pixels,
    // which no later window asks for.
    if (minRow > _lastReadRow) {
        if (auto* skipper = dynamic_cast<XResampler*>(source)) {
            while (_lastReadRow < minRow - 1) {
                skipper->skipRow(*_ring[0]);
                ++_lastReadRow;
            }
        }
    }
    while (_lastReadRow < maxRow) {
        // The oldest buffer is moved to the end and overwritten with the new row; only pointers
        // move, not pixels.
        DataBuffer* oldest = _ring[0];
        std::memmove(_ring, _ring + 1, sizeof(DataBuffer*) * static_cast<std::size_t>(_ringSize - 1));
        _ring[_ringSize - 1] = oldest;
        source->getNextRow(*oldest);
        ++_lastReadRow;
    }
    // The source row in slot 0. With row 12 read last and 5 slots it is 8, so row 10 is found in
    // slot 2.
    const std::int32_t base = _lastReadRow - _ringSize + 1;
    for (std::int32_t k = 0; k < _entryCount; ++k) {
        std::int32_t slot = _entries[k].pixel - base;
        // Keeps the index inside the ring even for an entry outside the rows it holds.
        slot = slot < 0 ? 0 : slot >= _ringSize ? _ringSize - 1 : slot;
        _rowPointers[k] = _ring[slot]->data();
    }
    combineRows(out.data());
    ++_nextOutRow;
}

namespace {

// Row-wise sums over `n` bytes: the gray rule for every byte of the rows.
void sumRows(const unsigned char* const* rows, const Contribution* entries, std::int32_t count, double* sums,
             std::int32_t n, unsigned char* out)
{
    // Works through one source row at a time and keeps a running sum per byte, so memory is read
    // in sequence. Each byte still sees the same additions in the same order as in Combine::gray.
    // The caller provides room for n sums.
    const double w0 = entries[0].weight;
    const unsigned char* r0 = rows[0];
    for (std::int32_t x = 0; x < n; ++x)
        sums[x] = r0[x] * w0 + 0.5;
    for (std::int32_t k = 1; k < count; ++k) {
        const double w = entries[k].weight;
        const unsigned char* r = rows[k];
        for (std::int32_t x = 0; x < n; ++x)
            sums[x] = r[x] * w + sums[x];
    }
    for (std::int32_t x = 0; x < n; ++x)
        out[x] = clampByte(sums[x]);
}

} // namespace

GrayYResampler::GrayYResampler(RowProviderInterface* in, std::int32_t height, std::int32_t kind)
{
    const RgbGrayModel gray;
    build(in, height, kind, 0.0001, &gray, false);
    _keepsFills = true;
    if (_ready) {
        _sums = newArray<double>(_srcWidth);
        // build has already declared the pass ready; without the sums combineRows could not run,
        // so that is taken back.
        _ready = _sums != nullptr;
    }
}

GrayYResampler::~GrayYResampler()
{
    delete[] _sums;
}

void GrayYResampler::combineRows(unsigned char* out)
{
    sumRows(_rowPointers, _entries, _entryCount, _sums, _srcWidth, out);
}

BitonalYResampler::BitonalYResampler(RowProviderInterface* in, std::int32_t height, std::int32_t kind)
{
    const BitonalModel bitonal;
    // Read from the input while it is still certain to exist, as build may delete it.
    const RgbGrayModel gray = greyOfBits(in);
    build(in, height, kind, 0.0001, &bitonal, false, &gray);
    _keepsFills = true; // a set bit counts as 255
    if (_ready) {
        _sums = newArray<double>(_srcWidth);
        _ready = _sums != nullptr;
    }
}

BitonalYResampler::~BitonalYResampler()
{
    delete[] _sums;
}

void BitonalYResampler::convertPixel(ImagePixel& pixel) { convertBitsPixel(*this, pixel); }

void BitonalYResampler::combineRows(unsigned char* out)
{
    // Every column starts at the rounding half, and only set bits add to it, so a column of clear
    // bits ends at 0.
    for (std::int32_t x = 0; x < _srcWidth; ++x)
        _sums[x] = 0.5;
    for (std::int32_t k = 0; k < _entryCount; ++k) {
        // Weighted as the horizontal pass weights a set bit.
        const float w = static_cast<float>(_entries[k].weight * 255.0);
        const unsigned char* row = _rowPointers[k];
        for (std::int32_t x = 0; x < _srcWidth; ++x)
            if (bitSetAt(row, x))
                _sums[x] += w;
    }
    for (std::int32_t x = 0; x < _srcWidth; ++x)
        out[x] = clampByte(_sums[x]);
}

Data16YResampler::Data16YResampler(RowProviderInterface* in, std::int32_t height, std::int32_t kind)
{
    build(in, height, kind, 0.000001, nullptr, false);
    const std::int32_t bits = dataModel().bitsUsedPerPixel();
    _maxValue = static_cast<std::uint16_t>(bits >= 16 || bits <= 0 ? 0xFFFF : (1u << bits) - 1);
}

void Data16YResampler::combineRows(unsigned char* out)
{
    auto* dst = reinterpret_cast<std::uint16_t*>(out);
    for (std::int32_t x = 0; x < _srcWidth; ++x) {
        double acc = 0.5;
        for (std::int32_t k = 0; k < _entryCount; ++k) {
            const std::uint16_t s = reinterpret_cast<const std::uint16_t*>(_rowPointers[k])[x];
            // The first entry replaces acc instead of adding to it, so the 0.5 is counted once.
            acc = k == 0 ? static_cast<double>(s) * _entries[0].weight + 0.5
                         : static_cast<double>(s) * _entries[k].weight + acc;
        }
        if (!(acc > _minValue))
            dst[x] = _minValue;
        else if (acc >= _maxValue)
            dst[x] = _maxValue;
        else
            dst[x] = static_cast<std::uint16_t>(acc);
    }
}

Float32YResampler::Float32YResampler(RowProviderInterface* in, std::int32_t height, std::int32_t kind,
                                     const float* noData)
{
    if (noData) {
        _noDataValue = *noData;
        _hasNoData = true;
    }
    build(in, height, kind, 1e-10, nullptr, false);
}

void Float32YResampler::combineRows(unsigned char* out)
{
    auto* dst = reinterpret_cast<float*>(out);
    // The weights are the same for all columns and are filled once, while the samples are gathered
    // again for each column.
    std::vector<float> samples(static_cast<std::size_t>(_entryCount)), weights(samples.size());
    for (std::int32_t k = 0; k < _entryCount; ++k)
        weights[static_cast<std::size_t>(k)] = _entries[k].weight;
    for (std::int32_t x = 0; x < _srcWidth; ++x) {
        for (std::int32_t k = 0; k < _entryCount; ++k)
            samples[static_cast<std::size_t>(k)] = reinterpret_cast<const float*>(_rowPointers[k])[x];
        dst[x] = Combine::float32(samples.data(), weights.data(), _entryCount, _hasNoData, _noDataValue);
    }
}

RgbYResampler::RgbYResampler(RowProviderInterface* in, std::int32_t height, std::int32_t kind, bool keepAlpha)
{
    const RgbModel rgb(32);
    // The one Y pass here that sets testBeforeRounding, which tapsOf hands on to the kernel for
    // each row.
    build(in, height, kind, 0.0001, &rgb, true);
    _keepAlpha = keepAlpha && input(0)->dataModel().bitsUsedPerPixel() == 32;
    _keepsFills = !_keepAlpha;
    // Only the averaging path uses the sums, so a pass that keeps alpha does without them and
    // cannot fail here.
    if (_ready && !_keepAlpha) {
        // The long long factor makes the product 64 bits wide before newArray checks it against
        // the limit.
        _sums = newArray<double>(4LL * _srcWidth);
        _ready = _sums != nullptr;
    }
}

RgbYResampler::~RgbYResampler()
{
    delete[] _sums;
}

void RgbYResampler::combineRows(unsigned char* out)
{
    if (!_keepAlpha) {
        // Four bytes per pixel are summed independently, so the row is handled as 4 * _srcWidth
        // grey values.
        sumRows(_rowPointers, _entries, _entryCount, _sums, 4 * _srcWidth, out);
        return;
    }
    std::vector<const unsigned char*> pixels(static_cast<std::size_t>(_entryCount));
    std::vector<float> weights(pixels.size());
    for (std::int32_t k = 0; k < _entryCount; ++k)
        weights[static_cast<std::size_t>(k)] = _entries[k].weight;
    for (std::int32_t x = 0; x < _srcWidth; ++x) {
        // The pointers lead straight into the ring's buffers and are good only until the next
        // output row moves the ring.
        for (std::int32_t k = 0; k < _entryCount; ++k)
            pixels[static_cast<std::size_t>(k)] = _rowPointers[k] + 4 * static_cast<std::size_t>(x);
        Combine::rgba(pixels.data(), weights.data(), _entryCount, true, out + 4 * static_cast<std::size_t>(x));
    }
}

} // namespace Tegula
