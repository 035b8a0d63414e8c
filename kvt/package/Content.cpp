// Keeps the elements of one content document in tables by id and answers queries on how they
// relate. load parses the document with this object as the reader, and the provide methods enter
// each element as it ends; the add methods make elements without a document. References to
// elements already read are bound at once, where the kind allows it, and the rest wait in pending
// lists until the resolve methods turn them into pointers. An element whose id is taken over by a
// later one is set aside, not deleted, because relations may still point at it. unload gathers all
// tables and set-aside lists, deletes each element once and returns the object to its empty state.
#define KVT_SOURCE_UNIT L"kvt/package/Content"

#include "kvt/package/Content.h"

#include "kvt/package/ContentElements.h"
#include "kvt/package/ContentManager.h"
#include "kvt/package/DefinedObject.h"
#include "kvt/package/Instance.h"
#include "kvt/package/reader/PackageReader.h"
#include "kvt/package/reader/XMLParseLoop.h"
#include "kvt/package/utility/AttributeReader.h"
#include "kvt/package/writer/KVTXMLSerializer.h"
#include "kvtcore/Exception.h"
#include "kvtcore/HashKernel.h"
#include "kvtcore/Stream.h"
#include "kvtcore/UUID.h"

#include <cwchar>
#include <memory>
#include <new>
#include <string>
#include <unordered_set>

using namespace KVTCore;

namespace KVTToolkit {

namespace {

const wchar_t* const kvtEntrySuffix = L".content.xml";
const wchar_t* const kvtContentSchema = L"http://www.orvane.com/global/kvt/content.xsd";

// The document's name inside the package: id "a1" gives "a1.content.xml". parseAttributeList goes
// the other way and cuts the suffix off again.
KVTString entryName(const KVTString& id)
{
    KVTString name(id);
    name.append(kvtEntrySuffix);
    return name;
}


// One id of a list, where it stands in the list's text (wide characters or
// ASCII bytes): looked up without a string of its own, which is made only
// for an id kept for later.
template <class Unit>
class IdInList {
public:
    // Hashes the id here. The constructor below takes a hash worked out before, so that a windowed
    // walk does not hash an id twice.
    IdInList(const Unit* units, std::size_t count) noexcept
        : units(units), count(count), hash(HashOf(units, count))
    {
    }
    IdInList(const Unit* units, std::size_t count, std::size_t hash) noexcept
        : units(units), count(count), hash(hash)
    {
    }

    // Copies the id out of the list. Pending entries need this, since they outlive the text the id
    // points into.
    KVTString text() const
    {
        KVTString made;
        if constexpr (sizeof(Unit) == 1) {
            made.assign(units, count);
        } else {
            // An id inside a list is not followed by a terminator, and assign without a count
            // reads up to one, so a bounded copy is made first.
            const std::wstring copy(units, count);
            made.assign(copy.c_str());
        }
        return made;
    }

    // Points into the list's own text: valid only while that text lives and stays unchanged.
    const Unit* const units;
    const std::size_t count;
    const std::size_t hash;

