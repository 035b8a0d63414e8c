/*
 * Checks the filters that turn rows of one colour model into another, and the single-pixel
 * conversion that has to agree with them. Many tests wrap literal rows in MemoryRows, let
 * convertRows pick a filter through converted, pull the output with allRows and compare bytes;
 * others build one filter class directly. The exhaustive tests work out the expected bytes with
 * plain scalar loops and, for grey and bitonal output, repeat the comparison at several vector
 * widths. That width is a shared setting, put back afterwards.
 */
#include "tegula/ColorConversion.h"

#include "tests/tegula/support/MemoryRows.h"
#include "tests/tegula/support/TegulaTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>

using namespace Tegula;
using namespace TegulaTest;

namespace {

using Rows = std::vector<std::vector<unsigned char>>;

// On success the returned filter reads from source, so source is deleted here only when
// convertRows gives null. A test can then pass a fresh MemoryRows without keeping a pointer to it.
std::unique_ptr<RowProviderInterface> converted(RowProviderInterface* source, const DataModel& target)
{
    RowProviderInterface* result = convertRows(source, target);
    if (!result)
        delete source;
    return std::unique_ptr<RowProviderInterface>(result);
}

// Entries hold red in the lowest byte, then green, blue and alpha at the top, so 0xFF0000FF is
// opaque red. The entry count follows the vector, so a table may have just two colours.
RgbPaletteModel palette(std::vector<std::uint32_t> entries)
{
    return RgbPaletteModel(8, static_cast<int>(entries.size()), entries.data());
}

// Runs check once with each width of vector rows the filters may pick (the
// processor's own limit still holds), the widest again at the end.
template <class Check>
void atEveryVectorWidth(Check check)
{
    // A destructor does the restoring, so a check that throws cannot leave a narrower width set
    // for the tests that follow.
    struct Widest {
        ~Widest() { setWidestVectorRows(512); }
    } restore;
    for (const int bits : {512, 256, 128, 0}) {
        SCOPED_TRACE(testing::Message() << "vector rows of " << bits << " bits");
        setWidestVectorRows(bits);
        check();
    }
}

} // namespace

TEST(ColourConversion, GreyValues)
{
    // 20 * 0.587 + 10 * 0.299 + 30 * 0.114 is 18.15, which rounds to 18.
    EXPECT_EQ(greyOf(10, 20, 30), 18);
    EXPECT_EQ(greyOf(255, 255, 255), 255);
    EXPECT_EQ(greyOf(0, 0, 0), 0);
    auto grey = converted(new MemoryRows(RgbModel(24), 2, {{10, 20, 30, 255, 255, 255, 255, 0}}), RgbGrayModel());
    ASSERT_TRUE(grey);
    EXPECT_NE(dynamic_cast<RgbToGray*>(grey.get()), nullptr);
    EXPECT_EQ(allRows(*grey, 2), (Rows{{18, 255}}));
}

TEST(ColourConversion, BitRowsPackAndExpand)
{
    // Levels above 127 become 1 bits, the first pixel in the highest bit: 0 128 127 255 200 0 0 0
    // gives 01011000, or 0x58. The last two pixels, 129 and 1, give 10 and six zero padding bits,
    // 0x80.
    auto packed = converted(new MemoryRows(RgbGrayModel(), 10, {{0, 128, 127, 255, 200, 0, 0, 0, 129, 1}}),
                            BitonalModel());
    ASSERT_TRUE(packed);
    // Grey to bitonal goes through the grey model's own conversion.
    EXPECT_NE(dynamic_cast<ConvertGrayTo*>(packed.get()), nullptr);
    EXPECT_EQ(allRows(*packed, 2), (Rows{{0x58, 0x80}}));

    auto expanded = converted(new MemoryRows(BitonalModel(), 10, {{0xA5, 0xC0}}), RgbGrayModel());
    ASSERT_TRUE(expanded);
    EXPECT_EQ(allRows(*expanded, 10), (Rows{{255, 0, 255, 0, 0, 255, 0, 255, 255, 255}}));

    auto direct = std::make_unique<GrayToBitonal>(new MemoryRows(RgbGrayModel(), 8, {{255, 0, 0, 0, 0, 0, 0, 200}}));
    EXPECT_EQ(allRows(*direct, 1), (Rows{{0x81}}));

    auto rgb = converted(new MemoryRows(BitonalModel(), 2, {{0x80}}), RgbModel());
    EXPECT_EQ(allRows(*rgb, 8), (Rows{{255, 255, 255, 255, 0, 0, 0, 255}}));
    EXPECT_EQ(rgb->dataModel().bitsUsedPerPixel(), 32);
}

