#pragma once

#include "kvt/package/Resource.h"
#include "kvt/presentation/ContentPresentationReader.h"
#include "kvt/presentation/utility/NamespaceMap.h"
#include "kvt/presentation/utility/PresentationContainers.h"
#include "kvtcore/SkipList.h"
#include "kvtcore/Vector.h"

#include <memory>
#include <vector>

namespace KVTToolkit {

// The package resource that carries a section's presentations: it holds
// them, reads its document into itself and writes a fresh document as its
// bytes. Nodes and views read from the document are indexed by id; an
// object that leaves the tree (replaced by a sibling with its id, or
// removed) leaves the indexes with everything below it.
class KVTContentPresentationResource : public KVTResource,
                                       public KVTContentPresentationContainer,
                                       public KVTContentPresentationReader,
                                       private KVTPresentationIndex {
public:
    explicit KVTContentPresentationResource(KVTPackageReader* reader);
    ~KVTContentPresentationResource() override;

    // A new document, or without presentations the resource's own bytes.
    // The stream reads a buffer the resource keeps: it must not outlive it.
    KVTCore::KVTInputStream* getInputStream(bool cache) override;
    // The caller deletes the iterator.
    virtual KVTCore::KVTIterator<KVTContentPresentationNode*>* getAllNodes();
    virtual KVTContentPresentationNode* findNode(const KVTCore::KVTString& id);
    virtual KVTContentPresentationView* findView(const KVTCore::KVTString& id);

    void serializeXML(KVTXMLSerializer& serializer, std::uint32_t flags) override;
    // A reference node written in the descriptor form names an element of
    // this content: the resource lists the content's id.
    void registerContent(KVTContent* content) override;
    void addNamespace(const KVTCore::KVTString& prefix, const KVTCore::KVTString& uri) override;
    const KVTXMLNamespaceMap& namespaces() const noexcept { return _namespaces; }
    float version() const noexcept { return _version; }

    KVTContentPresentation* provideContentPresentation(KVTContentPresentation* presentation) override;
    KVTContentPresentationView* provideView(KVTContentPresentationView* view) override;
    KVTContentPresentationNode* provideNode(KVTContentPresentationNode* node) override;
    KVTContentPresentationReferenceNode*
    provideReferenceNode(KVTContentPresentationReferenceNode* node) override;
    KVTContentPresentationModelViewNode*
    provideSceneNode(KVTContentPresentationModelViewNode* node) override;

protected:
    void _leaving(KVTContentPresentation* presentation) override;

private:
    void _viewLeaving(KVTContentPresentationView* view) override;
    void _nodeLeaving(KVTContentPresentationNode* node) override;
    void _indexNode(KVTContentPresentationNode* node);
    // Drops every indexed node at or below the containers given.
    void _dropNodes(std::vector<KVTContentPresentationNodeContainer*> work);

    KVTXMLNamespaceMap _namespaces;
    // Every document written; earlier streams stay readable.
    std::vector<std::unique_ptr<unsigned char[]>> _documents;
    float _version = 1.0f;
    KVTCore::KVTStringKeySkipList<KVTContentPresentationNode*> _nodeIndex;
    KVTCore::KVTOrderedVector<KVTContentPresentationNode*> _nodeList;
    KVTCore::KVTStringKeySkipList<KVTContentPresentationView*> _viewIndex;
};

} // namespace KVTToolkit
