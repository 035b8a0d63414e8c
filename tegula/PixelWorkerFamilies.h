/*
 * Moves pixel runs from tiles into row buffers (stitchers), from row buffers into tiles
 * (splitters) and between buffers (copiers), forwards or reversed, with variants that skip
 * transparent pixels or blend. The templates index in whole pixels through Pixels::load and store,
 * while the one-bit classes work with byte offsets and bit masks. A stitcher is given its source
 * line and destination first; the template stitchers then advance their own position with each
 * stitch, so tiles must arrive in walking order. A splitter is given its row, and for columns the
 * tile column, and each split states its own positions. Workers keep borrowed pointers and
 * changing state, so one object serves one walk at a time.
 */
#pragma once

// The concrete pixel workers, one family per depth. The 8-, 16-, 32- and
// 64-bit members are one template each; the names below are the classes the
// factories hand out.

#include "tegula/PixelWorkers.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace Tegula {

namespace Pixels {

// Copying through memcpy makes the read valid at any alignment and from any kind of buffer, where
// dereferencing a T pointer might not be. The index counts pixels of type T, not bytes, and is
// scaled as ptrdiff_t, so a large tile offset does not overflow int.
template <class T>
inline T load(const void* base, std::ptrdiff_t index) noexcept
{
    T value;
    std::memcpy(&value, static_cast<const unsigned char*>(base) + index * std::ptrdiff_t(sizeof(T)), sizeof(T));
    return value;
}

// Counterpart of load, with the same pixel index. It writes exactly sizeof(T) bytes, so
// neighbouring pixels stay untouched.
template <class T>
inline void store(void* base, std::ptrdiff_t index, T value) noexcept
{
    std::memcpy(static_cast<unsigned char*>(base) + index * std::ptrdiff_t(sizeof(T)), &value, sizeof(T));
}

// n bytes between buffers that do not overlap. A tile line is mostly 64
// bytes or less, and there the library call costs as much as the copy, so
// those go by two fixed-size moves, one from each end.
inline void copySmall(unsigned char* d, const unsigned char* s, std::size_t n) noexcept
{
    // The two moves overlap unless n is exactly twice the size. For n = 20 the 16-byte moves cover
    // bytes 0 to 15 and 4 to 19; bytes 4 to 15 are written twice with the same values, which holds
    // because source and destination are separate. n must lie between size and twice size: a
    // smaller n would start the second move before the buffer, a larger one would leave a gap in
    // the middle.
    const auto ends = [d, s, n](auto size) {
        std::memcpy(d, s, size);
        std::memcpy(d + n - size, s + n - size, size);
    };
    // The tests go from large to small so that each branch knows n is at most twice its fixed
    // size: n = 64 takes two 32-byte moves, n = 7 two 4-byte ones. Below 4 the byte loop runs, and
    // n = 0 copies nothing.
    if (n > 64)
        std::memcpy(d, s, n);
    else if (n >= 32)
        ends(std::integral_constant<std::size_t, 32>{});
    else if (n >= 16)
        ends(std::integral_constant<std::size_t, 16>{});
    else if (n >= 8)
        ends(std::integral_constant<std::size_t, 8>{});
    else if (n >= 4)
        ends(std::integral_constant<std::size_t, 4>{});
    else
        for (std::size_t i = 0; i < n; ++i)
            d[i] = s[i];
}

// Scales pixel indices and count to bytes for copySmall, whose rule that the buffers must not
// overlap applies here too. A count of zero or less does nothing; without that test a negative
// count would turn into a huge size_t.
template <class T>
inline void copyRun(void* dst, std::ptrdiff_t dstIndex, const void* src, std::ptrdiff_t srcIndex, int count) noexcept
{
    if (count > 0)
        copySmall(static_cast<unsigned char*>(dst) + dstIndex * std::ptrdiff_t(sizeof(T)),
                  static_cast<const unsigned char*>(src) + srcIndex * std::ptrdiff_t(sizeof(T)),
                  std::size_t(count) * sizeof(T));
}

// The key as the depth reads it: its low bytes.
template <class T>
inline T keyOf(const ImagePixel* key) noexcept
{
    // Value-initialised, so a null key yields the pixel value 0 and not an indeterminate one.
    T value{};
    if (key)
        std::memcpy(&value, key->value, sizeof(T));
    return value;
}

// Compares the whole pixel: a 32-bit value that differs from the key in a single byte, the alpha
// byte included, is not skipped.
template <class T>
struct KeyTest {
    T key;
    bool skips(T value) const noexcept { return value == key; }
};

// RGBA pixels whose alpha byte (byte 3) is 0 are transparent.
struct AlphaTest {
    bool skips(std::uint32_t value) const noexcept
    {
        // The bytes are taken in memory order, so byte 3 is the fourth byte of the pixel in the
        // buffer whatever the processor's byte order. Shifting the integer would pick a different
        // byte on a big-endian machine.
        unsigned char bytes[4];
        std::memcpy(bytes, &value, 4);
        return bytes[3] == 0;
    }
};

// Writes count copies of one pixel from index onwards; a count of zero or less writes nothing.
template <class T>
void fillRun(void* dst, std::ptrdiff_t index, T value, int count) noexcept
{
    for (int k = 0; k < count; ++k)
        store<T>(dst, index + k, value);
}

} // namespace Pixels