    // Bytes hashed as the compact texts hash theirs: one copy of the code.
    static std::size_t HashOf(const Unit* units, std::size_t count) noexcept
    {
        if constexpr (sizeof(Unit) == 1)
            return KVTHashUnitsOf(reinterpret_cast<const unsigned char*>(units), count);
        else
            return KVTHashUnitsOf(units, count);
    }
};

// Finds an id by its units and ready hash, without building a string. Null when the table has no
// such id.
template <class Table, class Unit>
auto KVTTableLookup(const Table& table, const IdInList<Unit>& id)
{
    const auto found = table.find(id.units, id.count, id.hash);
    return found ? *found : nullptr;
}

} // namespace

KVTContent::KVTContent(KVTPackageReader* reader, const KVTString& id)
    : KVTContentReader(reader, KVTContentReader::eAll), KVTContentResourceReader(reader, 0xFF),
      _id(id), _pPackageReader(reader), _version(L"1.0")
{
    if (!reader)
        KVT_THROW(KVTInvalidArgumentException,
                  L"The package reader pointer cannot be NULL in the content constructor.",
                  "KVTToolkit::KVTContent::KVTContent");
    // With an empty id the name stays empty as well, which lets parseAttributeList fill in both,
    // or href() build the name later.
    if (id.unitCount() != 0)
        _href = entryName(id);
}

// A content made by a manager has no document to read, so it counts as loaded from the start and
// is filled through the add methods.
KVTContent::KVTContent(KVTContentManager* manager, const KVTString& id)
    : KVTContentReader(nullptr, KVTContentReader::eAll), KVTContentResourceReader(nullptr, 0xFF),
      _id(id), _pContentManager(manager), _loaded(true), _version(L"1.0")
{
    if (!manager)
        KVT_THROW(KVTInvalidArgumentException,
                  L"The content manager pointer cannot be NULL in the content constructor.",
                  "KVTToolkit::KVTContent::KVTContent");
    // An id is drawn when none is given, so the entry name below is made from the final id.
    if (_id.unitCount() == 0)
        _id = manager->getIDProvider()->next(true);
    _href = entryName(_id);
}

KVTContent::~KVTContent()
{
    // Comes before unload, while the elements still exist.
    _notifyOwnersOfDeletion();
    unload();
}

// Reads the link and the id of a manifest entry. With a link alone the id is derived from it:
// "a1.content.xml" has the suffix at position 2, so the id becomes "a1". A contentId that is
// present, even an empty one, or an id held from before is left as it is. A link without the
// suffix then fails, as no id can be cut from it.
void KVTContent::parseAttributeList(const char** attributes)
{
    bool haveId = false;
    KVTReadAttributes(
        attributes, {"href", "contentId"},
        [&](std::size_t index, const char* value) {
            if (index == 0) {
                _href.assign(value);
            } else {
                _id.assign(value);
                haveId = true;
            }
        },
        1);
    if (_href.unitCount() == 0 || haveId || _id.unitCount() != 0)
        return;
    const int at = _href.find(kvtEntrySuffix);
    if (at < 0)
        KVT_THROW(KVTUnexpectedException, L"The content ID could not be determined",
                  "KVTToolkit::KVTContent::parseAttributeList");
    _id = _href.substring(0, static_cast<std::size_t>(at));
}

KVTString KVTContent::href()
{
    // Made on first use and kept from then on: a later change of _id does not change the name.
    if (_href.unitCount() == 0)
        _href = entryName(_id);
    return _href;
}

KVTUUID* KVTContent::getIDProvider()
{
    if (!_pContentManager)
        KVT_THROW(KVTNullPointerException, L"ContentManager was not set for Content",
                  "KVTToolkit::KVTContent::getIDProvider");
    return _pContentManager->getIDProvider();
}

// Opens the document under its entry name. Both load methods take ownership of the stream and
// treat null as a failure to open.
KVTInputStream* KVTContent::getInputStream()
{
    if (!_pPackageReader)
        KVT_THROW(KVTIllegalStateException,
                  L"If a package reader is not set load cannot be called on the content",
                  "KVTToolkit::KVTContent::getInputStream");
    return _pPackageReader->extract(href(), false);
}

void KVTContent::_parseContentDocument(KVTInputStream& stream, KVTContentReader& reader)
{
    // The one parse loop: blocks of 16 KiB, a final block, a zero byte
    // dropped only at the very end; a truncated document fails.
    KVTXMLParseLoop::parse(reader, stream, false);
}

// Reads the document into this object's own tables. A content already loaded returns at once
// without opening the stream; unload clears the mark, so that the next call reads again.
void KVTContent::load(KVTContentReader* filter, std::uint32_t providerFlags)
{
    if (!_pPackageReader)
        KVT_THROW(KVTIllegalStateException,
                  L"If a package reader is not set load cannot be called on the content",
                  "KVTToolkit::KVTContent::load");
    if (_loaded)
        return;
    std::unique_ptr<KVTInputStream> stream(getInputStream());
    if (!stream)
        KVT_THROW(KVTIOException, L"The content document could not be opened",
                  "KVTToolkit::KVTContent::load");
    // Remembered so that flags meant for this one load can be put back after the parse.
    const std::uint32_t previous = KVTContentReader::providerFlags();
    const bool changed = previous != providerFlags;
    if (changed)
        KVTContentReader::setProviderFlags(providerFlags);
    // Null leaves in place whatever filter was set before. _referNow asks for the filter during
    // the parse, so it has to be set before the parse begins.
    if (filter)
        KVTContentReader::setFilter(filter);
    try {
        _parseContentDocument(*stream, *this);
    } catch (...) {
        // What was provided stays; what was still being read, and the
        // references pending on it, go: those referenced as their elements
        // ended too, which only the end would have made.
        KVTContentReader::abandonDocument();
        // Has to run before _forgetPending, which empties the list walked here.
        for (KVTPropertySet* element : _referredNow)
            element->forgetReferences();
        _forgetPending();
        throw;
    }
    if (changed)
        KVTContentReader::setProviderFlags(previous);
    // Set only after a full parse, so a failed load can be tried again. Elements kept from the
    // failed try are then displaced by those of the same id, and unload deletes both.
    _loaded = true;
}

// Parses the document into another reader. _loaded is neither checked nor set, so this can be
// called before or after the other load and any number of times, each call with a stream of its
// own.
void KVTContent::load(KVTContentReader* target)
{
    if (!_pPackageReader)
        KVT_THROW(KVTIllegalStateException,
                  L"If a package reader is not set load cannot be called on the content",
                  "KVTToolkit::KVTContent::load");
    if (!target)
        KVT_THROW(KVTNullPointerException, L"No reader to load the content into",
                  "KVTToolkit::KVTContent::load");
    std::unique_ptr<KVTInputStream> stream(getInputStream());
    if (!stream)
        KVT_THROW(KVTIOException, L"The content document could not be opened",
                  "KVTToolkit::KVTContent::load");
    try {
        _parseContentDocument(*stream, *target);
    } catch (...) {
        // Lets the target drop what it was in the middle of reading before the exception goes on.
        target->abandonDocument();
        throw;
    }
}

// The iterator belongs to the caller. Null when there is no memory for the iterator object itself.
KVTVectorIterator<KVTString>* KVTContent::_tokenizeIDs(const KVTString& ids)
{
    return new (std::nothrow) KVTVectorIterator<KVTString>(KVTSplitIDs(ids));
}

// Hands the index a reference to the id inside the set, not a copy. A set therefore has to stay
// alive with its id unchanged while _propertySets holds it.
const KVTCompactText& KVTContent::_tSetId::operator()(const KVTPropertySet* set) const noexcept
{
    return set->id();
}

void KVTContent::_forgetPending() noexcept
{
    // Swapped with an empty vector rather than cleared, as clear would keep the memory.
    std::vector<KVTPropertySet*>().swap(_referredNow);
    _referredStale = false;
    _propertySets.clear();
    _unresolvedBaseClasses.clear();
    _unresolvedChildEntities.clear();
    _unresolvedGroupMembers.clear();
    _unresolvedPropertySetRefs.clear();
}

// Adds up entries, not single references: an element in _referredNow counts once however many sets
// it references, and each set in _propertySets counts although it is only there to be found.
std::size_t KVTContent::pendingReferenceCount() const noexcept
{
    return _propertySets.size() + _referredNow.size() + _unresolvedBaseClasses.size() +
           _unresolvedChildEntities.size() + _unresolvedGroupMembers.size() +
           _unresolvedPropertySetRefs.size();
}

// Deletes all elements and instances and empties every table, relation and pending list. Pointers
// handed out before are dead afterwards.
void KVTContent::unload()
{
    // Each element once, whatever table or list it is in.
    std::unordered_set<KVTPropertySet*> elements;
    // The set above tells whether an element was seen, and this list fixes the order of deletion,
    // which would otherwise depend on addresses.
    std::vector<KVTPropertySet*> order;
    auto take = [&](KVTPropertySet* element) {
        if (element && elements.insert(element).second)
            order.push_back(element);
    };
    auto takeTable = [&](auto& table) { KVTForEachValue(table, take); };
    takeTable(_classes);
    takeTable(_entities);
    takeTable(_features);
    takeTable(_objects);
    takeTable(_groups);
    takeTable(_sharedPropertySets);
    for (KVTPropertySet* element : _displacedElements)
        take(element);
    std::unordered_set<KVTInstance*> instances;
    KVTForEachValue(_instances, [&](KVTInstance* instance) { instances.insert(instance); });
    for (KVTInstance* instance : _displacedInstances)
        instances.insert(instance);

    // The tables go before the elements because their keys may be the id texts inside those
    // elements. For the same reason _keptKeys is cleared only after the tables that may be keyed
    // on its copies.
    _classes.clear();
    _entities.clear();
    _features.clear();
    _objects.clear();
    _groups.clear();
    _instances.clear();
    _sharedPropertySets.clear();
    _displacedElements.clear();
    _displacedInstances.clear();
    _keptKeys.clear();
    for (KVTPropertySet* element : order)
        delete element;
    for (KVTInstance* instance : instances)
        delete instance;
    // The per-section maps hold plain pointers to instances already deleted above. Only the maps
    // themselves, made in provideInstance, are freed here.
    for (auto& entry : _instancesBySection)
        delete entry.second;
    _instancesBySection.clear();
    _subclassesByBase.clear();
    _entitiesByClass.clear();
    _featuresByClass.clear();
    _objectsByEntity.clear();
    _entitiesByFeature.clear();
    _objectsByFeature.clear();
    _groupsByElement.clear();
    _referrersByPropertySet.clear();
    _forgetPending();
    _loaded = false;
}

bool KVTContent::hasSectionContent(const KVTString& resourceObjectId) const
{
    return _instancesBySection.find(resourceObjectId) != _instancesBySection.end();
}

// Takes the instances of one section out of the lookups but does not delete them: they move to
// _displacedInstances, so pointers held elsewhere stay valid until unload. An unknown section is
// ignored.
void KVTContent::unloadSectionContent(const KVTString& resourceObjectId)
{
    auto entry = _instancesBySection.find(resourceObjectId);
    if (entry == _instancesBySection.end())
        return;
    for (auto& placed : *entry->second) {
        KVTInstance* instance = placed.second;
        // Only this instance leaves the table, not a later one of its id.
        if (KVTTableLookup(_instances, instance->id()) == instance)
            _instances.erase(instance->id());
        // An instance that _register had displaced earlier enters the list a second time here.
        // unload gathers the instances in a set, so it is still deleted once.
        _displacedInstances.push_back(instance);
    }
    delete entry->second;
    _instancesBySection.erase(entry);
}

// Enters element under its id, replacing; the one it displaces is kept.
template <class Table, class T>
void KVTContent::_register(Table& table, T* element)
{
    _register(table, element, element->id().hash());
}

// Enters an element under its id, where hash must be the hash of that id. True when the id was
// new. False when the same element was there already, which changes nothing, or when another one
// was replaced. With two elements of id "a", the second ends up in the table and the first in the
// displaced list.
template <class Table, class T>
bool KVTContent::_register(Table& table, T* element, std::size_t hash)
{
    // One walk when the id is new, as in a sound document.
    if (table.insert(Table::KeyOf(element->id()), element, false, hash))
        return true;
    T* previous = KVTTableLookup(table, element->id());
    if (previous == element)
        return false;
    table.insert(Table::KeyOf(element->id()), element, true);
    if (previous) {
        // Instances have a list of their own, since unload deletes them through KVTInstance and
        // the others through KVTPropertySet.
        if constexpr (std::is_same_v<T, KVTInstance>)
            _displacedInstances.push_back(previous);
        else
            _displacedElements.push_back(previous);
    }
    return false;
}

// Tables can be keyed on the id text inside an element. This moves such keys to a copy owned by
// _keptKeys, after which the tables no longer depend on the element's own text. Nothing is copied
// when no table is keyed there.
void KVTContent::_keepKey(const KVTPropertySet& element)
{
    const KVTCompactText& id = element.id();
    if (!_classes.keyedAt(id) && !_features.keyedAt(id) && !_entities.keyedAt(id) &&
        !_objects.keyedAt(id) && !_groups.keyedAt(id) && !_sharedPropertySets.keyedAt(id))
        return;
    // Room first: the tables change only once the copy is held.
    _keptKeys.reserve(_keptKeys.size() + 1);
    // Held through a pointer, so the text keeps its address when the vector grows. The tables go
    // on referring to it until unload.
    _keptKeys.push_back(std::make_unique<KVTCompactText>(id));
    const KVTCompactText& kept = *_keptKeys.back();
    // Each table is asked, as an element's static type here does not tell which ones are keyed on
    // its id.
    _classes.rehome(id, kept);
    _features.rehome(id, kept);
    _entities.rehome(id, kept);
    _objects.rehome(id, kept);
    _groups.rehome(id, kept);
    _sharedPropertySets.rehome(id, kept);
}

// Calls visit for each id in the list, in order. The list may hold bytes or wide characters, so
// visit has to accept an IdInList of either unit, hence the generic lambdas passed in.
template <class Visit>
void KVTContent::_forEachIdText(const KVTCompactText& ids, Visit&& visit)
{
    KVTForEachID(ids, [&](const auto* units, std::size_t count) {
        const IdInList id(units, count);
        visit(id);
    });
}

// Walks the ids in windows of 16, passing a window's hashes to ahead before any of its ids goes to
// visit, so that memory asked for early can arrive. 20 ids give ahead(16), 16 visits, ahead(4), 4
// visits. An empty list still gives one ahead with a count of 0, which ahead has to accept.
template <class Ahead, class Visit>
void KVTContent::_forEachIdAhead(const KVTCompactText& ids, Ahead&& ahead, Visit&& visit)
{
    constexpr std::size_t kWindow = 16;
    auto walk = [&](const auto* text, std::size_t length) {
        using Unit = std::remove_cv_t<std::remove_pointer_t<decltype(text)>>;
        // Left uninitialised: only the first held entries are ever read.
        const Unit* units[kWindow];
        std::size_t counts[kWindow];
        std::size_t hashes[kWindow];
        std::size_t held = 0;
        auto visitWindow = [&] {
            ahead(static_cast<const std::size_t*>(hashes), held);
            for (std::size_t i = 0; i < held; ++i) {
                const IdInList<Unit> id(units[i], counts[i], hashes[i]);
                visit(id);
            }
            held = 0;
        };
        KVTForEachID(text, length, [&](const Unit* at, std::size_t count) {
            // A full window is emptied only when one more id arrives. With exactly 16 ids the call
            // after the walk does it, and there is no empty window at the end.
            if (held == kWindow)
                visitWindow();
            units[held] = at;
            counts[held] = count;
            hashes[held] = IdInList<Unit>::HashOf(at, count);
            ++held;
        });
        visitWindow();
    };
    KVTWithIdUnits(ids, walk);
}

void KVTContent::_defer(KVTPropertySet* element, const KVTCompactText& ids)
{
    _unresolvedPropertySetRefs.add(element, ids);
}

// The one place that decides which set an id means: a shared set wins over a set owned by some
// element. Early binding and final resolving both go through here, so they agree on the choice.
template <class Unit>
KVTPropertySet* KVTContent::_setNamed(const Unit* units, std::size_t count, std::size_t hash) const
{
    KVTPropertySet* const* shared = _sharedPropertySets.find(units, count, hash);
    return shared ? *shared : _propertySets.find(units, count, hash);
}

// Binds an element's property sets while the document is still being read, all of them or none. If
// "p1 p2 p3" is read before p3 exists, the whole list is deferred, which keeps the references in
// the order they were named.
void KVTContent::_referNow(KVTPropertySet* element, const KVTCompactText& ids)
{
    // Only an element that references nothing yet, and a few ids: the rest
    // wait for the end. A filter may reference sets of its own in any
    // element while the document is read; its elements wait for the end, as
    // the document's ids then come after the filter's, and stay as found.
    if (KVTContentReader::filter()) {
        _defer(element, ids);
        return;
    }
    // The size of the fixed buffer below. A ninth id finds count at 8, clears all, and the whole
    // list is deferred.
    constexpr std::size_t kNow = 8;
    KVTPropertySet* found[kNow];
    std::size_t count = 0;
    bool all = element->referencedContainers().empty();
    if (all) {
        _forEachIdText(ids, [&](const auto& id) {
            // Once all is false no further lookup is made; the remaining ids are only walked past.
            KVTPropertySet* set = all && count < kNow ? _setNamed(id.units, id.count, id.hash) : nullptr;
            if (set)
                found[count++] = set;
            else
                all = false;
        });
    }
    // A list without ids ends up here too, with all still true and nothing found.
    if (!all || count == 0) {
        _defer(element, ids);
        return;
    }
    // Kept first: a failure while referencing is taken back with the rest.
    _referredNow.push_back(element);
    for (std::size_t i = 0; i < count; ++i)
        element->referencePropertySet(found[i]);
}

const char* KVTContent::provideVersion(const char* version)
{
    // Null is stored as an empty text, while the value returned is the one passed in.
    _version.assign(version ? version : "");
    return version;
}

// Called at an element's start with what its attributes told. It only warms memory: the provide
// methods do their lookups in full whether or not this ran. An object's entity is fetched in
// steps, as each step reads what the one before brought in: the slot here, the node at the first
// property set begun, the key at the end of a property set in providePropertySet.
void KVTContent::notifyBegun(const KVTPropertyContainer& element, std::uint32_t kind,
                             const tUnresolvedList& unresolved)
{
    // The slots the element's end reads in the large tables lie far apart
    // in memory: asked for now, they have arrived when it comes.
    if (kind == eObjects) {
        _objects.aheadSlot(_objectHash.of(element.id()));
        // Any fetch left half done by an earlier object is dropped. The step is 0 for none, 1 once
        // the slot was asked for and 2 once the node was.
        _entityAheadStep = 0;
        for (std::size_t i = 0; i < unresolved.size(); ++i) {
            if (unresolved[i].code == eRefObjectEntity) {
                _entityAhead = _entityRefHash.of(unresolved[i].ids);
                _entities.aheadSlot(_entityAhead);
                _entityAheadStep = 1;
            }
        }
    } else if (kind == eEntities) {
        // Kind 0 stands for property sets, as the branch after this one shows by using their
        // index.
        _entities.aheadSlot(_entityHash.of(element.id()));
    } else if (kind == 0) {
        _propertySets.aheadSlot(_setHash.of(element.id()));
        if (_entityAheadStep == 1) {
            _entities.aheadNode(_entityAhead);
            _entityAheadStep = 2;
        }
    }
}

// Enters a class read from the document. As in the other provide methods, null is passed through
// and the table takes the element before its references are handled, so an element is owned by
// this object even if a reference then fails.
KVTClass* KVTContent::provideClass(KVTClass* element, tUnresolvedList& unresolved)
{
    if (!element)
        return element;
    _register(_classes, element);
    element->setContent(this);
    for (std::size_t i = 0; i < unresolved.size(); ++i) {
        const tUnresolvedReference& entry = unresolved[i];
        // Base classes always wait for resolveClassReferences, since a class may name one that
        // stands later in the document. The id is copied for that, as the list's text does not
        // last.
        if (entry.code == eRefPropertySets)
            _referNow(element, entry.ids);
        else if (entry.code == eRefBaseClasses)
            _forEachIdText(entry.ids,
                           [&](const auto& id) { _unresolvedBaseClasses.emplace(element, id.text()); });
    }
    return element;
}

// Classes are bound at once, so they have to come before the features that name them, the order
// _writeTables uses. An id that finds no class is skipped without an error.
KVTFeature* KVTContent::provideFeature(KVTFeature* element, tUnresolvedList& unresolved)
{
    if (!element)
        return element;
    _register(_features, element);
    element->setContent(this);
    for (std::size_t i = 0; i < unresolved.size(); ++i) {
        const tUnresolvedReference& entry = unresolved[i];
        if (entry.code == eRefPropertySets) {
            _referNow(element, entry.ids);
        } else if (entry.code == eRefFeatureClasses) {
            _forEachIdText(entry.ids, [&](const auto& id) {
                if (KVTClass* cls = KVTTableLookup(_classes, id)) {
                    element->classes().push_back(cls);
                    // The way back from class to feature, which findFeaturesByClass reads.
                    _featuresByClass.emplace(cls, element);
                }
            });
        }
    }
    return element;
}

// Classes and features are looked up at once and have to come earlier in the document; ids not
// found are skipped. Child entities can stand later, so they all wait for resolveEntityReferences.
KVTEntity* KVTContent::provideEntity(KVTEntity* element, tUnresolvedList& unresolved)
{
    if (!element)
        return element;
    _register(_entities, element, _entityHash.of(element->id()));
    element->setContent(this);
    for (std::size_t i = 0; i < unresolved.size(); ++i) {
        const tUnresolvedReference& entry = unresolved[i];
        switch (entry.code) {
        case eRefPropertySets: _referNow(element, entry.ids); break;
        case eRefChildEntities:
            _unresolvedChildEntities.add(element, entry.ids);
            break;
        case eRefEntityClasses:
            _forEachIdText(entry.ids, [&](const auto& id) {
                if (KVTClass* cls = KVTTableLookup(_classes, id)) {
                    KVTAppendToList(element->classes(), cls,
                                    "KVTToolkit::KVTContent::provideEntity");
                    _entitiesByClass.emplace(cls, element);
                }
            });
            break;
        case eRefEntityFeatures:
            _forEachIdText(entry.ids, [&](const auto& id) {
                if (KVTFeature* feature = KVTTableLookup(_features, id)) {
                    KVTAppendToList(element->features(), feature,
                                    "KVTToolkit::KVTContent::provideEntity");
                    _entitiesByFeature.emplace(feature, element);
                }
            });
            break;
        default: break;
        }
    }
    return element;
}

// Unlike the other references, an object's entity must be found: it has to come earlier in the
// document, or the exception ends the parse. Features that are not found are skipped.
KVTObject* KVTContent::provideObject(KVTObject* element, tUnresolvedList& unresolved)
{
    if (!element)
        return element;
    _register(_objects, element, _objectHash.of(element->id()));
    element->setContent(this);
    for (std::size_t i = 0; i < unresolved.size(); ++i) {
        const tUnresolvedReference& entry = unresolved[i];
        if (entry.code == eRefPropertySets) {
            _referNow(element, entry.ids);
        } else if (entry.code == eRefObjectEntity) {
            // One id, spaces and all.
            KVTEntity* const* found = _entities.find(entry.ids, _entityRefHash.of(entry.ids));
            KVTEntity* entity = found ? *found : nullptr;
            // The object is not deleted here, as it is already in _objects and unload will delete
            // it.
            if (!entity)
                KVT_THROW(KVTIllegalStateException, L"An entity could not be found for the object.",
                          "KVTToolkit::KVTContent::provideObject");
            element->setEntity(entity);
            _objectsByEntity.emplace(entity, element);
        } else if (entry.code == eRefObjectFeatures) {
            _forEachIdText(entry.ids, [&](const auto& id) {
                if (KVTFeature* feature = KVTTableLookup(_features, id)) {
                    KVTAppendToList(element->features(), feature,
                              "KVTToolkit::KVTContent::provideObject");
                    _objectsByFeature.emplace(feature, element);
                }
            });
        }
    }
    return element;
}

// Members can be of several kinds and can stand later in the document. Those found go in at once;
// the others wait for resolveGroupReferences with the place they belong to.
KVTGroup* KVTContent::provideGroup(KVTGroup* element, tUnresolvedList& unresolved)
{
    if (!element)
        return element;
    _register(_groups, element);
    element->setContent(this);
    for (std::size_t i = 0; i < unresolved.size(); ++i) {
        const tUnresolvedReference& entry = unresolved[i];
        if (entry.code == eRefPropertySets) {
            _referNow(element, entry.ids);
        } else if (entry.code == eRefGroupMembers) {
            // Members are mostly objects: their lookups there are asked
            // for a window ahead. The first window sizes the members, the
            // whole list where it fits one (most do), where growing them
            // took three blocks for ten.
            bool first = true;
            auto ahead = [&](const std::size_t* hashes, std::size_t count) {
                _objects.ahead(hashes, count);
                if (first) {
                    first = false;
                    element->members().reserve(element->members().size() + count);
                }
            };
            _forEachIdAhead(entry.ids, ahead, [&](const auto& id) {
                if (KVTContentElement* member = _findElement(id)) {
                    element->members().push_back(member);
                    _groupsByElement.emplace(member, element);
                } else {
                    // The position is the number of members found so far. For "a x b" with x
                    // unknown, a takes index 0, x is noted with position 1, and b takes index 1. x
                    // later goes in before b.
                    _unresolvedGroupMembers.emplace(
                        element, _tPendingMember{id.text(), element->members().size()});
                }
            });
        }
    }
    return element;
}

KVTPropertySet* KVTContent::provideSharedProperty(KVTPropertySet* element,
                                                  tUnresolvedList& unresolved)
{
    if (!element)
        return element;
    // What its id found before may change now.
    const std::size_t hash = element->id().hash();
    // Stale in two cases: an earlier shared set had this id, or an element's own set has it and is
    // now hidden, since _setNamed prefers shared sets. References bound early are then looked up
    // again at the end.
    if (!_register(_sharedPropertySets, element, hash) || _propertySets.find(element->id(), hash))
        _referredStale = true;
    element->setContent(this);
    for (std::size_t i = 0; i < unresolved.size(); ++i)
        if (unresolved[i].code == eRefPropertySets)
            _referNow(element, unresolved[i].ids);
    return element;
}

// The child is linked to its parent first and then entered like any other object. It is thus in
// _objects too, where _writeTables skips it because its parent writes it.
KVTObject* KVTContent::provideChildObject(KVTObject* child, KVTObject* parent,
                                          tUnresolvedList& unresolved)
{
    if (child && parent)
        parent->addChildObject(child);
    return provideObject(child, unresolved);
}

// Takes ownership of the set. It is deleted here if there is no owner or the owner cannot take it;
// from then on it belongs to the owner, and _propertySets only refers to it.
KVTPropertySet* KVTContent::providePropertySet(KVTPropertySet* set, KVTPropertyContainer* owner,
                                               tUnresolvedList& unresolved)
{
    if (!set)
        return set;
    if (!owner) {
        delete set;
        KVT_THROW(KVTNullPointerException, L"A property set needs an owner",
                  "KVTToolkit::KVTContent::providePropertySet");
    }
    // Owned first: indexed only once it belongs to someone.
    try {
        owner->addPropertyContainer(set);
    } catch (...) {
        delete set;
        throw;
    }
    // A later set of an id takes the place of the earlier one.
    const std::size_t hash = _setHash.of(set->id());
    // Room is made before the earlier set is taken out, so running out of memory here does not
    // lose that entry.
    _propertySets.reserve();
    if (KVTPropertySet* earlier = _propertySets.find(set->id(), hash)) {
        // Only the index entry goes. The earlier set stays with its owner, and elements bound to
        // it are marked for a second lookup.
        _propertySets.remove(earlier, hash);
        _referredStale = true;
    }
    _propertySets.place(set, hash);
    // References made by a set itself always wait for the end, even if their targets are known.
    for (std::size_t i = 0; i < unresolved.size(); ++i)
        if (unresolved[i].code == eRefPropertySets)
            _defer(set, unresolved[i].ids);
    // Last step of the fetch begun in notifyBegun, for the entity that provideObject will look up.
    if (_entityAheadStep == 2) {
        _entities.aheadKey(_entityAhead);
        _entityAheadStep = 0;
    }
    return set;
}

// Ties an instance to what it shows, an object or, failing that, a feature, and files it under its
// section. Both have to be read already. On failure the instance is deleted here, as no table
// holds it yet.
KVTInstance* KVTContent::provideInstance(KVTInstance* instance, const KVTString& renderableRef,
                                         const KVTString& resourceObjectId)
{
    if (!instance)
        return instance;
    KVTRenderable* renderable = KVTTableLookup(_objects, renderableRef);
    if (!renderable)
        renderable = KVTTableLookup(_features, renderableRef);
    if (!renderable) {
        delete instance;
        KVT_THROW(KVTUnexpectedException,
                  L"The renderable element for the instance could not be determined.",
                  "KVTToolkit::KVTContent::provideInstance");
    }
    instance->setRenderable(renderable);
    _register(_instances, instance);
    // A reference to the map's slot, which is null for a section seen for the first time, so
    // assigning through it stores the new map. One renderable can have several instances in a
    // section.
    tInstancesByRenderable*& placed = _instancesBySection[resourceObjectId];
    if (!placed)
        placed = new tInstancesByRenderable();
    placed->emplace(renderable, instance);
    return instance;
}

// Binds the base classes put off by provideClass, in both directions. An id that names no class is
// dropped without an error.
void KVTContent::resolveClassReferences()
{
    for (auto& entry : _unresolvedBaseClasses) {
        if (KVTClass* base = KVTTableLookup(_classes, entry.second)) {
            entry.first->baseClasses().push_back(base);
            _subclassesByBase.emplace(base, entry.first);
        }
    }
    _unresolvedBaseClasses.clear();
}

// The first function gets a batch of hashes to fetch table memory for, the second then binds id by
// id. Ids that name no entity are passed over.
void KVTContent::resolveEntityReferences()
{
    _unresolvedChildEntities.resolve(
        [&](KVTEntity* const*, const std::size_t* hashes, std::size_t count) {
            _entities.ahead(hashes, count);
        },
        [&](KVTEntity* parent, const wchar_t* units, std::size_t count, std::size_t hash) {
            if (KVTEntity* const* child = _entities.find(units, count, hash))
                parent->addChildEntity(*child);
        });
}

// Puts late members into their groups at the places the document gave them. Ids that are still
// unknown are dropped.
void KVTContent::resolveGroupReferences()
{
    // The entries of one group are adjacent, in the order they were named.
    for (auto run = _unresolvedGroupMembers.begin(); run != _unresolvedGroupMembers.end();) {
        KVTGroup* group = run->first;
        std::vector<std::pair<std::size_t, KVTContentElement*>> found;
        for (; run != _unresolvedGroupMembers.end() && run->first == group; ++run) {
            if (KVTContentElement* member = findElement(run->second.id)) {
                found.emplace_back(run->second.position, member);
                _groupsByElement.emplace(member, group);
            }
        }
        // The inner loop has already moved run past this group, so going on here still makes
        // progress.
        if (found.empty())
            continue;
        // Each found member goes in before the one that followed it in the
        // document; one walk over the list.
        KVTOrderedVector<KVTContentElement*>& members = group->members();
        KVTOrderedVector<KVTContentElement*> merged;
        std::size_t next = 0;
        // Runs one step past the last member, so that late members at the end are placed too. With
        // members a, b and x noted at position 1: i = 0 adds a, i = 1 adds x and then b, i = 2
        // adds nothing, giving a x b. Late members with the same position keep the order they were
        // named in.
        for (std::size_t i = 0; i <= members.size(); ++i) {
            for (; next < found.size() && found[next].first <= i; ++next)
                merged.push_back(found[next].second);
            if (i < members.size())
                merged.push_back(members[i]);
        }
        members = std::move(merged);
    }
    _unresolvedGroupMembers.clear();
}

// Settles all property set references: first those bound early whose ids may mean another set by
// now, then those deferred. It needs the complete tables, so it has to run after the last set was
// provided.
void KVTContent::resolvePropertySetReferences()
{
    if (_referredStale) {
        // Each referenced set's id looked up again: as many sets as before,
        // which the room each list kept holds.
        std::vector<KVTPropertySet*> again;
        for (KVTPropertySet* element : _referredNow) {
            again.clear();
            for (KVTPropertyContainer* held : element->referencedContainers()) {
                // The cast relies on _referNow, which takes only elements without references and
                // gives them property sets.
                const KVTCompactText& id = static_cast<KVTPropertySet*>(held)->id();
                KVTWithIdUnits(id, [&](const auto* units, std::size_t length) {
                    if (KVTPropertySet* set = _setNamed(units, length, id.hash()))
                        again.push_back(set);
                });
            }
            // The new list is complete before the old one is dropped, because the ids are read
            // from the sets in the old one.
            element->forgetReferences();
            for (KVTPropertySet* set : again)
                element->referencePropertySet(set);
        }
    }
    std::vector<KVTPropertySet*>().swap(_referredNow);
    _referredStale = false;
    _unresolvedPropertySetRefs.resolve(
        [&](KVTPropertySet* const* elements, const std::size_t* hashes, std::size_t count) {
            for (std::size_t i = 0; i < count; ++i)
                elements[i]->prefetchReferences();
            _sharedPropertySets.ahead(hashes, count);
            _propertySets.ahead(hashes, count,
                                [](const KVTPropertySet* set) { __builtin_prefetch(&set->id()); });
        },
        [&](KVTPropertySet* element, const wchar_t* units, std::size_t count, std::size_t hash) {
            // A set already: no type check is needed.
            if (KVTPropertySet* set = _setNamed(units, count, hash))
                element->referencePropertySet(set);
        });
    // The index serves only to bind references and is no longer needed. The sets live on with
    // their owners.
    _propertySets.clear();
}

KVTClass* KVTContent::findClass(const KVTString& id) const
{
    return KVTTableLookup(_classes, id);
}

// Searches objects, groups, entities, features and classes in this order, so an id used in two
// tables gives the element of the earlier one. Shared property sets are not searched. Null when
// nothing has the id.
template <class Id>
KVTContentElement* KVTContent::_findElement(const Id& id) const
{
    if (KVTObject* object = KVTTableLookup(_objects, id))
        return object;
    if (KVTGroup* group = KVTTableLookup(_groups, id))
        return group;
    if (KVTEntity* entity = KVTTableLookup(_entities, id))
        return entity;
    if (KVTFeature* feature = KVTTableLookup(_features, id))
        return feature;
    return KVTTableLookup(_classes, id);
}

KVTContentElement* KVTContent::findElement(const KVTString& id) const
{
    return _findElement(id);
}

// Brings the index up to date with the pairs added since the last query. Each key knows its first
// and last pair, and _next links a pair to the following one of the same key. Pairs (A,x), (B,y),
// (A,z) give A first 0 and last 2, B first and last 1, and _next as 2, None, None.
template <class K, class V>
void KVTContent::_tRelation<K, V>::_index() const
{
    const std::size_t count = _pairs.size();
    // By doubling: queries between adds must not copy it each time.
    if (count > _next.capacity())
        _next.reserve(std::max(count, 2 * _next.capacity()));
    // The size of _next is the number of pairs indexed so far, so the work starts where the last
    // call stopped.
    for (std::size_t at = _next.size(); at < count; ++at) {
        K* key = _pairs[at].first;
        const std::size_t hash = _hashOf(key);
        const auto index = static_cast<std::uint32_t>(at);
        if (_tKey* held = _keys.find(hash, [key](const _tKey& k) { return k.key == key; })) {
            _next[held->last] = index;
            held->last = index;
        } else {
            _keys.insert(hash, _tKey{key, index, index});
        }
        // Cannot fail for want of memory, as the room was reserved above. A pair is thus never in
        // _keys with its _next entry missing.
        _next.push_back(_tKey::None);
        // The key with the highest address, which values uses. The first key is taken as it is,
        // since _last has no meaning before.
        if (_keys.size() == 1 || std::less<K*>()(_last, key))
            _last = key;
    }
}

// The values of one key in the order they were added, in an iterator the caller owns. There are
// two answers for a key without values: null if the relation is empty or the key's address lies
// above all known keys, otherwise an iterator with nothing in it. Callers have to handle both.
template <class K, class V>
KVTIterator<V*>* KVTContent::_tRelation<K, V>::values(K* key, const char* function) const
{
    try {
        _index();
        if (_keys.size() == 0 || std::less<K*>()(_last, key))
            return nullptr;
        // A failed growth of the copy leaves nothing behind.
        std::unique_ptr<KVTCachingIterator<V*>> found(new KVTCachingIterator<V*>(16));
        if (const _tKey* held = _keys.find(_hashOf(key), [key](const _tKey& k) { return k.key == key; }))
            for (std::uint32_t at = held->first; at != _tKey::None; at = _next[at])
                found->add(_pairs[at].second);
        found->reset();
        return found.release();
    } catch (const std::bad_alloc&) {
        // Lack of memory is reported under the name of the public method that asked.
        KVT_THROW(KVTMemoryException, L"Failed to allocate buffer", function);
    }
}

KVTIterator<KVTEntity*>* KVTContent::findEntitiesByClass(KVTClass* cls) const
{
    return _entitiesByClass.values(cls, "KVTToolkit::KVTContent::findEntitiesByClass");
}

KVTIterator<KVTFeature*>* KVTContent::findFeaturesByClass(KVTClass* cls) const
{
    return _featuresByClass.values(cls, "KVTToolkit::KVTContent::findFeaturesByClass");
}

KVTIterator<KVTObject*>* KVTContent::findObjectsByEntity(KVTEntity* entity) const
{
    return _objectsByEntity.values(entity, "KVTToolkit::KVTContent::findObjectsByEntity");
}

KVTIterator<KVTObject*>* KVTContent::findObjectsByFeature(KVTFeature* feature) const
{
    return _objectsByFeature.values(feature, "KVTToolkit::KVTContent::findObjectsByFeature");
}

// Collects the instances that show the renderable, in one section or, with an empty section id, in
// all of them. Here no match always gives null, never an empty iterator as the relation queries
// can.
KVTIterator<KVTInstance*>* KVTContent::findInstances(KVTRenderable* renderable,
                                                     const KVTString& resourceObjectId) const
{
    if (!renderable)
        return nullptr;
    auto values = std::make_unique<KVTCachingIterator<KVTInstance*>>(16);
    auto collect = [&](const tInstancesByRenderable& placed) {
        auto range = placed.equal_range(renderable);
        for (auto at = range.first; at != range.second; ++at)
            values->add(at->second);
    };
    if (resourceObjectId.unitCount() == 0) {
        for (auto& entry : _instancesBySection)
            collect(*entry.second);
    } else {
        auto entry = _instancesBySection.find(resourceObjectId);
        if (entry != _instancesBySection.end())
            collect(*entry->second);
    }
    values->reset();
    if (values->count() == 0)
        return nullptr;
    return values.release();
}

// Returns the given id, or draws a new one if it is empty. Drawing needs a content manager:
// without one getIDProvider throws, so the add methods then have to be given an id.
KVTString KVTContent::_newId(const KVTString& id)
{
    if (id.unitCount() != 0)
        return id;
    return getIDProvider()->next(true);
}

// Enters a new element without replacing; a taken id deletes it and fails.
template <class T>
T* KVTContent::_add(tTable<T>& table, T* element, const wchar_t* takenMessage,
                    const char* function)
{
    // Checked before the insert, so the element that has the id stays untouched. This differs from
    // _register, where the later element wins.
    if (KVTTableLookup(table, element->id())) {
        delete element;
        KVT_THROW(KVTInvalidArgumentException, takenMessage, function);
    }
    table.insert(tTable<T>::KeyOf(element->id()), element, false);
    return element;
}

// Makes a class by hand. Null when no id could be had. The base is bound in both directions at
// once, with nothing left for the resolve methods.
KVTClass* KVTContent::addClass(KVTClass* base, const KVTString& givenId)
{
    const KVTString id = _newId(givenId);
    if (id.unitCount() == 0)
        return nullptr;
    KVTClass* cls = _add(_classes, new KVTClass(id, this),
                         L"A class with the provided ID already exists",
                         "KVTToolkit::KVTContent::addClass");
    cls->setContent(this);
    if (base) {
        cls->baseClasses().push_back(base);
        _subclassesByBase.emplace(base, cls);
    }
    return cls;
}

KVTFeature* KVTContent::addFeature(KVTClass* cls, const KVTString& givenId)
{
    const KVTString id = _newId(givenId);
    if (id.unitCount() == 0)
        return nullptr;
    KVTFeature* feature = _add(_features, new KVTFeature(id, this),
                               L"A feature with the provided ID already exists",
                               "KVTToolkit::KVTContent::addFeature");
    feature->setContent(this);
    if (cls) {
        feature->classes().push_back(cls);
        _featuresByClass.emplace(cls, feature);
    }
    return feature;
}

KVTEntity* KVTContent::addEntity(KVTEntity* parent, const KVTString& givenId)
{
    const KVTString id = _newId(givenId);
    if (id.unitCount() == 0)
        return nullptr;
    KVTEntity* entity = _add(_entities, new KVTEntity(id, this),
                             L"An entity with the provided ID already exists",
                             "KVTToolkit::KVTContent::addEntity");
    entity->setContent(this);
    // Only links the two: the new entity is in _entities like its parent, and unload deletes it
    // from there.
    if (parent)
        parent->addChildEntity(entity);
    return entity;
}

KVTObject* KVTContent::addObject(KVTEntity* entity, KVTObject* parent, const KVTString& givenId)
{
    // Checked before an id is drawn or anything is made, so a failed call leaves no trace.
    if (!entity)
        KVT_THROW(KVTInvalidArgumentException, L"Cannot create an object without a valid entity",
                  "KVTToolkit::KVTContent::addObject");
    const KVTString id = _newId(givenId);
    if (id.unitCount() == 0)
        return nullptr;
    KVTObject* object = _add(_objects, new KVTObject(id, entity, this),
                             L"An object with the provided ID already exists",
                             "KVTToolkit::KVTContent::addObject");
    object->setContent(this);
    if (parent)
        parent->addChildObject(object);
    _objectsByEntity.emplace(entity, object);
    return object;
}

KVTGroup* KVTContent::addGroup(const KVTString& givenId)
{
    const KVTString id = _newId(givenId);
    if (id.unitCount() == 0)
        return nullptr;
    KVTGroup* group = _add(_groups, new KVTGroup(id, this),
                           L"A group with the provided ID already exists",
                           "KVTToolkit::KVTContent::addGroup");
    group->setContent(this);
    return group;
}

// Unlike the other add methods this one does not refuse a taken id: the new set replaces the old
// in the table, and the old one is kept until unload.
KVTPropertySet* KVTContent::addSharedProperty(const KVTString& label, const KVTString& givenId)
{
    const KVTString id = _newId(givenId);
    if (id.unitCount() == 0)
        return nullptr;
    auto* set = new KVTPropertySet(label);
    // The id has to be set before _register, which uses it as the key.
    set->setId(id);
    set->setContent(this);
    _register(_sharedPropertySets, set);
    return set;
}

// Writes the tables in an order that a later load can follow: features name classes, entities name
// both, and objects name entities and features, and the provide methods look these up at once.
// Group members may be of any of these kinds, so groups come last.
void KVTContent::_writeTables(KVTXMLSerializer& serializer, std::uint32_t flags)
{
    const KVTString prefix(L"kvt:");
    auto write = [&](auto& table, const wchar_t* name, auto&& skip) {
        // An empty table leaves out its enclosing element as well.
        if (table.size() == 0)
            return;
        serializer.startElement(name, prefix);
        KVTForEachValue(table, [&](auto* element) {
            if (!skip(element))
                element->serializeXML(serializer, flags);
        });
        serializer.endElement();
    };
    auto none = [](auto*) { return false; };
    write(_sharedPropertySets, L"SharedProperties", none);
    write(_classes, L"Classes", none);
    write(_features, L"Features", none);
    write(_entities, L"Entities", none);
    // A child object is written inside its parent.
    write(_objects, L"Objects", [](KVTObject* object) { return object->parentObject() != nullptr; });
    write(_groups, L"Groups", none);
}

// Writes either the entry for the manifest or the whole document. The manifest wins when both
// flags are set, and nothing is written when neither is.
void KVTContent::serializeXML(KVTXMLSerializer& serializer, std::uint32_t flags)
{
    const KVTString none;
    if (flags & eManifest) {
        serializer.startElement(KVTXMLSerializer::Name::Literal(L"Content"), L"kvt:");
        serializer.addAttribute(KVTXMLSerializer::Name::Literal(L"href"), href(), none);
        serializer.addAttribute(KVTXMLSerializer::Name::Literal(L"contentId"), _id, none);
        serializer.addAttribute(KVTXMLSerializer::Name::Literal(L"mime"), L"text/xml", none);
        serializer.endElement();
    } else if (flags & eContent) {
        serializer.startElement(KVTXMLSerializer::Name::Literal(L"Content"), L"kvt:");
        // With version "1.0" the declaration is "KVT-Content:1.0", and the location is the same
        // text followed by a space and the schema's address.
        KVTString declaration(L"KVT-Content:");
        declaration.append(_version);
        KVTString location(declaration);
        location.append(L" ");
        location.append(kvtContentSchema);
        serializer.addAttribute(KVTXMLSerializer::Name::Literal(L"kvt"), declaration, L"xmlns:");
        serializer.addAttribute(KVTXMLSerializer::Name::Literal(L"schemaLocation"), location, L"xmlns:");
        serializer.addAttribute(KVTXMLSerializer::Name::Literal(L"version"), _version, none);
        _writeTables(serializer, flags);
        serializer.endElement();
    }
}

} // namespace KVTToolkit
