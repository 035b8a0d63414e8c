/*
 * Checks image resampling from single kernels up to whole chains, against hand-worked bytes, a
 * plain double-precision filter, or the same picture stored in another orientation. Test images
 * are vectors of byte rows served by an in-memory provider; a Scale, a horizontal or vertical
 * resampler or a built chain wraps that provider, and allRows pulls the finished rows from the
 * outermost step. Steps take their source as a raw pointer and own it from then on. A global count
 * of live providers, shared between tests and back at zero when each ends, shows that sources are
 * released, also when a chain is refused.
 */
#include "tegula/ResamplingKernels.h"

#include "tegula/ColorModels.h"
#include "tegula/DataBuffer.h"
#include "tegula/ReorientFilter.h"
#include "tegula/Resamplers.h"
#include "tegula/ResamplingChain.h"
#include "tegula/Scale.h"
#include "tests/tegula/support/MemoryRows.h"
#include "tests/tegula/support/TegulaTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

using namespace Tegula;
using TegulaTest::allRows;
using TegulaTest::MemoryRows;

namespace {

using Rows = std::vector<std::vector<unsigned char>>;

// Counts the providers alive, so that a chain that answers null is seen to
// have released its source.
int gAlive = 0;
class CountedRows : public MemoryRows {
public:
    // When pulled is given it goes on to MemoryRows, and tests read from it how many source rows
    // were really taken.
    CountedRows(const DataModel& model, int width, Rows rows, int* pulled = nullptr)
        : MemoryRows(model, width, std::move(rows), pulled)
    {
        // The destructor that takes this back is an override, so it also runs when a chain deletes
        // the source through a base pointer; gAlive is thus the number of counted sources not yet
        // released.
        ++gAlive;
    }
    ~CountedRows() override { --gAlive; }
};

// A row gets width * bytesPerPixel bytes. One-bit callers either pass the packed byte count as the
// width or accept rows longer than their pixels need.
Rows filled(int width, int height, int bytesPerPixel, unsigned char value = 0)
{
    return Rows(static_cast<std::size_t>(height),
                std::vector<unsigned char>(static_cast<std::size_t>(width * bytesPerPixel), value));
}

// Rows numbered 0, 1, 2 ... in their first byte (8-bit grey).
Rows numbered(int width, int height)
{
    // The row number is stored as a byte, so it wraps after row 255. Tests that compare row
    // numbers stay at 100 rows or fewer; the 600-row image is only asked for its mode.
    Rows rows = filled(width, height, 1);
    for (int y = 0; y < height; ++y)
        std::memset(rows[static_cast<std::size_t>(y)].data(), y, static_cast<std::size_t>(width));
    return rows;
}

// The list only points at entries in a pool that table() frees on return, so the taps are copied
// out as (pixel, weight) pairs, which also compare and print directly. Order and repeated pixels
// are kept.
std::vector<std::pair<int, float>> listOf(const ContributionList& list)
{
    std::vector<std::pair<int, float>> out;
    for (int k = 0; k < list.count; ++k)
        out.emplace_back(list.entries[k].pixel, list.entries[k].weight);
    return out;
}

// Builds the tap lists for each of dst output positions with a weight threshold of 0.0001. The
// caller supplies the storage: one pool of contributionWindow entries per output, and one list per
// output that makeContributions points into that pool. A window that came out too small would let
// the taps of one output run past its share.
std::vector<std::vector<std::pair<int, float>>> table(int kind, int src, int dst)
{
    std::unique_ptr<Resampler> kernel(createResampler(kind, 0.0001));
    std::vector<Contribution> pool(static_cast<std::size_t>(contributionWindow(src, dst, kind) * dst));
    std::vector<ContributionList> lists(static_cast<std::size_t>(dst));
    const double scale = static_cast<double>(dst) / src;
    kernel->makeContributions(scale, src, dst, lists.data(), pool.data());
    std::vector<std::vector<std::pair<int, float>>> out;
    for (const ContributionList& list : lists)
        out.push_back(listOf(list));
    return out;
}

} // namespace

TEST(ResamplingKernels, ReferenceValues)
{
    // Row kind - 1 of the table belongs to that kind, and the columns are distances from the
    // kernel's centre in source pixels. For example the bell, kind 3, at distance 1 is 0.5 * (1.5
    // - 1)^2 = 0.125. Kinds 1 and 2 differ between these distances but agree at all six of them.
    const double at[] = {0, 0.5, 1, 1.5, 2, 2.5};
    const double expected[6][6] = {
        {1, 0.5, 0, 0, 0, 0},
        {1, 0.5, 0, 0, 0, 0},
        {0.75, 0.5, 0.125, 0, 0, 0},
        {0.666667, 0.479167, 0.166667, 0.020833, 0, 0},
        {1, 0.607927, 0, -0.135095, 0, 0.024317},
        {0.888889, 0.534722, 0.055556, -0.034722, 0, 0},
    };
    for (int kind = 1; kind <= 6; ++kind) {
        std::unique_ptr<Resampler> kernel(createResampler(kind, 0.0));
        ASSERT_TRUE(kernel);
        for (int i = 0; i < 6; ++i) {
            EXPECT_NEAR(kernel->filter(at[i]), expected[kind - 1][i], 1e-6) << kind << " at " << at[i];
            // Kernels are even functions, and equality is exact here because only the sign of the
            // distance changes.
            EXPECT_EQ(kernel->filter(-at[i]), kernel->filter(at[i]));
        }
        // The support itself is outside the kernel, so a tap at exactly that distance adds
        // nothing. A NaN distance must give 0 as well, since one NaN weight would turn the whole
        // weighted sum into NaN.
        EXPECT_EQ(kernel->filter(kernel->support()), 0.0);
        EXPECT_EQ(kernel->filter(std::nan("")), 0.0);
    }
    // Kinds run from 1 to 6; the numbers just outside give null instead of a default kernel, so
    // callers have to test the result.
    EXPECT_EQ(createResampler(0, 0.0), nullptr);
    EXPECT_EQ(createResampler(7, 0.0), nullptr);
}

