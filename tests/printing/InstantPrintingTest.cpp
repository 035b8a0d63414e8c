/*
 * Checks how instant printing picks the string identifier for a printer status word, and how it
 * turns device metrics into a page and a printable area.
 */
#include "EnsembleViewer/printing/InstantPrinting.h"

#include <gtest/gtest.h>

namespace {

TEST(InstantPrinting, StatusStrings)
{
    struct Case {
        // The whole word is matched, not its bits: 0x1 and 0x2 have strings of their own, yet 0x3
        // falls to 20143 like an unknown value.
        std::uint32_t status, string;
    } cases[] = {{0, 20142}, {0x1, 20132}, {0x2, 20119}, {0x1000, 20124}, {0x1000000, 20134},
                 {0x3, 20143}, {0x2000000, 20143}, {0xFFFFFFFF, 20143}};
    for (const Case& c : cases)
        EXPECT_EQ(OvPrinterStatusString(c.status), c.string) << std::hex << c.status;
}

TEST(InstantPrinting, BothSizesLoseTheHorizontalOffset)
{
    // 300 dpi, Letter (2550 x 3300 dots), offsets 50 and 100 dots, printable
    // 200 x 260 millimetres.
    OvPrinterMetrics metrics{300, 300, 200, 260, 2550, 3300, 50, 100};
    OvPageRecord page;
    OvPrintableArea area;
    ASSERT_TRUE(OvInstantPrintingRecords(metrics, 1, page, area));
    // Dots become tenths of a millimetre, rounded to the nearest: 2550 / 300 * 254 = 2159, and the
    // offset of 100 dots is 84.67, so 85.
    EXPECT_EQ(page.width, 2159);
    EXPECT_EQ(page.height, 2794);
    EXPECT_EQ(area.left, 42);  // 50 dots
    EXPECT_EQ(area.top, 85);   // 100 dots
    EXPECT_EQ(area.width, 2000 - 42);
    EXPECT_EQ(area.height, 2600 - 42) << "the horizontal offset, not the vertical one";
    // Landscape swaps the sides, the offsets and the sizes.
    ASSERT_TRUE(OvInstantPrintingRecords(metrics, 2, page, area));
    EXPECT_EQ(page.width, 2794);
    EXPECT_EQ(page.height, 2159);
    EXPECT_EQ(area.left, 85);
    EXPECT_EQ(area.top, 42);
    EXPECT_EQ(area.width, 2600 - 85);
    EXPECT_EQ(area.height, 2000 - 85);
    // A zero resolution can't be divided by, so the call refuses it.
    metrics.dpiY = 0;
    EXPECT_FALSE(OvInstantPrintingRecords(metrics, 1, page, area));
}

} // namespace
