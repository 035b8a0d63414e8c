/*
 * Declares the types that carry a one-bit CALS image between a file or stream and rows of pels.
 * CalsHeader holds the text header that read and write frames share as their source of size and
 * properties, and the property classes show its records to callers. Reading goes from CalsReadFile
 * to a frame and on to a row iterator, all on one stream; writing goes from
 * CalsWriteFile::createFrame through the frame's setters to write. Objects that borrow a stream or
 * a flag must not outlive its owner.
 */
#pragma once

#include "tegula/CodecProperties.h"
#include "tegula/DataBuffer.h"
#include "tegula/ImageFileInterface.h"
#include "tegula/codecs/CCITTCoder.h"
#include "tegula/codecs/FrameSupport.h"
#include "tegula/platform/CodecFile.h"

#include <cstdint>
#include <memory>
#include <string>

namespace Tegula {

class CorrelationPropertySetIterator;
class CalsFormatCodec;

// The 2048-byte text header: sixteen records of 128 bytes, the first eleven
// used in a fixed order. Reading goes by the record's place, not its key.
class CalsHeader {
public:
    static constexpr int Bytes = 2048;
    static constexpr int RecordBytes = 128;
    // The order is the file's layout: a record begins at its number times 128, so PelCount (8)
    // lies at byte 1024. Inserting or moving a name changes the format as well as kKeys.
    enum Record : int {
        SourceDocument, DestinationDocument, TextFile, Figure, SourceGraphics, DocumentClass,
        RasterType, Orientation, PelCount, Density, Notes, RecordCount
    };
    // Indexed by Record, colon included. Property names are compared with these strings exactly,
    // and setText writes them in front of the value.
    static const char* const kKeys[RecordCount];

    CalsHeader();

    // The whole block, for the read frame to fill from the stream. Filling it leaves _records
    // valid, since the pointers refer to places and not to contents.
    unsigned char* data() noexcept { return _buffer; }
    const unsigned char* data() const noexcept { return _buffer; }
    char* record(int index) noexcept { return _records[index]; }

    // False, leaving the record, when key, space and value exceed 128 bytes.
    bool setText(int index, const std::string& value);
    void setRasterType(int type);
    void setOrientation(std::int64_t pelPath, std::int64_t lineProgression);
    void setPelCount(std::int64_t pels, std::int64_t lines);
    void setDensity(std::int64_t density);

    // The value after the record's first ':' without surrounding spaces.
    std::string text(int index) const;
    // The numbers after the first ':' and after the first ','; 0 when missing,
    // -1 when beyond 32 bits.
    std::int64_t firstNumber(int index) const;
    std::int64_t secondNumber(int index) const;

private:
    bool _write(int index, const std::string& text);
    // Pointers into this object's own _buffer. A header is therefore passed by reference and stays
    // inside its frame; it is not a value to be copied.
    char* _records[RecordCount];
    unsigned char _buffer[Bytes];
};

class CalsPropertySetIterator : public FormatCodecPropertySetIterator {
public:
    using FormatCodecPropertySetIterator::FormatCodecPropertySetIterator;
};

// A text record: named by its key (UTF-16), valued in a 128-byte ANSI buffer.
class CalsStringProperty : public FormatCodecStringProperty {
public:
    CalsStringProperty(int record, const std::string& value);
    FormatCodecPropertyInterface* clone() const override;
    bool setValue(const StringBuffer& text) override;
    int maxLength() const override { return CalsHeader::RecordBytes; }
    // The place in the header, from which setValue takes the key length it has to allow for.
    int record() const noexcept { return _record; }

private:
    std::int32_t _record;
};

// rdensty: pels per inch, equal in x and y, whole.
class CalsDensityProperty : public FormatCodecDensity {
public:
    // In a property set the name is the key "rdensty:"; on its own a codec text.
    CalsDensityProperty(std::int32_t density, bool inSet);
    FormatCodecPropertyInterface* clone() const override;
    bool setResolution(double x, double y) override;
    // Unit 2 is what the constructor sets, and no other is accepted, so the number needs no
    // conversion on its way to the header.
    bool setUnit(int unit) override { return unit == 2; }
    int unitChoices() const override { return 0; }
    std::int32_t density() const noexcept { return _density; }

private:
    // The whole number that goes into the header. setResolution changes it together with the
    // base's _x and _y, so the three stay equal.
    std::int32_t _density;
};

// A flag that belongs to the write frame and not to the header: it is offered in the frame's
// property set and kept in its _compatibility member.
class CalsCompatabilityProperty : public FormatCodecBooleanProperty {
public:
    explicit CalsCompatabilityProperty(bool value);
    FormatCodecPropertyInterface* clone() const override;
};

// A file read through 4096-byte blocks (mode 1) or created new and written
// (mode 2).
class CalsStreamIo : public DataStreamInterface {
public:
    // Starts with no file and mode 0; openFile must succeed before read or write does anything.
    CalsStreamIo() noexcept = default;
    explicit CalsStreamIo(const FileSpecifier& file);
    bool openFile(const FileSpecifier& file, bool forWriting);
    void read(int count, void* buffer, int& countRead) override;
    bool write(int count, const void* buffer) override;
    bool setMode(int mode) override;
    bool rewind() override;
    void close() override;
    // Puts a file opened for writing in place of its target; false when it
    // cannot be (the target stays as it was).
    bool commit();

private:
    CodecFile _file;
    // 0 while nothing is open, after close and after commit; 1 for reading, 2 for writing. read
    // and rewind need 1, write needs 2.
    std::int32_t _mode = 0;
    std::int64_t _offset = 0; // file position after the buffered bytes
    // Index in _buffer of the next byte to hand out. The reader's place in the file is _offset
    // less _available: after the header of a long file that may be 4096 - 2048 = 2048.
    std::int32_t _cursor = 0;
    // Bytes of the block not yet handed out; at 0 the next read loads a new block.
    std::int32_t _available = 0;
    unsigned char _buffer[4096];
};

// Gives the single frame of a file. It owns the stream it made for a file name but not one passed
// in, and frames use that stream without owning it.
class CalsReadFile : public ReadImageFileInterface {
public:
    CalsReadFile(ImageFormatCodec* codec, const FileSpecifier& file, FormatCodecPropertySetIterator* correlations);
    CalsReadFile(ImageFormatCodec* codec, DataStreamInterface* stream);
    ~CalsReadFile() override;

