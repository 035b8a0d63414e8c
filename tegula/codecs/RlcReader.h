/*
 * Declares a reader for 1-bit images stored as runs, together with property classes for placement,
 * density, foreground colour and the names of referenced images. RlcReadFile keeps a list of
 * frames, each a file plus a trailer entry number, and openFrame is asked for one of them by
 * index. RlcReadFileFrame answers the fixed questions about the pixel format inline and hands out
 * a row iterator for the pixels. RlcRowIteratorUC_1_1 has the file handle, run list and row
 * counter as its own members, so the reading position is not kept in the frame.
 */
#pragma once

#include "tegula/CodecProperties.h"
#include "tegula/ImageFileInterface.h"
#include "tegula/codecs/FrameSupport.h"
#include "tegula/codecs/RasterTrailer.h"
#include "tegula/platform/CodecFile.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Tegula {

class RlcPropertySetIterator : public FormatCodecPropertySetIterator {
public:
    using FormatCodecPropertySetIterator::FormatCodecPropertySetIterator;
};

// Placement with rotation: a quarter turn moves the insertion point to the
// corner that becomes the lower left.
class RlcCorrelation : public TrailerCorrelation {
public:
    RlcCorrelation(const RasterGeometry& geometry, int columns, int rows);
    // The caller owns the copy and must delete it. The nothrow form of new yields null when the
    // allocation fails, so the result must be tested before use; the other clone methods here
    // follow the same pattern.
    FormatCodecPropertyInterface* clone() const override { return new (std::nothrow) RlcCorrelation(*this); }
};

class RlcDensity : public TrailerDensity {
public:
    explicit RlcDensity(double resolution) : TrailerDensity(resolution, 12122) {}
    FormatCodecPropertyInterface* clone() const override { return new (std::nothrow) RlcDensity(*this); }
};

class RlcForegroundColor : public TrailerForegroundColor<RlcProperty> {
public:
    explicit RlcForegroundColor(int colour) : TrailerForegroundColor(colour, 12108) {}
    FormatCodecPropertyInterface* clone() const override { return new (std::nothrow) RlcForegroundColor(*this); }
};

// The file name of a referenced image, as stored.
class RlcImageReference : public FormatCodecStringProperty, public RlcProperty {
public:
    explicit RlcImageReference(const std::string& name);
    FormatCodecPropertyInterface* clone() const override { return new (std::nothrow) RlcImageReference(*this); }
};

class RlcReadFile : public ReadImageFileInterface {
public:
    RlcReadFile(ImageFormatCodec* codec, const FileSpecifier& file, FormatCodecPropertySetIterator* correlations,
                SideFileLocator* locator);
    ~RlcReadFile() override;

    ImageFormatCodec* codec() const override { return _codec; }
    const FileSpecifier& fileSpecifier() const override { return _file; }
    int frameCount() const override { return static_cast<int>(_frames.size()); }
    FileSpecifier fileSpecifierAt(int index) const override;
    // The frame count doubles as the truth value: three listed frames give 3, and an empty list
    // gives 0, not open.
    int isOpen() const override { return frameCount(); }
    ReadImageFileFrameInterface* openFrame(int index) override;

private:
    struct Listed {
        FileSpecifier file;
        int entry; // trailer entry of the frame's properties, -1 for none
    };
    bool _resolve(const std::string& stored, FileSpecifier& out) const;

    ImageFormatCodec* _codec;
    SideFileLocator* _locator;
    FileSpecifier _file;
    FormatCodecPropertySetIterator* _correlations;
    std::vector<Listed> _frames;
};

class RlcReadFileFrame : public ReadImageFileFrameInterface {
public:
    RlcReadFileFrame(const FileSpecifier& rlcFile, const FileSpecifier& own, FormatCodecPropertySetIterator* correlations,
                     int index, int entry);
    ~RlcReadFileFrame() override;

    bool supportsAccess(int accessKind) const override { return accessKind == 0; }
    int frameIndex() const override { return _index; }
    // Both members start at zero, so a size that was never filled in reads as 0 by 0. Height comes
    // before width in the parameters.
    void size(int& height, int& width) const override { height = _rows, width = _columns; }
    int kind() const override { return 4; }
    int dataType() const override { return 0; }
    int bitsPerPixel() const override { return 1; }
    int orientation() const override { return 0; }
    // There is no palette: the size is 0 and palette leaves the caller's buffer untouched, so no
    // colours may be read from it.
    int paletteSize() const override { return 0; }
    void palette(int, unsigned char*) const override {}
    RowIteratorInterface* createRowIterator() override;
    bool auxiliaryFrameQuery(int, int) const override { return false; }
    FormatCodecPropertySetIterator* properties() const override;
    FormatCodecPropertyInterface* propertyByName(const StringBuffer& name) const override;
    FormatCodecPropertyInterface* propertyById(int id) const override;

private:
    FormatCodecPropertySetIterator* _correlations;
    int _rows = 0, _columns = 0;
    FileSpecifier _rlcFile;
    FileSpecifier _own;
    int _index;
    int _entry;
};

// Rows of black runs, measured from the right edge.
class RlcRowIteratorUC_1_1 : public RowIteratorInterface {
public:
    RlcRowIteratorUC_1_1(const FileSpecifier& file, int rows, int columns);

    // Rounded up to whole bytes, since eight pixels share one: 1728 columns need 216 bytes and
    // 1729 need 217.
    int rowBytes() const override { return (_columns + 7) / 8; }
    void readRow(DataBuffer& row) override;
    bool nextRow() override;
    int height() const override { return _rows; }
    int width() const override { return _columns; }
    void start() override;
    void finish() override {}

private:
    // Declared before the reader, so it is constructed first and destroyed last.
    CodecFile _handle;
    SequentialReader _in;
    int _rows, _columns;
    // Sixteen-bit elements, so one stored value cannot exceed 65535.
    std::vector<std::uint16_t> _runs;
    int _row = 0;
};

// Sets the black pixels of columns [first, last) in a packed row.
void setRowBits(unsigned char* row, int first, int last);

} // namespace Tegula
