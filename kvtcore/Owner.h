#pragma once

#include "kvtcore/SortedList.h"

namespace KVTCore {

class KVTOwnable;

// A party that owns or observes ownable objects. Both notifications are
// empty unless a class needs them.
class KVTOwner {
public:
    virtual ~KVTOwner() = default;
    // This owner no longer owns the ownable (taken over or released).
    virtual void notifyOwnerChanged(KVTOwnable& ownable);
    // The observed ownable is being destroyed: drop every pointer to it and
    // do not touch it afterwards.
    virtual void notifyOwnableDeletion(KVTOwnable& ownable);
};

// An object with at most one owner (the party that deletes it) and any
// number of observers, who are told when it is destroyed.
class KVTOwnable {
public:
    KVTOwnable() = default;
    // A copy is a new object: nobody owns or observes it yet.
    KVTOwnable(const KVTOwnable&) {}
    KVTOwnable& operator=(const KVTOwnable&) { return *this; }
    virtual ~KVTOwnable() = default;

    void setOwner(KVTOwner& owner);
    // False, changing nothing, unless owner is the current owner.
    bool releaseOwner(KVTOwner& owner, bool removeFromObservers);
    void addObserver(KVTOwner& owner);
    // False for the current owner, who is released with releaseOwner.
    bool removeObserver(KVTOwner& owner);

    KVTOwner* owner() const noexcept { return _owner; }
    bool isObservedBy(KVTOwner& owner) const { return _observers.contains(&owner); }

protected:
    // Every concrete ownable calls this first thing in its destructor. The
    // owner is not told: it is the one deleting the object.
    void _notifyOwnersOfDeletion();

private:
    KVTOwner* _owner = nullptr;
    KVTSortedList<KVTOwner*> _observers;
};

} // namespace KVTCore
