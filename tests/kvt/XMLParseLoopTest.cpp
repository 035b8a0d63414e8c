#include "kvt/package/reader/XMLCallback.h"
#include "kvt/package/reader/XMLParseLoop.h"
#include "kvtcore/BufferInputStream.h"
#include "kvtcore/Exception.h"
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
class Recorder : public KVTXMLCallback {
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
    Recorder recorder;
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
    Recorder recorder;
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
    Recorder recorder;
    StalledStream stream;
    EXPECT_TRUE(ThrowsKVT<KVTIOException>([&] { KVTXMLParseLoop::parse(recorder, stream); },
                                          L"XML document stream ended before its announced size"));
}

TEST(XMLParseLoop, StreamExceptionPassesUnchanged)
{
    Recorder recorder;
    FailingStream stream;
    EXPECT_THROW(KVTXMLParseLoop::parse(recorder, stream), KVTInvalidPasswordException);
}

TEST(XMLParseLoop, StreamFilterSeesEveryByteFirst)
{
    Recorder recorder;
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
        Recorder recorder;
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
