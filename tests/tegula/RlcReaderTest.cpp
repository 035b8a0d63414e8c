/*
 * Checks the RLC codec on files assembled in memory: how runs become one-bit rows, and how a
 * trailer adds placement, colour, edits and further frames from other image files. A test builds
 * the bytes with helper functions, writes them into a temporary folder where names matter, opens
 * them through the codec and then reads rows or walks the frame's properties. Frame 0 is the
 * file's own image and the later frames are the referenced ones that were found, in trailer order.
 * Counts, lengths and names that do not fit are part of the input, and the tests fix what the
 * reader makes of them.
 */
#include "tegula/codecs/RlcReader.h"

#include "tests/tegula/support/CodecSession.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <numbers>

using namespace Tegula;
using namespace TegulaTest;

namespace {

class RlcTest : public CodecSession {
protected:
    // Collects the properties of one class from a set that mixes several. The pointers are
    // borrowed from the set, so a test keeps the iterator alive for as long as it uses them.
    template <class T>
    std::vector<const T*> membersOf(const FormatCodecPropertySetIterator& set)
    {
        std::vector<const T*> out;
        // Walking moves the iterator's own cursor, hence the cast. The reset at the start allows
        // several calls on the same set, each seeing it from the beginning.
        auto& walk = const_cast<FormatCodecPropertySetIterator&>(set);
        for (walk.reset(); !walk.atEnd(); walk.next())
            if (const auto* p = dynamic_cast<const T*>(walk.current()))
                out.push_back(p);
        return out;
    }
};

// Remembers what it was asked and finds nothing.
class AskedLocator : public SideFileLocator {
public:
    bool locateSideFile(const ImageFormatCodec*, const FileSpecifier&, const StringBuffer&, FileSpecifier&) override
    {
        return false;
    }
    bool locateImage(const ImageFormatCodec*, const FileSpecifier&, const FileSpecifier& referenced, FileSpecifier& out) override
    {
        // The name is recorded before the answer is looked at, so asked grows on successful calls
        // too and keeps growing when one locator serves several reads.
        asked.push_back(toUtf8(referenced.path()));
        if (!answer.empty()) {
            out = localFile(answer);
            return true;
        }
        return false;
    }
    std::vector<std::string> asked;
    // Empty means not found. Once set, each later locateImage call succeeds with this path,
    // whatever name was asked for.
    std::string answer;
};

// A run is (start, end) with the end left out, counted from the rightmost column. In eight columns
// (2, 5) sets bits 2, 3 and 4, which is 0x1C; (5, 5) is empty; (0, 1) and (7, 8) set the two outer
// bits, 0x81.
const Bytes eightColumns = rlcFile(8, {{{2, 5}}, {{5, 5}}, {{0, 1}, {7, 8}}});

} // namespace

TEST_F(RlcTest, RunsSetTheirColumnsFromTheRight)
{
    struct Row {
        const char* what;
        Bytes file;
        std::vector<Bytes> rows;
    } table[] = {
        {"runs (2, 5), (5, 5) and the two edges", eightColumns, {{0x1C}, {0x00}, {0x81}}},
        {"a whole row and nine columns", rlcFile(9, {{{0, 9}}, {{0, 1}}}), {{0xFF, 0x80}, {0x00, 0x80}}},
    };
    for (const Row& row : table) {
        const std::string path = write(row.file, ".rlc");
        const Described seen = describe(path, row.rows.front().size());
        ASSERT_EQ(seen.answer, 0) << row.what;
        EXPECT_EQ(seen.codec, &codecs.rlc);
        EXPECT_EQ(seen.kind, 4);
        Opened opened = open(codecs.rlc, path);
        ASSERT_TRUE(opened.frame);
        EXPECT_EQ(iteratedRows(*opened.frame, row.rows.front().size()), row.rows) << row.what;
    }
    // A trailer lets runs through that no row can hold: they are cut to the
    // row, and more runs than a row holds are read past.
    std::vector<std::pair<std::int16_t, std::int16_t>> many(9, {0, 1});
    // The tenth run would set the two leftmost columns. The expected 0x01 shows that it is not
    // drawn, and the right third row, 0x08, shows that the reader still stepped over it and found
    // the start of the next row. In the first row (0, 300) is cut to eight columns, 0xFF.
    many.push_back({6, 8});
    const Bytes bad = rasterFile(rlcFile(8, {{{0, 300}}, many, {{3, 4}}}), 2, {{2, georeferenceRecord(3, 8, {})}});
    Opened opened = open(codecs.rlc, bad);
    ASSERT_TRUE(opened.frame);
    EXPECT_EQ(iteratedRows(*opened.frame, 1), (std::vector<Bytes>{{0xFF}, {0x01}, {0x08}}));
    // A file of 344 bytes or less is its own only frame.
    Bytes small = rlcFile(8, std::vector<std::vector<std::pair<std::int16_t, std::int16_t>>>(56, {{0, 1}}));
    ASSERT_LE(small.size(), 344u);
    // The last 16 bytes of a file with a trailer are laid over the end of the small one, so that
    // it ends like a file with a trailer and only its size speaks against reading one.
    std::copy(bad.end() - 16, bad.end(), small.end() - 16);
    Opened only = open(codecs.rlc, small);
    EXPECT_EQ(only.file->frameCount(), 1);
}

