/*
 * Declares a picture decoder and the file, frame and row iterator classes that present it through
 * the library's reader interfaces. A file object creates a frame, the frame owns one decoder, and
 * the iterators read rows through a reference to that decoder. The correlations belong to the file
 * object and are only borrowed by its frames, so the file should outlive the frames, and each
 * frame its iterators.
 */
#pragma once

#include "tegula/CodecProperties.h"
#include "tegula/ImageFileInterface.h"
#include "tegula/codecs/FrameSupport.h"
#include "tegula/platform/MappedFile.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Tegula {

// Bottom and right are exclusive. Width and height can be negative after clipping, so test for
// less than 1, not for 0.
struct PictRect {
    int top = 0, left = 0, bottom = 0, right = 0;
    int width() const { return right - left; }
    int height() const { return bottom - top; }
};

// The bitmap operations of a QuickDraw picture, recorded when the picture
// is parsed and drawn one frame row at a time when the row is asked for:
// no whole-frame buffer is kept, only the operations' own pixels.
class PictDecoder {
public:
    explicit PictDecoder(const FileSpecifier& file);
    ~PictDecoder();
    PictDecoder(const PictDecoder&) = delete;
    PictDecoder& operator=(const PictDecoder&) = delete;

    bool supported() const noexcept { return _supported; }
    // The picture frame's size passes the image limit.
    bool beyondLimit(std::int64_t& width, std::int64_t& height) const noexcept
    {
        // Both values are written even when the result is false; they are 0 unless the
        // constructor's size check failed.
        width = _declaredWidth, height = _declaredHeight;
        return _beyondLimit;
    }
    int width() const noexcept { return _width; }
    int height() const noexcept { return _height; }
    // 8 for a picture made of a single indexed operation, 24 for other recorded operations, and 0
    // if none was recorded.
    int depth() const noexcept { return _depth; }
    int paletteCount() const noexcept { return _paletteCount; }
    const unsigned char* palette() const noexcept { return _palette; }
    // Row `row` of the picture: index bytes (depth 8) or R, G, B, 0xFF.
    void readRow(int row, unsigned char* out);

    // Left incomplete here and defined in the source file, which is why the destructor is defined
    // there too.
    struct Operation;

private:
    bool _take(std::int64_t count);
    unsigned _u8();
    unsigned _u16();
    std::uint32_t _u32();
    void _skip(std::int64_t count) { _take(count); }
    PictRect _rect();
    void _skipRegion();
    bool _colourTable(std::vector<std::uint16_t>& table, int& count);
    bool _pixelData(const PictRect& bounds, int rowBytes, int pixelSize, std::vector<unsigned char>& out, int& stride);
    void _parse();
    bool _opcode(unsigned op);
    bool _bitsOperation(bool region);
    bool _directOperation();
    bool _pixelPattern();
    void _record(std::unique_ptr<Operation> op);
    // Draws the operation's part of frame row `row` into the row's index
    // bytes (depth 8) or its 16-bit red, green and blue samples.
    void _drawRow(const Operation& op, int row, unsigned char* index, std::uint16_t* rgb) const;

    // Must stay open for the decoder's lifetime while parsing reads through _picture, which points
    // into it.
    MappedFile _map;
    const unsigned char* _picture = nullptr;
    std::int64_t _length = 0;
    // Cursor relative to _picture, not to the start of the file.
    std::int64_t _at = 0;
    // Never reset once set; reads after it return 0.
    bool _overrun = false;
    // True for version 2 pictures, whose opcodes are two bytes wide and aligned to even offsets.
    bool _wide = false;
    PictRect _frame, _clip, _lastRect;
    std::uint16_t _foreground[3] = {}, _background[3] = {0xFFFF, 0xFFFF, 0xFFFF}, _operation[3] = {};
    int _width = 0, _height = 0;
    int _depth = 0;
    // In file order, which is also the drawing order: later operations draw over or combine with
    // earlier ones.
    std::vector<std::unique_ptr<Operation>> _operations;
    // Kept between calls to avoid allocating for each row; its content does not outlast one
    // readRow.
    std::vector<std::uint16_t> _line; // one row's red, green, blue samples
    unsigned char _palette[256 * 3] = {};
    int _paletteCount = 0;
    bool _supported = true;
    bool _beyondLimit = false;
    std::int64_t _declaredWidth = 0;
    std::int64_t _declaredHeight = 0;
};

class PictReadFile : public ReadImageFileInterface {
public:
    PictReadFile(ImageFormatCodec* codec, const FileSpecifier& file, FormatCodecPropertySetIterator* correlations);
    ~PictReadFile() override;

    ImageFormatCodec* codec() const override { return _codec; }
    const FileSpecifier& fileSpecifier() const override { return _file; }
    int frameCount() const override { return 1; }
    FileSpecifier fileSpecifierAt(int) const override { return _file; }
    int isOpen() const override { return _open ? 1 : 0; }
    ReadImageFileFrameInterface* openFrame(int index) override;
    bool refusedForLimit(std::int64_t& width, std::int64_t& height) const override
    {
        return _refusal.get(width, height);
    }

private:
    ImageFormatCodec* _codec;
    FileSpecifier _file;
    // Owned: deleted in the destructor. Frames hold the same pointer without owning it.
    FormatCodecPropertySetIterator* _correlations;
    bool _open = false;
    // Cleared at each openFrame, so it describes only the latest attempt.
    LimitRefusal _refusal;
};

class PictReadFileFrame : public ReadImageFileFrameInterface {
public:
    PictReadFileFrame(std::unique_ptr<PictDecoder> decoder, FormatCodecPropertySetIterator* correlations);

    bool supportsAccess(int accessKind) const override { return accessKind == 0; }
    int frameIndex() const override { return 1; }
    void size(int& height, int& width) const override;
    int kind() const override { return _decoder->depth() == 8 ? 2 : 1; }
    int dataType() const override { return _decoder->depth() == 8 ? 1 : 3; }
    // At depth 24 a delivered row still takes 4 bytes per pixel, the last being 0xFF, so buffers
    // should be sized from rowBytes() and not from this value.
    int bitsPerPixel() const override { return _decoder->depth(); }
    int orientation() const override { return 0; }
    int paletteSize() const override { return _decoder->depth() == 8 ? _decoder->paletteCount() : 0; }
    void palette(int count, unsigned char* rgb) const override;
    RowIteratorInterface* createRowIterator() override;
    bool auxiliaryFrameQuery(int, int) const override { return false; }
    FormatCodecPropertySetIterator* properties() const override;
    FormatCodecPropertyInterface* propertyByName(const StringBuffer&) const override { return nullptr; }
    FormatCodecPropertyInterface* propertyById(int id) const override;

private:
    std::unique_ptr<PictDecoder> _decoder;
    // Borrowed from the PictReadFile that opened the frame, and not deleted here.
    FormatCodecPropertySetIterator* _correlations;
};

class PictRowIterator : public RowIteratorInterface {
public:
    explicit PictRowIterator(PictDecoder& decoder);

    int rowBytes() const override { return _rowBytes; }
    void readRow(DataBuffer& row) override;
    bool nextRow() override;
    int height() const override { return _height; }
    int width() const override { return _width; }
    void start() override { _row = 0; }
    void finish() override {}

private:
    // Belongs to the frame. Iterators of one frame keep separate positions but share this decoder
    // and its row buffer.
    PictDecoder& _decoder;
    int _width, _height, _rowBytes;
    // Moved only by start and nextRow; readRow does not advance it, so the same row can be read
    // again.
    int _row = 0;
};

} // namespace Tegula
