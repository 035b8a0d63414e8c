#define KVT_SOURCE_UNIT L"EnsembleViewer/documents/raster/TiffRoute"

#include "EnsembleViewer/documents/raster/TiffRoute.h"

#include "kvt/package/Source.h"
#include "kvt/package/writer/PackageWriter.h"
#include "kvtcore/Exception.h"
#include "platform/kernel/Files.h"
#include "platform/kernel/Kernel.h"

#include <algorithm>
#include <array>
#include <cstdarg>
#include <fcntl.h>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace {

constexpr std::size_t kFirstOutputBlock = 262144;

// ---- Client procedures. None lets an exception into libtiff. ----

int closeNothing(thandle_t) { return 0; }

int outputMap(thandle_t, void**, toff_t*) { return 0; }

void unmapNothing(thandle_t, void*, toff_t) {}

tmsize_t outputRead(thandle_t, void*, tmsize_t) { return 0; }

tmsize_t outputWrite(thandle_t handle, void* buffer, tmsize_t bytes)
{
    try {
        if (bytes < 0)
            return -1;
        return static_cast<tmsize_t>(
            static_cast<TIFFBufferOutputStream*>(handle)->write(buffer, static_cast<std::size_t>(bytes)));
    } catch (...) {
        return -1;
    }
}

toff_t outputSeek(thandle_t handle, toff_t offset, int whence)
{
    auto* stream = static_cast<TIFFBufferOutputStream*>(handle);
    if (whence == SEEK_SET && offset > static_cast<toff_t>(std::numeric_limits<std::int64_t>::max()))
        return static_cast<toff_t>(-1);
    const int origin = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? 1 : 2;
    return static_cast<toff_t>(stream->seek(origin, static_cast<std::int64_t>(offset)));
}

toff_t outputSize(thandle_t handle) { return static_cast<TIFFBufferOutputStream*>(handle)->length(); }


// ---- The single-page walk, over the bytes themselves. ----

// A classic TIFF (version 42) or a BigTIFF (43, 8-byte offsets).
class TiffBytes {
public:
    TiffBytes(const unsigned char* bytes, std::uint64_t size) noexcept
        : _bytes(bytes), _size(size), _big(size > 0 && bytes[0] == 'M')
    {
        if (has(2, 2))
            _version = u16(2);
        _wide = _version == 43 && has(4, 4) && u16(4) == 8 && u16(6) == 0;
    }
    bool has(std::uint64_t offset, std::uint64_t length) const noexcept
    {
        return offset <= _size && length <= _size - offset;
    }
    bool known() const noexcept { return _version == 42 || _wide; }
    bool wide() const noexcept { return _wide; }
    std::uint64_t entryBytes() const noexcept { return _wide ? 20 : 12; }
    // The value field of an entry: 4 bytes in a classic file, 8 in a BigTIFF.
    std::uint64_t valueField() const noexcept { return _wide ? 8 : 4; }
    // Callers test `has` first.
    std::uint32_t u16(std::uint64_t at) const noexcept
    {
        const unsigned char* p = _bytes + at;
        return _big ? (p[0] << 8 | p[1]) : (p[1] << 8 | p[0]);
    }
    std::uint32_t u32(std::uint64_t at) const noexcept
    {
        const unsigned char* p = _bytes + at;
        return _big ? (std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3])
                    : (std::uint32_t(p[3]) << 24 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0]);
    }
    std::uint64_t u64(std::uint64_t at) const noexcept
    {
        const std::uint64_t first = u32(at), second = u32(at + 4);
        return _big ? first << 32 | second : second << 32 | first;
    }
    // An offset field: 4 bytes, or 8 in a BigTIFF.
    std::uint64_t offset(std::uint64_t at) const noexcept { return _wide ? u64(at) : u32(at); }

private:
    const unsigned char* _bytes;
    std::uint64_t _size;
    bool _big;
    std::uint32_t _version = 0;
    bool _wide = false;
};

struct Directory {
    bool readable = false; // the directory, its entries and its next offset lie in the file
    std::uint64_t entries = 0;
    std::uint64_t count = 0;
    std::uint64_t next = 0;
};

Directory directoryAt(const TiffBytes& file, std::uint64_t at)
{
    Directory directory;
    const std::uint64_t countBytes = file.wide() ? 8 : 2;
    // The header lies at 0: no directory does.
    if (!file.known() || at == 0 || !file.has(at, countBytes))
        return directory;
    directory.count = file.wide() ? file.u64(at) : file.u16(at);
    directory.entries = at + countBytes;
    if (directory.count > (std::numeric_limits<std::uint64_t>::max() - directory.entries) / file.entryBytes())
        return directory;
    const std::uint64_t nextAt = directory.entries + directory.count * file.entryBytes();
    if (!file.has(nextAt, file.valueField()))
        return directory;
    directory.next = file.offset(nextAt);
    directory.readable = true;
    return directory;
}

// The offset of the first directory; 0 when the header does not hold one.
std::uint64_t firstOffset(const TiffBytes& file)
{
    const std::uint64_t header = file.wide() ? 8 : 4;
    return file.known() && file.has(header, file.valueField()) ? file.offset(header) : 0;
}

Directory firstDirectory(const TiffBytes& file)
{
    return directoryAt(file, firstOffset(file));
}

// The directories the chain names as libtiff counts them (each whose count
// and next offset lie in the bytes), up to `most` and one more: a longer
// chain, or one that comes back on itself, holds more than `most` or
// needs libtiff's reading to tell.
std::uint64_t chainedDirectories(const TiffBytes& file, std::uint64_t most)
{
    std::uint64_t counted = 0;
    for (std::uint64_t at = firstOffset(file); at != 0 && counted <= most; ++counted) {
        const Directory directory = directoryAt(file, at);
        if (!directory.readable)
            break;
        at = directory.next;
    }
    return counted;
}

