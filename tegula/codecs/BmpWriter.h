#pragma once

#include "tegula/codecs/BmpReader.h"

#include <cstdint>

namespace Tegula {

class CorrelationPropertySetIterator;

// The description of the one image a BMP file holds.
class BmpWriteFileFrame : public WriteImageFileFrameInterface {
public:
    explicit BmpWriteFileFrame(FormatCodecPropertySetIterator* correlations);
    ~BmpWriteFileFrame() override;

    void setSize(int height, int width) override;
    // Kinds 5 to 7 are no model a BMP file holds: "Invalid Color Model", 6.
    void setColorModel(int kind) override;
    void setBitsPerPixel(int bits) override { _bitsPerPixel = bits; }
    void setBitsUsedPerPixel(int bits) override;
    void setPaletteSize(int entries) override;
    void setPalette(const unsigned char* rgb) override;
    FormatCodecPropertySetIterator* properties() const override;
    FormatCodecPropertyInterface* propertyByName(const StringBuffer& name) const override;
    FormatCodecPropertyInterface* propertyById(int id) const override;
    bool setProperty(const FormatCodecPropertyInterface* property) override;
    void resetProperties() override;
    bool requiredPropertiesSet() const override { return true; }

    int height() const noexcept { return _height; }
    int width() const noexcept { return _width; }
    bool isConsistent() const noexcept;
    int bitCount() const noexcept { return _bitCount; }
    // The depth stored in the file: readers know no 2-bit bitmaps, so those
    // are written with 4 bits.
    int fileBitCount() const noexcept { return _bitCount == 2 ? 4 : _bitCount; }
    int kind() const noexcept { return _kind; }
    int colorsUsed() const noexcept { return _colorsUsed; }
    int paletteSize() const noexcept { return _paletteSize; }
    const unsigned char* palette() const noexcept { return _palette; }
    std::int32_t xPelsPerMeter() const noexcept { return _xResolution; }
    std::int32_t yPelsPerMeter() const noexcept { return _yResolution; }
    FormatCodecPropertySetIterator& chosenCorrelations() noexcept { return _own; }

private:
    void _setTable(const unsigned char* rgb, int count);
    void _setGrayTable(int bits);
    BmpDensityProperty* _density() const;

    std::int32_t _width = 0;
    std::int32_t _height = 0;
    std::int32_t _bitCount = 0;
    std::int32_t _xResolution = 0;
    std::int32_t _yResolution = 0;
    std::int32_t _colorsUsed = 0;
    unsigned char _palette[256 * 4] = {};
    std::int32_t _bitsPerPixel = 0;
    std::int32_t _paletteSize = 0;
    std::int32_t _kind = 0;
    FormatCodecPropertySetIterator* _correlations;
    BmpPropertySetIterator _own;
};

// An uncompressed bitmap written bottom row first, straight to its place in
// the file. A file that was not written completely is deleted.
class BmpWriteFile : public WriteImageFileInterface {
public:
    explicit BmpWriteFile(ImageFormatCodec* codec) noexcept : _codec(codec) {}
    ~BmpWriteFile() override = default;

    WriteImageFileFrameInterface* createFrame() override;
    ImageFormatCodec* codec() const override { return _codec; }
    bool open(const FileSpecifier& file) override;
    const FileSpecifier& fileSpecifier() const override { return _file; }
    int maxFrameCount() const override { return 1; }
    FileSpecifier fileSpecifierAt(int) const override { return _file; }
    // Throws FormatCodecException for refused descriptions and
    // FileIOException "Write file error" (5) when the file takes no more.
    bool write(WriteImageFileFrameInterface* frame, RowIteratorInterface* rows) override;

private:
    void _writeRows(BmpWriteFileFrame& frame, RowIteratorInterface& rows, std::int64_t fileSize, int stride);

    FileSpecifier _file;
    ImageFormatCodec* _codec;
    CodecFile _handle;
    bool _written = false;
};

} // namespace Tegula
