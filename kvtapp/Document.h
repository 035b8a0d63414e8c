#pragma once

#include "kvtapp/FrameworkMessages.h"
#include "kvtapp/Loader.h"
#include "kvtapp/MessageDispatcher.h"
#include "kvtapp/Section.h"
#include "kvt/package/utility/SharedText.h"
#include "kvtcore/Compare.h"
#include "kvtcore/HashSlots.h"
#include "kvtcore/Iterator.h"
#include "kvtcore/Owner.h"
#include "kvtcore/SkipList.h"
#include "kvtcore/SortedList.h"
#include "kvtcore/String.h"
#include "kvtcore/WorkFile.h"

#include <cstdint>
#include <list>
#include <map>
#include <vector>

namespace KVTCore {
class KVTFile;
class KVTInputStream;
class tKVTOwnedBufferList;
} // namespace KVTCore

namespace KVTToolkit {
class KVTManifest;
class KVTProperty;
class KVTSection;
} // namespace KVTToolkit

namespace KVTApplicationFramework {

class KVTAppGlobalSection;

// One package as the application sees it: it receives the messages of its
// load, builds an application section for every section of the package
// through the section builder of the section's type, relays every message
// to the handlers registered on it (in a section kind's own form where the
// kind has one) and writes what it loaded back as a package. No lock: one
// thread at a time, the loading thread while a load runs.
class KVTAppDocument : public KVTAppMessageDispatcher,
                       public KVTAppDocumentReadyMessage::Handler,
                       public KVTAppDocumentAvailableMessage::Handler,
                       public KVTAppVersionUpdateMessage::Handler,
                       public KVTAppVersionClassicMessage::Handler,
                       public KVTAppPackageEncryptedMessage::Handler,
                       public KVTAppTypeInfoFoundMessage::Handler,
                       public KVTAppManifestReadyMessage::Handler,
                       public KVTAppManifestAvailableMessage::Handler,
                       public KVTAppSectionFoundMessage::Handler,
                       public KVTAppSectionReadyMessage::Handler,
                       public KVTAppSectionAvailableMessage::Handler,
                       public KVTAppSectionDescriptorAvailableMessage::Handler,
                       public KVTAppResourceFoundMessage::Handler,
                       public KVTAppResourceLoadingMessage::Handler,
                       public KVTAppResourceReadyMessage::Handler,
                       public KVTAppResourceAvailableMessage::Handler,
                       public KVTAppContentFoundMessage::Handler,
                       public KVTAppContentAvailableMessage::Handler,
                       public KVTCore::KVTOwner {
    using _SectionOrder = std::list<KVTAppSection*>;

public:
    // The sections in document order. Sections may be added while it is in
    // use; its current one must not be removed.
    class _SectionIterator : public KVTCore::KVTIterator<KVTAppSection*> {
    public:
        explicit _SectionIterator(_SectionOrder& order) : _order(order), _at(order.begin()) {}
        void reset() override { _at = _order.begin(); }
        bool valid() const override { return _at != _order.end(); }
        bool next() override;
        KVTAppSection*& get() override;

    private:
        _SectionOrder& _order;
        _SectionOrder::iterator _at;
    };

    using SectionSet = KVTCore::KVTSortedList<KVTAppSection*>;
    using GlobalSectionMap = KVTCore::KVTWCharKeySkipList<KVTAppGlobalSection*>;
    using BuilderMap = KVTCore::KVTWCharKeySkipList<KVTAppSectionBuilder*>;
    // Each type's sections in the order they came, under the type text of
    // one of them: a vector a type, not a tree node a section.
    using SectionsByType = std::map<const wchar_t*, std::vector<KVTAppSection*>, KVTCore::tKVTWCharCompareLess>;

    KVTAppDocument();
    KVTAppDocument(const KVTAppDocument&) = delete;
    KVTAppDocument& operator=(const KVTAppDocument&) = delete;
    // Deletes the sections it owns and every builder; the sections others
    // own lose their registrations here and are no longer observed.
    ~KVTAppDocument() override;

    // Opens the loader on a package file (read as it lies) or on a stream
    // (read as it arrives; the stream stays the caller's and must last the
    // load). The configuration may take toolkit section factories before
    // the load. index: as the loader's open takes it.
    KVTAppLoaderConfig& open(KVTCore::KVTFile& file, KVTCore::tKVTOwnedBufferList* index = nullptr);
    KVTAppLoaderConfig& open(KVTCore::KVTInputStream& stream);
    // Reads the whole package on this thread, every message sent before it
    // returns: true when it was read to the end.
    bool load();
    // During a file's load (from a handler), the package file it holds open.
    std::shared_ptr<KVTCore::KVTZipOpenFile> heldPackageFile() { return _loader.heldPackageFile(); }

    // Builders. The document owns what it is given; a builder replaced under
    // both of its types is deleted.
    void addSectionBuilder(KVTAppSectionBuilder* builder);
    // The builder of a section type or of a global section type, out of both
    // tables and handed to the caller; null for an empty type.
    KVTAppSectionBuilder* removeSectionBuilder(const KVTCore::KVTString& type);

    // Sections. Placement: after (true) or before the reference, or at the
    // end (true) or the front without one.
    void addSection(KVTAppSection* section, bool own, KVTAppSection* reference, bool after);
    // Null when deleteIt is set and the document owns the section: it is
    // deleted, once no message walk stands on it any more.
    KVTAppSection* removeSection(KVTAppSection* section, bool deleteIt);
    // removeSection(section, true) for a section the load has passed and
    // nobody needs any more: while a load that never returns to a section
    // it passed runs, it is deleted (with its toolkit section) as soon as
    // the load has come to the next section, rather than at the load's end.
    KVTAppSection* releaseSection(KVTAppSection* section);
    KVTAppSection* _createSection(KVTToolkit::KVTSection* section);
    void addGlobalSection(KVTAppGlobalSection* global);
    // New iterators the caller deletes: the section set by address, or the
    // document order.
    KVTCore::KVTIterator<KVTAppSection*>* getSections(bool byAddress);
    // The first section in document order whose toolkit section has the
    // name, or null: through the names the sections had when added, a walk
    // only when none of them still answers to it.
    KVTAppSection* findSectionNamed(const KVTCore::KVTString& name);
    KVTCore::KVTKVIterator<const wchar_t*, KVTAppGlobalSection*>* getGlobalSections();
    void notifyOwnableDeletion(KVTCore::KVTOwnable& ownable) override;

    // Each section's name in a package written: the writer names them anew.
    using WrittenNames = std::map<const KVTToolkit::KVTSection*, KVTCore::KVTString>;
    // Writes what was loaded to file: the global sections, then the sections
    // in document order, numbered 1 to n as their plot orders, with the
    // manifest's contents. The producer texts and the write option (the
    // deflate level) go to the writer; a failed save leaves an existing file
    // as it was, and so does every save told to refuse one. The sections
    // keep their names, descriptors, resource names and properties, still
    // those of the package they were read from; written, when given, learns
    // the names they were written under.
    void save(const KVTCore::KVTFile& file, const KVTCore::KVTString& password,
              const KVTCore::KVTString& sourceProductVendor, const KVTCore::KVTString& sourceProductName,
              const KVTCore::KVTString& sourceProductVersion, const KVTCore::KVTString& kvtProductVendor,
              const KVTCore::KVTString& kvtProductVersion, std::uint32_t mergeOption, int writeOption,
              KVTCore::KVTWorkFile::Existing existing = KVTCore::KVTWorkFile::Existing::Replace,
              WrittenNames* written = nullptr);
    // The same into a work file of the caller's, from its start, which is
    // not put in place: a copy read back through its descriptor alone. A
    // failed save discards it.
    void save(KVTCore::KVTWorkFile& into, const KVTCore::KVTString& password,
              const KVTCore::KVTString& sourceProductVendor, const KVTCore::KVTString& sourceProductName,
              const KVTCore::KVTString& sourceProductVersion, const KVTCore::KVTString& kvtProductVendor,
              const KVTCore::KVTString& kvtProductVersion, std::uint32_t mergeOption, int writeOption,
              WrittenNames* written = nullptr);

    // The relay of a section type, of a global section type, else the plain one.
    KVTAppSection::MessageRelay* _findMessageRelay(const KVTToolkit::KVTSharedText& type);
    KVTAppSection::MessageRelay* _findMessageRelay(const KVTCore::KVTString& type);

    // The manifest of the load, kept from ManifestReady; the package reader's.
    KVTToolkit::KVTManifest* manifest() const noexcept { return _manifest; }
    // The package properties of a category (all for an empty one); a new
    // iterator the caller deletes.
    KVTCore::KVTIterator<KVTToolkit::KVTProperty*>* properties(const KVTCore::KVTString& category);

    KVTAppMessage::Response* handle(KVTAppDocumentReadyMessage& message) override;
    KVTAppMessage::Response* handle(KVTAppDocumentAvailableMessage& message) override;
    KVTAppMessage::Response* handle(KVTAppVersionUpdateMessage& message) override;
    KVTAppMessage::Response* handle(KVTAppVersionClassicMessage& message) override;
    KVTAppMessage::Response* handle(KVTAppPackageEncryptedMessage& message) override;
    KVTAppMessage::Response* handle(KVTAppTypeInfoFoundMessage& message) override;
    KVTAppMessage::Response* handle(KVTAppManifestReadyMessage& message) override;
    KVTAppMessage::Response* handle(KVTAppManifestAvailableMessage& message) override;
    KVTAppMessage::Response* handle(KVTAppSectionFoundMessage& message) override;
    KVTAppMessage::Response* handle(KVTAppSectionReadyMessage& message) override;
    KVTAppMessage::Response* handle(KVTAppSectionAvailableMessage& message) override;
    KVTAppMessage::Response* handle(KVTAppSectionDescriptorAvailableMessage& message) override;
    KVTAppMessage::Response* handle(KVTAppResourceFoundMessage& message) override;
    KVTAppMessage::Response* handle(KVTAppResourceLoadingMessage& message) override;
    KVTAppMessage::Response* handle(KVTAppResourceReadyMessage& message) override;
    KVTAppMessage::Response* handle(KVTAppResourceAvailableMessage& message) override;
    KVTAppMessage::Response* handle(KVTAppContentFoundMessage& message) override;
    KVTAppMessage::Response* handle(KVTAppContentAvailableMessage& message) override;

    // The message the plain relay is handing out a second time (null
    // otherwise): a section that handled it already leaves it alone.
    const KVTAppMessage* redelivering() const noexcept { return _redelivering; }

protected:
    // Registers the built-in builders, once; a failed attempt is undone.
    void _initialize();
    virtual void _preInitialize() {}
    virtual void _postInitialize() {}

    // The tables the module's documents read and edit. Every key stays a
    // pointer into the type text of the object it maps to.
    const GlobalSectionMap& _globalSectionTable() const noexcept { return _globalSections; }
    // The global section of a type out of the table, handed to the caller;
    // null when none.
    KVTAppGlobalSection* _takeGlobalSection(const KVTCore::KVTString& type);
    // The sections of a type, in insertion order.
    std::vector<KVTAppSection*> _sectionsOfType(const KVTCore::KVTString& type) const;
    KVTAppSectionBuilder* _builderOfType(const KVTCore::KVTString& type);
    KVTAppSectionBuilder* _builderOfGlobalType(const KVTCore::KVTString& type);
    const BuilderMap& _builderTable() const noexcept { return _buildersByType; }
    const BuilderMap& _globalBuilderTable() const noexcept { return _buildersByGlobalType; }
    // The slots the name table has read so far, and how often its lookups
    // and removals have walked the document order.
    std::size_t _nameSlotsRead() const noexcept { return _sectionsByName.slotsRead(); }
    std::size_t _namesWalked() const noexcept { return _namesWalkedCount; }

private:
    // Counts the document's own message handling and its loads; sections
    // removed for deletion meanwhile go when the outermost one ends.
    class _Busy {
    public:
        explicit _Busy(KVTAppDocument& document) noexcept;
        _Busy(const _Busy&) = delete;
        _Busy& operator=(const _Busy&) = delete;
        ~_Busy();

    private:
        KVTAppDocument& _document;
    };

    // Both saves: into the caller's work file where one is given.
    void _save(const KVTCore::KVTFile& file, KVTCore::KVTWorkFile* into, const KVTCore::KVTString& password,
               const KVTCore::KVTString* products, std::uint32_t mergeOption, int writeOption,
               KVTCore::KVTWorkFile::Existing existing, WrittenNames* written);
    KVTAppMessage::Response* _relay(KVTAppMessage& message);
    template <class M>
    KVTAppMessage::Response* _relayThenKind(M& message);
    // The relay of the kind of the message's section, or null.
    template <class M>
    KVTAppSection::MessageRelay* _kindRelay(M& message);
    // The message sent through `relay` (null: nothing sent), with its answer.
    template <class M>
    KVTAppMessage::Response* _relayThrough(KVTAppSection::MessageRelay* relay, M& message);
    bool _holdsBuilder(const KVTAppSectionBuilder* builder) const;
    void _dropUnheldBuilder(KVTAppSectionBuilder* builder);
    void _eraseBuilderEntries(KVTAppSectionBuilder* builder);
    KVTAppSection* _remove(KVTAppSection* section, bool deleteIt, std::vector<KVTAppSection*>& later);
    void _deleteWhenIdle(KVTAppSection* section, std::vector<KVTAppSection*>& later);
    // Deletes those of the list that no walk stands on; the rest wait.
    static void _deleteIdle(std::vector<KVTAppSection*>& sections) noexcept;
    void _deleteDoomed() noexcept;
    void _walksEnded() noexcept override;
    void _eraseFromTypeTable(KVTAppSection* section);
    void _enterInNameTable(KVTAppSection* section);
    void _eraseFromNameTable(KVTAppSection* section);

    KVTAppLoader _loader;
    SectionSet _sectionSet;
    GlobalSectionMap _globalSections;
    SectionsByType _sectionsByType;
    // One slot a name, by the hash of the toolkit section's name when added
    // (KVTString::hash, which the section keeps, spread): how many were
    // entered under it, the one when that is all, and the second while
    // there are two (either null once it went and others stayed; when one
    // is left unknown, it is found as the other goes). Names of one hash
    // share the slot. Many of a name (the empty one of unnamed sections)
    // take one slot, not a run.
    struct _NameSlot {
        KVTAppSection* held = nullptr;
        KVTAppSection* second = nullptr;
        std::size_t count = 0;
        explicit operator bool() const noexcept { return count != 0; }
    };
    KVTCore::KVTHashSlots<_NameSlot, 50, false, true> _sectionsByName;
    std::size_t _namesWalkedCount = 0;
    _SectionOrder _order;
    BuilderMap _buildersByType;
    BuilderMap _buildersByGlobalType;
    KVTAppSectionBuilder _defaultBuilder;
    bool _initialized = false;
    bool _initializing = false;
    KVTToolkit::KVTManifest* _manifest = nullptr;

    // Global sections replaced under their type: sections may still point
    // at them, so they live as long as the document.
    std::vector<KVTAppGlobalSection*> _retiredGlobals;
    // Removed for deletion while a walk stood on them; of those, the ones
    // released, which may go between two sections of the load.
    std::vector<KVTAppSection*> _doomed;
    std::vector<KVTAppSection*> _released;
    std::uint32_t _busy = 0;
    // The descriptor message being handled: a relay that sends it unchanged
    // on the document must not reach this handler again.
    std::vector<const KVTAppMessage*> _handlingDescriptors;
    const KVTAppMessage* _redelivering = nullptr;
    // The builder that served the last relay lookup, under the type asked;
    // forgotten whenever the builder tables change.
    struct _RelayLookup {
        // Held, so that its identity stands for the text while remembered.
        KVTToolkit::KVTSharedText type;
        KVTAppSectionBuilder* builder = nullptr;
        bool global = false;
        bool valid = false;
    };
    _RelayLookup _relayLookup;
    // The builder of that type, else of that global type, as _relayLookup
    // keeps it.
    const _RelayLookup& _lookUpBuilder(const KVTToolkit::KVTSharedText& type);
    const _RelayLookup& _lookUpBuilder(const KVTCore::KVTString& type);
    KVTAppSection::MessageRelay* _relayOf(const _RelayLookup& found);
};

} // namespace KVTApplicationFramework
