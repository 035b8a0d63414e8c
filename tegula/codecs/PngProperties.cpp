/*
 * Translates between libpng's ancillary chunks and property objects, in both directions.
 * Constructors taking png and info read a chunk over default values, so an absent chunk leaves the
 * defaults, and applyTo writes the property back into an info structure. Several applyTo methods
 * look at colour type, depth or palette to choose the form of the chunk, so the header and palette
 * must be set before they run. Names and descriptions come from numbered messages, and the PNG
 * numbers in the keyword table and the PngCustomProperty bases are the ones PngCodec.cpp looks
 * properties up by.
 */
#include "tegula/codecs/PngProperties.h"

#include "tegula/platform/CodecText.h"

#include <cfloat>
#include <climits>
#include <cmath>
#include <algorithm>
#include <cstring>
#include <new>
#include <string>

namespace Tegula {

namespace {

// One standard text keyword: text is compared with the file's keyword, number is its PNG property
// number and nameText the message of its name.
struct Keyword {
    const char* text;
    int number;
    int nameText;
};

// The order is the keyword index that PngText stores, while number runs differently: index 0,
// "Title", has number 15. The numbers must agree with the positions in kNumberTexts.
constexpr Keyword kKeywords[10] = {
    {"Title", 15, 11157},    {"Author", 6, 11139},    {"Description", 7, 11141}, {"Copyright", 8, 11143},
    {"Creation Time", 9, 11145}, {"Software", 10, 11147}, {"Disclaimer", 11, 11149}, {"Warning", 12, 11151},
    {"Source", 13, 11153},   {"Comment", 14, 11155},
};

// Name texts by PNG number; the description is the text after each.
constexpr int kNumberTexts[17] = {11105, 11111, 11123, 11137, 11167, 11169, 11139, 11141, 11143,
                                  11145, 11147, 11149, 11151, 11153, 11155, 11157, 11185};

void clearText(StringBuffer& out)
{
    // The length of 1 counts the terminator, as it does for the texts read from a file.
    out.set(1, "", EncodingAnsi);
}

// Relies on the messages being paired: the name 11157 has its description at 11158.
void texts(StringBuffer& name, StringBuffer& description, int nameText)
{
    loadCodecMessage(nameText, name);
    loadCodecMessage(nameText + 1, description);
}

bool isGray(int colourType)
{
    return colourType == PNG_COLOR_TYPE_GRAY || colourType == PNG_COLOR_TYPE_GRAY_ALPHA;
}

bool isRgb(int colourType)
{
    return colourType == PNG_COLOR_TYPE_RGB || colourType == PNG_COLOR_TYPE_RGB_ALPHA;
}

// A one-byte value at the image's bit depth.
png_uint_16 atDepth(unsigned value, int depth)
{
    // 257 is 0x101, so the byte is repeated and the full range is kept: 0xFF becomes 0xFFFF and
    // 0x80 becomes 0x8080.
    if (depth == 16)
        return static_cast<png_uint_16>(value * 257);
    // Below 8 bits the value is taken as a level and clamped, not scaled: at depth 2, level 2
    // stays 2 and 200 becomes 3.
    if (depth < 8)
        return static_cast<png_uint_16>(std::min(value, (1u << depth) - 1));
    return static_cast<png_uint_16>(value);
}

// Truncated toward zero, past the last bit of error the multiplication
// left (37.8 per centimetre is 3780 per metre, not 3779).
bool toUnsigned32(double value, png_uint_32& out)
{
    value += value * 1e-12;
    // Written as a negated comparison so that a NaN fails as well. The range is tested before the
    // cast, because converting a double outside the target's range is undefined; on failure out is
    // untouched.
    if (!(value >= 0) || value >= 4294967296.0)
        return false;
    out = static_cast<png_uint_32>(value);
    return true;
}

} // namespace

// An id without a case leaves the text empty, so out does not keep what it held before.
void genericPropertyName(int id, StringBuffer& out)
{
    clearText(out);
    switch (id) {
    case PropertyDensity: loadCodecMessage(11107, out); break;
    case PropertyTransparency: loadCodecMessage(11103, out); break;
    case PropertyColor: loadCodecMessage(11135, out); break;
    case PropertyCompression: loadCodecMessage(11173, out); break;
    default: break;
    }
}

// Takes 0 to 16, where 16 is interlacing. Other numbers clear the text and return false.
bool pngPropertyName(int number, StringBuffer& out)
{
    clearText(out);
    if (number < 0 || number > 16)
        return false;
    loadCodecMessage(kNumberTexts[number], out);
    return true;
}

// Null outside 0 to 9. Callers pass the result straight to strcmp, so their loops must keep to
// that range.
const char* pngTextKeyword(int index)
{
    return index >= 0 && index < 10 ? kKeywords[index].text : nullptr;
}

// ---------------------------------------------------------------- transparency

PngTransparency::PngTransparency(int colourType) : FormatCodecTransparency(0)
{
    texts(_name, _description, 11103);
    _firstInteger = 2;
    _secondFlag = true;
    // The kinds are 0 for an alpha channel, 1 for palette alphas, 2 for a grey key and 3 for an
    // RGB key. applyTo compares them with the colour type of the image.
    switch (colourType) {
    case PNG_COLOR_TYPE_GRAY: _kind = 2; break;
    case PNG_COLOR_TYPE_RGB: _kind = 3; break;
    case PNG_COLOR_TYPE_PALETTE: _kind = 1; break;
    case PNG_COLOR_TYPE_RGB_ALPHA: _kind = 0; break;
    default: break;
    }
}

PngTransparency::PngTransparency(png_structp png, png_infop info) : PngTransparency(-1)
{
    png_bytep alphas = nullptr;
    int count = 0;
    png_color_16p key = nullptr;
    _kind = 0;
    // An image with an alpha channel and no tRNS chunk ends here with kind 0 and no entries, and
    // applyTo then writes nothing for it.
    if (!png_get_tRNS(png, info, &alphas, &count, &key))
        return;
    switch (png_get_color_type(png, info)) {
    case PNG_COLOR_TYPE_GRAY: {
        _kind = 2;
        _entries = new unsigned char[256];
        // A grey key becomes a table with one slot a level: 255 is opaque and the key's own slot
        // is 0. For key 5 the table is 255 throughout except at index 5. applyTo finds the key by
        // searching for that zero.
        std::memset(_entries, 255, 256);
        _size = 256;
        const unsigned gray = key ? (key->gray > 255 ? key->gray >> 8 : key->gray) : 0;
        _entries[gray & 0xFF] = 0;
        _count = 256; // every level, so that the key is stored again
        break;
    }
    case PNG_COLOR_TYPE_RGB:
        _kind = 3;
        _entries = new unsigned char[3];
        _entries[0] = key ? static_cast<unsigned char>(key->red & 0xFF) : 0;
        _entries[1] = key ? static_cast<unsigned char>(key->green & 0xFF) : 0;
        _entries[2] = key ? static_cast<unsigned char>(key->blue & 0xFF) : 0;
        _count = 1;
        _size = 3;
        break;
    case PNG_COLOR_TYPE_PALETTE:
        _kind = 1;
        _entries = new unsigned char[256];
        // A tRNS chunk may hold fewer alphas than the palette has colours, and PNG treats the rest
        // as opaque. With 3 alphas, entries 0 to 2 come from the file, the others stay 255 and
        // _count is 3.
        std::memset(_entries, 255, 256);
        _size = 256;
        if (alphas && count > 0) {
            std::memcpy(_entries, alphas, static_cast<std::size_t>(std::min(count, 256)));
            _count = std::min(count, 256); // written back as many as were read
        }
        break;
    default: break;
    }
}

PngTransparency::PngTransparency(const FormatCodecTransparency& other) : FormatCodecTransparency(other)
{
    texts(_name, _description, 11103);
    _firstInteger = 2;
    _secondFlag = true;
}

// Like the other clone methods here that use nothrow, this returns null when the object cannot be
// allocated, so callers must test the result.
FormatCodecPropertyInterface* PngTransparency::clone() const
{
    return new (std::nothrow) PngTransparency(*this);
}

void PngTransparency::applyTo(png_structp png, png_infop info) const
{
    const int colourType = png_get_color_type(png, info);
    const int depth = png_get_bit_depth(png, info);
    png_color_16 key{};
    if (colourType == PNG_COLOR_TYPE_GRAY && (_kind == 2 || depth == 1) && _entries) {
        // A grey tRNS chunk holds a single level, so the first entry of 0 is taken and later ones
        // are ignored. Entry 5 becomes 5 at depth 8 and 0x0505 at depth 16. Without a zero entry
        // no chunk is written.
        for (int i = 0; i < std::min(_count, _size); ++i) {
            if (_entries[i] == 0) {
                key.gray = atDepth(static_cast<unsigned>(i), depth);
                png_set_tRNS(png, info, nullptr, 0, &key);
                return;
            }
        }
    } else if (colourType == PNG_COLOR_TYPE_RGB && _kind == 3 && _entries && _size >= 3) {
        key.red = atDepth(_entries[0], depth);
        key.green = atDepth(_entries[1], depth);
        key.blue = atDepth(_entries[2], depth);
        png_set_tRNS(png, info, nullptr, 0, &key);
    } else if (colourType == PNG_COLOR_TYPE_PALETTE && _kind == 1 && _entries && _count > 0) {
        // No more alphas than the palette has entries (libpng drops the
        // chunk otherwise).
        png_colorp palette = nullptr;
        // 256 stands in when there is no palette to ask. With a _count of 256 and 16 palette
        // colours, 16 alphas are written.
        int entries = 256;
        if (!png_get_PLTE(png, info, &palette, &entries))
            entries = 256;
        png_set_tRNS(png, info, _entries, std::min({_count, 256, entries}), nullptr);
    }
}

// ---------------------------------------------------------------- density

PngDensity::PngDensity() : FormatCodecDensity(1.0, 1.0, 0)
{
    texts(_name, _description, 11107);
    _firstInteger = 2;
    _x = _y = 1.0;
}

PngDensity::PngDensity(png_structp png, png_infop info) : PngDensity()
{
    png_uint_32 x = 0, y = 0;
    int unit = 0;
    if (!png_get_pHYs(png, info, &x, &y, &unit))
        return;
    // PNG counts per metre and the property per centimetre: 3780 becomes 37.8 with unit 1. In the
    // other case the two numbers are just an aspect ratio, kept as they are with unit 0.
    if (unit == PNG_RESOLUTION_METER) {
        _x = x * 0.01;
        _y = y * 0.01;
        _unit = 1;
    } else {
        _x = x;
        _y = y;
        _unit = 0;
    }
}

FormatCodecPropertyInterface* PngDensity::clone() const
{
    return new (std::nothrow) PngDensity(*this);
}

void PngDensity::applyTo(png_structp png, png_infop info) const
{
    double x = _x, y = _y;
    int unit = PNG_RESOLUTION_METER;
    // Unit 2 is per inch, and a metre has about 39.37 inches: 300 per inch becomes 11811 per
    // metre.
    if (_unit == 2) {
        x *= 39.37;
        y *= 39.37;
    } else if (_unit == 1) {
        x *= 100;
        y *= 100;
    } else {
        // An aspect ratio, scaled up to at least 1000; nothing can make a
        // value of 0 or below (or not a number) reach that.
        if (!(x > 0) || !(y > 0))
            return;
        while (x < 1000)
            x *= 10;
        while (y < 1000)
            y *= 10;
        unit = PNG_RESOLUTION_UNKNOWN;
    }
    png_uint_32 px = 0, py = 0;
    // Both values must fit 32 bits, otherwise the chunk is left out altogether instead of being
    // written with one direction wrong.
    if (toUnsigned32(x, px) && toUnsigned32(y, py))
        png_set_pHYs(png, info, px, py, unit);
}

// ---------------------------------------------------------------- background

PngBackground::PngBackground() : FormatCodecColorProperty(2)
{
    texts(_name, _description, 11135);
    _firstInteger = 2;
    _secondFlag = true;
}

PngBackground::PngBackground(png_structp png, png_infop info) : PngBackground()
{
    png_color_16p background = nullptr;
    if (!png_get_bKGD(png, info, &background) || !background)
        return;
    const int colourType = png_get_color_type(png, info);
    const bool wide = png_get_bit_depth(png, info) == 16;
    // Of a 16-bit sample the high byte is kept, so precision is lost on the way back: 0xABCD is
    // read as 0xAB, and applyTo stores it as 0xABAB.
    auto byte = [wide](png_uint_16 v) { return static_cast<unsigned char>(wide ? v >> 8 : v & 0xFF); };
    ImagePixel pixel;
    if (isGray(colourType)) {
        // The pixel type records which fields of value count: 5 and 6 hold a grey level, 8 holds
        // three colours and 7 a palette index. applyTo tests for the same numbers, so both places
        // must change together.
        pixel.type = png_get_bit_depth(png, info) == 1 ? 5 : 6;
        pixel.value[0] = byte(background->gray);
    } else if (isRgb(colourType)) {
        pixel.type = 8;
        pixel.value[0] = byte(background->red);
        pixel.value[1] = byte(background->green);
        pixel.value[2] = byte(background->blue);
    } else if (colourType == PNG_COLOR_TYPE_PALETTE) {
        pixel.type = 7;
        pixel.value[0] = background->index;
    } else {
        return;
    }
    setColor(pixel, role());
}

FormatCodecPropertyInterface* PngBackground::clone() const
{
    return new (std::nothrow) PngBackground(*this);
}

// The kind of colour must match the image: a grey background on an RGB image is not converted, it
// is dropped without an error.
void PngBackground::applyTo(png_structp png, png_infop info) const
{
    const int colourType = png_get_color_type(png, info);
    const int depth = png_get_bit_depth(png, info);
    ImagePixel pixel;
    color(pixel);
    png_color_16 background{};
    if (isGray(colourType) && (pixel.type == 6 || pixel.type == 5)) {
        background.gray = atDepth(pixel.value[0], depth);
    } else if (isRgb(colourType) && pixel.type == 8) {
        background.red = atDepth(pixel.value[0], depth);
        background.green = atDepth(pixel.value[1], depth);
        background.blue = atDepth(pixel.value[2], depth);
    } else if (colourType == PNG_COLOR_TYPE_PALETTE && pixel.type == 7) {
        background.index = pixel.value[0];
    } else {
        return;
    }
    png_set_bKGD(png, info, &background);
}

// ---------------------------------------------------------------- compression

PngVoidProperty::PngVoidProperty(int nameText, int descriptionText)
{
    loadCodecMessage(nameText, _name);
    loadCodecMessage(descriptionText, _description);
    _valueType = 1;
    _firstInteger = 1;
    _secondInteger = -1;
}

FormatCodecPropertyInterface* PngVoidProperty::clone() const
{
    return new (std::nothrow) PngVoidProperty(*this);
}

namespace {

// The position here is the choice number in PngCompression and also selects the message pair in
// PngCompressionType.
constexpr int kLevels[5] = {0, 1, 3, 6, 9};

} // namespace

PngCompressionType::PngCompressionType(int level) : _level(level)
{
    // A level that is not in the table gets the name of slot 3, level 6, but _level keeps the
    // number given. Level 9 is slot 4 and uses the messages 11183 and 11184.
    int slot = 3;
    for (int i = 0; i < 5; ++i)
        if (kLevels[i] == level)
            slot = i;
    texts(_name, _description, 11175 + 2 * slot);
    _valueType = 1;
    _firstInteger = 3;
    _secondInteger = 1;
}

FormatCodecPropertyInterface* PngCompressionType::clone() const
{
    return new (std::nothrow) PngCompressionType(*this);
}

PngCompression::PngCompression(int level) : FormatCodecExclusivePropertySetInterface(5)
{
    texts(_name, _description, 11173);
    _id = PropertyCompression;
    _firstInteger = 3;
    // Members are added in the order of kLevels, so that choice i is level kLevels[i].
    for (int i = 0; i < 5; ++i) {
        const PngCompressionType choice(kLevels[i]);
        add(&choice);
    }
    // Choice 3, level 6, is the default and also what remains when the requested level is not in
    // the table.
    _defaultChoice = 3;
    _choice = 3;
    for (int i = 0; i < 5; ++i)
        if (kLevels[i] == level)
            _choice = i;
}

FormatCodecPropertyInterface* PngCompression::clone() const
{
    return new (std::nothrow) PngCompression(*this);
}

void PngCompression::applyTo(png_structp png, png_infop) const
{
    const auto* type = dynamic_cast<const PngCompressionType*>(member(choice()));
    // If the chosen member is not a compression type, level 6 is used, the same as the default
    // choice.
    png_set_compression_level(png, type ? type->level() : 6);
}

// ---------------------------------------------------------------- members

PngIntegerProperty::PngIntegerProperty(int nameText, int descriptionText, int minimum, int maximum, int value)
    : FormatCodecIntProperty(minimum, maximum, value)
{
    loadCodecMessage(nameText, _name);
    loadCodecMessage(descriptionText, _description);
    _firstInteger = 2;
}

FormatCodecPropertyInterface* PngIntegerProperty::clone() const
{
    return new (std::nothrow) PngIntegerProperty(*this);
}

// The range starts just above zero, so a width or height of 0 or below lies outside it.
PngDoubleProperty::PngDoubleProperty(int nameText, int descriptionText, double value)
    : FormatCodecDoubleProperty(1e-6, DBL_MAX, value)
{
    loadCodecMessage(nameText, _name);
    loadCodecMessage(descriptionText, _description);
    _firstInteger = 2;
}

FormatCodecPropertyInterface* PngDoubleProperty::clone() const
{
    return new (std::nothrow) PngDoubleProperty(*this);
}

// The order of the pairs defines the choice numbers, and callers compare these with the unit codes
// of PNG chunks. Each pair holds the messages for name and description.
PngEnumProperty::PngEnumProperty(int nameText, int descriptionText, std::initializer_list<std::pair<int, int>> choices)
    : FormatCodecExclusivePropertySetInterface(static_cast<int>(choices.size()))
{
    loadCodecMessage(nameText, _name);
    loadCodecMessage(descriptionText, _description);
    _firstInteger = 2;
    for (const auto& [name, description] : choices) {
        const PngVoidProperty choice(name, description);
        add(&choice);
    }
}

FormatCodecPropertyInterface* PngEnumProperty::clone() const
{
    return new (std::nothrow) PngEnumProperty(*this);
}

// ---------------------------------------------------------------- chunks

PngGamma::PngGamma() : FormatCodecDoubleProperty(1e-7, DBL_MAX, 0.45455), PngCustomProperty(0)
{
    texts(_name, _description, 11105);
    _firstInteger = 2;
    _secondFlag = true;
}

// Without a gAMA chunk the value stays at 0.45455, which is about 1 / 2.2.
PngGamma::PngGamma(png_structp png, png_infop info) : PngGamma()
{
    double gamma = 0;
    if (png_get_gAMA(png, info, &gamma))
        setValue(gamma);
}

FormatCodecPropertyInterface* PngGamma::clone() const
{
    return new (std::nothrow) PngGamma(*this);
}

void PngGamma::applyTo(png_structp png, png_infop info) const
{
    double gamma = 0;
    value(gamma);
    png_set_gAMA(png, info, gamma);
}

PngScale::PngScale() : FormatCodecInclusivePropertySetInterface(3), PngCustomProperty(1)
{
    texts(_name, _description, 11111);
    _firstInteger = 2;
    _build(1.0, 1.0, 0);
}

// Does not delegate to the default constructor as most others do, because that one already calls
// _build; calling it again would add a second set of three members.
PngScale::PngScale(png_structp png, png_infop info) : FormatCodecInclusivePropertySetInterface(3), PngCustomProperty(1)
{
    texts(_name, _description, 11111);
    _firstInteger = 2;
    int unit = 0;
    // These values stay in place if there is no sCAL chunk.
    double width = 1.0, height = 1.0;
    png_get_sCAL(png, info, &unit, &width, &height);
    _build(width, height, unit);
}

// applyTo fetches the members by position, so the order width, height, unit must be kept. The unit
// choices 0, 1 and 2 are numbered like the sCAL codes, where 1 is the metre and 2 the radian.
void PngScale::_build(double width, double height, int unit)
{
    const PngDoubleProperty w(11113, 11114, width);
    const PngDoubleProperty h(11115, 11116, height);
    PngEnumProperty u(11121, 11122, {{11171, 11172}, {11117, 11118}, {11119, 11120}});
    u.setChoice(unit);
    add(&w);
    add(&h);
    add(&u);
}

FormatCodecPropertyInterface* PngScale::clone() const
{
    return new (std::nothrow) PngScale(*this);
}

void PngScale::applyTo(png_structp png, png_infop info) const
{
    const auto* w = dynamic_cast<const FormatCodecDoubleProperty*>(member(0));
    const auto* h = dynamic_cast<const FormatCodecDoubleProperty*>(member(1));
    const auto* u = dynamic_cast<const FormatCodecExclusivePropertySetInterface*>(member(2));
    // Members are found by position and checked by type; without both numbers there is nothing to
    // write.
    if (!w || !h)
        return;
    double width = 0, height = 0;
    w->value(width);
    h->value(height);
    const int choice = u ? u->choice() : 0;
    png_set_sCAL(png, info, choice == 1 || choice == 2 ? choice : 0, width, height);
}

PngPageOffset::PngPageOffset() : FormatCodecInclusivePropertySetInterface(3), PngCustomProperty(2)
{
    texts(_name, _description, 11123);
    _firstInteger = 2;
    _build(0, 0, 0);
}

// Builds its members directly for the same reason as PngScale: the default constructor would have
// added three already.
PngPageOffset::PngPageOffset(png_structp png, png_infop info)
    : FormatCodecInclusivePropertySetInterface(3), PngCustomProperty(2)
{
    texts(_name, _description, 11123);
    _firstInteger = 2;
    png_int_32 x = 0, y = 0;
    int unit = 0;
    png_get_oFFs(png, info, &x, &y, &unit);
    _build(x, y, unit);
}

// The order is x, y, unit, which applyTo relies on. Choice 0 is pixels and choice 1 micrometres,
// as in the oFFs chunk.
void PngPageOffset::_build(std::int32_t x, std::int32_t y, int unit)
{
    const PngIntegerProperty px(11125, 11126, 0, INT_MAX, x);
    const PngIntegerProperty py(11127, 11128, 0, INT_MAX, y);
    PngEnumProperty u(11129, 11130, {{11131, 11132}, {11133, 11134}});
    u.setChoice(unit);
    add(&px);
    add(&py);
    add(&u);
}

FormatCodecPropertyInterface* PngPageOffset::clone() const
{
    return new (std::nothrow) PngPageOffset(*this);
}

void PngPageOffset::applyTo(png_structp png, png_infop info) const
{
    const auto* x = dynamic_cast<const FormatCodecIntProperty*>(member(0));
    const auto* y = dynamic_cast<const FormatCodecIntProperty*>(member(1));
    const auto* u = dynamic_cast<const FormatCodecExclusivePropertySetInterface*>(member(2));
    // A missing unit member, or a choice other than 1, is written as pixels.
    if (x && y)
        png_set_oFFs(png, info, x->value(), y->value(), u && u->choice() == 1 ? 1 : 0);
}

PngSRGB::PngSRGB() : FormatCodecExclusivePropertySetInterface(4), PngCustomProperty(3)
{
    texts(_name, _description, 11137);
    _firstInteger = 2;
    _secondFlag = true;
    // Choice i is the sRGB rendering intent i, 0 to 3, so the number read from the chunk can be
    // used as the choice directly. Its messages are 11159 + 2i and the one after.
    for (int i = 0; i < 4; ++i) {
        const PngVoidProperty choice(11159 + 2 * i, 11160 + 2 * i);
        add(&choice);
    }
    setChoice(0);
}

PngSRGB::PngSRGB(png_structp png, png_infop info) : PngSRGB()
{
    int intent = 0;
    if (png_get_sRGB(png, info, &intent))
        setChoice(intent);
}

// Keeps _intent in step with the choice in the base class. applyTo writes _intent, so a change
// that went past this override would not reach the file.
void PngSRGB::setChoice(int index)
{
    FormatCodecExclusivePropertySetInterface::setChoice(index);
    _intent = index;
}

FormatCodecPropertyInterface* PngSRGB::clone() const
{
    return new (std::nothrow) PngSRGB(*this);
}

void PngSRGB::applyTo(png_structp png, png_infop info) const
{
    // setChoice stores the index as given, so the range is tested here: an intent of 7 writes no
    // chunk.
    if (_intent >= 0 && _intent <= 3)
        png_set_sRGB(png, info, _intent);
}

PngHistogram::PngHistogram(bool fromFile) : PngCustomProperty(4)
{
    texts(_name, _description, 11167);
    _valueType = 0;
    _firstInteger = 2;
    // Also serves as the record of fromFile: clone compares it with 1 to build its copy with the
    // same flag.
    _secondInteger = fromFile ? 1 : -1;
    _secondFlag = true;
}

FormatCodecPropertyInterface* PngHistogram::clone() const
{
    auto* copy = new (std::nothrow) PngHistogram(_secondInteger == 1);
    return copy;
}

void PngHistogram::applyTo(png_structp png, png_infop info) const
{
    // libpng reads one frequency per palette entry: store only a whole set.
    png_colorp palette = nullptr;
    int entries = 0;
    if (_frequencies.empty() || !png_get_PLTE(png, info, &palette, &entries) ||
        entries != static_cast<int>(_frequencies.size()))
        return;
    png_set_hIST(png, info, _frequencies.data());
}

PngGraySignificantBits::PngGraySignificantBits() : FormatCodecIntProperty(0, 16, 8), PngCustomProperty(5)
{
    texts(_name, _description, 11169);
    _firstInteger = 2;
    _secondFlag = true;
}

PngGraySignificantBits::PngGraySignificantBits(png_structp png, png_infop info)
    : FormatCodecIntProperty(0, 16, 0), PngCustomProperty(5)
{
    texts(_name, _description, 11169);
    _firstInteger = 2;
    _secondFlag = true;
    png_color_8p bits = nullptr;
    const int depth = png_get_bit_depth(png, info);
    // The file's sBIT value comes first. Without one, a depth below 8 is itself the number of
    // significant bits, so 4-bit grey gives 4; with neither the value stays 0.
    if (png_get_sBIT(png, info, &bits) && bits)
        setValue(bits->gray);
    else if (depth < 8)
        setValue(depth);
}

FormatCodecPropertyInterface* PngGraySignificantBits::clone() const
{
    return new (std::nothrow) PngGraySignificantBits(*this);
}

void PngGraySignificantBits::applyTo(png_structp png, png_infop info) const
{
    const int bits = value();
    // For 2 and 4 no chunk is written; other values, such as 5, are stored as they are.
    if (bits == 2 || bits == 4)
        return;
    png_color_8 significant{};
    significant.gray = static_cast<png_byte>(bits);
    png_set_sBIT(png, info, &significant);
}

// An index outside 0 to 9 still makes an object, but with number -1 and no name texts, and applyTo
// writes nothing for it.
PngText::PngText(const StringBuffer& value, int maximumLength, int keywordIndex)
    : FormatCodecStringProperty(value, maximumLength),
      PngCustomProperty(keywordIndex >= 0 && keywordIndex < 10 ? kKeywords[keywordIndex].number : -1),
      _keyword(keywordIndex)
{
    _firstInteger = 2;
    if (keywordIndex >= 0 && keywordIndex < 10)
        texts(_name, _description, kKeywords[keywordIndex].nameText);
}

FormatCodecPropertyInterface* PngText::clone() const
{
    return new (std::nothrow) PngText(*this);
}

void PngText::applyTo(png_structp png, png_infop info) const
{
    StringBuffer text;
    value(text);
    // Texts in other encodings are skipped, not converted. The index test also protects the access
    // to kKeywords below.
    if (text.encoding() != EncodingAnsi || _keyword < 0 || _keyword > 9)
        return;
    // The bytes up to the terminator, ended by one for libpng.
    std::string bytes = toUtf8(text);
    png_text entry{};
    entry.compression = PNG_TEXT_COMPRESSION_zTXt;
    entry.key = const_cast<png_charp>(kKeywords[_keyword].text);
    // Points into bytes, which must stay alive and unchanged until png_set_text returns; libpng
    // makes its own copy there.
    entry.text = bytes.data();
    entry.text_length = bytes.size();
    png_set_text(png, info, &entry, 1);
}

PngInterlacing::PngInterlacing(bool value) : FormatCodecBooleanProperty(value), PngCustomProperty(16)
{
    texts(_name, _description, 11185);
    _firstInteger = 2;
    _secondFlag = true;
}

FormatCodecPropertyInterface* PngInterlacing::clone() const
{
    return new (std::nothrow) PngInterlacing(*this);
}

// Changes the header itself, so the IHDR values must be set already. A value of false leaves the
// header as it is and does not switch interlacing off.
void PngInterlacing::applyTo(png_structp png, png_infop info) const
{
    bool interlaced = false;
    value(interlaced);
    if (!interlaced)
        return;
    png_uint_32 width = 0, height = 0;
    int depth = 0, colourType = 0, method = 0, compression = 0, filter = 0;
    // libpng sets the header as a whole, so the present values are read first and passed back with
    // just the interlace method replaced.
    if (png_get_IHDR(png, info, &width, &height, &depth, &colourType, &method, &compression, &filter))
        png_set_IHDR(png, info, width, height, depth, colourType, PNG_INTERLACE_ADAM7, compression, filter);
}

} // namespace Tegula
