#pragma once

#include "kvt/package/XMLElement.h"
#include "kvt/presentation/utility/PresentationContainers.h"
#include "kvtcore/String.h"

#include <vector>

namespace KVTToolkit {

class KVTContentElement;
class KVTPropertyReference;
class KVTResource;
class KVTSection;

// A labelled entry of a view's tree, with icons, exclusivity and visibility
// flags and child nodes, which it owns.
class KVTContentPresentationNode : public KVTContentPresentationNodeContainer,
                                   public KVTXMLBuildable,
                                   public KVTXMLSerializable {
public:
    KVTContentPresentationNode(const KVTCore::KVTString& label = KVTCore::KVTString(),
                               const KVTCore::KVTString& id = KVTCore::KVTString());
    ~KVTContentPresentationNode() override;

    // Refuses an empty id.
    virtual void setID(const KVTCore::KVTString& id);
    virtual const KVTCore::KVTString& id() const { return _id; }
    virtual void setLabel(const KVTCore::KVTString& label) { _label = label; }
    virtual const KVTCore::KVTString& label() const { return _label; }
    // The icon resources give the icon URIs when those are empty on write;
    // the one-argument forms leave the section as it was.
    virtual void setDefaultIconResource(KVTResource* resource) { _defaultIcon.resource = resource; }
    virtual void setDefaultIconResource(KVTResource* resource, KVTSection* section);
    virtual void setDefaultIconURI(const KVTCore::KVTString& uri) { _defaultIconURI = uri; }
    virtual const KVTCore::KVTString& defaultIconURI() const { return _defaultIconURI; }
    virtual void setActiveIconResource(KVTResource* resource) { _activeIcon.resource = resource; }
    virtual void setActiveIconResource(KVTResource* resource, KVTSection* section);
    virtual void setActiveIconURI(const KVTCore::KVTString& uri) { _activeIconURI = uri; }
    virtual const KVTCore::KVTString& activeIconURI() const { return _activeIconURI; }
    virtual void setExpandedIconResource(KVTResource* resource) { _expandedIcon.resource = resource; }
    virtual void setExpandedIconResource(KVTResource* resource, KVTSection* section);
    virtual void setExpandedIconURI(const KVTCore::KVTString& uri) { _expandedIconURI = uri; }
    virtual const KVTCore::KVTString& expandedIconURI() const { return _expandedIconURI; }
    virtual void addChildNode(KVTContentPresentationNode* child) { addNode(child); }
    virtual KVTCore::KVTIterator<KVTContentPresentationNode*>* getChildNodes() { return getNodes(); }
    virtual void removeChildNode(KVTContentPresentationNode* child, bool destroy)
    {
        removeNode(child, destroy);
    }
    virtual void setExclusivity(bool exclusivity) { _exclusivity = exclusivity; }
    virtual bool exclusivity() const { return _exclusivity; }
    virtual void setHidden(bool hidden) { _hidden = hidden; }
    virtual bool hidden() const { return _hidden; }
    // The container the node was last added to.
    virtual KVTContentPresentationNodeContainer* parentContainer() const { return _parentContainer; }

    // The index that holds this object, if any.
    KVTPresentationIndex* indexedBy() const noexcept { return _index; }
    void setIndexedBy(KVTPresentationIndex* index) noexcept { _index = index; }

    using KVTXMLBuildable::parseAttributeList;
    void parseAttributeList(const char** attributes) override;
    void serializeXML(KVTXMLSerializer& serializer, std::uint32_t flags) override;

protected:
    struct IconSource {
        KVTResource* resource = nullptr;
        KVTSection* section = nullptr;
    };
    // "resource=<object id>" of the resource (which is given an object id
    // when it has none); empty without a resource. The section is not part
    // of the text yet.
    static void _buildResourceURI(const IconSource& source, KVTCore::KVTString& target,
                                  KVTXMLSerializer& serializer);
    // The node's attributes and children into an open element.
    void _serializeNode(KVTXMLSerializer& serializer, std::uint32_t flags);

    KVTXMLSerializer* _currentSerializer = nullptr;

private:
    friend class KVTContentPresentationNodeContainer;

    KVTCore::KVTString _id;
    KVTCore::KVTString _label;
    bool _exclusivity = false;
    KVTCore::KVTString _defaultIconURI;
    KVTCore::KVTString _activeIconURI;
    KVTCore::KVTString _expandedIconURI;
    IconSource _defaultIcon;
    IconSource _activeIcon;
    IconSource _expandedIcon;
    bool _hidden = false;
    KVTContentPresentationNodeContainer* _parentContainer = nullptr;
    KVTPresentationIndex* _index = nullptr;
};

// A node that points at content: a content element, a package resource, a
// free URI, and URIs per property reference. The URIs by property reference
// keep the order they were set in, so writing is reproducible.
class KVTContentPresentationReferenceNode : public KVTContentPresentationNode {
public:
    KVTContentPresentationReferenceNode(const KVTCore::KVTString& label = KVTCore::KVTString(),
                                        const KVTCore::KVTString& id = KVTCore::KVTString());
    ~KVTContentPresentationReferenceNode() override;

    // Also sets contentElementRefs to the element's id.
    virtual void setContentElement(KVTContentElement* element);
    KVTContentElement* contentElement() const noexcept { return _contentElement; }
    virtual const KVTCore::KVTString& contentElementRefs() const { return _contentElementRefs; }
    // Clears the resource pointer.
    virtual void setResourceURI(const KVTCore::KVTString& uri);
    // Empty the resource URI.
    virtual void setResource(KVTResource* resource);
    virtual void setResource(KVTResource* resource, KVTSection* section);
    virtual const KVTCore::KVTString& resourceURI() const { return _resourceURI; }
    // Refuse an empty uri; an entry of the same key is replaced.
    virtual void setPropertyReferenceURI(const KVTCore::KVTString& propertyReferenceId,
                                         const KVTCore::KVTString& uri);
    virtual void setPropertyReferenceURI(KVTPropertyReference* reference,
                                         const KVTCore::KVTString& uri);
    // By the reference, else by its id, else the empty text.
    virtual const KVTCore::KVTString& propertyReferenceURI(const KVTPropertyReference* reference) const;
    virtual void setURI(const KVTCore::KVTString& uri) { _uri = uri; }
    virtual const KVTCore::KVTString& uri() const { return _uri; }

    void parseAttributeList(const char** attributes) override;
    void serializeXML(KVTXMLSerializer& serializer, std::uint32_t flags) override;

private:
    KVTContentPresentationContainer* _presentationContainer() const;

    template <class Key>
    struct Entry {
        Key key;
        KVTCore::KVTString uri;
    };

    KVTContentElement* _contentElement = nullptr;
    KVTCore::KVTString _contentElementRefs;
    KVTCore::KVTString _resourceURI;
    IconSource _resource;
    KVTCore::KVTString _uri;
    std::vector<Entry<KVTPropertyReference*>> _byReference;
    std::vector<Entry<KVTCore::KVTString>> _byReferenceId;
    KVTCore::KVTString _emptyURI;
};

} // namespace KVTToolkit
