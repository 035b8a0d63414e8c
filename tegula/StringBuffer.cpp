/*
 * Holds text as owned bytes tagged with an encoding, and converts it between UTF-8, UTF-16 and the
 * byte strings that name files. Constructors and assignments go through set(), which replaces
 * bytes, length and encoding together. The text functions ask isWide() how to read a buffer, then
 * use unitsOf() for 16-bit units or take the bytes as UTF-8. Paths have their own pair,
 * pathBuffer() and pathBytes(), which also carry bytes that are not valid UTF-8; localFile() and
 * systemPath() apply the pair to a FileSpecifier.
 */
#include "tegula/StringBuffer.h"

#include "tegula/RunTime.h"
#include "tegula/Session.h"
#include "tegula/platform/PosixText.h"

#include "kvtcore/Utf16.h"

#include <cstring>
#include <new>

namespace Tegula {

namespace {

// Answers null both for a length below 1 and for a failed allocation. With null bytes the memory
// stays uninitialised, to be filled through mutableData().
unsigned char* copyBytes(std::int32_t length, const void* bytes) noexcept
{
    if (length < 1)
        return nullptr;
    auto* copy = new (std::nothrow) unsigned char[static_cast<std::size_t>(length)];
    if (copy && bytes)
        std::memcpy(copy, bytes, static_cast<std::size_t>(length));
    return copy;
}

RunTimeInterface* sessionRunTime() noexcept
{
    TEGULASession* session = getSession();
    return session ? session->runTime() : nullptr;
}

} // namespace

StringBuffer::StringBuffer(std::int32_t byteLength, const void* bytes, std::int32_t encoding) noexcept
{
    set(byteLength, bytes, encoding);
}

StringBuffer::StringBuffer(const StringBuffer& other) noexcept
{
    set(other._length, other._bytes, other._encoding);
}

StringBuffer::~StringBuffer()
{
    delete[] _bytes;
}

StringBuffer& StringBuffer::set(std::int32_t byteLength, const void* bytes, std::int32_t encoding) noexcept
{
    // The source may be our own bytes: copy before releasing them.
    unsigned char* copy = copyBytes(byteLength, bytes);
    delete[] _bytes;
    _bytes = copy;
    _encoding = encoding;
    // The length follows the copy, not the argument, so a failed allocation never leaves a length
    // without bytes.
    _length = copy ? byteLength : 0;
    return *this;
}

StringBuffer& StringBuffer::operator=(const StringBuffer& other) noexcept
{
    if (&other != this)
        set(other._length, other._bytes, other._encoding);
    return *this;
}

// A buffer of zeros counts as empty whatever its length: a lone UTF-16 terminator has byteLength()
// 2 and is still empty.
bool StringBuffer::isEmpty() const noexcept
{
    if (_length < 1 || !_bytes)
        return true;
    for (std::int32_t i = 0; i < _length; ++i)
        if (_bytes[i] != 0)
            return false;
    return true;
}

// Compares the encoding tag and the raw bytes, so the same text in two encodings differs, and so
// do two buffers without bytes.
bool StringBuffer::operator==(const StringBuffer& other) const noexcept
{
    return _encoding == other._encoding && _length == other._length && _bytes && other._bytes &&
           std::memcmp(_bytes, other._bytes, static_cast<std::size_t>(_length)) == 0;
}

// Measures zero-terminated text and counts the terminator: "abc" gives 4 in UTF-8 and 8 in UTF-16.
// Null text and unknown encodings give 0.
std::int32_t StringBuffer::byteLength(const void* text, std::int32_t encoding) noexcept
{
    if (!text)
        return 0;
    switch (encoding) {
    case EncodingAnsi:
    case EncodingUtf8:
        return static_cast<std::int32_t>(std::strlen(static_cast<const char*>(text)) + 1);
    case EncodingUtf16:
    case EncodingUtf16Alt: {
        // Read byte by byte, the text needs no 16-bit alignment. Only a pair of zero bytes at an
        // even offset ends it, since one half of a unit is often zero.
        const auto* units = static_cast<const unsigned char*>(text);
        std::size_t n = 0;
        while (units[2 * n] != 0 || units[2 * n + 1] != 0)
            ++n;
        return static_cast<std::int32_t>(2 * n + 2);
    }
    case EncodingMultibyte: {
        RunTimeInterface* runTime = sessionRunTime();
        return runTime ? runTime->multibyteByteLength(static_cast<const char*>(text))
                       : Platform::multibyteByteLength(static_cast<const char*>(text));
    }
    default:
        return 0;
    }
}

void StringBuffer::convert(const StringBuffer& source, StringBuffer& target, std::int32_t encoding)
{
    if (RunTimeInterface* runTime = sessionRunTime())
        runTime->convert(source, target, encoding);
    else
        Platform::convertText(source, target, encoding);
}

AsciiStringBuffer::AsciiStringBuffer(const char* text) noexcept
{
    assign(text);
}

AsciiStringBuffer& AsciiStringBuffer::assign(const char* text) noexcept
{
    if (!text)
        text = "";
    set(static_cast<std::int32_t>(std::strlen(text) + 1), text, EncodingAnsi);
    return *this;
}

FileSpecifier::FileSpecifier(const StringBuffer& path, std::int32_t kind) noexcept : _path(path), _kind(kind) {}

FileSpecifier::FileSpecifier(const FileSpecifier& other) noexcept : _path(other._path), _kind(other._kind) {}

FileSpecifier& FileSpecifier::operator=(const FileSpecifier& other) noexcept
{
    _path = other._path;
    _kind = other._kind;
    return *this;
}

bool FileSpecifier::operator==(const FileSpecifier& other) const noexcept
{
    if (_kind != other._kind || _path.encoding() != other._path.encoding() ||
        _path.byteLength() != other._path.byteLength())
        return false;
    // Two paths without bytes are equal here, whereas StringBuffer's operator== would tell them
    // apart.
    if (_path.byteLength() < 1)
        return true;
    return _path.data() && other._path.data() &&
           std::memcmp(_path.data(), other._path.data(), static_cast<std::size_t>(_path.byteLength())) == 0;
}

StringBuffer& FileSpecifier::set(const StringBuffer& path, std::int32_t kind) noexcept
{
    _kind = kind;
    return _path = path;
}

// UTF-8 decoding after the rules of well-formed sequences: overlong forms,
// surrogates and values above U+10FFFF are invalid.
std::u16string utf8ToUtf16(const unsigned char* text, std::size_t length)
{
    std::u16string out;
    if (!text)
        return out;
    std::size_t i = 0;
    while (i < length && text[i] != 0) {
        const unsigned char lead = text[i];
        std::uint32_t cp = 0xFFFD;
        std::size_t need = 0;
        // The smallest value that needs a sequence of this length; a decoded value below it is
        // overlong. E0 80 80 decodes to 0, below 0x800, and is refused.
        std::uint32_t min = 0;
        if (lead < 0x80) {
            cp = lead;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            need = 1, cp = lead & 0x1Fu, min = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            need = 2, cp = lead & 0x0Fu, min = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            need = 3, cp = lead & 0x07u, min = 0x10000;
        } else {
            need = 0, cp = 0xFFFD;
        }
        ++i;
        // ASCII bytes and leads with a positive need pass. A stray continuation byte, C0, C1, or
        // F5 and above fails here and is consumed alone.
        bool valid = lead < 0x80 || need > 0;
        std::size_t taken = 0;
        while (valid && taken < need) {
            if (i + taken >= length || (text[i + taken] & 0xC0) != 0x80) {
                valid = false;
                break;
            }
            // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
            cp = (cp << 6) | (text[i + taken] & 0x3Fu);
            ++taken;
        }
        // A broken sequence gives one U+FFFD and resumes at the first byte
        // that could not continue it.
        i += taken;
        if (!valid || cp < min || KVTCore::KVTIsSurrogate(cp) || cp > 0x10FFFF)
            cp = 0xFFFD;
        // Values beyond 16 bits take two units: U+1F600 becomes D83D DE00.
        if (cp >= 0x10000) {
            out.push_back(static_cast<char16_t>(KVTCore::KVTHighSurrogateOf(cp)));
            out.push_back(static_cast<char16_t>(KVTCore::KVTLowSurrogateOf(cp)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

std::string utf16ToUtf8(const char16_t* text, std::size_t units)
{
    std::string out;
    if (!text)
        return out;
    for (std::size_t i = 0; i < units && text[i] != 0; ++i) {
        std::uint32_t cp = text[i];
        // A high surrogate joins only with a low one inside the given length, and the extra ++i
        // skips that low half. A half left alone becomes U+FFFD.
        if (KVTCore::KVTIsHighSurrogate(cp) && i + 1 < units && KVTCore::KVTIsLowSurrogate(text[i + 1])) {
            cp = KVTCore::KVTCombineSurrogates(cp, text[i + 1]);
            ++i;
        } else if (KVTCore::KVTIsSurrogate(cp)) {
            cp = 0xFFFD;
        }
        char bytes[4];
        out.append(bytes, KVTCore::KVTEncodeUtf8(cp, bytes));
    }
    return out;
}

namespace {

// The 16-bit units of a buffer, read two bytes a unit, little-endian.
std::u16string unitsOf(const StringBuffer& text)
{
    std::u16string units;
    // Halving drops an odd last byte: 5 bytes give 2 units.
    const std::int32_t count = text.byteLength() / 2;
    const unsigned char* bytes = text.data();
    for (std::int32_t i = 0; bytes && i < count; ++i) {
        const char16_t unit = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
        if (unit == 0)
            break;
        units.push_back(unit);
    }
    return units;
}

bool isWide(std::int32_t encoding)
{
    return encoding == EncodingUtf16 || encoding == EncodingUtf16Alt;
}

} // namespace

std::string toUtf8(const StringBuffer& text)
{
    if (isWide(text.encoding())) {
        const std::u16string units = unitsOf(text);
        return utf16ToUtf8(units.data(), units.size());
    }
    // The other encodings are taken as UTF-8 already, so the bytes are copied as they are and
    // ill-formed ones are not replaced.
    std::string out;
    const unsigned char* bytes = text.data();
    for (std::int32_t i = 0; bytes && i < text.byteLength() && bytes[i] != 0; ++i)
        out.push_back(static_cast<char>(bytes[i]));
    return out;
}

std::u16string toUtf16Text(const StringBuffer& text)
{
    if (isWide(text.encoding()))
        return unitsOf(text);
    return utf8ToUtf16(text.data(), text.data() ? static_cast<std::size_t>(text.byteLength()) : 0);
}

StringBuffer utf16Buffer(const std::u16string& text)
{
    std::string bytes;
    // The low byte goes first whatever the machine's byte order, to match unitsOf(): U+20AC is
    // stored as AC 20.
    for (char16_t unit : text) {
        bytes.push_back(static_cast<char>(unit & 0xFF));
        bytes.push_back(static_cast<char>(unit >> 8));
    }
    bytes.push_back(0);
    bytes.push_back(0);
    return StringBuffer(static_cast<std::int32_t>(bytes.size()), bytes.data(), EncodingUtf16);
}

StringBuffer utf16Buffer(const char* utf8)
{
    const std::size_t n = utf8 ? std::strlen(utf8) : 0;
    return utf16Buffer(utf8ToUtf16(reinterpret_cast<const unsigned char*>(utf8), n));
}

namespace {

// Length of the well-formed UTF-8 sequence at text[at] (shortest form, no
// surrogate, at most U+10FFFF), or 0 when none starts there.
std::size_t sequenceLength(const std::string& text, std::size_t at) noexcept
{
    const unsigned char lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80)
        return 1;
    std::size_t need = 0;
    unsigned low = 0x80, high = 0xBF; // the second byte's range
    // The second byte's range does what min and the surrogate test do in utf8ToUtf16(): E0 needs
    // A0 or more and F0 needs 90 or more against overlong forms, ED 9F or less against surrogates,
    // F4 8F or less to stay within U+10FFFF. ED must be tested before the range E1 to EF, which
    // contains it.
    if (lead >= 0xC2 && lead <= 0xDF)
        need = 1;
    else if (lead == 0xE0)
        need = 2, low = 0xA0;
    else if (lead == 0xED)
        need = 2, high = 0x9F;
    else if (lead >= 0xE1 && lead <= 0xEF)
        need = 2;
    else if (lead == 0xF0)
        need = 3, low = 0x90;
    else if (lead == 0xF4)
        need = 3, high = 0x8F;
    else if (lead >= 0xF1 && lead <= 0xF3)
        need = 3;
    else
        return 0;
    // at + need is the index of the last byte, so a sequence cut off by the end gives 0.
    if (at + need >= text.size())
        return 0;
    for (std::size_t k = 1; k <= need; ++k) {
        const unsigned char c = static_cast<unsigned char>(text[at + k]);
        if (c < (k == 1 ? low : 0x80) || c > (k == 1 ? high : 0xBF))
            return 0;
    }
    return need + 1;
}

} // namespace

StringBuffer pathBuffer(const std::string& bytes)
{
    std::string utf8;
    std::u16string units;
    for (std::size_t i = 0; i < bytes.size() && bytes[i] != 0;) {
        const std::size_t n = sequenceLength(bytes, i);
        if (n == 0) {
            // The well-formed run collected so far is flushed first, to keep the order of the
            // name. It holds only sequences that sequenceLength() accepted, so the decoder has
            // nothing to replace.
            units += utf8ToUtf16(reinterpret_cast<const unsigned char*>(utf8.data()), utf8.size());
            utf8.clear();
            // A byte below 0x80 is a sequence by itself, so the unit lies in DC80 to DCFF: the
            // name 61 FF 62 becomes 0061 DCFF 0062.
            units.push_back(static_cast<char16_t>(0xDC00 + static_cast<unsigned char>(bytes[i])));
            ++i;
            continue;
        }
        utf8.append(bytes, i, n);
        i += n;
    }
    units += utf8ToUtf16(reinterpret_cast<const unsigned char*>(utf8.data()), utf8.size());
    return utf16Buffer(units);
}

std::string pathBytes(const StringBuffer& path)
{
    if (!isWide(path.encoding()))
        return toUtf8(path);
    const std::u16string units = unitsOf(path);
    std::string out;
    std::size_t from = 0;
    for (std::size_t i = 0; i <= units.size(); ++i) {
        // A low unit after a high surrogate belongs to a real character, such as D83D DC80 for
        // U+1F480, and must not be taken for a carried byte.
        const bool carriedByte = i < units.size() && units[i] >= 0xDC80 && units[i] <= 0xDCFF &&
                                 !(i > 0 && KVTCore::KVTIsHighSurrogate(units[i - 1]));
        if (i == units.size() || carriedByte) {
            out += utf16ToUtf8(units.data() + from, i - from);
            if (carriedByte)
                out.push_back(static_cast<char>(units[i] - 0xDC00));
            // The next run starts after the carried byte: 0061 DCFF 0062 writes 61, then FF, then
            // 62.
            from = i + 1;
        }
    }
    return out;
}

bool systemPath(const FileSpecifier& file, std::string& path)
{
    if (file.kind() != 0 || file.path().isEmpty())
        return false;
    path = pathBytes(file.path());
    // isEmpty() looks at the whole buffer but the text ends at its first zero, so a path that
    // starts with a zero unit can pass the test above and still give no bytes.
    return !path.empty();
}

FileSpecifier localFile(const std::string& bytes)
{
    return FileSpecifier(pathBuffer(bytes), 0);
}

} // namespace Tegula
