#pragma once

#include "tegula/DataModel.h"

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
