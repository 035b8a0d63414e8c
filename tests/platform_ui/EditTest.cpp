/*
 * Tests the edit control: line breaking, selection, clipboard, typing, scrolling, painting, the
 * caret, colours chosen by the parent and selection by mouse. The fixture puts edits into a parent
 * that logs its messages, and the helpers ask the edit for its lines and selection or read the
 * drawing calls recorded by its last paint. Expected positions rest on a fixed font metric, so
 * they can be worked out by hand. Clipboard and message log are shared between tests and are
 * cleared around each one.
 */
#include "platform/gdi/GdiRecord.h"
#include "platform/ui/Caret.h"
#include "platform/ui/Clipboard.h"
#include "platform/ui/CommonControls.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/Pointer.h"
#include "platform/ui/ScrollBar.h"

#include "tests/platform_ui/support/MessageLog.h"
#include "tests/support/PictureFolder.h"
#include "platform/kernel/Files.h"

#include <gtest/gtest.h>

#include <array>
#include <algorithm>
#include <cwchar>

#include <string>
#include <vector>

using namespace KVTPlatform;

namespace {

// The fixed metric: 6 pixels a unit, 13 a line. A framed edit loses 2 + 2
// pixels on each side, so 8 + 6 * 10 pixels hold 10 units a line, and
// 4 + 13 * 3 pixels three lines.
constexpr int TenCells = 68;
constexpr int ThreeLines = 43;

struct Edits : ::testing::Test {
    HWND parent = nullptr;
    void SetUp() override
    {
        ResetClipboard();
        parent = KVTTest::makeLoggingWindow(0, 0, 400, 300);
        ASSERT_NE(parent, nullptr);
    }
    void TearDown() override
    {
        DestroyWindow(parent);
        // Emptied after the destruction, so that messages sent by it do not turn up in the next
        // test's log.
        KVTTest::takeLogged();
        ResetClipboard();
    }
    // A child window carries its id in the menu parameter. The id 190 comes back in the WM_COMMAND
    // messages the parent logs.
    HWND make(DWORD style, const wchar_t* text, int width = TenCells, int height = ThreeLines)
    {
        return CreateWindowExW(0, L"EDIT", text, WS_CHILD | WS_VISIBLE | WS_BORDER | style, 10, 10, width, height,
                               parent, reinterpret_cast<HMENU>(static_cast<std::uintptr_t>(190)), nullptr, nullptr);
    }
    static std::vector<std::wstring> lines(HWND edit)
    {
        // One more character makes room for the terminator, and the text is then cut to the count
        // actually copied.
        std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(edit)) + 1, L'\0');
        text.resize(static_cast<std::size_t>(GetWindowTextW(edit, text.data(), static_cast<int>(text.size()))));
        std::vector<std::wstring> out;
        const auto count = SendMessageW(edit, EM_GETLINECOUNT, 0, 0);
        for (LRESULT i = 0; i < count; ++i) {
            const auto start = SendMessageW(edit, EM_LINEINDEX, static_cast<WPARAM>(i), 0);
            // EM_LINELENGTH takes the index of a character in the line, not the line's number, so
            // the start found above is passed.
            const auto length = SendMessageW(edit, EM_LINELENGTH, static_cast<WPARAM>(start), 0);
            out.push_back(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(length)));
        }
        return out;
    }
    static std::pair<DWORD, DWORD> selection(HWND edit)
    {
        // 99 lies beyond the texts used here, so an output that was not written is noticed.
        // EM_GETSEL gives the range both through the pointers and packed into its answer, and the
        // two must agree.
        DWORD from = 99, to = 99;
        const auto packed = static_cast<std::uintptr_t>(
            SendMessageW(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&from), reinterpret_cast<LPARAM>(&to)));
        EXPECT_EQ(LOWORD(packed), from);
        EXPECT_EQ(HIWORD(packed), to);
        return {from, to};
    }
};

using Lines = std::vector<std::wstring>;

