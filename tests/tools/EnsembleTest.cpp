/*
 * Runs the ensemble command with lists of arguments and checks its exit code, output and error
 * text, chiefly for `info`, and calls the functions behind it directly where finer checks are
 * needed. Inputs are the generated sample, reports built by hand, and small packages written to
 * scratch paths that a test removes once its runs are done. A PackageReport is the hub: inspect or
 * listEntries fills it, then formatText, writeText or formatJSON turns it into output. The
 * expected exit codes are 0 for success, 1 for a file or output that failed and 2 for a bad
 * command line. Scratch names carry the process id, so test processes can run side by side, but
 * two tests of one process must not share a name.
 */
#include "tools/cli/Info.h"
#include "tools/cli/Options.h"

#include "support/RunEnsemble.h"

#include "kvt/package/Content.h"
#include "kvt/package/Manifest.h"
#include "kvt/package/ObjectDefinition.h"
#include "kvt/package/SectionKinds.h"
#include "kvt/package/reader/PackageReader.h"
#include "kvt/presentation/ContentPresentationResource.h"
#include "kvtcore/File.h"
#include "kvtcore/String.h"
#include "kvtcore/zip/ZipFormat.h"
#include "kvtcore/zip/zip.h"

#include "tests/kvt/support/PackageFixture.h"
#include "tests/tools/support/JsonCheck.h"
#include "tests/tools/support/RunEnsemble.h"
#include "tests/tools/support/ZipPackage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

using namespace EnsembleCli;

