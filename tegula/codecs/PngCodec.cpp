/*
 * Recognises PNG files with libpng and delivers their single frame as rows and properties.
 * identifyPng classifies a file from its header, while openReader and openStreamReader make a
 * PngReadFile, which reads the chunks ahead of the pixels and lends its libpng structures to the
 * frame. The frame turns those chunks into properties when it is made, and createRowIterator then
 * sets up transforms and decodes rows. The reading and transform calls run as steps through
 * pngRun, which turns a libpng error into a return value. Frames and the first row iterator borrow
 * from the read file, so it must outlive them.
 */
#include "tegula/codecs/PngCodec.h"

#include "tegula/Exception.h"
#include "tegula/codecs/FormatCodecs.h"
#include "tegula/codecs/SideFiles.h"
#include "tegula/platform/CodecFile.h"

#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace Tegula {

namespace {

// ---- the C boundary: nothing here owns anything a longjmp could skip ----

[[noreturn]] void pngErrorExit(png_structp png, png_const_charp)
{
    // libpng requires its error handler not to return. The 1 becomes the result of setjmp in
    // pngRun, which then reports false.
    png_longjmp(png, 1);
}

void pngIgnoreWarning(png_structp, png_const_charp) {}

// libpng's own allocations stay small: a file cannot make it take more
// than its largest sane buffer (a tEXt chunk may claim 2 GiB). Refused, the
// allocation ends in libpng's out-of-memory error.
png_voidp limitedMalloc(png_structp, png_alloc_size_t size)
{
    // The smaller of the two limits wins: with a bufferLimit() of 16 MiB the cap is 16 MiB, with
    // one of 100 MiB it is 64 MiB (67,108,864 bytes).
    const png_alloc_size_t limit =
        static_cast<png_alloc_size_t>(std::min<std::int64_t>(bufferLimit(), std::int64_t{64} << 20));
    return size <= limit ? std::malloc(size) : nullptr;
}

// Pairs with the std::malloc in limitedMalloc; the two must be changed together, as libpng
// releases through this what it got there.
void limitedFree(png_structp, png_voidp pointer)
{
    std::free(pointer);
}

// Gives null when libpng cannot make the structure. The caller owns the result and must destroy it
// with png_destroy_read_struct.
png_structp createReadStruct()
{
    png_structp png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, nullptr, pngErrorExit, pngIgnoreWarning, nullptr,
                                               limitedMalloc, limitedFree);
    if (png)
        png_set_chunk_cache_max(png, 1000);
    return png;
}

using PngStep = void (*)(png_structp, png_infop, void*);

// Runs one step of libpng calls; false when libpng reported an error.
bool pngRun(png_structp png, png_infop info, PngStep step, void* context)
{
    // The jump target is good just while this function is active, so the step has to run inside
    // it. No local is changed after setjmp, so none has an indeterminate value when an error lands
    // here.
    if (setjmp(png_jmpbuf(png)))
        return false;
    step(png, info, context);
    return true;
}

// The exception starts after the longjmp has landed, so it unwinds ordinary C++ frames and not
// libpng's. The structures are not freed here; they stay with whoever owns them.
void runPngOrThrow(png_structp png, png_infop info, PngStep step, void* context)
{
    if (!pngRun(png, info, step, context))
        raise<FormatCodecException>("Corrupt image file", 8);
}

void readStreamBytes(png_structp png, png_bytep data, png_size_t length)
{
    auto* stream = static_cast<DataStreamInterface*>(png_get_io_ptr(png));
    bool complete = false;
    // The stream counts in int, so a longer request is treated as a failed read instead of being
    // narrowed.
    if (length <= INT_MAX) {
        try {
            int got = 0;
            stream->read(static_cast<int>(length), data, got);
            // A short read counts as a failure too: libpng expects the full length and has no way
            // to be told of fewer bytes.
            complete = got == static_cast<int>(length);
        } catch (TEGULAException* e) {
            delete e;
        } catch (...) {
        }
    }
    // Exceptions end above because they must not unwind through libpng's C code. The error is
    // raised here, outside the try block, so the longjmp does not leave a handler that is still
    // active.
    if (!complete)
        png_error(png, "Read Error");
}

// Turns the absolute offsets of CodecFile::readAt into the sequential reads libpng expects. It
// does not own the file.
struct FileCursor {
    const CodecFile* file;
    std::int64_t offset;
};

