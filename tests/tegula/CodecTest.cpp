/*
 * Exercises the eleven image format codecs through their common interface: fixed answers such as
 * versions and capabilities, texts and properties, write and encode checks, and identification of
 * files built in memory. Many tests walk AllCodecs::list() and compare each codec with the table
 * entry at the same position, so the tables depend on the order of that list. Identification is
 * tried first on single codecs and then through a session that picks the codec itself. Codec texts
 * and the session are shared beyond a single test, so the tests that set them also clear them.
 */
#include "tegula/codecs/StandardCodecs.h"

#include "tegula/DataModel.h"
#include "tegula/ImageFileInterface.h"
#include "tegula/Session.h"
#include "tegula/platform/CodecFile.h"
#include "tegula/platform/CodecText.h"
#include "tests/tegula/support/TegulaTestSupport.h"

#include <gtest/gtest.h>

#include <iterator>
#include <memory>
#include <vector>

using namespace Tegula;
using namespace TegulaTest;

namespace {

struct AllCodecs : StandardCodecs {
    // The pointers refer to members of this object, so the list is usable only while its AllCodecs
    // lives.
    std::vector<ImageFormatCodec*> list() const { return {std::begin(all), std::end(all)}; }
};

} // namespace

TEST(Codecs, VersionsCapabilitiesAndSources)
{
    AllCodecs all;
    // minor, capabilities, late, auxiliary A, source kinds accepted among 0..7
    struct Row {
        // The string in sources is indexed by source kind and needs exactly eight characters:
        // "x.....x." accepts kinds 0 and 6 and refuses the other six.
        int minor;
        int capabilities;
        bool late;
        bool auxiliary;
        const char* sources;
    } rows[] = {{0, 0x11, false, false, "x......."}, {1, 0x11, false, false, "x.....x."},
                {0, 0x01, false, false, "x......."}, {1, 0x01, false, false, "x......."},
                {0, 0x01, false, false, "x......."}, {1, 0x11, false, false, ".x....x."},
                {0, 0x11, false, false, "x......."}, {0, 0x01, false, false, "x......."},
                {1, 0x11, false, false, "x.....x."}, {0, 0x01, false, true, "x...x..."},
                {0, 0x11, true, false, "x......."}};
    const auto codecs = all.list();
    // The index also selects the table row, without a bounds check. A codec added to the list
    // needs a row at the same position here and in the other position-indexed tables, or the loop
    // reads past their ends.
    for (std::size_t i = 0; i < codecs.size(); ++i) {
        const ImageFormatCodec& codec = *codecs[i];
        int major = 0, minor = 0, build = 0;
        EXPECT_EQ(codec.version(major, minor, build), 68);
        EXPECT_EQ(major, 1);
        EXPECT_EQ(minor, rows[i].minor) << i;
        // Reuses major and minor, so the values from version() have to be checked before this call
        // overwrites them.
        codec.apiVersion(major, minor);
        EXPECT_EQ(major, 4);
        EXPECT_EQ(minor, 0);
        EXPECT_EQ(codec.capabilities(), rows[i].capabilities) << i;
        EXPECT_EQ(codec.identifiesLate(), rows[i].late) << i;
        EXPECT_EQ(codec.auxiliaryQueryA(), rows[i].auxiliary) << i;
        EXPECT_FALSE(codec.auxiliaryQueryB());
        for (int kind = 0; kind < 8; ++kind)
            EXPECT_EQ(codec.acceptsSource(kind), rows[i].sources[kind] == 'x') << i << " kind " << kind;
        // These flags compare addresses and not positions, so the checks that use them hold
        // whatever order the list has.
        const bool cals = codecs[i] == &all.cals, jfif = codecs[i] == &all.jfif;
        const bool gif = codecs[i] == &all.gif, pcx = codecs[i] == &all.pcx, ig4 = codecs[i] == &all.ig4;
        const std::unique_ptr<WriteImageFileInterface> writer(codec.createWriter());
        const bool writes = cals || jfif || pcx || codecs[i] == &all.bmp || codecs[i] == &all.png ||
                            codecs[i] == &all.targa;
        EXPECT_EQ(writer != nullptr, writes) << i;
        // A file a reader cannot open: most read files are closed (GIF, PCX
        // and IG4 open their file only for a frame), CALS gives no frame, JFIF a
        // frame without size or rows.
        std::unique_ptr<ReadImageFileInterface> reader(codec.openReader(localFile("/nowhere")));
        // Opening never reports a missing file by returning null: each codec still hands out a
        // reader, and the failure shows only in isOpen() or in the frame.
        EXPECT_NE(reader, nullptr) << i;
        if (reader) {
            EXPECT_EQ(reader->isOpen(), cals || jfif || gif || pcx || ig4 ? 1 : 0) << i;
            // Declared after the reader, so the frame is destroyed before the reader it came from.
            const std::unique_ptr<ReadImageFileFrameInterface> frame(reader->openFrame(0));
            EXPECT_EQ(frame != nullptr, jfif) << i;
            if (frame) {
                int height = 0, width = 0;
                frame->size(height, width);
                EXPECT_EQ(height, -1);
                EXPECT_EQ(width, -1);
                EXPECT_EQ(frame->kind(), 0);
                EXPECT_EQ(frame->createRowIterator(), nullptr);
            }
        }
    }
    // The API version is also published by one global object per format, apart from the codec
    // instances, and the two have to agree on 4.0.
    const FormatCodecApiVersionInterface* versions[] = {
        &theBmpFormatCodecApiVersion, &theCalsFormatCodecApiVersion, &theFlicFormatCodecApiVersion,
        &theGifFormatCodecApiVersion, &theIg4FormatCodecApiVersion, &theJfifFormatCodecApiVersion,
        &thePcxFormatCodecApiVersion, &thePictFormatCodecApiVersion, &thePngFormatCodecApiVersion,
        &theRlcFormatCodecApiVersion, &theTargaFormatCodecApiVersion};
    for (const auto* version : versions) {
        EXPECT_EQ(version->major(), 4);
        EXPECT_EQ(version->minor(), 0);
    }
    EXPECT_NE(dynamic_cast<ImageFormatCodecStreamingInterface*>(&all.cals), nullptr);
    EXPECT_EQ(dynamic_cast<ImageFormatCodecStreamingInterface*>(&all.bmp), nullptr);
}

