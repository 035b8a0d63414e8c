// The entry points of libEnsembleViewer.so, with C names for containers
// that open it with dlopen. The library carries its own platform layer; its
// module folder is the library's own folder, where the locale modules lie.

#include "EnsembleViewer/control/ModuleLock.h"
#include "EnsembleViewer/control/registration/ModuleRegistration.h"
#include "EnsembleViewer/module/EnsembleViewerModule.h"
#include "EnsembleViewer/shell/LocaleResources.h"
#include "platform/kernel/Files.h"
#include "platform/kernel/Library.h"

#include <cwchar>
#include <dlfcn.h>
#include <string>

namespace {

void useLibraryFolder()
{
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&useLibraryFolder), &info) == 0 || info.dli_fname == nullptr)
        return;
    const std::string path = info.dli_fname;
    const std::size_t slash = path.find_last_of('/');
    if (slash != std::string::npos)
        KVTPlatform::SetModuleFolder(KVTPlatform::WidePath(path.substr(0, slash == 0 ? 1 : slash)));
}

} // namespace

namespace OvExports {
extern "C" {

__attribute__((visibility("default"))) BOOL DllMain(void*, DWORD reason, void* reserved)
{
    if (reason == DLL_PROCESS_ATTACH)
        useLibraryFolder();
    return ::DllMain(nullptr, reason, reserved);
}

__attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** out)
{
    return ::DllGetClassObject(clsid, iid, out);
}

__attribute__((visibility("default"))) HRESULT DllCanUnloadNow() { return ::DllCanUnloadNow(); }

__attribute__((visibility("default"))) HRESULT DllRegisterServer() { return ::DllRegisterServer(); }

__attribute__((visibility("default"))) HRESULT DllUnregisterServer() { return ::DllUnregisterServer(); }

// The language code of the current resource module ("" before attach), for
// a container's diagnostics.
__attribute__((visibility("default"))) int EnsembleViewerLanguage(wchar_t* out, int units)
{
    const std::wstring code = OvModuleResourceHandle() ? GetLocaleLanguageCode(OvModuleResourceHandle()) : L"";
    if (out == nullptr || units <= static_cast<int>(code.size()))
        return -1;
    std::wmemcpy(out, code.c_str(), code.size() + 1);
    return static_cast<int>(code.size());
}

} // extern "C"
} // namespace OvExports
