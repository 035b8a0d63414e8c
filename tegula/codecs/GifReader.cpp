/*
 * Reads the first image of a GIF file and delivers it as rows of palette indices. The GifDecoder
 * constructor parses everything up to the LZW data, startDecoding prepares the code table, and
 * decodeRow then pulls pixels one by one through _nextPixel and _readCode. Sequential images are
 * decoded row by row on demand, while interlaced ones are decoded whole at the start, since their
 * rows arrive out of order. GifReadFile creates a frame, and the frame creates row iterators that
 * each open the file again with a decoder of their own. Damaged or missing data does not stop the
 * reading: affected pixels become 255.
 */
#include "tegula/codecs/GifReader.h"

#include "tegula/codecs/FormatCodecs.h"
#include "tegula/platform/CodecText.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace Tegula {

namespace {

constexpr int kTableSize = 4096;

} // namespace

GifDecoder::GifDecoder(const FileSpecifier& file) : _in(_file)
{
    // Palette bytes that the file does not deliver stay 0xFF, because the later readSome may fill
    // only part of the array.
    std::memset(_palette, 0xFF, sizeof _palette);
    if (!_file.openForReading(file))
        return;
    unsigned char screen[13];
    if (!_in.read(screen, sizeof screen))
        return;
    const unsigned flags = screen[10];
    // The low three bits hold the table size as an exponent less one: 7 gives 1 << 8 = 256
    // entries, or 768 bytes of RGB.
    _exponent = static_cast<int>(flags & 7) + 1;
    _entries = 1 << _exponent;
    std::int64_t tableAt = -1;
    if (flags & 0x80) {
        // Only the position is noted here, as a table belonging to the image itself may still
        // replace this one.
        tableAt = _in.position();
        if (!_in.skip(3 * _entries))
            return;
    }
    // Blocks up to the first image descriptor; the end of the file ends the
    // search without an image.
    for (;;) {
        const int introducer = _in.byte();
        if (introducer < 0)
            return;
        if (introducer == 0x2C)
            break;
        // Any byte that starts neither an image nor an extension is stepped over singly, the
        // trailer 0x3B included.
        if (introducer != 0x21)
            continue;
        const int label = _in.byte();
        if (label < 0)
            return;
        if (label == 0xF9) {
            const int size = _in.byte();
            if (size < 0)
                return;
            if (size == 4) {
                unsigned packed = 0;
                if (!_in.u8(packed))
                    return;
                // Bit 0 says whether an index is transparent. The two bytes skipped next are the
                // delay time. An extension without the bit leaves an index from an earlier one in
                // place.
                if (packed & 1) {
                    unsigned index = 0;
                    if (!_in.skip(2) || !_in.u8(index))
                        return;
                    _transparent = static_cast<int>(index);
                } else if (!_in.skip(3)) {
                    return;
                }
            } else if (!_in.skip(size)) {
                return;
            }
        }
        // Walks the remaining sub-blocks up to the zero length that ends them. At the end of the
        // file byte() gives -1, which also leaves this loop, and the outer loop then returns.
        for (;;) {
            const int size = _in.byte();
            if (size <= 0)
                break;
            if (!_in.skip(size))
                return;
        }
    }
    unsigned char descriptor[9];
    if (!_in.read(descriptor, sizeof descriptor))
        return;
    // The descriptor starts with the left and top offsets, two bytes each, which are not used;
    // width and height follow at bytes 4 and 6.
    _width = loadLe16(descriptor + 4);
    _height = loadLe16(descriptor + 6);
    const unsigned imageFlags = descriptor[8];
    if (imageFlags & 0x80) {
        _exponent = static_cast<int>(imageFlags & 7) + 1;
        _entries = 1 << _exponent;
        tableAt = _in.position();
    }
    if (tableAt >= 0) {
        // Reads by absolute position, so _in stays where it was, right behind the image
        // descriptor.
        _file.readSome(tableAt, _palette, static_cast<std::size_t>(3 * _entries));
    } else {
        // No colour table at all: a grey ramp.
        _entries = 256;
        for (int i = 0; i < 256; ++i)
            std::memset(_palette + 3 * i, i, 3);
    }
    // Moves _in past the image's own table, which the read above did not do. Without this the
    // first table byte would be taken for the minimum code size.
    if ((imageFlags & 0x80) && !_in.skip(3 * _entries))
        return;
    unsigned minimum = 0;
    if (!_in.u8(minimum))
        return;
    _minimumCodeSize = static_cast<int>(minimum);
    _dataStart = _in.position();
    _interlaced = (imageFlags & 0x40) != 0;
    // A frame beyond the image limit is refused before it is decoded.
    _beyondLimit = _width >= 1 && _height >= 1 && !withinImageLimit(_width, _height);
    // A width or height of zero still counts as valid here; GifReadFileFrame::valid() turns such
    // images away. The size is kept for a refused image too, so that openFrame can report it.
    _valid = !_beyondLimit;
}

