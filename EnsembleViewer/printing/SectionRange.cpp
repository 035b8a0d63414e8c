/*
 * Turns a typed list of section numbers into 0-based indexes, and separately judges whether such a
 * text is well formed throughout. The parser cuts the text at separator characters, takes a number
 * or a range from each piece, checks both ends against the section count and appends the indexes.
 * It stops at the first bad piece, and its public wrapper then empties the output. The
 * well-formedness check knows no section count, so "99" passes it however few sections exist.
 */
#include "EnsembleViewer/printing/SectionRange.h"

namespace {

constexpr std::wstring_view Digits = L"1234567890";

bool IsIn(wchar_t c, std::wstring_view set) { return set.find(c) != std::wstring_view::npos; }
bool IsDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }
bool IsBlank(wchar_t c) { return c == L' ' || (c >= L'\t' && c <= L'\r'); }

std::wstring_view WithoutLeadingBlanks(std::wstring_view text)
{
    std::size_t at = 0;
    while (at < text.size() && IsBlank(text[at]))
        ++at;
    return text.substr(at);
}

// The leading digits as a number no greater than limit + 1; false without
// digits.
bool LeadingNumber(std::wstring_view text, std::uint64_t limit, std::uint64_t& number)
{
    number = 0;
    std::size_t at = 0;
    for (; at < text.size() && IsDigit(text[at]); ++at) {
        number = number * 10 + static_cast<std::uint64_t>(text[at] - L'0');
        // Capping after each digit keeps the value within 64 bits however long the run is: with a
        // limit of 12, "345" goes 3, then 34 cut to 13, then 135 cut to 13.
        if (number > limit)
            number = limit + 1;
    }
    return at != 0;
}

} // namespace

namespace {

bool Parse(std::wstring_view text, std::uint32_t sectionCount, std::wstring_view listSeparator,
           std::wstring_view rangeMark, std::vector<std::uint32_t>* out)
{
    if (text.empty())
        return false;
    // Tabs are refused here, though the blank skipping would accept them, unless the separator or
    // range mark holds one.
    for (const wchar_t c : text)
        if (!IsIn(c, listSeparator) && !IsIn(c, rangeMark) && !IsIn(c, Digits) && c != L' ')
            return false;
    std::wstring ends(listSeparator);
    ends += rangeMark;
    std::size_t at = 0;
    while (at < text.size()) {
        if (IsIn(text[at], listSeparator)) {
            ++at;
            continue;
        }
        std::size_t end = at;
        while (end < text.size() && !IsIn(text[end], listSeparator))
            ++end;
        const std::wstring_view item = text.substr(at, end - at);
        at = end;

        const std::size_t digit = item.find_first_of(Digits);
        // A piece of spaces alone, as after the comma in "1, ", fails the whole list.
        if (digit == std::wstring_view::npos)
            return false;
        const std::size_t mark = rangeMark.empty() ? std::wstring_view::npos : item.find_first_of(rangeMark);
        const bool ranged = mark != std::wstring_view::npos && mark > 0;
        if (ranged && mark < digit)
            return false;
        std::uint64_t first = 0;
        if (!LeadingNumber(WithoutLeadingBlanks(item), sectionCount, first))
            return false;
        std::uint64_t last = first;
        if (ranged) {
            std::wstring_view rest = item.substr(mark + 1);
            // Repeated marks collapse and a further range is cut off: after the first mark
            // "1--3-5" leaves "-3-5", which becomes "3". With nothing after the mark, as in "1-",
            // the number read fails.
            const std::size_t start = rest.find_first_not_of(ends);
            rest = start == std::wstring_view::npos ? std::wstring_view() : rest.substr(start);
            rest = rest.substr(0, rest.find_first_of(ends));
            if (!LeadingNumber(WithoutLeadingBlanks(rest), sectionCount, last))
                return false;
        }
        if (first < 1 || first > sectionCount || last < 1 || last > sectionCount)
            return false;
        if (out != nullptr) {
            // Both ends are at least 1 by now, so the unsigned countdown stops at 0 at the lowest
            // and cannot wrap; "3-1" appends 2, 1, 0.
            if (first <= last)
                for (std::uint64_t n = first; n <= last; ++n)
                    out->push_back(static_cast<std::uint32_t>(n - 1));
            else
                for (std::uint64_t n = first; n >= last; --n)
                    out->push_back(static_cast<std::uint32_t>(n - 1));
        }
    }
    return true;
}

} // namespace

bool OvParseSectionRange(std::wstring_view text, std::uint32_t sectionCount, std::wstring_view listSeparator,
                         std::wstring_view rangeMark, std::vector<std::uint32_t>* out)
{
    if (out != nullptr)
        out->clear();
    if (Parse(text, sectionCount, listSeparator, rangeMark, out))
        return true;
    // Pieces before the bad one were already appended: "1-2,9" with three sections leaves 0 and 1
    // here.
    if (out != nullptr)
        out->clear();
    return false;
}

bool OvSectionRangeIsWhole(std::wstring_view text, std::wstring_view listSeparator, std::wstring_view rangeMark)
{
    std::size_t at = 0;
    // Blanks, digits, blanks; false when there are no digits.
    const auto number = [&](std::wstring_view item, std::size_t& i) {
        while (i < item.size() && IsBlank(item[i]))
            ++i;
        const std::size_t first = i;
        while (i < item.size() && IsDigit(item[i]))
            ++i;
        const bool found = i != first;
        while (i < item.size() && IsBlank(item[i]))
            ++i;
        return found;
    };
    while (at <= text.size()) {
        std::size_t end = at;
        while (end < text.size() && !IsIn(text[end], listSeparator))
            ++end;
        const std::wstring_view item = text.substr(at, end - at);
        at = end + 1;
        // Blank pieces are passed over, so an empty text passes here although the parser refuses
        // it.
        if (WithoutLeadingBlanks(item).empty())
            continue;
        std::size_t i = 0;
        if (!number(item, i))
            return false;
        if (i < item.size()) {
            if (!IsIn(item[i], rangeMark))
                return false;
            ++i;
            // The second number must use up the piece; in "1-2-3" the mark left at index 3 fails
            // it.
            if (!number(item, i) || i != item.size())
                return false;
        }
    }
    return true;
}

std::wstring OvSectionListSeparator(std::wstring_view localeSeparator, std::wstring_view rangeMark)
{
    // A shared character would be taken as a separator first: with "-" as both, "1-3" would give
    // sections 1 and 3, not a range.
    if (localeSeparator.empty() || localeSeparator.find_first_of(Digits) != std::wstring_view::npos ||
        (!rangeMark.empty() && localeSeparator.find_first_of(rangeMark) != std::wstring_view::npos))
        return L",";
    return std::wstring(localeSeparator);
}