void readCodecFileBytes(png_structp png, png_bytep data, png_size_t length)
{
    auto* cursor = static_cast<FileCursor*>(png_get_io_ptr(png));
    if (!cursor->file->readAt(cursor->offset, data, length))
        png_error(png, "Read Error");
    // Reached after a successful read, since png_error does not return; the next request then
    // continues where this one ended.
    cursor->offset += static_cast<std::int64_t>(length);
}

void readInfoStep(png_structp png, png_infop info, void*)
{
    // Stops at the first IDAT chunk, so what the properties see are the chunks stored ahead of the
    // pixels.
    png_read_info(png, info);
}

// Carries data both ways through the void pointer of a step: kind and interlaced go in, passes and
// decodedBytes come out.
struct TransformRequest {
    int kind;
    bool interlaced;
    int passes;
    png_size_t decodedBytes;
};

void transformStep(png_structp png, png_infop info, void* context)
{
    auto* request = static_cast<TransformRequest*>(context);
    const int colourType = png_get_color_type(png, info);
    const int depth = png_get_bit_depth(png, info);
    // Rows are delivered with at most 8 bits a sample, so 16-bit samples are cut down whatever the
    // kind.
    if (depth == 16)
        png_set_strip_16(png);
    // Grey with alpha keeps its alpha only when asked for as RGBA.
    if (colourType == PNG_COLOR_TYPE_GRAY_ALPHA && request->kind != 1)
        png_set_strip_alpha(png);
    switch (request->kind) {
    // Kind 1 rows have four bytes a pixel. RGB without a key gets 0xFF as its fourth byte, which
    // makes it opaque; RGB with alpha has four channels already and needs nothing here.
    case 1:
        if (colourType == PNG_COLOR_TYPE_GRAY_ALPHA)
            png_set_gray_to_rgb(png);
        else if (png_get_valid(png, info, PNG_INFO_tRNS)) {
            // Before stripping and gamma: a key is matched at the file's depth.
            png_set_tRNS_to_alpha(png);
            if (colourType == PNG_COLOR_TYPE_GRAY)
                png_set_gray_to_rgb(png);
        }
        else if (colourType == PNG_COLOR_TYPE_RGB)
            png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
        break;
    // Palette indices narrower than a byte are spread to one per byte but not looked up: the row
    // holds indices for the palette the frame hands out.
    case 2:
        if (depth < 8)
            png_set_packing(png);
        break;
    case 3:
        // Grey alone: a tRNS stays a property, it adds no alpha byte.
        if (depth < 8)
            png_set_expand_gray_1_2_4_to_8(png);
        break;
    default: break;
    }
    double gamma = 0;
    // 2.2 is the display gamma and the second number the file's. For a file value of 0.45455 the
    // product is about 1, so the samples stay practically as they are.
    if (png_get_gAMA(png, info, &gamma))
        png_set_gamma(png, 2.2, gamma);
    if (request->interlaced)
        request->passes = png_set_interlace_handling(png);
    // Must follow the transform requests: it makes libpng apply them to the info structure, so
    // that png_get_rowbytes gives the size after the transforms. From here on the colour type and
    // depth in info describe the output, not the file.
    png_read_update_info(png, info);
    request->decodedBytes = png_get_rowbytes(png, info);
}

void readRowStep(png_structp png, png_infop, void* row)
{
    png_read_row(png, static_cast<png_bytep>(row), nullptr);
}

struct ImageRequest {
    png_bytepp rows;
    png_uint_32 height;
    int passes;
};

// An Adam7 pass fills in just its own pixels and leaves the others in the row as they were, so the
// same rows have to be passed in for each pass.
void readImageStep(png_structp png, png_infop, void* context)
{
    auto* request = static_cast<ImageRequest*>(context);
    for (int pass = 0; pass < request->passes; ++pass)
        png_read_rows(png, request->rows, nullptr, request->height);
}

struct HeaderFacts {
    int compression;
    int filter;
};

void headerFactsStep(png_structp png, png_infop info, void* context)
{
    png_read_info(png, info);
    auto* facts = static_cast<HeaderFacts*>(context);
    facts->compression = png_get_compression_type(png, info);
    facts->filter = png_get_filter_type(png, info);
}

