// The text pane's scroll state without a window: measuring, the bar's
// set-up as the pane grows and shrinks, every scroll request on a 200-line
// text, following a drag, and the lines the edit is scrolled by.

#include "EnsembleViewer/panes/TextScrollState.h"
#include "platform/ui/ScrollBar.h"

#include <gtest/gtest.h>

using namespace OvPanes;

namespace {

// 200 lines of 16 pixels in a pane 160 high: 11 lines a page, the last
// full page starting at line 190.
OvTextScrollState TwoHundredLines(int height = 160, int width = 300)
{
    OvTextScrollState state;
    state.measure(RECT{0, 0, width, height}, 16, 200);
    state.toTop();
    state.setUp(200);
    return state;
}

void Check(const OvTextScrollState& state, int position)
{
    EXPECT_EQ(state.values().position, position);
    EXPECT_EQ(state.viewOffset(), std::int64_t{position} * state.lineHeight());
}

} // namespace

TEST(TextScrollState, MeasuringCountsAPartLineAndAZeroHeightAsOne)
{
    struct Case {
        LONG height;
        int textHeight;
        int lines;
        int lineHeight;
        int visible;
        bool scrolls;
    } const cases[] = {
        {160, 16, 200, 16, 11, true}, {160, 16, 11, 16, 11, true},  {160, 16, 10, 16, 11, false},
        {165, 16, 11, 16, 11, true},  {10, 0, 5, 1, 11, false},     {10, -4, 11, 1, 11, true},
        {0, 13, 1, 13, 1, true},      {0, 13, 0, 13, 1, false},     {-20, 13, 0, 13, 1, false},
        {100, 100000, 1, 65535, 1, true},
    };
    for (const Case& c : cases) {
        OvTextScrollState state;
        EXPECT_EQ(state.lineHeight(), 1); // before any measure
        state.measure(RECT{0, 0, 50, c.height}, c.textHeight, c.lines);
        EXPECT_EQ(state.lineHeight(), c.lineHeight) << c.height << " " << c.textHeight;
        EXPECT_EQ(state.visibleLines(), c.visible) << c.height << " " << c.textHeight;
        EXPECT_EQ(state.needsScroll(), c.scrolls) << c.height << " " << c.lines;
    }
}

TEST(TextScrollState, TheBarCoversTheLinesWithAPageOfTheVisibleOnes)
{
    OvTextScrollState state = TwoHundredLines();
    EXPECT_TRUE(state.needsScroll());
    EXPECT_EQ(state.values(), (OvScrollValues{0, 200, 11, 0}));
    EXPECT_EQ(state.lastPosition(), 190);
    EXPECT_EQ(state.lastArea(), 300 * 160);
    EXPECT_EQ(state.lastWidth(), 300);
    // A short text hides the bar and stays at the top.
    OvTextScrollState shortText;
    shortText.measure(RECT{0, 0, 300, 160}, 16, 4);
    EXPECT_FALSE(shortText.setUp(4));
    EXPECT_EQ(shortText.values(), (OvScrollValues{0, 4, 11, 0}));
    EXPECT_EQ(shortText.viewOffset(), 0);
}

