/*
 * Reads single-frame, one-bit images stored as strips of Group 4 code and described by a raster
 * trailer. Ig4ReadFile hands its correlations to an Ig4ReadFileFrame, which reads the size and the
 * strip directory once. Row iterators then decode one row at a time through the frame's own file
 * handle and strip table, so the frame must outlive them. When code runs out, they report it
 * through a flag in the frame.
 */
#include "tegula/codecs/Ig4Reader.h"

#include "tegula/DataBuffer.h"
#include "tegula/codecs/FormatCodecs.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace Tegula {

namespace {

// Eight leading bytes and 256 offsets of four bytes: 8 + 4 * 256 = 1032.
constexpr int kDirectoryBytes = 1032;
constexpr int kMaximumStrips = 256;

} // namespace

// Opens the file anew on each call and returns null only when the set cannot be allocated. A file
// that cannot be opened or has no trailer still yields a set, holding just the correlations.
Ig4PropertySetIterator* ig4Properties(const FileSpecifier& file, FormatCodecPropertySetIterator* correlations)
{
    auto* set = new (std::nothrow) Ig4PropertySetIterator;
    if (!set)
        return nullptr;
    CodecFile handle;
    std::vector<RasterTrailerEntry> entries;
    if (handle.openForReading(file) && readRasterTrailer(handle, 5, entries)) {
        for (const RasterTrailerEntry& entry : entries) {
            unsigned char record[208];
            // An unreadable record is passed over here, whereas _read() rejects the whole frame
            // for it. The geometry starts 8 bytes into the record.
            if (entry.type == 2 && entry.offset >= 0 && handle.readAt(entry.offset, record, sizeof record)) {
                const RasterGeometry g = rasterGeometry(record + 8);
                const Ig4Correlation correlation(g);
                const Ig4Density density(g.resolution);
                const Ig4ForegroundColor colour(g.colour);
                set->add(&correlation), set->add(&density), set->add(&colour);
            } else if (entry.type == 5) {
                const std::unique_ptr<Ig4RasterEdits> edits(readRasterEdits<Ig4EditFamily>(handle, entry));
                set->add(edits.get());
            }
        }
    }
    addValidCorrelations(correlations, *set);
    return set;
}

Ig4ReadFile::Ig4ReadFile(ImageFormatCodec* codec, const FileSpecifier& file,
                         FormatCodecPropertySetIterator* correlations)
    : _codec(codec), _file(file), _correlations(correlations)
{
    _handle.openForReading(file);
}

Ig4ReadFile::~Ig4ReadFile()
{
    delete _correlations;
}

ReadImageFileFrameInterface* Ig4ReadFile::openFrame(int)
{
    if (!_handle.isOpen())
        return nullptr;
    auto* frame = new (std::nothrow) Ig4ReadFileFrame(_file, _correlations);
    if (!frame)
        return nullptr;
    // The frame owns the correlations from here on and deletes them in its destructor, even when
    // it proves invalid below. Keeping the pointer would delete them twice.
    _correlations = nullptr;
    // A frame whose size or strips could not be read is not handed out.
    if (!frame->valid()) {
        delete frame;
        return nullptr;
    }
    return frame;
}

Ig4ReadFileFrame::Ig4ReadFileFrame(const FileSpecifier& file, FormatCodecPropertySetIterator* correlations)
    : _file(file), _correlations(correlations)
{
    _valid = _handle.openForReading(file) && _read();
    // Comes after _read() because it takes the rows and columns found there.
    readSideFiles(_correlations, _rows, _columns);
}

Ig4ReadFileFrame::~Ig4ReadFileFrame()
{
    delete _correlations;
}

bool Ig4ReadFileFrame::_read()
{
    unsigned char head[4];
    if (!_handle.readAt(0, head, sizeof head))
        return false;
    // The size at the front of the file is big-endian, while the strip directory is little-endian.
    _rows = loadBe16(head);
    _columns = loadBe16(head + 2);
    std::vector<RasterTrailerEntry> entries;
    if (!readRasterTrailer(_handle, 5, entries))
        return false;
    bool haveEnd = false, haveDirectory = false;
    std::uint32_t end = 0;
    for (const RasterTrailerEntry& entry : entries) {
        if (entry.type == 1) {
            // The length of this entry serves as the file position where the image data ends; it
            // closes the last strip below.
            end = static_cast<std::uint32_t>(entry.length);
            haveEnd = true;
        } else if (entry.type == 2) {
            if (entry.offset < 0 || !_handle.readAt(entry.offset, _georeference, sizeof _georeference))
                return false;
        } else if (entry.type == 3) {
            unsigned char directory[kDirectoryBytes];
            if (entry.offset < 0 || !_handle.readAt(entry.offset, directory, sizeof directory))
                return false;
            // Read as signed, so that a stored value of 0x8000 or more turns negative and fails
            // the test for at least 1.
            const int count = static_cast<std::int16_t>(loadLe16(directory));
            _strips.rowsPerStrip = static_cast<std::int16_t>(loadLe16(directory + 2));
            // Beyond 256 strips the directory has no room; rows per strip
            // below 1 would divide by zero.
            if (count < 1 || count > kMaximumStrips || _strips.rowsPerStrip < 1)
                return false;
            _strips.offsets.resize(static_cast<std::size_t>(count));
            for (int i = 0; i < count; ++i)
                _strips.offsets[static_cast<std::size_t>(i)] = loadLe32(directory + 8 + 4 * i);
            haveDirectory = true;
        }
    }
    if (!haveEnd || !haveDirectory || _rows < 1 || _columns < 1 || end > _handle.size())
        return false;
    // Strips lie in file order, the last one ending where the image data does.
    const std::size_t count = _strips.offsets.size();
    _strips.lengths.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        // With offsets 4 and 104 and an end of 150, the lengths are 100 and 46. Equal neighbours
        // give an empty strip; a descending offset would wrap the unsigned difference and is
        // refused. As `end` lies within the file, so does each strip.
        const std::uint32_t next = i + 1 < count ? _strips.offsets[i + 1] : end;
        if (next < _strips.offsets[i])
            return false;
        _strips.lengths[i] = next - _strips.offsets[i];
        _strips.longest = std::max(_strips.longest, _strips.lengths[i]);
    }
    return true;
}

