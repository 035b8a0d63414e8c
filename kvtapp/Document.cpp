// Turns the messages of a package loader into application sections, keeps those sections in
// document order and in tables by address, type and name, and saves them as a package again.
// Loader messages reach the handle overloads, which pass them to the handlers registered on the
// document, through a relay chosen by section type, or both. Builders supply the factories and
// relays, and the built-in ones are entered on first use. A busy count shared by load and the
// handlers puts off deleting removed sections while something may still stand on them. The
// manifest must have arrived before properties are read or the document is saved.
#define KVT_SOURCE_UNIT L"kvtapp/Document"

#include "kvtapp/Document.h"

#include "kvtapp/SectionKinds.h"
#include "kvt/package/Content.h"
#include "kvt/package/ContentManager.h"
#include "kvt/package/InterfaceIds.h"
#include "kvt/package/Manifest.h"
#include "kvt/package/Property.h"
#include "kvt/package/Section.h"
#include "kvt/package/SectionKinds.h"
#include "kvt/package/reader/PackageReader.h"
#include "kvt/package/utility/SlotHash.h"
#include "kvt/package/writer/PackageWriter.h"
#include "kvt/package/writer/extensions/6.01/PackageVersionExtension.h"
#include "kvtcore/Exception.h"

#include <algorithm>
#include <initializer_list>
#include <iterator>
#include <list>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

using namespace KVTCore;