// A number of the entry by its type: SHORT, LONG, RATIONAL, SRATIONAL,
// FLOAT or DOUBLE, in the entry or behind its offset; false when it lies
// outside the file or a denominator is 0 (the tag counts as absent).
bool numberOf(const TiffBytes& file, std::uint64_t entry, double& out)
{
    const std::uint32_t type = file.u16(entry + 2);
    const std::uint64_t field = entry + (file.wide() ? 12 : 8);
    const std::uint64_t bytes = type == 3 ? 2 : type == 4 || type == 9 || type == 11 ? 4 : 8;
    if (type != 3 && type != 4 && type != 5 && type != 9 && type != 10 && type != 11 && type != 12)
        return false;
    const std::uint64_t at = bytes <= file.valueField() ? field : file.offset(field);
    if (!file.has(at, bytes))
        return false;
    switch (type) {
    case 3:
        out = file.u16(at);
        return true;
    case 4:
        out = file.u32(at);
        return true;
    case 9:
        out = static_cast<std::int32_t>(file.u32(at));
        return true;
    case 5:
    case 10: {
        const std::uint32_t numerator = file.u32(at), denominator = file.u32(at + 4);
        if (denominator == 0)
            return false;
        out = type == 5 ? static_cast<double>(numerator) / denominator
                        : static_cast<double>(static_cast<std::int32_t>(numerator)) /
                              static_cast<std::int32_t>(denominator);
        return true;
    }
    case 11: {
        const std::uint32_t raw = file.u32(at);
        float value = 0;
        std::memcpy(&value, &raw, sizeof value);
        out = value;
        return true;
    }
    default: {
        const std::uint64_t raw = file.u64(at);
        std::memcpy(&out, &raw, sizeof out);
        return true;
    }
    }
}

// The first SHORT or LONG of an entry with `count` values.
std::uint64_t firstIntegerOf(const TiffBytes& file, std::uint64_t entry, std::uint64_t count, bool& found)
{
    const std::uint32_t type = file.u16(entry + 2);
    const std::uint64_t field = entry + (file.wide() ? 12 : 8);
    const std::uint64_t size = type == 3 ? 2 : type == 4 ? 4 : type == 16 ? 8 : 0;
    found = false;
    if (size == 0 || count == 0)
        return 0;
    const std::uint64_t at = count <= file.valueField() / size ? field : file.offset(field);
    if (!file.has(at, size))
        return 0;
    found = true;
    return size == 2 ? file.u16(at) : size == 4 ? file.u32(at) : file.u64(at);
}

bool compressedTiff(std::uint64_t compression)
{
    // Stored as they are: CCITT, LZW, JPEG, deflate and the newer coders;
    // none and PackBits deflate well.
    return compression != COMPRESSION_NONE && compression != COMPRESSION_PACKBITS;
}

struct SinglePage {
    bool sized = false;   // both sides above 0
    bool possible = true; // a depth a page can have
    bool compressed = false;
};

// A density of 1 is a placeholder the writer left: 150 stands for it. True
// when it was replaced.
bool TakePlaceholder(float& density)
{
    if (density != 1.0f)
        return false;
    density = 150;
    return true;
}

// A page stored turned by a quarter (Orientation 5 to 8) is shown upright:
// its sheet takes the upright size and densities.
void TakeUpright(CRaster2KVTImp& converter, std::uint64_t orientation)
{
    if (orientation < ORIENTATION_LEFTTOP || orientation > ORIENTATION_LEFTBOT)
        return;
    std::swap(converter.imageWidth, converter.imageHeight);
    std::swap(converter.horizontalDensity, converter.verticalDensity);
}

SinglePage singlePageWalk(const TiffBytes& file, const Directory& first, CRaster2KVTImp& converter)
{
    SinglePage page;
    std::uint64_t bitsPerSample = 1, samplesPerPixel = 1, orientation = ORIENTATION_TOPLEFT;
    for (std::uint64_t i = 0; i < first.count; ++i) {
        const std::uint64_t entry = first.entries + i * file.entryBytes();
        const std::uint32_t tag = file.u16(entry);
        const std::uint64_t count = file.wide() ? file.u64(entry + 4) : file.u32(entry + 4);
        bool found = false;
        const std::uint64_t integer = firstIntegerOf(file, entry, count, found);
        bool done = false;
        switch (tag) {
        case 256:
        case 257:
            if (found && integer <= std::numeric_limits<std::uint32_t>::max())
                (tag == 256 ? converter.imageWidth : converter.imageHeight) = static_cast<std::uint32_t>(integer);
            break;
        case 258:
            if (found)
                bitsPerSample = integer;
            break;
        case 259:
            page.compressed = found && compressedTiff(integer);
            break;
        case 274:
            if (found)
                orientation = integer;
            break;
        case 277:
            if (found)
                samplesPerPixel = integer;
            break;
        case 282:
        case 283: {
            double value = 0;
            if (numberOf(file, entry, value))
                (tag == 282 ? converter.horizontalDensity : converter.verticalDensity) = static_cast<float>(value);
            break;
        }
        case 296:
            if (found)
                converter.densityUnitCode = static_cast<std::int32_t>(integer & 0xFFFF);
            done = true;
            break;
        default:
            break;
        }
        if (done)
            break;
    }
    TakeUpright(converter, orientation);
    // The page is stored whole: only its sheet takes the stand-in.
    TakePlaceholder(converter.horizontalDensity);
    TakePlaceholder(converter.verticalDensity);
    page.sized = converter.imageWidth > 0 && converter.imageHeight > 0;
    page.possible = TiffDepthOf(bitsPerSample, samplesPerPixel, converter.bitsPerPixel);
    converter.inchFallback = converter.measurementMode != 3;
    return page;
}

// ---- Tags. ----

enum class TagKind {
    U16, U32, Real, Double, Text, ExtraSamples, ColourMap, PageNumber, U16Pair, Floats2, Floats3, Floats6, Profile,
    Transfer,
};

struct TagCopy {
    ttag_t tag;
    TagKind kind;
};

