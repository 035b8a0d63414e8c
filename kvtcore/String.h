#pragma once

#include "kvtcore/CoreMemory.h"
#include "kvtcore/Utf16.h"

#include <cstddef>
#include <cstdint>
#include <cwchar>
#include <string>
#include <string_view>

namespace KVTCore {

// The toolkit's string: UTF-16 text (one code unit per wchar_t, every unit
// <= 0xFFFF), short text inline and longer text on the heap. A second,
// narrow mode ("fixed ASCII") keeps text in the local 8-bit code page.
//
// Byte counts of wide text are UTF-16 byte counts (two per unit, see
// kvtcore/Utf16.h), whatever sizeof(wchar_t) is. A wide buffer of
// "n bytes" therefore holds KVTBytesToUnits(n) wchar_t.
//
// Failures raise exceptions of kvtcore/Exception.h.
class KVTString : public virtual KVTCoreMemory {
public:
    // "Everything up to the end" for substring counts.
    static constexpr std::size_t All = static_cast<std::size_t>(-1);
    // Units the inline buffer holds (15 characters and the terminator).
    static constexpr std::uint32_t InlineUnits = 16;
    // Narrow characters the inline buffer holds in fixed-ASCII mode.
    static constexpr std::uint32_t InlineASCIIBytes = 32;

    // Empty, the heap its home and no buffer yet. The room needs no zeros:
    // every store writes it whole.
    KVTString() noexcept : _length(0), _onHeap(true), _fixedASCII(false)
    {
        _room.heap.units = nullptr;
        _room.heap.capacity = 0;
    }
    // Zero-terminated UTF-8; null or "" gives the empty string.
    KVTString(const char* utf8);
    // Zero-terminated UTF-16; null or L"" gives the empty string.
    KVTString(const wchar_t* text);
    KVTString(const KVTString& other);
    KVTString(KVTString&& other) noexcept;
    ~KVTString() override;

    // Empties the string and releases its heap buffer.
    void destroy() noexcept;

    KVTString& operator=(const KVTString& other);
    KVTString& operator=(KVTString&& other) noexcept;

    void assign(const char* utf8);
    void assign(const char* utf8, std::size_t bytes);
    void assign(const wchar_t* text);

    // Appending to or from a fixed-ASCII string raises KVTNotImplementedException.
    void append(const KVTString& other);
    void append(const char* utf8);
    void append(const wchar_t* text);

    // The UTF-16 text, null when empty. Raises KVTNotImplementedException
    // on a (non-empty) fixed-ASCII string.
    operator const wchar_t*() const;

    // Characters: UTF-16 units, or bytes in fixed-ASCII mode.
    std::uint32_t unitCount() const noexcept { return _length; }
    // Units x 2 for wide text, bytes for fixed-ASCII text.
    std::size_t byteCount() const noexcept;
    bool isFixedASCII() const noexcept { return _fixedASCII; }
    // The narrow text of a fixed-ASCII string ("" when it is empty);
    // null for a wide string.
    const char* asciiText() const noexcept;

    bool operator==(const KVTString& other) const noexcept;
    bool operator!=(const KVTString& other) const noexcept { return !(*this == other); }
    // A null pointer equals only the empty string; an empty or fixed-ASCII
    // string equals no non-null pointer.
    bool operator==(const wchar_t* text) const noexcept;
    bool operator!=(const wchar_t* text) const noexcept { return !(*this == text); }
    // The order of the sorted containers: empty first, then unsigned
    // unit order. A fixed-ASCII left side is never less or greater; a
    // fixed-ASCII right side raises KVTNotImplementedException.
    bool operator<(const KVTString& other) const;
    bool operator>(const KVTString& other) const;
    // Equal strings hash alike (the hashed tables of ids use it).
    std::size_t hash() const noexcept;
    // Whether the string is these units (count of them) as wide text.
    bool holdsUnits(const wchar_t* units, std::size_t count) const noexcept
    {
        return _length == count && !_fixedASCII && (count == 0 || std::wmemcmp(_home(), units, count) == 0);
    }

    // Index of the character or substring in text, or -1. A reverse search
    // counts the offset from the end. A negative offset raises
    // KVTInvalidArgumentException.
    static int Find(const wchar_t* text, wchar_t character, int offset, bool reverse);
    static int Find(const wchar_t* text, const wchar_t* substring, int offset, bool reverse);
    int find(const wchar_t* substring, int offset = 0, bool reverse = false) const;
    int find(wchar_t character) const;

    KVTString substring(std::size_t start, std::size_t count = All) const;

    // Writes the text as UTF-8 into buffer (zero-terminated for wide text)
    // and returns the bytes written without the terminator. An empty string
    // writes nothing and returns 0.
    std::size_t getUTF8(char* buffer, std::size_t bufferBytes) const;
    // Allocates a zero-filled buffer with new[] (the caller releases it with
    // delete[]), stores it in *out and fills it as above.
    std::size_t getUTF8(char** out) const;

