/*
 * Makes, copies, frees, converts and compares VARIANT values. The public functions check the tag
 * first, then resolve a by-reference source into a by-value VARIANT that only borrows text,
 * references and arrays from its referent. Conversion passes through one Number form: the input
 * becomes signed, unsigned or real, and is then range-checked into the target type or printed as
 * text. Comparison uses the same Number form, or 16-bit units when both sides are text. New
 * results are built aside and stored in the destination only once they are complete, so a failed
 * copy or conversion leaves the destination as it was.
 */
#include "platform/com/Variant.h"

#include "platform/com/SafeArray.h"
#include "platform/locale/Locale.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

namespace {

// Bounds the chain of objects whose default property is itself an object. Depth starts at 0 and
// convertObject refuses depth 4, so at most four objects are asked in one conversion and an object
// that returns itself ends in a type mismatch instead of endless recursion.
constexpr int MaxValueDepth = 4;

// Types that may stand alone, in an array or behind a reference. VT_EMPTY, VT_NULL and VT_VARIANT
// are left out because validTag permits them only in some of those places.
bool isPlainType(VARTYPE base) noexcept
{
    switch (base) {
    case VT_I2: case VT_I4: case VT_R4: case VT_R8: case VT_CY: case VT_DATE: case VT_BSTR:
    case VT_DISPATCH: case VT_ERROR: case VT_BOOL: case VT_UNKNOWN: case VT_I1: case VT_UI1:
    case VT_UI2: case VT_UI4: case VT_I8: case VT_UI8: case VT_INT: case VT_UINT:
        return true;
    default:
        return false;
    }
}

// Tags a VARIANT may carry.
bool validTag(VARTYPE vt) noexcept
{
    const VARTYPE base = vt & VT_TYPEMASK;
    // Bits outside the type mask and the two known flags make a tag invalid, so later code can
    // switch on the base without meeting them.
    if ((vt & ~(VT_TYPEMASK | VT_ARRAY | VT_BYREF)) != 0)
        return false;
    // VT_VARIANT is valid only as an array element or behind a reference, while VT_EMPTY and
    // VT_NULL are valid only with no flag set. A tag with both flags is judged here, as an array.
    if (vt & VT_ARRAY)
        return isPlainType(base) || base == VT_VARIANT;
    if (vt & VT_BYREF)
        return isPlainType(base) || base == VT_VARIANT;
    return base == VT_EMPTY || base == VT_NULL || isPlainType(base);
}

// The value a by-reference VARIANT refers to, as a by-value VARIANT (text,
// references and arrays shared with the referent, not owned).
bool dereference(const VARIANT& v, VARIANT& out) noexcept
{
    if (!(v.vt & VT_BYREF)) {
        out = v;
        return true;
    }
    if (v.byref == nullptr)
        return false;
    const VARTYPE base = v.vt & ~VT_BYREF;
    if (base == VT_VARIANT) {
        const VARIANT& inner = *v.pvarVal;
        // A reference to a VARIANT may lead to one that is itself by reference, such as VT_BYREF |
        // VT_I4, but not to another VT_BYREF | VT_VARIANT. This keeps the recursion to a single
        // further call, even when a VARIANT refers to itself. The inner tag is checked here
        // because callers have validated only the outer one.
        if (inner.vt == (VT_BYREF | VT_VARIANT) || !validTag(inner.vt))
            return false;
        return dereference(inner, out);
    }
    // Clears the whole VARIANT first, since the copies below fill only as many bytes as the type
    // has.
    VariantInit(&out);
    out.vt = base;
    if (base & VT_ARRAY) {
        // A by-reference array points to the array pointer, not to the array, so one more load
        // gives the array itself. It still belongs to the referent.
        out.parray = *v.pparray;
        return true;
    }
    // Only the size matters here: signed, unsigned and real members of equal width share the same
    // bytes of the union, so one copy serves each width. Copying bytes also puts no alignment
    // demand on the referent.
    switch (base) {
    case VT_I1: case VT_UI1: std::memcpy(&out.bVal, v.byref, 1); break;
    case VT_I2: case VT_UI2: case VT_BOOL: std::memcpy(&out.iVal, v.byref, 2); break;
    case VT_I4: case VT_UI4: case VT_INT: case VT_UINT: case VT_R4: case VT_ERROR:
        std::memcpy(&out.lVal, v.byref, 4); break;
    case VT_I8: case VT_UI8: case VT_R8: case VT_DATE: case VT_CY: std::memcpy(&out.llVal, v.byref, 8); break;
    case VT_BSTR: case VT_UNKNOWN: case VT_DISPATCH: std::memcpy(&out.byref, v.byref, sizeof(void*)); break;
    default: return false;
    }
    return true;
}

// A number in the widest form that holds it exactly.
struct Number {
    // Tells which of s, u and d holds the value; the other two stay 0 and must not be read.
    enum Kind { Signed, Unsigned, Real } kind = Signed;
    std::int64_t s = 0;
    std::uint64_t u = 0;
    double d = 0;
    double real() const noexcept { return kind == Signed ? double(s) : kind == Unsigned ? double(u) : d; }
};

Number fromSigned(std::int64_t v) { Number n; n.kind = Number::Signed; n.s = v; return n; }
Number fromUnsigned(std::uint64_t v) { Number n; n.kind = Number::Unsigned; n.u = v; return n; }
Number fromReal(double v) { Number n; n.kind = Number::Real; n.d = v; return n; }

// Reads a by-value VARIANT as a number and returns false, with n untouched, for text, null,
// errors, objects and arrays. Callers deal with text themselves through parseNumber.
bool asNumber(const VARIANT& v, Number& n) noexcept
{
    switch (v.vt) {
    case VT_EMPTY: n = fromSigned(0); return true;
    case VT_I1: n = fromSigned(v.cVal); return true;
    case VT_UI1: n = fromUnsigned(v.bVal); return true;
    case VT_I2: n = fromSigned(v.iVal); return true;
    case VT_UI2: n = fromUnsigned(v.uiVal); return true;
    case VT_I4: n = fromSigned(v.lVal); return true;
    case VT_INT: n = fromSigned(v.intVal); return true;
    case VT_UI4: n = fromUnsigned(v.ulVal); return true;
    case VT_UINT: n = fromUnsigned(v.uintVal); return true;
    case VT_I8: n = fromSigned(v.llVal); return true;
    case VT_UI8: n = fromUnsigned(v.ullVal); return true;
    case VT_R4: n = fromReal(v.fltVal); return true;
    case VT_R8: n = fromReal(v.dblVal); return true;
    case VT_DATE: n = fromReal(v.date); return true;
    // Currency is stored as an integer count of ten-thousandths: int64 12345 becomes 1.2345.
    case VT_CY: n = fromReal(double(v.cyVal.int64) / 10000.0); return true;
    // True is -1, not 1, so a true value converts to -1 in signed types, overflows in unsigned
    // ones and sorts below 0.
    case VT_BOOL: n = fromSigned(v.boolVal != 0 ? -1 : 0); return true;
    default: return false;
    }
}

bool isSpace(wchar_t c) noexcept { return c == L' ' || c == L'\t'; }

// Decimal text: optional blanks and sign, digits with at most one point, an
// optional exponent. Anything else is no number.
HRESULT parseNumber(BSTR text, Number& n)
{
    const UINT length = SysStringLen(text);
    UINT i = 0, end = length;
    while (i < end && isSpace(text[i]))
        ++i;
    while (end > i && isSpace(text[end - 1]))
        --end;
    std::string ascii;
    bool digits = false, point = false, exponent = false;
    for (UINT k = i; k < end; ++k) {
        const wchar_t c = text[k];
        if (c >= L'0' && c <= L'9') {
            // A sign may stand first or directly after the exponent letter: "-1e-5" passes, "1-5"
            // does not. The k == i test comes first, so text[k - 1] is read only when there is an
            // earlier character.
            digits = true;
        } else if ((c == L'+' || c == L'-') && (k == i || (exponent && (text[k - 1] == L'e' || text[k - 1] == L'E')))) {
        } else if (c == L'.' && !point && !exponent) {
            point = true;
        } else if ((c == L'e' || c == L'E') && digits && !exponent && k + 1 < end) {
            exponent = true;
        } else {
            return DISP_E_TYPEMISMATCH;
        }
        ascii += static_cast<char>(c);
    }
    // Refuses blank text and a lone "." or "-", which have no digits, and also "1e+", where the
    // exponent ends in its sign. Past this point ascii is not empty, so ascii[0] below can be
    // read.
    if (!digits || (exponent && !(ascii.back() >= '0' && ascii.back() <= '9')))
        return DISP_E_TYPEMISMATCH;
    // The library sets errno on overflow but does not reset it on success, so an old ERANGE would
    // otherwise look like a failure here.
    errno = 0;
    if (!point && !exponent) {
        // Whole numbers with a minus sign go to the signed form, the rest to the unsigned one.
        // This keeps the full span from -9223372036854775808 to 18446744073709551615 exact, which
        // a double could not do.
        if (ascii[0] == '-') {
            const long long v = std::strtoll(ascii.c_str(), nullptr, 10);
            if (errno == ERANGE)
                return DISP_E_OVERFLOW;
            n = fromSigned(v);
        } else {
            const unsigned long long v = std::strtoull(ascii.c_str(), nullptr, 10);
            if (errno == ERANGE)
                return DISP_E_OVERFLOW;
            n = fromUnsigned(v);
        }
        return S_OK;
    }
    const double v = std::strtod(ascii.c_str(), nullptr);
    // Text such as "1e999" becomes infinity and is reported as overflow. A value too small for a
    // double is not an error and comes out as zero or nearly so.
    if (!std::isfinite(v))
        return DISP_E_OVERFLOW;
    n = fromReal(v);
    return S_OK;
}

// Range-checks n into low..high, both inclusive, and writes out only on success. The unsigned
// branch casts high, so high must not be negative.
HRESULT toSigned(const Number& n, std::int64_t low, std::int64_t high, std::int64_t& out) noexcept
{
    if (n.kind == Number::Signed) {
        if (n.s < low || n.s > high)
            return DISP_E_OVERFLOW;
        out = n.s;
    } else if (n.kind == Number::Unsigned) {
        if (n.u > static_cast<std::uint64_t>(high))
            return DISP_E_OVERFLOW;
        out = static_cast<std::int64_t>(n.u);
    } else {
        const double r = std::nearbyint(n.d); // halves to even
        // An exclusive upper bound, compared after rounding. For high = 127 it is 128, so 127.4
        // rounds to 127 and passes, while 127.5 rounds to 128 and overflows. INT64_MAX has no
        // exact double, hence the literal for two to the power 63.
        const double limit = high == INT64_MAX ? 9223372036854775808.0 : double(high) + 1.0;
        // Written as a negated "in range" test so that NaN, for which both comparisons are false,
        // is refused before the cast.
        if (!(r >= double(low) && r < limit))
            return DISP_E_OVERFLOW;
        out = static_cast<std::int64_t>(r);
    }
    return S_OK;
}

HRESULT toUnsigned(const Number& n, std::uint64_t high, std::uint64_t& out) noexcept
{
    if (n.kind == Number::Signed) {
        // The sign is tested before the cast; otherwise -1 would turn into the largest unsigned
        // value and pass for 64-bit targets.
        if (n.s < 0 || static_cast<std::uint64_t>(n.s) > high)
            return DISP_E_OVERFLOW;
        out = static_cast<std::uint64_t>(n.s);
    } else if (n.kind == Number::Unsigned) {
        if (n.u > high)
            return DISP_E_OVERFLOW;
        out = n.u;
    } else {
        const double r = std::nearbyint(n.d);
        // The double must fit 64 bits before it is cast, as an out-of-range cast is undefined; the
        // narrower limit is then checked on the integer. For a limit of 255, 255.5 rounds to 256
        // and is refused, while -0.4 rounds to negative zero and gives 0.
        if (!(r >= 0.0 && r < 18446744073709551616.0))
            return DISP_E_OVERFLOW;
        out = static_cast<std::uint64_t>(r);
        if (out > high)
            return DISP_E_OVERFLOW;
    }
    return S_OK;
}

// Prints integers in full and reals with 15 significant digits, or 7 when the source was a float.
// With 15 digits the float 0.1 would show its binary error as 0.100000001490116.
std::wstring formatNumber(const Number& n, bool single)
{
    char buffer[64];
    if (n.kind == Number::Signed)
        std::snprintf(buffer, sizeof buffer, "%lld", static_cast<long long>(n.s));
    else if (n.kind == Number::Unsigned)
        std::snprintf(buffer, sizeof buffer, "%llu", static_cast<unsigned long long>(n.u));
    else
        std::snprintf(buffer, sizeof buffer, single ? "%.7G" : "%.15G", n.d);
    return std::wstring(buffer, buffer + std::strlen(buffer));
}

// Stores a new string owned by out. On failure out is left tagged VT_BSTR with a null string,
// which VariantClear can still take.
HRESULT setText(VARIANT& out, const wchar_t* text, std::size_t units) noexcept
{
    out.vt = VT_BSTR;
    out.bstrVal = SysAllocStringLen(text, static_cast<UINT>(units));
    return out.bstrVal == nullptr ? E_OUTOFMEMORY : S_OK;
}

// Only the text is folded to lower case, so word has to be given in lower case. Lengths are
// compared first, which keeps the loop inside both strings.
bool equalsAsciiNoCase(BSTR text, const char* word) noexcept
{
    const UINT length = SysStringLen(text);
    if (length != std::strlen(word))
        return false;
    for (UINT i = 0; i < length; ++i) {
        wchar_t c = text[i];
        if (c >= L'A' && c <= L'Z')
            c = static_cast<wchar_t>(c - L'A' + L'a');
        if (c != static_cast<wchar_t>(word[i]))
            return false;
    }
    return true;
}

// Declared ahead because convertObject and convert call each other.
HRESULT convert(const VARIANT& in, USHORT flags, VARTYPE vt, VARIANT& out, int depth);

// "M/d/yyyy h:mm:ss tt"; the date alone at midnight, the time alone on day 0.
HRESULT dateText(DATE date, VARIANT& out)
{
    SYSTEMTIME t;
    if (!VariantTimeToSystemTime(date, &t))
        return DISP_E_OVERFLOW;
    const bool midnight = t.wHour == 0 && t.wMinute == 0 && t.wSecond == 0;
    const bool dayZero = t.wYear == 1899 && t.wMonth == 12 && t.wDay == 30;
    wchar_t day[32] = {}, clock[32] = {};
    GetDateFormatW(LOCALE_INVARIANT, 0, &t, L"M/d/yyyy", day, 32);
    GetTimeFormatW(LOCALE_INVARIANT, 0, &t, L"h:mm:ss tt", clock, 32);
    // Day 0 is tested before midnight, so the value 0.0, which is both, prints as "12:00:00 AM"
    // and never as an empty text or a bare date. 0.5 gives "12:00:00 PM" and 1.5 gives "12/31/1899
    // 12:00:00 PM".
    std::wstring text = dayZero ? std::wstring(clock) : midnight ? std::wstring(day) : std::wstring(day) + L" " + clock;
    return setText(out, text.data(), text.size());
}

// Reads up to `limit` digits at `at`; -1 when there are none.
int digitsAt(const std::wstring& text, std::size_t& at, int limit)
{
    // Starting from -1 keeps "no digits" apart from a real 0. Digits past the limit stay unread,
    // so the caller's check for a separator then fails on them.
    int value = -1, count = 0;
    while (at < text.size() && text[at] >= L'0' && text[at] <= L'9' && count < limit) {
        value = (value < 0 ? 0 : value * 10) + static_cast<int>(text[at++] - L'0');
        ++count;
    }
    return value;
}

// "M/d/yyyy", "h:mm[:ss] [AM|PM]" or both, blank-separated.
bool parseDate(BSTR source, DATE& date)
{
    const std::wstring text(source, SysStringLen(source));
    SYSTEMTIME t{};
    // Without a date part the day stays at day 0, so a time alone becomes a plain fraction: "6:00"
    // gives 0.25.
    t.wYear = 1899, t.wMonth = 12, t.wDay = 30;
    std::size_t at = 0;
    auto skipBlanks = [&] {
        while (at < text.size() && isSpace(text[at]))
            ++at;
    };
    skipBlanks();
    const std::size_t start = at;
    // The first number may be a month or an hour; the character after it, a slash or a colon,
    // decides which.
    int first = digitsAt(text, at, 4);
    if (first >= 0 && at < text.size() && text[at] == L'/') {
        ++at;
        const int d = digitsAt(text, at, 2);
        if (d < 0 || at >= text.size() || text[at++] != L'/')
            return false;
        const int y = digitsAt(text, at, 4);
        // Refuses a missing year, which reads as -1, and short years alike: "1/2/99" is no date
        // here.
        if (y < 100)
            return false;
        t.wMonth = static_cast<WORD>(first), t.wDay = static_cast<WORD>(d), t.wYear = static_cast<WORD>(y);
        skipBlanks();
        // Reads the hour that may follow the date. With a date alone this is -1 and the time block
        // is skipped.
        first = digitsAt(text, at, 2);
    } else if (first < 0 || at >= text.size() || text[at] != L':') {
        at = start;
        return false;
    }
    if (first >= 0) {
        if (at >= text.size() || text[at++] != L':')
            return false;
        const int m = digitsAt(text, at, 2);
        int s = 0;
        if (m < 0)
            return false;
        if (at < text.size() && text[at] == L':') {
            ++at;
            if ((s = digitsAt(text, at, 2)) < 0)
                return false;
        }
        skipBlanks();
        int h = first;
        if (at + 2 <= text.size() && (text[at + 1] == L'M' || text[at + 1] == L'm')) {
            const wchar_t marker = text[at];
            if (h < 1 || h > 12 || (marker != L'A' && marker != L'a' && marker != L'P' && marker != L'p'))
                return false;
            // Maps the 12-hour clock to 24 hours: 12 AM becomes 0, 12 PM stays 12 and 1 PM becomes
            // 13. Without a marker the hour is used as written.
            h = h % 12 + (marker == L'P' || marker == L'p' ? 12 : 0);
            at += 2;
        }
        t.wHour = static_cast<WORD>(h), t.wMinute = static_cast<WORD>(m), t.wSecond = static_cast<WORD>(s);
    }
    skipBlanks();
    // Leftover text makes the whole string invalid. Fields such as month 13 are not checked above;
    // that is left to SystemTimeToVariantTime.
    return at == text.size() && SystemTimeToVariantTime(&t, &date);
}

// An object's value is its default property.
HRESULT convertObject(IDispatch* object, USHORT flags, VARTYPE vt, VARIANT& out, int depth)
{
    if (object == nullptr || (flags & VARIANT_NOVALUEPROP) || depth >= MaxValueDepth)
        return DISP_E_TYPEMISMATCH;
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    KVTVariant value;
    const HRESULT hr = object->Invoke(DISPID_VALUE, GUID_NULL, 0, DISPATCH_PROPERTYGET, &none, &value, nullptr, nullptr);
    if (FAILED(hr))
        return DISP_E_TYPEMISMATCH;
    VARIANT plain;
    // plain borrows from value, so value must stay alive until the convert call below has made its
    // own copy.
    if (!validTag(value.vt) || !dereference(value, plain))
        return DISP_E_TYPEMISMATCH;
    return convert(plain, flags, vt, out, depth + 1);
}

// `in` is by value; `out` is empty and receives a value it owns.
HRESULT convert(const VARIANT& in, USHORT flags, VARTYPE vt, VARIANT& out, int depth)
{
    // Equal types are copied before the refusals below, so null, error and array values can be
    // "converted" to their own type though to hardly anything else.
    if (vt == in.vt)
        return VariantCopy(&out, &in);
    // Nothing to do, because out is already empty on entry.
    if (vt == VT_EMPTY)
        return S_OK;
    if (in.vt == VT_NULL)
        return DISP_E_TYPEMISMATCH;
    if (vt == VT_NULL)
        return in.vt == VT_EMPTY ? (out.vt = VT_NULL, S_OK) : DISP_E_TYPEMISMATCH;
    if ((vt & VT_ARRAY) || (in.vt & VT_ARRAY) || vt == VT_ERROR || in.vt == VT_ERROR)
        return DISP_E_TYPEMISMATCH;
    // References convert only to each other. A null reference stays null under the new tag; a
    // failed query sets the tag back to VT_EMPTY so the caller has nothing to release.
    if (vt == VT_UNKNOWN || vt == VT_DISPATCH) {
        if (in.vt != VT_UNKNOWN && in.vt != VT_DISPATCH)
            return DISP_E_TYPEMISMATCH;
        out.vt = vt;
        out.punkVal = nullptr;
        if (in.punkVal == nullptr)
            return S_OK;
        return in.punkVal->QueryInterface(vt == VT_UNKNOWN ? IID_IUnknown : IID_IDispatch,
                                          reinterpret_cast<void**>(&out.punkVal)) == S_OK
                   ? S_OK
                   : (out.vt = VT_EMPTY, DISP_E_TYPEMISMATCH);
    }
    if (in.vt == VT_DISPATCH)
        return convertObject(in.pdispVal, flags, vt, out, depth);
    if (in.vt == VT_UNKNOWN) {
        // Holds the queried reference for as long as the object is being asked for its value, and
        // drops it on return.
        KVTComPtr<IDispatch> object;
        if (in.punkVal == nullptr || in.punkVal->QueryInterface(IID_IDispatch, object.outVoid()) != S_OK)
            return DISP_E_TYPEMISMATCH;
        return convertObject(object.get(), flags, vt, out, depth);
    }

    if (vt == VT_BSTR) {
        // Without the flag a Boolean goes on to the numeric path and prints as "-1" or "0".
        if (in.vt == VT_BOOL && (flags & VARIANT_ALPHABOOL))
            return in.boolVal ? setText(out, L"True", 4) : setText(out, L"False", 5);
        if (in.vt == VT_EMPTY)
            return setText(out, L"", 0);
        if (in.vt == VT_DATE)
            return dateText(in.date, out);
        Number n;
        if (!asNumber(in, n))
            return DISP_E_TYPEMISMATCH;
        const std::wstring text = formatNumber(n, in.vt == VT_R4);
        return setText(out, text.data(), text.size());
    }

    Number n;
    if (in.vt == VT_BSTR) {
        if (vt == VT_BOOL && (equalsAsciiNoCase(in.bstrVal, "true") || equalsAsciiNoCase(in.bstrVal, "false"))) {
            out.vt = VT_BOOL;
            out.boolVal = equalsAsciiNoCase(in.bstrVal, "true") ? VARIANT_TRUE : VARIANT_FALSE;
            return S_OK;
        }
        DATE date;
        // Date text is tried first, and text that is no date may still be a number of days: "2.5"
        // gives the date 2.5.
        if (vt == VT_DATE && parseDate(in.bstrVal, date)) {
            out.vt = VT_DATE;
            out.date = date;
            return S_OK;
        }
        const HRESULT hr = parseNumber(in.bstrVal, n);
        if (FAILED(hr))
            return hr;
    } else if (!asNumber(in, n)) {
        return DISP_E_TYPEMISMATCH;
    }

    std::int64_t s = 0;
    std::uint64_t u = 0;
    HRESULT hr = S_OK;
    // The checked cases write their member even when the check failed, with s or u still 0. The
    // tag is set only after the switch, so until then out does not claim to hold a value.
    switch (vt) {
    case VT_BOOL: out.boolVal = n.real() != 0.0 || (n.kind == Number::Unsigned && n.u != 0) ? VARIANT_TRUE : VARIANT_FALSE; break;
    case VT_I1: hr = toSigned(n, INT8_MIN, INT8_MAX, s); out.cVal = static_cast<CHAR>(s); break;
    case VT_I2: hr = toSigned(n, INT16_MIN, INT16_MAX, s); out.iVal = static_cast<SHORT>(s); break;
    case VT_I4: hr = toSigned(n, INT32_MIN, INT32_MAX, s); out.lVal = static_cast<LONG>(s); break;
    case VT_INT: hr = toSigned(n, INT32_MIN, INT32_MAX, s); out.intVal = static_cast<INT>(s); break;
    case VT_I8: hr = toSigned(n, INT64_MIN, INT64_MAX, s); out.llVal = s; break;
    case VT_UI1: hr = toUnsigned(n, UINT8_MAX, u); out.bVal = static_cast<BYTE>(u); break;
    case VT_UI2: hr = toUnsigned(n, UINT16_MAX, u); out.uiVal = static_cast<USHORT>(u); break;
    case VT_UI4: hr = toUnsigned(n, UINT32_MAX, u); out.ulVal = static_cast<ULONG>(u); break;
    case VT_UINT: hr = toUnsigned(n, UINT32_MAX, u); out.uintVal = static_cast<UINT>(u); break;
    case VT_UI8: hr = toUnsigned(n, UINT64_MAX, u); out.ullVal = u; break;
    case VT_R4: {
        const double r = n.real();
        // Only finite values beyond the float range overflow; infinities and NaN pass through as
        // they are.
        if (std::isfinite(r) && std::fabs(r) > std::numeric_limits<float>::max())
            hr = DISP_E_OVERFLOW;
        out.fltVal = static_cast<float>(r);
        break;
    }
    case VT_R8: out.dblVal = n.real(); break;
    case VT_DATE: {
        const double r = n.real();
        // A half-open range: 2958465.75 is accepted and 2958466.0 is not. The negated test refuses
        // NaN too.
        if (!(r >= -657434.0 && r < 2958466.0))
            hr = DISP_E_OVERFLOW;
        out.date = r;
        break;
    }
    case VT_CY: {
        // Scales to ten-thousandths and rounds: 1.23456 becomes 12345.6 and is stored as 12346.
        // The range test must come before the cast, which is undefined for doubles outside 64
        // bits.
        const double r = std::nearbyint(n.real() * 10000.0);
        if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0))
            hr = DISP_E_OVERFLOW;
        else
            out.cyVal.int64 = static_cast<LONGLONG>(r);
        break;
    }
    default:
        return DISP_E_BADVARTYPE;
    }
    if (FAILED(hr)) {
        VariantInit(&out);
        return hr;
    }
    out.vt = vt;
    return S_OK;
}