// In the order they are set on the page: the layout before the codec, the
// codec before its options. JPEGTables follows Compression (see below).
constexpr TagCopy kLayoutTags[] = {
    {TIFFTAG_SUBFILETYPE, TagKind::U32},   {TIFFTAG_TILEWIDTH, TagKind::U32},
    {TIFFTAG_TILELENGTH, TagKind::U32},    {TIFFTAG_IMAGEWIDTH, TagKind::U32},
    {TIFFTAG_IMAGELENGTH, TagKind::U32},   {TIFFTAG_BITSPERSAMPLE, TagKind::U16},
    {TIFFTAG_SAMPLESPERPIXEL, TagKind::U16}, {TIFFTAG_COMPRESSION, TagKind::U16},
};
constexpr TagCopy kOtherTags[] = {
    {TIFFTAG_PHOTOMETRIC, TagKind::U16},     {TIFFTAG_PREDICTOR, TagKind::U16},
    {TIFFTAG_THRESHHOLDING, TagKind::U16},   {TIFFTAG_FILLORDER, TagKind::U16},
    {TIFFTAG_ORIENTATION, TagKind::U16},     {TIFFTAG_MINSAMPLEVALUE, TagKind::U16},
    {TIFFTAG_MAXSAMPLEVALUE, TagKind::U16},  {TIFFTAG_XRESOLUTION, TagKind::Real},
    {TIFFTAG_YRESOLUTION, TagKind::Real},    {TIFFTAG_GROUP3OPTIONS, TagKind::U32},
    {TIFFTAG_GROUP4OPTIONS, TagKind::U32},   {TIFFTAG_RESOLUTIONUNIT, TagKind::U16},
    {TIFFTAG_PLANARCONFIG, TagKind::U16},    {TIFFTAG_ROWSPERSTRIP, TagKind::U32},
    {TIFFTAG_XPOSITION, TagKind::Real},      {TIFFTAG_YPOSITION, TagKind::Real},
    {TIFFTAG_IMAGEDEPTH, TagKind::U32},      {TIFFTAG_TILEDEPTH, TagKind::U32},
    {TIFFTAG_SAMPLEFORMAT, TagKind::U16},    {TIFFTAG_EXTRASAMPLES, TagKind::ExtraSamples},
    {TIFFTAG_COLORMAP, TagKind::ColourMap},  {TIFFTAG_PAGENUMBER, TagKind::PageNumber},
    {TIFFTAG_ARTIST, TagKind::Text},         {TIFFTAG_IMAGEDESCRIPTION, TagKind::Text},
    {TIFFTAG_MAKE, TagKind::Text},           {TIFFTAG_MODEL, TagKind::Text},
    {TIFFTAG_SOFTWARE, TagKind::Text},       {TIFFTAG_DATETIME, TagKind::Text},
    {TIFFTAG_HOSTCOMPUTER, TagKind::Text},   {TIFFTAG_PAGENAME, TagKind::Text},
    {TIFFTAG_DOCUMENTNAME, TagKind::Text},
};
// What the pixels' colours depend on beyond the layout: YCbCr sampling and
// coefficients, reference levels, chromaticities, the ICC profile, transfer
// curves, inks and ranges.
constexpr TagCopy kColourTags[] = {
    {TIFFTAG_YCBCRSUBSAMPLING, TagKind::U16Pair},   {TIFFTAG_YCBCRPOSITIONING, TagKind::U16},
    {TIFFTAG_YCBCRCOEFFICIENTS, TagKind::Floats3},  {TIFFTAG_REFERENCEBLACKWHITE, TagKind::Floats6},
    {TIFFTAG_WHITEPOINT, TagKind::Floats2},         {TIFFTAG_PRIMARYCHROMATICITIES, TagKind::Floats6},
    {TIFFTAG_ICCPROFILE, TagKind::Profile},         {TIFFTAG_TRANSFERFUNCTION, TagKind::Transfer},
    {TIFFTAG_INKSET, TagKind::U16},                 {TIFFTAG_NUMBEROFINKS, TagKind::U16},
    {TIFFTAG_DOTRANGE, TagKind::U16Pair},           {TIFFTAG_HALFTONEHINTS, TagKind::U16Pair},
    {TIFFTAG_INDEXED, TagKind::U16},                {TIFFTAG_SMINSAMPLEVALUE, TagKind::Double},
    {TIFFTAG_SMAXSAMPLEVALUE, TagKind::Double},
};

// Tags libtiff answers only when the directory lists them, or beside a
// listed tag that writes them anyway (a resolution's or position's pair),
// sorted: asking libtiff for a tag it lacks costs some 170 instructions,
// where most pages list few. The sample format is not among them: libtiff
// also reads it from the old data type tag.
constexpr ttag_t kAskedWhenListed[] = {
    TIFFTAG_THRESHHOLDING, TIFFTAG_FILLORDER,        TIFFTAG_DOCUMENTNAME,   TIFFTAG_IMAGEDESCRIPTION,
    TIFFTAG_MAKE,          TIFFTAG_MODEL,            TIFFTAG_ORIENTATION,    TIFFTAG_MINSAMPLEVALUE,
    TIFFTAG_XRESOLUTION,   TIFFTAG_YRESOLUTION,      TIFFTAG_PAGENAME,       TIFFTAG_XPOSITION,
    TIFFTAG_YPOSITION,     TIFFTAG_GROUP3OPTIONS,    TIFFTAG_GROUP4OPTIONS,  TIFFTAG_PAGENUMBER,
    TIFFTAG_TRANSFERFUNCTION, TIFFTAG_SOFTWARE,      TIFFTAG_DATETIME,       TIFFTAG_ARTIST,
    TIFFTAG_HOSTCOMPUTER,  TIFFTAG_PREDICTOR,        TIFFTAG_WHITEPOINT,     TIFFTAG_PRIMARYCHROMATICITIES,
    TIFFTAG_COLORMAP,      TIFFTAG_HALFTONEHINTS,    TIFFTAG_INKSET,         TIFFTAG_DOTRANGE,
    TIFFTAG_SMINSAMPLEVALUE,  TIFFTAG_SMAXSAMPLEVALUE, TIFFTAG_INDEXED,
    TIFFTAG_IMAGEDEPTH,    TIFFTAG_TILEDEPTH,        TIFFTAG_ICCPROFILE,
};

constexpr bool sortedTags()
{
    for (std::size_t i = 1; i < std::size(kAskedWhenListed); ++i)
        if (kAskedWhenListed[i - 1] >= kAskedWhenListed[i])
            return false;
    return true;
}
static_assert(sortedTags() && std::size(kAskedWhenListed) <= 64);

// Bit i: the directory at `offset` lists kAskedWhenListed[i]. Every bit
// when its entries or its next offset do not lie in the bytes (libtiff
// decides then).
std::uint64_t listedTagsOf(const TiffBytes& file, std::uint64_t offset)
{
    const Directory directory = directoryAt(file, offset);
    if (!directory.readable)
        return TiffEveryTagListed;
    const std::uint64_t count = directory.count, entries = directory.entries;
    std::uint64_t listed = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
        const ttag_t tag = file.u16(entries + i * file.entryBytes());
        const ttag_t* found = std::lower_bound(std::begin(kAskedWhenListed), std::end(kAskedWhenListed), tag);
        if (found != std::end(kAskedWhenListed) && *found == tag)
            listed |= std::uint64_t(1) << (found - std::begin(kAskedWhenListed));
    }
    return listed;
}

