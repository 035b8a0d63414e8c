/*
 * Reads and writes the elements of an object-definition document: definitions as Object and their
 * occurrences as Instance. parseAttributeList fills an object from an attribute list, and
 * serializeXML writes the id, the child ids and the properties between the start and the end of
 * the element. Both classes list their children through _writeChildren, which gives an id to a
 * child that has none, so serializing can change the objects it visits. Children are written as
 * ids only; their own elements have to be serialized separately.
 */
#include "kvt/package/DefinedObject.h"

#include "kvt/package/utility/AttributeReader.h"
#include "kvt/package/writer/KVTXMLSerializer.h"
#include "kvtcore/Timer.h"

#include <cstdio>
#include <cstring>
#include <string>

using namespace KVTCore;

namespace KVTToolkit {

// Only the space separates ids, so a tab or line break stays inside one. " a  b " gives "a" and
// "b"; null or all spaces gives an empty list.
std::vector<KVTString> KVTSplitIDs(const char* utf8)
{
    std::vector<KVTString> ids;
    if (!utf8)
        return ids;
    const char* p = utf8;
    while (*p) {
        while (*p == ' ')
            ++p;
        const char* start = p;
        while (*p && *p != ' ')
            ++p;
        // Trailing spaces leave start at the terminator, which would otherwise add an empty id.
        if (p != start) {
            KVTString id;
            id.assign(start, static_cast<std::size_t>(p - start));
            ids.push_back(id);
        }
    }
    return ids;
}

std::vector<KVTString> KVTSplitIDs(const KVTString& text)
{
    std::vector<KVTString> ids;
    const wchar_t* units = text;
    // The visitor gets pointers into the text's own units, so subtracting units gives the offset:
    // in "ab cd" the second id is at 3 with 2 units.
    KVTForEachID(text, [&](const wchar_t* id, std::size_t count) {
        ids.push_back(text.substring(static_cast<std::size_t>(id - units), count));
    });
    return ids;
}

KVTDefinedObject::KVTDefinedObject(const KVTString& id) : KVTPropertyContainer(id) {}

KVTDefinedObject::~KVTDefinedObject() = default;

void KVTDefinedObject::parseAttributeList(const char** attributes)
{
    KVTRequireAttributes(attributes, "KVTToolkit::KVTDefinedObject::parseAttributeList");
    KVTReadAttributes(attributes, {"id"},
                      [&](std::size_t, const char* value) { _assignIdUTF8(value); });
}

void KVTDefinedObject::addReference(const char* id)
{
    if (id)
        _references.emplace_back(id);
}

KVTIterator<KVTString>* KVTDefinedObject::getReferences() const
{
    return new KVTVectorIterator<KVTString>(_references);
}

void KVTDefinedObject::_writeChildren(KVTXMLSerializer& serializer,
                                      std::map<KVTString, KVTDefinedObject*>& children)
{
    // Holds pointers to the children's own ids, so each id must be settled before its address is
    // taken and stay unchanged until addAttribute returns. A generated id does not alter the map
    // key the child is stored under.
    std::vector<const KVTCompactText*> ids;
    for (auto& entry : children) {
        KVTDefinedObject* child = entry.second;
        if (!child)
            continue;
        if (child->id().unitCount() == 0)
            child->setId(serializer.nextUUID(true));
        ids.push_back(&child->id());
    }
    serializer.addAttribute(KVTXMLSerializer::Name::Literal(L"children"), ids.data(), ids.size(), KVTString());
}

void KVTDefinedObject::serializeXML(KVTXMLSerializer& serializer, std::uint32_t flags)
{
    const KVTString none;
    serializer.startElement(KVTXMLSerializer::Name::Literal(L"Object"), (flags & eDescriptor) ? namespaceXML(flags) : none);
    serializer.addAttribute(KVTXMLSerializer::Name::Literal(L"id"), id(), none);
    _writeChildren(serializer, _children);
    propertiesSerializer().serializeXML(serializer, flags);
    serializer.endElement();
}

KVTDefinedObjectInstance::KVTDefinedObjectInstance(std::uint32_t sequence) : _sequence(sequence) {}

KVTDefinedObjectInstance::~KVTDefinedObjectInstance() = default;

void KVTDefinedObjectInstance::parseAttributeList(const char** attributes)
{
    KVTDefinedObject::parseAttributeList(attributes);
    // The index is the name's place in this list. Child ids are appended, so parsing a second list
    // adds to those already held.
    KVTReadAttributes(attributes, {"object", "nodes", "children"},
                      [&](std::size_t index, const char* value) {
                          switch (index) {
                          case 0: _object.assign(value); break;
                          case 1: _nodes.assign(value); break;
                          default:
                              for (KVTString& id : KVTSplitIDs(value))
                                  _childIds.push_back(id);
                              break;
                          }
                      });
    if (id().unitCount() == 0) {
        // The counter's value as text: always valid, and distinct per tick.
        char text[24];
        // Sixteen digits and the terminator take 17 of the 24 characters; a tick of 255 gives
        // 00000000000000ff.
        std::snprintf(text, sizeof text, "%016llx",
                      static_cast<unsigned long long>(KVTTimer::Tick()));
        setId(KVTString(text));
    }
}

void KVTDefinedObjectInstance::serializeXML(KVTXMLSerializer& serializer, std::uint32_t flags)
{
    const KVTString none;
    serializer.startElement(KVTXMLSerializer::Name::Literal(L"Instance"), (flags & eDescriptor) ? namespaceXML(flags) : none);
    if (id().unitCount() == 0)
        setId(serializer.nextUUID(true));
    serializer.addAttribute(KVTXMLSerializer::Name::Literal(L"id"), id(), none);
    // With no object id of its own, the instance takes that of its linked definition. The id is
    // stored, so objectId() returns it from then on, even if another definition is linked later.
    if (_object.unitCount() == 0 && _definedObject)
        _object = _definedObject->id();
    serializer.addAttribute(KVTXMLSerializer::Name::Literal(L"object"), _object, none);
    serializer.addAttribute(KVTXMLSerializer::Name::Literal(L"nodes"), _nodes, none);
    // The list comes from the linked child instances, not from the ids that parsing collected in
    // _childIds.
    _writeChildren(serializer, _childInstances);
    propertiesSerializer().serializeXML(serializer, flags);
    serializer.endElement();
}

} // namespace KVTToolkit
