/*
 * Declares JPEG reading and writing on top of libjpeg, for files as well as streams. On the read
 * side a file object opens its single frame, the frame holds the decoder and the error state, and
 * a row iterator takes over the decoder once the header is read. That iterator keeps a pointer to
 * the frame's error state, so the frame has to outlive it. On the write side a frame collects
 * size, colour space and properties, and the file object is then given this frame together with an
 * iterator that supplies the rows.
 */
#pragma once

#include "tegula/CodecProperties.h"
#include "tegula/DataBuffer.h"
#include "tegula/ImageFileInterface.h"

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <jpeglib.h>

namespace Tegula {

class JfifFormatCodec;

// Second base of the JFIF-specific properties, by which the writer knows them.
class JfifProperty {
public:
    virtual ~JfifProperty() = default;
    virtual int jfifProperty() const { return 1; }
};

class JfifPropertySetIterator : public FormatCodecPropertySetIterator {
public:
    using FormatCodecPropertySetIterator::FormatCodecPropertySetIterator;
};

// Whole-number resolutions of 0 to 65535.
class JfifDensity : public FormatCodecDensity {
public:
    JfifDensity();
    FormatCodecPropertyInterface* clone() const override;
    bool setResolution(double x, double y) override;
    int unitChoices() const override { return 3; }
    // Takes the values in the 16-bit type itself, so the range holds by type, whereas
    // setResolution gets doubles and can answer false.
    virtual void setDensity(std::uint16_t x, std::uint16_t y);
};

// Does not derive from JfifProperty, unlike the comment and progressive properties, so a cast to
// that base does not find it. The same holds for the density.
class JfifCompression : public FormatCodecIntProperty {
public:
    JfifCompression();
    FormatCodecPropertyInterface* clone() const override;
};

class JfifComment : public FormatCodecStringProperty, public JfifProperty {
public:
    JfifComment(const StringBuffer& text, int maximumLength);
    FormatCodecPropertyInterface* clone() const override;
};

class JfifProgressiveOutput : public FormatCodecBooleanProperty, public JfifProperty {
public:
    explicit JfifProgressiveOutput(bool value = false);
    FormatCodecPropertyInterface* clone() const override;
};

// libjpeg's error exit ends in a longjmp to the setjmp of the function that
// called libjpeg; that function then throws "Corrupt image file" (code 8).
// Its first warning goes to the library's warning path, as libjpeg's own
// output would show it; those that say the data ended before the image did
// are remembered.
struct JfifErrorManager {
    // Stands first so that a pointer to it, which is what libjpeg's callbacks can reach through
    // the codec structure, converts back to a pointer to the whole struct.
    jpeg_error_mgr manager;
    // Valid only while the function that called setjmp is still running. Each function that calls
    // libjpeg therefore has to set it anew, and the jump must not skip C++ objects that need their
    // destructors.
    std::jmp_buf jump;
    bool endedEarly;
};

// The stream source and destination managers (4096-byte buffers).
void jpegStreamSource(j_decompress_ptr decoder, DataStreamInterface* stream);
void jpegStreamDestination(j_compress_ptr compressor, DataStreamInterface* stream);

// Serves two kinds of input, chosen by the constructor: a file with the correlations passed along
// for it, or a stream, which comes without any.
class JfifReadFile : public ReadImageFileInterface {
public:
    JfifReadFile(JfifFormatCodec* codec, const FileSpecifier& file, FormatCodecPropertySetIterator* correlations);
    JfifReadFile(JfifFormatCodec* codec, DataStreamInterface* stream);
    ~JfifReadFile() override;

    ImageFormatCodec* codec() const override;
    const FileSpecifier& fileSpecifier() const override { return _file; }
    int frameCount() const override { return 1; }
    FileSpecifier fileSpecifierAt(int) const override { return _file; }
    int isOpen() const override { return 1; }
    ReadImageFileFrameInterface* openFrame(int index) override;

private:
    JfifFormatCodec* _codec;
    FileSpecifier _file;
    FormatCodecPropertySetIterator* _correlations;
    DataStreamInterface* _stream = nullptr;
    bool _streamMode = false;
};

class JfifReadFileFrame : public ReadImageFileFrameInterface {
public:
    JfifReadFileFrame(const FileSpecifier* file, DataStreamInterface* stream,
                      FormatCodecPropertySetIterator* correlations);
    ~JfifReadFileFrame() override;

    bool supportsAccess(int accessKind) const override { return accessKind == 0; }
    int frameIndex() const override { return 0; }
    void size(int& height, int& width) const override { height = _height, width = _width; }
    int kind() const override { return _kind; }
    int dataType() const override { return _dataType; }
    int bitsPerPixel() const override { return _bitsPerPixel; }
    // The Exif orientation's frame code, 0 without one.
    int orientation() const override { return _orientation; }
    // JPEG data carries no colour table, so the count is 0 and palette leaves the caller's buffer
    // untouched.
    int paletteSize() const override { return 0; }
    void palette(int, unsigned char*) const override {}
    RowIteratorInterface* createRowIterator() override;
    bool auxiliaryFrameQuery(int, int) const override { return false; }
    FormatCodecPropertySetIterator* properties() const override;
    FormatCodecPropertyInterface* propertyByName(const StringBuffer& name) const override;
    FormatCodecPropertyInterface* propertyById(int id) const override;
    // The flag starts false and is raised by warnings met while decoding, so it tells something
    // about the image only after its rows have been read.
    bool dataEndedEarly() const override { return _errors.endedEarly; }
    const char* storedColourSpace() const override { return _stored; }

private:
    jpeg_decompress_struct* _buildDecoder();
    void _release() noexcept;

