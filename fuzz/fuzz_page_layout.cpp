// Bytes as printer metrics (zeros and extremes), papers, presenter answers
// (paper size, clip, view, tiles, fit record and flag) and settings, through
// both page layouts and both miniatures: the computed scale stays within
// 1 to 9999 and the page rectangles inside the preview area.

#include "tests/printing/PreviewFixture.h"

#include "EnsembleViewer/shell/ModuleResources.h"
#include "fuzz/FuzzBytes.h"
#include "platform/registry/Registry.h"
#include "platform/resources/Resources.h"
#include "platform/ui/MessageLoop.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace {

// A first value below 24 picks an edge case; the modulo gives 0.0 and -0.0 three chances each and
// the others two. Otherwise two bytes make a number in steps of 1/64, from -256 to just under 768:
// 16448 becomes (16448 - 16384) / 64 = 1.
double number(FuzzBytes& in)
{
    static const double Edges[] = {0.0, -0.0, 1e-300, -1.0, 1e300, -1e300, 1e9, 0.5,
                                   std::numeric_limits<double>::infinity(),
                                   -std::numeric_limits<double>::infinity(), std::nan("")};
    const unsigned how = in.next();
    if (how < 24)
        return Edges[how % 11];
    return (static_cast<int>(in.next() | in.next() << 8) - 16384) / 64.0;
}

// A first value below 16 gives 0, -1 or the largest LONG with either sign; the rest give 0 to
// 65535 from two bytes. The low extreme is -2147483647, not the smallest LONG, so negating it does
// not overflow.
LONG length(FuzzBytes& in)
{
    const unsigned how = in.next();
    if (how < 16)
        return static_cast<LONG>(how % 4 == 0 ? 0 : how % 4 == 1 ? -1 : how % 4 == 2 ? 2147483647 : -2147483647);
    return static_cast<LONG>(in.next() | in.next() << 8);
}

// Built once and kept for the life of the process, so the runs share the dialog, viewer and
// sections. Whatever a run changes in here must be set again at the start of the next.
struct Harness {
    Harness()
    {
        KVTPlatform::RegistryUseMemory();
        OvPrintSiblings::Install(log, [this](RecordingPreviewPresenter& p) { made.push_back(&p); });
        viewer = new PreviewTest::Viewer;
        viewer->AddRef();
        for (auto [id, type] : {std::pair{"S", L"com.orvane.kvt.lamina"}, std::pair{"M", L"com.orvane.kvt.corpus"}}) {
            sections.push_back(std::make_unique<RecordingSection>(log, id, KVTCore::KVTString(type), 0));
            viewer->internal.sections.push_back(sections.back().get());
        }
        objects.dialog = dialog.window;
        GetWindowRect(dialog.item(OvRes::CtlPreview), &preview);
        POINT corner{preview.left, preview.top};
        // GetWindowRect answers in screen coordinates, but SetWindowPos in reset places a child in
        // its parent's client area. A preview at 110,220 on screen, with the dialog's client
        // origin at 100,200, is kept as 10,20 with its size unchanged.
        MapWindowPoints(nullptr, dialog.window, &corner, 1);
        preview = RECT{corner.x, corner.y, corner.x + preview.right - preview.left, corner.y + preview.bottom - preview.top};
    }
    // Each run starts from the template's preview, as a new dialog would.
    void reset()
    {
        SetWindowPos(dialog.item(OvRes::CtlPreview), nullptr, preview.left, preview.top, preview.right - preview.left,
                     preview.bottom - preview.top, SWP_NOZORDER);
    }
    RECT preview{};
    OvCallLog log;
    std::vector<RecordingPreviewPresenter*> made;
    PreviewTest::Viewer* viewer = nullptr;
    std::vector<std::unique_ptr<RecordingSection>> sections;
    PreviewTest::Dialog dialog;
    PreviewTest::DialogObject objects;
};

