// The text rules against themselves. The first byte picks the check; the
// rest is the input:
//  - file names: bytes -> wide -> bytes gives the bytes back, whatever they
//    are (up to a zero byte, which ends a name);
//  - decoding: UTF-8 decoded and encoded again is well-formed UTF-8;
//  - XML escaping: the wide form (escaping or not, the rest read as UTF-16
//    units) and the narrow form (the rest as bytes) always write text that
//    the parse loop reads, as an attribute value and as character data, back
//    to the input with what XML forbids as U+FFFD.
#include "kvt/package/reader/XMLCallback.h"
#include "kvt/package/reader/XMLParseLoop.h"
#include "kvtcore/BufferInputStream.h"
#include "kvtcore/Exception.h"
#include "kvtcore/String.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace KVTCore;
using namespace KVTToolkit;

namespace {

class Collector : public KVTXMLCallback {
public:
    std::string value, text;
    void notifyStartElement(const char*, const char** attributes) override
    {
        if (attributes[0])
            value = attributes[1];
    }
    void notifyEndElement(const char*) override {}
    void notifyStartNamespace(const char*, const char*) override {}
    void notifyEndNamespace(const char*) override {}
    void notifyCharacterData(const char* data, std::int32_t length) override
    {
        text.append(data, static_cast<std::size_t>(length));
    }
};

std::string utf8Of(const std::wstring& units)
{
    std::vector<char> out(units.size() * 4 + 1);
    return std::string(out.data(), KVTString::EncodeUTF8(units.c_str(), units.size() * 2, out.data(), out.size()));
}

// The wide text as XML reads it back.
std::wstring readBackForm(const std::wstring& text)
{
    std::wstring safe;
    for (std::size_t i = 0; i < text.size() && text[i] != 0; ++i) {
        const auto c = static_cast<std::uint32_t>(text[i]);
        const bool pair = c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
                          text[i + 1] <= 0xDFFF;
        if (pair) {
            safe += text[i];
            safe += text[++i];
        } else if ((c < 0x20 && c != 9 && c != 10 && c != 13) || (c >= 0xD800 && c <= 0xDFFF) || c >= 0xFFFE) {
            safe += static_cast<wchar_t>(0xFFFD);
        } else {
            safe += text[i];
        }
    }
    return safe;
}

void expectReadBack(const std::string& escaped, const std::wstring& original)
{
    const std::string document = "<a v=\"" + escaped + "\">" + escaped + "</a>";
    Collector collector;
    KVTBufferInputStream stream(document.data(), document.size());
    try {
        KVTXMLParseLoop::parse(collector, stream);
    } catch (const KVTException&) {
        std::abort(); // the encoder wrote what XML refuses
    }
    const std::string expected = utf8Of(readBackForm(original));
    if (collector.value != expected || collector.text != expected)
        std::abort();
}

void wellFormed(const std::string& utf8)
{
    for (std::size_t i = 0; i < utf8.size();) {
        const std::size_t n = KVTUTF8SequenceLength(utf8, i);
        if (n == 0)
            std::abort();
        i += n;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
    switch (data[0] % 4) {
    case 0: {
        const std::string name = rest.substr(0, rest.find('\0'));
        if (KVTStringToNativeName(KVTStringFromNativeName(name)) != name)
            std::abort();
        break;
    }
    case 1: {
        std::vector<wchar_t> wide(rest.size() + 1);
        const std::size_t bytes = KVTString::DecodeUTF8(rest.data(), rest.size(), wide.data(), wide.size() * 2);
        wellFormed(utf8Of(std::wstring(wide.data(), bytes / 2)));
        break;
    }
    case 2: {
        std::wstring units;
        for (std::size_t i = 0; i + 1 < rest.size(); i += 2)
            units += static_cast<wchar_t>(static_cast<unsigned char>(rest[i]) |
                                          (static_cast<unsigned char>(rest[i + 1]) << 8));
        units = units.substr(0, units.find(L'\0'));
        if (units.empty())
            break;
        const bool escape = (data[0] & 4) != 0;
        std::vector<wchar_t> out(units.size() * 12 + 2);
        std::size_t written;
        try {
            written = KVTString::EncodeXML(units.c_str(), units.size(), out.data(), out.size() * 2, escape);
        } catch (const KVTInvalidArgumentException&) {
            if (!escape)
                std::abort(); // only the escaping form refuses a lone high surrogate
            break;
        }
        expectReadBack(utf8Of(std::wstring(out.data(), written / 2)), units);
        break;
    }
    default: {
        if (rest.empty())
            break;
        std::vector<char> out(rest.size() * 12 + 1);
        const std::size_t written = KVTString::EncodeXML(rest.data(), rest.size(), out.data(), out.size());
        // Zero bytes produce nothing and end a sequence; the rest reads as UTF-8.
        std::wstring original;
        for (std::size_t start = 0; start < rest.size();) {
            std::size_t end = rest.find('\0', start);
            if (end == std::string::npos)
                end = rest.size();
            std::vector<wchar_t> wide(end - start + 1);
            const std::size_t bytes =
                KVTString::DecodeUTF8(rest.data() + start, end - start, wide.data(), wide.size() * 2);
            original.append(wide.data(), bytes / 2);
            start = end + 1;
        }
        expectReadBack(std::string(out.data(), written), original);
        break;
    }
    }
    return 0;
}
