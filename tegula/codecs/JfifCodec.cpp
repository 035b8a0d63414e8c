/*
 * Reads and writes JPEG images, from files or streams, through libjpeg. Fallible libjpeg work is
 * packed into step functions that jpegRun() calls, turning libjpeg's longjmp into a false result
 * and, in runOrThrow(), into an exception. A read frame parses the header when constructed and
 * gives that decoder to its first row iterator; later iterators rewind the input and parse again.
 * Iterators share the frame's error manager and input, so the frame must outlive them. Writing
 * gathers properties in a frame, then encodes everything in one write() call.
 */
#include "tegula/codecs/JfifCodec.h"

#include "tegula/Exception.h"
#include "tegula/ReorientFilter.h"
#include "tegula/Warnings.h"
#include "tegula/codecs/FormatCodecs.h"
#include "tegula/codecs/SideFiles.h"
#include "tegula/platform/CodecFile.h"
#include "tegula/platform/CodecText.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#include <jerror.h>

namespace Tegula {

namespace {

constexpr std::size_t kStreamBuffer = 4096;

// ---- the C boundary: nothing here owns anything a longjmp could skip ----

[[noreturn]] void jumpToCaller(j_common_ptr info)
{
    // The cast holds only while `manager` is the first member of JfifErrorManager, because `err`
    // points at that member. The jump is valid only while the jpegRun() that set it is still
    // running.
    std::longjmp(reinterpret_cast<JfifErrorManager*>(info->err)->jump, 1);
}

void noteMessage(j_common_ptr info, int level)
{
    // libjpeg passes -1 for a warning about bad data and zero or more for trace output.
    if (level >= 0)
        return; // trace messages
    auto* errors = reinterpret_cast<JfifErrorManager*>(info->err);
    const int code = info->err->msg_code;
    // Both codes mean that the compressed data stopped before the image did.
    if (code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER)
        errors->endedEarly = true;
    // Only the first warning is passed on; a damaged file can raise one for block after block. The
    // rest are just counted.
    if (info->err->num_warnings++ == 0) {
        char text[JMSG_LENGTH_MAX];
        (*info->err->format_message)(info, text);
        reportWarning(text);
    }
}

void installErrors(JfifErrorManager& errors)
{
    // Must come first: it fills in the whole table, and would overwrite the two handlers set
    // below. The default error_exit would end the process.
    jpeg_std_error(&errors.manager);
    errors.manager.error_exit = jumpToCaller;
    errors.manager.emit_message = noteMessage;
}

// The luminance table of the JPEG standard, which libjpeg scales by the
// quality (scale 5000 / q below 50, else 200 - 2q percent).
constexpr unsigned kStandardLuminance[64] = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,  14, 13, 16, 24, 40, 57,
    69, 56, 14, 17, 22,  29,  51,  87,  80, 62, 18, 22, 37,  56,  68,  109, 103, 77, 24, 35, 55, 64,
    81, 104, 113, 92, 49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};

// The fast integer transform loses visibly on fine quantisation (up to 243
// levels at quality 100): files whose first table is finer than libjpeg's
// quality 90 (scale 20%) take the accurate one.
J_DCT_METHOD transformFor(const jpeg_decompress_struct& decoder)
{
    const JQUANT_TBL* table = nullptr;
    for (int i = 0; i < NUM_QUANT_TBLS && !table; ++i)
        table = decoder.quant_tbl_ptrs[i];
    // Without a table there is nothing to judge the fineness by, so the fast transform stands.
    if (!table)
        return JDCT_IFAST;
    // Only the sums are compared, so the order of the entries does not matter. The standard table
    // sums to 3688, and 3688 * 19 = 70072: a file table summing to 700 takes the accurate
    // transform, one summing to 701 the fast one.
    std::uint64_t sum = 0, standard = 0;
    for (int i = 0; i < DCTSIZE2; ++i) {
        sum += table->quantval[i];
        standard += kStandardLuminance[i];
    }
    // Halfway between the scales of qualities 90 (20%) and 91 (18%).
    return sum * 100 < standard * 19 ? JDCT_ISLOW : JDCT_IFAST;
}

using JpegStep = void (*)(void* context);

bool jpegRun(JfifErrorManager& errors, JpegStep step, void* context)
{
    // The step has to be called from this function, since a jump to a setjmp whose function has
    // returned is undefined. The jump skips destructors, so steps hold only plain data. After a
    // false result the libjpeg object still exists, and the caller must destroy or abort it.
    if (setjmp(errors.jump))
        return false;
    step(context);
    return true;
}

// Raises only after the jump has landed back in jpegRun(), so no exception passes through
// libjpeg's C frames.
void runOrThrow(JfifErrorManager& errors, JpegStep step, void* context)
{
    if (!jpegRun(errors, step, context))
        raise<FormatCodecException>("Corrupt image file", 8);
}

// `manager` must stay first, because the callbacks cast decoder->src back to this type. The struct
// comes from libjpeg's pool, which runs no constructors or destructors, so its members have to be
// plain.
struct StreamSource {
    jpeg_source_mgr manager;
    DataStreamInterface* stream;
    JOCTET* buffer;
    bool atStart;
};

// An end-of-image marker handed to libjpeg when the input runs dry, so that it finishes with what
// it has.
const JOCTET kEndOfImage[2] = {0xFF, JPEG_EOI};

void sourceStart(j_decompress_ptr decoder)
{
    reinterpret_cast<StreamSource*>(decoder->src)->atStart = true;
}

boolean sourceFill(j_decompress_ptr decoder)
{
    auto* source = reinterpret_cast<StreamSource*>(decoder->src);
    int got = 0;
    // An exception must not travel through libjpeg, so a read that throws counts as the end of the
    // data.
    try {
        source->stream->read(static_cast<int>(kStreamBuffer), source->buffer, got);
    } catch (TEGULAException* e) {
        delete e;
        got = 0;
    } catch (...) {
        got = 0;
    }
    if (got < 1) {
        // An input with no bytes at all is an error. One that stops later only earns a warning and
        // the made-up end marker, and the rows decoded so far are kept.
        if (source->atStart)
            ERREXIT(decoder, JERR_INPUT_EMPTY);
        WARNMS(decoder, JWRN_JPEG_EOF);
        source->manager.next_input_byte = kEndOfImage;
        source->manager.bytes_in_buffer = 2;
    } else {
        source->manager.next_input_byte = source->buffer;
        // Capped at the buffer's size, in case the stream reports more than it was asked for.
        source->manager.bytes_in_buffer = static_cast<std::size_t>(std::min<int>(got, kStreamBuffer));
    }
    source->atStart = false;
    return TRUE;
}

void sourceSkip(j_decompress_ptr decoder, long count)
{
    auto* source = reinterpret_cast<StreamSource*>(decoder->src);
    if (count <= 0)
        return;
    // To skip 5000 bytes with 1000 in the buffer, 4000 remain after the first pass; a full refill
    // of 4096 then leaves 96. Each refill supplies at least one byte, the end marker if nothing
    // else, so the loop ends even when `count` runs past the data.
    while (count > static_cast<long>(source->manager.bytes_in_buffer)) {
        count -= static_cast<long>(source->manager.bytes_in_buffer);
        sourceFill(decoder);
    }
    source->manager.next_input_byte += count;
    source->manager.bytes_in_buffer -= static_cast<std::size_t>(count);
}

void sourceTerminate(j_decompress_ptr) {}

// As with StreamSource, `manager` has to come first for the casts from compressor->dest.
struct StreamDestination {
    jpeg_destination_mgr manager;
    DataStreamInterface* stream;
    JOCTET* buffer;
};

// Turns an exception into false, so that callers can raise libjpeg's own error after the handler
// has been left.
bool streamWrite(DataStreamInterface* stream, int count, const void* bytes)
{
    try {
        return stream->write(count, bytes);
    } catch (TEGULAException* e) {
        delete e;
    } catch (...) {
    }
    return false;
}

void destinationStart(j_compress_ptr compressor)
{
    auto* destination = reinterpret_cast<StreamDestination*>(compressor->dest);
    // Taken from the image pool, which libjpeg empties after each image; that is why it is
    // allocated at every start and not along with the destination.
    destination->buffer = static_cast<JOCTET*>(
        (*compressor->mem->alloc_small)(reinterpret_cast<j_common_ptr>(compressor), JPOOL_IMAGE, kStreamBuffer));
    destination->manager.next_output_byte = destination->buffer;
    destination->manager.free_in_buffer = kStreamBuffer;
}

boolean destinationEmpty(j_compress_ptr compressor)
{
    auto* destination = reinterpret_cast<StreamDestination*>(compressor->dest);
    // Writes the whole buffer without consulting free_in_buffer: libjpeg calls this when the
    // buffer is full and does not keep that field current here.
    if (!streamWrite(destination->stream, static_cast<int>(kStreamBuffer), destination->buffer))
        ERREXIT(compressor, JERR_FILE_WRITE);
    destination->manager.next_output_byte = destination->buffer;
    destination->manager.free_in_buffer = kStreamBuffer;
    return TRUE;
}

void destinationTerminate(j_compress_ptr compressor)
{
    auto* destination = reinterpret_cast<StreamDestination*>(compressor->dest);
    // The last, partly filled buffer: with 4000 bytes free, 96 are written.
    const std::size_t used = kStreamBuffer - destination->manager.free_in_buffer;
    if (used > 0 && !streamWrite(destination->stream, static_cast<int>(used), destination->buffer))
        ERREXIT(compressor, JERR_FILE_WRITE);
    try {
        destination->stream->close();
    } catch (TEGULAException* e) {
        delete e;
    } catch (...) {
    }
}

struct OpenDecoder {
    jpeg_decompress_struct* decoder;
    std::FILE* file;
    DataStreamInterface* stream;
};

void openDecoderStep(void* context)
{
    auto* open = static_cast<OpenDecoder*>(context);
    jpeg_create_decompress(open->decoder);
    // Can only be set after creation, which makes the memory manager.
    open->decoder->mem->max_memory_to_use = static_cast<long>(bufferLimit());
    if (open->file)
        jpeg_stdio_src(open->decoder, open->file);
    else
        jpegStreamSource(open->decoder, open->stream);
    // Markers are dropped unless saving is asked for before the header is read. 0xFFFF keeps a
    // segment at any length it can have.
    jpeg_save_markers(open->decoder, JPEG_COM, 0xFFFF);
    // Exif: the orientation a camera or scanner stored its rows in.
    jpeg_save_markers(open->decoder, JPEG_APP0 + 1, 0xFFFF);
    jpeg_read_header(open->decoder, TRUE);
}

// The frame orientation an Exif segment's Orientation tag (0x0112 in its
// first directory) asks for; 0 without a well-formed one.
int exifOrientation(const unsigned char* data, std::size_t size)
{
    // Six bytes of signature and the eight of a TIFF header, which the reads up to the directory
    // offset rely on.
    if (size < 14 || std::memcmp(data, "Exif\0\0", 6) != 0)
        return 0;
    const unsigned char* tiff = data + 6;
    const std::size_t length = size - 6;
    const bool big = tiff[0] == 'M' && tiff[1] == 'M';
    if (!big && !(tiff[0] == 'I' && tiff[1] == 'I'))
        return 0;
    auto u16 = [&](std::size_t at) {
        // Offsets count from the TIFF header, not from the segment. There is no bounds check in
        // here: callers test the range first.
        return big ? (unsigned{tiff[at]} << 8) | tiff[at + 1] : unsigned{tiff[at]} | (unsigned{tiff[at + 1]} << 8);
    };
    auto u32 = [&](std::size_t at) {
        return big ? (std::uint32_t{u16(at)} << 16) | u16(at + 2) : std::uint32_t{u16(at)} | (std::uint32_t{u16(at + 2)} << 16);
    };
    if (u16(2) != 42)
        return 0;
    // Held in 64 bits, so that an offset near 0xFFFFFFFF cannot wrap round when 2 is added and
    // pass the length test.
    const std::uint64_t directory = u32(4);
    if (directory + 2 > length)
        return 0;
    const unsigned entries = u16(static_cast<std::size_t>(directory));
    for (unsigned i = 0; i < entries; ++i) {
        // The entries of 12 bytes follow a two-byte count: in a directory at 8, entry 1 starts at
        // 8 + 2 + 12 = 22.
        const std::uint64_t entry = directory + 2 + 12 * std::uint64_t{i};
        if (entry + 12 > length)
            return 0;
        const std::size_t at = static_cast<std::size_t>(entry);
        if (u16(at) != 0x0112)
            continue;
        // A single 16-bit value fills the first two bytes of the four-byte value field in either
        // byte order.
        const unsigned value = u16(at + 8);
        // One SHORT, as Exif writes it.
        return u16(at + 2) == 3 && u32(at + 4) == 1 ? frameOrientationOfTag(static_cast<int>(value)) : 0;
    }
    return 0;
}

void startDecompressStep(void* decoder)
{
    jpeg_start_decompress(static_cast<j_decompress_ptr>(decoder));
}

void finishDecompressStep(void* decoder)
{
    jpeg_finish_decompress(static_cast<j_decompress_ptr>(decoder));
}

// Carries one request into readLinesStep() and the line count back out. Four rows match the block
// of JfifRowIterator.
struct ReadLines {
    j_decompress_ptr decoder;
    JSAMPROW rows[4];
    JDIMENSION wanted;
    JDIMENSION got;
};

void readLinesStep(void* context)
{
    auto* read = static_cast<ReadLines*>(context);
    read->got = jpeg_read_scanlines(read->decoder, read->rows, read->wanted);
}

// ---- properties ----

bool isJfifDensity(const FormatCodecPropertyInterface& property)
{
    return dynamic_cast<const JfifDensity*>(&property) != nullptr;
}

} // namespace

