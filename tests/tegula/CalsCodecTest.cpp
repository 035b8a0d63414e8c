/*
 * Exercises the CALS codec in both directions: images written through it are opened again, headers
 * built by hand test the parsing, and injected failures test that no partial file remains. A file
 * is a 2048-byte header of 128-byte text records followed by Group 4 code, and the helpers address
 * records by index. Writing runs from createWriter through open and createFrame to a single write.
 * Reading goes through a FileReadDescriptor, the codec's own frames or a stream.
 */
#include "tegula/codecs/CalsCodec.h"

#include "tegula/ColorModels.h"
#include "tegula/ReorientFilter.h"
#include "tegula/codecs/SideFiles.h"
#include "tegula/Warnings.h"
#include "tests/tegula/support/CodecFixture.h"
#include "tests/tegula/support/MemoryRows.h"
#include "tests/tegula/support/MemoryStream.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

using namespace Tegula;
using namespace TegulaTest;

namespace {

// Drops warnings, which the damaged and unusual headers used here would otherwise print.
void quiet(const char*, void*) {}

// Fixture that silences warnings for the length of a test and supplies the CALS helpers. Its
// static helpers build bytes without touching the codec, while writeCals goes through the real
// writer.
class CalsTest : public CodecFixture {
protected:
    void SetUp() override
    {
        CodecFixture::SetUp();
        setWarningSink(quiet, nullptr);
    }
    void TearDown() override
    {
        resetWarningSink();
        // Disarms write faults even when a failed assertion made the test return early, so they
        // cannot reach the next test.
        CodecFile::setWriteFaults(0, 0);
        CodecFixture::TearDown();
    }

    // A header with the given records, then Group 4 code of the rows.
    static Bytes calsBytes(const std::vector<std::pair<int, std::string>>& records, const Bytes& code = {})
    {
        // Starts from the default header, so records that are not listed keep their default text.
        CalsHeader header;
        for (const auto& [index, text] : records) {
            char* record = header.record(index);
            // Blanked first so that nothing of the default text shows behind a shorter one. The
            // copy is unchecked: a text must fit the record's 128 bytes.
            std::memset(record, ' ', CalsHeader::RecordBytes);
            std::memcpy(record, text.data(), text.size());
        }
        Bytes bytes(header.data(), header.data() + CalsHeader::Bytes);
        bytes.insert(bytes.end(), code.begin(), code.end());
        return bytes;
    }

    static Bytes randomRows(int width, int height, unsigned seed)
    {
        std::mt19937 random(seed);
        const int rowBytes = (width + 7) / 8;
        Bytes rows(static_cast<std::size_t>(rowBytes * height));
        // About one byte in five is random and the others are solid black or white, which gives a
        // mix of long runs and busy patches.
        for (auto& b : rows)
            b = static_cast<unsigned char>(random() % 5 == 0 ? random() : (random() & 1 ? 0xFF : 0));
        // Clears the bits past the last pixel, as readers are compared byte for byte: width 7
        // keeps 0xFE of its single byte.
        if (width % 8)
            for (int y = 0; y < height; ++y)
                rows[static_cast<std::size_t>(y * rowBytes + rowBytes - 1)] &=
                    static_cast<unsigned char>(0xFF00 >> (width % 8));
        return rows;
    }

    // Writes rows as CALS through the codec's writer.
    void writeCals(const std::string& path, int width, int height, const Bytes& rows)
    {
        std::unique_ptr<WriteImageFileInterface> file(codecs.cals.createWriter());
        // A failure here leaves this helper but not the test that called it.
        ASSERT_TRUE(file->open(localFile(path)));
        std::unique_ptr<WriteImageFileFrameInterface> frame(file->createFrame());
        frame->setSize(height, width);
        frame->setColorModel(4);
        frame->setBitsPerPixel(1);
        BytesRowIterator iterator(width, height, (width + 7) / 8, rows);
        EXPECT_TRUE(file->write(frame.get(), &iterator));
    }

