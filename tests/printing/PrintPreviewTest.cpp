#include "tests/printing/PreviewFixture.h"

#include "EnsembleViewer/printing/PrintQueries.h"
#include "EnsembleViewer/shell/ModuleResources.h"
#include "platform/gdi/GdiRecord.h"
#include "platform/kernel/Files.h"
#include "platform/locale/Locale.h"
#include "platform/resources/Resources.h"

#include "tests/support/PngPixels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>

#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace PreviewTest;
using namespace OvRes;

namespace {

// Owns what the manager works with: the sections, the viewer reference, the dialog and its object.
// The presenters in made are borrowed pointers, collected by the callback as they are created, and
// are not to be used once the manager is gone.
class Preview : public ::testing::Test {
protected:
    void SetUp() override
    {
        OvPrintSiblings::Install(log, [this](RecordingPreviewPresenter& p) { made.push_back(&p); });
        viewer = new Viewer;
        // The fixture holds a reference of its own, given back by Release in TearDown, so the
        // viewer outlasts the manager.
        viewer->AddRef();
        KVTPlatform::ResetMessageBoxes();
    }
    void TearDown() override
    {
        manager.reset();
        viewer->Release();
        OvPrintSiblings::Uninstall();
        // Locale items set by a test would otherwise carry over and change the paper units in
        // later ones.
        KVTPlatform::ClearUserLocaleItems();
    }
    RecordingSection& add(const std::string& id, const wchar_t* type, double order)
    {
        // The viewer gets a bare pointer. Holding each section through unique_ptr keeps its
        // address, and the returned reference, valid when the vector grows.
        sections.push_back(std::make_unique<RecordingSection>(log, id, KVTCore::KVTString(type), order));
        viewer->internal.sections.push_back(sections.back().get());
        return *sections.back();
    }
    void open(const CommonPrintProperties& settings = CommonPrintProperties())
    {
        // The dialog object needs its window before the manager is constructed with it, and the
        // dialog learns of the manager only afterwards, when there is one to pass its messages to.
        // Sections are added before this call.
        objects.dialog = dialog.window;
        manager = std::make_unique<CPrintPreviewManager>(dialog.module, settings, viewer, dialog.item(CtlPreview),
                                                         SIZE{600, 400}, &objects);
        dialog.manager = manager.get();
    }
    // Null when the manager has no presenter or one of another type, so tests that may meet this
    // check the pointer first.
    RecordingPreviewPresenter* shown() { return dynamic_cast<RecordingPreviewPresenter*>(manager->presenter); }
    // Settings over the default printer's information context.
    static CommonPrintProperties printerSettings()
    {
        CommonPrintProperties s;
        s.printerName = L"Ensemble PDF";
        s.printerDC = CreateICW(L"WINSPOOL", L"Ensemble PDF", nullptr, nullptr);
        // Letter paper without fitting is the common starting point; tests change single fields
        // from here, so the expected sizes below are those of an 8.5 x 11 inch page.
        s.paperSizeId = DMPAPER_LETTER;
        s.fitToPaper = 0;
        return s;
    }
    bool enabled(int id) { return IsWindowEnabled(dialog.item(id)) != FALSE; }

    OvCallLog log;
    std::vector<RecordingPreviewPresenter*> made;
    Viewer* viewer = nullptr;
    std::vector<std::unique_ptr<RecordingSection>> sections;
    Dialog dialog;
    DialogObject objects;
    std::unique_ptr<CPrintPreviewManager> manager;
};

} // namespace

// How many pixels of a picture show the colour.
std::size_t Painted(const KVTTest::PngPixels& pixels, COLORREF color)
{
    const std::uint32_t want = (GetRValue(color) << 16) | (GetGValue(color) << 8) | GetBValue(color);
    // Only exact matches count, so pixels blended at an edge or under text are left out; callers
    // ask for more than zero rather than for a fixed number.
    std::size_t count = 0;
    for (int y = 0; y < pixels.height; ++y)
        for (int x = 0; x < pixels.width; ++x)
            count += pixels.at(x, y) == want ? 1 : 0;
    return count;
}

