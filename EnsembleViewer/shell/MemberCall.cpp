/*
 * Calls an automation member by its name: the name is resolved to a DISPID, the arguments are
 * turned round into DISPPARAMS order, and Invoke runs. The IUnknown variant first obtains
 * IDispatch, passes its list on to the other function, and releases the interface afterwards.
 */
#include "EnsembleViewer/shell/MemberCall.h"

#include <utility>
#include <vector>

HRESULT OvCallMember(IDispatch* object, const wchar_t* name, WORD access, const VARIANT* arguments, UINT count,
                     VARIANT* result)
{
    if (object == nullptr || name == nullptr)
        return E_INVALIDARG;
    DISPID id = DISPID_UNKNOWN;
    auto* text = const_cast<LPOLESTR>(name);
    HRESULT hr = object->GetIDsOfNames(GUID_NULL, &text, 1, 0, &id);
    if (FAILED(hr))
        return hr;
    // These are plain structure copies that share strings and pointers with the caller's variants,
    // so they are never cleared here.
    std::vector<VARIANT> reversed(arguments, arguments + count);
    for (std::size_t i = 0; i < reversed.size() / 2; ++i)
        std::swap(reversed[i], reversed[reversed.size() - 1 - i]);
    // A put must name its value argument. The name applies to the first entry, which after the
    // reversal is the caller's last argument: (index, value) travels as (value, index).
    DISPID putId = DISPID_PROPERTYPUT;
    DISPPARAMS params{reversed.data(), access == OvPut ? &putId : nullptr, count, access == OvPut ? 1u : 0u};
    return object->Invoke(id, GUID_NULL, 0, access, &params, result, nullptr, nullptr);
}

HRESULT OvCallObjectMember(IUnknown* object, const wchar_t* name, WORD access, std::initializer_list<VARIANT> arguments,
                           VARIANT* result)
{
    IDispatch* automation = nullptr;
    if (object == nullptr || FAILED(object->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&automation))) ||
        automation == nullptr)
        return E_NOINTERFACE;
    std::vector<VARIANT> values(arguments);
    // Takes an answer nobody asked for, so that a string or object in it is still freed. When the
    // caller supplies a result, this stays empty and clearing it does nothing.
    VARIANT ignored;
    VariantInit(&ignored);
    const HRESULT hr = OvCallMember(automation, name, access, values.data(), static_cast<UINT>(values.size()),
                                    result != nullptr ? result : &ignored);
    VariantClear(&ignored);
    automation->Release();
    return hr;
}
