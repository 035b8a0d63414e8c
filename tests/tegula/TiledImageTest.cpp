/*
 * Checks the tiled image as a whole: what it accepts, how rows go in and come out in eight
 * orientations, and how pasting, blending, copying, clearing and loading from files treat the
 * tiles beneath. Expected pixels come from another route to the same result: a reference mapping
 * of coordinates, a grid changed by hand, a static image given the same calls, or the file's own
 * row reader. Image sizes and tile classes are mostly chosen so that the work crosses tile
 * borders. Refusals are compared as one string made of the exception's code and its text. The
 * later tests cover the reorienting filter, which holds an image of its own, and files whose tiles
 * are read only when needed.
 */
#include "tegula/TiledImage.h"

#include "tegula/ColorModels.h"
#include "tegula/FilePagingSystems.h"
#include "tegula/FileReadDescriptor.h"
#include "tegula/ImageContext.h"
#include "tegula/ReorientFilter.h"
#include "tegula/ResamplingChain.h"
#include "tegula/Scale.h"
#include "tegula/StaticImage.h"
#include "tegula/codecs/StandardCodecs.h"
#include "tests/tegula/support/ImageTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

using namespace Tegula;
using namespace TegulaTest;

namespace {

class TiledImageTest : public ImageSessionTest {
protected:
    // An image of the grid's size and model, blank.
    std::unique_ptr<TiledImage> blank(int w, int h, const DataModel& model, int tileClass = 5)
    {
        auto image = std::make_unique<TiledImage>();
        image->construct(Size{w, h}, model, ImagePixel(model.pixelType()), tileClass);
        return image;
    }
    // Orientation 4 reads the image as it is stored. The reader is owned here and gone before the
    // grid is returned.
    Grid all(TiledImage& image, int orientation = 4)
    {
        std::unique_ptr<RowProviderInterface> rows(image.read({0, 0}, image.size(), orientation));
        return gridOf(*rows, image.dataModel()->dataType());
    }
};

} // namespace

TEST_F(TiledImageTest, ConstructionChoosesTilesAndChecksItsArguments)
{
    RgbGrayModel grey;
    TiledImage empty;
    EXPECT_EQ(failure<ImageConstructionException>([&] { empty.construct(Size{0, 5}, grey, ImagePixel(6), 5); }),
              "2 TiledImage::construct");
    // The size is fine here; the pixel kind does not fit the grey model, which takes kind 6.
    EXPECT_EQ(failure<ImageConstructionException>([&] { empty.construct(Size{5, 5}, grey, ImagePixel(1), 5); }),
              "1 TiledImage::construct");
    TiledImage one;
    // Tile measures do not depend on the image's size: one pixel still gets a tile of edge 256,
    // 256 * 256 = 65536 bytes at one byte a pixel.
    one.construct(Size{1, 1}, grey, ImagePixel(6), 6);
    EXPECT_EQ(one.tileSize().width, 256);
    EXPECT_EQ(one.tileRowBytes(), 256);
    EXPECT_EQ(one.tileBytes(), 65536);
    EXPECT_TRUE(one.isConstructed() && !one.isModified() && !one.isStaticBuffer());

    BitonalModel bits;
    TiledImage refused;
    // A bitonal image does not take every tile class: 2 is refused, while 5 below lets the image
    // pick one that suits it.
    EXPECT_EQ(failure<ImageConstructionException>([&] { refused.construct(Size{9, 9}, bits, ImagePixel(5), 2); }),
              "0 TiledImage::construct");
    TiledImage chosen;
    chosen.construct(Size{9, 9}, bits, ImagePixel(5), 5);
    EXPECT_EQ(chosen.tileSize().width, 512) << "class 3";

    TiledImage turned;
    // Orientations from 4 up swap the sides, so 30 x 20 rows are stored as 20 x 30.
    turned.construct(rowsOf(pattern(30, 20, 1), grey), 5, 5);
    EXPECT_EQ(turned.size().width, 20);
    EXPECT_EQ(turned.size().height, 30);

    EXPECT_EQ(failure<ImageException>([&] { one.setClearColor(ImagePixel(8)); }), "4 TiledImage::setClearColor");
    // The stored pixels stay as they are, so a 32-bit model cannot replace an 8-bit one. The
    // refused call leaves the old model in place, and the 8-bit palette model that follows is
    // accepted.
    EXPECT_EQ(failure<ImageException>([&] { one.setDataModel(RgbModel(32)); }), "1 TiledImage::setDataModel");
    EXPECT_EQ(one.dataModel()->modelKind(), 3);
    one.setDataModel(RgbPaletteModel(8, 2, nullptr));
    EXPECT_EQ(one.dataModel()->modelKind(), 2);
}

