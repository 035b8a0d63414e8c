// `ensemble print FILE --pdf OUT.pdf` and `ensemble print --batch JOB.xml`,
// read back with poppler's pdfinfo and pdftoppm.

#include "tests/kvt/support/PackageFixture.h"
#include "tests/kvtapp/support/PackageBuilder.h"
#include "tests/support/BatchJobFile.h"
#include "tests/support/PngPixels.h"
#include "tests/tools/support/RunEnsemble.h"
#include "platform/resources/Resources.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

using EnsembleTest::ensemble;
using EnsembleTest::Result;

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

class EnsemblePrint : public ::testing::Test {
protected:
    EnsemblePrint() { setenv("XDG_CONFIG_HOME", folder.file("config").c_str(), 1); }
    ~EnsemblePrint() override { unsetenv("XDG_CONFIG_HOME"); }
    KVTTest::ScratchFolder folder;
};

TEST_F(EnsemblePrint, EverySectionIsAPageInItsKindsColour)
{
    if (!HavePoppler())
        GTEST_SKIP() << "pdfinfo and pdftoppm (poppler-utils) are not installed";
    const std::string package = folder.file("three.kvt");
    KVTTest::PackageBuilder()
        .section("Sheet1", KVTTest::LaminaType)
        .section("Model1", KVTTest::CorpusType)
        .section("Sheet2", KVTTest::LaminaType)
        .write(package);
    const std::string pdf = KVTTest::PictureFolder() + "/print-three.pdf";
    std::filesystem::remove(pdf);
    const Result printed = ensemble({"print", package, "--pdf", pdf});
    ASSERT_EQ(printed.code, 0) << printed.err;
    const std::string info = Output("pdfinfo '" + pdf + "'");
    EXPECT_EQ(Field(info, "Pages"), "3");
    EXPECT_EQ(Field(info, "Page size").substr(0, 14), "612 x 792 pts ") << "the printer's Letter, portrait";

    const std::string pages = KVTTest::PictureFolder() + "/print-three";
    ASSERT_EQ(std::system(("pdftoppm -r 72 -png '" + pdf + "' '" + pages + "'").c_str()), 0);
    const std::uint32_t expected[] = {0xC80000, 0x00A000, 0xC80000};
    for (int page = 1; page <= 3; ++page) {
        const KVTTest::PngPixels picture = KVTTest::ReadPng(pages + "-" + std::to_string(page) + ".png");
        ASSERT_TRUE(picture.ok()) << page;
        EXPECT_EQ(picture.at(108, 108), expected[page - 1]) << "page " << page;
        EXPECT_EQ(picture.at(300, 500), 0xFFFFFFu) << "page " << page;
    }
}

TEST_F(EnsemblePrint, ListedSectionsAndCopiesGoThroughThePrintDialog)
{
    if (!HavePoppler())
        GTEST_SKIP() << "pdfinfo and pdftoppm (poppler-utils) are not installed";
    constexpr std::uint32_t Red = 0xC80000, Green = 0x00A000;
    const struct {
        const char* name;
        std::vector<std::string> kinds;
        std::vector<std::string> options;
        std::vector<std::uint32_t> pages;
    } cases[] = {
        // Not collated: each section's copies together, in the listed order.
        {"listed-copies", {"S", "M", "M"}, {"--sections", "3,1", "--copies", "2"}, {Green, Green, Red, Red}},
        {"listed-range", {"S", "M", "S", "M", "S"}, {"--sections", "1-3, 5"}, {Red, Green, Red, Red}},
        {"listed-descending", {"S", "M", "S"}, {"--sections", "3-2"}, {Red, Green}},
    };
    for (const auto& c : cases) {
        const std::string package = folder.file(std::string(c.name) + ".kvt");
        KVTTest::PackageBuilder builder;
        for (std::size_t i = 0; i < c.kinds.size(); ++i)
            builder.section("Section" + std::to_string(i + 1), c.kinds[i] == "S" ? KVTTest::LaminaType : KVTTest::CorpusType);
        builder.write(package);
        const std::string pdf = KVTTest::PictureFolder() + "/print-" + c.name + ".pdf";
        std::filesystem::remove(pdf);
        std::vector<std::string> args{"print", package, "--pdf", pdf};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const Result printed = ensemble(args);
        ASSERT_EQ(printed.code, 0) << c.name << printed.err;
        const std::string info = Output("pdfinfo '" + pdf + "'");
        EXPECT_EQ(Field(info, "Pages"), std::to_string(c.pages.size())) << c.name;
        const std::string pages = KVTTest::PictureFolder() + "/print-" + c.name;
        ASSERT_EQ(std::system(("pdftoppm -r 72 -png '" + pdf + "' '" + pages + "'").c_str()), 0);
        for (std::size_t page = 1; page <= c.pages.size(); ++page) {
            const KVTTest::PngPixels picture = KVTTest::ReadPng(pages + "-" + std::to_string(page) + ".png");
            ASSERT_TRUE(picture.ok()) << c.name << page;
            EXPECT_EQ(picture.at(108, 108), c.pages[page - 1]) << c.name << " page " << page;
        }
    }
}

