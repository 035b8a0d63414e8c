// One dispatcher shared by threads, as a section's is by the loading thread,
// the section loader on the pool and the user-interface thread: two threads
// walk it while a third registers and unregisters, with the dispatcher made
// by a thread that never walks it, or by one of the walkers (its home, which
// counts its walks apart). Built with the tsan preset, the run must be free
// of reports.

#include "kvtapp/FrameworkMessages.h"
#include "kvtapp/MessageDispatcher.h"
#include "kvt/package/Section.h"
#include "kvtcore/Sanitizers.h"
#include "tests/support/BlockedThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <semaphore>
#include <string_view>
#include <thread>
#include <vector>

#include <linux/filter.h>
#include <linux/membarrier.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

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

namespace {

// Who made the dispatcher: a thread that never walks it, or the first walker.
enum class Maker { Bystander, Walker };

class DispatcherThreads : public ::testing::TestWithParam<Maker> {};

INSTANTIATE_TEST_SUITE_P(Makers, DispatcherThreads, ::testing::Values(Maker::Bystander, Maker::Walker),
                         [](const ::testing::TestParamInfo<Maker>& info) {
                             return info.param == Maker::Bystander ? "MadeByABystander" : "MadeByAWalker";
                         });

// Runs `body` with the dispatcher made on the walking thread when asked.
void MadeBy(Maker maker, const std::function<void(KVTAppMessageDispatcher&, bool)>& body)
{
    if (maker == Maker::Bystander) {
        KVTAppMessageDispatcher dispatcher;
        body(dispatcher, false);
        return;
    }
    std::thread home([&] {
        KVTAppMessageDispatcher dispatcher;
        body(dispatcher, true);
    });
    home.join();
}

} // namespace

TEST_P(DispatcherThreads, TwoThreadsWalkWhileAThirdRegistersAndUnregisters)
{
    MadeBy(GetParam(), [](KVTAppMessageDispatcher& dispatcher, bool makerWalks) {
        constexpr int Stayers = 6;
        constexpr int Walks = 5000;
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
        // The maker walks as the first walker, on its own thread.
        std::thread first;
        if (!makerWalks)
            first = std::thread(walk, false);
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
        if (makerWalks)
            walk(false);
        else
            first.join();
        second.join();
        registrar.join();
        if (makerWalks) {
            // What the other threads left to the maker is done at its next
            // walk's end.
            Ready settle;
            dispatcher.dispatch(settle, nullptr);
        }

        EXPECT_GT(rounds.load(), 0);
        EXPECT_FALSE(wrong) << "a walk lost the order of the handlers that stayed";
        for (const auto& stayer : stayers)
            EXPECT_EQ(stayer->calls.load(), 2 * Walks);
        EXPECT_EQ(inner.calls.load(), 2 * Walks + (makerWalks ? 1 : 0));
        EXPECT_EQ(onA.calls.load(), Walks);
        EXPECT_EQ(onB.calls.load(), Walks);
        EXPECT_EQ(dispatcher.entryCount(), settled) << "every cleared entry is purged once no walk stands";
        EXPECT_FALSE(dispatcher.isDispatching());
    });
}

namespace {

// Runs `act` on another thread, to its end, while the walk stands inside it.
class Pausing : public Available::Handler {
public:
    KVTAppMessage::Response* handle(Available&) override
    {
        ++calls;
        if (act) {
            std::thread other(std::exchange(act, {}));
            other.join();
        }
        return nullptr;
    }
    std::function<void()> act;
    int calls = 0;
};

// Counts the ends of the last walk standing.
class EndCounting : public KVTAppMessageDispatcher {
public:
    std::atomic<int> ends{0};

protected:
    void _walksEnded() noexcept override { ends.fetch_add(1); }
};

void Walk(KVTAppMessageDispatcher& dispatcher)
{
    Available message;
    dispatcher.dispatch(message, nullptr);
}

using Comers = std::vector<std::unique_ptr<Counted<Available>>>;

Comers MakeComers(int count)
{
    Comers comers;
    for (int i = 0; i < count; ++i)
        comers.push_back(std::make_unique<Counted<Available>>(-1));
    return comers;
}

// Registers and takes back each of `comers` on another thread; the most
// entries seen meanwhile.
std::size_t ChangeAway(KVTAppMessageDispatcher& dispatcher, const Comers& comers)
{
    std::size_t most = 0;
    std::thread([&] {
        for (const auto& comer : comers) {
            dispatcher.registerMessageHandler(comer.get());
            dispatcher.unregisterMessageHandler(comer.get());
            most = std::max(most, dispatcher.entryCount());
        }
    }).join();
    return most;
}

} // namespace

