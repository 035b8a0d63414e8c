/*
 * Reads and writes Targa images as rows of one byte per pixel for palette and grey, or four RGBA
 * bytes for colour. On reading, one TargaImage parses the header and decodes the rows; the frame
 * and its row iterator both work through it, so they share its row position and must not outlive
 * the file object. On writing, the frame's setters fill in the header, and the writer then lays
 * out colour map, uncompressed pixels, optional extension and footer, with side files last. Rows
 * come out in file order, and the frame reports the orientation instead of flipping them.
 */
#include "tegula/codecs/TargaCodec.h"

#include "tegula/Exception.h"
#include "tegula/codecs/FormatCodecs.h"
#include "tegula/codecs/SideFiles.h"
#include "tegula/codecs/WriteChecks.h"
#include "tegula/platform/CodecText.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace Tegula {

namespace {

// Scales a 5-bit channel to the full byte range, rounding down: 31 gives 255 and 16 gives 131. The
// mask lets callers pass a value with higher fields still in it.
unsigned char widen5(unsigned v)
{
    return static_cast<unsigned char>((v & 31) * 255 / 31);
}

// One stored pixel of `bytes` bytes as R, G, B, A.
void toRgba(const unsigned char* in, int bytes, bool alpha, unsigned char* out)
{
    // A 16-bit pixel holds red in bits 10 to 14, green in 5 to 9 and blue in 0 to 4. The top bit
    // is ignored and the pixel comes out opaque.
    if (bytes == 2) {
        const unsigned v = loadLe16(in);
        out[0] = widen5(v >> 10), out[1] = widen5(v >> 5), out[2] = widen5(v), out[3] = 255;
    } else {
        out[0] = in[2], out[1] = in[1], out[2] = in[0];
        out[3] = bytes == 4 && alpha ? in[3] : 255;
    }
}

} // namespace

TargaTransparency::TargaTransparency() : FormatCodecTransparency(0)
{
    _id = PropertyTransparency;
    _valueType = 9;
    _firstFlag = false;
    _secondFlag = true;
    _firstInteger = 2;
    loadCodecMessage(13104, _name);
    loadCodecMessage(13105, _description);
}

// Builds a new object instead of copying, which is enough because the constructor sets the same
// values each time. Gives null when memory runs out.
FormatCodecPropertyInterface* TargaTransparency::clone() const
{
    return new (std::nothrow) TargaTransparency;
}

TargaRleReader::TargaRleReader(const CodecFile& file, std::int64_t offset) : _file(file), _offset(offset) {}

// Next byte of the stream, or -1 at its end. The buffer is refilled once it is used up, and new
// data starts at Reserve, so that pushBack has room in front even right after a refill. Once a
// read has returned nothing, the file is not asked again.
int TargaRleReader::byte()
{
    if (_at == _filled) {
        if (_ended)
            return -1;
        const std::size_t n = _file.readSome(_offset, _buffer + Reserve, sizeof _buffer - Reserve);
        _ended = n == 0;
        _offset += static_cast<std::int64_t>(n);
        _at = Reserve;
        _filled = Reserve + static_cast<int>(n);
        if (n == 0)
            return -1;
    }
    return _buffer[_at++];
}

// False means the data ended early; bytes read up to then are already consumed and stand in `out`.
bool TargaRleReader::read(unsigned char* out, int count)
{
    for (int i = 0; i < count; ++i) {
        const int b = byte();
        if (b < 0)
            return false;
        out[i] = static_cast<unsigned char>(b);
    }
    return true;
}

// Puts bytes back in front of the read position, so that byte() returns them next. _readRle uses
// this for the part of a packet that runs past the end of a row.
void TargaRleReader::pushBack(const unsigned char* bytes, int count)
{
    // Every byte pushed back was read since the last refill or lies in the
    // reserve in front of the buffer's data.
    count = std::min(count, _at);
    _at -= count;
    std::memcpy(_buffer + _at, bytes, static_cast<std::size_t>(count));
}

