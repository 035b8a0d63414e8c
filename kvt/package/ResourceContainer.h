#pragma once

#include "kvt/package/XMLElement.h"
#include "kvtcore/HashSlots.h"
#include "kvtcore/Iterator.h"
#include "kvtcore/Owner.h"
#include "kvtcore/SkipList.h"
#include "kvtcore/String.h"
#include "kvtcore/UUID.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace KVTToolkit {

class KVTResource;
class KVTXMLSerializer;
class KVTPublishedSectionKeeper;

// The resources of one section, owned or observed, found by href, object id,
// role and MIME type, and written as the manifest's "Toc" or the
// descriptor's "Resources". The index keys are texts held by the resources.
class KVTResourceContainer : public KVTCore::KVTOwner {
    using _Group = std::vector<KVTResource*>;
    // The resources in the order of one of their texts (role or MIME type),
    // equal texts in the order they were added. While additions come in
    // that order (a section's resources mostly share their texts) it is the
    // order of addition itself; else a sorted copy, made when first asked
    // for and kept from then on.
    struct _TextOrder {
        explicit _TextOrder(bool byMime) noexcept : mime(byMime) {}
        const bool mime;
        bool inAddedOrder = true;
        bool sortedMade = false;
        _Group sorted;
    };

public:
    // A range of the role index; resources must not be added or removed
    // while one is in use.
    class ResourceIterator : public KVTCore::KVTIterator<KVTResource*> {
    public:
        ResourceIterator(_Group::iterator first, _Group::iterator end)
            : _first(first), _end(end), _current(first) {}
        void reset() override { _current = _first; }
        bool valid() const override { return _current != _end; }
        bool next() override;
        KVTResource*& get() override;

    private:
        _Group::iterator _first, _end, _current;
    };

    class ResourceKVIterator : public KVTCore::KVTKVIterator<const wchar_t*, KVTResource*> {
    public:
        explicit ResourceKVIterator(_Group& order) : _order(order) { reset(); }
        void reset() override { _at = 0; }
        bool valid() const override { return _at < _order.size(); }
        bool next() override;
        const wchar_t* const& key() override;
        KVTResource*& value() override;

    private:
        _Group& _order;
        std::size_t _at = 0;
        const wchar_t* _key = nullptr;
    };

    // The resources in href order; resources must not be added or removed
    // while one is in use.
    class HrefIterator : public KVTCore::KVTKVIterator<const wchar_t*, KVTResource*> {
    public:
        explicit HrefIterator(std::vector<KVTResource*>& order) : _order(order) { reset(); }
        void reset() override { _at = 0; }
        bool valid() const override { return _at < _order.size(); }
        bool next() override;
        const wchar_t* const& key() override;
        KVTResource*& value() override;

    private:
        std::vector<KVTResource*>& _order;
        std::size_t _at = 0;
        const wchar_t* _key = nullptr;
    };

    KVTResourceContainer();
    KVTResourceContainer(const KVTResourceContainer&) = delete;
    KVTResourceContainer& operator=(const KVTResourceContainer&) = delete;
    // Deletes the resources it owns; stops observing the others.
    ~KVTResourceContainer() override;

    void notifyOwnableDeletion(KVTCore::KVTOwnable& ownable) override;

    // Gives a resource without href a fresh one. With replace, a resource
    // under the same href is removed first (and deleted with deleteReplaced
    // when owned). Returns the replaced resource when it still exists. A
    // resource the container already holds is left as it is. Raising, the
    // container holds nothing of the resource.
    virtual KVTResource* addResource(KVTResource* resource, bool owns, bool replace,
                                     bool deleteReplaced, KVTResource* parent);
    // Null when the href names no resource; the resource, or null when it
    // was deleted.
    KVTResource* removeResource(KVTResource* resource, bool deleteIfOwned);
    // With deleteIfOwned null; else the removed resources (the caller
    // deletes the iterator). Null when no role sorts at or after role.
    KVTCore::KVTIterator<KVTResource*>* removeResourcesByRole(const KVTCore::KVTString& role,
                                                              bool deleteIfOwned);

    // Whether the resource is one of those held here, whatever its texts:
    // the container owns or observes every resource it holds, and no other,
    // so the resource's own short list of observers tells.
    bool holds(const KVTResource* resource) const;
    KVTResource* findResourceByHREF(const KVTCore::KVTString& href);
    // The same for a caller that holds the href's KVTSlotHash already.
    KVTResource* findResourceByHREF(const KVTCore::KVTString& href, std::size_t hash);
    KVTResource* findResourceByObjectID(const KVTCore::KVTString& objectId);
    std::size_t getResourceCount() const;
    // Whether the object id index holds memory, for checks.
    bool holdsObjectIdIndex() const noexcept { return _byObjectId.holdsHeader(); }
    KVTCore::KVTKVIterator<const wchar_t*, KVTResource*>* getResourcesByHREF();
    ResourceKVIterator* getResourcesByRole();
    ResourceIterator* findResourcesByRole(const KVTCore::KVTString& role);
    // For a caller that must see every resource (a write, a copy): a walk
    // the functions above could not allocate raises KVTMemoryException
    // rather than reading as no resources.
    template <class Walk>
    static Walk* wholeWalk(Walk* walk)
    {
        if (!walk)
            _noWalk();
        return walk;
    }
    // The first resource findResourcesByRole gives, or null; no iterator.
    KVTResource* firstResourceByRole(const KVTCore::KVTString& role);
    // What getResourcesByHREF walks, valid until a resource is added or
    // removed; no iterator.
    const std::vector<KVTResource*>& resourcesByHref() { return _hrefList(); }
    // Not part of the role order; in MIME-type order, equal types in
    // insertion order.
    ResourceIterator* findResourcesByMIME(const KVTCore::KVTString& mime);

