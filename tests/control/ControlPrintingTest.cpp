// The print manager behind a real control over a generated package: the
// jobs, the print thread, the synchronous batch run with its log, the
// dialog step's fixture dialog, the printer contexts and the end of a job.

#include "support/JobEnd.h"
#include "support/OpenedPackage.h"
#include "support/PdfPrinter.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/PdfPages.h"

#include "EnsembleViewer/printing/PrintHost.h"
#include "EnsembleViewer/printing/PrintManager.h"
#include "EnsembleViewer/printing/PrintProgressDlg.h"
#include "EnsembleViewer/printing/siblings/PrintStandIns.h"
#include "EnsembleViewer/shell/RegistrySettings.h"
#include "kvt/package/Manifest.h"
#include "kvt/package/PropertySet.h"
#include "kvt/package/Resource.h"
#include "kvt/package/Section.h"
#include "kvt/package/writer/KVTXMLSerializer.h"
#include "kvtapp/Document.h"
#include "kvtcore/FreedMemory.h"
#include "kvtcore/Stream.h"
#include "platform/kernel/FileMapping.h"
#include "platform/kernel/Files.h"
#include "platform/kernel/Library.h"
#include "platform/resources/Resources.h"
#include "platform/spooler/HPInstantPrinting.h"
#include "platform/spooler/Spooler.h"
#include "tests/kvtapp/support/HeldSections.h"
#include "tests/kvtapp/support/PackageBuilder.h"
#include "tests/support/PictureFolder.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <utility>
#include <cstdlib>
#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <functional>
#include <optional>
#include <string>
#include <vector>

using namespace KVTTest;

namespace {

// Each print presenter call also runs the test's hook, which sees the
// presenter, the operation and the print section.
using PresenterHook = std::function<void(const std::string& operation, OvSection* section)>;
PresenterHook& Hook()
{
    static PresenterHook hook;
    return hook;
}

class HookedPresenter : public RecordingPrintPresenter {
public:
    using RecordingPrintPresenter::RecordingPrintPresenter;
    HRESULT loadSection(OvSection* loaded, std::int32_t flags) override
    {
        if (Hook())
            Hook()("loadSection", loaded);
        const HRESULT hr = RecordingPrintPresenter::loadSection(loaded, flags);
        return ++Loads == FailLoadAt ? E_FAIL : hr;
    }
    static inline std::atomic<int> Loads{0};
    static inline std::atomic<int> FailLoadAt{0};
    HRESULT printSection() override
    {
        OvSection* printing = section;
        const HRESULT hr = RecordingPrintPresenter::printSection();
        if (Hook())
            Hook()("printSection", printing);
        return hr;
    }
};

class HookedFactory : public RecordingKindFactory<PrintPresenterFactory> {
public:
    using RecordingKindFactory::RecordingKindFactory;
    PrintPresenter* build(IOvEnsembleViewer*, CommonPrintProperties* settings) override
    {
        const std::string made = _next();
        return made.empty() ? nullptr : new HookedPresenter(log(), made, _kind, settings);
    }
};

OvCallLog* PrintLogOf = nullptr;

// A fixture dialog: accepted or cancelled, with its settings and sections.
class FixtureDialog : public OvPrintDialog {
public:
    FixtureDialog(bool accept, CommonPrintProperties settings, std::vector<std::int32_t> sections)
        : _accept(accept), _settings(std::move(settings)), _sections(std::move(sections))
    {
    }
    void SetInstantPrinting(bool on) override { instant = on; }
    bool DoModal() override { return _accept; }
    const CommonPrintProperties& Settings() override { return _settings; }
    const std::vector<std::int32_t>& ChosenSections() override { return _sections; }
    const PRINTDLGW& Record() override
    {
        if (!withoutContext)
            _record.hDC = CreateDCW(L"WINSPOOL", L"Ensemble PDF", nullptr, nullptr);
        return _record;
    }
    bool instant = false;
    // The instant-printing dialog leaves the context to the job.
    bool withoutContext = false;

private:
    bool _accept;
    CommonPrintProperties _settings;
    std::vector<std::int32_t> _sections;
    PRINTDLGW _record{};
};

// The batch log's text (UTF-16LE), each character's low byte.
std::string NarrowLog(const std::string& file)
{
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string text;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
        text.push_back(bytes[i]);
    return text;
}

std::time_t NewYearClock() { return 1767225600; } // Thu Jan  1 00:00:00 2026 UTC

struct Printing : WindowFixture {
    PackageScratch::ScratchFolder folder;
    std::string path, pdf;
    std::vector<std::string> names;

    Printing()
    {
        OvClearPrintRequests();
        PrintLogOf = &log;
        SetPrintPresenterFactoryCreator([](OvPresenterModule module) -> PrintPresenterFactory* {
            static const std::string kinds[] = {"sheets", "models", "grid"};
            const int at = static_cast<int>(module);
            return new HookedFactory(*PrintLogOf, kinds[at], static_cast<OvPrintKind>(at));
        });
        OvDocumentTitleStandIn::Register();
        SetPrintPause(0);
        pdf = folder.file("out.pdf");
        UsePdfPrinter(pdf);
        HookedPresenter::Loads = 0;
        HookedPresenter::FailLoadAt = 0;
    }
    ~Printing() override
    {
        if (control != nullptr && IsWindow(window))
            DestroyWindow(window);
        Pump();
        Hook() = nullptr;
        SetPrintDialogMaker({});
        SetPrintClock(nullptr);
        SetPrintPause(500);
        SetPrintPresenterFactoryCreator(nullptr);
        OvDocumentTitleStandIn::Unregister();
        KVTPlatform::ConfigurePrinters(KVTPlatform::DefaultPrinterSetup());
        KVTPlatform::ResetMessageBoxes();
        OvClearPrintRequests();
    }

    // A package of `count` sections (sheet, model, sheet, ...) opened and
    // loaded in the control.
    void open(int count)
    {
        PackageBuilder builder;
        for (int i = 0; i < count; ++i) {
            names.push_back("S" + std::to_string(i));
            builder.section(names.back(), i % 2 == 1 ? CorpusType : LaminaType);
        }
        open(builder, count);
    }
    // The package built, opened and loaded in the control, with `count`
    // sections.
    void open(const PackageBuilder& builder, int count)
    {
        path = folder.file("doc.kvt");
        builder.write(path);
        NameAndOpen(*this, path, L"doc.kvt");
        ASSERT_NE(control, nullptr);
        SettleOpen(*this);
        ASSERT_EQ(control->GetSectionCount(), count);
    }
    CEnsemblePrintManager& manager() { return *control->_PrintManager(); }

