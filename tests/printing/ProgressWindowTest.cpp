/*
 * Drives a CProgressWindow through a test viewer's show and update events, then checks visibility,
 * the recorded GDI calls and the pixels written to a PNG. An update packs two percentages into its
 * low bytes, and a paint turns them into an outer and an inner bar. The window is built after the
 * Fixture whose viewer it hooks, so it is destroyed first and can unhook from a live viewer.
 * LastPaintOf returns the record of the latest paint, and the tests compare these pointers to tell
 * whether a repaint took place.
 */
#include "EnsembleViewer/printing/ProgressWindow.h"

#include "EnsembleViewer/shell/HostStandIns.h"
#include "EnsembleViewer/shell/NameConstants.h"
#include "EnsembleViewer/shell/commands/ViewerState.h"
#include "platform/gdi/GdiRecord.h"
#include "platform/kernel/Files.h"

#include "tests/support/PngPixels.h"
#include "tests/support/TestViewer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace KVTPlatform;

namespace {

using KVTTest::TestViewer;

// Holds one reference to the viewer and a visible 200 by 100 parent window. The parent has to be
// visible, because IsWindowVisible on a child also looks at its ancestors.
struct Fixture {
    Fixture()
        : viewer(KVTComObject<IOvEnsembleViewer>::Create<TestViewer>()),
          control(CreateWindowExW(0, L"STATIC", L"viewer", WS_VISIBLE, 0, 0, 200, 100, nullptr, nullptr, nullptr,
                                  nullptr))
    {
        // A paint outside a load hides the progress window, so the tests start with a document
        // load under way.
        viewer->state.set(OvViewerDocumentLoading);
    }
    // Members of a test die in reverse order, so a CProgressWindow declared after the fixture is
    // gone before its parent window and viewer are taken down here.
    ~Fixture()
    {
        DestroyWindow(control);
        viewer->Release();
    }
    TestViewer* viewer;
    HWND control;
};

// Keeps the recorded lines in order but drops the background erase, so the expected lists hold
// just the bars and their pens and brushes.
std::vector<std::string> barsOf(const GdiRecord& record)
{
    std::vector<std::string> out;
    for (const std::string& line : record.lines())
        if (line.rfind("FillRect", 0) != 0) // the erase
            out.push_back(line);
    return out;
}

std::string folder() { return KVTTest::PictureFolder(); }

} // namespace

TEST(ProgressWindow, UpdateDrawsTheTwoBars)
{
    Fixture f;
    CProgressWindow progress;
    // Success is reported as 1 rather than S_OK, so the return value has to be compared with 1
    // exactly.
    ASSERT_EQ(progress.Create(f.viewer, f.control), 1);
    RECT r;
    GetWindowRect(progress.m_hWnd, &r);
    // From 5 to 79 and from 5 to 19 gives 74 by 14, the size that the rectangles and the picture
    // below must match.
    EXPECT_EQ(r, (RECT{5, 5, 79, 19}));
    EXPECT_FALSE(IsWindowVisible(progress.m_hWnd)) << "made hidden";
    EXPECT_TRUE(f.viewer->show(VARIANT_TRUE));
    EXPECT_TRUE(IsWindowVisible(progress.m_hWnd));
    // The low byte 0x64 is the inner percentage, 100, and the next byte 0x32 is the outer one, 50.
    f.viewer->update(0x3264);
    EXPECT_EQ(progress.innerPercent(), 100);
    EXPECT_EQ(progress.outerPercent(), 50);
    GdiRecordPtr paint = LastPaintOf(progress.m_hWnd);
    ASSERT_TRUE(paint);
    // Half of 74 is 37, so the white rest starts at 37 and the filled part ends at 38. GDI leaves
    // out the right edge, so both share column 37 as their border. The stock pen and brush are
    // selected back before the deletes, because a GDI object must not be deleted while it is
    // selected.
    EXPECT_EQ(barsOf(*paint), (std::vector<std::string>{
                                  "SelectObject pen(solid,1,#000000)",
                                  "SelectObject brush(solid,#FFFFFF)",
                                  "Rectangle 37 0 74 14 pen(solid,1,#000000) brush(solid,#FFFFFF)",
                                  "SelectObject brush(solid,#B0D8FF)",
                                  "Rectangle 0 0 38 14 pen(solid,1,#000000) brush(solid,#B0D8FF)",
                                  "SelectObject brush(solid,#0033FF)",
                                  "Rectangle 6 4 67 10 pen(solid,1,#000000) brush(solid,#0033FF)",
                                  "SelectObject pen(solid,1,#000000)", // the stock pen back
                                  "SelectObject brush(solid,#FFFFFF)", // the stock brush back
                                  "DeleteObject pen(solid,1,#000000)",
                                  "DeleteObject brush(solid,#FFFFFF)",
                                  "DeleteObject brush(solid,#B0D8FF)",
                                  "DeleteObject brush(solid,#0033FF)",
                              }));
    const std::string path = folder() + "/load-progress.png";
    ASSERT_TRUE(WriteWindowPng(progress.m_hWnd, KVTPlatform::WidePath(path).c_str()));
    const KVTTest::PngPixels png = KVTTest::ReadPng(path);
    ASSERT_EQ(png.width, 74);
    ASSERT_EQ(png.height, 14);
    // The four points hit the black border, the filled outer part left of column 37, the white
    // rest right of it, and the inner bar, which starts at row 4.
    EXPECT_EQ(png.at(0, 0), 0x000000u);
    EXPECT_EQ(png.at(20, 1), 0xB0D8FFu);
    EXPECT_EQ(png.at(50, 2), 0xFFFFFFu);
    EXPECT_EQ(png.at(30, 6), 0x0033FFu);

    // The same paint as two pages.
    const std::string pdf = folder() + "/load-progress.pdf";
    ASSERT_TRUE(WriteRecordsPdf({paint, paint}, 74, 14, 96, KVTPlatform::WidePath(pdf).c_str()));
    std::ifstream in(pdf, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes.rfind("%PDF-", 0), 0u);
    EXPECT_NE(bytes.find("/Count 2"), std::string::npos);
}

