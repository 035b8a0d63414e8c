#include "kvt/package/reader/XMLCallback.h"
#include "kvt/package/reader/XMLParseLoop.h"
#include "kvtcore/BufferInputStream.h"
#include "kvtcore/Exception.h"
#include "kvtcore/String.h"
#include "tests/kvtcore/support/ExpectThrow.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace KVTCore;
using namespace KVTToolkit;
using KVTTest::ThrowsKVT;

namespace {

// Writes every event as text; adjacent character data is joined, so the
// record does not depend on where the parser split the text.
class CallbackLog : public KVTXMLCallback {
public:
    std::string events;
    std::string pendingText;
    int throwAtStart = -1; // start element number that raises
    int starts = 0;

    void notifyStartElement(const char* name, const char** attributes) override
    {
        flushText();
        if (starts++ == throwAtStart)
            throw KVTUnexpectedException(L"handler failed", "Test::start", L"test", 1);
        events += "<" + std::string(name);
        for (const char** a = attributes; *a; a += 2)
            events += " " + std::string(a[0]) + "=" + a[1];
        events += "@" + std::to_string(_depth) + ">";
        ++_depth;
    }
    void notifyEndElement(const char* name) override
    {
        flushText();
        --_depth;
        events += "</" + std::string(name) + ">";
    }
    void notifyStartNamespace(const char*, const char*) override { events += "[ns]"; }
    void notifyEndNamespace(const char*) override { events += "[/ns]"; }
    void notifyCharacterData(const char* data, std::int32_t length) override
    {
        pendingText.append(data, static_cast<std::size_t>(length));
    }
    std::string record()
    {
        flushText();
        return events;
    }

private:
    void flushText()
    {
        if (!pendingText.empty())
            events += "'" + pendingText + "'";
        pendingText.clear();
    }
};

std::string parse(const std::string& bytes, unsigned block = KVTXMLParseLoop::BlockBytes,
                  bool characterData = true)
{
    CallbackLog recorder;
    KVTBufferInputStream stream(bytes.data(), bytes.size());
    KVTXMLParseLoop::parse(recorder, stream, characterData, block);
    EXPECT_EQ(recorder.depth(), 0u);
    return recorder.record();
}

std::wstring parseFailure(const std::string& bytes, unsigned block = KVTXMLParseLoop::BlockBytes)
{
    try {
        parse(bytes, block);
    } catch (const KVTIOException& e) {
        EXPECT_STREQ(e.function(), "KVTToolkit::KVTXMLParseLoop::parse");
        return e.message();
    }
    ADD_FAILURE() << "no KVTIOException";
    return L"";
}

std::string utf16(const std::string& ascii, bool bigEndian, bool byteOrderMark)
{
    std::string out;
    auto unit = [&](unsigned u) {
        char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
        out += bigEndian ? hi : lo;
        out += bigEndian ? lo : hi;
    };
    if (byteOrderMark)
        unit(0xFEFF);
    for (unsigned char c : ascii)
        unit(c);
    return out;
}

const std::string document = "<?xml version=\"1.0\"?>\n"
                             "<kvt:Manifest xmlns:kvt=\"urn:x\" version=\"6.0\">\n"
                             "  <kvt:Section name=\"s1\" type=\"com.orvane.kvt.lamina\"/>\n"
                             "  <Text>a &amp; b</Text>\n"
                             "</kvt:Manifest>\n";
const std::string expected =
    "<kvt:Manifest xmlns:kvt=urn:x version=6.0@0>'\n  '"
    "<kvt:Section name=s1 type=com.orvane.kvt.lamina@1></kvt:Section>'\n  '"
    "<Text@1>'a & b'</Text>'\n'</kvt:Manifest>";

} // namespace

TEST(XMLParseLoop, DeliversEventsWithPrefixesAndDepthForEveryBlockSize)
{
    for (unsigned block : {1u, 2u, 3u, 7u, 64u, 16384u})
        EXPECT_EQ(parse(document, block), expected) << "block " << block;
}

