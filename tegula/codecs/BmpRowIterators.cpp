#include "tegula/codecs/BmpRowIterators.h"

#include "tegula/DataBuffer.h"

#include <algorithm>
#include <cstring>

namespace Tegula {

namespace {

int clamp(int value, int count)
{
    return std::max(0, std::min(value, count - 1));
}

} // namespace

BmpRowIteratorUC::BmpRowIteratorUC(const CodecFile& handle, const BmpLayout& layout)
    : _handle(handle), _layout(layout)
{
    resetRegion();
}

void BmpRowIteratorUC::resetRegion()
{
    _firstRow = _firstColumn = 0;
    _lastRow = _layout.height - 1;
    _lastColumn = _layout.width - 1;
}

void BmpRowIteratorUC::setRegionStart(int row, int column)
{
    _firstRow = clamp(row, _layout.height);
    _firstColumn = clamp(column, _layout.width);
}

void BmpRowIteratorUC::regionStart(int& row, int& column) const
{
    row = _firstRow, column = _firstColumn;
}

void BmpRowIteratorUC::setRegionEnd(int row, int column)
{
    _lastRow = clamp(row, _layout.height);
    _lastColumn = clamp(column, _layout.width);
}

void BmpRowIteratorUC::regionEnd(int& row, int& column) const
{
    row = _lastRow, column = _lastColumn;
}

void BmpRowIteratorUC::start()
{
    _currentRow = _firstRow;
}

bool BmpRowIteratorUC::nextRow()
{
    ++_currentRow;
    return true;
}

void BmpRowIteratorUC::readRow(DataBuffer& row)
{
    unsigned char* bytes = row.data();
    const std::int64_t wanted = bytesPerRow();
    const std::int64_t delivered = (std::int64_t{pixelCount()} * _layout.outputBits + 7) / 8;
    const std::int64_t needed = std::max(wanted, delivered);
    // An empty region or a buffer short of the region's row gets nothing.
    if (!bytes || wanted < 1 || row.size() < needed)
        return;
    // What a short file does not supply reads as 0.
    std::memset(bytes, 0, static_cast<std::size_t>(needed));
    if (_currentRow >= 0 && _currentRow < _layout.height)
        _handle.readSome(_layout.rowPosition(_currentRow) + columnOffset(_firstColumn), bytes,
                         static_cast<std::size_t>(wanted));
    convert(bytes);
}

void BmpRowIterator_1_1::convert(unsigned char* row) const
{
    const std::int64_t count = bytesPerRow();
    if (_invert)
        for (std::int64_t i = 0; i < count; ++i)
            row[i] = static_cast<unsigned char>(~row[i]);
    // A region that starts inside a byte is moved to the first bit.
    const int shift = _firstColumn % 8;
    if (shift != 0) {
        for (std::int64_t i = 0; i < count; ++i) {
            const unsigned next = i + 1 < count ? row[i + 1] : 0;
            row[i] = static_cast<unsigned char>((row[i] << shift) | (next >> (8 - shift)));
        }
    }
    // Bits past the region's last pixel are cleared.
    const int pixels = pixelCount();
    if (pixels % 8 != 0)
        row[pixels / 8] &= static_cast<unsigned char>(0xFF00 >> (pixels % 8));
    std::memset(row + (pixels + 7) / 8, 0, static_cast<std::size_t>(count - (pixels + 7) / 8));
}

void BmpRowIterator_1_8::convert(unsigned char* row) const
{
    // Backwards: pixel i's bit lies in byte (first + i) / 8, never after byte i.
    const int first = _firstColumn % 8;
    for (int i = pixelCount() - 1; i >= 0; --i) {
        const int bit = first + i;
        row[i] = static_cast<unsigned char>((row[bit / 8] >> (7 - bit % 8)) & 1);
    }
}

BmpRowIterator_4_8::BmpRowIterator_4_8(const CodecFile& handle, const BmpLayout& layout, bool grey)
    : BmpRowIteratorUC(handle, layout)
{
    for (int v = 0; v < 16; ++v)
        _levels[v] = static_cast<unsigned char>(grey ? v * 17 : v);
}

void BmpRowIterator_4_8::convert(unsigned char* row) const
{
    // Backwards, so that no byte is overwritten before it is read.
    const int first = _firstColumn & 1;
    for (int i = pixelCount() - 1; i >= 0; --i) {
        const int nibble = first + i;
        const unsigned byte = row[nibble / 2];
        row[i] = _levels[(nibble & 1) ? (byte & 0x0F) : (byte >> 4)];
    }
}

BmpRowIterator_bf16_32::BmpRowIterator_bf16_32(const CodecFile& handle, const BmpLayout& layout,
                                               const std::uint32_t masks[3])
    : BmpRowIteratorUC(handle, layout)
{
    for (int c = 0; c < 3; ++c) {
        std::uint32_t mask = masks[c];
        int shift = 0;
        while (mask != 0 && (mask & 1u) == 0) {
            mask >>= 1;
            ++shift;
        }
        _mask[c] = mask;
        _shift[c] = shift;
    }
    for (int v = 0; v < 32; ++v)
        _levels5[v] = static_cast<unsigned char>((v * 8) % 256);
    for (int v = 0; v < 64; ++v)
        _levels6[v] = static_cast<unsigned char>((v * 4) % 256);
}

void BmpRowIterator_bf16_32::convert(unsigned char* row) const
{
    // A mask wider than its table gives the table entry of its low bits.
    const bool wideGreen = _mask[1] > 31;
    for (int i = pixelCount() - 1; i >= 0; --i) {
        const unsigned w = row[2 * i] | (row[2 * i + 1] << 8);
        unsigned char* out = row + 4 * i;
        const unsigned green = (w >> _shift[1]) & _mask[1];
        out[0] = _levels5[((w >> _shift[0]) & _mask[0]) & 31];
        out[1] = wideGreen ? _levels6[green & 63] : _levels5[green & 31];
        out[2] = _levels5[((w >> _shift[2]) & _mask[2]) & 31];
        out[3] = 255;
    }
}

void BmpRowIterator_24_32::convert(unsigned char* row) const
{
    for (int i = pixelCount() - 1; i >= 0; --i) {
        const unsigned char blue = row[3 * i], green = row[3 * i + 1], red = row[3 * i + 2];
        unsigned char* out = row + 4 * i;
        out[0] = red, out[1] = green, out[2] = blue, out[3] = 255;
    }
}

void BmpRowIterator_32_32::convert(unsigned char* row) const
{
    for (int i = 0; i < pixelCount(); ++i) {
        unsigned char* p = row + 4 * i;
        std::swap(p[0], p[2]);
        p[3] = 255;
    }
}

BmpRLERowIterator::BmpRLERowIterator(const CodecFile& handle, const BmpLayout& layout, bool* endedEarly)
    : _handle(handle), _layout(layout), _mode(layout.compression == 1 ? 1 : 2), _zeroFrom(layout.height),
      _endedEarly(endedEarly)
{
}

void BmpRLERowIterator::start()
{
    _input.assign(InputBytes, 0);
    _row.assign(static_cast<std::size_t>(_layout.rowBytes), 0);
    _currentRow = 0;
    _at = _filled = 0;
    _pending = 0;
    _rowBeforeOpen = false;
    _moreInput = true;
    _ended = false;
    _zeroFrom = _layout.height;
    _fileOffset = _layout.dataOffset;
    _decodeRow();
}

void BmpRLERowIterator::finish()
{
    std::vector<unsigned char>().swap(_input);
    std::vector<unsigned char>().swap(_row);
}

void BmpRLERowIterator::readRow(DataBuffer& row)
{
    if (row.data() && row.size() >= _layout.rowBytes && !_row.empty())
        std::memcpy(row.data(), _row.data(), _row.size());
}

bool BmpRLERowIterator::nextRow()
{
    if (_currentRow + 1 >= _layout.height)
        return false;
    ++_currentRow;
    _decodeRow();
    return true;
}

// At least `bytes` unread bytes in the input buffer, topping it up.
bool BmpRLERowIterator::_ensure(int bytes)
{
    if (_filled - _at >= bytes)
        return true;
    if (!_moreInput || bytes > InputBytes)
        return false;
    const int left = _filled - _at;
    std::memmove(_input.data(), _input.data() + _at, static_cast<std::size_t>(left));
    const std::size_t got = _handle.readSome(_fileOffset, _input.data() + left, static_cast<std::size_t>(InputBytes - left));
    _fileOffset += static_cast<std::int64_t>(got);
    _at = 0;
    _filled = left + static_cast<int>(got);
    _moreInput = _filled == InputBytes;
    return _filled >= bytes;
}

void BmpRLERowIterator::_put(int& x, unsigned char value)
{
    _row[static_cast<std::size_t>(x++)] = value;
}

void BmpRLERowIterator::_end(int x, bool early)
{
    _ended = true;
    _rowBeforeOpen = false;
    std::fill(_row.begin() + x, _row.end(), 0);
    _zeroFrom = x == 0 ? _currentRow : _currentRow + 1;
    if (early && _endedEarly)
        *_endedEarly = true;
}

void BmpRLERowIterator::_decodeRow()
{
    if (_row.empty())
        return;
    const int width = _layout.width;
    // After the end of the bitmap or of the data every pixel is index 0.
    if (_ended) {
        std::fill(_row.begin(), _row.end(), 0);
        return;
    }
    int x = 0;
    if (_pending > 0) {
        const int n = std::min(_pending, width);
        _pending -= n;
        for (int i = 0; i < n; ++i)
            _put(x, _pendingValue);
    }
    while (x < width && !_ended) {
        if (!_ensure(2))
            return _end(x, true);
        const int count = _input[static_cast<std::size_t>(_at)];
        const unsigned char value = _input[static_cast<std::size_t>(_at) + 1];
        _at += 2;
        if (count > 0) {
            int n = count;
            if (n > width - x) {
                // 8-bit runs go on in the next row; 4-bit runs stop at the row's end.
                if (_mode == 1) {
                    _pending = n - (width - x);
                    _pendingValue = value;
                }
                n = width - x;
            }
            for (int i = 0; i < n; ++i)
                _put(x, _mode == 1 ? value : static_cast<unsigned char>(i % 2 == 0 ? value >> 4 : value & 0x0F));
            continue;
        }
        if (value == 0) { // end of line
            if (x == 0) {
                _rowBeforeOpen = false;
                continue;
            }
            if (_mode == 1 && _rowBeforeOpen) {
                // The end of the row before, which filled first: what came
                // since was its padding past the width (writers pad rows to
                // their stored length). This row starts now.
                _rowBeforeOpen = false;
                _pending = 0;
                x = 0;
                continue;
            }
            _rowBeforeOpen = false;
            return;
        }
        if (value == 1) // end of bitmap: the rest of the image is index 0
            return _end(x, false);
        if (value == 2) { // delta: moves nothing
            if (!_ensure(2))
                return _end(x, true);
            _at += 2;
            continue;
        }
        // An absolute run, padded to an even number of bytes; cut at the row's end.
        const int pixels = value;
        const int dataBytes = _mode == 1 ? pixels : (pixels + 1) / 2;
        const int stored = dataBytes + (dataBytes % 2);
        if (!_ensure(stored))
            return _end(x, true);
        const unsigned char* data = _input.data() + _at;
        const int n = std::min(pixels, width - x);
        for (int i = 0; i < n; ++i)
            _put(x, _mode == 1 ? data[i] : static_cast<unsigned char>(i % 2 == 0 ? data[i / 2] >> 4 : data[i / 2] & 0x0F));
        _at += stored;
    }
    // Full before its end of line: the end may still come.
    _rowBeforeOpen = !_ended;
}

} // namespace Tegula
