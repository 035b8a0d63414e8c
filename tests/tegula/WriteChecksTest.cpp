/*
 * Runs two sets of checks: which fault a write check reports first, and how CodecFile behaves
 * under injected write faults, short reads and deletion on close. The first test passes stub
 * frames and row iterators through outcome(), which folds a thrown FormatCodecException into one
 * string of message and code, so a table can compare each case by plain equality. The second test
 * uses a real file in a scratch folder and ends the file's scope before it looks for what is left.
 */
#include "tegula/codecs/WriteChecks.h"

#include "tegula/DataBuffer.h"
#include "tegula/platform/CodecFile.h"
#include "tests/tegula/support/TegulaTestSupport.h"

#include <gtest/gtest.h>

#include <string>

using namespace Tegula;
using TegulaTest::caught;

namespace {

class FrameBase : public WriteImageFileFrameInterface {
public:
    void setSize(int height, int width) override { _height = height, _width = width; }
    void setColorModel(int) override {}
    void setBitsPerPixel(int) override {}
    void setBitsUsedPerPixel(int) override {}
    void setPaletteSize(int) override {}
    void setPalette(const unsigned char*) override {}
    FormatCodecPropertySetIterator* properties() const override { return nullptr; }
    FormatCodecPropertyInterface* propertyByName(const StringBuffer&) const override { return nullptr; }
    FormatCodecPropertyInterface* propertyById(int) const override { return nullptr; }
    bool setProperty(const FormatCodecPropertyInterface*) override { return false; }
    void resetProperties() override {}
    bool requiredPropertiesSet() const override { return required; }

    int height() const { return _height; }
    int width() const { return _width; }
    bool isConsistent() const { return consistent; }

    // Both start out passing, so a case turns off just the one it wants to see reported.
    bool required = true;
    bool consistent = true;

private:
    int _height = 0;
    int _width = 0;
};

// Alike in all but type: checkWriteOf<OwnFrame> has nothing else by which to reject an OtherFrame.
class OwnFrame : public FrameBase {};
class OtherFrame : public FrameBase {};

// Serves its dimensions only; readRow leaves the buffer untouched, so no test here may look at
// pixels.
class WrittenRows : public RowIteratorInterface {
public:
    WrittenRows(int height, int width) : _height(height), _width(width) {}
    int rowBytes() const override { return _width; }
    void readRow(DataBuffer&) override {}
    bool nextRow() override { return true; }
    int height() const override { return _height; }
    int width() const override { return _width; }
    void start() override {}
    void finish() override {}

private:
    int _height;
    int _width;
};

// The message and code of the check that fails, or "" when all pass.
std::string outcome(WriteImageFileFrameInterface* frame, RowIteratorInterface* rows, bool written,
                    unsigned checks = AllWriteChecks)
{
    auto e = caught<FormatCodecException>(
        [&] { checkWriteOf<OwnFrame>(frame, rows, written, checks, "BMP does not support multiple frames"); });
    return e ? toUtf8(e->message()) + " " + std::to_string(e->code()) : "";
}

} // namespace

TEST(WriteChecks, TheFirstFailingCheckThrows)
{
    // Leaves out the comparison of iterator with frame size: 10 against 11 passes with this set
    // and gives code 3 under AllWriteChecks.
    const unsigned targa = CheckNullArguments | CheckOwnFrame | CheckRowDimensions | CheckConsistent | CheckSingleFrame;
    OwnFrame frame;
    frame.setSize(5, 11);
    OwnFrame incomplete;
    incomplete.required = false;
    OwnFrame mismatched;
    mismatched.setSize(5, 10);
    // Its width of 10 agrees with `narrow`, so the size comparison passes and the consistency
    // check is the one to throw.
    mismatched.consistent = false;
    OtherFrame other;
    WrittenRows rows(5, 11), narrow(5, 10), empty(5, 0);
    struct Row {
        const char* what;
        WriteImageFileFrameInterface* frame;
        RowIteratorInterface* rows;
        bool written;
        unsigned checks;
        std::string expected;
    } table[] = {
        {"null rows, another frame", &other, nullptr, false, AllWriteChecks, "NULL parameter 0"},
        {"null frame", nullptr, &rows, false, AllWriteChecks, "NULL parameter 0"},
        {"another codec's frame", &other, &rows, false, AllWriteChecks, "Invalid Frame Attributes 0"},
        {"required properties", &incomplete, &rows, false, AllWriteChecks, "Required Properties Not Set 1"},
        {"width 0", &frame, &empty, false, AllWriteChecks, "Invalid RowIterator dimensions 2"},
        {"width 10 against 11", &frame, &narrow, false, AllWriteChecks, "RowIterator-Set Parameters mismatch 3"},
        {"width 10 against 11, Targa", &frame, &narrow, false, targa, ""},
        {"inconsistent", &mismatched, &narrow, false, AllWriteChecks, "Parameters Set mismatch 4"},
        {"second frame", &frame, &rows, true, AllWriteChecks, "BMP does not support multiple frames 5"},
        {"all pass", &frame, &rows, false, AllWriteChecks, ""},
    };
    for (const Row& row : table)
        EXPECT_EQ(outcome(row.frame, row.rows, row.written, row.checks), row.expected) << row.what;
}

TEST(CodecFile, WriteFaultsAndDeleteOnClose)
{
    TegulaTest::TempFolder folder;
    {
        CodecFile file;
        ASSERT_TRUE(file.createExclusive(localFile(folder.path("out")), true));
        EXPECT_EQ(CodecFile::openCount(), 1);
        // One write is refused and one cut short, in that order; the third goes through.
        CodecFile::setWriteFaults(1, 1);
        EXPECT_FALSE(file.writeAt(0, "abcd", 4)); // refused
        EXPECT_FALSE(file.writeAt(0, "abcd", 4)); // short
        // The short write returned false yet left 3 of its 4 bytes in the file.
        EXPECT_EQ(file.size(), 3);
        EXPECT_TRUE(file.writeAt(0, "abcd", 4));
        char back[4] = {};
        EXPECT_TRUE(file.readAt(0, back, 4));
        // Only 3 bytes follow offset 1: readAt wants all 4 and fails, while readSome returns the 3
        // there are.
        EXPECT_FALSE(file.readAt(1, back, 4));
        EXPECT_EQ(file.readSome(1, back, 4), 3u);
        CodecFile second;
        EXPECT_FALSE(second.createExclusive(localFile(folder.path("out")), false));
    }
    // Leaving the block destroyed `file`, and the `true` given to createExclusive had asked for
    // deletion on close.
    EXPECT_FALSE(TegulaTest::exists(folder.path("out")));
    EXPECT_EQ(CodecFile::openCount(), 0);
}