    // Returns a whole record with its padding; record 8 starts at byte 1024.
    static std::string recordText(const std::string& path, int index)
    {
        std::ifstream in(path, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return bytes.substr(static_cast<std::size_t>(index * 128), 128);
    }
};

TEST_F(CalsTest, BitonalImageWrittenReadsBackIdentical)
{
    // Widths below a byte, at a whole number of bytes (1728 is 216) and with six pixels in the
    // last byte (2550).
    for (int width : {1, 7, 1728, 2550}) {
        const int height = 37;
        const Bytes rows = randomRows(width, height, static_cast<unsigned>(width));
        const std::string path = folder.path("w" + std::to_string(width) + ".cal");
        writeCals(path, width, height, rows);
        ImageFormatCodec* codec = nullptr;
        // Identification must settle on this very codec, not merely report a readable file.
        ASSERT_EQ(FileReadDescriptor::identifyFile(localFile(path), codec), Readable);
        EXPECT_EQ(codec, &codecs.cals);
        FileReadDescriptor image(localFile(path));
        Size size;
        image.size(size);
        EXPECT_EQ(size.width, width);
        EXPECT_EQ(size.height, height);
        ASSERT_NE(image.dataModel(), nullptr);
        EXPECT_EQ(image.dataModel()->modelKind(), 4);
        const std::size_t rowBytes = static_cast<std::size_t>((width + 7) / 8);
        const std::vector<Bytes> read = rowsOf(image, rowBytes);
        ASSERT_EQ(read.size(), static_cast<std::size_t>(height));
        for (int y = 0; y < height; ++y)
            EXPECT_TRUE(std::equal(read[static_cast<std::size_t>(y)].begin(), read[static_cast<std::size_t>(y)].end(),
                                   rows.begin() + static_cast<std::ptrdiff_t>(y * rowBytes)))
                << "width " << width << " row " << y;
    }
}

TEST_F(CalsTest, HeaderRecordsAsWrittenAndAsRead)
{
    const std::string path = folder.path("size.cal");
    // 1728 pixels take 216 bytes a row, and zero bytes are white.
    writeCals(path, 1728, 2, Bytes(216 * 2, 0));
    // Width comes before height, each padded to six digits, the reverse of the order setSize
    // takes.
    EXPECT_EQ(recordText(path, 8).substr(0, 26), "rpelcnt: 001728, 000002   ");
    EXPECT_EQ(recordText(path, 7).substr(0, 17), "rorient: 000, 270");
    EXPECT_EQ(recordText(path, 0).substr(0, 15), "srcdocid: NONE ");
    EXPECT_EQ(recordText(path, 12), std::string(128, ' '));

    CalsHeader header;
    header.setPelCount(7, 3);
    EXPECT_EQ(std::string(header.record(8), 24), "rpelcnt: 000007, 000003 ");
    // The record has room for four digits, so 12000 is cut to 1200.
    header.setDensity(12000);
    EXPECT_EQ(std::string(header.record(9), 14), "rdensty: 1200 ");
    // The label and its space take 7 of the 128 characters, so 121 fit and 122 are refused.
    EXPECT_FALSE(header.setText(CalsHeader::Notes, std::string(122, 'x')));
    EXPECT_TRUE(header.setText(CalsHeader::Notes, std::string(121, 'x')));

    // No space after the comma, no padding; the record's place decides.
    const Opened opened =
        open(codecs.cals, write(".cal", calsBytes({{8, "rpelcnt: 1728,2200"}, {9, "density: 150"}})));
    ASSERT_NE(opened.frame, nullptr);
    int height = 0, width = 0;
    opened.frame->size(height, width);
    EXPECT_EQ(width, 1728);
    EXPECT_EQ(height, 2200);
    // Record 9 carries another label here and is still read as the density. The one figure serves
    // both directions.
    const std::unique_ptr<FormatCodecPropertyInterface> density(opened.frame->propertyById(3));
    double x = 0, y = 0;
    dynamic_cast<FormatCodecDensity&>(*density).resolution(x, y);
    EXPECT_EQ(x, 150);
    EXPECT_EQ(y, 150);
    EXPECT_EQ(opened.frame->propertyById(4), nullptr);
}

TEST_F(CalsTest, OrientationFromRorient)
{
    // Two angles choose one of eight orientations, with or without leading zeros. An angle that is
    // no quarter turn, such as 045, falls back to 0, the same as the writer's own 000,270.
    const std::pair<const char*, int> cases[] = {
        {"rorient: 180,270", 3}, {"rorient: 000,270", 0}, {"rorient: 045,090", 0}, {"rorient: 0,90", 2},
        {"rorient: 90,90", 4},   {"rorient: 090,270", 6}, {"rorient: 180,90", 1},  {"rorient: 270,090", 7},
        {"rorient: 270,270", 5},
    };
    for (const auto& [text, expected] : cases) {
        const Opened opened = open(codecs.cals, write(".cal", calsBytes({{7, text}})));
        ASSERT_NE(opened.frame, nullptr);
        EXPECT_EQ(opened.frame->orientation(), expected) << text;
    }
}

TEST_F(CalsTest, RefusedHeaders)
{
    Bytes shortHeader = calsBytes({});
    shortHeader.resize(2047);
    // 4294967296 is 2 to the 32nd, which would wrap to 0 in 32 bits; the other figures are also
    // past that range. They must be refused, not wrapped.
    const Bytes cases[] = {shortHeader, calsBytes({{8, "rpelcnt: 4294967296, 10"}}),
                           calsBytes({{8, "rpelcnt: 10, 99999999999"}}), calsBytes({{9, "rdensty: 5000000000"}})};
    for (const Bytes& bytes : cases) {
        const Opened opened = open(codecs.cals, write(".cal", bytes));
        // Opening the file succeeds in these cases. The bad header shows when the frame is asked
        // for.
        ASSERT_NE(opened.file, nullptr);
        EXPECT_EQ(opened.frame, nullptr);
    }
    // A zero width gives a frame but no rows.
    const Opened empty = open(codecs.cals, write(".cal", calsBytes({{8, "rpelcnt: 0, 10"}})));
    ASSERT_NE(empty.frame, nullptr);
    EXPECT_EQ(empty.frame->createRowIterator(), nullptr);
}

TEST_F(CalsTest, PropertiesOfTheHeader)
{
    const Opened opened = open(codecs.cals, write(".cal", calsBytes({{3, "figid: FIG-7  "}, {9, "rdensty: 0400"}})));
    ASSERT_NE(opened.frame, nullptr);
    const std::unique_ptr<FormatCodecPropertySetIterator> set(opened.frame->properties());
    // Seven text records and the density, which comes last.
    ASSERT_EQ(set->count(), 8);
    const char* names[] = {"srcdocid:", "dstdocid:", "txtfilid:", "figid:", "srcgph:", "doccls:", "notes:", "rdensty:"};
    int i = 0;
    for (set->reset(); !set->atEnd(); set->next(), ++i)
        EXPECT_EQ(toUtf8(set->current()->name()), names[i]);
    set->reset();
    // Seven steps from the start reach the eighth property, the density. current() lends a pointer
    // into the set, unlike propertyByName, whose result the caller owns.
    for (int k = 0; k < 7; ++k)
        set->next();
    const auto* density = dynamic_cast<const CalsDensityProperty*>(set->current());
    ASSERT_NE(density, nullptr);
    EXPECT_EQ(density->density(), 400);
    EXPECT_TRUE(density->firstFlag());

    const std::unique_ptr<FormatCodecPropertyInterface> figure(opened.frame->propertyByName(utf16Buffer("figid:")));
    ASSERT_NE(figure, nullptr);
    StringBuffer value;
    dynamic_cast<FormatCodecStringProperty&>(*figure).value(value);
    EXPECT_EQ(toUtf8(value), "FIG-7");
    // The text leaves off the record's padding, but the buffer's length is still the full 128
    // bytes, so it cannot be taken for the length of the text.
    EXPECT_EQ(value.byteLength(), 128);
    EXPECT_EQ(opened.frame->propertyByName(utf16Buffer("rtype:")), nullptr);

    // One whole number stands for both directions, so fractions and unequal pairs are refused and
    // leave the value as it was.
    CalsDensityProperty d(200, false);
    EXPECT_FALSE(d.setResolution(200.5, 200.5));
    EXPECT_FALSE(d.setResolution(300, 400));
    EXPECT_TRUE(d.setResolution(300, 300));
    EXPECT_EQ(d.density(), 300);
    EXPECT_FALSE(d.setUnit(1));
    EXPECT_TRUE(d.setUnit(2));
}

TEST_F(CalsTest, WriterFrameRules)
{
    std::unique_ptr<WriteImageFileInterface> file(codecs.cals.createWriter());
    // A refused open does not spoil the writer: the next line opens it for real.
    EXPECT_FALSE(file->open(FileSpecifier()));
    ASSERT_TRUE(file->open(localFile(folder.path("rules.cal"))));
    std::unique_ptr<WriteImageFileFrameInterface> frame(file->createFrame());
    auto colour = caught<FormatCodecException>([&] { frame->setColorModel(1); });
    ASSERT_NE(colour, nullptr);
    EXPECT_EQ(colour->code(), 6);
    EXPECT_EQ(toUtf8(colour->message()), "Invalid Color Model");
    auto bits = caught<FormatCodecException>([&] { frame->setBitsUsedPerPixel(8); });
    ASSERT_NE(bits, nullptr);
    EXPECT_EQ(bits->code(), 7);

    CalsStringProperty notes(CalsHeader::Notes, "x");
    // Two characters over the 121 that a notes record can hold. The buffer length below adds one
    // for the terminator.
    const std::string longText(123, 'y');
    EXPECT_FALSE(notes.setValue(StringBuffer(static_cast<std::int32_t>(longText.size() + 1), longText.c_str(), EncodingAnsi)));
    EXPECT_TRUE(notes.setValue(AsciiStringBuffer("hello")));
    EXPECT_TRUE(frame->setProperty(&notes));
    CalsDensityProperty density(0, false);
    density.setResolution(12000, 12000);
    EXPECT_TRUE(frame->setProperty(&density));
    CalsCompatabilityProperty compatibility(true);
    EXPECT_TRUE(frame->setProperty(&compatibility));
    // A plain boolean is refused although the CALS flag above, set to the same value, is taken:
    // the property's kind decides.
    FormatCodecBooleanProperty other(true);
    EXPECT_FALSE(frame->setProperty(&other));
    EXPECT_FALSE(frame->setProperty(nullptr));
    const std::unique_ptr<FormatCodecPropertySetIterator> set(frame->properties());
    // The eight properties a header gives, and at least the compatibility flag on top.
    EXPECT_GE(set->count(), 9);

    frame->setSize(2, 8);
    BytesRowIterator rows(8, 2, 1, Bytes{0xF0, 0x0F});
    EXPECT_TRUE(file->write(frame.get(), &rows));
    const std::string path = folder.path("rules.cal");
    EXPECT_EQ(recordText(path, 10).substr(0, 13), "notes: hello ");
    EXPECT_EQ(recordText(path, 9).substr(0, 13), "rdensty: 1200");
    // Refused as a second image for the same writer. The file from the first write must survive
    // this, which is checked by reading it below.
    auto again = caught<FormatCodecException>([&] { file->write(frame.get(), &rows); });
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->code(), 5);
    EXPECT_EQ(toUtf8(again->message()), "Cals does not support multiple frames");
    // The first file is complete.
    const Opened opened = open(codecs.cals, path);
    ASSERT_NE(opened.frame, nullptr);
    EXPECT_EQ(iteratorRows(*opened.frame), (std::vector<Bytes>{{0xF0}, {0x0F}}));

