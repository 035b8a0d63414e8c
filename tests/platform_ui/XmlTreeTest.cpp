/*
 * Checks the XML tree from three sides: what a parsed document keeps, how its nodes can be changed
 * and walked, and which input is refused with which error. Documents come in through loadBytes or
 * loadFile; both answer false on failure and leave the reason in error(). The XmlLimits given to a
 * document's constructor hold for each load it makes, and one document can load again after
 * success or failure.
 */
#include "platform/xml/XmlTree.h"

#include "platform/kernel/Files.h"
#include "tests/platform/support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using KVTPlatform::XmlDocument;
using KVTPlatform::XmlError;
using KVTPlatform::XmlLimits;
using KVTPlatform::XmlNode;

namespace {

// Joins the names with single spaces, so that one comparison checks both the choice of nodes and
// their order. No nodes give an empty string.
std::wstring Names(const std::vector<XmlNode*>& nodes)
{
    std::wstring out;
    for (const XmlNode* n : nodes)
        out += (out.empty() ? L"" : L" ") + n->name();
    return out;
}

} // namespace

TEST(XmlTree, KeepsNamesAttributesTextAndDocumentOrder)
{
    XmlDocument doc;
    ASSERT_TRUE(doc.loadBytes("<?xml version=\"1.0\"?>\n"
                              "<x:page xmlns:x=\"urn:a\" b=\"2\" a=\"1\">\n"
                              "<item id=\"one\">A &amp; B<![CDATA[<c>]]></item>"
                              "<group><item id=\"two\"/><x:item/></group>"
                              "<!-- dropped --><?pi dropped?>tail &#x1F600;</x:page>"))
        << KVTPlatform::NativePath(doc.message());
    XmlNode* root = doc.root();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->name(), L"x:page");
    // The namespace declaration counts as an ordinary attribute, and the order is that of the
    // source: b stays before a.
    ASSERT_EQ(root->attributes().size(), 3u);
    EXPECT_EQ(root->attributes()[0].name, L"xmlns:x");
    EXPECT_EQ(root->attributes()[1].name, L"b");
    EXPECT_EQ(root->attributes()[2].name, L"a");
    ASSERT_NE(root->attribute(L"a"), nullptr);
    EXPECT_EQ(*root->attribute(L"a"), L"1");
    EXPECT_EQ(root->attribute(L"A"), nullptr);

    EXPECT_EQ(Names(root->childElements()), L"item group");
    const auto items = doc.getElementsByTagName(L"item");
    // Names are compared with their prefix, so x:item is not among these two.
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(*items[0]->attribute(L"id"), L"one");
    EXPECT_EQ(*items[1]->attribute(L"id"), L"two");
    EXPECT_EQ(items[1]->parent()->name(), L"group");
    EXPECT_EQ(Names(doc.getElementsByTagName(L"*")), L"x:page item group item x:item");
    // A search from a node covers what lies below it and not the node itself; the search from the
    // document on the next line includes the root.
    EXPECT_EQ(Names(root->getElementsByTagName(L"x:page")), L"");
    EXPECT_EQ(Names(doc.getElementsByTagName(L"x:page")), L"x:page");

    // One text node for a run split by references and CDATA; the pair of a
    // value beyond U+FFFF.
    ASSERT_EQ(items[0]->children().size(), 1u);
    EXPECT_EQ(items[0]->children()[0]->value(), L"A & B<c>");
    const std::wstring tail = root->children().back()->value();
    // U+1F600 less 0x10000 is 0xF600. Its upper ten bits, 0x3D, give 0xD83D and its lower ten,
    // 0x200, give 0xDE00.
    EXPECT_EQ(tail, std::wstring(L"tail ") + wchar_t(0xD83D) + wchar_t(0xDE00));
    EXPECT_EQ(root->textContent(), L"\nA & B<c>" + tail);
    EXPECT_EQ(items[1]->line(), 3u);
}

TEST(XmlTree, TreesCanBeChangedAndWalked)
{
    XmlDocument doc;
    ASSERT_TRUE(doc.loadBytes("<r><a k=\"1\"/><b/></r>"));
    XmlNode* a = doc.root()->childElements()[0];
    // Setting a name that exists replaces the value in its place, so k stays at index 0 and the
    // new n follows at 1.
    a->setAttribute(L"k", L"2");
    a->setAttribute(L"n", L"3");
    EXPECT_EQ(a->attributes()[0].value, L"2");
    EXPECT_EQ(a->attributes()[1].name, L"n");
    EXPECT_TRUE(a->removeAttribute(L"k"));
    EXPECT_FALSE(a->removeAttribute(L"k"));
    a->appendChild(XmlNode::MakeText(L"t"));
    // The removed node passes to the caller with its parent cleared, and lives as long as b does.
    auto b = doc.root()->removeChild(doc.root()->childElements()[1]);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->parent(), nullptr);
    EXPECT_EQ(doc.root()->appendChild(XmlNode::MakeElement(L"c"))->parent(), doc.root());

    std::wstring seen;
    EXPECT_TRUE(doc.root()->walk([&](XmlNode& n) {
        seen += n.isElement() ? n.name() : L"'" + n.value() + L"'";
        return true;
    }));
    // A parent comes before its children: r, a, the text in a, then c, which was appended after b
    // had gone.
    EXPECT_EQ(seen, L"ra't'c");
    int visits = 0;
    // The first false from the callback ends the walk and becomes its result: visit 1 gives true,
    // visit 2 false, and the remaining nodes are not visited.
    EXPECT_FALSE(doc.root()->walk([&](XmlNode&) { return ++visits < 2; }));
    EXPECT_EQ(visits, 2);

    // A tree built deeper than any document may be is walked and freed
    // without recursion.
    auto deep = XmlNode::MakeElement(L"d");
    XmlNode* at = deep.get();
    for (int i = 0; i < 200000; ++i)
        at = at->appendChild(XmlNode::MakeElement(L"d"));
    // The chain has 200001 elements, but the one the search starts from is not counted.
    EXPECT_EQ(deep->getElementsByTagName(L"d").size(), 200000u);
    deep.reset();
}

