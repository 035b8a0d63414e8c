/*
 * Counts constructions and destructions of one type to check when KVTThreadKept makes and frees a
 * thread's object. The exit case runs in a forked child, whose exit status carries the result
 * back.
 */
#include "kvtcore/ThreadKept.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using KVTCore::KVTThreadKept;

namespace {

std::atomic<int> made{0}, freed{0};

struct Counted {
    Counted() { ++made; }
    ~Counted() { ++freed; }
};

void touch()
{
    KVTThreadKept<Counted>::get();
}

void check()
{
    // Compares the counts with each other because the child inherits whatever they were at the
    // fork.
    std::_Exit(made == freed ? 0 : 1);
}

TEST(ThreadKept, EachThreadKeepsItsOwnUntilItEnds)
{
    Counted* first = nullptr;
    Counted* again = nullptr;
    std::thread other([&] {
        first = KVTThreadKept<Counted>::get();
        again = KVTThreadKept<Counted>::get();
    });
    other.join();
    // The object was freed when its thread ended, so the pointers may only be compared here, not
    // followed.
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(again, first);
    EXPECT_EQ(made, 1);
    EXPECT_EQ(freed, 1);
}

TEST(ThreadKept, NoneIsMadeOnceTheProgramsExitHasBegun)
{
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Exit ends the thread's own objects, then runs these, the last
        // registered first: a static's end asking for one, then the count.
        if (std::atexit(check) != 0 || std::atexit(touch) != 0)
            std::_Exit(2);
        std::exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
