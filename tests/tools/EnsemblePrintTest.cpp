// `ensemble print FILE --pdf OUT.pdf` and `ensemble print --batch JOB.xml`,
// read back with poppler's pdfinfo and pdftoppm.

#include "tests/kvt/support/PackageFixture.h"
#include "tests/kvtapp/support/PackageBuilder.h"
#include "tests/support/BatchJobFile.h"
#include "tests/support/DefaultSignals.h"
#include "tests/support/EnvironmentSetting.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/PngBytes.h"
#include "tests/support/PngPixels.h"
#include "tests/tools/support/RunEnsemble.h"
#include "tests/tools/support/ZipPackage.h"
#include "EnsembleViewer/printing/PrintManager.h"
#include "platform/gdi/GdiRecord.h"
#include "platform/kernel/Files.h"
#include "platform/resources/Resources.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using EnsembleTest::ensemble;
using EnsembleTest::Result;
using EnsembleTest::ShownPath;
using KVTPlatform::WidePath;

namespace {

// What a command printed on its standard output; empty when it failed.
std::string Output(const std::string& command)
{
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
            out += buffer;
        if (pclose(pipe) != 0)
            out.clear();
    }
    return out;
}

bool HavePoppler() { return std::system("command -v pdfinfo >/dev/null && command -v pdftoppm >/dev/null") == 0; }

// The value of a pdfinfo field ("Pages", "Page size").
std::string Field(const std::string& info, const std::string& name)
{
    const std::size_t at = info.find(name + ":");
    if (at == std::string::npos)
        return {};
    std::size_t begin = info.find_first_not_of(' ', at + name.size() + 1);
    return info.substr(begin, info.find('\n', begin) - begin);
}

// A section titled with its name.
KVTTest::PackageSection Titled(const std::string& name, const std::string& type)
{
    KVTTest::PackageSection section;
    section.name = section.title = name;
    section.type = type;
    return section;
}

// The text of one page of a PDF (pdftotext).
std::string PageText(const std::string& pdf, std::size_t page)
{
    return Output("pdftotext -f " + std::to_string(page) + " -l " + std::to_string(page) + " '" + pdf + "' -");
}

// A package of two sheets in the folder.
std::string TwoSheets(KVTTest::ScratchFolder& folder)
{
    const std::string package = folder.file("two.kvt");
    KVTTest::PackageBuilder()
        .section("Sheet1", KVTTest::LaminaType)
        .section("Sheet2", KVTTest::LaminaType)
        .write(package);
    return package;
}

// A package of two sheets and a model between them, titled with their
// names, in the folder.
std::string ThreeSections(KVTTest::ScratchFolder& folder)
{
    const std::string package = folder.file("three.kvt");
    KVTTest::PackageBuilder()
        .section(Titled("Sheet1", KVTTest::LaminaType))
        .section(Titled("Model1", KVTTest::CorpusType))
        .section(Titled("Sheet2", KVTTest::LaminaType))
        .write(package);
    return package;
}

// The built program, beside the tests' folder ("" when it is not there).
std::string EnsembleProgram()
{
    char self[4096] = {};
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return {};
    const std::filesystem::path program = std::filesystem::path(std::string(self, static_cast<std::size_t>(n)))
                                              .parent_path()
                                              .parent_path() /
                                          "tools" / "ensemble";
    return std::filesystem::exists(program) ? program.string() : std::string();
}

class EnsemblePrint : public ::testing::Test {
protected:
    // Job files name its files.
    KVTTest::ScratchFolder folder{KVTTest::ScratchFolder::NamedInText{}};
    const KVTTest::EnvironmentSetting config{"XDG_CONFIG_HOME", folder.file("config")};
};

// The folder is named in text for the job files; a package and a PDF named
// in bytes that are not UTF-8 print like any other, and a refusal shows
// the name with \xNN.
TEST_F(EnsemblePrint, NamesInBytesThatAreNotUTF8Print)
{
    if (!HavePoppler())
        GTEST_SKIP() << "pdfinfo and pdftoppm (poppler-utils) are not installed";
    const std::string bytes = folder.file("n\xffx");
    std::filesystem::create_directories(bytes);
    const std::string package = TwoSheets(folder);
    const std::string moved = bytes + "/tw\xe9.kvt", pdf = bytes + "/tw\xe9.pdf";
    std::filesystem::rename(package, moved);
    const Result printed = ensemble({"print", moved, "--pdf", pdf});
    ASSERT_EQ(printed.code, 0) << printed.err;
    EXPECT_EQ(Field(Output("pdfinfo '" + pdf + "'"), "Pages"), "2");
    const Result refused = ensemble({"print", moved, "--pdf", pdf});
    EXPECT_EQ(refused.code, 1);
    EXPECT_EQ(refused.err, "ensemble: " + ShownPath(pdf) + ": File exists\n");
    EXPECT_NE(refused.err.find("/n\\xffx/tw\\xe9.pdf: "), std::string::npos) << refused.err;
}

TEST_F(EnsemblePrint, EverySectionIsAPageWithItsTitle)
{
    if (!HavePoppler())
        GTEST_SKIP() << "pdfinfo and pdftoppm (poppler-utils) are not installed";
    const std::string package = ThreeSections(folder);
    const std::string pdf = KVTTest::PictureFolder() + "/print-three.pdf";
    std::filesystem::remove(pdf);
    const Result printed = ensemble({"print", package, "--pdf", pdf});
    ASSERT_EQ(printed.code, 0) << printed.err;
    const std::string info = Output("pdfinfo '" + pdf + "'");
    EXPECT_EQ(Field(info, "Pages"), "3");
    EXPECT_EQ(Field(info, "Page size").substr(0, 14), "792 x 612 pts ") << "the printer's Letter, as the first "
                                                                             "sheet's A4 landscape";
    const char* titles[] = {"Sheet1", "Model1", "Sheet2"};
    for (std::size_t page = 1; page <= 3; ++page) {
        const std::string text = PageText(pdf, page);
        EXPECT_NE(text.find(titles[page - 1]), std::string::npos) << "page " << page << ": " << text;
        EXPECT_NE(text.find("three.kvt"), std::string::npos) << "page " << page << ": " << text;
    }
    const std::string pages = KVTTest::PictureFolder() + "/print-three";
    ASSERT_EQ(std::system(("pdftoppm -r 72 -png '" + pdf + "' '" + pages + "'").c_str()), 0);
}

// A sheet "S" whose manifest titles it "A" and whose descriptor names it
// "B": once its descriptor is read the title is "B", on screen and on
// paper alike, and the manifest's "A" finds it no more.
TEST_F(EnsemblePrint, EveryCommandShowsTheTitleTheDescriptorGives)
{
    if (std::system("command -v pdftotext >/dev/null") != 0)
        GTEST_SKIP() << "pdftotext (poppler-utils) is not installed";
    const std::string package = folder.file("titled.kvt");
    EnsembleTest::WriteSheetPackage(package, "name='S' title='A'", "B");
    // The text after `key` up to `end` in `text` ("" when key is missing).
    const auto after = [](const std::string& text, const std::string& key, char end) {
        const std::size_t at = text.find(key);
        if (at == std::string::npos)
            return std::string();
        const std::size_t begin = at + key.size();
        return text.substr(begin, text.find(end, begin) - begin);
    };
    // The references of {A, B} the view finds the sheet by, joined.
    const auto viewFinds = [&] {
        std::string found;
        for (const char* reference : {"A", "B"}) {
            const Result r = ensemble({"view", package, "--section", reference, "--events", "--force", "--snapshot",
                                       folder.file("view.png")});
            if (r.code == 0 && r.out.find("BeginLoadItem SECTION - S\n") != std::string::npos)
                found += reference;
        }
        return found;
    };
    // Which of A and B the view's band shows. Its colour is the section's
    // identifier's, the same for every title: the title is its text, so the
    // snapshot is the one of a package titled so in both places.
    const auto bandShows = [&] {
        const auto snapshot = [&](const std::string& from) {
            const std::string png = folder.file("band.png");
            const Result r = ensemble({"view", from, "--force", "--snapshot", png});
            return r.code == 0 ? KVTTest::ReadPng(png).rgb : std::vector<std::uint8_t>();
        };
        const std::vector<std::uint8_t> shown = snapshot(package);
        std::string found;
        for (const char* title : {"A", "B"}) {
            const std::string other = folder.file(std::string("titled-") + title + ".kvt");
            EnsembleTest::WriteSheetPackage(other, std::string("name='S' title='") + title + "'", title);
            if (!shown.empty() && snapshot(other) == shown)
                found += title;
        }
        return found;
    };
    const auto printed = [&] {
        const std::string pdf = folder.file("titled.pdf");
        const Result r = ensemble({"print", package, "--pdf", pdf, "--force"});
        return r.code == 0 ? after(PageText(pdf, 1), "", '\n') : "print: " + r.err;
    };
    const struct {
        const char* command;
        std::function<std::string()> title;
    } cases[] = {
        {"info", [&] { return after(ensemble({"info", package}).out, "title:       ", '\n'); }},
        {"info --json", [&] { return after(ensemble({"info", "--json", package}).out, "\"title\":\"", '"'); }},
        {"view --section", viewFinds},
        {"view's band", bandShows},
        {"print", printed},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.title(), "B") << c.command;
}

