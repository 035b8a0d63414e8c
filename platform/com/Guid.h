#pragma once

#include "platform/com/HResult.h"

struct GUID {
    std::uint32_t Data1;
    std::uint16_t Data2;
    std::uint16_t Data3;
    std::uint8_t Data4[8];
};
using IID = GUID;
using CLSID = GUID;
using REFIID = const IID&;
using REFCLSID = const CLSID&;
using REFGUID = const GUID&;

constexpr bool IsEqualGUID(const GUID& a, const GUID& b) noexcept
{
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3)
        return false;
    for (int i = 0; i < 8; ++i)
        if (a.Data4[i] != b.Data4[i])
            return false;
    return true;
}
constexpr bool operator==(const GUID& a, const GUID& b) noexcept { return IsEqualGUID(a, b); }
constexpr bool IsEqualIID(const IID& a, const IID& b) noexcept { return IsEqualGUID(a, b); }
constexpr bool IsEqualCLSID(const CLSID& a, const CLSID& b) noexcept { return IsEqualGUID(a, b); }

// Strict total order, for maps keyed by identifiers.
bool KVTGuidLess(const GUID& a, const GUID& b) noexcept;
struct KVTGuidOrder {
    bool operator()(const GUID& a, const GUID& b) const noexcept { return KVTGuidLess(a, b); }
};

inline constexpr GUID GUID_NULL{0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" with upper-case digits into a
// buffer of `units` (39 needed); the units written with the terminator,
// or 0 when the buffer is too small.
int StringFromGUID2(REFGUID guid, LPOLESTR buffer, int units) noexcept;
// The braced form, digits in either case; CO_E_CLASSSTRING for any other text.
HRESULT CLSIDFromString(LPCOLESTR text, CLSID* out) noexcept;
HRESULT IIDFromString(LPCOLESTR text, IID* out) noexcept;
