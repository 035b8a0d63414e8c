// Keeps properties unique by category and name in their order of addition, beside lists of owned
// and referenced containers, and writes them as XML. Few properties are searched in the order list
// itself; more get a hash lookup, and the first walk in key order builds a sorted index as well.
// The lookup stores positions in the order list, so a removal while hashed leaves a null there
// instead of shifting the rest, and closing such gaps means hashing again. An add may leave its
// property unhashed; the next search through the lookup catches up first.
#define KVT_SOURCE_UNIT L"kvt/package/utility/PropertyContainer"

#include "kvt/package/utility/PropertyContainer.h"

#include "kvt/package/Property.h"
#include "kvt/package/utility/SlotHash.h"
#include "kvt/package/writer/KVTXMLSerializer.h"
#include "kvtcore/Exception.h"
#include "kvtcore/Pointer.h"

#include <algorithm>
#include <deque>
#include <new>

using namespace KVTCore;

namespace KVTToolkit {

namespace {

// The values of a key-value walk of the index.
class ValueIterator : public KVTIterator<KVTProperty*> {
public:
    explicit ValueIterator(KVTKVIterator<KVTString, KVTProperty*>* walk) : _walk(walk) {}
    void reset() override { _walk->reset(); }
    bool valid() const override { return _walk->valid(); }
    bool next() override { return _walk->next(); }
    KVTProperty*& get() override { return _walk->value(); }

private:
    // Owns the walk, so deleting this adapter deletes both.
    KVTPointer<KVTKVIterator<KVTString, KVTProperty*>> _walk;
};

// Takes over the walk in every case and deletes it when the adapter cannot be allocated. A null
// result therefore means either that there was no walk or that memory ran out.
KVTIterator<KVTProperty*>* wrap(KVTKVIterator<KVTString, KVTProperty*>* walk)
{
    if (!walk)
        return nullptr;
    ValueIterator* iterator = new (std::nothrow) ValueIterator(walk);
    if (!iterator)
        delete walk;
    return iterator;
}

} // namespace

KVTPropertyContainer::KVTPropertyContainer() noexcept = default;

[[gnu::hot]] KVTPropertyContainer::KVTPropertyContainer(const KVTString& id) : _id(id) {}

KVTPropertyContainer::~KVTPropertyContainer()
{
    // A large container's properties, keys and texts lie all over the
    // heap: each is asked for a few properties ahead of its deletion (not
    // in the small containers most elements are).
    const std::size_t count = _order.size();
    // Zero for up to 16 properties, which turns off all four tests below. With 20, i = 3 asks for
    // the property at 19, and from i = 4 on nothing lies 16 ahead. The distances shrink from 16 to
    // 2 so that a property itself is asked for before its key and texts are reached through it.
    const std::size_t ahead = count > 16 ? count : 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (i + 16 < ahead)
            __builtin_prefetch(_order[i + 16]);
        if (i + 8 < ahead && _order[i + 8])
            _order[i + 8]->prefetchKey();
        if (i + 4 < ahead && _order[i + 4])
            _order[i + 4]->prefetchTexts();
        if (i + 2 < ahead && _order[i + 2])
            _order[i + 2]->prefetchTextSlots();
        KVTProperty* property = _order[i];
        if (!property)
            continue;
        // A property with another owner is only observed here; it outlives this container and must
        // stop notifying it.
        if (property->owner() == this)
            delete property;
        else
            property->removeObserver(*this);
    }
    _order.clear();
    // Most containers (every resource is one) own none: no queue for them.
    if (_owned.size() == 0)
        return;
    // Owned containers are taken apart one at a time, their own owned lists
    // joining the queue first, so deep ownership never deepens the stack.
    std::deque<KVTPropertyContainer*> doomed;
    for (std::size_t i = 0; i < _owned.size(); ++i)
        doomed.push_back(_owned[i]);
    _owned.clear();
    while (!doomed.empty()) {
        KVTPropertyContainer* container = doomed.front();
        doomed.pop_front();
        for (std::size_t i = 0; i < container->_owned.size(); ++i)
            doomed.push_back(container->_owned[i]);
        // Emptied before the delete, so the container's own destructor finds nothing owned and
        // returns without a queue. If A owns B and B owns C, the queue deletes A, then B, then C,
        // each from this loop.
        container->_owned.clear();
        delete container;
    }
}