    // The frame outlives its write. Resetting brings back the default density of 200 in place of
    // the 12000 set above.
    frame->resetProperties();
    const std::unique_ptr<FormatCodecPropertyInterface> reset(frame->propertyById(3));
    EXPECT_EQ(dynamic_cast<CalsDensityProperty&>(*reset).density(), 200);
}

TEST_F(CalsTest, WriteChecksAndFailures)
{
    std::unique_ptr<WriteImageFileInterface> file(codecs.cals.createWriter());
    const std::string path = folder.path("fail.cal");
    ASSERT_TRUE(file->open(localFile(path)));
    std::unique_ptr<WriteImageFileFrameInterface> frame(file->createFrame());
    frame->setSize(2, 11);
    // Ten pixels wide against the frame's eleven: write compares the two and refuses with code 3.
    BytesRowIterator narrow(10, 2, 2, Bytes(4, 0));
    auto mismatch = caught<FormatCodecException>([&] { file->write(frame.get(), &narrow); });
    ASSERT_NE(mismatch, nullptr);
    EXPECT_EQ(mismatch->code(), 3);

    // A side file chosen for writing, and an output that exists already.
    FormatCodecWorldCorrelation world(localFile(path));
    world.setPixelSize(Vector2d(2, 2));
    EXPECT_TRUE(frame->setProperty(&world));
    { std::ofstream(path) << "taken"; }
    // The path was free when open succeeded, so write itself has to notice the file that has
    // appeared since. The earlier mismatch did not use up the writer.
    BytesRowIterator rows(11, 2, 2, Bytes(4, 0));
    auto create = caught<FileIOException>([&] { file->write(frame.get(), &rows); });
    ASSERT_NE(create, nullptr);
    EXPECT_EQ(create->code(), 5);
    EXPECT_EQ(toUtf8(create->message()), "File Create Error");
    // Nothing whose name starts with "fail" may be left but the file made above: no side file and
    // no work file.
    for (const auto& entry : std::filesystem::directory_iterator(folder.path("")))
        EXPECT_TRUE(entry.path().filename() == "fail.cal" || entry.path().filename().string().rfind("fail", 0) != 0)
            << entry.path();
    std::ifstream kept(path);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "taken");