// An overlay that does not decode is reported once, under the package and
// entry the user has: not under the snapshot the print reads, a file of
// its own with entries of other names.
TEST_F(EnsemblePrint, AnOverlayThatDoesNotDecodeIsReportedUnderTheUsersPackage)
{
    KVTTest::PackageSection sheet = Titled("S1", KVTTest::LaminaType);
    sheet.resources.push_back(KVTTest::PackageResource{"S1/scan.png", "raster overlay", "not an image", 0, "image/png"});
    const std::string package = folder.file("cut.kvt");
    KVTTest::PackageBuilder().section(sheet).write(package);
    testing::internal::CaptureStderr();
    const Result printed = ensemble({"print", package, "--pdf", folder.file("cut.pdf")});
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(printed.code, 0) << printed.err;
    EXPECT_EQ(err, package + ": S1/scan.png: the raster overlay cannot be shown: no codec of the imaging library "
                             "reads its format\n");
}

// A print keeps no drawing records while it runs, and leaves the choice as
// it found it for what its caller draws next.
TEST_F(EnsemblePrint, APrintLeavesTheDrawingRecordsAsItFoundThem)
{
    const std::string package = TwoSheets(folder);
    for (bool kept : {true, false}) {
        KVTPlatform::KeepDrawingRecords(kept);
        const std::string pdf = folder.file(kept ? "kept.pdf" : "not-kept.pdf");
        const Result printed = ensemble({"print", package, "--pdf", pdf});
        EXPECT_EQ(printed.code, 0) << printed.err;
        EXPECT_EQ(KVTPlatform::DrawingRecordsKept(), kept);
    }
    KVTPlatform::KeepDrawingRecords(true);
}

TEST_F(EnsemblePrint, ListedSectionsAndCopiesGoThroughThePrintDialog)
{
    if (!HavePoppler())
        GTEST_SKIP() << "pdfinfo and pdftoppm (poppler-utils) are not installed";
    const struct {
        const char* name;
        std::vector<std::string> kinds;
        std::vector<std::string> options;
        std::vector<std::string> pages; // the section on each page
    } cases[] = {
        // Not collated: each section's copies together, in the listed order.
        {"listed-copies", {"S", "M", "M"}, {"--sections", "3,1", "--copies", "2"},
         {"Section3", "Section3", "Section1", "Section1"}},
        {"listed-range", {"S", "M", "S", "M", "S"}, {"--sections", "1-3, 5"},
         {"Section1", "Section2", "Section3", "Section5"}},
        {"listed-descending", {"S", "M", "S"}, {"--sections", "3-2"}, {"Section3", "Section2"}},
    };
    for (const auto& c : cases) {
        const std::string package = folder.file(std::string(c.name) + ".kvt");
        KVTTest::PackageBuilder builder;
        for (std::size_t i = 0; i < c.kinds.size(); ++i)
            builder.section(Titled("Section" + std::to_string(i + 1),
                                   c.kinds[i] == "S" ? KVTTest::LaminaType : KVTTest::CorpusType));
        builder.write(package);
        const std::string pdf = KVTTest::PictureFolder() + "/print-" + c.name + ".pdf";
        std::filesystem::remove(pdf);
        std::vector<std::string> args{"print", package, "--pdf", pdf};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const Result printed = ensemble(args);
        ASSERT_EQ(printed.code, 0) << c.name << printed.err;
        const std::string info = Output("pdfinfo '" + pdf + "'");
        EXPECT_EQ(Field(info, "Pages"), std::to_string(c.pages.size())) << c.name;
        for (std::size_t page = 1; page <= c.pages.size(); ++page) {
            const std::string text = PageText(pdf, page);
            EXPECT_NE(text.find(c.pages[page - 1]), std::string::npos) << c.name << " page " << page << ": " << text;
        }
    }
}

TEST_F(EnsemblePrint, AnInvalidSectionListCancelsWithItsMessage)
{
    const std::string package = TwoSheets(folder);
    const std::string pdf = folder.file("none.pdf");
    for (const char* list : {"1-3", "0", "1;2", "99999999999999999999"}) {
        KVTPlatform::ResetMessageBoxes();
        const Result refused = ensemble({"print", package, "--pdf", pdf, "--sections", list});
        EXPECT_EQ(refused.code, 1) << list;
        // The dialog's own words under the package's name, not a bare
        // "printing failed".
        const std::string said = "ensemble: " + package + ": The list of sections is not valid.";
        EXPECT_EQ(refused.err.substr(0, said.size()), said) << list << refused.err;
        const auto boxes = KVTPlatform::MessageBoxCalls();
        ASSERT_FALSE(boxes.empty()) << list;
        EXPECT_EQ(boxes.back().text.substr(0, 34), L"The list of sections is not valid.") << list;
        EXPECT_FALSE(std::filesystem::exists(pdf)) << list;
    }
    // The copies alone print every section.
    const Result copies = ensemble({"print", package, "--pdf", pdf, "--copies", "1"});
    EXPECT_EQ(copies.code, 0) << copies.err;
    EXPECT_TRUE(std::filesystem::exists(pdf));
}

TEST_F(EnsemblePrint, AnExistingOutputIsRefusedUntouched)
{
    const std::string package = folder.file("one.kvt");
    KVTTest::PackageBuilder().section("Sheet1", KVTTest::LaminaType).write(package);
    const std::string pdf = folder.file("there.pdf");
    std::ofstream(pdf) << "mine";
    const Result refused = ensemble({"print", package, "--pdf", pdf});
    EXPECT_EQ(refused.code, 1);
    EXPECT_NE(refused.err.find("exists"), std::string::npos) << refused.err;
    std::ifstream in(pdf);
    std::string kept;
    std::getline(in, kept);
    EXPECT_EQ(kept, "mine");
}

TEST_F(EnsemblePrint, FailuresLeaveNoOutput)
{
    const std::string pdf = folder.file("none.pdf");
    const std::string damaged = folder.file("damaged.kvt");
    std::ofstream(damaged) << "(KVT V06.00)not a zip archive";
    const Result bad = ensemble({"print", damaged, "--pdf", pdf});
    EXPECT_EQ(bad.code, 1);
    EXPECT_FALSE(bad.err.empty());
    EXPECT_FALSE(std::filesystem::exists(pdf));
    EXPECT_EQ(ensemble({"print", folder.file("missing.kvt"), "--pdf", pdf}).code, 1);
    EXPECT_EQ(ensemble({"print", damaged}).code, 2);
    EXPECT_FALSE(std::filesystem::exists(pdf));
}

// Runs in `folder` as the current folder, and goes back after.
struct InFolder {
    std::filesystem::path before = std::filesystem::current_path();
    explicit InFolder(const std::string& folder) { std::filesystem::current_path(folder); }
    ~InFolder() { std::filesystem::current_path(before); }
};

