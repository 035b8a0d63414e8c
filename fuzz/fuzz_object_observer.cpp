// Bytes drive an object observer through a processor's dispatcher: picks,
// the six requests over four views and 24 objects, deletions, restore,
// resendSelection and clear, with a listener that answers some changed
// messages with the very set it got (or the view's touched set), picks
// again, or clears. After every step a plain model of the same rules agrees
// with the observer's sets, states and sent messages; nothing is thrown and
// nothing leaks.

#include "EnsembleViewer/ui/observer/ObjectObserver.h"
#include "EnsembleViewer/ui/siblings/ModelAttributes.h"
#include "tests/ui/support/ObserverProbe.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <set>
#include <type_traits>
#include <vector>

using namespace ObjectFramework;
using KVTTest::ObserverChange;

namespace {

// Aborts in every build, unlike assert, which NDEBUG removes.
void check(bool condition)
{
    if (!condition)
        std::abort();
}

// Views run from 0 to 3. View 0 holds the selection and has no touched set; object handles run
// from 1 to 24, so 0 is not used as an object.
constexpr ViewHandle Views = 4;
constexpr ObjectHandle Objects = 24;

// The order matters: these values index both Kinds and the message names in Model::value, so a new
// kind needs a place in each.
enum Kind { Selected, Hidden, Transparent, Color, Matrix, Texture, Variation, KindCount };

// Serve as keys for lookups by kind. Their own values play no part: compare() finds a color made
// from byte 200 with the default kColor.
const SelectedObjectAttribute kSelected;
const HiddenObjectAttribute kHidden;
const TransparentObjectAttribute kTransparent;
const ColorObjectAttribute kColor(OvColor{});
const MatrixObjectAttribute kMatrix(OvMatrix{});
const TextureMatrixObjectAttribute kTexture(OvMatrix{});
const GeometricVariationObjectAttribute kVariation(0);
// Entries must stand in the order of Kind.
const OvObjectStateAttribute* const Kinds[KindCount] = {&kSelected, &kHidden, &kTransparent, &kColor,
                                                         &kMatrix,   &kTexture, &kVariation};

// The value a recorded attribute of a value kind carries, as the byte it
// was made from.
int ValueOf(const OvObjectStateAttribute* attribute)
{
    // Reads back the first component, where Value() put the byte; the whole numbers 0 to 255
    // survive a floating-point type exactly. The -1 for kinds without a value cannot be mistaken
    // for a byte.
    if (const auto* c = dynamic_cast<const ColorObjectAttribute*>(attribute))
        return static_cast<int>(c->value()[0]);
    if (const auto* m = dynamic_cast<const MatrixObjectAttribute*>(attribute))
        return static_cast<int>(m->value()[0]);
    if (const auto* t = dynamic_cast<const TextureMatrixObjectAttribute*>(attribute))
        return static_cast<int>(t->value()[0]);
    if (const auto* v = dynamic_cast<const GeometricVariationObjectAttribute*>(attribute))
        return v->value();
    return -1;
}

// What the listener does with a change it hears while the outermost step
// runs.
enum Answer {
    // Each answer is carried out twice, by Model::send on the model and by Run::answer on the
    // observer. The two cases must do the same thing, or compare() fails. This one falls to the
    // default in both.
    Quiet,
    OpaqueWhatBecameTransparent, // the set it got
    ShowWhatWasHidden,           // the set it got
    ShowTheTouchedSet,           // getObjects(null, view)
    PickTheDeselected,           // the set it got
    ClearOnDeselection,
    TransparentSelection,        // the live selection, in view 1
    AnswerCount
};

// The observer's rules written plainly: sets are copied where the observer
// walks live ones.
struct Model {
    using Set = ObjectHandleSet;
    // Kind, then view, then the objects recorded there. The selection is kept under view 0,
    // whatever view a pick names.
    std::map<int, std::map<ViewHandle, Set>> attributes;
    // Objects with a record made in that view, for views other than 0.
    std::map<ViewHandle, Set> touched;
    // object -> (view, kind) -> recorded value (-1 for the kinds without)
    std::map<ObjectHandle, std::map<std::pair<ViewHandle, int>, int>> states;
    std::vector<ObserverChange> sent;
    Answer answer = Quiet;
    int depth = 0;

