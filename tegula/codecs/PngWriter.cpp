/*
 * Writes one image as a PNG through libpng, either to a work file that is committed at the end or
 * to a caller's stream. A frame collects size, colour model, palette and properties; write() then
 * turns them into a header, writes the side files, sends the rows and finishes the file. Each
 * libpng step that can fail runs in a small helper with its own setjmp and reports failure as a
 * bool. Only after such a helper has returned does write() throw, so C++ exceptions and longjmp
 * never cross each other's frames. The colour model has to be set before the properties, because
 * setting it discards them.
 */
#include "tegula/codecs/PngWriter.h"

#include "tegula/DataBuffer.h"
#include "tegula/Exception.h"
#include "tegula/codecs/FormatCodecs.h"
#include "tegula/codecs/SideFiles.h"
#include "tegula/codecs/WriterCorrelations.h"
#include "tegula/platform/CodecFile.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace Tegula {

namespace {

// ---- the C boundary: nothing here owns anything a longjmp could skip ----

[[noreturn]] void writeErrorExit(png_structp png, png_const_charp)
{
    // libpng requires that its error handler does not return. The message is dropped here, and
    // write() chooses the text the caller sees.
    png_longjmp(png, 1);
}

void writeIgnoreWarning(png_structp, png_const_charp) {}

void writeStreamBytes(png_structp png, png_bytep data, png_size_t length)
{
    auto* stream = static_cast<DataStreamInterface*>(png_get_io_ptr(png));
    // A stream that takes no more is libpng's write error.
    bool taken = false;
    // An exception must not unwind through libpng's C frames, so it becomes a flag. png_error() is
    // called after the handler has ended, because jumping out of a catch block would leave the
    // exception unfinished.
    try {
        // The stream takes an int, so a length above 2147483647 counts as refused; the short
        // circuit keeps it from being cast.
        taken = length <= 0x7FFFFFFF && stream->write(static_cast<int>(length), data);
    } catch (...) {
        taken = false;
    }
    if (!taken)
        png_error(png, "write error");
}

// Passing a null flush function would make libpng install its stdio one, which treats the I/O
// pointer as a FILE.
void flushNothing(png_structp) {}

// libpng keeps a pointer to this through all the writing, so it lives in write() itself. A null
// file means the bytes go to the stream.
struct Output {
    CodecFile* file;
    DataStreamInterface* stream;
    std::int64_t offset;
    bool refused; // the file took no more: the output's fault, not the image's
};

void writeFileBytes(png_structp png, png_bytep data, png_size_t length)
{
    auto* out = static_cast<Output*>(png_get_io_ptr(png));
    if (!out->file->writeAt(out->offset, data, length)) {
        // Has to be set before png_error(), which does not come back.
        out->refused = true;
        png_error(png, "write error");
    }
    // Moves on only after a successful write. The 8-byte PNG signature goes to offset 0, so the
    // next bytes go to offset 8.
    out->offset += static_cast<std::int64_t>(length);
}

// Borrowed pointers and plain numbers only. The vector behind chunks belongs to prepareHeader(),
// outside the reach of the jump, and is destroyed normally whether the step succeeds or fails.
struct HeaderStep {
    int width, height, depth, colourType;
    const unsigned char* palette;
    int paletteCount;
    const std::vector<const FormatCodecPropertyInterface*>* chunks;
};

bool storeHeader(png_structp png, png_infop info, const HeaderStep& h)
{
    // A libpng error arrives here as a second, nonzero return. Every helper arms the jump anew
    // because the saved point is dead once the function that set it has returned.
    if (setjmp(png_jmpbuf(png)))
        return false;
    // IHDR goes in first, since the palette and chunk setters depend on the depth and colour type
    // it stores. Interlacing starts as none and can be changed by a property applied below.
    png_set_IHDR(png, info, static_cast<png_uint_32>(h.width), static_cast<png_uint_32>(h.height), h.depth,
                 h.colourType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (h.colourType == PNG_COLOR_TYPE_PALETTE) {
        png_color entries[256];
        // Entry 2 comes from bytes 6, 7 and 8. setPaletteSize() keeps the count within the 256
        // entries, and libpng copies them, so the local array may go.
        for (int i = 0; i < h.paletteCount; ++i)
            entries[i] = png_color{h.palette[3 * i], h.palette[3 * i + 1], h.palette[3 * i + 2]};
        png_set_PLTE(png, info, entries, h.paletteCount);
    }
    // A property that matches no branch, such as a side file's correlation, adds nothing to the
    // header and is not an error.
    for (const FormatCodecPropertyInterface* property : *h.chunks) {
        if (const auto* custom = dynamic_cast<const PngCustomProperty*>(property)) {
            custom->applyTo(png, info);
        } else if (const auto* compression = dynamic_cast<const PngCompression*>(property)) {
            compression->applyTo(png, info);
        } else if (const auto* density = dynamic_cast<const PngDensity*>(property)) {
            density->applyTo(png, info);
        } else if (const auto* transparency = dynamic_cast<const PngTransparency*>(property)) {
            transparency->applyTo(png, info);

        } else if (const auto* background = dynamic_cast<const PngBackground*>(property)) {
            background->applyTo(png, info);
        }
    }
    return true;
}

bool startFile(png_structp png, png_infop info, const Output& out, int colourType, int depth, int& passes)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    // The cast drops only the parameter's const: write() owns a non-const Output, and the callback
    // advances its offset.
    if (out.file)
        png_set_write_fn(png, const_cast<Output*>(&out), writeFileBytes, flushNothing);
    else
        png_set_write_fn(png, out.stream, writeStreamBytes, flushNothing);
    // The transformations below must follow this call, because libpng checks them against the
    // depth and colour type that writing the header records in png. With the filler set, it takes
    // four bytes a pixel and stores three.
    png_write_info(png, info);
    if (colourType == PNG_COLOR_TYPE_RGB)
        png_set_filler(png, 0, PNG_FILLER_AFTER);
    else if (depth == 1 && colourType == PNG_COLOR_TYPE_GRAY)
        png_set_invert_mono(png); // one-bit rows come packed, 1 black
    else if (depth < 8)
        png_set_packing(png); // palette indices and grey samples, one a byte
    // png_set_interlace_handling() returns 7 for Adam7, and has to be called before the first row.
    passes = png_get_interlace_type(png, info) == PNG_INTERLACE_ADAM7 ? png_set_interlace_handling(png) : 1;
    return true;
}

bool writeOneRow(png_structp png, png_bytep row)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    // libpng works on its own copy of the row, so the interlaced path can hand in the same buffer
    // on every pass.
    png_write_row(png, row);
    return true;
}