TEST_F(EnsemblePrint, AnInvalidSectionListCancelsWithItsMessage)
{
    const std::string package = folder.file("two.kvt");
    KVTTest::PackageBuilder()
        .section("Sheet1", KVTTest::LaminaType)
        .section("Sheet2", KVTTest::LaminaType)
        .write(package);
    const std::string pdf = folder.file("none.pdf");
    for (const char* list : {"1-3", "0", "1;2", "99999999999999999999"}) {
        KVTPlatform::ResetMessageBoxes();
        const Result refused = ensemble({"print", package, "--pdf", pdf, "--sections", list});
        EXPECT_NE(refused.code, 0) << list;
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
    KVTTest::PackageBuilder().section("Sheet1", KVTTest::LaminaType).section("Sheet2", KVTTest::LaminaType).write(sheets);
    KVTTest::PackageBuilder().section("Model1", KVTTest::CorpusType).write(model);
    KVTTest::PackageBuilder().section("Sheet1", KVTTest::LaminaType).section("Model1", KVTTest::CorpusType).write(found);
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
        std::vector<std::uint32_t> colours;
    };
    const std::uint32_t red = 0xC80000, green = 0x00A000;
    const Expected expected[] = {
        {"sheets.kvt.pdf", "4", "841.92 x 595.2 pts", {red, red, red, red}}, // A4 landscape, two copies
        {"model.kvt.pdf", "1", "612 x 792 pts", {green}},                   // Letter portrait
        {"found.kvt.pdf", "2", "595.2 x 841.92 pts", {red, green}},         // A4 portrait, from the folder
    };
    for (const Expected& e : expected) {
        const std::string pdf = folder.file(std::string("out/") + e.pdf);
        const std::string info = Output("pdfinfo '" + pdf + "'");
        EXPECT_EQ(Field(info, "Pages"), e.pages) << e.pdf;
        EXPECT_EQ(Field(info, "Page size").substr(0, std::string(e.size).size()), e.size) << e.pdf;
        const std::string pages = KVTTest::PictureFolder() + "/batch-" + std::string(e.pdf).substr(0, 5);
        ASSERT_EQ(std::system(("pdftoppm -r 72 -png '" + pdf + "' '" + pages + "'").c_str()), 0);
        for (std::size_t page = 1; page <= e.colours.size(); ++page) {
            const KVTTest::PngPixels picture = KVTTest::ReadPng(pages + "-" + std::to_string(page) + ".png");
            ASSERT_TRUE(picture.ok()) << e.pdf << " " << page;
            EXPECT_EQ(picture.at(108, 108), e.colours[page - 1]) << e.pdf << " page " << page;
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
    const auto wide = [](const std::string& text) { return std::wstring(text.begin(), text.end()); };
    const std::vector<std::wstring> wanted = {
        L"\t KVT file: \"" + wide(sheets) + L"\" Opened successfully. End",
        L"\t Started Printing KVT File: \"sheets.kvt\". Start",
        L"\t Finished Printing KVT file: \"sheets.kvt\" . End",
        L"\t Opening KVT file : \"" + wide(model) + L"\". Start",
        L"\t KVT file: \"" + wide(model) + L"\" Opened successfully. End",
        L"\t Started Printing KVT File: \"model.kvt\". Start",
        L"\t Finished Printing KVT file: \"model.kvt\" . End",
        L"\t Opening KVT file : \"" + wide(found) + L"\". Start",
        L"\t KVT file: \"" + wide(found) + L"\" Opened successfully. End",
        L"\t Started Printing KVT File: \"found.kvt\". Start",
        L"\t Finished Printing KVT file: \"found.kvt\" . End",
    };
    EXPECT_EQ(lines, wanted);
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

} // namespace