// For each tag of a table, its bit in a listedTagsOf answer, or none (-1).
template <std::size_t N>
constexpr std::array<int, N> listedBitsOf(const TagCopy (&tags)[N])
{
    std::array<int, N> bits{};
    for (std::size_t i = 0; i < N; ++i) {
        bits[i] = -1;
        for (std::size_t j = 0; j < std::size(kAskedWhenListed); ++j)
            if (kAskedWhenListed[j] == tags[i].tag)
                bits[i] = static_cast<int>(j);
    }
    return bits;
}

// The input's current directory, whose tags a page's facts, its copy and
// the route each ask: those asked more than once are asked of libtiff once
// (some 200 instructions an ask). Made anew for each directory.
class DirectoryTags {
public:
    explicit DirectoryTags(TIFF* input) noexcept : _input(input) {}
    TIFF* input() const noexcept { return _input; }

    template <class T>
    bool get(ttag_t tag, T& value)
    {
        static_assert(std::is_same_v<T, std::uint16_t> || std::is_same_v<T, std::uint32_t> ||
                      std::is_same_v<T, float>);
        constexpr int kind = std::is_same_v<T, std::uint16_t> ? 1 : std::is_same_v<T, std::uint32_t> ? 2 : 3;
        const int slot = slotOf(tag);
        // A tag asked as another type than its slot's goes to libtiff as it is.
        if (slot < 0 || (_asked[slot].kind != 0 && _asked[slot].kind != kind))
            return TIFFGetField(_input, tag, &value) != 0;
        Asked& asked = _asked[slot];
        if (asked.kind == 0) {
            T read{};
            asked.found = TIFFGetField(_input, tag, &read) != 0;
            std::memcpy(asked.value, &read, sizeof read);
            asked.kind = kind;
        }
        if (asked.found)
            std::memcpy(&value, asked.value, sizeof value);
        return asked.found;
    }

private:
    static int slotOf(ttag_t tag) noexcept
    {
        switch (tag) {
        case TIFFTAG_SUBFILETYPE: return 0;
        case TIFFTAG_IMAGEWIDTH: return 1;
        case TIFFTAG_IMAGELENGTH: return 2;
        case TIFFTAG_BITSPERSAMPLE: return 3;
        case TIFFTAG_SAMPLESPERPIXEL: return 4;
        case TIFFTAG_COMPRESSION: return 5;
        case TIFFTAG_ORIENTATION: return 6;
        case TIFFTAG_XRESOLUTION: return 7;
        case TIFFTAG_YRESOLUTION: return 8;
        case TIFFTAG_RESOLUTIONUNIT: return 9;
        default: return -1;
        }
    }
    struct Asked {
        int kind = 0; // 0 not asked yet, else the type asked as
        bool found = false;
        unsigned char value[4] = {};
    };
    TIFF* _input;
    Asked _asked[10];
};

void copyTag(DirectoryTags& tags, TIFF* output, const TagCopy& tag)
{
    TIFF* const input = tags.input();
    switch (tag.kind) {
    case TagKind::U16: {
        std::uint16_t value = 0;
        if (tags.get(tag.tag, value))
            TIFFSetField(output, tag.tag, value);
        break;
    }
    case TagKind::U32: {
        std::uint32_t value = 0;
        if (tags.get(tag.tag, value))
            TIFFSetField(output, tag.tag, value);
        break;
    }
    case TagKind::Real: {
        float value = 0;
        if (tags.get(tag.tag, value))
            TIFFSetField(output, tag.tag, static_cast<double>(value));
        break;
    }
    case TagKind::Double: {
        double value = 0;
        if (TIFFGetField(input, tag.tag, &value))
            TIFFSetField(output, tag.tag, value);
        break;
    }
    case TagKind::U16Pair: {
        std::uint16_t first = 0, second = 0;
        if (TIFFGetField(input, tag.tag, &first, &second))
            TIFFSetField(output, tag.tag, first, second);
        break;
    }
    case TagKind::Floats2:
    case TagKind::Floats3:
    case TagKind::Floats6: {
        const float* values = nullptr;
        if (TIFFGetField(input, tag.tag, &values) && values)
            TIFFSetField(output, tag.tag, values);
        break;
    }
    case TagKind::Profile: {
        std::uint32_t count = 0;
        const void* profile = nullptr;
        if (TIFFGetField(input, tag.tag, &count, &profile) && count > 0 && profile)
            TIFFSetField(output, tag.tag, count, profile);
        break;
    }
    case TagKind::Transfer: {
        // One curve or three, by the samples libtiff counts as colours.
        const std::uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
        if (TIFFGetField(input, tag.tag, &red, &green, &blue) && red)
            TIFFSetField(output, tag.tag, red, green, blue);
        break;
    }
    case TagKind::Text: {
        const char* text = nullptr;
        if (TIFFGetField(input, tag.tag, &text) && text)
            TIFFSetField(output, tag.tag, text);
        break;
    }
    case TagKind::ExtraSamples: {
        std::uint16_t count = 0;
        const std::uint16_t* values = nullptr;
        if (TIFFGetField(input, tag.tag, &count, &values) && values)
            TIFFSetField(output, tag.tag, count, values);
        break;
    }
    case TagKind::ColourMap: {
        std::uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
        if (TIFFGetField(input, tag.tag, &red, &green, &blue) && red && green && blue)
            TIFFSetField(output, tag.tag, red, green, blue);
        break;
    }
    case TagKind::PageNumber: {
        std::uint16_t page = 0, pages = 0;
        if (TIFFGetField(input, tag.tag, &page, &pages))
            TIFFSetField(output, tag.tag, page, pages);
        break;
    }
    }
}

template <std::size_t N>
void copyTags(DirectoryTags& input, TIFF* output, const TagCopy (&tags)[N], const std::array<int, N>& bits,
              std::uint64_t listed)
{
    for (std::size_t i = 0; i < N; ++i)
        if (bits[i] < 0 || (listed >> bits[i] & 1) != 0)
            copyTag(input, output, tags[i]);
}

