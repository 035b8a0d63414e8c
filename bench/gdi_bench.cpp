// Replaying a record of 10,000 rectangles, lines and fills onto a 1000 x
// 1000 image, beside the same shapes drawn with cairo calls directly.

#include "platform/gdi/GdiRecord.h"

#include <benchmark/benchmark.h>
#include <cairo.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

// Bounds the start coordinates of the shapes and sizes both target images, so a start point always
// lies inside. End points may pass the edge: a start of 999 with a span of 120 ends at 1119, and
// that part falls outside the image.
constexpr int Side = 1000;
constexpr int Shapes = 10000;

struct Shape {
    int kind; // 0 rectangle, 1 line, 2 fill
    int x0, y0, x1, y1;
    COLORREF color;
};

// Built once on first use from a fixed seed, then shared, so recording and the cairo loop draw the
// same list in the same order.
const std::vector<Shape>& shapes()
{
    static const std::vector<Shape> all = [] {
        std::mt19937 random(28);
        std::uniform_int_distribution<int> at(0, Side - 1), span(1, 120), colour(0, 0xFFFFFF);
        std::vector<Shape> out;
        for (int i = 0; i < Shapes; ++i) {
            const int x = at(random), y = at(random);
            // The braces evaluate left to right, which fixes the order of the random draws. Kinds
            // cycle with i, so i = 4 is a line. Spans start at 1, so x1 > x0 and y1 > y0.
            out.push_back(Shape{i % 3, x, y, x + span(random), y + span(random), static_cast<COLORREF>(colour(random))});
        }
        return out;
    }();
    return all;
}

struct Image {
    Image() : dc(CreateCompatibleDC(nullptr)), bitmap(CreateCompatibleBitmap(dc, Side, Side))
    {
        old = SelectObject(dc, bitmap);
    }
    ~Image()
    {
        // The bitmap is deselected first, since GDI does not delete a bitmap still selected into a
        // device context.
        SelectObject(dc, old);
        DeleteObject(bitmap);
        DeleteDC(dc);
    }
    // Declared before the bitmap because members initialise in this order and the bitmap is
    // created from it.
    HDC dc;
    HBITMAP bitmap;
    HGDIOBJ old;
};

KVTPlatform::GdiRecordPtr record()
{
    Image image;
    HPEN pen = CreatePen(PS_SOLID, 1, RGB(0, 0, 0));
    HGDIOBJ oldPen = SelectObject(image.dc, pen);
    HGDIOBJ oldBrush = nullptr;
    // Holds the brushes until drawing ends, as the last rectangle's brush stays selected until the
    // original is put back.
    std::vector<HBRUSH> brushes;
    for (const Shape& s : shapes()) {
        HBRUSH brush = CreateSolidBrush(s.color);
        brushes.push_back(brush);
        const RECT r{s.x0, s.y0, s.x1, s.y1};
        switch (s.kind) {
        case 0: {
            HGDIOBJ previous = SelectObject(image.dc, brush);
            // Only the first selection returns the original brush; later ones return an earlier
            // shape's.
            if (oldBrush == nullptr)
                oldBrush = previous;
            Rectangle(image.dc, s.x0, s.y0, s.x1, s.y1);
            break;
        }
        case 1:
            MoveToEx(image.dc, s.x0, s.y0, nullptr);
            LineTo(image.dc, s.x1, s.y1);
            break;
        default: FillRect(image.dc, &r, brush); break;
        }
    }
    SelectObject(image.dc, oldPen);
    SelectObject(image.dc, oldBrush);
    DeleteObject(pen);
    for (HBRUSH b : brushes)
        DeleteObject(b);
    return KVTPlatform::RecordOf(image.dc);
}

void BM_ReplayToImage(benchmark::State& state)
{
    // Recorded before timing starts, so the loop measures replay alone. The pen, brushes and
    // source image are already gone by then.
    const KVTPlatform::GdiRecordPtr calls = record();
    Image image;
    for (auto _ : state) {
        KVTPlatform::ReplayRecord(*calls, image.dc);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * Shapes);
}
BENCHMARK(BM_ReplayToImage)->Unit(benchmark::kMillisecond);

void BM_ReplayToImage_Baseline(benchmark::State& state)
{
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, Side, Side);
    cairo_t* cr = cairo_create(surface);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    cairo_set_line_width(cr, 1);
    auto source = [&](COLORREF c) {
        cairo_set_source_rgb(cr, GetRValue(c) / 255.0, GetGValue(c) / 255.0, GetBValue(c) / 255.0);
    };
    for (auto _ : state) {
        for (const Shape& s : shapes()) {
            const double w = s.x1 - s.x0, h = s.y1 - s.y0;
            switch (s.kind) {
            case 0:
                source(s.color);
                cairo_rectangle(cr, s.x0, s.y0, w, h);
                cairo_fill(cr);
                source(0);
                // The half-pixel inset centres the one-pixel outline on the border pixels inside
                // the fill: x0 = 10 and x1 = 15 stroke from 10.5 to 14.5, columns 10 to 14.
                cairo_rectangle(cr, s.x0 + 0.5, s.y0 + 0.5, w - 1, h - 1);
                cairo_stroke(cr);
                break;
            case 1:
                source(0);
                cairo_move_to(cr, s.x0 + 0.5, s.y0 + 0.5);
                cairo_line_to(cr, s.x1 + 0.5, s.y1 + 0.5);
                cairo_stroke(cr);
                break;
            default:
                source(s.color);
                cairo_rectangle(cr, s.x0, s.y0, w, h);
                cairo_fill(cr);
                break;
            }
        }
        cairo_surface_flush(surface);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * Shapes);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}
BENCHMARK(BM_ReplayToImage_Baseline)->Unit(benchmark::kMillisecond);

} // namespace
BENCHMARK_MAIN();
