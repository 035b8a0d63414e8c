#include "EnsembleViewer/printing/siblings/PrintStandIns.h"

#include "EnsembleViewer/OvUtil/StringUtil.h"
#include "kvt/package/Paper.h"
#include "EnsembleViewer/shell/ModuleMessages.h"
#include "platform/kernel/Files.h"
#include "platform/kernel/Kernel.h"
#include "platform/ui/MessageLoop.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// As printf's "%g" writes it, without printf's cost (it is recorded for
// every page a preview lays out).
std::string text(double value)
{
    char buffer[32];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 6);
    return error == std::errc() ? std::string(buffer, end) : std::string();
}

std::wstring idOf(OvSection* section)
{
    KVTCore::KVTString id;
    if (section == nullptr || FAILED(section->getId(id)))
        return {};
    return OvUtil::TextOf(id);
}

LONG clampPixels(double v) { return static_cast<LONG>(std::max(-1e8, std::min(1e8, v))); }

std::wstring WideName(const std::string& name)
{
    return KVTPlatform::WidePath(name);
}

} // namespace

COLORREF OvPrintKindColor(OvPrintKind kind)
{
    switch (kind) {
    case OvPrintKind::Sheet: return RGB(200, 0, 0);
    case OvPrintKind::Model: return RGB(0, 160, 0);
    case OvPrintKind::Data: return RGB(0, 0, 200);
    }
    return 0;
}

const wchar_t* OvPrintKindType(OvPrintKind kind)
{
    switch (kind) {
    case OvPrintKind::Sheet: return L"com.orvane.kvt.lamina";
    case OvPrintKind::Model: return L"com.orvane.kvt.corpus";
    case OvPrintKind::Data: return L"com.orvane.kvt.Data";
    }
    return L"";
}

OvSectionPage OvSectionPageOf(OvSection* section, OvPrintKind kind, OvSection* shownAs)
{
    OvSectionPage page;
    page.kind = kind;
    // The stand-ins' own name, as their screen picture reads it, asked
    // without a call on the viewer's section.
    if (auto* shown = dynamic_cast<RecordingSection*>(shownAs))
        page.id = WideName(shown->name());
    else
        page.id = idOf(shownAs != nullptr ? shownAs : section);
    auto* recording = dynamic_cast<RecordingSection*>(section);
    if (recording == nullptr)
        return page;
    page.title = OvUtil::TextOf(recording->shownTitle());
    if (page.title.empty())
        page.title = page.id;
    const RecordingSection::Held& held = recording->heldOrNone();
    const std::wstring& source = held.sourcePath.empty() ? recording->packagePath() : held.sourcePath;
    page.footer = source.substr(source.find_last_of(L"/\\") + 1);
    KVTToolkit::KVTSection* stored =
        recording->toolkitSection() != nullptr ? recording->toolkitSection() : recording->givenToolkitSection;
    if (const KVTToolkit::KVTPaper* paper = recording->paper()) {
        page.paperWidth = paper->width();
        page.paperHeight = paper->height();
    }
    auto* viewer = dynamic_cast<RecordingSection*>(shownAs);
    // Listed as the viewer's section lists them: the snapshot's entries are
    // named anew at every print.
    if (kind == OvPrintKind::Data)
        page.rows = OvGridPlaceholder::RowsOf(viewer != nullptr && viewer->toolkitSection() != nullptr
                                                  ? viewer->toolkitSection()
                                                  : stored);
    // The overlay from the package the section was read from: a printed
    // section's is the snapshot.
    const std::wstring& package = held.snapshotPath.empty() ? recording->packagePath() : held.snapshotPath;
    if (kind == OvPrintKind::Sheet && stored != nullptr && !package.empty()) {
        // Reported as the viewer's section names it: the snapshot is no
        // file the user knows, nor are the entry names it was saved under.
        std::string reportedAs;
        if (viewer != nullptr && viewer->toolkitSection() != nullptr && !viewer->packagePath().empty())
            reportedAs = OvSheetOverlayName(*viewer->toolkitSection(), KVTCore::KVTString(viewer->packagePath().c_str()));
        page.overlay = OvReadSheetOverlay(*stored, KVTCore::KVTString(package.c_str()),
                                          KVTCore::KVTString(recording->packagePassword.c_str()), reportedAs);
    }
    return page;
}

