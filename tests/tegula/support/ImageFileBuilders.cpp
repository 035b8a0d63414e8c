#include "tests/tegula/support/ImageFileBuilders.h"

#include <cstdio>
#include <cstring>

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
    record.resize(128, ' ');
    out.insert(out.end(), record.begin(), record.end());
}

} // namespace

Bytes bmpFile(const BmpLayout& layout)
{
    const std::int64_t magnitude = layout.height < 0 ? -std::int64_t{layout.height} : layout.height;
    const std::int64_t rowBytes = ((std::int64_t{layout.bitCount} * layout.width + 31) / 32) * 4;
    const std::uint32_t paletteBytes = layout.bitCount <= 8 ? 4u << layout.bitCount : 0;
    const std::uint32_t dataOffset = 14 + layout.infoSize + paletteBytes;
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
        const auto level = static_cast<unsigned char>(i * 255 / ((1u << layout.bitCount) - 1));
        out.insert(out.end(), {level, level, level, 0});
    }
    for (std::int64_t i = 0; i < dataBytes; ++i)
        out.push_back(static_cast<unsigned char>(i * 7));
    return out;
}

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
    for (int i = 0; i < entries; ++i)
        ramp.push_back(static_cast<std::uint32_t>(i * 0x010101));
    return ramp;
}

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
    out.insert(out.end(), {0xC4, 0x11, 0xC4, 0x22});
    return out;
}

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
    Bytes footer(26, 0);
    if (layout.footer)
        std::memcpy(footer.data() + 8, "TRUEVISION-XFILE.", 18);
    out.insert(out.end(), footer.begin(), footer.end());
    return out;
}

std::vector<std::pair<std::string, Bytes>> bmpSamples()
{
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

bool writeFile(const std::string& path, const Bytes& bytes)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    const bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && ok;
}

} // namespace TegulaTest
