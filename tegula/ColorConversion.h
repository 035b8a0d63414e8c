#pragma once

#include "tegula/ColorModels.h"
#include "tegula/DataBuffer.h"
#include "tegula/RowProvider.h"

#include <cstdint>

namespace Tegula {

// Grey value of R, G, B as rows and palettes take it:
// trunc(G * 0.587 + R * 0.299 + B * 0.114 + 0.5) in double precision.
inline unsigned char greyOf(unsigned char r, unsigned char g, unsigned char b) noexcept
{
    // Fixed point with 32 fraction bits is within 2^-22 of the exact sum; only
    // a sum that close to a whole number is left to the double formula, whose
    // rounding then decides.
    constexpr std::uint64_t kG = 2521145803ull; // 0.587 * 2^32, rounded
    constexpr std::uint64_t kR = 1284195222ull; // 0.299 * 2^32
    constexpr std::uint64_t kB = 489626272ull;  // 0.114 * 2^32
    const std::uint64_t sum = g * kG + r * kR + b * kB + (std::uint64_t{1} << 31);
    const auto fraction = static_cast<std::uint32_t>(sum);
    if (fraction > (1u << 10) && fraction < ~(1u << 10)) [[likely]]
        return static_cast<unsigned char>(sum >> 32);
    return static_cast<unsigned char>(static_cast<int>(g * 0.587 + r * 0.299 + b * 0.114 + 0.5));
}

// The widest vector rows the filters pick where the processor has them: 512,
// 256 or 128 bits, or 0 for the plain loops. Every choice gives the same
// bytes; tests set it to compare them.
void setWidestVectorRows(int bits) noexcept;

// One row in, one row out, at the same size, from one colour model to another.
class ColorConversionFilter : public ImageFilter {
public:
    int rowsRemaining() const override { return _remaining; }
    void convertPixel(ImagePixel& pixel) override;
    virtual void mapPixel(ImagePixel& pixel) = 0;

protected:
    // Adds the source, converted to `required` first when that is given.
    ColorConversionFilter(RowProviderInterface* source, const DataModel* required);
    // Sets the output model; call once the tables are built.
    void start(const DataModel& output);
    RowProviderInterface* source() const { return input(0); }
    // The next input row, in the line buffer or in `row`.
    unsigned char* pullInto(DataBuffer& row);
    unsigned char* pull();

    int _width = 0;
    int _remaining = 0;
    DataBuffer _line;
};

class RgbToGray : public ColorConversionFilter {
public:
    explicit RgbToGray(RowProviderInterface* source);
    void getNextRow(DataBuffer& row) override;
    void mapPixel(ImagePixel& pixel) override;
};

class ConvertToRgb : public ColorConversionFilter {
public:
    ConvertToRgb(RowProviderInterface* source, int sourceKind);
    void getNextRow(DataBuffer& row) override;
    void mapPixel(ImagePixel& pixel) override;

private:
    std::uint32_t _table[256];
    int _sourceKind;
};

class ConvertPaletteTo : public ColorConversionFilter {
public:
    ConvertPaletteTo(RowProviderInterface* source, int targetKind);
    void getNextRow(DataBuffer& row) override;
    void mapPixel(ImagePixel& pixel) override;

private:
    std::uint32_t _table[256];
    unsigned char _grey[256] = {};
    int _targetKind;
};

class ConvertToPalette : public ColorConversionFilter {
public:
    ConvertToPalette(RowProviderInterface* source, int sourceKind);
    void getNextRow(DataBuffer& row) override;
    void mapPixel(ImagePixel& pixel) override;

private:
    int _sourceKind;
};

class ConvertGrayTo : public ColorConversionFilter {
public:
    ConvertGrayTo(RowProviderInterface* source, int targetKind);
    void getNextRow(DataBuffer& row) override;
    void mapPixel(ImagePixel& pixel) override;

private:
    std::uint32_t _table[256];
    int _targetKind;
};

class ConvertToGray : public ColorConversionFilter {
public:
    ConvertToGray(RowProviderInterface* source, int sourceKind);
    void getNextRow(DataBuffer& row) override;
    void mapPixel(ImagePixel& pixel) override;

private:
    unsigned char _grey[256] = {};
    int _sourceKind;
};

class GrayToBitonal : public ColorConversionFilter {
public:
    explicit GrayToBitonal(RowProviderInterface* source);
    void getNextRow(DataBuffer& row) override;
    void mapPixel(ImagePixel& pixel) override;
};

class ConvertBitonalTo : public ColorConversionFilter {
public:
    ConvertBitonalTo(RowProviderInterface* source, int targetKind);
    void getNextRow(DataBuffer& row) override;
    void mapPixel(ImagePixel& pixel) override;

private:
    std::uint32_t _black;
    std::uint32_t _white;
    int _targetKind;
};

} // namespace Tegula