TEST(TextScrollState, EveryRequestOnATwoHundredLineText)
{
    struct Case {
        int start;
        WORD request;
        int track;
        bool applies;
        int position;
    } const cases[] = {
        {0, SB_LINEUP, 0, false, 0},        {0, SB_LINEDOWN, 0, true, 1},        {5, SB_LINEUP, 0, true, 4},
        {1, SB_LINEUP, 0, true, 0},         {190, SB_LINEDOWN, 0, false, 190},   {189, SB_LINEDOWN, 0, true, 190},
        {0, SB_PAGEDOWN, 0, true, 11},      {185, SB_PAGEDOWN, 0, true, 190},    {179, SB_PAGEDOWN, 0, true, 190},
        {178, SB_PAGEDOWN, 0, true, 189},   {190, SB_PAGEDOWN, 0, false, 190},   {20, SB_PAGEUP, 0, true, 9},
        {11, SB_PAGEUP, 0, true, 0},        {5, SB_PAGEUP, 0, true, 0},          {0, SB_PAGEUP, 0, false, 0},
        {50, SB_TOP, 0, true, 0},           {0, SB_TOP, 0, true, 0},             {50, SB_BOTTOM, 0, true, 190},
        {0, SB_THUMBTRACK, 100, true, 100}, {0, SB_THUMBTRACK, 190, true, 190},  {7, SB_THUMBTRACK, 191, false, 7},
        {10, SB_THUMBTRACK, 0, true, 0},    {10, SB_THUMBTRACK, 65535, false, 10}, {10, SB_THUMBPOSITION, 0, true, 10},
        {10, SB_ENDSCROLL, 0, false, 10},   {10, 99, 0, false, 10},
    };
    for (const Case& c : cases) {
        OvTextScrollState state = TwoHundredLines();
        ASSERT_TRUE(state.scroll(SB_THUMBTRACK, c.start));
        EXPECT_EQ(state.apply(0), c.start);
        EXPECT_EQ(state.scroll(c.request, c.track), c.applies) << c.start << " " << c.request;
        Check(state, c.position);
        if (c.applies) {
            // The edit is where the pane left it: it scrolls by the difference.
            EXPECT_EQ(state.apply(c.start), c.position - c.start);
            EXPECT_EQ(state.appliedOffset(), state.viewOffset());
        }
    }
}

TEST(TextScrollState, TheEditScrollsFromWhereItIs)
{
    OvTextScrollState state = TwoHundredLines();
    state.scroll(SB_THUMBTRACK, 40);
    // The edit scrolled itself to its caret at line 52 meanwhile.
    EXPECT_EQ(state.apply(52), -12);
    EXPECT_EQ(state.apply(40), 0);
}

TEST(TextScrollState, GrowingNearTheEndReturnsToTheLastFullPage)
{
    OvTextScrollState state = TwoHundredLines();
    state.scroll(SB_BOTTOM, 0);
    state.measure(RECT{0, 0, 300, 320}, 16, 200);
    EXPECT_TRUE(state.setUp(200));
    EXPECT_EQ(state.lastPosition(), 180);
    Check(state, 180);
    // Growing while the view is within the new range keeps it.
    state.scroll(SB_THUMBTRACK, 30);
    state.measure(RECT{0, 0, 300, 480}, 16, 200);
    state.setUp(200);
    Check(state, 30);
    // Shrinking keeps the view, the range only growing.
    state.measure(RECT{0, 0, 300, 100}, 16, 200);
    state.setUp(200);
    Check(state, 30);
    // An unchanged area keeps the bar's position.
    state.measure(RECT{0, 0, 300, 100}, 16, 200);
    state.setUp(200);
    Check(state, 30);
}

TEST(TextScrollState, APaneWithFewerLinesKeepsTheViewOnTheBar)
{
    // Lower but much wider: a smaller area with far fewer lines, the old
    // position past the new range.
    OvTextScrollState lower = TwoHundredLines();
    lower.scroll(SB_BOTTOM, 0);
    lower.measure(RECT{0, 0, 900, 50}, 16, 70);
    lower.setUp(70);
    EXPECT_EQ(lower.lastPosition(), 67);
    Check(lower, 67);
    // The same area turned on its side, with fewer lines.
    OvTextScrollState turned = TwoHundredLines(300, 160);
    turned.scroll(SB_BOTTOM, 0);
    turned.measure(RECT{0, 0, 300, 160}, 16, 100);
    turned.setUp(100);
    EXPECT_EQ(turned.lastArea(), 300 * 160);
    Check(turned, 90);
    // A text that no longer scrolls goes back to the top.
    turned.measure(RECT{0, 0, 300, 160}, 16, 5);
    EXPECT_FALSE(turned.setUp(5));
    Check(turned, 0);
}

TEST(TextScrollState, ANewTextStartsAtTheTopOnlyWhenItScrolls)
{
    OvTextScrollState state = TwoHundredLines();
    state.scroll(SB_THUMBTRACK, 77);
    state.apply(0);
    state.measure(RECT{0, 0, 300, 160}, 16, 150);
    state.toTop();
    EXPECT_EQ(state.viewOffset(), 0);
    EXPECT_EQ(state.appliedOffset(), 0);
    EXPECT_EQ(state.values().position, 0);
}