// Appends runs from successive tiles to a row, left to right and in source order. Call
// setSourceLine and setDestination before the first stitch; the tile comes with each call, so the
// same line of the next tile needs no new setup.
template <class T>
class LeftRightRowStitcherT final : public RowStitcher {
public:
    void setSourceLine(int tileRowBytes, int line) override { _offset = std::ptrdiff_t(line) * (tileRowBytes / int(sizeof(T))); }
    void setDestination(void* row, int start, int) override { _row = row, _position = start; }
    void stitch(const void* tile, int first, int count) override
    {
        // Returning early also keeps a negative count from moving the position backwards.
        if (count < 1)
            return;
        Pixels::copyRun<T>(_row, _position, tile, _offset + first, count);
        // The next tile's run continues where this one ended.
        _position += count;
    }

private:
    void* _row = nullptr;
    std::ptrdiff_t _offset = 0;
    std::ptrdiff_t _position = 0;
};

// Fills the row from its right end, so the first source pixel lands rightmost and successive calls
// go on leftwards. The counts passed to stitch must add up to no more than the count given to
// setDestination, or the writes run past start to the left.
template <class T>
class RightLeftRowStitcherT final : public RowStitcher {
public:
    void setSourceLine(int tileRowBytes, int line) override { _offset = std::ptrdiff_t(line) * (tileRowBytes / int(sizeof(T))); }
    // Starts on the last pixel of the run: start 10 and count 4 give position 13, and four pixels
    // then go to 13, 12, 11 and 10.
    void setDestination(void* row, int start, int count) override { _row = row, _position = std::ptrdiff_t(start) + count - 1; }
    void stitch(const void* tile, int first, int count) override
    {
        for (int k = 0; k < count; ++k)
            Pixels::store<T>(_row, _position--, Pixels::load<T>(tile, _offset + first + k));
    }

private:
    void* _row = nullptr;
    std::ptrdiff_t _offset = 0;
    std::ptrdiff_t _position = 0;
};

// Covers both row directions in one class. Test decides through skips which source pixels are left
// out, and there the row keeps what it held before.
template <class T, class Test>
class TransparentRowRowStitcherT final : public RowStitcher {
public:
    TransparentRowRowStitcherT(int direction, Test test) : _direction(direction), _test(test) {}
    void setSourceLine(int tileRowBytes, int line) override { _offset = std::ptrdiff_t(line) * (tileRowBytes / int(sizeof(T))); }
    void setDestination(void* row, int start, int count) override
    {
        _row = row;
        // Any direction other than AlongRowMirrored runs left to right.
        _position = _direction == AlongRowMirrored ? std::ptrdiff_t(start) + count - 1 : start;
    }
    void stitch(const void* tile, int first, int count) override
    {
        const std::ptrdiff_t step = _direction == AlongRowMirrored ? -1 : 1;
        // The position moves for skipped pixels too; otherwise the pixels after a transparent one
        // would slide into its place.
        for (int k = 0; k < count; ++k, _position += step) {
            const T value = Pixels::load<T>(tile, _offset + first + k);
            if (!_test.skips(value))
                Pixels::store<T>(_row, _position, value);
        }
    }

private:
    int _direction;
    Test _test;
    void* _row = nullptr;
    std::ptrdiff_t _offset = 0;
    std::ptrdiff_t _position = 0;
};

// Turns a tile column into part of a row: it steps down the tile one line per pixel while writing
// neighbouring row pixels. A second row can be filled in the same pass from the column beside it,
// so the tile is walked once for both.
template <class T>
class ColumnRowStitcherT final : public ColumnStitcher {
public:
    explicit ColumnRowStitcherT(int direction) : _direction(direction) {}
    // Here line is a column of the tile, and the pitch is the number of pixels from one tile line
    // to the next.
    void setSourceLine(int tileRowBytes, int line) override { _pitch = tileRowBytes / int(sizeof(T)), _column = line; }
    void setDestination(void* row, int start, int count) override
    {
        _row = row;
        // Drops the second row of the previous run, so setPairDestination has to follow
        // setDestination; called before it, it would have no effect.
        _pair = nullptr;
        _position = _direction == UpColumn ? std::ptrdiff_t(start) + count - 1 : start;
    }
    // The second row shares position and direction with the first. A positive side takes the tile
    // column to the right, a negative one the column to the left. The caller keeps that column
    // inside the tile: a step left from column 0 would land in the line above.
    void setPairDestination(void* row, int side) override { _pair = row, _side = side; }
    void stitch(const void* tile, int first, int count) override
    {
        const std::ptrdiff_t step = _direction == UpColumn ? -1 : 1;
        const std::ptrdiff_t neighbour = _side >= 0 ? 1 : -1;
        for (int k = 0; k < count; ++k, _position += step) {
            // With pitch 64, column 5, first 2 and k = 1 the index is 3 * 64 + 5 = 197.
            const std::ptrdiff_t at = (std::ptrdiff_t(first) + k) * _pitch + _column;
            Pixels::store<T>(_row, _position, Pixels::load<T>(tile, at));
            if (_pair)
                Pixels::store<T>(_pair, _position, Pixels::load<T>(tile, at + neighbour));
        }
    }

private:
    int _direction;
    void* _row = nullptr;
    void* _pair = nullptr;
    std::ptrdiff_t _pitch = 0;
    int _side = 0;
    std::ptrdiff_t _column = 0;
    std::ptrdiff_t _position = 0;
};