void KVTPropertyContainer::setId(const KVTString& id)
{
    _id = id;
}

KVTPropertyContainer::_tLarge& KVTPropertyContainer::_largeMade()
{
    if (!_large)
        _large = std::make_unique<_tLarge>();
    return *_large;
}

KVTPropertyContainer::tIndex& KVTPropertyContainer::_keyed()
{
    if (tIndex* held = _indexHeld())
        return *held;
    // Filled apart from the container and installed last, so an exception on the way leaves no
    // half-built index behind.
    auto index = std::make_unique<tIndex>();
    for (KVTProperty* property : _order)
        if (property)
            index->insert(property->category(), property->name(), property, false);
    _tLarge& large = _largeMade();
    large.index = std::move(index);
    return *large.index;
}

std::size_t KVTPropertyContainer::_keyHash(const KVTString& category, const KVTString& name) noexcept
{
    // Has to give the same value as containerHash of a property with this key: the lookup is
    // filled by the one and searched by the other.
    return KVTPropertyKeyHash(category.hash(), name.hash());
}

void KVTPropertyContainer::_hashAll() noexcept
{
    // The old lookup goes first, as its positions may no longer fit the list. If memory runs out
    // below, the container is left with none and is searched without it.
    if (_large)
        _large->lookup.reset();
    try {
        auto lookup = std::make_unique<tLookup>();
        // One more than the list holds, for the property an add in progress is about to insert.
        lookup->reserve(_order.size() + 1);
        for (std::size_t i = 0; i < _order.size(); ++i)
            if (KVTProperty* property = _order[i])
                lookup->insert(property->containerHash(), Slot{property, i});
        _tLarge& large = _largeMade();
        large.lookup = std::move(lookup);
        // A place in the list, not a count of properties: gaps are skipped above but still counted
        // here.
        large.hashedTo = _order.size();
    } catch (const std::bad_alloc&) {
    }
}

KVTPropertyContainer::tLookup* KVTPropertyContainer::_lookupWhole() noexcept
{
    tLookup* lookup = _lookupHeld();
    if (!lookup)
        return nullptr;
    const std::size_t count = _order.size();
    // A reference into the block, so the assignment at the end records the progress.
    std::size_t& from = _large->hashedTo;
    if (from == count)
        return lookup;
    try {
        // Room for all the waiting ones at once: with 100 places and hashedTo at 90, ten more than
        // the lookup has now. It is made here because the inserts below stand outside the try, in
        // a function that must not throw.
        lookup->reserve(lookup->size() + (count - from));
    } catch (const std::bad_alloc&) {
        // Searched as a small container is.
        _large->lookup.reset();
        return nullptr;
    }
    // None of these is a gap: a property goes only after this. Each is
    // asked for some ahead, as its slot: a run of misses overlaps.
    for (std::size_t i = from; i < count; ++i) {
        if (i + 8 < count)
            _order[i + 8]->prefetchKey();
        if (i + 4 < count)
            lookup->prefetch(_order[i + 4]->containerHash());
        lookup->insert(_order[i]->containerHash(), Slot{_order[i], i});
    }
    from = count;
    return lookup;
}

KVTProperty* KVTPropertyContainer::_held(const KVTString& category, const KVTString& name)
{
    return _held(category, name, _lookupHeld() ? _keyHash(category, name) : 0);
}

