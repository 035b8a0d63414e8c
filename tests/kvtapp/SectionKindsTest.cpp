#include "kvtapp/Document.h"
#include "kvtapp/SectionKinds.h"
#include "kvt/package/Manifest.h"
#include "kvt/package/Resource.h"
#include "kvt/package/Section.h"
#include "kvt/package/SectionKinds.h"
#include "kvtcore/BufferInputStream.h"
#include "kvtcore/Exception.h"
#include "tests/kvtapp/support/RecordingHandler.h"
#include "tests/kvtcore/support/ExpectThrow.h"
#include "tests/support/Objects.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

using namespace KVTApplicationFramework;
using namespace KVTCore;
using KVTTest::Answer;
using KVTTest::ThrowsKVT;
using Lines = std::vector<std::string>;

namespace {

using KVTTest::Narrow;

KVTToolkit::KVTSection* Toolkit(const std::string& kind, const wchar_t* name = L"S")
{
    KVTString n(name), t;
    if (kind == "Data")
        return new KVTToolkit::KVTDataSection(n, t, nullptr);
    if (kind == "Corpus")
        return new KVTToolkit::KVTCorpusSection(n, t, nullptr);
    if (kind == "Lamina")
        return new KVTToolkit::KVTLaminaSection(n, t, nullptr);
    if (kind == "CorpusGlobal")
        return new KVTToolkit::KVTCorpusGlobalSection(n, t, nullptr);
    if (kind == "LaminaGlobal")
        return new KVTToolkit::KVTLaminaGlobalSection(n, t, nullptr);
    return new KVTToolkit::KVTSection(KVTString(L"com.example.plain"), n, t, nullptr);
}

std::unique_ptr<KVTAppSection> App(const std::string& kind)
{
    if (kind == "Data")
        return std::make_unique<KVTAppDataSection>();
    if (kind == "Corpus")
        return std::make_unique<KVTAppCorpusSection>();
    if (kind == "Lamina")
        return std::make_unique<KVTAppLaminaSection>();
    if (kind == "CorpusGlobal")
        return std::make_unique<KVTAppCorpusGlobalSection>();
    return std::make_unique<KVTAppLaminaGlobalSection>();
}

// The bytes of a resource, handed out as the loaders' extractors do.
KVTInputStream* FromText(void* token, const KVTString&)
{
    const std::string& text = *static_cast<const std::string*>(token);
    return new KVTBufferInputStream(text.data(), text.size());
}

// A document with one section of a kind, created as a load creates it, and
// a recording client on the document.
struct Bench {
    explicit Bench(const std::string& kind, const wchar_t* name = L"S")
    {
        recorder.registerOn(document);
        section = document._createSection(Toolkit(kind, name));
    }
    ~Bench() { recorder.unregisterFrom(document); }

    KVTToolkit::KVTSection* toolkit() { return section->toolkitSection(); }
    // The resource-available message of the loaders, answered as the document answers it.
    std::unique_ptr<KVTAppMessage::Response> available(const std::string& href, const std::string* bytes)
    {
        KVTAppResourceAvailableMessage message(toolkit(), KVTString(href.c_str()), bytes ? &FromText : nullptr,
                                               const_cast<std::string*>(bytes));
        return std::unique_ptr<KVTAppMessage::Response>(
            static_cast<KVTAppResourceAvailableMessage::Handler&>(document).handle(message));
    }
    void found(const std::string& href)
    {
        KVTAppResourceFoundMessage message(toolkit(), KVTString(href.c_str()));
        delete static_cast<KVTAppResourceFoundMessage::Handler&>(document).handle(message);
    }
    std::unique_ptr<KVTAppMessage::Response> ready(KVTToolkit::KVTResource* resource)
    {
        KVTAppResourceReadyMessage message(toolkit(), resource);
        KVTAppMessage::Response* answer = nullptr;
        document.dispatch(message, &answer);
        return std::unique_ptr<KVTAppMessage::Response>(answer);
    }
    KVTToolkit::KVTResource* addResource(const std::string& href)
    {
        auto* resource = new KVTToolkit::KVTResource(KVTString(), KVTString(L"preview"), KVTString(),
                                                     KVTString(href.c_str()));
        toolkit()->addResource(resource, true, false, false, nullptr);
        return resource;
    }

    KVTTest::RecordingHandler recorder;
    KVTAppDocument document;
    KVTAppSection* section = nullptr;
};

const std::string DataDescriptor = "<Data:Section xmlns:Data=\"KVT-Data:6.0\" version=\"1\" name=\"S\"><Resources>"
                                   "<Resource role=\"preview\" mime=\"x\" href=\"S\\b.bin\"/>"
                                   "<Resource role=\"preview\" mime=\"x\" href=\"S\\a.bin\"/>"
                                   "</Resources></Data:Section>";

} // namespace

