/*
 * Checks an image laid over memory that the caller supplies, by comparing the raw bytes of that
 * memory with expected pixels. Still couples a zeroed buffer with an image, and its grid() decodes
 * the buffer directly, so a paste, blend or clear is judged without going through read(). Sources
 * come from pattern() or from literal MemoryRows. Refusals are compared as a code followed by a
 * message, with "none" for no exception. The progress test shares the fixture's session and sets
 * its monitor back to null after each operation.
 */
#include "tegula/StaticImage.h"

#include "tegula/ColorModels.h"
#include "tegula/ImageContext.h"
#include "tests/tegula/support/ImageTestSupport.h"

#include <gtest/gtest.h>

#include <memory>

using namespace Tegula;
using namespace TegulaTest;

namespace {

using Rows = std::vector<std::vector<unsigned char>>;

// A static image over its own buffer of stride rowBytes (or the given one).
struct Still {
    // The parameter hides the member, so this->stride is needed to get the value after the zero
    // default is resolved. One RgbModel(32) pixel gets a stride of 8 from rowBytes, not 4, which
    // is why some tests below compare padding bytes or cut them off.
    Still(int w, int h, const DataModel& model, int stride = 0)
        : stride(stride ? stride : DataModel::rowBytes(unsigned(w), model.dataType())),
          bytes(std::size_t(this->stride) * h)
    {
        // The image works in this memory from here on. bytes must keep its size, since a
        // reallocation would leave the image with a stale pointer.
        image.construct(bytes.data(), std::int64_t(bytes.size()), this->stride, {w, h}, model);
    }
    Grid grid(int dataType) const
    {
        // Rows are found by stride and pixels by data type, so padding stays out of the grid and a
        // stride of 83 bytes works like one of 80.
        const Size s = image.size();
        Grid g(s.width, s.height, dataType);
        for (int y = 0; y < s.height; ++y)
            for (int x = 0; x < s.width; ++x)
                g.at(x, y) = Grid::get(bytes.data() + std::size_t(y) * stride, x, dataType);
        return g;
    }
    // The order matters: members are initialised as declared, so stride is ready when bytes is
    // sized, and image is destroyed before the buffer it uses.
    int stride;
    std::vector<unsigned char> bytes;
    StaticImage image;
};

class StaticImageTest : public ImageSessionTest {};

} // namespace

TEST_F(StaticImageTest, ConstructionChecksBufferSizeAndStride)
{
    // 400 is exactly 10 rows of 10 four-byte pixels at stride 40, so a stride of 39 and a size of
    // 399 each miss by one byte.
    std::vector<unsigned char> bytes(400);
    const RgbModel rgb(32);
    struct Case {
        void* buffer;
        std::int64_t bytes;
        int stride;
        Size size;
        std::string expected;
    } cases[] = {
        {nullptr, 400, 40, {10, 10}, "7 TiledImage::construct"},
        {bytes.data(), 400, 40, {0, 10}, "2 TiledImage::construct"},
        {bytes.data(), 400, 39, {10, 10}, "6 TiledImage::construct:: The set row stride is insufficient for a row of data."},
        {bytes.data(), 399, 40, {10, 10}, "5 TiledImage::construct:: Allocated buffer is too small for the image"},
        {bytes.data(), 400, 40, {10, 10}, "none"},
    };
    for (const Case& c : cases) {
        StaticImage image;
        EXPECT_EQ(failure<ImageConstructionException>([&] { image.construct(c.buffer, c.bytes, c.stride, c.size, rgb); }),
                  c.expected);
    }
    StaticImage image;
    ASSERT_EQ(image.construct(bytes.data(), 400, 40, {10, 10}, rgb), &image);
    EXPECT_TRUE(image.isConstructed() && image.isStaticBuffer() && !image.isModified());
    EXPECT_EQ(image.clearColor().type, 8);
    // The whole image counts as a single tile, so the tile is as wide as the image.
    EXPECT_EQ(image.tileSize().width, 10);
    std::int32_t rows = 0, columns = 0;
    EXPECT_EQ(image.tileCount(rows, columns), 1);
    // A clear colour must have the type the image reports for its own, 8 for RgbModel(32).
    EXPECT_EQ(failure<ImageException>([&] { image.setClearColor(ImagePixel(6)); }), "4 StaticImage::setClearColor");
    image.setClearColor(ImagePixel(8));
    EXPECT_EQ(failure<ImageException>([&] { image.addReactor(nullptr); }), "2 StaticImage::addReactor");
    EXPECT_EQ(failure<ImageException>([&] { image.removeReactor(nullptr); }), "2 StaticImage::removeReactor");
    // The overload that is given no buffer answers null instead of throwing.
    EXPECT_EQ(image.construct(Size{2, 2}, rgb, ImagePixel(8), 5), nullptr);
}