TEST(Codecs, TextsAreEmptyWithoutATextModule)
{
    AllCodecs all;
    const int extensionCounts[] = {3, 6, 2, 1, 1, 1, 1, 2, 1, 1, 1};
    const auto codecs = all.list();
    for (std::size_t i = 0; i < codecs.size(); ++i) {
        const ImageFormatCodec& codec = *codecs[i];
        EXPECT_EQ(codec.extensionCount(), extensionCounts[i]);
        // Starts with content on purpose. A call that failed without touching the buffer would
        // leave the old bytes in place, while the expected length of 1 shows that the text was
        // replaced by an empty one.
        StringBuffer text(3, "xy", 2);
        EXPECT_FALSE(codec.extension(0, text));
        EXPECT_EQ(text.byteLength(), 1);
        EXPECT_EQ(text.encoding(), 0);
        EXPECT_FALSE(codec.formatName(text));
        EXPECT_EQ(text.byteLength(), 1);
        EXPECT_FALSE(codec.formatDescription(text));
        codec.noticeText(text);
        // The notice of this codec does not come from the text table, so it is there even when no
        // texts are set.
        if (codecs[i] == &all.png)
            EXPECT_GT(text.byteLength(), 1);
        else
            EXPECT_EQ(text.byteLength(), 1);
    }
    StringBuffer name;
    // Valid indices run from 0 to 16 here, so 17 is the first one refused. Unlike extension(),
    // propertyName() succeeds for a valid index without any texts set.
    EXPECT_TRUE(all.png.hasPropertyName(16));
    EXPECT_FALSE(all.png.hasPropertyName(17));
    EXPECT_TRUE(all.png.propertyName(0, name));
    EXPECT_FALSE(all.png.propertyName(17, name));
    EXPECT_TRUE(all.jfif.propertyName(1, name));
    EXPECT_FALSE(all.jfif.propertyName(2, name));
}

