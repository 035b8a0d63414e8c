#pragma once

#include "kvtcore/String.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace KVTToolkit {

// A text held in 16 bytes, for the values and ids of a document's
// elements and properties: a string keeps 80 bytes and a heap block from 16
// units on, and hundreds of thousands of them are mostly short ASCII. ASCII of up to 15 characters
// stays inline, longer ASCII is one block of its bytes, other wide text one
// block of its UTF-16 units; a text those cannot give back exactly (a
// fixed-ASCII string, a zero unit) is kept as a string of its own. It reads
// like the string it was made from: text() gives that string again.
// Allocation failures raise KVTMemoryException.
class KVTCompactText {
public:
    KVTCompactText() noexcept : _room{}, _tag(0) {}
    explicit KVTCompactText(const KVTCore::KVTString& text);
    KVTCompactText(const KVTCompactText& other);
    KVTCompactText(KVTCompactText&& other) noexcept;
    KVTCompactText& operator=(const KVTCompactText& other);
    KVTCompactText& operator=(KVTCompactText&& other) noexcept;
    KVTCompactText& operator=(const KVTCore::KVTString& text);
    ~KVTCompactText() { _free(); }

    // Zero-terminated UTF-8 (null gives the empty text), decoded as the
    // string decodes it.
    void assignUTF8(const char* utf8);

    // What the string's unitCount gives.
    std::uint32_t unitCount() const noexcept;
    bool empty() const noexcept { return _tag == 0; }
    // The string it holds.
    KVTCore::KVTString text() const;
    // The bytes of an ASCII text (inline or one block), read in place, and
    // their count; null for the other forms, which text() gives.
    const char* asciiBytes(std::uint32_t& count) const noexcept
    {
        if (_tag <= kInlineMax) {
            count = _tag;
            return reinterpret_cast<const char*>(_room);
        }
        if (_tag != kASCIIBlock)
            return nullptr;
        count = _length();
        return static_cast<const char*>(_block());
    }
    operator KVTCore::KVTString() const { return text(); }

    // As the string compares.
    bool operator==(const KVTCore::KVTString& other) const;
    bool operator==(const wchar_t* other) const;
    bool operator==(const KVTCompactText& other) const;
    // The string's order of the two texts.
    bool operator<(const KVTCompactText& other) const;
    // What the string's hash gives, so that tables of these texts are
    // searched with strings.
    std::size_t hash() const noexcept;
    // Whether the text is these units (count of them) as a wide string.
    bool holdsUnits(const wchar_t* units, std::size_t count) const noexcept;
    // The same for ASCII bytes, a unit each.
    bool holdsUnits(const char* bytes, std::size_t count) const noexcept;

private:
    friend class KVTKeptHash;

    // The tag: an inline length (0 to 15), or one of the block forms.
    static constexpr std::uint8_t kInlineMax = 15;
    static constexpr std::uint8_t kASCIIBlock = 0x40;
    static constexpr std::uint8_t kUnitBlock = 0x60;
    static constexpr std::uint8_t kString = 0x80;

    void _free() noexcept;
    void _storeASCII(const char* bytes, std::size_t count);
    void _store(const KVTCore::KVTString& text);
    // A block of these units, each narrowed to Unit, as the text in form.
    template <class Unit>
    void _takeUnits(const wchar_t* units, std::uint32_t count, std::uint8_t form);
    void _copy(const KVTCompactText& other);
    // f(units, count) over the units of a text in a byte or unit form.
    template <class F>
    decltype(auto) _withUnits(F&& f) const;
    const KVTCore::KVTString& _string() const noexcept
    {
        return *static_cast<const KVTCore::KVTString*>(_block());
    }
    // A block form's block and length.
    void* _block() const noexcept;
    std::uint32_t _length() const noexcept;
    void _setBlock(void* block, std::uint32_t length) noexcept;

    alignas(8) unsigned char _room[15];
    std::uint8_t _tag;
};

// The hash of the last short text asked of it, kept with the text's bytes:
// an id hashed as its element begins is not hashed again as it ends.
class KVTKeptHash {
public:
    std::size_t of(const KVTCompactText& text) noexcept
    {
        if (text._tag > KVTCompactText::kInlineMax)
            return text.hash();
        const auto* bytes = reinterpret_cast<const unsigned char*>(&text);
        if (std::memcmp(bytes, _bytes, sizeof _bytes) != 0) {
            std::memcpy(_bytes, bytes, sizeof _bytes);
            _hash = text.hash();
        }
        return _hash;
    }

private:
    static_assert(sizeof(KVTCompactText) == 16);
    // No inline text's: its tag is above the inline lengths.
    alignas(8) unsigned char _bytes[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF};
    std::size_t _hash = 0;
};

} // namespace KVTToolkit