TEST(XmlTree, RefusesCleanly)
{
    // Each limit has a case that passes it: 87 bytes against 64, four nested elements against 3,
    // seven elements against 6. Attributes count as nodes too, so one element with six of them
    // also makes seven.
    XmlLimits small;
    small.maxBytes = 64;
    small.maxDepth = 3;
    small.maxNodes = 6;
    struct Case {
        const char* name;
        std::string bytes;
        XmlError error;
    };
    const Case cases[] = {
        {"empty", "", XmlError::Malformed},
        {"unclosed", "<a><b></a>", XmlError::Malformed},
        {"two roots", "<a/><b/>", XmlError::Malformed},
        {"internal subset", "<!DOCTYPE a [<!ENTITY e \"x\">]><a>&e;</a>", XmlError::Forbidden},
        {"external entity", "<!DOCTYPE a [<!ENTITY e SYSTEM \"/etc/passwd\">]><a>&e;</a>",
         XmlError::Forbidden},
        {"undefined entity", "<!DOCTYPE a SYSTEM \"a.dtd\"><a>&nbsp;</a>", XmlError::Malformed},
        {"too deep", "<a><b><c><d/></c></b></a>", XmlError::TooDeep},
        {"too many nodes", "<a><b/><b/><b/><b/><b/><b/></a>", XmlError::TooManyNodes},
        {"attributes count", "<a p=\"1\" q=\"2\" r=\"3\" s=\"4\" t=\"5\" u=\"6\"/>", XmlError::TooManyNodes},
        {"too large", "<a>" + std::string(80, 'x') + "</a>", XmlError::TooLarge},
    };
    for (const Case& c : cases) {
        XmlDocument doc(small);
        // A good document is loaded first, so that the checks below also show that a failed load
        // drops the earlier tree.
        ASSERT_TRUE(doc.loadBytes("<a/>"));
        EXPECT_FALSE(doc.loadBytes(c.bytes)) << c.name;
        EXPECT_EQ(doc.error(), c.error) << c.name;
        EXPECT_EQ(doc.root(), nullptr) << c.name;
        EXPECT_FALSE(doc.message().empty()) << c.name;
        EXPECT_TRUE(doc.getElementsByTagName(L"*").empty()) << c.name;
    }
    // At the limits themselves the document reads.
    XmlDocument doc(small);
    EXPECT_TRUE(doc.loadBytes("<a><b><c/></b></a>"));
    // A DOCTYPE that only names an outside DTD is accepted, which is why the &nbsp; case above is
    // Malformed and not Forbidden.
    EXPECT_TRUE(doc.loadBytes("<!DOCTYPE a SYSTEM \"a.dtd\"><a/>"));
}

TEST(XmlTree, ReadsFilesAndRefusesWhatIsNoFile)
{
    KVTTest::ScratchFolder folder;
    XmlDocument doc;
    // UTF-16 with a byte-order mark, as other writers of these files do.
    std::string utf16("\xFF\xFE", 2);
    // Each byte becomes a little-endian unit by a zero byte after it, so 0xE9 reads as U+00E9.
    for (char c : std::string("<j><f n=\"\xE9\"/></j>")) {
        utf16 += c;
        utf16 += '\0';
    }
    ASSERT_TRUE(doc.loadFile(folder.file("u16.xml", utf16))) << KVTPlatform::NativePath(doc.message());
    EXPECT_EQ(*doc.getElementsByTagName(L"f")[0]->attribute(L"n"), L"\u00e9");

    EXPECT_FALSE(doc.loadFile(folder.file("bad.xml", "<j>")));
    EXPECT_EQ(doc.error(), XmlError::Malformed);
    EXPECT_FALSE(doc.loadFile(KVTPlatform::WidePath(folder.path) + L"/missing.xml"));
    EXPECT_EQ(doc.error(), XmlError::CannotRead);
    EXPECT_FALSE(doc.loadFile(KVTPlatform::WidePath(folder.path)));
    EXPECT_EQ(doc.error(), XmlError::CannotRead);
    const std::string fifo = folder.path + "/pipe.xml";
    // A plain blocking open of a pipe that has no writer would wait, so loadFile has to refuse it
    // without hanging.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(doc.loadFile(KVTPlatform::WidePath(fifo)));
    EXPECT_EQ(doc.error(), XmlError::CannotRead);

    XmlLimits small;
    small.maxBytes = 16;
    XmlDocument limited(small);
    // Well-formed, but 3 + 20 + 4 = 27 bytes against a limit of 16.
    EXPECT_FALSE(limited.loadFile(folder.file("big.xml", "<a>" + std::string(20, ' ') + "</a>")));
    EXPECT_EQ(limited.error(), XmlError::TooLarge);
}
