#include "kvtcore/String.h"

#include "kvtcore/Exception.h"
#include "kvtcore/HashKernel.h"
#include "kvtcore/Utf16.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <limits>
#include <memory>
#include <new>

#define KVT_SOURCE_UNIT L"kvtcore/ansi/String"

namespace KVTCore {

namespace {

const wchar_t* const kFixedASCIIMessage = L"This method is not available for fixed ASCII strings.";

// Heap buffers above this many units are never reused for shorter text.
constexpr std::uint32_t kReuseLimit = 65;

// Longest text a string can hold; keeps length + terminator in 32 bits.
constexpr std::size_t kMaxLength = std::numeric_limits<std::uint32_t>::max() - 2;

std::size_t wideLength(const wchar_t* text) noexcept { return text ? std::wcslen(text) : 0; }

// Temporary wide buffer, zero-filled; null when the allocation fails.
std::unique_ptr<wchar_t[]> newUnits(std::size_t units) noexcept
{
    if (units > kMaxLength + 2)
        return nullptr;
    std::unique_ptr<wchar_t[]> buffer(new (std::nothrow) wchar_t[units]);
    if (buffer)
        std::wmemset(buffer.get(), 0, units);
    return buffer;
}

// Units of UTF-8 decoded on the stack; most texts a document holds fit, so
// storing one costs no allocation besides the string's own.
constexpr std::size_t kStackDecodeUnits = 256;

// Decodes UTF-8 (at most one unit per input byte) into local when it fits,
// else into a new buffer held by heap, and turns bytes into the UTF-16 byte
// count of the result. Returns the decoded units.
const wchar_t* decodeForStore(const char* utf8, std::size_t& bytes, wchar_t (&local)[kStackDecodeUnits],
                              std::unique_ptr<wchar_t[]>& heap, const char* where)
{
    wchar_t* decoded = local;
    if (bytes + 1 > kStackDecodeUnits) {
        heap = newUnits(bytes + 1);
        if (!heap)
            KVT_THROW(KVTMemoryException, L"Failed to allocate decoding buffer", where);
        decoded = heap.get();
    }
    bytes = KVTString::DecodeUTF8(utf8, bytes, decoded, KVTUnitBytes(bytes + 1));
    return decoded;
}

// Whether bytes of text are all ASCII, eight at a time.
bool isASCII(const char* text, std::size_t bytes) noexcept
{
    std::size_t i = 0;
    std::uint64_t high = 0;
    for (; i + 8 <= bytes; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, text + i, 8);
        high |= word;
    }
    for (; i < bytes; ++i)
        high |= static_cast<unsigned char>(text[i]);
    return (high & 0x8080808080808080ull) == 0;
}

// ASCII a unit a byte.
void widenASCII(const char* text, std::size_t count, wchar_t* to) noexcept
{
    const auto* in = reinterpret_cast<const unsigned char*>(text);
    for (std::size_t i = 0; i < count; ++i)
        to[i] = static_cast<wchar_t>(in[i]);
}

// Unit comparison in unsigned 16-bit order; a prefix sorts first.
int compareUnits(const wchar_t* a, std::size_t aCount, const wchar_t* b, std::size_t bCount) noexcept
{
    const std::size_t n = aCount < bCount ? aCount : bCount;
    std::size_t i = 0;
    // Ids share long prefixes: equal runs are skipped two units at a time.
    if constexpr (sizeof(wchar_t) == 4) {
        for (; i + 2 <= n; i += 2) {
            std::uint64_t x, y;
            std::memcpy(&x, a + i, 8);
            std::memcpy(&y, b + i, 8);
            if (x != y)
                break;
        }
    }
    for (; i < n; ++i) {
        const auto ua = static_cast<std::uint32_t>(a[i]);
        const auto ub = static_cast<std::uint32_t>(b[i]);
        if (ua != ub)
            return ua < ub ? -1 : 1;
    }
    if (aCount == bCount)
        return 0;
    return aCount < bCount ? -1 : 1;
}

} // namespace

// ---------------------------------------------------------------- lifetime

KVTString::KVTString(const char* utf8) : KVTString()
{
    assign(utf8);
}

KVTString::KVTString(const wchar_t* text) : KVTString()
{
    assign(text);
}

KVTString::KVTString(const KVTString& other) : KVTString()
{
    if (other._length != 0)
        _copyFrom(other);
}

// What _store makes of the other string's text in a string without a heap
// buffer, without the general path: the other home is zero after the text.
void KVTString::_copyFrom(const KVTString& other)
{
    const std::size_t bytes = other.byteCount();
    const std::size_t realBytes = other._fixedASCII ? bytes : std::size_t(other._length) * sizeof(wchar_t);
    if (bytes + 2 < 33) {
        if (!other._onHeap) {
            std::memcpy(&_room, &other._room, sizeof _room);
        } else {
            std::memcpy(_room.local, other._room.heap.units, realBytes);
            std::memset(reinterpret_cast<char*>(_room.local) + realBytes, 0, sizeof _room - realBytes);
        }
        _onHeap = false;
    } else {
        const std::uint32_t capacity = other._length + 1;
        wchar_t* fresh = new (std::nothrow) wchar_t[capacity];
        if (!fresh)
            KVT_THROW(KVTMemoryException, L"Failed to allocate new heap buffer", "KVTCore::KVTString::_store");
        std::memcpy(fresh, other._room.heap.units, realBytes);
        std::memset(reinterpret_cast<char*>(fresh) + realBytes, 0, capacity * sizeof(wchar_t) - realBytes);
        _room.heap.units = fresh;
        _room.heap.capacity = capacity;
        _onHeap = true;
    }
    _length = other._length;
    _fixedASCII = other._fixedASCII;
}

