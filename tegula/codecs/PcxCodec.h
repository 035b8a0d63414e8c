/*
 * Declares PCX reading and writing around a raw copy of the 128-byte header that each frame keeps.
 * The file object opens a frame, and the frame creates one of five row iterators, whose shared
 * base undoes the run-length coding and leaves the arrangement of pixels to deliver. For writing,
 * a frame gathers settings in its own header and palette, and the write file combines them with
 * rows from any iterator.
 */
#pragma once

#include "tegula/CodecProperties.h"
#include "tegula/ImageFileInterface.h"
#include "tegula/codecs/FrameSupport.h"
#include "tegula/platform/CodecFile.h"

#include <cstdint>
#include <vector>

namespace Tegula {

class PcxPropertySetIterator : public FormatCodecPropertySetIterator {
public:
    using FormatCodecPropertySetIterator::FormatCodecPropertySetIterator;
};

// Dots per inch in whole numbers, as the header keeps them.
class PcxDensityProperty : public FormatCodecDensity {
public:
    PcxDensityProperty(unsigned horizontal, unsigned vertical);
    bool setResolution(double x, double y) override;
    bool setUnit(int unit) override;
    int unitChoices() const override { return 1; }
    FormatCodecPropertyInterface* clone() const override;
    // The write frame stores this value and vertical in its header as they are.
    std::uint16_t horizontal() const { return _horizontal; }
    std::uint16_t vertical() const { return _vertical; }

private:
    // Change these together with _x and _y, as setResolution does, or the written density differs
    // from the one shown.
    std::uint16_t _horizontal, _vertical;
};

// Holds the file's name but no open handle: openFrame opens the file anew on each call, and isOpen
// answers 1 without looking.
class PcxReadFile : public ReadImageFileInterface {
public:
    PcxReadFile(ImageFormatCodec* codec, const FileSpecifier& file, FormatCodecPropertySetIterator* correlations);
    ~PcxReadFile() override;

    ImageFormatCodec* codec() const override { return _codec; }
    const FileSpecifier& fileSpecifier() const override { return _file; }
    int frameCount() const override { return 1; }
    FileSpecifier fileSpecifierAt(int) const override { return _file; }
    int isOpen() const override { return 1; }
    ReadImageFileFrameInterface* openFrame(int index) override;
    // Lets a caller tell an image that is too large from a file that cannot be read, since
    // openFrame returns null for both.
    bool refusedForLimit(std::int64_t& width, std::int64_t& height) const override
    {
        return _refusal.get(width, height);
    }

private:
    ImageFormatCodec* _codec;
    FileSpecifier _file;
    // Owned until openFrame passes it to a frame, and null from then on.
    FormatCodecPropertySetIterator* _correlations;
    // Cleared each time openFrame has built a frame, and filled again if that frame is beyond the
    // limit.
    LimitRefusal _refusal;
};

// Ask valid before using a frame: for an unsuitable header the constructor returns early, and
// kind, palette and side files are not set up. openFrame deletes such a frame itself.
class PcxReadFileFrame : public ReadImageFileFrameInterface {
public:
    // Reads the header of an opened file; `valid` says whether it gives a frame.
    PcxReadFileFrame(const FileSpecifier& file, const CodecFile& handle, const unsigned char* header,
                     FormatCodecPropertySetIterator* correlations);
    ~PcxReadFileFrame() override;
    bool valid() const { return _valid; }
    // Its header is sound but declares rows beyond the image limit.
    bool beyondLimit() const { return _beyondLimit; }

