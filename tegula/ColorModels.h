#pragma once

#include "tegula/DataModel.h"

#include <cstdint>

namespace Tegula {

class RowProviderInterface;

// Which colour models rows convert to and from, and the filters that do it.
class ColorModelInterface {
public:
    virtual ~ColorModelInterface() = default;
    virtual bool canConvertTo(const ColorModelInterface& other) const = 0;
    virtual RowProviderInterface* convertTo(const ColorModelInterface& other, RowProviderInterface* source) const = 0;
    virtual bool canConvertFrom(const ColorModelInterface& other) const = 0;
    virtual RowProviderInterface* convertFrom(const ColorModelInterface& other, RowProviderInterface* source) const = 0;
};

// Rows of the source's model made to arrive as `target`: the source itself
// when the models are equal, else the source's convertTo, else the target's
// convertFrom; null when no conversion exists (the caller keeps the source).
RowProviderInterface* convertRows(RowProviderInterface* source, const DataModel& target);

// 32-bit pixels, bytes R, G, B, A; 24 or 32 bits used.
class RgbModel : public DataModel, public ColorModelInterface {
public:
    RgbModel() noexcept : RgbModel(32) {}
    explicit RgbModel(int bitsUsed) noexcept : DataModel(1, 1, 3, bitsUsed == 24 ? 24 : 32) {}
    std::int32_t pixelType() const override { return 8; }
    DataModel* clone() const override;
    bool canConvertTo(const ColorModelInterface& other) const override;
    RowProviderInterface* convertTo(const ColorModelInterface& other, RowProviderInterface* source) const override;
    bool canConvertFrom(const ColorModelInterface& other) const override;
    RowProviderInterface* convertFrom(const ColorModelInterface& other, RowProviderInterface* source) const override;

protected:
    RgbModel(int kind, int dataType, int bitsUsed) noexcept : DataModel(kind, 1, dataType, bitsUsed) {}
};

// The kind of a colour model seen through its conversion side; 0 for none.
int colourKindOf(const ColorModelInterface& model);

// 8-bit indices into up to 256 entries in the RGB pixel layout.
class RgbPaletteModel : public RgbModel {
public:
    explicit RgbPaletteModel(int count) noexcept;
    RgbPaletteModel(int count, const std::uint32_t* entries) noexcept;
    RgbPaletteModel(int bitsUsed, int count, const std::uint32_t* entries) noexcept;

    std::int32_t pixelType() const override { return 7; }
    DataModel* clone() const override;
    bool operator==(const DataModel& other) const override;
    bool operator!=(const DataModel& other) const override { return !(*this == other); }
    virtual int entryCount() const { return _count; }
    virtual void setEntries(int start, int count, const std::uint32_t* source);
    virtual void getEntries(int start, int count, std::uint32_t* target) const;
    unsigned entryAlpha(int index) const { return _entries[index & 0xFF] >> 24; }

private:
    std::uint32_t _entries[256];
    int _count;
};

// 8-bit grey levels with an alpha per level.
class RgbGrayModel : public RgbModel {
public:
    RgbGrayModel() noexcept : RgbGrayModel(3, 1) {}
    std::int32_t pixelType() const override { return 6; }
    DataModel* clone() const override;
    unsigned char levelAlpha(unsigned char level) const { return _alpha[level]; }
    void setLevelAlpha(unsigned char level, unsigned char alpha) { _alpha[level] = alpha; }

protected:
    RgbGrayModel(int kind, int dataType) noexcept;

private:
    unsigned char _alpha[256];
};

// One bit per pixel: 0 black, 1 white.
class BitonalModel : public RgbGrayModel {
public:
    BitonalModel() noexcept : RgbGrayModel(4, 0) {}
    std::int32_t pixelType() const override { return 5; }
    DataModel* clone() const override;
};

} // namespace Tegula