namespace {

// A font `height` pixels high selected into the DC while it lives.
class PageFont {
public:
    PageFont(HDC dc, LONG height, bool bold = false) : _dc(dc)
    {
        LOGFONTW font{};
        font.lfHeight = std::max<LONG>(8, height);
        font.lfWeight = bold ? 700 : 400;
        _font = CreateFontIndirectW(&font);
        _old = SelectObject(dc, _font);
    }
    ~PageFont()
    {
        SelectObject(_dc, _old);
        DeleteObject(_font);
    }
    PageFont(const PageFont&) = delete;
    PageFont& operator=(const PageFont&) = delete;

private:
    HDC _dc;
    HFONT _font;
    HGDIOBJ _old;
};

} // namespace

void OvPaintSectionPage(HDC dc, const RECT& sheet, double ppi, const OvSectionPage& page, bool paper)
{
    if (paper)
        OvPlaceholderFill(dc, sheet, RGB(255, 255, 255));
    const LONG inch = clampPixels(ppi);
    // Lines a fiftieth of an inch wide still show on a page seen at 50 dpi.
    const int line = static_cast<int>(std::max<LONG>(1, inch / 50));
    const LONG margin = std::max<LONG>(1, inch / 2);
    const RECT area{sheet.left + margin, sheet.top + margin, sheet.right - margin, sheet.bottom - margin};
    const std::wstring& title = page.title.empty() ? page.id : page.title;
    SetBkMode(dc, TRANSPARENT);
    if (page.kind == OvPrintKind::Sheet) {
        // The sheet's paper fitted on the page, the band with the title over
        // its top, the overlay fitted below the band, and its outline.
        const RECT sheetPaper = OvPlaceholderPaper(area, page.paperWidth, page.paperHeight, 1.0);
        if (!paper) // on the paper just filled it is white already
            OvPlaceholderFill(dc, sheetPaper, RGB(255, 255, 255));
        const LONG height = sheetPaper.bottom - sheetPaper.top;
        const LONG band = std::min<LONG>(height, std::max<LONG>(inch / 3, height / 10));
        OvDrawOverlay(dc, RECT{sheetPaper.left, sheetPaper.top + band, sheetPaper.right, sheetPaper.bottom},
                      page.overlay);
        PageFont font(dc, band / 2, true);
        OvPlaceholderBand(dc, RECT{sheetPaper.left, sheetPaper.top, sheetPaper.right, sheetPaper.top + band}, page.id,
                          title);
        OvPlaceholderFrame(dc, sheetPaper, RGB(0, 0, 0), line);
    } else {
        const LONG band = std::min<LONG>(area.bottom - area.top, std::max<LONG>(8, inch / 3));
        if (page.kind == OvPrintKind::Model) {
            OvPlaceholderCube(dc, RECT{area.left, area.top + band, area.right, area.bottom},
                              OvPlaceholderBandColor(page.id), line * 2);
            PageFont font(dc, band / 2, true);
            OvPlaceholderBand(dc, RECT{area.left, area.top, area.right, area.top + band}, page.id, title);
        } else {
            const LONG scale = std::max<LONG>(1, inch / 96);
            PageFont font(dc, OvGridPlaceholder::RowHeight * scale * 6 / 10);
            OvGridPlaceholder::PaintTable(dc, area, page.id, title, page.rows, scale);
        }
        OvPlaceholderFrame(dc, area, RGB(0, 0, 0), line);
    }
    // The package's name at the foot of the page, where the margin has room.
    if (!page.footer.empty() && margin >= 8) {
        PageFont font(dc, margin / 3);
        SetTextColor(dc, RGB(0, 0, 0));
        RECT foot{area.left, area.bottom + margin / 8, area.right, sheet.bottom - margin / 4};
        DrawTextW(dc, page.footer.c_str(), static_cast<int>(page.footer.size()), &foot,
                  DT_LEFT | DT_TOP | DT_SINGLELINE | DT_END_ELLIPSIS);
    }
}

// ---- print presenters ----