// Column counterpart of TransparentRowRowStitcherT. It is a plain RowStitcher, so it has no second
// row and delivers one column per pass.
template <class T, class Test>
class TransparentColumnRowStitcherT final : public RowStitcher {
public:
    TransparentColumnRowStitcherT(int direction, Test test) : _direction(direction), _test(test) {}
    void setSourceLine(int tileRowBytes, int line) override { _pitch = tileRowBytes / int(sizeof(T)), _column = line; }
    void setDestination(void* row, int start, int count) override
    {
        _row = row;
        _position = _direction == UpColumn ? std::ptrdiff_t(start) + count - 1 : start;
    }
    void stitch(const void* tile, int first, int count) override
    {
        const std::ptrdiff_t step = _direction == UpColumn ? -1 : 1;
        // As along a row, a skipped pixel still uses up its place.
        for (int k = 0; k < count; ++k, _position += step) {
            const T value = Pixels::load<T>(tile, (std::ptrdiff_t(first) + k) * _pitch + _column);
            if (!_test.skips(value))
                Pixels::store<T>(_row, _position, value);
        }
    }

private:
    int _direction;
    Test _test;
    void* _row = nullptr;
    std::ptrdiff_t _pitch = 0;
    std::ptrdiff_t _column = 0;
    std::ptrdiff_t _position = 0;
};

// Splitters: source pixel of run pixel k, forwards or mirrored over the row.
class SplitterSource {
protected:
    explicit SplitterSource(int direction) : _direction(direction) {}
    // The mirror image is taken over the whole source row, not over the run: with a length of 100
    // and sourceStart 10, k = 0 reads pixel 89 and k = 1 pixel 88. When mirrored, sourceStart + k
    // must stay below the length, or the index turns negative.
    std::ptrdiff_t sourceIndex(int sourceStart, int k) const noexcept
    {
        return _direction == AlongRowMirrored || _direction == UpColumn
                   ? std::ptrdiff_t(_length) - 1 - sourceStart - k
                   : std::ptrdiff_t(sourceStart) + k;
    }
    // Tests the same two directions as sourceIndex. Keep them in step, since RowSplitterT chooses
    // its block copy by this test and its per-pixel path relies on the other.
    bool mirrored() const noexcept { return _direction == AlongRowMirrored || _direction == UpColumn; }

    int _direction;
    // Borrowed from the caller of setSource; the row must stay valid until the last split that
    // reads it.
    const void* _source = nullptr;
    // Pixels in the whole source row, needed to find the mirrored index.
    int _length = 0;
};

// Copies parts of a row into tile lines. Unlike a stitcher it gets the address of the tile line
// itself, not of the tile, and keeps no position: each split names its place in both line and row,
// so splits may come in any order after setSource.
template <class T>
class RowSplitterT final : public RowSplitter, private SplitterSource {
public:
    explicit RowSplitterT(int direction) : SplitterSource(direction) {}
    void setSource(const void* row, int rowLength) override { _source = row, _length = rowLength; }
    // A run along a tile line needs no column, so there is nothing to store.
    void setTileColumn(int, int) override {}
    void split(void* tileLine, int first, int sourceStart, int count) override
    {
        // Forwards, source and tile pixels both ascend without gaps, so one block copy serves;
        // mirrored pixels have to be turned round one by one.
        if (!mirrored()) {
            Pixels::copyRun<T>(tileLine, first, _source, sourceStart, count);
            return;
        }
        for (int k = 0; k < count; ++k)
            Pixels::store<T>(tileLine, std::ptrdiff_t(first) + k, Pixels::load<T>(_source, sourceIndex(sourceStart, k)));
    }
};

// Source pixels equal to the key leave the tile's old pixel in place. Forward runs also go pixel
// by pixel here, because each one has to be tested.
template <class T>
class TransparentRowSplitterT final : public RowSplitter, private SplitterSource {
public:
    TransparentRowSplitterT(int direction, T key) : SplitterSource(direction), _test{key} {}
    void setSource(const void* row, int rowLength) override { _source = row, _length = rowLength; }
    void setTileColumn(int, int) override {}
    void split(void* tileLine, int first, int sourceStart, int count) override
    {
        for (int k = 0; k < count; ++k) {
            const T value = Pixels::load<T>(_source, sourceIndex(sourceStart, k));
            if (!_test.skips(value))
                Pixels::store<T>(tileLine, std::ptrdiff_t(first) + k, value);
        }
    }

private:
    Pixels::KeyTest<T> _test;
};

