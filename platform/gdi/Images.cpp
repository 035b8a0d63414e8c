// Bitmaps of resource modules: a record names a PNG beside the module file,
// decoded by the imaging services, or is drawn from its sizes and colours.

#include "platform/gdi/Gdi.h"
#include "platform/imaging/ImagingServices.h"
#include "platform/kernel/Kernel.h"
#include "platform/kernel/Library.h"
#include "platform/resources/ResourceModule.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

namespace {

// A module's resources do not change while it is loaded: a bitmap named by
// file is decoded once for it and each load makes its own bitmap of the
// same pixels. Entries go with their module (the weak reference tells).
struct DecodedImage {
    // The reference is weak so that a kept picture never holds its module loaded; once the module
    // is gone, lock() gives null and expired() is true.
    std::weak_ptr<const KVTPlatform::ResourceModule> module;
    INT width = 0, height = 0;
    std::vector<BYTE> pixels;
};

using DecodedKey = std::tuple<const KVTPlatform::ResourceModule*, UINT, WORD>;

// Guards the map that Decoded() returns. Both are function statics, made at first use, so a load
// during another file's static initialisation finds them ready.
std::mutex& DecodedLock()
{
    static std::mutex lock;
    return lock;
}

std::map<DecodedKey, DecodedImage>& Decoded()
{
    static std::map<DecodedKey, DecodedImage> images;
    return images;
}

// Gives the caller a new bitmap of the kept pixels, or null when there is no entry for this
// module, so that LoadImageW decodes the file. Deleting the result leaves the kept pixels as they
// were.
HBITMAP BitmapOfDecoded(const std::shared_ptr<const KVTPlatform::ResourceModule>& resources, UINT type, WORD id)
{
    std::lock_guard<std::mutex> hold(DecodedLock());
    auto& images = Decoded();
    auto at = images.find(DecodedKey{resources.get(), type, id});
    if (at == images.end())
        return nullptr;
    // The key holds a bare address, which a later module may be given after the first is freed.
    // Only an entry whose weak reference leads to this very module counts; a stale one is dropped
    // here.
    if (at->second.module.lock() != resources) {
        images.erase(at);
        return nullptr;
    }
    // Still under the lock: CreateBitmap copies from the entry's pixels, which another thread
    // could otherwise erase meanwhile.
    return CreateBitmap(at->second.width, at->second.height, 1, 32, at->second.pixels.data());
}

// Copies the bitmap's pixels into the map and leaves the bitmap with its caller. An unsuitable or
// unreadable bitmap is just not kept; an allocation may throw, which LoadImageW catches.
void KeepDecoded(const std::shared_ptr<const KVTPlatform::ResourceModule>& resources, UINT type, WORD id,
                 HBITMAP bitmap)
{
    BITMAP header{};
    // BitmapOfDecoded rebuilds each entry at 32 bits a pixel, so no other depth may be kept.
    if (GetObjectW(bitmap, sizeof header, &header) != sizeof header || header.bmBitsPixel != 32 ||
        header.bmWidth <= 0 || header.bmHeight <= 0)
        return;
    DecodedImage image;
    image.module = resources;
    image.width = header.bmWidth;
    image.height = header.bmHeight;
    const std::size_t bytes = static_cast<std::size_t>(header.bmWidthBytes) * static_cast<std::size_t>(header.bmHeight);
    image.pixels.resize(bytes);
    if (GetBitmapBits(bitmap, static_cast<LONG>(bytes), image.pixels.data()) != static_cast<LONG>(bytes))
        return;
    // Taken only now, so other loads are not held up while the pixels are copied.
    std::lock_guard<std::mutex> hold(DecodedLock());
    auto& images = Decoded();
    std::erase_if(images, [](const auto& entry) { return entry.second.module.expired(); });
    // Two threads may decode the same file at once; the later one simply replaces the equal entry.
    images.insert_or_assign(DecodedKey{resources.get(), type, id}, std::move(image));
}

} // namespace

