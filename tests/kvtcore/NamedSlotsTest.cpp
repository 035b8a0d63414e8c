#include "kvtcore/posix/NamedSlots.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace KVTCore;

namespace {

using Slots = KVTNamedSlots<4, 16>;

// A process's mark: its id, its namespace's file, its start and its forks
// (an ancestor's are fewer).
constexpr KVTProcessMark Mark(pid_t id, ino_t space = 4026531836, unsigned long long started = 500,
                              unsigned forks = 1)
{
    return {id, 4, space, started, true, forks};
}

// The process the handler runs in, and another.
constexpr KVTProcessMark Self = Mark(100);
constexpr KVTProcessMark Parent = Mark(99);

// Self's marks read in part: without /proc, without its start, and one of
// another namespace's device.
constexpr KVTProcessMark WithoutProc{100, 0, 0, 0, false, 1};
constexpr KVTProcessMark Unstarted = Mark(100, 4026531836, 0);
constexpr KVTProcessMark OtherDevice{100, 5, 4026531836, 500, true, 1};

int Fill(Slots& slots, const char* name, const KVTProcessMark& owner = Self)
{
    return slots.fill(name, std::strlen(name), owner);
}

std::string Taken(Slots& slots, int slot)
{
    const char* name = slots.take(slot, Self);
    return name ? name : "(none)";
}

} // namespace

// The handler reads no slot its maker is writing, and a slot it took is
// refilled by no late maker: released, forgotten or claimed, it stays the
// handler's.
TEST(NamedSlotsTest, TheHandlerTakesWholeNamesOnlyAndForGood)
{
    auto slots = std::make_unique<Slots>();
    const int slot = slots->claim();
    ASSERT_EQ(slot, 0);
    std::strcpy(slots->room(slot), "half");
    slots->own(slot, Self);
    EXPECT_EQ(Taken(*slots, slot), "(none)");
    EXPECT_EQ(slots->state(slot), Slots::Filling);
    slots->ready(slot);
    EXPECT_EQ(Taken(*slots, slot), "half");
    EXPECT_EQ(Taken(*slots, slot), "half"); // a second handler's

    slots->release(slot);
    EXPECT_FALSE(slots->forget("half"));
    EXPECT_FALSE(slots->hold(slot));
    EXPECT_EQ(slots->state(slot), Slots::Taken);
    for (int i = 1; i < Slots::SlotCount; ++i)
        EXPECT_EQ(slots->claim(), i);
    EXPECT_EQ(slots->claim(), -1);
    EXPECT_EQ(slots->state(slot), Slots::Taken);
}

// A name a forget is comparing is whole: the handler takes it, and the
// compare's end leaves it taken, whichever way the compare went.
TEST(NamedSlotsTest, TheHandlerTakesANameBeingCompared)
{
    for (bool forgotten : {false, true}) {
        SCOPED_TRACE(forgotten);
        auto slots = std::make_unique<Slots>();
        const int slot = Fill(*slots, "a");
        ASSERT_TRUE(slots->hold(slot));
        EXPECT_EQ(Taken(*slots, slot), "a");
        slots->unhold(slot, forgotten);
        slots->release(slot);
        EXPECT_EQ(slots->state(slot), Slots::Taken);
    }
}

// A slot its maker releases while a forget compares it is no name to
// remove, and is refilled only once the compare has ended.
TEST(NamedSlotsTest, AReleaseDuringACompareFreesTheSlotAfterIt)
{
    auto slots = std::make_unique<Slots>();
    const int first = Fill(*slots, "a");
    const int second = Fill(*slots, "b");
    ASSERT_TRUE(slots->hold(first));
    slots->release(first);
    EXPECT_EQ(slots->state(first), Slots::Released);
    EXPECT_EQ(Taken(*slots, first), "(none)");
    // Whichever way the compare went, it does not bring the name back.
    slots->unhold(first, false);
    EXPECT_EQ(slots->state(first), Slots::Free);
    EXPECT_EQ(Fill(*slots, "c"), first);
    EXPECT_EQ(Taken(*slots, first), "c");
    EXPECT_EQ(Taken(*slots, second), "b");
}

