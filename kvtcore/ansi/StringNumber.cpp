#include "kvtcore/String.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <string>
#include <system_error>

namespace KVTCore {

namespace {

bool isDigit(char c) noexcept { return c >= '0' && c <= '9'; }
bool isDigit(wchar_t c) noexcept { return c >= L'0' && c <= L'9'; }

} // namespace

// The text is rewritten as "<digits>.<digits>e<exponent>" and read by the
// locale-free std::from_chars, which rounds correctly and never loops per
// exponent unit. An exponent far beyond the range of a double is clamped
// first, so its digits never overflow anything.
double KVTString::StringToDouble(const char* text)
{
    if (!text)
        return 0.0;
    const char* p = text;
    bool negative = false;
    if (*p == '-' || *p == '+') {
        negative = *p == '-';
        ++p;
    }

    // Mantissa digits as "<integer>.<fraction>", with the position of the
    // first significant digit relative to the separator.
    std::string number;
    std::size_t integerDigits = 0;
    std::int64_t leadingPosition = 0;
    bool significant = false, inFraction = false;
    for (; *p; ++p) {
        if (isDigit(*p)) {
            // Leading zeros of the integer part would misplace the first
            // significant digit.
            if (!inFraction && !significant && *p == '0')
                continue;
            if (!inFraction)
                ++integerDigits;
            if (!significant && *p != '0') {
                significant = true;
                leadingPosition = inFraction ? -std::int64_t(number.size() - integerDigits - 1)
                                             : std::int64_t(integerDigits);
            }
            number += *p;
        } else if (*p == 'e' || *p == 'E' || inFraction) {
            break;
        } else {
            inFraction = true; // any character serves as the decimal separator
            if (number.empty()) {
                number += '0';
                integerDigits = 1;
            }
            number += '.';
        }
    }

    std::int64_t exponent = 0;
    if (*p == 'e' || *p == 'E') {
        ++p;
        bool exponentNegative = false;
        if (*p == '-' || *p == '+') {
            exponentNegative = *p == '-';
            ++p;
        } else if (*p && !isDigit(*p)) {
            ++p; // the sign position holds something else: skip it
        }
        // Beyond this the result is infinite or zero whatever the mantissa,
        // so further digits only need to keep the exponent there.
        const std::int64_t limit = std::int64_t(number.size()) + 1000;
        for (; isDigit(*p); ++p) {
            if (exponent <= limit)
                exponent = exponent * 10 + (*p - '0');
        }
        if (exponentNegative)
            exponent = -exponent;
    }

    double value = 0.0;
    if (significant) {
        number += 'e';
        number += std::to_string(exponent);
        const auto result = std::from_chars(number.data(), number.data() + number.size(), value);
        if (result.ec == std::errc::result_out_of_range)
            value = leadingPosition + exponent > 0 ? std::numeric_limits<double>::infinity() : 0.0;
        else if (result.ec != std::errc())
            value = 0.0;
    }
    return negative ? -value : value;
}

wchar_t* KVTString::RepairDecimalSeparator(wchar_t* text)
{
    if (!text)
        return text;
    for (wchar_t* p = text; *p; ++p) {
        if (!isDigit(p[0]) || p[1] == 0)
            continue;
        const wchar_t separator = p[1];
        if (isDigit(separator) || separator < 0x21 || separator == 0x7F || !isDigit(p[2]))
            continue;
        p[1] = L'.';
        p += 2; // on past the following digit
    }
    return text;
}

} // namespace KVTCore
