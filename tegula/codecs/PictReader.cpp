/*
 * Parses the opcode stream that follows a 512-byte preamble, records its pixel-copying opcodes as
 * operations, and replays them row by row as palette indices or four-byte colour pixels. The
 * decoder's constructor does all the parsing: _parse walks the opcodes, _opcode skips or
 * dispatches them, _pixelData unpacks rows, and _record clips and stores the result. The readers
 * share one cursor and a sticky overrun flag, so a group of reads can be checked once at its end.
 * The file, frame and iterator classes hand rows out; an iterator refers to its frame's decoder,
 * so the frame must outlive it.
 */
#include "tegula/codecs/PictReader.h"

#include "tegula/DataBuffer.h"
#include "tegula/codecs/FormatCodecs.h"
#include "tegula/codecs/FrameSupport.h"

#include <algorithm>
#include <cstring>

namespace Tegula {

// One recorded copy of pixels into the frame. Indexed pixels are held one byte each whatever their
// size in the file. Direct pixels keep the file's layout: two bytes per pixel at 16 bits, and four
// successive planes of one row's width at 32 bits.
struct PictDecoder::Operation {
    PictRect source, bounds, destination;
    int stride = 0;
    std::vector<unsigned char> pixels;
    int pixelSize = 8;
    std::vector<std::uint16_t> table; // red, green, blue per entry
    int tableCount = 0;
    int mode = 0;
    int components = 1;
    std::uint16_t operationColour[3] = {};
    bool indexed() const { return pixelSize <= 8; }
};

namespace {

constexpr std::int64_t kPreamble = 512;

// Rectangles that do not overlap give a negative width or height instead of a normalised empty
// rectangle. _drawRow relies on this: a negative row or column count makes it draw nothing.
PictRect intersect(const PictRect& a, const PictRect& b)
{
    PictRect r;
    r.top = std::max(a.top, b.top);
    r.left = std::max(a.left, b.left);
    r.bottom = std::min(a.bottom, b.bottom);
    r.right = std::min(a.right, b.right);
    return r;
}

bool isBlack(const std::uint16_t* c)
{
    return c[0] == 0 && c[1] == 0 && c[2] == 0;
}

// For 16-bit samples this holds at 65535 only, so a near-white colour such as 65280 counts as
// neither white nor black.
bool isWhite(const std::uint16_t* c)
{
    return c[0] > 65534 && c[1] > 65534 && c[2] > 65534;
}

void setColour(std::uint16_t* d, std::uint16_t v)
{
    d[0] = d[1] = d[2] = v;
}

// Combines a destination pixel with the source colour by a transfer mode.
void applyTransferMode(std::uint16_t* d, const std::uint16_t* s, int mode, const std::uint16_t* op)
{
    // Mode 0 never arrives here, because _drawRow copies it directly. Modes 1 to 7, apart from the
    // two exclusive-or modes, act only on pure black or pure white source pixels and leave the
    // destination alone for other colours. Modes 32 to 39 work on each sample, except 36, which
    // replaces the whole pixel unless the source is white.
    switch (mode) {
    case 1: if (isBlack(s)) setColour(d, 0); return;
    // A black source pixel inverts the destination and a white one leaves it unchanged; mode 6
    // does the reverse.
    case 2: for (int c = 0; c < 3; ++c) d[c] = static_cast<std::uint16_t>(d[c] ^ static_cast<std::uint16_t>(~s[c])); return;
    case 3: if (isBlack(s)) setColour(d, 0xFFFF); return;
    case 4:
        if (isWhite(s))
            setColour(d, 0);
        else if (isBlack(s))
            setColour(d, 0xFFFF);
        return;
    case 5: if (isWhite(s)) setColour(d, 0); return;
    case 6: for (int c = 0; c < 3; ++c) d[c] = static_cast<std::uint16_t>(d[c] ^ s[c]); return;
    case 7: if (isWhite(s)) setColour(d, 0xFFFF); return;
    case 32:
        for (int c = 0; c < 3; ++c) {
            // The operation colour is a weight per channel in 65536ths. With w = 32768, d = 40000
            // and s = 20000 the result is 20000 + 10000 = 30000. The 64-bit type keeps the
            // products from overflowing an int.
            const std::int64_t w = op[c];
            d[c] = static_cast<std::uint16_t>((65536 - w) * d[c] / 65536 + s[c] * w / 65536);
        }
        return;
    // The sum is formed as an int, so it can exceed 16 bits before being capped: 60000 + 10000
    // with a limit of 65535 gives 65535. Mode 34 wraps instead and gives 4464.
    case 33: for (int c = 0; c < 3; ++c) d[c] = static_cast<std::uint16_t>(std::min<int>(d[c] + s[c], op[c])); return;
    case 34: for (int c = 0; c < 3; ++c) d[c] = static_cast<std::uint16_t>((d[c] + s[c]) & 0xFFFF); return;
    // The difference may go negative as an int, and the operation colour then acts as its floor.
    // Mode 38 wraps instead: 10 - 20 gives 65526.
    case 35: for (int c = 0; c < 3; ++c) d[c] = static_cast<std::uint16_t>(std::max<int>(d[c] - s[c], op[c])); return;
    case 36: if (!isWhite(s)) std::memcpy(d, s, 6); return;
    case 37: for (int c = 0; c < 3; ++c) d[c] = std::max(d[c], s[c]); return;
    case 38: for (int c = 0; c < 3; ++c) d[c] = static_cast<std::uint16_t>((d[c] - s[c]) & 0xFFFF); return;
    case 39: for (int c = 0; c < 3; ++c) d[c] = std::min(d[c], s[c]); return;
    default: setColour(d, isBlack(s) ? 0 : 0xFFFF); return;
    }
}

} // namespace

// Parses the whole picture at once and settles whether it can be drawn. On failure the operations
// are dropped, the size reads as 0 by 0 and supported() is false; nothing is thrown here to signal
// it.
PictDecoder::PictDecoder(const FileSpecifier& file)
{
    // A file that cannot be mapped holds no picture to render.
    if (!_map.open(file) || _map.size() < kPreamble + 10) {
        _supported = false;
        return;
    }
    _picture = _map.data() + kPreamble;
    _length = _map.size() - kPreamble;
    // The first two bytes are passed over unread, and the frame rectangle fills the next eight.
    // That is why the size test above asks for ten bytes beyond the preamble.
    _at = 2;
    _frame = _rect();
    _parse();
    // Running out of data does not clear _supported, so a truncated file still shows the
    // operations completed before the break. Only an unsupported construct, or having no operation
    // at all, rejects the picture here.
    if (!_supported || _operations.empty()) {
        _operations.clear();
        _supported = false;
        return;
    }
    for (const auto& op : _operations) {
        // _record has already clipped both rectangles, source to its bounds and destination to the
        // frame, and the clipped edges are what is compared. Equal left and right edges mean no
        // horizontal shift or scaling; a vertical offset is allowed and is handled by _drawRow.
        if (op->source.left != op->destination.left || op->source.right != op->destination.right) {
            _operations.clear();
            _supported = false;
            return;
        }
    }
    _width = _frame.width();
    _height = _frame.height();
    // The delivered rows must stay within the image limit; one row of
    // samples is all the drawing keeps.
    const std::int64_t rowBytes = _depth == 8 ? _width : std::int64_t{4} * _width;
    // The factor 6 is one row of three 16-bit samples per pixel, the size of _line.
    if (_width < 1 || _height < 1 || !withinImageLimit(rowBytes, _height) || 6 * std::int64_t{_width} > bufferLimit()) {
        // Set only for a real, positive size that fails the image limit, so that openFrame can
        // report that size. A failure of the row buffer alone leaves it false.
        _beyondLimit = _width >= 1 && _height >= 1 && !withinImageLimit(rowBytes, _height);
        _declaredWidth = _width, _declaredHeight = _height;
        _operations.clear();
        _supported = false;
        _width = _height = 0;
        return;
    }
    if (_depth == 8) {
        // Depth 8 implies exactly one operation, since _record switches to 24 at the second. Its
        // table therefore serves as the palette of the whole picture, reduced to the high byte of
        // each sample. _colourTable caps the count at 256, which is what _palette holds.
        const Operation& op = *_operations.front();
        _paletteCount = op.tableCount;
        for (int i = 0; i < _paletteCount; ++i)
            for (int c = 0; c < 3; ++c)
                _palette[3 * i + c] = static_cast<unsigned char>(op.table[static_cast<std::size_t>(3 * i + c)] >> 8);
    }
}

// Defined here, where Operation is complete, because destroying the unique_ptr elements needs the
// full type.
PictDecoder::~PictDecoder() = default;

// Advances the cursor past count bytes, or marks an overrun and leaves it in place. Once set, the
// flag makes every later call fail, so the integer readers return 0 from then on. Comparing with
// the bytes left, not with _at + count, avoids overflow for huge counts.
bool PictDecoder::_take(std::int64_t count)
{
    if (_overrun || count < 0 || count > _length - _at) {
        _overrun = true;
        return false;
    }
    _at += count;
    return true;
}

unsigned PictDecoder::_u8()
{
    // The cursor has already moved when the bytes are read, hence the negative offset here and in
    // the wider readers.
    return _take(1) ? _picture[_at - 1] : 0;
}

unsigned PictDecoder::_u16()
{
    return _take(2) ? loadBe16(_picture + _at - 2) : 0;
}

std::uint32_t PictDecoder::_u32()
{
    return _take(4) ? loadBe32(_picture + _at - 4) : 0;
}

PictRect PictDecoder::_rect()
{
    PictRect r;
    r.top = static_cast<int>(_u16());
    r.left = static_cast<int>(_u16());
    r.bottom = static_cast<int>(_u16());
    r.right = static_cast<int>(_u16());
    return r;
}

// The region's size counts its own two bytes, so a size of 10 leaves 8 to skip. Sizes below 2 skip
// nothing more.
void PictDecoder::_skipRegion()
{
    const unsigned size = _u16();
    _skip(size >= 2 ? size - 2 : 0);
}

// Reads a table into three samples per entry and leaves the cursor after its last entry. Slots
// that no entry names stay black.
bool PictDecoder::_colourTable(std::vector<std::uint16_t>& table, int& count)
{
    _u32();
    const unsigned flags = _u16();
    const unsigned size = _u16();
    // The file stores the entry count less one: 255 means 256 entries. The loop below still reads
    // all size + 1 entries even when the count is capped, because the data that follows starts
    // after them.
    count = static_cast<int>(std::min(size + 1, 256u));
    table.assign(static_cast<std::size_t>(count) * 3, 0);
    for (unsigned i = 0; i <= size && !_overrun; ++i) {
        const unsigned value = _u16();
        std::uint16_t rgb[3];
        for (auto& c : rgb)
            c = static_cast<std::uint16_t>(_u16());
        // With the top flag bit set, entries are numbered by position; otherwise each carries its
        // own index. An index past the table is ignored, and a repeated index keeps the last
        // colour.
        const unsigned index = flags & 0x8000 ? i : value;
        if (index < static_cast<unsigned>(count))
            std::memcpy(&table[index * 3], rgb, sizeof rgb);
    }
    return !_overrun;
}

// Unpacks height rows from the cursor into out and sets stride to the bytes per unpacked row. It
// returns false for empty bounds, an unknown pixel size, too large a buffer or data that ends
// early; out may then hold some rows already.
bool PictDecoder::_pixelData(const PictRect& bounds, int rowBytes, int pixelSize, std::vector<unsigned char>& out,
                             int& stride)
{
    const int width = bounds.width(), height = bounds.height();
    if (width < 1 || height < 1)
        return false;
    // A pixel pattern's size comes unchecked from the file; no other size
    // has a row layout.
    if (!(pixelSize == 1 || pixelSize == 2 || pixelSize == 4 || pixelSize == 8 || pixelSize == 16 || pixelSize == 32))
        return false;
    stride = pixelSize <= 8 ? width : pixelSize == 16 ? 2 * width : 4 * width;
    if (rowBytes == 0)
        rowBytes = stride;
    // Rows are added as they are decoded, each from at least one byte of the
    // file: a large declared rectangle over little data allocates little.
    out.clear();
    const int perByte = pixelSize < 8 ? 8 / pixelSize : 1;
    const unsigned mask = pixelSize < 8 ? (1u << pixelSize) - 1 : 0xFF;
    // Runs repeat whole 16-bit pixels, but single bytes at 32 bits, where each row is stored plane
    // by plane.
    const int unit = pixelSize == 16 ? 2 : 1;
    for (int y = 0; y < height && !_overrun; ++y) {
        const std::int64_t filled = (std::int64_t{y} + 1) * stride;
        if (filled > bufferLimit())
            return false;
        // New bytes are zero, so a row whose packed data ends early is filled out with zeros.
        out.resize(static_cast<std::size_t>(filled), 0);
        // The pointer is taken after the resize, which may have moved the buffer.
        unsigned char* row = out.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride);
        int column = 0;
        // Sub-byte pixels unpack to one byte each; what passes the row is dropped.
        const auto emit = [&](unsigned char b) {
            // The highest bits come first: at 2 bits per pixel the byte 0x1B yields 0, 1, 2, 3. At
            // 8 bits or more the byte passes through unchanged.
            for (int k = perByte - 1; k >= 0 && column < stride; --k)
                row[column++] = static_cast<unsigned char>((b >> (k * pixelSize)) & mask);
        };
        // Rows shorter than 8 bytes are stored raw, with no length in front.
        if (rowBytes < 8) {
            const std::int64_t from = _at;
            if (!_take(rowBytes))
                return false;
            for (int i = 0; i < rowBytes; ++i)
                emit(_picture[from + i]);
            continue;
        }
        // The length of a packed row is itself two bytes wide for long rows and for direct pixels,
        // and one byte otherwise. Reading the wrong width would misplace every row after it.
        const unsigned packed = rowBytes > 250 || pixelSize > 8 ? _u16() : _u8();
        const std::int64_t from = _at;
        // The whole packed row is claimed here, so the next row starts at the right place however
        // the unpacking below ends.
        if (!_take(packed))
            return false;
        const unsigned char* p = _picture + from;
        for (unsigned i = 0; i < packed;) {
            const unsigned flag = p[i++];
            if (flag < 0x80) {
                const unsigned n = (flag + 1) * static_cast<unsigned>(unit);
                for (unsigned k = 0; k < n && i < packed; ++k)
                    emit(p[i++]);
            } else {
                // A flag of 0xFE repeats the next unit 257 - 254 = 3 times, while a flag of 0x02
                // copies 3 units literally.
                const unsigned repeats = 257 - flag;
                if (i + static_cast<unsigned>(unit) > packed)
                    break;
                for (unsigned r = 0; r < repeats && column < stride; ++r)
                    for (int k = 0; k < unit; ++k)
                        emit(p[i + static_cast<unsigned>(k)]);
                i += static_cast<unsigned>(unit);
            }
        }
    }
    return !_overrun;
}

