#pragma once

#include "kvt/package/XMLElement.h"
#include "kvtcore/String.h"

namespace KVTToolkit {

// One entry of the manifest's interfaces: a kind of section content the
// package holds, so that a reader can tell which viewers it needs.
class KVTInterface : public KVTXMLBuildable, public KVTXMLSerializable {
public:
    KVTInterface() = default;
    KVTInterface(const KVTCore::KVTString& name, const KVTCore::KVTString& href,
                 const KVTCore::KVTString& objectId);

    using KVTXMLBuildable::parseAttributeList;
    void parseAttributeList(const char** attributes) override;
    // The same element whatever the flags.
    void serializeXML(KVTXMLSerializer& serializer, std::uint32_t flags) override;

    const KVTCore::KVTString& name() const noexcept { return _name; }
    const KVTCore::KVTString& href() const noexcept { return _href; }
    const KVTCore::KVTString& objectId() const noexcept { return _objectId; }

private:
    KVTCore::KVTString _name;
    KVTCore::KVTString _href;
    KVTCore::KVTString _objectId;
};

} // namespace KVTToolkit