// Writes a row into a tile column and, if asked, a second row into the column beside it in the
// same pass. Here split takes the address of the tile, not of a line, because the column crosses
// many lines.
template <class T>
class ColumnRowSplitterT final : public ColumnSplitter, private SplitterSource {
public:
    explicit ColumnRowSplitterT(int direction) : SplitterSource(direction) {}
    // Clears the second row, so setPairSource must come after setSource, and again for each new
    // row that has a partner.
    void setSource(const void* row, int rowLength) override { _source = row, _length = rowLength, _pair = nullptr; }
    // The pitch arrives in pixels here, whereas the stitchers' setSourceLine takes bytes and
    // divides.
    void setTileColumn(int tileRowPixels, int column) override { _pitch = tileRowPixels, _column = column; }
    // The second row is read at the same, possibly mirrored, index as the first, so it must cover
    // the same pixels. The neighbouring column has to lie inside the tile.
    void setPairSource(const void* row, int side) override { _pair = row, _side = side; }
    void split(void* tile, int first, int sourceStart, int count) override
    {
        const std::ptrdiff_t neighbour = _side >= 1 ? 1 : -1;
        for (int k = 0; k < count; ++k) {
            const std::ptrdiff_t at = (std::ptrdiff_t(first) + k) * _pitch + _column;
            const std::ptrdiff_t from = sourceIndex(sourceStart, k);
            Pixels::store<T>(tile, at, Pixels::load<T>(_source, from));
            if (_pair)
                Pixels::store<T>(tile, at + neighbour, Pixels::load<T>(_pair, from));
        }
    }

private:
    const void* _pair = nullptr;
    int _side = 0;
    std::ptrdiff_t _column = 0;
    std::ptrdiff_t _pitch = 0;
};

// Places pixels as ColumnRowSplitterT does, but for one row at a time, and leaves the tile pixel
// alone where the source equals the key.
template <class T>
class TransparentColumnRowSplitterT final : public RowSplitter, private SplitterSource {
public:
    TransparentColumnRowSplitterT(int direction, T key) : SplitterSource(direction), _test{key} {}
    void setSource(const void* row, int rowLength) override { _source = row, _length = rowLength; }
    void setTileColumn(int tileRowPixels, int column) override { _pitch = tileRowPixels, _column = column; }
    void split(void* tile, int first, int sourceStart, int count) override
    {
        for (int k = 0; k < count; ++k) {
            const T value = Pixels::load<T>(_source, sourceIndex(sourceStart, k));
            if (!_test.skips(value))
                Pixels::store<T>(tile, (std::ptrdiff_t(first) + k) * _pitch + _column, value);
        }
    }

private:
    Pixels::KeyTest<T> _test;
    std::ptrdiff_t _column = 0;
    std::ptrdiff_t _pitch = 0;
};

// The opaque copier. It has no state of its own, so TransparentPixelCopierT can create one on the
// spot for its fill.
template <class T>
class PixelCopierT final : public PixelCopier {
public:
    void copy(void* dst, int dstIndex, const void* src, int srcIndex, int count) override;
    void fill(void* dst, int index, ImagePixel value, int count) override;
};

// Copies pixel by pixel and leaves the destination as it was wherever Test skips the source. A
// skipped pixel still counts in both indices, so the rest of the run keeps its alignment.
template <class T, class Test>
class TransparentPixelCopierT final : public PixelCopier {
public:
    explicit TransparentPixelCopierT(Test test) : _test(test) {}
    void copy(void* dst, int dstIndex, const void* src, int srcIndex, int count) override
    {
        for (int k = 0; k < count; ++k) {
            const T value = Pixels::load<T>(src, std::ptrdiff_t(srcIndex) + k);
            if (!_test.skips(value))
                Pixels::store<T>(dst, std::ptrdiff_t(dstIndex) + k, value);
        }
    }
    // The test is not consulted: the value goes to the opaque copier even if it is one that copy
    // would skip.
    void fill(void* dst, int index, ImagePixel value, int count) override
    {
        PixelCopierT<T>().fill(dst, index, value, count);
    }

private:
    Test _test;
};

// Writes a contiguous source run down a column of the destination, one pixel per row. setColumn
// must come first, since with the initial pitch of 0 all pixels would fall on one spot.
template <class T>
class ColumnPixelCopierT final : public PixelColumnCopier {
public:
    explicit ColumnPixelCopierT(int direction) : _direction(direction) {}
    // The pitch is in pixels, as copy multiplies it into a pixel index.
    void setColumn(int rowPitch, int column) override { _pitch = rowPitch, _column = column; }
    void copy(void* base, int firstRow, const void* src, int srcIndex, int count) override
    {
        for (int k = 0; k < count; ++k) {
            // Going up reverses the run within itself, not over a whole row as SplitterSource
            // does: srcIndex 5 and count 3 put source pixels 7, 6 and 5 into rows firstRow,
            // firstRow + 1 and firstRow + 2.
            const std::ptrdiff_t from = _direction == UpColumn ? std::ptrdiff_t(srcIndex) + count - 1 - k
                                                               : std::ptrdiff_t(srcIndex) + k;
            Pixels::store<T>(base, (std::ptrdiff_t(firstRow) + k) * _pitch + _column, Pixels::load<T>(src, from));
        }
    }

private:
    std::ptrdiff_t _column = 0;
    std::ptrdiff_t _pitch = 0;
    int _direction;
};

