#include "kvtcore/WorkFile.h"

#include "kvtcore/Exception.h"
#include "kvtcore/File.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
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

std::string readFile(const std::string& path)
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
            EXPECT_EQ(readFile(target), "after");
            EXPECT_EQ(modeOf(target), c.after) << std::oct << c.before << " " << unnamed;
            EXPECT_EQ(folder.names(), std::set<std::string>{"out.kvt"});
        }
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
        EXPECT_EQ(readFile(elsewhere.file("real.kvt")), "after");
        EXPECT_EQ(modeOf(elsewhere.file("real.kvt")), 0640u);
        EXPECT_EQ(folder.names(), (std::set<std::string>{"first", "out.kvt"}));
        EXPECT_EQ(elsewhere.names(), std::set<std::string>{"real.kvt"});

        // A link that names nothing yet: the file is made where it points.
        fs::create_symlink(elsewhere.file("new.kvt"), folder.file("dangling"));
        replace(folder.file("dangling"), "made", unnamed);
        EXPECT_TRUE(fs::is_symlink(folder.file("dangling")));
        EXPECT_EQ(readFile(elsewhere.file("new.kvt")), "made");
    }
}

TEST(WorkFile, NotPutInPlaceLeavesNothing)
{
    for (bool unnamed : {true, false}) {
        Folder folder;
        const std::string target = folder.file("out.kvt");
        writeFile(target, "before", 0600);
        {
            KVTWorkFile work(KVTFile(target.c_str()), unnamed);
            EXPECT_EQ(work.unnamed(), unnamed && unnamedFilesWork(folder));
            std::unique_ptr<KVTFileDescriptor> descriptor(work.openDescriptor());
            descriptor->write("half", 4);
            descriptor->close();
        }
        EXPECT_EQ(readFile(target), "before");
        EXPECT_EQ(folder.names(), std::set<std::string>{"out.kvt"});
    }
    // A folder that does not exist takes no work file.
    Folder folder;
    EXPECT_THROW(KVTWorkFile(KVTFile(folder.file("none/out.kvt").c_str())), KVTIOException);
}

// A process ended by a signal while it writes leaves the target as it was
// and no work file beside it: the unnamed one goes with the process, the
// named one is removed by the handler (SIGKILL cannot be handled, so only
// the unnamed one is tried with it).
TEST(WorkFile, ASignalThatEndsTheWriterLeavesNothing)
{
    for (bool unnamed : {true, false}) {
        for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGKILL}) {
            Folder folder;
            if (signal == SIGKILL && !(unnamed && unnamedFilesWork(folder)))
                continue;
            const std::string target = folder.file("out.kvt");
            writeFile(target, "before", 0600);
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                KVTWorkFile work(KVTFile(target.c_str()), unnamed);
                std::unique_ptr<KVTFileDescriptor> descriptor(work.openDescriptor());
                descriptor->write("half of it", 10);
                descriptor->flush();
                ::raise(signal);
                ::_exit(3); // not reached
            }
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal)
                << "signal " << signal << " unnamed " << unnamed << " status " << status;
            EXPECT_EQ(readFile(target), "before");
            EXPECT_EQ(folder.names(), std::set<std::string>{"out.kvt"}) << signal << " " << unnamed;
        }
    }
}

// Past the file-size limit a write fails as a write error rather than
// ending the process; the work file is then simply not put in place.
TEST(WorkFile, AWritePastTheFileSizeLimitIsAWriteError)
{
    for (bool unnamed : {true, false}) {
        Folder folder;
        const std::string target = folder.file("out.kvt");
        writeFile(target, "before", 0600);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            struct rlimit limit {};
            ::getrlimit(RLIMIT_FSIZE, &limit);
            limit.rlim_cur = 4096;
            ::setrlimit(RLIMIT_FSIZE, &limit);
            int code = 1;
            try {
                KVTWorkFile work(KVTFile(target.c_str()), unnamed);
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
        EXPECT_EQ(readFile(target), "before");
        EXPECT_EQ(folder.names(), std::set<std::string>{"out.kvt"});
    }
}
