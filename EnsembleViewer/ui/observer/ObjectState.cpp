/*
 * Keeps heap-allocated attribute clones in one set for no view and in a map of sets by view.
 * addAttribute reaches its set through attributes(), which creates a missing view, while removal
 * and lookup search the map themselves and so create nothing. The raw pointers in the sets are the
 * ownership: a pointer leaves a state by being deleted or by moving to another state, after which
 * the source is emptied. A view stays in the map when its last attribute goes, and comparison
 * counts such empty views.
 */
#include "EnsembleViewer/ui/observer/ObjectState.h"

#include "kvtcore/Exception.h"

#include <memory>
#include <new>
#include <utility>

#define KVT_SOURCE_UNIT L"EnsembleViewer/ui/observer/ObjectState"

namespace ObjectFramework {

OvObjectState::OvObjectState(OvObjectState&& other) noexcept
    : _globalAttributes(std::move(other._globalAttributes)), _viewAttributes(std::move(other._viewAttributes))
{
    // A moved-from container is valid but not guaranteed empty. Clearing drops pointers that might
    // remain, which the other state's destructor would delete a second time.
    other._globalAttributes.clear();
    other._viewAttributes.clear();
}

OvObjectState& OvObjectState::operator=(OvObjectState&& other) noexcept
{
    if (this != &other) {
        // Replacing the sets would free the pointers but not the attributes, so those held so far
        // are deleted first.
        _deleteAll();
        _globalAttributes = std::move(other._globalAttributes);
        _viewAttributes = std::move(other._viewAttributes);
        other._globalAttributes.clear();
        other._viewAttributes.clear();
    }
    return *this;
}

OvObjectState::~OvObjectState() { _deleteAll(); }

void OvObjectState::_deleteAll() noexcept
{
    for (OvObjectStateAttribute* attribute : _globalAttributes)
        delete attribute;
    // clear() frees the nodes without calling the kind order, which would read through the
    // pointers just deleted.
    _globalAttributes.clear();
    for (auto& [view, attributes] : _viewAttributes) {
        for (OvObjectStateAttribute* attribute : attributes)
            delete attribute;
        attributes.clear();
    }
    _viewAttributes.clear();
}

OvObjectStateAttributeSet& OvObjectState::attributes(ViewHandle view)
{
    if (view == AnyView)
        return _globalAttributes;
    try {
        // Map entries keep their address, so the returned reference survives the adding of other
        // views; _deleteAll() ends it.
        return _viewAttributes.try_emplace(view).first->second;
    } catch (const std::bad_alloc&) {
        KVT_THROW(KVTUnexpectedException, L"Unable to add empty set to view state map",
                  "ObjectFramework::OvObjectState::attributes");
    }
}

void OvObjectState::addAttribute(const OvObjectStateAttribute& attribute, ViewHandle view)
{
    OvObjectStateAttributeSet& target = attributes(view);
    if (target.find(attribute.type()) != target.end())
        return;
    std::unique_ptr<OvObjectStateAttribute> clone(attribute.clone());
    if (!clone)
        KVT_THROW(KVTMemoryException, L"E_OUTOFMEMORY", "ObjectFramework::OvObjectState::addAttribute");
    try {
        // The unique_ptr keeps the clone until the set has taken it, so an insert that throws
        // still frees it. Releasing earlier would leak, not releasing would delete a recorded
        // attribute.
        target.insert(clone.get());
    } catch (const std::bad_alloc&) {
        KVT_THROW(KVTMemoryException, L"E_OUTOFMEMORY", "ObjectFramework::OvObjectState::addAttribute");
    }
    clone.release();
}

void OvObjectState::removeAttribute(const OvObjectStateAttribute& attribute, ViewHandle view)
{
    OvObjectStateAttributeSet* target = &_globalAttributes;
    if (view != AnyView) {
        auto found = _viewAttributes.find(view);
        if (found == _viewAttributes.end())
            return;
        target = &found->second;
    }
    auto recorded = target->find(attribute.type());
    if (recorded == target->end())
        return;
    OvObjectStateAttribute* dropped = *recorded;
    // Erased before it is deleted, so the set never orders by a dangling pointer. The argument may
    // be this very attribute and is not read again.
    target->erase(recorded);
    delete dropped;
}

OvObjectState& OvObjectState::assign(const OvObjectState& other)
{
    if (&other == this)
        return *this;
    if (!other.empty())
        KVT_THROW(KVTInvalidArgumentException, L"Only an empty state can be assigned",
                  "ObjectFramework::OvObjectState::assign");
    // Built aside, so running out of memory leaves this state as it was. The source map is in key
    // order, so the end is the right hint: views 3 and 7, both empty, arrive here as two empty
    // views.
    std::map<ViewHandle, OvObjectStateAttributeSet> views;
    for (const auto& entry : other._viewAttributes)
        views.try_emplace(views.end(), entry.first);
    _deleteAll();
    _viewAttributes = std::move(views);
    return *this;
}

bool OvObjectState::operator==(const OvObjectState& other) const
{
    if (_viewAttributes.size() != other._viewAttributes.size())
        return false;
    // Equal map sizes plus each of the other's views found here mean the same views on both sides.
    // Equal set sizes let one end test bound both iterators. The elements are pointers, so
    // identity is compared, not content.
    for (const auto& [view, theirs] : other._viewAttributes) {
        auto mine = _viewAttributes.find(view);
        if (mine == _viewAttributes.end() || mine->second.size() != theirs.size())
            return false;
        auto a = mine->second.begin();
        for (auto b = theirs.begin(); b != theirs.end(); ++a, ++b)
            if (*a != *b)
                return false;
    }
    return true;
}

OvObjectStateAttribute* OvObjectState::getAttribute(const OvObjectStateAttribute* attribute, ViewHandle view) const
{
    if (attribute == nullptr)
        KVT_THROW(KVTUnexpectedException, L"Attribute cannot be NULL", "ObjectFramework::OvObjectState::getAttribute");
    const OvObjectStateAttributeSet* target = &_globalAttributes;
    if (view != AnyView) {
        auto found = _viewAttributes.find(view);
        if (found == _viewAttributes.end())
            return nullptr;
        target = &found->second;
    }
    // Just the kind of the argument is used. The pointer returned stays owned by the state and
    // dies with its removal.
    auto recorded = target->find(attribute->type());
    return recorded == target->end() ? nullptr : *recorded;
}

bool OvObjectState::empty() const noexcept
{
    if (!_globalAttributes.empty())
        return false;
    // Views without attributes do not count, so a state can be empty here and still differ from a
    // fresh one under ==.
    for (const auto& entry : _viewAttributes)
        if (!entry.second.empty())
            return false;
    return true;
}

} // namespace ObjectFramework