TEST(SectionKindsTest, RefusalsOfBindAndAssociate)
{
    struct Case {
        std::string kind, toolkit;
        const wchar_t* bindRefusal;
        const wchar_t* associateRefusal; // with a global section of another kind
        bool unexpected;                 // KVTUnexpectedException instead of a type mismatch
    };
    const Case cases[] = {
        {"Data", "Lamina", L"Section provided is not an Data section", L"Section provided is not a global Data section", false},
        {"Corpus", "Data", L"Section provided is not an Corpus section", L"Section provided is not a global Corpus section", false},
        {"Lamina", "Corpus", L"Section provided is not an Lamina section", L"Section provided is not a global Lamina section", false},
        {"CorpusGlobal", "LaminaGlobal", L"Section provided is not a global Corpus section",
         L"Cannot associate global sections which each other", true},
        {"LaminaGlobal", "Lamina", L"Section provided is not a global Lamina section",
         L"Cannot associate global sections which each other", true},
    };
    KVTAppLaminaGlobalSection laminaGlobal;
    KVTAppCorpusGlobalSection corpusGlobal;
    for (const Case& c : cases) {
        std::unique_ptr<KVTAppSection> section = App(c.kind);
        std::unique_ptr<KVTToolkit::KVTSection> wrong(Toolkit(c.toolkit));
        EXPECT_TRUE(ThrowsKVT<KVTTypeMismatchException>([&] { section->bind(wrong.get()); }, c.bindRefusal)) << c.kind;
        EXPECT_EQ(section->toolkitSection(), nullptr);
        // The factory refuses likewise and leaves the toolkit section alone.
        std::unique_ptr<KVTAppSection::Factory> factory(
            c.kind == "Data" ? static_cast<KVTAppSection::Factory*>(new KVTAppDataSection::Factory)
            : c.kind == "Corpus" ? static_cast<KVTAppSection::Factory*>(new KVTAppCorpusSection::Factory)
            : c.kind == "Lamina" ? static_cast<KVTAppSection::Factory*>(new KVTAppLaminaSection::Factory)
            : c.kind == "CorpusGlobal" ? static_cast<KVTAppSection::Factory*>(new KVTAppCorpusGlobalSection::Factory)
                                       : static_cast<KVTAppSection::Factory*>(new KVTAppLaminaGlobalSection::Factory));
        EXPECT_TRUE(ThrowsKVT<KVTTypeMismatchException>([&] { factory->build(wrong.get()); }, c.bindRefusal));
        EXPECT_EQ(wrong->owner(), nullptr);
        EXPECT_TRUE(ThrowsKVT<KVTInvalidArgumentException>([&] { factory->build(nullptr); }, L"Section must be provided"));

        KVTAppGlobalSection* other = c.kind == "Lamina" ? static_cast<KVTAppGlobalSection*>(&corpusGlobal)
                                                        : static_cast<KVTAppGlobalSection*>(&laminaGlobal);
        if (c.unexpected)
            EXPECT_TRUE(ThrowsKVT<KVTUnexpectedException>([&] { section->associateGlobalSection(other); },
                                                           c.associateRefusal));
        else
            EXPECT_TRUE(ThrowsKVT<KVTTypeMismatchException>([&] { section->associateGlobalSection(other); },
                                                             c.associateRefusal));
    }
    KVTAppCorpusSection model;
    model.associateGlobalSection(&corpusGlobal);
    EXPECT_EQ(model.globalSection(), &corpusGlobal);
    KVTAppGlobalSection base(KVTString(L"g"), KVTString(L"s"));
    std::unique_ptr<KVTToolkit::KVTSection> plain(Toolkit("plain"));
    EXPECT_TRUE(ThrowsKVT<KVTTypeMismatchException>([&] { base.bind(plain.get()); },
                                                     L"Section provided is not a global section"));
}

namespace {

// A section of a kind that implements none of the kind's handlers.
template <class Kind>
class Bare : public KVTAppSection {
public:
    Bare() : KVTAppSection(KVTString(Kind::Type)) {}
};

} // namespace

