/*
 * Reads the type attribute of a units element into _type and writes it back as one element without
 * content, under the prefix namespaceXML picks for the flags.
 */
#include "kvt/package/Units.h"

#include "kvt/package/utility/AttributeReader.h"
#include "kvt/package/writer/KVTXMLSerializer.h"

using namespace KVTCore;

namespace KVTToolkit {

void KVTUnits::parseAttributeList(const char** attributes)
{
    // With only one name listed, the callback can ignore the index.
    KVTReadAttributes(attributes, {"type"},
                      [&](std::size_t, const char* value) { _type.assign(value); });
}

void KVTUnits::serializeXML(KVTXMLSerializer& serializer, std::uint32_t flags)
{
    serializer.startElement(KVTXMLSerializer::Name::Literal(L"Units"), namespaceXML(flags));
    serializer.addAttribute(KVTXMLSerializer::Name::Literal(L"type"), _type, KVTString());
    serializer.endElement();
}

} // namespace KVTToolkit
