#pragma once

// Calls of automation members by name: what the viewer control and the
// sheet and page viewer proxies answer through IDispatch, and how one of
// them calls another. Arguments travel in declaration order (DISPPARAMS
// holds them reversed); a property put takes its value as the last one.

#include "EnsembleViewer/shell/MemberCall.h"
#include "platform/com/Variant.h"

#include <cstddef>
#include <new>
#include <vector>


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


// Result writers for getters; E_INVALIDARG without a result.
HRESULT OvAnswerInt32(VARIANT* result, std::int32_t value);
HRESULT OvAnswerBool(VARIANT* result, VARIANT_BOOL value);

// Names compare without ASCII case, as script hosts look them up.
bool OvSameMemberName(const wchar_t* left, const wchar_t* right) noexcept;


// A VT_BSTR over a text the caller keeps (not freed with the value).
VARIANT OvBorrowedText(BSTR text) noexcept;

// IDispatch over a table of rows with a `name`, without type information:
// a name's identifier is the position of its first row, from 1.
HRESULT OvNoTypeInfoCount(UINT* count) noexcept;
HRESULT OvNoTypeInfo(ITypeInfo** out) noexcept;

template <class Row>
HRESULT OvTableIds(const Row* rows, std::size_t count, LPOLESTR* names, UINT nameCount, DISPID* ids)
{
    if (names == nullptr || ids == nullptr || nameCount == 0)
        return E_INVALIDARG;
    ids[0] = DISPID_UNKNOWN;
    for (std::size_t i = 0; i < count; ++i)
        if (OvSameMemberName(rows[i].name, names[0])) {
            ids[0] = static_cast<DISPID>(i + 1);
            break;
        }
    for (UINT i = 1; i < nameCount; ++i)
        ids[i] = DISPID_UNKNOWN;
    return ids[0] == DISPID_UNKNOWN || nameCount > 1 ? DISP_E_UNKNOWNNAME : S_OK;
}

// Calls `call(name, flags, arguments, count, result)` for the row of the
// identifier, the arguments in declaration order.
template <class Row, class Call>
HRESULT OvTableInvoke(const Row* rows, std::size_t count, DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result,
                      Call call)
{
    if (id < 1 || static_cast<std::size_t>(id) > count)
        return DISP_E_MEMBERNOTFOUND;
    std::vector<VARIANT> arguments = OvOrderedArguments(params);
    return call(rows[id - 1].name, flags, arguments.data(), static_cast<UINT>(arguments.size()), result);
}

// Defines a class's four IDispatch members over its table of rows (in
// the class's source file, where the table is): `Call` is the member that
// takes (name, access, arguments, count, result).
#define OV_DISPATCH_BY_TABLE(Class, Rows, RowCount, Call)                                       \
    HRESULT Class::GetTypeInfoCount(UINT* count) { return OvNoTypeInfoCount(count); }            \
    HRESULT Class::GetTypeInfo(UINT, LCID, ITypeInfo** out) { return OvNoTypeInfo(out); }        \
    HRESULT Class::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids)         \
    {                                                                                            \
        return OvTableIds(Rows, RowCount, names, count, ids);                                    \
    }                                                                                            \
    HRESULT Class::Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, \
                          EXCEPINFO*, UINT*)                                                     \
    {                                                                                            \
        return OvTableInvoke(Rows, RowCount, id, flags, params, result,                          \
                             [this](const wchar_t* name, WORD access, const VARIANT* arguments,  \
                                    UINT count, VARIANT* out) {                                  \
                                 return Call(name, access, arguments, count, out);               \
                             });                                                                 \
    }
