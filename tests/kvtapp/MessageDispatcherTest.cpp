#include "kvtapp/FrameworkMessages.h"
#include "kvtapp/MessageDispatcher.h"
#include "kvt/package/Section.h"
#include "kvtcore/Exception.h"
#include "tests/kvtcore/support/ExpectThrow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

using namespace KVTApplicationFramework;
using KVTTest::ThrowsKVT;

namespace {

// A response that counts its deletions.
class CountingResponse : public KVTAppMessage::Response {
public:
    explicit CountingResponse(std::int32_t status) { setStatus(status); }
    ~CountingResponse() override { ++deleted; }
    MessageTypeKey type() const noexcept override { return KVTAppDocumentAvailableMessage::classType(); }

    static inline thread_local int deleted = 0;
};

constexpr int None = -1;

KVTAppMessage::Response* MakeAnswer(int answer)
{
    return answer == None ? nullptr : new CountingResponse(answer);
}

// Logs its name on every call, runs an optional action, then answers.
template <class M>
class Scripted : public M::Handler {
public:
    Scripted(std::string name, std::vector<std::string>& log, int answer = None)
        : name(std::move(name)), answer(answer), _log(log)
    {
    }
    KVTAppMessage::Response* handle(M& message) override
    {
        _log.push_back(name);
        ++calls;
        if (action)
            action(message);
        return MakeAnswer(answer);
    }

    std::string name;
    int answer;
    int calls = 0;
    std::function<void(M&)> action;

private:
    std::vector<std::string>& _log;
};

using Available = KVTAppDocumentAvailableMessage;
using Ready = KVTAppDocumentReadyMessage;
using Handler = Scripted<Available>;

int SlotStatus(KVTAppMessage::Response* slot)
{
    return slot == nullptr ? None : slot->status();
}

class MessageDispatcherTest : public ::testing::Test {
protected:
    void SetUp() override { CountingResponse::deleted = 0; }

    KVTAppMessageDispatcher dispatcher;
    std::vector<std::string> log;
    Available message;
};

struct WalkCase {
    const char* what;
    std::vector<int> answers; // one handler per answer, registered in order
    bool slot;
    int preset;               // status of a response already in the slot, or None
    int expectCalled;
    int expectSlot;           // status the slot holds afterwards, or None
    int expectDeleted;        // responses deleted by the dispatch
};

} // namespace

TEST_F(MessageDispatcherTest, WalkTable)
{
    const WalkCase cases[] = {
        {"status 1 ends a walk with a slot", {1, 2}, true, None, 1, 1, 0},
        {"status 1 does not end a walk without one", {1, 2}, false, None, 2, None, 2},
        {"a later none empties the slot", {2, None}, true, None, 2, None, 1},
        {"0 and 2 go on", {0, 2, 0}, true, None, 3, 0, 2},
        {"a walk stops at the first 1", {2, 0, 1, 2}, true, None, 3, 1, 2},
        {"without a slot every response is deleted", {0, 1, None, 2}, false, None, 4, None, 3},
        {"no entries leave the slot as set", {}, true, 0, 0, 0, 0},
        {"no entries and an empty slot", {}, true, None, 0, None, 0},
        {"a held response goes once a handler answers", {None}, true, 2, 1, None, 1},
        {"a held response is replaced", {1}, true, 0, 1, 1, 1},
    };
    for (bool typed : {false, true})
    for (const WalkCase& c : cases) {
        SCOPED_TRACE(std::string(c.what) + (typed ? " (typed walk)" : ""));
        KVTAppMessageDispatcher local;
        std::vector<std::unique_ptr<Handler>> handlers;
        for (int answer : c.answers) {
            handlers.push_back(std::make_unique<Handler>("h", log, answer));
            local.registerMessageHandler(handlers.back().get());
        }
        KVTAppMessage::Response* slot = MakeAnswer(c.preset);
        CountingResponse::deleted = 0;
        if (typed)
            local.walkHandlersOf(message, c.slot ? &slot : nullptr);
        else
            local.dispatch(message, c.slot ? &slot : nullptr);
        int called = 0;
        for (const auto& handler : handlers)
            called += handler->calls;
        EXPECT_EQ(called, c.expectCalled);
        EXPECT_EQ(SlotStatus(slot), c.expectSlot);
        EXPECT_EQ(CountingResponse::deleted, c.expectDeleted);
        delete slot;
    }
}

TEST_F(MessageDispatcherTest, HandlersOfOneKeyRunInRegistrationOrderAndNoOthers)
{
    Handler a("a", log), b("b", log), c("c", log);
    Scripted<Ready> other("other", log);
    dispatcher.registerMessageHandler(&c);
    dispatcher.registerMessageHandler(&other);
    dispatcher.registerMessageHandler(&a);
    dispatcher.registerMessageHandler(&b);
    dispatcher.dispatch(message, nullptr);
    EXPECT_EQ(log, (std::vector<std::string>{"c", "a", "b"}));
}

TEST_F(MessageDispatcherTest, TwiceRegisteredIsTwiceCalledAndOneUnregistrationLeavesOne)
{
    Handler a("a", log);
    dispatcher.registerMessageHandler(&a);
    dispatcher.registerMessageHandler(&a);
    dispatcher.dispatch(message, nullptr);
    EXPECT_EQ(a.calls, 2);
    dispatcher.unregisterMessageHandler(&a);
    EXPECT_EQ(dispatcher.entryCount(), 1u);
    dispatcher.dispatch(message, nullptr);
    EXPECT_EQ(a.calls, 3);
    dispatcher.unregisterMessageHandler(&a);
    EXPECT_EQ(dispatcher.entryCount(), 0u);
}