TEST(SectionKindsTest, TheSheetRelayRequiresEveryInterfaceTheOthersSkip)
{
    KVTAppDocument document;
    Bare<KVTAppLaminaKind> sheet;
    sheet.attach(&document, nullptr);
    KVTAppLaminaSection::MessageRelay laminaRelay;
    EXPECT_TRUE(ThrowsKVT<KVTTypeMismatchException>([&] { laminaRelay.registerMessageHandlers(&sheet); },
                                                     L"Section provided is not an LaminaResourceFound message handler"));
    Bare<KVTAppDataKind> data;
    data.attach(&document, nullptr);
    std::size_t before = document.entryCount();
    KVTAppDataSection::MessageRelay dataRelay;
    dataRelay.registerMessageHandlers(&data);
    KVTAppCorpusGlobalSection::MessageRelay globalRelay;
    globalRelay.registerMessageHandlers(&data);
    EXPECT_EQ(document.entryCount(), before);
    EXPECT_EQ(Narrow(globalRelay.type()), "com.orvane.kvt.corpus");
    // The plain relay's registration needs the generic ready and descriptor handlers.
    KVTAppSection::MessageRelay plainRelay{KVTString()};
    EXPECT_TRUE(ThrowsKVT<KVTTypeMismatchException>([&] { plainRelay.registerMessageHandlers(&data); },
                                                     L"Section provided is not an SectionReady message handler"));
    sheet.detach();
    data.detach();
}

namespace {

// A sheet that hears two of the kind's messages and lacks the rest.
class HalfSheet : public KVTAppSection,
                  public KVTAppLaminaResourceFoundMessage::Handler,
                  public KVTAppLaminaResourceReadyMessage::Handler {
public:
    HalfSheet() : KVTAppSection(KVTString(KVTAppLaminaKind::Type)) {}
    using KVTAppSection::handle;
    KVTAppMessage::Response* handle(KVTAppLaminaResourceFoundMessage&) override { return nullptr; }
    KVTAppMessage::Response* handle(KVTAppLaminaResourceReadyMessage&) override { return nullptr; }
};

} // namespace

TEST(SectionKindsTest, ARefusedRelayKeepsWhatItRegisteredBeforeAndTheSectionTakesItBack)
{
    KVTAppDocument document;
    const std::size_t empty = document.entryCount();
    HalfSheet sheet;
    sheet.attach(&document, nullptr);
    const std::size_t attached = document.entryCount();
    KVTAppLaminaSection::MessageRelay relay;
    EXPECT_TRUE(ThrowsKVT<KVTTypeMismatchException>(
        [&] { relay.registerMessageHandlers(&sheet); },
        L"Section provided is not an LaminaResourceAvailable message handler"));
    EXPECT_EQ(document.entryCount(), attached + 2);
    sheet.detach();
    EXPECT_EQ(document.entryCount(), empty);
}

TEST(SectionKindsTest, DescriptorsAreRecognisedByTheirFirstBytes)
{
    struct Case {
        std::string kind;
        std::string bytes;
        bool recognised;
    };
    const std::string sheet = "<lamina:Page xmlns:lamina=\"KVT-lamina:6.0\" version=\"1\" name=\"S\"/>";
    const std::string model = "<corpus:Space xmlns:corpus=\"KVT-corpus:6.0\" version=\"1\" name=\"S\"/>";
    const Case cases[] = {
        {"Data", DataDescriptor, true},
        {"Data", "<Dat", false},
        {"Data", sheet, false},
        {"Lamina", sheet, true},
        {"Lamina", model, false},
        {"Corpus", model, true},
        {"Corpus", "<corpus:Space xmlns:corpus='KVT-corpus:6.0'/>", false},
        {"CorpusGlobal", "<corpus:Global xmlns:corpus=\"KVT-corpus:6.0\" name=\"S\"/>", true},
        {"CorpusGlobal", "<eCommon:Global xmlns:eCommon=\"KVT-eCommon:6.0\" name=\"S\"/>", true},
        {"CorpusGlobal", "<lamina:Global xmlns:lamina=\"KVT-lamina:6.0\" name=\"S\"/>", false},
        {"LaminaGlobal", "<lamina:Global xmlns:lamina=\"KVT-lamina:6.0\" name=\"S\"/>", true},
        {"LaminaGlobal", "<eCommon:Global xmlns:eCommon=\"KVT-eCommon:6.0\" name=\"S\"/>", true},
        {"LaminaGlobal", "", false},
    };
    for (const Case& c : cases) {
        Bench bench(c.kind);
        bench.found("S\\descriptor.xml");
        std::unique_ptr<KVTAppMessage::Response> answer = bench.available("S\\descriptor.xml", &c.bytes);
        EXPECT_EQ(bench.section->isDescriptorRead(), c.recognised) << c.kind << " " << c.bytes;
        EXPECT_EQ(bench.recorder.count(c.kind + "SectionDescriptorAvailable"), c.recognised ? 1u : 0u);
        ASSERT_NE(answer, nullptr);
        EXPECT_EQ(answer->status(), 2);
        EXPECT_FALSE(static_cast<KVTAppResourceAvailableMessage::Response&>(*answer).getFlag());
    }
    // The data descriptor's resources are the section's now.
    Bench bench("Data");
    bench.available("S\\descriptor.xml", &DataDescriptor);
    EXPECT_EQ(bench.toolkit()->getResourceCount(), 2u);
    // Once read, a second descriptor is an ordinary resource.
    bench.available("S\\other.xml", &DataDescriptor);
    EXPECT_EQ(bench.recorder.count("DataSectionDescriptorAvailable"), 1u);

    // A resource the manifest names (flag true) is never taken for the descriptor.
    Bench listed("Data");
    listed.addResource("S\\listed.xml");
    KVTToolkit::KVTManifest manifest(KVTString(L"m"));
    manifest.provideSection(listed.toolkit());
    listed.section->attach(&listed.document, &manifest);
    std::unique_ptr<KVTAppMessage::Response> answer = listed.available("S\\listed.xml", &DataDescriptor);
    EXPECT_TRUE(static_cast<KVTAppResourceAvailableMessage::Response&>(*answer).getFlag());
    // The kind answers in its own form; asked as a plain section, the section
    // answers in the generic one.
    EXPECT_EQ(KVTTest::DynamicType(*answer), typeid(KVTAppDataResourceAvailableMessage::Response));
    {
        KVTAppResourceAvailableMessage generic(listed.toolkit(), KVTString(L"S\\listed.xml"), nullptr, nullptr);
        std::unique_ptr<KVTAppMessage::Response> plain(
            static_cast<KVTAppResourceAvailableMessage::Handler&>(*listed.section).handle(generic));
        ASSERT_NE(plain, nullptr);
        EXPECT_EQ(KVTTest::DynamicType(*plain), typeid(KVTAppResourceAvailableMessage::Response));
        EXPECT_TRUE(static_cast<KVTAppResourceAvailableMessage::Response&>(*plain).getFlag());
    }
    EXPECT_FALSE(listed.section->isDescriptorRead());
    EXPECT_EQ(listed.recorder.count("DataSectionDescriptorAvailable"), 0u);
}

