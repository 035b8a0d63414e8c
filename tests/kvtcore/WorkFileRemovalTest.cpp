// A signal that comes while a named work file's name goes (removed, or
// moved into place) finds it unregistered once it is gone: a name another
// process makes again meanwhile stays theirs. Made by the program's own
// unlink, rename and renameat2, which make the name again and raise
// SIGTERM right after the name went.

#include "kvtcore/File.h"
#include "kvtcore/WorkFile.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <fcntl.h>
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

} // namespace

extern "C" int unlink(const char* name)
{
    const int done = static_cast<int>(::syscall(SYS_unlinkat, AT_FDCWD, name, 0));
    if (done == 0)
        makeAgainThenSignal(Removed, name);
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

} // namespace

TEST(WorkFileRemoval, ANameMadeAgainAfterItWentIsNotRemovedByTheSignal)
{
    for (const Going going : {Removed, Moved, MovedRefusing}) {
        SCOPED_TRACE(going == Removed ? "discarded" : going == Moved ? "put in place" : "put in place, replacing nothing");
        std::string pattern = (fs::temp_directory_path() / "kvt-workfile-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        const fs::path folder = pattern;
        const std::string target = (folder / "out.kvt").string();
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const auto existing =
                going == MovedRefusing ? KVTCore::KVTWorkFile::Existing::Refuse : KVTCore::KVTWorkFile::Existing::Replace;
            KVTCore::KVTWorkFile work(KVTCore::KVTFile(target.c_str()), existing, false);
            std::unique_ptr<KVTCore::KVTFileDescriptor> descriptor(work.openDescriptor());
            descriptor->write("ours", 4);
            descriptor->close();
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