// Finds the version, then runs opcodes until the end opcode, an overrun, an unsupported construct
// or an opcode handler that gives up. Operations already recorded are kept in each case.
void PictDecoder::_parse()
{
    // In a version 2 picture starting 00 11 02 FF, this passes the 00; the reads below then take
    // 11, 02 and FF. The opcode value is not checked here, whereas identifyPict insists on 0x11.
    while (_at < _length && _picture[_at] == 0)
        ++_at;
    _u8(); // the version opcode
    const unsigned version = _u8();
    if (version == 2) {
        _u8();
        _wide = true;
    } else if (version != 1) {
        _supported = false;
        return;
    }
    while (!_overrun && _supported) {
        unsigned op;
        if (_wide) {
            // Two-byte opcodes start at even offsets, so a payload of odd length is followed by
            // one byte of padding.
            if (_at & 1)
                ++_at;
            op = _u16();
        } else {
            op = _u8();
        }
        if (_overrun || op == 0x00FF)
            return;
        if (!_opcode(op))
            return;
    }
}

// Handles one opcode and must consume exactly its payload, since the next opcode is read from
// wherever the cursor stops. Opcodes matched by no branch are taken to have no payload. Returning
// false ends the parse.
bool PictDecoder::_opcode(unsigned op)
{
    const auto in = [op](unsigned first, unsigned last) { return op >= first && op <= last; };
    if (op == 0x0001) {
        const unsigned size = _u16();
        if (size == 10)
            _clip = _rect();
        else
            _skip(size >= 2 ? size - 2 : 0);
    } else if (op == 0x0002 || op == 0x0009 || op == 0x000A || op == 0x0010 || op == 0x0020 || in(0x32, 0x37) ||
               in(0x40, 0x47) || in(0x50, 0x57)) {
        _skip(8);
    } else if (op == 0x0003 || op == 0x0005 || op == 0x0008 || op == 0x000D || op == 0x0015 || op == 0x0016 ||
               op == 0x0023) {
        _skip(2);
    } else if (op == 0x0004 || op == 0x0011) {
        _skip(1);
    } else if (op == 0x0006 || op == 0x0007 || op == 0x000B || op == 0x000C || op == 0x000E || op == 0x000F ||
               op == 0x0021 || in(0x68, 0x6F)) {
        _skip(4);
    } else if (in(0x12, 0x14)) {
        return _pixelPattern();
    } else if (op == 0x001A || op == 0x001B || op == 0x001F) {
        std::uint16_t* colour = op == 0x001A ? _foreground : op == 0x001B ? _background : _operation;
        for (int c = 0; c < 3; ++c)
            colour[c] = static_cast<std::uint16_t>(_u16());
    } else if (op == 0x001D || op == 0x0022) {
        _skip(6);
    } else if (in(0x24, 0x27) || in(0x2C, 0x2F) || in(0x92, 0x97) || in(0x9B, 0x9F) || in(0xA2, 0xAF)) {
        _skip(_u16());
    } else if (op == 0x0028) {
        _skip(4);
        _skip(_u8());
    } else if (op == 0x0029 || op == 0x002A) {
        _skip(1);
        _skip(_u8());
    } else if (op == 0x002B) {
        _skip(2);
        _skip(_u8());
    } else if (op == 0x0030 || op == 0x0031) {
        _lastRect = _rect();
    } else if (in(0x60, 0x67)) {
        _skip(12);
    } else if (in(0x70, 0x77) || in(0x80, 0x87)) {
        const unsigned size = _u16();
        _skip(size >= 2 ? size - 2 : 0);
    } else if (op == 0x0090 || op == 0x0098) {
        return _bitsOperation(false);
    } else if (op == 0x0091 || op == 0x0099) {
        return _bitsOperation(true);
    } else if (op == 0x009A) {
        return _directOperation();
    } else if (op == 0x00A0) {
        _skip(2);
    } else if (op == 0x00A1) {
        _skip(2);
        _skip(_u16());
    } else if (in(0xD0, 0xFE) || op >= 0x8100) {
        _skip(_u32());
    } else if (op == 0x0C00) {
        _skip(24);
    } else if (in(0x0100, 0x7FFF)) {
        // The high byte gives the payload length in two-byte words: 0x0200 skips 4 bytes.
        _skip(2 * (op >> 8));
    }
    return !_overrun;
}

