/*
 * Reads and writes one-bit images stored as a 2048-byte text header followed by CCITT Group 4
 * code. When reading, openFrame has the frame take the header from the stream and check the
 * declared size, and the frame's row iterator then decodes the body from that same stream, one row
 * at a time. When writing, a frame gathers size and properties in a header, and write sends
 * header, encoded rows and closing code to a work file or a given stream, then has the chosen side
 * files written. Frames and iterators borrow the stream, so the read file must outlive them.
 */
#include "tegula/codecs/CalsCodec.h"

#include "tegula/Exception.h"
#include "tegula/codecs/FormatCodecs.h"
#include "tegula/codecs/SideFiles.h"
#include "tegula/codecs/WriteChecks.h"
#include "tegula/platform/CodecText.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

namespace Tegula {

namespace {

// Message numbers in step with kTextRecords: slot 0 pairs 1108 with SourceDocument, slot 6 pairs
// 1115 with Notes. CalsStringProperty finds the slot in one array and reads the other, with the
// length 7 written out there, so a change here needs the same change in all three places.
constexpr int kDescriptionTexts[7] = {1108, 1109, 1110, 1111, 1112, 1113, 1115};
// The records offered as text properties, in the order in which a property set lists them. Raster
// type, orientation and pel count are left out, so they can be neither looked up by name nor set
// as properties.
constexpr int kTextRecords[7] = {CalsHeader::SourceDocument, CalsHeader::DestinationDocument, CalsHeader::TextFile,
                                 CalsHeader::Figure,         CalsHeader::SourceGraphics,      CalsHeader::DocumentClass,
                                 CalsHeader::Notes};

// The decimal number, padded on the left with '0' to `digits`, or cut to
// its first `digits` characters.
std::string fixedDigits(std::int64_t value, std::size_t digits)
{
    // 300 in four digits gives "0300", and 1234567 in six gives "123456", so a field keeps its
    // width and whatever follows it keeps its place in the record.
    std::string text = std::to_string(value);
    if (text.size() < digits)
        text.insert(0, digits - text.size(), '0');
    return text.substr(0, digits);
}

// Digits after optional spaces; 0 when there are none, -1 beyond 32 bits.
std::int64_t numberAt(const char* p, const char* end)
{
    while (p < end && *p == ' ')
        ++p;
    std::int64_t value = 0;
    for (; p < end && *p >= '0' && *p <= '9'; ++p) {
        // Testing after each digit keeps the value below 22 thousand million, so 64 bits cannot
        // overflow however long the run of digits is.
        value = value * 10 + (*p - '0');
        if (value > INT32_MAX)
            return -1;
    }
    // What follows the digits is ignored: "001728, 002200" gives 1728, because the comma ends the
    // run.
    return value;
}

// The header property of record `index`, as a read frame or a writer frame
// offers it.
FormatCodecPropertyInterface* headerProperty(const CalsHeader& header, int index, std::int32_t density)
{
    if (index == CalsHeader::Density) {
        auto* property = new (std::nothrow) CalsDensityProperty(density, true);
        return property;
    }
    // The caller owns the result, here as for the density, and it is null when memory runs out.
    return new (std::nothrow) CalsStringProperty(index, header.text(index));
}

void addHeaderProperties(const CalsHeader& header, std::int32_t density, FormatCodecPropertySetIterator& set)
{
    for (int record : kTextRecords) {
        // The property is destroyed at the end of the turn, so its pointer must not be needed once
        // add has returned.
        const std::unique_ptr<FormatCodecPropertyInterface> property(headerProperty(header, record, density));
        set.add(property.get());
    }
    const std::unique_ptr<FormatCodecPropertyInterface> property(headerProperty(header, CalsHeader::Density, density));
    set.add(property.get());
}

// The header property whose key is the name.
FormatCodecPropertyInterface* headerPropertyNamed(const CalsHeader& header, std::int32_t density,
                                                  const StringBuffer& name)
{
    // The name goes through ANSI to UTF-8 so that it can be compared byte by byte with the keys.
    // The match is exact and includes the colon: "notes:" finds a property, "notes" does not.
    StringBuffer single;
    StringBuffer::convert(name, single, EncodingAnsi);
    const std::string key = toUtf8(single);
    for (int record : kTextRecords)
        if (key == CalsHeader::kKeys[record])
            return headerProperty(header, record, density);
    if (key == CalsHeader::kKeys[CalsHeader::Density])
        return headerProperty(header, CalsHeader::Density, density);
    // This is also the answer for "rtype:", "rorient:" and "rpelcnt:", which are keys of the
    // header but not properties.
    return nullptr;
}

// firstNumber gives -1 for a number beyond 32 bits; the lower bound of 0 keeps that mark from
// passing as a density. Its other results fit in 32 bits, so the cast loses nothing.
std::int32_t densityOf(const CalsHeader& header)
{
    return static_cast<std::int32_t>(std::max<std::int64_t>(header.firstNumber(CalsHeader::Density), 0));
}

} // namespace

// ---------------------------------------------------------------- header

const char* const CalsHeader::kKeys[RecordCount] = {"srcdocid:", "dstdocid:", "txtfilid:", "figid:",
                                                    "srcgph:",   "doccls:",   "rtype:",    "rorient:",
                                                    "rpelcnt:",  "rdensty:",  "notes:"};

CalsHeader::CalsHeader()
{
    // Blanks fill the whole header first, so the padding and the five records after Notes reach
    // the file as spaces.
    std::memset(_buffer, ' ', sizeof _buffer);
    // The setters below write through _records, so the pointers must be in place before the first
    // of them runs.
    for (int i = 0; i < RecordCount; ++i)
        _records[i] = reinterpret_cast<char*>(_buffer) + RecordBytes * i;
    for (int record : kTextRecords)
        setText(record, "NONE");
    setRasterType(1);
    setOrientation(0, 270);
    setPelCount(1, 1);
    setDensity(300);
}

// The setters of the header all end here. The length test comes before the memset, so a refused
// text leaves the old record whole.
bool CalsHeader::_write(int index, const std::string& text)
{
    if (text.size() > RecordBytes)
        return false;
    char* record = _records[index];
    // The blanks wipe out what a longer former text would leave behind: "notes: NONE" takes 11
    // bytes, and the other 117 are spaces.
    std::memset(record, ' ', RecordBytes);
    std::memcpy(record, text.data(), text.size());
    return true;
}

// The key and its space count against the 128 bytes, so the room for a value depends on the
// record: 118 bytes after "srcdocid:", 121 after "notes:".
bool CalsHeader::setText(int index, const std::string& value)
{
    return _write(index, std::string(kKeys[index]) + " " + value);
}

void CalsHeader::setRasterType(int type)
{
    _write(RasterType, std::string(kKeys[RasterType]) + " " + std::to_string(type));
}

// 0 and 270 give "rorient: 000, 270". The comma must stay, since secondNumber finds the second
// angle by it.
void CalsHeader::setOrientation(std::int64_t pelPath, std::int64_t lineProgression)
{
    _write(Orientation, std::string(kKeys[Orientation]) + " " + fixedDigits(pelPath, 3) + ", " +
                            fixedDigits(lineProgression, 3));
}

// Pels per line come first and lines second, the reverse of setSize's arguments: 1728 pels by 2200
// lines give "rpelcnt: 001728, 002200".
void CalsHeader::setPelCount(std::int64_t pels, std::int64_t lines)
{
    _write(PelCount, std::string(kKeys[PelCount]) + " " + fixedDigits(pels, 6) + ", " + fixedDigits(lines, 6));
}

void CalsHeader::setDensity(std::int64_t density)
{
    _write(Density, std::string(kKeys[Density]) + " " + fixedDigits(density, 4));
}

// Only the first colon parts key from value, so "figid: A:3" gives "A:3". A record without a colon
// gives an empty string.
std::string CalsHeader::text(int index) const
{
    const char* record = _records[index];
    const char* end = record + RecordBytes;
    const char* colon = static_cast<const char*>(std::memchr(record, ':', RecordBytes));
    if (!colon)
        return {};
    const char* first = colon + 1;
    // A zero byte ends the text where a file holds one.
    const char* zero = static_cast<const char*>(std::memchr(first, 0, static_cast<std::size_t>(end - first)));
    if (zero)
        end = zero;
    while (first < end && *first == ' ')
        ++first;
    // Trimming follows the cut at the zero byte, so blanks just before that byte go as well.
    while (end > first && end[-1] == ' ')
        --end;
    return std::string(first, end);
}

// A result of 0 can mean no colon, no digits or a real 0, and callers cannot tell these apart. The
// number is read in place and never past the end of the record.
std::int64_t CalsHeader::firstNumber(int index) const
{
    const char* record = _records[index];
    const char* colon = static_cast<const char*>(std::memchr(record, ':', RecordBytes));
    return colon ? numberAt(colon + 1, record + RecordBytes) : 0;
}

// Searches the whole record for its first comma. "rpelcnt: 001728, 002200" gives 2200, as numberAt
// skips the blank after the comma.
std::int64_t CalsHeader::secondNumber(int index) const
{
    const char* record = _records[index];
    const char* comma = static_cast<const char*>(std::memchr(record, ',', RecordBytes));
    return comma ? numberAt(comma + 1, record + RecordBytes) : 0;
}

// ---------------------------------------------------------------- properties

CalsStringProperty::CalsStringProperty(int record, const std::string& value)
    : FormatCodecStringProperty(StringBuffer(), CalsHeader::RecordBytes), _record(record)
{
    _name = utf16Buffer(CalsHeader::kKeys[record]);
    // std::find gives slot 7 for a record that is not in kTextRecords; the next line then takes
    // the first description instead of reading past the array.
    const int slot = static_cast<int>(std::find(kTextRecords, kTextRecords + 7, record) - kTextRecords);
    loadCodecMessage(kDescriptionTexts[slot < 7 ? slot : 0], _description);
    _firstInteger = 2;
    // The value in a 128-byte buffer, zeros after the text.
    unsigned char bytes[CalsHeader::RecordBytes] = {};
    // At most 127 bytes are copied, so at least one zero follows the text even when the value is
    // as long as the record.
    std::memcpy(bytes, value.data(), std::min<std::size_t>(value.size(), CalsHeader::RecordBytes - 1));
    const StringBuffer text(CalsHeader::RecordBytes, bytes, EncodingAnsi);
    // Before a value is set: NONE and 124 spaces.
    char none[CalsHeader::RecordBytes];
    std::memset(none, ' ', sizeof none);
    std::memcpy(none, "NONE", 4);
    const StringBuffer unset(CalsHeader::RecordBytes, none, EncodingAnsi);
    // Naming the base's setValue passes by the length and encoding tests of this class's own. The
    // order matters: the real value has to be the last one set.
    FormatCodecStringProperty::setValue(unset);
    FormatCodecStringProperty::setValue(text);
}

FormatCodecPropertyInterface* CalsStringProperty::clone() const
{
    return new (std::nothrow) CalsStringProperty(*this);
}

bool CalsStringProperty::setValue(const StringBuffer& text)
{
    // Key, one space and the value must fit in the record.
    std::string value = toUtf8(text);
    // Trailing blanks do not count, as the record is padded with blanks anyway. For "notes:" a
    // value of 121 bytes fits (6 + 1 + 121 = 128) and one of 122 is refused.
    while (!value.empty() && value.back() == ' ')
        value.pop_back();
    if (std::strlen(CalsHeader::kKeys[_record]) + 1 + value.size() > CalsHeader::RecordBytes)
        return false;
    // Text in another encoding, or of one byte or less, is not stored; the result below then
    // speaks of the value held before.
    if (text.byteLength() > 1 && text.encoding() == EncodingAnsi)
        FormatCodecStringProperty::setValue(text);
    StringBuffer stored;
    FormatCodecStringProperty::value(stored);
    return stored.byteLength() > 0;
}

CalsDensityProperty::CalsDensityProperty(std::int32_t density, bool inSet)
    : FormatCodecDensity(200.0, 200.0, 2), _density(density)
{
    if (inSet)
        _name = utf16Buffer("rdensty:");
    else
        loadCodecMessage(1119, _name);
    loadCodecMessage(1114, _description);
    _firstFlag = inSet;
    _firstInteger = 2;
    _unit = 2;
    // Replaces the 200 by 200 handed to the base, so that _density, _x and _y start out equal.
    _x = _y = density;
}

FormatCodecPropertyInterface* CalsDensityProperty::clone() const
{
    return new (std::nothrow) CalsDensityProperty(*this);
}

bool CalsDensityProperty::setResolution(double x, double y)
{
    // Written as !(x == y) so that a NaN is refused too. 300.5 fails the floor test and infinity
    // the upper bound, which leaves only values that the cast to 32 bits keeps exactly.
    if (!(x == y) || std::floor(x) != x || x < 0 || x > INT32_MAX)
        return false;
    _density = static_cast<std::int32_t>(x);
    _x = _y = x;
    return true;
}

CalsCompatabilityProperty::CalsCompatabilityProperty(bool value) : FormatCodecBooleanProperty(value)
{
    loadCodecMessage(1106, _name);
    loadCodecMessage(1107, _description);
    _firstInteger = 2;
}

FormatCodecPropertyInterface* CalsCompatabilityProperty::clone() const
{
    return new (std::nothrow) CalsCompatabilityProperty(*this);
}

// ---------------------------------------------------------------- stream

CalsStreamIo::CalsStreamIo(const FileSpecifier& file)
{
    // The result is not reported here: a failed open leaves _mode at 0, read then answers -1, and
    // the frame built on this stream becomes invalid.
    openFile(file, false);
}

bool CalsStreamIo::openFile(const FileSpecifier& file, bool forWriting)
{
    // One file at a time: an object in use has to be closed or committed before it can open
    // another.
    if (_mode != 0)
        return false;
    // Written as a work file: in place only when committed whole.
    const bool opened = forWriting ? _file.createWork(file) : _file.openForReading(file);
    if (!opened)
        return false;
    _mode = forWriting ? 2 : 1;
    _offset = 0;
    _cursor = _available = 0;
    return true;
}

// All or nothing for the caller: countRead is either count or -1, never a part. When the file ends
// too soon, the bytes found have still been copied into the buffer.
void CalsStreamIo::read(int count, void* buffer, int& countRead)
{
    countRead = -1;
    if (_mode != 1 || count < 0 || (!buffer && count > 0))
        return;
    auto* out = static_cast<unsigned char*>(buffer);
    int delivered = 0;
    while (delivered < count) {
        // Refills only when the block is used up. Reading the 2048-byte header of a long file may
        // load 4096 bytes; the other 2048 stay buffered, and the body is served from them first.
        if (_available == 0) {
            const std::size_t got = _file.readSome(_offset, _buffer, sizeof _buffer);
            _offset += static_cast<std::int64_t>(got);
            _cursor = 0;
            _available = static_cast<std::int32_t>(got);
            if (got == 0)
                break;
        }
        const int n = std::min(count - delivered, _available);
        std::memcpy(out + delivered, _buffer + _cursor, static_cast<std::size_t>(n));
        delivered += n;
        _cursor += n;
        _available -= n;
    }
    countRead = delivered == count ? count : -1;
}

bool CalsStreamIo::write(int count, const void* buffer)
{
    if (_mode != 2 || count < 0 || (!buffer && count > 0))
        return false;
    if (count == 0)
        return true;
    // _offset moves on only after success, so it counts the bytes that were really written.
    if (!_file.writeAt(_offset, buffer, static_cast<std::size_t>(count)))
        return false;
    _offset += count;
    return true;
}

// Gives a direction only to an open file that has none at the moment; _offset stays where it is.
bool CalsStreamIo::setMode(int mode)
{
    if (!_file.isOpen() || _mode != 0 || (mode != 1 && mode != 2))
        return false;
    _mode = mode;
    _cursor = _available = 0;
    return true;
}

// Only positions change, nothing is read. The buffered bytes must be dropped with the offset, or
// the next read would go on with the old block.
bool CalsStreamIo::rewind()
{
    if (_mode != 1)
        return false;
    _offset = 0;
    _cursor = _available = 0;
    return true;
}

bool CalsStreamIo::commit()
{
    // With the mode back at 0, read and write refuse from here on, whether or not the commit
    // succeeds.
    _mode = 0;
    return _file.commit();
}

void CalsStreamIo::close()
{
    _file.close();
    _mode = 0;
}

// ---------------------------------------------------------------- reading

CalsReadFile::CalsReadFile(ImageFormatCodec* codec, const FileSpecifier& file,
                           FormatCodecPropertySetIterator* correlations)
    : _codec(codec), _file(file), _stream(new (std::nothrow) CalsStreamIo(file)), _correlations(correlations),
      _streamBorrowed(false)
{
}

// The caller keeps the stream and must keep it alive while frames read from it. No side files come
// with a bare stream.
CalsReadFile::CalsReadFile(ImageFormatCodec* codec, DataStreamInterface* stream)
    : _codec(codec), _stream(stream), _correlations(nullptr), _streamBorrowed(true)
{
}

// The correlations are still here only if no frame was opened, because openFrame hands them on. A
// borrowed stream is left to its owner.
CalsReadFile::~CalsReadFile()
{
    delete _correlations;
    if (!_streamBorrowed)
        delete _stream;
}

ReadImageFileFrameInterface* CalsReadFile::openFrame(int index)
{
    if (index != 0 || !_stream)
        return nullptr;
    // Ownership passes to the first frame, and clearing the member keeps the two destructors from
    // deleting the same set. A later frame gets none.
    FormatCodecPropertySetIterator* correlations = _correlations;
    _correlations = nullptr;
    auto* frame = new (std::nothrow) CalsReadFileFrame(_stream, correlations);
    if (!frame) {
        delete correlations;
        return nullptr;
    }
    // The refusal describes the latest frame built. It is copied out before an invalid frame is
    // deleted, because the declared size lives in that frame.
    _refusal.clear();
    std::int64_t width = 0, height = 0;
    if (frame->beyondLimit(width, height))
        _refusal.refuse(width, height);
    if (!frame->isValid()) {
        delete frame;
        return nullptr;
    }
    return frame;
}

// Reads the header at the stream's present position, so the stream has to stand on the first
// header byte. Afterwards it stands at the body, where decoding begins.
CalsReadFileFrame::CalsReadFileFrame(DataStreamInterface* stream, FormatCodecPropertySetIterator* correlations)
    : _stream(stream), _correlations(correlations)
{
    int got = -1;
    _stream->read(CalsHeader::Bytes, _header.data(), got);
    const std::int64_t width = _header.firstNumber(CalsHeader::PelCount);
    const std::int64_t height = _header.secondNumber(CalsHeader::PelCount);
    // A cut header or numbers beyond 32 bits give no frame.
    _valid = got == CalsHeader::Bytes && width >= 0 && height >= 0 && _header.firstNumber(CalsHeader::Density) >= 0;
    // A frame beyond the image limit is refused before anything is decoded.
    if (_valid && width >= 1 && height >= 1 && !withinImageLimit((width + 7) / 8, height)) {
        // The declared size is kept apart from _width and _height, which stay 0, so that the
        // refusal can report what the header asked for.
        _valid = false;
        _beyondLimit = true;
        _declaredWidth = width, _declaredHeight = height;
    }
    if (!_valid)
        return;
    _width = static_cast<std::int32_t>(width);
    _height = static_cast<std::int32_t>(height);
    // Rows are padded to whole bytes: 1728 pels take 216 bytes, 1729 take 217.
    _rowBytes = static_cast<std::int32_t>((width + 7) / 8);
    if (!_correlations)
        return;
    for (_correlations->reset(); !_correlations->atEnd(); _correlations->next()) {
        if (auto* side = dynamic_cast<FormatCodecExternalCorrelation*>(_correlations->current())) {
            // The image size goes in before the side file is read, height first. Properties of
            // another type are passed over.
            side->setImageSize(_height, _width);
            side->readSideFile();
        }
        _correlations->releaseCurrent();
    }
}

CalsReadFileFrame::~CalsReadFileFrame()
{
    delete _correlations;
}

// Combines the pel path with whether the line progression is 90. The header's defaults 0 and 270
// give 0, while 180 and 90 give 1. A path not listed, such as 45, also gives 0.
int CalsReadFileFrame::orientation() const
{
    const std::int64_t path = _header.firstNumber(CalsHeader::Orientation);
    const bool ninety = _header.secondNumber(CalsHeader::Orientation) == 90;
    switch (path) {
    case 0: return ninety ? 2 : 0;
    case 90: return ninety ? 4 : 6;
    case 180: return ninety ? 1 : 3;
    case 270: return ninety ? 7 : 5;
    default: return 0;
    }
}

RowIteratorInterface* CalsReadFileFrame::createRowIterator()
{
    // A header with zero pels or lines still makes a valid frame, so that its properties can be
    // read, but it has no rows to iterate.
    if (_width < 1 || _height < 1 || _rowBytes > bufferLimit())
        return nullptr;
    std::unique_ptr<Decoder> decoder(new (std::nothrow) Decoder);
    if (!decoder || !decoder->setup(CCITTGroup4, 1, _width))
        return nullptr;
    auto* rows = new (std::nothrow) CalsRowIterator(_stream, _width, _height, std::move(decoder));
    // The iterator keeps a pointer to this frame's flag, so the frame must live as long as the
    // iterator does. Iterators of one frame also share its stream and must run one after another,
    // not in turns.
    if (rows)
        rows->reportEndTo(&_endedEarly);
    return rows;
}

FormatCodecPropertySetIterator* CalsReadFileFrame::properties() const
{
    auto* set = new (std::nothrow) CalsPropertySetIterator(8);
    if (!set)
        return nullptr;
    addHeaderProperties(_header, densityOf(_header), *set);
    addValidCorrelations(_correlations, *set);
    return set;
}

FormatCodecPropertyInterface* CalsReadFileFrame::propertyByName(const StringBuffer& name) const
{
    return headerPropertyNamed(_header, densityOf(_header), name);
}

FormatCodecPropertyInterface* CalsReadFileFrame::propertyById(int id) const
{
    if (id == PropertyCorrelation)
        return firstValidCorrelation(_correlations);
    // Asked for by id, the density stands alone and bears a message text as its name instead of
    // the header key.
    if (id == PropertyDensity)
        return new (std::nothrow) CalsDensityProperty(densityOf(_header), false);
    return nullptr;
}

CalsRowIterator::CalsRowIterator(DataStreamInterface* stream, int width, int height, std::unique_ptr<Decoder> decoder)
    : _stream(stream), _width(width), _height(height), _rowBytes((width + 7) / 8), _decoder(std::move(decoder))
{
}

void CalsRowIterator::start()
{
    _row = 0;
    // Every pass starts at the body: a stream that rewinds is moved past the
    // header again, so a second iterator of the frame reads the same rows.
    if (_stream->rewind()) {
        // These bytes are read only to move on to the body. A stream that cannot rewind stands
        // there on the first pass, since the frame's constructor took the header.
        unsigned char header[CalsHeader::Bytes];
        int got = 0;
        _stream->read(CalsHeader::Bytes, header, got);
    }
    if (!_buffer.resize(_rowBytes))
        return;
    std::memset(_buffer.data(), 0, static_cast<std::size_t>(_rowBytes));
    _decoder->attach(_stream);
    // Row 0 is decoded here, so readRow may be called straight after start. This also sets
    // _codeEnded anew for the pass.
    _decodeRow();
}

// The frame's flag is only ever raised, never lowered, so an early end seen in one pass still
// shows after a later one.
void CalsRowIterator::_decodeRow()
{
    _codeEnded = !_decoder->decodeRows(_buffer.data(), _rowBytes);
    if (_codeEnded && _endedEarly)
        *_endedEarly = true;
}

// Copies the current row without moving on, so repeated calls give the same row. A shorter target
// gets the leading bytes; in a longer one the bytes past _rowBytes stay untouched.
void CalsRowIterator::readRow(DataBuffer& row)
{
    if (!row.data() || !_buffer.data())
        return;
    std::memcpy(row.data(), _buffer.data(), static_cast<std::size_t>(std::min(row.size(), _rowBytes)));
}

bool CalsRowIterator::nextRow()
{
    ++_row;
    // Stops before reading past the last row. With three rows, start decodes row 0, two calls
    // decode rows 1 and 2, and a third call leaves row 2 in the buffer.
    if (_row >= _height || !_buffer.data())
        return true;
    // Rows after the end of the code are white: nothing is read for them.
    if (_codeEnded)
        std::memset(_buffer.data(), 0, static_cast<std::size_t>(_rowBytes));
    else
        _decodeRow();
    return true;
}

void CalsRowIterator::finish()
{
    // Gives back the row memory; start sizes the buffer again for another pass.
    _buffer.resize(0);
}

// ---------------------------------------------------------------- writing

CalsWriteFileFrame::CalsWriteFileFrame(FormatCodecPropertySetIterator* sideFiles) : _sideFiles(sideFiles) {}

CalsWriteFileFrame::~CalsWriteFileFrame()
{
    delete _sideFiles;
}

void CalsWriteFileFrame::setSize(int height, int width)
{
    _height = height;
    _width = width;
    _header.setPelCount(width, height);
}

// Kind 4 is the one that read frames report; with one bit per pixel it is all the header and the
// encoder setup here cater for.
void CalsWriteFileFrame::setColorModel(int kind)
{
    if (kind != 4)
        raise<FormatCodecException>("Invalid Color Model", 6);
}

void CalsWriteFileFrame::setBitsPerPixel(int bits)
{
    if (bits != 1)
        raise<FormatCodecException>("Invalid Bits Per Pixel", 7);
}

void CalsWriteFileFrame::setBitsUsedPerPixel(int bits)
{
    setBitsPerPixel(bits);
}

FormatCodecPropertySetIterator* CalsWriteFileFrame::properties() const
{
    auto* set = new (std::nothrow) CalsPropertySetIterator(9);
    if (!set)
        return nullptr;
    addHeaderProperties(_header, densityOf(_header), *set);
    const CalsCompatabilityProperty compatibility(_compatibility);
    set->add(&compatibility);
    if (_sideFiles) {
        // The side-file properties are listed next to the header's own; a null set, left by a
        // failed allocation in createFrame, just adds none.
        for (_sideFiles->reset(); !_sideFiles->atEnd(); _sideFiles->next()) {
            set->add(_sideFiles->current());
            _sideFiles->releaseCurrent();
        }
    }
    return set;
}

FormatCodecPropertyInterface* CalsWriteFileFrame::propertyByName(const StringBuffer& name) const
{
    const CalsCompatabilityProperty compatibility(_compatibility);
    if (name == compatibility.name())
        return compatibility.clone();
    return headerPropertyNamed(_header, densityOf(_header), name);
}

FormatCodecPropertyInterface* CalsWriteFileFrame::propertyById(int id) const
{
    return id == PropertyDensity ? new (std::nothrow) CalsDensityProperty(densityOf(_header), false) : nullptr;
}

// Sorts the property by its type and returns false for one it cannot take. Text and density go
// straight into the header, and a correlation is kept until write has finished the image.
bool CalsWriteFileFrame::setProperty(const FormatCodecPropertyInterface* property)
{
    if (!property)
        return false;
    if (const auto* text = dynamic_cast<const CalsStringProperty*>(property)) {
        const std::string key = toUtf8(text->name());
        for (int record : kTextRecords) {
            if (key != CalsHeader::kKeys[record])
                continue;
            StringBuffer value;
            text->value(value);
            if (value.encoding() != EncodingAnsi)
                return false;
            std::string bytes = toUtf8(value);
            // Trailing blanks are dropped before setText measures the value, in line with the
            // length test in CalsStringProperty::setValue.
            while (!bytes.empty() && bytes.back() == ' ')
                bytes.pop_back();
            return _header.setText(record, bytes);
        }
        return false;
    }
    if (const auto* density = dynamic_cast<const CalsDensityProperty*>(property)) {
        _header.setDensity(density->density());
        return true;
    }
    if (const auto* compatibility = dynamic_cast<const CalsCompatabilityProperty*>(property)) {
        compatibility->value(_compatibility);
        return true;
    }
    if (const auto* correlation = dynamic_cast<const FormatCodecCorrelation*>(property)) {
        if (!correlation->isValid())
            return false;
        _chosen.add(correlation);
        return true;
    }
    return false;
}

// Size, orientation, the compatibility flag and the chosen correlations stay as they are. The
// density becomes 200, whereas a new header starts with 300.
void CalsWriteFileFrame::resetProperties()
{
    for (int record : kTextRecords)
        _header.setText(record, "NONE");
    _header.setDensity(200);
}

WriteImageFileFrameInterface* CalsWriteFile::createFrame()
{
    // The set is given _file as it is now, so open has to come before createFrame if side files
    // are to go with the target.
    auto* sideFiles = new (std::nothrow) CorrelationPropertySetIterator(1, _codec, _file, nullptr);
    auto* frame = new (std::nothrow) CalsWriteFileFrame(sideFiles);
    if (!frame)
        delete sideFiles;
    return frame;
}

// Only notes the target; the file itself is created in write. A writer on a given stream takes no
// file.
bool CalsWriteFile::open(const FileSpecifier& file)
{
    if (_streamGiven || file.kind() != 0)
        return false;
    _file = file;
    return true;
}

void CalsWriteFile::_writeBody(CalsWriteFileFrame& frame, RowIteratorInterface& rows, DataStreamInterface& out)
{
    const int width = frame.width();
    // Sizes are worked out in 64 bits and compared with the buffer limit before the casts to 32
    // bits below.
    const std::int64_t rowBytes = (std::int64_t{width} + 7) / 8;
    const std::int64_t room = Encoder::worstCaseRowBytes(CCITTGroup4, width);
    // Rows may come wider than the image needs. At 1728 pels, an iterator with 220-byte rows gets
    // a 220-byte buffer, of which the encoder takes the first 216.
    const std::int64_t given = std::max<std::int64_t>(rows.rowBytes(), rowBytes);
    if (room > bufferLimit() || given > bufferLimit())
        raise<FileIOException>("Write file error", 5);
    Encoder encoder;
    DataBuffer code(static_cast<std::int32_t>(room));
    DataBuffer row(static_cast<std::int32_t>(given));
    if (!code.data() || !row.data() || !encoder.setup(CCITTGroup4, 1, 0, width))
        raise<FileIOException>("Write file error", 5);
    encoder.attach(code.data(), code.size());
    // Bytes that a short row does not fill are thus zero, which is white, and not leftover memory.
    std::memset(row.data(), 0, static_cast<std::size_t>(row.size()));
    rows.start();
    const int height = rows.height();
    for (int y = 0; y < height; ++y) {
        rows.readRow(row);
        rows.nextRow();
        int produced = 0;
        // Each row's code leaves the buffer at once, so a row always fits.
        if (!encoder.encodeRows(row.data(), static_cast<int>(rowBytes), produced) ||
            !out.write(produced, code.data()))
            raise<FileIOException>("Write file error", 5);
        encoder.rewindOutput();
    }
    rows.finish();
    int produced = 0;
    // The code still held back after the last row comes out here and must be written too, or the
    // body would lack its end.
    encoder.finishCode(produced);
    if (!out.write(produced, code.data()))
        raise<FileIOException>("Write file error", 5);
}

bool CalsWriteFile::write(WriteImageFileFrameInterface* frameDescription, RowIteratorInterface* rows)
{
    CalsWriteFileFrame* frame = checkWriteOf<CalsWriteFileFrame>(
        frameDescription, rows, _written, AllWriteChecks & ~CheckConsistent, "Cals does not support multiple frames");
    // Set before any output, so even a failed attempt uses up this object: the next call hands
    // true to checkWriteOf.
    _written = true;
    std::unique_ptr<CalsStreamIo> made;
    DataStreamInterface* out = _stream;
    if (!_streamGiven) {
        made.reset(new (std::nothrow) CalsStreamIo);
        if (!made || !made->openFile(_file, true))
            raise<FileIOException>("File Create Error", 5);
        out = made.get();
    }
    if (!out)
        raise<FileIOException>("File Create Error", 5);
    // Exceptions here are thrown as pointers, so the handler catches a pointer and passes the same
    // one on. A given stream is closed on this path as well.
    try {
        if (!out->write(CalsHeader::Bytes, frame->header().data()))
            raise<FileIOException>("Write file error", 5);
        _writeBody(*frame, *rows, *out);
    } catch (TEGULAException*) {
        // What was written is no CALS file: the work file made here goes.
        out->close();
        throw;
    }
    // The commit comes before the side files, so that none is written for an image that did not
    // reach its place.
    if (made && !made->commit())
        raise<FileIOException>("Write file error", 5);
    out->close();
    FormatCodecPropertySetIterator& chosen = frame->chosenCorrelations();
    for (chosen.reset(); !chosen.atEnd(); chosen.next()) {
        auto* side = dynamic_cast<FormatCodecExternalCorrelation*>(chosen.current());
        if (side && side->isValid()) {
            // A side file gets the size and depth of the image before it is written, from the same
            // frame that supplied the header.
            side->setImageSize(frame->height(), frame->width());
            side->setBitsPerPixel(1);
            side->writeSideFile();
        }
        chosen.releaseCurrent();
    }
    return true;
}

// ---------------------------------------------------------------- codec

ReadImageFileInterface* CalsFormatCodec::openReader(const FileSpecifier& file, SideFileLocator* locator) const
{
    CorrelationPropertySetIterator* correlations = readCorrelations(this, file, locator);
    auto* read = new (std::nothrow) CalsReadFile(const_cast<CalsFormatCodec*>(this), file, correlations);
    // The read file owns the correlations once it exists; without it they have to be deleted here.
    if (!read)
        delete correlations;
    return read;
}

WriteImageFileInterface* CalsFormatCodec::createWriter() const
{
    return new (std::nothrow) CalsWriteFile(const_cast<CalsFormatCodec*>(this));
}

ReadImageFileInterface* CalsFormatCodec::openStreamReader(DataStreamInterface* stream) const
{
    return new (std::nothrow) CalsReadFile(const_cast<CalsFormatCodec*>(this), stream);
}

WriteImageFileInterface* CalsFormatCodec::createStreamWriter(DataStreamInterface* stream) const
{
    // A writer made this way refuses open and sends header and code to the stream, which write
    // closes at the end.
    return new (std::nothrow) CalsWriteFile(const_cast<CalsFormatCodec*>(this), stream);
}

} // namespace Tegula