TEST_F(Preview, SectionsInPlotOrderEqualOrdersInDocumentOrder)
{
    // Added first but with the highest order, so it must move to the end. S1 and S2 share order 1
    // and have to keep the sequence in which they were added, which takes a stable sort.
    add("S3", L"com.orvane.kvt.lamina", 2);
    add("S1", L"com.orvane.kvt.lamina", 1);
    add("S2", L"com.orvane.kvt.lamina", 1);
    open();
    EXPECT_EQ(manager->sectionReferences(), (std::vector<std::wstring>{L"S1", L"S2", L"S3"}));
    EXPECT_EQ(made.size(), 3u); // sheets, models, grid: one presenter a type
}

TEST_F(Preview, OneSectionAndAnEmptyPageList)
{
    // An empty list falls back to the viewer's current section as the single page. Position 0 is
    // then both first and last, which disables all four buttons.
    viewer->internal.current = &add("only", L"com.orvane.kvt.lamina", 0);
    open();
    EXPECT_TRUE(manager->SetPageList({}));
    ASSERT_NE(shown(), nullptr);
    EXPECT_EQ(shown()->section, sections[0].get());
    for (int id : {CtlFirstPage, CtlPreviousPage, CtlNextPage, CtlLastPage})
        EXPECT_FALSE(enabled(id)) << id;
    EXPECT_EQ(dialog.text(CtlPageCounter), L"Page 1 of 1");
}

TEST_F(Preview, PagesThroughTheListWithButtonsAndCounter)
{
    add("A", L"com.orvane.kvt.lamina", 0);
    add("B", L"com.orvane.kvt.corpus", 1);
    add("C", L"com.orvane.kvt.Data", 2);
    viewer->internal.current = sections[0].get();
    open();
    // The list holds section indices in the order to show them: position 0 shows section 2,
    // position 1 shows section 0. currentPage() answers the section index, position() the place in
    // the list.
    ASSERT_TRUE(manager->SetPageList({2, 0}));
    EXPECT_EQ(shown()->section, sections[2].get());
    // The kind follows the section's type string, 4 for Data and 1 for lamina, so paging between
    // sections of different types also changes the presenter.
    EXPECT_EQ(manager->kind, 4);
    EXPECT_FALSE(enabled(CtlFirstPage));
    EXPECT_FALSE(enabled(CtlPreviousPage));
    EXPECT_TRUE(enabled(CtlNextPage));
    EXPECT_TRUE(enabled(CtlLastPage));
    EXPECT_EQ(dialog.text(CtlPageCounter), L"Page 1 of 2");
    manager->NextPage();
    EXPECT_EQ(shown()->section, sections[0].get());
    EXPECT_EQ(manager->kind, 1);
    EXPECT_TRUE(enabled(CtlFirstPage));
    EXPECT_FALSE(enabled(CtlLastPage));
    EXPECT_EQ(dialog.text(CtlPageCounter), L"Page 2 of 2");
    manager->NextPage(); // nothing follows
    // Moving past the last entry neither wraps nor leaves the list.
    EXPECT_EQ(manager->position(), 1);
    manager->FirstPage();
    // Section 2 is the first entry of the list {2, 0}, so the first page answers 2 and the last
    // answers 0.
    EXPECT_EQ(manager->currentPage(), 2);
    manager->LastPage();
    EXPECT_EQ(manager->currentPage(), 0);
    manager->PreviousPage();
    EXPECT_EQ(manager->position(), 0);
}

TEST(PreviewKinds, ByTypeString)
{
    // The type is searched for its parts, and lamina is looked for before corpus: a string with
    // both gives 1. Case matters, so Data gives 4 while data falls through to 5.
    EXPECT_EQ(CPrintPreviewManager::KindOf(L"x.lamina.corpus"), 1);
    EXPECT_EQ(CPrintPreviewManager::KindOf(L"com.orvane.kvt.Data"), 4);
    EXPECT_EQ(CPrintPreviewManager::KindOf(L"com.orvane.kvt.data"), 5);
    EXPECT_EQ(CPrintPreviewManager::KindOf(L"com.orvane.kvt.corpus"), 2);
    // Only %d takes a number; %% becomes one percent sign and %s stays as written.
    EXPECT_EQ(OvFormatInts(L"%d of %d, 100%% %s", {3, 4}), L"3 of 4, 100% %s");
    // Placeholders without a number vanish but the spaces around them stay, hence the two trailing
    // spaces.
    EXPECT_EQ(OvFormatInts(L"%d %d %d", {1}), L"1  ");
}

