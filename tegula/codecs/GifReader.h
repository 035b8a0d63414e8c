/*
 * Declares the chain that turns a GIF file into rows: a read file opens the frame, the frame
 * describes the image and its properties, and a row iterator delivers the pixels. All three levels
 * rest on GifDecoder, which parses the headers when constructed and decodes only after
 * startDecoding. Frame and iterator each hold their own decoder, so describing an image and
 * reading it do not interfere. The set of side-file correlations has one owner at a time, first
 * the read file and then the frame.
 */
#pragma once

#include "tegula/CodecProperties.h"
#include "tegula/DataBuffer.h"
#include "tegula/ImageFileInterface.h"
#include "tegula/codecs/FrameSupport.h"
#include "tegula/platform/CodecFile.h"

#include <cstdint>
#include <vector>

namespace Tegula {

class GifPropertySetIterator : public FormatCodecPropertySetIterator {
public:
    using FormatCodecPropertySetIterator::FormatCodecPropertySetIterator;
};

// The first image of a GIF file: its descriptor, colour table and LZW codes.
class GifDecoder {
public:
    explicit GifDecoder(const FileSpecifier& file);
    // _in holds a reference to the _file of the same object, so a copied decoder would go on
    // reading through the file of the original.
    GifDecoder(const GifDecoder&) = delete;
    GifDecoder& operator=(const GifDecoder&) = delete;

    // An image descriptor was found.
    bool valid() const noexcept { return _valid; }
    bool beyondLimit() const noexcept { return _beyondLimit; }
    int width() const noexcept { return _width; }
    int height() const noexcept { return _height; }
    int entries() const noexcept { return _entries; }
    const unsigned char* palette() const noexcept { return _palette; }
    int transparentIndex() const noexcept { return _transparent; }
    bool interlaced() const noexcept { return _interlaced; }

    // Back to the first code; an interlaced image is decoded here, as far
    // as its data goes. False when that would take too much memory.
    bool startDecoding();
    // The next row in file order (sequential images), `width` bytes.
    void decodeRow(unsigned char* row);
    // Row `y` of a decoded interlaced image; null for a row the data ended
    // before (it reads as 255).
    const unsigned char* decodedRow(int y) const;
    // Swapping with an empty vector gives the memory back, which clear() would not promise. Rows
    // of an interlaced image can be fetched again only after another startDecoding.
    void releaseImage() { std::vector<unsigned char>().swap(_image); }

private:
    // Returns the next code, or -1 when the data sub-blocks have run out.
    int _readCode();
    void _resetTable();
    // Returns a palette index, -1 for missing or damaged data, or -2 at the end code. decodeRow
    // treats the two negative results differently.
    int _nextPixel();

    // Has to stay ahead of _in, which is built from it.
    CodecFile _file;
    SequentialReader _in;
    // Position of the first data sub-block, kept so that startDecoding can rewind as often as
    // needed.
    std::int64_t _dataStart = 0;
    int _exponent = 8;
    int _entries = 256;
    int _width = 0, _height = 0;
    // LZW state.
    int _codeSize = 0, _clearCode = 0, _endCode = 0, _nextFree = 0, _limit = 0;
    // _first is the leading value of the string decoded last. A _previous of -1 means that a clear
    // has just taken place.
    int _first = 0, _previous = -1;
    std::uint32_t _bits = 0;
    int _bitCount = 0;
    // The length of a sub-block is a single byte, so 255 bytes hold the longest one.
    unsigned char _block[255];
    int _blockAt = 0, _blockSize = 0;
    // Table entry n stands for the string of entry _prefix[n] followed by the value _suffix[n]. A
    // prefix is always a lower code than its entry, so each chain ends at a single value.
    std::vector<std::uint16_t> _prefix;
    std::vector<unsigned char> _suffix;
    std::vector<unsigned char> _stack;
    int _stackTop = 0;
    // Rows of an interlaced image in file (pass) order, as many as decoded.
    std::vector<unsigned char> _image;
    std::int64_t _decodedRows = 0;
    int _transparent = -1;
    unsigned char _palette[256 * 3];
    int _minimumCodeSize = 0;
    bool _dataEnded = false;
    // Once set, all further pixels read as 255 until startDecoding runs again.
    bool _damaged = false;
    bool _interlaced = false;
    bool _valid = false;
    bool _beyondLimit = false;
};

// One alpha per palette index: 0 at the transparent index.
class GifTransparency : public FormatCodecTransparency {
public:
    explicit GifTransparency(const GifDecoder& decoder);
    FormatCodecPropertyInterface* clone() const override;
};

class GifReadFile : public ReadImageFileInterface {
public:
    GifReadFile(ImageFormatCodec* codec, const FileSpecifier& file, FormatCodecPropertySetIterator* correlations);
    ~GifReadFile() override;

