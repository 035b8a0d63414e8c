/*
 * Works out the expected bytes with get() and set(), one pixel at a time, and compares them with
 * what the workers leave. In check() the worker and the plain loop start from copies of the same
 * random buffer and whole buffers are compared, so a write outside the requested pixels shows as
 * well as a wrong pixel. The buffers come from one generator seeded by the case, which makes a
 * failing case repeatable. The first difference ends the run.
 */
#pragma once

// Plain per-pixel loops that every pixel worker must match byte for byte,
// shared by the worker tests and fuzz_pixel_workers. One case drives one
// worker of each kind over random buffers; check() answers what differed.

#include "tegula/PixelWorkerFamilies.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace WorkerReference {

using Buffer = std::vector<std::uint8_t>;

// Type 0 packs eight pixels to a byte; from type 1 on the size doubles: 8, 16, 32 and 64 bits for
// types 1 to 4.
inline int pixelBits(int dataType)
{
    return dataType == 0 ? 1 : 8 << (dataType - 1);
}

inline std::uint64_t get(const std::uint8_t* base, std::int64_t index, int dataType)
{
    // The leftmost pixel is the highest bit: index 10 lies in byte 1 and is shifted down by 5.
    if (dataType == 0)
        return (base[index >> 3] >> (7 - (index & 7))) & 1;
    const int bytes = pixelBits(dataType) / 8;
    std::uint64_t value = 0;
    // Copies only the pixel's own bytes and leaves the rest zero, with no demand on alignment. On
    // a little-endian machine they are the low bytes of the value, which the shift by 24 in Skip
    // relies on to find the fourth byte.
    std::memcpy(&value, base + index * bytes, std::size_t(bytes));
    return value;
}

// Writes one pixel and leaves its neighbours alone. For type 0 any nonzero value sets the bit, and
// the other seven bits of the byte are kept.
inline void set(std::uint8_t* base, std::int64_t index, int dataType, std::uint64_t value)
{
    if (dataType == 0) {
        const std::uint8_t mask = std::uint8_t(0x80u >> (index & 7));
        base[index >> 3] = std::uint8_t(value ? base[index >> 3] | mask : base[index >> 3] & ~mask);
        return;
    }
    std::memcpy(base + index * (pixelBits(dataType) / 8), &value, std::size_t(pixelBits(dataType) / 8));
}

// What a transparent worker leaves alone.
struct Skip {
    enum Mode { None, Key, Alpha, ZeroBit } mode = None;
    std::uint64_t key = 0;
    bool skips(std::uint64_t value) const
    {
        switch (mode) {
        case Key: return value == key;
        case Alpha: return ((value >> 24) & 0xFF) == 0;
        case ZeroBit: return value == 0;
        default: return false;
        }
    }
};

// The factories' choice of test, by worker kind.
enum class Kind { Stitcher, Splitter, Copier };
// Decides which pixels the expected result leaves untouched. An opaque worker skips none, and a
// 1-bit one skips zero bits whatever the key is.
inline Skip skipFor(Kind kind, int dataType, bool transparent, const Tegula::ImagePixel& key)
{
    Skip skip;
    if (!transparent)
        return skip;
    if (dataType == 0) {
        skip.mode = Skip::ZeroBit;
        return skip;
    }
    const int bytes = pixelBits(dataType) / 8;
    // The bytes above the pixel's size stay zero, as they do in what get() returns, so the two
    // compare as whole numbers.
    std::memcpy(&skip.key, key.value, std::size_t(bytes));
    skip.mode = Skip::Key;
    // With 32-bit pixels the key's type matters and differs by worker. A key of type 1, for
    // example, makes a stitcher test alpha, while a splitter and a copier compare with the key.
    if (dataType == 3 && ((kind == Kind::Stitcher && key.type != 3) || (kind == Kind::Copier && key.type == 8)))
        skip.mode = Skip::Alpha;
    return skip;
}