    // Failed writes on the header or the rows.
    for (int refusals : {1, 2}) {
        std::unique_ptr<WriteImageFileInterface> failing(codecs.cals.createWriter());
        const std::string target = folder.path("refused" + std::to_string(refusals) + ".cal");
        ASSERT_TRUE(failing->open(localFile(target)));
        std::unique_ptr<WriteImageFileFrameInterface> f(failing->createFrame());
        f->setSize(2, 11);
        // The first turn arms one fault through the first argument, the second turn arms two
        // through the other, so the error is met at different points.
        CodecFile::setWriteFaults(refusals == 1 ? 1 : 0, refusals == 2 ? 2 : 0);
        BytesRowIterator r(11, 2, 2, Bytes(4, 0xFF));
        auto error = caught<FileIOException>([&] { failing->write(f.get(), &r); });
        // Disarmed before the checks, so a failed one cannot leave faults waiting.
        CodecFile::setWriteFaults(0, 0);
        ASSERT_NE(error, nullptr) << refusals;
        EXPECT_EQ(toUtf8(error->message()), "Write file error");
        EXPECT_FALSE(exists(target));
    }
}

TEST_F(CalsTest, WrittenWithTheUmasksModeAndNoneLeftUncommitted)
{
    // The umask belongs to the whole process, so it is put back as soon as the file is written.
    const mode_t saved = ::umask(027);
    std::unique_ptr<WriteImageFileInterface> file(codecs.cals.createWriter());
    const std::string path = folder.path("mode.cal");
    ASSERT_TRUE(file->open(localFile(path)));
    std::unique_ptr<WriteImageFileFrameInterface> frame(file->createFrame());
    frame->setSize(2, 11);
    BytesRowIterator rows(11, 2, 2, Bytes(4, 0));
    EXPECT_TRUE(file->write(frame.get(), &rows));
    ::umask(saved);
    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    // An ordinary new file asks for 0666, and taking away 027 leaves 0640. A work file made
    // private and then moved into place would show 0600 here.
    EXPECT_EQ(status.st_mode & 07777, 0640u);

    // A stream written but never committed leaves nothing.
    {
        // The scope ends without a commit. The path must stay empty both while the stream is open
        // and after its destructor has run.
        CalsStreamIo writer;
        ASSERT_TRUE(writer.openFile(localFile(folder.path("open.cal")), true));
        EXPECT_TRUE(writer.write(3, "abc"));
        EXPECT_FALSE(exists(folder.path("open.cal")));
    }
    EXPECT_FALSE(exists(folder.path("open.cal")));
    // The first writer is still alive here, so its write must have closed the file by itself.
    EXPECT_EQ(CodecFile::openCount(), 0);
}