TEST(SectionKindsTest, TheManifestsListingIsAskedAgainOnceSectionsOrNamesChange)
{
    // Each answer names whether the manifest's section of the section's
    // name, as the manifest stands at that message, lists the resource.
    Bench bench("Data");
    // The listing sections are the test's: the manifest only observes them,
    // and hears when one goes.
    KVTOwner holder;
    std::vector<std::unique_ptr<KVTToolkit::KVTSection>> held;
    KVTToolkit::KVTManifest manifest(KVTString(L"m"));
    auto listing = [&](const char* href) {
        KVTToolkit::KVTSection* listed = held.emplace_back(Toolkit("Data", L"S")).get();
        listed->setOwner(holder);
        listed->addResource(new KVTToolkit::KVTResource(KVTString(), KVTString(L"preview"), KVTString(),
                                                        KVTString(href)),
                            true, false, false, nullptr);
        manifest.provideSection(listed);
        return listed;
    };
    auto drop = [&held](KVTToolkit::KVTSection* section) {
        for (auto& kept : held)
            if (kept.get() == section)
                kept.reset();
    };
    KVTToolkit::KVTSection* first = listing("S\\a.bin");
    bench.section->attach(&bench.document, &manifest);
    auto listed = [&bench](const char* href) {
        std::unique_ptr<KVTAppMessage::Response> answer = bench.available(href, nullptr);
        return static_cast<KVTAppResourceAvailableMessage::Response&>(*answer).getFlag();
    };
    struct Step {
        std::function<void()> change;
        bool a, b; // listed: S\a.bin, S\b.bin
    };
    KVTToolkit::KVTSection* second = nullptr;
    const Step steps[] = {
        {[] {}, true, false},
        // A later section of the name takes the name over.
        {[&] { second = listing("S\\b.bin"); }, false, true},
        // Renamed, it no longer answers to it: the first does again.
        {[&] { second->rename(KVTString(L"x")); }, true, false},
        // Gone, and the first gone too: nothing lists either.
        {[&] { drop(second); }, true, false},
        {[&] { drop(first); }, false, false},
        {[&] { first = listing("S\\b.bin"); }, false, true},
        // The section itself renamed asks under its new name.
        {[&] { bench.toolkit()->rename(KVTString(L"y")); }, false, false},
    };
    int at = 0;
    for (const Step& step : steps) {
        step.change();
        EXPECT_EQ(listed("S\\a.bin"), step.a) << "step " << at;
        EXPECT_EQ(listed("S\\b.bin"), step.b) << "step " << at;
        ++at;
    }
}

