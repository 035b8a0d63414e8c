/*
 * Makes and reads TIFF, PNG and JPEG data with libtiff, libpng and libjpeg directly, so that tests
 * have files and expected pixels that owe nothing to the tegula codecs. TIFF work runs on a path
 * or, through client callbacks, on a MemoryTiff held by the caller. The classic libpng and libjpeg
 * calls report errors by longjmp, so their callers set a jump point, release the library's state
 * there and return an empty result or false. The orientation helpers share one mapping, seenAt,
 * which keeps the turned JPEG and its upright reference picture in agreement.
 */
#include "tests/tegula/support/CodecLibraries.h"

#include <png.h>
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <csetjmp>
#include <jpeglib.h>

namespace TegulaTest {

namespace {

// libtiff's handlers are global to the process, so this stays in force after the file is closed.
// Without it, reading damaged strips would print messages to standard error.
void quietTiff()
{
    TIFFSetWarningHandler(nullptr);
    TIFFSetErrorHandler(nullptr);
}

// A bitonal page of one strip (1 black) opened for writing.
TIFF* openFaxTiff(const std::string& path, int width, int height, int compression)
{
    quietTiff();
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    if (!tiff)
        return nullptr;
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(width));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(height));
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
    // One strip holds the whole page; writeFaxStrips sets this tag again when it has several.
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(height));
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tiff, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // Any `compression` other than 4 is written as Group 3.
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, compression == 4 ? COMPRESSION_CCITTFAX4 : COMPRESSION_CCITTFAX3);
    return tiff;
}

} // namespace

// Stores each strip's bytes as they are, without encoding them, so a test can put damaged or
// unusual fax code into a well-formed TIFF. Returns false when there are no strips, the file can't
// be opened or a strip can't be written.
bool writeFaxStrips(const std::string& path, int width, int height, int compression, unsigned options,
                    const std::vector<Bytes>& strips)
{
    if (strips.empty())
        return false;
    TIFF* tiff = openFaxTiff(path, width, height, compression);
    if (!tiff)
        return false;
    // Integer division: 64 rows in 4 strips declare 16 rows each. The strip count should divide
    // the height, because 10 rows in 3 strips would declare 3 rows each and so imply a fourth
    // strip.
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(height) / static_cast<std::uint32_t>(strips.size()));
    // This tag belongs to the fax codec, so libtiff accepts it only once openFaxTiff has set the
    // compression.
    if (compression == 3)
        TIFFSetField(tiff, TIFFTAG_GROUP3OPTIONS, static_cast<std::uint32_t>(options));
    bool written = true;
    // Stops at the first strip that fails, but still reaches TIFFClose. The cast is there because
    // libtiff's write calls take a mutable pointer.
    for (std::size_t i = 0; i < strips.size() && written; ++i)
        written = TIFFWriteRawStrip(tiff, static_cast<std::uint32_t>(i), const_cast<unsigned char*>(strips[i].data()),
                                    static_cast<tmsize_t>(strips[i].size())) >= 0;
    TIFFClose(tiff);
    return written;
}

// With `code` given, `rows` is ignored and the code is stored as the page's only strip. Otherwise
// libtiff encodes `rows`, which must hold (width + 7) / 8 bytes for each row with 1 as black.
bool writeFaxTiff(const std::string& path, int width, int height, int compression, unsigned options,
                  const Bytes& rows, const Bytes* code)
{
    if (code)
        return writeFaxStrips(path, width, height, compression, options, {*code});
    TIFF* tiff = openFaxTiff(path, width, height, compression);
    if (!tiff)
        return false;
    if (compression == 3)
        TIFFSetField(tiff, TIFFTAG_GROUP3OPTIONS, static_cast<std::uint32_t>(options));
    const tmsize_t written =
        TIFFWriteEncodedStrip(tiff, 0, const_cast<unsigned char*>(rows.data()), static_cast<tmsize_t>(rows.size()));
    TIFFClose(tiff);
    return written >= 0;
}

// Returns the first strip twice: as its stored code and as decoded rows. If the file can't be
// opened both are empty; if only the decoding fails, `code` is kept and `rows` is empty.
FaxStrip readFaxTiff(const std::string& path)
{
    quietTiff();
    FaxStrip strip;
    TIFF* tiff = TIFFOpen(path.c_str(), "r");
    if (!tiff)
        return strip;
    const tmsize_t rawSize = TIFFRawStripSize(tiff, 0);
    if (rawSize > 0) {
        strip.code.resize(static_cast<std::size_t>(rawSize));
        TIFFReadRawStrip(tiff, 0, strip.code.data(), rawSize);
    }
    const tmsize_t size = TIFFStripSize(tiff);
    strip.rows.resize(static_cast<std::size_t>(size));
    // The decoder may have filled part of the buffer before it failed, so the rows are dropped
    // rather than returned half done.
    if (TIFFReadEncodedStrip(tiff, 0, strip.rows.data(), size) < 0)
        strip.rows.clear();
    TIFFClose(tiff);
    return strip;
}

