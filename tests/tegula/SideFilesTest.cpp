/*
 * Tests the files that sit beside an image and place it in world coordinates: world files with six
 * numbers, binary resource files with a scrambled record, and tables of control points. Typically
 * a test writes a side file, by hand or through a correlation object, then reads it with a second
 * object and compares insertion point, pixel size, scale or rotation. The image size is set before
 * a read, since the insertion point can depend on the numbers of rows and columns. The last tests
 * check which correlation a bitmap reader offers first and how a property set stores and walks its
 * entries.
 */
#include "tegula/codecs/SideFiles.h"

#include "tegula/Session.h"
#include "tegula/codecs/BmpReader.h"
#include "tegula/codecs/StandardCodecs.h"
#include "tegula/platform/CodecFile.h"
#include "tests/tegula/support/TegulaTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace Tegula;
using namespace TegulaTest;

namespace {

constexpr double kPiRadians = 3.141592653589793;

std::string textFile(const TempFolder& folder, const std::string& name, const std::string& content)
{
    return folder.file(name, Bytes(content.begin(), content.end()));
}

Bytes contentOf(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The insertion point is the lower left corner, while the file holds the centre of the top left
// pixel, so the row count enters the result: with unit pixels and 10 rows, 209.5 + 0.5 - 10 = 200.
std::unique_ptr<FormatCodecWorldCorrelation> worldOf(const std::string& image, int rows = 10, int columns = 4)
{
    auto world = std::make_unique<FormatCodecWorldCorrelation>(nullptr, localFile(image), nullptr);
    world->setImageSize(rows, columns);
    world->readSideFile();
    return world;
}

} // namespace

TEST(WorldFiles, NamingPrefersTheFirstCandidate)
{
    TempFolder folder;
    // One byte is enough, because reading the side file does not decode the image.
    const std::string image = folder.file("map.tif", {1});
    // For a .tif image .tfw is preferred to .tiw. With .tiw alone present it is used; once .tfw
    // exists as well, that one wins.
    textFile(folder, "map.tiw", "2\n0\n0\n-2\n10\n20\n");
    auto onlySecond = worldOf(image);
    EXPECT_TRUE(onlySecond->isValid());
    FileSpecifier side;
    onlySecond->getSideFile(side);
    EXPECT_EQ(pathBytes(side.path()), folder.path("map.tiw"));

    textFile(folder, "map.tfw", "1\n0\n0\n-1\n100.5\n209.5\n");
    auto both = worldOf(image);
    both->getSideFile(side);
    EXPECT_EQ(pathBytes(side.path()), folder.path("map.tfw"));
    StringBuffer extension;
    both->getSideFileExtension(extension);
    EXPECT_EQ(toUtf8(extension), ".tfw");
    double point[3];
    both->insertionPoint(point);
    EXPECT_DOUBLE_EQ(point[0], 100);
    EXPECT_DOUBLE_EQ(point[1], 200);
}

TEST(WorldFiles, MalformedFilesGiveNoCorrelation)
{
    TempFolder folder;
    // Six numbers are required and each must parse. This text is 13 bytes long; spaces pad it to
    // 32768 bytes, which is refused, or to 32767, which is still accepted. A missing newline after
    // the sixth number does no harm.
    const std::string six = "1\n0\n0\n-1\n5\n6\n";
    struct Row {
        const char* what;
        std::string content;
        bool valid;
    } rows[] = {{"six lines", six, true},
                {"CR line ends", "1\r\n0\r\n0\r\n-1\r\n5\r\n6", true},
                {"five lines", "1\n0\n0\n-1\n5\n", false},
                {"a word", "1\n0\nzero\n-1\n5\n6\n", false},
                {"32768 bytes", six + std::string(32768 - six.size(), ' '), false},
                {"32767 bytes", six + std::string(32767 - six.size(), ' '), true},
                {"empty", "", false}};
    int index = 0;
    for (const Row& row : rows) {
        const std::string name = "i" + std::to_string(index++);
        const std::string image = folder.file(name + ".bmp", {1});
        textFile(folder, name + ".bpw", row.content);
        EXPECT_EQ(worldOf(image)->isValid(), row.valid) << row.what;
    }
}

TEST(WorldFiles, PixelStepsKeepSmallTermsBesideALargeOne)
{
    TempFolder folder;
    const std::string image = folder.file("far.bmp", {1});
    // The x step is the length of (0.5, 3e30), which rounds to 3e30; the y step is the length of
    // (0.01, 0.5), about 0.5001. A double holds some 16 digits, so a sum that mixed the two would
    // swallow the small terms.
    textFile(folder, "far.bpw", "0.5\n3e30\n0.01\n0.5\n100.25\n200.75\n");
    auto world = worldOf(image, 2, 2);
    ASSERT_TRUE(world->isValid());
    Vector2d pixel;
    world->pixelSize(pixel);
    EXPECT_DOUBLE_EQ(pixel.x(), 3e30);
    EXPECT_DOUBLE_EQ(pixel.y(), std::hypot(0.01, 0.5));
}

TEST(WorldFiles, WrittenAndReadBack)
{
    TempFolder folder;
    const std::string image = folder.path("out.tif");
    FormatCodecWorldCorrelation world{localFile(image)};
    EXPECT_FALSE(world.isValid());
    const double at[3] = {100, 200, 0};
    world.setInsertionPoint(at);
    world.setPixelSize(Vector2d(0.5, 0.5));
    world.setScale(Vector2d(2, 2));
    world.setRotation(0);
    world.setImageSize(10, 4);
    EXPECT_TRUE(world.isValid());
    world.writeSideFile();

    std::ifstream in(folder.path("out.tfw"));
    double values[6] = {};
    for (double& v : values)
        in >> v;
    // The written step is pixel size times scale, 0.5 * 2 = 1, and negative in y because rows run
    // downwards. The origin is the centre of the top left pixel: 100 + 0.5 = 100.5 and 200 + 10 -
    // 0.5 = 209.5.
    EXPECT_DOUBLE_EQ(values[0], 1);
    EXPECT_DOUBLE_EQ(values[1], 0);
    EXPECT_DOUBLE_EQ(values[2], 0);
    EXPECT_DOUBLE_EQ(values[3], -1);
    EXPECT_DOUBLE_EQ(values[4], 100.5);
    EXPECT_DOUBLE_EQ(values[5], 209.5);

    folder.file("out.tif", {1});
    auto back = worldOf(image, 10, 4);
    ASSERT_TRUE(back->isValid());
    double point[3];
    back->insertionPoint(point);
    EXPECT_NEAR(point[0], 100, 1e-9);
    EXPECT_NEAR(point[1], 200, 1e-9);
    Vector2d pixel, scale;
    back->pixelSize(pixel);
    back->scale(scale);
    // The six numbers have no place for a separate scale, so the product comes back as the pixel
    // size and the scale reads as 1.
    EXPECT_NEAR(pixel.x(), 1, 1e-12);
    EXPECT_NEAR(pixel.y(), 1, 1e-12);
    EXPECT_EQ(scale, Vector2d(1, 1));
    double rotation = -1;
    back->rotation(rotation);
    EXPECT_EQ(rotation, 0);

    FormatCodecWorldCorrelation nowhere{localFile(folder.path("no/such/dir/x.tif"))};
    auto e = caught<FileIOException>([&] { nowhere.writeSideFile(); });
    ASSERT_TRUE(e);
    EXPECT_EQ(toUtf8(e->message()), "File Create Error");
    EXPECT_EQ(e->code(), 5);
}

// A written world file reads back to the values it was written from, also
// those that fourteen decimals do not carry; values that they do carry keep
// their customary fixed form.
TEST(WorldFiles, ValuesReadBackAsWritten)
{
    TempFolder folder;
    const struct {
        double x, y, pixelX, pixelY;
    } cases[] = {
        {100, 200, 0.5, 0.5},
        {0.1, 0.2, 1.2345678901234567e-7, 3e-9},
        {1.0000000000000002, -2.718281828459045, 1e-300, 8.333333333333333e-6},
        {123456789.12345678, -98765.432109876543, 0.30000000000000004, 2.5e-15},
    };
    std::vector<std::string> texts;
    for (const auto& one : cases) {
        const std::string image = folder.path("round.tif");
        FormatCodecWorldCorrelation world{localFile(image)};
        const double at[3] = {one.x, one.y, 0};
        world.setInsertionPoint(at);
        world.setPixelSize(Vector2d(one.pixelX, one.pixelY));
        world.setScale(Vector2d(1, 1));
        world.setRotation(0);
        world.setImageSize(10, 4);
        world.writeSideFile();
        const Bytes text = contentOf(folder.path("round.tfw"));
        texts.emplace_back(text.begin(), text.end());
        folder.file("round.tif", {1});
        auto back = worldOf(image, 10, 4);
        ASSERT_TRUE(back->isValid());
        double point[3];
        back->insertionPoint(point);
        Vector2d pixel;
        back->pixelSize(pixel);
        // Pixel sizes must match exactly. The point is stored as a pixel centre and worked out
        // again, for instance 200 + 10 * 0.5 - 0.25 = 204.75 and back, so it may differ by a few
        // units in the last place.
        EXPECT_EQ(pixel.x(), one.pixelX);
        EXPECT_EQ(pixel.y(), one.pixelY);
        EXPECT_DOUBLE_EQ(point[0], one.x);
        EXPECT_DOUBLE_EQ(point[1], one.y);
    }
    // Each number is right-aligned in a field of 37 characters with 14 decimals: 21 spaces plus 16
    // characters for 0.5, 20 plus 17 for -0.5.
    EXPECT_EQ(texts[0], std::string(21, ' ') + "0.50000000000000\n" + std::string(21, ' ') + "0.00000000000000\n" +
                            std::string(21, ' ') + "0.00000000000000\n" + std::string(20, ' ') + "-0.50000000000000\n" +
                            std::string(19, ' ') + "100.25000000000000\n" + std::string(19, ' ') + "204.75000000000000\n");
    // With 14 fixed decimals 1.2345678901234567e-7 would shrink to 0.00000012345679, so such a
    // value must be written with more digits.
    EXPECT_NE(texts[1].find("1.23456789012345"), std::string::npos) << texts[1];
}

TEST(ResourceFiles, BothTypesWrittenAndReadBack)
{
    TempFolder folder;
    struct Row {
        int bits;
        std::size_t bytes;
    } rows[] = {{1, 264}, {8, 174}};
    for (const Row& row : rows) {
        const std::string image = folder.path("r" + std::to_string(row.bits) + ".bmp");
        FormatCodecResourceCorrelation resource{localFile(image)};
        const double at[3] = {12.5, -7.25, 0};
        resource.setInsertionPoint(at);
        resource.setScale(Vector2d(3, 3));
        resource.setPixelSize(Vector2d(0.25, 0.25));
        resource.setImageSize(6, 9);
        resource.setBitsPerPixel(row.bits);
        // Pixel type 7 goes with one bit and 8 with eight bits; the reader must return the same
        // type.
        ImagePixel colour(row.bits == 1 ? 7 : 8);
        colour.value[0] = 10, colour.value[1] = 20, colour.value[2] = 30, colour.value[3] = 0;
        EXPECT_TRUE(resource.setColor(colour));
        resource.writeSideFile();
        const std::string side = image.substr(0, image.size() - 4) + ".res";
        EXPECT_EQ(contentOf(side).size(), row.bytes);

        folder.file("r" + std::to_string(row.bits) + ".bmp", {1});
        FormatCodecResourceCorrelation back(nullptr, localFile(image), nullptr);
        // Valid straight after construction, before the record is read, so validity is checked
        // again once readSideFile has run.
        EXPECT_TRUE(back.isValid());
        back.setImageSize(6, 9);
        back.readSideFile();
        ASSERT_TRUE(back.isValid()) << row.bits;
        double point[3];
        back.insertionPoint(point);
        EXPECT_DOUBLE_EQ(point[0], 12.5);
        EXPECT_DOUBLE_EQ(point[1], -7.25);
        Vector2d scale;
        back.scale(scale);
        EXPECT_EQ(scale, Vector2d(3, 3));
        ImagePixel read(0);
        back.getColor(read);
        EXPECT_EQ(read.value[0], 10);
        if (row.bits == 1) {
            Vector2d pixel;
            back.pixelSize(pixel);
            EXPECT_EQ(pixel, Vector2d(0.25, 0.25));
            EXPECT_EQ(read.type, 7);
        } else {
            EXPECT_EQ(read.type, 8);
            EXPECT_EQ(read.value[2], 30);
            EXPECT_EQ(read.value[3], 0); // alpha 0 is marked transparent both ways
        }
    }
    FormatCodecResourceCorrelation noExtension{localFile(folder.path("plain"))};
    noExtension.setBitsPerPixel(1);
    auto e = caught<FileIOException>([&] { noExtension.writeSideFile(); });
    ASSERT_TRUE(e);
    EXPECT_EQ(toUtf8(e->message()), "File Create Error");
}

TEST(SideFiles, WrittenThroughAWorkFile)
{
    // Each writer is a table row: the side file's name beside "s.bmp".
    struct Row {
        const char* side;
        std::function<void(const std::string& image)> write;
    } rows[] = {
        {"s.bpw",
         [](const std::string& image) {
             FormatCodecWorldCorrelation world{localFile(image)};
             const double at[3] = {1, 2, 0};
             world.setInsertionPoint(at);
             world.setPixelSize(Vector2d(1, 1));
             world.setImageSize(3, 3);
             world.writeSideFile();
         }},
        {"s.res",
         [](const std::string& image) {
             FormatCodecResourceCorrelation resource{localFile(image)};
             resource.setImageSize(3, 3);
             resource.setBitsPerPixel(8);
             resource.writeSideFile();
         }},
    };
    // The mask takes 0666 to 0640. It belongs to the whole process, so the old one is put back
    // after the loop.
    const mode_t savedMask = ::umask(027);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.side);
        TempFolder folder;
        const std::string image = folder.path("s.bmp");
        const std::string side = folder.path(row.side);
        // Compared with the count at the end of the pass to show that neither the successful nor
        // the failed writes leave a file open.
        const int opened = CodecFile::openCount();
        struct stat status {};

