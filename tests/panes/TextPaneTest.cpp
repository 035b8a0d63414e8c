// The text pane over its edit: paging a 200-line text by scroll requests,
// keys and wheel with the edit kept on the bar's line, growing near the
// end, Select All and Copy, a drag below the view, the loss of the focus,
// texts put and replaced, the mediator's messages, a long run of mixed
// inputs and the picture.

#include "EnsembleViewer/panes/TextFrameRTCtrl.h"
#include "EnsembleViewer/ui/framework/ContentMediators.h"

#include "platform/com/ClassRegistry.h"
#include "platform/gdi/GdiRecord.h"
#include "platform/kernel/Files.h"
#include "platform/kernel/Library.h"
#include "platform/ui/Caret.h"
#include "platform/ui/Clipboard.h"
#include "platform/ui/CommonControls.h"
#include "platform/ui/Pointer.h"
#include "platform/ui/ScrollBar.h"
#include "tests/support/TestViewer.h"
#include "tests/support/PictureFolder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

using namespace OvPanes;
using KVTTest::TestViewer;

namespace {

std::wstring Lines(int count)
{
    std::wstring text;
    for (int i = 0; i < count; ++i)
        text += (i > 0 ? L"\r\n" : L"") + std::wstring(L"line ") + std::to_wstring(i);
    return text;
}

// Empties the thread's queue, including what handlers post meanwhile. The pane posts its scroll
// requests instead of acting at once, so a test sees their effect only after this.
void Pump()
{
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

// A window that records the keys and messages sent to it.
struct Container {
    // Replaces the STATIC window's procedure. The four recorded messages end here with `answer` as
    // their result, so a test can choose what the pane gets back; the others take the default
    // handling.
    static LRESULT Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
    {
        if (message == WM_KEYUP || message == WM_SYSKEYDOWN || message == WM_KEYDOWN || message == WM_CONTEXTMENU) {
            auto* self = reinterpret_cast<Container*>(GetWindowLongPtrW(window, GWLP_USERDATA));
            if (self != nullptr) {
                self->seen.push_back(message);
                return self->answer;
            }
        }
        return DefWindowProcW(window, message, wParam, lParam);
    }
    Container()
    {
        window = CreateWindowExW(0, L"STATIC", L"container", WS_VISIBLE, 0, 0, 800, 600, nullptr, nullptr, nullptr, nullptr);
        // The pointer is stored before the procedure is swapped, so the procedure finds its object
        // from the first message on. It is this object's address: a Container must not be copied
        // or moved while its window lives.
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Procedure));
        // The pane is activated in this child, yet the messages it hands on are recorded by the
        // parent window. Destroying the parent takes the child with it.
        site = CreateWindowExW(0, L"STATIC", L"site", WS_CHILD | WS_VISIBLE, 0, 0, 800, 600, window, nullptr, nullptr, nullptr);
    }
    ~Container() { DestroyWindow(window); }
    HWND window;
    HWND site;
    std::vector<UINT> seen;
    LRESULT answer = 0;
};

