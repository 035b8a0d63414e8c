/*
 * Ties a supplier to the script collection that reads from it, and cuts that tie before either
 * side can be left with a dead pointer. The link is the collection's parent: getApiObject sets it
 * to the supplier's address, detach sets it to an empty variant. ReleaseHeldProxy does the same
 * unplugging for objects cached elsewhere.
 */
#include "EnsembleViewer/shell/ApiSuppliers.h"

#include "EnsembleViewer/shell/HostObjects.h"
#include "platform/com/ClassRegistry.h"

UnnamedApiCollectionItemSupplier::~UnnamedApiCollectionItemSupplier()
{
    // An override in a derived class does not run from here, so such a class must do its own
    // unbinding in its own destructor.
    UnnamedApiCollectionItemSupplier::detach();
}

void UnnamedApiCollectionItemSupplier::detach()
{
    // The field is cleared before the calls out, so a detach reentered from put_Parent, or a
    // second one later, finds null and returns.
    IOvComProxy* script = _script;
    _script = nullptr;
    if (script == nullptr)
        return;
    KVTVariant empty;
    script->put_Parent(empty);
    script->Release();
}

HRESULT UnnamedApiCollectionItemSupplier::getApiObject(IDispatch** out)
{
    if (out == nullptr)
        return E_POINTER;
    *out = nullptr;
    if (_script != nullptr)
        return _script->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(out));
    HRESULT hr = E_FAIL;
    try {
        CLSID clsid{};
        hr = CLSIDFromString(OvCollectionClassText, &clsid);
        if (FAILED(hr))
            return hr;
        IDispatch* made = nullptr;
        hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, reinterpret_cast<void**>(&made));
        if (FAILED(hr))
            return hr;
        IOvComProxy* plug = nullptr;
        hr = made->QueryInterface(IID_IOvComProxy, reinterpret_cast<void**>(&plug));
        if (FAILED(hr)) {
            made->Release();
            return hr;
        }
        // Two references exist now: the queried one stays in _script until detach, the created one
        // goes to the caller.
        _script = plug;
        VARIANT self{};
        self.vt = VT_BYREF;
        // The address travels untyped, so its reader must cast it back to exactly this base class.
        self.byref = static_cast<UnnamedApiCollectionItemSupplier*>(this);
        hr = _script->put_Parent(self);
        *out = made;
    } catch (...) {
    }
    return hr;
}

HRESULT NamedApiCollectionItemSupplier::itemByName(BSTR, IDispatch** out)
{
    if (out != nullptr)
        *out = nullptr;
    return E_FAIL;
}

// Uses up the caller's reference: the pointer must not be used afterwards. An object that is no
// proxy is just released.
void ReleaseHeldProxy(IUnknown* held) noexcept
{
    if (held == nullptr)
        return;
    IOvComProxy* plug = nullptr;
    if (SUCCEEDED(held->QueryInterface(IID_IOvComProxy, reinterpret_cast<void**>(&plug))) && plug != nullptr) {
        KVTVariant empty;
        plug->put_Parent(empty);
        plug->Release();
    }
    held->Release();
}