// Compares by 16-bit unit value, whatever the width or sign of wchar_t, with no language rules. If
// one text begins with the other, the shorter sorts first.
int compareUnits(const wchar_t* a, UINT na, const wchar_t* b, UINT nb, bool foldCase) noexcept
{
    const UINT n = na < nb ? na : nb;
    for (UINT i = 0; i < n; ++i) {
        std::uint32_t x = static_cast<std::uint32_t>(a[i]) & 0xFFFFu, y = static_cast<std::uint32_t>(b[i]) & 0xFFFFu;
        if (foldCase) {
            // Only ASCII letters fold, and they fold to upper case, which matters for the
            // characters between the two cases: "a" sorts before "_" when folded (65 against 95)
            // and after it when not (97 against 95).
            if (x >= 'a' && x <= 'z')
                x -= 32;
            if (y >= 'a' && y <= 'z')
                y -= 32;
        }
        if (x != y)
            return x < y ? -1 : 1;
    }
    return na == nb ? 0 : na < nb ? -1 : 1;
}

HRESULT order(int c) noexcept { return c < 0 ? VARCMP_LT : c > 0 ? VARCMP_GT : VARCMP_EQ; }

int compareNumbers(const Number& a, const Number& b) noexcept
{
    if (a.kind != Number::Real && b.kind != Number::Real) {
        if (a.kind == Number::Signed && b.kind == Number::Signed)
            return a.s < b.s ? -1 : a.s > b.s;
        if (a.kind == Number::Unsigned && b.kind == Number::Unsigned)
            return a.u < b.u ? -1 : a.u > b.u;
        // With mixed signs a negative value is below every unsigned one; otherwise the signed side
        // is recast and compared as unsigned. Casting at once would make -1 equal to
        // 18446744073709551615.
        if (a.kind == Number::Signed)
            return a.s < 0 ? -1 : compareNumbers(fromUnsigned(static_cast<std::uint64_t>(a.s)), b);
        return b.s < 0 ? 1 : compareNumbers(a, fromUnsigned(static_cast<std::uint64_t>(b.s)));
    }
    const double x = a.real(), y = b.real();
    return x < y ? -1 : x > y;
}

} // namespace

