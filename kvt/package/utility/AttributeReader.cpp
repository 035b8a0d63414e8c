// Turns the text of element attributes into values: booleans, clamped integers, packed colours and
// doubles. Attribute lists are walked by the KVTReadAttributes template of the header, which
// strips name prefixes with the help of the first function here and hands over each wanted value.
// Lists of doubles are cut at spaces by forEachPiece; KVTReadNumbers converts each piece with the
// string class and refuses none, while KVTParseNumber and KVTParseNumbers go through parseNumber,
// which checks the whole form first and can refuse. No state is kept between calls.
#define KVT_SOURCE_UNIT L"kvt/package/utility/AttributeReader"

#include "kvt/package/utility/AttributeReader.h"

#include "kvtcore/Exception.h"
#include "kvtcore/String.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <system_error>

namespace KVTToolkit {

const char* KVTStripListedAttributePrefix(const char* name, std::size_t prefixCount)
{
    // The prefix table has this many entries, so a larger count would index past its end.
    if (prefixCount > KVTAllAttributePrefixes)
        prefixCount = KVTAllAttributePrefixes;
    for (std::size_t i = 0; i < prefixCount; ++i) {
        const char* prefix = KVTAttributePrefixes[i];
        if (name[0] != prefix[0])
            continue;
        // The comparison ends at the terminator of a name shorter than the prefix: "corp" is
        // returned whole, while "corpus:id" gives "id". The result points into name and lives no
        // longer than it.
        const std::size_t length = std::char_traits<char>::length(prefix);
        if (std::strncmp(name, prefix, length) == 0)
            return name + length;
    }
    return name;
}

void KVTRequireAttributes(const char** attributes, const char* function)
{
    // KVTReadAttributes takes a null list for an empty one, so a reader that must refuse null has
    // to call this first.
    if (!attributes)
        KVT_THROW(KVTInvalidArgumentException, L"No attributes provided", function);
}

void KVTReadTextAttributes(const char** attributes, std::initializer_list<const char*> names,
                           KVTCore::KVTString* const* fields, std::size_t prefixCount)
{
    // The index counts within names, so fields needs an entry for each name. A field whose
    // attribute is absent is not touched.
    KVTReadAttributes(
        attributes, names, [&](std::size_t index, const char* value) { fields[index]->assign(value); },
        prefixCount);
}

bool KVTReadBoolean(const char* value) noexcept
{
    if (!value)
        return false;
    // No blanks are skipped and the rest is ignored: "yes" is true, " true" is false.
    switch (value[0]) {
    case 't': case 'T': case '1': case 'y': case 'Y':
        return true;
    default:
        return false;
    }
}

std::int32_t KVTReadInteger(const char* value) noexcept
{
    if (!value)
        return 0;
    const char* p = value;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        ++p;
    bool negative = false;
    if (*p == '-' || *p == '+')
        negative = *p++ == '-';
    std::int64_t number = 0;
    // Once number exceeds 2147483648, further digits are passed over without being added, so it
    // cannot overflow 64 bits. It is then already beyond the 32-bit range, so "99999999999" still
    // ends as INT32_MAX.
    for (; *p >= '0' && *p <= '9'; ++p)
        if (number <= INT32_MAX + std::int64_t(1))
            number = number * 10 + (*p - '0');
    if (negative)
        number = -number;
    if (number > INT32_MAX)
        return INT32_MAX;
    if (number < INT32_MIN)
        return INT32_MIN;
    return static_cast<std::int32_t>(number);
}

std::uint32_t KVTReadColour(const char* value, std::uint32_t base) noexcept
{
    // Starting from the parts of base lets the loop stop early: a null or empty text gives base
    // back without its top byte.
    std::uint32_t parts[3] = {(base >> 16) & 0xFF, (base >> 8) & 0xFF, base & 0xFF};
    const char* p = value ? value : "";
    for (std::uint32_t& part : parts) {
        while (*p == ' ')
            ++p;
        if (!*p)
            break;
        // The number is clamped to 32 bits before the mask: 300 gives 44 and -1 gives 255, so "255
        // 0 300" makes 0xFF002C.
        part = static_cast<std::uint32_t>(KVTReadInteger(p)) & 0xFF;
        // Passes over whatever the integer reader left of this part, so "12.7 5" reads as 12 and
        // 5.
        while (*p && *p != ' ')
            ++p;
    }
    return parts[0] << 16 | parts[1] << 8 | parts[2];
}

namespace {

// Hands each of up to count pieces of value between runs of spaces to take
// (text, length); stops when take returns false. Returns the pieces taken.
template <class Take>
std::size_t forEachPiece(const char* value, std::size_t count, Take&& take)
{
    std::size_t read = 0;
    const char* p = value ? value : "";
    while (read < count) {
        while (*p == ' ')
            ++p;
        if (!*p)
            break;
        // Only a space ends a piece; a tab or line break stays inside it, and the text handed on
        // has no terminator at its end.
        const char* end = p;
        while (*end && *end != ' ')
            ++end;
        // A refused piece is not counted, but those before it have already been taken.
        if (!take(read, p, static_cast<std::size_t>(end - p)))
            break;
        ++read;
        p = end;
    }
    return read;
}

bool isBlank(char c) noexcept
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool isDigit(char c) noexcept
{
    return c >= '0' && c <= '9';
}

// Case-insensitive match of an ASCII word.
bool isWord(const char* text, std::size_t length, const char* word) noexcept
{
    // Only text is folded to lower case, so word must be given in lower case.
    if (std::strlen(word) != length)
        return false;
    for (std::size_t i = 0; i < length; ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != word[i])
            return false;
    }
    return true;
}

bool parseNumber(const char* text, std::size_t length, double& out) noexcept
{
    const char* p = text;
    const char* end = text + length;
    while (p < end && isBlank(*p))
        ++p;
    while (end > p && isBlank(end[-1]))
        --end;
    bool negative = false;
    if (p < end && (*p == '-' || *p == '+')) {
        negative = *p == '-';
        ++p;
    }
    // The sign is kept apart because from_chars accepts no leading plus, and so that a zero result
    // can still carry it.
    const double sign = negative ? -1.0 : 1.0;
    const std::size_t rest = static_cast<std::size_t>(end - p);
    if (isWord(p, rest, "inf") || isWord(p, rest, "infinity")) {
        out = sign * std::numeric_limits<double>::infinity();
        return true;
    }
    if (isWord(p, rest, "nan")) {
        out = std::copysign(std::numeric_limits<double>::quiet_NaN(), sign);
        return true;
    }

    // [digits][point digits][e[sign]digits], at least one mantissa digit.
    // The magnitude (integer digits from the first significant one, or
    // minus the zeros after the point before it) tells an overflow from an
    // underflow when the value is beyond a double.
    std::string number;
    std::size_t mantissaDigits = 0;
    std::int64_t integerDigits = 0, fractionZeros = 0;
    bool significant = false, inFraction = false;
    // Copies the mantissa with a comma turned into a point, the only one from_chars knows. A
    // second separator refuses the text, so "1,234.5" is no number.
    for (; p < end && (isDigit(*p) || *p == '.' || *p == ','); ++p) {
        if (*p == '.' || *p == ',') {
            if (inFraction)
                return false;
            inFraction = true;
            number += '.';
            continue;
        }
        ++mantissaDigits;
        if (!inFraction) {
            if (significant || *p != '0') {
                significant = true;
                ++integerDigits;
            }
        } else if (!significant) {
            if (*p == '0')
                ++fractionZeros;
            else
                significant = true;
        }
        number += *p;
    }
    if (mantissaDigits == 0)
        return false;
    // "123.4" has magnitude 3 and "0.001" has -2: the value is a fraction from 0.1 up to 1 times
    // ten to that power.
    const std::int64_t magnitude = integerDigits > 0 ? integerDigits : -fractionZeros;
    std::int64_t exponent = 0;
    if (p < end && (*p == 'e' || *p == 'E')) {
        ++p;
        bool exponentNegative = false;
        if (p < end && (*p == '-' || *p == '+')) {
            exponentNegative = *p == '-';
            ++p;
        }
        if (p == end || !isDigit(*p))
            return false;
        // The exponent stops growing at six digits, so a long run of them cannot overflow; it is
        // still read to its end.
        for (; p < end && isDigit(*p); ++p)
            if (exponent < 100000)
                exponent = exponent * 10 + (*p - '0');
        if (exponentNegative)
            exponent = -exponent;
        number += 'e';
        number += std::to_string(exponent);
    }
    if (p != end)
        return false;

    double value = 0.0;
    const auto result = std::from_chars(number.data(), number.data() + number.size(), value);
    // from_chars reports both directions alike and leaves value as it was. "1e400" has 1 + 400 > 0
    // and gives the largest double; "0.001e-400" has -2 - 400 and gives zero.
    if (result.ec == std::errc::result_out_of_range) {
        // Beyond a double: the largest one; below it: zero.
        value = significant && magnitude + exponent > 0 ? std::numeric_limits<double>::max() : 0.0;
    } else if (result.ec != std::errc() || result.ptr != number.data() + number.size()) {
        return false;
    }
    out = sign * value;
    return true;
}

} // namespace

std::size_t KVTReadNumbers(const char* value, double* out, std::size_t count)
{
    return forEachPiece(value, count, [&](std::size_t index, const char* text, std::size_t length) {
        // The conversion takes a terminated string, and a piece ends in the middle of value, hence
        // the copy.
        const std::string piece(text, length);
        out[index] = KVTCore::KVTString::StringToDouble(piece.c_str());
        return true;
    });
}

bool KVTParseNumber(const char* value, double& out) noexcept
{
    return value && parseNumber(value, std::strlen(value), out);
}

bool KVTParseNumbers(const char* value, double* out, std::size_t count) noexcept
{
    // Stays true when there are no pieces, so a null or empty value succeeds with out untouched.
    // For "1 x 3" the 1 is stored before the x makes the result false; pieces beyond count are not
    // looked at.
    bool sound = true;
    forEachPiece(value, count, [&](std::size_t index, const char* text, std::size_t length) {
        sound = parseNumber(text, length, out[index]);
        return sound;
    });
    return sound;
}

} // namespace KVTToolkit