// Strips and tiles alike: counts from the file, each refused when the input
// cannot hold it, and written from where the input's bytes hold it.
int copyRaw(TIFF* input, TIFF* output, TiffRawCopy& copy, bool tiles)
{
    const std::uint32_t pieces = tiles ? TIFFNumberOfTiles(input) : TIFFNumberOfStrips(input);
    std::uint64_t* counts = nullptr;
    std::uint64_t* offsets = nullptr;
    if (!TIFFGetField(input, tiles ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS, &counts) || !counts)
        return TiffRawCopyFailed;
    // Offsets libtiff refused leave the pieces nowhere: reading them would
    // copy bytes from wherever they point by default.
    if (!TIFFGetField(input, tiles ? TIFFTAG_TILEOFFSETS : TIFFTAG_STRIPOFFSETS, &offsets) || !offsets)
        return TiffRawCopyFailed;
    for (std::uint32_t i = 0; i < pieces; ++i) {
        const std::uint64_t count = counts[i];
        if (count > copy.input || count > copy.input - copy.copied)
            return TiffRawCopyFailed;
        if (count != 0 && (offsets[i] < 8 || offsets[i] > copy.input || count > copy.input - offsets[i]))
            return TiffRawCopyFailed;
        if (count != 0) {
            // The piece lies whole in the bytes held, checked above: it is
            // written from there, which the page then refers to.
            void* piece = const_cast<unsigned char*>(copy.source + offsets[i]);
            const auto size = static_cast<tmsize_t>(count);
            const tmsize_t written =
                tiles ? TIFFWriteRawTile(output, i, piece, size) : TIFFWriteRawStrip(output, i, piece, size);
            if (written < 0)
                return TiffRawCopyFailed;
            copy.copied += count;
            continue;
        }
        // One of no bytes is libtiff's to answer, as its raw read answers it.
        const tmsize_t read = tiles ? TIFFReadRawTile(input, i, nullptr, 0) : TIFFReadRawStrip(input, i, nullptr, 0);
        if (read < 0)
            return TiffRawCopyFailed;
        const tmsize_t written =
            tiles ? TIFFWriteRawTile(output, i, nullptr, read) : TIFFWriteRawStrip(output, i, nullptr, read);
        if (written < 0)
            return TiffRawCopyFailed;
        copy.copied += static_cast<std::uint64_t>(read);
    }
    return TiffCopied;
}

struct PriorityRaise {
    PriorityRaise() { SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL); }
};

struct RouteCleanUp {
    CRaster2KVTImp& converter;
    ~RouteCleanUp() { converter.CleanUp(); }
};

std::wstring widePathOf(const std::string& text) { return KVTPlatform::WidePath(text); }

// The messages libtiff gave since `from`, or `otherwise` when it gave none.
std::wstring reasonSince(const TiffMessages& messages, std::size_t from, const wchar_t* otherwise)
{
    std::wstring reason;
    for (std::size_t i = from; i < messages.errors.size(); ++i)
        reason += (reason.empty() ? L"" : L"; ") + widePathOf(messages.errors[i]);
    return reason.empty() ? std::wstring(otherwise) : reason;
}

// The bytes a page's TIFF needs, about: its strips or tiles and room for
// its directory.
std::size_t pageBytesHint(TIFF* input, std::uint64_t inputSize)
{
    const bool tiles = TIFFIsTiled(input) != 0;
    const std::uint32_t pieces = tiles ? TIFFNumberOfTiles(input) : TIFFNumberOfStrips(input);
    std::uint64_t* counts = nullptr;
    std::uint64_t total = 4096;
    if (TIFFGetField(input, tiles ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS, &counts) && counts)
        for (std::uint32_t i = 0; i < pieces && total <= inputSize; ++i)
            total += std::min(counts[i], inputSize);
    return static_cast<std::size_t>(std::min(total, inputSize + 4096));
}

// The pages the file declares, counted before any is cut: its directories
// (the chain's offsets only), less the reduced-resolution copies where
// that decides whether the pages fit one package.
std::uint64_t declaredPages(const CRaster2KVTImp& converter)
{
    const std::uint64_t directories = chainedDirectories(TiffBytes(converter.sourceBytes.get(), converter.sourceSize),
                                                         RasterLargestSheetCount());
    if (RasterTooManyPagesReason(directories).empty())
        return directories;
    const TiffFacts facts = ReadTiffFacts(converter.sourceBytes.get(), converter.sourceSize);
    return static_cast<std::uint64_t>(std::max(facts.pages, 0));
}

// A cut page and the converter's image facts as its directory left them,
// kept until every page is cut: the sheets are then made in one run, close
// together in memory and shortly before the package is written, rather
// than between libtiff's blocks of every page.
struct CutPage {
    std::vector<KVTCore::KVTBytePiece> pieces;
    int number;
    bool compressed;
    std::uint32_t width, height;
    float horizontalDensity, verticalDensity;
    std::int32_t densityUnitCode, bitsPerPixel;
    bool inchFallback;
};

// Copies the input's current directory to the output and fills the
// converter's image facts; answers the raw copy's result, or
// TiffImpossibleDepth (nothing copied). The input reads the converter's
// source bytes, where they are held.
int copyPage(DirectoryTags& tags, TIFF* output, CRaster2KVTImp& converter, int measurementMode, TiffRawCopy& copy);