TEST(ResamplingKernels, ContributionWindow)
{
    // The expected sizes fit 2 * trunc(half width) + 1, where the half width is the kernel's
    // support, divided by the scale when reducing. B-spline, 100 onto 10: 2 / 0.1 = 20, so 41.
    // Bell, enlarging: trunc(1.5) = 1, so 3. Lanczos, 7 onto 3: 3 / (3 / 7) = 7, so 15.
    EXPECT_EQ(contributionWindow(100, 10, 4), 41);
    EXPECT_EQ(contributionWindow(10, 100, 3), 3);
    EXPECT_EQ(contributionWindow(7, 3, 5), 15);
    EXPECT_EQ(contributionWindow(10, 10, 1), 3);
}

TEST(ResamplingKernels, ContributionLists)
{
    using L = std::vector<std::pair<int, float>>;
    // Output i is centred on source position i / scale. At scale 2 output 1 sits at 0.5 and shares
    // its weight between pixels 0 and 1, while output 2 sits exactly on pixel 1, where the
    // neighbours' zero weights are left out of the list.
    auto triangleUp = table(1, 4, 8);
    EXPECT_EQ(triangleUp[0], (L{{0, 1.0f}}));
    EXPECT_EQ(triangleUp[1], (L{{0, 0.5f}, {1, 0.5f}}));
    EXPECT_EQ(triangleUp[2], (L{{1, 1.0f}}));
    EXPECT_EQ(triangleUp[7], (L{{3, 0.5f}, {3, 0.5f}})); // mirrored at the right edge

    auto bell = table(3, 4, 8);
    // The left edge keeps two of the bell's three taps, scaled to add up to one.
    EXPECT_EQ(bell[0], (L{{0, static_cast<float>(0.75 / 0.875)}, {1, static_cast<float>(0.125 / 0.875)}}));
    // Away from the edge the three weights 0.125, 0.75 and 0.125 already add up to one, so they
    // stay as the kernel gives them.
    EXPECT_EQ(bell[2], (L{{0, 0.125f}, {1, 0.75f}, {2, 0.125f}}));

    // On reduction the kernel is stretched by 1 / scale and its weights are multiplied by the
    // scale: at scale 0.5 a tap one pixel away gets 0.5 * 0.5 = 0.25. Position -1 mirrors to pixel
    // 1, which is therefore listed twice; the two taps are not merged and the list keeps the order
    // of positions, not of pixels.
    auto triangleDown = table(1, 4, 2);
    EXPECT_EQ(triangleDown[0], (L{{1, 0.25f}, {0, 0.5f}, {1, 0.25f}}));
    EXPECT_EQ(triangleDown[1], (L{{1, 0.25f}, {2, 0.5f}, {3, 0.25f}}));

    // Even outputs fall on a source pixel, where the other Lanczos taps sit at whole distances and
    // vanish under the threshold, leaving one tap of exactly 1. Odd outputs lie halfway between
    // pixels, at distances 0.5, 1.5 and 2.5 on both sides, which makes six taps, or five where the
    // left edge cuts one off.
    auto lanczos = table(5, 10, 20);
    for (int i = 0; i < 20; ++i) {
        if (i % 2 == 0)
            EXPECT_EQ(lanczos[static_cast<std::size_t>(i)], (L{{i / 2, 1.0f}})) << i;
        else
            EXPECT_TRUE(lanczos[static_cast<std::size_t>(i)].size() == 5 ||
                        lanczos[static_cast<std::size_t>(i)].size() == 6) << i;
    }

    // Mitchell's kernel is not zero at distance 1, so even at equal size a pixel takes in its
    // neighbours: 1/18 + 8/9 + 1/18 = 1. The expected weights are written as doubles cast to float
    // because the comparison is exact.
    auto mitchell = table(6, 10, 10);
    EXPECT_EQ(mitchell[5], (L{{4, static_cast<float>(0.055555555555555552)},
                              {5, static_cast<float>(5.333333333333333 / 6.0)},
                              {6, static_cast<float>(0.055555555555555552)}}));
}

TEST(ResamplingKernels, NoListIsEmptyAndNoTapLeavesTheSource)
{
    // A reduction so strong that every weight falls below the threshold,
    // and a window wider than the source.
    for (auto [src, dst, kind] : {std::tuple{100000, 1, 1}, std::tuple{3, 1, 5}, std::tuple{2, 1, 5}}) {
        // For 100000 onto 1 the largest triangle weight is about 1 / 100000 = 0.00001, below the
        // 0.0001 threshold, yet a list must remain or the output pixel would have no source. For 3
        // onto 1 Lanczos reaches nine positions each way over a row of three, so mirroring has to
        // fold far positions back into 0 to 2.
        for (const auto& list : table(kind, src, dst)) {
            ASSERT_FALSE(list.empty());
            for (auto [pixel, weight] : list)
                EXPECT_TRUE(pixel >= 0 && pixel < src) << pixel;
        }
    }
}