// Sorts PNG colour types into the model kinds: 1 colour, 2 palette, 3 grey and 4 one-bit grey. A
// one-bit palette image stays kind 2. Kind 0 is refused by PngRowIterator.
int kindOf(int colourType, int depth)
{
    switch (colourType) {
    case PNG_COLOR_TYPE_GRAY:
    case PNG_COLOR_TYPE_GRAY_ALPHA: return depth == 1 ? 4 : 3;
    case PNG_COLOR_TYPE_RGB:
    case PNG_COLOR_TYPE_RGB_ALPHA: return 1;
    case PNG_COLOR_TYPE_PALETTE: return 2;
    default: return 0;
    }
}

// Worked in 64 bits so that a large width does not wrap: 600,000,000 pixels of kind 1 give
// 2,400,000,000. For 10 pixels, kind 1 takes 40 bytes, kind 4 takes 2 and the others 10.
std::int64_t deliveredRowBytes(int kind, std::int64_t width)
{
    switch (kind) {
    case 1: return 4 * width;
    case 4: return (width + 7) / 8;
    default: return width;
    }
}

bool sameName(const StringBuffer& name, const StringBuffer& other)
{
    return name == other;
}

// The position in this array is also the slot in _byId, so the loops over both must keep the same
// order.
constexpr int kGenericIds[3] = {PropertyDensity, PropertyColor, PropertyTransparency};

} // namespace

// ---------------------------------------------------------------- read file

PngReadFile::PngReadFile(PngFormatCodec* codec, const FileSpecifier& file,
                         FormatCodecPropertySetIterator* correlations)
    : _codec(codec), _file(file), _correlations(correlations)
{
    // A file that cannot be opened leaves isOpen() at 0 without an exception, whereas a damaged
    // one raises from _open_().
    _stdio = openStdioFile(file);
    if (!_stdio)
        return;
    _open_();
}

PngReadFile::PngReadFile(PngFormatCodec* codec, DataStreamInterface* stream)
    : _codec(codec), _correlations(nullptr), _stream(stream), _streamMode(true)
{
    if (_stream)
        _open_();
}

void PngReadFile::_open_()
{
    _png = createReadStruct();
    _info = _png ? png_create_info_struct(_png) : nullptr;
    if (!_info) {
        _release();
        return;
    }
    // The input has to be set before the first read, which is the readInfoStep below.
    if (_streamMode)
        png_set_read_fn(_png, _stream, readStreamBytes);
    else
        png_init_io(_png, _stdio);
    if (!pngRun(_png, _info, readInfoStep, nullptr)) {
        // This runs inside a constructor, and throwing from there skips the destructor. What the
        // object holds is therefore given back by hand before the exception.
        _release();
        delete _correlations;
        _correlations = nullptr;
        raise<FormatCodecException>("Corrupt image file", 8);
    }
    _open = 1;
}

// Can run twice, since the pointers are nulled: _open_() calls it after a failure and the
// destructor calls it again in the cases where no exception was thrown.
void PngReadFile::_release() noexcept
{
    if (_png)
        png_destroy_read_struct(&_png, _info ? &_info : nullptr, nullptr);
    _png = nullptr;
    _info = nullptr;
    closeStdioFile(_stdio);
    _stdio = nullptr;
}

PngReadFile::~PngReadFile()
{
    _release();
    if (_streamMode && _stream)
        _stream->close();
    // Null once openFrame has passed the correlations on, in which case the frame deletes them.
    delete _correlations;
}

ImageFormatCodec* PngReadFile::codec() const
{
    return _codec;
}

// The correlations move to the first frame opened, and a later one gets none. The frame also keeps
// pointers to _png, _info and _file, which stay owned by this object.
ReadImageFileFrameInterface* PngReadFile::openFrame(int index)
{
    if (index != 0 || !_open)
        return nullptr;
    FormatCodecPropertySetIterator* correlations = _correlations;
    _correlations = nullptr;
    auto* frame = new (std::nothrow) PngReadFileFrame0(_png, _info, correlations, _streamMode ? nullptr : &_file,
                                                       _streamMode ? _stream : nullptr);
    if (!frame)
        delete correlations;
    return frame;
}

// ---------------------------------------------------------------- frame

PngSource::~PngSource()
{
    if (png)
        png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    closeStdioFile(stdio);
}