TEST_F(MessageDispatcherTest, DispatchGoesByExactClass)
{
    Scripted<KVTAppSectionReadyMessage> generic("generic", log);
    Scripted<KVTAppLaminaSectionReadyMessage> lamina("lamina", log);
    Scripted<KVTAppCorpusSectionReadyMessage> corpus("corpus", log);
    dispatcher.registerMessageHandler(&generic);
    dispatcher.registerMessageHandler(&lamina);
    dispatcher.registerMessageHandler(&corpus);
    KVTAppSectionReadyMessage plain(nullptr);
    KVTAppLaminaSectionReadyMessage narrowed(plain);
    dispatcher.dispatch(narrowed, nullptr);
    EXPECT_EQ(log, std::vector<std::string>{"lamina"});
    dispatcher.dispatch(plain, nullptr);
    EXPECT_EQ(log, (std::vector<std::string>{"lamina", "generic"}));
}

TEST_F(MessageDispatcherTest, RegistrationFailures)
{
    Handler a("a", log);
    EXPECT_TRUE(ThrowsKVT<KVTCore::KVTInvalidArgumentException>(
        [&] { dispatcher.registerMessageHandler(nullptr); }, L"Message handler cannot be NULL"));
    EXPECT_EQ(dispatcher.entryCount(), 0u);
    EXPECT_TRUE(ThrowsKVT<KVTCore::KVTDoesNotExistException>(
        [&] { dispatcher.unregisterMessageHandler(&a); }, L"No such handler"));
    EXPECT_TRUE(ThrowsKVT<KVTCore::KVTDoesNotExistException>(
        [&] { dispatcher.unregisterMessageHandler(nullptr); }, L"No such handler"));
    // Registered under another key only.
    Scripted<Ready> r("r", log);
    dispatcher.registerMessageHandler(&r);
    dispatcher.unregisterMessageHandler(&r);
    EXPECT_TRUE(ThrowsKVT<KVTCore::KVTDoesNotExistException>(
        [&] { dispatcher.unregisterMessageHandler(&r); }, L"No such handler"));
}

namespace {

// A dispatcher on its way out, as a document's is.
class Closing : public KVTAppMessageDispatcher {
public:
    void close() noexcept { _closeRegistry(); }
};

} // namespace

TEST_F(MessageDispatcherTest, AClosedRegistryTakesBackWhatIsGoneAndKeepsWhatCameAfter)
{
    Closing closing;
    Handler a("a", log), b("b", log);
    closing.registerMessageHandler(&a);
    closing.close();
    EXPECT_EQ(closing.entryCount(), 0u);
    // Gone with the close, and taken back without complaint, also twice.
    closing.unregisterMessageHandler(&a);
    closing.unregisterMessageHandler(&a);
    // A handler registered after the close is heard and leaves when taken
    // back; the one closed away stays no error beside it.
    closing.registerMessageHandler(&b);
    closing.unregisterMessageHandler(&a);
    closing.dispatch(message, nullptr);
    EXPECT_EQ(log, std::vector<std::string>{"b"});
    closing.unregisterMessageHandler(&b);
    EXPECT_EQ(closing.entryCount(), 0u);
    closing.dispatch(message, nullptr);
    EXPECT_EQ(log, std::vector<std::string>{"b"});
    // An open registry still refuses what it never held.
    EXPECT_TRUE(ThrowsKVT<KVTCore::KVTDoesNotExistException>(
        [&] { dispatcher.unregisterMessageHandler(&a); }, L"No such handler"));
}

TEST_F(MessageDispatcherTest, AHandlerUnregistersItselfInsideHandle)
{
    Handler a("a", log), b("b", log);
    bool secondRefused = false;
    a.action = [&](Available&) {
        dispatcher.unregisterMessageHandler(&a);
        // Cleared, not erased, while the walk stands on it.
        EXPECT_EQ(dispatcher.entryCount(), 2u);
        secondRefused = ThrowsKVT<KVTCore::KVTDoesNotExistException>(
            [&] { dispatcher.unregisterMessageHandler(&a); }, L"No such handler");
    };
    dispatcher.registerMessageHandler(&a);
    dispatcher.registerMessageHandler(&b);
    dispatcher.dispatch(message, nullptr);
    EXPECT_TRUE(secondRefused);
    EXPECT_EQ(dispatcher.entryCount(), 1u);
    dispatcher.dispatch(message, nullptr);
    EXPECT_EQ(log, (std::vector<std::string>{"a", "b", "b"}));
}

