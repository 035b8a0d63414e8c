/*
 * Pins down the tables and field rules of DataModel, and how ImagePixel clears its value. Each
 * table row holds an input with its expected answers, including data types outside the known
 * range, which must give fixed fallbacks.
 */
#include "tegula/DataModel.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

using namespace Tegula;

TEST(DataModel, RowBytes)
{
    // Rows are padded to a multiple of 8 bytes: 65 one-bit pixels need 9 bytes and so take 16. An
    // unknown data type gives 0, and so does a width whose byte count does not fit in an int.
    struct Row {
        unsigned width;
        int dataType;
        int expected;
    } rows[] = {{1, 0, 8}, {9, 1, 16}, {3, 3, 16}, {0, 2, 0}, {5, 9, 0}, {65, 0, 16}, {3, 4, 24}, {0xFFFFFFFFu, 4, 0}};
    for (const Row& row : rows)
        EXPECT_EQ(DataModel::rowBytes(row.width, row.dataType), row.expected) << row.width << " " << row.dataType;
}

TEST(DataModel, TileClassesByDataType)
{
    // Allowed classes 0..4 and the default, per data type.
    struct Row {
        int dataType;
        // Position c is 'x' when class c is allowed. Type 7 allows none, yet still reports default
        // class 0, 8 bits and pixel type 1.
        const char* allowed;
        int defaultClass;
        int bits;
        int pixelType;
    } rows[] = {{0, "...xx", 3, 1, 0}, {1, ".xxxx", 2, 8, 1}, {2, ".xxx.", 1, 16, 2},
                {3, "xxxxx", 1, 32, 3}, {4, "xxx..", 0, 64, 4}, {7, ".....", 0, 8, 1}};
    for (const Row& row : rows) {
        const DataModel model(0, 0, row.dataType);
        for (int c = 0; c < 5; ++c)
            EXPECT_EQ(model.allowsTileClass(c), row.allowed[c] == 'x') << row.dataType << " class " << c;
        EXPECT_FALSE(model.allowsTileClass(5));
        EXPECT_EQ(model.defaultTileClass(), row.defaultClass);
        EXPECT_EQ(model.bitsUsedPerPixel(), row.bits);
        EXPECT_EQ(model.pixelType(), row.pixelType);
    }
    int width = 7, height = 7;
    // Class 6 has no edge of its own, so width keeps its 7.
    DataModel::tileEdge(6, width, height);
    EXPECT_EQ(width, 7);
    DataModel::tileEdge(4, width, height);
    EXPECT_EQ(width, 1024);
    EXPECT_EQ(height, 1024);
}

TEST(DataModel, EqualityIgnoresSampleFormatAndCloneKeepsTheFields)
{
    EXPECT_TRUE(DataModel(0, 1, 1) == DataModel(0, 3, 1));
    EXPECT_TRUE(DataModel(0, 1, 3, 24) != DataModel(0, 1, 3, 32));
    EXPECT_TRUE(DataModel(1, 1, 3) != DataModel(0, 1, 3));
    // The first argument of plain is the sample format, which equality ignores, so 2 here matches
    // 0 there.
    EXPECT_TRUE(DataModel::plain(2, 1, 6) == DataModel(0, 0, 1, 6));

    const std::unique_ptr<DataModel> copy(DataModel(0, 2, 1).clone());
    EXPECT_EQ(copy->dataType(), 1);
    EXPECT_EQ(copy->sampleFormat(), 2);
    EXPECT_EQ(copy->bitsUsedPerPixel(), 8);
    EXPECT_EQ(copy->modelKind(), 0);
    EXPECT_TRUE(copy->hasDataType(1));
}

TEST(ImagePixel, ClearZeroesOnlyTheBytesItsTypeUses)
{
    struct Row {
        int type;
        int bytes;
    } rows[] = {{0, 1}, {2, 2}, {3, 4}, {4, 8}, {5, 1}, {8, 4}, {9, 0}};
    for (const Row& row : rows) {
        ImagePixel pixel(row.type);
        // Filled after construction so that bytes clear leaves alone still read 0xAB; type 9
        // clears none.
        std::memset(pixel.value, 0xAB, sizeof pixel.value);
        pixel.clear();
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(pixel.value[i], i < row.bytes ? 0 : 0xAB) << row.type << " byte " << i;
    }
    EXPECT_EQ(ImagePixel(6).value[0], 0);
}
