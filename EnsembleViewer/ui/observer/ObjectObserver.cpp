/*
 * Keeps three records in step: the objects per kind and view, the objects touched per view, and a
 * state for each object. A pick or state request is compared with the recorded set, then the
 * object states and touched sets are updated, then the kind's own set, and only then does a
 * changed message go out on the observer's dispatcher. A deletion announces the deselection first
 * and purges the rest afterwards. The add and remove helpers leave the kind's set alone because
 * they are still comparing against it, so their callers must update it. References to sets are
 * held across these steps, which works because inserting into a std::map never moves its other
 * entries.
 */
#include "EnsembleViewer/ui/observer/ObjectObserver.h"

#include "EnsembleViewer/ui/siblings/ModelAttributes.h"
#include "kvtcore/Exception.h"

#include <iterator>
#include <new>

#define KVT_SOURCE_UNIT L"EnsembleViewer/ui/observer/ObjectObserver"

using KVTApplicationFramework::KVTAppMessageDispatcher;

namespace ObjectFramework {

namespace {

// Sample attributes for the kinds that are only on or off. They serve both to look up a kind's
// sets and as the attribute recorded in an object's state.
const SelectedObjectAttribute Selected;
const HiddenObjectAttribute Hidden;
const TransparentObjectAttribute Transparent;

// Below this share of the other set's size, single searches beat a merge.
constexpr std::size_t MergeRatio = 8;

// An attribute that is not a Kind fails the cast and counts as not reset.
template <class Kind>
bool IsReset(const OvObjectStateAttribute& attribute)
{
    const auto* kind = dynamic_cast<const Kind*>(&attribute);
    return kind != nullptr && kind->isReset();
}

} // namespace

// Finds the states of objects asked for in ascending order: a few steps on
// from the last one, else a search from the root.
class ObjectObserverImpl::_StateCursor {
public:
    // The cursor keeps an iterator into the states, so no state may be erased while it lives. The
    // add and remove helpers keep to this: they take attributes out of a state but leave its entry
    // in the map.
    explicit _StateCursor(std::map<ObjectHandle, OvObjectState>& states) : _states(states), _at(states.begin()) {}

    // Returns null for an object without a state and inserts nothing, so removing a kind never
    // creates a record.
    OvObjectState* find(ObjectHandle object)
    {
        _seek(object);
        return _at != _states.end() && _at->first == object ? &_at->second : nullptr;
    }
    OvObjectState& get(ObjectHandle object)
    {
        _seek(object);
        // After _seek the iterator stands at the first key not below the object, which is the
        // exact insertion hint. With states 10, 20 and 30, asking for 25 stops at 30 and the new
        // entry goes in just before it.
        if (_at == _states.end() || _at->first != object)
            _at = _states.try_emplace(_at, object);
        return _at->second;
    }

private:
    void _seek(ObjectHandle object)
    {
        for (int steps = 0; _at != _states.end() && _at->first < object; ++steps) {
            // Eight steps cover closely spaced objects cheaply; a longer gap is left to a
            // logarithmic search, so a few objects spread over a large map do not cost a full
            // walk.
            if (steps == 8) {
                _at = _states.lower_bound(object);
                return;
            }
            ++_at;
        }
        // An object below the last one asked (the caller's order is its own).
        if (_at != _states.begin() && std::prev(_at)->first >= object)
            _at = _states.lower_bound(object);
    }

