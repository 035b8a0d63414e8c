/*
 * Opens small image files written to a temporary folder and checks what FileReadDescriptor
 * reports: failure codes, sizes, colour models and rows. Each test runs inside a session whose
 * registered codecs identify the file; the descriptor then hands out row providers, which the
 * caller owns. A null provider means the rows or region cannot be read, while a file that cannot
 * be opened at all raises an exception.
 */
#include "tegula/FileReadDescriptor.h"

#include "tegula/ColorModels.h"
#include "tegula/DataBuffer.h"
#include "tegula/RowProvider.h"
#include "tegula/Session.h"
#include "tegula/codecs/StandardCodecs.h"
#include "tests/tegula/support/TegulaTestSupport.h"

#include <gtest/gtest.h>

#include <memory>

using namespace Tegula;
using namespace TegulaTest;

namespace {

class DescriptorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The session has to exist before the codecs can register with it.
        getOrCreateSession(localFile(folder.path("IMG.tmp")), 0);
        codecs.registerWith(*getSession());
    }
    // Runs before the members are destroyed, so the session goes while the codecs registered with
    // it and the folder holding its file still exist.
    void TearDown() override { destroySession(); }

    // Gives the code of the exception raised by opening file, or -1 if it opens; message is left
    // unchanged in that case.
    int failureCode(const FileSpecifier& file, std::string* message = nullptr)
    {
        auto e = caught<FileDescriptorException>([&] { FileReadDescriptor image(file); });
        if (e && message)
            *message = toUtf8(e->message());
        return e ? e->code() : -1;
    }

    TempFolder folder;
    StandardCodecs codecs;
};

} // namespace

TEST_F(DescriptorTest, OpeningFailuresByCode)
{
    std::string message;
    EXPECT_EQ(failureCode(FileSpecifier(AsciiStringBuffer(""), 0), &message), 4);
    EXPECT_EQ(message, "FileReadDescriptorImp::construct");
    EXPECT_EQ(failureCode(localFile(folder.file("nothing", Bytes(64, 0)))), 4);
    EXPECT_EQ(failureCode(localFile(folder.path("missing"))), 4);

    // With the codec given, its answers 2 and 1 become codes 0 and 1.
    FileReadDescriptorImp notBmp;
    auto wrong = caught<FileDescriptorException>(
        [&] { notBmp.construct(localFile(folder.file("g.gif", gifFile())), &codecs.bmp, nullptr); });
    ASSERT_TRUE(wrong);
    EXPECT_EQ(wrong->code(), 0);
    EXPECT_EQ(toUtf8(wrong->message()), "FileReadDescriptorImp::construct");
    // No codec is passed here, so the one found through the session gives the answer.
    EXPECT_EQ(failureCode(localFile(folder.file("v.bmp", bmpFile({4, 3, 32, 3, 40, 0})))), 1);
}

TEST_F(DescriptorTest, ADamagedFileStillOpens)
{
    const std::string path = folder.file("d.bmp", bmpFile({4, 3, 24, 0, 40, 6}));
    ImageFormatCodec* codec = nullptr;
    // Answer 3 does not stop the file from opening: size and frame count are still available, and
    // the damage shows later as a null row provider.
    EXPECT_EQ(FileReadDescriptor::identifyFile(localFile(path), codec), 3);
    FileReadDescriptor image(localFile(path));
    Size size;
    image.size(size);
    EXPECT_EQ(size.width, 4);
    EXPECT_EQ(image.frameCount(), 1);
    EXPECT_EQ(image.codec(), &codecs.bmp);
    // Its rows do not fit in the file: no provider.
    EXPECT_EQ(image.rowProvider(), nullptr);
}

TEST_F(DescriptorTest, PaletteModelsAreOpaque)
{
    const std::string path = folder.file("p.bmp", bmpImage({8, 1, 1, 0, 40, {0x000000, 0xFFFFFF}, {}, {{0x0F}}}));
    // A one-bit image with a black and white table gets model kind 4, not a palette model.
    FileReadDescriptor image(localFile(path));
    EXPECT_EQ(image.dataModel()->modelKind(), 4);

    const std::string two = folder.file("two.bmp", bmpImage({2, 1, 8, 0, 40, {0x000000, 0xFFFFFF}, {}, {{0, 1}}}));
    FileReadDescriptor palette(localFile(two));
    const auto* model = dynamic_cast<const RgbPaletteModel*>(palette.dataModel());
    ASSERT_NE(model, nullptr);
    // The table's two colours, then opaque black up to the depth's 256.
    EXPECT_EQ(model->entryCount(), 256);
    // Starts at zero, so an entry getEntries did not fill would lack the 0xFF alpha and fail the
    // checks. The file's colours carry no alpha; the model adds it.
    std::uint32_t entries[3] = {};
    model->getEntries(0, 3, entries);
    EXPECT_EQ(entries[0], 0xFF000000u);
    EXPECT_EQ(entries[1], 0xFFFFFFFFu);
    EXPECT_EQ(entries[2], 0xFF000000u);
}

TEST_F(DescriptorTest, ACopyReadsOnItsOwn)
{
    const std::string path =
        folder.file("c.bmp", bmpImage({2, 2, 8, 0, 40, greyRamp(256), {}, {{1, 2}, {3, 4}}}));
    auto first = std::make_unique<FileReadDescriptor>(localFile(path));
    FileReadDescriptor copy(*first);
    std::unique_ptr<RowProviderInterface> original(first->rowProvider());
    DataBuffer buffer(original->rowBytes());
    original->getNextRow(buffer);
    // The original has read one row and is now destroyed with its provider. The copy must still
    // work and start at its own first row: 1 leads the first row, and 4 ends the second.
    original.reset();
    first.reset();

    std::unique_ptr<RowProviderInterface> rows(copy.rowProvider());
    ASSERT_TRUE(rows);
    rows->getNextRow(buffer);
    EXPECT_EQ(buffer.data()[0], 1);
    rows->getNextRow(buffer);
    EXPECT_EQ(buffer.data()[1], 4);
    EXPECT_EQ(copy.dataModel()->modelKind(), 3);

    // The size stays available after closing.
    copy.close();
    Size size;
    copy.size(size);
    EXPECT_EQ(size.height, 2);

    // Only the file representation can be copied.
    class OtherRepresentation : public FileReadDescriptorRep {};
    FileReadDescriptorImp target;
    auto refused = caught<FileDescriptorException>([&] { target.copyFrom(OtherRepresentation()); });
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->code(), 3);
    EXPECT_EQ(toUtf8(refused->message()), "FileReadDescriptor::FileReadDescriptor");
}

TEST_F(DescriptorTest, RegionsOnlyWhereTheFrameReadsThem)
{
    // The run-length data is one run, 4 pixels of index 9, followed by 0, 1, the end-of-bitmap
    // mark. Such a frame gives no region reader, but reading it row by row works and yields 9, 9,
    // 9, 9.
    const std::string rle =
        folder.file("r.bmp", bmpImage({4, 1, 8, 1, 40, greyRamp(256), {}, {}, {4, 9, 0, 1}}));
    FileReadDescriptor image(localFile(rle));
    EXPECT_EQ(image.orientation(), 2);
    EXPECT_EQ(image.readRegion({0, 0}, {2, 1}), nullptr);
    std::unique_ptr<RowProviderInterface> rows(image.rowProvider());
    ASSERT_TRUE(rows);
    DataBuffer buffer(rows->rowBytes());
    rows->getNextRow(buffer);
    EXPECT_EQ(Bytes(buffer.data(), buffer.data() + 4), (Bytes{9, 9, 9, 9}));
}
