// The print preview paged through 100 generated sheet sections (show,
// layout, the presenter drawing into the preview control, and the paints
// the dialog's message loop then makes: the preview, its miniature, the
// texts), beside cairo drawing the same pictures directly onto images of
// the same sizes.

#include "tests/printing/PreviewFixture.h"

#include "EnsembleViewer/shell/ModuleResources.h"
#include "platform/gdi/GdiRecord.h"
#include "platform/registry/Registry.h"
#include "platform/ui/MessageLoop.h"

#include <benchmark/benchmark.h>
#include <cairo.h>

#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int Pages = 100;

struct Preview {
    Preview()
    {
        KVTPlatform::RegistryUseMemory();
        KVTPlatform::KeepDrawingRecords(false); // no one reads them here, as in a program
        OvPrintSiblings::Install(log, [](RecordingPreviewPresenter& p) { p.progressSteps = 2; });
        viewer = new PreviewTest::Viewer;
        viewer->AddRef();
        for (int i = 0; i < Pages; ++i) {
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
        dialog.manager = manager.get();
        std::vector<int> all;
        for (int i = 0; i < Pages; ++i)
            all.push_back(i);
        manager->SetPageList(all);
        GetClientRect(dialog.item(OvRes::CtlMiniature), &miniature);
    }
    ~Preview()
    {
        dialog.manager = nullptr;
        manager.reset();
        viewer->Release();
        OvPrintSiblings::Uninstall();
    }
    OvCallLog log;
    PreviewTest::Viewer* viewer = nullptr;
    std::vector<std::unique_ptr<RecordingSection>> sections;
    PreviewTest::Dialog dialog;
    PreviewTest::DialogObject objects;
    CommonPrintProperties settings;
    std::unique_ptr<CPrintPreviewManager> manager;
    RECT miniature{};
};

void BM_PrintPreview100(benchmark::State& state)
{
    Preview p;
    int sizeW = 0, sizeH = 0;
    for (auto _ : state) {
        for (int i = 0; i < Pages; ++i) {
            p.manager->GoToPage(i == p.manager->currentPage() ? (i + 1) % Pages : i);
            p.manager->UpdateSettings(p.settings); // another page: laid out and drawn
            // What the dialog's message loop does next: the paints the page
            // asked for (the preview, its miniature, the texts).
            MSG msg;
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
                DispatchMessageW(&msg);
        }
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
    // The sizes the preview lays out (its first page laid out): the page,
    // the miniature, and the page's place in the miniature.
    Preview sizes;
    sizes.manager->UpdateSettings(sizes.settings);
    const int w = sizes.manager->pageWidthPx, h = sizes.manager->pageHeightPx;
    const int mw = sizes.miniature.right, mh = sizes.miniature.bottom;
    POINT corners[2] = {{0, 0}, {w - 1, h - 1}};
    MapWindowPoints(sizes.dialog.item(OvRes::CtlPreview), sizes.dialog.item(OvRes::CtlMiniature), corners, 2);
    const RECT page{corners[0].x, corners[0].y, corners[1].x, corners[1].y};
    if (w < 1 || h < 1) {
        state.SkipWithError("the preview laid out no page");
        return;
    }
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
    cairo_surface_t* miniature = cairo_image_surface_create(CAIRO_FORMAT_RGB24, mw, mh);
    const double inch = w / 8.5;
    for (auto _ : state) {
        for (int i = 0; i < Pages; ++i) {
            cairo_t* cr = cairo_create(surface);
            cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
            cairo_set_source_rgb(cr, 1, 1, 1);
            cairo_paint(cr);
            cairo_set_source_rgb(cr, 0, 0, 0);
            cairo_set_line_width(cr, 1);
            cairo_rectangle(cr, 0.5, 0.5, w - 1, h - 1);
            cairo_stroke(cr);
            const std::string title = "Sheet " + std::to_string(i);
            cairo_set_font_size(cr, inch / 4);
            cairo_move_to(cr, 2.25 * inch, inch + inch / 4);
            cairo_show_text(cr, title.c_str());
            cairo_set_source_rgb(cr, 200 / 255.0, 0, 0);
            cairo_rectangle(cr, inch, inch, inch, inch);
            cairo_fill(cr);
            cairo_destroy(cr);
            cr = cairo_create(miniature);
            cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
            cairo_set_source_rgb(cr, 0, 0, 0);
            cairo_rectangle(cr, page.left, page.top, page.right - page.left + 5, page.bottom - page.top + 5);
            cairo_fill(cr);
            cairo_set_source_rgb(cr, 150 / 255.0, 150 / 255.0, 150 / 255.0);
            cairo_set_line_width(cr, 2);
            cairo_rectangle(cr, page.left - 1, page.top - 1, page.right - page.left + 3, page.bottom - page.top + 3);
            cairo_stroke(cr);
            cairo_set_source_rgb(cr, 0, 0, 0);
            cairo_set_line_width(cr, 1);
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

} // namespace
BENCHMARK_MAIN();
