#pragma once

#include <cstdint>

namespace Tegula {

// A pixel value tagged with its pixel type (0..4 data types, 5 bitonal,
// 6 grey, 7 palette index, 8 RGBA bytes R, G, B, A).
struct ImagePixel {
    unsigned char value[8];
    std::int32_t type;

    explicit ImagePixel(std::int32_t pixelType = 1) noexcept : value{}, type(pixelType) {}
    // Zeroes the bytes the type uses; an unknown type is left as it is.
    ImagePixel& clear() noexcept;
    // Bytes of the value that the type uses (0 for an unknown type).
    static int valueBytes(std::int32_t pixelType) noexcept;
};

class DataModelAttributes {
public:
    virtual std::int32_t dataType() const = 0;
    virtual std::int32_t bitsUsedPerPixel() const = 0;
    virtual std::int32_t modelKind() const = 0;
    virtual std::int32_t pixelType() const = 0;
    virtual std::int32_t sampleFormat() const = 0;
    virtual ~DataModelAttributes() = default;
};

class DataModel : public DataModelAttributes {
public:
    DataModel(std::int32_t modelKind, std::int32_t sampleFormat, std::int32_t dataType) noexcept;
    DataModel(std::int32_t modelKind, std::int32_t sampleFormat, std::int32_t dataType,
              std::int32_t bitsUsed) noexcept;
    DataModel(const DataModel&) noexcept = default;
    DataModel& operator=(const DataModel&) noexcept = default;

    std::int32_t dataType() const override { return _dataType; }
    std::int32_t bitsUsedPerPixel() const override { return _bitsUsed; }
    std::int32_t modelKind() const override { return _modelKind; }
    std::int32_t pixelType() const override;
    std::int32_t sampleFormat() const override { return _sampleFormat; }
    ~DataModel() override = default;
    virtual DataModel* clone() const;
    virtual std::int32_t defaultTileClass() const { return _defaultTileClass; }
    virtual bool allowsTileClass(std::int32_t tileClass) const;
    virtual bool hasDataType(std::int32_t dataType) const { return _dataType == dataType; }
    virtual bool operator==(const DataModel& other) const;
    virtual bool operator!=(const DataModel& other) const { return !(*this == other); }

    std::int32_t bitsPerPixel() const noexcept { return _bitsPerPixel; }

    // A plain model (kind 0) with the given bits used; C++ cannot overload
    // it beside the (kind, sample format, data type) constructor.
    static DataModel plain(std::int32_t sampleFormat, std::int32_t dataType, std::int32_t bitsUsed) noexcept
    {
        return DataModel(0, sampleFormat, dataType, bitsUsed);
    }
    static std::int32_t bitsPerPixelOf(std::int32_t dataType) noexcept;
    static std::int32_t rowBytes(std::uint32_t width, std::int32_t dataType) noexcept;
    static void tileEdge(std::int32_t tileClass, std::int32_t& width, std::int32_t& height) noexcept;

private:
    std::int32_t _modelKind;
    std::int32_t _dataType;
    std::int32_t _sampleFormat;
    std::int32_t _bitsPerPixel;
    std::int32_t _bitsUsed;
    std::int32_t _defaultTileClass;
};

// True when an image of the size, its rows stored with the data type, stays
// within the image limit (tegula/DataBuffer.h).
bool withinImageLimit(std::int64_t width, std::int64_t height, std::int32_t dataType) noexcept;

} // namespace Tegula