// Answers how many pages the file declares that could not be stored; each
// is a line of the converter's page warnings.
int multiPageRoute(CRaster2KVTImp& converter, const KVTToolkit::KVTSource& source, const SourceFileInfo& info)
{
    TiffMessages messages;
    TIFFBufferInputStream stream(converter.sourceBytes.get(), converter.sourceSize);
    TiffHandle input(OpenTiffInput(stream, messages));
    if (!input) {
        converter.failureReason = reasonSince(messages, 0, L"not a TIFF file");
        return 0;
    }
    const bool bigEndian = TIFFIsBigEndian(input.get()) != 0;
    TiffRawCopy copy(converter.sourceSize, converter.sourceBytes.get());
    converter.pageStore = std::make_unique<TiffPageStore>();
    TiffPageStore& store = *converter.pageStore;
    std::vector<CutPage> cut;
    int page = 1, lost = 0;
    const auto warn = [&](int number, const std::wstring& reason) {
        converter.pageWarnings.push_back(L"page " + std::to_wstring(number) + L": " + reason);
        ++lost;
    };
    for (;;) {
        DirectoryTags tags(input.get());
        std::uint32_t subfile = 0;
        if (!(tags.get(TIFFTAG_SUBFILETYPE, subfile) && subfile == FILETYPE_REDUCEDIMAGE)) {
            // A page left out keeps its number, so later titles keep the file's.
            const int number = page++;
            const std::size_t before = messages.errors.size();
            TIFFBufferOutputStream pageStream(store, pageBytesHint(input.get(), converter.sourceSize));
            pageStream.referTo(converter.sourceBytes.get(), converter.sourceSize);
            TiffHandle output(OpenTiffOutput(pageStream, bigEndian, converter.sourceSize, messages));
            int copied = TiffRawCopyFailed;
            bool written = false;
            if (output) {
                copied = copyPage(tags, output.get(), converter, converter.measurementMode, copy);
                // The page's one directory is written as it stands and the
                // page closed read-only: libtiff then neither writes it again
                // nor sets up a next one (its field table sorted anew, some
                // 47 thousand instructions a page for a directory never used).
                written = copied == TiffCopied && TIFFCheckpointDirectory(output.get()) == 1;
                if (written)
                    TIFFSetMode(output.get(), O_RDONLY);
                output.reset();
            }
            if (written) {
                pageStream.shrink();
                std::uint16_t compression = COMPRESSION_NONE;
                tags.get(TIFFTAG_COMPRESSION, compression);
                cut.push_back({pageStream.pieces(), number,
                               compressedTiff(compression), converter.imageWidth, converter.imageHeight,
                               converter.horizontalDensity, converter.verticalDensity,
                               converter.densityUnitCode, converter.bitsPerPixel, converter.inchFallback});
            } else {
                warn(number, copied == TiffImpossibleDepth ? std::wstring(L"a depth no image has")
                                                           : reasonSince(messages, before, L"its data cannot be copied"));
            }
        }
        // The end of the chain says nothing; a directory the chain names
        // that cannot be read is a page lost.
        const std::size_t before = messages.errors.size();
        if (TIFFReadDirectory(input.get()))
            continue;
        if (messages.errors.size() > before)
            warn(page, reasonSince(messages, before, L""));
        break;
    }
    input.reset();
    for (CutPage& one : cut) {
        converter.imageWidth = one.width;
        converter.imageHeight = one.height;
        converter.horizontalDensity = one.horizontalDensity;
        converter.verticalDensity = one.verticalDensity;
        converter.densityUnitCode = one.densityUnitCode;
        converter.bitsPerPixel = one.bitsPerPixel;
        converter.inchFallback = one.inchFallback;
        AddRasterSection(converter, *converter.writer, source, info, std::move(one.pieces), L"image/tiff",
                         one.number, one.compressed);
    }
    return lost;
}

} // namespace

unsigned char* TiffPageStore::room(const unsigned char* page, std::size_t length, std::size_t bytes,
                                   std::size_t& available) noexcept
{
    if (_blocks.empty() || _capacity - _used < bytes) {
        const std::size_t size = std::max(bytes, BlockBytes);
        unsigned char* block = nullptr;
        if (!_blocks.empty() && _used == 0) {
            // Nothing kept in it: the block grows where it lies, a large
            // page's bytes with it, rather than leaving a block behind.
            block = static_cast<unsigned char*>(std::realloc(_blocks.back().get(), size));
            if (!block)
                return nullptr;
            (void)_blocks.back().release();
            _blocks.back().reset(block);
        } else {
            block = static_cast<unsigned char*>(std::malloc(size));
            if (!block)
                return nullptr;
            try {
                _blocks.emplace_back(block);
            } catch (...) {
                std::free(block);
                return nullptr;
            }
            if (page && length != 0)
                std::memcpy(block, page, length);
        }
        _used = 0;
        _capacity = size;
    }
    available = _capacity - _used;
    return _blocks.back().get() + _used;
}

void TiffPageStore::keep(std::size_t bytes) noexcept
{
    _used += std::min(bytes, _capacity - _used);
    ++_pages;
}

TIFFBufferOutputStream::TIFFBufferOutputStream(std::size_t sizeHint) noexcept
    : KVTBufferOutputStream(static_cast<std::uint32_t>(kFirstOutputBlock), 0),
      _firstBlock(std::max<std::size_t>(std::min(kFirstOutputBlock, sizeHint), 64))
{
}

TIFFBufferOutputStream::TIFFBufferOutputStream(TiffPageStore& store, std::size_t sizeHint) noexcept
    : TIFFBufferOutputStream(sizeHint)
{
    _store = &store;
}

void TIFFBufferOutputStream::shrink() noexcept
{
    if (_store) {
        _store->keep(static_cast<std::size_t>(_held));
        _capacity = static_cast<std::size_t>(_held);
        return;
    }
    if (_capacity <= _held)
        return;
    const std::size_t kept = _held != 0 ? static_cast<std::size_t>(_held) : 1;
    auto* block = static_cast<unsigned char*>(std::realloc(_owned.get(), kept));
    if (!block)
        return; // the larger block serves as well
    (void)_owned.release();
    _owned.reset(block);
    _block = block;
    _capacity = kept;
}

void TIFFBufferOutputStream::referTo(const unsigned char* source, std::size_t size) noexcept
{
    _source = source;
    _sourceSize = source ? size : 0;
}

bool TIFFBufferOutputStream::_refers(const void* buffer, std::size_t bytes) const noexcept
{
    if (!_source || bytes < ReferredBytes || _position != _length)
        return false;
    const auto at = reinterpret_cast<std::uintptr_t>(buffer), from = reinterpret_cast<std::uintptr_t>(_source);
    return at >= from && at - from <= _sourceSize && bytes <= _sourceSize - (at - from);
}

