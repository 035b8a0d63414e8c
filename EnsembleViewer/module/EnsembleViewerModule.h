#pragma once

// The module's shell: its two process-wide objects (the window-module object,
// then CEnsembleViewerModule, destroyed in reverse), process attach and
// detach, and the COM entry points over the module object.

#include "platform/com/Unknown.h"
#include "platform/Types.h"

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

constexpr DWORD DLL_PROCESS_DETACH = 0;
constexpr DWORD DLL_PROCESS_ATTACH = 1;
constexpr DWORD DLL_THREAD_ATTACH = 2;
constexpr DWORD DLL_THREAD_DETACH = 3;

// The window-creation lock and the table of window classes the module
// registered.
class CWindowModule {
public:
    CWindowModule();
    ~CWindowModule();
    std::mutex& creationLock() noexcept { return _creation; }
    void addClass(const std::wstring& name);
    std::vector<std::wstring> classes() const;

private:
    mutable std::mutex _creation;
    std::vector<std::wstring> _classes;
};

// The COM module object: lock count, the class factories of the module's
// 28 classes (made once per class), and whether its construction failed.
class CEnsembleViewerModule {
public:
    CEnsembleViewerModule();
    ~CEnsembleViewerModule();
    CEnsembleViewerModule(const CEnsembleViewerModule&) = delete;
    CEnsembleViewerModule& operator=(const CEnsembleViewerModule&) = delete;

    LONG Lock() noexcept;
    LONG Unlock() noexcept;
    // The module's own locks and every live object of the module.
    LONG GetLockCount() const noexcept;
    // CLASS_E_CLASSNOTAVAILABLE for a class outside the module's table.
    HRESULT GetClassObject(REFCLSID clsid, REFIID iid, void** out) noexcept;
    bool constructionFailed() const noexcept { return _failed; }
    // Tests: a module object whose construction failed.
    void setConstructionFailed(bool failed) noexcept { _failed = failed; }
    void releaseFactories() noexcept;

private:
    std::atomic<LONG> _locks{0};
    std::mutex _factoriesLock;
    std::map<std::wstring, KVTComPtr<IUnknown>> _factories; // by class identifier text
    bool _failed = false;
};

CWindowModule& OvWindowModule() noexcept;
CEnsembleViewerModule& OvEnsembleViewerModule() noexcept;
// Which of the module's objects were made, in order ("window module",
// "module").
const std::vector<const char*>& OvModuleStartupOrder() noexcept;

// The module's own instance handle (set by attach; null is the program).
HMODULE OvModuleInstance() noexcept;

// Attach chooses the locale resource module (the user's, then the host's
// language when the host platform names its own); detach frees it. False
// refuses the load.
BOOL DllMain(HMODULE instance, DWORD reason, void* reserved);
HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) noexcept;