// Overwrites without releasing anything, so it is meant for raw storage or for a value whose
// contents have been freed or handed on. VariantClear is the one that frees.
void VariantInit(VARIANT* v) noexcept
{
    if (v == nullptr)
        return;
    std::memset(v, 0, sizeof *v);
    v->vt = VT_EMPTY;
}

HRESULT VariantClear(VARIANT* v) noexcept
{
    if (v == nullptr)
        return E_INVALIDARG;
    if (!validTag(v->vt))
        return DISP_E_BADVARTYPE;
    // By-reference values own nothing, so they match none of these branches and are merely reset.
    if (v->vt & VT_ARRAY && !(v->vt & VT_BYREF)) {
        const HRESULT hr = SafeArrayDestroy(v->parray);
        // If the array cannot be destroyed, v keeps its tag and pointer and still owns the array.
        if (FAILED(hr))
            return hr;
    } else if (v->vt == VT_BSTR) {
        SysFreeString(v->bstrVal);
    } else if ((v->vt == VT_UNKNOWN || v->vt == VT_DISPATCH) && v->punkVal != nullptr) {
        v->punkVal->Release();
    }
    VariantInit(v);
    return S_OK;
}

HRESULT VariantCopy(VARIANT* dest, const VARIANT* source) noexcept
{
    if (dest == nullptr || source == nullptr)
        return E_INVALIDARG;
    if (!validTag(source->vt))
        return DISP_E_BADVARTYPE;
    if (dest == source)
        return S_OK;
    // The new value is complete before dest is cleared. A failed allocation thus leaves dest
    // unchanged, and a source kept alive only by what dest holds is copied in time. A by-reference
    // source stays one: the copy points to the same variable.
    VARIANT copy = *source;
    if (!(source->vt & VT_BYREF)) {
        if (source->vt & VT_ARRAY) {
            const HRESULT hr = SafeArrayCopy(source->parray, &copy.parray);
            if (FAILED(hr))
                return hr;
        } else if (source->vt == VT_BSTR && source->bstrVal != nullptr) {
            // Passing the length keeps null characters inside the text.
            copy.bstrVal = SysAllocStringLen(source->bstrVal, SysStringLen(source->bstrVal));
            if (copy.bstrVal == nullptr)
                return E_OUTOFMEMORY;
        } else if ((source->vt == VT_UNKNOWN || source->vt == VT_DISPATCH) && source->punkVal != nullptr) {
            source->punkVal->AddRef();
        }
    }
    // dest is cleared, so it must hold a valid VARIANT on entry. If clearing fails, the finished
    // copy is freed again instead of leaking.
    const HRESULT hr = VariantClear(dest);
    if (FAILED(hr)) {
        VariantClear(&copy);
        return hr;
    }
    *dest = copy;
    return S_OK;
}

