#include "kvtcore/Owner.h"

#include "kvtcore/Exception.h"

#include <algorithm>
#include <cstddef>
#include <functional>
#include <new>

#define KVT_SOURCE_UNIT L"kvtcore/Owner"

namespace KVTCore {

void KVTOwner::notifyOwnerChanged(KVTOwnable&) {}

void KVTOwner::notifyOwnableDeletion(KVTOwnable&) {}

[[gnu::hot]] void KVTOwnable::setOwner(KVTOwner& owner)
{
    if (_owner == &owner)
        return;
    // Recorded before the former owner hears of it, so that an owner taking
    // the object back inside the notification is not overwritten.
    _insert(&owner);
    KVTOwner* former = _owner;
    _owner = &owner;
    if (former)
        former->notifyOwnerChanged(*this);
}

bool KVTOwnable::releaseOwner(KVTOwner& owner, bool removeFromObservers)
{
    if (_owner != &owner)
        return false;
    if (removeFromObservers)
        _erase(&owner);
    _owner = nullptr;
    owner.notifyOwnerChanged(*this);
    return true;
}

void KVTOwnable::addObserver(KVTOwner& owner)
{
    if (_owner != &owner)
        _insert(&owner);
}

bool KVTOwnable::removeObserver(KVTOwner& owner)
{
    if (_owner == &owner)
        return false;
    _erase(&owner);
    return true;
}

void KVTOwnable::_notifyOwnersOfDeletion()
{
    // Each observer leaves the list before it is told, in address order. No
    // iterator is needed, and an observer may drop itself or others from the
    // list inside the call: whoever has left is not told.
    // The first is taken off where it lies, with no search for it.
    while (_count > 0) {
        KVTOwner* observer = _slots()[0];
        _eraseAt(0);
        if (observer != _owner)
            observer->notifyOwnableDeletion(*this);
    }
}

KVTOwner* const* KVTOwnable::_find(const KVTOwner* owner) const noexcept
{
    KVTOwner* const* first = _begin();
    KVTOwner* const* at = std::lower_bound(first, first + _count, owner, std::less<const KVTOwner*>());
    return at != first + _count && *at == owner ? at : nullptr;
}

[[gnu::hot]] void KVTOwnable::_insert(KVTOwner* owner)
{
    KVTOwner* const* first = _begin();
    KVTOwner* const* at = std::lower_bound(first, first + _count, owner, std::less<const KVTOwner*>());
    if (at != first + _count && *at == owner)
        return;
    const auto index = static_cast<std::size_t>(at - first);
    if (_count == _capacity) {
        const std::uint32_t capacity = _capacity * 2;
        auto* grown = new (std::nothrow) KVTOwner*[capacity];
        if (!grown)
            KVT_THROW(KVTMemoryException, L"Failed to allocate node", "KVTCore::KVTOwnable::_insert");
        std::copy(first, first + _count, grown);
        if (_onHeap())
            delete[] _more;
        _more = grown;
        _capacity = capacity;
    }
    KVTOwner** slots = _slots();
    std::copy_backward(slots + index, slots + _count, slots + _count + 1);
    slots[index] = owner;
    ++_count;
}

void KVTOwnable::_erase(const KVTOwner* owner) noexcept
{
    KVTOwner* const* found = _find(owner);
    if (found)
        _eraseAt(static_cast<std::size_t>(found - _begin()));
}

void KVTOwnable::_eraseAt(std::size_t index) noexcept
{
    KVTOwner** slots = _slots();
    std::copy(slots + index + 1, slots + _count, slots + index);
    --_count;
}

} // namespace KVTCore