TEST(PixelIndexMapTest, Modes)
{
    struct Case {
        int src, dst;
        bool runs, strong;
        std::vector<int> table;
    };
    // Without runs the table holds, for each output, the rounded source index: 10 onto 4 steps by
    // 2.5, so 0, 2.5, 5, 7.5 become 0, 3, 5, 8. With runs it holds, for each source pixel, how
    // often it is repeated, and the runs add up to the target: 3 onto 7 has rounded run ends at 2,
    // 5 and 7, hence 2, 3, 2. The slight enlargement 5 onto 6 still uses indices.
    const Case cases[] = {
        {10, 4, false, false, {0, 3, 5, 8}},
        {3, 7, true, false, {2, 3, 2}},
        {2, 17, true, true, {9, 8}},
        {5, 6, false, false, {0, 1, 2, 3, 3, 4}},
    };
    for (const Case& c : cases) {
        PixelIndexMap map;
        map.init(c.src, c.dst, true);
        EXPECT_EQ(map.enlarge, c.runs);
        EXPECT_EQ(map.strongEnlarge, c.strong);
        EXPECT_EQ(std::vector<int>(map.table, map.table + c.table.size()), c.table);
    }
    PixelIndexMap map;
    // Run lengths come from rounded run ends, not from counting equal indices. For 5 onto 6 the
    // ends 1.2, 2.4, 3.6, 4.8, 6 round to 1, 2, 4, 5, 6, so pixel 2 doubles, although the index
    // table for the same sizes repeats pixel 3.
    map.init(5, 6, true);
    map.toRunLengths();
    EXPECT_EQ(std::vector<int>(map.table, map.table + 5), (std::vector<int>{1, 1, 2, 1, 1}));

    PixelIndexMap rows;
    // With false as third argument no table is built, and rows are picked under the centre of each
    // output row. The results fit trunc((i + 0.5) * src / dst): for 10 onto 3 that is 1.67, 5 and
    // 8.33, giving 1, 5 and 8, and for 9 onto 1 it is 4.5, giving 4.
    rows.init(10, 3, false);
    EXPECT_EQ(rows.table, nullptr);
    EXPECT_EQ((std::vector<int>{rows.centredSourceIndex(0), rows.centredSourceIndex(1), rows.centredSourceIndex(2)}),
              (std::vector<int>{1, 5, 8}));
    rows.init(9, 1, false);
    EXPECT_EQ(rows.centredSourceIndex(0), 4);
}

TEST(ScaleTest, RowMapsReadEachSourceRowOnce)
{
    struct Case {
        int from, to;
        std::vector<int> rows;
        int pulled;
    };
    // Sources are read forwards only. 10 onto 3 ends at row 8, so nine rows are pulled and row 9
    // is never asked for; 3 onto 7 pulls three rows and hands out the one it holds again for
    // repeated output rows.
    const Case cases[] = {{10, 3, {1, 5, 8}, 9}, {3, 7, {0, 0, 1, 1, 1, 2, 2}, 3}};
    for (const Case& c : cases) {
        int pulled = 0;
        Scale scale(new MemoryRows(RgbGrayModel(), 4, numbered(4, c.from), &pulled), Size{4, c.to});
        ASSERT_TRUE(scale.isValid());
        std::vector<int> got;
        for (const auto& row : allRows(scale, 4))
            got.push_back(row[0]);
        EXPECT_EQ(got, c.rows);
        EXPECT_EQ(pulled, c.pulled);
    }
}

TEST(ScaleTest, WidthMapsOfEveryDepth)
{
    // 8-bit 4 -> 8 (runs of 2), 16-bit 4 -> 2, 32-bit 3 -> 7.
    {
        Rows rows{{10, 20, 30, 40}};
        Scale scale(new MemoryRows(RgbGrayModel(), 4, rows), Size{8, 1});
        EXPECT_EQ(allRows(scale, 8)[0], (std::vector<unsigned char>{10, 10, 20, 20, 30, 30, 40, 40}));
    }
    {
        // Two bytes a pixel with the values 1 to 4. The index map for 4 onto 2 is 0 and 2, so the
        // first and third pixels are copied whole, both bytes together.
        Rows rows{{1, 0, 2, 0, 3, 0, 4, 0}};
        Scale scale(new MemoryRows(DataModel::plain(1, 2, 16), 4, rows), Size{2, 1});
        EXPECT_EQ(allRows(scale, 4)[0], (std::vector<unsigned char>{1, 0, 3, 0}));
    }
    {
        // Each source pixel has four equal bytes, so the first byte of an output pixel is enough
        // to tell which source pixel it came from; the runs are 2, 3 and 2.
        Rows rows{{1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3}};
        Scale scale(new MemoryRows(RgbModel(), 3, rows), Size{7, 1});
        const auto row = allRows(scale, 28)[0];
        std::vector<unsigned char> firsts;
        for (int x = 0; x < 7; ++x)
            firsts.push_back(row[static_cast<std::size_t>(4 * x)]);
        EXPECT_EQ(firsts, (std::vector<unsigned char>{1, 1, 2, 2, 2, 3, 3}));
    }
}

TEST(ScaleTest, BitonalRowsUseRunsAndKeepTrailingBitsClear)
{
    // 5 pixels 1 0 1 0 1 onto 6 with runs 1, 1, 2, 1, 1: pixel 2 doubles.
    Rows five{{0xA8}};
    Scale up(new MemoryRows(BitonalModel(), 5, five), Size{6, 1});
    EXPECT_EQ(allRows(up, 1)[0][0], 0xB4); // 1 0 1 1 0 1, then 0 0
    // 12 pixels onto 9 (index mode): bits beyond 9 stay 0.
    Rows twelve{{0xFF, 0xF0}};
    Scale down(new MemoryRows(BitonalModel(), 12, twelve), Size{9, 1});
    const auto row = allRows(down, 2)[0];
    EXPECT_EQ(row[0], 0xFF);
    EXPECT_EQ(row[1], 0x80);
    // A strong enlargement fills whole bytes.
    Rows two{{0x40}};
    // Two pixels 0 and 1 become ten clear and ten set bits. The second run starts in the middle of
    // byte 1 and ends in the middle of byte 2, so the bytes are 0x00, 0x3F and 0xF0, with the last
    // four bits left clear.
    Scale wide(new MemoryRows(BitonalModel(), 2, two), Size{20, 1});
    const auto wideRow = allRows(wide, 3)[0];
    EXPECT_EQ(wideRow, (std::vector<unsigned char>{0x00, 0x3F, 0xF0}));
}