// Lookup tables for blending: a weights the source by the opacity, b weights the destination by
// what is left of 255. Each product is truncated on its own, so the sum can fall short: at opacity
// 128, a[100] is 50 and b[100] is 49, and 100 blended over 100 gives 99.
struct BlendReference {
    std::uint8_t a[256], b[256];
    explicit BlendReference(int opacity)
    {
        const int o = std::clamp(opacity, 0, 255), p = std::clamp(255 - opacity, 0, 255);
        for (int i = 0; i < 256; ++i) {
            // The order of the multiplications is part of the expected result: before a
            // truncation, a rounding difference in the last bit can change the byte.
            a[i] = std::uint8_t(std::clamp(std::trunc(i * 0.00392156862745098 * (o * 0.00392156862745098) * 255.0), 0.0, 255.0));
            b[i] = std::uint8_t(std::clamp(std::trunc(i * 0.00392156862745098 * (p * 0.00392156862745098) * 255.0), 0.0, 255.0));
        }
    }
    void blend(std::uint8_t* d, const std::uint8_t* s) const
    {
        // The destination's fourth byte is not blended and keeps its value.
        for (int c = 0; c < 3; ++c)
            d[c] = std::uint8_t(std::min(255, a[s[c]] + b[d[c]]));
    }
};

// One case: the worker's settings, the geometry and the seed of the bytes.
struct Case {
    int dataType = 1;
    // 0 and 1 run along a tile row, 2 and 3 along a tile column; 1 and 3 are mirrored.
    int direction = 0;
    bool transparent = false;
    Tegula::ImagePixel key{1};
    int tilePixels = 16;  // tile edge in pixels
    int line = 3;         // tile line (row or column) read or written
    int calls = 3;        // stitch or split calls in the output row
    // For a column, firstInTile + count must not exceed tilePixels: the stitch and split loops do
    // not clamp it and would leave the tile's buffer.
    int firstInTile = 2;  // first pixel of each call in the tile line
    int count = 5;        // pixels per call
    int windowStart = 1;  // stitch: where the window starts in the row
    int pairSide = 0;     // 0 no pairing, 1 right, -1 left
    int opacity = 128;
    unsigned seed = 1;
};

// Draws one random number per byte, so a change to one buffer's size changes the contents of those
// drawn after it. A keyEvery of 0 plants nothing.
inline Buffer randomBytes(std::size_t size, std::mt19937& random, int keyEvery, const Case& c)
{
    Buffer bytes(size);
    for (auto& byte : bytes)
        byte = std::uint8_t(random());
    // Plant keys (and clear alpha bytes) so that transparency is exercised.
    if (keyEvery > 0 && c.dataType > 0) {
        const int bytesPer = pixelBits(c.dataType) / 8;
        // With keyEvery 3 and 4-byte pixels, the planted pixels start at bytes 0, 12, 24 and so
        // on.
        for (std::size_t at = 0; at + std::size_t(bytesPer) <= size; at += std::size_t(bytesPer) * std::size_t(keyEvery)) {
            std::memcpy(bytes.data() + at, c.key.value, std::size_t(bytesPer));
            if (c.dataType == 3)
                bytes[at + 3] = 0;
        }
    }
    return bytes;
}

// Expects buffers of equal length, which holds in check() because both are copies of one buffer.
// Being unequal, they then must differ at some byte before the end.
inline std::string compare(const Buffer& got, const Buffer& want, const char* what)
{
    if (got == want)
        return {};
    std::size_t at = 0;
    while (at < got.size() && got[at] == want[at])
        ++at;
    return std::string(what) + " differs at byte " + std::to_string(at);
}

