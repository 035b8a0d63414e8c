/*
 * Draws into small in-memory bitmaps through the platform's GDI calls and checks the result pixel
 * by pixel, or through the text lines that the device context records. Surface pairs a bitmap with
 * a context, so a test paints through dc and reads the same memory back through at(). Pixel checks
 * mask off the top byte, which 32-bit BI_RGB does not use for colour. The remaining tests check
 * plain functions by value: MulDiv, the string comparison and the in-place lowering.
 */
#include "platform/Text.h"
#include "platform/gdi/GdiRecord.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

using namespace KVTPlatform;

namespace {

// A 32-bit DIB section (top-down unless asked) in a memory DC.
struct Surface {
    // The sign of the height passed to CreateDIBSection sets the row order: negative puts row 0
    // first in memory, positive puts it last. The up flag lets at() undo this, so for h = 6 in a
    // bottom-up surface, y = 0 is found at memory row 5.
    Surface(int width, int height, bool bottomUp = false) : w(width), h(height), up(bottomUp)
    {
        BITMAPINFO info{};
        info.bmiHeader = BITMAPINFOHEADER{
            sizeof(BITMAPINFOHEADER), width, bottomUp ? height : -height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
        bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        dc = CreateCompatibleDC(nullptr);
        // The displaced bitmap is kept because the destructor must select it back: GDI does not
        // delete a bitmap that is still selected into a context.
        old = SelectObject(dc, bitmap);
    }
    ~Surface()
    {
        SelectObject(dc, old);
        DeleteDC(dc);
        DeleteObject(bitmap);
    }
    // The pixel at device (x, y), wherever its row lies in memory.
    std::uint32_t& at(int x, int y) { return static_cast<std::uint32_t*>(bits)[(up ? h - 1 - y : y) * w + x]; }
    // Row order does not matter here, since every pixel gets the same value.
    void fill(std::uint32_t value)
    {
        for (int i = 0; i < w * h; ++i)
            static_cast<std::uint32_t*>(bits)[i] = value;
    }
    int w, h;
    bool up;
    HBITMAP bitmap = nullptr;
    HDC dc = nullptr;
    HGDIOBJ old = nullptr;
    // Memory owned by the bitmap, so it is valid only until DeleteObject in the destructor.
    void* bits = nullptr;
};

TEST(RasterOps, AndInvertAndTheirRecordLines)
{
    Surface source(2, 1), target(2, 1);
    source.at(0, 0) = 0x00F0F0F0;
    source.at(1, 0) = 0x000F0F0F;
    target.fill(0x00FF00FF);
    // Each channel is ANDed with the target: F0F0F0 & FF00FF = F000F0, and 0F0F0F & FF00FF =
    // 0F000F.
    ASSERT_TRUE(BitBlt(target.dc, 0, 0, 2, 1, source.dc, 0, 0, SRCAND));
    EXPECT_EQ(target.at(0, 0) & 0xFFFFFFu, 0x00F000F0u);
    EXPECT_EQ(target.at(1, 0) & 0xFFFFFFu, 0x000F000Fu);
    // XOR runs on the result of the AND, so F000F0 ^ F0F0F0 = 00F000. The order of these blits
    // matters to the expected values.
    ASSERT_TRUE(BitBlt(target.dc, 0, 0, 2, 1, source.dc, 0, 0, SRCINVERT));
    EXPECT_EQ(target.at(0, 0) & 0xFFFFFFu, 0x0000F000u);
    // Inverting twice with the same source gives back the target.
    ASSERT_TRUE(BitBlt(target.dc, 0, 0, 2, 1, source.dc, 0, 0, SRCINVERT));
    EXPECT_EQ(target.at(0, 0) & 0xFFFFFFu, 0x00F000F0u);
    EXPECT_FALSE(BitBlt(target.dc, 0, 0, 2, 1, source.dc, 0, 0, 0x00EE0086)); // SRCPAINT is not built

    std::vector<std::string> lines;
    // BitBlt is recorded under the name StretchBlt with its source size. Three lines are expected
    // from four calls, so the refused operation must leave no line behind.
    for (const std::string& line : RecordOf(target.dc)->lines())
        if (line.rfind("StretchBlt", 0) == 0)
            lines.push_back(line);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "StretchBlt 0 0 2 1 from 2x1 SRCAND");
    EXPECT_EQ(lines[1], "StretchBlt 0 0 2 1 from 2x1 SRCINVERT");
}

TEST(RasterOps, HalftoneAveragesTheSourceBox)
{
    Surface source(4, 2), target(2, 1);
    // Both source rows get the same column values, so each 2x2 box averages to the mean of its two
    // columns.
    const std::uint32_t values[] = {0x000000, 0x646464, 0xC8C8C8, 0xFFFFFF};
    for (int x = 0; x < 4; ++x)
        source.at(x, 0) = source.at(x, 1) = values[x];
    // The setter returns the previous mode, so this also checks that a new context starts in
    // BLACKONWHITE.
    EXPECT_EQ(SetStretchBltMode(target.dc, HALFTONE), BLACKONWHITE);
    // Starts at -1 so that reading 0 afterwards proves the call wrote the old origin.
    POINT was{-1, -1};
    EXPECT_TRUE(SetBrushOrgEx(target.dc, 0, 0, &was));
    EXPECT_EQ(was.x, 0);
    ASSERT_TRUE(StretchBlt(target.dc, 0, 0, 2, 1, source.dc, 0, 0, 4, 2, SRCCOPY));
    EXPECT_EQ(target.at(0, 0) & 0xFFFFFFu, 0x323232u); // (0 + 100) / 2
    // 227.5 comes out as 227 (0xE3): the fraction is dropped, not rounded up.
    EXPECT_EQ(target.at(1, 0) & 0xFFFFFFu, 0xE3E3E3u); // (200 + 255) / 2
    EXPECT_EQ(RecordOf(target.dc)->lines().back(), "StretchBlt 0 0 2 1 from 4x2 SRCCOPY halftone");

    EXPECT_EQ(SetStretchBltMode(target.dc, COLORONCOLOR), HALFTONE);
    // An unknown mode returns 0 and must leave COLORONCOLOR in force, which the next stretch
    // relies on.
    EXPECT_EQ(SetStretchBltMode(target.dc, 9), 0);
    ASSERT_TRUE(StretchBlt(target.dc, 0, 0, 2, 1, source.dc, 0, 0, 4, 2, SRCCOPY));
    // Target column 1 maps to source column 2, which holds C8C8C8; an average would have given
    // E3E3E3 again.
    EXPECT_EQ(target.at(1, 0) & 0xFFFFFFu, 0xC8C8C8u); // the nearest pixel
    // The mode is part of what SaveDC keeps.
    const int saved = SaveDC(target.dc);
    SetStretchBltMode(target.dc, HALFTONE);
    RestoreDC(target.dc, saved);
    EXPECT_EQ(GetStretchBltMode(target.dc), COLORONCOLOR);
}

TEST(RasterOps, FillsOfWholeRowsAndNarrowColumnsInEitherRowOrder)
{
    struct Fill {
        // Right and bottom are exclusive, as in FillRect.
        RECT box;
        std::uint32_t color;
    } fills[] = {
        {{0, 1, 7, 4}, 0x00FF0000}, // whole rows
        {{5, 0, 6, 6}, 0x000000FF}, // one pixel wide, every row
        {{1, 4, 4, 6}, 0x0000FF00}, // narrow
        {{-3, 5, 99, 99}, 0x00FFFF00}, // whole rows, cut by the bitmap
        {{2, 0, 7, 1}, 0x00808080}, // wide, part of a row
    };
    // The fills overlap and are painted in sequence on one surface, so a later one must win. Pixel
    // (5, 5), for example, is painted by the second fill and then again by the fourth.
    for (const bool bottomUp : {false, true}) {
        SCOPED_TRACE(bottomUp ? "bottom-up" : "top-down");
        Surface target(7, 6, bottomUp);
        target.fill(0x00102030);
        // The model is kept top-down for both row orders, because at() already hides the
        // difference.
        std::vector<std::uint32_t> expected(7 * 6, 0x00102030);
        for (const Fill& f : fills) {
            // The table holds 0xRRGGBB while RGB() packs red into the lowest byte, so the channels
            // are taken apart: 0x00FF0000 becomes RGB(255, 0, 0).
            HBRUSH brush = CreateSolidBrush(RGB(f.color >> 16, (f.color >> 8) & 0xFF, f.color & 0xFF));
            FillRect(target.dc, &f.box, brush);
            DeleteObject(brush);
            // Clips the box to the 7x6 bitmap just as the fill must: {-3, 5, 99, 99} leaves x from
            // 0 to 6 on row 5.
            for (int y = std::max<LONG>(0, f.box.top); y < std::min<LONG>(6, f.box.bottom); ++y)
                for (int x = std::max<LONG>(0, f.box.left); x < std::min<LONG>(7, f.box.right); ++x)
                    expected[static_cast<std::size_t>(y * 7 + x)] = f.color;
        }
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 7; ++x)
                EXPECT_EQ(target.at(x, y) & 0xFFFFFFu, expected[static_cast<std::size_t>(y * 7 + x)]) << x << "," << y;
    }
}