    // Makes an empty set on first use. Map entries keep their address when others are added, so a
    // reference taken here stays good while a nested answer adds more.
    Set& of(int kind, ViewHandle view) { return attributes[kind][view]; }

    void record(ObjectHandle object, int kind, ViewHandle view, int value)
    {
        // An existing record keeps its first value, because try_emplace does not overwrite.
        states[object].try_emplace({view, kind}, value);
        if (view != 0)
            touched[view].insert(object);
    }
    void drop(ObjectHandle object, int kind, ViewHandle view)
    {
        // Looks up without creating, so an unknown object gains no entry. An entry whose last
        // record goes stays behind empty, and compare() counts it.
        auto state = states.find(object);
        if (state != states.end())
            state->second.erase({view, kind});
        // Leaves the touched set even if another kind is still recorded: an object both hidden and
        // transparent in view 2 drops out of touched[2] as soon as it is shown.
        if (view != 0)
            touched[view].erase(object);
    }

    void send(ObserverChange change)
    {
        // Recorded before the answer runs, so an outer change stands ahead of the changes its
        // answer causes. The depth test then lets nested changes be recorded without being
        // answered, which ends the recursion after one level.
        sent.push_back(change);
        if (depth != 0)
            return;
        ++depth;
        const bool set = change.message == "transparency" || change.message == "visibility";
        switch (answer) {
        case OpaqueWhatBecameTransparent:
            if (change.message == "transparency" && change.on)
                switchKind(Transparent, false, change.objects, change.view);
            break;
        case ShowWhatWasHidden:
            if (change.message == "visibility" && !change.on)
                switchKind(Hidden, false, change.objects, change.view);
            break;
        case ShowTheTouchedSet:
            if (set && change.view != 0) {
                // Copied because drop() takes objects out of touched[view] while they are being
                // shown.
                const Set all = touched[change.view];
                switchKind(Hidden, false, all, change.view);
            }
            break;
        case PickTheDeselected:
            if (change.message == "selection" && !change.on)
                pick(change.objects, 0, true);
            break;
        case ClearOnDeselection:
            if (change.message == "selection" && !change.on)
                clear();
            break;
        case TransparentSelection:
            if (change.message == "selection" && change.on)
                switchKind(Transparent, true, change.selection, 1);
            break;
        default:
            break;
        }
        --depth;
    }
    void sendSelection(bool on, const Set& selection, const Set& objects, ViewHandle view, bool flag)
    {
        send(ObserverChange::Selection(on, selection, objects, view, flag));
    }

    // Replaces the selection instead of adding to it. With {1, 2} selected, picking {2, 3} sends a
    // deselection of {1} and then a selection of {3}; object 2 is in neither message.
    void pick(const Set& picked, ViewHandle view, bool flag)
    {
        Set& selection = of(Selected, 0);
        if (picked.empty()) {
            // Copied first, since the message must name the removed objects after the live set has
            // been emptied. An empty pick on an empty selection sends nothing.
            const Set removed = selection;
            for (ObjectHandle object : removed)
                drop(object, Selected, 0);
            if (!selection.empty()) {
                selection.clear();
                sendSelection(false, selection, removed, 0, flag);
            }
            return;
        }
        Set added, leftover;
        for (ObjectHandle object : picked)
            if (!selection.contains(object))
                added.insert(object);
        for (ObjectHandle object : selection)
            if (!picked.contains(object))
                leftover.insert(object);
        for (ObjectHandle object : added)
            record(object, Selected, 0, -1);
        for (ObjectHandle object : leftover)
            drop(object, Selected, 0);
        // Records and selection are final before either message goes out, so a listener hearing
        // the deselection already sees the new selection.
        selection = picked;
        if (!leftover.empty())
            sendSelection(false, selection, leftover, 0, flag);
        // Passes the live selection, which the answer to the deselection may have changed. If that
        // answer cleared everything, this message still names the added objects but carries an
        // empty selection. The view goes with this message, while the deselection is sent with
        // view 0.
        if (!added.empty())
            sendSelection(true, selection, added, view, flag);
    }