RecordingPrintPresenter::RecordingPrintPresenter(OvCallLog& log, std::string name, OvPrintKind k,
                                                 CommonPrintProperties* s)
    : OvRecorder(log, std::move(name)), kind(k), settings(s)
{
}

HRESULT RecordingPrintPresenter::loadSection(OvSection* loaded, std::int32_t flags)
{
    section = loaded;
    return _record("loadSection", OvLogText(idOf(loaded)) + " " + std::to_string(flags));
}

void RecordingPrintPresenter::setProperties(CommonPrintProperties* s)
{
    settings = s;
    _record("setProperties");
}

void RecordingPrintPresenter::setPrinterDC(HDC dc)
{
    printer = dc;
    _record("setPrinterDC");
}

void RecordingPrintPresenter::endSection()
{
    section = nullptr;
    _record("endSection");
}

HRESULT RecordingPrintPresenter::printSection()
{
    const HRESULT hr = _record("printSection", OvLogText(idOf(section)));
    if (FAILED(hr) || printer == nullptr)
        return FAILED(hr) ? hr : E_FAIL;
    if (StartPage(printer) <= 0)
        return E_FAIL;
    const LONG ox = GetDeviceCaps(printer, PHYSICALOFFSETX), oy = GetDeviceCaps(printer, PHYSICALOFFSETY);
    const RECT sheet{-ox, -oy, GetDeviceCaps(printer, PHYSICALWIDTH) - ox, GetDeviceCaps(printer, PHYSICALHEIGHT) - oy};
    OvSection* shownAs = loader != nullptr ? loader->viewerSectionOf(section) : nullptr;
    OvPaintSectionPage(printer, sheet, GetDeviceCaps(printer, LOGPIXELSX), OvSectionPageOf(section, kind, shownAs),
                       false);
    ++pagesPrinted;
    return EndPage(printer) > 0 ? S_OK : E_FAIL;
}

void RecordingPrintPresenter::setLoader(OvPrintDocumentLoader* l)
{
    loader = l;
    _record("setLoader");
}

void RecordingPrintPresenter::applyModelView(OvSection* printSection, void* modelView, OvSection* viewerSection)
{
    (void)modelView;
    _record("applyModelView", OvLogText(idOf(printSection)) + " " + OvLogText(idOf(viewerSection)));
}

// ---- the load worker ----

namespace {

// How long a waiting side looks before it sleeps: longer than a load of the
// stand-in and the gap between two pages shown in a row, short beside what
// a sleep and a wake cost on a busy machine.
constexpr std::chrono::microseconds LookBeforeSleep{100};

// Whether `ready` comes true within `budget`, looking without giving up the
// processor, and only while the other side (`peer`, the processor it ran on
// last, -1 while it sleeps) runs on another processor: on the same one a
// look only keeps it from running, and giving the processor up lets any
// other program in for a whole time slice on a busy machine, where a sleep
// is woken first.
template <class Ready>
bool readyWithin(std::chrono::microseconds budget, const Ready& ready, std::atomic<int>& mine,
                 const std::atomic<int>& peer)
{
    const auto end = std::chrono::steady_clock::now() + budget;
    for (;;) {
        for (int i = 0; i < 16; ++i) {
            if (ready())
                return true;
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
        }
        const int here = sched_getcpu();
        if (mine.load(std::memory_order_relaxed) != here)
            mine.store(here, std::memory_order_relaxed);
        const int there = peer.load(std::memory_order_relaxed);
        if (there == here || there < 0 || std::chrono::steady_clock::now() >= end)
            return ready();
    }
}

} // namespace

OvSchedulingAttributes OvSchedulingAttributesOf(int thread)
{
    OvSchedulingAttributes attributes{};
    if (syscall(SYS_sched_getattr, thread, &attributes, sizeof attributes, 0) != 0)
        return OvSchedulingAttributes{};
    return attributes;
}

// The kernel's reset-on-fork flag, the one flag a read record carries back.
constexpr std::uint64_t ResetOnFork = 0x01;

