/*
 * Drives a list box through window messages and checks its rows, selection, font and painted
 * pixels. The fixture gives each test a fresh parent and an empty box with control id 193; add
 * puts rows in and rows reads them back. The selection test swaps the parent's window procedure to
 * record the commands the box sends up, and the painting test saves the box as a PNG and counts
 * coloured pixels in it.
 */
#include "platform/gdi/GdiRecord.h"
#include "platform/kernel/Files.h"
#include "platform/ui/ListBox.h"

#include "tests/support/PngPixels.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

struct ListBoxes : ::testing::Test {
    HWND parent = nullptr;
    HWND box = nullptr;
    void SetUp() override
    {
        parent = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 300, 200, nullptr, nullptr, nullptr, nullptr);
        box = CreateWindowExW(0, L"ListBox", L"", WS_CHILD | WS_VISIBLE | WS_BORDER | LBS_NOTIFY, 10, 10, 200, 120,
                              parent, reinterpret_cast<HMENU>(193), nullptr, nullptr);
        ASSERT_NE(box, nullptr);
    }
    // Destroying the parent takes its child, the box, with it.
    void TearDown() override { DestroyWindow(parent); }

    LRESULT add(const wchar_t* text) { return SendMessageW(box, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text)); }
    std::vector<std::wstring> rows()
    {
        std::vector<std::wstring> out;
        const LRESULT count = SendMessageW(box, LB_GETCOUNT, 0, 0);
        for (LRESULT i = 0; i < count; ++i) {
            // One more than the reported length, for the terminator, and filled with '#': a zero
            // found at the end must have been written by the control. The resize below then drops
            // it.
            std::wstring text(static_cast<std::size_t>(SendMessageW(box, LB_GETTEXTLEN, i, 0)) + 1, L'#');
            const LRESULT n = SendMessageW(box, LB_GETTEXT, i, reinterpret_cast<LPARAM>(text.data()));
            EXPECT_EQ(text[static_cast<std::size_t>(n)], L'\0');
            text.resize(static_cast<std::size_t>(n));
            out.push_back(text);
        }
        return out;
    }
};

} // namespace

TEST_F(ListBoxes, RowsKeepTheOrderTheyCameIn)
{
    EXPECT_EQ(add(L"Sheetface    [Bold]"), 0);
    EXPECT_EQ(add(L"Arial    []"), 1);
    EXPECT_EQ(add(L""), 2);
    EXPECT_EQ(add(nullptr), LB_ERR);
    EXPECT_EQ(SendMessageW(box, LB_INSERTSTRING, 1, reinterpret_cast<LPARAM>(L"between")), 1);
    // Four rows are present, so index 9 is refused, not turned into an append.
    EXPECT_EQ(SendMessageW(box, LB_INSERTSTRING, 9, reinterpret_cast<LPARAM>(L"beyond")), LB_ERR);
    EXPECT_EQ(rows(), (std::vector<std::wstring>{L"Sheetface    [Bold]", L"between", L"Arial    []", L""}));

    // The answer is the number of rows left, 3. Index 3 is then one past the last row and is
    // refused.
    EXPECT_EQ(SendMessageW(box, LB_DELETESTRING, 1, 0), 3);
    EXPECT_EQ(SendMessageW(box, LB_DELETESTRING, 3, 0), LB_ERR);
    EXPECT_EQ(rows(), (std::vector<std::wstring>{L"Sheetface    [Bold]", L"Arial    []", L""}));

    wchar_t text[8] = L"unset";
    for (WPARAM index : {WPARAM{3}, static_cast<WPARAM>(-1)}) {
        EXPECT_EQ(SendMessageW(box, LB_GETTEXT, index, reinterpret_cast<LPARAM>(text)), LB_ERR);
        EXPECT_EQ(SendMessageW(box, LB_GETTEXTLEN, index, 0), LB_ERR);
    }
    // A valid row but no buffer to copy into is an error too.
    EXPECT_EQ(SendMessageW(box, LB_GETTEXT, 0, 0), LB_ERR);
    EXPECT_STREQ(text, L"unset");

    EXPECT_EQ(SendMessageW(box, LB_RESETCONTENT, 0, 0), 0);
    EXPECT_EQ(SendMessageW(box, LB_GETCOUNT, 0, 0), 0);
    EXPECT_EQ(add(L"again"), 0);
}