namespace {

// Reads from the shared position and moves it on. Near the end it returns fewer bytes than asked,
// and at the end 0, which libtiff takes as a failed read of a cut file.
tmsize_t memoryRead(thandle_t handle, void* buffer, tmsize_t size)
{
    auto* file = static_cast<MemoryTiff*>(handle);
    // memorySeek may leave the position past the end; this test keeps the subtraction below from
    // wrapping round.
    if (file->position >= file->bytes.size() || size <= 0)
        return 0;
    const std::size_t count = std::min<std::size_t>(static_cast<std::size_t>(size), file->bytes.size() - file->position);
    std::memcpy(buffer, file->bytes.data() + file->position, count);
    file->position += count;
    return static_cast<tmsize_t>(count);
}

// Overwrites in place or grows the file as needed, since libtiff goes back to fill in offsets it
// wrote earlier. Writing 8 bytes at position 100 of a 60-byte file makes it 108 bytes long, with
// zeros from 60 to 99.
tmsize_t memoryWrite(thandle_t handle, void* buffer, tmsize_t size)
{
    auto* file = static_cast<MemoryTiff*>(handle);
    const std::size_t end = static_cast<std::size_t>(file->position) + static_cast<std::size_t>(size);
    if (file->bytes.size() < end)
        file->bytes.resize(end);
    // data() is taken after the resize, which may have moved the bytes.
    std::memcpy(file->bytes.data() + file->position, buffer, static_cast<std::size_t>(size));
    file->position = end;
    return size;
}

// Seeking past the end is allowed, as in an ordinary file; memoryWrite fills the gap.
toff_t memorySeek(thandle_t handle, toff_t offset, int whence)
{
    auto* file = static_cast<MemoryTiff*>(handle);
    const std::int64_t base = whence == SEEK_SET ? 0
                              : whence == SEEK_CUR ? static_cast<std::int64_t>(file->position)
                                                   : static_cast<std::int64_t>(file->bytes.size());
    // `offset` is unsigned, so a step of -4 arrives as a huge number; the cast to a signed type
    // turns it back into -4.
    const std::int64_t target = base + static_cast<std::int64_t>(offset);
    // The upper bound keeps a wild offset from becoming a position up to which memoryWrite would
    // have to grow the vector. A refused seek leaves the position as it was.
    if (target < 0 || target > (std::int64_t(1) << 40))
        return static_cast<toff_t>(-1);
    file->position = static_cast<std::uint64_t>(target);
    return static_cast<toff_t>(target);
}

// Nothing to release: the MemoryTiff belongs to the caller, who reads its bytes after TIFFClose.
int memoryClose(thandle_t) { return 0; }
toff_t memorySize(thandle_t handle) { return static_cast<MemoryTiff*>(handle)->bytes.size(); }
// Returning 0 says that the file can't be mapped, so libtiff reads through memoryRead instead.
int memoryMap(thandle_t, void**, toff_t*) { return 0; }
void memoryUnmap(thandle_t, void*, toff_t) {}

} // namespace

// The address of `file` becomes libtiff's handle, so `file` must stay in place and outlive the
// returned TIFF. The mode also picks the byte order of a new file: "wl" for little-endian, "wb"
// for big-endian. Returns null when libtiff rejects the file.
TIFF* openMemory(MemoryTiff& file, const char* mode)
{
    quietTiff();
    return TIFFClientOpen("memory", mode, &file, memoryRead, memoryWrite, memorySeek, memoryClose, memorySize,
                          memoryMap, memoryUnmap);
}

namespace {

// Rows of a page: stripes and a diagonal, so that every coder has work.
Bytes pageSamples(const TiffPage& page, int seed)
{
    // Bitonal rows are rounded up to whole bytes, 12 pixels taking 2; any other depth is laid out
    // as one byte a sample.
    const int rowBytes = page.bitsPerSample == 1 ? (page.width + 7) / 8 : page.width;
    Bytes rows(static_cast<std::size_t>(rowBytes) * static_cast<std::size_t>(page.height));
    for (int y = 0; y < page.height; ++y)
        for (int x = 0; x < page.width; ++x) {
            // The seed is the page's index and moves the stripes, so that pages can be told apart.
            // Seed 0 inks columns 0, 9, 18 and rows 0 to 3; seed 1 inks columns 8, 17 and rows 16
            // to 19. The diagonal stays put.
            const bool ink = (x + seed) % 9 == 0 || x == y || (y / 4 + seed) % 5 == 0;
            if (page.bitsPerSample == 1) {
                // The leftmost pixel is the high bit: x = 10 sets 0x20 in the row's second byte.
                if (ink)
                    rows[static_cast<std::size_t>(y * rowBytes + x / 8)] |= static_cast<unsigned char>(0x80 >> (x % 8));
            } else {
                // Off the ink a ramp runs across the row and wraps at 256: x = 100, y = 0 gives
                // 300 & 0xFF = 44.
                rows[static_cast<std::size_t>(y * rowBytes + x)] = static_cast<unsigned char>(ink ? 20 : (x * 3 + y) & 0xFF);
            }
        }
    return rows;
}

// Writes one page as one directory. The tags that describe the layout must be set before any tile
// or strip is written, because libtiff fixes the layout at the first one. Returns false at the
// first failed write.
bool writePage(TIFF* tiff, const TiffPage& page, int seed)
{
    TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, static_cast<std::uint32_t>(page.reduced ? FILETYPE_REDUCEDIMAGE : FILETYPE_PAGE));
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(page.width));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(page.height));
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, page.bitsPerSample);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, page.bitsPerSample == 1 ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, page.compression);
    // From here on, a zero or empty setting leaves its tag out, so a test can make a page that
    // lacks it.
    if (page.xResolution > 0)
        TIFFSetField(tiff, TIFFTAG_XRESOLUTION, page.xResolution);
    if (page.yResolution > 0)
        TIFFSetField(tiff, TIFFTAG_YRESOLUTION, page.yResolution);
    if (page.resolutionUnit > 0)
        TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, page.resolutionUnit);
    if (!page.description.empty())
        TIFFSetField(tiff, TIFFTAG_IMAGEDESCRIPTION, page.description.c_str());
    if (page.orientation != 0)
        TIFFSetField(tiff, TIFFTAG_ORIENTATION, static_cast<std::uint16_t>(page.orientation));
    const Bytes rows = pageSamples(page, seed);
    // The page height must not be 0, as it is the divisor here.
    const std::size_t rowBytes = rows.size() / static_cast<std::size_t>(page.height);
    if (page.tileWidth > 0) {
        TIFFSetField(tiff, TIFFTAG_TILEWIDTH, static_cast<std::uint32_t>(page.tileWidth));
        TIFFSetField(tiff, TIFFTAG_TILELENGTH, static_cast<std::uint32_t>(page.tileLength));
        // TIFF tile sides are multiples of 16, so a bitonal tile row is a whole number of bytes
        // and `tx` falls on a byte boundary.
        const std::size_t tileRowBytes = page.bitsPerSample == 1 ? static_cast<std::size_t>(page.tileWidth) / 8
                                                                 : static_cast<std::size_t>(page.tileWidth);
        Bytes tile(tileRowBytes * static_cast<std::size_t>(page.tileLength));
        for (int ty = 0; ty < page.height; ty += page.tileLength)
            for (int tx = 0; tx < page.width; tx += page.tileWidth) {
                // Tiles at the right and bottom edges are only partly covered; without clearing,
                // they would carry pixels of the tile before.
                std::fill(tile.begin(), tile.end(), 0);
                for (int y = 0; y < page.tileLength && ty + y < page.height; ++y) {
                    const std::size_t from = static_cast<std::size_t>(ty + y) * rowBytes +
                                             (page.bitsPerSample == 1 ? static_cast<std::size_t>(tx) / 8 : static_cast<std::size_t>(tx));
                    // Copies no further than the end of the page row. With 40-byte rows and
                    // 32-byte tiles, the second tile starts at byte 32, so min(32, 40 - 32) = 8
                    // bytes are copied and 24 stay zero.
                    const std::size_t count = std::min(tileRowBytes, rowBytes - (from % rowBytes));
                    std::memcpy(tile.data() + static_cast<std::size_t>(y) * tileRowBytes, rows.data() + from, count);
                }
                // TIFFWriteTile takes the pixel position of the tile's corner and not the tile's
                // index.
                if (TIFFWriteTile(tiff, tile.data(), static_cast<std::uint32_t>(tx), static_cast<std::uint32_t>(ty), 0, 0) < 0)
                    return false;
            }
    } else {
        // No rows-per-strip setting means one strip for the whole page.
        const int perStrip = page.rowsPerStrip > 0 ? page.rowsPerStrip : page.height;
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(perStrip));
        for (int y = 0, strip = 0; y < page.height; y += perStrip, ++strip) {
            // The last strip may be shorter: 10 rows at 4 a strip are written as 4, 4 and 2.
            const int count = std::min(perStrip, page.height - y);
            if (TIFFWriteEncodedStrip(tiff, static_cast<std::uint32_t>(strip),
                                      const_cast<unsigned char*>(rows.data()) + static_cast<std::size_t>(y) * rowBytes,
                                      static_cast<tmsize_t>(static_cast<std::size_t>(count) * rowBytes)) < 0)
                return false;
        }
    }
    // Ends this page's directory and starts an empty one, so the next page inherits none of these
    // tags.
    return TIFFWriteDirectory(tiff) == 1;
}

} // namespace

