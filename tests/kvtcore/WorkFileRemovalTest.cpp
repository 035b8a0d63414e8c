// A signal that comes while a named work file's name goes (removed, or
// moved into place) finds it unregistered once it is gone: a name another
// process makes again meanwhile stays theirs. Made by the program's own
// unlink, rename and renameat2, which make the name again and raise
// SIGTERM right after the name went. The same unlink holds the handler
// right after it removed a name, while another thread tries to put a file
// in place under it.

#include "kvtcore/Exception.h"
#include "kvtcore/File.h"
#include "kvtcore/WorkFile.h"

#include "tests/support/DefaultSignals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

enum Going { None, Removed, Moved, MovedRefusing };
std::atomic<int> armed{None};

// Another process's file under the name that went, then the signal.
void makeAgainThenSignal(Going going, const char* name) noexcept
{
    int expected = going;
    if (!armed.compare_exchange_strong(expected, None))
        return;
    const int fd = ::open(name, O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0 || ::write(fd, "theirs", 6) != 6)
        ::_exit(2);
    ::close(fd);
    ::raise(SIGTERM);
}

// The name whose removal lets another thread try to put a file in place
// under it (told through `removed`), and is held until it has (`tried`).
std::atomic<bool> holdArmed{false};
char heldName[PATH_MAX];
int removed[2] = {-1, -1}, tried[2] = {-1, -1};

void holdWhileAPutInPlaceTries(const char* name) noexcept
{
    bool expected = true;
    if (std::strcmp(name, heldName) != 0 || !holdArmed.compare_exchange_strong(expected, false))
        return;
    char byte = 0;
    pollfd done{tried[0], POLLIN, 0};
    if (::write(removed[1], &byte, 1) != 1 || ::poll(&done, 1, 60000) != 1 || ::read(tried[0], &byte, 1) != 1)
        ::_exit(4);
}

} // namespace

extern "C" int unlink(const char* name)
{
    const int done = static_cast<int>(::syscall(SYS_unlinkat, AT_FDCWD, name, 0));
    if (done == 0) {
        makeAgainThenSignal(Removed, name);
        holdWhileAPutInPlaceTries(name);
    }
    return done;
}

extern "C" int rename(const char* from, const char* to)
{
    const int done = static_cast<int>(::syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, 0));
    if (done == 0)
        makeAgainThenSignal(Moved, from);
    return done;
}

extern "C" int renameat2(int fromAt, const char* from, int toAt, const char* to, unsigned flags)
{
    const int done = static_cast<int>(::syscall(SYS_renameat2, fromAt, from, toAt, to, flags));
    if (done == 0)
        makeAgainThenSignal(MovedRefusing, from);
    return done;
}

namespace {

std::string fileText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A new folder of the test's own under the temporary one ("" when none).
fs::path newFolder()
{
    std::string pattern = (fs::temp_directory_path() / "kvt-workfile-XXXXXX").string();
    return ::mkdtemp(pattern.data()) != nullptr ? fs::path(pattern) : fs::path();
}

void writeOurs(KVTCore::KVTWorkFile& work)
{
    std::unique_ptr<KVTCore::KVTFileDescriptor> descriptor(work.openDescriptor());
    descriptor->write("ours", 4);
    descriptor->close();
}

} // namespace

TEST(WorkFileRemoval, ANameMadeAgainAfterItWentIsNotRemovedByTheSignal)
{
    for (const Going going : {Removed, Moved, MovedRefusing}) {
        SCOPED_TRACE(going == Removed ? "discarded" : going == Moved ? "put in place" : "put in place, replacing nothing");
        const fs::path folder = newFolder();
        ASSERT_FALSE(folder.empty());
        const std::string target = (folder / "out.kvt").string();
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const auto existing =
                going == MovedRefusing ? KVTCore::KVTWorkFile::Existing::Refuse : KVTCore::KVTWorkFile::Existing::Replace;
            KVTCore::KVTWorkFile work(KVTCore::KVTFile(target.c_str()), existing, false);
            writeOurs(work);
            armed.store(going);
            if (going == Removed)
                work.discard();
            else
                work.commit();
            ::_exit(3); // the signal ends it first
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "status " << status;
        std::set<std::string> names, theirs;
        for (const auto& entry : fs::directory_iterator(folder)) {
            names.insert(entry.path().filename().string());
            if (fileText(entry.path()) == "theirs")
                theirs.insert(entry.path().filename().string());
        }
        const bool moved = going != Removed;
        EXPECT_EQ(names.size(), moved ? 2u : 1u);
        EXPECT_EQ(theirs.size(), 1u) << "the name made again was removed";
        EXPECT_EQ(fileText(target), moved ? "ours" : "");
        fs::remove_all(folder);
    }
}

// A work file put in place over another one's name (a snapshot saved over
// the name it reserved) by a thread that comes to it once a signal's
// handler has removed that name: nothing is made again under it, which the
// handler has passed and the signal's end would leave. Without a name the
// work file is linked into place, with one it is renamed.
TEST(WorkFileRemoval, NothingIsPutInPlaceUnderANameTheSignalRemoved)
{
    for (const bool unnamed : {true, false}) {
        SCOPED_TRACE(unnamed ? "linked into place" : "renamed into place");
        const fs::path folder = newFolder();
        ASSERT_FALSE(folder.empty());
        const std::string target = (folder / "snapshot").string();
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            KVTCore::KVTWorkFile reserved(KVTCore::KVTFile(target.c_str()), false);
            KVTCore::KVTWorkFile over(KVTCore::KVTFile(reserved.name().c_str()),
                                      KVTCore::KVTWorkFile::Existing::Replace, unnamed);
            writeOurs(over);
            if (reserved.name().size() >= sizeof heldName || ::pipe2(removed, O_CLOEXEC) != 0 ||
                ::pipe2(tried, O_CLOEXEC) != 0)
                ::_exit(2);
            std::strcpy(heldName, reserved.name().c_str());
            std::thread([&over] {
                sigset_t all;
                sigfillset(&all);
                ::pthread_sigmask(SIG_BLOCK, &all, nullptr);
                char byte = 0;
                if (::read(removed[0], &byte, 1) != 1)
                    ::_exit(5);
                try {
                    over.commit();
                } catch (const KVTCore::KVTException&) {
                }
                if (::write(tried[1], &byte, 1) != 1)
                    ::_exit(5);
                for (;;)
                    ::pause(); // the signal ends the process
            }).detach();
            holdArmed.store(true);
            ::raise(SIGTERM);
            ::_exit(3); // the signal ends it first
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "status " << status;
        for (const auto& entry : fs::directory_iterator(folder))
            ADD_FAILURE() << "left " << entry.path() << ": " << fileText(entry.path());
        fs::remove_all(folder);
    }
}