    // Transparency (record = transparent) and hiding (record = hidden).
    void switchKind(int kind, bool recordIt, const Set& objects, ViewHandle view)
    {
        if (objects.empty())
            return;
        Set& current = of(kind, view);
        // Gathers just the objects whose state really differs, before anything is altered. Hiding
        // {1, 2} when 1 is already hidden changes and reports {2}.
        Set changed;
        for (ObjectHandle object : objects)
            if (current.contains(object) != recordIt)
                changed.insert(object);
        for (ObjectHandle object : changed) {
            if (recordIt) {
                record(object, kind, view, -1);
                current.insert(object);
            } else {
                drop(object, kind, view);
                current.erase(object);
            }
        }
        // A request that changes nothing sends nothing.
        if (changed.empty())
            return;
        ObserverChange change;
        change.message = kind == Transparent ? "transparency" : "visibility";
        // The flag means transparent for one kind and visible for the other, so hiding, which
        // makes a record, is sent as off.
        change.on = kind == Transparent ? recordIt : !recordIt;
        change.objects = changed;
        change.view = view;
        send(change);
    }

    void value(int kind, const OvObjectStateAttribute* attribute, bool reset, int value, ObjectHandle object,
               ViewHandle view)
    {
        Set& current = of(kind, view);
        // A value is recorded the first time and removed by a reset. Setting color 10 and then 20
        // leaves 10 recorded, and a reset without a record changes nothing; the message below goes
        // out in each of these cases.
        if (!current.contains(object)) {
            if (!reset) {
                record(object, kind, view, value);
                current.insert(object);
            }
        } else if (reset) {
            drop(object, kind, view);
            current.erase(object);
        }
        // Indexed by Kind. Callers pass the kinds from Color, which is 3, to Variation, which is
        // 6.
        static const char* const names[] = {"", "", "", "color", "matrix", "texture", "variation"};
        ObserverChange change;
        change.message = names[kind];
        // Points at the caller's attribute, so that attribute must live until compare() has
        // emptied the list of sent changes.
        change.attribute = attribute;
        change.objects = {object};
        change.view = view;
        send(change);
    }

    void remove(ObjectHandle object)
    {
        Set& selection = of(Selected, 0);
        // The message goes out while the object's other records still exist. If the answer picks
        // the object again, the lines below remove it from the selection once more, this time
        // without a message.
        if (selection.erase(object) != 0)
            sendSelection(false, selection, {object}, 0, true);
        for (auto& entry : touched)
            entry.second.erase(object);
        states.erase(object);
        for (auto& kind : attributes)
            for (auto& entry : kind.second)
                entry.second.erase(object);
    }

    // Sends the hidden and transparent sets of one view again without changing them; only a
    // listener's answer can alter state here. An empty set sends no message.
    void restore(ViewHandle view)
    {
        if (!of(Hidden, view).empty()) {
            ObserverChange change;
            change.message = "visibility";
            change.objects = of(Hidden, view);
            change.view = view;
            send(change);
        }
        if (!of(Transparent, view).empty()) {
            ObserverChange change;
            change.message = "transparency";
            change.on = true;
            change.objects = of(Transparent, view);
            change.view = view;
            send(change);
        }
    }

    void resendSelection()
    {
        const Set& selection = of(Selected, 0);
        // The whole selection is given both as the selection and as the changed objects.
        if (!selection.empty())
            sendSelection(true, selection, selection, 0, true);
    }

    // In place, as the observer does while it sends; outside a send the
    // difference does not show.
    void clear()
    {
        // Empties the sets but keeps the map entries, because a pick() further up the stack may
        // still hold a reference to one of them. No message is sent.
        for (auto& kind : attributes)
            for (auto& entry : kind.second)
                entry.second.clear();
        for (auto& entry : touched)
            entry.second.clear();
        states.clear();
    }
};

struct Run {
    // Declared ahead of the probe, which is built on its dispatcher and must be destroyed before
    // it.
    ObjectObserverImpl observer;
    KVTApplicationFramework::KVTAppMessageDispatcher processor;
    KVTTest::ObserverProbe probe{observer.dispatcher()};
    Model model;
    int depth = 0;