    ImageFormatCodec* codec() const override { return _codec; }
    const FileSpecifier& fileSpecifier() const override { return _file; }
    int frameCount() const override { return 1; }
    FileSpecifier fileSpecifierAt(int) const override { return _file; }
    int isOpen() const override { return 1; }
    ReadImageFileFrameInterface* openFrame(int index) override;
    bool refusedForLimit(std::int64_t& width, std::int64_t& height) const override
    {
        return _refusal.get(width, height);
    }

private:
    ImageFormatCodec* _codec;
    FileSpecifier _file;
    DataStreamInterface* _stream;
    // Owned until the first openFrame passes it to the frame, null from then on.
    FormatCodecPropertySetIterator* _correlations;
    bool _streamBorrowed;
    LimitRefusal _refusal;
};

// Holds the parsed header and owns the correlations, but only borrows the stream. A new frame has
// to be asked for isValid before use, because its constructor reports failure in no other way.
class CalsReadFileFrame : public ReadImageFileFrameInterface {
public:
    CalsReadFileFrame(DataStreamInterface* stream, FormatCodecPropertySetIterator* correlations);
    ~CalsReadFileFrame() override;
    // A whole header with sizes that fit in 32 bits.
    bool isValid() const noexcept { return _valid; }
    // The declared size, when it passes the image limit.
    bool beyondLimit(std::int64_t& width, std::int64_t& height) const noexcept
    {
        width = _declaredWidth, height = _declaredHeight;
        return _beyondLimit;
    }

    bool supportsAccess(int accessKind) const override { return accessKind == 0; }
    int frameIndex() const override { return 0; }
    void size(int& height, int& width) const override { height = _height, width = _width; }
    int kind() const override { return 4; }
    int dataType() const override { return 0; }
    int bitsPerPixel() const override { return 1; }
    int orientation() const override;
    int paletteSize() const override { return 0; }
    void palette(int, unsigned char*) const override {}
    RowIteratorInterface* createRowIterator() override;
    bool auxiliaryFrameQuery(int, int) const override { return false; }
    FormatCodecPropertySetIterator* properties() const override;
    FormatCodecPropertyInterface* propertyByName(const StringBuffer& name) const override;
    FormatCodecPropertyInterface* propertyById(int id) const override;
    bool dataEndedEarly() const override { return _endedEarly; }

private:
    DataStreamInterface* _stream;
    FormatCodecPropertySetIterator* _correlations;
    CalsHeader _header;
    std::int32_t _height = 0;
    std::int32_t _width = 0;
    std::int32_t _rowBytes = 0;
    // Raised through a pointer by the row iterator, so it has meaning only after rows have been
    // decoded.
    bool _endedEarly = false;
    bool _valid = false;
    bool _beyondLimit = false;
    // Set only for a size past the image limit; otherwise 0, as beyondLimit then returns false.
    std::int64_t _declaredWidth = 0;
    std::int64_t _declaredHeight = 0;
};

// Decodes one row ahead of the caller: start loads row 0, readRow copies the row held, nextRow
// replaces it. It owns its decoder but borrows the stream and the frame's flag.
class CalsRowIterator : public RowIteratorInterface {
public:
    CalsRowIterator(DataStreamInterface* stream, int width, int height, std::unique_ptr<Decoder> decoder);
    // Where to say that the code ended before the rows did (the frame's).
    void reportEndTo(bool* endedEarly) noexcept { _endedEarly = endedEarly; }

