#include "platform/gdi/GdiInternal.h"
#include "platform/gdi/GdiRecord.h"
#include "platform/kernel/Files.h"
#include "platform/spooler/Spooler.h"
#include "platform/ui/Dialog.h"

#include "tests/support/PdfPages.h"
#include "tests/support/PngPixels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <filesystem>
#include <functional>
#include <set>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

using namespace KVTPlatform;

namespace {

constexpr COLORREF Background = RGB(10, 20, 30);

// A memory DC over a 32-bit bitmap, filled with the background.
struct Canvas {
    explicit Canvas(int width = 8, int height = 8)
        : w(width), h(height), dc(CreateCompatibleDC(nullptr)), bitmap(CreateCompatibleBitmap(dc, width, height))
    {
        old = SelectObject(dc, bitmap);
        HBRUSH b = CreateSolidBrush(Background);
        const RECT all{0, 0, width, height};
        FillRect(dc, &all, b);
        DeleteObject(b);
    }
    ~Canvas()
    {
        SelectObject(dc, old);
        DeleteObject(bitmap);
        DeleteDC(dc);
    }
    // 0xRRGGBB
    std::uint32_t at(int x, int y) const
    {
        std::vector<std::uint32_t> rows(static_cast<std::size_t>(w) * h);
        GetBitmapBits(bitmap, static_cast<LONG>(rows.size() * 4), rows.data());
        return rows[static_cast<std::size_t>(y) * w + x];
    }
    std::vector<std::uint32_t> bits() const
    {
        std::vector<std::uint32_t> rows(static_cast<std::size_t>(w) * h);
        GetBitmapBits(bitmap, static_cast<LONG>(rows.size() * 4), rows.data());
        return rows;
    }
    int w, h;
    HDC dc;
    HBITMAP bitmap;
    HGDIOBJ old;
};

constexpr std::uint32_t rgb(COLORREF c) { return (GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c); }

std::string folder() { return KVTTest::PictureFolder(); }

// A canvas whose text is white in cells of a 26-pixel font, laid over the
// background; a cell's pixels are read from its bits once drawn.
struct TextCanvas : Canvas {
    TextCanvas(int width, int height) : Canvas(width, height)
    {
        LOGFONTW logical{};
        logical.lfHeight = -26;
        font = CreateFontIndirectW(&logical);
        oldFont = SelectObject(dc, font);
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, RGB(255, 255, 255));
        TEXTMETRICW metric{};
        GetTextMetricsW(dc, &metric);
        cell = metric.tmAveCharWidth;
        line = metric.tmHeight;
    }
    ~TextCanvas()
    {
        SelectObject(dc, oldFont);
        DeleteObject(font);
    }
    std::vector<std::uint32_t> cellPixels(const std::vector<std::uint32_t>& drawn, int row, int column) const
    {
        std::vector<std::uint32_t> out;
        for (int y = row * line; y < (row + 1) * line; ++y)
            for (int x = column * cell; x < (column + 1) * cell; ++x)
                out.push_back(drawn[static_cast<std::size_t>(y) * w + x] & 0xFFFFFFu);
        return out;
    }
    HFONT font;
    HGDIOBJ oldFont;
    int cell = 0, line = 0;
};

bool exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

std::string contents(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A one-page document of what `draw` puts on its page, written to `printed`.
::testing::AssertionResult OnePagePdf(const std::string& printed, const wchar_t* title,
                                      const std::function<void(HDC)>& draw)
{
    std::remove(printed.c_str());
    HDC doc = CreateDocumentDC(850, 1100, 100);
    if (doc == nullptr)
        return ::testing::AssertionFailure() << "no document context";
    const std::wstring printedWide = KVTPlatform::WidePath(printed);
    DOCINFOW info{sizeof(DOCINFOW), title, printedWide.c_str(), nullptr, 0};
    if (StartDocW(doc, &info) <= 0) {
        DeleteDC(doc);
        return ::testing::AssertionFailure() << "the document did not start";
    }
    StartPage(doc);
    draw(doc);
    EndPage(doc);
    const int ended = EndDoc(doc);
    DeleteDC(doc);
    return ended == 1 ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << "EndDoc gave " << ended;
}

int pdfPages(const std::string& pdf)
{
    int pages = 0;
    for (std::size_t at = pdf.find("/Type /Page"); at != std::string::npos; at = pdf.find("/Type /Page", at + 1))
        if (pdf.compare(at, 12, "/Type /Pages") != 0)
            ++pages;
    return pages;
}

} // namespace

TEST(DeviceRules, RectangleLineFillAndSavedObjects)
{
    const std::size_t before = LiveGdiObjects();
    {
        Canvas c;
        SelectObject(c.dc, GetStockObject(BLACK_PEN));
        SelectObject(c.dc, GetStockObject(WHITE_BRUSH));
        ASSERT_TRUE(Rectangle(c.dc, 2, 2, 5, 5));
        for (int y = 1; y <= 5; ++y)
            for (int x = 1; x <= 5; ++x) {
                SCOPED_TRACE(testing::Message() << x << "," << y);
                const bool inside = x >= 2 && x <= 4 && y >= 2 && y <= 4;
                const bool centre = x == 3 && y == 3;
                EXPECT_EQ(c.at(x, y), !inside ? rgb(Background) : centre ? 0xFFFFFFu : 0u);
            }
        HPEN red = CreatePen(PS_SOLID, 1, RGB(255, 0, 0));
        HGDIOBJ oldPen = SelectObject(c.dc, red);
        MoveToEx(c.dc, 0, 7, nullptr);
        LineTo(c.dc, 5, 7);
        for (int x = 0; x < 8; ++x)
            EXPECT_EQ(c.at(x, 7), x < 5 ? 0xFF0000u : rgb(Background)) << x;
        HBRUSH blue = CreateSolidBrush(RGB(0, 0, 255));
        const RECT box{6, 0, 8, 3};
        FillRect(c.dc, &box, blue); // the red pen takes no part
        EXPECT_EQ(c.at(6, 0), 0x0000FFu);
        EXPECT_EQ(c.at(7, 2), 0x0000FFu);
        EXPECT_EQ(c.at(6, 3), rgb(Background));

        const int level = SaveDC(c.dc);
        EXPECT_EQ(level, 1);
        HPEN green = CreatePen(PS_SOLID, 2, RGB(0, 255, 0));
        SelectObject(c.dc, green);
        SelectObject(c.dc, blue);
        EXPECT_FALSE(DeleteObject(green)) << "selected: kept";
        ASSERT_TRUE(RestoreDC(c.dc, -1));
        EXPECT_EQ(GetCurrentObject(c.dc, OBJ_PEN), red);
        EXPECT_EQ(GetCurrentObject(c.dc, OBJ_BRUSH), GetStockObject(WHITE_BRUSH));
        EXPECT_FALSE(RestoreDC(c.dc, -1)) << "nothing saved any more";
        EXPECT_TRUE(DeleteObject(green));
        EXPECT_TRUE(DeleteObject(blue));
        SelectObject(c.dc, oldPen);
        EXPECT_TRUE(DeleteObject(red));
        EXPECT_FALSE(DeleteObject(red)) << "a dead handle";
        EXPECT_TRUE(DeleteObject(GetStockObject(BLACK_PEN))) << "stock objects stay";
        EXPECT_NE(GetStockObject(BLACK_PEN), nullptr);
    }
    EXPECT_EQ(LiveGdiObjects(), before);
}

TEST(DeviceRules, OutlandishShapesDrawNothingOrAreClipped)
{
    Canvas c;
    constexpr int Min = std::numeric_limits<int>::min(), Max = std::numeric_limits<int>::max();
    Rectangle(c.dc, 6, 6, 2, 2); // inverted
    const RECT inverted{5, 5, 1, 1};
    FillRect(c.dc, &inverted, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    EXPECT_EQ(c.bits(), Canvas().bits());
    MoveToEx(c.dc, Min, Min, nullptr);
    LineTo(c.dc, Max, Max); // ends at once, through the diagonal
    EXPECT_EQ(c.at(3, 3), 0u);
    SelectObject(c.dc, GetStockObject(NULL_PEN));
    Rectangle(c.dc, Min, Min, Max, Max);
    EXPECT_EQ(c.at(0, 7), 0xFFFFFFu);
    const RECT huge{Min, Min, Max, Max};
    DrawFocusRect(c.dc, &huge);
    RECT text{-100000, -5, Max, Max};
    DrawTextW(c.dc, std::wstring(100000, L'w').c_str(), -1, &text, DT_WORDBREAK);
    StretchBlt(c.dc, Min, Min, Max, Max, c.dc, 0, 0, 8, 8, SRCCOPY);
    EXPECT_FALSE(StretchBlt(c.dc, 0, 0, 4, 4, c.dc, 0, 0, 4, 4, 0x00EE0086)) << "other operations come later";
}

TEST(Objects, BitmapSizesAreCheckedFirst)
{
    const std::size_t before = LiveGdiObjects();
    EXPECT_EQ(CreateCompatibleBitmap(nullptr, 32769, 1), nullptr);
    EXPECT_EQ(CreateCompatibleBitmap(nullptr, 1, 0), nullptr);
    EXPECT_EQ(CreateBitmap(32768, 32768, 1, 32, nullptr), nullptr) << "4 GiB of rows";
    EXPECT_EQ(CreateBitmap(4, 4, 1, 7, nullptr), nullptr);
    BITMAPINFO info{};
    info.bmiHeader = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), 3, 2, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    HBITMAP dib = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    ASSERT_NE(dib, nullptr);
    ASSERT_NE(bits, nullptr);
    HDC dc = CreateCompatibleDC(nullptr);
    HDC other = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, dib);
    EXPECT_EQ(SelectObject(other, dib), nullptr) << "one DC at a time";
    const RECT top{0, 0, 3, 1};
    FillRect(dc, &top, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    // Bottom-up rows: the top line is the last row in memory.
    EXPECT_EQ(static_cast<std::uint32_t*>(bits)[3] & 0xFFFFFF, 0xFFFFFFu);
    EXPECT_EQ(static_cast<std::uint32_t*>(bits)[0] & 0xFFFFFF, 0u);
    EXPECT_FALSE(DeleteObject(dib));
    SelectObject(dc, old);
    EXPECT_TRUE(DeleteObject(dib));
    HBITMAP eight = CreateBitmap(2, 2, 1, 8, nullptr);
    EXPECT_EQ(SelectObject(dc, eight), nullptr) << "only 32-bit bitmaps are drawn on";
    DeleteObject(eight);
    DeleteDC(dc);
    DeleteDC(other);
    EXPECT_EQ(LiveGdiObjects(), before);
}

TEST(Text, ExtentsComeFromTheFixedMetric)
{
    Canvas c;
    SIZE size{};
    ASSERT_TRUE(GetTextExtentPoint32W(c.dc, L"abc", 3, &size));
    EXPECT_EQ(size.cx, 18);
    EXPECT_EQ(size.cy, 13);
    TEXTMETRICW tm{};
    GetTextMetricsW(c.dc, &tm);
    EXPECT_EQ(tm.tmAscent, 10);
    EXPECT_EQ(tm.tmAveCharWidth, 6);
    LOGFONTW big{};
    big.lfHeight = -26;
    HFONT font = CreateFontIndirectW(&big);
    HGDIOBJ old = SelectObject(c.dc, font);
    GetTextExtentPoint32W(c.dc, L"abc", 3, &size);
    GetTextMetricsW(c.dc, &tm);
    EXPECT_EQ(size.cx, 36);
    EXPECT_EQ(size.cy, 26);
    EXPECT_EQ(tm.tmAscent, 20);
    SelectObject(c.dc, old);
    DeleteObject(font);
    EXPECT_EQ(GetDeviceCaps(c.dc, LOGPIXELSX), 96);
    SetScreenDpi(120);
    EXPECT_EQ(GetDeviceCaps(c.dc, LOGPIXELSY), 120);
    SetScreenDpi(96);
}