TEST(ProgressWindow, PercentagesPickTheParts)
{
    Fixture f;
    CProgressWindow progress;
    ASSERT_EQ(progress.Create(f.viewer, f.control), 1);
    f.viewer->show(VARIANT_TRUE);
    // The sampled columns sit just inside the borders. A bar drawn to 74 has its border in column
    // 73, so 72 is the last filled one; an inner bar drawn to 68 or 67 is sampled at 66 or 65.
    struct Case {
        LONG data;
        std::vector<std::string> rectangles;
        // x of pixels on row 1 (outer bar) and row 6 (inner bar) with their colours
        std::vector<std::pair<int, std::uint32_t>> outer, inner;
    };
    // At 0 and at 100 the outer bar is a single rectangle over the full width, with no split.
    // 0xC8C8 is 200 in both bytes and must give the same drawing as 0x6464.
    const std::vector<Case> cases = {
        {0x0000,
         {"Rectangle 0 0 74 14 pen(solid,1,#000000) brush(solid,#FFFFFF)",
          "Rectangle 6 4 68 10 pen(solid,1,#000000) brush(solid,#CCCCCC)"},
         {{1, 0xFFFFFF}, {72, 0xFFFFFF}},
         {{7, 0xCCCCCC}, {66, 0xCCCCCC}}},
        {0x6464,
         {"Rectangle 0 0 74 14 pen(solid,1,#000000) brush(solid,#B0D8FF)",
          "Rectangle 6 4 67 10 pen(solid,1,#000000) brush(solid,#0033FF)"},
         {{1, 0xB0D8FF}, {72, 0xB0D8FF}},
         {{7, 0x0033FF}, {65, 0x0033FF}}},
        {0xC8C8, // above 100: drawn as 100
         {"Rectangle 0 0 74 14 pen(solid,1,#000000) brush(solid,#B0D8FF)",
          "Rectangle 6 4 67 10 pen(solid,1,#000000) brush(solid,#0033FF)"},
         {{1, 0xB0D8FF}, {72, 0xB0D8FF}},
         {{7, 0x0033FF}, {65, 0x0033FF}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.data);
        f.viewer->update(c.data == 0 ? 0x0101 : 0); // a change first, so the case repaints
        f.viewer->update(c.data);
        std::vector<std::string> rectangles;
        // Rectangle lines already name the pen and brush in use, so the select and delete lines
        // can be left out.
        for (const std::string& line : LastPaintOf(progress.m_hWnd)->lines())
            if (line.rfind("Rectangle", 0) == 0)
                rectangles.push_back(line);
        EXPECT_EQ(rectangles, c.rectangles);
        const std::string path = folder() + "/load-progress-case.png";
        ASSERT_TRUE(WriteWindowPng(progress.m_hWnd, KVTPlatform::WidePath(path).c_str()));
        const KVTTest::PngPixels png = KVTTest::ReadPng(path);
        for (auto [x, colour] : c.outer)
            EXPECT_EQ(png.at(x, 1), colour) << x;
        for (auto [x, colour] : c.inner)
            EXPECT_EQ(png.at(x, 6), colour) << x;
    }
}

TEST(ProgressWindow, EventsThatChangeNothing)
{
    Fixture f;
    CProgressWindow progress;
    ASSERT_EQ(progress.Create(f.viewer, f.control), 1);
    f.viewer->show(VARIANT_TRUE);
    GdiRecordPtr shown = LastPaintOf(progress.m_hWnd);
    ASSERT_TRUE(shown) << "a true show paints at once";
    f.viewer->update(0x1020);
    // A new record means a new paint; the events that follow must leave this one in place.
    GdiRecordPtr first = LastPaintOf(progress.m_hWnd);
    EXPECT_NE(first, shown);
    f.viewer->update(0x1020); // unchanged percentages
    f.viewer->update(0x7F001020); // only the two low bytes count
    EXPECT_EQ(LastPaintOf(progress.m_hWnd), first);
    f.viewer->update(0x3030, L"PROGRES");
    f.viewer->update(0x3030, L"progress"); // the name is compared case-sensitively
    // 0x3030 would have made this 0x30, so 0x20 shows that both misnamed updates were dropped.
    EXPECT_EQ(progress.innerPercent(), 0x20);
    EXPECT_EQ(LastPaintOf(progress.m_hWnd), first);

    EXPECT_FALSE(f.viewer->show(VARIANT_FALSE, L"SECTION")) << "another item: not claimed";
    EXPECT_TRUE(IsWindowVisible(progress.m_hWnd));
    // The third argument marks the event as handled on arrival. The window then keeps its state,
    // even though the name matches and the value asks it to hide.
    EXPECT_TRUE(f.viewer->show(VARIANT_FALSE, L"PROGRESS", VARIANT_TRUE)) << "already handled";
    EXPECT_TRUE(IsWindowVisible(progress.m_hWnd)) << "another listener had it";
    EXPECT_TRUE(f.viewer->show(VARIANT_FALSE));
    EXPECT_FALSE(IsWindowVisible(progress.m_hWnd));
}

TEST(ProgressWindow, APaintWithoutALoadHidesIt)
{
    Fixture f;
    CProgressWindow progress;
    ASSERT_EQ(progress.Create(f.viewer, f.control), 1);
    f.viewer->show(VARIANT_TRUE);
    f.viewer->state.clear(OvViewerDocumentLoading);
    f.viewer->state.set(OvViewerSectionLoading);
    f.viewer->update(0x0505);
    EXPECT_TRUE(IsWindowVisible(progress.m_hWnd)) << "a section load counts too";
    f.viewer->state.clear(OvViewerSectionLoading);
    GdiRecordPtr before = LastPaintOf(progress.m_hWnd);
    // The percentages differ from 0x0505, so a paint is due. With neither loading flag set, that
    // paint hides the window and leaves the last record unchanged.
    f.viewer->update(0x0606);
    EXPECT_FALSE(IsWindowVisible(progress.m_hWnd));
    EXPECT_EQ(LastPaintOf(progress.m_hWnd), before) << "nothing drawn";

    f.viewer->state.set(OvViewerDocumentLoading);
    f.viewer->show(VARIANT_TRUE);
    // The loading flag is set again here, so only the failing query can explain why the window
    // hides.
    f.viewer->failState = true; // a failed query counts as no load
    f.viewer->update(0x0707);
    EXPECT_FALSE(IsWindowVisible(progress.m_hWnd));
}

TEST(ProgressWindow, CreateNeedsAViewerAndTheDestructorUnhooks)
{
    Fixture f;
    {
        // The inner scope ends the window's life while the viewer still lives, so the event list
        // can be checked afterwards.
        CProgressWindow progress;
        // A failed Create leaves no window and no hook behind, and the same object can be created
        // properly later.
        EXPECT_EQ(progress.Create(nullptr, f.control), E_FAIL);
        EXPECT_EQ(progress.m_hWnd, nullptr);
        EXPECT_EQ(GetDlgItem(f.control, 0), nullptr);
        EXPECT_EQ(f.viewer->events.size(), 0u);
        ASSERT_EQ(progress.Create(f.viewer, f.control), 1);
        EXPECT_EQ(f.viewer->events.size(), 1u);
    }
    EXPECT_EQ(f.viewer->events.size(), 0u);
    EXPECT_EQ(GetDlgItem(f.control, 0), nullptr) << "the window went with it";
    f.viewer->show(VARIANT_TRUE); // nobody listens: nothing happens
}
