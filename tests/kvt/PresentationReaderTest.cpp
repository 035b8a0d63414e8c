/*
 * Feeds small XML documents to the presentation reader and checks what it builds, ignores or
 * refuses. The test's own reader logs objects as they reach its hooks, owns the finished
 * presentations and borrows their scene nodes. Structure tests compare that log, whose order shows
 * children arriving before parents. Scene tests write the recorded scene back to XML and compare
 * the text, so dropped and defaulted attributes become visible. The last test makes the read throw
 * and then uses the same reader again after a reset.
 */
#include "kvt/package/reader/XMLParseLoop.h"
#include "kvt/presentation/ContentPresentation.h"
#include "kvt/presentation/ContentPresentationModelViewNode.h"
#include "kvt/presentation/ContentPresentationReader.h"
#include "kvt/presentation/PropertyReference.h"
#include "kvtcore/BufferInputStream.h"
#include "kvtcore/Exception.h"
#include "kvtcore/Pointer.h"
#include "tests/kvt/support/XMLSupport.h"
#include "tests/kvtcore/support/ExpectThrow.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace KVTCore;
using namespace KVTToolkit;
using KVTTest::Text;
using KVTTest::ThrowsKVT;
using KVTTest::WrittenXML;

namespace {

// Keeps the presentations and writes down what reached each hook.
class KeepingReader : public KVTContentPresentationReader {
public:
    KeepingReader() : KVTContentPresentationReader(nullptr, eAllElements) {}
    // Discards what a broken-off read left open while this class's members still exist; they and
    // the base class are destroyed after this body.
    ~KeepingReader() override { _discardUnfinished(); }

    KVTContentPresentation* provideContentPresentation(KVTContentPresentation* p) override
    {
        log.push_back("P" + Text(p->id()));
        // Ownership passes to the list here, so the views and nodes below the presentation stay
        // usable as long as the reader lives.
        presentations.emplace_back(p);
        return p;
    }
    KVTContentPresentationView* provideView(KVTContentPresentationView* v) override
    {
        log.push_back("V" + Text(v->id()));
        return v;
    }
    KVTContentPresentationNode* provideNode(KVTContentPresentationNode* n) override
    {
        log.push_back("N" + Text(n->id()));
        return n;
    }
    KVTContentPresentationReferenceNode* provideReferenceNode(KVTContentPresentationReferenceNode* n) override
    {
        log.push_back("R" + Text(n->id()));
        return n;
    }
    KVTContentPresentationModelViewNode* provideSceneNode(KVTContentPresentationModelViewNode* n) override
    {
        log.push_back("M" + Text(n->id()));
        // Borrowed: the node belongs to its presentation's tree and must not be deleted here.
        scenes.push_back(n);
        return n;
    }
    double provideVersion(double version) override
    {
        // to_string gives six decimals, so 2.5 becomes 2.500000 and the first three characters are
        // 2.5. This suits versions with one digit before the point.
        log.push_back("version " + std::to_string(version).substr(0, 3));
        return version;
    }

    std::vector<std::string> log;
    std::vector<std::unique_ptr<KVTContentPresentation>> presentations;
    std::vector<KVTContentPresentationModelViewNode*> scenes;
};

void ReadPresentation(KVTXMLCallback& reader, const std::string& document)
{
    KVTBufferInputStream stream(document.data(), document.size());
    KVTXMLParseLoop::parse(reader, stream, false);
}

std::string Wrapped(const std::string& nodes)
{
    // Puts the nodes where the reader expects them, six levels below the root. The closing
    // presentation makes PP the last log entry of a complete read.
    return "<ContentPresentation version=\"1.0\"><Presentations><Presentation id=\"P\"><Views>"
           "<View id=\"V\"><Nodes>" + nodes + "</Nodes></View></Views></Presentation></Presentations>"
           "</ContentPresentation>";
}

// The scene a single model-view node of the document recorded, as written.
std::string SceneOf(const std::string& scene)
{
    KeepingReader reader;
    ReadPresentation(reader, Wrapped("<ModelViewNode id=\"M\"><ModelScene>" + scene + "</ModelScene></ModelViewNode>"));
    if (reader.scenes.size() != 1)
        return "no scene";
    const std::string xml = WrittenXML(*reader.scenes[0], eContentPresentation);
    // Cuts off the node's own tags and keeps the ModelScene element between them. Searching for
    // the closing tag from the end leaves whatever the scene contains intact.
    const std::size_t start = xml.find("<ModelScene");
    return xml.substr(start, xml.rfind("</ModelViewNode>") - start);
}

} // namespace

