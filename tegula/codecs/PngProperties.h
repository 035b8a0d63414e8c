/*
 * Describes what a PNG can carry beside its pixels as property objects that work on a libpng
 * png/info pair. Settings for transparency, density, background and compression have a plain
 * applyTo() and are found by their exact type. The other chunk settings also derive from
 * PngCustomProperty and are reached through its virtual applyTo(). The writer stores IHDR first
 * and then applies the properties in the order its set yields them.
 */
#pragma once

#include "tegula/CodecProperties.h"

#include <png.h>

#include <cstdint>
#include <vector>

namespace Tegula {

// Names of the PNG properties: the generic ones by id (3, 6, 8 and 2) and
// the PNG ones by number 0 to 16. Both clear `out` first.
void genericPropertyName(int id, StringBuffer& out);
// Numbers 0 to 5 are gamma, scale, page offset, sRGB, histogram and grey significant bits, 6 to 15
// are the ten texts in keyword order, and 16 is interlacing. Text index 3 is therefore number 6 +
// 3 = 9. The writer passes over a number for which this returns false.
bool pngPropertyName(int number, StringBuffer& out);
// The keyword of text index 0 to 9 ("Title" ... "Comment"), or null.
const char* pngTextKeyword(int index);

class PngPropertySetIterator : public FormatCodecPropertySetIterator {
public:
    using FormatCodecPropertySetIterator::FormatCodecPropertySetIterator;
};

// Second base of the PNG-specific properties: their number and how they go
// into a file about to be written. libpng errors inside leave through the
// caller's setjmp.
class PngCustomProperty {
public:
    // No setter changes the number, and the writer judges by it: 4 is accepted only for palette
    // images and 5 only for grey ones.
    explicit PngCustomProperty(int number) noexcept : _number(number) {}
    virtual ~PngCustomProperty() = default;
    int pngNumber() const noexcept { return _number; }
    // A libpng error jumps straight out of an override, so none may hold a local with a destructor
    // across a libpng call: the destructor would be skipped.
    virtual void applyTo(png_structp png, png_infop info) const = 0;

private:
    std::int32_t _number;
};

class PngTransparency : public FormatCodecTransparency {
public:
    explicit PngTransparency(int colourType);
    PngTransparency(png_structp png, png_infop info);
    // Another codec's transparency (a GIF's transparent index, a Targa's
    // alpha) as PNG stores it.
    explicit PngTransparency(const FormatCodecTransparency& other);
    FormatCodecPropertyInterface* clone() const override;
    void applyTo(png_structp png, png_infop info) const;
};

class PngDensity : public FormatCodecDensity {
public:
    PngDensity();
    PngDensity(png_structp png, png_infop info);
    FormatCodecPropertyInterface* clone() const override;
    int unitChoices() const override { return 3; }
    void applyTo(png_structp png, png_infop info) const;
};

class PngBackground : public FormatCodecColorProperty {
public:
    PngBackground();
    PngBackground(png_structp png, png_infop info);
    FormatCodecPropertyInterface* clone() const override;
    void applyTo(png_structp png, png_infop info) const;
};

// A bare choice: a name and a description.
class PngVoidProperty : public FormatCodecPropertyInterface {
public:
    PngVoidProperty(int nameText, int descriptionText);
    FormatCodecPropertyInterface* clone() const override;
};

// The writer's header step has no branch for this type; it applies compression only through
// PngCompression.
class PngCompressionType : public FormatCodecPropertyInterface {
public:
    explicit PngCompressionType(int level);
    FormatCodecPropertyInterface* clone() const override;
    int level() const noexcept { return _level; }

private:
    std::int32_t _level;
};

class PngCompression : public FormatCodecExclusivePropertySetInterface {
public:
    explicit PngCompression(int level = 6);
    FormatCodecPropertyInterface* clone() const override;
    void applyTo(png_structp png, png_infop info) const;
};

class PngIntegerProperty : public FormatCodecIntProperty {
public:
    PngIntegerProperty(int nameText, int descriptionText, int minimum, int maximum, int value);
    FormatCodecPropertyInterface* clone() const override;
};

class PngDoubleProperty : public FormatCodecDoubleProperty {
public:
    PngDoubleProperty(int nameText, int descriptionText, double value);
    FormatCodecPropertyInterface* clone() const override;
};

// The pairs arrive in an initializer_list, whose array does not outlive the expression that makes
// the call, so whatever is needed later has to be copied out of it.
class PngEnumProperty : public FormatCodecExclusivePropertySetInterface {
public:
    // Choices as (name, description) text pairs.
    PngEnumProperty(int nameText, int descriptionText, std::initializer_list<std::pair<int, int>> choices);
    FormatCodecPropertyInterface* clone() const override;
};

// Neither base derives from the other. The writer holds a FormatCodecPropertyInterface pointer and
// reaches the PngCustomProperty half by a dynamic_cast across the object. The classes below follow
// the same pattern, and a new chunk class without the second base would need its own branch in the
// header step.
class PngGamma : public FormatCodecDoubleProperty, public PngCustomProperty {
public:
    PngGamma();
    PngGamma(png_structp png, png_infop info);
    FormatCodecPropertyInterface* clone() const override;
    void applyTo(png_structp png, png_infop info) const override;
};

class PngScale : public FormatCodecInclusivePropertySetInterface, public PngCustomProperty {
public:
    PngScale();
    PngScale(png_structp png, png_infop info);
    FormatCodecPropertyInterface* clone() const override;
    void applyTo(png_structp png, png_infop info) const override;

private:
    void _build(double width, double height, int unit);
};

class PngPageOffset : public FormatCodecInclusivePropertySetInterface, public PngCustomProperty {
public:
    PngPageOffset();
    PngPageOffset(png_structp png, png_infop info);
    FormatCodecPropertyInterface* clone() const override;
    void applyTo(png_structp png, png_infop info) const override;

private:
    void _build(std::int32_t x, std::int32_t y, int unit);
};

class PngSRGB : public FormatCodecExclusivePropertySetInterface, public PngCustomProperty {
public:
    PngSRGB();
    PngSRGB(png_structp png, png_infop info);
    FormatCodecPropertyInterface* clone() const override;
    void setChoice(int index) override;
    void applyTo(png_structp png, png_infop info) const override;
    int intent() const noexcept { return _intent; }

private:
    std::int32_t _intent = 0;
};

// Marks a hIST chunk; no code fills its entries.
class PngHistogram : public FormatCodecPropertyInterface, public PngCustomProperty {
public:
    explicit PngHistogram(bool fromFile = false);
    FormatCodecPropertyInterface* clone() const override;
    void applyTo(png_structp png, png_infop info) const override;
    int entryCount() const noexcept { return static_cast<int>(_frequencies.size()); }

private:
    // Sixteen bits wide because png_set_hIST() takes entries of that type, one for each palette
    // colour.
    std::vector<std::uint16_t> _frequencies;
};

class PngGraySignificantBits : public FormatCodecIntProperty, public PngCustomProperty {
public:
    PngGraySignificantBits();
    PngGraySignificantBits(png_structp png, png_infop info);
    FormatCodecPropertyInterface* clone() const override;
    void applyTo(png_structp png, png_infop info) const override;
};

class PngText : public FormatCodecStringProperty, public PngCustomProperty {
public:
    // keywordIndex runs from 0 to 9, the range pngTextKeyword() names. The writer's own blank
    // texts use a maximumLength of 4096.
    PngText(const StringBuffer& value, int maximumLength, int keywordIndex);
    FormatCodecPropertyInterface* clone() const override;
    void applyTo(png_structp png, png_infop info) const override;
    int keywordIndex() const noexcept { return _keyword; }

private:
    std::int32_t _keyword;
};

class PngInterlacing : public FormatCodecBooleanProperty, public PngCustomProperty {
public:
    explicit PngInterlacing(bool value = false);
    FormatCodecPropertyInterface* clone() const override;
    // The writer stores IHDR without interlacing and later reads the interlace type back from
    // info, so what is set here decides whether the rows are sent once or in Adam7 passes.
    void applyTo(png_structp png, png_infop info) const override;
};

} // namespace Tegula
