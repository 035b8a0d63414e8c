#include "kvtcore/WorkFile.h"

#include "kvtcore/Exception.h"
#include "kvtcore/File.h"
#include "kvtcore/NamedFiles.h"
#include "kvtcore/String.h"
#include "tests/support/DefaultSignals.h"
#include "tests/support/Utf8Text.h"
#include "kvtcore/Sanitizers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sched.h>
#include <unistd.h>

using namespace KVTCore;
namespace fs = std::filesystem;

namespace {

// A fresh folder, removed with everything in it.
class Folder {
public:
    Folder()
    {
        std::string pattern = (fs::temp_directory_path() / "kvt-workfile-XXXXXX").string();
        EXPECT_NE(mkdtemp(pattern.data()), nullptr);
        _path = pattern;
    }
    ~Folder() { fs::remove_all(_path); }
    std::string file(const std::string& name) const { return _path + "/" + name; }
    std::set<std::string> names() const
    {
        std::set<std::string> out;
        for (const auto& entry : fs::directory_iterator(_path))
            out.insert(entry.path().filename().string());
        return out;
    }

private:
    std::string _path;
};

void writeFile(const std::string& path, const std::string& text, mode_t mode)
{
    std::ofstream(path, std::ios::binary) << text;
    ::chmod(path.c_str(), mode);
}

std::string fileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

mode_t modeOf(const std::string& path)
{
    struct stat status {};
    ::stat(path.c_str(), &status);
    return status.st_mode & 07777;
}

// Writes text through a work file of target and puts it in place.
void replace(const std::string& target, const std::string& text, bool unnamed)
{
    KVTWorkFile work(KVTFile(target.c_str()), unnamed);
    std::unique_ptr<KVTFileDescriptor> descriptor(work.openDescriptor());
    descriptor->write(text.data(), text.size());
    descriptor->close();
    work.commit();
}

// Whether this folder takes files without a name; without, every work file
// is a named one.
bool unnamedFilesWork(const Folder& folder)
{
    KVTWorkFile probe(KVTFile(folder.file("probe").c_str()), true);
    return probe.unnamed();
}

// A scratch folder whose out.kvt holds "before": the target a test's
// writer must leave as it was, with nothing beside it.
struct Before {
    Folder folder;
    const std::string target = folder.file("out.kvt");
    Before() { writeFile(target, "before", 0600); }
    void expectAsItWas() const
    {
        EXPECT_EQ(fileText(target), "before");
        EXPECT_EQ(folder.names(), std::set<std::string>{"out.kvt"});
    }
};

} // namespace

// A replaced file keeps its mode; a new one gets what the umask leaves.
TEST(WorkFile, TheTargetsModeOrTheNewFileMode)
{
    const struct {
        bool existing;
        mode_t before; // mode of the existing file, or the umask
        mode_t after;
    } cases[] = {{true, 0600, 0600}, {true, 0640, 0640}, {true, 0755, 0755},
                 {false, 022, 0644}, {false, 077, 0600}, {false, 002, 0664}};
    for (bool unnamed : {true, false}) {
        for (const auto& c : cases) {
            Folder folder;
            const std::string target = folder.file("out.kvt");
            mode_t mask = ::umask(c.existing ? 022 : c.before);
            if (c.existing)
                writeFile(target, "before", c.before);
            replace(target, "after", unnamed);
            ::umask(mask);
            EXPECT_EQ(fileText(target), "after");
            EXPECT_EQ(modeOf(target), c.after) << std::oct << c.before << " " << unnamed;
            EXPECT_EQ(folder.names(), std::set<std::string>{"out.kvt"});
        }
    }
}

// Bytes started to the disk as they are written, by ranges, to the end or
// past it, are taken by the system and put in place whole; a work file that
// is gone starts nothing and raises nothing.
TEST(WorkFile, BytesStartedToTheDiskAsWrittenArePutInPlaceWhole)
{
    const struct {
        long long offset, bytes; // of each start, after each piece
    } starts[] = {{0, 0}, {0, 4096}, {4096, 8192}, {8192, 0}, {(1 << 16) + 5, 3}, {1LL << 40, 1}};
    for (bool unnamed : {true, false}) {
        Folder folder;
        const std::string target = folder.file("out.pdf");
        std::string written;
        {
            KVTWorkFile work(KVTFile(target.c_str()), unnamed);
            std::unique_ptr<KVTFileDescriptor> descriptor(work.openDescriptor());
            for (std::size_t i = 0; i < std::size(starts); ++i) {
                const std::string piece(std::size_t(3000) + i * 7001, static_cast<char>('a' + i));
                descriptor->write(piece.data(), piece.size());
                descriptor->flush();
                written += piece;
                EXPECT_TRUE(work.startSync(starts[i].offset, starts[i].bytes)) << i;
            }
            descriptor->close();
            work.sync();
            work.commit();
            EXPECT_FALSE(work.startSync(0, 0)); // put in place: no file of its own left
        }
        EXPECT_EQ(fileText(target), written) << unnamed;
        EXPECT_EQ(folder.names(), std::set<std::string>{"out.pdf"}) << unnamed;
    }
}

