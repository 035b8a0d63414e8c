/*
 * Runs raster images through the converter and checks the result code, the sheets read back from
 * the written package and what stays behind in the file system. A test builds image bytes in
 * memory or with the small PNG, TIFF and BMP writers here, hands them to the fixture's convert or
 * convertFile, and then compares titles, paper, transform, properties and stored bytes. Failures
 * are provoked through a scripted codec, a run time with no free space, or paths that cannot be
 * used. The tests share process-wide state: environment variables, converter hooks, the imaging
 * lock and the thread's priority. So locale variables are set before the paper matching is reset,
 * and both come before the conversion.
 */
#include "EnsembleViewer/documents/raster/Raster2KVT.h"

#include "EnsembleViewer/shell/ImagingLock.h"
#include "kvtcore/Exception.h"
#include "platform/kernel/Kernel.h"
#include "tegula/Exception.h"
#include "tegula/Session.h"
#include "tegula/platform/PosixRunTime.h"
#include "tests/documents/support/RasterFixture.h"
#include "tests/tegula/support/CodecLibraries.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <unistd.h>
#include <set>
#include <fcntl.h>
#include <future>
#include <sys/stat.h>

using namespace RasterTest;
using TegulaTest::Bytes;

namespace {

// Answers identification from a script (the last answer repeats) and
// opens nothing, or throws a descriptor failure of the given code.
class ScriptedCodec : public Tegula::ImageFormatCodec {
public:
    // The script needs at least one answer, since identify indexes up to size() - 1. A negative
    // openFailure means that opening raises nothing.
    ScriptedCodec(std::vector<int> answers, int openFailure = -1, bool throwOnIdentify = false)
        : _answers(std::move(answers)), _openFailure(openFailure), _throw(throwOnIdentify)
    {
    }
    int version(int& a, int& b, int& c) const override { return a = 1, b = 0, c = 0; }
    void apiVersion(int& major, int& minor) const override { major = 4, minor = 0; }
    int capabilities() const override { return Tegula::CodecCanRead; }
    bool canWrite(const Tegula::FileSpecifier&) const override { return false; }
    bool identifiesLate() const override { return false; }
    bool auxiliaryQueryA() const override { return false; }
    bool auxiliaryQueryB() const override { return false; }
    bool acceptsSource(int kind) const override { return kind == 0; }
    bool supportsProperty(int, const Tegula::StringBuffer*) const override { return false; }
    int extensionCount() const override { return 0; }
    bool extension(int, Tegula::StringBuffer&) const override { return false; }
    bool formatName(Tegula::StringBuffer&) const override { return false; }
    bool formatDescription(Tegula::StringBuffer&) const override { return false; }
    void noticeText(Tegula::StringBuffer&) const override {}
    // Being const, it can only leave its traces in the mutable members. The priority is read here
    // because this runs in the middle of a conversion, on whichever thread asks.
    int identify(const Tegula::FileSpecifier&, Tegula::SideFileLocator*) const override
    {
        priority = GetThreadPriority(GetCurrentThread());
        if (_throw)
            Tegula::raise<Tegula::FormatCodecException>("scripted", 1);
        // The index stops at the last answer: with {0, 0, 2} the first and second questions get 0,
        // the third and later ones 2. A call that throws above does not advance the count.
        const std::size_t at = std::min(asked++, _answers.size() - 1);
        return _answers[at];
    }
    bool canEncode(const Tegula::DataModel&, Tegula::Size) const override { return false; }
    Tegula::ReadImageFileInterface* openReader(const Tegula::FileSpecifier& file, Tegula::SideFileLocator*) const override
    {
        // Forwards to the overload without a locator, so that the scripted failure applies
        // whichever way the reader is asked for.
        return openReader(file);
    }
    Tegula::ReadImageFileInterface* openReader(const Tegula::FileSpecifier&) const override
    {
        // Zero counts as a code too, hence the comparison with >= 0. Without a failure the null
        // result stands for a frame that does not open, although identification accepted the file.
        if (_openFailure >= 0)
            Tegula::raise<Tegula::FileDescriptorException>("scripted", _openFailure);
        return nullptr;
    }
    Tegula::WriteImageFileInterface* createWriter() const override { return nullptr; }
    Tegula::ReadImageFileInterface* reopenReader(const Tegula::ReadImageFileInterface&) const override
    {
        return nullptr;
    }

    mutable std::size_t asked = 0;
    // Starts at a value that is not the expected priority, so a conversion that never reaches
    // identify fails the comparison.
    mutable int priority = -99;

private:
    std::vector<int> _answers;
    int _openFailure;
    bool _throw;
};

// The terminating zero is left out, so the file holds just the visible characters.
Bytes text(const char* t) { return Bytes(t, t + std::strlen(t)); }

// A bitonal PNG with the density given in pixels per metre (unit 1) or as
// an aspect ratio (unit 0).
Bytes bitonalPng(int width, int height, bool phys = false, unsigned x = 0, unsigned y = 0, int unit = 1)
{
    TegulaTest::PngLayout layout;
    layout.width = width;
    layout.height = height;
    layout.depth = 1;
    layout.colourType = 0;
    // One sample per pixel, not packed bits: an 8 by 8 image has 64 of them.
    layout.samples.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 1);
    // Zeros at 0, 7, 14 and so on keep the picture from being uniform.
    for (std::size_t i = 0; i < layout.samples.size(); i += 7)
        layout.samples[i] = 0;
    layout.phys = phys;
    layout.physX = x;
    layout.physY = y;
    layout.physUnit = unit;
    return TegulaTest::writePng(layout);
}