// The maker's walks are its own count: another thread's change while one
// stands never erases in place under it, and what it leaves is done when
// the walk ends.
TEST(DispatcherHome, AnotherThreadTakesBackTheEntryTheHomesWalkStandsOn)
{
    KVTAppMessageDispatcher dispatcher;
    Counted<Available> early(-1);
    Pausing first;
    Counted<Available> second(-1);
    dispatcher.registerMessageHandlers({{&early, nullptr}, {&first, nullptr}, {&second, nullptr}});
    // An entry the walk has passed goes, then enough comers that the other
    // thread's changes try for quiet, which a purge in place would move
    // under the walk.
    std::vector<std::unique_ptr<Counted<Available>>> comers;
    for (int i = 0; i < 64; ++i)
        comers.push_back(std::make_unique<Counted<Available>>(-1));
    first.act = [&] {
        dispatcher.unregisterMessageHandler(&early);
        for (const auto& comer : comers) {
            dispatcher.registerMessageHandler(comer.get());
            dispatcher.unregisterMessageHandler(comer.get());
        }
        dispatcher.unregisterMessageHandler(&first);
    };
    Walk(dispatcher);
    EXPECT_EQ(early.calls.load(), 1);
    EXPECT_EQ(second.calls.load(), 1) << "the entry behind the one taken back was reached";
    EXPECT_EQ(dispatcher.entryCount(), 1u) << "the entries cleared on the other thread went at the walk's end";
    for (const auto& comer : comers)
        EXPECT_EQ(comer->calls.load(), 0) << "registered behind the walk's last entry";

    // Taken back while the maker is idle: not called again, and gone after
    // the maker's next walk.
    Counted<Available> third(-1);
    dispatcher.registerMessageHandler(&third);
    std::thread([&] { dispatcher.unregisterMessageHandler(&second); }).join();
    Walk(dispatcher);
    EXPECT_EQ(second.calls.load(), 1);
    EXPECT_EQ(third.calls.load(), 1);
    EXPECT_EQ(dispatcher.entryCount(), 1u);
    EXPECT_THROW(dispatcher.unregisterMessageHandler(&second), KVTCore::KVTDoesNotExistException);
}

// Changes away from the home whose work waits for the home's walks are
// bounded: a thread that registers and takes back while the home never
// walks again leaves a few cleared entries, not one for each.
TEST(DispatcherHome, ChangesAwayFromAnIdleHomeKeepTheRegistrySmall)
{
    KVTAppMessageDispatcher dispatcher;
    Counted<Available> stays(-1);
    dispatcher.registerMessageHandler(&stays);
    Walk(dispatcher);
    const Comers comers = MakeComers(1000);
    EXPECT_LT(ChangeAway(dispatcher, comers), 100u);
    Walk(dispatcher);
    EXPECT_EQ(stays.calls.load(), 2);
    EXPECT_EQ(dispatcher.entryCount(), 1u);
    for (const auto& comer : comers)
        EXPECT_EQ(comer->calls.load(), 0);
}

// The home's walk ends while another thread's stands: the other's end is
// the last, and what the home left meanwhile (an entry taken back, or
// nothing) is done by the home's next walk.
TEST(DispatcherHome, TheLastOfTwoThreadsWalksEnds)
{
    for (const bool takeBack : {false, true}) {
        SCOPED_TRACE(takeBack ? "an entry taken back" : "nothing left");
        EndCounting dispatcher;
        std::binary_semaphore inside{0}, release{0};
        std::thread other;
        Counted<Available> gone(-1);
        // The maker's walk: the other thread's walk starts inside it and
        // stands past its end.
        Pausing home;
        home.act = [&] {
            other = std::thread([&] { Walk(dispatcher); });
            inside.acquire();
        };
        // The other thread's walk stands here until released.
        struct Holding : Available::Handler {
            std::binary_semaphore& inside;
            std::binary_semaphore& release;
            std::thread::id maker = std::this_thread::get_id();
            Holding(std::binary_semaphore& in, std::binary_semaphore& out) : inside(in), release(out) {}
            KVTAppMessage::Response* handle(Available&) override
            {
                if (std::this_thread::get_id() != maker) {
                    inside.release();
                    release.acquire();
                }
                return nullptr;
            }
        } holding(inside, release);
        // The maker takes an entry back after the other's walk has started.
        struct Taking : Available::Handler {
            KVTAppMessageDispatcher& on;
            KVTAppMessage::Handler* what;
            Taking(KVTAppMessageDispatcher& d, KVTAppMessage::Handler* h) : on(d), what(h) {}
            KVTAppMessage::Response* handle(Available&) override
            {
                if (what != nullptr)
                    on.unregisterMessageHandler(std::exchange(what, nullptr));
                return nullptr;
            }
        } taking(dispatcher, takeBack ? &gone : nullptr);
        dispatcher.registerMessageHandlers(
            {{&holding, nullptr}, {&home, nullptr}, {&taking, nullptr}, {&gone, nullptr}});
        Walk(dispatcher);
        EXPECT_TRUE(dispatcher.isDispatching()) << "the other thread's walk stands";
        EXPECT_EQ(dispatcher.ends.load(), 0) << "the maker's walk was not the last";
        release.release();
        other.join();
        EXPECT_GE(dispatcher.ends.load(), 1) << "the other thread's walk ended last";
        EXPECT_FALSE(dispatcher.isDispatching());
        EXPECT_EQ(gone.calls.load(), takeBack ? 0 : 2);
        Walk(dispatcher);
        EXPECT_EQ(dispatcher.entryCount(), takeBack ? 3u : 4u) << "a cleared entry went at the maker's next walk end";
    }
}

