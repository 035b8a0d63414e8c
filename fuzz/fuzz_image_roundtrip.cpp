// Images the bytes describe (size, model, palette, pixels, interlacing) are
// written as BMP and as PNG and read back through the readers, and the PNG
// through libpng itself: the rows come back as they went in.

#include "tegula/DataBuffer.h"
#include "tegula/Exception.h"
#include "tegula/ImageFileInterface.h"
#include "tegula/codecs/BmpWriter.h"
#include "tegula/codecs/FormatCodecs.h"
#include "tegula/codecs/PngWriter.h"
#include "tests/tegula/support/CodecLibraries.h"
#include "fuzz/ScratchFolder.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace Tegula;
using Rows = std::vector<std::vector<unsigned char>>;

// Feeds stored rows to a writer. It keeps only a reference, so the rows must outlive it, and it
// needs at least one row because the row size is taken from the first. Reading does not advance:
// readRow may repeat a row until nextRow moves on, and once nextRow returns false there is no row
// to read before start.
class Rows8 : public RowIteratorInterface {
public:
    Rows8(int width, const Rows& rows) : _width(width), _rows(rows) {}
    int rowBytes() const override { return static_cast<int>(_rows[0].size()); }
    void readRow(DataBuffer& row) override
    {
        std::memcpy(row.data(), _rows[static_cast<std::size_t>(_at)].data(),
                    std::min<std::size_t>(_rows[0].size(), static_cast<std::size_t>(row.size())));
    }
    bool nextRow() override { return ++_at < static_cast<int>(_rows.size()); }
    int height() const override { return static_cast<int>(_rows.size()); }
    int width() const override { return _width; }
    void start() override { _at = 0; }
    void finish() override {}

private:
    int _width;
    const Rows& _rows;
    int _at = 0;
};

// The kind fixes how a row is laid out: 1 holds four bytes per pixel, 2 a palette index per byte,
// 3 a grey level per byte, and 4 one bit per pixel with the highest bit leftmost.
struct Image {
    int kind, bits, width, height;
    std::vector<unsigned char> palette; // r, g, b
    Rows rows;                          // the library's row layout
    bool interlace;
};

std::string folder()
{
    return KVTFuzz::ScratchFolder("fuzz-roundtrip");
}

// Gives both writers the same description of the image. The colour model and the used bits are set
// in opposite orders for the two formats, and interlacing is passed on for PNG only.
void describe(WriteImageFileFrameInterface& frame, const Image& image, bool png)
{
    // The height comes first in this call.
    frame.setSize(image.height, image.width);
    // This is the storage width, not the used bits: a 24-bit pixel still takes 32 bits, and a
    // 2-bit palette index a whole byte.
    frame.setBitsPerPixel(image.kind == 1 ? 32 : image.kind == 4 ? 1 : 8);
    if (png) {
        frame.setBitsUsedPerPixel(image.bits);
        frame.setColorModel(image.kind);
    } else {
        frame.setColorModel(image.kind);
        frame.setBitsUsedPerPixel(image.bits);
    }
    if (image.kind == 2) {
        // The palette holds three bytes per entry, so a 2-bit image with 12 bytes has 4 entries.
        frame.setPaletteSize(static_cast<int>(image.palette.size() / 3));
        frame.setPalette(image.palette.data());
    }
    if (png && image.interlace) {
        PngInterlacing on(true);
        frame.setProperty(&on);
    }
}

// The rows a reader delivers, cut to the bytes that hold pixels.
Rows readBack(ImageFormatCodec& codec, const std::string& path, std::size_t bytes, int& kind)
{
    Rows out;
    std::unique_ptr<ReadImageFileInterface> file(codec.openReader(localFile(path)));
    if (!file)
        std::abort();
    std::unique_ptr<ReadImageFileFrameInterface> frame(file->openFrame(0));
    if (!frame)
        std::abort();
    kind = frame->kind();
    std::unique_ptr<RowIteratorInterface> rows(frame->createRowIterator());
    if (!rows)
        std::abort();
    // The iterator is started before the first read. The loop counts rows by height, so the result
    // of nextRow is not needed.
    rows->start();
    DataBuffer row(rows->rowBytes());
    for (int y = 0; y < rows->height(); ++y) {
        rows->readRow(row);
        rows->nextRow();
        // Bytes past the pixels are padding, whose content is no part of the comparison. The
        // caller's count must not exceed the row buffer.
        out.emplace_back(row.data(), row.data() + bytes);
    }
    rows->finish();
    return out;
}

std::vector<unsigned char> fileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

} // namespace