TEST(SectionKindsTest, AnAnswerOfOneLeavesTheDescriptorUnread)
{
    Bench bench("Data");
    bench.recorder.always("DataSectionDescriptorAvailable", Answer::Status(1));
    std::unique_ptr<KVTAppMessage::Response> answer = bench.available("S\\descriptor.xml", &DataDescriptor);
    EXPECT_FALSE(bench.section->isDescriptorRead());
    EXPECT_EQ(answer->status(), 1);
    EXPECT_EQ(bench.toolkit()->getResourceCount(), 0u);

    // An answer to the generic message other than two: the kind's message
    // is not even sent.
    Bench generic("Data");
    generic.recorder.always("ResourceAvailable", Answer::Status(0));
    EXPECT_EQ(generic.available("S\\descriptor.xml", &DataDescriptor)->status(), 0);
    EXPECT_EQ(generic.recorder.count("DataResourceAvailable"), 0u);
    EXPECT_FALSE(generic.section->isDescriptorRead());
}

TEST(SectionKindsTest, ASheetDescriptorWithARepeatedAttributeIsReadAgainWithoutIt)
{
    const std::string repeated = "<lamina:Page xmlns:lamina=\"KVT-lamina:6.0\" version=\"1\" name=\"S\" name=\"T\">"
                                 "<Resources><Resource role=\"preview\" mime=\"x\" href=\"S\\a.bin\"/></Resources>"
                                 "</lamina:Page>";
    Bench sheet("Lamina");
    sheet.available("S\\descriptor.xml", &repeated);
    EXPECT_TRUE(sheet.section->isDescriptorRead());
    EXPECT_EQ(sheet.toolkit()->getResourceCount(), 1u);
    // Other kinds pass the parser's failure on.
    const std::string data = "<Data:Section xmlns:Data=\"KVT-Data:6.0\" name=\"S\" name=\"T\"/>";
    Bench other("Data");
    EXPECT_THROW(other.available("S\\descriptor.xml", &data), KVTIOException);
}

// ---- completion ----

TEST(SectionKindsTest, WithAManifestReadyFollowsTheLastFoundResource)
{
    Bench bench("Data");
    std::vector<KVTToolkit::KVTResource*> resources;
    for (const char* href : {"S\\a.bin", "S\\b.bin", "S\\c.bin"})
        resources.push_back(bench.addResource(href));
    KVTToolkit::KVTManifest manifest(KVTString(L"m"));
    manifest.provideSection(bench.toolkit());
    bench.section->attach(&bench.document, &manifest);

    bench.found("S\\a.bin");
    bench.found("S\\b.bin");
    bench.ready(resources[0]);
    EXPECT_EQ(bench.recorder.count("DataSectionReady"), 0u);
    bench.found("S\\c.bin");
    bench.recorder.script("DataSectionReady", {Answer::Status(1)});
    // The section-ready answer replaces the missing resource-ready one.
    std::unique_ptr<KVTAppMessage::Response> answer = bench.ready(resources[1]);
    EXPECT_EQ(bench.recorder.count("DataSectionReady"), 1u);
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer->status(), 1);
    bench.ready(resources[2]);
    EXPECT_EQ(bench.recorder.count("DataSectionReady"), 2u);
    // A resource-ready answer of one returns before any check.
    bench.recorder.script("DataResourceReady", {Answer::Status(1)});
    EXPECT_EQ(bench.ready(resources[2])->status(), 1);
    EXPECT_EQ(bench.recorder.count("DataSectionReady"), 2u);
    // Another section's messages are not counted.
    std::unique_ptr<KVTToolkit::KVTSection> stranger(Toolkit("Data", L"T"));
    KVTAppResourceFoundMessage elsewhere(stranger.get(), KVTString(L"T\\a.bin"));
    delete static_cast<KVTAppResourceFoundMessage::Handler&>(bench.document).handle(elsewhere);
    EXPECT_EQ(bench.section->resourcesFound(), 3u);
}