// A link stays a link, through a chain and into another folder; what it
// names is replaced, and nothing is left in either folder.
TEST(WorkFile, LinksStayLinksAndTheirTargetIsReplaced)
{
    for (bool unnamed : {true, false}) {
        Folder folder, elsewhere;
        writeFile(elsewhere.file("real.kvt"), "before", 0640);
        fs::create_symlink(elsewhere.file("real.kvt"), folder.file("first"));
        fs::create_symlink("first", folder.file("out.kvt"));
        replace(folder.file("out.kvt"), "after", unnamed);
        EXPECT_TRUE(fs::is_symlink(folder.file("out.kvt")));
        EXPECT_TRUE(fs::is_symlink(folder.file("first")));
        EXPECT_EQ(fileText(elsewhere.file("real.kvt")), "after");
        EXPECT_EQ(modeOf(elsewhere.file("real.kvt")), 0640u);
        EXPECT_EQ(folder.names(), (std::set<std::string>{"first", "out.kvt"}));
        EXPECT_EQ(elsewhere.names(), std::set<std::string>{"real.kvt"});

        // A link that names nothing yet: the file is made where it points.
        fs::create_symlink(elsewhere.file("new.kvt"), folder.file("dangling"));
        replace(folder.file("dangling"), "made", unnamed);
        EXPECT_TRUE(fs::is_symlink(folder.file("dangling")));
        EXPECT_EQ(fileText(elsewhere.file("new.kvt")), "made");
    }
}

// A target named as long as a name may be is made and replaced like any
// other: the work file's own name beside it stays within that length, cut
// where a character starts.
TEST(WorkFile, TheLongestNamesAreMadeAndReplaced)
{
    std::string accents;
    while (accents.size() + 2 <= NAME_MAX - 1)
        accents += "\xc3\xa9";
    // 213 bytes and a hidden name of the most a name holds; one more; the
    // most; and a cut that would fall inside a character.
    const std::string names[] = {std::string(NAME_MAX - 42, 'b'), std::string(NAME_MAX - 41, 'c'),
                                 std::string(NAME_MAX, 'a'), accents};
    for (bool unnamed : {true, false}) {
        for (const std::string& name : names) {
            SCOPED_TRACE(std::to_string(name.size()) + (unnamed ? " unnamed" : " named"));
            Folder folder;
            const std::string target = folder.file(name);
            replace(target, "made", unnamed);
            replace(target, "replaced", unnamed);
            EXPECT_EQ(fileText(target), "replaced");
            EXPECT_EQ(folder.names(), std::set<std::string>{name});
            if (unnamed)
                continue;
            KVTWorkFile work(KVTFile(target.c_str()), false);
            const std::string hidden = fs::path(work.name()).filename().string();
            EXPECT_LE(hidden.size(), std::size_t(NAME_MAX));
            EXPECT_TRUE(KVTTest::IsUTF8(hidden)) << hidden;
            EXPECT_EQ(name.compare(0, hidden.find('.', 1) - 1, hidden, 1, hidden.find('.', 1) - 1), 0) << hidden;
        }
    }
}

TEST(WorkFile, NotPutInPlaceLeavesNothing)
{
    for (bool unnamed : {true, false}) {
        Before before;
        {
            KVTWorkFile work(KVTFile(before.target.c_str()), unnamed);
            EXPECT_EQ(work.unnamed(), unnamed && unnamedFilesWork(before.folder));
            std::unique_ptr<KVTFileDescriptor> descriptor(work.openDescriptor());
            descriptor->write("half", 4);
            descriptor->close();
        }
        before.expectAsItWas();
    }
    // A folder that does not exist takes no work file.
    Folder folder;
    EXPECT_THROW(KVTWorkFile(KVTFile(folder.file("none/out.kvt").c_str())), KVTIOException);
}

// Ends a forked child with body's exit code, 2 where it throws: the
// child's unwinding must not reach the test runner, which would run the
// remaining tests in it.
[[noreturn]] void exitWith(const std::function<int()>& body) noexcept
{
    try {
        ::_exit(body());
    } catch (...) {
        ::_exit(2);
    }
}

// A child that writes half of target through a work file, then does then.
pid_t forkWriter(const std::string& target, bool unnamed, const std::function<void()>& then)
{
    const pid_t child = ::fork();
    if (child == 0)
        exitWith([&] {
            KVTWorkFile work(KVTFile(target.c_str()), unnamed);
            std::unique_ptr<KVTFileDescriptor> descriptor(work.openDescriptor());
            descriptor->write("half of it", 10);
            descriptor->flush();
            then();
            return 3; // not reached
        });
    return child;
}

// The child ended by the signal, the target as it was and nothing beside it.
void expectEndedBy(int signal, pid_t child, const Before& before)
{
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << "status " << status;
    before.expectAsItWas();
}

namespace {

// A folder inside folder whose path is length bytes long, made of the
// longest names a folder may have and one for the rest.
std::string deepFolder(const Folder& folder, std::size_t length)
{
    std::string path = folder.file("d");
    while (path.size() < length) {
        path += "/" + std::string(std::min<std::size_t>(NAME_MAX, length - path.size() - 1), 'd');
        EXPECT_EQ(::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST, true) << std::strerror(errno);
    }
    return path;
}

} // namespace

// A target whose own path fits but whose work file's name beside it would
// pass PATH_MAX is made and replaced all the same, and a signal still
// removes the named work file.
TEST(WorkFile, TargetsNearTheLongestPathAreMadeAndReplaced)
{
    for (bool unnamed : {true, false}) {
        for (std::size_t length : {std::size_t(PATH_MAX - 60), std::size_t(PATH_MAX - 2)}) {
            SCOPED_TRACE(std::to_string(length) + (unnamed ? " unnamed" : " named"));
            Folder folder;
            ASSERT_EQ(::mkdir(folder.file("d").c_str(), 0700), 0);
            const std::string target = deepFolder(folder, length - 2) + "/o";
            ASSERT_EQ(target.size(), length);
            replace(target, "made", unnamed);
            replace(target, "replaced", unnamed);
            EXPECT_EQ(fileText(target), "replaced");
            const std::string parent = fs::path(target).parent_path().string();
            std::set<std::string> names;
            for (const auto& entry : fs::directory_iterator(parent))
                names.insert(entry.path().filename().string());
            EXPECT_EQ(names, std::set<std::string>{"o"});
            if (unnamed)
                continue;
            const pid_t child = forkWriter(target, false, [] { ::raise(SIGTERM); });
            ASSERT_GE(child, 0);
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "status " << status;
            names.clear();
            for (const auto& entry : fs::directory_iterator(parent))
                names.insert(entry.path().filename().string());
            EXPECT_EQ(names, std::set<std::string>{"o"});
            EXPECT_EQ(fileText(target), "replaced");
        }
    }
}

