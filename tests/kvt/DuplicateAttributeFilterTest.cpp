#include "kvt/package/reader/XMLCallback.h"
#include "kvt/package/reader/XMLParseLoop.h"
#include "kvt/package/utility/DuplicateAttributeFilter.h"
#include "kvtcore/BufferInputStream.h"
#include "kvtcore/Exception.h"
#include "tests/kvtcore/support/ExpectThrow.h"
#include "tests/kvtcore/support/ChunkedSource.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

using namespace KVTCore;
using namespace KVTToolkit;
using KVTTest::ChunkedSource;
using KVTTest::ThrowsKVT;

namespace {

// Runs the bytes through a filter in reads of the given size, from a source
// that delivers at most sourceChunk bytes a read.
std::string filter(const std::string& bytes, std::size_t piece = 4096, std::size_t sourceChunk = 1u << 20)
{
    KVTDuplicateAttributeFilter filter(new ChunkedSource(bytes, sourceChunk), true);
    std::string out;
    char buffer[4096];
    while (std::size_t count = filter.read(buffer, piece))
        out.append(buffer, count);
    return out;
}

class AttributeLog : public KVTXMLCallback {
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
        // White space around "=" (once never examined).
        {"<e a =\"1\" a =\"2\">", {"a =\"2\""}},
        {"<e a = '1' b='2' a\n=\n\t'3'/>", {"a\n=\n\t'3'"}},
        {"<e a=\"1\" a  =  \"2\"/><f a=\"3\"/>", {"a  =  \"2\""}},
        {"<e a=\"1\" a=2 b=\"3\">", {"a=2"}},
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
    AttributeLog plain;
    KVTBufferInputStream first(document.data(), document.size());
    EXPECT_TRUE(ThrowsKVT<KVTIOException>([&] { KVTXMLParseLoop::parse(plain, first); },
                                          L"duplicate attribute [line: 2]"));

