/*
 * Reads and writes PCX images: a 128-byte header, run-length coded lines and a palette at the end.
 * For reading, openFrame checks the header and builds a frame, which works out size, kind and
 * palette and then picks a row iterator for the plane and bit layout. Rows must be read in order,
 * since each decode continues where the last one stopped. For writing, the frame edits a header
 * and palette in memory, and write puts out header, coded rows and palette, commits the file and
 * then writes side files.
 */
#include "tegula/codecs/PcxCodec.h"

#include "tegula/DataBuffer.h"
#include "tegula/Exception.h"
#include "tegula/codecs/FormatCodecs.h"
#include "tegula/codecs/SideFiles.h"
#include "tegula/codecs/WriteChecks.h"
#include "tegula/platform/CodecText.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

namespace Tegula {

namespace {

// Takes versions 0, 2, 3 and 5, and only run-length coded data (1 in the third byte), which is the
// one form decodeLine understands.
bool acceptedHeader(const unsigned char* h)
{
    return h[0] == 0x0A && (h[1] == 0 || h[1] == 2 || h[1] == 3 || h[1] == 5) && h[2] == 1;
}

} // namespace

// Callers pass 16-bit header fields; a larger number would be cut to its low 16 bits. The values
// are kept twice, in _x and _y and as 16-bit integers, and both copies have to agree.
PcxDensityProperty::PcxDensityProperty(unsigned horizontal, unsigned vertical)
    : FormatCodecDensity(0.0, 0.0, 2), _horizontal(static_cast<std::uint16_t>(horizontal)),
      _vertical(static_cast<std::uint16_t>(vertical))
{
    _firstInteger = 2;
    _firstFlag = false;
    _unit = 2;
    _x = _horizontal, _y = _vertical;
    loadCodecMessage(8103, _name);
    loadCodecMessage(8104, _description);
}

// Refuses instead of rounding and then leaves the old values alone: 300 is taken, 299.5 is not.
// The range test is a negated condition so that NaN, for which these comparisons are false, is
// refused as well.
bool PcxDensityProperty::setResolution(double x, double y)
{
    // The header holds whole dots per inch in 16 bits.
    if (!(x >= 0 && y >= 0 && x <= 65535 && y <= 65535) || std::floor(x) != x || std::floor(y) != y)
        return false;
    _x = x, _y = y;
    _horizontal = static_cast<std::uint16_t>(x);
    _vertical = static_cast<std::uint16_t>(y);
    return true;
}

// Refuses every unit but 2, because the header's density fields are always per inch.
bool PcxDensityProperty::setUnit(int unit)
{
    if (unit != 2)
        return false;
    _unit = 2;
    return true;
}

// The caller owns the copy; null means that memory ran out.
FormatCodecPropertyInterface* PcxDensityProperty::clone() const
{
    return new (std::nothrow) PcxDensityProperty(*this);
}

PcxReadFile::PcxReadFile(ImageFormatCodec* codec, const FileSpecifier& file,
                         FormatCodecPropertySetIterator* correlations)
    : _codec(codec), _file(file), _correlations(correlations)
{
}

PcxReadFile::~PcxReadFile()
{
    // Still set only if no frame has taken the correlations over.
    delete _correlations;
}

// The index is ignored, as there is one image. Null stands for an unreadable file, a header that
// is not accepted, lack of memory or a frame that is not valid.
ReadImageFileFrameInterface* PcxReadFile::openFrame(int)
{
    CodecFile handle;
    unsigned char header[128];
    if (!handle.openForReading(_file) || !handle.readAt(0, header, sizeof header) || !acceptedHeader(header))
        return nullptr;
    auto* frame = new (std::nothrow) PcxReadFileFrame(_file, handle, header, _correlations);
    if (!frame)
        return nullptr;
    // The frame now owns the correlations and deletes them, so keeping the pointer would delete
    // them twice. This has to follow the null check: when the allocation fails no constructor
    // runs, and they still belong to this object. A later call passes null to its frame.
    _correlations = nullptr;
    _refusal.clear();
    // A frame beyond the limit is also not valid and is deleted below, so its size has to be saved
    // first.
    if (frame->beyondLimit()) {
        int height = 0, width = 0;
        frame->size(height, width);
        _refusal.refuse(width, height);
    }
    if (!frame->valid()) {
        delete frame;
        return nullptr;
    }
    return frame;
}

PcxReadFileFrame::PcxReadFileFrame(const FileSpecifier& file, const CodecFile& handle, const unsigned char* header,
                                   FormatCodecPropertySetIterator* correlations)
    : _file(file), _correlations(correlations)
{
    std::memcpy(_header, header, sizeof _header);
    const int bits = _header[3];
    const int planes = _header[65];
    // Depth counts all planes: four planes of 1 bit give 4, three planes of 8 bits give 24.
    _depth = planes * bits;
    const int xmin = loadLe16(_header + 4), ymin = loadLe16(_header + 6);
    const int xmax = loadLe16(_header + 8), ymax = loadLe16(_header + 10);
    // The corners are inclusive, so xmin 0 and xmax 639 mean 640 pixels. Reversed corners give a
    // value below 1, which the check below refuses.
    _height = ymax - ymin + 1;
    _width = xmax - xmin + 1;
    const std::int64_t bytesPerLine = loadLe16(_header + 66);
    // A line must hold the pixels of its plane.
    _valid = _width >= 1 && _height >= 1 && bits >= 1 && planes >= 1 &&
             bytesPerLine >= (std::int64_t{_width} * bits + 7) / 8;
    // The limit is tested on the rows as delivered, which can be larger than those in the file,
    // and only for an otherwise sound header. _deliveredRowBytes needs just the header and _width,
    // both set by now.
    _beyondLimit = _valid && !withinImageLimit(_deliveredRowBytes(), _height);
    _valid = _valid && !_beyondLimit;
    if (!_valid)
        return;

    // A depth not named here, such as 3, keeps kind 0 and an empty palette, and createRowIterator
    // has no iterator for it.
    if (_depth == 1) {
        _kind = 4, _dataType = 0, _paletteCount = 2;
    } else if (_depth == 2 || _depth == 4 || _depth == 8) {
        _kind = 2, _dataType = 1, _paletteCount = 1 << _depth;
    } else if (_depth == 24 || _depth == 32) {
        _kind = 1, _dataType = 3;
    }
    if (_paletteCount > 0) {
        _palette.assign(static_cast<std::size_t>(_paletteCount) * 3, 0);
        const std::int64_t size = handle.size();
        // Version 5 keeps 256 entries behind a marker byte at the end; where
        // they cannot be read the header's 16 serve, the rest black.
        const bool trailing = _header[1] == 5 && _depth == 8 && size >= 128 + 769 &&
                              handle.readAt(size - 768, _palette.data(), 768);
        // The palette may be smaller than the header's 48 bytes: with two entries only 6 are
        // copied.
        if (!trailing)
            std::memcpy(_palette.data(), _header + 16, std::min<std::size_t>(48, _palette.size()));
        // Two equal entries could not be told apart, so the second becomes the first minus 1 in
        // each component. The cast wraps around: black twice turns into black and white, since 0 -
        // 1 becomes 255.
        if (_depth == 1 && std::equal(_palette.begin(), _palette.begin() + 3, _palette.begin() + 3))
            for (int c = 0; c < 3; ++c)
                _palette[static_cast<std::size_t>(3 + c)] = static_cast<unsigned char>(_palette[static_cast<std::size_t>(c)] - 1);
    }
    // Indexed colour (kind 2) becomes grey (kind 3) if the header word at 68 is 2 or if each entry
    // i is the triple i, i, i. With 16 entries such a ramp runs from 0 to 15, and the row
    // iterators stretch it to the full range.
    if (_depth == 2 || _depth == 4 || _depth == 8) {
        bool ramp = true;
        for (int i = 0; i < _paletteCount && ramp; ++i)
            for (int c = 0; c < 3; ++c)
                ramp = ramp && _palette[static_cast<std::size_t>(3 * i + c)] == i;
        if (loadLe16(_header + 68) == 2 || ramp)
            _kind = 3;
    }
    const unsigned h = loadLe16(_header + 12), v = loadLe16(_header + 14);
    // The pixel size is the inverse of the density: 300 dots per inch give 1/300. If either value
    // is 0, both directions fall back to 1, which also avoids a division by zero.
    readSideFiles(_correlations, _height, _width, [h, v](FormatCodecExternalCorrelation& side) {
        side.setPixelSize(h != 0 && v != 0 ? Vector2d(1.0 / h, 1.0 / v) : Vector2d(1, 1));
        side.setUnits(6);
    });
}

PcxReadFileFrame::~PcxReadFileFrame()
{
    delete _correlations;
}

// Copies the smaller of count and the stored number of entries, three bytes each, and leaves the
// rest of rgb as it was. A null rgb or a count below 1 copies nothing.
void PcxReadFileFrame::palette(int count, unsigned char* rgb) const
{
    const int n = std::min(count, _paletteCount);
    if (rgb && n > 0)
        std::memcpy(rgb, _palette.data(), static_cast<std::size_t>(n) * 3);
}

// Bytes of one row as the iterators deliver it. A width of 100 gives 13 for one plane of 1 bit,
// 400 for three planes and 100 for the other layouts.
std::int64_t PcxReadFileFrame::_deliveredRowBytes() const
{
    const int bits = _header[3], planes = _header[65];
    return bits == 1 && planes == 1 ? (std::int64_t{_width} + 7) / 8 : planes == 3 ? std::int64_t{_width} * 4 : _width;
}

// The caller owns the iterator. Layouts with no match, such as one plane of 2 bits, give null.
RowIteratorInterface* PcxReadFileFrame::createRowIterator()
{
    const int bits = _header[3], planes = _header[65];
    const int bytesPerLine = loadLe16(_header + 66);
    // Both sizes count, because the plane iterators hold a decoded line for each plane, and the
    // file may declare lines much longer than the width needs.
    if (_deliveredRowBytes() > bufferLimit() || std::int64_t{bytesPerLine} * planes > bufferLimit())
        return nullptr;
    if (planes == 4 && bits == 1)
        return new (std::nothrow) PcxRowIterator_planes_8(_file, _height, _width, bytesPerLine, planes, _kind == 3);
    if (planes == 1 && bits == 1)
        return new (std::nothrow) PcxRowIterator_1_1(_file, _height, _width, bytesPerLine);
    if (planes == 1 && bits == 4)
        return new (std::nothrow) PcxRowIterator_4_8(_file, _height, _width, bytesPerLine, _kind == 3);
    // This iterator borrows the palette's address, so the frame must stay alive, and its palette
    // unchanged, while the iterator is in use.
    if (planes == 1 && bits == 8)
        return new (std::nothrow) PcxRowIterator_8_8(_file, _height, _width, bytesPerLine, _kind == 3, _palette.data());
    if (planes == 3 && bits == 8)
        return new (std::nothrow) PcxRowIterator_24_32(_file, _height, _width, bytesPerLine);
    return nullptr;
}

// Null means that the file states no density; a zero in one direction is enough for that.
PcxDensityProperty* PcxReadFileFrame::_density() const
{
    const unsigned h = loadLe16(_header + 12), v = loadLe16(_header + 14);
    return h != 0 && v != 0 ? new (std::nothrow) PcxDensityProperty(h, v) : nullptr;
}

FormatCodecPropertySetIterator* PcxReadFileFrame::properties() const
{
    auto* set = new (std::nothrow) PcxPropertySetIterator;
    if (!set)
        return nullptr;
    const std::unique_ptr<PcxDensityProperty> density(_density());
    set->add(density.get());
    addValidCorrelations(_correlations, *set);
    return set;
}

// Finds only the density; correlations can be had by id. On a match release hands the object to
// the caller, otherwise the unique_ptr frees it.
FormatCodecPropertyInterface* PcxReadFileFrame::propertyByName(const StringBuffer& name) const
{
    std::unique_ptr<PcxDensityProperty> density(_density());
    return density && name == density->name() ? density.release() : nullptr;
}

FormatCodecPropertyInterface* PcxReadFileFrame::propertyById(int id) const
{
    if (id == PropertyDensity)
        return _density();
    if (id == PropertyCorrelation)
        return firstValidCorrelation(_correlations);
    return nullptr;
}

// The reader _in is set up at offset 128, the first byte after the header, before the body opens
// the file.
PcxRowIteratorUC::PcxRowIteratorUC(const FileSpecifier& file, int height, int width, int bytesPerLine, int rowBytes)
    : _height(height), _width(width), _bytesPerLine(bytesPerLine), _rowBytes(rowBytes),
      _line(static_cast<std::size_t>(bytesPerLine)), _in(_handle, 128)
{
    _handle.openForReading(file);
}

// Goes back to the first line. The pending run has to be dropped too, or the tail of an old run
// would spill into the first row.
void PcxRowIteratorUC::start()
{
    _row = 0;
    _pendingCount = 0;
    _dataEnded = false;
    _in.seek(128);
}

// Only counts. The place in the file moves in decodeLine, so rows arrive in file order, one for
// each successful readRow.
bool PcxRowIteratorUC::nextRow()
{
    ++_row;
    return true;
}

// Fills exactly one line and lets runs cross line ends. With 4 bytes per line, a run of 5 that
// starts at offset 3 sets one byte here and leaves 4 pending, which fill the next line before
// anything is read.
void PcxRowIteratorUC::decodeLine(unsigned char* line)
{
    // What the file does not supply reads as 0.
    std::memset(line, 0, static_cast<std::size_t>(_bytesPerLine));
    int at = 0;
    // The minimum keeps the write inside the line, and the excess waits in _pendingCount; a long
    // run may stay pending over several lines. A count of 0 writes nothing.
    const auto run = [&](int count, unsigned char value) {
        const int fits = std::min(count, _bytesPerLine - at);
        std::memset(line + at, value, static_cast<std::size_t>(fits));
        at += fits;
        _pendingCount = count - fits;
        _pendingValue = value;
    };
    if (_pendingCount > 0)
        run(_pendingCount, _pendingValue);
    while (at < _bytesPerLine && !_dataEnded) {
        const int b = _in.byte();
        if (b < 0)
            break;
        // Bytes below 0xC0 stand for themselves. From 0xC0 up, the low six bits are a count and
        // the next byte is the value: C5 07 means five bytes of 7.
        if (b < 0xC0) {
            line[at++] = static_cast<unsigned char>(b);
            continue;
        }
        const int value = _in.byte();
        if (value < 0)
            break;
        run(b & 0x3F, static_cast<unsigned char>(value));
    }
    // Lines the data no longer reaches stay 0 and cost no reading.
    _dataEnded = _dataEnded || at < _bytesPerLine;
}

// With no buffer, one that is too small or an empty line, the row stays untouched and no data is
// consumed, so the next call still gets this line.
void PcxRowIteratorUC::readRow(DataBuffer& row)
{
    if (!row.data() || row.size() < _rowBytes || _line.empty())
        return;
    deliver(row.data());
}

PcxRowIterator_1_1::PcxRowIterator_1_1(const FileSpecifier& file, int height, int width, int bytesPerLine)
    : PcxRowIteratorUC(file, height, width, bytesPerLine, (width + 7) / 8)
{
}

// Pixels stay packed eight to a byte, so whole bytes are inverted: 0xF0 becomes 0x0F. The frame
// has checked that a file line is at least _rowBytes long.
void PcxRowIterator_1_1::deliver(unsigned char* row)
{
    decodeLine(_line.data());
    // The file's 1 is white; delivered rows have 1 for black.
    for (int i = 0; i < _rowBytes; ++i)
        row[i] = static_cast<unsigned char>(~_line[static_cast<std::size_t>(i)]);
}

// Grey levels 0 to 15 are spread over 0 to 255, as 15 * 17 is 255, while palette indices must stay
// as they are.
PcxRowIterator_4_8::PcxRowIterator_4_8(const FileSpecifier& file, int height, int width, int bytesPerLine, bool grey)
    : PcxRowIteratorUC(file, height, width, bytesPerLine, width)
{
    for (int v = 0; v < 16; ++v)
        _levels[v] = static_cast<unsigned char>(grey ? v * 17 : v);
}

// The high four bits are the left pixel: 0xA3 gives indices 10 and 3, or 170 and 51 as grey.
void PcxRowIterator_4_8::deliver(unsigned char* row)
{
    decodeLine(_line.data());
    for (int i = 0; i < _width; ++i) {
        const unsigned char b = _line[static_cast<std::size_t>(i / 2)];
        row[i] = _levels[i % 2 == 0 ? b >> 4 : b & 0x0F];
    }
}

PcxRowIterator_8_8::PcxRowIterator_8_8(const FileSpecifier& file, int height, int width, int bytesPerLine, bool grey,
                                       const unsigned char* palette)
    : PcxRowIteratorUC(file, height, width, bytesPerLine, width), _grey(grey), _palette(palette)
{
}

// Grey rows hold levels and not indices, so the first component of the palette entry is delivered.
// With a ramp palette that is v itself.
void PcxRowIterator_8_8::deliver(unsigned char* row)
{
    decodeLine(_line.data());
    for (int i = 0; i < _width; ++i) {
        const unsigned char v = _line[static_cast<std::size_t>(i)];
        row[i] = _grey ? _palette[3 * v] : v;
    }
}

PcxRowIterator_planes_8::PcxRowIterator_planes_8(const FileSpecifier& file, int height, int width, int bytesPerLine,
                                                 int planes, bool grey)
    : PcxRowIteratorUC(file, height, width, bytesPerLine, width), _planeCount(planes),
      _planes(static_cast<std::size_t>(bytesPerLine) * static_cast<std::size_t>(planes))
{
    for (int v = 0; v < 16; ++v)
        _levels[v] = static_cast<unsigned char>(grey ? v * 17 : v);
}

// For pixel 10 the bit lies in byte 1 at shift 5. If it is set in planes 0 and 2 only, the index
// is 1 + 4 = 5.
void PcxRowIterator_planes_8::deliver(unsigned char* row)
{
    // One line per plane; plane k gives bit k of each pixel's index.
    const auto line = static_cast<std::size_t>(_bytesPerLine);
    for (int p = 0; p < _planeCount; ++p)
        decodeLine(_planes.data() + line * static_cast<std::size_t>(p));
    for (int i = 0; i < _width; ++i) {
        const auto byte = static_cast<std::size_t>(i / 8);
        const int shift = 7 - i % 8;
        unsigned value = 0;
        for (int p = 0; p < _planeCount; ++p)
            value |= ((_planes[line * static_cast<std::size_t>(p) + byte] >> shift) & 1u) << p;
        row[i] = _levels[value & 15];
    }
}

PcxRowIterator_24_32::PcxRowIterator_24_32(const FileSpecifier& file, int height, int width, int bytesPerLine)
    : PcxRowIteratorUC(file, height, width, bytesPerLine, 4 * width),
      _planes(static_cast<std::size_t>(bytesPerLine) * 3)
{
}

// Each row comes as three whole lines, which are interleaved here with 255 as the fourth byte.
// With lines of 2 bytes, 10 20, 30 40 and 50 60 become 10 30 50 255 and 20 40 60 255.
void PcxRowIterator_24_32::deliver(unsigned char* row)
{
    const auto line = static_cast<std::size_t>(_bytesPerLine);
    for (int p = 0; p < 3; ++p)
        decodeLine(_planes.data() + line * static_cast<std::size_t>(p));
    for (int i = 0; i < _width; ++i) {
        const auto x = static_cast<std::size_t>(i);
        row[4 * i] = _planes[x];
        row[4 * i + 1] = _planes[line + x];
        row[4 * i + 2] = _planes[2 * line + x];
        row[4 * i + 3] = 255;
    }
}

// Writing.

void encodePcxLine(const unsigned char* line, int count, std::vector<unsigned char>& out)
{
    // A single byte of 0xC0 or more would be taken for a count, so it is written as C1 and the
    // value. A run of 0 writes nothing, which covers an empty line and one that ends with a full
    // run.
    const auto flush = [&out](int run, unsigned char value) {
        if (run == 1 && value < 0xC0) {
            out.push_back(value);
        } else if (run > 0) {
            out.push_back(static_cast<unsigned char>(0xC0 + run));
            out.push_back(value);
        }
    };
    int run = 0;
    unsigned char value = 0;
    for (int i = 0; i < count; ++i) {
        if (run > 0 && line[i] != value) {
            flush(run, value);
            run = 0;
        }
        value = line[i];
        // A count has six bits, so a run is closed at 63: seventy bytes of 5 become FF 05 C7 05.
        if (++run == 63) {
            flush(run, value);
            run = 0;
        }
    }
    // Closes the last run with the line, so runs never reach into the next one.
    flush(run, value);
}

// The first three header bytes are ones that acceptedHeader takes. The palette starts as a grey
// ramp, by which the reader knows an 8-bit file as grey. The bit count stays 0 until a setter
// fills it.
PcxWriteFileFrame::PcxWriteFileFrame(const FileSpecifier& file)
    : _correlations(new (std::nothrow) CorrelationPropertySetIterator(1, nullptr, file, nullptr))
{
    _header[0] = 10, _header[1] = 5, _header[2] = 1;
    for (int i = 0; i < 256; ++i)
        std::memset(_palette + 3 * i, i, 3);
}

PcxWriteFileFrame::~PcxWriteFileFrame()
{
    delete _correlations;
}

// The corners are inclusive, so 640 is stored as 639, and 65536 is the largest size whose corner
// fits in 16 bits. A refused size leaves the header as it was.
void PcxWriteFileFrame::setSize(int height, int width)
{
    if (height < 1 || height > 65536 || width < 1 || width > 65536)
        raise<FormatCodecException>("Invalid Frame Size", 9);
    storeLe16(_header + 4, 0), storeLe16(_header + 6, 0);
    storeLe16(_header + 8, static_cast<unsigned>(width - 1));
    storeLe16(_header + 10, static_cast<unsigned>(height - 1));
}

// Kinds 2 and 3 mean 8 bits and throw if 1 bit was set before; kind 4 means 1 bit and two palette
// entries. _kind is set last, so a throw keeps the former kind.
void PcxWriteFileFrame::setColorModel(int kind)
{
    if (kind == 2 || kind == 3) {
        if (_header[3] != 0 && _header[3] != 8)
            raise<FormatCodecException>("Invalid Bits Per Pixel", 7);
        _header[3] = 8;
        _header[65] = 1;
    } else if (kind == 4) {
        _palette[0] = _palette[1] = 0;
        _header[3] = 1;
        _header[65] = 1;
        _paletteCount = 2;
    } else {
        raise<FormatCodecException>("Invalid Color Model", 6);
    }
    _kind = kind;
}

// Before a colour model is chosen the value is noted in the header, where setColorModel compares
// it for kinds 2 and 3. Afterwards it is only checked against the model.
void PcxWriteFileFrame::setBitsUsedPerPixel(int bits)
{
    if (bits != 1 && bits != 8)
        raise<FormatCodecException>("Invalid Bits Per Pixel", 7);
    if (_kind == 0)
        _header[3] = static_cast<unsigned char>(bits);
    else if (((_kind == 2 || _kind == 3) && bits != 8) || (_kind == 4 && bits != 1))
        raise<FormatCodecException>("Invalid Bits Per Pixel", 7);
}

// Numbers outside 1 to 256 are ignored, which keeps the copy in setPalette within the 768 bytes of
// _palette.
void PcxWriteFileFrame::setPaletteSize(int entries)
{
    if (entries >= 1 && entries <= 256)
        _paletteCount = entries;
}

// Copies as many entries as _paletteCount says, 256 by default, so a smaller palette needs
// setPaletteSize first. The source must hold three bytes per entry.
void PcxWriteFileFrame::setPalette(const unsigned char* rgb)
{
    if (rgb)
        std::memcpy(_palette, rgb, static_cast<std::size_t>(_paletteCount) * 3);
}

PcxDensityProperty PcxWriteFileFrame::_density() const
{
    return PcxDensityProperty(loadLe16(_header + 12), loadLe16(_header + 14));
}

// Lists the density even while it is 0 by 0, where the read frame would give none.
FormatCodecPropertySetIterator* PcxWriteFileFrame::properties() const
{
    auto* set = new (std::nothrow) PcxPropertySetIterator;
    if (!set)
        return nullptr;
    const PcxDensityProperty density = _density();
    set->add(&density);
    addValidCorrelations(_correlations, *set);
    return set;
}

FormatCodecPropertyInterface* PcxWriteFileFrame::propertyByName(const StringBuffer& name) const
{
    const PcxDensityProperty density = _density();
    return name == density.name() ? density.clone() : nullptr;
}

FormatCodecPropertyInterface* PcxWriteFileFrame::propertyById(int id) const
{
    return id == PropertyDensity ? _density().clone() : nullptr;
}

// A density goes into the header at once, while correlations are collected for write to deal with.
// Other types, and null, give false.
bool PcxWriteFileFrame::setProperty(const FormatCodecPropertyInterface* property)
{
    if (const auto* density = dynamic_cast<const PcxDensityProperty*>(property)) {
        storeLe16(_header + 12, density->horizontal());
        storeLe16(_header + 14, density->vertical());
        return true;
    }
    if (dynamic_cast<const FormatCodecCorrelation*>(property)) {
        _added.add(property);
        return true;
    }
    return false;
}

// Zeros here are what the read frame takes as no stated density.
void PcxWriteFileFrame::resetProperties()
{
    storeLe16(_header + 12, 0);
    storeLe16(_header + 14, 0);
}

// Kind 2 needs all 256 entries, as write puts out the full table; kind 3 has no such condition.
// Without a colour model the answer is false.
bool PcxWriteFileFrame::isConsistent() const
{
    const bool size = width() >= 2 && height() >= 2;
    switch (_kind) {
    case 2: return _header[3] == 8 && size && _paletteCount == 256;
    case 3: return _header[3] == 8 && size;
    case 4: return _header[3] == 1 && size && _paletteCount == 2;
    default: return false;
    }
}

WriteImageFileFrameInterface* PcxWriteFile::createFrame()
{
    return new (std::nothrow) PcxWriteFileFrame(_out.file());
}

bool PcxWriteFile::write(WriteImageFileFrameInterface* frame, RowIteratorInterface* rows)
{
    auto* own = checkWriteOf<PcxWriteFileFrame>(frame, rows, _out.written(), AllWriteChecks,
                                                "PCX does not support multiple frames");
    unsigned char* header = own->header();
    const int width = own->width(), height = own->height();
    const bool bitonal = header[3] == 1;
    // Ten bitonal pixels need (10 + 7) / 8 = 2 bytes. The length has to be in the header before it
    // is copied into out, as the header is not written again.
    const int bytesPerLine = bitonal ? (width + 7) / 8 : width;
    storeLe16(header + 66, static_cast<unsigned>(bytesPerLine));

    std::vector<unsigned char> out(header, header + 128);
    // Wide enough for both the iterator's row and the file's line, whichever is longer.
    DataBuffer row(std::max(rows->rowBytes(), bytesPerLine));
    if (!row.data())
        raise<FormatCodecException>("Invalid RowIterator dimensions", 2);
    std::int64_t at = 0;
    // Writes what has gathered and moves on by its length, so out holds just the bytes that belong
    // at offset at.
    const auto flush = [&] {
        _out.writeAt(at, out.data(), out.size());
        at += static_cast<std::int64_t>(out.size());
        out.clear();
    };
    rows->start();
    for (int y = 0; y < height; ++y) {
        // Cleared for each row, so that bytes the iterator does not fill are not left over from
        // the row above.
        std::memset(row.data(), 0, static_cast<std::size_t>(row.size()));
        rows->readRow(row);
        // The opposite of the inversion in PcxRowIterator_1_1: delivered rows have 1 for black,
        // the file has 1 for white.
        if (bitonal)
            for (int i = 0; i < bytesPerLine; ++i)
                row.data()[i] = static_cast<unsigned char>(~row.data()[i]);
        encodePcxLine(row.data(), bytesPerLine, out);
        // Writing in portions keeps the memory needed from growing with the image's height.
        if (out.size() >= 65536)
            flush();
        rows->nextRow();
    }
    rows->finish();
    // The marker comes first, and the palette must be the last 768 bytes, because the reader finds
    // it by counting back from the end of the file.
    out.push_back(0x0C);
    out.insert(out.end(), own->palette(), own->palette() + 768);
    flush();
    // Only a whole file is kept.
    _out.commit();
    _out.markWritten();

    // Comes after the commit, so side files are written only next to a finished image. Valid
    // external correlations get one, with the final size and bit count; others are passed over.
    FormatCodecPropertySetIterator& added = own->added();
    for (added.reset(); !added.atEnd(); added.next()) {
        auto* side = dynamic_cast<FormatCodecExternalCorrelation*>(added.current());
        added.releaseCurrent();
        if (side && side->isValid()) {
            side->setImageSize(height, width);
            side->setBitsPerPixel(header[3]);
            side->writeSideFile();
        }
    }
    return true;
}

ReadImageFileInterface* PcxFormatCodec::openReader(const FileSpecifier& file, SideFileLocator* locator) const
{
    return openReadFile<PcxReadFile>(this, file, locator);
}

// The cast is needed because the writer keeps a non-const codec pointer, which its codec method
// returns.
WriteImageFileInterface* PcxFormatCodec::createWriter() const
{
    return new (std::nothrow) PcxWriteFile(const_cast<PcxFormatCodec*>(this));
}

} // namespace Tegula