// Lays out a little-endian TIFF by hand: an 8-byte header, `count` directories end to end, then a
// single byte of pixels that every page points to. Each page is 8 x 1 bitonal and costs just 114
// bytes, so files with very many pages stay small. The first `reduced` pages are marked as reduced
// images.
Bytes tinyTiffPages(std::uint32_t count, std::uint32_t reduced)
{
    const auto put32 = [](Bytes& b, std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b[at + static_cast<std::size_t>(i)] = static_cast<unsigned char>(v >> (8 * i));
    };
    // A directory is a 2-byte entry count, 9 entries of 12 bytes and a 4-byte link: 2 + 108 + 4 =
    // 114. For 3 pages the strip lies at 8 + 342 = 350 and the file is 351 bytes long.
    constexpr std::size_t entries = 9, ifdBytes = 2 + entries * 12 + 4;
    const std::size_t strip = 8 + std::size_t(count) * ifdBytes;
    Bytes b(strip + 1, 0);
    b[0] = b[1] = 'I';
    b[2] = 42;
    put32(b, 4, 8);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::size_t at = 8 + std::size_t(i) * ifdBytes;
        // Each row is tag, type (3 SHORT, 4 LONG) and value. TIFF wants the tags in ascending
        // order, so a new one must go in its place, and `entries` must grow with it.
        const std::uint32_t tags[entries][3] = {{254, 4, i < reduced ? 1u : 0u}, {256, 3, 8}, {257, 3, 1},
                                                {258, 3, 1}, {259, 3, 1}, {262, 3, 0},
                                                {273, 4, std::uint32_t(strip)}, {278, 3, 1}, {279, 4, 1}};
        // Only the low byte of the 16-bit count is written; the high byte is already zero.
        b[at] = entries;
        for (std::size_t e = 0; e < entries; ++e) {
            const std::size_t entry = at + 2 + e * 12;
            b[entry] = static_cast<unsigned char>(tags[e][0]);
            b[entry + 1] = static_cast<unsigned char>(tags[e][0] >> 8);
            b[entry + 2] = static_cast<unsigned char>(tags[e][1]);
            put32(b, entry + 4, 1);
            // In little-endian order a SHORT fills the first two bytes of the value field, so one
            // 32-bit write serves both types.
            put32(b, entry + 8, tags[e][2]);
        }
        // Links to the directory that follows, so page 0 at offset 8 points to 122; a link of 0 on
        // the last page ends the chain.
        put32(b, at + ifdBytes - 4, i + 1 < count ? std::uint32_t(at + ifdBytes) : 0);
    }
    b[strip] = 0x55;
    return b;
}

// Writes the pages in order, each with its index as the seed of its pattern. Returns no bytes if
// any page fails.
Bytes writeTiff(const std::vector<TiffPage>& pages, bool bigEndian)
{
    MemoryTiff file;
    TIFF* tiff = openMemory(file, bigEndian ? "wb" : "wl");
    if (!tiff)
        return {};
    bool good = true;
    for (std::size_t i = 0; i < pages.size() && good; ++i)
        good = writePage(tiff, pages[i], static_cast<int>(i));
    // The close comes before the bytes are taken, because libtiff may still have buffered data to
    // write into `file`.
    TIFFClose(tiff);
    return good ? file.bytes : Bytes();
}

// Writes 8-bit RGB samples as a YCbCr page of one strip. With `jpeg` set, libtiff's JPEG codec
// converts them and halves the chroma both ways; otherwise they are converted here and stored
// uncompressed with full chroma. Returns no bytes on failure.
Bytes writeYCbCrTiff(int width, int height, const Bytes& rgb, bool jpeg)
{
    MemoryTiff file;
    TIFF* tiff = openMemory(file, "wl");
    if (!tiff)
        return {};
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(width));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(height));
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(height));
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
    Bytes samples;
    if (jpeg) {
        TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
        TIFFSetField(tiff, TIFFTAG_YCBCRSUBSAMPLING, 2, 2);
        TIFFSetField(tiff, TIFFTAG_JPEGQUALITY, 95);
        // Tells the codec that it is handed RGB. This setting and the quality exist only once the
        // JPEG compression is set, hence the order.
        TIFFSetField(tiff, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        samples = rgb;
    } else {
        TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
        TIFFSetField(tiff, TIFFTAG_YCBCRSUBSAMPLING, 1, 1);
        // Rounds to nearest after clamping, which pure colours need: red (255, 0, 0) gives luma
        // 76, blue difference 85 and a red difference of about 255.5, which must end as 255.
        auto byte = [](double v) { return static_cast<unsigned char>(std::lround(std::clamp(v, 0.0, 255.0))); };
        for (std::size_t i = 0; i + 2 < rgb.size(); i += 3) {
            const double r = rgb[i], g = rgb[i + 1], b = rgb[i + 2];
            const double luma = 0.299 * r + 0.587 * g + 0.114 * b;
            samples.insert(samples.end(), {byte(luma), byte((b - luma) / 1.772 + 128), byte((r - luma) / 1.402 + 128)});
        }
    }
    const bool written = TIFFWriteEncodedStrip(tiff, 0, samples.data(), static_cast<tmsize_t>(samples.size())) >= 0;
    TIFFClose(tiff);
    return written ? file.bytes : Bytes();
}