namespace {

using EnsembleTest::ensemble;
using EnsembleTest::JsonCheck;
using EnsembleTest::Result;
using EnsembleTest::ShownPath;

// In the given folder, or named for the process in the temporary folder
// (its test removes it).
std::string scratchFile(const std::string& name, const std::string& bytes, const std::string& folder = "")
{
    // With process 4711 and the name "short.kvt" this gives ensemble-test-4711-short.kvt in the
    // temporary folder. Given a folder, the plain name is used, since the folder already keeps it
    // apart.
    std::string path = folder.empty() ? (std::filesystem::temp_directory_path() /
                                         ("ensemble-test-" + std::to_string(::getpid()) + "-" + name))
                                            .string()
                                      : folder + "/" + name;
    // The stream is a temporary that is flushed and closed at the end of this statement, so the
    // path can be handed to a command at once. Empty bytes still create the file, or empty an old
    // one. Binary mode keeps the bytes as given.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

} // namespace

// No command falls back on a file of the build: without FILE, `info` and
// `load` say what to give.
TEST(Ensemble, WithoutAFileInfoAndLoadSayWhatToGive)
{
    const struct {
        std::vector<std::string> args;
        std::string said;
    } cases[] = {
        {{"info"}, "ensemble: info needs a FILE: the package to read\n"},
        {{"info", "--json"}, "ensemble: info needs a FILE: the package to read\n"},
        {{"load"}, "ensemble: load needs a FILE: the package to load (- with --stream for the standard input)\n"},
        {{"load", "--stream"},
         "ensemble: load needs a FILE: the package to load (- with --stream for the standard input)\n"},
    };
    for (const auto& c : cases) {
        Result r = ensemble(c.args);
        EXPECT_EQ(r.code, 2) << c.args[0];
        EXPECT_EQ(r.out, "");
        // Compares just the start, so text after the message is left open. An error text that is
        // too short gives a shorter substring and fails the check.
        EXPECT_EQ(r.err.substr(0, c.said.size()), c.said);
        // The error must not point to the sample either, which would suggest that the command can
        // do without a FILE.
        EXPECT_EQ(r.err.find("sample"), std::string::npos) << r.err;
    }
}

// Only the commands that keep tens of megabytes until they end take large
// pages, which are not given back before then (not info, whose few are
// steadier in small ones), and only a load has them filled ahead. The words
// that name a command name it for the parser too.
TEST(Ensemble, CommandsThatTakeLargePages)
{
    const struct {
        std::vector<std::string> args;
        bool large, fills;
        std::size_t words; // naming the command for the parser; 0 for none
    } cases[] = {
        {{"info", "a.kvt"}, false, false, 1},
        {{"load", "a.kvt"}, true, true, 1},
        {{"load", "--stream", "-"}, true, true, 1},
        {{"save", "a.kvt", "b.kvt"}, true, false, 1},
        {{"print", "a.kvt", "--pdf", "a.pdf"}, false, false, 1},
        {{"print", "--batch", "job.xml"}, false, false, 1},
        {{"view", "a.kvt", "--snapshot", "a.png"}, false, false, 1},
        {{"convert", "a.png", "a.kvt"}, false, false, 1},
        {{"image", "info", "a.png"}, false, false, 2},
        {{"help", "load"}, false, false, 1},
        {{"--version"}, false, false, 0},
        {{"loading"}, false, false, 0},
        // "--" ends the options before the command.
        {{"--", "load", "a.kvt"}, true, true, 2},
        {{"--"}, false, false, 0},
        {{}, false, false, 0},
    };
    for (const auto& c : cases) {
        // Laid out as main gets it, with the program's name first. The pointers go into the
        // strings of c.args, which live as long as the table, and the length is passed apart
        // because no null pointer ends the array.
        std::vector<const char*> argv{"ensemble"};
        for (const std::string& a : c.args)
            argv.push_back(a.c_str());
        // An empty list has no first element to show in a failure.
        const std::string line = c.args.empty() ? "(none)" : c.args[0];
        EXPECT_EQ(takesLargePages(static_cast<int>(argv.size()), argv.data()), c.large) << line;
        EXPECT_EQ(fillsItsPagesAhead(static_cast<int>(argv.size()), argv.data()), c.fills) << line;
        if (c.words > 0) {
            // Keeps the words that name the command and puts --help after them: {"image", "info",
            // "a.png"} with 2 words becomes `image info --help`. Exit code 0 then shows that the
            // parser takes the same words for a command. Rows with 0 words name none and are left
            // out.
            std::vector<std::string> help(c.args.begin(), c.args.begin() + static_cast<std::ptrdiff_t>(c.words));
            help.push_back("--help");
            EXPECT_EQ(ensemble(help).code, 0) << line;
        }
    }
}

TEST(Ensemble, InfoOnTheGeneratedSample)
{
    // Ends the test here with the path if the sample was not generated, ahead of the less telling
    // mismatches below.
    ASSERT_TRUE(std::filesystem::exists(samplePath())) << samplePath();
    Result r = ensemble({"info", samplePath()});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // Compared as one block from the first byte, so the order of the lines and the padding of
    // their labels count too. A new line in the head, or an entry added to the sample, has to be
    // entered here.
    std::string expectedHead = "file:          " + samplePath() +
                               "\n"
                               "package type:  0 (package)\n"
                               "version:       6.01\n"
                               "document type: 60FF9277-0303-417D-98E2-997F14701335 (sheets)\n"
                               "encrypted:     no\n"
                               "entries:       11\n";
    EXPECT_EQ(r.out.substr(0, expectedHead.size()), expectedHead);
    // An empty entry still gets its full row: "stored" padded to 11, then 0 in columns of 10 and
    // 12. Its name is the document type's id with the ending .TYPEINFO.
    EXPECT_NE(r.out.find("  stored               0            0  "
                         "60FF9277-0303-417D-98E2-997F14701335.TYPEINFO\n"),
              std::string::npos);
    EXPECT_NE(r.out.find("  deflated "), std::string::npos);
    EXPECT_NE(r.out.find("  manifest.xml\n"), std::string::npos);
    EXPECT_NE(r.out.find("  sampleSheet00000000000\\descriptor.xml\n"), std::string::npos);
}

// Each entry line is "  %-11s %10u %12u  NAME": the method padded or
// overflowing its column, sizes from none to the largest, names shown by
// the printable rule; the same from formatText and from writeText, which
// writes in blocks (enough lines to spill several).
TEST(Ensemble, InfoEntryLinesKeepTheirColumns)
{
    // One row of the listing: what the entry holds, and the method text expected for it.
    struct Case {
        std::uint16_t method;
        bool encrypted;
        std::uint32_t compressed, uncompressed;
        const char* name;
        const char* shownMethod;
    };
    // The ",enc" ending is what overflows: "stored,enc" has 10 characters and fits the column of
    // 11, while "deflated,enc" has 12 and pushes the rest of its line one place to the right. The
    // literal before "flip" is split because f is a hex digit and would be read as part of the
    // escape.
    const Case cases[] = {
        {KVTCore::KVTZipFormat::MethodStored, false, 0, 0, "a.xml", "stored"},
        {KVTCore::KVTZipFormat::MethodDeflated, false, 7, 1234567890, "dir\\b.png", "deflated"},
        {KVTCore::KVTZipFormat::MethodStored, true, 4294967295u, 4294967295u, "e", "stored,enc"},
        {KVTCore::KVTZipFormat::MethodDeflated, true, 999999999, 1000000000, "tab\there", "deflated,enc"},
        {99, false, 1, 10, "\xe2\x80\xae" "flip", "unsupported"},
        {99, true, 4000000000u, 12, "", "unsupported,enc"},
    };
    PackageReport report;
    report.file = "listed.kvt";
    report.archive = true;
    std::string expected;
    // Six cases in 2000 rounds make 12000 lines.
    for (int round = 0; round < 2000; ++round)
        for (const Case& c : cases) {
            // The names are literals that outlive the report, so it does not matter whether an
            // entry copies its name or refers to it.
            EntryReport e;
            e.method = c.method;
            e.encrypted = c.encrypted;
            e.compressedSize = c.compressed;
            e.uncompressedSize = c.uncompressed;
            e.name = c.name;
            report.entries.push_back(e);
            // The longest start of a line is 2 + 15 + 1 + 10 + 1 + 12 + 2 = 43 characters, as the
            // largest 32-bit number has 10 digits. The name has no bound and is therefore added
            // outside the buffer, after printable has escaped it.
            char line[96];
            std::snprintf(line, sizeof line, "  %-11s %10u %12u  ", c.shownMethod, c.compressed, c.uncompressed);
            expected += line + printable(c.name) + "\n";
        }
    const std::string text = formatText(report);
    const std::string heading = "  method      compressed uncompressed  name\n";
    const std::size_t at = text.find(heading);
    ASSERT_NE(at, std::string::npos) << text.substr(0, 400);
    // Everything after the heading is compared, so the entries must end the text. This report has
    // no manifest or duplicates that could follow them.
    EXPECT_EQ(text.substr(at + heading.size()), expected);
    std::ostringstream written;
    writeText(report, written);
    // The written form is held against formatText's, which was checked above, so a line lost or
    // doubled where two blocks meet shows up here.
    EXPECT_EQ(written.str(), text);
}

TEST(Ensemble, JsonIsOneObjectMatchingTheReport)
{
    Result r = ensemble({"info", "--json", samplePath()});
    ASSERT_EQ(r.code, 0) << r.err;
    // A second, separate reading of the sample: the command's output has to be the same, byte for
    // byte, as what formatJSON makes of it, final newline included.
    PackageReport report = inspect(samplePath());
    EXPECT_EQ(r.out, formatJSON(report));
    // The path goes through jsonString because the place of the build may hold characters that
    // JSON escapes. Version 601 is the number whose text form is 6.01.
    std::string head = "{\"file\":" + jsonString(samplePath()) +
                       ",\"type\":0,\"typeName\":\"package\",\"version\":601,\"versionText\":\"6.01\","
                       "\"documentType\":\"60FF9277-0303-417D-98E2-997F14701335\","
                       "\"documentKind\":\"sheets\",\"encrypted\":false,\"archive\":true,\"entries\":[";
    EXPECT_EQ(r.out.substr(0, head.size()), head);
    EXPECT_NE(r.out.find("{\"name\":\"sampleSheet00000000000\\\\descriptor.xml\",\"method\":"
                         "\"deflated\",\"methodCode\":8,"),
              std::string::npos);
    // Fixes the order of the keys: the entries close, the duplicates follow even when there are
    // none, and the manifest comes last.
    EXPECT_NE(r.out.find("}],\"duplicates\":[],\"manifest\":{"), std::string::npos);
    // One brace closes the manifest, one the report, and a newline ends the output.
    EXPECT_EQ(r.out.substr(r.out.size() - 3), "}}\n");
    ASSERT_EQ(report.entries.size(), 11u);
    // Entries keep an order that places the notes sixth. An entry added to the sample before it
    // moves this index.
    EXPECT_EQ(report.entries[5].name, "sampleSheet00000000000\\notes.txt");
    EXPECT_EQ(report.entries[5].uncompressedSize, 38u);
}

TEST(Ensemble, FilesThatAreNoArchiveAreClassifiedByTheirHeader)
{
    // The header alone decides here: the text after it is no zip data. V06.00 is reported as the
    // number 600.
    std::string path = scratchFile("classic.q2d", "(Q2D V06.00) opcodes");
    Result r = ensemble({"info", "--json", path});
    // Removed before the checks, so that a failed ASSERT, which leaves the test, does not leave
    // the file behind.
    std::filesystem::remove(path);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("\"type\":2,\"typeName\":\"Q2D stream\",\"version\":600,"), std::string::npos);
    // The lists stay in the JSON as empty arrays, while the manifest's key is left out: the object
    // ends right after the duplicates.
    EXPECT_NE(r.out.find("\"archive\":false,\"entries\":[],\"duplicates\":[]}"), std::string::npos);
}

