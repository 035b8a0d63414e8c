#include "tools/cli/Info.h"
#include "tools/cli/ModuleFolder.h"
#include "tools/cli/View.h"

#include "EnsembleViewer/control/EnsembleViewerCtrl.h"
#include "EnsembleViewer/shell/ImagingLock.h"
#include "EnsembleViewer/shell/SiblingStandIns.h"
#include "tests/kvt/support/PackageFixture.h"
#include "tests/kvtapp/support/PackageBuilder.h"
#include "tests/support/BlockedThread.h"
#include "tests/support/EnvironmentSetting.h"
#include "tests/support/PngPixels.h"
#include "tests/tegula/support/CodecLibraries.h"
#include "tests/tegula/support/TegulaTestSupport.h"
#include "tests/tools/support/RunEnsemble.h"
#include "tests/tools/support/ZipPackage.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <sstream>
#include <thread>
#include <cstdlib>
#include <string>
#include <vector>

using EnsembleTest::ensemble;
using EnsembleTest::LinesOf;
using EnsembleTest::Result;
using EnsembleTest::ShownPath;

namespace {

constexpr std::uint32_t Canvas = 0x787878;
constexpr std::uint32_t White = 0xFFFFFF;

std::uint32_t Rgb(COLORREF color) { return ((color & 0xFF) << 16) | (color & 0xFF00) | ((color >> 16) & 0xFF); }

// The identifier of the last section whose load began.
std::string LastSectionBegun(const std::string& events)
{
    std::string id;
    for (const std::string& line : LinesOf(events))
        if (line.rfind("BeginLoadItem SECTION - ", 0) == 0)
            id = line.substr(24);
    return id;
}

// The band's colour: the first colour other than the paper's above the
// middle of the picture.
std::uint32_t BandAbove(const KVTTest::PngPixels& picture)
{
    const int x = picture.width / 2;
    for (int y = picture.height / 2; y > 0; --y)
        if (picture.at(x, y) != picture.at(x, picture.height / 2))
            return picture.at(x, y);
    return 0;
}

// The width of the paper along the middle row.
int PaperWidth(const KVTTest::PngPixels& picture)
{
    int width = 0;
    for (int x = 0; x < picture.width; ++x)
        if (picture.at(x, picture.height / 2) != Canvas)
            ++width;
    return width;
}

bool HavePdftoppm() { return std::system("command -v pdftoppm >/dev/null") == 0; }

// Whether two colours are within tolerance of each other in every channel.
bool Near(std::uint32_t got, std::uint32_t wanted, int tolerance)
{
    for (int shift : {0, 8, 16})
        if (std::abs(static_cast<int>((got >> shift) & 0xFF) - static_cast<int>((wanted >> shift) & 0xFF)) > tolerance)
            return false;
    return true;
}

// Prints a package to PDF and renders its first page at 50 dpi: true when
// some row shows a run of the left colour followed by a run of the right
// one, as the converted image's two halves are printed.
::testing::AssertionResult PrintedHalves(const std::string& package, const std::string& name, std::uint32_t left,
                                         std::uint32_t right, int tolerance)
{
    const std::string pdf = KVTTest::PictureFolder() + "/print-converted-" + name + ".pdf";
    std::filesystem::remove(pdf);
    const Result printed = ensemble({"print", package, "--pdf", pdf});
    if (printed.code != 0)
        return ::testing::AssertionFailure() << "print: " << printed.err;
    const std::string page = KVTTest::PictureFolder() + "/print-converted-" + name;
    if (std::system(("pdftoppm -r 50 -png -singlefile '" + pdf + "' '" + page + "'").c_str()) != 0)
        return ::testing::AssertionFailure() << "pdftoppm failed";
    const KVTTest::PngPixels pixels = KVTTest::ReadPng(page + ".png");
    if (!pixels.ok())
        return ::testing::AssertionFailure() << "no page picture";
    constexpr int Run = 5;
    for (int y = 0; y < pixels.height; ++y) {
        int leftRun = 0, rightRun = 0;
        bool leftSeen = false;
        for (int x = 0; x < pixels.width; ++x) {
            const std::uint32_t at = pixels.at(x, y);
            leftRun = Near(at, left, tolerance) ? leftRun + 1 : 0;
            leftSeen = leftSeen || leftRun >= Run;
            rightRun = leftSeen && Near(at, right, tolerance) ? rightRun + 1 : 0;
            if (rightRun >= Run)
                return ::testing::AssertionSuccess();
        }
    }
    return ::testing::AssertionFailure() << "no row of the printed page shows the image's halves";
}

class EnsembleView : public ::testing::Test {
protected:
    // The viewer reads and writes the user's display preferences: each test
    // has its own, so what another program stored cannot change the picture.
    std::string picture(const std::string& name) { return folder.file(name); }
    KVTTest::ScratchFolder folder;
    const KVTTest::EnvironmentSetting config{"XDG_CONFIG_HOME", folder.file("config")};
};

TEST_F(EnsembleView, TheSampleShowsItsFirstSheet)
{
    const std::string out = KVTTest::PictureFolder() + "/sample-view.png";
    Result shown = ensemble({"view", EnsembleCli::samplePath(), "--events", "--force", "--snapshot", out});
    ASSERT_EQ(shown.code, 0) << shown.err;
    const KVTTest::PngPixels pixels = KVTTest::ReadPng(out);
    ASSERT_TRUE(pixels.ok());
    EXPECT_EQ(pixels.width, 1024);
    EXPECT_EQ(pixels.height, 768);
    EXPECT_EQ(pixels.at(2, 2), Canvas);
    EXPECT_EQ(pixels.at(pixels.width / 2, pixels.height / 2), White);
    const std::string first = LastSectionBegun(shown.out);
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(BandAbove(pixels), Rgb(OvPlaceholderBandColor(std::wstring(first.begin(), first.end()))));
    const std::vector<std::string> lines = LinesOf(shown.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front().rfind("UpdateUiItem MRUCOMPLETE", 0), 0u);
    // The document's end is followed by the recent files it joined. The
    // sheet loads on the pool beside the document, so its end may come on
    // either side of the document's.
    const std::string all = shown.out;
    const std::size_t documentEnd = all.find("EndLoadItem DOCUMENT 0");
    ASSERT_NE(documentEnd, std::string::npos);
    EXPECT_NE(all.find("UpdateUiItem MRUCOMPLETE", documentEnd), std::string::npos);
    EXPECT_NE(all.find("EndLoadItem SECTION 0 " + first), std::string::npos);
    EXPECT_NE(all.find("EndLoadItem SHEET 0 object"), std::string::npos);
    EXPECT_LT(all.find("BeginLoadItem SHEET"), all.find("EndLoadItem SHEET 0 object"));
    // No font of the sample is missing: the missing-font dialog is not asked for.
    EXPECT_EQ(all.find("ShowUiItem MISSINGFONTS"), std::string::npos);
}

TEST_F(EnsembleView, ASectionAndACommand)
{
    Result plain = ensemble({"view", EnsembleCli::samplePath(), "--size", "400x300", "--snapshot", picture("a.png")});
    ASSERT_EQ(plain.code, 0) << plain.err;
    Result second = ensemble({"view", EnsembleCli::samplePath(), "--size", "400x300", "--section", "2", "--events",
                              "--snapshot", picture("b.png")});
    ASSERT_EQ(second.code, 0) << second.err;
    const std::string id = LastSectionBegun(second.out);
    const KVTTest::PngPixels a = KVTTest::ReadPng(picture("a.png"));
    const KVTTest::PngPixels b = KVTTest::ReadPng(picture("b.png"));
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_EQ(b.width, 400);
    EXPECT_EQ(BandAbove(b), Rgb(OvPlaceholderBandColor(std::wstring(id.begin(), id.end()))));
    EXPECT_NE(BandAbove(a), BandAbove(b));

    Result zoomed = ensemble({"view", EnsembleCli::samplePath(), "--size", "400x300", "--command", "ZOOMIN",
                              "--snapshot", picture("c.png")});
    ASSERT_EQ(zoomed.code, 0) << zoomed.err;
    const KVTTest::PngPixels c = KVTTest::ReadPng(picture("c.png"));
    ASSERT_TRUE(c.ok());
    EXPECT_GT(PaperWidth(c), PaperWidth(a));
}

TEST_F(EnsembleView, FailuresAndUsage)
{
    EXPECT_EQ(ensemble({"view"}).code, 2);
    EXPECT_EQ(ensemble({"view", EnsembleCli::samplePath()}).code, 2); // no snapshot
    EXPECT_EQ(ensemble({"view", EnsembleCli::samplePath(), "--size", "0x9", "--snapshot", picture("x.png")}).code, 2);
    Result missing = ensemble({"view", folder.file("none.kvt"), "--snapshot", picture("x.png")});
    EXPECT_EQ(missing.code, 1);
    EXPECT_EQ(missing.err, "ensemble: " + ShownPath(folder.file("none.kvt")) + ": No such file or directory\n");
    const std::string text = folder.file("text.kvt");
    std::FILE* made = std::fopen(text.c_str(), "wb");
    ASSERT_NE(made, nullptr);
    std::fputs("not a package", made);
    std::fclose(made);
    // One line for the failure, under the file's name; the dialog's texts
    // only with --verbose. A failed view writes no snapshot.
    Result damaged = ensemble({"view", text, "--snapshot", picture("w.png")});
    EXPECT_EQ(damaged.code, 1);
    EXPECT_EQ(damaged.err.rfind("ensemble: " + ShownPath(text) + ": ", 0), 0u) << damaged.err;
    EXPECT_EQ(std::count(damaged.err.begin(), damaged.err.end(), '\n'), 1) << damaged.err;
    EXPECT_FALSE(std::filesystem::exists(picture("w.png")));
    Result unknown = ensemble({"view", EnsembleCli::samplePath(), "--section", "nosuch", "--snapshot", picture("y.png")});
    EXPECT_EQ(unknown.code, 1);
    EXPECT_EQ(unknown.err, "ensemble: " + EnsembleCli::samplePath() + ": no section 'nosuch'\n");
    EXPECT_FALSE(std::filesystem::exists(picture("y.png")));
    Result refused = ensemble({"view", EnsembleCli::samplePath(), "--command", "NOSUCH", "--snapshot", picture("z.png")});
    EXPECT_EQ(refused.code, 1);
    EXPECT_NE(refused.err.find("NOSUCH"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(picture("z.png")));
}

// Sections named in any script keep their names through the viewer: they
// are found by name, reported under it, and drawn in its colour.
TEST_F(EnsembleView, SectionsNamedInAnyScriptKeepTheirNames)
{
    auto sheet = [](const std::string& name) {
        return "<kvt:Section name='" + name + "' type='com.orvane.kvt.lamina'><kvt:Toc>"
               "<kvt:Resource role='descriptor' mime='text/xml' href='" + name + "\\descriptor.xml'/>"
               "</kvt:Toc></kvt:Section>";
    };
    auto descriptor = [](const std::string& name) {
        return "<lamina:Page xmlns:lamina='KVT-Lamina:6.0' version='1' name='" + name + "'/>";
    };
    const std::string first = "\xd0\x9b\xd0\xb8\xd1\x81\xd1\x82", second = "\xd0\x91\xd0\xbb\xd0\xbe\xd0\xba";
    const std::string names[] = {first + "\\descriptor.xml", second + "\\descriptor.xml"};
    const std::pair<const char*, std::string> entries[] = {
        {"manifest.xml", "<kvt:Manifest xmlns:kvt='KVT-Manifest:6.0' version='6.0' objectId='m'><kvt:Sections>" +
                             sheet(first) + sheet(second) + "</kvt:Sections></kvt:Manifest>"},
        {names[0].c_str(), descriptor(first)},
        {names[1].c_str(), descriptor(second)},
    };
    const std::string package = folder.file("scripts.kvt");
    EnsembleTest::WriteZipPackage(package, entries);
    for (const std::string& name : {first, second}) {
        SCOPED_TRACE(name);
        Result shown = ensemble({"view", package, "--section", name, "--events", "--snapshot", picture(name + ".png")});
        ASSERT_EQ(shown.code, 0) << shown.err;
        EXPECT_EQ(LastSectionBegun(shown.out), name);
        const KVTTest::PngPixels pixels = KVTTest::ReadPng(picture(name + ".png"));
        ASSERT_TRUE(pixels.ok());
        const KVTCore::KVTString wide(name.c_str());
        EXPECT_EQ(BandAbove(pixels), Rgb(OvPlaceholderBandColor(static_cast<const wchar_t*>(wide))));
    }
}

// Each event is one line whatever the package's names hold: a line feed,
// a tab or a bidirectional control in a section's identifier, or a line
// feed in the file's name, is shown as its bytes.
TEST_F(EnsembleView, EventsStayOneLineEachWhenNamesHoldControls)
{
    const std::string package = folder.file("a\nb.kvt");
    EnsembleTest::WriteSheetPackage(package, "name='S&#xA;x&#x9;&#x202E;y'", "S");
    Result shown = ensemble({"view", package, "--events", "--snapshot", picture("controls.png")});
    ASSERT_EQ(shown.code, 0) << shown.err;
    EXPECT_EQ(LastSectionBegun(shown.out), "S\\x0ax\\x09\\xe2\\x80\\xaey");
    bool fileShown = false;
    for (const std::string& line : LinesOf(shown.out)) {
        const std::string event = line.substr(0, line.find(' '));
        EXPECT_TRUE(event == "BeginLoadItem" || event == "EndLoadItem" || event == "InitLoadItem" ||
                    event == "UnloadItem" || event == "ShowUiItem" || event == "UpdateUiItem")
            << line;
        fileShown = fileShown || line.find("a\\x0ab.kvt") != std::string::npos;
    }
    EXPECT_TRUE(fileShown) << shown.out;
}

// The snapshot goes through the work file: what is no regular file is
// refused and left as it was, a link to one is written through, and a new
// file takes the umask's mode.
TEST_F(EnsembleView, TheSnapshotReplacesOnlyRegularFiles)
{
    const std::string fifo = folder.file("fifo.png");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    Result refused = ensemble({"view", EnsembleCli::samplePath(), "--force", "--snapshot", fifo});
    EXPECT_EQ(refused.code, 1);
    EXPECT_NE(refused.err.find("fifo.png"), std::string::npos) << refused.err;
    struct stat info {};
    ASSERT_EQ(lstat(fifo.c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode)) << "left as it was";

    const std::string real = folder.file("real.png"), link = folder.file("link.png");
    std::FILE* made = std::fopen(real.c_str(), "wb");
    ASSERT_NE(made, nullptr);
    std::fclose(made);
    ASSERT_EQ(chmod(real.c_str(), 0640), 0);
    ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
    // Without --force the file is refused; with it replaced through the link.
    Result kept = ensemble({"view", EnsembleCli::samplePath(), "--snapshot", link});
    EXPECT_EQ(kept.code, 1);
    EXPECT_EQ(kept.err, "ensemble: " + ShownPath(link) + ": File exists\n");
    Result through = ensemble({"view", EnsembleCli::samplePath(), "--force", "--snapshot", link});
    ASSERT_EQ(through.code, 0) << through.err;
    ASSERT_EQ(lstat(link.c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode)) << "the link stays";
    EXPECT_TRUE(KVTTest::ReadPng(real).ok()) << "the file it names holds the picture";
    ASSERT_EQ(stat(real.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u) << "the replaced file's mode";

    const mode_t was = umask(027);
    Result fresh = ensemble({"view", EnsembleCli::samplePath(), "--snapshot", picture("new.png")});
    umask(was);
    ASSERT_EQ(fresh.code, 0) << fresh.err;
    ASSERT_EQ(stat(picture("new.png").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u) << "the umask's mode";
}

// A print command waits for its job: the job has ended and been let go of
// before the snapshot, so printing is possible again afterwards.
TEST_F(EnsembleView, APrintCommandWaitsForItsJob)
{
    // The printer's documents go to the temporary folder: this test's own.
    const std::string temporary = folder.file("tmp");
    ASSERT_TRUE(std::filesystem::create_directory(temporary));
    const char* was = std::getenv("TMPDIR");
    const std::string before = was != nullptr ? was : "";
    setenv("TMPDIR", temporary.c_str(), 1);
    Result printed = ensemble({"view", EnsembleCli::samplePath(), "--section", "2", "--command", "PRINT", "--events",
                               "--snapshot", picture("p.png")});
    if (was != nullptr)
        setenv("TMPDIR", before.c_str(), 1);
    else
        unsetenv("TMPDIR");
    EXPECT_EQ(printed.code, 0) << printed.err;
    int documents = 0;
    for (const auto& entry : std::filesystem::directory_iterator(temporary))
        documents += entry.path().extension() == ".pdf" && entry.file_size() > 0 ? 1 : 0;
    EXPECT_EQ(documents, 1) << "the job wrote its document before the command ended";
    // The document is the package's, its page the current sheet as `print`
    // draws it.
    const std::string document = temporary + "/sample.kvt.pdf";
    ASSERT_TRUE(std::filesystem::exists(document)) << "the print is named after the package";
    if (std::system("command -v pdftotext >/dev/null") == 0) {
        const std::string text = folder.file("page.txt");
        ASSERT_EQ(std::system(("pdftotext '" + document + "' '" + text + "'").c_str()), 0);
        std::ifstream in(text);
        const std::string page((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_NE(page.find("Sheet 2"), std::string::npos) << page;
    }
    std::string last;
    for (const std::string& line : LinesOf(printed.out))
        if (line.rfind("UpdateUiItem COMMAND ", 0) == 0 && line.size() > 6 && line.substr(line.size() - 6) == " PRINT")
            last = line;
    EXPECT_EQ(last, "UpdateUiItem COMMAND 1 PRINT") << "enabled again once the job was let go of";
    const KVTTest::PngPixels picture = KVTTest::ReadPng(this->picture("p.png"));
    ASSERT_TRUE(picture.ok());
    EXPECT_EQ(picture.at(5, 5), Canvas) << "no print progress window over the view";
}

// Without $ENSEMBLE_MODULE_FOLDER the folder is found from the program's own
// file: for a program of the build tree, the build tree's module folder.
// A folder that is missing (or holds no English module) stops `view` and
// `print` with its path, before any window or output.
TEST_F(EnsembleView, TheResourceFolderIsFoundFromTheProgramOrNamedWhenMissing)
{
    std::string missing;
    const std::string found = EnsembleCli::FindModuleFolder(missing);
    ASSERT_FALSE(found.empty()) << missing;
    const std::filesystem::path built =
        std::filesystem::path(EnsembleCli::samplePath()).parent_path().parent_path() / "EnsembleViewer";
    EXPECT_EQ(std::filesystem::canonical(found), std::filesystem::canonical(built));

    const std::string empty = folder.file("empty");
    std::filesystem::create_directory(empty);
    // A folder named with a line feed and a byte that is not UTF-8 is shown
    // as its bytes, on the one line.
    for (const std::string& given : {folder.file("none"), empty, folder.file("no\nne\xff")}) {
        setenv("ENSEMBLE_MODULE_FOLDER", given.c_str(), 1);
        Result view = ensemble({"view", EnsembleCli::samplePath(), "--snapshot", picture("v.png")});
        Result print = ensemble({"print", EnsembleCli::samplePath(), "--pdf", picture("p.pdf")});
        unsetenv("ENSEMBLE_MODULE_FOLDER");
        const std::string said =
            "ensemble: the viewer's resource folder is missing: " + ShownPath(given) + " (with ENU/EnsembleViewerRes.dll)\n";
        EXPECT_EQ(view.code, 1);
        EXPECT_EQ(view.err, said);
        EXPECT_EQ(print.code, 1);
        EXPECT_EQ(print.err, said);
        EXPECT_FALSE(std::filesystem::exists(picture("v.png")));
        EXPECT_FALSE(std::filesystem::exists(picture("p.pdf")));
    }
}

// A password missing or wrong is said to be the cause, by view and print
// alike, on one line.
TEST_F(EnsembleView, AProtectedPackageNeedsItsPassword)
{
    const std::string package = folder.file("locked.kvt");
    EnsembleTest::WriteEncryptedSheetPackage(package, "secret");
    const std::string missing = "ensemble: " + package + ": the package is encrypted (give --password TEXT or "
                                "--password-file FILE)\n",
                      wrong = "ensemble: " + package + ": the password does not open the package (";
    const struct {
        std::vector<std::string> args;
        std::string out, said;
    } cases[] = {
        {{"view", package, "--snapshot"}, picture("l1.png"), missing},
        {{"view", package, "--password", "wrong", "--snapshot"}, picture("l2.png"), wrong},
        {{"print", package, "--pdf"}, picture("l1.pdf"), missing},
        {{"print", package, "--password", "wrong", "--copies", "2", "--pdf"}, picture("l2.pdf"), wrong},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.args;
        args.push_back(c.out);
        const Result refused = ensemble(args);
        SCOPED_TRACE(args[0] + " " + std::to_string(args.size()));
        EXPECT_EQ(refused.code, 1) << refused.err;
        EXPECT_EQ(refused.err.rfind(c.said, 0), 0u) << refused.err;
        EXPECT_EQ(std::count(refused.err.begin(), refused.err.end(), '\n'), 1) << refused.err;
        EXPECT_FALSE(std::filesystem::exists(c.out));
    }
    Result with = ensemble({"view", package, "--password", "secret", "--snapshot", picture("l3.png")});
    EXPECT_EQ(with.code, 0) << with.err;
}

TEST_F(EnsembleView, AConvertedCardShowsItsPixelsInsideThePaper)
{
    TegulaTest::PngLayout card;
    card.width = 40;
    card.height = 30;
    card.colourType = 2;
    for (int i = 0; i < card.width * card.height; ++i)
        card.samples.insert(card.samples.end(), {200, 40, 90});
    TegulaTest::TempFolder images;
    const std::string image = images.file("card.png", TegulaTest::writePng(card));
    const std::string package = folder.file("card.kvt");
    Result converted = ensemble({"convert", image, package});
    ASSERT_EQ(converted.code, 0) << converted.err;
    Result shown = ensemble({"view", package, "--size", "400x300", "--snapshot", picture("card.png")});
    ASSERT_EQ(shown.code, 0) << shown.err;
    const KVTTest::PngPixels pixels = KVTTest::ReadPng(picture("card.png"));
    ASSERT_TRUE(pixels.ok());
    EXPECT_EQ(pixels.at(pixels.width / 2, pixels.height / 2), 0xC8285Au);
    EXPECT_EQ(pixels.at(2, 2), Canvas);

    // While another user holds the imaging library, the overlay waits.
    std::mutex& imaging = OvImagingLock();
    std::promise<void> holding;
    std::atomic<bool> viewed{false};
    bool sleptOnTheLock = false;
    std::thread holder([&] {
        std::lock_guard<std::mutex> hold(imaging);
        holding.set_value();
        // Held until a thread of the view sleeps on it, or the view is done.
        EXPECT_TRUE(KVTTest::AwaitState([&] { return viewed || KVTTest::IsAnyBlockedOn(&imaging, sizeof imaging); }));
        sleptOnTheLock = !viewed;
    });
    holding.get_future().wait();
    Result waited = ensemble({"view", package, "--size", "400x300", "--snapshot", picture("card2.png")});
    viewed = true;
    holder.join();
    ASSERT_EQ(waited.code, 0) << waited.err;
    EXPECT_TRUE(sleptOnTheLock) << "drawn while another user held the imaging library";
    const KVTTest::PngPixels again = KVTTest::ReadPng(picture("card2.png"));
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again.at(again.width / 2, again.height / 2), 0xC8285Au);
}

// Converted, viewed and printed, an image of each colour model shows its left and
// right halves in the snapshot's middle row (the overlay is centred).
TEST_F(EnsembleView, AConvertedImageOfEveryColourModelShowsItsPixels)
{
    struct Case {
        const char* name;
        int depth, colourType;
        std::vector<unsigned> left, right; // the samples of one pixel (palette: its index)
        std::uint32_t leftShown, rightShown;
    };
    const Case cases[] = {
        {"bitonal", 1, 0, {0}, {1}, 0x000000, 0xFFFFFF},
        {"grey", 8, 0, {60}, {200}, 0x3C3C3C, 0xC8C8C8},
        {"palette", 8, 3, {0}, {1}, 0xC8285A, 0x14A03C},
        {"rgba", 8, 6, {200, 40, 90, 255}, {20, 160, 60, 255}, 0xC8285A, 0x14A03C},
    };
    TegulaTest::TempFolder images;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TegulaTest::PngLayout layout;
        layout.width = 64;
        layout.height = 48;
        layout.depth = c.depth;
        layout.colourType = c.colourType;
        if (c.colourType == 3)
            layout.palette = {200, 40, 90, 20, 160, 60};
        for (int y = 0; y < layout.height; ++y)
            for (int x = 0; x < layout.width; ++x) {
                const std::vector<unsigned>& pixel = x < layout.width / 2 ? c.left : c.right;
                layout.samples.insert(layout.samples.end(), pixel.begin(), pixel.end());
            }
        const std::string image = images.file(std::string(c.name) + ".png", TegulaTest::writePng(layout));
        const std::string package = folder.file(std::string(c.name) + ".kvt");
        Result converted = ensemble({"convert", image, package});
        ASSERT_EQ(converted.code, 0) << converted.err;
        const std::string snapshot = KVTTest::PictureFolder() + "/view-converted-" + c.name + ".png";
        Result shown = ensemble({"view", package, "--size", "400x300", "--force", "--snapshot", snapshot});
        ASSERT_EQ(shown.code, 0) << shown.err;
        const KVTTest::PngPixels pixels = KVTTest::ReadPng(snapshot);
        ASSERT_TRUE(pixels.ok());
        EXPECT_EQ(pixels.at(pixels.width / 2 - 12, pixels.height / 2), c.leftShown);
        EXPECT_EQ(pixels.at(pixels.width / 2 + 12, pixels.height / 2), c.rightShown);
        if (HavePdftoppm()) {
            EXPECT_TRUE(PrintedHalves(package, c.name, c.leftShown, c.rightShown, 0));
        }
    }
}

// Converted, viewed and printed, a Group 4 page and a YCbCr page show their halves.
TEST_F(EnsembleView, ConvertedTiffPagesShowTheirPixels)
{
    TegulaTest::TempFolder images;
    TegulaTest::Bytes fax(8 * 48, 0);
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 4; ++x)
            fax[static_cast<std::size_t>(y) * 8 + x] = 0xFF; // 1 is black: the left half
    const std::string g4 = images.path("g4.tif");
    ASSERT_TRUE(TegulaTest::writeFaxTiff(g4, 64, 48, 4, 0, fax));
    TegulaTest::Bytes rgb;
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x)
            rgb.insert(rgb.end(), {static_cast<unsigned char>(x < 32 ? 200 : 20), static_cast<unsigned char>(x < 32 ? 40 : 160),
                                   static_cast<unsigned char>(x < 32 ? 90 : 60)});
    const std::string ycbcr = images.file("ycbcr.tif", TegulaTest::writeYCbCrTiff(64, 48, rgb, true));
    struct Case {
        const char* name;
        std::string image;
        std::uint32_t left, right;
        int tolerance;
    };
    const Case cases[] = {{"g4", g4, 0x000000, 0xFFFFFF, 0}, {"ycbcr", ycbcr, 0xC8285A, 0x14A03C, 12}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string package = folder.file(std::string(c.name) + ".kvt");
        Result converted = ensemble({"convert", c.image, package});
        ASSERT_EQ(converted.code, 0) << converted.err;
        const std::string snapshot = KVTTest::PictureFolder() + "/view-converted-tiff-" + c.name + ".png";
        Result shown = ensemble({"view", package, "--size", "400x300", "--force", "--snapshot", snapshot});
        ASSERT_EQ(shown.code, 0) << shown.err;
        const KVTTest::PngPixels pixels = KVTTest::ReadPng(snapshot);
        ASSERT_TRUE(pixels.ok());
        const std::uint32_t left = pixels.at(pixels.width / 2 - 30, pixels.height / 2);
        const std::uint32_t right = pixels.at(pixels.width / 2 + 30, pixels.height / 2);
        EXPECT_TRUE(Near(left, c.left, c.tolerance)) << std::hex << left;
        EXPECT_TRUE(Near(right, c.right, c.tolerance)) << std::hex << right;
        if (HavePdftoppm()) {
            EXPECT_TRUE(PrintedHalves(package, std::string("tiff-") + c.name, c.left, c.right, c.tolerance));
        }
    }
}

// Scans of common sizes, converted, viewed and printed, show their halves:
// a photo of 6 megapixels (PNG), one of 48 (JPEG) and an A0 drawing scanned
// at 300 dpi, 140 megapixels of Group 4. Each is decoded at the size it is
// drawn, and none is reported.
TEST_F(EnsembleView, ScansOfAnySizeShowAndPrintTheirPixels)
{
    TegulaTest::TempFolder images;
    constexpr std::uint32_t Red = 0xC8285A, Green = 0x14A03C;
    auto halves = [](int width) {
        return [width](int, unsigned char* row) {
            for (int x = 0; x < width; ++x) {
                const std::uint32_t c = x < width / 2 ? Red : Green;
                row[3 * x] = static_cast<unsigned char>(c >> 16);
                row[3 * x + 1] = static_cast<unsigned char>(c >> 8);
                row[3 * x + 2] = static_cast<unsigned char>(c);
            }
        };
    };
    const std::string png = images.path("photo-6mp.png"), jpeg = images.path("photo-48mp.jpg"),
                      g4 = images.path("a0-140mp.tif");
    ASSERT_TRUE(TegulaTest::writePngFile(png, 3000, 2000, halves(3000)));
    ASSERT_TRUE(TegulaTest::writeJpegFile(jpeg, 8000, 6000, 90, halves(8000)));
    // The left half black (1 is black).
    ASSERT_TRUE(TegulaTest::writeG4File(g4, 9933, 14043, [](int, unsigned char* row) {
        std::memset(row, 0, (9933 + 7) / 8);
        std::memset(row, 0xFF, 9933 / 2 / 8);
        row[9933 / 2 / 8] = static_cast<unsigned char>(0xFF << (8 - (9933 / 2) % 8));
    }));
    struct Case {
        const char* name;
        std::string image;
        std::uint32_t left, right;
        int tolerance;
    };
    const Case cases[] = {
        {"6mp-png", png, Red, Green, 0},
        {"48mp-jpeg", jpeg, Red, Green, 12},
        {"140mp-g4", g4, 0x000000, 0xFFFFFF, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string package = folder.file(std::string(c.name) + ".kvt");
        Result converted = ensemble({"convert", c.image, package});
        ASSERT_EQ(converted.code, 0) << converted.err;
        const std::string snapshot = KVTTest::PictureFolder() + "/view-scan-" + c.name + ".png";
        Result shown = ensemble({"view", package, "--size", "400x300", "--force", "--snapshot", snapshot});
        ASSERT_EQ(shown.code, 0) << shown.err;
        EXPECT_EQ(shown.err, "");
        const KVTTest::PngPixels pixels = KVTTest::ReadPng(snapshot);
        ASSERT_TRUE(pixels.ok());
        for (int dy : {-20, 0, 30}) {
            const std::uint32_t left = pixels.at(pixels.width / 2 - 25, pixels.height / 2 + dy);
            const std::uint32_t right = pixels.at(pixels.width / 2 + 25, pixels.height / 2 + dy);
            EXPECT_TRUE(Near(left, c.left, c.tolerance)) << dy << ": " << std::hex << left;
            EXPECT_TRUE(Near(right, c.right, c.tolerance)) << dy << ": " << std::hex << right;
        }
        if (HavePdftoppm()) {
            // The page's picture is the printer's pixels taken down to 50 dpi.
            EXPECT_TRUE(PrintedHalves(package, std::string("scan-") + c.name, c.left, c.right,
                                      std::max(c.tolerance, 4)));
        }
    }
}

// An overlay that does not decode leaves the paper empty and says why on
// stderr, once however often it is drawn.
TEST_F(EnsembleView, AnOverlayThatDoesNotDecodeIsReportedOnce)
{
    KVTTest::PackageSection sheet;
    sheet.name = "S1";
    sheet.resources.push_back(KVTTest::PackageResource{"S1/scan.png", "raster overlay", "not an image", 0, "image/png"});
    const std::string package = folder.file("cut.kvt");
    KVTTest::PackageBuilder().section(sheet).write(package);
    const std::string snapshot = picture("cut-view.png");
    // Drawn twice in one process.
    testing::internal::CaptureStderr();
    Result shown = ensemble({"view", package, "--size", "400x300", "--force", "--snapshot", snapshot});
    Result again = ensemble({"view", package, "--size", "200x150", "--force", "--snapshot", picture("cut-small.png")});
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(shown.code, 0) << shown.err;
    ASSERT_EQ(again.code, 0) << again.err;
    const KVTTest::PngPixels pixels = KVTTest::ReadPng(snapshot);
    ASSERT_TRUE(pixels.ok());
    EXPECT_EQ(pixels.at(pixels.width / 2, pixels.height / 2), White);
    const std::vector<std::string> lines = LinesOf(err);
    ASSERT_EQ(lines.size(), 1u) << err;
    EXPECT_EQ(lines[0], package + ": S1/scan.png: the raster overlay cannot be shown: no codec of the imaging library "
                                  "reads its format");
}

// An overlay named with a line feed and a bidirectional control is still
// reported on one line, those characters shown as their bytes.
TEST_F(EnsembleView, AnOverlayNamedWithControlsIsReportedOnOneLine)
{
    const std::pair<const char*, std::string> entries[] = {
        {"manifest.xml", "<kvt:Manifest xmlns:kvt='KVT-Manifest:6.0' version='6.0' objectId='m'><kvt:Sections>"
                         "<kvt:Section name='S' type='com.orvane.kvt.lamina'><kvt:Toc>"
                         "<kvt:Resource role='descriptor' mime='text/xml' href='S\\descriptor.xml'/>"
                         "<kvt:Resource role='raster overlay' mime='image/png' href='S\\sc&#xA;an&#x202E;.png'/>"
                         "</kvt:Toc></kvt:Section></kvt:Sections></kvt:Manifest>"},
        {"S\\descriptor.xml", "<lamina:Page xmlns:lamina='KVT-Lamina:6.0' version='1' name='S'/>"},
        {"S\\sc\nan\xe2\x80\xae.png", "not an image"},
    };
    const std::string package = folder.file("controls.kvt");
    EnsembleTest::WriteZipPackage(package, entries);
    testing::internal::CaptureStderr();
    Result shown = ensemble({"view", package, "--size", "200x150", "--snapshot", picture("controls.png")});
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(shown.code, 0) << shown.err;
    const std::vector<std::string> lines = LinesOf(err);
    ASSERT_EQ(lines.size(), 1u) << err;
    EXPECT_EQ(lines[0], package + ": S\\sc\\x0aan\\xe2\\x80\\xae.png: the raster overlay cannot be shown: no codec of "
                                  "the imaging library reads its format");
}

// The dialog's copy that --verbose writes keeps a package's line feed to
// its line, as the report line above it does.
TEST_F(EnsembleView, AnUnansweredDialogKeepsAPackagesTextToOneLine)
{
    const std::string section = "<kvt:Section name='D&#xA;up' type='com.orvane.kvt.lamina'><kvt:Toc>"
                                "<kvt:Resource role='descriptor' mime='text/xml' href='S\\descriptor.xml'/>"
                                "</kvt:Toc></kvt:Section>";
    const std::pair<const char*, std::string> entries[] = {
        {"manifest.xml", "<kvt:Manifest xmlns:kvt='KVT-Manifest:6.0' version='6.0' objectId='m'><kvt:Sections>" +
                             section + section + "</kvt:Sections></kvt:Manifest>"},
        {"S\\descriptor.xml", "<lamina:Page xmlns:lamina='KVT-Lamina:6.0' version='1' name='S'/>"},
    };
    const std::string package = folder.file("dup.kvt");
    EnsembleTest::WriteZipPackage(package, entries);
    testing::internal::CaptureStderr();
    Result shown = ensemble({"view", package, "--verbose", "--size", "200x150", "--snapshot", picture("dup.png")});
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(shown.code, 0);
    const std::vector<std::string> lines = LinesOf(err);
    size_t named = 0;
    for (const std::string& line : lines) {
        EXPECT_NE(line.rfind("up appears", 0), 0u) << err;
        named += line.find("D\\x0aup appears twice") != std::string::npos;
    }
    EXPECT_EQ(named, 1u) << err;
    EXPECT_NE(shown.err.find("D\\x0aup appears twice"), std::string::npos) << shown.err;
}

// A title of millions of characters is drawn as far as the band holds it,
// an ellipsis after it.
TEST_F(EnsembleView, AVeryLongTitleIsDrawnAsFarAsItsBandHoldsIt)
{
    KVTTest::PackageSection sheet;
    sheet.name = "S1";
    sheet.title = "Long" + std::string(3000000, 'x');
    const std::string package = folder.file("long.kvt");
    KVTTest::PackageBuilder().section(sheet).write(package);
    const std::string snapshot = KVTTest::PictureFolder() + "/view-long-title.png";
    Result shown = ensemble({"view", package, "--size", "400x300", "--force", "--snapshot", snapshot});
    ASSERT_EQ(shown.code, 0) << shown.err;
    const KVTTest::PngPixels pixels = KVTTest::ReadPng(snapshot);
    ASSERT_TRUE(pixels.ok());
    EXPECT_EQ(BandAbove(pixels), Rgb(OvPlaceholderBandColor(L"S1")));
}

// An image given to the viewer itself is converted on the way and shown
// as its sheet, its pixels inside the paper.
TEST_F(EnsembleView, AnImageOpenedDirectlyShowsItsPixels)
{
    TegulaTest::PngLayout layout;
    layout.width = 64;
    layout.height = 48;
    layout.colourType = 2;
    for (int y = 0; y < layout.height; ++y)
        for (int x = 0; x < layout.width; ++x)
            layout.samples.insert(layout.samples.end(), {x < 32 ? 200u : 20u, x < 32 ? 40u : 160u, x < 32 ? 90u : 60u});
    TegulaTest::TempFolder images;
    const std::string image = images.file("direct.png", TegulaTest::writePng(layout));
    const std::string snapshot = KVTTest::PictureFolder() + "/view-image-directly.png";
    Result shown = ensemble({"view", image, "--size", "400x300", "--force", "--snapshot", snapshot});
    ASSERT_EQ(shown.code, 0) << shown.err;
    const KVTTest::PngPixels pixels = KVTTest::ReadPng(snapshot);
    ASSERT_TRUE(pixels.ok());
    EXPECT_EQ(pixels.at(pixels.width / 2 - 12, pixels.height / 2), 0xC8285Au);
    EXPECT_EQ(pixels.at(pixels.width / 2 + 12, pixels.height / 2), 0x14A03Cu);
}

// A package whose header is right over an archive whose directory does not
// read is damaged, as load says, not of a kind the viewer does not know.
TEST_F(EnsembleView, APackageWithADamagedDirectoryIsReportedDamaged)
{
    const std::string package = folder.file("damaged.kvt");
    KVTTest::PackageBuilder().section("S1", KVTTest::LaminaType).write(package);
    std::FILE* file = std::fopen(package.c_str(), "r+b");
    ASSERT_NE(file, nullptr);
    std::vector<unsigned char> bytes(4096);
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), file));
    // The end record's offset of the central directory points elsewhere.
    std::size_t end = bytes.size() - 22;
    ASSERT_EQ(std::memcmp(bytes.data() + end, "PK\x05\x06", 4), 0);
    bytes[end + 16] ^= 0xFF;
    std::fseek(file, 0, SEEK_SET);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
    std::fclose(file);
    Result loaded = ensemble({"load", package});
    ASSERT_NE(loaded.err.find("Bad zip file"), std::string::npos) << loaded.err;
    Result shown = ensemble({"view", package, "--snapshot", picture("damaged.png")});
    EXPECT_EQ(shown.code, 1);
    EXPECT_NE(shown.err.find("Bad zip file"), std::string::npos) << shown.err;
    EXPECT_EQ(shown.err.find("not known"), std::string::npos) << shown.err;
}