// A change away from the home while the home's walk stands pays for one
// barrier that finds the walk, and the next waits for twice the work: many
// changes during one long walk pay for a few.
TEST(DispatcherHome, ChangesDuringAStandingHomeWalkPayForFewBarriers)
{
    KVTAppMessageDispatcher dispatcher;
    Pausing standing;
    dispatcher.registerMessageHandler(&standing);
    const Comers comers = MakeComers(1000);
    standing.act = [&] {
        for (const auto& comer : comers) {
            dispatcher.registerMessageHandler(comer.get());
            dispatcher.unregisterMessageHandler(comer.get());
        }
    };
    Walk(dispatcher);
    EXPECT_LT(dispatcher.awayBarrierCount(), 20u) << "for 2000 changes during the walk";
    EXPECT_EQ(dispatcher.entryCount(), 1u) << "the cleared entries went at the walk's end";
    for (const auto& comer : comers)
        EXPECT_EQ(comer->calls.load(), 0);
}

namespace {

// Makes membarrier's `command` fail with EPERM for this process from here
// on, as a sandbox's filter may; the other commands still answer.
[[maybe_unused]] bool RefuseMembarrier(unsigned command)
{
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_membarrier, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, command, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// Runs `child` in a forked process, which exits with its result.
[[maybe_unused]] int InChild(const std::function<int()>& child)
{
    const pid_t pid = fork();
    if (pid == 0)
        _exit(child());
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace

// Where the kernel lists the barrier but a filter refuses its registration
// or the barrier itself from the start, no dispatcher takes a home: changes
// away from an idle maker stay bounded.
TEST(DispatcherHome, ARefusedBarrierLeavesNoHome)
{
#if KVT_THREAD_SANITIZER
    GTEST_SKIP() << "no barrier is issued under the thread sanitizer";
#else
    const struct {
        const char* name;
        unsigned command;
    } cases[] = {
        {"registration refused", MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED},
        {"barrier refused", MEMBARRIER_CMD_PRIVATE_EXPEDITED},
    };
    // A filter naming no test would let the child pass having run nothing.
    const auto registered = [](const char* suite, const char* test) {
        const ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
        for (int i = 0; i < unit.total_test_suite_count(); ++i) {
            const ::testing::TestSuite& each = *unit.GetTestSuite(i);
            if (std::string_view(each.name()) != suite)
                continue;
            for (int j = 0; j < each.total_test_count(); ++j)
                if (std::string_view(each.GetTestInfo(j)->name()) == test)
                    return true;
        }
        return false;
    };
    ASSERT_TRUE(registered("DispatcherHome", "ChangesAwayFromAnIdleHomeKeepTheRegistrySmall"));
    for (const auto& refused : cases) {
        SCOPED_TRACE(refused.name);
        const int status = InChild([&] {
            if (!RefuseMembarrier(refused.command))
                return 100;
            char self[] = "/proc/self/exe";
            char filter[] = "--gtest_filter=DispatcherHome.ChangesAwayFromAnIdleHomeKeepTheRegistrySmall";
            char* argv[] = {self, filter, nullptr};
            execv(self, argv);
            return 101;
        });
        EXPECT_EQ(status, 0);
    }
#endif
}

// A barrier refused once the process runs gives that dispatcher's home up:
// the maker's next walk leaves it, and changes away are bounded from then
// on.
TEST(DispatcherHome, ABarrierRefusedLaterGivesTheHomeUp)
{
#if KVT_THREAD_SANITIZER
    GTEST_SKIP() << "no barrier is issued under the thread sanitizer";
#else
    const int status = InChild([] {
        KVTAppMessageDispatcher dispatcher;
        Counted<Available> stays(-1);
        dispatcher.registerMessageHandler(&stays);
        Walk(dispatcher);
        if (!RefuseMembarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED))
            return 100;
        const Comers before = MakeComers(100), after = MakeComers(1000), onLater = MakeComers(1000);
        ChangeAway(dispatcher, before);
        const std::size_t barriers = dispatcher.awayBarrierCount();
        if (barriers != 1)
            return 1;
        Walk(dispatcher);
        if (dispatcher.entryCount() != 1)
            return 2;
        if (ChangeAway(dispatcher, after) >= 100)
            return 3;
        if (dispatcher.awayBarrierCount() != barriers)
            return 4;
        Walk(dispatcher);
        if (stays.calls.load() != 3 || dispatcher.entryCount() != 1)
            return 5;
        // No dispatcher made since takes a home.
        KVTAppMessageDispatcher later;
        later.registerMessageHandler(&stays);
        Walk(later);
        return ChangeAway(later, onLater) < 100 && later.awayBarrierCount() == 0 ? 0 : 6;
    });
    EXPECT_EQ(status, 0);
#endif
}
