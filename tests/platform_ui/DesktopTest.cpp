/*
 * Checks the simulated desktop: the size of the screen, the work area beside the task bar,
 * centring a window over its owner, and the move and size messages a window receives. Tests read
 * the state back through the ordinary window calls as well as the platform's own helpers, so both
 * views have to agree. Screen size and work area are shared by the whole process, which is why the
 * fixture resets them after each test.
 */
#include "platform/gdi/Gdi.h"
#include "platform/ui/Desktop.h"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

using namespace KVTPlatform;

namespace {

struct Desktops : ::testing::Test {
    void TearDown() override
    {
        // The zero size and the null area drop whatever a test has set. The first test counts on
        // this, as it expects 1024 by 768 before it sets anything.
        SetScreenSize(0, 0);
        SetWorkArea(nullptr);
    }
};

RECT windowRect(HWND w)
{
    RECT r{};
    EXPECT_TRUE(GetWindowRect(w, &r));
    return r;
}

} // namespace

TEST_F(Desktops, TheWorkAreaLiesBesideTheDesktop)
{
    RECT desktop{}, area{};
    ASSERT_TRUE(GetWindowRect(GetDesktopWindow(), &desktop));
    EXPECT_EQ(desktop, (RECT{0, 0, 1024, 768}));
    ASSERT_TRUE(SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0));
    EXPECT_EQ(area, (RECT{0, 0, 1024, 768 - TaskBarHeight}));

    SetScreenSize(1600, 900);
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1600);
    ASSERT_TRUE(GetClientRect(GetDesktopWindow(), &desktop));
    EXPECT_EQ(desktop, (RECT{0, 0, 1600, 900}));
    EXPECT_EQ(WorkArea(), (RECT{0, 0, 1600, 900 - TaskBarHeight}));

    const RECT set{100, 0, 1600, 900};
    EXPECT_TRUE(SystemParametersInfoW(SPI_SETWORKAREA, 0, const_cast<RECT*>(&set), 0));
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
    EXPECT_EQ(area, set);
    // Left 10 lies beyond right 5, so the area is refused and the one set before stays in force.
    const RECT inverted{10, 10, 5, 20};
    EXPECT_FALSE(SetWorkArea(&inverted));
    EXPECT_EQ(WorkArea(), set);
    SetLastError(0);
    EXPECT_FALSE(SystemParametersInfoW(SPI_GETWORKAREA, 0, nullptr, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_FALSE(SystemParametersInfoW(0x1234, 0, &area, 0));
}

TEST_F(Desktops, CentringOverTheOwnerStaysInTheWorkArea)
{
    struct Case {
        RECT owner;
        bool ownerShown;
        int width, height;
        RECT expected; // on the screen
    };
    // The first row centres on x = (100 + 500) / 2 = 300, so a width of 250 starts at 175. In the
    // second, y = 150 - 300 = -150 is raised to 0. The corner row wants 835, 510 but is held to
    // 1024 - 250 = 774 and 728 - 300 = 428, where 728 is the bottom of the work area. In the last
    // row left + right is 3000000000, more than a 32-bit int holds.
    const std::vector<Case> cases = {
        {{100, 100, 500, 700}, true, 250, 600, {175, 100, 425, 700}},   // over the owner
        {{100, 100, 300, 200}, true, 250, 600, {75, 0, 325, 600}},      // kept below the top edge
        {{100, 100, 500, 700}, false, 250, 600, {387, 64, 637, 664}},   // hidden owner: the work area
        {{900, 600, 1020, 720}, true, 250, 300, {774, 428, 1024, 728}}, // pushed in from the corner
        {{0, 0, 100, 100}, true, 2000, 2000, {0, 0, 2000, 2000}},       // too large: the corner in the area
        {{1000000000, 0, 2000000000, 100}, true, 250, 600, {774, 0, 1024, 600}}, // no overflow
    };
    for (const Case& c : cases) {
        HWND owner = CreateWindowExW(0, L"STATIC", L"", WS_POPUP | (c.ownerShown ? WS_VISIBLE : 0), c.owner.left,
                                     c.owner.top, c.owner.right - c.owner.left, c.owner.bottom - c.owner.top, nullptr,
                                     nullptr, nullptr, nullptr);
        // The odd start at 3, 4 matches no expected corner, so a call that moved nothing would
        // show. The window is owned, so destroying the owner takes it along.
        HWND window = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 3, 4, c.width, c.height, owner, nullptr, nullptr,
                                      nullptr);
        ASSERT_TRUE(CenterWindow(window, nullptr));
        EXPECT_EQ(windowRect(window), c.expected) << c.owner.left << "," << c.owner.top;
        DestroyWindow(owner);
    }
    EXPECT_FALSE(CenterWindow(nullptr, nullptr));
}

TEST_F(Desktops, MovesAndSizesAreReportedInThatOrder)
{
    // A lambda used as a window procedure cannot capture, so the logs are static, and they are
    // cleared because they outlive a repeated run.
    static std::vector<UINT> seen;
    static std::vector<LPARAM> moves;
    seen.clear();
    moves.clear();
    HWND window = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 50, 50, nullptr, nullptr, nullptr, nullptr);
    SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(+[](HWND w, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
                          if (m == WM_MOVE || m == WM_SIZE)
                              seen.push_back(m);
                          if (m == WM_MOVE)
                              moves.push_back(lp);
                          return DefWindowProcW(w, m, wp, lp);
                      }));
    SetWindowPos(window, nullptr, 10, 20, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    SetWindowPos(window, nullptr, 0, 0, 60, 60, SWP_NOMOVE | SWP_NOZORDER);
    SetWindowPos(window, nullptr, 10, 20, 60, 60, SWP_NOZORDER); // nothing changes
    MoveWindow(window, -5, 7, 70, 70, TRUE);
    // The first call gives the move, the second the size and the third nothing. The last changes
    // both, and there the size arrives before the move.
    EXPECT_EQ(seen, (std::vector<UINT>{WM_MOVE, WM_SIZE, WM_SIZE, WM_MOVE}));
    // The position is packed as two 16-bit words, so -5 must be cut to a WORD (65531) before
    // packing.
    EXPECT_EQ(moves, (std::vector<LPARAM>{MAKELPARAM(10, 20), MAKELPARAM(static_cast<WORD>(-5), 7)}));
    DestroyWindow(window);
}
