/*
 * Checks that package records keep what they parse and write it back as exact XML text. A flat
 * list of alternating attribute names and values goes into parseAttributeList, or values go into a
 * constructor, and WrittenXML turns the record or a copy of it into a string under a set of flags.
 * Those flags pick the element prefix for papers, units and bookmarks but change nothing for
 * sources and interfaces. Bookmarks also form trees, linked by hand or by KVTBookmarkStack from
 * depth numbers. The tests share no state, so their order does not matter.
 */
#include "kvt/package/Bookmark.h"
#include "kvt/package/Interface.h"
#include "kvt/package/Paper.h"
#include "kvt/package/Source.h"
#include "kvt/package/Units.h"
#include "kvtcore/Exception.h"
#include "kvtcore/Pointer.h"
#include "tests/kvt/support/XMLSupport.h"
#include "tests/kvtcore/support/ExpectThrow.h"

#include <gtest/gtest.h>

#include <string>

using namespace KVTCore;
using namespace KVTToolkit;
using KVTTest::Attributes;
using KVTTest::ThrowsKVT;
using KVTTest::WrittenXML;

namespace {

// Returns a raw pointer that the caller must hand on to a parent bookmark or a stack, since no
// test deletes the result itself. An empty href is left out when the bookmark is written.
KVTBookmark* Named(const char* name, const char* href)
{
    KVTBookmark* bookmark = new KVTBookmark;
    bookmark->parseAttributeList(Attributes{"name", name, "href", href});
    return bookmark;
}

} // namespace

TEST(Source, AlwaysWritesTheKvtPrefix)
{
    KVTSource source;
    // The first spelling of an attribute wins: "lamina:href" has already set the value when the
    // plain "href" arrives, so "second" is dropped.
    source.parseAttributeList(Attributes{"lamina:href", "drawing.dwg", "provider", "Maker",
                                         "objectId", "O", "href", "second"});
    EXPECT_EQ(source.href(), L"drawing.dwg");
    KVTSource copy(source);
    for (std::uint32_t flags : {0u, eDescriptor | eLamina, eManifest})
        EXPECT_EQ(WrittenXML(copy, flags),
                  "<kvt:Source provider=\"Maker\" href=\"drawing.dwg\" objectId=\"O\"/>");
    // The middle argument is the provider. Empty strings produce no attribute at all, rather than
    // an empty one.
    KVTSource made(L"", L"p", L"");
    EXPECT_EQ(WrittenXML(made, 0), "<kvt:Source provider=\"p\"/>");
    EXPECT_TRUE(ThrowsKVT<KVTInvalidArgumentException>([&] { source.parseAttributeList(nullptr); },
                                                       L"No attributes provided"));
}