// Takes over the correlations but borrows everything else. Header values, palette and chunk
// properties are captured here, before a row iterator's transforms can change info.
PngReadFileFrame0::PngReadFileFrame0(png_structp png, png_infop info, FormatCodecPropertySetIterator* correlations,
                                     const FileSpecifier* file, DataStreamInterface* stream)
    : _file(file), _stream(stream), _png(png), _info(info), _correlations(correlations)
{
    png_uint_32 width = 0, height = 0;
    int depth = 0, colourType = 0, interlace = 0;
    png_get_IHDR(png, info, &width, &height, &depth, &colourType, &interlace, nullptr, nullptr);
    _width = width;
    _height = height;
    _bitDepth = depth;
    _interlace = interlace;
    _kind = kindOf(colourType, depth);
    _channels = png_get_channels(png, info);
    png_colorp palette = nullptr;
    int entries = 0;
    // The palette pointer belongs to libpng, so the colours are copied out as red, green, blue
    // triples: entry 2 lands in bytes 6 to 8. Other kinds keep _paletteCount at 0.
    if (_kind == 2 && png_get_PLTE(png, info, &palette, &entries) && palette && entries > 0) {
        entries = std::min(entries, 256);
        _palette.resize(static_cast<std::size_t>(entries) * 3);
        for (int i = 0; i < entries; ++i) {
            _palette[static_cast<std::size_t>(3 * i)] = palette[i].red;
            _palette[static_cast<std::size_t>(3 * i + 1)] = palette[i].green;
            _palette[static_cast<std::size_t>(3 * i + 2)] = palette[i].blue;
        }
        _paletteCount = entries;
    }
    collectChunkProperties(png, info, _chunks);
    for (int i = 0; i < 3; ++i)
        _byId[i].reset(propertyById(png, info, _kind, _channels, kGenericIds[i]));
    for (int number = 0; number < 16; ++number)
        _byNumber[number].reset(chunkProperty(png, info, _kind, number));
    if (!_correlations)
        return;
    for (_correlations->reset(); !_correlations->atEnd(); _correlations->next()) {
        if (auto* side = dynamic_cast<FormatCodecExternalCorrelation*>(_correlations->current())) {
            // The size is handed over before the side file is read, with the height first. Values
            // past INT_MAX are clamped, not wrapped.
            side->setImageSize(static_cast<int>(std::min<std::uint32_t>(_height, INT_MAX)),
                               static_cast<int>(std::min<std::uint32_t>(_width, INT_MAX)));
            side->readSideFile();
        }
        _correlations->releaseCurrent();
    }
}

PngReadFileFrame0::~PngReadFileFrame0()
{
    delete _correlations;
}

void PngReadFileFrame0::size(int& height, int& width) const
{
    height = static_cast<int>(std::min<std::uint32_t>(_height, INT_MAX));
    width = static_cast<int>(std::min<std::uint32_t>(_width, INT_MAX));
}

int PngReadFileFrame0::dataType() const
{
    return _kind == 4 ? 0 : _kind == 1 ? 3 : 1;
}

// Describes the image rather than the delivered row: RGB without alpha says 24 although its rows
// use 4 bytes a pixel, and a 4-bit palette says 4 although its rows use one byte a pixel.
int PngReadFileFrame0::bitsPerPixel() const
{
    switch (_kind) {
    case 1: return _channels == 4 ? 32 : 24;
    case 2: return _bitDepth;
    case 4: return 1;
    default: return 8;
    }
}

void PngReadFileFrame0::palette(int count, unsigned char* rgb) const
{
    if (!rgb || count < 1 || _palette.empty())
        return;
    // Bytes past the stored palette are left as the caller had them: asking for 256 colours of a
    // 16-colour palette copies 48 bytes and leaves the other 720 alone.
    const std::size_t bytes = std::min(static_cast<std::size_t>(count) * 3, _palette.size());
    std::memcpy(rgb, _palette.data(), bytes);
}

// Call it before createRowIterator, for two reasons: the iterator takes _kind when it is made, and
// after its transforms the colour type in info may no longer say grey with alpha. A repeated call
// finds _kind at 1 and so adds no second transparency property.
bool PngReadFileFrame0::deliverAlpha()
{
    if (png_get_color_type(_png, _info) != PNG_COLOR_TYPE_GRAY_ALPHA)
        return false;
    if (_kind == 1)
        return true;
    deliverRgba();
    const PngTransparency alpha(_png, _info);
    _chunks.add(&alpha);
    return true;
}