TEST(XMLParseLoop, WithoutCharacterDataOnlyElementsArrive)
{
    EXPECT_EQ(parse("<a>text<b/></a>", 16384, false), "<a@0><b@1></b></a>");
}

TEST(XMLParseLoop, MalformedDocumentNamesExpatErrorAndLine)
{
    EXPECT_EQ(parseFailure("<a>\n<b>\n</c>\n</a>"), L"mismatched tag [line: 3]");
    EXPECT_EQ(parseFailure("<a x=\"1\" x=\"2\"/>"), L"duplicate attribute [line: 1]");
}

TEST(XMLParseLoop, TruncatedDocumentFails)
{
    for (unsigned block : {1u, 5u, 16384u}) {
        EXPECT_EQ(parseFailure("<a>\n<b/>", block), L"no element found [line: 2]");
        EXPECT_EQ(parseFailure("<a><b x=\"", block), L"unclosed token [line: 1]");
        EXPECT_EQ(parseFailure("", block), L"no element found [line: 1]");
    }
}

TEST(XMLParseLoop, ZeroByteEndingTheStreamIsDropped)
{
    std::string withZero = std::string("<a>x</a>") + '\0';
    for (unsigned block : {1u, 4u, 8u, 9u, 16384u})
        EXPECT_EQ(parse(withZero, block), "<a@0>'x'</a>");
    // Only one byte goes, and only at the very end.
    EXPECT_NE(parseFailure(std::string("<a>x</a>") + '\0' + '\0'), L"");
    EXPECT_NE(parseFailure(std::string("<a>") + '\0' + "</a>", 4), L"");
}

TEST(XMLParseLoop, UTF16DocumentsKeepTheirZeroBytes)
{
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-16\"?><a k=\"v\">t</a>";
    for (bool big : {false, true}) {
        for (bool mark : {false, true}) {
            std::string bytes = utf16(text, big, mark);
            for (unsigned block : {1u, 2u, 3u, 4u, 16384u})
                EXPECT_EQ(parse(bytes, block), "<a k=v@0>'t'</a>")
                    << big << mark << block;
            // A terminator byte appended to a UTF-16 text is still dropped.
            if (!big) {
                EXPECT_EQ(parse(bytes + '\0'), "<a k=v@0>'t'</a>");
            }
        }
    }
}

TEST(XMLParseLoop, CallbackExceptionReachesCallerAndStopsEvents)
{
    CallbackLog recorder;
    recorder.throwAtStart = 1;
    std::string bytes = "<a><b/><c/></a>";
    KVTBufferInputStream stream(bytes.data(), bytes.size());
    EXPECT_TRUE(ThrowsKVT<KVTUnexpectedException>([&] { KVTXMLParseLoop::parse(recorder, stream); },
                                                   L"handler failed"));
    EXPECT_EQ(recorder.record(), "<a@0>");
    EXPECT_EQ(recorder.depth(), 1u);
}

namespace {

// Says more bytes are coming but delivers none.
class StalledStream : public KVTInputStream {
public:
    std::size_t available() override { return 10; }
    std::size_t read(void*, std::size_t) override { return 0; }
    long seek(int, long) override { return 0; }
};

class FailingStream : public KVTInputStream {
public:
    std::size_t available() override { return 10; }
    std::size_t read(void*, std::size_t) override
    {
        throw KVTInvalidPasswordException(L"Bad password provided", "Test::read", L"test", 1);
    }
    long seek(int, long) override { return 0; }
};

// A filter that records what passes through it.
class Tap : public KVTBufferInputStream {
public:
    std::string seen;
    Tap() : KVTBufferInputStream(nullptr, false) {}
    std::size_t read(void* buffer, std::size_t bytes) override
    {
        std::size_t count = KVTBufferInputStream::read(buffer, bytes);
        seen.append(static_cast<const char*>(buffer), count);
        return count;
    }
};

} // namespace

