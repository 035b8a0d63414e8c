// Converts an instance between its XML attributes and its fields. Parsing fills the id, node,
// flags and variation but not the renderable, which has to be set with setRenderable before
// serializeXML can succeed. The writer leaves out visibility, transparency and variation while
// they equal the defaults of a new object, so reading the element into a new instance restores the
// same values.
#define KVT_SOURCE_UNIT L"kvt/package/Instance"

#include "kvt/package/Instance.h"

#include "kvt/package/ContentElement.h"
#include "kvt/package/utility/AttributeReader.h"
#include "kvt/package/writer/KVTXMLSerializer.h"
#include "kvtcore/Exception.h"

#include <cstring>

using namespace KVTCore;

namespace KVTToolkit {

void KVTInstance::parseAttributeList(const char** attributes)
{
    KVTRequireAttributes(attributes, "KVTToolkit::KVTInstance::parseAttributeList");
    KVTReadAttributes(
        attributes, {"id", "node", "visible", "transparent", "geometricVariation"},
        [&](std::size_t index, const char* value) {
            const bool isTrue = std::strcmp(value, "true") == 0;
            // The index is the position in the name list above, so a name added or moved there
            // needs its case moved too.
            switch (index) {
            case 0: _id.assign(value); break;
            case 1: _node = KVTReadInteger(value); break;
            // Only the exact text "true" sets a flag; "1" or "TRUE" clears it. From the default
            // 0x1, visible="false" gives 0x0 and a following transparent="true" gives 0x2.
            case 2: _flags = isTrue ? _flags | Visible : _flags & ~Visible; break;
            case 3: _flags = isTrue ? _flags | Transparent : _flags & ~Transparent; break;
            default: _geometricVariation = KVTReadInteger(value); break;
            }
        },
        0);
}

void KVTInstance::serializeXML(KVTXMLSerializer& serializer, std::uint32_t flags)
{
    if (!(flags & eSectionContent))
        return;
    const KVTString none;
    serializer.startElement(KVTXMLSerializer::Name::Literal(L"Instance"), L"kvt:");
    serializer.addAttribute(KVTXMLSerializer::Name::Literal(L"id"), _id, none);
    if (!_renderable)
        KVT_THROW(KVTNullPointerException,
                  L"The renderable reference in object should not be NULL",
                  "KVTToolkit::KVTInstance::serializeXML");
    serializer.addAttribute(KVTXMLSerializer::Name::Literal(L"renderableRef"), _renderable->id(), none);
    serializer.addAttribute(KVTXMLSerializer::Name::Literal(L"node"), _node, none);
    if (!(_flags & Visible))
        serializer.addAttribute(KVTXMLSerializer::Name::Literal(L"visible"), L"false", none);
    if (_flags & Transparent)
        serializer.addAttribute(KVTXMLSerializer::Name::Literal(L"transparent"), L"true", none);
    // -1 stands for no variation chosen; 0 is an ordinary value and is written.
    if (_geometricVariation != -1)
        serializer.addAttribute(KVTXMLSerializer::Name::Literal(L"geometricVariation"), _geometricVariation, none);
    serializer.endElement();
}

} // namespace KVTToolkit
