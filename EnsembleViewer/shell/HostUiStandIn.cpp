// The host's user-interface object and its window object, as scripted by
// OvHostUi().

#include "EnsembleViewer/shell/HostStandIns.h"

#include "platform/com/ClassRegistry.h"

namespace {

// Both window getters of the UI object end here and differ only in the name they log. The call is
// recorded before the checks, so a call that fails still shows in the script; a null object is
// logged with a suffix, as in "windowForViewer null".
HRESULT answerWindow(const wchar_t* call, IUnknown* of, HostWindow** window)
{
    OvHostUiScript& script = OvHostUi();
    script.calls.push_back(std::wstring(call) + (of == nullptr ? L" null" : L""));
    if (window == nullptr)
        return E_POINTER;
    *window = nullptr;
    // The out pointer is already null here, so a scripted failure leaves the caller nothing to
    // release.
    if (FAILED(script.windowFails))
        return script.windowFails;
    // No AddRef follows: the reference that comes with creation becomes the caller's.
    auto* made = KVTComObject<HostWindow, IDispatch>::Create<OvHostWindowStandIn>();
    if (made == nullptr)
        return E_OUTOFMEMORY;
    *window = made;
    return S_OK;
}

} // namespace

OvHostUiScript& OvHostUi()
{
    // One script serves the whole process, so its settings and logged calls carry over from one
    // use to the next until they are reset.
    static OvHostUiScript script;
    return script;
}

HRESULT OvHostWindowStandIn::productName(BSTR* name)
{
    OvHostUiScript& script = OvHostUi();
    script.calls.push_back(L"productName");
    if (name == nullptr)
        return E_POINTER;
    *name = nullptr;
    if (FAILED(script.productFails))
        return script.productFails;
    *name = SysAllocStringLen(script.productName.data(), static_cast<UINT>(script.productName.size()));
    // An empty product name still yields a non-null BSTR of length zero, so null here means a
    // failed allocation.
    return *name != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT OvHostUiObjectStandIn::windowForViewer(IUnknown* viewer, HostWindow** window)
{
    return answerWindow(L"windowForViewer", viewer, window);
}

HRESULT OvHostUiObjectStandIn::windowForControl(IUnknown* control, HostWindow** window)
{
    return answerWindow(L"windowForControl", control, window);
}

HRESULT OvRegisterHostUiObjectStandIn() noexcept
{
    return KVTRegisterClass(CLSID_HostUiObject, L"OvCommon.OvHostUiObject.1", L"OvCommon.OvHostUiObject",
                            [](IUnknown* outer, REFIID iid, void** out) -> HRESULT {
                                if (out != nullptr)
                                    *out = nullptr;
                                if (outer != nullptr)
                                    return CLASS_E_NOAGGREGATION;
                                if (FAILED(OvHostUi().refused))
                                    return OvHostUi().refused;
                                auto* made = KVTComObject<HostUiObject>::Create<OvHostUiObjectStandIn>();
                                if (made == nullptr)
                                    return E_OUTOFMEMORY;
                                // QueryInterface takes the caller's reference, then Release drops
                                // the creation one. If the interface is not supported, that
                                // Release destroys the object.
                                const HRESULT hr = made->QueryInterface(iid, out);
                                made->Release();
                                return hr;
                            });
}
