// Gives the section kinds (Data, Corpus, Lamina and two global ones) their shared behaviour, as
// templates over a Kind record. A factory builds a section and binds it to a toolkit section; a
// relay registers the section's handlers on its document and turns generic messages into the
// kind's own type before dispatching them. The kind's handlers answer only for their own section
// and return null otherwise. When ordinary handling leaves an available resource unflagged, its
// first bytes are compared with the kind's root texts, and a match can be read as the section's
// descriptor.
#define KVT_SOURCE_UNIT L"kvtapp/SectionKinds"

#include "kvtapp/SectionKinds.h"

#include "kvtapp/Document.h"
#include "kvt/package/Resource.h"
#include "kvt/package/Section.h"
#include "kvt/package/reader/SectionDescriptorReader.h"
#include "kvtcore/ClassCast.h"
#include "kvtcore/Exception.h"
#include "kvtcore/Pointer.h"
#include "kvtcore/Stream.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <typeinfo>

using namespace KVTCore;

namespace KVTApplicationFramework {

namespace {

using OwnedResponse = std::unique_ptr<KVTAppMessage::Response>;

constexpr const wchar_t* KindResponseFailure = L"Failed to allocate message response";

// The object as its class, told by its exact class first: a cross cast costs
// more than the rest of what a section's making does with it.
template <class To, class From>
To* ExactlyOr(From* from)
{
    // The null test has to come first: typeid on a dereferenced null pointer throws
    // std::bad_typeid, while the dynamic_cast below simply yields null. An object of a class
    // derived from To fails the exact test and is still found by that cast.
    if (from != nullptr && typeid(*from) == typeid(To))
        return static_cast<To*>(from);
    return dynamic_cast<To*>(from);
}

// The kind's form of a generic answer, with its status (and flag).
template <class KindResponse, class GenericResponse>
KVTAppMessage::Response* Narrow(KVTAppMessage::Response* reply, const char* function)
{
    // Takes ownership of the reply at once, so it is freed on each path that does not release it,
    // the throw below included. A null reply stays null.
    OwnedResponse generic(reply);
    if (!generic)
        return nullptr;
    // Made in the kind's form already: nothing to copy.
    const KVTAppMessage::Response& made = *generic;
    if (typeid(made) == typeid(KindResponse))
        return generic.release();
    KindResponse* narrowed = nullptr;
    if (auto* typed = ExactlyOr<GenericResponse>(generic.get())) {
        narrowed = new (std::nothrow) KindResponse(*typed);
    } else {
        // The reply is of some unrelated response class, so only its status can be carried over;
        // the rest keeps the defaults of GenericResponse.
        GenericResponse plain;
        plain.setStatus(generic->status());
        narrowed = new (std::nothrow) KindResponse(plain);
    }
    if (!narrowed)
        throw KVTMemoryException(KindResponseFailure, function, KVT_THROW_UNIT, __LINE__);
    return narrowed;
}

// The longest of a kind's root texts, in bytes.
template <class Kind>
std::size_t LongestRoot() noexcept
{
    // For the CorpusGlobal kind the roots are 40 and 43 bytes long, so the result is 43: enough
    // bytes to test either one.
    std::size_t longest = 0;
    for (const char* root : Kind::Roots)
        longest = std::max(longest, std::strlen(root));
    return longest;
}

template <class Kind>
bool StartsWithRoot(const char* bytes, std::size_t count) noexcept
{
    for (const char* root : Kind::Roots) {
        std::size_t length = std::strlen(root);
        // The count test keeps memcmp inside the bytes really read. With 41 bytes a 40-byte root
        // can still match, while a 43-byte one is passed over. The match is exact and starts at
        // byte 0, so leading white space or an XML declaration means no match.
        if (count >= length && std::memcmp(bytes, root, length) == 0)
            return true;
    }
    return false;
}

KVTString Refusal(const wchar_t* prefix, const wchar_t* message)
{
    // Prefix and message are joined without a space: "Lamina" and "ResourceReady" give "Section
    // provided is not an LaminaResourceReady message handler".
    KVTString text(L"Section provided is not an ");
    text.append(prefix);
    text.append(message);
    text.append(L" message handler");
    return text;
}

} // namespace

// ---- global base ----

KVTAppGlobalSection::KVTAppGlobalSection(const KVTString& type, const KVTString& sectionType)
    : KVTAppSection(type), _sectionType(sectionType)
{
}

void KVTAppGlobalSection::bind(KVTToolkit::KVTSection* section)
{
    // A null section fails the cast too and is refused with the same exception. The test precedes
    // the base bind, so a refused section is never handed to it.
    if (!dynamic_cast<KVTToolkit::KVTGlobalSection*>(section))
        KVT_THROW(KVTTypeMismatchException, L"Section provided is not a global section",
                  "KVTApplicationFramework::KVTAppGlobalSection::bind");
    KVTAppSection::bind(section);
}

// Throws whatever it is given. The global kinds reach it through
// KVTAppKindSection::associateGlobalSection.
void KVTAppGlobalSection::associateGlobalSection(KVTAppGlobalSection*)
{
    KVT_THROW(KVTUnexpectedException, L"Cannot associate global sections which each other",
              "KVTApplicationFramework::KVTAppGlobalSection::associateGlobalSection");
}

// ---- the kinds ----

template <class Kind>
KVTAppSection* KVTAppKindSection<Kind>::Factory::build(KVTToolkit::KVTSection* section)
{
    if (!section)
        KVT_THROW(KVTInvalidArgumentException, L"Section must be provided",
                  "KVTApplicationFramework::KVTAppKindSection::Factory::build");
    auto* made = new (std::nothrow) KVTAppKindSection<Kind>();
    if (!made)
        KVT_THROW(KVTMemoryException, L"Failed to allocated new section",
                  "KVTApplicationFramework::KVTAppKindSection::Factory::build");
    try {
        // Virtual call to the kind's bind, which throws when the toolkit section is of the wrong
        // class; the catch below then deletes the half-made section and passes the exception on.
        made->bind(section);
    } catch (...) {
        // The toolkit section stays with its owner.
        delete made;
        throw;
    }
    return made;
}

namespace {

// A section of the kind is each of its handlers; one of another class is
// asked once per class (a cross cast, dear at thousands of sections).
template <class Handler, class Section>
Handler* HandlerOf(KVTAppSection* section, Section* ofTheKind)
{
    // The static cast needs no run-time lookup, since a section of the kind inherits each handler
    // interface. For another class the result may be null, which the caller has to deal with.
    return ofTheKind ? static_cast<Handler*>(ofTheKind) : KVTClassCast<Handler>(section);
}

} // namespace

template <class Kind>
void KVTAppKindSection<Kind>::MessageRelay::registerMessageHandlers(KVTAppSection* section)
{
    // A section that is missing or not yet in a document is skipped silently, for strict kinds as
    // well.
    if (!section || !section->document())
        return;
    static constexpr const char* function =
        "KVTApplicationFramework::KVTAppKindSection::MessageRelay::registerMessageHandlers";
    // The kind's own handlers answer only for their section; those of another
    // class hear every message.
    auto* const mine = ExactlyOr<KVTAppKindSection<Kind>>(section);
    // True for classes derived from the kind's section too, because ExactlyOr falls back to a
    // dynamic_cast.
    const bool own = mine != nullptr;
    using Hears = KVTAppSection::Hears;
    // Gathered and registered at once; a refusal registers those before it.
    KVTAppSection::Offer offers[5];
    // Counts the filled part of offers. The array has one place for each of the five offer calls
    // below and no bounds check, so a further call needs a larger array.
    std::size_t offered = 0;
    auto offer = [section, own, &offers, &offered](KVTAppMessage::Handler* handler, const wchar_t* message,
                                                   Hears hears = Hears::ItsToolkitSection) {
        if (handler) {
            offers[offered++] = {handler, own ? hears : Hears::Everything};
            return;
        }
        // Kinds that are not strict just go without the missing handler. A strict kind registers
        // what it has gathered and then throws: if ResourceAvailable is the first one missing,
        // ResourceFound and ResourceReady are already registered.
        if (Kind::Strict) {
            section->registerOnDocument(offers, offered);
            KVTString refusal = Refusal(Kind::Prefix, message);
            throw KVTTypeMismatchException(refusal, function, KVT_THROW_UNIT, __LINE__);
        }
    };
    offer(HandlerOf<typename Kind::ResourceFound::Handler>(section, mine), L"ResourceFound");
    offer(HandlerOf<typename Kind::ResourceReady::Handler>(section, mine), L"ResourceReady");
    offer(HandlerOf<typename Kind::ResourceAvailable::Handler>(section, mine), L"ResourceAvailable");
    // SectionReady names the application section, not the toolkit section, so it needs a different
    // filter from the others. This matches the comparison with this in its handle method.
    offer(HandlerOf<typename Kind::SectionReady::Handler>(section, mine), L"SectionReady", Hears::ItsSection);
    offer(HandlerOf<typename Kind::SectionDescriptorAvailable::Handler>(section, mine),
          L"SectionDescriptorAvailable");
    section->registerOnDocument(offers, offered);
}

template <class Kind>
void KVTAppKindSection<Kind>::MessageRelay::relay(KVTAppMessageDispatcher& dispatcher,
                                                  KVTAppSectionDescriptorAvailableMessage& message,
                                                  KVTAppMessage::Response** response)
{
    // The kind's message is a local built from the generic one and lives only for this dispatch,
    // so a handler must not keep a reference to it. The response pointer is passed straight
    // through to the caller. The other relay overloads work the same way.
    typename Kind::SectionDescriptorAvailable kind(message);
    dispatcher.dispatch(kind, response);
}

template <class Kind>
void KVTAppKindSection<Kind>::MessageRelay::relay(KVTAppMessageDispatcher& dispatcher,
                                                  KVTAppSectionReadyMessage& message,
                                                  KVTAppMessage::Response** response)
{
    typename Kind::SectionReady kind(message);
    dispatcher.dispatch(kind, response);
}

template <class Kind>
void KVTAppKindSection<Kind>::MessageRelay::relay(KVTAppMessageDispatcher& dispatcher,
                                                  KVTAppResourceAvailableMessage& message,
                                                  KVTAppMessage::Response** response)
{
    typename Kind::ResourceAvailable kind(message);
    dispatcher.dispatch(kind, response);
}

template <class Kind>
void KVTAppKindSection<Kind>::MessageRelay::relay(KVTAppMessageDispatcher& dispatcher,
                                                  KVTAppResourceReadyMessage& message,
                                                  KVTAppMessage::Response** response)
{
    typename Kind::ResourceReady kind(message);
    dispatcher.dispatch(kind, response);
}

template <class Kind>
void KVTAppKindSection<Kind>::MessageRelay::relay(KVTAppMessageDispatcher& dispatcher,
                                                  KVTAppResourceFoundMessage& message,
                                                  KVTAppMessage::Response** response)
{
    typename Kind::ResourceFound kind(message);
    dispatcher.dispatch(kind, response);
}

template <class Kind>
KVTAppKindSection<Kind>::~KVTAppKindSection()
{
    // Bases are destroyed in reverse order of declaration, so the handler interfaces go before the
    // KVTAppSection part. Leaving this to the base destructor would be too late.
    this->_leave();
}

template <class Kind>
void KVTAppKindSection<Kind>::bind(KVTToolkit::KVTSection* section)
{
    if (!ExactlyOr<typename Kind::ToolkitSection>(section))
        KVT_THROW(KVTTypeMismatchException, Kind::NotOfKind,
                  "KVTApplicationFramework::KVTAppKindSection::bind");
    // Calls KVTAppSection::bind directly, so for global kinds the check in
    // KVTAppGlobalSection::bind does not run; the test for the kind's own toolkit class stands in
    // its place.
    KVTAppSection::bind(section);
}

template <class Kind>
void KVTAppKindSection<Kind>::associateGlobalSection(KVTAppGlobalSection* global)
{
    // The branch is chosen at compile time. Global kinds throw through their base, Data refuses
    // any global section, and Corpus and Lamina take only their own global class. The void case
    // needs its own branch because dynamic_cast to void* would accept any non-null object.
    if constexpr (Kind::Global) {
        KVTAppGlobalSection::associateGlobalSection(global);
    } else if constexpr (std::is_void_v<typename Kind::AcceptsGlobal>) {
        KVT_THROW(KVTTypeMismatchException, Kind::NotItsGlobal,
                  "KVTApplicationFramework::KVTAppKindSection::associateGlobalSection");
    } else {
        // A null global fails this cast as well, so this method cannot be used to clear an
        // association.
        if (!dynamic_cast<typename Kind::AcceptsGlobal*>(global))
            KVT_THROW(KVTTypeMismatchException, Kind::NotItsGlobal,
                      "KVTApplicationFramework::KVTAppKindSection::associateGlobalSection");
        KVTAppSection::associateGlobalSection(global);
    }
}

template <class Kind>
KVTAppMessage::Response* KVTAppKindSection<Kind>::handle(typename Kind::ResourceFound& message)
{
    // The first test matters for an unbound section: without it, a message with a null section
    // would compare equal to the null _toolkitSection and be answered here.
    if (!this->_toolkitSection || message.section() != this->_toolkitSection)
        return nullptr;
    // The cast selects the generic overload. Narrow takes ownership of the result and returns it
    // in the kind's form.
    KVTAppMessage::Response* generic = KVTAppSection::handle(static_cast<KVTAppResourceFoundMessage&>(message));
    return Narrow<typename Kind::ResourceFound::Response, KVTAppResourceFoundMessage::Response>(
        generic, "KVTApplicationFramework::KVTAppKindSection::handle");
}

template <class Kind>
KVTAppMessage::Response* KVTAppKindSection<Kind>::handle(typename Kind::ResourceReady& message)
{
    if (!this->_toolkitSection || message.section() != this->_toolkitSection)
        return nullptr;
    // Starts as null, so null is returned when the dispatch sets no response.
    KVTAppMessage::Response* answer = nullptr;
    this->dispatch(message, &answer);
    return answer;
}

template <class Kind>
KVTAppMessage::Response* KVTAppKindSection<Kind>::handle(typename Kind::SectionReady& message)
{
    // Compared with this object rather than _toolkitSection, because this message carries the
    // application section.
    if (message.section() != this)
        return nullptr;
    KVTAppMessage::Response* answer = nullptr;
    this->dispatch(message, &answer);
    return answer;
}

template <class Kind>
KVTAppMessage::Response* KVTAppKindSection<Kind>::handle(typename Kind::SectionDescriptorAvailable& message)
{
    if (!this->_toolkitSection || message.section() != this->_toolkitSection)
        return nullptr;
    KVTAppMessage::Response* answer = nullptr;
    this->dispatch(message, &answer);
    return answer;
}

template <class Kind>
KVTAppMessage::Response* KVTAppKindSection<Kind>::handle(typename Kind::ResourceAvailable& message)
{
    if (!this->_toolkitSection || message.section() != this->_toolkitSection)
        return nullptr;
    static constexpr const char* function = "KVTApplicationFramework::KVTAppKindSection::handle";
    using KindResponse = typename Kind::ResourceAvailable::Response;
    // The callback lets the common handling create its answer as a KindResponse from the start,
    // with the flag false. Narrow then finds the exact type and hands the same object back without
    // a copy.
    OwnedResponse answer(Narrow<KindResponse, KVTAppResourceAvailableMessage::Response>(
        this->_handleAvailable(static_cast<KVTAppResourceAvailableMessage&>(message),
                               []() -> KVTAppResourceAvailableMessage::Response* {
                                   return new (std::nothrow) KindResponse(KVTAppResourceAvailableMessage::Response(false));
                               }),
        function));
    auto* flagged = static_cast<KVTAppResourceAvailableMessage::Response*>(answer.get());
    // Looking at the bytes is the last resort: it happens only while no descriptor has been read,
    // the answer has the default status and an unset flag, and the section is still bound after
    // the call above.
    if (this->_descriptorRead || !flagged || flagged->status() != KVTAppMessage::Response::DefaultStatus ||
        flagged->getFlag() || !this->_toolkitSection)
        return answer.release();

    // Worked out once per kind, as each instantiation of the template has its own static.
    static const std::size_t longest = LongestRoot<Kind>();
    KVTPointer<char> bytes(new (std::nothrow) char[longest + 1], true);
    if (!bytes)
        KVT_THROW(KVTMemoryException, L"Failed to allocate buffer", function);
    if (!message.extractor())
        return answer.release();
    std::size_t count = 0;
    try {
        KVTPointer<KVTInputStream> stream(message.extractor()(message.token(), message.href()));
        // A stream may deliver less than asked, so reading goes on until the longest root is
        // covered or the data ends: with 43 wanted and 20 read, the next call asks for 23. A null
        // stream leaves count at 0, which matches no root. No terminator is written, so count
        // alone tells which bytes are valid.
        while (stream && count < longest) {
            std::size_t read = stream->read(bytes.get() + count, longest - count);
            if (read == 0)
                break;
            count += read;
        }
    } catch (const KVTCore::KVTMemoryException&) {
        // Running out of memory says nothing about the entry, so it goes to the caller. This
        // clause has to stand before the general one, which would turn it into an ordinary answer.
        throw;
    } catch (const KVTCore::KVTException&) {
        // An entry that cannot be read (damaged, another password) is no
        // descriptor; nothing lists it, so its failure is not the load's.
        return answer.release();
    }
    if (!StartsWithRoot<Kind>(bytes.get(), count))
        return answer.release();
    // A section that lists a descriptor reads that one when it comes (or is
    // told it is missing); an entry merely like it is an ordinary resource.
    {
        std::unique_ptr<KVTToolkit::KVTResourceContainer::ResourceIterator> own(
            this->_toolkitSection->findResourcesByRole(KVTToolkit::KVTResourceRole::Descriptor));
        if (own && own->valid())
            return answer.release();
    }

    typename Kind::SectionDescriptorAvailable described(this->_toolkitSection, nullptr);
    // The answer is passed along and its status tested again afterwards, so a status changed while
    // asking prevents the read and still reaches the caller.
    KVTToolkit::KVTSectionDescriptorReader* filter = this->_askDescriptor(described, *flagged);
    if (flagged->status() == KVTAppMessage::Response::DefaultStatus && this->_toolkitSection) {
        _readRecognisedDescriptor(message, filter);
        // Reached only when the read returned normally; an exception from it leaves this step
        // undone.
        this->_descriptorReadDone();
    }
    return answer.release();
}

template <class Kind>
void KVTAppKindSection<Kind>::_readRecognisedDescriptor(KVTAppResourceAvailableMessage& message,
                                                        KVTToolkit::KVTSectionDescriptorReader* filter)
{
    KVTToolkit::KVTSection& section = *this->_toolkitSection;
    // The filter has to be in place before parsing starts.
    this->_setDescriptorFilter(section, filter);
    // The recognised resource itself, from a fresh stream, into the
    // section's own reader: the section lists no descriptor to read instead.
    auto parseFresh = [&section, &message] {
        auto* reader = dynamic_cast<KVTToolkit::KVTSectionDescriptorReader*>(&section);
        // Each run opens its own stream, since the earlier look at the first bytes used up another
        // one and a strict kind may run this twice. If the section is not a descriptor reader, or
        // no stream comes back, nothing is parsed and no error is raised.
        KVTPointer<KVTInputStream> stream(message.extractor()(message.token(), message.href()));
        if (reader && stream)
            section.parseDescriptorDocument(*reader, *stream);
    };
    if constexpr (!Kind::Strict)
        parseFresh();
    else
        // A repeated attribute: once more, without the repeats.
        this->_readDroppingRepeats(section, parseFresh);
}

// The member definitions are visible only in this source, so each kind has to be instantiated here
// to match its extern template line in the header. A new kind without one fails at link time.
template class KVTAppKindSection<KVTAppDataKind>;
template class KVTAppKindSection<KVTAppCorpusKind>;
template class KVTAppKindSection<KVTAppLaminaKind>;
template class KVTAppKindSection<KVTAppCorpusGlobalKind>;
template class KVTAppKindSection<KVTAppLaminaGlobalKind>;

} // namespace KVTApplicationFramework
