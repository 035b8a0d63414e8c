// Device contexts: the selected objects and drawing state, the record of
// calls, and the drawing calls, each resolved into an op that is recorded
// and then drawn on the DC's target.

#include "platform/gdi/GdiInternal.h"

#include "platform/kernel/Kernel.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <new>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace KVTPlatform::Gdi {

namespace {

// MakeDc copies this into each new DC, so a change affects only DCs made later.
std::atomic<bool> recordsKept{true};

// Half the range, so that the width of Everywhere, 2 x Far, still fits a LONG.
constexpr LONG Far = std::numeric_limits<LONG>::max() / 2;
constexpr RECT Everywhere{-Far, -Far, Far, Far};

// Rectangles that do not meet give an empty one, never a reversed one: 0 to 10 with 20 to 30 gives
// 20 to 20. StretchBlt relies on this when it sizes its pixel buffer.
RECT intersect(const RECT& a, const RECT& b)
{
    RECT r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
    if (r.right < r.left)
        r.right = r.left;
    if (r.bottom < r.top)
        r.bottom = r.top;
    return r;
}

// Counts in how many current and saved DC states an object is selected. The caller holds the table
// lock; a handle without an object is passed over.
void select(Table& t, HGDIOBJ handle, int delta)
{
    if (auto o = objectOf(handle))
        o->selections += delta;
    (void)t;
}

// Each +1 made for a state, in MakeDc or SaveDC, needs one -1 when that state goes, in RestoreDC
// or EndDc. Otherwise a bitmap would look selected for good and no other DC could take it.
void selectAll(Table& t, const DcState& s, int delta)
{
    for (HGDIOBJ h : {s.pen, s.brush, s.font, s.bitmap})
        if (h != nullptr)
            select(t, h, delta);
}

// Copies of the selected objects, read under the lock.
struct Resolved {
    Pen pen;
    Brush brush;
    LOGFONTW font{};
};

// Reads the values that holdValue stored on selection, so a drawing call needs no table lookup for
// its pen, brush or font.
Resolved resolve(const Dc& dc) { return Resolved{dc.state.penValue, dc.state.brushValue, dc.state.fontValue}; }

// Keeps the slot's object value in the state (under the table lock).
void holdValue(DcState& s, const Object& o)
{
    switch (o.kind) {
    case Kind::Pen: s.penValue = o.pen; break;
    case Kind::Brush: s.brushValue = o.brush; break;
    case Kind::Font: s.fontValue = o.font.log; break;
    default: break;
    }
}

// A brush handle as FillRect takes it: an object or a system colour + 1.
bool brushOf(HBRUSH handle, Brush& out)
{
    const auto value = reinterpret_cast<std::uintptr_t>(handle);
    // Small numbers are colours, not handles: 6 means system colour 5. Zero is outside the range
    // and goes on to the table lookup.
    if (value >= 1 && value <= static_cast<std::uintptr_t>(SysColorCount())) {
        const int index = static_cast<int>(value) - 1;
        out = Brush{BS_SOLID, GetSysColor(index), index};
        return true;
    }
    Table& t = table();
    std::lock_guard<std::recursive_mutex> hold(t.mutex);
    auto o = objectOf(handle);
    if (!o || o->kind != Kind::Brush)
        return false;
    out = o->brush;
    return true;
}

// Copies the clip, colours and modes into the op, so later changes to the DC do not alter what was
// recorded or waits for the end of a page.
Op opOf(const Dc& dc, OpKind kind)
{
    Op op{kind};
    op.clip = dc.state.clip;
    op.textColor = dc.state.text;
    op.bkColor = dc.state.bk;
    op.bkMode = dc.state.bkMode;
    op.rop = dc.state.rop;
    return op;
}

// The common end of the drawing calls. A document DC queues the op while a page is open; other DCs
// draw it at once if they have a sink. Keep comes last because it moves the op away.
void draw(Dc& dc, Op&& op)
{
    if (dc.type == Dc::Type::Document) {
        if (dc.document && dc.document->inPage) { // drawn when the page ends
            if (!dc.recording) {
                dc.document->drawing.ops.push_back(std::move(op));
                return;
            }
            // Copied, not moved, because the record below still needs the op.
            dc.document->drawing.ops.push_back(op);
        }
    } else if (Sink* sink = SinkOf(dc)) {
        sink->clipTo(op.clip);
        Render(op, *sink);
    }
    Keep(dc, std::move(op));
}

std::wstring countedText(LPCWSTR text, int count)
{
    if (text == nullptr)
        return std::wstring();
    // A negative count means the text ends at its null.
    if (count < 0)
        return std::wstring(text);
    return std::wstring(text, static_cast<std::size_t>(count));
}

} // namespace