bool OvAskShortTimeSlices()
{
    // Woken on a processor another program holds, a thread with the
    // shortest slice runs at once rather than when that program's slice
    // ends, so a hand-over on a busy machine waits microseconds, not
    // milliseconds. A kernel without the attribute keeps its default. The
    // kernel takes the whole record, so everything but the slice goes back
    // as it was read (the nice value, reset-on-fork); a thread the host or
    // the user put under another policy keeps it and its slice.
    OvSchedulingAttributes attributes{};
    if (syscall(SYS_sched_getattr, 0, &attributes, sizeof attributes, 0) != 0 ||
        attributes.sched_policy != SCHED_OTHER)
        return false;
    attributes.size = sizeof attributes;
    attributes.sched_flags &= ResetOnFork;
    attributes.sched_runtime = OvShortestTimeSlice;
    return syscall(SYS_sched_setattr, 0, &attributes, 0) == 0;
}

OvLoadWorker::~OvLoadWorker()
{
    {
        std::lock_guard<std::mutex> hold(_mutex);
        _ending.store(true);
    }
    _wake.notify_one();
    if (_thread.joinable())
        _thread.join();
}

void OvLoadWorker::run(std::function<void()> job)
{
    {
        std::lock_guard<std::mutex> hold(_mutex);
        _jobs.push_back(std::move(job));
        _queued.fetch_add(1);
        processors.caller.store(sched_getcpu(), std::memory_order_relaxed);
        if (!_thread.joinable())
            _thread = std::thread([this] { _loop(); });
    }
    _wake.notify_one(); // no call into the kernel while the worker is looking
}

void OvLoadWorker::_loop()
{
    OvAskShortTimeSlices();
    std::unique_lock<std::mutex> hold(_mutex);
    for (;;) {
        if (_jobs.empty() && !_ending.load()) {
            hold.unlock();
            readyWithin(LookBeforeSleep, [this] { return _queued.load() != 0 || _ending.load(); }, processors.worker,
                        processors.caller);
            hold.lock();
            if (_jobs.empty() && !_ending.load()) {
                processors.worker.store(-1, std::memory_order_relaxed);
                _wake.wait(hold, [this] { return _ending.load() || !_jobs.empty(); });
                // Running again: the caller may look for this job's end.
                processors.worker.store(sched_getcpu(), std::memory_order_relaxed);
            }
        }
        if (_jobs.empty())
            return; // ending, and nothing left to run
        std::function<void()> job = std::move(_jobs.front());
        _jobs.pop_front();
        _queued.fetch_sub(1);
        hold.unlock();
        job();
        job = nullptr;
        hold.lock();
    }
}

// ---- preview presenters ----

RecordingPreviewPresenter::RecordingPreviewPresenter(OvCallLog& log, std::string name, OvPrintKind k,
                                                     CommonPrintProperties* s)
    : OvRecorder(log, std::move(name)), kind(k), settings(s)
{
    if (kind != OvPrintKind::Sheet)
        units = 2, paperWidth = 210, paperHeight = 297;
}

HRESULT RecordingPreviewPresenter::loadSection(OvSection* loaded, std::int32_t flags)
{
    const HRESULT hr = _record("loadSection", OvLogText(idOf(loaded)) + " " + std::to_string(flags));
    if (FAILED(hr))
        return hr;
    section = loaded;
    ++loads;
    _cancel.store(false);
    if (loaded == nullptr) {
        page = OvSectionPageOf(loaded, kind);
        return S_OK;
    }
    // The load: its messages come from the worker, on the section's dispatcher.
    // What both threads touch lives as long as the later of them needs it.
    // The event is made only for a wait with a message loop: whichever of the
    // two sees the other's mark last signals or skips it.
    struct Load {
        std::atomic<bool> finished{false}, aborted{false};
        std::atomic<HANDLE> done{nullptr};
        ~Load()
        {
            if (HANDLE made = done.load())
                CloseHandle(made);
        }
    };
    const auto load = std::make_shared<Load>();
    _worker.run([this, loaded, load] {
        SectionLoadBeginMessage begin;
        loaded->dispatch(begin, nullptr);
        for (int step = 0; step < progressSteps; ++step) {
            if (duringLoad)
                duringLoad(step);
            if (_cancel.load()) {
                load->aborted.store(true);
                break;
            }
            SectionProgressMessage progress(100 * (step + 1) / std::max(1, progressSteps),
                                            reinterpret_cast<OvSectionKey>(loaded));
            loaded->dispatch(progress, nullptr);
        }
        SectionLoadEndMessage end;
        loaded->dispatch(end, nullptr);
        load->finished.store(true);
        if (HANDLE waited = load->done.load())
            SetEvent(waited);
    });
    // What the page shows is read meanwhile.
    page = OvSectionPageOf(loaded, kind);
    // A load over in microseconds is met without a sleep and a wake; one
    // that takes longer keeps the dialog live (and its stop button working).
    if (!readyWithin(LookBeforeSleep, [&] { return load->finished.load(); }, _worker.processors.caller,
                     _worker.processors.worker)) {
        HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        load->done.store(done);
        while (!load->finished.load())
            KVTPlatform::WaitWithMessageLoop(done, 10000);
    }
    if (load->aborted.load()) {
        _record("aborted");
        return E_ABORT;
    }
    return S_OK;
}