// Each test gets a new viewer, mediator and container, but no pane: a test calls make, or creates
// the pane itself to see it before its window exists.
struct Fixture : ::testing::Test {
    Fixture() : viewer(KVTComObject<IOvEnsembleViewer>::Create<TestViewer>())
    {
        CoInitialize(nullptr);
        resources = LoadLibraryW(L"" OV_MODULE_FOLDER "/ENU/EnsembleViewerRes.dll");
        // The list holds a plain pointer to a member of the fixture. It is filled before make
        // calls SetViewer, after which the pane's mediator() is this one.
        viewer->mediatorList.push_back(&mediator);
    }
    ~Fixture() override
    {
        // The pane is still null if a test made none. It is released here, in the destructor's
        // body, while the mediator and the container's window, which are members, still exist, and
        // before the resource library it was created with is freed.
        if (pane != nullptr)
            pane->Release();
        viewer->Release();
        FreeLibrary(resources);
        CoUninitialize();
    }
    // The pane in the container, paired, `width` x `height`.
    void make(int width = 300, int height = 160)
    {
        pane = KVTComObject<ITextFrameRTCtrl>::Create<CTextFrameRTCtrl>(resources);
        // ASSERT macros need a function that returns void, and a failure leaves this helper only,
        // not the test that called it. The same holds for put.
        ASSERT_NE(pane->InPlaceActivate(container.site), nullptr);
        pane->SetViewer(static_cast<IDispatch*>(viewer));
        resize(width, height);
    }
    void resize(int width, int height)
    {
        // The window gets its size first and the pane is then told the same numbers, as a
        // container would do. Resize is also what makes the pane visible.
        SetWindowPos(pane->paneWindow(), nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER);
        pane->Resize(width, height);
    }
    void put(const std::wstring& text)
    {
        KVTBstr copy(text.c_str());
        ASSERT_EQ(pane->put_Text(copy.get()), S_OK);
    }
    HWND edit() const { return pane->editWindow(); }
    // Asks the edit itself, counting from 0, so that it can be held against the bar's position and
    // the pane's own state.
    int first() const { return static_cast<int>(SendMessageW(edit(), EM_GETFIRSTVISIBLELINE, 0, 0)); }
    int position() const { return FlatSB_GetScrollPos(edit(), SB_VERT); }
    // The bar, the state and the edit agree on the line shown first.
    void expectLine(int line) const
    {
        EXPECT_EQ(pane->scrollState().values().position, line);
        EXPECT_EQ(position(), line);
        EXPECT_EQ(first(), line);
        EXPECT_EQ(pane->scrollState().viewOffset(), std::int64_t{line} * pane->scrollState().lineHeight());
    }
    std::wstring editText() const
    {
        // One more character than the length, because GetWindowTextW also writes a terminating
        // null; the text is then cut to the number of characters copied, which drops it. An empty
        // edit still gets a buffer of one.
        std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(edit())) + 1, L'\0');
        text.resize(static_cast<std::size_t>(GetWindowTextW(edit(), text.data(), static_cast<int>(text.size()))));
        return text;
    }
    std::pair<DWORD, DWORD> selection() const
    {
        // The two pointers receive full 32-bit positions; the message's return value has only 16
        // bits for each.
        DWORD from = 0, to = 0;
        SendMessageW(edit(), EM_GETSEL, reinterpret_cast<WPARAM>(&from), reinterpret_cast<LPARAM>(&to));
        return {from, to};
    }
    ULONG showCopy() const
    {
        // 9 is neither of the answers 0 and 1, so a getter that returns S_OK without writing its
        // result is noticed.
        ULONG show = 9;
        EXPECT_EQ(pane->get_ShowCopy(&show), S_OK);
        return show;
    }
    ULONG showSelectAll() const
    {
        ULONG show = 9;
        EXPECT_EQ(pane->get_ShowSelectAll(&show), S_OK);
        return show;
    }
    bool scrollPosted() const
    {
        MSG message;
        // Looks without removing, so the request is still there for the next Pump. It has to be
        // asked before Pump, which would consume the message.
        return PeekMessageW(&message, pane->paneWindow(), WM_VSCROLL, WM_VSCROLL, PM_NOREMOVE) != FALSE;
    }

    HMODULE resources = nullptr;
    TestViewer* viewer;
    OvUiFramework::TextPaneRTMediator mediator;
    Container container;
    CTextFrameRTCtrl* pane = nullptr;
};

} // namespace

TEST_F(Fixture, TheWindowIsNamedAndMeasuredByTheEditsFont)
{
    ASSERT_NE(resources, nullptr);
    make();
    wchar_t name[64] = {};
    GetWindowTextW(pane->paneWindow(), name, 64);
    EXPECT_STREQ(name, L"CTextFrameRTCtrl");
    EXPECT_TRUE(pane->className() == KVTCore::KVTString(L"CTextFrameRTCtrl"));
    HDC dc = GetDC(edit());
    TEXTMETRICW metric{};
    GetTextMetricsW(dc, &metric);
    ReleaseDC(edit(), dc);
    EXPECT_EQ(pane->scrollState().lineHeight(), metric.tmHeight);
    // One line more than fit whole, so that a line cut off at the bottom counts: at a height of 16
    // this is 160 / 16 + 1 = 11, even though the division is exact.
    EXPECT_EQ(pane->scrollState().visibleLines(), 160 / metric.tmHeight + 1);
    // Shown by Resize only.
    EXPECT_NE(GetWindowLongPtrW(pane->paneWindow(), GWL_STYLE) & WS_VISIBLE, 0);
    // The edit draws on white.
    auto brush = reinterpret_cast<HBRUSH>(
        SendMessageW(pane->paneWindow(), WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(edit())));
    ASSERT_NE(brush, nullptr);
    // The brush is for the pane's own edit; another window gets 0. A read-only edit asks with the
    // STATIC message, not the EDIT one.
    EXPECT_EQ(SendMessageW(pane->paneWindow(), WM_CTLCOLORSTATIC, 0, reinterpret_cast<LPARAM>(container.site)), 0);
}

