#pragma once

#include "tegula/RowProvider.h"

#include <cstdint>

namespace Tegula {

class ImageImp;

// The read orientation that gives the image a frame's orientation code
// stands for, as a tiled image constructed from the frame stores it: 0 to 3
// keep the rows (4, 5, 6, 7 as stored, mirrored, upside down, turned by
// half), 4 to 7 exchange width and height (0, 2, 1, 3). Other codes give -1.
int readOrientationOf(int frameOrientation) noexcept;

// How a frame orientation code lays the source over the upright picture:
// along its rows the source runs against it in codes 1, 3, 6 and 7, down its
// columns in 2, 3, 5 and 7; from 4 on its rows are the upright columns.
// Other codes give none of these.
struct FrameAxes {
    bool transposed = false;
    bool reversedAlongRows = false;
    bool reversedDownColumns = false;
};
FrameAxes frameAxesOf(int frame) noexcept;

// The frame orientation code an Orientation tag stands for (Exif numbers
// them as TIFF does): 1 to 8 as 0, 1, 3, 2, 4, 5, 7, 6; 0 for other values.
int frameOrientationOfTag(int tagOrientation) noexcept;

// Delivers the rows of a source in one of eight frame orientations: the whole
// source is copied into an image of its own (one buffer when it is at most
// twice the default tile edge each way, else tiles) and read back. Tiles
// start as `clear`, and the copy stops where the source says its rest is
// that.
class ReorientFilter : public ImageFilter {
public:
    // Takes the source over.
    ReorientFilter(RowProviderInterface* source, int orientation, RowFill clear = RowFill::Zeros);
    ~ReorientFilter() override;

    void getNextRow(DataBuffer& row) override;
    int rowsRemaining() const override { return _rowsLeft; }

    // Inspection: the image holding the source (null for orientation 0).
    const ImageImp* image() const noexcept { return _image; }

private:
    ImageImp* _image = nullptr;
    unsigned char* _buffer = nullptr;
    RowProviderInterface* _source = nullptr;
    std::int32_t _rowsLeft = 0;
};

} // namespace Tegula
