// The raster stage: every drawing op becomes boxes, inverted pixels,
// glyph cells and image copies, the same for every target. Image sinks do
// pixel arithmetic on the rows (exact, no anti-aliasing) and let cairo draw
// only glyphs (or their coverage, kept); vector sinks give each box and
// glyph to cairo on a PDF page.

#include "platform/gdi/GdiInternal.h"
#include "platform/gdi/LeakCheck.h"

#include "kvtcore/Utf16.h"

#include <cairo.h>
#include <fontconfig/fontconfig.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <tuple>

namespace KVTPlatform::Gdi {

namespace {

using I64 = std::int64_t;

std::uint32_t pixelOf(COLORREF c)
{
    return (static_cast<std::uint32_t>(GetRValue(c)) << 16) | (static_cast<std::uint32_t>(GetGValue(c)) << 8) |
           GetBValue(c);
}

RECT meet(const RECT& a, const RECT& b)
{
    RECT r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
    if (r.right < r.left)
        r.right = r.left;
    if (r.bottom < r.top)
        r.bottom = r.top;
    return r;
}

bool empty(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }

void rectangle(const Op& op, Sink& sink)
{
    const I64 l = op.rect.left, t = op.rect.top, r = op.rect.right, b = op.rect.bottom;
    if (r <= l || b <= t)
        return;
    const bool fill = op.brush.style != BS_NULL;
    if (op.pen.style == PS_NULL) {
        if (fill)
            sink.box(l, t, r, b, op.brush.color);
        return;
    }
    const I64 w = op.pen.width;
    if (r - l <= 2 * w || b - t <= 2 * w) {
        sink.box(l, t, r, b, op.pen.color);
        return;
    }
    sink.box(l, t, r, t + w, op.pen.color);
    sink.box(l, b - w, r, b, op.pen.color);
    sink.box(l, t + w, l + w, b - w, op.pen.color);
    sink.box(r - w, t + w, r, b - w, op.pen.color);
    if (fill)
        sink.box(l + w, t + w, r - w, b - w, op.brush.color);
}

void frame(const Op& op, Sink& sink)
{
    const I64 l = op.rect.left, t = op.rect.top, r = op.rect.right, b = op.rect.bottom;
    if (r <= l || b <= t || op.brush.style == BS_NULL)
        return;
    const COLORREF c = op.brush.color;
    sink.box(l, t, r, t + 1, c);
    sink.box(l, b - 1, r, b, c);
    sink.box(l, t + 1, l + 1, b - 1, c);
    sink.box(r - 1, t + 1, r, b - 1, c);
}

void focus(const Op& op, Sink& sink)
{
    const RECT& r = op.rect;
    if (r.right <= r.left || r.bottom <= r.top)
        return;
    const RECT c = sink.clip;
    auto dot = [&](I64 x, I64 y) {
        if (((x + y) & 1) == 0 && x >= c.left && x < c.right && y >= c.top && y < c.bottom)
            sink.invert(x, y);
    };
    // Only the part of each side inside the clip is walked.
    const I64 x0 = std::max<I64>(r.left, c.left), x1 = std::min<I64>(r.right, c.right);
    for (I64 x = x0; x < x1; ++x) {
        dot(x, r.top);
        if (r.bottom - 1 != r.top)
            dot(x, r.bottom - 1);
    }
    const I64 y0 = std::max<I64>(r.top + 1, c.top), y1 = std::min<I64>(r.bottom - 1, c.bottom);
    for (I64 y = y0; y < y1; ++y) {
        dot(r.left, y);
        if (r.right - 1 != r.left)
            dot(r.right - 1, y);
    }
}

// Pixels of a line run together into boxes before they reach the sink.
class Runs {
public:
    Runs(Sink& sink, I64 width, COLORREF color) : _sink(sink), _w(width), _color(color) {}
    ~Runs() { flush(); }
    void pixel(I64 x, I64 y)
    {
        const I64 l = x - (_w - 1) / 2, t = y - (_w - 1) / 2;
        // A pixel beside the open box on its row (or column) widens it, on
        // either side: lines walked leftwards or upwards stay one box too.
        if (_open && t == _t && _b == _t + _w && join(_l, _r, l, l + _w))
            return;
        if (_open && l == _l && _r == _l + _w && join(_t, _b, t, t + _w))
            return;
        flush();
        _l = l, _t = t, _r = l + _w, _b = t + _w;
        _open = true;
    }
    // pixel(x, y) for `count` pixels along a row (dx 1 or -1) or a column
    // (dy 1 or -1): with a one-pixel pen, those after the first only widen
    // the open box once its end lies at the first.
    void along(I64 x, I64 y, I64 count, int dx, int dy)
    {
        pixel(x, y);
        // Where the first pixel widened a box across the run (a frame's
        // corner), the second opens the box the rest widens: a side of a
        // frame is one box, not a walk of its pixels.
        for (I64 i = 1; i < count; ++i) {
            if (_w == 1 && joinRun(x + i * dx, y + i * dy, count - i, dx, dy))
                return;
            pixel(x + i * dx, y + i * dy);
        }
    }
    // Joins the `count` pixels of a run from (x, y) to the open box of a
    // one-pixel pen when the box lies on the run's row (or column) and ends
    // where the run begins.
    bool joinRun(I64 x, I64 y, I64 count, int dx, int dy)
    {
        const I64 at = dy == 0 ? x : y;
        const bool forward = (dy == 0 ? dx : dy) == 1;
        const I64 from = forward ? at : at - (count - 1), to = forward ? at + count : at + 1;
        if (_open && dy == 0 && _t == y && _b == y + 1)
            return join(_l, _r, from, to);
        if (_open && dx == 0 && _l == x && _r == x + 1)
            return join(_t, _b, from, to);
        return false;
    }
    // Joins [from, to) to the box's span [lo, hi) on that axis when the two
    // touch.
    static bool join(I64& lo, I64& hi, I64 from, I64 to)
    {
        if (from == hi) {
            hi = to;
            return true;
        }
        if (to == lo) {
            lo = from;
            return true;
        }
        return false;
    }
    void flush()
    {
        if (_open)
            _sink.box(_l, _t, _r, _b, _color);
        _open = false;
    }

private:
    Sink& _sink;
    I64 _w;
    COLORREF _color;
    bool _open = false;
    I64 _l = 0, _t = 0, _r = 0, _b = 0;
};

// Liang-Barsky on the box; false when the segment misses it.
bool clipSegment(double& x0, double& y0, double& x1, double& y1, const RECT& box)
{
    double t0 = 0, t1 = 1;
    const double dx = x1 - x0, dy = y1 - y0;
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {x0 - box.left, box.right - x0, y0 - box.top, box.bottom - y0};
    for (int i = 0; i < 4; ++i) {
        if (p[i] == 0) {
            if (q[i] < 0)
                return false;
            continue;
        }
        const double t = q[i] / p[i];
        if (p[i] < 0)
            t0 = std::max(t0, t);
        else
            t1 = std::min(t1, t);
    }
    if (t0 > t1)
        return false;
    const double ax = x0 + t0 * dx, ay = y0 + t0 * dy, bx = x0 + t1 * dx, by = y0 + t1 * dy;
    x0 = ax, y0 = ay, x1 = bx, y1 = by;
    return true;
}

// Bresenham from a to b, b left out.
void segment(POINT a, POINT b, Runs& runs, const RECT& clip, I64 width)
{
    I64 x0 = a.x, y0 = a.y, x1 = b.x, y1 = b.y;
    // Far outside: cut to the clip (grown by the pen) so the walk stays short.
    const I64 margin = width + 2;
    const RECT grown{static_cast<LONG>(std::max<I64>(clip.left - margin, std::numeric_limits<LONG>::min())),
                     static_cast<LONG>(std::max<I64>(clip.top - margin, std::numeric_limits<LONG>::min())),
                     static_cast<LONG>(std::min<I64>(clip.right + margin, std::numeric_limits<LONG>::max())),
                     static_cast<LONG>(std::min<I64>(clip.bottom + margin, std::numeric_limits<LONG>::max()))};
    auto inside = [&](I64 x, I64 y) { return x >= grown.left && x < grown.right && y >= grown.top && y < grown.bottom; };
    if (!inside(x0, y0) || !inside(x1, y1)) {
        double fx0 = static_cast<double>(x0), fy0 = static_cast<double>(y0), fx1 = static_cast<double>(x1),
               fy1 = static_cast<double>(y1);
        const bool endInside = inside(x1, y1);
        if (!clipSegment(fx0, fy0, fx1, fy1, grown))
            return;
        x0 = std::llround(fx0), y0 = std::llround(fy0);
        if (!endInside)
            x1 = std::llround(fx1), y1 = std::llround(fy1);
        if (!endInside && x0 == x1 && y0 == y1) {
            runs.pixel(x0, y0);
            return;
        }
    }
    // Along a row or a column the walk only widens one box.
    if (y0 == y1 && x0 != x1) {
        runs.along(x0, y0, std::abs(x1 - x0), x0 < x1 ? 1 : -1, 0);
        return;
    }
    if (x0 == x1 && y0 != y1) {
        runs.along(x0, y0, std::abs(y1 - y0), 0, y0 < y1 ? 1 : -1);
        return;
    }
    const I64 dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
    const I64 sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    I64 err = dx + dy;
    while (x0 != x1 || y0 != y1) {
        runs.pixel(x0, y0);
        const I64 e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x0 += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y0 += sy;
        }
    }
}

void lines(const Op& op, Sink& sink)
{
    if (op.pen.style == PS_NULL || op.points.size() < 2)
        return;
    Runs runs(sink, op.pen.width, op.pen.color);
    for (std::size_t i = 1; i < op.points.size(); ++i)
        segment(op.points[i - 1], op.points[i], runs, sink.clip, op.pen.width);
}

void text(const Op& op, Sink& sink)
{
    const Metric m = MetricOf(op.font);
    std::wstring reordered;
    std::vector<int> cellOf;
    for (const Run& logical : op.runs) {
        // The cells show the line as read; a prefix's underline follows its
        // character.
        const bool moved = !logical.stored && InReadingOrder(logical.text, reordered, &cellOf, logical.direction, &logical.levels);
        const std::wstring& shownText = moved ? reordered : logical.text;
        int underline = logical.underline;
        if (moved && underline >= 0) {
            // A ligature's first letter shows in the next unit's cell.
            auto at = static_cast<std::size_t>(underline);
            if (cellOf[at] < 0 && at + 1 < cellOf.size())
                ++at;
            underline = cellOf[at];
        }
        const I64 n = static_cast<I64>(shownText.size());
        const I64 x = logical.x, y = logical.y;
        if (op.bkMode == OPAQUE)
            sink.box(x, y, x + n * m.advance, y + m.line, op.bkColor);
        if (y >= sink.clip.bottom || y + m.line <= sink.clip.top)
            continue;
        // A page's text reads as the letters, not their joined forms.
        CellReading reading;
        if (moved)
            ReadingOf(logical.text, cellOf, shownText.size(), reading);
        if (sink.run(x, y, n, shownText, op.font, op.textColor, moved ? &reading : nullptr)) {
            if (underline >= 0 || op.font.lfUnderline) {
                const I64 uy = std::min<I64>(y + m.ascent + 1, y + m.line - 1);
                if (op.font.lfUnderline)
                    sink.box(x, uy, x + n * m.advance, uy + 1, op.textColor);
                else
                    sink.box(x + underline * m.advance, uy, x + (underline + 1) * m.advance, uy + 1,
                             op.textColor);
            }
            continue;
        }
        // Only cells that meet the clip.
        const I64 first = std::max<I64>(0, (I64{sink.clip.left} - x) / m.advance - 1);
        const I64 last = std::min<I64>(n, (I64{sink.clip.right} - x) / m.advance + 1);
        for (I64 i = first; i < last; ++i) {
            const I64 cx = x + i * m.advance;
            const auto at = static_cast<std::size_t>(i);
            const wchar_t c = shownText[at];
            // A character beyond the BMP is one glyph, in the first of the
            // two cells its two units take.
            const bool second = KVTCore::KVTIsLowSurrogate(static_cast<std::uint32_t>(c)) && at > 0 &&
                                KVTCore::KVTIsHighSurrogate(static_cast<std::uint32_t>(shownText[at - 1]));
            if (c != L' ' && !second) {
                const RECT cell{static_cast<LONG>(cx), static_cast<LONG>(y), static_cast<LONG>(cx + m.advance),
                                static_cast<LONG>(y + m.line)};
                sink.glyph(cell, shownText.substr(at, UnitsAt(shownText, at)), op.font, op.textColor);
            }
            if (i == underline || op.font.lfUnderline) { // inside the cell, also for tiny fonts
                const I64 uy = std::min<I64>(y + m.ascent + 1, y + m.line - 1);
                sink.box(cx, uy, cx + m.advance, uy + 1, op.textColor);
            }
        }
    }
}

void blit(const Op& op, Sink& sink)
{
    if (!op.source || op.points.size() < 2)
        return;
    const RECT from{op.points[0].x, op.points[0].y, static_cast<LONG>(I64{op.points[0].x} + op.points[1].x),
                    static_cast<LONG>(I64{op.points[0].y} + op.points[1].y)};
    sink.image(op.rect, *op.source, from, op.raster, op.stretchMode == HALFTONE);
}


constexpr const char* TextFamily = "DejaVu Sans";

// fontconfig's best font for a pattern, which it takes over; null for none.
FcPattern* bestFont(FcPattern* wanted)
{
    if (wanted == nullptr)
        return nullptr;
    FcConfigSubstitute(nullptr, wanted, FcMatchPattern);
    FcDefaultSubstitute(wanted);
    FcResult result = FcResultNoMatch;
    FcPattern* found = FcFontMatch(nullptr, wanted, &result);
    FcPatternDestroy(wanted);
    return found;
}

// The characters of the font fontconfig gives for a family name, or null.
FcCharSet* charactersOf(const char* family)
{
    FcPattern* found = bestFont(FcNameParse(reinterpret_cast<const FcChar8*>(family)));
    FcCharSet* held = nullptr;
    FcCharSet* characters = found != nullptr && FcPatternGetCharSet(found, FC_CHARSET, 0, &held) == FcResultMatch
                                ? FcCharSetCopy(held)
                                : nullptr;
    if (found != nullptr)
        FcPatternDestroy(found);
    return characters;
}

// The family a character is drawn in: the text family when it has the
// character, else one that fontconfig finds having it (CJK text in a CJK
// face); the text family when none has it. Kept for the process.
const char* familyFor(const std::wstring& text)
{
    const std::uint32_t c = text.empty() ? 0 : CodePointAt(text, 0);
    if (c < 0x250)
        return TextFamily; // Latin: the text family has it
    static std::mutex mutex;
    static std::map<std::uint32_t, const char*> known;
    static std::set<std::string> families;
    static FcCharSet* const own = charactersOf(TextFamily);
    std::lock_guard<std::mutex> hold(mutex);
    const auto at = known.find(c);
    if (at != known.end())
        return at->second;
    const char* family = TextFamily;
    if (own == nullptr || !FcCharSetHasChar(own, c)) {
        FcPattern* wanted = FcPatternCreate();
        FcCharSet* needed = FcCharSetCreate();
        const bool asked = wanted != nullptr && needed != nullptr && FcCharSetAddChar(needed, c) &&
                           FcPatternAddCharSet(wanted, FC_CHARSET, needed);
        if (needed != nullptr)
            FcCharSetDestroy(needed);
        FcPattern* found = asked ? bestFont(wanted) : nullptr;
        if (!asked && wanted != nullptr)
            FcPatternDestroy(wanted);
        FcCharSet* has = nullptr;
        FcChar8* name = nullptr;
        if (found != nullptr && FcPatternGetCharSet(found, FC_CHARSET, 0, &has) == FcResultMatch &&
            FcCharSetHasChar(has, c) && FcPatternGetString(found, FC_FAMILY, 0, &name) == FcResultMatch &&
            name != nullptr)
            family = families.insert(reinterpret_cast<const char*>(name)).first->c_str();
        if (found != nullptr)
            FcPatternDestroy(found);
    }
    if (known.size() >= 65536)
        known.clear();
    known.emplace(c, family);
    return family;
}

void selectFace(cairo_t* cr, const LOGFONTW& font, const Metric& m, const char* family)
{
    cairo_select_font_face(cr, family, font.lfItalic ? CAIRO_FONT_SLANT_ITALIC : CAIRO_FONT_SLANT_NORMAL,
                           font.lfWeight >= 600 ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, m.line * 0.8);
}

// A piece's glyphs, clusters and extents as cairo_scaled_font_text_to_glyphs
// and cairo_glyph_extents make them.
struct LaidOut {
    std::vector<cairo_glyph_t> glyphs;
    std::vector<cairo_text_cluster_t> clusters;
    cairo_text_cluster_flags_t flags{};
    cairo_text_extents_t extents{};
};

// The piece as cairo lays it out whole.
bool layOutWhole(cairo_t* cr, const std::string& bytes, LaidOut& out)
{
    out.glyphs.clear();
    out.clusters.clear();
    cairo_glyph_t* glyphs = nullptr;
    cairo_text_cluster_t* clusters = nullptr;
    int count = 0, clusterCount = 0;
    const bool made = cairo_scaled_font_text_to_glyphs(cairo_get_scaled_font(cr), 0, 0, bytes.c_str(),
                                                       static_cast<int>(bytes.size()), &glyphs, &count, &clusters,
                                                       &clusterCount, &out.flags) == CAIRO_STATUS_SUCCESS &&
                      count > 0;
    if (made) {
        out.glyphs.assign(glyphs, glyphs + count);
        out.clusters.assign(clusters, clusters + clusterCount);
        cairo_glyph_extents(cr, glyphs, count, &out.extents);
    }
    cairo_glyph_free(glyphs);
    cairo_text_cluster_free(clusters);
    return made;
}

// A character's glyphs from (0, 0) and their advance, in an image sink's
// face, kept for the process: looking them up anew for every cell cost
// more than drawing them. Image sinks draw on an unscaled device (rows up
// or down), so the face, the size and the direction of rows decide them.
// Page sinks draw on a device scaled to their dots per inch, which is their
// `space` (images: 0, or 1 with rows flipped; pages: -dpi). The ink box lets
// a page leave out the cell's clip where the glyph stays inside it.
struct Shaped {
    std::vector<cairo_glyph_t> glyphs;
    double advance = 0;
    double inkLeft = 0, inkTop = 0, inkRight = 0, inkBottom = 0;
};

Shaped shapedInImage(cairo_t* cr, const ImageSink::Face& face, int space, const std::string& bytes)
{
    using Key = std::tuple<int, bool, bool, int, std::string>;
    static std::mutex mutex;
    static std::map<Key, Shaped> known;
    Key key{face.line, face.italic, face.bold, space, bytes};
    {
        std::lock_guard<std::mutex> hold(mutex);
        auto at = known.find(key);
        if (at != known.end())
            return at->second;
    }
    Shaped made;
    LaidOut laid;
    if (layOutWhole(cr, bytes, laid)) {
        const cairo_text_extents_t& extents = laid.extents;
        made.glyphs = std::move(laid.glyphs);
        made.advance = extents.x_advance;
        made.inkLeft = extents.x_bearing, made.inkTop = extents.y_bearing;
        made.inkRight = extents.x_bearing + extents.width, made.inkBottom = extents.y_bearing + extents.height;
    }
    std::lock_guard<std::mutex> hold(mutex);
    if (known.size() >= 4096) // many sizes seen: start again rather than grow
        known.clear();
    known.emplace(std::move(key), made);
    return made;
}

// The text a cell shows, empty for none (a control character).
std::string glyphText(const std::wstring& text)
{
    std::string bytes = CairoUtf8(text);
    if (!bytes.empty() && static_cast<unsigned char>(bytes[0]) < 0x20)
        bytes.clear();
    return bytes;
}

ImageSink::Face faceOf(const LOGFONTW& font, const Metric& m, const char* family)
{
    return ImageSink::Face{true, m.line, font.lfItalic != 0, font.lfWeight >= 600, family};
}

bool sameFace(const ImageSink::Face& a, const ImageSink::Face& b)
{
    return a.set && b.set && a.line == b.line && a.italic == b.italic && a.bold == b.bold && a.family == b.family;
}

// One glyph centred in its cell, clipped to the visible part of the cell.
// With `face` (a sink's), the face stays selected between glyphs and the
// glyphs come from the process's table for the sink's `space`.
void drawGlyph(cairo_t* cr, const RECT& cell, const RECT& visible, const std::wstring& text, const LOGFONTW& font,
               COLORREF color, ImageSink::Face* face = nullptr, int space = 0)
{
    if (cairo_status(cr) != CAIRO_STATUS_SUCCESS)
        return;
    const Metric m = MetricOf(font);
    const std::string bytes = glyphText(text);
    if (bytes.empty())
        return;
    const char* family = familyFor(text);
    if (face != nullptr && !sameFace(*face, faceOf(font, m, family))) {
        selectFace(cr, font, m, family);
        *face = faceOf(font, m, family);
    }
    cairo_save(cr);
    cairo_rectangle(cr, visible.left, visible.top, visible.right - visible.left, visible.bottom - visible.top);
    cairo_clip(cr);
    if (face == nullptr)
        selectFace(cr, font, m, family);
    cairo_set_source_rgb(cr, GetRValue(color) / 255.0, GetGValue(color) / 255.0, GetBValue(color) / 255.0);
    // A glyph wider than the fixed cell ("m", "W") is narrowed to the cell
    // rather than cut by it.
    const auto place = [&](double advance) {
        if (advance > m.advance && advance > 0) {
            cairo_translate(cr, cell.left, cell.top + m.ascent);
            cairo_scale(cr, m.advance / advance, 1.0);
            return std::pair<double, double>{0.0, 0.0};
        }
        return std::pair<double, double>{cell.left + (m.advance - advance) / 2.0, double(cell.top + m.ascent)};
    };
    if (face != nullptr) {
        Shaped shaped = shapedInImage(cr, *face, space, bytes);
        const auto [x, y] = place(shaped.advance);
        std::vector<cairo_glyph_t>& placed = shaped.glyphs;
        for (cairo_glyph_t& g : placed)
            g.x += x, g.y += y;
        if (!placed.empty())
            cairo_show_glyphs(cr, placed.data(), static_cast<int>(placed.size()));
    } else {
        cairo_text_extents_t extents;
        cairo_text_extents(cr, bytes.c_str(), &extents);
        const auto [x, y] = place(extents.x_advance);
        cairo_move_to(cr, x, y);
        cairo_show_text(cr, bytes.c_str());
    }
    cairo_restore(cr);
}

// A glyph as the coverage of its cell (0 to 255 a pixel, the cell's rows
// in the sink's user space), found once by cairo drawing it white on black,
// where every channel comes out as the coverage. Blending it again as
// pixman blends a glyph's coverage gives the same pixels at a small part of
// what a cairo call per glyph costs. The glyph's place in its cell stays the
// same wherever the cell lies (whole pixels; half-way positions rounded up,
// as for a cell right of the device's left edge).
struct Coverage {
    bool usable = false; // false: cairo draws the glyph every time
    int width = 0, height = 0;
    std::vector<std::uint8_t> alpha;
    RECT ink{}; // the part of the cell with coverage (empty: none)
    // Each row's columns [first, last) with coverage (first == last: none).
    std::vector<std::pair<int, int>> rows;
};

constexpr int CoverageMaxLine = 64; // larger text is rare: cairo draws it

std::shared_ptr<const Coverage> sharedCoverage(const LOGFONTW& font, const Metric& m, int space, const std::wstring& text)
{
    using Key = std::tuple<int, bool, bool, int, std::wstring>;
    static std::mutex mutex;
    static std::map<Key, std::shared_ptr<const Coverage>> known;
    const ImageSink::Face face = faceOf(font, m, nullptr);
    Key key{face.line, face.italic, face.bold, space, text};
    {
        std::lock_guard<std::mutex> hold(mutex);
        auto at = known.find(key);
        if (at != known.end())
            return at->second;
    }
    auto made = std::make_shared<Coverage>();
    made->width = m.advance, made->height = m.line;
    std::vector<std::uint32_t> black(static_cast<std::size_t>(m.advance) * static_cast<std::size_t>(m.line), 0);
    {
        Surface scratch(reinterpret_cast<std::uint8_t*>(black.data()), m.advance, m.line, space == 1);
        cairo_t* cr = cairo_create(scratch.cairo);
        if (space == 1) {
            cairo_translate(cr, 0, m.line);
            cairo_scale(cr, 1, -1);
        }
        ImageSink::Face selected;
        const RECT cell{0, 0, m.advance, m.line};
        drawGlyph(cr, cell, cell, text, font, RGB(255, 255, 255), &selected, space);
        made->usable = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
        cairo_destroy(cr);
        cairo_surface_flush(scratch.cairo);
        made->alpha.resize(black.size());
        made->rows.assign(static_cast<std::size_t>(m.line), std::pair<int, int>{0, 0});
        for (int y = 0; y < m.line && made->usable; ++y) {
            const std::uint32_t* row = scratch.row(y);
            for (int x = 0; x < m.advance; ++x) {
                const std::uint32_t p = row[x], a = p & 0xFF;
                if (((p >> 8) & 0xFF) != a || ((p >> 16) & 0xFF) != a) { // coloured coverage: not one value
                    made->usable = false;
                    break;
                }
                const std::size_t at = static_cast<std::size_t>(y) * static_cast<std::size_t>(m.advance);
                made->alpha[at + static_cast<std::size_t>(x)] = static_cast<std::uint8_t>(a);
                if (a != 0) {
                    RECT& i = made->ink;
                    const bool first = i.right == 0;
                    i.left = first ? x : std::min<LONG>(i.left, x), i.top = first ? y : std::min<LONG>(i.top, y);
                    i.right = std::max<LONG>(i.right, x + 1), i.bottom = std::max<LONG>(i.bottom, y + 1);
                    auto& span = made->rows[static_cast<std::size_t>(y)];
                    span = span.first == span.second ? std::pair<int, int>{x, x + 1} : std::pair<int, int>{span.first, x + 1};
                }
            }
        }
    }
    std::lock_guard<std::mutex> hold(mutex);
    if (known.size() >= 4096) // many sizes seen: start again rather than grow
        known.clear();
    known.emplace(std::move(key), made);
    return made;
}

// The coverages this thread used last, in slots by a hash of their key:
// a page draws the same few characters again and again, and the process's
// table sits behind a lock and compares whole keys. A slot holds its
// coverage, which never changes, so it stays right after the table starts
// again. The coverage answered lasts until this thread's next call.
const Coverage& coverageOf(const LOGFONTW& font, const Metric& m, int space, const std::wstring& text)
{
    struct Slot {
        int line = 0, space = 0;
        bool italic = false, bold = false;
        std::wstring text;
        std::shared_ptr<const Coverage> coverage;
    };
    thread_local Slot recent[64];
    const ImageSink::Face face = faceOf(font, m, nullptr);
    std::size_t hash = static_cast<std::size_t>(face.line) * 31 + static_cast<std::size_t>(space) * 7 +
                       (face.italic ? 3 : 0) + (face.bold ? 5 : 0);
    for (wchar_t c : text)
        hash = hash * 131 + static_cast<std::size_t>(c);
    Slot& slot = recent[hash % std::size(recent)];
    if (!slot.coverage || slot.line != face.line || slot.space != space || slot.italic != face.italic ||
        slot.bold != face.bold || slot.text != text) {
        slot.coverage = sharedCoverage(font, m, space, text);
        slot.line = face.line, slot.space = space, slot.italic = face.italic, slot.bold = face.bold;
        slot.text = text;
    }
    return *slot.coverage;
}

// An opaque colour through coverage `a` over a pixel: each byte (the unused
// top one too) colour x a / 255 plus pixel x (255 - a) / 255, rounded and
// held below 256 two bytes at a time, as pixman blends.
std::uint32_t overWithCoverage(std::uint32_t pixel, std::uint32_t color, std::uint32_t a)
{
    const auto times = [](std::uint32_t pair, std::uint32_t by) {
        std::uint32_t t = (pair & 0xFF00FFu) * by + 0x800080u;
        return ((t + ((t >> 8) & 0xFF00FFu)) >> 8) & 0xFF00FFu;
    };
    const auto sum = [](std::uint32_t x, std::uint32_t y) {
        std::uint32_t t = x + y;
        t |= 0x10000100u - ((t >> 8) & 0xFF00FFu);
        return t & 0xFF00FFu;
    };
    const std::uint32_t low = sum(times(color, a), times(pixel, 255 - a));
    const std::uint32_t high = sum(times(color >> 8, a), times(pixel >> 8, 255 - a));
    return low | (high << 8);
}

// overWithCoverage along a row: `ink` through the coverages `a` over the
// `count` pixels of `row`. Four pixels at once where the processor has the
// 16-bit lanes for it (the same arithmetic, a byte a lane), each four left
// alone when none of them is covered and filled when all of them are.
void blendRow(std::uint32_t* row, const std::uint8_t* a, LONG count, std::uint32_t ink)
{
    LONG x = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128(), half = _mm_set1_epi16(0x80), full = _mm_set1_epi16(255);
    const __m128i color = _mm_unpacklo_epi8(_mm_set1_epi32(static_cast<int>(ink)), zero);
    const __m128i inks = _mm_set1_epi32(static_cast<int>(ink));
    const auto times = [&](__m128i v, __m128i by) {
        const __m128i t = _mm_add_epi16(_mm_mullo_epi16(v, by), half);
        return _mm_srli_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 8)), 8);
    };
    for (; x + 4 <= count; x += 4) {
        std::uint32_t four;
        std::memcpy(&four, a + x, sizeof four);
        if (four == 0)
            continue;
        auto* at = reinterpret_cast<__m128i*>(row + x);
        if (four == 0xFFFFFFFFu) {
            _mm_storeu_si128(at, inks);
            continue;
        }
        __m128i spread = _mm_cvtsi32_si128(static_cast<int>(four));
        spread = _mm_unpacklo_epi8(spread, spread);
        spread = _mm_unpacklo_epi16(spread, spread); // each coverage in its pixel's four bytes
        const __m128i low = _mm_unpacklo_epi8(spread, zero), high = _mm_unpackhi_epi8(spread, zero);
        const __m128i pixels = _mm_loadu_si128(at);
        const __m128i first = _mm_add_epi16(times(color, low),
                                            times(_mm_unpacklo_epi8(pixels, zero), _mm_sub_epi16(full, low)));
        const __m128i second = _mm_add_epi16(times(color, high),
                                             times(_mm_unpackhi_epi8(pixels, zero), _mm_sub_epi16(full, high)));
        _mm_storeu_si128(at, _mm_packus_epi16(first, second)); // sums held below 256
    }
