#pragma once

#include "tegula/CodecProperties.h"
#include "tegula/ImageFileInterface.h"
#include "tegula/codecs/FrameSupport.h"
#include "tegula/platform/CodecFile.h"

#include <cstdint>
#include <vector>

namespace Tegula {

class FlicPropertySetIterator : public FormatCodecPropertySetIterator {
public:
    using FormatCodecPropertySetIterator::FormatCodecPropertySetIterator;
};

class FlicReadFile : public ReadImageFileInterface {
public:
    FlicReadFile(ImageFormatCodec* codec, const FileSpecifier& file, FormatCodecPropertySetIterator* correlations);
    ~FlicReadFile() override;

    ImageFormatCodec* codec() const override { return _codec; }
    const FileSpecifier& fileSpecifier() const override { return _file; }
    int frameCount() const override { return 1; }
    FileSpecifier fileSpecifierAt(int) const override { return _file; }
    int isOpen() const override { return _frames; }
    ReadImageFileFrameInterface* openFrame(int index) override;

private:
    ImageFormatCodec* _codec;
    FileSpecifier _file;
    int _frames = 0;
    FormatCodecPropertySetIterator* _correlations;
};

// Applies the chunks of frames 0 to n of an animation to one image.
class FlicChunkDecoder {
public:
    FlicChunkDecoder(SequentialReader& in, int height, int width, unsigned char* image, unsigned char* palette)
        : _in(in), _height(height), _width(width), _image(image), _palette(palette)
    {
    }
    void decodeFrames(int last);

private:
    bool _colour(bool sixtyFourLevels);
    bool _byteRun();
    bool _byteDelta();
    bool _wordDelta();
    void _put(int line, int column, unsigned char value)
    {
        if (line >= 0 && line < _height && column >= 0 && column < _width)
            _image[static_cast<std::size_t>(line) * static_cast<std::size_t>(_width) + static_cast<std::size_t>(column)] = value;
    }

    SequentialReader& _in;
    int _height, _width;
    unsigned char* _image;
    unsigned char* _palette;
};

class FlicReadFileFrame : public ReadImageFileFrameInterface {
public:
    // FLIC reads no side files: the read file keeps its correlation set.
    FlicReadFileFrame(const FileSpecifier& file, int index);
    bool valid() const { return _valid; }

    bool supportsAccess(int accessKind) const override { return accessKind == 0; }
    int frameIndex() const override { return _index; }
    void size(int& height, int& width) const override { height = _height, width = _width; }
    int kind() const override { return 2; }
    int dataType() const override { return 1; }
    int bitsPerPixel() const override { return 8; }
    int orientation() const override { return 0; }
    int paletteSize() const override { return 256; }
    void palette(int count, unsigned char* rgb) const override;
    RowIteratorInterface* createRowIterator() override;
    bool auxiliaryFrameQuery(int, int) const override { return false; }
    FormatCodecPropertySetIterator* properties() const override;
    FormatCodecPropertyInterface* propertyByName(const StringBuffer&) const override { return nullptr; }
    FormatCodecPropertyInterface* propertyById(int) const override { return nullptr; }

private:
    CodecFile _handle;
    int _height = 0, _width = 0;
    int _index;
    unsigned char _palette[256 * 3] = {};
    std::vector<unsigned char> _image;
    bool _valid = false;
};

class FlicRowIterator : public RowIteratorInterface {
public:
    FlicRowIterator(const unsigned char* image, int height, int width)
        : _image(image), _height(height), _width(width)
    {
    }

    int rowBytes() const override { return _width; }
    void readRow(DataBuffer& row) override;
    bool nextRow() override;
    int height() const override { return _height; }
    int width() const override { return _width; }
    void start() override { _row = 0; }
    void finish() override {}

private:
    const unsigned char* _image;
    int _height, _width;
    int _row = 0;
};

} // namespace Tegula