KVTString::KVTString(KVTString&& other) noexcept : KVTString()
{
    _moveFrom(other);
}

KVTString::~KVTString()
{
    destroy();
}

[[gnu::hot]] void KVTString::destroy() noexcept
{
    delete[] _heap();
    std::memset(&_room, 0, sizeof _room);
    _room.heap.units = nullptr;
    _room.heap.capacity = 0;
    _length = 0;
    _onHeap = true;
    _fixedASCII = false;
}

void KVTString::_moveFrom(KVTString& other) noexcept
{
    destroy();
    if (other._length == 0) {
        other.destroy();
        return;
    }
    std::memcpy(&_room, &other._room, sizeof _room);
    _length = other._length;
    _onHeap = other._onHeap;
    _fixedASCII = other._fixedASCII;
    // The buffer is this string's now.
    if (other._onHeap)
        other._room.heap.units = nullptr;
    other.destroy();
}

KVTString& KVTString::operator=(const KVTString& other)
{
    if (this == &other)
        return *this;
    if (other._length == 0)
        destroy();
    else if (!_heap())
        _copyFrom(other);
    else
        _store(other._home(), other.byteCount(), false, other._fixedASCII);
    return *this;
}

KVTString& KVTString::operator=(KVTString&& other) noexcept
{
    if (this != &other)
        _moveFrom(other);
    return *this;
}

[[gnu::hot]] void KVTString::assign(const char* utf8)
{
    if (!utf8 || !*utf8)
        destroy();
    else
        _store(utf8, std::strlen(utf8), true, false);
}

void KVTString::assign(const char* utf8, std::size_t bytes)
{
    if (!utf8 || bytes == 0)
        destroy();
    else
        _store(utf8, bytes, true, false);
}

[[gnu::hot]] void KVTString::assign(const wchar_t* text)
{
    if (!text || !*text) {
        destroy();
        return;
    }
    const std::size_t length = std::wcslen(text);
    if (_heap() || length > kMaxLength) {
        _store(text, KVTUnitBytes(length), false, false);
        return;
    }
    // Text into a string without a heap buffer, what most stores are, takes
    // no general path. Short text: the room is made whole beside it (zero
    // after the text) and put in place, which also reads a source inside
    // the room before it is written.
    if (length < InlineUnits) {
        _Room room{};
        std::memcpy(room.local, text, length * sizeof(wchar_t));
        std::memcpy(&_room, &room, sizeof _room);
        _onHeap = false;
    } else {
        // Longer text cannot lie in the room: a buffer of its size and the
        // terminator.
        wchar_t* fresh = new (std::nothrow) wchar_t[length + 1];
        if (!fresh)
            KVT_THROW(KVTMemoryException, L"Failed to allocate new heap buffer", "KVTCore::KVTString::_store");
        std::memcpy(fresh, text, length * sizeof(wchar_t));
        fresh[length] = 0;
        _room.heap.units = fresh;
        _room.heap.capacity = static_cast<std::uint32_t>(length + 1);
        _onHeap = true;
    }
    _length = static_cast<std::uint32_t>(length);
    _fixedASCII = false;
}

[[gnu::hot]] bool KVTString::_holds(const void* pointer) const noexcept
{
    const auto p = reinterpret_cast<std::uintptr_t>(pointer);
    const auto in = reinterpret_cast<std::uintptr_t>(&_room);
    if (p >= in && p < in + sizeof(_room))
        return true;
    if (!_heap())
        return false;
    const auto heap = reinterpret_cast<std::uintptr_t>(_heap());
    return p >= heap && p < heap + std::size_t(_capacity()) * sizeof(wchar_t);
}