#endif
    for (; x < count; ++x) {
        const std::uint32_t alpha = a[x];
        if (alpha == 255)
            row[x] = ink;
        else if (alpha != 0)
            row[x] = overWithCoverage(row[x], ink, alpha);
    }
}

// The distance in memory from a row to the one below it.
std::ptrdiff_t rowStep(const Surface& s)
{
    return s.bottomUp ? -static_cast<std::ptrdiff_t>(s.width) : static_cast<std::ptrdiff_t>(s.width);
}

} // namespace

std::string CairoUtf8(std::wstring_view text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::uint32_t c = CodePointAt(text, i);
        i += UnitsAt(text, i) - 1;
        // cairo refuses a whole text holding a surrogate or a noncharacter
        // (U+FDD0 to U+FDEF, U+xFFFE, U+xFFFF) and draws none of it: each
        // becomes the replacement character, whose mark shows where it was.
        if (KVTCore::KVTIsSurrogate(c) || (c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE)
            c = 0xFFFD;
        char bytes[4];
        out.append(bytes, KVTCore::KVTEncodeUtf8(c, bytes));
    }
    return out;
}

void Sink::clipTo(const RECT& c) { clip = meet(bounds, c); }

void Render(const Op& op, Sink& sink)
{
    if (empty(sink.clip))
        return;
    switch (op.kind) {
    case OpKind::Rectangle: rectangle(op, sink); break;
    case OpKind::FillRect:
        if (op.brush.style != BS_NULL && op.rect.right > op.rect.left && op.rect.bottom > op.rect.top)
            sink.box(op.rect.left, op.rect.top, op.rect.right, op.rect.bottom, op.brush.color);
        break;
    case OpKind::FrameRect: frame(op, sink); break;
    case OpKind::FocusRect: focus(op, sink); break;
    case OpKind::LineTo:
    case OpKind::Polyline:
    case OpKind::AngleArc:
        sink.rop = op.rop;
        lines(op, sink);
        sink.rop = R2_COPYPEN;
        break;
    case OpKind::TextOut:
    case OpKind::DrawText: text(op, sink); break;
    case OpKind::Blit: blit(op, sink); break;
    default: break;
    }
}

