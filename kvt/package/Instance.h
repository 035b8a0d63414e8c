#pragma once

#include "kvt/package/XMLElement.h"
#include "kvtcore/String.h"

#include <cstdint>

namespace KVTToolkit {

class KVTRenderable;

// The placement of a renderable (object or feature) in one section: which
// graphics node draws it, whether it is visible or transparent and which
// geometric variation shows.
class KVTInstance : public KVTXMLBuildable, public KVTXMLSerializable {
public:
    static constexpr std::uint32_t Visible = 0x1;
    static constexpr std::uint32_t Transparent = 0x2;

    KVTInstance() = default;

    using KVTXMLBuildable::parseAttributeList;
    // "renderableRef" is left to the reader.
    void parseAttributeList(const char** attributes) override;
    // Only in a section's instances; refuses an instance without renderable.
    void serializeXML(KVTXMLSerializer& serializer, std::uint32_t flags) override;

    const KVTCore::KVTString& id() const noexcept { return _id; }
    void setId(const KVTCore::KVTString& id) { _id = id; }
    KVTRenderable* renderable() const noexcept { return _renderable; }
    void setRenderable(KVTRenderable* renderable) noexcept { _renderable = renderable; }
    std::int32_t node() const noexcept { return _node; }
    void setNode(std::int32_t node) noexcept { _node = node; }
    std::uint32_t flags() const noexcept { return _flags; }
    void setFlags(std::uint32_t flags) noexcept { _flags = flags; }
    std::int32_t geometricVariation() const noexcept { return _geometricVariation; }
    void setGeometricVariation(std::int32_t variation) noexcept { _geometricVariation = variation; }

private:
    KVTCore::KVTString _id;
    KVTRenderable* _renderable = nullptr;
    std::int32_t _node = 0;
    std::uint32_t _flags = Visible;
    std::int32_t _geometricVariation = -1;
};

} // namespace KVTToolkit