void Keep(Dc& dc, Op&& op)
{
    if (dc.recording)
        dc.record->ops().push_back(std::move(op));
}

HDC MakeDc(std::shared_ptr<Dc> dc, RECT clip)
{
    // Fixed for the life of the DC; KeepDrawingRecords does not reach DCs that already exist.
    dc->recording = recordsKept.load(std::memory_order_relaxed);
    dc->state.clip = clip;
    dc->state.pen = GetStockObject(BLACK_PEN);
    dc->state.brush = GetStockObject(WHITE_BRUSH);
    dc->state.font = GetStockObject(DEFAULT_GUI_FONT);
    if (dc->type == Dc::Type::Memory)
        dc->state.bitmap = OneBitmap();
    Table& t = table();
    std::lock_guard<std::recursive_mutex> hold(t.mutex);
    // The initial selections are counted like those of SelectObject, and the pen, brush and font
    // values stored, since resolve reads nothing else.
    selectAll(t, dc->state, 1);
    for (HGDIOBJ h : {dc->state.pen, dc->state.brush, dc->state.font})
        if (const Object* selected = objectOf(h))
            holdValue(dc->state, *selected);
    Object o{Kind::Dc};
    o.dc = std::move(dc);
    o.handle = t.next;
    t.next += 0x10;
    // The id and the flag are read before the object is moved into the table.
    const std::uintptr_t id = o.handle;
    const bool recording = o.dc->recording;
    t.objects.emplace(id, std::make_shared<Object>(std::move(o)));
    if (recording)
        t.recordingDcs.insert(id);
    return reinterpret_cast<HDC>(id);
}

std::shared_ptr<Dc> DcOf(HDC handle)
{
    // A thread draws a run of calls on one DC: the one it found last is
    // kept, and stands while no DC has ended since.
    struct Last {
        HDC handle = nullptr;
        std::uint64_t ended = 0;
        std::weak_ptr<Dc> dc;
    };
    thread_local Last last;
    Table& t = table();
    // The quick way takes no lock. The acquire load pairs with the release in EndDc: once any DC
    // has ended, every thread's kept entry is stale and the next call looks in the table again.
    if (handle != nullptr && handle == last.handle && last.ended == t.dcsEnded.load(std::memory_order_acquire))
        if (auto kept = last.dc.lock())
            return kept;
    std::lock_guard<std::recursive_mutex> hold(t.mutex);
    auto o = objectOf(handle);
    if (!o || o->kind != Kind::Dc)
        return nullptr;
    // The count is read under the lock that EndDc holds while raising it, so it belongs to the
    // table state just searched. The weak pointer keeps no ended DC alive.
    last = Last{handle, t.dcsEnded.load(std::memory_order_relaxed), o->dc};
    return o->dc;
}

Sink* SinkOf(Dc& dc)
{
    if (dc.type == Dc::Type::Document) // a page's ops are drawn when it ends
        return nullptr;
    if (!dc.surface)
        return nullptr;
    // Made on first use and bound to the surface of that moment, so code that changes dc.surface
    // must also reset the sink, as SelectObject and RestoreDC do.
    if (!dc.sink)
        dc.sink = std::make_unique<ImageSink>(*dc.surface);
    return dc.sink.get();
}

// Takes back the counts of the current state and of every saved one, then removes the DC from the
// table. The local pointer keeps the DC alive past the erase so that its record can be returned;
// an unknown handle gives null.
std::shared_ptr<GdiRecord> EndDc(HDC handle)
{
    Table& t = table();
    std::lock_guard<std::recursive_mutex> hold(t.mutex);
    auto o = objectOf(handle);
    if (!o || o->kind != Kind::Dc)
        return nullptr;
    const std::shared_ptr<Dc> dc = o->dc;
    const std::uintptr_t id = o->handle;
    selectAll(t, dc->state, -1);
    for (const auto& s : dc->saved)
        selectAll(t, s, -1);
    t.recordingDcs.erase(id);
    t.objects.erase(id);
    t.dcsEnded.fetch_add(1, std::memory_order_release);
    return dc->record;
}

} // namespace KVTPlatform::Gdi

using namespace KVTPlatform::Gdi;

HDC CreateCompatibleDC(HDC)
{
    auto dc = std::make_shared<Dc>();
    dc->type = Dc::Type::Memory;
    return MakeDc(std::move(dc), Everywhere);
}

