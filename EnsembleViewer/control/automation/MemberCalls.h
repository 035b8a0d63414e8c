#pragma once

// Calls of automation members by name: what the viewer control and the
// sheet and page viewer proxies answer through IDispatch, and how one of
// them calls another. Arguments travel in declaration order (DISPPARAMS
// holds them reversed); a property put takes its value as the last one.

#include "platform/com/Variant.h"

#include <vector>

// The access of a member, as IDispatch::Invoke's flags name it.
constexpr WORD OvGet = DISPATCH_PROPERTYGET;
constexpr WORD OvPut = DISPATCH_PROPERTYPUT;
constexpr WORD OvMethod = DISPATCH_METHOD;

// Read-only view of the arguments of one call; each reader answers
// DISP_E_BADPARAMCOUNT for a missing argument and DISP_E_TYPEMISMATCH for
// one that does not convert.
class OvArgs {
public:
    OvArgs(const VARIANT* values, UINT count) noexcept : _values(values), _count(count) {}
    UINT count() const noexcept { return _count; }
    // Null past the end.
    const VARIANT* at(UINT index) const noexcept { return index < _count ? &_values[index] : nullptr; }
    HRESULT int32(UINT index, std::int32_t& value) const;
    HRESULT uint16(UINT index, std::uint16_t& value) const;
    HRESULT real(UINT index, double& value) const;
    // The 16-bit value exactly as given (VT_BOOL, or any integer).
    HRESULT boolean(UINT index, VARIANT_BOOL& value) const;
    // A borrowed text: only VT_BSTR (or a reference to one); VT_EMPTY and
    // VT_NULL give null.
    HRESULT text(UINT index, BSTR& value) const;
    // VT_DISPATCH or VT_UNKNOWN, borrowed; may be null.
    HRESULT object(UINT index, IUnknown*& value) const;

private:
    HRESULT _converted(UINT index, VARTYPE type, VARIANT& out) const;

    const VARIANT* _values;
    UINT _count;
};

// The arguments of DISPPARAMS in declaration order (shallow copies).
std::vector<VARIANT> OvOrderedArguments(const DISPPARAMS* params);

// Calls `name` on the object through GetIDsOfNames and Invoke with the
// arguments in declaration order.
HRESULT OvCallMember(IDispatch* object, const wchar_t* name, WORD access, const VARIANT* arguments, UINT count,
                     VARIANT* result);

// Result writers for getters; E_INVALIDARG without a result.
HRESULT OvAnswerInt32(VARIANT* result, std::int32_t value);
HRESULT OvAnswerBool(VARIANT* result, VARIANT_BOOL value);

// Names compare without ASCII case, as script hosts look them up.
bool OvSameMemberName(const wchar_t* left, const wchar_t* right) noexcept;