void RecordingPreviewPresenter::attachWindow(HWND preview)
{
    window = preview;
    _record("attachWindow");
}

void RecordingPreviewPresenter::paint(HDC dc)
{
    RECT client{};
    GetClientRect(window, &client);
    // The window is the page; an inch is its width over the paper's.
    const double widthInches = units == 1 ? paperWidth : paperWidth / 25.4;
    const double ppi = widthInches > 0 ? (client.right - client.left) / widthInches : 0;
    OvPaintSectionPage(dc, client, ppi, page, true);
}

void RecordingPreviewPresenter::draw()
{
    _record("draw");
    if (window == nullptr)
        return;
    HDC dc = GetDC(window);
    paint(dc);
    ReleaseDC(window, dc);
}

void RecordingPreviewPresenter::setSize(std::int32_t w, std::int32_t h)
{
    width = w, height = h;
    _record("setSize", std::to_string(w) + "," + std::to_string(h));
}

std::int32_t RecordingPreviewPresenter::paperUnits()
{
    _record("paperUnits");
    return units;
}

HRESULT RecordingPreviewPresenter::paperSize(double* w, double* h)
{
    const HRESULT hr = _record("paperSize");
    if (SUCCEEDED(hr))
        *w = paperWidth, *h = paperHeight;
    return hr;
}

void RecordingPreviewPresenter::clipRect(double* x0, double* y0, double* x1, double* y1)
{
    _record("clipRect");
    *x0 = clip[0], *y0 = clip[1], *x1 = clip[2], *y1 = clip[3];
}

void RecordingPreviewPresenter::viewExtents(double* x0, double* y0, double* x1, double* y1)
{
    _record("viewExtents");
    *x0 = view[0], *y0 = view[1], *x1 = view[2], *y1 = view[3];
}

void RecordingPreviewPresenter::toPreviewPixels(double* x, double* y)
{
    // Paper units to preview pixels over the page set last.
    const double sx = paperWidth != 0 ? (pageRect[1] - pageRect[0]) / paperWidth : 0;
    const double sy = paperHeight != 0 ? (pageRect[3] - pageRect[2]) / paperHeight : 0;
    *x = pageRect[0] + *x * sx;
    *y = pageRect[2] + *y * sy;
    _record("toPreviewPixels");
}

void RecordingPreviewPresenter::setPageRect(double left, double right, double top, double bottom)
{
    pageRect[0] = left, pageRect[1] = right, pageRect[2] = top, pageRect[3] = bottom;
    _record("setPageRect", text(left) + "," + text(right) + "," + text(top) + "," + text(bottom));
}

void RecordingPreviewPresenter::setDrawingWindow(double x0, double y0, double x1, double y1)
{
    drawingWindow[0] = x0, drawingWindow[1] = y0, drawingWindow[2] = x1, drawingWindow[3] = y1;
    _record("setDrawingWindow", text(x0) + "," + text(y0) + "," + text(x1) + "," + text(y1));
}

HRESULT RecordingPreviewPresenter::checkSettings(CommonPrintProperties* s)
{
    (void)s;
    const HRESULT hr = _record("checkSettings");
    return FAILED(hr) ? hr : checkAnswer;
}