// A package none of whose sections the viewer shows opens all the same,
// onto an empty canvas.
TEST_F(EnsembleView, APackageWithNothingToShowOpensOntoAnEmptyCanvas)
{
    const std::string package = folder.file("nothing.kvt");
    KVTTest::PackageBuilder().section("X1", "com.example.other").write(package);
    const std::string snapshot = KVTTest::PictureFolder() + "/view-nothing-to-show.png";
    Result shown = ensemble({"view", package, "--size", "200x150", "--events", "--force", "--snapshot", snapshot});
    ASSERT_EQ(shown.code, 0) << shown.err;
    EXPECT_NE(shown.out.find("EndLoadItem DOCUMENT 0"), std::string::npos) << shown.out;
    const KVTTest::PngPixels pixels = KVTTest::ReadPng(snapshot);
    ASSERT_TRUE(pixels.ok());
    // Nothing on it: one colour throughout.
    for (int y = 0; y < pixels.height; y += 3)
        for (int x = 0; x < pixels.width; x += 3)
            ASSERT_EQ(pixels.at(x, y), pixels.at(0, 0)) << x << "," << y;
}

// The band over a sheet leaves its raster's top rows in sight: between
// the middle and the band the picture's top colour shows.
TEST_F(EnsembleView, TheTitleBandLeavesTheRastersTopInSight)
{
    TegulaTest::PngLayout layout;
    layout.width = 48;
    layout.height = 64;
    layout.colourType = 2;
    for (int y = 0; y < layout.height; ++y)
        for (int x = 0; x < layout.width; ++x)
            layout.samples.insert(layout.samples.end(), {y < 4 ? 200u : 20u, y < 4 ? 40u : 160u, y < 4 ? 90u : 60u});
    TegulaTest::TempFolder images;
    const std::string image = images.file("top.png", TegulaTest::writePng(layout));
    const std::string snapshot = KVTTest::PictureFolder() + "/view-band-over-raster.png";
    Result shown = ensemble({"view", image, "--size", "400x300", "--events", "--force", "--snapshot", snapshot});
    ASSERT_EQ(shown.code, 0) << shown.err;
    const KVTTest::PngPixels pixels = KVTTest::ReadPng(snapshot);
    ASSERT_TRUE(pixels.ok());
    const std::string id = LastSectionBegun(shown.out);
    const std::uint32_t band = Rgb(OvPlaceholderBandColor(std::wstring(id.begin(), id.end())));
    const int x = pixels.width / 2;
    ASSERT_EQ(pixels.at(x, pixels.height / 2), 0x14A03Cu);
    int y = pixels.height / 2;
    while (y > 0 && pixels.at(x, y) == 0x14A03Cu)
        --y;
    EXPECT_EQ(pixels.at(x, y), 0xC8285Au) << "row " << y;
    while (y > 0 && pixels.at(x, y) == 0xC8285Au)
        --y;
    EXPECT_EQ(pixels.at(x, y), band) << "row " << y;
}