TEST(PresentationReaderTest, ObjectsArriveChildrenFirstAtTheirDepths)
{
    KeepingReader reader;
    // The X elements push a view and a presentation one level too deep, and neither is reported.
    // The property reference URI without a propertyReferenceID is dropped as well.
    ReadPresentation(reader,
         "<ContentPresentation version=\"2.5\"><Presentations><Presentation id=\"P1\"><Views>"
         "<View id=\"V1\"><PropertyReferences><PropertyReference id=\"R\" name=\"n\"/></PropertyReferences>"
         "<Nodes><Node id=\"A\"><Nodes><ReferenceNode id=\"B\"><PropertyReferenceURIs>"
         "<PropertyReferenceURI propertyReferenceID=\"R\" uri=\"u\"/><PropertyReferenceURI uri=\"lost\"/>"
         "</PropertyReferenceURIs></ReferenceNode></Nodes></Node><ModelViewNode id=\"C\"/></Nodes></View>"
         "<X><View id=\"deep\"/></X></Views></Presentation>"
         "<X><Presentation id=\"deep\"/></X></Presentations></ContentPresentation>");
    // The version comes first because it is an attribute of the root. B then closes inside A, C
    // follows as A's sibling, and the view and presentation close last.
    EXPECT_EQ(reader.log, (std::vector<std::string>{"version 2.5", "RB", "NA", "MC", "VV1", "PP1"}));
    ASSERT_EQ(reader.presentations.size(), 1u);
    EXPECT_EQ(WrittenXML(*reader.presentations[0], eContentPresentation),
              "<Presentation id=\"P1\"><Views><View id=\"V1\"><PropertyReferences>"
              "<PropertyReference id=\"R\" name=\"n\"/></PropertyReferences><Nodes><Node id=\"A\"><Nodes>"
              "<ReferenceNode id=\"B\"><PropertyReferenceURIs><PropertyReferenceURI propertyReferenceID=\"R\" "
              "uri=\"u\"/></PropertyReferenceURIs></ReferenceNode></Nodes></Node><ModelViewNode id=\"C\">"
              "<ModelScene/></ModelViewNode></Nodes></View></Views></Presentation>");
}

TEST(PresentationReaderTest, MisplacedElementsAreIgnoredAndFreed)
{
    // A ContentPresentation root without a version reports 0.0, while the documents with another
    // root report no version. In the first case the node inside the misplaced view is lost with
    // it; in the second the reference node is ignored but the node nested in it is still reported.
    // Depth counts from 0 at the root, so the last presentation sits at 1 where 2 is required.
    struct Case {
        const char* what;
        std::string document;
        std::vector<std::string> log;
    } cases[] = {
        {"view outside a presentation",
         "<ContentPresentation><Presentations><X><Views><View id=\"V\"><Nodes><Node id=\"N\"/>"
         "</Nodes></View></Views></X></Presentations></ContentPresentation>",
         {"version 0.0"}},
        {"reference node outside any view",
         "<a><b><c><d><e><ReferenceNode id=\"R\"><Nodes><Node id=\"N\"/></Nodes></ReferenceNode></e></d></c></b></a>",
         {"NN"}},
        {"property reference outside a view",
         "<a><b><c><d><e><PropertyReference id=\"R\" name=\"n\"/></e></d></c></b></a>", {}},
        {"presentation at depth 1",
         "<ContentPresentation><Presentation id=\"P\"/></ContentPresentation>", {"version 0.0"}},
    };
    for (Case& c : cases) {
        KeepingReader reader;
        ReadPresentation(reader, c.document);
        EXPECT_EQ(reader.log, c.log) << c.what;
        EXPECT_TRUE(reader.presentations.empty()) << c.what;
    }
}

