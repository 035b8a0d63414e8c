#pragma once

#include "tegula/ImageFileInterface.h"

#include <cstdint>
#include <vector>

namespace Tegula {

// Coding modes of the CCITT coder.
enum CCITTMode : int {
    CCITTGroup3OneD = 0,
    CCITTGroup3TwoD = 1,
    CCITTGroup4 = 2,
};

// Rows of 1-bit pixels (leftmost in the most significant bit, 1 black),
// (width + 7) / 8 bytes each, decoded from Group 3 or Group 4 code.
class CCITTDecoder {
public:
    virtual ~CCITTDecoder() = default;
    // False when the width is unusable or the run arrays cannot be had;
    // such a decoder decodes nothing.
    virtual bool setup(int mode, int standardOrder, int width) = 0;
    virtual bool decodeBlock(const unsigned char* code, int length, unsigned char* rows, int size) = 0;
    virtual void attach(DataStreamInterface* stream) = 0;
    // Fills byteCount / rowBytes rows; false when the code ended early.
    virtual bool decodeRows(unsigned char* rows, int byteCount) = 0;
};

class CCITTEncoder {
public:
    virtual ~CCITTEncoder() = default;
    virtual bool setup(int mode, int fillOrder, int options, int width) = 0;
    virtual bool encodeBlock(const unsigned char* rows, int byteCount, unsigned char* out, int capacity,
                             int& produced) = 0;
    virtual void attach(unsigned char* out, int capacity) = 0;
    virtual void rewindOutput() = 0;
    virtual bool encodeRows(const unsigned char* rows, int byteCount, int& produced) = 0;
    virtual int finishCode(int& produced) = 0;
};

class Decoder : public CCITTDecoder {
public:
    Decoder() noexcept = default;
    bool setup(int mode, int standardOrder, int width) override;
    bool decodeBlock(const unsigned char* code, int length, unsigned char* rows, int size) override;
    void attach(DataStreamInterface* stream) override;
    // Decodes from a block in memory (kept by the caller) with later
    // decodeRows calls, a few rows at a time.
    void attachBlock(const unsigned char* code, int length);
    bool decodeRows(unsigned char* rows, int byteCount) override;

private:
    enum class RowEnd { Normal, Eol, Bad, Premature };

    bool _need(int bits)
    {
        return _bitCount >= bits || _refill(bits);
    }
    bool _refill(int bits);
    void _drop(int bits) noexcept
    {
        _bits = bits >= 32 ? 0 : _bits >> bits;
        _bitCount = _bitCount > bits ? _bitCount - bits : 0;
    }
    bool _synchroniseEol(bool& ended);
    RowEnd _decodeRow1D();
    RowEnd _decodeRow2D();
    RowEnd _readRun(int colour, std::int64_t& run);
    bool _emit(std::int64_t run)
    {
        if (_runCount >= static_cast<std::int32_t>(_runs.size()))
            return false;
        // Runs are kept within 0 and 2^30: a make-up chain cannot overflow.
        _runs[static_cast<std::size_t>(_runCount++)] =
            static_cast<std::int32_t>(run < 0 ? 0 : run > (std::int64_t{1} << 30) ? (std::int64_t{1} << 30) : run);
        return true;
    }
    void _restAsRun(std::int64_t position);
    void _repair(std::int64_t position);
    void _fill(unsigned char* row) const;
    void _takeAsReference();
    std::int64_t _runsTotal() const;

    std::int32_t _mode = 0;
    std::int32_t _standardOrder = 1;
    std::int32_t _width = 0;
    bool _twoD = false;
    bool _ready = false;
    std::int32_t _rowBytes = 0;
    const unsigned char* _order = nullptr;
    std::uint32_t _bits = 0;
    std::int32_t _bitCount = 0;
    bool _eolSeen = false;
    std::vector<std::int32_t> _runs;      // the row being decoded: white, black, ...
    std::int32_t _runCount = 0;
    std::int64_t _pending = 0;            // pixels of the run still open
    std::int64_t _reached = 0;            // position reached in the row
    std::vector<std::int32_t> _reference; // changing positions of the reference row
    std::int32_t _referenceCount = 0;
    std::int32_t _rowCounter = 0;
    DataStreamInterface* _stream = nullptr;
    const unsigned char* _memory = nullptr;
    const unsigned char* _memoryEnd = nullptr;
};

class Encoder : public CCITTEncoder {
public:
    Encoder() noexcept = default;
    bool setup(int mode, int fillOrder, int options, int width) override;
    bool encodeBlock(const unsigned char* rows, int byteCount, unsigned char* out, int capacity,
                     int& produced) override;
    void attach(unsigned char* out, int capacity) override;
    void rewindOutput() override;
    bool encodeRows(const unsigned char* rows, int byteCount, int& produced) override;
    int finishCode(int& produced) override;

    // Bytes that one row can take at most in the mode, EOLs and padding included.
    static std::int64_t worstCaseRowBytes(int mode, int width);

private:
    void _reset();
    void _encode(const unsigned char* rows, int byteCount);
    void _put(std::uint32_t code, int length);
    void _putByte(unsigned char byte);
    void _padToByte();
    void _putRun(std::int32_t run, int colour);
    void _putEol();
    void _encode1D(const unsigned char* row);
    void _encode2D(const unsigned char* row, const unsigned char* reference);

    std::int32_t _mode = 0;
    std::int32_t _fillOrder = 1;
    std::int32_t _width = 0;
    bool _twoD = false;
    bool _fillBits = false;
    bool _byteAlign = false;
    bool _rowAlign = false;
    bool _option100 = false;
    bool _noEol = false;
    bool _overflow = false;
    std::int32_t _rowBytes = 0;
    unsigned _pendingByte = 0;
    int _freeBits = 8;
    int _tag = 0;
    std::vector<unsigned char> _referenceRow;
    int _k = 0, _bigK = 0;
    unsigned char* _out = nullptr;
    std::int32_t _capacity = 0;
    std::int32_t _position = 0;
    std::int32_t _written = 0;
    std::int32_t _rowCounter = 0;
};

// A coded block in memory, read as a stream.
class DecodeBlockStream : public DataStreamInterface {
public:
    DecodeBlockStream(const unsigned char* data, int length) noexcept : _data(data), _length(length) {}
    void read(int count, void* buffer, int& countRead) override;
    bool write(int, const void*) override { return false; }
    bool setMode(int mode) override;
    bool rewind() override;
    void close() override { _mode = 0; }

private:
    const unsigned char* _data;
    std::int32_t _length;
    std::int32_t _position = 0;
    std::int32_t _mode = 0;
};

} // namespace Tegula
