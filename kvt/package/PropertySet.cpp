// Keeps a graph of property sets joined by owned and referenced links, searches it, and reads and
// writes it as XML. An added set takes over the content of the set it joins. The searches and
// collectors get their sub-sets from _sets, walk them without recursion and remember the opened
// sets, so cycles end. Writing recurses down the owned links and names referenced sets by id. The
// old content must be told before a set's id or content changes.
#define KVT_SOURCE_UNIT L"kvt/package/PropertySet"

#include "kvt/package/PropertySet.h"

#include "kvt/package/Content.h"
#include "kvt/package/Property.h"
#include "kvt/package/utility/AttributeReader.h"
#include "kvt/package/utility/ElementArena.h"
#include "kvt/package/writer/KVTXMLSerializer.h"
#include "kvtcore/Exception.h"
#include "kvtcore/Pointer.h"

#include <cstring>
#include <iterator>
#include <typeinfo>
#include <unordered_set>

using namespace KVTCore;

namespace KVTToolkit {

namespace {

using SetSeen = std::unordered_set<const KVTPropertySet*>;

// The first property with a given category and name wins, so the order of the walk decides. If a
// set and its sub-set both have "size" in category "a", the set's own is listed, because _collect
// visits it first.
void take(KVTProperty* property, tPropertyList& list, tPropertySeen& seen)
{
    if (seen.emplace(property->category(), property->name()).second)
        list.push_back(property);
}

// The container as a set, or null. Most are plain sets, the reader's or
// not: their exact class, compared first, spares the search of the bases.
KVTPropertySet* asSet(KVTPropertyContainer* container) noexcept
{
    // typeid of a dereferenced null pointer throws, which would end the program in this noexcept
    // function, so null is answered first.
    if (!container)
        return nullptr;
    const std::type_info& type = typeid(*container);
    if (type == typeid(KVTArenaHeld<KVTPropertySet>) || type == typeid(KVTPropertySet))
        return static_cast<KVTPropertySet*>(container);
    return dynamic_cast<KVTPropertySet*>(container);
}

} // namespace

KVTIterator<KVTProperty*>* KVTPropertyIterator(const tPropertyList& list)
{
    if (list.empty())
        return nullptr;
    return new KVTVectorIterator<KVTProperty*>(list);
}

KVTPropertySet::KVTPropertySet() noexcept = default;

KVTPropertySet::KVTPropertySet(const KVTString& label) : _label(label) {}

KVTPropertySet::~KVTPropertySet() = default;

// Keeps the container's order and drops containers that are not property sets. The list is a copy,
// so callers can go on iterating if the links change.
tPropertySetList KVTPropertySet::_sets(bool referenced)
{
    tPropertyContainerList containers;
    if (referenced)
        getReferencedPropertyContainers(containers);
    else
        getOwnedPropertyContainers(containers);
    tPropertySetList sets;
    for (std::size_t i = 0; i < containers.size(); ++i)
        if (KVTPropertySet* set = asSet(containers[i]))
            sets.push_back(set);
    return sets;
}

void KVTPropertySet::addPropertyContainer(KVTPropertyContainer* container)
{
    KVTPropertySet* set = asSet(container);
    if (!set)
        KVT_THROW(KVTInvalidArgumentException,
                  L"Property sets only accept property set derived classes as containers to add.",
                  "KVTToolkit::KVTPropertySet::addPropertyContainer");
    KVTPropertyContainer::addPropertyContainer(set);
    set->setContent(_content);
}

void KVTPropertySet::referencePropertyContainer(KVTPropertyContainer* container)
{
    KVTPropertySet* set = asSet(container);
    if (!set)
        KVT_THROW(KVTInvalidArgumentException,
                  L"Property sets only accept property set derived classes as containers to "
                  L"reference.",
                  "KVTToolkit::KVTPropertySet::referencePropertyContainer");
    KVTPropertyContainer::referencePropertyContainer(set);
}

void KVTPropertySet::addPropertySet(KVTPropertySet* set)
{
    if (!set)
        KVT_THROW(KVTNullPointerException, L"Property container was null",
                  "KVTToolkit::KVTPropertySet::addPropertySet");
    // Added first, so that a refusal changes nothing.
    KVTPropertyContainer::addPropertyContainer(set);
    // If this set has no content yet, the added set keeps what it has; a later setContent here
    // reaches it through the owned links.
    set->setContent(_content);
    set->_parent = this;
}

KVTPropertySet* KVTPropertySet::addPropertySet(const KVTString& label)
{
    // Holds the new set until it has been added, so that it is deleted if the add throws. After
    // release it belongs to this set.
    KVTPointer<KVTPropertySet> set(new KVTPropertySet(label));
    addPropertySet(set.get());
    return set.release();
}

void KVTPropertySet::referencePropertySet(KVTPropertySet* set)
{
    KVTPropertyContainer::referencePropertyContainer(set);
}

void KVTPropertySet::setClosed(const KVTString& setId)
{
    if (setId.unitCount() == 0)
        KVT_THROW(KVTInvalidArgumentException,
                  L"A property set cannot be made closed without providing a Set ID.",
                  "KVTToolkit::KVTPropertySet::setClosed");
    _setId = setId;
    _closed = true;
}

void KVTPropertySet::setId(const KVTString& id)
{
    _idChanging();
    KVTPropertyContainer::setId(id);
}

void KVTPropertySet::_idChanging()
{
    if (_content)
        _content->_keepKey(*this);
}

void KVTPropertySet::setContent(KVTContent* content)
{
    // Nothing below a set that already has the content is looked at. This relies on the add
    // methods passing the content on at once.
    if (!content || content == _content)
        return;
    // Down the owned sets without recursion; a set met again already has
    // the content and is skipped. The sets still to visit wait in place
    // while they are few (an element owns one set or none), so a set is
    // given its content without an allocation.
    KVTPropertySet* few[8];
    std::size_t fewCount = 0;
    // Takes the overflow and is emptied first. With ten owned sets, eight go into few and two in
    // here; the tenth is visited next, then the ninth, then those in few from the last to the
    // first.
    std::vector<KVTPropertySet*> more;
    for (KVTPropertySet* set = this;;) {
        if (set->_content != content) {
            // The former content must be told while the set still points to it, before the next
            // line overwrites the pointer.
            if (set->_content)
                set->_content->_keepKey(*set);
            set->_content = content;
            for (KVTPropertyContainer* container : set->_ownedContainers()) {
                auto* owned = asSet(container);
                if (!owned || owned->_content == content)
                    continue;
                if (fewCount < std::size(few))
                    few[fewCount++] = owned;
                else
                    more.push_back(owned);
            }
        }
        if (!more.empty()) {
            set = more.back();
            more.pop_back();
        } else if (fewCount > 0) {
            set = few[--fewCount];
        } else {
            break;
        }
    }
}

bool KVTPropertySet::_keyIs(std::int32_t keyKind, const KVTString& key) const
{
    switch (keyKind) {
    case ContainerId: return id() == key;
    case SchemaId: return _schemaId.text() == key;
    case SetId: return _setId.text() == key;
    default: return key.unitCount() == 0;
    }
}

KVTPropertySet* KVTPropertySet::findPropertySet(const KVTString& key, std::int32_t keyKind)
{
    // Without this test an unknown kind would reach the default case of _keyIs, where an empty key
    // matches whatever sub-set comes first.
    if (keyKind < ContainerId || keyKind > SetId)
        return nullptr;
    // Each set: its owned sub-sets' keys, then a search of each owned
    // sub-set, then the same over its referenced sets; on an explicit stack.
    struct Frame {
        tPropertySetList lists[2];
        int list = 0;
        std::size_t next = 0;
        bool compared = false;
    };
    SetSeen visited{this};
    std::vector<Frame> stack(1);
    stack.back().lists[0] = _ownedSets();
    stack.back().lists[1] = _referencedSets();
    while (!stack.empty()) {
        Frame& frame = stack.back();
        if (frame.list == 2) {
            stack.pop_back();
            continue;
        }
        const tPropertySetList& sets = frame.lists[frame.list];
        // Siblings are all compared before one of them is opened. If this set owns B and C, B owns
        // D, and both C and D have the key, C is returned.
        if (!frame.compared) {
            for (KVTPropertySet* set : sets)
                if (set->_keyIs(keyKind, key))
                    return set;
            frame.compared = true;
            frame.next = 0;
        }
        if (frame.next == sets.size()) {
            ++frame.list;
            frame.compared = false;
            continue;
        }
        // The index moves on before the descent, so the walk resumes at the following sibling once
        // the child's frame is popped.
        KVTPropertySet* set = sets[frame.next++];
        if (!visited.insert(set).second)
            continue;
        Frame child;
        child.lists[0] = set->_ownedSets();
        child.lists[1] = set->_referencedSets();
        // This may reallocate the stack and leave frame and sets dangling, so neither may be used
        // after it in this round.
        stack.push_back(std::move(child));
    }
    return nullptr;
}

KVTProperty* KVTPropertySet::findProperty(const KVTString& setKey, const KVTString& name,
                                          const KVTString& category, std::int32_t keyKind)
{
    KVTPropertySet* set = findPropertySet(setKey, keyKind);
    // The set found by key is searched even if it is closed; passing false only keeps closed sets
    // below it from being opened.
    return set ? set->findProperty(name, category, false) : nullptr;
}

KVTProperty* KVTPropertySet::findProperty(const KVTString& name, const KVTString& category,
                                          bool includeClosed)
{
    if (KVTProperty* own = KVTPropertyContainer::findProperty(name, category))
        return own;
    // The first pass follows owned links alone, the second referenced links alone. If this set
    // references B and B owns C, C is not searched here, though _collect would reach it.
    for (int referenced = 0; referenced < 2; ++referenced) {
        // Each walk follows its own links, so each keeps its own seen set.
        SetSeen seen{this};
        tPropertySetList level = referenced ? _referencedSets() : _ownedSets();
        while (!level.empty()) {
            tPropertySetList next;
            for (KVTPropertySet* set : level) {
                if (!seen.insert(set).second)
                    continue;
                // The base version looks in this one set, as the loop does the descent. It runs
                // before the closed test, so a closed set's own properties are found while its
                // sub-sets stay hidden.
                if (KVTProperty* found = set->KVTPropertyContainer::findProperty(name, category))
                    return found;
                if (set->_closed && !includeClosed)
                    continue;
                for (KVTPropertySet* below : referenced ? set->_referencedSets() : set->_ownedSets())
                    next.push_back(below);
            }
            level.swap(next);
        }
    }
    return nullptr;
}

// Hands this set, even a closed one, to takeFrom, then the sets below it level by level. The first
// pass starts from the owned sets and the second from the referenced ones, but both follow both
// kinds of link further down. They share one seen set, so no set is taken twice.
template <class Take>
void KVTPropertySet::_collect(bool includeClosed, Take&& takeFrom)
{
    takeFrom(this);
    SetSeen seen{this};
    for (int referenced = 0; referenced < 2; ++referenced) {
        tPropertySetList level = referenced ? _referencedSets() : _ownedSets();
        while (!level.empty()) {
            tPropertySetList next;
            for (KVTPropertySet* set : level) {
                // A closed set is left out whole, its own properties included, unlike in
                // findProperty.
                if ((set->_closed && !includeClosed) || !seen.insert(set).second)
                    continue;
                takeFrom(set);
                for (KVTPropertySet* below : set->_ownedSets())
                    next.push_back(below);
                for (KVTPropertySet* below : set->_referencedSets())
                    next.push_back(below);
            }
            level.swap(next);
        }
    }
}

void KVTPropertySet::_getAllProperties(tPropertyList& list, tPropertySeen& seen,
                                       bool includeClosed)
{
    _collect(includeClosed, [&](KVTPropertySet* set) {
        KVTPointer<KVTIterator<KVTProperty*>> own(set->getPropertiesInOrder(KVTString()));
        for (; own && own->valid(); own->next())
            take(own->get(), list, seen);
    });
}

void KVTPropertySet::_getProperties(tPropertyList& list, tPropertySeen& seen,
                                    const KVTString& category, bool includeClosed)
{
    _collect(includeClosed, [&](KVTPropertySet* set) {
        KVTPointer<KVTIterator<KVTProperty*>> own(
            set->KVTPropertyContainer::getProperties(category));
        for (; own && own->valid(); own->next()) {
            // The empty category lists every category; only its own is wanted.
            if (own->get()->category() == category)
                take(own->get(), list, seen);
        }
    });
}

KVTIterator<KVTProperty*>* KVTPropertySet::getAllProperties(bool includeClosed)
{
    tPropertyList list;
    tPropertySeen seen;
    _getAllProperties(list, seen, includeClosed);
    return KVTPropertyIterator(list);
}

KVTIterator<KVTProperty*>* KVTPropertySet::getProperties(const KVTString& category,
                                                         bool includeClosed)
{
    tPropertyList list;
    tPropertySeen seen;
    _getProperties(list, seen, category, includeClosed);
    return KVTPropertyIterator(list);
}

void KVTPropertySet::_getAllPropertySets(tPropertySetList& list, bool includeClosed)
{
    tPropertySetList pass = _ownedSets();
    for (KVTPropertySet* set : _referencedSets())
        pass.push_back(set);
    // A set is opened once, so a cycle ends; a set reachable twice is still
    // listed twice.
    SetSeen opened{this};
    while (!pass.empty()) {
        // The level is listed before the closed test, so a closed set appears while its sub-sets
        // do not. If this set both owns and references B, B is listed twice but opened once.
        list.insert(list.end(), pass.begin(), pass.end());
        tPropertySetList next;
        for (KVTPropertySet* set : pass) {
            if ((set->_closed && !includeClosed) || !opened.insert(set).second)
                continue;
            for (KVTPropertySet* below : set->_ownedSets())
                next.push_back(below);
            for (KVTPropertySet* below : set->_referencedSets())
                next.push_back(below);
        }
        pass.swap(next);
    }
}

KVTIterator<KVTPropertySet*>* KVTPropertySet::getPropertySets(bool includeClosed)
{
    tPropertySetList list;
    _getAllPropertySets(list, includeClosed);
    if (list.empty())
        return nullptr;
    return new KVTVectorIterator<KVTPropertySet*>(list);
}

void KVTPropertySet::_serializeProperties(KVTXMLSerializer& serializer, std::uint32_t flags)
{
    serializeXML(serializer, flags);
}

void KVTPropertySet::serializeXML(KVTXMLSerializer& serializer, std::uint32_t flags)
{
    // With this flag the caller has already started the element, so the start, the attributes and
    // the end are left to it.
    const bool open = flags & eElementOpen;
    if (!open) {
        KVTString prefix;
        if (flags & (eDescriptor | eAnyContent))
            prefix = propertiesSerializer().namespaceXML(flags);
        serializer.startElement(KVTXMLSerializer::Name::Literal(L"Properties"), prefix);
        _serializeAttributes(serializer, flags);
    }
    // The flag holds for this element alone. Passed on, it would make each sub-set write its
    // properties straight into this element instead of its own.
    const std::uint32_t childFlags = flags & ~eElementOpen;
    KVTPointer<KVTIterator<KVTProperty*>> properties(getPropertiesInOrder(KVTString()));
    for (; properties->valid(); properties->next())
        properties->get()->serializeXML(serializer, childFlags);
    tPropertySetList owned = _ownedSets();
    if (!owned.empty())
        serializer.requireNestingBelow(KVTXMLSerializer::MaxNesting);
    for (KVTPropertySet* set : owned)
        set->serializeXML(serializer, childFlags);
    if (!open)
        serializer.endElement();
}

void KVTPropertySet::_serializeAttributes(KVTXMLSerializer& serializer, std::uint32_t)
{
    const KVTString none;
    // Writing can change the set: a missing id is made here and stays. It goes through setId so
    // that the content is told first.
    if (id().unitCount() == 0)
        setId(serializer.nextUUID(true));
    serializer.addAttribute(KVTXMLSerializer::Name::Literal(L"id"), id(), none);
    serializer.addAttribute(KVTXMLSerializer::Name::Literal(L"label"), _label.text(), none);
    serializer.addAttribute(KVTXMLSerializer::Name::Literal(L"schemaId"), _schemaId.text(), none);
    serializer.addAttribute(KVTXMLSerializer::Name::Literal(L"setId"), _setId.text(), none);
    if (_closed)
        serializer.addAttribute(KVTXMLSerializer::Name::Literal(L"closed"), L"true", none);
    // The refs attribute needs an id for each referenced set. As an id is made only where none
    // exists, a set gets the same one whether it is first written itself or first referenced.
    const tPropertySetList referenced = _referencedSets();
    for (KVTPropertySet* set : referenced)
        if (set->id().unitCount() == 0)
            set->setId(serializer.nextUUID(true));
    // These point at the ids inside the sets, so no id may change until the attribute is written.
    // That is why the loop above finishes first.
    std::vector<const KVTCompactText*> ids;
    ids.reserve(referenced.size());
    for (KVTPropertySet* set : referenced)
        ids.push_back(&set->id());
    serializer.addAttribute(KVTXMLSerializer::Name::Literal(L"refs"), ids.data(), ids.size(), none);
}

void KVTPropertySet::parseAttributeList(const char** attributes, tUnresolvedList& unresolved)
{
    KVTRequireAttributes(attributes, "KVTToolkit::KVTPropertySet::parseAttributeList");
    KVTReadAttributes(
        attributes, {"id", "label", "schemaId", "setId", "closed", "refs"},
        [&](std::size_t index, const char* value) {
            switch (index) {
            case 0:
                // The id is assigned without setId, so the content has to be told here.
                _idChanging();
                _assignIdUTF8(value);
                break;
            // The sets of a document mostly repeat the texts before.
            case 1: {
                thread_local KVTLastSharedText last;
                _label = last.take(value);
                break;
            }
            case 2: {
                thread_local KVTLastSharedText last;
                _schemaId = last.take(value);
                break;
            }
            case 3: {
                thread_local KVTLastSharedText last;
                _setId = last.take(value);
                break;
            }
            // Only the exact text "true" closes the set; "1" or "True" gives false.
            case 4: _closed = std::strcmp(value, "true") == 0; break;
            // The refs are passed on as text, since the sets they name may come later in the
            // document.
            default: unresolved.push_back({0, value}); break;
            }
        },
        0);
}

void KVTPropertySet::parseAttributeList(const char**) {}

} // namespace KVTToolkit