TEST_F(TiledImageTest, RegionsOfContextsAndReadsLieInside)
{
    auto image = blank(10, 10, RgbGrayModel());
    std::unique_ptr<ImageContextRep> inside(image->createContext(0, {0, 0}, {5, 5}, 1));
    EXPECT_NE(inside, nullptr);
    // An empty region counts as out of bounds even at a valid origin. The delete frees the result
    // should the call ever return one instead of throwing.
    EXPECT_EQ(failure<ImageException>([&] { delete image->createContext(0, {0, 0}, {0, 0}, 1); }),
              "0 Image::createContext: Region Out Of Bounds");
    EXPECT_EQ(failure<ImageException>([&] { delete image->read({1, 0}, {10, 10}, 4); }),
              "0 Image::read: Region Out Of Bounds");
    // An orientation beyond 7 is answered with null and not with an exception, so callers must
    // check for it.
    EXPECT_EQ(image->read({0, 0}, {10, 10}, 8), nullptr);
    auto rgb = blank(4, 4, RgbModel(32));
    // The patch fits at this origin, so code 3 is not about bounds: the grey image itself refuses
    // to be blended into. The text has a single colon, and the comparison is exact.
    EXPECT_EQ(failure<ImageException>([&] { image->blend(rowsOf(pattern(2, 2, 1), RgbGrayModel()), {0, 0}, 9, false); }),
              "3 TiledImage:blend");
    // Pastes outside are refused before a pixel is written.
    image->paste(rowsOf(pattern(10, 10, 1, 5), RgbGrayModel()), {0, 0}, false);
    const Grid before = all(*image);
    // The origins step over each side in turn: 9 + 2 = 11 passes the edge of 10. The blended row
    // is 5 wide on an image 4 wide, so it would fit at no origin.
    for (Offset origin : {Offset{-1, 0}, Offset{0, -1}, Offset{9, 0}, Offset{0, 9}}) {
        EXPECT_EQ(failure<ImageException>([&] { image->paste(rowsOf(pattern(2, 2, 1), RgbGrayModel()), origin, true); }),
                  "0 TiledImage::paste");
        EXPECT_EQ(failure<ImageException>([&] { image->pasteTransposed(rowsOf(pattern(2, 2, 1), RgbGrayModel()), origin); }),
                  "0 TiledImage::paste");
        EXPECT_EQ(failure<ImageException>([&] { rgb->blend(rowsOf(pattern(5, 1, 3), RgbModel(32)), origin, 9, false); }),
                  "0 TiledImage::blend");
    }
    EXPECT_TRUE(sameGrid(all(*image), before));
}

TEST_F(TiledImageTest, ACopySharesTilesAndWritesItsOwn)
{
    RgbGrayModel grey;
    auto original = blank(200, 150, grey, 1);
    const Grid first = pattern(200, 150, 1, 2);
    original->paste(rowsOf(first, grey), {0, 0}, false);
    TiledImage copy;
    copy.construct(*original);
    EXPECT_TRUE(sameGrid(all(copy), first));
    // The patch covers 124 to 133 both ways and crosses the tile border at 128, so it touches all
    // four tiles of the copy. Each must become the copy's own before it is written, or the
    // original would change too.
    copy.paste(rowsOf(pattern(10, 10, 1, 3), grey), {124, 124}, false);
    EXPECT_TRUE(sameGrid(all(*original), first));
    Grid changed = first;
    const Grid patch = pattern(10, 10, 1, 3);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x)
            changed.at(124 + x, 124 + y) = patch.at(x, y);
    EXPECT_TRUE(sameGrid(all(copy), changed));
    StaticImage still;
    // Copying works by sharing tiles, so an image that has none is refused as a source.
    EXPECT_EQ(failure<ImageConstructionException>([&] { TiledImage other; other.construct(still); }),
              "3 TiledImage::construct");
}

