/*
 * Reads a FLIC animation as an image file with a single frame. Opening the file takes the frame
 * count from the 128-byte header; opening the frame checks its size and walks the chunks without a
 * canvas to fill the palette. The first request for rows walks the same chunks again, this time
 * drawing on a canvas that the frame keeps and the row iterators read. One decoder serves both
 * passes, so a chunk routine must consume the same bytes with or without a canvas.
 */
#include "tegula/codecs/FlicReader.h"

#include "tegula/DataBuffer.h"
#include "tegula/codecs/FormatCodecs.h"

#include <algorithm>
#include <cstring>

namespace Tegula {

namespace {

constexpr unsigned kFrameChunk = 0xF1FA;

} // namespace

FlicReadFile::FlicReadFile(ImageFormatCodec* codec, const FileSpecifier& file,
                           FormatCodecPropertySetIterator* correlations)
    : _codec(codec), _file(file), _correlations(correlations)
{
    CodecFile handle;
    unsigned char header[128];
    // Stays 0 when the header can't be read. isOpen() returns this count, so a header that gives 0
    // frames also counts as not open.
    if (handle.openForReading(file) && handle.readAt(0, header, sizeof header))
        _frames = loadLe16(header + 6);
}

FlicReadFile::~FlicReadFile()
{
    // The correlation set belongs to this object; the codec pointer does not.
    delete _correlations;
}

ReadImageFileFrameInterface* FlicReadFile::openFrame(int index)
{
    if (index != 0)
        return nullptr;
    auto* frame = new (std::nothrow) FlicReadFileFrame(_file, 0);
    _refusal.clear();
    // A frame beyond the limit is never valid, so its size must be noted here, before it is
    // deleted below.
    if (frame && frame->beyondLimit()) {
        int height = 0, width = 0;
        frame->size(height, width);
        _refusal.refuse(width, height);
    }
    if (frame && !frame->valid()) {
        delete frame;
        return nullptr;
    }
    return frame;
}

unsigned char* FlicCanvas::row(int line)
{
    // The line is not checked here: callers must keep it from 0 to height - 1, as _put() and
    // _copy() do.
    auto& row = _rows[static_cast<std::size_t>(line)];
    if (!row)
        row.reset(new (std::nothrow) unsigned char[static_cast<std::size_t>(_width)]());
    return row.get();
}

void FlicCanvas::clear()
{
    // Dropping the rows is enough to blank the picture, since readRow() writes 0 for a row that
    // isn't there.
    for (auto& row : _rows)
        row.reset();
}

// Frames build on one another, so 0 to last are applied in turn on the same canvas. The header of
// the next frame ends the walk: with last = 0, the first frame chunk makes frame 0 and the second
// makes it 1, which returns true.
bool FlicChunkDecoder::decodeFrames(int last)
{
    int frame = -1;
    std::int64_t frameEnd = 0;
    for (;;) {
        const std::int64_t at = _in.position();
        std::uint32_t size = 0;
        unsigned type = 0;
        // Running out of data is normal after the final frame. A frame at 128 with size 1000 ends
        // at 1128: data that stops there or later is complete, data that stops sooner was cut
        // short.
        if (!_in.le32(size) || !_in.le16(type))
            return frame >= 0 && at >= frameEnd;
        bool read = true;
        switch (type) {
        case kFrameChunk:
            ++frame;
            if (frame > last)
                return true;
            frameEnd = at + size;
            // Six bytes of the 16-byte frame header are already read. The frame's body is not
            // skipped, as this same loop reads the chunks inside it.
            read = _in.skip(10);
            break;
        case 4: read = _colour(false); break;
        case 11: read = _colour(true); break;
        case 13:
            if (_canvas)
                _canvas->clear();
            break;
        case 16: read = _copy(); break;
        case 15: read = _byteRun(); break;
        case 12: read = _byteDelta(); break;
        case 7: read = _wordDelta(); break;
        // The size counts the 6 bytes already read, so 20 leaves 14 to skip. A size under 6 skips
        // nothing, which keeps the walk from going backwards.
        default: read = _in.skip(std::max<std::int64_t>(0, std::int64_t{size} - 6)); break;
        }
        if (!read)
            return false;
    }
}

bool FlicChunkDecoder::_colour(bool sixtyFourLevels)
{
    unsigned packets = 0;
    if (!_in.le16(packets))
        return false;
    unsigned entry = 0;
    for (unsigned p = 0; p < packets; ++p) {
        unsigned skip = 0, count = 0;
        if (!_in.u8(skip) || !_in.u8(count))
            return false;
        // Entries carry on from packet to packet: skip 2 with count 3 fills entries 2 to 4, and a
        // following skip of 1 starts at 6.
        entry += skip;
        // A byte can't hold 256, so 0 stands for it.
        if (count == 0)
            count = 256;
        for (unsigned i = 0; i < count; ++i, ++entry) {
            unsigned char rgb[3];
            if (!_in.read(rgb, 3))
                return false;
            if (entry >= 256)
                continue; // past the palette: read and dropped
            for (int c = 0; c < 3; ++c)
                _palette[3 * entry + static_cast<unsigned>(c)] =
                    static_cast<unsigned char>(sixtyFourLevels ? rgb[c] * 4 : rgb[c]);
        }
    }
    return true;
}

// Without a canvas the byte count is worked out in 64 bits, since height times width may not fit
// an int.
bool FlicChunkDecoder::_copy()
{
    // Whole rows as stored; only what the file holds is taken.
    if (!_canvas)
        return _in.skip(std::int64_t{_height} * _width);
    for (int line = 0; line < _height; ++line) {
        unsigned char* row = _canvas->row(line);
        if (!row || !_in.read(row, static_cast<std::size_t>(_width)))
            return false;
    }
    return true;
}

// Packets fill each line until x reaches the width, so the line's leading byte is not needed.
// Count 0xFD is -3 and is followed by three separate pixels; count 5 is followed by one pixel
// drawn five times. _put() drops what a packet draws past the width.
bool FlicChunkDecoder::_byteRun()
{
    for (int line = 0; line < _height; ++line) {
        if (!_in.skip(1))
            return false;
        for (int x = 0; x < _width;) {
            const int count = _in.byte();
            if (count < 0)
                return false;
            const int n = static_cast<signed char>(count);
            if (n < 0) {
                for (int i = 0; i < -n; ++i) {
                    const int value = _in.byte();
                    if (value < 0)
                        return false;
                    _put(line, x++, static_cast<unsigned char>(value));
                }
            } else {
                const int value = _in.byte();
                if (value < 0)
                    return false;
                for (int i = 0; i < n; ++i)
                    _put(line, x++, static_cast<unsigned char>(value));
            }
        }
    }
    return true;
}

// Redraws parts of a run of lines and leaves other pixels as they were. The count's sign works the
// opposite way to _byteRun(): 3 is followed by three separate pixels, 0xFD by one pixel drawn
// three times. Each skip is counted from the end of the packet before.
bool FlicChunkDecoder::_byteDelta()
{
    unsigned first = 0, lines = 0;
    if (!_in.le16(first) || !_in.le16(lines))
        return false;
    for (unsigned l = 0; l < lines; ++l) {
        const int line = static_cast<int>(first + l);
        unsigned packets = 0;
        if (!_in.u8(packets))
            return false;
        int x = 0;
        for (unsigned p = 0; p < packets; ++p) {
            unsigned skip = 0;
            if (!_in.u8(skip))
                return false;
            x += static_cast<int>(skip);
            const int count = _in.byte();
            if (count < 0)
                return false;
            const int n = static_cast<signed char>(count);
            if (n >= 0) {
                for (int i = 0; i < n; ++i) {
                    const int value = _in.byte();
                    if (value < 0)
                        return false;
                    _put(line, x++, static_cast<unsigned char>(value));
                }
            } else {
                const int value = _in.byte();
                if (value < 0)
                    return false;
                for (int i = 0; i < -n; ++i)
                    _put(line, x++, static_cast<unsigned char>(value));
            }
        }
    }
    return true;
}

bool FlicChunkDecoder::_wordDelta()
{
    unsigned lines = 0;
    if (!_in.le16(lines))
        return false;
    std::int64_t line = 0;
    for (unsigned l = 0; l < lines; ++l) {
        unsigned word = 0;
        // The top two bits sort the words ahead of a line's packets: 00 is the packet count and
        // ends the loop, 11 skips lines, 10 puts the low byte in the line's last column, and 01 is
        // passed over.
        for (;;) {
            if (!_in.le16(word))
                return false;
            const unsigned top = word >> 14;
            if (top == 0)
                break;
            // As a signed word 0xFFFE is -2, so line grows by 2. The sum is kept in 64 bits
            // because skips can repeat.
            if (top == 3)
                line -= static_cast<std::int16_t>(word); // minus the lines to skip
            else if (top == 2 && line < _height)
                _put(static_cast<int>(line), _width - 1, static_cast<unsigned char>(word & 0xFF));
        }
        // Lines below the picture become _height, which _put() rejects; their packets are still
        // read, so the stream stays in step.
        const int row = line < _height ? static_cast<int>(line) : _height;
        int x = 0;
        for (unsigned p = 0; p < word; ++p) {
            unsigned skip = 0;
            if (!_in.u8(skip))
                return false;
            x += static_cast<int>(skip);
            const int count = _in.byte();
            if (count < 0)
                return false;
            const int n = static_cast<signed char>(count);
            unsigned char pair[2];
            if (n > 0) {
                for (int i = 0; i < n; ++i) {
                    if (!_in.read(pair, 2))
                        return false;
                    _put(row, x++, pair[0]);
                    _put(row, x++, pair[1]);
                }
            } else if (n < 0) {
                if (!_in.read(pair, 2))
                    return false;
                for (int i = 0; i < -n; ++i) {
                    _put(row, x++, pair[0]);
                    _put(row, x++, pair[1]);
                }
            }
        }
        ++line;
    }
    return true;
}

FlicReadFileFrame::FlicReadFileFrame(const FileSpecifier& file, int index) : _index(index)
{
    unsigned char header[128];
    if (!_handle.openForReading(file) || !_handle.readAt(0, header, sizeof header))
        return;
    _height = loadLe16(header + 10);
    _width = loadLe16(header + 8);
    // A frame beyond the image limit is refused; a smaller one is decoded
    // only when its rows are asked for: opening reads the palette alone.
    if (_height < 1 || _width < 1)
        return;
    if (!withinImageLimit(_width, _height)) {
        _beyondLimit = true;
        return;
    }
    // Set before the frame count is looked at, so a file with 0 frames still gives a valid frame,
    // with a zeroed palette and rows of 0.
    _valid = true;
    _frames = loadLe16(header + 6);
    if (_frames == 0)
        return;
    SequentialReader in(_handle, 128);
    FlicChunkDecoder(in, _height, _width, nullptr, _palette).decodeFrames(index);
}

void FlicReadFileFrame::palette(int count, unsigned char* rgb) const
{
    // The caller's buffer needs three bytes for each entry, up to 256 entries.
    const int n = std::min(count, 256);
    if (rgb && n > 0)
        std::memcpy(rgb, _palette, static_cast<std::size_t>(n) * 3);
}

RowIteratorInterface* FlicReadFileFrame::createRowIterator()
{
    // The canvas is decoded once and shared by later iterators. They hold a reference to it, so
    // they must not outlive this frame.
    if (!_canvas) {
        auto canvas = std::make_unique<FlicCanvas>(_height, _width);
        if (_frames != 0) {
            SequentialReader in(_handle, 128);
            // Takes the colours of the second pass, so the palette filled on opening is not
            // written again.
            unsigned char palette[256 * 3];
            _endedEarly = !FlicChunkDecoder(in, _height, _width, canvas.get(), palette).decodeFrames(_index);
        }
        _canvas = std::move(canvas);
    }
    return new (std::nothrow) FlicRowIterator(*_canvas);
}

FormatCodecPropertySetIterator* FlicReadFileFrame::properties() const
{
    return new (std::nothrow) FlicPropertySetIterator;
}

void FlicRowIterator::readRow(DataBuffer& row)
{
    // Past the last row, or with a buffer narrower than the picture, the buffer is left as it was.
    if (_row >= _height || _width < 1 || !row.data() || row.size() < _width)
        return;
    if (const unsigned char* drawn = _canvas.drawnRow(_row))
        std::memcpy(row.data(), drawn, static_cast<std::size_t>(_width));
    else
        std::memset(row.data(), 0, static_cast<std::size_t>(_width));
}

bool FlicRowIterator::nextRow()
{
    ++_row;
    // True even past the end; the height, not this result, tells where the rows stop.
    return true;
}

ReadImageFileInterface* FlicFormatCodec::openReader(const FileSpecifier& file, SideFileLocator* locator) const
{
    return openReadFile<FlicReadFile>(this, file, locator);
}

} // namespace Tegula
