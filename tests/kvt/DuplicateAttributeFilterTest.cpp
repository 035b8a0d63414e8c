#include "kvt/package/reader/XMLCallback.h"
#include "kvt/package/reader/XMLParseLoop.h"
#include "kvt/package/utility/DuplicateAttributeFilter.h"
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

// Runs the bytes through a filter in reads of the given size.
std::string filter(const std::string& bytes, std::size_t piece = 4096)
{
    KVTDuplicateAttributeFilter filter(new KVTBufferInputStream(bytes.data(), bytes.size()), true);
    std::string out;
    char buffer[4096];
    while (std::size_t count = filter.read(buffer, piece))
        out.append(buffer, count);
    return out;
}

class Attributes : public KVTXMLCallback {
public:
    std::string seen;
    void notifyStartElement(const char* name, const char** attributes) override
    {
        seen += std::string("<") + name;
        for (const char** a = attributes; *a; a += 2)
            seen += std::string(" ") + a[0] + "=" + a[1];
        seen += ">";
    }
    void notifyEndElement(const char*) override {}
    void notifyStartNamespace(const char*, const char*) override {}
    void notifyEndNamespace(const char*) override {}
    void notifyCharacterData(const char*, std::int32_t) override {}
};

} // namespace

TEST(DuplicateAttributeFilter, BlanksRepeatedAttributesKeepingEveryByteCount)
{
    const std::string n(100, 'n');
    // Each case: the input and the later occurrences that become spaces.
    struct Case {
        std::string in;
        std::vector<std::string> blanked;
    } cases[] = {
        {"<e a=\"1\" b=\"2\" a=\"3\" c=\"4\">", {"a=\"3\""}},
        {"<e a=\"1\" a=\"2\"/><f b=\"1\"/>", {"a=\"2\""}},
        {"<e a=\"1\" a=\"x y\"/><f c=\"1\">", {"a=\"x y\""}},
        {"<e a='1' a='2'>", {"a='2'"}},
        {"<e a=\"1\" a=\"2\" a=\"3\">", {"a=\"2\"", "a=\"3\""}},
        {"<e a=\"x=>y\" a=\"2\">", {"a=\"2\""}},
        {"<e a=\"1\"\n\ta=\"2\">", {"a=\"2\""}},
        {"<e " + n + "=\"1\" " + n + "=\"2\">", {n + "=\"2\""}},
        // Not repetitions: other tags, other prefixes, names cut from their
        // "=" by a space, text outside tags.
        {"<e a=\"1\"><f a=\"2\"/></e>", {}},
        {"<e kvt:a=\"1\" a=\"2\">", {}},
        {"<e a =\"1\" a =\"2\">", {}},
        {"<e>a=\"1\" a=\"2\"</e>", {}},
        // Comments, processing instructions and CDATA sections are free
        // text: an apostrophe there opens no value, and nothing is blanked.
        {"<!-- don't --><e a=\"1\" a=\"2\"/>", {"a=\"2\""}},
        {"<!-- it's --><e v='x=1 x=2'/>", {}},
        {"<?pi it's?><e><![CDATA[' a=1 a=2]]></e><f a=\"1\" a=\"2\"/>", {"a=\"2\""}},
        {"<!-- <e a=\"1\" a=\"2\"> -->", {}},
    };
    for (const Case& c : cases) {
        std::string expected = c.in;
        for (const std::string& part : c.blanked)
            expected.replace(expected.find(part, 4), part.size(), part.size(), ' ');
        EXPECT_EQ(filter(c.in), expected) << c.in;
    }
}

TEST(DuplicateAttributeFilter, EmptyReadReturnsZero)
{
    KVTDuplicateAttributeFilter empty(new KVTBufferInputStream("", 0), true);
    char buffer[8] = "xxxxxxx";
    EXPECT_EQ(empty.read(buffer, sizeof buffer), 0u);
    EXPECT_STREQ(buffer, "xxxxxxx");
}

TEST(DuplicateAttributeFilter, TagsSplitBetweenReadsKeepTheirLength)
{
    std::string in = "<root><e a=\"1\" a=\"2\" b=\"3\"/><f x=\"1\" x=\"2\"/></root>";
    for (std::size_t piece = 1; piece <= in.size(); ++piece)
        EXPECT_EQ(filter(in, piece).size(), in.size());
}

TEST(DuplicateAttributeFilter, LetsTheParseLoopReadADocumentWithRepeatedAttributes)
{
    std::string document = "<?xml version=\"1.0\"?>\n<Page name=\"p\" name=\"q\" size=\"4\"/>";
    Attributes plain;
    KVTBufferInputStream first(document.data(), document.size());
    EXPECT_TRUE(ThrowsKVT<KVTIOException>([&] { KVTXMLParseLoop::parse(plain, first); },
                                          L"duplicate attribute [line: 2]"));

    Attributes recovering;
    recovering.setStreamFilter(new KVTDuplicateAttributeFilter(), true);
    KVTBufferInputStream second(document.data(), document.size());
    KVTXMLParseLoop::parse(recovering, second);
    EXPECT_EQ(recovering.seen, "<Page name=p size=4>");
}