    bool supportsAccess(int accessKind) const override { return accessKind == 0; }
    int frameIndex() const override { return 1; }
    void size(int& height, int& width) const override { height = _height, width = _width; }
    int kind() const override { return _kind; }
    int dataType() const override { return _dataType; }
    // Describes the image and not the delivered row: four planes of 1 bit report 4, although their
    // rows have one byte per pixel.
    int bitsPerPixel() const override { return _depth == 16 || _depth == 32 ? 24 : _depth; }
    int orientation() const override { return 0; }
    int paletteSize() const override { return _paletteCount; }
    void palette(int count, unsigned char* rgb) const override;
    RowIteratorInterface* createRowIterator() override;
    bool auxiliaryFrameQuery(int, int) const override { return false; }
    FormatCodecPropertySetIterator* properties() const override;
    FormatCodecPropertyInterface* propertyByName(const StringBuffer& name) const override;
    FormatCodecPropertyInterface* propertyById(int id) const override;

private:
    PcxDensityProperty* _density() const;
    std::int64_t _deliveredRowBytes() const;

    FileSpecifier _file;
    FormatCodecPropertySetIterator* _correlations;
    // A copy, because the buffer passed to the constructor is local to openFrame.
    unsigned char _header[128];
    int _depth = 0;
    int _height = 0, _width = 0;
    int _paletteCount = 0;
    int _kind = 0;
    int _dataType = 0;
    // Three bytes per entry, and empty for depths without a palette.
    std::vector<unsigned char> _palette;
    bool _valid = false;
    // Set only for a header that passed the other checks; _valid is false in that case.
    bool _beyondLimit = false;
};

// Run-length lines of a PCX file, decoded one per delivered row.
class PcxRowIteratorUC : public RowIteratorInterface {
public:
    PcxRowIteratorUC(const FileSpecifier& file, int height, int width, int bytesPerLine, int rowBytes);

    int rowBytes() const override { return _rowBytes; }
    // Each successful call uses up the next coded line or lines, so ask once per row; going back
    // is possible only through start.
    void readRow(DataBuffer& row) override;
    bool nextRow() override;
    int height() const override { return _height; }
    int width() const override { return _width; }
    void start() override;
    void finish() override {}
    // Continues where the previous call stopped. Iterators with several planes call it once per
    // plane, in plane order, and a missed call would shift all planes after it.
    virtual void decodeLine(unsigned char* line);

protected:
    // Turns the decoded line(s) into the delivered row.
    virtual void deliver(unsigned char* row) = 0;

    int _row = 0;
    int _height, _width, _bytesPerLine, _rowBytes;
    // One file line of _bytesPerLine bytes. The plane iterators decode into buffers of their own,
    // yet readRow does nothing if this one is empty.
    std::vector<unsigned char> _line;
    // Once true, further lines are filled with 0 without touching the file, until start clears it.
    bool _dataEnded = false;

private:
    // What is left of a run that went past the end of its line, 0 if nothing; the next decodeLine
    // uses it up first.
    int _pendingCount = 0;
    unsigned char _pendingValue = 0;
    // Must be declared before _in, which is built from it, as members are constructed in the order
    // of their declaration.
    CodecFile _handle;
    SequentialReader _in;
};

class PcxRowIterator_1_1 : public PcxRowIteratorUC {
public:
    PcxRowIterator_1_1(const FileSpecifier& file, int height, int width, int bytesPerLine);

protected:
    void deliver(unsigned char* row) override;
};

class PcxRowIterator_4_8 : public PcxRowIteratorUC {
public:
    PcxRowIterator_4_8(const FileSpecifier& file, int height, int width, int bytesPerLine, bool grey);

protected:
    void deliver(unsigned char* row) override;

private:
    // The byte to deliver for each 4-bit code: the code itself for indexed colour, 17 times the
    // code for grey.
    unsigned char _levels[16];
};

class PcxRowIterator_8_8 : public PcxRowIteratorUC {
public:
    PcxRowIterator_8_8(const FileSpecifier& file, int height, int width, int bytesPerLine, bool grey,
                       const unsigned char* palette);

protected:
    void deliver(unsigned char* row) override;

private:
    // Decides whether a row holds levels looked up in _palette or the indices as read.
    bool _grey;
    // Not owned; it points into the frame's palette.
    const unsigned char* _palette;
};

// Sixteen colours as four 1-bit planes, one line each per row.
class PcxRowIterator_planes_8 : public PcxRowIteratorUC {
public:
    PcxRowIterator_planes_8(const FileSpecifier& file, int height, int width, int bytesPerLine, int planes, bool grey);

protected:
    void deliver(unsigned char* row) override;

private:
    int _planeCount;
    // The lines of all planes back to back, with plane p starting at _bytesPerLine * p.
    std::vector<unsigned char> _planes;
    unsigned char _levels[16];
};

class PcxRowIterator_24_32 : public PcxRowIteratorUC {
public:
    PcxRowIterator_24_32(const FileSpecifier& file, int height, int width, int bytesPerLine);

protected:
    void deliver(unsigned char* row) override;

private:
    // Three lines back to back, one for each of the first three bytes of a delivered pixel.
    std::vector<unsigned char> _planes;
};

class PcxWriteFileFrame : public WriteImageFileFrameInterface {
public:
    explicit PcxWriteFileFrame(const FileSpecifier& file);
    ~PcxWriteFileFrame() override;

