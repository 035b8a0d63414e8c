/*
 * Feeds short wide and narrow texts to the UTF-8 and XML encoding streams and compares what
 * reaches a recording sink, the value write returns and the running produced() count. The sinks
 * live on the stack and go in with false, so the streams must not delete them. Wide text crosses
 * write with its length in UTF-16 bytes, while the UTF-8 stream's output is counted in plain
 * bytes. The last test joins escaper, encoder and buffer into one chain, where data moves on only
 * as each stage writes to the next and the flush travels the whole way down.
 */
#include "kvtcore/BufferOutputStream.h"
#include "kvtcore/UTF8EncodingOutputStream.h"
#include "kvtcore/Utf16.h"
#include "kvtcore/XMLEncodingOutputStream.h"

#include "support/ExpectThrow.h"
#include "support/RecordingSink.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <string>

using namespace KVTCore;
using KVTTest::ThrowsKVT;

namespace {

using Sink = KVTTest::RecordingSink;

// Takes wide text with its length in UTF-16 bytes.
class WideSink : public KVTOutputStream {
public:
    std::size_t write(const void* buffer, std::size_t bytes) override
    {
        text.append(static_cast<const wchar_t*>(buffer), KVTBytesToUnits(bytes));
        return bytes;
    }
    void flush() override {}
    std::wstring text;
};

std::size_t writeWide(KVTOutputStream& s, const std::wstring& text)
{
    // The length is counted at two bytes a character whatever the size of wchar_t, so L"abc" goes
    // in as 6. Passing sizeof-based lengths would overstate the text where wchar_t has four bytes.
    return s.write(text.data(), KVTUnitBytes(text.size()));
}

} // namespace

TEST(UTF8EncodingOutputStream, EncodesUnits)
{
    struct Case {
        std::wstring text;
        std::string bytes;
    };
    // The pair D83D DE00 joins to U+1F600 and comes out as one four-byte sequence. Encoding each
    // half by itself would give six bytes that are not valid UTF-8.
    const Case cases[] = {
        {L"abc", "abc"},
        {L"\u00E9", "\xC3\xA9"},
        {L"\u20AC", "\xE2\x82\xAC"},
        {std::wstring{0xD83D, 0xDE00}, "\xF0\x9F\x98\x80"},
        {std::wstring(L"ab\0cd", 5), "ab"}, // stops at a zero character
        {L"", ""},
    };
    for (const Case& c : cases) {
        Sink sink;
        KVTUTF8EncodingOutputStream s(&sink, false);
        EXPECT_EQ(writeWide(s, c.text), c.bytes.size());
        EXPECT_EQ(sink.data, c.bytes);
        EXPECT_EQ(s.produced(), c.bytes.size());
    }
}

TEST(UTF8EncodingOutputStream, KeepsGrowingBlockAndCountsUntilAttach)
{
    Sink first;
    KVTUTF8EncodingOutputStream s(&first, false);
    writeWide(s, L"a");
    // 5000 characters of two bytes each make 10000, far more than the one-byte write before. The
    // short write after it must send just its own byte, with nothing left over from the large
    // block.
    std::wstring longer(5000, L'\u00E9');
    writeWide(s, longer);
    writeWide(s, L"z");
    EXPECT_EQ(first.data.size(), 1u + 10000u + 1u);
    EXPECT_EQ(first.data.substr(first.data.size() - 3), "\xC3\xA9z");
    EXPECT_EQ(s.produced(), 10002u);
    s.flush();
    EXPECT_EQ(first.flushes, 1);

    Sink second;
    // Attaching starts the count again from zero and sends later text to the new sink alone; the
    // first stays at 10002 bytes.
    s.attach(&second, false);
    EXPECT_EQ(s.produced(), 0u);
    writeWide(s, L"xy");
    EXPECT_EQ(second.data, "xy");
    EXPECT_EQ(first.data.size(), 10002u);
}

