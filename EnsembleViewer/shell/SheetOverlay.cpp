#include "EnsembleViewer/shell/SheetOverlay.h"

#include "EnsembleViewer/shell/ImagingLock.h"
#include "EnsembleViewer/shell/TiffInput.h"
#include "kvt/package/Resource.h"
#include "kvt/package/Section.h"
#include "kvt/package/reader/PackageReader.h"
#include "kvtcore/Exception.h"
#include "kvtcore/File.h"
#include "kvtcore/Stream.h"
#include "kvtcore/String.h"
#include "kvtcore/posix/FileSystem.h"
#include "tegula/CodecProperties.h"
#include "tegula/ColorModels.h"
#include "tegula/DataBuffer.h"
#include "tegula/Exception.h"
#include "tegula/FileReadDescriptor.h"
#include "tegula/ReorientFilter.h"
#include "tegula/ResamplingChain.h"
#include "tegula/RowProvider.h"
#include "tegula/Session.h"
#include "tegula/StringBuffer.h"
#include "tegula/codecs/StandardCodecs.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <memory>
#include <mutex>
#include <set>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct StreamCloser {
    void operator()(std::FILE* stream) const noexcept { std::fclose(stream); }
};
using TemporaryStream = std::unique_ptr<std::FILE, StreamCloser>;

// The image's bytes in a temporary file without a name: nothing is left
// behind, however the process ends.
TemporaryStream CopyToNamelessFile(KVTCore::KVTInputStream& image)
{
    KVTCore::KVTString unused;
    TemporaryStream file(KVTCore::KVTFileSystem::CreateTemporary(KVTCore::KVTString(L"ovr"), unused, false));
    if (!file)
        return nullptr;
    char buffer[65536];
    for (std::size_t got; (got = image.read(buffer, sizeof buffer)) != 0;)
        if (std::fwrite(buffer, 1, got, file.get()) != got)
            return nullptr;
    if (std::fflush(file.get()) != 0)
        return nullptr;
    return file;
}

// The temporary file's bytes, mapped for reading.
class MappedFile {
public:
    explicit MappedFile(int descriptor)
    {
        struct stat status {};
        if (fstat(descriptor, &status) != 0 || status.st_size <= 0)
            return;
        void* at = mmap(nullptr, static_cast<std::size_t>(status.st_size), PROT_READ, MAP_PRIVATE, descriptor, 0);
        if (at == MAP_FAILED)
            return;
        _bytes = static_cast<const unsigned char*>(at);
        _size = static_cast<std::size_t>(status.st_size);
    }
    ~MappedFile()
    {
        if (_bytes != nullptr)
            munmap(const_cast<unsigned char*>(_bytes), _size);
    }
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    const unsigned char* bytes() const noexcept { return _bytes; }
    std::size_t size() const noexcept { return _size; }

private:
    const unsigned char* _bytes = nullptr;
    std::size_t _size = 0;
};

bool IsTiff(const unsigned char* head, std::size_t size)
{
    return size >= 4 && ((std::memcmp(head, "II", 2) == 0 && (head[2] == 42 || head[2] == 43) && head[3] == 0) ||
                         (std::memcmp(head, "MM", 2) == 0 && head[2] == 0 && (head[3] == 42 || head[3] == 43)));
}

// Why a decode gave up, carried out of the imaging library's calls.
struct Failure {
    std::string reason;
};

std::string Joined(const std::vector<std::string>& messages, const char* otherwise)
{
    if (messages.empty())
        return otherwise;
    std::string out = messages.front();
    while (!out.empty() && (out.back() == '\n' || out.back() == '.'))
        out.pop_back();
    return out;
}

// A sample `c` of alpha `a` laid over white paper: what is transparent
// shows the paper, not the colour stored under it.
constexpr unsigned OnWhite(unsigned c, unsigned a)
{
    return (c * a + 255u * (255u - a) + 127u) / 255u;
}

// The same for a sample already multiplied by its alpha.
constexpr unsigned PremultipliedOnWhite(unsigned c, unsigned a)
{
    return std::min(c + 255u - a, 255u);
}

// libtiff's RGBA reader hands 16-bit grey back without its alpha, and 8-bit
// grey multiplied by it from planes but not from one plane. These put a
// strip's or tile's rows of grey and alpha (16-bit: their high bytes) as
// ABGR already laid over white paper, for the reader to place and flip as
// it does any page's, so that every layout shows alike. Rows are a strip's
// scanlines or a tile's rows apart, whatever the reader's skew counts in.
std::size_t GreyAlphaRowBytes(TIFFRGBAImage* image)
{
    const tmsize_t bytes = TIFFIsTiled(image->tif) ? TIFFTileRowSize(image->tif) : TIFFScanlineSize(image->tif);
    return bytes > 0 ? static_cast<std::size_t>(bytes) : 0;
}

// One pixel of them: grey and alpha as stored, opaque ABGR out.
template <class Sample>
std::uint32_t GreyOnWhite(const TIFFRGBAImage* image, Sample grey, Sample alpha)
{
    constexpr unsigned High = 8 * (sizeof(Sample) - 1);
    unsigned c = (unsigned{grey} >> High) ^ (image->photometric == PHOTOMETRIC_MINISWHITE ? 255u : 0u);
    const unsigned a = unsigned{alpha} >> High;
    if (a != 255)
        c = image->alpha == EXTRASAMPLE_ASSOCALPHA ? PremultipliedOnWhite(c, a) : OnWhite(c, a);
    return c | c << 8 | c << 16 | 0xFF000000u;
}

template <class Sample>
void PutGreyAlpha(TIFFRGBAImage* image, std::uint32_t* to, std::uint32_t, std::uint32_t, std::uint32_t width,
                  std::uint32_t height, std::int32_t, std::int32_t toSkew, unsigned char* from)
{
    const std::size_t rowBytes = GreyAlphaRowBytes(image);
    for (; height > 0; --height, from += rowBytes, to += static_cast<std::ptrdiff_t>(width) + toSkew) {
        const auto* samples = reinterpret_cast<const Sample*>(from);
        for (std::uint32_t x = 0; x < width; ++x)
            to[x] = GreyOnWhite(image, samples[2 * x], samples[2 * x + 1]);
    }
}

// The same from separate planes: grey in the first, alpha (when the reader
// found one) in the last.
template <class Sample>
void PutGreyAlphaPlanes(TIFFRGBAImage* image, std::uint32_t* to, std::uint32_t, std::uint32_t, std::uint32_t width,
                        std::uint32_t height, std::int32_t, std::int32_t toSkew, unsigned char* grey, unsigned char*,
                        unsigned char*, unsigned char* alpha)
{
    const std::size_t rowBytes = GreyAlphaRowBytes(image);
    for (; height > 0; --height, grey += rowBytes, alpha = alpha ? alpha + rowBytes : nullptr,
                             to += static_cast<std::ptrdiff_t>(width) + toSkew) {
        const auto* g = reinterpret_cast<const Sample*>(grey);
        const auto* a = reinterpret_cast<const Sample*>(alpha);
        for (std::uint32_t x = 0; x < width; ++x)
            to[x] = GreyOnWhite(image, g[x], a != nullptr ? a[x] : std::numeric_limits<Sample>::max());
    }
}