KVTProperty* KVTPropertyContainer::_held(const KVTString& category, const KVTString& name,
                                         std::size_t hash)
{
    // Properties still waiting are hashed before the search, so none is missed. If that fails for
    // lack of memory the lookup is gone, and the search goes on in the index or the list.
    if (const tLookup* lookup = _lookupWhole()) {
        const Slot* held = lookup->find(hash, [&](const Slot& slot) {
            return slot.property->name() == name && slot.property->category() == category;
        });
        return held ? held->property : nullptr;
    }
    if (const tIndex* index = _indexHeld()) {
        KVTProperty* const* found = index->find(category, name);
        return found ? *found : nullptr;
    }
    // Nulls can be met here: gaps made while hashed remain when the lookup is dropped.
    for (KVTProperty* property : _order)
        if (property && property->name() == name && property->category() == category)
            return property;
    return nullptr;
}

KVTProperty* KVTPropertyContainer::findProperty(const KVTString& name, const KVTString& category)
{
    // The order of the arguments turns round: name first here, category first in _held.
    return _held(category, name);
}

// The first call builds the key index, which later adds and removals then have to keep up, so even
// a plain walk changes what the container holds. The caller deletes the iterator.
KVTIterator<KVTProperty*>* KVTPropertyContainer::getProperties(const KVTString& category)
{
    if (category.unitCount() == 0)
        return wrap(_keyed().iterator());
    return wrap(_keyed().iterator(category));
}

KVTIterator<KVTProperty*>* KVTPropertyContainer::getPropertiesInOrder(const KVTString& category)
{
    // Neither the snapshot nor the loop below, which reads each category untested, may meet a
    // null.
    _closeGaps();
    if (category.unitCount() == 0)
        return new KVTVectorIterator<KVTProperty*>(std::vector<KVTProperty*>(_order.begin(), _order.end()));
    KVTPointer<KVTCachingIterator<KVTProperty*>> iterator(new KVTCachingIterator<KVTProperty*>(16));
    for (KVTProperty* property : _order)
        if (property->category() == category)
            iterator->add(property);
    return iterator.release();
}

KVTProperty* KVTPropertyContainer::addProperty(const KVTString& name, const KVTString& value,
                                               const KVTString& category, const KVTString& type,
                                               const KVTString& units)
{
    KVTProperty* property = new (std::nothrow) KVTProperty(name, value, category, type, units);
    try {
        // A failed allocation arrives here as null and comes out as the null pointer exception of
        // the other overload.
        addProperty(property, true);
    } catch (...) {
        // Not taken: nobody else holds it.
        if (property && !property->owner())
            delete property;
        throw;
    }
    return property;
}

void KVTPropertyContainer::addProperty(KVTProperty* property, bool own)
{
    const char* function = "KVTToolkit::KVTPropertyContainer::addProperty";
    if (!property)
        KVT_THROW(KVTNullPointerException, L"Property was null", function);
    KVTProperty* const given = property;
    KVTPointer<KVTProperty> copy;
    // Until the release at the end, the copy is deleted by its pointer whenever this returns early
    // or throws.
    if (!own) {
        copy.reset(new (std::nothrow) KVTProperty(*property));
        if (!copy)
            KVT_THROW(KVTMemoryException, L"Failed to allocate new property", function);
        property = copy.get();
    }
    // With 70 places, 35 gaps stay, since 35 * 2 is not above 70, while 36 are closed. Done before
    // the search below, because closing moves positions.
    if (_gapCount() > kGapsKept && _gapCount() * 2 > _order.size())
        _closeGaps();
    // Room first, so nothing below can fail half done; grown by doubling, as
    // a reserve of one more each time copies the whole list on every add,
    // from the three the heap's smallest block holds.
    if (_order.size() == _order.capacity())
        _roomForOneMore();
    // The ninth property brings the lookup, hashing the eight before it. Where memory was short,
    // each later add tries again.
    if (!_lookupHeld() && _order.size() >= kKeyedIndex)
        _hashAll();
    // A property that no other has the name of, and that is not here
    // itself, replaces nothing: it is hashed later, with those added after it.
    const bool unhashed = _lookupHeld() && !property->isObservedBy(*this) && property->nameUnique();
    KVTProperty* replaced =
        unhashed ? nullptr : _held(property->category(), property->name(), property->containerHash());
    // Compared with the property passed in, not with the copy, which is new and could not be the
    // one held. Without own the copy just made is dropped on return.
    if (replaced == given)
        return; // already here: adding it again must not dispose of it
    // Owned before the one it replaces goes: the last step that can fail.
    property->setOwner(*this);
    if (replaced) {
        // Taken out of list, lookup and index while it still exists, since its key is read to find
        // it there.
        _forget(replaced);
        _dispose(replaced);
    }
    if (tLookup* lookup = unhashed ? nullptr : _lookupHeld()) {
        // A property taken out while hashed leaves a gap: the new one's
        // place is the end of the list as it stands.
        try {
            lookup->insert(property->containerHash(), Slot{property, _order.size()});
            // The search above brought hashedTo up to the list's size, and taking out the replaced
            // property leaves a null rather than a shorter list. One more therefore covers exactly
            // the place the push below fills.
            ++_large->hashedTo;
        } catch (const std::bad_alloc&) {
            // Searched as a small container is; its gaps stay until closed.
            _large->lookup.reset();
        }
    }
    if (tIndex* index = _indexHeld()) {
        // Without room the key order is built again at the next walk.
        try {
            index->insert(property->category(), property->name(), property, true);
        } catch (const std::bad_alloc&) {
            _large->index.reset();
        } catch (const KVTMemoryException&) {
            _large->index.reset();
        }
    }
    // Needs no memory, as the room was made before anything changed; a failure here would leave
    // lookup and index naming a property missing from the list.
    _order.push_back(property);
    copy.release();
}

