#pragma once

#include "tegula/ImageFileInterface.h"
#include "tegula/codecs/PngProperties.h"

#include <png.h>

#include <cstdint>

namespace Tegula {

class PngFormatCodec;

// The one image of a PNG file: size, colour model, depths, palette and the
// chunks set as properties, stored into libpng's structures when written.
class PngWriteFileFrame : public WriteImageFileFrameInterface {
public:
    // `correlations` (owned, may be null): the side files written beside it.
    explicit PngWriteFileFrame(FormatCodecPropertySetIterator* correlations);
    ~PngWriteFileFrame() override;

    void setSize(int height, int width) override;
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
    bool requiredPropertiesSet() const override;

    // The properties a caller may set, with their defaults.
    void collectWritableProperties(FormatCodecPropertySetIterator& out) const;
    int colourType() const noexcept { return _colourType; }
    int height() const noexcept { return _height; }
    int width() const noexcept { return _width; }

private:
    friend class PngWriteFile;
    // Fills libpng's info structure; false when libpng reported an error.
    bool prepareHeader();
    void writeSideFiles();

    png_structp _png = nullptr;
    png_infop _info = nullptr;
    std::int32_t _width = 0;
    std::int32_t _height = 0;
    std::int32_t _bitsPerPixel = 0;
    std::int32_t _bitsUsed = 0;
    std::int32_t _colourType = -1;
    std::int32_t _paletteCount = 0;
    unsigned char _palette[256 * 3] = {};
    PngPropertySetIterator* _set = nullptr;
    FormatCodecPropertySetIterator* _correlations;
    // What prepareHeader chose for the file.
    std::int32_t _fileColourType = 0;
    std::int32_t _fileDepth = 8;
};

// Writes one PNG file, to a path or to a data stream. A failed write leaves
// no file behind.
class PngWriteFile : public WriteImageFileInterface {
public:
    explicit PngWriteFile(PngFormatCodec* codec) noexcept : _codec(codec) {}
    PngWriteFile(PngFormatCodec* codec, DataStreamInterface* stream) noexcept
        : _stream(stream), _codec(codec), _streamMode(true)
    {
    }
    ~PngWriteFile() override = default;

    WriteImageFileFrameInterface* createFrame() override;
    ImageFormatCodec* codec() const override;
    bool open(const FileSpecifier& file) override;
    const FileSpecifier& fileSpecifier() const override { return _file; }
    int maxFrameCount() const override { return 1; }
    FileSpecifier fileSpecifierAt(int) const override { return _file; }
    // True when the file was written; false, writing nothing, without rows,
    // with another codec's frame or after the first write. Throws
    // FileIOException "File Create Error" (5) when the output cannot be
    // made, FormatCodecException 3 for rows of another size and 8 for what
    // libpng refuses.
    bool write(WriteImageFileFrameInterface* frame, RowIteratorInterface* rows) override;

private:
    DataStreamInterface* _stream = nullptr;
    FileSpecifier _file{StringBuffer(), 1};
    PngFormatCodec* _codec;
    bool _written = false;
    bool _streamMode = false;
};

} // namespace Tegula