// A glyph is drawn by cairo in a cell at the device's left edge and from
// its kept coverage elsewhere: both give the same pixels, upright rows and
// rows upwards, in sizes, styles and colours.
TEST(Text, GlyphsFromKeptCoverageAreTheSameAsCairosOwn)
{
    struct Style {
        LONG height;
        LONG weight;
        BYTE italic;
        COLORREF ink, paper;
    };
    const Style styles[] = {{13, 400, 0, RGB(0, 0, 0), RGB(255, 255, 255)},
                            {9, 700, 0, RGB(200, 30, 90), RGB(10, 20, 30)},
                            {20, 400, 1, RGB(255, 255, 255), RGB(0, 90, 0)},
                            {31, 700, 1, RGB(1, 254, 128), RGB(128, 128, 128)},
                            {64, 400, 0, RGB(0, 0, 200), RGB(250, 240, 10)}};
    std::wstring text;
    for (wchar_t c = L'!'; c <= L'~'; ++c)
        text.push_back(c);
    text += L"\u00E4\u00DF\u20AC\u0416";
    for (const bool upwards : {false, true}) {
        for (const Style& style : styles) {
            LOGFONTW logical{};
            logical.lfHeight = -style.height;
            logical.lfWeight = style.weight;
            logical.lfItalic = style.italic;
            HFONT font = CreateFontIndirectW(&logical);
            HDC dc = CreateCompatibleDC(nullptr);
            const HGDIOBJ oldFont = SelectObject(dc, font);
            TEXTMETRICW metric{};
            GetTextMetricsW(dc, &metric);
            const int cell = metric.tmAveCharWidth, line = metric.tmHeight;
            const int w = 2 * cell, h = line * static_cast<int>(text.size());
            BITMAPINFO info{};
            const LONG rows = upwards ? h : -h;
            info.bmiHeader = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), w, rows, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
            void* bits = nullptr;
            HBITMAP dib = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
            const HGDIOBJ oldBitmap = SelectObject(dc, dib);
            HBRUSH paper = CreateSolidBrush(style.paper);
            const RECT all{0, 0, w, h};
            FillRect(dc, &all, paper);
            SetBkMode(dc, TRANSPARENT);
            SetTextColor(dc, style.ink);
            for (std::size_t i = 0; i < text.size(); ++i) {
                const int y = line * static_cast<int>(i);
                TextOutW(dc, 0, y, &text[i], 1);
                TextOutW(dc, cell, y, &text[i], 1);
            }
            const auto* pixels = static_cast<const std::uint32_t*>(bits);
            int differing = 0, inked = 0;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < cell; ++x) {
                    const std::uint32_t cairo = pixels[y * w + x] & 0xFFFFFFu;
                    const std::uint32_t kept = pixels[y * w + x + cell] & 0xFFFFFFu;
                    differing += cairo != kept;
                    inked += cairo != rgb(style.paper);
                }
            EXPECT_EQ(differing, 0) << style.height << (upwards ? " upwards" : "");
            EXPECT_GT(inked, static_cast<int>(text.size())) << style.height;
            SelectObject(dc, oldBitmap);
            SelectObject(dc, oldFont);
            DeleteObject(paper);
            DeleteObject(dib);
            DeleteObject(font);
            DeleteDC(dc);
        }
    }
}