void KVTPropertyContainer::_roomForOneMore()
{
    try {
        _order.reserveOneMore();
    } catch (const std::bad_alloc&) {
        KVT_THROW(KVTMemoryException, L"Failed to allocate property entry",
                  "KVTToolkit::KVTPropertyContainer::addProperty");
    }
}

void KVTPropertyContainer::_closeGaps() noexcept
{
    if (_gapCount() == 0)
        return;
    _order.erase(std::remove(_order.begin(), _order.end(), nullptr), _order.end());
    // The block is there: without one the gap count is zero and this has already returned.
    _large->gaps = 0;
    // Positions moved: hashed again from the start.
    if (_lookupHeld())
        _hashAll();
}

std::size_t KVTPropertyContainer::_placeOf(const KVTProperty* property) noexcept
{
    // Gaps go first so that the place counts properties alone: in A, null, C the place of C is 1,
    // not 2.
    _closeGaps();
    return static_cast<std::size_t>(std::find(_order.begin(), _order.end(), property) - _order.begin());
}

// Cannot report a failure, being noexcept: if the property cannot be put back, it is deleted when
// own is set and otherwise left alone, and the list stays without it.
void KVTPropertyContainer::_putBack(KVTProperty* property, bool own, std::size_t place) noexcept
{
    _closeGaps();
    // A place past the end means the end: place 5 in a list of three appends.
    const auto at = _order.begin() + static_cast<std::ptrdiff_t>(std::min(place, _order.size()));
    try {
        // Taken out of this list before, so it has the room.
        _order.insert(at, property);
    } catch (const std::bad_alloc&) {
        if (own)
            delete property;
        return;
    }
    try {
        if (own)
            property->setOwner(*this);
        else
            property->addObserver(*this);
    } catch (...) {
        _order.erase(std::find(_order.begin(), _order.end(), property));
        if (own)
            delete property;
        return;
    }
    // Everything behind the inserted property has moved by one, so the positions in the lookup are
    // all taken anew.
    if (_lookupHeld())
        _hashAll();
    if (tIndex* index = _indexHeld()) {
        try {
            index->insert(property->category(), property->name(), property, true);
        } catch (...) {
            // The key order is built again at the next walk.
            _large->index.reset();
        }
    }
}