// The blend of RGBA channels at an opacity: d' = A[s] + B[d], at most 255;
// byte 3 of the destination never changes.
class BlendTables {
public:
    // Fixes the opacity for the life of the object; the other methods only read the tables.
    explicit BlendTables(int opacity) noexcept;
    // The index must be 0 to 255, the extent of the table; the same goes for b.
    unsigned char a(int i) const noexcept { return _a[i]; }
    unsigned char b(int i) const noexcept { return _b[i]; }
    void blend(unsigned char* destination, const unsigned char* source) const noexcept
    {
        for (int c = 0; c < 3; ++c) {
            // Added as int, because two table bytes can reach 510: entries of 200 and 100 give
            // 300, which is stored as 255 and does not wrap round to 44.
            const int sum = _a[source[c]] + _b[destination[c]];
            destination[c] = static_cast<unsigned char>(sum >= 256 ? 255 : sum);
        }
    }

private:
    unsigned char _a[256];
    unsigned char _b[256];
};

// Carries the tables for one opacity, so another opacity needs another object. Derived blenders
// reach them through blendRun or tables, as the member itself is private.
class RgbaBlender : public PixelCopier {
public:
    explicit RgbaBlender(int opacity) noexcept : _tables(opacity) {}
    void copy(void* dst, int dstIndex, const void* src, int srcIndex, int count) override;
    void fill(void* dst, int index, ImagePixel value, int count) override;
    const BlendTables& tables() const noexcept { return _tables; }

protected:
    void blendRun(void* dst, int dstIndex, const void* src, int srcIndex, int count, bool skipClear) const noexcept;

private:
    BlendTables _tables;
};

// Differs from its base only in copy, which calls blendRun with skipClear set; fill and the tables
// are inherited unchanged.
class RgbaTransparentBlender final : public RgbaBlender {
public:
    using RgbaBlender::RgbaBlender;
    void copy(void* dst, int dstIndex, const void* src, int srcIndex, int count) override
    {
        blendRun(dst, dstIndex, src, srcIndex, count, true);
    }
};

// Blends a row into tile lines, with setSource called first as for RowSplitterT. The work sits in
// blendSplit, so a derived class can change the skipClear flag and share source, direction and
// tables.
class RgbaBlendRowSplitter : public RowSplitter, protected SplitterSource {
public:
    RgbaBlendRowSplitter(int direction, int opacity) noexcept : SplitterSource(direction), _tables(opacity) {}
    void setSource(const void* row, int rowLength) override { _source = row, _length = rowLength; }
    void setTileColumn(int, int) override {}
    void split(void* tileLine, int first, int sourceStart, int count) override { blendSplit(tileLine, first, sourceStart, count, false); }

protected:
    void blendSplit(void* tileLine, int first, int sourceStart, int count, bool skipClear) const noexcept;

private:
    BlendTables _tables;
};

// Shares everything with its base but the flag handed to blendSplit, so a change to blendSplit
// reaches both classes.
class RgbaTransparentBlendRowSplitter final : public RgbaBlendRowSplitter {
public:
    using RgbaBlendRowSplitter::RgbaBlendRowSplitter;
    void split(void* tileLine, int first, int sourceStart, int count) override { blendSplit(tileLine, first, sourceStart, count, true); }
};

// One-bit workers: pixel x of a row is bit 0x80 >> (x & 7) of byte x >> 3.
class OneBitLeftRightRowStitcher final : public RowStitcher {
public:
    void setSourceLine(int tileRowBytes, int line) override { _offset = std::ptrdiff_t(line) * tileRowBytes; }
    void setDestination(void* row, int start, int) override { _row = row, _position = start; }
    void stitch(const void* tile, int first, int count) override;

private:
    void* _row = nullptr;
    // Counted in pixels, while _offset counts bytes.
    int _position = 0;
    std::ptrdiff_t _offset = 0;
};

class OneBitRightLeftRowStitcher final : public RowStitcher {
public:
    void setSourceLine(int tileRowBytes, int line) override { _offset = std::ptrdiff_t(line) * tileRowBytes; }
    // Begins on the last pixel of the run, as RightLeftRowStitcherT does, but the position is a
    // bit number here.
    void setDestination(void* row, int start, int count) override { _row = row, _position = start + count - 1; }
    void stitch(const void* tile, int first, int count) override;

private:
    void* _row = nullptr;
    int _position = 0;
    std::ptrdiff_t _offset = 0;
};