void jpegStreamSource(j_decompress_ptr decoder, DataStreamInterface* stream)
{
    // Created once, in the pool that lasts as long as the decoder, and reused when the stream
    // changes. A source already present must have been made here, since it is cast to StreamSource
    // below.
    if (!decoder->src) {
        auto* source = static_cast<StreamSource*>((*decoder->mem->alloc_small)(
            reinterpret_cast<j_common_ptr>(decoder), JPOOL_PERMANENT, sizeof(StreamSource)));
        source->buffer = static_cast<JOCTET*>((*decoder->mem->alloc_small)(reinterpret_cast<j_common_ptr>(decoder),
                                                                          JPOOL_PERMANENT, kStreamBuffer));
        decoder->src = &source->manager;
    }
    auto* source = reinterpret_cast<StreamSource*>(decoder->src);
    source->stream = stream;
    source->atStart = true;
    source->manager.init_source = sourceStart;
    source->manager.fill_input_buffer = sourceFill;
    source->manager.skip_input_data = sourceSkip;
    source->manager.resync_to_restart = jpeg_resync_to_restart;
    source->manager.term_source = sourceTerminate;
    // An empty buffer makes libjpeg call sourceFill() for its first byte.
    source->manager.bytes_in_buffer = 0;
    source->manager.next_input_byte = nullptr;
}