    int rowBytes() const override { return _rowBytes; }
    void readRow(DataBuffer& row) override;
    bool nextRow() override;
    int height() const override { return _height; }
    int width() const override { return _width; }
    void start() override;
    void finish() override;

private:
    DataStreamInterface* _stream;
    std::int32_t _width;
    std::int32_t _height;
    std::int32_t _row = 0;
    std::int32_t _rowBytes;
    // The current decoded row. It has no data before start and after finish, which readRow and
    // nextRow test for.
    DataBuffer _buffer;
    std::unique_ptr<Decoder> _decoder;
    // Once true, the remaining rows are filled with zeros and the decoder is not called again in
    // this pass.
    bool _codeEnded = false;
    bool* _endedEarly = nullptr;

    void _decodeRow();
};

// Collects what write needs: the header, the size and the side files to go with the image. The
// setters accept only kind 4 and one bit per pixel and raise an exception for anything else.
class CalsWriteFileFrame : public WriteImageFileFrameInterface {
public:
    explicit CalsWriteFileFrame(FormatCodecPropertySetIterator* sideFiles);
    ~CalsWriteFileFrame() override;

    void setSize(int height, int width) override;
    void setColorModel(int kind) override;
    void setBitsPerPixel(int bits) override;
    void setBitsUsedPerPixel(int bits) override;
    // One-bit images carry no palette here, so both palette calls are accepted and have no effect.
    void setPaletteSize(int) override {}
    void setPalette(const unsigned char*) override {}
    FormatCodecPropertySetIterator* properties() const override;
    FormatCodecPropertyInterface* propertyByName(const StringBuffer& name) const override;
    FormatCodecPropertyInterface* propertyById(int id) const override;
    bool setProperty(const FormatCodecPropertyInterface* property) override;
    void resetProperties() override;
    bool requiredPropertiesSet() const override { return true; }

    int height() const { return _height; }
    int width() const { return _width; }
    bool isConsistent() const { return true; }
    bool compatibility() const { return _compatibility; }
    const CalsHeader& header() const { return _header; }
    FormatCodecPropertySetIterator& chosenCorrelations() { return _chosen; }

private:
    CalsHeader _header;
    std::int32_t _width = 0;
    // Kept as full numbers beside the header, whose count fields hold only six digits.
    std::int32_t _height = 0;
    bool _compatibility = false;
    // Side files that could be written, owned and merely listed by properties; what is really
    // written comes from _chosen.
    FormatCodecPropertySetIterator* _sideFiles;
    CalsPropertySetIterator _chosen;
};

// Writes one frame, once. createFrame supplies the frame, open notes the target unless a stream
// was given, and write does all the output.
class CalsWriteFile : public WriteImageFileInterface {
public:
    explicit CalsWriteFile(ImageFormatCodec* codec) noexcept : _codec(codec) {}
    CalsWriteFile(ImageFormatCodec* codec, DataStreamInterface* stream) noexcept
        : _stream(stream), _codec(codec), _streamGiven(true)
    {
    }

    WriteImageFileFrameInterface* createFrame() override;
    ImageFormatCodec* codec() const override { return _codec; }
    bool open(const FileSpecifier& file) override;
    const FileSpecifier& fileSpecifier() const override { return _file; }
    int maxFrameCount() const override { return 1; }
    FileSpecifier fileSpecifierAt(int) const override { return _file; }
    bool write(WriteImageFileFrameInterface* frame, RowIteratorInterface* rows) override;

private:
    void _writeBody(CalsWriteFileFrame& frame, RowIteratorInterface& rows, DataStreamInterface& out);

    FileSpecifier _file;
    DataStreamInterface* _stream = nullptr;
    ImageFormatCodec* _codec;
    bool _written = false;
    // Kept apart from _stream so that a null stream passed in ends in an error and is not taken
    // for a request to create _file.
    bool _streamGiven = false;
};

} // namespace Tegula
