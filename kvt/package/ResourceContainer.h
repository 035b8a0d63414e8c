#pragma once

#include "kvt/package/XMLElement.h"
#include "kvtcore/Compare.h"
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
    // An empty text comes as a null pointer but is held as "": both must
    // find the same entry, or a resource without a role or MIME type stays
    // listed after it leaves.
    struct _TextLess {
        using is_transparent = void;
        static const wchar_t* _text(const wchar_t* text) noexcept { return text ? text : L""; }
        bool operator()(const std::wstring& a, const std::wstring& b) const noexcept
        {
            return KVTCore::KVTCompareWideText(a.c_str(), b.c_str()) < 0;
        }
        bool operator()(const std::wstring& a, const wchar_t* b) const noexcept
        {
            return KVTCore::KVTCompareWideText(a.c_str(), _text(b)) < 0;
        }
        bool operator()(const wchar_t* a, const std::wstring& b) const noexcept
        {
            return KVTCore::KVTCompareWideText(_text(a), b.c_str()) < 0;
        }
    };
    // The resources of each text (role or MIME type), each text once with
    // its resources in the order they were added: the resources of a section
    // mostly share their texts, so an addition is one push at the end of a
    // block, not one tree node.
    using _Group = std::vector<KVTResource*>;
    using _TextIndex = std::map<std::wstring, _Group, _TextLess>;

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
        explicit ResourceKVIterator(_TextIndex& index) : _index(index) { reset(); }
        void reset() override;
        bool valid() const override { return _group != _index.end(); }
        bool next() override;
        const wchar_t* const& key() override;
        KVTResource*& value() override;

    private:
        _TextIndex& _index;
        _TextIndex::iterator _group;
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
    // resource the container already holds is left as it is.
    virtual KVTResource* addResource(KVTResource* resource, bool owns, bool replace,
                                     bool deleteReplaced, KVTResource* parent);
    // Null when the href names no resource; the resource, or null when it
    // was deleted.
    KVTResource* removeResource(KVTResource* resource, bool deleteIfOwned);
    // With deleteIfOwned null; else the removed resources (the caller
    // deletes the iterator). Null when no role sorts at or after role.
    KVTCore::KVTIterator<KVTResource*>* removeResourcesByRole(const KVTCore::KVTString& role,
                                                              bool deleteIfOwned);

    // Whether the resource is one of those held here, whatever its texts.
    bool holds(const KVTResource* resource) const
    {
        return _held.find(_hashOf(resource), [resource](const KVTResource* held) { return held == resource; });
    }
    KVTResource* findResourceByHREF(const KVTCore::KVTString& href);
    KVTResource* findResourceByObjectID(const KVTCore::KVTString& objectId);
    std::size_t getResourceCount() const;
    // Whether the object id index holds memory, for checks.
    bool holdsObjectIdIndex() const noexcept { return _byObjectId.holdsHeader(); }
    KVTCore::KVTKVIterator<const wchar_t*, KVTResource*>* getResourcesByHREF();
    ResourceKVIterator* getResourcesByRole();
    ResourceIterator* findResourcesByRole(const KVTCore::KVTString& role);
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
    static void _addTo(_TextIndex& index, const KVTCore::KVTString& key, KVTResource* resource);
    // False when the resource is not listed under that text.
    static bool _eraseFrom(_TextIndex& index, const wchar_t* key, KVTResource* resource);
    static std::size_t _hashOf(const KVTResource* resource) noexcept;
    // The entry of the href index under that href, or null.
    KVTResource** _findByHref(const KVTCore::KVTString& href) noexcept;
    KVTResource** _findByHref(const KVTCore::KVTString& href, std::size_t hash) noexcept;
    // The href order: sorted when asked for, as additions mostly come in
    // href order and keep it sorted at the cost of one comparison each.
    void _sortHrefOrder();
    std::vector<KVTResource*>::iterator _hrefOrderEntry(const KVTResource* resource);

    KVTCore::KVTUUID _uuid;
    // The entries of the href index: found through the hash of the href,
    // and listed for the walks in href order (one pointer each, no node).
    KVTCore::KVTHashSlots<KVTResource*> _hrefSlots;
    std::vector<KVTResource*> _hrefOrder;
    bool _hrefOrderSorted = true;
    KVTCore::KVTWCharKeySkipList<KVTResource*> _byObjectId;
    _TextIndex _byRole;
    _TextIndex _byMime;
    std::multimap<KVTResource*, KVTResource*> _byParent;
    // Every resource held, for the membership test of each addition: one
    // block of slots, not a node per resource.
    KVTCore::KVTHashSlots<const KVTResource*> _held;
    KVTCore::KVTString _pathPrefix;
    _Serializer _serializer;

    friend class KVTPublishedSectionKeeper;
};

} // namespace KVTToolkit