BOOL DeleteDC(HDC handle)
{
    auto dc = DcOf(handle);
    // A window DC is refused with FALSE and lives on, while a screen DC is simply ended. A
    // document DC first aborts its document, if it has one.
    if (!dc || dc->type == Dc::Type::Window || dc->type == Dc::Type::Screen)
        return dc && dc->type == Dc::Type::Screen ? (EndDc(handle) ? TRUE : FALSE) : FALSE;
    if (dc->document)
        dc->document->abort();
    return EndDc(handle) ? TRUE : FALSE;
}

int GetDeviceCaps(HDC handle, int index)
{
    auto dc = DcOf(handle);
    if (!dc)
        return 0;
    const bool doc = dc->type == Dc::Type::Document;
    int dpi = dc->dpi;
    // Anything but a document reports the screen's current resolution from the table, not the one
    // stored in the DC.
    if (!doc) {
        std::lock_guard<std::recursive_mutex> hold(table().mutex);
        dpi = table().screenDpi;
    }
    const LONG width = doc ? dc->docWidth : GetSystemMetrics(SM_CXSCREEN);
    const LONG height = doc ? dc->docHeight : GetSystemMetrics(SM_CYSCREEN);
    // A printer's printable area, from its printable corner.
    const LONG horz = doc && dc->printableWidth > 0 ? dc->printableWidth : width;
    const LONG vert = doc && dc->printableHeight > 0 ? dc->printableHeight : height;
    switch (index) {
    case LOGPIXELSX:
    case LOGPIXELSY: return dpi;
    case HORZRES: return horz;
    case PHYSICALWIDTH: return width;
    case VERTRES: return vert;
    case PHYSICALHEIGHT: return height;
    case PHYSICALOFFSETX: return doc ? dc->origin.x : 0;
    case PHYSICALOFFSETY: return doc ? dc->origin.y : 0;
    // Pixels to millimetres at 25.4 to the inch, in whole numbers: 1920 pixels at 96 dpi give 1920
    // * 254 / 960 = 508. The product is taken in 64 bits so that large pages do not overflow.
    case HORZSIZE: return static_cast<int>(static_cast<std::int64_t>(horz) * 254 / (dpi * 10));
    case VERTSIZE: return static_cast<int>(static_cast<std::int64_t>(vert) * 254 / (dpi * 10));
    case BITSPIXEL: return 32;
    case PLANES: return 1;
    default: return 0;
    }
}

// The object's kind decides which slot it goes into, and the slot's former handle is returned for
// the caller to select back later. Null means that nothing was changed.
HGDIOBJ SelectObject(HDC handle, HGDIOBJ object)
{
    auto dc = DcOf(handle);
    if (!dc)
        return nullptr;
    Table& t = table();
    HGDIOBJ previous;
    std::string described;
    {
        std::lock_guard<std::recursive_mutex> hold(t.mutex);
        auto o = objectOf(object);
        if (!o)
            return nullptr;
        HGDIOBJ* slot = nullptr;
        switch (o->kind) {
        case Kind::Pen: slot = &dc->state.pen; break;
        case Kind::Brush: slot = &dc->state.brush; break;
        case Kind::Font: slot = &dc->state.font; break;
        case Kind::Bitmap:
            // Only a memory DC takes a bitmap, since its bitmap is what it draws on.
            if (dc->type != Dc::Type::Memory)
                return nullptr;
            // Apart from OneBitmap, a bitmap must have 32 bits per pixel and be selected nowhere
            // else. Selecting the DC's current bitmap again passes, even if SaveDC has raised its
            // count.
            if (object != OneBitmap() && (o->bitmap->header.bmBitsPixel != 32 || (o->selections > 0 && object != dc->state.bitmap)))
                return nullptr;
            slot = &dc->state.bitmap;
            dc->surface = o->bitmap->surface;
            // The sink still points at the former surface; SinkOf makes a new one when next
            // needed.
            dc->sink.reset();
            if (object != OneBitmap()) { // the record takes the size of what it draws on
                dc->record->width = o->bitmap->header.bmWidth;
                dc->record->height = o->bitmap->header.bmHeight;
            }
            break;
        case Kind::Dc: return nullptr;
        }
        previous = *slot;
        *slot = object;
        holdValue(dc->state, *o);
        // Selecting the object already in the slot adds one and takes one, so its count stays the
        // same.
        o->selections += 1;
        select(t, previous, -1);
        if (dc->recording) {
            if (std::find(dc->used.begin(), dc->used.end(), o->handle) == dc->used.end())
                dc->used.push_back(o->handle);
            // Described while the lock still holds the object in place; the op itself is recorded
            // after the lock is released.
            described = Describe(*o);
        }
    }
    if (dc->recording) {
        Op op = opOf(*dc, OpKind::Select);
        op.object = std::move(described);
        Keep(*dc, std::move(op));
    }
    return previous;
}

