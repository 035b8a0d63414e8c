#pragma once

#include "tegula/CodecProperties.h"
#include "tegula/ImageFileInterface.h"
#include "tegula/codecs/FrameSupport.h"
#include "tegula/platform/CodecFile.h"

#include <cstdint>
#include <memory>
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
    bool refusedForLimit(std::int64_t& width, std::int64_t& height) const override
    {
        return _refusal.get(width, height);
    }

private:
    ImageFormatCodec* _codec;
    FileSpecifier _file;
    int _frames = 0;
    FormatCodecPropertySetIterator* _correlations;
    LimitRefusal _refusal;
};

// The pixels of one frame. A row is allocated when something is drawn on
// it, so a large declared size over little data allocates only the row
// table; rows never drawn read as 0.
class FlicCanvas {
public:
    FlicCanvas(int height, int width) : _width(width), _rows(static_cast<std::size_t>(height)) {}
    int height() const noexcept { return static_cast<int>(_rows.size()); }
    int width() const noexcept { return _width; }
    // The row, allocated (all 0) on first use; null when memory runs out.
    unsigned char* row(int line);
    const unsigned char* drawnRow(int line) const { return _rows[static_cast<std::size_t>(line)].get(); }
    void clear();

private:
    int _width;
    std::vector<std::unique_ptr<unsigned char[]>> _rows;
};

// Applies the chunks of frames 0 to n of an animation to a canvas; without
// one it only reads the palette, walking the same chunks.
class FlicChunkDecoder {
public:
    FlicChunkDecoder(SequentialReader& in, int height, int width, FlicCanvas* canvas, unsigned char* palette)
        : _in(in), _height(height), _width(width), _canvas(canvas), _palette(palette)
    {
    }
    // False when the data ends inside one of the frames asked for.
    bool decodeFrames(int last);

private:
    bool _colour(bool sixtyFourLevels);
    bool _byteRun();
    bool _byteDelta();
    bool _wordDelta();
    bool _copy();
    void _put(int line, int column, unsigned char value)
    {
        if (_canvas && line >= 0 && line < _height && column >= 0 && column < _width)
            if (unsigned char* row = _canvas->row(line))
                row[column] = value;
    }

    SequentialReader& _in;
    int _height, _width;
    FlicCanvas* _canvas;
    unsigned char* _palette;
};

class FlicReadFileFrame : public ReadImageFileFrameInterface {
public:
    // FLIC reads no side files: the read file keeps its correlation set.
    FlicReadFileFrame(const FileSpecifier& file, int index);
    bool valid() const { return _valid; }
    bool beyondLimit() const { return _beyondLimit; }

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
    bool dataEndedEarly() const override { return _endedEarly; }

private:
    CodecFile _handle;
    int _height = 0, _width = 0;
    int _index;
    int _frames = 0;
    unsigned char _palette[256 * 3] = {};
    // Decoded when rows are first asked for, not when the frame opens.
    std::unique_ptr<FlicCanvas> _canvas;
    bool _valid = false;
    bool _beyondLimit = false;
    bool _endedEarly = false;
};

class FlicRowIterator : public RowIteratorInterface {
public:
    explicit FlicRowIterator(const FlicCanvas& canvas)
        : _canvas(canvas), _height(canvas.height()), _width(canvas.width())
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
    const FlicCanvas& _canvas;
    int _height, _width;
    int _row = 0;
};

} // namespace Tegula
