// Three setters replace a property reference as a whole, and the XML code goes through them:
// parseAttributeList gathers the attribute values first and then picks one setter, while
// serializeXML writes the stored strings back as one element. Each setter checks its arguments
// before its first assignment and empties the ids its form does not use, so a set id and a schema
// id are not kept together. Later id changes go through setID, which announces the renaming of a
// held reference.
#define KVT_SOURCE_UNIT L"kvt/presentation/PropertyReference"

#include "kvt/presentation/PropertyReference.h"

#include "kvt/package/utility/AttributeReader.h"
#include "kvt/package/writer/KVTXMLSerializer.h"
#include "kvt/presentation/utility/PresentationContainers.h"
#include "kvtcore/Exception.h"

using namespace KVTCore;

namespace KVTToolkit {

namespace {

void requireName(const KVTString& name, const char* function)
{
    if (name.unitCount() == 0)
        KVT_THROW(KVTInvalidArgumentException, L"A non-null property name must be provided",
                  function);
}

} // namespace

KVTPropertyReference::KVTPropertyReference(const KVTString& id) : _id(id) {}

void KVTPropertyReference::setID(const KVTString& id)
{
    // Compared before the assignment, because afterwards both ids would be equal and no change
    // would be announced. Setting the same id again, or renaming a reference that is not held,
    // stays silent.
    const bool held = _held && !(_id == id);
    _id = id;
    if (held)
        KVTPresentationIdChanged();
}

void KVTPropertyReference::setReference(const KVTString& name, const KVTString& category,
                                        const KVTString& label)
{
    requireName(name, "KVTToolkit::KVTPropertyReference::setReference");
    _name = name;
    _category = category;
    _label = label;
    // Clears ids left by an earlier call; otherwise a reference switched to a plain name would
    // still be written with its old setId.
    _setId.destroy();
    _schemaId.destroy();
}

void KVTPropertyReference::setReferenceWithSetID(const KVTString& setId, const KVTString& name,
                                                 const KVTString& category, const KVTString& label)
{
    const char* function = "KVTToolkit::KVTPropertyReference::setReferenceWithSetID";
    if (setId.unitCount() == 0)
        KVT_THROW(KVTInvalidArgumentException, L"A non-null property set id must be provided",
                  function);
    requireName(name, function);
    _setId = setId;
    _name = name;
    _category = category;
    _label = label;
    _schemaId.destroy();
}

void KVTPropertyReference::setReferenceWithSchemaID(const KVTString& schemaId,
                                                    const KVTString& name,
                                                    const KVTString& category,
                                                    const KVTString& label)
{
    const char* function = "KVTToolkit::KVTPropertyReference::setReferenceWithSchemaID";
    if (schemaId.unitCount() == 0)
        KVT_THROW(KVTInvalidArgumentException, L"A non-null property schema id must be provided",
                  function);
    requireName(name, function);
    _schemaId = schemaId;
    _name = name;
    _category = category;
    _label = label;
    _setId.destroy();
}

void KVTPropertyReference::parseAttributeList(const char** attributes)
{
    KVTRequireAttributes(attributes, "KVTToolkit::KVTPropertyReference::parseAttributeList");
    KVTString values[5]; // setId, schemaId, name, category, label
    bool present[5] = {};
    KVTReadAttributes(
        attributes, {"id", "setId", "schemaId", "name", "category", "label"},
        [&](std::size_t index, const char* value) {
            if (index == 0) {
                setID(KVTString(value));
            } else {
                // The id has no slot in values, so the other indexes shift down by one: category
                // has index 4 and lands in values[3].
                values[index - 1].assign(value);
                present[index - 1] = true;
            }
        },
        0);
    // Presence decides, not content: a setId reported with an empty value still takes this branch
    // and throws. If both ids are present, setId wins and the schemaId value is dropped.
    if (present[0])
        setReferenceWithSetID(values[0], values[2], values[3], values[4]);
    else if (present[1])
        setReferenceWithSchemaID(values[1], values[2], values[3], values[4]);
    else
        setReference(values[2], values[3], values[4]);
}

void KVTPropertyReference::serializeXML(KVTXMLSerializer& serializer, std::uint32_t flags)
{
    if (!(flags & eContentPresentation))
        return;
    const KVTString none;
    // With eElementOpen set, only the attributes are added here; starting and ending the element
    // is the caller's part.
    const bool open = flags & eElementOpen;
    if (!open)
        serializer.startElement(KVTXMLSerializer::Name::Literal(L"PropertyReference"), none);
    // Uses setID rather than assigning _id, so a held reference announces the generated id. The id
    // is kept, and a second serialization writes the same one.
    if (_id.unitCount() == 0)
        setID(serializer.nextUUID(true));
    serializer.addAttribute(KVTXMLSerializer::Name::Literal(L"id"), _id, none);
    serializer.addAttribute(KVTXMLSerializer::Name::Literal(L"setId"), _setId, none);
    serializer.addAttribute(KVTXMLSerializer::Name::Literal(L"schemaId"), _schemaId, none);
    serializer.addAttribute(KVTXMLSerializer::Name::Literal(L"name"), _name, none);
    serializer.addAttribute(KVTXMLSerializer::Name::Literal(L"category"), _category, none);
    serializer.addAttribute(KVTXMLSerializer::Name::Literal(L"label"), _label, none);
    if (!open)
        serializer.endElement();
}

} // namespace KVTToolkit
