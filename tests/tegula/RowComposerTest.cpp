/*
 * Checks that regions read out of tiled and static images come back as the right rows, and that
 * rows written into tiled images land on the right pixels. A test fills an image from a pattern,
 * reads it through a row provider or pastes rows into it, and compares whole grids with one worked
 * out from the pattern. Where a test sets a memory limit or a progress monitor, its place before
 * or after the fill decides which operations it affects.
 */
#include "tegula/RowComposers.h"

#include "tegula/ColorModels.h"
#include "tegula/Decomposers.h"
#include "tegula/StaticImage.h"
#include "tegula/TiledImage.h"
#include "tests/tegula/support/ImageTestSupport.h"

#include <gtest/gtest.h>

#include <memory>

using namespace Tegula;
using namespace TegulaTest;

namespace {

class ComposerTest : public ImageSessionTest {
protected:
    // Orientation 4 reads the stored layout unturned, so expected grids compare directly. The data
    // type comes from the image's own model, which lets grey and RGB images share this helper.
    Grid all(TiledImage& image)
    {
        std::unique_ptr<RowProviderInterface> rows(image.read({0, 0}, image.size(), 4));
        return gridOf(*rows, image.dataModel()->dataType());
    }
};

// Rows whose spans are given, the same for every row.
class ModelSpanRows : public MemoryRows {
public:
    // The base is built before _spans, so rowsFor is static and works from the grid alone. The
    // list must not be empty, since nextSpan reads an element before it tests for the end.
    ModelSpanRows(const Grid& g, const DataModel& model, std::vector<std::pair<int, int>> spans)
        : MemoryRows(model, g.width, rowsFor(g)), _spans(std::move(spans))
    {
    }
    static std::vector<std::vector<unsigned char>> rowsFor(const Grid& g)
    {
        std::vector<std::vector<unsigned char>> rows;
        for (int y = 0; y < g.height; ++y)
            rows.push_back(g.packedRow(y));
        return rows;
    }
    void getNextRow(DataBuffer& row) override
    {
        // Fetching a row rewinds the spans, so a caller takes the row first and then walks the
        // spans that belong to it.
        MemoryRows::getNextRow(row);
        _next = 0;
    }
    bool hasSpans() const override { return true; }
    int spanCount() const override { return int(_spans.size()); }
    // The result tells whether more spans follow, not whether this one is valid. Three spans give
    // true, true, false, and the third is delivered along with the false, so first and count must
    // be used whatever the result.
    bool nextSpan(int& first, int& count) override
    {
        first = _spans[_next].first;
        count = _spans[_next].second;
        return ++_next < _spans.size();
    }

private:
    std::vector<std::pair<int, int>> _spans;
    std::size_t _next = 0;
};

} // namespace

TEST_F(ComposerTest, RegionsInOneTileOnTileEdgesAndAcrossTiles)
{
    RgbModel rgba(32);
    const Grid source = pattern(200, 200, 3, 5);
    auto image = filled(source, rgba, 0);
    // With 64-pixel tiles the regions lie inside one tile, fill two tiles exactly, span x 5 to 134
    // and y 60 to 127 over three tile columns and two tile rows, surround a corner where four
    // tiles meet, and take the image's last column.
    struct Region {
        int x, y, w, h;
    } regions[] = {{10, 10, 20, 15}, {0, 0, 64, 128}, {5, 60, 130, 68}, {63, 63, 2, 2}, {199, 0, 1, 200}};
    for (const Region& r : regions)
        for (int orientation = 0; orientation < 8; ++orientation) {
            // read takes origin then size, while the composer constructors below take size then
            // origin. With braced numbers the compiler cannot catch a mix-up.
            std::unique_ptr<RowProviderInterface> rows(image->read({r.x, r.y}, {r.w, r.h}, orientation));
            EXPECT_TRUE(sameGrid(gridOf(*rows, 3), readBack(region(source, r.x, r.y, r.w, r.h), orientation)))
                << r.x << ", " << r.y << " " << r.w << " x " << r.h << " orientation " << orientation;
        }
}