TEST_F(StaticImageTest, DataModelKeepsItsDataType)
{
    Still grey(4, 4, RgbGrayModel());
    // An 8-bit palette model fits the grey image's one-byte pixels and is accepted. RgbModel(32)
    // needs four bytes per pixel and is refused, which leaves the palette model in place.
    grey.image.setDataModel(RgbPaletteModel(8, 4, nullptr));
    EXPECT_EQ(grey.image.dataModel()->modelKind(), 2);
    EXPECT_EQ(failure<ImageException>([&] { grey.image.setDataModel(RgbModel(32)); }), "1 StaticImage::setDataModel");
    EXPECT_EQ(grey.image.dataModel()->modelKind(), 2);
}

TEST_F(StaticImageTest, PasteReportsProgressByHundredths)
{
    struct Case {
        int rows;
        bool blend;
        std::vector<int> reported;
    } cases[3];
    // A paste reports one row in every rows / 100 + 1, by its index from zero. 150 rows give an
    // interval of 2 and the reports 1, 3, up to 149.
    cases[0] = {150, false, {}};
    for (int i = 1; i < 150; i += 2)
        cases[0].reported.push_back(i);
    // 1000 / 100 + 1 = 11, so the reports are 10, 21, up to 989.
    cases[1] = {1000, false, {}};
    for (int i = 10; i < 1000; i += 11)
        cases[1].reported.push_back(i);
    // A blend skips no row: 150 rows give the reports 0 to 149.
    cases[2] = {150, true, {}};
    for (int i = 0; i < 150; ++i)
        cases[2].reported.push_back(i);
    for (Case& c : cases) {
        RecordingMonitor monitor;
        session->setProgressMonitor(&monitor);
        Still image(3, c.rows, RgbModel(32));
        RowProviderInterface* rows = rowsOf(pattern(3, c.rows, 3), RgbModel(32));
        if (c.blend)
            image.image.blend(rows, {0, 0}, 128, false);
        else
            image.image.paste(rows, {0, 0}, false);
        session->setProgressMonitor(nullptr);
        // A last report carries the full row count, which makes 76, 91 and 151 calls for the three
        // cases.
        c.reported.push_back(c.rows);
        // This has to be an ASSERT, since the loop below indexes the calls by the expected count.
        ASSERT_EQ(monitor.calls.size(), c.reported.size()) << c.rows;
        for (std::size_t i = 0; i < c.reported.size(); ++i)
            EXPECT_EQ(monitor.calls[i], std::make_pair(c.reported[i], c.rows)) << i;
    }
    // A stop leaves the rows written so far.
    RecordingMonitor stopper(2);
    // Ten rows give an interval of 1. Row 3 is both the last one reported and the last one
    // written, and row 4 still begins with the buffer's zero.
    session->setProgressMonitor(&stopper);
    Still image(2, 10, RgbGrayModel());
    image.image.paste(rowsOf(pattern(2, 10, 1, 3), RgbGrayModel()), {0, 0}, false);
    session->setProgressMonitor(nullptr);
    EXPECT_EQ(stopper.calls.back(), std::make_pair(3, 10));
    EXPECT_EQ(region(image.grid(1), 0, 0, 2, 4), region(pattern(2, 10, 1, 3), 0, 0, 2, 4));
    EXPECT_EQ(image.grid(1).at(0, 4), 0u);
}