TEST(RasterOps, LinesWalkedEitherWayAlongARowOrColumnPaintTheirPixels)
{
    // From the first point to the second, the second left out.
    struct Case {
        POINT from, to;
        // The painted pixels as a half-open box. Walking from x = 6 to x = 1 paints 6 down to 2,
        // hence left 2 and right 7; a line walked backwards is not simply the forward one.
        RECT painted;
    } cases[] = {
        {{1, 2}, {6, 2}, {1, 2, 6, 3}}, // rightwards
        {{6, 2}, {1, 2}, {2, 2, 7, 3}}, // leftwards
        {{3, 0}, {3, 5}, {3, 0, 4, 5}}, // downwards
        {{3, 5}, {3, 0}, {3, 1, 4, 6}}, // upwards
        {{6, 4}, {-4, 4}, {0, 4, 7, 5}}, // leftwards out of the bitmap
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from.x << "," << c.from.y << " to " << c.to.x << "," << c.to.y);
        Surface target(8, 7);
        target.fill(0);
        SelectObject(target.dc, GetStockObject(WHITE_PEN));
        // LineTo starts from the current position, so this must come first.
        MoveToEx(target.dc, c.from.x, c.from.y, nullptr);
        LineTo(target.dc, c.to.x, c.to.y);
        for (int y = 0; y < 7; ++y)
            for (int x = 0; x < 8; ++x) {
                const bool in = x >= c.painted.left && x < c.painted.right && y >= c.painted.top && y < c.painted.bottom;
                EXPECT_EQ(target.at(x, y) & 0xFFFFFFu, in ? 0xFFFFFFu : 0u) << x << "," << y;
            }
    }
    // A frame walked either way round, with a thin and a wide pen.
    for (const int width : {1, 3}) {
        // The first point is repeated because Polyline does not close a figure. Each segment
        // leaves out its end point, which the next one paints; the last end is the corner where
        // the walk began.
        const POINT clockwise[] = {{2, 2}, {9, 2}, {9, 8}, {2, 8}, {2, 2}};
        const POINT anticlockwise[] = {{2, 2}, {2, 8}, {9, 8}, {9, 2}, {2, 2}};
        Surface one(12, 11), other(12, 11);
        for (Surface* s : {&one, &other}) {
            s->fill(0);
            SelectObject(s->dc, CreatePen(PS_SOLID, width, RGB(255, 255, 255)));
        }
        Polyline(one.dc, clockwise, 5);
        Polyline(other.dc, anticlockwise, 5);
        for (int y = 0; y < 11; ++y)
            for (int x = 0; x < 12; ++x) {
                // The one-pixel outline: on columns 2 and 9 the rows 2 to 8, elsewhere rows 2 and
                // 8 between those columns.
                const bool edge = (x == 2 || x == 9) ? y >= 2 && y <= 8 : (y == 2 || y == 8) && x >= 2 && x <= 9;
                // The wide pen is checked only for agreement between the two directions; its exact
                // shape is not asserted.
                EXPECT_EQ(one.at(x, y), other.at(x, y)) << width << ": " << x << "," << y;
                if (width == 1) {
                    EXPECT_EQ(one.at(x, y) & 0xFFFFFFu, edge ? 0xFFFFFFu : 0u) << x << "," << y;
                }
            }
        // Selecting the stock pen hands back the created one, which is then out of the context and
        // can be deleted.
        for (Surface* s : {&one, &other})
            DeleteObject(SelectObject(s->dc, GetStockObject(BLACK_PEN)));
    }
}