// Lists every directory with its tags and the raw, still encoded bytes of its strips or tiles, so
// tests can check how a file is built and not only its pixels. `opened` stays as the result's
// default when libtiff rejects the file.
TiffFile readTiff(const Bytes& bytes)
{
    TiffFile result;
    MemoryTiff file{bytes, 0};
    TIFF* tiff = openMemory(file, "r");
    if (!tiff)
        return result;
    result.opened = true;
    result.bigEndian = TIFFIsBigEndian(tiff) != 0;
    do {
        TiffDirectory directory;
        // TIFFGetField leaves its target alone when a tag is absent, so a missing tag shows as the
        // field's default.
        TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &directory.width);
        TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &directory.height);
        TIFFGetField(tiff, TIFFTAG_SUBFILETYPE, &directory.subfileType);
        TIFFGetField(tiff, TIFFTAG_COMPRESSION, &directory.compression);
        TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &directory.xResolution);
        TIFFGetField(tiff, TIFFTAG_YRESOLUTION, &directory.yResolution);
        // The text belongs to libtiff and goes away with the directory, so it is copied now.
        const char* text = nullptr;
        if (TIFFGetField(tiff, TIFFTAG_IMAGEDESCRIPTION, &text) && text)
            directory.description = text;
        if (directory.compression == COMPRESSION_JPEG) {
            void* tables = nullptr;
            TIFFGetField(tiff, TIFFTAG_JPEGTABLES, &directory.jpegTablesBytes, &tables);
        }
        directory.tiled = TIFFIsTiled(tiff) != 0;
        const std::uint32_t pieces = directory.tiled ? TIFFNumberOfTiles(tiff) : TIFFNumberOfStrips(tiff);
        std::uint64_t* counts = nullptr;
        TIFFGetField(tiff, directory.tiled ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS, &counts);
        for (std::uint32_t i = 0; counts && i < pieces; ++i) {
            // A byte count larger than the whole file can't be true; it gives an empty piece
            // instead of a huge allocation.
            Bytes piece(counts[i] <= bytes.size() ? static_cast<std::size_t>(counts[i]) : 0);
            const tmsize_t read = piece.empty() ? -1
                                  : directory.tiled
                                      ? TIFFReadRawTile(tiff, i, piece.data(), static_cast<tmsize_t>(piece.size()))
                                      : TIFFReadRawStrip(tiff, i, piece.data(), static_cast<tmsize_t>(piece.size()));
            // A failed read also leaves an empty piece, which is still added, so the index of a
            // piece stays its strip or tile number.
            piece.resize(read > 0 ? static_cast<std::size_t>(read) : 0);
            directory.pieces.push_back(std::move(piece));
        }
        // TIFFOpen-style calls load the first directory themselves, so the loop handles a
        // directory first and only then asks for the next.
        result.directories.push_back(std::move(directory));
    } while (TIFFReadDirectory(tiff));
    TIFFClose(tiff);
    return result;
}

namespace {

// libpng's write callback: the io pointer is the output vector given to png_set_write_fn.
void appendBytes(png_structp png, png_bytep data, png_size_t length)
{
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

// Must be passed although it does nothing: given null, libpng falls back on a flush that treats
// the io pointer as a stdio FILE.
void noFlush(png_structp) {}

int channelsOf(int colourType)
{
    switch (colourType) {
    case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
    case PNG_COLOR_TYPE_RGB: return 3;
    case PNG_COLOR_TYPE_RGB_ALPHA: return 4;
    // Grey and palette images both have one sample a pixel.
    default: return 1;
    }
}

// Packs or widens one row of samples into PNG's byte layout.
Bytes packRow(const PngLayout& layout, int y)
{
    const int channels = channelsOf(layout.colourType);
    const std::size_t count = static_cast<std::size_t>(layout.width * channels);
    // The samples form one flat array, so row y of a 5-pixel RGB image starts at sample 15 * y.
    const unsigned* samples = layout.samples.data() + static_cast<std::size_t>(y) * count;
    Bytes row;
    if (layout.depth == 16) {
        for (std::size_t i = 0; i < count; ++i) {
            // PNG stores 16-bit samples with the high byte first.
            row.push_back(static_cast<unsigned char>(samples[i] >> 8));
            row.push_back(static_cast<unsigned char>(samples[i] & 0xFF));
        }
    } else if (layout.depth == 8) {
        for (std::size_t i = 0; i < count; ++i)
            row.push_back(static_cast<unsigned char>(samples[i]));
    } else {
        // Rounded up to whole bytes: 5 samples of 2 bits are 10 bits and take 2 bytes.
        row.assign((count * static_cast<std::size_t>(layout.depth) + 7) / 8, 0);
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t bit = i * static_cast<std::size_t>(layout.depth);
            // The first sample goes in the high bits. At depth 2, sample 1 is shifted by 8 - 2 - 2
            // = 4 and sample 3 by 0. A sample must fit its depth, or its extra bits run into its
            // neighbour.
            row[bit / 8] = static_cast<unsigned char>(row[bit / 8] | (samples[i] << (8 - layout.depth - bit % 8)));
        }
    }
    return row;
}

// `manager` must stay the first member: libjpeg passes back a pointer to it, which jpegFail casts
// to the whole struct.
struct JpegError {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

// Takes the place of libjpeg's default handler, which ends the process. libjpeg requires that it
// never returns, so it jumps to the point the calling function set.
void jpegFail(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1);
}

} // namespace