// A parent that colours read-only edits: green, with red text.
HBRUSH green = nullptr;
LRESULT CALLBACK_colouring(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Read-only edits ask with this message, with the device context in wParam. The text colour is
    // set on that context, while the returned brush fills the background.
    if (message == WM_CTLCOLORSTATIC) {
        SetTextColor(reinterpret_cast<HDC>(wParam), RGB(255, 0, 0));
        return reinterpret_cast<LRESULT>(green);
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

std::vector<std::string> paintLines(HWND window, const char* kind)
{
    // Invalidating the whole window and updating it at once makes the last recorded paint a
    // complete and current one.
    InvalidateRect(window, nullptr, TRUE);
    UpdateWindow(window);
    std::vector<std::string> out;
    // Searching backwards from position 0 can match only at the start of the line, so this keeps
    // the records that begin with the given kind.
    for (const std::string& line : LastPaintOf(window)->lines())
        if (line.rfind(kind, 0) == 0)
            out.push_back(line);
    return out;
}

} // namespace

TEST_F(Edits, AMultiLineEditBreaksAndWrapsAtItsWidth)
{
    struct Case {
        DWORD style;
        const wchar_t* text;
        Lines lines;
    };
    // Ten units fit on a line. "hello " takes 6 and "world" would end at 11, so the break comes
    // before it. CR LF, a lone LF and a lone CR each end a line, and a break at the end of the
    // text opens an empty last line. With ES_AUTOHSCROLL, or without ES_MULTILINE, nothing wraps.
    const Case cases[] = {
        {ES_MULTILINE, L"", {L""}},
        {ES_MULTILINE, L"hello world again", {L"hello ", L"world ", L"again"}},
        {ES_MULTILINE, L"0123456789 x", {L"0123456789 ", L"x"}},      // the space that ends it stays on it
        {ES_MULTILINE, L"abcdefghijklmnop", {L"abcdefghij", L"klmnop"}}, // a long word is cut
        {ES_MULTILINE, L"a\r\nb\nc\rd", {L"a", L"b", L"c", L"d"}},
        {ES_MULTILINE, L"ab\r\n", {L"ab", L""}},
        {ES_MULTILINE, L"\r\n\r\n", {L"", L"", L""}},
        {ES_MULTILINE | ES_AUTOHSCROLL, L"hello world again", {L"hello world again"}},
        {0, L"hello world again", {L"hello world again"}}, // one line
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.text)));
        HWND edit = make(c.style, c.text);
        EXPECT_EQ(lines(edit), c.lines);
        DestroyWindow(edit);
    }
    // A narrower edit wraps the same text again.
    HWND edit = make(ES_MULTILINE, L"hello world again");
    // The width is now 80 pixels, room for 12 units, which "hello world " fills exactly.
    SetWindowPos(edit, nullptr, 0, 0, 8 + 6 * 12, ThreeLines, SWP_NOMOVE | SWP_NOZORDER);
    EXPECT_EQ(lines(edit), (Lines{L"hello world ", L"again"}));
}

TEST_F(Edits, SelectionCopiesClearsAndHonoursReadOnly)
{
    HWND edit = make(ES_MULTILINE | ES_READONLY, L"one two\r\nthree");
    using Sel = std::pair<DWORD, DWORD>;
    EXPECT_EQ(selection(edit), (Sel{14, 14})); // a set text leaves the caret after it
    struct Case {
        WPARAM start;
        LPARAM end;
        Sel selected;
    };
    // The rows run in order on one edit. An end of -1 means the end of the text, a reversed pair
    // is put in order, and 400 is cut to the length 14. The last row, with a start of -1, drops
    // the selection 3 to 14 left by the row before and keeps its end.
    const Case cases[] = {
        {4, 7, {4, 7}}, {0, -1, {0, 14}}, {9, 2, {2, 9}}, {3, 400, {3, 14}}, {static_cast<WPARAM>(-1), 0, {14, 14}},
    };
    for (const Case& c : cases) {
        SendMessageW(edit, EM_SETSEL, c.start, c.end);
        EXPECT_EQ(selection(edit), c.selected);
    }

    // Offsets 4 to 11 take "two", the two break characters at 7 and 8, and "th", so a copy across
    // lines keeps the break.
    SendMessageW(edit, EM_SETSEL, 4, 11);
    SendMessageW(edit, WM_COPY, 0, 0);
    EXPECT_EQ(ClipboardText(), std::wstring(L"two\r\nth"));
    EXPECT_EQ(GetClipboardOwner(), edit);
    SendMessageW(edit, EM_SETSEL, 2, 2);
    SendMessageW(edit, WM_COPY, 0, 0); // nothing selected: the clipboard keeps its text
    EXPECT_EQ(ClipboardText(), std::wstring(L"two\r\nth"));

    SendMessageW(edit, EM_SETSEL, 0, 4);
    // Clears the log, so that the check below sees just the commands caused by the two refused
    // edits.
    KVTTest::takeLogged();
    SendMessageW(edit, WM_CLEAR, 0, 0);
    SendMessageW(edit, WM_CHAR, L'x', 0);
    EXPECT_EQ(lines(edit), (Lines{L"one two", L"three"})); // read-only
    EXPECT_TRUE(KVTTest::takeLogged(WM_COMMAND).empty());
    EXPECT_TRUE(SendMessageW(edit, EM_SETREADONLY, FALSE, 0));
    // The selection 0 to 4 has survived the refused edits, so this removes "one " and sends a
    // single EN_CHANGE.
    SendMessageW(edit, WM_CLEAR, 0, 0);
    EXPECT_EQ(lines(edit), (Lines{L"two", L"three"}));
    EXPECT_EQ(selection(edit), (Sel{0, 0}));
    const auto changes = KVTTest::takeLogged(WM_COMMAND);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].wParam, MAKEWPARAM(190, EN_CHANGE));
    // A read-only edit still takes EM_REPLACESEL.
    SendMessageW(edit, EM_SETREADONLY, TRUE, 0);
    SendMessageW(edit, EM_REPLACESEL, 0, reinterpret_cast<LPARAM>(L"a "));
    EXPECT_EQ(lines(edit), (Lines{L"a two", L"three"}));
}