TEST_F(MessageDispatcherTest, AHandlerUnregistersALaterOne)
{
    Handler a("a", log), b("b", log), c("c", log);
    a.action = [&](Available&) { dispatcher.unregisterMessageHandler(&b); };
    dispatcher.registerMessageHandler(&a);
    dispatcher.registerMessageHandler(&b);
    dispatcher.registerMessageHandler(&c);
    dispatcher.dispatch(message, nullptr);
    EXPECT_EQ(log, (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(dispatcher.entryCount(), 2u);
    a.action = nullptr;
    dispatcher.registerMessageHandler(&b);
    log.clear();
    dispatcher.dispatch(message, nullptr);
    EXPECT_EQ(log, (std::vector<std::string>{"a", "c", "b"}));
}

TEST_F(MessageDispatcherTest, AHandlerRegisteredInsideHandleJoinsTheWalkUnlessPassed)
{
    Handler a("a", log), b("b", log), late("late", log), last("last", log);
    a.action = [&](Available&) { dispatcher.registerMessageHandler(&late); };
    dispatcher.registerMessageHandler(&a);
    dispatcher.registerMessageHandler(&b);
    dispatcher.dispatch(message, nullptr);
    EXPECT_EQ(log, (std::vector<std::string>{"a", "b", "late"}));

    // Registered by the last handler: the walk has already stepped past its
    // place, so it first runs in the next dispatch.
    a.action = nullptr;
    late.action = [&](Available&) {
        if (last.calls == 0 && dispatcher.entryCount() == 3)
            dispatcher.registerMessageHandler(&last);
    };
    log.clear();
    dispatcher.dispatch(message, nullptr);
    EXPECT_EQ(log, (std::vector<std::string>{"a", "b", "late"}));
    log.clear();
    dispatcher.dispatch(message, nullptr);
    EXPECT_EQ(log, (std::vector<std::string>{"a", "b", "late", "last"}));
}

namespace {

// A handler of any class, and a message of any class: keys as many as a
// test needs.
class AnyKey : public KVTAppMessage::Handler {
public:
    explicit AnyKey(MessageTypeKey key) : _key(key) {}
    MessageTypeKey type() const noexcept override { return _key; }
    int calls = 0;
    std::function<void()> then;

private:
    KVTAppMessage::Response* _handleMessage(KVTAppMessage& message) override
    {
        ++calls;
        EXPECT_EQ(message.type(), _key) << "a handler was given another class's message";
        if (then)
            then();
        return nullptr;
    }
    MessageTypeKey _key;
};

class Keyed : public KVTAppMessage {
public:
    explicit Keyed(MessageTypeKey key) : _key(key) {}
    MessageTypeKey type() const noexcept override { return _key; }

private:
    MessageTypeKey _key;
};

} // namespace

TEST_F(MessageDispatcherTest, AHandlerRegisteredUnderAnotherKeyNeverSeesTheMessage)
{
    // Three keys low < middle < high. While low is dispatched, a handler is
    // registered under middle: its entry lands between the walk and the
    // first entry of high, and must not be walked.
    std::vector<MessageTypeKey> keys = {
        KVTAppDocumentAvailableMessage::classType(), KVTAppDocumentReadyMessage::classType(),
        KVTAppManifestReadyMessage::classType(),     KVTAppContentFoundMessage::classType(),
        KVTAppSectionFoundMessage::classType(),
    };
    std::sort(keys.begin(), keys.end());
    AnyKey low(keys[0]), middle(keys[2]), high(keys[4]);
    std::function<void()> onLow = [&] { dispatcher.registerMessageHandler(&middle); };
    class Trigger : public AnyKey {
    public:
        Trigger(MessageTypeKey key, std::function<void()>& action) : AnyKey(key), _action(action) {}

    private:
        KVTAppMessage::Response* _handleMessage(KVTAppMessage&) override
        {
            _action();
            return nullptr;
        }
        std::function<void()>& _action;
    } trigger(keys[0], onLow);
    dispatcher.registerMessageHandler(&trigger);
    dispatcher.registerMessageHandler(&low);
    dispatcher.registerMessageHandler(&high);

    Keyed lowMessage(keys[0]);
    dispatcher.dispatch(lowMessage, nullptr);
    EXPECT_EQ(low.calls, 1);
    EXPECT_EQ(middle.calls, 0);
    EXPECT_EQ(high.calls, 0);
}

TEST_F(MessageDispatcherTest, TheTypedWalkStepsAsideForHandlersNotOfTheirClass)
{
    // A handler written straight on the base must not be taken for the
    // key's own Handler.
    AnyKey foreign(Available::classType());
    Handler own("own", log);
    dispatcher.registerMessageHandler(&own);
    dispatcher.registerMessageHandler(&foreign);
    dispatcher.walkHandlersOf(message, nullptr);
    EXPECT_EQ(foreign.calls, 1);
    EXPECT_EQ(log, std::vector<std::string>{"own"});
    dispatcher.unregisterMessageHandler(&foreign);
    // Only the class's own handlers again: the typed walk serves them.
    dispatcher.walkHandlersOf(message, nullptr);
    EXPECT_EQ(foreign.calls, 1);
    EXPECT_EQ(log, (std::vector<std::string>{"own", "own"}));
}

TEST_F(MessageDispatcherTest, NestedDispatchesUnregisterInBothWalks)
{
    // a's first call dispatches again on the same dispatcher; inside, a
    // clears b and c clears a. The outer walk stands on b meanwhile.
    Handler a("a", log), b("b", log), c("c", log), d("d", log);
    int depth = 0;
    a.action = [&](Available& m) {
        if (depth++ == 0) {
            dispatcher.dispatch(m, nullptr);
            dispatcher.unregisterMessageHandler(&d);
        } else {
            dispatcher.unregisterMessageHandler(&b);
        }
    };
    c.action = [&](Available&) {
        if (c.calls == 1)
            dispatcher.unregisterMessageHandler(&a);
    };
    for (Handler* h : {&a, &b, &c, &d})
        dispatcher.registerMessageHandler(h);
    dispatcher.dispatch(message, nullptr);
    EXPECT_EQ(log, (std::vector<std::string>{"a", "a", "c", "d", "c"}));
    EXPECT_EQ(dispatcher.entryCount(), 1u);
    log.clear();
    dispatcher.dispatch(message, nullptr);
    EXPECT_EQ(log, std::vector<std::string>{"c"});
}

TEST_F(MessageDispatcherTest, NestedDispatchOfAnotherKeyKeepsTheOuterWalk)
{
    Handler a("a", log), b("b", log);
    Scripted<Ready> r("r", log);
    a.action = [&](Available&) {
        Ready ready;
        dispatcher.dispatch(ready, nullptr);
    };
    r.action = [&](Ready&) {
        dispatcher.unregisterMessageHandler(&a);
        dispatcher.unregisterMessageHandler(&r);
    };
    dispatcher.registerMessageHandler(&a);
    dispatcher.registerMessageHandler(&r);
    dispatcher.registerMessageHandler(&b);
    dispatcher.dispatch(message, nullptr);
    EXPECT_EQ(log, (std::vector<std::string>{"a", "r", "b"}));
    EXPECT_EQ(dispatcher.entryCount(), 1u);
}

TEST_F(MessageDispatcherTest, AfterAThrowingHandlerDispatchAndPurgeWork)
{
    struct Thrown {};
    Handler a("a", log), b("b", log), c("c", log);
    a.action = [&](Available&) {
        dispatcher.unregisterMessageHandler(&a);
        throw Thrown{};
    };
    dispatcher.registerMessageHandler(&a);
    dispatcher.registerMessageHandler(&b);
    KVTAppMessage::Response* slot = new CountingResponse(0);
    EXPECT_THROW(dispatcher.dispatch(message, &slot), Thrown);
    // The slot keeps what it held, the walk went no further, and the
    // cleared entry was purged on the way out.
    EXPECT_EQ(SlotStatus(slot), 0);
    EXPECT_EQ(b.calls, 0);
    EXPECT_EQ(dispatcher.entryCount(), 1u);
    delete slot;
    // Idle again: unregistration erases at once.
    dispatcher.registerMessageHandler(&c);
    dispatcher.unregisterMessageHandler(&c);
    EXPECT_EQ(dispatcher.entryCount(), 1u);
    dispatcher.dispatch(message, nullptr);
    EXPECT_EQ(log, (std::vector<std::string>{"a", "b"}));
}

TEST_F(MessageDispatcherTest, AThrowInANestedDispatchCaughtByTheOuterHandler)
{
    struct Thrown {};
    Handler a("a", log), b("b", log), c("c", log);
    int depth = 0;
    a.action = [&](Available& m) {
        if (depth++ > 0)
            return;
        try {
            dispatcher.dispatch(m, nullptr);
        } catch (const Thrown&) {
            log.push_back("caught");
        }
    };
    b.action = [&](Available&) {
        if (depth == 2) {
            dispatcher.unregisterMessageHandler(&b);
            throw Thrown{};
        }
    };
    for (Handler* h : {&a, &b, &c})
        dispatcher.registerMessageHandler(h);
    dispatcher.dispatch(message, nullptr);
    // Inner walk: a, b throws. Outer walk goes on past the cleared b.
    EXPECT_EQ(log, (std::vector<std::string>{"a", "a", "b", "caught", "c"}));
    EXPECT_EQ(dispatcher.entryCount(), 2u);
}

namespace {

// Keys of message classes named as no other is, whose halves, folded, share
// their low six bits: in a table of up to 64 places they all want the same
// one.
std::vector<MessageTypeKey> CrowdKeys(std::size_t count)
{
    auto place = [](MessageTypeKey key) { return (key ^ (key >> 32)) & 63; };
    const MessageTypeKey first = KVTAppMessageTypeKey("Crowd0");
    std::vector<MessageTypeKey> keys{first};
    for (unsigned n = 1; keys.size() < count && n < 1u << 20; ++n) {
        const MessageTypeKey key = KVTAppMessageTypeKey(("Crowd" + std::to_string(n)).c_str());
        if (place(key) == place(first))
            keys.push_back(key);
    }
    return keys;
}

// One key's message and handler.
struct KeyProbe {
    explicit KeyProbe(MessageTypeKey key) : message(key), handler(key) {}
    void add(KVTAppMessageDispatcher& dispatcher) { dispatcher.registerMessageHandler(&handler); }
    void take(KVTAppMessageDispatcher& dispatcher) { dispatcher.unregisterMessageHandler(&handler); }
    void send(KVTAppMessageDispatcher& dispatcher) { dispatcher.dispatch(message, nullptr); }
    Keyed message;
    AnyKey handler;
};

std::vector<std::unique_ptr<KeyProbe>> CrowdProbes(std::size_t count)
{
    std::vector<std::unique_ptr<KeyProbe>> probes;
    for (MessageTypeKey key : CrowdKeys(count))
        probes.push_back(std::make_unique<KeyProbe>(key));
    return probes;
}

using Dispatcher = KVTAppMessageDispatcher;

} // namespace

// Keys enough to fill the dispatcher's own room and two blocks, crowding
// one place: each stays reachable as the table grows, as a purge drops the
// keys of the first block (found past the second) before others, as they
// are made again in the first block's room past the full second, and as a
// key is emptied and filled.
TEST_F(MessageDispatcherTest, ManyKeysStayReachableAsTheyComeAndGo)
{
    std::vector<std::unique_ptr<KeyProbe>> probes = CrowdProbes(Dispatcher::HomeKeys + 2 * Dispatcher::BlockKeys);
    ASSERT_EQ(probes.size(), Dispatcher::HomeKeys + 2 * Dispatcher::BlockKeys);
    // Keys are made in order: those after the first, up to the end of the
    // first block, go and come back.
    const std::size_t goneEnd = Dispatcher::HomeKeys + Dispatcher::BlockKeys;
    auto sendAll = [&] {
        for (auto& probe : probes)
            probe->send(dispatcher);
    };
    auto expectCalls = [&](int first, int gone, int rest) {
        std::vector<int> counts, expected;
        for (std::size_t at = 0; at < probes.size(); ++at) {
            counts.push_back(probes[at]->handler.calls);
            expected.push_back(at == 0 ? first : at < goneEnd ? gone : rest);
        }
        EXPECT_EQ(counts, expected);
    };
    for (auto& probe : probes)
        probe->add(dispatcher);
    sendAll();
    expectCalls(1, 1, 1);

    // Those keys lose their only entry inside a walk: purged after it.
    probes[0]->handler.then = [&] {
        for (std::size_t at = 1; at < goneEnd; ++at)
            probes[at]->take(dispatcher);
    };
    probes[0]->send(dispatcher);
    probes[0]->handler.then = nullptr;
    EXPECT_EQ(dispatcher.entryCount(), probes.size() - (goneEnd - 1));
    sendAll();
    expectCalls(3, 1, 2);

    // Emptied outside a walk (its key stays, the second block stays full),
    // then filled again.
    KeyProbe& last = *probes.back();
    last.take(dispatcher);
    last.send(dispatcher);
    EXPECT_EQ(last.handler.calls, 2);
    last.add(dispatcher);
    for (std::size_t at = 1; at < goneEnd; ++at)
        probes[at]->add(dispatcher);
    EXPECT_EQ(dispatcher.entryCount(), probes.size());
    sendAll();
    expectCalls(4, 2, 3);
}

// Keys made inside a walk, crowding one place, past the table's own slots
// and then past its first grown copy: each copy is published under the
// walk and the one before kept until the walk ends. Each key is reached by
// a nested send at once, every earlier one still is, and all are after the
// walk.
TEST_F(MessageDispatcherTest, KeysMadeInsideAWalkAreReachedInsideAndAfterIt)
{
    // The table is kept at most half full. Its own slots hold HomeSlots / 2
    // keys; the copy made for one more has FirstHeapSlots slots, doubled
    // while fewer than HomeSlots + 2, so half of it is at most the larger of
    // FirstHeapSlots / 2 and HomeSlots + 1. With the outer key, this many
    // grow that copy too.
    const std::size_t count = std::max(Dispatcher::FirstHeapSlots / 2, Dispatcher::HomeSlots + 1) + 1;
    std::vector<std::unique_ptr<KeyProbe>> probes = CrowdProbes(count);
    ASSERT_EQ(probes.size(), count);
    Handler outer("outer", log);
    std::vector<int> reachedInside;
    outer.action = [&](Available&) {
        for (std::size_t made = 0; made < probes.size(); ++made) {
            probes[made]->add(dispatcher);
            for (std::size_t at = 0; at <= made; ++at)
                probes[at]->send(dispatcher);
        }
        for (auto& probe : probes)
            reachedInside.push_back(probe->handler.calls);
    };
    dispatcher.registerMessageHandler(&outer);
    dispatcher.dispatch(message, nullptr);
    std::vector<int> expectInside;
    for (std::size_t at = 0; at < probes.size(); ++at)
        expectInside.push_back(static_cast<int>(probes.size() - at));
    EXPECT_EQ(reachedInside, expectInside);
    EXPECT_EQ(dispatcher.entryCount(), probes.size() + 1);

    outer.action = nullptr;
    for (auto& probe : probes)
        probe->send(dispatcher);
    dispatcher.dispatch(message, nullptr);
    for (std::size_t at = 0; at < probes.size(); ++at)
        EXPECT_EQ(probes[at]->handler.calls, expectInside[at] + 1);
    EXPECT_EQ(outer.calls, 2);
}

TEST(MessageDispatcherThreads, DispatchersOnTwoThreadsShareNothing)
{
    // Keys are constants and dispatchers hold no shared state, so two
    // loads on two threads need no lock between them.
    auto load = [] {
        KVTAppMessageDispatcher local;
        std::vector<std::string> log;
        Handler a("a", log, 1);
        local.registerMessageHandler(&a);
        for (int i = 0; i < 1000; ++i) {
            Available message;
            KVTAppMessage::Response* slot = nullptr;
            local.dispatch(message, &slot);
            delete slot;
        }
        local.unregisterMessageHandler(&a);
        return a.calls;
    };
    int first = 0;
    std::thread other([&] { first = load(); });
    int second = load();
    other.join();
    EXPECT_EQ(first, 1000);
    EXPECT_EQ(second, 1000);
}

// ---- the index of handlers that hear one section ----

namespace {

using Found = KVTAppResourceFoundMessage;

// Hears the messages about one section (a routed entry) or all of them, as
// sections and clients do: for another section's message it answers none
// at once.
class Heard : public Found::Handler {
public:
    Heard(std::string name, std::vector<std::string>& log, const void* route, int answer)
        : name(std::move(name)), route(route), answer(answer), _log(log)
    {
    }
    KVTAppMessage::Response* handle(Found& message) override
    {
        if (route != nullptr && message.section() != route)
            return nullptr;
        _log.push_back(name);
        if (action)
            action(message);
        return MakeAnswer(answer);
    }

    std::string name;
    const void* route;
    int answer;
    std::function<void(Found&)> action;

private:
    std::vector<std::string>& _log;
};

// Three sections, and handlers registered in the order the case adds them.
struct RouteWorld {
    RouteWorld()
    {
        for (const wchar_t* name : {L"A", L"B", L"C"})
            sections.push_back(std::make_unique<KVTToolkit::KVTSection>(KVTCore::KVTString(L"com.example"),
                                                                        KVTCore::KVTString(name),
                                                                        KVTCore::KVTString(), nullptr));
    }
    KVTToolkit::KVTSection* section(char which) { return which == '-' ? nullptr : sections[which - 'A'].get(); }
    // `which`: the section heard, '-' for every message; added behind the others.
    Heard& add(const std::string& name, char which, int answer = None)
    {
        handlers.push_back(std::make_unique<Heard>(name, log, section(which), answer));
        Heard& handler = *handlers.back();
        if (handler.route == nullptr)
            dispatcher.registerMessageHandler(&handler);
        else
            dispatcher.registerMessageHandler(&handler, handler.route);
        return handler;
    }
    void reroute(Heard& handler, char which)
    {
        handler.route = section(which);
        dispatcher.rerouteMessageHandler(&handler, handler.route);
    }

    std::vector<std::unique_ptr<KVTToolkit::KVTSection>> sections;
    std::vector<std::string> log;
    KVTAppMessageDispatcher dispatcher;
    std::vector<std::unique_ptr<Heard>> handlers;
};

struct RouteCase {
    const char* what;
    std::function<void(RouteWorld&)> setup;
    char about;   // the section the message names
    bool slot;
    int preset;   // a response already in the slot, or None
    std::vector<std::string> expectLog;
    int expectSlot;
    int expectDeleted;
    std::size_t expectEntries; // after the dispatch
};

const RouteCase RouteCases[] = {
    {"another section's entry last empties the slot",
     [](RouteWorld& w) {
         w.add("open", '-', 2);
         w.add("b", 'B', 1);
     },
     'A', true, None, {"open"}, None, 1, 2},
    {"entries of other sections between keep the order and the last answer",
     [](RouteWorld& w) {
         w.add("a1", 'A', 0);
         w.add("b", 'B', 1);
         w.add("open", '-', 2);
         w.add("c", 'C', 1);
         w.add("a2", 'A', 0);
     },
     'A', true, None, {"a1", "open", "a2"}, 0, 2, 5},
    {"status 1 of the section's own entry ends the walk",
     [](RouteWorld& w) {
         w.add("b", 'B', 0);
         w.add("a", 'A', 1);
         w.add("open", '-', 2);
     },
     'A', true, None, {"a"}, 1, 0, 3},
    {"without a slot every entry that hears is called",
     [](RouteWorld& w) {
         w.add("b", 'B', 1);
         w.add("a", 'A', 1);
         w.add("open", '-', 0);
     },
     'A', false, None, {"a", "open"}, None, 2, 3},
    {"a held response goes when only another section's entry stands",
     [](RouteWorld& w) { w.add("b", 'B', 1); }, 'A', true, 2, {}, None, 1, 1},
    {"a held response stays when the key has no entry", [](RouteWorld&) {}, 'A', true, 0, {}, 0, 0, 0},
    {"a message about no section walks every entry",
     [](RouteWorld& w) {
         w.add("a", 'A', 2);
         w.add("open", '-', 0);
     },
     '-', true, None, {"open"}, 0, 0, 2},
    {"an entry of the section registered during the walk is reached",
     [](RouteWorld& w) {
         Heard& a = w.add("a", 'A');
         w.add("b", 'B');
         a.action = [&w](Found&) { w.add("late", 'A', 2); };
     },
     'A', true, None, {"a", "late"}, 2, 0, 3},
    {"one registered by the last entry waits for the next walk",
     [](RouteWorld& w) {
         w.add("b", 'B');
         Heard& a = w.add("a", 'A');
         a.action = [&w](Found&) { w.add("late", 'A', 2); };
     },
     'A', true, None, {"a"}, None, 0, 3},
    {"an entry cleared inside the walk is not called and goes after it",
     [](RouteWorld& w) {
         Heard& a = w.add("a", 'A');
         w.add("b", 'B');
         Heard& a2 = w.add("a2", 'A', 2);
         w.add("open", '-', 0);
         a.action = [&w, &a, &a2](Found&) {
             w.dispatcher.unregisterMessageHandler(&a2);
             w.dispatcher.unregisterMessageHandler(&a);
         };
     },
     'A', true, None, {"a", "open"}, 0, 0, 2},
    {"the section's entry unregisters every other section's",
     [](RouteWorld& w) {
         Heard& a = w.add("a", 'A', 2);
         Heard& b = w.add("b", 'B');
         Heard& c = w.add("c", 'C');
         a.action = [&w, &b, &c](Found&) {
             w.dispatcher.unregisterMessageHandler(&b);
             w.dispatcher.unregisterMessageHandler(&c);
         };
     },
     'A', true, None, {"a"}, 2, 0, 1},
    {"nested walks purge when the outermost ends",
     [](RouteWorld& w) {
         Heard& a = w.add("a", 'A');
         Heard& b = w.add("b", 'B');
         w.add("open", '-');
         Heard& a2 = w.add("a2", 'A', 0);
         a.action = [&w, &a, &b, &a2](Found& m) {
             if (w.log.size() > 1)
                 return;
             w.dispatcher.dispatch(m, nullptr);
             w.dispatcher.unregisterMessageHandler(&b);
             w.dispatcher.unregisterMessageHandler(&a);
             EXPECT_EQ(w.dispatcher.entryCount(), 4u) << "cleared, not erased, inside the walk";
             (void)a2;
         };
     },
     'A', true, None, {"a", "a", "open", "a2", "open", "a2"}, 0, 1, 2},
    {"an entry moved to the section during the walk is reached",
     [](RouteWorld& w) {
         Heard& a = w.add("a", 'A');
         Heard& b = w.add("b", 'B', 2);
         a.action = [&w, &b](Found&) { w.reroute(b, 'A'); };
     },
     'A', true, None, {"a", "b"}, 2, 0, 2},
    {"an entry moved away during the walk is not",
     [](RouteWorld& w) {
         Heard& a = w.add("a", 'A', 2);
         Heard& a2 = w.add("a2", 'A', 1);
         a.action = [&w, &a2](Found&) { w.reroute(a2, 'C'); };
     },
     'A', true, None, {"a"}, None, 1, 2},
    {"entries past a grown array's first half, taken back and taken again, keep their order and sections",
     [](RouteWorld& w) {
         std::vector<Heard*> others;
         w.add("a1", 'A', 0);
         for (int i = 0; i < 6; ++i)
             others.push_back(&w.add("b" + std::to_string(i), 'B', 1));
         w.add("open", '-', 0);
         w.add("c", 'C', 1);
         // Nine of sixteen places taken; the six given back leave theirs
         // behind the three kept, and the next ten take them and four
         // never taken before.
         for (Heard* other : others)
             w.dispatcher.unregisterMessageHandler(other);
         w.add("a2", 'A', 2);
         for (int i = 0; i < 8; ++i)
             w.add("c" + std::to_string(i), 'C', 1);
         w.add("a3", 'A', 0);
     },
     'A', true, None, {"a1", "open", "a2", "a3"}, 0, 3, 13},
    {"entries moved before the walk follow their section",
     [](RouteWorld& w) {
         Heard& b = w.add("b", 'B', 0);
         w.add("a", 'A', 2);
         Heard& c = w.add("c", 'C', 0);
         w.reroute(b, 'A');
         w.reroute(c, 'B');
     },
     'A', true, None, {"b", "a"}, None, 2, 3},
};

class RoutedWalkTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { CountingResponse::deleted = 0; }
};

} // namespace

TEST_P(RoutedWalkTest, TheIndexAndTheWalkAgree)
{
    const bool indexed = GetParam();
    for (const RouteCase& c : RouteCases) {
        SCOPED_TRACE(c.what);
        RouteWorld world;
        world.dispatcher.useRouteIndex(indexed);
        c.setup(world);
        // Also after an erasure outside any walk, which rebuilds the index.
        Heard gone("gone", world.log, world.section('B'), 1);
        world.dispatcher.registerMessageHandler(&gone, gone.route);
        world.dispatcher.unregisterMessageHandler(&gone);
        KVTAppMessage::Response* slot = MakeAnswer(c.preset);
        CountingResponse::deleted = 0;
        Found message(world.section(c.about), KVTCore::KVTString(L"r"));
        world.dispatcher.dispatch(message, c.slot ? &slot : nullptr);
        EXPECT_EQ(world.log, c.expectLog);
        EXPECT_EQ(SlotStatus(slot), c.expectSlot);
        EXPECT_EQ(CountingResponse::deleted, c.expectDeleted);
        EXPECT_EQ(world.dispatcher.entryCount(), c.expectEntries);
        delete slot;
        // And the typed walk the same way, once more.
        world.log.clear();
        KVTAppMessage::Response* again = MakeAnswer(c.preset);
        for (auto& handler : world.handlers)
            handler->action = nullptr;
        world.dispatcher.walkHandlersOf(message, c.slot ? &again : nullptr);
        KVTAppMessage::Response* plain = MakeAnswer(c.preset);
        std::vector<std::string> typedLog = world.log;
        world.log.clear();
        world.dispatcher.useRouteIndex(false);
        world.dispatcher.dispatch(message, c.slot ? &plain : nullptr);
        EXPECT_EQ(typedLog, world.log) << "the second dispatch, typed, against the plain walk";
        EXPECT_EQ(SlotStatus(again), SlotStatus(plain));
        delete again;
        delete plain;
    }
}

INSTANTIATE_TEST_SUITE_P(MessageDispatcher, RoutedWalkTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("ThroughTheIndex") : std::string("ThroughTheWalk");
                         });

