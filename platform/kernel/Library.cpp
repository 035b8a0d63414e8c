#include "platform/kernel/Library.h"
#include "platform/kernel/Files.h"

#include "platform/Text.h"
#include "platform/kernel/Kernel.h"
#include "platform/locale/CodePage.h"
#include "platform/resources/ResourceModule.h"

#include "kvtcore/Exception.h"

#include <climits>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

HMODULE const Program = reinterpret_cast<HMODULE>(static_cast<std::uintptr_t>(0x400000));

struct Loaded {
    std::wstring path; // as given, for GetModuleFileNameW
    std::wstring key;  // what makes two loads one module
    unsigned users = 0;
    std::shared_ptr<const KVTPlatform::ResourceModule> resources;
    std::shared_ptr<const KVTPlatform::CodeModule> code;
};

struct Modules {
    std::recursive_mutex mutex; // attach callbacks may load other modules
    std::map<std::wstring, std::shared_ptr<const KVTPlatform::CodeModule>> registered; // by folded name
    std::map<std::uintptr_t, Loaded> loaded;
    std::uintptr_t next = 0x10000000;
    std::wstring folder;
};

Modules& modules()
{
    static Modules* all = new Modules;
    return *all;
}

using KVTPlatform::AsciiUpper;

std::wstring baseName(const std::wstring& path)
{
    const std::size_t slash = path.find_last_of(L'/');
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

std::wstring wide(const std::string& bytes) { return KVTPlatform::WidePath(bytes); }

std::string narrow(const std::wstring& text) { return KVTPlatform::NativePath(text); }

std::wstring programPath()
{
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return n > 0 ? wide(std::string(buffer, static_cast<std::size_t>(n))) : L"/EnsembleViewer";
}

std::wstring programFileName(Modules& m)
{
    const std::wstring own = programPath();
    if (m.folder.empty())
        return own;
    return (m.folder == L"/" ? m.folder : m.folder + L"/") + baseName(own);
}

bool regularFile(const std::string& path)
{
    struct stat s;
    return ::stat(path.c_str(), &s) == 0 && S_ISREG(s.st_mode);
}

HMODULE failLoad(LONG error)
{
    SetLastError(static_cast<DWORD>(error));
    return nullptr;
}

} // namespace

HMODULE LoadLibraryW(LPCWSTR name)
{
    if (name == nullptr || name[0] == 0)
        return failLoad(ERROR_INVALID_PARAMETER);
    Modules& m = modules();
    try {
        std::lock_guard<std::recursive_mutex> hold(m.mutex);
        const std::wstring given(name);
        const std::string native = narrow(given);
        Loaded fresh;
        fresh.path = given;
        if (regularFile(native)) {
            char resolved[PATH_MAX];
            fresh.key = L"file:" + wide(::realpath(native.c_str(), resolved) ? resolved : native);
        } else {
            auto at = m.registered.find(AsciiUpper(baseName(given)));
            if (at == m.registered.end())
                return failLoad(ERROR_MOD_NOT_FOUND);
            fresh.key = L"code:" + at->first;
            fresh.code = at->second;
        }
        for (auto& [handle, module] : m.loaded) {
            if (module.key == fresh.key) {
                ++module.users;
                return reinterpret_cast<HMODULE>(handle);
            }
        }
        if (!fresh.code) {
            std::ifstream file(native, std::ios::binary);
            std::ostringstream text;
            struct stat s;
            if (::stat(native.c_str(), &s) != 0 || static_cast<std::size_t>(s.st_size) > KVTPlatform::ResourceMaxFileBytes)
                return failLoad(ERROR_BAD_EXE_FORMAT);
            text << file.rdbuf();
            try {
                fresh.resources = std::make_shared<const KVTPlatform::ResourceModule>(
                    KVTPlatform::ResourceModule::Parse(text.str()));
            } catch (const KVTCore::KVTException&) {
                return failLoad(ERROR_BAD_EXE_FORMAT);
            }
        }
        fresh.users = 1;
        const std::uintptr_t handle = m.next;
        m.next += 0x10000;
        std::shared_ptr<const KVTPlatform::CodeModule> code = fresh.code;
        m.loaded.emplace(handle, std::move(fresh));
        if (code && code->onAttach)
            code->onAttach(true);
        return reinterpret_cast<HMODULE>(handle);
    } catch (const std::bad_alloc&) {
        return failLoad(ERROR_NOT_ENOUGH_MEMORY);
    }
}