// Patterns are not drawn, but a type 1 pattern must still be decoded, because only unpacking its
// rows shows where it ends. The table and pixels are then discarded.
bool PictDecoder::_pixelPattern()
{
    const unsigned type = _u16();
    _skip(8);
    if (type == 2) {
        _skip(6);
    } else if (type == 1) {
        const unsigned rowBytes = _u16();
        const PictRect bounds = _rect();
        const std::int64_t rest = _at;
        _skip(36);
        if (_overrun)
            return false;
        const int pixelSize = static_cast<int>(loadBe16(_picture + rest + 18));
        std::vector<std::uint16_t> table;
        int count = 0;
        std::vector<unsigned char> pixels;
        int stride = 0;
        if (!_colourTable(table, count) ||
            !_pixelData(bounds, static_cast<int>(rowBytes & 0x7FFF), pixelSize, pixels, stride))
            return false;
    }
    return !_overrun;
}

// Reads an indexed copy in file order: bounds, optional colour table, source, destination, mode,
// optional region, pixels. An unsuitable pixel size rejects the whole picture through _supported;
// other failures just end the parse without recording this operation.
bool PictDecoder::_bitsOperation(bool region)
{
    auto op = std::make_unique<Operation>();
    const unsigned rowBytes = _u16();
    op->bounds = _rect();
    // The top bit marks a pixel map, which has 36 more header bytes and a colour table. It is
    // masked off before the value is used as a row length.
    if (rowBytes & 0x8000) {
        const std::int64_t rest = _at;
        _skip(36);
        if (_overrun)
            return false;
        op->pixelSize = static_cast<int>(loadBe16(_picture + rest + 18));
        if (!(op->pixelSize == 1 || op->pixelSize == 2 || op->pixelSize == 4 || op->pixelSize == 8)) {
            _supported = false;
            return false;
        }
        if (!_colourTable(op->table, op->tableCount))
            return false;
    } else {
        // A bitmap: white for 0, black for 1.
        op->pixelSize = 1;
        op->table = {0xFFFF, 0xFFFF, 0xFFFF, 0, 0, 0};
        op->tableCount = 2;
    }
    op->source = _rect();
    op->destination = _rect();
    op->mode = static_cast<int>(_u16());
    if (region)
        _skipRegion();
    if (_overrun || !_pixelData(op->bounds, static_cast<int>(rowBytes & 0x7FFF), op->pixelSize, op->pixels, op->stride))
        return false;
    // This must follow _pixelData, which needs the size used in the file.
    op->pixelSize = 8; // unpacked to a byte per pixel
    _record(std::move(op));
    return true;
}

