// Bytes as a sequence of drawing calls with any coordinates and sizes, made
// on a 64 x 64 bitmap and on a PDF document at once: nothing crashes, no
// allocation follows a size unchecked, and replaying the bitmap DC's record
// onto a fresh bitmap gives the same pixels as drawing directly.

#include "platform/gdi/GdiRecord.h"
#include "platform/kernel/Files.h"
#include "fuzz/ScratchFolder.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Decodes the input into at most 200 drawing calls and makes each one on a bitmap and on a PDF
// document. Reader supplies the operation and four coordinates, which the operations reuse as
// positions, sizes, colours and flags. Pens, brushes and fonts that get selected are collected and
// deleted only after both device contexts have let go of them. The bitmap's record is replayed
// after that, so it cannot depend on those handles. At the end the count of live GDI objects must
// be back where it started.
constexpr int Side = 64;

void check(bool condition)
{
    if (!condition)
        std::abort();
}

class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t size) : _data(data), _size(size) {}
    bool more() const { return _at < _size; }
    // Past the end this gives 0, so a call cut short by the end of the input is still complete and
    // repeatable.
    std::uint8_t byte() { return _at < _size ? _data[_at++] : 0; }
    std::int32_t int32()
    {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v |= static_cast<std::uint32_t>(byte()) << (8 * i);
        return static_cast<std::int32_t>(v);
    }
    // Mostly near the canvas, sometimes anything at all.
    int coord()
    {
        // With the high bit clear the result is -32 to 95, so 0x20 gives 0 and a byte past the end
        // gives -32. With it set, the next four bytes are the whole value.
        const std::uint8_t b = byte();
        return b & 0x80 ? int32() : static_cast<int>(b & 0x7F) - 32;
    }
    COLORREF color() { return RGB(byte(), byte(), byte()); }

private:
    const std::uint8_t* _data;
    std::size_t _size;
    std::size_t _at = 0;
};

struct Target {
    HDC dc;
    HBITMAP bitmap = nullptr;
    HGDIOBJ old = nullptr;
};

Target bitmapTarget()
{
    Target t{CreateCompatibleDC(nullptr)};
    t.bitmap = CreateCompatibleBitmap(t.dc, Side, Side);
    t.old = SelectObject(t.dc, t.bitmap);
    return t;
}

std::vector<std::uint32_t> bits(HBITMAP bitmap)
{
    std::vector<std::uint32_t> rows(Side * Side);
    GetBitmapBits(bitmap, Side * Side * 4, rows.data());
    return rows;
}