// Lists a folder's entries, leaving out names that begin with a dot, which also drops "." and
// "..". The result is sorted because readdir promises no order and callers compare whole lists. A
// folder that cannot be opened gives an empty list.
std::vector<std::string> filesIn(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.')
                names.push_back(entry->d_name);
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Gives each test an empty page folder through TMPDIR, so that a page file left behind shows up in
// filesIn(pages). The caller's environment is put back afterwards.
class RasterConvert : public RasterFixture {
protected:
    void SetUp() override
    {
        RasterFixture::SetUp();
        // Page files go to a folder of their own, to see that none stays.
        pages = folder.path("pages");
        ::mkdir(pages.c_str(), 0700);
        // The value is copied into a string at once, since the pointer from getenv may not outlive
        // the setenv below.
        if (const char* saved = std::getenv("TMPDIR"))
            _savedTmp = saved, _hadTmp = true;
        ::setenv("TMPDIR", pages.c_str(), 1);
    }
    void TearDown() override
    {
        Tegula::PosixRunTime::prepareNextRunTime(nullptr);
        // A variable that was not set is removed again rather than set to an empty string, which
        // programs may read differently.
        if (_hadTmp)
            ::setenv("TMPDIR", _savedTmp.c_str(), 1);
        else
            ::unsetenv("TMPDIR");
        RasterFixture::TearDown();
    }
    std::string pages;

private:
    std::string _savedTmp;
    // Tells a TMPDIR that was unset from one that was set but empty; the saved string alone is
    // empty in both cases.
    bool _hadTmp = false;
};

} // namespace

TEST_F(RasterConvert, AnA4ScanBecomesOneCentredSheet)
{
    // 11811 pixels per metre are 118.11 per centimetre, or 299.9994 per inch. That is close enough
    // to 300 for the 1e-6 tolerance on the millimetres per pixel below.
    const Bytes png = bitonalPng(2480, 3508, true, 11811, 11811, 1);
    ASSERT_EQ(convert(png, "scan.png", 3), 0);
    const auto sheets = this->sheets();
    ASSERT_EQ(sheets.size(), 1u);
    const SheetReport& sheet = sheets[0];
    EXPECT_EQ(sheet.title, "scan.png 2480x3508x1");
    EXPECT_EQ(sheet.paperWidth, 210);
    EXPECT_EQ(sheet.paperHeight, 297);
    EXPECT_EQ(sheet.paperUnits, 0) << "millimetres";
    EXPECT_EQ(sheet.paperClip, (std::vector<double>{0, 0, 210, 297}));
    EXPECT_EQ(sheet.resources, 1u);
    EXPECT_EQ(sheet.role, "raster overlay");
    EXPECT_EQ(sheet.mime, "image/png");
    EXPECT_EQ(sheet.colourDepth, 1);
    EXPECT_TRUE(sheet.bytes == png) << "the file's own bytes";
    // The matrix is 4 by 4 in one list: the scales are at 0 and 5, the translation is at 12 and
    // 13, and the remaining diagonal stays 1.
    ASSERT_EQ(sheet.transform.size(), 16u);
    const double perPixel = 25.4 / 300;
    EXPECT_NEAR(sheet.transform[0], perPixel, 1e-6);
    EXPECT_NEAR(sheet.transform[5], perPixel, 1e-6);
    // The image is 209.973 mm wide, which leaves a margin of 0.013 mm on a 210 mm sheet. It is
    // 297.011 mm high, so the vertical offset is -0.005 mm: centring lets it run slightly over
    // both edges. The tolerance of 1e-3 still tells these offsets from zero.
    EXPECT_NEAR(sheet.transform[12], (210 - 2480 * perPixel) / 2, 1e-3);
    EXPECT_NEAR(sheet.transform[13], (297 - 3508 * perPixel) / 2, 1e-3);
    EXPECT_EQ(sheet.transform[10], 1);
    EXPECT_EQ(sheet.transform[15], 1);
    EXPECT_EQ(filesIn(pages), std::vector<std::string>()) << "the page file went with the session";
    // The exact list also rules out temporary files beside the package.
    EXPECT_EQ(filesIn(folder.path("")), (std::vector<std::string>{"out.kvt", "pages", "scan.png"}));
}