// ZOOMIN again and again stops at the largest scale: the paper still
// covers the middle of the canvas.
// A model's cube follows the zoom as a sheet's paper does.
TEST_F(EnsembleView, ZoomingScalesAModelsCube)
{
    // How wide the drawing across the middle row is: its first to its last
    // pixel that is not the canvas.
    const auto span = [](const KVTTest::PngPixels& picture) {
        int first = -1, last = -1;
        for (int x = 0; x < picture.width; ++x)
            if (picture.at(x, picture.height / 2) != Canvas) {
                first = first < 0 ? x : first;
                last = x;
            }
        return first < 0 ? 0 : last - first + 1;
    };
    const auto cube = [&](const std::vector<std::string>& commands, const std::string& name) {
        std::vector<std::string> args{"view", EnsembleCli::samplePath(), "--section", "Model", "--size", "400x300"};
        for (const std::string& command : commands)
            args.insert(args.end(), {"--command", command});
        args.insert(args.end(), {"--snapshot", picture(name)});
        const Result shown = ensemble(args);
        EXPECT_EQ(shown.code, 0) << shown.err;
        return span(KVTTest::ReadPng(picture(name)));
    };
    const int plain = cube({}, "plain.png");
    ASSERT_GT(plain, 0);
    EXPECT_GT(cube({"ZOOMIN"}, "in.png"), plain);
    EXPECT_LT(cube({"ZOOMOUT"}, "out.png"), plain);
    EXPECT_EQ(cube({"ZOOMIN", "ZOOMOUT"}, "back.png"), plain);
}