// Reads a 16 or 32-bit copy, which has no colour table. The row length is worked out from the
// bounds, not taken from the file.
bool PictDecoder::_directOperation()
{
    auto op = std::make_unique<Operation>();
    _skip(6);
    op->bounds = _rect();
    const std::int64_t rest = _at;
    _skip(36);
    if (_overrun)
        return false;
    op->pixelSize = static_cast<int>(loadBe16(_picture + rest + 18));
    op->components = static_cast<int>(loadBe16(_picture + rest + 20));
    if (op->pixelSize != 16 && op->pixelSize != 32) {
        _supported = false;
        return false;
    }
    op->source = _rect();
    op->destination = _rect();
    op->mode = static_cast<int>(_u16());
    const int stride = op->bounds.width() * (op->pixelSize == 16 ? 2 : 4);
    if (_overrun || stride < 1 || !_pixelData(op->bounds, stride, op->pixelSize, op->pixels, op->stride))
        return false;
    _record(std::move(op));
    return true;
}

// Clips the operation, gives it its own copy of the current operation colour, so that later colour
// opcodes do not alter it, and appends it in drawing order.
void PictDecoder::_record(std::unique_ptr<Operation> op)
{
    op->source = intersect(op->source, op->bounds);
    op->destination = intersect(op->destination, _frame);
    std::memcpy(op->operationColour, _operation, sizeof _operation);
    // Evaluated before the push: the first operation may choose depth 8, and any second one finds
    // the list non-empty and forces 24.
    _depth = _operations.empty() && op->indexed() && op->components <= 1 ? 8 : 24;
    _operations.push_back(std::move(op));
}