TEST(SectionKindsTest, EachListedHrefCountsOnceInWhateverOrderItIsFound)
{
    // Hrefs in order are told apart by halves, the first out of order
    // indexes them all: either way a repeat counts for nothing, a stranger
    // to the listing neither, and the section is ready once the last listed
    // one is found.
    constexpr int Listed = 40, Stranger = -1;
    std::vector<int> ascending, repeating;
    for (int i = 0; i < Listed; ++i) {
        ascending.push_back(i);
        repeating.push_back(i);
        if (i % 7 == 6)
            repeating.push_back(i - 3);
        if (i % 11 == 10)
            repeating.push_back(i);
    }
    std::vector<int> descending(ascending.rbegin(), ascending.rend());
    std::vector<int> turning;
    for (int i = 0; i < 20; ++i)
        turning.push_back(i);
    for (int i : {10, 30, 25, 25, Stranger, 0})
        turning.push_back(i);
    for (int i = 20; i < Listed; ++i)
        if (i != 25 && i != 30 && i != 39)
            turning.push_back(i);
    turning.push_back(39);
    const struct {
        const char* what;
        std::vector<int> order;
    } cases[] = {{"ascending", ascending},
                 {"ascending with repeats", repeating},
                 {"descending", descending},
                 {"ascending, then before the last, repeated, and a stranger", turning}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bench bench("Data");
        std::vector<KVTToolkit::KVTResource*> resources;
        auto href = [](int i) {
            return i == Stranger ? std::string("S\\zz.bin") : "S\\r" + std::to_string(100 + i) + ".bin";
        };
        for (int i = 0; i < Listed; ++i)
            resources.push_back(bench.addResource(href(i)));
        KVTToolkit::KVTManifest manifest(KVTString(L"m"));
        manifest.provideSection(bench.toolkit());
        bench.section->attach(&bench.document, &manifest);
        for (std::size_t at = 0; at < c.order.size(); ++at) {
            bench.found(href(c.order[at]));
            if (at + 1 < c.order.size()) {
                // A listed resource ready: the section would report itself
                // ready here if a repeat had counted.
                bench.ready(resources[0]);
                ASSERT_EQ(bench.recorder.count("DataSectionReady"), 0u) << "early, at " << at;
            }
        }
        bench.ready(resources[0]);
        EXPECT_EQ(bench.recorder.count("DataSectionReady"), 1u);
        EXPECT_EQ(bench.section->resourcesFound(), c.order.size());
    }
}

TEST(SectionKindsTest, WithoutAManifestOneWalkReportsEveryResource)
{
    Bench bench("Data");
    bench.found("S\\descriptor.xml");
    bench.available("S\\descriptor.xml", &DataDescriptor);
    bench.found("S\\b.bin");
    bench.found("S\\a.bin");
    const std::string bytes = "x";
    bench.available("S\\b.bin", &bytes);
    Lines ready;
    for (const KVTTest::Record& r : bench.recorder.log)
        if (r.message == "DataResourceReady" || r.message == "DataSectionReady")
            ready.push_back(r.text());
    EXPECT_EQ(ready, (Lines{"DataResourceReady S S\\b.bin", "DataResourceReady S S\\a.bin",
                            "DataResourceReady S S\\b.bin", "DataSectionReady"}));
}

TEST(SectionKindsTest, AnAnswerOtherThanTwoStopsTheWalk)
{
    Bench bench("Data");
    bench.found("S\\descriptor.xml");
    bench.available("S\\descriptor.xml", &DataDescriptor);
    bench.found("S\\b.bin");
    bench.found("S\\a.bin");
    // The outer message, then the walk's first.
    bench.recorder.script("DataResourceReady", {Answer::None(), Answer::Status(1)});
    const std::string bytes = "x";
    bench.available("S\\b.bin", &bytes);
    EXPECT_EQ(bench.recorder.count("DataResourceReady"), 2u);
    EXPECT_EQ(bench.recorder.count("DataSectionReady"), 0u);
    // The next check starts afresh.
    bench.available("S\\a.bin", &bytes);
    EXPECT_EQ(bench.recorder.count("DataSectionReady"), 1u);
}

// ---- registrations ----

TEST(SectionKindsTest, AttachMovesEveryRegistration)
{
    KVTAppDocument second, first;
    second.removeSectionBuilder(KVTString());
    std::size_t emptySecond = second.entryCount();
    std::size_t emptyFirst = first.entryCount();
    KVTAppSection* section = first._createSection(Toolkit("Lamina"));
    std::size_t registered = first.entryCount() - emptyFirst;
    std::size_t onSection = section->entryCount();
    // Four by attach, five by the sheet relay.
    EXPECT_EQ(registered, 9u);
    section->attach(&second, nullptr);
    EXPECT_EQ(first.entryCount(), emptyFirst);
    EXPECT_EQ(second.entryCount() - emptySecond, registered);
    EXPECT_EQ(section->entryCount(), onSection);
    first.removeSection(section, true);
    EXPECT_EQ(second.entryCount(), emptySecond);
}

TEST(SectionKindsTest, ASectionMovedWithinItsDocumentKeepsListening)
{
    KVTAppDocument document;
    document.removeSectionBuilder(KVTString());
    std::size_t empty = document.entryCount();
    KVTAppSection* section = document._createSection(Toolkit("Lamina"));
    std::size_t registered = document.entryCount();
    EXPECT_EQ(document.removeSection(section, false), section);
    EXPECT_EQ(document.entryCount(), empty);
    EXPECT_EQ(section->entryCount(), 0u);
    document.addSection(section, true, nullptr, false);
    EXPECT_EQ(document.entryCount(), registered);
    EXPECT_EQ(section->document(), &document);
}

