// Files a hostile or careless writer makes: headers that declare far more
// than their bytes hold, variants whose pixels are easy to get wrong, side
// files that are FIFOs, and damaged fax code whose reports must not reach
// standard output.

#include "tegula/CodecProperties.h"
#include "tegula/ColorModels.h"
#include "tegula/FileReadDescriptor.h"
#include "tegula/DataBuffer.h"
#include "tegula/RowProvider.h"
#include "tegula/Warnings.h"
#include "tegula/platform/CodecFile.h"
#include "tests/tegula/support/CodecSession.h"
#include "tests/tegula/support/ImageFileBuilders.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

using namespace Tegula;
using namespace TegulaTest;

namespace {

class UnusualFiles : public CodecSession {
protected:
    const ImageFormatCodec& codecOf(const std::string& name) const
    {
        const std::string format = name.substr(0, name.find('-'));
        if (format == "bmp") return codecs.bmp;
        if (format == "pcx") return codecs.pcx;
        if (format == "gif") return codecs.gif;
        if (format == "cals") return codecs.cals;
        if (format == "targa") return codecs.targa;
        if (format == "ig4") return codecs.ig4;
        if (format == "flic") return codecs.flic;
        return codecs.pict;
    }
};

// Lowers the buffer limit while it lives: a reader that allocates what a
// header declares, rather than what its bytes back, is refused its buffer.
class SmallBuffers {
public:
    explicit SmallBuffers(std::int64_t bytes) : _saved(bufferLimit()) { setBufferLimit(bytes); }
    ~SmallBuffers() { setBufferLimit(_saved); }

private:
    std::int64_t _saved;
};

} // namespace

TEST_F(UnusualFiles, HeaderOnlyFramesCostWhatTheirBytesHold)
{
    // At most this many rows are pulled: enough to pass the end of the data
    // many times over.
    constexpr int kRows = 4096;
    for (const HeaderOnlyFile& file : headerOnlyFiles()) {
        SCOPED_TRACE(file.name);
        const std::string path = write(file.bytes);
        const std::uint64_t calls = CodecFile::readCalls();
        const std::uint64_t bytes = CodecFile::bytesRead();
        const SmallBuffers limit(8 << 20);
        Opened opened = open(codecOf(file.name), path);
        if (file.beyondLimit) {
            // Refused before anything is decoded, naming the declared size;
            // a descriptor of the file raises that as its own error.
            EXPECT_EQ(opened.frame, nullptr);
            EXPECT_LE(CodecFile::readCalls() - calls, 8u);
            std::int64_t width = 0, height = 0;
            ASSERT_TRUE(opened.file && opened.file->refusedForLimit(width, height));
            EXPECT_EQ(width, file.width);
            EXPECT_EQ(height, file.height);
            const auto refused = caught<ImageLimitException>([&] { FileReadDescriptor image(localFile(path)); });
            ASSERT_TRUE(refused);
            EXPECT_EQ(refused->width(), file.width);
            EXPECT_EQ(refused->height(), file.height);
            EXPECT_NE(toUtf8(refused->message()).find(std::to_string(file.width) + " \u00d7 " +
                                                      std::to_string(file.height) + " pixels"),
                      std::string::npos);
            continue;
        }
        std::int64_t declaredWidth = 0, declaredHeight = 0;
        EXPECT_FALSE(opened.file->refusedForLimit(declaredWidth, declaredHeight));
        ASSERT_TRUE(opened.frame);
        int height = 0, width = 0;
        opened.frame->size(height, width);
        EXPECT_EQ(width, file.width);
        EXPECT_EQ(height, file.height);
        std::unique_ptr<RowIteratorInterface> rows(opened.frame->createRowIterator());
        ASSERT_TRUE(rows);
        DataBuffer row(rows->rowBytes());
        ASSERT_TRUE(row.data());
        rows->start();
        const int pulled = std::min(height, kRows);
        for (int y = 0; y < pulled; ++y) {
            rows->readRow(row);
            rows->nextRow();
        }
        rows->finish();
        // The file is read a few times, never once a row.
        EXPECT_LE(CodecFile::readCalls() - calls, 32u);
        EXPECT_LE(CodecFile::bytesRead() - bytes, 32 * file.bytes.size());
    }
}

TEST_F(UnusualFiles, TheImageLimitRefusesBeforeDecoding)
{
    const std::int64_t saved = imageLimit();
    // 64 x 64 rows of one byte are 4096 bytes: allowed at 4096, refused below.
    const Bytes bmp = bmpImage({64, 64, 8, 1, 40, {0, 0xFFFFFF}, {}, {}, {0, 1}});
    setImageLimit(4096);
    EXPECT_TRUE(open(codecs.bmp, bmp).frame);
    setImageLimit(4095);
    EXPECT_FALSE(open(codecs.bmp, bmp).frame);
    // Every reader that refuses so keeps the size it refused.
    for (const HeaderOnlyFile& file : headerOnlyFiles()) {
        if (file.name.rfind("ig4-", 0) == 0)
            continue;
        SCOPED_TRACE(file.name);
        Opened opened = open(codecOf(file.name), write(file.bytes));
        EXPECT_FALSE(opened.frame);
        std::int64_t width = 0, height = 0;
        ASSERT_TRUE(opened.file && opened.file->refusedForLimit(width, height));
        EXPECT_EQ(width, file.width);
        EXPECT_EQ(height, file.height);
    }
    setImageLimit(saved);
    EXPECT_FALSE(withinImageLimit(std::int64_t{1} << 40, std::int64_t{1} << 40));
    EXPECT_FALSE(withinImageLimit(0, 1));
    EXPECT_TRUE(withinImageLimit(65535, 32768));
}

