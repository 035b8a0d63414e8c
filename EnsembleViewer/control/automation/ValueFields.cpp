/*
 * Copies BSTR and VARIANT values between an object's fields and its callers, so neither side ever
 * shares storage with the other. Both VARIANT functions leave failure handling to CopyOrError.
 */
#include "EnsembleViewer/control/automation/ValueFields.h"

HRESULT OvGetTextField(BSTR field, BSTR* out) noexcept
{
    if (out == nullptr)
        return E_POINTER;
    *out = field != nullptr ? SysAllocStringLen(field, SysStringLen(field)) : nullptr;
    return S_OK;
}

HRESULT OvPutTextField(BSTR& field, BSTR text) noexcept
{
    if (text == field)
        return S_OK;
    BSTR copy = nullptr;
    if (text != nullptr && (copy = SysAllocStringLen(text, SysStringLen(text))) == nullptr)
        return E_OUTOFMEMORY;
    // The old string goes only once the copy exists, so a failed allocation leaves the field
    // intact.
    SysFreeString(field);
    field = copy;
    return S_OK;
}

namespace {

void CopyOrError(VARIANT& dest, const VARIANT* source) noexcept
{
    const HRESULT hr = source != nullptr ? VariantCopy(&dest, source) : E_POINTER;
    if (FAILED(hr)) {
        VariantClear(&dest);
        dest.vt = VT_ERROR;
        dest.scode = hr;
    }
}

} // namespace

HRESULT OvGetValueField(const VARIANT& field, VARIANT* out) noexcept
{
    if (out == nullptr)
        return E_POINTER;
    // The caller's VARIANT counts as uninitialised: whatever it held is overwritten, not released.
    VariantInit(out);
    CopyOrError(*out, &field);
    return S_OK;
}

HRESULT OvPutValueField(VARIANT& field, const VARIANT* value) noexcept
{
    VariantClear(&field);
    CopyOrError(field, value);
    return S_OK;
}