TEST_F(StaticImageTest, KeyedPasteLeavesPixelsUnderTransparentOnes)
{
    Still image(2, 1, RgbModel(32));
    image.image.paste(new MemoryRows(RgbModel(32), 2, {{9, 9, 9, 255, 8, 8, 8, 255}}), {0, 0}, false);
    // Alpha 0 marks a pixel to skip. Alpha 7 does not: that pixel is copied together with its
    // alpha, not mixed with the one below.
    image.image.paste(new MemoryRows(RgbModel(32), 2, {{1, 2, 3, 0, 4, 5, 6, 7}}), {0, 0}, true);
    EXPECT_EQ(Rows{image.bytes}, (Rows{{9, 9, 9, 255, 4, 5, 6, 7}}));
    // Without the key every pixel is written.
    image.image.paste(new MemoryRows(RgbModel(32), 2, {{1, 2, 3, 0, 4, 5, 6, 7}}), {0, 0}, false);
    EXPECT_EQ(Rows{image.bytes}, (Rows{{1, 2, 3, 0, 4, 5, 6, 7}}));

    // A grey source with a see-through level goes through the key mapper.
    RgbGrayModel holes;
    // Levels 10 and 20 get alpha 0, so the keyed row 10 20 30 40 over 1 2 3 4 leaves 1 and 2 and
    // writes 30 and 40.
    holes.setLevelAlpha(10, 0);
    holes.setLevelAlpha(20, 0);
    Still grey(4, 1, holes);
    grey.image.paste(new MemoryRows(holes, 4, {{1, 2, 3, 4}}), {0, 0}, false);
    grey.image.paste(new MemoryRows(holes, 4, {{10, 20, 30, 40}}), {0, 0}, true);
    EXPECT_EQ(std::vector<unsigned char>(grey.bytes.begin(), grey.bytes.begin() + 4),
              (std::vector<unsigned char>{1, 2, 30, 40}));
}

TEST_F(StaticImageTest, BlendNeedsAnRgbImage)
{
    Still grey(2, 2, RgbGrayModel());
    EXPECT_EQ(failure<ImageException>([&] { grey.image.blend(rowsOf(pattern(2, 2, 1), RgbGrayModel()), {0, 0}, 9, false); }),
              "3 StaticImage:blend");
    Still rgb(1, 1, RgbModel(32));
    rgb.image.paste(new MemoryRows(RgbModel(32), 1, {{200, 100, 0, 255}}), {0, 0}, false);
    // The expected values fit a source weight of 128/255, cut to whole numbers: 200 towards 0 is
    // 99.6 and gives 99, 100 towards 255 is 177.8 and gives 177, 0 towards 255 gives 128. The last
    // four bytes are row padding.
    rgb.image.blend(new MemoryRows(RgbModel(32), 1, {{0, 255, 255, 255}}), {0, 0}, 128, false);
    EXPECT_EQ(Rows{rgb.bytes}, (Rows{{99, 177, 128, 255, 0, 0, 0, 0}}));
}

TEST_F(StaticImageTest, OperationsOutsideTheImageAreRefusedUnwritten)
{
    Still image(4, 4, RgbGrayModel());
    const auto before = image.bytes;
    // Two origins lie below zero, and three regions overrun the 4 x 4 image by one, as 3 + 2 = 5
    // does.
    struct Case {
        Offset origin;
        int w, h;
    } cases[] = {{{-1, 0}, 2, 2}, {{0, -1}, 2, 2}, {{3, 0}, 2, 1}, {{0, 3}, 1, 2}, {{0, 0}, 5, 1}};
    for (const Case& c : cases) {
        EXPECT_EQ(failure<ImageException>([&] { image.image.paste(rowsOf(pattern(c.w, c.h, 1), RgbGrayModel()), c.origin, false); }),
                  "0 StaticImage::paste");
        // The source is h wide and w high because a column paste swaps the axes. It would cover
        // the same w x h region, and the refusal carries the name of paste.
        EXPECT_EQ(failure<ImageException>([&] { image.image.pasteColumns(rowsOf(pattern(c.h, c.w, 1), RgbGrayModel()), c.origin); }),
                  "0 StaticImage::paste");
    }
    Still rgb(4, 4, RgbModel(32));
    EXPECT_EQ(failure<ImageException>([&] { rgb.image.blend(rowsOf(pattern(2, 2, 3), RgbModel(32)), {3, 3}, 9, false); }),
              "0 StaticImage::blend");
    // The refusals come before the first write, so not even the part of a region that lies inside
    // the image has changed.
    EXPECT_EQ(image.bytes, before);
    // The caller owns what read returns, so delete releases it should no exception come. Here 1 +
    // 4 columns exceed the width of 4.
    EXPECT_EQ(failure<ImageException>([&] { delete image.image.read({1, 0}, {4, 4}, 4); }), "0 Image::read: Region Out Of Bounds");
    EXPECT_EQ(failure<ImageException>([&] { image.image.paste(rowsOf(pattern(1, 1, 3), DataModel(0, 1, 3)), {0, 0}, false); }),
              "1 StaticImage::paste") << "plain rows have no conversion";
}