    int pages() const
    {
        int count = 0;
        for (const std::string& line : KVTPlatform::PrintJobLog())
            count += line == "StartPage";
        return count;
    }
    // The print files left in the temporary folder.
    static int printFilesLeft()
    {
        wchar_t temp[MAX_PATH + 1] = {};
        GetTempPathW(MAX_PATH, temp);
        int left = 0;
        std::error_code failure;
        for (const auto& entry : std::filesystem::directory_iterator(KVTPlatform::NativePath(temp), failure)) {
            const std::string name = entry.path().filename().string();
            left += name.rfind("PRI", 0) == 0 && name.size() > 4 && name.substr(name.size() - 4) == ".TMP";
        }
        return left;
    }
    // Until the job's end was released (the posted WM_USER+0x6E taken).
    void settleJob() { EXPECT_EQ(WaitForJobEnd(control), L"") << "never came"; }
    void dialog(bool accept, CommonPrintProperties settings, std::vector<std::int32_t> sections)
    {
        SetPrintDialogMaker([=](const OvPrintDialogArguments&) -> std::unique_ptr<OvPrintDialog> {
            return std::make_unique<FixtureDialog>(accept, settings, sections);
        });
    }
    // Gives each of the first `count` sections the view state `state`
    // makes and answers them in section order; the state each printed
    // section restores is added to `restored` in print order.
    std::vector<std::string> giveViewStates(int count, const std::function<std::string(int, RecordingSection&)>& state,
                                            std::vector<std::string>& restored)
    {
        std::vector<std::string> states;
        for (int i = 0; i < count; ++i) {
            auto* section = dynamic_cast<RecordingSection*>(control->GetSectionAt(i));
            EXPECT_NE(section, nullptr);
            if (section == nullptr)
                return states;
            section->held().viewState = state(i, *section);
            states.push_back(section->held().viewState);
        }
        Hook() = [&restored](const std::string& operation, OvSection* section) {
            if (auto* recorded = dynamic_cast<RecordingSection*>(section); operation == "printSection" && recorded)
                restored.push_back(recorded->held().restoredViewState);
        };
        return states;
    }
    // A job of the sections chosen in an accepted dialog, run to its end.
    HRESULT printChosen(std::vector<std::int32_t> sections)
    {
        dialog(true, CommonPrintProperties(), std::move(sections));
        KVTPlatform::ClearPrintJobLog();
        const HRESULT hr = manager().Print(0);
        settleJob();
        return hr;
    }
};

TEST(PrintToFile, ProposalReplacesTheLastThreeCharacters)
{
    struct Case {
        const wchar_t* title;
        const wchar_t* proposed;
    } cases[] = {{L"Plan.kvt", L"Plan.prn"}, {L"Abcd", L"Aprn"}, {L"abc", L"prn"}, {L"ab", L"ab.prn"}, {L"", L".prn"}};
    for (const Case& c : cases) {
        const std::wstring title(c.title);
        EXPECT_EQ(OvProposePrintFile(&title), c.proposed) << std::string(title.begin(), title.end());
    }
    EXPECT_EQ(OvProposePrintFile(nullptr), L".prn");
}

// A job of 20,000 sections holds 20,000 records until its end: each holds
// its settings, its names and its part of the job's one state file, whose
// path the manager keeps once.
TEST(PrintJobRecord, HoldsItsPartOfTheStateFileWithoutItsPath)
{
    EXPECT_EQ(sizeof(OvPrintJobRecord), sizeof(CommonPrintProperties*) + sizeof(KVTBstr) + 2 * sizeof(std::int64_t) +
                                            sizeof(KVTCore::KVTString));
}

TEST_F(Printing, ShellPrintPrintsEverySectionFromAnOwnerOnlySnapshot)
{
    open(3);
    const int before = printFilesLeft();
    std::vector<unsigned> modes;
    Hook() = [&](const std::string& operation, OvSection* section) {
        auto* recorded = dynamic_cast<RecordingSection*>(section);
        struct stat info {};
        if (operation == "loadSection" && recorded != nullptr &&
            stat(KVTPlatform::NativePath(recorded->held().snapshotPath).c_str(), &info) == 0)
            modes.push_back(info.st_mode & 0777);
    };
    EXPECT_EQ(control->ShellPrint(nullptr), S_OK);
    EXPECT_EQ(pages(), 3);
    EXPECT_EQ(KVTPlatform::PrintJobLog().back(), "EndDoc");
    EXPECT_EQ(modes, (std::vector<unsigned>{0600, 0600, 0600}));
    EXPECT_TRUE(std::filesystem::is_regular_file(pdf));
    EXPECT_EQ(printFilesLeft(), before) << "snapshot and state files are gone";
    EXPECT_FALSE(control->m_state->test(OvViewerBusy | OvViewerPrintCancel));
    EXPECT_EQ(manager().jobContext(), nullptr) << "released before ShellPrint returned";
    EXPECT_EQ(logged(".loadSection").size(), 3u);
    EXPECT_EQ(logged(".endSection").size(), 3u);
    // The next request prints again.
    std::filesystem::remove(pdf);
    KVTPlatform::ClearPrintJobLog();
    EXPECT_EQ(control->ShellPrint(nullptr), S_OK);
    EXPECT_EQ(pages(), 3);
}


namespace {

// The first colour down the middle of a picture that is none of the
// background's, the paper's or the outline's: the band over the sheet.
std::uint32_t BandDownTheMiddle(const PngPixels& picture, std::uint32_t background)
{
    const int x = picture.width / 2;
    for (int y = 0; y < picture.height; ++y)
        if (const std::uint32_t at = picture.at(x, y); at != background && at != 0xFFFFFFu && at != 0x000000u)
            return at;
    return 0;
}

} // namespace

// The snapshot names its sections anew at every print: the page of a sheet
// still shows the band the screen shows for it, on paper and in the
// preview, print after print.
TEST_F(Printing, APrintedSheetShowsTheBandOfTheScreenAndThePreview)
{
    open(1);
    const std::string screenPng = KVTTest::PictureFolder() + "/print-band-screen.png";
    ASSERT_TRUE(KVTPlatform::WriteWindowPng(window, KVTPlatform::WidePath(screenPng).c_str()));
    const PngPixels screen = ReadPng(screenPng);
    ASSERT_TRUE(screen.ok());
    const std::uint32_t band = BandDownTheMiddle(screen, screen.at(1, 1));
    ASSERT_NE(band, 0u) << "the screen shows the sheet's band";

    OvCallLog previewLog;
    RecordingPreviewPresenter preview(previewLog, "preview", OvPrintKind::Sheet, nullptr);
    ASSERT_EQ(preview.loadSection(control->GetSectionAt(0), 0), S_OK);
    HWND page = MakeFrame(210, 297);
    Pump();
    preview.attachWindow(page);
    preview.draw();
    const std::string previewPng = KVTTest::PictureFolder() + "/print-band-preview.png";
    ASSERT_TRUE(KVTPlatform::WriteWindowPng(page, KVTPlatform::WidePath(previewPng).c_str()));
    const PngPixels previewed = ReadPng(previewPng);
    ASSERT_TRUE(previewed.ok());
    EXPECT_EQ(BandDownTheMiddle(previewed, 0xFFFFFFu), band) << "the preview's band";
    DestroyWindow(page);

    for (int print = 1; print <= 2; ++print) {
        std::filesystem::remove(pdf);
        KVTPlatform::ClearPrintJobLog();
        ASSERT_EQ(control->ShellPrint(nullptr), S_OK);
        const std::vector<PdfPage> pages = ReadPdfPages(pdf);
        ASSERT_EQ(pages.size(), 1u);
        std::filesystem::copy_file(pdf, KVTTest::PictureFolder() + "/print-band-" + std::to_string(print) + ".pdf",
                                   std::filesystem::copy_options::overwrite_existing);
        EXPECT_NE(std::find(pages[0].fills.begin(), pages[0].fills.end(), band), pages[0].fills.end())
            << "print " << print << ": the band's colour on paper";
    }
}

namespace {

std::mutex StepsLock;
std::vector<std::string> Steps;
void Step(const char* step)
{
    std::lock_guard<std::mutex> hold(StepsLock);
    Steps.emplace_back(step);
}

} // namespace

// Where the print thread writes the snapshot it reads the print document
// into what the snapshot's writer freed on it: nothing goes back to the
// system before the print document opens, nor while its manifest is read.
// A batch run's print document is read on a thread of its own, which could
// not reuse that memory: it goes back around the snapshot, and again until
// the first section loads.
TEST_F(Printing, TheSnapshotsFreedMemoryStaysForThePrintDocument)
{
    open(2);
    control->m_logPath = KVTPlatform::WidePath(folder.file("batch.log"));
    const struct {
        const char* name;
        std::function<HRESULT()> print;
        std::vector<std::string> steps;
    } cases[] = {
        {"ShellPrint", [&] { return control->ShellPrint(nullptr); }, {"open", "load", "load"}},
        {"a batch run", [&] { return manager().Print(4); },
         {"begin", "end", "open", "begin", "end", "load", "load"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KVTPlatform::ClearPrintJobLog();
        Hook() = [](const std::string& operation, OvSection*) {
            if (operation == "loadSection")
                Step("load");
        };
        Steps.clear();
        const KVTCore::KVTFreedMemoryPolicy before =
            KVTCore::KVTSetFreedMemoryPolicy({[] { Step("begin"); }, [] { Step("end"); }});
        SetPrintBeforeOpen([](const KVTCore::KVTString&) { Step("open"); });
        EXPECT_EQ(c.print(), S_OK);
        SetPrintBeforeOpen(nullptr);
        KVTCore::KVTSetFreedMemoryPolicy(before);
        Hook() = nullptr;
        EXPECT_EQ(pages(), 2);
        std::lock_guard<std::mutex> hold(StepsLock);
        EXPECT_EQ(Steps, c.steps);
    }
}

// A snapshot that cannot be written fails the job before it starts: the
// print thread that was to write it ends, nothing is printed or left
// behind, a save that threw is reported by the user-interface thread (a
// report from the print thread would wait for it while it waits for the
// print thread), and the next job prints.
TEST_F(Printing, ASnapshotThatCannotBeWrittenFailsTheJobAndTheNextPrints)
{
    // Stored, so the save reads it back from the user's file.
    std::string bytes(200000, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 7919 % 251);
    PackageBuilder builder;
    builder.section("S0", LaminaType, {PackageResource{"page.bin", "preview", bytes, 0}});
    builder.section("S1", CorpusType);
    open(builder, 2);
    if (HasFatalFailure())
        return;
    const std::uintmax_t size = std::filesystem::file_size(path);
    const char* had = std::getenv("TMPDIR");
    const std::string tmpdir = had != nullptr ? had : "";
    const auto restoreTmpdir = [had, tmpdir] {
        if (had != nullptr)
            ::setenv("TMPDIR", tmpdir.c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    };
    std::optional<KVTTest::FileSizeLimit> limit;
    // Property sets nested deeper than the writer writes, in the first
    // section; taken out again, the section keeps what it held.
    KVTToolkit::KVTPropertySet* deep = nullptr;
    const auto firstSection = [&] {
        std::unique_ptr<KVTCore::KVTIterator<KVTApplicationFramework::KVTAppSection*>> walk(
            control->openAppDocument()->getSections(false));
        return walk->get()->toolkitSection();
    };
    const auto nestTooDeep = [&] {
        deep = new KVTToolkit::KVTPropertySet(KVTCore::KVTString(L"deep"));
        KVTToolkit::KVTPropertySet* at = deep;
        for (std::size_t i = 0; i < KVTToolkit::KVTXMLSerializer::MaxNesting; ++i)
            at = at->addPropertySet(KVTCore::KVTString(L"deep"));
        firstSection()->addPropertyContainer(deep);
    };
    const auto unnest = [&] {
        KVTToolkit::KVTSection* section = firstSection();
        KVTToolkit::tPropertyContainerList owned;
        section->removeOwnedPropertyContainers(owned, false);
        for (std::size_t i = 0; i < owned.size(); ++i)
            if (owned[i] != deep)
                section->addPropertyContainer(owned[i]);
        delete deep;
        deep = nullptr;
    };
    const struct {
        const char* name;
        std::function<void()> fail, mend;
        std::wstring reported;
    } cases[] = {
        // Said with the folder, where the user can mend it.
        {"no temporary folder", [&] { ::setenv("TMPDIR", folder.file("no-such-folder").c_str(), 1); },
         restoreTmpdir,
         L"Printing failed. (1 : 4 : " + KVTPlatform::WidePath(folder.file("no-such-folder")) +
             L": No such file or directory)"},
        // Said with its cause: the entry the snapshot could not copy.
        {"the user's file cut short", [&] { std::filesystem::resize_file(path, size / 2); },
         [&] { builder.write(path); }, L"Printing failed. (1 : 4 : section S0, entry page.bin: Archived file is truncated)"},
        // The system's reason, without the snapshot's hidden name.
        {"a full disk", [&] { limit.emplace(8192); }, [&] { limit.reset(); }, L"Printing failed. (1 : 4 : File too large)"},
        // The writer's own refusal, said as it says it.
        {"a document the writer refuses", nestTooDeep, unnest,
         L"Printing failed. (1 : 4 : Elements are nested too deeply)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int filesBefore = printFilesLeft();
        KVTPlatform::ClearPrintJobLog();
        control->m_lastErrorText.clear();
        Steps.clear();
        SetPrintBeforeOpen([](const KVTCore::KVTString&) { Step("open"); });
        c.fail();
        // A call that never returns cannot be undone from here: report it
        // and end.
        const HANDLE returned = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        std::thread watch([&] {
            if (WaitForSingleObject(returned, 60000) != WAIT_OBJECT_0) {
                std::fprintf(stderr, "%s: ShellPrint did not return\n", c.name);
                std::_Exit(1);
            }
        });
        const HRESULT failed = control->ShellPrint(nullptr);
        SetEvent(returned);
        watch.join();
        CloseHandle(returned);
        c.mend();
        SetPrintBeforeOpen(nullptr);
        EXPECT_EQ(failed, E_FAIL);
        EXPECT_EQ(control->m_lastErrorText, c.reported);
        EXPECT_EQ(QueuedMessages(window, WM_VIEWER_ERROR, WM_VIEWER_ERROR), c.reported.empty() ? 0 : 1)
            << "posted by the user-interface thread";
        Pump(); // the error dialog answers with OK by itself
        {
            std::lock_guard<std::mutex> hold(StepsLock);
            EXPECT_TRUE(Steps.empty()) << "no print document is opened";
        }
        EXPECT_EQ(pages(), 0);
        EXPECT_FALSE(std::filesystem::exists(pdf));
        EXPECT_FALSE(control->m_state->test(OvViewerBusy));
        EXPECT_EQ(printFilesLeft(), filesBefore);
        EXPECT_EQ(control->ShellPrint(nullptr), S_OK);
        EXPECT_EQ(pages(), 2);
        std::filesystem::remove(pdf);
    }
}

namespace {

// What the control's open document holds of each section.
std::vector<std::string> HeldByTheDocument(COvEnsembleViewer& viewer, HeldAs as = HeldAs::Open)
{
    auto* document = dynamic_cast<KVTApplicationFramework::KVTAppDocument*>(viewer.m_document);
    return document != nullptr ? HeldByDocument(*document, as) : std::vector<std::string>{"no document"};
}

} // namespace

// The print job prints a copy of the document: the sections on screen keep
// their names, resources and descriptors, a second print and a save work
// as before, and nothing of the copy is left.
TEST_F(Printing, PrintingLeavesTheOpenDocumentAsItWas)
{
    PackageBuilder builder;
    builder.section("S0", LaminaType, {PackageResource{"page.bin", "preview", "sheet bytes"}});
    builder.section("S1", CorpusType, {PackageResource{"shape.bin", "preview", "model bytes"}});
    builder.section("S2", LaminaType);
    open(builder, 3);
    if (HasFatalFailure())
        return;
    const std::vector<std::string> before = HeldByTheDocument(*control);
    ASSERT_FALSE(before.empty());
    // Resources without object ids: the copy's writer gives them some, and
    // the index it fills for them must go again.
    EXPECT_NE(std::find_if(before.begin(), before.end(),
                           [](const std::string& line) { return line.ends_with(" no object id index"); }),
              before.end());
    const int filesBefore = printFilesLeft();
    std::vector<std::string> snapshots;
    Hook() = [&](const std::string& operation, OvSection* section) {
        if (auto* recorded = dynamic_cast<RecordingSection*>(section); operation == "loadSection" && recorded)
            snapshots.push_back(KVTPlatform::NativePath(recorded->held().snapshotPath));
    };

    for (int job = 0; job < 2; ++job) {
        snapshots.clear();
        EXPECT_EQ(control->ShellPrint(nullptr), S_OK);
        EXPECT_EQ(pages(), 3) << "job " << job;
        EXPECT_EQ(manager().LastJobResult(), S_OK);
        EXPECT_EQ(HeldByTheDocument(*control), before) << "after job " << job;
        EXPECT_EQ(printFilesLeft(), filesBefore);
        ASSERT_EQ(snapshots.size(), 3u);
        EXPECT_FALSE(snapshots.front().empty());
        EXPECT_FALSE(std::filesystem::exists(snapshots.front())) << snapshots.front();
        KVTPlatform::ClearPrintJobLog();
    }
    // Viewed again: the third section is shown and drawn from the document.
    VARIANT number{};
    number.vt = VT_I4;
    number.lVal = 2;
    const std::size_t from = SwitchMark(*this);
    EXPECT_EQ(control->put_SectionAsynchronous(number), S_OK);
    SettleSectionLoad(*this, from);
    EXPECT_EQ(HeldByTheDocument(*control), before);

    // Saved after the prints, the copy opens with the same sections.
    const std::string copy = folder.file("copy.kvt");
    KVTBstr to(KVTPlatform::WidePath(copy).c_str());
    ASSERT_EQ(control->SaveDocument(to), S_OK);
    KVTBstr source(KVTPlatform::WidePath(copy).c_str());
    ASSERT_EQ(control->put_SourcePath(source), S_OK);
    SettleOpen(*this);
    ASSERT_EQ(control->GetSectionCount(), 3);
    const std::vector<std::string> reopened = HeldByTheDocument(*control);
    for (const std::string& line : reopened)
        EXPECT_EQ(line.find("unreadable"), std::string::npos) << line;
    auto bytesOf = [](const std::vector<std::string>& lines, const std::string& bytes) {
        return std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.size() >= bytes.size() && line.compare(line.size() - bytes.size(), bytes.size(), bytes) == 0;
        });
    };
    EXPECT_EQ(bytesOf(reopened, ": sheet bytes"), 1);
    EXPECT_EQ(bytesOf(reopened, ": model bytes"), 1);
}

// A package saved as a new one from the control is a copy: the document on
// screen keeps its sections' names, descriptors, resource names and
// properties, so it is viewed, saved again and printed from its own
// package, and each copy holds what the document holds.
TEST_F(Printing, SavingACopyLeavesTheOpenDocumentAsItWas)
{
    PackageBuilder builder;
    PackageSection front;
    front.name = "S0";
    front.properties = "<Property name='_Label' value='Front' category='hidden'/>"
                       "<Property name='_LabelIconResourceID' value='icon1' category='hidden'/>"
                       "<Property name='_InitialURI' value='http://example.invalid/front' category='hidden'/>"
                       "<Property name='note' value='kept'/>";
    front.resources = {PackageResource{"page.bin", "preview", "sheet bytes"},
                       PackageResource{"icon.png", "thumbnail", "icon bytes", 8, "image/png", true, "Resource", "icon1"}};
    builder.section(front);
    builder.section("S1", CorpusType, {PackageResource{"shape.bin", "preview", "model bytes"}});
    PackageSection last;
    last.name = "S2";
    // Enough properties that they are found by a hash, the label among them.
    for (int i = 0; i < 12; ++i)
        last.properties += (i == 6 ? "<Property name='_Label' value='Back' category='hidden'/>" : "") +
                           std::string("<Property name='p") + std::to_string(i) + "' value='" + std::to_string(i) +
                           "'/>";
    builder.section(last);
    builder.section("G", LaminaGlobalType, {PackageResource{"shared.bin", "preview", "global bytes"}});
    open(builder, 3);
    if (HasFatalFailure())
        return;
    const std::vector<std::string> before = HeldByTheDocument(*control);
    const std::vector<std::string> kept = HeldByTheDocument(*control, HeldAs::Written);
    ASSERT_NE(std::find(kept.begin(), kept.end(), "property hidden _Label = Front"), kept.end());
    for (const std::string& line : before)
        ASSERT_EQ(line.find("unreadable"), std::string::npos) << line;

    auto bstr = [](const std::string& text) { return KVTBstr(KVTPlatform::WidePath(text).c_str()); };
    auto view = [&](std::int32_t at) {
        VARIANT number{};
        number.vt = VT_I4;
        number.lVal = at + 1; // counted from 1
        const std::size_t from = SwitchMark(*this);
        EXPECT_EQ(control->put_SectionAsynchronous(number), S_OK);
        SettleSectionLoad(*this, from);
        EXPECT_EQ(control->m_currentSection, control->GetSectionAt(at));
    };
    const std::vector<std::string> copies = {folder.file("saved.kvt"), folder.file("saved-again.kvt")};
    const struct Step {
        const char* what;
        std::function<void()> run;
    } steps[] = {
        {"saved", [&] { EXPECT_EQ(control->SaveDocument(bstr(copies[0])), S_OK); }},
        {"shown at its third section", [&] { view(2); }},
        {"saved again", [&] { EXPECT_EQ(control->SaveDocument(bstr(copies[1])), S_OK); }},
        {"saved where it cannot be",
         [&] { EXPECT_EQ(control->SaveDocument(bstr(folder.file("missing") + "/saved.kvt")), E_FAIL); }},
        {"printed",
         [&] {
             KVTPlatform::ClearPrintJobLog();
             EXPECT_EQ(control->ShellPrint(nullptr), S_OK);
             EXPECT_EQ(pages(), 3);
             EXPECT_EQ(manager().LastJobResult(), S_OK);
         }},
        {"shown at its first section again", [&] { view(0); }},
    };
    for (const Step& step : steps) {
        step.run();
        EXPECT_EQ(HeldByTheDocument(*control), before) << "after it was " << step.what;
    }

    // Each copy opens with what the document held, the hidden properties
    // written from the sections' labels among it.
    for (const std::string& copy : copies) {
        ASSERT_EQ(control->put_SourcePath(bstr(copy)), S_OK);
        SettleOpen(*this);
        ASSERT_EQ(control->GetSectionCount(), 3) << copy;
        EXPECT_EQ(HeldByTheDocument(*control, HeldAs::Written), kept) << copy;
        for (const std::string& line : HeldByTheDocument(*control))
            EXPECT_EQ(line.find("unreadable"), std::string::npos) << copy << ": " << line;
    }
}

// The job keeps its sections' view states in one file: a package of more
// sections than the process may still open files prints whole, and each
// section shows the view its section on screen saved.
TEST_F(Printing, EverySectionsViewComesBackBeyondTheOpenFilesLimit)
{
    constexpr int count = 40;
    open(count);
    std::vector<std::string> restored;
    const std::vector<std::string> saved = giveViewStates(
        count, [](int i, RecordingSection& section) { return "view " + std::to_string(i) + " of " + section.name(); },
        restored);
    rlimit was{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &was), 0);
    rlim_t open = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++open;
    rlimit low = was;
    low.rlim_cur = open + count / 2;
    ASSERT_LT(low.rlim_cur, was.rlim_cur);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    const HRESULT printed = control->ShellPrint(nullptr);
    setrlimit(RLIMIT_NOFILE, &was);
    EXPECT_EQ(printed, S_OK);
    EXPECT_EQ(pages(), count);
    EXPECT_EQ(restored, saved);
}

// The view states go to the job's file one after another and are read back
// in the job's order: on in a list in the document's order, sought in any
// other.
TEST_F(Printing, EachSectionsViewComesBackInTheJobsOrder)
{
    constexpr int count = 6;
    open(count);
    std::vector<std::string> restored;
    const std::vector<std::string> states = giveViewStates(
        count,
        [](int i, RecordingSection&) {
            return std::string(static_cast<std::size_t>(i % 3) * 7 + 1, static_cast<char>('a' + i));
        },
        restored);
    ASSERT_EQ(states.size(), static_cast<std::size_t>(count));
    const struct {
        std::vector<std::int32_t> sections;
        bool reversed;
    } jobs[] = {{{0, 1, 2, 3, 4, 5}, false}, {{0, 1, 2, 3, 4, 5}, true}, {{4, 0, 5, 2}, false}, {{1, 3, 5}, true}};
    for (const auto& job : jobs) {
        SCOPED_TRACE(::testing::PrintToString(job.sections) + (job.reversed ? " reversed" : ""));
        CommonPrintProperties chosen;
        chosen.reverseOrder = job.reversed ? 1 : 0;
        dialog(true, chosen, job.sections);
        restored.clear();
        EXPECT_EQ(manager().Print(0), S_OK);
        settleJob();
        std::vector<std::string> expected;
        for (std::int32_t index : job.sections)
            expected.push_back(states[static_cast<std::size_t>(index)]);
        if (job.reversed)
            std::reverse(expected.begin(), expected.end());
        EXPECT_EQ(restored, expected);
    }
}

TEST_F(Printing, RequestsRefusedWhileAJobRunsOrTheTitleFails)
{
    open(1);
    control->m_state->set(OvViewerBusy);
    EXPECT_EQ(manager().Print(0), E_FAIL);
    EXPECT_EQ(manager().ShellPrint(nullptr), E_FAIL);
    control->m_state->clear(OvViewerBusy);

    OvDocumentTitleStandIn::Register(E_FAIL, true);
    EXPECT_EQ(manager().Print(0), E_FAIL);
    VARIANT_BOOL enabled = VARIANT_TRUE;
    KVTBstr print(L"PRINT"), hpip(L"HPIP");
    control->get_CommandEnabled(print, &enabled);
    EXPECT_EQ(enabled, VARIANT_FALSE);
    control->get_CommandEnabled(hpip, &enabled);
    EXPECT_EQ(enabled, VARIANT_FALSE);
    OvDocumentTitleStandIn::Register(E_FAIL, false);
    EXPECT_EQ(manager().ShellPrint(nullptr), E_FAIL) << "any failure of the title stops a shell print";
    EXPECT_EQ(pages(), 0);
    EXPECT_FALSE(control->m_state->test(OvViewerBusy));
}

TEST_F(Printing, DialogCancelledAcceptedAndReversed)
{
    open(3);
    // Cancelled: S_FALSE, the commands back, nothing printed.
    dialog(false, CommonPrintProperties(), {});
    EXPECT_EQ(manager().ShowPrintDialog(), S_FALSE);
    VARIANT_BOOL enabled = VARIANT_FALSE;
    KVTBstr print(L"PRINT");
    control->get_CommandEnabled(print, &enabled);
    EXPECT_EQ(enabled, VARIANT_TRUE);
    EXPECT_FALSE(control->m_state->test(OvViewerBusy | OvViewerPrintDialog | OvViewerPrintDialogRunning));

    // No dialog made: not accepted.
    SetPrintDialogMaker({});
    EXPECT_EQ(manager().Print(0), S_FALSE);

    // Accepted with sections {0, 2}: two pages on the print thread; its end reaches the window and releases it.
    dialog(true, CommonPrintProperties(), {0, 2});
    log.clear();
    EXPECT_EQ(manager().ShowPrintDialog(), S_OK);
    EXPECT_TRUE(control->m_state->test(OvViewerBusy));
    EXPECT_NE(manager().progressWindow(), nullptr);
    settleJob();
    EXPECT_FALSE(control->m_state->test(OvViewerBusy));
    EXPECT_EQ(pages(), 2);
    EXPECT_EQ(logged(".loadSection").size(), 2u);
    EXPECT_EQ(manager().progressWindow(), nullptr);
    EXPECT_EQ(manager().jobContext(), nullptr);
}

TEST_F(Printing, ReverseOrderPrintsTheLastSectionFirst)
{
    open(3);
    CommonPrintProperties chosen;
    chosen.reverseOrder = 1;
    dialog(true, chosen, {0, 1, 2});
    std::vector<std::string> order;
    Hook() = [&](const std::string& operation, OvSection* section) {
        if (operation == "loadSection" && section != nullptr) {
            KVTCore::KVTString type;
            section->getType(type);
            order.push_back(KVTStringToUTF8(type));
        }
    };
    EXPECT_EQ(manager().Print(0), S_OK);
    settleJob();
    // S0 sheet, S1 model, S2 sheet: printed S2, S1, S0 (a model between).
    EXPECT_EQ(order, (std::vector<std::string>{LaminaType, CorpusType, LaminaType}));
    EXPECT_EQ(pages(), 3);
    EXPECT_EQ(manager().JobsEnded(), 1u);
    EXPECT_EQ(manager().LastJobResult(), S_OK);
}

// A job in the document's order prints each section once the print
// document has loaded it, not once it has loaded them all; a job of the
// first sections ends the load after them.
TEST_F(Printing, SectionsPrintWhileThePrintDocumentLoadsUntilTheJobNeedsNoMore)
{
    open(5);
    // At each section's print, how many sections the print document had
    // (its builders' builds: the viewer's were before).
    std::vector<std::size_t> addedAtLoad;
    Hook() = [&](const std::string& operation, OvSection*) {
        if (operation == "loadSection")
            addedAtLoad.push_back(logged("Builder.build ").size());
    };
    log.clear();
    EXPECT_EQ(control->ShellPrint(nullptr), S_OK);
    EXPECT_EQ(pages(), 5);
    const std::size_t whole = logged("Builder.build ").size();
    EXPECT_EQ(whole, 5u);
    ASSERT_EQ(addedAtLoad.size(), 5u);
    EXPECT_LT(addedAtLoad.front(), whole) << "the first page before the last section was loaded";
    EXPECT_TRUE(std::is_sorted(addedAtLoad.begin(), addedAtLoad.end()));

    log.clear();
    addedAtLoad.clear();
    EXPECT_EQ(printChosen({0, 1}), S_OK);
    EXPECT_EQ(pages(), 2);
    EXPECT_EQ(manager().LastJobResult(), S_OK) << "a load ended for want of more to print is no failure";
    EXPECT_EQ(KVTPlatform::PrintJobLog().back(), "EndDoc");
    EXPECT_EQ(logged("Builder.build ").size(), 2u) << "the sections after the job's last are not loaded";
    EXPECT_FALSE(control->m_state->test(OvViewerBusy));
}

// The print document lets each section go once it is printed, and a
// section no record names once the load has passed it: while a job prints,
// the document holds the section being printed, not every one before it,
// on the print thread and in a batch run.
TEST_F(Printing, ThePrintDocumentLetsPrintedSectionsGo)
{
    open(5);
    // At each section's print: the sections of the print document, and the
    // toolkit sections its manifest still holds (a deleted one leaves it).
    std::vector<std::size_t> inDocument, inManifest;
    std::vector<std::wstring> printed;
    Hook() = [&](const std::string& operation, OvSection* section) {
        if (operation != "loadSection")
            return;
        // The viewer's section: a job's print sections are named anew.
        KVTCore::KVTString id;
        if (OvSection* shown = manager().viewerSectionOf(section))
            shown->getId(id);
        printed.emplace_back(static_cast<const wchar_t*>(id), id.unitCount());
        auto* printed = dynamic_cast<KVTApplicationFramework::KVTAppSection*>(section);
        ASSERT_TRUE(printed != nullptr && printed->document() != nullptr);
        KVTApplicationFramework::KVTAppDocument& document = *printed->document();
        std::size_t held = 0;
        std::unique_ptr<KVTCore::KVTIterator<KVTApplicationFramework::KVTAppSection*>> walk(
            document.getSections(false));
        for (; walk && walk->valid(); walk->next())
            ++held;
        inDocument.push_back(held);
        inManifest.push_back(document.manifest()->sectionCount());
    };
    EXPECT_EQ(control->ShellPrint(nullptr), S_OK);
    EXPECT_EQ(pages(), 5);
    EXPECT_EQ(manager().LastJobResult(), S_OK);
    EXPECT_EQ(inDocument, (std::vector<std::size_t>{1, 1, 1, 1, 1}));
    EXPECT_EQ(inManifest, (std::vector<std::size_t>{5, 4, 3, 2, 1}));

    // The first and the fourth: the two between go as the load passes them.
    inDocument.clear();
    inManifest.clear();
    EXPECT_EQ(printChosen({0, 3}), S_OK);
    EXPECT_EQ(pages(), 2);
    EXPECT_EQ(manager().LastJobResult(), S_OK);
    EXPECT_EQ(inDocument, (std::vector<std::size_t>{1, 1}));
    EXPECT_EQ(inManifest, (std::vector<std::size_t>{5, 2}));

    // Against the document's order: the load walks the sections last to
    // first, so each comes when it is due rather than all before it.
    inDocument.clear();
    inManifest.clear();
    const std::vector<std::wstring> forward = printed;
    printed.clear();
    EXPECT_EQ(printChosen({4, 3, 2, 1, 0}), S_OK);
    EXPECT_EQ(pages(), 5);
    EXPECT_EQ(manager().LastJobResult(), S_OK);
    ASSERT_GE(forward.size(), 5u);
    EXPECT_FALSE(forward.front().empty());
    EXPECT_EQ(printed, std::vector<std::wstring>(forward.rend() - 5, forward.rend())) << "the job's order";
    EXPECT_EQ(inDocument, (std::vector<std::size_t>{1, 1, 1, 1, 1}));
    EXPECT_EQ(inManifest, (std::vector<std::size_t>{5, 4, 3, 2, 1}));

    // A batch run prints on the calling thread as the load goes, the same.
    control->m_logPath = KVTPlatform::WidePath(folder.file("batch.log"));
    KVTPlatform::ClearPrintJobLog();
    inDocument.clear();
    inManifest.clear();
    EXPECT_EQ(manager().Print(4), S_OK);
    EXPECT_EQ(pages(), 5);
    EXPECT_EQ(inDocument, (std::vector<std::size_t>{1, 1, 1, 1, 1}));
    EXPECT_EQ(inManifest, (std::vector<std::size_t>{5, 4, 3, 2, 1}));
}

TEST_F(Printing, CancelWhileTheThirdOfFivePrintsAbortsAfterIt)
{
    open(5);
    dialog(true, CommonPrintProperties(), {0, 1, 2, 3, 4});
    int printed = 0;
    Hook() = [&](const std::string& operation, OvSection*) {
        if (operation == "printSection" && ++printed == 3)
            control->m_state->set(OvViewerPrintCancel);
    };
    EXPECT_EQ(manager().Print(0), S_OK);
    settleJob();
    EXPECT_EQ(printed, 3);
    EXPECT_EQ(pages(), 3);
    EXPECT_EQ(KVTPlatform::PrintJobLog().back(), "AbortDoc");
    EXPECT_FALSE(std::filesystem::exists(pdf)) << "an aborted document writes no PDF";
    EXPECT_FALSE(control->m_state->test(OvViewerBusy | OvViewerPrintCancel));
    EXPECT_EQ(manager().LastJobResult(), E_ABORT) << "a cancelled job is told as one";

    // A cancel while the third loads leaves it unprinted, with its end.
    KVTPlatform::ClearPrintJobLog();
    log.clear();
    int loaded = 0;
    Hook() = [&](const std::string& operation, OvSection*) {
        if (operation == "loadSection" && ++loaded == 3)
            control->m_state->set(OvViewerPrintCancel);
    };
    EXPECT_EQ(manager().Print(0), S_OK);
    settleJob();
    EXPECT_EQ(pages(), 2);
    EXPECT_EQ(logged(".endSection").size(), 3u);
    EXPECT_EQ(KVTPlatform::PrintJobLog().back(), "AbortDoc");
}

// A presenter's failing load is the record's failure, not the print
// document's: the pages before it are kept and the document ends normally,
// on the print thread and in a batch run alike.
TEST_F(Printing, FailingLoadEndsTheDocumentNormally)
{
    open(3);
    const std::string logFile = folder.file("fail.log");
    const struct {
        bool batch;
        int failAt;
    } cases[] = {{false, 1}, {false, 2}, {false, 3}, {true, 1}, {true, 2}, {true, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE((c.batch ? "batch, load " : "print thread, load ") + std::to_string(c.failAt));
        HookedPresenter::Loads = 0;
        HookedPresenter::FailLoadAt = c.failAt;
        if (c.batch) {
            std::filesystem::remove(logFile);
            control->m_logPath = KVTPlatform::WidePath(logFile);
            KVTPlatform::ClearPrintJobLog();
            EXPECT_EQ(manager().Print(4), E_FAIL);
        } else {
            const std::uint64_t ended = manager().JobsEnded();
            EXPECT_EQ(printChosen({0, 1, 2}), S_OK);
            EXPECT_EQ(manager().JobsEnded(), ended + 1);
            EXPECT_TRUE(FAILED(manager().LastJobResult())) << "the job's failure is told, for a caller waiting on it";
        }
        EXPECT_EQ(pages(), c.failAt - 1) << "the sections after the failure are not printed";
        ASSERT_FALSE(KVTPlatform::PrintJobLog().empty());
        EXPECT_EQ(KVTPlatform::PrintJobLog().back(), "EndDoc");
        EXPECT_FALSE(control->m_state->test(OvViewerBusy));
        if (c.batch) {
            const std::string text = NarrowLog(logFile);
            EXPECT_NE(text.find("Error Occured Printing Section Number: " + std::to_string(c.failAt - 1) + "."),
                      std::string::npos)
                << text;
            EXPECT_NE(text.find("Output File"), std::string::npos) << text;
        }
    }
}

TEST_F(Printing, FailingStartDocShowsTheMessageAndTheNextRequestWorks)
{
    open(2);
    KVTPlatform::AdjustPrinter(L"Ensemble PDF", [](KVTPlatform::PrinterSetup& setup) { setup.failStartDoc = true; });
    const int before = printFilesLeft();
    EXPECT_EQ(control->ShellPrint(nullptr), E_FAIL);
    const std::vector<KVTPlatform::MessageBoxCall> boxes = KVTPlatform::MessageBoxCalls();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, L"The printer is not available.");
    EXPECT_EQ(boxes[0].caption, L"Ensemble Viewer");
    EXPECT_FALSE(control->m_state->test(OvViewerBusy));
    EXPECT_EQ(printFilesLeft(), before);
    EXPECT_EQ(manager().jobContext(), nullptr);

    KVTPlatform::AdjustPrinter(L"Ensemble PDF", [](KVTPlatform::PrinterSetup& setup) { setup.failStartDoc = false; });
    EXPECT_EQ(control->ShellPrint(nullptr), S_OK);
    EXPECT_EQ(pages(), 2);
}

namespace {
std::atomic<int> PrintOpens{0};
} // namespace

// The print document opens as soon as the snapshot is written, while the
// job list is made and the printer's document starts: a job whose printer
// refuses its document has opened it all the same, and ends as before.
TEST_F(Printing, ThePrintDocumentOpensBeforeTheJobStartsAndGoesWithAJobThatDidNot)
{
    open(2);
    PrintOpens = 0;
    SetPrintBeforeOpen([](const KVTCore::KVTString&) { ++PrintOpens; });
    KVTPlatform::AdjustPrinter(L"Ensemble PDF", [](KVTPlatform::PrinterSetup& setup) { setup.failStartDoc = true; });
    const int before = printFilesLeft();
    EXPECT_EQ(control->ShellPrint(nullptr), E_FAIL);
    EXPECT_EQ(PrintOpens.load(), 1);
    EXPECT_EQ(KVTPlatform::MessageBoxCalls().size(), 1u);
    EXPECT_FALSE(control->m_state->test(OvViewerBusy));
    EXPECT_EQ(printFilesLeft(), before);
    EXPECT_EQ(pages(), 0);
    EXPECT_EQ(manager().JobsEnded(), 0u) << "no job ran on the print thread";

    KVTPlatform::AdjustPrinter(L"Ensemble PDF", [](KVTPlatform::PrinterSetup& setup) { setup.failStartDoc = false; });
    EXPECT_EQ(control->ShellPrint(nullptr), S_OK);
    EXPECT_EQ(PrintOpens.load(), 2);
    EXPECT_EQ(pages(), 2);
    EXPECT_EQ(printFilesLeft(), before);
    SetPrintBeforeOpen(nullptr);
}

TEST_F(Printing, BatchRunWritesTheExactLog)
{
    setenv("TZ", "UTC", 1);
    tzset();
    SetPrintClock(&NewYearClock);
    open(3);
    const std::string logFile = folder.file("batch.log");
    control->m_logPath = KVTPlatform::WidePath(logFile);
    EXPECT_EQ(manager().Print(4), S_OK);
    EXPECT_TRUE(manager().batchMode());
    EXPECT_EQ(pages(), 3);
    EXPECT_FALSE(control->m_state->test(OvViewerBusy));

    const std::wstring time = L"Thu Jan  1 00:00:00 2026\n";
    std::wstring expected = L"\r\n\t Started Printing KVT File: \"doc.kvt\". Start Time: " + time + L"\r\n\r\n" +
                            L"\t \t Printing To    : \r\n"
                            L"\t \t Paper Size     : -1 X -1\r\n"
                            L"\t \t Print Range    : Current Page\r\n"
                            L"\t \t No Of Copies   : 1\r\n"
                            L"\t \t Scale          : 100 %, Tile Pages (Not Applicable For 3D Sections)\r\n"
                            L"\t \t Print Alignment: LowerLeft (Not Applicable For 3D Sections)\r\n"
                            L"\t \t Orientation    : OrientationUnknown\r\n"
                            L"\t \t Print Color    : Color\r\n \r\n";
    for (int k = 0; k < 3; ++k) {
        expected += L"\t \t Started Printing Section Number : " + std::to_wstring(k) + L". Start Time: " + time +
                    L"\r\n\r\n";
        expected += L"\t \t Finished Printing Section Number: " + std::to_wstring(k) + L". End Time  : " + time +
                    L"\r\n\r\n";
    }
    // The file the printer wrote, before the package's end.
    expected += L"\t \t Output File    : \"" + KVTPlatform::WidePath(pdf) + L"\"\r\n\r\n";
    expected += L"\t Finished Printing KVT file: \"doc.kvt\" . End Time: " + time + L"\r\n\r\n";
    std::string bytes;
    for (wchar_t c : expected) {
        bytes.push_back(static_cast<char>(c & 0xFF));
        bytes.push_back(static_cast<char>((c >> 8) & 0xFF));
    }
    std::ifstream in(logFile, std::ios::binary);
    const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(written, bytes);

    // Placement 6 writes no alignment line.
    std::filesystem::remove(logFile);
    CBatchPrintProp entry;
    entry.pplsvpPlacementModifier = 6;
    EXPECT_EQ(manager().BatchRun(entry), S_OK);
    std::ifstream again(logFile, std::ios::binary);
    const std::string second((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>());
    EXPECT_EQ(second.find(std::string("A\0l\0i\0g\0n\0", 10)), std::string::npos);
    EXPECT_NE(second.find(std::string("O\0r\0i\0e\0n\0t\0", 12)), std::string::npos);
    unsetenv("TZ");
    tzset();
}

TEST_F(Printing, DestructionWithAQueuedCloseWaitsForThePrintThread)
{
    open(3);
    dialog(true, CommonPrintProperties(), {0, 1, 2});
    std::atomic<int> printed{0};
    HANDLE printing = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // Asked from the print thread, answered on this one: whether the job
    // was asked to stop. A send is met only where this thread takes
    // messages, here the destruction's wait, which begins once it has asked.
    static ViewerState* asked = nullptr;
    asked = control->m_state;
    WNDCLASSW askerClass{};
    askerClass.lpfnWndProc = [](HWND window, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
        if (message == WM_APP)
            return asked->test(OvViewerPrintCancel) ? 1 : 0;
        return DefWindowProcW(window, message, wParam, lParam);
    };
    askerClass.lpszClassName = L"CancelAsker";
    RegisterClassW(&askerClass);
    const HWND asker =
        CreateWindowExW(0, L"CancelAsker", L"", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(asker, nullptr);
    Hook() = [&](const std::string& operation, OvSection*) {
        if (operation == "printSection") {
            SetEvent(printing);
            // The section ends once the manager's destruction asked the job
            // to stop; the bound only keeps a stop never asked from holding
            // the job.
            const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
            while (SendMessageW(asker, WM_APP, 0, 0) == 0)
                if (std::chrono::steady_clock::now() > until) {
                    ADD_FAILURE() << "the job was never asked to stop";
                    break;
                }
            ++printed;
        }
    };
    auto* own = new CEnsemblePrintManager(control, control->m_state);
    own->StartPrinterSupport();
    EXPECT_EQ(own->Print(0), S_OK);
    EXPECT_EQ(WaitForSingleObject(printing, 10000), WAIT_OBJECT_0);
    PostMessageW(frame, WM_CLOSE, 0, 0);
    delete own;
    CloseHandle(printing);
    DestroyWindow(asker);
    // The job was cancelled after its section, and its thread had ended.
    EXPECT_EQ(printed.load(), 1);
    EXPECT_EQ(KVTPlatform::PrintJobLog().back(), "AbortDoc");
    EXPECT_FALSE(control->m_state->test(OvViewerBusy | OvViewerPrintCancel));
    MSG message;
    EXPECT_TRUE(PeekMessageW(&message, nullptr, WM_CLOSE, WM_CLOSE, PM_NOREMOVE)) << "the close stays queued";
}

TEST_F(Printing, PrinterContextsTakeTheSettingsOrTheSectionsPaper)
{
    open(1);
    CEnsemblePrintManager& printing = manager();
    EXPECT_EQ(printing.ShellPrint(nullptr), S_OK); // the settings exist from here on
    CommonPrintProperties& settings = *printing.settings();
    auto landscape = [](HDC dc) { return GetDeviceCaps(dc, PHYSICALWIDTH) > GetDeviceCaps(dc, PHYSICALHEIGHT); };

    // The settings' orientation, for the default printer ("windows"/"device").
    settings.orientation = 2;
    settings.paperSizeId = DMPAPER_A4;
    HDC dc = printing.MakePrinterDC(nullptr, true);
    ASSERT_NE(dc, nullptr);
    EXPECT_TRUE(landscape(dc));
    DeleteDC(dc);
    settings.orientation = 1;
    dc = printing.MakePrinterDC(L"Ensemble PDF", true);
    ASSERT_NE(dc, nullptr);
    EXPECT_FALSE(landscape(dc));
    DeleteDC(dc);
    // The current sheet's paper: 210 x 297 is portrait, 420 x 297 landscape.
    KVTComPtr<IDispatch> script;
    ASSERT_EQ(control->m_sectionFactory.GetApi(control->m_currentSection, script.out()), S_OK);
    auto* sheet = dynamic_cast<RecordingSectionScript*>(script.get());
    ASSERT_NE(sheet, nullptr);
    for (const auto& [width, wide] : std::vector<std::pair<double, bool>>{{210, false}, {420, true}}) {
        sheet->paperWidth = width;
        dc = printing.MakePrinterDC(nullptr, false);
        ASSERT_NE(dc, nullptr);
        EXPECT_EQ(landscape(dc), wide) << width;
        DeleteDC(dc);
    }
    // ShellPrint prints the 420 x 297 sheet landscape (the printer's Letter).
    std::filesystem::remove(pdf);
    EXPECT_EQ(printing.ShellPrint(nullptr), S_OK);
    std::filesystem::copy_file(pdf, KVTTest::PictureFolder() + "/shell-print-420x297-sheet.pdf",
                               std::filesystem::copy_options::overwrite_existing);
    const std::vector<PdfPage> wide = ReadPdfPages(pdf);
    ASSERT_EQ(wide.size(), 1u);
    EXPECT_EQ(wide[0].width, 792);
    EXPECT_EQ(wide[0].height, 612);
    // A section without paper (as a model's) prints portrait.
    sheet->fail("get_Paper");
    dc = printing.MakePrinterDC(nullptr, false);
    ASSERT_NE(dc, nullptr);
    EXPECT_FALSE(landscape(dc));
    DeleteDC(dc);
    EXPECT_EQ(printing.MakePrinterDC(L"No Such Printer", true), nullptr);

    // A printer without landscape gets no DEVMODE, whatever the settings say.
    KVTPlatform::AdjustPrinter(L"Ensemble PDF", [](KVTPlatform::PrinterSetup& setup) { setup.landscape = false; });
    settings.orientation = 2;
    dc = printing.MakePrinterDC(nullptr, true);
    ASSERT_NE(dc, nullptr);
    EXPECT_FALSE(landscape(dc));
    DeleteDC(dc);
    KVTPlatform::AdjustPrinter(L"Ensemble PDF", [](KVTPlatform::PrinterSetup& setup) { setup.landscape = true; });

    // The DEVMODE step: four fields, the values, the context reset with it.
    HANDLE printer = nullptr;
    ASSERT_TRUE(OpenPrinterW(L"Ensemble PDF", &printer, nullptr));
    const LONG size = DocumentPropertiesW(nullptr, printer, L"Ensemble PDF", nullptr, nullptr, 0);
    PRINTDLGW& record = printing.printDialogRecord();
    record.hDevMode = GlobalAlloc(GHND, static_cast<SIZE_T>(size));
    auto* mode = static_cast<DEVMODEW*>(GlobalLock(record.hDevMode));
    DocumentPropertiesW(nullptr, printer, L"Ensemble PDF", mode, nullptr, DM_OUT_BUFFER);
    mode->dmFields = 0;
    GlobalUnlock(record.hDevMode);
    ClosePrinter(printer);
    record.hDC = CreateDCW(L"WINSPOOL", L"Ensemble PDF", nullptr, nullptr);
    settings.copies = 2;
    settings.collate = 1;
    printing.WriteDevMode(false);
    mode = static_cast<DEVMODEW*>(GlobalLock(record.hDevMode));
    EXPECT_EQ(mode->dmFields, 0x8103u);
    EXPECT_EQ(mode->dmOrientation, DMORIENT_LANDSCAPE);
    EXPECT_EQ(mode->dmPaperSize, DMPAPER_A4);
    EXPECT_EQ(mode->dmCopies, 2);
    EXPECT_EQ(mode->dmCollate, 1);
    GlobalUnlock(record.hDevMode);
    EXPECT_TRUE(landscape(record.hDC));
    mode = static_cast<DEVMODEW*>(GlobalLock(record.hDevMode));
    mode->dmFields = 0;
    GlobalUnlock(record.hDevMode);
    printing.WriteDevMode(true);
    mode = static_cast<DEVMODEW*>(GlobalLock(record.hDevMode));
    EXPECT_EQ(mode->dmFields, 0u) << "left as it is";
    GlobalUnlock(record.hDevMode);
}

TEST_F(Printing, InstantPrintingJobsLeaveModelsOut)
{
    open(3);
    CommonPrintProperties instant;
    instant.useHPIP = 1;
    instant.HPIPExcludeCorpus = 1;
    dialog(true, instant, {0, 1, 2});
    EXPECT_EQ(manager().Print(0), S_OK);
    settleJob();
    EXPECT_EQ(pages(), 2) << "the model in the middle is left out";
    EXPECT_EQ(logged("models.1.loadSection").size(), 0u);
    // Models only: an empty job that ends at once.
    KVTPlatform::ClearPrintJobLog();
    dialog(true, instant, {1});
    EXPECT_EQ(manager().Print(0), S_OK);
    settleJob();
    EXPECT_EQ(pages(), 0);
    EXPECT_EQ(KVTPlatform::PrintJobLog().back(), "EndDoc");
    EXPECT_FALSE(control->m_state->test(OvViewerBusy));
}

TEST_F(Printing, TheDialogStepTakesTheViewersColourMode)
{
    open(1);
    for (const auto& [mode, colour] : std::vector<std::pair<std::int32_t, std::int32_t>>{{1, 1}, {2, 2}, {3, 0}, {0, 0}}) {
        control->put_ColorMode(mode);
        std::int32_t seen = -1;
        SetPrintDialogMaker([&](const OvPrintDialogArguments& arguments) -> std::unique_ptr<OvPrintDialog> {
            seen = arguments.settings->printColor;
            return std::make_unique<FixtureDialog>(false, CommonPrintProperties(), std::vector<std::int32_t>{});
        });
        EXPECT_EQ(manager().Print(0), S_FALSE);
        EXPECT_EQ(seen, colour) << "colour mode " << mode;
    }
}

TEST_F(Printing, PrintingToAFileProposesFromTheTitleThenTheLastChoice)
{
    open(1);
    // A path longer than a Windows path (260 units) is the file chosen, all
    // of it, as the file system takes it.
    const std::string deep = folder.file(std::string(250, 'd') + "/" + std::string(40, 'e'));
    std::filesystem::create_directories(deep);
    const std::string choices[] = {folder.file("chosen.prn"), deep + "/chosen.prn"};
    for (std::size_t round = 0; round < std::size(choices); ++round) {
        const std::string& chosen = choices[round];
        SCOPED_TRACE(chosen.size());
        std::vector<std::wstring> proposed;
        SetPrintSaveDialog([&](const OvSaveDialogRequest& request, std::wstring& path) {
            proposed.push_back(request.file);
            EXPECT_EQ(request.defaultExtension, L"prn");
            EXPECT_EQ(request.flags, 2u);
            EXPECT_EQ(request.title, L"Print to File");
            EXPECT_EQ(request.filter, std::wstring(L"Print Files (*.prn)\0*.prn\0All Files (*.*)\0*.*\0", 46));
            path = proposed.size() == 1 ? KVTPlatform::WidePath(chosen) : request.file;
            return true;
        });
        // The dialog works on a copy of the manager's settings, as the print
        // dialog does.
        SetPrintDialogMaker([](const OvPrintDialogArguments& arguments) -> std::unique_ptr<OvPrintDialog> {
            CommonPrintProperties settings(*arguments.settings);
            settings.printToFile = 1;
            return std::make_unique<FixtureDialog>(true, settings, std::vector<std::int32_t>{0});
        });
        EXPECT_EQ(manager().Print(0), S_OK);
        settleJob();
        std::filesystem::remove(chosen);
        EXPECT_EQ(manager().Print(0), S_OK);
        settleJob();
        SetPrintSaveDialog({});
        ASSERT_EQ(proposed.size(), 2u);
        // First the title's name, then the choice of the round before.
        EXPECT_EQ(proposed[0], round == 0 ? std::wstring(L"doc.prn") : KVTPlatform::WidePath(choices[round - 1]));
        EXPECT_EQ(proposed[1], KVTPlatform::WidePath(chosen)) << "the same document: the last choice";
        EXPECT_TRUE(std::filesystem::is_regular_file(chosen));
        // A cancelled save dialog prints nothing.
        EXPECT_EQ(manager().Print(0), S_FALSE);
    }
}

// The batch-print module's side: its user interface's answer and the
// settings handed back to it.
struct BatchSide {
    static inline bool answer = true;
    static inline std::vector<std::wstring> handedBack;
    static inline int shown = 0;
    static inline VARIANT_BOOL batchPrintWhileShown = VARIANT_TRUE;
    static inline COvEnsembleViewer* viewer = nullptr;
    static inline HWND frame = nullptr;
    static inline WNDPROC original = nullptr;
    // Set once the command was looked at; the interface ends only then.
    static inline HANDLE looked = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    static LRESULT Watch(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
    {
        if (message == WM_APP) {
            KVTBstr name(L"BATCHPRINT");
            viewer->get_CommandEnabled(name, &batchPrintWhileShown);
            SetEvent(looked);
            return 0;
        }
        return CallWindowProcW(original, window, message, wParam, lParam);
    }
    static BOOL Show(HWND, void (*done)())
    {
        ++shown;
        if (!answer)
            return FALSE;
        // Looked at while the viewer waits for the interface.
        ResetEvent(looked);
        PostMessageW(frame, WM_APP, 0, 0);
        // The interface ends on a thread of its own.
        std::thread([done] {
            WaitForSingleObject(looked, 10000);
            done();
        }).detach();
        return TRUE;
    }
    static void Set(CBatchPrintProp* settings)
    {
        handedBack.push_back(settings->printerName ? *settings->printerName : L"(none)");
    }
    static void Register()
    {
        handedBack.clear();
        shown = 0;
        answer = true;
        KVTPlatform::CodeModule module;
        module.exports["ShowBatchPrintUI"] = reinterpret_cast<FARPROC>(&Show);
        module.exports["SetBatchPrintProp"] = reinterpret_cast<FARPROC>(&Set);
        KVTPlatform::RegisterModule(L"KVTBatchPrint.dll", module);
    }
};

struct BatchPrinting : Printing {
    ~BatchPrinting() override { KVTPlatform::UnregisterModule(L"KVTBatchPrint.dll"); }
    void leave(const wchar_t* value)
    {
        OvRegistryKey key;
        ASSERT_EQ(OpenPrintingKey(key, L"Orvane KVT Viewer"), 0);
        ASSERT_EQ(key.SetStringValue(L"BatchPrint", value), 0);
    }
    std::wstring left()
    {
        OvRegistryKey key;
        EXPECT_EQ(OpenPrintingKey(key, L"Orvane KVT Viewer"), 0);
        wchar_t value[64] = {};
        ULONG length = 64;
        return key.QueryStringValue(L"BatchPrint", value, &length) == 0 ? value : L"(gone)";
    }
};

TEST_F(BatchPrinting, OnlyAValueOf36CharactersIsTakenOnce)
{
    open(2);
    const std::wstring id36 = L"0123456789abcdef0123456789abcdef0123";
    // A viewer that is not batch printing reads nothing.
    leave(id36.c_str());
    {
        CEnsemblePrintManager own(control, control->m_state);
        EXPECT_FALSE(own.batchMode());
    }
    EXPECT_EQ(left(), id36);
    control->put_IsBatchPrinting(VARIANT_TRUE);
    for (const std::wstring& value : {id36.substr(0, 35), id36 + L"4"}) {
        leave(value.c_str());
        CEnsemblePrintManager own(control, control->m_state);
        EXPECT_FALSE(own.batchMode());
        EXPECT_EQ(left(), value) << "stays";
    }
    // The batch module's record, its texts after it, under the name.
    HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 1024, id36.c_str());
    ASSERT_NE(mapping, nullptr);
    auto* record = static_cast<unsigned char*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0));
    ASSERT_NE(record, nullptr);
    const std::uint32_t nameAt = 700;
    std::memcpy(record + OvBatchRecord::PrinterName, &nameAt, 4);
    const std::wstring printer = L"Ensemble PDF";
    for (std::size_t i = 0; i < printer.size(); ++i)
        record[nameAt + 2 * i] = static_cast<unsigned char>(printer[i]);
    const std::int16_t copies = 3;
    std::memcpy(record + 56, &copies, 2);
    leave(id36.c_str());
    {
        CEnsemblePrintManager own(control, control->m_state);
        EXPECT_TRUE(own.batchMode());
        EXPECT_EQ(own.handOverRecord(), record);
        EXPECT_EQ(left(), L"(gone)");
        // A second viewer finds none.
        CEnsemblePrintManager second(control, control->m_state);
        EXPECT_FALSE(second.batchMode());

        // In batch mode an accepted dialog hands the settings back and
        // prints nothing; a cancelled one hands nothing.
        BatchSide::Register();
        own.StartPrinterSupport();
        dialog(false, CommonPrintProperties(), {});
        EXPECT_EQ(own.Print(0), S_FALSE);
        EXPECT_TRUE(BatchSide::handedBack.empty());
        dialog(true, *own.settings(), {0});
        EXPECT_EQ(own.Print(0), S_FALSE);
        EXPECT_EQ(BatchSide::handedBack, std::vector<std::wstring>{printer});
        EXPECT_EQ(own.settings()->copies, 3) << "filled from the record";
        EXPECT_EQ(pages(), 0);
        EXPECT_FALSE(control->m_state->test(OvViewerBusy));
    }
    UnmapViewOfFile(record);
    CloseHandle(mapping);
}

TEST_F(BatchPrinting, TheBatchInterfaceDisablesItsCommandWhileItRuns)
{
    open(1);
    BatchSide::viewer = control;
    EXPECT_FALSE(manager().ShowBatchPrintInterface()) << "no module";
    BatchSide::Register();
    BatchSide::answer = false;
    EXPECT_FALSE(manager().ShowBatchPrintInterface()) << "the interface failed";
    BatchSide::answer = true;
    BatchSide::batchPrintWhileShown = VARIANT_TRUE;
    BatchSide::frame = frame;
    BatchSide::original =
        reinterpret_cast<WNDPROC>(SetWindowLongPtrW(frame, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&BatchSide::Watch)));
    EXPECT_TRUE(manager().ShowBatchPrintInterface());
    SetWindowLongPtrW(frame, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(BatchSide::original));
    EXPECT_EQ(BatchSide::shown, 2);
    EXPECT_EQ(BatchSide::batchPrintWhileShown, VARIANT_FALSE) << "disabled while it runs";
    VARIANT_BOOL enabled = VARIANT_FALSE;
    KVTBstr name(L"BATCHPRINT");
    control->get_CommandEnabled(name, &enabled);
    EXPECT_EQ(enabled, VARIANT_TRUE) << "enabled again once the callback came";
}

TEST_F(BatchPrinting, AStopBeforeTheSecondSectionAbortsTheRun)
{
    setenv("TZ", "UTC", 1);
    tzset();
    SetPrintClock(&NewYearClock);
    open(3);
    const std::wstring id36 = L"fedcba9876543210fedcba9876543210fedc";
    HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 688, id36.c_str());
    auto* record = static_cast<unsigned char*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0));
    ASSERT_NE(record, nullptr);
    control->put_IsBatchPrinting(VARIANT_TRUE);
    leave(id36.c_str());
    const std::string logFile = folder.file("stop.log");
    control->m_logPath = KVTPlatform::WidePath(logFile);
    {
        CEnsemblePrintManager own(control, control->m_state);
        ASSERT_TRUE(own.batchMode());
        Hook() = [&](const std::string& operation, OvSection*) {
            if (operation == "printSection")
                record[OvBatchRecord::CancelRequested] = 1;
        };
        EXPECT_EQ(own.BatchRun(CBatchPrintProp()), S_OK);
    }
    EXPECT_EQ(pages(), 1);
    EXPECT_EQ(KVTPlatform::PrintJobLog().back(), "AbortDoc");
    const std::string text = NarrowLog(logFile);
    EXPECT_NE(text.find("Finished Printing Section Number: 0."), std::string::npos);
    EXPECT_EQ(text.find("Section Number : 1."), std::string::npos);
    EXPECT_NE(text.find("\t Aborted Printing KVT file: \"doc.kvt\" . End Time: Thu Jan  1 00:00:00 2026\n\r\n\r\n"),
              std::string::npos);
    UnmapViewOfFile(record);
    CloseHandle(mapping);
    unsetenv("TZ");
    tzset();
}