[[gnu::hot]] void KVTString::_store(const void* buffer, std::size_t bytes, bool decodeUTF8, bool fixedASCII)
{
    static const char* const where = "KVTCore::KVTString::_store";
    if (decodeUTF8 && fixedASCII)
        KVT_THROW(KVTInvalidArgumentException, L"Usage of these parameters cannot be combined.", where);

    // Short UTF-8 (at most a unit a byte) goes straight into the room of a
    // string without a heap buffer: ASCII, what most attribute texts are,
    // widened as it is read, anything else through the decoder.
    if (decodeUTF8 && bytes < InlineUnits && !_heap() && !_holds(buffer)) {
        const auto* in = static_cast<const unsigned char*>(buffer);
        std::memset(&_room, 0, sizeof _room);
        std::size_t length = 0;
        while (length < bytes && in[length] < 0x80) {
            _room.local[length] = static_cast<wchar_t>(in[length]);
            ++length;
        }
        if (length < bytes)
            length = KVTBytesToUnits(DecodeUTF8(static_cast<const char*>(buffer), bytes, _room.local,
                                                KVTUnitBytes(InlineUnits)));
        _onHeap = false;
        _length = static_cast<std::uint32_t>(length);
        _fixedASCII = false;
        return;
    }

    // ASCII from elsewhere is widened straight into the string's home; other
    // UTF-8 is decoded first, and text that lives in this string's own
    // storage copied first.
    const bool widen = decodeUTF8 && !_holds(buffer) && isASCII(static_cast<const char*>(buffer), bytes);
    std::unique_ptr<wchar_t[]> staged;
    wchar_t local[kStackDecodeUnits];
    if (widen) {
        if (bytes > kMaxLength)
            KVT_THROW(KVTMemoryException, L"Failed to allocate new heap buffer", where);
        bytes = KVTUnitBytes(bytes);
    } else if (decodeUTF8) {
        buffer = decodeForStore(static_cast<const char*>(buffer), bytes, local, staged, where);
    }

    const std::size_t length = fixedASCII ? bytes : KVTBytesToUnits(bytes);
    const std::size_t realBytes = fixedASCII ? bytes : length * sizeof(wchar_t);
    if (length > kMaxLength)
        KVT_THROW(KVTMemoryException, L"Failed to allocate new heap buffer", where);

    if (!decodeUTF8 && _holds(buffer)) {
        staged = newUnits(realBytes / sizeof(wchar_t) + 1);
        if (!staged)
            KVT_THROW(KVTMemoryException, L"Failed to allocate new heap buffer", where);
        std::memcpy(staged.get(), buffer, realBytes);
        buffer = staged.get();
    }
    auto fill = [&](wchar_t* to) {
        if (widen)
            widenASCII(static_cast<const char*>(buffer), length, to);
        else
            std::memcpy(to, buffer, realBytes);
    };

    wchar_t* const heap = _heap();
    if (!heap && bytes + 2 < 33) {
        fill(_room.local);
        std::memset(reinterpret_cast<char*>(_room.local) + realBytes, 0, sizeof _room - realBytes);
        _onHeap = false;
        _length = static_cast<std::uint32_t>(length);
    } else {
        const bool reuse = heap && length < _room.heap.capacity && _room.heap.capacity < kReuseLimit;
        if (!reuse) {
            // Allocate before releasing, so a failure leaves the string as it was.
            const auto capacity = static_cast<std::uint32_t>(length + 1);
            wchar_t* fresh = new (std::nothrow) wchar_t[capacity];
            if (!fresh)
                KVT_THROW(KVTMemoryException, L"Failed to allocate new heap buffer", where);
            delete[] heap;
            _room.heap.units = fresh;
            _room.heap.capacity = capacity;
        }
        _onHeap = true;
        _length = static_cast<std::uint32_t>(length);
        fill(_room.heap.units);
        std::memset(reinterpret_cast<char*>(_room.heap.units) + realBytes, 0,
                    std::size_t(_room.heap.capacity) * sizeof(wchar_t) - realBytes);
    }
    // Wide text clears the narrow mode so it is never read as bytes.
    _fixedASCII = fixedASCII;
}

void KVTString::_append(const void* buffer, std::size_t bytes, bool decodeUTF8)
{
    static const char* const where = "KVTCore::KVTString::_append";
    if (_narrow())
        KVT_THROW(KVTNotImplementedException, kFixedASCIIMessage, where);
    if (bytes == 0)
        return;
    if (_length == 0) {
        _store(buffer, bytes, decodeUTF8, false);
        return;
    }

    std::unique_ptr<wchar_t[]> decoded;
    wchar_t local[kStackDecodeUnits];
    if (decodeUTF8)
        buffer = decodeForStore(static_cast<const char*>(buffer), bytes, local, decoded, where);
    const std::size_t added = KVTBytesToUnits(bytes);
    if (added == 0)
        return;
    const std::size_t length = std::size_t(_length) + added;
    if (length > kMaxLength)
        KVT_THROW(KVTMemoryException, L"Failed to allocate new buffer", where);

    if (length + 2 > _capacity()) {
        std::unique_ptr<wchar_t[]> joined;
        const bool homeServes = _heap() ? length < _capacity() && _capacity() < kReuseLimit
                                        : length < InlineUnits;
        // A new buffer at least doubles, so a text built by appending costs
        // linear time however many pieces it comes in.
        std::size_t capacity = homeServes ? length + 1
                                          : std::max<std::size_t>(length + 2, std::size_t(_capacity()) * 2);
        capacity = std::min(capacity, kMaxLength + 2);
        joined = newUnits(capacity);
        if (!joined)
            KVT_THROW(KVTMemoryException, L"Failed to allocate new buffer", where);
        std::wmemcpy(joined.get(), _home(), _length);
        std::wmemcpy(joined.get() + _length, static_cast<const wchar_t*>(buffer), added);
        if (homeServes) {
            // Stored again in the home it has (inline, or a small heap buffer).
            _store(joined.get(), KVTUnitBytes(length), false, false);
        } else {
            delete[] _heap();
            _room.heap.units = joined.release();
            _room.heap.capacity = static_cast<std::uint32_t>(capacity);
            _onHeap = true;
            _length = static_cast<std::uint32_t>(length);
        }
    } else {
        // Text written past the old end never overlaps a source inside it.
        std::wmemmove(_home() + _length, static_cast<const wchar_t*>(buffer), added);
        _length = static_cast<std::uint32_t>(length);
    }
}

void KVTString::append(const KVTString& other)
{
    if (_narrow() || other._narrow())
        KVT_THROW(KVTNotImplementedException, kFixedASCIIMessage, "KVTCore::KVTString::append");
    if (other._length == 0)
        return;
    if (&other == this) {
        const KVTString copy(other);
        _append(copy._home(), copy.byteCount(), false);
        return;
    }
    _append(other._home(), other.byteCount(), false);
}

void KVTString::append(const char* utf8)
{
    _append(utf8, utf8 ? std::strlen(utf8) : 0, true);
}

void KVTString::append(const wchar_t* text)
{
    _append(text, KVTUnitBytes(wideLength(text)), false);
}

// ------------------------------------------------------------------ access

KVTString::operator const wchar_t*() const
{
    if (_length == 0)
        return nullptr;
    if (_fixedASCII)
        KVT_THROW(KVTNotImplementedException, kFixedASCIIMessage, "KVTCore::KVTString::operator const wchar_t*");
    return _home();
}

std::size_t KVTString::byteCount() const noexcept
{
    return _fixedASCII ? std::size_t(_length) : KVTUnitBytes(_length);
}

