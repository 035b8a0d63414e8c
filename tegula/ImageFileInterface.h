#pragma once

#include "tegula/StringBuffer.h"

#include <cstdint>

namespace Tegula {

class DataBuffer;
class ImageFormatCodec;
class FormatCodecPropertyInterface;
class FormatCodecPropertySetIterator;

// Delivers a frame's rows: start, then readRow and nextRow for each row,
// then finish.
class RowIteratorInterface {
public:
    virtual ~RowIteratorInterface() = default;
    virtual int rowBytes() const = 0;
    virtual void readRow(DataBuffer& row) = 0;
    virtual bool nextRow() = 0;
    virtual int height() const = 0;
    virtual int width() const = 0;
    virtual void start() = 0;
    virtual void finish() = 0;
    // The first row from which every row is known to be all zero bytes
    // without being decoded (a decoder past the end of its data); height()
    // while no such row is known.
    virtual int zeroRowsFrom() const { return height(); }
};

// Restricts delivery to an inclusive rectangle, clamped to the frame.
class SubRegionRowIteratorInterface : public RowIteratorInterface {
public:
    virtual void resetRegion() = 0;
    virtual void setRegionStart(int row, int column) = 0;
    virtual void regionStart(int& row, int& column) const = 0;
    virtual void setRegionEnd(int row, int column) = 0;
    virtual void regionEnd(int& row, int& column) const = 0;
};

class ReadImageFileFrameInterface {
public:
    virtual ~ReadImageFileFrameInterface() = default;
    virtual bool supportsAccess(int accessKind) const = 0;
    virtual int frameIndex() const = 0;
    virtual void size(int& height, int& width) const = 0;
    virtual int kind() const = 0;
    virtual int dataType() const = 0;
    virtual int bitsPerPixel() const = 0;
    virtual int orientation() const = 0;
    virtual int paletteSize() const = 0;
    virtual void palette(int count, unsigned char* rgb) const = 0;
    virtual RowIteratorInterface* createRowIterator() = 0;
    virtual bool auxiliaryFrameQuery(int, int) const = 0;
    virtual FormatCodecPropertySetIterator* properties() const = 0;
    virtual FormatCodecPropertyInterface* propertyByName(const StringBuffer& name) const = 0;
    virtual FormatCodecPropertyInterface* propertyById(int id) const = 0;
    // True once a row iterator of the frame found the file's data ending
    // before the image did (it delivered the rest filled, not read).
    virtual bool dataEndedEarly() const { return false; }
    // Asks for the alpha that the frame's rows leave out by default (grey
    // with alpha): true when from then on it delivers RGBA rows (kind 1,
    // 32 bits) with an alpha-channel transparency property.
    virtual bool deliverAlpha() { return false; }
    // The same, and a grey colour key as alpha too, matched at the file's own
    // depth: for a reader that lays the image over paper, not one that
    // stores the key again.
    virtual bool deliverKeyAlpha() { return deliverAlpha(); }
    // The colour space the file stores where its rows deliver another (a
    // CMYK or YCCK JPEG read as RGB: "CMYK", "YCCK"); null otherwise.
    virtual const char* storedColourSpace() const { return nullptr; }
};

class ReadImageFileInterface {
public:
    virtual ~ReadImageFileInterface() = default;
    virtual ImageFormatCodec* codec() const = 0;
    virtual const FileSpecifier& fileSpecifier() const = 0;
    virtual int frameCount() const = 0;
    virtual FileSpecifier fileSpecifierAt(int index) const = 0;
    virtual int isOpen() const = 0;
    virtual ReadImageFileFrameInterface* openFrame(int index) = 0;
    // True when the last frame openFrame refused was refused for declaring
    // a size beyond the image limit; that size.
    virtual bool refusedForLimit(std::int64_t& width, std::int64_t& height) const
    {
        (void)width, (void)height;
        return false;
    }
};

class WriteImageFileFrameInterface {
public:
    virtual ~WriteImageFileFrameInterface() = default;
    virtual void setSize(int height, int width) = 0;
    virtual void setColorModel(int kind) = 0;
    virtual void setBitsPerPixel(int bits) = 0;
    virtual void setBitsUsedPerPixel(int bits) = 0;
    virtual void setPaletteSize(int entries) = 0;
    virtual void setPalette(const unsigned char* rgb) = 0;
    virtual FormatCodecPropertySetIterator* properties() const = 0;
    virtual FormatCodecPropertyInterface* propertyByName(const StringBuffer& name) const = 0;
    virtual FormatCodecPropertyInterface* propertyById(int id) const = 0;
    virtual bool setProperty(const FormatCodecPropertyInterface* property) = 0;
    virtual void resetProperties() = 0;
    virtual bool requiredPropertiesSet() const = 0;
};

class WriteImageFileInterface {
public:
    virtual ~WriteImageFileInterface() = default;
    virtual WriteImageFileFrameInterface* createFrame() = 0;
    virtual ImageFormatCodec* codec() const = 0;
    virtual bool open(const FileSpecifier& file) = 0;
    virtual const FileSpecifier& fileSpecifier() const = 0;
    virtual int maxFrameCount() const = 0;
    virtual FileSpecifier fileSpecifierAt(int index) const = 0;
    virtual bool write(WriteImageFileFrameInterface* frame, RowIteratorInterface* rows) = 0;
};

class DataStreamInterface {
public:
    virtual ~DataStreamInterface() = default;
    virtual void read(int count, void* buffer, int& countRead) = 0;
    virtual bool write(int count, const void* buffer) = 0;
    virtual bool setMode(int mode) = 0;
    virtual bool rewind() = 0;
    virtual void close() = 0;
};

} // namespace Tegula
