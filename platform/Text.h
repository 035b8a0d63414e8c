#pragma once

// Small text rules shared by the stand-ins: names compare with ASCII
// letters folded (nothing else is folded), hex digits in either case.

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

} // namespace KVTPlatform