    ImageFormatCodec* codec() const override { return _codec; }
    const FileSpecifier& fileSpecifier() const override { return _file; }
    // Animation frames after the first image are not offered, and openFrame ignores its index.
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
    // Owned until openFrame hands it to a frame, and null afterwards; the destructor deletes
    // whatever is left.
    FormatCodecPropertySetIterator* _correlations;
    LimitRefusal _refusal;
};

class GifReadFileFrame : public ReadImageFileFrameInterface {
public:
    GifReadFileFrame(const FileSpecifier& file, FormatCodecPropertySetIterator* correlations);
    ~GifReadFileFrame() override;
    // Adds the test for a positive size, which the decoder leaves open. openFrame deletes a frame
    // that fails here and returns null.
    bool valid() const { return _decoder.valid() && _decoder.width() > 0 && _decoder.height() > 0; }
    bool beyondLimit() const { return _decoder.beyondLimit(); }

    bool supportsAccess(int accessKind) const override { return accessKind == 0; }
    int frameIndex() const override { return 1; }
    void size(int& height, int& width) const override;
    int kind() const override { return 2; }
    int dataType() const override { return 1; }
    // Each pixel takes a whole byte, even when the colour table has only 2 entries.
    int bitsPerPixel() const override { return 8; }
    int orientation() const override { return 0; }
    int paletteSize() const override { return _decoder.entries(); }
    void palette(int count, unsigned char* rgb) const override;
    RowIteratorInterface* createRowIterator() override;
    bool auxiliaryFrameQuery(int, int) const override { return false; }
    FormatCodecPropertySetIterator* properties() const override;
    FormatCodecPropertyInterface* propertyByName(const StringBuffer& name) const override;
    FormatCodecPropertyInterface* propertyById(int id) const override;

private:
    GifDecoder _decoder;
    FormatCodecPropertySetIterator* _correlations;
    // Kept so that createRowIterator can open the file again.
    FileSpecifier _file;
};

class GifRowIterator : public RowIteratorInterface {
public:
    explicit GifRowIterator(const FileSpecifier& file);
    // Must hold before the iterator is used; createRowIterator discards an iterator that is not
    // ready.
    bool ready() const
    {
        return _decoder.valid() && _buffer.data();
    }

    int rowBytes() const override { return _width; }
    void readRow(DataBuffer& row) override;
    bool nextRow() override;
    int height() const override { return _height; }
    int width() const override { return _width; }
    void start() override;
    void finish() override { _decoder.releaseImage(); }

private:
    void _fetch();

    // The order of these members matters: width, height and buffer are initialized from the
    // decoder, so it has to be declared first.
    GifDecoder _decoder;
    int _width, _height;
    int _row = 0;
    // Set by start() for interlaced images, and tells _fetch to copy stored rows instead of
    // decoding the next one.
    bool _whole = false;
    // Holds the current row. readRow only copies from it, so reading the same row twice gives the
    // same pixels.
    DataBuffer _buffer;
};

} // namespace Tegula
