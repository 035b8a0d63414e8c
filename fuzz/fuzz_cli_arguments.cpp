// Words (the bytes split at each NUL) on the program's command line where
// no command runs: after "help", as options before the command (with or
// without a "--" ending the options first), as any command's own arguments
// through its parser, and as a line whose command is only named. Each answers 0 or 2, a usage error says
// so on stderr, an option is quoted by its name alone (the word after a
// command help names is quoted whole, as unexpected), and what parses
// holds only the command's options and as many operands as it takes.

#include "tools/cli/Commands.h"
#include "tools/cli/Drawing.h"
#include "tools/cli/Info.h"
#include "tools/cli/Options.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace EnsembleCli;

void check(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "fuzz_cli_arguments: %s\n", what);
        std::abort();
    }
}

int noDrawing(const char*, const Arguments&, std::ostream&, std::ostream&)
{
    check(false, "a command ran");
    return 1;
}

bool startsWith(const std::string& text, std::string_view prefix) { return text.compare(0, prefix.size(), prefix) == 0; }

// The first quoted text of a message: what it names.
std::string quoted(const std::string& message)
{
    const std::size_t open = message.find('\'');
    const std::size_t close = open == std::string::npos ? open : message.find('\'', open + 1);
    return close == std::string::npos ? std::string() : message.substr(open + 1, close - open - 1);
}

const Command* const Every[] = {&InfoCommand,    &ImageInfoCommand, &ImageConvertCommand, &LoadCommand,
                                &SaveCommand,    &ConvertCommand,   &ViewCommand,         &PrintCommand};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const int mode = data[0] & 3;
    const bool ended = (data[0] & 4) != 0;
    std::vector<std::string> words;
    for (std::size_t at = 1; at <= size && words.size() < 64;) {
        const auto* end = static_cast<const std::uint8_t*>(std::memchr(data + at, 0, size - at));
        const std::size_t stop = end != nullptr ? static_cast<std::size_t>(end - data) : size;
        words.emplace_back(reinterpret_cast<const char*>(data + at), stop - at);
        at = stop + 1;
    }
    std::vector<std::string> line = {"ensemble"};
    if (ended)
        line.push_back("--");
    if (mode == 0)
        line.push_back("help");
    if (mode == 1) {
        // An option first ("-" alone is none, and "--" alone would end the
        // options and run the next word).
        if (words.empty() || words[0].empty() || words[0] == "-")
            return 0;
        words[0].insert(0, "-");
    }
    if (mode == 2) {
        const Command& command = *Every[(data[0] >> 3) % std::size(Every)];
        std::vector<const char*> argv = {command.name};
        for (const std::string& word : words)
            argv.push_back(word.c_str());
        Arguments args;
        std::ostringstream out, err;
        const std::optional<int> status =
            parseArguments(command, static_cast<int>(argv.size()), argv.data(), args, out, err);
        if (!status) {
            check(args.operands.size() >= command.fewest && args.operands.size() <= command.most,
                  "operands beyond what the command takes");
            for (const auto& [name, value] : args.options) {
                bool known = name == "help" || name == "verbose";
                for (const Option& option : command.options)
                    known = known || name == option.name;
                check(known, "an option the command does not take");
            }
            check(err.str().empty(), "a parse that goes on said something");
        } else {
            check(*status == 0 || *status == 2, "a parse answered neither 0 nor 2");
            check(*status != 0 || (args.has("help") && out.str() == command.usage()), "0 without the usage");
            check(*status != 2 || startsWith(err.str(), "ensemble: "), "2 without a message");
            check(*status != 2 || quoted(err.str()).find('=') == std::string::npos || !startsWith(err.str(), "ensemble: option '"),
                  "an option quoted with its value");
        }
        return 0;
    }
    // Mode 3 only asks which command a line names: running it would run it.
    line.insert(line.end(), words.begin(), words.end());
    std::vector<const char*> argv;
    for (const std::string& word : line)
        argv.push_back(word.c_str());
    const int argc = static_cast<int>(argv.size());
    argv.push_back(nullptr);

    // The command word is the first, or the one after a leading "--" (ours
    // or the first of the words).
    const std::size_t commandAt = line.size() > 1 && line[1] == "--" ? 2 : 1;
    const std::string& named = line.size() > commandAt ? line[commandAt] : std::string();
    check(takesLargePages(argc, argv.data()) == (named == "load" || named == "save"),
          "large pages taken for another command");
    check(fillsItsPagesAhead(argc, argv.data()) == (named == "load"), "pages filled for another command");
    if (mode == 3)
        return 0;

    std::ostringstream out, err;
    const int status = runCommandLine(argc, argv.data(), out, err, noDrawing);
    check(status == 0 || status == 2, "a command line answered neither 0 nor 2");
    const std::string said = err.str();
    check((status == 0) == said.empty(), "a usage error said nothing, or a success said something");
    if (status == 2 && mode == 0 && line.size() > (ended ? 3u : 2u)) {
        // help's own "--" ends its options: the name is the word after it.
        std::size_t at = ended ? 3 : 2;
        if (line[at] == "--" && line.size() > at + 1)
            ++at;
        if (startsWith(said, "ensemble: unexpected argument '")) {
            // A command named whole, then a word more: the one after its
            // name, quoted whole.
            const Command* named = nullptr;
            std::size_t words = 0;
            for (const Command* command : Every) {
                const std::string_view name = command->name;
                const std::size_t space = name.find(' ');
                if (space == std::string_view::npos ? name == line[at]
                                                    : at + 1 < line.size() && name.substr(0, space) == line[at] &&
                                                          name.substr(space + 1) == line[at + 1]) {
                    named = command;
                    words = space == std::string_view::npos ? 1 : 2;
                }
            }
            check(named != nullptr && at + words < line.size(), "a word after no command called unexpected");
            check(said == "ensemble: unexpected argument '" + printable(line[at + words]) + "'\nTry 'ensemble help " +
                              named->name + "' for the command.\n",
                  "unexpected quotes another word than the one after the command");
        } else {
            check(startsWith(said, "ensemble: unknown command '") &&
                      (line[at].size() < 2 || line[at][0] != '-' || quoted(said).find('=') == std::string::npos),
                  "help of no command not said so, or an option quoted with its value");
        }
    }
    if (status == 2 && mode == 1) {
        check(startsWith(said, ended ? "ensemble: unknown command '" : "ensemble: option '"),
              "an option first not said so");
        check(ended || said.find("' goes after the command") != std::string::npos, "an option first not sent after");
        check(ended || quoted(said).find('=') == std::string::npos, "an option quoted with its value");
    }
    if (status == 0)
        check(!out.str().empty(), "0 without the usage");
    return 0;
}
