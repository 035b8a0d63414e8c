/*
 * Builds image files in memory, byte by byte, for several bitmap, fax and picture formats. Small
 * writers append numbers and text to a buffer in the byte order the format needs, and the format
 * builders call them in file order, so a field's position follows from what was written before it.
 * Trailers and some headers are instead filled in at fixed offsets. The functions towards the end
 * combine the builders into named sets, some listing the size or pixels that belong to each file.
 * Only writeFile touches the disk.
 */
#include "tests/tegula/support/ImageFileBuilders.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>

namespace TegulaTest {

namespace {

void put16(Bytes& out, std::uint16_t v)
{
    out.push_back(static_cast<unsigned char>(v & 0xFF));
    out.push_back(static_cast<unsigned char>(v >> 8));
}

void put32(Bytes& out, std::uint32_t v)
{
    put16(out, static_cast<std::uint16_t>(v & 0xFFFF));
    put16(out, static_cast<std::uint16_t>(v >> 16));
}

void putBig16(Bytes& out, std::int16_t value)
{
    const auto v = static_cast<std::uint16_t>(value);
    out.push_back(static_cast<unsigned char>(v >> 8));
    out.push_back(static_cast<unsigned char>(v & 0xFF));
}

void putText(Bytes& out, const char* text)
{
    out.insert(out.end(), text, text + std::strlen(text));
}

// A 128-byte CALS header record.
void putRecord(Bytes& out, const std::string& text)
{
    std::string record = text;
    // Pads a short text and would cut one longer than 128, so later records stay at multiples of
    // 128.
    record.resize(128, ' ');
    out.insert(out.end(), record.begin(), record.end());
}

} // namespace

Bytes bmpFile(const BmpLayout& layout)
{
    const std::int64_t magnitude = layout.height < 0 ? -std::int64_t{layout.height} : layout.height;
    // Rows are padded to four bytes: 4 pixels of 24 bits are 96 bits or 12 bytes, and 3 such rows
    // take 36.
    const std::int64_t rowBytes = ((std::int64_t{layout.bitCount} * layout.width + 31) / 32) * 4;
    const std::uint32_t paletteBytes = layout.bitCount <= 8 ? 4u << layout.bitCount : 0;
    const std::uint32_t dataOffset = 14 + layout.infoSize + paletteBytes;
    // Run-length files get four filler bytes instead of coded rows. Missing bytes then come off,
    // down to zero, and the headers use the reduced size, so a cut file still agrees with its own
    // size fields.
    std::int64_t dataBytes = layout.compression == 1 || layout.compression == 2 ? 4 : rowBytes * magnitude;
    dataBytes -= static_cast<std::int64_t>(layout.missingBytes);
    if (dataBytes < 0)
        dataBytes = 0;
    Bytes out;
    putText(out, "BM");
    put32(out, static_cast<std::uint32_t>(dataOffset + dataBytes));
    put32(out, 0);
    put32(out, dataOffset);
    put32(out, layout.infoSize);
    put32(out, static_cast<std::uint32_t>(layout.width));
    put32(out, static_cast<std::uint32_t>(layout.height));
    put16(out, 1);
    put16(out, layout.bitCount);
    put32(out, layout.compression);
    put32(out, static_cast<std::uint32_t>(dataBytes));
    put32(out, 2835);
    put32(out, 2835);
    put32(out, 0);
    put32(out, 0);
    out.resize(14 + layout.infoSize, 0);
    for (std::uint32_t i = 0; i < paletteBytes / 4; ++i) {
        // Spreads the greys over the full range: 4-bit entries are 17 apart, 1-bit entries are 0
        // and 255.
        const auto level = static_cast<unsigned char>(i * 255 / ((1u << layout.bitCount) - 1));
        out.insert(out.end(), {level, level, level, 0});
    }
    for (std::int64_t i = 0; i < dataBytes; ++i)
        out.push_back(static_cast<unsigned char>(i * 7));
    return out;
}

// Unlike bmpFile, stores the caller's palette, masks and pixels. Non-empty run-length data is
// written as it stands and the rows are ignored; otherwise the rows, given top first, are put in
// file order. The pixel block is made first because the header needs its size.
Bytes bmpImage(const BmpImage& image)
{
    const bool core = image.headerSize < 40;
    const std::size_t entryBytes = core ? 3 : 4;
    const std::size_t tableBytes = image.palette.size() * entryBytes + image.masks.size() * 4;
    const std::uint32_t dataOffset = static_cast<std::uint32_t>(14 + image.headerSize + tableBytes);
    Bytes data = image.runLengthData;
    if (data.empty()) {
        const std::size_t stride = ((std::size_t{image.bitCount} * static_cast<std::size_t>(image.width) + 31) / 32) * 4;
        for (std::size_t i = 0; i < image.rows.size(); ++i) {
            // Bottom-up files store the last image row first.
            const Bytes& row = image.height < 0 ? image.rows[i] : image.rows[image.rows.size() - 1 - i];
            Bytes padded = row;
            // Resizing also cuts: a 12-byte row for 8 one-bit pixels shrinks to the 4-byte stride.
            // bmpSamples depends on this to use the same rows at several depths.
            padded.resize(stride, 0);
            data.insert(data.end(), padded.begin(), padded.end());
        }
    }
    Bytes out;
    putText(out, "BM");
    put32(out, static_cast<std::uint32_t>(dataOffset + data.size()));
    put32(out, 0);
    put32(out, dataOffset);
    put32(out, image.headerSize);
    if (core) {
        put16(out, static_cast<std::uint16_t>(image.width));
        put16(out, static_cast<std::uint16_t>(image.height));
        put16(out, 1);
        put16(out, image.bitCount);
    } else {
        put32(out, static_cast<std::uint32_t>(image.width));
        put32(out, static_cast<std::uint32_t>(image.height));
        put16(out, 1);
        put16(out, image.bitCount);
        put32(out, image.compression);
        put32(out, static_cast<std::uint32_t>(data.size()));
        put32(out, static_cast<std::uint32_t>(image.xPixelsPerMetre));
        put32(out, static_cast<std::uint32_t>(image.yPixelsPerMetre));
        // A short table is announced as such.
        const std::size_t full = image.bitCount <= 8 ? std::size_t{1} << image.bitCount : 0;
        // Three colours at 8 bits are fewer than 256, so 3 is written as the colour count. A full
        // table leaves the field 0, and a non-zero coloursUsed wins over both.
        const bool shortTable = !image.palette.empty() && image.palette.size() < full && image.bitCount > 1;
        put32(out, image.coloursUsed != 0 || !shortTable ? image.coloursUsed
                                                          : static_cast<std::uint32_t>(image.palette.size()));
        put32(out, 0);
        out.resize(14 + image.headerSize, 0);
    }
    for (std::uint32_t rgb : image.palette) {
        out.push_back(static_cast<unsigned char>(rgb & 0xFF));
        out.push_back(static_cast<unsigned char>((rgb >> 8) & 0xFF));
        out.push_back(static_cast<unsigned char>((rgb >> 16) & 0xFF));
        if (!core)
            out.push_back(0);
    }
    for (std::uint32_t mask : image.masks)
        put32(out, mask);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

std::vector<std::uint32_t> greyRamp(int entries)
{
    std::vector<std::uint32_t> ramp;
    // Multiplying by 0x010101 copies the index into all three channels: entry 15 is 0x0F0F0F, so a
    // 16-entry ramp stays dark. Past 256 entries the channels would overflow.
    for (int i = 0; i < entries; ++i)
        ramp.push_back(static_cast<std::uint32_t>(i * 0x010101));
    return ramp;
}

// Eleven records take 1408 bytes, and spaces fill the header up to 2048, where one zero byte
// stands as the data. Keep the order: headerOnlyFiles replaces the rpelcnt record by its position,
// the ninth.
Bytes calsFile(int rtype, bool withSourceDocument)
{
    Bytes out;
    if (withSourceDocument)
        putRecord(out, "srcdocid: test");
    else
        putRecord(out, "");
    putRecord(out, "dstdocid: NONE");
    putRecord(out, "txtfilid: NONE");
    putRecord(out, "figid: NONE");
    putRecord(out, "srcgph: NONE");
    putRecord(out, "doccls: NONE");
    putRecord(out, "rtype: " + std::to_string(rtype));
    putRecord(out, "rorient: 000,270");
    putRecord(out, "rpelcnt: 000008,000001");
    putRecord(out, "rdensty: 0200");
    putRecord(out, "notes: NONE");
    out.resize(2048, ' ');
    out.push_back(0);
    return out;
}

Bytes flicFile(std::uint16_t magic)
{
    Bytes out;
    put32(out, 128);
    put16(out, magic);
    put16(out, 1);
    put16(out, 4);
    put16(out, 4);
    out.resize(128, 0);
    return out;
}

Bytes gifFile(const char* signature)
{
    Bytes out;
    putText(out, signature);
    put16(out, 1);
    put16(out, 1);
    out.insert(out.end(), {0x80, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x44,
                           0x01, 0, 0x3B});
    return out;
}

// The body is plain filler, and the 344-byte trailer closes the file. The kind goes low byte first
// into bytes 26 and 27, where rasterFile puts its format code.
Bytes trailerFile(std::uint16_t kind, std::size_t bodyBytes)
{
    Bytes out(bodyBytes, 0x11);
    Bytes trailer(344, 0);
    const unsigned char signature[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0x1A, 0x1A, 0x55, 0x64, 0x73, 0x82, 0x43, 0x4A};
    std::memcpy(trailer.data(), signature, sizeof signature);
    trailer[26] = static_cast<unsigned char>(kind & 0xFF);
    trailer[27] = static_cast<unsigned char>(kind >> 8);
    out.insert(out.end(), trailer.begin(), trailer.end());
    return out;
}

Bytes jfifFile()
{
    // The segment length 16 counts its own two bytes, the four letters and the next ten bytes, of
    // which the first ends the identifier. The end marker follows directly, without image data.
    Bytes out = {0xFF, 0xD8, 0xFF, 0xE0, 0, 16};
    putText(out, "JFIF");
    out.insert(out.end(), {0, 1, 1, 0, 0, 1, 0, 1, 0, 0, 0xFF, 0xD9});
    return out;
}

Bytes pngFile()
{
    Bytes out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                 0,    0,   0,   1,   0,    0,    0,    1,    8, 0, 0, 0,  0};
    out.insert(out.end(), {0x3A, 0x7E, 0x9B, 0x55});
    return out;
}

Bytes pictFile()
{
    Bytes out(512, 0);
    const unsigned char frame[] = {0, 0x40, 0, 0, 0, 0, 0, 4, 0, 4, 0, 0x11, 0x02, 0xFF, 0x0C, 0};
    out.insert(out.end(), frame, frame + sizeof frame);
    out.resize(1024, 0);
    out.push_back(0xFF);
    return out;
}

Bytes pcxFile(const PcxLayout& layout)
{
    Bytes out(128, 0);
    out[0] = 0x0A;
    out[1] = layout.version;
    out[2] = layout.encoding;
    out[3] = layout.bitsPerPixel;
    out[8] = 3; // xmax
    out[10] = 1; // ymax
    out[65] = layout.planes;
    out[66] = 4; // bytes per line
    // A byte with both top bits set is a run count: 0xC4 0x11 means four bytes of 0x11. Each pair
    // thus fills one 4-byte line of a plane.
    out.insert(out.end(), {0xC4, 0x11, 0xC4, 0x22});
    return out;
}

// All words are big-endian: row count, width, then for each row its number of pairs and the pairs.
// Rows {0,3} and {1,2},{4,8} at width 8 give 2 8 1 0 3 2 1 2 4 8, or 20 bytes.
Bytes rlcFile(std::int16_t width, const std::vector<std::vector<std::pair<std::int16_t, std::int16_t>>>& rows)
{
    Bytes out;
    putBig16(out, static_cast<std::int16_t>(rows.size()));
    putBig16(out, width);
    for (const auto& runs : rows) {
        putBig16(out, static_cast<std::int16_t>(runs.size()));
        for (const auto& run : runs) {
            putBig16(out, run.first);
            putBig16(out, run.second);
        }
    }
    return out;
}

Bytes targaFile(const TargaLayout& layout)
{
    Bytes out;
    out.push_back(0);
    out.push_back(layout.colourMapType);
    out.push_back(layout.imageType);
    put16(out, 0);
    put16(out, layout.colourMapLength);
    out.push_back(layout.colourMapEntryBits);
    put16(out, 0);
    put16(out, 0);
    put16(out, layout.width);
    put16(out, layout.height);
    out.push_back(layout.depth);
    out.push_back(layout.descriptor);
    const std::size_t pixelBytes = std::size_t{layout.width} * layout.height * (layout.depth == 15 ? 2 : layout.depth / 8);
    out.resize(out.size() + std::size_t{layout.colourMapLength} * (layout.colourMapEntryBits / 8) + pixelBytes, 0x40);
    // These 26 bytes are written in any case, as zeros when no footer is asked for. The signature
    // starts at byte 8; its 17 characters and terminating zero end exactly at the last byte.
    Bytes footer(26, 0);
    if (layout.footer)
        std::memcpy(footer.data() + 8, "TRUEVISION-XFILE.", 18);
    out.insert(out.end(), footer.begin(), footer.end());
    return out;
}

namespace {

void putDouble(Bytes& out, double v)
{
    std::uint64_t bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    for (int i = 0; i < 8; ++i)
        out.push_back(static_cast<unsigned char>(bits >> (8 * i)));
}

void putTable(Bytes& out, const std::vector<std::uint32_t>& palette)
{
    for (std::uint32_t c : palette) {
        out.push_back(static_cast<unsigned char>(c >> 16));
        out.push_back(static_cast<unsigned char>(c >> 8));
        out.push_back(static_cast<unsigned char>(c));
    }
}

// Smallest exponent, at least 1, whose power of two holds the entries: 3 gives 2, 256 gives 8.
// gifImage stores the exponent less one, so 0 would not work.
int exponentOf(std::size_t entries)
{
    int e = 1;
    while ((std::size_t{1} << e) < entries)
        ++e;
    return e;
}

// Codes packed least significant bit first.
class CodeWriter {
public:
    // Places the code above the waiting bits, then moves out whole bytes, so fewer than 8 bits
    // remain between calls. The three-bit codes 4, 1 and 6 make 0x18C: 0x8C is written and one bit
    // waits. A code must fit its size, or it would spill into the next one.
    void put(int code, int size)
    {
        _bits |= static_cast<std::uint64_t>(code) << _count;
        _count += size;
        while (_count >= 8) {
            bytes.push_back(static_cast<unsigned char>(_bits & 0xFF));
            _bits >>= 8;
            _count -= 8;
        }
    }
    // Writes the last partial byte with zeros above the code bits. Only the count is reset, not
    // the bits, so this has to be the final call.
    void flush()
    {
        if (_count > 0)
            bytes.push_back(static_cast<unsigned char>(_bits & 0xFF));
        _count = 0;
    }
    Bytes bytes;

private:
    std::uint64_t _bits = 0;
    int _count = 0;
};

// Codes below clear stand for pixels, clear + 1 ends the data, and new strings start at clear + 2.
// Pixels {1, 1, 1} with minimum 2 give the three-bit codes 4, 1, 6, 5, packed as 8C 0B. Pixel
// values must be below 1 << minimum, or they would be taken for control codes.
Bytes lzw(const Bytes& pixels, int minimum, bool freeze)
{
    const int clear = 1 << minimum;
    CodeWriter out;
    std::map<std::pair<int, int>, int> table;
    int size = minimum + 1, next = clear + 2;
    out.put(clear, size);
    int w = -1;
    for (unsigned char c : pixels) {
        if (w < 0) {
            w = c;
            continue;
        }
        const auto found = table.find({w, c});
        if (found != table.end()) {
            w = found->second;
            continue;
        }
        out.put(w, size);
        if (next < 4096) {
            // With minimum 8 the first new code is 258, in nine bits. Handing out 512 moves next
            // to 513, above 1 << 9, so the following code has ten bits. Widening at another entry
            // would put the reader out of step.
            table[{w, c}] = next++;
            // The reader adds its entry one code later.
            if (next > (1 << size) && size < 12)
                ++size;
        } else if (!freeze) {
            // A full table is dropped and the code size starts over; the clear code itself still
            // has 12 bits. With freeze set, nothing is added or cleared and the existing strings
            // stay in use.
            out.put(clear, size);
            table.clear();
            size = minimum + 1;
            next = clear + 2;
        }
        w = c;
    }
    if (w >= 0)
        out.put(w, size);
    out.put(clear + 1, size);
    out.flush();
    return out.bytes;
}

} // namespace

Bytes gifImage(const GifImage& image)
{
    Bytes out;
    putText(out, "GIF89a");
    put16(out, static_cast<std::uint16_t>(image.width));
    put16(out, static_cast<std::uint16_t>(image.height));
    const bool global = !image.globalPalette.empty();
    std::vector<std::uint32_t> globalTable = image.globalPalette;
    const int globalExponent = global ? exponentOf(globalTable.size()) : 1;
    // The format only knows power-of-two tables: three colours are padded with black to four, and
    // the flag byte then holds 2 - 1 in its low bits.
    globalTable.resize(std::size_t{1} << globalExponent, 0);
    out.push_back(static_cast<unsigned char>((global ? 0x80 : 0) | (globalExponent - 1)));
    out.push_back(0);
    out.push_back(0);
    if (global)
        putTable(out, globalTable);
    if (image.transparentIndex >= 0)
        out.insert(out.end(), {0x21, 0xF9, 4, 1, 0, 0, static_cast<unsigned char>(image.transparentIndex), 0});
    out.insert(out.end(), {0x21, 0xFE, 3, 'a', 'b', 'c', 0}); // a comment to step over
    out.push_back(0x2C);
    put16(out, 0);
    put16(out, 0);
    put16(out, static_cast<std::uint16_t>(image.width));
    put16(out, static_cast<std::uint16_t>(image.height));
    const bool local = !image.localPalette.empty();
    std::vector<std::uint32_t> localTable = image.localPalette;
    const int localExponent = local ? exponentOf(localTable.size()) : 1;
    localTable.resize(std::size_t{1} << localExponent, 0);
    out.push_back(static_cast<unsigned char>((local ? 0x80 : 0) | (image.interlaced ? 0x40 : 0) | (local ? localExponent - 1 : 0)));
    if (local)
        putTable(out, localTable);
    // Rows in the order the file stores them.
    std::vector<int> order;
    // Four passes fill ever smaller gaps: ten rows are stored as 0 8 4 2 6 1 3 5 7 9. Each row
    // below the height is looked up, so the image must supply at least that many.
    if (image.interlaced) {
        for (int y = 0; y < image.height; y += 8) order.push_back(y);
        for (int y = 4; y < image.height; y += 8) order.push_back(y);
        for (int y = 2; y < image.height; y += 4) order.push_back(y);
        for (int y = 1; y < image.height; y += 2) order.push_back(y);
    } else {
        for (int y = 0; y < image.height; ++y) order.push_back(y);
    }
    Bytes pixels;
    for (int y : order)
        pixels.insert(pixels.end(), image.rows[static_cast<std::size_t>(y)].begin(), image.rows[static_cast<std::size_t>(y)].end());
    Bytes data = lzw(pixels, image.minimumCodeSize, image.freezeTable);
    // Cutting before the split into blocks keeps the block structure whole while the code stream
    // ends early. The minimum keeps an oversized cut from wrapping the size.
    data.resize(data.size() - std::min(image.cutData, data.size()));
    out.push_back(static_cast<unsigned char>(image.minimumCodeSize));
    // A block holds at most 255 bytes behind its length byte: 600 bytes become 255, 255 and 90.
    // The zero after the loop ends the list, even without data.
    for (std::size_t at = 0; at < data.size(); at += 255) {
        const std::size_t n = std::min<std::size_t>(255, data.size() - at);
        out.push_back(static_cast<unsigned char>(n));
        out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(at), data.begin() + static_cast<std::ptrdiff_t>(at + n));
    }
    out.push_back(0);
    if (image.secondImage)
        out.insert(out.end(), {0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x4C, 0x01, 0});
    out.push_back(0x3B);
    return out;
}