BOOL FreeLibrary(HMODULE module)
{
    Modules& m = modules();
    std::lock_guard<std::recursive_mutex> hold(m.mutex);
    auto at = m.loaded.find(reinterpret_cast<std::uintptr_t>(module));
    if (at == m.loaded.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (--at->second.users != 0)
        return TRUE;
    std::shared_ptr<const KVTPlatform::CodeModule> code = at->second.code;
    m.loaded.erase(at);
    if (code && code->onAttach)
        code->onAttach(false);
    return TRUE;
}

FARPROC GetProcAddress(HMODULE module, LPCSTR name)
{
    Modules& m = modules();
    std::lock_guard<std::recursive_mutex> hold(m.mutex);
    auto at = m.loaded.find(reinterpret_cast<std::uintptr_t>(module));
    if (at == m.loaded.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (name != nullptr && at->second.code) {
        auto entry = at->second.code->exports.find(name);
        if (entry != at->second.code->exports.end())
            return entry->second;
    }
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
}

HMODULE GetModuleHandleW(LPCWSTR name)
{
    if (name == nullptr)
        return Program;
    Modules& m = modules();
    std::lock_guard<std::recursive_mutex> hold(m.mutex);
    const std::wstring wanted = AsciiUpper(baseName(name));
    for (const auto& [handle, module] : m.loaded)
        if (AsciiUpper(baseName(module.path)) == wanted)
            return reinterpret_cast<HMODULE>(handle);
    return failLoad(ERROR_MOD_NOT_FOUND);
}

DWORD GetModuleFileNameW(HMODULE module, LPWSTR out, DWORD units)
{
    Modules& m = modules();
    std::wstring path;
    {
        std::lock_guard<std::recursive_mutex> hold(m.mutex);
        if (module == nullptr || module == Program) {
            path = programFileName(m);
        } else {
            auto at = m.loaded.find(reinterpret_cast<std::uintptr_t>(module));
            if (at == m.loaded.end()) {
                SetLastError(ERROR_MOD_NOT_FOUND);
                return 0;
            }
            path = at->second.path;
        }
    }
    if (out == nullptr || units == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    if (path.size() < units) {
        std::memcpy(out, path.c_str(), (path.size() + 1) * sizeof(wchar_t));
        return static_cast<DWORD>(path.size());
    }
    std::memcpy(out, path.c_str(), (units - 1) * sizeof(wchar_t));
    out[units - 1] = 0;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return units;
}

namespace KVTPlatform {

void RegisterModule(const std::wstring& fileName, CodeModule module)
{
    Modules& m = modules();
    std::lock_guard<std::recursive_mutex> hold(m.mutex);
    m.registered[AsciiUpper(baseName(fileName))] = std::make_shared<const CodeModule>(std::move(module));
}

void UnregisterModule(const std::wstring& fileName)
{
    Modules& m = modules();
    std::lock_guard<std::recursive_mutex> hold(m.mutex);
    m.registered.erase(AsciiUpper(baseName(fileName)));
}

void SetModuleFolder(const std::wstring& folder)
{
    Modules& m = modules();
    std::lock_guard<std::recursive_mutex> hold(m.mutex);
    m.folder = folder;
    while (m.folder.size() > 1 && m.folder.back() == L'/')
        m.folder.pop_back();
}

std::shared_ptr<const ResourceModule> ResourcesOf(HMODULE module)
{
    Modules& m = modules();
    std::lock_guard<std::recursive_mutex> hold(m.mutex);
    auto at = m.loaded.find(reinterpret_cast<std::uintptr_t>(module));
    return at == m.loaded.end() ? nullptr : at->second.resources;
}

std::wstring ModuleFileName(HMODULE module)
{
    // Grown until the whole path fits: a fixed buffer left a module deeper
    // than it with no path at all.
    std::vector<wchar_t> path(1024);
    for (;;) {
        const DWORD units = GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
        if (units == 0)
            return std::wstring();
        if (units < path.size())
            return std::wstring(path.data(), units);
        path.resize(2 * path.size());
    }
}

} // namespace KVTPlatform

unsigned KVTPlatform::ModuleUsers(HMODULE module)
{
    Modules& m = modules();
    std::lock_guard<std::recursive_mutex> hold(m.mutex);
    auto at = m.loaded.find(reinterpret_cast<std::uintptr_t>(module));
    return at == m.loaded.end() ? 0 : at->second.users;
}