namespace KVTApplicationFramework {

namespace {

using OwnedResponse = std::unique_ptr<KVTAppMessage::Response>;

// Turns a failed allocation of the object itself into KVTMemoryException. What the constructor of
// T raises passes through unchanged, std::bad_alloc included. The caller owns the result.
template <class T, class... Args>
T* Allocate(const wchar_t* failure, const char* function, Args&&... args)
{
    T* made = new (std::nothrow) T(std::forward<Args>(args)...);
    if (!made)
        throw KVTMemoryException(failure, function, KVT_THROW_UNIT, __LINE__);
    return made;
}

// The pointer borrows the string's own characters. A table keyed with it depends on that string
// staying alive, which is why entries are keyed again or erased when the object holding the text
// goes.
const wchar_t* Key(const KVTString& text)
{
    return static_cast<const wchar_t*>(text);
}

// The map hands back the address of its value, or null when the key is absent; both are folded
// into a plain builder pointer.
KVTAppSectionBuilder* FindBuilder(KVTAppDocument::BuilderMap& map, const wchar_t* key)
{
    KVTAppSectionBuilder** found = map.find(key);
    return found ? *found : nullptr;
}

// Builds one built-in builder from its parts' classes.
template <class SectionFactory, class GlobalFactory, class Relay, class GlobalRelay>
KVTAppSectionBuilder* BuiltIn()
{
    static constexpr const char* function = "KVTApplicationFramework::KVTAppDocument::_initialize";
    // Deletes the unfinished builder if one of the allocations below raises; release then hands
    // the complete one to the caller.
    std::unique_ptr<KVTAppSectionBuilder> builder(
        Allocate<KVTAppSectionBuilder>(L"Failed to allocate builder", function));
    builder->setFactory(Allocate<SectionFactory>(L"Failed to allocate factory", function));
    builder->setGlobalFactory(Allocate<GlobalFactory>(L"Failed to allocate factory", function));
    builder->setMessageRelay(Allocate<Relay>(L"Failed to allocate message relay", function));
    // A void GlobalRelay means that the builder gets no global relay. The test is made at compile
    // time, so Allocate is not instantiated for void.
    if constexpr (!std::is_void_v<GlobalRelay>)
        builder->setGlobalMessageRelay(Allocate<GlobalRelay>(L"Failed to allocate message relay", function));
    return builder.release();
}

// Runs the steps of an add; raising, undo runs first, and a shortage of
// memory leaves as the toolkit's exception.
template <class Undo, class Steps>
void AllOrNothing(const char* function, Undo& undo, Steps&& steps)
{
    // Steps that raise something other than std::bad_alloc leave with their own exception. The
    // undo runs inside the catch block, so it must not raise itself, or its exception would take
    // the place of the first one.
    try {
        steps();
    } catch (const std::bad_alloc&) {
        undo();
        KVT_THROW(KVTMemoryException, L"Failed to allocate section entry", function);
    } catch (...) {
        undo();
        throw;
    }
}

} // namespace

// ---- iterator ----

bool KVTAppDocument::_SectionIterator::next()
{
    // Past the end the iterator stays put, so further calls are harmless. With two sections the
    // first call returns true, the second false, and so does any after that.
    if (!valid())
        return false;
    ++_at;
    return valid();
}

KVTAppSection*& KVTAppDocument::_SectionIterator::get()
{
    // Refuses to read the end position, which an empty document has from the start.
    if (!valid())
        KVT_THROW(KVTDoesNotExistException, L"No more elements",
                  "KVTApplicationFramework::KVTAppDocument::_SectionIterator::get");
    return *_at;
}

// ---- construction ----

KVTAppDocument::_Busy::_Busy(KVTAppDocument& document) noexcept : _document(document)
{
    // The count nests: load takes it to 1 and a handler called during the load to 2. Leaving the
    // handler brings it back to 1, so nothing is deleted until load itself returns.
    ++_document._busy;
}

KVTAppDocument::_Busy::~_Busy()
{
    // At zero a dispatch may still be running on the document, with a handler further up the stack
    // using a section. The lists are then left for _walksEnded.
    if (--_document._busy == 0 && !_document.isDispatching())
        _document._deleteDoomed();
}

KVTAppDocument::KVTAppDocument()
{
    // The casts choose one of the many Handler bases of the document, so each call registers it
    // for a single message type.
    _loader.registerMessageHandler(static_cast<KVTAppDocumentReadyMessage::Handler*>(this));
    _loader.registerMessageHandler(static_cast<KVTAppDocumentAvailableMessage::Handler*>(this));
    _loader.registerMessageHandler(static_cast<KVTAppVersionUpdateMessage::Handler*>(this));
    _loader.registerMessageHandler(static_cast<KVTAppVersionClassicMessage::Handler*>(this));
    _loader.registerMessageHandler(static_cast<KVTAppPackageEncryptedMessage::Handler*>(this));
    _loader.registerMessageHandler(static_cast<KVTAppTypeInfoFoundMessage::Handler*>(this));
    _loader.registerMessageHandler(static_cast<KVTAppManifestReadyMessage::Handler*>(this));
    _loader.registerMessageHandler(static_cast<KVTAppManifestAvailableMessage::Handler*>(this));
    _loader.registerMessageHandler(static_cast<KVTAppSectionFoundMessage::Handler*>(this));
    _loader.registerMessageHandler(static_cast<KVTAppSectionAvailableMessage::Handler*>(this));
    _loader.registerMessageHandler(static_cast<KVTAppResourceFoundMessage::Handler*>(this));
    _loader.registerMessageHandler(static_cast<KVTAppResourceLoadingMessage::Handler*>(this));
    _loader.registerMessageHandler(static_cast<KVTAppResourceAvailableMessage::Handler*>(this));
    _loader.registerMessageHandler(static_cast<KVTAppContentFoundMessage::Handler*>(this));
    _loader.registerMessageHandler(static_cast<KVTAppContentAvailableMessage::Handler*>(this));
    // Registered on the document, not on the loader: this message is dispatched through the
    // document itself, which so becomes one of its own handlers.
    registerMessageHandler(static_cast<KVTAppSectionDescriptorAvailableMessage::Handler*>(this));
}

KVTAppDocument::~KVTAppDocument()
{
    // These have already left the order and the tables, so the collecting below would miss them.
    _deleteDoomed();
    // Each section lets go of the document, both ways, before it is deleted
    // or left to its owner.
    auto release = [this](KVTAppSection* section) {
        if (section->_namedIn == this)
            section->_namedIn = nullptr;
        // One of its own lets go of the document as it goes.
        if (section->owner() == this) {
            delete section;
            return;
        }
        // A section owned elsewhere survives the document, so it must keep neither a link to it
        // nor an observer entry for it.
        section->detach();
        section->removeObserver(*this);
    };
    // The handlers registered on the document go with it, all at once.
    _closeRegistry();
    // Last first: each section then leaves the tail of the lists that hold
    // it (the manifest's among them), and ending the document stays linear.
    std::vector<KVTAppSection*> sections(_order.rbegin(), _order.rend());
    std::vector<KVTAppGlobalSection*> globals;
    {
        // The iterator is allocated and may be null, hence the test of the pointer before each
        // use.
        std::unique_ptr<GlobalSectionMap::Iterator> walk(_globalSections.iterator());
        for (; walk && walk->valid(); walk->next())
            globals.push_back(walk->value());
    }
    // Global sections replaced by a later one of the same type are kept in this list, and it is
    // here that they are let go.
    globals.insert(globals.end(), _retiredGlobals.begin(), _retiredGlobals.end());
    // All tables are emptied before the first section is deleted. Should a deletion come back
    // through notifyOwnableDeletion, the set no longer contains the section and removeSection is
    // not called in the middle of the teardown.
    _sectionSet.clear();
    _order.clear();
    _sectionsByType.clear();
    _sectionsByName.clear();
    _globalSections.clear();
    _retiredGlobals.clear();
    for (KVTAppSection* section : sections)
        release(section);
    for (KVTAppGlobalSection* global : globals)
        release(global);

    // Every builder once, whichever table holds it.
    std::vector<KVTAppSectionBuilder*> builders;
    // A builder is normally in both tables, under its own type and its global type. Collecting
    // without duplicates keeps it from being deleted twice.
    for (BuilderMap* map : {&_buildersByType, &_buildersByGlobalType}) {
        std::unique_ptr<BuilderMap::Iterator> walk(map->iterator());
        for (; walk && walk->valid(); walk->next())
            if (std::find(builders.begin(), builders.end(), walk->value()) == builders.end())
                builders.push_back(walk->value());
    }
    // The keys are text held by the builders' factories, so the tables are emptied before the
    // builders go. The remembered lookup points to a builder too and is reset with them.
    _buildersByType.clear();
    _buildersByGlobalType.clear();
    _relayLookup = {};
    for (KVTAppSectionBuilder* builder : builders)
        delete builder;
}

// ---- builders ----

void KVTAppDocument::_initialize()
{
    // The second flag stops recursion: addSectionBuilder calls this method first, and is itself
    // called from here while the built-in builders are being entered.
    if (_initialized || _initializing)
        return;
    _initializing = true;
    std::vector<KVTAppSectionBuilder*> added;
    try {
        _preInitialize();
        auto add = [this, &added](KVTAppSectionBuilder* builder) {
            added.push_back(builder);
            addSectionBuilder(builder);
        };
        add(BuiltIn<KVTAppLaminaSection::Factory, KVTAppLaminaGlobalSection::Factory,
                    KVTAppLaminaSection::MessageRelay, KVTAppLaminaGlobalSection::MessageRelay>());
        add(BuiltIn<KVTAppCorpusSection::Factory, KVTAppCorpusGlobalSection::Factory,
                    KVTAppCorpusSection::MessageRelay, KVTAppCorpusGlobalSection::MessageRelay>());
        // Uses the same factory class in both roles and, with void, has no global relay.
        add(BuiltIn<KVTAppDataSection::Factory, KVTAppDataSection::Factory, KVTAppDataSection::MessageRelay,
                    void>());
        static constexpr const char* function = "KVTApplicationFramework::KVTAppDocument::_initialize";
        // The setter returns the factory it displaces, and the delete disposes of that one, not of
        // the new one.
        delete _defaultBuilder.setFactory(
            Allocate<KVTAppSection::Factory>(L"Failed to allocate factory", function, KVTString()));
        delete _defaultBuilder.setMessageRelay(
            Allocate<KVTAppSection::MessageRelay>(L"Failed to allocate message relay", function, KVTString()));
        // Runs before _initialized is set, so a raise from this hook undoes the built-in builders
        // as well.
        _postInitialize();
    } catch (...) {
        // Undone, so that the next call starts again.
        for (KVTAppSectionBuilder* builder : added) {
            // A later add may have replaced and deleted an earlier builder. Only one that a table
            // still holds is known to be alive and is touched.
            if (_holdsBuilder(builder)) {
                _eraseBuilderEntries(builder);
                delete builder;
            }
        }
        delete _defaultBuilder.setFactory(nullptr);
        delete _defaultBuilder.setMessageRelay(nullptr);
        _initializing = false;
        throw;
    }
    _initialized = true;
    _initializing = false;
}

// Enters one builder under two keys, the type of its factory and that of its global factory. From
// then on the document owns it and deletes it when it is replaced or the document ends. When one
// of the checks below raises, it stays the caller's.
void KVTAppDocument::addSectionBuilder(KVTAppSectionBuilder* builder)
{
    _initialize();
    static constexpr const char* function = "KVTApplicationFramework::KVTAppDocument::addSectionBuilder";
    if (!builder)
        KVT_THROW(KVTInvalidArgumentException, L"Builder must be specified", function);
    if (!builder->factory())
        KVT_THROW(KVTInvalidArgumentException, L"Builder factory must be specified", function);
    if (!builder->globalFactory())
        KVT_THROW(KVTInvalidArgumentException, L"Builder global factory must be specified", function);
    const wchar_t* type = Key(builder->factory()->type());
    const wchar_t* globalType = Key(builder->globalFactory()->type());
    // Read before the inserts, which overwrite these entries and would leave no way to find the
    // builders they held.
    KVTAppSectionBuilder* replaced = FindBuilder(_buildersByType, type);
    KVTAppSectionBuilder* replacedGlobal = FindBuilder(_buildersByGlobalType, globalType);
    // The remembered answer may name a builder about to be replaced, or say that there is none for
    // a type that now gets one.
    _relayLookup = {};
    // Inserting with replace also moves the key into the newcomer's text.
    _buildersByType.insert(type, builder, true);
    _buildersByGlobalType.insert(globalType, builder, true);
    // A builder that lost one key may live on under the other. If A is entered under types x and
    // gx, and B comes with x and gb, A stays for gx; it is deleted when gx is taken over as well.
    if (replaced && replaced != builder)
        _dropUnheldBuilder(replaced);
    // When one builder lost both keys, the call above has already dealt with it; the last test
    // keeps it from being deleted a second time.
    if (replacedGlobal && replacedGlobal != builder && replacedGlobal != replaced)
        _dropUnheldBuilder(replacedGlobal);
}

// Takes a builder out under either of its types and hands it to the caller, who then owns it. An
// empty type gives null, an unknown one raises.
KVTAppSectionBuilder* KVTAppDocument::removeSectionBuilder(const KVTString& type)
{
    _initialize();
    if (type.unitCount() == 0)
        return nullptr;
    _relayLookup = {};
    if (KVTAppSectionBuilder* builder = FindBuilder(_buildersByType, Key(type))) {
        _buildersByType.erase(Key(type));
        const wchar_t* globalType = Key(builder->globalFactory()->type());
        KVTAppSectionBuilder* other = FindBuilder(_buildersByGlobalType, globalType);
        _buildersByGlobalType.erase(globalType);
        // The global type may have been taken over by another builder. Its entry has just been
        // erased, so that builder is deleted unless it is still held under another key.
        if (other && other != builder)
            _dropUnheldBuilder(other);
        return builder;
    }
    if (KVTAppSectionBuilder* builder = FindBuilder(_buildersByGlobalType, Key(type))) {
        _buildersByGlobalType.erase(Key(type));
        const wchar_t* ownType = Key(builder->factory()->type());
        // The builder's own type may meanwhile belong to a different builder, whose entry must
        // stay.
        if (FindBuilder(_buildersByType, ownType) == builder)
            _buildersByType.erase(ownType);
        return builder;
    }
    KVT_THROW(KVTDoesNotExistException, L"No builder found for this type",
              "KVTApplicationFramework::KVTAppDocument::removeSectionBuilder");
}

bool KVTAppDocument::_holdsBuilder(const KVTAppSectionBuilder* builder) const
{
    // Compares addresses and does not look into the builder, so the question can be put even for
    // one that may be gone. The cost is a walk of both tables.
    for (const BuilderMap* map : {&_buildersByType, &_buildersByGlobalType}) {
        std::unique_ptr<BuilderMap::ConstIterator> walk(map->constIterator());
        for (; walk && walk->valid(); walk->next())
            if (walk->value() == builder)
                return true;
    }
    return false;
}

void KVTAppDocument::_dropUnheldBuilder(KVTAppSectionBuilder* builder)
{
    if (!_holdsBuilder(builder))
        delete builder;
}

// Erases just the entries that still lead to this builder. It reads the types from the factories,
// so it has to run before the builder is deleted.
void KVTAppDocument::_eraseBuilderEntries(KVTAppSectionBuilder* builder)
{
    _relayLookup = {};
    if (FindBuilder(_buildersByType, Key(builder->factory()->type())) == builder)
        _buildersByType.erase(Key(builder->factory()->type()));
    if (FindBuilder(_buildersByGlobalType, Key(builder->globalFactory()->type())) == builder)
        _buildersByGlobalType.erase(Key(builder->globalFactory()->type()));
}

KVTAppSectionBuilder* KVTAppDocument::_builderOfType(const KVTString& type)
{
    return FindBuilder(_buildersByType, Key(type));
}

KVTAppSectionBuilder* KVTAppDocument::_builderOfGlobalType(const KVTString& type)
{
    return FindBuilder(_buildersByGlobalType, Key(type));
}

const KVTAppDocument::_RelayLookup& KVTAppDocument::_lookUpBuilder(const KVTToolkit::KVTSharedText& type)
{
    // Every section made and every resource message of a load asks, mostly
    // for the type asked last: equal texts are one held text.
    _RelayLookup& last = _relayLookup;
    // Comparing identities avoids comparing characters. Equal texts with different identities
    // would merely cost a fresh lookup, not a wrong answer.
    if (!last.valid || last.type.identity() != type.identity()) {
        // Reset first, so that a raise during the lookup leaves the entry invalid instead of half
        // filled.
        last = {};
        last.builder = _builderOfType(type.text());
        if (!last.builder) {
            // A builder's own type takes precedence over a global type of the same text. Finding
            // neither is remembered too, as a valid entry with a null builder, so that unknown
            // types are not searched for again at every message.
            last.builder = _builderOfGlobalType(type.text());
            last.global = last.builder != nullptr;
        }
        last.type = type;
        last.valid = true;
    }
    return last;
}

const KVTAppDocument::_RelayLookup& KVTAppDocument::_lookUpBuilder(const KVTString& type)
{
    // Compares the text with the one remembered before a shared text is made for it, which saves
    // that work for repeated types.
    if (_relayLookup.valid && _relayLookup.type.text() == type)
        return _relayLookup;
    return _lookUpBuilder(KVTToolkit::KVTSharedText(type));
}

// Types without a builder get the default relay. A builder that lacks the relay asked for yields
// null, so callers must test the result.
KVTAppSection::MessageRelay* KVTAppDocument::_relayOf(const _RelayLookup& found)
{
    if (!found.builder)
        return _defaultBuilder.messageRelay();
    return found.global ? found.builder->globalMessageRelay() : found.builder->messageRelay();
}

KVTAppSection::MessageRelay* KVTAppDocument::_findMessageRelay(const KVTToolkit::KVTSharedText& type)
{
    return _relayOf(_lookUpBuilder(type));
}

KVTAppSection::MessageRelay* KVTAppDocument::_findMessageRelay(const KVTString& type)
{
    return _relayOf(_lookUpBuilder(type));
}

// ---- sections ----

void KVTAppDocument::addSection(KVTAppSection* section, bool own, KVTAppSection* reference, bool after)
{
    static constexpr const char* function = "KVTApplicationFramework::KVTAppDocument::addSection";
    if (!section)
        KVT_THROW(KVTInvalidArgumentException, L"Section must be provided", function);
    // Into the set first: one search tells whether it is there already.
    if (!_sectionSet.insert(section, false))
        KVT_THROW(KVTInvalidArgumentException, L"Section already in document", function);
    // Without a reference the section goes to the end or the front. With order A, B, C and
    // reference B, it goes between B and C when after is set, and otherwise between A and B.
    _SectionOrder::iterator place = after ? _order.end() : _order.begin();
    if (reference) {
        // The section is in the set by now, so contains alone would accept it as its own
        // reference.
        if (reference == section || !_sectionSet.contains(reference)) {
            // The undo below is not in force yet, so the one change made so far is taken back by
            // hand.
            _sectionSet.erase(section);
            KVT_THROW(KVTDoesNotExistException, L"Reference section does not belong to this document", function);
        }
        place = std::find(_order.begin(), _order.end(), reference);
        if (after)
            ++place;
    }
    _SectionOrder::iterator entered = _order.end();
    // Remembered before anything changes, so that the undo can restore the association the section
    // came with.
    KVTAppGlobalSection* formerGlobal = section->globalSection();
    // Taken out and put back (to move it): it listens again.
    const bool reattach = !section->document() && section->formerDocument() == this;
    // May run after any of the steps, so it has to cope with those not reached. The end iterator
    // in entered means that the order was not touched, and the two table removals do nothing for a
    // section they do not hold.
    auto undo = [&] {
        if (reattach && section->document() == this)
            section->detach();
        // The plain setter: the kind's own refuses a null one.
        section->KVTAppSection::associateGlobalSection(formerGlobal);
        if (entered != _order.end())
            _order.erase(entered);
        _eraseFromTypeTable(section);
        _eraseFromNameTable(section);
        _sectionSet.erase(section);
    };
    AllOrNothing(function, undo, [&] {
        entered = _order.insert(place, section);
        // Behind the others of its type.
        auto [ofType, made] = _sectionsByType.try_emplace(Key(section->type()));
        // An entry without sections must not stay behind: _eraseFromTypeTable reads the front of
        // each vector it visits, and an empty one has none.
        try {
            ofType->second.push_back(section);
        } catch (...) {
            if (made)
                _sectionsByType.erase(ofType);
            throw;
        }
        _enterInNameTable(section);
        // A walk that allocates nothing, so cannot miss the global section
        // when memory is short; none where the package has no global section.
        if (_globalSections.size() != 0) {
            KVTAppGlobalSection* serving = nullptr;
            // The walk does not stop early, so the test of serving makes the first match win.
            _globalSections.forEachValue([&](KVTAppGlobalSection* global) {
                if (!serving && global->sectionType() == section->type())
                    serving = global;
            });
            if (serving)
                section->associateGlobalSection(serving);
        }
        if (reattach)
            section->attach(this, _manifest);
        // Last, as it may allocate too: raising, the section is not the
        // document's and stays its caller's.
        if (own)
            section->setOwner(*this);
    });
}

void KVTAppDocument::_eraseFromTypeTable(KVTAppSection* section)
{
    auto takeOut = [this, section](SectionsByType::iterator entry) {
        std::vector<KVTAppSection*>& ofType = entry->second;
        // The first, or else from the back: sections mostly leave first
        // first or last first.
        if (ofType.front() == section) {
            ofType.erase(ofType.begin());
        } else {
            // Searching from the back gives a reverse iterator, whose base is one place further
            // on. In a, b, c with b found, base would point to c; stepping on once first makes it
            // point to b, the element to erase.
            auto at = std::find(ofType.rbegin(), ofType.rend(), section);
            if (at == ofType.rend())
                return false;
            ofType.erase(std::next(at).base());
        }
        if (ofType.empty()) {
            // Compares pointers, not characters: the key has to be the very text of a section
            // still listed, even where the two read the same.
            _sectionsByType.erase(entry);
        } else if (const wchar_t* held = Key(ofType.front()->type()); held != entry->first) {
            // The key may have been the text of the section gone: it becomes
            // one a section still holds.
            auto node = _sectionsByType.extract(entry);
            node.key() = held;
            _sectionsByType.insert(std::move(node));
        }
        return true;
    };
    // Under its type first, else anywhere.
    auto entry = _sectionsByType.find(Key(section->type()));
    // The section may report another type now than when it was entered. If it is not listed under
    // its present type, the loop below searches all the entries.
    if (entry != _sectionsByType.end() && takeOut(entry))
        return;
    for (entry = _sectionsByType.begin(); entry != _sectionsByType.end(); ++entry)
        if (takeOut(entry))
            return;
}

namespace {

// Accepts whatever slot has the hash. Different names with equal hashes thus share a slot, and a
// lookup has to compare the name itself.
constexpr auto AnyNameSlot = [](const auto&) { return true; };

} // namespace

void KVTAppDocument::_enterInNameTable(KVTAppSection* section)
{
    KVTToolkit::KVTSection* toolkit = section->toolkitSection();
    // Held by another document's table, it stays out of this one, whose
    // lookups of its name then walk the order.
    if (toolkit == nullptr || section->_namedIn != nullptr)
        return;
    const std::size_t hash = KVTToolkit::KVTSpreadHash(toolkit->nameHash());
    // A slot counts all its sections but points to two at most. After three of one name the count
    // is 3, held is the first and second is the second; the third can be found only by walking the
    // order.
    if (_NameSlot* slot = _sectionsByName.find(hash, AnyNameSlot)) {
        if (++slot->count == 2)
            slot->second = section;
    } else {
        _sectionsByName.insert(hash, _NameSlot{section, nullptr, 1});
    }
    // Both marks live in the section: which document's table has it, and under which hash. Removal
    // then works without asking for its current name.
    section->_namedIn = this;
    section->_nameSlotHash = hash;
}

void KVTAppDocument::_eraseFromNameTable(KVTAppSection* section)
{
    if (section->_namedIn != this)
        return;
    section->_namedIn = nullptr;
    // Under the hash it was entered with: it may be named otherwise now.
    const std::size_t hash = section->_nameSlotHash;
    _NameSlot* slot = _sectionsByName.find(hash, AnyNameSlot);
    if (slot == nullptr)
        return;
    // Removed while it counts: a slot at zero looks free, and the table's
    // walks stop at it.
    if (slot->count == 1) {
        _sectionsByName.remove(hash, AnyNameSlot);
        return;
    }
    // Pointers to the leaving section are cleared before the count drops. With A, B and C entered,
    // removing B leaves A held and a count of 2. Removing A then leaves a count of 1 and no
    // pointer, so the walk below finds C.
    if (slot->held == section)
        slot->held = nullptr;
    if (slot->second == section)
        slot->second = nullptr;
    if (--slot->count != 1)
        return;
    // The one left is held, so that lookups of its name go to it directly
    // (a section replaced by one of its name leaves it the second).
    if (slot->held == nullptr)
        slot->held = std::exchange(slot->second, nullptr);
    slot->second = nullptr;
    if (slot->held != nullptr)
        return;
    ++_namesWalkedCount;
    for (KVTAppSection* other : _order) {
        // Matches by the hash each section was entered with, not by its present name, so that the
        // slot ends up with the section its count stands for.
        if (other != section && other->_namedIn == this && other->_nameSlotHash == hash) {
            slot->held = other;
            return;
        }
    }
}

KVTAppSection* KVTAppDocument::findSectionNamed(const KVTString& name)
{
    // The one entered under the name's hash, when it still has the name;
    // else (none, several, or named otherwise now) the first in document
    // order.
    const _NameSlot* slot = _sectionsByName.find(KVTToolkit::KVTSlotHash(name), AnyNameSlot);
    // A single entry is trusted only once its name has been compared, as it may have been renamed
    // or may share the hash with another name. A name that is not found costs a walk of the whole
    // order.
    if (slot != nullptr && slot->count == 1 && slot->held != nullptr) {
        KVTToolkit::KVTSection* toolkit = slot->held->toolkitSection();
        if (toolkit != nullptr && toolkit->name() == name)
            return slot->held;
    }
    ++_namesWalkedCount;
    for (KVTAppSection* section : _order)
        if (section != nullptr && section->toolkitSection() != nullptr && section->toolkitSection()->name() == name)
            return section;
    return nullptr;
}

// Returns null when the document has deleted the section or will do so later. Otherwise the
// section comes back to the caller: either no deletion was asked for, or the document does not own
// it.
KVTAppSection* KVTAppDocument::removeSection(KVTAppSection* section, bool deleteIt)
{
    return _remove(section, deleteIt, _doomed);
}

// Differs from removeSection in the waiting list. Sections in _released can go during a load, when
// the next section is found, while those in _doomed wait until the document is idle.
KVTAppSection* KVTAppDocument::releaseSection(KVTAppSection* section)
{
    return _remove(section, true, _released);
}

KVTAppSection* KVTAppDocument::_remove(KVTAppSection* section, bool deleteIt, std::vector<KVTAppSection*>& later)
{
    // The erase doubles as the membership test, so a section that is not in the document raises
    // before any table is changed.
    if (!section || !_sectionSet.erase(section))
        KVT_THROW(KVTDoesNotExistException, L"Section not in document",
                  "KVTApplicationFramework::KVTAppDocument::removeSection");
    // Each is in the order once: the first found is the one.
    if (auto at = std::find(_order.begin(), _order.end(), section); at != _order.end())
        _order.erase(at);
    _eraseFromTypeTable(section);
    _eraseFromNameTable(section);
    // Nothing reaches it through the document any more.
    section->detach();
    // Ownership is checked as well, so that a section belonging to someone else is not deleted
    // here even when deletion was asked for.
    if (deleteIt && section->owner() == this) {
        _deleteWhenIdle(section, later);
        return nullptr;
    }
    return section;
}

void KVTAppDocument::_deleteWhenIdle(KVTAppSection* section, std::vector<KVTAppSection*>& later)
{
    // A walk, a handler of the document or a load may still stand on the
    // section or its toolkit section.
    if (_busy != 0 || isDispatching() || section->isDispatching()) {
        later.push_back(section);
        return;
    }
    delete section;
}

void KVTAppDocument::_deleteIdle(std::vector<KVTAppSection*>& sections) noexcept
{
    std::vector<KVTAppSection*> waiting;
    // Works on a list of its own, because sections still dispatching go back into the member list
    // during the loop, and a deletion may add to it too.
    waiting.swap(sections);
    for (KVTAppSection* section : waiting) {
        if (section->isDispatching())
            sections.push_back(section);
        else
            delete section;
    }
}

void KVTAppDocument::_deleteDoomed() noexcept
{
    _deleteIdle(_doomed);
    _deleteIdle(_released);
}

void KVTAppDocument::_walksEnded() noexcept
{
    // Counterpart of the _Busy destructor: whichever of the walks and the busy scopes ends last
    // does the deleting.
    if (_busy == 0)
        _deleteDoomed();
}

KVTAppSection* KVTAppDocument::_createSection(KVTToolkit::KVTSection* section)
{
    if (!section)
        KVT_THROW(KVTInvalidArgumentException, L"Section must be specified",
                  "KVTApplicationFramework::KVTAppDocument::_createSection");
    _initialize();
    KVTAppSection::Factory* factory = nullptr;
    KVTAppSection::MessageRelay* relay = nullptr;
    bool global = false;
    // Three outcomes: a builder found by its own type makes an ordinary section, one found by
    // global type a global section, and with none the default factory steps in. The reference
    // found stays in scope for the second branch as well.
    if (const _RelayLookup& found = _lookUpBuilder(section->sharedType()); found.builder && !found.global) {
        factory = found.builder->factory();
        relay = found.builder->messageRelay();
    } else if (found.builder) {
        factory = found.builder->globalFactory();
        relay = found.builder->globalMessageRelay();
        global = true;
    }
    bool plain = !factory;
    if (plain)
        factory = _defaultBuilder.factory();
    if (!factory)
        KVT_THROW(KVTIllegalStateException, L"No section factory",
                  "KVTApplicationFramework::KVTAppDocument::_createSection");

    // Noted before the build, since the new application section may take over the toolkit section;
    // discard needs to know whom to give it back to.
    KVTOwner* before = section->owner();
    KVTAppSection* made = factory->build(section);
    // A section that cannot be added is deleted; the toolkit section goes
    // back to whoever held it.
    auto discard = [section, before, made] {
        // Ownership is moved only if the new section really took it. This has to come before the
        // delete, so that the toolkit section does not go down with its owner.
        if (section->owner() == made) {
            if (before)
                section->setOwner(*before);
            else
                section->releaseOwner(*made, true);
        }
        delete made;
    };
    if (!global) {
        try {
            addSection(made, true, nullptr, true);
        } catch (...) {
            // A section the set still contains must not be deleted, or the document would be left
            // with a dangling pointer.
            if (!_sectionSet.contains(made))
                discard();
            throw;
        }
    } else {
        // A factory returns the general section type, so nothing before this cast ensures that a
        // builder's global factory makes global sections.
        auto* globalSection = dynamic_cast<KVTAppGlobalSection*>(made);
        if (!globalSection) {
            discard();
            KVT_THROW(KVTTypeMismatchException, L"Type created is not global section",
                      "KVTApplicationFramework::KVTAppDocument::_createSection");
        }
        try {
            addGlobalSection(globalSection);
        } catch (...) {
            discard();
            throw;
        }
    }
    made->attach(this, _manifest);
    // A builder without a relay leaves its section without handlers here: the fallback below is
    // for sections made by the default factory when that has no relay either.
    if (relay) {
        relay->registerMessageHandlers(made);
    } else if (plain) {
        // A section of a type no builder serves still counts and reads its
        // resources, so that it reports itself ready.
        made->registerOnDocument(static_cast<KVTAppResourceFoundMessage::Handler*>(made),
                                 KVTAppSection::Hears::ItsToolkitSection);
        made->registerOnDocument(static_cast<KVTAppResourceAvailableMessage::Handler*>(made),
                                 KVTAppSection::Hears::ItsToolkitSection);
    }
    return made;
}

// Enters a global section under its type, taking the place of an earlier one, and associates it
// with the sections it serves. A replaced one is retired rather than deleted, and stays until the
// document ends.
void KVTAppDocument::addGlobalSection(KVTAppGlobalSection* global)
{
    static constexpr const char* function = "KVTApplicationFramework::KVTAppDocument::addGlobalSection";
    if (!global)
        KVT_THROW(KVTInvalidArgumentException, L"Section must be provided", function);
    KVTAppGlobalSection** present = _globalSections.find(Key(global->type()));
    KVTAppGlobalSection* const replaced = present ? *present : nullptr;
    // As addSection: entered and associated first, owned last, every step
    // undone on a raise, so that the section stays its caller's. What the
    // undoing needs is taken before anything changes.
    const auto served = _sectionsByType.find(Key(global->sectionType()));
    // Both arms of the conditional below name existing vectors, so sections refers to the table's
    // own one and nothing is copied. A temporary in place of none would force a copy.
    const std::vector<KVTAppSection*> none;
    const std::vector<KVTAppSection*>& sections = served != _sectionsByType.end() ? served->second : none;
    std::vector<std::pair<KVTAppSection*, KVTAppGlobalSection*>> formers;
    bool retired = false;
    bool entered = false;
    auto undo = [&] {
        // Restores just the associations recorded so far, which after a raise halfway through the
        // loop may be fewer than the sections served.
        for (auto [section, former] : formers)
            section->KVTAppSection::associateGlobalSection(former);
        // In place: the entry keeps its node, so this allocates nothing.
        if (entered && replaced)
            _globalSections.insert(Key(replaced->type()), replaced, true);
        else if (entered)
            _globalSections.erase(Key(global->type()));
        if (retired)
            _retiredGlobals.pop_back();
    };
    AllOrNothing(function, undo, [&] {
        // Space for all the records is taken before the first association changes. No emplace_back
        // in the loop then needs memory, and no section is changed without its former partner on
        // record.
        formers.reserve(sections.size());
        // Adding the global section that is already entered skips the table, but associates it
        // with its sections anew.
        if (replaced != global) {
            if (replaced) {
                _retiredGlobals.push_back(replaced);
                retired = true;
            }
            _globalSections.insert(Key(global->type()), global, true);
            entered = true;
        }
        for (KVTAppSection* section : sections) {
            // The table lists a section under the type it had on entry, so the present type is
            // compared before the association.
            if (global->sectionType() != section->type())
                continue;
            formers.emplace_back(section, section->globalSection());
            section->associateGlobalSection(global);
        }
        global->setOwner(*this);
    });
}

// Takes the global section out of the table and returns it undeleted, or null if there is none.
// Sections associated with it keep that association.
KVTAppGlobalSection* KVTAppDocument::_takeGlobalSection(const KVTString& type)
{
    KVTAppGlobalSection** present = _globalSections.find(Key(type));
    if (!present)
        return nullptr;
    KVTAppGlobalSection* global = *present;
    _globalSections.erase(Key(type));
    return global;
}

// Returns a copy, so that the caller may add or remove sections while going through the result.
std::vector<KVTAppSection*> KVTAppDocument::_sectionsOfType(const KVTString& type) const
{
    auto found = _sectionsByType.find(Key(type));
    return found != _sectionsByType.end() ? found->second : std::vector<KVTAppSection*>();
}

// Walks the set by address or else the document order. The caller gets an allocated iterator to
// delete; the one for the order is null when memory runs out.
KVTIterator<KVTAppSection*>* KVTAppDocument::getSections(bool byAddress)
{
    if (byAddress)
        return _sectionSet.iterator();
    return new (std::nothrow) _SectionIterator(_order);
}

KVTKVIterator<const wchar_t*, KVTAppGlobalSection*>* KVTAppDocument::getGlobalSections()
{
    return _globalSections.iterator();
}

void KVTAppDocument::notifyOwnableDeletion(KVTOwnable& ownable)
{
    // Ownables of other kinds fail the cast and are ignored. No deletion is asked for, because the
    // section is already on its way out.
    auto* section = dynamic_cast<KVTAppSection*>(&ownable);
    if (section && _sectionSet.contains(section))
        removeSection(section, false);
}

KVTIterator<KVTToolkit::KVTProperty*>* KVTAppDocument::properties(const KVTString& category)
{
    // The manifest is set by the handler of the manifest-ready message, so this raises until a
    // load has come that far.
    if (!_manifest)
        KVT_THROW(KVTIllegalStateException, L"Document must be loaded",
                  "KVTApplicationFramework::KVTAppDocument::properties");
    return _manifest->getProperties(category);
}

// ---- saving ----

namespace {

// The writer merges the contents the sections name into the primary content
// of the package's manager, the document's own, and deletes those it merged.
// While it writes, each of them is out of its reach, a stand-in reading the
// same stored document in its place; they are put back after, also when
// writing fails. Contents without a stored document stay where they are.
class KeptContents {
public:
    KeptContents(KVTToolkit::KVTContentManager* manager, const std::list<KVTAppSection*>& sections)
    {
        if (!manager)
            return;
        std::vector<KVTToolkit::KVTContent*> touched;
        for (KVTAppSection* section : sections) {
            KVTToolkit::KVTSection* toolkit = section->toolkitSection();
            if (!toolkit || toolkit->contentManager() != manager)
                continue;
            for (const auto& [resource, contentId] : toolkit->resourceContentMap()) {
                KVTToolkit::KVTContent* content = contentId.unitCount() != 0 ? manager->getContent(contentId) : nullptr;
                if (content && content != manager->primaryContent() &&
                    std::find(touched.begin(), touched.end(), content) == touched.end())
                    touched.push_back(content);
            }
        }
        // Nothing merged: the primary content is written as it stands.
        if (touched.empty())
            return;
        // Added last and only when something will be merged, as the merge changes the primary
        // content too.
        if (KVTToolkit::KVTContent* primary = manager->primaryContent())
            touched.push_back(primary);
        _manager = manager;
        // Taken before the first exchange. What the manager lists after the save and is not in
        // here was made by the merge.
        KVTToolkit::KVTForEachValue(manager->contents(),
                                    [&](KVTToolkit::KVTContent* content) { _held.push_back(content); });
        // Reserved so that recording an original cannot fail once it is off the manager, which
        // would lose the last pointer to it.
        _out.reserve(touched.size());
        try {
            for (KVTToolkit::KVTContent* content : touched) {
                if (!content->packageReader())
                    continue;
                auto standIn = std::make_unique<KVTToolkit::KVTContent>(content->packageReader(), content->id());
                const std::string href = KVTStringToUTF8(content->href());
                const char* attributes[] = {"href", href.c_str(), nullptr};
                standIn->parseAttributeList(attributes);
                _out.push_back(manager->exchangeContent(standIn.get()));
                standIn.release();
            }
        } catch (...) {
            // A constructor that raises gets no destructor call, so the contents already exchanged
            // are put back here.
            restore();
            throw;
        }
    }
    KeptContents(const KeptContents&) = delete;
    KeptContents& operator=(const KeptContents&) = delete;
    ~KeptContents() { restore(); }

