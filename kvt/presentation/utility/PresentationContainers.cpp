#include "kvt/presentation/utility/PresentationContainers.h"

#include "kvt/package/writer/KVTXMLSerializer.h"
#include "kvt/presentation/ContentPresentation.h"
#include "kvt/presentation/ContentPresentationNode.h"
#include "kvt/presentation/PropertyReference.h"
#include "kvtcore/Exception.h"
#include "kvtcore/Pointer.h"

#include <vector>

using namespace KVTCore;

namespace KVTToolkit {

void KVTAssignPresentationId(KVTString& target, const KVTString& id, const wchar_t* message,
                             const char* function, const wchar_t* sourceUnit)
{
    if (id.unitCount() == 0)
        throw KVTInvalidArgumentException(message, function, sourceUnit, __LINE__);
    target = id;
}

template <class T>
KVTPresentationList<T>::~KVTPresentationList()
{
    for (std::size_t i = 0; i < _elements.size(); ++i) {
        T* element = _elements[i];
        _elements[i] = nullptr;
        delete element;
    }
}

// Nodes own nodes: each node's children join the work list before the node
// goes, so a hostile depth never deepens the stack.
template <>
KVTPresentationList<KVTContentPresentationNode>::~KVTPresentationList()
{
    std::vector<KVTContentPresentationNode*> doomed;
    for (std::size_t i = 0; i < _elements.size(); ++i)
        doomed.push_back(_elements[i]);
    _elements.clear();
    while (!doomed.empty()) {
        KVTContentPresentationNode* node = doomed.back();
        doomed.pop_back();
        KVTPresentationList<KVTContentPresentationNode>& children = *node;
        for (std::size_t i = 0; i < children._elements.size(); ++i)
            doomed.push_back(children._elements[i]);
        children._elements.clear();
        delete node;
    }
}

template <class T>
void KVTPresentationList<T>::_leaving(T*)
{
}

template <class T>
void KVTPresentationList<T>::_add(T* element, const wchar_t* nullMessage, const char* function,
                                  const wchar_t* sourceUnit)
{
    if (!element)
        throw KVTInvalidArgumentException(nullMessage, function, sourceUnit, __LINE__);
    // A node holding itself would delete itself with itself.
    if (dynamic_cast<const void*>(element) == dynamic_cast<const void*>(this))
        throw KVTInvalidArgumentException(L"An element cannot hold itself", function, sourceUnit,
                                          __LINE__);
    std::size_t position = _elements.size();
    if (element->id().unitCount() != 0) {
        for (std::size_t i = 0; i < _elements.size(); ++i) {
            T* held = _elements[i];
            if (!(held->id() == element->id()))
                continue;
            if (held == element)
                return; // already here: left in place
            _leaving(held);
            _elements.eraseAt(i);
            delete held;
            position = i;
            break;
        }
    }
    _adopt(element);
    _elements.insertAt(element, position);
}

template <class T>
KVTIterator<T*>* KVTPresentationList<T>::_iterator() const
{
    return _elements.iterator();
}

template <class T>
void KVTPresentationList<T>::_remove(T* element, bool destroy)
{
    std::size_t at;
    if (element && _elements.findFirst(element, at))
        _leaving(element);
    _elements.erase(element);
    if (destroy && element)
        delete element;
}

template <class T>
void KVTPresentationList<T>::_Serializer::serializeXML(KVTXMLSerializer& serializer,
                                                       std::uint32_t flags)
{
    KVTPointer<KVTIterator<T*>> elements(_list->_iterator());
    if (!elements)
        return;
    if (!(flags & eContentPresentation)) {
        for (; elements->valid(); elements->next())
            elements->get()->serializeXML(serializer, flags);
        return;
    }
    if (!elements->valid())
        return;
    KVTString prefix;
    if (flags & eDescriptor)
        prefix = namespaceXML(flags);
    serializer.startElement(_wrapper, prefix);
    for (; elements->valid(); elements->next())
        elements->get()->serializeXML(serializer, flags);
    serializer.endElement();
}

template class KVTPresentationList<KVTContentPresentation>;
template class KVTPresentationList<KVTContentPresentationView>;
template class KVTPresentationList<KVTContentPresentationNode>;
template class KVTPresentationList<KVTPropertyReference>;

KVTContentPresentationContainer::KVTContentPresentationContainer()
    : KVTPresentationList(L"Presentations")
{
}

KVTContentPresentationContainer::~KVTContentPresentationContainer() = default;

void KVTContentPresentationContainer::addPresentation(KVTContentPresentation* presentation)
{
    _add(presentation, L"A non-null presentation must be provided",
         "KVTToolkit::KVTContentPresentationContainer::addPresentation",
         L"kvt/presentation/utility/ContentPresentationContainer");
}

KVTIterator<KVTContentPresentation*>* KVTContentPresentationContainer::getPresentations()
{
    return _iterator();
}

void KVTContentPresentationContainer::removePresentation(KVTContentPresentation* presentation,
                                                         bool destroy)
{
    _remove(presentation, destroy);
}

void KVTContentPresentationContainer::registerContent(KVTContent*) {}

void KVTContentPresentationContainer::_adopt(KVTContentPresentation* presentation)
{
    presentation->_container = this;
}

KVTContentPresentationViewContainer::KVTContentPresentationViewContainer()
    : KVTPresentationList(L"Views")
{
}

KVTContentPresentationViewContainer::~KVTContentPresentationViewContainer() = default;

void KVTContentPresentationViewContainer::addView(KVTContentPresentationView* view)
{
    _add(view, L"A non-null view must be provided",
         "KVTToolkit::KVTContentPresentationViewContainer::addView",
         L"kvt/presentation/utility/ContentPresentationViewContainer");
}

KVTIterator<KVTContentPresentationView*>* KVTContentPresentationViewContainer::getViews()
{
    return _iterator();
}

void KVTContentPresentationViewContainer::removeView(KVTContentPresentationView* view,
                                                     bool destroy)
{
    if (!view)
        return;
    view->_container = nullptr;
    _remove(view, destroy);
}

void KVTContentPresentationViewContainer::_adopt(KVTContentPresentationView* view)
{
    view->_container = this;
}

void KVTContentPresentationViewContainer::_leaving(KVTContentPresentationView* view)
{
    if (KVTPresentationIndex* index = view->indexedBy())
        index->_viewLeaving(view);
}

KVTContentPresentationNodeContainer::KVTContentPresentationNodeContainer()
    : KVTPresentationList(L"Nodes")
{
}

KVTContentPresentationNodeContainer::~KVTContentPresentationNodeContainer() = default;

void KVTContentPresentationNodeContainer::addNode(KVTContentPresentationNode* node)
{
    _add(node, L"A non-null node must be provided",
         "KVTToolkit::KVTContentPresentationNodeContainer::addNode",
         L"kvt/presentation/utility/ContentPresentationNodeContainer");
}

KVTIterator<KVTContentPresentationNode*>* KVTContentPresentationNodeContainer::getNodes()
{
    return _iterator();
}

void KVTContentPresentationNodeContainer::removeNode(KVTContentPresentationNode* node,
                                                     bool destroy)
{
    _remove(node, destroy);
}

void KVTContentPresentationNodeContainer::_adopt(KVTContentPresentationNode* node)
{
    node->_parentContainer = this;
}

void KVTContentPresentationNodeContainer::_leaving(KVTContentPresentationNode* node)
{
    if (KVTPresentationIndex* index = node->indexedBy())
        index->_nodeLeaving(node);
}

KVTPropertyReferenceContainer::KVTPropertyReferenceContainer()
    : KVTPresentationList(L"PropertyReferences")
{
}

KVTPropertyReferenceContainer::~KVTPropertyReferenceContainer() = default;

void KVTPropertyReferenceContainer::addPropertyReference(KVTPropertyReference* reference)
{
    _add(reference, L"A non-null property reference must be provided",
         "KVTToolkit::KVTPropertyReferenceContainer::addPropertyReference",
         L"kvt/presentation/utility/PropertyReferenceContainer");
}

KVTIterator<KVTPropertyReference*>* KVTPropertyReferenceContainer::getPropertyReferences()
{
    return _iterator();
}

void KVTPropertyReferenceContainer::removePropertyReference(KVTPropertyReference* reference,
                                                            bool destroy)
{
    _remove(reference, destroy);
}

} // namespace KVTToolkit