// What a page's rows came to, kept by the decode: a filter that owns the
// rows may be done with them (and delete them) before it asks.
struct TiffRowsRead {
    bool failed = false, damaged = false;
    bool readOn = false;   // rows after the first damage read
    std::int32_t rows = 0; // read, whole or as Group 3 resynced them
    std::int32_t asked = 0; // handed out, read or white
};

// The first page of a TIFF as rows for the imaging library: a bitonal page
// in strips scanline by scanline as one-bit rows (1 white), any other page
// libtiff reads (grey, palette, RGB, YCbCr, CMYK; tiles) through its RGBA
// reader in bands of rows as RGB, 16-bit grey with its alpha through the
// put routines above. Alpha the file's ExtraSamples names is laid over
// white paper. A scanline that does not read, or that libtiff reports an
// error for though it answers success (as its fax decoders do for data that
// is no code), loses the rest of its strip: the next strip's code starts
// afresh. Only Group 3 finds its next line's EOL and goes on within the
// strip. The record's damaged says so, with the first reason in the
// handle's messages; failed when the page ends there, in its last strip. A
// strip or row of tiles the RGBA reader does not read or decode is white,
// and damaged says so; a band none of whose strips reads ends the page.
class TiffRows : public Tegula::RowProviderInterface {
public:
    TiffRows(TIFF* tiff, TiffMessages& messages, TiffRowsRead& read) : _tiff(tiff), _messages(messages), _read(read)
    {
        std::uint32_t width = 0, height = 0;
        if (TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width) != 1 || TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height) != 1 ||
            width == 0 || height == 0 || width > std::numeric_limits<std::int32_t>::max() ||
            height > std::numeric_limits<std::int32_t>::max())
            throw Failure{"its TIFF page has no size"};
        _width = static_cast<std::int32_t>(width);
        _height = static_cast<std::int32_t>(height);
        std::uint16_t bits = 1, samples = 1, photometric = 0, orientation = ORIENTATION_TOPLEFT, planar = PLANARCONFIG_CONTIG;
        TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
        TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
        TIFFGetFieldDefaulted(tiff, TIFFTAG_ORIENTATION, &orientation);
        TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
        const bool photometricKnown = TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric) == 1;
        _bitonal = bits == 1 && samples == 1 && photometricKnown &&
                   (photometric == PHOTOMETRIC_MINISWHITE || photometric == PHOTOMETRIC_MINISBLACK) &&
                   orientation == ORIENTATION_TOPLEFT && planar == PLANARCONFIG_CONTIG && !TIFFIsTiled(tiff) &&
                   static_cast<std::int64_t>(TIFFScanlineSize64(tiff)) == (std::int64_t{_width} + 7) / 8;
        _whiteIsZero = photometric == PHOTOMETRIC_MINISWHITE;
        std::uint16_t compression = COMPRESSION_NONE;
        TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
        _resyncs = compression == COMPRESSION_CCITTFAX3;
        std::uint32_t rowsPerStrip = 0;
        TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
        _rowsPerStrip = rowsPerStrip == 0 ? _height : static_cast<std::int32_t>(std::min<std::uint32_t>(rowsPerStrip, height));
        // Only what the file calls alpha is alpha: libtiff takes an
        // unspecified fourth sample for associated alpha.
        std::uint16_t extraCount = 0;
        std::uint16_t* extraKinds = nullptr;
        TIFFGetFieldDefaulted(tiff, TIFFTAG_EXTRASAMPLES, &extraCount, &extraKinds);
        const std::uint16_t alpha = extraCount >= 1 && extraKinds != nullptr ? extraKinds[0] : EXTRASAMPLE_UNSPECIFIED;
        const bool hasAlpha = alpha == EXTRASAMPLE_ASSOCALPHA || alpha == EXTRASAMPLE_UNASSALPHA;
        const bool grey = photometricKnown && (photometric == PHOTOMETRIC_MINISWHITE || photometric == PHOTOMETRIC_MINISBLACK);
        if (_bitonal) {
            _model.reset(new Tegula::BitonalModel);
        } else {
            char why[1024] = {};
            if (TIFFRGBAImageOK(tiff, why) != 1 || TIFFRGBAImageBegin(&_image, tiff, 0, why) != 1)
                throw Failure{why[0] != 0 ? why : "libtiff does not read its TIFF page"};
            _begun = true;
            // libtiff turns a page only by flips: one stored turned by a
            // quarter (orientations 5 to 8) comes as stored, and is turned
            // once scaled (turn()).
            _turn = orientation >= ORIENTATION_LEFTTOP && orientation <= ORIENTATION_LEFTBOT
                        ? Tegula::frameOrientationOfTag(orientation)
                        : 0;
            _image.req_orientation = _turn != 0 ? orientation : ORIENTATION_TOPLEFT;
            _bottomUp = orientation == ORIENTATION_BOTRIGHT || orientation == ORIENTATION_BOTLEFT;
            // Grey's rows with alpha come laid over the paper already.
            const bool greyAlpha = hasAlpha && grey && (bits == 8 || bits == 16) && samples == 2;
            if (greyAlpha && _image.isContig)
                _image.put.contig = bits == 8 ? PutGreyAlpha<std::uint8_t> : PutGreyAlpha<std::uint16_t>;
            else if (greyAlpha)
                _image.put.separate = bits == 8 ? PutGreyAlphaPlanes<std::uint8_t> : PutGreyAlphaPlanes<std::uint16_t>;
            _model.reset(new Tegula::RgbModel(24));
            // libtiff multiplies RGB by its alpha, but hands 8-bit grey back
            // as stored.
            if (hasAlpha && _image.alpha != 0 && !greyAlpha)
                _paper = grey && alpha == EXTRASAMPLE_UNASSALPHA ? Paper::Straight : Paper::Premultiplied;
            std::uint32_t tileRows = 0;
            _pieceRows = TIFFIsTiled(tiff) && TIFFGetField(tiff, TIFFTAG_TILELENGTH, &tileRows) == 1 && tileRows > 0
                             ? static_cast<std::int32_t>(std::min<std::uint32_t>(tileRows, height))
                             : _rowsPerStrip;
            // Bands of about 4 MiB, never less than a row.
            _bandRows = static_cast<std::int32_t>(std::clamp<std::int64_t>((std::int64_t{1} << 20) / _width, 1, _height));
        }
        const std::int64_t rowBytes = Tegula::DataModel::rowBytes(static_cast<std::uint32_t>(_width), _model->dataType());
        const std::int64_t band = _bitonal ? (std::int64_t{_width} + 7) / 8 : std::int64_t{_width} * 4 * _bandRows;
        if (rowBytes <= 0 || rowBytes > Tegula::bufferLimit() || band > Tegula::bufferLimit())
            throw Failure{"its rows are wider than the imaging library's buffers"};
        _rowBytes = static_cast<int>(rowBytes);
        // Filled by libtiff before it is read: no zeros first.
        if (!_bitonal)
            _band = std::make_unique_for_overwrite<std::uint32_t[]>(static_cast<std::size_t>(_width) *
                                                                    static_cast<std::size_t>(_bandRows));
    }
    ~TiffRows() override
    {
        if (_begun)
            TIFFRGBAImageEnd(&_image);
    }
    TiffRows(const TiffRows&) = delete;
    TiffRows& operator=(const TiffRows&) = delete;

    void getNextRow(Tegula::DataBuffer& row) override
    {
        const std::int32_t y = _next++;
        ++_read.asked;
        unsigned char* out = row.data();
        if (_read.failed || y < _lostUntil) {
            std::memset(out, 0xFF, static_cast<std::size_t>(_rowBytes));
            return;
        }
        if (_bitonal) {
            if (!readScanline(out, y)) {
                std::memset(out, 0xFF, static_cast<std::size_t>(_rowBytes));
                return;
            }
            if (_whiteIsZero)
                for (int i = 0, n = (_width + 7) / 8; i < n; ++i)
                    out[i] = static_cast<unsigned char>(~out[i]);
            return;
        }
        if ((_bandFilled == 0 || y >= _bandTop + _bandFilled) && !readBand(y)) {
            std::memset(out, 0xFF, static_cast<std::size_t>(_rowBytes));
            return;
        }
        if (!_lost.empty() && _lost[static_cast<std::size_t>(y - _bandTop)] != 0) {
            std::memset(out, 0xFF, static_cast<std::size_t>(_rowBytes));
            return;
        }
        const std::uint32_t* from = _band.get() + static_cast<std::size_t>(y - _bandTop) * static_cast<std::size_t>(_width);
        switch (_paper != Paper::None && opaque(from) ? Paper::None : _paper) {
        case Paper::None:
            for (int x = 0; x < _width; ++x) {
                const std::uint32_t abgr = from[x];
                out[4 * x] = static_cast<unsigned char>(TIFFGetR(abgr));
                out[4 * x + 1] = static_cast<unsigned char>(TIFFGetG(abgr));
                out[4 * x + 2] = static_cast<unsigned char>(TIFFGetB(abgr));
                out[4 * x + 3] = 0xFF;
            }
            break;
        case Paper::Premultiplied:
            layOnWhite<PremultipliedOnWhite>(from, out);
            break;
        case Paper::Straight:
            layOnWhite<OnWhite>(from, out);
            break;
        }
        ++_read.rows;
    }
    int rowsRemaining() const override { return _height - _next; }
    Tegula::Size& size(Tegula::Size& out) const override { return out = Tegula::Size{_width, _height}; }
    const Tegula::DataModel& dataModel() const override { return *_model; }
    bool hasSpans() const override { return false; }
    bool nextSpan(int& first, int& count) override { return first = 0, count = _width, true; }
    void resetSpans() override {}
    int spanCount() const override { return 1; }
    int rowBytes() const override { return _rowBytes; }
    bool isValid() const override { return true; }
    // Once the page ended, every row still to come is white paper.
    bool restIs(Tegula::RowFill fill) const override
    {
        return _next >= _height || (fill == Tegula::RowFill::Ones && _read.failed);
    }

    // Reads the first band of a page the RGBA reader reads ahead of its
    // rows; true when it read (`failed` says when not).
    bool readFirstBand() { return _bitonal || _bandFilled != 0 || readBand(0); }

    // The frame code (as Tegula::ReorientFilter takes it) that turns the
    // rows upright; 0 when they come upright. From 4 on the upright page
    // is as wide as the rows are many.
    int turn() const noexcept { return _turn; }

