// Builds the table of contents of a package, filled by the parser through the provide operations
// or from scratch for writing, and puts it out as XML. Sections stand in two lists, global and
// ordinary; _byName finds them by name hash and points into the name copies held by _nameKeys, so
// provideSection and _forget change lists, index and keys together. Ownership decides the cleanup:
// the manifest deletes sections it owns and merely observes those of another owner, and
// notifyOwnableDeletion drops pointers to objects that go away. getManifest creates, parses and
// keeps the manifest of a package reader.
#define KVT_SOURCE_UNIT L"kvt/package/Manifest"

#include "kvt/package/Manifest.h"

#include "kvt/package/Content.h"
#include "kvt/package/ContentManager.h"
#include "kvt/package/Interface.h"
#include "kvt/package/Property.h"
#include "kvt/package/Section.h"
#include "kvt/package/SectionKinds.h"
#include "kvt/package/reader/PackageReader.h"
#include "kvt/package/reader/XMLParseLoop.h"
#include "kvt/package/utility/SlotHash.h"
#include "kvt/package/writer/KVTXMLSerializer.h"
#include "kvtcore/Exception.h"
#include "kvtcore/Stream.h"

#include <algorithm>
#include <iterator>
#include <memory>
#include <new>
#include <tuple>
#include <utility>

using namespace KVTCore;