TEST(Ensemble, FailureExitsNonZeroWithTheMessage)
{
    // Four characters, which is less than a whole header such as "(KVT V06.00)".
    std::string path = scratchFile("short.kvt", "(KVT");
    for (bool json : {false, true}) {
        Result r = json ? ensemble({"info", "--json", path}) : ensemble({"info", path});
        EXPECT_EQ(r.code, 1);
        // Nothing may reach the output before the failure, or a reader of the JSON would get a
        // broken object.
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "ensemble: " + ShownPath(path) + ": Invalid KVT file\n");
    }
    // The internals only in the trace.
    Result verbose = ensemble({"info", "--verbose", path});
    // Compared whole: --verbose keeps the usual message as it is and puts the trace on a line of
    // its own after it.
    EXPECT_EQ(verbose.err, "ensemble: " + ShownPath(path) +
                               ": Invalid KVT file\nensemble: trace: KVTIOException in "
                               "KVTToolkit::KVTPackageReader::getPackageInfo\n");
    // The same path serves for the next case, now that no file is there: the system's reason takes
    // the place of the format error.
    std::filesystem::remove(path);
    Result missing = ensemble({"info", path});
    EXPECT_EQ(missing.code, 1);
    EXPECT_EQ(missing.err, "ensemble: " + ShownPath(path) + ": No such file or directory\n");
}

