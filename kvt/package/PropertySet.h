#pragma once

#include "kvt/package/XMLElement.h"
#include "kvt/package/utility/PropertyContainer.h"
#include "kvt/package/utility/SharedText.h"
#include "kvtcore/Iterator.h"
#include "kvtcore/String.h"

#include <cstdint>
#include <set>
#include <utility>
#include <vector>

namespace KVTToolkit {

class KVTContent;
class KVTPropertySet;

using tPropertyList = std::vector<KVTProperty*>;
using tPropertySetList = std::vector<KVTPropertySet*>;
// (category, name) pairs already taken by a collection. The order is spelled
// out: std::pair's own would compare the strings' text pointers.
struct tPropertyKeyLess {
    bool operator()(const std::pair<KVTCore::KVTString, KVTCore::KVTString>& a,
                    const std::pair<KVTCore::KVTString, KVTCore::KVTString>& b) const
    {
        if (a.first < b.first)
            return true;
        if (b.first < a.first)
            return false;
        return a.second < b.second;
    }
};
using tPropertySeen =
    std::set<std::pair<KVTCore::KVTString, KVTCore::KVTString>, tPropertyKeyLess>;

// The unit in which the content model keeps properties: a property container
// whose sub-containers are property sets, with a label, a schema id, a set id,
// a closed mark (a closed set hides its sub-sets from searches that do not
// ask for them) and back pointers to its content and to the set that made it.
// Every walk over the set graph visits each set once, so reference cycles
// read from a document end.
class KVTPropertySet : public KVTPropertyContainer, public KVTXMLBuildable {
public:
    // What a set key is compared with.
    enum KeyKind : std::int32_t { ContainerId = 0, SchemaId = 1, SetId = 2 };

    // With no label; made without a string, as each set a document reads.
    KVTPropertySet() noexcept;
    explicit KVTPropertySet(const KVTCore::KVTString& label);
    ~KVTPropertySet() override;

    // Only property sets; they get this set's content.
    void addPropertyContainer(KVTPropertyContainer* container) override;
    void referencePropertyContainer(KVTPropertyContainer* container) override;
    // The content's tables keep finding the set under its former id.
    void setId(const KVTCore::KVTString& id) override;

    using KVTPropertyContainer::findProperty;
    using KVTPropertyContainer::getProperties;
    // The property of that name and category in the sub-set found by key.
    virtual KVTProperty* findProperty(const KVTCore::KVTString& setKey,
                                      const KVTCore::KVTString& name,
                                      const KVTCore::KVTString& category, std::int32_t keyKind);
    // This set first, then its owned sub-sets level by level (not opening
    // closed ones unless asked), then its referenced sets likewise.
    virtual KVTProperty* findProperty(const KVTCore::KVTString& name,
                                      const KVTCore::KVTString& category, bool includeClosed);
    // New iterators over copies (the caller deletes them), null when empty.
    // A (category, name) taken once is not taken again.
    virtual KVTCore::KVTIterator<KVTProperty*>* getProperties(const KVTCore::KVTString& category,
                                                              bool includeClosed);
    virtual KVTCore::KVTIterator<KVTProperty*>* getAllProperties(bool includeClosed);
    // The first sub-set, at any depth, whose key field equals key; never
    // this set itself.
    virtual KVTPropertySet* findPropertySet(const KVTCore::KVTString& key, std::int32_t keyKind);
    virtual KVTCore::KVTIterator<KVTPropertySet*>* getPropertySets(bool includeClosed);
    // Owned; gets this set's content and this set as parent.
    virtual void addPropertySet(KVTPropertySet* set);
    virtual KVTPropertySet* addPropertySet(const KVTCore::KVTString& label);
    virtual void referencePropertySet(KVTPropertySet* set);

    // A "Properties" element (or, with eElementOpen, only what goes inside).
    virtual void serializeXML(KVTXMLSerializer& serializer, std::uint32_t flags);

    void parseAttributeList(const char** attributes, tUnresolvedList& unresolved) override;
    // Property sets are read with the list form only.
    void parseAttributeList(const char** attributes) override;

    // Refuses an empty set id.
    void setClosed(const KVTCore::KVTString& setId);
    // Pushed down to owned sub-sets; null changes nothing.
    void setContent(KVTContent* content);

    const KVTCore::KVTString& label() const noexcept { return _label.text(); }
    void setLabel(const KVTCore::KVTString& label) { _label = label; }
    const KVTCore::KVTString& schemaId() const noexcept { return _schemaId.text(); }
    void setSchemaId(const KVTCore::KVTString& schemaId) { _schemaId = schemaId; }
    // The set's own set id (setId is the container id's setter).
    const KVTCore::KVTString& setIdentifier() const noexcept { return _setId.text(); }
    void setSetIdentifier(const KVTCore::KVTString& setId) { _setId = setId; }
    bool closed() const noexcept { return _closed; }
    KVTContent* content() const noexcept { return _content; }
    KVTPropertySet* parent() const noexcept { return _parent; }

    // Collectors of the walks; entries already in list are not expanded.
    virtual void _getProperties(tPropertyList& list, tPropertySeen& seen,
                                const KVTCore::KVTString& category, bool includeClosed);
    virtual void _getAllProperties(tPropertyList& list, tPropertySeen& seen, bool includeClosed);
    virtual void _getAllPropertySets(tPropertySetList& list, bool includeClosed);

protected:
    virtual void _serializeAttributes(KVTXMLSerializer& serializer, std::uint32_t flags);
    void _serializeProperties(KVTXMLSerializer& serializer, std::uint32_t flags) override;

    // The owned, then the referenced sub-sets.
    tPropertySetList _ownedSets() { return _sets(false); }
    tPropertySetList _referencedSets() { return _sets(true); }

private:
    // Before the id changes: the content's tables keep finding the set
    // under its former id.
    void _idChanging();
    tPropertySetList _sets(bool referenced);
    // Whether the key field of that kind equals key.
    bool _keyIs(std::int32_t keyKind, const KVTCore::KVTString& key) const;
    // The set walk shared by both collectors.
    template <class Take>
    void _collect(bool includeClosed, Take&& take);

    // Labels, schema ids and set ids repeat across a document's sets, and
    // most elements have none: a pointer each, one copy per text.
    KVTSharedText _label;
    KVTSharedText _schemaId;
    KVTSharedText _setId;
    bool _closed = false;
    KVTContent* _content = nullptr;
    KVTPropertySet* _parent = nullptr;
};

// The property iterator the walks hand out: null for an empty list.
KVTCore::KVTIterator<KVTProperty*>* KVTPropertyIterator(const tPropertyList& list);

} // namespace KVTToolkit