TEST_F(RasterConvert, ResultsOfTheGeneralRoute)
{
    // In the rows named after descriptor codes, a script of several answers changes its mind after
    // accepting the file: {0, 2} fails from the second question on, {0, 0, 1} from the third. The
    // rows with codes 2, 3 and 9 keep answering 0 and raise from openReader instead. Codes 2 and 9
    // share one result, while 3 has its own.
    struct Case {
        const char* name;
        Bytes file;
        std::vector<int> script; // empty: no scripted codec
        int openFailure;
        bool throwOnIdentify;
        int result;
    } cases[] = {
        {"empty file", {}, {}, -1, false, RasterNotAnImage},
        {"one byte", {'B'}, {}, -1, false, RasterNotAnImage},
        {"text", text("hello, world"), {}, -1, false, RasterNotAnImage},
        {"unsupported variant", text("hello, world"), {1}, -1, false, RasterUnsupportedVariant},
        {"damaged", text("hello, world"), {3}, -1, false, RasterDamaged},
        {"another answer", text("hello, world"), {5}, -1, false, RasterIdentifyFailed},
        // A codec that throws while identifying has met a damaged file of its
        // format: the session answers damaged rather than letting it escape.
        {"identification throws", text("hello, world"), {0}, -1, true, RasterDamaged},
        {"descriptor code 0", text("hello, world"), {0, 0, 2}, -1, false, RasterDescriptorFailed},
        {"descriptor code 1", text("hello, world"), {0, 0, 1}, -1, false, RasterUnsupportedVariant},
        {"descriptor code 2", text("hello, world"), {0}, 2, false, RasterIdentifyFailed},
        {"descriptor code 3", text("hello, world"), {0}, 3, false, RasterWrongRepresentation},
        {"descriptor code 4", text("hello, world"), {0, 2}, -1, false, RasterNoCodec},
        {"descriptor code 9", text("hello, world"), {0}, 9, false, RasterIdentifyFailed},
        {"no frame opens", text("hello, world"), {0}, -1, false, RasterDamaged},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<ScriptedCodec> codec;
        if (!c.script.empty())
            codec = std::make_unique<ScriptedCodec>(c.script, c.openFailure, c.throwOnIdentify);
        // The session gets a bare pointer and the unique_ptr keeps ownership. Where the script is
        // empty the hook registers nothing, and the bytes alone decide the result.
        RasterConverterHooks::SetCodecHook([&](Tegula::TEGULASession& session) {
            if (codec)
                session.registerCodec(codec.get());
        });
        EXPECT_EQ(convert(c.file, "image.bin"), c.result);
        if (codec) {
            // The raised priority is seen from inside identify; the next check reads it again
            // after the conversion has returned. Together they show that it is raised and lowered
            // on failing paths as well, including the one where the codec throws.
            EXPECT_EQ(codec->priority, THREAD_PRIORITY_TIME_CRITICAL);
        }
        EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_NORMAL) << "restored";
        EXPECT_EQ(Tegula::getSession(), nullptr);
        EXPECT_EQ(filesIn(pages), std::vector<std::string>());
        // None of these failures may leave a package, not even an empty one.
        EXPECT_FALSE(TegulaTest::exists(package));
    }
    EXPECT_EQ(convertFile(folder.path("missing.png")), RasterNotAnImage);
}

TEST_F(RasterConvert, NoSessionGivesMinusOne)
{
    const Bytes png = bitonalPng(8, 8);
    // The hook is installed on the run time that the next conversion creates and reports no free
    // bytes for any folder. It is not removed by hand: the last conversion of this test succeeds
    // all the same.
    Tegula::PosixRunTime::prepareNextRunTime(
        [](Tegula::PosixRunTime& runTime) { runTime.setFreeBytesHook([](const std::string&) { return 0; }); });
    EXPECT_EQ(convert(png), RasterNoSession) << "no room for the paging file";
    EXPECT_EQ(filesIn(pages), std::vector<std::string>());
    ::setenv("TMPDIR", folder.path("no-such-folder").c_str(), 1);
    // A second way to get no session: here the folder for the page file does not exist. The
    // successful conversion that follows shows that neither failure leaves lasting state.
    EXPECT_EQ(convert(png), RasterNoSession) << "no page file name";
    ::setenv("TMPDIR", pages.c_str(), 1);
    EXPECT_EQ(convert(png), RasterConverted);
}

TEST_F(RasterConvert, OneConversionAtATimeUnderTheImagingLock)
{
    bool lockedElsewhere = true;
    RasterConverterHooks::SetCodecHook([&](Tegula::TEGULASession&) {
        // The attempt runs on a second thread because the converting thread cannot test its own
        // lock: a recursive one would let it in again, and for a plain one the attempt is
        // undefined. Calling get() waits for the answer, so the flag is set before the conversion
        // goes on.
        lockedElsewhere = !std::async(std::launch::async, [] {
                               if (!OvImagingLock().try_lock())
                                   return false;
                               // An attempt that succeeds must give the lock back, or it would
                               // stay held by a thread that has ended.
                               OvImagingLock().unlock();
                               return true;
                           }).get();
    });
    ASSERT_EQ(convert(bitonalPng(8, 8)), 0);
    EXPECT_TRUE(lockedElsewhere);
    ASSERT_TRUE(OvImagingLock().try_lock()) << "released afterwards";
    OvImagingLock().unlock();
}

