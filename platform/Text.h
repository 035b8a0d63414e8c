#pragma once

// Small text rules shared by the stand-ins: names compare with ASCII
// letters folded (nothing else is folded), hex digits in either case; the
// locale's collation and lower-casing as the kit has them.

#include "kvtcore/Utf16.h"

#include <cstdint>
#include <cwctype>
#include <locale.h>
#include <wctype.h>
#include <string>
#include <string_view>

namespace KVTPlatform {

inline std::wstring AsciiUpper(std::wstring_view text)
{
    std::wstring out(text);
    for (wchar_t& c : out)
        if (c >= L'a' && c <= L'z')
            c = static_cast<wchar_t>(c - L'a' + L'A');
    return out;
}

inline bool AsciiEqualNoCase(std::wstring_view a, std::wstring_view b)
{
    return a.size() == b.size() && AsciiUpper(a) == AsciiUpper(b);
}

// 0..15, or -1 for anything that is no hex digit.
template <class Char>
constexpr int HexDigit(Char c) noexcept
{
    if (c >= Char('0') && c <= Char('9'))
        return static_cast<int>(c - Char('0'));
    if (c >= Char('A') && c <= Char('F'))
        return static_cast<int>(c - Char('A')) + 10;
    if (c >= Char('a') && c <= Char('f'))
        return static_cast<int>(c - Char('a')) + 10;
    return -1;
}

// The locale's collation of wide texts: by UTF-16 unit, taken unsigned (the
// order VarBstrCmp keeps); negative, 0 or positive. Null reads as "". In
// this namespace, since the C library has a function of the same name.
inline int wcscoll(const wchar_t* a, const wchar_t* b) noexcept
{
    a = a != nullptr ? a : L"";
    b = b != nullptr ? b : L"";
    for (;; ++a, ++b) {
        const auto x = static_cast<std::uint16_t>(*a), y = static_cast<std::uint16_t>(*b);
        if (x != y)
            return x < y ? -1 : 1;
        if (x == 0)
            return 0;
    }
}

// One UTF-16 unit lowered by the C library's simple mapping, that of its
// Unicode locale whatever the process's locale is; surrogates and units
// whose mapping would leave the unit's range stay as they are.
inline wchar_t LowerUnit(wchar_t unit) noexcept
{
    static const locale_t unicode = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    const auto u = static_cast<std::uint16_t>(unit);
    if (KVTCore::KVTIsSurrogate(u))
        return unit;
    const wint_t in = static_cast<wint_t>(u);
    const auto lowered = static_cast<std::uint32_t>(unicode != nullptr ? towlower_l(in, unicode) : std::towlower(in));
    return lowered <= 0xFFFF ? static_cast<wchar_t>(lowered) : unit;
}

// Lowers the text in place, unit by unit; answers it (null stays null).
inline wchar_t* _wcslwr(wchar_t* text) noexcept
{
    for (wchar_t* at = text; at != nullptr && *at != 0; ++at)
        *at = LowerUnit(*at);
    return text;
}

} // namespace KVTPlatform
