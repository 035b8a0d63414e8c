#pragma once

#include "kvt/package/XMLElement.h"
#include "kvt/package/utility/SharedText.h"
#include "kvtcore/Owner.h"
#include "kvtcore/String.h"

namespace KVTToolkit {

// One named text value with a category, a type and units, held by a property
// container. Nothing of it is interpreted here.
class KVTProperty : public KVTXMLBuildable, public KVTXMLSerializable, public KVTCore::KVTOwnable {
public:
    KVTProperty();
    KVTProperty(const KVTCore::KVTString& name, const KVTCore::KVTString& value,
                const KVTCore::KVTString& category, const KVTCore::KVTString& type,
                const KVTCore::KVTString& units);
    // A copy starts without owner or observers.
    KVTProperty(const KVTProperty& other);
    KVTProperty& operator=(const KVTProperty& other);
    // Tells the observing owners first.
    ~KVTProperty() override;

    using KVTXMLBuildable::parseAttributeList;
    // A null list changes nothing.
    void parseAttributeList(const char** attributes) override;
    void serializeXML(KVTXMLSerializer& serializer, std::uint32_t flags) override;

    const KVTCore::KVTString& name() const noexcept { return _name.text(); }
    const KVTCore::KVTString& value() const noexcept { return _value; }
    const KVTCore::KVTString& category() const noexcept { return _category.text(); }
    const KVTCore::KVTString& type() const noexcept { return _type.text(); }
    const KVTCore::KVTString& units() const noexcept { return _units.text(); }

private:
    // Names, categories, types and units repeat across a document's
    // properties, values mostly do not.
    KVTSharedText _name;
    KVTCore::KVTString _value;
    KVTSharedText _category;
    KVTSharedText _type;
    KVTSharedText _units;
};

} // namespace KVTToolkit
