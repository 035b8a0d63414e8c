/*
 * Keeps a process-wide table from CLSID to creator function and makes objects from it.
 * KVTRegisterClass fills the table and mirrors the ProgIDs into the registry; CoCreateInstance
 * asks CoGetClassObject for a factory, which holds a copy of the creator and calls it. Lookups
 * read only the table, so a ProgID present just in the registry is not resolved. One mutex guards
 * the table, while the apartment count is per thread and must be above zero before a class object
 * can be had.
 */
#include "platform/com/ClassRegistry.h"

#include "platform/Text.h"
#include "platform/registry/Registry.h"

#include <cstdlib>
#include <map>
#include <mutex>
#include <string>

namespace {

// The kind matters only while depth is above zero, so a thread that has balanced its calls may
// choose another.
struct Apartment {
    ULONG depth = 0;
    DWORD kind = 0;
};
thread_local Apartment apartment;

struct ClassEntry {
    std::wstring progId, independentProgId;
    KVTClassCreator creator;
};

struct Classes {
    std::mutex mutex;
    std::map<CLSID, ClassEntry, KVTGuidOrder> byClsid;
};

Classes& classes()
{
    static Classes* all = new Classes; // outlives every static that creates objects
    return *all;
}

bool findCreator(REFCLSID clsid, KVTClassCreator& creator)
{
    std::lock_guard<std::mutex> hold(classes().mutex);
    auto at = classes().byClsid.find(clsid);
    if (at == classes().byClsid.end())
        return false;
    // Copied so that the creator runs after the lock is released; a creator may then register or
    // create classes itself.
    creator = at->second.creator;
    return true;
}

// A class factory over one creator.
class Factory final : public KVTComObject<IClassFactory> {
public:
    explicit Factory(KVTClassCreator creator) : _creator(std::move(creator)) {}
    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** out) override
    {
        if (out == nullptr)
            return E_POINTER;
        *out = nullptr;
        // Exceptions from the creator stop here, and whatever was thrown is reported as
        // E_OUTOFMEMORY.
        try {
            return _creator(outer, iid, out);
        } catch (...) {
            return E_OUTOFMEMORY;
        }
    }
    HRESULT LockServer(BOOL) override { return S_OK; }

private:
    KVTClassCreator _creator;
};

// HKEY_CLASSES_ROOT\<progId>\CLSID = "{...}".
void writeProgId(const std::wstring& progId, const wchar_t* clsidText)
{
    if (progId.empty())
        return;
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CLASSES_ROOT, (progId + L"\\CLSID").c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return;
    // 39 units are 32 hex digits, 4 hyphens, 2 braces and the terminator. The result is ignored,
    // so a failed write does not stop the registration.
    RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(clsidText), 39 * KVTRegistryUnitBytes);
    RegCloseKey(key);
}

void eraseProgId(const std::wstring& progId)
{
    if (progId.empty())
        return;
    // The child key goes first, because RegDeleteKeyW does not remove a key that still has
    // subkeys.
    RegDeleteKeyW(HKEY_CLASSES_ROOT, (progId + L"\\CLSID").c_str());
    RegDeleteKeyW(HKEY_CLASSES_ROOT, progId.c_str());
}

} // namespace

HRESULT CoInitializeEx(void*, DWORD flags) noexcept
{
    const DWORD kind = flags & COINIT_APARTMENTTHREADED;
    // A refused call leaves depth as it was, so it must not be paired with CoUninitialize.
    if (apartment.depth > 0 && apartment.kind != kind)
        return RPC_E_CHANGED_MODE;
    apartment.kind = kind;
    return apartment.depth++ == 0 ? S_OK : S_FALSE;
}

HRESULT CoInitialize(void* reserved) noexcept { return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED); }

void CoUninitialize() noexcept
{
    if (apartment.depth > 0)
        --apartment.depth;
}

HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, void*, REFIID iid, void** out) noexcept
{
    if (out == nullptr)
        return E_POINTER;
    *out = nullptr;
    if (apartment.depth == 0)
        return CO_E_NOTINITIALIZED;
    KVTClassCreator creator;
    try {
        // Either in-process bit is enough: CLSCTX_ALL (0x17) passes, CLSCTX_LOCAL_SERVER (0x4)
        // alone does not.
        if ((context & (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER)) == 0 || !findCreator(clsid, creator))
            return REGDB_E_CLASSNOTREG;
        KVTComPtr<Factory> factory = KVTComPtr<Factory>::adopt(Factory::Create<Factory>(std::move(creator)));
        if (!factory)
            return E_OUTOFMEMORY;
        // The caller's reference comes from QueryInterface. The local one is dropped on return, so
        // an unsupported iid also ends the factory.
        return factory->QueryInterface(iid, out);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** out) noexcept
{
    if (out == nullptr)
        return E_POINTER;
    *out = nullptr;
    KVTComPtr<IClassFactory> factory;
    const HRESULT hr = CoGetClassObject(clsid, context, nullptr, IID_IClassFactory, factory.outVoid());
    if (FAILED(hr))
        return hr;
    return factory->CreateInstance(outer, iid, out);
}

HRESULT CLSIDFromProgID(LPCOLESTR progId, CLSID* out) noexcept
{
    if (progId == nullptr || out == nullptr)
        return E_INVALIDARG;
    try {
        const std::wstring_view wanted(progId);
        std::lock_guard<std::mutex> hold(classes().mutex);
        for (const auto& [clsid, entry] : classes().byClsid) {
            // Empty names are skipped, so an empty progId cannot match a class registered without
            // one. When two classes share a name, the first in KVTGuidOrder wins.
            if ((!entry.progId.empty() && KVTPlatform::AsciiEqualNoCase(entry.progId, wanted)) ||
                (!entry.independentProgId.empty() && KVTPlatform::AsciiEqualNoCase(entry.independentProgId, wanted))) {
                *out = clsid;
                return S_OK;
            }
        }
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    return CO_E_CLASSSTRING;
}

// A request for zero bytes still asks for one, so null means failure only.
void* CoTaskMemAlloc(SIZE_T bytes) noexcept { return std::malloc(bytes == 0 ? 1 : bytes); }

void CoTaskMemFree(void* block) noexcept { std::free(block); }

HRESULT KVTRegisterClass(REFCLSID clsid, LPCOLESTR progId, LPCOLESTR versionIndependentProgId,
                         KVTClassCreator creator) noexcept
{
    if (!creator)
        return E_INVALIDARG;
    try {
        ClassEntry entry{progId ? progId : L"", versionIndependentProgId ? versionIndependentProgId : L"",
                         std::move(creator)};
        wchar_t clsidText[39];
        StringFromGUID2(clsid, clsidText, 39);
        // The registry is written before the mutex is taken, so other threads' lookups do not wait
        // for it.
        writeProgId(entry.progId, clsidText);
        writeProgId(entry.independentProgId, clsidText);
        std::lock_guard<std::mutex> hold(classes().mutex);
        classes().byClsid[clsid] = std::move(entry);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT KVTUnregisterClass(REFCLSID clsid) noexcept
{
    // Lives outside the locked block so that the creator, with whatever it captured, is destroyed
    // after the mutex is released.
    ClassEntry entry;
    {
        std::lock_guard<std::mutex> hold(classes().mutex);
        auto at = classes().byClsid.find(clsid);
        if (at == classes().byClsid.end())
            return S_FALSE;
        entry = std::move(at->second);
        classes().byClsid.erase(at);
    }
    // The class has already left the table, so a failure here does not change the result.
    try {
        eraseProgId(entry.progId);
        eraseProgId(entry.independentProgId);
    } catch (...) {
    }
    return S_OK;
}