TEST_F(CalsTest, StreamsReadAndWrite)
{
    const Bytes rows = randomRows(100, 9, 5);
    MemoryStream out;
    // Streams are given their mode before the codec sees them: 2 for writing here, 1 for reading
    // below.
    out.setMode(2);
    std::unique_ptr<WriteImageFileInterface> file(codecs.cals.createStreamWriter(&out));
    // A writer made for a stream already has its target, so opening a file on it is refused.
    EXPECT_FALSE(file->open(localFile(folder.path("x.cal"))));
    std::unique_ptr<WriteImageFileFrameInterface> frame(file->createFrame());
    frame->setSize(9, 100);
    // 100 pixels round up to 13 bytes a row.
    BytesRowIterator iterator(100, 9, 13, rows);
    EXPECT_TRUE(file->write(frame.get(), &iterator));
    // More than the header alone, so code did follow it.
    ASSERT_GT(out.bytes.size(), 2048u);

    MemoryStream in(out.bytes);
    in.setMode(1);
    std::unique_ptr<ReadImageFileInterface> read(codecs.cals.openStreamReader(&in));
    std::unique_ptr<ReadImageFileFrameInterface> readFrame(read->openFrame(0));
    ASSERT_NE(readFrame, nullptr);
    // The file holds a single image, at index 0.
    EXPECT_EQ(read->openFrame(1), nullptr);
    Bytes all;
    for (const Bytes& row : iteratorRows(*readFrame))
        all.insert(all.end(), row.begin(), row.end());
    EXPECT_EQ(all, rows);
    // A second iterator reads the same rows again.
    Bytes again;
    for (const Bytes& row : iteratorRows(*readFrame))
        again.insert(again.end(), row.begin(), row.end());
    EXPECT_EQ(again, rows);

    MemoryStream failing;
    failing.setMode(2);
    // A stream that refuses to write must raise the same error as a file does.
    failing.failWrites = true;
    std::unique_ptr<WriteImageFileInterface> bad(codecs.cals.createStreamWriter(&failing));
    std::unique_ptr<WriteImageFileFrameInterface> badFrame(bad->createFrame());
    badFrame->setSize(9, 100);
    auto error = caught<FileIOException>([&] { bad->write(badFrame.get(), &iterator); });
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(toUtf8(error->message()), "Write file error");
}

