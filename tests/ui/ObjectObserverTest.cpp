/*
 * Drives an object observer with requests and checks the messages it answers with, the sets of
 * objects it keeps and the state recorded for each object. Requests go out on one dispatcher and
 * the answers come back on the observer's own, where a probe writes each as a line. A selection
 * line holds on or off, the whole selection, the changed objects, the view and the flag; the other
 * lines hold on or off, the objects and the view. Reading the lines empties the probe, so each
 * step must be read before the next is judged. The last test works on the state class alone.
 */
#include "EnsembleViewer/ui/observer/ObjectObserver.h"
#include "EnsembleViewer/ui/siblings/ModelAttributes.h"
#include "kvtcore/Exception.h"
#include "tests/kvtcore/support/ExpectThrow.h"
#include "tests/ui/support/ObserverProbe.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace ObjectFramework;
using KVTApplicationFramework::KVTAppMessageDispatcher;
using KVTTest::ObserverProbe;
using KVTTest::ThrowsKVT;
using Lines = std::vector<std::string>;

namespace {

// These serve as keys: sets and states are looked up by the kind of the attribute, not by the
// address or value of the one passed.
const SelectedObjectAttribute kSelected;
const HiddenObjectAttribute kHidden;
const TransparentObjectAttribute kTransparent;

// An observer whose handlers sit on a processor's dispatcher, and a probe
// on the observer's own.
struct Observed {
    ObjectObserverImpl observer;
    KVTAppMessageDispatcher processor;
    // Declared after the observer, whose dispatcher it is given, and so destroyed before it.
    ObserverProbe probe{observer.dispatcher()};

    Observed() { observer.registerHandlers(processor); }
    // Takes the handlers off while both the observer and the dispatcher still exist, since this
    // body runs before any member is destroyed.
    ~Observed() { observer.unregisterHandlers(processor); }

    void pick(const ObjectHandleSet& objects, ViewHandle view = AnyView, bool flag = true)
    {
        ObjectsPickedMessage message(objects, view, flag);
        DispatchToHandlers(message, processor);
    }
    void transparent(bool on, const ObjectHandleSet& objects, ViewHandle view)
    {
        ObjectsTransparencyRequestMessage message(on, &objects, view);
        DispatchToHandlers(message, processor);
    }
    void visible(bool on, const ObjectHandleSet& objects, ViewHandle view)
    {
        ObjectsVisibilityRequestMessage message(on, &objects, view);
        DispatchToHandlers(message, processor);
    }
    // A null attribute can be passed as well, which the test on missing memory uses.
    template <class Request>
    void request(OvObjectStateAttribute* attribute, ObjectHandle object, ViewHandle view)
    {
        Request message(attribute, object, view);
        DispatchToHandlers(message, processor);
    }
    void remove(ObjectHandle object)
    {
        ObjectDeletedMessage message(object);
        DispatchToHandlers(message, processor);
    }
    Lines take()
    {
        Lines lines = probe.lines();
        probe.clear();
        return lines;
    }
    // A reference to the observer's live set and not a copy, so it follows later picks and its
    // address can be compared with the one a message carries.
    const ObjectHandleSet& selection() { return observer.getObjects(&kSelected, AnyView); }
};

// A colour whose clone cannot be made.
class NoMemoryColor : public ColorObjectAttribute {
public:
    NoMemoryColor() : ColorObjectAttribute(OvColor{1, 0, 0, 1}) {}
    // A null clone stands for memory that ran out; the observer has to turn it into an exception.
    OvObjectStateAttribute* clone() const override { return nullptr; }
};

} // namespace

