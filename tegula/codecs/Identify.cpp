/*
 * Judges from a file's own bytes whether a format can read it. A signature or a raster trailer
 * decides between NotRecognised and a match; after a match, the depth, type or compression decides
 * between Readable and UnsupportedVariant, and a BMP shorter than its header implies is Damaged.
 * The functions are independent of one another and keep no state between calls. Where a format has
 * no reliable signature, as with run-length rows or Targa without a footer, the structure itself
 * is tested.
 */
#include "tegula/codecs/FormatCodecs.h"
#include "tegula/codecs/RasterTrailer.h"
#include "tegula/platform/CodecFile.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace Tegula {

namespace {

std::uint16_t peek16(const unsigned char* p)
{
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::int32_t peek32(const unsigned char* p)
{
    // The bytes are widened to unsigned before shifting, because a fourth byte of 0x80 or more
    // would overflow a signed int when shifted by 24.
    return static_cast<std::int32_t>(std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) |
                                     (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24));
}

bool hasTrailerOfKind(const CodecFile& file, std::uint16_t kind)
{
    std::vector<RasterTrailerEntry> entries;
    return readRasterTrailer(file, kind, entries);
}

// Sequential big-endian reads over a codec file, buffered.
class BigEndianReader {
public:
    explicit BigEndianReader(const CodecFile& file) : _file(file) {}

    bool next16(std::int32_t& value, bool isSigned)
    {
        // Refills when fewer than two bytes are left, which is also how the first call loads the
        // buffer. A leftover byte is moved to the front first, so that a value split across two
        // reads stays whole.
        if (_at + 2 > _filled) {
            const std::size_t left = _filled - _at;
            std::memmove(_buffer, _buffer + _at, left);
            _filled = left + _file.readSome(_offset, _buffer + left, sizeof _buffer - left);
            // Only the newly read bytes advance the file offset; the ones carried over were
            // counted by the refill before.
            _offset += static_cast<std::int64_t>(_filled - left);
            _at = 0;
            if (_filled < 2)
                return false;
        }
        const std::uint16_t raw = static_cast<std::uint16_t>((_buffer[_at] << 8) | _buffer[_at + 1]);
        _at += 2;
        // The bytes FF FE give -2 when signed and 65534 when not.
        value = isSigned ? static_cast<std::int16_t>(raw) : raw;
        return true;
    }

private:
    const CodecFile& _file;
    unsigned char _buffer[8192];
    std::size_t _at = 0;
    std::size_t _filled = 0;
    std::int64_t _offset = 0;
};

} // namespace

int identifyBmp(const CodecFile& file)
{
    unsigned char header[14];
    if (!file.readAt(0, header, sizeof header) || header[0] != 0x42 || header[1] != 0x4D)
        return NotRecognised;
    const std::int64_t fileSize = file.size();
    unsigned char info[40] = {};
    // The first 12 bytes are enough for a core header, so a short core file still passes; the full
    // 40 are demanded only when the size field says they exist. peek32(info) is the same in both
    // reads.
    if (!file.readAt(14, info, 12) || (peek32(info) >= 40 && !file.readAt(14, info, sizeof info)))
        return NotRecognised;
    const std::int32_t infoSize = peek32(info);
    // A core header holds 16-bit sizes and no compression.
    const bool core = infoSize < 40;
    const std::int32_t width = core ? peek16(info + 4) : peek32(info + 4);
    const std::int32_t height = core ? peek16(info + 6) : peek32(info + 8);
    const std::int32_t bitCount = peek16(info + (core ? 10 : 14));
    const std::uint32_t compression = core ? 0 : static_cast<std::uint32_t>(peek32(info + 16));
    if (infoSize >= 40) {
        if (compression == 3 && bitCount != 16)
            return UnsupportedVariant;
        if (compression > 3)
            return UnsupportedVariant;
    }
    // Compressions 1 and 2 are run-length codes, whose length does not follow from the image size,
    // so only the others can be checked against the file size.
    if (compression != 1 && compression != 2) {
        // Computed wide enough that no size a header declares can overflow;
        // a negative height (rows stored top-down) never judges the file short.
        const __int128 rowBytes = ((__int128{bitCount} * width + 31) / 8) & ~__int128{3};
        // For 10 pixels of 24 bits a row is (240 + 31) / 8 = 33, cut to the multiple of four, 32.
        // Two such rows behind a pixel offset of 54 need 118 bytes.
        const __int128 needed = rowBytes * height + peek32(header + 10);
        if (__int128{fileSize} < needed)
            return Damaged;
    }
    return Readable;
}

int identifyCals(const CodecFile& file)
{
    char record[129] = {};
    if (!file.readAt(0, record, 128))
        return NotRecognised;
    // Records are 128 bytes long. The source record may be missing from the front, in which case
    // the destination record must open the second one.
    if (std::memcmp(record, "srcdocid:", 9) != 0) {
        if (!file.readAt(128, record, 128) || std::memcmp(record, "dstdocid:", 9) != 0)
            return NotRecognised;
    }
    if (!file.readAt(768, record, 128) || std::memcmp(record, "rtype:", 6) != 0)
        return NotRecognised;
    record[128] = 0;
    // strtol skips blanks and stops at the first character that is no digit, so "rtype: 1" gives
    // 1. Text without a number gives 0 and counts as unsupported.
    return std::strtol(record + 6, nullptr, 10) == 1 ? Readable : UnsupportedVariant;
}

