#include "tegula/PixelWorkerFamilies.h"

#include "tegula/PagingManager.h"
#include "tegula/Session.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace Tegula {

namespace {

// Calls visit(offset, length, value) for each run of the n source bits from
// srcBit, in order.
template <class Visit>
void forEachRun(const void* src, std::ptrdiff_t srcBit, int n, Visit&& visit) noexcept
{
    const unsigned char* p = static_cast<const unsigned char*>(src) + (srcBit >> 3);
    int bit = static_cast<int>(srcBit & 7);
    for (int done = 0; done < n;) {
        int value = 0;
        const int length = nextRun(p, bit, value, n - done);
        if (length < 1)
            return;
        visit(done, length, value);
        done += length;
    }
}

// Sets or clears a column bit in `count` tile rows from `firstRow`.
void setColumnBits(unsigned char* tile, std::ptrdiff_t pitch, int byte, unsigned char mask, std::ptrdiff_t firstRow,
                   int count, int value) noexcept
{
    unsigned char* at = tile + firstRow * pitch + byte;
    for (int k = 0; k < count; ++k, at += pitch)
        *at = static_cast<unsigned char>(value ? *at | mask : *at & ~mask);
}

} // namespace

// Row primitives ------------------------------------------------------------

void copyPixels8(void* dst, const void* src, int n) noexcept
{
    if (n > 0)
        std::memcpy(dst, src, static_cast<std::size_t>(n));
}

void fillPixels8(void* dst, unsigned char value, int n) noexcept
{
    if (n > 0)
        std::memset(dst, value, static_cast<std::size_t>(n));
}

void copyPixels16(void* dst, const void* src, int n) noexcept
{
    if (n > 0)
        std::memcpy(dst, src, std::size_t(n) * 2);
}

void fillPixels16(void* dst, std::uint16_t value, int n) noexcept
{
    Pixels::fillRun<std::uint16_t>(dst, 0, value, n);
}

void copyPixels32(void* dst, const void* src, int n) noexcept
{
    if (n > 0)
        std::memcpy(dst, src, std::size_t(n) * 4);
}

void fillPixels32(void* dst, std::uint32_t value, int n) noexcept
{
    Pixels::fillRun<std::uint32_t>(dst, 0, value, n);
}

void fillPixels64(void* dst, std::uint32_t lowWord, std::uint32_t highWord, int n) noexcept
{
    // The pixel's two words in memory order, low word first.
    std::uint64_t value = 0;
    std::memcpy(&value, &lowWord, 4);
    std::memcpy(reinterpret_cast<unsigned char*>(&value) + 4, &highWord, 4);
    Pixels::fillRun<std::uint64_t>(dst, 0, value, n);
}

int nextRun(const unsigned char*& p, int& bit, int& value, int limit) noexcept
{
    value = (*p >> (7 - bit)) & 1;
    int n = 0;
    while (bit < 8 && n < limit && ((*p >> (7 - bit)) & 1) == value)
        ++bit, ++n;
    if (bit < 8)
        return n;
    ++p;
    bit = 0;
    const std::uint32_t fullWord = value ? 0xFFFFFFFFu : 0u;
    const unsigned char fullByte = value ? 0xFF : 0x00;
    while (n + 32 <= limit) {
        std::uint32_t word;
        std::memcpy(&word, p, 4);
        if (word != fullWord)
            break;
        p += 4;
        n += 32;
    }
    while (n + 8 <= limit && *p == fullByte)
        ++p, n += 8;
    while (n < limit && ((*p >> (7 - bit)) & 1) == value)
        ++bit, ++n;
    return n;
}

void setBits(void* row, int value, int firstBit, int n) noexcept
{
    if (n < 1)
        return;
    const int o = firstBit & 7;
    unsigned char* b = static_cast<unsigned char*>(row) + (firstBit >> 3);
    auto apply = [value](unsigned char& byte, unsigned mask) {
        byte = static_cast<unsigned char>(value ? byte | mask : byte & ~mask);
    };
    if (n <= 8 - o) {
        apply(*b, ((0xFFu >> (8 - n)) << (8 - o - n)) & 0xFFu);
        return;
    }
    apply(*b, 0xFFu >> o);
    const int whole = (n + o - 8) >> 3;
    std::memset(b + 1, value ? 0xFF : 0x00, static_cast<std::size_t>(whole));
    const int tail = (n + o) & 7;
    if (tail)
        apply(b[1 + whole], (0xFFu << (8 - tail)) & 0xFFu);
}

