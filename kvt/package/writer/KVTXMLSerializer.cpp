#define KVT_SOURCE_UNIT L"kvt/package/writer/KVTXMLSerializer"

#include "kvt/package/writer/KVTXMLSerializer.h"
#include "kvt/package/utility/CompactText.h"

#include "kvtcore/Exception.h"
#include "kvtcore/Pointer.h"
#include "kvtcore/UUID.h"
#include "kvtcore/Utf16.h"

#include <charconv>
#include <cmath>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <new>
#include <type_traits>
#include <utility>

using namespace KVTCore;

namespace KVTToolkit {

namespace {

// The longest text of one value: "%.17g" of a double or "%d" of an int32,
// with the separating space.
constexpr std::size_t ValueChars = 40;

std::size_t formatValue(char* out, std::int32_t value)
{
    return static_cast<std::size_t>(std::to_chars(out, out + ValueChars, value).ptr - out);
}

// "%.17g" in the C locale: std::to_chars never looks at the locale.
std::size_t formatValue(char* out, double value)
{
    // Whole numbers, most of a transform's and a paper's values, are the
    // integer's digits below 10^17, where "%.17g" takes no exponent; the
    // integer's form is some four times quicker. -0 keeps its sign below.
    if (value >= -1e16 && value <= 1e16 && value == static_cast<double>(static_cast<std::int64_t>(value)) &&
        (value != 0 || !std::signbit(value)))
        return static_cast<std::size_t>(
            std::to_chars(out, out + ValueChars, static_cast<std::int64_t>(value)).ptr - out);
    // The others' texts are remembered by their bits: a package's elements
    // repeat a few scales and offsets thousands of times, and each costs
    // some 600 instructions made anew. Bits 0 (+0) never come here, so a
    // slot never filled matches nothing.
    struct Formatted {
        std::uint64_t bits;
        std::uint8_t length;
        char text[ValueChars];
    };
    thread_local Formatted formatted[16];
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    Formatted& slot = formatted[(bits * 0x9E3779B97F4A7C15ull) >> 60];
    if (slot.bits != bits) {
        slot.length = static_cast<std::uint8_t>(
            std::to_chars(slot.text, slot.text + ValueChars, value, std::chars_format::general, 17).ptr - slot.text);
        slot.bits = bits;
    }
    std::memcpy(out, slot.text, slot.length);
    return slot.length;
}

std::size_t formatValue(char* out, float value)
{
    return formatValue(out, static_cast<double>(value));
}

// Copies the leading units of the text that are written as they stand
// (plain) to out as bytes: how many. Eight units are looked at together,
// as nearly every text stands whole.
std::size_t narrowStanding(char* out, const wchar_t* text, std::size_t units) noexcept
{
    std::size_t i = 0;
#if defined(__SSE2__)
    static_assert(sizeof(wchar_t) == 4, "eight units are two loads");
    // Signed compares: a unit above 0x7FFFFFFF is below the lower bound.
    const __m128i below = _mm_set1_epi32(0x1F);
    const __m128i above = _mm_set1_epi32(0x80);
    for (; i + 8 <= units; i += 8) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i + 4));
        const __m128i inA = _mm_and_si128(_mm_cmpgt_epi32(a, below), _mm_cmplt_epi32(a, above));
        const __m128i inB = _mm_and_si128(_mm_cmpgt_epi32(b, below), _mm_cmplt_epi32(b, above));
        // Units in range pack exactly; the others are refused already.
        const __m128i narrow = _mm_packs_epi32(a, b);
        __m128i markup = _mm_cmpeq_epi16(narrow, _mm_set1_epi16('<'));
        markup = _mm_or_si128(markup, _mm_cmpeq_epi16(narrow, _mm_set1_epi16('>')));
        markup = _mm_or_si128(markup, _mm_cmpeq_epi16(narrow, _mm_set1_epi16('&')));
        markup = _mm_or_si128(markup, _mm_cmpeq_epi16(narrow, _mm_set1_epi16('"')));
        markup = _mm_or_si128(markup, _mm_cmpeq_epi16(narrow, _mm_set1_epi16('\'')));
        const __m128i standing = _mm_andnot_si128(markup, _mm_packs_epi32(inA, inB));
        if (_mm_movemask_epi8(standing) != 0xFFFF)
            break; // the units one by one find where it stops
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(narrow, narrow));
    }
