/*
 * Checks how a scene's list of changes grows and which XML each kind of change turns into. The
 * direct setters record a change at once, while a handler from a getter counts only after it has
 * been filled and has notified its observer. ListScene stores notified handlers as they come,
 * Filled drives that getter, fill, notify sequence, and SceneXML writes the finished list for
 * comparison. The later tests cover instance starts and ends, user attributes and the calls that
 * must throw.
 */
#include "kvt/presentation/ModelScene.h"
#include "kvtcore/Exception.h"
#include "kvtcore/Pointer.h"
#include "tests/kvt/support/XMLSupport.h"
#include "tests/kvtcore/support/ExpectThrow.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <tuple>

using namespace KVTCore;
using namespace KVTToolkit;
using KVTTest::Text;
using KVTTest::ThrowsKVT;
using KVTTest::WrittenXML;

namespace {

// Keeps whatever it is told, without instance bookkeeping.
class ListScene : public KVTModelScene {
public:
    void notify(BBaseOpcodeHandler* handler, void*) override
    {
        // A handler of another type would cast to null here, so the tests pass only handlers from
        // the scene's getters or clones of recorded changes.
        _changes.push_back(dynamic_cast<KVTModelSceneChangeHandler*>(handler));
    }
};

// Hands a handler from a getter, filled, back to the scene.
template <class Change>
Change& Filled(ListScene&, BBaseOpcodeHandler* handler, const std::function<void(Change&)>& fill)
{
    // Ownership is held here until the scene has taken the handler, so a failed cast
    // (std::bad_cast) or a throwing fill still frees it.
    std::unique_ptr<BBaseOpcodeHandler> owned(handler);
    auto& change = dynamic_cast<Change&>(*handler);
    fill(change);
    handler->notifyObserver(nullptr);
    // After a successful notification the handler sits in the scene's list. Keeping it in the
    // unique_ptr as well would delete it twice. The returned reference is good only as long as the
    // scene lives.
    owned.release();
    return change;
}

std::string SceneXML(ListScene& scene)
{
    return WrittenXML(scene, eContentPresentation);
}

// The last four elements are 0.5, 2, 3 and 1, so this is an identity with a translation. The
// unequal values make a transposed or reordered element list show up in the XML.
const float Identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0.5f, 2, 3, 1};

} // namespace