    FormatCodecPropertySetIterator* _correlations;
    // Height and width start at -1, which no image can have, so size gives -1 for both until they
    // are set.
    std::int32_t _height = -1;
    std::int32_t _width = -1;
    std::int32_t _kind = 0;
    std::int32_t _dataType = 0;
    std::int32_t _bitsPerPixel = 0;
    std::int32_t _orientation = 0;
    const char* _stored = nullptr;
    mutable JfifPropertySetIterator _properties; // its cursor moves in lookups
    // The compressed data can come from this handle or from _stream; both start as null.
    std::FILE* _stdio = nullptr;
    DataStreamInterface* _stream = nullptr;
    // The row iterator takes this over, so it must have one owner at a time: destroying it twice
    // would free libjpeg's memory twice.
    jpeg_decompress_struct* _decoder = nullptr;
    // Value-initialised, so endedEarly begins as false. A decoder keeps the address of its error
    // manager, so this must not move while one is using it.
    JfifErrorManager _errors{};
};

// libjpeg hands out scanlines from top to bottom and cannot step back, so rows have to be taken in
// order.
class JfifRowIterator : public RowIteratorInterface {
public:
    // Takes the decoder (its header read); the error manager is the frame's.
    JfifRowIterator(jpeg_decompress_struct* decoder, JfifErrorManager* errors);
    ~JfifRowIterator() override;
    // False from the start, so an iterator whose set-up did not finish can be told from a usable
    // one. Check it before asking for rows.
    bool ready() const noexcept { return _ready; }

    int rowBytes() const override { return _rowBytes; }
    void readRow(DataBuffer& row) override;
    bool nextRow() override;
    int height() const override { return _height; }
    int width() const override { return _width; }
    void start() override;
    void finish() override;

private:
    void _decodeBlock();
    bool _rowDecoded() const noexcept;
    // The target is a bare pointer whose size cannot be checked here; the caller must make sure
    // there is room for what is decoded.
    void _decodeInto(unsigned char* target);

    std::int32_t _width = 0;
    std::int32_t _height = 0;
    std::int32_t _row = 0;
    std::int32_t _rowBytes = 0;
    std::int32_t _stride = 0;
    std::int32_t _index = 0;
    std::int32_t _rowsInBlock = 0;
    DataBuffer _block;
    jpeg_decompress_struct* _decoder;
    JfifErrorManager* _errors;
    bool _cmyk = false;
    bool _rgb = false;
    bool _ready = false;
    bool _started = false;
    // The current row went straight into the caller's buffer.
    bool _delivered = false;
};

class JfifWriteFileFrame : public WriteImageFileFrameInterface {
public:
    explicit JfifWriteFileFrame(FormatCodecPropertySetIterator* correlations);
    ~JfifWriteFileFrame() override;

    // Stores both values as they come, height first. Zero or negative sizes are not refused here
    // but make requiredPropertiesSet false.
    void setSize(int height, int width) override { _height = height, _width = width; }
    void setColorModel(int kind) override;
    void setBitsPerPixel(int bits) override;
    void setBitsUsedPerPixel(int bits) override;
    void setPaletteSize(int) override;
    void setPalette(const unsigned char*) override;
    FormatCodecPropertySetIterator* properties() const override;
    FormatCodecPropertyInterface* propertyByName(const StringBuffer& name) const override;
    FormatCodecPropertyInterface* propertyById(int id) const override;
    bool setProperty(const FormatCodecPropertyInterface* property) override;
    void resetProperties() override;
    // A new frame fails all three conditions, as the fields begin at 0. After setSize(480, 640)
    // alone the answer is still false, because no colour space has been chosen.
    bool requiredPropertiesSet() const override { return _colourSpace != 0 && _width >= 1 && _height >= 1; }

    int width() const { return _width; }
    int height() const { return _height; }
    int colourSpace() const { return _colourSpace; }
    // Gives the set out by reference, so _properties must not be null here and changes made
    // through it reach the frame.
    FormatCodecPropertySetIterator& chosen() { return *_properties; }

private:
    std::int32_t _width = 0;
    std::int32_t _height = 0;
    std::int32_t _colourSpace = 0; // 1 grey, 2 RGB
    FormatCodecPropertySetIterator* _correlations;
    JfifPropertySetIterator* _properties;
};

// The one-argument constructor names no target, so open has to supply the file before write; with
// a stream the target is known from construction.
class JfifWriteFile : public WriteImageFileInterface {
public:
    explicit JfifWriteFile(JfifFormatCodec* codec) noexcept : _codec(codec) {}
    JfifWriteFile(JfifFormatCodec* codec, DataStreamInterface* stream) noexcept
        : _stream(stream), _codec(codec), _streamMode(true)
    {
    }

    WriteImageFileFrameInterface* createFrame() override;
    ImageFormatCodec* codec() const override;
    bool open(const FileSpecifier& file) override;
    const FileSpecifier& fileSpecifier() const override { return _file; }
    int maxFrameCount() const override { return 1; }
    FileSpecifier fileSpecifierAt(int) const override { return _file; }
    bool write(WriteImageFileFrameInterface* frame, RowIteratorInterface* rows) override;

private:
    FileSpecifier _file;
    DataStreamInterface* _stream = nullptr;
    JfifFormatCodec* _codec;
    bool _written = false;
    bool _streamMode = false;
};

} // namespace Tegula