#endif
    for (; i < units; ++i) {
        if (!KVTXMLSerializer::Name::Standing(text[i]))
            break;
        out[i] = static_cast<char>(text[i]);
    }
    return i;
}

// Whether every byte of ASCII text is written as it stands.
bool plainBytes(const char* bytes, std::size_t count) noexcept
{
    std::size_t i = 0;
#if defined(__SSE2__)
    // Signed compares: a byte from 0x80 up is below the lower bound.
    const __m128i below = _mm_set1_epi8(0x1F);
    for (; i + 16 <= count; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
        __m128i markup = _mm_cmpeq_epi8(v, _mm_set1_epi8('<'));
        markup = _mm_or_si128(markup, _mm_cmpeq_epi8(v, _mm_set1_epi8('>')));
        markup = _mm_or_si128(markup, _mm_cmpeq_epi8(v, _mm_set1_epi8('&')));
        markup = _mm_or_si128(markup, _mm_cmpeq_epi8(v, _mm_set1_epi8('"')));
        markup = _mm_or_si128(markup, _mm_cmpeq_epi8(v, _mm_set1_epi8('\'')));
        if (_mm_movemask_epi8(_mm_andnot_si128(markup, _mm_cmpgt_epi8(v, below))) != 0xFFFF)
            return false;
    }
#endif
    for (; i < count; ++i)
        if (!KVTXMLSerializer::Name::Standing(static_cast<wchar_t>(static_cast<unsigned char>(bytes[i]))))
            return false;
    return true;
}

// Copies the text to out when every unit of it is written as it stands
// and it fits before end: the end of the copy, else null.
char* copyStanding(char* out, const char* end, const wchar_t* text, std::size_t units) noexcept
{
    if (out == nullptr || units > static_cast<std::size_t>(end - out))
        return nullptr;
    return narrowStanding(out, text, units) == units ? out + units : nullptr;
}

// A name copied as copyStanding does; one known to stand is narrowed
// without looking at its units again.
char* copyName(char* out, const char* end, KVTXMLSerializer::Name name) noexcept
{
    if (!name.plain())
        return copyStanding(out, end, name.text(), name.units());
    if (out == nullptr || name.units() > static_cast<std::size_t>(end - out))
        return nullptr;
    const wchar_t* const text = name.text();
    for (std::size_t i = 0; i < name.units(); ++i)
        out[i] = static_cast<char>(text[i]);
    return out + name.units();
}

// Copies ASCII markup to out when it fits before end, else null.
char* copyMarkup(char* out, const char* end, std::string_view markup) noexcept
{
    if (out == nullptr || markup.size() > static_cast<std::size_t>(end - out))
        return nullptr;
    std::memcpy(out, markup.data(), markup.size());
    return out + markup.size();
}

// ` prefix:name="` composed into out when it is written as it stands and
// fits before end: the end of it, else null.
char* composeAttributeStart(char* out, const char* end, KVTXMLSerializer::Name qualifier,
                            KVTXMLSerializer::Name name) noexcept
{
    char* p = copyMarkup(out, end, " ");
    p = copyName(p, end, qualifier);
    p = copyName(p, end, name);
    return copyMarkup(p, end, "=\"");
}

// A tag or attribute composed whole: most are short.
constexpr std::size_t ComposedBytes = 512;

