#pragma once

// The automation value: a type tag and a value, by value or by reference.

#include "platform/com/Bstr.h"
#include "platform/com/Unknown.h"

using VARTYPE = std::uint16_t;
using VARIANT_BOOL = std::int16_t;
using DATE = double; // days since 1899-12-30
struct CY {
    LONGLONG int64; // value x 10000
};
struct SAFEARRAY;

constexpr VARIANT_BOOL VARIANT_TRUE = -1;
constexpr VARIANT_BOOL VARIANT_FALSE = 0;

enum : VARTYPE {
    VT_EMPTY = 0,
    VT_NULL = 1,
    VT_I2 = 2,
    VT_I4 = 3,
    VT_R4 = 4,
    VT_R8 = 5,
    VT_CY = 6,
    VT_DATE = 7,
    VT_BSTR = 8,
    VT_DISPATCH = 9,
    VT_ERROR = 10,
    VT_BOOL = 11,
    VT_VARIANT = 12,
    VT_UNKNOWN = 13,
    VT_DECIMAL = 14,
    VT_I1 = 16,
    VT_UI1 = 17,
    VT_UI2 = 18,
    VT_UI4 = 19,
    VT_I8 = 20,
    VT_UI8 = 21,
    VT_INT = 22,
    VT_UINT = 23,
    VT_ARRAY = 0x2000,
    VT_BYREF = 0x4000,
    VT_TYPEMASK = 0x0FFF,
};

struct VARIANT {
    VARTYPE vt;
    WORD wReserved1;
    WORD wReserved2;
    WORD wReserved3;
    union {
        LONGLONG llVal;
        LONG lVal;
        BYTE bVal;
        SHORT iVal;
        FLOAT fltVal;
        DOUBLE dblVal;
        VARIANT_BOOL boolVal;
        SCODE scode;
        CY cyVal;
        DATE date;
        BSTR bstrVal;
        IUnknown* punkVal;
        IDispatch* pdispVal;
        SAFEARRAY* parray;
        CHAR cVal;
        USHORT uiVal;
        ULONG ulVal;
        ULONGLONG ullVal;
        INT intVal;
        UINT uintVal;
        BYTE* pbVal;
        SHORT* piVal;
        LONG* plVal;
        LONGLONG* pllVal;
        FLOAT* pfltVal;
        DOUBLE* pdblVal;
        VARIANT_BOOL* pboolVal;
        SCODE* pscode;
        CY* pcyVal;
        DATE* pdate;
        BSTR* pbstrVal;
        IUnknown** ppunkVal;
        IDispatch** ppdispVal;
        SAFEARRAY** pparray;
        VARIANT* pvarVal;
        void* byref;
        CHAR* pcVal;
        USHORT* puiVal;
        ULONG* pulVal;
        ULONGLONG* pullVal;
        INT* pintVal;
        UINT* puintVal;
    };
};

// Flags of the change of type.
constexpr USHORT VARIANT_NOVALUEPROP = 0x01;
constexpr USHORT VARIANT_ALPHABOOL = 0x02;

// Results of the comparisons.
constexpr HRESULT VARCMP_LT = 0;
constexpr HRESULT VARCMP_EQ = 1;
constexpr HRESULT VARCMP_GT = 2;
constexpr HRESULT VARCMP_NULL = 3;
// Comparison flag: ASCII letters compare without case.
constexpr ULONG NORM_IGNORECASE = 0x1;

void VariantInit(VARIANT* v) noexcept;
// Frees what the value owns (text, references, arrays) and leaves VT_EMPTY;
// DISP_E_BADVARTYPE, changing nothing, for an unknown tag.
HRESULT VariantClear(VARIANT* v) noexcept;
// A value copy: text and arrays duplicated, references added. A by-reference
// value copies the reference; a bare VT_BYREF (no type) is refused with
// DISP_E_BADVARTYPE.
HRESULT VariantCopy(VARIANT* dest, const VARIANT* source) noexcept;
// As VariantCopy, but a by-reference source is copied as the value it refers to.
HRESULT VariantCopyInd(VARIANT* dest, const VARIANT* source) noexcept;
// Converts the value (by-reference sources followed) to type `vt`. Out of
// range gives DISP_E_OVERFLOW, text that is no number DISP_E_TYPEMISMATCH.
// Dates read and write as "M/d/yyyy h:mm:ss tt" (either part alone too);
// dest keeps its value on failure. dest may be source.
HRESULT VariantChangeType(VARIANT* dest, const VARIANT* source, USHORT flags, VARTYPE vt) noexcept;
HRESULT VariantChangeTypeEx(VARIANT* dest, const VARIANT* source, LCID lcid, USHORT flags, VARTYPE vt) noexcept;
// Text ordinal by UTF-16 unit (null equal to ""), numbers by value across
// types, a number before any text, VARCMP_NULL when either side is VT_NULL.
HRESULT VarCmp(VARIANT* left, VARIANT* right, LCID lcid, ULONG flags) noexcept;
HRESULT VarBstrCmp(BSTR left, BSTR right, LCID lcid, ULONG flags) noexcept;

// Owns one VARIANT, cleared when it goes.
class KVTVariant : public VARIANT {
public:
    KVTVariant() noexcept { VariantInit(this); }
    KVTVariant(const KVTVariant&) = delete;
    KVTVariant& operator=(const KVTVariant&) = delete;
    ~KVTVariant() { VariantClear(this); }
};