TEST(XMLParseLoop, StreamThatStopsShortFailsInsteadOfLooping)
{
    CallbackLog recorder;
    StalledStream stream;
    EXPECT_TRUE(ThrowsKVT<KVTIOException>([&] { KVTXMLParseLoop::parse(recorder, stream); },
                                          L"XML document stream ended before its announced size"));
}

TEST(XMLParseLoop, StreamExceptionPassesUnchanged)
{
    CallbackLog recorder;
    FailingStream stream;
    EXPECT_THROW(KVTXMLParseLoop::parse(recorder, stream), KVTInvalidPasswordException);
}

TEST(XMLParseLoop, StreamFilterSeesEveryByteFirst)
{
    CallbackLog recorder;
    Tap* tap = new Tap;
    recorder.setStreamFilter(tap, true);
    std::string bytes = "<a>x</a>";
    KVTBufferInputStream stream(bytes.data(), bytes.size());
    KVTXMLParseLoop::parse(recorder, stream, true, 3);
    EXPECT_EQ(tap->seen, bytes);
    EXPECT_EQ(recorder.record(), "<a@0>'x'</a>");
}

TEST(XMLParseLoop, ExternalEntitiesAreNeverLoaded)
{
    std::string bytes = "<!DOCTYPE a [<!ENTITY e SYSTEM \"/etc/hostname\">]><a>[&e;]</a>";
    EXPECT_EQ(parse(bytes), "<a@0>'[]'</a>");
}

TEST(XMLParseLoop, EntityAmplificationIsRefused)
{
    std::string bytes = "<!DOCTYPE a [<!ENTITY e0 \"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\">";
    for (int i = 1; i < 10; ++i) {
        std::string previous = "&e" + std::to_string(i - 1) + ";";
        std::string value;
        for (int k = 0; k < 10; ++k)
            value += previous;
        bytes += "<!ENTITY e" + std::to_string(i) + " \"" + value + "\">";
    }
    bytes += "]><a>&e9;</a>";
    std::wstring message = parseFailure(bytes);
    EXPECT_NE(message.find(L"amplification"), std::wstring::npos);
}

namespace {

class CountedFilter : public KVTBufferInputStream {
public:
    explicit CountedFilter(int& deleted) : KVTBufferInputStream(nullptr, false), _deleted(deleted) {}
    ~CountedFilter() override { ++_deleted; }

private:
    int& _deleted;
};

} // namespace

TEST(XMLParseLoop, CallbackOwnsItsStreamFilterOnlyWhenTold)
{
    int deleted = 0;
    CountedFilter kept(deleted);
    {
        CallbackLog recorder;
        recorder.setStreamFilter(new CountedFilter(deleted), true);
        recorder.setStreamFilter(new CountedFilter(deleted), true); // the first goes
        EXPECT_EQ(deleted, 1);
        recorder.setStreamFilter(recorder.streamFilter(), true);     // the same one stays
        EXPECT_EQ(deleted, 1);
        recorder.setStreamFilter(&kept, false);
        EXPECT_EQ(deleted, 2);
    }
    EXPECT_EQ(deleted, 2); // not owned: left alone
}

