#include "kvtcore/ProcessEnd.h"
#include "kvtcore/Sanitizers.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <dirent.h>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using KVTCore::leaveTeardownBehind;

namespace {

// What the program and the process it left behind did, as seen by the
// process that adopts the latter.
struct Seen {
    pid_t holder = -1;     // as the program was answered
    int programStatus = -1;
    int holderFiles = -1; // the descriptors the holder kept, as the program was answered
    pid_t adopted = -1;   // the one other process reaped
    int adoptedStatus = -1;
    bool nothingElse = false; // no third process to reap
};

bool readWhole(int fd, void* to, std::size_t size)
{
    auto* at = static_cast<char*>(to);
    while (size > 0) {
        const ssize_t n = ::read(fd, at, size);
        if (n <= 0)
            return false;
        at += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// The descriptors process holds, or -1.
int filesOf(pid_t process)
{
    DIR* folder = ::opendir(("/proc/" + std::to_string(process) + "/fd").c_str());
    if (!folder)
        return -1;
    int count = 0;
    while (const dirent* entry = ::readdir(folder))
        count += entry->d_name[0] != '.';
    ::closedir(folder);
    return count;
}

// A program that touches `megabytes` and then leaves its teardown behind
// for a peak of its own peak plus `above` kilobytes, run under a process
// that adopts what it leaves. The program tells the holder's id and the
// descriptors it keeps then, and ends (status 7) only when told to, so
// that the holder is there to count.
Seen runProgram(std::size_t megabytes, long above)
{
    int report[2];
    if (::pipe(report) != 0)
        return {};
    const pid_t adopter = ::fork();
    if (adopter == 0) {
        ::close(report[0]);
        Seen seen;
        int output[2], go[2];
        if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0 || ::pipe(output) != 0 || ::pipe(go) != 0)
            ::_exit(1);
        const pid_t program = ::fork();
        if (program == 0) {
            ::close(output[0]);
            ::close(go[1]);
            const std::size_t size = megabytes << 20;
            void* memory = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (memory == MAP_FAILED)
                ::_exit(1);
            std::memset(memory, 1, size);
            rusage usage{};
            ::getrusage(RUSAGE_SELF, &usage);
            const pid_t holder = leaveTeardownBehind(usage.ru_maxrss + above);
            const int files = holder > 0 ? filesOf(holder) : 0;
            if (::write(output[1], &holder, sizeof holder) != sizeof holder ||
                ::write(output[1], &files, sizeof files) != sizeof files)
                ::_exit(1);
            ::close(output[1]);
            char byte = 0;
            while (::read(go[0], &byte, 1) < 0 && errno == EINTR)
                ;
            ::_exit(7);
        }
        ::close(output[1]);
        ::close(go[0]);
        if (!readWhole(output[0], &seen.holder, sizeof seen.holder) ||
            !readWhole(output[0], &seen.holderFiles, sizeof seen.holderFiles))
            seen.holder = -1;
        ::close(go[1]);
        int status = 0;
        if (::waitpid(program, &status, 0) == program && WIFEXITED(status))
            seen.programStatus = WEXITSTATUS(status);
        if (seen.holder > 0) {
            seen.adopted = ::waitpid(-1, &status, 0);
            if (seen.adopted > 0 && WIFEXITED(status))
                seen.adoptedStatus = WEXITSTATUS(status);
        }
        seen.nothingElse = ::waitpid(-1, &status, 0) < 0 && errno == ECHILD;
        const bool sent = ::write(report[1], &seen, sizeof seen) == sizeof seen;
        ::_exit(sent ? 0 : 1);
    }
    ::close(report[1]);
    Seen seen;
    const bool got = adopter > 0 && readWhole(report[0], &seen, sizeof seen);
    ::close(report[0]);
    int status = 0;
    if (adopter > 0)
        ::waitpid(adopter, &status, 0);
    EXPECT_TRUE(got && WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return seen;
}

} // namespace

TEST(ProcessEndTest, AProgramOverThePeakLeavesOneHolderThatEndsAfterIt)
{
    if (KVT_THREAD_SANITIZER)
        GTEST_SKIP() << "no holder under the thread sanitizer";
    const Seen seen = runProgram(32, -(16 << 10));
    EXPECT_GT(seen.holder, 0);
    // Its wait for the program's end alone: the program's output, pipes
    // and files closed, whose readers see their end with the program's.
    EXPECT_EQ(seen.holderFiles, 1);
    EXPECT_EQ(seen.programStatus, 7);
    EXPECT_EQ(seen.adopted, seen.holder);
    EXPECT_EQ(seen.adoptedStatus, 0);
    EXPECT_TRUE(seen.nothingElse);
}

TEST(ProcessEndTest, AProgramUnderThePeakLeavesNone)
{
    const Seen seen = runProgram(4, 16 << 10);
    EXPECT_EQ(seen.holder, 0);
    EXPECT_EQ(seen.programStatus, 7);
    EXPECT_TRUE(seen.nothingElse);
}