void jpegStreamDestination(j_compress_ptr compressor, DataStreamInterface* stream)
{
    // Lives in the permanent pool like the stream source, and an existing destination must
    // likewise be one made here.
    if (!compressor->dest) {
        compressor->dest = static_cast<jpeg_destination_mgr*>((*compressor->mem->alloc_small)(
            reinterpret_cast<j_common_ptr>(compressor), JPOOL_PERMANENT, sizeof(StreamDestination)));
    }
    auto* destination = reinterpret_cast<StreamDestination*>(compressor->dest);
    destination->stream = stream;
    destination->manager.init_destination = destinationStart;
    destination->manager.empty_output_buffer = destinationEmpty;
    destination->manager.term_destination = destinationTerminate;
}

// ---------------------------------------------------------------- properties

JfifDensity::JfifDensity() : FormatCodecDensity(1.0, 1.0, 0)
{
    loadCodecMessage(7104, _name);
    loadCodecMessage(7105, _description);
    _firstInteger = 2;
    _x = _y = 1.0;
}

FormatCodecPropertyInterface* JfifDensity::clone() const
{
    return new (std::nothrow) JfifDensity(*this);
}

bool JfifDensity::setResolution(double x, double y)
{
    // Truncated toward zero, the low 16 bits kept.
    auto low16 = [](double v) {
        // Converting a double outside the range of int64 is undefined, so such values, infinities
        // and NaN become 0. Otherwise 300.7 gives 300 and 70000 gives 70000 - 65536 = 4464.
        if (!std::isfinite(v) || std::fabs(v) >= 9.2e18)
            return std::uint16_t{0};
        return static_cast<std::uint16_t>(static_cast<std::int64_t>(v) & 0xFFFF);
    };
    setDensity(low16(x), low16(y));
    return true;
}

void JfifDensity::setDensity(std::uint16_t x, std::uint16_t y)
{
    _x = x;
    _y = y;
}

JfifCompression::JfifCompression() : FormatCodecIntProperty(0, 100, 100)
{
    loadCodecMessage(7110, _name);
    loadCodecMessage(7111, _description);
    _id = PropertyCompression;
    _firstInteger = 3;
}

FormatCodecPropertyInterface* JfifCompression::clone() const
{
    return new (std::nothrow) JfifCompression(*this);
}

JfifComment::JfifComment(const StringBuffer& text, int maximumLength) : FormatCodecStringProperty(text, maximumLength)
{
    loadCodecMessage(7106, _name);
    loadCodecMessage(7107, _description);
    _firstInteger = 2;
}

FormatCodecPropertyInterface* JfifComment::clone() const
{
    return new (std::nothrow) JfifComment(*this);
}

JfifProgressiveOutput::JfifProgressiveOutput(bool value) : FormatCodecBooleanProperty(value)
{
    loadCodecMessage(7108, _name);
    loadCodecMessage(7109, _description);
    _firstInteger = 3;
}

FormatCodecPropertyInterface* JfifProgressiveOutput::clone() const
{
    return new (std::nothrow) JfifProgressiveOutput(*this);
}

// ---------------------------------------------------------------- reading

JfifReadFile::JfifReadFile(JfifFormatCodec* codec, const FileSpecifier& file,
                           FormatCodecPropertySetIterator* correlations)
    : _codec(codec), _file(file), _correlations(correlations)
{
}

// A stream has no side files, hence no correlations. The stream is borrowed: it is not deleted
// here and must outlive the frames.
JfifReadFile::JfifReadFile(JfifFormatCodec* codec, DataStreamInterface* stream)
    : _codec(codec), _correlations(nullptr), _stream(stream), _streamMode(true)
{
}

JfifReadFile::~JfifReadFile()
{
    delete _correlations;
}

ImageFormatCodec* JfifReadFile::codec() const
{
    return _codec;
}

ReadImageFileFrameInterface* JfifReadFile::openFrame(int index)
{
    if (index != 0)
        return nullptr;
    // The correlations are lent, not given: this object deletes them, so it must outlive the
    // frames it opens.
    return new (std::nothrow) JfifReadFileFrame(_streamMode ? nullptr : &_file, _stream, _correlations);
}

