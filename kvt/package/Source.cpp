/*
 * Reads a section's source record from an element's attributes and writes it back as a Source
 * element with the same three attributes.
 */
#include "kvt/package/Source.h"

#include "kvt/package/utility/AttributeReader.h"
#include "kvt/package/writer/KVTXMLSerializer.h"


using namespace KVTCore;

namespace KVTToolkit {

KVTSource::KVTSource(const KVTString& href, const KVTString& provider, const KVTString& objectId)
    : _href(href), _provider(provider), _objectId(objectId)
{
}

void KVTSource::parseAttributeList(const char** attributes)
{
    KVTRequireAttributes(attributes, "KVTToolkit::KVTSource::parseAttributeList");
    // Paired by position with the attribute names in the next call, so the two lists must keep the
    // same order; swapping entries in one would store values in the wrong fields.
    KVTString* fields[] = {&_href, &_provider, &_objectId};
    KVTReadTextAttributes(attributes, {"href", "provider", "objectId"}, fields);
}

void KVTSource::serializeXML(KVTXMLSerializer& serializer, std::uint32_t)
{
    const KVTString none;
    serializer.startElement(KVTXMLSerializer::Name::Literal(L"Source"), KVTPackagePrefix());
    serializer.addAttribute(KVTXMLSerializer::Name::Literal(L"provider"), _provider, none);
    serializer.addAttribute(KVTXMLSerializer::Name::Literal(L"href"), _href, none);
    serializer.addAttribute(KVTXMLSerializer::Name::Literal(L"objectId"), _objectId, none);
    serializer.endElement();
}

} // namespace KVTToolkit
