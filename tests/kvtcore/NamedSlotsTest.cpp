#include "kvtcore/posix/NamedSlots.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

using namespace KVTCore;

namespace {

using Slots = KVTNamedSlots<4, 16>;

// The process the handler runs in, and another.
constexpr pid_t Self = 100;
constexpr pid_t Parent = 99;

int Fill(Slots& slots, const char* name, pid_t owner = Self)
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
// whole or being compared, only its own.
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
    const char* name = slots->take(parents, Parent);
    EXPECT_STREQ(name ? name : "(none)", "parent's");
}