private:
    // How alpha meets the paper: none to lay (the file has no alpha, or
    // libtiff hands it back opaque), over samples multiplied by it or not.
    enum class Paper { None, Premultiplied, Straight };

    void fail()
    {
        _read.failed = true;
        _read.damaged = true;
    }

    // Upright rows [top, top + count) into `into`: true when the reader
    // read them, `clean` when it said no error either. libtiff flips the
    // stored rows it is asked for, so a page stored bottom up has them at
    // the other end.
    bool readRows(std::int32_t top, std::int32_t count, std::uint32_t* into, bool& clean)
    {
        _image.row_offset = static_cast<int>(_bottomUp ? _height - top - count : top);
        _image.col_offset = 0;
        const std::size_t errors = _messages.errors.size();
        const bool read =
            TIFFRGBAImageGet(&_image, into, static_cast<std::uint32_t>(_width), static_cast<std::uint32_t>(count)) == 1;
        clean = read && _messages.errors.size() == errors;
        return read;
    }

    // The band from row y; false when the reader reads none of it, which
    // ends the page.
    bool readBand(std::int32_t y)
    {
        _bandTop = y;
        _bandFilled = std::min(_bandRows, _height - y);
        _lost.clear();
        const std::size_t errors = _messages.errors.size();
        bool clean = false;
        if (readRows(y, _bandFilled, _band.get(), clean) && clean) {
            _read.readOn = _read.readOn || _read.damaged;
            return true;
        }
        // The reader goes on past a strip or tile that does not decode with
        // what its buffer held before, and stops at one it cannot read: the
        // band again a strip or a row of tiles at a time, those that do not
        // read white. The first reason speaks for the page.
        _messages.errors.resize(errors);
        _lost.assign(static_cast<std::size_t>(_bandFilled), 0);
        bool any = false;
        for (std::int32_t top = y, end = y + _bandFilled; top < end;) {
            // The piece of the upright row `top`, from it on within the band.
            const std::int64_t stored = _bottomUp ? std::int64_t{_height} - 1 - top : top;
            const std::int64_t first = stored / _pieceRows * _pieceRows;
            const std::int64_t rest = _bottomUp ? stored - first + 1 : first + _pieceRows - stored;
            const auto count = static_cast<std::int32_t>(std::min<std::int64_t>(rest, end - top));
            const std::size_t before = _messages.errors.size();
            const std::size_t at = static_cast<std::size_t>(top - y);
            any = readRows(top, count, _band.get() + at * static_cast<std::size_t>(_width), clean) || any;
            if (clean) {
                _read.readOn = _read.readOn || _read.damaged;
            } else {
                if (_read.damaged)
                    _messages.errors.resize(before);
                _read.damaged = true;
                std::fill_n(_lost.begin() + static_cast<std::ptrdiff_t>(at), count, 1);
            }
            top += count;
        }
        if (!any)
            fail();
        return any;
    }

    // Row y into `into`; false when it is lost, with the rest of its strip.
    bool readScanline(void* into, std::int32_t y)
    {
        const std::size_t errors = _messages.errors.size();
        const bool read = TIFFReadScanline(_tiff, into, static_cast<std::uint32_t>(y), 0) >= 0;
        const bool clean = _messages.errors.size() == errors;
        // The first reason speaks for the page: a line gone wrong each row
        // would pile up one a row.
        if (_read.damaged)
            _messages.errors.resize(errors);
        if (read && (clean || _resyncs)) {
            _read.readOn = _read.readOn || _read.damaged;
            _read.damaged = _read.damaged || !clean;
            ++_read.rows;
            return true;
        }
        const std::int64_t next = (std::int64_t{y} / _rowsPerStrip + 1) * _rowsPerStrip;
        if (next >= _height)
            fail();
        else
            _lostUntil = static_cast<std::int32_t>(next);
        _read.damaged = true;
        return false;
    }

    // Whether every pixel of a band row is opaque: one pass that needs no
    // branch a pixel, and then the plain copy.
    bool opaque(const std::uint32_t* from) const
    {
        std::uint32_t all = 0xFFFFFFFFu;
        for (int x = 0; x < _width; ++x)
            all &= from[x];
        return TIFFGetA(all) == 255;
    }

    // One band row, what is not opaque laid on white; opaque pixels are
    // copied as they are.
    template <unsigned (*Lay)(unsigned, unsigned)>
    void layOnWhite(const std::uint32_t* from, unsigned char* out) const
    {
        for (int x = 0; x < _width; ++x, out += 4) {
            const std::uint32_t abgr = from[x];
            const unsigned a = TIFFGetA(abgr);
            unsigned r = TIFFGetR(abgr), g = TIFFGetG(abgr), b = TIFFGetB(abgr);
            if (a != 255) {
                r = Lay(r, a);
                g = Lay(g, a);
                b = Lay(b, a);
            }
            out[0] = static_cast<unsigned char>(r);
            out[1] = static_cast<unsigned char>(g);
            out[2] = static_cast<unsigned char>(b);
            out[3] = 0xFF;
        }
    }

    TIFF* _tiff;
    TiffMessages& _messages;
    std::int32_t _width = 0, _height = 0, _next = 0;
    int _turn = 0;
    int _rowBytes = 0;
    TiffRowsRead& _read;
    bool _bitonal = false, _whiteIsZero = false, _begun = false, _resyncs = false, _bottomUp = false;
    Paper _paper = Paper::None;
    std::int32_t _rowsPerStrip = 1, _lostUntil = 0;
    std::unique_ptr<Tegula::DataModel> _model;
    TIFFRGBAImage _image{};
    std::unique_ptr<std::uint32_t[]> _band;
    std::int32_t _bandRows = 1, _bandTop = 0, _bandFilled = 0;
    std::int32_t _pieceRows = 1; // a strip's or a row of tiles'
    std::vector<unsigned char> _lost; // the band's rows left white, when some are
};