TEST_F(MessageDispatcherTest, RoutedRegistrationRefusals)
{
    Heard a("a", log, this, None);
    EXPECT_TRUE(ThrowsKVT<KVTCore::KVTInvalidArgumentException>(
        [&] { dispatcher.registerMessageHandler(nullptr, this); }, L"Message handler cannot be NULL"));
    dispatcher.registerMessageHandler(&a, this);
    EXPECT_TRUE(ThrowsKVT<KVTCore::KVTInvalidArgumentException>(
        [&] { dispatcher.rerouteMessageHandler(&a, nullptr); }, L"Message handler and route must be provided"));
    dispatcher.unregisterMessageHandler(&a);
    EXPECT_EQ(dispatcher.entryCount(), 0u);
    EXPECT_TRUE(ThrowsKVT<KVTCore::KVTDoesNotExistException>(
        [&] { dispatcher.unregisterMessageHandler(&a); }, L"No such handler"));
}

TEST_F(MessageDispatcherTest, RegistrationsAtOnceAreTheCallsOneAfterTheOther)
{
    // The same handlers, once one by one and once at once, also from inside
    // a walk: every message about each section reaches the same entries in
    // the same order.
    for (bool inWalk : {false, true}) {
        SCOPED_TRACE(inWalk ? "registered inside a walk" : "registered outside");
        RouteWorld single, together;
        for (RouteWorld* world : {&single, &together}) {
            Heard& first = world->add("first", '-');
            for (const char* name : {"open", "a", "b", "a2"}) {
                const char which = name[0] == 'o' ? '-' : static_cast<char>(std::toupper(name[0]));
                world->handlers.push_back(std::make_unique<Heard>(name, world->log, world->section(which), 2));
            }
            auto registerAll = [world, isTogether = world == &together] {
                std::vector<Heard*> h;
                for (std::size_t at = 1; at < world->handlers.size(); ++at)
                    h.push_back(world->handlers[at].get());
                if (isTogether) {
                    world->dispatcher.registerMessageHandlers(
                        {{h[0], h[0]->route}, {h[1], h[1]->route}, {h[2], h[2]->route}, {h[3], h[3]->route}});
                } else {
                    for (Heard* handler : h) {
                        if (handler->route == nullptr)
                            world->dispatcher.registerMessageHandler(handler);
                        else
                            world->dispatcher.registerMessageHandler(handler, handler->route);
                    }
                }
            };
            if (inWalk)
                first.action = [registerAll, done = false](Found&) mutable {
                    if (!std::exchange(done, true))
                        registerAll();
                };
            else
                registerAll();
        }
        for (char about : {'A', 'B', 'C', 'A'})
            for (RouteWorld* world : {&single, &together}) {
                Found found(world->section(about), KVTCore::KVTString(L"x"));
                KVTAppMessage::Response* slot = nullptr;
                world->dispatcher.dispatch(found, &slot);
                delete slot;
            }
        EXPECT_EQ(together.log, single.log);
        EXPECT_EQ(together.dispatcher.entryCount(), 5u);
        // Registered by the walk's last entry, they first hear the next message.
        EXPECT_EQ(std::count(together.log.begin(), together.log.end(), "a2"), inWalk ? 1 : 2);
    }
    // A missing handler refuses the whole list.
    Handler a("a", log);
    EXPECT_TRUE(ThrowsKVT<KVTCore::KVTInvalidArgumentException>(
        [&] { dispatcher.registerMessageHandlers({{&a, nullptr}, {nullptr, nullptr}}); },
        L"Message handler cannot be NULL"));
    EXPECT_EQ(dispatcher.entryCount(), 0u);
}

