/*
 * Checks how an image gets its paper: the settings or the locale choose a paper table and a
 * matching strategy, MatchPaper walks the table for a size, and ComputePaper derives that size
 * from pixels and densities and places the image. Table and strategy are chosen at first use and
 * then kept, so a test that changes a setting must call ResetPaperMatching afterwards or it still
 * sees the earlier choice. The strategy object also holds the result of its last walk, which the
 * tests read right after a match.
 */
#include "EnsembleViewer/documents/raster/PaperMatch.h"

#include "EnsembleViewer/shell/RegistrySettings.h"
#include "tests/documents/support/RasterFixture.h"

#include <gtest/gtest.h>

#include <cstdlib>

using RasterTest::RasterFixture;

namespace {

class PaperMatch : public RasterFixture {
protected:
    // Smallest (1) or closest (0), tolerance in tenths of a millimetre, table 0 mixed, 1 metric, 2 inch.
    void choose(unsigned type, unsigned tolerance, unsigned set)
    {
        // A tolerance of 50 is 5.0 mm. The values are written before the reset, so the next match
        // reads these and not the ones before.
        setSetting(L"MatchType", type);
        setSetting(L"Tolerance", tolerance);
        setSetting(L"MatchSet", set);
        RasterConverterHooks::ResetPaperMatching();
    }

    // The rows of a test share this converter, so each row sets the fields its result depends on.
    CRaster2KVTImp converter{nullptr};
};

// Rows count from 1, which leaves 0 free to mean that none was chosen. The row must point into the
// table passed with it, or the difference means nothing.
std::size_t rowOf(const PaperEntry* row, const PaperEntry* table) { return static_cast<std::size_t>(row - table) + 1; }

} // namespace

TEST_F(PaperMatch, TablesHoldTheirRowsInOrder)
{
    // Each table ends with a row whose matchWidth is not above zero; the counting loops, like any
    // other walk without a length, depend on it.
    std::size_t mixed = 0, metric = 0, inch = 0;
    while (MixedPaperTable()[mixed].matchWidth > 0)
        ++mixed;
    while (MetricPaperTable()[metric].matchWidth > 0)
        ++metric;
    while (InchPaperTable()[inch].matchWidth > 0)
        ++inch;
    // The mixed table has as many rows as the other two together: 20 + 15 = 35.
    EXPECT_EQ(mixed, 35u);
    EXPECT_EQ(metric, 20u);
    EXPECT_EQ(inch, 15u);
    // The mixed rows must rise by matchWidth, with equal neighbours allowed. A new paper therefore
    // goes in at its width and not at the end.
    for (std::size_t i = 1; i < mixed; ++i)
        EXPECT_LE(MixedPaperTable()[i - 1].matchWidth, MixedPaperTable()[i].matchWidth) << "row " << i + 1;
    for (std::size_t i = 0; i < metric; ++i)
        EXPECT_EQ(MetricPaperTable()[i].unit, PaperUnitMillimetres);
    for (std::size_t i = 0; i < inch; ++i)
        EXPECT_EQ(InchPaperTable()[i].unit, PaperUnitInches);
    // Index 14 is the last of the 15 inch rows and index 19 the last of the 20 metric ones, so
    // these two pin the ends of the tables.
    EXPECT_EQ(InchPaperTable()[14].paperWidth, 36);
    EXPECT_EQ(MetricPaperTable()[19].paperHeight, 2378);
}

