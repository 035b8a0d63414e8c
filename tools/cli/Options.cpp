/*
 * Turns a command line into checked arguments, and carries the input, output and error reporting
 * that commands share. parseArguments drives getopt_long over a table built from the command, then
 * helpers read the collected options, such as passwordOf for a password's source and outputRule
 * for overwriting. Functions returning an optional status use nullopt for "carry on" and a number
 * for the exit status to end with: 2 for misuse, 1 for a failed read or write. StandardOutput
 * stands in for std::cout's buffer while it lives and remembers its first write failure, which
 * outputWritten later turns into a message and a status.
 */
#include "tools/cli/Options.h"

#include "kvtcore/Exception.h"
#include "kvtcore/File.h"
#include "kvtcore/String.h"
#include "kvtcore/zip/FailedEntry.h"
#include "tools/cli/Info.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <fcntl.h>
#include <getopt.h>
#include <iostream>
#include <poll.h>
#include <ostream>
#include <sys/stat.h>
#include <unistd.h>

namespace EnsembleCli {

using namespace KVTCore;

bool Arguments::has(std::string_view name) const { return value(name) != nullptr; }

const std::string* Arguments::value(std::string_view name) const
{
    // The search runs to the end, so the last of several wins. The pointer leads into args.options
    // and dangles once that list grows.
    const std::string* found = nullptr;
    for (const auto& [option, text] : options)
        if (option == name)
            found = &text;
    return found;
}

std::vector<std::string> Arguments::values(std::string_view name) const
{
    std::vector<std::string> out;
    for (const auto& [option, text] : options)
        if (option == name)
            out.push_back(text);
    return out;
}

std::string Command::synopsis() const
{
    std::string text;
    std::string_view rest = forms;
    for (bool first = true; !rest.empty(); first = false) {
        // The last form may lack a newline: find then gives npos, substr takes all that is left
        // and the whole rest is removed, which ends the loop. Forms "a\nb" give "Usage: a" and,
        // indented to line up under it, "b".
        const std::size_t end = rest.find('\n');
        text += first ? "Usage: " : "       ";
        text += rest.substr(0, end);
        text += '\n';
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    }
    return text;
}

std::string Command::usage() const { return synopsis() + description; }

// "--json=x" gives "--json"; without '=' the npos length keeps the whole word. In an error message
// this also leaves out the value, which may be a password.
std::string optionName(std::string_view word) { return std::string(word.substr(0, word.find('='))); }

int usageError(const Command& command, const std::string& message, std::ostream& err)
{
    err << "ensemble: " << message << "\n"
        << command.synopsis() << "Try 'ensemble help " << command.name << "' for more.\n";
    return 2;
}

// Fills args and returns nullopt when the command should run, otherwise the exit status: that of
// the help text's output, or 2 after a usage error. Options parsed before an error stay in args.
std::optional<int> parseArguments(const Command& command, int argc, const char* const* argv, Arguments& args,
                                  std::ostream& out, std::ostream& err)
{
    std::vector<Option> all(command.options);
    all.push_back({"help", false, true, 'h'});
    all.push_back({"verbose", false, true});
    std::vector<struct option> table;
    std::string letters = ":"; // a missing value answers ':'
    for (std::size_t i = 0; i < all.size(); ++i) {
        // Long options answer 256 plus their index in `all`, above any character code, so one
        // number tells a long option from a letter and finds its entry again. Entry 3 answers 259.
        // The order of `all` must not change after this.
        table.push_back({all[i].name, all[i].value ? required_argument : no_argument, nullptr,
                         static_cast<int>(256 + i)});
        if (all[i].letter != 0) {
            letters += all[i].letter;
            if (all[i].value)
                letters += ':';
        }
    }
    table.push_back({nullptr, 0, nullptr, 0});
    // getopt_long permutes its vector: a copy of ours.
    std::vector<char*> vector;
    // All the copies exist before the first pointer is taken: adding a string later could move the
    // others and leave getopt with dangling pointers.
    std::vector<std::string> copies(argv, argv + argc);
    for (std::string& text : copies)
        vector.push_back(text.data());
    vector.push_back(nullptr);
    optind = 0; // a fresh scan, every time
    opterr = 0;
    for (;;) {
        const int found = getopt_long(argc, vector.data(), letters.c_str(), table.data(), nullptr);
        if (found == -1)
            break;
        // optopt tells the cases apart: 256 or more is a known long option misused, another
        // non-zero value is a letter, and zero is a long word getopt could not settle, which is
        // then the word just before optind.
        if (found == ':' || found == '?') {
            // The option as written: a letter, one of ours by its index, or
            // the unknown word getopt stepped over.
            std::string text;
            if (optopt >= 256)
                text = std::string("--") + all[static_cast<std::size_t>(optopt - 256)].name;
            else if (optopt != 0)
                text = std::string("-") + static_cast<char>(optopt);
            else if (optind > 0 && optind <= argc)
                text = vector[static_cast<std::size_t>(optind - 1)];
            // A known option given a value it does not take ("--json=x").
            std::string what = found == ':' ? "' requires a value" : optopt >= 256 ? "' takes no value" : "' is unknown";
            // getopt takes a word that begins several names ("--pass") for
            // none of them.
            const std::string name = optionName(text);
            std::vector<std::string> begun;
            // With options "password" and "password-file", "--pass" begins both and the message
            // ends "is ambiguous: --password or --password-file"; three names would read "--a, --b
            // or --c". The size test keeps a bare "--" from matching every option.
            if (optopt == 0 && name.size() > 2 && name.starts_with("--"))
                for (const Option& option : all)
                    if (std::string_view(option.name).starts_with(std::string_view(name).substr(2)))
                        begun.push_back(std::string("--") + option.name);
            if (begun.size() > 1) {
                what = "' is ambiguous: ";
                for (std::size_t i = 0; i < begun.size(); ++i)
                    what += (i == 0 ? "" : i + 1 == begun.size() ? " or " : ", ") + begun[i];
            }
            return usageError(command, "option '" + printable(name) + what, err);
        }
        std::size_t index = 0;
        if (found >= 256) {
            index = static_cast<std::size_t>(found - 256);
        } else {
            // getopt returns letters that came from `all`, so the search stops at a real entry.
            while (index < all.size() && all[index].letter != found)
                ++index;
        }
        const Option& option = all[index];
        // Both spellings are stored under the long name, so a letter followed by its long form
        // counts as given twice.
        if (!option.repeatable && args.has(option.name))
            return usageError(command, std::string("option '--") + option.name + "' is given twice", err);
        args.options.emplace_back(option.name, option.value && optarg != nullptr ? optarg : "");
    }
    for (int i = optind; i < argc; ++i)
        args.operands.emplace_back(vector[static_cast<std::size_t>(i)]);
    args.verbose = args.has("verbose");
    // Help is answered before operands are counted, so it works with none given. A bad option
    // anywhere still wins, since the scan above has already returned.
    if (args.has("help")) {
        out << command.usage();
        return outputWritten(out, err);
    }
    // Operands count from zero, so with most = 1 and operands "a b c" the index names "b", the
    // first one too many.
    if (args.operands.size() > command.most)
        return usageError(command, "unexpected argument '" + printable(args.operands[command.most]) + "'", err);
    if (args.operands.size() < command.fewest)
        return usageError(command,
                          command.missing != nullptr ? command.missing
                          : command.fewest == 1      ? "FILE is missing"
                                                     : "an operand is missing",
                          err);
    return std::nullopt;
}

std::optional<int> standardStreamRefused(const Command& command, std::string_view what, const std::string& file,
                                         bool input, std::ostream& err)
{
    if (file != "-")
        return std::nullopt;
    return usageError(command,
                      std::string(what) + (input ? " reads no standard input" : " writes no standard output") +
                          ": name a file ('./-' for one named '-')",
                      err);
}

std::optional<int> standardStreamRefused(const Command& command, const Arguments& args, std::ostream& err)
{
    // The first operand is taken as the input and the second as the output; "-" in a later
    // position is not looked at here.
    for (std::size_t i = 0; i < args.operands.size() && i < 2; ++i)
        if (std::optional<int> status = standardStreamRefused(command, command.name, args.operands[i], i == 0, err))
            return status;
    return std::nullopt;
}

// Comparing buffers rather than streams also recognises another ostream that shares std::cout's
// buffer, while a string stream never counts as a terminal.
bool showsOnTerminal(const std::ostream& out) { return out.rdbuf() == std::cout.rdbuf() && ::isatty(STDOUT_FILENO); }

bool wholeNumber(std::string_view text, long min, long max, long& value)
{
    // Nine digits reach at most 999999999, which fits even a 32-bit long, so the sum below cannot
    // overflow. A sign or a space is refused as a non-digit, "007" gives 7, and value is left
    // alone on failure.
    if (text.empty() || text.size() > 9)
        return false;
    long v = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + (c - '0');
    }
    if (v < min || v > max)
        return false;
    value = v;
    return true;
}

