// Window DCs: each window keeps an image of its client area; GetDC and
// BeginPaint draw on it (BeginPaint clipped to what was invalid), and the
// record of the last such DC stays with the window. A snapshot composes a
// window's image with its visible children's.

#include "platform/gdi/GdiInternal.h"
#include "platform/ui/UiState.h"

#include "platform/kernel/Files.h"
#include "platform/kernel/Kernel.h"

#include <algorithm>

using namespace KVTPlatform::Gdi;
using KVTPlatform::Ui::State;
using KVTPlatform::Ui::Window;

namespace {

constexpr int MaxSide = 32767;
constexpr std::int64_t MaxPixels = std::int64_t{1} << 26;

RECT clientOf(const Window& w) { return RECT{0, 0, w.rect.right - w.rect.left, w.rect.bottom - w.rect.top}; }

// The window's image, made or remade to its client size (under the lock).
std::shared_ptr<Surface> surfaceLocked(Window& w)
{
    const RECT c = clientOf(w);
    if (c.right < 1 || c.bottom < 1 || c.right > MaxSide || c.bottom > MaxSide ||
        std::int64_t{c.right} * c.bottom > MaxPixels) {
        w.surface.reset();
        return nullptr;
    }
    if (!w.surface || w.surface->width != c.right || w.surface->height != c.bottom)
        w.surface = std::make_shared<Surface>(c.right, c.bottom);
    return w.surface;
}

// The calling thread's own window.
std::shared_ptr<Window> ownedWindow(HWND window)
{
    auto w = KVTPlatform::Ui::lockedWindow(window);
    if (!w || w->owner.lock() != KVTPlatform::Ui::currentQueue()) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    return w;
}

HDC windowDc(const std::shared_ptr<Window>& w, const RECT* paint)
{
    auto dc = std::make_shared<Dc>();
    dc->type = Dc::Type::Window;
    dc->window = w->handle;
    RECT clip;
    {
        std::lock_guard<std::mutex> hold(KVTPlatform::Ui::state().mutex);
        dc->surface = surfaceLocked(*w);
        clip = clientOf(*w);
    }
    dc->record->width = clip.right;
    dc->record->height = clip.bottom;
    if (paint != nullptr)
        clip = *paint;
    dc->painting = paint != nullptr;
    return MakeDc(std::move(dc), clip);
}

void keepRecord(HWND window, HDC dc)
{
    auto d = DcOf(dc);
    if (!d || d->type != Dc::Type::Window || d->window != window)
        return;
    auto record = EndDc(dc);
    if (auto w = KVTPlatform::Ui::lockedWindow(window)) {
        std::lock_guard<std::mutex> hold(KVTPlatform::Ui::state().mutex);
        w->lastPaint = std::move(record);
    }
}

void compose(State& s, const Window& w, Surface& out, LONG x, LONG y, RECT clip)
{
    if (w.surface) {
        const Surface& in = *w.surface;
        const LONG l = std::max(clip.left, x), t = std::max(clip.top, y);
        const LONG r = std::min(clip.right, x + in.width), b = std::min(clip.bottom, y + in.height);
        for (LONG row = t; row < b; ++row)
            std::copy(in.row(row - y) + (l - x), in.row(row - y) + (r - x), out.row(row) + l);
    }
    for (HWND h : w.children) {
        auto c = KVTPlatform::Ui::windowOf(s, h);
        if (!c || !(c->style & WS_VISIBLE))
            continue;
        const LONG cx = x + c->rect.left, cy = y + c->rect.top;
        const RECT inner{std::max(clip.left, cx), std::max(clip.top, cy),
                         std::min(clip.right, cx + (c->rect.right - c->rect.left)),
                         std::min(clip.bottom, cy + (c->rect.bottom - c->rect.top))};
        if (inner.right > inner.left && inner.bottom > inner.top)
            compose(s, *c, out, cx, cy, inner);
    }
}

} // namespace

