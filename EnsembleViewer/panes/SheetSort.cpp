#include "EnsembleViewer/panes/SheetSort.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cwctype>
#include <limits>

namespace OvPanes {
namespace {

bool IsDigit(wchar_t c) noexcept { return c >= L'0' && c <= L'9'; }

// The lowered key: each UTF-16 unit by the C library's simple mapping
// (units of a surrogate pair stay as they are).
void LowerUnits(std::wstring& text)
{
    for (wchar_t& c : text)
        if (c < 0xD800 || c > 0xDFFF)
            c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
}

} // namespace

double ParseDecimal(std::wstring_view text) noexcept
{
    std::size_t at = 0;
    bool negative = false;
    if (at < text.size() && (text[at] == L'+' || text[at] == L'-'))
        negative = text[at++] == L'-';
    // The significant digits (at most 800 kept: more cannot change a
    // double) and the decimal place of the first one.
    std::string digits;
    long long magnitude = 0; // digits before the point, after leading zeros
    bool leading = true;
    long long fractionZeros = 0;
    for (; at < text.size() && IsDigit(text[at]); ++at) {
        if (leading && text[at] == L'0')
            continue;
        leading = false;
        if (digits.size() < 800)
            digits.push_back(static_cast<char>(text[at]));
        ++magnitude;
    }
    if (at < text.size() && (text[at] == L'.' || text[at] == L',')) {
        for (++at; at < text.size() && IsDigit(text[at]); ++at) {
            if (leading && text[at] == L'0') {
                ++fractionZeros;
                continue;
            }
            leading = false;
            if (digits.size() < 800)
                digits.push_back(static_cast<char>(text[at]));
        }
    }
    long long exponent = 0;
    if (at < text.size() && (text[at] == L'e' || text[at] == L'E')) {
        ++at;
        bool down = false;
        if (at < text.size() && (text[at] == L'+' || text[at] == L'-'))
            down = text[at++] == L'-';
        for (; at < text.size() && IsDigit(text[at]); ++at)
            exponent = std::min<long long>(exponent * 10 + (text[at] - L'0'), 100000000);
        if (down)
            exponent = -exponent;
    }
    double value = 0;
    if (!digits.empty()) {
        // The digits as d.ddd, scaled by the place of the first one.
        const long long place = (magnitude > 0 ? magnitude - 1 : -fractionZeros - 1) + exponent;
        if (place > 400) {
            value = std::numeric_limits<double>::infinity();
        } else if (place >= -400) {
            std::string normal;
            normal.reserve(digits.size() + 8);
            normal.push_back(digits[0]);
            if (digits.size() > 1) {
                normal.push_back('.');
                normal.append(digits, 1, std::string::npos);
            }
            normal.push_back('e');
            normal += std::to_string(place);
            const auto result = std::from_chars(normal.data(), normal.data() + normal.size(), value);
            if (result.ec == std::errc::result_out_of_range)
                value = place > 0 ? std::numeric_limits<double>::infinity() : 0.0;
        }
    }
    return negative ? -value : value;
}

std::wstring PaperSizeSortKey(std::wstring_view text, std::wstring_view inchText)
{
    double width = 0;
    double height = 0;
    const std::size_t cross = text.find(L" x ");
    if (cross != std::wstring_view::npos) {
        width = ParseDecimal(text.substr(0, cross));
        const std::wstring_view rest = text.substr(cross + 3);
        const std::size_t space = rest.find(L' ');
        height = ParseDecimal(rest.substr(0, space));
        const std::wstring_view unit = space == std::wstring_view::npos ? std::wstring_view{} : rest.substr(space + 1);
        if (unit == inchText) {
            width *= 25.4;
            height *= 25.4;
        }
    }
    const double area = width * height * 1000;
    long long key = 0;
    if (std::isnan(area))
        key = 0;
    else if (area >= 9223372036854775807.0)
        key = std::numeric_limits<long long>::max();
    else if (area <= -9223372036854775808.0)
        key = std::numeric_limits<long long>::min();
    else
        key = static_cast<long long>(area); // toward zero
    char digits[32];
    std::snprintf(digits, sizeof digits, "%020lld", key);
    return std::wstring(digits, digits + std::char_traits<char>::length(digits));
}

int SheetSortGroup(int column) noexcept
{
    switch (column) {
    case 0:
        return 0;
    case 2:
        return 1;
    case 3:
        return 2;
    case 4:
        return 3;
    case 1:
    case 5:
        return 4;
    default:
        return -1;
    }
}

std::wstring SheetSortKey(const OvSheetSortRow& row, int column, std::wstring_view inchText)
{
    char number[16];
    std::snprintf(number, sizeof number, "%09d", row.index);
    const std::wstring n(number, number + std::char_traits<char>::length(number));
    const std::wstring& t2 = row.texts[0];
    const std::wstring p = PaperSizeSortKey(row.texts[1], inchText);
    const std::wstring d = row.texts[2].empty() ? std::wstring(L" ") : row.texts[2];
    const std::wstring& t5 = row.texts[3];
    std::wstring key;
    key.reserve(n.size() + t2.size() + p.size() + d.size() + t5.size());
    switch (column) {
    case 0:
        key.append(n).append(t2).append(p).append(d).append(t5);
        break;
    case 2:
        key.append(t2).append(n).append(p).append(d).append(t5);
        break;
    case 3:
        key.append(p).append(n).append(t2).append(d).append(t5);
        break;
    case 4:
        key.append(d).append(n).append(t2).append(p).append(t5);
        break;
    default: // 1 and 5
        key.append(t5).append(n).append(t2).append(p).append(d);
        break;
    }
    LowerUnits(key);
    return key;
}

int CollateUnits(std::wstring_view a, std::wstring_view b) noexcept
{
    // Units compared as unsigned 16-bit values, whatever wchar_t's width.
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i) {
        const auto x = static_cast<std::uint16_t>(a[i]);
        const auto y = static_cast<std::uint16_t>(b[i]);
        if (x != y)
            return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

void SortKeyOrder(const std::vector<std::wstring>& keys, bool descending, std::vector<std::size_t>& order)
{
    order.resize(keys.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    // Stable, so rows whose keys are equal (two items of one index) keep
    // their order.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
        const int c = CollateUnits(keys[x], keys[y]);
        return descending ? c > 0 : c < 0;
    });
}

std::vector<std::size_t> SortSheetRows(const std::vector<OvSheetSortRow>& rows, int column, int state,
                                       std::wstring_view inchText)
{
    std::vector<std::size_t> order;
    if (SheetSortGroup(column) < 0) {
        order.resize(rows.size());
        for (std::size_t i = 0; i < order.size(); ++i)
            order[i] = i;
        return order;
    }
    std::vector<std::wstring> keys;
    keys.reserve(rows.size());
    for (const OvSheetSortRow& row : rows)
        keys.push_back(SheetSortKey(row, column, inchText));
    SortKeyOrder(keys, state == 2, order);
    return order;
}

bool OvSheetSortStates::click(int column, std::vector<OvSheetSortRow>& rows, std::wstring_view inchText)
{
    const int group = SheetSortGroup(column);
    if (group < 0)
        return false;
    _states[group] = NextSheetSortState(_states[group]);
    const std::vector<std::size_t> order = SortSheetRows(rows, column, _states[group], inchText);
    std::vector<OvSheetSortRow> sorted;
    sorted.reserve(rows.size());
    for (std::size_t at : order)
        sorted.push_back(std::move(rows[at]));
    rows = std::move(sorted);
    return true;
}

int OvSheetSortStates::state(int column) const noexcept
{
    const int group = SheetSortGroup(column);
    return group < 0 ? 0 : _states[group];
}

void OvSheetSortStates::reset() noexcept
{
    for (int& state : _states)
        state = 0;
}

} // namespace OvPanes
