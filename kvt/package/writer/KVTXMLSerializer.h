#pragma once

#include "kvtcore/BufferOutputStream.h"
#include "kvtcore/String.h"
#include "kvtcore/UTF8EncodingOutputStream.h"
#include "kvtcore/XMLEncodingOutputStream.h"

#include <cstddef>
#include <cstdint>
#include <cwchar>
#include <string>
#include <string_view>
#include <vector>

namespace KVTCore {
class KVTUUID;
}

namespace KVTToolkit {

class KVTCompactText;

// The one XML writer of the package layer: elements and attributes only, no
// declaration, text or white space, UTF-8 with everything outside printable
// ASCII written as character references. Numbers never depend on the
// process's locale. One thread at a time.
class KVTXMLSerializer {
public:
    // Bytes buffered in front of the attached stream.
    static constexpr std::uint32_t BufferBytes = 16384;
    // First capacity of the number conversion buffer, in characters.
    static constexpr std::uint32_t ConversionUnits = 1024;

    // The buffered stream everything is written into; over the attached
    // stream, which it neither owns nor closes.
    class XMLOutputStream : public KVTCore::KVTBufferOutputStream {
    public:
        explicit XMLOutputStream(KVTCore::KVTOutputStream& target);
        // Wide text (length in UTF-16 bytes), escaped, as UTF-8 into the
        // buffer.
        std::size_t writeText(const wchar_t* text, std::size_t bytes);
        // Flushed, it serves another target (null: none) with its block.
        void retarget(KVTCore::KVTOutputStream* target) noexcept { rechain(target, false); }
        using KVTBufferOutputStream::commit;
        using KVTBufferOutputStream::room;

    private:
        KVTCore::KVTXMLEncodingOutputStream _escaper;
        KVTCore::KVTUTF8EncodingOutputStream _encoder;
        std::vector<char> _narrow;
    };

    // An element or attribute name as written: a text, or a literal that
    // needs no text made for it at every element and attribute. Names
    // written from literals take Name::Literal; a plain pointer is for
    // names known only at run time.
    class Name {
    public:
        Name(const wchar_t* text) noexcept : _text(text), _units(std::wcslen(text)) {}
        // A fixed-ASCII text raises, as when it is written.
        Name(const KVTCore::KVTString& text)
            : _text(text.unitCount() != 0 ? static_cast<const wchar_t*>(text) : L""), _units(text.unitCount())
        {
        }
        // A literal's name, its length known where it is written rather
        // than measured at every element and attribute, and whether it is
        // written as it stands looked at once, as it is compiled.
        template <std::size_t N>
        static consteval Name Literal(const wchar_t (&text)[N]) noexcept
        {
            bool plain = true;
            for (std::size_t i = 0; i + 1 < N; ++i)
                plain = plain && Standing(text[i]);
            return Name(text, N - 1, plain);
        }
        const wchar_t* text() const noexcept { return _text; }
        std::size_t units() const noexcept { return _units; }
        // Known to be written as it stands (a literal's); false says nothing.
        bool plain() const noexcept { return _plain; }
        // Written as it stands: printable ASCII other than markup.
        static constexpr bool Standing(wchar_t unit) noexcept
        {
            const auto c = static_cast<std::uint32_t>(unit);
            return c >= 0x20 && c <= 0x7F && c != '<' && c != '>' && c != '&' && c != '"' && c != '\'';
        }

    private:
        constexpr Name(const wchar_t* text, std::size_t units, bool plain) noexcept
            : _text(text), _units(units), _plain(plain)
        {
        }

        const wchar_t* _text;
        std::size_t _units;
        bool _plain = false;
    };

    explicit KVTXMLSerializer(KVTCore::KVTUUID& identifiers);
    KVTXMLSerializer(const KVTXMLSerializer&) = delete;
    KVTXMLSerializer& operator=(const KVTXMLSerializer&) = delete;
    // Detaches, so buffered output reaches the attached stream.
    virtual ~KVTXMLSerializer();

    void attach(KVTCore::KVTOutputStream& stream);
    // Flushes everything to the attached stream; the stream stays the caller's.
    void detach();
    bool attached() const noexcept { return _stream != nullptr; }

    const KVTCore::KVTString& nextUUID(bool squeezed);

