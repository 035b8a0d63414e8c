// Bytes as DrawTextW's text, rectangle, font height and flags, with and
// without DT_CALCRECT: the layout ends, the calculated rectangle holds
// every cell drawn in it, and nothing is drawn outside that rectangle.

#include "platform/gdi/GdiInternal.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Lays out one text and then draws it on a 64 x 64 bitmap, checking the two DrawTextW calls
// against each other. The first call only calculates, which gives the rectangle that the second
// must respect. That rectangle is compared with the runs recorded for the device context, which
// also covers cells beyond the canvas, and then with the pixels. Canvas owns the device context
// and bitmap, and must be cleared to the sentinel colour before its pixels can be judged.
constexpr int Side = 64;
// The colour that Canvas::clear() paints, as GetBitmapBits returns it: red 0x12 is the highest
// colour byte here, while a COLORREF keeps red lowest.
constexpr std::uint32_t Sentinel = 0x123456;

void check(bool condition)
{
    if (!condition)
        std::abort();
}

struct Canvas {
    Canvas() : dc(CreateCompatibleDC(nullptr)), bitmap(CreateCompatibleBitmap(dc, Side, Side))
    {
        old = SelectObject(dc, bitmap);
    }
    ~Canvas()
    {
        // The old bitmap goes back first, because a bitmap still selected into a device context
        // cannot be deleted.
        SelectObject(dc, old);
        DeleteObject(bitmap);
        DeleteDC(dc);
    }
    void clear()
    {
        HBRUSH b = CreateSolidBrush(RGB(0x12, 0x34, 0x56));
        const RECT all{0, 0, Side, Side};
        FillRect(dc, &all, b);
        DeleteObject(b);
    }
    std::vector<std::uint32_t> bits() const
    {
        std::vector<std::uint32_t> rows(Side * Side);
        GetBitmapBits(bitmap, Side * Side * 4, rows.data());
        return rows;
    }
    // Must stay declared before bitmap: members are initialised in declaration order, and the
    // bitmap is created from dc.
    HDC dc;
    HBITMAP bitmap;
    HGDIOBJ old;
};

std::int16_t word(const std::uint8_t* p) { return static_cast<std::int16_t>(p[0] | (p[1] << 8)); }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 12)
        return 0;
    constexpr UINT Known = DT_CENTER | DT_RIGHT | DT_VCENTER | DT_BOTTOM | DT_WORDBREAK | DT_SINGLELINE | DT_NOCLIP |
                           DT_NOPREFIX | DT_END_ELLIPSIS;
    // DT_CALCRECT is outside the mask, so the input cannot turn the second call into another
    // calculation.
    const UINT format = static_cast<UINT>(data[0] | (data[1] << 8) | (data[1] & 0x80 ? DT_END_ELLIPSIS : 0)) & Known;
    RECT given{word(data + 2), word(data + 4), word(data + 6), word(data + 8)};
    // Near the canvas most of the time, so that something is seen.
    if (!(data[10] & 0x80))
        given = RECT{given.left % 80, given.top % 80, given.right % 200, given.bottom % 200};
    LOGFONTW log{};
    log.lfHeight = static_cast<std::int8_t>(data[11]);
    std::wstring text;
    for (std::size_t i = 12; i + 1 < size; i += 2)
        text.push_back(static_cast<wchar_t>(data[i] | (data[i + 1] << 8)));

    Canvas canvas;
    canvas.clear();
    HFONT font = CreateFontIndirectW(&log);
    HGDIOBJ oldFont = SelectObject(canvas.dc, font);
    RECT calculated = given;
    const int height = DrawTextW(canvas.dc, text.c_str(), static_cast<int>(text.size()), &calculated, format | DT_CALCRECT);
    check(height >= 0);
    check(calculated.left == given.left && calculated.top == given.top);
    check(calculated.right >= calculated.left && calculated.bottom >= calculated.top);
    check(canvas.bits() == std::vector<std::uint32_t>(Side * Side, Sentinel)); // calculating draws nothing

    RECT into = calculated;
    DrawTextW(canvas.dc, text.c_str(), static_cast<int>(text.size()), &into, format);
    const auto record = KVTPlatform::RecordOf(canvas.dc);
    const KVTPlatform::Gdi::Op& op = record->ops().back();
    check(op.kind == KVTPlatform::Gdi::OpKind::DrawText);
    const KVTPlatform::Gdi::Metric m = KVTPlatform::Gdi::MetricOf(log);
    for (const KVTPlatform::Gdi::Run& run : op.runs) {
        check(run.x >= calculated.left && run.y >= calculated.top);
        // Widened to 64 bits so that far-off coordinates cannot overflow. A run at x 10 with 5
        // units and an advance of 8 ends at 50, so right must be at least 50.
        check(std::int64_t{run.x} + static_cast<std::int64_t>(run.text.size()) * m.advance <= calculated.right);
        check(std::int64_t{run.y} + m.line <= calculated.bottom);
    }
    const std::vector<std::uint32_t> after = canvas.bits();
    for (int y = 0; y < Side; ++y)
        for (int x = 0; x < Side; ++x)
            if (x < calculated.left || x >= calculated.right || y < calculated.top || y >= calculated.bottom)
                check(after[static_cast<std::size_t>(y) * Side + x] == Sentinel);
    SelectObject(canvas.dc, oldFont);
    DeleteObject(font);
    return 0;
}
