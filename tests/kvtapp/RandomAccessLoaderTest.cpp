/*
 * Runs the random access loader over small packages built for each test and compares the messages
 * its handlers hear, line by line, with expected logs. A LoaderRun pairs one loader with a
 * recorder; answers are set on the recorder before load is called, and the log and load's result
 * are checked afterwards. Resources reach the tests as an href and a token, and their bytes are
 * extracted from these after load has returned. Further tests cover passwords, damaged input,
 * exceptions thrown by handlers and loads on two threads.
 */
#include "kvtapp/loaders/RandomAccessLoaderImpl.h"
#include "kvt/package/InterfaceIds.h"
#include "kvt/package/reader/ManifestReader.h"
#include "kvtcore/Exception.h"
#include "tests/kvtapp/support/LoaderRun.h"
#include "tests/kvtcore/support/ExpectThrow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace KVTApplicationFramework;
using namespace KVTCore;
using KVTTest::Answer;
using KVTTest::LoaderRun;
using KVTTest::PackageBuilder;
using KVTTest::PackageResource;
using KVTTest::ThrowsKVT;
using Lines = std::vector<std::string>;

namespace {

// Global section G, sheets A and B, one content, no type information. A is
// listed before G; the global section still comes first.
PackageBuilder ThreeSections()
{
    // The text is spelled out so that a test can compare the extracted bytes with a literal. This
    // resource is added after A\z.txt, yet the expected log has it first, so the order of the log
    // does not come from the order here.
    PackageResource stored{"A\\a.png", "preview", "stored bytes", 0};
    return PackageBuilder()
        .content("c1")
        .section("A", KVTTest::LaminaType, {{"A\\z.txt"}, stored})
        .section("G", KVTTest::LaminaGlobalType, {{"G\\b.bin"}})
        .section("B", KVTTest::LaminaType, {{"B\\m.bin", "thumbnail"}});
}

// Builds the log lines of one fully delivered section: two for the section, then two for each
// href. The descriptor gets no line of its own accord, so callers pass it as the first href. G
// with two hrefs gives 2 + 2 * 2 = 6 lines.
Lines SectionLines(const std::string& name, const std::string& type, const Lines& hrefs)
{
    // The type is part of the SectionFound line only, so a search for that line needs both name
    // and type.
    Lines out = {"SectionFound " + name + " " + type, "SectionAvailable " + name};
    for (const std::string& href : hrefs) {
        out.push_back("ResourceFound " + name + " " + href);
        out.push_back("ResourceAvailable " + name + " " + href);
    }
    return out;
}

// Flattens the parts in the order given, so an expected log can be put together from whole
// sections and reordered by swapping arguments.
Lines Joined(std::initializer_list<Lines> parts)
{
    Lines out;
    for (const Lines& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

// The full log when nothing is skipped or stopped: 5 lines up to ManifestReady, 6 for G, 8 for A,
// 6 for B and DocumentReady, 26 in all. Other tests cut or erase by position and by neighbouring
// lines, so a change to ThreeSections must be carried over here and to the counts they use.
const Lines ThreeSectionsLog = Joined({
    {"DocumentAvailable", "ManifestAvailable", "ContentFound c1.content.xml", "ContentAvailable c1",
     "ManifestReady"},
    SectionLines("G", KVTTest::LaminaGlobalType, {"G\\descriptor.xml", "G\\b.bin"}),
    SectionLines("A", KVTTest::LaminaType, {"A\\descriptor.xml", "A\\a.png", "A\\z.txt"}),
    SectionLines("B", KVTTest::LaminaType, {"B\\descriptor.xml", "B\\m.bin"}),
    {"DocumentReady"},
});

// Every kind of step: version question, type information, a content, a
// global section and a sheet.
PackageBuilder EveryStep()
{
    // Version 6.21 is what brings the VersionUpdate message, and the type information brings
    // TypeInfoFound. Without either, the rows of AnswerTable for that message would have nothing
    // to answer.
    return PackageBuilder()
        .version(6, 21)
        .typeInfo(KVTToolkit::KVTLaminaInterfaceId)
        .content("c1")
        .section("G", KVTTest::CorpusGlobalType, {{"G\\r.bin"}})
        .section("S", KVTTest::LaminaType, {{"S\\r.bin"}});
}

// Reads section names through the manifest reading, as an answer's filter.
class SectionCounter : public KVTToolkit::KVTManifestReader {
public:
    SectionCounter() : KVTManifestReader(nullptr, All) {}
    // Returning the section it was given passes it on unchanged, so counting takes nothing out of
    // the manifest being read.
    KVTToolkit::KVTSection* provideSection(KVTToolkit::KVTSection* section) override
    {
        ++sections;
        return section;
    }
    int sections = 0;
};

} // namespace

TEST(RandomAccessLoader, ReportsThePackageInOrderAndEveryExtractorGivesTheEntry)
{
    PackageBuilder package = ThreeSections();
    LoaderRun run(package);
    ASSERT_TRUE(run.loader.load());
    EXPECT_EQ(run.recorder.lines(), ThreeSectionsLog);
    std::vector<KVTTest::Record> delivered = run.recorder.of("ResourceAvailable");
    // Two resources in G, three in A and two in B, descriptors included. This must hold before the
    // index 3 below is used.
    ASSERT_EQ(delivered.size(), 7u);
    for (const KVTTest::Record& r : delivered) {
        ASSERT_NE(r.token, nullptr);
        // Extraction happens after load has returned, so the tokens have to stay usable while the
        // run is alive. The descriptors are compared too, not just the listed resources.
        EXPECT_EQ(KVTTest::Extracted(r), package.data(r.href)) << r.href;
    }
    // A stored entry and a deflated one.
    EXPECT_EQ(package.data("A\\a.png"), "stored bytes");
    // Index 3 is A\a.png: G's descriptor and b.bin are 0 and 1, A's descriptor is 2.
    EXPECT_EQ(KVTTest::Extracted(delivered[3]), "stored bytes");
}

// What each answer to each message does to the load. "ends": the message
// is the last one sent and load is false; otherwise the load reaches
// DocumentReady and succeeds, with `absent` never sent.
TEST(RandomAccessLoader, AnswerTable)
{
    // An empty status stands for a handler that leaves the response slot empty, which is different
    // from answering 0: for DocumentAvailable the first goes on and the second ends the load.
    const std::optional<std::int32_t> none;
    // A number has no common meaning across messages. SectionFound ends on 1 and goes on with 2,
    // while ResourceFound goes on with 1 and ends on 2; ContentAvailable ends on none of the
    // statuses tried. The foreign rows answer with a response of another class and show that its
    // status still counts: 1 to ManifestAvailable ends the load, 2 lets it go on.
    struct Row {
        const char* message;
        std::optional<std::int32_t> status;
        bool ends;
        // Named for the two answers of 0 that skip something: to SectionFound, which then sends no
        // SectionAvailable, and to ResourceFound, which sends no ResourceAvailable.
        const char* absent = "";
        bool foreign = false;
    } rows[] = {
        {"DocumentAvailable", none, false},   {"DocumentAvailable", 0, true},
        {"DocumentAvailable", 1, true},       {"DocumentAvailable", 2, false},
        {"DocumentAvailable", 3, true},       {"VersionUpdate", none, false},
        {"VersionUpdate", 0, true},           {"VersionUpdate", 1, true},
        {"VersionUpdate", 2, false},          {"TypeInfoFound", none, false},
        {"TypeInfoFound", 0, true},           {"TypeInfoFound", 1, true},
        {"TypeInfoFound", 2, false},          {"ManifestAvailable", none, false},
        {"ManifestAvailable", 0, true},       {"ManifestAvailable", 1, true},
        {"ManifestAvailable", 2, false},      {"ManifestAvailable", 2, false, "", true},
        {"ManifestAvailable", 1, true, "", true},
        {"ContentFound", none, false},        {"ContentFound", 0, false},
        {"ContentFound", 1, true},            {"ContentFound", 2, false},
        {"ContentAvailable", none, false},    {"ContentAvailable", 0, false},
        {"ContentAvailable", 1, false},       {"ContentAvailable", 2, false},
        {"ManifestReady", none, false},       {"ManifestReady", 0, true},
        {"ManifestReady", 1, true},           {"ManifestReady", 2, false},
        {"SectionFound", none, false},        {"SectionFound", 0, false, "SectionAvailable"},
        {"SectionFound", 1, true},            {"SectionFound", 2, false},
        {"SectionFound", 3, false},           {"SectionAvailable", none, false},
        {"SectionAvailable", 0, true},        {"SectionAvailable", 1, true},
        {"SectionAvailable", 2, false},       {"ResourceFound", none, false},
        {"ResourceFound", 0, false, "ResourceAvailable"},
        {"ResourceFound", 1, false},          {"ResourceFound", 2, true},
        {"ResourceFound", 3, false},          {"ResourceFound", 2, true, "", true},
        {"ResourceAvailable", none, false},   {"ResourceAvailable", 0, true},
        {"ResourceAvailable", 1, true},       {"ResourceAvailable", 2, false},
        {"ResourceAvailable", 2, false, "", true},
        {"DocumentReady", none, false},       {"DocumentReady", 0, true},
        {"DocumentReady", 1, true},           {"DocumentReady", 2, false},
    };
    for (const Row& row : rows) {
        const std::string label = std::string(row.message) + " " +
                                  (row.status ? std::to_string(*row.status) : "none") +
                                  (row.foreign ? " foreign" : "");
        // A new loader and recorder for each row, so no standing answer or log line carries over
        // to the next one.
        LoaderRun run(EveryStep());
        // Reading the status of an empty optional is undefined, so a foreign row must give one.
        // Rows that are not foreign start from no answer and take their status, present or not,
        // below.
        Answer answer = row.foreign ? Answer::Foreign(*row.status) : Answer::None();
        if (!row.foreign)
            answer.status = row.status;
        run.recorder.always(row.message, answer);
        bool loaded = run.loader.load();
        // The checks below call back() on the log, which is undefined when it is empty.
        ASSERT_FALSE(run.recorder.log.empty());
        // Proves that the answer was really asked for. A row whose message never came up would
        // otherwise look like one that lets the load go on.
        EXPECT_GT(run.recorder.count(row.message), 0u) << label;
        if (row.ends) {
            EXPECT_FALSE(loaded) << label;
            // The answer stands for each message of that name, so an ending row ends at the first
            // one. ResourceFound with 2 stops at the first resource announced.
            EXPECT_EQ(run.recorder.log.back().message, row.message) << label;
        } else {
            EXPECT_TRUE(loaded) << label;
            EXPECT_EQ(run.recorder.log.back().message, "DocumentReady") << label;
            EXPECT_EQ(run.recorder.count(row.absent), 0u) << label;
        }
    }
}

TEST(RandomAccessLoader, VersionQuestions)
{
    {
        // 6.21: kind 1 asks; going on reaches everything.
        LoaderRun run(PackageBuilder().version(6, 21).section("S", KVTTest::LaminaType));
        EXPECT_TRUE(run.loader.load());
        EXPECT_EQ(run.recorder.lines()[1], "VersionUpdate 1 6.21");
    }
    {
        // 6.20 is not asked about.
        LoaderRun run(PackageBuilder().version(6, 20).section("S", KVTTest::LaminaType));
        EXPECT_TRUE(run.loader.load());
        EXPECT_EQ(run.recorder.count("VersionUpdate"), 0u);
    }
    for (std::optional<std::int32_t> status : {std::optional<std::int32_t>(), std::optional(1),
                                               std::optional(2)}) {
        // 7.00: kind 0 without a response slot, so every handler hears it
        // even after a status 1; the load ends whatever the answer.
        LoaderRun run(PackageBuilder().version(7, 0).section("S", KVTTest::LaminaType));
        // Registered after the run's own recorder, so it is the one that would miss the message if
        // a status 1 ended the walk.
        KVTTest::RecordingHandler second;
        second.registerOn(run.loader);
        Answer answer;
        answer.status = status;
        run.recorder.always("VersionUpdate", answer);
        EXPECT_FALSE(run.loader.load());
        // Nothing follows the version message, not even ManifestAvailable, whichever of the three
        // answers was given.
        EXPECT_EQ(run.recorder.lines(), (Lines{"DocumentAvailable", "VersionUpdate 0 7.00"}));
        EXPECT_EQ(second.lines(), run.recorder.lines());
        // second is declared after run and so destroyed before it; it is taken off the loader
        // while both are still alive.
        second.unregisterFrom(run.loader);
    }
}

TEST(RandomAccessLoader, BareArchivesAndUnknownHeadersGetDocumentAvailableOnly)
{
    // The second header has the same shape and version digits as the Q2D one in the next test,
    // which does bring a further message. The leading letters are what make it unknown.
    for (const std::string& header : {std::string(), std::string("(ABC V06.00)")}) {
        LoaderRun run(PackageBuilder().header(header).section("S", KVTTest::LaminaType));
        // An unknown format is an ordinary false result here, not an exception.
        EXPECT_FALSE(run.loader.load()) << header;
        EXPECT_EQ(run.recorder.lines(), Lines{"DocumentAvailable"}) << header;
    }
}

// Q2D streams and packages before 6.00 are handed over as a stream over the
// whole file, deleted unless the answer keeps it.
TEST(RandomAccessLoader, OlderFormatsAreHandedOverAsAStream)
{
    KVTTest::ScratchFolder folder;
    std::string classicPath = folder.file("classic.kvt");
    PackageBuilder().version(5, 50).section("S", KVTTest::LaminaType).write(classicPath);
    // The package is written out and read back because the rows need its raw bytes, both to feed
    // the loader and to compare with the stream handed over.
    const std::string classic = KVTTest::ReadFile(classicPath);
    // Only the header matters to the loader here: what follows it is plain text and no archive.
    const std::string q2d = "(Q2D V06.00) drawing opcodes follow";

    // The three scripted answers share status 2, so the differing results come from keepsStream
    // and from the class of the answer. A foreign answer asks to keep the stream as well, but its
    // request has no effect and kept stays 0.
    Answer keeps = Answer::Status(2);
    keeps.keepsStream = true;
    Answer foreignKeeps = Answer::Foreign(2);
    foreignKeeps.keepsStream = true;
    Answer declines = Answer::Status(2);
    struct Row {
        std::string bytes;
        const char* detail;
        Answer answer;
        std::size_t kept;
    } rows[] = {
        {classic, "5.50 handed over", Answer::None(), 0},
        {classic, "5.50 handed over", declines, 0},
        {classic, "5.50 handed over", keeps, 1},
        {classic, "5.50 handed over", foreignKeeps, 0},
        {q2d, "6.00 handed over", Answer::None(), 0},
        {q2d, "6.00 handed over", keeps, 1},
    };
    for (const Row& row : rows) {
        LoaderRun run(row.bytes);
        run.recorder.always("VersionClassic", row.answer);
        // Handing the file over still gives false, even when the answer keeps the stream: the
        // loader itself has not loaded the document.
        EXPECT_FALSE(run.loader.load());
        // Must hold before entry 1 of the log is read.
        ASSERT_EQ(run.recorder.messages(), (Lines{"DocumentAvailable", "VersionClassic"}));
        const KVTTest::Record& handed = run.recorder.log[1];
        EXPECT_EQ(handed.detail, row.detail);
        // The stream covers the file from its first byte, header included.
        EXPECT_EQ(handed.bytes, row.bytes);
        ASSERT_EQ(run.recorder.keptStreams.size(), row.kept);
        if (row.kept) {
            // A kept stream outlives the load: it is drained here after load has returned and
            // still gives the whole file.
            EXPECT_EQ(KVTTest::Drain(*run.recorder.keptStreams[0]), row.bytes);
        }
    }
}

TEST(RandomAccessLoader, SectionWithoutDescriptorAnnouncesAllResourcesInHrefOrder)
{
    KVTTest::PackageSection bare;
    bare.name = "N";
    bare.descriptor = false;
    // Listed as c, a, b so that list order and href order differ. The relation on b does not move
    // it ahead of a.
    bare.resources = {{"N\\c.bin"}, {"N\\a.bin"}, {"N\\b.bin", "preview", "", 0}};
    LoaderRun run(PackageBuilder().section(bare));
    EXPECT_TRUE(run.loader.load());
    Lines found;
    for (const KVTTest::Record& r : run.recorder.of("ResourceFound"))
        found.push_back(r.href);
    EXPECT_EQ(found, (Lines{"N\\a.bin", "N\\b.bin", "N\\c.bin"}));
    // Three and not four: with no descriptor in the package, none is delivered.
    EXPECT_EQ(run.recorder.count("ResourceAvailable"), 3u);
}

TEST(RandomAccessLoader, SectionFoundZeroSkipsOneSection)
{
    LoaderRun run(ThreeSections());
    // One answer per SectionFound in order of arrival: G gets none, A gets 0. B comes after the
    // script has run out and is loaded as usual.
    run.recorder.script("SectionFound", {Answer::None(), Answer::Status(0)});
    EXPECT_TRUE(run.loader.load());
    Lines expected = ThreeSectionsLog;
    auto a = std::find(expected.begin(), expected.end(), "SectionFound A " + KVTTest::LaminaType);
    auto b = std::find(expected.begin(), expected.end(), "SectionFound B " + KVTTest::LaminaType);
    // SectionFound A stays, since it was sent before the answer came. The erased range is
    // SectionAvailable A and the six resource lines, which leaves 19 of the 26 lines.
    expected.erase(a + 1, b);
    EXPECT_EQ(run.recorder.lines(), expected);
}

TEST(RandomAccessLoader, ResourceFoundTwoEndsEverything)
{
    LoaderRun run(ThreeSections());
    // G's descriptor is the first resource announced and gets no answer; G\b.bin is the second and
    // gets the 2.
    run.recorder.script("ResourceFound", {Answer::None(), Answer::Status(2)});
    EXPECT_FALSE(run.loader.load());
    // Five lines up to ManifestReady, then SectionFound G, SectionAvailable G, the descriptor's
    // two lines and ResourceFound for b.bin make 10. Its ResourceAvailable and the later sections
    // are never sent.
    Lines expected(ThreeSectionsLog.begin(), ThreeSectionsLog.begin() + 10);
    EXPECT_EQ(run.recorder.lines(), expected);
    EXPECT_EQ(run.recorder.log.back().text(), "ResourceFound G G\\b.bin");
}

// The first answer with status 1 ends the walk: the second handler is not
// asked, and 1 delivers the resource.
TEST(RandomAccessLoader, ResourceFoundOneStopsTheWalkAndDelivers)
{
    LoaderRun run(ThreeSections());
    KVTTest::RecordingHandler second;
    second.registerOn(run.loader);
    run.recorder.always("ResourceFound", Answer::Status(1));
    // A 2 would end the load, so a successful load also shows that this answer was never taken.
    second.always("ResourceFound", Answer::Status(2));
    EXPECT_TRUE(run.loader.load());
    EXPECT_EQ(second.count("ResourceFound"), 0u);
    // Ending the walk holds for that one message only: the second handler still hears each
    // ResourceAvailable.
    EXPECT_EQ(second.count("ResourceAvailable"), 7u);
    EXPECT_EQ(run.recorder.lines(), ThreeSectionsLog);
    second.unregisterFrom(run.loader);
}

TEST(RandomAccessLoader, ExtractorNeedsAToken)
{
    // The extractor is static and takes the token as its argument, so it can be called without any
    // loader.
    EXPECT_TRUE(ThrowsKVT<KVTUnexpectedException>(
        [] { KVTAppRandomAccessLoaderImpl::_ExtractResource(nullptr, KVTString(L"a")); },
        L"No token"));
}

TEST(RandomAccessLoader, AListedResourceWithoutEntryIsDeliveredAndFailsWhenOpened)
{
    PackageResource missing{"S\\gone.bin"};
    // Keeps the resource in the section's list but leaves its entry out of the archive.
    missing.stored = false;
    LoaderRun run(PackageBuilder().section("S", KVTTest::LaminaType, {missing}));
    EXPECT_TRUE(run.loader.load());
    std::vector<KVTTest::Record> delivered = run.recorder.of("ResourceAvailable");
    ASSERT_EQ(delivered.size(), 2u);
    EXPECT_EQ(delivered[1].href, "S\\gone.bin");
    // Entry 0 is the descriptor, entry 1 the missing resource. The load does not look for the
    // archive entry; its absence shows up only at extraction, so callers must expect the exception
    // there.
    EXPECT_THROW(KVTTest::Extracted(delivered[1]), KVTDoesNotExistException);
}

// (answer up front; answers after each failed manifest reading) gives the
// number of PackageEncrypted messages and the result. A password that just
// failed, or none, ends the load instead of asking for ever.
TEST(RandomAccessLoader, PasswordTable)
{
    const Answer none = Answer::None();
    // The first question comes before the manifest is read, and an answer without a password does
    // not end the load there: reading is tried, fails and is asked about again, hence 2 for a
    // handler that never answers. Status 1 or 0 ends the load at once, even with the right
    // password. The row wrong, wrong2, right is asked three times, because each answer differs
    // from the one that just failed.
    struct Row {
        Answer upFront;
        std::vector<Answer> afterFailures;
        std::size_t asked;
        bool loaded;
    } rows[] = {
        {none, {none}, 2, false},
        {Answer::Password(L"wrong"), {Answer::Password(L"right")}, 2, true},
        {Answer::Password(L"wrong"), {Answer::Password(L"wrong")}, 2, false},
        {Answer::Password(L"wrong"), {Answer::Password(L"")}, 2, false},
        {Answer::Password(L""), {Answer::Password(L"right")}, 2, true},
        {Answer::Password(L"wrong"), {Answer::Password(L"wrong2"), Answer::Password(L"right")}, 3, true},
        {Answer::Password(L"right", 1), {}, 1, false},
        {Answer::Password(L"right", 0), {}, 1, false},
        // Answers of another class offer no password.
        {Answer::Foreign(2), {Answer::Foreign(2)}, 2, false},
        {Answer::Password(L"wrong"), {Answer::Password(L"right", 1)}, 2, false},
    };
    int at = 0;
    for (const Row& row : rows) {
        PackageBuilder package = ThreeSections();
        package.password("right");
        LoaderRun run(package);
        // The script is the upfront answer followed by the later ones, so the nth question gets
        // the nth entry.
        std::vector<Answer> answers = {row.upFront};
        answers.insert(answers.end(), row.afterFailures.begin(), row.afterFailures.end());
        run.recorder.script("PackageEncrypted", answers);
        // Asked again and again, a handler repeating itself ends the load.
        run.recorder.always("PackageEncrypted", answers.back());
        EXPECT_EQ(run.loader.load(), row.loaded) << "row " << at;
        EXPECT_EQ(run.recorder.count("PackageEncrypted"), row.asked) << "row " << at;
        // The password question comes right after DocumentAvailable, before anything from the
        // manifest is announced.
        EXPECT_EQ(run.recorder.lines()[1], "PackageEncrypted") << "row " << at;
        if (row.loaded) {
            std::vector<KVTTest::Record> delivered = run.recorder.of("ResourceAvailable");
            ASSERT_FALSE(delivered.empty());
            // The extractor is given no password by the test, yet yields the plain bytes, so the
            // one accepted during the load must reach it through the token.
            EXPECT_EQ(KVTTest::Extracted(delivered[0]), package.data(delivered[0].href));
        }
        ++at;
    }
}

TEST(RandomAccessLoader, TheManifestFilterOfTheAnswerSeesTheManifest)
{
    LoaderRun run(ThreeSections());
    // The answer holds just the address of the counter, so the counter has to live until load has
    // returned.
    SectionCounter counter;
    Answer answer = Answer::Status(2);
    answer.manifestFilter = &counter;
    run.recorder.always("ManifestAvailable", answer);
    EXPECT_TRUE(run.loader.load());
    // The global section passes through the filter as well, and each section passes once: A, G and
    // B.
    EXPECT_EQ(counter.sections, 3);
}

TEST(RandomAccessLoader, ATypeInformationEntryIsAnnounced)
{
    // Type information alone, with no content and no sections, is still a package that loads; its
    // message comes between DocumentAvailable and ManifestAvailable.
    LoaderRun run(PackageBuilder().version(6, 1).typeInfo(KVTToolkit::KVTCorpusInterfaceId));
    EXPECT_TRUE(run.loader.load());
    EXPECT_EQ(run.recorder.lines(),
              (Lines{"DocumentAvailable",
                     "TypeInfoFound " + KVTCore::KVTStringToUTF8(KVTCore::KVTString(
                                            KVTToolkit::KVTCorpusInterfaceId)),
                     "ManifestAvailable", "ManifestReady", "DocumentReady"}));
}

// A handler's exception passes out of load unchanged; the answer an earlier
// handler left in the slot is not leaked.
TEST(RandomAccessLoader, AHandlersExceptionPassesOut)
{
    LoaderRun run(ThreeSections());
    KVTTest::RecordingHandler second;
    second.registerOn(run.loader);
    // The recorder is registered first, so its response is already in the slot when the second
    // handler throws.
    run.recorder.always("SectionAvailable", Answer::Status(2));
    second.onMessage = [](const KVTTest::Record& r) {
        if (r.message == "SectionAvailable")
            throw KVTIllegalStateException(L"stop", "test", L"test", 1);
    };
    EXPECT_TRUE(ThrowsKVT<KVTIllegalStateException>([&] { run.loader.load(); }, L"stop"));
    // G is the first section to become available, and no message follows the exception,
    // DocumentReady included.
    EXPECT_EQ(run.recorder.log.back().text(), "SectionAvailable G");
    second.unregisterFrom(run.loader);
}

// Damaged packages end in a toolkit exception after the messages already
// sent; nothing else escapes.
TEST(RandomAccessLoader, DamagedPackagesRaiseTypedErrors)
{
    for (KVTTest::PackageDamage damage :
         {KVTTest::PackageDamage::NoManifest, KVTTest::PackageDamage::CutManifest,
          KVTTest::PackageDamage::CutArchive, KVTTest::PackageDamage::MissingDirectory}) {
        LoaderRun run(ThreeSections().damage(damage));
        EXPECT_THROW(run.loader.load(), KVTException) << static_cast<int>(damage);
        ASSERT_FALSE(run.recorder.log.empty());
        // The opening message is sent before the archive and manifest prove unreadable, so
        // handlers can hear of a document that then fails.
        EXPECT_EQ(run.recorder.log.front().message, "DocumentAvailable");
        EXPECT_EQ(run.recorder.count("ManifestReady"), 0u);
    }
}

// Loaders share nothing: two load at once on two threads.
TEST(RandomAccessLoader, TwoLoadersOnTwoThreads)
{
    LoaderRun first(ThreeSections(), "first.kvt");
    LoaderRun second(ThreeSections(), "second.kvt");
    // Each thread writes its own element, and both are read only after the joins, so no lock is
    // needed.
    bool loaded[2] = {false, false};
    std::thread a([&] { loaded[0] = first.loader.load(); });
    std::thread b([&] { loaded[1] = second.loader.load(); });
    a.join();
    b.join();
    EXPECT_TRUE(loaded[0]);
    EXPECT_TRUE(loaded[1]);
    EXPECT_EQ(first.recorder.lines(), ThreeSectionsLog);
    EXPECT_EQ(second.recorder.lines(), ThreeSectionsLog);
}

// Every prefix of a package and a flipped bit in every byte: load returns
// or raises a toolkit exception, and a load that gets through ends with
// DocumentReady.
TEST(RandomAccessLoader, DamageSweepEndsInAResultOrATypedError)
{
    KVTTest::ScratchFolder folder;
    std::string path = folder.file("whole.kvt");
    ThreeSections().write(path);
    const std::string bytes = KVTTest::ReadFile(path);
    // The sweep makes two loads per byte, one for the prefixes and one for the flipped bits. The
    // bound keeps it under 8192 loads if the package grows.
    ASSERT_LT(bytes.size(), 4096u);
    // Gives an empty text for an acceptable end and a description otherwise. The fatal gtest
    // assertions need a function returning void, so the callers assert on the text instead.
    auto outcome = [](const std::string& damaged) -> std::string {
        LoaderRun run(damaged);
        try {
            // A false result is accepted as it is; only a load that claims success must have
            // DocumentReady as its last message.
            if (run.loader.load() && run.recorder.log.back().message != "DocumentReady")
                return "succeeded without DocumentReady";
        } catch (const KVTException&) {
        } catch (...) {
            return "an exception outside the family";
        }
        return "";
    };
    // The lengths run from 0 to one less than the whole, so the undamaged package is not among
    // them.
    for (std::size_t length = 0; length < bytes.size(); ++length)
        ASSERT_EQ(outcome(bytes.substr(0, length)), "") << "prefix " << length;
    for (std::size_t at = 0; at < bytes.size(); ++at) {
        std::string damaged = bytes;
        // The bit moves with the position: byte 0 has bit 0 flipped, byte 9 has bit 1, since 9 % 8
        // is 1. One load per byte thus still reaches all eight bit positions.
        damaged[at] = static_cast<char>(damaged[at] ^ (1 << (at % 8)));
        ASSERT_EQ(outcome(damaged), "") << "byte " << at;
    }
}

// Asked once, as the walk comes to the package's sections: the global
// section first still, then the others last to first when the answer says
// so, or in order.
TEST(RandomAccessLoader, TheSectionsComeLastFirstWhenTheAnswerAsksIt)
{
    for (const bool lastFirst : {true, false}) {
        SCOPED_TRACE(lastFirst);
        LoaderRun run(ThreeSections());
        int asked = 0;
        Lines foundWhenAsked;
        // The callback looks at the recorder while load is running, so it captures what had been
        // announced at the moment of the question. The locals it refers to must outlive load.
        run.loader.setSectionsLastFirst([&] {
            ++asked;
            for (const KVTTest::Record& r : run.recorder.of("SectionFound"))
                foundWhenAsked.push_back(r.section);
            return lastFirst;
        });
        ASSERT_TRUE(run.loader.load());
        EXPECT_EQ(asked, 1);
        // Just G had been found, so the answer can still decide whether A or B comes next.
        EXPECT_EQ(foundWhenAsked, (Lines{"G"})) << "asked after the global section";
        const Lines a = SectionLines("A", KVTTest::LaminaType, {"A\\descriptor.xml", "A\\a.png", "A\\z.txt"});
        const Lines b = SectionLines("B", KVTTest::LaminaType, {"B\\descriptor.xml", "B\\m.bin"});
        // Only whole sections change places: with true the order is G, B, A, while the resources
        // inside each keep theirs.
        EXPECT_EQ(run.recorder.lines(),
                  Joined({{"DocumentAvailable", "ManifestAvailable", "ContentFound c1.content.xml", "ContentAvailable c1",
                           "ManifestReady"},
                          SectionLines("G", KVTTest::LaminaGlobalType, {"G\\descriptor.xml", "G\\b.bin"}),
                          lastFirst ? b : a, lastFirst ? a : b, {"DocumentReady"}}));
    }
}
