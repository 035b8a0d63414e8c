/*
 * Records the framework messages a dispatcher delivers and answers them from a script. The
 * constructor makes one RecordingLeg per message class in KVT_TEST_FRAMEWORK_MESSAGES, and the
 * legs share the owning RecordingHandler's log, answers and kept streams. A message passes through
 * Describe(), which copies its members into a Record, then the log, the onMessage callback and
 * _nextAnswer(), and MakeResponse() turns the chosen Answer into a response object. Set the
 * answers before the messages arrive, because scripted ones are used up as they come in.
 */
#include "tests/kvtapp/support/RecordingHandler.h"

#include "kvt/package/Content.h"
#include "kvt/package/Resource.h"
#include "kvt/package/Section.h"
#include "kvtcore/Exception.h"
#include "kvtcore/Pointer.h"
#include "kvtcore/Stream.h"

#include <algorithm>
#include <iterator>
#include <type_traits>

namespace KVTTest {

using namespace KVTApplicationFramework;
using Response = KVTAppMessage::Response;

namespace {

std::string Text(const KVTCore::KVTString& text) { return KVTCore::KVTStringToUTF8(text); }

struct NamedKey {
    MessageTypeKey key;
    std::string name;
};

// Cuts by length alone, 6 characters in front and 7 behind, so KVTAppResourceFoundMessage with its
// 26 characters gives the 13 of ResourceFound.
std::string ShortName(const std::string& className)
{
    // "KVTApp" ... "Message"
    return className.substr(6, className.size() - 6 - 7);
}

const std::vector<NamedKey>& Names()
{
#define KVT_TEST_NAMED_KEY(Name) {Name::classType(), ShortName(#Name)},
    static const std::vector<NamedKey> names = {KVT_TEST_FRAMEWORK_MESSAGES(KVT_TEST_NAMED_KEY)};
#undef KVT_TEST_NAMED_KEY
    return names;
}

std::string Version(std::uint32_t major, std::uint32_t minor)
{
    std::string text = std::to_string(major) + ".";
    if (minor < 10)
        text += "0";
    return text + std::to_string(minor);
}

// A response of no class but the base: answers with its status only.
template <class M>
class PlainResponse : public Response {
public:
    MessageTypeKey type() const noexcept override { return M::classType(); }
};

// The message's own response class with the answer's members, or null when
// the message has none of its own.
template <class M>
Response* OwnResponse(const Answer& a)
{
    // Every message class sees KVTAppMessage::Response; those without a
    // response class of their own see nothing else.
    using R = typename M::Response;
    // An abstract R means the name resolved to the base Response, which cannot be constructed; the
    // constexpr branch keeps new R from being compiled for it.
    if constexpr (!std::is_abstract_v<R>) {
        Response* r = nullptr;
        if constexpr (std::is_base_of_v<KVTAppPackageEncryptedMessage::Response, R>)
            r = new R(a.password);
        else if constexpr (std::is_base_of_v<KVTAppManifestAvailableMessage::Response, R>)
            r = new R(a.manifestFilter);
        else if constexpr (std::is_base_of_v<KVTAppVersionClassicMessage::Response, R>)
            r = new R(a.keepsStream);
        else if constexpr (std::is_base_of_v<KVTAppSectionDescriptorAvailableMessage::Response, R>)
            r = new R(a.descriptorFilter);
        else if constexpr (std::is_same_v<R, KVTAppResourceAvailableMessage::Response>)
            r = new R(a.flag);
        else if constexpr (std::is_base_of_v<KVTAppResourceAvailableMessage::Response, R>)
            r = new R(KVTAppResourceAvailableMessage::Response(a.flag));
        else if constexpr (std::is_same_v<R, KVTAppResourceFoundMessage::Response>)
            r = new R;
        else if constexpr (std::is_base_of_v<KVTAppResourceFoundMessage::Response, R>)
            r = new R(KVTAppResourceFoundMessage::Response());
        else
            r = new R;
        // A per-kind message without a response of its own sees its generic
        // message's class here.
        if (r->type() != M::classType()) {
            delete r;
            r = nullptr;
        }
        return r;
    } else {
        return nullptr;
    }
}

// An answer without a status yields null, meaning no response. Otherwise the message's own class
// is used if it has one, and PlainResponse stands in when it has none or when the answer is
// foreign.
template <class M>
Response* MakeResponse(const Answer& a)
{
    if (!a.status)
        return nullptr;
    Response* r = a.foreign ? nullptr : OwnResponse<M>(a);
    if (!r)
        r = new PlainResponse<M>;
    r->setStatus(*a.status);
    return r;
}

// Picks up members by what the message class offers: the requires tests are decided at compile
// time, so one template serves all message classes. Later steps overwrite earlier ones, so a
// specific detail replaces the section type, and a resource's or descriptor's href replaces one
// from href().
template <class M>
Record Describe(M& m)
{
    Record r;
    r.message = MessageName(M::classType());
    if constexpr (requires { m.sectionName(); }) {
        r.section = Text(m.sectionName());
    } else if constexpr (requires { m.section(); }) {
        if constexpr (std::is_same_v<decltype(m.section()), KVTToolkit::KVTSection*>) {
            if (m.section())
                r.section = Text(m.section()->name());
        }
    }
    if constexpr (requires { m.sectionType(); })
        r.detail = Text(m.sectionType());
    if constexpr (requires { m.href(); })
        r.href = Text(m.href());
    if constexpr (requires { m.resource(); }) {
        if (m.resource())
            r.href = Text(m.resource()->href());
    }
    if constexpr (requires { m.descriptor(); }) {
        if (m.descriptor())
            r.href = Text(m.descriptor()->href());
    }
    if constexpr (std::is_same_v<M, KVTAppVersionUpdateMessage>)
        r.detail = std::to_string(m.kind()) + " " + Version(m.major(), m.minor());
    if constexpr (std::is_same_v<M, KVTAppVersionClassicMessage>)
        r.detail = Version(m.major(), m.minor()) + (m.streamHandedOver() ? " handed over" : "");
    if constexpr (std::is_same_v<M, KVTAppTypeInfoFoundMessage>)
        r.detail = Text(m.typeName());
    if constexpr (std::is_same_v<M, KVTAppContentAvailableMessage>) {
        if (m.content())
            r.detail = Text(m.content()->id());
        r.content = m.content();
    }
    if constexpr (requires { m.bytesRead(); })
        r.detail = std::to_string(m.bytesRead());
    if constexpr (requires { m.extractor(); }) {
        r.extractor = m.extractor();
        r.token = m.token();
    }
    return r;
}

// Every byte of a stream, which is then put back where it was when it
// can seek.
std::string Peek(KVTCore::KVTInputStream& stream)
{
    // Stays -1 when the stream refuses the position query by throwing. Such a stream is read to
    // its end and not rewound, so nothing is left in it afterwards.
    long at = -1;
    try {
        at = stream.seek(KVTCore::KVTSeekCur, 0);
    } catch (const KVTCore::KVTException&) {
    }
    std::string bytes = Drain(stream);
    if (at >= 0)
        stream.seek(KVTCore::KVTSeekSet, at);
    return bytes;
}

} // namespace

// One registered handler: the handler interface of one message class.
template <class M>
class RecordingLeg : public M::Handler {
public:
    explicit RecordingLeg(RecordingHandler& owner) : _owner(owner) {}