    const KVTCore::KVTString& pathPrefix() const noexcept { return _pathPrefix; }
    void setPathPrefix(const KVTCore::KVTString& prefix) { _pathPrefix = prefix; }

    KVTXMLSerializable& resourcesSerializer() noexcept { return _serializer; }

protected:
    virtual KVTResource* _removeResource(KVTResource* resource, bool deleteIfOwned);

private:
    class _Serializer : public KVTXMLSerializable {
    public:
        explicit _Serializer(KVTResourceContainer* container) : _container(container) {}
        void serializeXML(KVTXMLSerializer& serializer, std::uint32_t flags) override
        {
            _container->_serialize(serializer, flags);
        }

    private:
        KVTResourceContainer* _container;
    };

    void _serialize(KVTXMLSerializer& serializer, std::uint32_t flags);
    // The resources in that order; raises KVTMemoryException when its copy
    // cannot be made.
    _Group& _ordered(_TextOrder& order);
    [[noreturn]] static void _noWalk();
    void _addTo(_TextOrder& order, KVTResource* resource);
    void _eraseFrom(_TextOrder& order, KVTResource* resource) noexcept;
    // The entry of the href index under that href, or null.
    KVTResource** _findByHref(const KVTCore::KVTString& href) noexcept;
    KVTResource** _findByHref(const KVTCore::KVTString& href, std::size_t hash) noexcept;
    // The lookup of findResourceByHREF, its answer kept as the last found.
    KVTResource* _findAndKeep(const KVTCore::KVTString& href, std::size_t hash) noexcept;
    // The resource after the last found in href order when it has this
    // href, kept as the last found; else null.
    KVTResource* _nextInOrder(const KVTCore::KVTString& href) noexcept;
    // The href order: sorted when asked for, as additions mostly come in
    // href order and keep it sorted at the cost of one comparison each.
    void _sortHrefOrder();
    std::vector<KVTResource*>::iterator _hrefOrderEntry(const KVTResource* resource);
    // The resources under their hrefs, in href order.
    std::vector<KVTResource*>& _hrefList();
    // Makes the href order a list of its own; raises std::bad_alloc before
    // anything changes.
    void _unshareHrefOrder();
    // What an addition entered in the object id and parent indexes, so that
    // it can be taken out again.
    struct _Keyed {
        bool idAdded = false;
        bool childAdded = false;
        KVTResource* formerById = nullptr;
        std::multimap<KVTResource*, KVTResource*>::iterator child;
    };
    // Off the path of a resource with neither object id nor parent: raising,
    // nothing is entered.
    [[gnu::noinline]] _Keyed _enterKeyed(KVTResource* resource, bool replace, KVTResource* parent);
    [[gnu::cold, gnu::noinline]] void _leaveKeyed(KVTResource* resource, const _Keyed& keyed) noexcept;

    KVTCore::KVTUUID _uuid;
    // The entries of the href index: found through the hash of the href,
    // and listed for the walks in href order (one pointer each, no node).
    KVTCore::KVTHashSlots<KVTResource*> _hrefSlots;
    // The href index's answer to the last lookup; forgotten whenever a
    // resource comes or goes, so it is always what the index would give.
    KVTResource* _lastFound = nullptr;
    // Its place in the href order when a lookup found it there (NoPlace
    // else), forgotten with it: a section's resources are mostly asked for
    // in href order, and the next one is found there without the index,
    // whose slot is far from the last in memory.
    static constexpr std::size_t NoPlace = static_cast<std::size_t>(-1);
    std::size_t _lastFoundAt = NoPlace;
    std::vector<KVTResource*> _hrefOrder;
    bool _hrefOrderSorted = true;
    // While every resource held is under its own href and they came in href
    // order, _added is the href order and _hrefOrder stays empty.
    bool _hrefOrderShared = true;
    KVTCore::KVTWCharKeySkipList<KVTResource*> _byObjectId;
    // Every resource held, in the order of addition, also one that lost
    // its href to another (added without replace).
    _Group _added;
    _TextOrder _byRole{false};
    _TextOrder _byMime{true};
    std::multimap<KVTResource*, KVTResource*> _byParent;
    // Past these many the end gives back the shared texts in one batch.
    static constexpr std::size_t FewHeld = 8;
    KVTCore::KVTString _pathPrefix;
    _Serializer _serializer;

    friend class KVTPublishedSectionKeeper;
};

} // namespace KVTToolkit