// A process ended by a signal while it writes leaves the target as it was
// and no work file beside it: the unnamed one goes with the process, the
// named one is removed by the handler (SIGKILL cannot be handled, so only
// the unnamed one is tried with it).
TEST(WorkFile, ASignalThatEndsTheWriterLeavesNothing)
{
    for (bool unnamed : {true, false}) {
        for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGKILL}) {
            Before before;
            if (signal == SIGKILL && !(unnamed && unnamedFilesWork(before.folder)))
                continue;
            const pid_t child = forkWriter(before.target, unnamed, [signal] { ::raise(signal); });
            ASSERT_GE(child, 0);
            SCOPED_TRACE("signal " + std::to_string(signal) + " unnamed " + std::to_string(unnamed));
            expectEndedBy(signal, child, before);
        }
    }
}

// A named work file whose name is taken away is still written and read
// back through its descriptor, and no signal, SIGKILL too, leaves it.
TEST(WorkFile, OneWhoseNameIsTakenAwayLeavesNothingWhateverEndsTheProcess)
{
    for (int signal : {SIGTERM, SIGKILL}) {
        Before before;
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0)
            exitWith([&] {
                KVTWorkFile work(KVTFile(before.target.c_str()), false);
                if (work.unnamed() || before.folder.names().size() != 2)
                    return 4;
                work.unname();
                if (!work.unnamed() || before.folder.names() != std::set<std::string>{"out.kvt"})
                    return 5;
                std::unique_ptr<KVTFileDescriptor> descriptor(work.openDescriptor());
                descriptor->write("half of it", 10);
                descriptor->flush();
                if (fileText("/proc/self/fd/" + std::to_string(work.descriptor())) != "half of it")
                    return 6;
                ::raise(signal);
                return 3; // not reached
            });
        SCOPED_TRACE("signal " + std::to_string(signal));
        expectEndedBy(signal, child, before);
    }
}

namespace {

// "after" in a named work file, kept beside the target for the moment.
void writeAfter(KVTWorkFile& work)
{
    std::unique_ptr<KVTFileDescriptor> descriptor(work.openDescriptor());
    descriptor->write("after", 5);
    descriptor->close();
    ASSERT_FALSE(work.unnamed());
}

// The work file put in place, nothing left beside the target.
void expectPutInPlace(KVTWorkFile& work, const Before& before)
{
    work.commit();
    EXPECT_EQ(fileText(before.target), "after");
    EXPECT_EQ(before.folder.names(), std::set<std::string>{"out.kvt"});
}

// In a forked child: the work file put in place (0), or 4 where its file
// was removed.
int putInPlaceIfKept(KVTWorkFile& work)
{
    if (fileText(work.name()) != "after")
        return 4;
    work.commit();
    return 0;
}

// /proc covered in the caller's own mount namespace, whose mounts are made
// private first so that nothing reaches the system's; false where it
// cannot be.
bool coverProc()
{
    return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           ::mount("none", "/proc", "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, "size=4k") == 0;
}

// A child's wait status, or why it could not be run (the test is skipped).
struct ChildRun {
    int status = 0;
    std::string unmade;
};

// A run whose body put "after" in place (its exit code 0, `codes` telling
// the others), nothing left beside the target.
void expectPutInPlaceBy(const ChildRun& run, const Before& before, const char* codes)
{
    ASSERT_TRUE(WIFEXITED(run.status)) << run.status;
    EXPECT_EQ(WEXITSTATUS(run.status), 0) << codes;
    EXPECT_EQ(fileText(before.target), "after");
    EXPECT_EQ(before.folder.names(), std::set<std::string>{"out.kvt"});
}

// Runs body, its value the exit code, in a forked child moved into new
// namespaces of `kinds`: those alone for root; else with a new user
// namespace that gives the rights, which the system may refuse and which
// needs a process of one thread (not one of the thread sanitizer, whose
// runtime has one).
ChildRun runInNewNamespaces(int kinds, const std::function<int()>& body)
{
    int reasons[2];
    if (::pipe2(reasons, O_CLOEXEC) != 0)
        return {0, "no pipe"};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(reasons[0]);
        int errors[2] = {0, 0};
        if (::unshare(kinds) != 0) {
            errors[0] = errno;
            if (::unshare(CLONE_NEWUSER | kinds) != 0) {
                errors[1] = errno;
                const bool written = ::write(reasons[1], errors, sizeof errors) == sizeof errors;
                ::_exit(written ? 77 : 2);
            }
        }
        ::close(reasons[1]);
        exitWith(body);
    }
    ::close(reasons[1]);
    int errors[2] = {0, 0};
    // Ends with the child's close: the errors, or nothing.
    const bool unmade = child > 0 && ::read(reasons[0], errors, sizeof errors) == sizeof errors;
    ::close(reasons[0]);
    ChildRun run;
    if (child < 0) {
        run.unmade = std::string("no fork: ") + std::strerror(errno);
        return run;
    }
    ::waitpid(child, &run.status, 0);
    if (unmade)
        run.unmade = std::string("no new namespace: ") + std::strerror(errors[0]) + "; with a new user namespace: " +
                     std::strerror(errors[1]) +
                     (errors[1] == EINVAL ? " (a process of more than one thread cannot make one)" : "");
    return run;
}

// The exit code of a body that finds it cannot go on here.
constexpr int CannotHere = 78;

// A child forked under `id` in the process-id namespace of the caller, its
// exit code body's; -1 where the id cannot be chosen.
pid_t forkUnderId(pid_t id, const std::function<int()>& body)
{
    const int fd = ::open("/proc/sys/kernel/ns_last_pid", O_WRONLY | O_CLOEXEC);
    const std::string last = std::to_string(id - 1);
    const bool chosen = fd >= 0 && ::write(fd, last.data(), last.size()) == static_cast<ssize_t>(last.size());
    if (fd >= 0)
        ::close(fd);
    const pid_t child = chosen ? ::fork() : -1;
    if (child == 0)
        exitWith([&] { return ::getpid() == id ? body() : CannotHere; });
    return child;
}

// Why a run's test is skipped: its namespaces not made, or its body could
// not go on here (`cannotHere`); empty where it ran.
std::string whySkipped(const ChildRun& run, const char* cannotHere)
{
    if (!run.unmade.empty())
        return run.unmade;
    return WIFEXITED(run.status) && WEXITSTATUS(run.status) == CannotHere ? cannotHere : "";
}

// A child's exit code once it ends, 2 where it did not exit; CannotHere for
// no child.
int exitCodeOf(pid_t child)
{
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child)
        return CannotHere;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 2;
}

