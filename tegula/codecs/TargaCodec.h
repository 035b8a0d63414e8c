/*
 * Reads and writes Targa images behind the library's general file, frame and row-iterator
 * interfaces. When reading, one TargaImage owned by the read file holds the header, the palette
 * and the decoding position. The frame and the row iterator hold only references to it, so they
 * must not outlive the read file, and rows are decoded from that one shared position. When
 * writing, the frame gathers its settings into an 18-byte header, and its size getters answer from
 * those same bytes.
 */
#pragma once

#include "tegula/CodecProperties.h"
#include "tegula/DataBuffer.h"
#include "tegula/ImageFileInterface.h"
#include "tegula/codecs/FrameSupport.h"
#include "tegula/platform/CodecFile.h"

#include <cstdint>
#include <memory>

namespace Tegula {

// Adds no behaviour to its base and inherits the constructors; it only gives the codec's property
// set a type of its own.
class TargaPropertySetIterator : public FormatCodecPropertySetIterator {
public:
    using FormatCodecPropertySetIterator::FormatCodecPropertySetIterator;
};

// The alpha channel of a 32-bit image.
class TargaTransparency : public FormatCodecTransparency {
public:
    TargaTransparency();
    FormatCodecPropertyInterface* clone() const override;
};

// Run-length packets read through a buffer whose first bytes take a packet
// pushed back at the end of a row.
class TargaRleReader {
public:
    // Keeps a reference to `file`, so the file must stay alive as long as the reader.
    TargaRleReader(const CodecFile& file, std::int64_t offset);
    // The next byte, or -1 at the end of the file.
    int byte();
    bool read(unsigned char* out, int count);
    // Puts bytes back in front of the unread ones (at most 5).
    void pushBack(const unsigned char* bytes, int count);

private:
    // Room for the longest run-length packet head: the count byte plus one pixel of up to four
    // bytes.
    static constexpr int Reserve = 5;
    const CodecFile& _file;
    std::int64_t _offset;
    // With the first five bytes kept for a push-back, 4091 of the 4096 remain for file data.
    unsigned char _buffer[4096];
    // Both positions start just past the reserve, so the buffer begins empty and bytes can still
    // be put in front of the first unread one.
    int _filled = Reserve;
    int _at = Reserve;
    // The end was found: later calls do not read the file again.
    bool _ended = false;
};

// What the reader knows of an opened file, shared by its frame and iterator.
class TargaImage {
public:
    explicit TargaImage(const CodecFile& file);
    bool valid() const noexcept { return _valid; }
    bool beyondLimit() const noexcept { return _beyondLimit; }
    // A 16-bit little-endian field, so the range is 0 to 65535: the bytes 0x80 0x02 give 0x0280,
    // which is 640.
    int width() const noexcept { return loadLe16(_header + 12); }
    int height() const noexcept { return loadLe16(_header + 14); }
    int kind() const noexcept { return _kind; }
    // A 15-bit pixel takes two bytes in the file just as a 16-bit one does, so both are treated as
    // 16.
    int depth() const noexcept { return _header[16] == 15 ? 16 : _header[16]; }
    int descriptor() const noexcept { return _header[17]; }
    bool alpha() const noexcept { return _alpha; }
    int paletteCount() const noexcept { return _paletteCount; }
    const unsigned char* palette() const noexcept { return _palette; }
    // Kind 1 delivers four bytes a pixel, the others one: a width of 640 gives 2560 or 640 bytes.
    // The largest result, 4 * 65535 = 262140, fits an int.
    int deliveredRowBytes() const noexcept { return _kind == 1 ? 4 * width() : width(); }
    bool rowsFit() const;

    void start();
    // Decodes the current row into `row` (deliveredRowBytes bytes).
    void readRow(unsigned char* row);
    // Frees the run-length reader and its buffer; the header and the palette stay, so the frame
    // can still be asked about them.
    void finish() { _rle.reset(); }

private:
    void _readRle(unsigned char* row);

    const CodecFile& _file;
    // Zeroed, so width and height are 0 until a header has been read.
    unsigned char _header[18] = {};
    std::unique_ptr<TargaRleReader> _rle;
    std::int64_t _dataOffset = 0;
    int _kind = 0;
    // 64-bit, as are the offsets: 65535 rows of 65535 four-byte pixels come to about 17 GB, far
    // beyond an int.
    std::int64_t _fileRowBytes = 0;
    std::int64_t _nextRowAt = 0;
    int _row = 0;
    int _paletteCount = 0;
    // 256 entries of three bytes each, 768 in all.
    unsigned char _palette[256 * 3] = {};
    bool _alpha = false;
    bool _runLength = false;
    bool _valid = false;
    bool _beyondLimit = false;
};

class TargaReadFile : public ReadImageFileInterface {
public:
    TargaReadFile(ImageFormatCodec* codec, const FileSpecifier& file, FormatCodecPropertySetIterator* correlations);
    ~TargaReadFile() override;

