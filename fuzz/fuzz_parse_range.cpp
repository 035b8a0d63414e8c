// The print dialog's section list: bytes give the section count, the
// locale's list separator (up to three characters, digits and range marks
// included), the range mark and the text (up to 254 characters). The parse
// ends, every index lies below the count, and validity and indexes equal
// those of a reference parser that compares numbers as digit strings.

#include "EnsembleViewer/printing/SectionRange.h"
#include "FuzzBytes.h"

#include <cstdint>
#include <string>
#include <vector>

namespace {

constexpr wchar_t Alphabet[] = L"0123456789,;- ~.a\t\x2013";
constexpr unsigned AlphabetSize = sizeof(Alphabet) / sizeof(wchar_t) - 1;

wchar_t Character(unsigned byte)
{
    if (byte < 0xC0)
        return Alphabet[byte % AlphabetSize];
    return static_cast<wchar_t>(byte);
}

std::wstring Text(FuzzBytes& in, unsigned most)
{
    const unsigned length = in.next() % (most + 1);
    std::wstring text;
    for (unsigned i = 0; i < length && !in.empty(); ++i)
        text.push_back(Character(in.next()));
    return text;
}

bool Has(const std::wstring& set, wchar_t c)
{
    for (const wchar_t s : set)
        if (s == c)
            return true;
    return false;
}

bool Digit(wchar_t c) { return c >= L'0' && c <= L'9'; }
bool Blank(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\n' || c == L'\v' || c == L'\f' || c == L'\r'; }

// The number a digit string names, or -1 when it is not in 1..count.
long InRange(std::wstring digits, unsigned count)
{
    while (!digits.empty() && digits.front() == L'0')
        digits.erase(digits.begin());
    const std::wstring limit = std::to_wstring(count);
    if (digits.empty() || digits.size() > limit.size() || (digits.size() == limit.size() && digits > limit))
        return -1;
    return std::stol(digits);
}

// The run of digits after leading blanks, from position at.
std::wstring LeadingDigits(const std::wstring& s, std::size_t at)
{
    while (at < s.size() && Blank(s[at]))
        ++at;
    std::wstring out;
    while (at < s.size() && Digit(s[at]))
        out.push_back(s[at++]);
    return out;
}

bool Parsed(const std::wstring& text, unsigned count, const std::wstring& sep, const std::wstring& mark,
            std::vector<std::uint32_t>& out)
{
    if (text.empty())
        return false;
    for (const wchar_t c : text)
        if (!Has(sep, c) && !Has(mark, c) && !Digit(c) && c != L' ')
            return false;
    std::vector<std::wstring> items(1);
    for (const wchar_t c : text) {
        if (Has(sep, c))
            items.emplace_back();
        else
            items.back().push_back(c);
    }
    for (const std::wstring& item : items) {
        if (item.empty())
            continue;
        long firstDigit = -1, firstMark = -1;
        for (std::size_t i = 0; i < item.size(); ++i) {
            if (firstDigit < 0 && Digit(item[i]))
                firstDigit = static_cast<long>(i);
            if (firstMark < 0 && Has(mark, item[i]))
                firstMark = static_cast<long>(i);
        }
        if (firstDigit < 0 || (firstMark > 0 && firstMark < firstDigit))
            return false;
        const long first = InRange(LeadingDigits(item, 0), count);
        long last = first;
        if (firstMark > 0) {
            std::size_t at = static_cast<std::size_t>(firstMark) + 1;
            while (at < item.size() && (Has(mark, item[at]) || Has(sep, item[at])))
                ++at;
            std::size_t end = at;
            while (end < item.size() && !Has(mark, item[end]) && !Has(sep, item[end]))
                ++end;
            last = InRange(LeadingDigits(item.substr(0, end), at), count);
        }
        if (first < 0 || last < 0)
            return false;
        const long step = first <= last ? 1 : -1;
        for (long n = first;; n += step) {
            out.push_back(static_cast<std::uint32_t>(n - 1));
            if (n == last)
                break;
        }
    }
    return true;
}

// Nothing is kept from a list that fails.
bool Reference(const std::wstring& text, unsigned count, const std::wstring& sep, const std::wstring& mark,
               std::vector<std::uint32_t>& out)
{
    out.clear();
    if (Parsed(text, count, sep, mark, out))
        return true;
    out.clear();
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzBytes in(data, size);
    // Up to 1023 sections keeps the longest list small.
    const unsigned count = (in.next() | in.next() << 8) & 0x3FF;
    const std::wstring locale = Text(in, 3);
    const std::wstring mark = Text(in, 3);
    const std::wstring text = Text(in, 254);

    std::wstring sep = locale;
    bool clash = sep.empty();
    for (const wchar_t c : sep)
        clash = clash || Digit(c) || Has(mark, c);
    if (clash)
        sep = L",";
    FuzzCheck(OvSectionListSeparator(locale, mark) == sep);

    std::vector<std::uint32_t> got{7}, expected;
    const bool valid = OvParseSectionRange(text, count, sep, mark, &got);
    FuzzCheck(valid == Reference(text, count, sep, mark, expected));
    FuzzCheck(got == expected);
    FuzzCheck(valid || got.empty());
    for (const std::uint32_t index : got)
        FuzzCheck(index < count);
    FuzzCheck(OvParseSectionRange(text, count, sep, mark, nullptr) == valid);
    return 0;
}
