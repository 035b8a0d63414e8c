/*
 * Opens a BMP file, interprets its headers and picks the iterator that delivers its rows.
 * BmpReadFile owns the file handle and creates frames; a frame parses the headers in its
 * constructor and then answers queries from what it stored. Bad headers do not stop construction:
 * they leave the frame marked invalid, and createRowIterator then returns null. Frames refer to
 * the handle of the file object, which must therefore outlive them. The correlation set read from
 * side files has one owner at a time, first the file and then its first frame.
 */
#include "tegula/codecs/BmpReader.h"

#include "tegula/DataBuffer.h"
#include "tegula/DataModel.h"
#include "tegula/codecs/BmpRowIterators.h"
#include "tegula/codecs/FormatCodecs.h"
#include "tegula/codecs/FrameSupport.h"
#include "tegula/codecs/SideFiles.h"
#include "tegula/platform/CodecText.h"

#include <algorithm>
#include <new>

namespace Tegula {

namespace {

// Assembles the value byte by byte, so neither host byte order nor alignment matters. Widening
// before the shift keeps a high top byte out of the sign bit of an int.
std::uint32_t le32(const unsigned char* p)
{
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}

std::uint16_t le16(const unsigned char* p)
{
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

// Must list the same depths as the switch in createRowIterator, since supportsAccess and _rowsFit
// rely on it.
bool hasIterator(int bitCount)
{
    return bitCount == 1 || bitCount == 4 || bitCount == 8 || bitCount == 16 || bitCount == 24 || bitCount == 32;
}

} // namespace

BmpDensityProperty::BmpDensityProperty(double x, double y) : FormatCodecDensity(0.0, 0.0, 1)
{
    loadCodecMessage(106, _name);
    loadCodecMessage(106, _description);
    _firstInteger = 2;
    _unit = 1;
    _x = x, _y = y;
}

// Another unit is rejected without changing anything; no conversion of the stored values takes
// place.
bool BmpDensityProperty::setUnit(int unit)
{
    if (unit != 1)
        return false;
    _unit = 1;
    return true;
}

FormatCodecPropertyInterface* BmpDensityProperty::clone() const
{
    return new (std::nothrow) BmpDensityProperty(*this);
}

// Rows are normally stored bottom first. With height 3, stride 8 and data at 54, image row 0 lies
// at 54 + 8 * 2 = 70 and row 2 at 54.
std::int64_t BmpLayout::rowPosition(std::int32_t row) const
{
    return topDown ? dataOffset + stride * row : dataOffset + stride * (std::int64_t{height} - 1 - row);
}

BmpReadFile::BmpReadFile(ImageFormatCodec* codec, const FileSpecifier& file,
                         FormatCodecPropertySetIterator* correlations)
    : _codec(codec), _file(file), _correlations(correlations)
{
    // The result is not looked at here; openFrame and isOpen ask the handle later.
    _handle.openForReading(file);
}

BmpReadFile::~BmpReadFile()
{
    // Still set only when no openFrame call has taken the set over.
    delete _correlations;
}

// The index is ignored, as there is one image. Each successful call builds a new frame that parses
// the headers again.
ReadImageFileFrameInterface* BmpReadFile::openFrame(int)
{
    if (!_handle.isOpen())
        return nullptr;
    // The correlation set goes to the first frame only.
    FormatCodecPropertySetIterator* correlations = _correlations;
    // Cleared before the hand-over, since the frame deletes the set too and a second delete would
    // follow.
    _correlations = nullptr;
    auto* frame = new (std::nothrow) BmpReadFileFrame(_handle, correlations);
    if (!frame) {
        // No frame was constructed to take ownership, so the set has to be released here.
        delete correlations;
        return nullptr;
    }
    // A frame beyond the image limit is not handed out.
    _refusal.clear();
    if (frame->refused()) {
        int height = 0, width = 0;
        // The size is taken before the frame is deleted. Note the order: size yields height first,
        // refuse takes width first.
        frame->size(height, width);
        _refusal.refuse(width, height);
        delete frame;
        return nullptr;
    }
    return frame;
}

BmpReadFileFrame::BmpReadFileFrame(const CodecFile& handle, FormatCodecPropertySetIterator* correlations)
    : _handle(handle), _correlations(correlations)
{
    _valid = _readHeaders();
    // A failure can come after part of the palette state was set, so both fields are reset
    // together.
    if (!_valid) {
        _palette.clear();
        _paletteCount = 0;
    }
    // Runs after _readHeaders because it needs the image size and the resolution found there.
    readSideFiles(_correlations, _layout.height, _layout.width, [this](FormatCodecExternalCorrelation& side) {
        if (_xResolution > 0) {
            // The header gives pixels per metre, so the reciprocal is the pixel size in metres:
            // 4000 gives 0.00025.
            side.setPixelSize(Vector2d(1 / _xResolution, 1 / _yResolution));
            side.setUnits(4);
        } else {
            side.setPixelSize(Vector2d(1, 1));
            side.setUnits(0);
        }
    });
}

BmpReadFileFrame::~BmpReadFileFrame()
{
    delete _correlations;
}

// Fills the layout, palette and masks; false means that the frame is invalid. Fields set before a
// failure stay set, so size can still report dimensions.
bool BmpReadFileFrame::_readHeaders()
{
    // Holds the 14-byte file header plus 40 bytes of info header, so offsets in this buffer equal
    // offsets in the file.
    unsigned char header[54] = {};
    if (!_handle.readAt(0, header, 14 + 4))
        return false;
    const std::uint32_t headerSize = le32(header + 14);
    // Header sizes from 12 to 39 are read as the short form with 16-bit dimensions; longer ones
    // use their first 40 bytes.
    const bool core = headerSize < 40;
    if (headerSize < 12 || !_handle.readAt(14, header + 14, core ? 12 : 40))
        return false;
    _layout.dataOffset = le32(header + 10);
    // Held in 64 bits because negating -2147483648 would overflow 32.
    std::int64_t height = 0;
    if (core) {
        _layout.width = le16(header + 18);
        height = le16(header + 20);
        _layout.bitCount = le16(header + 24);
    } else {
        _layout.width = static_cast<std::int32_t>(le32(header + 18));
        height = static_cast<std::int32_t>(le32(header + 22));
        _layout.bitCount = le16(header + 28);
        _layout.compression = le32(header + 30);
        const auto xResolution = static_cast<std::int32_t>(le32(header + 38));
        const auto yResolution = static_cast<std::int32_t>(le32(header + 42));
        // Otherwise both fields keep -1, which the rest of the class treats as no resolution.
        if (xResolution > 0) {
            _xResolution = xResolution;
            _yResolution = yResolution;
        }
        _bitFields = _layout.compression == 3;
        _runLength = _layout.compression == 1 || _layout.compression == 2;
    }
    _storedHeight = static_cast<std::int32_t>(height);
    // The sign carries the row order: -480 means 480 rows stored top first. The one magnitude that
    // does not fit becomes 0, which _rowsFit rejects.
    _layout.topDown = height < 0;
    _layout.height = static_cast<std::int32_t>(height < 0 ? (height == -2147483648LL ? 0 : -height) : height);
    if (_layout.bitCount == 0)
        return false;

    const int bits = _layout.bitCount;
    if (bits == 1 || bits == 4 || bits == 8) {
        _dataType = bits == 1 ? 0 : 1;
        _kind = bits == 1 ? 4 : 2;
        std::int64_t count = 2;
        if (bits != 1) {
            const std::uint32_t used = core ? 0 : le32(header + 46);
            // A count of 0 stands for the full table, 16 entries at 4 bits and 256 at 8.
            count = used != 0 ? used : (1 << bits);
            // Never more than the depth can index, nor than a palette holds.
            count = std::min<std::int64_t>(count, std::min(256, 1 << bits));
        }
        // The palette is as large as the depth indexes: values the file's
        // table leaves out are black.
        _paletteCount = bits == 1 ? 2 : std::min(256, 1 << bits);
        // Short headers store three bytes per entry, longer ones four, of which the last is
        // skipped.
        const int entryBytes = core ? 3 : 4;
        std::vector<unsigned char> table(static_cast<std::size_t>(count * entryBytes));
        if (!_handle.readAt(14 + std::int64_t{headerSize}, table.data(), table.size()))
            return false;
        _palette.assign(static_cast<std::size_t>(_paletteCount) * 3, 0);
        for (std::int64_t i = 0; i < count; ++i) {
            const unsigned char* entry = table.data() + i * entryBytes;
            // The file stores blue, green, red; the palette is kept as red, green, blue.
            _palette[static_cast<std::size_t>(3 * i)] = entry[2];
            _palette[static_cast<std::size_t>(3 * i + 1)] = entry[1];
            _palette[static_cast<std::size_t>(3 * i + 2)] = entry[0];
        }
        if (bits == 1) {
            // Black and white (in either order) is bitonal; any other pair
            // stays a two-colour palette.
            const unsigned char whiteThenBlack[6] = {255, 255, 255, 0, 0, 0};
            const unsigned char blackThenWhite[6] = {0, 0, 0, 255, 255, 255};
            // With black first, a stored 1 is white. The iterator then flips the bits, so the
            // delivered rows always mean 0 for white and 1 for black.
            _invert = std::equal(_palette.begin(), _palette.end(), blackThenWhite);
            if (!_invert && !std::equal(_palette.begin(), _palette.end(), whiteThenBlack))
                _kind = 2, _dataType = 1;
        } else {
            // Grey requires each entry supplied by the file to equal its own index in all three
            // channels, such as 7, 7, 7 at index 7. One mismatch ends the search.
            bool ramp = true;
            for (std::int64_t i = 0; i < count && ramp; ++i)
                for (int c = 0; c < 3; ++c)
                    ramp = ramp && _palette[static_cast<std::size_t>(3 * i + c)] == i;
            _kind = ramp ? 3 : 2;
        }
    } else if (_bitFields) {
        // The masks follow the 40-byte part of the header: after it when the
        // header is 40 bytes, inside it when it is longer.
        unsigned char masks[12];
        if (!_handle.readAt(14 + 40, masks, sizeof masks))
            return false;
        for (int c = 0; c < 3; ++c)
            _masks[c] = le32(masks + 4 * c);
    }
    // Sizes from the file, in 64 bits before they size anything.
    _layout.stride = ((std::int64_t{bits} * std::max(_layout.width, 0) + 31) / 32) * 4;
    // Must come after the palette check, which can change _dataType for one-bit images.
    const std::int64_t outputBits = DataModel::bitsPerPixelOf(_dataType);
    _layout.outputBits = static_cast<std::int32_t>(outputBits);
    const std::int64_t rowBytes = ((outputBits * std::max(_layout.width, 0) + 31) / 32) * 4;
    // A row too long for 32 bits is recorded as 0, and _rowsFit turns that down.
    _layout.rowBytes = rowBytes <= 0x7FFFFFFF ? static_cast<std::int32_t>(rowBytes) : 0;
    return true;
}

// Invalid headers do not count as a refusal, so such a frame is still handed out, without rows.
bool BmpReadFileFrame::refused() const
{
    return _valid && !withinImageLimit(_layout.rowBytes, _layout.height);
}

bool BmpReadFileFrame::_rowsFit() const
{
    if (!_valid || _layout.width < 1 || _layout.height < 1 || _layout.rowBytes < 1 ||
        _layout.rowBytes > bufferLimit())
        return false;
    // Run-length data has no fixed stored size to compare with the file, so only the row order and
    // the pairing of compression and depth are checked.
    if (_runLength)
        return !_layout.topDown &&
               ((_layout.compression == 1 && _layout.bitCount == 8) || (_layout.compression == 2 && _layout.bitCount == 4));
    if (!hasIterator(_layout.bitCount))
        return false;
    // Uncompressed rows must fit in the file.
    const std::int64_t fileSize = _handle.size();
    // A 24-bit image of 10 by 3 pixels has a stride of 32, so 96 bytes must follow dataOffset.
    return _layout.stride * _layout.height <= fileSize - _layout.dataOffset;
}

// Kind 2 needs rows whose position can be computed; run-length rows can only be decoded one after
// another.
bool BmpReadFileFrame::supportsAccess(int accessKind) const
{
    return accessKind == 0 || (accessKind == 2 && !_runLength && _valid && hasIterator(_layout.bitCount));
}

void BmpReadFileFrame::size(int& height, int& width) const
{
    height = _layout.height;
    width = _layout.width;
}

int BmpReadFileFrame::bitsPerPixel() const
{
    // The iterators for 16 and 32 bits deliver a constant 255 as fourth byte, so only 24 bits
    // carry colour.
    return _layout.bitCount == 16 || _layout.bitCount == 32 ? 24 : _layout.bitCount;
}

void BmpReadFileFrame::palette(int count, unsigned char* rgb) const
{
    if (!rgb || count < 1)
        return;
    // Copies no more than the palette holds; when count is larger, the rest of rgb is left
    // untouched.
    const std::size_t bytes = std::min<std::size_t>(static_cast<std::size_t>(count) * 3, _palette.size());
    std::copy(_palette.begin(), _palette.begin() + static_cast<std::ptrdiff_t>(bytes), rgb);
}

RowIteratorInterface* BmpReadFileFrame::createRowIterator()
{
    if (!_rowsFit())
        return nullptr;
    // The iterator sets _endedEarly through this pointer when the data runs out, so the frame must
    // outlive it.
    if (_runLength)
        return new (std::nothrow) BmpRLERowIterator(_handle, _layout, &_endedEarly);
    switch (_layout.bitCount) {
    case 1:
        // Two colours other than black and white need palette indexes, delivered as one byte per
        // pixel.
        if (_kind == 2)
            return new (std::nothrow) BmpRowIterator_1_8(_handle, _layout);
        return new (std::nothrow) BmpRowIterator_1_1(_handle, _layout, _invert);
    // For a grey ramp the iterator spreads the 16 values over the full range: 15 becomes 15 * 17 =
    // 255.
    case 4: return new (std::nothrow) BmpRowIterator_4_8(_handle, _layout, _kind == 3);
    case 8: return new (std::nothrow) BmpRowIterator_8_8(_handle, _layout);
    case 16: return new (std::nothrow) BmpRowIterator_bf16_32(_handle, _layout, _masks);
    case 24: return new (std::nothrow) BmpRowIterator_24_32(_handle, _layout);
    case 32: return new (std::nothrow) BmpRowIterator_32_32(_handle, _layout);
    default: return nullptr;
    }
}

BmpDensityProperty* BmpReadFileFrame::_density() const
{
    // Converts pixels per metre to pixels per centimetre: 4000 becomes 40.
    return _xResolution > 0 ? new (std::nothrow) BmpDensityProperty(_xResolution * 0.01, _yResolution * 0.01)
                            : nullptr;
}

FormatCodecPropertySetIterator* BmpReadFileFrame::properties() const
{
    auto* set = new (std::nothrow) BmpPropertySetIterator;
    if (!set)
        return nullptr;
    // Deleted when this method returns, so the pointer passed to add is valid only until then.
    const std::unique_ptr<BmpDensityProperty> density(_density());
    set->add(density.get());
    addValidCorrelations(_correlations, *set);
    return set;
}

FormatCodecPropertyInterface* BmpReadFileFrame::propertyByName(const StringBuffer& name) const
{
    std::unique_ptr<BmpDensityProperty> density(_density());
    // Density is the only property found by name. release passes it to the caller; on a mismatch
    // the unique_ptr deletes it.
    if (density && name == density->name())
        return density.release();
    return nullptr;
}

FormatCodecPropertyInterface* BmpReadFileFrame::propertyById(int id) const
{
    if (id == PropertyDensity)
        return _density();
    if (id == PropertyCorrelation)
        return firstValidCorrelation(_correlations);
    return nullptr;
}

ReadImageFileInterface* BmpFormatCodec::openReader(const FileSpecifier& file, SideFileLocator* locator) const
{
    return openReadFile<BmpReadFile>(this, file, locator);
}

} // namespace Tegula