// Parses the header and the colour map. The image is marked valid in the last statement, so an
// early return leaves it unusable for openFrame and rowsFit.
TargaImage::TargaImage(const CodecFile& file) : _file(file)
{
    if (!_file.readAt(0, _header, sizeof _header))
        return;
    const int type = _header[2];
    // Run-length types are the plain types plus 8: type 10 becomes 2, which is colour (kind 1).
    // Type 1 is palette (kind 2) and type 3 is grey.
    _runLength = type >= 9;
    switch (_runLength ? type - 8 : type) {
    case 1: _kind = 2; break;
    case 2: _kind = 1; break;
    case 3: _kind = 3; break;
    default: return;
    }
    const int bits = depth();
    // Rows are delivered as one byte (palette, grey) or four per pixel; any
    // other stored depth would not fit them.
    if (_kind == 1 ? !(bits == 16 || bits == 24 || bits == 32) : bits != 8)
        return;
    // A frame beyond the image limit is refused before anything is read.
    if (width() < 1 || height() < 1)
        return;
    if (!withinImageLimit(deliveredRowBytes(), height())) {
        _beyondLimit = true;
        return;
    }
    const int mapLength = loadLe16(_header + 5);
    const int entryBits = _header[7];
    // Pixels follow the 18-byte header, the identification field and the map. The map is counted
    // for colour images too, as they may carry one that has to be skipped. With no identification
    // and 256 entries of 24 bits, the offset is 18 + 768 = 786.
    _dataOffset = 18 + std::int64_t{_header[0]} + std::int64_t{mapLength} * ((entryBits + 7) / 8);
    if (_kind == 2) {
        const int entryBytes = entryBits == 15 ? 2 : entryBits / 8;
        if (entryBits == 15 || entryBits == 16 || entryBits == 24 || entryBits == 32) {
            // The map's first entry is the colour of pixel value `first`;
            // values the map leaves out, below or above it, are black.
            const int first = loadLe16(_header + 3);
            // Cuts the map to what fits a one-byte pixel value. With `first` 16 and a length of
            // 256, 240 entries are loaded, for values 16 to 255; a `first` above 255 loads none.
            const int count = std::max(0, std::min(mapLength, 256 - first));
            std::vector<unsigned char> map(static_cast<std::size_t>(count * entryBytes));
            if (_file.readAt(18 + _header[0], map.data(), map.size())) {
                unsigned char rgba[4];
                for (int i = 0; i < count; ++i) {
                    toRgba(map.data() + i * entryBytes, entryBytes, false, rgba);
                    std::memcpy(_palette + 3 * (first + i), rgba, 3);
                }
                // The full 256 are reported however short the map is, because pixel values index
                // the palette directly.
                _paletteCount = 256;
            }
        }
    }
    _alpha = _kind == 1 && bits > 24;
    _fileRowBytes = std::int64_t{width()} * (bits / 8);
    _valid = true;
}

// Tells whether rows can be delivered, and is asked before an iterator is made. When the file ends
// before its pixel data, the right-hand side is negative, so an uncompressed image is refused.
bool TargaImage::rowsFit() const
{
    if (!_valid || deliveredRowBytes() > bufferLimit())
        return false;
    // Uncompressed rows must be in the file; run-length rows may be anything.
    return _runLength || _fileRowBytes * height() <= _file.size() - _dataOffset;
}

// Goes back to the first row. The run-length reader is made anew, since it may hold buffered or
// pushed-back bytes from an earlier pass.
void TargaImage::start()
{
    _row = 0;
    _nextRowAt = _dataOffset;
    _rle.reset();
    if (_runLength)
        _rle = std::make_unique<TargaRleReader>(_file, _dataOffset);
}

// Delivers the next row in file order. The row is cleared first, so a call past the last row gives
// zeros, and so do the pixels that a run-length stream ends too early to supply.
void TargaImage::readRow(unsigned char* row)
{
    const int w = width();
    std::memset(row, 0, static_cast<std::size_t>(deliveredRowBytes()));
    if (_row >= height())
        return;
    ++_row;
    if (_runLength) {
        _readRle(row);
        return;
    }
    const int bytes = depth() / 8;
    // The stored row goes straight into the caller's row, which is large enough because a
    // delivered pixel never takes fewer bytes than a stored one.
    const std::size_t got = _file.readSome(_nextRowAt, row, static_cast<std::size_t>(_fileRowBytes));
    _nextRowAt += _fileRowBytes;
    if (bytes == 1)
        return;
    if (got < static_cast<std::size_t>(_fileRowBytes))
        std::memset(row + got, 0, static_cast<std::size_t>(_fileRowBytes) - got);
    // Widened in place from the last pixel backwards.
    unsigned char pixel[4];
    // Going forwards would overwrite pixels not yet read: with 3-byte pixels, widening pixel 0
    // fills bytes 0 to 3, and byte 3 starts pixel 1. The copy in `pixel` is needed because source
    // and target of one pixel can overlap as well.
    for (int x = w - 1; x >= 0; --x) {
        std::memcpy(pixel, row + x * bytes, static_cast<std::size_t>(bytes));
        toRgba(pixel, bytes, _alpha, row + 4 * x);
    }
}