TEST_F(Preview, AStopWhileLoadingShowsTheLoadButtonAndAClickLoadsAgain)
{
    add("A", L"com.orvane.kvt.lamina", 0);
    add("B", L"com.orvane.kvt.lamina", 1);
    open();
    ASSERT_TRUE(manager->SetPageList({0, 1}));
    RecordingPreviewPresenter* sheets = shown();
    // While the next page loads, the user clicks the stop button: the
    // worker sends the press and the release to the dialog, whose thread
    // runs them inside the load's message loop.
    const LPARAM stop = dialog.pointIn(CtlStopLoad);
    // Called on the loading worker at each step of a load. SendMessageW blocks the worker until
    // the dialog's thread has handled the message, so that thread must go on pumping while it
    // waits; a plain wait in NextPage would deadlock here.
    sheets->duringLoad = [&](int step) {
        if (step == 1) {
            SendMessageW(dialog.window, WM_LBUTTONDOWN, 0, stop);
            SendMessageW(dialog.window, WM_LBUTTONUP, 0, stop);
        }
    };
    manager->NextPage();
    EXPECT_TRUE(IsWindowVisible(dialog.item(CtlLoad)));
    EXPECT_FALSE(IsWindowVisible(dialog.item(CtlStopLoad))); // the load ended
    // The count after the stopped load is the baseline: the ignored clicks below must leave it
    // alone and the accepted one must raise it by exactly one.
    const int loads = sheets->loads;
    // Without this the second load would be stopped in the same way.
    sheets->duringLoad = nullptr;
    // A press on the load button released over the stop button does nothing.
    manager->mouseDownPoint = POINT{static_cast<LONG>(dialog.pointIn(CtlLoad) & 0xFFFF),
                                    static_cast<LONG>(dialog.pointIn(CtlLoad) >> 16)};
    // The handler answers 1 for a click it leaves alone and 0 for one it took. Press and release
    // must fall on the same button, so the release point alone does not decide.
    EXPECT_EQ(manager->OnLeftButtonUp(0, stop), 1);
    EXPECT_EQ(sheets->loads, loads);
    // With a key held the click is not the manager's either.
    EXPECT_EQ(manager->OnLeftButtonUp(0x0004, dialog.pointIn(CtlLoad)), 1);
    // The press point set above is still the load button, so this release completes the click. The
    // load button goes away again and section B is shown at last.
    EXPECT_EQ(manager->OnLeftButtonUp(0, dialog.pointIn(CtlLoad)), 0);
    EXPECT_EQ(sheets->loads, loads + 1);
    EXPECT_FALSE(IsWindowVisible(dialog.item(CtlLoad)));
    EXPECT_EQ(sheets->section, sections[1].get());
}

TEST_F(Preview, TheLoadWorkerRunsOnTheShortestTimeSlice)
{
    // Only where the kernel keeps a slice a thread asks for.
    std::uint64_t granted = 0;
    // Asked on a throwaway thread, so that the test's own scheduling, which is compared later, is
    // not altered. A refusal leaves granted at 0 and the test is skipped.
    std::thread([&] {
        if (OvAskShortTimeSlices())
            granted = OvSchedulingAttributesOf().sched_runtime;
    }).join();
    if (granted != OvShortestTimeSlice)
        GTEST_SKIP() << "this kernel keeps no time slice a thread asks for, or the test runs under another policy";
    // Read before the manager loads anything, to show afterwards that only the worker changed its
    // slice.
    const std::uint64_t own = OvSchedulingAttributesOf().sched_runtime;
    add("A", L"com.orvane.kvt.lamina", 0);
    add("B", L"com.orvane.kvt.lamina", 1);
    open();
    RecordingPreviewPresenter* sheets = made.front();
    std::uint64_t worker = 0;
    std::thread::id loadingThread;
    sheets->duringLoad = [&](int step) {
        // Both values are taken inside the load callback, since they describe the calling thread
        // and would tell nothing about the worker if read from the test.
        if (step == 0) {
            worker = OvSchedulingAttributesOf().sched_runtime;
            loadingThread = std::this_thread::get_id();
        }
    };
    ASSERT_TRUE(manager->SetPageList({0, 1}));
    manager->NextPage();
    // An id that was never set would also differ from this thread's, so the slice compared next is
    // what shows that the callback really ran.
    EXPECT_NE(loadingThread, std::this_thread::get_id());
    EXPECT_EQ(worker, OvShortestTimeSlice);
    // The dialog's own thread keeps the slice it had.
    EXPECT_EQ(OvSchedulingAttributesOf().sched_runtime, own);
}