TEST_F(Edits, TypingEditsAtTheCaret)
{
    struct Case {
        DWORD style;
        std::wstring typed;
        Lines lines;
    };
    const wchar_t Back = VK_BACK;
    // In the second row the first backspace removes c and the next one removes both characters of
    // the break, joining the lines.
    const Case cases[] = {
        {ES_MULTILINE, L"ab\rc", {L"ab", L"c"}},
        {ES_MULTILINE, std::wstring(L"ab\rc") + Back + Back, {L"ab"}}, // the line break goes whole
        {ES_MULTILINE, L"a\tb", {L"a\tb"}},
        {0, L"a\rb\tc", {L"abc"}}, // one line takes no control characters
    };
    for (const Case& c : cases) {
        HWND edit = make(c.style, L"");
        for (wchar_t ch : c.typed)
            SendMessageW(edit, WM_CHAR, ch, 0);
        EXPECT_EQ(lines(edit), c.lines);
        DestroyWindow(edit);
    }
    HWND edit = make(ES_MULTILINE, L"one two");
    // The typed 6 replaces the selected "two"; the '>' then goes in at the start, giving ">one 6".
    SendMessageW(edit, EM_SETSEL, 4, 7);
    SendMessageW(edit, WM_CHAR, L'6', 0);
    SendMessageW(edit, EM_SETSEL, 0, 0);
    SendMessageW(edit, WM_CHAR, L'>', 0);
    EXPECT_EQ(lines(edit), (Lines{L">one 6"}));
}