void fillBits(void* row, int value, int n) noexcept
{
    setBits(row, value, 0, n);
}

void copyBitsByRuns(const void* src, int srcBit, void* dst, int dstBit, int n) noexcept
{
    forEachRun(src, srcBit, n, [&](int offset, int length, int value) { setBits(dst, value, dstBit + offset, length); });
}

void copySetBitsByRuns(const void* src, int srcBit, void* dst, int dstBit, int n) noexcept
{
    forEachRun(src, srcBit, n, [&](int offset, int length, int value) {
        if (value)
            setBits(dst, 1, dstBit + offset, length);
    });
}

void copyBits(void* dst, int dstBit, const void* src, int srcBit, int n) noexcept
{
    if (n < 1)
        return;
    if ((dstBit & 7) == 0 && (srcBit & 7) == 0) {
        const int bytes = n >> 3;
        if (bytes > 0)
            std::memcpy(static_cast<unsigned char*>(dst) + (dstBit >> 3),
                        static_cast<const unsigned char*>(src) + (srcBit >> 3), static_cast<std::size_t>(bytes));
        if (n & 7)
            copyBitsByRuns(src, srcBit + bytes * 8, dst, dstBit + bytes * 8, n & 7);
        return;
    }
    copyBitsByRuns(src, srcBit, dst, dstBit, n);
}

// Copiers and blenders ------------------------------------------------------

template <class T>
void PixelCopierT<T>::copy(void* dst, int dstIndex, const void* src, int srcIndex, int count)
{
    Pixels::copyRun<T>(dst, dstIndex, src, srcIndex, count);
}

template <class T>
void PixelCopierT<T>::fill(void* dst, int index, ImagePixel value, int count)
{
    unsigned char* at = static_cast<unsigned char*>(dst) + std::ptrdiff_t(index) * std::ptrdiff_t(sizeof(T));
    const T pixel = Pixels::keyOf<T>(&value);
    if constexpr (sizeof(T) == 1) {
        fillPixels8(at, pixel, count);
    } else if constexpr (sizeof(T) == 2) {
        fillPixels16(at, pixel, count);
    } else if constexpr (sizeof(T) == 4) {
        fillPixels32(at, pixel, count);
    } else {
        std::uint32_t words[2];
        std::memcpy(words, &pixel, 8);
        fillPixels64(at, words[0], words[1], count);
    }
}

template class PixelCopierT<std::uint8_t>;
template class PixelCopierT<std::uint16_t>;
template class PixelCopierT<std::uint32_t>;
template class PixelCopierT<std::uint64_t>;

BlendTables::BlendTables(int opacity) noexcept
{
    const double step = 0.00392156862745098;
    const int o = std::clamp(opacity, 0, 255);
    const int p = std::clamp(255 - opacity, 0, 255);
    for (int i = 0; i < 256; ++i) {
        const double a = std::trunc(((i * step) * (o * step)) * 255.0);
        const double b = std::trunc(((i * step) * (p * step)) * 255.0);
        _a[i] = static_cast<unsigned char>(std::clamp(a, 0.0, 255.0));
        _b[i] = static_cast<unsigned char>(std::clamp(b, 0.0, 255.0));
    }
}

void RgbaBlender::blendRun(void* dst, int dstIndex, const void* src, int srcIndex, int count,
                           bool skipClear) const noexcept
{
    auto* d = static_cast<unsigned char*>(dst) + std::ptrdiff_t(dstIndex) * 4;
    const auto* s = static_cast<const unsigned char*>(src) + std::ptrdiff_t(srcIndex) * 4;
    for (int k = 0; k < count; ++k, d += 4, s += 4)
        if (!skipClear || s[3] != 0)
            _tables.blend(d, s);
}