TEST_F(MessageDispatcherTest, AWalkScopeHoldsTheRegistryAsAWalkDoes)
{
    // Inside a scope, on its thread or in walks it makes, the registry stands
    // walked: a take-back only clears, and the purge comes as the scope ends.
    Handler a("a", log), b("b", log);
    dispatcher.registerMessageHandler(&a);
    dispatcher.registerMessageHandler(&b);
    {
        const KVTAppMessageDispatcher::WalkScope scope(dispatcher);
        EXPECT_TRUE(dispatcher.isDispatching());
        dispatcher.unregisterMessageHandler(&a);
        dispatcher.dispatch(message, nullptr);
        {
            const KVTAppMessageDispatcher::WalkScope inner(dispatcher);
            dispatcher.dispatch(message, nullptr);
        }
        EXPECT_TRUE(dispatcher.isDispatching()) << "the outer scope stands";
        EXPECT_EQ(dispatcher.entryCount(), 2u) << "cleared, not erased";
        // A scope on another dispatcher holds nothing here.
        KVTAppMessageDispatcher other;
        const KVTAppMessageDispatcher::WalkScope elsewhere(other);
        EXPECT_TRUE(other.isDispatching());
    }
    EXPECT_FALSE(dispatcher.isDispatching());
    EXPECT_EQ(dispatcher.entryCount(), 1u);
    EXPECT_EQ(log, (std::vector<std::string>{"b", "b"}));
    // A walk on another thread inside the scope counts itself, and leaves it
    // standing.
    {
        const KVTAppMessageDispatcher::WalkScope scope(dispatcher);
        std::thread([this] { dispatcher.dispatch(message, nullptr); }).join();
        EXPECT_TRUE(dispatcher.isDispatching());
    }
    EXPECT_FALSE(dispatcher.isDispatching());
    EXPECT_EQ(log.size(), 3u);
}