TEST(PresentationReaderTest, SceneElementsRecordTheirChanges)
{
    struct Case {
        const char* what;
        // Names are matched with their case, so On is written as off, perspective falls back to
        // Orthographic and True to false. Channels, display modes and locks of unknown types are
        // dropped, as is a specular channel lacking some of its colours. Color and Visibility keep
        // a user attribute when its prefix, name and value are non-empty; instances, locks and
        // display modes keep none.
        const char* in;
        // Channels need not keep their input order: bump, diffuse, environment is written as
        // diffuse, environment, bump. Three matrix elements are padded with zeros to sixteen. The
        // plane count and the planes given limit each other: count 1 with three planes keeps one,
        // 2147483647 with one plane gives 1, and -4 gives 0.
        const char* out;
    } cases[] = {
        {"letter case of on", "<InstanceAttributes id=\"A\"><InstanceVisibility state=\"On\"/></InstanceAttributes>",
         "<ModelScene><InstanceAttributes id=\"A\"><InstanceVisibility state=\"off\"/></InstanceAttributes></ModelScene>"},
        {"camera without positionX", "<Camera positionY=\"1\"/>", "<ModelScene/>"},
        {"lower-case projection",
         "<Camera positionX=\"1\" projectionType=\"perspective\" smoothTransition=\"True\"/>",
         "<ModelScene><Camera positionX=\"1\" positionY=\"0\" positionZ=\"0\" targetX=\"0\" targetY=\"0\" "
         "targetZ=\"0\" upVectorX=\"0\" upVectorY=\"0\" upVectorZ=\"0\" fieldWidth=\"0\" fieldHeight=\"0\" "
         "projectionType=\"Orthographic\" smoothTransition=\"false\"/></ModelScene>"},
        {"colour without mask, user attributes",
         "<InstanceAttributes id=\"A\"><Color index=\"2\"><Channels><Channel type=\"specular\" red=\"1\" green=\"0\"/>"
         "<Channel type=\"mirror\" red=\"0\" green=\"0.5\" blue=\"1\"/><Channel type=\"bump\" name=\"b\"/>"
         "<Channel type=\"other\" red=\"1\" green=\"1\" blue=\"1\"/></Channels>"
         "<UserAttributes ns:k=\"v\" plain=\"x\" ns:=\"y\" e:f=\"\"/></Color></InstanceAttributes>",
         "<ModelScene><InstanceAttributes id=\"A\"><Color mask=\"0\" index=\"2\"><Channels><Channel type=\"mirror\" "
         "red=\"0\" green=\"0.5\" blue=\"1\"/><Channel type=\"bump\" name=\"b\"/></Channels>"
         "<UserAttributes ns:k=\"v\"/></Color></InstanceAttributes></ModelScene>"},
        {"channels of empty names, written without a name, read back as themselves",
         "<InstanceAttributes id=\"A\"><Color mask=\"1\"><Channels><Channel type=\"bump\"/><Channel type=\"diffuse\"/>"
         "<Channel type=\"specular\" red=\"1\"/><Channel type=\"environment\" name=\"\"/></Channels></Color></InstanceAttributes>",
         "<ModelScene><InstanceAttributes id=\"A\"><Color mask=\"1\"><Channels><Channel type=\"diffuse\"/>"
         "<Channel type=\"environment\"/><Channel type=\"bump\"/></Channels></Color></InstanceAttributes></ModelScene>"},
        {"user attributes of recorded changes are not read",
         "<InstanceAttributes id=\"A\"><UserAttributes ns:k=\"v\"/><AttributeLock type=\"Visibility\">"
         "<UserAttributes ns:k=\"v\"/></AttributeLock><AttributeUnlock type=\"Bogus\"/></InstanceAttributes>"
         "<DisplayMode mode=\"Edges\"><UserAttributes ns:k=\"v\"/></DisplayMode><DisplayMode mode=\"x\"/>",
         "<ModelScene><InstanceAttributes id=\"A\"><AttributeLock type=\"Visibility\"/></InstanceAttributes>"
         "<DisplayMode mode=\"Edges\"/></ModelScene>"},
        {"short matrix, visibility without value",
         "<InstanceAttributes id=\"A\"><ModellingMatrix elements=\"1  2 3\"/><Visibility mask=\"1\"/>"
         "<Visibility mask=\"3\" value=\"1\"><UserAttributes u:a=\"b\"/></Visibility><GeometricVariation/>"
         "</InstanceAttributes>",
         "<ModelScene><InstanceAttributes id=\"A\"><ModellingMatrix elements=\"1 2 3 0 0 0 0 0 0 0 0 0 0 0 0 0\"/>"
         "<Visibility mask=\"3\" value=\"1\"><UserAttributes u:a=\"b\"/></Visibility></InstanceAttributes></ModelScene>"},
        {"planes beyond the count and a count of two billion",
         "<CuttingPlane count=\"1\"><Planes><Plane a=\"1\" b=\"2\"/><Plane a=\"9\"/><Plane b=\"1\"/></Planes></CuttingPlane>"
         "<CuttingPlane count=\"2147483647\"><Planes><Plane a=\"3\" b=\"0\" c=\"0\" d=\"0\"/></Planes></CuttingPlane>"
         "<CuttingPlane count=\"-4\"><Plane a=\"1\"/></CuttingPlane>",
         "<ModelScene><CuttingPlane count=\"1\"><Planes><Plane a=\"1\" b=\"2\" c=\"0\" d=\"0\"/></Planes></CuttingPlane>"
         "<CuttingPlane count=\"1\"><Planes><Plane a=\"3\" b=\"0\" c=\"0\" d=\"0\"/></Planes></CuttingPlane>"
         "<CuttingPlane count=\"0\"><Planes/></CuttingPlane></ModelScene>"},
        {"an open instance is closed with the node", "<InstanceAttributes id=\"A\"/><InstanceAttributes id=\"B\"/>",
         "<ModelScene><InstanceAttributes id=\"A\"/><InstanceAttributes id=\"B\"/></ModelScene>"},
    };
    for (const Case& c : cases) {
        // An exception is turned into a failure that names the row, and the loop goes on to the
        // remaining rows.
        try {
            EXPECT_EQ(SceneOf(c.in), c.out) << c.what;
        } catch (const KVTException& e) {
            ADD_FAILURE() << c.what << ": " << KVTTest::Narrow(e.message());
        }
    }
}