TEST_F(RasterConvert, EveryFormatKeepsItsBytesAndMimeType)
{
    // Keyed by the part of a sample's name before the first hyphen. A sample of a format that is
    // not listed makes at() throw, which fails the test.
    const std::map<std::string, std::string> mimes = {
        {"bmp", "image/bmp"}, {"cals", "image/cals"}, {"flic", "image/flic"}, {"gif", "image/gif"},
        {"ig4", "image/ig4"}, {"jfif", "image/jpeg"}, {"pcx", "image/pcx"},   {"pict", "image/pict"},
        {"png", "image/png"}, {"rlc", "image/rlc"},   {"targa", "image/targa"},
    };
    std::set<std::string> converted;
    auto files = TegulaTest::sampleFiles();
    TegulaTest::JpegLayout jpeg;
    jpeg.samples.assign(8 * 8 * 3, 90);
    files.emplace_back("jfif-8x8", TegulaTest::writeJpeg(jpeg));
    files.emplace_back("png-8x8", bitonalPng(8, 8));
    // Eight white rows of Group 4: a vertical-0 code each.
    files.emplace_back("ig4-8x8", TegulaTest::ig4File(8, 8, 8, {{0xFF}}, {}));
    files.emplace_back("pict-direct",
                       TegulaTest::pictPicture(2, 0, 0, 1, 2,
                                               TegulaTest::PictOps()
                                                   .op(0x009A, TegulaTest::pictDirectBitsRect(2, 32, 3, {{10, 11, 20, 21, 30, 31, 0, 0}}))
                                                   .end()));
    for (const auto& [name, bytes] : files) {
        SCOPED_TRACE(name);
        // "jfif-8x8" gives "jfif".
        const std::string format = name.substr(0, name.find('-'));
        const int result = convert(bytes, name + ".img");
        if (result != 0)
            continue; // some samples are damaged on purpose
        const auto sheets = this->sheets();
        ASSERT_EQ(sheets.size(), 1u);
        EXPECT_EQ(sheets[0].mime, mimes.at(format));
        EXPECT_TRUE(sheets[0].bytes == bytes);
        // The five characters beyond the name are ".img" and the space before the dimensions.
        EXPECT_EQ(sheets[0].title.substr(0, name.size() + 5), name + ".img ");
        converted.insert(format);
    }
    // This count balances the skipping of failed samples above: a format whose samples all failed
    // would otherwise go unnoticed. Eleven is the size of the table of MIME types.
    EXPECT_EQ(converted.size(), 11u) << "every format converts at least once";
}

TEST_F(RasterConvert, DepthAndDensities)
{
    TegulaTest::PngLayout grey;
    grey.width = 30;
    grey.height = 20;
    grey.samples.assign(600, 128);
    struct Case {
        const char* name;
        Bytes file;
        int mode;
        std::string titleEnd;
        // Millimetres or inches per pixel, depending on the paper. Worked through: 5906 per metre
        // is 59.06 per centimetre, 150.01 per inch, hence 0.1693 mm. In the third row 100 per
        // metre is just 1 per centimetre, so 150 replaces both densities, even the usable 4 in y.
        // The unit stays centimetres, which makes 381 per inch and 0.0667 mm per pixel.
        double perPixel; // transform[0]
        double perPixelY;
        int paperUnits;
    } cases[] = {
        {"GIF: no density, 150 per inch", TegulaTest::gifFile(), 3, "x8", 25.4 / 150, 25.4 / 150, 0},
        {"per centimetre", bitonalPng(40, 60, true, 11811, 5906, 1), 3, "40x60x1", 25.4 / (118.11 * 2.54),
         25.4 / (59.06 * 2.54), 0},
        {"x at most 1: 150 both, unit kept", bitonalPng(40, 60, true, 100, 400, 1), 3, "x1", 25.4 / (150 * 2.54),
         25.4 / (150 * 2.54), 0},
        {"aspect only: 150 per inch", bitonalPng(40, 60, true, 1, 2, 0), 3, "x1", 25.4 / 150, 25.4 / 150, 0},
        {"an inch user: inch paper, one pixel in inches", bitonalPng(40, 60, true, 11811, 11811, 1), 2, "x1",
         1 / (118.11 * 2.54), 1 / (118.11 * 2.54), 1},
        {"grey is eight bits", TegulaTest::writePng(grey), 3, "30x20x8", 25.4 / 150, 25.4 / 150, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::setenv("LANG", c.mode == 3 ? "de_DE.UTF-8" : "en_US.UTF-8", 1);
        // Comes after LANG is set and before the conversion, so that the paper is matched anew
        // under this row's locale and not under that of the row before.
        RasterConverterHooks::ResetPaperMatching();
        ASSERT_EQ(convert(c.file, "image.img", c.mode), 0);
        const auto sheets = this->sheets();
        ASSERT_EQ(sheets.size(), 1u);
        // Compares only the end of the title, because some rows give just the depth and others the
        // whole size.
        EXPECT_EQ(sheets[0].title.substr(sheets[0].title.size() - c.titleEnd.size()), c.titleEnd);
        ASSERT_EQ(sheets[0].transform.size(), 16u);
        EXPECT_NEAR(sheets[0].transform[0], c.perPixel, 1e-6);
        EXPECT_NEAR(sheets[0].transform[5], c.perPixelY, 1e-6);
        EXPECT_EQ(sheets[0].paperUnits, c.paperUnits);
    }
}

TEST_F(RasterConvert, SheetTextsAndProperties)
{
    const Bytes png = bitonalPng(16, 16);
    const std::string path = folder.file("plan.png", png);
    // The first entry is the access time, the second the modification time. They are set after the
    // file is written, since writing would move the modification time again.
    const timespec times[2] = {{1614834367, 0}, {1614834367, 0}}; // 2021-03-04T05:06:07Z
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);

    ASSERT_EQ(convertFile(path, 3, L"Ada"), 0);
    auto sheets = this->sheets();
    ASSERT_EQ(sheets.size(), 1u);
    auto& properties = sheets[0].properties;
    EXPECT_EQ(sheets[0].title, "plan.png 16x16x1");
    EXPECT_EQ(properties["sourceModificationTime"], "2021-03-04T05:06:07.000");
    EXPECT_EQ(sheets[0].propertyTypes["sourceModificationTime"], "timeInstant");
    // "dddd-dd-ddTdd:dd:dd.000"
    const auto instant = [](const std::string& t) {
        const std::string form = "dddd-dd-ddTdd:dd:dd.000";
        if (t.size() != form.size())
            return false;
        // A 'd' in the form asks for a digit, and other characters must match exactly. The cast
        // matters because isdigit is undefined for negative char values.
        for (std::size_t i = 0; i < t.size(); ++i)
            if (form[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(t[i])) : t[i] != form[i])
                return false;
        return true;
    };
    for (const char* name : {"sourceCreationTime", "creationTime", "modificationTime"}) {
        EXPECT_TRUE(instant(properties[name])) << name << ": " << properties[name];
        EXPECT_EQ(sheets[0].propertyTypes[name], "timeInstant");
    }
    // Two separate clock readings could fall on either side of a second and differ.
    EXPECT_EQ(properties["creationTime"], properties["modificationTime"]);
    EXPECT_EQ(properties["description"], shown(path));
    EXPECT_EQ(properties["author"], "Ada");

    ASSERT_EQ(convertFile(path, 3, L""), 0);
    sheets = this->sheets();
    EXPECT_EQ(sheets[0].properties.count("author"), 0u) << "an empty author adds none";

    // With no information about the source the conversion still succeeds. What describes the file
    // is left out, and the title keeps the space that would follow the name. The sheet's own
    // creation time stays, as it does not come from the file.
    RasterConverterHooks::SetSourceInfoFault(true);
    ASSERT_EQ(convertFile(path, 3, nullptr), 0);
    sheets = this->sheets();
    EXPECT_EQ(sheets[0].title, " 16x16x1") << "no file name";
    EXPECT_EQ(sheets[0].properties.count("sourceCreationTime"), 0u);
    EXPECT_EQ(sheets[0].properties.count("sourceModificationTime"), 0u);
    EXPECT_EQ(sheets[0].properties.count("description"), 0u);
    EXPECT_EQ(sheets[0].properties.count("creationTime"), 1u);
}