TEST_F(MessageDispatcherTest, StepsKeptFromAWalkServeOnlyTheSameRegistryUnchanged)
{
    // Walks of one section's messages follow one another; what one found
    // through the index serves the next only while nothing was registered,
    // taken back or moved, and never another dispatcher's walk, also one
    // made where the first lay, with as many changes behind it.
    RouteWorld world;
    const void* route = world.section('A');
    auto walk = [&](KVTAppMessageDispatcher& on) {
        world.log.clear();
        Found found(world.section('A'), KVTCore::KVTString(L"r"));
        KVTAppMessage::Response* slot = nullptr;
        on.dispatch(found, &slot);
        delete slot;
        return world.log;
    };
    Heard& a = world.add("a", 'A');
    world.add("b", 'B');
    EXPECT_EQ(walk(world.dispatcher), (std::vector<std::string>{"a"}));
    EXPECT_EQ(walk(world.dispatcher), (std::vector<std::string>{"a"}));
    Heard& a2 = world.add("a2", 'A');
    EXPECT_EQ(walk(world.dispatcher), (std::vector<std::string>{"a", "a2"}));
    world.dispatcher.unregisterMessageHandler(&a);
    EXPECT_EQ(walk(world.dispatcher), (std::vector<std::string>{"a2"}));
    world.reroute(a2, 'C');
    EXPECT_EQ(walk(world.dispatcher), (std::vector<std::string>{}));

    Heard first("first", world.log, route, None), second("second", world.log, route, None);
    alignas(KVTAppMessageDispatcher) unsigned char room[sizeof(KVTAppMessageDispatcher)];
    for (Heard* heard : {&first, &second}) {
        auto* made = new (room) KVTAppMessageDispatcher;
        made->registerMessageHandler(heard, route);
        EXPECT_EQ(walk(*made), std::vector<std::string>{heard->name});
        made->~KVTAppMessageDispatcher();
    }
}
