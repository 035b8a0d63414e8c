#include "EnsembleViewer/printing/siblings/PrintStandIns.h"

#include "EnsembleViewer/OvUtil/StringUtil.h"
#include "EnsembleViewer/shell/ModuleMessages.h"
#include "platform/kernel/Kernel.h"
#include "platform/ui/MessageLoop.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <thread>

namespace {

std::string text(double value)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%g", value);
    return buffer;
}

std::string narrow(const std::wstring& wide)
{
    std::string out;
    for (wchar_t c : wide)
        out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return out;
}

std::wstring idOf(OvSection* section)
{
    KVTCore::KVTString id;
    if (section == nullptr || FAILED(section->getId(id)))
        return {};
    return OvUtil::TextOf(id);
}

LONG clampPixels(double v) { return static_cast<LONG>(std::max(-1e8, std::min(1e8, v))); }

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

void OvPaintSectionPage(HDC dc, const RECT& sheet, double ppi, OvPrintKind kind, const std::wstring& title, bool paper)
{
    if (paper) {
        HBRUSH white = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
        FillRect(dc, &sheet, white);
    }
    const HGDIOBJ oldPen = SelectObject(dc, GetStockObject(BLACK_PEN));
    const HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(NULL_BRUSH));
    Rectangle(dc, sheet.left, sheet.top, sheet.right, sheet.bottom);
    const LONG inch = clampPixels(ppi);
    // The title inside the square's row, right of it, scaled to the page.
    LOGFONTW font{};
    font.lfHeight = std::max<LONG>(8, inch / 4);
    HFONT titleFont = CreateFontIndirectW(&font);
    const HGDIOBJ oldFont = SelectObject(dc, titleFont);
    SetBkMode(dc, TRANSPARENT);
    TextOutW(dc, sheet.left + 2 * inch + inch / 4, sheet.top + inch, title.c_str(), static_cast<int>(title.size()));
    SelectObject(dc, oldFont);
    DeleteObject(titleFont);
    HBRUSH square = CreateSolidBrush(OvPrintKindColor(kind));
    const RECT box{sheet.left + inch, sheet.top + inch, sheet.left + 2 * inch, sheet.top + 2 * inch};
    FillRect(dc, &box, square);
    DeleteObject(square);
    SelectObject(dc, oldBrush);
    SelectObject(dc, oldPen);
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
    return _record("loadSection", narrow(idOf(loaded)) + " " + std::to_string(flags));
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
    const HRESULT hr = _record("printSection", narrow(idOf(section)));
    if (FAILED(hr) || printer == nullptr)
        return FAILED(hr) ? hr : E_FAIL;
    if (StartPage(printer) <= 0)
        return E_FAIL;
    const LONG ox = GetDeviceCaps(printer, PHYSICALOFFSETX), oy = GetDeviceCaps(printer, PHYSICALOFFSETY);
    const RECT sheet{-ox, -oy, GetDeviceCaps(printer, PHYSICALWIDTH) - ox, GetDeviceCaps(printer, PHYSICALHEIGHT) - oy};
    OvPaintSectionPage(printer, sheet, GetDeviceCaps(printer, LOGPIXELSX), kind, idOf(section), false);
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
    _record("applyModelView", narrow(idOf(printSection)) + " " + narrow(idOf(viewerSection)));
}

// ---- the load worker ----

OvLoadWorker::~OvLoadWorker()
{
    {
        std::lock_guard<std::mutex> hold(_mutex);
        _ending = true;
    }
    _wake.notify_one();
    if (_thread.joinable())
        _thread.join();
}

void OvLoadWorker::run(std::function<void()> job)
{
    std::lock_guard<std::mutex> hold(_mutex);
    _jobs.push_back(std::move(job));
    if (!_thread.joinable())
        _thread = std::thread([this] { _loop(); });
    _wake.notify_one();
}

void OvLoadWorker::_loop()
{
    std::unique_lock<std::mutex> hold(_mutex);
    for (;;) {
        _wake.wait(hold, [this] { return _ending || !_jobs.empty(); });
        if (_jobs.empty())
            return; // ending, and nothing left to run
        std::function<void()> job = std::move(_jobs.front());
        _jobs.pop_front();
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
    const HRESULT hr = _record("loadSection", narrow(idOf(loaded)) + " " + std::to_string(flags));
    if (FAILED(hr))
        return hr;
    section = loaded;
    title = idOf(loaded);
    ++loads;
    _cancel.store(false);
    if (loaded == nullptr)
        return S_OK;
    // The load: its messages come from the worker, on the section's dispatcher.
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::atomic<bool> aborted{false};
    _worker.run([&, done] {
        SectionLoadBeginMessage begin;
        loaded->dispatch(begin, nullptr);
        for (int step = 0; step < progressSteps; ++step) {
            if (duringLoad)
                duringLoad(step);
            if (_cancel.load()) {
                aborted.store(true);
                break;
            }
            SectionProgressMessage progress(100 * (step + 1) / std::max(1, progressSteps),
                                            reinterpret_cast<OvSectionKey>(loaded));
            loaded->dispatch(progress, nullptr);
        }
        SectionLoadEndMessage end;
        loaded->dispatch(end, nullptr);
        SetEvent(done); // the last touch of this frame's variables
    });
    while (WaitForSingleObject(done, 0) != WAIT_OBJECT_0)
        KVTPlatform::WaitWithMessageLoop(done, 10000);
    CloseHandle(done);
    if (aborted.load()) {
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
    OvPaintSectionPage(dc, client, ppi, kind, title, true);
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