ImageSink::ImageSink(Surface& surface) : _surface(surface) { bounds = RECT{0, 0, surface.width, surface.height}; }

ImageSink::~ImageSink()
{
    if (_cr != nullptr)
        cairo_destroy(_cr);
}

void ImageSink::box(I64 l, I64 t, I64 r, I64 b, COLORREF color)
{
    l = std::max<I64>(l, clip.left), t = std::max<I64>(t, clip.top);
    r = std::min<I64>(r, clip.right), b = std::min<I64>(b, clip.bottom);
    if (r <= l || b <= t)
        return;
    const std::uint32_t p = pixelOf(color);
    if (rop == R2_MASKPEN) { // twice the same is once: wide pens may overlap
        for (I64 y = t; y < b; ++y) {
            std::uint32_t* row = _surface.row(static_cast<int>(y));
            for (I64 x = l; x < r; ++x)
                row[x] &= p | 0xFF000000u;
        }
        return;
    }
    // A pixel is as wide as a wide character here, and the C library fills
    // those with the widest stores the processor has (std::fill: 16 bytes).
    static_assert(sizeof(wchar_t) == sizeof(std::uint32_t));
    const auto n = static_cast<std::size_t>(r - l);
    std::uint32_t* const top = _surface.row(static_cast<int>(t)) + l;
    const std::ptrdiff_t step = rowStep(_surface);
    // Rows that follow each other in memory are one fill; a narrow box (a
    // line down the page) costs more in calls than in stores.
    if (n == static_cast<std::size_t>(_surface.width)) {
        std::uint32_t* const first = step > 0 ? top : top + (b - t - 1) * step;
        std::wmemset(reinterpret_cast<wchar_t*>(first), static_cast<wchar_t>(p), n * static_cast<std::size_t>(b - t));
        return;
    }
    if (n == 1) { // a line down the page: a store a row
        for (I64 y = t; y < b; ++y)
            top[(y - t) * step] = p;
        return;
    }
    if (n <= 4) {
        for (I64 y = t; y < b; ++y)
            std::fill_n(top + (y - t) * step, n, p);
        return;
    }
    for (I64 y = t; y < b; ++y)
        std::wmemset(reinterpret_cast<wchar_t*>(top + (y - t) * step), static_cast<wchar_t>(p), n);
}