void RecordingPreviewPresenter::tiles(std::int32_t* c, std::int32_t* r, std::int32_t* other)
{
    _record("tiles");
    *c = columns, *r = rows, *other = 0;
}

HRESULT RecordingPreviewPresenter::fitInfo(std::int32_t which, OvFitRecord* out)
{
    const HRESULT hr = _record("fitInfo", std::to_string(which));
    if (SUCCEEDED(hr) && out != nullptr)
        *out = fit;
    return hr;
}

void RecordingPreviewPresenter::applySettings(CommonPrintProperties* s)
{
    (void)s;
    _record("applySettings");
}

void RecordingPreviewPresenter::cancelLoad()
{
    _cancel.store(true);
    _record("cancelLoad");
}

void RecordingPreviewPresenter::applyPageSettings(CommonPrintProperties* s)
{
    (void)s;
    _record("applyPageSettings");
}

// ---- factories ----

PrintPresenter* RecordingPrintPresenterFactory::build(IOvEnsembleViewer* viewer, CommonPrintProperties* settings)
{
    (void)viewer;
    const std::string made = _next();
    return made.empty() ? nullptr : new RecordingPrintPresenter(log(), made, _kind, settings);
}

namespace {

std::mutex installMutex;
OvCallLog* installedLog = nullptr;
std::function<void(RecordingPreviewPresenter&)> installedAdjust;

RecordingPreviewPresenter* previewOf(const std::string& name, OvPrintKind kind, CommonPrintProperties* settings)
{
    std::lock_guard<std::mutex> hold(installMutex);
    if (installedLog == nullptr)
        return nullptr;
    auto* made = new RecordingPreviewPresenter(*installedLog, name, kind, settings);
    if (installedAdjust)
        installedAdjust(*made);
    return made;
}

} // namespace

PreviewPresenter* RecordingPreviewPresenterFactory::build(IOvEnsembleViewer* viewer, CommonPrintProperties* settings)
{
    (void)viewer;
    const std::string made = _next();
    return made.empty() ? nullptr : previewOf(made, _kind, settings);
}

void OvPrintSiblings::Install(OvCallLog& log, std::function<void(RecordingPreviewPresenter&)> adjust)
{
    {
        std::lock_guard<std::mutex> hold(installMutex);
        installedLog = &log;
        installedAdjust = std::move(adjust);
    }
    static const std::string names[] = {"sheets", "models", "grid"};
    SetPrintPresenterFactoryCreator([](OvPresenterModule module) -> PrintPresenterFactory* {
        std::lock_guard<std::mutex> hold(installMutex);
        const auto kind = static_cast<OvPrintKind>(static_cast<int>(module));
        return installedLog == nullptr ? nullptr
                                       : new RecordingPrintPresenterFactory(*installedLog, names[static_cast<int>(module)],
                                                                            kind);
    });
    SetPreviewPresenterFactoryCreator([](OvPresenterModule module) -> PreviewPresenterFactory* {
        std::lock_guard<std::mutex> hold(installMutex);
        if (installedLog == nullptr || module == OvPresenterModule::Grid)
            return nullptr; // the grid module exports build and type only
        return new RecordingPreviewPresenterFactory(*installedLog, names[static_cast<int>(module)],
                                                    static_cast<OvPrintKind>(static_cast<int>(module)));
    });
    OvGridPreviewExports grid;
    grid.build = [](IOvEnsembleViewer*, CommonPrintProperties* settings) -> PreviewPresenter* {
        static std::atomic<int> made{0};
        return previewOf("grid." + std::to_string(++made), OvPrintKind::Data, settings);
    };
    grid.type = [] { return OvPrintKindType(OvPrintKind::Data); };
    SetGridPreviewExports(grid);
}

void OvPrintSiblings::Uninstall()
{
    SetPrintPresenterFactoryCreator(nullptr);
    SetPreviewPresenterFactoryCreator(nullptr);
    SetGridPreviewExports({});
    std::lock_guard<std::mutex> hold(installMutex);
    installedLog = nullptr;
    installedAdjust = nullptr;
}