TEST_F(EnsemblePrint, ABatchJobPrintsEachPackageWithItsOwnSettings)
{
    if (!HavePoppler())
        GTEST_SKIP() << "pdfinfo and pdftoppm (poppler-utils) are not installed";
    std::filesystem::create_directories(folder.file("more"));
    std::filesystem::create_directories(folder.file("out"));
    const std::string sheets = folder.file("sheets.kvt"), model = folder.file("model.kvt");
    const std::string found = folder.file("more/found.kvt");
    KVTTest::PackageBuilder().section(Titled("Sheet1", KVTTest::LaminaType)).section(Titled("Sheet2", KVTTest::LaminaType)).write(sheets);
    KVTTest::PackageBuilder().section(Titled("Model1", KVTTest::CorpusType)).write(model);
    KVTTest::PackageBuilder().section(Titled("Sheet1", KVTTest::LaminaType)).section(Titled("Model1", KVTTest::CorpusType)).write(found);
    const std::string job = folder.file("job.xml");
    std::ofstream(job) << KVTTest::BatchJob({
        KVTTest::BatchItem(sheets, {{"Paper_Size", "9"}, {"Orientation", "2"}, {"Number_of_copies", "2"}}),
        KVTTest::BatchItem(model, {{"Paper_Size", "1"}, {"Orientation", "1"}}),
        KVTTest::BatchItem(folder.file("more"), {{"Paper_Size", "9"}, {"Orientation", "1"}}),
    });
    Result run{};
    {
        InFolder out(folder.file("out"));
        run = ensemble({"print", "--batch", job});
    }
    ASSERT_EQ(run.code, 0) << run.err;

    struct Expected {
        const char* pdf;
        const char* pages;
        const char* size;
        std::vector<std::string> titles;
    };
    const Expected expected[] = {
        {"sheets.kvt.pdf", "4", "841.92 x 595.2 pts", {"Sheet1", "Sheet2", "Sheet1", "Sheet2"}}, // A4 landscape, two collated copies
        {"model.kvt.pdf", "1", "612 x 792 pts", {"Model1"}},                                       // Letter portrait
        {"found.kvt.pdf", "2", "595.2 x 841.92 pts", {"Sheet1", "Model1"}}, // A4 portrait, from the folder
    };
    for (const Expected& e : expected) {
        const std::string pdf = folder.file(std::string("out/") + e.pdf);
        const std::string info = Output("pdfinfo '" + pdf + "'");
        EXPECT_EQ(Field(info, "Pages"), e.pages) << e.pdf;
        EXPECT_EQ(Field(info, "Page size").substr(0, std::string(e.size).size()), e.size) << e.pdf;
        for (std::size_t page = 1; page <= e.titles.size(); ++page) {
            const std::string text = PageText(pdf, page);
            EXPECT_NE(text.find(e.titles[page - 1]), std::string::npos) << e.pdf << " page " << page << ": " << text;
        }
    }

    // The log beside the job: each package's lines in order.
    std::ifstream in(folder.file("job.log"), std::ios::binary);
    const std::wstring log = KVTTest::DecodedUtf16(std::string(std::istreambuf_iterator<char>(in), {}));
    std::vector<std::wstring> lines;
    for (std::size_t at = 0, end; at < log.size(); at = end + 1) {
        end = log.find(L'\n', at);
        if (end == std::wstring::npos)
            end = log.size();
        std::wstring line = log.substr(at, end - at);
        const bool kept = line.find(L"KVT file") != std::wstring::npos || line.find(L"KVT File") != std::wstring::npos;
        if (kept)
            lines.push_back(line.substr(0, line.find(L" Time") == std::wstring::npos ? line.size() : line.find(L" Time")));
    }
    const std::vector<std::wstring> wanted = {
        L"\t KVT file: \"" + WidePath(sheets) + L"\" Opened successfully. End",
        L"\t Started Printing KVT File: \"sheets.kvt\". Start",
        L"\t Finished Printing KVT file: \"sheets.kvt\" . End",
        L"\t Opening KVT file : \"" + WidePath(model) + L"\". Start",
        L"\t KVT file: \"" + WidePath(model) + L"\" Opened successfully. End",
        L"\t Started Printing KVT File: \"model.kvt\". Start",
        L"\t Finished Printing KVT file: \"model.kvt\" . End",
        L"\t Opening KVT file : \"" + WidePath(found) + L"\". Start",
        L"\t KVT file: \"" + WidePath(found) + L"\" Opened successfully. End",
        L"\t Started Printing KVT File: \"found.kvt\". Start",
        L"\t Finished Printing KVT file: \"found.kvt\" . End",
    };
    EXPECT_EQ(lines, wanted);
}

// A job file named with a line feed and a byte that is not UTF-8 prints,
// and the batch's closing line names its log on that one line, the bytes
// shown as \xNN.
TEST_F(EnsemblePrint, TheBatchsLastLineShowsTheLogsNamePrintable)
{
    const std::string package = TwoSheets(folder);
    const std::string job = folder.file("jo\nb\xff.xml");
    std::ofstream(job) << KVTTest::BatchJob({KVTTest::BatchItem(package)});
    std::filesystem::create_directories(folder.file("out"));
    Result run{};
    {
        InFolder out(folder.file("out"));
        run = ensemble({"print", "--batch", job});
    }
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_TRUE(std::filesystem::is_regular_file(folder.file("jo\nb\xff.log")));
    EXPECT_EQ(run.err, "ensemble: 1 printed, 0 failed (see '" + ShownPath(folder.file("jo\nb\xff.log")) + "')\n");
    EXPECT_NE(run.err.find("/jo\\x0ab\\xff.log')"), std::string::npos) << run.err;
}

TEST_F(EnsemblePrint, ABatchJobThatCannotBeReadExitsWithTheReason)
{
    const std::string job = folder.file("bad.xml");
    std::ofstream(job) << "<KVT_Batch_Print>";
    const Result bad = ensemble({"print", "--batch", job});
    EXPECT_EQ(bad.code, 1);
    EXPECT_NE(bad.err.find("bad.xml"), std::string::npos) << bad.err;
    EXPECT_EQ(ensemble({"print", "--batch", folder.file("missing.xml")}).code, 1);
    EXPECT_FALSE(std::filesystem::exists(folder.file("bad.log")));
    EXPECT_EQ(ensemble({"print", "--batch", job, "--pdf", folder.file("x.pdf")}).code, 2);
    EXPECT_EQ(ensemble({"print", "--batch"}).code, 2);
}

// A raster image converted into a package: one sheet on the paper the
// converter matched to the image (landscape for a wide one).
std::string ConvertedImage(KVTTest::ScratchFolder& folder, const std::string& name, int width, int height,
                           std::uint32_t colour)
{
    const std::string image = folder.file(name + ".png");
    const std::vector<std::uint8_t> png = KVTTest::MakePng(width, height, colour);
    std::ofstream(image, std::ios::binary).write(reinterpret_cast<const char*>(png.data()),
                                                 static_cast<std::streamsize>(png.size()));
    const std::string package = folder.file(name + ".kvt");
    const Result converted = ensemble({"convert", image, package});
    EXPECT_EQ(converted.code, 0) << converted.err;
    return package;
}

TEST_F(EnsemblePrint, BothRoadsPrintTheCurrentSectionsOrientation)
{
    if (!HavePoppler())
        GTEST_SKIP() << "pdfinfo and pdftoppm (poppler-utils) are not installed";
    const std::string wide = ConvertedImage(folder, "wide", 297, 210, 0x2050A0);
    const std::string tall = ConvertedImage(folder, "tall", 210, 297, 0x2050A0);
    const struct {
        const char* name;
        const std::string& package;
        std::vector<std::string> options;
        const char* size;
    } cases[] = {
        {"shell-wide", wide, {}, "792 x 612 pts"},
        {"dialog-wide", wide, {"--copies", "1"}, "792 x 612 pts"},
        {"sections-wide", wide, {"--sections", "1"}, "792 x 612 pts"},
        {"shell-tall", tall, {}, "612 x 792 pts"},
        {"dialog-tall", tall, {"--copies", "1"}, "612 x 792 pts"},
    };
    for (const auto& c : cases) {
        const std::string pdf = folder.file(std::string(c.name) + ".pdf");
        std::vector<std::string> args{"print", c.package, "--pdf", pdf};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const Result printed = ensemble(args);
        ASSERT_EQ(printed.code, 0) << c.name << printed.err;
        EXPECT_EQ(Field(Output("pdfinfo '" + pdf + "'"), "Page size").substr(0, 13), c.size) << c.name;
    }
}

TEST_F(EnsemblePrint, CopiesAndListsTheDialogWouldChangeAreRefused)
{
    const std::string package = TwoSheets(folder);
    const std::string pdf = folder.file("none.pdf");
    const struct {
        std::vector<std::string> options;
        int code;
        const char* named; // what the message names
    } cases[] = {
        {{"--copies", "0"}, 2, "1 to 500"},        {{"--copies", "-1"}, 2, "1 to 500"},
        {{"--copies", "2x"}, 2, "1 to 500"},       {{"--copies", "32768"}, 2, "1 to 500"},
        {{"--copies", "1000000"}, 2, "1 to 500"},  {{"--copies", "501"}, 2, "1 to 500"},
        {{"--copies", ""}, 2, "1 to 500"},         {{"--sections", "1 2"}, 1, "whole"},
        {{"--sections", "1-2-1"}, 1, "whole"},     {{"--sections", std::string(250, ' ') + "1,2,1"}, 1, "254"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"print", package, "--pdf", pdf};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const Result refused = ensemble(args);
        EXPECT_EQ(refused.code, c.code) << c.options.back();
        EXPECT_NE(refused.err.find(c.named), std::string::npos) << refused.err;
        EXPECT_FALSE(std::filesystem::exists(pdf)) << c.options.back();
        // A list refused is one line under the package's name, as the
        // dialog's own refusal is.
        if (c.code == 1) {
            EXPECT_EQ(refused.err.rfind("ensemble: " + package + ": ", 0), 0u) << refused.err;
            EXPECT_EQ(std::count(refused.err.begin(), refused.err.end(), '\n'), 1) << refused.err;
        }
    }
    // The limits themselves print.
    for (const char* copies : {"1", "500"}) {
        std::filesystem::remove(pdf);
        const Result printed = ensemble({"print", package, "--pdf", pdf, "--copies", copies, "--sections", "2"});
        EXPECT_EQ(printed.code, 0) << copies << printed.err;
    }
}

TEST_F(EnsemblePrint, ASectionIsPrintedAtMostOncePerJob)
{
    if (!HavePoppler())
        GTEST_SKIP() << "pdfinfo and pdftoppm (poppler-utils) are not installed";
    const std::string package = folder.file("two.kvt");
    KVTTest::PackageBuilder()
        .section("Sheet1", KVTTest::LaminaType)
        .section("Model1", KVTTest::CorpusType)
        .write(package);
    const struct {
        const char* list;
        const char* pages;
    } cases[] = {{"1,1,1", "1"}, {"2,1,2", "2"}, {"1-2,2-1", "2"}};
    for (const auto& c : cases) {
        const std::string pdf = folder.file(std::string("once-") + std::to_string(&c - cases) + ".pdf");
        const Result printed = ensemble({"print", package, "--pdf", pdf, "--sections", c.list});
        ASSERT_EQ(printed.code, 0) << c.list << printed.err;
        EXPECT_EQ(Field(Output("pdfinfo '" + pdf + "'"), "Pages"), c.pages) << c.list;
    }
}

