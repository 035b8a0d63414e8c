#pragma once

#include "kvtcore/SortedList.h"

#include <cstddef>
#include <cstdint>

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
    virtual ~KVTOwnable()
    {
        if (_onHeap())
            delete[] _more;
    }

    void setOwner(KVTOwner& owner);
    // False, changing nothing, unless owner is the current owner.
    bool releaseOwner(KVTOwner& owner, bool removeFromObservers);
    void addObserver(KVTOwner& owner);
    // False for the current owner, who is released with releaseOwner.
    bool removeObserver(KVTOwner& owner);

    KVTOwner* owner() const noexcept { return _owner; }
    bool isObservedBy(const KVTOwner& owner) const noexcept { return _find(&owner) != nullptr; }

protected:
    // Every concrete ownable calls this first thing in its destructor. The
    // owner is not told: it is the one deleting the object.
    void _notifyOwnersOfDeletion();

private:
    // The observers in address order: the first ones in place (an owned
    // object usually has one or two, and many small objects are owned), the
    // rest in a block of their own.
    static constexpr std::uint32_t InPlace = 2;
    bool _onHeap() const noexcept { return _capacity > InPlace; }
    KVTOwner* const* _begin() const noexcept { return _onHeap() ? _more : _few; }
    KVTOwner** _slots() noexcept { return _onHeap() ? _more : _few; }
    KVTOwner* const* _find(const KVTOwner* owner) const noexcept;
    void _insert(KVTOwner* owner);
    void _erase(const KVTOwner* owner) noexcept;
    // Takes the observer at `index` (below the count) off the list.
    void _eraseAt(std::size_t index) noexcept;

    KVTOwner* _owner = nullptr;
    // The first observers in place, or once they outgrow it their block:
    // never both, so they share the room.
    union {
        KVTOwner* _few[InPlace] = {};
        KVTOwner** _more;
    };
    std::uint32_t _count = 0;
    std::uint32_t _capacity = InPlace;
};

} // namespace KVTCore