TEST_F(RlcTest, TheTrailerListsTheReferencedImages)
{
    const std::string first = folder.file("first.rlc", rlcFile(16, {{{0, 1}}, {{0, 2}}, {{0, 3}}}));
    folder.file("second.rlc", rlcFile(4, {{{0, 4}}}));
    RasterPlacement own;
    own.x = 100, own.y = 200, own.scale = 2, own.resolution = 4, own.colour = 0x0101;
    RasterPlacement turned;
    turned.x = 10, turned.y = 20, turned.scale = 2, turned.resolution = 0, turned.quarterTurns = 1;
    Bytes edits = rasterEditRecord(0, 4, 0, {1, 2, 3, 4});
    // The edits stand between the two references on purpose: they belong to the file's own image,
    // so frame 0 must show them and frame 1 must not. The two references add two frames to the
    // file's own, which makes three.
    const Bytes file = rasterFile(eightColumns, 2,
                                  {{2, georeferenceRecord(3, 8, own)},
                                   {4, imageReferenceRecord("C:\\maps\\first.rlc", turned)},
                                   {5, edits, 1},
                                   {4, imageReferenceRecord("second.rlc", {})}});
    const std::string path = folder.file("main.rlc", file);
    Opened opened = open(codecs.rlc, path);
    ASSERT_TRUE(opened.file);
    ASSERT_EQ(opened.file->frameCount(), 3);
    // The name in the file has a folder that does not exist here; only its last part, first.rlc,
    // is looked up next to main.rlc. The reference property checked further down still holds the
    // name as it was written.
    EXPECT_EQ(pathBytes(opened.file->fileSpecifierAt(1).path()), first);
    {
        std::unique_ptr<FormatCodecPropertySetIterator> set(opened.frame->properties());
        const auto correlations = membersOf<RlcCorrelation>(*set);
        ASSERT_EQ(correlations.size(), 1u);
        double at[3];
        correlations[0]->insertionPoint(at);
        EXPECT_EQ(at[0], 100);
        Vector2d pixel;
        correlations[0]->pixelSize(pixel);
        // The pixel size is one over the resolution, 1 / 4 = 0.25; the scale of 2 is not included.
        EXPECT_EQ(pixel.x(), 0.25);
        EXPECT_EQ(membersOf<RlcRasterEdits>(*set).size(), 1u);
        const auto colours = membersOf<RlcForegroundColor>(*set);
        ASSERT_EQ(colours.size(), 1u);
        ImagePixel colour;
        colours[0]->color(colour);
        EXPECT_EQ(colour.type, 5);
        EXPECT_EQ(colour.value[0], 1);
        std::unique_ptr<FormatCodecPropertyInterface> density(opened.frame->propertyById(PropertyDensity));
        ASSERT_TRUE(density);
        double x = 0, y = 0;
        static_cast<FormatCodecDensity*>(density.get())->resolution(x, y);
        EXPECT_EQ(x, 4);
    }
    std::unique_ptr<ReadImageFileFrameInterface> frame1(opened.file->openFrame(1));
    ASSERT_TRUE(frame1);
    int height = 0, width = 0;
    frame1->size(height, width);
    EXPECT_EQ(height, 3);
    EXPECT_EQ(width, 16);
    // The referenced file is 16 columns wide, so column 0 is the lowest bit of the second byte,
    // and the runs to 1, 2 and 3 give 0x01, 0x03 and 0x07 there.
    EXPECT_EQ(iteratedRows(*frame1, 2), (std::vector<Bytes>{{0x00, 0x01}, {0x00, 0x03}, {0x00, 0x07}}));
    std::unique_ptr<FormatCodecPropertySetIterator> set(frame1->properties());
    EXPECT_EQ(membersOf<RlcRasterEdits>(*set).size(), 0u);
    const auto references = membersOf<RlcImageReference>(*set);
    ASSERT_EQ(references.size(), 1u);
    StringBuffer name;
    references[0]->value(name);
    EXPECT_EQ(toUtf8(name), "C:\\maps\\first.rlc");
    // A quarter turn moves the point right by rows x pixel size (1 for a
    // resolution of 0) x scale of the image's own size.
    const auto correlations = membersOf<RlcCorrelation>(*set);
    ASSERT_EQ(correlations.size(), 1u);
    double at[3];
    correlations[0]->insertionPoint(at);
    EXPECT_EQ(at[0], 10 + 3 * 1 * 2);
    EXPECT_EQ(at[1], 20);
    double rotation = 0;
    correlations[0]->rotation(rotation);
    EXPECT_DOUBLE_EQ(rotation, std::numbers::pi / 2);
    std::unique_ptr<ReadImageFileFrameInterface> frame2(opened.file->openFrame(2));
    ASSERT_TRUE(frame2);
    frame2->size(height, width);
    EXPECT_EQ(width, 4);
    // Frames are numbered from 0, so 3 is one past the last and answers null.
    EXPECT_EQ(opened.file->openFrame(3), nullptr);
}