const char* KVTString::asciiText() const noexcept
{
    if (!_fixedASCII)
        return nullptr;
    if (_length == 0)
        return "";
    return reinterpret_cast<const char*>(_home());
}

// -------------------------------------------------------------- comparison

bool KVTString::operator==(const KVTString& other) const noexcept
{
    if (_length != other._length)
        return false;
    // Lookups often hold the very string they look for.
    if (_length == 0 || this == &other)
        return true;
    if (_fixedASCII != other._fixedASCII)
        return false;
    // Equal is equal bytes in either mode: the library's wide compare
    // beats a loop over the units.
    return std::memcmp(_home(), other._home(), _fixedASCII ? std::size_t(_length) : _length * sizeof(wchar_t)) == 0;
}

std::size_t KVTString::hash() const noexcept
{
    if (!_fixedASCII)
        return KVTHashUnits(_home(), _length);
    // FNV-1a over the bytes of narrow text, from another start than wide
    // text: the two modes never compare equal.
    using Kernel = tKVTFNV1A64HashKernel<>;
    if (_length == 0)
        return 0;
    std::uint64_t h = ~Kernel::OffsetBasis;
    const auto* bytes = reinterpret_cast<const unsigned char*>(_home());
    for (std::uint32_t i = 0; i < _length; ++i)
        h = (h ^ bytes[i]) * Kernel::Prime;
    return static_cast<std::size_t>(h);
}

[[gnu::hot]] std::size_t KVTHashUnits(const wchar_t* units, std::size_t count) noexcept
{
    return KVTHashUnitsOf(units, count);
}

bool KVTString::operator==(const wchar_t* text) const noexcept
{
    if (!text)
        return _length == 0;
    if (_length == 0 || _fixedASCII)
        return false;
    const wchar_t* own = _home();
    for (std::uint32_t i = 0; i < _length; ++i) {
        if (text[i] == 0 || text[i] != own[i])
            return false;
    }
    return text[_length] == 0;
}

namespace {

// The container order shared by < and >: empty first, a fixed-ASCII left
// side equal to everything else, and a fixed-ASCII right side refused by its
// conversion to wide text.
int order(const KVTString& left, const KVTString& right)
{
    if (left.unitCount() == 0)
        return right.unitCount() != 0 ? -1 : 0;
    if (right.unitCount() == 0)
        return 1;
    if (left.isFixedASCII())
        return 0;
    const wchar_t* rightText = right;
    return compareUnits(left, left.unitCount(), rightText, right.unitCount());
}

} // namespace

bool KVTString::operator<(const KVTString& other) const
{
    // Two wide texts, what every table of ids compares.
    if (_length != 0 && other._length != 0 && !_fixedASCII && !other._fixedASCII)
        return compareUnits(_home(), _length, other._home(), other._length) < 0;
    return order(*this, other) < 0;
}

bool KVTString::operator>(const KVTString& other) const
{
    if (_length != 0 && other._length != 0 && !_fixedASCII && !other._fixedASCII)
        return compareUnits(_home(), _length, other._home(), other._length) > 0;
    return order(*this, other) > 0;
}

// ------------------------------------------------------ search and slicing

int KVTString::Find(const wchar_t* text, wchar_t character, int offset, bool reverse)
{
    if (offset < 0)
        KVT_THROW(KVTInvalidArgumentException, L"iOffset must be greater than or equal to zero.",
                  "KVTCore::KVTString::Find");
    const std::size_t length = wideLength(text);
    if (length == 0 || std::size_t(offset) >= length)
        return -1;
    if (reverse) {
        for (std::size_t i = length - std::size_t(offset); i-- > 0;) {
            if (text[i] == character)
                return static_cast<int>(i);
        }
    } else {
        for (std::size_t i = std::size_t(offset); i < length; ++i) {
            if (text[i] == character)
                return static_cast<int>(i);
        }
    }
    return -1;
}

int KVTString::Find(const wchar_t* text, const wchar_t* substring, int offset, bool reverse)
{
    if (!text || !substring)
        return -1;
    const std::size_t length = std::wcslen(text);
    const std::size_t wanted = std::wcslen(substring);
    int candidate = Find(text, substring[0], offset, reverse);
    while (candidate != -1) {
        const auto at = std::size_t(candidate);
        const bool fits = at + wanted <= length;
        if (fits && std::wmemcmp(text + at, substring, wanted) == 0)
            return candidate;
        // Forward, a candidate without room ends the search; in reverse the
        // candidates further left still have room.
        if (!fits && !reverse)
            return -1;
        candidate = reverse ? Find(text, substring[0], static_cast<int>(length - at), true)
                            : Find(text, substring[0], candidate + 1, false);
    }
    return -1;
}

int KVTString::find(const wchar_t* substring, int offset, bool reverse) const
{
    return Find(static_cast<const wchar_t*>(*this), substring, offset, reverse);
}

int KVTString::find(wchar_t character) const
{
    return Find(static_cast<const wchar_t*>(*this), character, 0, false);
}

KVTString KVTString::substring(std::size_t start, std::size_t count) const
{
    static const char* const where = "KVTCore::KVTString::substring";
    if (_narrow())
        KVT_THROW(KVTNotImplementedException, kFixedASCIIMessage, where);
    if (start >= _length)
        KVT_THROW(KVTInvalidArgumentException, L"Invalid starting position", where);
    if (count > _length - start)
        count = _length - start;
    std::unique_ptr<wchar_t[]> units = newUnits(count + 1);
    if (!units)
        KVT_THROW(KVTMemoryException, L"Failed to allocate buffer", where);
    std::wmemcpy(units.get(), _home() + start, count);
    return KVTString(units.get());
}

// ------------------------------------------------------------- UTF-8 output

