#pragma once

// The class-factory road of the module's plain classes: a new object (its
// FinalConstruct run when it has one), then the interface asked for.
// Aggregation is not offered.

#include "platform/com/Unknown.h"

#include <initializer_list>

template <class T, class First = IUnknown>
HRESULT OvCreateObject(IUnknown* outer, REFIID iid, void** out)
{
    if (out == nullptr)
        return E_POINTER;
    *out = nullptr;
    if (outer != nullptr)
        return CLASS_E_NOAGGREGATION;
    T* object = KVTComObject<First>::template Create<T>();
    if (object == nullptr)
        return E_OUTOFMEMORY;
    HRESULT hr = S_OK;
    if constexpr (requires { object->FinalConstruct(); })
        hr = object->FinalConstruct();
    if (SUCCEEDED(hr))
        hr = object->QueryInterface(iid, out);
    object->Release();
    return hr;
}

// The first failure of a series of registrations, else S_OK.
inline HRESULT OvFirstFailure(std::initializer_list<HRESULT> results) noexcept
{
    for (HRESULT hr : results)
        if (FAILED(hr))
            return hr;
    return S_OK;
}