// The exit code a child ended by SIGTERM is given, 3 where it was not, and
// a body's CannotHere passed on.
int endedByTerm(pid_t child)
{
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child)
        return CannotHere;
    return WIFEXITED(status) && WEXITSTATUS(status) == CannotHere ? CannotHere
           : WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM   ? 0
                                                                  : 3;
}

} // namespace

// A child forked before it execs has its parent's names in its copy of
// the table: a signal that ends the child leaves the parent's work file,
// which the parent then puts in place.
TEST(WorkFile, ASignalThatEndsAForkedChildLeavesItsParentsFiles)
{
    Before before;
    KVTWorkFile work(KVTFile(before.target.c_str()), false);
    writeAfter(work);
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::raise(signal);
            ::_exit(3);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << "status " << status;
        EXPECT_EQ(fileText(work.name()), "after") << "signal " << signal;
    }
    expectPutInPlace(work, before);
}

namespace {

// A vfork's child, in its parent's memory until it ends, that sends itself
// SIGTERM before it would exec; the child, or -1.
pid_t vforkSendingItselfTerm()
{
    const pid_t child = ::vfork();
    if (child == 0) {
        ::kill(::getpid(), SIGTERM);
        ::_exit(3);
    }
    return child;
}

} // namespace

// A vfork's child ended by a signal before it execs runs the handler in its
// parent's memory: the parent's names stay registered and the parent goes on
// making work files, which it puts in place.
TEST(WorkFile, ASignalThatEndsAVforkChildLeavesItsParentWorking)
{
#if KVT_THREAD_SANITIZER
    GTEST_SKIP() << "the thread sanitizer makes a vfork a fork, whose child has a copy of the memory";
#endif
    Before before;
    const std::string second = before.folder.file("second.kvt");
    // In a child of its own: a parent left broken breaks no later test.
    const pid_t run = ::fork();
    ASSERT_GE(run, 0);
    if (run == 0)
        exitWith([&] {
            KVTWorkFile work(KVTFile(before.target.c_str()), false);
            writeAfter(work);
            if (endedByTerm(vforkSendingItselfTerm()) != 0)
                return 3;
            replace(second, "second", false);
            return putInPlaceIfKept(work);
        });
    EXPECT_EQ(exitCodeOf(run), 0) << "2: the second work file refused, 3: the child not ended by the signal, 4: the "
                                     "first work file removed";
    EXPECT_EQ(fileText(before.target), "after");
    EXPECT_EQ(fileText(second), "second");
    EXPECT_EQ(before.folder.names(), (std::set<std::string>{"out.kvt", "second.kvt"}));
}

// A vfork's child's handler leaves its parent's state as it was: a child the
// parent forks later under the dead child's id is not taken for a process a
// signal is ending, and makes its work files. Where the id cannot be chosen,
// skipped.
TEST(WorkFile, AProcessUnderAGoneVforkChildsIdMakesItsFiles)
{
#if KVT_THREAD_SANITIZER
    GTEST_SKIP() << "the thread sanitizer makes a vfork a fork, whose child has a copy of the memory";
#endif
    Before before;
    const std::string second = before.folder.file("second.kvt");
    const ChildRun run = runInNewNamespaces(CLONE_NEWPID, [&] {
        const pid_t first = ::fork();
        if (first != 0)
            return exitCodeOf(first);
        // The namespace's first process: the vfork's child and the later
        // one are ids in it that can be chosen.
        KVTWorkFile work(KVTFile(before.target.c_str()), false);
        writeAfter(work);
        const pid_t gone = vforkSendingItselfTerm();
        if (const int code = endedByTerm(gone))
            return code;
        const int code = exitCodeOf(forkUnderId(gone, [&] {
            replace(second, "second", false);
            return 0;
        }));
        return code != 0 ? code : putInPlaceIfKept(work);
    });
    if (const std::string why = whySkipped(run, "no chosen id in the new namespace"); !why.empty())
        GTEST_SKIP() << why;
    ASSERT_TRUE(WIFEXITED(run.status)) << run.status;
    EXPECT_EQ(WEXITSTATUS(run.status), 0) << "2: the later child's work file refused, 3: the vfork's child not "
                                             "ended by the signal, 4: the first work file removed";
    EXPECT_EQ(fileText(before.target), "after");
    EXPECT_EQ(fileText(second), "second");
}