// Writes the layout to memory with just the optional chunks it asks for. Returns no bytes if
// libpng reports an error, such as a size of 0.
Bytes writePng(const PngLayout& layout)
{
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::vector<Bytes> rows;
    for (int y = 0; y < layout.height; ++y)
        rows.push_back(packRow(layout, y));
    // These point into `rows`, which must therefore be complete and stay alive until the image is
    // written.
    std::vector<png_bytep> pointers;
    for (Bytes& row : rows)
        pointers.push_back(row.data());
    std::vector<png_color> palette;
    for (std::size_t i = 0; i + 2 < layout.palette.size(); i += 3)
        palette.push_back({layout.palette[i], layout.palette[i + 1], layout.palette[i + 2]});
    std::vector<png_text> texts;
    for (const auto& [key, text] : layout.texts) {
        png_text entry{};
        entry.compression = PNG_TEXT_COMPRESSION_NONE;
        // The text entries borrow the layout's own strings, which outlive this call.
        entry.key = const_cast<char*>(key.c_str());
        entry.text = const_cast<char*>(text.c_str());
        entry.text_length = text.size();
        texts.push_back(entry);
    }
    // All vectors are built before this point, so an error's jump skips no destructor and their
    // contents are intact when it lands.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(png, &out, appendBytes, noFlush);
    png_set_IHDR(png, info, static_cast<png_uint_32>(layout.width), static_cast<png_uint_32>(layout.height), layout.depth,
                 layout.colourType, layout.interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!palette.empty())
        png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
    // The tRNS chunk takes two forms: one alpha for each palette entry here, or a single
    // transparent colour below for grey and RGB images.
    if (!layout.paletteAlpha.empty())
        png_set_tRNS(png, info, layout.paletteAlpha.data(), static_cast<int>(layout.paletteAlpha.size()), nullptr);
    if (layout.key) {
        png_color_16 key{};
        key.gray = static_cast<png_uint_16>(layout.keyGray);
        key.red = static_cast<png_uint_16>(layout.keyRed);
        key.green = static_cast<png_uint_16>(layout.keyGreen);
        key.blue = static_cast<png_uint_16>(layout.keyBlue);
        png_set_tRNS(png, info, nullptr, 0, &key);
    }
    if (!texts.empty())
        png_set_text(png, info, texts.data(), static_cast<int>(texts.size()));
    if (layout.phys)
        png_set_pHYs(png, info, layout.physX, layout.physY, layout.physUnit);
    if (layout.gamma > 0)
        png_set_gAMA(png, info, layout.gamma);
    if (layout.background) {
        png_color_16 background{};
        background.red = static_cast<png_uint_16>(layout.backgroundRed);
        background.green = static_cast<png_uint_16>(layout.backgroundGreen);
        background.blue = static_cast<png_uint_16>(layout.backgroundBlue);
        background.gray = static_cast<png_uint_16>(layout.backgroundGray);
        png_set_bKGD(png, info, &background);
    }
    if (layout.significantGray > 0) {
        png_color_8 bits{};
        bits.gray = static_cast<png_byte>(layout.significantGray);
        png_set_sBIT(png, info, &bits);
    }
    // Sends the header and the chunks set so far, so any chunk meant to come before the pixels
    // must be set above.
    png_write_info(png, info);
    // Given all rows at once, libpng makes the Adam7 passes itself, so interlaced and plain
    // layouts need no separate code.
    png_write_image(png, pointers.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

// Decodes through libpng's simplified interface, which converts whatever the file holds: 8-bit
// RGBA when `channels` is 4, 8-bit grey for any other value. Returns no bytes when the file can't
// be read.
Bytes readPngSimplified(const Bytes& bytes, int channels)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()))
        return {};
    image.format = channels == 4 ? PNG_FORMAT_RGBA : PNG_FORMAT_GRAY;
    Bytes out(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, out.data(), 0, nullptr))
        out.clear();
    png_image_free(&image);
    return out;
}

namespace {

// `at` never passes the end of `bytes`, which readFromBytes relies on for its subtraction.
struct PngSource {
    const Bytes* bytes;
    std::size_t at;
};

void readFromBytes(png_structp png, png_bytep out, png_size_t count)
{
    auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
    // png_error does not return; it jumps to the caller's jump point, so a cut file ends as an
    // empty result and nothing is read past the end.
    if (count > source->bytes->size() - source->at)
        png_error(png, "cut");
    std::memcpy(out, source->bytes->data() + source->at, count);
    source->at += count;
}

} // namespace

// Returns the samples as the file stores them, with no colour conversion: palette images give
// indexes, and 16-bit samples stay two bytes, high byte first. `width` and `height` are set only
// once the header has been read.
Bytes readPngSamples(const Bytes& bytes, int& width, int& height)
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return {};
    }
    PngSource source{&bytes, 0};
    Bytes out;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return {};
    }
    // Raises libpng's default limits on width and height, so very wide or tall files can be read
    // back.
    png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    png_set_read_fn(png, &source, readFromBytes);
    png_read_info(png, info);
    // Spreads samples of 1, 2 or 4 bits to one byte each. It must come before
    // png_read_update_info, so that the row size below counts the widened bytes.
    png_set_packing(png);
    png_read_update_info(png, info);
    width = static_cast<int>(png_get_image_width(png, info));
    height = static_cast<int>(png_get_image_height(png, info));
    const std::size_t rowBytes = png_get_rowbytes(png, info);
    out.resize(rowBytes * static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y)
        png_read_row(png, out.data() + rowBytes * static_cast<std::size_t>(y), nullptr);
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return out;
}

