// Holds a text in the smallest of four forms, told apart by _tag: up to kInlineMax ASCII bytes in
// _room itself, with _tag as their count, or a block of ASCII bytes, a block of 16-bit units, or a
// whole KVTString, with the pointer and length kept in _room. _store picks the form by content,
// and the storing helpers allocate a new block before _free releases the old one, so a failed
// allocation leaves the former text. Comparisons and hashing read the byte and unit forms in place
// through _withUnits and leave the KVTString form to the string's own rules.
#define KVT_SOURCE_UNIT L"kvt/package/utility/CompactText"

#include "kvt/package/utility/CompactText.h"

#include "kvtcore/Exception.h"
#include "kvtcore/HashKernel.h"

#include <algorithm>
#include <cstring>
#include <new>

using namespace KVTCore;

namespace KVTToolkit {

namespace {

// The nothrow form lets a failure surface as KVTMemoryException, with where as the function
// reported. The caller owns the block, which must go back through plain operator delete, as _free
// does.
void* blockOf(std::size_t bytes, const char* where = "KVTToolkit::KVTCompactText::assign")
{
    void* block = ::operator new(bytes, std::nothrow);
    if (!block)
        KVT_THROW(KVTMemoryException, L"Failed to allocate text", where);
    return block;
}

} // namespace

[[gnu::hot]] KVTCompactText::KVTCompactText(const KVTString& text) : KVTCompactText()
{
    // _store ends by releasing whatever _tag names, so the members must be set up by the delegated
    // constructor before this runs.
    _store(text);
}

KVTCompactText::KVTCompactText(const KVTCompactText& other) : KVTCompactText()
{
    _copy(other);
}

KVTCompactText::KVTCompactText(KVTCompactText&& other) noexcept : _tag(other._tag)
{
    std::memcpy(_room, other._room, sizeof _room);
    // The pointer now lies in both objects; a zero tag makes the source empty, so that only this
    // one releases the block.
    other._tag = 0;
}

KVTCompactText& KVTCompactText::operator=(const KVTCompactText& other)
{
    if (this != &other)
        _copy(other);
    return *this;
}

KVTCompactText& KVTCompactText::operator=(KVTCompactText&& other) noexcept
{
    // Moving onto itself would free the block and then keep the pointer to it.
    if (this != &other) {
        _free();
        std::memcpy(_room, other._room, sizeof _room);
        _tag = other._tag;
        other._tag = 0;
    }
    return *this;
}

KVTCompactText& KVTCompactText::operator=(const KVTString& text)
{
    _store(text);
    return *this;
}

void* KVTCompactText::_block() const noexcept
{
    void* block;
    // _room is plain bytes, so the pointer is copied out rather than read through a cast, which
    // would ask for alignment. It is meaningful only when _tag is above kInlineMax.
    std::memcpy(&block, _room, sizeof block);
    return block;
}

std::uint32_t KVTCompactText::_length() const noexcept
{
    std::uint32_t length;
    // The length sits right behind the pointer and counts units, not bytes.
    std::memcpy(&length, _room + sizeof(void*), sizeof length);
    return length;
}

void KVTCompactText::_setBlock(void* block, std::uint32_t length) noexcept
{
    std::memcpy(_room, &block, sizeof block);
    std::memcpy(_room + sizeof(void*), &length, sizeof length);
}

[[gnu::hot]] void KVTCompactText::_free() noexcept
{
    // The string form was made with new and needs its destructor; the other blocks are raw memory.
    // The string's tag is above kInlineMax too, so it has to be tested first.
    if (_tag == kString)
        delete static_cast<KVTString*>(_block());
    else if (_tag > kInlineMax)
        ::operator delete(_block());
    // Zero is both the empty text and the mark that nothing is owned, so a second call does
    // nothing.
    _tag = 0;
}

void KVTCompactText::_storeASCII(const char* bytes, std::size_t count)
{
    // This branch frees before it copies, so short bytes must not lie in the block held. The
    // longer branch copies first and has no such limit.
    if (count <= kInlineMax) {
        _free();
        std::memcpy(_room, bytes, count);
        _tag = static_cast<std::uint8_t>(count);
        return;
    }
    // The length is kept in 32 bits and would be cut off beyond this.
    if (count > UINT32_MAX)
        KVT_THROW(KVTMemoryException, L"Failed to allocate text",
                  "KVTToolkit::KVTCompactText::assign");
    void* block = blockOf(count);
    std::memcpy(block, bytes, count);
    _free();
    _setBlock(block, static_cast<std::uint32_t>(count));
    _tag = kASCIIBlock;
}

template <class Unit>
void KVTCompactText::_takeUnits(const wchar_t* units, std::uint32_t count, std::uint8_t form)
{
    auto* block = static_cast<Unit*>(blockOf(std::size_t(count) * sizeof(Unit)));
    // Each unit is narrowed without a check, so the caller must have made sure that all of them
    // fit Unit. The copy comes before _free because units may belong to the string held here.
    for (std::uint32_t i = 0; i < count; ++i)
        block[i] = static_cast<Unit>(units[i]);
    _free();
    _setBlock(block, count);
    _tag = form;
}

[[gnu::hot]] void KVTCompactText::_store(const KVTString& text)
{
    // An empty text is never given a block; the ordering relies on a held string having at least
    // one unit.
    const std::uint32_t count = text.unitCount();
    if (count == 0) {
        _free();
        return;
    }
    // A fixed-ASCII string is not converted to wide text: units stays null, both scans are skipped
    // and the string is kept whole.
    bool ascii = !text.isFixedASCII(), zero = false;
    const wchar_t* units = ascii ? static_cast<const wchar_t*>(text) : nullptr;
    for (std::uint32_t i = 0; ascii && i < count; ++i)
        ascii = units[i] > 0 && units[i] < 0x80;
    if (ascii) {
        // Text handed in may be the text held: bytes first, then the store.
        char bytes[kInlineMax];
        if (count <= kInlineMax) {
            for (std::uint32_t i = 0; i < count; ++i)
                bytes[i] = static_cast<char>(units[i]);
            _storeASCII(bytes, count);
            return;
        }
        _takeUnits<char>(units, count, kASCIIBlock);
        return;
    }
    // A zero, or a unit wider than 16 bits, the block could not give back.
    for (std::uint32_t i = 0; units && i < count; ++i)
        zero = zero || units[i] == 0 || static_cast<std::uint32_t>(units[i]) > 0xFFFF;
    // A text with U+00E9 goes here at two bytes a unit. A single unit of 0x1F600, possible where
    // wchar_t has 32 bits, does not fit and goes to the string form below.
    if (units && !zero) {
        _takeUnits<char16_t>(units, count, kUnitBlock);
        return;
    }
    // Copied before _free, since text may be the very string held here.
    auto* kept = new (std::nothrow) KVTString(text);
    if (!kept)
        KVT_THROW(KVTMemoryException, L"Failed to allocate text",
                  "KVTToolkit::KVTCompactText::assign");
    _free();
    _setBlock(kept, count);
    _tag = kString;
}

void KVTCompactText::_copy(const KVTCompactText& other)
{
    // Inline text owns nothing, so the raw bytes can be copied without any allocation.
    if (other._tag <= kInlineMax) {
        _free();
        std::memcpy(_room, other._room, sizeof _room);
        _tag = other._tag;
    } else if (other._tag == kASCIIBlock) {
        // Known to be ASCII, so the scan in _store is spared. Such a block is longer than
        // kInlineMax, so a new block is made here too.
        _storeASCII(static_cast<const char*>(other._block()), other._length());
    } else {
        // The remaining forms pass through a temporary string and have their form chosen anew.
        _store(other.text());
    }
}

void KVTCompactText::assignUTF8(const char* utf8)
{
    if (!utf8) {
        _free();
        return;
    }
    std::size_t count = 0;
    // Subtracting one folds two tests into one: 0 wraps to 0xFF and 0x80 becomes 0x7F, both of
    // which stop the scan, while 0x01 to 0x7F go on.
    while (static_cast<unsigned char>(utf8[count] - 1) < 0x7F)
        ++count;
    // Stopping at the terminator means pure ASCII, where bytes and units are the same and no
    // decoding is needed.
    if (utf8[count] == 0) {
        _storeASCII(utf8, count);
        return;
    }
    KVTString decoded;
    decoded.assign(utf8);
    _store(decoded);
}

std::uint32_t KVTCompactText::unitCount() const noexcept
{
    if (_tag <= kInlineMax)
        return _tag;
    return _tag == kString ? static_cast<const KVTString*>(_block())->unitCount() : _length();
}

KVTString KVTCompactText::text() const
{
    KVTString made;
    if (_tag <= kInlineMax) {
        made.assign(reinterpret_cast<const char*>(_room), _tag);
    } else if (_tag == kASCIIBlock) {
        made.assign(static_cast<const char*>(_block()), _length());
    } else if (_tag == kUnitBlock) {
        // _store lets no zero into a unit block, so the terminated copy made here is taken over in
        // full.
        const auto* units = static_cast<const char16_t*>(_block());
        const std::uint32_t count = _length();
        // A failed allocation raises the typed error, not std::bad_alloc.
        auto* wide = static_cast<wchar_t*>(
            blockOf((std::size_t(count) + 1) * sizeof(wchar_t), "KVTToolkit::KVTCompactText::text"));
        for (std::uint32_t i = 0; i < count; ++i)
            wide[i] = static_cast<wchar_t>(units[i]);
        wide[count] = 0;
        // The buffer is raw memory without an owner, so it has to be released on the failing path
        // as well.
        try {
            made.assign(wide);
        } catch (...) {
            ::operator delete(wide);
            throw;
        }
        ::operator delete(wide);
    } else {
        made = _string();
    }
    return made;
}

bool KVTCompactText::operator==(const KVTString& other) const
{
    if (_tag == kString)
        return _string() == other;
    const std::uint32_t count = unitCount();
    if (count != other.unitCount())
        return false;
    // Two empty texts are equal even if the other is fixed ASCII, so this comes before that test,
    // which in turn guards the conversion to wide text.
    if (count == 0)
        return true;
    if (other.isFixedASCII())
        return false;
    return *this == static_cast<const wchar_t*>(other);
}

bool KVTCompactText::operator==(const wchar_t* other) const
{
    if (_tag == kString)
        return _string() == other;
    const std::uint32_t count = unitCount();
    if (!other)
        return count == 0;
    if (count == 0)
        return false;
    if (_tag == kUnitBlock) {
        const auto* units = static_cast<const char16_t*>(_block());
        // The length of other is unknown, so its terminator ends the walk before anything behind
        // it is read. The last test refuses a longer text: "abc" against L"abcd" fails at
        // other[3].
        for (std::uint32_t i = 0; i < count; ++i)
            if (other[i] == 0 || other[i] != static_cast<wchar_t>(units[i]))
                return false;
        return other[count] == 0;
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(_tag <= kInlineMax ? _room : _block());
    for (std::uint32_t i = 0; i < count; ++i)
        if (other[i] == 0 || other[i] != static_cast<wchar_t>(bytes[i]))
            return false;
    return other[count] == 0;
}

// Applies f to the units of a text in a byte or unit form, read in place.
template <class F>
decltype(auto) KVTCompactText::_withUnits(F&& f) const
{
    // Callers must deal with the string form first; here it would fall through to the last return
    // and be read as bytes. f is instantiated for both unit types and must return the same type
    // for each.
    if (_tag == kUnitBlock)
        return f(static_cast<const char16_t*>(_block()), _length());
    if (_tag <= kInlineMax)
        return f(reinterpret_cast<const unsigned char*>(_room), std::uint32_t(_tag));
    return f(static_cast<const unsigned char*>(_block()), _length());
}

namespace {

// Unsigned unit order, then length: the string's order of wide texts.
template <class A, class B>
bool unitsBefore(const A* a, std::uint32_t countA, const B* b, std::uint32_t countB) noexcept
{
    const std::uint32_t common = countA < countB ? countA : countB;
    // memcmp orders unsigned bytes, which suits only one-byte units. On a little-endian machine it
    // would put 0x0201 (bytes 01 02) before 0x0102 (bytes 02 01), so wider units are compared by
    // value.
    if constexpr (sizeof(A) == 1 && sizeof(B) == 1) {
        if (const int order = std::memcmp(a, b, common))
            return order < 0;
    } else {
        for (std::uint32_t i = 0; i < common; ++i)
            if (std::uint32_t(a[i]) != std::uint32_t(b[i]))
                return std::uint32_t(a[i]) < std::uint32_t(b[i]);
    }
    return countA < countB;
}

template <class A, class B>
bool sameUnits(const A* a, const B* b, std::uint32_t count) noexcept
{
    // For equality byte order does not matter, so units of one size can be compared as raw memory.
    // The caller must have found the lengths equal.
    if constexpr (sizeof(A) == sizeof(B))
        return std::memcmp(a, b, count * sizeof(A)) == 0;
    for (std::uint32_t i = 0; i < count; ++i)
        if (std::uint32_t(a[i]) != std::uint32_t(b[i]))
            return false;
    return true;
}

} // namespace

bool KVTCompactText::operator==(const KVTCompactText& other) const
{
    // The tag is the length here, and only that many bytes are compared, because the rest of _room
    // may hold leftovers of an earlier text.
    if (_tag <= kInlineMax && other._tag <= kInlineMax)
        return _tag == other._tag && std::memcmp(_room, other._room, _tag) == 0;
    // With the sides swapped, the overload for strings settles it, also when both hold a string.
    if (_tag == kString)
        return other == _string();
    if (other._tag == kString)
        return *this == other._string();
    return _withUnits([&](const auto* mine, std::uint32_t count) {
        return other._withUnits([&](const auto* theirs, std::uint32_t otherCount) {
            return count == otherCount && sameUnits(mine, theirs, count);
        });
    });
}

bool KVTCompactText::operator<(const KVTCompactText& other) const
{
    // The string form compared as the string compares: empty first, a
    // fixed-ASCII left side never less, a fixed-ASCII right side refused by
    // its conversion to wide text.
    if (_tag == kString && other._tag == kString)
        return _string() < other._string();
    if (_tag == kString) {
        const KVTString& held = _string();
        // A held string has at least one unit, so it is never before an empty text.
        if (other._tag == 0 || held.isFixedASCII())
            return false;
        return other._withUnits([&](const auto* theirs, std::uint32_t count) {
            return unitsBefore(static_cast<const wchar_t*>(held), held.unitCount(), theirs, count);
        });
    }
    if (other._tag == kString) {
        const KVTString& held = other._string();
        // Answered before the conversion below, so an empty left side is less even than a
        // fixed-ASCII string.
        if (_tag == 0)
            return true;
        const wchar_t* theirs = held;
        return _withUnits([&](const auto* mine, std::uint32_t count) {
            return unitsBefore(mine, count, theirs, held.unitCount());
        });
    }
    // Every unit of these forms is at most 0xFFFF: unsigned order is the
    // string's.
    return _withUnits([&](const auto* mine, std::uint32_t count) {
        return other._withUnits([&](const auto* theirs, std::uint32_t otherCount) {
            return unitsBefore(mine, count, theirs, otherCount);
        });
    });
}

std::size_t KVTCompactText::hash() const noexcept
{
    if (_tag == kString)
        return _string().hash();
    // Equal texts in these forms always share one form, since _store chooses by content, so they
    // pass the same units and get the same hash.
    return _withUnits(
        [](const auto* units, std::uint32_t count) { return KVTHashUnitsOf(units, count); });
}

bool KVTCompactText::holdsUnits(const wchar_t* units, std::size_t count) const noexcept
{
    if (_tag == kString)
        return _string().holdsUnits(units, count);
    return _withUnits([&](const auto* mine, std::uint32_t length) {
        // The count is given, so units needs no terminator. The comparison is made in the wider
        // type, and a count beyond 32 bits simply does not match.
        return length == count && sameUnits(mine, units, length);
    });
}

bool KVTCompactText::holdsUnits(const char* bytes, std::size_t count) const noexcept
{
    if (_tag == kString) {
        const KVTString& held = _string();
        // Tested before the conversion to wide text below, which a fixed-ASCII string refuses.
        if (held.isFixedASCII() || held.unitCount() != count)
            return false;
        return count == 0 || sameUnits(static_cast<const wchar_t*>(held), bytes, count);
    }
    return _withUnits([&](const auto* mine, std::uint32_t length) {
        return length == count && sameUnits(mine, bytes, length);
    });
}

} // namespace KVTToolkit