    // UTF-16 (inputBytes / 2 units, ending early at a zero unit) to UTF-8.
    // A surrogate pair becomes one four-byte sequence; a lone surrogate or
    // a unit above 0xFFFF becomes U+FFFD. Writes a terminator; returns the
    // bytes without it. A null output only counts.
    static std::size_t EncodeUTF8(const wchar_t* input, std::size_t inputBytes, char* output,
                                  std::size_t outputBytes);
    // UTF-8 (exactly inputBytes) to UTF-16; outputBytes is a UTF-16 byte
    // count. Four-byte sequences become surrogate pairs, and so does a pair
    // written as two three-byte sequences (as older writers stored them).
    // Whatever is not well-formed (overlong forms, lone encoded surrogates,
    // values beyond U+10FFFF, stray continuation bytes, a cut sequence)
    // becomes U+FFFD, one for each longest start of a sequence.
    // Writes a zero unit; returns the UTF-16 bytes without it. Output required.
    static std::size_t DecodeUTF8(const char* input, std::size_t inputBytes, wchar_t* output,
                                  std::size_t outputBytes);
    // Base64; standard = '+' '/' and '=' padding, otherwise '_' for '/' and
    // no padding. No terminator. A null output only counts.
    static std::size_t EncodeBase64(const void* input, std::size_t inputBytes, char* output,
                                    std::size_t outputBytes, bool standard);
    // Both XML forms write nothing XML 1.0 forbids: C0 controls other than
    // tab, line feed and carriage return, lone surrogates, U+FFFE and U+FFFF
    // become U+FFFD (in the escaping wide form a high surrogate without its
    // low half still raises "Not a valid Unicode string").
    //
    // Narrow XML escaping of exactly inputBytes bytes of UTF-8; every
    // character outside 0x20..0x7F becomes one reference (bytes that are not
    // UTF-8 become U+FFFD). Returns characters without the terminator. A
    // null output only counts.
    static std::size_t EncodeXML(const char* input, std::size_t inputBytes, char* output,
                                 std::size_t outputBytes);
    // Wide XML escaping of at most inputCount units, ending early at a zero
    // unit; outputBytes and the result are UTF-16 byte counts (result without
    // the terminator). A null output only counts.
    static std::size_t EncodeXML(const wchar_t* input, std::size_t inputCount, wchar_t* output,
                                 std::size_t outputBytes, bool escapeNonASCII);

    // A new fixed-ASCII string holding text unconverted; the caller deletes it.
    static KVTString* BuildFixedASCIIString(const char* text);

    // Locale-free number reading: any single non-digit in the integer part
    // is the decimal separator. Null reads as 0.
    static double StringToDouble(const char* text);

    // Turns the character between two digits into '.', in place.
    static wchar_t* RepairDecimalSeparator(wchar_t* text);

private:
    // Stores bytes of text (UTF-16 bytes, or narrow bytes with
    // decodeUTF8 / fixedASCII) as the string's new content.
    void _store(const void* buffer, std::size_t bytes, bool decodeUTF8, bool fixedASCII);
    void _append(const void* buffer, std::size_t bytes, bool decodeUTF8);
    wchar_t* _home() noexcept { return _onHeap ? _room.heap.units : _room.local; }
    const wchar_t* _home() const noexcept { return _onHeap ? _room.heap.units : _room.local; }
    // The heap buffer, null while the text is inline or there is none.
    wchar_t* _heap() const noexcept { return _onHeap ? _room.heap.units : nullptr; }
    // Units (or narrow bytes) the home holds.
    std::uint32_t _capacity() const noexcept
    {
        return _onHeap ? _room.heap.capacity : _fixedASCII ? InlineASCIIBytes : InlineUnits;
    }
    bool _holds(const void* pointer) const noexcept;
    // Non-empty narrow text (an empty string is empty in either mode).
    bool _narrow() const noexcept { return _fixedASCII && _length != 0; }
    void _moveFrom(KVTString& other) noexcept;
    // Copies a non-empty string into this empty one that has no heap buffer.
    void _copyFrom(const KVTString& other);

    // Inline text, or once the text has moved to the heap its buffer (which
    // then stays its home): never both, so they share the room.
    union _Room {
        wchar_t local[InlineUnits];
        struct {
            wchar_t* units;
            std::uint32_t capacity;
        } heap;
    } _room;
    std::uint32_t _length;
    // The heap member of _room is the one in use (with null units when
    // the string is empty and has no buffer).
    bool _onHeap;
    bool _fixedASCII;
};

// The text as UTF-8 ("" for an empty string), for callers that work with
// std::string (native paths, program output).
std::string KVTStringToUTF8(const KVTString& text);

// The hash of a wide string of these units (what KVTString::hash gives), so
// a table of strings can be searched with units that are not a string.
std::size_t KVTHashUnits(const wchar_t* units, std::size_t count) noexcept;

// For hashed containers keyed by strings.
struct KVTStringHash {
    std::size_t operator()(const KVTString& text) const noexcept { return text.hash(); }
};

// Length of the well-formed UTF-8 sequence at text[at] (shortest form, no
// surrogate, at most U+10FFFF), or 0 when none starts there.
std::size_t KVTUTF8SequenceLength(std::string_view text, std::size_t at) noexcept;

// File names are bytes. The file-name rule carries any byte string through
// wide text and back unchanged: well-formed UTF-8 decodes as usual (no
// three-byte surrogates), every other byte b becomes the lone surrogate
// U+DC00 + b, and such a unit (U+DC80..U+DCFF) is written back as the byte.
// Other lone surrogates are written as U+FFFD. A zero byte ends the name.
KVTString KVTStringFromNativeName(std::string_view bytes);
std::string KVTStringToNativeName(const KVTString& text);

// Text for a terminal or a line of a report: control characters (C0, DEL,
// C1, the bidirectional controls U+202A to U+202E and U+2066 to U+2069) and
// bytes that are not UTF-8 shown as \xNN, so that a name keeps to its line.
std::string KVTPrintable(std::string_view utf8);
// Appends what KVTPrintable(utf8) returns to out.
void KVTAppendPrintable(std::string& out, std::string_view utf8);

} // namespace KVTCore