TEST_F(ComposerTest, ColumnsOfASmallRegion)
{
    RgbModel rgba(32);
    const Grid source = pattern(10, 10, 3, 6);
    auto image = filled(source, rgba, 0);
    const Size size{3, 2};
    const Offset origin{4, 5};
    // Builds one expected output row from a source column: its pixels at y 5 and 6, exchanged when
    // the column is walked upwards.
    const auto column = [&](int x, bool upwards) {
        std::vector<std::uint64_t> c{source.at(x, 5), source.at(x, 6)};
        if (upwards)
            std::swap(c[0], c[1]);
        return c;
    };
    // The class sets the direction across columns and the mode the direction within one: 2 is
    // downwards, 3 upwards. The table holds raw pointers, and the loop below adopts each of them.
    struct Case {
        RowProviderInterface* rows;
        std::vector<int> columns;
        bool upwards;
    } cases[] = {{new TiledRowComposerLeftRight(*image, size, origin, 2), {4, 5, 6}, false},
                 {new TiledRowComposerLeftRight(*image, size, origin, 3), {4, 5, 6}, true},
                 {new TiledRowComposerRightLeft(*image, size, origin, 2), {6, 5, 4}, false}};
    for (Case& c : cases) {
        std::unique_ptr<RowProviderInterface> rows(c.rows);
        Size out;
        rows->size(out);
        EXPECT_EQ(out.width, 2);
        EXPECT_EQ(out.height, 3);
        const Grid g = gridOf(*rows, 3);
        for (int r = 0; r < 3; ++r)
            EXPECT_EQ((std::vector<std::uint64_t>{g.at(0, r), g.at(1, r)}), column(c.columns[std::size_t(r)], c.upwards));
    }
    // Eight columns of one tile walked right to left, pairing 7, 5 and 3.
    for (int mode : {2, 3}) {
        TiledRowComposerRightLeft rows(*image, {8, 10}, {0, 0}, mode);
        EXPECT_TRUE(sameGrid(gridOf(rows, 3), readBack(region(source, 0, 0, 8, 10), mode == 2 ? 1 : 3)));
        // Forward, the region starts at x 1, so the walk covers columns 1 to 8 and begins on an
        // odd one.
        TiledRowComposerLeftRight forward(*image, {8, 10}, {1, 0}, mode);
        EXPECT_TRUE(sameGrid(gridOf(forward, 3), readBack(region(source, 1, 0, 8, 10), mode == 2 ? 0 : 2)));
    }
}

TEST_F(ComposerTest, StaticOrientationsSixAndOne)
{
    // Two rows of three pixels, each padded to the stride of 8 bytes. Without the stride, the
    // second row would be read as zeros.
    std::vector<unsigned char> bytes{1, 2, 3, 0, 0, 0, 0, 0, 4, 5, 6, 0, 0, 0, 0, 0};
    StaticImage image;
    image.construct(bytes.data(), 16, 8, {3, 2}, RgbGrayModel());
    StaticImageRowComposer upsideDown(image, {3, 2}, {0, 0}, 6);
    EXPECT_EQ(allRows(upsideDown, 3), (std::vector<std::vector<unsigned char>>{{4, 5, 6}, {1, 2, 3}}));
    StaticImageRowComposer fromRight(image, {3, 2}, {0, 0}, 1);
    EXPECT_EQ(allRows(fromRight, 2), (std::vector<std::vector<unsigned char>>{{3, 6}, {2, 5}, {1, 4}}));
    EXPECT_EQ(fromRight.rowsRemaining(), 0);
}

TEST_F(ComposerTest, FewerGrantedTilesThanARecordStillGiveTheRows)
{
    // 128-pixel 8-bit tiles of 16 KB against a job heap of one 16 KB block.
    RgbGrayModel grey;
    const Grid source = pattern(400, 400, 1, 8);
    auto image = filled(source, grey, 1);
    // The limit is set after the fill, so the fill has its full memory and the reads run short.
    // The region touches three tiles in each direction, but there is room for one.
    limitJobMemory(16);
    for (int orientation = 0; orientation < 8; ++orientation) {
        std::unique_ptr<RowProviderInterface> rows(image->read({20, 30}, {300, 350}, orientation));
        EXPECT_TRUE(sameGrid(gridOf(*rows, 1), readBack(region(source, 20, 30, 300, 350), orientation))) << orientation;
    }
    // skipRow moves on as getNextRow does; the manager lent one tile of three.
    TiledRowComposerTopDown rows(*image, {300, 300}, {0, 0}, 0);
    Size extent;
    // The extent counts tiles, not pixels: 300 pixels need the tiles starting at 0, 128 and 256.
    rows.extent(extent);
    EXPECT_EQ(extent.height, 3);
    for (int i = 0; i < 130; ++i)
        rows.skipRow();
    DataBuffer row(rows.rowBytes());
    rows.getNextRow(row);
    EXPECT_EQ(rows.record().granted, 1);
    EXPECT_EQ(row.data()[7], source.at(7, 130));
    EXPECT_EQ(rows.rowsRemaining(), 300 - 131);
}

