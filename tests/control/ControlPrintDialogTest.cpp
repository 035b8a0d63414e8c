// The print manager running the composite print dialog for real over a
// control with a generated package, its user scripted: the sections typed,
// the job that follows, the settings kept and the preview's section.

#include "support/JobEnd.h"
#include "support/OpenedPackage.h"
#include "support/PdfPrinter.h"

#include "EnsembleViewer/printing/CommonPrintProperties.h"
#include "EnsembleViewer/printing/PrintHost.h"
#include "EnsembleViewer/printing/PrintManager.h"
#include "EnsembleViewer/printing/siblings/PrintStandIns.h"
#include "EnsembleViewer/shell/RegistrySettings.h"
#include "platform/kernel/Files.h"
#include "platform/ui/Dialog.h"
#include "tests/kvtapp/support/PackageBuilder.h"

#include <filesystem>
#include <string>
#include <vector>

using namespace KVTTest;
using KVTPlatform::UiAction;

namespace {

// The titles of the sections printed, in order (the snapshot's sections
// have ids of their own).
std::vector<std::string>& Printed()
{
    // Shared by all presenters of a job and not locked. The tests read it after printWith has
    // waited for the job's end, and clear it between jobs.
    static std::vector<std::string> titles;
    return titles;
}

class TitledPresenter : public RecordingPrintPresenter {
public:
    using RecordingPrintPresenter::RecordingPrintPresenter;
    // Notes the title before passing the call on, so a section is listed even if the recorded load
    // then fails. A null section or one without a title adds nothing.
    HRESULT loadSection(OvSection* loaded, std::int32_t flags) override
    {
        KVTCore::KVTString title;
        if (loaded != nullptr && SUCCEEDED(loaded->getTitle(title)))
            Printed().push_back(KVTCore::KVTStringToUTF8(title));
        return RecordingPrintPresenter::loadSection(loaded, flags);
    }
};

struct TitledFactory : RecordingKindFactory<PrintPresenterFactory> {
    using RecordingKindFactory::RecordingKindFactory;
    PrintPresenter* build(IOvEnsembleViewer*, CommonPrintProperties* settings) override
    {
        return new TitledPresenter(log(), _next(), _kind, settings);
    }
};

// The factory creator below captures nothing, so it reaches the running fixture's log through this
// pointer.
OvCallLog* PrintLog = nullptr;

struct DialogPrinting : WindowFixture {
    PackageScratch::ScratchFolder folder;
    std::string pdf;

    DialogPrinting()
    {
        OvClearPrintRequests();
        OvPrintSiblings::Install(log, {});
        PrintLog = &log;
        Printed().clear();
        SetPrintPresenterFactoryCreator([](OvPresenterModule module) -> PrintPresenterFactory* {
            // The module's value is the index into the names. The "-print" added to them keeps the
            // job's presenters apart from the preview's, which previewed() relies on.
            static const std::string kinds[] = {"sheets", "models", "grid"};
            const int at = static_cast<int>(module);
            return new TitledFactory(*PrintLog, kinds[at] + "-print", static_cast<OvPrintKind>(at));
        });
        OvDocumentTitleStandIn::Register();
        SetPrintPause(0);
        SetPrintDialogMaker(&OvMakeEnsemblePrintDialog);
        pdf = folder.file("out.pdf");
        UsePdfPrinter(pdf);
    }
    ~DialogPrinting() override
    {
        KVTPlatform::ScriptUi({});
        if (control != nullptr && IsWindow(window))
            DestroyWindow(window);
        Pump();
        SetPrintDialogMaker(&OvMakeEnsemblePrintDialog);
        SetPrintPause(500);
        OvPrintSiblings::Uninstall();
        OvDocumentTitleStandIn::Unregister();
        KVTPlatform::ConfigurePrinters(KVTPlatform::DefaultPrinterSetup());
        KVTPlatform::ResetMessageBoxes();
        OvClearPrintRequests();
    }