TEST(ModelSceneTest, EachChangeKindHasItsXMLForm)
{
    // record fills a fresh scene, and xml is what must stand between the ModelScene tags; what
    // only labels a failure.
    struct Case {
        const char* what;
        std::function<void(ListScene&)> record;
        const char* xml;
    };
    // Some rows hold edge cases. Locking attribute 1 writes a lock with no type, and display mode
    // 7 gets the same name as mode 3 does in the node tests. The visibility mask 0x181 is written
    // in decimal, 256 + 128 + 1 = 385. Naming instance B while A is open ends A first, and an
    // instance with nothing inside becomes a self-closed element.
    const Case cases[] = {
        {"options", [](ListScene& s) { s.setVisibility(true); s.setTransparency(false); s.setGeometricVariationIndex(4); },
         "<InstanceVisibility state=\"on\"/><InstanceTransparency state=\"off\"/><GeometricVariation index=\"4\"/>"},
        {"locks", [](ListScene& s) { s.lockAttribute(KVTModelScene::eCuttingPlaneAttribute); s.unlockAttribute(KVTModelScene::eTextureMatrixAttribute); s.lockAttribute(1); },
         "<AttributeLock type=\"CuttingPlane\"/><AttributeUnlock type=\"TextureMatrix\"/><AttributeLock/>"},
        {"display modes", [](ListScene& s) { s.setDisplayMode(1); s.setDisplayMode(2); s.setDisplayMode(7); },
         "<DisplayMode mode=\"Shaded\"/><DisplayMode mode=\"Edges\"/><DisplayMode mode=\"ShadedWithEdges\"/>"},
        {"camera", [](ListScene& s) { s.setCamera(Q3DCamera(1, 2, 3, 0, 0, 0, 0, 1, 0, 4, 0.25f, 1), true); s.setCamera(Q3DCamera(), false); },
         "<Camera positionX=\"1\" positionY=\"2\" positionZ=\"3\" targetX=\"0\" targetY=\"0\" targetZ=\"0\" upVectorX=\"0\" upVectorY=\"1\" upVectorZ=\"0\" fieldWidth=\"4\" fieldHeight=\"0.25\" projectionType=\"Perspective\" smoothTransition=\"true\"/>"
         "<Camera positionX=\"0\" positionY=\"0\" positionZ=\"0\" targetX=\"0\" targetY=\"0\" targetZ=\"0\" upVectorX=\"0\" upVectorY=\"0\" upVectorZ=\"0\" fieldWidth=\"0\" fieldHeight=\"0\" projectionType=\"Orthographic\" smoothTransition=\"false\"/>"},
        {"colour", [](ListScene& s) { Filled<KVTModelScene::_Q3DColor>(s, s.getColorHandler(), [](auto& c) {
             // The last arguments of the channel setters (0, 4 and 8) leave no trace in the XML.
             // Gloss appears because it is set here; the empty colour row shows that an unset
             // gloss is left out.
             c.setMask(1); c.setChannelRGB(TK_Color::Diffuse, 1, 0.5f, 0, 0); c.setChannelName(TK_Color::Emission, "glow", 4);
             c.setChannelName(TK_Color::Environment, "sky", 8); c.setGloss(0.25f); }); },
         "<Color mask=\"1\" gloss=\"0.25\"><Channels><Channel type=\"diffuse\" red=\"1\" green=\"0.5\" blue=\"0\"/><Channel type=\"emission\" name=\"glow\"/><Channel type=\"environment\" name=\"sky\"/></Channels></Color>"},
        {"empty colour", [](ListScene& s) { Filled<KVTModelScene::_Q3DColor>(s, s.getColorHandler(), [](auto&) {}); },
         "<Color mask=\"0\"><Channels/></Color>"},
        {"cutting planes", [](ListScene& s) { Filled<KVTModelScene::_Q3DCuttingPlanes>(s, s.getCuttingPlaneHandler(), [](auto& c) {
             // Four floats make one plane, so planes[0..3] is the first and planes[4..7] the
             // second. The array dies with this lambda, before the XML is written, so setPlanes
             // has to copy the values.
             const float planes[8] = {1, 0, 0, -1, 0, 0.5f, 0, 2}; c.setPlanes(2, planes); }); },
         "<CuttingPlane count=\"2\"><Planes><Plane a=\"1\" b=\"0\" c=\"0\" d=\"-1\"/><Plane a=\"0\" b=\"0.5\" c=\"0\" d=\"2\"/></Planes></CuttingPlane>"},
        {"matrices", [](ListScene& s) {
             // Both matrix getters hand out the same type, so the element name depends on which
             // getter made the handler, not on its class.
             Filled<KVTModelScene::_Q3DTransform>(s, s.getModellingMatrixHandler(), [](auto& c) { c.setMatrix(Identity); });
             Filled<KVTModelScene::_Q3DTransform>(s, s.getTextureMatrixHandler(), [](auto& c) { c.setMatrix(Identity); }); },
         "<ModellingMatrix elements=\"1 0 0 0 0 1 0 0 0 0 1 0 0.5 2 3 1\"/><TextureMatrix elements=\"1 0 0 0 0 1 0 0 0 0 1 0 0.5 2 3 1\"/>"},
        {"visibility", [](ListScene& s) { Filled<KVTModelScene::_Q3DVisibility>(s, s.getVisibilityHandler(), [](auto& c) { c.setMask(0x181); c.setValue(1); }); },
         "<Visibility mask=\"385\" value=\"1\"/>"},
        {"instances", [](ListScene& s) { s.setCurrentInstanceID(L"A"); s.setVisibility(false); s.setCurrentInstanceID(L"B"); s.close(); s.close(); },
         "<InstanceAttributes id=\"A\"><InstanceVisibility state=\"off\"/></InstanceAttributes><InstanceAttributes id=\"B\"/>"},
        {"an empty instance id only ends the open one", [](ListScene& s) { s.setCurrentInstanceID(L"A"); s.setCurrentInstanceID(L""); s.setCurrentInstanceID(L""); s.setDisplayMode(1); },
         "<InstanceAttributes id=\"A\"/><DisplayMode mode=\"Shaded\"/>"},
    };
    for (const Case& c : cases) {
        // Each row needs its own scene; an instance left open by one row would otherwise enclose
        // the changes of the next.
        ListScene scene;
        c.record(scene);
        EXPECT_EQ(SceneXML(scene), std::string("<ModelScene>") + c.xml + "</ModelScene>") << c.what;
    }
}

TEST(ModelSceneTest, InstanceChangesPairUpAndCloseOnlyWhatIsOpen)
{
    ListScene scene;
    // Closing with no instance open records nothing, so the list gets no stray end.
    scene.close();
    EXPECT_EQ(scene.changeCount(), 0u);
    scene.setCurrentInstanceID(L"A");
    // Naming the open instance again is not skipped. It ends A and starts it anew, which gives
    // three changes: A, an empty id for the end, and A.
    scene.setCurrentInstanceID(L"A");
    // This has to stop the test on a mismatch, because the loop below indexes three changes.
    ASSERT_EQ(scene.changeCount(), 3u);
    const wchar_t* ids[] = {L"A", L"", L"A"};
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(dynamic_cast<KVTModelScene::_Q3DInstance*>(scene.change(i))->id(), KVTString(ids[i]));
    // A list with an instance end and no open instance still writes
    // balanced elements.
    ListScene odd;
    odd.setCurrentInstanceID(L"A");
    odd.close();
    Filled<KVTModelScene::_Q3DVisibility>(odd, odd.getVisibilityHandler(), [](auto&) {});
    // The list is now A, end, visibility, end, and the last end has nothing to close. ListScene
    // does no bookkeeping, so the clone goes in unchecked. clone() returns the change interface
    // while notify takes an opcode handler, hence the cast.
    odd.notify(dynamic_cast<BBaseOpcodeHandler*>(odd.change(1)->clone()), nullptr);
    EXPECT_EQ(SceneXML(odd), "<ModelScene><InstanceAttributes id=\"A\"/><Visibility mask=\"0\" value=\"0\"/></ModelScene>");
}