TEST_F(Edits, ScrollingFollowsTheCaretAndTheWindowBar)
{
    // Each line but the last takes 8 characters with its break, so line n starts at offset 8n. The
    // position checks below build on this.
    std::wstring text;
    for (int i = 0; i < 10; ++i)
        text += L"line " + std::to_wstring(i) + (i < 9 ? L"\r\n" : L"");
    HWND edit = make(ES_MULTILINE | WS_VSCROLL, text.c_str());
    auto first = [&] { return SendMessageW(edit, EM_GETFIRSTVISIBLELINE, 0, 0); };
    // Gives minimum, maximum, page and position. With a range of 0 to 9 and a page of 3 the
    // greatest position is 9 - 3 + 1 = 7.
    auto bar = [&] {
        SCROLLINFO info{sizeof(SCROLLINFO), SIF_ALL, 0, 0, 0, 0, 0};
        GetScrollInfo(edit, SB_VERT, &info);
        return std::vector<int>{info.nMin, info.nMax, static_cast<int>(info.nPage), info.nPos};
    };
    EXPECT_EQ(first(), 0);
    EXPECT_EQ(bar(), (std::vector<int>{0, 9, 3, 0}));
    EXPECT_TRUE(SendMessageW(edit, EM_SCROLLCARET, 0, 0)); // the caret is after the text
    EXPECT_EQ(first(), 7);
    EXPECT_EQ(bar(), (std::vector<int>{0, 9, 3, 7}));

    struct Step {
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
        LRESULT first;
    };
    const Step steps[] = {
        {EM_LINESCROLL, 0, -2, 5},
        {EM_LINESCROLL, 0, 100, 7}, // no further than the last line at the bottom
        {WM_VSCROLL, SB_TOP, 0, 0},
        {WM_VSCROLL, SB_PAGEDOWN, 0, 3},
        {WM_VSCROLL, SB_LINEUP, 0, 2},
        {WM_VSCROLL, MAKEWPARAM(SB_THUMBTRACK, 6), 0, 6},
        {WM_VSCROLL, SB_BOTTOM, 0, 7},
        {EM_SETSEL, 8, 8, 7},
        {EM_SCROLLCARET, 0, 0, 1}, // line 1 at the top
    };
    for (const Step& s : steps) {
        SendMessageW(edit, s.message, s.wParam, s.lParam);
        EXPECT_EQ(first(), s.first) << s.message << " " << s.wParam;
        EXPECT_EQ(bar()[3], s.first);
    }

    // Points and characters, on the lines as scrolled: line 1 is at the top.
    const LRESULT at = SendMessageW(edit, EM_CHARFROMPOS, 0, MAKELPARAM(4 + 2 * 6 + 2, 2 + 13 + 5));
    EXPECT_EQ(LOWORD(static_cast<std::uintptr_t>(at)), 8 + 8 + 2); // line 2, unit 2
    EXPECT_EQ(HIWORD(static_cast<std::uintptr_t>(at)), 2);
    // A point to the right of the text gives the end of its line, not a character of the next one.
    const LRESULT far = SendMessageW(edit, EM_CHARFROMPOS, 0, MAKELPARAM(300, 2));
    EXPECT_EQ(LOWORD(static_cast<std::uintptr_t>(far)), 8 + 6); // the end of line 1
    EXPECT_EQ(SendMessageW(edit, EM_LINEFROMCHAR, 18, 0), 2);
    EXPECT_EQ(SendMessageW(edit, EM_LINEFROMCHAR, static_cast<WPARAM>(-1), 0), 1); // the caret's
    EXPECT_EQ(SendMessageW(edit, EM_POSFROMCHAR, 18, 0), MAKELPARAM(4 + 2 * 6, 2 + 13));
    // An offset beyond the text has no position and answers -1.
    EXPECT_EQ(SendMessageW(edit, EM_POSFROMCHAR, 999, 0), -1);

    // New text starts again at the top. One line leaves a range of 0 to 0, so the page of 3 is cut
    // to 1.
    SetWindowTextW(edit, L"short");
    EXPECT_EQ(first(), 0);
    EXPECT_EQ(bar(), (std::vector<int>{0, 0, 1, 0})); // the page within the range
    HWND single = make(0, L"abc");
    EXPECT_FALSE(SendMessageW(single, EM_LINESCROLL, 0, 1));
}

TEST_F(Edits, APaintShowsTheVisibleLinesTheSelectionAndTheCaret)
{
    HWND edit = make(ES_MULTILINE | WS_VSCROLL, L"first line\r\nsecond\r\nthird\r\nfourth", 160, ThreeLines);
    SendMessageW(edit, WM_VSCROLL, SB_LINEDOWN, 0);
    // "second" starts at 12, after the ten characters of "first line" and their break, so 14 to 18
    // is "cond". The selection splits the line, and the paint draws "se" and "cond" as separate
    // texts.
    SendMessageW(edit, EM_SETSEL, 14, 18); // "cond"
    SetFocus(edit);
    UpdateWindow(edit);
    const GdiRecordPtr paint = LastPaintOf(edit);
    ASSERT_NE(paint, nullptr);
    std::vector<std::string> texts;
    for (const std::string& line : paint->lines())
        if (line.rfind("DrawText", 0) == 0)
            texts.push_back(line);
    std::string all;
    for (const auto& t : texts)
        all += t + "\n";
    EXPECT_EQ(all.find("first"), std::string::npos) << all; // scrolled away
    EXPECT_NE(all.find("\"se\""), std::string::npos) << all;
    EXPECT_NE(all.find("\"cond\""), std::string::npos) << all;
    EXPECT_NE(all.find("\"fourth\""), std::string::npos) << all;
    // Beside it, a read-only history wrapped at its width, in the face colour.
    HWND history = CreateWindowExW(0, L"EDIT", L"2026-12-01 Created by A. Person\r\n2026-12-02 Approved with a long remark",
                                   WS_CHILD | WS_VISIBLE | WS_BORDER | ES_MULTILINE | ES_READONLY, 10, 70, 160, 60,
                                   parent, nullptr, nullptr, nullptr);
    // 160 pixels less 8 leave room for 25 units. The two entries are 31 and 38 characters long, so
    // each takes two lines.
    EXPECT_EQ(SendMessageW(history, EM_GETLINECOUNT, 0, 0), 4);
    EXPECT_TRUE(WriteWindowPng(parent,
        KVTPlatform::WidePath(KVTTest::PictureFolder() + "/edit-multiline.png").c_str()));
}