// Moved again and again, either way, a section hears each message once and
// its document holds its registrations once.
TEST(SectionKindsTest, ASectionMovedManyTimesHearsEachMessageOnce)
{
    struct Move {
        const char* what;
        std::function<void(Bench&)> move;
    };
    const Move moves[] = {
        {"detach, attach",
         [](Bench& bench) {
             bench.section->detach();
             bench.section->attach(&bench.document, nullptr);
         }},
        {"removeSection, addSection",
         [](Bench& bench) {
             bench.document.removeSection(bench.section, false);
             bench.document.addSection(bench.section, true, nullptr, true);
         }},
    };
    for (const Move& m : moves) {
        SCOPED_TRACE(m.what);
        Bench bench("Lamina");
        KVTTest::RecordingHandler onSection;
        onSection.registerOn(*bench.section);
        const std::size_t registered = bench.document.entryCount();
        for (std::size_t round = 1; round <= 3; ++round) {
            m.move(bench);
            EXPECT_EQ(bench.document.entryCount(), registered) << "move " << round;
            bench.found("S\\" + std::to_string(round) + ".bin");
            EXPECT_EQ(onSection.count("LaminaResourceFound"), round) << "move " << round;
        }
        onSection.unregisterFrom(*bench.section);
    }
}

TEST(SectionKindsTest, ObjectDefinitionsAndContentsNeedAToolkitSection)
{
    KVTAppDataSection data;
    EXPECT_TRUE(ThrowsKVT<KVTNullPointerException>([&] { data.getObjectDefinition(); }, L"No attached toolkit section"));
    KVTStringKeySkipList<KVTToolkit::KVTContent*> contents;
    EXPECT_TRUE(ThrowsKVT<KVTNullPointerException>([&] { data.getContentDefinition(contents); },
                                                    L"The toolkit section pointer is NULL, content cannot be loaded"));
}

// ---- the document's index of section handlers ----

namespace {

// Several sections of kinds and a plain one in one document, so that each
// message reaches its section through the index among the others.
struct Crowd {
    Crowd()
    {
        recorder.registerOn(document);
        for (const char* kind : {"Lamina", "Data", "Plain", "Lamina"}) {
            const std::wstring name(1, static_cast<wchar_t>(L'A' + sections.size()));
            sections.push_back(document._createSection(Toolkit(kind, name.c_str())));
        }
    }
    ~Crowd() { recorder.unregisterFrom(document); }

    void found(KVTToolkit::KVTSection* about)
    {
        KVTAppResourceFoundMessage message(about, KVTString(L"r"));
        delete static_cast<KVTAppResourceFoundMessage::Handler&>(document).handle(message);
    }
    std::vector<std::uint32_t> counts() const
    {
        std::vector<std::uint32_t> out;
        for (KVTAppSection* section : sections)
            out.push_back(section->resourcesFound());
        return out;
    }

    KVTTest::RecordingHandler recorder;
    KVTAppDocument document;
    std::vector<KVTAppSection*> sections;
};

} // namespace