// Single-byte encodings that expat lacks are read through the C library's
// tables (once "unknown encoding"). Each row: the declared name, a byte and
// the character it stands for, as UTF-8.
TEST(XMLParseLoop, SingleByteEncodingsExpatLacksAreRead)
{
    struct Row {
        const char* encoding;
        unsigned char byte;
        const char* utf8;
    } rows[] = {
        {"windows-1250", 0x8A, "\xC5\xA0"},     // S caron
        {"windows-1251", 0xC0, "\xD0\x90"},     // Cyrillic A
        {"windows-1252", 0x80, "\xE2\x82\xAC"}, // euro sign
        {"windows-1253", 0xC1, "\xCE\x91"},     // Greek Alpha
        {"windows-1254", 0xD0, "\xC4\x9E"},     // G breve
        {"windows-1255", 0xE0, "\xD7\x90"},     // Hebrew alef
        {"windows-1256", 0xC7, "\xD8\xA7"},     // Arabic alef
        {"windows-1257", 0xC0, "\xC4\x84"},     // A ogonek
        {"windows-1258", 0xC3, "\xC4\x82"},     // A breve
        {"CP1252", 0x9C, "\xC5\x93"},           // oe ligature
        {"ISO-8859-2", 0xA9, "\xC5\xA0"},       // S caron
        {"ISO-8859-15", 0xA4, "\xE2\x82\xAC"},  // euro sign
        {"KOI8-R", 0xC1, "\xD0\xB0"},           // Cyrillic a
        {"IBM437", 0x82, "\xC3\xA9"},           // e acute
    };
    for (const Row& row : rows) {
        const std::string b(1, static_cast<char>(row.byte));
        const std::string bytes = std::string("<?xml version=\"1.0\" encoding=\"") + row.encoding +
                                  "\"?>\n<a v=\"" + b + "x\">" + b + "</a>";
        for (unsigned block : {1u, 16384u})
            EXPECT_EQ(parse(bytes, block), std::string("<a v=") + row.utf8 + "x@0>'" + row.utf8 + "'</a>")
                << row.encoding;
    }
    // A byte the code page leaves out is no character.
    EXPECT_EQ(parseFailure("<?xml version=\"1.0\" encoding=\"windows-1253\"?><a>\xAA</a>"),
              L"not well-formed (invalid token) [line: 1]");
}

// Multi-byte and stateful encodings, and names that are no plain encoding
// name, keep expat's answer.
TEST(XMLParseLoop, OtherUnknownEncodingsAreRefused)
{
    for (const char* encoding : {"Shift_JIS", "GBK", "Big5", "EUC-JP", "UTF-7", "ISO-2022-JP", "UTF-32",
                                 "x-no-such-encoding"}) {
        const std::string bytes = std::string("<?xml version=\"1.0\" encoding=\"") + encoding + "\"?><a/>";
        EXPECT_EQ(parseFailure(bytes), L"unknown encoding [line: 1]") << encoding;
    }
}

// A UTF-16 text written with its two-byte terminator reads as without it,
// wherever blocks end (once "not well-formed" after the root element).
TEST(XMLParseLoop, UTF16DocumentEndingInAZeroUnitReadsAsWithoutIt)
{
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-16\"?><a k=\"v\">t</a>";
    for (bool big : {false, true}) {
        for (bool mark : {false, true}) {
            std::string bytes = utf16(text, big, mark) + std::string(2, '\0');
            for (unsigned block : {1u, 2u, 3u, 5u, static_cast<unsigned>(bytes.size() - 1), 16384u})
                EXPECT_EQ(parse(bytes, block), "<a k=v@0>'t'</a>") << big << mark << block;
            // Only one zero unit goes, and only at the very end.
            EXPECT_NE(parseFailure(bytes + std::string(2, '\0')), L"");
        }
    }
}

namespace {

// Counts the reads the parse loop makes.
class CountingStream : public KVTBufferInputStream {
public:
    using KVTBufferInputStream::KVTBufferInputStream;
    std::size_t reads = 0;
    std::size_t read(void* buffer, std::size_t bytes) override
    {
        ++reads;
        return KVTBufferInputStream::read(buffer, bytes);
    }
};

} // namespace

// A token longer than a block makes the next blocks grow, so expat does not
// scan it again from its start for every block (once one read of 16 KiB a
// call: a 4 MiB attribute took 256 scans of a growing token).
TEST(XMLParseLoop, ATokenLongerThanABlockGrowsTheNextBlocks)
{
    const std::string value(4u << 20, 'v');
    const std::string bytes = "<a><b v=\"" + value + "\"/><c/></a>";
    CallbackLog recorder;
    CountingStream stream(bytes.data(), bytes.size());
    KVTXMLParseLoop::parse(recorder, stream, true, KVTXMLParseLoop::BlockBytes);
    EXPECT_EQ(recorder.record(), "<a@0><b v=" + value + "@1></b><c@1></c></a>");
    EXPECT_LE(stream.reads, 12u);

    // Ordinary documents keep being read in blocks of the usual size.
    std::string many = "<r>";
    while (many.size() < 200000)
        many += "<e a=\"1\"/>";
    many += "</r>";
    CallbackLog second;
    CountingStream plain(many.data(), many.size());
    KVTXMLParseLoop::parse(second, plain, false, KVTXMLParseLoop::BlockBytes);
    EXPECT_EQ(plain.reads, (many.size() + KVTXMLParseLoop::BlockBytes - 1) / KVTXMLParseLoop::BlockBytes);
}