        // A new file takes the umask's mode.
        row.write(image);
        ASSERT_EQ(::lstat(side.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, 0640u);
        const Bytes written = contentOf(side);
        EXPECT_FALSE(written.empty());

        // A replaced file keeps its mode; a link stays a link and what it
        // names is replaced.
        const std::string named = folder.file("named", {'o', 'l', 'd'});
        // 0604 cannot come from a new file under this mask, since 027 clears the read bit for
        // others. Finding it afterwards shows that the mode was taken from the old file.
        ASSERT_EQ(::chmod(named.c_str(), 0604), 0);
        ASSERT_EQ(::unlink(side.c_str()), 0);
        // The target is relative and so resolves in the link's own folder. lstat then looks at the
        // link itself, stat at the file behind it.
        ASSERT_EQ(::symlink("named", side.c_str()), 0);
        row.write(image);
        ASSERT_EQ(::lstat(side.c_str(), &status), 0);
        EXPECT_TRUE(S_ISLNK(status.st_mode));
        EXPECT_EQ(contentOf(named), written);
        ASSERT_EQ(::stat(named.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, 0604u);

        // A failed write leaves what was there.
        ASSERT_EQ(::unlink(side.c_str()), 0);
        folder.file(row.side, {'k', 'e', 'p', 't'});
        // The fault is armed for this write and switched off right after it, so that the FIFO step
        // below fails for its own reason.
        CodecFile::setWriteFaults(1, 0);
        EXPECT_TRUE(caught<FileIOException>([&] { row.write(image); }));
        CodecFile::setWriteFaults(0, 0);
        EXPECT_EQ(contentOf(side), (Bytes{'k', 'e', 'p', 't'}));

        // A FIFO is refused, not written into (a reader is open so that a
        // writer that opens it does not wait).
        ASSERT_EQ(::unlink(side.c_str()), 0);
        ASSERT_EQ(::mkfifo(side.c_str(), 0600), 0);
        const int reader = ::open(side.c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(reader, 0);
        const auto refused = caught<FileIOException>([&] { row.write(image); });
        ASSERT_TRUE(refused);
        EXPECT_EQ(toUtf8(refused->message()), "File Create Error");
        char byte = 0;
        // With no writer read returns 0, or -1 on failure; a positive result would mean that a
        // byte had gone into the FIFO.
        EXPECT_LE(::read(reader, &byte, 1), 0);
        ::close(reader);
        ASSERT_EQ(::lstat(side.c_str(), &status), 0);
        EXPECT_TRUE(S_ISFIFO(status.st_mode));
        EXPECT_EQ(CodecFile::openCount(), opened);
    }
    ::umask(savedMask);
}

TEST(ResourceFiles, QuarterTurnsAndBigEndianRecords)
{
    TempFolder folder;
    const std::string image = folder.file("q.bmp", {1});
    FormatCodecResourceCorrelation writer{localFile(image)};
    const double at[3] = {1, 2, 0};
    writer.setInsertionPoint(at);
    writer.setScale(Vector2d(2, 2));
    writer.setPixelSize(Vector2d(0.5, 0.5));
    writer.setImageSize(3, 5);
    writer.setBitsPerPixel(1);
    writer.writeSideFile();
    const std::string side = folder.path("q.res");
    Bytes bytes = contentOf(side);
    ASSERT_EQ(bytes.size(), 264u);

    // Quarter turns 2 in the record: the rotation becomes exactly pi.
    unsigned char* record = bytes.data() + 56;
    // The record fills the file from byte 56 to the end, 56 + 208 = 264. It has to be unscrambled
    // before a field is changed and scrambled again before the file is written; bytes keeps the
    // plain form for the second half of the test.
    unscrambleRecord(record, 208);
    record[52] = 2;
    Bytes turned = bytes;
    scrambleRecord(turned.data() + 56, 208);
    writeFile(side, turned);
    FormatCodecResourceCorrelation quarter(nullptr, localFile(image), nullptr);
    quarter.setImageSize(3, 5);
    quarter.readSideFile();
    ASSERT_TRUE(quarter.isValid());
    double rotation = 0;
    quarter.rotation(rotation);
    EXPECT_EQ(rotation, kPiRadians);
    double point[3];
    quarter.insertionPoint(point);
    // Half a turn moves the point to the opposite corner. The image has 5 columns and 3 rows with
    // a step of 0.5 * 2 = 1, so (1, 2) becomes (6, 5).
    EXPECT_DOUBLE_EQ(point[0], 1 + 5 * 0.5 * 2);
    EXPECT_DOUBLE_EQ(point[1], 2 + 3 * 2 * 0.5);

    // The same record stored big-endian.
    Bytes big = bytes;
    record = big.data() + 56;
    // Byte 52 still holds the 2 set above; clearing it removes the rotation, so the plain point
    // (1, 2) is expected.
    record[52] = 0;
    // Order matters: the byte order is changed in the plain record, which is then scrambled, and a
    // reader has to undo the two in reverse. The MM mark lies at offset 44, before the record, so
    // scrambling does not touch it.
    convertRecordByteOrder(record, 208, 2);
    scrambleRecord(record, 208);
    big[44] = 'M', big[45] = 'M';
    writeFile(side, big);
    FormatCodecResourceCorrelation swapped(nullptr, localFile(image), nullptr);
    swapped.setImageSize(3, 5);
    swapped.readSideFile();
    ASSERT_TRUE(swapped.isValid());
    swapped.insertionPoint(point);
    EXPECT_DOUBLE_EQ(point[0], 1);
    EXPECT_DOUBLE_EQ(point[1], 2);
    Vector2d scale;
    swapped.scale(scale);
    EXPECT_EQ(scale, Vector2d(2, 2));
}

TEST(TabFiles, ControlPoints)
{
    TempFolder folder;
    const std::string image = folder.file("t.bmp", {1});
    auto read = [&](const std::string& content) {
        textFile(folder, "t.tab", content);
        auto tab = std::make_unique<FormatCodecTabCorrelation>(nullptr, localFile(image), nullptr);
        tab->setImageSize(10, 20);
        tab->readSideFile();
        return tab;
    };
    auto raster = read("!comment\r\nType \"RASTER\"\n(100, 200) (0, 0)\n(120, 180) (20, 10)\n");
    ASSERT_TRUE(raster->isValid());
    double point[3];
    raster->insertionPoint(point);
    // Control points refer to pixel centres, so the left edge lies half a pixel before 100.
    // Between the two points 20 map units span 20 columns and 10 rows, which gives steps of 1 and
    // 2.
    EXPECT_DOUBLE_EQ(point[0], 100 - 0.5);
    Vector2d pixel;
    raster->pixelSize(pixel);
    EXPECT_DOUBLE_EQ(pixel.x(), 1);
    EXPECT_DOUBLE_EQ(pixel.y(), 2);
    EXPECT_FALSE(read("Type \"vector\"\n(100, 200) (0, 0)\n")->isValid());
    EXPECT_FALSE(read("! nothing\n")->isValid());
    // The column number does not fit in 32 bits, and the line must not pass as a point.
    EXPECT_FALSE(read("(1, 2) (99999999999, 0)\n")->isValid());

    // 120 points: the 20 after the first 100 would change the scale.
    std::ostringstream many;
    // The first hundred points map pixel i to i, a step of 1. The others pair i with pixel 4 * i +
    // 7, a step of 1/4, so a result of 1 shows that they were ignored.
    for (int i = 0; i < 100; ++i)
        many << "(" << i << ", 0) (" << i << ", 0)\n";
    for (int i = 0; i < 20; ++i)
        many << "(" << i << ", 0) (" << 4 * i + 7 << ", 0)\n";
    auto hundred = read(many.str());
    ASSERT_TRUE(hundred->isValid());
    hundred->pixelSize(pixel);
    EXPECT_DOUBLE_EQ(pixel.x(), 1);
}

TEST(SideFiles, ABmpOffersTheValidCorrelationsWorldFirst)
{
    TempFolder folder;
    TEGULASession* session = getOrCreateSession(localFile(folder.path("IMG.tmp")), 0);
    StandardCodecs codecs;
    codecs.registerWith(*session);
    const std::string image = folder.file("m.bmp", bmpImage({2, 2, 24, 0, 40, {}, {}, {{1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}}}));
    // Opened while no side file exists: the frame has no correlation and its one property is the
    // density.
    std::unique_ptr<ReadImageFileInterface> plain(codecs.bmp.openReader(localFile(image)));
    std::unique_ptr<ReadImageFileFrameInterface> none(plain->openFrame(0));
    EXPECT_EQ(none->propertyById(PropertyCorrelation), nullptr);
    std::unique_ptr<FormatCodecPropertySetIterator> densityOnly(none->properties());
    EXPECT_EQ(densityOnly->count(), 1);
    none.reset();
    plain.reset();

    textFile(folder, "m.bpw", "1\n0\n0\n-1\n100.5\n209.5\n");
    FormatCodecResourceCorrelation resource{localFile(image)};
    // Placed at (5, 5) so that the point read back tells the two side files apart: the 100
    // expected below belongs to the world file.
    const double at[3] = {5, 5, 0};
    resource.setInsertionPoint(at);
    resource.setBitsPerPixel(24);
    resource.writeSideFile();

    std::unique_ptr<ReadImageFileInterface> read(codecs.bmp.openReader(localFile(image)));
    std::unique_ptr<ReadImageFileFrameInterface> frame(read->openFrame(0));
    std::unique_ptr<FormatCodecPropertyInterface> property(frame->propertyById(PropertyCorrelation));
    auto* world = dynamic_cast<FormatCodecWorldCorrelation*>(property.get());
    ASSERT_NE(world, nullptr);
    double point[3];
    world->insertionPoint(point);
    EXPECT_DOUBLE_EQ(point[0], 100);
    // 209.5 + 0.5 = 210 is the top edge; the image's two rows bring the lower edge to 208.
    EXPECT_DOUBLE_EQ(point[1], 210 - 2 + 0.0);
    std::unique_ptr<FormatCodecPropertySetIterator> set(frame->properties());
    EXPECT_EQ(set->count(), 3); // density, world, resource
    destroySession();
}

TEST(PropertySets, GrowByTenAndHoldCopies)
{
    FormatCodecPropertySetIterator set;
    FormatCodecWorldCorrelation world{localFile("/tmp/x.tif")};
    // Adding one object ten times fills the first ten places; duplicates are kept, and the
    // eleventh entry makes room for ten more.
    for (int i = 0; i < 10; ++i)
        set.add(&world);
    EXPECT_EQ(set.capacity(), 10);
    set.add(&world);
    EXPECT_EQ(set.capacity(), 20);
    EXPECT_EQ(set.count(), 11);
    // Changed after it was added: the set must still report 0, because it holds a copy.
    world.setRotation(1.0);
    double rotation = -1;
    static_cast<FormatCodecCorrelation*>(set.find(PropertyCorrelation))->rotation(rotation);
    EXPECT_EQ(rotation, 0);
    set.add(nullptr);
    EXPECT_EQ(set.count(), 11);
    int walked = 0;
    for (set.reset(); !set.atEnd(); set.next())
        ++walked;
    EXPECT_EQ(walked, 11);
    // At the end next stays at 11 and current gives null, so one step too many does not move past
    // the end.
    EXPECT_EQ(set.next(), 11);
    EXPECT_EQ(set.current(), nullptr);
}