TEST(Paper, RoundTrips)
{
    // With eDescriptor and eLamina together the prefix is "lamina:", with eDescriptor alone
    // "kvt:", and with neither flag there is none. "clip" is written only if it was given, and
    // "show" is read but not written.
    struct Case {
        Attributes attributes;
        std::uint32_t flags;
        const char* written;
    } cases[] = {
        {{"units", "Millimetres", "width", "210", "height", "297.5", "color", "255 0 128"},
         eDescriptor | eLamina,
         "<lamina:Paper units=\"mm\" width=\"210\" height=\"297.5\" color=\"255 0 128\"/>"},
        {{}, eDescriptor, "<kvt:Paper units=\"in\" width=\"0\" height=\"0\" color=\"255 255 255\"/>"},
        {{"units", "inch", "color", "300 1 2", "show", "true", "clip", "1 2 3 4"}, 0,
         "<Paper units=\"in\" width=\"0\" height=\"0\" color=\"44 1 2\" clip=\"1 2 3 4\"/>"},
        // Short lists keep the missing parts.
        {{"color", "7", "clip", "5"}, eManifest,
         "<Paper units=\"in\" width=\"0\" height=\"0\" color=\"7 255 255\" clip=\"5 0 0 0\"/>"},
        // "corpus:" is not the paper's prefix; "lamina:" is; units of other
        // letters change nothing.
        {{"corpus:width", "5", "lamina:height", "6", "units", "feet"}, 0,
         "<Paper units=\"in\" width=\"0\" height=\"6\" color=\"255 255 255\"/>"},
        {{"width", "1,5", "kvt:units", "m"}, 0,
         "<Paper units=\"mm\" width=\"1.5\" height=\"0\" color=\"255 255 255\"/>"},
    };
    // Colour parts keep only their low eight bits, so 300 comes out as 300 - 256 = 44. A comma
    // counts as a decimal point, which turns "1,5" into 1.5.
    for (Case& c : cases) {
        KVTPaper paper;
        paper.parseAttributeList(c.attributes);
        EXPECT_EQ(WrittenXML(paper, c.flags), c.written);
        KVTPaper copy(paper);
        EXPECT_EQ(WrittenXML(copy, c.flags), c.written);
    }
    KVTPaper shown;
    shown.parseAttributeList(Attributes{"show", "Yes", "color", "1 2 3"});
    EXPECT_TRUE(shown.show());
    // Red sits in the highest of the three bytes, so "1 2 3" packs to 0x010203.
    EXPECT_EQ(shown.colour(), 0x010203u);
    // Unset units stay distinguishable in memory although the written form falls back to "in".
    EXPECT_EQ(shown.units(), KVTPaper::UnitsUnset);
    EXPECT_TRUE(ThrowsKVT<KVTInvalidArgumentException>([&] { shown.parseAttributeList(nullptr); },
                                                       L"No attributes provided"));
    const double clip[4] = {0, 0, 1, 1};
    KVTPaper made(8.5, 11, KVTPaper::Inches, 0x00FF00, clip, false);
    EXPECT_EQ(WrittenXML(made, eDescriptor | eLamina),
              "<lamina:Paper units=\"in\" width=\"8.5\" height=\"11\" color=\"0 255 0\" "
              "clip=\"0 0 1 1\"/>");
}

TEST(Units, RoundTrips)
{
    KVTUnits units;
    units.parseAttributeList(Attributes{"corpus:type", "metres", "type", "feet"});
    // Unlike the other records here, units accept a null list without throwing and keep the type
    // they had.
    units.parseAttributeList(nullptr);
    EXPECT_EQ(units.type(), L"metres");
    KVTUnits copy(units);
    EXPECT_EQ(WrittenXML(copy, eDescriptor | eCorpus), "<corpus:Units type=\"metres\"/>");
    KVTUnits empty;
    EXPECT_EQ(WrittenXML(empty, 0), "<kvt:Units/>");
}

TEST(Interface, ReadsOnlyTheKvtPrefixAndWritesTheSameElementForEveryForm)
{
    KVTInterface read;
    // Here "lamina:href" is ignored, whereas a source accepts it. Unprefixed "objectId" is still
    // read.
    read.parseAttributeList(Attributes{"kvt:name", "lamina", "name", "other", "lamina:href",
                                       "ignored", "objectId",
                                       "60FF9277-0303-417D-98E2-997F14701335"});
    EXPECT_EQ(read.name(), L"lamina");
    EXPECT_EQ(read.href().unitCount(), 0u);
    for (std::uint32_t flags : {eManifest, eDescriptor | eLamina, 0u})
        EXPECT_EQ(WrittenXML(read, flags),
                  "<kvt:Interface objectId=\"60FF9277-0303-417D-98E2-997F14701335\" "
                  "name=\"lamina\"/>");
    // Constructor order is name, href, objectId, which differs from the written order of objectId,
    // name, href.
    KVTInterface made(L"corpus", L"doc.html", L"X");
    EXPECT_EQ(WrittenXML(made, 0), "<kvt:Interface objectId=\"X\" name=\"corpus\" href=\"doc.html\"/>");
    EXPECT_TRUE(ThrowsKVT<KVTInvalidArgumentException>([&] { made.parseAttributeList(nullptr); },
                                                       L"No attributes provided"));
}