// A frame's rows with what is transparent laid over white paper: the
// input's rows, size and spans, the model a subclass gives.
class OverWhiteFilter : public Tegula::RowProviderInterface {
public:
    explicit OverWhiteFilter(Tegula::RowProviderInterface* input) : _input(input) {}

    void getNextRow(Tegula::DataBuffer& row) override { _input->getNextRow(row); }
    int rowsRemaining() const override { return _input->rowsRemaining(); }
    Tegula::Size& size(Tegula::Size& out) const override { return _input->size(out); }
    bool hasSpans() const override { return _input->hasSpans(); }
    bool nextSpan(int& first, int& count) override { return _input->nextSpan(first, count); }
    void resetSpans() override { _input->resetSpans(); }
    int spanCount() const override { return _input->spanCount(); }
    int rowBytes() const override { return _input->rowBytes(); }
    bool isValid() const override { return _input->isValid(); }

protected:
    std::unique_ptr<Tegula::RowProviderInterface> _input;
    int _width = [this] {
        Tegula::Size own;
        _input->size(own);
        return own.width;
    }();
};

// RGBA rows (alpha not premultiplied, or the codec's alpha of a colour key
// in the fourth byte) laid over white paper as RGB rows.
class OverWhite : public OverWhiteFilter {
public:
    using OverWhiteFilter::OverWhiteFilter;

    void getNextRow(Tegula::DataBuffer& row) override
    {
        _input->getNextRow(row);
        unsigned char* p = row.data();
        // A row wholly opaque is left as it is, after one pass over its alphas.
        unsigned all = 255;
        for (int x = 0; x < _width; ++x)
            all &= p[4 * x + 3];
        if (all == 255)
            return;
        for (int x = 0; x < _width; ++x, p += 4) {
            const unsigned alpha = p[3];
            if (alpha == 255)
                continue;
            for (int c = 0; c < 3; ++c)
                p[c] = static_cast<unsigned char>(OnWhite(p[c], alpha));
            p[3] = 0xFF;
        }
    }
    const Tegula::DataModel& dataModel() const override { return _model; }
    bool hasSpans() const override { return false; }
    bool nextSpan(int& first, int& count) override { return first = 0, count = _width, true; }
    void resetSpans() override {}
    int spanCount() const override { return 1; }

private:
    Tegula::RgbModel _model{24};
};

// Palette rows as they are, under entries laid over white by the alphas the
// file gives them.
class PaletteOverWhite : public OverWhiteFilter {
public:
    PaletteOverWhite(Tegula::RowProviderInterface* rows, const Tegula::RgbPaletteModel& palette,
                     const unsigned char (&alphas)[256])
        : OverWhiteFilter(rows), _model(palette.bitsUsedPerPixel(), palette.entryCount(), nullptr)
    {
        std::uint32_t entries[256] = {};
        const int count = palette.entryCount();
        palette.getEntries(0, count, entries);
        for (int i = 0; i < count; ++i) {
            const unsigned alpha = alphas[i];
            std::uint32_t laid = 0xFF000000u;
            for (int shift = 0; shift < 24; shift += 8) {
                const unsigned c = (entries[i] >> shift) & 0xFFu;
                laid |= OnWhite(c, alpha) << shift;
            }
            entries[i] = laid;
        }
        _model.setEntries(0, count, entries);
    }
    const Tegula::DataModel& dataModel() const override { return _model; }

private:
    Tegula::RgbPaletteModel _model;
};

