// The built `ensemble` program run as a user runs it: a table of command
// lines with the exit status, standard output and standard error each must
// give, in a scratch folder that is the program's current folder.

#include "tests/support/BlockedThread.h"
#include "tests/tegula/support/CodecLibraries.h"
#include "tests/tools/support/RunEnsemble.h"
#include "tests/tools/support/ZipPackage.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/ioctl.h>
#include <iterator>
#include <string>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Outcome {
    int code = -1;
    std::string out, err;
    long peakKilobytes = 0; // the child's resident peak
};

std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What the program's standard input is: an empty file, another file or
// folder of the scratch folder, or closed (`<&-`).
struct Input {
    std::string name = ".stdin";
    bool closed = false;
};

// Where the program's standard output goes: a file of the scratch folder,
// nowhere (`>&-`), a pipe whose reader has gone (SIGPIPE ignored, as a
// shell's `trap '' PIPE` leaves it), or the file limited to 1 KiB.
enum class Output { File, Closed, ReaderGone, Limited };

// Starts the program with args in folder, its streams caught in files
// (standard output as `output` says).
pid_t startProgram(const fs::path& folder, const std::vector<std::string>& args,
                   const std::string& program = ENSEMBLE_PROGRAM, Output output = Output::File, const Input& input = {})
{
    const fs::path in = folder / input.name, out = folder / ".stdout", err = folder / ".stderr";
    if (input.name == ".stdin")
        std::ofstream{in}; // an empty standard input, in the scratch folder
    const pid_t child = ::fork();
    if (child == 0) {
        if (::chdir(folder.c_str()) != 0)
            ::_exit(127);
        const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int n = ::open(in.c_str(), O_RDONLY);
        if (o < 0 || e < 0 || n < 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0 || ::dup2(n, 0) < 0)
            ::_exit(127);
        int pipe[2];
        const struct rlimit limit {1024, RLIM_INFINITY};
        if (output == Output::Closed)
            ::close(1);
        if (output == Output::ReaderGone &&
            (::pipe(pipe) != 0 || ::close(pipe[0]) != 0 || ::dup2(pipe[1], 1) < 0 || ::signal(SIGPIPE, SIG_IGN) == SIG_ERR))
            ::_exit(127);
        if (output == Output::Limited && ::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            ::_exit(127);
        if (input.closed)
            ::close(0);
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    return child;
}

// What the started program gave, once it has ended.
Outcome finishProgram(const fs::path& folder, pid_t child)
{
    const fs::path out = folder / ".stdout", err = folder / ".stderr";
    Outcome run;
    int status = 0;
    struct rusage usage {};
    if (child > 0 && ::wait4(child, &status, 0, &usage) == child && WIFEXITED(status))
        run.code = WEXITSTATUS(status);
    run.peakKilobytes = usage.ru_maxrss;
    run.out = readFile(out);
    run.err = readFile(err);
    fs::remove(out);
    fs::remove(err);
    return run;
}

Outcome runProgram(const fs::path& folder, const std::vector<std::string>& args,
                   const std::string& program = ENSEMBLE_PROGRAM, Output output = Output::File, const Input& input = {})
{
    return finishProgram(folder, startProgram(folder, args, program, output, input));
}

// "" nothing, "^TEXT" begins with TEXT, "~TEXT" holds TEXT, else exactly.
bool matches(const std::string& text, const std::string& expected)
{
    if (!expected.empty() && expected[0] == '^')
        return text.rfind(expected.substr(1), 0) == 0;
    if (!expected.empty() && expected[0] == '~')
        return text.find(expected.substr(1)) != std::string::npos;
    return text == expected;
}

struct Row {
    std::vector<std::string> args;
    int code;
    std::string out, err;
    // A file the command writes (present after) or must not leave (absent).
    std::string made = {}, absent = {};
};

class CommandLines : public ::testing::Test {
protected:
    CommandLines()
    {
        std::string pattern = (fs::temp_directory_path() / "ensemble-lines-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr)
            folder = pattern;
        fs::copy_file(EnsembleCli::samplePath(), folder / "sample.kvt");
        // A name beyond ASCII, and one that reads as an option.
        fs::copy_file(EnsembleCli::samplePath(), folder / "\xc3\xa9.kvt");
        fs::copy_file(EnsembleCli::samplePath(), folder / "-x.kvt");
        std::ofstream(folder / "password.txt") << "secret\n";
        fs::copy_file(fs::path(EnsembleCli::samplePath()).parent_path() / "sample-image.png", folder / "card.png");
        // Rows see the XDG settings of their own folder.
        ::setenv("XDG_CONFIG_HOME", (folder / ".config").c_str(), 1);
    }
    ~CommandLines() override
    {
        ::unsetenv("XDG_CONFIG_HOME");
        fs::remove_all(folder);
    }
    void check(const std::vector<Row>& rows, const std::string& program = ENSEMBLE_PROGRAM)
    {
        for (const Row& row : rows) {
            std::string line = program;
            for (const std::string& a : row.args)
                line += " " + a;
            const Outcome run = runProgram(folder, row.args, program);
            EXPECT_EQ(run.code, row.code) << line << "\n" << run.err;
            EXPECT_TRUE(matches(run.out, row.out)) << line << "\nstdout: " << run.out.substr(0, 400);
            EXPECT_TRUE(matches(run.err, row.err)) << line << "\nstderr: " << run.err;
            if (!row.made.empty()) {
                EXPECT_TRUE(fs::is_regular_file(folder / row.made)) << line;
            }
            if (!row.absent.empty()) {
                EXPECT_FALSE(fs::exists(fs::symlink_status(folder / row.absent))) << line;
            }
        }
    }
    fs::path folder;
};

const std::string Version = std::string("ensemble ") + ENSEMBLE_VERSION + "\n";

} // namespace

TEST_F(CommandLines, HelpUsageAndVersion)
{
    check({
        {{"--version"}, 0, Version, ""},
        // A usage fault is named on its own line before the usage.
        {{}, 2, "", "^ensemble: a command is missing\nUsage: ensemble info"},
        {{"--help"}, 0, "^Usage: ensemble info", ""},
        {{"-h"}, 0, "^Usage: ensemble info", ""},
        {{"help"}, 0, "^Usage: ensemble info", ""},
        // The top-level usage lists every form, one a line, as the manual
        // page's SYNOPSIS takes them.
        {{"--help"}, 0, "~\n  or: ensemble image convert IN OUT", ""},
        {{"--help"}, 0, "~ensemble load [--json] [--stream]", ""},
        {{"--help"}, 0, "~ensemble print FILE --pdf OUT.pdf [--sections LIST] [--copies N]", ""},
        {{"--help"}, 0, "~\n  or: ensemble print --batch JOB.xml\n", ""},
        {{"--help"}, 0, "~\n  or: ensemble view FILE [--section REF] [--command NAME ...] "
                        "[--password TEXT | --password-file F] [--size WxH] [--events] [--force] --snapshot OUT.png\n",
         ""},
        {{"--help"}, 0, "~--password-file", ""},
        {{"--help"}, 0, "~\n  or: ensemble --version\n", ""},
        // Each subcommand's own usage, on stdout.
        {{"info", "--help"}, 0, "^Usage: ensemble info [--json]", ""},
        {{"info", "-h"}, 0, "^Usage: ensemble info [--json]", ""},
        {{"image", "--help"}, 0, "^Usage: ensemble image info", ""},
        {{"image", "info", "--help"}, 0, "^Usage: ensemble image info", ""},
        {{"image", "convert", "--help"}, 0, "^Usage: ensemble image convert", ""},
        {{"load", "-h"}, 0, "~JSON Lines", ""},
        {{"save", "--help"}, 0, "^Usage: ensemble save IN OUT [--force]", ""},
        {{"convert", "--help"}, 0, "^Usage: ensemble convert IMAGE OUT.kvt", ""},
        {{"view", "--help"}, 0, "^Usage: ensemble view FILE", ""},
        {{"print", "--help"}, 0, "^Usage: ensemble print FILE --pdf OUT.pdf", ""},
        {{"help", "view"}, 0, "^Usage: ensemble view FILE", ""},
        {{"help", "image", "convert"}, 0, "^Usage: ensemble image convert", ""},
        {{"help", "nosuch"}, 2, "", "^ensemble: unknown command 'nosuch'\n"},
        {{"nosuch"}, 2, "", "^ensemble: unknown command 'nosuch'\n"},
        // An option before the command is no unknown command.
        {{"--verbose", "info", "sample.kvt"}, 2, "", "ensemble: option '--verbose' goes after the command\n"
                                                      "Try 'ensemble --help' for the commands.\n"},
        {{"--json=1", "info", "sample.kvt"}, 2, "", "^ensemble: option '--json' goes after the command\n"},
        {{"-"}, 2, "", "^ensemble: unknown command '-'\n"},
        {{"help", "--verbose"}, 2, "", "^ensemble: unknown command '--verbose'\n"},
        // An option is quoted by its name alone, not with what follows it.
        {{"help", "--json", "info"}, 2, "", "^ensemble: unknown command '--json'\n"},
        {{"help", "-x", "foo"}, 2, "", "^ensemble: unknown command '-x'\n"},
        {{"help", "--json=1"}, 2, "", "^ensemble: unknown command '--json'\n"},
        // The option help was given, by its whole word, after the name it knows.
        {{"help", "info", "--json=1"}, 2, "", "ensemble: unexpected argument '--json=1'\n"
                                              "Try 'ensemble help info' for the command.\n"},
        {{"help", ""}, 2, "", "^ensemble: unknown command ''\n"},
        // "--" ends help's options as it does the command line's.
        {{"help", "--"}, 0, "^Usage: ensemble info", ""},
        {{"help", "--", "save"}, 0, "^Usage: ensemble save IN OUT", ""},
        {{"help", "--", "--json"}, 2, "", "^ensemble: unknown command '--json'\n"},
        // "--" ends the options: the word after it is the command.
        {{"--", "info", "--help"}, 0, "^Usage: ensemble info [--json]", ""},
        {{"--", "--verbose", "info"}, 2, "", "^ensemble: unknown command '--verbose'\n"},
        {{"--", "--help"}, 2, "", "^ensemble: unknown command '--help'\n"},
        {{"--"}, 2, "", "^ensemble: a command is missing\nUsage: ensemble info"},
        {{"image"}, 2, "", "^ensemble: image needs a command: info or convert\nUsage: ensemble image info"},
        {{"image", "bogus"}, 2, "", "^ensemble: unknown command 'image bogus'\nUsage: ensemble image info"},
        {{"image", "--version"}, 2, "", "^ensemble: unknown command 'image --version'\n"},
        // help is a command too: its own help is the usage that lists it,
        // and "image" is told as "image --help" tells it.
        {{"help", "--help"}, 0, "^Usage: ensemble info", ""},
        {{"help", "-h"}, 0, "^Usage: ensemble info", ""},
        {{"help", "help"}, 0, "~\n  or: ensemble help [COMMAND]\n", ""},
        {{"help", "image"}, 0, "^Usage: ensemble image info", ""},
        {{"help", "image"}, 0, "~\nUsage: ensemble image convert", ""},
        // A command named whole and a word more: the word is unexpected, the
        // command known.
        {{"help", "image", "info", "x"}, 2, "", "ensemble: unexpected argument 'x'\nTry 'ensemble help image info' for the command.\n"},
        {{"help", "save", "--json"}, 2, "", "^ensemble: unexpected argument '--json'\n"},
        {{"help", "info", "x"}, 2, "", "^ensemble: unexpected argument 'x'\n"},
        {{"help", "nosuch", "x"}, 2, "", "^ensemble: unknown command 'nosuch x'\n"},
    });
}

TEST_F(CommandLines, OptionsValuesAndOperands)
{
    check({
        {{"info", "--password"}, 2, "", "^ensemble: option '--password' requires a value\nUsage: ensemble info"},
        {{"view", "sample.kvt", "--snapshot"}, 2, "", "^ensemble: option '--snapshot' requires a value\n"},
        {{"info", "--bogus"}, 2, "", "^ensemble: option '--bogus' is unknown\n"},
        // A word that begins several names is said to, and one that begins
        // one name alone is that option.
        {{"info", "--pass", "x", "sample.kvt"}, 2, "",
         "^ensemble: option '--pass' is ambiguous: --password or --password-file\n"},
        {{"view", "sample.kvt", "--s=x"}, 2, "", "^ensemble: option '--s' is ambiguous: --section, --size or --snapshot\n"},
        {{"info", "--j", "sample.kvt"}, 0, "^{\"file\":\"sample.kvt\"", ""},
        {{"info", "--json=yes"}, 2, "", "^ensemble: option '--json' takes no value\n"},
        {{"info", "--json", "--json"}, 2, "", "^ensemble: option '--json' is given twice\n"},
        {{"info", "a.kvt", "b.kvt"}, 2, "", "^ensemble: unexpected argument 'b.kvt'\n"},
        {{"info", "--", "-x.kvt"}, 0, "^file:          -x.kvt\n", ""},
        {{"info", "--password=secret", "sample.kvt"}, 0, "^file:          sample.kvt\n", ""},
        {{"info", "--password-file", "password.txt", "sample.kvt"}, 0, "^file:", ""},
        {{"info", "--password", "a", "--password-file", "password.txt", "sample.kvt"}, 2, "", "^ensemble: give --password or"},
        {{"info"}, 2, "", "^ensemble: info needs a FILE: the package to read\n"},
        {{"info", "--json", "sample.kvt"}, 0, "^{\"file\":\"sample.kvt\"", ""},
        {{"info", "sample.kvt", "--json"}, 0, "^{\"file\":\"sample.kvt\"", ""},
        {{"info", "\xc3\xa9.kvt"}, 0, "^file:          \xc3\xa9.kvt\n", ""},
        // Numbers: refused, nothing written.
        {{"print", "sample.kvt", "--pdf", "c.pdf", "--copies", "abc"}, 2, "",
         "^ensemble: option '--copies' takes a whole number from 1 to 500, not 'abc'\n", "", "c.pdf"},
        {{"print", "sample.kvt", "--pdf", "c.pdf", "--copies", "0"}, 2, "", "^ensemble: option '--copies'", "", "c.pdf"},
        {{"print", "sample.kvt", "--pdf", "c.pdf", "--copies=-3"}, 2, "", "^ensemble: option '--copies'", "", "c.pdf"},
        {{"print", "sample.kvt", "--pdf", "c.pdf", "--copies", "2.5"}, 2, "", "^ensemble: option '--copies'", "", "c.pdf"},
        {{"print", "sample.kvt", "--pdf", "c.pdf", "--copies", "1e3"}, 2, "", "^ensemble: option '--copies'", "", "c.pdf"},
        {{"print", "sample.kvt", "--pdf", "c.pdf", "--copies", "501"}, 2, "", "^ensemble: option '--copies'", "", "c.pdf"},
        {{"print", "sample.kvt"}, 2, "", "^ensemble: option '--pdf' is required\n"},
        {{"print", "--batch", "j.xml", "sample.kvt"}, 2, "", "^ensemble: --batch takes no FILE"},
        {{"image", "convert", "in.png", "o.png", "--scale", "abc"}, 2, "",
         "^ensemble: option '--scale' takes a number above 0, not 'abc'\n"},
        {{"image", "convert", "in.png", "o.png", "--scale", "-1"}, 2, "", "^ensemble: option '--scale'"},
        {{"view", "sample.kvt", "--size", "10x10", "--snapshot", "s.png"}, 2, "",
         "^ensemble: option '--size' takes WxH, 16 to 8192 each, not '10x10'\n", "", "s.png"},
        {{"view", "sample.kvt", "--size=800", "--snapshot", "s.png"}, 2, "", "^ensemble: option '--size'", "", "s.png"},
        {{"view", "sample.kvt"}, 2, "", "^ensemble: option '--snapshot' is required\n"},
        {{"view", "sample.kvt", "--snapshot", "s.jpg"}, 2, "", "^ensemble: the snapshot is a PNG file", "", "s.jpg"},
        // Event lines and the picture on one stream make neither readable.
        {{"view", "sample.kvt", "--events", "--snapshot", "-"}, 2, "",
         "^ensemble: --events and --snapshot - both write to standard output\n"},
    });
}

TEST_F(CommandLines, FailuresGiveTheSystemsReasonOnce)
{
    ASSERT_EQ(::mkdir((folder / "folder").c_str(), 0700), 0);
    check({
        {{"info", "none.kvt"}, 1, "", "ensemble: none.kvt: No such file or directory\n"},
        {{"info", "folder"}, 1, "", "ensemble: folder: Is a directory\n"},
        {{"image", "info", "none.png"}, 1, "", "ensemble: none.png: No such file or directory\n"},
        {{"load", "none.kvt"}, 1, "failed\n", "ensemble: none.kvt: No such file or directory\n"},
        {{"load", "--json", "none.kvt"}, 1, "{\"result\":\"failed\"}\n", "ensemble: none.kvt: No such file or directory\n"},
        {{"save", "none.kvt", "o.kvt"}, 1, "", "ensemble: none.kvt: No such file or directory\n", "", "o.kvt"},
        {{"convert", "none.png", "o.kvt"}, 1, "", "ensemble: none.png: No such file or directory\n", "", "o.kvt"},
        {{"view", "none.kvt", "--snapshot", "o.png"}, 1, "", "ensemble: none.kvt: No such file or directory\n", "",
         "o.png"},
        {{"print", "none.kvt", "--pdf", "o.pdf"}, 1, "", "ensemble: none.kvt: No such file or directory\n", "", "o.pdf"},
        {{"print", "--batch", "none.xml"}, 1, "", "ensemble: none.xml: No such file or directory\n"},
        {{"info", "--password-file", "none.txt", "sample.kvt"}, 1, "", "ensemble: none.txt: No such file or directory\n"},
        {{"view", "sample.kvt", "--section", "nosuch", "--snapshot", "n.png"}, 1, "",
         "ensemble: sample.kvt: no section 'nosuch'\n", "", "n.png"},
        {{"view", "sample.kvt", "--snapshot", "folder/../none/o.png"}, 1, "", "^ensemble: folder/../none/o.png: "},
        // The internals only under --verbose.
        {{"info", "--verbose", "password.txt"}, 1, "", "~\nensemble: trace: "},
    });
}

// The program's load leaves what it loaded to the process's end: it prints
// all that the command prints in this process, where the document is taken
// apart, and nothing on standard error.
TEST_F(CommandLines, TheProgramsLoadPrintsWhatTheCommandPrintsInProcess)
{
    const std::vector<std::vector<std::string>> lines = {
        {"load", "sample.kvt"}, {"load", "--json", "sample.kvt"}, {"load", "--stream", "sample.kvt"}};
    for (const std::vector<std::string>& args : lines) {
        SCOPED_TRACE(args[1]);
        const Outcome program = runProgram(folder, args);
        std::vector<std::string> inProcess = args;
        inProcess.back() = (folder / "sample.kvt").string();
        const EnsembleTest::Result command = EnsembleTest::ensemble(inProcess);
        EXPECT_EQ(program.code, 0);
        EXPECT_EQ(command.code, 0);
        EXPECT_EQ(program.err, "");
        EXPECT_EQ(program.out, command.out);
        EXPECT_TRUE(matches(program.out, "~SectionFound")) << program.out.substr(0, 400);
    }
}

TEST_F(CommandLines, OutputsAreRefusedUnlessForcedAndNamedAsGiven)
{
    ::mkfifo((folder / "fifo.png").c_str(), 0600);
    check({
        {{"view", "sample.kvt", "--snapshot", "v.png"}, 0, "", "", "v.png"},
        {{"view", "sample.kvt", "--snapshot", "v.png"}, 1, "", "ensemble: v.png: File exists\n"},
        {{"view", "sample.kvt", "--force", "--snapshot", "v.png"}, 0, "", "", "v.png"},
        {{"view", "sample.kvt", "--force", "--snapshot", "fifo.png"}, 1, "", "ensemble: fifo.png: Not a regular file\n"},
        {{"view", "sample.kvt", "--snapshot", "-"}, 0, "^\x89PNG\r\n", "", "", "-"},
        {{"view", "\xc3\xa9.kvt", "--snapshot", "v\xc3\xa9.png"}, 0, "", "", "v\xc3\xa9.png", "v\xc3\x83\xc2\xa9.png"},
        {{"save", "sample.kvt", "s.kvt"}, 0, "", "", "s.kvt"},
        {{"save", "sample.kvt", "s.kvt"}, 1, "", "ensemble: s.kvt: File exists\n"},
        {{"save", "--force", "sample.kvt", "s.kvt"}, 0, "", "", "s.kvt"},
        {{"print", "sample.kvt", "--pdf", "p.pdf"}, 0, "", "", "p.pdf"},
        {{"print", "sample.kvt", "--pdf", "p.pdf"}, 1, "", "ensemble: p.pdf: File exists\n"},
        {{"print", "sample.kvt", "--pdf", "p.pdf", "--force"}, 0, "", "", "p.pdf"},
        {{"print", "\xc3\xa9.kvt", "--pdf", "\xc3\xa9.pdf"}, 0, "", "", "\xc3\xa9.pdf"},
        {{"print", "--password-file", "password.txt", "sample.kvt", "--pdf", "q.pdf"}, 0, "", "", "q.pdf"},
        {{"image", "convert", "card.png", "i.bmp", "--scale", "0.25"}, 0, "", "", "i.bmp"},
        {{"image", "convert", "card.png", "i.bmp"}, 1, "", "ensemble: i.bmp: File exists\n"},
        {{"image", "convert", "--force", "card.png", "i.bmp"}, 0, "", "", "i.bmp"},
        {{"image", "convert", "--force", "card.png", "fifo.png"}, 1, "", "ensemble: fifo.png: Not a regular file\n"},
        {{"convert", "card.png", "c.kvt"}, 0, "^card.png ", "", "c.kvt"},
        {{"convert", "card.png", "c.kvt"}, 1, "", "ensemble: c.kvt: File exists\n"},
        {{"convert", "card.png", "c.kvt", "--force", "--metric"}, 0, "^card.png ", "", "c.kvt"},
    });
    // The whole image replaced it, not the first one's quarter.
    EXPECT_GT(fs::file_size(folder / "i.bmp"), 100000u);
    // The umask's mode, not a private one.
    struct stat status {};
    ASSERT_EQ(::stat((folder / "p.pdf").c_str(), &status), 0);
    const mode_t mask = ::umask(022);
    ::umask(mask);
    EXPECT_EQ(status.st_mode & 0777, 0666 & ~mask);
    for (const char* made : {"v.png", "i.bmp", "s.kvt", "c.kvt"}) {
        ASSERT_EQ(::stat((folder / made).c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 0777, 0666 & ~mask) << made;
    }
}

// A FIFO or a device given as the input is refused as no regular file by
// every command, the same way, and waited on by none.
TEST_F(CommandLines, AnInputThatIsNoRegularFileIsRefusedAsOne)
{
    ASSERT_EQ(::mkfifo((folder / "in.fifo").c_str(), 0600), 0);
    const std::string refused = "ensemble: in.fifo: not a regular file\n";
    check({
        {{"info", "in.fifo"}, 1, "", refused},
        {{"load", "in.fifo"}, 1, "^failed\n", refused},
        {{"load", "--stream", "in.fifo"}, 1, "^failed\n", refused},
        {{"save", "in.fifo", "s.kvt"}, 1, "", refused},
        {{"view", "in.fifo", "--snapshot", "v.png"}, 1, "", refused},
        {{"print", "in.fifo", "--pdf", "p.pdf"}, 1, "", refused},
        {{"convert", "in.fifo", "c.kvt"}, 1, "", refused},
        {{"image", "info", "in.fifo"}, 1, "", refused},
        {{"image", "convert", "in.fifo", "i.png"}, 1, "", refused},
    });
    for (const char* output : {"s.kvt", "v.png", "p.pdf", "c.kvt", "i.png"})
        EXPECT_FALSE(fs::exists(folder / output)) << output;
}

// "-" is a standard stream only for load --stream and view's snapshot:
// every other file a command reads or writes refuses it as bad usage, and
// writes no file of that name; "./-" names one.
TEST_F(CommandLines, AStandardStreamIsTakenOnlyWhereACommandReadsOrWritesOne)
{
    const std::string name = " ('./-' for one named '-')\n";
    const auto reads = [&](const std::string& what) { return "^ensemble: " + what + " reads no standard input: name a file" + name; };
    const auto writes = [&](const std::string& what) { return "^ensemble: " + what + " writes no standard output: name a file" + name; };
    check({
        {{"info", "-"}, 2, "", reads("info")},
        {{"info", "--password-file", "-", "sample.kvt"}, 2, "", reads("--password-file")},
        {{"image", "info", "-"}, 2, "", reads("image info")},
        {{"image", "convert", "-", "i.png"}, 2, "", reads("image convert"), "", "i.png"},
        {{"image", "convert", "card.png", "-"}, 2, "", writes("image convert"), "", "-"},
        {{"save", "-", "s.kvt"}, 2, "", reads("save"), "", "s.kvt"},
        {{"save", "sample.kvt", "-"}, 2, "", writes("save"), "", "-"},
        {{"convert", "-", "c.kvt"}, 2, "", reads("convert"), "", "c.kvt"},
        {{"convert", "card.png", "-"}, 2, "", writes("convert"), "", "-"},
        {{"view", "-", "--snapshot", "v.png"}, 2, "", reads("view"), "", "v.png"},
        {{"print", "-", "--pdf", "p.pdf"}, 2, "", reads("print"), "", "p.pdf"},
        {{"print", "sample.kvt", "--pdf", "-"}, 2, "", writes("--pdf"), "", "-"},
        {{"print", "--batch", "-"}, 2, "", reads("--batch")},
        {{"load", "-"}, 2, "", "^ensemble: a random-access load needs a file; use --stream\n"},
        // Told before a password file is looked at.
        {{"info", "--password-file", "nosuch", "-"}, 2, "", reads("info")},
        {{"load", "--password-file", "nosuch", "-"}, 2, "", "^ensemble: a random-access load needs a file; use --stream\n"},
    });
    fs::copy_file(folder / "sample.kvt", folder / "-");
    check({
        {{"info", "./-"}, 0, "^file:          ./-\n", ""},
        {{"info", "-"}, 2, "", reads("info")},
    });
}

// A standard input that cannot be read fails a stream load with the
// system's reason, as a file's does.
TEST_F(CommandLines, AStandardInputThatCannotBeReadGivesTheSystemsReason)
{
    ASSERT_EQ(::mkdir((folder / "folder").c_str(), 0700), 0);
    struct Case {
        Input input;
        std::string err;
    };
    const Case cases[] = {
        {{"folder"}, "ensemble: -: Is a directory\n"},
        {{".stdin", true}, "ensemble: -: Bad file descriptor\n"},
    };
    for (const Case& c : cases) {
        const Outcome run = runProgram(folder, {"load", "--stream", "-"}, ENSEMBLE_PROGRAM, Output::File, c.input);
        EXPECT_EQ(run.code, 1);
        EXPECT_EQ(run.out, "failed\n");
        EXPECT_EQ(run.err, c.err);
    }
}

// A stream load reads no package from a terminal, and view writes no PNG
// to one, as tar reads and writes no archive there; a file named instead
// is read or written as ever.
TEST_F(CommandLines, ATerminalIsNoPackageNorPng)
{
    struct Case {
        std::vector<std::string> args;
        bool terminalIn, terminalOut;
        int code;
        std::string err;
    };
    const Case cases[] = {
        {{"load", "--stream", "-"}, true, false, 2,
         "^ensemble: standard input is a terminal: pipe or redirect the package to it\nUsage: ensemble load"},
        {{"view", "sample.kvt", "--snapshot", "-"}, false, true, 2,
         "^ensemble: standard output is a terminal: pipe or redirect the snapshot, or name its file\n"},
        {{"load", "sample.kvt"}, true, false, 0, ""},
        {{"view", "sample.kvt", "--snapshot", "v.png"}, false, true, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args.back());
        const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(terminal, 0);
        ASSERT_EQ(::grantpt(terminal), 0);
        ASSERT_EQ(::unlockpt(terminal), 0);
        const std::string side = ::ptsname(terminal);
        // Held open here too, so the terminal never hangs up before the
        // command has its own side.
        const int held = ::open(side.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(held, 0);
        ASSERT_EQ(::fcntl(terminal, F_SETFL, O_NONBLOCK), 0);
        // An end of input already typed: a command that reads the terminal
        // after all ends instead of waiting.
        ASSERT_EQ(::write(terminal, "\x04", 1), 1);
        const pid_t child = ::fork();
        if (child == 0) {
            const int in = ::open(c.terminalIn ? side.c_str() : (folder / ".in").c_str(), O_RDONLY | O_CREAT, 0600);
            const int out = ::open(c.terminalOut ? side.c_str() : (folder / ".out").c_str(), O_WRONLY | O_CREAT, 0600);
            const int err = ::open((folder / ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (in < 0 || out < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0 ||
                ::chdir(folder.c_str()) != 0)
                ::_exit(127);
            std::vector<char*> argv{const_cast<char*>(ENSEMBLE_PROGRAM)};
            for (const std::string& a : c.args)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(ENSEMBLE_PROGRAM, argv.data());
            ::_exit(127);
        }
        ASSERT_GT(child, 0);
        const int ended = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
        ASSERT_GE(ended, 0);
        // What reaches the terminal, read as it comes until the command ends.
        std::string shown;
        char block[4096];
        for (bool done = false; !done;) {
            pollfd events[] = {{terminal, POLLIN, 0}, {ended, POLLIN, 0}};
            ASSERT_GT(::poll(events, 2, -1), 0);
            done = (events[1].revents & POLLIN) != 0;
            // All that is there, the last bytes too once the command ended.
            if ((events[0].revents & POLLIN) != 0 || done)
                for (ssize_t got; (got = ::read(terminal, block, sizeof block)) > 0;)
                    shown.append(block, static_cast<std::size_t>(got));
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ::close(ended);
        ::close(held);
        ::close(terminal);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.code) << status;
        const std::string err = readFile(folder / ".err");
        EXPECT_TRUE(matches(err, c.err)) << err;
        EXPECT_EQ(shown.find("PNG"), std::string::npos);
    }
    EXPECT_TRUE(fs::is_regular_file(folder / "v.png"));
}

// What a TIFF's directories say is read from them alone: a page of a
// gigabyte (its pixels a hole in the file here) is told without holding
// the file, which image info read whole into memory.
TEST_F(CommandLines, ImageInfoOfALargeTiffReadsItsDirectoriesOnly)
{
    TegulaTest::TiffPage page;
    page.width = 64;
    page.height = 32;
    const TegulaTest::Bytes tiff = TegulaTest::writeTiff({page});
    ASSERT_FALSE(tiff.empty());
    const fs::path large = folder / "large.tif";
    std::ofstream(large, std::ios::binary).write(reinterpret_cast<const char*>(tiff.data()),
                                                 static_cast<std::streamsize>(tiff.size()));
    fs::resize_file(large, std::uintmax_t{1} << 30);
    const Outcome told = runProgram(folder, {"image", "info", "large.tif"});
    EXPECT_EQ(told.code, 0) << told.err;
    EXPECT_NE(told.out.find("pages: 1\n"), std::string::npos) << told.out;
    EXPECT_LT(told.peakKilobytes, 384L * 1024) << "of a file of 1 GiB";
}

// A program copied away from its tree runs the commands that do not draw;
// the drawing commands stop with the module they miss, or with the loader's
// reason when what lies in its place is no module, and leave nothing.
TEST_F(CommandLines, TheDrawingCommandsNeedTheirModuleAndTheOthersDoNot)
{
    const fs::path lonely = folder / "lonely";
    fs::create_directories(lonely / "bin");
    const std::string program = (lonely / "bin" / "ensemble").string();
    fs::copy_file(ENSEMBLE_PROGRAM, program);
    const std::string missing = "^ensemble: the drawing commands' module is missing: " + EnsembleTest::ShownPath(lonely.string()) + "/";
    const std::vector<Row> drawing = {
        {{"view", "sample.kvt", "--snapshot", "v.png"}, 1, "", "", "", "v.png"},
        {{"print", "sample.kvt", "--pdf", "p.pdf"}, 1, "", "", "", "p.pdf"},
        {{"image", "info", "card.png"}, 1, "", ""},
        {{"image", "convert", "card.png", "i.bmp"}, 1, "", "", "", "i.bmp"},
        {{"convert", "card.png", "c.kvt"}, 1, "", "", "", "c.kvt"},
    };
    std::vector<Row> rows = {
        {{"info", "sample.kvt"}, 0, "~entries", ""},
        {{"load", "sample.kvt"}, 0, "~\nloaded\n", ""},
        {{"save", "sample.kvt", "s.kvt"}, 0, "", "", "s.kvt"},
        {{"help", "view"}, 0, "^Usage: ensemble view FILE", ""},
    };
    for (Row row : drawing) {
        row.err = missing;
        rows.push_back(row);
    }
    check(rows, program);
    // Not an object file where the build tree's module lies.
    fs::create_directories(lonely / "EnsembleViewer");
    std::ofstream(lonely / "EnsembleViewer" / "libensemble_drawing.so") << "not a module\n";
    rows.clear();
    for (Row row : drawing) {
        row.err = "^ensemble: the drawing commands' module does not load: ";
        rows.push_back(row);
    }
    check(rows, program);
}

// A password file is read as far as its first line, whatever ends it, and a
// line past the bound is refused; a FIFO is waited on for its writer.
TEST_F(CommandLines, PasswordFilesAreReadToTheirFirstLineOnly)
{
    const std::size_t bound = 128 * 1024;
    std::ofstream(folder / "longest.txt") << std::string(bound, 'x') << "\nmore";
    std::ofstream(folder / "longest-crlf.txt") << std::string(bound, 'x') << "\r\nmore";
    std::ofstream(folder / "endless.txt") << std::string(bound + 1, 'x');
    check({
        {{"info", "--password-file", "longest.txt", "sample.kvt"}, 0, "^file:", ""},
        {{"info", "--password-file", "longest-crlf.txt", "sample.kvt"}, 0, "^file:", ""},
        {{"info", "--password-file", "endless.txt", "sample.kvt"}, 1, "",
         "ensemble: endless.txt: its first line is longer than 131072 bytes\n"},
        {{"load", "--password-file", "endless.txt", "sample.kvt"}, 1, "", "^ensemble: endless.txt: its first line"},
    });

    // Only the right password reads the manifest of an encrypted package.
    // The keys take bytes: a password that is not UTF-8 (Latin-1 "p\xe4ss",
    // as another tool in that code page encrypts with it) is given as it is.
    // A UTF-8 byte order mark is no part of a password.
    EnsembleTest::WriteEncryptedSheetPackage((folder / "locked.kvt").string(), "pw");
    EnsembleTest::WriteEncryptedSheetPackage((folder / "latin.kvt").string(), "p\xe4ss");
    EnsembleTest::WriteEncryptedSheetPackage((folder / "utf8.kvt").string(), "p\xc3\xa4ss");
    ASSERT_EQ(::mkfifo((folder / "fifo.txt").c_str(), 0600), 0);
    struct Case {
        const char* file;
        std::string text;
        int code;
        std::string out;
        const char* package = "locked.kvt";
        std::string err = "^ensemble: locked.kvt: the password does not open the package";
    };
    const std::string shown = "~\nmanifest:\n";
    const Case cases[] = {
        {"lf.txt", "pw\n", 0, shown},
        {"crlf.txt", "pw\r\n", 0, shown},
        {"bare.txt", "pw", 0, shown},
        {"more.txt", "pw\nmore", 0, shown},
        {"fifo.txt", "pw\n", 0, shown},
        {"wrong.txt", "pwX\n", 1, ""},
        {"bom.txt", "\xEF\xBB\xBFpw\n", 0, shown},
        {"bom-crlf.txt", "\xEF\xBB\xBFpw\r\n", 0, shown},
        {"bom-twice.txt", "\xEF\xBB\xBF\xEF\xBB\xBFpw\n", 1, ""},
        {"latin.txt", "p\xe4ss\n", 0, shown, "latin.kvt"},
        {"latin-as-utf8.txt", "p\xc3\xa4ss\n", 1, "", "latin.kvt",
         "^ensemble: latin.kvt: the password does not open the package"},
        {"latin-other.txt", "p\xe5ss\n", 1, "", "latin.kvt",
         "^ensemble: latin.kvt: the password does not open the package"},
        {"utf8.txt", "\xEF\xBB\xBFp\xc3\xa4ss\n", 0, shown, "utf8.kvt"},
        {"utf16.txt", std::string("\xFF\xFEp\0w\0\r\0\n\0", 10), 1, "", "locked.kvt",
         "^ensemble: utf16.txt: its first line holds a zero byte, which a password cannot"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const fs::path path = folder / c.file;
        const std::vector<std::string> args = {"info", "--password-file", c.file, c.package};
        Outcome run;
        if (!fs::is_fifo(path)) {
            std::ofstream(path, std::ios::binary) << c.text;
            run = runProgram(folder, args);
        } else {
            const int watch = ::inotify_init1(IN_CLOEXEC);
            ASSERT_GE(watch, 0);
            ASSERT_GE(::inotify_add_watch(watch, path.c_str(), IN_OPEN), 0);
            const pid_t command = startProgram(folder, args);
            ASSERT_GT(command, 0);
            const int ended = static_cast<int>(::syscall(SYS_pidfd_open, command, 0));
            ASSERT_GE(ended, 0);
            // The writer comes once the command has opened the FIFO (or has
            // ended without), in its own process: a reader gone meanwhile
            // ends it with SIGPIPE, not this one.
            pollfd events[] = {{watch, POLLIN, 0}, {ended, POLLIN, 0}};
            EXPECT_GT(::poll(events, 2, -1), 0);
            const pid_t writer = ::fork();
            if (writer == 0) {
                const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
                const auto size = static_cast<ssize_t>(c.text.size());
                ::_exit(fd >= 0 && ::write(fd, c.text.data(), c.text.size()) == size ? 0 : 1);
            }
            run = finishProgram(folder, command);
            int status = 0;
            EXPECT_EQ(::waitpid(writer, &status, 0), writer);
            ::close(ended);
            ::close(watch);
        }
        EXPECT_EQ(run.code, c.code) << run.err;
        EXPECT_TRUE(matches(run.out, c.out)) << run.out.substr(0, 400);
        if (c.code != 0) {
            EXPECT_TRUE(matches(run.err, c.err)) << run.err;
        }
    }
    // The same bytes given as an argument.
    for (const auto& [password, code] : {std::pair{"p\xe4ss", 0}, std::pair{"p\xc3\xa4ss", 1}}) {
        const Outcome run = runProgram(folder, {"info", "--password", password, "latin.kvt"});
        EXPECT_EQ(run.code, code) << run.err;
        EXPECT_EQ(matches(run.out, shown), code == 0) << run.out.substr(0, 400);
    }
}

// Output that cannot be written is a failure said on standard error, for
// the usage texts and the version as for a command's own lines, and leaves
// no output file; convert's lines are read from its package in place.
TEST_F(CommandLines, AClosedStandardOutputIsAFailure)
{
    struct Case {
        std::vector<std::string> args;
        std::string absent = {}, made = {};
    };
    const Case cases[] = {
        {{"--version"}},
        {{"--help"}},
        {{"-h"}},
        {{"help"}},
        {{"help", "save"}},
        {{"save", "--help"}},
        {{"image", "--help"}},
        {{"help", "image"}},
        {{"help", "--help"}},
        {{"info", "sample.kvt"}},
        {{"load", "sample.kvt"}},
        {{"view", "sample.kvt", "--events", "--snapshot", "v.png"}, "v.png"},
        {{"convert", "card.png", "c.kvt"}, "", "c.kvt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : std::string()));
        const Outcome run = runProgram(folder, c.args, ENSEMBLE_PROGRAM, Output::Closed);
        EXPECT_EQ(run.code, 1);
        EXPECT_EQ(run.err, "ensemble: cannot write the output: Bad file descriptor\n");
        if (!c.absent.empty()) {
            EXPECT_FALSE(fs::exists(fs::symlink_status(folder / c.absent)));
        }
        if (!c.made.empty()) {
            EXPECT_TRUE(fs::is_regular_file(folder / c.made));
        }
    }
}

// A standard output set non-blocking whose reader lets the pipe fill is
// waited for, not failed: every byte comes once the reader reads, exit 0.
TEST_F(CommandLines, ANonBlockingOutputWaitsForASlowReader)
{
    const std::vector<std::string> cases[] = {{"load", "--json", "sample.kvt"}, {"view", "sample.kvt", "--snapshot", "-"}};
    for (const std::vector<std::string>& args : cases) {
        SCOPED_TRACE(args[0] + " " + args[1]);
        const Outcome whole = runProgram(folder, args);
        ASSERT_EQ(whole.code, 0) << whole.err;
        int ends[2];
        ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
        ASSERT_GE(::fcntl(ends[1], F_SETPIPE_SZ, 4096), 4096);
        ASSERT_GT(whole.out.size(), static_cast<std::size_t>(::fcntl(ends[1], F_GETPIPE_SZ)));
        const fs::path err = folder / ".stderr";
        const pid_t child = ::fork();
        if (child == 0) {
            const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (::chdir(folder.c_str()) != 0 || e < 0 || ::dup2(e, 2) < 0 || ::dup2(ends[1], 1) < 0 ||
                ::fcntl(1, F_SETFL, O_NONBLOCK) != 0)
                ::_exit(127);
            std::vector<char*> argv{const_cast<char*>(ENSEMBLE_PROGRAM)};
            for (const std::string& a : args)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(ENSEMBLE_PROGRAM, argv.data());
            ::_exit(127);
        }
        ASSERT_GT(child, 0);
        ::close(ends[1]);
        // Read only once the program has written and a thread of it waits
        // in poll (or it has ended, as the old write did at the full pipe).
        const auto polling = [&] {
            std::error_code error;
            for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(child) + "/task", error)) {
                std::ifstream in(task.path() / "syscall");
                long number = -1;
                in >> number;
#ifdef SYS_poll
                if (number == SYS_poll)
                    return true;
#endif
                if (number == SYS_ppoll)
                    return true;
            }
            return false;
        };
        int status = 0;
        bool ended = false;
        EXPECT_TRUE(KVTTest::AwaitState([&] {
            ended = ::waitpid(child, &status, WNOHANG) == child;
            int queued = 0;
            return ended || (::ioctl(ends[0], FIONREAD, &queued) == 0 && queued > 0 && polling());
        }));
        std::string out;
        char block[4096];
        for (ssize_t n; (n = ::read(ends[0], block, sizeof block)) != 0;) {
            if (n < 0 && errno == EINTR)
                continue;
            ASSERT_GT(n, 0);
            out.append(block, static_cast<std::size_t>(n));
        }
        ::close(ends[0]);
        if (!ended) {
            ASSERT_EQ(::waitpid(child, &status, 0), child);
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << ": " << readFile(err);
        EXPECT_EQ(readFile(err), "");
        EXPECT_EQ(out.size(), whole.out.size());
        EXPECT_TRUE(out == whole.out);
        fs::remove(err);
    }
}

// A standard output that takes no more (its reader gone, its file at the
// size limit) fails the command with the system's reason, as a closed one
// does; view's events leave no snapshot.
TEST_F(CommandLines, AFullStandardOutputSaysWhy)
{
    struct Case {
        std::vector<std::string> args;
        std::string said; // after "ensemble: "
    };
    const Case cases[] = {
        {{"load", "sample.kvt"}, "cannot write the output"},
        {{"load", "--json", "sample.kvt"}, "cannot write the output"},
        {{"info", "sample.kvt"}, "cannot write the output"},
        {{"view", "sample.kvt", "--events", "--snapshot", "v.png"}, "cannot write the output"},
        {{"view", "sample.kvt", "--snapshot", "-"}, "standard output: cannot write the snapshot"},
    };
    const struct {
        Output output;
        const char* reason;
    } outputs[] = {{Output::ReaderGone, "Broken pipe"}, {Output::Limited, "File too large"}};
    for (const auto& o : outputs) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << o.reason << ": " << c.args[0] << " " << c.args[1]);
            const Outcome run = runProgram(folder, c.args, ENSEMBLE_PROGRAM, o.output);
            EXPECT_EQ(run.code, 1);
            EXPECT_EQ(run.err, "ensemble: " + c.said + ": " + o.reason + "\n");
            EXPECT_FALSE(fs::exists(folder / "v.png"));
        }
    }
}

// An output named by a path longer than a library message holds is named
// whole in the failure, with the system's reason.
TEST_F(CommandLines, FailuresNameALongOutputPathWhole)
{
    const std::string path = "none/" + std::string(200, 'a') + "/" + std::string(200, 'b') + "/" + std::string(150, 'c');
    const std::string reason = ": No such file or directory\n";
    check({
        {{"save", "sample.kvt", path + ".kvt"}, 1, "", "ensemble: " + path + ".kvt" + reason},
        {{"convert", "card.png", path + ".kvt"}, 1, "", "ensemble: " + path + ".kvt" + reason},
        {{"image", "convert", "card.png", path + ".png"}, 1, "", "ensemble: " + path + ".png" + reason},
        {{"view", "sample.kvt", "--snapshot", path + ".png"}, 1, "", "ensemble: " + path + ".png" + reason},
        {{"print", "sample.kvt", "--pdf", path + ".pdf"}, 1, "", "ensemble: " + path + ".pdf" + reason},
    });
}

// A batch job that names no package says so where messages go, on
// standard error, and prints nothing.
TEST_F(CommandLines, ABatchOfNoPackagesSaysSoOnStandardError)
{
    std::ofstream(folder / "empty.xml") << "<?xml version=\"1.0\"?>\n<KVT_Batch_Print>\n</KVT_Batch_Print>\n";
    check({
        {{"print", "--batch", "empty.xml"}, 0, "", "ensemble: empty.xml: names no packages\n", "", "empty.log"},
    });
}

// A save whose load ends early says why: the package is encrypted, or of a
// version the load does not read, or a Q2D stream, or no package at all (a
// picture, a bare archive), as info tells its type. Nothing is written.
TEST_F(CommandLines, ASaveThatCannotLoadSaysWhy)
{
    EnsembleTest::WriteEncryptedSheetPackage((folder / "locked.kvt").string(), "secret");
    const std::string sample = readFile(folder / "sample.kvt");
    for (const char* header : {"KVT V07.00", "KVT V05.00", "Q2D V06.00", "Q2D V07.00"})
        std::ofstream(folder / (std::string(header, 3) + (header + 5) + ".kvt"), std::ios::binary)
            << "(" << header << ")" << sample.substr(12);
    const TegulaTest::Bytes tiff = TegulaTest::writeTiff({TegulaTest::TiffPage{}});
    ASSERT_FALSE(tiff.empty());
    std::ofstream(folder / "page.tif", std::ios::binary)
        .write(reinterpret_cast<const char*>(tiff.data()), static_cast<std::streamsize>(tiff.size()));
    std::ofstream(folder / "bare.zip", std::ios::binary) << std::string("PK\x05\x06") + std::string(18, '\0'); // no entries
    const std::string picture = ": it is not a package: package type 5 (unknown), not a zip archive\n";
    check({
        {{"save", "locked.kvt", "o.kvt"}, 1, "", "ensemble: locked.kvt: the package is encrypted, and save takes no password\n", "", "o.kvt"},
        {{"save", "KVT07.00.kvt", "o.kvt"}, 1, "", "ensemble: KVT07.00.kvt: its version, 7.00, is newer than the versions read (6.xx)\n", "", "o.kvt"},
        {{"save", "KVT05.00.kvt", "o.kvt"}, 1, "", "ensemble: KVT05.00.kvt: its version, 5.00, is older than the versions read (6.xx)\n", "", "o.kvt"},
        // A Q2D stream of any version is handed over as a classic package is.
        {{"save", "Q2D06.00.kvt", "o.kvt"}, 1, "", "ensemble: Q2D06.00.kvt: it is a Q2D stream, not a package\n", "", "o.kvt"},
        {{"save", "Q2D07.00.kvt", "o.kvt"}, 1, "", "ensemble: Q2D07.00.kvt: it is a Q2D stream, not a package\n", "", "o.kvt"},
        {{"save", "card.png", "o.kvt"}, 1, "", "ensemble: card.png" + picture, "", "o.kvt"},
        {{"save", "page.tif", "o.kvt"}, 1, "", "ensemble: page.tif" + picture, "", "o.kvt"},
        {{"info", "page.tif"}, 0, "~package type:  5 (unknown)\n", ""},
        {{"save", "bare.zip", "o.kvt"}, 1, "", "ensemble: bare.zip: it is not a package: package type 4 (plain zip)\n", "", "o.kvt"},
    });
}