TEST(ScaleTest, BitonalReductionORsRowsBetween)
{
    struct Case {
        int from;
        bool orMode;
        int most;
    };
    // Picking single rows in a strong one-bit reduction would lose lines one row high, so the set
    // bits of several rows are ORed together. At ratio 5 rows are still picked singly; ratios 6
    // and 7 OR at most 5 and 6 rows, and ratio 60 no more than 20.
    for (const Case& c : {Case{600, true, 20}, Case{60, true, 5}, Case{70, true, 6}, Case{50, false, 0}}) {
        Scale scale(new MemoryRows(BitonalModel(), 8, filled(8, c.from, 1)), Size{8, 10});
        EXPECT_EQ(scale.orMode(), c.orMode) << c.from;
        EXPECT_EQ(scale.maxOrRows(), c.most) << c.from;
    }
    // 60 onto 10: output row 0 is rows 1 and 3, output row 1 rows 5, 7, 9.
    Rows rows = filled(8, 60, 1);
    // Rows 1 to 8 each carry one bit of their own, so an output byte tells which rows went into
    // it: 0x80 is row 1, 0x20 row 3, 0x08 row 5 and 0x02 row 7. Row 9 is blank and adds nothing to
    // output row 1.
    for (int y = 0; y < 8; ++y)
        rows[static_cast<std::size_t>(y + 1)][0] = static_cast<unsigned char>(0x80 >> y);
    Scale scale(new MemoryRows(BitonalModel(), 8, rows), Size{8, 10});
    const auto out = allRows(scale, 1);
    EXPECT_EQ(out[0][0], 0x80 | 0x20);
    EXPECT_EQ(out[1][0], 0x08 | 0x02);
    // A grey image of the same size takes one row per output row.
    Scale gray(new MemoryRows(RgbGrayModel(), 8, numbered(8, 600)), Size{8, 10});
    EXPECT_FALSE(gray.orMode());
}

TEST(ScaleTest, RefusedTargetsAndDepths)
{
    Scale none(new CountedRows(RgbGrayModel(), 4, numbered(4, 4)), Size{0, 4});
    EXPECT_FALSE(none.isValid());
    EXPECT_EQ(none.rowsRemaining(), 0);
    DataBuffer row(8);
    // The buffer is filled with 7 first, so that the zero read afterwards proves the refused Scale
    // cleared the row and did not just leave it alone.
    std::memset(row.data(), 7, 8);
    none.getNextRow(row);
    EXPECT_EQ(row.data()[0], 0);

    Scale wide(new MemoryRows(DataModel::plain(1, 5, 128), 2, filled(2, 2, 16)), Size{3, 2});
    EXPECT_FALSE(wide.isValid());
    // An invalid Scale still owns its source: none is alive until the end of the test, and so is
    // its one counted provider.
    EXPECT_EQ(gAlive, 1);
}

TEST(GrayResamplers, TriangleOntoEight)
{
    Rows rows{{0, 100, 200, 255}};
    GrayXResampler x(new MemoryRows(RgbGrayModel(), 4, rows), 8, 1);
    ASSERT_TRUE(x.isValid());
    // Outputs 1, 3 and 5 are the means of neighbours, and 227.5 rounds up to 228. The last output
    // takes 255 twice because the position past the edge is mirrored. The same four values as a
    // column must give the same eight levels through the vertical filter.
    EXPECT_EQ(allRows(x, 8)[0], (std::vector<unsigned char>{0, 50, 100, 150, 200, 228, 255, 255}));

    Rows column;
    for (unsigned char v : {0, 100, 200, 255})
        column.push_back({v});
    GrayYResampler y(new MemoryRows(RgbGrayModel(), 1, column), 8, 1);
    std::vector<unsigned char> got;
    for (const auto& r : allRows(y, 1))
        got.push_back(r[0]);
    EXPECT_EQ(got, (std::vector<unsigned char>{0, 50, 100, 150, 200, 228, 255, 255}));
}

TEST(GrayResamplers, SumsClampToTheirRange)
{
    // Rounded float weights can add up to slightly more than one, and negative weights can pull a
    // sum below zero: -0.1 * 255 gives -25.5. Either would wrap when stored in a byte, so the sum
    // is clamped first. The 16-bit sum, 4000 * 1.2 = 4800, is held to the maximum passed in.
    const float up[] = {255.0f, 255.0f};
    const float w[] = {0.8f, 0.2f};
    EXPECT_EQ(Combine::gray(up, w, 2), 255);
    const float s[] = {255.0f, 0.0f, 0.0f};
    const float neg[] = {-0.1f, 0.5f, 0.5f};
    EXPECT_EQ(Combine::gray(s, neg, 3), 0);
    const float s16[] = {4000.0f, 4000.0f};
    const float w16[] = {0.6f, 0.6f};
    EXPECT_EQ(Combine::data16(s16, w16, 2, 0, 4095), 4095);
    // 12 bits used in a 16-bit model clamp at 4095.
    Rows rows{{0x00, 0x00, 0xFF, 0x0F, 0x00, 0x00, 0xFF, 0x0F}};
    // The samples are 0, 4095, 0, 4095, low byte first. Lanczos has negative lobes and overshoots
    // at such steps, so without the clamp some outputs would need more than 12 bits although the
    // 16-bit storage could hold them.
    Data16XResampler x(new MemoryRows(DataModel::plain(1, 2, 12), 4, rows), 9, 5);
    ASSERT_TRUE(x.isValid());
    const auto out = allRows(x, 18)[0];
    for (int i = 0; i < 9; ++i)
        EXPECT_LE(out[static_cast<std::size_t>(2 * i)] | (out[static_cast<std::size_t>(2 * i + 1)] << 8), 4095);
}

TEST(FloatResamplers, NoDataAndRange)
{
    const float s1[] = {0, 5, 0};
    const float w1[] = {0.25f, 0.5f, 0.25f};
    // Samples equal to the no-data value are left out and the rest is divided by the weight it
    // has: 0.5 * 5 / 0.5 = 5, not 2.5. With only 0.4 of the weight on real data the answer is the
    // no-data value itself.
    EXPECT_EQ(Combine::float32(s1, w1, 3, true, 0.0), 5.0f);
    const float w2[] = {0.3f, 0.4f, 0.3f};
    EXPECT_EQ(Combine::float32(s1, w2, 3, true, 0.0), 0.0f);
    const float one[] = {7.5f};
    const float full[] = {1.0f};
    EXPECT_EQ(Combine::float32(one, full, 1, false, 0.0), 7.5f);
    const float step[] = {0, 0, 10, 10};
    const float lanczos[] = {-0.1f, 0.6f, 0.6f, -0.1f};
    const float v = Combine::float32(step, lanczos, 4, false, 0.0);
    EXPECT_TRUE(v >= 0.0f && v <= 10.0f);
    const float none[] = {0, 0};
    EXPECT_EQ(Combine::float32(none, w1, 2, true, 0.0), 0.0f);
}

