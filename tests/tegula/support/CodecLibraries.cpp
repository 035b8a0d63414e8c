#include "tests/tegula/support/CodecLibraries.h"

#include <tiffio.h>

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

} // namespace TegulaTest
