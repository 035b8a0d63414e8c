/*
 * Exercises scaledRowProvider from file to pixels: a small bitmap is built in memory, written to a
 * temporary folder, opened through the session's codecs and read back as scaled rows. The tests
 * check the output size, the number of rows delivered, their order and the meaning of bitonal
 * values. A session with registered codecs must exist before a descriptor is opened, and the
 * caller owns the provider it gets.
 */
#include "tegula/FileReadDescriptor.h"

#include "tegula/DataBuffer.h"
#include "tegula/RowProvider.h"
#include "tegula/Scale.h"
#include "tegula/Session.h"
#include "tegula/codecs/StandardCodecs.h"
#include "tests/tegula/support/TegulaTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using namespace Tegula;
using namespace TegulaTest;

namespace {

class ScaledRows : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The session has to exist first, because the codecs register with it. gtest calls
        // TearDown before the fixture's members are destroyed, so the codecs and the folder
        // outlive the session.
        session = getOrCreateSession(localFile(folder.path("IMG.tmp")), 0);
        codecs.registerWith(*session);
    }
    void TearDown() override { destroySession(); }

    TempFolder folder;
    TEGULASession* session = nullptr;
    StandardCodecs codecs;
};

// Pixel (x, y) holds x + y. At 100 by 100 the largest value is 99 + 99 = 198, so the cast to a
// byte loses nothing; a larger image could wrap past 255.
Bytes grey(int w, int h)
{
    std::vector<Bytes> rows;
    for (int y = 0; y < h; ++y) {
        Bytes row;
        for (int x = 0; x < w; ++x)
            row.push_back(static_cast<unsigned char>(x + y));
        rows.push_back(row);
    }
    return bmpImage({w, h, 8, 0, 40, greyRamp(256), {}, rows});
}

} // namespace

TEST_F(ScaledRows, SizesAndKernels)
{
    const std::string path = folder.file("g.bmp", grey(100, 100));
    FileReadDescriptor image(localFile(path));
    struct Case {
        double scale;
        int kernel;
        int width, height;
    };
    // Sizes are cut down to whole pixels but kept at one or more: 100 * 0.015 = 1.5 gives 1, and
    // 100 * 0.001 = 0.1 also gives 1.
    for (const Case& c : {Case{0.001, 0, 1, 1}, Case{0.015, 0, 1, 1}, Case{0.015, 5, 1, 1}, Case{0.5, 1, 50, 50},
                          Case{2.0, 6, 200, 200}, Case{1.0, 0, 100, 100}, Case{0.25, 5, 25, 25}}) {
        std::unique_ptr<RowProviderInterface> rows(image.scaledRowProvider(c.scale, c.kernel));
        ASSERT_TRUE(rows) << c.scale;
        Size size;
        rows->size(size);
        EXPECT_EQ(size.width, c.width) << c.scale << " " << c.kernel;
        EXPECT_EQ(size.height, c.height) << c.scale << " " << c.kernel;
        DataBuffer row(rows->rowBytes());
        int count = 0;
        while (rows->rowsRemaining() > 0) {
            rows->getNextRow(row);
            ++count;
        }
        EXPECT_EQ(count, c.height);
        if (c.kernel == 0) {
            EXPECT_NE(dynamic_cast<Scale*>(rows.get()), nullptr);
        }
    }
    // A scale that is not a number, or far too large for a pixel count, yields null instead of a
    // provider.
    EXPECT_EQ(image.scaledRowProvider(std::nan(""), 1), nullptr);
    EXPECT_EQ(image.scaledRowProvider(1e300, 1), nullptr);
}

TEST_F(ScaledRows, AnUpsideDownFrameComesOutUpright)
{
    // Run-length rows are stored bottom row first: orientation 2.
    const Bytes runs{1, 3, 1, 4, 0, 0, 1, 1, 1, 2, 0, 0, 0, 1};
    // The runs spell 3 4, end of line, 1 2, end of line, end of bitmap. The first stored row is
    // the bottom one, so upright output starts with 1 2.
    const std::string rle = folder.file("r.bmp", bmpImage({2, 2, 8, 1, 40, greyRamp(256), {}, {}, runs}));
    FileReadDescriptor image(localFile(rle));
    ASSERT_EQ(image.orientation(), 2);
    for (int kernel : {0, 1}) {
        std::unique_ptr<RowProviderInterface> rows(image.scaledRowProvider(1.0, kernel));
        ASSERT_TRUE(rows);
        DataBuffer row(rows->rowBytes());
        rows->getNextRow(row);
        EXPECT_EQ(Bytes(row.data(), row.data() + 2), (Bytes{1, 2})) << kernel;
        rows->getNextRow(row);
        EXPECT_EQ(Bytes(row.data(), row.data() + 2), (Bytes{3, 4})) << kernel;
    }
}

TEST_F(ScaledRows, BitonalWidenedWithAKernelKeepsWhiteWhite)
{
    // Codec rows carry 1 for black: a white image stays white as grey.
    std::vector<Bytes> rows(16, Bytes{0x00, 0x00});
    const std::string path = folder.file("b.bmp", bmpImage({16, 16, 1, 0, 40, {0xFFFFFF, 0x000000}, {}, rows}));
    FileReadDescriptor image(localFile(path));
    std::unique_ptr<RowProviderInterface> plain(image.scaledRowProvider(1.0, 0));
    DataBuffer first(plain->rowBytes());
    plain->getNextRow(first);
    const unsigned char stored = first.data()[0];
    std::unique_ptr<RowProviderInterface> widened(image.scaledRowProvider(4.0, 1));
    ASSERT_TRUE(widened);
    EXPECT_EQ(widened->dataModel().modelKind(), 3);
    DataBuffer row(widened->rowBytes());
    widened->getNextRow(row);
    // 0 in the codec's rows is white (palette entry 0), so grey 255.
    EXPECT_EQ(stored, 0x00);
    EXPECT_EQ(row.data()[0], 255);
}