TEST(Ensemble, BadUsage)
{
    // In turn: no command, an unknown command, an unknown option, and one file too many.
    EXPECT_EQ(ensemble({}).code, 2);
    EXPECT_EQ(ensemble({"list"}).code, 2);
    EXPECT_EQ(ensemble({"info", "--nope"}).code, 2);
    EXPECT_EQ(ensemble({"info", "a", "b"}).code, 2);
    // The first element spells out its type because the loop's list takes its element type from
    // it; the braced lists after it convert to that type. In the last one help is asked for after
    // a FILE and still wins, with exit code 0.
    for (auto args : {std::vector<std::string>{"--help"}, {"info", "--help"}, {"info", "x", "-h"}}) {
        Result help = ensemble(args);
        EXPECT_EQ(help.code, 0);
        // rfind from position 0 can match at the start alone, so this tests for a prefix without
        // searching the whole text.
        EXPECT_EQ(help.out.rfind("Usage: ensemble info", 0), 0u);
    }
}

TEST(Ensemble, StringsAreEscapedForJsonAndTerminals)
{
    struct Case {
        std::string in, json;
    } cases[] = {
        {"plain", "\"plain\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {std::string("\x01\n\x1f\x7f", 4), "\"\\u0001\\u000a\\u001f\\u007f\""},
        {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\""},
        // Each byte that is not UTF-8 is U+DC00 + the byte: a cut
        // sequence, overlong forms, an encoded surrogate, beside text.
        {"\xff\xc3", "\"\\udcff\\udcc3\""},
        {"\xc0\xaf\xed\xa0\x80", "\"\\udcc0\\udcaf\\udced\\udca0\\udc80\""},
        {"n\xffx\xc3\xa9\x80", "\"n\\udcffx\xc3\xa9\\udc80\""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(jsonString(c.in), c.json) << c.in;
    // Escapes of six bytes each, more than a short literal's room.
    std::string escaped = "\"";
    // 100 bytes grow to 600 characters, plus the two quotes.
    for (int at = 0; at < 100; ++at)
        escaped += "\\u0001";
    EXPECT_EQ(jsonString(std::string(100, '\x01')), escaped + "\"");
    // The rule for terminals escapes byte by byte: the C1 control U+009B is the bytes c2 9b and
    // becomes \xc2\x9b, while the no-break space, c2 a0, stays. Where a hex digit follows an
    // escape the literal is split, or the compiler would read it into the escape.
    struct Shown {
        std::string in, out;
    } shown[] = {
        {"a\x1b[31mb", "a\\x1b[31mb"},
        {"\xc3\xa9\xc2\xa0\xe2\x82\xac", "\xc3\xa9\xc2\xa0\xe2\x82\xac"},
        {"a\xc2\x9b" "2Jb", "a\\xc2\\x9b" "2Jb"}, // C1 CSI
        {"\xff\x9b\xc3", "\\xff\\x9b\\xc3"},
        // Bidirectional controls would reorder what follows (once passed
        // through as they stand).
        {"a\xe2\x80\xae" "b", "a\\xe2\\x80\\xae" "b"},
        {"\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad",
         "\\xe2\\x80\\xaa\\xe2\\x80\\xab\\xe2\\x80\\xac\\xe2\\x80\\xad"},
        {"\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9",
         "\\xe2\\x81\\xa6\\xe2\\x81\\xa7\\xe2\\x81\\xa8\\xe2\\x81\\xa9"},
        // Their neighbours stay: U+2029, U+202F, U+2065, U+206A.
        {"\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa", "\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa"},
    };
    for (const Shown& c : shown)
        EXPECT_EQ(printable(c.in), c.out) << c.in;
    // The library's messages carry names by the file-name rule: shown by
    // their bytes like the name before them, never as U+FFFD.
    struct Message {
        // The first message holds the unit U+DCE9, which is 0xDC00 + 0xE9 and so stands for the
        // raw byte e9, shown as \xe9. The second holds a real U+00E9, which becomes the UTF-8
        // bytes c3 a9.
        const wchar_t* in;
        std::string out;
    } messages[] = {
        {L"/p/caf\xdce9.kvt: File exists", "/p/caf\\xe9.kvt: File exists"},
        {L"caf\u00e9 \x1b[2J", "caf\xc3\xa9 \\x1b[2J"},
    };
    for (const Message& c : messages)
        EXPECT_EQ(shownText(c.in), c.out) << c.out;
}

TEST(Ensemble, DamagedCentralDirectoryIsAFailureNotAShortList)
{
    std::string path = scratchFile("damaged.zip", "");
    KVTCore::zipArchive* archive = KVTCore::zipOpenArchive(KVTCore::KVTStringFromNativeName(path), nullptr, 0);
    ASSERT_NE(archive, nullptr);
    // Two entries, so that there is a second directory record to damage while the first stays
    // whole.
    for (const char* name : {"first", "second"}) {
        ASSERT_EQ(KVTCore::zipOpenEntry(archive, KVTCore::KVTString(name), nullptr, nullptr, 0, nullptr,
                                        0, KVTCore::KVTString(), 0, 0, KVTCore::KVTString()),
                  KVTCore::ZipOk);
        ASSERT_EQ(KVTCore::zipWriteEntry(archive, "data", 4), KVTCore::ZipOk);
        ASSERT_EQ(KVTCore::zipCloseEntry(archive), KVTCore::ZipOk);
    }
    // A zip file's central directory is written after its entries, so the archive has to be closed
    // before the file is read back below.
    ASSERT_EQ(KVTCore::zipCloseArchive(archive, nullptr), KVTCore::ZipOk);
    std::ifstream in(path, std::ios::binary);
    const std::string whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The undamaged file is accepted, which ties the failures below to the changed bytes.
    ASSERT_EQ(ensemble({"info", path}).code, 0);

    // "PK\x01\x02" starts each record of the central directory and "PK\x05\x06" the end record.
    // Neither occurs in the names or the data written above, so a plain search finds them.
    const std::size_t central = whole.find("PK\x01\x02");
    const std::size_t end = whole.find("PK\x05\x06");
    ASSERT_NE(end, std::string::npos);
    std::string badRecord = whole, moreAnnounced = whole;
    // Searching from 4 bytes past the first signature finds the second record. With an X in place
    // of its P it no longer reads as a directory record.
    badRecord[whole.find("PK\x01\x02", central + 4)] = 'X';
    // Bytes 8 and 10 of the end record are the low bytes of its two entry counts, for this disk
    // and in total. Both go from 2 to 3, so they agree with each other but not with the directory.
    moreAnnounced[end + 8] = moreAnnounced[end + 10] = 3;
    for (const std::string& bytes : {badRecord, moreAnnounced}) {
        // Rewrites the same path, so the two damaged forms are tried one after the other and one
        // removal at the end is enough.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
        Result r = ensemble({"info", "--json", path});
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.out, "");
        // The open refuses a count that is not the directory's.
        EXPECT_EQ(r.err, "ensemble: " + ShownPath(path) + ": Bad zip file\n");
    }
    std::filesystem::remove(path);
}

// Names lie in the directory the report shares: a copy of the report keeps
// them, of every length, after the report it came from and its archive are
// gone.
TEST(Ensemble, NamesOfEveryLengthOutliveTheReportTheyWereListedIn)
{
    std::string path = scratchFile("long-names.zip", "");
    std::vector<std::string> names;
    // Five of every eight names have 255 bytes, which makes 5625 names and more than 1.4 million
    // bytes of them.
    for (std::size_t i = 0; i < 9000; ++i) {
        const std::size_t lengths[] = {1, 15, 16, 255, 255, 255, 255, 255}; // the writer's longest
        std::string name = std::to_string(i) + "-";
        // The larger of the two sizes is taken so that the number is not cut off: for i = 8 the
        // length wanted is 1, but "8-" keeps its two characters. The number and its dash make
        // every name different, which the check for duplicates at the end relies on.
        name.resize(std::max(name.size(), lengths[i % std::size(lengths)]), static_cast<char>('a' + i % 26));
        names.push_back(name);
    }
    KVTCore::zipArchive* archive = KVTCore::zipOpenArchive(KVTCore::KVTStringFromNativeName(path), nullptr, 0);
    ASSERT_NE(archive, nullptr);
    for (const std::string& name : names) {
        ASSERT_EQ(KVTCore::zipOpenEntry(archive, KVTCore::KVTString(name.c_str()), nullptr, nullptr, 0, nullptr,
                                        0, KVTCore::KVTString(), 0, 0, KVTCore::KVTString()),
                  KVTCore::ZipOk);
        ASSERT_EQ(KVTCore::zipWriteEntry(archive, "x", 1), KVTCore::ZipOk);
        ASSERT_EQ(KVTCore::zipCloseEntry(archive), KVTCore::ZipOk);
    }
    ASSERT_EQ(KVTCore::zipCloseArchive(archive, nullptr), KVTCore::ZipOk);

    // Held by pointer so that the report can be destroyed before the names are compared.
    std::unique_ptr<PackageReport> listed(new PackageReport);
    listEntries(path, *listed);
    // One block for 9000 names. More would mean that names were gathered in pieces elsewhere.
    EXPECT_EQ(listed->nameBlocks.size(), 1u) << "names lie in the directory";
    const PackageReport kept = *listed;
    // The order matters: copy first, then drop the first report and the file. A name that still
    // pointed into either would now be read from memory or a file that is gone.
    listed.reset();
    std::filesystem::remove(path);
    // An ASSERT, because the loop below indexes the entries by the count of names.
    ASSERT_EQ(kept.entries.size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(kept.entries[i].name, names[i]) << i;
    EXPECT_TRUE(kept.duplicates.empty());
}

TEST(Ensemble, OutputThatCannotBeWrittenIsAFailure)
{
    const std::string sample = samplePath();
    // The command is called through run itself, which takes the streams to write to. The count of
    // 3 must match this array, and sample has to outlive the call because its characters are used
    // in place.
    const char* argv[] = {"ensemble", "info", sample.c_str()};
    std::ostringstream err;
    // A stream without a buffer starts out in the bad state, so whatever is written to it fails.
    std::ostream broken(nullptr);
    EXPECT_EQ(run(3, argv, broken, err), 1);
    EXPECT_EQ(err.str(), "ensemble: cannot write the output\n");
}

// A file whose name is not UTF-8 is read like any other (once "Failed to
// open file": its name did not survive the way through wide text), shown
// with \xNN for the byte and in JSON with the byte's U+DC00 + b unit.
TEST(Ensemble, FileNamesThatAreNotUTF8)
{
    // The sample's bytes are copied under the new name, so the content is known to be readable and
    // the name alone is on trial.
    std::string sample;
    {
        std::ifstream in(samplePath(), std::ios::binary);
        sample.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // A lone e9 byte is é in Latin-1 but no whole UTF-8 sequence. In JSON it becomes 0xDC00 + 0xE9
    // = 0xDCE9, in text \xe9.
    std::string path = scratchFile("caf\xe9.kvt", sample);
    Result text = ensemble({"info", path});
    Result json = ensemble({"info", "--json", path});
    std::filesystem::remove(path);
    EXPECT_EQ(text.code, 0) << text.err;
    EXPECT_NE(text.out.find("caf\\xe9.kvt\n"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("package type:  0 (package)"), std::string::npos);
    EXPECT_EQ(json.code, 0) << json.err;
    EXPECT_NE(json.out.find("caf\\udce9.kvt\""), std::string::npos) << json.out;
}

TEST(Ensemble, InfoShowsTheManifestAfterTheEntries)
{
    Result r = ensemble({"info", samplePath()});
    ASSERT_EQ(r.code, 0) << r.err;
    std::size_t manifest = r.out.find("manifest:\n");
    ASSERT_NE(manifest, std::string::npos) << r.out;
    // The entry line has no colon and the heading has one, so the two searches cannot meet the
    // same text.
    EXPECT_GT(manifest, r.out.find("  manifest.xml\n"));
    std::string tail = r.out.substr(manifest);
    // Every kind of section, global ones first, each with what it holds.
    const char* lines[] = {
        "  properties:  1\n", "    Package:Title = Sample package\n", "  interfaces:  2\n",
        "  sections:    4\n", "    section sampleGlobal0000000000 (global)\n",
        "      type:        com.orvane.kvt.laminaGlobal\n",
        "        descriptor  text/xml  sampleGlobal0000000000\\descriptor.xml  329\n",
        "    section sampleSheet00000000000\n", "      type:        com.orvane.kvt.lamina\n",
        "      title:       Sheet 1\n", "      paper:       297 x 210\n",
        "    section sampleSheet20000000000\n", "      paper:       420 x 297\n",
        "    section sampleModel00000000000\n", "      type:        com.orvane.kvt.corpus\n",
        "      contents:    1\n", "      object definitions: 1\n", "      resources:   4\n",
        "        content presentation  text/xml  sampleModel00000000000\\presentation.xml  172\n"};
    // Each search starts where the last match ended, so the lines must come in this order though
    // others may lie between them. That also lets a line such as the type of a section be found
    // under its own section.
    std::size_t at = 0;
    for (const char* line : lines) {
        std::size_t found = tail.find(line, at);
        // A line that is not found leaves the position where it was, so the lines after it are
        // still checked and one failure does not bring down the rest.
        EXPECT_NE(found, std::string::npos) << line << "\n" << tail;
        if (found != std::string::npos)
            at = found + std::strlen(line);
    }

    Result json = ensemble({"info", "--json", samplePath()});
    ASSERT_EQ(json.code, 0) << json.err;
    // The searches below look at fragments; this checks that the output as a whole is well formed.
    EXPECT_TRUE(JsonCheck(json.out).whole()) << json.out;
    EXPECT_NE(json.out.find(",\"manifest\":{\"properties\":["), std::string::npos) << json.out;
    EXPECT_NE(json.out.find("{\"global\":false,\"type\":\"com.orvane.kvt.lamina\","
                            "\"name\":\"sampleSheet00000000000\",\"title\":\"Sheet 1\","),
              std::string::npos)
        << json.out;
    EXPECT_NE(json.out.find("\"paper\":{\"width\":297,\"height\":210}"), std::string::npos);
}

// ensemble info's JSON keeps numbers in full and leaves out what JSON cannot
// hold; the load's lines are JSON too.
TEST(Ensemble, InfoJsonNumbersInFullAndNothingJsonCannotHold)
{
    KVTTest::ScratchFolder folder;
    const std::string path = folder.file("numbers.kvt");
    // The plot order is passed as text so that a value no double can hold can be put into the
    // document.
    const auto page = [](const std::string& name, const std::string& plotOrder) {
        return "<lamina:Page xmlns:lamina='KVT-Lamina:6.0' version='1' name='" + name + "' plotOrder='" + plotOrder +
               "'><Paper width='297.3' height='210' units='mm'/><Resources/></lamina:Page>";
    };
    std::string manifest = "<kvt:Manifest xmlns:kvt='KVT-Manifest:6.0' version='6.0' objectId='m'><kvt:Sections>";
    for (const char* name : {"S0", "S1"})
        manifest += std::string("<kvt:Section type='com.orvane.kvt.lamina' name='") + name + "' title='t'><kvt:Toc>"
                    "<kvt:Resource role='descriptor' mime='text/xml' href='" + name + "\\descriptor.xml'/>"
                    "</kvt:Toc></kvt:Section>";
    manifest += "</kvt:Sections></kvt:Manifest>";
    // 1e400 lies beyond the largest double, about 1.8e308. 0.1 and 297.3 have no exact binary form
    // and show whether numbers come back as short as they were written.
    KVTTest::WriteArchive(path, "(KVT V06.00)",
                          {{"manifest.xml", manifest}, {"S0\\descriptor.xml", page("S0", "0.1")},
                           {"S1\\descriptor.xml", page("S1", "1e400")}});
    const Result json = ensemble({"info", "--json", path});
    ASSERT_EQ(json.code, 0) << json.err;
    EXPECT_TRUE(JsonCheck(json.out).whole()) << json.out;
    // The manifest titles both sections "t", yet the title expected is S0, which the descriptor
    // gives as the page's name. The plot order stands before the paper when it can be written.
    EXPECT_NE(json.out.find("\"name\":\"S0\",\"title\":\"S0\",\"plotOrder\":0.1,"
                            "\"paper\":{\"width\":297.3,\"height\":210}"),
              std::string::npos)
        << json.out;
    // The search covers the whole output, the path included, so no name used in this test may
    // contain "inf".
    EXPECT_EQ(json.out.find("inf"), std::string::npos) << json.out;
    const Result load = ensemble({"load", "--json", path});
    std::istringstream lines(load.out);
    // The load writes one JSON value to a line, so the lines are checked one by one and not the
    // output as a whole. Empty output would pass this loop; the result line looked for below rules
    // that out.
    for (std::string line; std::getline(lines, line);)
        EXPECT_TRUE(JsonCheck(line).whole()) << line;
    EXPECT_NE(load.out.find("{\"result\":\"loaded\"}\n"), std::string::npos) << load.out << load.err;
}

// The sample's model documents are real ones: its content definition, object
// definition and presentation all read through the toolkit.
TEST(Ensemble, TheSampleModelsDocumentsRead)
{
    using namespace KVTToolkit;
    // Goes past the command and uses the toolkit's reader itself, with an empty password. The
    // manifest and its sections are used through plain pointers and are not deleted here.
    KVTPackageReader reader(KVTCore::KVTFile(samplePath().c_str()), KVTCore::KVTString());
    KVTManifest* manifest = reader.getManifest();
    ASSERT_NE(manifest, nullptr);
    // The cast gives null for a section of another kind as well as for one not found, so the check
    // after it covers both.
    auto* global = dynamic_cast<KVTLaminaGlobalSection*>(
        manifest->findSectionByName(L"sampleGlobal0000000000"));
    ASSERT_NE(global, nullptr);
    // The descriptor is read first; the bookmark is looked at after that.
    global->readDescriptor(nullptr);
    EXPECT_NE(global->bookmark(), nullptr);

    auto* model = dynamic_cast<KVTCorpusSection*>(manifest->findSectionByName(L"sampleModel00000000000"));
    ASSERT_NE(model, nullptr);
    model->readDescriptor(nullptr);
    // The iterator, like the object definition below, is taken over by the test and deleted with
    // its unique_ptr, unlike the sections it comes from.
    std::unique_ptr<KVTCore::KVTIterator<KVTContent*>> contents(model->getContentDefinition(nullptr, true));
    ASSERT_TRUE(contents && contents->valid());
    EXPECT_TRUE(contents->get()->loaded());
    EXPECT_EQ(contents->get()->instances().size(), 1u);
    std::unique_ptr<KVTObjectDefinition> objects(model->getObjectDefinition());
    ASSERT_NE(objects, nullptr);
    EXPECT_NE(objects->findObject(L"instance1"), nullptr);
    // Reads the presentations before the resource is looked up, so that its container can be
    // counted below.
    model->readContentPresentations();
    auto* views = dynamic_cast<KVTContentPresentationResource*>(
        model->findResourceByObjectID(L"sampleModelViews000000"));
    ASSERT_NE(views, nullptr);
    EXPECT_EQ(static_cast<KVTContentPresentationContainer&>(*views).count(), 1u);
}

TEST(Ensemble, AnArchiveWithoutAManifestShowsNone)
{
    // A valid zip with a single note in it and no manifest.xml.
    std::string path = scratchFile("plain.zip", "");
    {
        KVTCore::zipArchive* archive = KVTCore::zipOpenArchive(KVTCore::KVTStringFromNativeName(path), nullptr, 0);
        ASSERT_NE(archive, nullptr);
        ASSERT_EQ(KVTCore::zipOpenEntry(archive, KVTCore::KVTString("note.txt"), nullptr, nullptr, 0, nullptr, 0,
                                        KVTCore::KVTString(), 0, 0, KVTCore::KVTString()),
                  KVTCore::ZipOk);
        ASSERT_EQ(KVTCore::zipWriteEntry(archive, "hi", 2), KVTCore::ZipOk);
        ASSERT_EQ(KVTCore::zipCloseEntry(archive), KVTCore::ZipOk);
        ASSERT_EQ(KVTCore::zipCloseArchive(archive, nullptr), KVTCore::ZipOk);
    }
    Result r = ensemble({"info", path});
    Result json = ensemble({"info", "--json", path});
    std::filesystem::remove(path);
    // The lack of a manifest is no error: the run succeeds, the text leaves out the heading, and
    // the JSON leaves out the key instead of giving an empty value.
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out.find("manifest:"), std::string::npos) << r.out;
    EXPECT_EQ(json.code, 0) << json.err;
    EXPECT_TRUE(JsonCheck(json.out).whole()) << json.out;
    EXPECT_EQ(json.out.find("\"manifest\""), std::string::npos);
}

namespace {

// A one-sheet package whose entries are all encrypted with the traditional
// zip scheme under password.
std::string zipEncryptedPackage(const std::string& password)
{
    // Makes an empty file to settle the path; WriteZipPackage then writes the package there. The
    // caller removes it.
    const std::string path = scratchFile("encrypted.kvt", "");
    // The href in the manifest and the name of the second entry must stay the same, backslash
    // included, since the manifest refers to the page by it.
    const std::pair<const char*, std::string> entries[] = {
        {"manifest.xml",
         "<kvt:Manifest xmlns:kvt='KVT-Manifest:6.0' version='6.0' objectId='m'><kvt:Properties>"
         "<kvt:Property category='Package' name='Title' value='Locked'/></kvt:Properties><kvt:Sections>"
         "<kvt:Section name='S' type='com.orvane.kvt.lamina' title='Sheet'><kvt:Toc>"
         "<kvt:Resource role='descriptor' mime='text/xml' href='S\\descriptor.xml'/>"
         "</kvt:Toc></kvt:Section></kvt:Sections></kvt:Manifest>"},
        {"S\\descriptor.xml", "<lamina:Page xmlns:lamina='KVT-Lamina:6.0' version='1' name='Sheet'>"
                              "<Paper width='297' height='210'/></lamina:Page>"},
    };
    EnsembleTest::WriteZipPackage(path, entries, password);
    return path;
}

} // namespace

// An encrypted package lists its entries without a password, shows its
// manifest with the right one, and a wrong one is a failure.
TEST(Ensemble, EncryptedPackagesWithoutRightAndWrongPasswords)
{
    const std::string path = zipEncryptedPackage("secret");
    // Stands before the table because the table's own initializers write the password files into
    // it.
    const KVTTest::ScratchFolder folder; // the password files go with it
    const struct {
        std::vector<std::string> password;
        int code;
        bool manifest;
    } cases[] = {{{}, 0, false},
                 {{"--password", "secret"}, 0, true},
                 {{"--password", "guess"}, 1, false},
                 {{"--password=secret"}, 0, true},
                 // The first line of the file, its line end not part of it.
                 {{"--password-file", scratchFile("password.txt", "secret\nmore\n", folder.path())}, 0, true},
                 {{"--password-file", scratchFile("wrong.txt", "guess\n", folder.path())}, 1, false}};
    for (const auto& c : cases) {
        for (bool json : {false, true}) {
            // The password options go between --json and the path, so the arguments read for
            // example `info --json --password secret FILE`.
            std::vector<std::string> args{"info"};
            if (json)
                args.push_back("--json");
            args.insert(args.end(), c.password.begin(), c.password.end());
            args.push_back(path);
            Result r = ensemble(args);
            const std::string what = (c.password.empty() ? "none" : c.password.back()) + (json ? " json" : "");
            EXPECT_EQ(r.code, c.code) << what << "\n" << r.out << r.err;
            // With a wrong password the message is all there is to check; the listing below
            // belongs to the runs that succeed.
            if (c.code != 0) {
                EXPECT_NE(r.err.find("Bad password provided"), std::string::npos) << what << r.err;
                continue;
            }
            EXPECT_EQ(r.err, "") << what;
            if (json) {
                EXPECT_TRUE(JsonCheck(r.out).whole()) << r.out;
                EXPECT_NE(r.out.find("\"encrypted\":true"), std::string::npos) << r.out;
                EXPECT_NE(r.out.find("\"name\":\"manifest.xml\""), std::string::npos) << r.out;
                // With its colon this matches the key alone, not the entry named manifest.xml,
                // which is listed in both cases. The key must be there exactly when the right
                // password was given.
                EXPECT_EQ(r.out.find("\"manifest\":") != std::string::npos, c.manifest) << r.out;
                continue;
            }
            EXPECT_NE(r.out.find("encrypted:     yes\n"), std::string::npos) << r.out;
            EXPECT_NE(r.out.find("deflated,enc"), std::string::npos) << r.out;
            EXPECT_NE(r.out.find("  S\\descriptor.xml\n"), std::string::npos) << r.out;
            // Without a password the text names the option that would show more; with the right
            // one it does not.
            EXPECT_EQ(r.out.find("--password") != std::string::npos, !c.manifest) << r.out;
            // The title comes from the manifest and the paper size from the page's descriptor, so
            // together these two lines show that both encrypted entries were read.
            EXPECT_EQ(r.out.find("    Package:Title = Locked\n") != std::string::npos, c.manifest) << r.out;
            EXPECT_EQ(r.out.find("      paper:       297 x 210\n") != std::string::npos, c.manifest) << r.out;
        }
    }
    // Stays until here because every run of the loop reads it.
    std::filesystem::remove(path);
}