// The names in a folder.
std::vector<std::string> Names(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The log's text (UTF-16LE) as wide text.
std::wstring LogText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return KVTTest::DecodedUtf16(std::string(std::istreambuf_iterator<char>(in), {}));
}

TEST_F(EnsemblePrint, ABatchLogsEachPackageThatDoesNotPrintWithItsReasonAndExitsOne)
{
    const std::string good = folder.file("good.kvt");
    KVTTest::PackageBuilder().section("Sheet1", KVTTest::LaminaType).write(good);
    const std::string damaged = folder.file("damaged.kvt");
    std::ofstream(damaged) << "(KVT V06.00)not a zip archive";
    const std::string cut = folder.file("cut.kvt");
    KVTTest::PackageBuilder().section("Sheet1", KVTTest::LaminaType).damage(KVTTest::PackageDamage::CutArchive).write(cut);
    const std::string locked = folder.file("locked.kvt");
    EnsembleTest::WriteEncryptedSheetPackage(locked, "secret");
    const std::string fifo = folder.file("pipe.kvt");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        const char* name;
        std::string package;
        const wchar_t* reason;
    } cases[] = {
        {"missing", folder.file("missing.kvt"), L"No such file or directory"},
        {"damaged", damaged, L"\t Reason: "},
        {"cut", cut, L"\t Reason: "},
        {"locked", locked, L"\t Reason: "},
        {"fifo", fifo, L"not a regular file, skipped"},
    };
    for (const auto& c : cases) {
        // First (the one the command opens) and later in the job.
        for (bool first : {true, false}) {
            const std::string job = folder.file(std::string(c.name) + (first ? "-first" : "-later") + ".xml");
            std::vector<std::string> items{KVTTest::BatchItem(c.package)};
            items.insert(first ? items.end() : items.begin(), KVTTest::BatchItem(good));
            std::ofstream(job) << KVTTest::BatchJob(items);
            Result run{};
            {
                InFolder out(folder.path());
                run = ensemble({"print", "--batch", job});
            }
            const std::string what = std::string(c.name) + (first ? " first" : " later");
            EXPECT_EQ(run.code, 1) << what << run.err;
            EXPECT_NE(run.err.find("1 printed, 1 failed"), std::string::npos) << what << run.err;
            const std::wstring log = LogText(job.substr(0, job.size() - 4) + ".log");
            const std::wstring failed = L"\t Status: Failed to open KVT file: \"" + WidePath(c.package) + L"\".";
            EXPECT_NE(log.find(failed), std::wstring::npos) << what;
            EXPECT_NE(log.find(c.reason, log.find(failed)), std::wstring::npos) << what;
            EXPECT_EQ(log.find(L"\"" + WidePath(c.package) + L"\" Opened successfully"), std::wstring::npos) << what;
        }
    }
    // Nothing of the FIFO was copied aside.
    EXPECT_TRUE(folder.list("OVC").empty());
    // Every package printed: exit 0.
    const std::string job = folder.file("all.xml");
    std::ofstream(job) << KVTTest::BatchJob({KVTTest::BatchItem(good)});
    Result run{};
    {
        InFolder out(folder.path());
        run = ensemble({"print", "--batch", job});
    }
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_NE(run.err.find("1 printed, 0 failed"), std::string::npos) << run.err;
}

// An item that lacks any of its 21 attributes prints nothing: the command
// names it with the attribute, logs and counts it failed, ends with the
// count and exits 1, alone in its job or beside one that prints.
TEST_F(EnsemblePrint, AnItemWithoutAnAttributeIsNamedAndFailsTheJob)
{
    const std::string good = folder.file("good.kvt");
    KVTTest::PackageBuilder().section("Sheet1", KVTTest::LaminaType).write(good);
    const std::string job = folder.file("job.xml");
    for (const char* attribute : KVTTest::BatchAttributeNames) {
        const std::string skipped = "ensemble: " + ShownPath(job) + ": KVT_File 1 has no " + attribute +
                                    " attribute, skipped\n";
        for (bool alone : {true, false}) {
            SCOPED_TRACE(std::string(attribute) + (alone ? " alone" : " beside a package"));
            std::vector<std::string> items{KVTTest::BatchItem(good, {}, {attribute})};
            if (!alone)
                items.push_back(KVTTest::BatchItem(good));
            std::ofstream(job) << KVTTest::BatchJob(items);
            std::filesystem::remove(folder.file("job.log"));
            Result run{};
            {
                InFolder out(folder.path());
                run = ensemble({"print", "--batch", job});
            }
            EXPECT_EQ(run.code, 1) << run.err;
            EXPECT_EQ(run.err, skipped + "ensemble: " + (alone ? "0" : "1") + " printed, 1 failed (see '" +
                                   ShownPath(folder.file("job.log")) + "')\n");
            // Logged as a package that fails to open is, named by its file
            // where it has one, ahead of the batch's own entries.
            const std::wstring log = LogText(folder.file("job.log"));
            const std::wstring name = std::string(attribute) == "FileName" ? L"KVT_File 1" : WidePath(good);
            EXPECT_EQ(log.rfind(L"\r\n\t Status: Failed to open KVT file: \"" + name +
                                    L"\".\r\n\r\n\t Reason: KVT_File 1 has no " + WidePath(attribute) +
                                    L" attribute, skipped\r\n\r\n",
                                0),
                      0u)
                << KVTPlatform::NativePath(log);
        }
    }
}

TEST_F(EnsemblePrint, AFifoInAListedFolderIsSkippedAndLogged)
{
    std::filesystem::create_directories(folder.file("in"));
    KVTTest::PackageBuilder().section("Sheet1", KVTTest::LaminaType).write(folder.file("in/a.kvt"));
    ASSERT_EQ(mkfifo(folder.file("in/b.kvt").c_str(), 0600), 0);
    const std::string job = folder.file("job.xml");
    std::ofstream(job) << KVTTest::BatchJob({KVTTest::BatchItem(folder.file("in"))});
    Result run{};
    {
        InFolder out(folder.path());
        run = ensemble({"print", "--batch", job});
    }
    EXPECT_EQ(run.code, 1) << run.err;
    EXPECT_TRUE(std::filesystem::exists(folder.file("a.kvt.pdf")));
    EXPECT_FALSE(std::filesystem::exists(folder.file("b.kvt.pdf")));
    const std::wstring log = LogText(folder.file("job.log"));
    EXPECT_NE(log.find(L"Failed to open KVT file: \"" + WidePath(folder.file("in/b.kvt")) + L"\".\r\n\r\n\t Reason: not a "
                       L"regular file, skipped"),
              std::wstring::npos);
    EXPECT_TRUE(folder.list("OVC").empty());
}