void KVTPropertyContainer::_forget(KVTProperty* property) noexcept
{
    if (tIndex* index = _indexHeld()) {
        KVTProperty** held = index->find(property->category(), property->name());
        // The key alone is not enough: the entry goes only if it is this very property, not
        // another held under the same category and name.
        if (held && *held == property)
            index->erase(property->category(), property->name());
    }
    if (tLookup* lookup = _lookupWhole()) {
        const std::size_t hash = property->containerHash();
        auto itself = [property](const Slot& slot) { return slot.property == property; };
        if (const Slot* held = lookup->find(hash, itself)) {
            // Nulled, not erased, so the other positions stay right: taking B out of A, B, C
            // leaves C at 2.
            _order[held->position] = nullptr;
            ++_large->gaps;
            lookup->remove(hash, itself);
            return;
        }
    }
    auto at = std::find(_order.begin(), _order.end(), property);
    if (at == _order.end())
        return;
    if (_lookupHeld()) {
        // Held under another key than its own now: hashed again without it.
        *at = nullptr;
        ++_large->gaps;
        _hashAll();
    } else {
        // Without a lookup nobody stores positions, so the list can simply close up.
        _order.erase(at);
    }
}

void KVTPropertyContainer::_dispose(KVTProperty* property)
{
    if (property->owner() == this)
        delete property;
    else
        property->removeObserver(*this);
}

void KVTPropertyContainer::removeProperty(KVTProperty* property, bool deleteIfOwned)
{
    if (!property)
        KVT_THROW(KVTNullPointerException, L"Property was null",
                  "KVTToolkit::KVTPropertyContainer::removeProperty");
    // Found by category and name, not by address: what is removed is the property held under that
    // key, which may be a different object from the one passed in.
    KVTProperty* held = _held(property->category(), property->name());
    if (!held)
        return;
    _forget(held);
    if (held->owner() == this) {
        if (deleteIfOwned)
            delete held;
        else
            held->releaseOwner(*this, true);
    } else {
        held->removeObserver(*this);
    }
}

void KVTPropertyContainer::notifyOwnableDeletion(KVTOwnable& ownable)
{
    // Only forgotten, not disposed of: its deletion is already under way. Ownables of other kinds
    // are ignored.
    if (KVTProperty* property = dynamic_cast<KVTProperty*>(&ownable))
        _forget(property);
}

void KVTPropertyContainer::addPropertyContainer(KVTPropertyContainer* container)
{
    if (!container)
        KVT_THROW(KVTNullPointerException, L"Property container was null",
                  "KVTToolkit::KVTPropertyContainer::addPropertyContainer");
    if (container == this)
        KVT_THROW(KVTInvalidArgumentException, L"A property container cannot own itself",
                  "KVTToolkit::KVTPropertyContainer::addPropertyContainer");
    // The destructor deletes each entry, so a container belongs in one owned list only, and once.
    KVTAppendToList(_owned, container, "KVTCore::KVTOrderedVector::push_back");
}

void KVTPropertyContainer::referencePropertyContainer(KVTPropertyContainer* container)
{
    if (container)
        KVTAppendToList(_referenced, container, "KVTCore::KVTOrderedVector::push_back");
}

void KVTPropertyContainer::getOwnedPropertyContainers(tPropertyContainerList& list)
{
    for (std::size_t i = 0; i < _owned.size(); ++i)
        list.push_back(_owned[i]);
}

void KVTPropertyContainer::getReferencedPropertyContainers(tPropertyContainerList& list)
{
    for (std::size_t i = 0; i < _referenced.size(); ++i)
        list.push_back(_referenced[i]);
}

void KVTPropertyContainer::getAllPropertyContainers(tPropertyContainerList& list)
{
    getOwnedPropertyContainers(list);
    getReferencedPropertyContainers(list);
}

void KVTPropertyContainer::removeOwnedPropertyContainers(tPropertyContainerList& list,
                                                         bool makeReferences)
{
    for (std::size_t i = 0; i < _owned.size(); ++i) {
        list.push_back(_owned[i]);
        if (makeReferences)
            KVTAppendToList(_referenced, _owned[i], "KVTCore::KVTOrderedVector::push_back");
    }
    // Cleared without deleting anything: whoever receives the list now answers for these
    // containers. With makeReferences they also stay known here as references.
    _owned.clear();
}

