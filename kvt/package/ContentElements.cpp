/*
 * Implements the classes, features, entities, objects and groups of a content document. Reading
 * turns reference attributes into unresolved entries, each a code with the attribute's text, and
 * sets no links itself; writing turns the linked pointers back into ids under the same attribute
 * names. Both directions handle the property set's attributes first and the type's own references
 * after them. The _getBaseElements overrides supply the next level of the inheritance walk, and
 * objects also nest their child objects as XML.
 */
#include "kvt/package/ContentElements.h"

#include "kvt/package/utility/AttributeReader.h"
#include "kvt/package/writer/KVTXMLSerializer.h"
#include "kvtcore/Exception.h"

#include <algorithm>
#include <initializer_list>
#include <new>
#include <utility>
#include <vector>

using namespace KVTCore;

namespace KVTToolkit {

namespace {

// The element's own reference attributes, after the property set's: each
// first occurrence becomes an unresolved entry with its code.
void readReferences(const char** attributes, tUnresolvedList& unresolved,
                    std::initializer_list<std::pair<const char*, std::int32_t>> references)
{
    // Room for four names, and the loop does not check the count, so a longer list needs larger
    // arrays. The longest list here, the entity's, has three.
    const char* names[4] = {};
    std::int32_t codes[4] = {};
    std::size_t count = 0;
    for (const auto& [name, code] : references) {
        names[count] = name;
        codes[count++] = code;
    }
    KVTReadAttributes(
        attributes, names, count,
        [&](std::size_t index, const char* value) {
            // The index is the position in names and so picks the matching code: for an entity,
            // featureRefs is index 2 and gives eRefEntityFeatures.
            unresolved.push_back({codes[index], value});
        },
        0);
}

// An id list attribute of the elements' ids (a list of element pointers).
template <class List>
void writeIds(KVTXMLSerializer& serializer, const wchar_t* name, const List& elements)
{
    std::vector<const KVTCompactText*> ids;
    ids.reserve(elements.size());
    // Collects addresses, not copies, so each id must stay alive until addAttribute has run. The
    // elements must not be null.
    for (std::size_t i = 0; i < elements.size(); ++i)
        ids.push_back(&elements[i]->id());
    serializer.addAttribute(name, ids.data(), ids.size(), KVTString());
}

template <class List>
void appendAll(const List& elements, tContentElementList& list)
{
    for (std::size_t i = 0; i < elements.size(); ++i)
        list.push_back(elements[i]);
}

const KVTString noElementText;

} // namespace

// Opens the element, writes its attributes and what the content element
// writes inside it.
#define KVT_WRITE_ELEMENT(serializer, flags, name)                                           \
    if (!((flags) & eContent))                                                               \
        return;                                                                              \
    (serializer).startElement(name, propertiesSerializer().namespaceXML(flags));            \
    _serializeAttributes(serializer, flags);                                                 \
    KVTContentElement::serializeXML(serializer, (flags) | eElementOpen)

KVTClass::KVTClass(const KVTString& id, KVTContent* content) : KVTContentElement(id, content) {}

KVTClass::~KVTClass() = default;

void KVTClass::parseAttributeList(const char** attributes, tUnresolvedList& unresolved)
{
    KVTRequireAttributes(attributes, "KVTToolkit::KVTClass::parseAttributeList");
    KVTPropertySet::parseAttributeList(attributes, unresolved);
    readReferences(attributes, unresolved, {{"classRefs", eRefBaseClasses}});
}

void KVTClass::_serializeAttributes(KVTXMLSerializer& serializer, std::uint32_t flags)
{
    KVTPropertySet::_serializeAttributes(serializer, flags);
    writeIds(serializer, L"classRefs", _baseClasses);
}

void KVTClass::serializeXML(KVTXMLSerializer& serializer, std::uint32_t flags)
{
    // The macro's return leaves this method when eContent is not set, so endElement runs only
    // after a matching startElement. The same holds for serializeXML in the other types below.
    KVT_WRITE_ELEMENT(serializer, flags, L"Class");
    serializer.endElement();
}

void KVTClass::_getBaseElements(tContentElementList& list)
{
    appendAll(_baseClasses, list);
}

KVTFeature::KVTFeature(const KVTString& id, KVTContent* content) : KVTRenderable(id, content) {}

KVTFeature::~KVTFeature() = default;

void KVTFeature::parseAttributeList(const char** attributes, tUnresolvedList& unresolved)
{
    KVTRequireAttributes(attributes, "KVTToolkit::KVTFeature::parseAttributeList");
    KVTPropertySet::parseAttributeList(attributes, unresolved);
    readReferences(attributes, unresolved, {{"classRefs", eRefFeatureClasses}});
}

void KVTFeature::_serializeAttributes(KVTXMLSerializer& serializer, std::uint32_t flags)
{
    KVTPropertySet::_serializeAttributes(serializer, flags);
    writeIds(serializer, L"classRefs", _classes);
}

void KVTFeature::serializeXML(KVTXMLSerializer& serializer, std::uint32_t flags)
{
    KVT_WRITE_ELEMENT(serializer, flags, L"Feature");
    serializer.endElement();
}

void KVTFeature::_getBaseElements(tContentElementList& list)
{
    appendAll(_classes, list);
}

KVTEntity::KVTEntity(const KVTString& id, KVTContent* content) : KVTContentElement(id, content) {}

KVTEntity::~KVTEntity() = default;

// Links both ways, and an entity may have several parents. Each side is checked by itself, so
// repeating a call adds nothing, and a link present on one side only is completed on the other.
void KVTEntity::addChildEntity(KVTEntity* child)
{
    if (!child)
        return;
    tEntityList& parents = child->_parentEntities;
    const bool parentKnown = std::find(parents.begin(), parents.end(), this) != parents.end();
    const bool childKnown =
        std::find(_childEntities.begin(), _childEntities.end(), child) != _childEntities.end();
    // Room on both sides first: a failure links neither. Growing doubles,
    // or naming many children would copy the list once for each.
    KVTGrowLists(
        [&] {
            if (!parentKnown)
                parents.reserveOneMore();
            if (!childKnown)
                _childEntities.reserveOneMore();
        },
        "KVTToolkit::KVTEntity::addChildEntity");
    if (!parentKnown)
        parents.push_back(this);
    if (!childKnown)
        _childEntities.push_back(child);
}

void KVTEntity::parseAttributeList(const char** attributes, tUnresolvedList& unresolved)
{
    KVTRequireAttributes(attributes, "KVTToolkit::KVTEntity::parseAttributeList");
    KVTPropertySet::parseAttributeList(attributes, unresolved);
    readReferences(attributes, unresolved,
                   {{"entityRefs", eRefChildEntities},
                    {"classRefs", eRefEntityClasses},
                    {"featureRefs", eRefEntityFeatures}});
}

void KVTEntity::_serializeAttributes(KVTXMLSerializer& serializer, std::uint32_t flags)
{
    KVTPropertySet::_serializeAttributes(serializer, flags);
    // Only the child side is written; the parent list needs no attribute, as addChildEntity fills
    // both sides from one link.
    writeIds(serializer, L"entityRefs", _childEntities);
    writeIds(serializer, L"classRefs", _classes);
    writeIds(serializer, L"featureRefs", _features);
}

void KVTEntity::serializeXML(KVTXMLSerializer& serializer, std::uint32_t flags)
{
    KVT_WRITE_ELEMENT(serializer, flags, L"Entity");
    serializer.endElement();
}

void KVTEntity::_getBaseElements(tContentElementList& list)
{
    // Properties are inherited from classes only: child entities, parent entities and features are
    // links, not bases.
    appendAll(_classes, list);
}

// Skips the id and entity checks of the other constructor. While _entity is null, _getBaseElements
// adds nothing and _serializeAttributes throws.
KVTObject::KVTObject() : KVTRenderable(KVTString(), nullptr) {}

KVTObject::KVTObject(const KVTString& id, KVTEntity* entity, KVTContent* content)
    : KVTRenderable(id, content), _entity(entity)
{
    static constexpr const wchar_t* kvtSourceUnit = L"kvt/package/Object";
    // The base constructor has already taken id and content, so a throw here unwinds through the
    // base destructors, without running KVTObject's own. With both arguments missing, the id is
    // the one reported.
    if (id.unitCount() == 0)
        KVT_THROW(KVTInvalidArgumentException, L"An new object ID was not provided",
                  "KVTToolkit::KVTObject::KVTObject");
    if (!entity)
        KVT_THROW(KVTInvalidArgumentException, L"Objects cannot be created without a valid entity",
                  "KVTToolkit::KVTObject::KVTObject");
}

KVTObject::~KVTObject() = default;

// Keeps an object under at most one parent, moving the child if it has another. A null child, the
// object itself and a child whose parent is already this object are ignored.
void KVTObject::addChildObject(KVTObject* child)
{
    if (!child || child->_parent == this || child == this)
        return;
    // Must come before _parent is set, as removeChildObject clears it. Moving C from A to B, A
    // drops C and nulls its parent, then B is stored; the other way round C would end with no
    // parent.
    if (child->_parent)
        child->_parent->removeChildObject(child);
    child->_parent = this;
    // The list is made with the first child, so an object that never had one holds only an empty
    // pointer. The nothrow form returns null on failure, which becomes a KVTMemoryException.
    if (!_childObjects) {
        static constexpr const wchar_t* kvtSourceUnit = L"kvt/package/Object";
        _childObjects.reset(new (std::nothrow) KVTOrderedVector<KVTObject*>);
        if (!_childObjects)
            KVT_THROW(KVTMemoryException, L"Failed to allocate buffer",
                      "KVTToolkit::KVTObject::addChildObject");
    }
    _childObjects->push_back(child);
}

// Returns false and changes nothing when the child is not in this object's list. The position
// found is not used, as erase takes the pointer.
bool KVTObject::removeChildObject(KVTObject* child)
{
    std::size_t at;
    if (!child || !_childObjects || !_childObjects->findFirst(child, at))
        return false;
    child->_parent = nullptr;
    _childObjects->erase(child);
    return true;
}

// One empty list, built on the first call and shared by all callers, so a reference can be
// returned without allocating a list for the object.
const KVTOrderedVector<KVTObject*>& KVTObject::_NoChildren() noexcept
{
    static const KVTOrderedVector<KVTObject*> none;
    return none;
}

void KVTObject::parseAttributeList(const char** attributes, tUnresolvedList& unresolved)
{
    KVTRequireAttributes(attributes, "KVTToolkit::KVTObject::parseAttributeList");
    KVTPropertySet::parseAttributeList(attributes, unresolved);
    readReferences(attributes, unresolved,
                   {{"entityRef", eRefObjectEntity}, {"featureRefs", eRefObjectFeatures}});
}

void KVTObject::_serializeAttributes(KVTXMLSerializer& serializer, std::uint32_t flags)
{
    static constexpr const wchar_t* kvtSourceUnit = L"kvt/package/Object";
    KVTPropertySet::_serializeAttributes(serializer, flags);
    // Tested before _entity->id() is read: writing requires an entity, although the default
    // constructor does not ask for one.
    if (!_entity)
        KVT_THROW(KVTNullPointerException, L"The entity reference in object should not be NULL",
                  "KVTToolkit::KVTObject::_serializeAttributes");
    serializer.addAttribute(KVTXMLSerializer::Name::Literal(L"entityRef"), _entity->id(), noElementText);
    writeIds(serializer, L"featureRefs", _features);
}

void KVTObject::serializeXML(KVTXMLSerializer& serializer, std::uint32_t flags)
{
    KVT_WRITE_ELEMENT(serializer, flags, L"Object");
    const KVTOrderedVector<KVTObject*>& children = childObjects();
    // Each level of children is one more recursive call, so the nesting limit is applied before
    // descending; a childless object does not ask for it.
    if (children.size() != 0)
        serializer.requireNestingBelow(KVTXMLSerializer::MaxNesting);
    for (std::size_t i = 0; i < children.size(); ++i)
        children[i]->serializeXML(serializer, flags);
    serializer.endElement();
}

void KVTObject::_getBaseElements(tContentElementList& list)
{
    // The entity is the only base: a child object inherits no properties from its parent object.
    if (_entity)
        list.push_back(_entity);
}

KVTGroup::KVTGroup(const KVTString& id, KVTContent* content) : KVTContentElement(id, content) {}

KVTGroup::~KVTGroup() = default;

void KVTGroup::parseAttributeList(const char** attributes, tUnresolvedList& unresolved)
{
    KVTRequireAttributes(attributes, "KVTToolkit::KVTGroup::parseAttributeList");
    KVTPropertySet::parseAttributeList(attributes, unresolved);
    readReferences(attributes, unresolved, {{"contentElementRefs", eRefGroupMembers}});
}

void KVTGroup::_serializeAttributes(KVTXMLSerializer& serializer, std::uint32_t flags)
{
    KVTPropertySet::_serializeAttributes(serializer, flags);
    // Members are written as ids only; unlike an object's children, they are not nested inside
    // this element.
    writeIds(serializer, L"contentElementRefs", _members);
}

void KVTGroup::serializeXML(KVTXMLSerializer& serializer, std::uint32_t flags)
{
    KVT_WRITE_ELEMENT(serializer, flags, L"Group");
    serializer.endElement();
}

#undef KVT_WRITE_ELEMENT

} // namespace KVTToolkit