void RgbaBlender::copy(void* dst, int dstIndex, const void* src, int srcIndex, int count)
{
    blendRun(dst, dstIndex, src, srcIndex, count, false);
}

void RgbaBlender::fill(void* dst, int index, ImagePixel value, int count)
{
    auto* d = static_cast<unsigned char*>(dst) + std::ptrdiff_t(index) * 4;
    const unsigned char a[3] = {_tables.a(value.value[0]), _tables.a(value.value[1]), _tables.a(value.value[2])};
    for (int k = 0; k < count; ++k, d += 4)
        for (int c = 0; c < 3; ++c) {
            const int sum = a[c] + _tables.b(d[c]);
            d[c] = static_cast<unsigned char>(sum >= 256 ? 255 : sum);
        }
}

void RgbaBlendRowSplitter::blendSplit(void* tileLine, int first, int sourceStart, int count,
                                      bool skipClear) const noexcept
{
    auto* d = static_cast<unsigned char*>(tileLine) + std::ptrdiff_t(first) * 4;
    const auto* source = static_cast<const unsigned char*>(_source);
    for (int k = 0; k < count; ++k, d += 4) {
        const unsigned char* s = source + sourceIndex(sourceStart, k) * 4;
        if (!skipClear || s[3] != 0)
            _tables.blend(d, s);
    }
}

// One-bit workers -------------------------------------------------------------

void OneBitLeftRightRowStitcher::stitch(const void* tile, int first, int count)
{
    if (count < 1)
        return;
    copyBits(_row, _position, static_cast<const unsigned char*>(tile) + _offset, first, count);
    _position += count;
}

void OneBitRightLeftRowStitcher::stitch(const void* tile, int first, int count)
{
    forEachRun(static_cast<const unsigned char*>(tile) + _offset, first, count, [&](int, int length, int value) {
        setBits(_row, value, _position - length + 1, length);
        _position -= length;
    });
}

void OneBitTransparentRowRowStitcher::stitch(const void* tile, int first, int count)
{
    const bool mirrored = _direction == AlongRowMirrored;
    forEachRun(static_cast<const unsigned char*>(tile) + _offset, first, count, [&](int, int length, int value) {
        if (value)
            setBits(_row, 1, mirrored ? _position - length + 1 : _position, length);
        _position += mirrored ? -length : length;
    });
}

void OneBitColumnRowStitcher::stitch(const void* tile, int first, int count)
{
    const auto* column = static_cast<const unsigned char*>(tile) + _byte;
    const bool up = _direction == UpColumn;
    for (int k = 0; k < count;) {
        const int value = (column[(std::ptrdiff_t(first) + k) * _pitch] & _mask) != 0;
        int length = 1;
        while (k + length < count && ((column[(std::ptrdiff_t(first) + k + length) * _pitch] & _mask) != 0) == value)
            ++length;
        if (value || !_onesOnly)
            setBits(_row, value, up ? _position - length + 1 : _position, length);
        _position += up ? -length : length;
        k += length;
    }
}

void OneBitRowSplitter::split(void* tileLine, int first, int sourceStart, int count)
{
    if (!mirrored()) {
        if (_onesOnly)
            copySetBitsByRuns(_source, sourceStart, tileLine, first, count);
        else
            copyBits(tileLine, first, _source, sourceStart, count);
        return;
    }
    // Read forwards from the mirrored start; each run lands mirrored.
    forEachRun(_source, std::ptrdiff_t(_length) - sourceStart - count, count, [&](int offset, int length, int value) {
        if (value || !_onesOnly)
            setBits(tileLine, value, first + count - offset - length, length);
    });
}

void OneBitColumnRowSplitter::split(void* tile, int first, int sourceStart, int count)
{
    auto* bytes = static_cast<unsigned char*>(tile);
    const bool up = mirrored();
    const std::ptrdiff_t from = up ? std::ptrdiff_t(_length) - sourceStart - count : sourceStart;
    forEachRun(_source, from, count, [&](int offset, int length, int value) {
        if (value || !_onesOnly)
            setColumnBits(bytes, _pitch, _byte, _mask,
                          up ? std::ptrdiff_t(first) + count - offset - length : std::ptrdiff_t(first) + offset,
                          length, value);
    });
}

