/*
 * Implements the lists that own presentations, views, nodes and property references. Adding looks
 * the id up, then puts the element in the place of the one holding that id or appends it. Lists of
 * more than 16 elements look ids up in a hash table built on demand, and shorter ones are walked.
 * One counter of id changes, shared by all lists, tells a table that it is out of date. The
 * container classes at the end set the back pointers and tell an outside index when a view or node
 * leaves.
 */
#include "kvt/presentation/utility/PresentationContainers.h"

#include "kvt/package/writer/KVTXMLSerializer.h"
#include "kvt/presentation/ContentPresentation.h"
#include "kvt/presentation/ContentPresentationNode.h"
#include "kvt/presentation/PropertyReference.h"
#include "kvtcore/Exception.h"
#include "kvtcore/Pointer.h"

#include <algorithm>
#include <atomic>
#include <new>
#include <vector>

using namespace KVTCore;

namespace KVTToolkit {

void KVTAssignPresentationId(KVTString& target, const KVTString& id, const wchar_t* message,
                             const char* function, const wchar_t* sourceUnit)
{
    // Checked before the assignment, so a refused id leaves target as it was.
    if (id.unitCount() == 0)
        throw KVTInvalidArgumentException(message, function, sourceUnit, __LINE__);
    target = id;
}

namespace {

// Counts for all lists of all element types, so one change anywhere makes every table stale.
// Relaxed order is enough: only the number is compared, and no other data is published through it.
std::atomic<std::uint64_t> idChanges{0};

} // namespace

void KVTPresentationIdChanged() noexcept
{
    idChanges.fetch_add(1, std::memory_order_relaxed);
}

template <class T>
KVTPresentationList<T>::~KVTPresentationList()
{
    for (std::size_t i = 0; i < _elements.size(); ++i) {
        T* element = _elements[i];
        // The slot is emptied first, so that the list holds no pointer to an element being
        // deleted. _leaving is not called here.
        _elements[i] = nullptr;
        delete element;
    }
}

// Nodes own nodes: each node's children join the work list before the node
// goes, so a hostile depth never deepens the stack.
template <>
KVTPresentationList<KVTContentPresentationNode>::~KVTPresentationList()
{
    // Nodes still to be deleted. For a node A with children B and C, A is taken off, B and C are
    // put on, and A is deleted with an empty list of its own.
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
        // Without this the node's own destructor would find the children again and delete them a
        // second time.
        children._elements.clear();
        delete node;
    }
}

// Does nothing by default; the view and node containers override it to inform their index.
template <class T>
void KVTPresentationList<T>::_leaving(T*)
{
}

template <class T>
void KVTPresentationList<T>::_forgetIds() noexcept
{
    // The next _find on a list long enough for a table builds a new one.
    _ids.reset();
}

// Places an entry, doubling the table at half full; false when it cannot.
template <class T>
bool KVTPresentationList<T>::_indexSlot(std::uint64_t entry) noexcept
{
    std::vector<std::uint64_t>& slots = _ids->slots;
    try {
        // The first table has 64 slots and takes 32 entries; the 33rd gives 66 > 64 and doubles it
        // to 128. Sizes stay powers of two, so a mask can stand for the remainder, and half the
        // slots stay empty, so every probe comes to an end.
        if ((_ids->used + 1) * 2 > slots.size()) {
            std::vector<std::uint64_t> grown(std::max<std::size_t>(64, slots.size() * 2), 0);
            const std::size_t mask = grown.size() - 1;
            for (std::uint64_t held : slots) {
                if (!held)
                    continue;
                // The entry carries its hash in the upper half, so entries move to the new table
                // without reading any id.
                std::size_t at = static_cast<std::size_t>(held >> 32) & mask;
                while (grown[at])
                    at = (at + 1) & mask;
                grown[at] = held;
            }
            slots.swap(grown);
        }
    } catch (...) {
        return false;
    }
    const std::size_t mask = slots.size() - 1;
    std::size_t at = static_cast<std::size_t>(entry >> 32) & mask;
    while (slots[at])
        at = (at + 1) & mask;
    slots[at] = entry;
    ++_ids->used;
    return true;
}