// Where a tag or attribute is composed: in the stream's block where it has
// the room, so that its bytes are not copied again, else on the stack.
class Composed {
public:
    explicit Composed(KVTXMLSerializer::XMLOutputStream& stream) noexcept
        : _stream(stream), _in(reinterpret_cast<char*>(stream.room(ComposedBytes)))
    {
        if (!_in)
            _in = _local;
    }
    Composed(const Composed&) = delete;
    Composed& operator=(const Composed&) = delete;
    char* begin() const noexcept { return _in; }
    const char* end() const noexcept { return _in + ComposedBytes; }
    // Writes what was composed up to `to`.
    void write(const char* to)
    {
        const auto bytes = static_cast<std::size_t>(to - _in);
        if (_in == _local)
            _stream.write(_local, bytes);
        else
            _stream.commit(bytes);
    }

private:
    KVTXMLSerializer::XMLOutputStream& _stream;
    char* _in;
    char _local[ComposedBytes];
};

} // namespace

KVTXMLSerializer::XMLOutputStream::XMLOutputStream(KVTOutputStream& target)
    : KVTBufferOutputStream(&target, false, BufferBytes), _escaper(nullptr, false, true),
      _encoder(nullptr, false)
{
}

std::size_t KVTXMLSerializer::XMLOutputStream::writeText(const wchar_t* text, std::size_t bytes)
{
    // Nearly all descriptor text is printable ASCII without markup, which
    // escapes and encodes to itself: it is copied as bytes, in the one write
    // the encoders would have made. Anything else takes the encoders.
    const std::size_t units = KVTBytesToUnits(bytes);
    if (units != 0) {
        if (_narrow.size() < units)
            _narrow.resize(units);
        if (narrowStanding(_narrow.data(), text, units) == units)
            return write(_narrow.data(), units);
    }
    _encoder.attach(this, false);
    _escaper.attach(&_encoder, false);
    return _escaper.write(text, bytes);
}

KVTXMLSerializer::KVTXMLSerializer(KVTUUID& identifiers) : _identifiers(identifiers) {}

KVTXMLSerializer::~KVTXMLSerializer()
{
    try {
        detach();
    } catch (...) {
        // A destructor cannot report the attached stream's failure; callers
        // who care detach first.
        delete _stream;
        _stream = nullptr;
    }
    delete _spare;
    std::free(_conversion);
}

void KVTXMLSerializer::attach(KVTOutputStream& stream)
{
    detach();
    // A document left unfinished must not carry its open tags into the next.
    _startTagOpen = false;
    _openElement = false;
    _elements.clear();
    _tagBytes.clear();
    _wideTags.clear();
    if (_spare) {
        _spare->retarget(&stream);
        _stream = std::exchange(_spare, nullptr);
        return;
    }
    _stream = new (std::nothrow) XMLOutputStream(stream);
    if (!_stream)
        KVT_THROW(KVTMemoryException, L"Failed to allocate buffered stream",
                  "KVTToolkit::KVTXMLSerializer::attach");
}

void KVTXMLSerializer::detach()
{
    if (!_stream)
        return;
    XMLOutputStream* stream = _stream;
    _stream = nullptr;
    KVTPointer<XMLOutputStream> release(stream);
    // A stream whose flush failed goes with what it held.
    stream->flush();
    stream->retarget(nullptr);
    _spare = release.release();
}

const KVTString& KVTXMLSerializer::nextUUID(bool squeezed)
{
    return _identifiers.next(squeezed);
}

void KVTXMLSerializer::_requireAttached(const char* function) const
{
    if (!_stream)
        KVT_THROW(KVTUnexpectedException, L"No output stream attached", function);
}

void KVTXMLSerializer::requireNestingBelow(std::size_t limit) const
{
    if (_elements.size() >= limit)
        KVT_THROW(KVTOverflowException, L"Elements are nested too deeply",
                  "KVTToolkit::KVTXMLSerializer::requireNestingBelow");
}

void KVTXMLSerializer::_markup(std::string_view text)
{
    // Markup is ASCII that needs no escaping: its bytes go as they are.
    _stream->write(text.data(), text.size());
}