std::size_t KVTString::getUTF8(char* buffer, std::size_t bufferBytes) const
{
    if (_length == 0)
        return 0;
    if (!buffer || bufferBytes == 0)
        KVT_THROW(KVTInvalidArgumentException, L"No output buffer provided", "KVTCore::KVTString::getUTF8");
    if (_fixedASCII) {
        const std::size_t n = _length < bufferBytes ? _length : bufferBytes;
        std::memcpy(buffer, _home(), n);
        return n;
    }
    return EncodeUTF8(_home(), KVTUnitBytes(_length), buffer, bufferBytes);
}

std::size_t KVTString::getUTF8(char** out) const
{
    static const char* const where = "KVTCore::KVTString::getUTF8";
    if (!out)
        KVT_THROW(KVTInvalidArgumentException, L"No output buffer provided", where);
    const std::size_t bytes = _fixedASCII ? std::size_t(_length) + 1 : std::size_t(_length) * 6 + 1;
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[bytes]);
    if (!buffer)
        KVT_THROW(KVTMemoryException, L"Failed to allocate buffer", where);
    std::memset(buffer.get(), 0, bytes);
    const std::size_t written = getUTF8(buffer.get(), bytes);
    *out = buffer.release();
    return written;
}

// ------------------------------------------------------------------ UTF-8

namespace {

constexpr std::uint32_t kReplacement = 0xFFFD;

// First and last lone surrogate that stand for a byte under the file-name rule.
constexpr std::uint32_t kEscapedByteFirst = 0xDC80;
constexpr std::uint32_t kEscapedByteLast = 0xDCFF;

// The well-formed UTF-8 sequence at in[i] (shortest form, no surrogate, at
// most U+10FFFF): returns its length and puts its code point in code. When
// none starts there, returns 0 and puts in code how many bytes the longest
// start of one takes (at least 1): the bytes one U+FFFD replaces.
std::size_t readSequence(const unsigned char* in, std::size_t i, std::size_t n, std::uint32_t& code) noexcept
{
    const std::uint32_t lead = in[i];
    if (lead < 0x80) {
        code = lead;
        return 1;
    }
    std::size_t need;
    std::uint32_t low = 0x80, high = 0xBF; // the second byte's range
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 3;
        if (lead == 0xE0)
            low = 0xA0; // overlong
        else if (lead == 0xED)
            high = 0x9F; // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 4;
        if (lead == 0xF0)
            low = 0x90; // overlong
        else if (lead == 0xF4)
            high = 0x8F; // beyond U+10FFFF
    } else {
        code = 1; // C0, C1, F5 to FF, or a stray continuation byte
        return 0;
    }
    std::uint32_t value = lead & (0x7Fu >> need);
    for (std::size_t k = 1; k < need; ++k) {
        const bool present = i + k < n;
        const std::uint32_t next = present ? in[i + k] : 0;
        const bool fits = present && (k == 1 ? next >= low && next <= high : (next & 0xC0) == 0x80);
        if (!fits) {
            code = static_cast<std::uint32_t>(k);
            return 0;
        }
        value = (value << 6) | (next & 0x3F);
    }
    code = value;
    return need;
}

// A surrogate pair written as two three-byte sequences (the form older
// writers stored) at in[i]: true with the two units.
bool readEncodedPair(const unsigned char* in, std::size_t i, std::size_t n, std::uint32_t units[2]) noexcept
{
    if (n - i < 6)
        return false;
    const unsigned char* p = in + i;
    auto continuation = [](unsigned char c) { return (c & 0xC0) == 0x80; };
    if (p[0] != 0xED || p[1] < 0xA0 || p[1] > 0xAF || !continuation(p[2]) || p[3] != 0xED || p[4] < 0xB0 ||
        p[4] > 0xBF || !continuation(p[5]))
        return false;
    units[0] = 0xD000u | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
    units[1] = 0xD000u | ((p[4] & 0x3Fu) << 6) | (p[5] & 0x3Fu);
    return true;
}

// The character at in[i] as the toolkit reads UTF-8: a well-formed
// sequence, or a surrogate pair written as two three-byte sequences. Its
// length and code point; 0 and the bytes one U+FFFD replaces otherwise.
std::size_t readCharacter(const unsigned char* in, std::size_t i, std::size_t n, std::uint32_t& code) noexcept
{
    if (const std::size_t length = readSequence(in, i, n, code); length != 0)
        return length;
    std::uint32_t pair[2];
    const std::uint32_t skip = code;
    if (readEncodedPair(in, i, n, pair)) {
        code = KVTCombineSurrogates(pair[0], pair[1]);
        return 6;
    }
    code = skip;
    return 0;
}

// Walks UTF-16 units up to count or a zero unit, handing each piece of
// output to put: a pair as one four-byte sequence, a lone surrogate as
// what lone gives (a byte value below 0x100, or a code point to encode).
template <typename Lone, typename Put>
void encodeUnits(const wchar_t* input, std::size_t count, Lone&& lone, Put&& put)
{
    for (std::size_t i = 0; input && i < count && input[i] != 0; ++i) {
        std::uint32_t code = static_cast<std::uint32_t>(input[i]);
        unsigned char bytes[4];
        if (KVTIsHighSurrogate(code) && i + 1 < count && KVTIsLowSurrogate(static_cast<std::uint32_t>(input[i + 1]))) {
            code = KVTCombineSurrogates(code, static_cast<std::uint32_t>(input[i + 1]));
            ++i;
        } else if (KVTIsSurrogate(code)) {
            if (const std::int32_t byte = lone(code); byte >= 0) {
                bytes[0] = static_cast<unsigned char>(byte);
                put(bytes, 1);
                continue;
            }
            code = kReplacement;
        } else if (code > 0xFFFF) {
            code = kReplacement;
        }
        put(bytes, KVTEncodeUtf8(code, bytes));
    }
}