Bytes flicChunk(std::uint16_t type, const Bytes& payload)
{
    Bytes out;
    put32(out, static_cast<std::uint32_t>(payload.size() + 6));
    put16(out, type);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

Bytes flicImage(std::uint16_t width, std::uint16_t height, std::uint16_t frames, const std::vector<std::vector<Bytes>>& chunks)
{
    Bytes out;
    put32(out, 0);
    put16(out, 0xAF12);
    put16(out, frames);
    put16(out, width);
    put16(out, height);
    put16(out, 8);
    out.resize(128, 0);
    for (const auto& frame : chunks) {
        // A frame is a chunk holding chunks: ten bytes that begin with the number of inner chunks,
        // then the chunks. Only the number's low byte is stored, which allows 255.
        Bytes body(10, 0);
        body[0] = static_cast<unsigned char>(frame.size());
        for (const Bytes& chunk : frame)
            body.insert(body.end(), chunk.begin(), chunk.end());
        const Bytes chunk = flicChunk(0xF1FA, body);
        out.insert(out.end(), chunk.begin(), chunk.end());
    }
    put32(out, static_cast<std::uint32_t>(out.size()));
    return out;
}

Bytes pictPicture(int version, int top, int left, int bottom, int right, const Bytes& opcodes)
{
    Bytes out(512, 0);
    putBig16(out, 0);
    for (int v : {top, left, bottom, right})
        putBig16(out, static_cast<std::int16_t>(v));
    if (version == 1) {
        out.insert(out.end(), {0x11, 0x01});
    } else {
        // Version 2 writes opcodes as words: the version opcode, its argument, and the header
        // opcode with 24 data bytes, left zero. Version 1 manages with two bytes.
        out.insert(out.end(), {0x00, 0x11, 0x02, 0xFF, 0x0C, 0x00});
        out.resize(out.size() + 24, 0);
    }
    out.insert(out.end(), opcodes.begin(), opcodes.end());
    // The content test reads 512 bytes of picture.
    if (out.size() < 1024)
        out.resize(1024, 0);
    return out;
}

namespace {

void pictBig16(Bytes& out, unsigned v)
{
    out.push_back(static_cast<unsigned char>((v >> 8) & 0xFF));
    out.push_back(static_cast<unsigned char>(v & 0xFF));
}

void big32(Bytes& out, std::uint32_t v)
{
    pictBig16(out, v >> 16);
    pictBig16(out, v & 0xFFFF);
}

void rect(Bytes& out, int top, int left, int bottom, int right)
{
    for (int v : {top, left, bottom, right})
        pictBig16(out, static_cast<unsigned>(v));
}

// The PixMap fields after the bounds: pixel size and component count.
void pixMapRest(Bytes& out, unsigned pixelSize, unsigned components)
{
    pictBig16(out, 0), pictBig16(out, 0), big32(out, 0), big32(out, 0x480000), big32(out, 0x480000);
    pictBig16(out, pixelSize > 8 ? 16 : 0), pictBig16(out, pixelSize), pictBig16(out, components), pictBig16(out, 8);
    big32(out, 0), big32(out, 0), big32(out, 0);
}

void colourTable(Bytes& out, const std::vector<std::uint32_t>& colours)
{
    // The table stores its last index, not its length: 3 colours give 2. An empty table would wrap
    // to 0xFFFF, so at least one colour is needed.
    big32(out, 0), pictBig16(out, 0), pictBig16(out, static_cast<unsigned>(colours.size() - 1));
    for (std::size_t i = 0; i < colours.size(); ++i) {
        pictBig16(out, static_cast<unsigned>(i));
        // Channels are 16 bits wide; times 0x101 repeats the byte, so 0x12 becomes 0x1212 and 0xFF
        // becomes 0xFFFF.
        for (int c = 0; c < 3; ++c)
            pictBig16(out, ((colours[i] >> (16 - 8 * c)) & 0xFF) * 0x101u);
    }
}

} // namespace

// A PackBitsRect of 8-bit indices, every row packed as one literal run.
Bytes pictPackBitsRect(int width, const std::vector<Bytes>& rows, const std::vector<std::uint32_t>& table, int dstTop,
                       int dstLeft, int dstBottom, int dstRight, unsigned mode)
{
    Bytes out;
    const int height = static_cast<int>(rows.size());
    // The high bit marks a PixMap rather than a plain bitmap; the rest is the row size, one byte a
    // pixel. The opcode itself is left to the caller.
    pictBig16(out, 0x8000u | static_cast<unsigned>(width));
    rect(out, 0, 0, height, width);
    pixMapRest(out, 8, 1);
    colourTable(out, table);
    rect(out, 0, 0, height, width);
    rect(out, dstTop, dstLeft, dstBottom, dstRight);
    pictBig16(out, mode);
    for (const Bytes& row : rows) {
        if (width < 8) {
            out.insert(out.end(), row.begin(), row.end());
            continue;
        }
        // An 8-byte row becomes 9, 7 and its bytes: the count includes the run header, and a
        // literal header is the length less one. One literal run holds at most 128 bytes, so rows
        // must not be longer.
        out.push_back(static_cast<unsigned char>(row.size() + 1));
        out.push_back(static_cast<unsigned char>(row.size() - 1));
        out.insert(out.end(), row.begin(), row.end());
    }
    return out;
}

// A DirectBitsRect: rows of the stored bytes, each packed as literal units.
Bytes pictDirectBitsRect(int width, unsigned pixelSize, unsigned components, const std::vector<Bytes>& rows)
{
    Bytes out;
    big32(out, 0xFF);
    pictBig16(out, 0x8000u | (static_cast<unsigned>(width) * pixelSize / 8));
    const int height = static_cast<int>(rows.size());
    rect(out, 0, 0, height, width);
    pixMapRest(out, pixelSize, components);
    rect(out, 0, 0, height, width);
    rect(out, 0, 0, height, width);
    pictBig16(out, 0);
    // Sixteen-bit pixels are packed by pixel, other depths by byte. An 8-byte row of 16-bit pixels
    // gets the count 9, here a 16-bit word unlike in pictPackBitsRect, and the header 3 for four
    // units. A run holds at most 128 units.
    const unsigned unit = pixelSize == 16 ? 2 : 1;
    for (const Bytes& row : rows) {
        pictBig16(out, static_cast<unsigned>(row.size() + 1));
        out.push_back(static_cast<unsigned char>(row.size() / unit - 1));
        out.insert(out.end(), row.begin(), row.end());
    }
    return out;
}

// Writes the body, the bytes of each block and then the trailer, whose 16-byte entries start at 24
// and point back to the blocks. Twenty entries end exactly at 344; later blocks are dropped with
// their bytes.
Bytes rasterFile(const Bytes& body, std::uint16_t formatCode, const std::vector<TrailerBlock>& blocks, int countOverride)
{
    Bytes out = body;
    Bytes trailer(344, 0);
    const unsigned char signature[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0x1A, 0x1A, 0x55, 0x64, 0x73, 0x82, 0x43, 0x4A};
    std::memcpy(trailer.data(), signature, sizeof signature);
    // An override of 0 or more can make the stored count differ from the entries really written.
    const int count = countOverride >= 0 ? countOverride : static_cast<int>(blocks.size());
    trailer[22] = static_cast<unsigned char>(count & 0xFF);
    trailer[23] = static_cast<unsigned char>((count >> 8) & 0xFF);
    for (std::size_t i = 0; i < blocks.size() && i < 20; ++i) {
        const TrailerBlock& block = blocks[i];
        unsigned char* e = trailer.data() + 24 + 16 * i;
        e[0] = static_cast<unsigned char>(block.type & 0xFF);
        e[1] = static_cast<unsigned char>((block.type >> 8) & 0xFF);
        e[6] = static_cast<unsigned char>(block.itemCount & 0xFF);
        e[7] = static_cast<unsigned char>((block.itemCount >> 8) & 0xFF);
        const auto offset = static_cast<std::uint32_t>(out.size());
        // A block can carry a number in place of its length, as ig4File does for the body size.
        // The number wins even when there are bytes, which are still appended.
        const auto length = block.hasValue ? static_cast<std::uint32_t>(block.value) : static_cast<std::uint32_t>(block.bytes.size());
        for (int k = 0; k < 4; ++k) {
            e[8 + k] = static_cast<unsigned char>(offset >> (8 * k));
            e[12 + k] = static_cast<unsigned char>(length >> (8 * k));
        }
        out.insert(out.end(), block.bytes.begin(), block.bytes.end());
    }
    // These bytes lie inside the first entry, at its offset 2, which the loop leaves alone. The
    // code therefore disturbs neither that entry's type nor its offset.
    trailer[26] = static_cast<unsigned char>(formatCode & 0xFF);
    trailer[27] = static_cast<unsigned char>(formatCode >> 8);
    out.insert(out.end(), trailer.begin(), trailer.end());
    return out;
}

namespace {

// Five doubles, four zero bytes, the turns, two zero bytes and the colour make 50 bytes; the
// record builders pad from there to their fixed sizes.
void putPlacement(Bytes& out, const RasterPlacement& p)
{
    putDouble(out, p.x);
    putDouble(out, p.y);
    putDouble(out, p.scale);
    putDouble(out, p.resolution);
    putDouble(out, p.degrees);
    out.resize(out.size() + 4, 0);
    put16(out, static_cast<std::uint16_t>(p.quarterTurns));
    out.resize(out.size() + 2, 0);
    put16(out, static_cast<std::uint16_t>(p.colour));
}

} // namespace

Bytes ig4File(std::uint16_t rows, std::uint16_t columns, std::int16_t rowsPerStrip, const std::vector<Bytes>& strips,
              const Bytes& georeference, const std::vector<TrailerBlock>& more)
{
    Bytes body;
    putBig16(body, static_cast<std::int16_t>(rows));
    putBig16(body, static_cast<std::int16_t>(columns));
    Bytes directory;
    put16(directory, static_cast<std::uint16_t>(strips.size()));
    put16(directory, static_cast<std::uint16_t>(rowsPerStrip));
    put32(directory, 0);
    for (const Bytes& strip : strips) {
        // Offsets are absolute because the body opens the file. After the 4 bytes of dimensions,
        // strips of 10 and 6 bytes start at 4 and 14, and block 1 then carries 20 as the body
        // size.
        put32(directory, static_cast<std::uint32_t>(body.size()));
        body.insert(body.end(), strip.begin(), strip.end());
    }
    // Room for 8 leading bytes and 256 offsets of 4 bytes. Further offsets would be cut off,
    // though the strip count would still include them.
    directory.resize(1032, 0);
    std::vector<TrailerBlock> blocks = {{1, {}, 0, true, static_cast<std::int32_t>(body.size())}, {3, directory}};
    if (!georeference.empty())
        blocks.push_back({2, georeference});
    blocks.insert(blocks.end(), more.begin(), more.end());
    return rasterFile(body, 5, blocks);
}

Bytes georeferenceRecord(std::uint16_t rows, std::uint16_t columns, const RasterPlacement& placement)
{
    Bytes out(4, 0);
    put16(out, rows);
    put16(out, columns);
    putPlacement(out, placement);
    out.resize(208, 0);
    return out;
}

Bytes imageReferenceRecord(const std::string& name, const RasterPlacement& placement)
{
    Bytes out;
    putPlacement(out, placement);
    // The name starts at byte 56 of 200, which leaves 144 bytes. A longer name is cut, and one of
    // exactly 144 has no zero behind it.
    out.resize(56, 0);
    out.insert(out.end(), name.begin(), name.end());
    out.resize(200, 0);
    return out;
}

Bytes rasterEditRecord(signed char shape, unsigned char mode, std::int16_t points, const std::vector<double>& values)
{
    Bytes out = {static_cast<unsigned char>(shape), mode};
    put16(out, static_cast<std::uint16_t>(points));
    // Values start at byte 8, so 168 bytes hold 20 doubles and the last resize cuts the rest. The
    // point count is stored as given, not derived from them.
    out.resize(8, 0);
    for (double v : values)
        putDouble(out, v);
    out.resize(168, 0);
    return out;
}

std::vector<std::pair<std::string, Bytes>> bmpSamples()
{
    // Twelve bytes match the widest stride used here, 4 pixels of 24 bits or 3 of 32. bmpImage
    // cuts them to 4 bytes at 1, 4 and 8 bits and to 8 bytes at 16.
    const std::vector<Bytes> rows = {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, {13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24}};
    std::vector<std::pair<std::string, Bytes>> files;
    files.emplace_back("bmp-1", bmpImage({8, 2, 1, 0, 40, {0xFFFFFF, 0}, {}, rows}));
    files.emplace_back("bmp-4", bmpImage({4, 2, 4, 0, 40, greyRamp(16), {}, rows}));
    files.emplace_back("bmp-8", bmpImage({4, 2, 8, 0, 40, {0x102030, 0x405060, 0x708090}, {}, rows}));
    files.emplace_back("bmp-16", bmpImage({4, 2, 16, 0, 40, {}, {}, rows}));
    files.emplace_back("bmp-bitfields", bmpImage({4, 2, 16, 3, 40, {}, {0xF800, 0x07E0, 0x001F}, rows}));
    files.emplace_back("bmp-24", bmpImage({4, 2, 24, 0, 40, {}, {}, rows}));
    files.emplace_back("bmp-32", bmpImage({3, 2, 32, 0, 40, {}, {}, rows}));
    files.emplace_back("bmp-core", bmpImage({4, 2, 8, 0, 12, greyRamp(256), {}, rows}));
    files.emplace_back("bmp-top-down", bmpImage({4, -2, 24, 0, 40, {}, {}, rows}));
    // In order: a run of three, three literal bytes with a pad byte, a run of ten that is longer
    // than the row, a move by one column and one row, end of line, end of bitmap.
    files.emplace_back("bmp-rle8", bmpImage({4, 3, 8, 1, 40, greyRamp(256), {}, {}, {3, 5, 0, 3, 1, 2, 3, 0, 10, 7, 0, 2, 1, 1, 0, 0, 0, 1}}));
    files.emplace_back("bmp-rle4", bmpImage({5, 2, 4, 2, 40, greyRamp(16), {}, {}, {7, 0x12, 0, 3, 0x34, 0x50, 0, 0, 0, 1}}));
    return files;
}

std::vector<std::pair<std::string, Bytes>> sampleFiles()
{
    std::vector<std::pair<std::string, Bytes>> files;
    for (std::uint16_t bits : {1, 4, 8, 24, 32})
        files.emplace_back("bmp-" + std::to_string(bits), bmpFile({4, 3, bits, 0, 40, 0}));
    files.emplace_back("bmp-rle8", bmpFile({4, 3, 8, 1, 40, 0}));
    files.emplace_back("bmp-short", bmpFile({4, 3, 24, 0, 40, 5}));
    files.emplace_back("cals", calsFile(1));
    files.emplace_back("flic", flicFile());
    files.emplace_back("gif", gifFile());
    files.emplace_back("ig4", trailerFile(5));
    files.emplace_back("jfif", jfifFile());
    files.emplace_back("pcx", pcxFile({}));
    files.emplace_back("pict", pictFile());
    files.emplace_back("png", pngFile());
    files.emplace_back("rlc", rlcFile(8, {{{0, 3}}, {{1, 2}, {4, 8}}}));
    files.emplace_back("rlc-trailer", trailerFile(2));
    files.emplace_back("targa", targaFile({}));
    files.emplace_back("targa-mapped", targaFile({1, 8, 1, 2, 24, 0, 2, 2, false}));
    return files;
}

namespace {

// A 16-bit BI_BITFIELDS BMP of one row: the masks are the three words
// after the first 40 header bytes, inside the header when it is longer.
Bytes bitfieldsBmp(std::uint32_t headerSize, const std::vector<std::uint16_t>& pixels)
{
    // A 40-byte header has the masks behind it and a longer one contains them, but either way they
    // start at file offset 54. The pixels start at 66 for a 40-byte header and at 138 for 124.
    const std::uint32_t infoBytes = std::max<std::uint32_t>(headerSize, 52);
    const std::uint32_t rowBytes = static_cast<std::uint32_t>((pixels.size() * 2 + 3) / 4 * 4);
    Bytes out;
    putText(out, "BM");
    put32(out, 14 + infoBytes + rowBytes);
    put32(out, 0);
    put32(out, 14 + infoBytes);
    put32(out, headerSize);
    put32(out, static_cast<std::uint32_t>(pixels.size()));
    put32(out, 1);
    put16(out, 1);
    put16(out, 16);
    put32(out, 3);
    put32(out, rowBytes);
    put32(out, 2835);
    put32(out, 2835);
    put32(out, 0);
    put32(out, 0);
    for (std::uint32_t mask : {0xF800u, 0x07E0u, 0x001Fu})
        put32(out, mask);
    out.resize(14 + infoBytes, 0);
    for (std::uint16_t v : pixels)
        put16(out, v);
    out.resize(14 + infoBytes + rowBytes, 0);
    return out;
}

// A Targa of 8-bit values over a 24-bit colour map that starts at `first`.
Bytes mappedTarga(std::uint16_t first, const std::vector<std::uint32_t>& map, const Bytes& values)
{
    Bytes out = {0, 1, 1};
    // The stored entries begin at this value, so v selects map[v - first]. Values below it or past
    // the map have no colour in the file.
    put16(out, first);
    put16(out, static_cast<std::uint16_t>(map.size()));
    out.push_back(24);
    put16(out, 0);
    put16(out, 0);
    put16(out, static_cast<std::uint16_t>(values.size()));
    put16(out, 1);
    out.push_back(8);
    out.push_back(0x20); // top row first
    for (std::uint32_t rgb : map)
        out.insert(out.end(), {static_cast<unsigned char>(rgb & 0xFF), static_cast<unsigned char>((rgb >> 8) & 0xFF),
                               static_cast<unsigned char>((rgb >> 16) & 0xFF)});
    out.insert(out.end(), values.begin(), values.end());
    return out;
}

// A 16-colour PCX of four 1-bit planes, one row of the given indices.
Bytes planarPcx(const std::vector<std::uint32_t>& palette, const Bytes& indices)
{
    const int width = static_cast<int>(indices.size());
    const int bytesPerLine = (width + 15) / 16 * 2;
    Bytes out(128, 0);
    out[0] = 0x0A, out[1] = 5, out[2] = 1, out[3] = 1;
    out[8] = static_cast<unsigned char>(width - 1);
    out[65] = 4;
    out[66] = static_cast<unsigned char>(bytesPerLine);
    for (std::size_t i = 0; i < palette.size() && i < 16; ++i)
        for (int c = 0; c < 3; ++c)
            out[16 + 3 * i + static_cast<std::size_t>(c)] = static_cast<unsigned char>(palette[i] >> (16 - 8 * c));
    // Plane p collects bit p of each index, with the leftmost pixel in the highest bit: index 5
    // sets its pixel in planes 0 and 2. The planes follow one another.
    for (int plane = 0; plane < 4; ++plane) {
        Bytes line(static_cast<std::size_t>(bytesPerLine), 0);
        for (int x = 0; x < width; ++x)
            if ((indices[static_cast<std::size_t>(x)] >> plane) & 1)
                line[static_cast<std::size_t>(x / 8)] |= static_cast<unsigned char>(0x80 >> (x % 8));
        for (unsigned char b : line) {
            // A data byte with both top bits set would read as a run count, so it gets a count of
            // 1 in front: 0xC5 becomes C1 C5.
            if (b >= 0xC0)
                out.push_back(0xC1);
            out.push_back(b);
        }
    }
    return out;
}

// R, G, B, 255 of each 0xRRGGBB value.
Bytes rgbaOf(const std::vector<std::uint32_t>& colours)
{
    Bytes out;
    for (std::uint32_t c : colours)
        out.insert(out.end(), {static_cast<unsigned char>(c >> 16), static_cast<unsigned char>(c >> 8),
                               static_cast<unsigned char>(c), 255});
    return out;
}

} // namespace

std::vector<VariantFile> variantFiles()
{
    std::vector<VariantFile> files;
    // 5-6-5 masks; the reader widens 5 bits by 8 and 6 bits by 4.
    const std::vector<std::uint16_t> pixels = {0xF800, 0x07E0, 0x001F, 0x8410};
    // 0xF800 has red 31, and 31 * 8 is 0xF8; 0x07E0 has green 63, and 63 * 4 is 0xFC. 0x8410 holds
    // 16, 32 and 16, which all widen to 0x80.
    const Bytes maskedPixels = rgbaOf({0xF80000, 0x00FC00, 0x0000F8, 0x808080});
    for (std::uint32_t header : {40u, 56u, 108u, 124u})
        files.push_back({"bmp-bitfields-" + std::to_string(header), bitfieldsBmp(header, pixels), 4, 1, maskedPixels, true});

    const std::uint32_t red = 0xFF0000, green = 0x00FF00, blue = 0x0000FF;
    // 0x5A is 01011010, read from the highest bit; 0 selects red and 1 green.
    files.push_back({"bmp-1bit-red-green", bmpImage({8, 1, 1, 0, 40, {red, green}, {}, {{0x5A}}}), 8, 1,
                     rgbaOf({red, green, red, green, green, red, green, red}), false});
    // Values past a short table are black, in BMP and PNG output alike.
    files.push_back({"bmp-8bit-beyond-table", bmpImage({4, 1, 8, 0, 40, {0x102030, 0x405060}, {}, {{0, 1, 5, 200}}}), 4, 1,
                     rgbaOf({0x102030, 0x405060, 0, 0}), true});
    files.push_back({"bmp-4bit-beyond-table", bmpImage({4, 1, 4, 0, 40, {red, green, blue}, {}, {{0x01, 0x27}}}), 4, 1,
                     rgbaOf({red, green, blue, 0}), true});
    // Run-length rows, bottom first: two pixels of 5, end of line, end of
    // bitmap; the row above the end stays index 0.
    std::vector<std::uint32_t> six = {0x0A0B0C, 0x111111, 0x222222, 0x333333, 0x444444, 0xC0FFEE};
    // The expected pixels are listed top row first, so the untouched row precedes the run. Entry 0
    // is 0x0A0B0C, which tells index 0 apart from pixels merely left black.
    files.push_back({"bmp-rle8-end-of-bitmap", bmpImage({4, 2, 8, 1, 40, six, {}, {}, {2, 5, 0, 0, 0, 1}}), 4, 2,
                     rgbaOf({0x0A0B0C, 0x0A0B0C, 0x0A0B0C, 0x0A0B0C, 0xC0FFEE, 0xC0FFEE, 0x0A0B0C, 0x0A0B0C}), true});

    // The map's first entry is value 10's colour; value 3 is below it.
    const std::vector<std::uint32_t> map = {0x123456, 0x654321, 0xABCDEF};
    files.push_back({"targa-map-first-10", mappedTarga(10, map, {10, 11, 12, 3}), 4, 1,
                     rgbaOf({0x123456, 0x654321, 0xABCDEF, 0}), true});
    files.push_back({"targa-beyond-map", mappedTarga(0, {0x123456, 0x654321}, {0, 1, 7, 255}), 4, 1,
                     rgbaOf({0x123456, 0x654321, 0, 0}), true});

    std::vector<std::uint32_t> sixteen;
    Bytes indices;
    for (std::uint32_t i = 0; i < 16; ++i) {
        sixteen.push_back(((i * 16) << 16) | ((255 - i * 16) << 8) | (i * 8));
        // 7 and 16 share no factor, so this passes through all sixteen indices once: 0, 7, 14, 5
        // and so on. Every combination of the four plane bits occurs.
        indices.push_back(static_cast<unsigned char>((i * 7) % 16));
    }
    std::vector<std::uint32_t> expected;
    for (unsigned char i : indices)
        expected.push_back(sixteen[i]);
    files.push_back({"pcx-16-colour-planes", planarPcx(sixteen, indices), 16, 1, rgbaOf(expected), true});
    return files;
}

std::vector<HeaderOnlyFile> headerOnlyFiles()
{
    std::vector<HeaderOnlyFile> files;
    const auto pcx = [](int width, int height) {
        Bytes out = pcxFile({});
        // Drops the runs that pcxFile appends. The header stores last coordinates, so 65535 goes
        // in as 65534, or FE FF. A hundred zero bytes are added behind the header.
        out.resize(128);
        out[8] = static_cast<unsigned char>((width - 1) & 0xFF), out[9] = static_cast<unsigned char>((width - 1) >> 8);
        out[10] = static_cast<unsigned char>((height - 1) & 0xFF), out[11] = static_cast<unsigned char>((height - 1) >> 8);
        out[66] = static_cast<unsigned char>(width & 0xFF), out[67] = static_cast<unsigned char>(width >> 8);
        out.resize(228, 0);
        return out;
    };
    files.push_back({"pcx-65535", pcx(65535, 65535), 65535, 65535, true});
    files.push_back({"pcx-8192x4096", pcx(8192, 4096), 8192, 4096, false});

    // A 256-colour table and the image descriptor; the coded data is missing.
    const auto gif = [](int width, int height, bool interlaced) {
        Bytes out;
        putText(out, "GIF89a");
        put16(out, static_cast<std::uint16_t>(width));
        put16(out, static_cast<std::uint16_t>(height));
        // 0xF7 has the table flag set and 7 in its low three bits, which announces 2 to the power
        // of 8 entries, the 256 greys written next.
        out.insert(out.end(), {0xF7, 0, 0});
        for (int i = 0; i < 256; ++i)
            out.insert(out.end(), {static_cast<unsigned char>(i), static_cast<unsigned char>(i), static_cast<unsigned char>(i)});
        out.push_back(0x2C);
        put16(out, 0);
        put16(out, 0);
        put16(out, static_cast<std::uint16_t>(width));
        put16(out, static_cast<std::uint16_t>(height));
        out.push_back(interlaced ? 0x40 : 0);
        out.push_back(8);
        return out;
    };
    files.push_back({"gif-65535", gif(65535, 65535, false), 65535, 65535, true});
    files.push_back({"gif-interlaced-65535x16383", gif(65535, 16383, true), 65535, 16383, false});
    files.push_back({"gif-8192x4096", gif(8192, 4096, false), 8192, 4096, false});

    const auto cals = [](int width, int height) {
        Bytes out = calsFile(1);
        std::string record = "rpelcnt: " + std::to_string(width) + "," + std::to_string(height);
        record.resize(128, ' ');
        // Counted from zero, rpelcnt is record 8 in calsFile. The new text is padded to 128 bytes,
        // so it replaces the old record exactly and the file keeps its length.
        std::copy(record.begin(), record.end(), out.begin() + 8 * 128);
        return out;
    };
    files.push_back({"cals-1000000x200000", cals(1000000, 200000), 1000000, 200000, true});
    files.push_back({"cals-300000x30000", cals(300000, 30000), 300000, 30000, false});

    const std::vector<std::uint32_t> two = {0x000000, 0xFFFFFF};
    files.push_back({"bmp-rle8-60000", bmpImage({60000, 60000, 8, 1, 40, two, {}, {}, {0, 0}}), 60000, 60000, true});
    files.push_back({"bmp-rle4-13x83886087", bmpImage({13, 83886087, 4, 2, 40, two, {}, {}, {0, 0}}), 13, 83886087, false});
    files.push_back({"bmp-rle8-8192x4096", bmpImage({8192, 4096, 8, 1, 40, two, {}, {}, {0, 0}}), 8192, 4096, false});

    // Only the header, the colour map and a footer: no pixel data at all.
    const auto targa = [](unsigned char type, unsigned char depth, int size) {
        const bool mapped = type == 9;
        Bytes out = {0, static_cast<unsigned char>(mapped ? 1 : 0), type};
        put16(out, 0);
        put16(out, mapped ? 256 : 0);
        out.push_back(mapped ? 24 : 0);
        put16(out, 0);
        put16(out, 0);
        put16(out, static_cast<std::uint16_t>(size));
        put16(out, static_cast<std::uint16_t>(size));
        out.push_back(depth);
        out.push_back(0x20);
        out.resize(out.size() + (mapped ? 768u : 0u), 0x40);
        out.resize(out.size() + 26, 0); // the footer's place
        return out;
    };
    files.push_back({"targa-rle-65535", targa(10, 24, 65535), 65535, 65535, true});
    files.push_back({"targa-mapped-rle-65535", targa(9, 8, 65535), 65535, 65535, true});
    files.push_back({"targa-rle-4096", targa(10, 24, 4096), 4096, 4096, false});

    // 65535 rows at 32767 a strip would span three strips, while one strip of a single byte is
    // stored.
    files.push_back({"ig4-65535", ig4File(65535, 65535, 32767, {{0x00}}, georeferenceRecord(65535, 65535, {})), 65535,
                     65535, false});
    files.push_back({"flic-65535x16383", flicImage(65535, 16383, 1, {}), 65535, 16383, false});

    // A picture frame far larger than the one small bitmap drawn into it.
    const auto pict = [](int size) {
        PictOps ops;
        ops.op(0x0098, pictPackBitsRect(8, {{1, 2, 3, 4, 5, 6, 7, 8}}, {0x000000, 0xFF0000, 0x00FF00}, 0, 0, 1, 8));
        return pictPicture(2, 0, 0, size, size, ops.end());
    };
    files.push_back({"pict-16000", pict(16000), 16000, 16000, false});
    files.push_back({"pict-20000", pict(20000), 20000, 20000, false});
    return files;
}

std::vector<std::pair<std::string, Bytes>> unusualSeeds(const std::string& format)
{
    std::vector<std::pair<std::string, Bytes>> out;
    // The name has to start with the format and a dash, so bmp selects bmp-rle8-60000 but no
    // longer format name that begins alike. An unknown format gives an empty list.
    const auto wanted = [&](const std::string& name) { return format == "all" || name.rfind(format + "-", 0) == 0; };
    for (VariantFile& file : variantFiles())
        if (wanted(file.name))
            out.emplace_back("variant-" + file.name, std::move(file.bytes));
    for (HeaderOnlyFile& file : headerOnlyFiles())
        if (wanted(file.name))
            out.emplace_back("header-only-" + file.name, std::move(file.bytes));
    return out;
}

bool writeFile(const std::string& path, const Bytes& bytes)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    const bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // fclose comes first so that the file is closed even after a failed write. Its result counts
    // too, because buffered bytes may fail to reach the disk only at this point.
    return std::fclose(file) == 0 && ok;
}

} // namespace TegulaTest