void KVTXMLSerializer::_text(const KVTString& text)
{
    if (text.unitCount() != 0)
        _stream->writeText(text, text.byteCount());
}

void KVTXMLSerializer::_text(Name text)
{
    if (text.units() != 0)
        _stream->writeText(text.text(), KVTUnitBytes(text.units()));
}

void KVTXMLSerializer::startElement(Name name, const KVTString& prefix)
{
    _requireAttached("KVTToolkit::KVTXMLSerializer::startElement");
    // A tag of printable ASCII goes in one write, the bytes the pieces below
    // would write one by one, and is kept as those bytes for its end tag.
    const bool closeStartTag = _startTagOpen;
    Composed composed(*_stream);
    const char* const end = composed.end();
    char* const tag = copyMarkup(composed.begin(), end, closeStartTag ? "><" : "<");
    const Name qualifier(prefix);
    char* const p = copyName(copyName(tag, end, qualifier), end, name);
    if (p != nullptr) {
        const auto at = static_cast<std::uint32_t>(_tagBytes.size());
        _tagBytes.append(tag, p);
        try {
            _elements.push_back({at, static_cast<std::uint32_t>(p - tag)});
        } catch (...) {
            _tagBytes.resize(at);
            throw;
        }
        try {
            composed.write(p);
        } catch (...) {
            _popTag();
            throw;
        }
    } else {
        KVTString qualified(prefix);
        qualified.append(name.text());
        _wideTags.push_back(std::move(qualified));
        try {
            _elements.push_back({0, OpenTag::Wide});
        } catch (...) {
            _wideTags.pop_back();
            throw;
        }
        try {
            if (closeStartTag)
                _markup(">");
            _startTagOpen = false;
            _markup("<");
            _text(_wideTags.back());
        } catch (...) {
            _popTag();
            throw;
        }
    }
    _openElement = true;
    _startTagOpen = true;
}

void KVTXMLSerializer::_popTag() noexcept
{
    const OpenTag top = _elements.back();
    _elements.pop_back();
    if (top.bytes == OpenTag::Wide)
        _wideTags.pop_back();
    else
        _tagBytes.resize(top.at);
}

void KVTXMLSerializer::_attributeStart(Name name, const KVTString& prefix)
{
    _markup(" ");
    _text(prefix);
    _text(name);
    _markup("=\"");
}

void KVTXMLSerializer::_writeAttribute(Name name, const wchar_t* value, std::size_t units, const KVTString& prefix)
{
    // Nearly every attribute is printable ASCII from end to end: it goes in
    // one write, the bytes the pieces below would write one by one.
    Composed composed(*_stream);
    const char* const end = composed.end();
    char* p = composeAttributeStart(composed.begin(), end, Name(prefix), name);
    p = copyMarkup(copyStanding(p, end, value, units), end, "\"");
    if (p != nullptr) {
        composed.write(p);
        return;
    }
    _attributeStart(name, prefix);
    _stream->writeText(value, KVTUnitBytes(units));
    _markup("\"");
}

void KVTXMLSerializer::_writePlainAttribute(Name name, std::string_view value, const KVTString& prefix)
{
    Composed composed(*_stream);
    const char* const end = composed.end();
    char* const p = composeAttributeStart(composed.begin(), end, Name(prefix), name);
    if (char* whole = copyMarkup(copyMarkup(p, end, value), end, "\"")) {
        composed.write(whole);
        return;
    }
    if (p != nullptr)
        composed.write(p);
    else
        _attributeStart(name, prefix);
    _markup(value);
    _markup("\"");
}

void KVTXMLSerializer::addAttribute(Name name, const KVTString& value,
                                    const KVTString& prefix)
{
    _requireAttached("KVTToolkit::KVTXMLSerializer::addAttribute");
    if (value.unitCount() == 0)
        return;
    _writeAttribute(name, value, value.unitCount(), prefix);
}