JfifReadFileFrame::JfifReadFileFrame(const FileSpecifier* file, DataStreamInterface* stream,
                                     FormatCodecPropertySetIterator* correlations)
    : _correlations(correlations), _stream(stream)
{
    if (file) {
        _stdio = openStdioFile(*file);
        if (!_stdio)
            return;
    } else if (!_stream) {
        return;
    }
    try {
        // Reads the header at once. A corrupt one leaves the constructor as an exception, and the
        // destructor of a half-built object does not run, which is why the handler below releases
        // the file itself.
        _decoder = _buildDecoder();
    } catch (TEGULAException*) {
        // A frame that cannot read its header holds nothing open.
        _release();
        throw;
    }
    _height = static_cast<std::int32_t>(_decoder->image_height);
    _width = static_cast<std::int32_t>(_decoder->image_width);
    // Other colour spaces leave _kind as it was, and createRowIterator() refuses a kind of 0.
    switch (_decoder->out_color_space) {
    case JCS_GRAYSCALE: _kind = 3, _dataType = 1, _bitsPerPixel = 8; break;
    case JCS_RGB:
    case JCS_CMYK: _kind = 1, _dataType = 3, _bitsPerPixel = 24; break;
    default: break;
    }
    // Four components are delivered as RGB; what the file holds is told.
    if (_decoder->jpeg_color_space == JCS_CMYK)
        _stored = "CMYK";
    else if (_decoder->jpeg_color_space == JCS_YCCK)
        _stored = "YCCK";
    int unit = 0, code = 0;
    // JFIF counts 1 for dots per inch and 2 for dots per centimetre, while the density property
    // has them the other way round. write() applies the reverse mapping, so the two must be
    // changed together.
    switch (_decoder->density_unit) {
    case 1: unit = 2, code = 6; break;
    case 2: unit = 1, code = 3; break;
    default: break;
    }
    const unsigned x = _decoder->X_density, y = _decoder->Y_density;
    // No density property is made when either value is 0, or for 1 by 1 without a unit, which only
    // says that pixels are square.
    if (x != 0 && y != 0 && !(_decoder->density_unit == 0 && x == 1 && y == 1)) {
        JfifDensity density;
        density.setUnit(unit);
        density.setDensity(static_cast<std::uint16_t>(x), static_cast<std::uint16_t>(y));
        _properties.add(&density);
    }
    bool exifRead = false; // only the first Exif segment counts
    for (jpeg_saved_marker_ptr marker = _decoder->marker_list; marker; marker = marker->next) {
        // The length is tested before the comparison, because a segment may be shorter than the
        // signature.
        if (marker->marker == JPEG_APP0 + 1 && !exifRead && marker->data_length >= 6 &&
            std::memcmp(marker->data, "Exif\0\0", 6) == 0) {
            exifRead = true;
            _orientation = exifOrientation(marker->data, marker->data_length);
        }
        if (marker->marker != JPEG_COM)
            continue;
        const JfifComment comment(StringBuffer(static_cast<std::int32_t>(marker->data_length), marker->data, EncodingAnsi),
                                  65500);
        _properties.add(&comment);
    }
    if (!_correlations)
        return;
    for (_correlations->reset(); !_correlations->atEnd(); _correlations->next()) {
        if (auto* side = dynamic_cast<FormatCodecExternalCorrelation*>(_correlations->current())) {
            side->setImageSize(_height, _width);
            side->setPixelSize(Vector2d(x, y));
            side->setUnits(code);
            side->readSideFile();
        }
        _correlations->releaseCurrent();
    }
}

jpeg_decompress_struct* JfifReadFileFrame::_buildDecoder()
{
    installErrors(_errors);
    // Zeroed, so that if creation itself fails, jpeg_destroy_decompress() finds no memory manager
    // and has nothing to free. `err` is set before any call into libjpeg, since even creation
    // reports through it.
    auto* decoder = new jpeg_decompress_struct{};
    decoder->err = &_errors.manager;
    OpenDecoder open{decoder, _stdio, _stream};
    if (!jpegRun(_errors, openDecoderStep, &open)) {
        jpeg_destroy_decompress(decoder);
        delete decoder;
        raise<FormatCodecException>("Corrupt image file", 8);
    }
    return decoder;
}

void JfifReadFileFrame::_release() noexcept
{
    if (_decoder) {
        jpeg_destroy_decompress(_decoder);
        delete _decoder;
        // Cleared so that a further _release() does not free the decoder again.
        _decoder = nullptr;
    }
    closeStdioFile(_stdio);
    _stdio = nullptr;
}

JfifReadFileFrame::~JfifReadFileFrame()
{
    _release();
}

RowIteratorInterface* JfifReadFileFrame::createRowIterator()
{
    // No input, or a colour space the rows cannot hold.
    if ((!_stdio && !_stream) || _kind == 0)
        return nullptr;
    jpeg_decompress_struct* decoder = _decoder;
    // The first iterator takes over the decoder whose header the constructor has read. A later
    // call finds null here, goes back to the start of the input and parses the header again. As
    // all iterators read through the same file or stream, starting a new one moves the input from
    // under an older one.
    _decoder = nullptr;
    if (!decoder) {
        if (_stdio)
            std::fseek(_stdio, 0, SEEK_SET);
        else if (!_stream->rewind())
            return nullptr;
        decoder = _buildDecoder();
    }
    // Once built, the iterator owns the decoder and frees it in its destructor. Only when the
    // allocation fails must it be freed by hand.
    auto* rows = new (std::nothrow) JfifRowIterator(decoder, &_errors);
    if (!rows) {
        jpeg_destroy_decompress(decoder);
        delete decoder;
        return nullptr;
    }
    if (!rows->ready()) {
        delete rows;
        return nullptr;
    }
    return rows;
}

FormatCodecPropertySetIterator* JfifReadFileFrame::properties() const
{
    auto* set = new (std::nothrow) JfifPropertySetIterator(_properties);
    if (set)
        addValidCorrelations(_correlations, *set);
    return set;
}

FormatCodecPropertyInterface* JfifReadFileFrame::propertyByName(const StringBuffer& name) const
{
    for (_properties.reset(); !_properties.atEnd(); _properties.next())
        if (sameText(_properties.current()->name(), name))
            return _properties.current()->clone();
    // Only properties found in the file are matched, and the caller receives a clone of its own.
    return nullptr;
}

