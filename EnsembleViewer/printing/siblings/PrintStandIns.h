#pragma once

// Stand-ins for the sibling modules' print and preview presenters. Every
// call is written to an OvCallLog ("<presenter>.<operation>[ <argument>]")
// and any operation answering an HRESULT can be made to fail by name.
// Both kinds draw a section with one page painter, as the view's presenter
// stand-ins show it: a sheet's paper with its raster overlay and the band
// with its title, a model's cube, a data section's table under its band;
// the outline of the page, and the package's file name at its foot.

#include "EnsembleViewer/printing/CommonPrintProperties.h"
#include "EnsembleViewer/shell/GridPlaceholder.h"
#include "EnsembleViewer/shell/PrintSiblingModules.h"
#include "EnsembleViewer/shell/SheetOverlay.h"
#include "EnsembleViewer/shell/SiblingStandIns.h"

#include <atomic>
#include <cstdint>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

enum class OvPrintKind { Sheet, Model, Data };

// RGB(200, 0, 0), RGB(0, 160, 0), RGB(0, 0, 200).
COLORREF OvPrintKindColor(OvPrintKind kind);
const wchar_t* OvPrintKindType(OvPrintKind kind);

// What a page shows of a section.
struct OvSectionPage {
    OvPrintKind kind = OvPrintKind::Sheet;
    std::wstring id, title, footer;
    // A sheet's paper (none: A4 upright) and its overlay (decoded at the
    // size it is drawn, the last picture kept).
    double paperWidth = 0, paperHeight = 0;
    OvSheetOverlay overlay;
    // A data section's resources.
    std::vector<OvGridPlaceholder::Row> rows;
};
// What a section of that kind shows: its title (its name without one), its
// paper, overlay and resources from its package part, and the file name of
// the package it came from. A print section is shown under the name of the
// viewer's section it was written from (`shownAs`), as the screen shows it.
OvSectionPage OvSectionPageOf(OvSection* section, OvPrintKind kind, OvSection* shownAs = nullptr);

// Paints the page of a section into `sheet` (device pixels of the whole
// sheet, which may reach past what the DC shows) at `pixelsPerInch`;
// `paper` fills it white first.
void OvPaintSectionPage(HDC dc, const RECT& sheet, double pixelsPerInch, const OvSectionPage& page, bool paper);

// Prints one page per section: StartPage, the page, EndPage.
class RecordingPrintPresenter : public PrintPresenter, public OvRecorder {
public:
    RecordingPrintPresenter(OvCallLog& log, std::string name, OvPrintKind kind, CommonPrintProperties* settings);
    HRESULT loadSection(OvSection* section, std::int32_t flags) override;
    void setProperties(CommonPrintProperties* settings) override;
    void setPrinterDC(HDC dc) override;
    void resetJob() override { _record("resetJob"); }
    void endSection() override;
    HRESULT printSection() override;
    void setLoader(OvPrintDocumentLoader* loader) override;
    void applyModelView(OvSection* printSection, void* modelView, OvSection* viewerSection) override;

    OvPrintKind kind;
    CommonPrintProperties* settings; // not owned
    HDC printer = nullptr;
    OvPrintDocumentLoader* loader = nullptr;
    OvSection* section = nullptr;
    int pagesPrinted = 0;
};

// A thread's scheduling attributes as the kernel's first published layout
// has them; the time slice of a normal thread is `sched_runtime` (ns).
struct OvSchedulingAttributes {
    std::uint32_t size, sched_policy;
    std::uint64_t sched_flags;
    std::int32_t sched_nice;
    std::uint32_t sched_priority;
    std::uint64_t sched_runtime, sched_deadline, sched_period;
};
// Those of a thread of the process (0: the calling one); all zero when the
// kernel does not tell.
OvSchedulingAttributes OvSchedulingAttributesOf(int thread = 0);
// The shortest slice a kernel grants, in nanoseconds.
constexpr std::uint64_t OvShortestTimeSlice = 100'000;
// Asks the kernel for that slice for the calling thread, one that runs in
// bursts of microseconds; false when the thread's record cannot be read,
// the thread is under another policy than the normal one (it is left as
// it is), or the kernel refuses.
bool OvAskShortTimeSlices();

// One thread that runs the jobs handed to it in order, made at the first
// job and ended with its owner. Jobs queue rather than wait for the thread,
// so a load started while another waits (a nested message loop) runs after
// it instead of blocking the thread that must answer its sends. Between
// jobs it looks for the next one a short while before it sleeps: pages
// shown one after another come microseconds apart, less than a sleep and
// a wake take. Its jobs take microseconds, so it asks for the kernel's
// shortest time slice, which lets it in at once when woken on a busy
// processor.
class OvLoadWorker {
public:
    OvLoadWorker() = default;
    ~OvLoadWorker();
    OvLoadWorker(const OvLoadWorker&) = delete;
    OvLoadWorker& operator=(const OvLoadWorker&) = delete;
    void run(std::function<void()> job);
    // The processor each side ran on when it last looked for the other
    // (the worker's -1 while it sleeps), each on a cache line of its own:
    // a side writes its mark while the other looks.
    struct Processors {
        alignas(64) std::atomic<int> worker{-1};
        alignas(64) std::atomic<int> caller{-1};
    } processors;

private:
    void _loop();
    std::mutex _mutex;
    std::condition_variable _wake;
    std::deque<std::function<void()>> _jobs;
    // What the looking worker reads without the lock, on a line the marks
    // and the lock do not share.
    alignas(64) std::atomic<std::size_t> _queued{0};
    std::atomic<bool> _ending{false};
    std::thread _thread;
};