std::size_t TIFFBufferOutputStream::write(const void* buffer, std::size_t bytes)
{
    static const char* const function = "TIFFBufferOutputStream::write";
    if (bytes == 0)
        return 0;
    if (_position > std::numeric_limits<std::uint32_t>::max() - bytes)
        KVT_THROW(KVTIOException, L"A page TIFF cannot reach 4 GiB", function);
    const std::uint64_t end = _position + bytes;
    if (_refers(buffer, bytes)) {
        _referred.push_back({_position, static_cast<const unsigned char*>(buffer), bytes});
        _referredBytes += bytes;
        _position = _length = end;
        return bytes;
    }
    // Where the position lies in the block: past the runs before it.
    std::uint64_t at = _position;
    if (!_referred.empty()) {
        const Referred& last = _referred.back();
        if (_position >= last.position + last.length) {
            at = _position - _referredBytes;
        } else {
            std::uint64_t before = 0;
            bool over = false;
            for (const Referred& run : _referred) {
                if (run.position >= end)
                    break;
                if (run.position + run.length > _position) {
                    over = true;
                    break;
                }
                before += run.length;
            }
            if (over)
                _ownAll();
            at = over ? _position : _position - before;
        }
    }
    _place(at, buffer, bytes);
    _position = end;
    _length = std::max<std::uint64_t>(_length, end);
    return bytes;
}

void TIFFBufferOutputStream::_place(std::uint64_t at, const void* buffer, std::size_t bytes)
{
    const std::size_t end = static_cast<std::size_t>(at) + bytes;
    if (end > _capacity) {
        std::size_t grown = std::max(_capacity, _firstBlock);
        while (grown < end)
            grown *= 2;
        unsigned char* block = nullptr;
        if (_store) {
            // The store's room moves on only when the page outgrows it.
            std::size_t available = 0;
            block = _store->room(_block, static_cast<std::size_t>(_held), grown, available);
            if (!block)
                throw std::bad_alloc();
            grown = available;
        } else {
            block = static_cast<unsigned char*>(std::realloc(_owned.get(), grown));
            if (!block)
                throw std::bad_alloc();
            (void)_owned.release();
            _owned.reset(block);
        }
        _block = block;
        _capacity = grown;
    }
    // A seek past the end leaves a gap that reads as zeros.
    if (at > _held)
        std::memset(_block + _held, 0, static_cast<std::size_t>(at - _held));
    std::memcpy(_block + at, buffer, bytes);
    _held = std::max<std::uint64_t>(_held, end);
}

void TIFFBufferOutputStream::_ownAll()
{
    std::vector<unsigned char> whole(static_cast<std::size_t>(_length));
    _copyTo(whole.data());
    _referred.clear();
    _referredBytes = 0;
    _held = 0;
    if (!whole.empty())
        _place(0, whole.data(), whole.size());
}

std::vector<KVTCore::KVTBytePiece> TIFFBufferOutputStream::pieces() const
{
    std::vector<KVTCore::KVTBytePiece> all;
    all.reserve(2 * _referred.size() + 1);
    std::uint64_t position = 0, at = 0;
    for (const Referred& run : _referred) {
        if (run.position > position)
            all.push_back({_block + at, static_cast<std::size_t>(run.position - position)});
        at += run.position - position;
        all.push_back({run.bytes, run.length});
        position = run.position + run.length;
    }
    if (_held > at || all.empty())
        all.push_back({_block + at, static_cast<std::size_t>(_held - at)});
    return all;
}

std::uint32_t TIFFBufferOutputStream::buffer(unsigned char** out) const
{
    *out = nullptr;
    if (_length == 0)
        return 0;
    *out = new (std::nothrow) unsigned char[_length];
    if (!*out)
        return 0;
    _copyTo(*out);
    return static_cast<std::uint32_t>(_length);
}

void TIFFBufferOutputStream::_copyTo(unsigned char* out) const
{
    std::size_t done = 0;
    for (const KVTCore::KVTBytePiece& piece : pieces()) {
        std::memcpy(out + done, piece.bytes, piece.length);
        done += piece.length;
    }
}

std::int64_t TIFFBufferOutputStream::seek(int origin, std::int64_t offset) noexcept
{
    const std::int64_t base = origin == 0   ? 0
                              : origin == 1 ? static_cast<std::int64_t>(_position)
                                            : static_cast<std::int64_t>(_length);
    if ((offset < 0 && base + offset < 0) ||
        (offset > 0 && base > std::numeric_limits<std::int64_t>::max() - offset))
        return -1;
    _position = static_cast<std::uint64_t>(base + offset);
    return static_cast<std::int64_t>(_position);
}

TIFF* OpenTiffOutput(TIFFBufferOutputStream& stream, bool bigEndian, std::uint64_t inputSize, TiffMessages& messages)
{
    auto options = OvTiffOpenOptions(inputSize, messages);
    if (!options)
        return nullptr;
    return TIFFClientOpenExt("TiffWrite", bigEndian ? "wb" : "wl", &stream, outputRead, outputWrite, outputSeek,
                             closeNothing, outputSize, outputMap, unmapNothing, options.get());
}