    Run()
    {
        observer.registerHandlers(processor);
        // Captures this, so a Run must stay where it was made.
        probe.onChange = [this](const ObserverChange& change) { answer(change); };
    }
    // Runs before the members are destroyed, while both the observer and the dispatcher still
    // exist.
    ~Run() { observer.unregisterHandlers(processor); }

    template <class M>
    void send(M& message)
    {
        DispatchToHandlers(message, processor);
    }

    // The observer's side of Model::send: the same conditions, but acting through requests that
    // carry the sets the observer itself sent. The nested requests reach the observer while it is
    // still sending. The depth here is separate from the model's, and both stop after one level.
    void answer(const ObserverChange& change)
    {
        if (depth != 0)
            return;
        ++depth;
        const bool set = change.message == "transparency" || change.message == "visibility";
        switch (model.answer) {
        case OpaqueWhatBecameTransparent:
            if (change.message == "transparency" && change.on) {
                ObjectsTransparencyRequestMessage request(false, change.objectsSent, change.view);
                send(request);
            }
            break;
        case ShowWhatWasHidden:
            if (change.message == "visibility" && !change.on) {
                // True asks for the objects to be shown, which the model writes as switching
                // Hidden off.
                ObjectsVisibilityRequestMessage request(true, change.objectsSent, change.view);
                send(request);
            }
            break;
        case ShowTheTouchedSet:
            if (set && change.view != 0) {
                // Hands over the live touched set by address, though showing its objects takes
                // them out of that same set.
                ObjectsVisibilityRequestMessage request(true, &observer.getObjects(nullptr, change.view),
                                                        change.view);
                send(request);
            }
            break;
        case PickTheDeselected:
            if (change.message == "selection" && !change.on) {
                ObjectsPickedMessage request(*change.objectsSent, 0, true);
                send(request);
            }
            break;
        case ClearOnDeselection:
            // Called directly, with no request, in the middle of the observer's own send.
            if (change.message == "selection" && !change.on)
                observer.clear();
            break;
        case TransparentSelection:
            if (change.message == "selection" && change.on) {
                ObjectsTransparencyRequestMessage request(true, change.selectionSent, 1);
                send(request);
            }
            break;
        default:
            break;
        }
        --depth;
    }