namespace {

// First row and row step of each interlace pass, in the order the passes are stored.
constexpr int kPasses[4][2] = {{0, 8}, {4, 8}, {2, 4}, {1, 2}};

std::int64_t rowsOfPass(int height, int pass)
{
    const int first = kPasses[pass][0], step = kPasses[pass][1];
    // For height 10 the passes hold 2, 1, 2 and 5 rows, which add up to 10. The test before the
    // division keeps passes that start below a short image at zero.
    return height > first ? (height - first - 1) / step + 1 : 0;
}

} // namespace

const unsigned char* GifDecoder::decodedRow(int y) const
{
    if (y < 0 || y >= _height)
        return nullptr;
    std::int64_t index = 0;
    // Adds up the passes stored before the one that contains y. For height 10 and y = 6 that is 2
    // + 1 rows plus (6 - 2) / 4 = 1, so index 4, matching the stored order 0, 8, 4, 2, 6.
    for (int pass = 0; pass < 4; ++pass) {
        const int first = kPasses[pass][0], step = kPasses[pass][1];
        if (y >= first && (y - first) % step == 0) {
            index += (y - first) / step;
            break;
        }
        index += rowsOfPass(_height, pass);
    }
    if (index >= _decodedRows)
        return nullptr;
    return _image.data() + static_cast<std::size_t>(index) * static_cast<std::size_t>(_width);
}

void GifDecoder::_resetTable()
{
    // With a minimum code size of 8, the clear code is 256, the end code 257, the first free entry
    // 258, and codes are 9 bits wide until the table reaches 512. Old entries need no wiping,
    // since codes above _nextFree are rejected and entries below it have been rewritten.
    _codeSize = _minimumCodeSize + 1;
    _nextFree = _clearCode + 2;
    _limit = 2 * _clearCode;
    _previous = -1;
    _stackTop = 0;
}

bool GifDecoder::startDecoding()
{
    if (!_valid)
        return false;
    _in.seek(_dataStart);
    _dataEnded = false;
    _bits = 0;
    _bitCount = 0;
    _blockAt = _blockSize = 0;
    // A minimum code size above 11 puts the clear code past the table.
    _damaged = _minimumCodeSize > 11;
    _clearCode = 1 << std::min(_minimumCodeSize, 11);
    _endCode = _clearCode + 1;
    _prefix.assign(kTableSize, 0);
    _suffix.assign(kTableSize, 0);
    // One string needs at most 4098 places: the repeated first value, 4096 chained suffixes and
    // the final root value.
    _stack.assign(2 * kTableSize + 2, 0);
    // Codes below the clear code stand for themselves, and this part of the table survives every
    // reset.
    for (int i = 0; i < _clearCode && i < kTableSize; ++i)
        _suffix[static_cast<std::size_t>(i)] = static_cast<unsigned char>(i);
    _resetTable();
    _image.clear();
    _decodedRows = 0;
    if (!_interlaced)
        return true;
    // The image grows only by rows its data decodes: a header that declares
    // a large image over little data allocates little.
    const std::int64_t rows = std::int64_t{_height};
    // The row in which the data fails is still counted, with its rest set to 255. Later rows are
    // never stored, and decodedRow answers null for them.
    for (std::int64_t row = 0; row < rows && !_damaged; ++row) {
        const std::int64_t bytes = (row + 1) * _width;
        if (bytes > bufferLimit())
            return false;
        _image.resize(static_cast<std::size_t>(bytes), 0);
        // The pointer is taken anew for each row because resize may have moved the image.
        decodeRow(_image.data() + static_cast<std::size_t>(row) * static_cast<std::size_t>(_width));
        _decodedRows = row + 1;
    }
    return true;
}

int GifDecoder::_readCode()
{
    while (_bitCount < _codeSize) {
        if (_blockAt == _blockSize) {
            // The data sub-blocks continue the bit stream.
            const int size = _dataEnded ? 0 : _in.byte();
            if (size <= 0 || !_in.read(_block, static_cast<std::size_t>(size))) {
                _dataEnded = true;
                return -1;
            }
            _blockAt = 0;
            _blockSize = size;
        }
        // Codes are packed lowest bit first. With 9-bit codes the bytes 0x00 0x01 give 256, and 7
        // bits remain for the next code. Codes have at most 12 bits, so no more than 19 bits are
        // ever held.
        _bits |= std::uint32_t{_block[_blockAt++]} << _bitCount;
        _bitCount += 8;
    }
    const int code = static_cast<int>(_bits & ((1u << _codeSize) - 1));
    _bits >>= _codeSize;
    _bitCount -= _codeSize;
    return code;
}