// Takes a direction but no key, unlike the transparent stitchers of the wider depths, so an object
// cannot be told which bit value to skip.
class OneBitTransparentRowRowStitcher final : public RowStitcher {
public:
    explicit OneBitTransparentRowRowStitcher(int direction) : _direction(direction) {}
    void setSourceLine(int tileRowBytes, int line) override { _offset = std::ptrdiff_t(line) * tileRowBytes; }
    void setDestination(void* row, int start, int count) override
    {
        _row = row;
        _position = _direction == AlongRowMirrored ? start + count - 1 : start;
    }
    void stitch(const void* tile, int first, int count) override;

private:
    int _direction;
    void* _row = nullptr;
    int _position = 0;
    std::ptrdiff_t _offset = 0;
};

// Serves the opaque and the transparent case in one class, told apart by onesOnly. It is a plain
// RowStitcher, so the one-bit depth has no second row per pass.
class OneBitColumnRowStitcher : public RowStitcher {
public:
    explicit OneBitColumnRowStitcher(int direction, bool onesOnly = false) : _direction(direction), _onesOnly(onesOnly) {}
    void setSourceLine(int tileRowBytes, int line) override
    {
        _pitch = tileRowBytes;
        // Column 13 lies in byte 13 >> 3 = 1, and 13 & 7 = 5 gives the mask 0x80 >> 5 = 0x04. Both
        // stay the same for all lines of the tile, so going down a line only adds the pitch in
        // bytes.
        _byte = line >> 3;
        _mask = static_cast<unsigned char>(0x80u >> (line & 7));
    }
    void setDestination(void* row, int start, int count) override
    {
        _row = row;
        _position = _direction == UpColumn ? start + count - 1 : start;
    }
    void stitch(const void* tile, int first, int count) override;

private:
    int _direction;
    bool _onesOnly;
    void* _row = nullptr;
    std::ptrdiff_t _pitch = 0;
    int _byte = 0;
    unsigned char _mask = 0x80;
    int _position = 0;
};

// Runs the base class code with onesOnly fixed to true; it adds no state.
class OneBitTransparentColumnRowStitcher final : public OneBitColumnRowStitcher {
public:
    explicit OneBitTransparentColumnRowStitcher(int direction) : OneBitColumnRowStitcher(direction, true) {}
};

// Uses SplitterSource for direction and row, so its start and length are pixel numbers, not bytes.
// The onesOnly flag is set at construction and stays fixed.
class OneBitRowSplitter : public RowSplitter, protected SplitterSource {
public:
    explicit OneBitRowSplitter(int direction, bool onesOnly = false) : SplitterSource(direction), _onesOnly(onesOnly) {}
    void setSource(const void* row, int rowLength) override { _source = row, _length = rowLength; }
    void setTileColumn(int, int) override {}
    void split(void* tileLine, int first, int sourceStart, int count) override;

private:
    bool _onesOnly;
};

// The same splitter with onesOnly fixed to true, in place of the key that the wider transparent
// splitters take.
class OneBitTransparentRowSplitter final : public OneBitRowSplitter {
public:
    explicit OneBitTransparentRowSplitter(int direction) : OneBitRowSplitter(direction, true) {}
};

// Writes into a single bit column of a tile, so setTileColumn has to supply pitch, byte and mask
// before split is called.
class OneBitColumnRowSplitter : public RowSplitter, protected SplitterSource {
public:
    explicit OneBitColumnRowSplitter(int direction, bool onesOnly = false) : SplitterSource(direction), _onesOnly(onesOnly) {}
    void setSource(const void* row, int rowLength) override { _source = row, _length = rowLength; }
    void setTileColumn(int tileRowPixels, int column) override
    {
        // The pitch comes in pixels and is rounded up to whole bytes: 64 pixels give 8 bytes, 100
        // pixels give 107 >> 3 = 13. Without the 7 the last partial byte would be lost and later
        // lines would be addressed too early.
        _pitch = (std::ptrdiff_t(tileRowPixels) + 7) >> 3;
        _byte = column >> 3;
        _mask = static_cast<unsigned char>(0x80u >> (column & 7));
    }
    void split(void* tile, int first, int sourceStart, int count) override;

private:
    bool _onesOnly;
    int _byte = 0;
    unsigned char _mask = 0x80;
    std::ptrdiff_t _pitch = 0;
};

// Adds only the fixed onesOnly flag; column addressing is that of the base.
class OneBitTransparentColumnRowSplitter final : public OneBitColumnRowSplitter {
public:
    explicit OneBitTransparentColumnRowSplitter(int direction) : OneBitColumnRowSplitter(direction, true) {}
};

// Keeps no state and hands its work to the shared bit routines, with indices and counts in pixels.
class OneBitPixelCopier final : public PixelCopier {
public:
    void copy(void* dst, int dstIndex, const void* src, int srcIndex, int count) override
    {
        copyBits(dst, dstIndex, src, srcIndex, count);
    }
    // Just the first byte of the pixel value is passed on as the fill value.
    void fill(void* dst, int index, ImagePixel value, int count) override { setBits(dst, value.value[0], index, count); }
};

