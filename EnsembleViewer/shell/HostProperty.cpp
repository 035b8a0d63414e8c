/*
 * Exposes one toolkit property to COM callers as BSTR texts, read live through a raw address.
 * put_Parent binds or unbinds that address, the getters read through it on each call, and the
 * registered factory creates the objects.
 */
#include "EnsembleViewer/shell/HostProperty.h"

#include "kvt/package/Property.h"
#include "platform/com/ClassRegistry.h"

namespace {

HRESULT CopyText(const KVTCore::KVTString& text, BSTR* out)
{
    if (out == nullptr)
        return E_POINTER;
    // A null text is copied as an empty one, so a null BSTR here means just one thing: the
    // allocation failed.
    const wchar_t* units = text;
    *out = SysAllocString(units != nullptr ? units : L"");
    return *out != nullptr ? S_OK : E_OUTOFMEMORY;
}

} // namespace

HRESULT OvPropertyObjectStandIn::put_Parent(VARIANT parent)
{
    // The tag must be exactly VT_BYREF; a combined one such as VT_BYREF | VT_VARIANT unplugs the
    // object.
    _property = parent.vt == VT_BYREF ? parent.byref : nullptr;
    return S_OK;
}

#define OV_PROPERTY_TEXT(Member, field)                                                          \
    HRESULT OvPropertyObjectStandIn::Member(BSTR* out)                                           \
    {                                                                                            \
        if (_property == nullptr)                                                                \
            return out == nullptr ? E_POINTER : E_FAIL;                                          \
        return CopyText(static_cast<const KVTToolkit::KVTProperty*>(_property)->field(), out);   \
    }
OV_PROPERTY_TEXT(get_Name, name)
OV_PROPERTY_TEXT(get_Category, category)
OV_PROPERTY_TEXT(get_Value, value)
#undef OV_PROPERTY_TEXT

HRESULT OvRegisterPropertyObjectStandIn() noexcept
{
    return KVTRegisterClass(CLSID_OvPropertyObject, L"OvCommon.OvProperty.1", L"OvCommon.OvProperty",
                            [](IUnknown* outer, REFIID iid, void** out) -> HRESULT {
                                if (outer != nullptr)
                                    return CLASS_E_NOAGGREGATION;
                                auto* made = KVTComObject<IOvPropertyObject>::Create<OvPropertyObjectStandIn>();
                                if (made == nullptr)
                                    return E_OUTOFMEMORY;
                                // The query takes the caller's reference before the creation
                                // reference is dropped, so an unsupported interface destroys the
                                // new object here.
                                const HRESULT hr = made->QueryInterface(iid, out);
                                made->Release();
                                return hr;
                            });
}