int GifDecoder::_nextPixel()
{
    if (_stackTop > 0)
        return _stack[static_cast<std::size_t>(--_stackTop)];
    int code = _readCode();
    if (code < 0)
        return -1;
    if (code == _clearCode) {
        _resetTable();
        // Several clear codes in a row count as one.
        do {
            code = _readCode();
        } while (code == _clearCode);
        if (code < 0)
            return -1;
    }
    if (code == _endCode)
        return -2;
    if (_previous < 0) {
        // The first code after a clear names a single value.
        if (code >= _clearCode)
            return -1;
        _first = _previous = code;
        return _suffix[static_cast<std::size_t>(code)];
    }
    const int read = code;
    if (code > _nextFree)
        return -1;
    // The code names the entry about to be added: the previous string followed by its own first
    // value. With a minimum code size of 2, the codes 4, 1, 6 clear the table, give 1, and then
    // give 1, 1, storing entry 6 as prefix 1 with suffix 1.
    if (code == _nextFree) {
        _stack[static_cast<std::size_t>(_stackTop++)] = static_cast<unsigned char>(_first);
        code = _previous;
    }
    // Follows the prefixes from the last value back to the first, so popping the stack later
    // yields them in reading order.
    for (int steps = 0; code >= _clearCode; ++steps) {
        if (steps >= kTableSize)
            return -1;
        _stack[static_cast<std::size_t>(_stackTop++)] = _suffix[static_cast<std::size_t>(code)];
        code = _prefix[static_cast<std::size_t>(code)];
    }
    _first = _suffix[static_cast<std::size_t>(code)];
    _stack[static_cast<std::size_t>(_stackTop++)] = static_cast<unsigned char>(_first);
    if (_nextFree < kTableSize) {
        _prefix[static_cast<std::size_t>(_nextFree)] = static_cast<std::uint16_t>(_previous);
        _suffix[static_cast<std::size_t>(_nextFree)] = static_cast<unsigned char>(_first);
        ++_nextFree;
        // The width grows as soon as the table reaches the limit, for example from 9 to 10 bits at
        // 512 entries. It stops at 12 bits, and a full table is used unchanged until the next
        // clear code.
        if (_nextFree == _limit && _limit < kTableSize) {
            ++_codeSize;
            _limit *= 2;
        }
    }
    // Stores the code as read, since code itself has been walked down to a single value by now.
    _previous = read;
    return _stack[static_cast<std::size_t>(--_stackTop)];
}

void GifDecoder::decodeRow(unsigned char* row)
{
    for (int x = 0; x < _width; ++x) {
        if (_damaged) {
            std::memset(row + x, 255, static_cast<std::size_t>(_width - x));
            return;
        }
        const int pixel = _nextPixel();
        if (pixel == -2)
            return; // the end code leaves the rest of the row as it was
        if (pixel < 0) {
            // No more data, or damaged data: the rest of the image is 255.
            _damaged = true;
            // Stepping back makes the loop visit the same column again, where the branch above
            // fills from there on. If data ends at column 6 of 10, columns 6 to 9 become 255.
            --x;
            continue;
        }
        row[x] = static_cast<unsigned char>(pixel);
    }
}

GifTransparency::GifTransparency(const GifDecoder& decoder) : FormatCodecTransparency(1)
{
    _firstFlag = false;
    _secondFlag = true;
    _firstInteger = 1;
    _secondInteger = 1;
    loadCodecMessage(5104, _name);
    loadCodecMessage(5105, _description);
    unsigned char alphas[256];
    std::memset(alphas, 255, sizeof alphas);
    // An index of 5 gives alpha 0 at place 5 and 255 everywhere else.
    if (decoder.transparentIndex() >= 0 && decoder.transparentIndex() < 256)
        alphas[decoder.transparentIndex()] = 0;
    setPaletteAlphas(alphas);
}

FormatCodecPropertyInterface* GifTransparency::clone() const
{
    return new (std::nothrow) GifTransparency(*this);
}

GifReadFile::GifReadFile(ImageFormatCodec* codec, const FileSpecifier& file,
                         FormatCodecPropertySetIterator* correlations)
    : _codec(codec), _file(file), _correlations(correlations)
{
}

GifReadFile::~GifReadFile()
{
    delete _correlations;
}