void PictDecoder::_drawRow(const Operation& op, int row, unsigned char* index, std::uint16_t* rgb) const
{
    // No scaling: as many rows as both rectangles hold.
    const int rows = std::min(op.source.height(), op.destination.height());
    // Converts the frame row to a row within the destination. With a frame top of 10, a
    // destination top of 30 and row 25, r is 5, and the source row lies 5 below the source
    // rectangle's top.
    const int r = row + _frame.top - op.destination.top;
    if (r < 0 || r >= rows)
        return;
    const int columns = std::min(op.source.width(), op.destination.width());
    const int quarter = op.stride / 4;
    const int sy = op.source.top + r - op.bounds.top;
    const unsigned char* source = op.pixels.data() + static_cast<std::size_t>(sy) * static_cast<std::size_t>(op.stride);
    for (int c = 0; c < columns; ++c) {
        const int sx = op.source.left + c - op.bounds.left;
        const auto at = static_cast<std::size_t>(op.destination.left + c - _frame.left);
        std::uint16_t s[3];
        if (op.indexed()) {
            unsigned value = source[sx];
            // An index beyond the table falls back to entry 0, which keeps the table lookup here
            // and the caller's palette lookup in range.
            if (value >= static_cast<unsigned>(op.tableCount))
                value = 0;
            // In depth 8 the index is stored as it is and the transfer mode plays no part.
            if (_depth == 8) {
                index[at] = static_cast<unsigned char>(value);
                continue;
            }
            std::memcpy(s, &op.table[value * 3], sizeof s);
        } else if (op.pixelSize == 16) {
            const unsigned h = source[2 * sx], l = source[2 * sx + 1];
            // Each 5-bit sample moves to the top of 16 bits, green being joined from both bytes.
            // The pixel 0x7FFF gives 0xF800 three times, which readRow delivers as 248.
            s[0] = static_cast<std::uint16_t>((h & 0x7C) << 9);
            s[1] = static_cast<std::uint16_t>(((h & 0x03) << 14) | ((l & 0xE0) << 6));
            s[2] = static_cast<std::uint16_t>((l & 0x1F) << 11);
        } else {
            // Samples lie in planes one row width apart. At width 100 with three components, red
            // starts at 0, green at 100 and blue at 200; with four, the first plane is skipped and
            // red starts at 100.
            const int first = op.components >= 4 ? 1 : 0;
            for (int k = 0; k < 3; ++k)
                s[k] = static_cast<std::uint16_t>(source[(first + k) * quarter + sx] * 256);
        }
        std::uint16_t* d = rgb + 3 * at;
        // Bit 0x40 is ignored, so mode 64 is a plain copy just like mode 0.
        const int mode = op.mode & ~0x40;
        if (mode == 0)
            std::memcpy(d, s, sizeof s);
        else
            applyTransferMode(d, s, mode, op.operationColour);
    }
}

