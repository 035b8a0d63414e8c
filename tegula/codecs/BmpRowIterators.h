#pragma once

#include "tegula/codecs/BmpReader.h"

namespace Tegula {

// Uncompressed rows, fetched from their computed place in the file and
// converted in the caller's buffer.
class BmpRowIteratorUC : public SubRegionRowIteratorInterface {
public:
    BmpRowIteratorUC(const CodecFile& handle, const BmpLayout& layout);

    int rowBytes() const override { return _layout.rowBytes; }
    void readRow(DataBuffer& row) override;
    bool nextRow() override;
    int height() const override { return _lastRow - _firstRow + 1; }
    int width() const override { return _lastColumn - _firstColumn + 1; }
    void start() override;
    void finish() override {}
    void resetRegion() override;
    void setRegionStart(int row, int column) override;
    void regionStart(int& row, int& column) const override;
    void setRegionEnd(int row, int column) override;
    void regionEnd(int& row, int& column) const override;

protected:
    // Byte offset of a column within a stored row, and the bytes read per row.
    virtual std::int64_t columnOffset(int column) const = 0;
    virtual std::int64_t bytesPerRow() const = 0;
    // Widens the bytes read (at the start of the row) into delivered pixels.
    virtual void convert(unsigned char* row) const = 0;
    int pixelCount() const { return _lastColumn - _firstColumn + 1; }

    int _firstColumn = 0, _firstRow = 0, _lastColumn = 0, _lastRow = 0;

private:
    const CodecFile& _handle;
    BmpLayout _layout;
    int _currentRow = 0;
};

class BmpRowIterator_1_1 : public BmpRowIteratorUC {
public:
    BmpRowIterator_1_1(const CodecFile& handle, const BmpLayout& layout, bool invert)
        : BmpRowIteratorUC(handle, layout), _invert(invert)
    {
    }

protected:
    std::int64_t columnOffset(int column) const override { return column / 8; }
    std::int64_t bytesPerRow() const override { return _lastColumn / 8 - _firstColumn / 8 + 1; }
    void convert(unsigned char* row) const override;

private:
    bool _invert;
};

// Two colours that are not black and white: one palette index byte a pixel.
class BmpRowIterator_1_8 : public BmpRowIteratorUC {
public:
    using BmpRowIteratorUC::BmpRowIteratorUC;

protected:
    std::int64_t columnOffset(int column) const override { return column / 8; }
    std::int64_t bytesPerRow() const override { return _lastColumn / 8 - _firstColumn / 8 + 1; }
    void convert(unsigned char* row) const override;
};

class BmpRowIterator_4_8 : public BmpRowIteratorUC {
public:
    BmpRowIterator_4_8(const CodecFile& handle, const BmpLayout& layout, bool grey);

protected:
    std::int64_t columnOffset(int column) const override { return column / 2; }
    std::int64_t bytesPerRow() const override { return _lastColumn / 2 - _firstColumn / 2 + 1; }
    void convert(unsigned char* row) const override;

private:
    unsigned char _levels[16];
};

class BmpRowIterator_8_8 : public BmpRowIteratorUC {
public:
    using BmpRowIteratorUC::BmpRowIteratorUC;

protected:
    std::int64_t columnOffset(int column) const override { return column; }
    std::int64_t bytesPerRow() const override { return pixelCount(); }
    void convert(unsigned char*) const override {}
};

class BmpRowIterator_bf16_32 : public BmpRowIteratorUC {
public:
    BmpRowIterator_bf16_32(const CodecFile& handle, const BmpLayout& layout, const std::uint32_t masks[3]);

protected:
    std::int64_t columnOffset(int column) const override { return std::int64_t{column} * 2; }
    std::int64_t bytesPerRow() const override { return (std::int64_t{_lastColumn} + 1) * 2 - columnOffset(_firstColumn); }
    void convert(unsigned char* row) const override;

private:
    std::uint32_t _mask[3];
    int _shift[3];
    unsigned char _levels5[32];
    unsigned char _levels6[64];
};

class BmpRowIterator_24_32 : public BmpRowIteratorUC {
public:
    using BmpRowIteratorUC::BmpRowIteratorUC;

protected:
    std::int64_t columnOffset(int column) const override { return std::int64_t{column} * 3; }
    std::int64_t bytesPerRow() const override { return (std::int64_t{_lastColumn} + 1) * 3 - columnOffset(_firstColumn); }
    void convert(unsigned char* row) const override;
};

class BmpRowIterator_32_32 : public BmpRowIteratorUC {
public:
    using BmpRowIteratorUC::BmpRowIteratorUC;

protected:
    std::int64_t columnOffset(int column) const override { return std::int64_t{column} * 4; }
    std::int64_t bytesPerRow() const override { return (std::int64_t{_lastColumn} + 1) * 4 - columnOffset(_firstColumn); }
    void convert(unsigned char* row) const override;
};

// Run-length rows, decoded in stored order (bottom row first), one byte per
// pixel. Nothing is written past the row buffer. After an end of bitmap, or
// where the data runs out, the rest of the image is index 0; data that runs
// out first is told to `endedEarly`.
class BmpRLERowIterator : public RowIteratorInterface {
public:
    static constexpr int InputBytes = 16384;

    BmpRLERowIterator(const CodecFile& handle, const BmpLayout& layout, bool* endedEarly = nullptr);

    int rowBytes() const override { return _layout.rowBytes; }
    void readRow(DataBuffer& row) override;
    bool nextRow() override;
    int height() const override { return _layout.height; }
    int width() const override { return _layout.width; }
    void start() override;
    void finish() override;
    int zeroRowsFrom() const override { return _zeroFrom; }

private:
    bool _ensure(int bytes);
    void _decodeRow();
    void _put(int& x, unsigned char value);
    // No more codes: the rest of the row from x and every later row are 0.
    void _end(int x, bool early);

    const CodecFile& _handle;
    BmpLayout _layout;
    int _mode; // 1: 8-bit data, 2: 4-bit data
    int _currentRow = 0;
    std::int64_t _fileOffset = 0;
    bool _moreInput = true;
    bool _ended = false;
    int _zeroFrom = 0;
    bool* _endedEarly;
    int _pending = 0; // encoded run carried into the next row
    unsigned char _pendingValue = 0;
    // The row before filled and its end of line has not come yet (8-bit
    // data): an end of line now ends that row, not this one.
    bool _rowBeforeOpen = false;
    std::vector<unsigned char> _input;
    int _at = 0;
    int _filled = 0;
    std::vector<unsigned char> _row;
};

} // namespace Tegula
