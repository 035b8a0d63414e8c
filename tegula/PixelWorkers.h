#pragma once

#include "tegula/DataModel.h"

#include <cstdint>

namespace Tegula {

// Direction a stitcher or splitter works in: 0 along a row, 1 mirrored,
// 2 down a tile column, 3 up a tile column.
enum WorkerDirection : int { AlongRow = 0, AlongRowMirrored = 1, DownColumn = 2, UpColumn = 3 };

// Assembles one output row from runs of pixels of the tiles it crosses.
class RowStitcher {
public:
    virtual ~RowStitcher() = default;
    virtual void setSourceLine(int tileRowBytes, int line) = 0;
    virtual void setDestination(void* row, int start, int count) = 0;
    virtual void stitch(const void* tile, int first, int count) = 0;
};

class ColumnStitcher : public RowStitcher {
public:
    // While a row is set, every stitch also writes the neighbouring column
    // (side >= 0 right, else left) into it; null ends pairing.
    virtual void setPairDestination(void* row, int side) = 0;
};

// Distributes one source row over the tiles it crosses.
class RowSplitter {
public:
    virtual ~RowSplitter() = default;
    virtual void setSource(const void* row, int rowLength) = 0;
    virtual void setTileColumn(int tileRowPixels, int column) = 0;
    virtual void split(void* tileLine, int first, int sourceStart, int count) = 0;
};

class ColumnSplitter : public RowSplitter {
public:
    virtual void setPairSource(const void* row, int side) = 0;
};

// Indices and counts are pixels (bits for one-bit pixels).
class PixelCopier {
public:
    virtual ~PixelCopier() = default;
    virtual void copy(void* dst, int dstIndex, const void* src, int srcIndex, int count) = 0;
    virtual void fill(void* dst, int index, ImagePixel value, int count) = 0;
};

class PixelColumnCopier {
public:
    virtual ~PixelColumnCopier() = default;
    virtual void setColumn(int rowPitch, int column) = 0;
    virtual void copy(void* base, int firstRow, const void* src, int srcIndex, int count) = 0;
};

// Reads runs of equal bits of a one-bit row.
class BitonalScanner {
public:
    virtual ~BitonalScanner() = default;
    virtual void start(const void* row) = 0;
    virtual int runAt(int x, int& value) = 0;
};

} // namespace Tegula

namespace Tegula {

class JobManager;

// Whether pixel x of a one-bit row is set; pixel 0 is the most
// significant bit of the first byte.
inline bool bitSetAt(const unsigned char* row, std::int32_t x) noexcept
{
    return ((row[x >> 3] >> (7 - (x & 7))) & 1) != 0;
}

// Row primitives. Indices and counts are pixels (bits for the one-bit ones);
// counts below 1 write nothing, and nothing is checked.
void copyPixels8(void* dst, const void* src, int n) noexcept;
void fillPixels8(void* dst, unsigned char value, int n) noexcept;
void copyPixels16(void* dst, const void* src, int n) noexcept;
void fillPixels16(void* dst, std::uint16_t value, int n) noexcept;
void copyPixels32(void* dst, const void* src, int n) noexcept;
void fillPixels32(void* dst, std::uint32_t value, int n) noexcept;
void fillPixels64(void* dst, std::uint32_t lowWord, std::uint32_t highWord, int n) noexcept;
void copyBits(void* dst, int dstBit, const void* src, int srcBit, int n) noexcept;
void copyBitsByRuns(const void* src, int srcBit, void* dst, int dstBit, int n) noexcept;
// Writes only the runs of 1 bits.
void copySetBitsByRuns(const void* src, int srcBit, void* dst, int dstBit, int n) noexcept;
// Sets (value non-zero) or clears n bits from firstBit; bit 0 is the most
// significant bit of the first byte.
void setBits(void* row, int value, int firstBit, int n) noexcept;
void fillBits(void* row, int value, int n) noexcept;
// The run of equal bits at (p, bit), at most limit long; leaves (p, bit) on
// the first bit after it.
int nextRun(const unsigned char*& p, int& bit, int& value, int limit) noexcept;

// Worker factories: a new worker the caller deletes, or null for a data type
// above 4, a direction above 3, or no memory. The key is read only when
// transparent is true.
RowStitcher* createRowStitcher(int dataType, int direction, bool transparent, const ImagePixel* key);
RowSplitter* createRowSplitter(int dataType, int direction, bool transparent, const ImagePixel* key);
RowSplitter* createBlendRowSplitter(int direction, int opacity, bool transparent, const ImagePixel* key);
PixelCopier* createPixelCopier(int dataType, bool transparent, const ImagePixel* key);
PixelCopier* createBlender(int opacity, bool transparent, const ImagePixel* key);
PixelColumnCopier* createColumnPixelCopier(int dataType, int direction);
BitonalScanner* createBitonalScanner(int width);
// The session's paging and job manager over the session's run time.
JobManager* createPagingAndJobManager();

} // namespace Tegula