TEST_F(RasterConvert, TimesAreFormattedInUtc)
{
    // 2000 is divisible by 400 and therefore a leap year, so 29 February exists. Any local offset
    // from UTC would show, as this is exactly midnight.
    const std::time_t leap = 951782400; // 2000-02-29T00:00:00Z
    EXPECT_EQ(FormatTimeInstant(&leap), L"2000-02-29T00:00:00.000");
    const std::time_t late = 4102444799; // 2099-12-31T23:59:59Z
    EXPECT_EQ(FormatTimeInstant(&late), L"2099-12-31T23:59:59.000");
    // With null just the length is checked: 23 characters, as in 2000-02-29T00:00:00.000.
    EXPECT_EQ(FormatTimeInstant(nullptr).size(), 23u);
    EXPECT_EQ(FillSourceFileInfo(L"/no/such/file").path, L"");
    const SourceFileInfo info = FillSourceFileInfo(wide(folder.file("a b\\c.png", {1})));
    EXPECT_EQ(info.fileName, L"a b\\c.png") << "folders end at '/' only";
}

TEST_F(RasterConvert, AFailedWriteLeavesTheTargetAndNothingElse)
{
    const std::string blocked = folder.path("blocked");
    ::mkdir(blocked.c_str(), 0700);
    package = blocked + "/sub/out.kvt"; // the folder does not exist
    try {
        // A package that cannot be written is reported by an exception, not by a result code, so a
        // normal return is the failure here.
        convert(bitonalPng(8, 8));
        ADD_FAILURE() << "no exception";
    } catch (const KVTCore::KVTException& e) {
        // The package names the failure, not the image, with the system's reason.
        const std::string message = utf8(e.message());
        // Searching backwards from position 0 can match only at the start, so this asks whether
        // the message begins with the package path, a colon and a space.
        EXPECT_EQ(std::wstring(e.message()).rfind(wide(package) + L": ", 0), 0u) << message;
        EXPECT_NE(message.find("No such file or directory"), std::string::npos) << message;
    }
    // Neither a partial package nor the missing "sub" folder may have been created. The checks
    // after it show that page file, session and priority are also cleaned up when an exception
    // leaves the conversion.
    EXPECT_EQ(filesIn(blocked), std::vector<std::string>());
    EXPECT_EQ(filesIn(pages), std::vector<std::string>());
    EXPECT_EQ(Tegula::getSession(), nullptr);
    EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_NORMAL);
}