// Puts an APP1 segment holding `exif` directly after the JPEG's two-byte start marker, where
// readers look for it. The JPEG must have at least those two bytes.
Bytes withSegment(const Bytes& jpeg, const Bytes& exif)
{
    // Written into its whole size: gcc 12 at -O3 warns falsely (array-bounds)
    // of a two-byte vector grown by insert.
    Bytes out(jpeg.size() + 4 + exif.size());
    std::size_t at = 0;
    const auto put = [&](const unsigned char* bytes, std::size_t n) {
        // An empty vector may give a null pointer, which memcpy must not get even for 0 bytes.
        if (n != 0)
            std::memcpy(out.data() + at, bytes, n);
        at += n;
    };
    // The length counts its own two bytes but not the marker: 100 bytes of Exif give 102, stored
    // as 0x00 0x66. It has 16 bits, so `exif` may hold at most 65533.
    const unsigned char marker[4] = {0xFF, 0xE1, static_cast<unsigned char>((exif.size() + 2) >> 8),
                                     static_cast<unsigned char>(exif.size() + 2)};
    put(jpeg.data(), 2);
    put(marker, sizeof marker);
    put(exif.data(), exif.size());
    put(jpeg.data() + 2, jpeg.size() - 2);
    return out;
}

// Builds an Exif block: the six-byte signature, a TIFF header and one directory. The entries are
// written right behind the header whatever `directory` says, so 8 is the offset that finds them
// and another value makes a misleading header.
Bytes exifOf(bool big, const std::vector<ExifEntry>& entries, std::uint32_t directory)
{
    Bytes out = {'E', 'x', 'i', 'f', 0, 0};
    auto u16 = [&](unsigned v) {
        const unsigned char b[2] = {static_cast<unsigned char>(big ? v >> 8 : v), static_cast<unsigned char>(big ? v : v >> 8)};
        out.insert(out.end(), b, b + 2);
    };
    // The halves are swapped as well as the bytes: 8 becomes 00 00 00 08 in big-endian order and
    // 08 00 00 00 in little-endian.
    auto u32 = [&](std::uint32_t v) { big ? (u16(v >> 16), u16(v & 0xFFFF)) : (u16(v & 0xFFFF), u16(v >> 16)); };
    out.push_back(big ? 'M' : 'I');
    out.push_back(big ? 'M' : 'I');
    u16(42);
    u32(directory);
    u16(static_cast<unsigned>(entries.size()));
    for (const ExifEntry& e : entries) {
        u16(e.tag);
        u16(e.type);
        u32(e.count);
        // A SHORT sits in the first two bytes of the value field.
        e.type == 3 ? (u16(e.value), u16(0)) : u32(e.value);
    }
    // No further directory follows.
    u32(0);
    return out;
}

// Encodes the samples to memory with the layout's settings. Returns no bytes if libjpeg reports an
// error.
Bytes writeJpeg(const JpegLayout& layout)
{
    jpeg_compress_struct info{};
    JpegError error{};
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = jpegFail;
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    if (setjmp(error.jump)) {
        jpeg_destroy_compress(&info);
        std::free(buffer);
        return {};
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = static_cast<JDIMENSION>(layout.width);
    info.image_height = static_cast<JDIMENSION>(layout.height);
    info.input_components = layout.components;
    info.in_color_space = layout.components == 1 ? JCS_GRAYSCALE : layout.components == 3 ? JCS_RGB : JCS_CMYK;
    // Picks defaults from the input colour space and overwrites the other settings, so it must
    // follow the former and precede everything set below.
    jpeg_set_defaults(&info);
    // For four components the default is plain CMYK, so YCCK has to be asked for.
    if (layout.components == 4)
        jpeg_set_colorspace(&info, layout.ycck ? JCS_YCCK : JCS_CMYK);
    // By default libjpeg halves the chroma of RGB input; factors of 1 keep it at full size.
    if (layout.fullChroma)
        for (int c = 0; c < info.num_components; ++c)
            info.comp_info[c].h_samp_factor = info.comp_info[c].v_samp_factor = 1;
    jpeg_set_quality(&info, layout.quality, TRUE);
    info.dct_method = static_cast<J_DCT_METHOD>(layout.dctMethod);
    info.arith_code = layout.arithmetic ? TRUE : FALSE;
    info.restart_in_rows = layout.restartRows;
    info.write_JFIF_header = layout.writeJfifHeader ? TRUE : FALSE;
    info.density_unit = static_cast<UINT8>(layout.densityUnit);
    info.X_density = static_cast<UINT16>(layout.densityX);
    info.Y_density = static_cast<UINT16>(layout.densityY);
    // Builds its scan list from the components and colour space, so these must be final by now.
    if (layout.progressive)
        jpeg_simple_progression(&info);
    jpeg_start_compress(&info, TRUE);
    // Markers can be written only between the start of compression and the first row.
    for (const std::string& comment : layout.comments)
        jpeg_write_marker(&info, JPEG_COM, reinterpret_cast<const JOCTET*>(comment.data()),
                          static_cast<unsigned>(comment.size()));
    const std::size_t stride = static_cast<std::size_t>(layout.width * layout.components);
    // libjpeg advances next_scanline itself as it takes each row.
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(layout.samples.data() + stride * info.next_scanline);
        jpeg_write_scanlines(&info, &row, 1);
    }
    // `buffer` and `size` are brought up to date only when compression finishes, so they are not
    // read before this call.
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    Bytes out(buffer, buffer + size);
    // libjpeg allocated the buffer with malloc and leaves freeing it to the caller.
    std::free(buffer);
    return out;
}

// Says where a stored pixel (x, y) of a w x h image appears once the Exif orientation is applied.
// With orientation 6 and a 4 x 3 image, (0, 0) is seen at (2, 0), the right end of the top row of
// a picture 3 wide. Orientation 1 and unknown values change nothing.
std::pair<int, int> seenAt(int orientation, int x, int y, int w, int h)
{
    switch (orientation) {
    case 2: return {w - 1 - x, y};
    case 3: return {w - 1 - x, h - 1 - y};
    case 4: return {x, h - 1 - y};
    case 5: return {y, x};
    case 6: return {h - 1 - y, x};
    case 7: return {h - 1 - y, w - 1 - x};
    case 8: return {y, w - 1 - x};
    default: return {x, y};
    }
}