TEST_F(CalsTest, StreamIoModes)
{
    const std::string path = write(".bin", Bytes(5000, 7));
    // A stream built from a file specifier is open for reading and stays so: writing and a change
    // of mode are both refused.
    CalsStreamIo reader(localFile(path));
    unsigned char buffer[5000];
    int got = 0;
    reader.read(4999, buffer, got);
    EXPECT_EQ(got, 4999);
    // Reads are all or nothing. One of the 5000 bytes is left, so asking for two gives -1 and not
    // 1.
    reader.read(2, buffer, got);
    EXPECT_EQ(got, -1); // one byte arrived, not two
    EXPECT_FALSE(reader.write(1, buffer));
    // Rewinding makes the stream usable again after the failed read.
    EXPECT_TRUE(reader.rewind());
    reader.read(10, buffer, got);
    EXPECT_EQ(got, 10);
    EXPECT_FALSE(reader.setMode(2));
    reader.close();
    reader.read(1, buffer, got);
    EXPECT_EQ(got, -1);

    CalsStreamIo writer;
    EXPECT_FALSE(writer.openFile(localFile(path), true)); // exists
    // The refused open above leaves the object free to open another path.
    EXPECT_TRUE(writer.openFile(localFile(folder.path("new.bin")), true));
    EXPECT_TRUE(writer.write(3, "abc"));
    // A stream open for writing does not read.
    writer.read(1, buffer, got);
    EXPECT_EQ(got, -1);
}

} // namespace

TEST_F(CalsTest, CodeCutShortIsToldByTheFrame)
{
    const int width = 300, height = 40;
    const std::string whole = folder.path("whole.cal");
    writeCals(whole, width, height, randomRows(width, height, 5));
    std::ifstream in(whole, std::ios::binary);
    const Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The length of the code without the header. Half of it is cut off below, so the header stays
    // whole and still promises 40 rows.
    const std::size_t code = bytes.size() - CalsHeader::Bytes;
    for (const bool cut : {false, true}) {
        const std::string path = write(".cal", cut ? Bytes(bytes.begin(), bytes.end() - static_cast<long>(code / 2)) : bytes);
        const Opened opened = open(codecs.cals, path);
        ASSERT_TRUE(opened.frame);
        // All 40 rows are delivered in both cases, so counting them cannot reveal the cut. The
        // frame's flag can, and it is asked after the rows have been read.
        EXPECT_EQ(iteratorRows(*opened.frame).size(), static_cast<std::size_t>(height));
        EXPECT_EQ(opened.frame->dataEndedEarly(), cut);
    }
}

