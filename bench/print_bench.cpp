// The print preview paged through 100 generated sheet sections (show,
// layout, the presenter drawing into the preview control, the miniature),
// beside cairo drawing the same pictures directly onto images of the same
// sizes.
//
// A print job of a 20-sheet generated package: ShellPrint on a viewer
// control that shows it, to the PDF printer with no pause between sections
// (the snapshot, the print document, each section loaded and printed, the
// PDF written), beside copying the package file and drawing the same 20
// pages onto cairo's PDF surface. Goal: at most 2x.

#include "tests/printing/PreviewFixture.h"

#include "bench/BenchInputs.h"
#include "bench/StreamPackage.h"
#include "EnsembleViewer/control/EnsembleViewerCtrl.h"
#include "EnsembleViewer/printing/PrintHost.h"
#include "EnsembleViewer/printing/PrintManager.h"
#include "EnsembleViewer/shell/HostStandIns.h"
#include "EnsembleViewer/shell/ModuleResources.h"
#include "EnsembleViewer/shell/SiblingStandIns.h"
#include "platform/com/ClassRegistry.h"
#include "platform/kernel/Files.h"
#include "platform/kernel/Library.h"
#include "tests/support/PdfPages.h"
#include "platform/gdi/GdiRecord.h"
#include "platform/registry/Registry.h"
#include "platform/ui/MessageLoop.h"

#include <benchmark/benchmark.h>
#include <cairo-pdf.h>
#include <cairo.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

// Two fixtures carry the setup, one with a preview manager over recording sections, the other with
// a real viewer control that has finished loading a package. The timed loops only page, draw or
// print, and the fixtures' destructors undo the global installations, so each benchmark can set
// them up afresh. The baselines repeat the drawing with cairo at the same sizes and report the
// same counters. The print job also reads its last PDF back, so that a job which wrote too few
// pages is not counted as a result.
constexpr int Pages = 100;

struct Preview {
    Preview()
    {
        KVTPlatform::RegistryUseMemory();
        KVTPlatform::KeepDrawingRecords(false); // no one reads them here, as in a program
        // The installation is global and is given this object's log, so the destructor has to
        // uninstall it before the log goes.
        OvPrintSiblings::Install(log, [](RecordingPreviewPresenter& p) { p.progressSteps = 2; });
        viewer = new PreviewTest::Viewer;
        viewer->AddRef();
        for (int i = 0; i < Pages; ++i) {
            // Sections are held by pointer, so growth of the vector does not move them; the viewer
            // keeps plain pointers to them.
            sections.push_back(std::make_unique<RecordingSection>(log, "Sheet " + std::to_string(i),
                                                                  KVTCore::KVTString(L"com.orvane.kvt.lamina"), i));
            viewer->internal.sections.push_back(sections.back().get());
        }
        objects.dialog = dialog.window;
        settings.printerName = L"Ensemble PDF";
        settings.printerDC = CreateICW(L"WINSPOOL", L"Ensemble PDF", nullptr, nullptr);
        settings.paperSizeId = DMPAPER_LETTER;
        settings.fitToPaper = 0;
        manager = std::make_unique<CPrintPreviewManager>(dialog.module, settings, viewer,
                                                         dialog.item(OvRes::CtlPreview), SIZE{600, 400}, &objects);
        // The dialog gets a plain pointer to the manager, which the destructor clears before the
        // manager is deleted.
        dialog.manager = manager.get();
        std::vector<int> all;
        for (int i = 0; i < Pages; ++i)
            all.push_back(i);
        manager->SetPageList(all);
        // A client rectangle starts at 0, 0, so right and bottom are the width and height used for
        // the bitmap.
        GetClientRect(dialog.item(OvRes::CtlMiniature), &miniature);
        mini = CreateCompatibleDC(nullptr);
        bitmap = CreateCompatibleBitmap(mini, miniature.right, miniature.bottom);
        // The previous bitmap is kept so that ours can be deselected later; GDI does not delete a
        // bitmap that is still selected.
        old = SelectObject(mini, bitmap);
    }
    ~Preview()
    {
        SelectObject(mini, old);
        DeleteObject(bitmap);
        DeleteDC(mini);
        dialog.manager = nullptr;
        // The manager was built on the viewer and goes first. The viewer's release follows while
        // the sections it points to still exist, since members are destroyed only after this body.
        manager.reset();
        viewer->Release();
        OvPrintSiblings::Uninstall();
    }
    // Declared first and so destroyed last: the sections below were constructed with this log.
    OvCallLog log;
    PreviewTest::Viewer* viewer = nullptr;
    std::vector<std::unique_ptr<RecordingSection>> sections;
    PreviewTest::Dialog dialog;
    PreviewTest::DialogObject objects;
    CommonPrintProperties settings;
    std::unique_ptr<CPrintPreviewManager> manager;
    RECT miniature{};
    HDC mini = nullptr;
    HBITMAP bitmap = nullptr;
    HGDIOBJ old = nullptr;
};