// Rearranges a JPEG so that a reader which honours `orientation` shows `upright` again. It moves
// the quantised coefficients instead of decoding and encoding anew, so nothing is lost. It writes
// no orientation tag itself, and returns no bytes for images it can't turn this way.
Bytes turnedJpeg(const Bytes& upright, int orientation)
{
    jpeg_decompress_struct in{};
    jpeg_compress_struct out{};
    JpegError error{};
    in.err = out.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = jpegFail;
    // Keeps libjpeg's warnings off standard error.
    error.manager.emit_message = [](j_common_ptr, int) {};
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // Declared before the jump point: a libjpeg error jumps past no destructor.
    std::vector<jvirt_barray_ptr> stored;
    if (setjmp(error.jump)) {
        jpeg_destroy_compress(&out);
        jpeg_destroy_decompress(&in);
        std::free(buffer);
        return {};
    }
    jpeg_create_decompress(&in);
    jpeg_create_compress(&out);
    jpeg_mem_src(&in, upright.data(), upright.size());
    jpeg_read_header(&in, TRUE);
    // Orientations 5 to 8 swap rows and columns.
    const bool transposed = orientation >= 5 && orientation <= 8;
    const int seenWide = static_cast<int>(in.image_width / DCTSIZE);
    const int seenHigh = static_cast<int>(in.image_height / DCTSIZE);
    const int wide = transposed ? seenHigh : seenWide, high = transposed ? seenWide : seenHigh;
    // Blocks can only be moved whole. A partly filled edge block could land inside the picture,
    // and subsampled components would have block grids of different sizes.
    if (in.image_width % DCTSIZE != 0 || in.image_height % DCTSIZE != 0 || in.max_h_samp_factor != 1 ||
        in.max_v_samp_factor != 1) {
        jpeg_destroy_compress(&out);
        jpeg_destroy_decompress(&in);
        return {};
    }
    // Asked for before the coefficients are read, which makes them.
    stored.resize(static_cast<std::size_t>(in.num_components));
    for (jvirt_barray_ptr& blocks : stored)
        blocks = in.mem->request_virt_barray(reinterpret_cast<j_common_ptr>(&in), JPOOL_IMAGE, FALSE,
                                             static_cast<JDIMENSION>(wide), static_cast<JDIMENSION>(high), 1);
    jvirt_barray_ptr* seen = jpeg_read_coefficients(&in);
    // Within a block: which way each stored axis runs over the seen one.
    const auto [cornerX, cornerY] = seenAt(orientation, 0, 0, DCTSIZE, DCTSIZE);
    // For orientation 6 the corner (0, 0) is seen at (7, 0): the seen x axis runs backwards and
    // the y axis does not.
    const bool seenXReversed = cornerX != 0, seenYReversed = cornerY != 0;
    for (std::size_t c = 0; c < stored.size(); ++c)
        for (int by = 0; by < high; ++by) {
            JBLOCKROW row = in.mem->access_virt_barray(reinterpret_cast<j_common_ptr>(&in), stored[c],
                                                       static_cast<JDIMENSION>(by), 1, TRUE)[0];
            for (int bx = 0; bx < wide; ++bx) {
                // seenAt leads from stored to seen positions, so each stored block fetches its
                // content from the seen block it will be shown as.
                const auto [sx, sy] = seenAt(orientation, bx, by, wide, high);
                JCOEF from[DCTSIZE2];
                std::memcpy(from,
                            in.mem->access_virt_barray(reinterpret_cast<j_common_ptr>(&in), seen[c],
                                                       static_cast<JDIMENSION>(sy), 1, FALSE)[0][sx],
                            sizeof from);
                // Coefficient (u across, v down) of the stored block; a
                // reversed axis turns the sign of its odd frequencies.
                for (int v = 0; v < DCTSIZE; ++v)
                    for (int u = 0; u < DCTSIZE; ++u) {
                        // With orientation 6, stored (u 0, v 1) comes from across 1, down 0, and
                        // is negated because x is reversed and 1 is odd; stored (u 1, v 0) comes
                        // from across 0, down 1, and keeps its sign.
                        const int across = transposed ? v : u, down = transposed ? u : v;
                        int value = from[down * DCTSIZE + across];
                        // Two sign changes cancel, hence the comparison of the two conditions
                        // rather than an "or".
                        if ((seenXReversed && (across & 1)) != (seenYReversed && (down & 1)))
                            value = -value;
                        row[bx][v * DCTSIZE + u] = static_cast<JCOEF>(value);
                    }
            }
        }
    jpeg_mem_dest(&out, &buffer, &size);
    jpeg_copy_critical_parameters(&in, &out);
    // The critical parameters were copied for the upright picture. Once the axes swap, the size
    // must swap too, and each quantisation table must be transposed so that a coefficient is still
    // scaled by the step it was quantised with.
    if (transposed) {
        std::swap(out.image_width, out.image_height);
        for (JQUANT_TBL* table : out.quant_tbl_ptrs)
            if (table)
                for (int v = 0; v < DCTSIZE; ++v)
                    for (int u = 0; u < v; ++u)
                        std::swap(table->quantval[v * DCTSIZE + u], table->quantval[u * DCTSIZE + v]);
    }
    // The arrays are really encoded during jpeg_finish_compress, and they live in the memory pool
    // of `in`, so `in` is finished and destroyed only after that.
    jpeg_write_coefficients(&out, stored.data());
    jpeg_finish_compress(&out);
    jpeg_finish_decompress(&in);
    jpeg_destroy_compress(&out);
    jpeg_destroy_decompress(&in);
    Bytes turned(buffer, buffer + size);
    std::free(buffer);
    return turned;
}

// Draws a dark letter F on a brighter ramp. The F has no symmetry, so all eight orientations look
// different, and the fine texture shows up pixels that are off by one.
JpegLayout uprightF(int width, int height, int components)
{
    JpegLayout layout;
    layout.width = width;
    layout.height = height;
    layout.components = components;
    layout.quality = 100;
    layout.fullChroma = true;
    // Proportions are those of a 96 x 64 picture: there the stem covers columns 14 to 27 and rows
    // 8 to 55, the top bar reaches column 75 and the middle bar column 57.
    const int left = width * 14 / 96, stem = width * 28 / 96;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const bool f = x >= left && y >= height / 8 &&
                           (x < stem ? y < height * 7 / 8
                                     : (x < width * 76 / 96 && y < height * 20 / 64) ||
                                           (x < width * 58 / 96 && y >= height * 29 / 64 && y < height * 40 / 64));
            // Ranges from 0 to 47. With up to three components the background is never below 60 -
            // 50 = 10, while its bright end can reach 256, so only the top is clamped.
            const int detail = (x * 37 + y * 91 + (x * y) % 17 * 13) % 48;
            for (int c = 0; c < components; ++c)
                layout.samples.push_back(
                    static_cast<unsigned char>(f ? detail + c * 30 : std::min(255, 60 + x * 150 / width + detail - c * 25)));
        }
    return layout;
}

