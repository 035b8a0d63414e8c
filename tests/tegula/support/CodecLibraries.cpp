#include "tests/tegula/support/CodecLibraries.h"

#include <png.h>
#include <tiffio.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <csetjmp>
#include <jpeglib.h>

namespace TegulaTest {

namespace {

void quietTiff()
{
    TIFFSetWarningHandler(nullptr);
    TIFFSetErrorHandler(nullptr);
}

} // namespace

bool writeFaxTiff(const std::string& path, int width, int height, int compression, unsigned options,
                  const Bytes& rows, const Bytes* code)
{
    quietTiff();
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    if (!tiff)
        return false;
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(width));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(height));
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(height));
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tiff, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, compression == 4 ? COMPRESSION_CCITTFAX4 : COMPRESSION_CCITTFAX3);
    if (compression == 3)
        TIFFSetField(tiff, TIFFTAG_GROUP3OPTIONS, static_cast<std::uint32_t>(options));
    tmsize_t written = 0;
    if (code)
        written = TIFFWriteRawStrip(tiff, 0, const_cast<unsigned char*>(code->data()), static_cast<tmsize_t>(code->size()));
    else
        written = TIFFWriteEncodedStrip(tiff, 0, const_cast<unsigned char*>(rows.data()), static_cast<tmsize_t>(rows.size()));
    TIFFClose(tiff);
    return written >= 0;
}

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
    if (TIFFReadEncodedStrip(tiff, 0, strip.rows.data(), size) < 0)
        strip.rows.clear();
    TIFFClose(tiff);
    return strip;
}

namespace {

void appendBytes(png_structp png, png_bytep data, png_size_t length)
{
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

void noFlush(png_structp) {}

int channelsOf(int colourType)
{
    switch (colourType) {
    case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
    case PNG_COLOR_TYPE_RGB: return 3;
    case PNG_COLOR_TYPE_RGB_ALPHA: return 4;
    default: return 1;
    }
}

// Packs or widens one row of samples into PNG's byte layout.
Bytes packRow(const PngSpec& spec, int y)
{
    const int channels = channelsOf(spec.colourType);
    const std::size_t count = static_cast<std::size_t>(spec.width * channels);
    const unsigned* samples = spec.samples.data() + static_cast<std::size_t>(y) * count;
    Bytes row;
    if (spec.depth == 16) {
        for (std::size_t i = 0; i < count; ++i) {
            row.push_back(static_cast<unsigned char>(samples[i] >> 8));
            row.push_back(static_cast<unsigned char>(samples[i] & 0xFF));
        }
    } else if (spec.depth == 8) {
        for (std::size_t i = 0; i < count; ++i)
            row.push_back(static_cast<unsigned char>(samples[i]));
    } else {
        row.assign((count * static_cast<std::size_t>(spec.depth) + 7) / 8, 0);
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t bit = i * static_cast<std::size_t>(spec.depth);
            row[bit / 8] = static_cast<unsigned char>(row[bit / 8] | (samples[i] << (8 - spec.depth - bit % 8)));
        }
    }
    return row;
}

struct JpegError {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

void jpegFail(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1);
}

} // namespace