TEST(ColourConversion, AlphaDecidesTheBitsUsed)
{
    RgbGrayModel greyWithHole;
    greyWithHole.setLevelAlpha(7, 0);
    auto rgb = converted(new MemoryRows(greyWithHole, 2, {{7, 9}}), RgbModel());
    ASSERT_TRUE(rgb);
    EXPECT_EQ(rgb->dataModel().bitsUsedPerPixel(), 32);
    EXPECT_EQ(allRows(*rgb, 8), (Rows{{7, 7, 7, 0, 9, 9, 9, 255}}));

    // With alpha 0xFF in all four entries the result counts 24 bits as used, yet the pixel still
    // takes four bytes, the last one 255.
    auto opaque = converted(new MemoryRows(palette({0xFF000000, 0xFF0000FF, 0xFF00FF00, 0xFFFF0000}), 1, {{1}}),
                            RgbModel());
    EXPECT_EQ(opaque->dataModel().bitsUsedPerPixel(), 24);
    EXPECT_EQ(allRows(*opaque, 4), (Rows{{255, 0, 0, 255}}));
    auto seeThrough = converted(new MemoryRows(palette({0xFF000000, 0x800000FF}), 1, {{1}}), RgbModel());
    EXPECT_EQ(seeThrough->dataModel().bitsUsedPerPixel(), 32);

    // Red 255 gives 255 * 0.299 = 76.2, so level 76. A grey row has one byte per pixel and no room
    // for alpha, so the entry's 0x80 moves to that level in the result's model.
    auto grey = converted(new MemoryRows(palette({0xFF000000, 0x800000FF}), 2, {{1, 0}}), RgbGrayModel());
    ASSERT_TRUE(grey);
    EXPECT_EQ(allRows(*grey, 2), (Rows{{76, 0}}));
    EXPECT_EQ(static_cast<const RgbGrayModel&>(grey->dataModel()).levelAlpha(76), 0x80);
}

TEST(ColourConversion, WhichConversionsExist)
{
    const RgbModel rgb;
    const RgbGrayModel grey;
    const BitonalModel bitonal;
    const RgbPaletteModel colours = palette({0xFF000000, 0xFFFFFFFF});
    struct Row {
        const DataModel* from;
        const DataModel* to;
        bool exists;
    } table[] = {{&rgb, &grey, true},       {&rgb, &colours, false},  {&rgb, &bitonal, false},
                 {&colours, &rgb, true},     {&colours, &grey, true},  {&colours, &bitonal, false},
                 {&grey, &rgb, true},        {&grey, &colours, true},  {&grey, &bitonal, true},
                 {&bitonal, &rgb, true},     {&bitonal, &grey, true},  {&bitonal, &colours, true}};
    for (const Row& row : table) {
        const int width = 2;
        std::vector<unsigned char> bytes(16, 0);
        auto result = converted(new MemoryRows(*row.from, width, {bytes}), *row.to);
        EXPECT_EQ(result != nullptr, row.exists) << row.from->modelKind() << " to " << row.to->modelKind();
        if (result) {
            EXPECT_EQ(result->dataModel().modelKind(), row.to->modelKind());
            EXPECT_EQ(allRows(*result, 1).size(), 1u);
        }
    }
}

TEST(ColourConversion, PixelsFollowTheRows)
{
    auto bits = converted(new MemoryRows(RgbGrayModel(), 2, {{200, 10}}), BitonalModel());
    auto* filter = dynamic_cast<ImageFilter*>(bits.get());
    ASSERT_NE(filter, nullptr);
    // Type 6 is a grey pixel here and type 5 a bitonal one. convertPixel rewrites type and value
    // in place; 200 is above 127 and becomes 1.
    ImagePixel key(6);
    key.value[0] = 200;
    filter->convertPixel(key);
    EXPECT_EQ(key.type, 5);
    EXPECT_EQ(key.value[0], 1);
    EXPECT_EQ(allRows(*bits, 1), (Rows{{0x80}}));

    // Through a chain of two filters: palette to grey, then grey to bitonal.
    RowProviderInterface* chain = new ConvertPaletteTo(new MemoryRows(palette({0xFF000000, 0xFFFFFFFF}), 2, {{1, 0}}), 3);
    chain = new GrayToBitonal(chain);
    ImagePixel index(7);
    index.value[0] = 1;
    // Both steps have to run: index 1 is looked up as white, 255, which becomes bit 1. Applying
    // the threshold to the index itself would give 0.
    static_cast<ImageFilter*>(chain)->convertPixel(index);
    EXPECT_EQ(index.type, 5);
    EXPECT_EQ(index.value[0], 1);
    EXPECT_EQ(allRows(*chain, 1), (Rows{{0x80}}));
    delete chain;

    ImagePixel colour(8);
    colour.value[0] = 10, colour.value[1] = 20, colour.value[2] = 30;
    RgbToGray toGrey(new MemoryRows(RgbModel(), 1, {{10, 20, 30, 255}}));
    toGrey.convertPixel(colour);
    EXPECT_EQ(colour.type, 6);
    EXPECT_EQ(colour.value[0], 18);
}