// A preview presenter; its loads run on its worker, which sends the
// section's load messages on the section's dispatcher while loadSection
// waits with a message loop, so the dialog stays live (and its stop button
// works).
class RecordingPreviewPresenter : public LaminaPreviewPresenter, public OvRecorder {
public:
    RecordingPreviewPresenter(OvCallLog& log, std::string name, OvPrintKind kind, CommonPrintProperties* settings);
    HRESULT loadSection(OvSection* section, std::int32_t flags) override;
    void attachWindow(HWND preview) override;
    void draw() override;
    void setSize(std::int32_t width, std::int32_t height) override;
    std::int32_t paperUnits() override;
    HRESULT paperSize(double* width, double* height) override;
    void clipRect(double* x0, double* y0, double* x1, double* y1) override;
    void viewExtents(double* x0, double* y0, double* x1, double* y1) override;
    void toPreviewPixels(double* x, double* y) override;
    void setPageRect(double left, double right, double top, double bottom) override;
    void setDrawingWindow(double x0, double y0, double x1, double y1) override;
    HRESULT checkSettings(CommonPrintProperties* settings) override;
    void tiles(std::int32_t* columns, std::int32_t* rows, std::int32_t* other) override;
    HRESULT fitInfo(std::int32_t which, OvFitRecord* fit) override;
    void applySettings(CommonPrintProperties* settings) override;
    void cancelLoad() override;
    void applyPageSettings(CommonPrintProperties* settings) override;

    // Draws the page painter's page over the preview window's client area
    // into `dc` (what draw does into the window's DC).
    void paint(HDC dc);

    OvPrintKind kind;
    CommonPrintProperties* settings; // not owned
    HWND window = nullptr;
    OvSection* section = nullptr;
    OvSectionPage page;
    // Scripted answers: the paper in its units (1 inches, 2 millimetres),
    // the clip, the view, the tiles and the fit record.
    std::int32_t units = 1;
    double paperWidth = 8.5, paperHeight = 11;
    double clip[4] = {0, 0, 8.5, 11};
    double view[4] = {0, 0, 8.5, 11};
    std::int32_t columns = 1, rows = 1;
    OvFitRecord fit{0, 0, 8.5, 11, 0, 0, 0, 0, 0};
    HRESULT checkAnswer = S_OK;
    // Progress messages a load sends, and what runs on the worker before
    // each (a test may post a click from there).
    int progressSteps = 3;
    std::function<void(int step)> duringLoad;
    // What the last calls were given.
    double pageRect[4] = {}, drawingWindow[4] = {};
    std::int32_t width = 0, height = 0;
    int loads = 0;

private:
    std::atomic<bool> _cancel{false};
    OvLoadWorker _worker; // last: ended before the fields its jobs read
};

// The factories of the three kinds, each a "<module>" recorder whose
// presenters are "<module>.<n>".
template <class Factory> class RecordingKindFactory : public Factory, public OvRecorder {
public:
    RecordingKindFactory(OvCallLog& log, std::string name, OvPrintKind kind)
        : OvRecorder(log, std::move(name)), _kind(kind)
    {
    }
    const wchar_t* type() override { return OvPrintKindType(_kind); }

protected:
    // The next presenter's name; empty once "build" is made to fail.
    std::string _next()
    {
        return FAILED(_record("build")) ? std::string() : name() + "." + std::to_string(++_made);
    }
    OvPrintKind _kind;

private:
    int _made = 0;
};

class RecordingPrintPresenterFactory : public RecordingKindFactory<PrintPresenterFactory> {
public:
    using RecordingKindFactory::RecordingKindFactory;
    PrintPresenter* build(IOvEnsembleViewer* viewer, CommonPrintProperties* settings) override;
};

class RecordingPreviewPresenterFactory : public RecordingKindFactory<PreviewPresenterFactory> {
public:
    using RecordingKindFactory::RecordingKindFactory;
    PreviewPresenter* build(IOvEnsembleViewer* viewer, CommonPrintProperties* settings) override;
};

// Installs the print and preview factory hooks (the sheet and model
// modules) and the grid module's preview exports, writing to `log`; the
// presenters made go through `adjust` when set. Uninstall takes them out.
struct OvPrintSiblings {
    static void Install(OvCallLog& log, std::function<void(RecordingPreviewPresenter&)> adjust = {});
    static void Uninstall();
};