TEST(PreviewScheduling, AShortSliceLeavesTheThreadsOtherChoicesAsTheyWere)
{
    // What a thread was given before it asks (by its host or the user)
    // stands: another policy, its nice value, reset-on-fork; a thread under
    // the normal policy gets the slice where the kernel keeps one.
    constexpr std::uint64_t ResetOnFork = 0x01;
    // One starting state for a thread. The nice value is given as a step upwards because raising
    // it needs no privilege, while lowering it usually does.
    struct Case {
        const char* what;
        std::uint32_t policy;
        int niceAbove; // above the nice value the thread has
        std::uint64_t flags;
    } const cases[] = {
        {"batch", SCHED_BATCH, 0, 0},
        {"niced", SCHED_OTHER, 7, 0},
        {"reset on fork", SCHED_OTHER, 3, ResetOnFork},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OvSchedulingAttributes before{}, after{};
        bool set = false, asked = false;
        int nice = 0;
        // Each case gets a new thread: it starts from the scheduling it inherits, and its changes
        // end with it instead of reaching the next case.
        std::thread([&] {
            OvSchedulingAttributes wanted = OvSchedulingAttributesOf();
            // 19 is the highest nice value on Linux, so the sum is capped there: a thread at 15
            // asked to go 7 higher gets 19.
            nice = std::min(wanted.sched_nice + c.niceAbove, 19);
            wanted.size = sizeof wanted;
            wanted.sched_policy = c.policy;
            wanted.sched_nice = nice;
            wanted.sched_flags = c.flags;
            // The pid 0 means the calling thread. The answer is kept and judged after the join, on
            // the test's own thread, where the skip can leave the test.
            set = syscall(SYS_sched_setattr, 0, &wanted, 0) == 0;
            // Read back from the kernel instead of copied from wanted, so the comparison uses what
            // is really in force.
            before = OvSchedulingAttributesOf();
            asked = OvAskShortTimeSlices();
            after = OvSchedulingAttributesOf();
        }).join();
        if (!set)
            GTEST_SKIP() << "this system refuses a thread's own change of its scheduling";
        ASSERT_EQ(before.sched_policy, c.policy);
        EXPECT_EQ(after.sched_policy, c.policy);
        EXPECT_EQ(after.sched_nice, nice);
        // Only the reset-on-fork bit is compared; other flags the kernel may report do not matter
        // here.
        EXPECT_EQ(after.sched_flags & ResetOnFork, c.flags);
        if (c.policy != SCHED_OTHER) {
            // A thread under another policy is not asked for at all: the call answers false and
            // the policy stays SCHED_BATCH.
            EXPECT_FALSE(asked);
        } else if (asked && before.sched_runtime != 0) {
            // A kernel that tells a slice keeps the one asked for.
            EXPECT_EQ(after.sched_runtime, OvShortestTimeSlice);
        }
    }
}

TEST_F(Preview, AFailingCheckWarnsAndValidateAnswersFalse)
{
    add("A", L"com.orvane.kvt.lamina", 0);
    open();
    manager->SetPageList({0});
    CommonPrintProperties s;
    EXPECT_TRUE(manager->ValidateSettings(s));
    // A presenter that does not implement the check counts as satisfied and raises no warning. Of
    // the three validations only the E_FAIL one opens a message box, which is why exactly one call
    // is expected.
    shown()->checkAnswer = E_NOTIMPL;
    EXPECT_TRUE(manager->ValidateSettings(s));
    shown()->checkAnswer = E_FAIL;
    EXPECT_FALSE(manager->ValidateSettings(s));
    const auto calls = KVTPlatform::MessageBoxCalls();
    ASSERT_EQ(calls.size(), 1u);
    wchar_t text[256] = {}, caption[64] = {};
    // The expected texts come from the same string resources, so rewording or translating them
    // does not break the test.
    LoadStringW(dialog.module, StrSettingsWarning, text, 256);
    LoadStringW(dialog.module, StrProductCaption, caption, 64);
    EXPECT_EQ(calls[0].text, text);
    EXPECT_EQ(calls[0].caption, caption);
    EXPECT_EQ(calls[0].type, MB_ICONWARNING);
    EXPECT_EQ(calls[0].owner, dialog.window);
}

