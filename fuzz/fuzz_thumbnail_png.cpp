// Bytes as a thumbnail: a PNG stream and the same bytes as a file. Each
// answer is a bitmap within the caps or a negative answer with no bitmap;
// the stream and file forms agree; nothing leaks.

#include "fuzz/ScratchFolder.h"
#include "kvtcore/BufferInputStream.h"
#include "platform/gdi/Gdi.h"
#include "platform/imaging/ImagingServices.h"
#include "platform/kernel/Files.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

// A decoded bitmap stays within the caps; it is freed.
void within(HBITMAP bitmap)
{
    BITMAP header{};
    check(GetObjectW(bitmap, sizeof header, &header) == static_cast<INT>(sizeof header));
    check(header.bmWidth > 0 && header.bmHeight > 0);
    check(static_cast<std::uint32_t>(header.bmWidth) <= ImagingServices::MaxSide);
    check(static_cast<std::uint32_t>(header.bmHeight) <= ImagingServices::MaxSide);
    check(static_cast<std::uint64_t>(header.bmWidthBytes) * static_cast<std::uint64_t>(header.bmHeight) <=
          ImagingServices::MaxBytes);
    check(header.bmBitsPixel == 32);
    DeleteObject(bitmap);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    KVTCore::KVTBufferInputStream stream(data, size);
    HBITMAP fromStream = nullptr;
    const int streamAnswer = ImagingServices::CreateCompatibleBitmap(stream, nullptr, &fromStream);
    check((streamAnswer >= 0) == (fromStream != nullptr));

    // One work file, unlinked at once, reached by its descriptor's path.
    static const int fd = [] {
        std::string name = KVTFuzz::ScratchFolder("fuzz_thumbnail_png") + "/bytes-XXXXXX";
        const int made = mkstemp(name.data());
        if (made >= 0)
            unlink(name.c_str());
        return made;
    }();
    check(fd >= 0);
    check(ftruncate(fd, 0) == 0);
    check(size == 0 || pwrite(fd, data, size, 0) == static_cast<ssize_t>(size));
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    const std::wstring wide = KVTPlatform::WidePath(path);
    HBITMAP fromFile = nullptr;
    const int fileAnswer = ImagingServices::CreateCompatibleBitmap(wide.c_str(), nullptr, &fromFile);
    check((fileAnswer >= 0) == (fromFile != nullptr));
    check((streamAnswer >= 0) == (fileAnswer >= 0));
    if (fromStream != nullptr)
        within(fromStream);
    if (fromFile != nullptr)
        within(fromFile);
    return 0;
}