TEST_F(EnsemblePrint, TheLogNeverGoesIntoTheJobFileNorThroughALink)
{
    const std::string good = folder.file("good.kvt");
    KVTTest::PackageBuilder().section("Sheet1", KVTTest::LaminaType).write(good);
    const std::string text = KVTTest::BatchJob({KVTTest::BatchItem(good)});
    // A job named like its log: the log takes another name.
    const std::string job = folder.file("monday.log");
    std::ofstream(job) << text;
    for (int run = 0; run < 2; ++run) {
        InFolder out(folder.path());
        const Result printed = ensemble({"print", "--batch", job});
        EXPECT_EQ(printed.code, 0) << printed.err;
    }
    EXPECT_EQ(KVTTest::ReadFile(job), text);
    EXPECT_NE(LogText(folder.file("monday.log.log")).find(L"Opened successfully"), std::wstring::npos);

    // A log that is a link is refused: what it names stays as it was.
    const std::string notes = folder.file("notes.txt");
    std::ofstream(notes) << "mine";
    const std::string linked = folder.file("linked.xml");
    std::ofstream(linked) << text;
    ASSERT_EQ(symlink(notes.c_str(), folder.file("linked.log").c_str()), 0);
    Result refused{};
    {
        InFolder out(folder.path());
        refused = ensemble({"print", "--batch", linked});
    }
    EXPECT_EQ(refused.code, 1);
    EXPECT_NE(refused.err.find("symbolic link"), std::string::npos) << refused.err;
    EXPECT_EQ(KVTTest::ReadFile(notes), "mine");

    // A new log gets the mode the umask leaves, all of 0666 under none.
    const std::string open = folder.file("open.xml");
    std::ofstream(open) << text;
    const mode_t before = umask(0);
    Result opened{};
    {
        InFolder out(folder.path());
        opened = ensemble({"print", "--batch", open});
    }
    umask(before);
    EXPECT_EQ(opened.code, 0) << opened.err;
    struct stat info {};
    ASSERT_EQ(stat(folder.file("open.log").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0666u);
}

TEST_F(EnsemblePrint, TheNameRuleReplacesNothingAndFailsWhenNoNameIsFree)
{
    const std::string package = folder.file("P.kvt");
    KVTTest::PackageBuilder().section("Sheet1", KVTTest::LaminaType).write(package);
    std::filesystem::create_directories(folder.file("out"));
    // A dangling link holds the first name.
    ASSERT_EQ(symlink("nowhere", folder.file("out/P.kvt.pdf").c_str()), 0);
    const std::string job = folder.file("job.xml");
    std::ofstream(job) << KVTTest::BatchJob({KVTTest::BatchItem(package)});
    Result run{};
    {
        InFolder out(folder.file("out"));
        run = ensemble({"print", "--batch", job});
    }
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_TRUE(std::filesystem::is_symlink(folder.file("out/P.kvt.pdf")));
    EXPECT_TRUE(std::filesystem::is_regular_file(folder.file("out/P.kvt (2).pdf")));
    // The log names the file written, before the package's end.
    const std::wstring log = LogText(folder.file("job.log"));
    const std::size_t named = log.find(L"\t \t Output File    : \"" + WidePath(folder.file("out/P.kvt (2).pdf")) + L"\"\r\n");
    EXPECT_NE(named, std::wstring::npos) << KVTPlatform::NativePath(log);
    EXPECT_NE(log.find(L"\t Finished Printing KVT file: \"P.kvt\"", named), std::wstring::npos);

    // Every name taken: the user's files stay, the package fails.
    for (int n = 3; n < 10000; ++n)
        std::ofstream(folder.file("out/P.kvt (" + std::to_string(n) + ").pdf")) << "mine";
    {
        InFolder out(folder.file("out"));
        run = ensemble({"print", "--batch", job});
    }
    EXPECT_EQ(run.code, 1) << run.err;
    EXPECT_NE(run.err.find("0 printed, 1 failed"), std::string::npos) << run.err;
    EXPECT_EQ(KVTTest::ReadFile(folder.file("out/P.kvt (9999).pdf")), "mine");
    EXPECT_NE(LogText(folder.file("job.log")).find(L"Status: Failure"), std::wstring::npos);
}

// A PDF the printer cannot put in place at the job's end (a file that may
// grow no further, as on a full disk) fails its package: the log gives the
// reason before the file's end, the summary counts it failed, and nothing
// of it is left.
TEST_F(EnsemblePrint, ABatchPdfThatCannotBeWrittenFailsItsPackage)
{
    const std::string package = ThreeSections(folder);
    const std::string job = folder.file("job.xml");
    std::ofstream(job) << KVTTest::BatchJob({KVTTest::BatchItem(package)});
    const std::string out = folder.file("out");
    std::filesystem::create_directories(out);
    Result run{};
    {
        InFolder in(out);
        // The log and the job's snapshot fit, the PDF does not.
        const KVTTest::FileSizeLimit limit(8192);
        ASSERT_TRUE(limit.set());
        run = ensemble({"print", "--batch", job});
    }
    EXPECT_EQ(run.code, 1) << run.err;
    EXPECT_NE(run.err.find("0 printed, 1 failed"), std::string::npos) << run.err;
    const std::wstring log = LogText(folder.file("job.log"));
    const std::size_t failed =
        log.find(L"\t Status: Failure, Failed due to " + WidePath(out) + L"/three.kvt.pdf: File too large\r\n");
    EXPECT_NE(failed, std::wstring::npos) << KVTPlatform::NativePath(log);
    EXPECT_NE(log.find(L"\t Finished Printing KVT file: \"three.kvt\"", failed), std::wstring::npos);
    EXPECT_EQ(Names(out), std::vector<std::string>());
}

// A log that cannot take the batch's texts whole (the file-size limit, as
// a full disk) is said to be cut short, with the system's reason, and the
// command exits 1; what it holds ends with a whole text.
TEST_F(EnsemblePrint, ABatchWhoseLogCannotBeWrittenWholeSaysSo)
{
    const std::string package = folder.file("P.kvt");
    KVTTest::PackageBuilder().section("Sheet1", KVTTest::LaminaType).write(package);
    const std::string job = folder.file("job.xml");
    std::ofstream(job) << KVTTest::BatchJob({KVTTest::BatchItem(package)});
    // Earlier runs' text fills the log nearly to the limit, which the PDF
    // and the job's snapshot stay within.
    constexpr rlim_t Limit = 48 * 1024;
    std::string earlier;
    while (earlier.size() + 600 < Limit)
        earlier.append("x\0\r\0\n\0", 6);
    std::ofstream(folder.file("job.log"), std::ios::binary) << earlier;
    const std::string out = folder.file("out");
    std::filesystem::create_directories(out);
    Result run{};
    {
        InFolder in(out);
        const KVTTest::FileSizeLimit limit(Limit);
        ASSERT_TRUE(limit.set());
        run = ensemble({"print", "--batch", job});
    }
    EXPECT_EQ(run.code, 1) << run.err;
    const std::string cut = "ensemble: " + ShownPath(folder.file("job.log")) + ": the log could not be written whole: File too large\n";
    EXPECT_EQ(run.err.rfind(cut + "ensemble: 1 printed, 0 failed (", 0), 0u) << run.err;
    EXPECT_EQ(Names(out), std::vector<std::string>{"P.kvt.pdf"});
    const std::string bytes = KVTTest::ReadFile(folder.file("job.log"));
    EXPECT_EQ(bytes.size() % 2, 0u);
    EXPECT_GT(bytes.size(), earlier.size());
    EXPECT_EQ(bytes.substr(bytes.size() - 4), std::string("\r\0\n\0", 4));
}

// The folder the hook below removes while a batch prints.
std::string FolderGoneMeanwhile;
void RemoveFolderMeanwhile(const KVTCore::KVTString&)
{
    std::error_code failure;
    std::filesystem::remove_all(FolderGoneMeanwhile, failure);
}

// A batch whose current folder goes while it runs (the job named through
// it, "../job.xml") logs each package's failure beside the job all the
// same, and says where the log is by a path that does not pass through it.
TEST_F(EnsemblePrint, ABatchWhoseCurrentFolderGoesStillLogsBesideTheJob)
{
    const std::string package = folder.file("P.kvt");
    KVTTest::PackageBuilder().section("Sheet1", KVTTest::LaminaType).write(package);
    std::ofstream(folder.file("job.xml")) << KVTTest::BatchJob({KVTTest::BatchItem(package), KVTTest::BatchItem(package)});
    FolderGoneMeanwhile = folder.file("out");
    std::filesystem::create_directories(FolderGoneMeanwhile);
    const OvPrintOpenHook previous = SetPrintBeforeOpen(&RemoveFolderMeanwhile);
    Result run{};
    {
        InFolder out(FolderGoneMeanwhile);
        run = ensemble({"print", "--batch", "../job.xml"});
    }
    SetPrintBeforeOpen(previous);
    EXPECT_EQ(run.code, 1) << run.err;
    EXPECT_EQ(run.err, "ensemble: 0 printed, 2 failed (see '" + ShownPath(folder.file("job.log")) + "')\n");
    const std::wstring log = LogText(folder.file("job.log"));
    std::size_t failures = 0;
    for (std::size_t at = log.find(L"Status: Failure"); at != std::wstring::npos; at = log.find(L"Status: Failure", at + 1))
        ++failures;
    EXPECT_EQ(failures, 2u) << KVTPlatform::NativePath(log);
    EXPECT_FALSE(std::filesystem::exists(FolderGoneMeanwhile));
}

// A job whose folder cannot be resolved (a current folder deeper than a
// path may be) exits 1 with the system's reason, before any log: never
// through the current folder by a relative name.
TEST_F(EnsemblePrint, ABatchJobWhoseFolderCannotBeResolvedExitsWithTheReason)
{
    const std::string package = folder.file("P.kvt");
    KVTTest::PackageBuilder().section("Sheet1", KVTTest::LaminaType).write(package);
    const std::filesystem::path before = std::filesystem::current_path();
    ASSERT_EQ(::chdir(folder.path().c_str()), 0);
    // Made and left one name at a time: the whole path is too long for a call.
    const std::string step(NAME_MAX, 'd');
    std::size_t depth = 0;
    for (std::size_t length = folder.path().size(); length <= 4535; length += step.size() + 1, ++depth)
        ASSERT_TRUE(::mkdir(step.c_str(), 0700) == 0 && ::chdir(step.c_str()) == 0) << std::strerror(errno);
    std::ofstream("job.xml") << KVTTest::BatchJob({KVTTest::BatchItem(package)});
    const Result run = ensemble({"print", "--batch", "job.xml"});
    const bool logged = ::access("job.log", F_OK) == 0, printed = ::access("P.kvt.pdf", F_OK) == 0;
    ::unlink("job.log");
    ::unlink("P.kvt.pdf");
    ::unlink("job.xml");
    for (; depth > 0; --depth)
        EXPECT_TRUE(::chdir("..") == 0 && ::rmdir(step.c_str()) == 0) << std::strerror(errno);
    std::filesystem::current_path(before);
    EXPECT_EQ(run.code, 1) << run.err;
    EXPECT_EQ(run.err, "ensemble: job.xml: " + std::string(std::strerror(ENAMETOOLONG)) + "\n");
    EXPECT_FALSE(logged);
    EXPECT_FALSE(printed);
}

// A PDF name longer than a name may be fails its package with the
// system's reason for that name, not as though every name were taken:
// the package's own name too long, or the first name free but for " (2)".
TEST_F(EnsemblePrint, APdfNameTooLongFailsWithTheSystemsReason)
{
    const struct {
        std::size_t length; // of the package's name, ".kvt" included
        bool firstTaken;
        const char* pdf; // the name the reason is given for
    } cases[] = {{255, false, ".pdf"}, {251, true, " (2).pdf"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        const std::string name = std::string(c.length - 4, 'n') + ".kvt";
        const std::string package = folder.file(name);
        KVTTest::PackageBuilder().section("Sheet1", KVTTest::LaminaType).write(package);
        const std::string out = folder.file("out-" + std::to_string(c.length));
        std::filesystem::create_directories(out);
        if (c.firstTaken)
            std::ofstream(out + "/" + name + ".pdf") << "mine";
        // Then a package for a printer there is not: its failure is the
        // printer's alone, not the reason the package before failed for.
        const std::string job = folder.file("job.xml");
        std::ofstream(job) << KVTTest::BatchJob(
            {KVTTest::BatchItem(package), KVTTest::BatchItem(package, {{"PrinterName", "No Such Printer"}})});
        std::filesystem::remove(folder.file("job.log"));
        Result run{};
        {
            InFolder in(out);
            run = ensemble({"print", "--batch", job});
        }
        EXPECT_EQ(run.code, 1) << run.err;
        EXPECT_NE(run.err.find("0 printed, 2 failed"), std::string::npos) << run.err;
        const std::wstring log = LogText(folder.file("job.log"));
        const std::string pdf = out + "/" + name.substr(0, name.size() - 4) + ".kvt" + c.pdf;
        // The reason first, then what it made of the printer.
        const std::wstring failure = L"\t Status: Failure, Failed due to ";
        const std::size_t first =
            log.find(failure + WidePath(pdf) + L": File name too long. The printer is not available.\r\n");
        EXPECT_NE(first, std::wstring::npos) << KVTPlatform::NativePath(log);
        EXPECT_NE(log.find(failure + L"The printer is not available.\r\n", first), std::wstring::npos)
            << KVTPlatform::NativePath(log);
        EXPECT_EQ(log.find(L"Output File"), std::wstring::npos) << KVTPlatform::NativePath(log);
        EXPECT_EQ(Names(out), c.firstTaken ? std::vector<std::string>{name + ".pdf"} : std::vector<std::string>());
    }
}

TEST_F(EnsemblePrint, AFileNameLongerThanAPathIsRefusedAndLogged)
{
    const std::string good = folder.file("good.kvt");
    KVTTest::PackageBuilder().section("Sheet1", KVTTest::LaminaType).write(good);
    const std::string job = folder.file("job.xml");
    std::ofstream(job) << KVTTest::BatchJob({KVTTest::BatchItem(good), KVTTest::BatchItem(std::string(5000, 'x') + ".kvt")});
    Result run{};
    {
        InFolder out(folder.path());
        run = ensemble({"print", "--batch", job});
    }
    EXPECT_EQ(run.code, 1) << run.err;
    const std::wstring log = LogText(folder.file("job.log"));
    EXPECT_NE(log.find(L"Reason: the name is 5004 bytes long; a path holds at most 4096"), std::wstring::npos);
    EXPECT_EQ(log.find(std::wstring(65, L'x')), std::wstring::npos) << "only the name's start is logged";
}

TEST_F(EnsemblePrint, AJobFileThatCannotBeReadIsReportedWithItsReason)
{
    const std::string cut = folder.file("cut.xml");
    std::ofstream(cut) << "<KVT_Batch_Print>\n" << KVTTest::BatchItem(folder.file("a.kvt")) << "  <KVT_F";
    const std::string declared = folder.file("declared.xml");
    std::ofstream(declared) << "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\n<KVT_Batch_Print/>\n";
    const std::string large = folder.file("large.xml");
    {
        std::ofstream out(large);
        out << "<KVT_Batch_Print>";
        out << std::string((16u << 20) + 1, ' ');
        out << "</KVT_Batch_Print>";
    }
    // A name that is not UTF-8 cannot stand in the text: such a job is
    // refused, never read as another name.
    const std::string bytes = folder.file("bytes.xml");
    {
        std::string item = KVTTest::BatchItem(folder.file("n-x.kvt"));
        item[item.find("n-x.kvt") + 1] = '\xff';
        std::ofstream(bytes) << KVTTest::BatchJob({item});
    }
    const struct {
        std::string job;
        const char* reason;
    } cases[] = {
        {folder.file("missing.xml"), "No such file or directory"},
        {cut, "[line: 3]"},
        {declared, "encoding"},
        {large, "16777216 bytes"},
        {bytes, "not well-formed (invalid token) [line: 3]"},
    };
    for (const auto& c : cases) {
        const Result refused = ensemble({"print", "--batch", c.job});
        EXPECT_EQ(refused.code, 1) << c.job;
        EXPECT_NE(refused.err.find(c.reason), std::string::npos) << refused.err;
    }
}

// A package of data sections only prints each as the table the view shows.
TEST_F(EnsemblePrint, APackageOfDataSectionsOnlyPrints)
{
    if (!HavePoppler())
        GTEST_SKIP() << "pdfinfo and pdftoppm (poppler-utils) are not installed";
    KVTTest::PackageSection data{"D1", KVTTest::DataType, "Prices", true, 8, {}};
    data.resources.push_back(KVTTest::PackageResource{"D1/rows.xml", "data", "", 8, "text/xml"});
    const std::string package = folder.file("data.kvt");
    KVTTest::PackageBuilder().section(data).write(package);
    for (const std::vector<std::string>& options : {std::vector<std::string>{}, {"--copies", "1"}}) {
        const std::string pdf = folder.file("data-" + std::to_string(options.size()) + ".pdf");
        std::vector<std::string> args{"print", package, "--pdf", pdf};
        args.insert(args.end(), options.begin(), options.end());
        const Result printed = ensemble(args);
        ASSERT_EQ(printed.code, 0) << printed.err;
        EXPECT_EQ(Field(Output("pdfinfo '" + pdf + "'"), "Pages"), "1");
        // The table lists the entries as the package and the screen name
        // them, not as the print's snapshot stored them.
        const std::string text = PageText(pdf, 1);
        EXPECT_NE(text.find("D1/rows.xml"), std::string::npos) << text;
    }
}

// Where the hook below puts a file of the user's while a print runs.
std::string MeanwhileTarget;
void CreateTargetMeanwhile(const KVTCore::KVTString&) { std::ofstream(MeanwhileTarget) << "mine"; }

TEST_F(EnsemblePrint, ThePdfIsPutInPlaceWithoutReplacingAndWithTheUmasksMode)
{
    if (!HavePoppler())
        GTEST_SKIP() << "pdfinfo and pdftoppm (poppler-utils) are not installed";
    const std::string package = TwoSheets(folder);
    // A new PDF: the umask's mode, the package's name as its title.
    const mode_t before = umask(022);
    const std::string pdf = folder.file("new.pdf");
    const Result printed = ensemble({"print", package, "--pdf", pdf});
    umask(before);
    ASSERT_EQ(printed.code, 0) << printed.err;
    struct stat info {};
    ASSERT_EQ(stat(pdf.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
    EXPECT_EQ(Field(Output("pdfinfo '" + pdf + "'"), "Title"), "two.kvt");

    // A file that appears at the target while the job runs stays, and the
    // print fails; nothing is left beside it.
    for (const std::vector<std::string>& options : {std::vector<std::string>{}, {"--copies", "1"}}) {
        MeanwhileTarget = folder.file("meanwhile-" + std::to_string(options.size()) + ".pdf");
        const OvPrintOpenHook previous = SetPrintBeforeOpen(&CreateTargetMeanwhile);
        std::vector<std::string> args{"print", package, "--pdf", MeanwhileTarget};
        args.insert(args.end(), options.begin(), options.end());
        const Result refused = ensemble(args);
        SetPrintBeforeOpen(previous);
        EXPECT_EQ(refused.code, 1) << refused.err;
        EXPECT_EQ(refused.err, "ensemble: " + ShownPath(MeanwhileTarget) + ": File exists\n");
        EXPECT_EQ(KVTTest::ReadFile(MeanwhileTarget), "mine");
    }
    for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
        EXPECT_EQ(entry.path().filename().string().find(".pdf."), std::string::npos) << entry.path();
}

// A temporary folder that takes no file for the job's snapshot fails the
// print, by each road, with that folder and the system's reason (it said
// only "printing failed"); no PDF is left.
TEST_F(EnsemblePrint, ATemporaryFolderThatTakesNoSnapshotIsNamedWithTheReason)
{
    const std::string package = TwoSheets(folder);
    const std::string job = folder.file("job.xml");
    std::ofstream(job) << KVTTest::BatchJob({KVTTest::BatchItem(package)});
    const std::string missing = folder.file("no-such-folder");
    const std::string reason = "1 : 4 : " + missing + ": No such file or directory";
    const std::string pdf = folder.file("out.pdf");
    const std::vector<std::string> roads[] = {
        {"print", package, "--pdf", pdf}, {"print", package, "--pdf", pdf, "--copies", "1"}, {"print", "--batch", job}};
    std::vector<Result> runs;
    {
        const KVTTest::EnvironmentSetting temporary("TMPDIR", missing);
        ASSERT_TRUE(temporary.set());
        for (const std::vector<std::string>& args : roads) {
            InFolder in(folder.path());
            runs.push_back(ensemble(args));
        }
    }
    for (std::size_t i = 0; i < runs.size(); ++i) {
        EXPECT_EQ(runs[i].code, 1) << i << runs[i].err;
        if (i < 2) {
            EXPECT_NE(runs[i].err.find(reason), std::string::npos) << i << runs[i].err;
        }
    }
    EXPECT_NE(LogText(folder.file("job.log")).find(WidePath(reason)), std::wstring::npos);
    EXPECT_FALSE(std::filesystem::exists(pdf));
    EXPECT_FALSE(std::filesystem::exists(folder.file("two.kvt.pdf")));
}

// The job's snapshot is made in the temporary folder itself: what another
// user puts at a fixed name there (a folder, a FIFO, a link elsewhere)
// neither fails the print nor moves the snapshot out of the folder.
TEST_F(EnsemblePrint, NoNameInTheTemporaryFolderDecidesWhereTheSnapshotIsMade)
{
    const std::string package = TwoSheets(folder);
    const std::string elsewhere = folder.file("elsewhere");
    std::filesystem::create_directories(elsewhere);
    const struct {
        const char* label;
        std::function<void(const std::string&)> make;
    } cases[] = {
        {"a folder", [](const std::string& at) { std::filesystem::create_directory(at); }},
        {"a FIFO", [](const std::string& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }},
        {"a link", [&](const std::string& at) { std::filesystem::create_symlink(elsewhere + "/x", at); }},
    };
    int at = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string temporary = folder.file("tmp" + std::to_string(at)),
                          pdf = folder.file("out" + std::to_string(at++) + ".pdf");
        std::filesystem::create_directories(temporary);
        c.make(temporary + "/PRINT_SENTINEL");
        Result r{};
        {
            const KVTTest::EnvironmentSetting setting("TMPDIR", temporary);
            ASSERT_TRUE(setting.set());
            r = ensemble({"print", package, "--pdf", pdf});
        }
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_TRUE(std::filesystem::is_regular_file(pdf));
        EXPECT_EQ(Names(temporary), std::vector<std::string>{"PRINT_SENTINEL"});
        EXPECT_EQ(Names(elsewhere), std::vector<std::string>());
    }
}

TEST_F(EnsemblePrint, APrintEndedBySigtermLeavesNoFileBehind)
{
    const std::string program = EnsembleProgram();
    if (program.empty())
        GTEST_SKIP() << "the ensemble program is not built beside the tests";
    // Enough sections that the job is still running when it is ended.
    const std::string package = folder.file("many.kvt");
    KVTTest::PackageBuilder builder;
    for (int i = 1; i <= 400; ++i)
        builder.section("Sheet" + std::to_string(i), KVTTest::LaminaType);
    builder.write(package);
    const std::string temporary = folder.file("tmp");
    std::filesystem::create_directories(temporary);
    const std::string pdf = folder.file("out.pdf");
    const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ASSERT_GE(watch, 0);
    // The snapshot is the first file the job writes there; it has no name,
    // but its writes are told as those of the folder's file "#<inode>".
    ASSERT_GE(::inotify_add_watch(watch, temporary.c_str(), IN_MODIFY), 0);
    alignas(inotify_event) char events[4096];
    // SIGKILL too: the snapshot has no name to be left behind.
    for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGPIPE, SIGKILL}) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            setenv("TMPDIR", temporary.c_str(), 1);
            execl(program.c_str(), program.c_str(), "print", package.c_str(), "--pdf", pdf.c_str(),
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        // Until the job's snapshot has its first bytes: the print is under
        // way.
        pollfd written{watch, POLLIN, 0};
        const bool running = ::poll(&written, 1, 60000) == 1;
        EXPECT_TRUE(running) << signal;
        kill(child, signal);
        int status = 0;
        waitpid(child, &status, 0);
        // What this child wrote does not wake the next one's wait.
        while (::read(watch, events, sizeof events) > 0) {
        }
        for (const auto& entry : std::filesystem::directory_iterator(temporary))
            ADD_FAILURE() << signal << " left " << entry.path();
        // A busy machine may let the job end before the signal comes: its
        // file is then whole, and the process may have ended by itself. A
        // half-written one is never left, nor a work file beside it.
        bool ended = false;
        for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
            const std::string name = entry.path().filename().string();
            if (name == "out.pdf") {
                const std::string bytes = KVTTest::ReadFile(entry.path().string());
                const std::size_t end = bytes.rfind("%%EOF");
                ended = bytes.size() > 5 && end != std::string::npos && end + 8 >= bytes.size();
                EXPECT_TRUE(ended) << signal << ": a half-written file left";
            } else {
                EXPECT_EQ(name.find("out.pdf"), std::string::npos) << signal << " left " << entry.path();
            }
        }
        // Ended by the signal, or (the job whole first) by its own end.
        EXPECT_TRUE((WIFSIGNALED(status) && WTERMSIG(status) == signal) ||
                    (ended && WIFEXITED(status) && WEXITSTATUS(status) == 0))
            << signal << ", status " << status;
        if (ended)
            std::filesystem::remove(pdf);
    }
    ::close(watch);
}