// Handles grey with a transparency key itself and leaves the other images to deliverAlpha, so a
// caller wanting both needs just this call.
bool PngReadFileFrame0::deliverKeyAlpha()
{
    if (png_get_color_type(_png, _info) != PNG_COLOR_TYPE_GRAY || !png_get_valid(_png, _info, PNG_INFO_tRNS))
        return deliverAlpha();
    // The key's chunk is among the properties already.
    if (_kind != 1)
        deliverRgba();
    return true;
}

// Of the three generic properties, transparency alone depends on kind and channels, so it is the
// one looked up again.
void PngReadFileFrame0::deliverRgba()
{
    _kind = 1;
    _channels = 4;
    for (int i = 0; i < 3; ++i)
        if (kGenericIds[i] == PropertyTransparency)
            _byId[i].reset(propertyById(_png, _info, _kind, _channels, kGenericIds[i]));
}

// The first iterator continues with the structures of the read file; later ones open the file
// again or rewind the stream and own what they read with. Null means that the source or the memory
// could not be had, while damaged data raises.
RowIteratorInterface* PngReadFileFrame0::createRowIterator()
{
    png_structp png = _png;
    png_infop info = _info;
    std::unique_ptr<PngSource> source;
    if (_iterated) {
        // libpng reads forward once: a later pass reads the file again.
        source = std::make_unique<PngSource>();
        if (_file) {
            source->stdio = openStdioFile(*_file);
            if (!source->stdio)
                return nullptr;
        } else if (!_stream || !_stream->rewind()) {
            return nullptr;
        }
        source->png = createReadStruct();
        source->info = source->png ? png_create_info_struct(source->png) : nullptr;
        if (!source->info)
            return nullptr;
        if (source->stdio)
            png_init_io(source->png, source->stdio);
        else
            png_set_read_fn(source->png, _stream, readStreamBytes);
        runPngOrThrow(source->png, source->info, readInfoStep, nullptr);
        png = source->png;
        info = source->info;
    }
    // Set before the iterator is made, because its constructor already changes the libpng
    // structures; even if that fails they cannot serve a second time.
    _iterated = true;
    std::unique_ptr<PngRowIterator> rows(_interlace ? new PngInterlacedRowIterator(png, info, _kind)
                                                    : new PngRowIterator(png, info, _kind));
    if (!rows->ready())
        return nullptr;
    // For the first iterator source is null, so its structures stay with the read file. Later
    // iterators free theirs through PngSource.
    rows->adopt(std::move(source));
    return rows.release();
}

void PngReadFileFrame0::collectChunkProperties(png_structp png, png_infop info, FormatCodecPropertySetIterator& set)
{
    const int colourType = png_get_color_type(png, info);
    const int depth = png_get_bit_depth(png, info);
    auto has = [&](png_uint_32 chunk) { return png_get_valid(png, info, chunk) != 0; };
    // The properties passed in are temporaries, so the pointer is good just for the duration of
    // the call.
    auto add = [&](const FormatCodecPropertyInterface& property) { set.add(&property); };
    if (colourType == PNG_COLOR_TYPE_RGB_ALPHA || has(PNG_INFO_tRNS))
        add(PngTransparency(png, info));
    if (has(PNG_INFO_gAMA))
        add(PngGamma(png, info));
    // A density with a zero in either direction says nothing usable and is left out; propertyById
    // applies the same test.
    if (has(PNG_INFO_pHYs)) {
        const PngDensity density(png, info);
        double x = 0, y = 0;
        density.resolution(x, y);
        if (x > 0 && y > 0)
            add(density);
    }
    if (has(PNG_INFO_bKGD))
        add(PngBackground(png, info));
    if (has(PNG_INFO_sRGB))
        add(PngSRGB(png, info));
    if (has(PNG_INFO_sCAL))
        add(PngScale(png, info));
    if (has(PNG_INFO_oFFs))
        add(PngPageOffset(png, info));
    if ((colourType == PNG_COLOR_TYPE_GRAY || colourType == PNG_COLOR_TYPE_GRAY_ALPHA) &&
        (has(PNG_INFO_sBIT) || depth < 8))
        add(PngGraySignificantBits(png, info));
    if (png_get_interlace_type(png, info) == PNG_INTERLACE_ADAM7)
        add(PngInterlacing(true));
    png_textp texts = nullptr;
    int count = 0;
    png_get_text(png, info, &texts, &count);
    for (int i = 0; i < count; ++i) {
        // Values from 1 up mark international text (iTXt); tEXt and zTXt entries have lower ones
        // and are kept.
        if (texts[i].compression >= 1 || !texts[i].key)
            continue;
        for (int k = 0; k < 10; ++k) {
            if (std::strcmp(texts[i].key, pngTextKeyword(k)) != 0)
                continue;
            // The length passed on counts the terminator, so a text of 5 bytes is given as 6. A
            // missing text becomes an empty one of length 1.
            const std::size_t length = texts[i].text ? texts[i].text_length : 0;
            const StringBuffer value(static_cast<std::int32_t>(std::min<std::size_t>(length + 1, INT_MAX)),
                                     texts[i].text ? texts[i].text : "", EncodingAnsi);
            add(PngText(value, static_cast<int>(std::min<std::size_t>(length + 1, INT_MAX)), k));
            break;
        }
    }
}