// Decodes packets until the row is full. A packet may continue into the next row, so the unused
// part is pushed back as a smaller packet and the next call starts with a header again. If the
// data ends, the rest of the row keeps its zeros.
void TargaImage::_readRle(unsigned char* row)
{
    const int w = width();
    const int bytes = depth() / 8;
    const int out = _kind == 1 ? 4 : 1;
    unsigned char value[4] = {};
    for (int x = 0; x < w;) {
        const int header = _rle->byte();
        if (header < 0)
            return;
        // The low seven bits hold the count less one, so a packet covers 1 to 128 pixels.
        const int count = (header & 127) + 1;
        const int fits = std::min(count, w - x);
        if (header & 0x80) {
            if (!_rle->read(value, bytes))
                return;
            for (int i = 0; i < fits; ++i, ++x) {
                if (out == 1)
                    row[x] = value[0];
                else
                    toRgba(value, bytes, _alpha, row + 4 * x);
            }
            // With 4 pixels left in the row, header 0x87 (a run of 8) leaves 4 over, and 0x80 | 3
            // = 0x83 goes back together with the value, which has already been consumed.
            if (count > fits) {
                unsigned char rest[5] = {static_cast<unsigned char>(0x80 | (count - fits - 1))};
                std::memcpy(rest + 1, value, static_cast<std::size_t>(bytes));
                _rle->pushBack(rest, 1 + bytes);
            }
        } else {
            for (int i = 0; i < fits; ++i, ++x) {
                if (!_rle->read(value, bytes))
                    return;
                if (out == 1)
                    row[x] = value[0];
                else
                    toRgba(value, bytes, _alpha, row + 4 * x);
            }
            // A raw packet needs just a new header, as its remaining pixels are still unread in
            // the stream. With 4 of 8 pixels used, the new header is 3.
            if (count > fits) {
                const unsigned char rest = static_cast<unsigned char>(count - fits - 1);
                _rle->pushBack(&rest, 1);
            }
        }
    }
}

TargaReadFile::TargaReadFile(ImageFormatCodec* codec, const FileSpecifier& file,
                             FormatCodecPropertySetIterator* correlations)
    : _codec(codec), _file(file), _correlations(correlations)
{
    if (_handle.openForReading(file))
        _image = std::make_unique<TargaImage>(_handle);
}

TargaReadFile::~TargaReadFile()
{
    delete _correlations;
}

// The frame number is ignored. The correlations move to the first frame made, which then deletes
// them; later frames get null. An image beyond the limit also records its size in the refusal
// before null is returned.
ReadImageFileFrameInterface* TargaReadFile::openFrame(int)
{
    _refusal.clear();
    if (_image && _image->beyondLimit())
        _refusal.refuse(_image->width(), _image->height());
    if (!_handle.isOpen() || !_image || !_image->valid())
        return nullptr;
    FormatCodecPropertySetIterator* correlations = _correlations;
    _correlations = nullptr;
    auto* frame = new (std::nothrow) TargaReadFileFrame(*_image, correlations);
    // Without a frame nothing else owns the set any more, because the member was cleared above.
    if (!frame)
        delete correlations;
    return frame;
}

TargaReadFileFrame::TargaReadFileFrame(TargaImage& image, FormatCodecPropertySetIterator* correlations)
    : _image(image), _correlations(correlations)
{
    readSideFiles(_correlations, _image.height(), _image.width(), [](FormatCodecExternalCorrelation& side) {
        side.setPixelSize(Vector2d(1, 1));
        side.setUnits(4);
    });
}

TargaReadFileFrame::~TargaReadFileFrame()
{
    delete _correlations;
}

void TargaReadFileFrame::size(int& height, int& width) const
{
    height = _image.height();
    width = _image.width();
}

// Describes the pixel's content, not its size in the row: 16-bit colour is reported as 24,
// although colour rows hold four bytes per pixel.
int TargaReadFileFrame::bitsPerPixel() const
{
    if (_image.kind() != 1)
        return 8;
    return _image.depth() == 32 ? 32 : 24;
}

