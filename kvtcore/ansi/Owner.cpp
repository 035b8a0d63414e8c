#include "kvtcore/Owner.h"

namespace KVTCore {

void KVTOwner::notifyOwnerChanged(KVTOwnable&) {}

void KVTOwner::notifyOwnableDeletion(KVTOwnable&) {}

void KVTOwnable::setOwner(KVTOwner& owner)
{
    if (_owner == &owner)
        return;
    // Recorded before the former owner hears of it, so that an owner taking
    // the object back inside the notification is not overwritten.
    _observers.insert(&owner, false);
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
        _observers.erase(&owner);
    _owner = nullptr;
    owner.notifyOwnerChanged(*this);
    return true;
}

void KVTOwnable::addObserver(KVTOwner& owner)
{
    if (_owner != &owner)
        _observers.insert(&owner, false);
}

bool KVTOwnable::removeObserver(KVTOwner& owner)
{
    if (_owner == &owner)
        return false;
    _observers.erase(&owner);
    return true;
}

void KVTOwnable::_notifyOwnersOfDeletion()
{
    // Each observer leaves the list before it is told, in address order. No
    // iterator is needed, and an observer may drop itself or others from the
    // list inside the call: whoever has left is not told.
    while (_observers.size() > 0) {
        KVTOwner* observer = _observers.element(0);
        _observers.erase(observer);
        if (observer != _owner)
            observer->notifyOwnableDeletion(*this);
    }
}

} // namespace KVTCore