    std::map<ObjectHandle, OvObjectState>& _states;
    std::map<ObjectHandle, OvObjectState>::iterator _at;
};

// Counts the observer's own sends, so that a clear from inside a listener
// leaves the sets that handlers and messages still point at.
class ObjectObserverImpl::_Sending {
public:
    // A count and not a flag, since a listener's request can start another send inside this one.
    // The destructor takes the count back even when a listener throws, so a later clear is not
    // held to emptying in place.
    explicit _Sending(ObjectObserverImpl& observer) noexcept : _observer(observer) { ++_observer._sending; }
    _Sending(const _Sending&) = delete;
    _Sending& operator=(const _Sending&) = delete;
    ~_Sending() { --_observer._sending; }

private:
    ObjectObserverImpl& _observer;
};

ObjectObserverImpl::ObjectObserverImpl() = default;

ObjectObserverImpl::~ObjectObserverImpl() { clear(); }

// Attributes whose type() compares equal share one entry, whatever values they carry; the clone
// kept there comes from the first one seen.
ObjectObserverImpl::ViewSets& ObjectObserverImpl::_getMap(const OvObjectStateAttribute& kind)
{
    const KVTApplicationFramework::MessageTypeKey key = kind.type();
    auto found = _attributeObjects.find(key);
    if (found != _attributeObjects.end())
        return found->second.views;
    // The clone is made before the map is touched, so a failed clone leaves no entry without its
    // kind.
    std::unique_ptr<OvObjectStateAttribute> clone(kind.clone());
    if (!clone)
        KVT_THROW(KVTMemoryException, L"E_OUTOFMEMORY", "ObjectObserverImpl::_getMap");
    try {
        _Kind& entry = _attributeObjects.try_emplace(key).first->second;
        entry.kind = std::move(clone);
        return entry.views;
    } catch (const std::bad_alloc&) {
        KVT_THROW(KVTUnexpectedException, L"Unable to add map to map collection", "ObjectObserverImpl::_getMap");
    }
}

// Creates the set when it is absent, so even a plain query can add an empty one. The returned
// reference survives later insertions of other views and kinds.
ObjectHandleSet& ObjectObserverImpl::_getObjects(const OvObjectStateAttribute* kind, ViewHandle view)
{
    ViewSets& map = kind != nullptr ? _getMap(*kind) : _viewObjects;
    auto found = map.find(view);
    if (found != map.end())
        return found->second;
    try {
        return map.try_emplace(view).first->second;
    } catch (const std::bad_alloc&) {
        KVT_THROW(KVTUnexpectedException, L"Unable to add set to map", "ObjectObserverImpl::_getObjects");
    }
}

// The reference holds until the object is deleted or the observer is cleared; states created for
// other objects do not disturb it.
OvObjectState& ObjectObserverImpl::_getState(ObjectHandle object)
{
    auto found = _objectStates.find(object);
    if (found != _objectStates.end())
        return found->second;
    try {
        return _objectStates.try_emplace(object).first->second;
    } catch (const std::bad_alloc&) {
        KVT_THROW(KVTUnexpectedException, L"Unable to add value to map", "ObjectObserverImpl::_getState");
    }
}

void ObjectObserverImpl::_addAttributes(const ObjectHandleSet& current, const ObjectHandleSet& objects,
                                        const OvObjectStateAttribute& kind, ViewHandle view, ObjectHandleSet& added,
                                        ObjectHandleSet* leftover)
{
    // Looked up at the first recorded object only, so a request that changes nothing creates no
    // touched set.
    ObjectHandleSet* touched = nullptr;
    _StateCursor states(_objectStates);
    auto record = [&](ObjectHandle object) {
        // Objects arrive in ascending order, so the end is the right hint and each insertion is
        // cheap.
        added.insert(added.end(), object);
        OvObjectState* state;
        try {
            state = &states.get(object);
        } catch (const std::bad_alloc&) {
            KVT_THROW(KVTUnexpectedException, L"Unable to add object to state map",
                      "ObjectObserverImpl::_addAttributes");
        }
        state->addAttribute(kind, view);
        // Inserting into the touched set never disturbs a walk over it: what
        // is walked there is in it already.
        if (view != AnyView) {
            // AnyView stands for no single view, so what is recorded under it enters no touched
            // set.
            if (touched == nullptr)
                touched = &_getObjects(nullptr, view);
            touched->insert(object);
        }
    };
    // Ten requested objects against 81 current ones give 80 < 81 and are searched one by one;
    // against 80 the sets are merged. A caller that wants leftover gets the merge regardless,
    // because finding the unrequested objects means visiting all of current.
    if (leftover == nullptr && objects.size() * MergeRatio < current.size()) {
        for (ObjectHandle object : objects)
            if (!current.contains(object))
                record(object);
        return;
    }
    // Both in ascending order: one walk over the two.
    auto at = current.begin();
    // With current {1, 3, 5} and objects {3, 4}: 1 is passed over into leftover, 3 matches and is
    // skipped, 4 is recorded. The loop after this one then adds 5, giving added {4} and leftover
    // {1, 5}.
    for (ObjectHandle object : objects) {
        for (; at != current.end() && *at < object; ++at)
            if (leftover != nullptr)
                leftover->insert(leftover->end(), *at);
        if (at != current.end() && *at == object) {
            ++at;
            continue;
        }
        record(object);
    }
    if (leftover != nullptr)
        for (; at != current.end(); ++at)
            leftover->insert(leftover->end(), *at);
}

void ObjectObserverImpl::_removeAttributes(const ObjectHandleSet& objects, const ObjectHandleSet& current,
                                           const OvObjectStateAttribute& kind, ViewHandle view,
                                           ObjectHandleSet* removed)
{
    ObjectHandleSet* touched = nullptr;
    if (view != AnyView) {
        // Looks the view up without creating it: where nothing was touched there is nothing to
        // take out.
        auto found = _viewObjects.find(view);
        if (found != _viewObjects.end())
            touched = &found->second;
    }
    // Dropping objects from the touched set while walking it would pull the
    // walk's ground away: walk a copy.
    if (touched == &objects) {
        // The copy has another address, so the inner call passes this test and does not recurse
        // again.
        const ObjectHandleSet copy(objects);
        _removeAttributes(copy, current, kind, view, removed);
        return;
    }
    _StateCursor states(_objectStates);
    auto drop = [&](ObjectHandle object) {
        if (removed != nullptr)
            removed->insert(removed->end(), object);
        if (OvObjectState* state = states.find(object))
            state->removeAttribute(kind, view);
        if (touched != nullptr)
            touched->erase(object);
    };
    // The same set on both sides means every member is dropped without a search. This relies on
    // drop leaving current unchanged during the walk.
    if (&objects == &current) {
        for (ObjectHandle object : objects)
            drop(object);
        return;
    }
    if (objects.size() * MergeRatio < current.size()) {
        for (ObjectHandle object : objects)
            if (current.contains(object))
                drop(object);
        return;
    }
    auto at = current.begin();
    for (ObjectHandle object : objects) {
        while (at != current.end() && *at < object)
            ++at;
        // Once current is used up, no later and therefore larger object can be in it.
        if (at == current.end())
            break;
        if (*at == object)
            drop(object);
    }
}

void ObjectObserverImpl::_sendSelection(bool selected, const ObjectHandleSet& selection,
                                        const ObjectHandleSet& objects, ViewHandle view, bool flag)
{
    // The message points at both sets and copies neither here, so the caller must bring the
    // selection to its new state first and keep objects alive until the dispatch returns.
    ObjectsSelectionChangedMessage changed(selected, &objects, &selection, view, flag);
    _Sending sending(*this);
    DispatchToHandlers(changed, _dispatcher);
}

ObjectObserverImpl::Response* ObjectObserverImpl::handle(ObjectsPickedMessage& message)
{
    static const ObjectHandleSet none;
    // A null set is treated like an empty pick and clears the selection.
    const ObjectHandleSet& picked = message.objects() != nullptr ? *message.objects() : none;
    const bool flag = message.flag();
    ObjectHandleSet& selection = _getObjects(&Selected, AnyView);
    if (picked.empty()) {
        ObjectHandleSet removed;
        _removeAttributes(selection, selection, Selected, AnyView, &removed);
        // An empty pick on an empty selection sends nothing. Otherwise the selection is emptied
        // before the send, while removed still tells listeners what was dropped.
        if (!selection.empty()) {
            selection.clear();
            _sendSelection(false, selection, removed, AnyView, flag);
        }
        return nullptr;
    }
    ObjectHandleSet added, leftover;
    _addAttributes(selection, picked, Selected, AnyView, added, &leftover);
    // Passing leftover as both sets drops every object in it; the list of dropped objects is at
    // hand already, so none is collected.
    _removeAttributes(leftover, leftover, Selected, AnyView, nullptr);
    // The selection becomes the pick: the dropped objects go, the new come.
    auto at = selection.begin();
    for (ObjectHandle object : leftover) {
        while (at != selection.end() && *at < object)
            ++at;
        // Taking the iterator that erase returns keeps the walk valid past the removed element.
        if (at != selection.end() && *at == object)
            at = selection.erase(at);
    }
    at = selection.begin();
    for (ObjectHandle object : added) {
        while (at != selection.end() && *at < object)
            ++at;
        // The iterator is at the first element above the new object, so it is an exact hint, and
        // inserting does not invalidate it.
        selection.insert(at, object);
    }
    // Selection {1, 3, 5} with pick {3, 4} sends {1, 5} as deselected, then {4} as selected, both
    // with the selection already at {3, 4}. Object 3 is in neither message. Both lists are local,
    // so a listener's nested pick cannot alter them.
    if (!leftover.empty())
        _sendSelection(false, selection, leftover, AnyView, flag);
    if (!added.empty())
        _sendSelection(true, selection, added, message.view(), flag);
    return nullptr;
}

// Shared by the two on/off requests. The changed flag follows record or its opposite: transparency
// passes true, so recording announces true; visibility passes false, so hiding announces false and
// showing announces true.
template <class Changed>
void ObjectObserverImpl::_switch(bool record, const ObjectHandleSet* objects, ViewHandle view,
                                 const OvObjectStateAttribute& kind, bool changedFlagWhenRecorded)
{
    if (objects == nullptr || objects->empty())
        return;
    ObjectHandleSet& current = _getObjects(&kind, view);
    ObjectHandleSet changedObjects;
    if (record) {
        _addAttributes(current, *objects, kind, view, changedObjects, nullptr);
        // Every requested object now has the kind; those that had it are in
        // current already.
        current.insert(changedObjects.begin(), changedObjects.end());
    } else {
        // The changed objects are collected in a local set first and erased from current
        // afterwards, so a request may even carry the live current set itself.
        _removeAttributes(*objects, current, kind, view, &changedObjects);
        for (ObjectHandle object : changedObjects)
            current.erase(object);
    }
    // Objects that already were as requested are left out of the message, and when none changed no
    // message is sent.
    if (changedObjects.empty())
        return;
    Changed changed(record ? changedFlagWhenRecorded : !changedFlagWhenRecorded, &changedObjects, view);
    _Sending sending(*this);
    DispatchToHandlers(changed, _dispatcher);
}

ObjectObserverImpl::Response* ObjectObserverImpl::handle(ObjectsTransparencyRequestMessage& message)
{
    _switch<ObjectsTransparencyChangedMessage>(message.transparent(), message.objects(), message.view(), Transparent,
                                               true);
    return nullptr;
}

ObjectObserverImpl::Response* ObjectObserverImpl::handle(ObjectsVisibilityRequestMessage& message)
{
    // The recorded kind is hidden, so the request's visible flag is inverted: visible false
    // records it, visible true drops it.
    _switch<ObjectsVisibilityChangedMessage>(!message.visible(), message.objects(), message.view(), Hidden, false);
    return nullptr;
}

template <class Kind, class Changed, class Request>
void ObjectObserverImpl::_value(Request& message)
{
    OvObjectStateAttribute* attribute = message.attribute();
    if (attribute == nullptr)
        KVT_THROW(KVTNullPointerException, L"Attribute cannot be NULL", "ObjectObserverImpl::handle");
    const ObjectHandle object = message.object();
    const ViewHandle view = message.view();
    // This finds the set by the attribute's kind, not its value, so membership only says that some
    // value is recorded for the object in this view.
    ObjectHandleSet& current = _getObjects(attribute, view);
    const bool reset = IsReset<Kind>(*attribute);
    if (!current.contains(object)) {
        // A reset for an object without a recorded value leaves the record as it is, yet the
        // changed message below still goes out.
        if (!reset) {
            ObjectHandleSet added;
            _addAttributes(current, ObjectHandleSet{object}, *attribute, view, added, nullptr);
            current.insert(object);
        }
    } else if (reset) {
        auto state = _objectStates.find(object);
        const OvObjectStateAttribute* recorded =
            state != _objectStates.end() ? state->second.getAttribute(attribute, view) : nullptr;
        // A missing state or attribute gives a null pointer here, the cast then yields null, and
        // nothing is dropped.
        if (dynamic_cast<const Kind*>(recorded) != nullptr) {
            _removeAttributes(ObjectHandleSet{object}, current, *attribute, view, nullptr);
            current.erase(object);
        }
    }
    // A second value for an object keeps the first recorded clone; the
    // listeners get the request's own attribute.
    Changed changed(attribute, object, view);
    _Sending sending(*this);
    DispatchToHandlers(changed, _dispatcher);
}

ObjectObserverImpl::Response* ObjectObserverImpl::handle(ObjectColorRequestMessage& message)
{
    _value<ColorObjectAttribute, ObjectColorChangedMessage>(message);
    return nullptr;
}

ObjectObserverImpl::Response* ObjectObserverImpl::handle(ObjectMatrixRequestMessage& message)
{
    _value<MatrixObjectAttribute, ObjectMatrixChangedMessage>(message);
    return nullptr;
}

ObjectObserverImpl::Response* ObjectObserverImpl::handle(ObjectTextureMatrixRequestMessage& message)
{
    _value<TextureMatrixObjectAttribute, ObjectTextureMatrixChangedMessage>(message);
    return nullptr;
}

ObjectObserverImpl::Response* ObjectObserverImpl::handle(ObjectGeometricVariationRequestMessage& message)
{
    _value<GeometricVariationObjectAttribute, ObjectGeometricVariationChangedMessage>(message);
    return nullptr;
}

ObjectObserverImpl::Response* ObjectObserverImpl::handle(ObjectDeletedMessage& message)
{
    const ObjectHandle object = message.object();
    ObjectHandleSet& selection = _getObjects(&Selected, AnyView);
    // The deselection goes out while the object's state and its other set entries still exist, so
    // listeners can look them up. Purging after the send also removes anything a listener recorded
    // for the object meanwhile.
    if (selection.erase(object) != 0) {
        const ObjectHandleSet objects{object};
        _sendSelection(false, selection, objects, AnyView, true);
    }
    for (auto& entry : _viewObjects)
        entry.second.erase(object);
    _objectStates.erase(object);
    // Purges the object from every kind and view; no changed message is sent for these kinds, only
    // the deselection above.
    for (auto& kind : _attributeObjects)
        for (auto& entry : kind.second.views)
            entry.second.erase(object);
    return nullptr;
}

void ObjectObserverImpl::resendSelection()
{
    const ObjectHandleSet& selection = _getObjects(&Selected, AnyView);
    // The whole selection is passed as the changed objects too, so listeners see every member as
    // newly selected.
    if (!selection.empty())
        _sendSelection(true, selection, selection, AnyView, true);
}

void ObjectObserverImpl::restore(ViewHandle view)
{
    const ObjectHandleSet& hidden = _getObjects(&Hidden, view);
    if (!hidden.empty()) {
        // False is the same flag that hiding an object announces, so listeners need no separate
        // case for a restore.
        ObjectsVisibilityChangedMessage changed(false, &hidden, view);
        _Sending sending(*this);
        DispatchToHandlers(changed, _dispatcher);
    }
    const ObjectHandleSet& transparent = _getObjects(&Transparent, view);
    if (!transparent.empty()) {
        ObjectsTransparencyChangedMessage changed(true, &transparent, view);
        _Sending sending(*this);
        DispatchToHandlers(changed, _dispatcher);
    }
}

void ObjectObserverImpl::clear()
{
    if (_sending != 0) {
        // A listener clears while a send is under way: the handler that sent
        // and the message's later listeners still stand on these sets, so
        // they are emptied where they are.
        for (auto& kind : _attributeObjects)
            for (auto& entry : kind.second.views)
                entry.second.clear();
        for (auto& entry : _viewObjects)
            entry.second.clear();
        // The states can go even during a send: the helpers that hold iterators or references into
        // them finish before their handler dispatches, and the deletion handler erases by key
        // afterwards, which does nothing for an absent key.
        _objectStates.clear();
        return;
    }
    _attributeObjects.clear();
    _viewObjects.clear();
    _objectStates.clear();
}

std::array<KVTApplicationFramework::KVTAppMessage::Handler*, 8> ObjectObserverImpl::_handlers() noexcept
{
    // Each cast names the base through which the common Handler is reached; a plain this would not
    // say which of the eight is meant. Registering and unregistering both use this list, so they
    // pass the same pointers.
    return {static_cast<ObjectsPickedMessage::Handler*>(this),
            static_cast<ObjectsTransparencyRequestMessage::Handler*>(this),
            static_cast<ObjectsVisibilityRequestMessage::Handler*>(this),
            static_cast<ObjectColorRequestMessage::Handler*>(this),
            static_cast<ObjectMatrixRequestMessage::Handler*>(this),
            static_cast<ObjectTextureMatrixRequestMessage::Handler*>(this),
            static_cast<ObjectGeometricVariationRequestMessage::Handler*>(this),
            static_cast<ObjectDeletedMessage::Handler*>(this)};
}

// The dispatcher given here is the one requests arrive on; changed messages leave through the
// observer's own, whichever one is passed.
void ObjectObserverImpl::registerHandlers(KVTAppMessageDispatcher& dispatcher)
{
    for (KVTApplicationFramework::KVTAppMessage::Handler* handler : _handlers())
        dispatcher.registerMessageHandler(handler);
}

void ObjectObserverImpl::unregisterHandlers(KVTAppMessageDispatcher& dispatcher)
{
    for (KVTApplicationFramework::KVTAppMessage::Handler* handler : _handlers())
        dispatcher.unregisterMessageHandler(handler);
}

} // namespace ObjectFramework