TEST_F(Preview, UpdateSettingsLaysOutOnlyForChangesOrAnotherPage)
{
    add("A", L"com.orvane.kvt.lamina", 0);
    add("B", L"com.orvane.kvt.lamina", 1);
    open();
    manager->SetPageList({0, 1});
    CommonPrintProperties s = printerSettings();
    // A layout runs when the settings differ from the last ones or another page has come up. The
    // counter goes 1 for the new page, stays 1 for equal settings, 2 for the changed printHow, and
    // 3 after NextPage with settings untouched.
    manager->UpdateSettings(s); // another page was shown
    EXPECT_EQ(manager->layouts, 1);
    manager->UpdateSettings(s);
    EXPECT_EQ(manager->layouts, 1);
    s.printHow = 1;
    manager->UpdateSettings(s);
    EXPECT_EQ(manager->layouts, 2);
    manager->NextPage();
    manager->UpdateSettings(s);
    EXPECT_EQ(manager->layouts, 3);
}

TEST_F(Preview, PlacementsOfTheDrawingWindow)
{
    add("A", L"com.orvane.kvt.lamina", 0);
    open();
    manager->SetPageList({0});
    // The expected window in inches of the sheet, as low x, low y, high x, high y.
    struct Case {
        int placement;
        double x0, y0, x1, y1;
    };
    // Letter sheet on Letter paper with 0.25-inch offsets: 8 x 10.5 inches
    // available.
    const Case cases[] = {{0, 0.375, 0.375, 8.125, 10.625}, {1, 0.25, 0.25, 8.25, 10.75}, {2, 0, 0.5, 8, 11},
                          {3, 0.5, 0.5, 8.5, 11},           {4, 0, 0, 8, 10.5},           {5, 0.5, 0, 8.5, 10.5},
                          {6, 0.25, 0.25, 8.25, 10.75}};
    // An 8 x 10.5 window on an 8.5 x 11 sheet leaves half an inch each way. Placements 2 to 5 put
    // it all on one side of each axis, giving edges at 0 or 0.5; 1 and 6 halve it to 0.25.
    // Placement 0 centres a smaller window of 7.75 x 10.25: (8.5 - 7.75) / 2 = 0.375.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.placement);
        CommonPrintProperties s = printerSettings();
        // The placement is used only while printHow is 1.
        s.printHow = 1;
        s.pplsvpPlacementModifier = c.placement;
        manager->UpdateSettings(s);
        const double* w = shown()->drawingWindow;
        EXPECT_NEAR(w[0], c.x0, 1e-9);
        EXPECT_NEAR(w[1], c.y0, 1e-9);
        EXPECT_NEAR(w[2], c.x1, 1e-9);
        EXPECT_NEAR(w[3], c.y1, 1e-9);
    }
    // printHow 0 places as 0.
    CommonPrintProperties s = printerSettings();
    // Placement 3 would start at 0.5; the 0.375 expected below shows that it is ignored while
    // printHow is 0.
    s.pplsvpPlacementModifier = 3;
    manager->UpdateSettings(s);
    EXPECT_NEAR(shown()->drawingWindow[0], 0.375, 1e-9);
    EXPECT_EQ(dialog.text(CtlScale), L"100%");
    EXPECT_EQ(dialog.text(CtlPaperSize), L"8.5 x 11.0 in");
    EXPECT_EQ(dialog.text(CtlDrawingSize), L"8.5 x 11.0 in");
    EXPECT_EQ(dialog.text(CtlPageCount), L"1 page");
    EXPECT_EQ(dialog.text(CtlPrintWhatCopy), dialog.text(CtlPrintWhat));
}