HGDIOBJ GetCurrentObject(HDC handle, UINT type)
{
    auto dc = DcOf(handle);
    if (!dc)
        return nullptr;
    switch (type) {
    case OBJ_PEN: return dc->state.pen;
    case OBJ_BRUSH: return dc->state.brush;
    case OBJ_FONT: return dc->state.font;
    case OBJ_BITMAP: return dc->state.bitmap;
    default: return nullptr;
    }
}

int SaveDC(HDC handle)
{
    auto dc = DcOf(handle);
    if (!dc)
        return 0;
    {
        Table& t = table();
        std::lock_guard<std::recursive_mutex> hold(t.mutex);
        // The saved copy counts as a selection of its own, so its bitmap stays taken even after
        // the DC selects another.
        selectAll(t, dc->state, 1);
        dc->saved.push_back(dc->state);
    }
    if (dc->recording) {
        Op op = opOf(*dc, OpKind::Save);
        op.value = static_cast<int>(dc->saved.size());
        Keep(*dc, std::move(op));
    }
    // The new level counts from 1, and RestoreDC accepts it as it is.
    return static_cast<int>(dc->saved.size());
}

BOOL RestoreDC(HDC handle, int level)
{
    auto dc = DcOf(handle);
    if (!dc)
        return FALSE;
    const auto count = static_cast<std::int64_t>(dc->saved.size());
    // A positive level is absolute, a negative one counts back from the newest. With three saved,
    // level 2 gives index 1 and level -1 gives index 2. Zero, or a level that does not exist,
    // changes nothing.
    const std::int64_t index = level > 0 ? static_cast<std::int64_t>(level) - 1 : count + level;
    if (level == 0 || index < 0 || index >= count)
        return FALSE;
    {
        Table& t = table();
        std::lock_guard<std::recursive_mutex> hold(t.mutex);
        // The current state and the levels above the target give up their counts. The target's own
        // counts pass to the current state with the copy, so none are added.
        selectAll(t, dc->state, -1);
        for (std::int64_t i = count - 1; i > index; --i)
            selectAll(t, dc->saved[static_cast<std::size_t>(i)], -1);
        const HGDIOBJ bitmapBefore = dc->state.bitmap;
        dc->state = dc->saved[static_cast<std::size_t>(index)];
        // The restored level is removed along with those above it: after restoring level 2 of 3,
        // one remains.
        dc->saved.resize(static_cast<std::size_t>(index));
        // The surface follows the bitmap, and the sink goes with it. A bitmap no longer in the
        // table leaves the DC without a surface.
        if (dc->state.bitmap != bitmapBefore) {
            auto b = objectOf(dc->state.bitmap);
            dc->surface = b ? b->bitmap->surface : nullptr;
            dc->sink.reset();
        }
    }
    if (dc->recording) {
        Op op = opOf(*dc, OpKind::Restore);
        op.value = static_cast<int>(index + 1);
        Keep(*dc, std::move(op));
    }
    return TRUE;
}

COLORREF SetTextColor(HDC handle, COLORREF color)
{
    auto dc = DcOf(handle);
    // Only the three colour bytes are kept: 0x02FF0000 is stored as 0xFF0000. The former colour is
    // returned, so a caller can put it back.
    return dc ? std::exchange(dc->state.text, color & 0xFFFFFF) : CLR_INVALID;
}
COLORREF GetTextColor(HDC handle)
{
    auto dc = DcOf(handle);
    return dc ? dc->state.text : CLR_INVALID;
}
COLORREF SetBkColor(HDC handle, COLORREF color)
{
    auto dc = DcOf(handle);
    return dc ? std::exchange(dc->state.bk, color & 0xFFFFFF) : CLR_INVALID;
}
COLORREF GetBkColor(HDC handle)
{
    auto dc = DcOf(handle);
    return dc ? dc->state.bk : CLR_INVALID;
}
int SetBkMode(HDC handle, int mode)
{
    auto dc = DcOf(handle);
    if (!dc || (mode != OPAQUE && mode != TRANSPARENT))
        return 0;
    return std::exchange(dc->state.bkMode, mode);
}
int GetBkMode(HDC handle)
{
    auto dc = DcOf(handle);
    return dc ? dc->state.bkMode : 0;
}