Bytes writePng(const PngSpec& spec)
{
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::vector<Bytes> rows;
    for (int y = 0; y < spec.height; ++y)
        rows.push_back(packRow(spec, y));
    std::vector<png_bytep> pointers;
    for (Bytes& row : rows)
        pointers.push_back(row.data());
    std::vector<png_color> palette;
    for (std::size_t i = 0; i + 2 < spec.palette.size(); i += 3)
        palette.push_back({spec.palette[i], spec.palette[i + 1], spec.palette[i + 2]});
    std::vector<png_text> texts;
    for (const auto& [key, text] : spec.texts) {
        png_text entry{};
        entry.compression = PNG_TEXT_COMPRESSION_NONE;
        entry.key = const_cast<char*>(key.c_str());
        entry.text = const_cast<char*>(text.c_str());
        entry.text_length = text.size();
        texts.push_back(entry);
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(png, &out, appendBytes, noFlush);
    png_set_IHDR(png, info, static_cast<png_uint_32>(spec.width), static_cast<png_uint_32>(spec.height), spec.depth,
                 spec.colourType, spec.interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!palette.empty())
        png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
    if (!spec.paletteAlpha.empty())
        png_set_tRNS(png, info, spec.paletteAlpha.data(), static_cast<int>(spec.paletteAlpha.size()), nullptr);
    if (spec.key) {
        png_color_16 key{};
        key.gray = static_cast<png_uint_16>(spec.keyGray);
        key.red = static_cast<png_uint_16>(spec.keyRed);
        key.green = static_cast<png_uint_16>(spec.keyGreen);
        key.blue = static_cast<png_uint_16>(spec.keyBlue);
        png_set_tRNS(png, info, nullptr, 0, &key);
    }
    if (!texts.empty())
        png_set_text(png, info, texts.data(), static_cast<int>(texts.size()));
    if (spec.phys)
        png_set_pHYs(png, info, spec.physX, spec.physY, spec.physUnit);
    if (spec.gamma > 0)
        png_set_gAMA(png, info, spec.gamma);
    if (spec.background) {
        png_color_16 background{};
        background.red = static_cast<png_uint_16>(spec.backgroundRed);
        background.green = static_cast<png_uint_16>(spec.backgroundGreen);
        background.blue = static_cast<png_uint_16>(spec.backgroundBlue);
        background.gray = static_cast<png_uint_16>(spec.backgroundGray);
        png_set_bKGD(png, info, &background);
    }
    if (spec.significantGray > 0) {
        png_color_8 bits{};
        bits.gray = static_cast<png_byte>(spec.significantGray);
        png_set_sBIT(png, info, &bits);
    }
    png_write_info(png, info);
    png_write_image(png, pointers.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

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

Bytes writeJpeg(const JpegSpec& spec)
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
    info.image_width = static_cast<JDIMENSION>(spec.width);
    info.image_height = static_cast<JDIMENSION>(spec.height);
    info.input_components = spec.components;
    info.in_color_space = spec.components == 1 ? JCS_GRAYSCALE : spec.components == 3 ? JCS_RGB : JCS_CMYK;
    jpeg_set_defaults(&info);
    if (spec.components == 4)
        jpeg_set_colorspace(&info, spec.ycck ? JCS_YCCK : JCS_CMYK);
    jpeg_set_quality(&info, spec.quality, TRUE);
    info.dct_method = static_cast<J_DCT_METHOD>(spec.dctMethod);
    info.arith_code = spec.arithmetic ? TRUE : FALSE;
    info.restart_in_rows = spec.restartRows;
    info.write_JFIF_header = spec.writeJfifHeader ? TRUE : FALSE;
    info.density_unit = static_cast<UINT8>(spec.densityUnit);
    info.X_density = static_cast<UINT16>(spec.densityX);
    info.Y_density = static_cast<UINT16>(spec.densityY);
    if (spec.progressive)
        jpeg_simple_progression(&info);
    jpeg_start_compress(&info, TRUE);
    for (const std::string& comment : spec.comments)
        jpeg_write_marker(&info, JPEG_COM, reinterpret_cast<const JOCTET*>(comment.data()),
                          static_cast<unsigned>(comment.size()));
    const std::size_t stride = static_cast<std::size_t>(spec.width * spec.components);
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(spec.samples.data() + stride * info.next_scanline);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    Bytes out(buffer, buffer + size);
    std::free(buffer);
    return out;
}

Bytes readJpegDirect(const Bytes& jpeg, int outColourSpace, int dctMethod, int& outComponents)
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
    info.out_color_space = static_cast<J_COLOR_SPACE>(outColourSpace);
    info.dct_method = static_cast<J_DCT_METHOD>(dctMethod);
    jpeg_start_decompress(&info);
    outComponents = info.output_components;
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

} // namespace TegulaTest
