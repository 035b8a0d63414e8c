#define KVT_SOURCE_UNIT L"kvtapp/Section"

#include "kvtapp/Section.h"

#include "kvtapp/Document.h"
#include "kvtapp/SectionKinds.h"
#include "kvt/package/Manifest.h"
#include "kvt/package/ObjectDefinition.h"
#include "kvt/package/Resource.h"
#include "kvt/package/Section.h"
#include "kvt/package/SectionKinds.h"
#include "kvt/package/reader/SectionDescriptorReader.h"
#include "kvt/package/utility/DuplicateAttributeFilter.h"
#include "kvt/package/utility/SlotHash.h"
#include "kvtcore/Exception.h"
#include "kvtcore/Pointer.h"

#include <algorithm>
#include <cwchar>
#include <memory>
#include <new>
#include <optional>
#include <utility>

using namespace KVTCore;
using KVTToolkit::KVTResource;

namespace KVTApplicationFramework {

namespace {

// The answer in a slot, owned until handed on.
using OwnedResponse = std::unique_ptr<KVTAppMessage::Response>;

template <class T, class... Args>
T* SectionAllocate(const wchar_t* failure, const char* function, Args&&... args)
{
    T* made = new (std::nothrow) T(std::forward<Args>(args)...);
    if (!made)
        throw KVTMemoryException(failure, function, KVT_THROW_UNIT, __LINE__);
    return made;
}

constexpr const wchar_t* ResponseFailure = L"Failed to allocate message response";

} // namespace

// ---- factory and relay ----

KVTAppSection* KVTAppSection::Factory::build(KVTToolkit::KVTSection* section)
{
    if (!section)
        KVT_THROW(KVTInvalidArgumentException, L"Section must be provided",
                  "KVTApplicationFramework::KVTAppSection::Factory::build");
    auto* made = SectionAllocate<KVTAppSection>(L"Failed to allocated new section",
                                         "KVTApplicationFramework::KVTAppSection::Factory::build",
                                         section->type());
    try {
        made->bind(section);
    } catch (...) {
        delete made;
        throw;
    }
    return made;
}

void KVTAppSection::MessageRelay::registerMessageHandlers(KVTAppSection* section)
{
    if (!section || !section->document())
        return;
    // The section's own generic handlers answer only for its toolkit section.
    section->registerOnDocument(static_cast<KVTAppResourceFoundMessage::Handler*>(section), Hears::ItsToolkitSection);
    section->registerOnDocument(static_cast<KVTAppResourceReadyMessage::Handler*>(section), Hears::ItsToolkitSection);
    section->registerOnDocument(static_cast<KVTAppResourceAvailableMessage::Handler*>(section),
                                Hears::ItsToolkitSection);
    auto* ready = dynamic_cast<KVTAppSectionReadyMessage::Handler*>(section);
    if (!ready)
        KVT_THROW(KVTTypeMismatchException, L"Section provided is not an SectionReady message handler",
                  "KVTApplicationFramework::KVTAppSection::MessageRelay::registerMessageHandlers");
    section->registerOnDocument(ready);
    auto* descriptor = dynamic_cast<KVTAppSectionDescriptorAvailableMessage::Handler*>(section);
    if (!descriptor)
        KVT_THROW(KVTTypeMismatchException,
                  L"Section provided is not an SectionDescriptorAvailable message handler",
                  "KVTApplicationFramework::KVTAppSection::MessageRelay::registerMessageHandlers");
    section->registerOnDocument(descriptor);
}

void KVTAppSection::MessageRelay::relay(KVTAppMessageDispatcher& dispatcher,
                                        KVTAppSectionDescriptorAvailableMessage& message,
                                        KVTAppMessage::Response** response)
{
    dispatcher.dispatch(message, response);
}

void KVTAppSection::MessageRelay::relay(KVTAppMessageDispatcher& dispatcher, KVTAppSectionReadyMessage& message,
                                        KVTAppMessage::Response** response)
{
    dispatcher.dispatch(message, response);
}

void KVTAppSection::MessageRelay::relay(KVTAppMessageDispatcher& dispatcher,
                                        KVTAppResourceAvailableMessage& message,
                                        KVTAppMessage::Response** response)
{
    dispatcher.dispatch(message, response);
}

void KVTAppSection::MessageRelay::relay(KVTAppMessageDispatcher& dispatcher, KVTAppResourceReadyMessage& message,
                                        KVTAppMessage::Response** response)
{
    dispatcher.dispatch(message, response);
}

void KVTAppSection::MessageRelay::relay(KVTAppMessageDispatcher& dispatcher, KVTAppResourceFoundMessage& message,
                                        KVTAppMessage::Response** response)
{
    dispatcher.dispatch(message, response);
}

// ---- builder ----

KVTAppSectionBuilder::~KVTAppSectionBuilder()
{
    delete _messageRelay;
    _messageRelay = nullptr;
    delete _factory;
    _factory = nullptr;
    delete _globalMessageRelay;
    _globalMessageRelay = nullptr;
    delete _globalFactory;
    _globalFactory = nullptr;
}

KVTAppSection::Factory* KVTAppSectionBuilder::setFactory(KVTAppSection::Factory* factory) noexcept
{
    return std::exchange(_factory, factory);
}

KVTAppSection::Factory* KVTAppSectionBuilder::setGlobalFactory(KVTAppSection::Factory* factory) noexcept
{
    return std::exchange(_globalFactory, factory);
}

KVTAppSection::MessageRelay* KVTAppSectionBuilder::setMessageRelay(KVTAppSection::MessageRelay* relay) noexcept
{
    return std::exchange(_messageRelay, relay);
}

KVTAppSection::MessageRelay* KVTAppSectionBuilder::setGlobalMessageRelay(KVTAppSection::MessageRelay* relay) noexcept
{
    return std::exchange(_globalMessageRelay, relay);
}

// ---- section ----

KVTAppSection::KVTAppSection(KVTString type) : _type(type) {}

KVTAppSection::KVTAppSection(const KVTToolkit::KVTSharedText& type) : _type(type) {}

KVTAppSection::~KVTAppSection()
{
    _leave();
    _letGoOfToolkitSection();
}

void KVTAppSection::_leave()
{
    _notifyOwnersOfDeletion();
    _closeRegistry();
    detach();
}

void KVTAppSection::_letGoOfToolkitSection()
{
    KVTToolkit::KVTSection* section = std::exchange(_toolkitSection, nullptr);
    if (!section)
        return;
    if (section->owner() == this)
        delete section;
    else
        section->removeObserver(*this);
}

void KVTAppSection::bind(KVTToolkit::KVTSection* section)
{
    if (_toolkitSection == section)
        return;
    _letGoOfToolkitSection();
    _toolkitSection = section;
    if (section)
        section->setOwner(*this);
    _rerouteOnDocument();
}

void KVTAppSection::associateGlobalSection(KVTAppGlobalSection* global)
{
    _globalSection = global;
}

void KVTAppSection::notifyOwnableDeletion(KVTOwnable& ownable)
{
    if (_toolkitSection && &ownable == static_cast<KVTOwnable*>(_toolkitSection)) {
        _toolkitSection = nullptr;
        _rerouteOnDocument();
    }
}

const void* KVTAppSection::_routeOf(Hears hears) const noexcept
{
    if (hears == Hears::Everything)
        return nullptr;
    // Without a toolkit section the handlers answer nothing: a route no
    // message names.
    if (hears == Hears::ItsSection || !_toolkitSection)
        return static_cast<const KVTAppSection*>(this);
    return _toolkitSection;
}

void KVTAppSection::_rerouteOnDocument()
{
    if (!_document)
        return;
    const void* route = _routeOf(Hears::ItsToolkitSection);
    _document->rerouteMessageHandler(static_cast<KVTAppResourceReadyMessage::Handler*>(this), route);
    for (auto [handler, hears] : _relayed)
        if (hears == Hears::ItsToolkitSection)
            _document->rerouteMessageHandler(handler, route);
}

void KVTAppSection::attach(KVTAppDocument* document, KVTToolkit::KVTManifest* manifest)
{
    if (!document)
        KVT_THROW(KVTNullPointerException, L"Document must be provided",
                  "KVTApplicationFramework::KVTAppSection::attach");
    _unregisterFromDocument();
    _document = document;
    _manifest = manifest;
    document->registerMessageHandlers(
        {{static_cast<KVTAppDocumentReadyMessage::Handler*>(this), nullptr},
         {static_cast<KVTAppManifestReadyMessage::Handler*>(this), nullptr},
         {static_cast<KVTAppManifestAvailableMessage::Handler*>(this), nullptr},
         {static_cast<KVTAppResourceReadyMessage::Handler*>(this), _routeOf(Hears::ItsToolkitSection)}});
    registerMessageHandlers({{static_cast<KVTAppSectionReadyMessage::Handler*>(document), nullptr},
                             {static_cast<KVTAppResourceReadyMessage::Handler*>(document), nullptr}});
    if (!_relayed.empty())
        _registerRelayedAgain();
}

void KVTAppSection::_registerRelayedAgain()
{
    // Remembered already: registered again as they are, so that a section
    // moved any number of times hears each message once, and one whose
    // move failed is still whole for the next.
    for (auto [handler, hears] : _relayed)
        _document->registerMessageHandlers({{handler, _routeOf(hears)}});
}

void KVTAppSection::detach()
{
    // The relay's registrations are remembered: attached again, the section
    // is whole again.
    if (_document)
        _formerDocument = _document;
    _unregisterFromDocument();
}

void KVTAppSection::_unregisterFromDocument()
{
    if (!_document)
        return;
    KVTAppDocument* document = _document;
    _document = nullptr;
    // A document and a section on their way out hold nothing to take back:
    // none of the lookups below.
    if (document->isClosedAndEmpty() && isClosedAndEmpty())
        return;
    // A registration someone else already took back is not missed.
    auto drop = [](KVTAppMessageDispatcher& from, KVTAppMessage::Handler* handler) noexcept {
        try {
            from.unregisterMessageHandler(handler);
        } catch (const KVTException&) {
        }
    };
    drop(*document, static_cast<KVTAppDocumentReadyMessage::Handler*>(this));
    drop(*document, static_cast<KVTAppManifestReadyMessage::Handler*>(this));
    drop(*document, static_cast<KVTAppManifestAvailableMessage::Handler*>(this));
    drop(*document, static_cast<KVTAppResourceReadyMessage::Handler*>(this));
    drop(*this, static_cast<KVTAppSectionReadyMessage::Handler*>(document));
    drop(*this, static_cast<KVTAppResourceReadyMessage::Handler*>(document));
    for (auto [handler, hears] : _relayed)
        drop(*document, handler);
}

void KVTAppSection::registerOnDocument(KVTAppMessage::Handler* handler, Hears hears)
{
    const Offer offer{handler, hears};
    registerOnDocument(&offer, 1);
}

void KVTAppSection::registerOnDocument(const Offer* offers, std::size_t count)
{
    if (!_document)
        KVT_THROW(KVTIllegalStateException, L"Section is not attached to a document",
                  "KVTApplicationFramework::KVTAppSection::registerOnDocument");
    // A relay's few at a time, each remembered before it is made.
    constexpr std::size_t Batch = 8;
    KVTAppMessageDispatcher::Registration batch[Batch];
    for (std::size_t from = 0; from < count;) {
        std::size_t taken = 0;
        std::size_t made = 0;
        try {
            for (; from < count && taken < Batch; ++from) {
                auto [handler, hears] = offers[from];
                // attach has registered this one already; twice would call it twice.
                if (handler == static_cast<KVTAppResourceReadyMessage::Handler*>(this))
                    continue;
                _relayed.push_back({handler, hears});
                batch[taken++] = {handler, _routeOf(hears)};
            }
            _document->registerMessageHandlers(batch, taken, made);
        } catch (...) {
            // Those the registry did not take are not remembered.
            for (; made < taken; ++made)
                _relayed.pop_back();
            throw;
        }
    }
}

KVTAppMessageDispatcher& KVTAppSection::_sendTarget()
{
    if (_document)
        return *_document;
    return *this;
}

KVTToolkit::KVTObjectDefinition* KVTAppSection::getObjectDefinition()
{
    if (!_toolkitSection)
        KVT_THROW(KVTNullPointerException, L"No attached toolkit section",
                  "KVTApplicationFramework::KVTAppSection::getObjectDefinition");
    std::unique_ptr<KVTToolkit::KVTObjectDefinition> definition(_toolkitSection->getObjectDefinition());
    KVTToolkit::KVTSection* global = _globalSection ? _globalSection->toolkitSection() : nullptr;
    if (definition && global) {
        std::unique_ptr<KVTToolkit::KVTResourceContainer::ResourceKVIterator> roles(global->getResourcesByRole());
        for (; roles && roles->valid(); roles->next()) {
            KVTResource* resource = roles->value();
            if (!resource || (resource->role() != KVTToolkit::KVTResourceRole::ObjectDefinition &&
                              resource->role() != KVTToolkit::KVTResourceRole::MarkupObjectDefinition))
                continue;
            KVTPointer<KVTInputStream> stream(resource->getInputStream(false));
            if (stream)
                global->parseObjectDefinitionDocument(*definition, *stream);
        }
    }
    return definition.release();
}

void KVTAppSection::getContentDefinition(KVTStringKeySkipList<KVTToolkit::KVTContent*>& contents)
{
    if (!_toolkitSection)
        KVT_THROW(KVTNullPointerException, L"The toolkit section pointer is NULL, content cannot be loaded",
                  "KVTApplicationFramework::KVTAppSection::getContentDefinition");
    _toolkitSection->getContentDefinition(contents, nullptr, true);
}

// ---- generic handlers ----

KVTAppMessage::Response* KVTAppSection::handle(KVTAppDocumentReadyMessage& message)
{
    KVTAppMessage::Response* answer = nullptr;
    dispatch(message, &answer);
    return answer;
}

KVTAppMessage::Response* KVTAppSection::handle(KVTAppManifestReadyMessage& message)
{
    _manifest = message.manifest();
    KVTAppMessage::Response* answer = nullptr;
    dispatch(message, &answer);
    return answer;
}

KVTAppMessage::Response* KVTAppSection::handle(KVTAppManifestAvailableMessage& message)
{
    KVTAppMessage::Response* answer = nullptr;
    dispatch(message, &answer);
    return answer;
}

KVTAppMessage::Response* KVTAppSection::handle(KVTAppResourceFoundMessage& message)
{
    if (!_toolkitSection || message.section() != _toolkitSection)
        return nullptr;
    if (_document && _document->redelivering() == &message)
        return nullptr;
    ++_resourcesFound;
    const KVTCore::KVTString& href = message.href();
    // Hrefs found in order, as the section lists them, are hashed neither
    // for the set nor for the section's index; one out of order is hashed
    // once for both.
    std::optional<std::size_t> hash;
    if (_foundHrefs.insert(href, href.unitCount(), hash)) {
        KVTToolkit::KVTSection* expected = _expected();
        const std::size_t resources = expected ? expected->getResourceCount() : 0;
        const auto listed = [&] {
            return (hash ? expected->findResourceByHREF(href, *hash) : expected->findResourceByHREF(href)) != nullptr;
        };
        if (expected && expected == _countedFor && resources == _countedResources) {
            if (listed())
                ++_expectedFound;
        } else if (expected && _foundHrefs.size() == 1) {
            // The first found: counted here, not walked again later.
            _expectedFound = listed() ? 1 : 0;
            _countedFor = expected;
            _countedResources = resources;
        }
    }
    KVTAppMessage::Response* answer = nullptr;
    dispatch(message, &answer);
    return answer;
}

KVTAppMessage::Response* KVTAppSection::handle(KVTAppResourceReadyMessage& message)
{
    if (!_toolkitSection || message.section() != _toolkitSection)
        return nullptr;
    // The plain relay sends the generic message back to the document, where
    // this handler listens: the message it is handling is not handled twice.
    for (const _Handling* handling = _handlingReady; handling; handling = handling->outer)
        if (handling->message == &message)
            return nullptr;
    const _Handling handling{&message, _handlingReady};
    _handlingReady = &handling;
    struct Pop {
        const _Handling*& innermost;
        ~Pop() { innermost = innermost->outer; }
    } pop{_handlingReady};

    KVTAppMessage::Response* first = nullptr;
    dispatch(message, &first);
    OwnedResponse answer(first);
    if (answer && answer->status() != KVTAppMessage::Response::DefaultStatus)
        return answer.release();
    if (OwnedResponse said = _reportIfComplete()) {
        if (!answer)
            answer.reset(SectionAllocate<KVTAppResourceReadyMessage::Response>(
                ResponseFailure, "KVTApplicationFramework::KVTAppSection::handle"));
        answer->setStatus(said->status());
    }
    return answer.release();
}

KVTToolkit::KVTSectionDescriptorReader*
KVTAppSection::_askDescriptor(KVTAppSectionDescriptorAvailableMessage& message, KVTAppMessage::Response& into)
{
    KVTAppMessage::Response* reply = nullptr;
    _sendTarget().dispatch(message, &reply);
    OwnedResponse answer(reply);
    if (!answer)
        return nullptr;
    into.setStatus(answer->status());
    auto* described = dynamic_cast<KVTAppSectionDescriptorAvailableMessage::Response*>(answer.get());
    return described ? described->filter() : nullptr;
}

void KVTAppSection::_readDroppingRepeats(KVTToolkit::KVTSection& section, const std::function<void()>& read)
{
    try {
        read();
        return;
    } catch (const KVTIOException& failure) {
        auto* callback = dynamic_cast<KVTToolkit::KVTXMLCallback*>(&section);
        if (!callback || !std::wcsstr(failure.message(), L"duplicate attribute"))
            throw;
        callback->setStreamFilter(SectionAllocate<KVTToolkit::KVTDuplicateAttributeFilter>(
                                      L"Failed to allocate filter",
                                      "KVTApplicationFramework::KVTAppSection::_readDroppingRepeats"),
                                  true);
    }
    read();
}

void KVTAppSection::_setDescriptorFilter(KVTToolkit::KVTSection& section,
                                         KVTToolkit::KVTSectionDescriptorReader* filter)
{
    using namespace KVTToolkit;
    if (auto* reader = dynamic_cast<KVTSectionDescriptorReader*>(&section))
        reader->setFilter(filter);
    // Each kind's reader passes its objects through a filter of its own class.
    if (auto* reader = dynamic_cast<KVTLaminaSectionDescriptorReader*>(&section))
        reader->setFilter(dynamic_cast<KVTLaminaSectionDescriptorReader*>(filter));
    if (auto* reader = dynamic_cast<KVTCorpusSectionDescriptorReader*>(&section))
        reader->setFilter(dynamic_cast<KVTCorpusSectionDescriptorReader*>(filter));
    if (auto* reader = dynamic_cast<KVTDataSectionDescriptorReader*>(&section))
        reader->setFilter(dynamic_cast<KVTDataSectionDescriptorReader*>(filter));
    if (auto* reader = dynamic_cast<KVTGlobalSectionDescriptorReader*>(&section))
        reader->setFilter(dynamic_cast<KVTGlobalSectionDescriptorReader*>(filter));
}

KVTAppMessage::Response* KVTAppSection::handle(KVTAppResourceAvailableMessage& message)
{
    return _handleAvailable(message, [] { return new (std::nothrow) KVTAppResourceAvailableMessage::Response(false); });
}

KVTAppMessage::Response* KVTAppSection::_handleAvailable(KVTAppResourceAvailableMessage& message,
                                                         KVTAppResourceAvailableMessage::Response* (*make)())
{
    if (!_toolkitSection || message.section() != _toolkitSection)
        return nullptr;
    if (_document && _document->redelivering() == &message)
        return nullptr;
    static constexpr const char* function = "KVTApplicationFramework::KVTAppSection::handle";

    KVTAppMessage::Response* first = nullptr;
    dispatch(message, &first);
    OwnedResponse held(first);
    if (held && held->status() != KVTAppMessage::Response::DefaultStatus)
        return held.release();
    // The answer carries the flag; an answer of another class gives its status.
    std::unique_ptr<KVTAppResourceAvailableMessage::Response> answer(
        dynamic_cast<KVTAppResourceAvailableMessage::Response*>(held.get()));
    if (answer) {
        held.release();
    } else {
        answer.reset(make());
        if (!answer)
            throw KVTMemoryException(ResponseFailure, function, KVT_THROW_UNIT, __LINE__);
        if (held)
            answer->setStatus(held->status());
    }

    KVTResource* resource = nullptr;
    if (_descriptorRead) {
        resource = _toolkitSection->findResourceByHREF(message.href());
    } else if (KVTToolkit::KVTSection* listed = _listed()) {
        resource = listed->findResourceByHREF(message.href());
    }
    if (!resource) {
        if (!_descriptorRead)
            _beforeDescriptor.push_back(message.href());
        answer->setFlag(false);
        return answer.release();
    }
    answer->setFlag(true);

    bool readHere = false;
    if (!_descriptorRead && resource->role() == KVTToolkit::KVTResourceRole::Descriptor) {
        readHere = true;
        _descriptorRead = true;
        KVTAppSectionDescriptorAvailableMessage described(_toolkitSection, resource);
        KVTToolkit::KVTSectionDescriptorReader* filter = _askDescriptor(described, *answer);
        if (answer->status() == KVTAppMessage::Response::DefaultStatus && _toolkitSection) {
            KVTToolkit::KVTSection& section = *_toolkitSection;
            if (dynamic_cast<KVTToolkit::KVTSectionDescriptorReader*>(&section)) {
                _setDescriptorFilter(section, filter);
                _readDroppingRepeats(section, [&section] {
                    section.readDescriptor(static_cast<KVTToolkit::KVTSectionDescriptorReader*>(nullptr));
                });
            } else if (filter) {
                _readDroppingRepeats(section, [&section, filter] { section.readDescriptor(filter); });
            }
        }
    }

    if (!_toolkitSection)
        return answer.release();
    OwnedResponse readyAnswer;
    if (readHere) {
        readyAnswer = _reportReadyAfterDescriptor(resource);
    } else {
        KVTAppResourceReadyMessage ready(_toolkitSection, resource);
        KVTAppMessage::Response* readyReply = nullptr;
        _sendTarget().dispatch(ready, &readyReply);
        readyAnswer.reset(readyReply);
    }
    if (readyAnswer)
        answer->setStatus(readyAnswer->status());
    return answer.release();
}

// ---- completion ----

void KVTAppSection::_descriptorReadDone()
{
    _descriptorRead = true;
    // Everything may have come before the descriptor: no later resource-ready
    // message would tell.
    OwnedResponse said = _reportReadyAfterDescriptor(nullptr);
}

std::unique_ptr<KVTAppMessage::Response> KVTAppSection::_reportReadyAfterDescriptor(KVTResource* descriptor)
{
    std::vector<KVTResource*> ready;
    if (descriptor)
        ready.push_back(descriptor);
    // Without a manifest the completion walk reports every resource itself.
    const std::vector<KVTString> before = std::exchange(_beforeDescriptor, {});
    if (_manifest && _toolkitSection)
        for (const KVTString& href : before)
            if (KVTResource* listed = _toolkitSection->findResourceByHREF(href))
                if (std::find(ready.begin(), ready.end(), listed) == ready.end())
                    ready.push_back(listed);
    // Only the descriptor: section-ready goes out as for any resource.
    const bool hold = !descriptor || ready.size() > 1;
    OwnedResponse last;
    {
        const bool held = std::exchange(_holdingReport, _holdingReport || hold);
        struct Restore {
            bool& flag;
            bool value;
            ~Restore() { flag = value; }
        } restore{_holdingReport, held};
        for (KVTResource* resource : ready) {
            if (!_toolkitSection)
                return last;
            KVTAppResourceReadyMessage message(_toolkitSection, resource);
            KVTAppMessage::Response* reply = nullptr;
            _sendTarget().dispatch(message, &reply);
            last.reset(reply);
            if (last && last->status() != KVTAppMessage::Response::DefaultStatus)
                return last;
        }
    }
    if (hold) {
        if (OwnedResponse said = _reportIfComplete()) {
            if (!last)
                last.reset(SectionAllocate<KVTAppResourceReadyMessage::Response>(
                    ResponseFailure, "KVTApplicationFramework::KVTAppSection::_reportReadyAfterDescriptor"));
            last->setStatus(said->status());
        }
    }
    return last;
}

std::unique_ptr<KVTAppMessage::Response> KVTAppSection::_reportIfComplete()
{
    if (_holdingReport)
        return nullptr;
    bool complete = _isComplete();
    // A walk that reported every resource has sent section-ready already.
    bool walked = std::exchange(_walkReported, false);
    if (!complete || walked)
        return nullptr;
    KVTAppSectionReadyMessage ready(this);
    KVTAppMessage::Response* answer = nullptr;
    dispatch(ready, &answer);
    return OwnedResponse(answer);
}

KVTAppSection::_TextSet::_Many& KVTAppSection::_TextSet::_grown()
{
    if (!_many)
        _many = std::make_unique<_Many>();
    return *_many;
}

bool KVTAppSection::_TextSet::_holdsInOrder(std::wstring_view text) const noexcept
{
    std::size_t low = 0, high = _count;
    while (low < high) {
        const std::size_t middle = low + (high - low) / 2;
        if ((*this)[middle] < text)
            low = middle + 1;
        else
            high = middle;
    }
    return low < _count && (*this)[low] == text;
}

void KVTAppSection::_TextSet::_index()
{
    _Many& many = _grown();
    many.slots.reserve(_count + 1);
    for (std::size_t at = 0; at < _count; ++at) {
        const std::wstring_view held = (*this)[at];
        many.slots.insert(KVTToolkit::KVTSlotHash(held.data(), held.size()), at + 1);
    }
    _indexed = true;
}

wchar_t* KVTAppSection::_TextSet::_room(std::size_t units)
{
    if (_blockUnits - _fill >= units)
        return _block + _fill;
    const std::size_t room = std::max(std::min(BlockUnits, 2 * std::size_t(_blockUnits)), units);
    _Many& many = _grown();
    if (many.blocks.size() == many.blocks.capacity())
        many.blocks.reserve(std::max<std::size_t>(4, 2 * many.blocks.size()));
    many.blocks.emplace_back(new wchar_t[room]);
    _block = many.blocks.back().get();
    _blockUnits = static_cast<std::uint32_t>(room);
    _fill = 0;
    return _block;
}

bool KVTAppSection::_TextSet::insert(const wchar_t* units, std::size_t count, std::optional<std::size_t>& hashed)
{
    const std::wstring_view text(units ? units : L"", count);
    std::size_t hash = 0;
    if (!_indexed && (_count == 0 || (*this)[_count - 1] < text)) {
        // After every text held: new, and the order stands.
    } else if (!_indexed && _holdsInOrder(text)) {
        return false;
    } else {
        if (!_indexed)
            _index();
        hash = KVTToolkit::KVTSlotHash(text.data(), text.size());
        hashed = hash;
        if (_many->slots.find(hash, [this, text](std::size_t at) { return (*this)[at - 1] == text; }))
            return false;
    }
    // Room first: nothing below fails halfway.
    if (_indexed)
        _many->slots.reserve(_count + 1);
    if (_count >= FewTexts) {
        _Many& many = _grown();
        if (many.more.size() == many.more.capacity())
            many.more.reserve(std::max<std::size_t>(4, 2 * many.more.size()));
    }
    wchar_t* at = _room(count + 1);
    std::copy(text.begin(), text.end(), at);
    at[count] = 0;
    _fill += static_cast<std::uint32_t>(count + 1);
    const std::wstring_view kept(at, count);
    if (_count >= FewTexts)
        _many->more.push_back(kept);
    else
        _few[_count] = kept;
    if (_indexed)
        _many->slots.insert(hash, _count + 1);
    ++_count;
    return true;
}

KVTToolkit::KVTSection* KVTAppSection::_expected()
{
    if (!_toolkitSection)
        return nullptr;
    if (_descriptorRead)
        return _toolkitSection;
    return _listed();
}

KVTToolkit::KVTSection* KVTAppSection::_listed()
{
    if (!_manifest || !_toolkitSection)
        return nullptr;
    const std::uint64_t epoch = KVTToolkit::KVTSection::namesEpoch();
    _ListedLookup& last = _listedLookup;
    if (last.manifest != _manifest || last.section != _toolkitSection || last.epoch != epoch || !last.listed)
        last = {_manifest, _toolkitSection, epoch, _manifest->findSectionByName(_toolkitSection->name(), _toolkitSection->nameHash())};
    return last.listed;
}

std::size_t KVTAppSection::_foundOf(KVTToolkit::KVTSection& expected)
{
    const std::size_t count = expected.getResourceCount();
    if (&expected != _countedFor || count != _countedResources) {
        _expectedFound = 0;
        for (std::size_t at = 0; at < _foundHrefs.size(); ++at)
            if (expected.findResourceByHREF(KVTCore::KVTString(_foundHrefs[at].data())))
                ++_expectedFound;
        _countedFor = &expected;
        _countedResources = count;
    }
    return _expectedFound;
}

bool KVTAppSection::_isComplete()
{
    if (_reporting)
        return _lastPending;
    struct Reset {
        KVTAppSection& section;
        ~Reset()
        {
            section._reporting = false;
            section._lastPending = false;
        }
    } reset{*this};

    KVTToolkit::KVTSection* expected = _expected();
    if (!expected)
        return false;
    std::size_t count = expected->getResourceCount();
    if (_manifest)
        return count == _foundOf(*expected);
    // Without a manifest the descriptor was found as well as what it lists.
    if (count + 1 != _resourcesFound)
        return false;

    _reporting = true;
    std::unique_ptr<KVTKVIterator<const wchar_t*, KVTResource*>> resources(expected->getResourcesByHREF());
    std::size_t left = count;
    for (; resources && resources->valid(); resources->next()) {
        --left;
        _lastPending = left == 0;
        KVTAppResourceReadyMessage ready(expected, resources->value());
        KVTAppMessage::Response* reply = nullptr;
        _sendTarget().dispatch(ready, &reply);
        OwnedResponse answer(reply);
        if (answer && answer->status() != KVTAppMessage::Response::DefaultStatus)
            return false;
    }
    _walkReported = count != 0;
    return true;
}

} // namespace KVTApplicationFramework