TEST(ColourConversion, EachInputRowIsReadOnce)
{
    int pulled = 0;
    // The source counts the rows pulled from it. Four rows and a count of 4 show that no row is
    // fetched twice.
    ConvertToGray grey(new MemoryRows(RgbModel(), 1, {{1, 1, 1, 0}, {2, 2, 2, 0}, {3, 3, 3, 0}, {4, 4, 4, 0}}, &pulled),
                       1);
    EXPECT_EQ(allRows(grey, 1), (Rows{{1}, {2}, {3}, {4}}));
    EXPECT_EQ(pulled, 4);
    EXPECT_EQ(grey.rowsRemaining(), 0);
}

TEST(ColourConversion, TheConvertingAddInputReplacesThePointer)
{
    class Sink : public ImageFilter {
    public:
        void getNextRow(DataBuffer& row) override { input(0)->getNextRow(row); }
        int rowsRemaining() const override { return input(0)->rowsRemaining(); }
        using ImageFilter::addInput;
    };
    Sink sink;
    RowProviderInterface* rgb = new MemoryRows(RgbModel(), 1, {{1, 2, 3, 4}});
    RowProviderInterface* original = rgb;
    // The pointer is passed by reference: on success rgb names the new filter, which sits between
    // the source and the sink, and the test no longer deletes it.
    EXPECT_TRUE(sink.addInput(rgb, RgbGrayModel()));
    EXPECT_NE(rgb, original);
    EXPECT_NE(dynamic_cast<RgbToGray*>(rgb), nullptr);

    RowProviderInterface* colours = new MemoryRows(RgbModel(), 1, {{1, 2, 3, 4}});
    EXPECT_FALSE(sink.addInput(colours, BitonalModel()));
    delete colours; // still the caller's
    auto e = caught<ImageFilterException>([] { ConvertBitonalTo(new MemoryRows(RgbModel(), 1, {{0, 0, 0, 0}}), 3); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->code(), 1);
}

TEST(ColourConversion, TheFastGreyValueIsTheFormulaForEveryColour)
{
    for (int r = 0; r < 256; ++r)
        for (int g = 0; g < 256; ++g)
            for (int b = 0; b < 256; ++b) {
                // Adding 0.5 before the cast rounds to nearest. For colours whose exact sum ends
                // in .5, the order of the floating-point additions can decide the result, so
                // reordering these terms may change the expected level.
                const int formula = static_cast<int>(g * 0.587 + r * 0.299 + b * 0.114 + 0.5);
                const auto fast = greyOf(static_cast<unsigned char>(r), static_cast<unsigned char>(g),
                                         static_cast<unsigned char>(b));
                if (fast != formula)
                    FAIL() << r << " " << g << " " << b << ": " << int{fast} << " not " << formula;
            }
}

TEST(ColourConversion, GreyRowsMatchTheGreyValueForEveryColour)
{
    // One row per red level holding every green and blue, then short rows of
    // every width past two of the widest blocks, so every tail is seen.
    Rows rows(256, std::vector<unsigned char>(4u << 16));
    for (int r = 0; r < 256; ++r)
        for (int i = 0; i < (1 << 16); ++i) {
            // Pixel 0x1234 has green 0x12 and blue 0x34. The alpha byte varies too, since the grey
            // level must not depend on it.
            unsigned char* p = rows[static_cast<std::size_t>(r)].data() + 4 * i;
            p[0] = static_cast<unsigned char>(r), p[1] = static_cast<unsigned char>(i >> 8);
            p[2] = static_cast<unsigned char>(i), p[3] = static_cast<unsigned char>(i * 7);
        }
    atEveryVectorWidth([&] {
        auto grey = converted(new MemoryRows(RgbModel(), 1 << 16, rows), RgbGrayModel());
        ASSERT_TRUE(grey);
        const Rows out = allRows(*grey, 1u << 16);
        // FAIL leaves just this lambda, at the first wrong pixel; the remaining vector widths
        // still run.
        for (int r = 0; r < 256; ++r)
            for (int i = 0; i < (1 << 16); ++i)
                if (out[static_cast<std::size_t>(r)][static_cast<std::size_t>(i)] !=
                    greyOf(static_cast<unsigned char>(r), static_cast<unsigned char>(i >> 8),
                           static_cast<unsigned char>(i)))
                    FAIL() << r << " " << (i >> 8) << " " << (i & 255);

        for (int width = 1; width <= 200; ++width) {
            std::vector<unsigned char> row(4 * static_cast<std::size_t>(width));
            // 83 is odd, so the bytes run through all 256 values before repeating, and the width
            // term shifts the pattern from one row to the next.
            for (std::size_t i = 0; i < row.size(); ++i)
                row[i] = static_cast<unsigned char>(i * 83 + static_cast<std::size_t>(width) * 29);
            std::vector<unsigned char> expected(static_cast<std::size_t>(width));
            for (int x = 0; x < width; ++x)
                expected[static_cast<std::size_t>(x)] = greyOf(row[4u * x], row[4u * x + 1], row[4u * x + 2]);
            auto short_ = std::make_unique<ConvertToGray>(new MemoryRows(RgbModel(), width, {row}), 1);
            EXPECT_EQ(allRows(*short_, static_cast<std::size_t>(width)), Rows{expected}) << width;
        }
    });
}

TEST(ColourConversion, BitonalRowsOfEveryWidth)
{
    // Past two of the widest blocks, with every tail: a row of the levels on
    // both sides of the threshold and a row of random levels.
    atEveryVectorWidth([] {
        // Seeded inside the lambda so that each vector width gets the same random rows and a
        // failure can be repeated.
        std::mt19937 random(72);
        for (int width = 1; width <= 1100; ++width) {
            Rows rows(2, std::vector<unsigned char>(static_cast<std::size_t>(width)));
            const unsigned char levels[] = {0, 127, 128, 255, 1, 200, 126, 129, 64};
            for (int x = 0; x < width; ++x) {
                // 5 and 9 share no factor, so nine neighbouring pixels take all nine levels, and
                // width moves the start: at width 10 the row begins 127, 126, 128.
                rows[0][static_cast<std::size_t>(x)] = levels[(x * 5 + width) % 9];
                rows[1][static_cast<std::size_t>(x)] = static_cast<unsigned char>(random());
            }
            // Rounded up to whole bytes: width 10 needs 2, and pixel 9 sets 0x80 >> 1, or 0x40, in
            // byte 1. Bits past the width stay 0 here, so the filters must leave theirs 0 as well.
            Rows expected(2, std::vector<unsigned char>(static_cast<std::size_t>((width + 7) / 8)));
            for (std::size_t r = 0; r < 2; ++r)
                for (int x = 0; x < width; ++x)
                    if (rows[r][static_cast<std::size_t>(x)] > 127)
                        expected[r][static_cast<std::size_t>(x / 8)] |= static_cast<unsigned char>(0x80 >> (x % 8));
            auto viaGrey = converted(new MemoryRows(RgbGrayModel(), width, rows), BitonalModel());
            ASSERT_TRUE(viaGrey);
            EXPECT_EQ(allRows(*viaGrey, expected[0].size()), expected) << width;
            auto direct = std::make_unique<GrayToBitonal>(new MemoryRows(RgbGrayModel(), width, rows));
            EXPECT_EQ(allRows(*direct, expected[0].size()), expected) << width;
        }
    });
}

TEST(ColourConversion, PaletteRowsOfEveryIndex)
{
    std::vector<std::uint32_t> entries(256);
    // Multiples of 0x030507 give each index its own colour, so a wrong lookup shows. From index 85
    // on the product carries into the top byte, but the OR keeps alpha at 0xFF.
    for (std::uint32_t i = 0; i < 256; ++i)
        entries[i] = 0xFF000000u | (i * 0x00030507u);
    // Every index, then short rows for each tail past whole steps.
    for (const std::size_t width : {256 + 3, 1, 2, 3, 4, 5, 6, 7}) {
        std::vector<unsigned char> row(width);
        // Indices count down from 255 and wrap: width 259 covers 255 to 0 and then 255, 254, 253.
        for (std::size_t i = 0; i < row.size(); ++i)
            row[i] = static_cast<unsigned char>(255 - i);
        std::vector<unsigned char> expected;
        // Bytes come out lowest first, so entry 1, 0xFF030507, becomes 7, 5, 3, 255.
        for (const unsigned char index : row)
            for (int k = 0; k < 4; ++k)
                expected.push_back(static_cast<unsigned char>(entries[index] >> (8 * k)));
        auto rgb = converted(new MemoryRows(palette(entries), static_cast<int>(row.size()), {row}), RgbModel());
        ASSERT_TRUE(rgb);
        EXPECT_EQ(allRows(*rgb, expected.size()), Rows{expected}) << width;
    }
}
