/*
 * Declares the reading side of the BMP codec: a file object, the single frame it offers and the
 * layout facts shared with the row iterators. The file object opens the handle once, and its
 * frames borrow it. A frame settles its state while it is constructed; afterwards only _endedEarly
 * changes, during decoding. Callers get pixels by asking the frame for a row iterator.
 */
#pragma once

#include "tegula/CodecProperties.h"
#include "tegula/ImageFileInterface.h"
#include "tegula/codecs/FrameSupport.h"
#include "tegula/platform/CodecFile.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Tegula {

class BmpPropertySetIterator : public FormatCodecPropertySetIterator {
public:
    using FormatCodecPropertySetIterator::FormatCodecPropertySetIterator;
};

// Resolution in pixels per centimetre; only unit 1 is accepted.
class BmpDensityProperty : public FormatCodecDensity {
public:
    BmpDensityProperty(double x, double y);
    bool setUnit(int unit) override;
    int unitChoices() const override { return 3; }
    FormatCodecPropertyInterface* clone() const override;
};

class BmpReadFile : public ReadImageFileInterface {
public:
    BmpReadFile(ImageFormatCodec* codec, const FileSpecifier& file, FormatCodecPropertySetIterator* correlations);
    ~BmpReadFile() override;

    ImageFormatCodec* codec() const override { return _codec; }
    const FileSpecifier& fileSpecifier() const override { return _file; }
    int frameCount() const override { return 1; }
    FileSpecifier fileSpecifierAt(int) const override { return _file; }
    int isOpen() const override { return _handle.isOpen() ? 1 : 0; }
    ReadImageFileFrameInterface* openFrame(int index) override;
    // Reports on the most recent openFrame call that got as far as building a frame, because that
    // call clears the earlier refusal.
    bool refusedForLimit(std::int64_t& width, std::int64_t& height) const override
    {
        return _refusal.get(width, height);
    }

private:
    ImageFormatCodec* _codec;
    FileSpecifier _file;
    // Owned until the first openFrame moves it into a frame, null afterwards.
    FormatCodecPropertySetIterator* _correlations;
    CodecFile _handle;
    LimitRefusal _refusal;
};

// The facts of a BMP file's headers that the iterators need.
struct BmpLayout {
    // Kept as read, so a damaged file can make it negative; _rowsFit rejects values below 1.
    std::int32_t width = 0;
    std::int32_t height = 0; // magnitude
    bool topDown = false;
    std::int32_t bitCount = 0;
    std::uint32_t compression = 0;
    std::int64_t dataOffset = 0;
    // Rounded up to a multiple of four: 10 pixels of 24 bits take 30 bytes, stored as 32.
    std::int64_t stride = 0;   // bytes of one stored row
    // Also padded to four bytes; 0 marks a row too large to deliver.
    std::int32_t rowBytes = 0; // bytes of one delivered row
    std::int32_t outputBits = 0; // bits of one delivered pixel
    // Position of the stored row that holds image row `row`.
    std::int64_t rowPosition(std::int32_t row) const;
};

class BmpReadFileFrame : public ReadImageFileFrameInterface {
public:
    BmpReadFileFrame(const CodecFile& handle, FormatCodecPropertySetIterator* correlations);
    ~BmpReadFileFrame() override;
    // Its headers declare rows beyond the image limit.
    bool refused() const;

    bool supportsAccess(int accessKind) const override;
    int frameIndex() const override { return 1; }
    void size(int& height, int& width) const override;
    int kind() const override { return _kind; }
    int dataType() const override { return _dataType; }
    int bitsPerPixel() const override;
    // Run-length rows come in stored order, bottom row first, while rowPosition already puts
    // uncompressed rows top first.
    int orientation() const override { return _runLength ? 2 : 0; }
    int paletteSize() const override { return _paletteCount; }
    void palette(int count, unsigned char* rgb) const override;
    RowIteratorInterface* createRowIterator() override;
    bool auxiliaryFrameQuery(int, int) const override { return false; }
    FormatCodecPropertySetIterator* properties() const override;
    FormatCodecPropertyInterface* propertyByName(const StringBuffer& name) const override;
    FormatCodecPropertyInterface* propertyById(int id) const override;
    bool dataEndedEarly() const override { return _endedEarly; }

private:
    bool _readHeaders();
    bool _rowsFit() const;
    BmpDensityProperty* _density() const;

    // Borrowed from the BmpReadFile, which must stay alive as long as the frame.
    const CodecFile& _handle;
    FormatCodecPropertySetIterator* _correlations;
    bool _valid = false;
    std::int32_t _storedHeight = 0;
    BmpLayout _layout;
    // Red, green and blue with five bits each, used for 16-bit images unless the file brings its
    // own masks.
    std::uint32_t _masks[3] = {0x7C00, 0x03E0, 0x001F};
    bool _bitFields = false;
    bool _invert = false;
    std::int32_t _paletteCount = 0;
    // Pixels per metre; a value not above 0 means unknown, and then no density property is
    // offered.
    double _xResolution = -1.0;
    double _yResolution = -1.0;
    // These defaults for kind and data type stay in force for 16, 24 and 32 bits; only palette
    // depths replace them.
    std::int32_t _kind = 1;
    std::int32_t _dataType = 3;
    std::vector<unsigned char> _palette;
    bool _runLength = false;
    // Written by the run-length iterator through a pointer, so it is meaningful only once rows
    // have been decoded.
    bool _endedEarly = false;
};

} // namespace Tegula
