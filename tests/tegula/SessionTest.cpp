/*
 * Tests the process-wide session: its creation and teardown, its settings, its codec registry and
 * the lookup that picks a codec for a file. Scripted codecs return a fixed answer and record each
 * identify call, so a test can tell which codecs were asked and with which locator.
 * getOrCreateSession has to run before any setting or registration, and destroySession makes
 * pointers to that session stale. The last two tests use hooks in PosixRunTime to make
 * construction fail and then check that no session remains.
 */
#include "tegula/Session.h"

#include "tegula/Exception.h"
#include "tegula/PagingManager.h"
#include "tegula/Processor.h"
#include "tegula/platform/PosixRunTime.h"
#include "tests/tegula/support/TegulaTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Tegula;
using TegulaTest::caught;

namespace {

// A codec that answers from a script and counts its questions.
class ScriptedCodec : public ImageFormatCodec {
public:
    // The default major of 4 is one the registry accepts; a test passes 5 to get a codec refused.
    // Answer and late flag stay fixed after construction.
    ScriptedCodec(int answer, bool late = false, int major = 4) : _answer(answer), _late(late), _major(major) {}

    int version(int& a, int& b, int& c) const override { return a = 1, b = 0, c = 68; }
    void apiVersion(int& major, int& minor) const override { major = _major, minor = 0; }
    int capabilities() const override { return CodecCanRead; }
    bool canWrite(const FileSpecifier&) const override { return false; }
    bool identifiesLate() const override { return _late; }
    bool auxiliaryQueryA() const override { return false; }
    bool auxiliaryQueryB() const override { return false; }
    bool acceptsSource(int kind) const override { return kind == 0; }
    bool supportsProperty(int, const StringBuffer*) const override { return false; }
    int extensionCount() const override { return 0; }
    bool extension(int, StringBuffer&) const override { return false; }
    bool formatName(StringBuffer&) const override { return false; }
    bool formatDescription(StringBuffer&) const override { return false; }
    void noticeText(StringBuffer&) const override {}
    int identify(const FileSpecifier&, SideFileLocator* locator) const override
    {
        // identify is const, so the records it keeps are mutable. They let a test see that a codec
        // was skipped: asked is then still 0 and lastLocator null.
        ++asked;
        lastLocator = locator;
        return _answer;
    }
    bool canEncode(const DataModel&, Size) const override { return false; }
    ReadImageFileInterface* openReader(const FileSpecifier&, SideFileLocator*) const override { return nullptr; }
    ReadImageFileInterface* openReader(const FileSpecifier&) const override { return nullptr; }
    WriteImageFileInterface* createWriter() const override { return nullptr; }
    ReadImageFileInterface* reopenReader(const ReadImageFileInterface&) const override { return nullptr; }

    mutable int asked = 0;
    mutable SideFileLocator* lastLocator = nullptr;

private:
    int _answer;
    bool _late;
    int _major;
};

class NullLocator : public SideFileLocator {
public:
    bool locateSideFile(const ImageFormatCodec*, const FileSpecifier&, const StringBuffer&, FileSpecifier&) override
    {
        return false;
    }
    bool locateImage(const ImageFormatCodec*, const FileSpecifier&, const FileSpecifier&, FileSpecifier&) override
    {
        return false;
    }
};

class SessionTest : public ::testing::Test {
protected:
    void SetUp() override { session = getOrCreateSession(localFile(folder.path("IMG1.tmp")), 0); }
    void TearDown() override { destroySession(); }

    TegulaTest::TempFolder folder;
    TEGULASession* session = nullptr;
};

} // namespace

TEST_F(SessionTest, OneSessionWithItsDefaults)
{
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(getSession(), session);
    // With a session present no second one is made: the same pointer comes back despite the empty
    // file specifier.
    EXPECT_EQ(getOrCreateSession(FileSpecifier(), 5), session);
    ASSERT_NE(session->pagingManager(), nullptr);
    EXPECT_EQ(session->pagingManager()->pagingFileCount(), 1);
    // One PagingManager object serves both roles. The casts matter because the base subobjects of
    // one object can have different addresses.
    EXPECT_EQ(session->jobManager(), static_cast<JobManager*>(session->pagingManager()));
    EXPECT_EQ(session->pagingSystem(), static_cast<PagingSystemInterface*>(session->pagingManager()));
    // The page file is open and already nameless.
    EXPECT_FALSE(TegulaTest::exists(folder.path("IMG1.tmp")));
    EXPECT_TRUE(session->directTileReadsEnabled());
    EXPECT_EQ(session->fileRetention(), 1);
    EXPECT_EQ(session->pagingMode(), 0);
    EXPECT_EQ(session->memoryLimit(), 0);
    // The setter returns a limit: 1600 for 1600, but a positive figure for 0, so the result need
    // not equal the argument.
    EXPECT_EQ(session->setMemoryLimit(1600), 1600);
    EXPECT_EQ(session->memoryLimit(), 1600);
    EXPECT_GT(session->setMemoryLimit(0), 0);
    EXPECT_EQ(session->codecCount(), 0);
    EXPECT_NE(session->runTime(), nullptr);
    EXPECT_NE(processorFeatureFlags().sse, 2);

    int a = 0, b = 0, c = 0, d = 0, e = 0;
    EXPECT_EQ(session->version(a, b, c, d, e), 68);
    EXPECT_EQ(std::vector<int>({a, b, c, d, e}), std::vector<int>({4, 0, 2, 0, 68}));


    session->disableDirectTileReads(true);
    EXPECT_FALSE(session->directTileReadsEnabled());
    session->setFileRetention(2);
    EXPECT_EQ(session->fileRetention(), 2);
    // The return value is the previous option: 0 on the first call, then the 3 just set. The
    // option itself ends up in the paging manager.
    EXPECT_EQ(session->setPagingOption(3), 0);
    EXPECT_EQ(session->setPagingOption(4), 3);
    EXPECT_EQ(session->pagingManager()->pagingOption(), 4);
    session->releaseSharedTiles(nullptr);

    destroySession();
    EXPECT_EQ(getSession(), nullptr);
    destroySession();
}