// A single-line edit's caret is a line of the font high, an empty one's
// too: the field a user is about to type into.
TEST_F(Edits, ASingleLineEditsCaretIsALineHighEvenEmpty)
{
    // The one-pixel-wide fills a paint makes, the frame's strokes among them.
    auto strokes = [](HWND edit) {
        // Collects the rectangles themselves and not just their number, so that the caret can be
        // picked out by comparing two paints.
        std::vector<std::array<int, 4>> found;
        for (const std::string& line : paintLines(edit, "FillRect")) {
            int l = 0, t = 0, r = 0, b = 0;
            if (std::sscanf(line.c_str(), "FillRect %d %d %d %d", &l, &t, &r, &b) == 4 && r - l == 1)
                found.push_back({l, t, r, b});
        }
        return found;
    };
    for (const wchar_t* text : {L"", L"ab"}) {
        SCOPED_TRACE(testing::Message() << "text of " << std::wcslen(text));
        HWND edit = make(0, text);
        // The paint without focus comes first, as the baseline holding the frame's strokes alone.
        const auto unfocused = strokes(edit);
        SetFocus(edit);
        const auto focused = strokes(edit);
        ASSERT_EQ(focused.size(), unfocused.size() + 1);
        // The caret is the stroke the focus added.
        int height = -1;
        // A stroke that was not there before is the caret, and bottom minus top is its height. If
        // none is found, the height stays -1 and the check below fails.
        for (const auto& f : focused)
            if (std::find(unfocused.begin(), unfocused.end(), f) == unfocused.end())
                height = f[3] - f[1];
        EXPECT_GT(height, 8);
        SetFocus(parent);
        DestroyWindow(edit);
    }
}

TEST_F(Edits, TheFocusGivesTheCaretAndTheWheelScrolls)
{
    HWND edit = make(ES_MULTILINE, L"0\r\n1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8\r\n9");
    SendMessageW(edit, EM_SETSEL, 0, 0);
    // Repaints and counts the fills one pixel wide. The frame contributes a constant number, so
    // what matters is the difference from the count without a caret.
    auto caretStrokes = [&] {
        std::size_t n = 0;
        for (const std::string& line : paintLines(edit, "FillRect")) {
            int l = 0, t = 0, r = 0, b = 0;
            if (std::sscanf(line.c_str(), "FillRect %d %d %d %d", &l, &t, &r, &b) == 4 && r - l == 1)
                ++n;
        }
        return n;
    };
    EXPECT_FALSE(CaretShownIn(edit));
    const std::size_t edges = caretStrokes(); // the frame's one-pixel strokes
    SetFocus(edit);
    EXPECT_TRUE(CaretShownIn(edit));
    EXPECT_EQ(caretStrokes(), edges + 1);
    // Hiding and showing are a pair: the call must name the window that has the caret, and showing
    // succeeds only after a hide. The paint follows at once, as the stroke count returns to that
    // of the frame.
    EXPECT_TRUE(HideCaret(edit));
    EXPECT_FALSE(CaretShownIn(edit));
    EXPECT_EQ(caretStrokes(), edges);
    EXPECT_FALSE(HideCaret(parent)); // not its caret
    EXPECT_TRUE(ShowCaret(edit));
    EXPECT_FALSE(ShowCaret(edit)); // not hidden
    EXPECT_TRUE(CaretShownIn(edit));
    // Losing the focus removes the caret altogether, so a later hide finds none, even without
    // naming a window.
    SetFocus(parent);
    EXPECT_FALSE(CaretShownIn(edit));
    EXPECT_FALSE(HideCaret(nullptr)); // gone with the focus

    const struct {
        SHORT delta;
        LRESULT first;
    } turns[] = {{-WHEEL_DELTA, 3}, {-2 * WHEEL_DELTA, 7}, {WHEEL_DELTA, 4}, {WHEEL_DELTA / 2, 4}, {4 * WHEEL_DELTA, 0}};
    for (const auto& t : turns) {
        // The turn travels in the high word of wParam; the cast to WORD keeps the bits of a
        // negative delta without touching the low word.
        SendMessageW(edit, WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(t.delta)), 0);
        EXPECT_EQ(SendMessageW(edit, EM_GETFIRSTVISIBLELINE, 0, 0), t.first) << t.delta;
    }
}