int IntersectClipRect(HDC handle, int left, int top, int right, int bottom)
{
    auto dc = DcOf(handle);
    if (!dc)
        return 0;
    // The clip can only shrink through this call. It is part of the saved state, so a caller that
    // needs the wider clip again brackets the change with SaveDC and RestoreDC.
    dc->state.clip = intersect(dc->state.clip, RECT{left, top, right, bottom});
    const RECT& c = dc->state.clip;
    return c.right > c.left && c.bottom > c.top ? 2 : 1; // simple or empty region
}

BOOL MoveToEx(HDC handle, int x, int y, POINT* previous)
{
    auto dc = DcOf(handle);
    if (!dc)
        return FALSE;
    if (previous != nullptr)
        *previous = dc->state.position;
    dc->state.position = POINT{x, y};
    if (dc->recording) {
        Op op = opOf(*dc, OpKind::MoveTo);
        op.points = {POINT{x, y}};
        // Goes to the record alone, not through `draw`: a move marks nothing, and each LineTo op
        // carries its own start point.
        Keep(*dc, std::move(op));
    }
    return TRUE;
}

BOOL LineTo(HDC handle, int x, int y)
{
    auto dc = DcOf(handle);
    if (!dc)
        return FALSE;
    Op op = opOf(*dc, OpKind::LineTo);
    op.pen = resolve(*dc).pen;
    op.hasPen = true;
    // Both ends are stored before the position moves on, so the op can be drawn without knowing
    // what came before it.
    op.points = {dc->state.position, POINT{x, y}};
    dc->state.position = POINT{x, y};
    draw(*dc, std::move(op));
    return TRUE;
}

int SetROP2(HDC handle, int mode)
{
    auto dc = DcOf(handle);
    // Two raster modes are accepted; another one returns 0 and leaves the mode unchanged.
    if (!dc || (mode != R2_MASKPEN && mode != R2_COPYPEN))
        return 0;
    return std::exchange(dc->state.rop, mode);
}

int GetROP2(HDC handle)
{
    auto dc = DcOf(handle);
    return dc ? dc->state.rop : 0;
}

int SetStretchBltMode(HDC handle, int mode)
{
    auto dc = DcOf(handle);
    if (!dc || mode < BLACKONWHITE || mode > HALFTONE)
        return 0;
    return std::exchange(dc->state.stretchMode, mode);
}

int GetStretchBltMode(HDC handle)
{
    auto dc = DcOf(handle);
    return dc ? dc->state.stretchMode : 0;
}

BOOL SetBrushOrgEx(HDC handle, int x, int y, POINT* previous)
{
    auto dc = DcOf(handle);
    if (!dc)
        return FALSE;
    if (previous != nullptr)
        *previous = dc->state.brushOrigin;
    dc->state.brushOrigin = POINT{x, y};
    return TRUE;
}

// Multiplies in 64 bits, where two ints always fit, and rounds halves away from zero: 7 * 1 / 2
// gives (7 + 1) / 2 = 4, and -7 gives -4. A zero denominator or a result too large for an int
// gives -1, which can also be a true result.
int MulDiv(int number, int numerator, int denominator)
{
    if (denominator == 0)
        return -1;
    const std::int64_t product = std::int64_t{number} * numerator;
    const std::int64_t d = denominator;
    // The sign is taken off first because integer division cuts towards zero, and adding half
    // would round negative values the wrong way.
    const bool negative = (product < 0) != (d < 0);
    const std::int64_t magnitude = ((product < 0 ? -product : product) + (d < 0 ? -d : d) / 2) / (d < 0 ? -d : d);
    const std::int64_t result = negative ? -magnitude : magnitude;
    if (result > std::numeric_limits<int>::max() || result < std::numeric_limits<int>::min())
        return -1;
    return static_cast<int>(result);
}

BOOL AngleArc(HDC handle, int x, int y, DWORD radius, FLOAT startAngle, FLOAT sweepAngle)
{
    auto dc = DcOf(handle);
    if (!dc || radius > 1000000 || !std::isfinite(startAngle) || !std::isfinite(sweepAngle))
        return FALSE;
    Op op = opOf(*dc, OpKind::AngleArc);
    op.pen = resolve(*dc).pen;
    op.hasPen = true;
    // The call's own arguments for the record: centre, radius, angles in
    // thousandths of a degree.
    const double sweep = std::clamp(static_cast<double>(sweepAngle), -3600.0, 3600.0);
    // Not a rectangle here: left and top hold the centre, right the sweep. A quarter turn is
    // stored as 90000, and the clamp to ten turns keeps the value within a LONG.
    op.rect = RECT{x, y, static_cast<LONG>(std::lround(sweep * 1000)), 0};
    op.value = static_cast<int>(radius);
    op.flags = static_cast<UINT>(static_cast<std::int64_t>(std::lround(std::fmod(startAngle, 360.0) * 1000)));
    // Starting from the current position joins it to the start of the arc with a straight line.
    op.points.push_back(dc->state.position);
    const double r = radius, start = startAngle * 3.14159265358979323846 / 180.0;
    // One chord for every 5 degrees and one more: a sweep of 90 gives 19 chords and 20 points on
    // the arc. The full ten turns would give 721 and are cut to 720.
    const int chords = std::clamp(static_cast<int>(std::abs(sweep) / 5.0) + 1, 1, 720);
    for (int i = 0; i <= chords; ++i) {
        const double a = start + sweep * 3.14159265358979323846 / 180.0 * i / chords;
        // y grows downwards, so the sine is subtracted to make positive angles run
        // counterclockwise.
        op.points.push_back(POINT{static_cast<LONG>(std::lround(x + r * std::cos(a))),
                                  static_cast<LONG>(std::lround(y - r * std::sin(a)))});
    }
    // The next LineTo continues from the end of the arc.
    dc->state.position = op.points.back();
    draw(*dc, std::move(op));
    return TRUE;
}

