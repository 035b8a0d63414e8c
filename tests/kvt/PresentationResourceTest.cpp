/*
 * Exercises a presentation resource as both reader and writer: XML is parsed into it,
 * presentations are added by hand, and its stream gives the document back. Reading also fills
 * indexes that find views and nodes by id. Two tests follow how those indexes change when objects
 * are replaced, removed or left behind by a failed read. The last two write the resource as a
 * descriptor or manifest entry, which describes the resource instead of its presentations.
 */
#include "kvt/package/Content.h"
#include "kvt/package/ContentElements.h"
#include "kvt/package/ContentManager.h"
#include "kvt/package/reader/XMLParseLoop.h"
#include "kvt/presentation/ContentPresentation.h"
#include "kvt/presentation/ContentPresentationModelViewNode.h"
#include "kvt/presentation/ContentPresentationNode.h"
#include "kvt/presentation/ContentPresentationResource.h"
#include "kvtcore/BufferInputStream.h"
#include "kvtcore/Exception.h"
#include "kvtcore/Pointer.h"
#include "tests/kvt/support/XMLSupport.h"
#include "tests/kvtcore/support/ExpectThrow.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

using namespace KVTCore;
using namespace KVTToolkit;
using KVTTest::Text;
using KVTTest::ThrowsKVT;