TEST_F(Preview, MarginsScalesUnitsAndTiles)
{
    add("A", L"com.orvane.kvt.lamina", 0);
    open();
    manager->SetPageList({0});
    RecordingPreviewPresenter& p = *shown();
    // A millimetre sheet: the 0.25-inch offset is 6.35 mm of margin.
    p.units = 2, p.paperWidth = 215.9, p.paperHeight = 279.4;
    CommonPrintProperties s = printerSettings();
    manager->UpdateSettings(s);
    // The margin is scaled by the page's pixels per sheet unit and then cut to whole pixels, not
    // rounded, so the expected value uses the same cast.
    EXPECT_EQ(manager->marginXPx, static_cast<int>(6.35 * manager->pageWidthPx / manager->paperWidth));
    EXPECT_NEAR(manager->paperWidth, 215.9, 0.05);
    EXPECT_EQ(dialog.text(CtlPaperSize), L"8.5 x 11.0 in"); // paper code 1: inches
    // The code picks only the unit of the text. The size itself still comes from the printer's
    // Letter page, so it reads 8.5 x 25.4 = 215.9 mm and not the width of A4.
    s.paperSizeId = DMPAPER_A4;
    manager->UpdateSettings(s);
    EXPECT_EQ(dialog.text(CtlPaperSize), L"215.9 x 279.4 mm");
    KVTPlatform::SetUserLocaleItem(LOCALE_IMEASURE, L"1");
    // These codes do not decide the unit themselves; the user's measurement setting does, where 1
    // stands for inches and 0 for metric.
    for (SHORT code : {0, 48, 49}) {
        s.paperSizeId = code;
        s.printHow ^= 1;
        manager->UpdateSettings(s);
        EXPECT_EQ(dialog.text(CtlPaperSize), L"8.5 x 11.0 in") << code;
    }
    KVTPlatform::SetUserLocaleItem(LOCALE_IMEASURE, L"0");
    // The locale is not part of the settings. Flipping printHow makes them differ, so that
    // UpdateSettings lays out again and reads the new unit.
    s.printHow ^= 1;
    manager->UpdateSettings(s);
    EXPECT_EQ(dialog.text(CtlPaperSize), L"215.9 x 279.4 mm");

    // Fit to paper: a drawing within 1 mm of the page that fits is 100%.
    p.units = 1, p.paperWidth = 8.48, p.paperHeight = 10.98;
    // The sheet is 0.02 inch smaller than Letter in each direction, which is 0.508 mm and so
    // within the millimetre. The clip gives the drawing's extent, here 7 x 9.5 inches.
    p.clip[0] = 0.5, p.clip[1] = 0.5, p.clip[2] = 7.5, p.clip[3] = 10;
    s.paperSizeId = DMPAPER_LETTER;
    s.fitToPaper = 1;
    manager->UpdateSettings(s);
    EXPECT_EQ(manager->settings().printScale, 100);
    EXPECT_EQ(dialog.text(CtlScale), L"100%");
    // A tiny drawing scales beyond 9999%: shown as 9999.
    p.paperWidth = 0.01, p.paperHeight = 0.01;
    // The drawing is now 0.01 inch wide; filling about 8 inches would take some 80000%, so the
    // limit applies, both to the stored scale and to the text.
    p.clip[2] = p.clip[3] = 0.51;
    s.printHow ^= 1;
    manager->UpdateSettings(s);
    EXPECT_EQ(manager->settings().printScale, 9999);
    EXPECT_EQ(dialog.text(CtlScale), L"9999%");

    // Tiles: without fit and with printHow 0 the count is shown.
    p.paperWidth = 8.5, p.paperHeight = 11;
    // Two columns by three rows make six pages, and the paper measure covers the tiles together: 2
    // x 8.5 = 17 inches across.
    p.columns = 2, p.rows = 3;
    s.fitToPaper = 0;
    s.printHow = 0;
    manager->UpdateSettings(s);
    EXPECT_EQ(dialog.text(CtlPageCount), L"6 pages");
    EXPECT_NEAR(manager->paperWidth, 17, 1e-9);
}

TEST_F(Preview, CustomSizeNeverSwapsAndZeroSizesKeepTheLayout)
{
    add("A", L"com.orvane.kvt.lamina", 0);
    open();
    manager->SetPageList({0});
    CommonPrintProperties s = printerSettings();
    // Landscape swaps the printer's width and height.
    s.orientation = 2;
    manager->UpdateSettings(s);
    EXPECT_GT(manager->paperWidth, manager->paperHeight); // landscape
    // The paper name alone turns the swap off; the orientation is still 2.
    s.paperName = L"Custom Size";
    manager->UpdateSettings(s);
    EXPECT_LT(manager->paperWidth, manager->paperHeight); // as the printer's page stands
    const RECT before = manager->pageRect;
    // With no sheet size to go by, the last page rectangle is kept, so the preview does not
    // collapse to nothing. Flipping printHow makes sure that a layout is attempted.
    shown()->fail("paperSize");
    s.printHow ^= 1;
    manager->UpdateSettings(s);
    EXPECT_EQ(manager->pageRect.right, before.right);
    // The sheet size still fails as well, so neither source gives a measure and the old rectangle
    // has to survive a second time.
    s.printerDC = nullptr; // no metrics either
    s.printHow ^= 1;
    manager->UpdateSettings(s);
    EXPECT_EQ(manager->pageRect.bottom, before.bottom);
}