namespace {

// The text as XML reads it back: what XML forbids becomes U+FFFD.
std::string readBackForm(const std::wstring& text)
{
    std::wstring safe;
    for (std::size_t i = 0; i < text.size(); ++i) {
        unsigned c = static_cast<unsigned>(text[i]);
        bool pair = c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF;
        if (pair) {
            safe += text[i];
            safe += text[++i];
        } else if ((c < 0x20 && c != 9 && c != 10 && c != 13) || (c >= 0xD800 && c <= 0xDFFF) || c >= 0xFFFE) {
            safe += wchar_t(0xFFFD);
        } else {
            safe += text[i];
        }
    }
    std::vector<char> utf8(safe.size() * 4 + 1);
    std::size_t n = KVTString::EncodeUTF8(safe.c_str(), safe.size() * 2, utf8.data(), utf8.size());
    return std::string(utf8.data(), n);
}

// Parses the escaped text as an attribute value and as character data.
std::string parseEscaped(const std::string& escaped)
{
    return parse("<a v=\"" + escaped + "\">" + escaped + "</a>");
}

std::string expectedEvents(const std::string& utf8) { return "<a v=" + utf8 + "@0>'" + utf8 + "'</a>"; }

} // namespace

// What the encoders write, the parse loop reads back equal (once C0
// controls and lone surrogates became references no parser accepts, a tab
// read back as a space, and UTF-8 bytes became characters of their own).
TEST(XMLParseLoop, WhatTheEncodersWriteReadsBackEqual)
{
    const std::wstring rows[] = {
        L"plain", L"<>&\"'", L"a\nb\rc\td", L"\r\n", std::wstring(L"\x01\x08\x0B\x0C\x1F"),
        L"\u00E9\u20AC\uFFFD", std::wstring(L"\xFFFE\xFFFF"), std::wstring(L"\xD83D\xDE00"),
        std::wstring(L"a\xDE00" L"b"), std::wstring(L"x\xD83D"), L" \x7F ",
    };
    for (const std::wstring& text : rows) {
        for (bool escape : {true, false}) {
            std::vector<wchar_t> out(text.size() * 12 + 2);
            std::size_t bytes;
            try {
                bytes = KVTString::EncodeXML(text.c_str(), text.size(), out.data(), out.size() * 2, escape);
            } catch (const KVTInvalidArgumentException&) {
                // The escaping form refuses a high surrogate without its low half.
                EXPECT_TRUE(escape);
                continue;
            }
            std::vector<char> utf8(out.size() * 4 + 1);
            std::size_t n = KVTString::EncodeUTF8(out.data(), bytes, utf8.data(), utf8.size());
            EXPECT_EQ(parseEscaped(std::string(utf8.data(), n)), expectedEvents(readBackForm(text)))
                << KVTTest::Narrow(text.c_str()) << " escape " << escape;
        }
    }
    // The narrow form reads UTF-8; bytes that are not become U+FFFD.
    const std::string narrow[] = {"a<b>&", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "\x01\t\n\r",
                                  "\xE9\xC0\xAF", "\xEF\xBF\xBE\xED\xA0\x80"};
    for (const std::string& text : narrow) {
        std::vector<char> out(text.size() * 12 + 1);
        std::size_t n = KVTString::EncodeXML(text.data(), text.size(), out.data(), out.size());
        std::vector<wchar_t> wide(text.size() + 1);
        std::size_t units = KVTString::DecodeUTF8(text.data(), text.size(), wide.data(), wide.size() * 2) / 2;
        EXPECT_EQ(parseEscaped(std::string(out.data(), n)), expectedEvents(readBackForm(std::wstring(wide.data(), units))))
            << text;
    }
}