TEST_F(EnsembleView, ZoomingInStopsAtTheLargestScale)
{
    std::vector<std::string> args{"view", EnsembleCli::samplePath(), "--size", "200x150"};
    for (int i = 0; i < 90; ++i)
        args.insert(args.end(), {"--command", "ZOOMIN"});
    args.insert(args.end(), {"--snapshot", picture("deep.png")});
    Result zoomed = ensemble(args);
    ASSERT_EQ(zoomed.code, 0) << zoomed.err;
    const KVTTest::PngPixels pixels = KVTTest::ReadPng(picture("deep.png"));
    ASSERT_TRUE(pixels.ok());
    EXPECT_EQ(pixels.at(pixels.width / 2, pixels.height / 2), White);
    EXPECT_EQ(pixels.at(2, 2), White);
}

} // namespace

TEST_F(EnsembleView, ADataSectionShowsItsTableUnderTheSheet)
{
    KVTTest::PackageSection data{"D1", KVTTest::DataType, "Prices", true, 8, {}};
    data.resources.push_back(KVTTest::PackageResource{"D1/rows.xml", "data", "", 8, "text/xml"});
    const std::string package = folder.file("data.kvt");
    KVTTest::PackageBuilder().section("S1", KVTTest::LaminaType).section(data).write(package);
    // Kept for a person to look at.
    const std::string snapshot = KVTTest::PictureFolder() + "/view-data-section.png";
    Result shown =
        ensemble({"view", package, "--section", "D1", "--size", "400x300", "--force", "--snapshot", snapshot});
    ASSERT_EQ(shown.code, 0) << shown.err;
    const KVTTest::PngPixels picture = KVTTest::ReadPng(snapshot);
    ASSERT_TRUE(picture.ok());
    // The sheet above, the table's band over the lower two fifths, white
    // below its rows.
    EXPECT_EQ(picture.at(2, 2), Canvas);
    EXPECT_EQ(picture.at(200, 300 - 300 * 2 / 5 + 2), Rgb(OvPlaceholderBandColor(L"D1")));
    EXPECT_EQ(picture.at(200, 296), White);
}