// The changed messages of a pick, for each shape of selection and pick.
TEST(ObjectObserver, PicksReplaceTheSelection)
{
    struct Case {
        ObjectHandleSet selection;
        ObjectHandleSet pick;
        ViewHandle view;
        Lines messages;
    };
    // From {1,2} to {2,3} the object 2 stays selected and appears in neither list of changes. The
    // deselection of 1 comes first, with view 0 and the flag true, then the selection of 3 with
    // the view of the pick. Both already carry the final selection {2,3}. Picking what is already
    // selected sends nothing.
    const std::vector<Case> cases = {
        {{}, {}, 0, {}},
        {{1, 2}, {}, 0, {"selection false {} {1,2} 0 true"}},
        {{1, 2}, {1, 2}, 5, {}},
        {{1, 2}, {2, 3}, 5, {"selection false {2,3} {1} 0 true", "selection true {2,3} {3} 5 true"}},
        {{}, {4}, 7, {"selection true {4} {4} 7 true"}},
    };
    for (const Case& c : cases) {
        Observed o;
        if (!c.selection.empty())
            o.pick(c.selection);
        // Drops the line of the pick that set the case up.
        o.probe.clear();
        o.pick(c.pick, c.view);
        EXPECT_EQ(o.take(), c.messages) << KVTTest::ObserverChange::Set(c.selection) << " "
                                        << KVTTest::ObserverChange::Set(c.pick);
        EXPECT_EQ(o.selection(), c.pick);
        // Each object is selected exactly when its state records it.
        for (ObjectHandle object : ObjectHandleSet{1, 2, 3, 4})
            EXPECT_EQ(o.observer.getState(object).getAttribute(&kSelected, AnyView) != nullptr,
                      c.pick.contains(object));
    }
}

TEST(ObjectObserver, PicksCarryTheirFlagAndTheLiveSelection)
{
    Observed o;
    o.pick({1}, 3, false);
    o.pick({2}, 3, false);
    // The first pick sends one message, the second two, a deselection and a selection; the last
    // one carries the flag of its pick.
    ASSERT_EQ(o.probe.changes.size(), 3u);
    EXPECT_FALSE(o.probe.changes[2].flag);
    // The same address, not just equal contents: listeners are handed the live selection.
    EXPECT_EQ(o.probe.changes[2].selectionSent, &o.selection());
    o.pick({});
    EXPECT_EQ(o.take().back(), "selection false {} {2} 0 true");
}

TEST(ObjectObserver, TransparencyAndVisibility)
{
    Observed o;
    // An empty set creates no entry and sends nothing.
    o.transparent(true, {}, 5);
    o.visible(false, {}, 5);
    EXPECT_EQ(o.observer.kindCount(), 0u);
    EXPECT_TRUE(o.observer.viewObjects().empty());
    EXPECT_TRUE(o.take().empty());

    o.transparent(true, {1, 2}, 5);
    o.transparent(true, {1, 2}, 5);
    EXPECT_EQ(o.take(), (Lines{"transparency true {1,2} 5"}));
    // Only real changes are announced: 9 was not transparent and is left out of the line, and the
    // repeated request below is silent.
    o.transparent(false, {1, 2, 9}, 5);
    o.transparent(false, {1, 2}, 5);
    EXPECT_EQ(o.take(), (Lines{"transparency false {1,2} 5"}));

    o.visible(false, {3}, 5);
    // 3 is hidden already, so only 4 is announced, while the set asked for afterwards holds both.
    o.visible(false, {3, 4}, 5);
    EXPECT_EQ(o.take(), (Lines{"visibility false {3} 5", "visibility false {4} 5"}));
    EXPECT_EQ(o.observer.getObjects(&kHidden, 5), (ObjectHandleSet{3, 4}));
    EXPECT_EQ(o.observer.getObjects(&kHidden, 6), ObjectHandleSet{});

    // Shown again, an object leaves the view's touched set although it is
    // still transparent there.
    o.transparent(true, {3}, 5);
    o.take();
    EXPECT_EQ(o.observer.getObjects(nullptr, 5), (ObjectHandleSet{3, 4}));
    o.visible(true, {3}, 5);
    EXPECT_EQ(o.take(), (Lines{"visibility true {3} 5"}));
    EXPECT_EQ(o.observer.getObjects(nullptr, 5), (ObjectHandleSet{4}));
    EXPECT_EQ(o.observer.getObjects(&kTransparent, 5), (ObjectHandleSet{3}));
    EXPECT_NE(o.observer.getState(3).getAttribute(&kTransparent, 5), nullptr);
    EXPECT_EQ(o.observer.getState(3).getAttribute(&kHidden, 5), nullptr);
}