FormatCodecPropertyInterface* PngReadFileFrame0::propertyById(png_structp png, png_infop info, int kind, int channels,
                                                               int id)
{
    auto has = [&](png_uint_32 chunk) { return png_get_valid(png, info, chunk) != 0; };
    switch (id) {
    case PropertyDensity: {
        if (!has(PNG_INFO_pHYs))
            return nullptr;
        std::unique_ptr<PngDensity> density(new (std::nothrow) PngDensity(png, info));
        double x = 0, y = 0;
        if (density)
            density->resolution(x, y);
        // If the allocation failed, x and y are still 0 and null results; a density that is not
        // positive is freed by the unique_ptr.
        return x > 0 && y > 0 ? density.release() : nullptr;
    }
    case PropertyTransparency:
        return (kind == 1 && channels == 4) || has(PNG_INFO_tRNS) ? new (std::nothrow) PngTransparency(png, info)
                                                                  : nullptr;
    case PropertyColor: return has(PNG_INFO_bKGD) ? new (std::nothrow) PngBackground(png, info) : nullptr;
    default: return nullptr;
    }
}

// Numbers 0 to 5 are fixed chunks and the rest are looked up as texts. The constructor calls this
// for 0 to 15 and keeps the results in _byNumber.
FormatCodecPropertyInterface* PngReadFileFrame0::chunkProperty(png_structp png, png_infop info, int kind, int number)
{
    auto has = [&](png_uint_32 chunk) { return png_get_valid(png, info, chunk) != 0; };
    {
        switch (number) {
        case 0: return has(PNG_INFO_gAMA) ? new (std::nothrow) PngGamma(png, info) : nullptr;
        case 1: return has(PNG_INFO_sCAL) ? new (std::nothrow) PngScale(png, info) : nullptr;
        case 2: return has(PNG_INFO_oFFs) ? new (std::nothrow) PngPageOffset(png, info) : nullptr;
        case 3: return has(PNG_INFO_sRGB) ? new (std::nothrow) PngSRGB(png, info) : nullptr;
        case 4: return has(PNG_INFO_hIST) ? new (std::nothrow) PngHistogram(true) : nullptr;
        case 5:
            return kind == 3 && has(PNG_INFO_sBIT) ? new (std::nothrow) PngGraySignificantBits(png, info) : nullptr;
        default: {
            // Texts: the keyword of the number names the entry.
            int keyword = -1;
            // Finds the keyword index from the number by asking a throwaway PngText for each:
            // number 15 gives index 0, "Title". Without a match keyword stays -1 and the loop
            // below does not run.
            for (int k = 0; k < 10; ++k)
                if (PngText(StringBuffer(), 0, k).pngNumber() == number)
                    keyword = k;
            png_textp texts = nullptr;
            int count = 0;
            png_get_text(png, info, &texts, &count);
            for (int i = 0; i < count && keyword >= 0; ++i) {
                if (!texts[i].key || std::strcmp(texts[i].key, pngTextKeyword(keyword)) != 0)
                    continue;
                const std::size_t length = texts[i].text ? texts[i].text_length : 0;
                const int bytes = static_cast<int>(std::min<std::size_t>(length + 1, INT_MAX));
                return new (std::nothrow)
                    PngText(StringBuffer(bytes, texts[i].text ? texts[i].text : "", EncodingAnsi), bytes, keyword);
            }
            return nullptr;
        }
        }
    }
}

