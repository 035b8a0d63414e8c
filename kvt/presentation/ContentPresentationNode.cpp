/*
 * Implements the nodes of a presentation tree: plain nodes with labels and icons, and reference
 * nodes that also point to content, a resource and per-property URIs. Parsing runs from base to
 * derived class over the same attribute array. Writing shares _serializeNode, which adds the
 * common attributes to an element that is already open and then descends into the children;
 * eElementOpen tells a class that a derived one has opened that element. Ids and resource URIs
 * that are still empty are made up during writing and kept in the objects.
 */
#include "kvt/presentation/ContentPresentationNode.h"

#include "kvt/package/ContentElement.h"
#include "kvt/package/Resource.h"
#include "kvt/package/utility/AttributeReader.h"
#include "kvt/package/writer/KVTXMLSerializer.h"
#include "kvt/presentation/ContentPresentation.h"
#include "kvt/presentation/PropertyReference.h"
#include "kvtcore/Exception.h"

#include <algorithm>
#include <cstring>

using namespace KVTCore;

namespace KVTToolkit {

namespace {

bool isTrueValue(const char* value)
{
    return std::strcmp(value, "true") == 0;
}

const KVTString noNodeText;

// Used by both setPropertyReferenceURI overloads, before they touch their lists, so a refused URI
// leaves the node unchanged.
void requireURI(const KVTString& uri)
{
    static constexpr const wchar_t* kvtSourceUnit =
        L"kvt/presentation/ContentPresentationReferenceNode";
    if (uri.unitCount() == 0)
        KVT_THROW(KVTInvalidArgumentException, L"URI cannot be a null string",
                  "KVTToolkit::KVTContentPresentationReferenceNode::setPropertyReferenceURI");
}

} // namespace

KVTContentPresentationNode::KVTContentPresentationNode(const KVTString& label, const KVTString& id)
    : _id(id), _label(label)
{
}

KVTContentPresentationNode::~KVTContentPresentationNode() = default;

void KVTContentPresentationNode::setID(const KVTString& id)
{
    // Compared before the assignment, since _id equals id afterwards; a node without a parent, or
    // given the id it already has, sends no notice.
    const bool held = _parentContainer && !(_id == id);
    KVTAssignPresentationId(_id, id, L"A null id cannot be assigned to a content presentation node",
                            "KVTToolkit::KVTContentPresentationNode::setID",
                            L"kvt/presentation/ContentPresentationNode");
    if (held)
        KVTPresentationIdChanged();
}

// Only the source is stored here. The URI is derived from it in _serializeNode, and only if no
// default icon URI is held by then.
void KVTContentPresentationNode::setDefaultIconResource(KVTResource* resource, KVTSection* section)
{
    _defaultIcon = {resource, section};
}

void KVTContentPresentationNode::setActiveIconResource(KVTResource* resource, KVTSection* section)
{
    _activeIcon = {resource, section};
}

void KVTContentPresentationNode::setExpandedIconResource(KVTResource* resource,
                                                         KVTSection* section)
{
    _expandedIcon = {resource, section};
}

void KVTContentPresentationNode::parseAttributeList(const char** attributes)
{
    KVTRequireAttributes(attributes, "KVTToolkit::KVTContentPresentationNode::parseAttributeList");
    KVTReadAttributes(
        attributes,
        {"id", "label", "hidden", "exclusivity", "defaultIconURI", "activeIconURI",
         "expandedIconURI"},
        [&](std::size_t index, const char* value) {
            // The index is the position in the name list above, so adding or moving a name means
            // renumbering the cases. The default case stands for "expandedIconURI".
            switch (index) {
            case 0: setID(KVTString(value)); break;
            case 1: setLabel(KVTString(value)); break;
            case 2: setHidden(isTrueValue(value)); break;
            case 3: setExclusivity(isTrueValue(value)); break;
            case 4: setDefaultIconURI(KVTString(value)); break;
            case 5: setActiveIconURI(KVTString(value)); break;
            default: setExpandedIconURI(KVTString(value)); break;
            }
        },
        0);
}

// Turns a resource into a URI that names it by object id: id "42" gives "resource=42". Without a
// resource the target is emptied.
void KVTContentPresentationNode::_buildResourceURI(const IconSource& source, KVTString& target,
                                                   KVTXMLSerializer& serializer)
{
    if (!source.resource) {
        target.destroy();
        return;
    }
    // A resource without an id gets one that is stored on the resource itself, so other URIs built
    // for it later carry the same id.
    if (source.resource->objectId().unitCount() == 0)
        source.resource->setObjectID(serializer.nextUUID(true));
    KVTString uri(L"resource=");
    uri.append(source.resource->objectId());
    target = uri;
}

// Expects the caller to have opened an element and to close it. The attributes must all be added
// before the children are written at the end.
void KVTContentPresentationNode::_serializeNode(KVTXMLSerializer& serializer, std::uint32_t flags)
{
    _currentSerializer = &serializer;
    if (_id.unitCount() == 0)
        setID(serializer.nextUUID(true));
    serializer.addAttribute(KVTXMLSerializer::Name::Literal(L"id"), _id, noNodeText);
    serializer.addAttribute(KVTXMLSerializer::Name::Literal(L"label"), _label, noNodeText);
    if (_exclusivity)
        serializer.addAttribute(KVTXMLSerializer::Name::Literal(L"exclusivity"), L"true", noNodeText);
    if (_hidden)
        serializer.addAttribute(KVTXMLSerializer::Name::Literal(L"hidden"), L"true", noNodeText);
    // The table holds references, not copies, so a URI built in the loop ends up in the node's own
    // member.
    struct Icon {
        KVTXMLSerializer::Name name;
        KVTString& uri;
        const IconSource& source;
    } icons[] = {{KVTXMLSerializer::Name::Literal(L"defaultIconURI"), _defaultIconURI, _defaultIcon},
                 {KVTXMLSerializer::Name::Literal(L"activeIconURI"), _activeIconURI, _activeIcon},
                 {KVTXMLSerializer::Name::Literal(L"expandedIconURI"), _expandedIconURI, _expandedIcon}};
    for (Icon& icon : icons) {
        // A URI that is already present takes precedence over the icon's resource.
        if (icon.uri.unitCount() == 0 && icon.source.resource)
            _buildResourceURI(icon.source, icon.uri, serializer);
        serializer.addAttribute(icon.name, icon.uri, noNodeText);
    }
    // Checked only when there are children to descend into, so a leaf may sit at the deepest level
    // while the recursion stays bounded.
    if (count() != 0)
        serializer.requireNestingBelow(KVTXMLSerializer::MaxNesting);
    // Children have to open elements of their own; with the flag still set they would add their
    // attributes to this node's element.
    containerSerializer().serializeXML(serializer, flags & ~eElementOpen);
}

void KVTContentPresentationNode::serializeXML(KVTXMLSerializer& serializer, std::uint32_t flags)
{
    // Nothing is written for the node itself in this mode, but the walk still recurses and so
    // needs the same depth check.
    if (!(flags & eContentPresentation)) {
        if (count() != 0)
            serializer.requireNestingBelow(KVTXMLSerializer::MaxNesting);
        containerSerializer().serializeXML(serializer, flags);
        return;
    }
    const bool open = flags & eElementOpen;
    if (!open)
        serializer.startElement(KVTXMLSerializer::Name::Literal(L"Node"), noNodeText);
    _serializeNode(serializer, flags);
    if (!open)
        serializer.endElement();
}

KVTContentPresentationReferenceNode::KVTContentPresentationReferenceNode(const KVTString& label,
                                                                         const KVTString& id)
    : KVTContentPresentationNode(label, id)
{
}

KVTContentPresentationReferenceNode::~KVTContentPresentationReferenceNode() = default;

KVTContentPresentationContainer* KVTContentPresentationReferenceNode::_presentationContainer() const
{
    // Up through parent nodes to the view, its presentation and the
    // presentation's container; null for a node not attached that far.
    KVTContentPresentationNodeContainer* at = parentContainer();
    // The cap on steps ends the walk with null even if the parent links form a loop.
    for (std::size_t steps = 0; at && steps < 1000000; ++steps) {
        if (auto* node = dynamic_cast<KVTContentPresentationNode*>(at)) {
            at = node->parentContainer();
            continue;
        }
        // A container that is not a node must be a view for the walk to continue. A view that has
        // been removed has a null container, the cast then gives null, and so does the method.
        auto* view = dynamic_cast<KVTContentPresentationView*>(at);
        if (!view)
            return nullptr;
        auto* presentation = dynamic_cast<KVTContentPresentation*>(view->container());
        return presentation ? presentation->container() : nullptr;
    }
    return nullptr;
}

// The id is read at this moment and is the text written later, so the element should have its id
// before it is set here. Passing null clears both the pointer and the text.
void KVTContentPresentationReferenceNode::setContentElement(KVTContentElement* element)
{
    _contentElement = element;
    if (element)
        _contentElementRefs = element->id();
    else
        _contentElementRefs.destroy();
}

// URI and resource replace each other: setting one clears the other, so serializeXML never has to
// choose between two explicit values.
void KVTContentPresentationReferenceNode::setResourceURI(const KVTString& uri)
{
    _resourceURI = uri;
    _resource.resource = nullptr;
}

void KVTContentPresentationReferenceNode::setResource(KVTResource* resource)
{
    _resource.resource = resource;
    _resourceURI.destroy();
}

void KVTContentPresentationReferenceNode::setResource(KVTResource* resource, KVTSection* section)
{
    _resource = {resource, section};
    _resourceURI.destroy();
}

void KVTContentPresentationReferenceNode::setPropertyReferenceURI(const KVTString& propertyReferenceId,
                                                                  const KVTString& uri)
{
    requireURI(uri);
    // Each id has one entry at most: a repeated call replaces the URI and a new id is appended.
    for (auto& entry : _byReferenceId) {
        if (entry.key == propertyReferenceId) {
            entry.uri = uri;
            return;
        }
    }
    _byReferenceId.push_back({propertyReferenceId, uri});
}

// Entries are keyed by the pointer, which serializeXML later dereferences, so the reference must
// stay alive as long as this node may be written. An empty URI throws even when the reference is
// null, because that check comes first.
void KVTContentPresentationReferenceNode::setPropertyReferenceURI(KVTPropertyReference* reference,
                                                                  const KVTString& uri)
{
    requireURI(uri);
    if (!reference)
        return; // nothing to key the entry by
    for (auto& entry : _byReference) {
        if (entry.key == reference) {
            entry.uri = uri;
            return;
        }
    }
    _byReference.push_back({reference, uri});
}

// An entry made for the object itself wins over one made for its id. With "x" stored by pointer
// and "y" stored by the same reference's id, the result is "x". A null or unlisted reference gives
// the empty URI.
const KVTString& KVTContentPresentationReferenceNode::propertyReferenceURI(
    const KVTPropertyReference* reference) const
{
    for (const auto& entry : _byReference)
        if (entry.key == reference)
            return entry.uri;
    if (reference)
        for (const auto& entry : _byReferenceId)
            if (entry.key == reference->id())
                return entry.uri;
    return _emptyURI;
}

void KVTContentPresentationReferenceNode::parseAttributeList(const char** attributes)
{
    KVTContentPresentationNode::parseAttributeList(attributes);
    KVTReadAttributes(
        attributes, {"contentElementRefs", "resourceURI", "uri"},
        [&](std::size_t index, const char* value) {
            switch (index) {
            // Only the text is taken over; the content element pointer is not resolved here.
            case 0: _contentElementRefs.assign(value); break;
            case 1: setResourceURI(KVTString(value)); break;
            default: setURI(KVTString(value)); break;
            }
        },
        0);
}

void KVTContentPresentationReferenceNode::serializeXML(KVTXMLSerializer& serializer,
                                                       std::uint32_t flags)
{
    if (!(flags & eContentPresentation)) {
        // Outside the presentation pass, only the descriptor pass does any work; with neither flag
        // the children are skipped as well.
        if (!(flags & eDescriptor))
            return;
        // Makes the content that this node points to known to the top container. A node not yet
        // attached up to that container registers nothing, but its children are still visited.
        if (_contentElement && _contentElement->content())
            if (KVTContentPresentationContainer* top = _presentationContainer())
                top->registerContent(_contentElement->content());
        KVTContentPresentationNode::serializeXML(serializer, flags);
        return;
    }
    const bool open = flags & eElementOpen;
    if (!open)
        serializer.startElement(KVTXMLSerializer::Name::Literal(L"ReferenceNode"), noNodeText);
    serializer.addAttribute(KVTXMLSerializer::Name::Literal(L"contentElementRefs"), _contentElementRefs, noNodeText);
    // Derived from the resource only while no URI is held, and done before the attribute is
    // written.
    if (_resourceURI.unitCount() == 0 && _resource.resource)
        _buildResourceURI(_resource, _resourceURI, serializer);
    serializer.addAttribute(KVTXMLSerializer::Name::Literal(L"resourceURI"), _resourceURI, noNodeText);
    serializer.addAttribute(KVTXMLSerializer::Name::Literal(L"uri"), _uri, noNodeText);
    _serializeNode(serializer, flags | eElementOpen);
    // Whoever opened the element also closes it; the URI block below is written only into a
    // ReferenceNode element started here.
    if (open)
        return;
    if (!_byReference.empty() || !_byReferenceId.empty()) {
        serializer.startElement(KVTXMLSerializer::Name::Literal(L"PropertyReferenceURIs"), noNodeText);
        for (auto& entry : _byReference) {
            // The entry can only be matched to its property reference by id, so a missing one is
            // generated and stored on the reference before it is written.
            if (entry.key->id().unitCount() == 0)
                entry.key->setID(serializer.nextUUID(true));
            serializer.startElement(KVTXMLSerializer::Name::Literal(L"PropertyReferenceURI"), noNodeText);
            serializer.addAttribute(KVTXMLSerializer::Name::Literal(L"propertyReferenceID"), entry.key->id(), noNodeText);
            serializer.addAttribute(KVTXMLSerializer::Name::Literal(L"uri"), entry.uri, noNodeText);
            serializer.endElement();
        }
        // Sorting pointers gives output in key order, independent of the order of the calls, while
        // _byReferenceId itself keeps its order. The pointers stay valid because the list does not
        // change during the loop. Entries keyed by object come first, in the order they were
        // added.
        std::vector<const Entry<KVTString>*> byId;
        for (const auto& entry : _byReferenceId)
            byId.push_back(&entry);
        std::sort(byId.begin(), byId.end(),
                  [](const Entry<KVTString>* a, const Entry<KVTString>* b) { return a->key < b->key; });
        for (const Entry<KVTString>* entry : byId) {
            serializer.startElement(KVTXMLSerializer::Name::Literal(L"PropertyReferenceURI"), noNodeText);
            serializer.addAttribute(KVTXMLSerializer::Name::Literal(L"propertyReferenceID"), entry->key, noNodeText);
            serializer.addAttribute(KVTXMLSerializer::Name::Literal(L"uri"), entry->uri, noNodeText);
            serializer.endElement();
        }
        serializer.endElement();
    }
    serializer.endElement();
}

} // namespace KVTToolkit