// The first frame's rows laid over white paper when it has transparent
// pixels its rows carry (RGBA rows, a palette's alphas, a colour key);
// else null.
Tegula::RowProviderInterface* OverWhiteRows(Tegula::FileReadDescriptor& image)
{
    // Grey with alpha, or with a colour key, comes as RGBA only when asked.
    image.deliverKeyAlpha();
    const std::unique_ptr<Tegula::FormatCodecPropertyInterface> property(
        image.getProperty(Tegula::PropertyTransparency));
    const auto* transparency = dynamic_cast<const Tegula::FormatCodecTransparency*>(property.get());
    const Tegula::DataModel* model = image.dataModel();
    if (transparency == nullptr || model == nullptr)
        return nullptr;
    if (const auto* palette = dynamic_cast<const Tegula::RgbPaletteModel*>(model)) {
        unsigned char alphas[256] = {};
        if (!transparency->paletteAlphas(alphas))
            return nullptr;
        Tegula::RowProviderInterface* rows = image.rowProvider();
        return rows != nullptr ? new PaletteOverWhite(rows, *palette, alphas) : nullptr;
    }
    const auto* rgb = dynamic_cast<const Tegula::RgbModel*>(model);
    if (rgb == nullptr || rgb->pixelType() != 8)
        return nullptr;
    if (model->bitsUsedPerPixel() == 32) {
        Tegula::RowProviderInterface* rows = image.rowProvider(Tegula::RgbModel(32));
        return rows != nullptr ? new OverWhite(rows) : nullptr;
    }
    // An RGB colour key: the codec's rows keep its alpha in their fourth byte.
    if (model->bitsUsedPerPixel() != 24 || transparency->kind() != 3)
        return nullptr;
    Tegula::RowProviderInterface* rows = image.rowProvider();
    return rows != nullptr ? new OverWhite(rows) : nullptr;
}


// What a decode is asked for: the scaled size and the part of it to keep.
struct Request {
    double scale = 1;
    Tegula::Size own, scaled;
    OvOverlayWindow window;
};

// The kernel of a reduction, a filter over every source pixel under a drawn
// one: Mitchell's down to a fifth, which leaves less moire of a printed
// halftone and crisper strokes than the triangle (it passes more below half
// the drawn pixels' rate and less above it); below a fifth its window, twice
// the triangle's (a support of 2 drawn pixels), would span over ten source
// pixels each way, twenty in all, so the triangle's there.
int ReductionKernelOf(const Request& request)
{
    const double across = static_cast<double>(request.scaled.width) / request.own.width;
    const double down = static_cast<double>(request.scaled.height) / request.own.height;
    constexpr int Triangle = 1, Mitchell = 6;
    return std::max(across, down) > 0.2 ? Mitchell : Triangle;
}

// The window as white paper, where its rows are copied.
void BlankWindow(const OvOverlayWindow& w, OvOverlayPixels& out)
{
    out.width = w.right - w.left;
    out.height = w.bottom - w.top;
    out.rgb.assign(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height), 0xFFFFFFu);
}

