// The object table: pens, brushes, fonts, bitmaps and DCs under one lock;
// handles are never reused and refused once deleted. Stock objects live as
// long as the process. Also the fixed system colours and metrics.

#include "platform/gdi/GdiInternal.h"

#include "platform/kernel/Kernel.h"

#include <cairo.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

namespace KVTPlatform::Gdi {

namespace {

// System colours by index, and the metrics: the one table of both.
constexpr COLORREF SysColors[] = {
    RGB(200, 200, 200), RGB(0, 0, 0),       RGB(153, 180, 209), RGB(191, 205, 219), RGB(240, 240, 240),
    RGB(255, 255, 255), RGB(100, 100, 100), RGB(0, 0, 0),       RGB(0, 0, 0),       RGB(0, 0, 0),
    RGB(180, 180, 180), RGB(244, 247, 252), RGB(171, 171, 171), RGB(0, 120, 215),   RGB(255, 255, 255),
    RGB(240, 240, 240), RGB(160, 160, 160), RGB(109, 109, 109), RGB(0, 0, 0),       RGB(0, 0, 0),
    RGB(255, 255, 255), RGB(105, 105, 105), RGB(227, 227, 227), RGB(0, 0, 0),       RGB(255, 255, 225),
    RGB(0, 0, 0),       RGB(0, 102, 204),   RGB(185, 209, 234), RGB(215, 228, 242), RGB(240, 240, 240),
    RGB(240, 240, 240)};
// Taken from the table, so the range checks and the stock brushes follow when a colour is added.
constexpr int SysColorTotal = static_cast<int>(sizeof(SysColors) / sizeof(SysColors[0]));

struct MetricEntry {
    int index, value;
};
// GetSystemMetrics searches this in order and answers 0 for an index not listed.
constexpr MetricEntry Metrics[] = {{SM_CXSCREEN, 1024}, {SM_CYSCREEN, 768}, {SM_CXVSCROLL, 17},   {SM_CYHSCROLL, 17},
                                   {SM_CYCAPTION, 23},  {SM_CXBORDER, 1},   {SM_CYBORDER, 1},     {SM_CXEDGE, 2},
                                   {SM_CYEDGE, 2},      {SM_CXMENUCHECK, 13}, {SM_CYMENUCHECK, 13}};

// The screen's size may be changed by tests (KVTPlatform::SetScreenSize).
std::atomic<int> ScreenSize[2] = {1024, 768};

constexpr int MaxBitmapSide = 32768;
// Slots below this number are those GetStockObject may hand out; each has its bit in the table's
// stockIndices.
constexpr int StockCount = 18;
// Colour i is in slot 0x100 + i, so its brush has the handle 0x2000 + i * 0x10.
constexpr int SysBrushBase = 0x100; // stock slots of the system colour brushes
// Its handle is 0x1FF0, just under the first colour brush. The slot is above StockCount, so
// GetStockObject never gives it; OneBitmap does.
constexpr int OneBitmapSlot = 0xFF;

// A handle follows from its slot alone, so stock objects are named without a search: slot 5 is
// 0x1050.
std::uintptr_t stockHandle(int index) { return 0x1000 + static_cast<std::uintptr_t>(index) * 0x10; }

// Takes the table as a parameter and no lock, since it runs while table() is still making it.
void addStock(Table& t, int index, Object object)
{
    object.stock = true;
    object.handle = stockHandle(index);
    // The mask has 32 bits: the slots of the colour brushes and the 1 x 1 bitmap lie beyond it,
    // and a shift that far would be undefined.
    if (index < StockCount)
        t.stockIndices |= std::uint32_t{1} << index;
    t.objects.emplace(object.handle, std::make_shared<Object>(std::move(object)));
    ++t.stockCount;
}

Object penObject(int style, int width, COLORREF color)
{
    Object o{Kind::Pen};
    o.pen = Pen{style, std::max(1, width), color};
    return o;
}

// A sysColor of -1 marks an ordinary brush; zero or more is the index of the system colour it
// stands for, which BrushText writes out.
Object brushObject(UINT style, COLORREF color, int sysColor = -1)
{
    Object o{Kind::Brush};
    o.brush = Brush{style, color, sysColor};
    return o;
}

Object fontObject(LONG height, LONG weight)
{
    Object o{Kind::Font};
    o.font.log.lfHeight = height;
    o.font.log.lfWeight = weight;
    const wchar_t face[] = L"DejaVu Sans";
    // The array's end is past its terminating zero, so the name is copied with it.
    std::copy(std::begin(face), std::end(face), o.font.log.lfFaceName);
    return o;
}

// Runs once, inside the initialiser of table(). Nothing called from here may call table() itself,
// which would enter that initialiser again.
void makeStock(Table& t)
{
    addStock(t, WHITE_BRUSH, brushObject(BS_SOLID, RGB(255, 255, 255)));
    addStock(t, LTGRAY_BRUSH, brushObject(BS_SOLID, RGB(192, 192, 192)));
    addStock(t, GRAY_BRUSH, brushObject(BS_SOLID, RGB(128, 128, 128)));
    addStock(t, DKGRAY_BRUSH, brushObject(BS_SOLID, RGB(64, 64, 64)));
    addStock(t, BLACK_BRUSH, brushObject(BS_SOLID, RGB(0, 0, 0)));
    addStock(t, NULL_BRUSH, brushObject(BS_NULL, 0));
    addStock(t, WHITE_PEN, penObject(PS_SOLID, 1, RGB(255, 255, 255)));
    addStock(t, BLACK_PEN, penObject(PS_SOLID, 1, RGB(0, 0, 0)));
    addStock(t, NULL_PEN, penObject(PS_NULL, 1, 0));
    addStock(t, SYSTEM_FONT, fontObject(16, FW_BOLD));
    addStock(t, DEFAULT_GUI_FONT, fontObject(-13, FW_NORMAL));
    for (int i = 0; i < SysColorTotal; ++i)
        addStock(t, SysBrushBase + i, brushObject(BS_SOLID, SysColors[i], i));
    // The 1 x 1 bitmap a memory DC starts with.
    Object one{Kind::Bitmap};
    // One pixel of one bit still takes a row of two bytes, as makeBitmap rounds it. It has no
    // drawing surface, which only 32-bit bitmaps get.
    one.bitmap = std::make_shared<Bitmap>();
    one.bitmap->header = BITMAP{0, 1, 1, 2, 1, 1, nullptr};
    one.bitmap->rows.assign(2, 0);
    addStock(t, OneBitmapSlot, std::move(one));
}

// Enters a new object under the next handle and gives that handle out. The table owns the object
// until DeleteObject erases it.
HGDIOBJ addObject(Object object)
{
    Table& t = table();
    std::lock_guard<std::recursive_mutex> hold(t.mutex);
    object.handle = t.next;
    t.next += 0x10; // never reused
    // Copied out first, as the object is moved from in the next statement.
    const std::uintptr_t id = object.handle;
    t.objects.emplace(id, std::make_shared<Object>(std::move(object)));
    return reinterpret_cast<HGDIOBJ>(id);
}

// A bitmap of `bits` per pixel, its rows zeroed or copied from `source`.
HBITMAP makeBitmap(INT width, INT height, UINT bitsPerPixel, const void* source, bool dib, bool bottomUp, void** out)
{
    if (width < 1 || height < 1 || width > MaxBitmapSide || height > MaxBitmapSide) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Rows are rounded up to whole 16-bit words: 3 pixels of 24 bits are 72 bits, (72 + 15) / 16 *
    // 2 = 10 bytes. At 32 bits the row is exactly width * 4, the stride Surface gives cairo.
    const std::uint64_t rowBytes = (static_cast<std::uint64_t>(width) * bitsPerPixel + 15) / 16 * 2;
    const std::uint64_t bytes = rowBytes * static_cast<std::uint64_t>(height);
    // The sides alone do not bound this: 32768 x 32768 at 32 bits is 4 GiB. Sizes in bytes are
    // passed as LONG, by GetBitmapBits for one, so a larger bitmap is refused.
    if (bytes > static_cast<std::uint64_t>(std::numeric_limits<LONG>::max())) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    try {
        Object o{Kind::Bitmap};
        o.bitmap = std::make_shared<Bitmap>();
        Bitmap& b = *o.bitmap;
        b.header = BITMAP{0, width, height, static_cast<LONG>(rowBytes), 1, static_cast<WORD>(bitsPerPixel), nullptr};
        b.rows.assign(static_cast<std::size_t>(bytes), 0);
        // The source must hold height rows with the same two-byte rounding, as many bytes as
        // `rows` has.
        if (source != nullptr)
            std::memcpy(b.rows.data(), source, b.rows.size());
        b.dib = dib;
        b.bottomUp = bottomUp;
        // The header, the surface and the caller's `out` all point into `rows`, so it must not be
        // resized from here on. Moving the object into the table is harmless: the Bitmap stays
        // where its shared pointer has it.
        if (dib)
            b.header.bmBits = b.rows.data();
        if (bitsPerPixel == 32)
            b.surface = std::make_shared<Surface>(b.rows.data(), width, height, bottomUp);
        if (out != nullptr)
            *out = b.rows.data();
        return static_cast<HBITMAP>(addObject(std::move(o)));
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
}

} // namespace

// Made with its stock objects by the first caller; other threads wait for that. It is never
// deleted, so handles still work while static objects are being destroyed at exit.
Table& table()
{
    static Table* all = [] {
        auto* t = new Table;
        makeStock(*t);
        return t;
    }();
    return *all;
}

HGDIOBJ OneBitmap() { return reinterpret_cast<HGDIOBJ>(stockHandle(OneBitmapSlot)); }

int SysColorCount() { return SysColorTotal; }

// Takes no lock: the caller holds the table's mutex for as long as it uses the pointer, since
// another thread's DeleteObject would free the object. Null for an unknown or deleted handle.
Object* objectOf(HGDIOBJ handle)
{
    Table& t = table();
    auto at = t.objects.find(reinterpret_cast<std::uintptr_t>(handle));
    return at == t.objects.end() ? nullptr : at->second.get();
}

std::string ColorText(COLORREF c)
{
    // Seven characters and the zero: RGB(0, 120, 215) gives "#0078D7".
    char text[8];
    std::snprintf(text, sizeof text, "#%02X%02X%02X", GetRValue(c), GetGValue(c), GetBValue(c));
    return text;
}

std::string PenText(const Pen& p)
{
    if (p.style == PS_NULL)
        return "pen(null)";
    return "pen(solid," + std::to_string(p.width) + "," + ColorText(p.color) + ")";
}

// A system colour's brush names its index as well as its colour, so it reads otherwise than a
// solid brush of the same colour: index 13 gives "brush(sys13,#0078D7)".
std::string BrushText(const Brush& b)
{
    if (b.style == BS_NULL)
        return "brush(hollow)";
    if (b.sysColor >= 0)
        return "brush(sys" + std::to_string(b.sysColor) + "," + ColorText(b.color) + ")";
    return "brush(solid," + ColorText(b.color) + ")";
}

// The stock DEFAULT_GUI_FONT reads "font(-13,400,DejaVu Sans)".
std::string FontText(const LOGFONTW& f)
{
    std::string face;
    // Stops at the field's end even when no zero closes it. A control or non-ASCII character
    // becomes a question mark, which keeps the text plain ASCII.
    for (const wchar_t* c = f.lfFaceName; c < f.lfFaceName + LF_FACESIZE && *c; ++c)
        face.push_back(*c < 0x80 && *c >= 0x20 ? static_cast<char>(*c) : '?');
    return "font(" + std::to_string(f.lfHeight) + "," + std::to_string(f.lfWeight) + "," + face +
           (f.lfUnderline ? ",underline)" : ")");
}

std::string Describe(const Object& o)
{
    switch (o.kind) {
    case Kind::Pen: return PenText(o.pen);
    case Kind::Brush: return BrushText(o.brush);
    case Kind::Font: return FontText(o.font.log);
    case Kind::Bitmap:
        return "bitmap(" + std::to_string(o.bitmap->header.bmWidth) + "x" + std::to_string(o.bitmap->header.bmHeight) +
               "x" + std::to_string(o.bitmap->header.bmBitsPixel) + ")";
    case Kind::Dc: return "dc";
    }
    return "?";
}

// A surface with pixels of its own, starting white. Each pixel is a 32-bit word whose top byte
// RGB24 does not use, hence the stride of w * 4.
Surface::Surface(int w, int h) : width(w), height(h)
{
    owned.assign(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), 0xFFFFFFu);
    bits = reinterpret_cast<std::uint8_t*>(owned.data());
    cairo = cairo_image_surface_create_for_data(bits, CAIRO_FORMAT_RGB24, w, h, w * 4);
}

// Draws on rows it does not own: they must outlive the surface and be w * 4 bytes apart. Cairo
// takes them in memory order, whichever way up they are; only row() heeds `up`.
Surface::Surface(std::uint8_t* rows, int w, int h, bool up) : width(w), height(h), bottomUp(up), bits(rows)
{
    cairo = cairo_image_surface_create_for_data(bits, CAIRO_FORMAT_RGB24, w, h, w * 4);
}

// Releases cairo's surface alone. This body runs before `owned` is destroyed, so the pixels are
// still there when cairo lets go of them.
Surface::~Surface()
{
    if (cairo != nullptr)
        cairo_surface_destroy(cairo);
}

// Rows count from the top of the picture: with 10 rows stored bottom up, y = 0 is the last in
// memory, 9. The caller keeps y within the height.
std::uint32_t* Surface::row(int y) const
{
    const int at = bottomUp ? height - 1 - y : y;
    return reinterpret_cast<std::uint32_t*>(bits) + static_cast<std::size_t>(at) * static_cast<std::size_t>(width);
}

} // namespace KVTPlatform::Gdi