TEST_F(TiledImageTest, ClearBlanksEveryTile)
{
    auto image = blank(140, 140, RgbGrayModel(), 1);
    // Pixels are written first, so that the clear has filled tiles to blank. At 140 pixels the
    // last tiles are only partly covered, and they must read as the clear value as well.
    image->paste(rowsOf(pattern(140, 140, 1), RgbGrayModel()), {0, 0}, false);
    ImagePixel grey(6);
    grey.value[0] = 77;
    image->setClearColor(grey);
    image->clear();
    EXPECT_TRUE(image->isModified());
    Grid expected(140, 140, 1);
    for (auto& p : expected.pixels)
        p = 77;
    EXPECT_TRUE(sameGrid(all(*image), expected));
}

namespace {

// 8-bit rows of w x h, pixel (x, y) = f(x, y).
class FormulaRows : public MemoryRows {
public:
    FormulaRows(int w, int h) : MemoryRows(RgbGrayModel(), w, {}), _w(w), _h(h) {}
    // Different factors for x and y make a swap of the two visible, and the product term makes the
    // change from row to row vary along the row. For (100, 10): 700 ^ 130 ^ 31 = 545, stored as
    // 33. Being static, it also gives the expected value of any pixel without a row source.
    static unsigned char value(int x, int y) { return static_cast<unsigned char>((x * 7) ^ (y * 13) ^ (x * y >> 5)); }
    void getNextRow(DataBuffer& row) override
    {
        for (int x = 0; x < _w; ++x)
            row.data()[x] = value(x, _y);
        // Rows come strictly from top to bottom and once only; another pass needs a new object.
        ++_y;
    }
    int rowsRemaining() const override { return _h - _y; }
    Size& size(Size& out) const override { return out = {_w, _h}, out; }

private:
    int _w, _h, _y = 0;
};

// The first pixel where the rows differ from the source seen through a
// construction and then a read, or "" when none does.
std::string differenceFrom(RowProviderInterface& rows, int built, int read, int w, int h)
{
    Size size;
    rows.size(size);
    DataBuffer row(rows.rowBytes());
    const bool turned = built >= 4;
    // The size of the image between the two turns: 3000 x 2000 rows built in orientation 4 or
    // above are stored as 2000 x 3000.
    const int storedW = turned ? h : w, storedH = turned ? w : h;
    for (int y = 0; y < size.height; ++y) {
        rows.getNextRow(row);
        for (int x = 0; x < size.width; ++x) {
            int px = 0, py = 0, sx = 0, sy = 0;
            // The steps are undone in reverse order: first the read, from the output pixel to the
            // stored one, then the construction, from the stored pixel to the source. Swapping the
            // two calls would use the wrong sides whenever one of them turns the image.
            sourceOf(asConstructed(read), storedW, storedH, x, y, px, py);
            sourceOf(built, w, h, px, py, sx, sy);
            if (row.data()[x] != FormulaRows::value(sx, sy))
                return "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ")";
        }
    }
    return "";
}

} // namespace

TEST_F(TiledImageTest, EveryOrientationBuildsAndReadsBackLikeTheReference)
{
    // Rows of 3000 x 2000 in each orientation, read back in each.
    const int w = 3000, h = 2000;
    for (int built = 0; built < 8; ++built) {
        TiledImage image;
        // The construction uses up its rows, so each orientation needs a new source, while the
        // eight reads can share one image.
        image.construct(new FormulaRows(w, h), built, 5);
        for (int read = 0; read < 8; ++read) {
            std::unique_ptr<RowProviderInterface> rows(image.read({0, 0}, image.size(), read));
            EXPECT_EQ(differenceFrom(*rows, built, read, w, h), "") << "built " << built << " read " << read;
        }
    }
    // The static form: the same rows pasted, read back in each orientation.
    std::vector<unsigned char> bytes(std::size_t(w) * h);
    StaticImage still;
    still.construct(bytes.data(), std::int64_t(bytes.size()), w, {w, h}, RgbGrayModel());
    still.paste(new FormulaRows(w, h), {0, 0}, false);
    for (int read = 0; read < 8; ++read) {
        std::unique_ptr<RowProviderInterface> rows(still.read({0, 0}, {w, h}, read));
        // Pasting does not turn the rows, so the construction step is 0 and only the read
        // orientation varies.
        EXPECT_EQ(differenceFrom(*rows, 0, read, w, h), "") << "static read " << read;
    }
}