class OneBitTransparentPixelCopier final : public PixelCopier {
public:
    void copy(void* dst, int dstIndex, const void* src, int srcIndex, int count) override
    {
        // The source comes first in this call, while copyBits takes the destination first; using
        // the same order for both would exchange the buffers.
        copySetBitsByRuns(src, srcIndex, dst, dstIndex, count);
    }
    // Passes the value on exactly as OneBitPixelCopier does, so transparency affects copies and
    // not fills.
    void fill(void* dst, int index, ImagePixel value, int count) override { setBits(dst, value.value[0], index, count); }
};

// One-bit counterpart of ColumnPixelCopierT; setColumn has to come before copy, as byte, mask and
// pitch describe the destination column.
class OneBitColumnPixelCopier final : public PixelColumnCopier {
public:
    explicit OneBitColumnPixelCopier(int direction) : _direction(direction) {}
    // The pitch is in bytes.
    void setColumn(int rowPitch, int column) override
    {
        _byte = column >> 3;
        // The highest bit is the leftmost pixel, so column 0 gives 0x80 and column 7 gives 0x01.
        _mask = static_cast<unsigned char>(0x80u >> (column & 7));
        _pitch = rowPitch;
    }
    void copy(void* base, int firstRow, const void* src, int srcIndex, int count) override;

private:
    int _byte = 0;
    unsigned char _mask = 0x80;
    std::ptrdiff_t _pitch = 0;
    int _direction;
};

// Walks one row at a time from left to right and keeps its place between calls. To go back to an
// earlier pixel, call start again.
class OneBitScanner final : public BitonalScanner {
public:
    // The width is fixed here and start takes only a row, so one scanner serves rows of a single
    // width.
    explicit OneBitScanner(int width) : _width(width) {}
    // Must precede runAt, because the scanner holds no row until then; it borrows the row, which
    // has to outlive the scan.
    void start(const void* row) override;
    // Pixels from x to the end of its run (0 for an x before the current
    // run); x must not decrease after start.
    int runAt(int x, int& value) override;

private:
    int _width;
    const unsigned char* _byte = nullptr;
    int _runEnd = 0;
    int _bit = 0;
    int _left = 0;
    int _runStart = 0;
    int _value = 0;
};

} // namespace Tegula