void BM_PrintPreview100(benchmark::State& state)
{
    Preview p;
    int sizeW = 0, sizeH = 0;
    for (auto _ : state) {
        for (int i = 0; i < Pages; ++i) {
            // Never asks for the page already shown. If page 0 is current at the start, the
            // requests run 1, 2, up to 99 and then 0, which is 100 real page changes and leaves
            // page 0 current for the next pass.
            p.manager->GoToPage(i == p.manager->currentPage() ? (i + 1) % Pages : i);
            p.manager->UpdateSettings(p.settings); // another page: laid out and drawn
            // Stands for the owner-draw request a dialog would receive, with our memory context as
            // the target, so the miniature is drawn without a paint message.
            DRAWITEMSTRUCT item{ODT_STATIC, OvRes::CtlMiniature, 0, ODA_DRAWENTIRE, 0,
                                p.dialog.item(OvRes::CtlMiniature), p.mini, p.miniature, 0};
            p.manager->DrawItem(OvRes::CtlMiniature, &item);
        }
        // Emptied after each pass, or the log would grow with the number of iterations.
        p.log.clear();
        sizeW = p.manager->pageWidthPx, sizeH = p.manager->pageHeightPx;
    }
    state.counters["pageWidth"] = sizeW;
    state.counters["pageHeight"] = sizeH;
    state.SetItemsProcessed(state.iterations() * Pages);
}
BENCHMARK(BM_PrintPreview100)->Unit(benchmark::kMillisecond);

void BM_PrintPreview100_Baseline(benchmark::State& state)
{
    // The sizes the preview lays out: the page and the miniature.
    Preview sizes;
    const int w = sizes.manager->pageWidthPx, h = sizes.manager->pageHeightPx;
    const int mw = sizes.miniature.right, mh = sizes.miniature.bottom;
    const RECT page = sizes.manager->pageRect;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
    cairo_surface_t* miniature = cairo_image_surface_create(CAIRO_FORMAT_RGB24, mw, mh);
    // Pixels per inch, from Letter's width of 8.5 inches: a page 850 pixels wide gives 100.
    const double inch = w / 8.5;
    for (auto _ : state) {
        for (int i = 0; i < Pages; ++i) {
            cairo_t* cr = cairo_create(surface);
            cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
            cairo_set_source_rgb(cr, 1, 1, 1);
            cairo_paint(cr);
            cairo_set_source_rgb(cr, 0, 0, 0);
            cairo_set_line_width(cr, 1);
            // Half-pixel offsets centre the one-pixel line on a pixel row or column, so it covers
            // whole pixels; the far edges end at w - 0.5 and h - 0.5.
            cairo_rectangle(cr, 0.5, 0.5, w - 1, h - 1);
            cairo_stroke(cr);
            const std::string title = "Sheet " + std::to_string(i);
            cairo_set_font_size(cr, inch / 4);
            // The position is the text's baseline, 1.25 inches down. Starting 2.25 inches across
            // leaves a quarter inch beside the square, which spans 1 to 2 inches.
            cairo_move_to(cr, 2.25 * inch, inch + inch / 4);
            cairo_show_text(cr, title.c_str());
            cairo_set_source_rgb(cr, 200 / 255.0, 0, 0);
            cairo_rectangle(cr, inch, inch, inch, inch);
            cairo_fill(cr);
            cairo_destroy(cr);
            cr = cairo_create(miniature);
            cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
            cairo_set_source_rgb(cr, 0, 0, 0);
            // Extends 5 pixels past the page to the right and below, in the miniature's
            // coordinates.
            cairo_rectangle(cr, page.left, page.top, page.right - page.left + 5, page.bottom - page.top + 5);
            cairo_fill(cr);
            cairo_set_source_rgb(cr, 150 / 255.0, 150 / 255.0, 150 / 255.0);
            cairo_set_line_width(cr, 2);
            cairo_rectangle(cr, page.left - 1, page.top - 1, page.right - page.left + 3, page.bottom - page.top + 3);
            cairo_stroke(cr);
            cairo_set_source_rgb(cr, 0, 0, 0);
            cairo_set_line_width(cr, 1);
            // Two dimension lines, one above the page and one to its left, collected in one path
            // and stroked together. The .5 again puts them on whole pixels.
            cairo_move_to(cr, page.left, page.top - 12.5);
            cairo_line_to(cr, page.right, page.top - 12.5);
            cairo_move_to(cr, page.left - 30.5, page.top);
            cairo_line_to(cr, page.left - 30.5, page.bottom);
            cairo_stroke(cr);
            cairo_set_font_size(cr, 13);
            cairo_move_to(cr, (page.left + page.right) / 2.0 - 20, page.top - 8);
            cairo_show_text(cr, "8.5 in");
            cairo_move_to(cr, page.left - 50, (page.top + page.bottom) / 2.0);
            cairo_show_text(cr, "11.0 in");
            cairo_destroy(cr);
        }
        // Completes any drawing still pending in cairo before the pass ends, so that its cost is
        // counted.
        cairo_surface_flush(surface);
        benchmark::ClobberMemory();
    }
    // The same counters as the preview's: the CSV report wants them in every
    // run, whichever comes first when runs are interleaved.
    state.counters["pageWidth"] = w;
    state.counters["pageHeight"] = h;
    state.SetItemsProcessed(state.iterations() * Pages);
    cairo_surface_destroy(miniature);
    cairo_surface_destroy(surface);
}
BENCHMARK(BM_PrintPreview100_Baseline)->Unit(benchmark::kMillisecond);

