#pragma once

#include "kvt/package/XMLElement.h"
#include "kvtcore/String.h"

namespace KVTToolkit {

// Names one property of the content that a view shows: name and category
// inside a property set (by set id) or a property schema (by schema id),
// with a display label. At most one of the two ids is set.
class KVTPropertyReference : public KVTXMLBuildable, public KVTXMLSerializable {
public:
    explicit KVTPropertyReference(const KVTCore::KVTString& id = KVTCore::KVTString());

    using KVTXMLBuildable::parseAttributeList;
    void parseAttributeList(const char** attributes) override;
    // Only in a content presentation document; an empty id is filled first.
    void serializeXML(KVTXMLSerializer& serializer, std::uint32_t flags) override;

    virtual void setID(const KVTCore::KVTString& id);
    virtual const KVTCore::KVTString& id() const { return _id; }
    // Each refuses an empty name (and id) before changing anything.
    virtual void setReference(const KVTCore::KVTString& name, const KVTCore::KVTString& category,
                              const KVTCore::KVTString& label);
    virtual void setReferenceWithSetID(const KVTCore::KVTString& setId,
                                       const KVTCore::KVTString& name,
                                       const KVTCore::KVTString& category,
                                       const KVTCore::KVTString& label);
    virtual void setReferenceWithSchemaID(const KVTCore::KVTString& schemaId,
                                          const KVTCore::KVTString& name,
                                          const KVTCore::KVTString& category,
                                          const KVTCore::KVTString& label);
    virtual const KVTCore::KVTString& name() const { return _name; }
    virtual const KVTCore::KVTString& category() const { return _category; }
    virtual const KVTCore::KVTString& propertySetID() const { return _setId; }
    virtual const KVTCore::KVTString& propertySchemaID() const { return _schemaId; }
    virtual const KVTCore::KVTString& label() const { return _label; }

private:
    friend class KVTPropertyReferenceContainer;

    KVTCore::KVTString _id;
    KVTCore::KVTString _name;
    KVTCore::KVTString _category;
    KVTCore::KVTString _setId;
    KVTCore::KVTString _schemaId;
    KVTCore::KVTString _label;
    // Put into a container once: a new id is announced to the id indexes.
    bool _held = false;
};

} // namespace KVTToolkit