TEST(Codecs, InjectedTextsAreLoadedByNumber)
{
    // Texts are found by number, and these stay set for code that runs later in the same process
    // until they are replaced. The checks below are EXPECTs, which do not leave the test early, so
    // the reset further down is still reached.
    setCodecTexts({{102, u"bmp"}, {101, u"dib"}, {6110, u"Scale"}, {7106, u"Comment"}});
    AllCodecs all;
    StringBuffer text;
    EXPECT_TRUE(all.bmp.extension(1, text));
    EXPECT_EQ(toUtf16Text(text), u"bmp");
    EXPECT_EQ(text.encoding(), 2);
    // Index 7 is beyond the extension count of any codec, yet the call succeeds and gives text 101
    // instead of failing.
    EXPECT_TRUE(all.bmp.extension(7, text));
    EXPECT_EQ(toUtf16Text(text), u"dib");
    // Id 0 asks for a lookup by name. With id 0 and no name, supportsProperty() answers false.
    auto knows = [](const ImageFormatCodec& codec, const StringBuffer& name) {
        return codec.supportsProperty(0, &name);
    };
    EXPECT_TRUE(knows(all.ig4, utf16Buffer(u"Scale")));
    // A byte-encoded name never equals a UTF-16 text.
    EXPECT_FALSE(knows(all.ig4, AsciiStringBuffer("Scale")));
    EXPECT_FALSE(knows(all.ig4, utf16Buffer(u"Scales")));
    EXPECT_TRUE(knows(all.jfif, utf16Buffer(u"Comment")));
    // Clears the shared texts for later tests and also shows that names are looked up at call
    // time: the same codec object that knew "Scale" above no longer knows it.
    setCodecTexts({});
    EXPECT_FALSE(knows(all.ig4, utf16Buffer(u"Scale")));
    // Without texts the empty name matches nothing either.
    EXPECT_FALSE(knows(all.ig4, AsciiStringBuffer("")));
}

TEST(Codecs, SupportedProperties)
{
    AllCodecs all;
    // Property ids 1..9 each codec knows.
    const char* ids[] = {"..x...x..", "..x...x..", ".........", "......x..", "......x..", ".........",
                         "......x..", "......x..", "..x..xxx.", "......x..", "......x.."};
    const auto codecs = all.list();
    for (std::size_t i = 0; i < codecs.size(); ++i) {
        // Ids start at 1 and the strings at 0, hence id - 1: "..x...x.." stands for ids 3 and 7.
        for (int id = 1; id <= 9; ++id)
            EXPECT_EQ(codecs[i]->supportsProperty(id, nullptr), ids[i][id - 1] == 'x') << i << " id " << id;
        EXPECT_FALSE(codecs[i]->supportsProperty(0, nullptr));
        EXPECT_FALSE(codecs[i]->supportsProperty(-1, nullptr));
    }
    // These names are matched without any injected texts, in byte or UTF-16 encoding. The match is
    // exact: the colon belongs to the name, and a trailing space or a change of case makes it
    // unknown.
    struct Row {
        StringBuffer name;
        bool known;
    } rows[] = {{AsciiStringBuffer("rtype:"), true},
                {utf16Buffer(u"notes:"), true},
                {AsciiStringBuffer("srcdocid:"), true},
                {AsciiStringBuffer("rtype"), false},
                {AsciiStringBuffer("rtype: "), false},
                {AsciiStringBuffer("RTYPE:"), false},
                {AsciiStringBuffer("x"), false}};
    for (const Row& row : rows) {
        EXPECT_EQ(all.cals.supportsProperty(0, &row.name), row.known) << toUtf8(row.name);
        EXPECT_FALSE(all.bmp.supportsProperty(0, &row.name));
    }
}