// A process of another process-id namespace with this one's id there,
// forked with its copy of the table, leaves this process's work file when a
// signal ends it, and removes its own. Where no such namespace can be made,
// skipped.
TEST(WorkFile, ASignalThatEndsAProcessOfTheSameIdInAnotherNamespaceLeavesOurFiles)
{
    Before before;
    KVTWorkFile work(KVTFile(before.target.c_str()), false);
    writeAfter(work);
    const pid_t self = ::getpid();
    if (self < 2)
        GTEST_SKIP() << "no other process can have our id 1";
    const ChildRun run = runInNewNamespaces(CLONE_NEWPID, [&] {
        // The namespace's first process has the next one made under our id.
        const pid_t first = ::fork();
        if (first == 0)
            ::_exit(endedByTerm(forkUnderId(self, [&] {
                const KVTWorkFile own(KVTFile(before.folder.file("own.kvt").c_str()), false);
                ::raise(SIGTERM);
                return 3;
            })));
        return exitCodeOf(first);
    });
    if (const std::string why = whySkipped(run, "no chosen id in the new namespace"); !why.empty())
        GTEST_SKIP() << why;
    ASSERT_TRUE(WIFEXITED(run.status)) << run.status;
    EXPECT_EQ(WEXITSTATUS(run.status), 0) << "3: not ended by the signal";
    EXPECT_EQ(fileText(work.name()), "after");
    expectPutInPlace(work, before); // its own work file removed
}

// A process under a gone maker's id in the maker's namespace, which has the
// maker's names in its copy of the table and cannot read its own start (no
// descriptor left), leaves them when a signal ends it: the maker's forked
// child, still at work, puts the maker's work file in place after it.
TEST(WorkFile, ASignalThatEndsAProcessUnderAGoneMakersIdLeavesTheMakersFiles)
{
    Before before;
    const ChildRun run = runInNewNamespaces(CLONE_NEWPID, [&] {
        const pid_t first = ::fork();
        if (first != 0)
            return exitCodeOf(first);
        // The namespace's first process: the maker's parent, and then its
        // child's, which is left to it once the maker is gone.
        int gone[2];
        if (::pipe(gone) != 0)
            ::_exit(2);
        constexpr pid_t MakersId = 500;
        const pid_t maker = forkUnderId(MakersId, [&]() -> int {
            ::close(gone[1]);
            KVTWorkFile work(KVTFile(before.target.c_str()), false);
            writeAfter(work);
            const pid_t atWork = ::fork();
            if (atWork == 0) {
                char end;
                while (::read(gone[0], &end, 1) > 0) {
                }
                const int code = endedByTerm(forkUnderId(MakersId, [] {
                    const struct rlimit none {0, 0};
                    ::setrlimit(RLIMIT_NOFILE, &none);
                    ::raise(SIGTERM);
                    return 3;
                }));
                if (code != 0)
                    ::_exit(code);
                ::_exit(putInPlaceIfKept(work));
            }
            ::_exit(atWork > 0 ? 0 : 2); // the work file left to the child
        });
        const int made = exitCodeOf(maker);
        ::close(gone[1]);
        if (made != 0)
            ::_exit(made);
        // The child at work, now this process's.
        int status = 0;
        ::_exit(::wait(&status) > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : 2);
    });
    if (const std::string why = whySkipped(run, "no chosen id in the new namespace"); !why.empty())
        GTEST_SKIP() << why;
    expectPutInPlaceBy(run, before, "3: not ended by the signal, 4: the maker's work file removed");
}

// Without /proc (a container that has none) a process is told by its id
// alone: a signal that ends a writer removes its files, one that ends a
// forked child leaves its parent's. /proc is covered in a mount namespace of
// the test's own, whose mounts are made private first so that nothing
// reaches the system's.
TEST(WorkFile, WithoutProcASignalRemovesTheFilesOfTheProcessItEndsOnly)
{
    Before before;
    const ChildRun run = runInNewNamespaces(CLONE_NEWNS, [&] {
        if (!coverProc())
            return CannotHere;
        struct stat self {};
        if (::stat("/proc/self", &self) == 0)
            return 5;
        KVTWorkFile work(KVTFile(before.target.c_str()), false);
        writeAfter(work);
        if (const int code = endedByTerm(forkWriter(before.target, false, [] { ::raise(SIGTERM); })))
            return code;
        const pid_t child = ::fork();
        if (child == 0) {
            ::raise(SIGTERM);
            ::_exit(3);
        }
        if (const int code = endedByTerm(child))
            return code;
        return putInPlaceIfKept(work);
    });
    if (const std::string why = whySkipped(run, "/proc not covered in the new mount namespace"); !why.empty())
        GTEST_SKIP() << why;
    // The writer's work file removed too.
    expectPutInPlaceBy(run, before,
                       "3: not ended by the signal, 4: the parent's work file removed, 5: /proc still there");
}

// The first process of a namespace without /proc (a container's) that made
// a work file forks, after moving its children into a new process-id
// namespace, a child that is the first of that one, under the same id 1 and
// without a start: a signal the child takes (and goes on, as the first of a
// namespace) removes none of its parent's names, which the parent then puts
// in place.
TEST(WorkFile, WithoutProcASignalToAForkedChildUnderItsParentsIdLeavesTheParentsFiles)
{
    Before before;
    const ChildRun run = runInNewNamespaces(CLONE_NEWNS | CLONE_NEWPID, [&] {
        const pid_t first = ::fork();
        if (first != 0)
            return exitCodeOf(first);
        exitWith([&] {
            if (!coverProc())
                return CannotHere;
            KVTWorkFile work(KVTFile(before.target.c_str()), false);
            writeAfter(work);
            if (::unshare(CLONE_NEWPID) != 0)
                return CannotHere;
            const pid_t child = ::fork();
            if (child == 0)
                exitWith([] {
                    ::raise(SIGTERM);
                    return 0;
                });
            return exitCodeOf(child) != 0 ? 3 : putInPlaceIfKept(work);
        });
    });
    if (const std::string why = whySkipped(run, "no /proc covered or no nested namespace"); !why.empty())
        GTEST_SKIP() << why;
    expectPutInPlaceBy(run, before, "3: the child did not go on, 4: the parent's work file removed");
}