TEST_F(Printing, ARunWhoseDocumentDidNotOpenWritesTheErrorEntry)
{
    open(2);
    const std::string logFile = folder.file("error.log");
    control->m_logPath = KVTPlatform::WidePath(logFile);
    // The snapshot cannot be read back: every open of it fails.
    Hook() = nullptr;
    SetPrintBeforeOpen([](const KVTCore::KVTString& snapshot) {
        std::ofstream(KVTPlatform::NativePath(static_cast<const wchar_t*>(snapshot)), std::ios::trunc) << "damaged";
    });
    KVTPlatform::ClearPrintJobLog();
    EXPECT_EQ(manager().Print(4), E_FAIL);
    SetPrintBeforeOpen(nullptr);
    EXPECT_EQ(pages(), 0);
    const std::string text = NarrowLog(logFile);
    EXPECT_NE(text.find("\t \t Error Occured Printing Section Number: 0. \r\n\r\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("Finished Printing Section"), std::string::npos);
    // The package failed: it leaves no file, and the log names none.
    ASSERT_FALSE(KVTPlatform::PrintJobLog().empty());
    EXPECT_EQ(KVTPlatform::PrintJobLog().back(), "AbortDoc");
    EXPECT_FALSE(std::filesystem::exists(pdf));
    EXPECT_EQ(text.find("Output File"), std::string::npos) << text;
    EXPECT_FALSE(control->m_state->test(OvViewerBusy));
}

namespace {
// The section, counted in the snapshot's order, whose descriptor entry is
// damaged there.
int DamagedDescriptor = -1;
} // namespace

// A print document whose load fails, at a damaged section, printed nothing
// of the job: pages printed before go (AbortDoc), no empty file is left, the failure is
// reported and the job is told as failed. A batch run's package leaves no
// file either.
TEST_F(Printing, APrintDocumentWhoseLoadFailsMidwayLeavesNoOutput)
{
    open(4);
    const std::string logFile = folder.file("damaged.log");
    Hook() = nullptr;
    SetPrintBeforeOpen([](const KVTCore::KVTString& snapshot) {
        const std::string file = KVTPlatform::NativePath(static_cast<const wchar_t*>(snapshot));
        std::string bytes;
        {
            std::ifstream in(file, std::ios::binary);
            bytes.assign((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        }
        const std::string descriptor = "descriptor.xml", header("PK\x03\x04", 4);
        int seen = 0;
        for (std::size_t at = bytes.find(header); at != std::string::npos && at + 30 <= bytes.size();
             at = bytes.find(header, at + 4)) {
            const std::size_t length = static_cast<unsigned char>(bytes[at + 26]) |
                                       static_cast<std::size_t>(static_cast<unsigned char>(bytes[at + 27])) << 8;
            if (length >= descriptor.size() && at + 30 + length <= bytes.size() &&
                bytes.compare(at + 30 + length - descriptor.size(), descriptor.size(), descriptor) == 0 &&
                seen++ == DamagedDescriptor)
                bytes[at] = 'X';
        }
        std::ofstream(file, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    });
    const struct {
        bool batch, reverse;
        int damaged;
    } cases[] = {{false, false, 0}, {false, false, 1}, {false, false, 3}, {false, true, 3},
                 {false, true, 2},  {false, true, 0},  {true, false, 0},  {true, false, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.batch ? "batch" : "print thread") + (c.reverse ? ", reversed" : "") +
                     ", damaged S" + std::to_string(c.damaged));
        DamagedDescriptor = c.damaged;
        std::filesystem::remove(pdf);
        control->m_lastErrorText.clear();
        if (c.batch) {
            std::filesystem::remove(logFile);
            control->m_logPath = KVTPlatform::WidePath(logFile);
            KVTPlatform::ClearPrintJobLog();
            EXPECT_EQ(manager().Print(4), E_FAIL);
            const std::string text = NarrowLog(logFile);
            EXPECT_NE(text.find("Error Occured Printing Section Number: " + std::to_string(c.damaged) + "."),
                      std::string::npos)
                << text;
            EXPECT_EQ(text.find("Output File"), std::string::npos) << text;
        } else {
            EXPECT_EQ(printChosen(c.reverse ? std::vector<std::int32_t>{3, 2, 1, 0} : std::vector<std::int32_t>{0, 1, 2, 3}),
                      S_OK);
            EXPECT_EQ(manager().LastJobResult(), E_FAIL);
            EXPECT_EQ(control->m_lastErrorText, L"Printing failed. (1 : 4)");
            Pump(); // the error dialog answers with OK by itself
        }
        // The sections the load had whole before the damaged one.
        const int before = c.reverse ? 3 - c.damaged : c.damaged;
        EXPECT_EQ(pages(), before);
        ASSERT_FALSE(KVTPlatform::PrintJobLog().empty());
        EXPECT_EQ(KVTPlatform::PrintJobLog().back(), "AbortDoc");
        EXPECT_FALSE(std::filesystem::exists(pdf)) << "neither half a job nor an empty one";
        EXPECT_FALSE(control->m_state->test(OvViewerBusy));
    }
    SetPrintBeforeOpen(nullptr);
}

} // namespace

// HP Instant Printing: the library stand-in knows "HP Instant" (media 7
// and 9) beside the spooler printer of the same name; "Ensemble PDF" is no
// instant printer.
struct InstantPrinting : Printing {
    PackageScratch::ScratchFolder cache;
    InstantPrinting()
    {
        ::setenv("XDG_CACHE_HOME", cache.file("cache").c_str(), 1);
        KVTPlatform::PrinterSetup instant = KVTPlatform::DefaultPrinterSetup().front();
        instant.name = L"HP Instant";
        instant.output = KVTPlatform::WidePath(pdf);
        instant.outputIsFolder = false;
        instant.offsetX = 50;
        instant.offsetY = 100;
        printers({instant}, L"Ensemble PDF");
        KVTPlatform::RegisterInstantPrinting(
            {{L"HP Instant", true, {{7, L"Photo"}, {9, L"Plain"}}}, {L"Ensemble PDF", false, {}}});
    }
    ~InstantPrinting() override
    {
        save(0, nullptr, -1);
        KVTPlatform::UnregisterInstantPrinting();
        ::unsetenv("XDG_CACHE_HOME");
    }
    // "Ensemble PDF" (writing to the test's PDF) and `more`; the default named.
    void printers(std::vector<KVTPlatform::PrinterSetup> more, const std::wstring& byDefault)
    {
        std::vector<KVTPlatform::PrinterSetup> all = KVTPlatform::DefaultPrinterSetup();
        all.front().output = KVTPlatform::WidePath(pdf);
        all.front().outputIsFolder = false;
        all.insert(all.end(), more.begin(), more.end());
        KVTPlatform::ConfigurePrinters(all, byDefault);
    }
    // The saved instant-printing choice in the registry.
    static void save(std::int32_t useHPIP, const wchar_t* device, std::int32_t media)
    {
        CommonPrintProperties saved;
        saved.ApplyDefaultsOnce();
        saved.useHPIP = useHPIP;
        saved.HPIPMediaID = media;
        saved.SetHPIPDevice(device != nullptr ? device : L"");
        OvRegistryKey key;
        ASSERT_EQ(OpenPrintingKey(key, L"Orvane KVT Viewer"), 0);
        saved.Save(key);
        key.Close();
    }
    // The printer-support run again, its command state delivered.
    bool supportShowsTheCommand()
    {
        manager().PrinterSupportBody(window);
        Pump();
        VARIANT_BOOL visible = VARIANT_FALSE;
        KVTBstr hpip(L"HPIP");
        control->get_CommandVisible(hpip, &visible);
        return visible == VARIANT_TRUE;
    }
    // The document and the printer-support run its readiness started.
    void open(int count)
    {
        Printing::open(count);
        manager().WaitForPrinterSupport();
        Pump();
    }
    int dialogs = 0;
    void instantDialog(bool accept)
    {
        SetPrintDialogMaker([this, accept](const OvPrintDialogArguments& arguments) -> std::unique_ptr<OvPrintDialog> {
            ++dialogs;
            CommonPrintProperties settings(*arguments.settings);
            settings.useHPIP = 1;
            return std::make_unique<FixtureDialog>(accept, settings, std::vector<std::int32_t>{0, 1});
        });
    }
};

TEST_F(InstantPrinting, TheCommandAndTheRequestFollowWhatIsAvailable)
{
    open(2);
    struct Case {
        const char* what;
        const wchar_t* byDefault;
        std::int32_t useHPIP;
        const wchar_t* saved;
        bool shown;
        const wchar_t* request; // the mode PrintHPIP asks for, or none
    } cases[] = {
        {"neither", L"Ensemble PDF", 0, nullptr, false, nullptr},
        {"the default printer", L"HP Instant", 0, nullptr, true, L"Print 2"},
        {"the saved device", L"Ensemble PDF", 1, L"HP Instant", true, L"Print 3"},
        {"a saved device differing in case", L"Ensemble PDF", 1, L"hp instant", false, nullptr},
        {"a saved device not chosen", L"Ensemble PDF", 0, L"HP Instant", false, nullptr},
        {"both", L"HP Instant", 1, L"HP Instant", true, L"Print 3"},
    };
    for (const Case& c : cases) {
        KVTPlatform::PrinterSetup instant = KVTPlatform::DefaultPrinterSetup().front();
        instant.name = L"HP Instant";
        printers({instant}, c.byDefault);
        save(c.useHPIP, c.saved, 9);
        EXPECT_EQ(supportShowsTheCommand(), c.shown) << c.what;
        OvClearPrintRequests();
        if (c.request != nullptr)
            OvSetPrintAnswer(c.request, S_FALSE);
        dialogs = 0;
        instantDialog(false);
        EXPECT_EQ(manager().PrintHPIP(), c.request != nullptr ? S_FALSE : E_FAIL) << c.what;
        std::vector<std::wstring> expected{L"PrintHPIP"};
        if (c.request != nullptr)
            expected.push_back(c.request);
        EXPECT_EQ(OvPrintRequests(), expected) << c.what;
        EXPECT_EQ(dialogs, 0) << c.what;
    }
}

TEST_F(InstantPrinting, TheDefaultEntryIsCutAtACommaInItsFirst120Characters)
{
    open(1);
    // The entry is "<name>,<driver>,<port>": a name of 119 characters puts
    // its comma inside the first 120, a longer one leaves the entry whole,
    // which names no printer.
    for (const auto& [length, instant] : std::vector<std::pair<std::size_t, bool>>{{119, true}, {120, false}, {125, false}}) {
        const std::wstring name(length, L'H');
        KVTPlatform::PrinterSetup setup = KVTPlatform::DefaultPrinterSetup().front();
        setup.name = name;
        printers({setup}, name);
        KVTPlatform::RegisterInstantPrinting({{name, true, {{7, L"Photo"}}}});
        manager().PrinterSupportBody(window);
        EXPECT_EQ(manager().DefaultIsInstantPrinter(), instant) << length;
    }
}

TEST_F(InstantPrinting, TheDirectJobPrintsEverySectionLandscapeAndIsReleased)
{
    open(3);
    save(1, L"HP Instant", 9);
    manager().PrinterSupportBody(window);
    const int before = printFilesLeft();
    ASSERT_EQ(manager().PrintHPIP(), S_OK);
    settleJob();
    EXPECT_EQ(OvPrintRequests(), (std::vector<std::wstring>{L"PrintHPIP", L"Print 3", L"ReleasePrintJob"}));
    EXPECT_EQ(pages(), 2) << "every section, the model left out";
    ASSERT_FALSE(KVTPlatform::PrintJobLog().empty());
    EXPECT_EQ(KVTPlatform::PrintJobLog().front().rfind("StartDocW HP Instant ", 0), 0u);
    EXPECT_EQ(KVTPlatform::PrintJobLog().back(), "EndDoc");
    // Kept for a person to look at.
    std::filesystem::copy_file(pdf, KVTTest::PictureFolder() + "/instant-printing-direct-job.pdf",
                               std::filesystem::copy_options::overwrite_existing);
    const std::vector<PdfPage> sheets = ReadPdfPages(pdf);
    ASSERT_EQ(sheets.size(), 2u);
    for (const PdfPage& sheet : sheets) {
        EXPECT_EQ(sheet.width, 792) << "Letter, landscape";
        EXPECT_EQ(sheet.height, 612);
    }
    // The job was given its media and the landscape records from the
    // printer's metrics (offsets 50 and 100 dots at 300 dpi).
    const std::vector<KVTPlatform::InstantJobSeen> jobs = KVTPlatform::InstantPrintingJobs();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].mediaId, 9);
    EXPECT_EQ(jobs[0].page.width, 2794);
    EXPECT_EQ(jobs[0].page.height, 2159);
    EXPECT_EQ(jobs[0].area.left, 85);
    EXPECT_EQ(jobs[0].area.top, 42);
    EXPECT_EQ(jobs[0].area.width, 2620 - 85);
    EXPECT_EQ(jobs[0].area.height, 2070 - 85);
    EXPECT_EQ(jobs[0].pageSets, 2) << "zero records first, then the landscape ones";
    // Released: the library job, its context and the record went, then the bit.
    EXPECT_TRUE(jobs[0].deleted);
    const CommonPrintProperties& settings = *manager().settings();
    EXPECT_EQ(settings.hpipJob, nullptr);
    EXPECT_EQ(manager().jobContext(), nullptr);
    EXPECT_EQ(settings.copies, 1);
    EXPECT_EQ(settings.orientation, 2);
    EXPECT_EQ(settings.printScale, settings.zoomFactor);
    EXPECT_FALSE(control->m_state->test(OvViewerBusy));
    EXPECT_EQ(printFilesLeft(), before);

    // A printer that makes no job prints nothing, and the next request works.
    KVTPlatform::RegisterInstantPrinting({{L"HP Instant", true, {{9, L"Plain"}}, false, true}});
    manager().PrinterSupportBody(window);
    KVTPlatform::ClearPrintJobLog();
    EXPECT_EQ(manager().PrintHPIP(), S_FALSE);
    EXPECT_EQ(pages(), 0);
    EXPECT_FALSE(control->m_state->test(OvViewerBusy));
}

TEST_F(InstantPrinting, TheDialogsJobPrintsThroughItsOwnContext)
{
    open(2);
    // The instant-printing dialog makes the job on the printer it shows.
    SetPrintDialogMaker([this](const OvPrintDialogArguments& arguments) -> std::unique_ptr<OvPrintDialog> {
        ++dialogs;
        CommonPrintProperties settings(*arguments.settings);
        settings.useHPIP = 1;
        settings.HPIPExcludeCorpus = 0;
        const std::shared_ptr<HPIPPrinterList> list = manager().InstantPrinters();
        settings.hpipJob = list->Find(L"HP Instant")->CreateJob(7).release();
        auto dialog = std::make_unique<FixtureDialog>(true, settings, std::vector<std::int32_t>{0, 1});
        dialog->withoutContext = true;
        return dialog;
    });
    KVTPlatform::PrinterSetup instant = KVTPlatform::DefaultPrinterSetup().front();
    instant.name = L"HP Instant";
    instant.output = KVTPlatform::WidePath(pdf);
    instant.outputIsFolder = false;
    printers({instant}, L"HP Instant");
    manager().PrinterSupportBody(window);
    EXPECT_EQ(manager().PrintHPIP(), S_OK);
    settleJob();
    EXPECT_EQ(dialogs, 1);
    EXPECT_EQ(pages(), 2);
    ASSERT_FALSE(KVTPlatform::PrintJobLog().empty());
    EXPECT_EQ(KVTPlatform::PrintJobLog().front().rfind("StartDocW HP Instant ", 0), 0u);
    const std::vector<KVTPlatform::InstantJobSeen> jobs = KVTPlatform::InstantPrintingJobs();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].mediaId, 7);
    EXPECT_TRUE(jobs[0].deleted);
    EXPECT_EQ(manager().jobContext(), nullptr);
}