TEST_F(Edits, TheParentMayColourAReadOnlyEdit)
{
    // The parent hands this brush out during painting, so it must exist before the first edit and
    // is deleted after the host window is gone.
    green = CreateSolidBrush(RGB(0, 255, 0));
    WNDCLASSW c{};
    c.lpfnWndProc = CALLBACK_colouring;
    c.lpszClassName = L"EditTestColouring";
    RegisterClassW(&c);
    HWND host = CreateWindowExW(0, L"EditTestColouring", L"", WS_VISIBLE, 0, 0, 200, 100, nullptr, nullptr, nullptr,
                                nullptr);
    for (DWORD style : {DWORD{0}, ES_MULTILINE}) {
        HWND edit = CreateWindowExW(0, L"EDIT", L"note", WS_CHILD | WS_VISIBLE | WS_BORDER | ES_READONLY | style, 0, 0,
                                    100, 40, host, nullptr, nullptr, nullptr);
        std::string fills, texts;
        for (const auto& l : paintLines(edit, "FillRect"))
            fills += l + "\n";
        for (const auto& l : paintLines(edit, "DrawText"))
            texts += l + "\n";
        // Green among the fills shows that the returned brush was used, and red among the texts
        // that the colour set on the device context was kept.
        EXPECT_NE(fills.find("#00FF00"), std::string::npos) << fills;
        EXPECT_NE(texts.find("#FF0000"), std::string::npos) << texts;
        // Writable, it asks with WM_CTLCOLOREDIT, which this parent leaves alone.
        SendMessageW(edit, EM_SETREADONLY, FALSE, 0);
        fills.clear();
        for (const auto& l : paintLines(edit, "FillRect"))
            fills += l + "\n";
        EXPECT_EQ(fills.find("#00FF00"), std::string::npos) << fills;
        DestroyWindow(edit);
    }
    DestroyWindow(host);
    DeleteObject(green);
}

TEST_F(Edits, APressAndADragSelectWithThePointerCaptured)
{
    HWND edit = make(ES_MULTILINE, L"one two\r\nthree four\r\nfive");
    using Sel = std::pair<DWORD, DWORD>;
    // Unit k of line n is at x = 4 + 6k, y = 2 + 13n (a point rounds to the nearest unit).
    SendPointer(edit, WM_LBUTTONDOWN, 4 + 6 * 4, 3, MK_LBUTTON);
    // The press captures the pointer, takes the focus and sets the anchor at offset 4, which stays
    // put while the other end follows the drag.
    EXPECT_EQ(GetCapture(), edit);
    EXPECT_EQ(GetFocus(), edit);
    EXPECT_EQ(selection(edit), (Sel{4, 4}));
    SendPointer(edit, WM_MOUSEMOVE, 4 + 6 * 3 + 2, 2 + 13 + 4, MK_LBUTTON);
    EXPECT_EQ(selection(edit), (Sel{4, 12}));
    // The move is sent to the parent, yet the capture brings it to the edit. It lies above and to
    // the left of the text, so the moving end goes to 0 and the range is reported in order as 0 to
    // 4.
    SendPointer(parent, WM_MOUSEMOVE, 0, 0, MK_LBUTTON); // captured: before the first unit
    EXPECT_EQ(selection(edit), (Sel{0, 4}));
    SendPointer(parent, WM_LBUTTONUP, 0, 0);
    EXPECT_EQ(GetCapture(), nullptr);
    SendPointer(edit, WM_MOUSEMOVE, 4 + 6 * 2, 2 + 26, 0); // no button: nothing changes
    EXPECT_EQ(selection(edit), (Sel{0, 4}));
    // With Shift the press keeps the anchor at 4 and moves the other end to 21 + 2 = 23. A plain
    // press would have started a new selection.
    SendPointer(edit, WM_LBUTTONDOWN, 4 + 6 * 2, 2 + 26, MK_LBUTTON | MK_SHIFT); // extends from the anchor
    SendPointer(edit, WM_LBUTTONUP, 4 + 6 * 2, 2 + 26);
    EXPECT_EQ(selection(edit), (Sel{4, 23}));
    SendMessageW(edit, WM_COPY, 0, 0);
    EXPECT_EQ(ClipboardText(), std::wstring(L"two\r\nthree four\r\nfi"));
}