TEST_F(RlcTest, NamesFromTheFileNeverLeaveItsFolder)
{
    const std::filesystem::path sub = std::filesystem::path(folder.path("sub"));
    std::filesystem::create_directory(sub);
    // Both files lie one level above main.rlc. If a name were followed out of the folder, x.rlc
    // would open and the frame count would rise above 1.
    folder.file("x.rlc", rlcFile(4, {{{0, 4}}}));
    folder.file("passwd", rlcFile(4, {{{0, 4}}}));
    const Bytes file = rasterFile(eightColumns, 2,
                                  {{4, imageReferenceRecord("../x.rlc", {})},
                                   {4, imageReferenceRecord("/etc/passwd", {})},
                                   {4, imageReferenceRecord("", {})},
                                   {4, imageReferenceRecord("a/..", {})},
                                   {4, imageReferenceRecord("sub/", {})}});
    const std::string path = (sub / "main.rlc").string();
    ASSERT_TRUE(writeFile(path, file));
    AskedLocator locator;
    std::unique_ptr<ReadImageFileInterface> read(codecs.rlc.openReader(localFile(path), &locator));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->frameCount(), 1);
    // Folders are cut off before the lookup, and what is left is offered to the locator once it is
    // not found beside the file. Names with no usable last part, such as "a/.." and "sub/", are
    // dropped without asking.
    EXPECT_EQ(locator.asked, (std::vector<std::string>{"x.rlc", "passwd"}));
    // What the client's locator finds is listed as it says.
    locator.answer = folder.path("x.rlc");
    std::unique_ptr<ReadImageFileInterface> found(codecs.rlc.openReader(localFile(path), &locator));
    // The locator may point outside the folder, since the choice is the client's and not the
    // file's. Both names that reach it are answered with the same path, and each makes a frame: 1
    // + 2 = 3.
    EXPECT_EQ(found->frameCount(), 3);
}