void OneBitColumnPixelCopier::copy(void* base, int firstRow, const void* src, int srcIndex, int count)
{
    auto* bytes = static_cast<unsigned char*>(base);
    const bool up = _direction == UpColumn;
    forEachRun(src, srcIndex, count, [&](int offset, int length, int value) {
        setColumnBits(bytes, _pitch, _byte, _mask,
                      up ? std::ptrdiff_t(firstRow) + count - offset - length : std::ptrdiff_t(firstRow) + offset,
                      length, value);
    });
}

void OneBitScanner::start(const void* row)
{
    _byte = static_cast<const unsigned char*>(row);
    _bit = 0;
    _runStart = _runEnd = 0;
    _left = _width;
    _value = 0;
}

int OneBitScanner::runAt(int x, int& value)
{
    while (x >= _runEnd && _left > 0) {
        int runValue = 0;
        const int length = nextRun(_byte, _bit, runValue, _left);
        if (length < 1)
            break;
        _runStart = _runEnd;
        _runEnd += length;
        _left -= length;
        _value = runValue;
    }
    if (x < _runStart || x >= _runEnd)
        return 0;
    value = _value;
    return _runEnd - x;
}

// Factories -------------------------------------------------------------------

namespace {

template <class T>
RowStitcher* stitcherOfDepth(int direction, bool transparent, const ImagePixel* key, bool alpha)
{
    using Key = Pixels::KeyTest<T>;
    const bool column = direction >= DownColumn;
    if (!transparent) {
        if (column)
            return new (std::nothrow) ColumnRowStitcherT<T>(direction);
        if (direction == AlongRow)
            return new (std::nothrow) LeftRightRowStitcherT<T>;
        return new (std::nothrow) RightLeftRowStitcherT<T>;
    }
    if constexpr (sizeof(T) == 4) {
        if (alpha) {
            if (column)
                return new (std::nothrow) TransparentColumnRowStitcherT<T, Pixels::AlphaTest>(direction, {});
            return new (std::nothrow) TransparentRowRowStitcherT<T, Pixels::AlphaTest>(direction, {});
        }
    }
    if (column)
        return new (std::nothrow) TransparentColumnRowStitcherT<T, Key>(direction, Key{Pixels::keyOf<T>(key)});
    return new (std::nothrow) TransparentRowRowStitcherT<T, Key>(direction, Key{Pixels::keyOf<T>(key)});
}

template <class T>
RowSplitter* splitterOfDepth(int direction, bool transparent, const ImagePixel* key)
{
    const bool column = direction == DownColumn || direction == UpColumn;
    if (!transparent) {
        if (column)
            return new (std::nothrow) ColumnRowSplitterT<T>(direction);
        return new (std::nothrow) RowSplitterT<T>(direction);
    }
    if (column)
        return new (std::nothrow) TransparentColumnRowSplitterT<T>(direction, Pixels::keyOf<T>(key));
    return new (std::nothrow) TransparentRowSplitterT<T>(direction, Pixels::keyOf<T>(key));
}

template <class T>
PixelCopier* copierOfDepth(bool transparent, const ImagePixel* key, bool alpha)
{
    if (!transparent)
        return new (std::nothrow) PixelCopierT<T>;
    if constexpr (sizeof(T) == 4) {
        if (alpha)
            return new (std::nothrow) TransparentPixelCopierT<T, Pixels::AlphaTest>({});
    }
    return new (std::nothrow) TransparentPixelCopierT<T, Pixels::KeyTest<T>>(Pixels::KeyTest<T>{Pixels::keyOf<T>(key)});
}

} // namespace