// A drawing stored turned is reduced as the upright drawing is: Mitchell's
// and the triangle made grey in the upright order, the nearest pixel at a
// tenth ORing the upright rows.
TEST_F(CalsTest, ATurnedDrawingIsReducedAsTheUprightDrawing)
{
    // The frame that turns a frame's upright rows back to the stored ones.
    constexpr int Back[8] = {0, 1, 2, 3, 4, 6, 5, 7};
    const std::pair<const char*, int> turns[] = {{"rorient: 180,90", 1}, {"rorient: 0,90", 2}, {"rorient: 180,270", 3},
                                                 {"rorient: 90,90", 4},  {"rorient: 270,270", 5}, {"rorient: 090,270", 6},
                                                 {"rorient: 270,090", 7}};
    // Both sides leave three pixels in the last byte, so padding is involved whichever way the
    // drawing is turned.
    const int w = 203, h = 131;
    const Bytes rows = randomRows(w, h, 5);
    const int rowBytes = (w + 7) / 8;
    const std::string uprightPath = folder.path("upright.cal");
    writeCals(uprightPath, w, h, rows);
    std::vector<std::vector<unsigned char>> uprightRows;
    for (int y = 0; y < h; ++y)
        uprightRows.emplace_back(rows.begin() + y * rowBytes, rows.begin() + (y + 1) * rowBytes);
    for (const auto& [text, frame] : turns) {
        SCOPED_TRACE(text);
        // Orientations from 4 up swap the sides: 203 by 131 is stored as 131 by 203, with 17 bytes
        // a row.
        const bool turned = frame >= 4;
        const int sw = turned ? h : w, sh = turned ? w : h, sRowBytes = (sw + 7) / 8;
        // Back gives the orientation that undoes the frame's own: 5 and 6 undo each other and the
        // others undo themselves.
        ReorientFilter back(new MemoryRows(BitonalModel(), w, uprightRows), Back[frame]);
        Bytes stored;
        for (const auto& r : allRows(back, static_cast<std::size_t>(sRowBytes))) {
            stored.insert(stored.end(), r.begin(), r.end());
            // Turning may leave bits past the last pixel. For 131 pixels the mask is 0xE0, the top
            // three bits.
            if (sw % 8)
                stored.back() &= static_cast<unsigned char>(0xFF00 >> (sw % 8));
        }
        const std::string path = folder.path("turned" + std::to_string(frame) + ".cal");
        writeCals(path, sw, sh, stored);
        {
            // The orientation record.
            std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
            // writeCals has just written the default orientation, so the whole of record 7, at
            // byte 896, is replaced in place. The blanks make sure nothing of the old text
            // remains.
            std::string record(128, ' ');
            std::memcpy(record.data(), text, std::strlen(text));
            f.seekp(7 * 128);
            f.write(record.data(), 128);
        }
        for (const auto& [scale, kernel] : {std::pair{0.3, 6}, std::pair{0.5, 6}, std::pair{0.15, 1}, std::pair{0.1, 0}}) {
            SCOPED_TRACE(testing::Message() << "scale " << scale << " kernel " << kernel);
            FileReadDescriptor upright(localFile(uprightPath)), image(localFile(path));
            // Proves that the patched record was understood. Otherwise the images below would
            // differ for another reason.
            ASSERT_EQ(image.orientation(), frame);
            std::unique_ptr<RowProviderInterface> want(upright.scaledRowProvider(scale, kernel, false));
            std::unique_ptr<RowProviderInterface> got(image.scaledRowProvider(scale, kernel, false));
            ASSERT_TRUE(want && got);
            Size a, b;
            want->size(a), got->size(b);
            ASSERT_EQ(a.width, b.width);
            ASSERT_EQ(a.height, b.height);
            const auto bytes = static_cast<std::size_t>(want->rowBytes());
            // Reduced rows are either one bit a pixel or, for the grey results, one byte a pixel.
            const bool bits = want->dataModel().modelKind() == 4;
            auto x = allRows(*want, bytes), y = allRows(*got, bytes);
            // Counts the bytes that carry pixels, so padding at the end of a row is not compared.
            const std::size_t used = bits ? static_cast<std::size_t>((a.width + 7) / 8) : static_cast<std::size_t>(a.width);
            int differing = 0, most = 0;
            for (std::size_t r = 0; r < x.size(); ++r)
                for (std::size_t k = 0; k < used; ++k) {
                    unsigned char p = x[r][k], q = y[r][k];
                    // Masks both sides alike in the last byte of a bitonal row, where the bits
                    // past the width carry no pixels.
                    if (bits && k + 1 == used && a.width % 8)
                        p &= static_cast<unsigned char>(0xFF00 >> (a.width % 8)), q &= static_cast<unsigned char>(0xFF00 >> (a.width % 8));
                    // Keeps the number of differing bytes and the largest gap, so that a failure
                    // tells a rounding slip from a misplaced image.
                    if (p != q)
                        ++differing, most = std::max(most, std::abs(int(p) - int(q)));
                }
            // No tolerance: both ways of reducing must agree to the last bit.
            EXPECT_EQ(differing, 0) << "model " << want->dataModel().modelKind() << " by up to " << most;
        }
    }
}