HRESULT VariantCopyInd(VARIANT* dest, const VARIANT* source) noexcept
{
    if (dest == nullptr || source == nullptr)
        return E_INVALIDARG;
    if (!validTag(source->vt))
        return DISP_E_BADVARTYPE;
    if (dest == source && !(source->vt & VT_BYREF))
        return S_OK;
    VARIANT plain;
    if (!dereference(*source, plain))
        return E_INVALIDARG;
    if (dest == source) {
        // In-place case: the referent's value is copied into a separate VARIANT that then replaces
        // the reference. A failed copy leaves the reference intact.
        VARIANT copy;
        VariantInit(&copy);
        HRESULT hr = VariantCopy(&copy, &plain);
        if (FAILED(hr))
            return hr;
        *dest = copy; // the by-reference value owned nothing
        return S_OK;
    }
    return VariantCopy(dest, &plain);
}

HRESULT VariantChangeType(VARIANT* dest, const VARIANT* source, USHORT flags, VARTYPE vt) noexcept
{
    if (dest == nullptr || source == nullptr)
        return E_INVALIDARG;
    // The target may not be by reference, as a conversion produces a value that dest owns.
    if (!validTag(source->vt) || (vt != VT_EMPTY && vt != VT_NULL && !validTag(vt)) || (vt & VT_BYREF))
        return DISP_E_BADVARTYPE;
    VARIANT plain;
    if (!dereference(*source, plain))
        return E_INVALIDARG;
    VARIANT result;
    VariantInit(&result);
    HRESULT hr;
    // Building text can throw when memory runs out, and an exception leaving this noexcept
    // function would end the program.
    try {
        hr = convert(plain, flags, vt, result, 0);
    } catch (...) {
        hr = E_OUTOFMEMORY;
    }
    if (FAILED(hr)) {
        VariantClear(&result);
        return hr;
    }
    if (dest == source && (source->vt & VT_BYREF)) {
        *dest = result;
        return S_OK;
    }
    // When dest and source are the same, this frees the text or reference that plain borrows, so
    // it has to come after the conversion.
    hr = VariantClear(dest);
    if (FAILED(hr)) {
        VariantClear(&result);
        return hr;
    }
    *dest = result;
    return S_OK;
}