bool endFile(png_structp png, png_infop info, bool flush)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    if (flush)
        png_write_flush(png);
    png_write_end(png, info);
    return true;
}

} // namespace

// Takes ownership of correlations, which may be null. A failed libpng allocation is not reported
// here; write() tests both structs before using them.
PngWriteFileFrame::PngWriteFileFrame(FormatCodecPropertySetIterator* correlations) : _correlations(correlations)
{
    _png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, writeErrorExit, writeIgnoreWarning);
    if (_png) {
        // Every size the format holds: libpng's default of a million rows
        // guards its readers, and would refuse a taller image as corrupt.
        png_set_user_limits(_png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
        _info = png_create_info_struct(_png);
    }
    _set = new PngPropertySetIterator;
}

PngWriteFileFrame::~PngWriteFileFrame()
{
    if (_png)
        png_destroy_write_struct(&_png, _info ? &_info : nullptr);
    delete _set;
    delete _correlations;
}

// Height comes first, the reverse of libpng's order.
void PngWriteFileFrame::setSize(int height, int width)
{
    _height = height;
    _width = width;
}

void PngWriteFileFrame::setColorModel(int kind)
{
    // Kind 1 reads the bit count as it stands now: 24 gives RGB, anything else RGB with alpha.
    // Call setBitsUsedPerPixel() beforehand.
    switch (kind) {
    case 1:
        _colourType = _bitsUsed == 24 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGB_ALPHA;
        break;
    case 2:
        _colourType = PNG_COLOR_TYPE_PALETTE;
        break;
    case 3:
    case 4:
        _colourType = PNG_COLOR_TYPE_GRAY;
        break;
    default:
        break;
    }
    // Whether a property is accepted depends on the colour type, so those accepted under the old
    // one are dropped, even when kind is unknown and the type stays.
    resetProperties();
}

void PngWriteFileFrame::setBitsUsedPerPixel(int bits)
{
    _bitsUsed = bits;
    if (bits == 32)
        _colourType = PNG_COLOR_TYPE_RGB_ALPHA;
}