namespace KVTToolkit {

bool KVTManifest::SectionIterator::next()
{
    // The position stops at the size: with two sections next() gives true, then false, and stays
    // false however often it is called.
    if (valid())
        ++_at;
    return valid();
}

KVTSection*& KVTManifest::SectionIterator::get()
{
    if (!valid())
        KVT_THROW(KVTDoesNotExistException, L"No more elements",
                  "KVTToolkit::KVTManifest::SectionIterator::get");
    return _list[_at];
}

namespace {

KVTContentManager* NewContentManager(KVTPackageReader* reader)
{
    KVTContentManager* manager = new (std::nothrow) KVTContentManager(reader);
    if (!manager)
        KVT_THROW(KVTMemoryException, L"Failed to allocate content manager",
                  "KVTToolkit::KVTManifest::KVTManifest");
    return manager;
}

} // namespace

KVTManifest::KVTManifest(KVTPackageReader* reader) : KVTManifestReader(reader, All)
{
    // Called wherever a manifest or one of its sections comes or goes: here, in the destructor, in
    // provideSection and in _forget. A new path that changes the lists needs the call too.
    KVTSection::_namesChanged();
    attachContentManager(NewContentManager(reader), true, false);
}

KVTManifest::KVTManifest(const KVTString& objectId)
    : KVTManifestReader(nullptr, All), _version(6.0), _objectId(objectId)
{
    KVTSection::_namesChanged();
    attachContentManager(NewContentManager(nullptr), true, false);
}

void KVTManifest::attachContentManager(KVTContentManager* manager, bool own, bool deleteExisting)
{
    // The owner part is reached through the property container; every ownership test and
    // registration in this file uses this same base.
    KVTOwner& self = *static_cast<KVTPropertyContainer*>(this);
    if (_contentManager && manager != _contentManager) {
        if (deleteExisting && _contentManager->owner() == &self)
            delete _contentManager;
        else if (_contentManager->owner() == &self)
            _contentManager->releaseOwner(self, true);
        else
            _contentManager->removeObserver(self);
    }
    _contentManager = manager;
    // A manager the manifest owns already is left alone, so attaching it again, even with own
    // unset, does not give up ownership.
    if (manager && manager->owner() != &self) {
        if (own)
            manager->setOwner(self);
        else
            manager->addObserver(self);
    }
    // Sections keep their own pointer to the manager, so all of them are switched, to null when
    // the manager is detached.
    for (const SectionList* list : {&_sections, &_globalSections})
        for (KVTSection* section : *list)
            section->setContentManager(manager);
}

KVTManifest::~KVTManifest()
{
    KVTSection::_namesChanged();
    for (std::size_t i = 0; i < _interfaces.size(); ++i)
        delete _interfaces.value(i);
    _interfaces.clear();
    KVTOwner& self = *static_cast<KVTPropertyContainer*>(this);
    for (SectionList* list : {&_globalSections, &_sections}) {
        SectionList sections;
        // The member list is emptied before the walk: a section's deletion can come back through
        // notifyOwnableDeletion to _forget, which erases from the member lists and would
        // invalidate the iterators of this loop.
        sections.swap(*list);
        for (KVTSection* section : sections) {
            if (section->owner() == &self)
                delete section;
            else
                section->removeObserver(self);
        }
    }
    // The index goes before _nameKeys because its entries point at the names stored there.
    _byName.clear();
    _nameKeys.clear();
    // By now the lists are empty, so no section is touched; an owned manager is deleted, another's
    // is only no longer observed.
    attachContentManager(nullptr, false, true);
}

double KVTManifest::provideVersion(double v) { return _version = v; }

const char* KVTManifest::provideObjectID(const char* v)
{
    _objectId = KVTString(v ? v : "");
    return v;
}

KVTDependency* KVTManifest::provideDependency(KVTDependency* v)
{
    // Dependencies are not kept. The null result tells the caller that the object is gone.
    delete v;
    return nullptr;
}

KVTInterface* KVTManifest::provideInterface(KVTInterface* v)
{
    if (!v)
        return nullptr;
    // The first interface of an id wins and a later one is deleted, so callers must go on with the
    // returned pointer, not the one they passed.
    if (KVTInterface** held = _interfaces.find(v->objectId())) {
        if (*held != v)
            delete v;
        return *held;
    }
    // Raising, the interface stays the caller's.
    _interfaces.insert(v->objectId(), v, false);
    return v;
}

KVTProperty* KVTManifest::provideProperty(KVTProperty* v)
{
    if (v)
        addProperty(v, true);
    return v;
}

KVTSection* KVTManifest::provideSection(KVTSection* v)
{
    if (!v)
        return nullptr;
    SectionList& list = v->isGlobal() ? _globalSections : _sections;
    KVTOwner& self = *static_cast<KVTPropertyContainer*>(this);
    // Only a section the manifest owns or observes can be in its lists.
    if ((v->owner() == &self || v->isObservedBy(self)) && std::find(list.begin(), list.end(), v) != list.end())
        return v;
    // Everything that allocates comes first and is undone on failure: when
    // this raises, the manifest neither holds, owns nor observes the
    // section, which stays the caller's.
    const std::size_t hash = KVTSpreadHash(v->nameHash());
    // The slot hash is the spread form of the name's hash; findSectionByName must spread in the
    // same way or it would miss the entry.
    _NameKey fresh{v->name(), hash};
    auto entry = _nameKeys.end();
    bool keyed = false;
    try {
        // Room for one more entry is made now, while failure can still be undone, for the insert
        // that follows once the section is registered.
        _byName.reserve(_byName.size() + 1);
        // The copy goes into the new entry as it is made (try_emplace takes
        // nothing from it when the section has one already).
        std::tie(entry, keyed) = _nameKeys.try_emplace(v, std::move(fresh));
        list.push_back(v);
    } catch (const std::bad_alloc&) {
        if (keyed)
            _nameKeys.erase(entry);
        KVT_THROW(KVTMemoryException, L"Failed to allocate section entry",
                  "KVTToolkit::KVTManifest::provideSection");
    }
    try {
        // A section that has an owner is only observed, which is how the destructor knows not to
        // delete it.
        if (v->owner())
            v->addObserver(self);
        else
            v->setOwner(self);
    } catch (...) {
        list.pop_back();
        if (keyed)
            _nameKeys.erase(entry);
        throw;
    }
    KVTSection::_namesChanged();
    // The section had a key already, so try_emplace left fresh untouched. The old key is replaced
    // only here, after the last step that is rolled back.
    if (!keyed)
        entry->second = std::move(fresh);
    // The index stores the address of this copy. Entries of an unordered_map stay in place when it
    // rehashes, so the address holds until _forget erases the entry.
    const KVTString& key = entry->second.name;
    // A later section of the same name takes the index entry over.
    if (_Named* held = _byName.find(hash, [&key](const _Named& named) { return *named.key == key; }))
        *held = _Named{v, &key};
    else
        _byName.insert(hash, _Named{v, &key});
    v->setContentManager(_contentManager);
    return v;
}

KVTContent* KVTManifest::provideContent(KVTContent* v)
{
    if (!v)
        return nullptr;
    if (!_contentManager) {
        delete v;
        return nullptr;
    }
    // Whether the content was taken shows only in its owner afterwards.
    _contentManager->insertContent(v);
    // A second content of a held id is not taken: nobody else would free it.
    if (v->owner() != static_cast<KVTOwner*>(_contentManager)) {
        delete v;
        return nullptr;
    }
    return v;
}

KVTManifest::SectionIterator* KVTManifest::getSections() const
{
    // Null when there is no memory for the iterator object; copying the list into its snapshot can
    // still raise std::bad_alloc.
    return new (std::nothrow) SectionIterator(_sections);
}

KVTManifest::SectionIterator* KVTManifest::getGlobalSections() const
{
    return new (std::nothrow) SectionIterator(_globalSections);
}

KVTSection* KVTManifest::findSectionByName(const KVTString& name) const
{
    return findSectionByName(name, name.hash());
}

KVTSection* KVTManifest::findSectionByName(const KVTString& name, std::size_t nameHash) const
{
    const _Named* found =
        _byName.find(KVTSpreadHash(nameHash), [&name](const _Named& named) { return *named.key == name; });
    // The index knows names as provided. For a section provided as "A" and renamed "B", a search
    // for "A" finds the entry but fails this test, and one for "B" finds no entry for it; both go
    // on to the lists, where ordinary sections come before global ones.
    if (found && found->section->name() == name)
        return found->section;
    // Renamed since it was provided: the latest section now of that name.
    for (const SectionList* list : {&_sections, &_globalSections})
        for (auto at = list->rbegin(); at != list->rend(); ++at)
            if ((*at)->name() == name)
                return *at;
    return nullptr;
}

void KVTManifest::_forget(KVTSection* section)
{
    KVTSection::_namesChanged();
    // Searched from both ends at once, where sections leave: each is found
    // and taken out at once.
    for (SectionList* list : {&_sections, &_globalSections}) {
        // With five sections the positions compared are 4, 0, 3, 1, 2. The back index is lowered
        // before use, so it may start at the size, and an empty list is never accessed.
        for (std::size_t front = 0, back = list->size(); front < back; ++front) {
            if ((*list)[--back] == section) {
                list->erase(list->begin() + static_cast<std::ptrdiff_t>(back));
                break;
            }
            if ((*list)[front] == section) {
                list->erase(list->begin() + static_cast<std::ptrdiff_t>(front));
                break;
            }
        }
    }
    auto key = _nameKeys.find(section);
    if (key == _nameKeys.end())
        return;
    // An earlier section of that name is still found by findSectionByName,
    // which looks through the lists when the index has no entry.
    _byName.remove(key->second.hash, [section](const _Named& named) { return named.section == section; });
    // Last, since the index entry just removed pointed at this name. If a later section had taken
    // that entry over, its key pointer was replaced as well, so nothing refers to the name freed
    // here.
    _nameKeys.erase(key);
}

void KVTManifest::notifyOwnableDeletion(KVTOwnable& ownable)
{
    if (auto* section = dynamic_cast<KVTSection*>(&ownable)) {
        _forget(section);
        return;
    }
    // Only the address is compared. Clearing the pointer keeps attachContentManager and the
    // destructor from touching a manager that is already going away.
    if (&ownable == static_cast<KVTOwnable*>(_contentManager)) {
        _contentManager = nullptr;
        return;
    }
    KVTPropertyContainer::notifyOwnableDeletion(ownable);
}

void KVTManifest::serializeXML(KVTXMLSerializer& serializer, std::uint32_t flags)
{
    const KVTString none, prefix(L"kvt:");
    const KVTString version = KVTXMLSerializer::FormatVersion(_version);
    serializer.startElement(KVTXMLSerializer::Name::Literal(L"Manifest"), prefix);
    // Becomes the value of xmlns:kvt, which declares the prefix used by the elements below and
    // carries the same version text as the version attribute.
    KVTString declaration(L"KVT-Manifest:");
    declaration.append(version);
    serializer.addAttribute(KVTXMLSerializer::Name::Literal(L"kvt"), declaration, L"xmlns:");
    serializer.addAttribute(KVTXMLSerializer::Name::Literal(L"version"), version, none);
    serializer.addAttribute(KVTXMLSerializer::Name::Literal(L"objectId"), _objectId, none);
    // At least one provideInterface call has to come before writing.
    if (_interfaces.size() == 0)
        KVT_THROW(KVTDoesNotExistException, L"There must be at least one document interface",
                  "KVTToolkit::KVTManifest::serializeXML");
    serializer.startElement(KVTXMLSerializer::Name::Literal(L"Interfaces"), prefix);
    for (std::size_t i = 0; i < _interfaces.size(); ++i)
        _interfaces.value(i)->serializeXML(serializer, flags);
    serializer.endElement();
    serializer.startElement(KVTXMLSerializer::Name::Literal(L"Properties"), prefix);
    // The iterator is this method's to delete and may be null, which the loop treats as no
    // properties.
    std::unique_ptr<KVTIterator<KVTProperty*>> properties(getPropertiesInOrder(none));
    for (; properties && properties->valid(); properties->next())
        properties->get()->serializeXML(serializer, flags);
    serializer.endElement();
    if (_contentManager)
        _contentManager->serializeXML(serializer, flags);
    serializer.startElement(KVTXMLSerializer::Name::Literal(L"Sections"), prefix);
    for (const SectionList* list : {&_globalSections, &_sections})
        for (KVTSection* section : *list)
            section->serializeXML(serializer, flags);
    serializer.endElement();
    serializer.endElement();
}

KVTManifest* KVTPackageReader::getManifest(KVTManifestReader* filter)
{
    // Once a manifest is kept, later calls return it unchanged and their filter has no effect.
    if (_manifest)
        return _manifest;
    std::unique_ptr<KVTManifest> manifest;
    // Its lists may allocate as they are made.
    try {
        // Running out of memory for the object gives null, and for its members std::bad_alloc,
        // which is swallowed; both leave the pointer null and end in the one exception below.
        manifest.reset(new (std::nothrow) KVTManifest(this));
    } catch (const std::bad_alloc&) {
    }
    if (!manifest)
        KVT_THROW(KVTMemoryException, L"Failed to allocate manifest",
                  "KVTToolkit::KVTPackageReader::getManifest");
    // Set before parsing, since the filter can only act on what is read after it.
    if (filter)
        manifest->setFilter(filter);
    // Whatever fails, nothing half read stays: the next call reads again.
    std::unique_ptr<KVTInputStream> stream(extract(L"manifest.xml", false));
    if (!stream)
        KVT_THROW(KVTDoesNotExistException, L"The package has no manifest",
                  "KVTToolkit::KVTPackageReader::getManifest");
    if (_manifestReadWhole)
        KVTXMLParseLoop::parseWhole(*manifest, *stream, false);
    else
        KVTXMLParseLoop::parse(*manifest, *stream, false);
    _manifest = manifest.release();
    return _manifest;
}

} // namespace KVTToolkit