BOOL Polyline(HDC handle, const POINT* points, int count)
{
    auto dc = DcOf(handle);
    if (!dc || points == nullptr || count < 2)
        return FALSE;
    Op op = opOf(*dc, OpKind::Polyline);
    op.pen = resolve(*dc).pen;
    op.hasPen = true;
    // The points are copied, so the caller's array need not outlive the call. The current position
    // is neither used nor moved.
    op.points.assign(points, points + count);
    draw(*dc, std::move(op));
    return TRUE;
}

BOOL Rectangle(HDC handle, int left, int top, int right, int bottom)
{
    auto dc = DcOf(handle);
    if (!dc)
        return FALSE;
    // The op holds the pen and brush by value, so the caller may deselect and delete them while
    // the op still waits in a page or a record.
    const Resolved r = resolve(*dc);
    Op op = opOf(*dc, OpKind::Rectangle);
    op.rect = RECT{left, top, right, bottom};
    op.pen = r.pen;
    op.brush = r.brush;
    op.hasPen = op.hasBrush = true;
    draw(*dc, std::move(op));
    return TRUE;
}

namespace {

// Draws with the brush passed in, not the one selected in the DC. A missing DC, rectangle or brush
// gives 0 and draws nothing.
int brushCall(HDC handle, const RECT* rect, HBRUSH brush, OpKind kind)
{
    auto dc = DcOf(handle);
    Brush b;
    if (!dc || rect == nullptr || !brushOf(brush, b))
        return 0;
    Op op = opOf(*dc, kind);
    op.rect = *rect;
    op.brush = b;
    op.hasBrush = true;
    draw(*dc, std::move(op));
    return 1;
}

} // namespace

int FillRect(HDC dc, const RECT* rect, HBRUSH brush) { return brushCall(dc, rect, brush, OpKind::FillRect); }
int FrameRect(HDC dc, const RECT* rect, HBRUSH brush) { return brushCall(dc, rect, brush, OpKind::FrameRect); }

BOOL DrawFocusRect(HDC handle, const RECT* rect)
{
    auto dc = DcOf(handle);
    if (!dc || rect == nullptr)
        return FALSE;
    Op op = opOf(*dc, OpKind::FocusRect);
    op.rect = *rect;
    draw(*dc, std::move(op));
    return TRUE;
}

BOOL TextOutW(HDC handle, int x, int y, LPCWSTR text, int count)
{
    auto dc = DcOf(handle);
    // Null text passes only with a count of 0 and then draws an empty run.
    if (!dc || (text == nullptr && count != 0))
        return FALSE;
    try {
        Op op = opOf(*dc, OpKind::TextOut);
        op.font = resolve(*dc).font;
        op.text = countedText(text, count);
        op.runs = {Run{x, y, op.text}};
        draw(*dc, std::move(op));
    } catch (const std::bad_alloc&) {
        return FALSE; // out of memory: nothing drawn, the process goes on
    } catch (const std::length_error&) {
        return FALSE;
    }
    return TRUE;
}