// Builds one image from the input, writes it in both formats, then checks the files through the
// library's readers and the PNG a second time through libpng. The second decoder matters because a
// writer and reader sharing the same mistake would agree with each other.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 4)
        return 0;
    // Pairs of kind and used bits.
    static const int models[][2] = {{1, 24}, {1, 32}, {2, 2}, {2, 4}, {2, 8}, {3, 8}, {4, 1}};
    Image image;
    image.kind = models[data[0] % 7][0];
    image.bits = models[data[0] % 7][1];
    image.width = 1 + data[1] % 40;
    image.height = 1 + data[2] % 40;
    image.interlace = data[3] & 1;
    std::size_t at = 4;
    // Goes round the bytes after the four-byte header, so a short input still fills a large image:
    // with 7 bytes the sequence is 4, 5, 6, 4 and so on. An input of just the header gives zeros,
    // which also avoids a remainder by zero.
    auto next = [&]() -> unsigned char { return size > 4 ? data[4 + (at++ - 4) % (size - 4)] : 0; };
    const int entries = image.kind == 2 ? 1 << image.bits : 0;
    for (int i = 0; i < entries * 3; ++i)
        image.palette.push_back(next());
    // Bytes per row that carry pixels. A width of 10 gives 40 for RGB, 2 for one-bit rows and 10
    // for palette or grey.
    const std::size_t pixelBytes = image.kind == 1   ? 4u * static_cast<std::size_t>(image.width)
                                   : image.kind == 4 ? (static_cast<std::size_t>(image.width) + 7) / 8
                                                     : static_cast<std::size_t>(image.width);
    for (int y = 0; y < image.height; ++y) {
        // Allocated at the library's full row size and zeroed, so the padding after the pixels has
        // a fixed value.
        std::vector<unsigned char> row(DataModel::rowBytes(static_cast<std::uint32_t>(image.width),
                                                           image.kind == 1 ? 3 : image.kind == 4 ? 0 : 1));
        for (std::size_t i = 0; i < pixelBytes; ++i) {
            unsigned char v = next();
            // Keeps the index inside the palette, which the libpng check below also uses for its
            // own lookup.
            if (image.kind == 2)
                v = static_cast<unsigned char>(v % entries);
            if (image.kind == 1 && i % 4 == 3)
                v = 255; // the fourth byte of a 24-bit pixel, and no alpha asked for
            row[i] = v;
        }
        // Clears the unused low bits of the last byte, because rows are compared by whole bytes.
        // For width 10 the shift is 2 and the mask 0xC0, which keeps the two leftmost bits.
        if (image.kind == 4 && image.width % 8)
            row[pixelBytes - 1] &= static_cast<unsigned char>(0xFF00u >> (image.width % 8));
        image.rows.push_back(row);
    }
    BmpFormatCodec bmp;
    PngFormatCodec png;
    const std::string bmpPath = folder() + "/r.bmp", pngPath = folder() + "/r.png";
    // Removes the files of an earlier run, so that a write that produced nothing cannot pass on
    // old content.
    std::remove(bmpPath.c_str());
    std::remove(pngPath.c_str());
    try {
        {
            // The inner block destroys the frame and the writer before the file is opened for
            // reading.
            std::unique_ptr<WriteImageFileInterface> file(bmp.createWriter());
            if (!file->open(localFile(bmpPath)))
                std::abort();
            std::unique_ptr<WriteImageFileFrameInterface> frame(file->createFrame());
            describe(*frame, image, false);
            Rows8 rows(image.width, image.rows);
            if (!file->write(frame.get(), &rows))
                std::abort();
        }
        {
            std::unique_ptr<WriteImageFileInterface> file(png.createWriter());
            file->open(localFile(pngPath));
            std::unique_ptr<WriteImageFileFrameInterface> frame(file->createFrame());
            describe(*frame, image, true);
            Rows8 rows(image.width, image.rows);
            if (!file->write(frame.get(), &rows))
                std::abort();
        }
    } catch (TEGULAException* e) {
        delete e;
        std::abort(); // every image here is one both formats hold
    }
    // Cut to the same length as readBack cuts its rows, so the two can be compared directly.
    Rows expected;
    for (const auto& row : image.rows)
        expected.emplace_back(row.begin(), row.begin() + static_cast<long>(pixelBytes));
    int kind = 0;
    // The BMP reader reads no 2-bit files.
    if (image.bits != 2 && readBack(bmp, bmpPath, pixelBytes, kind) != expected)
        std::abort();
    // Unlike the BMP check, this one runs for every model, 2-bit palettes included.
    if (readBack(png, pngPath, pixelBytes, kind) != expected)
        std::abort();
    // libpng's own reading, as RGBA or grey.
    const bool colour = image.kind == 1 || image.kind == 2;
    // Four channels for RGB and palette images, one for grey and one-bit images.
    const std::vector<unsigned char> decoded = TegulaTest::readPngSimplified(fileBytes(pngPath), colour ? 4 : 1);
    std::size_t k = 0;
    for (const auto& row : image.rows) {
        for (int x = 0; x < image.width; ++x) {
            unsigned char want[4];
            if (image.kind == 1) {
                std::memcpy(want, &row[4 * static_cast<std::size_t>(x)], 4);
            } else if (image.kind == 2) {
                // The decoder delivers colours rather than indexes, so the index is resolved here
                // and given full alpha.
                std::memcpy(want, &image.palette[3 * static_cast<std::size_t>(row[static_cast<std::size_t>(x)])], 3);
                want[3] = 255;
            } else if (image.kind == 3) {
                want[0] = row[static_cast<std::size_t>(x)];
            } else {
                // A set bit means black. Pixel 10 sits in byte 1 and is brought down by a shift of
                // 5.
                want[0] = (row[static_cast<std::size_t>(x) / 8] >> (7 - x % 8)) & 1 ? 0 : 255;
            }
            const std::size_t n = colour ? 4 : 1;
            // The length is tested first, so a decoded image that is too short fails instead of
            // being read past its end.
            if (k + n > decoded.size() || std::memcmp(&decoded[k], want, n) != 0)
                std::abort();
            k += n;
        }
    }
    return 0;
}