// A thread that ends the process while the signal's removal runs (here one
// turned away as a maker, while another maker keeps the handler waiting)
// leaves the signal's end to the process, not a status of its own.
TEST(WorkFile, AThreadEndingTheProcessAsASignalRemovesItsFilesLeavesTheSignalsEnd)
{
    Before before;
    const pid_t child = forkWriter(before.target, false, [] {
        static std::atomic<bool> holding{false};
        std::thread([] {
            KVTNamedFiles::Making held;
            holding.store(true);
            holding.notify_one();
            for (;;)
                ::pause(); // the signals blocked: never woken
        }).detach();
        holding.wait(false);
        std::thread([] {
            for (;;) {
                KVTNamedFiles::Making maker;
                if (!maker)
                    std::exit(1);
            }
        }).detach();
        ::raise(SIGTERM);
    });
    ASSERT_GE(child, 0);
    expectEndedBy(SIGTERM, child, before);
}

namespace {

// Set by the handler a process sets itself.
volatile std::sig_atomic_t ownHandlerRan = 0;

} // namespace

// The first process of a namespace never takes a signal it leaves at the
// default (a write to a pipe no one reads fails instead): it goes on with
// its work file and makes named ones after, whether it registered its
// first name itself or its parent did before forking it; a handler the
// parent set itself after its first name is the child's still.
TEST(WorkFile, TheFirstProcessOfANamespaceGoesOnPastASignalItDoesNotTake)
{
    enum class Parent { MadeNone, MadeOne, MadeOneThenSetAHandler };
    const struct {
        Parent parent;
        const char* name;
    } cases[] = {
        {Parent::MadeNone, "its own names"},
        {Parent::MadeOne, "the parent's names"},
        {Parent::MadeOneThenSetAHandler, "the parent's names and a handler it set after"},
    };
    for (const auto& c : cases) {
        for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
            SCOPED_TRACE("signal " + std::to_string(signal) + ", " + c.name);
            Before before;
            const std::string second = before.folder.file("second.kvt");
            const ChildRun run = runInNewNamespaces(CLONE_NEWPID, [&] {
                std::optional<KVTWorkFile> parents;
                if (c.parent != Parent::MadeNone)
                    parents.emplace(KVTFile(before.folder.file("parent.kvt").c_str()), false);
                const bool ownHandler = c.parent == Parent::MadeOneThenSetAHandler;
                if (ownHandler) {
                    struct sigaction own {};
                    own.sa_handler = [](int) { ownHandlerRan = 1; };
                    sigemptyset(&own.sa_mask);
                    if (::sigaction(signal, &own, nullptr) != 0)
                        return CannotHere;
                }
                const pid_t first = ::fork();
                if (first == 0)
                    exitWith([&] {
                        if (::getpid() != 1)
                            return CannotHere;
                        KVTWorkFile work(KVTFile(before.target.c_str()), false);
                        writeAfter(work);
                        if (signal == SIGPIPE) {
                            int ends[2];
                            if (::pipe(ends) != 0)
                                return 2;
                            ::close(ends[0]);
                            if (::write(ends[1], "x", 1) != -1 || errno != EPIPE)
                                return 5;
                            ::close(ends[1]);
                        } else {
                            ::raise(signal);
                        }
                        if (ownHandler && ownHandlerRan == 0)
                            return 6;
                        replace(second, "second", false);
                        return putInPlaceIfKept(work);
                    });
                return exitCodeOf(first);
            });
            if (const std::string why = whySkipped(run, "not the first process of the new namespace"); !why.empty())
                GTEST_SKIP() << why;
            ASSERT_TRUE(WIFEXITED(run.status)) << run.status;
            EXPECT_EQ(WEXITSTATUS(run.status), 0) << "2: a later work file refused, 4: the work file removed, 5: the "
                                                     "write did not fail as a closed pipe's, 6: the own handler lost";
            EXPECT_EQ(fileText(before.target), "after");
            EXPECT_EQ(fileText(second), "second");
            EXPECT_EQ(before.folder.names(), (std::set<std::string>{"out.kvt", "second.kvt"}));
        }
    }
}

// A signal taken in a sigsuspend, whose mask blocks it again on return,
// still ends the process, as it would without the handler.
TEST(WorkFile, ASignalTakenInASigsuspendEndsTheProcess)
{
    Before before;
    const pid_t child = forkWriter(before.target, false, [] {
        sigset_t term;
        sigemptyset(&term);
        sigaddset(&term, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &term, nullptr);
        std::thread([] { ::kill(::getpid(), SIGTERM); }).detach();
        sigset_t none;
        sigemptyset(&none);
        ::sigsuspend(&none); // the handler runs here
        std::exit(5);
    });
    ASSERT_GE(child, 0);
    expectEndedBy(SIGTERM, child, before);
}

// Past the file-size limit a write fails as a write error rather than
// ending the process; the work file is then simply not put in place.
TEST(WorkFile, AWritePastTheFileSizeLimitIsAWriteError)
{
    for (bool unnamed : {true, false}) {
        Before before;
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            struct rlimit limit {};
            ::getrlimit(RLIMIT_FSIZE, &limit);
            limit.rlim_cur = 4096;
            ::setrlimit(RLIMIT_FSIZE, &limit);
            int code = 1;
            try {
                KVTWorkFile work(KVTFile(before.target.c_str()), unnamed);
                std::unique_ptr<KVTFileDescriptor> descriptor(work.openDescriptor());
                const std::string block(1024, 'x');
                for (int i = 0; i < 64; ++i)
                    descriptor->write(block.data(), block.size());
                descriptor->flush();
            } catch (const KVTIOException&) {
                code = 0;
            }
            ::_exit(code);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
        before.expectAsItWas();
    }
}