using namespace KVTPlatform::Gdi;

HBITMAP CreateBitmap(INT width, INT height, UINT planes, UINT bitsPerPixel, const void* bits)
{
    const bool known = bitsPerPixel == 1 || bitsPerPixel == 4 || bitsPerPixel == 8 || bitsPerPixel == 16 ||
                       bitsPerPixel == 24 || bitsPerPixel == 32;
    if (planes != 1 || !known) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return makeBitmap(width, height, bitsPerPixel, bits, false, false, nullptr);
}

// The DC is not looked at: the result has 32 bits a pixel whatever it is, and so can be drawn on.
HBITMAP CreateCompatibleBitmap(HDC, INT width, INT height)
{
    return makeBitmap(width, height, 32, nullptr, false, false, nullptr);
}

HBITMAP CreateDIBSection(HDC, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section, DWORD)
{
    // Cleared before any check, so a refused call leaves the caller a null pointer and not an old
    // one.
    if (bits != nullptr)
        *bits = nullptr;
    // The smallest LONG is refused because its negation, needed below, would overflow.
    if (info == nullptr || usage != DIB_RGB_COLORS || section != nullptr || info->bmiHeader.biBitCount != 32 ||
        info->bmiHeader.biCompression != BI_RGB || info->bmiHeader.biPlanes != 1 ||
        info->bmiHeader.biHeight == std::numeric_limits<LONG>::min()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const LONG height = info->bmiHeader.biHeight;
    // The sign of the height gives the row order: 16 is 16 rows bottom up, -16 is 16 rows top
    // down. Zero is refused by makeBitmap.
    return makeBitmap(info->bmiHeader.biWidth, height < 0 ? -height : height, 32, nullptr, true, height > 0, bits);
}

HPEN CreatePen(int style, int width, COLORREF color)
{
    // Any style but PS_NULL is drawn solid. The width is held to 1 through 1024, and the colour
    // loses its top byte, which is no part of red, green or blue.
    return static_cast<HPEN>(addObject(penObject(style == PS_NULL ? PS_NULL : PS_SOLID, std::clamp(width, 1, 1024),
                                                 color & 0xFFFFFF)));
}

HBRUSH CreateSolidBrush(COLORREF color) { return static_cast<HBRUSH>(addObject(brushObject(BS_SOLID, color & 0xFFFFFF))); }

HBRUSH CreateBrushIndirect(const LOGBRUSH* brush)
{
    if (brush == nullptr || (brush->lbStyle != BS_SOLID && brush->lbStyle != BS_NULL)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return static_cast<HBRUSH>(addObject(brushObject(brush->lbStyle, brush->lbColor & 0xFFFFFF)));
}

HFONT CreateFontIndirectW(const LOGFONTW* font)
{
    if (font == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    Object o{Kind::Font};
    o.font.log = *font;
    // The caller's name may fill the whole field; the last character is given up so that it always
    // ends in a zero.
    o.font.log.lfFaceName[LF_FACESIZE - 1] = 0;
    return static_cast<HFONT>(addObject(std::move(o)));
}

HGDIOBJ GetStockObject(int index)
{
    if (index < 0 || index >= StockCount)
        return nullptr;
    // The shift binds first, then the mask, then the choice. A slot in range that makeStock left
    // empty, such as 9, gives null. No lock is taken, as the mask is set while the table is made.
    return table().stockIndices >> index & 1 ? reinterpret_cast<HGDIOBJ>(stockHandle(index)) : nullptr;
}

// A DC, an unknown handle and an object still selected give FALSE and change nothing. A stock
// object gives TRUE but stays.
BOOL DeleteObject(HGDIOBJ object)
{
    Table& t = table();
    std::lock_guard<std::recursive_mutex> hold(t.mutex);
    Object* o = objectOf(object);
    if (!o || o->kind == Kind::Dc)
        return FALSE;
    if (o->stock)
        return TRUE;
    if (o->selections > 0)
        return FALSE; // still in a DC: kept
    // The DCs that had it selected record its end.
    std::string described;
    // A handle is never reused: it leaves their lists, which so hold the
    // live objects only, however many a long job makes and deletes.
    for (std::uintptr_t id : t.recordingDcs) {
        // Each id in recordingDcs must still be in the table and be a DC, or at() throws here.
        std::vector<std::uintptr_t>& used = t.objects.at(id)->dc->used;
        const auto at = std::find(used.begin(), used.end(), o->handle);
        if (at == used.end())
            continue;
        *at = used.back();
        // The last handle has taken the place of the removed one, which saves shifting the rest;
        // the list's order carries no meaning here.
        used.pop_back();
        // Written at most once, and only if some DC used the object; it must be done while the
        // object is still alive.
        if (described.empty())
            described = Describe(*o);
        Op op{OpKind::Delete};
        op.object = described;
        Keep(*t.objects.at(id)->dc, std::move(op));
    }
    // Copied because erasing frees the object that holds it.
    const std::uintptr_t handle = o->handle;
    t.objects.erase(handle);
    return TRUE;
}

// With no buffer it answers the size needed; with too small a buffer it writes nothing and gives
// 0. DCs and unknown handles give 0 as well, so callers compare the result with the size of the
// structure they expect.
INT GetObjectW(HGDIOBJ object, INT size, void* out)
{
    Table& t = table();
    std::lock_guard<std::recursive_mutex> hold(t.mutex);
    auto o = objectOf(object);
    if (!o || o->kind == Kind::Dc)
        return 0;
    auto give = [&](const auto& value) -> INT {
        const INT bytes = static_cast<INT>(sizeof value);
        if (out == nullptr)
            return bytes;
        if (size < bytes)
            return 0;
        std::memcpy(out, &value, sizeof value);
        return bytes;
    };
    switch (o->kind) {
    case Kind::Pen: return give(LOGPEN{static_cast<UINT>(o->pen.style), POINT{o->pen.width, 0}, o->pen.color});
    case Kind::Brush: return give(LOGBRUSH{o->brush.style, o->brush.color, 0});
    case Kind::Font: return give(o->font.log);
    case Kind::Bitmap: return give(o->bitmap->header);
    default: return 0;
    }
}

LONG GetBitmapBits(HBITMAP bitmap, LONG bytes, void* out)
{
    Table& t = table();
    std::lock_guard<std::recursive_mutex> hold(t.mutex);
    auto o = objectOf(bitmap);
    if (!o || o->kind != Kind::Bitmap || bytes <= 0 || out == nullptr)
        return 0;
    // A buffer larger than the bitmap gets only the bytes there are, and the result says how many.
    // Rows come as stored, bottom up for such a DIB section.
    const std::size_t n = std::min(static_cast<std::size_t>(bytes), o->bitmap->rows.size());
    std::memcpy(out, o->bitmap->rows.data(), n);
    return static_cast<LONG>(n);
}

// An index out of range gives 0, which is also black; GetSysColorBrush tells the two apart by
// giving null.
DWORD GetSysColor(int index) { return index >= 0 && index < SysColorTotal ? SysColors[index] : 0; }

HBRUSH GetSysColorBrush(int index)
{
    if (index < 0 || index >= SysColorTotal)
        return nullptr;
    // No new object is made: each call gives the same stock handle, which DeleteObject accepts and
    // leaves in place.
    return reinterpret_cast<HBRUSH>(stockHandle(SysBrushBase + index));
}

int GetSystemMetrics(int index)
{
    // These two indices are 0 and 1, so they serve directly as subscripts of ScreenSize.
    if (index == SM_CXSCREEN || index == SM_CYSCREEN)
        return ScreenSize[index].load(std::memory_order_relaxed);
    for (const auto& m : Metrics)
        if (m.index == index)
            return m.value;
    return 0;
}

namespace KVTPlatform {

std::size_t LiveGdiObjects()
{
    Table& t = table();
    std::lock_guard<std::recursive_mutex> hold(t.mutex);
    // The stock objects are taken off, so a program that has released all it made gets 0.
    return t.objects.size() - t.stockCount;
}

void SetScreenSize(int width, int height)
{
    // Zero or less brings back the default side. The sides are stored one after the other, so a
    // thread reading in between may see the new width with the old height.
    ScreenSize[0].store(width > 0 ? std::min(width, 32767) : 1024, std::memory_order_relaxed);
    ScreenSize[1].store(height > 0 ? std::min(height, 32767) : 768, std::memory_order_relaxed);
}

void SetScreenDpi(int dpi)
{
    Table& t = table();
    std::lock_guard<std::recursive_mutex> hold(t.mutex);
    // Held to 24 through 2400, the range CreateDocumentDC accepts: 10 becomes 24.
    t.screenDpi = std::clamp(dpi, 24, 2400);
}

} // namespace KVTPlatform