// What cairo is given: each length's first and last code point, and every
// surrogate that is not half of a pair and every noncharacter as U+FFFD.
TEST(Text, CairoTextReplacesWhatCairoRefuses)
{
    struct Case {
        std::wstring units;
        std::string bytes;
    } cases[] = {
        {{0x01, 0x7F}, "\x01\x7F"},
        {{0x80, 0x7FF}, "\xC2\x80\xDF\xBF"},
        {{0x800, 0xFDCF, 0xFDF0, 0xFFFD}, "\xE0\xA0\x80\xEF\xB7\x8F\xEF\xB7\xB0\xEF\xBF\xBD"},
        {{0xD800, 0xDC00, 0xDBFF, 0xDFFD}, "\xF0\x90\x80\x80\xF4\x8F\xBF\xBD"},
        {{0xFDD0, 0xFDEF, 0xFFFE, 0xFFFF}, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {{0xD83F, 0xDFFE, 0xDBFF, 0xDFFF}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {{0xDC00, 0xD800}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {{0xD800, 0xD800, 0xDC00}, "\xEF\xBF\xBD\xF0\x90\x80\x80"},
        {{L'x', 0xDFFF}, "x\xEF\xBF\xBD"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KVTPlatform::Gdi::CairoUtf8(c.units), c.bytes) << c.bytes;
}

// A noncharacter's cell shows the replacement character's mark, at the
// device's edge (cairo's own drawing) and further in (kept coverage).
TEST(Text, ANoncharacterCellShowsTheReplacementMark)
{
    const wchar_t replacement[] = {0xFFFD};
    const std::vector<std::wstring> cases = {{0xFDD0}, {0xFDEF}, {0xFFFE}, {0xD83F, 0xDFFE}, {0xDBFF, 0xDFFF}};
    const int rows = static_cast<int>(cases.size()) + 1;
    TextCanvas c(200, 40 * rows);
    ASSERT_LE(c.line * rows, c.h);
    for (int column : {0, 3}) {
        TextOutW(c.dc, column * c.cell, 0, replacement, 1);
        for (int row = 1; row < rows; ++row)
            TextOutW(c.dc, column * c.cell, row * c.line, cases[static_cast<std::size_t>(row - 1)].c_str(),
                     static_cast<int>(cases[static_cast<std::size_t>(row - 1)].size()));
    }
    const std::vector<std::uint32_t> bits = c.bits();
    for (int column : {0, 3}) {
        const std::vector<std::uint32_t> mark = c.cellPixels(bits, 0, column);
        ASSERT_NE(std::count(mark.begin(), mark.end(), rgb(Background)), static_cast<std::ptrdiff_t>(mark.size()));
        for (int row = 1; row < rows; ++row) {
            SCOPED_TRACE(testing::Message() << "row " << row << " column " << column);
            EXPECT_EQ(c.cellPixels(bits, row, column), mark);
        }
    }
}

// Characters the text face lacks (Chinese, Japanese kana, Korean Hangul) are
// drawn from a face that has them (fontconfig finds one; the build installs a
// CJK face): two different characters give two different glyphs, not one
// missing-glyph box twice, at the device's edge (cairo's own drawing) and
// further in (kept coverage). The picture is left for a person to look at.
TEST(Text, CharactersTheTextFaceLacksComeFromAFaceThatHasThem)
{
    struct Case {
        const char* script;
        const wchar_t* text; // two characters
    };
    const Case cases[] = {{"Chinese", L"\u4E2D\u6587"}, {"Japanese", L"\u304B\u306A"}, {"Korean", L"\uD55C\uAE00"}};
    const int rows = static_cast<int>(std::size(cases));
    TextCanvas c(200, 40 * rows);
    ASSERT_LE(c.line * rows, c.h);
    for (int row = 0; row < rows; ++row)
        for (int column : {0, 3})
            TextOutW(c.dc, column * c.cell, row * c.line, cases[row].text, 2);
    EXPECT_TRUE(WriteRecordPng(*RecordOf(c.dc), KVTPlatform::WidePath(folder() + "/fallback-text.png").c_str()));
    const std::vector<std::uint32_t> bits = c.bits();
    for (int row = 0; row < rows; ++row)
        for (int column : {0, 3}) {
            SCOPED_TRACE(testing::Message() << cases[row].script << " column " << column);
            const std::vector<std::uint32_t> first = c.cellPixels(bits, row, column),
                                             second = c.cellPixels(bits, row, column + 1);
            EXPECT_NE(first, second);
            EXPECT_NE(std::count(first.begin(), first.end(), rgb(Background)), static_cast<std::ptrdiff_t>(first.size()));
        }
}

// A character beyond the BMP (two UTF-16 units, two cells) is one glyph in
// its first cell, not a missing-glyph mark for each unit: its second cell
// stays blank, and the first is not what a lone unit shows.
TEST(Text, ACharacterBeyondTheBMPIsOneGlyph)
{
    TextCanvas c(300, 40);
    ASSERT_LE(c.line, c.h);
    ASSERT_LE(8 * c.cell, c.w);
    const wchar_t smile[] = {0xD83D, 0xDE00}; // U+1F600, which the text face has
    const wchar_t lone = 0xD83D;
    // At the device's edge (cairo's own drawing) and further in (kept coverage).
    TextOutW(c.dc, 0, 0, smile, 2);
    TextOutW(c.dc, 3 * c.cell, 0, smile, 2);
    TextOutW(c.dc, 6 * c.cell, 0, &lone, 1);
    const std::vector<std::uint32_t> bits = c.bits();
    auto cellPixels = [&](int column) { return c.cellPixels(bits, 0, column); };
    const auto blank = [&](const std::vector<std::uint32_t>& pixels) {
        return std::count(pixels.begin(), pixels.end(), rgb(Background)) == static_cast<std::ptrdiff_t>(pixels.size());
    };
    for (int column : {0, 3}) {
        SCOPED_TRACE(testing::Message() << "column " << column);
        EXPECT_FALSE(blank(cellPixels(column)));
        EXPECT_TRUE(blank(cellPixels(column + 1)));
        EXPECT_NE(cellPixels(column), cellPixels(6));
    }
    EXPECT_FALSE(blank(cellPixels(6)));
}

TEST(Text, CalculatedRectanglesWithWordBreak)
{
    Canvas c;
    struct Case {
        const wchar_t* text;
        LONG width;
        UINT format;
        LONG right, bottom; // from (10, 20)
    };
    const Case cases[] = {
        {L"hello world", 100, DT_WORDBREAK, 76, 33},
        {L"hello world", 40, DT_WORDBREAK, 40, 46},
        {L"a extraordinarily b", 30, DT_WORDBREAK, 100, 59}, // the long word stands whole
        {L"", 50, DT_WORDBREAK, 10, 20},
        {L"\r\n", 50, DT_WORDBREAK, 10, 33},
        {L"one\r\ntwo three", 60, DT_WORDBREAK, 64, 46},
        {L"one\ntwo", 60, DT_SINGLELINE, 52, 33},
        {L"&Open && close", 200, DT_SINGLELINE, 82, 33},
        {L"&Open", 200, DT_SINGLELINE | DT_NOPREFIX, 40, 33},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.width << " " << k.format << " [" << std::string(k.text, k.text + std::wcslen(k.text)) << "]");
        RECT r{10, 20, 10 + k.width, 500};
        const int height = DrawTextW(c.dc, k.text, -1, &r, k.format | DT_CALCRECT);
        EXPECT_EQ(r, (RECT{10, 20, k.right, k.bottom}));
        EXPECT_EQ(height, k.bottom - 20);
    }
    EXPECT_EQ(RecordOf(c.dc)->lines().back().rfind("FillRect", 0), 0u) << "calculating draws nothing";
}

// A wrapped line is measured as drawn: a lam-alef ligature's two letters
// take one cell, so two words of three ligatures (thirteen units, seven
// cells) fit seven cells.
TEST(Text, WrappedRightToLeftLinesCountTheirLigaturesAsDrawn)
{
    Canvas c;
    const std::wstring ligatures = L"\u0644\u0627\u0644\u0627\u0644\u0627";
    const std::wstring letters = L"\u0628\u0628\u0628";
    std::wstring deep;
    for (int k = 0; k < 130; ++k)
        deep.push_back(k % 2 == 0 ? L'\u202E' : L'\u202B');
    // A paragraph long enough to be shaped in pieces: two words a line in
    // each of its thousand lines, across the pieces' ends too.
    std::wstring many = ligatures;
    for (int k = 1; k < 2000; ++k)
        many += L" " + ligatures;
    struct Case {
        const char* name;
        std::wstring text;
        LONG width;
        LONG right, bottom; // from (10, 20)
    };
    const Case cases[] = {
        {"ligatures in their cells", ligatures + L" " + ligatures, 42, 52, 33},
        {"a cell too few", ligatures + L" " + ligatures, 36, 28, 46},
        {"letters without ligatures", letters + L" " + letters + L" " + letters, 42, 52, 46},
        {"a long word of ligatures stands whole", ligatures + ligatures + L" " + letters, 30, 46, 46},
        {"a paragraph shaped in pieces", many, 42, 52, 20 + 13 * 1000},
        // Embeddings past the nesting limit (a word of 131 cells): the
        // paragraph ignores the override the line drawn alone honours, which
        // parts the ligature, so the line gives its last word to the next.
        {"a line measured as drawn alone", deep + L"x a\u202A\u2066\u202D \u0644\u0627 " + letters + letters.substr(1), 36,
         796, 72},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        RECT r{10, 20, 10 + k.width, 500};
        const int height = DrawTextW(c.dc, k.text.c_str(), -1, &r, DT_WORDBREAK | DT_NOPREFIX | DT_CALCRECT);
        EXPECT_EQ(r, (RECT{10, 20, k.right, k.bottom}));
        EXPECT_EQ(height, k.bottom - 20);
    }
}

TEST(Text, EndEllipsisKeepsTheLineInItsRectangle)
{
    Canvas c(100, 20);
    struct Case {
        LONG width;
        const char* shown;
    };
    const Case cases[] = {{100, "\"abcdefghij\"@0,0"}, {42, "\"abcd...\"@0,0"}, {18, "\"...\"@0,0"}, {12, "\"..\"@0,0"}};
    for (const Case& k : cases) {
        RECT r{0, 0, k.width, 13};
        DrawTextW(c.dc, L"abcdefghij", -1, &r, DT_SINGLELINE | DT_END_ELLIPSIS | DT_NOPREFIX);
        const std::string line = RecordOf(c.dc)->lines().back();
        EXPECT_NE(line.find(std::string(" ") + k.shown), std::string::npos) << line;
    }
    RECT centred{0, 0, 100, 20};
    DrawTextW(c.dc, L"ab", -1, &centred, DT_SINGLELINE | DT_CENTER | DT_VCENTER);
    EXPECT_NE(RecordOf(c.dc)->lines().back().find("\"ab\"@44,3"), std::string::npos);
}

// A line of millions of units (a sheet title of many megabytes) lays out
// only what its rectangle shows: the units of the visible part, or those
// before the ellipsis, and the record keeps a bounded part of the text.
TEST(Text, AVeryLongLineLaysOutOnlyWhatItsRectangleShows)
{
    Canvas c(120, 20);
    std::wstring text(4000000, L'a');
    text.replace(0, 3, L"BEG");
    text.replace(text.size() - 3, 3, L"END");
    struct Case {
        UINT format;
        const char* shown; // the run of the record, as "text"@x,y
        std::size_t runUnits;
    };
    // 6 pixels a unit: 120 pixels hold twenty.
    const Case cases[] = {
        {DT_SINGLELINE | DT_END_ELLIPSIS, "\"BEGaaaaaaaaaaaaaa...\"@0,0", 20},
        {DT_SINGLELINE | DT_END_ELLIPSIS | DT_NOPREFIX | DT_VCENTER, "\"BEGaaaaaaaaaaaaaa...\"@0,3", 20},
        {DT_SINGLELINE, "\"BEGaaaaaaaaaaaaaaaaaaa\"@0,0", 22},
        {DT_SINGLELINE | DT_RIGHT, "\"aaaaaaaaaaaaaaaaaaEND\"@-6,0", 22},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.shown);
        RECT r{0, 0, 120, 20};
        EXPECT_EQ(DrawTextW(c.dc, text.c_str(), static_cast<int>(text.size()), &r, k.format), 13);
        const std::string line = RecordOf(c.dc)->lines().back();
        EXPECT_NE(line.find(k.shown), std::string::npos) << line.substr(line.size() - std::min<std::size_t>(line.size(), 200));
        EXPECT_LT(line.size(), 70000u);
        // The run is the part that can be seen.
        const std::size_t end = line.rfind('"', line.rfind('@'));
        const std::size_t start = line.rfind('"', end - 1);
        ASSERT_NE(start, std::string::npos);
        EXPECT_LE(end - start - 1, k.runUnits);
    }
    // Measured whole, it is as wide as its units.
    RECT whole{0, 0, 120, 20};
    DrawTextW(c.dc, text.c_str(), static_cast<int>(text.size()), &whole, DT_SINGLELINE | DT_CALCRECT);
    EXPECT_EQ(whole.right, 24000000);
}

// Right-to-left text is drawn in reading order and Arabic letters in their
// joined forms: each line's cells show what drawing the expected
// characters one by one, left to right, shows. The line takes the cells it
// shows (a lam-alef ligature one).
TEST(Text, RightToLeftRunsAreDrawnInReadingOrderAndJoined)
{
    struct Case {
        const char* name;
        const wchar_t* logical;
        const wchar_t* shown; // left to right
    };
    const Case cases[] = {
        {"Hebrew alone", L"\u05E9\u05DC\u05D5\u05DD", L"\u05DD\u05D5\u05DC\u05E9"},
        {"Arabic alone", L"\u0645\u062E\u0637\u0637", L"\uFEC2\uFEC4\uFEA8\uFEE3"},
        {"Arabic with a ligature", L"\u0633\u0644\u0627\u0645", L"\uFEE1\uFEFC\uFEB3"},
        {"Arabic, Latin and digits", L"\u0645\u062E\u0637\u0637 2024 ABC", L"ABC 2024 \uFEC2\uFEC4\uFEA8\uFEE3"},
        {"Latin with a Hebrew word", L"Plan \u05E9\u05DC\u05D5\u05DD v2", L"Plan \u05DD\u05D5\u05DC\u05E9 v2"},
        // Reversed, two lone surrogates stay two characters, not one pair.
        {"lone surrogates reversed", L"\x202E\xDC00\xD800", L"\x202E\xFFFD\xFFFD"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const std::wstring logical = k.logical, shown = k.shown;
        const int cells = static_cast<int>(shown.size());
        TextCanvas c((cells + 2) * 13, 2 * 26);
        ASSERT_LE(2 * c.line, c.h);
        TextOutW(c.dc, c.cell, 0, logical.c_str(), static_cast<int>(logical.size()));
        for (int i = 0; i < cells; ++i)
            TextOutW(c.dc, (i + 1) * c.cell, c.line, &shown[static_cast<std::size_t>(i)], 1);
        const std::vector<std::uint32_t> bits = c.bits();
        for (int i = 0; i <= cells; ++i) {
            SCOPED_TRACE(testing::Message() << "cell " << i);
            EXPECT_EQ(c.cellPixels(bits, 0, i + 1), c.cellPixels(bits, 1, i + 1));
        }
        SIZE size{};
        ASSERT_TRUE(GetTextExtentPoint32W(c.dc, logical.c_str(), static_cast<int>(logical.size()), &size));
        EXPECT_EQ(size.cx, cells * c.cell);
        RECT calculated{0, 0, 1000, 100};
        DrawTextW(c.dc, logical.c_str(), -1, &calculated, DT_SINGLELINE | DT_CALCRECT | DT_NOPREFIX);
        EXPECT_EQ(calculated.right, cells * c.cell);
    }
}

// A right-to-left line however long shows its reading order: its last
// unit on the left, whether or not the line is laid out only in part.
TEST(Text, ALongRightToLeftLineShowsItsReadingOrder)
{
    constexpr int Cells = 10;
    for (std::size_t units : {std::size_t{4096}, std::size_t{4097}, std::size_t{20000}}) {
        SCOPED_TRACE(units);
        std::wstring text(units - 1, L'\u05D1');
        text.push_back(L'\u05D0');
        TextCanvas c((Cells + 2) * 13, 2 * 26);
        RECT box{c.cell, 0, c.cell + Cells * c.cell, c.line};
        DrawTextW(c.dc, text.c_str(), static_cast<int>(text.size()), &box, DT_SINGLELINE | DT_NOPREFIX);
        TextOutW(c.dc, c.cell, c.line, L"\u05D0\u05D1", 1);
        TextOutW(c.dc, 2 * c.cell, c.line, L"\u05D1", 1);
        const std::vector<std::uint32_t> bits = c.bits();
        EXPECT_EQ(c.cellPixels(bits, 0, 1), c.cellPixels(bits, 1, 1));
        EXPECT_EQ(c.cellPixels(bits, 0, 2), c.cellPixels(bits, 1, 2));
    }
}

// A wrapped line reads in its paragraph's direction, not its own first
// strong character's.
// A paragraph's direction is its first strong letter's outside isolates:
// an isolate ends at its closing mark, which carries the isolate bit too.
TEST(Text, AParagraphsDirectionSkipsItsIsolates)
{
    using KVTPlatform::Gdi::TextDirection;
    const struct {
        const wchar_t* text;
        TextDirection direction;
    } cases[] = {
        {L"\u05D0 abc", TextDirection::RightToLeft},
        {L"abc \u05D0", TextDirection::LeftToRight},
        {L"\u2067\u05D0\u2069 abc", TextDirection::LeftToRight},
        {L"\u2066abc\u2069 \u05D0", TextDirection::RightToLeft},
        {L"\u2068\u2066abc\u2069\u2069 \u05D0", TextDirection::RightToLeft},
        {L"123 abc", TextDirection::Own},
    };
    for (const auto& c : cases)
        EXPECT_EQ(KVTPlatform::Gdi::DirectionOf(c.text), c.direction) << testing::PrintToString(std::wstring(c.text));
}

// A long paragraph shaped in pieces takes the cells, and breaks into the
// lines, that it takes shaped whole, whatever it mixes at the pieces' ends;
// a bracket left open does not keep it whole.
TEST(Text, AParagraphShapedInPiecesTakesTheCellsItTakesWhole)
{
    using namespace KVTPlatform::Gdi;
    const std::wstring b = L"\u0628\u0628", lamAlef = L"\u0644\u0627", h = L"\u05D0\u05D1";
    const struct {
        const char* name;
        std::wstring word;
    } mixes[] = {
        {"digits with separators", b + L" 123,456.78 " + b + L" 1:2 " + b + L" 5-6 %12 " + b + L" 3/4 "},
        {"brackets", b + L" (" + b + L" abc) " + b + L" [1 " + b + L"] (( " + lamAlef + L" ) " + b + L" "},
        {"a bracket left open", b + L" (" + lamAlef + L" " + b + L" "},
        {"marks", L"\u0628\u064E\u0628 " + b + L"\u0651 \u0650" + b + L" \u064B" + lamAlef + L" "},
        {"lam-alef", lamAlef + L" " + lamAlef + L"\u0644\u0627 abc " + lamAlef + L" (" + lamAlef + L") "},
        {"surrogates", b + L" \xD83D\xDE00 " + b + L" \xD802\xDD00\xD802\xDD01 " + b + L" \xD800 abc\xDC00 "},
        {"weak starts", b + L" 12" + b + L" \u060C" + b + L" -" + b + L" abc " + b + L" \u0660\u0661 " + b + L" "},
        {"left to right words", L"abc " + b + L" def (" + b + L") 12 " + lamAlef + L" xyz "},
        // A pair's brackets take the direction of what lies between them:
        // cut inside, one would take its neighbours' instead.
        {"pairs around words", L"abc (def " + b + L" ghi) " + b + L" (" + b + L" def) "},
        {"openings past the pairing depth", std::wstring(64, L'(') + L" abc (def " + b + L" ghi) " + b + L" (" + b +
                                                L" def) "},
        // Once the stack of openings is full the whole pairs nothing more,
        // though pieces begun before, or after, would.
        {"a pair after the pairing depth", h + L" " + std::wstring(63, L'(') + L" " + h + L" abc (def) " + h + L" "},
        {"openings filling the pairing depth in a later piece",
         h + L" " + std::wstring(60, L'(') + L" " + h + L" " + h + L" (((" + L" " + h + L" abc (def) " + h + L" " + h +
             L" "},
    };
    LOGFONTW font{};
    font.lfHeight = 13;
    const auto shown = [](const Layout& l) {
        std::string out = std::to_string(l.bounds.right) + "x" + std::to_string(l.bounds.bottom);
        for (const KVTPlatform::Gdi::Run& r : l.runs) {
            out += " " + std::to_string(r.x) + "," + std::to_string(r.y) + ":" + std::to_string(r.text.size()) + ":" +
                   std::to_string(static_cast<int>(r.direction)) + ":" + testing::PrintToString(r.text) + ":";
            for (const std::int8_t level : r.levels)
                out += std::to_string(level);
        }
        return out;
    };
    const std::size_t whole = std::numeric_limits<std::size_t>::max();
    for (const auto& mix : mixes) {
        // Read right to left, and read left to right by a word before each.
        for (const std::wstring lead : {L"", L"abc "}) {
            std::wstring text;
            for (int k = 0; k < 6; ++k)
                text += lead + mix.word;
            const TextDirection direction = DirectionOf(text);
            SCOPED_TRACE(std::string(mix.name) + (lead.empty() ? "" : ", left to right"));
            std::vector<std::int32_t> cells;
            std::vector<std::int8_t> levels;
            DrawnCellsBefore(text, direction, cells, whole, &levels);
            ASSERT_EQ(levels.size(), text.size());
            for (const std::size_t piece : {1u, 2u, 3u, 5u, 8u}) {
                SCOPED_TRACE(piece);
                ASSERT_GT(ShapingPieces(text, direction, piece).size(), 2u);
                std::vector<std::int32_t> pieces;
                std::vector<std::int8_t> pieceLevels;
                DrawnCellsBefore(text, direction, pieces, piece, &pieceLevels);
                EXPECT_EQ(pieces, cells);
                EXPECT_EQ(pieceLevels, levels);
                for (const LONG width : {24, 60, 130})
                    EXPECT_EQ(shown(LayOut(text, RECT{0, 0, width, 100000}, DT_WORDBREAK | DT_NOPREFIX, font, false,
                                           piece)),
                              shown(LayOut(text, RECT{0, 0, width, 100000}, DT_WORDBREAK | DT_NOPREFIX, font, false,
                                           whole)))
                        << width;
            }
        }
    }
}

TEST(Text, WrappedLinesKeepTheirParagraphsDirection)
{
    struct Case {
        const char* name;
        const wchar_t* logical;
        const wchar_t* shown[2]; // left to right, a line each
    };
    const Case cases[] = {
        {"a Latin word in a Hebrew paragraph", L"\u05D0\u05D1\u05D2 \u05D3\u05D4\u05D5 ABC \u05D6\u05D7\u05D8",
         {L"\u05D5\u05D4\u05D3 \u05D2\u05D1\u05D0", L"\u05D8\u05D7\u05D6 ABC"}},
        {"a Hebrew word in a Latin paragraph", L"ABC DEF \u05D0\u05D1\u05D2 GHI",
         {L"ABC DEF", L"\u05D2\u05D1\u05D0 GHI"}},
    };
    constexpr int Cells = 7;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        TextCanvas c((Cells + 2) * 13, 4 * 26);
        ASSERT_LE(4 * c.line, c.h);
        RECT box{c.cell, 0, c.cell + Cells * c.cell, 2 * c.line};
        DrawTextW(c.dc, k.logical, -1, &box, DT_WORDBREAK | DT_NOPREFIX);
        for (int row = 0; row < 2; ++row) {
            const std::wstring shown = k.shown[row];
            for (std::size_t i = 0; i < shown.size(); ++i)
                TextOutW(c.dc, static_cast<int>(i + 1) * c.cell, (2 + row) * c.line, &shown[i], 1);
        }
        const std::vector<std::uint32_t> bits = c.bits();
        for (int row = 0; row < 2; ++row)
            for (int i = 0; i <= Cells; ++i) {
                SCOPED_TRACE(testing::Message() << "line " << row << ", cell " << i);
                EXPECT_EQ(c.cellPixels(bits, row, i + 1), c.cellPixels(bits, 2 + row, i + 1));
            }
    }
}

// Each wrapped line is ordered by the levels its paragraph resolves, which
// the text before it decides: digits after an Arabic word are Arabic
// numbers, read right to left with the separator between them; after a
// Latin word in a Hebrew paragraph, they read left to right. A bracket
// pair is mirrored as the paragraph's levels turn it. The pictures (drawn
// above, expected below) are left for a person to look at.
TEST(Text, WrappedLinesAreOrderedByTheirParagraphsLevels)
{
    struct Case {
        const char* name;
        const wchar_t* logical;
        int cells;
        const wchar_t* shown[2]; // left to right, a line each
    };
    const Case cases[] = {
        {"Arabic numbers after an Arabic word", L"x \u0628\u0645 1-2", 4, {L"x \uFEE2\uFE91", L"2-1"}},
        {"Arabic numbers at seven cells", L"x \u0628\u0645 1-2", 7, {L"x \uFEE2\uFE91", L"2-1"}},
        {"European numbers after a Latin word", L"\u05D0\u05D1\u05D2 abc 12 34", 7,
         {L"abc \u05D2\u05D1\u05D0", L"12 34"}},
        {"a bracketed Arabic number", L"x \u0628\u0645 (1)", 4, {L"x \uFEE2\uFE91", L"(1)"}},
        {"a Latin line stays as it is", L"\u05D0\u05D1\u05D2\u05D3\u05D4 abc de", 6,
         {L"\u05D4\u05D3\u05D2\u05D1\u05D0", L"abc de"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const int cells = std::max(k.cells, 6);
        TextCanvas c((cells + 2) * 13, 4 * 26);
        ASSERT_LE(4 * c.line, c.h);
        RECT box{c.cell, 0, c.cell + k.cells * c.cell, 2 * c.line};
        DrawTextW(c.dc, k.logical, -1, &box, DT_WORDBREAK | DT_NOPREFIX);
        for (int row = 0; row < 2; ++row) {
            const std::wstring shown = k.shown[row];
            for (std::size_t i = 0; i < shown.size(); ++i)
                TextOutW(c.dc, static_cast<int>(i + 1) * c.cell, (2 + row) * c.line, &shown[i], 1);
        }
        EXPECT_TRUE(WriteRecordPng(
            *RecordOf(c.dc),
            KVTPlatform::WidePath(folder() + "/wrapped-levels-" + std::to_string(&k - cases) + ".png").c_str()));
        const std::vector<std::uint32_t> bits = c.bits();
        for (int row = 0; row < 2; ++row)
            for (int i = 0; i <= cells; ++i) {
                SCOPED_TRACE(testing::Message() << "line " << row << ", cell " << i);
                EXPECT_EQ(c.cellPixels(bits, row, i + 1), c.cellPixels(bits, 2 + row, i + 1));
            }
    }
}

// A prefix underlines the cell its character shows in: a lam-alef
// ligature's cell whichever of its letters the prefix is on.
TEST(Text, APrefixUnderlinesTheCellItsCharacterShowsIn)
{
    struct Case {
        const char* name;
        const wchar_t* prefixed;
        const wchar_t* same; // drawn the same
        const wchar_t* plain;
    };
    const Case cases[] = {
        {"on a ligature's first letter", L"\u0633&\u0644\u0627\u0645", L"\u0633\u0644&\u0627\u0645",
         L"\u0633\u0644\u0627\u0645"},
        {"on a ligature's second letter", L"\u0633\u0644&\u0627\u0645 ", L"\u0633&\u0644\u0627\u0645 ",
         L"\u0633\u0644\u0627\u0645 "},
    };
    auto drawn = [](const wchar_t* text) {
        TextCanvas c(8 * 13, 26);
        RECT box{0, 0, c.w, c.h};
        DrawTextW(c.dc, text, -1, &box, DT_SINGLELINE);
        return c.bits();
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(drawn(k.prefixed), drawn(k.same));
        EXPECT_NE(drawn(k.prefixed), drawn(k.plain));
    }
}

// An ellipsis keeps the line's logical start: the caller's text is cut
// after its first characters, and in a right-to-left line the dots are
// drawn on the left of them; a ligature leaves room for one more letter.
TEST(Text, RightToLeftEllipsisKeepsTheLogicalStart)
{
    struct Case {
        const char* name;
        const wchar_t* logical;
        int cells;
        const wchar_t* kept;  // the text written back
        const wchar_t* shown; // left to right
    };
    const Case cases[] = {
        {"Arabic", L"\u0645\u062E\u0637\u0637 \u0645\u062E\u0637\u0637", 7, L"\u0645\u062E\u0637\u0637...",
         L"...\uFEC2\uFEC4\uFEA8\uFEE3"},
        {"Arabic with a ligature", L"\u0633\u0644\u0627\u0645 \u0633\u0644\u0627\u0645", 6,
         L"\u0633\u0644\u0627\u0645...", L"...\uFEE1\uFEFC\uFEB3"},
        {"Hebrew", L"\u05E9\u05DC\u05D5\u05DD \u05E9\u05DC\u05D5\u05DD", 6, L"\u05E9\u05DC\u05D5...",
         L"...\u05D5\u05DC\u05E9"},
        // Cut inside a ligature: its two letters go together.
        {"Arabic cut at a ligature", L"\u0633\u0644\u0627\u0645 \u0633\u0644\u0627\u0645", 4, L"\u0633...",
         L"...\uFEB1"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const std::wstring shown = k.shown;
        TextCanvas c((k.cells + 2) * 13, 2 * 26);
        wchar_t text[64] = {};
        std::wcscpy(text, k.logical);
        RECT box{c.cell, 0, c.cell + k.cells * c.cell, c.line};
        DrawTextW(c.dc, text, -1, &box, DT_SINGLELINE | DT_END_ELLIPSIS | DT_MODIFYSTRING | DT_NOPREFIX);
        EXPECT_EQ(std::wstring(text), std::wstring(k.kept));
        std::wcscpy(text, k.logical);
        RECT calculated = box;
        DrawTextW(c.dc, text, -1, &calculated, DT_SINGLELINE | DT_END_ELLIPSIS | DT_CALCRECT | DT_NOPREFIX);
        EXPECT_EQ(calculated.right - calculated.left, static_cast<LONG>(shown.size()) * c.cell);
        for (std::size_t i = 0; i < shown.size(); ++i)
            TextOutW(c.dc, static_cast<int>(i + 1) * c.cell, c.line, &shown[i], 1);
        const std::vector<std::uint32_t> bits = c.bits();
        for (int i = 0; i <= k.cells; ++i) {
            SCOPED_TRACE(testing::Message() << "cell " << i);
            EXPECT_EQ(c.cellPixels(bits, 0, i + 1), c.cellPixels(bits, 1, i + 1));
        }
    }
}

// An edit control counts its caret and hit tests in logical columns, so it
// draws its text as stored: a selection cutting a right-to-left line into
// pieces leaves each unit in its cell, and the leftmost cell is unit 0.
TEST(Text, AnEditControlDrawsRightToLeftTextInLogicalOrder)
{
    constexpr int Cell = 6, Line = 13; // the edit's fixed metric
    // Each cell's ink: the pixels unlike the cell's corner.
    auto inkOf = [](HWND edit, std::size_t units) {
        RECT client{};
        GetClientRect(edit, &client);
        Canvas c(client.right, client.bottom);
        UpdateWindow(edit);
        const GdiRecordPtr paint = LastPaintOf(edit);
        EXPECT_NE(paint, nullptr);
        if (paint != nullptr)
            ReplayRecord(*paint, c.dc);
        const std::vector<std::uint32_t> bits = c.bits();
        std::vector<std::vector<bool>> cells;
        for (std::size_t i = 0; i < units; ++i) {
            const auto at = static_cast<std::uintptr_t>(SendMessageW(edit, EM_POSFROMCHAR, i, 0));
            const int x0 = static_cast<SHORT>(LOWORD(at)), y0 = static_cast<SHORT>(HIWORD(at));
            const std::uint32_t corner = bits[static_cast<std::size_t>(y0) * c.w + x0];
            std::vector<bool> ink;
            for (int y = y0; y < std::min(y0 + Line, c.h); ++y)
                for (int x = x0; x < std::min(x0 + Cell, c.w); ++x)
                    ink.push_back(bits[static_cast<std::size_t>(y) * c.w + x] != corner);
            cells.push_back(std::move(ink));
        }
        return cells;
    };
    const std::wstring word = L"\u05E9\u05DC\u05D5\u05DD";
    auto make = [](const std::wstring& text) {
        return CreateWindowExW(0, L"EDIT", text.c_str(), WS_VISIBLE | WS_BORDER | ES_MULTILINE | ES_NOHIDESEL, 0, 0, 80, 21, nullptr,
                               nullptr, nullptr, nullptr);
    };
    HWND edit = make(word), first = make(word.substr(0, 1));
    ASSERT_NE(edit, nullptr);
    ASSERT_NE(first, nullptr);
    SendMessageW(edit, EM_SETSEL, 0, 0);
    const auto whole = inkOf(edit, word.size());
    SendMessageW(edit, EM_SETSEL, 2, 4);
    const auto pieces = inkOf(edit, word.size());
    for (std::size_t i = 0; i < word.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "cell " << i);
        EXPECT_NE(std::count(whole[i].begin(), whole[i].end(), true), 0);
        EXPECT_EQ(whole[i], pieces[i]);
    }
    EXPECT_EQ(inkOf(first, 1)[0], whole[0]);
    const auto leftmost = static_cast<std::uintptr_t>(SendMessageW(edit, EM_POSFROMCHAR, 0, 0));
    EXPECT_EQ(LOWORD(static_cast<std::uintptr_t>(SendMessageW(
                  edit, EM_CHARFROMPOS, 0, MAKELPARAM(LOWORD(leftmost) + 1, HIWORD(leftmost) + Line / 2)))),
              0);
    DestroyWindow(edit);
    DestroyWindow(first);
}

TEST(Records, ReplayGivesTheSamePixelsAndReadsAsLines)
{
    Canvas a(40, 30);
    HPEN pen = CreatePen(PS_SOLID, 3, RGB(200, 0, 0));
    HBRUSH brush = CreateSolidBrush(RGB(0, 128, 0));
    HGDIOBJ oldPen = SelectObject(a.dc, pen);
    HGDIOBJ oldBrush = SelectObject(a.dc, brush);
    Rectangle(a.dc, 2, 3, 30, 20);
    const POINT zigzag[] = {{0, 29}, {10, 22}, {20, 29}, {39, 0}};
    Polyline(a.dc, zigzag, 4);
    RECT text{3, 5, 38, 28};
    SetTextColor(a.dc, RGB(255, 255, 0));
    SetBkMode(a.dc, TRANSPARENT);
    DrawTextW(a.dc, L"Mixed text that wraps", -1, &text, DT_WORDBREAK);
    const RECT focus{1, 1, 39, 29};
    DrawFocusRect(a.dc, &focus);
    BitBlt(a.dc, 20, 0, 20, 10, a.dc, 0, 0, SRCCOPY);
    SelectObject(a.dc, oldPen);
    SelectObject(a.dc, oldBrush);
    DeleteObject(pen);
    DeleteObject(brush);
    GdiRecordPtr record = RecordOf(a.dc);
    const auto lines = record->lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Rectangle 2 3 30 20 pen(solid,3,#C80000) brush(solid,#008000)"),
              lines.end());
    EXPECT_EQ(lines.back(), "DeleteObject brush(solid,#008000)");

    Canvas b(40, 30);
    ASSERT_TRUE(ReplayRecord(*record, b.dc));
    EXPECT_EQ(a.bits(), b.bits());
    ASSERT_TRUE(WriteRecordPng(*record, KVTPlatform::WidePath(folder() + "/record.png").c_str()));
    const KVTTest::PngPixels png = KVTTest::ReadPng(folder() + "/record.png");
    ASSERT_EQ(png.width, 40);
    EXPECT_EQ(png.at(2, 3), 0xC80000u);
}

TEST(Records, WithoutRecordsTheSamePixelsAndAnEmptyRecord)
{
    struct Kept {
        ~Kept() { KeepDrawingRecords(true); }
    } restore;
    auto drawAll = [](Canvas& c) {
        HPEN pen = CreatePen(PS_SOLID, 3, RGB(200, 0, 0));
        const HGDIOBJ old = SelectObject(c.dc, pen);
        SaveDC(c.dc);
        Rectangle(c.dc, 2, 3, 30, 20);
        MoveToEx(c.dc, 0, 29, nullptr);
        LineTo(c.dc, 39, 0);
        RestoreDC(c.dc, -1);
        SetBkMode(c.dc, TRANSPARENT);
        TextOutW(c.dc, 3, 5, L"Text", 4);
        SelectObject(c.dc, old);
        DeleteObject(pen);
    };
    Canvas recorded(40, 30); // made while records are kept: it keeps recording
    KeepDrawingRecords(false);
    EXPECT_FALSE(DrawingRecordsKept());
    Canvas bare(40, 30);
    drawAll(recorded);
    drawAll(bare);
    EXPECT_EQ(bare.bits(), recorded.bits());
    EXPECT_EQ(RecordOf(bare.dc)->size(), 0u);
    EXPECT_EQ(RecordOf(recorded.dc)->lines().back(), "DeleteObject pen(solid,3,#C80000)");
}

TEST(Records, ADeletedObjectIsRecordedInEachLiveDcThatUsedIt)
{
    HPEN pen = CreatePen(PS_SOLID, 2, RGB(0, 0, 200));
    const auto use = [pen](HDC dc) { SelectObject(dc, SelectObject(dc, pen)); };
    Canvas first, untouched, last;
    {
        Canvas gone;
        use(gone.dc);
    }
    use(first.dc);
    use(last.dc);
    const std::size_t untouchedLines = RecordOf(untouched.dc)->size();
    ASSERT_TRUE(DeleteObject(pen));
    EXPECT_EQ(RecordOf(first.dc)->lines().back(), "DeleteObject pen(solid,2,#0000C8)");
    EXPECT_EQ(RecordOf(last.dc)->lines().back(), "DeleteObject pen(solid,2,#0000C8)");
    EXPECT_EQ(RecordOf(untouched.dc)->size(), untouchedLines);
    EXPECT_FALSE(DeleteObject(pen));
}

TEST(Output, PdfPagesAndFailuresLeaveNoFile)
{
    Canvas c(74, 14);
    SelectObject(c.dc, GetStockObject(BLACK_PEN));
    Rectangle(c.dc, 0, 0, 38, 14);
    TextOutW(c.dc, 40, 1, L"PDF", 3);
    GdiRecordPtr page = RecordOf(c.dc);
    const std::string pdf = folder() + "/two-pages.pdf";
    std::remove(pdf.c_str());
    ASSERT_TRUE(WriteRecordsPdf({page, page}, 74, 14, 96, KVTPlatform::WidePath(pdf).c_str()));
    const std::string bytes = contents(pdf);
    EXPECT_EQ(bytes.rfind("%PDF-", 0), 0u);
    EXPECT_EQ(pdfPages(bytes), 2);

    const std::string missing = folder() + "/no-such-folder";
    EXPECT_FALSE(WriteRecordPng(*page, KVTPlatform::WidePath(missing + "/x.png").c_str()));
    EXPECT_FALSE(WriteRecordsPdf({page}, 74, 14, 96, KVTPlatform::WidePath(missing + "/x.pdf").c_str()));
    EXPECT_FALSE(exists(missing));

    // A document DC: a page per StartPage/EndPage, points = pixels x 72 / dpi.
    HDC doc = CreateDocumentDC(850, 1100, 100);
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(GetDeviceCaps(doc, LOGPIXELSX), 100);
    EXPECT_EQ(GetDeviceCaps(doc, HORZRES), 850);
    DOCINFOW bad{sizeof(DOCINFOW), L"plan", L"/no/such/folder/x.pdf", nullptr, 0};
    EXPECT_EQ(StartDocW(doc, &bad), SP_ERROR);
    const std::string printed = folder() + "/document.pdf";
    std::remove(printed.c_str());
    const std::wstring printedWide = KVTPlatform::WidePath(printed);
    DOCINFOW info{sizeof(DOCINFOW), L"plan", printedWide.c_str(), nullptr, 0};
    ASSERT_GT(StartDocW(doc, &info), 0);
    for (int p = 0; p < 2; ++p) {
        StartPage(doc);
        Rectangle(doc, 100, 100, 750, 300);
        TextOutW(doc, 110, 110, p == 0 ? L"page one" : L"page two", 8);
        EndPage(doc);
    }
    EXPECT_FALSE(exists(printed)) << "written only at the end";
    EXPECT_EQ(EndDoc(doc), 1);
    EXPECT_EQ(pdfPages(contents(printed)), 2);
    EXPECT_NE(contents(printed).find("/MediaBox [ 0 0 612 792 ]"), std::string::npos);
    DeleteDC(doc);
}

namespace {

// The inflated content streams of a PDF that draw something.
std::string pdfContent(const std::string& pdf)
{
    std::string all;
    for (std::size_t at = pdf.find("stream"); at != std::string::npos; at = pdf.find("stream", at + 6)) {
        std::size_t start = at + 6;
        if (pdf.compare(start, 2, "\r\n") == 0)
            start += 2;
        else if (pdf.compare(start, 1, "\n") == 0)
            start += 1;
        else
            continue;
        const std::size_t end = pdf.find("endstream", start);
        if (end == std::string::npos)
            break;
        const std::string text = KVTTest::Inflate(pdf.substr(start, end - start));
        if (text.find(" cm") != std::string::npos)
            all += text;
        at = end;
    }
    return all;
}

int count(const std::string& text, const std::string& word)
{
    int n = 0;
    for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + word.size()))
        ++n;
    return n;
}

} // namespace

namespace {

// A fresh folder of its own, removed with what is in it.
struct Scratch {
    std::filesystem::path path;
    Scratch()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "gdi-output-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr)
            path = pattern;
    }
    ~Scratch() { std::filesystem::remove_all(path); }
    std::string file(const std::string& name) const { return (path / name).string(); }
    std::set<std::string> names() const
    {
        std::set<std::string> out;
        for (const auto& entry : std::filesystem::directory_iterator(path))
            out.insert(entry.path().filename().string());
        return out;
    }
};

mode_t modeOf(const std::string& path)
{
    struct stat st{};
    ::stat(path.c_str(), &st);
    return st.st_mode & 07777;
}

std::string narrow(const std::wstring& text) { return NativePath(text); }

} // namespace

// Snapshots and PDFs are work files: a new one gets the umask's mode, a
// replaced one keeps its mode, a link stays a link, a FIFO or a folder is
// never replaced and a refused file is left as it was, each failure named
// with the system's reason and nothing left beside.
TEST(Output, PngAndPdfFilesAreWorkFiles)
{
    Canvas c(20, 10);
    SelectObject(c.dc, GetStockObject(BLACK_PEN));
    Rectangle(c.dc, 0, 0, 10, 10);
    const GdiRecordPtr page = RecordOf(c.dc);
    using Write = std::function<BOOL(const std::string&, OutputExisting)>;
    const struct {
        const char* kind;
        Write write;
        const char* magic;
    } writers[] = {
        {"png",
         [&](const std::string& path, OutputExisting existing) {
             return WriteRecordPng(*page, WidePath(path).c_str(), existing);
         },
         "\x89PNG"},
        {"pdf",
         [&](const std::string& path, OutputExisting existing) {
             return WriteRecordsPdf({page}, 20, 10, 96, WidePath(path).c_str(), existing);
         },
         "%PDF-"},
    };
    for (const auto& w : writers) {
        SCOPED_TRACE(w.kind);
        Scratch scratch, elsewhere;
        const std::string out = scratch.file(std::string("out.") + w.kind);
        for (mode_t mask : {022, 027, 002}) {
            std::filesystem::remove(out);
            const mode_t was = ::umask(mask);
            EXPECT_TRUE(w.write(out, OutputExisting::Refuse));
            ::umask(was);
            EXPECT_EQ(modeOf(out), 0666 & ~mask) << std::oct << mask;
            EXPECT_EQ(contents(out).rfind(w.magic, 0), 0u);
        }
        ::chmod(out.c_str(), 0604);
        EXPECT_TRUE(w.write(out, OutputExisting::Replace));
        EXPECT_EQ(modeOf(out), 0604u);

        EXPECT_FALSE(w.write(out, OutputExisting::Refuse));
        EXPECT_EQ(narrow(LastOutputFailure()), out + ": File exists");

        const std::string real = elsewhere.file("real");
        { std::ofstream(real) << "before"; }
        std::filesystem::create_symlink(real, scratch.file("link"));
        EXPECT_TRUE(w.write(scratch.file("link"), OutputExisting::Replace));
        EXPECT_TRUE(LastOutputFailure().empty());
        EXPECT_TRUE(std::filesystem::is_symlink(scratch.file("link")));
        EXPECT_EQ(contents(real).rfind(w.magic, 0), 0u);

        ASSERT_EQ(::mkfifo(scratch.file("fifo").c_str(), 0600), 0);
        std::filesystem::create_directory(scratch.file("folder"));
        const struct {
            const char* name;
            const char* reason;
        } refused[] = {{"fifo", "Not a regular file"}, {"folder", "Is a directory"},
                       {"none/out", "No such file or directory"}};
        for (const auto& r : refused) {
            EXPECT_FALSE(w.write(scratch.file(r.name), OutputExisting::Replace));
            EXPECT_EQ(narrow(LastOutputFailure()), scratch.file(r.name) + ": " + r.reason);
        }
        EXPECT_TRUE(std::filesystem::is_fifo(scratch.file("fifo")));
        EXPECT_EQ(scratch.names(),
                  (std::set<std::string>{std::string("out.") + w.kind, "link", "fifo", "folder"}));
        EXPECT_EQ(elsewhere.names(), std::set<std::string>{"real"});
    }
}

// A printer whose output is a file replaces one there or, told to, leaves
// it and fails the document; a folder output never replaces one.
TEST(Output, PrinterOutputsFollowTheirRule)
{
    Scratch scratch;
    const std::string out = scratch.file("printed.pdf");
    { std::ofstream(out) << "before"; }
    for (OutputExisting existing : {OutputExisting::Refuse, OutputExisting::Replace}) {
        std::vector<PrinterSetup> printers = DefaultPrinterSetup();
        printers.front().output = WidePath(out);
        printers.front().outputIsFolder = false;
        printers.front().outputExisting = existing;
        ConfigurePrinters(printers);
        HDC dc = CreateDCW(L"WINSPOOL", printers.front().name.c_str(), nullptr, nullptr);
        ASSERT_NE(dc, nullptr);
        DOCINFOW info{sizeof(DOCINFOW), L"plan", nullptr, nullptr, 0};
        if (existing == OutputExisting::Refuse) {
            EXPECT_EQ(StartDocW(dc, &info), SP_ERROR);
            EXPECT_EQ(narrow(LastOutputFailure()), out + ": File exists");
            EXPECT_EQ(contents(out), "before");
        } else {
            ASSERT_GT(StartDocW(dc, &info), 0);
            StartPage(dc);
            Rectangle(dc, 10, 10, 100, 100);
            EndPage(dc);
            EXPECT_EQ(EndDoc(dc), 1);
            EXPECT_EQ(contents(out).rfind("%PDF-", 0), 0u);
        }
        DeleteDC(dc);
    }
    ConfigurePrinters(DefaultPrinterSetup());
    EXPECT_EQ(scratch.names(), std::set<std::string>{"printed.pdf"});
}

// A document's output stays with its own DC: another document started
// (a second control, an asynchronous job) leaves what the first came to.
TEST(Output, EachDocumentKeepsItsOwnOutput)
{
    Scratch scratch;
    const std::string written = scratch.file("a.pdf"), late = scratch.file("late.pdf");
    std::vector<PrinterSetup> printers = DefaultPrinterSetup();
    printers.front().output = WidePath(late);
    printers.front().outputIsFolder = false;
    printers.front().outputExisting = OutputExisting::Refuse;
    ConfigurePrinters(printers);
    const struct {
        const char* name;
        std::function<HDC()> make;
        // Done between the document's start and its end.
        std::function<void()> meanwhile;
        int ended;
        std::string written, failure;
    } cases[] = {
        {"written", [] { return CreateDocumentDC(200, 100, 96); }, [] {}, 1, written, ""},
        // Its name is taken by the time the document ends.
        {"failed", [&] { return CreateDCW(L"WINSPOOL", printers.front().name.c_str(), nullptr, nullptr); },
         [&] { std::ofstream(late) << "before"; }, 0, "", late + ": File exists"},
    };
    const std::wstring writtenWide = WidePath(written), otherWide = WidePath(scratch.file("b.pdf"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HDC a = c.make(), b = CreateDocumentDC(200, 100, 96);
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        DOCINFOW info{sizeof(DOCINFOW), L"a", c.written.empty() ? nullptr : writtenWide.c_str(), nullptr, 0};
        ASSERT_GT(StartDocW(a, &info), 0);
        StartPage(a);
        Rectangle(a, 10, 10, 50, 50);
        c.meanwhile();
        EXPECT_EQ(EndDoc(a), c.ended);
        DOCINFOW other{sizeof(DOCINFOW), L"b", otherWide.c_str(), nullptr, 0};
        ASSERT_GT(StartDocW(b, &other), 0);
        const DocumentOutput output = OutputOf(a);
        EXPECT_EQ(narrow(output.written), c.written);
        EXPECT_EQ(narrow(output.failure), c.failure);
        EXPECT_EQ(EndDoc(b), 1);
        EXPECT_EQ(narrow(OutputOf(a).written), c.written);
        EXPECT_EQ(narrow(OutputOf(b).written), scratch.file("b.pdf"));
        DeleteDC(a);
        DeleteDC(b);
    }
    ConfigurePrinters(DefaultPrinterSetup());
    EXPECT_EQ(scratch.names(), (std::set<std::string>{"a.pdf", "b.pdf", "late.pdf"}));
    EXPECT_EQ(contents(late), "before");
}

TEST(Output, PdfTextRunsAreOneSearchableShowAndRunsCutByTheClipKeepIt)
{
    HDC doc = CreateDocumentDC(850, 1100, 100);
    ASSERT_NE(doc, nullptr);
    const std::string printed = folder() + "/text-runs.pdf";
    std::remove(printed.c_str());
    const std::wstring printedWide = KVTPlatform::WidePath(printed);
    DOCINFOW info{sizeof(DOCINFOW), L"runs", printedWide.c_str(), nullptr, 0};
    ASSERT_GT(StartDocW(doc, &info), 0);
    StartPage(doc);
    SetBkMode(doc, TRANSPARENT);
    TextOutW(doc, 110, 110, L"page one", 8);
    // Drawn after the text, the box lies over it.
    HBRUSH red = CreateSolidBrush(RGB(200, 0, 0));
    const RECT over{108, 108, 112, 130};
    FillRect(doc, &over, red);
    DeleteObject(red);
    // The clip ends two pixels into the first cell: that glyph keeps a clip.
    SaveDC(doc);
    IntersectClipRect(doc, 0, 0, 112, 1100);
    TextOutW(doc, 110, 300, L"Wide", 4);
    RestoreDC(doc, -1);
    EndPage(doc);
    ASSERT_EQ(EndDoc(doc), 1);
    DeleteDC(doc);

    const std::string content = pdfContent(contents(printed));
    ASSERT_FALSE(content.empty());
    EXPECT_EQ(count(content, "BT"), 2) << content;  // one text object a run
    EXPECT_EQ(count(content, " W n"), 1) << content; // only the cut run is clipped
    // Each run's glyphs at their own advances: one string a reader finds.
    EXPECT_NE(content.find("(page one)Tj"), std::string::npos) << content;
    const std::size_t text = content.find("Tj"), box = content.find("0.784314 0 0 rg");
    ASSERT_NE(text, std::string::npos) << content;
    ASSERT_NE(box, std::string::npos) << content;
    EXPECT_LT(text, box) << "the box is drawn over the text";
}

// Noncharacters (U+FDD0 to U+FDEF, U+xFFFE, U+xFFFF), which XML allows in
// a title but cairo refuses as text, are drawn as the replacement
// character's mark: on a page the text around them and after them stays,
// a cell shows the mark, not nothing, and a document so titled is written.
TEST(Output, NoncharactersShowAsTheReplacementMarkAndTheTextStays)
{
    if (std::system("command -v pdftotext >/dev/null") != 0)
        GTEST_SKIP() << "pdftotext (poppler-utils) is not installed";
    const std::string printed = folder() + "/text-noncharacters.pdf", read = folder() + "/text-noncharacters.txt";
    // The document's title too: cairo refuses it as well, and the document.
    const wchar_t title[] = {L'n', 0xFDD0, L'c', 0};
    ASSERT_TRUE(OnePagePdf(printed, title, [](HDC doc) {
        const wchar_t text[] = {L'a', 0xFDD0, L'b', 0xD83F, 0xDFFE, L'c', 0xDBFF, 0xDFFF, L'd'};
        TextOutW(doc, 110, 110, text, static_cast<int>(std::size(text)));
        TextOutW(doc, 110, 300, L"after", 5);
    }));
    ASSERT_EQ(std::system(("pdftotext '" + printed + "' '" + read + "'").c_str()), 0);
    const std::string shown = contents(read);
    std::remove(read.c_str());
    EXPECT_NE(shown.find("a\xEF\xBF\xBD" "b\xEF\xBF\xBD" "c\xEF\xBF\xBD" "d"), std::string::npos) << shown;
    EXPECT_NE(shown.find("after"), std::string::npos) << shown;
}

// A right-to-left title on a page is laid out in reading order: a reader
// of the page gets its letters in their order, not reversed.
TEST(Output, PdfRightToLeftTextReadsInItsOrder)
{
    if (std::system("command -v pdftotext >/dev/null") != 0)
        GTEST_SKIP() << "pdftotext (poppler-utils) is not installed";
    const std::string printed = folder() + "/text-right-to-left.pdf", read = folder() + "/text-right-to-left.txt";
    ASSERT_TRUE(OnePagePdf(printed, L"right to left", [](HDC doc) {
        const std::wstring arabic = L"\u0645\u062E\u0637\u0637", hebrew = L"\u05E9\u05DC\u05D5\u05DD",
                           ligature = L"\u0633\u0644\u0627\u0645";
        TextOutW(doc, 110, 110, arabic.c_str(), static_cast<int>(arabic.size()));
        TextOutW(doc, 110, 300, hebrew.c_str(), static_cast<int>(hebrew.size()));
        TextOutW(doc, 110, 500, ligature.c_str(), static_cast<int>(ligature.size()));
    }));
    ASSERT_EQ(std::system(("pdftotext '" + printed + "' '" + read + "'").c_str()), 0);
    const std::string shown = contents(read);
    std::remove(read.c_str());
    // Each word as written (the reader turns the page's left-to-right text
    // back): the letters, not the joined forms the glyphs show, a
    // lam-alef ligature as its two letters.
    struct Word {
        const char* name;
        const char* utf8;
    };
    const Word words[] = {
        {"Hebrew", "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D"},
        {"Arabic", "\xD9\x85\xD8\xAE\xD8\xB7\xD8\xB7"},
        {"Arabic with a ligature", "\xD8\xB3\xD9\x84\xD8\xA7\xD9\x85"},
    };
    for (const Word& w : words)
        EXPECT_NE(shown.find(w.utf8), std::string::npos) << w.name << ": " << shown;
}

// A character beyond the BMP that only another face has (U+1D400) is shown
// in that face, looked up as one character rather than unit by unit: the
// document embeds a font besides the text face's.
TEST(Output, PdfTextBeyondTheBMPComesFromAFaceThatHasIt)
{
    if (std::system("command -v pdffonts >/dev/null") != 0)
        GTEST_SKIP() << "pdffonts (poppler-utils) is not installed";
    if (std::system("fc-list ':charset=1d400' family | grep -qv '^DejaVu Sans\\(,\\|$\\)'") != 0)
        GTEST_SKIP() << "no installed face but the text face's has U+1D400";
    const std::string printed = folder() + "/text-beyond-bmp.pdf", listed = folder() + "/text-beyond-bmp.txt";
    ASSERT_TRUE(OnePagePdf(printed, L"beyond", [](HDC doc) {
        const wchar_t text[] = {L'x', 0xD835, 0xDC00, L'y'};
        TextOutW(doc, 110, 110, text, 4);
    }));
    ASSERT_EQ(std::system(("pdffonts '" + printed + "' > '" + listed + "'").c_str()), 0);
    // The fonts' names without their subset tags, past the two header lines.
    const std::string list = contents(listed);
    std::remove(listed.c_str());
    std::set<std::string> fonts;
    std::istringstream lines(list);
    std::string line;
    for (int header = 0; header < 2 && std::getline(lines, line); ++header) {
    }
    while (std::getline(lines, line)) {
        const std::string name = line.substr(0, line.find(' '));
        fonts.insert(name.substr(name.find('+') + 1));
    }
    EXPECT_EQ(fonts.count("DejaVuSans"), 1u) << list;
    EXPECT_EQ(fonts.size(), 2u) << "x and y in the text face, U+1D400 in another: " << list;
}

namespace {

// Where a page's text objects are placed and stretched: each one's text
// matrix, with whether a clip came before it.
std::vector<std::string> textMatrices(const std::vector<std::string>& pages)
{
    std::vector<std::string> placed;
    for (const std::string& content : pages) {
        std::istringstream lines(content);
        bool clipped = false;
        for (std::string line; std::getline(lines, line);) {
            if (line.find(" W n") != std::string::npos)
                clipped = true;
            if (line.size() > 3 && line.compare(line.size() - 3, 3, " Tm") == 0) {
                placed.push_back((clipped ? "clipped " : "") + line);
                clipped = false;
            }
        }
    }
    return placed;
}

// The most glyphs one font subset of the pages shows: the distinct codes of
// the hex strings (two bytes a glyph, lines broken anywhere) after its "Tf";
// a dictionary ("<< ... >>") is passed over.
std::size_t mostGlyphsOfOneFont(const std::vector<std::string>& pages)
{
    std::map<std::string, std::set<std::string>> codes;
    for (const std::string& content : pages) {
        std::string font;
        for (std::size_t at = 0; at < content.size(); ++at) {
            if (content.compare(at, 2, "<<") == 0) {
                at = content.find(">>", at);
                if (at == std::string::npos)
                    break;
                ++at;
            } else if (content[at] == '<') {
                const std::size_t close = content.find('>', at);
                if (close == std::string::npos)
                    break;
                std::string hex;
                for (std::size_t c = at + 1; c < close; ++c)
                    if (std::isxdigit(static_cast<unsigned char>(content[c])))
                        hex += content[c];
                for (std::size_t unit = 0; unit + 4 <= hex.size(); unit += 4)
                    codes[font].insert(hex.substr(unit, 4));
                at = close;
            } else if (content.compare(at, 4, " Tf\n") == 0) {
                const std::size_t line = content.rfind('\n', at);
                const std::size_t begin = line == std::string::npos ? 0 : line + 1;
                font = content.substr(begin, content.find(' ', begin) - begin);
            }
        }
    }
    std::size_t most = 0;
    for (const auto& [font, seen] : codes)
        most = std::max(most, seen.size());
    return most;
}

// The file without its creation date.
std::string undated(std::string pdf)
{
    const std::size_t at = pdf.find("/CreationDate (");
    if (at != std::string::npos)
        pdf.erase(at, pdf.find(')', at) + 1 - at);
    return pdf;
}

void textAt(HDC doc, int x, int y, LONG height, LONG weight, BYTE italic, const std::wstring& text)
{
    LOGFONTW logical{};
    logical.lfHeight = height;
    logical.lfWeight = weight;
    logical.lfItalic = italic;
    HFONT font = CreateFontIndirectW(&logical);
    HGDIOBJ old = SelectObject(doc, font);
    TextOutW(doc, x, y, text.c_str(), static_cast<int>(text.size()));
    SelectObject(doc, old);
    DeleteObject(font);
}

} // namespace

// A run's glyphs come from each character's glyph, found once for the
// document: every run is placed and stretched the same (its text matrix,
// its clip) whether its characters were seen before, in other runs, in
// other faces or on an earlier page, or not at all; and a document's pages
// come out byte for byte as when cairo lays out every run anew, past the
// faces and characters a document keeps.
TEST(Output, PdfRunsAreLaidOutTheSameWhereverTheirCharactersWereSeen)
{
    enum Clip { Inside, Cut, Either }; // Either: as the face found for it reaches
    const struct {
        const wchar_t* text;
        LONG height;
        LONG weight;
        BYTE italic;
        Clip clip;
    } runs[] = {
        {L"Sheet 1", 40, FW_BOLD, 0, Inside},
        {L"Sheet 1", 40, FW_NORMAL, 0, Inside}, // the same characters in another face
        {L"sheets-20000.kvt", 16, FW_NORMAL, 0, Inside},
        {L"heel 1 tee", 40, FW_BOLD, 0, Inside}, // only characters seen
        {L"\u00e9t\u00e9 \u00c5ngstr\u00f6m", 20, FW_NORMAL, 1, Inside},
        {L"\u00fc\u00df \u00e6", 20, FW_NORMAL, 1, Inside}, // characters of the same first byte
        {L"\u0391\u03b2\u03b3 \u0416\u0437", 20, FW_BOLD, 0, Inside},
        {L"\u4e2d\u6587 text", 24, FW_NORMAL, 0, Either},       // two faces: two pieces
        {L"a\xD83D\xDE00b \xD800 half", 20, FW_NORMAL, 0, Either}, // a pair and a lone half
        {L"tab\there\x01", 20, FW_NORMAL, 0, Inside},              // control characters
        {L"Wide", 40, FW_NORMAL, 0, Cut},                          // by the clip below
    };
    const std::size_t count = std::size(runs);
    // Each run at a place of its own, on `doc`'s open page.
    auto show = [&](HDC doc, std::size_t i) {
        SaveDC(doc);
        if (runs[i].clip == Cut)
            IntersectClipRect(doc, 0, 0, 112, 1100); // two pixels into the first cell
        textAt(doc, 110, 20 + static_cast<int>(i) * 60, runs[i].height, runs[i].weight, runs[i].italic, runs[i].text);
        RestoreDC(doc, -1);
    };
    using Page = std::function<void(HDC)>;
    // Each page's whole content stream.
    auto print = [&](const std::string& path, const std::vector<Page>& pages) {
        std::remove(path.c_str());
        HDC doc = CreateDocumentDC(850, 1100, 100);
        const std::wstring wide = KVTPlatform::WidePath(path);
        DOCINFOW info{sizeof(DOCINFOW), L"runs", wide.c_str(), nullptr, 0};
        EXPECT_GT(StartDocW(doc, &info), 0);
        SetBkMode(doc, TRANSPARENT);
        for (const Page& page : pages) {
            StartPage(doc);
            page(doc);
            EndPage(doc);
        }
        EXPECT_EQ(EndDoc(doc), 1);
        DeleteDC(doc);
        return KVTTest::ReadPdfPageContents(path);
    };
    auto runsPage = [&](std::vector<std::size_t> order) {
        return Page([&show, order](HDC doc) {
            for (std::size_t i : order)
                show(doc, i);
        });
    };
    // Each run alone in a document of its own: none of its characters seen.
    std::vector<std::vector<std::string>> alone;
    for (std::size_t i = 0; i < count; ++i)
        alone.push_back(textMatrices(print(folder() + "/runs-alone.pdf", {runsPage({i})})));
    // All in one document: in order, then again backwards on a second page.
    std::vector<std::size_t> forwards, backwards;
    for (std::size_t i = 0; i < count; ++i)
        forwards.push_back(i), backwards.push_back(count - 1 - i);
    // Past the faces a document keeps: twenty faces, each a run, forwards,
    // backwards and forwards again, so that faces leave and come back.
    const Page faces = [](HDC doc) {
        for (int pass = 0; pass < 3; ++pass)
            for (int step = 0; step < 20; ++step) {
                const int f = pass == 1 ? 19 - step : step;
                const std::wstring text = L"Face " + std::to_wstring(f) + L" \u00e9\u03b2\u0436 1";
                textAt(doc, 20 + pass * 280, 20 + f * 52, 12 + f, f % 2 ? FW_BOLD : FW_NORMAL, f % 3 == 0, text);
            }
    };
    // Past the characters a face keeps: 4,400 ideographs in one face, then
    // the first 1,500 again, found anew once the face started again.
    auto ideographs = [](int first, int end) {
        return Page([first, end](HDC doc) {
            for (int at = first, line = 0; at < end; at += 50, ++line) {
                std::wstring text;
                for (int c = at; c < std::min(end, at + 50); ++c)
                    text += static_cast<wchar_t>(0x4E00 + c);
                textAt(doc, 20, 10 + line * 13, 12, FW_NORMAL, 0, text);
            }
        });
    };
    const std::vector<Page> pages{runsPage(forwards), runsPage(backwards), faces,
                                  ideographs(0, 3900),  ideographs(3900, 4400), ideographs(0, 1500)};
    const std::string keptPath = folder() + "/runs-together.pdf", anewPath = folder() + "/runs-anew.pdf";
    const std::vector<std::string> together = print(keptPath, pages);
    std::vector<std::string> anew;
    {
        struct Restore {
            ~Restore() { ReuseDocumentGlyphs(true); }
        } restore;
        ReuseDocumentGlyphs(false);
        anew = print(anewPath, pages);
    }
    ASSERT_EQ(together.size(), pages.size());
    ASSERT_EQ(anew.size(), pages.size());
    for (std::size_t p = 0; p < pages.size(); ++p)
        EXPECT_EQ(together[p], anew[p]) << "page " << p + 1;
    EXPECT_TRUE(undated(KVTTest::ReadPdf(keptPath)) == undated(KVTTest::ReadPdf(anewPath)))
        << "the same fonts and the same file";
    EXPECT_GT(mostGlyphsOfOneFont({together[3], together[4]}), 4096u) << "more characters than a face keeps";
    std::set<std::string> sizes; // a text matrix's fourth number: the face's size
    for (const std::string& placed : textMatrices({together[2]})) {
        std::istringstream words(placed.rfind("clipped ", 0) == 0 ? placed.substr(8) : placed);
        std::string a, b, c, d;
        words >> a >> b >> c >> d;
        sizes.insert(d);
    }
    EXPECT_GT(sizes.size(), 16u) << "more faces than a document keeps";

    std::vector<std::string> expected;
    for (const std::vector<std::size_t>& page : {forwards, backwards})
        for (std::size_t i : page)
            expected.insert(expected.end(), alone[i].begin(), alone[i].end());
    EXPECT_EQ(textMatrices({together[0], together[1]}), expected);
    EXPECT_EQ(alone[7].size(), 2u) << "a run of two faces shows two pieces";
    for (std::size_t i = 0; i < count; ++i) {
        ASSERT_FALSE(alone[i].empty()) << "run " << i;
        if (runs[i].clip != Either) {
            EXPECT_EQ(alone[i].front().rfind("clipped ", 0) == 0, runs[i].clip == Cut) << "run " << i;
        }
    }
}

namespace {

struct SheetPage {
    const wchar_t* title;
    COLORREF band, frame;
};

// A sheet as printed: paper, a band with the title, a frame and the name.
void drawSheet(HDC doc, const SheetPage& page)
{
    StartPage(doc);
    auto fill = [&](LONG l, LONG t, LONG r, LONG b, COLORREF color) {
        HBRUSH brush = CreateSolidBrush(color);
        const RECT box{l, t, r, b};
        FillRect(doc, &box, brush);
        DeleteObject(brush);
    };
    fill(50, 50, 800, 1050, RGB(255, 255, 255));
    fill(50, 50, 800, 150, page.band);
    SetBkMode(doc, TRANSPARENT);
    SetTextColor(doc, RGB(255, 255, 255));
    TextOutW(doc, 60, 80, page.title, static_cast<int>(std::wcslen(page.title)));
    fill(50, 50, 800, 52, page.frame);
    fill(50, 1048, 800, 1050, page.frame);
    fill(50, 50, 52, 1050, page.frame);
    fill(798, 50, 800, 1050, page.frame);
    SetTextColor(doc, RGB(0, 0, 0));
    TextOutW(doc, 60, 1060, L"shared name", 11);
    EndPage(doc);
}

bool printSheets(const std::string& path, const std::vector<SheetPage>& pages)
{
    std::remove(path.c_str());
    HDC doc = CreateDocumentDC(850, 1100, 100);
    const std::wstring wide = KVTPlatform::WidePath(path);
    DOCINFOW info{sizeof(DOCINFOW), L"sheets", wide.c_str(), nullptr, 0};
    const bool started = doc != nullptr && StartDocW(doc, &info) > 0;
    for (const SheetPage& page : pages)
        if (started)
            drawSheet(doc, page);
    const bool ended = started && EndDoc(doc) == 1;
    if (doc != nullptr)
        DeleteDC(doc);
    return ended;
}

} // namespace

// What pages repeat of the page before (the paper, the frame and the name,
// or a whole copy) is written once and shown again; every page still
// shows, in order, all it drew, as when it is printed alone.
TEST(Output, PagesShowWhatTheyRepeatFromOneFormAndLookAsDrawnAlone)
{
    const COLORREF blue = RGB(0, 0, 200), green = RGB(0, 150, 0);
    const std::vector<SheetPage> pages{
        {L"one", RGB(10, 20, 30), blue},   {L"two", RGB(40, 50, 60), blue},
        {L"three", RGB(70, 80, 90), blue}, {L"three", RGB(70, 80, 90), blue}, // a copy
        {L"five", RGB(10, 20, 30), green}, {L"six", RGB(40, 50, 60), green},  // another frame
    };
    const std::string all = folder() + "/shared-parts.pdf";
    ASSERT_TRUE(printSheets(all, pages));
    const std::vector<KVTTest::PdfPage> read = KVTTest::ReadPdfPages(all);
    ASSERT_EQ(read.size(), pages.size());
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const std::string alone = folder() + "/shared-parts-" + std::to_string(i + 1) + ".pdf";
        ASSERT_TRUE(printSheets(alone, {pages[i]}));
        const std::vector<KVTTest::PdfPage> own = KVTTest::ReadPdfPages(alone);
        ASSERT_EQ(own.size(), 1u);
        EXPECT_EQ(read[i].fills, own[0].fills) << "page " << i + 1;
    }
    // The blue frame of four pages is written three times: on the first
    // page, in the form of the next two and in the copy's whole page.
    std::string streams;
    const std::string pdf = contents(all);
    for (std::size_t at = pdf.find("stream\n"); at != std::string::npos; at = pdf.find("stream\n", at + 7)) {
        const std::size_t end = pdf.find("endstream", at);
        if (end == std::string::npos)
            break;
        streams += KVTTest::Inflate(pdf.substr(at + 7, end - at - 7));
        at = end;
    }
    EXPECT_EQ(count(streams, "0 0 0.784314 rg"), 3) << streams;
    EXPECT_EQ(count(streams, " Do"), 4) << streams; // pages 2, 3, 4 and 6
    EXPECT_EQ(count(streams, "(three)Tj"), 2) << streams;

    if (std::system("command -v pdftoppm >/dev/null") != 0)
        GTEST_SKIP() << "pdftoppm (poppler-utils) is not installed: the pages' pixels are not compared";
    const std::string shown = folder() + "/shared-parts";
    ASSERT_EQ(std::system(("pdftoppm -r 100 -png '" + all + "' '" + shown + "'").c_str()), 0);
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const std::string alone = folder() + "/shared-parts-" + std::to_string(i + 1);
        ASSERT_EQ(std::system(("pdftoppm -r 100 -png '" + alone + ".pdf' '" + alone + "'").c_str()), 0);
        const KVTTest::PngPixels page = KVTTest::ReadPng(shown + "-" + std::to_string(i + 1) + ".png");
        const KVTTest::PngPixels own = KVTTest::ReadPng(alone + "-1.png");
        ASSERT_TRUE(page.ok() && own.ok()) << "page " << i + 1;
        EXPECT_EQ(page.width, own.width);
        EXPECT_TRUE(page.rgb == own.rgb) << "page " << i + 1 << " differs from the page drawn alone";
    }
}

