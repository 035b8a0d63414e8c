/*
 * Writes a single uncompressed BMP image: a 54-byte header, the palette, then the pixel rows
 * placed bottom-up. A frame gathers size, kind, depth, palette and resolution through its setters,
 * and BmpWriteFile::write turns that description into the header and pulls the pixels from the
 * caller's row iterator. Rows go through one scratch buffer, where each is repacked in place into
 * its stored form and padded to the stride. The order of calls is open, createFrame, the frame's
 * setters, then write. Until write commits the handle, the output stays a work file.
 */
#include "tegula/codecs/BmpWriter.h"

#include "tegula/DataBuffer.h"
#include "tegula/Exception.h"
#include "tegula/codecs/FormatCodecs.h"
#include "tegula/codecs/SideFiles.h"
#include "tegula/codecs/WriteChecks.h"
#include "tegula/codecs/WriterCorrelations.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

namespace Tegula {

namespace {

[[noreturn]] void invalidBits()
{
    raise<FormatCodecException>("Invalid Bits Per Pixel", 7);
}

// Stores the low byte first whatever the byte order of the host, since the multi-byte header
// fields of a BMP file are little-endian.
void put16(unsigned char* at, std::uint32_t v)
{
    at[0] = static_cast<unsigned char>(v);
    at[1] = static_cast<unsigned char>(v >> 8);
}

// Low half first: 0x12345678 becomes the bytes 78 56 34 12.
void put32(unsigned char* at, std::uint32_t v)
{
    put16(at, v & 0xFFFF);
    put16(at + 2, v >> 16);
}

// A depth of 1 is not among them: kind 4 is the two-level model, and kind 2 tests for 1 on its
// own.
bool isGrayDepth(int bits)
{
    return bits == 2 || bits == 4 || bits == 8;
}

} // namespace

BmpWriteFileFrame::BmpWriteFileFrame(FormatCodecPropertySetIterator* correlations) : _correlations(correlations) {}

// The frame owns the set given to its constructor, so whoever built that set must not delete it
// once the frame exists.
BmpWriteFileFrame::~BmpWriteFileFrame()
{
    delete _correlations;
}

void BmpWriteFileFrame::setSize(int height, int width)
{
    _height = height;
    _width = width;
}

// Turns RGB triples into the four-byte blue, green, red, zero entries of the file: (10, 20, 30) is
// stored as 30, 20, 10, 0. The count must not exceed 256, the room in _palette. This is where
// _colorsUsed is set, and write takes the number of entries to store from it.
void BmpWriteFileFrame::_setTable(const unsigned char* rgb, int count)
{
    for (int i = 0; i < count; ++i) {
        _palette[4 * i] = rgb[3 * i + 2];
        _palette[4 * i + 1] = rgb[3 * i + 1];
        _palette[4 * i + 2] = rgb[3 * i];
        _palette[4 * i + 3] = 0;
    }
    _paletteSize = count;
    _colorsUsed = count;
}

void BmpWriteFileFrame::_setGrayTable(int bits)
{
    unsigned char rgb[256 * 3];
    int count = 0;
    if (bits == 2) {
        const unsigned char levels[] = {0, 255};
        count = 2;
        for (int i = 0; i < count; ++i)
            std::memset(rgb + 3 * i, levels[i], 3);
    } else if (bits == 4) {
        const unsigned char levels[] = {0, 84, 168, 255};
        count = 4;
        for (int i = 0; i < count; ++i)
            std::memset(rgb + 3 * i, levels[i], 3);
    } else {
        // Entry i is the grey (i, i, i), so an 8-bit sample serves directly as its own palette
        // index.
        count = 256;
        for (int i = 0; i < count; ++i)
            std::memset(rgb + 3 * i, i, 3);
    }
    _setTable(rgb, count);
}

// Works together with setBitsUsedPerPixel in either order: while the kind is 0 the depth is stored
// unchecked and is judged here, and once a kind is set the other setter does the judging. For kind
// 3 a depth already present also builds the grey table here.
void BmpWriteFileFrame::setColorModel(int kind)
{
    if (kind >= 5 && kind <= 7)
        raise<FormatCodecException>("Invalid Color Model", 6);
    _kind = kind;
    switch (kind) {
    case 1:
        // Kind 1 is stored with three bytes a pixel, so an unset depth or 32 becomes 24. Another
        // depth set earlier stays as it is, and isConsistent then turns the frame down.
        if (_bitCount == 0 || _bitCount == 32)
            _bitCount = 24;
        break;
    case 3:
        if (_bitCount == 0)
            _bitCount = 8;
        else if (isGrayDepth(_bitCount))
            _setGrayTable(_bitCount);
        else
            invalidBits();
        break;
    case 4: {
        // White comes first, so in kind 4 a 0 bit is white and a 1 bit is black.
        const unsigned char table[] = {255, 255, 255, 0, 0, 0};
        _setTable(table, 2);
        _bitCount = 1;
        break;
    }
    default:
        break;
    }
}

void BmpWriteFileFrame::setBitsUsedPerPixel(int bits)
{
    if (bits == 16)
        invalidBits();
    switch (_kind) {
    case 0:
        _bitCount = bits;
        break;
    case 1:
        if (bits != 24 && bits != 32)
            invalidBits();
        // A depth of 32 is accepted but stored as 24: _writeRows takes four-byte pixels and drops
        // the fourth byte of each.
        _bitCount = 24;
        break;
    case 2:
        if (!isGrayDepth(bits) && bits != 1)
            invalidBits();
        _bitCount = bits;
        break;
    case 3:
        if (!isGrayDepth(bits))
            invalidBits();
        _bitCount = bits;
        _setGrayTable(bits);
        break;
    case 4:
        if (bits != 1)
            invalidBits();
        _bitCount = 1;
        break;
    default:
        break;
    }
}

// A count outside 1 to 256 is ignored and the former one stays, which keeps _setTable inside
// _palette.
void BmpWriteFileFrame::setPaletteSize(int entries)
{
    if (entries >= 1 && entries <= 256)
        _paletteSize = entries;
}

// Reads as many triples as setPaletteSize announced, so the size has to be set first. A null table
// changes nothing.
void BmpWriteFileFrame::setPalette(const unsigned char* rgb)
{
    if (rgb)
        _setTable(rgb, _paletteSize);
}

// Resolution is held per metre, as the header wants it, and handed out per centimetre: 2835
// becomes 28.35. The result is null when memory runs out, and the caller owns it.
BmpDensityProperty* BmpWriteFileFrame::_density() const
{
    return new (std::nothrow) BmpDensityProperty(_xResolution * 0.01, _yResolution * 0.01);
}

FormatCodecPropertySetIterator* BmpWriteFileFrame::properties() const
{
    auto* set = new (std::nothrow) BmpPropertySetIterator;
    if (!set)
        return nullptr;
    // This object dies at the end of the function while the set goes on to the caller, so the set
    // must not keep the pointer it is shown here.
    const std::unique_ptr<BmpDensityProperty> density(_density());
    set->add(density.get());
    addCorrelations(_correlations, *set);
    return set;
}

// Builds a density property just to compare its name, and releases it to the caller on a match.
// Correlations are not found by name, though propertyById does find the first of them.
FormatCodecPropertyInterface* BmpWriteFileFrame::propertyByName(const StringBuffer& name) const
{
    std::unique_ptr<BmpDensityProperty> density(_density());
    if (density && name == density->name())
        return density.release();
    return nullptr;
}

FormatCodecPropertyInterface* BmpWriteFileFrame::propertyById(int id) const
{
    if (id == PropertyDensity)
        return _density();
    return id == PropertyCorrelation ? firstCorrelation(_correlations) : nullptr;
}

bool BmpWriteFileFrame::setProperty(const FormatCodecPropertyInterface* property)
{
    if (const auto* density = dynamic_cast<const BmpDensityProperty*>(property)) {
        double x = 0, y = 0;
        density->resolution(x, y);
        // Adding 0.5 before the cast rounds to the nearest whole number: 28.346 per centimetre
        // gives 2834.6 and is stored as 2835.
        _xResolution = static_cast<std::int32_t>(x * 100.0 + 0.5);
        _yResolution = static_cast<std::int32_t>(y * 100.0 + 0.5);
        return true;
    }
    const auto* correlation = dynamic_cast<const FormatCodecCorrelation*>(property);
    if (correlation && correlation->isValid()) {
        _own.add(correlation);
        return true;
    }
    return false;
}

// Clears the resolution alone; correlations already taken into _own stay.
void BmpWriteFileFrame::resetProperties()
{
    _xResolution = 0;
    _yResolution = 0;
}

// Kind 1 must have no palette, kind 4 exactly two entries, and kind 2 no more than its depth can
// index, such as 16 at 4 bits. A frame whose kind was never set is not consistent.
bool BmpWriteFileFrame::isConsistent() const noexcept
{
    const bool sized = _width >= 1 && _height >= 1;
    switch (_kind) {
    case 1:
        return sized && (_bitCount == 24 || _bitCount == 32) && _paletteSize == 0;
    case 2:
        return sized && (isGrayDepth(_bitCount) || _bitCount == 1) && _paletteSize <= (1 << _bitCount);
    case 3:
        return sized && isGrayDepth(_bitCount);
    case 4:
        return sized && _bitCount == 1 && _paletteSize == 2;
    default:
        return false;
    }
}

WriteImageFileFrameInterface* BmpWriteFile::createFrame()
{
    if (!_handle.isOpen())
        return nullptr;
    // Ownership passes to the frame. If the frame cannot be allocated nobody else holds the set,
    // so it is deleted below.
    auto* correlations = new (std::nothrow) CorrelationPropertySetIterator(1, _codec, _file, nullptr);
    auto* frame = new (std::nothrow) BmpWriteFileFrame(correlations);
    if (!frame)
        delete correlations;
    return frame;
}

bool BmpWriteFile::open(const FileSpecifier& file)
{
    if (file.kind() != 0 || _handle.isOpen())
        return false;
    _file = file;
    // A work file until a whole image is in it: nothing is left in its
    // place otherwise, even when the process is killed.
    return _handle.createWork(_file);
}

void BmpWriteFile::_writeRows(BmpWriteFileFrame& frame, RowIteratorInterface& rows, std::int64_t fileSize,
                              int stride)
{
    const int bits = frame.fileBitCount();
    const int width = frame.width();
    // The buffer must hold the row as delivered, the row as stored, and four bytes a pixel for the
    // 24-bit case, whichever is largest.
    const std::int64_t need = std::max<std::int64_t>({rows.rowBytes(), stride, std::int64_t{width} * 4});
    if (need > bufferLimit())
        raise<FileIOException>("Write file error", 5);
    DataBuffer row(static_cast<std::int32_t>(need));
    if (!row.data())
        raise<FileIOException>("Write file error", 5);
    unsigned char* b = row.data();
    // The iterator delivers the top row first while the file begins with the bottom one, so
    // writing starts at the last stride of the file and steps backwards.
    std::int64_t at = fileSize - stride;
    rows.start();
    const int height = rows.height();
    for (int y = 0; y < height; ++y) {
        // Bytes the iterator leaves untouched are then zero instead of remains of the row before.
        std::memset(b, 0, static_cast<std::size_t>(row.size()));
        rows.readRow(row);
        rows.nextRow();
        std::size_t used = 0;
        switch (bits) {
        case 1:
            // Ten pixels take two bytes. Outside kind 2 the row arrives already packed, and the
            // mask below clears the bits after the last pixel: at width 10 it keeps 0xC0 of the
            // second byte.
            used = static_cast<std::size_t>((width + 7) / 8);
            if (frame.kind() == 2) {
                // Palette indices come one a byte.
                for (int x = 0; x < width; x += 8) {
                    unsigned v = 0;
                    // The first of eight indices lands in the highest bit, so 1, 0, 1 packs to
                    // 0xA0. Packing in place works because byte x / 8 is written after its whole
                    // group was read.
                    for (int k = 0; k < 8 && x + k < width; ++k)
                        v |= (b[x + k] & 1u) << (7 - k);
                    b[x / 8] = static_cast<unsigned char>(v);
                }
            } else if (width & 7)
                b[used - 1] = static_cast<unsigned char>(b[used - 1] & (0xFF00u >> (width & 7)));
            break;
        case 4:
            // The left pixel takes the high nibble: indices 1, 2, 3 become 0x12, 0x30. Frames of 2
            // bits come through here too, since fileBitCount reports 4 for them.
            for (int x = 0; x < width; x += 2) {
                unsigned v = (b[x] & 15u) << 4;
                if (x + 1 < width)
                    v |= b[x + 1] & 15u;
                b[x / 2] = static_cast<unsigned char>(v);
            }
            used = static_cast<std::size_t>((width + 1) / 2);
            break;
        case 8:
            used = static_cast<std::size_t>(width);
            break;
        default:
            // Swaps red and blue and closes the gap of the fourth byte. All three samples are read
            // before the first store because source and target overlap: pixel 1 reads bytes 4 to 6
            // and writes bytes 3 to 5.
            for (int x = 0; x < width; ++x) {
                const unsigned char r = b[4 * x], g = b[4 * x + 1], bl = b[4 * x + 2];
                b[3 * x] = bl;
                b[3 * x + 1] = g;
                b[3 * x + 2] = r;
            }
            used = static_cast<std::size_t>(width) * 3;
            break;
        }
        if (used < static_cast<std::size_t>(stride))
            std::memset(b + used, 0, static_cast<std::size_t>(stride) - used);
        if (!_handle.writeAt(at, b, static_cast<std::size_t>(stride)))
            raise<FileIOException>("Write file error", 5);
        at -= stride;
    }
    rows.finish();
}

bool BmpWriteFile::write(WriteImageFileFrameInterface* description, RowIteratorInterface* rows)
{
    BmpWriteFileFrame* frame = checkWriteOf<BmpWriteFileFrame>(description, rows, _written, AllWriteChecks,
                                                               "BMP does not support multiple frames");
    if (!_handle.isOpen())
        raise<FileIOException>("Write file error", 5);
    const int colors = frame->colorsUsed();
    // 54 is the 14-byte file header plus the 40-byte info header; four bytes follow for each
    // palette entry.
    const std::int64_t dataOffset = 54 + 4LL * frame->paletteSize();
    // Rows are rounded up to whole 32-bit units: 10 pixels of 24 bits are 240 bits, which gives 8
    // units or 32 bytes, two of them padding.
    const std::int64_t stride = ((std::int64_t{frame->fileBitCount()} * frame->width() + 31) / 32) * 4;
    const std::int64_t imageSize = stride * frame->height();
    const std::int64_t fileSize = imageSize + dataOffset;
    // The header keeps sizes in 32-bit fields, and _writeRows takes the stride as an int, so
    // larger images are refused before anything is written.
    if (fileSize > 0xFFFFFFFFLL || stride > 0x7FFFFFFF)
        raise<FileIOException>("Write file error", 5);
    // Fields not set below stay zero, among them the compression field, where zero means
    // uncompressed. A positive height tells readers that the bottom row comes first.
    unsigned char header[54] = {};
    header[0] = 'B';
    header[1] = 'M';
    put32(header + 2, static_cast<std::uint32_t>(fileSize));
    put32(header + 10, static_cast<std::uint32_t>(dataOffset));
    put32(header + 14, 40);
    put32(header + 18, static_cast<std::uint32_t>(frame->width()));
    put32(header + 22, static_cast<std::uint32_t>(frame->height()));
    put16(header + 26, 1);
    put16(header + 28, static_cast<std::uint32_t>(frame->fileBitCount()));
    put32(header + 34, static_cast<std::uint32_t>(imageSize));
    put32(header + 38, static_cast<std::uint32_t>(frame->xPelsPerMeter()));
    put32(header + 42, static_cast<std::uint32_t>(frame->yPelsPerMeter()));
    put32(header + 46, static_cast<std::uint32_t>(colors));
    try {
        if (!_handle.writeAt(0, header, sizeof header))
            raise<FileIOException>("Write file error", 5);
        if (colors > 0 && !_handle.writeAt(54, frame->palette(), 4 * static_cast<std::size_t>(colors)))
            raise<FileIOException>("Write file error", 5);
        _writeRows(*frame, *rows, fileSize, static_cast<int>(stride));
    } catch (TEGULAException*) {
        _handle.close(); // a part of an image is no file: it goes now
        throw;
    }
    if (!_handle.commit()) {
        _handle.close();
        raise<FileIOException>("File Create Error", 5);
    }
    _handle.close();
    // Set after the commit, so an attempt that failed does not count as the one image this file
    // may hold.
    _written = true;
    // Takes the depth the caller chose, not the stored one: a 2-bit frame passes 2 here although
    // its rows hold 4 bits a pixel.
    writeSideFiles(frame->chosenCorrelations(), frame->height(), frame->width(), frame->bitCount());
    return true;
}

WriteImageFileInterface* BmpFormatCodec::createWriter() const
{
    return new (std::nothrow) BmpWriteFile(const_cast<BmpFormatCodec*>(this));
}

} // namespace Tegula
