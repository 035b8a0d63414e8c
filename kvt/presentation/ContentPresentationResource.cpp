// Indexes the nodes and views that reading a document finishes, and writes the held presentations
// out again as a new XML document. The provide hooks fill the id indexes and the node list and
// stamp an object with setIndexedBy(this); the leaving hooks look for that stamp to take an object
// and the nodes below it out again. The indexes hold plain pointers, so an object has to leave
// them before it is freed. getInputStream runs serializeXML into a buffer, keeps a copy in
// _documents and returns a stream over that copy.
#define KVT_SOURCE_UNIT L"kvt/presentation/ContentPresentationResource"

#include "kvt/presentation/ContentPresentationResource.h"

#include "kvt/package/Content.h"
#include "kvt/package/writer/KVTXMLSerializer.h"
#include "kvt/presentation/ContentPresentation.h"
#include "kvt/presentation/ContentPresentationModelViewNode.h"
#include "kvt/presentation/ContentPresentationNode.h"
#include "kvtcore/BufferInputStream.h"
#include "kvtcore/BufferOutputStream.h"
#include "kvtcore/Exception.h"
#include "kvtcore/Pointer.h"
#include "kvtcore/UUID.h"

#include <cstring>
#include <new>
#include <unordered_set>

using namespace KVTCore;