// A page is white paper to begin with: white boxes before anything else is
// drawn are not written; white over what was drawn is, and white that a
// picture is inverted over.
TEST(Output, WhiteBeforeAnythingElseIsLeftToThePaper)
{
    const COLORREF white = RGB(255, 255, 255), red = RGB(200, 0, 0);
    const struct {
        std::vector<COLORREF> drawn;
        std::vector<std::uint32_t> written;
        DWORD picture = 0; // a picture's operation, after the boxes
    } pages[] = {
        {{white}, {}},
        {{white, white, red, white}, {0xC80000u, 0xFFFFFFu}},
        {{red, white}, {0xC80000u, 0xFFFFFFu}},
        {{white}, {}, SRCCOPY},
        {{white}, {0xFFFFFFu}, SRCINVERT},
    };
    Canvas picture;
    const std::string path = folder() + "/white-first.pdf";
    std::remove(path.c_str());
    HDC doc = CreateDocumentDC(850, 1100, 100);
    ASSERT_NE(doc, nullptr);
    const std::wstring wide = KVTPlatform::WidePath(path);
    DOCINFOW info{sizeof(DOCINFOW), L"white first", wide.c_str(), nullptr, 0};
    ASSERT_GT(StartDocW(doc, &info), 0);
    for (const auto& page : pages) {
        StartPage(doc);
        LONG inset = 0;
        for (COLORREF color : page.drawn) {
            HBRUSH brush = CreateSolidBrush(color);
            const RECT box{50 + inset, 50 + inset, 800 - inset, 1050 - inset};
            FillRect(doc, &box, brush);
            DeleteObject(brush);
            inset += 100;
        }
        if (page.picture != 0)
            StretchBlt(doc, 100, 100, 400, 400, picture.dc, 0, 0, 8, 8, page.picture);
        EndPage(doc);
    }
    ASSERT_EQ(EndDoc(doc), 1);
    DeleteDC(doc);
    const std::vector<KVTTest::PdfPage> read = KVTTest::ReadPdfPages(path);
    ASSERT_EQ(read.size(), std::size(pages));
    for (std::size_t i = 0; i < read.size(); ++i)
        EXPECT_EQ(read[i].fills, pages[i].written) << "page " << i + 1;
}