// Makes the reference picture for a turned JPEG: decodes it as stored, then moves each pixel to
// where seenAt says it is seen. `components` is 1 for grey; the decode otherwise asks for RGB, so
// 3 is the value that fits.
Bytes uprightPngOf(const Bytes& storedJpeg, int components, int orientation)
{
    int decodedComponents = 0, w = 0;
    const Bytes decoded = readJpegDirect(storedJpeg, components == 1 ? JCS_GRAYSCALE : JCS_RGB, JDCT_ISLOW,
                                         decodedComponents, &w);
    // `w` stays 0 when decoding fails before the size is known. The remainder test makes sure that
    // the height derived below is whole.
    if (w <= 0 || decoded.size() % (static_cast<std::size_t>(w) * static_cast<std::size_t>(components)) != 0)
        return {};
    const int h = static_cast<int>(decoded.size() / (static_cast<std::size_t>(w) * static_cast<std::size_t>(components)));
    const bool grey = components == 1;
    const bool turned = orientation >= 5 && orientation <= 8;
    PngLayout picture;
    picture.width = turned ? h : w;
    picture.height = turned ? w : h;
    // PNG colour types: 0 is grey and 2 is RGB.
    picture.colourType = grey ? 0 : 2;
    picture.samples.resize(decoded.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const auto [seenX, seenY] = seenAt(orientation, x, y, w, h);
            // The two offsets use different row lengths: the target's is the picture's width,
            // which is `h` for a turned image, and the source's is `w`.
            for (int c = 0; c < components; ++c)
                picture.samples[static_cast<std::size_t>((seenY * picture.width + seenX) * components + c)] =
                    decoded[static_cast<std::size_t>((y * w + x) * components + c)];
        }
    return writePng(picture);
}

// Decodes to the colour space and with the inverse DCT that the caller names, since different DCT
// methods can give slightly different pixels. `width` may be null. Returns no bytes on an error,
// and the output arguments are then set only if decoding had started.
Bytes readJpegDirect(const Bytes& jpeg, int outColourSpace, int dctMethod, int& outComponents, int* width)
{
    jpeg_decompress_struct info{};
    JpegError error{};
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = jpegFail;
    error.manager.emit_message = [](j_common_ptr, int) {};
    Bytes out;
    if (setjmp(error.jump)) {
        jpeg_destroy_decompress(&info);
        return {};
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, jpeg.data(), jpeg.size());
    jpeg_read_header(&info, TRUE);
    // These settings belong between the two calls: reading the header resets them to defaults, and
    // starting the decompression fixes them.
    info.out_color_space = static_cast<J_COLOR_SPACE>(outColourSpace);
    info.dct_method = static_cast<J_DCT_METHOD>(dctMethod);
    jpeg_start_decompress(&info);
    // The output size and component count are valid only after the start.
    outComponents = info.output_components;
    if (width)
        *width = static_cast<int>(info.output_width);
    const std::size_t stride = static_cast<std::size_t>(info.output_width) * static_cast<std::size_t>(outComponents);
    out.resize(stride * info.output_height);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = out.data() + stride * info.output_scanline;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return out;
}

// Decodes to RGB and adds an opaque alpha to each pixel; a failed decode gives an empty result.
Bytes readJpegRgba(const Bytes& jpeg, int dctMethod)
{
    int components = 0;
    const Bytes rgb = readJpegDirect(jpeg, JCS_RGB, dctMethod, components);
    Bytes out;
    for (std::size_t i = 0; i + 2 < rgb.size(); i += 3)
        out.insert(out.end(), {rgb[i], rgb[i + 1], rgb[i + 2], 0xFF});
    return out;
}

// Streams the picture to disk one row at a time, so large images need memory for a single row
// only. `row` is given the row number and a buffer of 3 bytes a pixel. The buffer is not cleared
// between rows, so `row` must fill all of it.
bool writePngFile(const std::string& path, int width, int height, const RowMaker& row)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    Bytes line(static_cast<std::size_t>(width) * 3);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
        return false;
    }
    png_init_io(png, file);
    // The lowest compressing level favours speed over size.
    png_set_compression_level(png, 1);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y) {
        row(y, line.data());
        png_write_row(png, line.data());
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    // Buffered data may reach the disk only now, so a failed close counts as a failed write.
    return std::fclose(file) == 0;
}

// The JPEG counterpart of writePngFile, with the same contract for `row`.
bool writeJpegFile(const std::string& path, int width, int height, int quality, const RowMaker& row)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    jpeg_compress_struct info{};
    JpegError error{};
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = jpegFail;
    Bytes line(static_cast<std::size_t>(width) * 3);
    if (setjmp(error.jump)) {
        jpeg_destroy_compress(&info);
        std::fclose(file);
        return false;
    }
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, file);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        row(static_cast<int>(info.next_scanline), line.data());
        JSAMPROW at = line.data();
        jpeg_write_scanlines(&info, &at, 1);
    }
    // Flushes the encoder into the stdio stream. libjpeg does not close that stream, so the file
    // is closed here afterwards.
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return std::fclose(file) == 0;
}

// Writes a Group 4 page row by row. `row` must fill a whole line of packed bits, high bit first
// and 1 for black: 10 pixels take 2 bytes.
bool writeG4File(const std::string& path, int width, int height, const RowMaker& row)
{
    TIFF* tiff = openFaxTiff(path, width, height, 4);
    if (!tiff)
        return false;
    TIFFSetField(tiff, TIFFTAG_XRESOLUTION, 300.0f);
    TIFFSetField(tiff, TIFFTAG_YRESOLUTION, 300.0f);
    TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    Bytes line(static_cast<std::size_t>(width + 7) / 8);
    bool ok = true;
    for (int y = 0; y < height && ok; ++y) {
        row(y, line.data());
        // Rows must go in order from the top, because Group 4 codes each row against the one above
        // it.
        ok = TIFFWriteScanline(tiff, line.data(), static_cast<std::uint32_t>(y), 0) == 1;
    }
    TIFFClose(tiff);
    return ok;
}

} // namespace TegulaTest