namespace {

// The text a DrawText record keeps for its description: a very long one
// only in part (what is drawn is in the record's runs).
constexpr std::size_t RecordedTextUnits = 65536;

// LayOut turns the text into placed runs, and the rest only uses its result: write it back to the
// caller, report its size or draw it. `stored` goes through to LayOut unchanged.
int drawText(Dc& dc, LPCWSTR text, int count, RECT* rect, UINT format, bool stored)
{
    const LOGFONTW font = resolve(dc).font;
    const std::wstring_view whole = text == nullptr ? std::wstring_view()
                                    : count < 0     ? std::wstring_view(text)
                                                    : std::wstring_view(text, static_cast<std::size_t>(count));
    Layout layout = LayOut(whole, *rect, format, font, stored);
    if ((format & DT_MODIFYSTRING) && (format & (DT_END_ELLIPSIS | DT_WORD_ELLIPSIS)) && text != nullptr &&
        layout.runs.size() == 1 && layout.runs[0].text != whole) {
        // The caller's buffer holds the text and four more units at most.
        const std::wstring& shown = layout.runs[0].text;
        // At most three units more than the text, plus the null: a text of 10 units may become 13
        // and end at index 13, the fourteenth unit.
        const std::size_t n = std::min(shown.size(), whole.size() + 3);
        auto* out = const_cast<wchar_t*>(text);
        std::copy_n(shown.data(), n, out);
        out[n] = 0;
    }
    // Measuring ends here: the rectangle takes the bounds, and nothing is drawn or recorded.
    if (format & DT_CALCRECT) {
        *rect = layout.bounds;
        return layout.height;
    }
    Op op = opOf(dc, OpKind::DrawText);
    op.font = font;
    op.text = std::wstring(whole.substr(0, RecordedTextUnits));
    op.rect = *rect;
    op.flags = format;
    op.runs = std::move(layout.runs);
    // The narrower clip goes into this op alone; the DC's own clip stays as it was.
    if (!(format & DT_NOCLIP))
        op.clip = intersect(op.clip, *rect);
    draw(dc, std::move(op));
    return layout.height;
}

} // namespace

namespace {

int drawTextCall(HDC handle, LPCWSTR text, int count, RECT* rect, UINT format, bool stored)
{
    auto dc = DcOf(handle);
    if (!dc || rect == nullptr)
        return 0;
    // Drawing that runs out of memory draws nothing; it never ends the
    // process.
    try {
        return drawText(*dc, text, count, rect, format, stored);
    } catch (const std::bad_alloc&) {
        // A failed call answers 0, as it does for a missing DC or rectangle.
        return 0;
    } catch (const std::length_error&) {
        return 0;
    }
}

} // namespace

int DrawTextW(HDC handle, LPCWSTR text, int count, RECT* rect, UINT format)
{
    return drawTextCall(handle, text, count, rect, format, false);
}

int KVTPlatform::Gdi::DrawTextAsStored(HDC handle, LPCWSTR text, int count, RECT* rect, UINT format)
{
    return drawTextCall(handle, text, count, rect, format, true);
}

BOOL GetTextExtentPoint32W(HDC handle, LPCWSTR text, int count, SIZE* size)
{
    auto dc = DcOf(handle);
    if (!dc || size == nullptr || count < 0 || (text == nullptr && count > 0))
        return FALSE;
    const Metric m = MetricOf(resolve(*dc).font);
    // The width is a count of cells times one fixed advance: 10 cells of 7 give 70. The product is
    // taken in 64 bits and capped at Far, so it always fits a LONG. Empty text has no width but
    // still the height of a line.
    const std::size_t cells = count == 0 ? 0 : CellsOf(std::wstring_view(text, static_cast<std::size_t>(count)));
    size->cx = static_cast<LONG>(std::min<std::int64_t>(static_cast<std::int64_t>(cells) * m.advance, Far));
    size->cy = m.line;
    return TRUE;
}

BOOL GetTextMetricsW(HDC handle, TEXTMETRICW* metrics)
{
    auto dc = DcOf(handle);
    if (!dc || metrics == nullptr)
        return FALSE;
    const LOGFONTW font = resolve(*dc).font;
    const Metric m = MetricOf(font);
    *metrics = TEXTMETRICW{};
    metrics->tmHeight = m.line;
    metrics->tmAscent = m.ascent;
    metrics->tmDescent = m.line - m.ascent;
    metrics->tmAveCharWidth = m.advance;
    metrics->tmMaxCharWidth = m.advance;
    // A weight of 0 in a LOGFONTW leaves the choice open, and it is reported as normal.
    metrics->tmWeight = font.lfWeight == 0 ? FW_NORMAL : font.lfWeight;
    metrics->tmItalic = font.lfItalic;
    metrics->tmUnderlined = font.lfUnderline;
    metrics->tmFirstChar = 0x20;
    metrics->tmLastChar = 0xFFFC;
    metrics->tmDefaultChar = L'?';
    metrics->tmBreakChar = L' ';
    metrics->tmDigitizedAspectX = metrics->tmDigitizedAspectY = 96;
    return TRUE;
}

