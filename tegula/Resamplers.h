#pragma once

#include "tegula/DataBuffer.h"
#include "tegula/ResamplingKernels.h"
#include "tegula/RowProvider.h"

#include <cstdint>

namespace Tegula {

// What a vertical resampler sees of a horizontal one below it: rows it does
// not need are consumed without being resampled.
class XResampler {
public:
    virtual ~XResampler() = default;
    virtual void skipRow(DataBuffer& row);
    virtual bool setInput(RowProviderInterface* source);

protected:
    bool _inputIsComposer = false;
    RowProviderInterface* _rowSource = nullptr;
};

// Changes the width with a filter kernel; one input row per output row.
// A kernel kind outside 1 to 6 (or memory that ran out) builds no tables:
// the resampler is invalid and delivers no rows.
class XResamplerFilter : public ImageFilter, public XResampler {
public:
    ~XResamplerFilter() override;
    void getNextRow(DataBuffer& out) override;
    int rowsRemaining() const override;
    bool isValid() const override { return _ready && ImageFilter::isValid(); }
    void skipRow(DataBuffer& row) override;
    // A row of one fill gives that fill: weights that add up to one over
    // byte samples.
    bool restIs(RowFill fill) const override;

    const ContributionList* contributions() const noexcept { return _lists; }
    // Counts the columns from the right: output column i takes the taps
    // column width - 1 - i takes from the left, in their order, each from
    // the column as far from the right. The rows of a page stored mirrored
    // come out mirrored alike.
    void countFromTheFarEnd();

protected:
    XResamplerFilter() noexcept = default;
    // Attaches the input (converted to `required` when given), inits the
    // filter and builds the tables with the kernel of `kind`.
    void build(RowProviderInterface* input, std::int32_t width, std::int32_t kind, double threshold,
               const DataModel* required, const DataModel* outputModel);
    virtual void resampleRow(const unsigned char* in, unsigned char* out) = 0;

    DataBuffer _rowBuffer;
    std::int32_t _srcHeight = 0;
    std::int32_t _currentRow = 0;
    std::int32_t _targetWidth = 0;
    Contribution* _pool = nullptr;
    ContributionList* _lists = nullptr;
    bool _ready = false;
    bool _keepsFills = false; // set by the kinds whose sums do
};

class GrayXResampler : public XResamplerFilter {
public:
    GrayXResampler(RowProviderInterface* input, std::int32_t width, std::int32_t kind);

protected:
    void resampleRow(const unsigned char* in, unsigned char* out) override;
};

// One-bit rows in, 8-bit grey out: a set bit counts 255 times its weight.
class BitonalXResampler : public XResamplerFilter {
public:
    BitonalXResampler(RowProviderInterface* input, std::int32_t width, std::int32_t kind);
    void convertPixel(ImagePixel& pixel) override;

protected:
    void resampleRow(const unsigned char* in, unsigned char* out) override;

private:
    std::int32_t _srcWidth = 0;
};

class Data16XResampler : public XResamplerFilter {
public:
    Data16XResampler(RowProviderInterface* input, std::int32_t width, std::int32_t kind);

protected:
    void resampleRow(const unsigned char* in, unsigned char* out) override;

private:
    std::uint16_t _minValue = 0;
    std::uint16_t _maxValue = 0;
};

// Samples equal to the no-data value are left out of the sums.
class Float32XResampler : public XResamplerFilter {
public:
    Float32XResampler(RowProviderInterface* input, std::int32_t width, std::int32_t kind, const float* noData);

protected:
    void resampleRow(const unsigned char* in, unsigned char* out) override;

private:
    double _noDataValue = 0.0;
    bool _hasNoData = false;
};

class RgbXResampler : public XResamplerFilter {
public:
    RgbXResampler(RowProviderInterface* input, std::int32_t width, std::int32_t kind, bool keepAlpha);
    bool keepsAlpha() const noexcept { return _keepAlpha; }

protected:
    void resampleRow(const unsigned char* in, unsigned char* out) override;

private:
    bool _keepAlpha = false;
};

// Changes the height with a filter kernel, streaming the input through a
// ring of as many rows as one output row can span.
class YResamplerFilter : public ImageFilter {
public:
    ~YResamplerFilter() override;
    void getNextRow(DataBuffer& out) override;
    int rowsRemaining() const override;
    bool isValid() const override { return _ready && ImageFilter::isValid(); }
    std::int32_t ringSize() const noexcept { return _ringSize; }
    // Counts the rows from the bottom, as the horizontal resamplers' count
    // from the right.
    void countFromTheFarEnd() noexcept { _fromTheBottom = true; }
    // As the horizontal resamplers', once no row still to come takes a row
    // read before the input said so.
    bool restIs(RowFill fill) const override;

protected:
    YResamplerFilter() noexcept = default;
    void build(RowProviderInterface* input, std::int32_t height, std::int32_t kind, double threshold,
               const DataModel* required, bool testBeforeRounding, const DataModel* outputModel = nullptr);
    // Combines the current entries' rows, column by column.
    virtual void combineRows(unsigned char* out) = 0;
    // The taps of output row `row` into the entries; their count.
    std::int32_t tapsOf(std::int32_t row) const;