// Each value kind: reset without a record, a first value, a second value,
// a reset of the recorded one.
template <class Kind, class Request, class Value>
void CheckValueRequests(const char* name, Value first, Value second)
{
    Observed o;
    Kind reset = Kind::Reset();
    // Unlike a request to make something opaque, a reset is announced even when there was nothing
    // to reset, but it records nothing.
    o.request<Request>(&reset, 7, 2);
    EXPECT_EQ(o.take(), (Lines{std::string(name) + " false {7} 2"}));
    EXPECT_EQ(o.observer.getObjects(&reset, 2), ObjectHandleSet{});
    EXPECT_TRUE(o.observer.getObjects(nullptr, 2).empty());

    Kind a(first), b(second);
    o.request<Request>(&a, 7, 2);
    // The second value is announced but not recorded: the state still holds the first, as checked
    // below. Only a reset makes room for another.
    o.request<Request>(&b, 7, 2);
    ASSERT_EQ(o.probe.changes.size(), 2u);
    // The messages carry the sender's own attributes, whereas the state holds a clone, at another
    // address.
    EXPECT_EQ(o.probe.changes[0].attribute, &a);
    EXPECT_EQ(o.probe.changes[1].attribute, &b);
    o.probe.clear();
    const auto* recorded = dynamic_cast<const Kind*>(o.observer.getState(7).getAttribute(&a, 2));
    ASSERT_NE(recorded, nullptr);
    EXPECT_NE(recorded, &a);
    EXPECT_EQ(recorded->value(), first);
    EXPECT_EQ(o.observer.getObjects(&a, 2), ObjectHandleSet{7});
    EXPECT_EQ(o.observer.getObjects(nullptr, 2), ObjectHandleSet{7});

    o.request<Request>(&reset, 7, 2);
    EXPECT_EQ(o.take(), (Lines{std::string(name) + " false {7} 2"}));
    EXPECT_EQ(o.observer.getState(7).getAttribute(&a, 2), nullptr);
    EXPECT_TRUE(o.observer.getObjects(&a, 2).empty());
    EXPECT_TRUE(o.observer.getObjects(nullptr, 2).empty());
}

TEST(ObjectObserver, ValueRequestsOfEachKind)
{
    CheckValueRequests<ColorObjectAttribute, ObjectColorRequestMessage>("color", OvColor{1, 0, 0, 1},
                                                                      OvColor{0, 1, 0, 1});
    // Both start as zeros and differ in one element each, so a mixed-up first and second value
    // would show.
    OvMatrix shifted{}, turned{};
    shifted[3] = 4;
    turned[1] = 1;
    CheckValueRequests<MatrixObjectAttribute, ObjectMatrixRequestMessage>("matrix", shifted, turned);
    CheckValueRequests<TextureMatrixObjectAttribute, ObjectTextureMatrixRequestMessage>("texture", turned, shifted);
    CheckValueRequests<GeometricVariationObjectAttribute, ObjectGeometricVariationRequestMessage>("variation", 2, 3);
}

TEST(ObjectObserver, AKindWithoutMemoryRaisesOutOfMemory)
{
    Observed o;
    NoMemoryColor color;
    // No attribute of this kind has been seen yet, so it is the very first clone that fails,
    // before anything is announced.
    EXPECT_TRUE(ThrowsKVT<KVTCore::KVTMemoryException>(
        [&] { o.request<ObjectColorRequestMessage>(&color, 1, 2); }, L"E_OUTOFMEMORY"));
    EXPECT_TRUE(o.take().empty());
    // Once the kind is known, the state's own clone fails the same way and
    // the record stays as far as it got.
    ColorObjectAttribute red(OvColor{1, 0, 0, 1});
    o.request<ObjectColorRequestMessage>(&red, 1, 2);
    o.take();
    EXPECT_TRUE(ThrowsKVT<KVTCore::KVTMemoryException>(
        [&] { o.request<ObjectColorRequestMessage>(&color, 3, 2); }, L"E_OUTOFMEMORY"));
    // Object 3 did not get into the set of the kind; the earlier record of object 1 is untouched.
    EXPECT_EQ(o.observer.getObjects(&red, 2), ObjectHandleSet{1});
    EXPECT_TRUE(ThrowsKVT<KVTCore::KVTNullPointerException>(
        [&] { o.request<ObjectColorRequestMessage>(nullptr, 3, 2); }, L"Attribute cannot be NULL"));
}