TEST_F(UnusualFiles, VariantsReadAsTheirPixels)
{
    for (const VariantFile& file : variantFiles()) {
        SCOPED_TRACE(file.name);
        const std::string path = write(file.bytes);
        ImageFormatCodec* codec = nullptr;
        ASSERT_EQ(FileReadDescriptor::identifyFile(localFile(path), codec), 0);
        FileReadDescriptor image(localFile(path));
        Size size;
        image.size(size);
        ASSERT_EQ(size.width, file.width);
        ASSERT_EQ(size.height, file.height);
        // Upright rows, whatever order the file keeps them in.
        std::unique_ptr<RowProviderInterface> upright(image.scaledRowProvider(1.0, 0));
        ASSERT_TRUE(upright);
        Bytes seen;
        DataBuffer raw(upright->rowBytes());
        const DataModel& model = upright->dataModel();
        std::vector<std::uint32_t> palette;
        if (const auto* colours = dynamic_cast<const RgbPaletteModel*>(&model)) {
            palette.resize(static_cast<std::size_t>(colours->entryCount()));
            colours->getEntries(0, colours->entryCount(), palette.data());
        }
        for (int y = 0; y < size.height; ++y) {
            upright->getNextRow(raw);
            for (int x = 0; x < size.width; ++x) {
                if (model.modelKind() == 1) {
                    seen.insert(seen.end(), raw.data() + 4 * x, raw.data() + 4 * x + 3);
                    seen.push_back(255);
                    continue;
                }
                // Palette rows: the index's colour (0xAABBGGRR entries).
                ASSERT_EQ(model.modelKind(), 2);
                const std::uint32_t entry = palette.at(raw.data()[x]);
                seen.insert(seen.end(), {static_cast<unsigned char>(entry), static_cast<unsigned char>(entry >> 8),
                                         static_cast<unsigned char>(entry >> 16), 255});
            }
        }
        EXPECT_EQ(seen, file.rgba);
    }
}

TEST_F(UnusualFiles, SideFilesThatAreFifosAreNotRead)
{
    // Opening a FIFO for reading waits for a writer: none comes here.
    const std::string image = folder.file("x.bmp", bmpImage({2, 1, 24, 0, 40, {}, {}, {{1, 2, 3, 4, 5, 6}}}));
    for (const char* side : {"x.bpw", "x.bmw", "x.res", "x.tab"})
        ASSERT_EQ(mkfifo(folder.path(side).c_str(), 0600), 0) << side;
    FileReadDescriptor descriptor(localFile(image));
    std::unique_ptr<FormatCodecPropertyInterface> correlation(descriptor.getProperty(PropertyCorrelation));
    EXPECT_EQ(correlation, nullptr);
    std::unique_ptr<FormatCodecPropertySetIterator> all(descriptor.properties());
    EXPECT_TRUE(all);
    // An image file that is a FIFO is no image.
    ASSERT_EQ(mkfifo(folder.path("pipe.bmp").c_str(), 0600), 0);
    ImageFormatCodec* codec = nullptr;
    EXPECT_NE(FileReadDescriptor::identifyFile(localFile(folder.path("pipe.bmp")), codec), 0);
    EXPECT_FALSE(open(codecs.bmp, folder.path("pipe.bmp")).frame);

    // An RLC trailer's image reference that names a FIFO.
    ASSERT_EQ(mkfifo(folder.path("ref.rlc").c_str(), 0600), 0);
    const Bytes body = rlcFile(8, {{{0, 3}}, {{1, 2}, {4, 8}}});
    const Bytes rlc = rasterFile(body, 2, {TrailerBlock{4, imageReferenceRecord("ref.rlc", {})}});
    const std::string rlcPath = folder.file("trailer.rlc", rlc);
    std::unique_ptr<ReadImageFileInterface> file(codecs.rlc.openReader(localFile(rlcPath)));
    ASSERT_TRUE(file);
    for (int i = 0; i < file->frameCount(); ++i) {
        std::unique_ptr<ReadImageFileFrameInterface> frame(file->openFrame(i));
        if (frame) {
            std::unique_ptr<FormatCodecPropertySetIterator> properties(frame->properties());
            std::unique_ptr<RowIteratorInterface> rows(frame->createRowIterator());
        }
    }
}

TEST_F(UnusualFiles, FaxReportsGoToTheWarningPathOnly)
{
    // An IG4 strip of damaged code: the decoder reports and repairs its rows.
    const Bytes ig4 = ig4File(8, 64, 8, {{0x00, 0x00, 0x00, 0x00}}, georeferenceRecord(8, 64, {}));
    const std::string path = write(ig4);
    const auto readAll = [&] {
        Opened opened = open(codecs.ig4, path);
        ASSERT_TRUE(opened.frame);
        EXPECT_EQ(iteratedRows(*opened.frame, 8).size(), 8u);
    };
    ::testing::internal::CaptureStdout();
    readAll();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");

    std::string reports;
    setWarningSink([](const char* text, void* into) { *static_cast<std::string*>(into) += std::string(text) + "\n"; },
                   &reports);
    ::testing::internal::CaptureStdout();
    readAll();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    resetWarningSink();
    EXPECT_NE(reports, "");
}