BOOL StretchBlt(HDC dest, int x, int y, int width, int height, HDC source, int sx, int sy, int sw, int sh, DWORD rop)
{
    auto to = DcOf(dest);
    auto from = DcOf(source);
    // The source must have a surface to read from; the destination needs none, since the op may
    // only be recorded or queued.
    if (!to || !from || (rop != SRCCOPY && rop != SRCAND && rop != SRCINVERT) || !from->surface) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (width <= 0 || height <= 0 || sw <= 0 || sh <= 0)
        return TRUE; // nothing to draw
    const Surface& s = *from->surface;
    // Only the part of the source that exists is taken.
    const RECT have = intersect(RECT{sx, sy, static_cast<LONG>(std::min<std::int64_t>(std::int64_t{sx} + sw, Far)),
                                     static_cast<LONG>(std::min<std::int64_t>(std::int64_t{sy} + sh, Far))},
                                RECT{0, 0, s.width, s.height});
    // The op gets its own copy of the pixels, so it still draws the same after the source is
    // changed or deleted, and a DC can be copied onto itself.
    auto pixels = std::make_shared<Pixels>();
    // With sx = -5 and sw = 20 on a source 10 wide, columns 0 to 10 are taken and the source
    // rectangle starts at -5 relative to them. The full 20 columns still set the scale. No overlap
    // gives an empty buffer.
    pixels->width = have.right - have.left;
    pixels->height = have.bottom - have.top;
    pixels->data.resize(static_cast<std::size_t>(pixels->width) * static_cast<std::size_t>(pixels->height));
    for (int row = 0; row < pixels->height; ++row) {
        const std::uint32_t* line = s.row(have.top + row) + have.left;
        std::copy(line, line + pixels->width, pixels->data.begin() + static_cast<std::ptrdiff_t>(row) * pixels->width);
    }
    Op op = opOf(*to, OpKind::Blit);
    op.rect = RECT{x, y, static_cast<LONG>(std::min<std::int64_t>(std::int64_t{x} + width, Far)),
                   static_cast<LONG>(std::min<std::int64_t>(std::int64_t{y} + height, Far))};
    // The source rectangle relative to the pixels taken.
    op.points = {POINT{sx - have.left, sy - have.top}, POINT{sw, sh}};
    op.source = std::move(pixels);
    op.raster = rop;
    op.stretchMode = to->state.stretchMode;
    draw(*to, std::move(op));
    return TRUE;
}

BOOL BitBlt(HDC dest, int x, int y, int width, int height, HDC source, int sx, int sy, DWORD rop)
{
    // Equal sizes on both sides, so nothing is scaled.
    return StretchBlt(dest, x, y, width, height, source, sx, sy, width, height, rop);
}

namespace KVTPlatform {

void KeepDrawingRecords(bool keep) noexcept { Gdi::recordsKept.store(keep, std::memory_order_relaxed); }

bool DrawingRecordsKept() noexcept { return Gdi::recordsKept.load(std::memory_order_relaxed); }

GdiRecordPtr RecordOf(HDC handle)
{
    auto dc = Gdi::DcOf(handle);
    if (!dc)
        return nullptr;
    // A copy, so drawing after this call does not change what the caller holds. For a DC made
    // while records were off it has no ops.
    auto copy = std::make_shared<GdiRecord>();
    copy->width = dc->record->width;
    copy->height = dc->record->height;
    copy->ops() = dc->record->ops();
    return copy;
}

// Draws the ops of a record on another DC, each limited to both its own clip and the target's
// current one. The ops carry their pens, brushes and pixels, so the original objects need not
// exist any more. They bypass `draw` and so do not enter the target's own record.
BOOL ReplayRecord(const GdiRecord& record, HDC handle)
{
    auto dc = Gdi::DcOf(handle);
    if (!dc)
        return FALSE;
    if (dc->type == Gdi::Dc::Type::Document) {
        // Outside a page there is nowhere to put the ops; they are dropped, and the call still
        // succeeds.
        if (dc->document && dc->document->inPage)
            for (const Gdi::Op& op : record.ops()) {
                Gdi::Op clipped = op;
                clipped.clip = Gdi::intersect(op.clip, dc->state.clip);
                dc->document->drawing.ops.push_back(std::move(clipped));
            }
        return TRUE;
    }
    Gdi::Sink* sink = Gdi::SinkOf(*dc);
    if (sink == nullptr)
        return TRUE; // a target that shows nothing
    for (const Gdi::Op& op : record.ops()) {
        sink->clipTo(Gdi::intersect(op.clip, dc->state.clip));
        Gdi::Render(op, *sink);
    }
    return TRUE;
}

} // namespace KVTPlatform