// Bit 0x20 marks rows stored from the top and 0x10 pixels stored from the right. The result runs
// from 0 (top, left) to 3 (bottom, right); a descriptor of 0 gives 2.
int TargaReadFileFrame::orientation() const
{
    const bool topDown = (_image.descriptor() & 0x20) != 0;
    const bool rightToLeft = (_image.descriptor() & 0x10) != 0;
    return (topDown ? 0 : 2) + (rightToLeft ? 1 : 0);
}

void TargaReadFileFrame::palette(int count, unsigned char* rgb) const
{
    const int n = std::min(count, paletteSize());
    if (rgb && n > 0)
        std::memcpy(rgb, _image.palette(), static_cast<std::size_t>(n) * 3);
}

RowIteratorInterface* TargaReadFileFrame::createRowIterator()
{
    if (!_image.rowsFit())
        return nullptr;
    return new (std::nothrow) TargaRowIterator(_image);
}

FormatCodecPropertySetIterator* TargaReadFileFrame::properties() const
{
    auto* set = new (std::nothrow) TargaPropertySetIterator;
    if (!set)
        return nullptr;
    if (bitsPerPixel() == 32) {
        const TargaTransparency alpha;
        set->add(&alpha);
    }
    addValidCorrelations(_correlations, *set);
    return set;
}

FormatCodecPropertyInterface* TargaReadFileFrame::propertyById(int id) const
{
    if (id == PropertyTransparency)
        return bitsPerPixel() == 32 ? new (std::nothrow) TargaTransparency : nullptr;
    if (id == PropertyCorrelation)
        return firstValidCorrelation(_correlations);
    return nullptr;
}

TargaRowIterator::TargaRowIterator(TargaImage& image)
    : _image(image), _height(image.height()), _width(image.width()), _rowBytes(image.deliveredRowBytes()),
      _buffer(image.deliveredRowBytes())
{
}

// Reads the first row ahead into the buffer. readRow copies from there without moving on, so it
// can be repeated for the same row, and nextRow loads the following one.
void TargaRowIterator::start()
{
    _row = 0;
    _image.start();
    if (_buffer.data())
        _image.readRow(_buffer.data());
}

void TargaRowIterator::readRow(DataBuffer& row)
{
    if (row.data() && _buffer.data())
        std::memcpy(row.data(), _buffer.data(), static_cast<std::size_t>(std::min(row.size(), _rowBytes)));
}

// Returns true even after the last row, where the buffer keeps its content, so the caller has to
// count rows against the height.
bool TargaRowIterator::nextRow()
{
    ++_row;
    if (_row < _height && _buffer.data())
        _image.readRow(_buffer.data());
    return true;
}

// Writing.

TargaWriteFileFrame::TargaWriteFileFrame(const FileSpecifier& file)
    : _correlations(new (std::nothrow) CorrelationPropertySetIterator(1, nullptr, file, nullptr))
{
}

TargaWriteFileFrame::~TargaWriteFileFrame()
{
    delete _correlations;
}

// A size out of range is ignored and the header keeps its former value. isConsistent treats 0 and
// 65535 as not set, which is why 65534 is the largest accepted.
void TargaWriteFileFrame::setSize(int height, int width)
{
    if (height >= 1 && height <= 65534)
        storeLe16(_state.header + 14, static_cast<unsigned>(height));
    if (width >= 1 && width <= 65534)
        storeLe16(_state.header + 12, static_cast<unsigned>(width));
}

// Sets the header for one-byte pixels with a full map of 256 entries starting at value 0, which is
// what colourMap produces. Alpha, if on, widens the map entries and not the pixels.
void TargaWriteFileFrame::_mapped()
{
    unsigned char* h = _state.header;
    h[1] = 1, h[2] = 1;
    storeLe16(h + 3, 0);
    storeLe16(h + 5, 256);
    h[7] = _state.alpha ? 32 : 24;
    h[16] = 8;
    _kind = 2;
}

void TargaWriteFileFrame::setColorModel(int kind)
{
    unsigned char* h = _state.header;
    switch (kind) {
    case 1:
        h[1] = 0, h[2] = 2;
        storeLe16(h + 5, 0);
        h[7] = 0;
        h[16] = _state.alpha ? 32 : 24;
        break;
    case 2: _mapped(); break;
    case 3:
        h[1] = 0, h[2] = 3;
        storeLe16(h + 5, 0);
        h[7] = 0;
        h[16] = 8;
        _state.alpha = false;
        h[17] = 0;
        break;
    default: raise<FormatCodecException>("Invalid Color Model", 6);
    }
    _kind = kind;
}

