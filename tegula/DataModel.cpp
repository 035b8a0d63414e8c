/*
 * Turns a data type number from 0 to 4 into what storing pixels needs: bits per pixel, padded row
 * bytes and the tile classes allowed. A DataModel looks its defaults up once, at construction,
 * while the static helpers compute from their arguments alone. Numbers outside the range get a
 * fallback value or a refusal instead of a read past the table.
 */
#include "tegula/DataModel.h"

#include "tegula/DataBuffer.h"

#include <cstring>

namespace Tegula {

namespace {

// Per data type: default tile class and a mask of the allowed classes.
struct DataTypeRow {
    std::int32_t defaultTileClass;
    unsigned allowedClasses;
};

// The row is picked by data type, and bit n of the mask stands for class n: type 1 defaults to
// class 2, and 0b11110 allows classes 1 to 4.
constexpr DataTypeRow kDataTypes[5] = {
    {3, 0b11000}, {2, 0b11110}, {1, 0b01110}, {1, 0b11111}, {0, 0b00111},
};

} // namespace

int ImagePixel::valueBytes(std::int32_t pixelType) noexcept
{
    switch (pixelType) {
    case 0: case 1: case 5: case 6: case 7: return 1;
    case 2: return 2;
    case 3: case 8: return 4;
    case 4: return 8;
    default: return 0;
    }
}

ImagePixel& ImagePixel::clear() noexcept
{
    std::memset(value, 0, static_cast<std::size_t>(valueBytes(type)));
    return *this;
}

DataModel::DataModel(std::int32_t modelKind, std::int32_t sampleFormat, std::int32_t dataType) noexcept
    : DataModel(modelKind, sampleFormat, dataType, bitsPerPixelOf(dataType))
{
}

DataModel::DataModel(std::int32_t modelKind, std::int32_t sampleFormat, std::int32_t dataType,
                     std::int32_t bitsUsed) noexcept
    : _modelKind(modelKind), _dataType(dataType), _sampleFormat(sampleFormat),
      _bitsPerPixel(bitsPerPixelOf(dataType)), _bitsUsed(bitsUsed),
      _defaultTileClass(dataType >= 0 && dataType <= 4 ? kDataTypes[dataType].defaultTileClass : 0)
{
}

std::int32_t DataModel::pixelType() const
{
    return _dataType >= 0 && _dataType <= 4 ? _dataType : 1;
}

DataModel* DataModel::clone() const
{
    return new DataModel(_modelKind, _sampleFormat, _dataType, _bitsUsed);
}

bool DataModel::allowsTileClass(std::int32_t tileClass) const
{
    if (_dataType < 0 || _dataType > 4 || tileClass < 0 || tileClass > 4)
        return false;
    return (kDataTypes[_dataType].allowedClasses >> tileClass) & 1u;
}

// The sample format is left out, so two models that differ in nothing else compare equal.
bool DataModel::operator==(const DataModel& other) const
{
    return _modelKind == other._modelKind && _dataType == other._dataType && _bitsUsed == other._bitsUsed;
}

std::int32_t DataModel::bitsPerPixelOf(std::int32_t dataType) noexcept
{
    // Gives 1, 8, 16, 32 and 64 bits for types 0 to 4.
    return dataType >= 0 && dataType <= 4 ? (1 << (dataType == 0 ? 0 : dataType + 2)) : 8;
}

std::int32_t DataModel::rowBytes(std::uint32_t width, std::int32_t dataType) noexcept
{
    std::uint64_t bytes = 0;
    switch (dataType) {
    case 0: bytes = (std::uint64_t{width} + 7) / 8; break;
    case 1: bytes = width; break;
    case 2: bytes = 2ull * width; break;
    case 3: bytes = 4ull * width; break;
    case 4: bytes = 8ull * width; break;
    default: return 0;
    }
    // Rounds up to a multiple of 8: 10 pixels of type 0 need 2 bytes and are stored in 8.
    bytes = (bytes + 7) & ~std::uint64_t{7};
    // A row beyond 32 bits cannot be addressed: report it as unusable.
    return bytes > 0x7FFFFFF8ull ? 0 : static_cast<std::int32_t>(bytes);
}

void DataModel::tileEdge(std::int32_t tileClass, std::int32_t& width, std::int32_t& height) noexcept
{
    if (tileClass < 0 || tileClass > 4)
        return;
    width = height = 64 << tileClass;
}

bool withinImageLimit(std::int64_t width, std::int64_t height, std::int32_t dataType) noexcept
{
    if (width < 1 || width > 0x7FFFFFFF)
        return false;
    // An unusable row size comes back as 0, which the other overload refuses.
    return withinImageLimit(DataModel::rowBytes(static_cast<std::uint32_t>(width), dataType), height);
}

} // namespace Tegula