TEST(RgbResamplers, KeepAlpha)
{
    const unsigned char clear[4] = {10, 20, 30, 0}, red[4] = {200, 0, 0, 255};
    unsigned char out[4];
    // With alpha kept, pixels are not blended: the output is wholly the clear or wholly the red
    // pixel, depending on which side holds the weight. Clear wins with 0.25 + 0.25 = 0.5, an exact
    // half, and red wins with 0.75. Blending would give edge colours and half-clear alphas that
    // neither pixel has.
    const unsigned char* mostlyClear[] = {clear, red, clear};
    const float w[] = {0.25f, 0.5f, 0.25f};
    Combine::rgba(mostlyClear, w, 3, true, out);
    EXPECT_EQ(std::vector<unsigned char>(out, out + 4), (std::vector<unsigned char>{10, 20, 30, 0}));
    const unsigned char* mostlyRed[] = {red, red, clear};
    Combine::rgba(mostlyRed, w, 3, true, out);
    EXPECT_EQ(std::vector<unsigned char>(out, out + 4), (std::vector<unsigned char>{200, 0, 0, 255}));
    // Without keepAlpha every byte is filtered on its own.
    Combine::rgba(mostlyRed, w, 3, false, out);
    // Alpha is now a sample like the others: 0.75 * 255 = 191.25, stored as 191.
    EXPECT_EQ(out[3], 191);
}

TEST(BitonalResamplers, OneBitsWidenToGrey)
{
    Rows rows{{0x40}, {0x00}};
    BitonalXResampler x(new MemoryRows(BitonalModel(), 3, rows), 12, 1);
    ASSERT_TRUE(x.isValid());
    EXPECT_EQ(x.dataModel().modelKind(), 3);
    const auto out = allRows(x, 12);
    // The one set pixel counts as 255 and lies under output 4, since the scale is 4. Output 1 is
    // at 0.25 and gets 0.25 * 255 = 63.75, rounded to 64. The blank second row shows that nothing
    // of the first row's sums carries over.
    EXPECT_EQ(out[0], (std::vector<unsigned char>{0, 64, 128, 191, 255, 191, 128, 64, 0, 0, 0, 0}));
    EXPECT_EQ(out[1], std::vector<unsigned char>(12, 0));
    ImagePixel pixel(5);
    x.convertPixel(pixel);
    EXPECT_EQ(pixel.type, 6);
}

TEST(VerticalResamplers, RingsAndSkips)
{
    // 10 rows onto 20 with the triangle: a ring of 3, row 1 the mean of 0 and 1.
    GrayYResampler up(new MemoryRows(RgbGrayModel(), 2, numbered(2, 10)), 20, 1);
    // The ring holds as many rows as contributionWindow gives for the same sizes, here 3 and
    // further down 41; the rows one output needs have to be in it together, since the source
    // cannot go back.
    EXPECT_EQ(up.ringSize(), 3);
    const auto upRows = allRows(up, 1);
    EXPECT_EQ(upRows[0][0], 0);
    EXPECT_EQ(upRows[1][0], 1); // trunc(0.5 + 0.5)
    EXPECT_EQ(upRows[19][0], 9);
    // 3 rows with the bell: more slots asked for than rows, all still right.
    GrayYResampler bell(new MemoryRows(RgbGrayModel(), 1, Rows{{0}, {90}, {180}}), 9, 3);
    const auto bellRows = allRows(bell, 1);
    ASSERT_EQ(bellRows.size(), 9u);
    EXPECT_EQ(bellRows[0][0], 13); // (0 * 0.75 + 90 * 0.125) / 0.875
    // Output 3 is centred on row 1: 0 * 0.125 + 90 * 0.75 + 180 * 0.125 = 90.
    EXPECT_EQ(bellRows[3][0], 90);
    // 100 onto 10 with the B-spline over a horizontal resampler: every input
    // row read once, rows above the window skipped.
    int pulled = 0;
    auto* x = new GrayXResampler(new MemoryRows(RgbGrayModel(), 4, numbered(4, 100), &pulled), 2, 1);
    GrayYResampler down(x, 10, 4);
    EXPECT_EQ(down.ringSize(), 41);
    const auto downRows = allRows(down, 2);
    EXPECT_EQ(downRows.size(), 10u);
    EXPECT_LE(pulled, 100);
    // Output 5 is centred on source row 5 / 0.1 = 50, and a symmetric window over steadily rising
    // rows averages to its centre. The tolerance of 1 leaves room for rounding in the two passes.
    EXPECT_NEAR(downRows[5][0], 50, 1);
}

TEST(Resamplers, KernelOutsideTheTableDeliversNothing)
{
    // Kinds 9 and 0 lie on either side of the range 1 to 6. A constructor cannot answer null, so
    // the refusal shows as isValid() being false and no rows remaining.
    GrayXResampler x(new MemoryRows(RgbGrayModel(), 4, numbered(4, 3)), 8, 9);
    EXPECT_FALSE(x.isValid());
    EXPECT_EQ(x.rowsRemaining(), 0);
    RgbYResampler y(new MemoryRows(RgbModel(), 4, filled(4, 3, 4)), 8, 0, false);
    EXPECT_FALSE(y.isValid());
    EXPECT_EQ(y.rowsRemaining(), 0);
}