void KVTXMLSerializer::addAttribute(Name name, const KVTCompactText& value, const KVTString& prefix)
{
    _requireAttached("KVTToolkit::KVTXMLSerializer::addAttribute");
    if (value.empty())
        return;
    std::uint32_t bytes = 0;
    const char* ascii = value.asciiBytes(bytes);
    if (ascii != nullptr && plainBytes(ascii, bytes)) {
        _writePlainAttribute(name, std::string_view(ascii, bytes), prefix);
        return;
    }
    const KVTString text = value.text();
    if (text.unitCount() != 0)
        _writeAttribute(name, text, text.unitCount(), prefix);
}

void KVTXMLSerializer::addAttribute(Name name, std::int32_t value,
                                    const KVTString& prefix)
{
    addAttribute(name, &value, 1, prefix);
}

void KVTXMLSerializer::addAttribute(Name name, const float& value,
                                    const KVTString& prefix)
{
    addAttribute(name, &value, 1, prefix);
}

void KVTXMLSerializer::addAttribute(Name name, const double& value,
                                    const KVTString& prefix)
{
    addAttribute(name, &value, 1, prefix);
}

void KVTXMLSerializer::addAttribute(Name name, const std::int32_t* values,
                                    std::uint32_t count, const KVTString& prefix)
{
    _addNumbers(name, values, count, prefix, NumberKind::Integer);
}

void KVTXMLSerializer::addAttribute(Name name, const float* values,
                                    std::uint32_t count, const KVTString& prefix)
{
    _addNumbers(name, values, count, prefix, NumberKind::Float);
}

void KVTXMLSerializer::addAttribute(Name name, const double* values,
                                    std::uint32_t count, const KVTString& prefix)
{
    _addNumbers(name, values, count, prefix, NumberKind::Double);
}

void KVTXMLSerializer::addAttribute(Name name, const KVTString* const* ids,
                                    std::size_t count, const KVTString& prefix)
{
    _addIds(name, ids, count, prefix);
}

void KVTXMLSerializer::addAttribute(Name name, const KVTCompactText* const* ids,
                                    std::size_t count, const KVTString& prefix)
{
    _addIds(name, ids, count, prefix);
}

template <class Id>
void KVTXMLSerializer::_addIds(Name name, const Id* const* ids, std::size_t count,
                               const KVTString& prefix)
{
    _requireAttached("KVTToolkit::KVTXMLSerializer::addAttribute");
    if (!ids || count == 0)
        return;
    _attributeStart(name, prefix);
    constexpr std::size_t flushBytes = BufferBytes;
    _plain.clear();
    auto addString = [&](const KVTString& id) {
        if (const std::uint32_t units = id.unitCount()) {
            const wchar_t* text = id; // a fixed-ASCII id raises here
            const std::size_t at = _plain.size();
            _plain.resize(at + units);
            if (narrowStanding(_plain.data() + at, text, units) != units) {
                _plain.resize(at);
                // Escaped and encoded the way every attribute value is.
                _stream->write(_plain.data(), _plain.size());
                _plain.clear();
                _stream->writeText(text, KVTUnitBytes(units));
            }
        }
    };
    for (std::size_t i = 0; i < count; ++i) {
        if constexpr (std::is_same_v<Id, KVTCompactText>) {
            // ASCII ids are copied from where they are held: no string is
            // made for them.
            std::uint32_t bytes = 0;
            const char* ascii = ids[i]->asciiBytes(bytes);
            if (ascii != nullptr && plainBytes(ascii, bytes))
                _plain.append(ascii, bytes);
            else
                addString(ids[i]->text());
        } else {
            addString(*ids[i]);
        }
        _plain += ' ';
        if (_plain.size() >= flushBytes) {
            _stream->write(_plain.data(), _plain.size());
            _plain.clear();
        }
    }
    _stream->write(_plain.data(), _plain.size());
    _plain.clear();
    _markup("\"");
}