TEST_F(RlcTest, RasterEditsAndTheTrailerBounds)
{
    // Nine records, of which five are kept. Dropped are a rectangle with 2 as its second argument,
    // the unknown type 5, and polygons with 0 or 11 points. They stand before four good ones, so
    // the reader has to step over them by their proper length for the rest to be read correctly.
    Bytes records = rasterEditRecord(0, 0, 0, {1, 2, 3, 4});
    for (const Bytes& skipped : {rasterEditRecord(0, 2, 0, {}), rasterEditRecord(5, 0, 0, {}),
                                 rasterEditRecord(1, 0, 0, {}), rasterEditRecord(1, 0, 11, {})})
        records.insert(records.end(), skipped.begin(), skipped.end());
    for (const Bytes& kept : {rasterEditRecord(1, 4, 2, {1, 2, 3, 4}), rasterEditRecord(2, 0, 0, {5, 6, 7}),
                              rasterEditRecord(3, 0, 0, {1, 2, 3, 4}), rasterEditRecord(4, 0, 0, {1, 2, 3, 4, 5, 6})})
        records.insert(records.end(), kept.begin(), kept.end());
    const Bytes file = rasterFile(eightColumns, 2, {{5, records, 9}, {5, records, 30}, {5, records, 9, true, 1 << 30}});
    Opened opened = open(codecs.rlc, file);
    ASSERT_TRUE(opened.frame);
    std::unique_ptr<FormatCodecPropertySetIterator> set(opened.frame->properties());
    const auto containers = membersOf<RlcRasterEdits>(*set);
    // The block longer than the file gives none; 30 items read as the 9 the block holds.
    ASSERT_EQ(containers.size(), 2u);
    for (const RlcRasterEdits* edits : containers) {
        ASSERT_EQ(edits->count(), 5);
        const auto* rectangle = dynamic_cast<const RlcRectangleEdit*>(edits->member(0));
        ASSERT_TRUE(rectangle);
        EXPECT_EQ(rectangle->propertyKind(), 4);
        EXPECT_EQ(rectangle->modeFlag(), 0);
        // The second and fourth values come back exchanged: 1, 2, 3, 4 in the record is 1, 4, 3, 2
        // in the edit.
        EXPECT_EQ(std::vector<double>(rectangle->values, rectangle->values + 4), (std::vector<double>{1, 4, 3, 2}));
        const auto* polygon = dynamic_cast<const RlcPolygonEdit*>(edits->member(1));
        ASSERT_TRUE(polygon);
        // A second argument of 4 in the record reads as mode 1, where the rectangle's 0 reads as
        // 0. The values are taken in pairs, (1, 2) and (3, 4), so the second point has x = 3.
        EXPECT_EQ(polygon->modeFlag(), 1);
        EXPECT_EQ(polygon->pointCount, 2);
        EXPECT_EQ(polygon->points[1].x, 3);
        const auto* circle = dynamic_cast<const RlcCircleEdit*>(edits->member(2));
        ASSERT_TRUE(circle);
        EXPECT_EQ(circle->radius, 7);
        EXPECT_TRUE(dynamic_cast<const RlcDonutEdit*>(edits->member(3)));
        const auto* arc = dynamic_cast<const RlcArcEdit*>(edits->member(4));
        ASSERT_TRUE(arc);
        EXPECT_EQ(arc->values[3], 6);
        // The copy is a container of its own with the same five members, and the caller releases
        // it apart from the original.
        std::unique_ptr<FormatCodecPropertyInterface> copy(edits->clone());
        EXPECT_EQ(static_cast<RlcRasterEdits*>(copy.get())->count(), 5);
    }
    // 25 entries are read as 20.
    std::vector<TrailerBlock> blocks(20, TrailerBlock{5, rasterEditRecord(2, 0, 0, {1, 1, 1}), 1});
    Opened twenty = open(codecs.rlc, rasterFile(eightColumns, 2, blocks, 25));
    ASSERT_TRUE(twenty.frame);
    std::unique_ptr<FormatCodecPropertySetIterator> all(twenty.frame->properties());
    EXPECT_EQ(membersOf<RlcRasterEdits>(*all).size(), 20u);
    // A UTF-16 name never matches a name held as single-byte text.
    std::unique_ptr<FormatCodecPropertyInterface> named(twenty.frame->propertyByName(utf16Buffer("")));
    EXPECT_EQ(named, nullptr);
}
