/*
 * Covers how rows are pulled through providers and filters, and how colour models are built,
 * compared and copied. A request for a row travels from the filter to its input provider and on to
 * the iterator that produces the bytes. A filter gets its inputs first and is then initialised
 * once; its size and row length are refused before that. The colour model tests need no rows and
 * check entry counts, range limits, alpha and clones.
 */
#include "tegula/RowProvider.h"

#include "tegula/ColorModels.h"
#include "tegula/DataBuffer.h"
#include "tegula/ImageFileInterface.h"
#include "tests/tegula/support/TegulaTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

using namespace Tegula;
using TegulaTest::caught;

namespace {

// Rows 0, 1, 2 ... each filled with its number; counts the iterator's calls.
class CountingRows : public RowIteratorInterface {
public:
    // The optional counter belongs to the caller, so it can be read while the iterator is held
    // inside a provider. It must outlive the iterator.
    CountingRows(int height, int width, int* advanced = nullptr) : _height(height), _width(width), _advanced(advanced) {}
    int rowBytes() const override { return _width; }
    void readRow(DataBuffer& row) override { std::memset(row.data(), _row, static_cast<std::size_t>(_width)); }
    // Returns true even past the last row, so a reader has to take the end from height and not
    // from this result.
    bool nextRow() override
    {
        ++_row;
        if (_advanced)
            ++*_advanced;
        return true;
    }
    int height() const override { return _height; }
    int width() const override { return _width; }
    void start() override { _row = 0; }
    void finish() override {}

private:
    int _height, _width;
    int* _advanced;
    int _row = 0;
};

// A minimal filter that passes rows and the remaining count straight through from input 0. Rows
// are not scaled, so a filter initialised wider than its input still delivers just the input's
// pixels.
class TestFilter : public ImageFilter {
public:
    void getNextRow(DataBuffer& row) override { input(0)->getNextRow(row); }
    int rowsRemaining() const override { return input(0)->rowsRemaining(); }
    using ImageFilter::addInput;
    using ImageFilter::init;
    using ImageFilter::input;
};

// Height comes first here, while the sizes given to init start with the width: greyRows(2, 4)
// matches {4, 2}.
RowProviderInterface* greyRows(int height, int width)
{
    return new ReadRowProviderImp(new CountingRows(height, width), RgbGrayModel());
}

// Joins code and message into one string, so a single comparison checks both. An empty result
// means that no ImageFilterException was caught.
template <class Action>
std::string filterFailure(Action&& action)
{
    auto e = caught<ImageFilterException>(action);
    return e ? std::to_string(e->code()) + " " + toUtf8(e->message()) : "";
}

} // namespace

TEST(ReadRowProvider, AdvancesTheIteratorBetweenRowsOnly)
{
    int advanced = 0;
    ReadRowProviderImp rows(new CountingRows(3, 5, &advanced), RgbGrayModel());
    EXPECT_EQ(rows.rowsRemaining(), 3);
    EXPECT_EQ(rows.rowBytes(), 8);
    DataBuffer buffer(rows.rowBytes());
    for (int i = 0; i < 3; ++i) {
        rows.getNextRow(buffer);
        EXPECT_EQ(buffer.data()[0], i);
    }
    // The iterator starts on row 0, so three rows need two steps. A third would move it past the
    // last row.
    EXPECT_EQ(advanced, 2);
    EXPECT_EQ(rows.rowsRemaining(), 0);
    EXPECT_EQ(rows.dataModel().modelKind(), 3);
    int first = -1, count = -1;
    EXPECT_TRUE(rows.nextSpan(first, count));
    EXPECT_EQ(count, 5);
    EXPECT_FALSE(rows.hasSpans());
}

TEST(ImageFilter, InitProtocol)
{
    {
        TestFilter filter;
        Size size;
        EXPECT_EQ(filterFailure([&] { filter.size(size); }), "0 Init has not been called");
        EXPECT_EQ(filterFailure([&] { filter.rowBytes(); }), "0 Init has not been called");
        EXPECT_EQ(filterFailure([&] { filter.init({1, 1}); }), "1 No valid inputs");
        EXPECT_EQ(filterFailure([&] { filter.input(0); }), "1 No valid inputs");
        EXPECT_FALSE(filter.isValid());
    }
    {
        TestFilter filter;
        RowProviderInterface* a = greyRows(2, 4);
        RowProviderInterface* b = greyRows(2, 4);
        filter.addInput(a);
        filter.addInput(b);
        // With two inputs, init has to be told the model. The failed call does not count as
        // initialisation: the next one succeeds, and only the one after it reports code 4.
        EXPECT_EQ(filterFailure([&] { filter.init({4, 2}); }), "3 Too many connected inputs");
        filter.init({4, 2}, RgbModel());
        EXPECT_EQ(filterFailure([&] { filter.init({4, 2}, RgbModel()); }), "4 Init has already been called");
        EXPECT_EQ(filter.dataModel().modelKind(), 1);
        EXPECT_EQ(filter.rowBytes(), 16);
        EXPECT_TRUE(filter.isValid());
    }
}