TEST_F(Preview, OtherKindsPageAndMargins)
{
    add("M", L"com.orvane.kvt.corpus", 0);
    open();
    manager->SetPageList({0});
    ASSERT_EQ(manager->kind, 2);
    objects.code = DMPAPER_A4;
    // Sizes are in tenths of a millimetre, so 2100 x 2970 reads as 210.0 x 297.0 mm. For this kind
    // the page comes from the dialog's object: the settings still name a Letter printer.
    objects.width = 2100, objects.height = 2970;
    CommonPrintProperties s = printerSettings();
    manager->UpdateSettings(s);
    // The page keeps the area's full height, centred across it.
    RECT area{};
    GetWindowRect(dialog.item(CtlMiniature), &area);
    const RECT page = manager->otherPageRect;
    EXPECT_NEAR(static_cast<double>(page.right - page.left) / (page.bottom - page.top), 2100.0 / 2970, 0.01);
    EXPECT_EQ(dialog.text(CtlPaperSize), L"210.0 x 297.0 mm");
    RECT preview{};
    GetClientRect(dialog.item(CtlPreview), &preview);
    // Pixels per tenth of a millimetre. The preview loses 64 tenths, 6.4 mm, on each side: on a
    // page 400 pixels wide the scale is 0.19, each margin rounds to 12 pixels and 376 remain.
    const double scale = static_cast<double>(page.right - page.left) / 2100;
    EXPECT_NEAR(preview.right, (page.right - page.left) - 2 * static_cast<int>(64 * scale + 0.5), 1);
    const auto lines = log.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "models.1.applyPageSettings"), lines.end());
}

TEST_F(Preview, TheNoPrintMark)
{
    RecordingSection& skipped = add("A", L"com.orvane.kvt.lamina", 0);
    add("B", L"com.orvane.kvt.lamina", 1);
    // Set before the manager opens, so it is in place when the section is first shown.
    skipped.notPrintable = true;
    open();
    manager->SetPageList({0, 1});
    manager->UpdateSettings(printerSettings());
    // Looks at the latest paint of the preview window alone, so the mark of an earlier page does
    // not count after paging on.
    auto arcs = [&] {
        std::vector<std::string> found;
        for (const std::string& line : KVTPlatform::LastPaintOf(dialog.item(CtlPreview))->lines())
            if (line.rfind("AngleArc", 0) == 0)
                found.push_back(line);
        return found;
    };
    manager->Refresh();
    // Both edges belong to the rectangle, hence the + 1.
    const int w = manager->pageRect.right - manager->pageRect.left + 1;
    const int h = manager->pageRect.bottom - manager->pageRect.top + 1;
    // A third of the shorter side, cut to whole pixels: 300 x 388 gives a radius of 100.
    const int r = static_cast<int>(static_cast<float>(std::min(w, h)) / 3.0f);
    const std::vector<std::string> marked = arcs();
    ASSERT_EQ(marked.size(), 1u);
    EXPECT_EQ(marked[0].rfind("AngleArc " + std::to_string(w / 2) + " " + std::to_string(h / 2) + " " +
                                  std::to_string(r) + " 45 360 from ",
                              0),
              0u)
        << marked[0];
    EXPECT_NE(marked[0].find("pen(solid,10,#FF8080) mask"), std::string::npos) << marked[0];
    // Masked over the white page: the pen's colour, never lighter.
    const std::string png = KVTTest::PictureFolder() + "/preview-no-print.png";
    ASSERT_TRUE(KVTPlatform::WriteWindowPng(dialog.item(CtlPreview), KVTPlatform::WidePath(png).c_str()));
    const KVTTest::PngPixels pixels = KVTTest::ReadPng(png);
    ASSERT_TRUE(pixels.ok());
    // The rightmost point of the circle lies in the middle of the ten-pixel pen, well away from
    // its edges.
    EXPECT_EQ(pixels.at(w / 2 + r, h / 2), 0xFF8080u);
    manager->NextPage(); // a printable section: no mark
    manager->Refresh();
    EXPECT_TRUE(arcs().empty());
}