    std::int32_t _targetHeight = 0;
    std::int32_t _nextOutRow = 0;
    std::int32_t _srcHeight = 0;
    std::int32_t _lastReadRow = -1;
    std::int32_t _srcWidth = 0;
    std::int32_t _ringSize = 0;
    DataBuffer** _ring = nullptr;
    const unsigned char** _rowPointers = nullptr;
    double _scale = 1.0;
    Resampler* _kernel = nullptr;
    Contribution* _entries = nullptr;
    std::int32_t _count = 0; // capacity of the entries: the widest window
    std::int32_t _entryCount = 0;
    bool _ready = false;
    bool _keepsFills = false;
    bool _fromTheBottom = false;

private:
    void _computeEntries();
    bool _testBeforeRounding = false;
    // The first row read after the input said its rest is `_fill`.
    mutable std::int32_t _fillFrom = -1;
    mutable RowFill _fill = RowFill::Zeros;
};

class GrayYResampler : public YResamplerFilter {
public:
    GrayYResampler(RowProviderInterface* input, std::int32_t height, std::int32_t kind);
    ~GrayYResampler() override;

protected:
    void combineRows(unsigned char* out) override;

private:
    double* _sums = nullptr;
};

// One-bit rows in, 8-bit grey out, down the columns: the sums and their
// order are the horizontal one-bit pass's, so rows stored turned reduce as
// their upright picture does.
class BitonalYResampler : public YResamplerFilter {
public:
    BitonalYResampler(RowProviderInterface* input, std::int32_t height, std::int32_t kind);
    ~BitonalYResampler() override;
    void convertPixel(ImagePixel& pixel) override;

protected:
    void combineRows(unsigned char* out) override;

private:
    double* _sums = nullptr;
};

class Data16YResampler : public YResamplerFilter {
public:
    Data16YResampler(RowProviderInterface* input, std::int32_t height, std::int32_t kind);

protected:
    void combineRows(unsigned char* out) override;

private:
    std::uint16_t _minValue = 0;
    std::uint16_t _maxValue = 0;
};

class Float32YResampler : public YResamplerFilter {
public:
    Float32YResampler(RowProviderInterface* input, std::int32_t height, std::int32_t kind, const float* noData);

protected:
    void combineRows(unsigned char* out) override;

private:
    double _noDataValue = 0.0;
    bool _hasNoData = false;
};

class RgbYResampler : public YResamplerFilter {
public:
    RgbYResampler(RowProviderInterface* input, std::int32_t height, std::int32_t kind, bool keepAlpha);
    ~RgbYResampler() override;
    bool keepsAlpha() const noexcept { return _keepAlpha; }

protected:
    void combineRows(unsigned char* out) override;

private:
    double* _sums = nullptr;
    bool _keepAlpha = false;
};

// The combination rules, one output sample from n (sample, weight) pairs.
namespace Combine {
unsigned char gray(const float* samples, const float* weights, int n);
std::uint16_t data16(const float* samples, const float* weights, int n, std::uint16_t lo, std::uint16_t hi);
float float32(const float* samples, const float* weights, int n, bool hasNoData, double noData);
// Four bytes per pixel; `pixels` points at each contribution's pixel.
void rgba(const unsigned char* const* pixels, const float* weights, int n, bool keepAlpha, unsigned char* out);
} // namespace Combine

} // namespace Tegula