namespace {

using Resource = KVTContentPresentationResource;

void Read(Resource& resource, const std::string& document)
{
    KVTBufferInputStream stream(document.data(), document.size());
    KVTXMLParseLoop::parse(resource, stream, false);
}

std::string Document(Resource& resource)
{
    // A resource without presentations has a null stream instead of an empty document, so callers
    // here add or read a presentation first.
    return KVTTest::Drained(resource.getInputStream(false));
}

std::string Ids(KVTIterator<KVTContentPresentationNode*>* nodes)
{
    // Holds the iterator the caller handed over, so it is freed on return.
    KVTPointer<KVTIterator<KVTContentPresentationNode*>> owned(nodes);
    std::string out;
    // Gives id, slash, label and a blank for each node; node B without a label becomes "B/ ".
    for (; nodes->valid(); nodes->next())
        out += Text(nodes->get()->id()) + "/" + Text(nodes->get()->label()) + " ";
    return out;
}

std::string Fixture(const char* name)
{
    std::ifstream in(std::string(KVT_TEST_DATA) + "/presentation/" + name,
                     std::ios::binary);
    // A file that cannot be opened yields an empty string, which the calling test checks before
    // using it.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

const char* const Prologue = "<ContentPresentation version=\"1.0\">";

} // namespace

TEST(PresentationResourceTest, DocumentFormNamespacesAndVersion)
{
    Resource empty(nullptr);
    EXPECT_EQ(empty.getInputStream(false), nullptr);

    Resource resource(nullptr);
    resource.addPresentation(new KVTContentPresentation(L"Plan", L"P1"));
    EXPECT_EQ(Document(resource), std::string(Prologue) +
                                      "<Presentations><Presentation id=\"P1\" label=\"Plan\"/></Presentations>"
                                      "</ContentPresentation>");
    // Added in the order zz, aa to show that the written declarations are sorted by prefix and not
    // by insertion.
    resource.addNamespace(L"zz", L"urn:z");
    resource.addNamespace(L"aa", L"urn:a");
    EXPECT_TRUE(ThrowsKVT<KVTUnexpectedException>([&] { resource.addNamespace(L"zz", L"urn:other"); },
                                                  L"This namespace has already been defined."));
    // Searching backwards from position 0 can match only there, so this tests how the document
    // begins.
    EXPECT_EQ(Document(resource).rfind("<ContentPresentation xmlns:aa=\"urn:a\" xmlns:zz=\"urn:z\" "
                                       "version=\"1.0\"><Presentations>",
                                       0),
              0u);

    // A version read is not the version written; two streams live side by side.
    Resource read(nullptr);
    Read(read, "<ContentPresentation version=\"3.5\"><Presentations><Presentation id=\"P\"/></Presentations></ContentPresentation>");
    KVTPointer<KVTInputStream> first(read.getInputStream(false));
    KVTPointer<KVTInputStream> second(read.getInputStream(false));
    // The second stream is drained before the first to show that they share no read position.
    const std::string two = KVTTest::Drained(second.release());
    EXPECT_EQ(KVTTest::Drained(first.release()), two);
    // Position 20 is the length of the opening bracket and the 19 letters of ContentPresentation,
    // so version follows as the first attribute.
    EXPECT_EQ(two.find(" version=\"1.0\""), 20u);
}

TEST(PresentationResourceTest, ReadWrittenAndReadAgainReachesAFixedPoint)
{
    const std::string fixture = Fixture("scene.xml");
    ASSERT_FALSE(fixture.empty());
    std::string documents[3];
    std::string in = fixture;
    // Each round reads the previous round's output into a new resource. The fixture itself is not
    // compared with the output, as it holds a duplicate id that reading removes.
    for (std::string& out : documents) {
        Resource resource(nullptr);
        Read(resource, in);
        out = Document(resource);
        in = out;
    }
    EXPECT_EQ(documents[0], documents[1]);
    EXPECT_EQ(documents[1], documents[2]);
    // What the fixture holds survives: the scene with its user attribute, the
    // second N1 in the first one's place.
    for (const char* part : {"<ModelViewNode resetFlags=\"3\" id=\"M1\">", "<UserAttributes ns:k=\"v\"/>",
                             "<Nodes><Node id=\"N1\" label=\"again\"/><ModelViewNode",
                             "<CuttingPlane count=\"2\"><Planes><Plane a=\"1\" b=\"0\" c=\"0\" d=\"1\"/>",
                             "<InstanceAttributes id=\"B\"><TextureMatrix elements=\"1 2 3 0 0 0 0 0 0 0 0 0 0 0 0 0\"/>"})
        EXPECT_NE(documents[0].find(part), std::string::npos) << part;
}

TEST(PresentationResourceTest, IndexesDropObjectsThatLeaveTheTree)
{
    Resource resource(nullptr);
    Read(resource, std::string(Prologue) +
                       "<Presentations><Presentation id=\"P\"><Views><View id=\"V\"><Nodes>"
                       "<Node id=\"N\" label=\"first\"><Nodes><Node id=\"C\" label=\"child\"/></Nodes></Node>"
                       "<Node id=\"N\" label=\"second\"/><Node id=\"O\" label=\"other\"><Nodes>"
                       "<Node id=\"N\" label=\"deeper\"/></Nodes></Node></Nodes></View></Views></Presentation>"
                       "</Presentations></ContentPresentation>");
    // The first N went with its child when its sibling replaced it; the
    // deeper N (another parent) stays.
    EXPECT_EQ(Ids(resource.getAllNodes()), "N/second N/deeper O/other ");
    // Both remaining nodes called N are listed; the lookup gives the one read last.
    EXPECT_EQ(Text(resource.findNode(L"N")->label()), "deeper");
    EXPECT_EQ(resource.findNode(L"C"), nullptr);

    KVTContentPresentationView* view = resource.findView(L"V");
    ASSERT_NE(view, nullptr);
    KVTContentPresentationNode* other = resource.findNode(L"O");
    // O takes its child, the deeper N, along. The lookup for N then finds nothing, although the
    // second N is still listed: it does not fall back to an earlier node of the same id.
    view->removeNode(other, true);
    EXPECT_EQ(Ids(resource.getAllNodes()), "N/second ");
    EXPECT_EQ(resource.findNode(L"N"), nullptr);

    // Added after reading: not indexed. A presentation replaced by one with
    // its id takes its views and nodes out of the indexes.
    auto* added = new KVTContentPresentationView(L"", L"W");
    KVTPointer<KVTIterator<KVTContentPresentation*>> presentations(resource.getPresentations());
    // The view W is added straight to the presentation, past the reading that fills the indexes.
    presentations->get()->addView(added);
    EXPECT_EQ(resource.findView(L"W"), nullptr);
    resource.addPresentation(new KVTContentPresentation(L"", L"P"));
    EXPECT_EQ(resource.findView(L"V"), nullptr);
    EXPECT_EQ(Ids(resource.getAllNodes()), "");

    // Generated ids are kept, so a second document has the same ids.
    Resource fresh(nullptr);
    // Neither object is given an id, so comparing two documents shows that writing does not change
    // the generated ones.
    auto* presentation = new KVTContentPresentation();
    presentation->addView(new KVTContentPresentationView());
    fresh.addPresentation(presentation);
    const std::string once = Document(fresh);
    EXPECT_EQ(Document(fresh), once);
}

TEST(PresentationResourceTest, AFailedReadLeavesNoDanglingEntries)
{
    Resource resource(nullptr);
    EXPECT_TRUE(ThrowsKVT<KVTIllegalStateException>(
        [&] {
            // The colour change has no open instance and fails the read. By then B has closed and
            // been indexed, while A, M, the view and the presentation are still open.
            Read(resource, std::string(Prologue) +
                               "<Presentations><Presentation id=\"P\"><Views><View id=\"V\"><Nodes>"
                               "<Node id=\"A\"><Nodes><Node id=\"B\"/><ModelViewNode id=\"M\"><ModelScene>"
                               "<Color/></ModelScene></ModelViewNode></Nodes></Node></Nodes></View></Views>"
                               "</Presentation></Presentations></ContentPresentation>");
        },
        L"There is no currently instance to receive this change"));
    // B was indexed inside an unfinished tree.
    EXPECT_EQ(Ids(resource.getAllNodes()), "B/ ");
    // The reset discards the unfinished tree, and B's index entry must go with it or lookups would
    // return a freed node.
    resource.resetReader();
    EXPECT_EQ(Ids(resource.getAllNodes()), "");
    EXPECT_EQ(resource.findNode(L"B"), nullptr);
}

TEST(PresentationResourceTest, DescriptorAndManifestFormsAreTheResourceEntry)
{
    Resource resource(nullptr);
    resource.parseAttributeList(KVTTest::Attributes{"role", "content presentation", "href", "p.xml",
                                                    "mime", "text/xml", "objectId", "R1"});
    resource.addPresentation(new KVTContentPresentation(L"Plan", L"P1"));
    const std::string descriptor = KVTTest::WrittenXML(resource, eDescriptor | eCorpus);
    EXPECT_EQ(descriptor.rfind("<corpus:ContentPresentationResource ", 0), 0u) << descriptor;
    EXPECT_NE(descriptor.find("role=\"content presentation\""), std::string::npos) << descriptor;
    // The descriptor form carries the resource's attributes but none of its presentations,
    // although P1 was added above.
    EXPECT_EQ(descriptor.find("Presentation id"), std::string::npos) << descriptor;
    // The manifest lists it as any resource.
    EXPECT_EQ(KVTTest::WrittenXML(resource, eManifest),
              "<kvt:Resource role=\"content presentation\" mime=\"text/xml\" href=\"p.xml\"/>");
}

TEST(PresentationResourceTest, DescriptorFormListsTheContentsItsReferenceNodesPointAt)
{
    // The element and its content are declared before the resource, so they are destroyed after it
    // and outlive the nodes that point at the element.
    KVTContentManager manager(nullptr);
    KVTContent content(&manager, L"doc");
    KVTClass element(L"c", &content);
    Resource resource(nullptr);
    resource.parseAttributeList(KVTTest::Attributes{"role", "content presentation", "href", "p.xml"});
    auto* presentation = new KVTContentPresentation(L"Plan", L"P1");
    resource.addPresentation(presentation);
    auto* view = new KVTContentPresentationView(L"", L"v");
    presentation->addView(view);
    auto* first = new KVTContentPresentationReferenceNode(L"", L"a");
    auto* second = new KVTContentPresentationReferenceNode(L"", L"b");
    view->addNode(first);
    view->addNode(second);
    first->setContentElement(&element);
    // Both nodes point at the same element, so the content id doc must be listed once and not
    // twice.
    second->setContentElement(&element);
    const std::string descriptor = KVTTest::WrittenXML(resource, eDescriptor | eCorpus);
    // The check has to stop the test here, because contentId(0) needs at least one entry.
    ASSERT_EQ(resource.contentIdCount(), 1u) << descriptor;
    EXPECT_EQ(Text(resource.contentId(0)), "doc");
    EXPECT_NE(descriptor.find("doc"), std::string::npos) << descriptor;
    // Writing again lists it once.
    KVTTest::WrittenXML(resource, eDescriptor | eCorpus);
    EXPECT_EQ(resource.contentIdCount(), 1u);
}
