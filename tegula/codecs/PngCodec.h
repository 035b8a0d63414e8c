#pragma once

#include "tegula/CodecProperties.h"
#include "tegula/DataBuffer.h"
#include "tegula/ImageFileInterface.h"
#include "tegula/codecs/PngProperties.h"

#include <png.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

namespace Tegula {

class PngFormatCodec;

// libpng's error calls end in a longjmp to the setjmp of the function that
// called libpng, which then throws "Corrupt image file" (code 8): no C++
// frame lies between them.
class PngReadFile : public ReadImageFileInterface {
public:
    PngReadFile(PngFormatCodec* codec, const FileSpecifier& file, FormatCodecPropertySetIterator* correlations);
    PngReadFile(PngFormatCodec* codec, DataStreamInterface* stream);
    ~PngReadFile() override;

    ImageFormatCodec* codec() const override;
    const FileSpecifier& fileSpecifier() const override { return _file; }
    int frameCount() const override { return 1; }
    FileSpecifier fileSpecifierAt(int) const override { return _file; }
    int isOpen() const override { return _open; }
    ReadImageFileFrameInterface* openFrame(int index) override;

private:
    void _open_();
    void _release() noexcept;

    PngFormatCodec* _codec;
    FileSpecifier _file;
    std::int32_t _open = 0;
    FormatCodecPropertySetIterator* _correlations;
    std::FILE* _stdio = nullptr;
    DataStreamInterface* _stream = nullptr;
    png_structp _png = nullptr;
    png_infop _info = nullptr;
    bool _streamMode = false;
};

// libpng structures of a read of their own, with the file they read.
struct PngSource {
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::FILE* stdio = nullptr;
    PngSource() = default;
    PngSource(const PngSource&) = delete;
    PngSource& operator=(const PngSource&) = delete;
    ~PngSource();
};

class PngReadFileFrame0 : public ReadImageFileFrameInterface {
public:
    // `file` (file mode) or `stream` is read again for every iterator after
    // the first, which uses the read file's structures.
    PngReadFileFrame0(png_structp png, png_infop info, FormatCodecPropertySetIterator* correlations,
                      const FileSpecifier* file = nullptr, DataStreamInterface* stream = nullptr);
    ~PngReadFileFrame0() override;

    bool supportsAccess(int accessKind) const override { return accessKind == 0; }
    int frameIndex() const override { return 0; }
    void size(int& height, int& width) const override;
    int kind() const override { return _kind; }
    int dataType() const override;
    int bitsPerPixel() const override;
    int orientation() const override { return 0; }
    int paletteSize() const override { return _paletteCount; }
    void palette(int count, unsigned char* rgb) const override;
    RowIteratorInterface* createRowIterator() override;
    bool auxiliaryFrameQuery(int, int) const override { return false; }
    FormatCodecPropertySetIterator* properties() const override;
    FormatCodecPropertyInterface* propertyByName(const StringBuffer& name) const override;
    FormatCodecPropertyInterface* propertyById(int id) const override;
    bool deliverAlpha() override;
    bool deliverKeyAlpha() override;

    static void collectChunkProperties(png_structp png, png_infop info, FormatCodecPropertySetIterator& set);
    // The property of PNG number 0 to 15 when its chunk is there, or null.
    static FormatCodecPropertyInterface* chunkProperty(png_structp png, png_infop info, int kind, int number);
    static FormatCodecPropertyInterface* propertyById(png_structp png, png_infop info, int kind, int channels, int id);

private:
    // Rows as RGBA (kind 1) from here on.
    void deliverRgba();

    const FileSpecifier* _file;
    DataStreamInterface* _stream;
    bool _iterated = false;
    // The row iterators' transforms change libpng's info structure, so the
    // chunks are read into properties once, when the frame is made.
    PngPropertySetIterator _chunks;
    std::unique_ptr<FormatCodecPropertyInterface> _byId[3];    // density, colour, transparency
    std::unique_ptr<FormatCodecPropertyInterface> _byNumber[16];

    png_structp _png;
    png_infop _info;
    std::uint32_t _width = 0;
    std::uint32_t _height = 0;
    std::int32_t _bitDepth = 0;
    std::int32_t _channels = 0;
    std::int32_t _kind = 0;
    std::int32_t _interlace = 0;
    std::vector<unsigned char> _palette;
    std::int32_t _paletteCount = 0;
    FormatCodecPropertySetIterator* _correlations;
};

class PngRowIterator : public RowIteratorInterface {
public:
    // Asks libpng for the transforms of the model kind; false from ready()
    // when the rows cannot be had.
    PngRowIterator(png_structp png, png_infop info, int kind);

    int rowBytes() const override { return _rowBytes; }
    void readRow(DataBuffer& row) override;
    bool nextRow() override;
    int height() const override { return static_cast<int>(_height); }
    int width() const override { return static_cast<int>(_width); }
    void start() override;
    void finish() override {}
    bool ready() const noexcept { return _ready; }
    // The iterator keeps the structures it reads with.
    void adopt(std::unique_ptr<PngSource> source) { _source = std::move(source); }

protected:
    std::unique_ptr<PngSource> _source;
    // The bytes libpng puts out per row after the transforms.
    std::int64_t _decodedBytes = 0;
    void _copyOut(const unsigned char* row, DataBuffer& out) const;

    png_structp _png;
    png_infop _info;
    std::int32_t _kind;
    std::uint32_t _height = 0;
    std::uint32_t _width = 0;
    std::int32_t _rowBytes = 0;
    std::uint32_t _row = 0;
    DataBuffer _buffer;
    bool _ready = false;
    int _passes = 1;
};

// Adam7 images: the whole image is decoded at start, within the buffer limit.
class PngInterlacedRowIterator : public PngRowIterator {
public:
    PngInterlacedRowIterator(png_structp png, png_infop info, int kind);

    void readRow(DataBuffer& row) override;
    bool nextRow() override;
    void start() override;
    void finish() override;

private:
    std::vector<png_bytep> _rows;
    DataBuffer _image;
};

} // namespace Tegula