namespace {

// The message of the KVTIOException that making or putting in place raises.
std::string failureOf(const std::function<void()>& step)
{
    try {
        step();
    } catch (const KVTIOException& e) {
        return KVTStringToNativeName(KVTString(e.message()));
    }
    return "no failure";
}

} // namespace

// Only a regular file is replaced: a FIFO, a socket, a folder (or a link to
// one) at the target is refused by name and reason, and left as it was;
// nothing is written into the FIFO, so nothing blocks.
TEST(WorkFile, WhatIsNoRegularFileIsNeverReplaced)
{
    for (bool unnamed : {true, false}) {
        Folder folder;
        ASSERT_EQ(::mkfifo(folder.file("fifo").c_str(), 0600), 0);
        fs::create_directory(folder.file("folder"));
        fs::create_symlink("fifo", folder.file("to-fifo"));
        const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string socketPath = folder.file("socket");
        ASSERT_LT(socketPath.size(), sizeof address.sun_path);
        std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
        ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        const struct {
            const char* name;
            const char* reason;
        } cases[] = {{"fifo", "Not a regular file"},
                     {"to-fifo", "Not a regular file"},
                     {"socket", "Not a regular file"},
                     {"folder", "Is a directory"}};
        const std::set<std::string> before = folder.names();
        for (const auto& c : cases) {
            const std::string target = folder.file(c.name);
            EXPECT_EQ(failureOf([&] { replace(target, "after", unnamed); }), target + ": " + c.reason);
            // What appears at the target once the work began is refused too.
            const std::string later = folder.file(std::string("later-") + c.name);
            EXPECT_EQ(failureOf([&] {
                          KVTWorkFile work(KVTFile(later.c_str()), unnamed);
                          if (std::string(c.reason) == "Is a directory")
                              fs::create_directory(later);
                          else
                              ASSERT_EQ(::mkfifo(later.c_str(), 0600), 0);
                          work.commit();
                      }),
                      later + ": " + c.reason);
            fs::remove(later);
        }
        ::close(sock);
        EXPECT_TRUE(fs::is_fifo(folder.file("fifo")));
        EXPECT_TRUE(fs::is_directory(folder.file("folder")));
        EXPECT_TRUE(fs::is_socket(folder.file("socket")));
        EXPECT_EQ(folder.names(), before) << "no work file is left";
    }
}

// Under Existing::Refuse nothing is replaced: a file there at the start is
// refused at once, one that appears while the work file is written stays
// as it is, and a new file gets the umask's mode.
TEST(WorkFile, RefusingModeReplacesNothing)
{
    for (bool unnamed : {true, false}) {
        Folder folder;
        const std::string target = folder.file("out.png");
        writeFile(target, "before", 0640);
        EXPECT_EQ(failureOf([&] { KVTWorkFile work(KVTFile(target.c_str()), KVTWorkFile::Existing::Refuse, unnamed); }),
                  target + ": File exists");
        EXPECT_EQ(fileText(target), "before");

        const std::string late = folder.file("late.png");
        EXPECT_EQ(failureOf([&] {
                      KVTWorkFile work(KVTFile(late.c_str()), KVTWorkFile::Existing::Refuse, unnamed);
                      std::unique_ptr<KVTFileDescriptor> descriptor(work.openDescriptor());
                      descriptor->write("after", 5);
                      descriptor->close();
                      writeFile(late, "appeared", 0600);
                      work.commit();
                  }),
                  late + ": File exists");
        EXPECT_EQ(fileText(late), "appeared");

        for (mode_t mask : {022, 077, 002}) {
            const std::string fresh = folder.file("fresh.png");
            const mode_t was = ::umask(mask);
            {
                KVTWorkFile work(KVTFile(fresh.c_str()), KVTWorkFile::Existing::Refuse, unnamed);
                std::unique_ptr<KVTFileDescriptor> descriptor(work.openDescriptor());
                descriptor->write("new", 3);
                descriptor->close();
                work.commit();
            }
            ::umask(was);
            EXPECT_EQ(fileText(fresh), "new");
            EXPECT_EQ(modeOf(fresh), 0666 & ~mask);
            fs::remove(fresh);
        }
        EXPECT_EQ(folder.names(), (std::set<std::string>{"late.png", "out.png"}));
    }
}