namespace {

// A plain separable filter of the same kernel, for comparison.
std::vector<double> reference(const std::vector<double>& line, int dst, int kind)
{
    std::unique_ptr<Resampler> kernel(createResampler(kind, 0.0));
    const int src = static_cast<int>(line.size());
    const double scale = static_cast<double>(dst) / src;
    // The kernel's reach is held to the length of the line, so for a two-pixel line Lanczos
    // reaches 2 and not 3.
    const double fw = std::min(kernel->support(), static_cast<double>(src));
    const double width = scale < 1 ? fw / scale : fw;
    std::vector<double> out;
    for (int i = 0; i < dst; ++i) {
        const double c = i / scale;
        double acc = 0, sum = 0;
        // The casts cut towards zero, and that matters at the left edge. For the bell, enlarging
        // at c = 0, the first position is trunc(0 - 1.5 + 1) = 0, so the tap at -1 drops out and
        // the sum is 0.75 + 0.125 = 0.875, the same divisor as in the contribution lists tested
        // above. Using floor would bring that tap in.
        for (long j = static_cast<long>(c - width + 1.0); j <= static_cast<long>(c + width); ++j) {
            const double w = scale < 1 ? kernel->filter((c - j) * scale) * scale : kernel->filter(c - j);
            // The library's own mirroredPosition supplies the edge rule, so the comparison is
            // about weights, their scaling and rounding.
            acc += w * line[static_cast<std::size_t>(mirroredPosition(j, src))];
            sum += w;
        }
        // Dividing by the sum makes up for taps lost at an edge, and the clamp catches kernels
        // with negative lobes.
        out.push_back(std::clamp(acc / sum, 0.0, 255.0));
    }
    return out;
}

} // namespace

TEST(Resamplers, RandomImagesMatchAPlainSeparableFilter)
{
    // The fixed seed gives the same images on each run, since the standard defines the sequence of
    // mt19937. One size pair reduces both sides and the other enlarges both.
    std::mt19937 random(25);
    for (int kind = 1; kind <= 6; ++kind) {
        for (auto [w, h, tw, th] : {std::tuple{37, 29, 13, 11}, std::tuple{12, 9, 31, 40}}) {
            Rows rows = filled(w, h, 1);
            for (auto& r : rows)
                for (auto& v : r)
                    v = static_cast<unsigned char>(random() & 0xFF);
            GrayYResampler chain(new GrayXResampler(new MemoryRows(RgbGrayModel(), w, rows), tw, kind), th, kind);
            const auto out = allRows(chain, static_cast<std::size_t>(tw));
            // Horizontal first on doubles, then vertical.
            std::vector<std::vector<double>> across;
            for (const auto& r : rows)
                across.push_back(reference(std::vector<double>(r.begin(), r.end()), tw, kind));
            for (int x = 0; x < tw; ++x) {
                std::vector<double> column;
                for (const auto& r : across)
                    column.push_back(std::floor(r[static_cast<std::size_t>(x)] + 0.5));
                const auto down = reference(column, th, kind);
                for (int y = 0; y < th; ++y)
                    EXPECT_NEAR(out[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)],
                                down[static_cast<std::size_t>(y)], 1.01)
                        << kind << " " << x << "," << y;
            }
        }
    }
}

// Rows to be turned upright by a frame are scaled as the upright rows would
// be: turned after, they are the upright rows scaled, to the level, in every
// frame, grey and colour, through each filter and the nearest pixel, by
// amounts that divide the sides or not. The filters count from the top
// left, so without the frame an axis that runs the other way upright was
// sampled from its other end, and rows that are upright columns had the
// passes' rounding in the other order. The nearest pixel widens a row by
// repeating each pixel in a run: on an even side (42, 26) two and a half
// times gives runs of 3 and 2 that turned back read 2 and 3, and rows that
// are upright columns were picked from their start and widened by runs
// where the upright picture picks rows under their centre.
TEST(ResamplingChain, TurnedRowsScaleAsTheUprightRowsWould)
{
    // The frame that turns a frame's upright rows back to the stored ones.
    constexpr int Back[8] = {0, 1, 2, 3, 4, 6, 5, 7};
    struct Family {
        const char* name;
        std::unique_ptr<DataModel> model;
        int bytesPerPixel; // 0: one bit a pixel
    };
    Family families[3] = {{"grey", std::make_unique<RgbGrayModel>(), 1},
                          {"rgb", std::make_unique<RgbModel>(), 4},
                          {"bitonal", std::make_unique<BitonalModel>(), 0}};
    // One-bit rows are rounded up to whole bytes: 41 pixels take 6 bytes.
    const auto bytesOf = [](int width, int bytesPerPixel) {
        return static_cast<std::size_t>(bytesPerPixel == 0 ? (width + 7) / 8 : width * bytesPerPixel);
    };
    // The bits past a one-bit row's width are no pixels.
    const auto clearPadding = [](Rows& rows, int width) {
        // For 41 pixels the remainder is 1 and the mask 0xFF << 7, cut to a byte, is 0x80, which
        // keeps one bit. Widths that divide by 8 must be skipped: the shift by 8 would give a mask
        // of 0 and wipe eight real pixels.
        if (width % 8)
            for (auto& r : rows)
                r.back() &= static_cast<unsigned char>(0xFF << (8 - width % 8));
    };
    std::mt19937 random(61);
    for (const auto& [w, h] : {std::pair{41, 27}, std::pair{42, 26}}) {
        for (const Family& family : families) {
            SCOPED_TRACE(testing::Message() << family.name << " " << w << "x" << h);
            const bool bits = family.bytesPerPixel == 0;
            const std::size_t rowBytes = bytesOf(w, family.bytesPerPixel);
            Rows upright(static_cast<std::size_t>(h), std::vector<unsigned char>(rowBytes));
            for (auto& r : upright)
                for (auto& v : r)
                    v = static_cast<unsigned char>(random() & 0xFF);
            if (bits)
                clearPadding(upright, w);
            for (int frame = 0; frame < 8; ++frame) {
                SCOPED_TRACE(testing::Message() << "frame " << frame);
                // Frames 4 to 7 exchange rows and columns, so the stored picture is h wide and w
                // high, and the target further down has to be exchanged in the same way.
                const bool turned = frame >= 4;
                const int sw = turned ? h : w;
                // Frames 5 and 6 undo each other and the others undo themselves, so Back[frame]
                // produces the stored rows that frame turns upright again. The round trip is
                // asserted before any scaling, so that later mismatches come from the chain and
                // not from the turning.
                ReorientFilter back(new MemoryRows(*family.model, w, upright), Back[frame]);
                Rows stored = allRows(back, bytesOf(sw, family.bytesPerPixel));
                if (bits)
                    clearPadding(stored, sw);
                ReorientFilter again(new MemoryRows(*family.model, sw, stored), frame);
                Rows round = allRows(again, rowBytes);
                if (bits)
                    clearPadding(round, w);
                ASSERT_EQ(round, upright);
                // The nearest pixel (kind 0, and a change under a tenth; to a
                // seventh and a ninth, where one-bit rows are ORed; widened by
                // runs, two and a half times, by 2.2 and 2.3 and within twice
                // the width, one way and both), the triangle and Mitchell's.
                for (const auto& [kind, tw, th] : {std::tuple{0, 13, 9}, std::tuple{0, 5, 3}, std::tuple{0, 5, 25},
                                                  std::tuple{0, 41, 3}, std::tuple{0, 105, 65}, std::tuple{0, 92, 61},
                                                  std::tuple{0, 105, 9}, std::tuple{0, 13, 65}, std::tuple{0, 60, 38},
                                                  std::tuple{0, 105, 3}, std::tuple{1, 37, 25}, std::tuple{1, 13, 9},
                                                  std::tuple{6, 20, 7}, std::tuple{6, 30, 19}, std::tuple{6, 20, 14},
                                                  std::tuple{1, 6, 4}, std::tuple{6, 41, 13}, std::tuple{6, 20, 27}}) {
                    SCOPED_TRACE(testing::Message() << "kind " << kind << " to " << tw << "x" << th);
                    // The stored target is the upright target seen in stored axes: 13x9 becomes
                    // 9x13 for a turned frame. Only the second chain is told the frame; its result
                    // is then turned upright and compared with the chain built on upright rows.
                    const Size target{tw, th}, storedTarget{turned ? th : tw, turned ? tw : th};
                    std::unique_ptr<RowProviderInterface> want(buildResamplingChain(
                        new MemoryRows(*family.model, w, upright), &target, kind, false, false, false, nullptr));
                    ASSERT_TRUE(want);
                    const int outBytes = want->rowBytes();
                    const bool bitsOut = want->dataModel().modelKind() == 4;
                    RowProviderInterface* reduced =
                        buildResamplingChain(new MemoryRows(*family.model, sw, stored), &storedTarget, kind, false,
                                             false, false, nullptr, frame);
                    ASSERT_TRUE(reduced);
                    ReorientFilter got(reduced, frame);
                    // The pixels, not the bytes that pad a row.
                    const auto pixels = [&](RowProviderInterface& rows) {
                        Rows out = allRows(rows, static_cast<std::size_t>(outBytes));
                        // A one-bit source comes out of the filters as grey with one byte a pixel,
                        // so its 0 bytes per pixel count as 1 here. The nearest pixel keeps one
                        // bit a pixel, and then the packed length applies and the padding bits are
                        // cleared.
                        for (auto& r : out)
                            r.resize(bitsOut ? bytesOf(tw, 0)
                                             : static_cast<std::size_t>(tw * std::max(1, family.bytesPerPixel)));
                        if (bitsOut)
                            clearPadding(out, tw);
                        return out;
                    };
                    EXPECT_EQ(pixels(got), pixels(*want));
                }
            }
        }
    }
}

