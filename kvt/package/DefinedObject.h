#pragma once

#include "kvt/package/XMLElement.h"
#include "kvt/package/utility/PropertyContainer.h"
#include "kvtcore/Iterator.h"
#include "kvtcore/String.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

namespace KVTToolkit {

// One object of an object-definition document: an id, its own properties
// and the ids of the property sets that apply to it.
class KVTDefinedObject : public KVTXMLBuildable,
                         public KVTXMLSerializable,
                         public KVTPropertyContainer {
public:
    explicit KVTDefinedObject(const KVTCore::KVTString& id = KVTCore::KVTString());
    ~KVTDefinedObject() override;

    using KVTXMLBuildable::parseAttributeList;
    // The first "id"; refuses a null list.
    void parseAttributeList(const char** attributes) override;
    void serializeXML(KVTXMLSerializer& serializer, std::uint32_t flags) override;

    // A null id is ignored; repeats are kept.
    void addReference(const char* id);
    const std::vector<KVTCore::KVTString>& references() const noexcept { return _references; }
    // A new iterator over the references; the caller deletes it.
    KVTCore::KVTIterator<KVTCore::KVTString>* getReferences() const;

    // Children written as "children"; not owned.
    std::map<KVTCore::KVTString, KVTDefinedObject*>& childObjects() noexcept { return _children; }

protected:
    void _writeChildren(KVTXMLSerializer& serializer,
                        std::map<KVTCore::KVTString, KVTDefinedObject*>& children);

private:
    std::vector<KVTCore::KVTString> _references;
    std::map<KVTCore::KVTString, KVTDefinedObject*> _children;
};

// One occurrence of a defined object in the section's graphics: the id of
// the object it instantiates, the graphics nodes it covers and its child
// instances' ids.
class KVTDefinedObjectInstance : public KVTDefinedObject {
public:
    explicit KVTDefinedObjectInstance(std::uint32_t sequence = 0);
    ~KVTDefinedObjectInstance() override;

    // The id, then the first "object", "nodes" and "children". Without an id
    // the instance is named by the time-stamp counter in hexadecimal.
    void parseAttributeList(const char** attributes) override;
    void serializeXML(KVTXMLSerializer& serializer, std::uint32_t flags) override;

    std::uint32_t sequence() const noexcept { return _sequence; }
    const KVTCore::KVTString& getNodes() const noexcept { return _nodes; }
    const KVTCore::KVTString& objectId() const noexcept { return _object; }
    const std::vector<KVTCore::KVTString>& childIds() const noexcept { return _childIds; }
    KVTDefinedObject* definedObject() const noexcept { return _definedObject; }
    void setDefinedObject(KVTDefinedObject* object) noexcept { _definedObject = object; }
    std::map<KVTCore::KVTString, KVTDefinedObject*>& childInstances() noexcept
    {
        return _childInstances;
    }

private:
    std::uint32_t _sequence;
    KVTCore::KVTString _nodes;
    KVTCore::KVTString _object;
    std::vector<KVTCore::KVTString> _childIds;
    std::map<KVTCore::KVTString, KVTDefinedObject*> _childInstances;
    KVTDefinedObject* _definedObject = nullptr;
};

// The ids in a text separated by runs of spaces, in order.
std::vector<KVTCore::KVTString> KVTSplitIDs(const KVTCore::KVTString& text);
// The same walk without copies: visit(units, count) for each id of these
// units (wide characters or ASCII bytes).
template <class Unit, class Visit>
void KVTForEachID(const Unit* units, std::size_t length, Visit&& visit)
{
    for (std::size_t i = 0; i < length;) {
        while (i < length && units[i] == Unit(' '))
            ++i;
        const std::size_t start = i;
        while (i < length && units[i] != Unit(' '))
            ++i;
        if (i != start)
            visit(units + start, i - start);
    }
}
template <class Visit>
void KVTForEachID(const KVTCore::KVTString& text, Visit&& visit)
{
    KVTForEachID(static_cast<const wchar_t*>(text), text.unitCount(), visit);
}
// A list held compactly gives use(units, count): its bytes where it is
// ASCII, else its string's units.
template <class Use>
void KVTWithIdUnits(const KVTCompactText& text, Use&& use)
{
    std::uint32_t count = 0;
    if (const char* bytes = text.asciiBytes(count)) {
        use(bytes, std::size_t(count));
        return;
    }
    const KVTCore::KVTString held = text.text();
    use(static_cast<const wchar_t*>(held), std::size_t(held.unitCount()));
}
// visit takes either kind of units.
template <class Visit>
void KVTForEachID(const KVTCompactText& text, Visit&& visit)
{
    KVTWithIdUnits(text, [&](const auto* units, std::size_t count) { KVTForEachID(units, count, visit); });
}
std::vector<KVTCore::KVTString> KVTSplitIDs(const char* utf8);

} // namespace KVTToolkit