namespace {

// Each start tag's name and line, and how the parse ended.
class LineLog : public KVTXMLCallback {
public:
    std::string events;
    void notifyStartElement(const char* name, const char**) override
    {
        events += std::string(name) + "@" + std::to_string(currentLine()) + " ";
    }
    void notifyEndElement(const char*) override {}
    void notifyStartNamespace(const char*, const char*) override {}
    void notifyEndNamespace(const char*) override {}
    void notifyCharacterData(const char*, std::int32_t) override {}
};

std::string parseLines(const std::string& bytes, bool whole, unsigned block)
{
    LineLog log;
    KVTBufferInputStream stream(bytes.data(), bytes.size());
    try {
        if (whole)
            KVTXMLParseLoop::parseWhole(log, stream, false);
        else
            KVTXMLParseLoop::parse(log, stream, false, block);
    } catch (const KVTIOException& e) {
        log.events += "| " + KVTStringToUTF8(KVTString(e.message()));
    }
    return log.events;
}

// Lines enough for many blocks, with a start tag on each.
std::string manyLines(unsigned count)
{
    std::string text = "<r>\n";
    for (unsigned i = 0; i < count; ++i)
        text += "<e n='" + std::to_string(i) + "' pad='................................'/>\n";
    return text;
}

} // namespace

// A document read whole reports every event's line and every error's line
// as one read in blocks, also far past the first block.
TEST(XMLParseLoop, ADocumentReadWholeKeepsEveryLine)
{
    const std::string lines = manyLines(3000); // about 190 KB
    struct Case {
        const char* what;
        std::string bytes;
        const char* ending; // the end of the record
    } cases[] = {
        {"well formed", lines + "</r>\n", "e@3001 "},
        {"mismatched late", lines + "<x>\n</y>\n</r>", "| mismatched tag [line: 3003]"},
        {"invalid token late", lines + "<e/>\n<e a='1' a='2'/>\n</r>", "| duplicate attribute [line: 3003]"},
        {"truncated", lines, "| no element found [line: 3002]"},
        {"unclosed token", lines + "<e a='", "| unclosed token [line: 3002]"},
        {"terminated by a zero", lines + "</r>" + std::string(1, '\0'), "e@3001 "},
        {"zero inside", lines + std::string(1, '\0') + "</r>", "| not well-formed (invalid token) [line: 3002]"},
        {"empty", "", "| no element found [line: 1]"},
        {"one zero", std::string(1, '\0'), "| no element found [line: 1]"},
        {"small", "<a>\n<b/>\n</a>", "b@2 "},
        {"windows lines", "<a>\r\n<b/>\r\n<c>\r\n</a>", "| mismatched tag [line: 4]"},
    };
    for (const Case& c : cases) {
        const std::string blocks = parseLines(c.bytes, false, KVTXMLParseLoop::BlockBytes);
        const std::string whole = parseLines(c.bytes, true, 0);
        EXPECT_EQ(whole, blocks) << c.what;
        EXPECT_EQ(parseLines(c.bytes, false, 7), blocks) << c.what;
        const std::string ending = c.ending;
        ASSERT_GE(whole.size(), ending.size()) << c.what;
        EXPECT_EQ(whole.substr(whole.size() - ending.size()), ending) << c.what;
    }
    // UTF-16 with its terminator unit, read whole and in blocks.
    const std::string wide = utf16("<a>\n<b/>\n</a>", false, true) + std::string(2, '\0');
    EXPECT_EQ(parseLines(wide, true, 0), parseLines(wide, false, KVTXMLParseLoop::BlockBytes));
    EXPECT_EQ(parseLines(wide, true, 0), "a@1 b@2 ");
}