// ---- a print job to PDF ----

constexpr unsigned JobSections = 20;

const std::string& JobPackage()
{
    // Written once, on the first call, and shared by the print job and its baseline. Both ask for
    // it before their loops, so generating the package is not timed.
    static const std::string path = [] {
        const std::string made = KVTBench::scratch("kvt_bench_print_20.kvt");
        KVTBench::writeSheetsPackage(made, JobSections);
        return made;
    }();
    return path;
}

LRESULT JobFrameProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcW(window, message, wParam, lParam);
}

// A viewer control in a frame showing the package, its PDF printer writing
// to `pdf`; the job's stand-ins in place while it lives.
struct PrintJob {
    OvCallLog log;
    OvHostApplicationStandIn* host = nullptr;
    HWND frame = nullptr;
    COvEnsembleViewer* control = nullptr;
    std::string pdf = KVTBench::scratch("kvt_bench_print_20.pdf");
    DWORD pause = 0;

    PrintJob()
    {
        CoInitialize(nullptr);
        KVTPlatform::RegistryUseMemory();
        KVTPlatform::KeepDrawingRecords(false);
        KVTPlatform::SetModuleFolder(L"" OV_MODULE_FOLDER);
        OvRegisterHostStandIns();
        OvRegisterViewerClasses();
        OvSiblingStandIns().log = &log;
        RecordingPresenterFactory::Install();
        OvPrintSiblings::Install(log);
        OvDocumentTitleStandIn::Register();
        // Keeps the value handed back, which the destructor sets again.
        pause = SetPrintPause(0);
        host = OvInstallHostApplication(L"kvt_bench_print_20.kvt");
        KVTPlatform::AdjustPrinter(L"Ensemble PDF", [this](KVTPlatform::PrinterSetup& setup) {
            setup.output = KVTPlatform::WidePath(pdf);
            setup.outputIsFolder = false;
        });
        WNDCLASSW frameClass{};
        frameClass.lpfnWndProc = &JobFrameProcedure;
        frameClass.lpszClassName = L"BenchPrintFrame";
        RegisterClassW(&frameClass);
        frame = CreateWindowExW(0, L"BenchPrintFrame", L"", WS_VISIBLE, 0, 0, 640, 480, nullptr, nullptr, nullptr,
                                nullptr);
        control = KVTComObject<IOvEnsembleViewer>::Create<COvEnsembleViewer>();
        // The object is created and completed by hand in two steps; the destructor's Release gives
        // up the reference held here.
        control->FinalConstruct();
        control->CreateControlWindow(frame, RECT{0, 0, 640, 480});
        const std::wstring wide = KVTPlatform::WidePath(JobPackage());
        KVTBstr source(wide.c_str());
        control->put_SourcePath(source);
        control->WaitForDocumentLoaded();
        // Until neither the document nor a section loads any more.
        for (int quiet = 0; quiet < 4;) {
            const bool loading =
                control->m_state->test(OvViewerDocumentLoading) || control->m_state->test(OvViewerSectionLoading);
            // The flag was sampled before this wait, so a round that had to wait still counts as
            // loading even if the section is ready afterwards.
            if (control->m_state->test(OvViewerSectionLoading))
                control->WaitForSectionLoaded();
            // Runs the message loop while waiting, so that work posted by the control can go on.
            KVTPlatform::WaitWithMessageLoop(control->m_openIdle, 5);
            quiet = loading ? 0 : quiet + 1;
        }
    }
    ~PrintJob()
    {
        // The window goes first and its remaining messages are handled while the control still
        // exists; only then is the control released.
        DestroyWindow(frame);
        KVTPlatform::DispatchPendingMessages();
        control->Release();
        // Gives up the references held in the host's list, then empties it so that no released
        // pointer stays behind.
        for (IUnknown* viewer : host->attached)
            viewer->Release();
        host->attached.clear();
        std::error_code failure;
        // The overload with an error code does not throw when the file is missing, which matters
        // inside a destructor.
        std::filesystem::remove(pdf, failure);
        SetPrintPause(pause);
        OvDocumentTitleStandIn::Unregister();
        OvPrintSiblings::Uninstall();
        RecordingPresenterFactory::Uninstall();
        OvSiblingStandIns().reset();
        OvUnregisterHostStandIns();
        host->Release();
        CoUninitialize();
    }
    // The 20 must stay equal to JobSections, from which the package is written.
    bool ready() const { return control->m_state->test(OvViewerDocumentReady) && control->GetSectionCount() == 20; }
};