// The rows of `head` (RGB, at the request's scaled size) copied where the
// window lies, stopping after its last row, once `paper` (the chain below
// the colour conversion, row for row the same) says the rest of its rows
// is white paper, or when `readNone` says the source has failed without a
// row that read (the image fails whole). Answers the rows copied.
int CopyWindow(Tegula::RowProviderInterface& head, const Request& request, OvOverlayPixels& out,
               const Tegula::RowProviderInterface* paper, const std::function<bool()>& readNone)
{
    const OvOverlayWindow& w = request.window;
    out.left = w.left;
    out.top = w.top;
    out.scaledWidth = request.scaled.width;
    out.scaledHeight = request.scaled.height;
    Tegula::DataBuffer row(head.rowBytes());
    if (row.size() < head.rowBytes())
        throw Failure{"no memory for its rows"};
    int copied = 0;
    for (int y = 0; y < w.bottom && head.rowsRemaining() > 0; ++y) {
        if (paper != nullptr && paper->restIs(Tegula::RowFill::Ones))
            break;
        head.getNextRow(row);
        if (readNone())
            break;
        if (y < w.top)
            continue;
        // Made once a row has read: a file that reads nothing costs nothing
        // of its declared size.
        if (copied == 0)
            BlankWindow(w, out);
        const unsigned char* p = row.data() + static_cast<std::size_t>(w.left) * 4;
        std::uint32_t* target = out.rgb.data() + static_cast<std::size_t>(y - w.top) * static_cast<std::size_t>(out.width);
        for (int x = 0; x < out.width; ++x, p += 4)
            target[x] = (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
        ++copied;
    }
    return copied;
}

// The scaled size the imaging library gives for `scale` (its own size at
// 1 and above).
Tegula::Size ScaledOf(Tegula::Size own, double scale)
{
    if (!(scale < 1))
        return own;
    double width = 0, height = 0;
    Tegula::FileReadDescriptorImp::scaledSize(own, scale, width, height);
    return Tegula::Size{static_cast<std::int32_t>(width), static_cast<std::int32_t>(height)};
}

// Heads a chain with the conversion to RGB rows, or fails.
std::unique_ptr<Tegula::RowProviderInterface> AsRgb(Tegula::RowProviderInterface* head)
{
    if (head == nullptr)
        throw Failure{"the imaging library cannot scale its rows"};
    const Tegula::RgbModel rgb(24);
    Tegula::RowProviderInterface* converted = Tegula::convertRows(head, rgb);
    if (converted == nullptr) {
        delete head;
        throw Failure{"its colours do not convert to RGB"};
    }
    return std::unique_ptr<Tegula::RowProviderInterface>(converted);
}

// What planning a decode answers: the request for the image's own size,
// or false to decode nothing (its size was all that was wanted).
using Planner = std::function<bool(Tegula::Size own, Request& request)>;

// A session of the imaging library for one decode, under the imaging lock:
// its paging file (what its tiled images need) loses its name at once, and
// the session ends with the object.
class OwnSession {
public:
    OwnSession() : _pageFile(std::string(KVTCore::KVTFileSystem::TemporaryFolder()) + "/IMGXXXXXX")
    {
        const int descriptor = mkstemp(_pageFile.data());
        if (descriptor < 0)
            throw Failure{"no paging file for the imaging library"};
        ::close(descriptor);
        try {
            _session = Tegula::getOrCreateSession(Tegula::localFile(_pageFile), 0);
        } catch (...) {
            end();
            throw;
        }
        std::remove(_pageFile.c_str());
        if (_session == nullptr) {
            end();
            throw Failure{"the imaging library has no session"};
        }
        _session->setMemoryLimit(0);
    }
    ~OwnSession() { end(); }
    OwnSession(const OwnSession&) = delete;
    OwnSession& operator=(const OwnSession&) = delete;
    Tegula::TEGULASession& get() const noexcept { return *_session; }

private:
    void end() noexcept
    {
        Tegula::destroySession();
        std::remove(_pageFile.c_str());
    }

    std::string _pageFile;
    Tegula::TEGULASession* _session = nullptr;
};

// A TIFF's first page, through libtiff and the imaging library's resampling.
// `cut` says why and which rows show when some of its rows do not read.
OvOverlayPixels DecodeTiff(const unsigned char* bytes, std::size_t size, const Planner& plan, Tegula::Size& own,
                           std::string& cut, TiffRowsRead& read)
{
    OvOverlayPixels out;
    // The rows go through the imaging library's filters: one user at a time.
    std::lock_guard<std::mutex> hold(OvImagingLock());
    TIFFBufferInputStream stream(bytes, size);
    TiffMessages messages;
    TiffHandle tiff(OpenTiffInput(stream, messages, true));
    if (!tiff)
        throw Failure{Joined(messages.errors, "libtiff does not open it")};
    auto* rows = new TiffRows(tiff.get(), messages, read);
    std::unique_ptr<Tegula::RowProviderInterface> source(rows);
    source->size(own);
    const int turn = rows->turn();
    if (turn >= 4)
        std::swap(own.width, own.height);
    Request request;
    if (!plan(own, request))
        return out;
    const auto reason = [&messages] { return Joined(messages.errors, "a strip of it does not read"); };
    // A turn pastes each band of rows it takes into its tiles: a page whose
    // first band does not read ends here, before a band of tiles as wide as
    // it declares is made.
    if (turn != 0 && !rows->readFirstBand())
        throw Failure{reason()};
    // A large page is turned in a tiled image, which pages through a session.
    std::optional<OwnSession> session;
    if (turn != 0)
        session.emplace();
    Tegula::RowProviderInterface* head = source.release();
    if (request.scaled.width != own.width || request.scaled.height != own.height) {
        // The stored rows, before they are turned upright.
        Tegula::Size stored = request.scaled;
        if (turn >= 4)
            std::swap(stored.width, stored.height);
        std::unique_ptr<Tegula::RowProviderInterface> held(head);
        // Reduced as the upright page is, turned after: a page is never
        // held whole at its own size.
        head = Tegula::buildResamplingChain(held.release(), &stored, ReductionKernelOf(request), false, false, false,
                                            nullptr, turn);
    }
    if (head != nullptr && turn != 0) {
        try {
            // White paper where the page ended: the turn copies no row after it.
            head = new Tegula::ReorientFilter(head, turn, Tegula::RowFill::Ones);
        } catch (Tegula::TEGULAException* e) {
            delete e;
            throw Failure{"its page cannot be turned upright"};
        }
    }
    // A filter reads ahead of the rows it gives: its own rows end where
    // none of them takes a row that read, and the copy goes on to there.
    // A turn reads the rows as it is made, up to where the page ended, and
    // then gives its paper below.
    const Tegula::RowProviderInterface* paper = head;
    std::unique_ptr<Tegula::RowProviderInterface> chain = AsRgb(head);
    const int copied = CopyWindow(*chain, request, out, paper, [&read] { return read.failed && read.rows == 0; });
    if (read.damaged) {
        if (read.failed && read.rows == 0)
            throw Failure{reason()};
        // What did read shows; the rest stays white, a window wholly below
        // the cut too (the page is not lost for its other windows).
        if (copied == 0)
            BlankWindow(request.window, out);
        cut = reason() + (read.readOn ? "; the rows that decode are shown" : "; the rows before it are shown");
    }
    return out;
}

std::string Utf8(const Tegula::StringBuffer& text) { return Tegula::toUtf8(text); }

// The first frame of a file the imaging library's codecs read, in a session
// of its own: at its own size, or through the scaled row provider.
OvOverlayPixels DecodeWithCodecs(const std::string& path, const Planner& plan, Tegula::Size& own, bool& endedEarly)
{
    OvOverlayPixels out;
    std::lock_guard<std::mutex> hold(OvImagingLock());
    std::string reason;
    try {
        OwnSession session;
        Tegula::StandardCodecs codecs;
        codecs.registerWith(session.get());
        Tegula::FileReadDescriptor image(Tegula::localFile(path));
        if (image.dataModel() == nullptr)
            throw Failure{"its first frame does not open"};
        image.representation().orientedSize(own);
        Request request;
        if (!plan(own, request))
            return out;
        Tegula::RowProviderInterface* head = nullptr;
        // What is transparent is laid over the paper before it is scaled.
        if (Tegula::RowProviderInterface* laid = OverWhiteRows(image)) {
            head = laid;
            const int orientation = image.orientation();
            if (request.scaled.width != own.width || request.scaled.height != own.height) {
                // The stored rows, before they are turned upright.
                Tegula::Size stored = request.scaled;
                if (orientation >= 4)
                    std::swap(stored.width, stored.height);
                head = Tegula::buildResamplingChain(head, &stored, ReductionKernelOf(request), false, false, false, nullptr,
                                                    orientation);
            }
            if (head != nullptr && orientation != 0)
                head = new Tegula::ReorientFilter(head, orientation);
        } else if (request.scaled.width == own.width && request.scaled.height == own.height) {
            // The descriptor's own conversion: it knows a codec's 1 is black.
            head = image.rowProvider(Tegula::RgbModel(24));
            const int orientation = image.orientation();
            if (head != nullptr && orientation != 0)
                head = new Tegula::ReorientFilter(head, orientation);
        } else {
            head = image.scaledRowProvider(request.scale, ReductionKernelOf(request), false);
        }
        std::unique_ptr<Tegula::RowProviderInterface> chain = AsRgb(head);
        Tegula::Size delivered;
        chain->size(delivered);
        if (delivered.width != request.scaled.width || delivered.height != request.scaled.height)
            throw Failure{"the imaging library scaled it to another size"};
        CopyWindow(*chain, request, out, nullptr, [] { return false; });
        endedEarly = image.dataEndedEarly();
        return out;
    } catch (Tegula::FileDescriptorException* e) {
        const int code = e->code();
        delete e;
        reason = code == 4   ? "no codec of the imaging library reads its format"
                 : code == 1 ? "its codec does not read this variant of the format"
                             : "its bytes are not of the format they begin as";
    } catch (Tegula::TEGULAException* e) {
        reason = Utf8(e->message());
        delete e;
    }
    throw Failure{reason.empty() ? "the imaging library does not read it" : reason};
}

std::mutex reportedMutex;

// Each image is reported once in a process, however often it is drawn.
void ReportOnce(const std::string& name, const std::string& reason)
{
    static std::set<std::string> reported;
    std::lock_guard<std::mutex> hold(reportedMutex);
    if (!reported.insert(name).second)
        return;
    // The package's names keep to the line, however they are spelt.
    const std::string line =
        KVTCore::KVTPrintable(name) + ": the raster overlay cannot be shown: " + KVTCore::KVTPrintable(reason) + "\n";
    std::fputs(line.c_str(), stderr);
}

} // namespace