void ImageSink::invert(I64 x, I64 y)
{
    if (x < clip.left || x >= clip.right || y < clip.top || y >= clip.bottom)
        return;
    std::uint32_t& p = _surface.row(static_cast<int>(y))[x];
    p = ~p & 0xFFFFFFu;
}

void ImageSink::glyph(const RECT& cell, const std::wstring& text, const LOGFONTW& font, COLORREF color)
{
    const RECT visible = meet(cell, clip);
    if (empty(visible) || _surface.cairo == nullptr ||
        cairo_surface_status(_surface.cairo) != CAIRO_STATUS_SUCCESS)
        return;
    const Metric m = MetricOf(font);
    const int space = _surface.bottomUp ? 1 : 0;
    if (m.line <= CoverageMaxLine && cell.left > 0) {
        const Coverage& coverage = coverageOf(font, m, space, text);
        const bool fits = coverage.width == cell.right - cell.left && coverage.height == cell.bottom - cell.top;
        if (coverage.usable && fits) {
            const std::uint32_t ink = 0xFF000000u | pixelOf(color);
            // Only the part of the cell the glyph inks is walked.
            const RECT inked = meet(visible, RECT{cell.left + coverage.ink.left, cell.top + coverage.ink.top,
                                                  cell.left + coverage.ink.right, cell.top + coverage.ink.bottom});
            if (empty(inked))
                return;
            std::uint32_t* const top = _surface.row(static_cast<int>(inked.top));
            const std::ptrdiff_t step = rowStep(_surface);
            for (LONG y = inked.top; y < inked.bottom; ++y) {
                std::uint32_t* row = top + (y - inked.top) * step;
                const auto [first, last] = coverage.rows[static_cast<std::size_t>(y - cell.top)];
                const LONG left = std::max<LONG>(inked.left, cell.left + first);
                LONG right = std::min<LONG>(inked.right, cell.left + last);
                const std::uint8_t* a = coverage.alpha.data() + static_cast<std::size_t>(y - cell.top) *
                                                                    static_cast<std::size_t>(coverage.width);
                if (left >= right)
                    continue;
                // Whole fours where the visible cell goes on: no coverage
                // leaves a pixel as it was.
                const LONG whole = left + (right - left + 3) / 4 * 4;
                if (whole <= visible.right)
                    right = whole;
                blendRow(row + left, a + (left - cell.left), right - left, ink);
            }
            return;
        }
    }
    cairo_surface_mark_dirty(_surface.cairo);
    if (_cr == nullptr) {
        _cr = cairo_create(_surface.cairo);
        if (_surface.bottomUp) { // device rows run upwards in memory
            cairo_translate(_cr, 0, _surface.height);
            cairo_scale(_cr, 1, -1);
        }
    }
    drawGlyph(_cr, cell, visible, text, font, color, &_face, space);
    cairo_surface_flush(_surface.cairo);
}