TEST(ModelSceneTest, UserAttributesAreWrittenInOrderAndNotCloned)
{
    ListScene scene;
    // The reference stays usable through the test because the scene keeps the handler it was told
    // about.
    auto& colour = Filled<KVTModelScene::_Q3DColor>(scene, scene.getColorHandler(), [](auto& c) {
        c.setChannelName(TK_Color::Diffuse, "wood", 0);
        // The prefix carries its own colon, so "ns:" and "k" join to ns:k. Values are given raw,
        // and the writer escapes them.
        c.addUserAttribute(L"k", L"v", L"ns:");
        c.addUserAttribute(L"z", L"<&>", L"a:");
    });
    EXPECT_EQ(WrittenXML(colour, 0),
              "<Color mask=\"0\"><Channels><Channel type=\"diffuse\" name=\"wood\"/></Channels>"
              "<UserAttributes ns:k=\"v\" a:z=\"&lt;&amp;&gt;\"/></Color>");
    // The clone keeps the channel data but drops the user attributes. It has not been handed to a
    // scene, so it belongs to the caller.
    std::unique_ptr<KVTModelSceneChangeHandler> copy(colour.clone());
    EXPECT_EQ(copy->userAttributeCount(), 0u);
    EXPECT_EQ(WrittenXML(*copy, 0),
              "<Color mask=\"0\"><Channels><Channel type=\"diffuse\" name=\"wood\"/></Channels></Color>");
    // Each row empties one of the three strings, which shows that every one of them is checked.
    for (auto [name, value, prefix] : {std::tuple{L"", L"v", L"ns:"}, {L"k", L"", L"ns:"}, {L"k", L"v", L""}})
        EXPECT_TRUE(ThrowsKVT<KVTInvalidArgumentException>(
            [&, name = name, value = value, prefix = prefix] { colour.addUserAttribute(name, value, prefix); },
            L"The namespace, attribute and value must all be non null strings"));
    // The recorded pseudo changes carry user attributes too; an instance
    // change writes its own only when it ends the element.
    KVTModelScene::_Q3DDisplayMode mode(2);
    mode.addUserAttribute(L"k", L"v", L"ns:");
    EXPECT_EQ(WrittenXML(mode, 0), "<DisplayMode mode=\"Edges\"><UserAttributes ns:k=\"v\"/></DisplayMode>");
    KVTModelScene::_Q3DInstance opening(L"A");
    opening.addUserAttribute(L"k", L"v", L"ns:");
    // Left open for the changes that follow.
    EXPECT_EQ(WrittenXML(opening, 0), "<InstanceAttributes id=\"A\"");
}

TEST(ModelSceneTest, UnofferedHandlersAndPseudoRecordsRefuse)
{
    ListScene scene;
    // Cameras reach the list through setCamera, so the scene offers no handler for them.
    EXPECT_TRUE(ThrowsKVT<KVTNotImplementedException>([&] { scene.getCameraHandler(); },
                                                      L"Handler not available in this builder"));
    EXPECT_TRUE(ThrowsKVT<KVTNotImplementedException>([&] { scene.getShellHandler(); },
                                                      L"Handler not available in this builder"));
    EXPECT_TRUE(ThrowsKVT<KVTNotImplementedException>([&] { scene.getTextureHandler(); },
                                                      L"Handler not available in this builder"));
    // A camera record exists only to be listed and written as XML. Reading or writing it as a
    // stream opcode has to throw.
    KVTModelScene::_Q3DCamera camera;
    Q3DStreamToolkit toolkit;
    EXPECT_TRUE(ThrowsKVT<KVTUnexpectedException>([&] { camera.Read(toolkit); },
                                                  L"This handler cannot be materialized into the scene graph"));
    EXPECT_TRUE(ThrowsKVT<KVTUnexpectedException>([&] { camera.Write(toolkit); },
                                                  L"This handler cannot be serialized from the scene graph"));
    EXPECT_EQ(camera.opcode(), 0xFF);
    // Getters hand out handlers observed by the scene, recorded only once notified.
    std::unique_ptr<BBaseOpcodeHandler> colour(scene.getColorHandler());
    EXPECT_EQ(colour->observer(), &scene);
    EXPECT_EQ(scene.changeCount(), 0u);
    std::unique_ptr<BBaseOpcodeHandler> texture(scene.getTextureMatrixHandler());
    // The opcode is what tells a texture matrix from a modelling matrix, as both share one handler
    // type.
    EXPECT_EQ(texture->opcode(), TK_Matrix::TextureOpcode);
}