TEST(Codecs, CanWriteLeavesNoFile)
{
    TempFolder folder;
    AllCodecs all;
    const std::string existing = folder.file("there.bmp", {1, 2, 3});
    // True here does not mean that the codec can write images. Eight entries are true, but only
    // six codecs return a writer from createWriter().
    const bool writes[] = {true, true, true, false, false, true, true, true, true, false, true};
    const auto codecs = all.list();
    for (std::size_t i = 0; i < codecs.size(); ++i) {
        EXPECT_EQ(codecs[i]->canWrite(localFile(folder.path("free"))), writes[i]) << i;
        // Has to hold after each codec and not just at the end: a file left behind would make the
        // next codec refuse the path as already existing.
        EXPECT_FALSE(exists(folder.path("free")));
        EXPECT_FALSE(codecs[i]->canWrite(localFile(existing)));
        EXPECT_FALSE(codecs[i]->canWrite(localFile(folder.path("no/such/folder"))));
        EXPECT_FALSE(codecs[i]->canWrite(FileSpecifier(pathBuffer(folder.path("free")), 1)));
    }
    EXPECT_TRUE(exists(existing));
    EXPECT_EQ(CodecFile::openCount(), 0);
}

TEST(Codecs, CanEncode)
{
    AllCodecs all;
    // Limits apply to each side and not to the product: the PCX row with 65536 x 65536, which is
    // 4294967296 pixels and more than 32 bits hold, is accepted, while 65537 x 1 is refused. Zero
    // sizes differ by codec, as CALS takes 0 x 0 but BMP and PNG refuse an empty side.
    struct Row {
        ImageFormatCodec* codec;
        int kind, type, bits, width, height;
        bool accepted;
    } rows[] = {
        {&all.bmp, 1, 3, 24, 10, 10, true},      {&all.bmp, 1, 3, 16, 10, 10, false},
        {&all.bmp, 2, 1, 2, 10, 10, true},       {&all.bmp, 3, 1, 8, 2147483646, 1, true},
        {&all.bmp, 3, 1, 8, 2147483647, 1, false}, {&all.bmp, 4, 0, 1, 1, 0, false},
        {&all.bmp, 4, 0, 1, 1, 1, true},         {&all.bmp, 0, 1, 8, 1, 1, false},
        {&all.cals, 0, 0, 1, 0, 0, true},        {&all.cals, 4, 1, 8, 5, 5, false},
        {&all.flic, 2, 1, 8, 5, 5, true},        {&all.gif, 2, 1, 8, 5, 5, false},
        {&all.ig4, 4, 0, 1, 5, 5, false},        {&all.pict, 1, 3, 24, 5, 5, false},
        {&all.rlc, 4, 0, 1, 5, 5, false},        {&all.jfif, 1, 3, 32, 5, 5, true},
        {&all.jfif, 3, 1, 8, 5, 5, true},        {&all.jfif, 2, 1, 8, 5, 5, false},
        {&all.pcx, 2, 1, 8, 65536, 65536, true}, {&all.pcx, 2, 1, 8, 65537, 1, false},
        {&all.pcx, 4, 0, 1, 1, 1, true},         {&all.pcx, 1, 3, 24, 1, 1, false},
        {&all.png, 1, 3, 24, 1, 1, true},        {&all.png, 0, 1, 8, 1, 1, false},
        {&all.png, 4, 0, 1, 0, 1, false},        {&all.targa, 2, 0, 8, 65534, 1, true},
        {&all.targa, 1, 3, 32, 65535, 1, false}, {&all.targa, 4, 0, 8, 1, 1, false},
        {&all.targa, 3, 1, 16, 1, 1, false},
    };
    for (const Row& row : rows) {
        const DataModel model(row.kind, 1, row.type, row.bits);
        EXPECT_EQ(row.codec->canEncode(model, Size{row.width, row.height}), row.accepted)
            << "kind " << row.kind << " type " << row.type << " bits " << row.bits << " " << row.width << "x"
            << row.height;
    }
}