TEST_F(Fixture, ScrollRequestsKeepTheEditOnTheBarsLine)
{
    make();
    put(Lines(200));
    const int page = pane->scrollState().visibleLines();
    const int last = 200 - page + 1;
    ASSERT_TRUE(pane->scrollState().needsScroll());
    EXPECT_TRUE(KVTPlatform::FlatScrollBarShown(edit(), SB_VERT));
    EXPECT_EQ(GetWindowLongPtrW(edit(), GWL_STYLE) & WS_VSCROLL, 0); // the edit's own bar is off
    expectLine(0);
    // `line` is the line expected after the request, and each step starts where the one before
    // ended. Line and page moves stop at 0 and at last, but a thumb position past last is refused,
    // not clamped: the view stays at 100. The end of a thumb drag, with a position of 0, changes
    // nothing either.
    struct Step {
        WORD request;
        WORD track;
        int line;
    } const steps[] = {
        {SB_LINEUP, 0, 0},         {SB_LINEDOWN, 0, 1},      {SB_PAGEDOWN, 0, 1 + page}, {SB_PAGEUP, 0, 1},
        {SB_PAGEUP, 0, 0},         {SB_BOTTOM, 0, last},     {SB_LINEDOWN, 0, last},     {SB_PAGEDOWN, 0, last},
        {SB_LINEUP, 0, last - 1},  {SB_PAGEDOWN, 0, last},   {SB_THUMBTRACK, 100, 100},  {SB_THUMBPOSITION, 0, 100},
        {SB_THUMBTRACK, static_cast<WORD>(last + 1), 100}, {SB_ENDSCROLL, 0, 100},  {SB_TOP, 0, 0},
    };
    for (const Step& step : steps) {
        // Goes to the edit and not to the pane, so the path from one to the other is covered as
        // well.
        SendMessageW(edit(), WM_VSCROLL, MAKEWPARAM(step.request, step.track), 0); // the edit passes it on
        Pump();
        SCOPED_TRACE(step.request);
        expectLine(step.line);
    }
}

TEST_F(Fixture, KeysAndTheWheelPostOneRequestEach)
{
    make();
    put(Lines(200));
    const int page = pane->scrollState().visibleLines();
    // The rows build on each other: Page Down goes from 0 to page, Down and Up move one line and
    // return, and Page Up is back at 0. End, Home, Left, Right and a letter leave the line at 1.
    struct Key {
        WPARAM key;
        int line;
    } const keys[] = {{VK_NEXT, page}, {VK_DOWN, page + 1}, {VK_UP, page}, {VK_PRIOR, 0}, {VK_DOWN, 1},
                      {VK_END, 1},     {VK_HOME, 1},        {VK_LEFT, 1},  {VK_RIGHT, 1}, {'A', 1}};
    for (const Key& key : keys) {
        SendMessageW(edit(), WM_KEYDOWN, key.key, 0);
        Pump();
        SCOPED_TRACE(key.key);
        expectLine(key.line);
    }
    // A large turn still moves one line.
    SendMessageW(edit(), WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(-1200)), 0);
    Pump();
    expectLine(2);
    // Ten notches and then one notch, both upwards, are queued before a single Pump. Each counts
    // as one line, so the view goes from 2 to 0.
    SendMessageW(edit(), WM_MOUSEWHEEL, MAKEWPARAM(0, 1200), 0);
    SendMessageW(edit(), WM_MOUSEWHEEL, MAKEWPARAM(0, WHEEL_DELTA), 0);
    Pump();
    expectLine(0);
}