template <class T>
bool KVTPresentationList<T>::_find(const KVTString& id, std::size_t hash, std::size_t& at)
{
    // Read before the table is built, so a change counted during the build makes the table stale
    // for the next lookup.
    const std::uint64_t changes = idChanges.load(std::memory_order_relaxed);
    if (_elements.size() > kIndexedLength && (!_ids || changes != _ids->changes)) {
        // Without memory _ids stays null and the walk below answers instead.
        _ids.reset(new (std::nothrow) _IdIndex());
        if (_ids)
            _ids->changes = changes;
        // _ids is tested on each round because _indexAt drops the table when an entry cannot be
        // placed.
        for (std::size_t i = 0; i < _elements.size() && _ids; ++i) {
            const KVTString& held = _elements[i]->id();
            if (held.unitCount() == 0)
                continue;
            const std::size_t heldHash = held.hash();
            std::size_t first;
            // This inner call finds the table already marked with the current count, so it
            // searches what has been entered so far and does not start a build of its own.
            if (!_find(held, heldHash, first)) // the first of an id stays
                _indexAt(i, heldHash);
        }
    }
    if (!_ids) {
        for (std::size_t i = 0; i < _elements.size(); ++i) {
            if (_elements[i]->id() == id) {
                at = i;
                return true;
            }
        }
        return false;
    }
    const std::vector<std::uint64_t>& slots = _ids->slots;
    // A table without entries has no slots, and the mask computed from size 0 would lead outside
    // the vector.
    if (slots.empty())
        return false;
    const auto key = static_cast<std::uint32_t>(hash);
    const std::size_t mask = slots.size() - 1;
    // With 64 slots, keys 65 and 321 both start at slot 1, and the later one goes to the next free
    // slot. An empty slot ends the search; this holds because entries are never taken out singly,
    // only the whole table is dropped.
    for (std::size_t slot = key & mask; slots[slot]; slot = (slot + 1) & mask) {
        const std::uint64_t entry = slots[slot];
        // Comparing the 32 hash bits saves most string comparisons. The id is still compared
        // below, as different ids can share a hash.
        if (static_cast<std::uint32_t>(entry >> 32) != key)
            continue;
        const std::size_t position = static_cast<std::size_t>(entry & 0xFFFFFFFFu) - 1;
        if (_elements[position]->id() == id) {
            at = position;
            return true;
        }
    }
    return false;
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
    const KVTString& id = element->id();
    // The 0 for an empty id is never used: such elements are neither looked up nor indexed, so
    // they are always appended and replace nothing.
    const std::size_t hash = id.unitCount() != 0 ? id.hash() : 0;
    std::size_t at = 0;
    if (id.unitCount() != 0 && _find(id, hash, at)) {
        // The held element is announced as leaving while it is still whole and in its place, and
        // is deleted only after the slot holds the new one.
        T* held = _elements[at];
        if (held == element)
            return; // already here: left in place
        // In its place: the index entry (same id, same position) stays.
        _leaving(held);
        _adopt(element);
        _elements[at] = element;
        delete held;
        return;
    }
    _adopt(element);
    _elements.push_back(element);
    if (id.unitCount() != 0)
        _indexAt(_elements.size() - 1, hash);
}

template <class T>
void KVTPresentationList<T>::_indexAt(std::size_t at, std::size_t hash) noexcept
{
    if (!_ids)
        return;
    // Beyond 32-bit positions, or without memory, the list is walked.
    const std::uint64_t entry = (std::uint64_t(static_cast<std::uint32_t>(hash)) << 32) | (at + 1);
    // The whole table goes, because one with an entry left out would report a held id as absent.
    // Position 0xFFFFFFFF plus 1 would spill into the hash half.
    if (at >= 0xFFFFFFFFu || !_indexSlot(entry))
        _forgetIds();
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
    // Only an element found in this list is announced as leaving; this must come before the erase
    // and the delete.
    if (element && _elements.findFirst(element, at))
        _leaving(element);
    _forgetIds(); // positions move
    _elements.erase(element);
    if (destroy && element)
        delete element;
}

template <class T>
void KVTPresentationList<T>::_Serializer::serializeXML(KVTXMLSerializer& serializer,
                                                       std::uint32_t flags)
{
    // A fresh iterator for each call; with none there is nothing to write.
    KVTPointer<KVTIterator<T*>> elements(_list->_iterator());
    if (!elements)
        return;
    if (!(flags & eContentPresentation)) {
        for (; elements->valid(); elements->next())
            elements->get()->serializeXML(serializer, flags);
        return;
    }
    // An empty list writes no wrapper element at all.
    if (!elements->valid())
        return;
    KVTString prefix;
    // The wrapper gets a namespace prefix only under eDescriptor; otherwise prefix stays empty.
    if (flags & eDescriptor)
        prefix = namespaceXML(flags);
    serializer.startElement(_wrapper, prefix);
    for (; elements->valid(); elements->next())
        elements->get()->serializeXML(serializer, flags);
    serializer.endElement();
}

// The member templates are defined in this file only, so other files can link against just the
// element types named here. Another type of list needs its own line.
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
    // Cleared before _remove, which may delete the view. A view that is kept then no longer points
    // to a container it could outlive.
    view->_container = nullptr;
    _remove(view, destroy);
}

void KVTContentPresentationViewContainer::_adopt(KVTContentPresentationView* view)
{
    view->_container = this;
}

void KVTContentPresentationViewContainer::_leaving(KVTContentPresentationView* view)
{
    // A view that names no index has nobody to tell.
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
    // The container may be a view's or a parent node's, since a node is itself a list of nodes.
    node->_parentContainer = this;
}

void KVTContentPresentationNodeContainer::_leaving(KVTContentPresentationNode* node)
{
    // Reached from _add on replacement and from _remove, both times with the node still alive, so
    // the index can walk what lies below it.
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

void KVTPropertyReferenceContainer::_adopt(KVTPropertyReference* reference)
{
    // A reference records only that it is held, not by which container.
    reference->_held = true;
}

void KVTPropertyReferenceContainer::removePropertyReference(KVTPropertyReference* reference,
                                                            bool destroy)
{
    _remove(reference, destroy);
}

} // namespace KVTToolkit
