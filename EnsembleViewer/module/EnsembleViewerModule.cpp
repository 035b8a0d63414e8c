#include "EnsembleViewer/module/EnsembleViewerModule.h"

#include "EnsembleViewer/control/EnsembleViewerCtrl.h"
#include "EnsembleViewer/control/MissingFontsCtrl.h"
#include "EnsembleViewer/control/ModuleLock.h"
#include "EnsembleViewer/control/registration/ModuleRegistration.h"
#include "EnsembleViewer/shell/LocaleResources.h"
#include "EnsembleViewer/shell/NameConstants.h"
#include "EnsembleViewer/shell/ServiceFinder.h"
#include "platform/com/ClassRegistry.h"
#include "platform/com/Guid.h"
#include "platform/com/Variant.h"
#include "platform/kernel/Library.h"
#include "platform/registry/Registry.h"

namespace {

constexpr const wchar_t* ResourceFile = L"EnsembleViewerRes.dll";

std::vector<const char*> startupOrder;
HMODULE moduleInstance = nullptr;

std::wstring clsidText(REFCLSID clsid)
{
    wchar_t text[40] = {};
    StringFromGUID2(clsid, text, 40);
    return text;
}

} // namespace

CWindowModule::CWindowModule() { startupOrder.push_back("window module"); }

CWindowModule::~CWindowModule() = default;

void CWindowModule::addClass(const std::wstring& name)
{
    std::lock_guard<std::mutex> hold(_creation);
    _classes.push_back(name);
}

std::vector<std::wstring> CWindowModule::classes() const
{
    std::lock_guard<std::mutex> hold(_creation);
    return _classes;
}

CEnsembleViewerModule::CEnsembleViewerModule()
{
    startupOrder.push_back("module");
    // The object map: every creatable class of the module, in process.
    _failed = FAILED(OvRegisterViewerClasses()) || FAILED(OvRegisterMissingFontsClass());
}

CEnsembleViewerModule::~CEnsembleViewerModule() { releaseFactories(); }

void CEnsembleViewerModule::releaseFactories() noexcept
{
    std::map<std::wstring, KVTComPtr<IUnknown>> gone;
    {
        std::lock_guard<std::mutex> hold(_factoriesLock);
        gone.swap(_factories);
    }
}

LONG CEnsembleViewerModule::Lock() noexcept { return ++_locks; }

LONG CEnsembleViewerModule::Unlock() noexcept { return --_locks; }

LONG CEnsembleViewerModule::GetLockCount() const noexcept { return _locks.load() + OvModuleLockCount(); }

HRESULT CEnsembleViewerModule::GetClassObject(REFCLSID clsid, REFIID iid, void** out) noexcept
{
    if (out == nullptr)
        return E_POINTER;
    *out = nullptr;
    std::size_t count = 0;
    const OvModuleClass* classes = OvModuleClasses(count);
    bool ours = false;
    for (std::size_t i = 0; i < count && !ours; ++i)
        ours = IsEqualGUID(*classes[i].clsid, clsid);
    if (!ours)
        return CLASS_E_CLASSNOTAVAILABLE;
    try {
        const std::wstring key = clsidText(clsid);
        std::lock_guard<std::mutex> hold(_factoriesLock);
        KVTComPtr<IUnknown>& factory = _factories[key];
        if (!factory) {
            const HRESULT hr = CoGetClassObject(clsid, CLSCTX_INPROC_SERVER, nullptr, IID_IUnknown, factory.outVoid());
            if (FAILED(hr)) {
                _factories.erase(key);
                return hr;
            }
        }
        return factory->QueryInterface(iid, out);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

// The module's unit makes these two last, in this order; they go in reverse.
namespace {
CWindowModule windowModule;
CEnsembleViewerModule ensembleViewerModule;
} // namespace

CWindowModule& OvWindowModule() noexcept { return windowModule; }

CEnsembleViewerModule& OvEnsembleViewerModule() noexcept { return ensembleViewerModule; }

const std::vector<const char*>& OvModuleStartupOrder() noexcept { return startupOrder; }

HMODULE OvModuleInstance() noexcept { return moduleInstance; }

namespace {

// Makes `loaded` current, freeing the module it replaces unless that is the
// module itself or the same module.
void makeCurrent(HMODULE loaded)
{
    HMODULE previous = OvExchangeModuleResourceHandle(loaded);
    if (previous != nullptr && previous != loaded && previous != moduleInstance)
        FreeLibrary(previous);
}

// The host's own language, when the host platform is there and names its
// resource module.
void matchHostLanguage()
{
    HKEY probe = nullptr;
    const std::wstring finderKey = std::wstring(OvServiceHandlerFinderProgId) + L"\\";
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, finderKey.c_str(), 0, KEY_QUERY_VALUE, &probe) != ERROR_SUCCESS)
        return;
    RegCloseKey(probe);
    KVTComPtr<IOvServiceHandlerFinder> finder;
    if (FAILED(CoCreateInstance(CLSID_OvServiceHandlerFinder, nullptr, CLSCTX_INPROC_SERVER, IID_IOvServiceHandlerFinder,
                                finder.outVoid())) ||
        !finder)
        return;
    KVTComPtr<IOvServiceHandler> handler;
    if (finder->GetHandler(handler.out()) != S_OK || !handler)
        return;
    KVTVariant answer;
    if (FAILED(handler->RequestService(ServiceHostResourceModule, &answer)) || answer.vt != VT_UI8 ||
        answer.ullVal == 0)
        return;
    const HMODULE host = reinterpret_cast<HMODULE>(static_cast<std::uintptr_t>(answer.ullVal));
    const std::wstring hostCode = GetLocaleLanguageCode(host);
    const std::wstring ours = GetLocaleLanguageCode(OvModuleResourceHandle());
    if (hostCode == ours) // case-sensitive; a missing code is empty
        return;
    if (HMODULE loaded = LoadLocaleResourceDll(ResourceFile, moduleInstance, hostCode.c_str()))
        makeCurrent(loaded);
}

} // namespace

BOOL DllMain(HMODULE instance, DWORD reason, void*)
{
    if (reason == DLL_PROCESS_ATTACH) {
        moduleInstance = instance;
        OvSetModuleFileHandle(instance);
        HMODULE resources = LoadLocaleResourceDll(ResourceFile, instance, nullptr);
        if (resources == nullptr)
            return FALSE;
        makeCurrent(resources);
        try {
            matchHostLanguage();
        } catch (...) {
            // The user's language stays.
        }
        return ensembleViewerModule.constructionFailed() ? FALSE : TRUE;
    }
    if (reason == DLL_PROCESS_DETACH) {
        HMODULE current = OvExchangeModuleResourceHandle(nullptr);
        if (current != nullptr && current != moduleInstance)
            FreeLibrary(current);
        ensembleViewerModule.releaseFactories();
    }
    return TRUE;
}

HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) noexcept
{
    return ensembleViewerModule.GetClassObject(clsid, iid, out);
}