    // Sections in document order, each with its plot order.
    void open(const std::vector<std::pair<std::string, std::string>>& sections)
    {
        const std::string path = folder.file("doc.kvt");
        PackageBuilder builder;
        // Sheets and models take turns, beginning with a sheet: of A, B, C the second is a model.
        bool sheet = true;
        for (const auto& [name, order] : sections) {
            PackageSection s;
            s.name = name;
            s.title = name;
            s.type = sheet ? LaminaType : CorpusType;
            s.plotOrder = order;
            builder.section(std::move(s));
            sheet = !sheet;
        }
        builder.write(path);
        NameAndOpen(*this, path, L"doc.kvt");
        ASSERT_NE(control, nullptr);
        SettleOpen(*this);
        ASSERT_EQ(control->GetSectionCount(), static_cast<int>(sections.size()));
    }
    CEnsemblePrintManager& manager() { return *control->_PrintManager(); }

    // The dialog step with the scripted user, then the job to its end.
    HRESULT printWith(std::vector<UiAction> user)
    {
        // The script must be in place before the call, which runs the dialog to its end. It is
        // emptied afterwards so that unused actions do not reach a later dialog.
        KVTPlatform::ScriptUi(std::move(user));
        const HRESULT hr = manager().ShowPrintDialog();
        KVTPlatform::ScriptUi({});
        // An accepted dialog returns while the job still prints on its own thread; pages and
        // titles are complete after this wait.
        EXPECT_EQ(WaitForJobEnd(control), L"") << "never came";
        return hr;
    }
    // Counts the pages since the job log was last cleared, so jobs run without clearing add up.
    int pages() const
    {
        int count = 0;
        for (const std::string& line : KVTPlatform::PrintJobLog())
            count += line == "StartPage";
        return count;
    }
    // The sections the preview presenters loaded since the log was cleared.
    std::vector<std::string> previewed() const
    {
        std::vector<std::string> out;
        for (const std::string& line : log.lines()) {
            const std::size_t at = line.find(".loadSection ");
            if (at == std::string::npos || line.find("-print.") != std::string::npos)
                continue;
            // 13 is the length of ".loadSection ", so rest begins with the section: a line ending
            // in ".loadSection B 0" gives "B".
            const std::string rest = line.substr(at + 13);
            out.push_back(rest.substr(0, rest.find(' ')));
        }
        return out;
    }
};

} // namespace

TEST_F(DialogPrinting, TypedSectionsFitToPaperPrintInTheirOrderAndAreKept)
{
    {
        CommonPrintProperties stored;
        stored.ApplyDefaultsOnce();
        // Stored before the package is opened, and opposite to what the dialog will choose, so a 1
        // read back at the end must come from this print.
        stored.fitToPaper = 0;
        OvRegistryKey key;
        ASSERT_EQ(OpenPrintingKey(key, L"Orvane KVT Viewer"), 0);
        ASSERT_TRUE(stored.Save(key));
    }
    open({{"A", "1"}, {"B", "2"}, {"C", "3"}, {"D", "4"}, {"E", "5"}});
    ASSERT_EQ(printWith({UiAction::select(1139, L"Ensemble PDF"), UiAction::click(20028),
                         UiAction::type(20029, L"1-3, 5"), UiAction::click(20017), UiAction::click(1),
                         UiAction::click(2)}),
              S_OK);
    // Of five sections, "1-3, 5" leaves out the fourth: A, B, C and E make four pages.
    EXPECT_EQ(pages(), 4);
    EXPECT_EQ(Printed(), (std::vector<std::string>{"A", "B", "C", "E"}));
    EXPECT_TRUE(std::filesystem::is_regular_file(pdf));

    const CommonPrintProperties& taken = *manager().settings();
    EXPECT_EQ(taken.printRange, 2);
    EXPECT_EQ(std::wstring(taken.printRangeText), L"1-3, 5");
    // Read afresh from the registry, so the check sees what was saved and not what the manager
    // holds in memory.
    CommonPrintProperties kept;
    OvRegistryKey key;
    ASSERT_EQ(OpenPrintingKey(key, L"Orvane KVT Viewer"), 0);
    ASSERT_TRUE(kept.Load(key));
    EXPECT_EQ(kept.fitToPaper, 1) << "the stored scale printing replaced";
}

