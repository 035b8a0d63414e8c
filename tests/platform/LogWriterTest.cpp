#include "platform/kernel/Files.h"
#include "platform/kernel/LogWriter.h"

#include "tests/platform/support/ScratchFolder.h"
#include "tests/support/BlockedThread.h"
#include "tests/support/FileSizeLimit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>
#include <iterator>

namespace {

std::string BytesOf(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The clock and the sleeps of the one thread a test names, taken over: its
// monotonic clock moves only by the sleeps it asks for, each sleep is told
// through `slept`, and one kept asleep waits for a word through `woken`.
// Constant-initialized: the C library's own start may ask the clock.
struct LockWaitHooks {
    std::atomic<pid_t> thread{0};
    std::atomic<long> clock{0}; // ns
    std::atomic<bool> keptAsleep{false};
    int slept = -1, woken = -1; // eventfds, made by the test before it names a thread
};
constinit LockWaitHooks LockWait;

bool Hooked() { return LockWait.thread.load() != 0 && LockWait.thread.load() == KVTTest::KernelThreadId(); }

void Signal(int fd)
{
    const std::uint64_t one = 1;
    while (::write(fd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

// How long an append waits for a lock kept by another, and the step it
// sleeps between its tries.
constexpr long LockWaitFor = 300'000'000L, SleepStep = 1'000'000L; // ns

// Long enough for any loaded machine; reached only when the event is lost.
constexpr int EventBound = 60000; // ms

// Whether the event came (and was taken) within the bound, and not the
// other first, whose coming ends the wait too.
bool Await(int fd, const char* what, int other = -1)
{
    pollfd ready[] = {{fd, POLLIN, 0}, {other, POLLIN, 0}};
    int got = 0;
    while ((got = ::poll(ready, other >= 0 ? 2 : 1, EventBound)) < 0 && errno == EINTR) {
    }
    if (got == 0) {
        ADD_FAILURE() << what << " never came";
        return false;
    }
    std::uint64_t count = 0;
    return (ready[0].revents & POLLIN) != 0 && ::read(fd, &count, sizeof count) == sizeof count;
}

void Drain(int fd)
{
    pollfd ready{fd, POLLIN, 0};
    std::uint64_t count = 0;
    if (::poll(&ready, 1, 0) == 1) {
        EXPECT_EQ(::read(fd, &count, sizeof count), static_cast<ssize_t>(sizeof count));
    }
}

} // namespace

// The C library's, but for the hooked thread. Whole-program definitions:
// this file is a program of its own.
extern "C" int clock_gettime(clockid_t clock, struct timespec* now)
{
    if (clock == CLOCK_MONOTONIC && Hooked()) {
        const long at = LockWait.clock.load();
        now->tv_sec = at / 1'000'000'000L;
        now->tv_nsec = at % 1'000'000'000L;
        return 0;
    }
    return static_cast<int>(::syscall(SYS_clock_gettime, clock, now));
}

extern "C" int nanosleep(const struct timespec* request, struct timespec* left)
{
    if (!Hooked())
        return static_cast<int>(::syscall(SYS_nanosleep, request, left));
    LockWait.clock += request->tv_sec * 1'000'000'000L + request->tv_nsec;
    Signal(LockWait.slept);
    if (LockWait.keptAsleep.exchange(false))
        Await(LockWait.woken, "the word to wake");
    return 0;
}

TEST(LogWriter, AppendsUtf16LittleEndianWithoutAByteOrderMark)
{
    KVTTest::ScratchFolder folder;
    const std::string path = folder.path + "/viewer.log";
    const std::wstring wide = KVTPlatform::WidePath(path);
    ASSERT_TRUE(KVTPlatform::AppendWideText(wide.c_str(), L"A\u00e9"));
    // Above U+FFFF: a surrogate pair as the text holds it, and a wide
    // character beyond the units split into its pair.
    const wchar_t pair[] = {L'b', static_cast<wchar_t>(0xD83D), static_cast<wchar_t>(0xDE00), 0};
    ASSERT_TRUE(KVTPlatform::AppendWideText(wide.c_str(), pair));
    const wchar_t beyond[] = {static_cast<wchar_t>(0x1F600), 0};
    ASSERT_TRUE(KVTPlatform::AppendWideText(wide.c_str(), beyond));
    const std::string expected("A\0\xE9\0b\0\x3D\xD8\x00\xDE\x3D\xD8\x00\xDE", 14);
    EXPECT_EQ(BytesOf(path), expected);
}

TEST(LogWriter, ASurrogateWithoutItsPartnerIsWrittenAsTheReplacementCharacter)
{
    // A package's name with a byte that is not UTF-8 reaches the log as a
    // lone low surrogate (U+DC00 plus the byte).
    const wchar_t lowAlone[] = {L'z', static_cast<wchar_t>(0xDCE4), L'.', 0};
    const wchar_t highAtEnd[] = {L'z', static_cast<wchar_t>(0xD83D), 0};
    const wchar_t highBeforeText[] = {static_cast<wchar_t>(0xD83D), L'x', 0};
    const wchar_t reversed[] = {static_cast<wchar_t>(0xDE00), static_cast<wchar_t>(0xD83D), 0};
    const struct {
        const char* name;
        const wchar_t* text;
        std::string bytes;
    } cases[] = {
        {"low alone", lowAlone, std::string("z\0\xFD\xFF.\0", 6)},
        {"high at the end", highAtEnd, std::string("z\0\xFD\xFF", 4)},
        {"high before text", highBeforeText, std::string("\xFD\xFFx\0", 4)},
        {"low before high", reversed, std::string("\xFD\xFF\xFD\xFF", 4)},
    };
    for (const auto& c : cases) {
        KVTTest::ScratchFolder folder;
        const std::string path = folder.path + "/job.log";
        ASSERT_TRUE(KVTPlatform::AppendWideText(KVTPlatform::WidePath(path).c_str(), c.text)) << c.name;
        EXPECT_EQ(BytesOf(path), c.bytes) << c.name;
    }
}

TEST(LogWriter, AnUnopenablePathWritesNothing)
{
    EXPECT_FALSE(KVTPlatform::AppendWideText(L"/nonexistent-folder/viewer.log", L"line"));
    EXPECT_FALSE(KVTPlatform::AppendWideText(L"", L"line"));
    EXPECT_FALSE(KVTPlatform::AppendWideText(nullptr, L"line"));
    EXPECT_EQ(KVTPlatform::WriteWideText(nullptr, L"line"), -1);
}

TEST(LogWriter, ALinkOrAFifoIsRefusedAndANewLogGetsTheUmasksMode)
{
    KVTTest::ScratchFolder folder;
    const std::string notes = folder.path + "/notes.txt";
    std::ofstream(notes) << "mine";
    const std::string link = folder.path + "/job.log";
    ASSERT_EQ(symlink(notes.c_str(), link.c_str()), 0);
    const std::string fifo = folder.path + "/pipe.log";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        std::string path;
        const wchar_t* reason;
    } cases[] = {{link, L"a symbolic link, which a log does not follow"}, {fifo, L"not a regular file"}};
    for (const auto& c : cases) {
        const std::wstring wide = KVTPlatform::WidePath(c.path);
        std::wstring reason;
        EXPECT_FALSE(KVTPlatform::AppendWideText(wide.c_str(), L"line", &reason)) << c.path;
        EXPECT_EQ(reason, c.reason) << c.path;
    }
    EXPECT_EQ(BytesOf(notes), "mine");

    // A new log gets the mode the umask leaves, as every output does.
    for (const mode_t mask : {mode_t(0), mode_t(022), mode_t(077)}) {
        const mode_t before = umask(mask);
        const std::string fresh = folder.path + "/fresh-" + std::to_string(mask) + ".log";
        const std::wstring wide = KVTPlatform::WidePath(fresh);
        EXPECT_TRUE(KVTPlatform::AppendWideText(wide.c_str(), L"line"));
        umask(before);
        struct stat info {};
        ASSERT_EQ(stat(fresh.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0666u & ~mask) << "umask " << mask;
    }
}

// A text the file cannot take whole (the file-size limit, as a full disk)
// fails with the system's reason, and what was written of it is taken
// back: the log ends with the last whole text.
TEST(LogWriter, ATextCutShortFailsAndIsTakenBack)
{
    KVTTest::ScratchFolder folder;
    const std::string path = folder.path + "/viewer.log";
    const std::wstring wide = KVTPlatform::WidePath(path);
    ASSERT_TRUE(KVTPlatform::AppendWideText(wide.c_str(), L"whole"));
    std::wstring reason;
    {
        const KVTTest::FileSizeLimit limit(13); // room for a unit and a half of the next text
        ASSERT_TRUE(limit.set());
        EXPECT_FALSE(KVTPlatform::AppendWideText(wide.c_str(), L"next", &reason));
    }
    EXPECT_EQ(reason, L"File too large");
    EXPECT_EQ(BytesOf(path), std::string("w\0h\0o\0l\0e\0", 10));
}

// A text is appended and taken back under the log's lock: while another
// writer holds it, the append waits and writes nothing, so a take-back
// never takes another's text with it; a lock kept past a short wait is
// written past, so a process that keeps it does not stop the log. The
// append's clock stands still but for its sleeps, each of which it tells:
// released, the append is kept in its first sleep until the lock is let go,
// so no time that passes meanwhile can end its wait.
TEST(LogWriter, AnAppendWaitsForTheLogsLock)
{
    for (const bool released : {true, false}) {
        SCOPED_TRACE(released ? "released while the append waits" : "held throughout");
        KVTTest::ScratchFolder folder;
        const std::string path = folder.path + "/viewer.log";
        const std::wstring wide = KVTPlatform::WidePath(path);
        const int held = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(held, 0);
        ASSERT_EQ(::flock(held, LOCK_EX), 0);
        for (int* event : {&LockWait.slept, &LockWait.woken})
            if (*event < 0)
                *event = ::eventfd(0, EFD_CLOEXEC);
        const int finished = ::eventfd(0, EFD_CLOEXEC);
        ASSERT_GE(finished, 0);
        ASSERT_GE(LockWait.slept, 0);
        ASSERT_GE(LockWait.woken, 0);
        LockWait.clock = 0;
        LockWait.keptAsleep = released;
        std::atomic<bool> appended{false};
        std::thread append([&] {
            LockWait.thread = KVTTest::KernelThreadId();
            appended = KVTPlatform::AppendWideText(wide.c_str(), L"two");
            LockWait.thread = 0;
            Signal(finished);
        });
        // An append that does not wait ends without sleeping.
        const bool waited = Await(LockWait.slept, "the append's first sleep or its end", finished);
        const std::string meanwhile = BytesOf(path);
        const bool doneWhileHeld = !released && Await(finished, "the append's end");
        ::close(held);
        Signal(LockWait.woken);
        append.join();
        // Only the sleeps move the append's clock: held, it gave up once
        // the whole wait had passed, within a sleep's step of it.
        const long waitedFor = LockWait.clock.load();
        ::close(finished);
        EXPECT_TRUE(waited) << "the append did not wait for the lock";
        if (released) {
            EXPECT_EQ(meanwhile, "");
        } else {
            EXPECT_TRUE(doneWhileHeld) << "the append waited for good";
            EXPECT_GE(waitedFor, LockWaitFor);
            EXPECT_LE(waitedFor, LockWaitFor + SleepStep);
        }
        EXPECT_TRUE(appended);
        EXPECT_EQ(BytesOf(path), std::string("t\0w\0o\0", 6));
        // What the released case's word left unread goes before the next.
        Drain(LockWait.slept);
        Drain(LockWait.woken);
    }
}