TEST_F(ListBoxes, SelectionFollowsChangesAndClicks)
{
    for (const wchar_t* t : {L"a", L"b", L"c"})
        add(t);
    EXPECT_EQ(SendMessageW(box, LB_GETCURSEL, 0, 0), LB_ERR);
    EXPECT_EQ(SendMessageW(box, LB_SETCURSEL, 1, 0), 1);
    SendMessageW(box, LB_INSERTSTRING, 0, reinterpret_cast<LPARAM>(L"first"));
    EXPECT_EQ(SendMessageW(box, LB_GETCURSEL, 0, 0), 2); // the same row
    // Row 2 is the selected one, "b". Its removal clears the selection; it does not pass to a
    // neighbour. The rows are now "first", "a" and "c".
    SendMessageW(box, LB_DELETESTRING, 2, 0);
    EXPECT_EQ(SendMessageW(box, LB_GETCURSEL, 0, 0), LB_ERR);

    // A click on the second row selects it and tells the parent once.
    static std::vector<WPARAM> commands;
    commands.clear();
    // The lambda captures nothing, which is why it converts to a plain function pointer (the unary
    // plus forces that) and why the vector it fills is static.
    SetWindowLongPtrW(parent, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(+[](HWND w, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
                          if (m == WM_COMMAND)
                              commands.push_back(wp);
                          return DefWindowProcW(w, m, wp, lp);
                      }));
    const LRESULT height = SendMessageW(box, LB_GETITEMHEIGHT, 0, 0);
    ASSERT_GT(height, 0);
    // One pixel of border, one whole row and half of the next: with rows 16 high, y is 1 + 16 + 8
    // = 25, the middle of row 1.
    const LPARAM second = MAKELPARAM(5, static_cast<WORD>(1 + height + height / 2));
    SendMessageW(box, WM_LBUTTONDOWN, MK_LBUTTON, second);
    SendMessageW(box, WM_LBUTTONDOWN, MK_LBUTTON, second);
    SendMessageW(box, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 110)); // below the rows
    EXPECT_EQ(SendMessageW(box, LB_GETCURSEL, 0, 0), 1);
    // Three clicks, one command: the second click changes nothing and the third hits no row. The
    // control id is in the low word, the notification code in the high word.
    EXPECT_EQ(commands, (std::vector<WPARAM>{MAKEWPARAM(193, LBN_SELCHANGE)}));
}

TEST_F(ListBoxes, FontAndTextFormatReadBack)
{
    EXPECT_EQ(SendMessageW(box, WM_GETFONT, 0, 0), 0);
    LOGFONTW face{};
    // A negative height asks for the character height, here 20 pixels, not the line height.
    face.lfHeight = -20;
    face.lfWeight = FW_BOLD;
    HFONT font = CreateFontIndirectW(&face);
    ASSERT_NE(font, nullptr);
    const LRESULT plain = SendMessageW(box, LB_GETITEMHEIGHT, 0, 0);
    SendMessageW(box, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
    EXPECT_EQ(SendMessageW(box, WM_GETFONT, 0, 0), reinterpret_cast<LRESULT>(font));
    EXPECT_GT(SendMessageW(box, LB_GETITEMHEIGHT, 0, 0), plain);

    EXPECT_EQ(SendMessageW(box, CCM_GETUNICODEFORMAT, 0, 0), TRUE);
    // The answer is the setting before the call, so TRUE comes back when FALSE is set, and FALSE
    // when TRUE is set.
    EXPECT_EQ(SendMessageW(box, CCM_SETUNICODEFORMAT, FALSE, 0), TRUE);
    EXPECT_EQ(SendMessageW(box, CCM_SETUNICODEFORMAT, TRUE, 0), FALSE);
    EXPECT_EQ(SendMessageW(box, CCM_GETUNICODEFORMAT, 0, 0), TRUE);
    // Taken off the box before the font is deleted, so the box is not left with a dead handle.
    SendMessageW(box, WM_SETFONT, 0, FALSE);
    DeleteObject(font);
}

TEST_F(ListBoxes, PaintsItsRowsWithTheSelectionHighlighted)
{
    for (const wchar_t* t : {L"Sheetface    [Bold]", L"Courier Prime    [Italic]", L"Mono    []"})
        add(t);
    SendMessageW(box, LB_SETCURSEL, 1, 0);
    ShowWindow(parent, SW_SHOW);
    const std::string path = KVTTest::PictureFolder() + "/list-box.png";
    ASSERT_TRUE(KVTPlatform::WriteWindowPng(box, KVTPlatform::WidePath(path).c_str()));
    const KVTTest::PngPixels png = KVTTest::ReadPng(path);
    ASSERT_EQ(png.width, 200);
    const int height = static_cast<int>(SendMessageW(box, LB_GETITEMHEIGHT, 0, 0));
    // Counts the pixels that satisfy pred in a band one row high. Columns 2 to 197 keep the box's
    // side borders out of the count.
    auto count = [&](int top, auto&& pred) {
        int n = 0;
        for (int y = top; y < top + height; ++y)
            for (int x = 2; x < 198; ++x)
                n += pred(png.at(x, y)) ? 1 : 0;
        return n;
    };
    const std::uint32_t highlight = GetSysColor(COLOR_HIGHLIGHT);
    // A system colour has red in its low byte, the PNG pixel has it in bits 16 to 23, so red and
    // blue change places before the comparison.
    const std::uint32_t highlightRgb = ((highlight & 0xFF) << 16) | (highlight & 0xFF00) | ((highlight >> 16) & 0xFF);
    // The three channels add up to less than 200 of a possible 765.
    auto dark = [](std::uint32_t c) { return ((c >> 16) & 0xFF) + ((c >> 8) & 0xFF) + (c & 0xFF) < 200; };
    EXPECT_GT(count(1, dark), 20);                                                    // text on row 0
    EXPECT_GT(count(1 + height, [&](std::uint32_t c) { return c == highlightRgb; }), 1000); // row 1 selected
    // Row 0 starts at y = 1, under the border, so with three rows the band at 1 + 3 * height is
    // the first empty one.
    EXPECT_EQ(count(1 + 3 * height, dark), 0);                                        // nothing below
    EXPECT_EQ(png.at(0, 60), 0x646464u);                                             // the border
}