TEST_F(SessionTest, PagingModeOnlyBeforeAnyImage)
{
    session->setPagingMode(2);
    EXPECT_EQ(session->pagingMode(), 2);
    int image = 0;
    session->images().add(&image);
    auto refused = caught<TEGULASettingsException>([&] { session->setPagingMode(1); });
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->code(), 0);
    EXPECT_EQ(toUtf8(refused->message()), "Must be called before loading any images");
    EXPECT_EQ(session->pagingMode(), 2);
}

TEST_F(SessionTest, RegistryKeepsOnlyApiFourAndGrowsByTen)
{
    ScriptedCodec five(0, false, 5);
    EXPECT_FALSE(session->registerCodec(&five));
    EXPECT_EQ(session->codecCount(), 0);
    // Built at full size before the first registration, since the session keeps the addresses:
    // codecAt(10) must equal &codecs[10], and a vector that grew later could move its elements.
    std::vector<ScriptedCodec> codecs(11, ScriptedCodec(2));
    for (ScriptedCodec& codec : codecs)
        EXPECT_TRUE(session->registerCodec(&codec));
    EXPECT_EQ(session->registerCodec(&five), false);
    EXPECT_EQ(session->codecCount(), 11);
    // Room is added ten places at a time, so the eleventh codec takes the capacity from 10 to 20.
    EXPECT_EQ(session->codecCapacity(), 20);
    EXPECT_EQ(session->codecAt(-1), nullptr);
    EXPECT_EQ(session->codecAt(11), nullptr);
    EXPECT_EQ(session->codecAt(10), &codecs[10]);

    // Starts out non-null so that the null afterwards proves the lookup writes it. The eleven
    // registered codecs answer 2, not recognised, and the refused one is not asked.
    ImageFormatCodec* found = &five;
    EXPECT_EQ(session->findFormatCodec(localFile("/x"), found), 2);
    EXPECT_EQ(found, nullptr);
    EXPECT_EQ(five.asked, 0);

    class Version : public FormatCodecApiVersionInterface {
    public:
        explicit Version(int major) : _major(major) {}
        int major() const override { return _major; }
        int minor() const override { return 0; }

    private:
        int _major;
    };
    EXPECT_TRUE(session->isApiVersionSupported(Version(4)));
    EXPECT_FALSE(session->isApiVersionSupported(Version(5)));
}

