/*
 * Maps fully transparent pixels to one key value, in whole rows and in single pixels, without
 * changing the layout of the data. The constructor takes the source's size and data model once and
 * settles the key, the replacement and a 256-entry level map from them. getNextRow and
 * convertPixel then only apply these, and both leave what the source delivered untouched while
 * _enabled is false.
 */
#include "tegula/KeyColorMapper.h"

#include "tegula/ColorModels.h"
#include "tegula/DataBuffer.h"

#include <algorithm>
#include <cstring>

namespace Tegula {

namespace {

std::uint32_t loadWord(const unsigned char* p) noexcept
{
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

void storeWord(unsigned char* p, std::uint32_t v) noexcept
{
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}

// The RGB mapping of one pixel: alpha 0 to the key, the rest opaque and off
// the key's colour.
std::uint32_t mapRgb(std::uint32_t pixel) noexcept
{
    // The colour under alpha 0 is dropped: 0x00123456 becomes 0x00000100.
    if ((pixel >> 24) == 0)
        return KeyColorMapper::RgbKey;
    // Alpha is forced to 0xFF before the key test, so 0x80000100 turns into 0xFF000100 and then
    // into the replacement 0xFF000000.
    pixel |= 0xFF000000u;
    return pixel == (KeyColorMapper::RgbKey | 0xFF000000u) ? KeyColorMapper::RgbReplacement : pixel;
}

} // namespace

KeyColorMapper::KeyColorMapper(RowProviderInterface* source)
{
    addInput(source);
    Size size;
    input(0)->size(size);
    init(size);
    _width = size.width;
    _height = size.height;
    const DataModel& model = input(0)->dataModel();
    _modelKind = model.modelKind();
    _key = ImagePixel(model.pixelType());
    _replacement = ImagePixel(model.pixelType());
    switch (_modelKind) {
    case 1:
        _enabled = model.bitsUsedPerPixel() == 32;
        storeWord(_key.value, RgbKey);
        storeWord(_replacement.value, RgbReplacement);
        break;
    case 2:
    case 3: {
        const auto* palette = dynamic_cast<const RgbPaletteModel*>(&model);
        const auto* grey = dynamic_cast<const RgbGrayModel*>(&model);
        if (_modelKind == 2 ? !palette : !grey)
            break;
        // The lowest level with alpha 0 becomes the key and later transparent levels fold into it:
        // with levels 3 and 7 transparent, both map to 3 and the rest to themselves. Without a
        // transparent level the mapper stays disabled.
        for (int level = 0; level < 256; ++level) {
            const unsigned alpha = _modelKind == 2 ? palette->entryAlpha(level)
                                                   : grey->levelAlpha(static_cast<unsigned char>(level));
            if (alpha == 0 && !_enabled) {
                _enabled = true;
                _key.value[0] = static_cast<unsigned char>(level);
            }
            _levelMap[level] = alpha == 0 ? _key.value[0] : static_cast<unsigned char>(level);
        }
        break;
    }
    default:
        break;
    }
}

void KeyColorMapper::getNextRow(DataBuffer& row)
{
    input(0)->getNextRow(row);
    // Counted even when disabled, because rowsRemaining is the height minus this count.
    ++_delivered;
    if (!_enabled)
        return;
    unsigned char* p = row.data();
    const std::int64_t capacity = row.size();
    if (_modelKind == 1) {
        // The buffer may hold fewer pixels than _width; the smaller count keeps the loop inside
        // it.
        const std::int64_t count = std::min<std::int64_t>(_width, capacity / 4);
        for (std::int64_t i = 0; i < count; ++i, p += 4)
            storeWord(p, mapRgb(loadWord(p)));
        return;
    }
    const std::int64_t count = std::min<std::int64_t>(_width, capacity);
    for (std::int64_t i = 0; i < count; ++i)
        p[i] = _levelMap[p[i]];
}

void KeyColorMapper::convertPixel(ImagePixel& pixel)
{
    ImageFilter::convertPixel(pixel);
    if (!_enabled)
        return;
    if (_modelKind == 1) {
        if (pixel.type != 8)
            return;
        const std::uint32_t value = loadWord(pixel.value);
        if ((value >> 24) == 0)
            pixel = _key;
        else if (value == (RgbKey | 0xFF000000u))
            pixel = _replacement;
        return;
    }
    if (pixel.type != 5)
        pixel.value[0] = _levelMap[pixel.value[0]];
}

} // namespace Tegula