void KVTXMLSerializer::_growConversion(std::uint32_t capacity, std::size_t keep, NumberKind kind)
{
    const wchar_t* message = kind == NumberKind::Integer
                                 ? L"Failed to allocate buffer for int to string conversion"
                             : kind == NumberKind::Float
                                 ? L"Failed to allocate buffer for float to string conversion"
                                 : L"Failed to allocate buffer for double to string conversion";
    void* grown = capacity >= _capacity && capacity <= UINT32_MAX / 2
                      ? std::malloc(capacity)
                      : nullptr;
    if (!grown)
        KVT_THROW(KVTMemoryException, message, "KVTToolkit::KVTXMLSerializer::addAttribute");
    if (keep)
        std::memcpy(grown, _conversion, keep);
    std::free(_conversion);
    _conversion = static_cast<char*>(grown);
    _capacity = capacity;
}

template <class T>
void KVTXMLSerializer::_addNumbers(Name name, const T* values, std::uint32_t count,
                                   const KVTString& prefix, NumberKind kind)
{
    _requireAttached("KVTToolkit::KVTXMLSerializer::addAttribute");
    if (!values || count == 0)
        KVT_THROW(KVTInvalidArgumentException, L"No values provided for attribute",
                  "KVTToolkit::KVTXMLSerializer::addAttribute");
    if (!_conversion)
        _growConversion(ConversionUnits, 0, kind);

    std::size_t position = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        char text[ValueChars + 1];
        std::size_t length = formatValue(text, values[i]);
        if (i + 1 < count)
            text[length++] = ' ';
        // The text and its terminator must fit; otherwise the buffer doubles
        // and keeps what was formatted so far.
        while (position + length >= _capacity)
            _growConversion(_capacity * 2, position, kind);
        std::memcpy(_conversion + position, text, length);
        position += length;
        _conversion[position] = 0;
    }
    // std::to_chars writes the C locale's numbers whatever the locale:
    // ASCII that needs no escaping.
    _writePlainAttribute(name, std::string_view(_conversion, position), prefix);
}

void KVTXMLSerializer::endElement()
{
    const char* function = "KVTToolkit::KVTXMLSerializer::endElement";
    _requireAttached(function);
    if (_elements.empty())
        KVT_THROW(KVTUnexpectedException, L"No element is open", function);
    if (_openElement) {
        _markup("/>");
    } else if (const OpenTag top = _elements.back(); top.bytes != OpenTag::Wide) {
        Composed composed(*_stream);
        const char* const end = composed.end();
        char* p = copyMarkup(composed.begin(), end, "</");
        p = copyMarkup(p, end, std::string_view(_tagBytes.data() + top.at, top.bytes));
        p = copyMarkup(p, end, ">");
        if (p != nullptr) {
            composed.write(p);
        } else {
            _markup("</");
            _markup(std::string_view(_tagBytes.data() + top.at, top.bytes));
            _markup(">");
        }
    } else {
        _markup("</");
        _text(_wideTags.back());
        _markup(">");
    }
    _openElement = false;
    _startTagOpen = false;
    _popTag();
}

KVTString KVTXMLSerializer::FormatVersion(double version)
{
    // "%#.2g": two significant digits, the point always present and
    // trailing zeros kept.
    char text[64];
    char* end;
    if (!(version == version) || version - version != 0.0) {
        end = std::to_chars(text, text + sizeof text, version).ptr;
    } else {
        char probe[32];
        char* probeEnd =
            std::to_chars(probe, probe + sizeof probe, version, std::chars_format::scientific, 1)
                .ptr;
        *probeEnd = 0;
        int exponent = std::atoi(std::strchr(probe, 'e') + 1);
        if (exponent < -4 || exponent >= 2) {
            end = std::to_chars(text, text + sizeof text, version, std::chars_format::scientific,
                                1).ptr;
        } else {
            end = std::to_chars(text, text + sizeof text, version, std::chars_format::fixed,
                                1 - exponent).ptr;
            if (1 - exponent == 0)
                *end++ = '.';
        }
    }
    *end = 0;
    return KVTString(text);
}

} // namespace KVTToolkit
