#pragma once

#include "kvt/package/ContentElement.h"
#include "kvt/package/utility/SmallList.h"
#include "kvtcore/Vector.h"

#include <memory>

namespace KVTToolkit {

class KVTClass;
class KVTEntity;
class KVTFeature;
class KVTObject;

// Reference codes of the unresolved-reference entries, per attribute.
inline constexpr std::int32_t eRefPropertySets = 0;   // "refs" of every element
inline constexpr std::int32_t eRefBaseClasses = 1;    // class "classRefs"
inline constexpr std::int32_t eRefFeatureClasses = 1; // feature "classRefs"
inline constexpr std::int32_t eRefChildEntities = 1;  // entity "entityRefs"
inline constexpr std::int32_t eRefEntityClasses = 2;  // entity "classRefs"
inline constexpr std::int32_t eRefEntityFeatures = 3; // entity "featureRefs"
inline constexpr std::int32_t eRefObjectEntity = 1;   // object "entityRef"
inline constexpr std::int32_t eRefObjectFeatures = 2; // object "featureRefs"
inline constexpr std::int32_t eRefGroupMembers = 1;   // group "contentElementRefs"

// A named kind of thing, derived from base classes.
class KVTClass : public KVTContentElement {
public:
    explicit KVTClass(const KVTCore::KVTString& id = KVTCore::KVTString(),
                      KVTContent* content = nullptr);
    ~KVTClass() override;

    void parseAttributeList(const char** attributes, tUnresolvedList& unresolved) override;
    void serializeXML(KVTXMLSerializer& serializer, std::uint32_t flags) override;
    void _getBaseElements(tContentElementList& list) override;

    KVTCore::KVTOrderedVector<KVTClass*>& baseClasses() noexcept { return _baseClasses; }

protected:
    void _serializeAttributes(KVTXMLSerializer& serializer, std::uint32_t flags) override;

private:
    KVTCore::KVTOrderedVector<KVTClass*> _baseClasses;
};

// A drawable aspect that belongs to classes.
class KVTFeature : public KVTRenderable {
public:
    explicit KVTFeature(const KVTCore::KVTString& id = KVTCore::KVTString(),
                        KVTContent* content = nullptr);
    ~KVTFeature() override;

    void parseAttributeList(const char** attributes, tUnresolvedList& unresolved) override;
    void serializeXML(KVTXMLSerializer& serializer, std::uint32_t flags) override;
    void _getBaseElements(tContentElementList& list) override;

    KVTCore::KVTOrderedVector<KVTClass*>& classes() noexcept { return _classes; }

protected:
    void _serializeAttributes(KVTXMLSerializer& serializer, std::uint32_t flags) override;

private:
    KVTCore::KVTOrderedVector<KVTClass*> _classes;
};

// A thing in the abstract: classes, features and child entities. The entity
// lists keep the order in which entities were added (not their addresses),
// so the same model is written the same way in every run.
class KVTEntity : public KVTContentElement {
public:
    // The first entry of each list is held in the entity: nearly every
    // entity names a class and a feature and is one entity's child, and a
    // block of their own for each cost an allocation apiece (and the entity
    // a vector's header each). Growing past it throws std::bad_alloc.
    using tEntityList = KVTSmallList<KVTEntity*, 1>;
    using tClassList = KVTSmallList<KVTClass*, 1>;
    using tFeatureList = KVTSmallList<KVTFeature*, 1>;

    explicit KVTEntity(const KVTCore::KVTString& id = KVTCore::KVTString(),
                       KVTContent* content = nullptr);
    ~KVTEntity() override;

    // Both sides; an entity already linked is not added again.
    void addChildEntity(KVTEntity* child);

    void parseAttributeList(const char** attributes, tUnresolvedList& unresolved) override;
    void serializeXML(KVTXMLSerializer& serializer, std::uint32_t flags) override;
    void _getBaseElements(tContentElementList& list) override;

    const tEntityList& parentEntities() const noexcept { return _parentEntities; }
    const tEntityList& childEntities() const noexcept { return _childEntities; }
    tClassList& classes() noexcept { return _classes; }
    tFeatureList& features() noexcept { return _features; }

protected:
    void _serializeAttributes(KVTXMLSerializer& serializer, std::uint32_t flags) override;

private:
    tEntityList _parentEntities;
    tEntityList _childEntities;
    tClassList _classes;
    tFeatureList _features;
};

// One drawable occurrence of an entity, with features and child objects;
// a child object is written inside its parent.
class KVTObject : public KVTRenderable {
public:
    // For the element builder: no id, entity or content.
    KVTObject();
    // Refuses an empty id, then a null entity.
    KVTObject(const KVTCore::KVTString& id, KVTEntity* entity, KVTContent* content);
    ~KVTObject() override;

    // Moves the child here from any other parent.
    void addChildObject(KVTObject* child);
    // False when child is not a child of this object.
    bool removeChildObject(KVTObject* child);

    void parseAttributeList(const char** attributes, tUnresolvedList& unresolved) override;
    void serializeXML(KVTXMLSerializer& serializer, std::uint32_t flags) override;
    void _getBaseElements(tContentElementList& list) override;

    KVTEntity* entity() const noexcept { return _entity; }
    void setEntity(KVTEntity* entity) noexcept { _entity = entity; }
    KVTObject* parentObject() const noexcept { return _parent; }
    const KVTCore::KVTOrderedVector<KVTObject*>& childObjects() const noexcept
    {
        return _childObjects ? *_childObjects : _NoChildren();
    }
    // Held in the object: most objects name a feature or two, and a block
    // of their own for them costs an allocation apiece. Growing past them
    // throws std::bad_alloc.
    using tFeatureList = KVTSmallList<KVTFeature*, 2>;
    tFeatureList& features() noexcept { return _features; }

protected:
    void _serializeAttributes(KVTXMLSerializer& serializer, std::uint32_t flags) override;

private:
    static const KVTCore::KVTOrderedVector<KVTObject*>& _NoChildren() noexcept;

    KVTEntity* _entity = nullptr;
    KVTObject* _parent = nullptr;
    // Held from the first child on: most objects have none.
    std::unique_ptr<KVTCore::KVTOrderedVector<KVTObject*>> _childObjects;
    tFeatureList _features;
};

// A collection of content elements of any kind.
class KVTGroup : public KVTContentElement {
public:
    explicit KVTGroup(const KVTCore::KVTString& id = KVTCore::KVTString(),
                      KVTContent* content = nullptr);
    ~KVTGroup() override;

    void parseAttributeList(const char** attributes, tUnresolvedList& unresolved) override;
    void serializeXML(KVTXMLSerializer& serializer, std::uint32_t flags) override;

    KVTCore::KVTOrderedVector<KVTContentElement*>& members() noexcept { return _members; }

protected:
    void _serializeAttributes(KVTXMLSerializer& serializer, std::uint32_t flags) override;

private:
    KVTCore::KVTOrderedVector<KVTContentElement*> _members;
};

} // namespace KVTToolkit