// Builds a new set from the stored chunks on each call and adds the correlations that are valid at
// that moment.
FormatCodecPropertySetIterator* PngReadFileFrame0::properties() const
{
    auto* set = new (std::nothrow) PngPropertySetIterator(_chunks);
    if (!set)
        return nullptr;
    addValidCorrelations(_correlations, *set);
    return set;
}

namespace {

// The stored properties stay with the frame; a caller gets its own clone, or null where the image
// lacks the property.
FormatCodecPropertyInterface* copyOf(const std::unique_ptr<FormatCodecPropertyInterface>& property)
{
    return property ? property->clone() : nullptr;
}

} // namespace

FormatCodecPropertyInterface* PngReadFileFrame0::propertyByName(const StringBuffer& name) const
{
    // Generic names first, then the PNG names by number; the first match decides.
    StringBuffer candidate;
    for (int i = 0; i < 3; ++i) {
        genericPropertyName(kGenericIds[i], candidate);
        if (sameName(name, candidate))
            return copyOf(_byId[i]);
    }
    for (int number = 0; number <= 15; ++number) {
        pngPropertyName(number, candidate);
        if (sameName(name, candidate))
            return copyOf(_byNumber[number]);
    }
    return nullptr;
}

FormatCodecPropertyInterface* PngReadFileFrame0::propertyById(int id) const
{
    // Correlations are not stored in _byId but asked for at the time of the call.
    if (id == PropertyCorrelation)
        return firstValidCorrelation(_correlations);
    for (int i = 0; i < 3; ++i)
        if (kGenericIds[i] == id)
            return copyOf(_byId[i]);
    return nullptr;
}

// ---------------------------------------------------------------- rows

PngRowIterator::PngRowIterator(png_structp png, png_infop info, int kind) : _png(png), _info(info), _kind(kind)
{
    _width = png_get_image_width(png, info);
    _height = png_get_image_height(png, info);
    const std::int64_t rowBytes = deliveredRowBytes(kind, _width);
    // Checked in 64 bits before the narrowing to _rowBytes. Each early return leaves _ready false,
    // which createRowIterator turns into null.
    if (kind < 1 || kind > 4 || _width < 1 || _height < 1 || rowBytes > bufferLimit() || _width > INT_MAX ||
        _height > INT_MAX)
        return;
    _rowBytes = static_cast<std::int32_t>(rowBytes);
    const bool interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
    // An interlaced image is held whole: it must fit the buffer limit.
    if (interlaced && rowBytes * _height > bufferLimit())
        return;
    TransformRequest request{kind, interlaced, 1, 0};
    runPngOrThrow(png, info, transformStep, &request);
    _passes = request.passes;
    // _copyOut reads up to _rowBytes from a decoded row, so a row is given at least that much
    // room.
    _decodedBytes = std::max<std::int64_t>(static_cast<std::int64_t>(request.decodedBytes), rowBytes);
    if (_decodedBytes > bufferLimit())
        return;
    // An interlaced image is decoded into the subclass's _image and needs no row buffer here.
    _ready = request.interlaced || _buffer.resize(static_cast<std::int32_t>(_decodedBytes)) != nullptr;
}

void PngRowIterator::_copyOut(const unsigned char* row, DataBuffer& out) const
{
    if (!out.data() || !row)
        return;
    // A smaller output gets the start of the row, and a larger one keeps its remaining bytes
    // unchanged.
    const std::size_t bytes = static_cast<std::size_t>(std::min(out.size(), _rowBytes));
    if (_kind == 4) {
        // PNG's 1 is white; delivered bitonal 1 is black. Bits past the
        // last pixel stay white.
        for (std::size_t i = 0; i < bytes; ++i)
            out.data()[i] = static_cast<unsigned char>(~row[i]);
        // With a width of 10 the remainder is 2, and 0xFF00 >> 2 ends in 0xC0, which keeps the two
        // real pixels and clears six. This is skipped when the output was cut short, because its
        // last byte is then not the last of the row.
        if (_width % 8 && bytes == static_cast<std::size_t>(_rowBytes))
            out.data()[bytes - 1] &= static_cast<unsigned char>(0xFF00 >> (_width % 8));
    } else {
        std::memcpy(out.data(), row, bytes);
    }
}