// Runs a stitcher, a splitter, a copier, a column copier and (for 32 bits)
// a blender and a blending splitter of the case; empty when all match.
inline std::string check(const Case& c)
{
    using namespace Tegula;
    std::mt19937 random(c.seed);
    const int bits = pixelBits(c.dataType);
    // Rounds a row up to whole bytes, then to a multiple of 8. Sixteen 1-bit pixels take 2 bytes,
    // padded to 8, so the pitch below is 64 pixels and not 16.
    const int tileRowBytes = ((c.tilePixels * bits + 7) / 8 + 7) & ~7;
    const int tilePitchPixels = c.dataType == 0 ? tileRowBytes * 8 : tileRowBytes / (bits / 8);
    const std::size_t tileBytes = std::size_t(tileRowBytes) * std::size_t(c.tilePixels);
    const bool column = c.direction >= 2;
    const bool mirrored = c.direction == 1 || c.direction == 3;
    const int window = c.calls * c.count;
    // Leaves two pixels and 8 bytes beyond the window, so that a worker writing a little too far
    // changes bytes that are compared.
    const std::size_t rowBytes = std::size_t((std::int64_t(c.windowStart) + window + 2) * bits + 7) / 8 + 8;
    // Index of a pixel counted from the tile's start; a column advances by a whole pitch per
    // pixel, a row by one. With the default case the pitch is 16, and the first pixel is 35 in a
    // column and 50 in a row.
    auto pixelOfTile = [&](int first, int k) -> std::int64_t {
        return column ? std::int64_t(first + k) * tilePitchPixels + c.line
                      : std::int64_t(c.line) * tilePitchPixels + first + k;
    };

    std::string failure;
    // Stitch: c.calls tiles into the window.
    {
        std::vector<Buffer> tiles;
        for (int t = 0; t < c.calls; ++t)
            tiles.push_back(randomBytes(tileBytes, random, 3, c));
        const Buffer start = randomBytes(rowBytes, random, 0, c);
        Buffer got = start, want = start, gotPair = start, wantPair = start;
        const Skip skip = skipFor(Kind::Stitcher, c.dataType, c.transparent, c.key);
        // Pairing handles a neighbouring tile column in the same pass, with a second row buffer
        // for it. It is tried only for opaque columns of at least 8 bits per pixel, and only when
        // the neighbour lies within the pitch.
        const bool pairing = c.pairSide != 0 && column && !c.transparent && c.dataType > 0 &&
                             c.line + (c.pairSide > 0 ? 1 : -1) >= 0 && c.line + 1 < tilePitchPixels;
        std::unique_ptr<RowStitcher> stitcher(createRowStitcher(c.dataType, c.direction, c.transparent, &c.key));
        if (!stitcher)
            return "no stitcher";
        stitcher->setSourceLine(tileRowBytes, c.line);
        stitcher->setDestination(got.data(), c.windowStart, window);
        // The cast is to a reference, so a factory that returned another class for a column would
        // end the case with std::bad_cast.
        if (pairing)
            dynamic_cast<ColumnStitcher&>(*stitcher).setPairDestination(gotPair.data(), c.pairSide);
        // Carries on from one tile to the next. A mirrored stitch fills the window from its end:
        // with the default start of 1 and window of 15, it goes from pixel 15 down to 1.
        std::int64_t position = mirrored ? std::int64_t(c.windowStart) + window - 1 : c.windowStart;
        for (int t = 0; t < c.calls; ++t) {
            stitcher->stitch(tiles[std::size_t(t)].data(), c.firstInTile, c.count);
            for (int k = 0; k < c.count; ++k, position += mirrored ? -1 : 1) {
                const std::int64_t from = pixelOfTile(c.firstInTile, k);
                const std::uint64_t value = get(tiles[std::size_t(t)].data(), from, c.dataType);
                if (!skip.skips(value))
                    set(want.data(), position, c.dataType, value);
                // The paired buffer takes the pixel beside the one just read, at the same position
                // and with no skipping.
                if (pairing)
                    set(wantPair.data(), position, c.dataType,
                        get(tiles[std::size_t(t)].data(), from + (c.pairSide > 0 ? 1 : -1), c.dataType));
            }
        }
        failure = compare(got, want, "stitch");
        if (failure.empty() && pairing)
            failure = compare(gotPair, wantPair, "paired stitch");
        if (!failure.empty())
            return failure;
    }
    // Split: one source row of calls × count pixels over c.calls tiles.
    {
        const int length = window;
        const Buffer source = randomBytes(std::size_t(length * bits + 7) / 8 + 8, random, 3, c);
        const Buffer pairSource = randomBytes(source.size(), random, 0, c);
        const Buffer tile = randomBytes(tileBytes, random, 0, c);
        const Skip skip = skipFor(Kind::Splitter, c.dataType, c.transparent, c.key);
        std::unique_ptr<RowSplitter> splitter(createRowSplitter(c.dataType, c.direction, c.transparent, &c.key));
        if (!splitter)
            return "no splitter";
        const bool pairing = c.pairSide != 0 && column && !c.transparent && c.dataType > 0 &&
                             c.line + (c.pairSide > 0 ? 1 : -1) >= 0 && c.line + 1 < tilePitchPixels;
        splitter->setSource(source.data(), length);
        splitter->setTileColumn(tilePitchPixels, c.line);
        if (pairing)
            dynamic_cast<ColumnSplitter&>(*splitter).setPairSource(pairSource.data(), c.pairSide);
        for (int t = 0; t < c.calls; ++t) {
            // A fresh copy for each call, so that every split is judged alone and a stray write
            // cannot be hidden by a later call.
            Buffer got = tile, want = tile;
            // A row splitter gets the start of its tile line; a column splitter gets the start of
            // the tile, its column having been set above.
            std::uint8_t* line = got.data() + (column ? 0 : std::size_t(c.line) * std::size_t(tileRowBytes));
            splitter->split(line, c.firstInTile, t * c.count, c.count);
            for (int k = 0; k < c.count; ++k) {
                // The source offset counts from the far end when mirrored: of 15 pixels, the
                // second call of 5 reads 9 down to 5, where an unmirrored one reads 5 up to 9.
                const std::int64_t from = mirrored ? std::int64_t(length) - 1 - t * c.count - k : std::int64_t(t) * c.count + k;
                const std::int64_t to = pixelOfTile(c.firstInTile, k);
                const std::uint64_t value = get(source.data(), from, c.dataType);
                if (!skip.skips(value))
                    set(want.data(), to, c.dataType, value);
                if (pairing)
                    set(want.data(), to + (c.pairSide > 0 ? 1 : -1), c.dataType, get(pairSource.data(), from, c.dataType));
            }
            if (!(failure = compare(got, want, "split")).empty())
                return failure;
        }
    }
    // Copy and fill along a row, and down or up a column.
    {
        const int count = c.count * c.calls;
        const int srcIndex = c.firstInTile, dstIndex = c.windowStart;
        // Room for both offsets, since the source and the destination buffers share this size.
        const std::size_t bytes = std::size_t((std::int64_t(count) + srcIndex + dstIndex + 2) * bits + 7) / 8 + 8;
        const Buffer source = randomBytes(bytes, random, 3, c);
        const Buffer start = randomBytes(bytes, random, 0, c);
        const Skip skip = skipFor(Kind::Copier, c.dataType, c.transparent, c.key);
        std::unique_ptr<PixelCopier> copier(createPixelCopier(c.dataType, c.transparent, &c.key));
        if (!copier)
            return "no copier";
        Buffer got = start, want = start;
        copier->copy(got.data(), dstIndex, source.data(), srcIndex, count);
        for (int k = 0; k < count; ++k) {
            const std::uint64_t value = get(source.data(), srcIndex + k, c.dataType);
            if (!skip.skips(value))
                set(want.data(), dstIndex + k, c.dataType, value);
        }
        if (!(failure = compare(got, want, "copy")).empty())
            return failure;
        Tegula::ImagePixel fillValue(c.key.type);
        // Random bytes serve as the fill value, more of them than most pixel sizes use.
        std::memcpy(fillValue.value, source.data(), 8);
        got = want = start;
        copier->fill(got.data(), dstIndex, fillValue, count);
        std::uint64_t fill = 0;
        std::memcpy(&fill, fillValue.value, 8);
        // Cuts the value to one pixel: for 1-bit pixels a nonzero value[0] fills with ones, and
        // 16-bit pixels keep the mask 0xFFFF. 64-bit pixels need no mask, and shifting by 64 would
        // be undefined.
        if (c.dataType == 0)
            fill = fillValue.value[0] != 0;
        else if (bits < 64)
            fill &= (std::uint64_t{1} << bits) - 1;
        for (int k = 0; k < count; ++k)
            set(want.data(), dstIndex + k, c.dataType, fill);
        if (!(failure = compare(got, want, "fill")).empty())
            return failure;

        if (column) {
            std::unique_ptr<PixelColumnCopier> columnCopier(createColumnPixelCopier(c.dataType, c.direction));
            const Buffer tile = randomBytes(tileBytes, random, 0, c);
            got = want = tile;
            // Keeps the column inside the tile: the default 15 pixels from row 2 of 16 become 14.
            const int rows = std::min(count, c.tilePixels - c.firstInTile);
            // The step between rows is passed in bytes for 1-bit pixels and in pixels for the
            // other types.
            columnCopier->setColumn(c.dataType == 0 ? tileRowBytes : tilePitchPixels, c.line);
            columnCopier->copy(got.data(), c.firstInTile, source.data(), srcIndex, rows);
            // Direction 3 takes the source backwards, so the first tile row gets the last of the
            // pixels copied. No pixel is skipped here, as this copier is made without a key.
            for (int k = 0; k < rows; ++k)
                set(want.data(), std::int64_t(c.firstInTile + k) * tilePitchPixels + c.line, c.dataType,
                    get(source.data(), c.direction == 3 ? srcIndex + rows - 1 - k : srcIndex + k, c.dataType));
            if (!(failure = compare(got, want, "column copy")).empty())
                return failure;
        }
    }
    // Blending, RGBA only.
    if (c.dataType == 3) {
        const int count = c.count * c.calls;
        const Buffer source = randomBytes(std::size_t(count + c.firstInTile + 1) * 4, random, 3, c);
        const Buffer start = randomBytes(source.size() + std::size_t(c.windowStart) * 4, random, 0, c);
        const BlendReference tables(c.opacity);
        std::unique_ptr<PixelCopier> blender(createBlender(c.opacity, c.transparent, &c.key));
        Buffer got = start, want = start;
        blender->copy(got.data(), c.windowStart, source.data(), c.firstInTile, count);
        for (int k = 0; k < count; ++k) {
            const std::uint8_t* s = source.data() + std::size_t(c.firstInTile + k) * 4;
            // Transparent blending leaves out source pixels whose fourth byte is 0; the key's
            // value plays no part in the expected result.
            if (!c.transparent || s[3] != 0)
                tables.blend(want.data() + std::size_t(c.windowStart + k) * 4, s);
        }
        if (!(failure = compare(got, want, "blend")).empty())
            return failure;
        // Only the lowest bit of the direction counts here, so 2 blends as 0 does and 3 as 1 does,
        // along a plain row with no tile column set.
        std::unique_ptr<RowSplitter> splitter(createBlendRowSplitter(c.direction & 1, c.opacity, c.transparent, &c.key));
        got = want = start;
        splitter->setSource(source.data(), count);
        splitter->split(got.data(), c.windowStart, 0, count);
        for (int k = 0; k < count; ++k) {
            // Mirrored, the first destination pixel takes the last source pixel, at count - 1.
            const std::uint8_t* s = source.data() + std::size_t((c.direction & 1) ? count - 1 - k : k) * 4;
            if (!c.transparent || s[3] != 0)
                tables.blend(want.data() + std::size_t(c.windowStart + k) * 4, s);
        }
        if (!(failure = compare(got, want, "blend split")).empty())
            return failure;
    }
    return {};
}

} // namespace WorkerReference