// The program with args in `folder` as its current folder and `temporary`
// as its TMPDIR, its streams caught in files of `streams`; with a limit, no
// file it writes grows beyond that many bytes, as on a full disk.
Result RunProgram(const std::string& program, const std::vector<std::string>& args, const std::string& folder,
                  const std::string& temporary, const std::string& streams, rlim_t limit = RLIM_INFINITY)
{
    const std::string out = streams + "/stdout", err = streams + "/stderr";
    const pid_t child = fork();
    if (child == 0) {
        const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const rlimit size{limit, limit};
        if (o < 0 || e < 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0 || ::chdir(folder.c_str()) != 0 ||
            ::setenv("TMPDIR", temporary.c_str(), 1) != 0 || ::setrlimit(RLIMIT_FSIZE, &size) != 0)
            _exit(127);
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    Result run{-1, {}, {}};
    int status = 0;
    if (child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status))
        run.code = WEXITSTATUS(status);
    run.out = KVTTest::ReadFile(out);
    run.err = KVTTest::ReadFile(err);
    return run;
}

// The program leaves its viewer to the process's end: it prints what the
// command prints in this process, where the viewer is taken apart, onto the
// same pages, and leaves no temporary file; a print that cannot write its
// PDF still fails with the reason and leaves nothing.
TEST_F(EnsemblePrint, TheProgramPrintsWhatTheCommandPrintsInProcess)
{
    const std::string program = EnsembleProgram();
    if (program.empty() || !HavePoppler())
        GTEST_SKIP() << "the ensemble program beside the tests, pdfinfo and pdftoppm are needed";
    const std::string package = ThreeSections(folder);
    const std::string job = folder.file("job.xml");
    std::ofstream(job) << KVTTest::BatchJob({KVTTest::BatchItem(package)});
    // A picture is opened through a package the document makes of it, in
    // the temporary folder, which must go with the document.
    const std::string picture = folder.file("picture.png");
    const std::vector<std::uint8_t> png = KVTTest::MakePng(40, 30, 0x3366CCu);
    std::ofstream(picture, std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    const std::string temporary = folder.file("tmp"), streams = folder.file("streams");
    std::filesystem::create_directories(temporary);
    std::filesystem::create_directories(streams);
    // The picture of a PDF's first page.
    const auto firstPage = [](const std::string& pdf) {
        const std::string picture = pdf + "-page";
        if (std::system(("pdftoppm -r 36 -f 1 -l 1 -singlefile '" + pdf + "' '" + picture + "'").c_str()) != 0)
            return std::string();
        const std::string bytes = KVTTest::ReadFile(picture + ".ppm");
        std::filesystem::remove(picture + ".ppm");
        return bytes;
    };
    struct Row {
        const char* label;
        std::vector<std::string> args; // "OUT" is the PDF in the run's folder
        std::string pdf;                // its name there
        const char* pages;
        bool samePage = true; // a converted picture's title band differs from one conversion to the next
    };
    const Row rows[] = {
        {"ShellPrint", {"print", package, "--pdf", "OUT"}, "out.pdf", "3"},
        {"the print dialog", {"print", package, "--pdf", "OUT", "--copies", "2"}, "out.pdf", "6"},
        {"a batch", {"print", "--batch", job}, "three.kvt.pdf", "3"},
        {"a picture", {"print", picture, "--pdf", "OUT"}, "out.pdf", "1", false},
    };
    int at = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        Result runs[2];
        std::string pictures[2];
        for (int inProcess = 0; inProcess < 2; ++inProcess) {
            const std::string here = folder.file("run" + std::to_string(at++));
            std::filesystem::create_directories(here);
            std::vector<std::string> args = row.args;
            for (std::string& a : args)
                if (a == "OUT")
                    a = here + "/" + row.pdf;
            if (inProcess == 1) {
                InFolder in(here);
                runs[1] = ensemble(args);
            } else {
                runs[0] = RunProgram(program, args, here, temporary, streams);
                EXPECT_EQ(Names(temporary), std::vector<std::string>());
            }
            EXPECT_EQ(Names(here), std::vector<std::string>{row.pdf}) << inProcess;
            const std::string pdf = here + "/" + row.pdf;
            EXPECT_EQ(Field(Output("pdfinfo '" + pdf + "'"), "Pages"), row.pages) << inProcess;
            pictures[inProcess] = firstPage(pdf);
        }
        EXPECT_EQ(runs[0].code, 0) << runs[0].err;
        EXPECT_EQ(runs[1].code, 0) << runs[1].err;
        EXPECT_EQ(runs[0].out, runs[1].out);
        EXPECT_EQ(runs[0].err, runs[1].err);
        EXPECT_FALSE(pictures[0].empty());
        if (row.samePage) {
            EXPECT_TRUE(pictures[0] == pictures[1]);
        }
    }

    // Failures: a file that may grow no further (as on a full disk), and a
    // folder that cannot be written (root writes it all the same); the PDF
    // named as given, from the root or from the current folder.
    const struct {
        const char* label;
        rlim_t limit;
        mode_t mode;
        const char* reason;
    } failures[] = {
        {"a full disk", 8192, 0755, "File too large"},
        {"a read-only folder", RLIM_INFINITY, 0555, "Permission denied"},
    };
    for (const auto& failure : failures) {
        SCOPED_TRACE(failure.label);
        if (failure.mode != 0755 && geteuid() == 0)
            continue;
        const std::string leaf = "run" + std::to_string(at++);
        const std::string here = folder.file(leaf);
        std::filesystem::create_directories(here);
        std::filesystem::permissions(here, static_cast<std::filesystem::perms>(failure.mode));
        for (const std::vector<std::string>& options :
             {std::vector<std::string>{}, {"--copies", "1"}, {"relative"}, {"relative", "--copies", "1"}}) {
            const bool relative = !options.empty() && options[0] == "relative";
            const std::string pdf = relative ? leaf + "/out.pdf" : here + "/out.pdf";
            std::vector<std::string> args{"print", package, "--pdf", pdf};
            args.insert(args.end(), options.begin() + (relative ? 1 : 0), options.end());
            const Result run = RunProgram(program, args, folder.path(), temporary, streams, failure.limit);
            EXPECT_EQ(run.code, 1) << options.size();
            EXPECT_EQ(run.err, "ensemble: " + ShownPath(pdf) + ": " + failure.reason + "\n") << options.size();
            EXPECT_EQ(Names(here), std::vector<std::string>()) << options.size();
            EXPECT_EQ(Names(temporary), std::vector<std::string>()) << options.size();
            if (failure.limit == RLIM_INFINITY && !relative) {
                const Result command = ensemble(args);
                EXPECT_EQ(command.code, run.code);
                EXPECT_EQ(command.err, run.err);
            }
        }
        std::filesystem::permissions(here, std::filesystem::perms::owner_all);
    }
}