// Units of the ASCII run (U+0001 to U+007F) that input begins with, of at
// most count: each is its own byte.
std::size_t asciiRun(const wchar_t* input, std::size_t count) noexcept
{
    std::size_t i = 0;
    while (input && i < count && static_cast<std::uint32_t>(input[i]) - 1u < 0x7Fu)
        ++i;
    return i;
}

} // namespace

std::size_t KVTString::EncodeUTF8(const wchar_t* input, std::size_t inputBytes, char* output,
                                  std::size_t outputBytes)
{
    if (output && outputBytes == 0)
        KVT_THROW(KVTOverflowException, L"Buffer too small", "KVTCore::KVTString::EncodeUTF8");
    const std::size_t usable = output ? outputBytes - 1 : 0;
    const std::size_t count = KVTBytesToUnits(inputBytes);
    // The ASCII run that most texts are whole is copied unit for byte. With
    // room for every unit, all are copied and checked with no branch a unit
    // (units 1 to 0x7F are ASCII); the encoder writes over what follows the run.
    std::size_t produced;
    if (input && output && count <= usable) {
        bool ascii = true;
        for (std::size_t i = 0; i < count; ++i) {
            const auto unit = static_cast<std::uint32_t>(input[i]);
            ascii &= unit - 1u < 0x7Fu;
            output[i] = static_cast<char>(unit);
        }
        produced = ascii ? count : asciiRun(input, count);
    } else {
        produced = asciiRun(input, output ? std::min(count, usable) : count);
        if (output)
            for (std::size_t i = 0; i < produced; ++i)
                output[i] = static_cast<char>(input[i]);
    }
    encodeUnits(
        input ? input + produced : input, count - produced, [](std::uint32_t) { return std::int32_t{-1}; },
        [&](const unsigned char* bytes, std::size_t n) {
            if (output) {
                if (n > usable - produced)
                    KVT_THROW(KVTOverflowException, L"Buffer too small", "KVTCore::KVTString::EncodeUTF8");
                std::memcpy(output + produced, bytes, n);
            }
            produced += n;
        });
    if (output)
        output[produced] = 0;
    return produced;
}

std::size_t KVTString::DecodeUTF8(const char* input, std::size_t inputBytes, wchar_t* output,
                                  std::size_t outputBytes)
{
    static const char* const where = "KVTCore::KVTString::DecodeUTF8";
    if (!output)
        KVT_THROW(KVTInvalidArgumentException, L"No output buffer provided", where);
    if (outputBytes < 2)
        KVT_THROW(KVTOverflowException, L"Buffer too small.", where);
    const std::size_t usable = KVTBytesToUnits(outputBytes - 2);
    const auto* in = reinterpret_cast<const unsigned char*>(input);
    std::size_t units = 0;

    auto put = [&](std::uint32_t unit) {
        if (units >= usable)
            KVT_THROW(KVTOverflowException, L"Buffer too small.", where);
        output[units++] = static_cast<wchar_t>(unit);
    };

    std::size_t i = 0;
    while (in && i < inputBytes) {
        // The ASCII run most text is, a unit a byte (put's limit kept):
        // eight at a time while eight bytes hold no other.
        while (i + 8 <= inputBytes && units + 8 <= usable) {
            std::uint64_t word;
            std::memcpy(&word, in + i, 8);
            if (word & 0x8080808080808080ull)
                break;
            for (std::size_t k = 0; k < 8; ++k)
                output[units + k] = static_cast<wchar_t>(in[i + k]);
            i += 8;
            units += 8;
        }
        while (i < inputBytes && in[i] < 0x80 && units < usable)
            output[units++] = static_cast<wchar_t>(in[i++]);
        if (i == inputBytes)
            break;
        std::uint32_t code;
        if (const std::size_t length = readCharacter(in, i, inputBytes, code); length != 0) {
            if (code >= 0x10000 && units + 2 > usable)
                KVT_THROW(KVTOverflowException, L"Buffer too small.", where);
            if (code >= 0x10000) {
                put(KVTHighSurrogateOf(code));
                put(KVTLowSurrogateOf(code));
            } else {
                put(code);
            }
            i += length;
        } else {
            // Overlong forms, lone encoded surrogates, values beyond
            // U+10FFFF, stray continuation bytes and cut sequences: one
            // replacement for the longest start of a sequence.
            put(kReplacement);
            i += code;
        }
    }
    output[units] = 0;
    return KVTUnitBytes(units);
}

std::size_t KVTUTF8SequenceLength(std::string_view text, std::size_t at) noexcept
{
    if (at >= text.size())
        return 0;
    std::uint32_t code;
    return readSequence(reinterpret_cast<const unsigned char*>(text.data()), at, text.size(), code);
}

KVTString KVTStringFromNativeName(std::string_view bytes)
{
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    std::wstring units;
    units.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        std::uint32_t code;
        const std::size_t length = readSequence(in, i, bytes.size(), code);
        if (length == 0) {
            units.push_back(static_cast<wchar_t>(0xDC00 + in[i])); // 0x80..0xFF
            ++i;
        } else if (code >= 0x10000) {
            units.push_back(static_cast<wchar_t>(KVTHighSurrogateOf(code)));
            units.push_back(static_cast<wchar_t>(KVTLowSurrogateOf(code)));
            i += length;
        } else {
            if (code == 0)
                break; // a C string ends here
            units.push_back(static_cast<wchar_t>(code));
            i += length;
        }
    }
    return KVTString(units.c_str());
}