struct OvSheetOverlay::State {
    TemporaryStream file;
    std::string name;
    bool tiff = false;
    bool sized = false;
    Tegula::Size own;
    std::string failure;
    // The pictures drawn last, the latest first: the view's and a
    // thumbnail's, say, each redrawn without decoding.
    std::vector<OvOverlayPixels> kept;
    int decodes = 0;
    TiffRowsRead read; // the last TIFF decode's

    void fail(const std::string& reason)
    {
        failure = reason.empty() ? "it does not decode" : reason;
        kept.clear();
        ReportOnce(name, failure);
    }

    // Decodes as `plan` asks (it may ask for nothing once it has the size).
    OvOverlayPixels run(const Planner& plan)
    {
        if (!failure.empty())
            return {};
        try {
            const int descriptor = fileno(file.get());
            OvOverlayPixels out;
            bool endedEarly = false;
            bool planned = false;
            const Planner counted = [&](Tegula::Size size, Request& request) {
                own = size;
                sized = true;
                planned = plan(size, request);
                return planned;
            };
            if (tiff) {
                const MappedFile mapped(descriptor);
                if (mapped.bytes() == nullptr)
                    throw Failure{"its bytes cannot be read back"};
                std::string cut;
                read = {};
                out = DecodeTiff(mapped.bytes(), mapped.size(), counted, own, cut, read);
                if (!cut.empty())
                    ReportOnce(name, cut);
            } else {
                // The codecs open files by name; this one's only name is its
                // descriptor's.
                out = DecodeWithCodecs("/proc/self/fd/" + std::to_string(descriptor), counted, own, endedEarly);
            }
            if (planned)
                ++decodes;
            if (endedEarly)
                ReportOnce(name, "its data ends early; the rows it has are shown");
            return out;
        } catch (const Failure& f) {
            fail(f.reason);
        } catch (const std::bad_alloc&) {
            fail("no memory to decode it");
        } catch (...) {
            fail("it does not decode");
        }
        return {};
    }

    bool size()
    {
        if (!sized && failure.empty())
            run([](Tegula::Size, Request&) { return false; });
        return sized && failure.empty();
    }
};

OvSheetOverlay::OvSheetOverlay(KVTCore::KVTInputStream& image, std::string name)
{
    try {
        auto state = std::make_shared<State>();
        state->name = std::move(name);
        _state = state;
        try {
            state->file = CopyToNamelessFile(image);
        } catch (const KVTCore::KVTException& e) {
            state->fail("its bytes do not read: " + KVTCore::KVTStringToNativeName(KVTCore::KVTString(e.message())));
            return;
        } catch (...) {
            state->fail("its bytes do not read");
            return;
        }
        if (!state->file) {
            state->fail("its bytes cannot be kept in a temporary file");
            return;
        }
        unsigned char head[4] = {};
        const std::size_t got = ::pread(fileno(state->file.get()), head, sizeof head, 0) == 4 ? 4 : 0;
        state->tiff = IsTiff(head, got);
    } catch (...) {
        _state = nullptr;
    }
}

bool OvSheetOverlay::empty() const noexcept { return !_state || !_state->failure.empty(); }

int OvSheetOverlay::width() const { return _state && _state->size() ? _state->own.width : 0; }

int OvSheetOverlay::height() const { return _state && _state->size() ? _state->own.height : 0; }

int OvSheetOverlay::decodes() const noexcept { return _state ? _state->decodes : 0; }

int OvSheetOverlay::rowsAsked() const noexcept { return _state ? _state->read.asked : 0; }

std::string OvSheetOverlay::failure() const { return _state ? _state->failure : std::string("no image"); }

OvOverlayPixels OvSheetOverlay::decode(double scale, const OvOverlayWindow* window) const
{
    if (!_state)
        return {};
    return _state->run([&](Tegula::Size own, Request& request) {
        request.scale = scale;
        request.own = own;
        request.scaled = ScaledOf(own, scale);
        if (request.scaled.width < 1 || request.scaled.height < 1)
            return false;
        OvOverlayWindow all{0, 0, request.scaled.width, request.scaled.height};
        if (window != nullptr) {
            all.left = std::clamp(window->left, 0, request.scaled.width);
            all.right = std::clamp(window->right, all.left, request.scaled.width);
            all.top = std::clamp(window->top, 0, request.scaled.height);
            all.bottom = std::clamp(window->bottom, all.top, request.scaled.height);
        }
        request.window = all;
        return all.right > all.left && all.bottom > all.top;
    });
}

OvOverlayPixels OvDecodeOverlay(KVTCore::KVTInputStream& image)
{
    return OvSheetOverlay(image, "the image").decode(1.0);
}

namespace {

// The entry name of the section's first raster overlay resource; false when it has none.
bool OverlayHref(KVTToolkit::KVTSection& section, KVTCore::KVTString& href)
{
    std::unique_ptr<KVTToolkit::KVTResourceContainer::ResourceIterator> found(
        section.findResourcesByRole(KVTCore::KVTString(KVTToolkit::KVTResourceRole::RasterOverlay)));
    if (!found || !found->valid() || found->get() == nullptr)
        return false;
    href = found->get()->href();
    return true;
}

std::string OverlayName(const KVTCore::KVTString& package, const KVTCore::KVTString& href)
{
    return KVTCore::KVTStringToNativeName(package) + ": " + KVTCore::KVTStringToNativeName(href);
}

} // namespace

std::string OvSheetOverlayName(KVTToolkit::KVTSection& section, const KVTCore::KVTString& package)
{
    try {
        KVTCore::KVTString href;
        return OverlayHref(section, href) ? OverlayName(package, href) : std::string();
    } catch (...) {
        return {};
    }
}

OvSheetOverlay OvReadSheetOverlay(KVTToolkit::KVTSection& section, const KVTCore::KVTString& package,
                                  const KVTCore::KVTString& password, const std::string& reportedAs)
{
    try {
        if (package.unitCount() == 0)
            return {};
        KVTCore::KVTString href;
        if (!OverlayHref(section, href))
            return {};
        const std::string name = reportedAs.empty() ? OverlayName(package, href) : reportedAs;
        std::unique_ptr<KVTCore::KVTInputStream> entry;
        try {
            KVTToolkit::KVTPackageReader reader(KVTCore::KVTFile(package), password);
            entry.reset(reader.extract(href, false));
        } catch (const KVTCore::KVTException& e) {
            ReportOnce(name, "its entry does not read: " + KVTCore::KVTStringToNativeName(KVTCore::KVTString(e.message())));
            return {};
        }
        if (!entry) {
            ReportOnce(name, "its entry is not in the package");
            return {};
        }
        return OvSheetOverlay(*entry, name);
    } catch (...) {
        return {};
    }
}