// The caller's buffer must hold width bytes at depth 8, or four times the width otherwise. An
// unsupported picture or a row out of range leaves it untouched. Calls share _line, so one decoder
// cannot serve two threads at once.
void PictDecoder::readRow(int row, unsigned char* out)
{
    if (!_supported || row < 0 || row >= _height)
        return;
    // The row starts black (index 0); the operations draw on it in order.
    if (_depth == 8) {
        std::memset(out, 0, static_cast<std::size_t>(_width));
        for (const auto& op : _operations)
            _drawRow(*op, row, out, nullptr);
        return;
    }
    _line.assign(static_cast<std::size_t>(_width) * 3, 0);
    for (const auto& op : _operations)
        _drawRow(*op, row, nullptr, _line.data());
    for (int x = 0; x < _width; ++x) {
        for (int k = 0; k < 3; ++k)
            out[4 * x + k] = static_cast<unsigned char>(_line[static_cast<std::size_t>(3 * x + k)] >> 8);
        out[4 * x + 3] = 0xFF;
    }
}

PictReadFile::PictReadFile(ImageFormatCodec* codec, const FileSpecifier& file,
                           FormatCodecPropertySetIterator* correlations)
    : _codec(codec), _file(file), _correlations(correlations)
{
    CodecFile probe;
    _open = probe.openForReading(file);
}

