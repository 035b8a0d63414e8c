#pragma once

#include "kvtapp/FrameworkMessages.h"
#include "kvtapp/MessageDispatcher.h"
#include "kvt/package/utility/SharedText.h"
#include "kvt/package/utility/SmallList.h"
#include "kvtcore/HashSlots.h"
#include "kvtcore/Owner.h"
#include "kvtcore/SkipList.h"
#include "kvtcore/String.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace KVTToolkit {
class KVTContent;
class KVTManifest;
class KVTObjectDefinition;
class KVTResource;
class KVTSection;
class KVTSectionDescriptorReader;
} // namespace KVTToolkit

namespace KVTApplicationFramework {

class KVTAppDocument;
class KVTAppGlobalSection;

// The application's view of one package section: it owns the toolkit
// section, listens on its document for the messages of that section's
// resources, passes them on to whoever registered on the section, reads the
// descriptor when it comes by and reports the section ready once every
// resource is. Used by one thread at a time, the loading thread while a
// load runs.
class KVTAppSection : public KVTAppMessageDispatcher,
                      public KVTAppDocumentReadyMessage::Handler,
                      public KVTAppManifestReadyMessage::Handler,
                      public KVTAppManifestAvailableMessage::Handler,
                      public KVTAppResourceReadyMessage::Handler,
                      public KVTAppResourceFoundMessage::Handler,
                      public KVTAppResourceAvailableMessage::Handler,
                      public KVTCore::KVTOwnable,
                      public KVTCore::KVTOwner {
public:
    // Builds the application section for a toolkit section of one type.
    // This base builds plain sections.
    class Factory {
    public:
        explicit Factory(const KVTCore::KVTString& type) : _type(type) {}
        Factory(const Factory&) = delete;
        Factory& operator=(const Factory&) = delete;
        virtual ~Factory() = default;
        virtual const KVTCore::KVTString& type() const noexcept { return _type; }
        // A new section (the caller's) bound to the toolkit section. When
        // binding fails the toolkit section stays the caller's.
        virtual KVTAppSection* build(KVTToolkit::KVTSection* section);

    private:
        KVTCore::KVTString _type;
    };

    // Registers a section's handlers on its document and turns the generic
    // section messages into the messages of a section kind. This base sends
    // the generic messages unchanged.
    class MessageRelay {
    public:
        explicit MessageRelay(const KVTCore::KVTString& type) : _type(type) {}
        MessageRelay(const MessageRelay&) = delete;
        MessageRelay& operator=(const MessageRelay&) = delete;
        virtual ~MessageRelay() = default;
        virtual const KVTCore::KVTString& type() const noexcept { return _type; }
        // Through KVTAppSection::registerOnDocument, so that the section can
        // take the registrations back.
        virtual void registerMessageHandlers(KVTAppSection* section);
        virtual void relay(KVTAppMessageDispatcher& dispatcher,
                           KVTAppSectionDescriptorAvailableMessage& message,
                           KVTAppMessage::Response** response);
        virtual void relay(KVTAppMessageDispatcher& dispatcher, KVTAppSectionReadyMessage& message,
                           KVTAppMessage::Response** response);
        virtual void relay(KVTAppMessageDispatcher& dispatcher,
                           KVTAppResourceAvailableMessage& message,
                           KVTAppMessage::Response** response);
        virtual void relay(KVTAppMessageDispatcher& dispatcher, KVTAppResourceReadyMessage& message,
                           KVTAppMessage::Response** response);
        virtual void relay(KVTAppMessageDispatcher& dispatcher, KVTAppResourceFoundMessage& message,
                           KVTAppMessage::Response** response);

    private:
        KVTCore::KVTString _type;
    };

    // A type given as text is looked up in the process's shared texts, so
    // the sections of one type hold one text of it.
    explicit KVTAppSection(KVTCore::KVTString type);
    // A type held already: the sections of a kind hold one text of it.
    explicit KVTAppSection(const KVTToolkit::KVTSharedText& type);
    KVTAppSection(const KVTAppSection&) = delete;
    KVTAppSection& operator=(const KVTAppSection&) = delete;
    // Tells the observers, takes back every registration, deletes the toolkit
    // section when it owns it. The global section is not deleted.
    ~KVTAppSection() override;

    // Not const: the handler bases each declare a const type() that answers
    // their message key, which this one hides on purpose.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Woverloaded-virtual"
#endif
    virtual const KVTCore::KVTString& type() { return _type.text(); }
#if defined(__clang__)
#pragma clang diagnostic pop
#endif
    virtual KVTAppDocument* document() { return _document; }
    virtual KVTToolkit::KVTSection* toolkitSection() { return _toolkitSection; }
    // Takes the toolkit section over; one owned before is deleted.
    virtual void bind(KVTToolkit::KVTSection* section);
    virtual void associateGlobalSection(KVTAppGlobalSection* global);
    // A new definition (the caller's) of the section's object definitions
    // and those of the associated global section.
    virtual KVTToolkit::KVTObjectDefinition* getObjectDefinition();
    // Loads the contents of the section's content definitions when not
    // loaded yet, under each resource's object id.
    virtual void getContentDefinition(KVTCore::KVTStringKeySkipList<KVTToolkit::KVTContent*>& contents);

    KVTAppMessage::Response* handle(KVTAppDocumentReadyMessage& message) override;
    KVTAppMessage::Response* handle(KVTAppManifestReadyMessage& message) override;
    KVTAppMessage::Response* handle(KVTAppManifestAvailableMessage& message) override;
    KVTAppMessage::Response* handle(KVTAppResourceReadyMessage& message) override;
    KVTAppMessage::Response* handle(KVTAppResourceFoundMessage& message) override;
    KVTAppMessage::Response* handle(KVTAppResourceAvailableMessage& message) override;

    void notifyOwnableDeletion(KVTCore::KVTOwnable& ownable) override;

    // Moves the section to a document: every registration made on the one
    // before, by attach and by a relay, moves along. The document must not
    // be null.
    void attach(KVTAppDocument* document, KVTToolkit::KVTManifest* manifest);
    // Takes back every registration on the document, both ways; the section
    // keeps no document (formerDocument tells which it was). Nothing
    // happens when it has none.
    void detach();
    // The document of the last detach, for comparison only: it may be gone.
    const KVTAppDocument* formerDocument() const noexcept { return _formerDocument; }
    // What a handler registered on the document hears: every message of its
    // key, or only the messages about this section's toolkit section, or
    // about this section. A handler that hears one section answers none and
    // does nothing for the others' messages, so the document reaches it
    // through its index instead of walking every section's handlers.
    enum class Hears { Everything, ItsToolkitSection, ItsSection };
    // Registers one of the section's handler interfaces on its document and
    // remembers it; relays register through this.
    void registerOnDocument(KVTAppMessage::Handler* handler, Hears hears = Hears::Everything);
    // Several, in this order, as many calls of the above would: under one
    // lock of the document's registry.
    using Offer = std::pair<KVTAppMessage::Handler*, Hears>;
    void registerOnDocument(const Offer* offers, std::size_t count);

    KVTToolkit::KVTManifest* getManifest() const noexcept { return _manifest; }
    bool isDescriptorRead() const noexcept { return _descriptorRead; }
    KVTAppGlobalSection* globalSection() const noexcept { return _globalSection; }
    std::uint32_t resourcesFound() const noexcept { return _resourcesFound; }

protected:
    // A section's destructor, while it is still a section of its kind: tells
    // the observers it is going, drops what is registered on it all at once,
    // then takes its registrations back from the document (no lookups when
    // both have already dropped everything).
    void _leave();
    // Every resource the section expects has been reported ready.
    bool _isComplete();
    // The section whose resources this one expects: its own once the
    // descriptor is read, else the manifest's of its name; null for none.
    KVTToolkit::KVTSection* _expected();
    // The manifest's section of the toolkit section's name, or null: looked
    // up again only once a section or manifest changed since the last time
    // (each resource asks several times).
    KVTToolkit::KVTSection* _listed();
    // How many resources of expected were found.
    std::size_t _foundOf(KVTToolkit::KVTSection& expected);
    void _descriptorReadDone();
    // Sends resource-ready for descriptor (null for none), then for every
    // resource that came before the descriptor and that the descriptor
    // lists; section-ready follows the last of them, once (and without a
    // descriptor given, in any case when complete). The answer is the last
    // one's, or the first that is not the default.
    std::unique_ptr<KVTAppMessage::Response> _reportReadyAfterDescriptor(KVTToolkit::KVTResource* descriptor);
    // Sends section-ready on the section when every resource is ready and no
    // completion walk has just sent it; the answer is the caller's.
    std::unique_ptr<KVTAppMessage::Response> _reportIfComplete();
    // Where the section's own messages go: the document, else the section.
    KVTAppMessageDispatcher& _sendTarget();
    // Gives the toolkit section's descriptor readers the filter (null for none).
    static void _setDescriptorFilter(KVTToolkit::KVTSection& section,
                                     KVTToolkit::KVTSectionDescriptorReader* filter);
    // Runs `read`; when the descriptor holds a repeated attribute and the
    // section is an XML callback, runs it once more through a filter that
    // drops the repeats. Other failures pass on.
    static void _readDroppingRepeats(KVTToolkit::KVTSection& section, const std::function<void()>& read);
    // The resource-available handling, its own answer (when the section's
    // handlers gave none of the message's class) made by `make` with flag
    // false, or null when memory is short: a kind makes its own form, which
    // then needs no copy.
    KVTAppMessage::Response* _handleAvailable(KVTAppResourceAvailableMessage& message,
                                              KVTAppResourceAvailableMessage::Response* (*make)());
    // Sends the descriptor message on the document, copies the answer's
    // status into `into` and returns the answer's descriptor filter.
    KVTToolkit::KVTSectionDescriptorReader* _askDescriptor(KVTAppSectionDescriptorAvailableMessage& message,
                                                           KVTAppMessage::Response& into);

    KVTToolkit::KVTSection* _toolkitSection = nullptr;
    KVTAppDocument* _document = nullptr;
    KVTAppGlobalSection* _globalSection = nullptr;
    KVTToolkit::KVTSharedText _type;
    KVTToolkit::KVTManifest* _manifest = nullptr;
    std::uint32_t _resourcesFound = 0;
    // Texts, each once: their units in shared blocks, the first of them in
    // the set itself, so that adding one costs no allocation of its own (a
    // section may hear tens of thousands, most hear one or two). While they
    // come in order (as a section lists them) a new one is told apart by
    // halves; the first out of order gives every one a hash slot.
    class _TextSet {
    public:
        _TextSet() = default;
        _TextSet(const _TextSet&) = delete;
        _TextSet& operator=(const _TextSet&) = delete;
        // False when the text was there already. `hash` gets the text's
        // KVTSlotHash when one was made.
        bool insert(const wchar_t* units, std::size_t count, std::optional<std::size_t>& hash);
        std::size_t size() const noexcept { return _count; }
        // In the order they were added, each followed by a zero unit.
        std::wstring_view operator[](std::size_t at) const noexcept
        {
            return at < FewTexts ? _few[at] : _many->more[at - FewTexts];
        }

    private:
        // While the texts came in ascending order (a section's hrefs mostly
        // do), one is looked for by halves and nothing is hashed; the first
        // that comes before the last makes the slots for every text.
        bool _holdsInOrder(std::wstring_view text) const noexcept;
        // Room for the slots of every text and one more, filled with those
        // held; raises std::bad_alloc before anything changes.
        void _index();
        wchar_t* _room(std::size_t units);
        // Each block twice the last, from the one in the set up to the
        // largest: a section with few names costs what they cost.
        static constexpr std::size_t FewTexts = 2;
        static constexpr std::size_t FirstBlockUnits = 28;
        static constexpr std::size_t BlockUnits = 16384;
        // What only a section that hears more than the few needs.
        struct _Many {
            std::vector<std::unique_ptr<wchar_t[]>> blocks;
            std::vector<std::wstring_view> more;
            KVTCore::KVTHashSlots<std::size_t> slots; // position plus one
        };
        _Many& _grown();
        wchar_t _first[FirstBlockUnits];
        std::wstring_view _few[FewTexts];
        wchar_t* _block = _first;
        std::uint32_t _blockUnits = FirstBlockUnits;
        std::uint32_t _fill = 0; // units of the current block taken
        std::size_t _count = 0;
        bool _indexed = false; // the slots hold every text
        std::unique_ptr<_Many> _many;
    };

    // Every href found; a stream also brings entries of the section's folder
    // that it does not list, and those do not make it complete. Only asked
    // whether it holds one, and counted.
    _TextSet _foundHrefs;
    // Of those, how many the expected section named, counted for that
    // section (compared only) at that resource count.
    std::size_t _expectedFound = 0;
    const KVTToolkit::KVTSection* _countedFor = nullptr;
    std::size_t _countedResources = 0;
    bool _descriptorRead = false;
    // Hrefs delivered before the descriptor was read that the manifest's
    // copy of the section does not list: a stream brings a resource before
    // the descriptor that lists it.
    std::vector<KVTCore::KVTString> _beforeDescriptor;
    // Section-ready waits while resources listed late are reported.
    bool _holdingReport = false;

private:
    void _unregisterFromDocument();
    // attach's registrations of what a relay registered before.
    [[gnu::cold]] void _registerRelayedAgain();
    // The route on the document of a handler by what it hears (none for
    // everything).
    const void* _routeOf(Hears hears) const noexcept;
    // After the toolkit section changed: the handlers that hear it follow.
    void _rerouteOnDocument();
    // Deletes the toolkit section when it is the section's, else stops
    // observing it.
    void _letGoOfToolkitSection();

    struct _ListedLookup {
        const KVTToolkit::KVTManifest* manifest = nullptr;
        const KVTToolkit::KVTSection* section = nullptr;
        std::uint64_t epoch = 0;
        KVTToolkit::KVTSection* listed = nullptr;
    };
    _ListedLookup _listedLookup;

    // The completion walk's state, per section: loads of two documents run
    // on two threads at once.
    bool _reporting = false;
    bool _lastPending = false;
    // The last walk sent section-ready while reporting the last resource.
    bool _walkReported = false;
    // Handlers a relay registered on the document, with what they hear: a
    // kind's few in the section itself.
    struct _Relayed {
        KVTAppMessage::Handler* handler;
        Hears hears;
    };
    KVTToolkit::KVTSmallList<_Relayed, 5> _relayed;
    const KVTAppDocument* _formerDocument = nullptr;
    // The document whose name table holds the section (null for none) and
    // the hash it holds it under: the name may have changed since.
    friend class KVTAppDocument;
    const KVTAppDocument* _namedIn = nullptr;
    std::size_t _nameSlotHash = 0;
    // The resource-ready messages being handled, innermost first, each on
    // its handler's stack.
    struct _Handling {
        const KVTAppMessage* message;
        const _Handling* outer;
    };
    const _Handling* _handlingReady = nullptr;
};

// The factories and relays of one section type and of its global sections.
// Owns all four parts.
class KVTAppSectionBuilder {
public:
    KVTAppSectionBuilder() = default;
    KVTAppSectionBuilder(const KVTAppSectionBuilder&) = delete;
    KVTAppSectionBuilder& operator=(const KVTAppSectionBuilder&) = delete;
    virtual ~KVTAppSectionBuilder();

    // Each setter returns the previous part, which the caller then owns.
    KVTAppSection::Factory* setFactory(KVTAppSection::Factory* factory) noexcept;
    KVTAppSection::Factory* setGlobalFactory(KVTAppSection::Factory* factory) noexcept;
    KVTAppSection::MessageRelay* setMessageRelay(KVTAppSection::MessageRelay* relay) noexcept;
    KVTAppSection::MessageRelay* setGlobalMessageRelay(KVTAppSection::MessageRelay* relay) noexcept;

    KVTAppSection::Factory* factory() const noexcept { return _factory; }
    KVTAppSection::Factory* globalFactory() const noexcept { return _globalFactory; }
    KVTAppSection::MessageRelay* messageRelay() const noexcept { return _messageRelay; }
    KVTAppSection::MessageRelay* globalMessageRelay() const noexcept { return _globalMessageRelay; }

private:
    KVTAppSection::Factory* _factory = nullptr;
    KVTAppSection::Factory* _globalFactory = nullptr;
    KVTAppSection::MessageRelay* _messageRelay = nullptr;
    KVTAppSection::MessageRelay* _globalMessageRelay = nullptr;
};

} // namespace KVTApplicationFramework
