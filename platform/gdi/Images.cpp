// Bitmaps of resource modules: a record names a PNG beside the module file,
// decoded by the imaging services, or is drawn from its sizes and colours.

#include "platform/gdi/Gdi.h"
#include "platform/imaging/ImagingServices.h"
#include "platform/kernel/Kernel.h"
#include "platform/kernel/Library.h"
#include "platform/resources/ResourceModule.h"

#include <algorithm>
#include <string>
#include <vector>

HANDLE LoadImageW(HINSTANCE module, LPCWSTR name, UINT type, int width, int height, UINT flags)
{
    (void)flags;
    auto resources = KVTPlatform::ResourcesOf(module);
    if (!resources || (type != IMAGE_BITMAP && type != IMAGE_ICON) || !IS_INTRESOURCE(name)) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    const auto id = static_cast<WORD>(reinterpret_cast<std::uintptr_t>(name));
    const auto& images = type == IMAGE_ICON ? resources->icons : resources->bitmaps;
    auto at = images.find(id);
    if (at == images.end()) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    const KVTPlatform::BitmapResource& b = at->second;
    if (!b.file.empty()) {
        wchar_t file[4096];
        const DWORD units = GetModuleFileNameW(module, file, 4096);
        std::wstring path(file, units < 4096 ? units : 0);
        const std::size_t slash = path.rfind(L'/');
        path = (slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1)) + b.file;
        HBITMAP bitmap = nullptr;
        if (ImagingServices::CreateCompatibleBitmap(path.c_str(), nullptr, &bitmap) < 0) {
            SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
            return nullptr;
        }
        return bitmap;
    }
    const int w = width > 0 ? std::min(width, 1024) : b.cx, h = height > 0 ? std::min(height, 1024) : b.cy;
    BITMAPINFO info{};
    info.bmiHeader = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), w, -h, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (bitmap == nullptr)
        return nullptr;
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