TEST_F(StaticImageTest, APartialPasteKeepsThePixelsBesideIt)
{
    Still image(10, 2, RgbGrayModel());
    image.image.paste(rowsOf(pattern(10, 2, 1, 7), RgbGrayModel()), {0, 0}, false);
    // Three pixels end in the middle of the image's row. Copying a padded source row whole would
    // run over pixel 3 and those after it.
    image.image.paste(rowsOf(pattern(3, 2, 1, 8), RgbGrayModel()), {0, 0}, false);
    Grid expected = pattern(10, 2, 1, 7);
    const Grid small = pattern(3, 2, 1, 8);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            expected.at(x, y) = small.at(x, y);
    EXPECT_EQ(image.grid(1), expected);
}

TEST_F(StaticImageTest, PasteColumnsTurnsTheSource)
{
    // Rows a b c / d e f into a 2 x 3 image give c f / b e / a d.
    Still image(2, 3, RgbGrayModel());
    // The source's last column becomes the first row, a quarter turn anticlockwise.
    image.image.pasteColumns(new MemoryRows(RgbGrayModel(), 3, {{'a', 'b', 'c'}, {'d', 'e', 'f'}}), {0, 0});
    EXPECT_EQ(image.grid(1).pixels, (std::vector<std::uint64_t>{'c', 'f', 'b', 'e', 'a', 'd'}));
    // Every depth at an origin, also with a stride that is no whole number
    // of pixels.
    for (int dataType : {0, 1, 2, 3, 4}) {
        std::unique_ptr<DataModel> model(modelFor(dataType));
        for (int extra : {0, 3}) {
            Still wide(20, 15, *model, DataModel::rowBytes(20, dataType) + extra);
            const Grid source = pattern(9, 5, dataType, 4);
            // The 9 x 5 source lands 5 wide and 9 high at (2, 1). The buffer starts as zeros, so
            // comparing the whole grid also shows writes outside that block.
            wide.image.pasteColumns(rowsOf(source, *model), {2, 1});
            Grid expected(20, 15, dataType);
            const Grid turned = constructed(source, 6);
            for (int y = 0; y < 9; ++y)
                for (int x = 0; x < 5; ++x)
                    expected.at(2 + x, 1 + y) = turned.at(x, y);
            EXPECT_TRUE(sameGrid(wide.grid(dataType), expected)) << dataType << " extra " << extra;
        }
    }
}

TEST_F(StaticImageTest, ReadsEveryOrientationOfARegion)
{
    for (int dataType : {0, 1, 2, 3, 4}) {
        std::unique_ptr<DataModel> model(modelFor(dataType));
        const Grid source = pattern(13, 9, dataType, dataType + 1);
        // 0 selects the default stride. The other value adds 3 bytes of padding, or 1 for data
        // types 0 and 1.
        for (int stride : {0, DataModel::rowBytes(13, dataType) + (dataType >= 2 ? 3 : 1)}) {
            Still image(13, 9, *model, stride);
            image.image.paste(rowsOf(source, *model), {0, 0}, false);
            for (int orientation = 0; orientation < 8; ++orientation) {
                // The region touches no edge of the image and is not square, so a wrong origin or
                // swapped axes would change the result.
                std::unique_ptr<RowProviderInterface> rows(image.image.read({2, 3}, {7, 5}, orientation));
                ASSERT_TRUE(rows && rows->isValid());
                EXPECT_EQ(gridOf(*rows, dataType), readBack(region(source, 2, 3, 7, 5), orientation))
                    << dataType << " stride " << stride << " orientation " << orientation;
            }
        }
    }
    Still image(4, 4, RgbGrayModel());
    // Orientations run from 0 to 7. A number beyond them answers null, while a region out of
    // bounds throws.
    EXPECT_EQ(image.image.read({0, 0}, {4, 4}, 8), nullptr);
}

TEST_F(StaticImageTest, ClearFillsWithTheClearColour)
{
    Still image(5, 2, RgbModel(32), 24);
    ImagePixel red(8);
    // The bytes FF 00 00 FF give the same 32-bit value in either byte order, so the comparison
    // below does not depend on the machine.
    red.value[0] = 255, red.value[3] = 255;
    image.image.setClearColor(red);
    image.image.clear();
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 5; ++x)
            EXPECT_EQ(image.grid(3).at(x, y), 0xFF0000FFu);
    // Five pixels take 20 of the 24 bytes in a row, so byte 20 is the first one of padding.
    EXPECT_EQ(image.bytes[20], 0) << "the stride's padding is not the image's";
}
