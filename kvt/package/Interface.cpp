/*
 * Holds one interface record of the manifest and converts it between attributes and a
 * kvt:Interface element. Parsing overwrites the three texts the constructor may have set, and
 * writing puts out all three, even when they are empty.
 */
#include "kvt/package/Interface.h"

#include "kvt/package/utility/AttributeReader.h"
#include "kvt/package/writer/KVTXMLSerializer.h"

using namespace KVTCore;

namespace KVTToolkit {

KVTInterface::KVTInterface(const KVTString& name, const KVTString& href, const KVTString& objectId)
    : _name(name), _href(href), _objectId(objectId)
{
}

void KVTInterface::parseAttributeList(const char** attributes)
{
    KVTRequireAttributes(attributes, "KVTToolkit::KVTInterface::parseAttributeList");
    // Runs parallel to the name list below: the text of the first name goes to the first pointer,
    // so both must keep the same order.
    KVTString* fields[] = {&_name, &_href, &_objectId};
    // Only the "kvt:" prefix is stripped.
    KVTReadTextAttributes(attributes, {"name", "href", "objectId"}, fields, 1);
}

void KVTInterface::serializeXML(KVTXMLSerializer& serializer, std::uint32_t)
{
    const KVTString none;
    serializer.startElement(KVTXMLSerializer::Name::Literal(L"Interface"), L"kvt:");
    serializer.addAttribute(KVTXMLSerializer::Name::Literal(L"objectId"), _objectId, none);
    serializer.addAttribute(KVTXMLSerializer::Name::Literal(L"name"), _name, none);
    serializer.addAttribute(KVTXMLSerializer::Name::Literal(L"href"), _href, none);
    serializer.endElement();
}

} // namespace KVTToolkit
