/*
 * Builds, copies and compares the colour models that rows carry. A palette starts opaque black and
 * then takes the caller's entries, so unset slots still hold a defined colour. Each clone()
 * allocates without throwing and returns null when memory runs out, so callers must check the
 * result.
 */
#include "tegula/ColorModels.h"

#include "tegula/Exception.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace Tegula {

DataModel* RgbModel::clone() const
{
    return new (std::nothrow) RgbModel(bitsUsedPerPixel());
}

RgbPaletteModel::RgbPaletteModel(int count) noexcept
    : RgbModel(2, 1, count < 2 ? 2 : 8), _count(std::clamp(count, 2, 256))
{
    std::fill(std::begin(_entries), std::end(_entries), 0xFF000000u);
}

RgbPaletteModel::RgbPaletteModel(int count, const std::uint32_t* entries) noexcept : RgbPaletteModel(count)
{
    if (!entries)
        return;
    // Fewer than two colours still gives a two-entry palette: the caller's first colour, then
    // opaque mid grey.
    if (count < 2) {
        _entries[0] = entries[0];
        _entries[1] = 0xFF808080u;
        return;
    }
    std::copy(entries, entries + _count, _entries);
}

RgbPaletteModel::RgbPaletteModel(int bitsUsed, int count, const std::uint32_t* entries) noexcept
    : RgbModel(2, 1, std::clamp(bitsUsed, 1, 8)), _count(2)
{
    std::fill(std::begin(_entries), std::end(_entries), 0xFF000000u);
    if (count < 2) {
        if (entries)
            _entries[0] = entries[0];
        _entries[1] = 0xFF808080u;
        return;
    }
    // Indices must fit the bits used: 4 bits with a count of 20 keeps 16 entries.
    _count = std::min(count, 1 << bitsUsedPerPixel());
    if (entries)
        std::copy(entries, entries + _count, _entries);
}

DataModel* RgbPaletteModel::clone() const
{
    // Passes the bit width on, since the constructor without it would pick 8 bits for any count of
    // two or more.
    return new (std::nothrow) RgbPaletteModel(bitsUsedPerPixel(), _count, _entries);
}

bool RgbPaletteModel::operator==(const DataModel& other) const
{
    const auto* palette = dynamic_cast<const RgbPaletteModel*>(&other);
    if (!palette || other.modelKind() != 2 || palette->bitsUsedPerPixel() != bitsUsedPerPixel() ||
        palette->_count != _count)
        return false;
    // The mask drops the alpha byte, so palettes that differ only in alpha compare equal.
    for (int i = 0; i < _count; ++i)
        if (((palette->_entries[i] ^ _entries[i]) & 0x00FFFFFFu) != 0)
            return false;
    return true;
}

void RgbPaletteModel::setEntries(int start, int count, const std::uint32_t* source)
{
    // The limit is what the index bits can address, not _count, which stays unchanged. Summing in
    // 64 bits keeps a huge start plus count from overflowing.
    if (start < 0 || count < 0 || std::int64_t{start} + count > (std::int64_t{1} << bitsUsedPerPixel()) || !source)
        raise<RgbPaletteModelException>("Attempt to set invalid palette entries", 0);
    std::copy(source, source + count, _entries + start);
}

void RgbPaletteModel::getEntries(int start, int count, std::uint32_t* target) const
{
    if (start < 0 || count < 0 || std::int64_t{start} + count > _count || !target)
        raise<RgbPaletteModelException>("Attempt to get invalid palette entries", 0);
    std::copy(_entries + start, _entries + start + count, target);
}

RgbGrayModel::RgbGrayModel(int kind, int dataType) noexcept
    : RgbModel(kind, dataType, DataModel::bitsPerPixelOf(dataType))
{
    // Every level starts opaque.
    std::memset(_alpha, 255, sizeof _alpha);
}

DataModel* RgbGrayModel::clone() const
{
    auto* copy = new (std::nothrow) RgbGrayModel;
    if (copy)
        std::memcpy(copy->_alpha, _alpha, sizeof _alpha);
    return copy;
}

DataModel* BitonalModel::clone() const
{
    auto* copy = new (std::nothrow) BitonalModel;
    if (copy) {
        // One-bit pixels use only levels 0 and 1, so the other alphas keep their default of 255.
        copy->setLevelAlpha(0, levelAlpha(0));
        copy->setLevelAlpha(1, levelAlpha(1));
    }
    return copy;
}

} // namespace Tegula