FormatCodecPropertyInterface* JfifReadFileFrame::propertyById(int id) const
{
    if (id == PropertyCorrelation)
        return firstValidCorrelation(_correlations);
    if (id == PropertyDensity) {
        FormatCodecPropertyInterface* density = _properties.find(PropertyDensity);
        return density ? density->clone() : nullptr;
    }
    return nullptr;
}

JfifRowIterator::JfifRowIterator(jpeg_decompress_struct* decoder, JfifErrorManager* errors)
    : _decoder(decoder), _errors(errors)
{
    _width = static_cast<std::int32_t>(decoder->image_width);
    _height = static_cast<std::int32_t>(decoder->image_height);
    switch (decoder->jpeg_color_space) {
    case JCS_RGB:
    case JCS_YCbCr: decoder->out_color_space = JCS_RGB; break;
    // libjpeg converts no CMYK to RGB: it delivers Adobe's inverted CMYK,
    // which the block decoding turns into RGB.
    case JCS_CMYK:
    case JCS_YCCK: decoder->out_color_space = JCS_CMYK; break;
    default: break;
    }
    // `rowBytes` is what a caller gets per row, `stride` what libjpeg writes. For colour 100
    // pixels wide that is 400 and 400 when libjpeg pads the pixels itself, else 400 and 300. Both
    // are 64-bit until the limit has been checked.
    std::int64_t rowBytes = _width, stride = _width;
    if (decoder->out_color_space == JCS_RGB) {
        rowBytes = 4 * std::int64_t{_width};
#ifdef JCS_EXTENSIONS
        // libjpeg-turbo writes R, G, B and 0xFF itself: the same pixels
        // without a widening pass.
        decoder->out_color_space = JCS_EXT_RGBX;
        stride = rowBytes;
#else
        _rgb = true;
        stride = 3 * std::int64_t{_width};
#endif
    } else if (decoder->out_color_space == JCS_CMYK) {
        _cmyk = true;
        rowBytes = stride = 4 * std::int64_t{_width};
    } else if (decoder->out_color_space != JCS_GRAYSCALE) {
        return;
    }
    // Depends on the quantisation tables, which are known only after the header has been read, and
    // has to be set before decompression starts.
    decoder->dct_method = transformFor(*decoder);
    if (_width < 1 || _height < 1 || 4 * rowBytes > bufferLimit())
        return;
    _rowBytes = static_cast<std::int32_t>(rowBytes);
    _stride = static_cast<std::int32_t>(stride);
    // Room for four rows at their final size, so that three-byte pixels can be widened in place.
    _ready = _block.resize(4 * _rowBytes) != nullptr;
}

JfifRowIterator::~JfifRowIterator()
{
    jpeg_destroy_decompress(_decoder);
    delete _decoder;
}

void JfifRowIterator::start()
{
    _row = 0;
    // libjpeg starts only from a freshly read header, so another pass over the image needs a new
    // iterator.
    runOrThrow(*_errors, startDecompressStep, _decoder);
    _started = true;
    _rowsInBlock = _index = 0;
    _delivered = false;
}

bool JfifRowIterator::_rowDecoded() const noexcept
{
    // The current row is available either in the block or, when `_delivered` is set, already in
    // the caller's buffer.
    return _index < _rowsInBlock || _delivered;
}

void JfifRowIterator::_decodeInto(unsigned char* target)
{
    ReadLines read{_decoder, {target}, 1, 0};
    runOrThrow(*_errors, readLinesStep, &read);
    // No line came, so the row is made white; 0xFF is white for grey and colour alike.
    if (read.got == 0)
        std::memset(target, 0xFF, static_cast<std::size_t>(_rowBytes));
}

void JfifRowIterator::_decodeBlock()
{
    // Near the bottom the block is shorter: at row 8 of 10, two rows are wanted.
    const int wanted = std::min(_height - _row, 4);
    ReadLines read{_decoder, {}, 0, 0};
    int filled = 0;
    // libjpeg may hand out fewer lines a call than asked: ask until the
    // block is full.
    while (filled < wanted) {
        for (int i = 0; i < wanted - filled; ++i)
            read.rows[i] = _block.data() + static_cast<std::size_t>(_stride) * static_cast<std::size_t>(filled + i);
        read.wanted = static_cast<JDIMENSION>(wanted - filled);
        runOrThrow(*_errors, readLinesStep, &read);
        // 0xFF also means white in inverted CMYK, so the fill can pass through the conversion
        // below unharmed.
        if (read.got == 0) {
            // Nothing more comes: the rest of the block is white.
            std::memset(_block.data() + static_cast<std::size_t>(_stride) * static_cast<std::size_t>(filled), 0xFF,
                        static_cast<std::size_t>(_stride) * static_cast<std::size_t>(wanted - filled));
            filled = wanted;
            break;
        }
        filled += static_cast<int>(read.got);
    }
    _rowsInBlock = filled;
    _index = 0;
    unsigned char* block = _block.data();
    const std::int64_t pixels = std::int64_t{_width} * filled;
    if (_rgb) {
        // Widens from the last pixel back, because each four-byte target lies at or beyond its
        // three-byte source and going forward would overwrite pixels not yet read. The three
        // values are copied out first since source and target overlap near the start: pixel 1
        // moves from bytes 3-5 to 4-7. Rows lie without gaps, so the block is treated as one run.
        for (std::int64_t p = pixels - 1; p >= 0; --p) {
            const unsigned char r = block[3 * p], g = block[3 * p + 1], b = block[3 * p + 2];
            block[4 * p] = r, block[4 * p + 1] = g, block[4 * p + 2] = b, block[4 * p + 3] = 0xFF;
        }
    } else if (_cmyk) {
        // Adobe's inverted CMYK to RGB.
        for (std::int64_t p = 0; p < pixels; ++p) {
            unsigned char* pixel = block + 4 * p;
            // With inverted input the formula comes down to colour times black over 255, rounded:
            // 128 and 128 give 64, and 255 and 255 stay 255.
            const double k = (255 - pixel[3]) / 255.0;
            for (int c = 0; c < 3; ++c) {
                const double v = (255 - pixel[c]) / 255.0;
                pixel[c] = static_cast<unsigned char>(255 * (1 - v * (1 - k) - k) + 0.5);
            }
            pixel[3] = 0xFF;
        }
    }
}