bool positiveNumber(std::string_view text, double& value)
{
    // strtod needs a terminating zero, which a string_view does not promise. The end pointer must
    // reach it, so "1.5mm" fails while "1e3" gives 1000. errno catches numbers out of range;
    // isfinite catches "inf" and "nan", which strtod accepts.
    const std::string copy(text);
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(copy.c_str(), &end);
    if (copy.empty() || *end != '\0' || errno != 0 || !std::isfinite(v) || !(v > 0.0))
        return false;
    value = v;
    return true;
}

std::string extensionOf(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    const std::size_t dot = path.find_last_of('.');
    // A dot before the last slash belongs to a folder: "a.b/c" has no extension, "x.tar.GZ" gives
    // "gz" and "name." gives an empty one. Lower-casing touches ASCII letters alone, so the locale
    // has no say.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return "";
    std::string ext = path.substr(dot + 1);
    for (char& c : ext)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return ext;
}

namespace {

// The step (a read or a write of fd) once poll finds fd ready for events;
// again while a descriptor set non-blocking is not ready after all, or a
// signal cuts the step short.
template <class Step>
ssize_t whenReady(int fd, short events, Step&& step)
{
    for (;;) {
        // The timeout of -1 waits without limit. A hang-up or error also wakes poll, and the step
        // then reports it; errno is left as the failing call set it.
        pollfd ready{fd, events, 0};
        if (::poll(&ready, 1, -1) < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        const ssize_t done = step();
        if (done >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
            return done;
    }
}

} // namespace

long readWhenReady(int fd, void* into, std::size_t size)
{
    // A FIFO read before its writer has come reads as ended; poll waits for
    // the writer.
    return whenReady(fd, POLLIN, [&] { return ::read(fd, into, size); });
}

namespace {

// FILE opened for reading and its status, or -1 with the system's reason on
// err. Without blocking: a FIFO's open does not wait for a writer.
int openReadable(const std::string& file, std::ostream& err, struct stat& status)
{
    const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    // Opening a directory for reading succeeds, so it is turned into an error here rather than at
    // the first read. The reason is kept in a variable because close may change errno. On success
    // the caller owns the descriptor.
    int error = fd < 0 ? errno : 0;
    if (error == 0 && ::fstat(fd, &status) != 0)
        error = errno;
    else if (error == 0 && S_ISDIR(status.st_mode))
        error = EISDIR;
    if (error == 0)
        return fd;
    if (fd >= 0)
        ::close(fd);
    report(err, file, std::strerror(error));
    return -1;
}

// 128 KiB; an argument (--password TEXT) holds one byte less, its NUL
// counted in the system's bound.
constexpr std::size_t MaxLineBytes = 128 * 1024;

// The first line of a file without its line end, waited on as long as a
// pipe, FIFO or terminal has not given it; a line without an end
// (/dev/zero) is refused once past the bound.
std::optional<std::string> firstLine(const std::string& file, std::ostream& err)
{
    struct stat status {};
    const int fd = openReadable(file, err, status);
    if (fd < 0)
        return std::nullopt;
    std::string line;
    bool ended = false;
    int error = 0;
    char block[4096];
    // One byte past the bound for the CR of a CR LF.
    while (error == 0 && !ended && line.size() <= MaxLineBytes + 1) {
        const long got = readWhenReady(fd, block, sizeof block);
        if (got > 0) {
            // Bytes after the newline in the same block are dropped. An empty file ends at once
            // and gives an empty line, not a failure.
            const void* end = std::memchr(block, '\n', static_cast<std::size_t>(got));
            line.append(block, end ? static_cast<const char*>(end) - block : got);
            ended = end != nullptr;
        } else if (got == 0) {
            ended = true;
        } else {
            error = errno;
        }
    }
    ::close(fd);
    if (error != 0) {
        report(err, file, std::strerror(error));
        return std::nullopt;
    }
    // The CR goes before the length is judged: 131072 bytes plus CR LF pass, while 131073 bytes
    // without a CR are refused.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    if (line.size() > MaxLineBytes) {
        report(err, file, "its first line is longer than " + std::to_string(MaxLineBytes) + " bytes");
        return std::nullopt;
    }
    return line;
}

} // namespace

// Neither option given leaves password unset and returns nullopt, while an empty --password sets
// it to an empty string, so callers can tell the two apart.
std::optional<int> passwordOf(const Command& command, const Arguments& args, std::optional<std::string>& password,
                              std::ostream& err)
{
    const std::string* text = args.value("password");
    const std::string* file = args.value("password-file");
    if (text != nullptr && file != nullptr)
        return usageError(command, "give --password or --password-file, not both", err);
    if (text != nullptr) {
        password = *text;
        return std::nullopt;
    }
    if (file == nullptr)
        return std::nullopt;
    if (const std::optional<int> status = standardStreamRefused(command, "--password-file", *file, true, err))
        return status;
    std::optional<std::string> line = firstLine(*file, err);
    if (!line)
        return 1;
    // Text editors begin a UTF-8 file with its byte order mark; no password
    // does. Any other byte is the password's own, as the keys take bytes.
    if (line->starts_with("\xEF\xBB\xBF"))
        line->erase(0, 3);
    // The keys end at a zero byte: the rest could never count.
    if (line->find('\0') != std::string::npos) {
        report(err, *file, "its first line holds a zero byte, which a password cannot (UTF-16 text?)");
        return 1;
    }
    password = std::move(line);
    return std::nullopt;
}

std::string shownText(const wchar_t* text) { return printable(KVTStringToNativeName(KVTString(text))); }

// The file name is made printable here but the reason is written as it comes, so text from
// elsewhere goes through shownText or printable first.
void report(std::ostream& err, const std::string& file, const std::string& reason)
{
    err << "ensemble: " << printable(file) << ": " << reason << "\n";
}

void reportException(std::ostream& err, const std::string& file, const KVTException& e, bool verbose)
{
    report(err, file, shownText(e.message()));
    if (verbose)
        trace(err, e);
}

KVTString readFailureReason(const KVTException& e, int noted)
{
    KVTString reason(e.message());
    // The noted reason is added in brackets only when it differs from the exception's own message,
    // so the same words never appear twice.
    if (const wchar_t* said = KVTZipReadFailure(noted); said != nullptr && std::wcscmp(said, e.message()) != 0) {
        reason.append(L" (");
        reason.append(said);
        reason.append(L")");
    }
    return reason;
}

void trace(std::ostream& err, const KVTException& e)
{
    err << "ensemble: trace: " << KVTStringToUTF8(KVTString(e.type())) << " in " << e.function() << "\n";
}

void reportOutputFailure(std::ostream& err, const std::string& message)
{
    err << "ensemble: " << printable(message) << "\n";
}

void reportOutputFailure(std::ostream& err, const wchar_t* message)
{
    reportOutputFailure(err, KVTStringToNativeName(KVTString(message)));
}

int outputWritten(std::ostream& out, std::ostream& err)
{
    // Buffered text can fail as late as this flush, so a command's success is known only
    // afterwards.
    if (out.flush())
        return 0;
    err << "ensemble: cannot write the output" << outputFailureReason(out) << "\n";
    return 1;
}

std::string outputFailureReason(std::ostream& out)
{
    // Clearing errno first keeps an older error from being taken for this one. A failed
    // StandardOutput sets it again on each sync; a buffer that fails without setting errno gives
    // no reason.
    errno = 0;
    if (out.rdbuf() == nullptr || out.rdbuf()->pubsync() != -1 || errno == 0)
        return {};
    return std::string(": ") + std::strerror(errno);
}

// std::cout keeps a bare pointer to this object until the destructor puts the old buffer back, so
// the object must stay in place meanwhile. On a terminal, text holding a newline is sent at once.
StandardOutput::StandardOutput() : _before(std::cout.rdbuf()), _lines(::isatty(STDOUT_FILENO) == 1)
{
    setp(_block, _block + sizeof _block);
    std::cout.rdbuf(this);
}

StandardOutput::~StandardOutput()
{
    // What waits goes out before the old buffer returns. A failure here is not reported, so a
    // caller who needs the status asks outputWritten while this object still lives.
    _drain();
    std::cout.rdbuf(_before);
}

StandardOutput::int_type StandardOutput::overflow(int_type c)
{
    // Draining empties the block, so there is room for the character stored below. An eof argument
    // asks for the drain alone.
    if (!_drain())
        return traits_type::eof();
    if (traits_type::eq_int_type(c, traits_type::eof()))
        return traits_type::not_eof(c);
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
    if (_lines && traits_type::to_char_type(c) == '\n' && !_drain())
        return traits_type::eof();
    return c;
}

std::streamsize StandardOutput::xsputn(const char* data, std::streamsize count)
{
    const auto n = static_cast<std::size_t>(count);
    // Text that fits is copied, and its count is then small enough for pbump's int. Returning 0 on
    // failure makes the stream mark itself bad.
    if (n <= static_cast<std::size_t>(epptr() - pptr())) {
        std::memcpy(pptr(), data, n);
        pbump(static_cast<int>(n));
        if (_lines && std::memchr(data, '\n', n) != nullptr && !_drain())
            return 0;
        return count;
    }
    // A block larger than the room left goes out at once, after what waits.
    return _drain() && _write(data, n) ? count : 0;
}

int StandardOutput::sync() { return _drain() ? 0 : -1; }

bool StandardOutput::_drain()
{
    const bool written = _write(pbase(), static_cast<std::size_t>(pptr() - pbase()));
    // The block is emptied even after a failure: lost bytes are not tried again, and later text
    // has room.
    setp(_block, _block + sizeof _block);
    return written;
}

bool StandardOutput::_write(const char* data, std::size_t count)
{
    // Failed once, the output stays failed (what went before it is lost),
    // and says why each time.
    if (_failure != 0) {
        errno = _failure;
        return false;
    }
    // write may take part of the data: if 4096 of 10000 bytes go out, the next round sends the
    // remaining 5904. The lambda captures by reference and so sees the advanced position.
    while (count > 0) {
        const auto write = [&] { return ::write(STDOUT_FILENO, data, count); };
        ssize_t n = write();
        // A non-blocking output whose reader is slow waits for room.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            n = whenReady(STDOUT_FILENO, POLLOUT, write);
        // A write that takes nothing sets no errno, so EIO stands in and _failure is non-zero
        // after every failure.
        if (n <= 0) {
            _failure = n < 0 ? errno : EIO;
            errno = _failure;
            return false;
        }
        data += n;
        count -= static_cast<std::size_t>(n);
    }
    return true;
}

bool readableFile(const std::string& file, std::ostream& err)
{
    // Opening the file tests the actual right to read it, and the status comes from that same
    // descriptor, so a link is judged by its target.
    struct stat status {};
    const int fd = openReadable(file, err, status);
    if (fd < 0)
        return false;
    ::close(fd);
    if (!S_ISREG(status.st_mode)) {
        // A FIFO or a device: what each command's reader made of it
        // ("Failed to open file", "not a recognised image file") misled.
        report(err, file, "not a regular file");
        return false;
    }
    return true;
}

KVTWorkFile::Existing outputRule(const Arguments& args)
{
    return args.has("force") ? KVTWorkFile::Existing::Replace : KVTWorkFile::Existing::Refuse;
}

bool outputAllowed(const Arguments& args, const std::string& file, std::ostream& err)
{
    // A refusal arrives as an exception; it is printed here and becomes false, so callers need no
    // handler for it.
    try {
        KVTWorkFile::Check(KVTFile(file.c_str()), outputRule(args));
        return true;
    } catch (const KVTException& e) {
        reportOutputFailure(err, KVTWorkFile::Message(e));
    }
    return false;
}

const char* version() { return ENSEMBLE_VERSION; }

} // namespace EnsembleCli