TEST(Bookmark, WritesTheTreeWithItsRoot)
{
    // A bookmark with neither name nor children writes nothing, not even an empty element.
    KVTBookmark empty;
    EXPECT_EQ(WrittenXML(empty, eGlobal | eLamina), "");
    KVTBookmark root;
    root.parseAttributeList(Attributes{"name", "Root"});
    EXPECT_EQ(WrittenXML(root, eGlobal | eLamina), "<lamina:Bookmark name=\"Root\"/>");
    KVTBookmark* first = Named("One", "#1");
    KVTBookmark* second = Named("Two & more", "#2");
    root.addChildBookmark(first);
    // A null child is skipped, so the count below stays at two.
    root.addChildBookmark(nullptr);
    root.addChildBookmark(second);
    // Adding to a bookmark that already hangs in the tree works because the parent keeps the same
    // object, not a copy.
    second->addChildBookmark(Named("Two.1", ""));
    EXPECT_EQ(root.childCount(), 2u);
    EXPECT_EQ(WrittenXML(root, eGlobal | eLamina),
              "<lamina:Bookmark name=\"Root\"><lamina:Bookmark name=\"One\" href=\"#1\"/><lamina:Bookmark "
              "name=\"Two &amp; more\" href=\"#2\"><lamina:Bookmark name=\"Two.1\"/>"
              "</lamina:Bookmark></lamina:Bookmark>");
    EXPECT_TRUE(ThrowsKVT<KVTInvalidArgumentException>([&] { root.parseAttributeList(nullptr); },
                                                       L"No attributes provided"));
}

TEST(Bookmark, HostileDepthIsWrittenAndDestroyedWithoutRecursion)
{
    constexpr int depth = 300000;
    KVTBookmark* root = new KVTBookmark;
    KVTBookmark* at = root;
    // Appending at the tail builds a single chain, one child per level, so a recursive writer or
    // destructor would need 300000 nested calls.
    for (int i = 0; i < depth; ++i) {
        KVTBookmark* child = Named("b", "");
        at->addChildBookmark(child);
        at = child;
    }
    std::string written = WrittenXML(*root, 0);
    // The nameless root adds its opening and closing tags. Each child is first counted as
    // self-closing; all but the deepest really have ">" for "/>", one character less, plus a
    // closing tag. For depth 2 that gives 14 + 2 * 24 + 15 + 14 = 91.
    EXPECT_EQ(written.size(), std::string("<kvt:Bookmark>").size() +
                                  depth * std::string("<kvt:Bookmark name=\"b\"/>").size() +
                                  std::string("</kvt:Bookmark>").size() +
                                  (depth - 1) * (std::string("</kvt:Bookmark>").size() - 1));
    // Deleting the root alone must release the whole chain.
    delete root;
}

TEST(BookmarkStack, NestsByDepthAndDropsBookmarksWithoutParent)
{
    KVTBookmarkStack stack;
    EXPECT_FALSE(stack.nest(2, Named("orphan", ""))); // no root yet
    // The root counts as depth 1, so its direct children are nested at depth 2.
    stack.begin(new KVTBookmark);
    EXPECT_TRUE(stack.nest(2, Named("A", "")));
    EXPECT_TRUE(stack.nest(3, Named("A.1", "")));
    // Going back to depth 2 closes "A" and "A.1", which makes "B" a sibling of "A".
    EXPECT_TRUE(stack.nest(2, Named("B", "")));
    EXPECT_FALSE(stack.nest(5, Named("too deep", ""))); // nothing open at depth 4
    EXPECT_FALSE(stack.nest(1, Named("not nested", "")));
    // Taking the tree passes ownership to the caller and leaves the stack empty. The rejected
    // bookmarks left no trace in it.
    KVTPointer<KVTBookmark> root(stack.take());
    ASSERT_TRUE(root);
    EXPECT_TRUE(stack.empty());
    EXPECT_EQ(WrittenXML(*root, 0),
              "<kvt:Bookmark><kvt:Bookmark name=\"A\"><kvt:Bookmark name=\"A.1\"/></kvt:Bookmark>"
              "<kvt:Bookmark name=\"B\"/></kvt:Bookmark>");
    // A tree never taken goes with the stack.
    KVTBookmarkStack abandoned;
    abandoned.begin(new KVTBookmark);
    abandoned.nest(2, Named("x", ""));
}
