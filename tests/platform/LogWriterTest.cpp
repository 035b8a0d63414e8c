#include "platform/kernel/Files.h"
#include "platform/kernel/LogWriter.h"

#include "tests/platform/support/ScratchFolder.h"
#include "tests/support/BlockedThread.h"
#include "tests/support/FileSizeLimit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <fstream>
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

} // namespace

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
// written past, so a process that keeps it does not stop the log.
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
        std::atomic<pid_t> writer{0};
        std::atomic<bool> done{false}, appended{false};
        std::thread append([&] {
            writer = KVTTest::KernelThreadId();
            appended = KVTPlatform::AppendWideText(wide.c_str(), L"two");
            done = true;
        });
        // Its tries at the lock, or the steps between them.
        const auto waiting = [&] {
            std::ifstream in("/proc/self/task/" + std::to_string(writer.load()) + "/syscall");
            long number = -1;
            return static_cast<bool>(in >> number) && (number == SYS_flock || number == SYS_clock_nanosleep);
        };
        const bool waited = KVTTest::AwaitState([&] { return done || (writer != 0 && waiting()); }) && !done;
        const std::string meanwhile = BytesOf(path);
        const bool doneWhileHeld = !released && KVTTest::AwaitState([&] { return done.load(); });
        ::close(held);
        append.join();
        EXPECT_TRUE(waited) << "the append did not wait for the lock";
        if (released)
            EXPECT_EQ(meanwhile, "");
        else
            EXPECT_TRUE(doneWhileHeld) << "the append waited for good";
        EXPECT_TRUE(appended);
        EXPECT_EQ(BytesOf(path), std::string("t\0w\0o\0", 6));
    }
}