TEST_F(TiledImageTest, EveryDepthAndOrientationOnSmallTiles)
{
    for (int dataType : {0, 1, 2, 3, 4}) {
        std::unique_ptr<DataModel> model(modelFor(dataType));
        // Bitonal images need class 3, since smaller tiles such as class 2 are refused. The sizes
        // follow from the class: 1100 x 530 on edge 512 makes 3 x 2 tiles, and 300 x 140 makes 3 x
        // 2 on edge 128 or 5 x 3 on edge 64. Turns therefore always cross tile borders and meet
        // partly filled tiles.
        const int tileClass = dataType == 0 ? 3 : dataType <= 2 ? 1 : 0;
        const Grid source = pattern(dataType == 0 ? 1100 : 300, dataType == 0 ? 530 : 140, dataType, 3);
        for (int built = 0; built < 8; ++built) {
            TiledImage image;
            image.construct(rowsOf(source, *model), built, tileClass);
            // The expected picture is turned by the reference helpers, in the same two steps as
            // the image: once for the construction and once for each read.
            const Grid stored = constructed(source, built);
            for (int read = 0; read < 8; ++read)
                EXPECT_TRUE(sameGrid(all(image, read), readBack(stored, read)))
                    << "type " << dataType << " built " << built << " read " << read;
        }
    }
}

TEST_F(TiledImageTest, PasteAndBlendMatchTheStaticImage)
{
    RgbModel rgba(32);
    const Grid base = pattern(130, 90, 3, 21);
    Grid overlay = pattern(70, 50, 3, 22);
    // Clearing the top byte sets alpha to zero and leaves the colour. Index 0 is among them, which
    // is why the overlay's first pixel can be checked by itself further down.
    for (std::size_t i = 0; i < overlay.pixels.size(); i += 3)
        overlay.pixels[i] &= 0x00FFFFFFu; // every third pixel fully transparent
    // Operations 0 and 1 paste, 2 and 3 blend; the odd ones are keyed. Both images are built anew
    // each time, so no result carries over into the next.
    for (int operation = 0; operation < 4; ++operation) {
        const bool keyed = operation % 2 == 1;
        auto tiled = blank(130, 90, rgba, 0);
        tiled->paste(rowsOf(base, rgba), {0, 0}, false);
        std::vector<unsigned char> bytes(130u * 90u * 4u);
        StaticImage still;
        // The row length is given in bytes: 130 pixels of 4 bytes are 520.
        still.construct(bytes.data(), std::int64_t(bytes.size()), 130 * 4, {130, 90}, rgba);
        still.paste(rowsOf(base, rgba), {0, 0}, false);
        if (operation < 2) {
            tiled->paste(rowsOf(overlay, rgba), {45, 33}, keyed);
            still.paste(rowsOf(overlay, rgba), {45, 33}, keyed);
        } else {
            tiled->blend(rowsOf(overlay, rgba), {45, 33}, 100, keyed);
            still.blend(rowsOf(overlay, rgba), {45, 33}, 100, keyed);
        }
        std::unique_ptr<RowProviderInterface> rows(still.read({0, 0}, {130, 90}, 4));
        const Grid expected = gridOf(*rows, 3);
        EXPECT_TRUE(sameGrid(all(*tiled), expected)) << "operation " << operation;
        if (operation == 1) {
            EXPECT_EQ(expected.at(45, 33), base.at(45, 33)) << "a transparent pixel keeps what lay under it";
        }
    }
    // Grey with see-through levels takes the key mapper in both.
    RgbGrayModel holes;
    // Level 0 becomes fully transparent, so a keyed paste must skip it although the pixels have no
    // alpha of their own.
    holes.setLevelAlpha(0, 0);
    Grid greys = pattern(70, 50, 1, 4);
    auto tiled = blank(200, 150, holes, 1);
    tiled->paste(rowsOf(pattern(200, 150, 1, 5), holes), {0, 0}, false);
    // The patch covers columns 100 to 169 and rows 90 to 139, across the tile border at 128 in
    // both directions.
    tiled->paste(rowsOf(greys, holes), {100, 90}, true);
    std::vector<unsigned char> bytes(200u * 150u);
    StaticImage still;
    still.construct(bytes.data(), std::int64_t(bytes.size()), 200, {200, 150}, holes);
    still.paste(rowsOf(pattern(200, 150, 1, 5), holes), {0, 0}, false);
    still.paste(rowsOf(greys, holes), {100, 90}, true);
    std::unique_ptr<RowProviderInterface> rows(still.read({0, 0}, {200, 150}, 4));
    EXPECT_TRUE(sameGrid(all(*tiled), gridOf(*rows, 1)));
}