TEST(SectionKindsTest, ASectionRenamedOrReboundStillHearsItsMessages)
{
    for (bool indexed : {true, false}) {
        SCOPED_TRACE(indexed ? "through the index" : "through the walk");
        Crowd crowd;
        crowd.document.useRouteIndex(indexed);
        for (KVTAppSection* section : crowd.sections)
            crowd.found(section->toolkitSection());
        EXPECT_EQ(crowd.counts(), (std::vector<std::uint32_t>{1, 1, 1, 1}));

        // Renamed: the same toolkit section.
        crowd.sections[0]->toolkitSection()->rename(KVTString(L"Renamed"));
        crowd.found(crowd.sections[0]->toolkitSection());
        EXPECT_EQ(crowd.counts(), (std::vector<std::uint32_t>{2, 1, 1, 1}));
        EXPECT_EQ(crowd.recorder.of("LaminaResourceFound").back().section,
                  Narrow(crowd.sections[0]->toolkitSection()->name()));

        // Rebound: the old toolkit section is gone, the new one is heard, by
        // the kind's handlers and by the plain section's.
        crowd.sections[0]->bind(Toolkit("Lamina", L"New"));
        crowd.sections[2]->bind(Toolkit("Plain", L"NewPlain"));
        crowd.found(crowd.sections[0]->toolkitSection());
        crowd.found(crowd.sections[2]->toolkitSection());
        EXPECT_EQ(crowd.counts(), (std::vector<std::uint32_t>{3, 1, 2, 1}));
        EXPECT_EQ(crowd.recorder.of("LaminaResourceFound").back().section, "New");

        // Rebound while another section's message is being handled: the rest
        // of the load reaches it under its new toolkit section.
        KVTAppSection* sheet = crowd.sections[3];
        KVTToolkit::KVTSection* next = Toolkit("Lamina", L"Next");
        crowd.recorder.onMessage = [&](const KVTTest::Record& r) {
            if (r.message == "ResourceFound" && r.section == "B")
                sheet->bind(next);
        };
        crowd.found(crowd.sections[1]->toolkitSection());
        crowd.recorder.onMessage = nullptr;
        crowd.found(next);
        EXPECT_EQ(sheet->toolkitSection(), next);
        EXPECT_EQ(crowd.counts(), (std::vector<std::uint32_t>{3, 2, 2, 2}));

        // The section-ready message of a kind reaches only its section.
        auto* resource = new KVTToolkit::KVTResource(KVTString(), KVTString(L"preview"), KVTString(),
                                                     KVTString(L"D\\r.bin"));
        next->addResource(resource, true, false, false, nullptr);
        KVTAppResourceReadyMessage ready(next, resource);
        KVTAppMessage::Response* answer = nullptr;
        crowd.document.dispatch(ready, &answer);
        delete answer;
        EXPECT_EQ(crowd.recorder.count("LaminaResourceReady"), 1u);
        EXPECT_EQ(crowd.recorder.of("LaminaResourceReady").back().section, "Next");
    }
}

TEST(SectionKindsTest, SectionsRemovedFromInsideAHandlerOfTheirMessage)
{
    // A client of the kind's message removes, while the document's index
    // walk stands on their entries, the section the message is about and
    // another one; both go once the walk is over.
    for (bool indexed : {true, false}) {
        SCOPED_TRACE(indexed ? "through the index" : "through the walk");
        Crowd crowd;
        crowd.document.useRouteIndex(indexed);
        KVTAppSection* first = crowd.sections[0];
        KVTAppSection* last = crowd.sections[3];
        KVTToolkit::KVTSection* about = first->toolkitSection();
        crowd.recorder.onMessage = [&](const KVTTest::Record& r) {
            if (r.message != "LaminaResourceFound" || r.section != "A")
                return;
            EXPECT_EQ(crowd.document.removeSection(last, true), nullptr);
            EXPECT_EQ(crowd.document.removeSection(first, true), nullptr);
        };
        std::size_t before = crowd.document.entryCount();
        crowd.found(about);
        crowd.recorder.onMessage = nullptr;
        EXPECT_LT(crowd.document.entryCount(), before);
        EXPECT_EQ(crowd.recorder.count("LaminaResourceFound"), 1u);
        crowd.found(crowd.sections[1]->toolkitSection());
        EXPECT_EQ(crowd.sections[1]->resourcesFound(), 1u);
        std::unique_ptr<KVTIterator<KVTAppSection*>> walk(crowd.document.getSections(false));
        std::size_t left = 0;
        for (; walk && walk->valid(); walk->next())
            ++left;
        EXPECT_EQ(left, 2u);
    }
}

// The sections of one type hold one text of it, made by a kind or from a
// text.
TEST(SectionKindsTest, SectionsOfOneTypeHoldOneTextOfIt)
{
    std::vector<std::unique_ptr<KVTAppSection>> sections;
    sections.emplace_back(new KVTAppLaminaSection);
    sections.emplace_back(new KVTAppLaminaSection);
    sections.emplace_back(new KVTAppCorpusSection);
    sections.emplace_back(new KVTAppSection(KVTString(KVTToolkit::KVTLaminaSectionType)));
    sections.emplace_back(new KVTAppSection(KVTString(L"x.plain")));
    sections.emplace_back(new KVTAppSection(KVTString(L"x.plain")));
    sections.emplace_back(new KVTAppSection(KVTString(L"x.other")));
    sections.emplace_back(new KVTAppSection(KVTString()));
    const wchar_t* const types[] = {KVTToolkit::KVTLaminaSectionType, KVTToolkit::KVTLaminaSectionType,
                                    KVTToolkit::KVTCorpusSectionType, KVTToolkit::KVTLaminaSectionType,
                                    L"x.plain", L"x.plain", L"x.other", L""};
    for (std::size_t i = 0; i < sections.size(); ++i) {
        EXPECT_TRUE(sections[i]->type() == KVTString(types[i])) << i;
        for (std::size_t j = 0; j < sections.size(); ++j)
            EXPECT_EQ(&sections[i]->type() == &sections[j]->type(), sections[i]->type() == sections[j]->type())
                << i << " " << j;
    }
}