// A work file whose target is taken meanwhile stays whole, and a retarget
// puts those same bytes at another name under that name's own rules.
TEST(WorkFile, ATakenTargetKeepsTheWorkFileForAnotherName)
{
    for (bool unnamed : {true, false}) {
        Folder folder;
        const mode_t was = ::umask(022);
        const std::string taken = folder.file("out.pdf"), free = folder.file("out (2).pdf");
        {
            KVTWorkFile work(KVTFile(taken.c_str()), KVTWorkFile::Existing::Refuse, unnamed);
            std::unique_ptr<KVTFileDescriptor> descriptor(work.openDescriptor());
            descriptor->write("after", 5);
            descriptor->close();
            writeFile(taken, "appeared", 0600);
            EXPECT_FALSE(work.commitUnlessTaken());
            EXPECT_GE(work.descriptor(), 0);
            work.retarget(KVTFile(free.c_str()));
            EXPECT_EQ(work.destination(), free);
            EXPECT_TRUE(work.commitUnlessTaken());
            EXPECT_LT(work.descriptor(), 0);
        }
        ::umask(was);
        EXPECT_EQ(fileText(taken), "appeared");
        EXPECT_EQ(fileText(free), "after");
        EXPECT_EQ(modeOf(free), 0644u);

        // A link's target takes the bytes; what may not be replaced refuses
        // the retarget, and a name taken under Refuse the commit, each with
        // the work file kept, which a free name then takes.
        Folder elsewhere;
        fs::create_symlink(elsewhere.file("real.pdf"), folder.file("link.pdf"));
        ASSERT_EQ(::mkfifo(folder.file("fifo.pdf").c_str(), 0600), 0);
        fs::create_directory(folder.file("folder.pdf"));
        fs::create_symlink("loop.pdf", folder.file("loop.pdf"));
        const struct {
            const char* name;
            std::string failure; // of the retarget
            bool taken;          // commitUnlessTaken answers false
        } cases[] = {
            {"link.pdf", "no failure", false},
            {"fifo.pdf", folder.file("fifo.pdf") + ": Not a regular file", false},
            {"folder.pdf", folder.file("folder.pdf") + ": Is a directory", false},
            {"loop.pdf", folder.file("loop.pdf") + ": Too many levels of symbolic links", false},
            {"out.pdf", "no failure", true},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            const std::string name = folder.file(c.name), late = folder.file("late.pdf");
            KVTWorkFile work(KVTFile(late.c_str()), KVTWorkFile::Existing::Refuse, unnamed);
            std::unique_ptr<KVTFileDescriptor> descriptor(work.openDescriptor());
            descriptor->write("moved", 5);
            descriptor->close();
            EXPECT_EQ(failureOf([&] { work.retarget(KVTFile(name.c_str())); }), c.failure);
            ASSERT_GE(work.descriptor(), 0);
            if (c.failure != "no failure") {
                EXPECT_EQ(work.destination(), late);
                continue;
            }
            EXPECT_EQ(work.commitUnlessTaken(), !c.taken);
            if (!c.taken)
                continue;
            EXPECT_GE(work.descriptor(), 0);
            const std::string free = folder.file("out (3).pdf");
            work.retarget(KVTFile(free.c_str()));
            EXPECT_TRUE(work.commitUnlessTaken());
            EXPECT_EQ(fileText(free), "moved");
            fs::remove(free);
        }
        EXPECT_TRUE(fs::is_symlink(folder.file("link.pdf")));
        EXPECT_EQ(fileText(elsewhere.file("real.pdf")), "moved");
        EXPECT_EQ(elsewhere.names(), std::set<std::string>{"real.pdf"});
        EXPECT_EQ(fileText(taken), "appeared");
        EXPECT_EQ(folder.names(),
                  (std::set<std::string>{"fifo.pdf", "folder.pdf", "link.pdf", "loop.pdf", "out (2).pdf", "out.pdf"}));
    }
}

// A failure names the target and gives the system's reason.
TEST(WorkFile, FailuresGiveTheTargetAndTheSystemsReason)
{
    Folder folder;
    const std::string missing = folder.file("none/out.kvt");
    EXPECT_EQ(failureOf([&] { KVTWorkFile work(KVTFile(missing.c_str())); }),
              missing + ": No such file or directory");
    fs::create_symlink("loop", folder.file("loop"));
    EXPECT_EQ(failureOf([&] { KVTWorkFile work(KVTFile(folder.file("loop").c_str())); }),
              folder.file("loop") + ": Too many levels of symbolic links");
    if (::geteuid() != 0) {
        fs::create_directory(folder.file("locked"));
        ::chmod(folder.file("locked").c_str(), 0500);
        EXPECT_EQ(failureOf([&] { KVTWorkFile work(KVTFile(folder.file("locked/out.kvt").c_str())); }),
                  folder.file("locked/out.kvt") + ": Permission denied");
        ::chmod(folder.file("locked").c_str(), 0700);
    }
}

// A failure's whole message where a long path passes what an exception
// holds (511 units): the name as given and the reason, nothing cut; a
// character beyond the BMP at the cut is kept whole or not at all.
TEST(WorkFile, TheWholeMessageOfAFailureOnALongPath)
{
    Folder folder;
    const std::string longFolder = folder.file("none/" + std::string(200, 'a') + "/" + std::string(200, 'b') + "/");
    const std::size_t cut = KVTException::MaxMessageUnits;
    ASSERT_LT(longFolder.size(), cut - 1);
    const struct {
        std::string missing;
        std::size_t heldBytes; // the ASCII before the cut
    } cases[] = {
        {longFolder + std::string(150, 'c'), cut},
        // U+1F600's first half is the last unit kept: dropped with the second.
        {longFolder + std::string(cut - 1 - longFolder.size(), 'c') + "\xF0\x9F\x98\x80" "d.kvt", cut - 1},
    };
    for (const auto& c : cases)
        for (const bool check : {false, true}) {
            const std::string whole = c.missing + ": No such file or directory";
            std::string message = "no failure", held;
            try {
                if (check)
                    KVTWorkFile::Check(KVTFile(c.missing.c_str()), KVTWorkFile::Existing::Replace);
                else
                    KVTWorkFile work(KVTFile(c.missing.c_str()));
            } catch (const KVTIOException& e) {
                message = KVTWorkFile::Message(e);
                held = KVTStringToNativeName(KVTString(e.message()));
            }
            EXPECT_EQ(message, whole) << check << " " << c.heldBytes;
            EXPECT_EQ(held, whole.substr(0, c.heldBytes)) << check << " " << c.heldBytes;
        }
    // Another exception's message is its own, whatever failed before.
    const KVTIOException other(L"File write error", "KVTCore::KVTStreamFileDescriptor::write", L"unit", 1);
    EXPECT_EQ(KVTWorkFile::Message(other), "File write error");
}