// Checks the value and stores nothing. Colour needs 32 because its rows come with four bytes per
// pixel, whatever depth the file gets; while no model is set (kind 0), 8 and 32 both pass.
void TargaWriteFileFrame::setBitsPerPixel(int bits)
{
    const bool fits = _kind == 1 ? bits == 32 : _kind == 0 ? bits == 8 || bits == 32 : bits == 8;
    if (!fits)
        raise<FormatCodecException>("Invalid Bits Per Pixel", 7);
}

void TargaWriteFileFrame::setBitsUsedPerPixel(int bits)
{
    const bool fits = _kind == 1   ? bits == 24 || bits == 32
                      : _kind == 0 ? bits == 8 || bits == 24 || bits == 32
                                   : bits == 8;
    if (!fits)
        raise<FormatCodecException>("Invalid Bits Per Pixel", 7);
    // Using all 32 bits only permits alpha. The file stays at 24 bits until setProperty receives
    // the transparency.
    if (bits == 32)
        _alphaAllowed = true;
}

void TargaWriteFileFrame::setPaletteSize(int entries)
{
    if (entries >= 1 && entries <= 256)
        _paletteCount = entries;
}

// Copies as many entries as setPaletteSize last accepted, so the size must be set first. The
// remaining entries, or all of them for a null pointer, are black. The frame also switches to the
// palette model.
void TargaWriteFileFrame::setPalette(const unsigned char* rgb)
{
    std::memset(_palette, 0, sizeof _palette);
    if (rgb)
        std::memcpy(_palette, rgb, static_cast<std::size_t>(_paletteCount) * 3);
    _mapped();
}

// Writes 256 entries in the file's blue, green, red order, so `out` needs 768 bytes, or 1024 with
// alpha.
void TargaWriteFileFrame::colourMap(unsigned char* out) const
{
    const int bytes = _state.alpha ? 4 : 3;
    for (int i = 0; i < 256; ++i) {
        unsigned char* entry = out + i * bytes;
        entry[0] = _palette[3 * i + 2], entry[1] = _palette[3 * i + 1], entry[2] = _palette[3 * i];
        if (bytes == 4)
            entry[3] = 255;
    }
}

FormatCodecPropertySetIterator* TargaWriteFileFrame::properties() const
{
    auto* set = new (std::nothrow) TargaPropertySetIterator;
    if (!set)
        return nullptr;
    if (_alphaAllowed) {
        const TargaTransparency alpha;
        set->add(&alpha);
    }
    if (_correlations) {
        for (_correlations->reset(); !_correlations->atEnd(); _correlations->next()) {
            set->add(_correlations->current());
            _correlations->releaseCurrent();
        }
    }
    return set;
}

FormatCodecPropertyInterface* TargaWriteFileFrame::propertyById(int id) const
{
    return id == PropertyTransparency && _alphaAllowed ? new (std::nothrow) TargaTransparency : nullptr;
}

bool TargaWriteFileFrame::setProperty(const FormatCodecPropertyInterface* property)
{
    if (const auto* correlation = dynamic_cast<const FormatCodecCorrelation*>(property)) {
        if (!correlation->isValid())
            return false;
        _added.add(correlation);
        return true;
    }
    const auto* transparency = dynamic_cast<const FormatCodecTransparency*>(property);
    if (transparency && transparency->kind() == 0 && _alphaAllowed) {
        unsigned char* h = _state.header;
        _state.alpha = true;
        // The low four bits of the descriptor give the number of alpha bits, here 8; the
        // orientation bits above them are kept.
        h[17] = static_cast<unsigned char>((h[17] & 0xF0) | 8);
        if (h[2] == 2)
            h[16] = 32;
        else if (h[2] == 1)
            h[7] = 32;
    }
    return false;
}

bool TargaWriteFileFrame::isConsistent() const
{
    const int w = width(), h = height();
    return _state.header[2] != 0 && w != 0 && w != 65535 && h != 0 && h != 65535;
}

WriteImageFileFrameInterface* TargaWriteFile::createFrame()
{
    return new (std::nothrow) TargaWriteFileFrame(_out.file());
}