TEST_F(ComposerTest, DecomposersKeepWhatLiesOutsideTheirRegion)
{
    // 100 x 100 at {10, 20} over 64-pixel tiles: offsets 10 and 46.
    RgbModel rgba(32);
    const Grid base = pattern(200, 200, 3, 1);
    const Grid patch = pattern(100, 100, 3, 2);
    auto image = filled(base, rgba, 0);
    image->paste(rowsOf(patch, rgba), {10, 20}, false);
    Grid expected = base;
    // Only x 10 to 109 and y 20 to 119 change. Other pixels in the tiles touched must still hold
    // base.
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x)
            expected.at(10 + x, 20 + y) = patch.at(x, y);
    EXPECT_TRUE(sameGrid(all(*image), expected));

    // Blank tiles under a partial region read as the clear colour.
    TiledImage blank;
    ImagePixel clear(8);
    clear.value[0] = 77;
    blank.construct(Size{130, 130}, rgba, clear, 0);
    blank.paste(rowsOf(patch, rgba), {10, 20}, false);
    const Grid seen = all(blank);
    EXPECT_EQ(seen.at(0, 0), 77u);
    // x 110 is one past the patch's last column and y 119 is its last row, so an overrun by one
    // pixel would show here.
    EXPECT_EQ(seen.at(110, 119), 77u);
    EXPECT_EQ(seen.at(10, 20), patch.at(0, 0));
}

TEST_F(ComposerTest, DecomposersPlaceRowsAndColumns)
{
    RgbModel rgba(32);
    const Grid source = pattern(70, 90, 3, 3);
    const ImagePixel key(8);
    // Construction numbers its orientations differently from reading: 0 keeps rows as rows here,
    // while reading uses 4 for that. Forms 2 and 3 write source rows as columns and go with modes
    // 2 and 3.
    const struct Case {
        int form, mode;
        int orientation; // the construction it equals at {0, 0}
    } cases[] = {{0, 0, 0}, {0, 1, 1}, {1, 0, 2}, {1, 1, 3}, {2, 2, 4}, {3, 2, 5}, {2, 3, 6}, {3, 3, 7}};
    for (const Case& c : cases) {
        const bool turned = c.form >= 2;
        TiledImage image;
        // The extra 40 and 30 equal the origin, so the stored block ends exactly on the right and
        // bottom edges: 130 x 100 when turned, 110 x 120 otherwise.
        image.construct(Size{(turned ? 90 : 70) + 40, (turned ? 70 : 90) + 30}, rgba, key, 0);
        const Offset origin{40, 30};
        switch (c.form) {
        case 0: TiledImageTopDownRowDecomposer(image, rowsOf(source, rgba), origin, c.mode, false, key).decompose(); break;
        case 1: TiledImageBottomUpRowDecomposer(image, rowsOf(source, rgba), origin, c.mode, false, key).decompose(); break;
        case 2: TiledImageLeftRightColumnDecomposer(image, rowsOf(source, rgba), origin, c.mode, false, key).decompose(); break;
        default: TiledImageRightLeftColumnDecomposer(image, rowsOf(source, rgba), origin, c.mode, false, key).decompose(); break;
        }
        const Grid stored = constructed(source, c.orientation);
        EXPECT_TRUE(sameGrid(region(all(image), 40, 30, stored.width, stored.height), stored)) << c.form << " " << c.mode;
    }
}