TEST_F(Fixture, GrowingNearTheEndReturnsToTheLastFullPage)
{
    make();
    put(Lines(200));
    SendMessageW(pane->paneWindow(), WM_VSCROLL, SB_BOTTOM, 0);
    resize(300, 320);
    const int last = 200 - pane->scrollState().visibleLines() + 1;
    // The right side is the last position at the old height. With lines of 16 that was 190; at a
    // height of 320 there are 21 visible lines and last is 180, so the view has to move back.
    EXPECT_LT(last, 200 - 160 / pane->scrollState().lineHeight());
    expectLine(last);
    // Shrinking keeps the line.
    resize(300, 100);
    // At a height of 100 the last position lies further down again, so the current line is still
    // in range and nothing moves it.
    expectLine(last);
}

TEST_F(Fixture, SelectAllAndCopyAndWhatTheyShow)
{
    make();
    put(L"short text");
    EXPECT_EQ(pane->fullRangeStart(), 0u);
    // "short text" has ten characters; the end is the position after the last one.
    EXPECT_EQ(pane->fullRangeEnd(), 10u);
    // Copy is offered only with something selected, and Select All only while not everything is;
    // after SelectAll the two answers swap.
    EXPECT_EQ(showCopy(), 0u);
    EXPECT_EQ(showSelectAll(), 1u);
    EXPECT_FALSE(KVTPlatform::FlatScrollBarShown(edit(), SB_VERT));
    ASSERT_EQ(pane->SelectAll(), S_OK);
    EXPECT_FALSE(scrollPosted()); // a short text does not scroll
    EXPECT_EQ(showSelectAll(), 0u);
    EXPECT_EQ(showCopy(), 1u);
    // Emptied first, so the text found below can only come from this copy.
    KVTPlatform::ResetClipboard();
    ASSERT_EQ(pane->CopySelection(), S_OK);
    EXPECT_EQ(KVTPlatform::ClipboardText(), L"short text");
    // A click collapses the selection.
    KVTPlatform::SendPointer(edit(), WM_LBUTTONDOWN, 20, 8, MK_LBUTTON);
    Pump();
    KVTPlatform::SendPointer(edit(), WM_LBUTTONUP, 20, 8, 0);
    Pump();
    // Button down and up at the same point leave an empty selection, so both answers are back to
    // their first values. The drag and the mouse capture must have ended too.
    EXPECT_EQ(showCopy(), 0u);
    EXPECT_EQ(showSelectAll(), 1u);
    EXPECT_FALSE(pane->dragging());
    EXPECT_EQ(GetCapture(), nullptr);
    // A long text asks for its end.
    put(Lines(200));
    pane->SelectAll();
    // Checked before Pump: SelectAll only posts the request, and the view moves when it is
    // handled.
    EXPECT_TRUE(scrollPosted());
    Pump();
    expectLine(200 - pane->scrollState().visibleLines() + 1);
    KVTPlatform::ResetClipboard();
}

TEST_F(Fixture, ADragBelowTheViewScrollsALineAtATime)
{
    make();
    put(Lines(200));
    // The point lies at the left of the first line, so the selection is anchored at character 0.
    KVTPlatform::SendPointer(edit(), WM_LBUTTONDOWN, 2, 5, MK_LBUTTON);
    Pump();
    EXPECT_TRUE(pane->dragging());
    // With the capture the edit still receives moves outside its own area, which scrolling by drag
    // depends on.
    EXPECT_EQ(GetCapture(), edit());
    EXPECT_EQ(pane->selectionAnchor(), 0u);
    for (int line = 1; line <= 3; ++line) {
        // 900 is far below the pane's 160 pixels, but the distance does not count: each move at
        // the same point brings one line more.
        KVTPlatform::SendPointer(edit(), WM_MOUSEMOVE, 10, 900, MK_LBUTTON);
        Pump();
        SCOPED_TRACE(line);
        expectLine(line);
    }
    // The anchor stays at 0 while the other end follows the drag.
    EXPECT_EQ(selection().first, 0u);
    EXPECT_GT(selection().second, 0u);
    // Another key state than the left button alone does not drag.
    KVTPlatform::SendPointer(edit(), WM_MOUSEMOVE, 10, 900, MK_LBUTTON | MK_SHIFT);
    Pump();
    expectLine(3);
    // Above the view it comes back a line at a time.
    KVTPlatform::SendPointer(edit(), WM_MOUSEMOVE, 10, -50, MK_LBUTTON);
    Pump();
    expectLine(2);
    KVTPlatform::SendPointer(edit(), WM_LBUTTONUP, 10, -50, 0);
    Pump();
    EXPECT_FALSE(pane->dragging());
    KVTPlatform::SendPointer(edit(), WM_MOUSEMOVE, 10, 900, MK_LBUTTON);
    Pump();
    expectLine(2);
}