TEST(PresentationReaderTest, RefusedChangesEndTheReadWithTypedErrors)
{
    // The first row has a colour change with no instance open. In the second the camera and
    // display mode are accepted, and the read fails at the channel nested in a visibility change.
    struct Case {
        const char* scene;
        const wchar_t* message;
        bool mismatch;
    } cases[] = {
        {"<Color/>", L"There is no currently instance to receive this change", false},
        {"<InstanceAttributes id=\"A\"/><Camera positionX=\"0\"/><DisplayMode mode=\"Edges\"/>"
         "<InstanceAttributes id=\"A\"><Visibility mask=\"1\" value=\"1\"><Channel type=\"diffuse\" red=\"1\" "
         "green=\"1\" blue=\"1\"/></Visibility></InstanceAttributes>",
         L"A channel belongs to a colour change only", true},
    };
    for (const Case& c : cases) {
        KeepingReader reader;
        // Node N is complete when the read fails, yet its view and presentation are still open, so
        // the reader holds a partly built tree.
        const std::string document =
            Wrapped(std::string("<Node id=\"N\"/><ModelViewNode id=\"M\"><ModelScene>") + c.scene +
                    "</ModelScene></ModelViewNode>");
        // The exception type is a template argument and cannot come from the table, so the flag
        // selects the call.
        if (c.mismatch)
            EXPECT_TRUE(ThrowsKVT<KVTTypeMismatchException>([&] { ReadPresentation(reader, document); }, c.message));
        else
            EXPECT_TRUE(ThrowsKVT<KVTIllegalStateException>([&] { ReadPresentation(reader, document); }, c.message));
        // The unfinished objects are the reader's and go with it; a reset
        // lets it read again.
        reader.resetReader();
        ReadPresentation(reader, Wrapped("<Node id=\"again\"/>"));
        // The log still holds entries of the failed read. PP can only come from the second one,
        // since the first broke off before its presentation closed.
        EXPECT_EQ(reader.log.back(), "PP");
    }
}