bool within(const RECT& r, const RECT& area)
{
    return r.left >= area.left && r.top >= area.top && r.right <= area.right && r.bottom <= area.bottom;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Harness* h = new Harness;
    FuzzBytes in(data, size);
    // The printer: resolution, offsets, papers.
    KVTPlatform::PrinterSetup printer = KVTPlatform::DefaultPrinterSetup().front();
    // Either 24 or 24 plus eight times a further byte, so the resolution is never zero: a byte of
    // 72 gives 600.
    printer.dpi = static_cast<int>(in.next() % 4 == 0 ? 24 : 24 + in.next() * 8);
    // The remainder keeps the sign, so offsets stay between -99999 and 99999: 2147483647 becomes
    // 83647 and -1 stays -1.
    printer.offsetX = length(in) % 100000, printer.offsetY = length(in) % 100000;
    printer.defaultPaper = static_cast<WORD>(in.next() % 12);
    if (in.next() % 4 == 0)
        printer.papers.clear();
    else
        for (auto& paper : printer.papers)
            if (in.next() % 3 == 0)
                paper.width = length(in) % 40000, paper.height = length(in) % 40000;
    KVTPlatform::ConfigurePrinters({printer});

    h->reset();
    h->made.clear();
    h->log.clear();
    h->objects.width = length(in), h->objects.height = length(in);
    h->objects.code = static_cast<WORD>(in.next());
    h->objects.margins = RECT{length(in), length(in), length(in), length(in)};
    CommonPrintProperties settings;
    settings.printerName = L"Ensemble PDF";
    DEVMODEW mode{};
    mode.dmFields = DM_ORIENTATION | DM_PAPERSIZE | DM_PAPERWIDTH | DM_PAPERLENGTH;
    mode.dmOrientation = static_cast<SHORT>(in.next() % 3);
    mode.dmPaperSize = static_cast<SHORT>(in.next() % 12);
    // Values above 32767 turn negative in a SHORT: 40000 becomes -25536.
    mode.dmPaperWidth = static_cast<SHORT>(in.next() | in.next() << 8);
    mode.dmPaperLength = static_cast<SHORT>(in.next() | in.next() << 8);
    settings.printerDC = in.next() % 8 == 0 ? nullptr : CreateICW(L"WINSPOOL", L"Ensemble PDF", nullptr, &mode);
    settings.fitToPaper = static_cast<std::int32_t>(in.next() % 2);
    settings.printWhat = static_cast<std::int32_t>(in.next() % 3);
    settings.printHow = static_cast<std::int32_t>(in.next() % 3);
    settings.printScale = static_cast<std::int32_t>(length(in));
    settings.pplsvpPlacementModifier = static_cast<std::int32_t>(in.next() % 8);
    settings.orientation = static_cast<std::int32_t>(in.next() % 3);
    settings.paperSizeId = static_cast<std::int16_t>(in.next());
    settings.useKVTPaperSize = static_cast<std::int32_t>(in.next() % 2);
    if (in.next() % 4 == 0)
        settings.paperName = L"Custom Size";
    {
        // Starts from default settings; the run's own arrive through UpdateSettings, once the
        // presenter's answers are in place.
        CPrintPreviewManager manager(h->dialog.module, CommonPrintProperties(), h->viewer,
                                     h->dialog.item(OvRes::CtlPreview), SIZE{600, 400}, &h->objects);
        h->dialog.manager = &manager;
        const int page = static_cast<int>(in.next() % 2);
        manager.SetPageList({page});
        // Looked up only after SetPageList. If the presenter is null or of another type the cast
        // gives null, and no answers are set.
        if (auto* p = dynamic_cast<RecordingPreviewPresenter*>(manager.presenter)) {
            p->units = static_cast<std::int32_t>(in.next() % 3);
            p->paperWidth = number(in), p->paperHeight = number(in);
            for (double& v : p->clip)
                v = number(in);
            for (double& v : p->view)
                v = number(in);
            p->columns = static_cast<std::int32_t>(length(in)), p->rows = static_cast<std::int32_t>(length(in));
            p->fit = OvFitRecord{number(in), number(in), number(in), number(in), length(in), length(in),
                                 length(in), length(in), static_cast<std::uint8_t>(in.next())};
            if (in.next() % 4 == 0)
                p->fail("fitInfo");
            if (in.next() % 8 == 0)
                p->fail("paperSize");
        }
        KVTPlatform::ScriptMessageBoxes({1, 1, 1, 1});
        manager.UpdateSettings(settings);
        // The scale is checked only where a layout has fitted the page; otherwise printScale may
        // still be the raw input, such as -1.
        if (manager.kind == 1 && settings.fitToPaper && manager.layouts > 0 && manager.pageWidthPx > 0)
            FuzzCheck(manager.settings().printScale >= 1 && manager.settings().printScale <= 9999);
        RECT client{};
        GetClientRect(h->dialog.item(OvRes::CtlMiniature), &client);
        if (manager.kind == 1 && manager.pageWidthPx > 0) {
            // For a preview 200 pixels wide the area ends at 201, which leaves one pixel of
            // tolerance on the right, and likewise at the bottom.
            const RECT area{0, 0, h->preview.right - h->preview.left + 1, h->preview.bottom - h->preview.top + 1};
            FuzzCheck(within(manager.pageRect, area));
        }
        // A rectangle whose right and bottom are both 0 is not checked; others may pass the
        // miniature's client area by one pixel on each side.
        if (manager.kind != 1 && (manager.otherPageRect.right != 0 || manager.otherPageRect.bottom != 0))
            FuzzCheck(within(manager.otherPageRect, RECT{-1, -1, client.right + 1, client.bottom + 1}));
        // Both miniatures into a memory DC.
        HDC dc = CreateCompatibleDC(nullptr);
        HBITMAP bitmap = CreateCompatibleBitmap(dc, client.right + 1, client.bottom + 1);
        const HGDIOBJ old = SelectObject(dc, bitmap);
        DRAWITEMSTRUCT item{ODT_STATIC, OvRes::CtlMiniature, 0, ODA_DRAWENTIRE, 0, h->dialog.item(OvRes::CtlMiniature),
                            dc, client, 0};
        manager.DrawItem(OvRes::CtlMiniature, &item);
        // Flipped only after the checks above, which depend on kind, so the second DrawItem runs
        // under the other kind with the layout already computed.
        manager.kind = manager.kind == 1 ? 2 : 1;
        manager.DrawItem(OvRes::CtlMiniature, &item);
        // The bitmap must be out of the DC before DeleteObject, since GDI does not delete a bitmap
        // that is still selected.
        SelectObject(dc, old);
        DeleteObject(bitmap);
        DeleteDC(dc);
        // The manager dies at the end of this block. Cleared here, the dialog holds no pointer to
        // it when the pending messages are dispatched below.
        h->dialog.manager = nullptr;
    }
    KVTPlatform::DispatchPendingMessages();
    KVTPlatform::ResetMessageBoxes();
    return 0;
}