TEST_F(Fixture, LosingTheFocusCollapsesTheSelection)
{
    make();
    put(Lines(50));
    // The edit has to hold the focus first, or the change below would take nothing from it.
    SetFocus(edit());
    pane->SelectAll();
    Pump();
    EXPECT_EQ(showCopy(), 1u);
    SetFocus(container.window);
    const auto [from, to] = selection();
    // Only the collapse is required, not the place where the caret ends up.
    EXPECT_EQ(from, to);
    EXPECT_EQ(showCopy(), 0u);
    EXPECT_FALSE(KVTPlatform::CaretShownIn(edit())); // the edit gave its caret up
}

TEST_F(Fixture, AnEmptyPutKeepsTheEditAndAnEmptyReplaceClearsIt)
{
    make();
    put(L"kept");
    // The two part here: the edit goes on showing "kept", while get_Text already returns the empty
    // text.
    put(L"");
    EXPECT_EQ(editText(), L"kept");
    BSTR text = nullptr;
    ASSERT_EQ(pane->get_Text(&text), S_OK);
    EXPECT_EQ(SysStringLen(text), 0u);
    SysFreeString(text);
    // Through the mediator, which relays to the pane.
    {
        UiTextReplaceMessage replace(Lines(200).c_str(), L"Report");
        mediator.handle(replace);
    }
    EXPECT_EQ(editText(), Lines(200));
    BSTR title = nullptr;
    ASSERT_EQ(pane->get_Title(&title), S_OK);
    EXPECT_STREQ(title, L"Report");
    SysFreeString(title);
    SendMessageW(pane->paneWindow(), WM_VSCROLL, SB_BOTTOM, 0);
    {
        UiTextReplaceMessage replace(L"", L"None");
        mediator.handle(replace);
    }
    EXPECT_EQ(editText(), L"");
    EXPECT_EQ(pane->fullRangeStart(), 0u);
    EXPECT_EQ(pane->fullRangeEnd(), 0u);
    EXPECT_FALSE(pane->scrollState().needsScroll());
    EXPECT_FALSE(KVTPlatform::FlatScrollBarShown(edit(), SB_VERT));
    expectLine(0);
    EXPECT_NE(GetWindowLongPtrW(edit(), GWL_STYLE) & ES_READONLY, 0);
}

TEST_F(Fixture, PairingAsksForNoRefreshAndShutdownLetsGo)
{
    {
        UiTextReplaceMessage held(L"held text", L"Held");
        mediator.handle(held); // no pane yet: the mediator keeps it
    }
    make();
    BSTR text = nullptr;
    pane->get_Text(&text);
    // The text the mediator held does not reach the pane by pairing: both the pane's text and the
    // edit are empty until the next message.
    EXPECT_EQ(SysStringLen(text), 0u);
    SysFreeString(text);
    EXPECT_EQ(editText(), L"");
    EXPECT_EQ(pane->viewerReference(), static_cast<IOvEnsembleViewer*>(viewer));
    EXPECT_EQ(pane->mediator(), &mediator);
    {
        UiTextReplaceMessage next(L"next", L"Next");
        mediator.handle(next);
    }
    EXPECT_EQ(editText(), L"next");
    {
        AppShutdownMessage shutdown;
        mediator.handle(shutdown);
    }
    // The pane drops its viewer and mediator on the shutdown message, though both still exist, so
    // the late text no longer arrives.
    EXPECT_EQ(pane->viewerReference(), nullptr);
    EXPECT_EQ(pane->mediator(), nullptr);
    {
        UiTextReplaceMessage late(L"late", L"Late");
        mediator.handle(late);
    }
    EXPECT_EQ(editText(), L"next");
}