// The families under their own names.
using EightBitLeftRightRowStitcher = Tegula::LeftRightRowStitcherT<std::uint8_t>;
using SixteenBitLeftRightRowStitcher = Tegula::LeftRightRowStitcherT<std::uint16_t>;
using ThirtyTwoBitLeftRightRowStitcher = Tegula::LeftRightRowStitcherT<std::uint32_t>;
using SixtyFourBitLeftRightRowStitcher = Tegula::LeftRightRowStitcherT<std::uint64_t>;
using EightBitRightLeftRowStitcher = Tegula::RightLeftRowStitcherT<std::uint8_t>;
using SixteenBitRightLeftRowStitcher = Tegula::RightLeftRowStitcherT<std::uint16_t>;
using ThirtyTwoBitRightLeftRowStitcher = Tegula::RightLeftRowStitcherT<std::uint32_t>;
using SixtyFourBitRightLeftRowStitcher = Tegula::RightLeftRowStitcherT<std::uint64_t>;
using EightBitTransparentRowRowStitcher = Tegula::TransparentRowRowStitcherT<std::uint8_t, Tegula::Pixels::KeyTest<std::uint8_t>>;
using SixteenBitTransparentRowRowStitcher = Tegula::TransparentRowRowStitcherT<std::uint16_t, Tegula::Pixels::KeyTest<std::uint16_t>>;
using ThirtyTwoBitTransparentRowRowStitcher = Tegula::TransparentRowRowStitcherT<std::uint32_t, Tegula::Pixels::KeyTest<std::uint32_t>>;
using SixtyFourBitTransparentRowRowStitcher = Tegula::TransparentRowRowStitcherT<std::uint64_t, Tegula::Pixels::KeyTest<std::uint64_t>>;
using RgbaTransparentRowRowStitcher = Tegula::TransparentRowRowStitcherT<std::uint32_t, Tegula::Pixels::AlphaTest>;
using EightBitColumnRowStitcher = Tegula::ColumnRowStitcherT<std::uint8_t>;
using SixteenBitColumnRowStitcher = Tegula::ColumnRowStitcherT<std::uint16_t>;
using ThirtyTwoBitColumnRowStitcher = Tegula::ColumnRowStitcherT<std::uint32_t>;
using SixtyFourBitColumnRowStitcher = Tegula::ColumnRowStitcherT<std::uint64_t>;
using EightBitTransparentColumnRowStitcher = Tegula::TransparentColumnRowStitcherT<std::uint8_t, Tegula::Pixels::KeyTest<std::uint8_t>>;
using SixteenBitTransparentColumnRowStitcher = Tegula::TransparentColumnRowStitcherT<std::uint16_t, Tegula::Pixels::KeyTest<std::uint16_t>>;
using ThirtyTwoBitTransparentColumnRowStitcher = Tegula::TransparentColumnRowStitcherT<std::uint32_t, Tegula::Pixels::KeyTest<std::uint32_t>>;
using SixtyFourBitTransparentColumnRowStitcher = Tegula::TransparentColumnRowStitcherT<std::uint64_t, Tegula::Pixels::KeyTest<std::uint64_t>>;
using RgbaTransparentColumnRowStitcher = Tegula::TransparentColumnRowStitcherT<std::uint32_t, Tegula::Pixels::AlphaTest>;
using EightBitRowSplitter = Tegula::RowSplitterT<std::uint8_t>;
using SixteenBitRowSplitter = Tegula::RowSplitterT<std::uint16_t>;
using ThirtyTwoBitRowSplitter = Tegula::RowSplitterT<std::uint32_t>;
using SixtyFourBitRowSplitter = Tegula::RowSplitterT<std::uint64_t>;
using EightBitTransparentRowSplitter = Tegula::TransparentRowSplitterT<std::uint8_t>;
using SixteenBitTransparentRowSplitter = Tegula::TransparentRowSplitterT<std::uint16_t>;
using ThirtyTwoBitTransparentRowSplitter = Tegula::TransparentRowSplitterT<std::uint32_t>;
using SixtyFourBitTransparentRowSplitter = Tegula::TransparentRowSplitterT<std::uint64_t>;
using EightBitColumnRowSplitter = Tegula::ColumnRowSplitterT<std::uint8_t>;
using SixteenBitColumnRowSplitter = Tegula::ColumnRowSplitterT<std::uint16_t>;
using ThirtyTwoBitColumnRowSplitter = Tegula::ColumnRowSplitterT<std::uint32_t>;
using SixtyFourBitColumnRowSplitter = Tegula::ColumnRowSplitterT<std::uint64_t>;
using EightBitTransparentColumnRowSplitter = Tegula::TransparentColumnRowSplitterT<std::uint8_t>;
using SixteenBitTransparentColumnRowSplitter = Tegula::TransparentColumnRowSplitterT<std::uint16_t>;
using ThirtyTwoBitTransparentColumnRowSplitter = Tegula::TransparentColumnRowSplitterT<std::uint32_t>;
using SixtyFourBitTransparentColumnRowSplitter = Tegula::TransparentColumnRowSplitterT<std::uint64_t>;
using EightBitPixelCopier = Tegula::PixelCopierT<std::uint8_t>;
using SixteenBitPixelCopier = Tegula::PixelCopierT<std::uint16_t>;
using ThirtyTwoBitPixelCopier = Tegula::PixelCopierT<std::uint32_t>;
using SixtyFourBitPixelCopier = Tegula::PixelCopierT<std::uint64_t>;
using EightBitTransparentPixelCopier = Tegula::TransparentPixelCopierT<std::uint8_t, Tegula::Pixels::KeyTest<std::uint8_t>>;
using SixteenBitTransparentPixelCopier = Tegula::TransparentPixelCopierT<std::uint16_t, Tegula::Pixels::KeyTest<std::uint16_t>>;
using ThirtyTwoBitTransparentPixelCopier = Tegula::TransparentPixelCopierT<std::uint32_t, Tegula::Pixels::KeyTest<std::uint32_t>>;
using SixtyFourBitTransparentPixelCopier = Tegula::TransparentPixelCopierT<std::uint64_t, Tegula::Pixels::KeyTest<std::uint64_t>>;
using RgbaTransparentPixelCopier = Tegula::TransparentPixelCopierT<std::uint32_t, Tegula::Pixels::AlphaTest>;
using EightBitColumnPixelCopier = Tegula::ColumnPixelCopierT<std::uint8_t>;
using SixteenBitColumnPixelCopier = Tegula::ColumnPixelCopierT<std::uint16_t>;
using ThirtyTwoBitColumnPixelCopier = Tegula::ColumnPixelCopierT<std::uint32_t>;
using SixtyFourBitColumnPixelCopier = Tegula::ColumnPixelCopierT<std::uint64_t>;
using Tegula::OneBitColumnPixelCopier;
using Tegula::OneBitColumnRowSplitter;
using Tegula::OneBitColumnRowStitcher;
using Tegula::OneBitLeftRightRowStitcher;
using Tegula::OneBitPixelCopier;
using Tegula::OneBitRightLeftRowStitcher;
using Tegula::OneBitRowSplitter;
using Tegula::OneBitScanner;
using Tegula::OneBitTransparentColumnRowSplitter;
using Tegula::OneBitTransparentColumnRowStitcher;
using Tegula::OneBitTransparentPixelCopier;
using Tegula::OneBitTransparentRowRowStitcher;
using Tegula::OneBitTransparentRowSplitter;
using Tegula::RgbaBlender;
using Tegula::RgbaBlendRowSplitter;
using Tegula::RgbaTransparentBlender;
using Tegula::RgbaTransparentBlendRowSplitter;