    AttributeLog recovering;
    recovering.setStreamFilter(new KVTDuplicateAttributeFilter(), true);
    KVTBufferInputStream second(document.data(), document.size());
    KVTXMLParseLoop::parse(recovering, second);
    EXPECT_EQ(recovering.seen, "<Page name=p size=4>");
}

namespace {

// The text in one of the encodings a document may come in.
enum class Form { Bytes, UTF16LE, UTF16BE, UTF16LEMark, UTF16BEMark };

std::string encode(const std::u16string& text, Form form)
{
    std::string out;
    auto unit = [&](char16_t u, bool big) {
        char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
        out += big ? hi : lo;
        out += big ? lo : hi;
    };
    const bool big = form == Form::UTF16BE || form == Form::UTF16BEMark;
    if (form == Form::UTF16LEMark || form == Form::UTF16BEMark)
        unit(0xFEFF, big);
    for (char16_t c : text) {
        if (form == Form::Bytes)
            out += static_cast<char>(c);
        else
            unit(c, big);
    }
    return out;
}

std::u16string widen(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

} // namespace

// The filter reads characters of the document's encoding. Each row: a
// document, in every form (single bytes, UTF-16 either way with and without
// a byte order mark), and the parts that become spaces. U+3C3D and U+3D3E
// hold the bytes of "<", "=" and ">" (a byte walk once broke such text).
TEST(DuplicateAttributeFilter, WorksOnCharactersOfTheDocumentsEncoding)
{
    const std::u16string odd = u"\u3C3D\u3D3E\u3E3C\u223D";
    struct Row {
        std::u16string in;
        std::vector<std::u16string> blanked;
        bool bytesToo; // the row also makes sense as single bytes
    } rows[] = {
        {u"<e a=\"1\" b=\"2\" a=\"3\"/>", {u"a=\"3\""}, true},
        {u"<e a = '1' a = '2'>t</e>", {u"a = '2'"}, true},
        {u"<e v=\"" + odd + u"\" w='" + odd + u"'/>", {}, false},
        {u"<e " + odd + u"=\"1\" " + odd + u"=\"" + odd + u"\">", {odd + u"=\"" + odd + u"\""}, false},
        {u"<e x=\"\u00E9\" x=\"\u00E8\"/>", {u"x=\"\u00E8\""}, true},
        {u"<!-- \u3C3D a=1 a=2 --><e/>", {}, false},
    };
    const Form forms[] = {Form::Bytes, Form::UTF16LE, Form::UTF16BE, Form::UTF16LEMark, Form::UTF16BEMark};
    for (const Row& row : rows) {
        std::u16string expected = row.in;
        for (const std::u16string& part : row.blanked)
            expected.replace(expected.find(part, 3), part.size(), part.size(), u' ');
        for (Form form : forms) {
            if (form == Form::Bytes && !row.bytesToo)
                continue;
            std::string in = encode(row.in, form);
            EXPECT_EQ(filter(in), encode(expected, form)) << static_cast<int>(form);
        }
    }
    // Single-byte encodings key names by their bytes: E9 and E8 differ.
    EXPECT_EQ(filter("<e \xE9=\"1\" \xE8=\"2\" \xE9=\"3\"/>"), "<e \xE9=\"1\" \xE8=\"2\"      />");
}

// State carries across reads: wherever the source's reads and the caller's
// end, the result is the one of a single read (once a tag split between
// reads went unfiltered in its second part).
TEST(DuplicateAttributeFilter, ResultNeverDependsOnReadBoundaries)
{
    const std::string n(40, 'n');
    const std::string documents[] = {
        "<?xml version=\"1.0\"?><r><e a=\"1\" b=\"x y\" a=\"2\"/><f c='1'\n c = '2'>t</f>"
        "<!-- a=1 a=2 --><g " + n + "=\"1\" " + n + "=\"2\"/><![CDATA[<h a=1 a=2>]]></r>",
        encode(widen("<r><e a=\"1\" a=\"2\"/><f b = '1' b='2'/></r>"), Form::UTF16LEMark),
        encode(widen("<r><e a=\"1\" a=\"2\"/><f b = '1' b='2'/></r>"), Form::UTF16BE),
    };
    for (const std::string& document : documents) {
        const std::string whole = filter(document);
        EXPECT_EQ(whole.size(), document.size());
        EXPECT_NE(whole, document);
        for (std::size_t chunk = 1; chunk <= 11; ++chunk)
            for (std::size_t piece : {1u, 2u, 3u, 5u, 4096u})
                ASSERT_EQ(filter(document, piece, chunk), whole) << "chunk " << chunk << " piece " << piece;
    }
}

TEST(DuplicateAttributeFilter, ANewSourceIsANewDocument)
{
    KVTDuplicateAttributeFilter filter;
    const std::string cut = "<e a=\"1\" a"; // stops inside a name
    const std::string next = "=\"2\" a=\"3\">";
    KVTBufferInputStream first(cut.data(), cut.size());
    filter.attach(&first, false);
    char buffer[64];
    std::size_t got = filter.read(buffer, 4); // part of the document stays held
    EXPECT_GT(got, 0u);
    KVTBufferInputStream second(next.data(), next.size());
    filter.attach(&second, false);
    std::string out;
    while (std::size_t n = filter.read(buffer, sizeof buffer))
        out.append(buffer, n);
    EXPECT_EQ(out, next); // nothing of the first document, no name seen before
}

TEST(DuplicateAttributeFilter, UTF16DocumentsParseThroughTheFilter)
{
    const std::u16string text = u"<?xml version=\"1.0\" encoding=\"UTF-16\"?>"
                                u"<Page name=\"\u3C3D\" name = \"q\" size=\"\u3D3E\"/>";
    for (Form form : {Form::UTF16LEMark, Form::UTF16BEMark, Form::UTF16LE}) {
        std::string document = encode(text, form);
        AttributeLog recovering;
        recovering.setStreamFilter(new KVTDuplicateAttributeFilter(), true);
        KVTBufferInputStream stream(document.data(), document.size());
        KVTXMLParseLoop::parse(recovering, stream, true, 7);
        EXPECT_EQ(recovering.seen, "<Page name=\xE3\xB0\xBD size=\xE3\xB4\xBE>");
    }
}