TEST(NamedSlotsTest, ForgetFreesTheSlotOfTheName)
{
    auto slots = std::make_unique<Slots>();
    for (const char* name : {"a", "b", "c", "d"})
        EXPECT_GE(Fill(*slots, name), 0);
    EXPECT_EQ(Fill(*slots, "e"), -1);
    EXPECT_TRUE(slots->forget("b"));
    EXPECT_FALSE(slots->forget("b"));
    EXPECT_FALSE(slots->forget("e"));
    EXPECT_EQ(slots->state(1), Slots::Free);
    EXPECT_EQ(Fill(*slots, "e"), 1);
    for (int slot : {0, 2, 3})
        EXPECT_EQ(slots->state(slot), Slots::Ready);
    slots->release(2);
    EXPECT_EQ(Taken(*slots, 2), "(none)");
    EXPECT_EQ(Taken(*slots, 1), "e");
}

// A forked child's handler is given none of the names its parent made,
// whole or being compared, only its own, and leaves theirs as they were (a
// vfork's child shares its parent's table).
TEST(NamedSlotsTest, TheHandlerIsGivenOnlyItsOwnProcessesNames)
{
    auto slots = std::make_unique<Slots>();
    const int parents = Fill(*slots, "parent's", Parent);
    const int compared = Fill(*slots, "compared", Parent);
    const int own = Fill(*slots, "own");
    ASSERT_TRUE(slots->hold(compared));
    EXPECT_EQ(Taken(*slots, parents), "(none)");
    EXPECT_EQ(Taken(*slots, compared), "(none)");
    EXPECT_EQ(Taken(*slots, own), "own");
    EXPECT_EQ(slots->state(parents), Slots::Ready);
    EXPECT_EQ(slots->state(compared), Slots::Compared);
    slots->unhold(compared, true);
    EXPECT_EQ(slots->state(compared), Slots::Free);
    slots->release(parents);
    EXPECT_EQ(Fill(*slots, "again", Parent), parents);
    const char* name = slots->take(parents, Parent);
    EXPECT_STREQ(name ? name : "(none)", "again");
}

// A name is given only to the process that made it, told by all both marks
// read: an ancestor (fewer forks) under the same id, with or without /proc
// and whatever start either read, the same id in another namespace, a later
// process under a gone one's id, or a mark with a namespace the other
// lacks, is another's. A start one did not read does not tell: left is a
// bare clone's gone parent (the same forks) where a start was not read.
TEST(NamedSlotsTest, TheHandlerIsGivenNoNameOfAProcessItCannotTellFromItself)
{
    constexpr KVTProcessMark childWithoutProc{101, 0, 0, 0, false, 1};
    constexpr KVTProcessMark ancestorWithoutProc{100, 0, 0, 0, false, 0};
    const struct {
        const char* what;
        KVTProcessMark owner, handler;
        bool given;
    } cases[] = {
        {"itself", Self, Self, true},
        {"another namespace", Mark(100, 4026532174), Self, false},
        {"another namespace's device", OtherDevice, Self, false},
        {"another namespace, no start read", Mark(100, 4026532174, 0), Self, false},
        {"a gone process of the id", Mark(100, 4026531836, 400), Self, false},
        {"a gone ancestor of the id", Mark(100, 4026531836, 400, 0), Self, false},
        {"a gone ancestor of the id, the handler's start not read", Mark(100, 4026531836, 400, 0), Unstarted, false},
        {"a gone ancestor of the id, neither start read", Mark(100, 4026531836, 0, 0), Unstarted, false},
        {"a gone ancestor of the id, its start not read", Mark(100, 4026531836, 0, 0), Self, false},
        {"an ancestor in another namespace, the same start", Mark(100, 4026532174, 500, 0), Self, false},
        {"a maker whose start was not read", Unstarted, Self, true},
        {"a handler whose start was not read", Self, Unstarted, true},
        {"neither start read", Unstarted, Unstarted, true},
        {"a bare clone's gone parent, a start not read", Mark(100, 4026531836, 400), Unstarted, true},
        {"a maker without /proc", WithoutProc, Self, false},
        {"a handler without /proc", Self, WithoutProc, false},
        {"neither with /proc, the same id", WithoutProc, WithoutProc, true},
        {"neither with /proc, a forked child", WithoutProc, childWithoutProc, false},
        {"neither with /proc, an ancestor of the id", ancestorWithoutProc, WithoutProc, false},
    };
    for (const auto& c : cases) {
        auto slots = std::make_unique<Slots>();
        const int slot = Fill(*slots, "name", c.owner);
        const char* name = slots->take(slot, c.handler);
        EXPECT_EQ(name != nullptr, c.given) << c.what;
        EXPECT_EQ(slots->state(slot), c.given ? Slots::Taken : Slots::Ready) << c.what;
    }
}