PictReadFile::~PictReadFile()
{
    delete _correlations;
}

// Ignores the index, as there is one frame, and parses the file anew on each call. An unsupported
// picture within the limit still gets a frame, but of size 0 by 0 and with no row iterator.
ReadImageFileFrameInterface* PictReadFile::openFrame(int)
{
    if (!_open)
        return nullptr;
    auto decoder = std::make_unique<PictDecoder>(_file);
    // A picture beyond the image limit is not handed out.
    _refusal.clear();
    std::int64_t width = 0, height = 0;
    if (decoder->beyondLimit(width, height)) {
        _refusal.refuse(width, height);
        return nullptr;
    }
    return new (std::nothrow) PictReadFileFrame(std::move(decoder), _correlations);
}

PictReadFileFrame::PictReadFileFrame(std::unique_ptr<PictDecoder> decoder, FormatCodecPropertySetIterator* correlations)
    : _decoder(std::move(decoder)), _correlations(correlations)
{
    readSideFiles(_correlations, _decoder->height(), _decoder->width());
}

void PictReadFileFrame::size(int& height, int& width) const
{
    height = _decoder->height();
    width = _decoder->width();
}

// A null buffer or a count outside 1 to paletteSize() copies nothing. At depth 24 the palette size
// is 0, so no count passes.
void PictReadFileFrame::palette(int count, unsigned char* rgb) const
{
    if (rgb && count >= 1 && count <= paletteSize())
        std::memcpy(rgb, _decoder->palette(), static_cast<std::size_t>(count) * 3);
}