void ImageSink::image(const RECT& dest, const Pixels& source, const RECT& from, DWORD raster, bool halftone)
{
    const RECT d = meet(dest, clip);
    if (empty(d) || source.width == 0 || source.height == 0)
        return;
    const I64 dw = I64{dest.right} - dest.left, dh = I64{dest.bottom} - dest.top;
    const I64 fw = I64{from.right} - from.left, fh = I64{from.bottom} - from.top;
    // Each destination pixel covers source [start, end) on either axis.
    auto span = [](I64 at, I64 origin, I64 source, I64 dest, I64 base) {
        const I64 start = base + (at - origin) * source / dest;
        const I64 end = std::max(start + 1, base + (at - origin + 1) * source / dest);
        return std::pair<I64, I64>{start, end};
    };
    std::vector<std::pair<I64, I64>> columns(static_cast<std::size_t>(d.right - d.left));
    for (I64 x = d.left; x < d.right; ++x)
        columns[static_cast<std::size_t>(x - d.left)] = span(x, dest.left, fw, dw, from.left);
    auto combine = [raster](std::uint32_t& out, std::uint32_t in) {
        in &= 0xFFFFFFu;
        if (raster == SRCAND)
            out = (out & 0xFF000000u) | (out & in);
        else if (raster == SRCINVERT)
            out = (out & 0xFF000000u) | ((out ^ in) & 0xFFFFFFu);
        else
            out = in;
    };
    for (I64 y = d.top; y < d.bottom; ++y) {
        auto [sy, syEnd] = span(y, dest.top, fh, dh, from.top);
        if (!halftone)
            syEnd = sy + 1;
        sy = std::max<I64>(sy, 0);
        syEnd = std::min<I64>(syEnd, source.height);
        if (sy >= syEnd)
            continue;
        std::uint32_t* row = _surface.row(static_cast<int>(y));
        for (I64 x = d.left; x < d.right; ++x) {
            auto [sx, sxEnd] = columns[static_cast<std::size_t>(x - d.left)];
            if (!halftone)
                sxEnd = sx + 1;
            sx = std::max<I64>(sx, 0);
            sxEnd = std::min<I64>(sxEnd, source.width);
            if (sx >= sxEnd)
                continue;
            if (!halftone) {
                combine(row[x], source.data[static_cast<std::size_t>(sy * source.width + sx)]);
                continue;
            }
            std::uint64_t r = 0, g = 0, b = 0;
            for (I64 yy = sy; yy < syEnd; ++yy)
                for (I64 xx = sx; xx < sxEnd; ++xx) {
                    const std::uint32_t p = source.data[static_cast<std::size_t>(yy * source.width + xx)];
                    r += (p >> 16) & 0xFF, g += (p >> 8) & 0xFF, b += p & 0xFF;
                }
            const auto n = static_cast<std::uint64_t>((syEnd - sy) * (sxEnd - sx));
            combine(row[x], static_cast<std::uint32_t>((r / n) << 16 | (g / n) << 8 | (b / n)));
        }
    }
}

