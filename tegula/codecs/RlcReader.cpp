/*
 * Reads RLC raster files: a four-byte size header, run-length rows and a trailer that may add
 * placement, edits and references to further images. openReader builds an RlcReadFile, whose
 * constructor lists the file's own image as frame 0 and then, up to 20 frames in all, the
 * referenced images it can find. A frame takes its pixels from its own file but its trailer
 * properties from the RLC file that listed it. Row iterators decode forward: start, then one
 * readRow before each nextRow.
 */
#include "tegula/codecs/RlcReader.h"

#include "tegula/DataBuffer.h"
#include "tegula/codecs/FormatCodecs.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>

namespace Tegula {

namespace {

constexpr int kGeoreferenceBytes = 208;
constexpr int kReferenceBytes = 200;

// Leaves both outputs untouched on failure. The header is high byte first, unlike the trailer
// records.
bool sizeOf(const FileSpecifier& file, int& rows, int& columns)
{
    CodecFile handle;
    unsigned char head[4];
    if (!handle.openForReading(file) || !handle.readAt(0, head, sizeof head))
        return false;
    rows = loadBe16(head);
    columns = loadBe16(head + 2);
    return true;
}

// A name may fill its 144 bytes without a closing zero, so strnlen bounds the search. The record
// must hold at least 200 bytes.
std::string storedName(const unsigned char* record)
{
    const char* name = reinterpret_cast<const char*>(record + 56);
    return std::string(name, strnlen(name, kReferenceBytes - 56));
}

} // namespace

// Adds the rotation and moves the insertion point so that the turned image still starts at the
// stored point. For 400 columns and 200 rows at resolution 200 and scale 1, w is 2 and h is 1; a
// point (10, 5) becomes (11, 5) after one quarter turn, (12, 6) after two and (10, 7) after three.
RlcCorrelation::RlcCorrelation(const RasterGeometry& geometry, int columns, int rows)
    : TrailerCorrelation(geometry, 12104)
{
    const double rotation = geometry.quarterTurns * (std::numbers::pi / 2) + geometry.degrees * (std::numbers::pi / 180);
    setRotation(rotation);
    const double pixel = geometry.resolution == 0 ? 1.0 : 1.0 / geometry.resolution;
    const double w = columns * pixel * geometry.scale;
    const double h = rows * pixel * geometry.scale;
    double at[3] = {geometry.x, geometry.y, 0};
    // Exact comparison works because 1, 2 or 3 quarter turns with 0 degrees give these very
    // values. Other angles keep the stored point.
    if (rotation == std::numbers::pi / 2) {
        at[0] += h;
    } else if (rotation == std::numbers::pi) {
        at[0] += w;
        at[1] += h;
    } else if (rotation == 3 * std::numbers::pi / 2) {
        at[1] += w;
    }
    setInsertionPoint(at);
}

// The length counts the closing zero, hence the + 1.
RlcImageReference::RlcImageReference(const std::string& name)
    : FormatCodecStringProperty(StringBuffer(static_cast<std::int32_t>(name.size() + 1), name.c_str(), EncodingAnsi),
                                kReferenceBytes - 56),
      RlcProperty(2)
{
    _firstInteger = 1;
    _secondInteger = 1;
    loadPropertyTexts(12106, _name, _description);
}

// If the file cannot be opened, no frame is listed. A file without a trailer still gets frame 0,
// with entry -1.
RlcReadFile::RlcReadFile(ImageFormatCodec* codec, const FileSpecifier& file,
                         FormatCodecPropertySetIterator* correlations, SideFileLocator* locator)
    : _codec(codec), _locator(locator), _file(file), _correlations(correlations)
{
    CodecFile handle;
    if (!handle.openForReading(file))
        return;
    std::vector<RasterTrailerEntry> entries;
    const bool trailer = readRasterTrailer(handle, 2, entries);
    // Frame 0 is always the file's own image, with its own entry.
    int own = -1;
    for (std::size_t i = 0; i < entries.size() && own < 0; ++i)
        if (entries[i].type == 2)
            own = static_cast<int>(i);
    _frames.push_back({file, trailer ? own : -1});
    // References that cannot be resolved are left out, so frame numbers and entry numbers drift
    // apart; each frame therefore keeps its entry's number.
    for (std::size_t i = 0; i < entries.size() && _frames.size() < kRasterTrailerEntries; ++i) {
        if (entries[i].type != 4 || entries[i].offset < 0)
            continue;
        unsigned char record[kReferenceBytes];
        FileSpecifier found;
        if (handle.readAt(entries[i].offset, record, sizeof record) && _resolve(storedName(record), found))
            _frames.push_back({found, static_cast<int>(i)});
    }
}

RlcReadFile::~RlcReadFile()
{
    delete _correlations;
}

// With the RLC file at /plans/main.rlc, a stored C:\scans\a.rlc is looked for as /plans/a.rlc.
// Both kinds of slash are cut, since the name may come from another system.
bool RlcReadFile::_resolve(const std::string& stored, FileSpecifier& out) const
{
    // Only the last component of a stored name counts, and only in the RLC
    // file's own folder (or where the client's locator says).
    const std::size_t slash = stored.find_last_of("/\\");
    const std::string leaf = slash == std::string::npos ? stored : stored.substr(slash + 1);
    if (leaf.empty() || leaf == "." || leaf == "..")
        return false;
    std::string path;
    if (!systemPath(_file, path))
        return false;
    const std::size_t folderEnd = path.find_last_of('/');
    const std::string candidate = folderEnd == std::string::npos ? leaf : path.substr(0, folderEnd + 1) + leaf;
    const FileSpecifier beside = localFile(candidate);
    // The neighbouring file wins if this codec can read it; the locator is asked only after that.
    if (_codec && _codec->identify(beside, nullptr) == Readable) {
        out = beside;
        return true;
    }
    return _locator && _locator->locateImage(_codec, _file, localFile(leaf), out);
}

FileSpecifier RlcReadFile::fileSpecifierAt(int index) const
{
    return index >= 0 && index < frameCount() ? _frames[static_cast<std::size_t>(index)].file : _file;
}

// The side-file correlations go to the first frame opened at index 0, which then deletes them.
// Clearing the member prevents a second deletion, and opening frame 0 again passes null.
ReadImageFileFrameInterface* RlcReadFile::openFrame(int index)
{
    if (index < 0 || index >= frameCount())
        return nullptr;
    FormatCodecPropertySetIterator* correlations = nullptr;
    if (index == 0) {
        correlations = _correlations;
        _correlations = nullptr;
    }
    const Listed& listed = _frames[static_cast<std::size_t>(index)];
    auto* frame = new (std::nothrow) RlcReadFileFrame(_file, listed.file, correlations, index, listed.entry);
    if (!frame)
        delete correlations;
    return frame;
}

// Two files are kept because the trailer is in rlcFile while the pixels and size come from own;
// for frame 0 they are the same file. An unreadable size becomes 0 by 0, for which
// createRowIterator returns null.
RlcReadFileFrame::RlcReadFileFrame(const FileSpecifier& rlcFile, const FileSpecifier& own,
                                   FormatCodecPropertySetIterator* correlations, int index, int entry)
    : _correlations(correlations), _rlcFile(rlcFile), _own(own), _index(index), _entry(entry)
{
    if (!sizeOf(_own, _rows, _columns))
        _rows = _columns = 0;
    readSideFiles(_correlations, _rows, _columns);
}

RlcReadFileFrame::~RlcReadFileFrame()
{
    delete _correlations;
}

RowIteratorInterface* RlcReadFileFrame::createRowIterator()
{
    if (_rows < 1 || _columns < 1)
        return nullptr;
    return new (std::nothrow) RlcRowIteratorUC_1_1(_own, _rows, _columns);
}

// Builds a new set on each call by reading the trailer again, so the caller owns the result.
FormatCodecPropertySetIterator* RlcReadFileFrame::properties() const
{
    auto* set = new (std::nothrow) RlcPropertySetIterator;
    if (!set)
        return nullptr;
    CodecFile handle;
    std::vector<RasterTrailerEntry> entries;
    if (handle.openForReading(_rlcFile) && readRasterTrailer(handle, 2, entries)) {
        // The list is fresh, so the entry number from construction is checked against it; -1 means
        // no entry.
        if (_entry >= 0 && _entry < static_cast<int>(entries.size())) {
            const RasterTrailerEntry& entry = entries[static_cast<std::size_t>(_entry)];
            unsigned char record[kGeoreferenceBytes];
            if (entry.type == 2 && entry.offset >= 0 && handle.readAt(entry.offset, record, kGeoreferenceBytes)) {
                // The record keeps its own size, rows at 4 and columns at 6, and its geometry
                // starts at 8. An image reference starts with the geometry at once.
                const RasterGeometry g = rasterGeometry(record + 8);
                const RlcCorrelation correlation(g, loadLe16(record + 6), loadLe16(record + 4));
                const RlcDensity density(g.resolution);
                const RlcForegroundColor colour(g.colour);
                set->add(&correlation), set->add(&density), set->add(&colour);
            } else if (entry.type == 4 && entry.offset >= 0 && handle.readAt(entry.offset, record, kReferenceBytes)) {
                // A referenced image is placed with its own size.
                const RasterGeometry g = rasterGeometry(record);
                const RlcCorrelation correlation(g, _columns, _rows);
                const RlcDensity density(g.resolution);
                const RlcImageReference reference(storedName(record));
                const RlcForegroundColor colour(g.colour);
                set->add(&correlation), set->add(&density), set->add(&reference), set->add(&colour);
            }
        }
        // Edits belong to the file's own image, so referenced frames get none.
        if (_index == 0) {
            for (const RasterTrailerEntry& entry : entries) {
                if (entry.type != 5)
                    continue;
                const std::unique_ptr<RlcRasterEdits> edits(readRasterEdits<RlcEditFamily>(handle, entry));
                set->add(edits.get());
            }
        }
    }
    addValidCorrelations(_correlations, *set);
    return set;
}

// The set made here is handed over to the look-up, which deletes it.
FormatCodecPropertyInterface* RlcReadFileFrame::propertyByName(const StringBuffer& name) const
{
    return trailerPropertyByName(properties(), name);
}

FormatCodecPropertyInterface* RlcReadFileFrame::propertyById(int id) const
{
    return trailerPropertyById(properties(), id);
}

// Sets pixels first up to but not including last, the leftmost in the high bit. From 6 to 10 this
// sets 0x03 in byte 0 and 0xC0 in byte 1, leaving other bits alone.
void setRowBits(unsigned char* row, int first, int last)
{
    for (int x = first; x < last; ++x)
        row[x >> 3] = static_cast<unsigned char>(row[x >> 3] | (0x80 >> (x & 7)));
}

// Rows start at byte 4, after the size header. The reserve covers the most readRow keeps: 10
// columns allow 6 runs, or 12 numbers.
RlcRowIteratorUC_1_1::RlcRowIteratorUC_1_1(const FileSpecifier& file, int rows, int columns)
    : _in(_handle, 4), _rows(rows), _columns(columns)
{
    _handle.openForReading(file);
    _runs.reserve(static_cast<std::size_t>(columns) + 2);
}

void RlcRowIteratorUC_1_1::start()
{
    _row = 0;
    _in.seek(4);
}

// Moves only the counter. The stream advances in readRow, so a row passed over without reading
// would be decoded in place of the next one.
bool RlcRowIteratorUC_1_1::nextRow()
{
    ++_row;
    return true;
}

// A missing or too small buffer is left as it is, and nothing is read from the stream.
void RlcRowIteratorUC_1_1::readRow(DataBuffer& row)
{
    const int bytes = rowBytes();
    if (!row.data() || row.size() < bytes)
        return;
    // Clearing first makes white the default for each early return below and for the gaps between
    // runs.
    std::memset(row.data(), 0, static_cast<std::size_t>(bytes));
    if (_row >= _rows)
        return;
    unsigned char word[4];
    if (!_in.read(word, 2))
        return;
    const unsigned count = loadBe16(word);
    // No row holds more than columns / 2 + 1 runs; further runs are read past.
    const unsigned kept = std::min<unsigned>(count, static_cast<unsigned>(_columns / 2 + 1));
    _runs.clear();
    // All counted runs are read, even those not kept, so the stream ends at the next row's count.
    for (unsigned i = 0; i < count; ++i) {
        if (!_in.read(word, 4)) {
            _runs.clear();
            return; // a short row stays white
        }
        if (i < kept) {
            _runs.push_back(loadBe16(word));
            _runs.push_back(loadBe16(word + 2));
        }
    }
    // In a row of 100 columns the run 10 to 30 blackens pixels 70 to 89. A run from 90 to 200 is
    // cut to 100 and blackens 0 to 9, and one starting past 100 becomes empty.
    for (std::size_t i = _runs.size(); i >= 2; i -= 2) {
        // Runs count from the right edge and are cut to the row.
        const int start = std::min<int>(_runs[i - 2], _columns);
        const int end = std::min<int>(_runs[i - 1], _columns);
        if (end > start)
            setRowBits(row.data(), _columns - end, _columns - start);
    }
}

// The reader takes over the correlations. If its allocation fails the constructor never runs, so
// they are deleted here.
ReadImageFileInterface* RlcFormatCodec::openReader(const FileSpecifier& file, SideFileLocator* locator) const
{
    FormatCodecPropertySetIterator* correlations = readCorrelations(this, file, locator);
    auto* read = new (std::nothrow) RlcReadFile(const_cast<RlcFormatCodec*>(this), file, correlations, locator);
    if (!read)
        delete correlations;
    return read;
}

} // namespace Tegula
