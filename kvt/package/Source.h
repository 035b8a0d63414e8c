#pragma once

#include "kvt/package/XMLElement.h"
#include "kvtcore/String.h"

namespace KVTToolkit {

// Where a section came from: the source document, its producer and the
// source object's id.
class KVTSource : public KVTXMLBuildable, public KVTXMLSerializable {
public:
    KVTSource() = default;
    KVTSource(const KVTCore::KVTString& href, const KVTCore::KVTString& provider,
              const KVTCore::KVTString& objectId);
    KVTSource(const KVTSource& other) = default;
    KVTSource& operator=(const KVTSource& other) = default;

    using KVTXMLBuildable::parseAttributeList;
    void parseAttributeList(const char** attributes) override;
    // Always "kvt:Source", whatever the flags.
    void serializeXML(KVTXMLSerializer& serializer, std::uint32_t flags) override;

    const KVTCore::KVTString& href() const noexcept { return _href; }
    const KVTCore::KVTString& provider() const noexcept { return _provider; }
    const KVTCore::KVTString& objectId() const noexcept { return _objectId; }

private:
    KVTCore::KVTString _href;
    KVTCore::KVTString _provider;
    KVTCore::KVTString _objectId;
};

} // namespace KVTToolkit