namespace KVTPlatform::Ui {

std::vector<HWND> treeOf(HWND window)
{
    State& s = state();
    std::lock_guard<std::mutex> hold(s.mutex);
    std::vector<HWND> out;
    if (!windowOf(s, window))
        return out;
    out.push_back(window);
    for (std::size_t i = 0; i < out.size(); ++i)
        if (auto w = windowOf(s, out[i]))
            out.insert(out.end(), w->children.begin(), w->children.end());
    return out;
}

} // namespace KVTPlatform::Ui

HDC GetDC(HWND window)
{
    if (window == nullptr) {
        auto dc = std::make_shared<Dc>();
        return MakeDc(std::move(dc), RECT{0, 0, 0, 0});
    }
    auto w = ownedWindow(window);
    return w ? windowDc(w, nullptr) : nullptr;
}

int ReleaseDC(HWND window, HDC dc)
{
    auto d = DcOf(dc);
    if (!d || (d->type != Dc::Type::Window && d->type != Dc::Type::Screen) || d->painting)
        return 0;
    if (d->type == Dc::Type::Screen) {
        EndDc(dc);
        return 1;
    }
    keepRecord(window, dc);
    return 1;
}

HDC BeginPaint(HWND window, PAINTSTRUCT* paint)
{
    auto w = ownedWindow(window);
    if (!w || paint == nullptr)
        return nullptr;
    RECT region{0, 0, 0, 0};
    bool erase = false;
    {
        std::lock_guard<std::mutex> hold(KVTPlatform::Ui::state().mutex);
        if (w->pending && w->invalid) {
            const RECT& a = w->pendingRect;
            const RECT& b = w->invalidRect;
            region = RECT{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
                          std::max(a.bottom, b.bottom)};
        } else if (w->pending) {
            region = w->pendingRect;
        } else if (w->invalid) {
            region = w->invalidRect;
        }
        erase = (w->pending && w->pendingErase) || (w->invalid && w->invalidErase);
        w->pending = w->invalid = w->pendingErase = w->invalidErase = false;
    }
    *paint = PAINTSTRUCT{};
    paint->hdc = windowDc(w, &region);
    paint->rcPaint = region;
    paint->fErase = erase ? TRUE : FALSE;
    if (erase && SendMessageW(window, WM_ERASEBKGND, reinterpret_cast<WPARAM>(paint->hdc), 0) != 0)
        paint->fErase = FALSE;
    return paint->hdc;
}

BOOL EndPaint(HWND window, const PAINTSTRUCT* paint)
{
    if (paint == nullptr)
        return FALSE;
    keepRecord(window, paint->hdc);
    return TRUE;
}

namespace KVTPlatform {

GdiRecordPtr LastPaintOf(HWND window)
{
    auto w = Ui::lockedWindow(window);
    if (!w)
        return nullptr;
    std::lock_guard<std::mutex> hold(Ui::state().mutex);
    return w->lastPaint;
}

BOOL WriteWindowPng(HWND window, const wchar_t* path, OutputExisting existing)
{
    if (!ownedWindow(window))
        return FALSE;
    // Whatever is waiting to be painted is painted first.
    for (HWND h : Ui::treeOf(window)) {
        bool due;
        {
            State& s = Ui::state();
            std::lock_guard<std::mutex> hold(s.mutex);
            auto w = Ui::windowOf(s, h);
            due = w && w->invalid && Ui::visibleLocked(s, *w);
        }
        if (due)
            UpdateWindow(h);
    }
    State& s = Ui::state();
    std::unique_ptr<Surface> image;
    {
        std::lock_guard<std::mutex> hold(s.mutex);
        auto w = Ui::windowOf(s, window);
        if (!w)
            return FALSE;
        const RECT c = clientOf(*w);
        if (c.right < 1 || c.bottom < 1 || c.right > MaxSide || c.bottom > MaxSide ||
            std::int64_t{c.right} * c.bottom > MaxPixels)
            return FALSE;
        image = std::make_unique<Surface>(c.right, c.bottom);
        compose(s, *w, *image, 0, 0, c);
    }
    return WritePngFile(*image, path == nullptr ? std::string() : NativePath(path), existing) ? TRUE : FALSE;
}

} // namespace KVTPlatform