TEST_F(InstantPrinting, AListHeldWhileAnotherRunSwapsItStaysWhole)
{
    open(1);
    manager().PrinterSupportBody(window);
    const std::shared_ptr<HPIPPrinterList> held = manager().InstantPrinters();
    ASSERT_NE(held, nullptr);
    HPIPPrinter* printer = held->Find(L"HP Instant");
    ASSERT_NE(printer, nullptr);
    // Another document became ready: new lists, read on their own thread
    // while this one is in use.
    manager().StartPrinterSupport();
    std::unique_ptr<HPIPJobRecord> job;
    for (int i = 0; i < 50; ++i) {
        EXPECT_TRUE(held->IsInstantPrinter(L"HP Instant"));
        EXPECT_TRUE(printer->LoadMediaList());
        job = printer->CreateJob(9);
        if (i == 25)
            manager().StartPrinterSupport(); // joins the first run
    }
    manager().PrinterSupportBody(window);
    EXPECT_NE(manager().InstantPrinters(), held);
    EXPECT_EQ(printer->Name(), L"HP Instant") << "still the holder's";
    EXPECT_NE(OvHPIPJobContext(*job, 2), nullptr);
    job.reset();
}

TEST_F(InstantPrinting, TheLibraryHearsTheHostsLanguage)
{
    open(1);
    struct Case {
        const wchar_t* code; // null: the host answers nothing
        const wchar_t* language;
    } cases[] = {{nullptr, L"SetLangID 0x0409"}, {L"DEU", L"SetLangID 0x0407"}, {L"FRA", L"SetLangID 0x040c"}};
    for (const Case& c : cases) {
        if (c.code != nullptr) {
            KVTVariant code;
            code.vt = VT_BSTR;
            code.bstrVal = SysAllocString(c.code);
            host->services->answer(28, code);
        }
        KVTPlatform::RegisterInstantPrinting({{L"HP Instant", true, {}}});
        manager().PrinterSupportBody(window);
        const std::vector<std::wstring> calls = KVTPlatform::InstantPrintingCalls();
        ASSERT_GE(calls.size(), 2u);
        EXPECT_EQ(calls[0].rfind(L"SetLogFile ", 0), 0u);
        EXPECT_NE(calls[0].find(L"/EnsembleViewer/logs/HPIP.log"), std::wstring::npos);
        EXPECT_EQ(calls[1], c.language);
    }
}