namespace {

// One character's glyph in the scaled font, false where cairo makes it
// anything but one glyph. Its metrics come out exactly as cairo keeps them:
// at (0, 0) the extents are its bearings and advances, and placed at minus
// its bearings its ink starts at 0, so that its width and height are the
// glyph's own rather than a difference of sums.
bool charGlyph(cairo_scaled_font_t* scaled, const char* bytes, int length, VectorSink::CharGlyph& out)
{
    cairo_glyph_t* glyphs = nullptr;
    cairo_text_cluster_t* clusters = nullptr;
    int count = 0, clusterCount = 0;
    cairo_text_cluster_flags_t flags{};
    const bool one = cairo_scaled_font_text_to_glyphs(scaled, 0, 0, bytes, length, &glyphs, &count, &clusters,
                                                      &clusterCount, &flags) == CAIRO_STATUS_SUCCESS &&
                     count == 1 && clusterCount == 1 && clusters[0].num_bytes == length &&
                     clusters[0].num_glyphs == 1 && flags == 0;
    if (one) {
        cairo_text_extents_t at;
        cairo_scaled_font_glyph_extents(scaled, glyphs, 1, &at);
        out.index = glyphs[0].index;
        out.xAdvance = at.x_advance, out.yAdvance = at.y_advance;
        out.xBearing = at.x_bearing, out.yBearing = at.y_bearing;
        const cairo_glyph_t moved{glyphs[0].index, -at.x_bearing, -at.y_bearing};
        cairo_scaled_font_glyph_extents(scaled, &moved, 1, &at);
        out.width = at.width, out.height = at.height;
    }
    cairo_glyph_free(glyphs);
    cairo_text_cluster_free(clusters);
    return one && cairo_scaled_font_status(scaled) == CAIRO_STATUS_SUCCESS;
}

std::atomic<bool> documentGlyphsReused{true};

// The piece laid out from each character's glyph in cairo's order and
// arithmetic: a face without a shaper of its own (the toy faces') makes
// each character one glyph at the sum of the advances before it, one
// cluster a character, and the ink is the union of the visible glyphs'
// boxes. False where cairo could not make the text.
bool layOut(cairo_t* cr, VectorSink::FaceGlyphs& known, const std::string& bytes, LaidOut& out)
{
    out.glyphs.clear();
    out.clusters.clear();
    out.flags = cairo_text_cluster_flags_t{};
    // A face's first piece is laid out whole, its characters kept only
    // from its second on: a face used once costs no more than before.
    if (known.pieces++ == 0 || !documentGlyphsReused.load(std::memory_order_relaxed))
        return layOutWhole(cr, bytes, out);
    cairo_scaled_font_t* scaled = nullptr; // looked up only for a character not seen yet
    double x = 0, y = 0, minX = 0, minY = 0, maxX = 0, maxY = 0;
    bool visible = false;
    for (std::size_t at = 0; at < bytes.size();) {
        const auto lead = static_cast<unsigned char>(bytes[at]);
        const int length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        if (at + static_cast<std::size_t>(length) > bytes.size())
            return layOutWhole(cr, bytes, out);
        std::uint32_t key = 0;
        std::memcpy(&key, bytes.data() + at, static_cast<std::size_t>(length));
        auto found = known.glyphs.find(key);
        if (found == known.glyphs.end()) {
            if (scaled == nullptr)
                scaled = cairo_get_scaled_font(cr);
            VectorSink::CharGlyph glyph{};
            if (!charGlyph(scaled, bytes.data() + at, length, glyph))
                return layOutWhole(cr, bytes, out); // as cairo makes it, if at all
            if (known.glyphs.size() >= 4096) // many characters seen: start again rather than grow
                known.glyphs.clear();
            found = known.glyphs.emplace(key, glyph).first;
        }
        const VectorSink::CharGlyph& glyph = found->second;
        out.glyphs.push_back(cairo_glyph_t{glyph.index, x, y});
        out.clusters.push_back(cairo_text_cluster_t{length, 1});
        if (glyph.width != 0 && glyph.height != 0) { // cairo's ink leaves out glyphs without any
            const double left = glyph.xBearing + x, right = left + glyph.width;
            const double top = glyph.yBearing + y, bottom = top + glyph.height;
            if (!visible) {
                visible = true;
                minX = left, maxX = right, minY = top, maxY = bottom;
            } else {
                minX = std::min(minX, left), maxX = std::max(maxX, right);
                minY = std::min(minY, top), maxY = std::max(maxY, bottom);
            }
        }
        x += glyph.xAdvance, y += glyph.yAdvance;
        at += static_cast<std::size_t>(length);
    }
    if (out.glyphs.empty())
        return false;
    const cairo_glyph_t& first = out.glyphs.front();
    out.extents = cairo_text_extents_t{};
    if (visible) {
        out.extents.x_bearing = minX - first.x, out.extents.y_bearing = minY - first.y;
        out.extents.width = maxX - minX, out.extents.height = maxY - minY;
    }
    out.extents.x_advance = x - first.x, out.extents.y_advance = y - first.y;
    return true;
}

} // namespace

VectorSink::VectorSink(cairo_t* cr, LONG width, LONG height, int dpi) : _cr(cr), _dpi(dpi)
{
    page(width, height);
    cairo_set_antialias(_cr, CAIRO_ANTIALIAS_NONE);
}