std::string KVTStringToNativeName(const KVTString& text)
{
    std::string out;
    if (text.unitCount() == 0)
        return out;
    const wchar_t* units = text;
    const std::size_t plain = asciiRun(units, text.unitCount());
    out.reserve(plain);
    for (std::size_t i = 0; i < plain; ++i)
        out.push_back(static_cast<char>(units[i]));
    encodeUnits(
        units + plain, text.unitCount() - plain,
        [](std::uint32_t unit) {
            return unit >= kEscapedByteFirst && unit <= kEscapedByteLast ? static_cast<std::int32_t>(unit - 0xDC00)
                                                                         : std::int32_t{-1};
        },
        [&](const unsigned char* bytes, std::size_t n) { out.append(reinterpret_cast<const char*>(bytes), n); });
    return out;
}

namespace {

// Bidirectional embeddings, overrides and isolates (U+202A to U+202E,
// U+2066 to U+2069): a terminal would reorder the text after them.
bool isBidiControl(std::string_view text, std::size_t i, std::size_t length) noexcept
{
    if (length != 3 || static_cast<unsigned char>(text[i]) != 0xE2)
        return false;
    const unsigned second = static_cast<unsigned char>(text[i + 1]);
    const unsigned third = static_cast<unsigned char>(text[i + 2]);
    return (second == 0x80 && third >= 0xAA && third <= 0xAE) || (second == 0x81 && third >= 0xA6 && third <= 0xA9);
}

} // namespace

void KVTAppendPrintable(std::string& out, std::string_view utf8)
{
    // Plain printable ASCII, the common case, goes as it is: eight bytes at
    // a time while none is below 0x20 or above 0x7E.
    std::size_t plain = 0;
    constexpr std::uint64_t ones = 0x0101010101010101u, highs = 0x8080808080808080u;
    for (std::uint64_t word; plain + 8 <= utf8.size(); plain += 8) {
        std::memcpy(&word, utf8.data() + plain, 8);
        if ((((word - ones * 0x20) & ~word) | word | (word + ones)) & highs)
            break;
    }
    while (plain < utf8.size() && static_cast<unsigned char>(utf8[plain]) >= 0x20 &&
           static_cast<unsigned char>(utf8[plain]) < 0x7F)
        ++plain;
    out.append(utf8.substr(0, plain));
    for (std::size_t i = plain; i < utf8.size();) {
        const unsigned char c = static_cast<unsigned char>(utf8[i]);
        const std::size_t length = KVTUTF8SequenceLength(utf8, i);
        // C0, DEL and C1 (U+0080 to U+009F, a terminal may act on them),
        // bidirectional controls and bytes that are not UTF-8 are shown by
        // value.
        const bool control = c < 0x20 || c == 0x7F ||
                             (c == 0xC2 && length == 2 && static_cast<unsigned char>(utf8[i + 1]) < 0xA0) ||
                             isBidiControl(utf8, i, length);
        if (length == 0 || control) {
            for (std::size_t k = 0; k < (length ? length : 1); ++k) {
                char text[8];
                std::snprintf(text, sizeof text, "\\x%02x", static_cast<unsigned char>(utf8[i + k]));
                out += text;
            }
            i += length ? length : 1;
        } else {
            out.append(utf8.substr(i, length));
            i += length;
        }
    }
}

std::string KVTPrintable(std::string_view utf8)
{
    std::string out;
    KVTAppendPrintable(out, utf8);
    return out;
}

// ------------------------------------------------------------------ Base64