RowIteratorInterface* PictReadFileFrame::createRowIterator()
{
    return _decoder->supported() ? new (std::nothrow) PictRowIterator(*_decoder) : nullptr;
}

// Each call allocates a new set, a copy of the correlations or an empty one; the frame keeps no
// pointer to it.
FormatCodecPropertySetIterator* PictReadFileFrame::properties() const
{
    return _correlations ? new (std::nothrow) FormatCodecPropertySetIterator(*_correlations)
                         : new (std::nothrow) FormatCodecPropertySetIterator;
}

FormatCodecPropertyInterface* PictReadFileFrame::propertyById(int id) const
{
    return id == PropertyCorrelation ? firstValidCorrelation(_correlations) : nullptr;
}

PictRowIterator::PictRowIterator(PictDecoder& decoder)
    : _decoder(decoder), _width(decoder.width()), _height(decoder.height()),
      _rowBytes(decoder.depth() == 8 ? decoder.width() : 4 * decoder.width())
{
}

// Leaves the buffer unchanged, without an error, when the position is past the last row or the
// buffer is missing or too small.
void PictRowIterator::readRow(DataBuffer& row)
{
    if (_row < _height && row.data() && row.size() >= _rowBytes)
        _decoder.readRow(_row, row.data());
}

// Returns true even beyond the last row, so callers must count rows against height().
bool PictRowIterator::nextRow()
{
    ++_row;
    return true;
}

// Checks the header only: a non-empty frame rectangle, then, after any zero bytes, 0x11 and the
// version. For 00 11 02 FF from offset 10, at stops at 11, the version is 2 and the FF confirms
// it. Version 1 needs no third byte.
int identifyPict(const CodecFile& file)
{
    unsigned char header[512];
    if (!file.readAt(kPreamble, header, sizeof header))
        return NotRecognised;
    if (!(loadBe16(header + 2) < loadBe16(header + 6) && loadBe16(header + 4) < loadBe16(header + 8)))
        return NotRecognised;
    std::size_t at = 10;
    while (at < sizeof header && header[at] == 0)
        ++at;
    // Keeps the two bytes after the opcode inside the buffer as well.
    if (at + 2 >= sizeof header || header[at] != 0x11)
        return NotRecognised;
    const unsigned version = header[at + 1];
    const bool ok = version == 1 || (version == 2 && header[at + 2] >= 0xFF);
    return ok ? Readable : NotRecognised;
}

// Once the base check passes, the whole picture is parsed, so Readable means that rows can be
// produced. A picture over the image limit is reported as an unsupported variant.
int PictFormatCodec::identify(const FileSpecifier& file, SideFileLocator* locator) const
{
    const int answer = FormatCodecBase::identify(file, locator);
    if (answer != Readable)
        return answer;
    const PictDecoder decoder(file);
    return decoder.supported() ? Readable : UnsupportedVariant;
}

ReadImageFileInterface* PictFormatCodec::openReader(const FileSpecifier& file, SideFileLocator* locator) const
{
    return openReadFile<PictReadFile>(this, file, locator);
}

} // namespace Tegula