TEST_F(ComposerTest, OneSlotBuffersWriteWhatBandSizedOnesDo)
{
    RgbGrayModel grey;
    const Grid base = pattern(500, 450, 1, 4);
    const Grid patch = pattern(330, 300, 1, 5);
    Grid results[2][2];
    for (int limited = 0; limited < 2; ++limited) {
        limitJobMemory(limited ? 16 : 4096);
        for (int transposed = 0; transposed < 2; ++transposed) {
            auto image = filled(base, grey, 1);
            if (transposed)
                image->pasteTransposed(rowsOf(patch, grey), {100, 60});
            else
                image->paste(rowsOf(patch, grey), {60, 100}, false);
            results[limited][transposed] = all(*image);
        }
    }
    EXPECT_TRUE(sameGrid(results[1][0], results[0][0]));
    EXPECT_TRUE(sameGrid(results[1][1], results[0][1]));
    EXPECT_EQ(results[0][0].at(60, 100), patch.at(0, 0));
    // Transposing turns source column i into row 329 - i of the result, which puts patch pixel (0,
    // 0) at y 60 + 329 = 389. These corner checks matter because the two runs could agree and
    // still both be wrong.
    EXPECT_EQ(results[0][1].at(100, 60 + 329), patch.at(0, 0));
}

TEST_F(ComposerTest, AStopLeavesOnlyTheRowsTaken)
{
    RgbGrayModel grey;
    const Grid base = pattern(300, 300, 1, 6);
    for (int limited = 0; limited < 2; ++limited) {
        limitJobMemory(limited ? 16 : 4096);
        auto image = filled(base, grey, 1);
        // The monitor is attached after the fill, so the one recorded call comes from the paste,
        // which stops after row 1 of 150.
        RecordingMonitor monitor(1);
        session->setProgressMonitor(&monitor);
        const Grid patch = pattern(300, 150, 1, 7);
        image->paste(rowsOf(patch, grey), {0, 10}, false);
        // Detached before the checks, because the monitor ends with this loop pass while the
        // session goes on.
        session->setProgressMonitor(nullptr);
        ASSERT_EQ(monitor.calls.size(), 1u);
        EXPECT_EQ(monitor.calls[0], std::make_pair(1, 150));
        Grid expected = base;
        for (int x = 0; x < 300; ++x)
            expected.at(x, 10) = patch.at(x, 0);
        EXPECT_TRUE(sameGrid(all(*image), expected)) << limited;
    }
}

TEST_F(ComposerTest, SpansCutWhatIsWritten)
{
    RgbGrayModel grey;
    const Grid base = pattern(300, 300, 1, 8);
    const Grid patch = pattern(200, 100, 1, 9);
    // Columns 3 to 12, 120 to 189 and 195 to 199 of a patch 200 wide: a gap at the left edge, gaps
    // between spans, and a last span that ends on the final column.
    const std::vector<std::pair<int, int>> spans{{3, 10}, {120, 70}, {195, 5}};
    for (int transposed = 0; transposed < 2; ++transposed) {
        auto image = filled(base, grey, 1);
        Grid expected = base;
        if (transposed) {
            image->pasteTransposed(new ModelSpanRows(patch, grey, spans), {10, 20});
            // Source column i goes to image row 20 + 199 - i and source row r to image column 10 +
            // r, so column 3 lands on row 216 and column 199 on row 20.
            for (const auto& [first, count] : spans)
                for (int i = first; i < first + count; ++i)
                    for (int r = 0; r < 100; ++r)
                        expected.at(10 + r, 20 + 199 - i) = patch.at(i, r);
        } else {
            image->paste(new ModelSpanRows(patch, grey, spans), {50, 30}, false);
            for (int y = 0; y < 100; ++y)
                for (const auto& [first, count] : spans)
                    for (int i = first; i < first + count; ++i)
                        expected.at(50 + i, 30 + y) = patch.at(i, y);
        }
        EXPECT_TRUE(sameGrid(all(*image), expected)) << transposed;
    }
    // Mirrored rows and columns clip the pixels of the spans too.
    for (int orientation = 0; orientation < 8; ++orientation) {
        TiledImage image;
        image.construct(new ModelSpanRows(patch, grey, spans), orientation, 5);
        // The mask is cut in source coordinates and turned afterwards, as spans refer to the
        // provider's columns and not to those of the finished image.
        Grid masked(200, 100, 1);
        for (int y = 0; y < 100; ++y)
            for (const auto& [first, count] : spans)
                for (int i = first; i < first + count; ++i)
                    masked.at(i, y) = patch.at(i, y);
        EXPECT_TRUE(sameGrid(all(image), constructed(masked, orientation))) << orientation;
    }
}