namespace {

// Overwrites four bytes, lowest byte first, as BMP headers store numbers: 0x80000000 becomes 00 00
// 00 80. The file comes in by value, so the caller's bytes stay as they were. offset + 4 must not
// exceed the size, since nothing checks it.
Bytes patched32(Bytes bytes, std::size_t offset, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[offset + static_cast<std::size_t>(i)] = static_cast<unsigned char>(value >> (8 * i));
    return bytes;
}

// The size has to be below the current one. A larger size would pad the file with zeros and no
// longer make a truncated one.
Bytes cut(Bytes bytes, std::size_t size)
{
    bytes.resize(size);
    return bytes;
}

// The expected codes, as the rows use them: 0 for a file the codec takes, 1 for its format in a
// form it does not handle, 2 for a file that is not recognised, 3 for a recognised file whose data
// is too short.
struct IdentifyRow {
    const char* what;
    Bytes file;
    // The codec to ask in the test of single codecs, but the codec that should be found in the
    // session test, where null means none.
    ImageFormatCodec* codec;
    int expected;
};

} // namespace

TEST(Codecs, IdentifyByContent)
{
    AllCodecs all;
    TempFolder folder;
    TegulaTest::BmpLayout rle4{4, 3, 4, 2, 40, 0};
    rle4.missingBytes = 0;
    // Offsets 18 and 22 are the width and height in a BMP header. With both at 0x7FFFFFFF and 32
    // bits per pixel, the image needs about 2^67 bits, so a product that wrapped round at 64 bits
    // could look small enough, yet the answer must stay 3. Top-down and run-length files are not
    // reported as short. RLC runs are start and end pairs: {4, 8} fits a width of 8, {0, 9} does
    // not, and {4, 6} overlaps {2, 5} because 4 lies before 5.
    const IdentifyRow rows[] = {
        {"bmp 8", bmpFile({4, 3, 8, 0, 40, 0}), &all.bmp, 0},
        {"bmp 24 top-down", bmpFile({4, -3, 24, 0, 40, 0}), &all.bmp, 0},
        {"bmp short of its data", bmpFile({4, 3, 24, 0, 40, 1}), &all.bmp, 3},
        {"bmp short, top-down", bmpFile({4, -3, 24, 0, 40, 5}), &all.bmp, 0},
        {"bmp rle8 never short", bmpFile({4000, 3000, 8, 1, 40, 0}), &all.bmp, 0},
        {"bmp rle4", bmpFile(rle4), &all.bmp, 0},
        {"bmp bit fields 16", bmpFile({4, 3, 16, 3, 40, 0}), &all.bmp, 0},
        {"bmp bit fields 32", bmpFile({4, 3, 32, 3, 40, 0}), &all.bmp, 1},
        {"bmp compression 4", bmpFile({4, 3, 24, 4, 40, 0}), &all.bmp, 1},
        {"bmp huge width", patched32(bmpFile({4, 3, 32, 0, 40, 0}), 18, 0x7FFFFFFF), &all.bmp, 3},
        {"bmp huge negative width", patched32(bmpFile({4, 3, 32, 0, 40, 0}), 18, 0x80000000u), &all.bmp, 0},
        {"bmp sizes past 64 bits", patched32(patched32(bmpFile({4, 3, 32, 0, 40, 0}), 18, 0x7FFFFFFF), 22, 0x7FFFFFFF) ,
         &all.bmp, 3},
        {"bmp core header", bmpImage({2, 2, 8, 0, 12, greyRamp(256), {}, {{1, 2}, {3, 4}}}), &all.bmp, 0},
        {"bmp core header short of its data", cut(bmpImage({2, 2, 8, 0, 12, greyRamp(256), {}, {{1, 2}, {3, 4}}}), 800),
         &all.bmp, 3},
        {"bmp header only", Bytes{'B', 'M', 0, 0}, &all.bmp, 2},
        {"cals type 1", calsFile(1), &all.cals, 0},
        {"cals type 1, dstdocid first", calsFile(1, false), &all.cals, 0},
        {"cals type 2", calsFile(2), &all.cals, 1},
        {"cals cut before rtype", cut(calsFile(1), 800), &all.cals, 2},
        {"flic", flicFile(0xAF11), &all.flic, 0},
        {"flic wrong magic", flicFile(0xAF13), &all.flic, 2},
        {"gif87a", gifFile("GIF87a"), &all.gif, 0},
        {"gif88a", gifFile("GIF88a"), &all.gif, 2},
        {"ig4", trailerFile(5), &all.ig4, 0},
        {"ig4 of kind 2", trailerFile(2), &all.ig4, 2},
        {"ig4 trailer only", trailerFile(5, 0), &all.ig4, 2},
        {"pcx 8", pcxFile({5, 1, 1, 8}), &all.pcx, 0},
        {"pcx 2 planes x 4 bits", pcxFile({5, 1, 2, 4}), &all.pcx, 0},
        {"pcx 3 planes x 1 bit", pcxFile({5, 1, 3, 1}), &all.pcx, 1},
        {"pcx version 4", pcxFile({4, 1, 1, 8}), &all.pcx, 2},
        {"pcx not run-length", pcxFile({5, 0, 1, 8}), &all.pcx, 2},
        {"rlc runs", rlcFile(8, {{{0, 3}}, {{1, 2}, {4, 8}}}), &all.rlc, 0},
        {"rlc without runs", rlcFile(8, {{}, {}}), &all.rlc, 2},
        {"rlc run past width", rlcFile(8, {{{0, 9}}}), &all.rlc, 2},
        {"rlc runs overlap", rlcFile(8, {{{2, 5}, {4, 6}}}), &all.rlc, 2},
        {"rlc cut", Bytes{0, 2, 0, 8, 0, 1, 0}, &all.rlc, 2},
        {"rlc trailer", trailerFile(2), &all.rlc, 0},
        {"targa true colour", targaFile({}), &all.targa, 0},
        {"targa mapped", targaFile({1, 8, 1, 2, 24, 0, 2, 2, false}), &all.targa, 0},
        {"targa mapped with 300 entries", targaFile({1, 8, 1, 300, 24, 0, 2, 2, true}), &all.targa, 1},
        {"targa descriptor bit 6", targaFile({2, 24, 0, 0, 0, 0x40, 2, 2, false}), &all.targa, 1},
        {"targa descriptor bit 7", targaFile({2, 24, 2, 0, 0, 0x80, 2, 2, false}), &all.targa, 1},
        {"targa zero width", targaFile({2, 24, 0, 0, 0, 0, 0, 2, false}), &all.targa, 2},
        {"targa grey of 3 bytes", targaFile({3, 24, 0, 0, 0, 0, 2, 2, false}), &all.targa, 2},
        {"targa run-length", targaFile({10, 32, 0, 0, 0, 0, 2, 2, false}), &all.targa, 0},
        {"targa footer, type 5", targaFile({5, 24, 0, 0, 0, 0, 2, 2, true}), &all.targa, 1},
        {"targa footer, depth 40", targaFile({2, 40, 0, 0, 0, 0, 1, 1, true}), &all.targa, 1},
        {"png cut after its header", pngFile(), &all.png, 3},
        {"pict without a bitmap", pictFile(), &all.pict, 1},
    };
    // Numbers the files so that each row gets its own. The names carry no extension, which leaves
    // only the content to identify a file by.
    int index = 0;
    for (const IdentifyRow& row : rows) {
        const std::string path = folder.file("f" + std::to_string(index++), row.file);
        EXPECT_EQ(row.codec->identify(localFile(path), nullptr), row.expected) << row.what;
    }
    EXPECT_EQ(CodecFile::openCount(), 0);
}

