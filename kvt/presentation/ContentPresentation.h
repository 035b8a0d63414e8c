#pragma once

#include "kvt/package/XMLElement.h"
#include "kvt/presentation/utility/PresentationContainers.h"
#include "kvtcore/String.h"

namespace KVTToolkit {

// A group of views of the package's content; owns its views.
class KVTContentPresentation : public KVTContentPresentationViewContainer,
                               public KVTXMLBuildable,
                               public KVTXMLSerializable {
public:
    KVTContentPresentation(const KVTCore::KVTString& label = KVTCore::KVTString(),
                           const KVTCore::KVTString& id = KVTCore::KVTString());
    ~KVTContentPresentation() override;

    // Refuses an empty id.
    virtual void setID(const KVTCore::KVTString& id);
    virtual const KVTCore::KVTString& id() const { return _id; }
    virtual void setLabel(const KVTCore::KVTString& label) { _label = label; }
    virtual const KVTCore::KVTString& label() const { return _label; }
    // The presentation container it was last added to.
    virtual KVTContentPresentationContainer* container() const { return _container; }

    using KVTXMLBuildable::parseAttributeList;
    void parseAttributeList(const char** attributes) override;
    void serializeXML(KVTXMLSerializer& serializer, std::uint32_t flags) override;

private:
    friend class KVTContentPresentationContainer;

    KVTCore::KVTString _id;
    KVTCore::KVTString _label;
    KVTContentPresentationContainer* _container = nullptr;
};

// One view: the properties it shows (property references, owned), a tree of
// nodes (owned) and the property set or schema the view follows.
class KVTContentPresentationView : public KVTPropertyReferenceContainer,
                                   public KVTContentPresentationNodeContainer,
                                   public KVTXMLBuildable,
                                   public KVTXMLSerializable {
public:
    KVTContentPresentationView(const KVTCore::KVTString& label = KVTCore::KVTString(),
                               const KVTCore::KVTString& id = KVTCore::KVTString());
    ~KVTContentPresentationView() override;

    // Refuses an empty id.
    virtual void setID(const KVTCore::KVTString& id);
    virtual const KVTCore::KVTString& id() const { return _id; }
    virtual void setLabel(const KVTCore::KVTString& label) { _label = label; }
    virtual const KVTCore::KVTString& label() const { return _label; }
    // Each refuses an empty id and empties the other one.
    virtual void setPropertySetID(const KVTCore::KVTString& setId,
                                  bool useDefaultPropertyIfMissing);
    virtual const KVTCore::KVTString& propertySetID() const { return _setId; }
    virtual void setPropertySchemaID(const KVTCore::KVTString& schemaId,
                                     bool useDefaultPropertyIfMissing);
    virtual const KVTCore::KVTString& propertySchemaID() const { return _schemaId; }
    virtual bool useDefaultPropertyIfMissing() const { return _useDefaultPropertyIfMissing; }
    virtual void setHidden(bool hidden) { _hidden = hidden; }
    virtual bool hidden() const { return _hidden; }
    // The presentation it was last added to; null once removed.
    virtual KVTContentPresentationViewContainer* container() const { return _container; }

    // The index that holds this object, if any.
    KVTPresentationIndex* indexedBy() const noexcept { return _index; }
    void setIndexedBy(KVTPresentationIndex* index) noexcept { _index = index; }

    using KVTXMLBuildable::parseAttributeList;
    void parseAttributeList(const char** attributes) override;
    void serializeXML(KVTXMLSerializer& serializer, std::uint32_t flags) override;

    KVTXMLSerializable& propertyReferencesSerializer() noexcept
    {
        return KVTPropertyReferenceContainer::containerSerializer();
    }
    KVTXMLSerializable& nodesSerializer() noexcept
    {
        return KVTContentPresentationNodeContainer::containerSerializer();
    }

private:
    friend class KVTContentPresentationViewContainer;

    KVTCore::KVTString _id;
    KVTCore::KVTString _label;
    KVTCore::KVTString _setId;
    KVTCore::KVTString _schemaId;
    bool _useDefaultPropertyIfMissing = false;
    bool _hidden = false;
    KVTContentPresentationViewContainer* _container = nullptr;
    KVTPresentationIndex* _index = nullptr;
};

} // namespace KVTToolkit
