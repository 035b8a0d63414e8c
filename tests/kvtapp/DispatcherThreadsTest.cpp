// One dispatcher shared by threads, as a section's is by the loading thread,
// the section loader on the pool and the user-interface thread: two threads
// walk it while a third registers and unregisters. Built with the tsan
// preset, the run must be free of reports.

#include "kvtapp/FrameworkMessages.h"
#include "kvtapp/MessageDispatcher.h"
#include "kvt/package/Section.h"
#include "tests/support/BlockedThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

using namespace KVTApplicationFramework;

namespace {

using Available = KVTAppDocumentAvailableMessage;
using Ready = KVTAppDocumentReadyMessage;
using Found = KVTAppResourceFoundMessage;

// The handlers one walk reached, in order; each walk runs on one thread.
thread_local std::vector<int> walked;

class Ending : public KVTAppMessage::Response {
public:
    Ending() { setStatus(EndsWalk); }
    MessageTypeKey type() const noexcept override { return Found::classType(); }
};

// A handler that stays for the whole run (its number >= 0) or comes and goes
// (-1). Answers status 2, or 1 when it ends walks.
template <class M>
class Counted : public M::Handler {
public:
    explicit Counted(int number, bool ends = false) : number(number), ends(ends) {}
    KVTAppMessage::Response* handle(M&) override
    {
        calls.fetch_add(1, std::memory_order_relaxed);
        walked.push_back(number);
        if (nested != nullptr) {
            Ready inner;
            nested->dispatch(inner, nullptr);
        }
        if (!ends)
            return nullptr;
        return new Ending;
    }

    const int number;
    const bool ends;
    std::atomic<int> calls{0};
    KVTAppMessageDispatcher* nested = nullptr;
};

// Of a key no one sends: its entries come and go with the key itself.
class Lone : public KVTAppManifestReadyMessage::Handler {
public:
    KVTAppMessage::Response* handle(KVTAppManifestReadyMessage&) override { return nullptr; }
};

// The handlers that stay keep their order, and only they (and the comers)
// are reached.
bool InOrder(const std::vector<int>& seen, int stayers)
{
    int next = 0;
    for (int number : seen) {
        if (number < 0)
            continue;
        if (number != next)
            return false;
        ++next;
    }
    return next == stayers;
}

} // namespace

TEST(DispatcherThreads, TwoThreadsWalkWhileAThirdRegistersAndUnregisters)
{
    constexpr int Stayers = 6;
    constexpr int Walks = 5000;
    KVTAppMessageDispatcher dispatcher;
    KVTToolkit::KVTSection sectionA(KVTCore::KVTString(L"com.example"), KVTCore::KVTString(L"A"),
                                    KVTCore::KVTString(), nullptr);
    KVTToolkit::KVTSection sectionB(KVTCore::KVTString(L"com.example"), KVTCore::KVTString(L"B"),
                                    KVTCore::KVTString(), nullptr);

    std::vector<std::unique_ptr<Counted<Available>>> stayers;
    for (int i = 0; i < Stayers; ++i) {
        stayers.push_back(std::make_unique<Counted<Available>>(i));
        dispatcher.registerMessageHandler(stayers.back().get());
    }
    // A walk inside a walk, on the same dispatcher, from either thread.
    stayers[2]->nested = &dispatcher;
    Counted<Ready> inner(-1);
    dispatcher.registerMessageHandler(&inner);
    // Entries that hear one section each, walked through the index.
    Counted<Found> onA(0, true), onB(1);
    dispatcher.registerMessageHandler(&onA, &sectionA);
    dispatcher.registerMessageHandler(&onB, &sectionB);
    const std::size_t settled = dispatcher.entryCount();

    // The comers live until every walk has ended: a walk on another thread
    // may still be in a call that began before the unregistration returned.
    constexpr int Batch = 9; // grows the arrays while walks stand on them
    std::vector<std::unique_ptr<Counted<Available>>> comers;
    std::vector<std::unique_ptr<Counted<Found>>> routedComers;
    for (int i = 0; i < Batch; ++i) {
        comers.push_back(std::make_unique<Counted<Available>>(-1));
        routedComers.push_back(std::make_unique<Counted<Found>>(-1));
    }

    std::atomic<int> running{2};
    std::atomic<bool> wrong{false};
    std::atomic<bool> registering{false};
    auto walk = [&](bool typed) {
        // The walks start once registration has, so the two overlap even
        // when the registrar's thread is slow to be scheduled.
        EXPECT_TRUE(KVTTest::AwaitState([&] { return registering.load(); }));
        for (int i = 0; i < Walks; ++i) {
            walked.clear();
            Available message;
            KVTAppMessage::Response* slot = nullptr;
            if (typed)
                dispatcher.walkHandlersOf(message, i % 2 == 0 ? &slot : nullptr);
            else
                dispatcher.dispatch(message, i % 2 == 0 ? &slot : nullptr);
            delete slot;
            if (!InOrder(walked, Stayers))
                wrong = true;
            // A's own entry ends the walk with status 1; on B every entry
            // answers none.
            const bool onSectionA = i % 2 == 0;
            Found about(onSectionA ? &sectionA : &sectionB, KVTCore::KVTString(L"r"));
            slot = nullptr;
            dispatcher.dispatch(about, &slot);
            if (onSectionA ? slot == nullptr || slot->status() != KVTAppMessage::Response::EndsWalk : slot != nullptr)
                wrong = true;
            delete slot;
        }
        running.fetch_sub(1);
    };
    std::thread first(walk, false);
    std::thread second(walk, true);
    std::atomic<int> rounds{0};
    Lone lone;
    // Bounded: cleared entries go once no walk stands, and two threads that
    // walk without a pause leave few such moments.
    constexpr int Rounds = 400;
    std::thread registrar([&] {
        do {
            dispatcher.registerMessageHandler(&lone);
            registering = true;
            for (int i = 0; i < Batch; ++i) {
                dispatcher.registerMessageHandler(comers[i].get());
                dispatcher.registerMessageHandler(routedComers[i].get(), i % 2 == 0 ? &sectionA : &sectionB);
            }
            for (int i = 0; i < Batch; ++i) {
                dispatcher.unregisterMessageHandler(comers[i].get());
                dispatcher.unregisterMessageHandler(routedComers[i].get());
            }
            dispatcher.unregisterMessageHandler(&lone);
            rounds.fetch_add(1);
            std::this_thread::yield();
        } while (running.load() != 0 && rounds.load() < Rounds);
    });
    first.join();
    second.join();
    registrar.join();

    EXPECT_GT(rounds.load(), 0);
    EXPECT_FALSE(wrong) << "a walk lost the order of the handlers that stayed";
    for (const auto& stayer : stayers)
        EXPECT_EQ(stayer->calls.load(), 2 * Walks);
    EXPECT_EQ(inner.calls.load(), 2 * Walks);
    EXPECT_EQ(onA.calls.load(), Walks);
    EXPECT_EQ(onB.calls.load(), Walks);
    EXPECT_EQ(dispatcher.entryCount(), settled) << "every cleared entry is purged once no walk stands";
    EXPECT_FALSE(dispatcher.isDispatching());
}
