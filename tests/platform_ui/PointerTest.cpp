/*
 * Drives the pointer over a parent and child window and compares the messages each receives:
 * leaves, moves, captured input, size changes and context menus. The windows write to a shared
 * log, and taking messages from it removes them, so each check sees only what came since the last
 * one. Tests mix screen, parent and child coordinates, so expected values depend on the positions
 * the fixture gives its windows.
 */
#include "platform/ui/Pointer.h"

#include "tests/platform_ui/support/MessageLog.h"

#include <gtest/gtest.h>

using namespace KVTPlatform;

namespace {

// A top-level window at (100, 100) of 200 x 100 with a child at (20, 10)
// of 50 x 30.
struct Pointers : ::testing::Test {
    // On the screen the top window covers x 100 to 299 and y 100 to 199, and the child x 120 to
    // 169 and y 110 to 139. The child's own position is relative to its parent.
    HWND top = nullptr, child = nullptr;
    void SetUp() override
    {
        top = KVTTest::makeLoggingWindow(100, 100, 200, 100);
        child = KVTTest::makeLoggingWindow(20, 10, 50, 30, top);
        ASSERT_NE(child, nullptr);
        // Puts the pointer outside both windows, as its position carries over from earlier tests.
        // The log is then emptied of what creation and this move left.
        SetCursorPos(0, 0);
        KVTTest::takeLogged();
    }
    void TearDown() override
    {
        // Destroying the parent destroys the child with it, so the child needs no call of its own.
        DestroyWindow(top);
        KVTTest::takeLogged();
    }
    static BOOL track(HWND window, DWORD flags = TME_LEAVE)
    {
        TRACKMOUSEEVENT e{sizeof(TRACKMOUSEEVENT), flags, window, HOVER_DEFAULT};
        return TrackMouseEvent(&e);
    }
    // Takes the leaves of both windows from the log but counts only those of the given one, so a
    // later call cannot find the others.
    static std::size_t leaves(HWND window)
    {
        std::size_t n = 0;
        for (const MSG& m : KVTTest::takeLogged(WM_MOUSELEAVE))
            n += m.hwnd == window ? 1 : 0;
        return n;
    }
};

} // namespace

TEST_F(Pointers, ALeaveArrivesOnceWhenThePointerLeavesTheTrackedWindow)
{
    SetCursorPos(125, 115); // in the child
    ASSERT_TRUE(track(child));
    SetCursorPos(169, 139); // its last pixel
    EXPECT_EQ(leaves(child), 0u);
    SetCursorPos(170, 139); // one past its right edge, still in the parent
    EXPECT_EQ(leaves(child), 1u);
    // Coming back does not start tracking again: one request is good for one leave.
    SetCursorPos(125, 115);
    SetCursorPos(0, 0);
    EXPECT_EQ(leaves(child), 0u); // tracking ended with the leave

    ASSERT_TRUE(track(child)); // the pointer is outside already
    EXPECT_EQ(leaves(child), 1u);

    SetCursorPos(125, 115);
    ASSERT_TRUE(track(child));
    // TME_CANCEL together with TME_LEAVE withdraws the request, so moving out afterwards brings
    // nothing.
    ASSERT_TRUE(track(child, TME_LEAVE | TME_CANCEL));
    SetCursorPos(0, 0);
    EXPECT_EQ(leaves(child), 0u);
}

TEST_F(Pointers, TrackingIsOneWindowPerThreadAndCanBeQueried)
{
    SetCursorPos(125, 115);
    ASSERT_TRUE(track(child));
    ASSERT_TRUE(track(top)); // replaces the child's
    TRACKMOUSEEVENT query{sizeof(TRACKMOUSEEVENT), TME_QUERY, nullptr, 0};
    // The query fills in the struct. It still names the top window although the pointer is over
    // its child, so being over a child does not count as having left the parent.
    ASSERT_TRUE(TrackMouseEvent(&query));
    EXPECT_EQ(query.dwFlags, TME_LEAVE);
    EXPECT_EQ(query.hwndTrack, top);
    SetCursorPos(250, 180); // out of the child, in the top window
    EXPECT_EQ(leaves(child), 0u);
    // x 300 is one past the top window's right edge, 100 + 200.
    SetCursorPos(300, 150);
    EXPECT_EQ(leaves(top), 1u);

    // Refused in turn: a size that is not the struct's, a hover request, and a handle that names
    // no window.
    TRACKMOUSEEVENT wrongSize{sizeof(TRACKMOUSEEVENT) - 1, TME_LEAVE, top, 0};
    EXPECT_FALSE(TrackMouseEvent(&wrongSize));
    EXPECT_FALSE(track(top, TME_HOVER));
    EXPECT_FALSE(track(reinterpret_cast<HWND>(0x1234)));
    // A tracked window destroyed gets nothing and is forgotten.
    HWND gone = KVTTest::makeLoggingWindow(0, 0, 10, 10);
    SetCursorPos(5, 5);
    ASSERT_TRUE(track(gone));
    DestroyWindow(gone);
    SetCursorPos(50, 50);
    EXPECT_EQ(leaves(gone), 0u);
    query.dwFlags = TME_QUERY;
    // The query succeeds even with nothing tracked; the null window is what says so.
    ASSERT_TRUE(TrackMouseEvent(&query));
    EXPECT_EQ(query.hwndTrack, nullptr);
}