RowStitcher* createRowStitcher(int dataType, int direction, bool transparent, const ImagePixel* key)
{
    if (direction < 0 || direction > 3)
        return nullptr;
    const bool column = direction >= DownColumn;
    switch (dataType) {
    case 0:
        if (transparent) {
            if (column)
                return new (std::nothrow) OneBitTransparentColumnRowStitcher(direction);
            return new (std::nothrow) OneBitTransparentRowRowStitcher(direction);
        }
        if (column)
            return new (std::nothrow) OneBitColumnRowStitcher(direction);
        if (direction == AlongRow)
            return new (std::nothrow) OneBitLeftRightRowStitcher;
        return new (std::nothrow) OneBitRightLeftRowStitcher;
    case 1: return stitcherOfDepth<std::uint8_t>(direction, transparent, key, false);
    case 2: return stitcherOfDepth<std::uint16_t>(direction, transparent, key, false);
    // A 32-bit stitcher tests alpha unless the key is a 32-bit value.
    case 3: return stitcherOfDepth<std::uint32_t>(direction, transparent, key, !key || key->type != 3);
    case 4: return stitcherOfDepth<std::uint64_t>(direction, transparent, key, false);
    default: return nullptr;
    }
}

RowSplitter* createRowSplitter(int dataType, int direction, bool transparent, const ImagePixel* key)
{
    const bool column = direction == DownColumn || direction == UpColumn;
    switch (dataType) {
    case 0:
        if (transparent) {
            if (column)
                return new (std::nothrow) OneBitTransparentColumnRowSplitter(direction);
            return new (std::nothrow) OneBitTransparentRowSplitter(direction);
        }
        if (column)
            return new (std::nothrow) OneBitColumnRowSplitter(direction);
        return new (std::nothrow) OneBitRowSplitter(direction);
    case 1: return splitterOfDepth<std::uint8_t>(direction, transparent, key);
    case 2: return splitterOfDepth<std::uint16_t>(direction, transparent, key);
    case 3: return splitterOfDepth<std::uint32_t>(direction, transparent, key);
    case 4: return splitterOfDepth<std::uint64_t>(direction, transparent, key);
    default: return nullptr;
    }
}

RowSplitter* createBlendRowSplitter(int direction, int opacity, bool transparent, const ImagePixel*)
{
    if (transparent)
        return new (std::nothrow) RgbaTransparentBlendRowSplitter(direction, opacity);
    return new (std::nothrow) RgbaBlendRowSplitter(direction, opacity);
}

PixelCopier* createPixelCopier(int dataType, bool transparent, const ImagePixel* key)
{
    switch (dataType) {
    case 0:
        if (transparent)
            return new (std::nothrow) OneBitTransparentPixelCopier;
        return new (std::nothrow) OneBitPixelCopier;
    case 1: return copierOfDepth<std::uint8_t>(transparent, key, false);
    case 2: return copierOfDepth<std::uint16_t>(transparent, key, false);
    // A 32-bit copier tests alpha only for an RGBA key.
    case 3: return copierOfDepth<std::uint32_t>(transparent, key, key && key->type == 8);
    case 4: return copierOfDepth<std::uint64_t>(transparent, key, false);
    default: return nullptr;
    }
}

PixelCopier* createBlender(int opacity, bool transparent, const ImagePixel*)
{
    if (transparent)
        return new (std::nothrow) RgbaTransparentBlender(opacity);
    return new (std::nothrow) RgbaBlender(opacity);
}

PixelColumnCopier* createColumnPixelCopier(int dataType, int direction)
{
    switch (dataType) {
    case 0: return new (std::nothrow) OneBitColumnPixelCopier(direction);
    case 1: return new (std::nothrow) ColumnPixelCopierT<std::uint8_t>(direction);
    case 2: return new (std::nothrow) ColumnPixelCopierT<std::uint16_t>(direction);
    case 3: return new (std::nothrow) ColumnPixelCopierT<std::uint32_t>(direction);
    case 4: return new (std::nothrow) ColumnPixelCopierT<std::uint64_t>(direction);
    default: return nullptr;
    }
}

BitonalScanner* createBitonalScanner(int width)
{
    return new (std::nothrow) OneBitScanner(width);
}

JobManager* createPagingAndJobManager()
{
    TEGULASession* session = getSession();
    if (!session || !session->runTime())
        return nullptr;
    auto* manager = new (std::nothrow) TemporaryPagingAndJobManager(session->runTime());
    if (manager && !manager->isValid()) {
        delete manager;
        return nullptr;
    }
    return manager;
}

} // namespace Tegula
