#include "platform/imaging/ImagingServices.h"

#include "kvtcore/Stream.h"
#include "platform/kernel/Files.h"

#include <png.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <new>
#include <vector>

namespace ImagingServices {

namespace {

// A PNG's compressed bytes never need to exceed what its pixels may take
// by much; more than this is refused rather than read.
constexpr std::size_t MaxInputBytes = static_cast<std::size_t>(MaxBytes) + (1u << 20);

// Samples per pixel of a PNG colour type (IHDR byte 25).
std::uint64_t ChannelsOf(std::uint8_t colourType) noexcept
{
    switch (colourType) {
    case 2:
        return 3;
    case 4:
        return 2;
    case 6:
        return 4;
    default: // grey and palette
        return 1;
    }
}

// Every chunk up to IEND lies within the bytes. libpng allocates a chunk
// at the length it declares before reading it, so a damaged length would
// cost memory the file never backs; such a file is cut short anyway.
bool ChunksFit(const std::uint8_t* bytes, std::size_t size) noexcept
{
    std::size_t at = 8;
    while (at + 12 <= size) {
        const std::uint64_t length = (std::uint64_t{bytes[at]} << 24) | (std::uint64_t{bytes[at + 1]} << 16) |
                                     (std::uint64_t{bytes[at + 2]} << 8) | bytes[at + 3];
        if (length > size - at - 12)
            return false;
        if (bytes[at + 4] == 'I' && bytes[at + 5] == 'E' && bytes[at + 6] == 'N' && bytes[at + 7] == 'D')
            return true;
        at += 12 + static_cast<std::size_t>(length);
    }
    return false;
}

struct ImageGuard {
    png_image image{};
    ~ImageGuard() { png_image_free(&image); }
};

} // namespace

int CreateCompatibleBitmap(const void* bytes, std::size_t size, HDC, HBITMAP* bitmap) noexcept
{
    if (bitmap == nullptr)
        return -1;
    *bitmap = nullptr;
    if (bytes == nullptr || size == 0 || size > MaxInputBytes)
        return -1;
    if (size < 8 || !ChunksFit(static_cast<const std::uint8_t*>(bytes), size))
        return -2;
    try {
        ImageGuard guard;
        png_image& image = guard.image;
        image.version = PNG_IMAGE_VERSION;
        if (!png_image_begin_read_from_memory(&image, bytes, size))
            return -2;
        if (image.width == 0 || image.height == 0 || image.width > MaxSide || image.height > MaxSide)
            return -3;
        const std::uint64_t stride = std::uint64_t{image.width} * 4;
        if (stride * image.height > MaxBytes)
            return -3;
        // The rows must fit in what the bytes can inflate to (deflate gives
        // at most 1032 bytes a byte): a file declaring more is cut short, and
        // is refused before its pixels are allocated.
        const auto* header = static_cast<const std::uint8_t*>(bytes);
        const std::uint64_t depth = size > 25 ? header[24] : 16;
        const std::uint64_t channels = size > 25 ? ChannelsOf(header[25]) : 4;
        const std::uint64_t rowBytes = (std::uint64_t{image.width} * channels * depth + 7) / 8 + 1;
        if (rowBytes * image.height > static_cast<std::uint64_t>(size) * 1032 + 1032)
            return -2;
        image.format = PNG_FORMAT_BGRA;
        std::vector<std::uint8_t> pixels(static_cast<std::size_t>(stride * image.height));
        if (!png_image_finish_read(&image, nullptr, pixels.data(), static_cast<png_int_32>(stride), nullptr))
            return -2;
        HBITMAP made = CreateBitmap(static_cast<INT>(image.width), static_cast<INT>(image.height), 1, 32,
                                    pixels.data());
        if (made == nullptr)
            return -4;
        *bitmap = made;
        return 0;
    } catch (...) {
        return -4;
    }
}

int CreateCompatibleBitmap(KVTCore::KVTInputStream& stream, HDC dc, HBITMAP* bitmap) noexcept
{
    if (bitmap == nullptr)
        return -1;
    *bitmap = nullptr;
    try {
        std::vector<std::uint8_t> bytes;
        std::uint8_t block[16384];
        for (;;) {
            const std::size_t got = stream.read(block, sizeof block);
            if (got == 0)
                break;
            if (bytes.size() + got > MaxInputBytes)
                return -1;
            bytes.insert(bytes.end(), block, block + got);
        }
        return CreateCompatibleBitmap(bytes.data(), bytes.size(), dc, bitmap);
    } catch (...) {
        return -5;
    }
}

int CreateCompatibleBitmap(const wchar_t* path, HDC dc, HBITMAP* bitmap) noexcept
{
    if (bitmap == nullptr)
        return -1;
    *bitmap = nullptr;
    if (path == nullptr)
        return -1;
    try {
        // Opened without blocking, read only when regular: a FIFO named as
        // a thumbnail does not hang the viewer.
        const std::string native = KVTPlatform::NativePath(path);
        const int fd = ::open(native.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return -5;
        std::unique_ptr<int, void (*)(int*)> closing(new int(fd), [](int* f) {
            ::close(*f);
            delete f;
        });
        struct stat info {};
        if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
            return -5;
        if (static_cast<std::uint64_t>(info.st_size) > MaxInputBytes)
            return -1;
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(info.st_size));
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t got = ::read(fd, bytes.data() + done, bytes.size() - done);
            if (got <= 0)
                break;
            done += static_cast<std::size_t>(got);
        }
        return CreateCompatibleBitmap(bytes.data(), done, dc, bitmap);
    } catch (...) {
        return -5;
    }
}

} // namespace ImagingServices
