#pragma once

// The one command-line parser of every subcommand (glibc's getopt_long) and
// what the subcommands share beside it: messages under one prefix, checked
// numbers, the password, input files opened by their name and the rule for
// an output that exists.

#include "kvtcore/WorkFile.h"

#include <cstddef>
#include <iosfwd>
#include <optional>
#include <streambuf>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace KVTCore {
class KVTException;
class KVTString;
}

namespace EnsembleCli {

// One option of a subcommand: "--name" (and "-l" when letter is set),
// with a value or without; a repeatable one may be given more than once.
struct Option {
    const char* name;
    bool value = false;
    bool repeatable = false;
    char letter = 0;
};

// What a subcommand's command line held, options in their order.
struct Arguments {
    std::vector<std::pair<std::string, std::string>> options;
    std::vector<std::string> operands;
    bool verbose = false;

    bool has(std::string_view name) const;
    // The option's value; null when it was not given.
    const std::string* value(std::string_view name) const;
    std::vector<std::string> values(std::string_view name) const;
};

// A subcommand: its name, usage and options. Every subcommand also takes
// --help and -h (its usage on stdout, exit 0), and --verbose (internals of
// failures on stderr).
struct Command {
    const char* name; // "view", "image convert"
    // The forms, one a line, each "ensemble ..." (the usage's first lines
    // and the top-level usage's), then what the command does.
    const char* forms;
    const char* description;
    std::vector<Option> options;
    // Operands taken: at least, at most.
    std::size_t fewest = 0, most = 0;
    // Null for a command that draws, run by its name (tools/cli/Drawing.h).
    int (*run)(const Arguments& args, std::ostream& out, std::ostream& err) = nullptr;
    // What is said when operands are missing (null: "FILE is missing" or
    // "an operand is missing").
    const char* missing = nullptr;

    // "Usage: " and the forms, then the description.
    std::string usage() const;
    // The forms alone, as usage() begins.
    std::string synopsis() const;
};

// Parses argv[1..] (argv[0] names the subcommand). Returns nullopt to go
// on, or the exit status: 0 after --help, 2 after a usage error said on err
// ("ensemble: option '--password' requires a value" and the usage).
std::optional<int> parseArguments(const Command& command, int argc, const char* const* argv, Arguments& args,
                                  std::ostream& out, std::ostream& err);

// An option as its name alone: "--json" of "--json=1".
std::string optionName(std::string_view word);

// A usage error: the message, the forms and where to read more on err;
// answers 2.
int usageError(const Command& command, const std::string& message, std::ostream& err);

// Reads up to size bytes of fd, waiting while it has none yet (a FIFO
// before its writer, a pipe set not to block by whoever shares it): what
// read gives, -1 with errno on a failure.
long readWhenReady(int fd, void* into, std::size_t size);

// "-" for a file that what (a command, or an option such as "--pdf") reads
// or writes, where only load --stream and view's snapshot take it for a
// standard stream: bad usage said on err (2), not a file of that name,
// which "./-" names. nullopt for any other name.
std::optional<int> standardStreamRefused(const Command& command, std::string_view what, const std::string& file,
                                         bool input, std::ostream& err);
// The same for the command's operands: the first read, a second written.
std::optional<int> standardStreamRefused(const Command& command, const Arguments& args, std::ostream& err);
// Whether out is the process's standard output and that is a terminal.
bool showsOnTerminal(const std::ostream& out);

// A whole number from min to max in decimal digits; false for anything
// else ("abc", "2.5", "1e3", "-3", too large).
bool wholeNumber(std::string_view text, long min, long max, long& value);
// A finite decimal number above 0 ("0.5", "2"); false for anything else.
bool positiveNumber(std::string_view text, double& value);

// The password of --password TEXT or --password-file FILE (its first line,
// without its line end and a UTF-8 byte order mark; one holding a zero byte
// is refused), as bytes: whatever is not UTF-8 keys as itself. A usage
// error or an unreadable file said on err gives the exit status.
std::optional<int> passwordOf(const Command& command, const Arguments& args, std::optional<std::string>& password,
                              std::ostream& err);

// The library's text (a message, a reason) for a line of err: a name in it
// shown by its bytes, as the file before it is, printable.
std::string shownText(const wchar_t* text);
// "ensemble: FILE: reason" on one line; the file shown printable.
void report(std::ostream& err, const std::string& file, const std::string& reason);
// An exception's message for a person; with verbose a trace line with its
// class and function follows the report.
void reportException(std::ostream& err, const std::string& file, const KVTCore::KVTException& e, bool verbose);
// A read failure's message, with the reason the reader noted (a zip result)
// beside it where that says it otherwise.
KVTCore::KVTString readFailureReason(const KVTCore::KVTException& e, int noted);
// The class and function of an exception, on a line of its own.
void trace(std::ostream& err, const KVTCore::KVTException& e);
// A failure of a work file: its message is the file and the reason already.
void reportOutputFailure(std::ostream& err, const std::string& message);
// The same for the library's text, shown as shownText shows it.
void reportOutputFailure(std::ostream& err, const wchar_t* message);

// How a command that wrote out ends: 0 when all of it went out, else 1
// with a line on err (a closed or full standard output), with the
// system's reason where out's buffer tells it.
int outputWritten(std::ostream& out, std::ostream& err);
// ": Broken pipe", the system's reason a write of out failed as its buffer
// tells it when synced again; empty when it tells none.
std::string outputFailureReason(std::ostream& out);

// Standard output written through a buffer of the program's own over
// descriptor 1, under std::cout for as long as it lives: a failed write
// keeps its errno, which std::cout over stdio loses, and tells it again at
// each sync. Line by line on a terminal, as stdio is.
class StandardOutput : public std::streambuf {
public:
    StandardOutput();
    ~StandardOutput() override;
    StandardOutput(const StandardOutput&) = delete;
    StandardOutput& operator=(const StandardOutput&) = delete;

protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* data, std::streamsize count) override;
    int sync() override;

private:
    bool _drain();
    bool _write(const char* data, std::size_t count);

    std::streambuf* _before;
    bool _lines;
    int _failure = 0;
    char _block[4096];
};

// Whether FILE can be read as a regular file; if not, says why on err
// ("No such file or directory", "Permission denied", "Is a directory",
// "not a regular file").
bool readableFile(const std::string& file, std::ostream& err);

// What an output does to a file at its name: replaced under --force,
// refused otherwise.
KVTCore::KVTWorkFile::Existing outputRule(const Arguments& args);
// Refuses an existing OUT early (before any work) unless --force; false
// said on err. The work file checks again when it puts OUT in place.
bool outputAllowed(const Arguments& args, const std::string& file, std::ostream& err);

// The part of a file's name after its last dot, in lower case ("" with
// none): which writer an output's name asks for.
std::string extensionOf(const std::string& path);

// The program's version (the build's project version).
const char* version();

} // namespace EnsembleCli