TEST(Controls, ProgressBarFillsItsShareOfTheInnerWidth)
{
    HWND bar = CreateWindowExW(0, PROGRESS_CLASSW, nullptr, WS_VISIBLE, 0, 0, 102, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(bar, nullptr);
    SendMessageW(bar, PBM_SETRANGE, 0, MAKELPARAM(0, 3));
    SendMessageW(bar, PBM_SETPOS, 2, 0);
    const std::string path = folder() + "/progress-bar.png";
    ASSERT_TRUE(WriteWindowPng(bar, KVTPlatform::WidePath(path).c_str()));
    const KVTTest::PngPixels png = KVTTest::ReadPng(path);
    ASSERT_EQ(png.width, 102);
    const std::uint32_t highlight = rgb(GetSysColor(COLOR_HIGHLIGHT)), face = rgb(GetSysColor(COLOR_BTNFACE));
    EXPECT_EQ(png.at(0, 5), rgb(GetSysColor(COLOR_BTNSHADOW)));
    EXPECT_EQ(png.at(1, 5), highlight);
    EXPECT_EQ(png.at(66, 5), highlight); // 100 * 2 / 3 = 66 pixels from x = 1
    EXPECT_EQ(png.at(67, 5), face);
    EXPECT_EQ(png.at(100, 5), face);
    DestroyWindow(bar);
}

namespace {

std::vector<RECT> painted;

LRESULT CALLBACK_painter(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_PAINT) {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(window, &ps);
        painted.push_back(ps.rcPaint);
        FillRect(dc, &ps.rcPaint, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
        EndPaint(window, &ps);
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

} // namespace

TEST(Painting, InvalidRegionsBecomeOnePaintAfterPostedMessages)
{
    WNDCLASSW wc{};
    wc.lpfnWndProc = CALLBACK_painter;
    wc.lpszClassName = L"GdiTestPainter";
    wc.hbrBackground = reinterpret_cast<void*>(static_cast<std::uintptr_t>(COLOR_WINDOW + 1));
    RegisterClassW(&wc);
    HWND w = CreateWindowExW(0, L"GdiTestPainter", L"", 0, 0, 0, 20, 10, nullptr, nullptr, nullptr, nullptr);
    MSG msg;
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE)) << "hidden: nothing to paint";
    ShowWindow(w, SW_SHOW);
    PostMessageW(w, WM_USER, 0, 0);
    const RECT a{1, 1, 4, 4}, b{10, 5, 12, 8};
    InvalidateRect(w, &a, FALSE);
    std::vector<UINT> order;
    painted.clear();
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        order.push_back(msg.message);
        DispatchMessageW(&msg);
    }
    EXPECT_EQ(order, (std::vector<UINT>{WM_USER, WM_PAINT}));
    EXPECT_EQ(painted, (std::vector<RECT>{RECT{0, 0, 20, 10}}));
    InvalidateRect(w, &a, FALSE);
    InvalidateRect(w, &b, FALSE);
    UpdateWindow(w); // at once, the two as one
    EXPECT_EQ(painted.back(), (RECT{1, 1, 12, 8}));
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE));
    GdiRecordPtr last = LastPaintOf(w);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->lines(), (std::vector<std::string>{"FillRect 1 1 12 8 brush(solid,#000000)"}));
    DestroyWindow(w);
}
