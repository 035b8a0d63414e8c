/*
 * Checks the rules a model view node adds to the plain scene list. A colour or visibility change
 * needs an instance to belong to, whereas a camera or display mode stands outside and suspends the
 * open instance until the next change that needs it. List renders the recorded changes as short
 * text, Colour sends one colour change through the handler route, and RecordingScene logs the
 * calls a replay makes. The remaining tests cover attributes, namespaces, and copying changes
 * between nodes.
 */
#include "kvt/presentation/ContentPresentationModelViewNode.h"
#include "kvtcore/Exception.h"
#include "tests/kvt/support/XMLSupport.h"
#include "tests/kvtcore/support/ExpectThrow.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace KVTCore;
using namespace KVTToolkit;
using KVTTest::Attributes;
using KVTTest::Text;
using KVTTest::ThrowsKVT;
using KVTTest::WrittenXML;

namespace {

using Node = KVTContentPresentationModelViewNode;

// One letter per change: I<id> instance, c colour, m camera, o options,
// d display mode, p cutting planes.
std::string List(const KVTModelScene& scene)
{
    // An instance end has an empty id and so prints as a bare I. Kinds not tested for below print
    // as "?". A space follows each entry, so the expected strings end in one too.
    std::string out;
    for (std::size_t i = 0; i < scene.changeCount(); ++i) {
        KVTModelSceneChangeHandler* change = scene.change(i);
        if (auto* instance = dynamic_cast<KVTModelScene::_Q3DInstance*>(change))
            out += "I" + Text(instance->id());
        else if (dynamic_cast<KVTModelScene::_Q3DColor*>(change))
            out += "c";
        else if (dynamic_cast<KVTModelScene::_Q3DCamera*>(change))
            out += "m";
        else if (dynamic_cast<KVTModelScene::_Q3DInstanceOptions*>(change))
            out += "o";
        else if (dynamic_cast<KVTModelScene::_Q3DDisplayMode*>(change))
            out += "d";
        else
            out += "?";
        out += " ";
    }
    return out;
}

void Colour(KVTModelScene& scene)
{
    // When the node refuses the change, notifyObserver throws before the release, and the
    // unique_ptr frees the handler.
    std::unique_ptr<BBaseOpcodeHandler> handler(scene.getColorHandler());
    handler->notifyObserver(nullptr);
    handler.release();
}

// Writes down what a replay asks of it and keeps nothing.
class RecordingScene : public KVTModelScene {
public:
    std::vector<std::string> calls;
    void open() override { calls.push_back("open"); }
    void close() override { calls.push_back("close"); }
    void setCurrentInstanceID(const KVTString& id) override { calls.push_back("instance " + Text(id)); }
    void setCamera(const Q3DCamera&, bool) override { calls.push_back("camera"); }
    void notify(BBaseOpcodeHandler* handler, void*) override
    {
        calls.push_back("notify");
        // Whoever accepts a notification owns the handler. This scene has no list to put it in, so
        // it deletes it.
        delete handler;
    }
};

} // namespace

TEST(ModelViewNodeTest, InstanceBookkeepingSuspendsAndResumes)
{
    Node node;
    EXPECT_TRUE(ThrowsKVT<KVTIllegalStateException>([&] { Colour(node); },
                                                    L"There is no currently instance to receive this change"));
    EXPECT_TRUE(ThrowsKVT<KVTIllegalStateException>([&] { node.setVisibility(true); },
                                                    L"There is no currently instance to receive this change"));
    // The refused changes left nothing behind, not even an instance start.
    EXPECT_EQ(node.changeCount(), 0u);

    node.setCurrentInstanceID(L"A");
    Colour(node);
    // The camera does not belong to A, so an end is recorded before it, and the node remembers A
    // as suspended.
    node.setCamera(Q3DCamera(), false);
    EXPECT_EQ(List(node), "IA c I m ");
    EXPECT_TRUE(node.instanceSuspended());
    // The next instance-scoped change reopens A, so it is written inside A.
    Colour(node);
    node.setDisplayMode(3);
    node.setCurrentInstanceID(L"B");
    node.setVisibility(true);
    node.close();
    EXPECT_EQ(List(node), "IA c I m IA c I d IB o I ");
    EXPECT_FALSE(node.instanceOpen());
    // Written through its scene base with flags 0, the node puts no ModelScene element around the
    // changes.
    EXPECT_EQ(WrittenXML(static_cast<KVTModelScene&>(node), 0).find("<ModelScene>"), std::string::npos);
    const std::string xml = WrittenXML(node, eContentPresentation);
    EXPECT_NE(xml.find("<ModelScene><InstanceAttributes id=\"A\"><Color mask=\"0\"><Channels/></Color>"
                       "</InstanceAttributes><Camera "),
              std::string::npos)
        << xml;
    EXPECT_NE(xml.find("<InstanceAttributes id=\"A\"><Color mask=\"0\"><Channels/></Color></InstanceAttributes>"
                       "<DisplayMode mode=\"ShadedWithEdges\"/><InstanceAttributes id=\"B\">"
                       "<InstanceVisibility state=\"on\"/></InstanceAttributes></ModelScene></ModelViewNode>"),
              std::string::npos)
        << xml;
    // A refused handler stays the caller's.
    Node other;
    // This is a plain toolkit handler, not one of the scene's change types. notify throws without
    // taking it, so the test has to delete it.
    BBaseOpcodeHandler* stranger = new TK_Visibility();
    EXPECT_TRUE(ThrowsKVT<KVTTypeMismatchException>([&] { other.notify(stranger, nullptr); },
                                                    L"Bad handler observed - this handler cannot modify the scene."));
    delete stranger;
}