std::size_t KVTString::EncodeBase64(const void* input, std::size_t inputBytes, char* output,
                                    std::size_t outputBytes, bool standard)
{
    static const char kStandard[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    static const char kSafe[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+_";
    const char* alphabet = standard ? kStandard : kSafe;

    const std::size_t groups = inputBytes / 3;
    const std::size_t tail = inputBytes % 3;
    std::size_t total = groups * 4;
    if (tail != 0)
        total += standard ? 4 : tail + 1;
    if (!output)
        return total;
    if (total > outputBytes)
        KVT_THROW(KVTOverflowException, L"Buffer too small", "KVTCore::KVTString::EncodeBase64");

    const auto* in = static_cast<const unsigned char*>(input);
    char* out = output;
    for (std::size_t g = 0; g < groups; ++g, in += 3) {
        const std::uint32_t v = (std::uint32_t(in[0]) << 16) | (std::uint32_t(in[1]) << 8) | in[2];
        *out++ = alphabet[(v >> 18) & 0x3F];
        *out++ = alphabet[(v >> 12) & 0x3F];
        *out++ = alphabet[(v >> 6) & 0x3F];
        *out++ = alphabet[v & 0x3F];
    }
    if (tail != 0) {
        const std::uint32_t v = (std::uint32_t(in[0]) << 16) | (tail == 2 ? std::uint32_t(in[1]) << 8 : 0);
        *out++ = alphabet[(v >> 18) & 0x3F];
        *out++ = alphabet[(v >> 12) & 0x3F];
        if (tail == 2)
            *out++ = alphabet[(v >> 6) & 0x3F];
        if (standard) {
            while (static_cast<std::size_t>(out - output) < total)
                *out++ = '=';
        }
    }
    return total;
}

// --------------------------------------------------------------------- XML

namespace {

// The entity of a markup character, or null.
const char* markupEntity(std::uint32_t c) noexcept
{
    switch (c) {
    case '<': return "&lt;";
    case '>': return "&gt;";
    case '&': return "&amp;";
    case '"': return "&quot;";
    case '\'': return "&apos;";
    default: return nullptr;
    }
}

// Collects escaped output, or only counts it without a buffer.
template <typename Unit>
class XMLWriter {
public:
    XMLWriter(Unit* output, std::size_t capacity) : _output(output), _capacity(capacity) {}

    void put(const char* text)
    {
        for (; *text; ++text)
            put(static_cast<std::uint32_t>(static_cast<unsigned char>(*text)));
    }
    void put(std::uint32_t unit)
    {
        // One unit stays free for the terminator.
        if (_output) {
            if (_count + 1 >= _capacity)
                KVT_THROW(KVTOverflowException, L"XML buffer provided is too small",
                          "KVTCore::KVTString::EncodeXML");
            _output[_count] = static_cast<Unit>(unit);
        }
        ++_count;
    }
    void reference(const char* format, std::uint32_t code)
    {
        char text[16];
        std::snprintf(text, sizeof text, format, code);
        put(text);
    }
    std::size_t finish()
    {
        if (_output)
            _output[_count] = 0;
        return _count;
    }

private:
    Unit* _output;
    std::size_t _capacity;
    std::size_t _count = 0;
};

void checkXMLArguments(const void* input, std::size_t inputCount, const void* output, std::size_t outputBytes)
{
    if (!input || inputCount == 0)
        KVT_THROW(KVTInvalidArgumentException, L"Invalid argument", "KVTCore::KVTString::EncodeXML");
    if (output && outputBytes < inputCount)
        KVT_THROW(KVTOverflowException, L"XML buffer provided is too small", "KVTCore::KVTString::EncodeXML");
}

// Characters XML 1.0 allows in a document, as text or as a reference.
bool isXMLCharacter(std::uint32_t c) noexcept
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

} // namespace

// Characters XML forbids (C0 controls but tab, line feed and carriage
// return; lone surrogates; U+FFFE and U+FFFF; bytes that are not UTF-8) are
// written as U+FFFD.
std::size_t KVTString::EncodeXML(const char* input, std::size_t inputBytes, char* output,
                                 std::size_t outputBytes)
{
    checkXMLArguments(input, inputBytes, output, outputBytes);
    XMLWriter<char> writer(output, outputBytes);
    const auto* in = reinterpret_cast<const unsigned char*>(input);
    for (std::size_t i = 0; i < inputBytes;) {
        if (in[i] == 0) {
            ++i;
            continue;
        }
        // Whole characters are escaped, never the single bytes of one.
        std::uint32_t c;
        const std::size_t length = readCharacter(in, i, inputBytes, c);
        i += length != 0 ? length : c;
        if (length == 0 || !isXMLCharacter(c))
            c = kReplacement;
        if (c < 0x20 || c > 0x7F)
            writer.reference("&#x%02X;", c);
        else if (const char* entity = markupEntity(c))
            writer.put(entity);
        else
            writer.put(c);
    }
    return writer.finish();
}

std::size_t KVTString::EncodeXML(const wchar_t* input, std::size_t inputCount, wchar_t* output,
                                 std::size_t outputBytes, bool escapeNonASCII)
{
    checkXMLArguments(input, inputCount, output, outputBytes);
    XMLWriter<wchar_t> writer(output, KVTBytesToUnits(outputBytes));
    for (std::size_t i = 0; i < inputCount && input[i] != 0; ++i) {
        const auto c = static_cast<std::uint32_t>(input[i]);
        const auto next = i + 1 < inputCount ? static_cast<std::uint32_t>(input[i + 1]) : 0u;
        const bool pair = KVTIsHighSurrogate(c) && KVTIsLowSurrogate(next);
        if (escapeNonASCII && (c < 0x20 || c > 0x7F)) {
            if (pair) {
                writer.reference("&#x%08X;", KVTCombineSurrogates(c, next));
                ++i;
            } else if (KVTIsHighSurrogate(c) || c > 0xFFFF) {
                KVT_THROW(KVTInvalidArgumentException, L"Not a valid Unicode string",
                          "KVTCore::KVTString::EncodeXML");
            } else {
                writer.reference("&#x%04X;", isXMLCharacter(c) ? c : kReplacement);
            }
        } else if (const char* entity = markupEntity(c)) {
            writer.put(entity);
        } else if (c == '\n') {
            writer.put("&#xa;");
        } else if (c == '\r') {
            writer.put("&#xd;");
        } else if (c == '\t') {
            writer.put("&#x9;"); // a literal tab reads back as a space in an attribute
        } else if (pair) {
            writer.put(c);
            writer.put(next);
            ++i;
        } else {
            writer.put(isXMLCharacter(c) ? c : kReplacement);
        }
    }
    return KVTUnitBytes(writer.finish());
}

// ------------------------------------------------------------ fixed ASCII

KVTString* KVTString::BuildFixedASCIIString(const char* text)
{
    std::unique_ptr<KVTString> string(new (std::nothrow) KVTString());
    if (!string)
        KVT_THROW(KVTMemoryException, L"Failed to allocate memory", "KVTCore::KVTString::BuildFixedASCIIString");
    if (text)
        string->_store(text, std::strlen(text), false, true);
    return string.release();
}

std::string KVTStringToUTF8(const KVTString& text)
{
    const std::size_t units = text.unitCount();
    if (units == 0)
        return std::string();
    // Short texts, most of them, are encoded on the stack: one allocation,
    // the string's own, or none.
    constexpr std::size_t StackUnits = 256;
    if (units <= StackUnits) {
        char buffer[StackUnits * 6 + 1];
        return std::string(buffer, text.getUTF8(buffer, sizeof buffer));
    }
    char* bytes = nullptr;
    std::size_t count = text.getUTF8(&bytes);
    std::unique_ptr<char[]> owned(bytes);
    return std::string(bytes, count);
}

} // namespace KVTCore