TEST(ImageFilter, InputsGrowByFiveAndSpansFollowASingleInputOfTheSameSize)
{
    TestFilter filter;
    RowProviderInterface* none = nullptr;
    EXPECT_FALSE(filter.addInput(none));
    // The sixth input is one more than the first five slots hold, so the capacity becomes 10. The
    // null refused above took no slot.
    for (int i = 0; i < 6; ++i) {
        RowProviderInterface* input = greyRows(1, 1);
        EXPECT_TRUE(filter.addInput(input));
    }
    EXPECT_EQ(filter.inputCount(), 6);
    EXPECT_EQ(filter.inputCapacity(), 10);

    TestFilter resized;
    RowProviderInterface* input = greyRows(3, 4);
    resized.addInput(input);
    // The output is 8 wide and the input 4, so the input's spans do not apply and the filter
    // reports one span over its own full width.
    resized.init({8, 3});
    int first = -1, count = -1;
    EXPECT_FALSE(resized.hasSpans());
    EXPECT_TRUE(resized.nextSpan(first, count));
    EXPECT_EQ(first, 0);
    EXPECT_EQ(count, 8);
    EXPECT_EQ(resized.spanCount(), 1);
    DataBuffer buffer(resized.rowBytes());
    resized.getNextRow(buffer);
    EXPECT_EQ(resized.rowsRemaining(), 2);
}

TEST(ColorModels, ConstructionRules)
{
    EXPECT_EQ(RgbModel(16).bitsUsedPerPixel(), 32);
    EXPECT_EQ(RgbModel(24).bitsUsedPerPixel(), 24);
    EXPECT_EQ(RgbModel().pixelType(), 8);

    // With one argument or two, the first is a number of entries, raised to at least 2 and cut at
    // 256. With three it is the bit depth, and 4 bits cut the 100 entries below to 16.
    RgbPaletteModel one(1);
    EXPECT_EQ(one.entryCount(), 2);
    EXPECT_EQ(one.bitsUsedPerPixel(), 2);
    EXPECT_EQ(RgbPaletteModel(300).entryCount(), 256);
    const std::uint32_t e[2] = {0xFF112233u, 0xFF445566u};
    // The count of 1 means that only e[0] is taken. The entry added to reach two is the grey
    // 0xFF808080, not e[1].
    RgbPaletteModel single(1, e);
    std::uint32_t out[2] = {};
    single.getEntries(0, 2, out);
    EXPECT_EQ(out[0], 0xFF112233u);
    EXPECT_EQ(out[1], 0xFF808080u);
    std::vector<std::uint32_t> many(100, 0xFF010203u);
    EXPECT_EQ(RgbPaletteModel(4, 100, many.data()).entryCount(), 16);

    EXPECT_EQ(RgbGrayModel().modelKind(), 3);
    EXPECT_EQ(RgbGrayModel().pixelType(), 6);
    EXPECT_EQ(BitonalModel().modelKind(), 4);
    EXPECT_EQ(BitonalModel().dataType(), 0);
    EXPECT_EQ(BitonalModel().pixelType(), 5);
}

TEST(ColorModels, PaletteAccessLimitsAndComparison)
{
    std::vector<std::uint32_t> entries(16, 0xFF000000u);
    RgbPaletteModel palette(8, 16, entries.data());
    std::uint32_t six[7] = {1, 2, 3, 4, 5, 6, 7};
    // Writing is limited by the 256 entries that 8 bits can address, not by the 16 in use: 250 + 6
    // = 256 passes, 250 + 7 = 257 fails. Reading is limited by the entry count, so 10 + 7 = 17
    // fails.
    palette.setEntries(250, 6, six);
    EXPECT_EQ(palette.entryCount(), 16);
    auto set = caught<RgbPaletteModelException>([&] { palette.setEntries(250, 7, six); });
    ASSERT_TRUE(set);
    EXPECT_EQ(toUtf8(set->message()), "Attempt to set invalid palette entries");
    EXPECT_EQ(set->code(), 0);
    auto get = caught<RgbPaletteModelException>([&] { palette.getEntries(10, 7, six); });
    ASSERT_TRUE(get);
    EXPECT_EQ(toUtf8(get->message()), "Attempt to get invalid palette entries");

    std::vector<std::uint32_t> alpha = entries, colour = entries;
    alpha[3] = 0x00000000u; // differs only in alpha
    // Alpha differs here as well, but comparison ignores it, so the inequality must come from the
    // lowest colour byte.
    colour[3] = 0x00000001u;
    // Models compare as data models, the operand the operators take.
    const RgbPaletteModel mine(8, 16, entries.data()), alphaOnly(8, 16, alpha.data()), other(8, 16, colour.data());
    const DataModel& model = mine;
    EXPECT_TRUE(model == static_cast<const DataModel&>(alphaOnly));
    EXPECT_TRUE(model != static_cast<const DataModel&>(other));

    RgbGrayModel a, b;
    b.setLevelAlpha(7, 0);
    EXPECT_TRUE(a == b);
    // Equality says nothing about level alpha, so a clone that lost it would still compare equal.
    // That is why the copy's alpha is read directly.
    std::unique_ptr<DataModel> copy(b.clone());
    EXPECT_EQ(static_cast<RgbGrayModel*>(copy.get())->levelAlpha(7), 0);
    BitonalModel bitonal;
    bitonal.setLevelAlpha(1, 9);
    std::unique_ptr<DataModel> bitonalCopy(bitonal.clone());
    EXPECT_EQ(static_cast<BitonalModel*>(bitonalCopy.get())->levelAlpha(1), 9);
    EXPECT_EQ(bitonalCopy->modelKind(), 4);
    std::unique_ptr<DataModel> paletteCopy(palette.clone());
    EXPECT_TRUE(*paletteCopy == palette);
}