TEST_F(Fixture, BeforeItsWindowThePaneKeepsTheTextForTheDialog)
{
    // make is not used, because it activates the pane at once and its Resize would show the
    // window. Without a window the calls below still succeed, and the text waits for
    // InPlaceActivate.
    pane = KVTComObject<ITextFrameRTCtrl>::Create<CTextFrameRTCtrl>(resources);
    EXPECT_EQ(pane->Resize(100, 100), S_OK);
    ULONG show = 9;
    EXPECT_EQ(pane->get_ShowCopy(&show), S_OK);
    EXPECT_EQ(show, 0u);
    put(L"early");
    EXPECT_EQ(pane->SelectAll(), S_OK);
    ASSERT_NE(pane->InPlaceActivate(container.site), nullptr);
    EXPECT_EQ(editText(), L"early");
    // The dialog hides the pane until Resize.
    EXPECT_EQ(GetWindowLongPtrW(pane->paneWindow(), GWL_STYLE) & WS_VISIBLE, 0);
}

TEST_F(Fixture, KeysTheContainerOwnsReachItsWindow)
{
    make();
    // What the container's window returns becomes the result of TranslateAccelerator, so both
    // answers are tried with the same key.
    container.answer = S_OK;
    MSG key{pane->paneWindow(), WM_KEYDOWN, 'P', 0, 0, {}};
    EXPECT_EQ(pane->TranslateAccelerator(&key), S_OK);
    container.answer = S_FALSE;
    EXPECT_EQ(pane->TranslateAccelerator(&key), S_FALSE);
    SendMessageW(pane->paneWindow(), WM_KEYUP, 'P', 0);
    SendMessageW(pane->paneWindow(), WM_SYSKEYDOWN, 'F', 0);
    // The two WM_KEYDOWN come from the two TranslateAccelerator calls; the other two were sent to
    // the pane's window, which passed them on.
    EXPECT_EQ(container.seen, (std::vector<UINT>{WM_KEYDOWN, WM_KEYDOWN, WM_KEYUP, WM_SYSKEYDOWN}));
    EXPECT_EQ(SendMessageW(pane->paneWindow(), WM_MOUSEACTIVATE, 0, 0), 0);
}

TEST_F(Fixture, AContextMenuReachesTheContainer)
{
    make();
    put(Lines(20));
    SendMessageW(edit(), WM_CONTEXTMENU, reinterpret_cast<WPARAM>(edit()), MAKELPARAM(40, 30));
    // The test never set the focus: the context menu message brings it to the edit, with the caret
    // hidden.
    EXPECT_EQ(GetFocus(), edit());
    EXPECT_FALSE(KVTPlatform::CaretShownIn(edit()));
    EXPECT_TRUE(container.seen.empty()); // posted to the pane first
    Pump();
    EXPECT_EQ(container.seen, std::vector<UINT>{WM_CONTEXTMENU});
}

TEST_F(Fixture, ARunOfInputsKeepsTheEditOnTheBar)
{
    make();
    put(Lines(120));
    // The fixed seed makes a failing step repeatable with the same build. Another standard library
    // or compiler may draw other numbers, since the distribution and the order of a call's
    // arguments are left to them.
    std::mt19937 random(55);
    const auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    const WPARAM keys[] = {VK_PRIOR, VK_NEXT, VK_UP, VK_DOWN, VK_END, VK_HOME};
    for (int step = 0; step < 300; ++step) {
        // Both ends of pick are included, so 6 falls to the default and selects all.
        switch (pick(0, 6)) {
        case 0: resize(pick(30, 500), pick(5, 400)); break;
        case 1: put(Lines(pick(1, 300))); break;
        case 2:
            // 0 to 8 covers the scroll requests from SB_LINEUP to SB_ENDSCROLL. Track positions go
            // up to 320, beyond the longest text of 300 lines, so refused ones occur too.
            SendMessageW(edit(), WM_VSCROLL,
                         MAKEWPARAM(static_cast<WORD>(pick(0, 8)), static_cast<WORD>(pick(0, 320))), 0);
            break;
        case 3: SendMessageW(edit(), WM_KEYDOWN, keys[pick(0, 5)], 0); break;
        case 4: SendMessageW(edit(), WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(pick(-600, 600))), 0); break;
        case 5:
            KVTPlatform::SendPointer(edit(), WM_LBUTTONDOWN, pick(0, 300), pick(0, 300), MK_LBUTTON);
            Pump();
            for (int move = pick(0, 4); move > 0; --move) {
                KVTPlatform::SendPointer(edit(), WM_MOUSEMOVE, pick(-50, 600), pick(-100, 700), MK_LBUTTON);
                Pump();
            }
            // The button is released in the same step, so no drag runs on into the next one.
            KVTPlatform::SendPointer(edit(), WM_LBUTTONUP, 0, 0, 0);
            break;
        default: pane->SelectAll(); break;
        }
        Pump();
        SCOPED_TRACE(step);
        const OvTextScrollState& state = pane->scrollState();
        // ASSERT ends the run at the first bad step; the later ones build on its state and would
        // only repeat the failure.
        ASSERT_GE(state.values().position, 0);
        ASSERT_LE(state.values().position, state.lastPosition());
        ASSERT_EQ(position(), state.values().position);
        ASSERT_EQ(first(), state.values().position);
        ASSERT_EQ(state.viewOffset(), std::int64_t{state.values().position} * state.lineHeight());
    }
}