TEST_F(TiledImageTest, ReorientFilterGivesTheImageAConstructionWould)
{
    RgbGrayModel grey;
    const Grid source = pattern(37, 23, 1, 9);
    {
        auto* input = rowsOf(source, grey);
        // Orientation 0 needs no turn, so the filter holds no image and passes its input's rows
        // straight on: all 23 are still to come.
        ReorientFilter straight(input, 0);
        EXPECT_EQ(straight.image(), nullptr);
        EXPECT_EQ(straight.rowsRemaining(), 23);
        EXPECT_TRUE(sameGrid(gridOf(straight, 1), source));
    }
    for (int orientation = 0; orientation < 8; ++orientation) {
        ReorientFilter filter(rowsOf(source, grey), orientation);
        TiledImage image;
        image.construct(rowsOf(source, grey), orientation, 5);
        EXPECT_TRUE(sameGrid(gridOf(filter, 1), all(image))) << orientation;
        EXPECT_EQ(filter.rowsRemaining(), 0);
    }
    // Up to a width of 512 the filter turns the rows in a static buffer; one pixel more and it
    // uses a tiled image. Both sides of the limit are checked, as the output must not depend on
    // the choice.
    ReorientFilter small(rowsOf(pattern(512, 100, 1), grey), 3);
    EXPECT_TRUE(small.image() && small.image()->isStaticBuffer());
    ReorientFilter large(rowsOf(pattern(513, 100, 1), grey), 3);
    EXPECT_TRUE(large.image() && !large.image()->isStaticBuffer());
    EXPECT_TRUE(sameGrid(gridOf(large, 1), constructed(pattern(513, 100, 1), 3)));
    EXPECT_EQ(readOrientationOf(4), 0);
    EXPECT_EQ(readOrientationOf(5), 2);
    // There are eight orientations, 0 to 7; anything past them maps to -1.
    EXPECT_EQ(readOrientationOf(8), -1);
    // Indexed by the tag. Tags 1 to 8 reach each orientation exactly once, not in numeric order (3
    // gives 3, 4 gives 2), and 0 and 9 fall back to 0, the same as tag 1.
    const int frames[] = {0, 0, 1, 3, 2, 4, 5, 7, 6, 0};
    for (int tag = 0; tag <= 9; ++tag)
        EXPECT_EQ(frameOrientationOfTag(tag), frames[tag]) << tag;
}

// A source that says the rest of its rows are the turn's clear value (zero,
// or all ones: white paper) is turned only that far: the remaining rows are
// the image's clear tiles, never pulled. So through a nearest-neighbour
// scale and through the filtered resamplers, whose windows then take no row
// read.
TEST_F(TiledImageTest, ReorientFilterStopsWhereTheRestIsClear)
{
    RgbGrayModel grey;
    constexpr int kWidth = 64, kHeight = 20000, kData = 300;
    enum class Step { None, Nearest, Filtered };
    struct Case {
        RowFill fill;
        Step step;
        Size target;
    };
    const Case cases[] = {
        {RowFill::Zeros, Step::None, {kWidth, kHeight}},
        {RowFill::Zeros, Step::Nearest, {kWidth, kHeight}},
        {RowFill::Zeros, Step::Nearest, {kWidth, kHeight / 2}},
        {RowFill::Zeros, Step::Filtered, {kWidth / 2, kHeight / 4}},
        {RowFill::Ones, Step::None, {kWidth, kHeight}},
        {RowFill::Ones, Step::Nearest, {kWidth, kHeight / 2}},
        {RowFill::Ones, Step::Filtered, {kWidth / 2, kHeight / 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.fill == RowFill::Ones) + " " + std::to_string(static_cast<int>(c.step)) + " " +
                     std::to_string(c.target.height));
        Grid source(kWidth, kHeight, 1);
        // The whole grid takes the fill first, then the pattern overwrites the top 300 rows. The
        // rest really holds what the source will declare, so skipping those rows may not change
        // the result.
        std::fill(source.pixels.begin(), source.pixels.end(), c.fill == RowFill::Ones ? 0xFFu : 0u);
        const Grid data = pattern(kWidth, kData, 1, 5);
        std::copy(data.pixels.begin(), data.pixels.end(), source.pixels.begin());
        int pulled = 0;
        std::vector<std::vector<unsigned char>> rows;
        for (int y = 0; y < kHeight; ++y)
            rows.push_back(source.packedRow(y));
        auto* memory = new MemoryRows(grey, kWidth, std::move(rows), &pulled);
        // This declaration is what lets the filter stop early. The counter passed above records
        // how many rows were really asked for.
        memory->setFillFrom(kData, c.fill);
        // Puts the same step over both sources, so the reference differs only in making no
        // statement about its rows.
        auto stepOver = [&](RowProviderInterface* below) -> RowProviderInterface* {
            switch (c.step) {
            case Step::Nearest: return new Scale(below, c.target);
            case Step::Filtered: return buildResamplingChain(below, &c.target, 6, false, false, false, nullptr);
            default: return below;
            }
        };
        RowProviderInterface* input = stepOver(memory);
        ASSERT_NE(input, nullptr);
        std::unique_ptr<RowProviderInterface> reference(stepOver(rowsOf(source, grey)));
        const Grid expected = gridOf(*reference, 1);
        // The constructor does the turning, so the count is checked before any output is read.
        // With no step the limit is 300 + 4 + 8 = 312 rows, at half height 316 and at a quarter
        // 324, out of 20000.
        ReorientFilter filter(input, 2, c.fill);
        // The rows read and a window of the filter's taps (source rows as
        // many times over as the step reduces): the band of tiles where the
        // rest turns clear takes the fill without asking for its rows, where
        // it took them all.
        EXPECT_LE(pulled, kData + 4 * (kHeight / c.target.height) + 8);
        EXPECT_TRUE(sameGrid(gridOf(filter, 1), constructed(expected, 2)));
    }
}