void VectorSink::page(LONG width, LONG height)
{
    bounds = RECT{0, 0, width, height};
    cairo_scale(_cr, 72.0 / _dpi, 72.0 / _dpi);
}

VectorSink::FaceGlyphs& VectorSink::_glyphsOfFace()
{
    for (FaceGlyphs& known : _faceGlyphs)
        if (sameFace(known.face, _face))
            return known;
    if (_faceGlyphs.size() >= 16) // many faces seen: start again rather than grow
        _faceGlyphs.clear();
    return _faceGlyphs.emplace_back(FaceGlyphs{_face, {}, 0});
}

void VectorSink::flush()
{
    if (_glyphs.empty())
        return;
    if (cairo_status(_cr) == CAIRO_STATUS_SUCCESS) {
        cairo_set_source_rgb(_cr, GetRValue(_color) / 255.0, GetGValue(_color) / 255.0, GetBValue(_color) / 255.0);
        std::vector<cairo_glyph_t> glyphs(_glyphs.size());
        for (std::size_t i = 0; i < glyphs.size(); ++i)
            glyphs[i] = cairo_glyph_t{_glyphs[i].index, _glyphs[i].x, _glyphs[i].y};
        cairo_show_glyphs(_cr, glyphs.data(), static_cast<int>(glyphs.size()));
    }
    _glyphs.clear();
}

void VectorSink::box(I64 l, I64 t, I64 r, I64 b, COLORREF color)
{
    flush();
    l = std::max<I64>(l, clip.left), t = std::max<I64>(t, clip.top);
    r = std::min<I64>(r, clip.right), b = std::min<I64>(b, clip.bottom);
    if (r <= l || b <= t)
        return;
    cairo_set_source_rgb(_cr, GetRValue(color) / 255.0, GetGValue(color) / 255.0, GetBValue(color) / 255.0);
    cairo_rectangle(_cr, static_cast<double>(l), static_cast<double>(t), static_cast<double>(r - l),
                    static_cast<double>(b - t));
    cairo_fill(_cr);
}

void VectorSink::invert(I64 x, I64 y) { box(x, y, x + 1, y + 1, 0); } // a page cannot invert: dark dots

void VectorSink::glyph(const RECT& cell, const std::wstring& text, const LOGFONTW& font, COLORREF color)
{
    const RECT visible = meet(cell, clip);
    if (empty(visible) || cairo_status(_cr) != CAIRO_STATUS_SUCCESS)
        return;
    const Metric m = MetricOf(font);
    const std::string bytes = glyphText(text);
    if (bytes.empty())
        return;
    const char* family = familyFor(text);
    if (!sameFace(_face, faceOf(font, m, family))) {
        flush();
        selectFace(_cr, font, m, family);
        _face = faceOf(font, m, family);
    }
    // Glyphs that stay inside their cells gather into one show per run;
    // one that reaches past its cell is drawn alone, clipped to the cell.
    Shaped shaped = shapedInImage(_cr, _face, -_dpi, bytes);
    const double x = cell.left + (m.advance - shaped.advance) / 2.0, y = cell.top + m.ascent;
    const bool inside = x + shaped.inkLeft >= visible.left && x + shaped.inkRight <= visible.right &&
                        y + shaped.inkTop >= visible.top && y + shaped.inkBottom <= visible.bottom;
    if (!inside) {
        flush();
        drawGlyph(_cr, cell, visible, text, font, color, &_face, -_dpi);
        return;
    }
    if (color != _color)
        flush();
    _color = color;
    for (const cairo_glyph_t& g : shaped.glyphs)
        _glyphs.push_back(Placed{g.index, g.x + x, g.y + y});
}

bool VectorSink::run(std::int64_t x, std::int64_t y, std::int64_t cells, const std::wstring& text,
                     const LOGFONTW& font, COLORREF color, const CellReading* reading)
{
    flush();
    const Metric m = MetricOf(font);
    if (cells <= 0 || cairo_status(_cr) != CAIRO_STATUS_SUCCESS)
        return true;
    // Control characters show nothing, as in a cell of their own.
    std::wstring shown = text;
    for (wchar_t& c : shown)
        if (c < 0x20)
            c = L' ';
    // Pieces of the characters one family draws, each shown at once.
    for (std::size_t first = 0; first < shown.size();) {
        const char* family = familyFor(shown.substr(first, UnitsAt(shown, first)));
        std::size_t end = first + UnitsAt(shown, first);
        while (end < shown.size() && familyFor(shown.substr(end, UnitsAt(shown, end))) == family)
            end += UnitsAt(shown, end);
        _piece(x + static_cast<I64>(first) * m.advance, y, static_cast<I64>(end - first), shown.substr(first, end - first),
               font, m, family, color, reading, first);
        first = end;
    }
    return true;
}

namespace {

// The piece's text as its cells read, the clusters of its laid out glyphs
// moved onto it; false (nothing changed) where the two do not fit.
bool readAs(const std::wstring& shown, const CellReading& reading, std::size_t from, LaidOut& laid, std::string& read)
{
    if (from + shown.size() >= reading.at.size())
        return false;
    // Each shown character's bytes, and its cells' read bytes.
    std::vector<std::pair<std::size_t, std::size_t>> bytesOf;
    read.clear();
    for (std::size_t i = 0; i < shown.size(); i += UnitsAt(shown, i)) {
        const std::size_t units = UnitsAt(shown, i);
        const std::size_t a = reading.at[from + i], b = reading.at[from + i + units];
        if (a > b || b > reading.text.size())
            return false;
        const std::size_t before = read.size();
        read += CairoUtf8(std::wstring_view(reading.text).substr(a, b - a));
        bytesOf.emplace_back(CairoUtf8(std::wstring_view(shown).substr(i, units)).size(), read.size() - before);
    }
    std::vector<cairo_text_cluster_t> clusters;
    clusters.reserve(laid.clusters.size());
    std::size_t next = 0;
    for (const cairo_text_cluster_t& c : laid.clusters) {
        std::size_t shownBytes = 0, readBytes = 0;
        while (shownBytes < static_cast<std::size_t>(c.num_bytes) && next < bytesOf.size()) {
            shownBytes += bytesOf[next].first;
            readBytes += bytesOf[next++].second;
        }
        if (shownBytes != static_cast<std::size_t>(c.num_bytes) || readBytes > static_cast<std::size_t>(INT_MAX))
            return false;
        clusters.push_back(cairo_text_cluster_t{static_cast<int>(readBytes), c.num_glyphs});
    }
    if (next != bytesOf.size() || read.size() > static_cast<std::size_t>(INT_MAX) ||
        (laid.flags & CAIRO_TEXT_CLUSTER_FLAG_BACKWARD))
        return false;
    laid.clusters = std::move(clusters);
    return true;
}

} // namespace

