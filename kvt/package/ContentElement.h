#pragma once

#include "kvt/package/PropertySet.h"

#include <vector>

namespace KVTToolkit {

class KVTContentElement;
using tContentElementList = std::vector<KVTContentElement*>;

// An addressable member of a content document: a property set whose
// container id is the element id. It sees the properties and property sets of
// the elements it derives from (an object its entity, an entity its classes,
// a class its base classes), nearest first. The walks visit each element
// once, so inheritance cycles read from a document end.
class KVTContentElement : public KVTPropertySet {
public:
    KVTContentElement(const KVTCore::KVTString& id, KVTContent* content);
    ~KVTContentElement() override;

    using KVTPropertySet::findProperty;
    using KVTPropertySet::getProperties;
    KVTProperty* findProperty(const KVTCore::KVTString& name, const KVTCore::KVTString& category,
                              bool includeClosed) override;
    KVTCore::KVTIterator<KVTProperty*>* getProperties(const KVTCore::KVTString& category,
                                                      bool includeClosed) override;
    KVTCore::KVTIterator<KVTProperty*>* getAllProperties(bool includeClosed) override;
    KVTCore::KVTIterator<KVTPropertySet*>* getPropertySets(bool includeClosed) override;
    // "ContentElement" in a content document; subclasses write their own
    // element and call this with eElementOpen.
    void serializeXML(KVTXMLSerializer& serializer, std::uint32_t flags) override;

    // Among the element's own sub-sets only.
    virtual KVTProperty* findPropertyBySchemaID(const KVTCore::KVTString& schemaId,
                                                const KVTCore::KVTString& name,
                                                const KVTCore::KVTString& category);
    virtual KVTProperty* findPropertyBySetID(const KVTCore::KVTString& setId,
                                             const KVTCore::KVTString& name,
                                             const KVTCore::KVTString& category);
    // Among the sub-sets of the element and of its base elements.
    virtual KVTCore::KVTIterator<KVTProperty*>*
    getPropertiesBySchemaID(const KVTCore::KVTString& schemaId);
    virtual KVTCore::KVTIterator<KVTProperty*>* getPropertiesBySetID(const KVTCore::KVTString& setId);
    virtual KVTPropertySet* findInheritedPropertySet(const KVTCore::KVTString& key,
                                                     std::int32_t keyKind);
    // Appends the elements this one derives from.
    virtual void _getBaseElements(tContentElementList& list);

protected:
    // The element, then its base elements breadth first, each once, until
    // visit returns true.
    template <class Visit>
    void _walkInheritance(Visit&& visit);
};

// An element that can be drawn: the base of objects and features.
class KVTRenderable : public KVTContentElement {
public:
    KVTRenderable(const KVTCore::KVTString& id, KVTContent* content);
    ~KVTRenderable() override;
};

} // namespace KVTToolkit
