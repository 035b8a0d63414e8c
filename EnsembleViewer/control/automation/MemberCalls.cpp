#include "EnsembleViewer/control/automation/MemberCalls.h"

#include <cwctype>

namespace {

const VARIANT* Referenced(const VARIANT* value)
{
    if (value != nullptr && value->vt == (VT_BYREF | VT_VARIANT) && value->pvarVal != nullptr)
        return value->pvarVal;
    return value;
}

wchar_t LowerUnit(wchar_t unit) { return unit >= L'A' && unit <= L'Z' ? static_cast<wchar_t>(unit + 32) : unit; }

} // namespace

HRESULT OvArgs::_converted(UINT index, VARTYPE type, VARIANT& out) const
{
    const VARIANT* value = Referenced(at(index));
    if (value == nullptr)
        return DISP_E_BADPARAMCOUNT;
    VariantInit(&out);
    if (FAILED(VariantChangeType(&out, value, 0, type))) {
        VariantClear(&out);
        return DISP_E_TYPEMISMATCH;
    }
    return S_OK;
}

HRESULT OvArgs::int32(UINT index, std::int32_t& value) const
{
    VARIANT converted;
    const HRESULT hr = _converted(index, VT_I4, converted);
    if (SUCCEEDED(hr))
        value = converted.lVal;
    return hr;
}

HRESULT OvArgs::uint16(UINT index, std::uint16_t& value) const
{
    const VARIANT* given = Referenced(at(index));
    if (given != nullptr && (given->vt == VT_I2 || given->vt == VT_UI2)) {
        value = given->uiVal;
        return S_OK;
    }
    std::int32_t wide = 0;
    const HRESULT hr = int32(index, wide);
    if (SUCCEEDED(hr))
        value = static_cast<std::uint16_t>(wide);
    return hr;
}

HRESULT OvArgs::real(UINT index, double& value) const
{
    VARIANT converted;
    const HRESULT hr = _converted(index, VT_R8, converted);
    if (SUCCEEDED(hr))
        value = converted.dblVal;
    return hr;
}

HRESULT OvArgs::boolean(UINT index, VARIANT_BOOL& value) const
{
    const VARIANT* given = Referenced(at(index));
    if (given == nullptr)
        return DISP_E_BADPARAMCOUNT;
    if (given->vt == VT_BOOL || given->vt == VT_I2 || given->vt == VT_UI2) {
        value = given->boolVal;
        return S_OK;
    }
    std::int32_t wide = 0;
    const HRESULT hr = int32(index, wide);
    if (SUCCEEDED(hr))
        value = static_cast<VARIANT_BOOL>(wide);
    return hr;
}

HRESULT OvArgs::text(UINT index, BSTR& value) const
{
    const VARIANT* given = Referenced(at(index));
    if (given == nullptr)
        return DISP_E_BADPARAMCOUNT;
    if (given->vt == VT_BSTR) {
        value = given->bstrVal;
        return S_OK;
    }
    if (given->vt == (VT_BYREF | VT_BSTR) && given->pbstrVal != nullptr) {
        value = *given->pbstrVal;
        return S_OK;
    }
    if (given->vt == VT_EMPTY || given->vt == VT_NULL) {
        value = nullptr;
        return S_OK;
    }
    return DISP_E_TYPEMISMATCH;
}

HRESULT OvArgs::object(UINT index, IUnknown*& value) const
{
    const VARIANT* given = Referenced(at(index));
    if (given == nullptr)
        return DISP_E_BADPARAMCOUNT;
    if (given->vt == VT_DISPATCH || given->vt == VT_UNKNOWN) {
        value = given->punkVal;
        return S_OK;
    }
    if (given->vt == VT_EMPTY || given->vt == VT_NULL) {
        value = nullptr;
        return S_OK;
    }
    return DISP_E_TYPEMISMATCH;
}

std::vector<VARIANT> OvOrderedArguments(const DISPPARAMS* params)
{
    std::vector<VARIANT> ordered;
    if (params == nullptr || params->rgvarg == nullptr)
        return ordered;
    ordered.reserve(params->cArgs);
    for (UINT i = params->cArgs; i > 0; --i)
        ordered.push_back(params->rgvarg[i - 1]);
    return ordered;
}

HRESULT OvAnswerInt32(VARIANT* result, std::int32_t value)
{
    if (result == nullptr)
        return E_INVALIDARG;
    VariantClear(result);
    result->vt = VT_I4;
    result->lVal = value;
    return S_OK;
}

HRESULT OvAnswerBool(VARIANT* result, VARIANT_BOOL value)
{
    if (result == nullptr)
        return E_INVALIDARG;
    VariantClear(result);
    result->vt = VT_BOOL;
    result->boolVal = value;
    return S_OK;
}

bool OvSameMemberName(const wchar_t* left, const wchar_t* right) noexcept
{
    if (left == nullptr || right == nullptr)
        return left == right;
    for (; *left != 0 && *right != 0; ++left, ++right)
        if (LowerUnit(*left) != LowerUnit(*right))
            return false;
    return *left == *right;
}

VARIANT OvBorrowedText(BSTR text) noexcept
{
    VARIANT value{};
    value.vt = VT_BSTR;
    value.bstrVal = text;
    return value;
}

HRESULT OvNoTypeInfoCount(UINT* count) noexcept
{
    if (count == nullptr)
        return E_POINTER;
    *count = 0;
    return S_OK;
}

HRESULT OvNoTypeInfo(ITypeInfo** out) noexcept
{
    if (out != nullptr)
        *out = nullptr;
    return DISP_E_BADINDEX;
}