RowIteratorInterface* Ig4ReadFileFrame::createRowIterator()
{
    auto rows = std::make_unique<Ig4RowIteratorUC_1_1>(_handle, _rows, _columns, _strips);
    rows->reportEndTo(&_endedEarly);
    // When the iterator is not ready, the unique_ptr frees it and the caller gets null.
    return rows->ready() ? rows.release() : nullptr;
}

FormatCodecPropertySetIterator* Ig4ReadFileFrame::properties() const
{
    return ig4Properties(_file, _correlations);
}

FormatCodecPropertyInterface* Ig4ReadFileFrame::propertyByName(const StringBuffer& name) const
{
    return trailerPropertyByName(properties(), name);
}

FormatCodecPropertyInterface* Ig4ReadFileFrame::propertyById(int id) const
{
    return trailerPropertyById(properties(), id);
}

Ig4RowIteratorUC_1_1::Ig4RowIteratorUC_1_1(const CodecFile& file, int rows, int columns, const Ig4Strips& strips)
    : _file(file), _rows(rows), _columns(columns), _strips(strips)
{
    // The code of the longest strip (within the file) and one row: a strip
    // is decoded row by row, so a large declared strip allocates nothing.
    if (std::int64_t{strips.longest} > bufferLimit())
        return;
    _code.resize(strips.longest);
    _line.resize(static_cast<std::size_t>(rowBytes()));
    // Group 4, least significant bit first.
    _ready = _decoder.setup(CCITTGroup4, 0, columns);
}

void Ig4RowIteratorUC_1_1::start()
{
    // The first row is decoded ahead, so readRow() has a line to copy at once. Row 0 opens strip 0
    // again, which lets start() be repeated.
    _row = 0;
    _stripEnded = true;
    _decodeRow();
}

void Ig4RowIteratorUC_1_1::_decodeRow()
{
    if (_row >= _rows || _line.empty())
        return;
    // Zero is white, so a row that gets no code stays white.
    std::fill(_line.begin(), _line.end(), 0);
    const std::size_t strip = static_cast<std::size_t>(_row / _strips.rowsPerStrip);
    // A strip is attached only at its first row, and the decoder carries on from there; rows must
    // therefore be visited in order. With 32 rows per strip, row 64 opens strip 2.
    if (_row % _strips.rowsPerStrip == 0) {
        // Rows beyond the last listed strip are left white and are not reported as ended early.
        _stripEnded = strip >= _strips.offsets.size();
        if (!_stripEnded) {
            const std::uint32_t length = _strips.lengths[strip];
            const std::size_t got = _file.readSome(_strips.offsets[strip], _code.data(), length);
            _decoder.attachBlock(_code.data(), static_cast<int>(got));
            if (got < length && _endedEarly)
                *_endedEarly = true;
        }
    }
    if (!_stripEnded) {
        _stripEnded = !_decoder.decodeRows(_line.data(), static_cast<int>(_line.size()));
        // The strip's code ended before its rows did.
        if (_stripEnded && _endedEarly)
            *_endedEarly = true;
    }
}

// Only copies the line already decoded, so it may be called repeatedly for one row. A missing or
// too small buffer is left untouched.
void Ig4RowIteratorUC_1_1::readRow(DataBuffer& row)
{
    const int bytes = rowBytes();
    if (!row.data() || row.size() < bytes || _row >= _rows || _line.empty())
        return;
    std::memcpy(row.data(), _line.data(), static_cast<std::size_t>(bytes));
}

bool Ig4RowIteratorUC_1_1::nextRow()
{
    ++_row;
    _decodeRow();
    // True even past the last row: callers count rows by height().
    return true;
}

ReadImageFileInterface* Ig4FormatCodec::openReader(const FileSpecifier& file, SideFileLocator* locator) const
{
    return openReadFile<Ig4ReadFile>(this, file, locator);
}

} // namespace Tegula