namespace {

// A single-page little-endian TIFF of one uncompressed bitonal strip, its
// resolutions of the given TIFF type (5 RATIONAL, 10 SRATIONAL, 12
// DOUBLE), classic or BigTIFF.
Bytes resolutionTiff(std::uint32_t width, std::uint32_t height, std::uint16_t type, double resolution, bool big = false)
{
    Bytes out;
    // Writes the low byte first, so the file is little-endian on any host: put(42, 2) gives 2A 00.
    const auto put = [&](std::uint64_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            out.push_back(static_cast<unsigned char>(value >> (8 * i)));
    };
    const int offsetBytes = big ? 8 : 4;
    const std::size_t header = big ? 16 : 8;
    // Rows are padded to whole bytes: 2480 pixels take 310 bytes, 1242 would take 156.
    const std::uint64_t rowBytes = (width + 7) / 8, strip = rowBytes * height;
    struct Entry {
        std::uint16_t tag, type;
        std::uint64_t count, value;
    };
    // Values behind offsets: the two resolutions (in a BigTIFF's entries
    // when they fit its 8 bytes), then the strip.
    const std::size_t entries = 9;
    const std::size_t directory = header;
    // Entry count, entries, then the offset of the next directory. Classic: 2 + 9 * 12 + 4 = 114,
    // so the values start at 122 and the strip at 138. BigTIFF: 8 + 9 * 20 + 8 = 196, so they
    // start at 212 and 228. These sums must agree with what is written below, because the offsets
    // in the table are computed before any byte is put out.
    const std::size_t directoryBytes = (big ? 8 : 2) + entries * (big ? 20 : 12) + offsetBytes;
    const std::size_t values = directory + directoryBytes;
    const std::size_t stripAt = values + 16;
    // Entries must ascend by tag, as TIFF requires. No resolution unit is written, so the format's
    // default, the inch, applies and 300 means 300 per inch. Type 4 is LONG and 3 is SHORT.
    const Entry table[entries] = {
        {256, 4, 1, width},  {257, 4, 1, height}, {258, 3, 1, 1},        {259, 3, 1, 1},
        {262, 3, 1, 0},      {273, 4, 1, stripAt}, {279, 4, 1, strip},   {282, type, 1, values},
        {283, type, 1, values + 8},
    };
    // Writes one resolution in eight bytes: a DOUBLE as its raw bits, the rational types as a
    // numerator over 1. The numerator passes through a signed integer because converting a
    // negative double straight to unsigned is undefined; -300 becomes FFFFFED4. With the unsigned
    // RATIONAL type those same bits would read as a huge positive number.
    const auto number = [&](int bytes) {
        if (type == 12) {
            std::uint64_t raw = 0;
            std::memcpy(&raw, &resolution, sizeof raw);
            put(raw, bytes);
        } else {
            put(static_cast<std::uint32_t>(static_cast<std::int32_t>(resolution)), 4), put(1, 4);
        }
    };
    put('I', 1), put('I', 1);
    if (big) {
        // Version, offset size, a zero and the directory's offset: 2 + 2 + 2 + 8 bytes after the
        // two order marks fill the 16 byte header. The classic form below fills 8.
        put(43, 2), put(8, 2), put(0, 2), put(directory, 8);
    } else {
        put(42, 2), put(directory, 4);
    }
    put(entries, big ? 8 : 2);
    for (const Entry& e : table) {
        put(e.tag, 2), put(e.type, 2), put(e.count, big ? 8 : 4);
        // A BigTIFF entry has room for eight bytes, so the resolution stands in the entry itself
        // and not behind an offset. Other values are written little-endian over the full field,
        // which leaves a SHORT in the leading bytes where readers look for it.
        if (big && e.tag >= 282)
            number(8);
        else
            put(e.value, offsetBytes);
    }
    // A next directory of 0 ends the chain, which makes this a single page.
    put(0, offsetBytes);
    // Written for BigTIFF too, although its entries already hold the values; the strip's offset
    // counts on these 16 bytes.
    for (int i = 0; i < 2; ++i)
        number(8);
    // 0x55 alternates the pixels.
    out.resize(out.size() + strip, 0x55);
    return out;
}

Bytes rgbBmp(int width, int height)
{
    TegulaTest::BmpLayout layout;
    layout.width = width;
    layout.height = height;
    layout.bitCount = 24;
    return TegulaTest::bmpFile(layout);
}

} // namespace

