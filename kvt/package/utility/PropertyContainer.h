#pragma once

#include "kvt/package/XMLElement.h"
#include "kvt/package/utility/CompactText.h"
#include "kvt/package/utility/SmallList.h"
#include "kvtcore/HashSlots.h"
#include "kvtcore/Iterator.h"
#include "kvtcore/Owner.h"
#include "kvtcore/SkipList.h"
#include "kvtcore/String.h"
#include "kvtcore/Vector.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace KVTToolkit {

class KVTProperty;
class KVTPropertyContainer;
class KVTPublishedSectionKeeper;
class KVTXMLSerializer;

using tPropertyContainerList = KVTCore::KVTOrderedVector<KVTPropertyContainer*>;

// Properties indexed by category and name, kept also in the order they were
// added, with two lists of further containers: owned ones (deleted with this
// one) and referenced ones (written as references). It owns the properties
// it holds and hears when one it only observes is deleted elsewhere.
class KVTPropertyContainer : public KVTCore::KVTOwner {
public:
    // With no id; made without a string, as each set a document reads.
    KVTPropertyContainer() noexcept;
    explicit KVTPropertyContainer(const KVTCore::KVTString& id);
    KVTPropertyContainer(const KVTPropertyContainer&) = delete;
    KVTPropertyContainer& operator=(const KVTPropertyContainer&) = delete;
    ~KVTPropertyContainer() override;

    void notifyOwnableDeletion(KVTCore::KVTOwnable& ownable) override;

    // Held compactly: a document holds hundreds of thousands of ids, mostly
    // short ASCII. text() or a conversion gives the string.
    const KVTCompactText& id() const noexcept { return _id; }
    virtual KVTProperty* findProperty(const KVTCore::KVTString& name,
                                      const KVTCore::KVTString& category);
    // Category order then name order (empty category: every property); null
    // for a category never used. The iterators walk the live index.
    virtual KVTCore::KVTIterator<KVTProperty*>* getProperties(const KVTCore::KVTString& category);
    // Order of addition; a snapshot.
    virtual KVTCore::KVTIterator<KVTProperty*>*
    getPropertiesInOrder(const KVTCore::KVTString& category);
    virtual KVTProperty* addProperty(const KVTCore::KVTString& name,
                                     const KVTCore::KVTString& value,
                                     const KVTCore::KVTString& category,
                                     const KVTCore::KVTString& type,
                                     const KVTCore::KVTString& units);
    // Without own the container keeps a copy. A property of the same category
    // and name replaces the one held; the property already held stays.
    virtual void addProperty(KVTProperty* property, bool own);
    virtual void removeProperty(KVTProperty* property, bool deleteIfOwned);
    virtual void addPropertyContainer(KVTPropertyContainer* container);
    // A null container is ignored.
    virtual void referencePropertyContainer(KVTPropertyContainer* container);
    virtual void getOwnedPropertyContainers(tPropertyContainerList& list);
    virtual void getReferencedPropertyContainers(tPropertyContainerList& list);
    virtual void getAllPropertyContainers(tPropertyContainerList& list);
    virtual void removeOwnedPropertyContainers(tPropertyContainerList& list, bool makeReferences);
    virtual void removeReferencedPropertyContainers(tPropertyContainerList& list);
    virtual void removeAllPropertyContainers(tPropertyContainerList& list);
    virtual void copy(KVTPropertyContainer& source, bool takeOwnership, bool makeReferences);
    virtual void setId(const KVTCore::KVTString& id);

    // Asks memory for what referencing a container changes, ahead of it.
    void prefetchReferences() const noexcept { __builtin_prefetch(&_referenced); }
    // The referenced containers in the order referenced, read in place.
    const KVTSmallList<KVTPropertyContainer*, 2>& referencedContainers() const noexcept
    {
        return _referenced;
    }
    // Drops every reference, keeping the room (a referenced container is
    // not observed, so none is told).
    void forgetReferences() noexcept { _referenced.clear(); }

    // The first owned container with that id; an empty id finds nothing.
    KVTPropertyContainer* findPropertyContainer(const KVTCore::KVTString& id);
    std::size_t propertyCount() const noexcept { return _order.size() - _gapCount(); }

    // Writes the container as one "Properties" element (after the containers
    // it owns) through _serializeProperties. Made for each use: a writer of
    // its own in every container of a document costs 24 bytes apiece.
    class PropertiesSerializer : public KVTXMLSerializable {
    public:
        explicit PropertiesSerializer(KVTPropertyContainer* container) : _container(container) {}
        void serializeXML(KVTXMLSerializer& serializer, std::uint32_t flags) override
        {
            _container->_serializeProperties(serializer, flags);
        }