TEST(ObjectObserver, DeletionRestoreAndClear)
{
    Observed o;
    o.pick({1, 2});
    o.transparent(true, {1, 3}, 4);
    o.visible(false, {1, 3}, 4);
    ColorObjectAttribute red(OvColor{1, 0, 0, 1});
    o.request<ObjectColorRequestMessage>(&red, 1, 4);
    o.take();

    o.remove(9);
    EXPECT_TRUE(o.take().empty());
    // 3 is transparent and hidden but not selected. Its removal is silent, since only a change of
    // the selection is announced.
    o.remove(3);
    EXPECT_TRUE(o.take().empty());
    o.remove(1);
    EXPECT_EQ(o.take(), (Lines{"selection false {2} {1} 0 true"}));
    EXPECT_EQ(o.selection(), ObjectHandleSet{2});
    // Object 1 was in the sets of all three kinds; its removal has to clear each of them and the
    // view's touched set too.
    EXPECT_TRUE(o.observer.getObjects(nullptr, 4).empty());
    EXPECT_TRUE(o.observer.getObjects(&kTransparent, 4).empty());
    EXPECT_TRUE(o.observer.getObjects(&red, 4).empty());
    EXPECT_FALSE(o.observer.objectStates().contains(1));

    o.transparent(true, {5}, 4);
    o.visible(false, {6}, 4);
    o.take();
    // Sends the hidden and the transparent objects of the view again, hidden ones first. The
    // selection is not part of it, although 2 is still selected; resendSelection does that.
    o.observer.restore(4);
    EXPECT_EQ(o.take(), (Lines{"visibility false {6} 4", "transparency true {5} 4"}));
    // A view never seen is quiet, and its empty sets stay.
    o.observer.restore(8);
    EXPECT_TRUE(o.take().empty());
    const ObjectHandleSet& fresh = o.observer.getObjects(&kHidden, 8);
    EXPECT_EQ(&o.observer.getObjects(&kHidden, 8), &fresh);
    // Has to come before the next check: asking for the set of a kind leaves no entry for the
    // view, but asking for the touched set with a null attribute makes one.
    EXPECT_FALSE(o.observer.viewObjects().contains(8));
    EXPECT_TRUE(o.observer.getObjects(nullptr, 8).empty());
    EXPECT_TRUE(o.observer.viewObjects().contains(8));

    o.observer.resendSelection();
    EXPECT_EQ(o.take(), (Lines{"selection true {2} {2} 0 true"}));

    // Clearing drops everything without a message, even the selection of 2, and an empty selection
    // is not sent again either.
    o.observer.clear();
    EXPECT_TRUE(o.take().empty());
    EXPECT_EQ(o.observer.kindCount(), 0u);
    EXPECT_TRUE(o.observer.objectStates().empty());
    o.observer.resendSelection();
    EXPECT_TRUE(o.take().empty());
    // The handlers are still registered.
    o.pick({3});
    EXPECT_EQ(o.take(), (Lines{"selection true {3} {3} 0 true"}));
}

TEST(ObjectObserver, HandlersRegisterInPairsAndUnregisterWhole)
{
    ObjectObserverImpl observer;
    KVTAppMessageDispatcher one, two;
    observer.registerHandlers(one);
    observer.registerHandlers(two);
    EXPECT_EQ(one.entryCount(), 8u);
    observer.unregisterHandlers(one);
    EXPECT_EQ(one.entryCount(), 0u);
    // Unregistering is not repeatable: the handlers must be there, or the dispatcher throws.
    EXPECT_THROW(observer.unregisterHandlers(one), KVTCore::KVTDoesNotExistException);
    observer.unregisterHandlers(two);
}