TEST_F(TiledImageTest, FileImagesAreCopiedOrLoadedLate)
{
    StandardCodecs codecs;
    codecs.registerWith(*session);
    // The first image has 1024 * 1024 = 1048576 pixels and is copied at once; the second has one
    // pixel more and stays with its file.
    struct Case {
        int width, height;
        bool delayed;
    } cases[] = {{1024, 1024, false}, {1048577, 1, true}};
    for (const Case& c : cases) {
        // A negative height marks a BMP stored from the top down, so the rows can be added in
        // image order.
        BmpImage bmp(c.width, -c.height, 8, 0, 40);
        for (int i = 0; i < 256; ++i)
            bmp.palette.push_back(std::uint32_t(i * 0x010101));
        for (int y = 0; y < c.height; ++y) {
            Bytes row(std::size_t(c.width));
            for (int x = 0; x < c.width; ++x)
                row[std::size_t(x)] = static_cast<unsigned char>(x * 7 + y * 3);
            bmp.rows.push_back(row);
        }
        const std::string path = folder.file("image" + std::to_string(c.width) + ".bmp", bmpImage(bmp));
        FileReadDescriptor file(localFile(path));
        TiledImage image;
        image.construct(file, 5);
        // The type of the paging system behind the tiles tells whether the pixels were copied or
        // are still to be loaded.
        EXPECT_EQ(dynamic_cast<DelayLoadPageSystem*>(image.pagingSystem()) != nullptr, c.delayed) << c.width;
        std::unique_ptr<RowProviderInterface> direct(file.rowProvider());
        const Grid expected = gridOf(*direct, 1);
        EXPECT_TRUE(sameGrid(all(image), expected)) << c.width;
        // A second way to the same pixels, through the general row reader and not the image's own
        // read.
        std::unique_ptr<RowProviderInterface> tiles(createRowReader(image, {0, 0}, image.size(), 4));
        EXPECT_TRUE(sameGrid(gridOf(*tiles, 1), expected)) << c.width;
        if (!c.delayed)
            continue;
        // Images do not register themselves; one registered by hand is
        // detached from its file and keeps its pixels.
        session->releaseSharedTiles(&image);
        session->images().lock();
        // The list is changed only while it is locked. The image lives on this stack, so its entry
        // has to be removed again before the loop turn ends.
        const std::int32_t id = session->images().add(static_cast<ImageRep*>(&image));
        session->images().unlock();
        session->releaseSharedTiles(&image);
        session->images().lock();
        session->images().remove(id);
        session->images().unlock();
        // The image has let go of its file, so the rows read next can only come from pages it
        // moved elsewhere.
        EXPECT_FALSE(image.fileDescriptor()->representation().isOpen());
        std::unique_ptr<RowProviderInterface> moved(createRowReader(image, {0, 0}, image.size(), 4));
        EXPECT_TRUE(sameGrid(gridOf(*moved, 1), expected));
    }
}
