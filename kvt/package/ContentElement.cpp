/*
 * Answers property queries for a content element and for everything it derives from, and writes
 * the element as XML. Most lookups and listings pass a visitor to _walkInheritance, which reaches
 * further elements through the virtual _getBaseElements. A lookup's visitor stops the walk at the
 * first hit, while a listing's visitor lets it run to the end. The two finds by schema id or set
 * id skip the walk and search the element's own sets.
 */
#include "kvt/package/ContentElement.h"

#include "kvt/package/Property.h"
#include "kvt/package/writer/KVTXMLSerializer.h"
#include "kvtcore/Pointer.h"

#include <unordered_set>

using namespace KVTCore;

namespace KVTToolkit {

KVTContentElement::KVTContentElement(const KVTString& id, KVTContent* content)
{
    // A new element has no id, content or sets: an empty id and a null
    // content (each element a document reads) leave it as it is.
    if (id.unitCount() != 0)
        setId(id);
    if (content)
        setContent(content);
}

KVTContentElement::~KVTContentElement() = default;

void KVTContentElement::_getBaseElements(tContentElementList&) {}

// Takes the inheritance one level at a time, so a nearer element is met before a farther one. For
// an object whose entity has classes A and B, both derived from C, the order is object, entity, A,
// B, C; C is visited once although both classes name it.
template <class Visit>
void KVTContentElement::_walkInheritance(Visit&& visit)
{
    if (visit(this))
        return;
    // Seeded with this, so a cycle that leads back here neither visits the element again nor keeps
    // the levels refilling.
    std::unordered_set<const KVTContentElement*> seen{this};
    tContentElementList level;
    _getBaseElements(level);
    while (!level.empty()) {
        tContentElementList next;
        for (KVTContentElement* element : level) {
            if (!element || !seen.insert(element).second)
                continue;
            if (visit(element))
                return;
            // Goes into next because level is being iterated here, and appending to it could
            // invalidate the loop.
            element->_getBaseElements(next);
        }
        level.swap(next);
    }
}

KVTProperty* KVTContentElement::findProperty(const KVTString& name, const KVTString& category,
                                             bool includeClosed)
{
    KVTProperty* found = nullptr;
    _walkInheritance([&](KVTContentElement* element) {
        // The qualified call searches this element's own property set; the virtual findProperty
        // would start another walk from here.
        found = element->KVTPropertySet::findProperty(name, category, includeClosed);
        return found != nullptr;
    });
    return found;
}

KVTPropertySet* KVTContentElement::findInheritedPropertySet(const KVTString& key,
                                                            std::int32_t keyKind)
{
    KVTPropertySet* found = nullptr;
    _walkInheritance([&](KVTContentElement* element) {
        found = element->KVTPropertySet::findPropertySet(key, keyKind);
        return found != nullptr;
    });
    return found;
}

KVTIterator<KVTProperty*>* KVTContentElement::getAllProperties(bool includeClosed)
{
    tPropertyList list;
    tPropertySeen seen;
    _walkInheritance([&](KVTContentElement* element) {
        // list and seen span the whole walk, so what nearer elements recorded is there when a
        // farther one adds its properties.
        element->_getAllProperties(list, seen, includeClosed);
        return false;
    });
    return KVTPropertyIterator(list);
}

KVTIterator<KVTProperty*>* KVTContentElement::getProperties(const KVTString& category,
                                                            bool includeClosed)
{
    tPropertyList list;
    tPropertySeen seen;
    _walkInheritance([&](KVTContentElement* element) {
        element->_getProperties(list, seen, category, includeClosed);
        return false;
    });
    return KVTPropertyIterator(list);
}

KVTIterator<KVTPropertySet*>* KVTContentElement::getPropertySets(bool includeClosed)
{
    tPropertySetList list;
    _walkInheritance([&](KVTContentElement* element) {
        element->_getAllPropertySets(list, includeClosed);
        return false;
    });
    if (list.empty())
        return nullptr;
    return new KVTVectorIterator<KVTPropertySet*>(list);
}

KVTProperty* KVTContentElement::findPropertyBySchemaID(const KVTString& schemaId,
                                                       const KVTString& name,
                                                       const KVTString& category)
{
    return KVTPropertySet::findProperty(schemaId, name, category, SchemaId);
}

KVTProperty* KVTContentElement::findPropertyBySetID(const KVTString& setId, const KVTString& name,
                                                    const KVTString& category)
{
    return KVTPropertySet::findProperty(setId, name, category, SetId);
}

KVTIterator<KVTProperty*>* KVTContentElement::getPropertiesBySchemaID(const KVTString& schemaId)
{
    // Only the nearest matching set is listed: a set with the same schema id on a farther element
    // adds nothing. No match gives null.
    KVTPropertySet* set = findInheritedPropertySet(schemaId, SchemaId);
    return set ? set->getAllProperties(false) : nullptr;
}

KVTIterator<KVTProperty*>* KVTContentElement::getPropertiesBySetID(const KVTString& setId)
{
    KVTPropertySet* set = findInheritedPropertySet(setId, SetId);
    return set ? set->getAllProperties(false) : nullptr;
}

void KVTContentElement::serializeXML(KVTXMLSerializer& serializer, std::uint32_t flags)
{
    if (!(flags & eContent))
        return;
    // With eElementOpen set, the caller has already started the element and will end it, so only
    // the property set's content is written here.
    const bool open = flags & eElementOpen;
    if (!open) {
        serializer.startElement(KVTXMLSerializer::Name::Literal(L"ContentElement"), propertiesSerializer().namespaceXML(flags));
        _serializeAttributes(serializer, flags);
    }
    KVTPropertySet::serializeXML(serializer, flags | eElementOpen);
    if (!open)
        serializer.endElement();
}

KVTRenderable::KVTRenderable(const KVTString& id, KVTContent* content)
    : KVTContentElement(id, content)
{
}

KVTRenderable::~KVTRenderable() = default;

} // namespace KVTToolkit