void VectorSink::_piece(std::int64_t x, std::int64_t y, std::int64_t cells, const std::wstring& text,
                        const LOGFONTW& font, const Metric& m, const char* family, COLORREF color,
                        const CellReading* reading, std::size_t from)
{
    const std::string bytes = CairoUtf8(text);
    const RECT visible = meet(RECT{static_cast<LONG>(std::max<I64>(x, INT_MIN)), static_cast<LONG>(y),
                                   static_cast<LONG>(std::min<I64>(x + cells * m.advance, INT_MAX)),
                                   static_cast<LONG>(y + m.line)},
                              clip);
    if (bytes.empty() || empty(visible))
        return;
    if (!sameFace(_face, faceOf(font, m, family))) {
        selectFace(_cr, font, m, family);
        _face = faceOf(font, m, family);
    }
    thread_local LaidOut laid; // its arrays kept from piece to piece
    if (layOut(_cr, _glyphsOfFace(), bytes, laid)) {
        const cairo_text_extents_t& extents = laid.extents;
        // The glyphs at their own advances, the piece stretched to its cells.
        const double width = static_cast<double>(cells * m.advance);
        const double stretch = extents.x_advance > 0 ? width / extents.x_advance : 1.0;
        // Clipped only where its ink reaches past what may be drawn.
        const double inkLeft = x + stretch * extents.x_bearing, inkRight = inkLeft + stretch * extents.width;
        const double inkTop = y + m.ascent + extents.y_bearing, inkBottom = inkTop + extents.height;
        const bool inside = inkLeft >= visible.left && inkRight <= visible.right && inkTop >= visible.top &&
                            inkBottom <= visible.bottom;
        cairo_save(_cr);
        if (!inside) {
            cairo_rectangle(_cr, visible.left, visible.top, visible.right - visible.left, visible.bottom - visible.top);
            cairo_clip(_cr);
        }
        cairo_set_source_rgb(_cr, GetRValue(color) / 255.0, GetGValue(color) / 255.0, GetBValue(color) / 255.0);
        cairo_translate(_cr, static_cast<double>(x), static_cast<double>(y + m.ascent));
        cairo_scale(_cr, stretch, 1.0);
        thread_local std::string read;
        const std::string& shownAs = reading != nullptr && readAs(text, *reading, from, laid, read) ? read : bytes;
        cairo_show_text_glyphs(_cr, shownAs.c_str(), static_cast<int>(shownAs.size()), laid.glyphs.data(),
                               static_cast<int>(laid.glyphs.size()), laid.clusters.data(),
                               static_cast<int>(laid.clusters.size()), laid.flags);
        cairo_restore(_cr);
    }
}

void VectorSink::image(const RECT& dest, const Pixels& source, const RECT& from, DWORD raster, bool halftone)
{
    flush();
    const RECT d = meet(dest, clip);
    if (empty(d) || source.width == 0 || source.height == 0)
        return;
    cairo_surface_t* picture = cairo_image_surface_create_for_data(
        reinterpret_cast<unsigned char*>(const_cast<std::uint32_t*>(source.data.data())), CAIRO_FORMAT_RGB24,
        source.width, source.height, source.width * 4);
    if (cairo_surface_status(picture) == CAIRO_STATUS_SUCCESS) {
        cairo_save(_cr);
        cairo_rectangle(_cr, d.left, d.top, d.right - d.left, d.bottom - d.top);
        cairo_clip(_cr);
        const double sx = static_cast<double>(dest.right - dest.left) / (from.right - from.left);
        const double sy = static_cast<double>(dest.bottom - dest.top) / (from.bottom - from.top);
        cairo_translate(_cr, dest.left, dest.top);
        cairo_scale(_cr, sx, sy);
        cairo_set_source_surface(_cr, picture, -from.left, -from.top);
        cairo_pattern_set_filter(cairo_get_source(_cr), halftone ? CAIRO_FILTER_GOOD : CAIRO_FILTER_NEAREST);
        // A page cannot combine bits: a product and a difference come near.
        if (raster == SRCAND)
            cairo_set_operator(_cr, CAIRO_OPERATOR_MULTIPLY);
        else if (raster == SRCINVERT)
            cairo_set_operator(_cr, CAIRO_OPERATOR_DIFFERENCE);
        cairo_paint(_cr);
        cairo_restore(_cr);
    }
    cairo_surface_destroy(picture);
}

std::string LineOf(const Op& op)
{
    auto n = [](LONG v) { return std::to_string(v); };
    auto rect = [&](const RECT& r) { return n(r.left) + " " + n(r.top) + " " + n(r.right) + " " + n(r.bottom); };
    auto quoted = [](const std::wstring& t) {
        std::string out = "\"";
        for (char c : CairoUtf8(t)) {
            if (c == '"' || c == '\\')
                out.push_back('\\');
            out.push_back(c);
        }
        out.push_back('"');
        return out;
    };
    switch (op.kind) {
    case OpKind::Select: return "SelectObject " + op.object;
    case OpKind::Delete: return "DeleteObject " + op.object;
    case OpKind::Save: return "SaveDC " + std::to_string(op.value);
    case OpKind::Restore: return "RestoreDC " + std::to_string(op.value);
    case OpKind::MoveTo: return "MoveToEx " + n(op.points[0].x) + " " + n(op.points[0].y);
    case OpKind::LineTo:
        return "LineTo " + n(op.points[0].x) + " " + n(op.points[0].y) + " " + n(op.points[1].x) + " " +
               n(op.points[1].y) + " " + PenText(op.pen);
    case OpKind::Polyline: {
        std::string out = "Polyline";
        for (const POINT& p : op.points)
            out.append(" ").append(n(p.x)).append(",").append(n(p.y));
        return out + " " + PenText(op.pen);
    }
    case OpKind::Rectangle: return "Rectangle " + rect(op.rect) + " " + PenText(op.pen) + " " + BrushText(op.brush);
    case OpKind::FillRect: return "FillRect " + rect(op.rect) + " " + BrushText(op.brush);
    case OpKind::FrameRect: return "FrameRect " + rect(op.rect) + " " + BrushText(op.brush);
    case OpKind::FocusRect: return "DrawFocusRect " + rect(op.rect);
    case OpKind::TextOut:
        return "TextOut " + n(op.runs.empty() ? 0 : op.runs[0].x) + " " + n(op.runs.empty() ? 0 : op.runs[0].y) + " " +
               quoted(op.text) + " " + FontText(op.font) + " " + ColorText(op.textColor) +
               (op.bkMode == OPAQUE ? " opaque " + ColorText(op.bkColor) : " transparent");
    case OpKind::DrawText: {
        char flags[16];
        std::snprintf(flags, sizeof flags, "0x%X", op.flags);
        std::string out = "DrawText " + rect(op.rect) + " " + flags + " " + quoted(op.text) + " " + FontText(op.font) +
                          " " + ColorText(op.textColor) +
                          (op.bkMode == OPAQUE ? " opaque " + ColorText(op.bkColor) : " transparent");
        for (const Run& run : op.runs)
            out.append(" ").append(quoted(run.text)).append("@").append(n(run.x)).append(",").append(n(run.y));
        return out;
    }
    case OpKind::Blit:
        return "StretchBlt " + rect(op.rect) + " from " + n(op.points[1].x) + "x" + n(op.points[1].y) +
               (op.raster == SRCAND ? " SRCAND" : op.raster == SRCINVERT ? " SRCINVERT" : " SRCCOPY") +
               (op.stretchMode == HALFTONE ? " halftone" : "");
    case OpKind::AngleArc: {
        char args[96];
        std::snprintf(args, sizeof args, "AngleArc %d %d %d %g %g", op.rect.left, op.rect.top, op.value,
                      static_cast<std::int32_t>(op.flags) / 1000.0,
                      static_cast<double>(static_cast<std::int32_t>(op.rect.right)) / 1000.0);
        return std::string(args) + " from " + n(op.points[0].x) + "," + n(op.points[0].y) + " " + PenText(op.pen) +
               (op.rop == R2_MASKPEN ? " mask" : "");
    }
    case OpKind::StartPage: return "StartPage";
    case OpKind::EndPage: return "EndPage";
    }
    return "?";
}

} // namespace KVTPlatform::Gdi

namespace KVTPlatform {

GdiRecord::GdiRecord() : _ops(std::make_unique<std::vector<Gdi::Op>>()) {}
GdiRecord::~GdiRecord() = default;

std::vector<std::string> GdiRecord::lines() const
{
    std::vector<std::string> out;
    out.reserve(_ops->size());
    for (const Gdi::Op& op : *_ops)
        out.push_back(Gdi::LineOf(op));
    return out;
}

std::size_t GdiRecord::size() const noexcept { return _ops->size(); }

void ReuseDocumentGlyphs(bool reuse) noexcept { Gdi::documentGlyphsReused.store(reuse, std::memory_order_relaxed); }

} // namespace KVTPlatform
