// Where a resource-available answer's block comes from, counted by the
// global operator new this program replaces: a thread keeps the block of
// the answer it dropped last, but not once its own objects have ended, nor
// under the sanitizers (which must see a use of a deleted answer).

#include "kvtapp/FrameworkMessages.h"
#include "kvtcore/Sanitizers.h"
#include "tests/support/FailingNothrowNew.h"

#include <gtest/gtest.h>

#include <new>
#include <thread>

using namespace KVTApplicationFramework;

namespace {

using Answer = KVTAppResourceAvailableMessage::Response;

constexpr bool Sanitized = KVT_ADDRESS_SANITIZER || KVT_THREAD_SANITIZER;

// The heap's allocations made by an answer made and deleted, by either form.
struct Made {
    int plain = -1;
    int nothrow = -1;
};

Made AnswersMade()
{
    Made made;
    made.plain = AllocationsOf([] { delete new Answer(true); });
    made.nothrow = AllocationsOf([] { delete new (std::nothrow) Answer(true); });
    return made;
}

// A thread's object made before the thread's kept block, so ending after
// it, that makes answers as it ends.
struct AnswersAtTheEnd {
    Made* made = nullptr;
    ~AnswersAtTheEnd()
    {
        if (made != nullptr)
            *made = AnswersMade();
    }
};

thread_local AnswersAtTheEnd answersAtTheEnd;

} // namespace

TEST(AnswerBlock, ALiveThreadMakesItsNextAnswerInTheBlockItKept)
{
    Made made;
    std::thread([&made] {
        delete new Answer(false);
        made = AnswersMade();
    }).join();
    EXPECT_EQ(made.plain, Sanitized ? 1 : 0);
    EXPECT_EQ(made.nothrow, Sanitized ? 1 : 0);
}

TEST(AnswerBlock, AnAnswerMadeAfterTheThreadsKeptBlockEndedComesFromTheHeap)
{
    Made made;
    std::thread([&made] {
        answersAtTheEnd.made = &made;
        delete new Answer(false);
    }).join();
    EXPECT_EQ(made.plain, 1);
    EXPECT_EQ(made.nothrow, 1);
}