TEST(TextScrollState, ARequestOnATextThatFitsStaysAtTheTop)
{
    OvTextScrollState state;
    state.measure(RECT{0, 0, 300, 160}, 16, 3);
    state.setUp(3);
    EXPECT_EQ(state.lastPosition(), 0);
    for (WORD request : {SB_BOTTOM, SB_LINEDOWN, SB_PAGEDOWN, SB_LINEUP, SB_PAGEUP, SB_TOP}) {
        state.scroll(request, 0);
        Check(state, 0);
    }
    EXPECT_FALSE(state.scroll(SB_THUMBTRACK, 1));
    // A pane lower than a line never starts its view past the last line.
    OvTextScrollState low;
    low.measure(RECT{0, 0, 300, 10}, 16, 30);
    low.setUp(30);
    EXPECT_EQ(low.values().page, 1);
    EXPECT_EQ(low.lastPosition(), 29);
    low.scroll(SB_BOTTOM, 0);
    Check(low, 29);
}

TEST(TextScrollState, ADragFollowsTheCaretALineAtATime)
{
    OvTextScrollState state = TwoHundredLines();
    state.scroll(SB_THUMBTRACK, 10);
    state.apply(0);
    // Lines 10 to 20 are shown (11 rows, the last in part).
    EXPECT_FALSE(state.follow(10));
    EXPECT_FALSE(state.follow(19));
    EXPECT_TRUE(state.follow(20));
    Check(state, 11);
    state.apply(10);
    EXPECT_TRUE(state.follow(40)); // still one line, however far
    Check(state, 12);
    state.apply(11);
    EXPECT_TRUE(state.follow(3));
    Check(state, 11);
    // At either end the view stays.
    OvTextScrollState top = TwoHundredLines();
    EXPECT_FALSE(top.follow(-1));
    OvTextScrollState bottom = TwoHundredLines();
    bottom.scroll(SB_BOTTOM, 0);
    bottom.apply(0);
    EXPECT_FALSE(bottom.follow(200));
    Check(bottom, 190);
}

TEST(TextScrollState, WheelAndKeysMapToOneRequest)
{
    struct Wheel {
        short delta;
        WORD request;
    } const wheels[] = {{120, SB_LINEUP}, {1200, SB_LINEUP}, {32767, SB_LINEUP}, {1, SB_LINEUP},
                        {-120, SB_LINEDOWN}, {-32768, SB_LINEDOWN}, {0, SB_LINEDOWN}};
    for (const Wheel& w : wheels)
        EXPECT_EQ(WheelScrollRequest(MAKEWPARAM(0, static_cast<WORD>(w.delta))), w.request) << w.delta;
    struct Key {
        WPARAM key;
        int request;
    } const keys[] = {{VK_PRIOR, SB_PAGEUP}, {VK_NEXT, SB_PAGEDOWN}, {VK_UP, SB_LINEUP}, {VK_DOWN, SB_LINEDOWN},
                      {VK_END, -1},          {VK_HOME, -1},          {VK_LEFT, -1},      {VK_RIGHT, -1},
                      {'A', -1}};
    for (const Key& k : keys)
        EXPECT_EQ(KeyScrollRequest(k.key), k.request) << k.key;
}

TEST(TextScrollState, ADragPointStaysInsideTheAreaLeftOfTheBar)
{
    const RECT client{0, 0, 300, 160};
    struct Case {
        POINT in;
        bool scrolls;
        POINT out;
    } const cases[] = {
        {{50, 50}, true, {50, 50}},     {{500, 50}, true, {282, 50}}, {{500, 50}, false, {299, 50}},
        {{-5, 400}, true, {0, 159}},    {{10, -30}, false, {10, 0}},  {{290, 10}, true, {282, 10}},
    };
    for (const Case& c : cases) {
        const POINT at = ClampDragPoint(c.in, client, c.scrolls, 17);
        EXPECT_EQ(at.x, c.out.x) << c.in.x << "," << c.in.y;
        EXPECT_EQ(at.y, c.out.y) << c.in.x << "," << c.in.y;
    }
    // A pane narrower than the bar.
    EXPECT_EQ(ClampDragPoint(POINT{5, 5}, RECT{0, 0, 10, 10}, true, 17).x, 0);
}