// A mark that lost its start takes the one kept whole for its id and
// namespace, once a mark was kept in the process; a fork's child keeps its
// own over its parent's. Anything else stays as read.
TEST(NamedSlotsTest, AMarkThatLostItsStartTakesTheWholeOneKeptForItsProcess)
{
    const struct {
        const char* what;
        std::vector<KVTProcessMark> kept;
        KVTProcessMark read;
        unsigned long long started;
    } cases[] = {
        {"none kept", {}, Unstarted, 0},
        {"its own kept", {Self}, Unstarted, 500},
        {"kept once: a later one of the id is not taken", {Self, Mark(100, 4026531836, 400)}, Unstarted, 500},
        {"a mark not whole is not kept", {Unstarted, Mark(100, 0, 0)}, Unstarted, 0},
        {"the parent's kept", {Parent}, Unstarted, 0},
        {"a fork's child's own kept after its parent's", {Parent, Self}, Unstarted, 500},
        {"another namespace's kept", {Mark(100, 4026532174)}, Unstarted, 0},
        {"another namespace device's kept", {OtherDevice}, Unstarted, 0},
        {"a start read stays", {Mark(100, 4026531836, 400)}, Self, 500},
        {"read without /proc", {Self}, WithoutProc, 0},
    };
    for (const auto& c : cases) {
        KVTWholeMark whole;
        for (const KVTProcessMark& mark : c.kept)
            whole.keep(mark);
        const KVTProcessMark completed = whole.completed(c.read);
        EXPECT_EQ(completed.started, c.started) << c.what;
        KVTProcessMark expected = c.read;
        expected.started = c.started;
        EXPECT_TRUE(completed.is(expected)) << c.what << ": only the start changes";
    }
}

// The mark read from the system: this process's id, its namespace's file and
// the start the system gives, whatever the command's name holds; a forked
// child's is not its parent's. With no descriptor left, all but the start.
TEST(NamedSlotsTest, AProcessMarkIsReadFromTheSystem)
{
    const pid_t limited = ::fork();
    ASSERT_GE(limited, 0);
    if (limited == 0) {
        const struct rlimit none {0, 0};
        ::setrlimit(RLIMIT_NOFILE, &none);
        const KVTProcessMark mark = KVTProcessMark::OfThisProcess();
        ::_exit(mark.known && mark.id == ::getpid() && mark.space != 0 && mark.started == 0 ? 0 : 1);
    }
    int limitedStatus = 0;
    ASSERT_EQ(::waitpid(limited, &limitedStatus, 0), limited);
    EXPECT_TRUE(WIFEXITED(limitedStatus) && WEXITSTATUS(limitedStatus) == 0) << limitedStatus;

    const KVTProcessMark parent = KVTProcessMark::OfThisProcess();
    for (const char* name : {"plain", "a) 1 2 3 4 5", "((", ") )"}) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::prctl(PR_SET_NAME, name);
            const KVTProcessMark mark = KVTProcessMark::OfThisProcess();
            std::ifstream in("/proc/self/stat");
            const std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            std::istringstream fields(line.substr(line.rfind(')') + 1));
            std::string field;
            for (int i = 0; i < 20; ++i)
                fields >> field;
            struct stat space {};
            ::stat("/proc/self/ns/pid", &space);
            int code = 0;
            code |= mark.known && mark.id == ::getpid() && mark.started != 0 ? 0 : 1;
            code |= mark.space == space.st_ino && mark.spaceDevice == space.st_dev ? 0 : 2;
            code |= std::to_string(mark.started) == field ? 0 : 4;
            code |= mark.is(mark) && !mark.is(parent) && !parent.is(mark) ? 0 : 8;
            ::_exit(code);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << name << ": status " << status << " (1 id, 2 namespace, 4 start, 8 compare)";
    }
    EXPECT_TRUE(parent.known);
}