namespace {

// Lines of dark text within x in [left, right) and y in [top, bottom):
// runs of pixel rows that hold some, three clear rows apart at least (a
// glyph's own gaps are narrower).
int TextRows(const KVTTest::PngPixels& picture, int left, int right, int top, int bottom)
{
    const auto dark = [](std::uint32_t c) {
        return ((c >> 16) & 0xFF) < 0x60 && ((c >> 8) & 0xFF) < 0x60 && (c & 0xFF) < 0x60;
    };
    int lines = 0, clear = 3;
    for (int y = top; y < bottom; ++y) {
        bool any = false;
        for (int x = left; x < right && !any; ++x)
            any = dark(picture.at(x, y));
        lines += any && clear >= 3 ? 1 : 0;
        clear = any ? 0 : clear + 1;
    }
    return lines;
}

} // namespace

namespace {

// A window of the view's thread that marks each WM_APP dispatched to it, so
// that another thread can wait until the view's queue reached a message; a
// close is answered and left alone.
struct QueueProbe {
    HANDLE reached = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HWND window = nullptr;

    QueueProbe()
    {
        WNDCLASSW type{};
        type.lpfnWndProc = [](HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
            if (message == WM_APP) {
                SetEvent(reinterpret_cast<HANDLE>(lParam));
                return 0;
            }
            return message == WM_CLOSE ? 0 : DefWindowProcW(hwnd, message, wParam, lParam);
        };
        type.lpszClassName = L"EnsembleViewQueueProbe";
        RegisterClassW(&type);
        window = CreateWindowExW(0, type.lpszClassName, L"", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    }
    ~QueueProbe()
    {
        DestroyWindow(window);
        CloseHandle(reached);
    }
    QueueProbe(const QueueProbe&) = delete;
    QueueProbe& operator=(const QueueProbe&) = delete;
    // From another thread: whether the view's thread dispatched a message
    // posted now, behind whatever is queued, within a bound.
    bool passThrough() const
    {
        return PostMessageW(window, WM_APP, 0, reinterpret_cast<LPARAM>(reached)) != FALSE &&
               WaitForSingleObject(reached, 20000) == WAIT_OBJECT_0;
    }
};

} // namespace

// A section loader's thread that still works once the load is over by every
// sign the control gives (the document and the section loaded, the open idle)
// and the view's queue has been through a few times since, then asks for the
// navigation pane, is waited for: the snapshot shows the pane.
TEST_F(EnsembleView, TheSnapshotWaitsForALoadersThreadThatStillWorks)
{
    const QueueProbe probe;
    ASSERT_NE(probe.window, nullptr);
    std::atomic<IOvEnsembleViewer*> viewer{nullptr};
    std::atomic<int> loads{0};
    std::atomic<bool> over{false};
    OvSiblingStandIns().adjustPresenter = [&viewer](RecordingPresenter& presenter) {
        viewer.store(presenter.viewer);
    };
    OvSiblingStandIns().afterSectionLoad = [&viewer, &loads, &over, &probe] {
        COvEnsembleViewer* control = COvEnsembleViewer::FromUnknown(viewer.load());
        if (control == nullptr || loads.fetch_add(1) != 0)
            return;
        // This thread goes on after everything else has ended; bounded so
        // that a wait which never comes fails the checks below, not the run.
        const HANDLE ended[] = {control->m_documentLoaded, control->m_sectionLoaded, control->m_openIdle};
        bool settled = WaitForMultipleObjects(3, ended, TRUE, 20000) == WAIT_OBJECT_0;
        for (int round = 0; round < 8 && settled; ++round)
            settled = probe.passThrough();
        over.store(settled);
        // Not on a control that may be ending already.
        if (settled)
            control->PostUiEvent(L"NAVIGATIONPANE", OvPlainVariant(VT_BOOL, 1), OvPlainVariant(VT_I4, 0));
    };
    const Result r = ensemble({"view", EnsembleCli::samplePath(), "--size", "800x600", "--events", "--force",
                               "--snapshot", picture("late.png")});
    OvSiblingStandIns().afterSectionLoad = nullptr;
    OvSiblingStandIns().adjustPresenter = nullptr;
    ASSERT_EQ(r.code, 0) << r.err;
    ASSERT_GE(loads.load(), 1);
    EXPECT_TRUE(over.load());
    EXPECT_NE(r.out.find("ShowUiItem NAVIGATIONPANE true"), std::string::npos);
    const KVTTest::PngPixels late = KVTTest::ReadPng(picture("late.png"));
    ASSERT_TRUE(late.ok());
    EXPECT_EQ(late.at(200, 9), 0xD8D8D8u);
}

// A close queued ahead of what a loader's thread waits for holds up neither
// that message nor the view: the view goes on dispatching behind it.
TEST_F(EnsembleView, AQueuedCloseDoesNotHoldUpWhatALoadersThreadWaitsFor)
{
    const QueueProbe probe;
    ASSERT_NE(probe.window, nullptr);
    std::atomic<int> loads{0};
    std::atomic<bool> through{false};
    OvSiblingStandIns().afterSectionLoad = [&loads, &through, &probe] {
        if (loads.fetch_add(1) != 0)
            return;
        through.store(PostMessageW(probe.window, WM_CLOSE, 0, 0) != FALSE && probe.passThrough());
    };
    const Result r = ensemble({"view", EnsembleCli::samplePath(), "--size", "800x600", "--force", "--snapshot",
                               picture("closed.png")});
    OvSiblingStandIns().afterSectionLoad = nullptr;
    ASSERT_EQ(r.code, 0) << r.err;
    ASSERT_GE(loads.load(), 1);
    EXPECT_TRUE(through.load());
    EXPECT_TRUE(KVTTest::ReadPng(picture("closed.png")).ok());
}

// A control that does not settle within the limit (a bit left set after the
// load) fails the view with a clear error, and no snapshot is written; what
// it said meanwhile is told before the timeout.
TEST_F(EnsembleView, AViewThatDoesNotSettleWithinTheLimitFailsAndWritesNothing)
{
    std::atomic<IOvEnsembleViewer*> viewer{nullptr};
    OvSiblingStandIns().adjustPresenter = [&viewer](RecordingPresenter& presenter) {
        viewer.store(presenter.viewer);
    };
    OvSiblingStandIns().afterSectionLoad = [&viewer] {
        if (COvEnsembleViewer* control = COvEnsembleViewer::FromUnknown(viewer.load())) {
            control->DisplayWarning(L"still drawing", nullptr);
            control->m_state->set(OvViewerBusy);
        }
    };
    // Long enough that the warning, posted as the load ends, is dispatched
    // before the limit on a loaded machine.
    const std::chrono::milliseconds limit = EnsembleCli::ViewSettleLimit;
    EnsembleCli::ViewSettleLimit = std::chrono::milliseconds(1500);
    const Result r = ensemble({"view", EnsembleCli::samplePath(), "--size", "800x600", "--force", "--snapshot",
                               picture("unsettled.png")});
    EnsembleCli::ViewSettleLimit = limit;
    OvSiblingStandIns().afterSectionLoad = nullptr;
    OvSiblingStandIns().adjustPresenter = nullptr;
    EXPECT_EQ(r.code, 1);
    const std::size_t warned = r.err.find("warning: still drawing");
    const std::size_t timedOut = r.err.find("the view did not settle within 1500 ms");
    ASSERT_NE(warned, std::string::npos) << r.err;
    ASSERT_NE(timedOut, std::string::npos) << r.err;
    EXPECT_LT(warned, timedOut) << r.err;
    EXPECT_FALSE(std::filesystem::exists(picture("unsettled.png")));
}

// The frame docks the navigation pane at its left when the viewer asks for
// it: the bands' titles and their panes drawn in their places, the sheet
// list with a row for each sheet and the current sheet's properties, the
// canvas beside them. Asked again, the pane goes and the canvas has the
// frame back; a band's command shows the pane as well.
TEST_F(EnsembleView, TheNavigationPaneIsDrawnInItsPlaceBesideTheCanvas)
{
    KVTTest::PackageBuilder builder;
    const char* const titles[] = {"North", "South", "East"};
    for (int i = 0; i < 3; ++i) {
        KVTTest::PackageSection sheet;
        sheet.name = "S" + std::to_string(i + 1);
        sheet.type = KVTTest::LaminaType;
        sheet.title = titles[i];
        sheet.plotOrder = std::to_string(i + 1);
        builder.section(sheet);
    }
    const std::string package = folder.file("three.kvt");
    builder.write(package);
    const auto view = [&](std::vector<std::string> commands, const std::string& out) {
        std::vector<std::string> args{"view", package, "--size", "800x600", "--events", "--force"};
        for (const std::string& command : commands)
            args.insert(args.end(), {"--command", command});
        args.insert(args.end(), {"--snapshot", out});
        return ensemble(args);
    };
    const std::string docked = KVTTest::PictureFolder() + "/view-navigation-pane.png";
    const Result plain = view({}, picture("plain.png")), shown = view({"NAVIGATION"}, docked),
                 again = view({"NAVIGATION", "NAVIGATION"}, picture("again.png")),
                 band = view({"PROPERTIESBAND"}, picture("band.png"));
    for (const Result* r : {&plain, &shown, &again, &band})
        ASSERT_EQ(r->code, 0) << r->err;
    EXPECT_EQ(plain.out.find("ShowUiItem NAVIGATIONPANE true"), std::string::npos);
    EXPECT_NE(shown.out.find("ShowUiItem NAVIGATIONPANE true"), std::string::npos);
    const KVTTest::PngPixels a = KVTTest::ReadPng(picture("plain.png")), b = KVTTest::ReadPng(docked),
                             c = KVTTest::ReadPng(picture("again.png")), d = KVTTest::ReadPng(picture("band.png"));
    ASSERT_TRUE(a.ok() && b.ok() && c.ok() && d.ok());
    ASSERT_EQ(b.width, 800);
    // Four bands of 18-pixel titles share the height; the strip is 240
    // wide, its last column its edge.
    constexpr int Strip = 240, Title = 18, Each = (600 - 4 * Title) / 4;
    EXPECT_EQ(a.at(200, 9), Canvas);
    EXPECT_EQ(b.at(200, 9), 0xD8D8D8u);
    EXPECT_EQ(b.at(200, 2 * (Title + Each) + 9), 0xD8D8D8u);
    EXPECT_EQ(b.at(Strip - 1, 300), 0xA0A0A0u);
    // The sheet list: a row of text under its header for each sheet.
    EXPECT_EQ(TextRows(b, 55, 110, Title, Title + Each), 3);
    // The properties band: the current sheet's paper and title rows.
    EXPECT_EQ(TextRows(b, 125, 200, 2 * (Title + Each) + Title, 3 * (Title + Each)), 2);
    // The sheet list's paper column: each sheet's size.
    EXPECT_EQ(TextRows(b, 115, 180, Title, Title + Each), 3);
    // The canvas beside the strip, the paper in its middle.
    EXPECT_EQ(b.at(Strip + 2, 2), Canvas);
    EXPECT_EQ(b.at(Strip + (800 - Strip) / 2, 300), White);
    EXPECT_EQ(c.rgb, a.rgb);
    EXPECT_EQ(d.rgb, b.rgb);
}