// A plain image stays plain, to the level, whatever the kernel and the
// size: each position's weights add up to one wherever its taps fall, at
// the edges too, so no row or column comes out darker or lighter.
TEST(Resamplers, APlainImageStaysPlainAtEverySize)
{
    struct Family {
        const char* name;
        std::unique_ptr<DataModel> model;
        int bytesPerPixel; // 0: one bit a pixel
        unsigned char value;
        unsigned char wanted;
    };
    Family families[4] = {
        {"white grey", std::make_unique<RgbGrayModel>(), 1, 255, 255},
        {"mid grey", std::make_unique<RgbGrayModel>(), 1, 128, 128},
        {"white rgb", std::make_unique<RgbModel>(), 4, 255, 255},
        {"white bitonal", std::make_unique<BitonalModel>(), 0, 0xFF, 255},
    };
    const int w = 400, h = 300;
    for (const Family& family : families) {
        SCOPED_TRACE(family.name);
        const int rowBytes = family.bytesPerPixel == 0 ? (w + 7) / 8 : w * family.bytesPerPixel;
        for (int kind = 1; kind <= 6; ++kind)
            for (const double scale : {0.71, 0.63, 0.45, 0.3, 0.18, 0.07, 1.7}) {
                SCOPED_TRACE(testing::Message() << "kind " << kind << " at " << scale);
                const Size target{static_cast<int>(w * scale), static_cast<int>(h * scale)};
                // The fourth argument is false here, and the assertion below then expects a filter
                // at the head for each of these scales. With true, as in the Shapes test, a
                // halving may be done by Scale alone, and a plain image would pass without a
                // weight being used.
                std::unique_ptr<RowProviderInterface> head(buildResamplingChain(
                    new MemoryRows(*family.model, w, filled(rowBytes, h, 1, family.value)), &target, kind, false,
                    false, false, nullptr));
                ASSERT_TRUE(head);
                ASSERT_TRUE(dynamic_cast<YResamplerFilter*>(head.get()) || dynamic_cast<XResampler*>(head.get()))
                    << "no filter ran";
                const int outBytes = head->rowBytes();
                // Model kind 3 is grey with one sample a pixel, which is also what the one-bit
                // family turns into; the colour family has four bytes a pixel.
                const int samples = head->dataModel().modelKind() == 3 ? target.width : 4 * target.width;
                int off = 0, first = -1;
                for (const auto& row : allRows(*head, static_cast<std::size_t>(outBytes)))
                    for (int k = 0; k < samples; ++k)
                        if (k % 4 != 3 || samples == target.width)
                            if (row[static_cast<std::size_t>(k)] != family.wanted && off++ == 0)
                                first = row[static_cast<std::size_t>(k)];
                EXPECT_EQ(off, 0) << "the first off sample " << first;
            }
    }
}

