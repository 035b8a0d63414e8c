#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>

namespace KVTCore {
class KVTString;
}

namespace KVTToolkit {

// The prefixes an attribute name may carry; at most one is stripped, tried in
// this order. Readers pass how many of them they accept.
inline constexpr const char* KVTAttributePrefixes[] = {"kvt:", "eCommon:", "lamina:", "corpus:"};
inline constexpr std::size_t KVTAllAttributePrefixes = 4;
static_assert(
    [] {
        for (const char* prefix : KVTAttributePrefixes)
            if (!prefix[0] || !prefix[1] || !prefix[2] || !prefix[3])
                return false;
        return true;
    }(),
    "the inline test reads three letters of a name");

// The name without the first of the accepted prefixes it begins with, for
// a name whose first letter begins one of them.
const char* KVTStripListedAttributePrefix(const char* name, std::size_t prefixCount);

// The name without the first of the accepted prefixes it begins with. Every
// attribute of every element comes through here: most names have no
// prefix, and their first three letters, compared in place, tell (a
// property's "category" and a set's "label" share a first letter with a
// prefix). Each prefix is longer than three, so a letter compared equal
// is no terminator and the next one may be read.
inline const char* KVTStripAttributePrefix(const char* name, std::size_t prefixCount)
{
    for (std::size_t i = 0; i < prefixCount && i < KVTAllAttributePrefixes; ++i) {
        const char* prefix = KVTAttributePrefixes[i];
        if (name[0] == prefix[0] && name[1] == prefix[1] && name[2] == prefix[2])
            return KVTStripListedAttributePrefix(name, prefixCount);
    }
    return name;
}

// Walks an attribute list (name, value, ..., null name) and hands each
// attribute whose stripped name is one of names to take (index in names,
// value). Each name is taken once: later attributes of that name are passed
// over. Names beyond the 64th are never matched.
template <class Take>
void KVTReadAttributes(const char** attributes, std::initializer_list<const char*> names,
                       Take&& take, std::size_t prefixCount = KVTAllAttributePrefixes);

// "t", "T", "1", "y" or "Y" at the start reads as true.
bool KVTReadBoolean(const char* value) noexcept;
// Decimal integer with optional leading blanks and sign; stops at the first
// other character; no digits give 0. Values beyond 32 bits are clamped.
std::int32_t KVTReadInteger(const char* value) noexcept;
// Up to count numbers separated by runs of spaces, read locale-free. The
// values present are stored; missing ones leave out[] unchanged. Returns how
// many were read.
std::size_t KVTReadNumbers(const char* value, double* out, std::size_t count);
// One number in the form the writer gives numbers (decimal, with an
// exponent or not; older writers' comma for the point is taken too), blanks
// around it allowed, or inf, infinity or nan of either sign in any case. A
// decimal beyond the range of a double reads as the largest double of its
// sign, one too small for it as zero of its sign. False, out unchanged, for
// anything else: hexadecimal, trailing text, no digits.
bool KVTParseNumber(const char* value, double& out) noexcept;
// Up to count numbers separated by runs of spaces, each as KVTParseNumber
// reads one; missing ones leave out[] unchanged. False when one that is
// present is no number.
bool KVTParseNumbers(const char* value, double* out, std::size_t count) noexcept;

// A colour 0x00RRGGBB from "red green blue": decimal numbers separated by
// runs of spaces, each kept to its low byte. A part missing from the text
// keeps its value in base; nothing past the text is read.
std::uint32_t KVTReadColour(const char* value, std::uint32_t base) noexcept;

inline bool KVTAttributeNameEquals(const char* a, const char* b) noexcept
{
    // The names an element takes mostly differ in their first letter.
    return a[0] == b[0] && std::strcmp(a, b) == 0;
}

// Refuses a null list: KVTInvalidArgumentException "No attributes provided",
// raised as function.
void KVTRequireAttributes(const char** attributes, const char* function);

// Text attributes only: names[i] fills *fields[i], decoded from UTF-8.
void KVTReadTextAttributes(const char** attributes, std::initializer_list<const char*> names,
                           KVTCore::KVTString* const* fields,
                           std::size_t prefixCount = KVTAllAttributePrefixes);

template <class Take>
void KVTReadAttributes(const char** attributes, const char* const* names, std::size_t count,
                       Take&& take, std::size_t prefixCount = KVTAllAttributePrefixes)
{
    std::uint64_t taken = 0;
    if (count > 64)
        count = 64;
    for (const char** a = attributes; a && a[0]; a += 2) {
        const char* name = KVTStripAttributePrefix(a[0], prefixCount);
        for (std::size_t index = 0; index < count; ++index) {
            if (KVTAttributeNameEquals(name, names[index])) {
                if (!(taken & (std::uint64_t(1) << index))) {
                    taken |= std::uint64_t(1) << index;
                    take(index, a[1] ? a[1] : "");
                }
                break;
            }
        }
    }
}

template <class Take>
void KVTReadAttributes(const char** attributes, std::initializer_list<const char*> names,
                       Take&& take, std::size_t prefixCount)
{
    KVTReadAttributes(attributes, names.begin(), names.size(), take, prefixCount);
}

} // namespace KVTToolkit
