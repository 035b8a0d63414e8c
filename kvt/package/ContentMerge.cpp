// Merges one content into another in two passes. The first finds the counterpart of each shared
// property set and element by id or makes it, merges the properties and nested sets, and records
// source and target in _mergeMap. The second carries references over by translating them through
// that map, so it can start only when the first has covered everything. keepExisting decides which
// side wins on a property that both have. New references to property sets, classes, features and
// group members are also entered in an index leading from the referenced element back to its
// referrer.
#define KVT_SOURCE_UNIT L"kvt/package/Content"

#include "kvt/package/Content.h"

#include "kvt/package/ContentElements.h"
#include "kvt/package/Property.h"
#include "kvt/package/writer/KVTXMLSerializer.h"
#include "kvtcore/Exception.h"
#include "kvtcore/Pointer.h"

#include <new>
#include <type_traits>
#include <unordered_set>

using namespace KVTCore;

namespace KVTToolkit {

namespace {


// The property sets among a container list, in its order.
template <class Visit>
void forEachSet(const tPropertyContainerList& list, Visit&& visit)
{
    // Containers of another type are passed over without an error.
    for (std::size_t i = 0; i < list.size(); ++i)
        if (auto* set = dynamic_cast<KVTPropertySet*>(list[i]))
            visit(set);
}

// Gives the caller a list of its own, so a walk does not depend on the container's storage while
// sets are being added or linked.
tPropertyContainerList ownedOf(KVTPropertyContainer& container)
{
    tPropertyContainerList list;
    container.getOwnedPropertyContainers(list);
    return list;
}

tPropertyContainerList referencedOf(KVTPropertyContainer& container)
{
    tPropertyContainerList list;
    container.getReferencedPropertyContainers(list);
    return list;
}

// Appends each translated relation that list does not hold yet, recording
// it in index. A set of what list holds keeps a long list linear.
template <class List, class FromList, class Translate, class Record>
void appendMissing(List& list, const FromList& from, Translate&& translate, Record&& record)
{
    using T = std::remove_cvref_t<decltype(list[0])>;
    // Starting from the present entries and inserting each candidate catches both kinds of repeat.
    // With A and B in the list and counterparts B, C, null, C coming in, only the first C is
    // appended and recorded: B is present, null means no counterpart, and the second C is in the
    // set by then.
    std::unordered_set<T> held;
    for (std::size_t i = 0; i < list.size(); ++i)
        held.insert(list[i]);
    for (std::size_t i = 0; i < from.size(); ++i) {
        T counterpart = translate(from[i]);
        if (!counterpart || !held.insert(counterpart).second)
            continue;
        // Appended before it is recorded: if the list cannot take the entry, as when a
        // KVTSmallList fails to grow, the index gains none for it.
        KVTAppendToList(list, counterpart, "KVTToolkit::KVTContent::mergeContent");
        record(counterpart);
    }
}

// One level of the merge's recursion; deeper than a document can be written
// is refused before the stack runs out.
class NestingGuard {
public:
    NestingGuard(std::size_t& depth, const char* function) : _depth(depth)
    {
        // Checked before the increment, because no destructor runs when the constructor throws;
        // the count stays balanced. At a depth of MaxNesting - 1 the guard still passes and raises
        // it to MaxNesting; the next level is refused.
        if (_depth >= KVTXMLSerializer::MaxNesting)
            throw KVTOverflowException(L"Elements are nested too deeply", function, KVT_THROW_UNIT,
                                       __LINE__);
        ++_depth;
    }
    ~NestingGuard() { --_depth; }
    // A copy would lower the count a second time.
    NestingGuard(const NestingGuard&) = delete;
    NestingGuard& operator=(const NestingGuard&) = delete;

private:
    // The counter belongs to the content and is shared by the recursions, so property sets nested
    // inside a child object add to the depth of the object tree.
    std::size_t& _depth;
};

} // namespace

template <class T>
T* KVTContent::_merged(KVTPropertySet* source) const
{
    auto found = _mergeMap.find(source);
    // Null both for a source that was not mapped and for a counterpart that is not a T; callers
    // leave such a relation out.
    return found == _mergeMap.end() ? nullptr : dynamic_cast<T*>(found->second);
}

void KVTContent::mergeContent(KVTContent* other, bool keepExisting)
{
    if (!other)
        KVT_THROW(KVTNullPointerException, L"No content to merge",
                  "KVTToolkit::KVTContent::mergeContent");
    // Every element would find itself by id, so there is nothing to add.
    if (other == this)
        return;
    // Both sides need their tables filled: an element not yet loaded here would pass for missing
    // and be made anew.
    if (!_loaded)
        load(nullptr, KVTContentReader::eAll);
    if (!other->_loaded)
        other->load(nullptr, KVTContentReader::eAll);
    // An earlier merge that threw skipped the clearing at the end, and its old pointers must not
    // be taken for mappings of this one.
    _mergeMap.clear();
    _mergeDepth = 0;
    _mergeSharedProperties(other, keepExisting);
    _mergeClasses(other, keepExisting);
    _mergeFeatures(other, keepExisting);
    _mergeEntities(other, keepExisting);
    // Has to follow the entities: a new object is given its local entity on creation.
    _mergeObjects(other, keepExisting);
    _mergeGroups(other, keepExisting);
    // The map is complete from here on, so a reference resolves whatever the place of its target
    // in the steps above.
    _mergeRefsSharedProperties(other);
    _mergeRefsClasses(other);
    _mergeRefsFeatures(other);
    _mergeRefsEntities(other);
    _mergeRefsObjects(other);
    _mergeRefsGroups(other);
    _mergeMap.clear();
}

// Serves whole elements as well as nested sets, which is how both get into _mergeMap. When
// targetExisted is false the target was just made, so its nested sets are created without looking
// for a match.
void KVTContent::_mergePropertySet(KVTPropertySet* source, KVTPropertySet* target,
                                   bool keepExisting, bool targetExisted)
{
    NestingGuard level(_mergeDepth, "KVTToolkit::KVTContent::_mergePropertySet");
    _mergeMap.emplace(source, target);
    {
        KVTPointer<KVTIterator<KVTProperty*>> properties(
            source->getPropertiesInOrder(KVTString()));
        for (; properties && properties->valid(); properties->next()) {
            KVTProperty* property = properties->get();
            // Name and category must both match. If the target has Color = 1 and the source has
            // Color = 2 and Size = 3, all in one category, the result is Color 1 and Size 3 with
            // keepExisting, and Color 2 and Size 3 without it.
            KVTProperty* held =
                target->KVTPropertyContainer::findProperty(property->name(), property->category());
            if (!held)
                target->addProperty(property, false);
            else if (!keepExisting)
                *held = *property;
        }
    }
    forEachSet(ownedOf(*source), [&](KVTPropertySet* nested) {
        if (targetExisted) {
            if (auto* match =
                    dynamic_cast<KVTPropertySet*>(target->findPropertyContainer(nested->id()))) {
                _mergePropertySet(nested, match, keepExisting, true);
                return;
            }
        }
        KVTPropertySet* made = target->addPropertySet(nested->label());
        // Either call passes the identifier on; only setClosed also carries over that the set is
        // closed.
        if (nested->closed())
            made->setClosed(nested->setIdentifier());
        else
            made->setSetIdentifier(nested->setIdentifier());
        made->setSchemaId(nested->schemaId());
        // addPropertySet was given just the label. The id must be set too, because
        // _acquirePropertySetReferences finds this nested set by it in the second pass.
        made->setId(nested->id());
        _mergePropertySet(nested, made, keepExisting, false);
    });
}

void KVTContent::_mergeSharedProperties(KVTContent* other, bool keepExisting)
{
    KVTForEachValue(other->_sharedPropertySets, [&](KVTPropertySet* shared) {
        if (KVTPropertySet* held = KVTTableLookup(_sharedPropertySets, shared->id())) {
            _mergePropertySet(shared, held, keepExisting, true);
            return;
        }
        // A shared set gets its id on creation, unlike a nested one, and later lookups in the
        // table go by that id.
        KVTPropertySet* made = addSharedProperty(shared->label(), shared->id());
        if (shared->closed())
            made->setClosed(shared->setIdentifier());
        else
            made->setSetIdentifier(shared->setIdentifier());
        made->setSchemaId(shared->schemaId());
        _mergePropertySet(shared, made, keepExisting, false);
    });
}

// Base classes wait for _mergeRefsClasses, since a base can come later in the table than the class
// derived from it.
void KVTContent::_mergeClasses(KVTContent* other, bool keepExisting)
{
    KVTForEachValue(other->_classes, [&](KVTClass* element) {
        KVTClass* held = KVTTableLookup(_classes, element->id());
        // Noted before held is filled in; afterwards a new class could not be told from one that
        // was here.
        const bool existed = held != nullptr;
        if (!held)
            held = addClass(nullptr, element->id());
        _mergePropertySet(element, held, keepExisting, existed);
    });
}

// Same course as _mergeClasses; the links to classes follow in _mergeRefsFeatures.
void KVTContent::_mergeFeatures(KVTContent* other, bool keepExisting)
{
    KVTForEachValue(other->_features, [&](KVTFeature* element) {
        KVTFeature* held = KVTTableLookup(_features, element->id());
        const bool existed = held != nullptr;
        if (!held)
            held = addFeature(nullptr, element->id());
        _mergePropertySet(element, held, keepExisting, existed);
    });
}

// Child entities are not linked yet, because a child may still lack a counterpart at this point.
void KVTContent::_mergeEntities(KVTContent* other, bool keepExisting)
{
    KVTForEachValue(other->_entities, [&](KVTEntity* element) {
        KVTEntity* held = KVTTableLookup(_entities, element->id());
        const bool existed = held != nullptr;
        if (!held)
            held = addEntity(nullptr, element->id());
        _mergePropertySet(element, held, keepExisting, existed);
    });
}

// Members can be elements of any kind, other groups included, so they are resolved in
// _mergeRefsGroups.
void KVTContent::_mergeGroups(KVTContent* other, bool keepExisting)
{
    KVTForEachValue(other->_groups, [&](KVTGroup* element) {
        KVTGroup* held = KVTTableLookup(_groups, element->id());
        const bool existed = held != nullptr;
        if (!held)
            held = addGroup(element->id());
        _mergePropertySet(element, held, keepExisting, existed);
    });
}

// Goes by id to the local entity, so that a new object does not point into the other content. An
// object with no entity at all fails in the same way as one whose entity is not found; function
// names the calling step in the exception.
KVTEntity* KVTContent::_mergedEntityOf(KVTObject* object, const char* function) const
{
    KVTEntity* entity = object->entity() ? KVTTableLookup(_entities, object->entity()->id()) : nullptr;
    if (!entity)
        throw KVTUnexpectedException(L"Entity corresponding to object was not found in local content.",
                                     function, KVT_THROW_UNIT, __LINE__);
    return entity;
}

void KVTContent::_mergeObjects(KVTContent* other, bool keepExisting)
{
    KVTForEachValue(other->_objects, [&](KVTObject* element) {
        // Child objects are in this table too, but are reached through their parent so that a new
        // one can be made under it. A root whose counterpart here is a child keeps that parent.
        if (element->parentObject())
            return;
        KVTObject* held = KVTTableLookup(_objects, element->id());
        const bool existed = held != nullptr;
        if (!held)
            held = addObject(_mergedEntityOf(element, "KVTToolkit::KVTContent::_mergeObjects"),
                             nullptr, element->id());
        _mergePropertySet(element, held, keepExisting, existed);
        _acquireChildObjects(element, held, keepExisting);
    });
}

// Handles each parent before its children, so targetParent is in place when a child is made or
// moved under it.
void KVTContent::_acquireChildObjects(KVTObject* sourceParent, KVTObject* targetParent,
                                      bool keepExisting)
{
    NestingGuard level(_mergeDepth, "KVTToolkit::KVTContent::_acquireChildObjects");
    // A copy: adopting a child changes no list of the other content, but the
    // walk must not depend on that.
    const KVTOrderedVector<KVTObject*> children(sourceParent->childObjects());
    for (std::size_t i = 0; i < children.size(); ++i) {
        KVTObject* child = children[i];
        KVTObject* held = KVTTableLookup(_objects, child->id());
        const bool existed = held != nullptr;
        // Say the source parent has C1, held here without a parent, and C2, not held. With
        // keepExisting, C1 raises, as its parent is not targetParent. Without it, C1 is put under
        // targetParent and C2 is made there; a held child that has some other parent stays where
        // it is.
        if (held) {
            if (keepExisting) {
                if (held->parentObject() != targetParent)
                    KVT_THROW(KVTUnexpectedException,
                              L"Inconsistent object parent-child relationship found during merge.",
                              "KVTToolkit::KVTContent::_acquireChildObjects");
            } else if (!held->parentObject() && targetParent && targetParent != held) {
                targetParent->addChildObject(held);
            }
        } else {
            held = addObject(
                _mergedEntityOf(child, "KVTToolkit::KVTContent::_acquireChildObjects"),
                targetParent, child->id());
        }
        _mergePropertySet(child, held, keepExisting, existed);
        _acquireChildObjects(child, held, keepExisting);
    }
}

// Follows the same descent as _mergePropertySet, this time for references, pairing the nested sets
// by id.
void KVTContent::_acquirePropertySetReferences(KVTPropertySet* source, KVTPropertySet* target)
{
    NestingGuard level(_mergeDepth, "KVTToolkit::KVTContent::_acquirePropertySetReferences");
    const tPropertyContainerList before = referencedOf(*target);
    std::unordered_set<KVTPropertyContainer*> held;
    for (std::size_t i = 0; i < before.size(); ++i)
        held.insert(before[i]);
    forEachSet(referencedOf(*source), [&](KVTPropertySet* referenced) {
        auto found = _mergeMap.find(referenced);
        // Stricter than the lists of classes, features and members, where an unmapped relation is
        // skipped: here it ends the merge.
        if (found == _mergeMap.end())
            KVT_THROW(KVTUnexpectedException, L"Missing a set to set mapping for merging references",
                      "KVTToolkit::KVTContent::_acquirePropertySetReferences");
        KVTPropertySet* counterpart = found->second;
        // Filters references the target has already as well as repeats within the source list.
        if (!held.insert(counterpart).second)
            return;
        target->referencePropertySet(counterpart);
        // Keyed by the referenced set with the referrer as value, and entered only for a new link,
        // so one that existed gains no second entry.
        _referrersByPropertySet.emplace(counterpart, target);
    });
    forEachSet(ownedOf(*source), [&](KVTPropertySet* nested) {
        if (auto* match = dynamic_cast<KVTPropertySet*>(target->findPropertyContainer(nested->id())))
            _acquirePropertySetReferences(nested, match);
    });
}

namespace {

// The counterpart of each element of a table, or the step's failure.
template <class Table, class Body>
void forEachCounterpart(const Table& theirs, const Table& ours, const wchar_t* missing,
                        const char* function, Body&& body)
{
    KVTForEachValue(theirs, [&](auto* element) {
        auto* counterpart = KVTTableLookup(ours, element->id());
        // The first pass should have left an element under each id, so a miss is an error and not
        // skipped.
        if (!counterpart)
            throw KVTUnexpectedException(missing, function, KVT_THROW_UNIT, __LINE__);
        body(element, counterpart);
    });
}

} // namespace

void KVTContent::_mergeRefsSharedProperties(KVTContent* other)
{
    forEachCounterpart(other->_sharedPropertySets, _sharedPropertySets,
                       L"Property set was not found for merging references",
                       "KVTToolkit::KVTContent::_mergeRefsSharedProperties",
                       [&](KVTPropertySet* element, KVTPropertySet* counterpart) {
                           _acquirePropertySetReferences(element, counterpart);
                       });
}

void KVTContent::_mergeRefsClasses(KVTContent* other)
{
    forEachCounterpart(
        other->_classes, _classes, L"Class was not found for merging references",
        "KVTToolkit::KVTContent::_mergeRefsClasses", [&](KVTClass* element, KVTClass* counterpart) {
            _acquirePropertySetReferences(element, counterpart);
            // Each base is translated to its local counterpart, so no pointer into the other
            // content enters the list. The index runs the other way, from base to derived class.
            appendMissing(
                counterpart->baseClasses(), element->baseClasses(),
                [&](KVTClass* base) { return _merged<KVTClass>(base); },
                [&](KVTClass* base) { _subclassesByBase.emplace(base, counterpart); });
        });
}

void KVTContent::_mergeRefsFeatures(KVTContent* other)
{
    forEachCounterpart(
        other->_features, _features, L"Feature was not found for merging references",
        "KVTToolkit::KVTContent::_mergeRefsFeatures",
        [&](KVTFeature* element, KVTFeature* counterpart) {
            _acquirePropertySetReferences(element, counterpart);
            // The list leads from feature to classes, the index from class to features.
            appendMissing(
                counterpart->classes(), element->classes(),
                [&](KVTClass* cls) { return _merged<KVTClass>(cls); },
                [&](KVTClass* cls) { _featuresByClass.emplace(cls, counterpart); });
        });
}

void KVTContent::_mergeRefsEntities(KVTContent* other)
{
    forEachCounterpart(
        other->_entities, _entities, L"Entity was not found for merging references",
        "KVTToolkit::KVTContent::_mergeRefsEntities",
        [&](KVTEntity* element, KVTEntity* counterpart) {
            _acquirePropertySetReferences(element, counterpart);
            // addChildEntity links both sides and ignores a link that exists, so parents need no
            // pass of their own and appendMissing is not needed.
            const KVTEntity::tEntityList children(element->childEntities());
            for (std::size_t i = 0; i < children.size(); ++i) {
                KVTEntity* child = _merged<KVTEntity>(children[i]);
                // Drops an entity that lists itself as its child.
                if (child && child != counterpart)
                    counterpart->addChildEntity(child);
            }
            appendMissing(
                counterpart->classes(), element->classes(),
                [&](KVTClass* cls) { return _merged<KVTClass>(cls); },
                [&](KVTClass* cls) { _entitiesByClass.emplace(cls, counterpart); });
            appendMissing(
                counterpart->features(), element->features(),
                [&](KVTFeature* feature) { return _merged<KVTFeature>(feature); },
                [&](KVTFeature* feature) { _entitiesByFeature.emplace(feature, counterpart); });
        });
}

void KVTContent::_mergeRefsObjects(KVTContent* other)
{
    forEachCounterpart(
        other->_objects, _objects, L"Object was not found for merging references",
        "KVTToolkit::KVTContent::_mergeRefsObjects",
        [&](KVTObject* element, KVTObject* counterpart) {
            // Child objects are covered as well, being in the table. Entities are not touched: a
            // new object got its own on creation, and one already held keeps what it has.
            _acquirePropertySetReferences(element, counterpart);
            appendMissing(
                counterpart->features(), element->features(),
                [&](KVTFeature* feature) { return _merged<KVTFeature>(feature); },
                [&](KVTFeature* feature) { _objectsByFeature.emplace(feature, counterpart); });
        });
}

void KVTContent::_mergeRefsGroups(KVTContent* other)
{
    forEachCounterpart(
        other->_groups, _groups, L"Group was not found for merging references",
        "KVTToolkit::KVTContent::_mergeRefsGroups", [&](KVTGroup* element, KVTGroup* counterpart) {
            _acquirePropertySetReferences(element, counterpart);
            appendMissing(
                counterpart->members(), element->members(),
                [&](KVTContentElement* member) -> KVTContentElement* {
                    auto* merged = _merged<KVTContentElement>(member);
                    // A group that lists itself becomes null here, which appendMissing skips, so
                    // the counterpart is not made its own member.
                    return merged == counterpart ? nullptr : merged;
                },
                [&](KVTContentElement* member) { _groupsByElement.emplace(member, counterpart); });
        });
}

} // namespace KVTToolkit