void PngWriteFileFrame::setPaletteSize(int entries)
{
    _paletteCount = std::clamp(entries, 0, 256);
}

void PngWriteFileFrame::setPalette(const unsigned char* rgb)
{
    // Copies as many entries as setPaletteSize() has announced, so that call must come first; 16
    // entries copy 48 bytes.
    if (rgb)
        std::memcpy(_palette, rgb, static_cast<std::size_t>(_paletteCount) * 3);
}

void PngWriteFileFrame::collectWritableProperties(FormatCodecPropertySetIterator& out) const
{
    std::vector<std::unique_ptr<FormatCodecPropertyInterface>> made;
    made.emplace_back(new PngTransparency(_colourType));
    made.emplace_back(new PngCompression(6));
    made.emplace_back(new PngGamma);
    made.emplace_back(new PngDensity);
    made.emplace_back(new PngScale);
    made.emplace_back(new PngPageOffset);
    for (int i = 0; i < 10; ++i)
        made.emplace_back(new PngText(AsciiStringBuffer(""), 4096, i));
    made.emplace_back(new PngBackground);
    made.emplace_back(new PngSRGB);
    if (_colourType == PNG_COLOR_TYPE_GRAY)
        made.emplace_back(new PngGraySignificantBits);
    made.emplace_back(new PngInterlacing(false));
    // The originals are freed when made goes out of scope, so this relies on add() keeping copies.
    // setProperty() relies on it too when it adds a local.
    for (const auto& property : made)
        out.add(property.get());
}

FormatCodecPropertySetIterator* PngWriteFileFrame::properties() const
{
    // A fresh set of defaults showing what can be written, not what has been set. The frame keeps
    // no pointer to it, so the caller must delete it.
    auto* set = new PngPropertySetIterator;
    collectWritableProperties(*set);
    addCorrelations(_correlations, *set);
    return set;
}

FormatCodecPropertyInterface* PngWriteFileFrame::propertyById(int id) const
{
    switch (id) {
    case 2:
        return new PngCompression(6);
    case 3:
        return new PngDensity;
    case 6:
        return new PngTransparency(_colourType);
    case 8:
        return new PngBackground;
    case 7:
        return firstCorrelation(_correlations);
    default:
        return nullptr;
    }
}

FormatCodecPropertyInterface* PngWriteFileFrame::propertyByName(const StringBuffer& name) const
{
    StringBuffer known;
    for (int id : {3, 8, 6, 2}) {
        genericPropertyName(id, known);
        if (name == known)
            return propertyById(id);
    }
    for (int number = 0; number <= 16; ++number) {
        if (!pngPropertyName(number, known) || !(name == known))
            continue;
        switch (number) {
        case 0:
            return new PngGamma;
        case 1:
            return new PngScale;
        case 2:
            return new PngPageOffset;
        case 3:
            return new PngSRGB;
        case 4:
            return new PngHistogram;
        case 5:
            return new PngGraySignificantBits;
        case 16:
            return new PngInterlacing(false);
        default:
            // Only 6 to 15 get here, which gives text indexes 0 to 9: number 9 becomes index 3.
            return new PngText(AsciiStringBuffer(""), 4096, number - 6);
        }
    }
    return nullptr;
}

bool PngWriteFileFrame::setProperty(const FormatCodecPropertyInterface* property)
{
    if (!property)
        return false;
    bool accepted = false;
    if (const auto* custom = dynamic_cast<const PngCustomProperty*>(property)) {
        const int number = custom->pngNumber();
        // Significant bits need a grey image and a histogram needs a palette; other numbered
        // properties fit any colour type.
        accepted = number == 5   ? _colourType == PNG_COLOR_TYPE_GRAY
                   : number == 4 ? _colourType == PNG_COLOR_TYPE_PALETTE
                                 : true;
    } else {
        const int id = property->id();
        if (id == 2 || id == 3 || id == 6 || id == 8) {
            accepted = true;
        } else if (id == 7) {
            const auto* correlation = dynamic_cast<const FormatCodecCorrelation*>(property);
            accepted = correlation && correlation->isValid();
        }
    }
    const auto* transparency = dynamic_cast<const FormatCodecTransparency*>(property);
    if (accepted && property->id() == 6 && transparency && !dynamic_cast<const PngTransparency*>(property)) {
        // Another codec's transparency, kept as PNG stores it.
        const PngTransparency own(*transparency);
        _set->add(&own);
        return true;
    }
    if (accepted)
        _set->add(property);
    return accepted;
}

