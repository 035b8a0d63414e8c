// Bitmap resources: a resource module's bitmap record names a PNG beside
// the module file, decoded by the imaging services.

#include "platform/gdi/Gdi.h"
#include "platform/imaging/ImagingServices.h"
#include "platform/kernel/Kernel.h"
#include "platform/kernel/Library.h"
#include "platform/resources/ResourceModule.h"

#include <string>

HBITMAP LoadBitmapW(HINSTANCE module, LPCWSTR name)
{
    std::shared_ptr<const KVTPlatform::ResourceModule> resources;
    // A string name leaves `resources` null and ends as not found, like an unknown number.
    if (IS_INTRESOURCE(name))
        resources = KVTPlatform::ResourcesOf(module);
    const auto id = static_cast<WORD>(reinterpret_cast<std::uintptr_t>(name));
    if (!resources || resources->bitmaps.count(id) == 0) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    wchar_t file[4096];
    const DWORD units = GetModuleFileNameW(module, file, 4096);
    // A result that fills the buffer means a cut-off path, so it is dropped and the bitmap's file
    // name stands alone. Otherwise "/app/ui.dll" with the record "logo.png" gives "/app/logo.png".
    std::wstring path(file, units < 4096 ? units : 0);
    const std::size_t slash = path.rfind(L'/');
    path = (slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1)) + resources->bitmaps.at(id);
    HBITMAP bitmap = nullptr;
    // A PNG that cannot be read reports the same error as a missing record.
    if (ImagingServices::CreateCompatibleBitmap(path.c_str(), nullptr, &bitmap) < 0) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    return bitmap;
}

HWND GetDesktopWindow() { return nullptr; }