int identifyFlic(const CodecFile& file)
{
    unsigned char header[6];
    if (!file.readAt(0, header, sizeof header))
        return NotRecognised;
    const std::uint16_t magic = peek16(header + 4);
    return magic == 0xAF12 || magic == 0xAF11 ? Readable : NotRecognised;
}

int identifyGif(const CodecFile& file)
{
    char header[6];
    if (!file.readAt(0, header, sizeof header))
        return NotRecognised;
    return std::memcmp(header, "GIF87a", 6) == 0 || std::memcmp(header, "GIF89a", 6) == 0 ? Readable
                                                                                             : NotRecognised;
}

int identifyIg4(const CodecFile& file)
{
    return hasTrailerOfKind(file, 5) ? Readable : NotRecognised;
}

int identifyPcx(const CodecFile& file)
{
    unsigned char header[128];
    if (!file.readAt(0, header, sizeof header))
        return NotRecognised;
    const unsigned version = header[1];
    if (header[0] != 0x0A || !(version == 0 || version == 2 || version == 3 || version == 5) || header[2] != 1)
        return NotRecognised;
    // Planes times bits per plane: three planes of 8 bits make 24, four planes of 1 bit make 4.
    const unsigned depth = unsigned{header[65]} * header[3];
    return depth == 1 || depth == 4 || depth == 8 || depth == 24 ? Readable : UnsupportedVariant;
}

int identifyRlc(const CodecFile& file)
{
    const std::int64_t size = file.size();
    if (size < 5)
        return NotRecognised;
    if (hasTrailerOfKind(file, 2))
        return Readable;
    BigEndianReader in(file);
    std::int32_t rows = 0, width = 0;
    // Each row needs at least its two-byte run count, so a row count that the file cannot hold is
    // turned away before the walk begins.
    if (!in.next16(rows, true) || rows < 1 || std::int64_t{rows} * 2 > size)
        return NotRecognised;
    if (!in.next16(width, true) || width < 1)
        return NotRecognised;
    std::int64_t runs = 0;
    for (std::int32_t row = 0; row < rows; ++row) {
        std::int32_t count = 0;
        if (!in.next16(count, false))
            return NotRecognised;
        std::int32_t previousEnd = 0;
        for (std::int32_t run = 0; run < count; ++run) {
            std::int32_t start = 0, end = 0;
            if (!in.next16(start, true) || !in.next16(end, true))
                return NotRecognised;
            // Runs must ascend and stay within the width, though one may start where the last
            // ended. After a run 0 to 10, a run 10 to 20 passes and a run 5 to 8 fails.
            if (start < previousEnd || start > width || end < start || end > width)
                return NotRecognised;
            previousEnd = end;
        }
        runs += count;
    }
    return runs != 0 ? Readable : NotRecognised;
}

int identifyTarga(const CodecFile& file)
{
    unsigned char header[18];
    unsigned char footer[26];
    const std::int64_t size = file.size();
    if (!file.readAt(0, header, sizeof header) || size < 26 || !file.readAt(size - 26, footer, sizeof footer))
        return NotRecognised;
    // 15-bit pixels occupy two bytes, but 15 / 8 would give one.
    const int depth = header[16] == 15 ? 16 : header[16];
    const int bytesPerPixel = depth / 8;
    int type = header[2];
    // Run-length types lie 8 above their plain forms: type 10 is judged as type 2.
    if (type > 8)
        type -= 8;
    const bool descriptorBits = (header[17] & 0xC0) != 0;
    bool candidate = std::memcmp(footer + 8, "TRUEVISION-XFILE", 16) == 0;
    if (!candidate) {
        const bool plausible = header[1] < 2 && peek16(header + 12) != 0 && peek16(header + 14) != 0 &&
                               bytesPerPixel >= 1 && bytesPerPixel <= 4 && header[7] % 8 == 0 && !descriptorBits;
        if (!plausible)
            return descriptorBits ? UnsupportedVariant : NotRecognised;
        candidate = ((type == 1 || type == 3) && bytesPerPixel == 1) || (type == 2 && bytesPerPixel > 1);
        if (!candidate)
            return NotRecognised;
    }
    if (bytesPerPixel < 1 || bytesPerPixel > 4)
        return UnsupportedVariant;
    const int mapLength = peek16(header + 5);
    if (type == 1 && (mapLength < 1 || mapLength > 256))
        return UnsupportedVariant;
    return type >= 1 && type <= 3 ? Readable : UnsupportedVariant;
}

int identifyNothing(const CodecFile&)
{
    return NotRecognised;
}

} // namespace Tegula
