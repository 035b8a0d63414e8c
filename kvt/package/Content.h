#pragma once

#include "kvt/package/DefinedObject.h"
#include "kvt/package/XMLElement.h"
#include "kvt/package/reader/ContentReader.h"
#include "kvtcore/Exception.h"
#include "kvtcore/HashSlots.h"
#include "kvtcore/HashedSkipList.h"
#include "kvtcore/Iterator.h"
#include "kvtcore/Owner.h"
#include "kvtcore/SkipList.h"
#include "kvtcore/String.h"
#include "kvtcore/Vector.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <vector>

namespace KVTCore {
class KVTInputStream;
class KVTUUID;
} // namespace KVTCore

namespace KVTToolkit {

class KVTContentElement;
class KVTContentManager;
class KVTRenderable;

// The value a table holds under id (a string, or a compact id), or null.
template <class Table, class Id>
auto KVTTableLookup(const Table& table, const Id& id);

// Calls visit with each value of a table, in key order.
template <class K, class T, class Eq, class Less, class Empty, class Visit>
void KVTForEachValue(const KVTCore::KVTSkipList<K, T*, Eq, Less, Empty>& table, Visit&& visit);

// One content document of a package: classes, features, entities, objects,
// groups, instances and shared property sets, each table keyed by id and
// owning its elements, with indexes of the relations between them. It is its
// own reader of the content document and of the sections' instance
// documents. A content read from a package is filled on demand by load; one
// made through a content manager starts loaded. One thread at a time.
class KVTContent : public KVTContentReader,
                   public KVTContentResourceReader,
                   public KVTCore::KVTOwnable,
                   public KVTXMLBuildable,
                   public KVTXMLSerializable {
public:
    using tInstancesByRenderable = std::multimap<KVTRenderable*, KVTInstance*>;

    // Refuses a null reader; starts unloaded.
    KVTContent(KVTPackageReader* reader, const KVTCore::KVTString& id);
    // Refuses a null manager; an empty id is drawn from the manager. Starts
    // loaded: there is no document to read.
    KVTContent(KVTContentManager* manager, const KVTCore::KVTString& id);
    ~KVTContent() override;

    // The content reference of a manifest: "href" and "contentId".
    using KVTXMLBuildable::parseAttributeList;
    void parseAttributeList(const char** attributes) override;
    void serializeXML(KVTXMLSerializer& serializer, std::uint32_t flags) override;

    const KVTCore::KVTString& id() const noexcept { return _id; }
    // The archive entry name; the id and ".content.xml" when none was given.
    KVTCore::KVTString href();
    KVTContentManager* contentManager() const noexcept { return _pContentManager; }
    void setContentManager(KVTContentManager* manager) noexcept { _pContentManager = manager; }
    KVTPackageReader* packageReader() const noexcept { return _pPackageReader; }
    KVTCore::KVTUUID* getIDProvider();
    // A new stream over the stored document; the caller deletes it.
    KVTCore::KVTInputStream* getInputStream();
    bool loaded() const noexcept { return _loaded; }
    const KVTCore::KVTString& version() const noexcept { return _version; }

    // Reads the document into this content once.
    virtual void load(KVTContentReader* filter, std::uint32_t providerFlags);
    // Reads the document into another reader, every time.
    virtual void load(KVTContentReader* target);
    // Deletes every element; the content can be loaded again.
    virtual void unload();
    // Drops the instances read from one section's instance document.
    virtual void unloadSectionContent(const KVTCore::KVTString& resourceObjectId);
    bool hasSectionContent(const KVTCore::KVTString& resourceObjectId) const;

    static void _parseContentDocument(KVTCore::KVTInputStream& stream, KVTContentReader& reader);
    static KVTCore::KVTVectorIterator<KVTCore::KVTString>*
    _tokenizeIDs(const KVTCore::KVTString& ids);

    // Reader hooks.
    const char* provideVersion(const char* version) override;
    KVTClass* provideClass(KVTClass* element, tUnresolvedList& unresolved) override;
    KVTFeature* provideFeature(KVTFeature* element, tUnresolvedList& unresolved) override;
    KVTEntity* provideEntity(KVTEntity* element, tUnresolvedList& unresolved) override;
    // Refuses an "entityRef" naming no entity of this content.
    KVTObject* provideObject(KVTObject* element, tUnresolvedList& unresolved) override;
    KVTGroup* provideGroup(KVTGroup* element, tUnresolvedList& unresolved) override;
    KVTPropertySet* provideSharedProperty(KVTPropertySet* element,
                                          tUnresolvedList& unresolved) override;
    KVTObject* provideChildObject(KVTObject* child, KVTObject* parent,
                                  tUnresolvedList& unresolved) override;
    KVTPropertySet* providePropertySet(KVTPropertySet* set, KVTPropertyContainer* owner,
                                       tUnresolvedList& unresolved) override;
    void notifyBegun(const KVTPropertyContainer& element, std::uint32_t kind,
                     const tUnresolvedList& unresolved) override;
    void notifyEndOfClasses() override { resolveClassReferences(); }
    void notifyEndOfEntities() override { resolveEntityReferences(); }
    void notifyEndOfGroups() override { resolveGroupReferences(); }
    void notifyEndOfDocument() override { resolvePropertySetReferences(); }
    // Refuses (and deletes) an instance whose renderable is not here.
    KVTInstance* provideInstance(KVTInstance* instance, const KVTCore::KVTString& renderableRef,
                                 const KVTCore::KVTString& resourceObjectId) override;

    void resolveClassReferences();
    void resolveEntityReferences();
    void resolveGroupReferences();
    void resolvePropertySetReferences();

    // Lookups; never throw.
    KVTClass* findClass(const KVTCore::KVTString& id) const;
    // Objects, then groups, entities, features, classes.
    KVTContentElement* findElement(const KVTCore::KVTString& id) const;
    // New iterators (the caller deletes them) or null.
    KVTCore::KVTIterator<KVTEntity*>* findEntitiesByClass(KVTClass* cls) const;
    KVTCore::KVTIterator<KVTFeature*>* findFeaturesByClass(KVTClass* cls) const;
    KVTCore::KVTIterator<KVTObject*>* findObjectsByEntity(KVTEntity* entity) const;
    KVTCore::KVTIterator<KVTObject*>* findObjectsByFeature(KVTFeature* feature) const;
    // Every section when resourceObjectId is empty.
    KVTCore::KVTIterator<KVTInstance*>*
    findInstances(KVTRenderable* renderable, const KVTCore::KVTString& resourceObjectId) const;

    // New elements owned by the content; an empty id is drawn from the
    // manager. A taken id is refused.
    KVTClass* addClass(KVTClass* base, const KVTCore::KVTString& id);
    KVTFeature* addFeature(KVTClass* cls, const KVTCore::KVTString& id);
    KVTEntity* addEntity(KVTEntity* parent, const KVTCore::KVTString& id);
    KVTObject* addObject(KVTEntity* entity, KVTObject* parent, const KVTCore::KVTString& id);
    KVTGroup* addGroup(const KVTCore::KVTString& id);
    // Replaces a set of the same id.
    KVTPropertySet* addSharedProperty(const KVTCore::KVTString& label,
                                      const KVTCore::KVTString& id);

    // Takes the elements of other into this content: an element whose id is
    // held here is merged into it, any other is created; then the relations
    // between them are made again here. With keepExisting a property held
    // here keeps its value and an existing child object must already have
    // its parent. Instances and the version are not merged; nothing of other
    // is kept, so it may be deleted afterwards.
    void mergeContent(KVTContent* other, bool keepExisting);

    // The tables, in id order (found through their hash index). An element
    // table keys each element by its own id, not a copy; an element renamed
    // while it is entered stays under its former id, as a copy would (see
    // _keepKey).
    template <class T>
    using tTable = KVTCore::KVTHashedSkipList<const KVTCompactText*, T*>;
    using tInstanceTable = KVTCore::KVTHashedStringKeySkipList<KVTInstance*>;
    const tTable<KVTClass>& classes() const noexcept { return _classes; }
    const tTable<KVTFeature>& features() const noexcept { return _features; }
    const tTable<KVTEntity>& entities() const noexcept { return _entities; }
    const tTable<KVTObject>& objects() const noexcept { return _objects; }
    const tTable<KVTGroup>& groups() const noexcept { return _groups; }
    const tInstanceTable& instances() const noexcept { return _instances; }
    const tTable<KVTPropertySet>& sharedPropertySets() const noexcept
    {
        return _sharedPropertySets;
    }
    const std::multimap<KVTClass*, KVTClass*>& subclassesByBase() const noexcept
    {
        return _subclassesByBase;
    }
    // Member -> group, in member address order, a member's groups in the
    // order added.
    const std::vector<std::pair<KVTContentElement*, KVTGroup*>>& groupsByElement() const
    {
        return _groupsByElement.ordered();
    }
    // What reading keeps only until the document ends: empty between reads.
    std::size_t pendingReferenceCount() const noexcept;
    // Elements and instances taken out of the tables and kept until unload.
    std::size_t displacedCount() const noexcept
    {
        return _displacedElements.size() + _displacedInstances.size();
    }

private:
    friend class KVTPropertySet;

    template <class Table, class T>
    void _register(Table& table, T* element);
    // The same where the element's id's hash is known; whether the id was
    // new to the table.
    template <class Table, class T>
    bool _register(Table& table, T* element, std::size_t hash);
    template <class T>
    T* _add(tTable<T>& table, T* element, const wchar_t* takenMessage, const char* function);
    // Before the id of element changes, or element leaves this content: a
    // table that keys it by its id keys it by a copy from then on.
    void _keepKey(const KVTPropertySet& element);
    KVTCore::KVTString _newId(const KVTCore::KVTString& id);
    void _defer(KVTPropertySet* element, const KVTCompactText& ids);
    // An element's "refs": referenced now when every id finds a set, as
    // the tables will answer at the document's end unless a set of an id
    // already held comes later (_referredStale); else deferred.
    void _referNow(KVTPropertySet* element, const KVTCompactText& ids);
    // The set an id names as the document's end looks it up: a shared set,
    // else one read in an element.
    template <class Unit>
    KVTPropertySet* _setNamed(const Unit* units, std::size_t count, std::size_t hash) const;
    // visit(id) the same way, each id where it stands in ids (no list, no
    // string made unless one is asked for).
    template <class Visit>
    static void _forEachIdText(const KVTCompactText& ids, Visit&& visit);
    // The same, a window of ids at a time, whose hashes go to
    // ahead(hashes, count) before its ids are visited.
    template <class Ahead, class Visit>
    static void _forEachIdAhead(const KVTCompactText& ids, Ahead&& ahead, Visit&& visit);
    // findElement for an id held as a string or where it stands in a list.
    template <class Id>
    KVTContentElement* _findElement(const Id& id) const;
    void _forgetPending() noexcept;
    void _writeTables(KVTXMLSerializer& serializer, std::uint32_t flags);

    // The two phases of mergeContent.
    void _mergeSharedProperties(KVTContent* other, bool keepExisting);
    void _mergeClasses(KVTContent* other, bool keepExisting);
    void _mergeFeatures(KVTContent* other, bool keepExisting);
    void _mergeEntities(KVTContent* other, bool keepExisting);
    void _mergeObjects(KVTContent* other, bool keepExisting);
    void _mergeGroups(KVTContent* other, bool keepExisting);
    void _mergeRefsSharedProperties(KVTContent* other);
    void _mergeRefsClasses(KVTContent* other);
    void _mergeRefsFeatures(KVTContent* other);
    void _mergeRefsEntities(KVTContent* other);
    void _mergeRefsObjects(KVTContent* other);
    void _mergeRefsGroups(KVTContent* other);
    void _mergePropertySet(KVTPropertySet* source, KVTPropertySet* target, bool keepExisting,
                           bool targetExisted);
    void _acquireChildObjects(KVTObject* sourceParent, KVTObject* targetParent,
                              bool keepExisting);
    void _acquirePropertySetReferences(KVTPropertySet* source, KVTPropertySet* target);
    KVTEntity* _mergedEntityOf(KVTObject* object, const char* function) const;
    // The counterpart here of an element or set of the other content.
    template <class T>
    T* _merged(KVTPropertySet* source) const;

    KVTCore::KVTString _id;
    KVTCore::KVTString _href;
    KVTContentManager* _pContentManager = nullptr;
    KVTPackageReader* _pPackageReader = nullptr;
    tTable<KVTClass> _classes;
    tTable<KVTFeature> _features;
    tTable<KVTEntity> _entities;
    tTable<KVTObject> _objects;
    tTable<KVTGroup> _groups;
    tInstanceTable _instances;
    tTable<KVTPropertySet> _sharedPropertySets;
    // The sets read so far by id, for the references resolved when the
    // document ends: a hash and an address each, the ids being the sets'
    // own (nothing renames a set while its document is read).
    struct _tSetId {
        const KVTCompactText& operator()(const KVTPropertySet* set) const noexcept;
    };
    using _tSetIndex = KVTCore::KVTStringHashIndex<KVTPropertySet, _tSetId>;
    _tSetIndex _propertySets;
    std::multimap<KVTClass*, KVTClass*> _subclassesByBase;
    // A relation queried by one side: the values of a key in the order
    // added. Reading adds far more pairs than are ever asked for, so a pair
    // is only written down as it comes; a query first indexes the pairs
    // added since the last one, hashing their keys. A key's slot holds it
    // and the first and last of its values; each pair has the index of its
    // key's next, so a key costs no list of its own. Built inside a const
    // query: a content is used by one thread at a time (docs/threading.md).
    template <class K, class V>
    class _tRelation {
    public:
        // Key not null. A failure leaves the relation as it was.
        void emplace(K* key, V* value)
        {
            if (_pairs.size() >= _tKey::None)
                throw std::bad_alloc();
            _pairs.emplace_back(key, value);
        }
        void clear() noexcept
        {
            _keys.clear();
            std::vector<std::pair<K*, V*>>().swap(_pairs);
            std::vector<std::uint32_t>().swap(_next);
            _last = nullptr;
        }
        // A new iterator over the values of key (the caller deletes it);
        // null when no key at or after it in address order is held, as the
        // lower bound of an ordered map gives. function names the query in
        // a failure to allocate.
        KVTCore::KVTIterator<V*>* values(K* key, const char* function) const;

    private:
        struct _tKey {
            static constexpr std::uint32_t None = 0xFFFFFFFFu;
            K* key = nullptr;
            std::uint32_t first = None;
            std::uint32_t last = None;
            explicit operator bool() const noexcept { return key != nullptr; }
        };
        static std::size_t _hashOf(const K* key) noexcept
        {
            // Addresses share their low bits: mixed before they pick a slot.
            std::uint64_t bits = reinterpret_cast<std::uintptr_t>(key);
            bits ^= bits >> 33;
            bits *= 0xFF51AFD7ED558CCDull;
            bits ^= bits >> 33;
            return static_cast<std::size_t>(bits);
        }
        // Indexes the pairs not yet indexed; a failure keeps those done.
        void _index() const;

        std::vector<std::pair<K*, V*>> _pairs;
        // What the queries have indexed: the first _next.size() pairs.
        mutable KVTCore::KVTHashSlots<_tKey, 75, true> _keys;
        // The index of the next pair of the same key, None after its last.
        mutable std::vector<std::uint32_t> _next;
        mutable K* _last = nullptr;
    };
    _tRelation<KVTClass, KVTEntity> _entitiesByClass;
    _tRelation<KVTClass, KVTFeature> _featuresByClass;
    _tRelation<KVTEntity, KVTObject> _objectsByEntity;
    _tRelation<KVTFeature, KVTEntity> _entitiesByFeature;
    _tRelation<KVTFeature, KVTObject> _objectsByFeature;
    // A relation read only as a whole: its pairs as added, ordered by key
    // when it is read, not a tree node for each.
    template <class K, class V>
    class _tPairs {
    public:
        void emplace(K* key, V* value)
        {
            _pairs.emplace_back(key, value);
            _sorted = _pairs.size() == 1;
        }
        void clear() noexcept
        {
            std::vector<std::pair<K*, V*>>().swap(_pairs);
            _sorted = true;
        }
        const std::vector<std::pair<K*, V*>>& ordered() const
        {
            if (!_sorted) {
                std::stable_sort(_pairs.begin(), _pairs.end(), [](const auto& a, const auto& b) {
                    return std::less<K*>()(a.first, b.first);
                });
                _sorted = true;
            }
            return _pairs;
        }

    private:
        mutable std::vector<std::pair<K*, V*>> _pairs;
        mutable bool _sorted = true;
    };
    _tPairs<KVTContentElement, KVTGroup> _groupsByElement;
    // The hash of the entity the object being read names and the step its
    // lookup ahead has reached (0: none asked): its slot as the object
    // begins, the node the slot names as its set begins, the entity's id
    // as the set ends, so that all three have arrived by the object's end.
    std::size_t _entityAhead = 0;
    int _entityAheadStep = 0;
    // The ids hashed as their elements begin, hashed once: the object's,
    // the entity it names, an entity's and a nested set's.
    KVTKeptHash _objectHash;
    KVTKeptHash _entityRefHash;
    KVTKeptHash _entityHash;
    KVTKeptHash _setHash;
    std::multimap<KVTPropertySet*, KVTPropertySet*> _referrersByPropertySet;
    std::map<KVTCore::KVTString, tInstancesByRenderable*> _instancesBySection;
    bool _loaded = false;
    KVTCore::KVTString _version;
    KVTCore::KVTString _sectionToSerialize;
    std::multimap<KVTClass*, KVTCore::KVTString> _unresolvedBaseClasses;
    // Ids elements name, kept until the part of the document that may
    // define them has ended, not a string and a tree node per id: each
    // naming is its owner (four units) and its ids, each ending with a
    // zero, then an empty id, laid end to end in blocks that are never
    // copied to grow. Walked in the order named: each owner's own lists
    // keep their order, and a child named by several owners lists them as
    // they named it.
    template <class Owner>
    class _tPendingIds {
    public:
        // The ids of a text separated by runs of spaces.
        void add(Owner* owner, const KVTCompactText& ids);
        // visit(owner, units, count, hash) for every id in the order named,
        // then forgets them. A window of ids at a time is first handed to
        // ahead(owners, hashes, count), which asks memory for what their
        // lookups and their owners' changes read, so that those waits
        // overlap.
        template <class Ahead, class Visit>
        void resolve(Ahead&& ahead, Visit&& visit);
        // Namings held.
        std::size_t size() const noexcept { return _namings; }
        void clear() noexcept
        {
            std::vector<_tBlock>().swap(_blocks);
            _namings = 0;
        }

    private:
        static constexpr std::size_t kOwnerUnits = sizeof(Owner*) / sizeof(char16_t);
        static constexpr std::size_t kBlockUnits = 16384;
        struct _tBlock {
            std::unique_ptr<char16_t[]> units;
            std::size_t used = 0;
            std::size_t size = 0;
        };
        std::vector<_tBlock> _blocks;
        std::size_t _namings = 0;
    };
    _tPendingIds<KVTEntity> _unresolvedChildEntities;
    // A member not found when its group arrived, with the number of members
    // the group held then: resolved, it takes that place, so the members
    // keep the document's order.
    struct _tPendingMember {
        KVTCore::KVTString id;
        std::size_t position;
    };
    std::multimap<KVTGroup*, _tPendingMember> _unresolvedGroupMembers;
    _tPendingIds<KVTPropertySet> _unresolvedPropertySetRefs;
    // The elements _referNow referenced, until the document ends: taken
    // back when the read fails, looked up again at its end when stale.
    // Found as each element ends, the sets and slots read are those just
    // written; deferred, each was read again after the whole document had
    // left the cache.
    std::vector<KVTPropertySet*> _referredNow;
    // A shared set came of an id a set already held, or a set read in an
    // element took another's id, after some were referenced now.
    bool _referredStale = false;
    // Taken out of a table by a later one of the same id, or by
    // unloadSectionContent: relations may still point at them, so they live
    // until unload.
    std::vector<KVTPropertySet*> _displacedElements;
    // The former ids of renamed elements that tables key them by.
    std::vector<std::unique_ptr<KVTCompactText>> _keptKeys;
    std::vector<KVTInstance*> _displacedInstances;
    // Element or set of the content being merged to its counterpart here;
    // filled only while mergeContent runs.
    std::map<KVTPropertySet*, KVTPropertySet*> _mergeMap;
    // Nesting of the merge's recursive steps; a read document may nest
    // deeper than the stack allows.
    std::size_t _mergeDepth = 0;
};

template <class Owner>
void KVTContent::_tPendingIds<Owner>::add(Owner* owner, const KVTCompactText& ids)
{
    std::size_t need = 0;
    KVTForEachID(ids, [&](const auto*, std::size_t count) { need += count + 1; });
    if (need == 0)
        return;
    need += kOwnerUnits + 1;
    if (_blocks.empty() || _blocks.back().size - _blocks.back().used < need) {
        const std::size_t size = std::max(need, kBlockUnits);
        _tBlock block{std::unique_ptr<char16_t[]>(new char16_t[size]), 0, size};
        _blocks.push_back(std::move(block));
    }
    _tBlock& block = _blocks.back();
    char16_t* at = block.units.get() + block.used;
    std::memcpy(at, &owner, sizeof owner);
    at += kOwnerUnits;
    KVTForEachID(ids, [&](const auto* units, std::size_t count) {
        // Every unit is a UTF-16 unit (at most 0xFFFF) or an ASCII byte:
        // two bytes hold it.
        for (std::size_t i = 0; i < count; ++i)
            at[i] = static_cast<char16_t>(units[i]);
        at[count] = 0;
        at += count + 1;
    });
    // An empty id ends the owner's ids.
    *at = 0;
    block.used += need;
    ++_namings;
}

template <class Owner>
template <class Ahead, class Visit>
void KVTContent::_tPendingIds<Owner>::resolve(Ahead&& ahead, Visit&& visit)
{
    constexpr std::size_t kWindow = 16;
    struct _tHeld {
        std::size_t at;
        std::size_t count;
    };
    _tHeld window[kWindow];
    Owner* owners[kWindow];
    std::size_t hashes[kWindow];
    std::size_t held = 0;
    // The window's ids as wide text, each ending with a zero.
    std::vector<wchar_t> units;
    auto visitWindow = [&] {
        ahead(static_cast<Owner* const*>(owners), static_cast<const std::size_t*>(hashes), held);
        for (std::size_t i = 0; i < held; ++i)
            visit(owners[i], static_cast<const wchar_t*>(units.data() + window[i].at),
                  window[i].count, hashes[i]);
        held = 0;
        units.clear();
    };
    for (const _tBlock& block : _blocks) {
        for (const char16_t* naming = block.units.get(); naming < block.units.get() + block.used;) {
            Owner* owner;
            std::memcpy(&owner, naming, sizeof owner);
            const char16_t* id = naming + kOwnerUnits;
            while (*id) {
                if (held == kWindow)
                    visitWindow();
                std::size_t count = 0;
                while (id[count])
                    ++count;
                const std::size_t at = units.size();
                units.insert(units.end(), id, id + count + 1);
                window[held] = _tHeld{at, count};
                owners[held] = owner;
                hashes[held] = KVTCore::KVTHashUnits(units.data() + at, count);
                ++held;
                id += count + 1;
            }
            naming = id + 1;
        }
    }
    visitWindow();
    clear();
}

template <class Table, class Id>
auto KVTTableLookup(const Table& table, const Id& id)
{
    const auto found = table.find(id);
    return found ? *found : nullptr;
}

template <class K, class T, class Eq, class Less, class Empty, class Visit>
void KVTForEachValue(const KVTCore::KVTSkipList<K, T*, Eq, Less, Empty>& table, Visit&& visit)
{
    table.forEachValue(visit);
}

} // namespace KVTToolkit