// Decodes row 0 at once, so readRow can follow directly. libpng reads forward, so an iterator is
// started one time.
void PngRowIterator::start()
{
    _row = 0;
    runPngOrThrow(_png, _info, readRowStep, _buffer.data());
}

void PngRowIterator::readRow(DataBuffer& row)
{
    _copyOut(_buffer.data(), row);
}

// Returns true past the end as well, where the buffer keeps the last row; callers have to stop by
// height().
bool PngRowIterator::nextRow()
{
    ++_row;
    if (_row < _height)
        runPngOrThrow(_png, _info, readRowStep, _buffer.data());
    return true;
}

// The base class has checked the delivered size; this checks the decoded size, which is what
// start() allocates and may be larger.
PngInterlacedRowIterator::PngInterlacedRowIterator(png_structp png, png_infop info, int kind)
    : PngRowIterator(png, info, kind)
{
    // The whole image must fit the buffer limit.
    if (_ready && _decodedBytes * _height > bufferLimit())
        _ready = false;
}

void PngInterlacedRowIterator::start()
{
    _row = 0;
    if (!_image.resize(static_cast<std::int32_t>(_decodedBytes * _height)))
        raise<FormatCodecException>("Corrupt image file", 8);
    std::memset(_image.data(), 0, static_cast<std::size_t>(_image.size()));
    _rows.resize(_height);
    // The rows point into _image, so it must not be resized while they are in use. With 40 decoded
    // bytes a row, row 3 starts at byte 120.
    for (std::uint32_t y = 0; y < _height; ++y)
        _rows[y] = _image.data() + static_cast<std::size_t>(_decodedBytes) * y;
    ImageRequest request{_rows.data(), _height, _passes};
    runPngOrThrow(_png, _info, readImageStep, &request);
}

void PngInterlacedRowIterator::readRow(DataBuffer& row)
{
    if (_row < _height && _image.data())
        _copyOut(_rows[_row], row);
}

bool PngInterlacedRowIterator::nextRow()
{
    ++_row;
    return true;
}

// Call this after the last readRow, which looks its row up in _rows. The decoded image itself
// stays allocated until the iterator goes.
void PngInterlacedRowIterator::finish()
{
    _rows.clear();
    _rows.shrink_to_fit();
}

// ---------------------------------------------------------------- codec

int identifyPng(const CodecFile& file)
{
    // Room for the 8-byte signature, the length and type of the first chunk, and the 13 bytes of
    // IHDR data. The data starts at 16; after width, height, depth and colour type, the
    // compression method is at 26 and the filter method at 27.
    unsigned char head[8 + 8 + 13];
    if (!file.readAt(0, head, 8) || png_sig_cmp(head, 0, 8) != 0)
        return NotRecognised;
    // A compression or filter method libpng refuses outright is a variant.
    if (file.readAt(0, head, sizeof head) && std::memcmp(head + 12, "IHDR", 4) == 0 && (head[26] != 0 || head[27] != 0))
        return UnsupportedVariant;
    png_structp png = createReadStruct();
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return NotRecognised;
    }
    FileCursor cursor{&file, 0};
    png_set_read_fn(png, &cursor, readCodecFileBytes);
    HeaderFacts facts{0, 0};
    // Uses pngRun directly, because a broken header is an answer here (Damaged) and not an
    // exception. The structures are destroyed on both outcomes.
    const bool read = pngRun(png, info, headerFactsStep, &facts);
    png_destroy_read_struct(&png, &info, nullptr);
    if (!read)
        return Damaged;
    return facts.compression != 0 || facts.filter != 0 ? UnsupportedVariant : Readable;
}

ReadImageFileInterface* PngFormatCodec::openReader(const FileSpecifier& file, SideFileLocator* locator) const
{
    CorrelationPropertySetIterator* correlations = readCorrelations(this, file, locator);
    // nothrow covers the allocation alone; an exception for a damaged file still passes through,
    // and _open_() has deleted the correlations by then.
    auto* read = new (std::nothrow) PngReadFile(const_cast<PngFormatCodec*>(this), file, correlations);
    if (!read)
        delete correlations;
    return read;
}

ReadImageFileInterface* PngFormatCodec::openStreamReader(DataStreamInterface* stream) const
{
    return new (std::nothrow) PngReadFile(const_cast<PngFormatCodec*>(this), stream);
}

} // namespace Tegula