namespace {

// The chain's steps from the head down, by class.
std::vector<std::string> shape(RowProviderInterface* head, RowProviderInterface* source)
{
    std::vector<std::string> out;
    RowProviderInterface* at = head;
    while (at && at != source) {
        // Taken before the step is recorded, because a step that is not an ImageFilter still gets
        // its entry but has no input to follow, so the walk ends there.
        auto* filter = dynamic_cast<ImageFilter*>(at);
        if (dynamic_cast<Scale*>(at)) {
            Size s;
            at->size(s);
            out.push_back("Scale " + std::to_string(s.width) + "x" + std::to_string(s.height));
        } else if (dynamic_cast<XResampler*>(at)) {
            out.push_back("X");
        } else if (dynamic_cast<YResamplerFilter*>(at)) {
            out.push_back("Y");
        } else {
            out.push_back("convert");
        }
        if (!filter)
            break;
        // Every step here has one input; reach it through the chain's rows.
        struct Peek : ImageFilter {
            // Naming the member through the derived class, as &Peek::input, satisfies the access
            // rule for protected members, and the resulting pointer can be applied to any
            // ImageFilter, not just to a Peek.
            static RowProviderInterface* first(ImageFilter* f) { return (f->*(&Peek::input))(0); }
        };
        at = Peek::first(filter);
    }
    // The walk goes from the head to the source; reversing it lists the steps in the order in
    // which rows pass through them.
    return {out.rbegin(), out.rend()};
}

} // namespace

TEST(ResamplingChain, Shapes)
{
    struct Case {
        const char* model;
        Size from, to;
        int kind;
        std::vector<std::string> steps;
        bool null;
    };
    // Changes under a tenth and moderate reductions take a single Scale, even with a filter kind
    // given. A strong reduction is first brought to ten times the target, 1000 to 500 for 50, and
    // then filtered. The large enlargement filters first and leaves the last stretch to Scale.
    // Samples of 64 bits are refused with null.
    const Case cases[] = {
        {"rgb", {1000, 1000}, {1000, 1000}, 2, {}, false},
        {"rgb", {1000, 1000}, {1050, 960}, 2, {"Scale 1050x960"}, false},
        {"rgb", {1000, 1000}, {500, 400}, 2, {"Scale 500x400"}, false},
        {"rgb", {1000, 1000}, {50, 50}, 2, {"Scale 500x500", "X", "Y"}, false},
        {"rgb", {2000, 100}, {20, 1}, 5, {"Scale 20x1"}, false},
        {"rgb", {100, 100}, {2000, 2000}, 1, {"Y", "X", "Scale 2000x2000"}, false},
        {"bitonal", {100, 100}, {400, 500}, 1, {"X", "Y"}, false},
        {"gray", {20, 20}, {2, 2}, 5, {"Scale 2x2"}, false},
        {"plain64", {1000, 1000}, {50, 50}, 2, {}, true},
        {"gray", {100, 100}, {40, 40}, 0, {"Scale 40x40"}, false},
    };
    for (const Case& c : cases) {
        std::unique_ptr<DataModel> model;
        int bytes = 4;
        if (std::string(c.model) == "rgb") {
            model.reset(new RgbModel);
        } else if (std::string(c.model) == "bitonal") {
            model.reset(new BitonalModel);
            bytes = 1;
        } else if (std::string(c.model) == "gray") {
            model.reset(new RgbGrayModel);
            bytes = 1;
        } else {
            model.reset(new DataModel(DataModel::plain(1, 4, 64)));
            bytes = 8;
        }
        auto* source = new CountedRows(*model, c.from.width, filled(c.from.width, c.from.height, bytes));
        // The chain takes over the source whatever the outcome: on null it has already been
        // deleted, so it must not be touched or deleted again here.
        RowProviderInterface* head = buildResamplingChain(source, &c.to, c.kind, true, false, false, nullptr);
        if (c.null) {
            EXPECT_EQ(head, nullptr);
            EXPECT_EQ(gAlive, 0) << "the source was not released";
            continue;
        }
        ASSERT_TRUE(head);
        auto steps = shape(head, source);
        // The cases list resampling steps only, so pixel conversions are taken out before the
        // comparison.
        steps.erase(std::remove(steps.begin(), steps.end(), "convert"), steps.end());
        EXPECT_EQ(steps, c.steps) << c.from.width << " to " << c.to.width << "x" << c.to.height;
        Size out;
        head->size(out);
        EXPECT_EQ(out.width, c.to.width);
        EXPECT_EQ(out.height, c.to.height);
        if (std::string(c.model) == "bitonal") {
            EXPECT_EQ(head->dataModel().modelKind(), 3);
        }
        // With nothing to do the chain may hand back the source itself. Otherwise deleting the
        // head has to release each step below it down to the source, which the count then
        // confirms.
        if (head != source)
            delete head;
        else
            delete source;
        EXPECT_EQ(gAlive, 0);
    }
}

TEST(ResamplingChain, FloatSamplesTreatZeroAsNoData)
{
    Rows rows = filled(40, 40, 4);
    const float five = 5.0f;
    // Every second column is 5 and the rest 0. If zeros counted as samples, the triangle's weights
    // 0.25, 0.5, 0.25 over 0, 5, 0 would give 2.5, so a value other than 0 or 5 shows that they
    // were blended in.
    for (auto& r : rows)
        for (int x = 0; x < 40; x += 2)
            std::memcpy(r.data() + 4 * x, &five, 4);
    Size target{20, 20};
    std::unique_ptr<RowProviderInterface> head(buildResamplingChain(
        new MemoryRows(DataModel::plain(3, 3, 32), 40, rows), &target, 1, true, false, false, nullptr));
    ASSERT_TRUE(head);
    for (const auto& row : allRows(*head, 80)) {
        for (int x = 0; x < 20; ++x) {
            float v;
            std::memcpy(&v, row.data() + 4 * x, 4);
            EXPECT_TRUE(v == 0.0f || v == 5.0f) << v;
        }
    }
    // A no-data value over rows that are not float samples: null.
    const float zero = 0.0f;
    EXPECT_EQ(buildResamplingChain(new CountedRows(RgbGrayModel(), 4, numbered(4, 4)), &target, 1, true, false,
                                   false, &zero),
              nullptr);
    EXPECT_EQ(gAlive, 0);
}