// The card's colour bars in order along a row of a page picture: each
// bar's colour is found, left to right.
bool BarsInOrder(const KVTTest::PngPixels& picture, int y, const std::vector<std::uint32_t>& bars)
{
    std::size_t next = 0;
    for (int x = 0; x < picture.width && next < bars.size(); ++x)
        if (picture.at(x, y) == bars[next])
            ++next;
    return next == bars.size();
}

// The rows of a page picture that hold the bars (none: -1).
int RowWithBars(const KVTTest::PngPixels& picture, const std::vector<std::uint32_t>& bars)
{
    for (int y = 0; y < picture.height; ++y)
        if (BarsInOrder(picture, y, bars))
            return y;
    return -1;
}

TEST_F(EnsemblePrint, APrintedCardAndSampleShowTheirPicturesAndTitles)
{
    if (!HavePoppler() || std::system("command -v pdftotext >/dev/null") != 0)
        GTEST_SKIP() << "pdfinfo, pdftoppm and pdftotext (poppler-utils) are not installed";
    const std::string tools = EnsembleProgram().empty() ? std::string()
                                                        : std::filesystem::path(EnsembleProgram()).parent_path().string();
    const std::string card = tools + "/sample-card.bmp", sample = tools + "/sample.kvt";
    if (tools.empty() || !std::filesystem::exists(card) || !std::filesystem::exists(sample))
        GTEST_SKIP() << "the sample card and package are not built";
    const std::string package = folder.file("card.kvt");
    const Result converted = ensemble({"convert", card, package});
    ASSERT_EQ(converted.code, 0) << converted.err;
    const std::string pdf = KVTTest::PictureFolder() + "/print-card.pdf";
    std::filesystem::remove(pdf);
    const Result printed = ensemble({"print", package, "--pdf", pdf});
    ASSERT_EQ(printed.code, 0) << printed.err;
    // At 50 dpi the card's bars show in their order (yellow to blue), and
    // the page keeps its outline.
    const std::string pages = KVTTest::PictureFolder() + "/print-card";
    ASSERT_EQ(std::system(("pdftoppm -r 50 -png '" + pdf + "' '" + pages + "'").c_str()), 0);
    const KVTTest::PngPixels page = KVTTest::ReadPng(pages + "-1.png");
    ASSERT_TRUE(page.ok());
    const std::vector<std::uint32_t> bars{0xFFFF00, 0x00FFFF, 0x00FF00, 0xFF00FF, 0xFF0000, 0x0000FF};
    EXPECT_GE(RowWithBars(page, bars), 0) << "the card's bars";
    int dark = 0;
    for (int x = 0; x < page.width; ++x)
        dark += page.at(x, page.height / 2) == 0x000000 ? 1 : 0;
    EXPECT_GE(dark, 2) << "the outline at both sides";
    const std::string text = Output("pdftotext '" + pdf + "' -");
    EXPECT_NE(text.find("card.kvt"), std::string::npos) << text;
    EXPECT_EQ(text.find("com.orvane.kvt"), std::string::npos) << text;

    // The sample package: each section's title on its page.
    const std::string samplePdf = KVTTest::PictureFolder() + "/print-sample.pdf";
    std::filesystem::remove(samplePdf);
    const Result sampled = ensemble({"print", sample, "--pdf", samplePdf});
    ASSERT_EQ(sampled.code, 0) << sampled.err;
    const std::string sampleText = Output("pdftotext '" + samplePdf + "' -");
    for (const char* title : {"Sheet 1", "Sheet 2", "Model", "sample.kvt"})
        EXPECT_NE(sampleText.find(title), std::string::npos) << title << ": " << sampleText;
    EXPECT_EQ(sampleText.find("com.orvane.kvt"), std::string::npos) << sampleText;
    ASSERT_EQ(std::system(("pdftoppm -r 50 -png '" + samplePdf + "' '" + KVTTest::PictureFolder() +
                           "/print-sample'").c_str()),
              0);
}

} // namespace