    void startElement(Name name, const KVTCore::KVTString& prefix);
    // An empty value leaves the attribute out.
    void addAttribute(Name name, const KVTCore::KVTString& value,
                      const KVTCore::KVTString& prefix);
    // ASCII is written from where the text holds it.
    void addAttribute(Name name, const KVTCompactText& value, const KVTCore::KVTString& prefix);
    void addAttribute(Name name, std::int32_t value,
                      const KVTCore::KVTString& prefix);
    void addAttribute(Name name, const float& value,
                      const KVTCore::KVTString& prefix);
    void addAttribute(Name name, const double& value,
                      const KVTCore::KVTString& prefix);
    // Lists: values separated by single spaces.
    void addAttribute(Name name, const std::int32_t* values,
                      std::uint32_t count, const KVTCore::KVTString& prefix);
    void addAttribute(Name name, const float* values, std::uint32_t count,
                      const KVTCore::KVTString& prefix);
    void addAttribute(Name name, const double* values, std::uint32_t count,
                      const KVTCore::KVTString& prefix);
    // Id lists: every id followed by one space (nothing for no ids). Written
    // straight from the ids, so a list of any length costs one pass.
    void addAttribute(Name name, const KVTCore::KVTString* const* ids,
                      std::size_t count, const KVTCore::KVTString& prefix);
    void addAttribute(Name name, const KVTCompactText* const* ids, std::size_t count,
                      const KVTCore::KVTString& prefix);
    // Ends the innermost element: "/>" when nothing was started inside it.
    // Raises KVTUnexpectedException when no element is open.
    void endElement();

    // Elements started and not yet ended.
    std::size_t depth() const noexcept { return _elements.size(); }
    // Writers of nested structures that recurse check this before going one
    // level deeper: KVTOverflowException "Elements are nested too deeply".
    static constexpr std::size_t MaxNesting = 1000;
    void requireNestingBelow(std::size_t limit) const;
    std::uint32_t conversionCapacity() const noexcept { return _capacity; }

    // Version numbers: "%#0.2g" (the manifest's "%#2.2g" gives the same
    // text), with a point whatever the locale.
    static KVTCore::KVTString FormatVersion(double version);

private:
    enum class NumberKind { Integer, Float, Double };

    template <class T>
    void _addNumbers(Name name, const T* values, std::uint32_t count,
                     const KVTCore::KVTString& prefix, NumberKind kind);
    template <class Id>
    void _addIds(Name name, const Id* const* ids, std::size_t count,
                 const KVTCore::KVTString& prefix);
    void _requireAttached(const char* function) const;
    void _markup(std::string_view text);
    void _text(const KVTCore::KVTString& text);
    void _text(Name text);
    // ` prefix:name="` written piece by piece, escaped where it must be.
    void _attributeStart(Name name, const KVTCore::KVTString& prefix);
    void _writeAttribute(Name name, const wchar_t* value, std::size_t units, const KVTCore::KVTString& prefix);
    // An attribute's name and its value of ASCII that needs no escaping.
    void _writePlainAttribute(Name name, std::string_view value, const KVTCore::KVTString& prefix);
    void _growConversion(std::uint32_t capacity, std::size_t keep, NumberKind kind);
    // Forgets the innermost open element's tag.
    void _popTag() noexcept;

    XMLOutputStream* _stream = nullptr;
    // The last document's stream, flushed whole: the next attach takes it,
    // its block and encoders' blocks with it, rather than making a stream
    // of 16 KB for every document of a package.
    XMLOutputStream* _spare = nullptr;
    KVTCore::KVTUUID& _identifiers;
    bool _startTagOpen = false;
    // The element whose start tag is still open: the top of the stack, as
    // long as nothing was started or ended after it.
    bool _openElement = false;
    // The open elements' tags: those of printable ASCII as their bytes in
    // _tagBytes (no text made at every element), the others' texts in
    // _wideTags.
    struct OpenTag {
        static constexpr std::uint32_t Wide = UINT32_MAX;
        std::uint32_t at;
        std::uint32_t bytes; // Wide: the last of _wideTags
    };
    std::vector<OpenTag> _elements;
    std::string _tagBytes;
    std::vector<KVTCore::KVTString> _wideTags;
    // The numbers' text, ASCII.
    char* _conversion = nullptr;
    std::uint32_t _capacity = 0;
    // Id list text that needs no escaping, gathered before it is written.
    std::string _plain;
};

} // namespace KVTToolkit