ReadImageFileFrameInterface* GifReadFile::openFrame(int)
{
    auto* frame = new (std::nothrow) GifReadFileFrame(_file, _correlations);
    if (!frame)
        return nullptr;
    // The frame owns the correlations from here on, even if it is discarded below, so a second
    // frame starts without any. When the allocation fails, they stay with this object.
    _correlations = nullptr;
    _refusal.clear();
    if (frame->beyondLimit()) {
        int height = 0, width = 0;
        // size() takes the height first, whereas refuse() takes the width first.
        frame->size(height, width);
        _refusal.refuse(width, height);
    }
    if (!frame->valid()) {
        delete frame;
        return nullptr;
    }
    return frame;
}

GifReadFileFrame::GifReadFileFrame(const FileSpecifier& file, FormatCodecPropertySetIterator* correlations)
    : _decoder(file), _correlations(correlations), _file(file)
{
}

GifReadFileFrame::~GifReadFileFrame()
{
    delete _correlations;
}

void GifReadFileFrame::size(int& height, int& width) const
{
    height = _decoder.height();
    width = _decoder.width();
}

void GifReadFileFrame::palette(int count, unsigned char* rgb) const
{
    // Entries beyond the colour table are left untouched in the caller's array.
    const int n = std::min(count, _decoder.entries());
    if (rgb && n > 0)
        std::memcpy(rgb, _decoder.palette(), static_cast<std::size_t>(n) * 3);
}

RowIteratorInterface* GifReadFileFrame::createRowIterator()
{
    // The iterator opens the file itself, so it shares no decoding state with the frame or with
    // other iterators.
    auto rows = std::make_unique<GifRowIterator>(_file);
    return rows->ready() ? rows.release() : nullptr;
}

FormatCodecPropertySetIterator* GifReadFileFrame::properties() const
{
    auto* set = new (std::nothrow) GifPropertySetIterator;
    if (!set)
        return nullptr;
    if (_decoder.transparentIndex() >= 0) {
        const GifTransparency transparency(_decoder);
        set->add(&transparency);
    }
    addValidCorrelations(_correlations, *set);
    return set;
}

FormatCodecPropertyInterface* GifReadFileFrame::propertyByName(const StringBuffer& name) const
{
    StringBuffer own;
    loadCodecMessage(5104, own);
    // Only the transparency property can be found by name, and the result is null if the file
    // marks no transparent index. Correlations are reached by id.
    return name == own ? propertyById(PropertyTransparency) : nullptr;
}

FormatCodecPropertyInterface* GifReadFileFrame::propertyById(int id) const
{
    if (id == PropertyTransparency)
        return _decoder.transparentIndex() >= 0 ? new (std::nothrow) GifTransparency(_decoder) : nullptr;
    if (id == PropertyCorrelation)
        return firstValidCorrelation(_correlations);
    return nullptr;
}

GifRowIterator::GifRowIterator(const FileSpecifier& file)
    : _decoder(file), _width(_decoder.width()), _height(_decoder.height()), _buffer(_decoder.width())
{
}

void GifRowIterator::_fetch()
{
    if (!_buffer.data())
        return;
    // Interlaced rows can be picked by number. Sequential ones come straight from the code stream,
    // so this must run exactly once per row and in order.
    if (_whole) {
        const unsigned char* decoded = _decoder.decodedRow(_row);
        if (decoded)
            std::memcpy(_buffer.data(), decoded, static_cast<std::size_t>(_width));
        else
            std::memset(_buffer.data(), 255, static_cast<std::size_t>(_width));
    } else
        _decoder.decodeRow(_buffer.data());
}

void GifRowIterator::start()
{
    // start() already fetches row 0, so the order of calls is start, readRow, then nextRow before
    // each further readRow.
    _row = 0;
    // The end code leaves the rest of a row as it was, so stale pixels from an earlier pass could
    // otherwise show in the first row.
    if (_buffer.data())
        std::memset(_buffer.data(), 0, static_cast<std::size_t>(_width));
    if (!_decoder.startDecoding())
        return;
    _whole = _decoder.interlaced();
    if (_height > 0)
        _fetch();
}

void GifRowIterator::readRow(DataBuffer& row)
{
    if (row.data() && _buffer.data())
        std::memcpy(row.data(), _buffer.data(), static_cast<std::size_t>(std::min(row.size(), _width)));
}

bool GifRowIterator::nextRow()
{
    // Moving past the last row fetches nothing and still answers true; the caller has to count
    // rows against height().
    ++_row;
    if (_row < _height)
        _fetch();
    return true;
}

ReadImageFileInterface* GifFormatCodec::openReader(const FileSpecifier& file, SideFileLocator* locator) const
{
    return openReadFile<GifReadFile>(this, file, locator);
}

} // namespace Tegula