TEST(ModelViewNodeTest, AttributesNamespacesAndForms)
{
    Node node(L"label", L"M1");
    struct Case {
        const char* value;
        std::int32_t flags;
    } cases[] = {{"12ab", 12}, {"x", 0}, {"5", 5}};
    for (const Case& c : cases) {
        Node read;
        // resetFlags comes twice and the first value counts, so the 9 is ignored. The number is
        // read from the leading digits: "12ab" gives 12, and "x" has none and gives 0.
        read.parseAttributeList(Attributes{"id", "M", "resetFlags", c.value, "resetFlags", "9"});
        EXPECT_EQ(read.resetFlags(), c.flags) << c.value;
    }
    // With no flags set, the resetFlags attribute is left out, yet an empty scene still gets its
    // element.
    EXPECT_EQ(WrittenXML(node, eContentPresentation),
              "<ModelViewNode id=\"M1\" label=\"label\"><ModelScene/></ModelViewNode>");
    node.setResetFlags(5);
    // The prefixes are added as b, a but written as a, b, so the output follows prefix order
    // rather than call order.
    node.addNamespace(L"b", L"urn:b");
    node.addNamespace(L"a", L"urn:a");
    // A prefix cannot be bound again to another URI, and the kvt prefix is recognised even with
    // its colon. The XML below shows that neither refused call changed the namespaces.
    EXPECT_TRUE(ThrowsKVT<KVTUnexpectedException>([&] { node.addNamespace(L"b", L"urn:other"); },
                                                  L"This namespace has already been defined."));
    EXPECT_TRUE(ThrowsKVT<KVTInvalidArgumentException>([&] { node.addNamespace(L"kvt:", L"urn:k"); },
                                                       L"Cannot provide a known KVT namespace to this method."));
    // The instance is still open when the node is written, so the writer has to close its element
    // itself.
    node.setCurrentInstanceID(L"A");
    EXPECT_EQ(WrittenXML(node, eContentPresentation),
              "<ModelViewNode xmlns:a=\"urn:a\" xmlns:b=\"urn:b\" resetFlags=\"5\" id=\"M1\" label=\"label\">"
              "<ModelScene><InstanceAttributes id=\"A\"/></ModelScene></ModelViewNode>");
    // The descriptor form has no scene and no namespaces.
    EXPECT_EQ(WrittenXML(node, eDescriptor), "");
}

TEST(ModelViewNodeTest, InsertAndReplayCopyChanges)
{
    Node source;
    source.setResetFlags(2);
    source.setCurrentInstanceID(L"A");
    std::unique_ptr<BBaseOpcodeHandler> handler(source.getColorHandler());
    // The user attribute is added before the notification, while the test still owns the handler.
    dynamic_cast<KVTModelSceneChangeHandler&>(*handler).addUserAttribute(L"k", L"v", L"ns:");
    handler->notifyObserver(nullptr);
    handler.release();
    source.setCamera(Q3DCamera(), true);
    EXPECT_EQ(List(source), "IA c I m ");

    Node target;
    target.setResetFlags(1);
    target.setCurrentInstanceID(L"Z");
    target.insertSceneChanges(source);
    EXPECT_EQ(target.resetFlags(), 3);
    EXPECT_EQ(List(target), "IZ I IA c I m ");
    EXPECT_EQ(target.change(3)->userAttributeCount(), 0u);

    RecordingScene recorder;
    source.getModelSceneChanges(recorder);
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"open", "instance A", "notify", "camera", "close"}));

    // Replaying into another node gives it copies: both lists own their own.
    Node copy;
    source.getModelSceneChanges(copy);
    // The copy rebuilt the end before the camera by its own bookkeeping. The closing call of the
    // replay added nothing, because A had already been ended.
    EXPECT_EQ(List(copy), "IA c I m ");
    EXPECT_NE(copy.change(1), source.change(1));
}