TEST(Codecs, IdentifyPrologueOpensNothingItNeedNot)
{
    AllCodecs all;
    TempFolder folder;
    const std::string bmp = folder.file("a.bmp", bmpFile({}));
    // For the specifier with 1, only the BMP codec makes a telling case, since the file is a valid
    // BMP and the other codecs would not recognise it anyway.
    for (ImageFormatCodec* codec : all.list()) {
        EXPECT_EQ(codec->identify(FileSpecifier(utf16Buffer(bmp.c_str()), 1), nullptr), 2);
        EXPECT_EQ(codec->identify(FileSpecifier(AsciiStringBuffer(""), 0), nullptr), 2);
        EXPECT_EQ(codec->identify(localFile(folder.path("missing")), nullptr), 2);
        EXPECT_EQ(codec->identify(localFile(folder.path("")), nullptr), 2); // a folder
    }
    // The same file is accepted when its path comes with 0, so the 2 in the loop was not caused by
    // its content.
    EXPECT_EQ(all.bmp.identify(FileSpecifier(AsciiStringBuffer(bmp.c_str()), 0), nullptr), 0);
}

// The raster converter's sequence: a session on a page-file specifier, the
// eleven codecs, a lookup for each format, the end of the session.
TEST(Codecs, RasterConverterSequence)
{
    TempFolder folder;
    TEGULASession* session = getOrCreateSession(localFile(folder.path("IMG42.tmp")), 0);
    // Stops the test here on failure, because the next lines use the pointer.
    ASSERT_NE(session, nullptr);
    session->setMemoryLimit(0);
    AllCodecs all;
    // The lookup below returns pointers to these very codec objects, so they have to live until
    // the session is destroyed.
    all.registerWith(*session);
    EXPECT_EQ(session->codecCount(), 11);
    EXPECT_EQ(session->codecCapacity(), 20);

    const IdentifyRow rows[] = {
        {"bmp", bmpFile({}), &all.bmp, 0},
        {"bmp damaged", bmpFile({4, 3, 24, 0, 40, 1}), &all.bmp, 3},
        {"cals", calsFile(1), &all.cals, 0},
        {"cals type 4", calsFile(4), &all.cals, 1},
        {"flic", flicFile(), &all.flic, 0},
        {"gif", gifFile(), &all.gif, 0},
        {"ig4", trailerFile(5), &all.ig4, 0},
        {"pcx", pcxFile({}), &all.pcx, 0},
        {"rlc", rlcFile(8, {{{0, 3}}}), &all.rlc, 0},
        {"rlc trailer", trailerFile(2), &all.rlc, 0},
        {"targa", targaFile({}), &all.targa, 0},
        {"targa with footer", targaFile({2, 24, 0, 0, 0, 0, 2, 2, true}), &all.targa, 0},
        {"targa descriptor bits", targaFile({2, 24, 0, 0, 0, 0xC0, 2, 2, false}), &all.targa, 1},
        {"nothing", Bytes(64, 0), nullptr, 2},
        {"png cut after its header", pngFile(), &all.png, 3},
    };
    int index = 0;
    for (const IdentifyRow& row : rows) {
        const std::string path = folder.file("g" + std::to_string(index++), row.file);
        // Reset for each row, so that a codec found for the previous file cannot pass as the
        // result for this one. A codec is reported with codes 1 and 3 as well, and null is
        // expected only with 2.
        ImageFormatCodec* found = nullptr;
        EXPECT_EQ(findFormatCodec(localFile(path), found), row.expected) << row.what;
        EXPECT_EQ(found, row.codec) << row.what;
    }
    // The session is reached through a global function and would outlast this test, still holding
    // codecs that end with it. It therefore has to go before the function returns.
    destroySession();
    EXPECT_EQ(getSession(), nullptr);
    EXPECT_EQ(CodecFile::openCount(), 0);
}