void JfifRowIterator::readRow(DataBuffer& row)
{
    if (!row.data())
        return;
    // Decodes only when the row is not yet at hand, so rows left in a block are used up before
    // libjpeg is asked for more.
    if (_row < _height && _started && !_rowDecoded()) {
        // Rows libjpeg hands out as delivered go straight to the caller:
        // one pass over the bytes, as a plain decode makes.
        if (!_rgb && !_cmyk && row.size() >= _rowBytes) {
            // Needs a caller's buffer of at least a full row, as libjpeg writes that much whatever
            // the buffer's size. Shorter buffers go through the block and get the row's beginning.
            _decodeInto(row.data());
            _delivered = true;
            return;
        }
        _decodeBlock();
    }
    if (_delivered)
        return; // read once per row: the caller's buffer already holds it
    if (_row < _height && _index < _rowsInBlock) {
        std::memcpy(row.data(), _block.data() + static_cast<std::size_t>(_index) * static_cast<std::size_t>(_rowBytes),
                    static_cast<std::size_t>(std::min(row.size(), _rowBytes)));
    } else {
        // Past the last row, or before start(), the buffer is zeroed.
        std::memset(row.data(), 0, static_cast<std::size_t>(row.size()));
    }
}

bool JfifRowIterator::nextRow()
{
    // A row skipped unread is still decoded: libjpeg goes in order.
    if (_row < _height && _started && !_rowDecoded())
        _decodeBlock();
    // Also advanced after a row delivered directly, which may carry it beyond _rowsInBlock. That
    // still reads as "not decoded", and the next _decodeBlock() sets it to 0.
    ++_index;
    ++_row;
    _delivered = false;
    return true;
}

void JfifRowIterator::finish()
{
    if (!_started)
        return;
    _started = false;
    // Rows nobody asked for are not decoded: an image may claim 65500 x 65500
    // pixels over a few bytes of data.
    if (_row < _height) {
        // jpeg_finish_decompress() treats unread lines as an error, so an unfinished image is
        // aborted instead.
        jpeg_abort_decompress(_decoder);
        return;
    }
    runOrThrow(*_errors, finishDecompressStep, _decoder);
}

// ---------------------------------------------------------------- writing

JfifWriteFileFrame::JfifWriteFileFrame(FormatCodecPropertySetIterator* correlations)
    : _correlations(correlations), _properties(new JfifPropertySetIterator)
{
}

JfifWriteFileFrame::~JfifWriteFileFrame()
{
    delete _correlations;
    delete _properties;
}

void JfifWriteFileFrame::setColorModel(int kind)
{
    if (kind == 1)
        _colourSpace = 2;
    else if (kind == 3)
        _colourSpace = 1;
    // Changing the colour model discards the properties chosen so far; set the model first.
    resetProperties();
}

void JfifWriteFileFrame::setBitsPerPixel(int bits)
{
    // Colour rows arrive as four bytes per pixel. Until a model is set, either depth is accepted.
    const bool accepted = _colourSpace == 1 ? bits == 8 : _colourSpace == 2 ? bits == 32 : (bits == 8 || bits == 32);
    if (!accepted)
        raise<FormatCodecException>("Invalid bits used per pixel", 7);
}

void JfifWriteFileFrame::setBitsUsedPerPixel(int bits)
{
    const bool accepted = _colourSpace == 1   ? bits == 8
                          : _colourSpace == 2 ? (bits == 24 || bits == 32)
                                              : (bits == 8 || bits == 24 || bits == 32);
    if (!accepted)
        raise<FormatCodecException>("Invalid bits used per pixel", 7);
}

void JfifWriteFileFrame::setPaletteSize(int)
{
    raise<FormatCodecException>("Invalid parameter", 6);
}

void JfifWriteFileFrame::setPalette(const unsigned char*)
{
    raise<FormatCodecException>("Invalid parameter", 6);
}

// Lists what may be set, at default values, and not what has been chosen; chosen properties are
// kept in _properties.
FormatCodecPropertySetIterator* JfifWriteFileFrame::properties() const
{
    auto* set = new (std::nothrow) JfifPropertySetIterator;
    if (!set)
        return nullptr;
    const JfifDensity density;
    const JfifCompression compression;
    const JfifComment comment(AsciiStringBuffer(""), 65530);
    const JfifProgressiveOutput progressive;
    set->add(&density);
    set->add(&compression);
    set->add(&comment);
    set->add(&progressive);
    if (_correlations) {
        for (_correlations->reset(); !_correlations->atEnd(); _correlations->next()) {
            if (dynamic_cast<const FormatCodecCorrelation*>(_correlations->current()))
                set->add(_correlations->current());
            _correlations->releaseCurrent();
        }
    }
    return set;
}

FormatCodecPropertyInterface* JfifWriteFileFrame::propertyByName(const StringBuffer& name) const
{
    StringBuffer text;
    // The message numbers are those from which the property constructors load their names, and
    // must be kept in step with them.
    loadCodecMessage(7104, text);
    if (sameText(text, name))
        return new (std::nothrow) JfifDensity;
    loadCodecMessage(7106, text);
    if (sameText(text, name))
        return new (std::nothrow) JfifComment(AsciiStringBuffer(""), 65530);
    loadCodecMessage(7108, text);
    if (sameText(text, name))
        return new (std::nothrow) JfifProgressiveOutput;
    loadCodecMessage(7110, text);
    if (sameText(text, name))
        return new (std::nothrow) JfifCompression;
    return nullptr;
}

FormatCodecPropertyInterface* JfifWriteFileFrame::propertyById(int id) const
{
    switch (id) {
    case PropertyCompression: return new (std::nothrow) JfifCompression;
    case PropertyDensity: return new (std::nothrow) JfifDensity;
    case PropertyCorrelation:
        if (_correlations) {
            for (_correlations->reset(); !_correlations->atEnd(); _correlations->next()) {
                const auto* member = dynamic_cast<const FormatCodecCorrelation*>(_correlations->current());
                _correlations->releaseCurrent();
                if (member)
                    return member->clone();
            }
        }
        return nullptr;
    default: return nullptr;
    }
}

bool JfifWriteFileFrame::setProperty(const FormatCodecPropertyInterface* property)
{
    if (!property)
        return false;
    const int id = property->id();
    bool accepted = false;
    // These two are accepted by id alone, but write() acts on them only when they are a
    // JfifDensity or a JfifCompression.
    if (id == PropertyDensity || id == PropertyCompression)
        accepted = true;
    else if (id == PropertyCorrelation)
        accepted = dynamic_cast<const FormatCodecCorrelation*>(property) &&
                   static_cast<const FormatCodecCorrelation*>(property)->isValid();
    else
        accepted = dynamic_cast<const JfifProperty*>(property) != nullptr;
    if (accepted)
        _properties->add(property);
    return accepted;
}