void PngWriteFileFrame::resetProperties()
{
    delete _set;
    _set = new PngPropertySetIterator;
}

bool PngWriteFileFrame::requiredPropertiesSet() const
{
    // A colour type of -1 means that no model has been chosen yet.
    return _colourType != -1 && _bitsPerPixel >= 1 && _height >= 1 && _width >= 1;
}

bool PngWriteFileFrame::prepareHeader()
{
    // One to seven bits are kept as the file's depth. Everything else, including 0, 24 and 32,
    // becomes 8 bits a sample.
    _fileDepth = _bitsUsed > 0 && _bitsUsed < 8 ? _bitsUsed : 8;
    _fileColourType = _colourType;
    std::vector<const FormatCodecPropertyInterface*> chunks;
    for (_set->reset(); !_set->atEnd(); _set->next())
        chunks.push_back(_set->current());
    if ((_colourType == PNG_COLOR_TYPE_RGB || _colourType == PNG_COLOR_TYPE_RGB_ALPHA) && _bitsUsed == 32) {
        // Alpha only when the caller said the fourth byte is an alpha channel.
        _fileColourType = PNG_COLOR_TYPE_RGB;
        // The first transparency property decides and the search stops there. Without one of kind
        // 0, a 32-bit image is stored as RGB and its fourth byte is dropped as filler.
        for (const FormatCodecPropertyInterface* property : chunks) {
            const auto* transparency = dynamic_cast<const FormatCodecTransparency*>(property);
            if (property->id() == 6 && transparency) {
                if (transparency->kind() == 0)
                    _fileColourType = PNG_COLOR_TYPE_RGB_ALPHA;
                break;
            }
        }
    }
    const HeaderStep step{_width, _height, _fileDepth, _fileColourType, _palette, _paletteCount, &chunks};
    return storeHeader(_png, _info, step);
}

void PngWriteFileFrame::writeSideFiles()
{
    // The namespace has to be spelled out, or the name would find this member function instead.
    Tegula::writeSideFiles(*_set, _height, _width, _bitsUsed);
}

WriteImageFileFrameInterface* PngWriteFile::createFrame()
{
    FormatCodecPropertySetIterator* sideFiles =
        _streamMode ? nullptr : new (std::nothrow) CorrelationPropertySetIterator(1, _codec, _file, nullptr);
    auto* frame = new (std::nothrow) PngWriteFileFrame(sideFiles);
    // The frame deletes the side files in its destructor; if there is no frame, nobody else would.
    if (!frame)
        delete sideFiles;
    return frame;
}

ImageFormatCodec* PngWriteFile::codec() const
{
    return _codec;
}

bool PngWriteFile::open(const FileSpecifier& file)
{
    if (file.kind() != 0)
        return false;
    // Only remembers the target. The file itself is created in write(), once the header has been
    // accepted.
    _file = file;
    return true;
}