HRESULT VariantChangeTypeEx(VARIANT* dest, const VARIANT* source, LCID, USHORT flags, VARTYPE vt) noexcept
{
    return VariantChangeType(dest, source, flags, vt);
}

// The locale is ignored, and NORM_IGNORECASE is the only flag looked at.
HRESULT VarBstrCmp(BSTR left, BSTR right, LCID, ULONG flags) noexcept
{
    return order(compareUnits(left, SysStringLen(left), right, SysStringLen(right), flags & NORM_IGNORECASE));
}

HRESULT VarCmp(VARIANT* left, VARIANT* right, LCID lcid, ULONG flags) noexcept
{
    if (left == nullptr || right == nullptr)
        return E_INVALIDARG;
    if (!validTag(left->vt) || !validTag(right->vt))
        return DISP_E_BADVARTYPE;
    // Both are borrowed views of the operands, so nothing is cleared on the way out.
    VARIANT a, b;
    if (!dereference(*left, a) || !dereference(*right, b))
        return E_INVALIDARG;
    // Comes before the other rules, so null against null is also VARCMP_NULL rather than equal.
    if (a.vt == VT_NULL || b.vt == VT_NULL)
        return VARCMP_NULL;
    const bool textA = a.vt == VT_BSTR, textB = b.vt == VT_BSTR;
    if (textA || textB) {
        if (textA && textB)
            return VarBstrCmp(a.bstrVal, b.bstrVal, lcid, flags);
        // An empty value counts as zero-length text against a string, but as 0 against a number
        // further down.
        if (a.vt == VT_EMPTY || b.vt == VT_EMPTY)
            return VarBstrCmp(textA ? a.bstrVal : nullptr, textB ? b.bstrVal : nullptr, lcid, flags);
        Number n;
        // Only asks whether the other side is numeric; its value is not used. The number 10 sorts
        // before the text "5".
        if (!asNumber(textA ? b : a, n))
            return DISP_E_TYPEMISMATCH;
        return textA ? VARCMP_GT : VARCMP_LT; // numbers before text
    }
    Number x, y;
    if (!asNumber(a, x) || !asNumber(b, y))
        return DISP_E_TYPEMISMATCH;
    return order(compareNumbers(x, y));
}