TEST_F(PaperMatch, StrategiesPickTheirRows)
{
    // With 5 mm of tolerance, 216 x 300 against 210 x 297 is 3 mm too high, which would pass, but
    // 6 mm too wide, which does not, so the next paper, 250 x 353, is taken. At 205 x 292 the
    // first of the two is large enough.
    struct Case {
        const char* name;
        unsigned type, tolerance, set;
        double width, height; // millimetres
        double paperWidth, paperHeight;
        bool inches;
        int row; // of the table chosen, 0 for none
    } cases[] = {
        {"smallest fits within the tolerance", 1, 50, 1, 205, 292, 210, 297, false, 4},
        {"smallest steps past a paper exceeded by more", 1, 50, 1, 216, 300, 250, 353, false, 5},
        {"closest walks rows 4 to 7 and stops at 8", 0, 50, 0, 214, 278, 9, 12, true, 7},
        {"the 1030 mm paper matches at 1040", 1, 0, 0, 1035, 1450, 1030, 1456, false, 33},
        {"nothing fits: the image's own size", 1, 50, 1, 1800, 2500, 1800, 2500, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        choose(c.type, c.tolerance, c.set);
        // Decides the unit of the last row, where no paper fits and the image's own size is
        // returned in millimetres.
        converter.inchFallback = false;
        const PaperChoice paper = MatchPaper(converter, c.width, c.height);
        // A row is matched by its matchWidth but returns its paperWidth. An image 1035 mm wide
        // gets the 1030 mm paper without any tolerance because that row matches up to 1040.
        EXPECT_NEAR(paper.width, c.paperWidth, 1e-9);
        EXPECT_NEAR(paper.height, c.paperHeight, 1e-9);
        EXPECT_EQ(paper.inches, c.inches);
        // This is the object MatchPaper has just used, so best still points at the row it settled
        // on, or is null if nothing fitted.
        CRaster2KVTImp::_FindIFace& strategy = GetMatchStrategy();
        EXPECT_NEAR(strategy.tolerance, c.tolerance * 0.1, 1e-12);
        if (c.row == 0) {
            EXPECT_EQ(strategy.best, nullptr);
        } else {
            ASSERT_NE(strategy.best, nullptr) << "row " << c.row;
        }
        if (strategy.best) {
            EXPECT_EQ(rowOf(strategy.best, GetPaperTable()), static_cast<std::size_t>(c.row));
        }
        // Only the row with type 0 uses the closest strategy; for the others the cast gives null
        // and the block is skipped.
        if (auto* closest = dynamic_cast<CClosestMatch*>(&strategy)) {
            EXPECT_TRUE(closest->stop) << "row 8 ended the walk";
            // The 9 x 12 inch paper is 304.8 mm high and the image 278 mm, which leaves 26.8.
            EXPECT_NEAR(closest->bestHeightDifference, 26.8, 1e-9);
        }
    }
}

TEST_F(PaperMatch, AnImageAboveEveryRowGetsItsOwnSizeInTheUsersUnit)
{
    choose(1, 50, 0);
    // With nothing to match, this flag picks the unit: 2540 mm / 25.4 = 100 inches and 5080 mm /
    // 25.4 = 200 inches.
    converter.inchFallback = true;
    const PaperChoice paper = MatchPaper(converter, 2540, 5080);
    EXPECT_TRUE(paper.inches);
    EXPECT_NEAR(paper.width, 100, 1e-9);
    EXPECT_NEAR(paper.height, 200, 1e-9);
}

TEST_F(PaperMatch, ComputePaperPlacesPortraitLandscapeAndMissingDensities)
{
    choose(1, 50, 1);
    // Unit 2 means dots per inch and 3 dots per centimetre. Portrait or landscape follows from the
    // size on paper, not from the pixels: 1728 x 1143 at 204 x 98 dpi is about 215.2 x 296.3 mm,
    // so it stands upright. It also passes 210 mm by more than the 5 mm allowed and moves on to
    // 250 x 353.
    struct Case {
        const char* name;
        std::uint32_t width, height;
        float x, y;
        int unit;
        double paperWidth, paperHeight, imageWidth, imageHeight;
        float afterX, afterY;
    } cases[] = {
        {"A4 scan at 300 dpi", 2480, 3508, 300, 300, 2, 210, 297, 2480 / 300.0 * 25.4, 3508 / 300.0 * 25.4, 300, 300},
        {"landscape: the paper turned", 3508, 2480, 300, 300, 2, 297, 210, 3508 / 300.0 * 25.4, 2480 / 300.0 * 25.4,
         300, 300},
        {"per centimetre", 2100, 2970, 100, 100, 3, 210, 297, 210, 297, 100, 100},
        {"no vertical density: 150 there only, and wider than high on paper", 1200, 1500, 100, 0, 2, 353, 250,
         1200 / 100.0 * 25.4, 1500 / 150.0 * 25.4, 100, 150},
        {"a standard fax page: more pixels across, portrait on paper", 1728, 1143, 204, 98, 2, 250, 353,
         1728 / 204.0 * 25.4, 1143 / 98.0 * 25.4, 204, 98},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        converter.imageWidth = c.width;
        converter.imageHeight = c.height;
        converter.horizontalDensity = c.x;
        converter.verticalDensity = c.y;
        converter.densityUnitCode = c.unit;
        converter.inchFallback = false;
        const PaperPlacement placed = ComputePaper(converter);
        EXPECT_FALSE(placed.paper.inches);
        EXPECT_NEAR(placed.paper.width, c.paperWidth, 1e-9);
        EXPECT_NEAR(placed.paper.height, c.paperHeight, 1e-9);
        EXPECT_NEAR(placed.imageWidth, c.imageWidth, 1e-6);
        EXPECT_NEAR(placed.imageHeight, c.imageHeight, 1e-6);
        // ComputePaper writes the densities it used back into the converter: a vertical 0 becomes
        // 150 while the horizontal 100 stays. That is why both are set again for each row.
        EXPECT_EQ(converter.horizontalDensity, c.afterX);
        EXPECT_EQ(converter.verticalDensity, c.afterY);
    }
}

TEST_F(PaperMatch, InchPapersTakeTheImageInInches)
{
    choose(1, 50, 2);
    converter.imageWidth = 2550;
    converter.imageHeight = 3300;
    converter.horizontalDensity = converter.verticalDensity = 300;
    converter.densityUnitCode = 2;
    PaperPlacement placed = ComputePaper(converter);
    EXPECT_TRUE(placed.paper.inches);
    // 2550 / 300 = 8.5 and 3300 / 300 = 11. The paper can be compared exactly because its size
    // comes from the table; the image size is calculated and needs a margin.
    EXPECT_EQ(placed.paper.width, 8.5);
    EXPECT_EQ(placed.paper.height, 11);
    EXPECT_NEAR(placed.imageWidth, 8.5, 1e-9);
    // Per centimetre onto an inch paper.
    converter.densityUnitCode = 3;
    // 2159 dots at 100 per centimetre are 21.59 cm, or 8.5 inches, so the unit of the density and
    // that of the paper are converted independently.
    converter.imageWidth = 2159;
    converter.imageHeight = 2794;
    converter.horizontalDensity = converter.verticalDensity = 100;
    placed = ComputePaper(converter);
    EXPECT_TRUE(placed.paper.inches);
    EXPECT_NEAR(placed.imageWidth, 21.59 * 0.39370078740157477, 1e-9);
}

TEST_F(PaperMatch, SettingsAndLocaleChooseOncePerProcess)
{
    // Without the key the locale picks the table: inch for en_US, metric for de_DE. With the key
    // but no MatchSet it is the mixed one, and a MatchSet out of range, such as 9, goes back to
    // the locale. An unknown MatchType, such as 7, means smallest.
    struct Case {
        const char* name;
        const char* lang;
        bool key;
        int matchType, tolerance, matchSet; // -1: value absent
        bool closest;
        double tolerance_mm;
        const PaperEntry* table;
    } cases[] = {
        {"no key, metric locale", "de_DE.UTF-8", false, -1, -1, -1, false, 5.0, MetricPaperTable()},
        {"no key, US locale", "en_US.UTF-8", false, -1, -1, -1, false, 5.0, InchPaperTable()},
        {"key without values: mixed", "en_US.UTF-8", true, -1, -1, -1, false, 5.0, MixedPaperTable()},
        {"closest, 2 mm, metric set", "en_US.UTF-8", true, 0, 20, 1, true, 2.0, MetricPaperTable()},
        {"smallest, inch set", "de_DE.UTF-8", true, 1, 0, 2, false, 0.0, InchPaperTable()},
        {"other type kept, other set from the locale", "de_DE.UTF-8", true, 7, 100, 9, false, 10.0,
         MetricPaperTable()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row needs an empty registry, because the end of the loop writes a MatchSet that
        // would spoil a following row without a key.
        KVTPlatform::RegistryUseMemory();
        ::setenv("LANG", c.lang, 1);
        if (c.key) {
            OvRegistryKey preferences, key;
            ASSERT_EQ(OpenProductPreferencesKey(preferences, L"Revisor"), ERROR_SUCCESS);
            ASSERT_EQ(key.Create(preferences.handle(), L"RasterConversion"), ERROR_SUCCESS);
        }
        if (c.matchType >= 0)
            setSetting(L"MatchType", static_cast<unsigned>(c.matchType));
        if (c.tolerance >= 0)
            setSetting(L"Tolerance", static_cast<unsigned>(c.tolerance));
        if (c.matchSet >= 0)
            setSetting(L"MatchSet", static_cast<unsigned>(c.matchSet));
        // Has to come after the locale and the settings are in place, since the first use below
        // fixes the choice.
        RasterConverterHooks::ResetPaperMatching();
        EXPECT_EQ(GetPaperTable(), c.table);
        EXPECT_EQ(dynamic_cast<CClosestMatch*>(&GetMatchStrategy()) != nullptr, c.closest);
        EXPECT_NEAR(GetMatchStrategy().tolerance, c.tolerance_mm, 1e-12);
        // Chosen once: later changes wait for the next process.
        ::setenv("LANG", "en_US.UTF-8", 1);
        // A new choice would now give the mixed table, so a row that expects the metric or inch
        // one would show at once if the settings were read again.
        setSetting(L"MatchSet", 0);
        EXPECT_EQ(GetPaperTable(), c.table);
    }
}

TEST_F(PaperMatch, ADwordOfAnotherLengthCountsAsMissing)
{
    OvRegistryKey preferences, key;
    ASSERT_EQ(OpenProductPreferencesKey(preferences, L"Revisor"), ERROR_SUCCESS);
    ASSERT_EQ(key.Create(preferences.handle(), L"RasterConversion"), ERROR_SUCCESS);
    // RegSetValueExW stores the length it is given without checking it against REG_DWORD, so such
    // values can exist and the reader must check the size itself.
    const BYTE two[2] = {0, 0};
    // The first four bytes are zero, so a reader that simply cut the value short would get a
    // tolerance of 0 and not the default of 5.0 mm.
    const BYTE eight[8] = {0, 0, 0, 0, 1, 0, 0, 0};
    ASSERT_EQ(RegSetValueExW(key.handle(), L"MatchType", 0, REG_DWORD, two, 2), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(key.handle(), L"Tolerance", 0, REG_DWORD, eight, 8), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(key.handle(), L"MatchSet", 0, REG_DWORD, two, 2), ERROR_SUCCESS);
    RasterConverterHooks::ResetPaperMatching();
    EXPECT_NE(dynamic_cast<CSmallestMatch*>(&GetMatchStrategy()), nullptr) << "0 in two bytes is not closest";
    EXPECT_NEAR(GetMatchStrategy().tolerance, 5.0, 1e-12);
    EXPECT_EQ(GetPaperTable(), MixedPaperTable()) << "the key is there, its MatchSet is not";
}
