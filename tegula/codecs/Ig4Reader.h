/*
 * Declares the reader for one-bit Group 4 strip images and the property types drawn from its
 * trailer. A read file opens one frame, the frame holds the size and strip table, and iterators
 * borrow both to decode rows in order. A null from openFrame() or createRowIterator() is how
 * failure shows.
 */
#pragma once

#include "tegula/CodecProperties.h"
#include "tegula/ImageFileInterface.h"
#include "tegula/codecs/CCITTCoder.h"
#include "tegula/codecs/FrameSupport.h"
#include "tegula/codecs/RasterTrailer.h"
#include "tegula/platform/CodecFile.h"

#include <cstdint>
#include <vector>

namespace Tegula {

class Ig4PropertySetIterator : public FormatCodecPropertySetIterator {
public:
    using FormatCodecPropertySetIterator::FormatCodecPropertySetIterator;
};

class Ig4Correlation : public TrailerCorrelation {
public:
    explicit Ig4Correlation(const RasterGeometry& geometry) : TrailerCorrelation(geometry, 6104) {}
    // Gives null when memory runs out, as do the other clones here, so the result needs a test.
    FormatCodecPropertyInterface* clone() const override { return new (std::nothrow) Ig4Correlation(*this); }
};

class Ig4Density : public TrailerDensity {
public:
    explicit Ig4Density(double resolution) : TrailerDensity(resolution, 6120) {}
    FormatCodecPropertyInterface* clone() const override { return new (std::nothrow) Ig4Density(*this); }
};

class Ig4ForegroundColor : public TrailerForegroundColor<Ig4Property> {
public:
    explicit Ig4ForegroundColor(int colour) : TrailerForegroundColor(colour, 6106) {}
    FormatCodecPropertyInterface* clone() const override { return new (std::nothrow) Ig4ForegroundColor(*this); }
};

// The file's own properties from its trailer (placement, density, colour,
// raster edits), then copies of the valid correlations of `correlations`.
Ig4PropertySetIterator* ig4Properties(const FileSpecifier& file, FormatCodecPropertySetIterator* correlations);

// Owns its correlations only until openFrame() has built a frame, which then takes them over.
class Ig4ReadFile : public ReadImageFileInterface {
public:
    Ig4ReadFile(ImageFormatCodec* codec, const FileSpecifier& file, FormatCodecPropertySetIterator* correlations);
    ~Ig4ReadFile() override;

    ImageFormatCodec* codec() const override { return _codec; }
    const FileSpecifier& fileSpecifier() const override { return _file; }
    int frameCount() const override { return 1; }
    FileSpecifier fileSpecifierAt(int) const override { return _file; }
    // Constant; a file that could not be opened shows as a null from openFrame().
    int isOpen() const override { return 1; }
    ReadImageFileFrameInterface* openFrame(int index) override;

private:
    ImageFormatCodec* _codec;
    FileSpecifier _file;
    CodecFile _handle;
    FormatCodecPropertySetIterator* _correlations;
};

// Strips of Group 4 code, each coded against a white row.
struct Ig4Strips {
    // At least 1 in a valid frame, since the iterator divides by it.
    std::int32_t rowsPerStrip = 0;
    // Ascending file positions; entry i holds the code of the rows from i * rowsPerStrip on.
    std::vector<std::uint32_t> offsets;
    // Parallel to `offsets` and worked out from the gaps between them, not read from the file.
    std::vector<std::uint32_t> lengths;
    // Lets the iterator allocate its code buffer once, for the largest strip.
    std::uint32_t longest = 0;
};

// Opens its own handle in the constructor. Test valid() before use: the size and strips mean
// nothing otherwise.
class Ig4ReadFileFrame : public ReadImageFileFrameInterface {
public:
    Ig4ReadFileFrame(const FileSpecifier& file, FormatCodecPropertySetIterator* correlations);
    ~Ig4ReadFileFrame() override;
    // The size and the strip directory were read and hold together.
    bool valid() const { return _valid; }

    bool supportsAccess(int accessKind) const override { return accessKind == 0; }
    int frameIndex() const override { return 0; }
    void size(int& height, int& width) const override { height = _rows, width = _columns; }
    int kind() const override { return 4; }
    int dataType() const override { return 0; }
    int bitsPerPixel() const override { return 1; }
    int orientation() const override { return 0; }
    int paletteSize() const override { return 0; }
    void palette(int, unsigned char*) const override {}
    RowIteratorInterface* createRowIterator() override;
    bool auxiliaryFrameQuery(int, int) const override { return false; }
    FormatCodecPropertySetIterator* properties() const override;
    FormatCodecPropertyInterface* propertyByName(const StringBuffer& name) const override;
    FormatCodecPropertyInterface* propertyById(int id) const override;
    // Becomes true only once an iterator has reached the missing code, and stays true afterwards.
    bool dataEndedEarly() const override { return _endedEarly; }

private:
    bool _read();

    CodecFile _handle;
    FileSpecifier _file;
    FormatCodecPropertySetIterator* _correlations;
    std::int32_t _rows = 0, _columns = 0;
    Ig4Strips _strips;
    unsigned char _georeference[208] = {};
    bool _valid = false;
    bool _endedEarly = false;
};

// Call ready() first, then start(), then readRow() and nextRow() for one row after another. The
// file and strips are references into the frame.
class Ig4RowIteratorUC_1_1 : public RowIteratorInterface {
public:
    Ig4RowIteratorUC_1_1(const CodecFile& file, int rows, int columns, const Ig4Strips& strips);
    bool ready() const { return _ready; }
    // Where to say that a strip's code ended before its rows did.
    void reportEndTo(bool* endedEarly) noexcept { _endedEarly = endedEarly; }

    // Rounds up to whole bytes: 17 columns take 3.
    int rowBytes() const override { return (_columns + 7) / 8; }
    void readRow(DataBuffer& row) override;
    bool nextRow() override;
    int height() const override { return _rows; }
    int width() const override { return _columns; }
    void start() override;
    void finish() override {}

private:
    // Decodes the current row into the line; a strip's rows after its code
    // ends are white and cost nothing.
    void _decodeRow();

    const CodecFile& _file;
    int _rows, _columns;
    const Ig4Strips& _strips;
    // The decoder reads from this buffer while a strip is decoded, so its size is fixed in the
    // constructor and its contents change only at a strip's first row.
    std::vector<unsigned char> _code;
    // The current row, decoded ahead of readRow(); empty when the constructor gave up, which stops
    // decoding and reading alike.
    std::vector<unsigned char> _line;
    Decoder _decoder;
    int _row = 0;
    // True when the current row has no code left to decode; cleared when a new strip is attached.
    bool _stripEnded = true;
    bool _ready = false;
    // May stay null, so it is tested before each write.
    bool* _endedEarly = nullptr;
};

} // namespace Tegula