TEST_F(DialogPrinting, TheTypedNumberPreviewsAndPrintsOneSectionInPlotOrder)
{
    // Document order A, B, C; plot order B, C, A.
    open({{"A", "3"}, {"B", "1"}, {"C", "2"}});
    // Typed numbers count in plot order: 1 is B and 3 is A. In document order they would be A and
    // C, so a mix-up shows in both rounds.
    for (const auto& [typed, expected] : std::vector<std::pair<std::wstring, std::string>>{{L"1", "B"}, {L"3", "A"}}) {
        // Both logs, the titles and the PDF are cleared in each round, so the checks below see one
        // job.
        log.clear();
        Printed().clear();
        KVTPlatform::ClearPrintJobLog();
        std::filesystem::remove(pdf);
        ASSERT_EQ(printWith({UiAction::select(1139, L"Ensemble PDF"), UiAction::click(20028),
                             UiAction::type(20029, typed), UiAction::type(1154, L""), UiAction::click(1),
                             UiAction::click(2)}),
                  S_OK);
        const std::vector<std::string> shown = previewed();
        ASSERT_FALSE(shown.empty());
        // Earlier previews may show other sections; the last one loaded is what counts.
        EXPECT_EQ(shown.back(), expected) << "the page the list shows once the focus left it";
        EXPECT_EQ(Printed(), std::vector<std::string>{expected});
        EXPECT_EQ(pages(), 1);
    }
    // Printing left the sections' plot orders as they were.
    for (const auto& [at, order] : std::vector<std::pair<int, double>>{{0, 1}, {1, 2}, {2, 3}})
        EXPECT_EQ(control->GetSectionAt(at)->getToolkitSection()->plotOrder(), order) << at;
}

TEST_F(DialogPrinting, PrintToFileProposesTheTitleThenKeepsTheChosenPath)
{
    open({{"A", "1"}, {"B", "2"}});
    const std::string chosen = folder.file("chosen.prn");
    std::vector<std::wstring> proposed;
    SetPrintSaveDialog([&](const OvSaveDialogRequest& request, std::wstring& path) {
        // Kept before the answer overwrites the path: this is the name the user would have been
        // offered.
        proposed.push_back(request.file);
        path = KVTPlatform::WidePath(chosen);
        return true;
    });
    const auto user = [](bool toFile) {
        std::vector<UiAction> actions{UiAction::select(1139, L"Ensemble PDF")};
        // The click toggles the box, so the second run leaves it out; another click would turn
        // printing to a file off again.
        if (toFile)
            actions.push_back(UiAction::click(20010));
        actions.insert(actions.end(), {UiAction::click(20026), UiAction::click(1), UiAction::click(2)});
        return actions;
    };
    EXPECT_EQ(printWith(user(true)), S_OK);
    // The box opens checked the next time: the settings kept it.
    EXPECT_EQ(printWith(user(false)), S_OK);
    SetPrintSaveDialog({});
    ASSERT_EQ(proposed.size(), 2u);
    // The last three characters of the title "doc.kvt" are replaced by "prn".
    EXPECT_EQ(proposed[0], L"doc.prn");
    EXPECT_EQ(proposed[1], KVTPlatform::WidePath(chosen)) << "the same document: the last choice";
    EXPECT_TRUE(std::filesystem::is_regular_file(chosen));
    // Two jobs of two sections each; the job log was not cleared between them.
    EXPECT_EQ(pages(), 4);
}
