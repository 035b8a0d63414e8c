#pragma once

// Modules. LoadLibraryW loads a resource module file (any existing file is
// read as one), or a stand-in code module registered under its file name;
// a module loaded twice is one module, freed when its last user frees it.
// The program itself is the module with the null name; its folder is the
// program's own unless set.

#include "platform/Types.h"

#include <functional>
#include <map>
#include <memory>
#include <string>

using FARPROC = void (*)();

namespace KVTPlatform {
struct ResourceModule;
}

// Last error 126 when nothing of that name exists, 193 for a file that is
// no resource module.
HMODULE LoadLibraryW(LPCWSTR name);
// FALSE with ERROR_INVALID_HANDLE for a module not loaded (the program's own
// is never freed).
BOOL FreeLibrary(HMODULE module);
// Null with ERROR_PROC_NOT_FOUND for a name the module does not export.
FARPROC GetProcAddress(HMODULE module, LPCSTR name);
// Null: the program. Else a loaded module by file name (ASCII case ignored).
HMODULE GetModuleHandleW(LPCWSTR name);
// The module's full path with "/" separators; a short buffer gets a cut,
// terminated path, the answer `units` and last error 122.
DWORD GetModuleFileNameW(HMODULE module, LPWSTR out, DWORD units);

namespace KVTPlatform {

struct CodeModule {
    std::map<std::string, FARPROC> exports;
    // Called with true when the module is loaded, with false when its last
    // user frees it.
    std::function<void(bool attach)> onAttach;
};

// Registers a stand-in code module under its file name ("LaminaViewer.dll").
void RegisterModule(const std::wstring& fileName, CodeModule module);
void UnregisterModule(const std::wstring& fileName);
// The program module's folder (no trailing "/"); empty restores the
// program's own.
void SetModuleFolder(const std::wstring& folder);
// The parsed resources of a loaded resource module, null otherwise; the
// answer stays valid after the module is freed.
std::shared_ptr<const ResourceModule> ResourcesOf(HMODULE module);
// How many loads of the module are not freed yet (0: not loaded).
unsigned ModuleUsers(HMODULE module);
// The module's whole path however long (empty: no such module).
std::wstring ModuleFileName(HMODULE module);

} // namespace KVTPlatform