void JfifWriteFileFrame::resetProperties()
{
    delete _properties;
    _properties = new JfifPropertySetIterator;
}

namespace {

struct Compression {
    jpeg_compress_struct* compressor;
    std::FILE* file;
    DataStreamInterface* stream;
};

void createCompressStep(void* context)
{
    auto* c = static_cast<Compression*>(context);
    jpeg_create_compress(c->compressor);
    if (c->file)
        jpeg_stdio_dest(c->compressor, c->file);
    else
        jpegStreamDestination(c->compressor, c->stream);
}

void defaultsStep(void* compressor)
{
    auto* c = static_cast<j_compress_ptr>(compressor);
    // Needs the input colour space and component count beforehand, and resets the other
    // parameters. Quality, density and the transform must therefore be set after it.
    jpeg_set_defaults(c);
    c->dct_method = JDCT_FLOAT;
}

struct Quality {
    j_compress_ptr compressor;
    int quality;
};

void qualityStep(void* context)
{
    auto* q = static_cast<Quality*>(context);
    // TRUE holds table entries to 255, so that even low qualities stay readable by baseline
    // decoders.
    jpeg_set_quality(q->compressor, q->quality, TRUE);
}

void startCompressStep(void* compressor)
{
    jpeg_start_compress(static_cast<j_compress_ptr>(compressor), TRUE);
}

struct Marker {
    j_compress_ptr compressor;
    const JOCTET* data;
    unsigned length;
};

void markerStep(void* context)
{
    auto* m = static_cast<Marker*>(context);
    // libjpeg accepts a marker only after compression has started and before the first line is
    // written.
    jpeg_write_marker(m->compressor, JPEG_COM, m->data, m->length);
}

struct Scanline {
    j_compress_ptr compressor;
    JSAMPROW row;
};

void scanlineStep(void* context)
{
    auto* s = static_cast<Scanline*>(context);
    // Once the image has all its lines, a further call does nothing.
    if (s->compressor->next_scanline < s->compressor->image_height)
        jpeg_write_scanlines(s->compressor, &s->row, 1);
}

void finishCompressStep(void* compressor)
{
    jpeg_finish_compress(static_cast<j_compress_ptr>(compressor));
}

// Owns the compressor and the output file of one write.
struct CompressionScope {
    JfifErrorManager errors{};
    jpeg_compress_struct compressor{};
    // A work file until the image is whole: nothing is left in its place
    // otherwise, even when the process is killed.
    CodecFile work;
    std::FILE* file = nullptr;
    bool created = false;
    // Runs on every way out of write(), exceptions included. The members are destroyed after this
    // body, so the error manager is still there while the compressor is torn down.
    ~CompressionScope()
    {
        if (created)
            jpeg_destroy_compress(&compressor);
        closeStdioFile(file);
    }
};

} // namespace

WriteImageFileFrameInterface* JfifWriteFile::createFrame()
{
    FormatCodecPropertySetIterator* correlations =
        _streamMode ? nullptr : new (std::nothrow) CorrelationPropertySetIterator(1, _codec, _file, nullptr);
    auto* frame = new (std::nothrow) JfifWriteFileFrame(correlations);
    // The frame's destructor deletes the correlations, so they need freeing here only when there
    // is no frame.
    if (!frame)
        delete correlations;
    return frame;
}

ImageFormatCodec* JfifWriteFile::codec() const
{
    return _codec;
}

bool JfifWriteFile::open(const FileSpecifier& file)
{
    if (file.kind() != 0)
        return false;
    // Only notes the target; nothing is created on disk until write().
    _file = file;
    return true;
}