// Listeners may answer with the very sets they got: nothing is changed
// under its own walk.
TEST(ObjectObserver, ListenersAnswerWithTheLiveSets)
{
    Observed o;
    o.transparent(true, {1, 2, 3}, 4);
    o.visible(false, {1, 2, 3}, 4);
    o.take();
    // Showing every touched object of the view at once.
    const ObjectHandleSet& touched = o.observer.getObjects(nullptr, 4);
    // The request points at the very set that shrinks as its objects are shown, so a walk over it
    // directly would lose its place. All three have to be shown in one message.
    ObjectsVisibilityRequestMessage showAll(true, &touched, 4);
    DispatchToHandlers(showAll, o.processor);
    EXPECT_EQ(o.take(), (Lines{"visibility true {1,2,3} 4"}));
    EXPECT_TRUE(touched.empty());
    EXPECT_EQ(o.observer.getObjects(&kTransparent, 4), (ObjectHandleSet{1, 2, 3}));

    // A listener that makes opaque whatever it hears became transparent,
    // using the live set restore hands it.
    o.transparent(true, {5, 6}, 4);
    o.take();
    // Answers only to the message that turns transparency on; its own request comes back as one
    // that turns it off and is left alone.
    o.probe.onChange = [&](const KVTTest::ObserverChange& change) {
        if (change.message == "transparency" && change.on) {
            ObjectsTransparencyRequestMessage opaque(false, change.objectsSent, 4);
            DispatchToHandlers(opaque, o.processor);
        }
    };
    o.observer.restore(4);
    EXPECT_EQ(o.take(), (Lines{"transparency true {1,2,3,5,6} 4", "transparency false {1,2,3,5,6} 4"}));
    EXPECT_TRUE(o.observer.getObjects(&kTransparent, 4).empty());

    // A listener that clears while a pick is being announced.
    o.pick({1});
    o.take();
    o.probe.onChange = [&](const KVTTest::ObserverChange& change) {
        if (change.message == "selection" && !change.on)
            o.observer.clear();
    };
    o.pick({2});
    // The listener clears the observer after the first message. The second still goes out with the
    // objects of the pick, but the live selection it carries is empty by then, and it stays empty.
    EXPECT_EQ(o.take(), (Lines{"selection false {2} {1} 0 true", "selection true {} {2} 0 true"}));
    EXPECT_TRUE(o.selection().empty());
}

TEST(ObjectState, RecordsOneAttributeOfEachKindPerView)
{
    OvObjectState state;
    ColorObjectAttribute red(OvColor{1, 0, 0, 1}), blue(OvColor{0, 0, 1, 1});
    state.addAttribute(red, 3);
    // Same kind and same view, so blue is not recorded and red stays; adding does not replace.
    state.addAttribute(blue, 3);
    state.addAttribute(kSelected, AnyView);
    ASSERT_EQ(state.attributes(3).size(), 1u);
    EXPECT_EQ(dynamic_cast<ColorObjectAttribute*>(*state.attributes(3).begin())->value(), red.value());
    EXPECT_EQ(state.getAttribute(&kSelected, 3), nullptr);
    EXPECT_NE(state.getAttribute(&kSelected, AnyView), nullptr);
    EXPECT_EQ(state.getAttribute(&red, 9), nullptr);
    // A lookup leaves no entry behind for a view that was never seen, unlike attributes, which
    // makes one when asked.
    EXPECT_FALSE(state.viewAttributes().contains(9));
    EXPECT_TRUE(ThrowsKVT<KVTCore::KVTUnexpectedException>([&] { state.getAttribute(nullptr, 3); },
                                                           L"Attribute cannot be NULL"));
    try {
        state.getAttribute(nullptr, 3);
    } catch (const KVTCore::KVTException& e) {
        EXPECT_STREQ(e.function(), "ObjectFramework::OvObjectState::getAttribute");
    }

    // An emptied view stays; an unseen view is left alone.
    state.removeAttribute(blue, 3);
    // The call above took red out although blue was passed, since the kind alone decides. This one
    // names a view that was never seen and must not create it.
    state.removeAttribute(blue, 8);
    EXPECT_TRUE(state.viewAttributes().contains(3));
    EXPECT_FALSE(state.viewAttributes().contains(8));
    EXPECT_TRUE(state.attributes(3).empty());

    // Equal: the same views with the same attributes; the global ones are
    // not compared.
    OvObjectState other;
    EXPECT_NE(state, other);
    // Just asking for the attributes creates the empty view 3, which is all that was missing for
    // the two to be equal.
    other.attributes(3);
    EXPECT_EQ(state, other);
    other.addAttribute(red, 3);
    EXPECT_NE(state, other);

    // Only an empty state is taken over; a moved state leaves nothing behind.
    EXPECT_THROW(state.assign(other), KVTCore::KVTInvalidArgumentException);
    OvObjectState empty, fresh;
    // A view without attributes does not stop a state from counting as empty, and the view is
    // taken over with it.
    empty.attributes(4);
    fresh.assign(empty);
    EXPECT_TRUE(fresh.viewAttributes().contains(4));
    OvObjectState moved(std::move(other));
    EXPECT_TRUE(other.viewAttributes().empty());
    EXPECT_NE(moved.getAttribute(&red, 3), nullptr);
    // The target already holds view 4; the move must still bring over the recorded attribute of
    // view 3.
    fresh = std::move(moved);
    EXPECT_NE(fresh.getAttribute(&red, 3), nullptr);
}