TEST_F(Pointers, MovingThePointerSendsTheMoveAndPostsTheLeave)
{
    MovePointer(child, 5, 6);
    ASSERT_TRUE(track(child));
    // (180, 50) in the top window is (280, 150) on the screen, which is outside the child and so
    // ends its tracking.
    MovePointer(top, 180, 50, MK_LBUTTON);
    const auto logged = KVTTest::takeLogged();
    ASSERT_EQ(logged.size(), 3u);
    EXPECT_EQ(logged[0].hwnd, child);
    EXPECT_EQ(logged[0].message, WM_MOUSEMOVE);
    EXPECT_EQ(logged[0].lParam, MAKELPARAM(5, 6));
    EXPECT_EQ(logged[1].hwnd, top);
    EXPECT_EQ(logged[1].wParam, MK_LBUTTON);
    // The leave is posted while the move is sent, so it comes last although the same call caused
    // both.
    EXPECT_EQ(logged[2].hwnd, child);
    EXPECT_EQ(logged[2].message, WM_MOUSELEAVE);
    POINT at{};
    GetCursorPos(&at);
    EXPECT_EQ(at.x, 280);
    EXPECT_EQ(at.y, 150);
}

TEST_F(Pointers, SetWindowPosSendsTheNewSizeOnlyWhenItChanged)
{
    struct Case {
        int x, y, cx, cy;
        UINT flags;
        bool sized;
        RECT rect; // in the parent's coordinates afterwards
    };
    // The cases build on each other: each starts from the rectangle the one before left, so their
    // order matters. The first ignores its zero size because of SWP_NOSIZE and keeps 50 x 30. The
    // third moves the child but repeats 60 x 35, so no WM_SIZE comes; the fourth is one pixel
    // wider and brings one. The last shows that a height of 0 is accepted.
    const Case cases[] = {
        {30, 40, 0, 0, SWP_NOSIZE | SWP_NOZORDER, false, {30, 40, 80, 70}},
        {0, 0, 60, 35, SWP_NOMOVE | SWP_NOZORDER, true, {30, 40, 90, 75}},
        {5, 5, 60, 35, SWP_NOZORDER, false, {5, 5, 65, 40}},
        {5, 5, 61, 35, SWP_NOZORDER, true, {5, 5, 66, 40}},
        {0, 0, 70, 0, SWP_NOMOVE | SWP_NOZORDER, true, {5, 5, 75, 5}},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(SetWindowPos(child, nullptr, c.x, c.y, c.cx, c.cy, c.flags));
        const auto sizes = KVTTest::takeLogged(WM_SIZE);
        ASSERT_EQ(sizes.size(), c.sized ? 1u : 0u);
        // GetWindowRect answers in screen coordinates, and the parent's origin is at (100, 100).
        const RECT r{c.rect.left + 100, c.rect.top + 100, c.rect.right + 100, c.rect.bottom + 100};
        RECT got{};
        GetWindowRect(child, &got);
        EXPECT_EQ(got, r);
        if (c.sized) {
            EXPECT_EQ(sizes[0].wParam, SIZE_RESTORED);
            EXPECT_EQ(sizes[0].lParam, MAKELPARAM(static_cast<WORD>(c.rect.right - c.rect.left),
                                                  static_cast<WORD>(c.rect.bottom - c.rect.top)));
        }
    }
    ASSERT_TRUE(SetWindowPos(child, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_HIDEWINDOW));
    EXPECT_FALSE(IsWindowVisible(child));
    ASSERT_TRUE(SetWindowPos(child, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_SHOWWINDOW));
    EXPECT_TRUE(IsWindowVisible(child));
}

TEST_F(Pointers, PointerInputGoesToTheCaptureWindowInItsCoordinates)
{
    EXPECT_EQ(SetCapture(child), nullptr);
    // The child stands at (20, 10) in the top window, so (150, 50) there reaches it as (130, 40).
    SendPointer(top, WM_LBUTTONUP, 150, 50);
    SendPointer(top, WM_MOUSEMOVE, 0, 0, MK_LBUTTON); // outside the child: negative coordinates
    // SetCapture answers the previous holder. The child is told of its loss with the new holder in
    // lParam; the release below tells the top window with 0.
    EXPECT_EQ(SetCapture(top), child);
    EXPECT_TRUE(ReleaseCapture());
    EXPECT_EQ(GetCapture(), nullptr);
    SendPointer(top, WM_MOUSEMOVE, 5, 6);
    struct Expected {
        HWND window;
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
    };
    const Expected expected[] = {
        {child, WM_LBUTTONUP, 0, MAKELPARAM(130, 40)},
        {child, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(static_cast<WORD>(-20), static_cast<WORD>(-10))},
        {child, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(top)},
        {top, WM_CAPTURECHANGED, 0, 0},
        {top, WM_MOUSEMOVE, 0, MAKELPARAM(5, 6)},
    };
    const auto logged = KVTTest::takeLogged();
    // Must be an ASSERT: the loop indexes the expected array by the log's length.
    ASSERT_EQ(logged.size(), std::size(expected));
    for (std::size_t i = 0; i < logged.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(logged[i].hwnd, expected[i].window);
        EXPECT_EQ(logged[i].message, expected[i].message);
        EXPECT_EQ(logged[i].wParam, expected[i].wParam);
        EXPECT_EQ(logged[i].lParam, expected[i].lParam);
    }
}

TEST_F(Pointers, AChildLeavesItsContextMenuToItsParent)
{
    SendMessageW(child, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(child), MAKELPARAM(3, 4));
    const auto logged = KVTTest::takeLogged(WM_CONTEXTMENU);
    ASSERT_EQ(logged.size(), 2u); // the top-level window keeps it
    EXPECT_EQ(logged[0].hwnd, child);
    EXPECT_EQ(logged[1].hwnd, top);
    // wParam still names the child, so the parent can tell where the request began.
    EXPECT_EQ(logged[1].wParam, reinterpret_cast<WPARAM>(child));
    EXPECT_EQ(logged[1].lParam, MAKELPARAM(3, 4));
}