    ImageFormatCodec* codec() const override { return _codec; }
    const FileSpecifier& fileSpecifier() const override { return _file; }
    int frameCount() const override { return 1; }
    // The index is ignored, because the single frame lives in the file itself.
    FileSpecifier fileSpecifierAt(int) const override { return _file; }
    int isOpen() const override { return _handle.isOpen() ? 1 : 0; }
    ReadImageFileFrameInterface* openFrame(int index) override;
    bool refusedForLimit(std::int64_t& width, std::int64_t& height) const override
    {
        return _refusal.get(width, height);
    }

private:
    ImageFormatCodec* _codec;
    FileSpecifier _file;
    FormatCodecPropertySetIterator* _correlations;
    // Declared before _image, because members are destroyed in reverse order: an image that refers
    // to this handle is gone before the handle closes.
    CodecFile _handle;
    std::unique_ptr<TargaImage> _image;
    LimitRefusal _refusal;
};

class TargaReadFileFrame : public ReadImageFileFrameInterface {
public:
    TargaReadFileFrame(TargaImage& image, FormatCodecPropertySetIterator* correlations);
    ~TargaReadFileFrame() override;

    bool supportsAccess(int accessKind) const override { return accessKind == 0; }
    int frameIndex() const override { return 0; }
    void size(int& height, int& width) const override;
    int kind() const override { return _image.kind(); }
    // Answers 3 for kind 1, whose pixels are delivered as four bytes, and 1 for the one-byte
    // kinds.
    int dataType() const override { return _image.kind() == 1 ? 3 : 1; }
    int bitsPerPixel() const override;
    int orientation() const override;
    // Only kind 2 reports a palette; for the others the size is 0, whatever count the image holds.
    int paletteSize() const override { return _image.kind() == 2 ? _image.paletteCount() : 0; }
    void palette(int count, unsigned char* rgb) const override;
    RowIteratorInterface* createRowIterator() override;
    bool auxiliaryFrameQuery(int, int) const override { return false; }
    FormatCodecPropertySetIterator* properties() const override;
    FormatCodecPropertyInterface* propertyByName(const StringBuffer&) const override { return nullptr; }
    FormatCodecPropertyInterface* propertyById(int id) const override;

private:
    TargaImage& _image;
    FormatCodecPropertySetIterator* _correlations;
};

class TargaRowIterator : public RowIteratorInterface {
public:
    explicit TargaRowIterator(TargaImage& image);

    int rowBytes() const override { return _rowBytes; }
    void readRow(DataBuffer& row) override;
    bool nextRow() override;
    int height() const override { return _height; }
    int width() const override { return _width; }
    void start() override;
    void finish() override { _image.finish(); }

private:
    TargaImage& _image;
    int _height, _width, _rowBytes;
    int _row = 0;
    DataBuffer _buffer;
};

class TargaHeaderState {
public:
    // Starts as zeros, so a frame whose size was never set answers 0 for both dimensions.
    unsigned char header[18] = {};
    bool alpha = false;
};

class TargaWriteFileFrame : public WriteImageFileFrameInterface {
public:
    TargaWriteFileFrame(const FileSpecifier& file);
    ~TargaWriteFileFrame() override;

    void setSize(int height, int width) override;
    void setColorModel(int kind) override;
    void setBitsPerPixel(int bits) override;
    void setBitsUsedPerPixel(int bits) override;
    void setPaletteSize(int entries) override;
    void setPalette(const unsigned char* rgb) override;
    FormatCodecPropertySetIterator* properties() const override;
    FormatCodecPropertyInterface* propertyByName(const StringBuffer&) const override { return nullptr; }
    FormatCodecPropertyInterface* propertyById(int id) const override;
    bool setProperty(const FormatCodecPropertyInterface* property) override;
    void resetProperties() override {}
    // Nothing is required beforehand, so CheckRequiredProperties cannot fail for this frame.
    bool requiredPropertiesSet() const override { return true; }

    // Together with width and isConsistent, this is what checkWriteOf asks of a writer's frame
    // class. Reading the header back means the rows are compared with the size the header holds.
    int height() const { return loadLe16(_state.header + 14); }
    int width() const { return loadLe16(_state.header + 12); }
    bool isConsistent() const;
    const TargaHeaderState& state() const { return _state; }
    // The colour map as the file stores it: 256 entries of BGR or BGRA.
    void colourMap(unsigned char* out) const;
    FormatCodecPropertySetIterator& added() { return _added; }

private:
    void _mapped();

    int _paletteCount = 0;
    // 256 entries of four bytes each, 1024 in all.
    unsigned char _palette[1024] = {};
    TargaHeaderState _state;
    FormatCodecPropertySetIterator* _correlations;
    TargaPropertySetIterator _added;
    int _kind = 0;
    bool _alphaAllowed = false;
};

class TargaWriteFile : public WriteImageFileInterface {
public:
    // The codec is held by a plain pointer and not deleted here, so it must outlive this object.
    explicit TargaWriteFile(ImageFormatCodec* codec) : _codec(codec) {}

    WriteImageFileFrameInterface* createFrame() override;
    ImageFormatCodec* codec() const override { return _codec; }
    bool open(const FileSpecifier& file) override { return _out.open(file); }
    const FileSpecifier& fileSpecifier() const override { return _out.file(); }
    int maxFrameCount() const override { return 1; }
    FileSpecifier fileSpecifierAt(int) const override { return _out.file(); }
    bool write(WriteImageFileFrameInterface* frame, RowIteratorInterface* rows) override;

private:
    ImageFormatCodec* _codec;
    WriteFileState _out;
};

} // namespace Tegula