bool JfifWriteFile::write(WriteImageFileFrameInterface* frameDescription, RowIteratorInterface* rows)
{
    auto* frame = dynamic_cast<JfifWriteFileFrame*>(frameDescription);
    // An object writes one image. `_written` is set at the very end, so a write that threw does
    // not block another attempt.
    if (_written || !frame || !rows)
        return false;
    if (rows->width() != frame->width() || rows->height() != frame->height())
        raise<FormatCodecException>("RowIterator-Set Parameters mismatch", 3);
    const int components = frame->colourSpace() == 1 ? 1 : 3;
    const std::int64_t width = frame->width();
    // The buffer must hold both what the iterator delivers and the four bytes per colour pixel
    // that the packing loop reads: for 100 colour pixels, at least 400 bytes.
    const std::int64_t given = std::max<std::int64_t>(rows->rowBytes(), width * (components == 1 ? 1 : 4));
    if (frame->colourSpace() == 0 || width < 1 || frame->height() < 1 || given > bufferLimit())
        raise<FormatCodecException>("Corrupt image file", 8);

    CompressionScope scope;
    installErrors(scope.errors);
    scope.compressor.err = &scope.errors.manager;
    if (!_streamMode) {
        if (scope.work.createWork(_file))
            scope.file = scope.work.openWorkStream();
        if (!scope.file)
            raise<FileIOException>("File Create Error", 5);
    }
    Compression compression{&scope.compressor, scope.file, _stream};
    // Set before the attempt, so that whatever a failed creation has allocated is released too.
    // The zeroed struct lets the destroy call cope with nothing having been made.
    scope.created = true;
    runOrThrow(scope.errors, createCompressStep, &compression);
    jpeg_compress_struct& c = scope.compressor;
    c.image_width = static_cast<JDIMENSION>(width);
    c.image_height = static_cast<JDIMENSION>(frame->height());
    c.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    c.input_components = components;
    runOrThrow(scope.errors, defaultsStep, &c);

    FormatCodecPropertySetIterator& chosen = frame->chosen();
    // First pass: settings that go into the header or the tables, which have to be in place before
    // compression starts. Comments wait for the second pass.
    for (chosen.reset(); !chosen.atEnd(); chosen.next()) {
        FormatCodecPropertyInterface* property = chosen.current();
        if (auto* progressive = dynamic_cast<JfifProgressiveOutput*>(property)) {
            bool value = false;
            progressive->value(value);
            c.progressive_mode = value ? TRUE : FALSE;
        } else if (property->id() == PropertyDensity && isJfifDensity(*property)) {
            const auto* density = static_cast<const JfifDensity*>(property);
            double x = 0, y = 0;
            int unit = 0;
            density->resolution(x, y);
            density->unit(unit);
            // JFIF stores densities in 16 bits. Values outside that range are left out, and
            // libjpeg's defaults remain.
            if (x > 0 && x < 65536 && y > 0 && y < 65536) {
                c.density_unit = static_cast<UINT8>(unit == 1 ? 2 : unit == 2 ? 1 : 0);
                c.X_density = static_cast<UINT16>(x);
                c.Y_density = static_cast<UINT16>(y);
            }
        } else if (property->id() == PropertyCompression) {
            if (const auto* quality = dynamic_cast<const JfifCompression*>(property)) {
                Quality q{&c, quality->value()};
                if (q.quality >= 0 && q.quality <= 100)
                    runOrThrow(scope.errors, qualityStep, &q);
            }
        } else if (property->id() == PropertyCorrelation) {
            auto* side = dynamic_cast<FormatCodecExternalCorrelation*>(property);
            if (side && side->isValid()) {
                side->setImageSize(frame->height(), frame->width());
                side->setBitsPerPixel(8);
                side->writeSideFile();
            }
        }
        chosen.releaseCurrent();
    }
    runOrThrow(scope.errors, startCompressStep, &c);
    // Second pass, between the start of compression and the first line, the only stretch where
    // comment markers may be written.
    for (chosen.reset(); !chosen.atEnd(); chosen.next()) {
        if (const auto* comment = dynamic_cast<const JfifComment*>(chosen.current())) {
            StringBuffer value;
            comment->value(value);
            Marker marker{&c, value.data(), static_cast<unsigned>(std::max(value.byteLength(), 0))};
            if (marker.data)
                runOrThrow(scope.errors, markerStep, &marker);
        }
        chosen.releaseCurrent();
    }
    DataBuffer row(static_cast<std::int32_t>(given));
    if (!row.data())
        raise<FormatCodecException>("Corrupt image file", 8);
    // Clears the row so that an iterator that leaves the buffer untouched yields zeros rather than
    // stray memory.
    std::memset(row.data(), 0, static_cast<std::size_t>(row.size()));
    rows->start();
    for (int y = 0; y < rows->height(); ++y) {
        rows->readRow(row);
        rows->nextRow();
        unsigned char* p = row.data();
        // Packs four bytes per pixel to three in place. Going forward works because the target
        // never overtakes the source: pixel 2 moves from byte 8 to byte 6.
        if (components == 3)
            for (std::int64_t x = 0; x < width; ++x)
                p[3 * x] = p[4 * x], p[3 * x + 1] = p[4 * x + 1], p[3 * x + 2] = p[4 * x + 2];
        Scanline line{&c, p};
        runOrThrow(scope.errors, scanlineStep, &line);
    }
    rows->finish();
    runOrThrow(scope.errors, finishCompressStep, &c);
    if (!_streamMode) {
        // Write errors may surface only when the buffered data goes out, so the flush is tested
        // before the file is closed. Only a fully written, closed work file is committed.
        const bool flushed = std::fflush(scope.file) == 0 && !std::ferror(scope.file);
        closeStdioFile(scope.file);
        // Keeps the scope's destructor from closing the file a second time.
        scope.file = nullptr;
        if (!flushed || !scope.work.commit())
            raise<FileIOException>("Write file error", 5);
    } else {
        _stream->close();
    }
    _written = true;
    return true;
}

// ---------------------------------------------------------------- codec

namespace {

// A codec file read from its start as a stream.
class CodecFileStream : public DataStreamInterface {
public:
    explicit CodecFileStream(const CodecFile& file) : _file(file) {}
    void read(int count, void* buffer, int& countRead) override
    {
        // At the end of the file the count is 0, which sourceFill() takes as the end of the data.
        // The position is kept here, so each stream starts at the file's beginning.
        countRead = static_cast<int>(_file.readSome(_offset, buffer, static_cast<std::size_t>(std::max(count, 0))));
        _offset += countRead;
    }
    bool write(int, const void*) override { return false; }
    bool setMode(int) override { return false; }
    bool rewind() override { return _offset = 0, true; }
    void close() override {}

private:
    const CodecFile& _file;
    std::int64_t _offset = 0;
};

struct HeaderCheck {
    jpeg_decompress_struct* decoder;
    DataStreamInterface* stream;
};

void headerCheckStep(void* context)
{
    auto* check = static_cast<HeaderCheck*>(context);
    jpeg_create_decompress(check->decoder);
    jpegStreamSource(check->decoder, check->stream);
    jpeg_read_header(check->decoder, TRUE);
}

} // namespace

int identifyJfif(const CodecFile& file)
{
    unsigned char head[4];
    // Files without the JPEG opening bytes leave here quietly. Past this point an unreadable
    // header raises an exception instead of returning a result.
    if (!file.readAt(0, head, sizeof head) || head[0] != 0xFF || head[1] != 0xD8 || head[2] != 0xFF)
        return NotRecognised;
    CodecFileStream stream(file);
    JfifErrorManager errors{};
    installErrors(errors);
    jpeg_decompress_struct decoder{};
    decoder.err = &errors.manager;
    HeaderCheck check{&decoder, &stream};
    const bool read = jpegRun(errors, headerCheckStep, &check);
    const bool arithmetic = read && decoder.arith_code;
    // Destroyed before the exception below can be raised, for this decoder has no owner that would
    // clean up.
    jpeg_destroy_decompress(&decoder);
    if (!read)
        raise<FormatCodecException>("Corrupt image file", 8);
    // The header of an arithmetic-coded image parses, but the image is reported as a variant that
    // cannot be read.
    return arithmetic ? UnsupportedVariant : Readable;
}

ReadImageFileInterface* JfifFormatCodec::openReader(const FileSpecifier& file, SideFileLocator* locator) const
{
    CorrelationPropertySetIterator* correlations = readCorrelations(this, file, locator);
    auto* read = new (std::nothrow) JfifReadFile(const_cast<JfifFormatCodec*>(this), file, correlations);
    // The reader deletes the correlations in its destructor; they are freed here only if it could
    // not be created.
    if (!read)
        delete correlations;
    return read;
}

WriteImageFileInterface* JfifFormatCodec::createWriter() const
{
    return new (std::nothrow) JfifWriteFile(const_cast<JfifFormatCodec*>(this));
}

ReadImageFileInterface* JfifFormatCodec::openStreamReader(DataStreamInterface* stream) const
{
    return new (std::nothrow) JfifReadFile(const_cast<JfifFormatCodec*>(this), stream);
}

WriteImageFileInterface* JfifFormatCodec::createStreamWriter(DataStreamInterface* stream) const
{
    return new (std::nothrow) JfifWriteFile(const_cast<JfifFormatCodec*>(this), stream);
}

} // namespace Tegula