    void setSize(int height, int width) override;
    void setColorModel(int kind) override;
    void setBitsPerPixel(int bits) override { _bitsPerPixel = bits; }
    void setBitsUsedPerPixel(int bits) override;
    void setPaletteSize(int entries) override;
    void setPalette(const unsigned char* rgb) override;
    FormatCodecPropertySetIterator* properties() const override;
    FormatCodecPropertyInterface* propertyByName(const StringBuffer& name) const override;
    FormatCodecPropertyInterface* propertyById(int id) const override;
    bool setProperty(const FormatCodecPropertyInterface* property) override;
    void resetProperties() override;
    // Asks for nothing, so a true answer does not mean that the frame can be written; isConsistent
    // looks at size, colour model and palette.
    bool requiredPropertiesSet() const override { return true; }

    // Read back from the inclusive corners in the header. Before setSize these are all 0, so
    // height and width give 1, which isConsistent refuses.
    int height() const { return loadLe16(_header + 10) - loadLe16(_header + 6) + 1; }
    int width() const { return loadLe16(_header + 8) - loadLe16(_header + 4) + 1; }
    bool isConsistent() const;
    int kind() const { return _kind; }
    // Writable because PcxWriteFile::write still has to fill in the bytes per line.
    unsigned char* header() { return _header; }
    const unsigned char* palette() const { return _palette; }
    FormatCodecPropertySetIterator& added() { return _added; }

private:
    PcxDensityProperty _density() const;

    // Room for all 256 entries whatever _paletteCount says, since write puts out the whole table.
    unsigned char _palette[768];
    // Zeroed, so fields that no setter touches are written as 0.
    unsigned char _header[128] = {};
    int _paletteCount = 256;
    int _bitsPerPixel = 0;
    int _kind = 0;
    FormatCodecPropertySetIterator* _correlations;
    // Correlations accepted by setProperty, kept apart from _correlations, which properties lists.
    // Only these lead to side files.
    PcxPropertySetIterator _added;
};

class PcxWriteFile : public WriteImageFileInterface {
public:
    explicit PcxWriteFile(ImageFormatCodec* codec) : _codec(codec) {}

    WriteImageFileFrameInterface* createFrame() override;
    ImageFormatCodec* codec() const override { return _codec; }
    bool open(const FileSpecifier& file) override { return _out.open(file); }
    const FileSpecifier& fileSpecifier() const override { return _out.file(); }
    int maxFrameCount() const override { return 1; }
    FileSpecifier fileSpecifierAt(int) const override { return _out.file(); }
    bool write(WriteImageFileFrameInterface* frame, RowIteratorInterface* rows) override;

private:
    ImageFormatCodec* _codec;
    // Shared by open, createFrame and write: it carries the target file, the output and the mark
    // that an image has been written.
    WriteFileState _out;
};

// Run-length codes of one line: runs of at most 63 equal bytes.
void encodePcxLine(const unsigned char* line, int count, std::vector<unsigned char>& out);

} // namespace Tegula