    // The sets, the touched sets and every recorded state agree.
    void compare()
    {
        // Compares the messages in order, nested ones included, then empties both lists so that
        // the next step starts afresh.
        check(probe.changes == model.sent);
        probe.clear();
        model.sent.clear();
        for (int kind = 0; kind < KindCount; ++kind)
            for (ViewHandle view = 0; view < Views; ++view)
                check(observer.getObjects(Kinds[kind], view) == model.of(kind, view));
        // Starts at 1 because the model keeps no touched set for view 0.
        for (ViewHandle view = 1; view < Views; ++view)
            check(observer.getObjects(nullptr, view) == model.touched[view]);
        const auto& states = observer.objectStates();
        check(states.size() == model.states.size());
        for (const auto& [object, recorded] : model.states) {
            auto state = states.find(object);
            check(state != states.end());
            // Records of view 0 are the global attributes. Equal totals, together with the lookup
            // of each modelled record below, rule out extra records in the observer.
            std::size_t count = state->second.globalAttributes().size();
            for (const auto& [view, attributes] : state->second.viewAttributes())
                count += attributes.size();
            check(count == recorded.size());
            for (const auto& [where, value] : recorded) {
                const OvObjectStateAttribute* attribute = state->second.getAttribute(Kinds[where.second], where.first);
                check(attribute != nullptr && attribute->type() == Kinds[where.second]->type());
                check(ValueOf(attribute) == value);
            }
        }
    }
};

// Reads bytes, 0 once they are spent.
struct Bytes {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;
    bool done() const { return at >= size; }
    // Spent input reads as 0, so a step cut short still completes.
    std::uint8_t next() { return at < size ? data[at++] : 0; }
    ObjectHandleSet objects()
    {
        ObjectHandleSet set;
        // Zero to eight draws. Repeats collapse, so the set may be smaller than the count; byte 23
        // gives object 24 and byte 24 gives object 1.
        for (int count = next() % 9; count > 0; --count)
            set.insert(next() % Objects + 1);
        return set;
    }
};

// Sends one value request, applies it to the model and compares, all while the attribute on this
// stack frame is alive.
template <class Kind, class Request>
void Value(Run& run, int kind, std::uint8_t value, bool reset, ObjectHandle object, ViewHandle view)
{
    auto make = [&]() -> Kind {
        if (reset)
            return Kind::Reset();
        typename Kind::ValueType made{};
        // Decided at compile time, because an integer value has no components to index. Other
        // value types carry the byte in the first component and zeros elsewhere.
        if constexpr (std::is_same_v<typename Kind::ValueType, std::int32_t>)
            made = value;
        else
            made[0] = value;
        return Kind(made);
    };
    Kind attribute = make();
    Request request(&attribute, object, view);
    run.send(request);
    run.model.value(kind, &attribute, reset, value, object, view);
    run.compare();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Made anew for each input, so no selection or record carries over.
    Run run;
    Bytes bytes{data, size};
    // The cap bounds the time a long input can take.
    for (int steps = 0; !bytes.done() && steps < 256; ++steps) {
        const std::uint8_t op = bytes.next();
        // One byte sets view, answer and flag. For 0x86 (134), the view is 134 % 4 = 2, the answer
        // is 33 % 7 = 5, ClearOnDeselection, and the top bit turns the flag on.
        const std::uint8_t how = bytes.next();
        const ViewHandle view = how % Views;
        run.model.answer = static_cast<Answer>((how >> 2) % AnswerCount);
        const bool on = (how & 0x80) != 0;
        switch (op % 10) {
        case 0: {
            const ObjectHandleSet picked = bytes.objects();
            ObjectsPickedMessage pick(picked, view, on);
            run.send(pick);
            run.model.pick(picked, view, on);
            break;
        }
        case 1: {
            const ObjectHandleSet objects = bytes.objects();
            ObjectsTransparencyRequestMessage request(on, &objects, view);
            run.send(request);
            run.model.switchKind(Transparent, on, objects, view);
            break;
        }
        case 2: {
            const ObjectHandleSet objects = bytes.objects();
            ObjectsVisibilityRequestMessage request(on, &objects, view);
            run.send(request);
            // The request says visible and the model records hidden, hence the negation.
            run.model.switchKind(Hidden, !on, objects, view);
            break;
        }
        case 3:
        case 4:
        case 5:
        case 6: {
            // These four operations read the same two bytes, the object and the value. The flag
            // means reset here, and the value byte is read even then.
            const ObjectHandle object = bytes.next() % Objects + 1;
            const std::uint8_t value = bytes.next();
            if (op % 10 == 3)
                Value<ColorObjectAttribute, ObjectColorRequestMessage>(run, Color, value, on, object, view);
            else if (op % 10 == 4)
                Value<MatrixObjectAttribute, ObjectMatrixRequestMessage>(run, Matrix, value, on, object, view);
            else if (op % 10 == 5)
                Value<TextureMatrixObjectAttribute, ObjectTextureMatrixRequestMessage>(run, Texture, value, on,
                                                                                      object, view);
            else
                Value<GeometricVariationObjectAttribute, ObjectGeometricVariationRequestMessage>(
                    run, Variation, value, on, object, view);
            // Compared while the request's attribute, which the changed
            // message carries, was still there.
            continue;
        }
        case 7: {
            const ObjectHandle object = bytes.next() % Objects + 1;
            // Deletion arrives through the processor like a request, while restore, clear and
            // resendSelection below are called on the observer itself.
            ObjectDeletedMessage deleted(object);
            run.send(deleted);
            run.model.remove(object);
            break;
        }
        case 8:
            run.observer.restore(view);
            run.model.restore(view);
            break;
        default:
            if (on) {
                run.observer.clear();
                run.model.clear();
            } else {
                run.observer.resendSelection();
                run.model.resendSelection();
            }
            break;
        }
        run.compare();
    }
    return 0;
}