// Answers 0 and 1 name a codec, 1 being the weaker claim; 2 means not recognised and 3 damaged.
// Pass one asks the codecs that are not late and stops at the first answer other than 2, so an
// early 1 beats a 0 registered after it. Pass two looks for a 0 among the late ones, and pass
// three settles for a 1. With answers 2, late 1, late 0 the third codec wins; with 2, late 1, late
// 1 the second does.
TEST_F(SessionTest, ThreePassLookup)
{
    // Codecs in registration order as (answer, late); the expected answer and
    // the index of the codec given (-1 none).
    struct Row {
        std::vector<std::pair<int, bool>> codecs;
        int answer;
        int codec;
    } rows[] = {
        {{}, 2, -1},
        {{{2, false}, {3, false}, {0, true}}, 3, 1},      // damaged ends the lookup at once
        {{{2, false}, {1, false}, {0, false}}, 1, 1},
        {{{0, true}, {2, false}, {0, false}}, 0, 2},      // early codecs come first
        {{{2, false}, {1, true}, {0, true}}, 0, 2},       // pass two takes the first 0
        {{{2, false}, {1, true}, {1, true}}, 1, 1},       // pass three the first 1
        {{{2, false}, {3, true}}, 3, -1},                 // a late 3 gives no codec
        {{{2, false}, {2, false}}, 2, -1},
    };
    auto* first = new NullLocator;
    EXPECT_EQ(session->setIdentifyContext(first), nullptr);
    // The session owns the locator it holds; replacing it returns the old one, which the caller
    // must then delete.
    EXPECT_EQ(session->setIdentifyContext(new NullLocator), first); // handed back to the caller
    delete first;
    for (const Row& row : rows) {
        std::vector<ScriptedCodec> codecs;
        codecs.reserve(row.codecs.size());
        for (const auto& [answer, late] : row.codecs)
            codecs.emplace_back(answer, late);
        // Each row needs an empty registry, so the session is replaced. The old pointer is dead
        // after this, hence the new assignment and the new locator.
        destroySession();
        session = getOrCreateSession(localFile(folder.path("IMG2.tmp")), 0);
        session->setIdentifyContext(new NullLocator);
        for (ScriptedCodec& codec : codecs)
            session->registerCodec(&codec);
        ImageFormatCodec* found = nullptr;
        EXPECT_EQ(findFormatCodec(localFile("/x"), found), row.answer);
        EXPECT_EQ(found, row.codec < 0 ? nullptr : &codecs[static_cast<std::size_t>(row.codec)]);
        for (const ScriptedCodec& codec : codecs) {
            // Codecs behind the one that ended the lookup were not asked and hold no locator. In
            // the second row the 3 at index 1 leaves index 2 unasked.
            if (codec.asked) {
                EXPECT_EQ(codec.lastLocator, session->identifyContext());
            }
        }
    }
}

TEST(Session, AFailedConstructionLeavesNoSession)
{
    TegulaTest::TempFolder folder;
    // Applies to the run time the next session creates. The first creation then returns null
    // without throwing, and the one further down succeeds because the refusal has been used up.
    PosixRunTime::refuseFactoriesInNextRunTime(1);
    EXPECT_EQ(getOrCreateSession(localFile(folder.path("IMG.tmp")), 0), nullptr);
    EXPECT_EQ(getSession(), nullptr);
    ImageFormatCodec* found = nullptr;
    EXPECT_EQ(findFormatCodec(localFile("/x"), found), 2);
    TEGULASession* session = getOrCreateSession(localFile(folder.path("IMG.tmp")), 0);
    EXPECT_NE(session, nullptr);
    destroySession();
}

TEST(Session, AFirstPagingFileThatCannotBeMadeIsReported)
{
    TegulaTest::TempFolder folder;
    struct Row {
        std::string path;
        std::int64_t freeBytes;
        int refuseAfter; // factory calls served before the paging file's lock is refused; -1 none
        int code;
    };
    const Row rows[] = {
        {folder.path("IMG.tmp"), 0, -1, 1},             // no room on the volume
        {folder.path("missing/IMG.tmp"), 1 << 30, -1, 3}, // the file cannot be created
        {folder.path("IMG.tmp"), 1 << 30, 3, 10},       // the run time makes no lock for it
    };
    for (const Row& row : rows) {
        // The hook refers to row, so it must not be used beyond this pass of the loop; the session
        // attempt below stays within it. With refuseAfter 3, three factory calls succeed and the
        // fourth is refused.
        PosixRunTime::prepareNextRunTime([&](PosixRunTime& runTime) {
            runTime.setFreeBytesHook([&](const std::string&) { return row.freeBytes; });
            if (row.refuseAfter >= 0)
                runTime.refuseFactories(1, row.refuseAfter);
        });
        // The three causes share one message, so the code is what tells them apart. Creation
        // throws here, whereas refusing the very first factory call gives null.
        auto e = caught<FileIOException>([&] { getOrCreateSession(localFile(row.path), 0); });
        ASSERT_TRUE(e) << row.path;
        EXPECT_EQ(e->code(), row.code);
        EXPECT_EQ(toUtf8(e->message()), "Unable to create temporary file");
        EXPECT_EQ(getSession(), nullptr);
        EXPECT_FALSE(TegulaTest::exists(folder.path("IMG.tmp")));
    }
    // The limit applies to the first paging file.
    TEGULASession* session = getOrCreateSession(localFile(folder.path("IMG.tmp")), 4096);
    ASSERT_NE(session, nullptr);
    const auto blocks = session->pagingManager()->pagingFile(0)->blocks();
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].size, 4096);
    EXPECT_TRUE(session->setPagingFile(localFile(folder.path("IMG2.tmp")), 8192));
    // A failed addition returns false rather than throwing and leaves the count at two.
    EXPECT_FALSE(session->setPagingFile(localFile(folder.path("missing/IMG3.tmp")), 8192));
    EXPECT_EQ(session->pagingManager()->pagingFileCount(), 2);
    destroySession();
    EXPECT_FALSE(TegulaTest::exists(folder.path("IMG.tmp")));
    EXPECT_FALSE(TegulaTest::exists(folder.path("IMG2.tmp")));
}