TEST_F(Fixture, MembersByName)
{
    make();
    // These numbers are what Invoke is called with below, so a name and its number have to stay
    // together.
    struct Name {
        const wchar_t* name;
        DISPID id;
    } const names[] = {{L"SetViewer", 100}, {L"Text", 101},          {L"Title", 102},    {L"Resize", 200},
                       {L"CopySelection", 201}, {L"SelectAll", 202}, {L"ShowCopy", 203}, {L"ShowSelectAll", 204}};
    for (const Name& n : names) {
        LPOLESTR name = const_cast<LPOLESTR>(n.name);
        DISPID id = 0;
        EXPECT_EQ(pane->GetIDsOfNames(GUID_NULL, &name, 1, 0, &id), S_OK);
        EXPECT_EQ(id, n.id);
    }
    VARIANT argument;
    VariantInit(&argument);
    argument.vt = VT_BSTR;
    argument.bstrVal = SysAllocString(L"by name");
    // The new text travels as the single unnamed argument.
    DISPPARAMS params{&argument, nullptr, 1, 0};
    EXPECT_EQ(pane->Invoke(101, GUID_NULL, 0, DISPATCH_PROPERTYPUT, &params, nullptr, nullptr, nullptr), S_OK);
    // The caller's string is freed before the text is read back, so the pane must have kept a copy
    // of its own.
    VariantClear(&argument);
    VARIANT result;
    VariantInit(&result);
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    EXPECT_EQ(pane->Invoke(101, GUID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr), S_OK);
    ASSERT_EQ(result.vt, VT_BSTR);
    EXPECT_STREQ(result.bstrVal, L"by name");
    VariantClear(&result);
    EXPECT_EQ(pane->Invoke(204, GUID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr), S_OK);
    EXPECT_EQ(result.vt, VT_UI4);
    // Text is present and nothing is selected, so Select All is offered.
    EXPECT_EQ(result.ulVal, 1u);
}

TEST_F(Fixture, ThePicture)
{
    make(360, 200);
    std::wstring text = L"Report on the package\r\n\r\n";
    for (int i = 1; i <= 40; ++i)
        text += L"Line " + std::to_wstring(i) + L": the section's markups were read and counted.\r\n";
    put(text);
    SendMessageW(pane->paneWindow(), WM_VSCROLL, MAKEWPARAM(SB_THUMBTRACK, 2), 0);
    SetFocus(edit());
    // The first numbered line starts at 25 and the next at 79, so the selection runs from "read"
    // in one line to just after the "w" of "were" in the next. The focus comes first, because the
    // edit collapses its selection on losing it.
    SendMessageW(edit(), EM_SETSEL, 60, 110);
    const std::string path = KVTTest::PictureFolder() + "/text-pane.png";
    UpdateWindow(pane->paneWindow());
    // Only the writing is checked; what the picture shows is left to the eye.
    EXPECT_TRUE(KVTPlatform::WriteWindowPng(pane->paneWindow(), KVTPlatform::WidePath(path).c_str()));
}