    // The order matters. The stream is read before the record is logged so that the log entry
    // already has the bytes, and the record is logged before onMessage runs, so it survives a
    // callback that throws. In that case _nextAnswer() isn't reached and the scripted answer stays
    // queued for the next message.
    Response* handle(M& message) override
    {
        Record record = Describe(message);
        KVTCore::KVTInputStream* stream = nullptr;
        if constexpr (std::is_same_v<M, KVTAppVersionClassicMessage>) {
            stream = message.stream();
            if (stream)
                record.bytes = Peek(*stream);
        }
        _owner.log.push_back(record);
        if (_owner.onMessage)
            _owner.onMessage(_owner.log.back());
        Answer answer = _owner._nextAnswer(record.message);
        Response* response = MakeResponse<M>(answer);
        // The loader reads keepsStream only from its own response class.
        if (stream && answer.status && answer.keepsStream && !answer.foreign)
            _owner.keptStreams.emplace_back(stream);
        return response;
    }

private:
    RecordingHandler& _owner;
};

std::string MessageName(MessageTypeKey key)
{
    for (const NamedKey& named : Names())
        if (named.key == key)
            return named.name;
    return "";
}

const std::vector<std::string>& MessageNames()
{
    static const std::vector<std::string> names = [] {
        std::vector<std::string> out;
        for (const NamedKey& named : Names())
            out.push_back(named.name);
        return out;
    }();
    return names;
}

// Section S1 and href a.bin give "ResourceFound S1 a.bin"; without a section the line is
// "ResourceFound a.bin", so a line alone does not tell which part was empty.
std::string Record::text() const
{
    std::string out = message;
    for (const std::string* part : {&section, &href, &detail})
        if (!part->empty())
            out += " " + *part;
    return out;
}

// The legs hold a reference to this object, so it has to stay where it is: legs carried over to
// another handler would still write to this one.
RecordingHandler::RecordingHandler()
{
#define KVT_TEST_ADD_LEG(Name) _handlers.push_back(std::make_unique<RecordingLeg<Name>>(*this));
    KVT_TEST_FRAMEWORK_MESSAGES(KVT_TEST_ADD_LEG)
#undef KVT_TEST_ADD_LEG
}

// Defined here, where the stream header is included, because destroying keptStreams needs the
// complete KVTInputStream, which RecordingHandler.h itself only forward-declares.
RecordingHandler::~RecordingHandler() = default;

void RecordingHandler::registerOn(KVTAppMessageDispatcher& dispatcher)
{
    for (auto& handler : _handlers)
        dispatcher.registerMessageHandler(handler.get());
}

void RecordingHandler::unregisterFrom(KVTAppMessageDispatcher& dispatcher)
{
    for (auto& handler : _handlers)
        dispatcher.unregisterMessageHandler(handler.get());
}

// Repeated calls for one name add to its queue, whereas always() and otherwise() replace what was
// set before.
RecordingHandler& RecordingHandler::script(const std::string& message, std::vector<Answer> answers)
{
    std::vector<Answer>& queue = _scripts[message];
    queue.insert(queue.end(), answers.begin(), answers.end());
    return *this;
}

RecordingHandler& RecordingHandler::always(const std::string& message, Answer answer)
{
    _standing[message] = answer;
    return *this;
}

RecordingHandler& RecordingHandler::otherwise(Answer answer)
{
    _otherwise = answer;
    return *this;
}

// Takes the front of the name's queue, then falls back to always(), then to otherwise(). With a
// and b scripted and c standing, four messages get a, b, c, c. A used-up queue stays in the map
// empty, hence the test for emptiness besides the lookup.
Answer RecordingHandler::_nextAnswer(const std::string& message)
{
    auto scripted = _scripts.find(message);
    if (scripted != _scripts.end() && !scripted->second.empty()) {
        Answer next = scripted->second.front();
        scripted->second.erase(scripted->second.begin());
        return next;
    }
    auto standing = _standing.find(message);
    return standing != _standing.end() ? standing->second : _otherwise;
}

std::vector<std::string> RecordingHandler::lines() const
{
    std::vector<std::string> out;
    for (const Record& r : log)
        out.push_back(r.text());
    return out;
}

std::vector<std::string> RecordingHandler::messages() const
{
    std::vector<std::string> out;
    for (const Record& r : log)
        out.push_back(r.message);
    return out;
}

// Compares whole names: "ResourceFound" does not count "LaminaResourceFound".
std::size_t RecordingHandler::count(const std::string& message) const
{
    return static_cast<std::size_t>(
        std::count_if(log.begin(), log.end(), [&](const Record& r) { return r.message == message; }));
}

std::vector<Record> RecordingHandler::of(const std::string& message) const
{
    std::vector<Record> out;
    std::copy_if(log.begin(), log.end(), std::back_inserter(out),
                 [&](const Record& r) { return r.message == message; });
    return out;
}

std::string Drain(KVTCore::KVTInputStream& stream)
{
    std::string bytes;
    char buffer[4096];
    while (std::size_t got = stream.read(buffer, sizeof buffer))
        bytes.append(buffer, got);
    return bytes;
}

// The result "" covers three cases: no extractor in the record, no stream from the extractor, and
// a stream without bytes.
std::string Extracted(const Record& available)
{
    if (!available.extractor)
        return "";
    KVTCore::KVTPointer<KVTCore::KVTInputStream> stream(
        available.extractor(available.token, KVTCore::KVTString(available.href.c_str())));
    return stream ? Drain(*stream) : "";
}

} // namespace KVTTest