TEST(EncodingOutputStreams, NeedATarget)
{
    // Construction accepts a null target; the refusal comes at the first write or flush, each with
    // its own message.
    KVTUTF8EncodingOutputStream utf8(nullptr, false);
    KVTXMLEncodingOutputStream xml(nullptr, false, true);
    KVTOutputStream* streams[] = {&utf8, &xml};
    for (KVTOutputStream* s : streams) {
        EXPECT_TRUE(ThrowsKVT<KVTNullPointerException>([&] { writeWide(*s, L"a"); }, L"No stream to write to"));
        EXPECT_TRUE(ThrowsKVT<KVTNullPointerException>([&] { s->flush(); }, L"No stream to flush"));
    }
}

TEST(XMLEncodingOutputStream, NarrowEscapes)
{
    struct Case {
        std::string text;
        std::string escaped;
    };
    // Narrow input is decoded as UTF-8 first: C3 A9 becomes the single escape for U+00E9, while a
    // lone E9 is malformed and turns into U+FFFD instead of an exception.
    const Case cases[] = {
        {"a<b", "a&lt;b"},
        {"x>y&z", "x&gt;y&amp;z"},
        {"\"'", "&quot;&apos;"},
        {"a\nb", "a&#x0A;b"},
        {"\xC3\xA9", "&#xE9;"},
        {"\xE9", "&#xFFFD;"},
        {"plain", "plain"},
    };
    for (const Case& c : cases) {
        Sink sink;
        KVTXMLEncodingOutputStream s(&sink, false, false);
        EXPECT_EQ(s.write(c.text.data(), c.text.size()), c.escaped.size()) << c.text;
        EXPECT_EQ(sink.data, c.escaped) << c.text;
    }
}

TEST(XMLEncodingOutputStream, WideEscapesNonASCII)
{
    struct Case {
        std::wstring text;
        std::wstring escaped;
    };
    // Wide escapes have four hex digits, or eight for a surrogate pair: D83D DE00 becomes
    // 0001F600. In the last row the zero ends the text, so the < behind it is not escaped.
    const Case cases[] = {
        {L"a<\u00E9", L"a&lt;&#x00E9;"},
        {L"\"&'", L"&quot;&amp;&apos;"},
        {L"a\nb\r", L"a&#x000A;b&#x000D;"},
        {std::wstring{L'x', 0xD83D, 0xDE00}, L"x&#x0001F600;"},
        {std::wstring(L"ab\0<", 4), L"ab"},
    };
    for (const Case& c : cases) {
        WideSink sink;
        KVTXMLEncodingOutputStream s(&sink, false, true);
        // Sizes are bytes of escaped wide text: the first row yields 13 units, so write returns
        // 26.
        EXPECT_EQ(writeWide(s, c.text), KVTUnitBytes(c.escaped.size()));
        EXPECT_EQ(sink.text, c.escaped);
        EXPECT_EQ(s.produced(), KVTUnitBytes(c.escaped.size()));
    }

    WideSink sink;
    KVTXMLEncodingOutputStream s(&sink, false, true);
    // A high surrogate followed by an ordinary letter has no code point, and the wide path throws
    // where the narrow one substitutes.
    EXPECT_TRUE(ThrowsKVT<KVTInvalidArgumentException>(
        [&] { writeWide(s, std::wstring{0xD800, L'a'}); }, L"Not a valid Unicode string"));
}

TEST(XMLEncodingOutputStream, SerializerChainGivesUTF8)
{
    // Escaping, then UTF-8, then a buffer in front of the real output.
    Sink out;
    {
        // Each stage points at the one declared before it, so the reverse order of destruction
        // keeps every target alive as long as its writer.
        KVTBufferOutputStream buffer(&out, false, 16384);
        KVTUTF8EncodingOutputStream encoder(&buffer, false);
        KVTXMLEncodingOutputStream escaper(&encoder, false, true);
        writeWide(escaper, L"<a b=\"\u00E9\u20AC\"/>");
        // The first text escapes to 41 bytes and these to 3000 * 5 = 15000. The total of 15041
        // stays below the buffer's 16384, which is why the output is still empty until the flush.
        std::wstring many(3000, L'&');
        writeWide(escaper, many);
        EXPECT_EQ(out.data, "");
        escaper.flush();
    }
    std::string expected = "&lt;a b=&quot;&#x00E9;&#x20AC;&quot;/&gt;";
    for (int i = 0; i < 3000; ++i)
        expected += "&amp;";
    EXPECT_EQ(out.data, expected);
    EXPECT_EQ(out.flushes, 1);
}