namespace {

// Copies the pixels to the DC, each stretched over `step` device pixels, in
// bands of about 4 MiB: the bitmap in between stays small.
void BlitPixels(HDC dc, const OvOverlayPixels& pixels, std::int64_t left, std::int64_t top, double stepX, double stepY)
{
    const int tileWidth = std::min(pixels.width, 16384);
    const int tileHeight = std::clamp((1 << 20) / tileWidth, 1, pixels.height);
    HDC memory = CreateCompatibleDC(dc);
    if (memory == nullptr)
        return;
    // Where column or row c of the scaled image begins on the DC: the same
    // edges for neighbouring tiles, so nothing is left between them.
    auto edgeX = [&](int c) { return static_cast<int>(left + static_cast<std::int64_t>(std::floor(c * stepX))); };
    auto edgeY = [&](int r) { return static_cast<int>(top + static_cast<std::int64_t>(std::floor(r * stepY))); };
    for (int ty = 0; ty < pixels.height; ty += tileHeight)
        for (int tx = 0; tx < pixels.width; tx += tileWidth) {
            const int w = std::min(tileWidth, pixels.width - tx), h = std::min(tileHeight, pixels.height - ty);
            BITMAPINFO info{};
            info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
            info.bmiHeader.biWidth = w;
            info.bmiHeader.biHeight = -h;
            info.bmiHeader.biPlanes = 1;
            info.bmiHeader.biBitCount = 32;
            info.bmiHeader.biCompression = BI_RGB;
            void* bits = nullptr;
            HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
            if (bitmap == nullptr || bits == nullptr) {
                if (bitmap != nullptr)
                    DeleteObject(bitmap);
                continue;
            }
            auto* to = static_cast<std::uint32_t*>(bits);
            for (int y = 0; y < h; ++y)
                std::memcpy(to + static_cast<std::size_t>(y) * w,
                            pixels.rgb.data() + static_cast<std::size_t>(ty + y) * pixels.width + tx,
                            static_cast<std::size_t>(w) * 4);
            HGDIOBJ old = SelectObject(memory, bitmap);
            const int x0 = edgeX(pixels.left + tx), x1 = edgeX(pixels.left + tx + w);
            const int y0 = edgeY(pixels.top + ty), y1 = edgeY(pixels.top + ty + h);
            StretchBlt(dc, x0, y0, x1 - x0, y1 - y0, memory, 0, 0, w, h, SRCCOPY);
            SelectObject(memory, old);
            DeleteObject(bitmap);
        }
    DeleteDC(memory);
}

} // namespace

RECT OvDrawOverlay(HDC dc, const RECT& area, const OvSheetOverlay& overlay, const RECT* visible)
{
    const std::shared_ptr<OvSheetOverlay::State>& state = overlay._state;
    if (!state || !state->size())
        return RECT{};
    const Tegula::Size own = state->own;
    const double width = static_cast<double>(area.right) - area.left, height = static_cast<double>(area.bottom) - area.top;
    const double scale = std::min(width / own.width, height / own.height);
    if (!(scale > 0))
        return RECT{};
    const std::int64_t w = static_cast<std::int64_t>(own.width * scale);
    const std::int64_t h = static_cast<std::int64_t>(own.height * scale);
    const std::int64_t left = area.left + static_cast<std::int64_t>((width - static_cast<double>(w)) / 2);
    const std::int64_t top = area.top + static_cast<std::int64_t>((height - static_cast<double>(h)) / 2);
    auto clamped = [](std::int64_t v) {
        return static_cast<LONG>(std::clamp<std::int64_t>(v, std::numeric_limits<LONG>::min(), std::numeric_limits<LONG>::max()));
    };
    const RECT placed{clamped(left), clamped(top), clamped(left + w), clamped(top + h)};
    if (w < 1 || h < 1)
        return RECT{};
    // A reduction is decoded at the drawn size; an enlargement at the
    // image's own, its pixels repeated.
    const Tegula::Size scaled = ScaledOf(own, scale);
    if (scaled.width < 1 || scaled.height < 1)
        return RECT{};
    const double stepX = static_cast<double>(w) / scaled.width, stepY = static_cast<double>(h) / scaled.height;
    // Only what can be seen is decoded and filled: a paper zoomed far
    // beyond the canvas costs no more than the canvas.
    const RECT& seen = visible != nullptr ? *visible : area;
    const std::int64_t firstX = std::clamp<std::int64_t>(seen.left - left, 0, w);
    const std::int64_t lastX = std::clamp<std::int64_t>(seen.right - left, 0, w);
    const std::int64_t firstY = std::clamp<std::int64_t>(seen.top - top, 0, h);
    const std::int64_t lastY = std::clamp<std::int64_t>(seen.bottom - top, 0, h);
    if (firstX >= lastX || firstY >= lastY)
        return placed;
    const OvOverlayWindow window{
        static_cast<int>(std::clamp<double>(std::floor(firstX / stepX), 0, scaled.width)),
        static_cast<int>(std::clamp<double>(std::floor(firstY / stepY), 0, scaled.height)),
        static_cast<int>(std::clamp<double>(std::ceil(lastX / stepX), 0, scaled.width)),
        static_cast<int>(std::clamp<double>(std::ceil(lastY / stepY), 0, scaled.height))};
    std::vector<OvOverlayPixels>& kept = state->kept;
    auto holds = [&](const OvOverlayPixels& p) {
        return !p.empty() && p.scaledWidth == scaled.width && p.scaledHeight == scaled.height && p.left <= window.left &&
               p.top <= window.top && p.left + p.width >= window.right && p.top + p.height >= window.bottom;
    };
    const auto found = std::find_if(kept.begin(), kept.end(), holds);
    if (found != kept.end()) {
        std::rotate(kept.begin(), found, found + 1);
    } else {
        constexpr std::size_t Pictures = 2;
        if (kept.size() >= Pictures)
            kept.pop_back(); // before the new one is made
        OvOverlayPixels made = overlay.decode(scale, &window);
        if (made.empty())
            return RECT{};
        kept.insert(kept.begin(), std::move(made));
    }
    const int saved = SaveDC(dc);
    IntersectClipRect(dc, static_cast<int>(left + firstX), static_cast<int>(top + firstY), static_cast<int>(left + lastX),
                      static_cast<int>(top + lastY));
    BlitPixels(dc, kept.front(), left, top, stepX, stepY);
    RestoreDC(dc, saved);
    return placed;
}