TEST(RasterOps, MulDivRoundsHalfAwayFromZero)
{
    struct Case {
        // A result of -1 marks a zero denominator or a quotient that does not fit an int. INT_MAX
        // * 2 / 2 must still give INT_MAX, so the product needs more than 32 bits. Halves go away
        // from zero: 2.5 gives 3 and -2.5 gives -3, whichever operand carries the sign.
        int number, numerator, denominator, result;
    } cases[] = {
        {8, 96, 72, 11},   {8, 144, 72, 16},        {8, 120, 72, 13}, // 13.33
        {5, 1, 2, 3},      {-5, 1, 2, -3},          {5, -1, 2, -3},  {-5, -1, -2, -3},
        {7, 1, 0, -1},     {INT_MAX, 2, 1, -1},     {INT_MAX, 2, 2, INT_MAX},
        {INT_MIN, 1, 1, INT_MIN}, {0, 5, -3, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MulDiv(c.number, c.numerator, c.denominator), c.result)
            << c.number << " * " << c.numerator << " / " << c.denominator;
}

TEST(RasterOps, EllipsesWrittenBackAndTheHotLightColour)
{
    EXPECT_EQ(GetSysColor(COLOR_HOTLIGHT), RGB(0, 102, 204));
    Surface target(200, 40);
    // 6 pixels a unit: 60 pixels hold ten.
    wchar_t text[32 + 4] = L"Sheet title too long";
    RECT box{0, 0, 60, 13};
    // The title needs 20 * 6 = 120 pixels, so seven characters and three dots are kept, which fill
    // the 60 exactly. DT_MODIFYSTRING writes that back into text, which therefore has to be a
    // writable array with room to spare.
    DrawTextW(target.dc, text, -1, &box, DT_SINGLELINE | DT_END_ELLIPSIS | DT_MODIFYSTRING);
    EXPECT_EQ(std::wstring(text), L"Sheet t...");
    wchar_t fits[16] = L"Short";
    // Five characters take 30 pixels, so nothing is cut and the buffer stays as it was.
    DrawTextW(target.dc, fits, -1, &box, DT_SINGLELINE | DT_END_ELLIPSIS | DT_MODIFYSTRING);
    EXPECT_EQ(std::wstring(fits), L"Short");
    wchar_t kept[32] = L"Sheet title too long";
    // Without DT_MODIFYSTRING the shortening affects only the drawing, not the caller's string.
    DrawTextW(target.dc, kept, -1, &box, DT_SINGLELINE | DT_END_ELLIPSIS);
    EXPECT_EQ(std::wstring(kept), L"Sheet title too long");

    // A word wider than its line ends in an ellipsis; the others break.
    RECT two{0, 0, 60, 26};
    DrawTextW(target.dc, L"ab Extraordinarily", -1, &two, DT_WORDBREAK | DT_WORD_ELLIPSIS);
    // The recorded line shows where each piece of text was placed. The second word needs 15 * 6 =
    // 90 pixels, so it is cut to ten characters and sits one 13-pixel line down.
    const std::string line = RecordOf(target.dc)->lines().back();
    EXPECT_NE(line.find("\"ab\"@0,0"), std::string::npos) << line;
    EXPECT_NE(line.find("\"Extraor...\"@0,13"), std::string::npos) << line;
}

TEST(Collation, UnitOrderAndSimpleLowering)
{
    // Order follows code unit values, not a language's rules: A (0x41) comes before a (0x61). Only
    // the sign of the result is checked.
    EXPECT_LT(KVTPlatform::wcscoll(L"A", L"a"), 0);
    EXPECT_LT(KVTPlatform::wcscoll(L"abc", L"abd"), 0);
    EXPECT_GT(KVTPlatform::wcscoll(L"ab", L"a"), 0);
    EXPECT_EQ(KVTPlatform::wcscoll(L"", nullptr), 0);
    // Read as signed 16-bit values, 0xFF21 would be negative and sort before 0x00E9.
    EXPECT_GT(KVTPlatform::wcscoll(L"\uFF21", L"\u00E9"), 0); // units unsigned
    EXPECT_LT(KVTPlatform::wcscoll(L"\u00E9", L"\xD83D\xDE00"), 0);

    // Lowering works in place and unit for unit, so the length cannot change; the surrogate pair
    // must pass through untouched.
    wchar_t text[] = L"Sheet \u00C9T\u00C9 \u0391 \xD83D\xDE00 X";
    EXPECT_EQ(KVTPlatform::_wcslwr(text), text);
    EXPECT_EQ(std::wstring(text), L"sheet \u00E9t\u00E9 \u03B1 \xD83D\xDE00 x");
    EXPECT_EQ(KVTPlatform::_wcslwr(nullptr), nullptr);
}

} // namespace