    private:
        KVTPropertyContainer* _container;
    };
    PropertiesSerializer propertiesSerializer() { return PropertiesSerializer(this); }

protected:
    virtual void _serializeProperties(KVTXMLSerializer& serializer, std::uint32_t flags);
    // The id as setId(KVTString(utf8)) stores it, for readers of a
    // document: no string between (setId's overrides are the caller's).
    void _assignIdUTF8(const char* utf8) { _id.assignUTF8(utf8); }
    // The owned containers in the order added, read in place.
    const KVTSmallList<KVTPropertyContainer*, 1>& _ownedContainers() const noexcept
    {
        return _owned;
    }

private:
    void _forget(KVTProperty* property) noexcept;
    void _dispose(KVTProperty* property);
    // Grows the order list by doubling; a failure is the toolkit's memory
    // exception, the list as it was.
    void _roomForOneMore();
    void _closeGaps() noexcept;

    // For a section kept across the writing of a copy: where a held property
    // stands in the order of addition (the count when it is not held), and
    // a property not held put back there. The list keeps the room it had.
    friend class KVTPublishedSectionKeeper;
    std::size_t _placeOf(const KVTProperty* property) noexcept;
    void _putBack(KVTProperty* property, bool own, std::size_t place) noexcept;

    // Gaps are closed once there are more than this many and they
    // outnumber the properties.
    static constexpr std::size_t kGapsKept = 32;

    // Beyond this many properties the container keeps a lookup; below, the
    // order list is searched. Most containers of a document hold a few
    // properties, and an index costs far more than the properties
    // themselves.
    static constexpr std::size_t kKeyedIndex = 8;

    using tIndex = KVTCore::KVTStringKeyChainedSkipList<KVTProperty*>;
    // The index in key order, built now when there is none yet; kept from
    // the first walk in key order on.
    tIndex& _keyed();
    // The held property of this category and name, or null.
    KVTProperty* _held(const KVTCore::KVTString& category, const KVTCore::KVTString& name);
    // The same, given their key hash (read only while hashed).
    KVTProperty* _held(const KVTCore::KVTString& category, const KVTCore::KVTString& name,
                       std::size_t hash);
    static std::size_t _keyHash(const KVTCore::KVTString& category, const KVTCore::KVTString& name) noexcept;
    // Builds the lookup from the order list; without room the list is
    // searched, and a property taken out of it, as in a small container.
    void _hashAll() noexcept;

    // The properties in the order they were added. While hashed, a
    // property taken out leaves a gap (null), closed later; so replacing one
    // in a large container costs no walk of the list. The few properties of
    // most sets stay inline.
    KVTSmallList<KVTProperty*, 3> _order;
    // A held property and where it stands in _order.
    struct Slot {
        KVTProperty* property = nullptr;
        std::size_t position = 0;
        explicit operator bool() const noexcept { return property != nullptr; }
    };
    // The held properties by the hash of their category and name, once the
    // container passes kKeyedIndex (null before, and when it could not be
    // made): adding a property costs what finding one costs.
    using tLookup = KVTCore::KVTHashSlots<Slot>;
    // What only a large or key-walked container keeps, in a block of its
    // own (null before): every element and set of a document is a
    // container, most of a few properties, never walked in key order.
    struct _tLarge {
        std::unique_ptr<tIndex> index;
        std::unique_ptr<tLookup> lookup;
        std::size_t gaps = 0;
        // The lookup holds the properties of the order list before this
        // place; those after it were added while no other property had
        // their name, so none could be replaced, and wait to be hashed
        // until something looks: a manifest's read of thousands of
        // distinct names then probes no slot, each a cache miss.
        std::size_t hashedTo = 0;
    };
    std::unique_ptr<_tLarge> _large;
    tIndex* _indexHeld() const noexcept { return _large ? _large->index.get() : nullptr; }
    tLookup* _lookupHeld() const noexcept { return _large ? _large->lookup.get() : nullptr; }
    std::size_t _gapCount() const noexcept { return _large ? _large->gaps : 0; }
    // The lookup with every property in it (null when there is none): those
    // added unhashed go in now, together.
    tLookup* _lookupWhole() noexcept;
    // The block, made now when there is none; may throw std::bad_alloc.
    _tLarge& _largeMade();
    // Plain arrays: an ordered vector adds its table pointer, and every
    // element and set of a document is a container. An element owns its
    // one set and names a shared one besides it, in place.
    KVTSmallList<KVTPropertyContainer*, 1> _owned;
    KVTSmallList<KVTPropertyContainer*, 2> _referenced;
    KVTCompactText _id;
};

} // namespace KVTToolkit