void BM_PrintJobToPdf(benchmark::State& state)
{
    PrintJob job;
    if (!job.ready()) {
        state.SkipWithError("the package did not open");
        return;
    }
    for (auto _ : state) {
        std::error_code failure;
        // Removes the previous pass's PDF, so the page count after the loop cannot come from an
        // earlier job's file.
        std::filesystem::remove(job.pdf, failure);
        job.log.clear();
        if (FAILED(job.control->ShellPrint(nullptr))) {
            state.SkipWithError("the job failed");
            break;
        }
        // Messages the job has posted are handled inside the timing, as part of its cost.
        KVTPlatform::DispatchPendingMessages();
    }
    // What the job wrote: every section a page, in points.
    const std::vector<KVTTest::PdfPage> pages = KVTTest::ReadPdfPages(job.pdf);
    // Looks at the last pass's file only, after the timing has ended.
    if (pages.size() != JobSections)
        state.SkipWithError("the PDF does not have a page per section");
    // front() is not allowed on an empty list, so a PDF without pages reports 0.
    state.counters["pageWidth"] = pages.empty() ? 0 : pages.front().width;
    state.counters["pageHeight"] = pages.empty() ? 0 : pages.front().height;
    state.SetItemsProcessed(state.iterations() * JobSections);
}
BENCHMARK(BM_PrintJobToPdf)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PrintJobToPdf_Baseline(benchmark::State& state)
{
    const std::string& package = JobPackage();
    const std::string copy = KVTBench::scratch("kvt_bench_print_20_copy.kvt");
    const std::string pdf = KVTBench::scratch("kvt_bench_print_20_baseline.pdf");
    // The job's pages: the printer's Letter, upright as the sheets' paper
    // the viewer reports (210 x 297), in points.
    const double width = 612, height = 792, inch = 72;
    // Taken from the function that gives sheets their colour, so the baseline's square follows any
    // change there.
    const COLORREF colour = OvPrintKindColor(OvPrintKind::Sheet);
    for (auto _ : state) {
        std::error_code failure;
        std::filesystem::copy_file(package, copy, std::filesystem::copy_options::overwrite_existing, failure);
        cairo_surface_t* surface = cairo_pdf_surface_create(pdf.c_str(), width, height);
        // One context serves all the pages. Colour, line width and font size persist across pages,
        // so each page sets its own again.
        cairo_t* cr = cairo_create(surface);
        for (unsigned i = 0; i < JobSections; ++i) {
            cairo_set_source_rgb(cr, 0, 0, 0);
            cairo_set_line_width(cr, 1);
            cairo_rectangle(cr, 0.5, 0.5, width - 1, height - 1);
            cairo_stroke(cr);
            char title[32];
            // Five digits with leading zeros: section 7 becomes "sheet00007", well within the 32
            // characters.
            std::snprintf(title, sizeof title, "sheet%05u", i);
            cairo_set_font_size(cr, inch / 4);
            // In points, with 72 to the inch: the baseline starts at 162, 90, and the square below
            // covers 72 to 144 both ways.
            cairo_move_to(cr, 2.25 * inch, inch + inch / 4);
            cairo_show_text(cr, title);
            cairo_set_source_rgb(cr, GetRValue(colour) / 255.0, GetGValue(colour) / 255.0, GetBValue(colour) / 255.0);
            cairo_rectangle(cr, inch, inch, inch, inch);
            cairo_fill(cr);
            // Ends the page and starts an empty one, so no white background has to be painted.
            cairo_show_page(cr);
        }
        cairo_destroy(cr);
        // Writes out the rest of the PDF within the timing, as the print job's time includes its
        // own file.
        cairo_surface_finish(surface);
        cairo_surface_destroy(surface);
        // Deleted in each pass, so the next copy creates the file anew instead of overwriting it.
        std::filesystem::remove(copy, failure);
    }
    std::error_code failure;
    std::filesystem::remove(pdf, failure);
    // The same counter names as the print job's, in the same unit, so the two results can be set
    // side by side.
    state.counters["pageWidth"] = width;
    state.counters["pageHeight"] = height;
    state.SetItemsProcessed(state.iterations() * JobSections);
}
BENCHMARK(BM_PrintJobToPdf_Baseline)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
BENCHMARK_MAIN();