namespace KVTToolkit {

// Only KVTResource gets the package reader; the presentation reader base is given null, so
// documentPackage() returns null here.
KVTContentPresentationResource::KVTContentPresentationResource(KVTPackageReader* reader)
    : KVTResource(reader), KVTContentPresentationReader(nullptr, eAllElements)
{
}

// The index members are destroyed after this body but before the base classes, so a clean-up in
// the reader base's own destructor would come too late.
KVTContentPresentationResource::~KVTContentPresentationResource()
{
    // Unfinished objects leave the indexes while those still exist.
    _discardUnfinished();
}

void KVTContentPresentationResource::addNamespace(const KVTString& prefix, const KVTString& uri)
{
    _namespaces.add(prefix, uri, "KVTToolkit::KVTContentPresentationResource::addNamespace",
                    KVT_THROW_UNIT);
}

KVTIterator<KVTContentPresentationNode*>* KVTContentPresentationResource::getAllNodes()
{
    // Nodes come in the order they were provided, including those without an id, which findNode
    // cannot reach.
    return _nodeList.iterator();
}

KVTContentPresentationNode* KVTContentPresentationResource::findNode(const KVTString& id)
{
    KVTContentPresentationNode** found = _nodeIndex.find(id);
    return found ? *found : nullptr;
}

KVTContentPresentationView* KVTContentPresentationResource::findView(const KVTString& id)
{
    KVTContentPresentationView** found = _viewIndex.find(id);
    return found ? *found : nullptr;
}

KVTContentPresentation*
KVTContentPresentationResource::provideContentPresentation(KVTContentPresentation* presentation)
{
    if (presentation)
        addPresentation(presentation);
    return presentation;
}

KVTContentPresentationView* KVTContentPresentationResource::provideView(KVTContentPresentationView* view)
{
    // A view without an id gets no stamp, so _viewLeaving later passes over the view index for it.
    if (!view || view->id().unitCount() == 0)
        return view;
    _viewIndex.insert(view->id(), view, true);
    view->setIndexedBy(this);
    return view;
}

void KVTContentPresentationResource::_indexNode(KVTContentPresentationNode* node)
{
    if (!node)
        return;
    // The list takes nodes without an id too; only the id index needs one.
    _nodeList.push_back(node);
    if (node->id().unitCount() != 0)
        _nodeIndex.insert(node->id(), node, true);
    node->setIndexedBy(this);
}

KVTContentPresentationNode* KVTContentPresentationResource::provideNode(KVTContentPresentationNode* node)
{
    _indexNode(node);
    return node;
}

KVTContentPresentationReferenceNode*
KVTContentPresentationResource::provideReferenceNode(KVTContentPresentationReferenceNode* node)
{
    _indexNode(node);
    return node;
}

KVTContentPresentationModelViewNode*
KVTContentPresentationResource::provideSceneNode(KVTContentPresentationModelViewNode* node)
{
    _indexNode(node);
    return node;
}

// Walks the tree with an explicit stack and collects first, so that _nodeList is scanned once for
// the whole subtree and not once per node.
void KVTContentPresentationResource::_dropNodes(std::vector<KVTContentPresentationNodeContainer*> work)
{
    std::unordered_set<KVTContentPresentationNode*> doomed;
    while (!work.empty()) {
        KVTContentPresentationNodeContainer* container = work.back();
        work.pop_back();
        // A view fails this cast and only passes its nodes on; a node without this resource's
        // stamp is left alone, yet the nodes below it are still visited.
        if (auto* node = dynamic_cast<KVTContentPresentationNode*>(container)) {
            if (node->indexedBy() == this) {
                doomed.insert(node);
                node->setIndexedBy(nullptr);
            }
        }
        KVTPointer<KVTIterator<KVTContentPresentationNode*>> nodes(container->getNodes());
        for (; nodes && nodes->valid(); nodes->next())
            work.push_back(nodes->get());
    }
    if (doomed.empty())
        return;
    // Runs downwards: erasing entry 2 of 5 can only move entries 3 and 4, which have been tested
    // already.
    for (std::size_t i = _nodeList.size(); i-- > 0;)
        if (doomed.count(_nodeList[i]))
            _nodeList.eraseAt(i);
    for (KVTContentPresentationNode* node : doomed) {
        // When two nodes share an id, the entry may belong to the other one and must then stay.
        KVTContentPresentationNode** held = _nodeIndex.find(node->id());
        if (held && *held == node)
            _nodeIndex.erase(node->id());
    }
}

void KVTContentPresentationResource::_nodeLeaving(KVTContentPresentationNode* node)
{
    _dropNodes({node});
}

void KVTContentPresentationResource::_viewLeaving(KVTContentPresentationView* view)
{
    // A view without the stamp is not in the index, but nodes below it may be, so _dropNodes runs
    // in either case.
    if (view->indexedBy() == this) {
        view->setIndexedBy(nullptr);
        KVTContentPresentationView** held = _viewIndex.find(view->id());
        if (held && *held == view)
            _viewIndex.erase(view->id());
    }
    _dropNodes({view});
}

void KVTContentPresentationResource::_leaving(KVTContentPresentation* presentation)
{
    KVTPointer<KVTIterator<KVTContentPresentationView*>> views(presentation->getViews());
    for (; views && views->valid(); views->next())
        _viewLeaving(views->get());
}

KVTInputStream* KVTContentPresentationResource::getInputStream(bool)
{
    {
        KVTPointer<KVTIterator<KVTContentPresentation*>> presentations(getPresentations());
        if (!presentations || !presentations->valid())
            return KVTResource::getInputStream(false);
    }
    KVTPointer<KVTBufferOutputStream> out(new (std::nothrow) KVTBufferOutputStream(16384, 0));
    if (!out)
        KVT_THROW(KVTMemoryException, L"Failed to allocate stream",
                  "KVTToolkit::KVTContentPresentationResource::getInputStream");
    KVTUUID identifiers;
    KVTPointer<KVTXMLSerializer> serializer(new (std::nothrow) KVTXMLSerializer(identifiers));
    if (!serializer)
        KVT_THROW(KVTMemoryException, L"Failed to allocate serializer",
                  "KVTToolkit::KVTContentPresentationResource::getInputStream");
    serializer->attach(*out);
    serializeXML(*serializer, eContentPresentation);
    serializer->detach();

    const std::uint32_t bytes = out->bytes();
    // The copy outlives the output stream, which is freed on return; an empty document still gets
    // one byte, so there is a buffer to point at.
    std::unique_ptr<unsigned char[]> document(new (std::nothrow) unsigned char[bytes ? bytes : 1]);
    if (!document)
        KVT_THROW(KVTMemoryException, L"Failed to allocate stream",
                  "KVTToolkit::KVTContentPresentationResource::getInputStream");
    if (bytes)
        std::memcpy(document.get(), out->data(), bytes);
    // Stored before the stream is made: growing the vector moves the owning pointers and not the
    // buffers, so earlier streams keep valid data.
    _documents.push_back(std::move(document));
    auto* stream = new (std::nothrow) KVTBufferInputStream(_documents.back().get(), bytes);
    if (!stream)
        KVT_THROW(KVTMemoryException, L"Failed to allocate stream",
                  "KVTToolkit::KVTContentPresentationResource::getInputStream");
    return stream;
}

void KVTContentPresentationResource::registerContent(KVTContent* content)
{
    if (content != nullptr)
        addContentID(content->id());
}

void KVTContentPresentationResource::serializeXML(KVTXMLSerializer& serializer, std::uint32_t flags)
{
    // Tested first: with eDescriptor also set the document form still wins, and in this method
    // that bit then only chooses the prefix.
    if (flags & eContentPresentation) {
        const KVTString prefix = (flags & eDescriptor) ? namespaceXML(flags) : KVTString();
        serializer.startElement(KVTXMLSerializer::Name::Literal(L"ContentPresentation"), prefix);
        _namespaces.serialize(serializer);
        // Always written as 1.0, whatever was read.
        serializer.addAttribute(KVTXMLSerializer::Name::Literal(L"version"), KVTXMLSerializer::FormatVersion(1.0), KVTString());
        containerSerializer().serializeXML(serializer, flags);
        serializer.endElement();
        return;
    }
    if (flags & eDescriptor) {
        const KVTString prefix = namespaceXML(flags);
        // eElementOpen means the caller has started the element already; the matching endElement
        // below runs in both cases.
        if (!(flags & eElementOpen))
            serializer.startElement(KVTXMLSerializer::Name::Literal(L"ContentPresentationResource"), prefix);
        containerSerializer().serializeXML(serializer, flags | eElementOpen);
        KVTResource::serializeXML(serializer, flags | eElementOpen);
        propertiesSerializer().serializeXML(serializer, flags & ~eElementOpen);
        serializer.endElement();
        return;
    }
    KVTResource::serializeXML(serializer, flags);
}

} // namespace KVTToolkit
