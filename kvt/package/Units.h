#pragma once

#include "kvt/package/XMLElement.h"
#include "kvtcore/String.h"

namespace KVTToolkit {

// The units of a model, as its producer named them.
class KVTUnits : public KVTXMLBuildable, public KVTXMLSerializable {
public:
    KVTUnits() = default;
    KVTUnits(const KVTUnits& other) = default;

    using KVTXMLBuildable::parseAttributeList;
    // A null list changes nothing.
    void parseAttributeList(const char** attributes) override;
    void serializeXML(KVTXMLSerializer& serializer, std::uint32_t flags) override;

    const KVTCore::KVTString& type() const noexcept { return _type; }

private:
    KVTCore::KVTString _type;
};

} // namespace KVTToolkit
