/*
 * Loads bitmaps from PNG data through a stream, a memory block and a file path, and checks both
 * outcomes: 0 with a 32-bit bitmap, or a negative value with a null handle. The first test takes
 * one small picture through the stream and file forms. The second sends bytes of another format,
 * damaged PNG bytes and paths that hold no picture; Crc gives a changed header a matching
 * checksum, so that the size in it is what gets refused.
 */
#include "platform/imaging/ImagingServices.h"

#include "kvtcore/BufferInputStream.h"
#include "platform/gdi/Gdi.h"
#include "platform/kernel/Files.h"

#include "tests/support/PngBytes.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

std::vector<std::uint8_t> Png(int w, int h) { return KVTTest::MakePng(w, h, 0x112233); }

// The chunk's CRC over type and data, as PNG files carry it.
std::uint32_t Crc(const std::uint8_t* bytes, std::size_t size)
{
    // Bitwise CRC-32, lowest bit first. 0u - (crc & 1u) is all ones when the low bit is set and
    // zero otherwise, so the polynomial is applied without a branch.
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= bytes[i];
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return crc ^ 0xFFFFFFFFu;
}

} // namespace

TEST(ImagingServices, PngStreamsAndFilesBecomeBitmaps)
{
    const std::vector<std::uint8_t> png = Png(5, 3);
    KVTCore::KVTBufferInputStream stream(png.data(), png.size());
    HBITMAP bitmap = nullptr;
    ASSERT_EQ(ImagingServices::CreateCompatibleBitmap(stream, nullptr, &bitmap), 0);
    BITMAP header{};
    ASSERT_EQ(GetObjectW(bitmap, sizeof header, &header), static_cast<INT>(sizeof header));
    EXPECT_EQ(header.bmWidth, 5);
    EXPECT_EQ(header.bmHeight, 3);
    EXPECT_EQ(header.bmBitsPixel, 32);
    // 0x112233 must come back with 0x33 in byte 0 and 0x11 in byte 2, which a swap of red and blue
    // would reverse.
    std::uint8_t pixel[4];
    ASSERT_EQ(GetBitmapBits(bitmap, 4, pixel), 4);
    EXPECT_EQ(pixel[0], 0x33) << "blue first";
    EXPECT_EQ(pixel[2], 0x11);
    DeleteObject(bitmap);

    const std::string path = std::string(::testing::TempDir()) + "/imaging-services.png";
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fwrite(png.data(), 1, png.size(), file);
    // Closed before the load, because buffered bytes may not be in the file until then.
    std::fclose(file);
    const std::wstring wide = KVTPlatform::WidePath(path);
    ASSERT_EQ(ImagingServices::CreateCompatibleBitmap(wide.c_str(), nullptr, &bitmap), 0);
    DeleteObject(bitmap);
    std::remove(path.c_str());
}

TEST(ImagingServices, AnythingElseIsANegativeAnswer)
{
    // A non-null start value, so the null check after the first refusal shows that the call wrote
    // the handle.
    HBITMAP bitmap = reinterpret_cast<HBITMAP>(1);
    const std::uint8_t gif[] = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0};
    EXPECT_LT(ImagingServices::CreateCompatibleBitmap(gif, sizeof gif, nullptr, &bitmap), 0);
    EXPECT_EQ(bitmap, nullptr);
    std::vector<std::uint8_t> png = Png(2, 2);
    // Sides declared past the cap: refused from the header, before any
    // allocation (40,000 x 40,000 would take 6.4 GB).
    std::vector<std::uint8_t> huge = png;
    // Width is at byte 16 and height at byte 20, four bytes each, highest first: 00 00 9C 40 is
    // 40,000.
    for (int at : {16, 20}) {
        huge[at] = 0, huge[at + 1] = 0, huge[at + 2] = 0x9C, huge[at + 3] = 0x40;
    }
    // The checksum covers 4 type bytes and 13 data bytes from byte 12, and is stored in bytes 29
    // to 32. With the old value left in, a bad checksum could be the cause of the refusal.
    const std::uint32_t crc = Crc(huge.data() + 12, 17);
    huge[29] = crc >> 24, huge[30] = (crc >> 16) & 0xFF, huge[31] = (crc >> 8) & 0xFF, huge[32] = crc & 0xFF;
    EXPECT_LT(ImagingServices::CreateCompatibleBitmap(huge.data(), huge.size(), nullptr, &bitmap), 0);
    // A chunk declaring 2 GB in a file of a few bytes: refused before
    // libpng would allocate it.
    std::vector<std::uint8_t> text(png.begin(), png.begin() + 33);
    // The first four bytes are the length, 0x7A000000, yet eight data bytes follow the type. The
    // chunk goes in at byte 33, after the 8-byte signature and the 25-byte header chunk.
    const std::uint8_t chunk[] = {0x7A, 0x00, 0x00, 0x00, 't', 'E', 'X', 't', 'C', 'o', 'm', 'm', 'e', 'n', 't', 0};
    text.insert(text.end(), chunk, chunk + sizeof chunk);
    text.insert(text.end(), png.begin() + 33, png.end());
    EXPECT_LT(ImagingServices::CreateCompatibleBitmap(text.data(), text.size(), nullptr, &bitmap), 0);
    // Truncated, empty, a missing file, a folder, a FIFO.
    EXPECT_LT(ImagingServices::CreateCompatibleBitmap(png.data(), png.size() / 2, nullptr, &bitmap), 0);
    EXPECT_LT(ImagingServices::CreateCompatibleBitmap(png.data(), 0, nullptr, &bitmap), 0);
    EXPECT_LT(ImagingServices::CreateCompatibleBitmap(L"/nonexistent/thumb.png", nullptr, &bitmap), 0);
    EXPECT_LT(ImagingServices::CreateCompatibleBitmap(L"/tmp", nullptr, &bitmap), 0);
    const std::string fifo = std::string(::testing::TempDir()) + "/imaging-services.fifo";
    ::unlink(fifo.c_str());
    // Opening a FIFO for reading normally blocks until a writer comes, and none does here. The
    // unlink above removes a leftover, on which mkfifo would fail.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::wstring wide = KVTPlatform::WidePath(fifo);
    EXPECT_LT(ImagingServices::CreateCompatibleBitmap(wide.c_str(), nullptr, &bitmap), 0) << "no hang";
    ::unlink(fifo.c_str());
    EXPECT_EQ(bitmap, nullptr);
}