const std::string& pdfPath()
{
    static const std::string path = KVTFuzz::ScratchFolder("fuzz_gdi_calls") + "/page.pdf";
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::size_t before = KVTPlatform::LiveGdiObjects();
    Reader in(data, size);
    Target image = bitmapTarget();
    HDC doc = KVTPlatform::CreateDocumentDC(200, 300, 72);
    const std::wstring path = KVTPlatform::WidePath(pdfPath());
    DOCINFOW info{sizeof(DOCINFOW), L"fuzz", path.c_str(), nullptr, 0};
    check(StartDocW(doc, &info) > 0);
    StartPage(doc);
    HDC targets[] = {image.dc, doc};
    // Selected objects are not deleted at once: a device context, or a state stored by SaveDC, may
    // still refer to them.
    std::vector<HGDIOBJ> made;
    Target source = bitmapTarget(); // a second bitmap to copy from
    for (int calls = 0; in.more() && calls < 200; ++calls) {
        const std::uint8_t op = in.byte() % 20;
        int a = in.coord(), b = in.coord(), c = in.coord(), d = in.coord();
        const RECT r{a, b, c, d};
        for (HDC dc : targets) {
            switch (op) {
            case 0: Rectangle(dc, a, b, c, d); break;
            case 1: {
                HBRUSH brush = CreateSolidBrush(RGB(a, b, c));
                FillRect(dc, &r, brush);
                DeleteObject(brush);
                break;
            }
            case 2: FrameRect(dc, &r, GetSysColorBrush(a & 31)); break;
            case 3: MoveToEx(dc, a, b, nullptr); break;
            case 4: LineTo(dc, a, b); break;
            case 5: {
                const POINT points[] = {{a, b}, {c, d}, {a, d}, {c, b}};
                // For a & 3 of 0, 1, 2 and 3 the count is 2, 3, 4 and 2, so it stays within the
                // four points.
                Polyline(dc, points, 2 + (a & 3) % 3);
                break;
            }
            case 6: DrawFocusRect(dc, &r); break;
            case 7: TextOutW(dc, a, b, L"Ag\u00e9\u4e2d ", 5); break;
            case 8: {
                // DrawTextW may write to its rectangle, and r has to be the same for both targets.
                RECT box = r;
                DrawTextW(dc, L"two words &and more\r\nlines", -1, &box, static_cast<UINT>(c) & 0x893F);
                break;
            }
            case 9: BitBlt(dc, a, b, c, d, source.dc, a >> 2, b >> 2, SRCCOPY); break;
            // On the bitmap this copies a device context onto itself, possibly with overlap. The
            // document comes second in targets, so it copies from the bitmap as this same step
            // left it. Negative sizes ask for mirroring.
            case 10: StretchBlt(dc, a, b, c, d, image.dc, b, a, d, c, SRCCOPY); break;
            case 11: {
                HPEN pen = CreatePen(a & 1 ? PS_SOLID : PS_NULL, b & 15, RGB(c, d, a));
                made.push_back(pen);
                SelectObject(dc, pen);
                break;
            }
            case 12: {
                // The stock brush goes into made too, so the final DeleteObject has to report
                // success for a stock object.
                HBRUSH brush = (a & 3) == 0 ? static_cast<HBRUSH>(GetStockObject(NULL_BRUSH)) : CreateSolidBrush(RGB(b, c, d));
                made.push_back(brush);
                SelectObject(dc, brush);
                break;
            }
            case 13: {
                LOGFONTW log{};
                log.lfHeight = a;
                log.lfWeight = b & 1 ? FW_BOLD : FW_NORMAL;
                log.lfUnderline = static_cast<BYTE>(c & 1);
                HFONT font = CreateFontIndirectW(&log);
                made.push_back(font);
                SelectObject(dc, font);
                break;
            }
            case 14: SaveDC(dc); break;
            // Gives -3 to 3: negative values count back from the current state, positive ones name
            // a saved level, and 0 is not valid. The result is ignored because there may be
            // nothing saved.
            case 15: RestoreDC(dc, a % 4); break;
            case 16: IntersectClipRect(dc, a, b, c, d); break;
            case 17:
                SetBkMode(dc, a & 1 ? OPAQUE : TRANSPARENT);
                SetTextColor(dc, RGB(b, c, d));
                SetBkColor(dc, RGB(d, c, b));
                break;
            case 18: { // any size: checked before anything is allocated
                // Multiplied in 64 bits because a * b can overflow int. A 2000 x 2000 bitmap is
                // 4000000 pixels and is skipped; 1024 x 1024 is exactly 2^20 and is created; 32768
                // x 32768 is 2^30 and goes through to the size check.
                const std::int64_t pixels = std::int64_t{a} * b;
                if (a > 0 && b > 0 && pixels > (std::int64_t{1} << 20) && pixels < (std::int64_t{1} << 29))
                    break; // large but legal: not worth the time of every run
                HBITMAP bitmap = CreateCompatibleBitmap(dc, a, b);
                check(bitmap == nullptr || (a > 0 && b > 0 && a <= 32768 && b <= 32768));
                DeleteObject(bitmap);
                break;
            }
            default:
                if (dc == doc && (a & 7) == 0) { // a new page
                    EndPage(doc);
                    StartPage(doc);
                }
                break;
            }
        }
    }
    // Objects still selected are kept; the stock ones go back first.
    for (HDC dc : targets) {
        // Saved states can hold made objects too, so all of them are popped before the current
        // pen, brush and font are replaced.
        while (RestoreDC(dc, -1)) {
        }
        SelectObject(dc, GetStockObject(BLACK_PEN));
        SelectObject(dc, GetStockObject(WHITE_BRUSH));
        SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
    }
    for (HGDIOBJ object : made)
        check(DeleteObject(object));

    KVTPlatform::GdiRecordPtr record = KVTPlatform::RecordOf(image.dc);
    Target replay = bitmapTarget();
    check(KVTPlatform::ReplayRecord(*record, replay.dc));
    // Compared after the stock objects were selected and the made ones deleted; neither may change
    // what was drawn or what the record replays.
    check(bits(image.bitmap) == bits(replay.bitmap));
    check(EndDoc(doc) == 1);
    std::remove(pdfPath().c_str());
    DeleteDC(doc);
    for (Target* t : {&image, &replay, &source}) {
        SelectObject(t->dc, t->old);
        DeleteObject(t->bitmap);
        DeleteDC(t->dc);
    }
    // Counts both device contexts' objects and the replay's, so an object leaked by any call above
    // shows up here.
    check(KVTPlatform::LiveGdiObjects() == before);
    return 0;
}