TEST_F(Preview, EachPageIsDrawnOnceAndTextsThatStayAreNotPaintedAgain)
{
    add("A", L"com.orvane.kvt.lamina", 0);
    add("B", L"com.orvane.kvt.lamina", 1);
    open();
    manager->SetPageList({0, 1});
    const CommonPrintProperties s = printerSettings();
    manager->UpdateSettings(s);
    // Windows are painted when their paint messages are dispatched, so the queue is emptied before
    // paint counts are read, both for the baseline and for the result.
    auto pump = [] {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageW(&msg);
    };
    pump();
    const int paperPaints = KVTPlatform::PaintRecordOf(dialog.item(CtlPaperSize)).paints;
    const int miniaturePaints = KVTPlatform::PaintRecordOf(dialog.item(CtlMiniature)).paints;
    // Drops the draws of the first page, so the count below belongs to the second page only.
    log.clear();
    manager->NextPage();
    manager->UpdateSettings(s); // another page: laid out and drawn
    pump();
    const auto lines = log.lines();
    // NextPage and UpdateSettings both touch the page, yet together they may draw it just once.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), shown()->name() + ".draw"), 1);
    EXPECT_EQ(shown()->page.title, L"B");
    // The paper did not change: its text is not painted again; the miniature is.
    EXPECT_EQ(dialog.text(CtlPaperSize), L"8.5 x 11.0 in");
    EXPECT_EQ(KVTPlatform::PaintRecordOf(dialog.item(CtlPaperSize)).paints, paperPaints);
    EXPECT_EQ(KVTPlatform::PaintRecordOf(dialog.item(CtlMiniature)).paints, miniaturePaints + 1);
    // The page shows B's band over the top of its paper.
    const std::string png = KVTTest::PictureFolder() + "/preview-second-page.png";
    ASSERT_TRUE(KVTPlatform::WriteWindowPng(dialog.item(CtlPreview), KVTPlatform::WidePath(png).c_str()));
    const KVTTest::PngPixels pixels = KVTTest::ReadPng(png);
    ASSERT_TRUE(pixels.ok());
    EXPECT_GT(Painted(pixels, OvPlaceholderBandColor(L"B")), 0u);
}

TEST_F(Preview, WithNoSectionTheMarkIsDrawnToo)
{
    open();
    // Without a section there is no page rectangle to size the mark, so the arc is drawn with
    // centre and radius 0.
    manager->Refresh();
    bool arc = false;
    for (const std::string& line : KVTPlatform::LastPaintOf(dialog.item(CtlPreview))->lines())
        arc = arc || line.rfind("AngleArc 0 0 0 45 360", 0) == 0;
    EXPECT_TRUE(arc);
}

TEST_F(Preview, PicturesOfEachKind)
{
    add("Sheet", L"com.orvane.kvt.lamina", 0);
    add("Model", L"com.orvane.kvt.corpus", 1);
    add("Data", L"com.orvane.kvt.Data", 2);
    open();
    const char* names[] = {"sheet", "model", "data"};
    const wchar_t* ids[] = {L"Sheet", L"Model", L"Data"};
    CommonPrintProperties s = printerSettings();
    for (int i = 0; i < 3; ++i) {
        // A list of one index brings up that section, and with it the presenter of its kind.
        manager->SetPageList({i});
        // The flip keeps the settings different from those of the previous round.
        s.printHow ^= 1;
        manager->UpdateSettings(s);
        const std::string png = KVTTest::PictureFolder() + "/preview-" + names[i] + ".png";
        // Takes the whole dialog, controls included, so the search for the band's colour covers
        // more than the preview window.
        ASSERT_TRUE(KVTPlatform::WriteWindowPng(dialog.window, KVTPlatform::WidePath(png).c_str()));
        const KVTTest::PngPixels pixels = KVTTest::ReadPng(png);
        ASSERT_TRUE(pixels.ok());
        // The page shows the section's band, in its identifier's colour.
        EXPECT_GT(Painted(pixels, OvPlaceholderBandColor(ids[i])), 0u) << names[i];
        // The miniature alone too.
        const std::string mini = KVTTest::PictureFolder() + "/preview-" + names[i] + "-miniature.png";
        EXPECT_TRUE(KVTPlatform::WriteWindowPng(dialog.item(CtlMiniature), KVTPlatform::WidePath(mini).c_str()));
    }
}