    void restore() noexcept
    {
        if (!_manager)
            return;
        // Clearing the member first makes a second call do nothing, so the destructor may follow
        // an explicit restore.
        KVTToolkit::KVTContentManager& manager = *std::exchange(_manager, nullptr);
        for (KVTToolkit::KVTContent* original : _out)
            try {
                // The exchange puts the original back and returns what stood in its place, which
                // is deleted.
                delete manager.exchangeContent(original);
            } catch (...) {
                // If it could not be put back, this list has the last pointer to the original.
                delete original;
            }
        _out.clear();
        // Made by the merge where the manager had no primary content.
        std::vector<KVTToolkit::KVTContent*> made;
        // Collected first and removed afterwards, so that the manager's contents do not change
        // while they are being walked.
        KVTToolkit::KVTForEachValue(manager.contents(), [&](KVTToolkit::KVTContent* content) {
            if (std::find(_held.begin(), _held.end(), content) == _held.end())
                made.push_back(content);
        });
        for (KVTToolkit::KVTContent* content : made)
            try {
                // A raise is swallowed because restore is noexcept and also runs from the
                // destructor, where it would end the program.
                manager.removeContent(content->id(), KVTString(), true);
            } catch (...) {
            }
        _held.clear();
    }

private:
    KVTToolkit::KVTContentManager* _manager = nullptr;
    std::vector<KVTToolkit::KVTContent*> _held; // as the manager listed them
    std::vector<KVTToolkit::KVTContent*> _out;  // the originals, off the manager
};

// The package properties read go into the package written, but for those
// the writer sets itself: the toolkit's version, and each producer it is
// given (in the order of the writer's arguments).
void KeepPackageProperties(KVTToolkit::KVTManifest& read, KVTToolkit::KVTManifest& written,
                           std::initializer_list<KVTString> products)
{
    // The order has to match the products array built by both save overloads, as the two are
    // walked side by side below.
    static const wchar_t* const productNames[] = {L"SourceProductVendor", L"SourceProductName",
                                                  L"SourceProductVersion", L"KVTProductVendor",
                                                  L"KVTProductVersion"};
    auto setByWriter = [&](const KVTToolkit::KVTProperty& property) {
        // The names set by the writer have no category. A property with a category is therefore
        // kept, even if it has one of those names.
        if (property.category().unitCount() != 0)
            return false;
        if (property.name() == KVTString(KVTToolkit::KVTPackageWriter::ToolkitVersionProperty))
            return true;
        const KVTString* product = products.begin();
        for (const wchar_t* name : productNames) {
            // With an empty SourceProductName argument the property read under that name is
            // carried over; with a non-empty one it is left out, so that the writer's own value
            // stands alone.
            if (property.name() == KVTString(name) && product->unitCount() != 0)
                return true;
            ++product;
        }
        return false;
    };
    std::unique_ptr<KVTIterator<KVTToolkit::KVTProperty*>> properties(read.getPropertiesInOrder(KVTString()));
    for (; properties && properties->valid(); properties->next())
        if (!setByWriter(*properties->get()))
            written.addProperty(properties->get(), false);
}

} // namespace

void KVTAppDocument::save(const KVTFile& file, const KVTString& password, const KVTString& sourceProductVendor,
                          const KVTString& sourceProductName, const KVTString& sourceProductVersion,
                          const KVTString& kvtProductVendor, const KVTString& kvtProductVersion,
                          std::uint32_t mergeOption, int writeOption, KVTWorkFile::Existing existing,
                          WrittenNames* written)
{
    const KVTString products[] = {sourceProductVendor, sourceProductName, sourceProductVersion, kvtProductVendor,
                                  kvtProductVersion};
    _save(file, nullptr, password, products, mergeOption, writeOption, existing, written);
}

void KVTAppDocument::save(KVTWorkFile& into, const KVTString& password, const KVTString& sourceProductVendor,
                          const KVTString& sourceProductName, const KVTString& sourceProductVersion,
                          const KVTString& kvtProductVendor, const KVTString& kvtProductVersion,
                          std::uint32_t mergeOption, int writeOption, WrittenNames* written)
{
    const KVTString products[] = {sourceProductVendor, sourceProductName, sourceProductVersion, kvtProductVendor,
                                  kvtProductVersion};
    // The file name is taken from the work file's destination, and an existing package is set to
    // be replaced, since this overload offers no choice.
    _save(KVTFile(KVTStringFromNativeName(into.destination())), &into, password, products, mergeOption, writeOption,
          KVTWorkFile::Existing::Replace, written);
}

void KVTAppDocument::_save(const KVTFile& file, KVTWorkFile* into, const KVTString& password,
                           const KVTString* products, std::uint32_t mergeOption, int writeOption,
                           KVTWorkFile::Existing existing, WrittenNames* written)
{
    static constexpr const char* function = "KVTApplicationFramework::KVTAppDocument::save";
    // An empty document is refused before a writer exists for the file.
    if (_sectionSet.size() == 0)
        KVT_THROW(KVTDoesNotExistException, L"The document is empty (no sections)", function);
    // The writer renames the sections it writes and gives them the written
    // package's descriptors, resource names and hidden label properties: the
    // open sections are kept as they are, so that they still read their own
    // package; only the plot orders stay as written. Given back once the
    // writer is gone, also when writing fails.
    // The sections go back before the contents, on either road.
    std::unique_ptr<KeptContents> contents;
    // Locals are destroyed in reverse order of declaration, so these keepers go before contents.
    // Swapping the two declarations would swap the order in which things are given back. The inner
    // block makes the writer go before both.
    std::vector<KVTToolkit::KVTPublishedSectionKeeper> kept;
    {
        // A lone model names its document type.
        KVTToolkit::KVTPackageVersionExtension* extension = nullptr;
        if (_sectionSet.size() == 1 && _order.front()->type() == KVTToolkit::KVTCorpusSectionType)
            extension = Allocate<KVTToolkit::KVTPackageVersionTypeInfoExtension>(
                L"Failed to allocate extension", function, KVTString(KVTToolkit::KVTCorpusInterfaceId));
        KVTToolkit::KVTPackageWriter writer(file, password, extension);
        writer.setReplaceExisting(existing == KVTWorkFile::Existing::Replace);
        writer.writeInto(into);
        if (!_manifest)
            KVT_THROW(KVTNullPointerException, L"The document manifest is NULL", function);
        // The writer works on the document's own content manager, not on a copy, so a merge would
        // change what the open document reads.
        writer.attachContentManager(_manifest->contentManager(), false);
        KeepPackageProperties(*_manifest, *writer.manifest(),
                              {products[0], products[1], products[2], products[3], products[4]});
        writer.enableContentMerge(mergeOption);
        if (mergeOption != 0)
            contents = std::make_unique<KeptContents>(_manifest->contentManager(), _order);
        kept.reserve(_order.size());
        std::unique_ptr<GlobalSectionMap::Iterator> globals(_globalSections.iterator());
        for (; globals && globals->valid(); globals->next()) {
            auto* global = dynamic_cast<KVTToolkit::KVTGlobalSection*>(globals->value()->toolkitSection());
            if (global)
                kept.emplace_back(*global);
            writer.addGlobalSection(global);
        }
        double plotOrder = 0.0;
        // The packages the sections' resources are copied from, each opened
        // once for the whole save rather than at every entry.
        std::vector<std::unique_ptr<KVTToolkit::KVTPackageReader::HeldOpen>> sources;
        std::vector<KVTToolkit::KVTPackageReader*> readers;
        for (KVTAppSection* section : _order) {
            KVTToolkit::KVTSection* toolkit = section->toolkitSection();
            if (!toolkit)
                KVT_THROW(KVTNullPointerException, L"Section has no toolkit section", function);
            // Counts from 1.0 in document order. It is set before the keeper below is made, so the
            // new plot order is part of the state the keeper starts from.
            toolkit->setPlotOrder(plotOrder += 1.0);
            kept.emplace_back(*toolkit);
            writer.addSection(toolkit, nullptr);
            // Several sections may come from one package; the list of readers makes sure that each
            // is held open once. The holds end with this block, after the write.
            if (KVTToolkit::KVTPackageReader* reader = toolkit->packageReader();
                reader != nullptr && std::find(readers.begin(), readers.end(), reader) == readers.end()) {
                readers.push_back(reader);
                sources.push_back(std::make_unique<KVTToolkit::KVTPackageReader::HeldOpen>(*reader));
            }
        }
        writer.write(products[0], products[1], products[2], products[3], products[4], writeOption);
        // Read at this point because the sections still bear the names given by the writer. Once
        // the keepers are destroyed, the old names are back.
        if (written)
            for (KVTAppSection* section : _order)
                (*written)[section->toolkitSection()] = section->toolkitSection()->name();
    }
}

// ---- opening and loading ----

KVTAppLoaderConfig& KVTAppDocument::open(KVTFile& file, KVTCore::tKVTOwnedBufferList* index)
{
    // The builders must be in place before the loader sends its first message, since sections are
    // made from them during the load.
    _initialize();
    _loader.open(file, index);
    return _loader;
}

KVTAppLoaderConfig& KVTAppDocument::open(KVTInputStream& stream)
{
    _initialize();
    _loader.open(&stream, false);
    return _loader;
}

bool KVTAppDocument::load()
{
    _initialize();
    // Covers the whole load, so sections removed by a handler in the meantime outlive the loader's
    // use of them.
    _Busy busy(*this);
    return _loader.load();
}

// ---- handlers ----

KVTAppMessage::Response* KVTAppDocument::_relay(KVTAppMessage& message)
{
    // Stays null when no handler answers. An answer belongs to the caller, as _relayThenKind shows
    // by holding it in a unique_ptr.
    KVTAppMessage::Response* answer = nullptr;
    dispatch(message, &answer);
    return answer;
}

KVTAppMessage::Response* KVTAppDocument::handle(KVTAppDocumentReadyMessage& message)
{
    _Busy busy(*this);
    return _relay(message);
}

KVTAppMessage::Response* KVTAppDocument::handle(KVTAppDocumentAvailableMessage& message)
{
    _Busy busy(*this);
    return _relay(message);
}

KVTAppMessage::Response* KVTAppDocument::handle(KVTAppVersionUpdateMessage& message)
{
    _Busy busy(*this);
    return _relay(message);
}

KVTAppMessage::Response* KVTAppDocument::handle(KVTAppVersionClassicMessage& message)
{
    _Busy busy(*this);
    return _relay(message);
}

KVTAppMessage::Response* KVTAppDocument::handle(KVTAppPackageEncryptedMessage& message)
{
    _Busy busy(*this);
    return _relay(message);
}

KVTAppMessage::Response* KVTAppDocument::handle(KVTAppTypeInfoFoundMessage& message)
{
    _Busy busy(*this);
    return _relay(message);
}

KVTAppMessage::Response* KVTAppDocument::handle(KVTAppManifestReadyMessage& message)
{
    _Busy busy(*this);
    // Stored before the message goes on, so that the handlers it reaches can already ask the
    // document for its properties.
    _manifest = message.manifest();
    return _relay(message);
}

KVTAppMessage::Response* KVTAppDocument::handle(KVTAppManifestAvailableMessage& message)
{
    _Busy busy(*this);
    return _relay(message);
}

KVTAppMessage::Response* KVTAppDocument::handle(KVTAppSectionFoundMessage& message)
{
    KVTAppMessage::Response* answer = nullptr;
    {
        // The scope ends before the released sections are looked at, so this handler's own busy
        // mark is gone by then.
        _Busy busy(*this);
        answer = _relay(message);
    }
    // The load has come to another section and stands on none before it:
    // the sections released meanwhile go now, not at its end.
    if (!_released.empty() && !isDispatching() && !_loader.returnsToSections())
        _deleteIdle(_released);
    return answer;
}

template <class M>
KVTAppSection::MessageRelay* KVTAppDocument::_kindRelay(M& message)
{
    // The section's own type, not a copy: every resource message asks.
    if constexpr (std::is_same_v<decltype(message.section()), KVTToolkit::KVTSection*>) {
        static const KVTToolkit::KVTSharedText none;
        return _findMessageRelay(message.section() ? message.section()->sharedType() : none);
    } else {
        static const KVTString none;
        return _findMessageRelay(message.section() ? message.section()->type() : none);
    }
}

template <class M>
KVTAppMessage::Response* KVTAppDocument::_relayThrough(KVTAppSection::MessageRelay* relay, M& message)
{
    // No relay means no answer, which callers return as null.
    if (!relay)
        return nullptr;
    KVTAppMessage::Response* answer = nullptr;
    relay->relay(*this, message, &answer);
    return answer;
}

KVTAppMessage::Response* KVTAppDocument::handle(KVTAppSectionReadyMessage& message)
{
    _Busy busy(*this);
    // Goes to the relay for the section's type alone, not to the handlers registered on the
    // document.
    return _relayThrough(_kindRelay(message), message);
}

KVTAppMessage::Response* KVTAppDocument::handle(KVTAppSectionAvailableMessage& message)
{
    _Busy busy(*this);
    // Created before the message is relayed, so that handlers hearing of the section find it in
    // the document. If the creation raises, the message is not passed on.
    _createSection(message.section());
    return _relay(message);
}

KVTAppMessage::Response* KVTAppDocument::handle(KVTAppSectionDescriptorAvailableMessage& message)
{
    // A relay that sends this very message on the document again reaches
    // this handler again: it goes no further.
    if (std::find(_handlingDescriptors.begin(), _handlingDescriptors.end(), &message) !=
        _handlingDescriptors.end())
        return nullptr;
    _Busy busy(*this);
    // A stack rather than a single slot, because handling one descriptor message may send another.
    // Messages are told apart by address, so a different one is still handled.
    _handlingDescriptors.push_back(&message);
    // Takes the message off again however the method is left. Calls nest strictly, so the last
    // entry is this call's own.
    struct Pop {
        std::vector<const KVTAppMessage*>& stack;
        ~Pop() { stack.pop_back(); }
    } pop{_handlingDescriptors};
    return _relayThrough(_kindRelay(message), message);
}

template <class M>
KVTAppMessage::Response* KVTAppDocument::_relayThenKind(M& message)
{
    _Busy busy(*this);
    // Both deliveries, and the kind's sends back to the document, count as
    // one walk.
    const WalkScope walking(*this);
    // The generic delivery comes first. An answer with a status other than the default one settles
    // the message; with a default answer or none, the relay for the section's type gets it as
    // well.
    OwnedResponse first(_relay(message));
    if (first && first->status() != KVTAppMessage::Response::DefaultStatus)
        return first.release();
    KVTAppSection::MessageRelay* relay = _kindRelay(message);
    // With no second delivery to replace it, the first answer is returned, even if it is null or
    // has the default status.
    if (!relay)
        return first.release();
    // The second delivery supplies the answer from here on, so the first one is deleted.
    first.reset();
    // The sections that handled the generic message leave its second
    // delivery through the plain relay alone.
    const KVTAppMessage* outer = _redelivering;
    _redelivering = &message;
    struct Restore {
        const KVTAppMessage*& slot;
        const KVTAppMessage* value;
        ~Restore() { slot = value; }
    } restore{_redelivering, outer};
    return _relayThrough(relay, message);
}

KVTAppMessage::Response* KVTAppDocument::handle(KVTAppResourceFoundMessage& message)
{
    return _relayThenKind(message);
}

KVTAppMessage::Response* KVTAppDocument::handle(KVTAppResourceLoadingMessage& message)
{
    _Busy busy(*this);
    // Delivered once, to the handlers on the document; the section's type plays no part.
    return _relay(message);
}

KVTAppMessage::Response* KVTAppDocument::handle(KVTAppResourceReadyMessage& message)
{
    _Busy busy(*this);
    // As with a ready section, the relay of the section's type is the one recipient.
    return _relayThrough(_kindRelay(message), message);
}

KVTAppMessage::Response* KVTAppDocument::handle(KVTAppResourceAvailableMessage& message)
{
    return _relayThenKind(message);
}

KVTAppMessage::Response* KVTAppDocument::handle(KVTAppContentFoundMessage& message)
{
    _Busy busy(*this);
    // Content messages are relayed without looking for a builder, so no section type decides who
    // hears them.
    return _relay(message);
}

KVTAppMessage::Response* KVTAppDocument::handle(KVTAppContentAvailableMessage& message)
{
    _Busy busy(*this);
    return _relay(message);
}

} // namespace KVTApplicationFramework