void KVTPropertyContainer::removeReferencedPropertyContainers(tPropertyContainerList& list)
{
    getReferencedPropertyContainers(list);
    _referenced.clear();
}

void KVTPropertyContainer::removeAllPropertyContainers(tPropertyContainerList& list)
{
    // No references are made here, or each owned container would enter the list twice, the second
    // time through the call below.
    removeOwnedPropertyContainers(list, false);
    removeReferencedPropertyContainers(list);
}

void KVTPropertyContainer::copy(KVTPropertyContainer& source, bool takeOwnership,
                                bool makeReferences)
{
    if (&source == this)
        return;
    // Walks in key order, so the copies are added by category and name, not in the source's order
    // of addition.
    KVTPointer<KVTIterator<KVTProperty*>> properties(source.getProperties(KVTString()));
    if (properties) {
        // Collected first: adding here cannot change the source, but the
        // walk must not outlive a property replaced under it.
        std::vector<KVTProperty*> all;
        for (; properties->valid(); properties->next())
            all.push_back(properties->get());
        for (KVTProperty* property : all)
            addProperty(property, false);
    }
    tPropertyContainerList moved;
    if (takeOwnership) {
        source.removeOwnedPropertyContainers(moved, makeReferences);
        for (std::size_t i = 0; i < moved.size(); ++i)
            KVTAppendToList(_owned, moved[i], "KVTCore::KVTOrderedVector::push_back");
        // The getters append to what a list holds, so it is emptied before its second use.
        moved.clear();
        source.getReferencedPropertyContainers(moved);
    } else {
        // What the source owns becomes a mere reference here. The source still deletes it, so it
        // has to live as long as these references are used.
        source.getAllPropertyContainers(moved);
    }
    for (std::size_t i = 0; i < moved.size(); ++i)
        KVTAppendToList(_referenced, moved[i], "KVTCore::KVTOrderedVector::push_back");
}

KVTPropertyContainer* KVTPropertyContainer::findPropertyContainer(const KVTString& id)
{
    // Containers not yet given an id have an empty one, and the first of them would match.
    if (id.unitCount() == 0)
        return nullptr;
    for (std::size_t i = 0; i < _owned.size(); ++i)
        if (_owned[i]->id() == id)
            return _owned[i];
    return nullptr;
}

void KVTPropertyContainer::_serializeProperties(KVTXMLSerializer& serializer, std::uint32_t flags)
{
    // Written ahead of this container's start tag, so they become elements before it, not inside
    // it, and they appear even when this one writes nothing.
    for (std::size_t i = 0; i < _owned.size(); ++i)
        _owned[i]->propertiesSerializer().serializeXML(serializer, flags);
    _closeGaps();
    if (_order.empty() && _referenced.empty())
        return;
    const KVTString none;
    const KVTString& prefix =
        (flags & (eDescriptor | eAnyContent)) ? propertiesSerializer().namespaceXML(flags) : none;
    serializer.startElement(KVTXMLSerializer::Name::Literal(L"Properties"), prefix);
    // An id made here is kept, so writing changes the container and a later write repeats the same
    // id.
    if (id().unitCount() == 0)
        setId(serializer.nextUUID(true));
    serializer.addAttribute(KVTXMLSerializer::Name::Literal(L"id"), id(), none);
    std::vector<const KVTCompactText*> refs;
    refs.reserve(_referenced.size());
    for (std::size_t i = 0; i < _referenced.size(); ++i) {
        // A referenced container may be written later or elsewhere; giving it its id now makes its
        // own element carry the one named here.
        if (_referenced[i]->id().unitCount() == 0)
            _referenced[i]->setId(serializer.nextUUID(true));
        // Points at the id inside the container instead of copying it, so the containers must stay
        // alive until the attribute is written.
        refs.push_back(&_referenced[i]->id());
    }
    serializer.addAttribute(KVTXMLSerializer::Name::Literal(L"refs"), refs.data(), refs.size(), none);
    for (KVTProperty* property : _order)
        property->serializeXML(serializer, flags);
    serializer.endElement();
}

} // namespace KVTToolkit