namespace {

void copyTiffTags(DirectoryTags& tags, TIFF* output, std::uint64_t listed)
{
    TIFF* const input = tags.input();
    for (const TagCopy& tag : kLayoutTags)
        copyTag(tags, output, tag);
    std::uint16_t compression = 0;
    if (tags.get(TIFFTAG_COMPRESSION, compression) && compression == COMPRESSION_JPEG) {
        std::uint32_t count = 0;
        const void* tables = nullptr;
        if (TIFFGetField(input, TIFFTAG_JPEGTABLES, &count, &tables) && count > 0 && tables)
            TIFFSetField(output, TIFFTAG_JPEGTABLES, count, tables);
    }
    static constexpr auto otherBits = listedBitsOf(kOtherTags);
    static constexpr auto colourBits = listedBitsOf(kColourTags);
    copyTags(tags, output, kOtherTags, otherBits, listed);
    copyTags(tags, output, kColourTags, colourBits, listed);
}

int copyPage(DirectoryTags& tags, TIFF* output, CRaster2KVTImp& converter, int measurementMode, TiffRawCopy& copy)
{
    TIFF* const input = tags.input();
    std::uint32_t width = 0, height = 0;
    if (tags.get(TIFFTAG_IMAGEWIDTH, width))
        converter.imageWidth = width;
    if (tags.get(TIFFTAG_IMAGELENGTH, height))
        converter.imageHeight = height;
    float x = 0, y = 0;
    if (tags.get(TIFFTAG_XRESOLUTION, x))
        converter.horizontalDensity = x;
    if (tags.get(TIFFTAG_YRESOLUTION, y))
        converter.verticalDensity = y;
    std::uint16_t unit = 0;
    if (tags.get(TIFFTAG_RESOLUTIONUNIT, unit))
        converter.densityUnitCode = unit;
    // The stand-in goes on the axis the page is stored on, before the
    // sheet takes the upright one.
    const bool xPlaceholder = TakePlaceholder(converter.horizontalDensity);
    const bool yPlaceholder = TakePlaceholder(converter.verticalDensity);
    std::uint16_t orientation = ORIENTATION_TOPLEFT;
    if (tags.get(TIFFTAG_ORIENTATION, orientation))
        TakeUpright(converter, orientation);
    converter.inchFallback = measurementMode != 3;
    std::uint16_t bitsPerSample = 1, samplesPerPixel = 1;
    if (!tags.get(TIFFTAG_BITSPERSAMPLE, bitsPerSample))
        bitsPerSample = 1;
    if (!tags.get(TIFFTAG_SAMPLESPERPIXEL, samplesPerPixel))
        samplesPerPixel = 1;
    if (!TiffDepthOf(bitsPerSample, samplesPerPixel, converter.bitsPerPixel))
        return TiffImpossibleDepth;

    std::uint64_t listed = TiffEveryTagListed;
    if (converter.sourceBytes)
        listed = listedTagsOf(TiffBytes(converter.sourceBytes.get(), converter.sourceSize), TIFFCurrentDirOffset(input));
    copyTiffTags(tags, output, listed);

    if (xPlaceholder)
        TIFFSetField(output, TIFFTAG_XRESOLUTION, 150.0);
    if (yPlaceholder)
        TIFFSetField(output, TIFFTAG_YRESOLUTION, 150.0);
    return copyRaw(input, output, copy, TIFFIsTiled(input) != 0);
}

TiffFacts factsOf(TiffHandle input, const TiffMessages& messages)
{
    TiffFacts facts;
    if (!input) {
        facts.reason = reasonSince(messages, 0, L"not a TIFF file");
        return facts;
    }
    facts.opened = true;
    bool first = true;
    do {
        std::uint32_t subfile = 0;
        if (TIFFGetField(input.get(), TIFFTAG_SUBFILETYPE, &subfile) && subfile == FILETYPE_REDUCEDIMAGE)
            continue;
        ++facts.pages;
        if (!first)
            continue;
        first = false;
        TIFF* page = input.get();
        TIFFGetField(page, TIFFTAG_IMAGEWIDTH, &facts.width);
        TIFFGetField(page, TIFFTAG_IMAGELENGTH, &facts.height);
        TIFFGetField(page, TIFFTAG_PHOTOMETRIC, &facts.photometric);
        TIFFGetField(page, TIFFTAG_BITSPERSAMPLE, &facts.bitsPerSample);
        TIFFGetField(page, TIFFTAG_SAMPLESPERPIXEL, &facts.samplesPerPixel);
        TIFFGetField(page, TIFFTAG_COMPRESSION, &facts.compression);
        TIFFGetField(page, TIFFTAG_RESOLUTIONUNIT, &facts.resolutionUnit);
        TIFFGetField(page, TIFFTAG_ORIENTATION, &facts.orientation);
        float x = 0, y = 0;
        facts.hasDensity = TIFFGetField(page, TIFFTAG_XRESOLUTION, &x) && TIFFGetField(page, TIFFTAG_YRESOLUTION, &y);
        facts.x = x;
        facts.y = y;
    } while (TIFFReadDirectory(input.get()));
    return facts;
}

} // namespace

TiffFacts ReadTiffFacts(const unsigned char* bytes, std::size_t size)
{
    TiffMessages messages;
    TIFFBufferInputStream stream(bytes, size);
    TiffHandle input(OpenTiffInput(stream, messages));
    return factsOf(std::move(input), messages);
}

TiffFacts ReadTiffFacts(int descriptor, std::uint64_t size)
{
    TiffMessages messages;
    TiffFileInput file{descriptor, size};
    TiffHandle input(OpenTiffInput(file, messages));
    return factsOf(std::move(input), messages);
}

bool TiffDepthOf(std::uint64_t bitsPerSample, std::uint64_t samplesPerPixel, std::int32_t& depth) noexcept
{
    const std::uint64_t bits = bitsPerSample * samplesPerPixel; // both below 2^32: no overflow
    if (bitsPerSample == 0 || bitsPerSample > 64 || samplesPerPixel == 0 || samplesPerPixel > 0xFFFF ||
        bits > TiffLargestDepth)
        return false;
    depth = static_cast<std::int32_t>(bits);
    return true;
}

int ConvertTiff(const wchar_t* imagePath, CRaster2KVTImp& converter, const wchar_t* packagePath)
{
    RouteCleanUp cleanUp{converter};
    PriorityRaise raise;
    SourceFileInfo info;
    converter.PrepareSource(imagePath, packagePath, info);
    const KVTToolkit::KVTSource source;

    const TiffBytes file(converter.sourceBytes.get(), converter.sourceSize);
    if (!file.known()) {
        converter.failureReason = L"not a TIFF file (no version 42 or 43)";
        return RasterNotAnImage;
    }
    const Directory first = firstDirectory(file);
    int lost = 0;
    if (first.readable && first.next == 0) {
        const SinglePage page = singlePageWalk(file, first, converter);
        if (!page.sized || !page.possible) {
            converter.failureReason = page.sized ? L"a depth no image has" : L"its directory gives no size";
            return RasterDamaged;
        }
        AddRasterSection(converter, *converter.writer, source, info, converter.sourceBytes.get(),
                         converter.sourceSize, L"image/tiff", -1, page.compressed);
    } else {
        // Several directories, or a first one the bytes do not hold: libtiff decides.
        const std::wstring tooMany = RasterTooManyPagesReason(declaredPages(converter));
        if (!tooMany.empty()) {
            converter.failureReason = tooMany;
            return RasterTooManyPages;
        }
        // The source stays until the package is written: the cut pages'
        // strips are read where it holds them.
        lost = multiPageRoute(converter, source, info);
        if (!converter.pageStore || converter.pageStore->pages() == 0) {
            if (converter.failureReason.empty())
                converter.failureReason = converter.pageWarnings.empty() ? L"no page can be read"
                                                                         : converter.pageWarnings.front();
            return RasterDamaged;
        }
    }
    converter.WritePackage();
    return lost > 0 ? RasterPagesLost : RasterConverted;
}