bool TargaWriteFile::write(WriteImageFileFrameInterface* frame, RowIteratorInterface* rows)
{
    // Checked as every writer does, the sizes included: rows narrower than
    // the header would be read past their end.
    auto* own = checkWriteOf<TargaWriteFileFrame>(frame, rows, _out.written(),
                                                  CheckNullArguments | CheckOwnFrame | CheckRowDimensions |
                                                      CheckSizesMatch | CheckConsistent | CheckSingleFrame,
                                                  "Targa does not support multiple frames");
    // Marked before any output, so an attempt that throws later still counts as the file's one
    // frame.
    _out.markWritten();
    const TargaHeaderState& state = own->state();
    const unsigned char* header = state.header;
    const int width = own->width(), height = own->height();
    const int depth = header[16];
    const std::int64_t mapBytes = header[1] == 1 ? 256 * (header[7] / 8) : 0;
    const std::int64_t fileRowBytes = std::int64_t{depth / 8} * width;
    // For 100 by 50 pixels at 24 bits without a map, a row takes 300 bytes and the pixels end at
    // 18 + 15000 = 15018.
    const std::int64_t dataEnd = 18 + mapBytes + std::int64_t{height} * fileRowBytes;

    _out.writeAt(0, header, 18);
    if (mapBytes > 0) {
        unsigned char map[1024];
        own->colourMap(map);
        _out.writeAt(18, map, static_cast<std::size_t>(mapBytes));
    }
    std::int64_t footerAt = dataEnd;
    unsigned char footer[26] = {};
    if (state.alpha) {
        unsigned char extension[495] = {};
        storeLe16(extension, 495);
        extension[469] = ' ';
        extension[494] = 4;
        _out.writeAt(dataEnd, extension, sizeof extension);
        // The footer begins with the position of the extension, which follows the pixels directly;
        // without alpha this field stays 0.
        storeLe32(footer, static_cast<std::uint32_t>(dataEnd));
        footerAt += sizeof extension;
    }
    // The 18 bytes are the 17 characters of the signature and its closing zero.
    std::memcpy(footer + 8, "TRUEVISION-XFILE.", 18);
    _out.writeAt(footerAt, footer, sizeof footer);

    const int delivered = depth == 8 ? width : 4 * width;
    // Sized for the larger of what the loops below read and what the iterator says it delivers, so
    // neither runs past the end.
    std::vector<unsigned char> row(static_cast<std::size_t>(std::max(delivered, rows->rowBytes())));
    DataBuffer buffer(static_cast<std::int32_t>(row.size()));
    if (!buffer.data())
        raise<FormatCodecException>("Parameters Set mismatch", 4);
    rows->start();
    // Rows are placed from the end of the pixel area backwards, so the first one delivered is
    // stored last. In the example above it goes to 14718 and the final one to 18.
    std::int64_t at = dataEnd - fileRowBytes;
    for (int y = 0; y < height; ++y, at -= fileRowBytes) {
        std::memset(buffer.data(), 0, row.size());
        rows->readRow(buffer);
        unsigned char* p = buffer.data();
        if (depth == 24) {
            for (int x = 0; x < width; ++x) {
                row[3 * x] = p[4 * x + 2], row[3 * x + 1] = p[4 * x + 1], row[3 * x + 2] = p[4 * x];
            }
        } else if (depth == 32) {
            for (int x = 0; x < width; ++x) {
                row[4 * x] = p[4 * x + 2], row[4 * x + 1] = p[4 * x + 1], row[4 * x + 2] = p[4 * x];
                row[4 * x + 3] = p[4 * x + 3];
            }
        } else {
            std::memcpy(row.data(), p, static_cast<std::size_t>(width));
        }
        _out.writeAt(at, row.data(), static_cast<std::size_t>(fileRowBytes));
        rows->nextRow();
    }
    rows->finish();
    // Only a whole file is kept.
    _out.commit();

    // Side files come after the commit, so a failed image write leaves none behind. The image size
    // is passed on before writeSideFile so that it is known while writing.
    FormatCodecPropertySetIterator& added = own->added();
    for (added.reset(); !added.atEnd(); added.next()) {
        auto* side = dynamic_cast<FormatCodecExternalCorrelation*>(added.current());
        added.releaseCurrent();
        if (side && side->isValid()) {
            side->setImageSize(height, width);
            side->setBitsPerPixel(8);
            side->writeSideFile();
        }
    }
    return true;
}

ReadImageFileInterface* TargaFormatCodec::openReader(const FileSpecifier& file, SideFileLocator* locator) const
{
    return openReadFile<TargaReadFile>(this, file, locator);
}

WriteImageFileInterface* TargaFormatCodec::createWriter() const
{
    return new (std::nothrow) TargaWriteFile(const_cast<TargaFormatCodec*>(this));
}

} // namespace Tegula