// A temporary folder longer than a Windows path (MAX_PATH, 260 units)
// serves as any other: the print job's snapshot and a conversion's paging
// file go there, where a fixed buffer left the folder empty and the print
// failed with "No such file or directory"; neither leaves a file behind.
TEST_F(EnsemblePrint, ATemporaryFolderLongerThanAWindowsPathServesPrintingAndConverting)
{
    const std::string temporary = folder.file(std::string(250, 't') + "/" + std::string(60, 'u'));
    std::filesystem::create_directories(temporary);
    const std::string work = folder.file("work");
    std::filesystem::create_directories(work);
    const std::string package = folder.file("P.kvt");
    KVTTest::PackageBuilder().section("Sheet1", KVTTest::LaminaType).write(package);
    const std::string image = folder.file("card.png");
    const std::vector<std::uint8_t> png = KVTTest::MakePng(8, 8, 0x336699);
    std::ofstream(image, std::ios::binary).write(reinterpret_cast<const char*>(png.data()),
                                                 static_cast<std::streamsize>(png.size()));
    Result printed{}, converted{};
    {
        const KVTTest::EnvironmentSetting setting("TMPDIR", temporary);
        ASSERT_TRUE(setting.set());
        InFolder in(work);
        printed = ensemble({"print", package, "--pdf", folder.file("out.pdf")});
        converted = ensemble({"convert", image, folder.file("card.kvt")});
    }
    EXPECT_EQ(printed.code, 0) << printed.err;
    EXPECT_TRUE(std::filesystem::is_regular_file(folder.file("out.pdf")));
    EXPECT_EQ(converted.code, 0) << converted.err;
    EXPECT_TRUE(std::filesystem::is_regular_file(folder.file("card.kvt")));
    EXPECT_EQ(Names(work), std::vector<std::string>()) << "nothing in the current folder";
    EXPECT_EQ(Names(temporary), std::vector<std::string>()) << "nothing left in the temporary folder";
}