// Generated images, the paper and pages each gets, and its pixels stored as
// they are: the unit flags choose the table, the measurement category the
// locale's, aspect ratios are no density, orientation is the paper's, and
// TIFF resolutions are read by their type.
TEST_F(RasterConvert, PapersOfGeneratedImages)
{
    // Densities of 3 and 2 with unit 0 state only a pixel ratio. Taken as real densities they
    // would make the image 100 units wide and high.
    TegulaTest::JpegLayout aspect;
    aspect.width = 300;
    aspect.height = 200;
    aspect.components = 1;
    aspect.samples.assign(300 * 200, 99);
    aspect.densityUnit = 0;
    aspect.densityX = 3;
    aspect.densityY = 2;
    // The page has more columns than rows, yet at 204 by 98 per inch it measures 8.47 by 11.66
    // inches. It is therefore portrait, and too long for 11 inch paper, which is why 8.5 by 14 is
    // expected.
    TegulaTest::TiffPage fax;
    fax.width = 1728;
    fax.height = 1143;
    fax.xResolution = 204;
    fax.yResolution = 98;
    struct Case {
        const char* name;
        Bytes file;
        const char* fileName;
        const char* lang;         // LANG
        const char* measurement;  // LC_MEASUREMENT, or null
        RasterPaperTable table;
        int mode;
        std::string title;
        // Found from the pixels and the density: 2550 by 3300 at 300 per inch is exactly 8.5 by
        // 11. The negative resolution falls back to 150 per inch, where 1240 by 1754 pixels
        // measure 210 by 297 mm. The 300 by 200 images measure 50.8 by 33.9 mm and get a landscape
        // sheet of 210 by 148.
        double paperWidth, paperHeight;
        int paperUnits; // 0 mm, 1 in
        double perPixelX;
    } cases[] = {
        {"an A4 scan, --metric in the C locale", bitonalPng(2480, 3508, true, 11811, 11811, 1), "a4.png", "C",
         nullptr, RasterPaperTable::Metric, 3, "a4.png 2480x3508x1", 210, 297, 0, 25.4 / 300},
        {"a Letter scan, --inch in en_GB", bitonalPng(2550, 3300, true, 11811, 11811, 1), "letter.png", "en_GB.UTF-8",
         nullptr, RasterPaperTable::Inch, 2, "letter.png 2550x3300x1", 8.5, 11, 1, 1.0 / 300},
        {"the measurement category, not the language", bitonalPng(2480, 3508, true, 11811, 11811, 1), "de.png",
         "en_US.UTF-8", "de_DE.UTF-8", RasterPaperTable::Chosen, 3, "de.png 2480x3508x1", 210, 297, 0, 25.4 / 300},
        {"a 3:2 pHYs is no density", bitonalPng(300, 200, true, 3, 2, 0), "ratio.png", "de_DE.UTF-8", nullptr,
         RasterPaperTable::Chosen, 3, "ratio.png 300x200x1", 210, 148, 0, 25.4 / 150},
        {"a 3:2 JFIF is no density", TegulaTest::writeJpeg(aspect), "ratio.jpg", "de_DE.UTF-8", nullptr,
         RasterPaperTable::Chosen, 3, "ratio.jpg 300x200x8", 210, 148, 0, 25.4 / 150},
        {"a JPEG its Exif turns clockwise is upright on its paper",
         TegulaTest::withSegment(TegulaTest::writeJpeg(aspect), TegulaTest::exifOf(false, {{0x0112, 3, 1, 6}})),
         "turned.jpg", "de_DE.UTF-8", nullptr, RasterPaperTable::Chosen, 3, "turned.jpg 200x300x8", 148, 210, 0,
         25.4 / 150},
        {"a standard fax page is portrait on paper", TegulaTest::writeTiff({fax}), "fax.tif", "C", nullptr,
         RasterPaperTable::Chosen, 2, "fax.tif 1728x1143x1", 8.5, 14, 1, 1.0 / 204},
        {"a DOUBLE resolution", resolutionTiff(2480, 3508, 12, 300), "double.tif", "de_DE.UTF-8", nullptr,
         RasterPaperTable::Chosen, 3, "double.tif 2480x3508x1", 210, 297, 0, 25.4 / 300},
        {"an SRATIONAL resolution", resolutionTiff(2480, 3508, 10, 300), "signed.tif", "de_DE.UTF-8", nullptr,
         RasterPaperTable::Chosen, 3, "signed.tif 2480x3508x1", 210, 297, 0, 25.4 / 300},
        {"a negative resolution is none", resolutionTiff(1240, 1754, 10, -300), "negative.tif", "de_DE.UTF-8",
         nullptr, RasterPaperTable::Chosen, 3, "negative.tif 1240x1754x1", 210, 297, 0, 25.4 / 150},
        {"a single-page BigTIFF, stored unchanged", resolutionTiff(2480, 3508, 5, 300, true), "big.tif",
         "de_DE.UTF-8", nullptr, RasterPaperTable::Chosen, 3, "big.tif 2480x3508x1", 210, 297, 0, 25.4 / 300},
        {"a 24-bit BMP is titled 24 bits deep", rgbBmp(64, 48), "rgb.bmp", "de_DE.UTF-8", nullptr,
         RasterPaperTable::Chosen, 3, "rgb.bmp 64x48x24", 210, 148, 0, 25.4 / (28.35 * 2.54)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::setenv("LANG", c.lang, 1);
        // Where a row gives no category the variable has to be removed: the value of an earlier
        // row would outrank LANG and decide the paper.
        if (c.measurement)
            ::setenv("LC_MEASUREMENT", c.measurement, 1);
        else
            ::unsetenv("LC_MEASUREMENT");
        RasterConverterHooks::ResetPaperMatching();
        // The fixture's table choice stays until changed, so it is set for each row, also where it
        // is Chosen.
        paperTable = c.table;
        ::unlink(package.c_str());
        ASSERT_FALSE(c.file.empty());
        ASSERT_EQ(convert(c.file, c.fileName, c.mode), RasterConverted) << failureReason;
        const auto sheets = this->sheets();
        ASSERT_EQ(sheets.size(), 1u) << "one page";
        EXPECT_EQ(sheets[0].title, c.title);
        EXPECT_NEAR(sheets[0].paperWidth, c.paperWidth, 1e-9);
        EXPECT_NEAR(sheets[0].paperHeight, c.paperHeight, 1e-9);
        EXPECT_EQ(sheets[0].paperUnits, c.paperUnits);
        ASSERT_EQ(sheets[0].transform.size(), 16u);
        EXPECT_NEAR(sheets[0].transform[0], c.perPixelX, 1e-6);
        // This holds for the turned JPEG as well: its title and paper swap width and height, but
        // the stored file is not rotated or encoded again.
        EXPECT_TRUE(sheets[0].bytes == c.file) << "the pixels as stored";
    }
    ::unsetenv("LC_MEASUREMENT");
}

TEST_F(RasterConvert, WhatIsNoRegularFileIsRefusedAtOnce)
{
    const std::string fifo = folder.path("image.fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // No writer: opening it for reading would wait for one.
    EXPECT_EQ(convertFile(fifo), RasterNotAFile);
    EXPECT_EQ(convertFile(folder.path("")), RasterNotAFile) << "a folder";
    // A path with nothing behind it has a different result from one that leads to something other
    // than a regular file, and the system's reason is kept for the caller.
    EXPECT_EQ(convertFile(folder.path("missing.png")), RasterNotAnImage);
    EXPECT_EQ(failureReason, "No such file or directory");
    EXPECT_FALSE(TegulaTest::exists(package));
}

TEST_F(RasterConvert, TheDescriptionIsTheAbsolutePath)
{
    folder.file("here.png", bitonalPng(16, 16));
    // With a null buffer getcwd allocates the string, so it has to be freed here.
    char* before = ::getcwd(nullptr, 0);
    ASSERT_NE(before, nullptr);
    ASSERT_EQ(::chdir(folder.path("").c_str()), 0);
    const int result = convertFile("./here.png");
    // The folder is changed back before the result is looked at, because a failing assertion
    // returns at once and would leave later tests in the wrong folder.
    ASSERT_EQ(::chdir(before), 0);
    std::free(before);
    ASSERT_EQ(result, 0);
    const auto sheets = this->sheets();
    ASSERT_EQ(sheets.size(), 1u);
    // Resolves links as well as "./", so the expected text also fits where the temporary folder is
    // reached through a link.
    char* real = ::realpath(folder.path("here.png").c_str(), nullptr);
    ASSERT_NE(real, nullptr);
    EXPECT_EQ(sheets[0].properties.at("description"), shown(real));
    std::free(real);
    EXPECT_EQ(sheets[0].title, "here.png 16x16x1");
}

// The manifest and images that are not compressed are deflated; a PNG's
// bytes and the sheets' descriptors (a kilobyte a page) are stored as they
// are.
TEST_F(RasterConvert, ThePackageIsDeflatedButForCompressedImagesAndDescriptors)
{
    const Bytes bmp = rgbBmp(320, 240);
    ASSERT_EQ(convert(bmp, "flat.bmp"), 0);
    struct stat status {};
    ASSERT_EQ(::stat(package.c_str(), &status), 0);
    // 320 by 240 pixels of three bytes are 230400 bytes, so the whole package has to stay below
    // about 23 kilobytes.
    EXPECT_LT(static_cast<std::size_t>(status.st_size), bmp.size() / 10) << "a flat BMP deflates";
    // Reading back gives the full size again, so the image was compressed only inside the package.
    ASSERT_EQ(this->sheets().at(0).bytes.size(), bmp.size());

    TegulaTest::PngLayout noise;
    noise.width = noise.height = 64;
    // Colour type 2 is RGB, hence three samples per pixel in the loop below.
    noise.colourType = 2;
    // The product wraps modulo 2^32, which is well defined for unsigned values, and its top byte
    // is kept: 1 gives 158, 2 gives 60. The samples scatter like noise but are the same on each
    // run.
    for (unsigned i = 0; i < 64 * 64 * 3; ++i)
        noise.samples.push_back((i * 2654435761u) >> 24);
    const Bytes png = TegulaTest::writePng(noise);
    ::unlink(package.c_str());
    ASSERT_EQ(convert(png, "noise.png"), 0);
    // The package is read as raw bytes, without unpacking, so a text can be found only if it was
    // stored uncompressed.
    const std::string written = [&] {
        std::ifstream in(package, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    EXPECT_NE(written.find(std::string(png.begin(), png.end())), std::string::npos) << "the PNG stored as it is";
    EXPECT_EQ(written.find("kvt:Manifest"), std::string::npos) << "the manifest deflated";
    // The opening tag is looked for first, and the closing one only from there on, so both ends
    // belong to one stored stretch.
    const std::size_t descriptor = written.find("<lamina:Page ");
    ASSERT_NE(descriptor, std::string::npos) << "the descriptor stored as it is";
    EXPECT_NE(written.find("</lamina:Page>", descriptor), std::string::npos) << "the whole descriptor in one piece";
    EXPECT_EQ(this->sheets().at(0).bytes.size(), png.size()) << "a stored descriptor reads back";
}