bool PngWriteFile::write(WriteImageFileFrameInterface* description, RowIteratorInterface* rows)
{
    auto* frame = dynamic_cast<PngWriteFileFrame*>(description);
    // Misuse returns false before anything is touched, while later failures throw. A writer that
    // has finished one image refuses a second.
    if (_written || !frame || !rows)
        return false;
    if (!frame->_png || !frame->_info)
        raise<FormatCodecException>("Corrupt image file", 8);
    // Rows of another size would be read past their end.
    if (rows->width() != frame->width() || rows->height() != frame->height())
        raise<FormatCodecException>("RowIterator-Set Parameters mismatch", 3);
    if (!frame->prepareHeader())
        raise<FormatCodecException>("Corrupt image file", 8);
    frame->writeSideFiles();

    CodecFile file;
    Output out{nullptr, _stream, 0, false};
    if (!_streamMode) {
        // A work file until the image is whole: nothing is left in its place
        // otherwise, even when the process is killed.
        if (!file.createWork(_file))
            raise<FileIOException>("File Create Error", 5);
        out.file = &file;
    } else if (!_stream) {
        raise<FileIOException>("File Create Error", 5);
    }
    // libpng's failures while the file refuses bytes are the file's.
    auto failed = [&out]() -> TEGULAException* {
        if (out.refused)
            return new FileIOException(AsciiStringBuffer("Write file error"), 5);
        return new FormatCodecException(AsciiStringBuffer("Corrupt image file"), 8);
    };
    {
        int passes = 1;
        if (!startFile(frame->_png, frame->_info, out, frame->_fileColourType, frame->_fileDepth, passes))
            throw failed();
        // libpng reads whole input rows: 4 bytes a pixel for RGB, one for
        // palette and grey samples, packed bits for one-bit rows.
        const int width = frame->width();
        // For a width of 10 this gives 40 bytes for RGB, (10 + 7) / 8 = 2 for one-bit grey and 10
        // for the rest. The sums are made in 64 bits so that a large width cannot overflow.
        const std::int64_t pixelBytes = frame->_fileColourType == PNG_COLOR_TYPE_RGB ||
                                                frame->_fileColourType == PNG_COLOR_TYPE_RGB_ALPHA
                                            ? 4LL * width
                                        : frame->_fileDepth == 1 && frame->_fileColourType == PNG_COLOR_TYPE_GRAY
                                            ? (width + 7LL) / 8
                                                                 : std::int64_t{width};
        // The buffer must satisfy both sides: the iterator may fill padded rows while libpng reads
        // pixelBytes. Two packed bytes against a 4-byte iterator row make 4.
        const std::int64_t rowSize = std::max<std::int64_t>(pixelBytes, rows->rowBytes());
        if (rowSize > bufferLimit())
            raise<FileIOException>("Write file error", 5);
        const int height = rows->height();
        if (passes > 1) {
            // Adam7 needs the rows again on each pass, but the iterator is walked once, so the
            // whole image is held in memory and its total size is checked first.
            if (rowSize * height > bufferLimit())
                raise<FileIOException>("Write file error", 5);
            std::vector<std::unique_ptr<DataBuffer>> all;
            std::vector<png_bytep> pointers;
            rows->start();
            for (int y = 0; y < height; ++y) {
                all.emplace_back(new DataBuffer(static_cast<std::int32_t>(rowSize)));
                if (!all.back()->data())
                    raise<FileIOException>("Write file error", 5);
                std::memset(all.back()->data(), 0, static_cast<std::size_t>(rowSize));
                rows->readRow(*all.back());
                rows->nextRow();
                // The pointer stays valid as the vector grows, since only the unique_ptrs move and
                // not the buffers they own.
                pointers.push_back(all.back()->data());
            }
            rows->finish();
            // Every pass is given all the rows, and libpng picks the pixels that belong to it. A
            // height of 100 makes 700 calls.
            for (int pass = 0; pass < passes; ++pass) {
                for (int y = 0; y < height; ++y)
                    if (!writeOneRow(frame->_png, pointers[static_cast<std::size_t>(y)]))
                        throw failed();
            }
            if (!endFile(frame->_png, frame->_info, false))
                throw failed();
        } else {
            DataBuffer row(static_cast<std::int32_t>(rowSize));
            if (!row.data())
                raise<FileIOException>("Write file error", 5);
            // Bytes the iterator leaves unfilled are then zero rather than whatever the memory
            // held.
            std::memset(row.data(), 0, static_cast<std::size_t>(rowSize));
            rows->start();
            for (int y = 0; y < rows->height(); ++y) {
                rows->readRow(row);
                rows->nextRow();
                if (!writeOneRow(frame->_png, row.data()))
                    throw failed();
            }
            if (!endFile(frame->_png, frame->_info, true))
                throw failed();
            rows->finish();
        }
    }
    // Commits only after the closing chunk has been written; a failure before this point throws
    // and never gets here.
    if (out.file && !file.commit())
        raise<FileIOException>("File Create Error", 5);
    _written = true;
    if (_streamMode && _stream) {
        _stream->close();
    }
    return true;
}

WriteImageFileInterface* PngFormatCodec::createWriter() const
{
    // Returns null when memory runs out. The cast is needed because the writer keeps a non-const
    // codec pointer, which codec() hands out.
    return new (std::nothrow) PngWriteFile(const_cast<PngFormatCodec*>(this));
}

WriteImageFileInterface* PngFormatCodec::createStreamWriter(DataStreamInterface* stream) const
{
    // A null stream is not refused here; write() reports it as a file creation error.
    return new (std::nothrow) PngWriteFile(const_cast<PngFormatCodec*>(this), stream);
}

} // namespace Tegula