HANDLE LoadImageW(HINSTANCE module, LPCWSTR name, UINT type, int width, int height, UINT flags)
{
    (void)flags;
    auto resources = KVTPlatform::ResourcesOf(module);
    if (!resources || (type != IMAGE_BITMAP && type != IMAGE_ICON) || !IS_INTRESOURCE(name)) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    // IS_INTRESOURCE has shown that the pointer is a number of at most 16 bits, so the cast loses
    // nothing.
    const auto id = static_cast<WORD>(reinterpret_cast<std::uintptr_t>(name));
    const auto& images = type == IMAGE_ICON ? resources->icons : resources->bitmaps;
    auto at = images.find(id);
    if (at == images.end()) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    const KVTPlatform::BitmapResource& b = at->second;
    if (!b.file.empty()) {
        if (HBITMAP kept = BitmapOfDecoded(resources, type, id))
            return kept;
        std::wstring path = KVTPlatform::ModuleFileName(module);
        // Keeps the folder with its slash: "/a/b/mod.so" gives "/a/b/" before the file's name.
        // With no slash, the name stands alone. The width and height asked for play no part in a
        // picture from a file.
        const std::size_t slash = path.rfind(L'/');
        path = (slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1)) + b.file;
        HBITMAP bitmap = nullptr;
        if (ImagingServices::CreateCompatibleBitmap(path.c_str(), nullptr, &bitmap) < 0) {
            SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
            return nullptr;
        }
        try {
            KeepDecoded(resources, type, id, bitmap);
        } catch (...) {
            // Not kept: the next load decodes the file again.
        }
        return bitmap;
    }
    // A size of zero or less means the resource's own; a larger request is cut to 1024, so 2000
    // gives 1024.
    const int w = width > 0 ? std::min(width, 1024) : b.cx, h = height > 0 ? std::min(height, 1024) : b.cy;
    BITMAPINFO info{};
    // The negative height asks for rows from the top down, which the loop below counts on when it
    // takes y * w as the start of row y.
    info.bmiHeader = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), w, -h, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (bitmap == nullptr)
        return nullptr;
    // A COLORREF has red in its low byte, a pixel here has it in the third: RGB(255, 0, 0) is
    // 0x0000FF and becomes 0xFF0000.
    auto pixel = [](DWORD c) { return (GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c); };
    auto* rows = static_cast<std::uint32_t*>(bits);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const bool ink = x == 0 || y == 0 || x == w - 1 || y == h - 1 ||
                             static_cast<long long>(x) * h / w == y; // frame and diagonal
            rows[static_cast<std::size_t>(y) * w + x] = pixel(ink ? b.ink : b.face);
        }
    return bitmap;
}

HBITMAP LoadBitmapW(HINSTANCE module, LPCWSTR name)
{
    return static_cast<HBITMAP>(LoadImageW(module, name, IMAGE_BITMAP, 0, 0, 0));
}

HICON LoadIconW(HINSTANCE module, LPCWSTR name)
{
    return static_cast<HICON>(LoadImageW(module, name, IMAGE_ICON, 0, 0, 0));
}

BOOL DestroyIcon(HICON icon) { return icon == nullptr ? FALSE : DeleteObject(icon); }

// An icon here is a plain bitmap. The caller gets a copy of it as the colour bitmap, to delete
// itself, with no mask and the hot spot at the centre: 16 x 16 gives 8, 8.
BOOL GetIconInfo(HICON icon, ICONINFO* info)
{
    BITMAP header{};
    if (info == nullptr || icon == nullptr || GetObjectW(icon, sizeof header, &header) != sizeof header)
        return FALSE;
    const std::size_t bytes = static_cast<std::size_t>(header.bmWidthBytes) * static_cast<std::size_t>(header.bmHeight);
    std::vector<BYTE> rows(bytes);
    if (GetBitmapBits(reinterpret_cast<HBITMAP>(icon), static_cast<LONG>(bytes), rows.data()) != static_cast<LONG>(bytes))
        return FALSE;
    HBITMAP copy = CreateBitmap(header.bmWidth, header.bmHeight, 1, header.bmBitsPixel, rows.data());
    if (copy == nullptr)
        return FALSE;
    *info = ICONINFO{TRUE, static_cast<DWORD>(header.bmWidth / 2), static_cast<DWORD>(header.bmHeight / 2), nullptr, copy};
    return TRUE;
}

// Headless: the desktop is the null window (GetWindowRect answers the screen).
HWND GetDesktopWindow() { return nullptr; }
