/*
 * Builds small packages, loads them through a document from a file or a stream, and compares the
 * messages that clients hear and the sections left afterwards with what went in. A run's recorder
 * logs the messages in order and can act inside one of them, so tests can look at the document or
 * change it while load() is still on the stack. ReadyLog adds a second log with just the
 * section-ready messages, under the section names. The later tests substitute factories, builders
 * and relays, or use packages large enough to strain the lists and name buffers. Handlers must be
 * registered before load(), which sends the messages before it returns.
 */
#include "kvtapp/Document.h"
#include "kvtapp/SectionKinds.h"
#include "kvt/package/Manifest.h"
#include "kvt/package/ObjectDefinition.h"
#include "kvt/package/Section.h"
#include "kvtcore/Exception.h"
#include "tests/kvtapp/support/DocumentRun.h"
#include "tests/kvtapp/support/ForwardStream.h"
#include "tests/kvtapp/support/StreamRun.h"
#include "tests/kvtcore/support/ExpectThrow.h"
#include "tests/support/Objects.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace KVTApplicationFramework;
using namespace KVTCore;
using KVTTest::Answer;
using KVTTest::DocumentRun;
using KVTTest::PackageBuilder;
using KVTTest::ThrowsKVT;
using Lines = std::vector<std::string>;

namespace {

using KVTTest::Narrow;

// The toolkit section names in document order.
Lines SectionOrder(KVTAppDocument& document)
{
    // The names are copied out, so the result stays good after the sections go. Passing false
    // leaves global sections out: a package with G, A, B, M, D and X gives A, B, M, D, X. A null
    // iterator gives an empty list, the same as a document without sections.
    Lines names;
    std::unique_ptr<KVTIterator<KVTAppSection*>> walk(document.getSections(false));
    for (; walk && walk->valid(); walk->next())
        names.push_back(Narrow(walk->get()->toolkitSection()->name()));
    return names;
}

// Logs every section-ready message of the document's clients, generic or
// of a kind, with the section's name.
class ReadyLog {
public:
    // The document must outlive the log, because the destructor unregisters from it. Tests
    // therefore declare the log after the document.
    explicit ReadyLog(KVTAppDocument& document) : _document(document)
    {
        _add<KVTAppSectionReadyMessage>("SectionReady");
        _add<KVTAppLaminaSectionReadyMessage>("LaminaSectionReady");
        _add<KVTAppLaminaGlobalSectionReadyMessage>("LaminaGlobalSectionReady");
        _add<KVTAppCorpusSectionReadyMessage>("CorpusSectionReady");
        _add<KVTAppCorpusGlobalSectionReadyMessage>("CorpusGlobalSectionReady");
        _add<KVTAppDataSectionReadyMessage>("DataSectionReady");
    }
    ~ReadyLog()
    {
        // Unregistering has to happen in this body: the members, and with them the handlers, are
        // destroyed right after it, and the document would be left with pointers to deleted
        // handlers.
        for (auto& handler : _handlers)
            _document.unregisterMessageHandler(handler.get());
    }
    // Each logger holds a reference to this vector, so lines of all six message types land in one
    // list in the order they were sent.
    Lines lines;

private:
    template <class M>
    class Logger : public M::Handler {
    public:
        Logger(Lines& lines, std::string name) : _lines(lines), _name(std::move(name)) {}
        KVTAppMessage::Response* handle(M& message) override
        {
            // The name is turned into a string during the call, so a line stays readable when the
            // section is removed later in the load.
            _lines.push_back(_name + " " + Narrow(message.section()->toolkitSection()->name()));
            // No answer means the walk goes on, so logging does not keep the message from handlers
            // registered behind this one.
            return nullptr;
        }

    private:
        Lines& _lines;
        std::string _name;
    };
    template <class M>
    void _add(const char* name)
    {
        // The vector owns the logger through the common handler base, which lets one container
        // hold loggers of different message types; the document gets a plain pointer.
        _handlers.emplace_back(new Logger<M>(lines, name));
        _document.registerMessageHandler(_handlers.back().get());
    }

    KVTAppDocument& _document;
    std::vector<std::unique_ptr<KVTAppMessage::Handler>> _handlers;
};

} // namespace

TEST(DocumentLoadTest, EveryKindIsReadyInItsOwnForm)
{
    DocumentRun run(KVTTest::EveryKind());
    ReadyLog ready(*run.document);
    ASSERT_TRUE(run.document->load());
    // Six sections give exactly six lines. A section of a known kind is told by its kind's message
    // alone, and X, of the plain type, by the generic one; an extra generic message for A would
    // make the lists differ.
    EXPECT_EQ(ready.lines, (Lines{"LaminaGlobalSectionReady G", "LaminaSectionReady A",
                                          "LaminaSectionReady B", "CorpusSectionReady M",
                                          "DataSectionReady D", "SectionReady X"}));
    EXPECT_EQ(SectionOrder(*run.document), (Lines{"A", "B", "M", "D", "X"}));
    std::unique_ptr<KVTKVIterator<const wchar_t*, KVTAppGlobalSection*>> globals(
        run.document->getGlobalSections());
    ASSERT_TRUE(globals && globals->valid());
    KVTAppGlobalSection* global = globals->value();
    EXPECT_EQ(Narrow(global->type()), KVTTest::LaminaGlobalType);
    // next() answers whether another entry follows, so false here means that G is the one global
    // section.
    EXPECT_FALSE(globals->next());

    // Each kind's class, its descriptor read, the sheets with their global section.
    std::unique_ptr<KVTIterator<KVTAppSection*>> walk(run.document->getSections(false));
    std::vector<KVTAppSection*> sections;
    for (; walk->valid(); walk->next())
        sections.push_back(walk->get());
    // The indices follow the order checked above: 0 is A, 1 is B, 2 is M, 3 is D and 4 is X.
    EXPECT_NE(dynamic_cast<KVTAppLaminaSection*>(sections[0]), nullptr);
    EXPECT_NE(dynamic_cast<KVTAppCorpusSection*>(sections[2]), nullptr);
    EXPECT_NE(dynamic_cast<KVTAppDataSection*>(sections[3]), nullptr);
    // The exact dynamic type is compared, since a cast to KVTAppSection would succeed for the
    // sheets, the model and the data section too.
    EXPECT_EQ(KVTTest::DynamicType(*sections[4]), typeid(KVTAppSection));
    EXPECT_EQ(Narrow(sections[4]->type()), KVTTest::PlainType);
    // Both sheets must point at the very object the document lists, not at equal copies; the model
    // has none.
    EXPECT_EQ(sections[0]->globalSection(), global);
    EXPECT_EQ(sections[1]->globalSection(), global);
    EXPECT_EQ(sections[2]->globalSection(), nullptr);
    for (KVTAppSection* section : sections)
        EXPECT_TRUE(section->isDescriptorRead()) << Narrow(section->type());
    EXPECT_NE(run.document->manifest(), nullptr);
}

TEST(DocumentLoadTest, LaminaClientsSeeOnlyTheKindsMessages)
{
    // The counts of 2 below are one declared resource, A\a.bin, plus the section's descriptor,
    // which travels as a resource of its own.
    DocumentRun run(PackageBuilder().section("A", KVTTest::LaminaType, {{"A\\a.bin"}}));
    ASSERT_TRUE(run.document->load());
    EXPECT_EQ(run.recorder.count("SectionReady"), 0u);
    EXPECT_EQ(run.recorder.count("LaminaSectionReady"), 1u);
    EXPECT_EQ(run.recorder.count("LaminaSectionDescriptorAvailable"), 1u);
    // The section sends these on the document, where the relay adds the kind's.
    EXPECT_EQ(run.recorder.count("SectionDescriptorAvailable"), 1u);
    EXPECT_EQ(run.recorder.count("ResourceReady"), 2u);
    EXPECT_EQ(run.recorder.count("LaminaResourceReady"), 2u);
    // The generic found and available messages first, then the kind's.
    EXPECT_EQ(run.recorder.count("ResourceFound"), 2u);
    EXPECT_EQ(run.recorder.count("LaminaResourceFound"), 2u);
    EXPECT_EQ(run.recorder.count("LaminaResourceAvailable"), 2u);
}

TEST(DocumentLoadTest, ThePlainRelayDeliversFoundAndAvailableTwice)
{
    // Two resources, the descriptor and X\x.bin, each told twice make the 4 expected below.
    DocumentRun run(PackageBuilder().section("X", KVTTest::PlainType, {{"X\\x.bin"}}));
    ASSERT_TRUE(run.document->load());
    EXPECT_EQ(run.recorder.count("ResourceFound"), 4u);
    EXPECT_EQ(run.recorder.count("ResourceAvailable"), 4u);
    // The section counts each resource once and is ready once.
    EXPECT_EQ(run.recorder.count("SectionReady"), 1u);
    // Sent on the document by the section and once more by the plain relay,
    // which the document's own handler then leaves alone.
    EXPECT_EQ(run.recorder.count("SectionDescriptorAvailable"), 2u);
    std::unique_ptr<KVTIterator<KVTAppSection*>> walk(run.document->getSections(false));
    // The section's own count stays at 2 although clients hear 4 messages, so the repeats do not
    // count as new resources.
    EXPECT_EQ(walk->get()->resourcesFound(), 2u);
}

TEST(DocumentLoadTest, ManifestAndSectionExistBeforeClientsHear)
{
    DocumentRun run(PackageBuilder().section("A", KVTTest::LaminaType));
    std::vector<std::string> seen;
    // The callback runs while load() is still working, so each entry in seen records what a client
    // could reach at that moment; checking after the load would not show whether the state came
    // too late.
    run.recorder.onMessage = [&](const KVTTest::Record& r) {
        if (r.message == "ManifestReady") {
            seen.push_back(run.document->manifest() ? "manifest" : "no manifest");
            // On a document that was never opened this call throws, so getting an iterator here
            // shows the properties can already be read when the manifest message arrives.
            std::unique_ptr<KVTIterator<KVTToolkit::KVTProperty*>> properties(run.document->properties(KVTString()));
            seen.push_back(properties && properties->valid() ? "properties" : "no properties");
        }
        if (r.message == "SectionAvailable")
            seen.push_back(SectionOrder(*run.document) == Lines{"A"} ? "section" : "no section");
    };
    ASSERT_TRUE(run.document->load());
    EXPECT_EQ(seen, (Lines{"manifest", "properties", "section"}));
}

TEST(DocumentLoadTest, StatusOneToResourceFoundStopsTheKindsMessage)
{
    DocumentRun run(PackageBuilder().section("A", KVTTest::LaminaType, {{"A\\a.bin"}}));
    // Status 1 ends the walk at the recorder. The generic message is still sent for both the
    // descriptor and A\a.bin, but the handlers behind the recorder, which would send the kind's
    // message or count the resource, are not reached.
    run.recorder.always("ResourceFound", Answer::Status(1));
    ASSERT_TRUE(run.document->load());
    EXPECT_EQ(run.recorder.count("ResourceFound"), 2u);
    EXPECT_EQ(run.recorder.count("LaminaResourceFound"), 0u);
    // Nothing counted its resources: the section is never ready.
    EXPECT_EQ(run.recorder.count("LaminaSectionReady"), 0u);
}

TEST(DocumentLoadTest, PropertiesNeedALoadedDocument)
{
    // Neither open() nor load() has run. The two calls fail with different exception types, and
    // the texts are part of what is checked.
    KVTAppDocument document;
    EXPECT_TRUE(ThrowsKVT<KVTIllegalStateException>([&] { document.properties(KVTString()); },
                                                     L"Document must be loaded"));
    EXPECT_TRUE(ThrowsKVT<KVTUnexpectedException>([&] { document.load(); }, L"Loader not initialized"));
}

TEST(DocumentLoadTest, ASecondOpenIsRefused)
{
    DocumentRun run(PackageBuilder().section("A", KVTTest::LaminaType));
    // The run has already opened its document on this file. The refusal must leave the first
    // loader as it was, which the successful load afterwards shows.
    EXPECT_TRUE(ThrowsKVT<KVTUnexpectedException>([&] { run.document->open(run.file); },
                                                   L"Loader already initialized"));
    EXPECT_TRUE(run.document->load());
}

// ---- faults ----

TEST(DocumentLoadTest, AClientRemovesAnotherSectionDuringTheLoad)
{
    DocumentRun run(PackageBuilder()
                        .section("A", KVTTest::LaminaType, {{"A\\a.bin"}})
                        .section("B", KVTTest::LaminaType, {{"B\\b.bin"}})
                        .section("C", KVTTest::LaminaType, {{"C\\c.bin"}}));
    ReadyLog ready(*run.document);
    run.recorder.onMessage = [&](const KVTTest::Record& r) {
        if (r.message == "SectionFound" && r.section == "B") {
            // When B is found it is not yet in the document's list, so the first section of the
            // walk is A, which has finished loading.
            std::unique_ptr<KVTIterator<KVTAppSection*>> walk(run.document->getSections(false));
            EXPECT_EQ(run.document->removeSection(walk->get(), true), nullptr);
        }
    };
    ASSERT_TRUE(run.document->load());
    EXPECT_EQ(SectionOrder(*run.document), (Lines{"B", "C"}));
    // A still has its line because it became ready before B was found; removing it takes nothing
    // back from the log.
    EXPECT_EQ(ready.lines, (Lines{"LaminaSectionReady A", "LaminaSectionReady B", "LaminaSectionReady C"}));
}

TEST(DocumentLoadTest, AClientRemovesTheSectionWhoseMessageItHandles)
{
    DocumentRun run(PackageBuilder()
                        .section("A", KVTTest::LaminaType, {{"A\\a.bin"}, {"A\\b.bin"}})
                        .section("B", KVTTest::LaminaType, {{"B\\b.bin"}}));
    ReadyLog ready(*run.document);
    run.recorder.onMessage = [&](const KVTTest::Record& r) {
        // A has a second resource, A\b.bin, still to come, so the section goes in the middle of
        // its own load, inside a message about itself.
        if (r.message == "LaminaResourceReady" && r.section == "A" && r.href == "A\\a.bin") {
            std::unique_ptr<KVTIterator<KVTAppSection*>> walk(run.document->getSections(false));
            run.document->removeSection(walk->get(), true);
        }
    };
    ASSERT_TRUE(run.document->load());
    EXPECT_EQ(SectionOrder(*run.document), (Lines{"B"}));
    // A was removed before its last resource, so it has no ready line, and the load still goes on
    // to B.
    EXPECT_EQ(ready.lines, (Lines{"LaminaSectionReady B"}));
}

// A section released while the load goes on leaves the document at once;
// a load from a file never comes back to a section it passed, so the
// section and its toolkit section are deleted as soon as the load has come
// to the next. A stream's load may still deliver to it: there it goes at
// the load's end.
TEST(DocumentLoadTest, AReleasedSectionGoesOnceTheLoadComesToTheNext)
{
    const PackageBuilder package = PackageBuilder()
                                       .section("A", KVTTest::LaminaType, {{"A\\a.bin"}})
                                       .section("B", KVTTest::LaminaType, {{"B\\b.bin"}})
                                       .section("C", KVTTest::LaminaType, {{"C\\c.bin"}});
    struct Case {
        bool stream;
        std::vector<std::size_t> held; // the manifest's sections at each section found
    };
    // From a file, the manifest holds 3 sections when A is found, 3 when B is found (counted just
    // before A is released) and 2 when C is found, A having been deleted by then. From a stream it
    // still holds 3 at C, and drops to 2 by the end of the load.
    for (const Case& c : {Case{false, {3, 3, 2}}, Case{true, {3, 3, 3}}}) {
        SCOPED_TRACE(c.stream ? "stream" : "file");
        // The run is made in both cases because it writes the package file. In the stream case its
        // own document is never loaded, and only the file's bytes are used.
        DocumentRun run(package);
        // Declared before the streamed document so that it is destroyed after it: the document
        // reads from this object.
        std::unique_ptr<KVTTest::ForwardStream> stream;
        std::unique_ptr<KVTAppDocument> streamed;
        KVTAppDocument* document = run.document.get();
        KVTTest::RecordingHandler recorder;
        if (c.stream) {
            stream = std::make_unique<KVTTest::ForwardStream>(KVTTest::ReadFile(run.path), 7, 1);
            streamed = std::make_unique<KVTAppDocument>();
            document = streamed.get();
            recorder.registerOn(*document);
            document->open(*stream);
        }
        ReadyLog ready(*document);
        std::vector<std::size_t> held;
        (c.stream ? recorder : run.recorder).onMessage = [&](const KVTTest::Record& r) {
            if (r.message != "SectionFound")
                return;
            // Counted before the release below, so B's entry shows the state with A still there. A
            // missing manifest counts as 0 rather than being dereferenced.
            held.push_back(document->manifest() != nullptr ? document->manifest()->sectionCount() : 0);
            // At B's, A goes.
            if (r.section == "B") {
                std::unique_ptr<KVTIterator<KVTAppSection*>> walk(document->getSections(false));
                // A fatal assertion returns from the enclosing function, which must return void;
                // here that leaves the callback and not the test.
                ASSERT_TRUE(walk->valid());
                EXPECT_EQ(document->releaseSection(walk->get()), nullptr);
                // Empty, not B: the released A is gone from the document at once, and B is added
                // only after its found message.
                EXPECT_EQ(SectionOrder(*document), Lines{});
            }
        };
        ASSERT_TRUE(document->load());
        EXPECT_EQ(held, c.held);
        EXPECT_EQ(SectionOrder(*document), (Lines{"B", "C"}));
        EXPECT_EQ(document->manifest()->sectionCount(), 2u);
        EXPECT_EQ(ready.lines, (Lines{"LaminaSectionReady A", "LaminaSectionReady B", "LaminaSectionReady C"}));
    }
}

TEST(DocumentLoadTest, TwoDocumentsLoadOnTwoThreads)
{
    DocumentRun first(KVTTest::EveryKind(), "first.kvt");
    // The second document reads the same package through a file object of its own, so the two
    // loads have no handle or document in common. The file is declared before the document that
    // reads it and so outlives it.
    KVTFile secondFile((first.folder.file("first.kvt")).c_str());
    KVTAppDocument second;
    second.open(secondFile);
    ReadyLog firstReady(*first.document), secondReady(second);
    // Plain bools are enough: each is written by one thread and read after that thread's join,
    // which orders the write before the read.
    bool firstLoaded = false, secondLoaded = false;
    std::thread a([&] { firstLoaded = first.document->load(); });
    std::thread b([&] { secondLoaded = second.load(); });
    a.join();
    b.join();
    EXPECT_TRUE(firstLoaded);
    EXPECT_TRUE(secondLoaded);
    // The size is checked first because two empty logs would also compare equal. Six is one line
    // for each section of the package.
    EXPECT_EQ(firstReady.lines.size(), 6u);
    EXPECT_EQ(firstReady.lines, secondReady.lines);
}

namespace {

// A data section that calls itself a sheet.
class DataSheet : public KVTToolkit::KVTDataSection {
public:
    DataSheet(const KVTString& name, const KVTString& title, KVTToolkit::KVTPackageReader* reader)
        : KVTDataSection(name, title, reader)
    {
        // Set after the base constructor has run, so it replaces the base's own type. The object
        // then reports the sheet type while its class remains a data section, a mismatch that the
        // type string alone does not show.
        _type = KVTToolkit::KVTLaminaSectionType;
    }
};

// Makes data sections for the sheet type.
class DataForSheets : public KVTToolkit::KVTSection::Factory {
public:
    DataForSheets() : Factory(KVTToolkit::KVTLaminaSectionType) {}
    using Factory::build;
    // The using declaration above keeps the base's other build overloads visible; declaring this
    // one would otherwise hide them.
    KVTToolkit::KVTSection* build(const KVTString& name, const KVTString& title,
                                  KVTToolkit::KVTPackageReader* reader) override
    {
        return new DataSheet(name, title, reader);
    }
};

} // namespace

TEST(DocumentLoadTest, AToolkitSectionOfTheWrongClassFailsTheLoadOnce)
{
    DocumentRun run(PackageBuilder().section("A", KVTTest::LaminaType));
    KVTAppDocument& document = *run.document;
    // A second document on the same file gets the odd factory, while the run's own document keeps
    // the usual ones and serves as the control at the end.
    KVTAppDocument fresh;
    KVTAppLoaderConfig& config = fresh.open(run.file);
    // The call returns a factory pointer that is the caller's to delete; deleting null does
    // nothing. The new factory has to be in place before load().
    delete config.addToolkitSectionFactory(new DataForSheets);
    EXPECT_TRUE(ThrowsKVT<KVTTypeMismatchException>([&] { fresh.load(); },
                                                     L"Section provided is not an Lamina section"));
    // The section that failed the class check must not stay behind in the document.
    std::unique_ptr<KVTIterator<KVTAppSection*>> walk(fresh.getSections(false));
    EXPECT_FALSE(walk->valid());
    // The same package loads where the factory was not added, so the failure comes from the
    // factory and not from the file.
    EXPECT_TRUE(document.load());
}

TEST(DocumentLoadTest, ASheetsObjectDefinitionHoldsItsGlobalSections)
{
    // Makes the smallest definition with one object: definition("own", "PageObjectDefinition")
    // gives a PageObjectDefinition element holding Objects with a single Object of id own.
    auto definition = [](const std::string& id, const std::string& root) {
        return "<" + root + "><Objects><Object id='" + id + "'/></Objects></" + root + ">";
    };
    // G brings two definitions under different relationships and a preview that is no definition;
    // A brings one. The expected three ids are thus two from G and one from A.
    DocumentRun run(PackageBuilder()
                        .section("G", KVTTest::LaminaGlobalType,
                                 {{"G\\o.xml", "object definition", definition("global", "GlobalObjectDefinition")},
                                  {"G\\m.xml", "markup object definition", definition("markup", "GlobalObjectDefinition")},
                                  {"G\\p.bin", "preview"}})
                        .section("A", KVTTest::LaminaType,
                                 {{"A\\o.xml", "object definition", definition("own", "PageObjectDefinition")}}));
    ASSERT_TRUE(run.document->load());
    std::unique_ptr<KVTIterator<KVTAppSection*>> walk(run.document->getSections(false));
    // getObjectDefinition() hands over an object that the caller deletes. The walk leaves G out,
    // so its first section is the sheet A.
    std::unique_ptr<KVTToolkit::KVTObjectDefinition> read(walk->get()->getObjectDefinition());
    ASSERT_NE(read, nullptr);
    Lines ids;
    for (const auto& [id, object] : read->objects())
        ids.push_back(Narrow(id));
    EXPECT_EQ(ids, (Lines{"global", "markup", "own"}));
}

namespace {

// A section of a client's kind that also serves the generic ready and
// descriptor messages, so that the plain relay registers it.
class ClientSection : public KVTAppSection,
                      public KVTAppSectionReadyMessage::Handler,
                      public KVTAppSectionDescriptorAvailableMessage::Handler {
public:
    explicit ClientSection(const KVTString& type) : KVTAppSection(type) {}
    ~ClientSection() override
    {
        // Both calls are made here because the object is still a whole ClientSection in this body.
        // The two handler bases are destroyed before the KVTAppSection destructor runs, so leaving
        // it to that destructor would let others reach handlers that are already gone.
        _notifyOwnersOfDeletion();
        detach();
    }
    using KVTAppSection::handle;
    // The using declaration above keeps the inherited handle overloads callable by name; these two
    // would otherwise hide them.
    KVTAppMessage::Response* handle(KVTAppSectionReadyMessage&) override { return nullptr; }
    KVTAppMessage::Response* handle(KVTAppSectionDescriptorAvailableMessage&) override
    {
        ++descriptors;
        return nullptr;
    }
    int descriptors = 0;

    class Factory : public KVTAppSection::Factory {
    public:
        using KVTAppSection::Factory::Factory;
        KVTAppSection* build(KVTToolkit::KVTSection* section) override
        {
            auto* made = new ClientSection(section->type());
            // The section is bound before it is returned, so the caller never gets one without its
            // toolkit section.
            made->bind(section);
            return made;
        }
    };
};

} // namespace

TEST(DocumentLoadTest, AClientBuilderWithThePlainRelayEnds)
{
    // This relay sends the same message type that it hears, so a relay that answered its own
    // sending would go round without end. That load() returns at all is part of the check.
    DocumentRun run(PackageBuilder().section("X", KVTTest::PlainType, {{"X\\x.bin"}}));
    auto* builder = new KVTAppSectionBuilder;
    builder->setFactory(new ClientSection::Factory(KVTString(KVTTest::PlainType.c_str())));
    builder->setGlobalFactory(new KVTAppSection::Factory(KVTString(L"com.example.plainGlobal")));
    // The factory and the relay must name the same type as the package's section, or the builder
    // would not be the one used for X.
    builder->setMessageRelay(new KVTAppSection::MessageRelay(KVTString(KVTTest::PlainType.c_str())));
    run.document->addSectionBuilder(builder);
    ASSERT_TRUE(run.document->load());
    std::unique_ptr<KVTIterator<KVTAppSection*>> walk(run.document->getSections(false));
    // The cast succeeds only if the client's factory made the section, which shows that the added
    // builder was chosen.
    auto* section = dynamic_cast<ClientSection*>(walk->get());
    ASSERT_NE(section, nullptr);
    EXPECT_TRUE(section->isDescriptorRead());
    // Once from the section's own sending, once through the relay, which
    // sends the same message on the document: no further.
    EXPECT_EQ(section->descriptors, 2);
    EXPECT_EQ(run.recorder.count("SectionReady"), 1u);
}

// A document of thousands of sections: sections removed from the middle,
// the front and the back leave the manifest's lists and its name index
// agreeing with what is left, and the rest goes with the document.
TEST(DocumentLoadTest, ThousandsOfSectionsLeaveInAnyOrder)
{
    constexpr int Count = 3000;
    PackageBuilder package;
    for (int i = 0; i < Count; ++i) {
        KVTTest::PackageSection sheet;
        sheet.name = "S" + std::to_string(i);
        // Without descriptors the package stays small and the load has little to do besides
        // building the lists.
        sheet.descriptor = false;
        package.section(sheet);
    }
    DocumentRun run(package);
    ASSERT_TRUE(run.document->load());
    KVTToolkit::KVTManifest* manifest = run.document->manifest();
    ASSERT_EQ(manifest->sectionCount(), std::size_t(Count));

    // The pointers are collected first and the iterator dropped before anything is removed, so no
    // walk stands on the list while it changes.
    std::vector<KVTAppSection*> sections;
    std::unique_ptr<KVTIterator<KVTAppSection*>> walk(run.document->getSections(false));
    for (; walk->valid(); walk->next())
        sections.push_back(walk->get());
    walk.reset();
    ASSERT_EQ(sections.size(), std::size_t(Count));
    // Every third one, then the first and the last of those left.
    std::vector<bool> gone(Count, false);
    // Marks 1, 4, 7 up to 2998, which is 1000 sections. Neither 0 nor 2999 is among them, so the
    // next line adds two more: 1002 go and 1998 stay.
    for (int i = 1; i < Count; i += 3)
        gone[i] = true;
    gone[0] = gone[Count - 1] = true;
    for (int i = 0; i < Count; ++i) {
        if (gone[i]) {
            EXPECT_EQ(run.document->removeSection(sections[i], true), nullptr);
        }
    }
    const std::size_t left = std::count(gone.begin(), gone.end(), false);
    EXPECT_EQ(manifest->sectionCount(), left);
    // A step of 97 leaves remainder 1 when divided by 3, so the samples run through all three
    // remainders: 97 and 388 are gone, 194 and 291 are still there. Both outcomes of the lookup
    // are covered without checking all 3000 names.
    for (int i = 0; i < Count; i += 97) {
        const KVTString name(("S" + std::to_string(i)).c_str());
        KVTToolkit::KVTSection* found = manifest->findSectionByName(name);
        // The conditional reads sections[i] only for sections that were kept; the pointers of
        // removed ones must not be followed.
        EXPECT_EQ(found, gone[i] ? nullptr : sections[i]->toolkitSection()) << i;
    }
    // Ends the document here, with its remaining 1998 sections, while the rest of the run is still
    // alive. The manifest and section pointers above are not to be used after this.
    run.document.reset();
}

// Hrefs that take many blocks of the section's record of those found: each
// is told under its own text, and the sheet is ready once, after the last.
TEST(DocumentLoadTest, ASheetOfManyLongHrefsHearsEachAndIsReadyAfterTheLast)
{
    std::vector<KVTTest::PackageResource> resources;
    Lines hrefs;
    for (int i = 0; i < 400; ++i) {
        char name[16];
        // The largest number is 399, so the text is four digits and a terminator, well within the
        // 16 bytes.
        std::snprintf(name, sizeof name, "%04d", i);
        // Each href has 210 characters, and they differ only in the four digits after the first
        // 202. A record that compared or kept just a leading part would confuse them.
        hrefs.push_back("A\\" + std::string(200, 'r') + name + ".bin");
        resources.push_back({hrefs.back()});
    }
    DocumentRun run(PackageBuilder().section("A", KVTTest::LaminaType, resources));
    ASSERT_TRUE(run.document->load());
    for (const char* message : {"ResourceFound", "LaminaResourceFound", "ResourceAvailable", "LaminaResourceAvailable"}) {
        Lines heard;
        // The descriptor is told as a resource as well but is not in the list of hrefs, so it is
        // skipped before comparing.
        for (const KVTTest::Record& record : run.recorder.of(message))
            if (record.href != "A\\descriptor.xml")
                heard.push_back(record.href);
        EXPECT_EQ(heard, hrefs) << message;
    }
    const Lines messages = run.recorder.messages();
    const auto ready = std::find(messages.begin(), messages.end(), "LaminaSectionReady");
    ASSERT_NE(ready, messages.end());
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "LaminaSectionReady"), 1);
    // The search starts at the ready message and must find nothing, so no resource became
    // available after the sheet was called ready.
    EXPECT_EQ(std::find(ready, messages.end(), "LaminaResourceAvailable"), messages.end());
}

TEST(DocumentLoadTest, SectionsAndEntriesOfLongNamesLoadFromAFileAndAStream)
{
    // Entry names of 256 bytes and more, as long as a zip record holds: a
    // section named by 300 ASCII bytes, one by 100 three-byte characters
    // (its descriptor's name 315 bytes), a resource of 65,000 bytes.
    std::string cjk;
    for (int i = 0; i < 100; ++i)
        cjk += "\xe6\xbc\xa2";
    const std::string ascii(300, 's');
    // 300 bytes of section name, one separator and 64,699 filler bytes make the 65,000.
    const std::string resource = ascii + "\\" + std::string(65000 - ascii.size() - 1, 'r');
    const PackageBuilder package = PackageBuilder()
                                       .section(ascii, KVTTest::LaminaType, {{resource, "preview", "long"}})
                                       .section(cjk, KVTTest::LaminaType, {{cjk + "\\c.bin", "preview", "cjk"}});
    const Lines found = {ascii, cjk};
    const Lines hrefs = {ascii + "\\descriptor.xml", resource, cjk + "\\descriptor.xml", cjk + "\\c.bin"};
    // Shared by both ways of loading, which must give the same result; how names the way in a
    // failure message.
    auto check = [&](const KVTTest::RecordingHandler& recorder, const char* how) {
        Lines sections, available, bytes;
        for (const KVTTest::Record& record : recorder.of("SectionFound"))
            sections.push_back(record.section);
        const Lines messages = recorder.messages();
        EXPECT_EQ(std::count(messages.begin(), messages.end(), "LaminaSectionReady"), 2) << how;
        for (const KVTTest::Record& record : recorder.of("ResourceAvailable")) {
            available.push_back(record.href);
            // Descriptors are left out because their content is the builder's; the other two
            // entries must give back exactly the text they were packed with.
            if (record.href.find("descriptor.xml") == std::string::npos)
                bytes.push_back(KVTTest::Extracted(record));
        }
        // Both lists are sorted, so the order in which resources arrive is not checked here. The
        // sections and the extracted texts are compared unsorted and must come in package order.
        std::sort(available.begin(), available.end());
        Lines sorted = hrefs;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(sections, found) << how;
        EXPECT_EQ(available, sorted) << how;
        EXPECT_EQ(bytes, (Lines{"long", "cjk"})) << how;
    };
    {
        DocumentRun run(package);
        ASSERT_TRUE(run.document->load());
        check(run.recorder, "file");
    }
    KVTTest::ForwardStream stream(KVTTest::PackageBytes(package), 7, 1);
    // The recorder and the stream are declared outside the document's block, so both outlive it;
    // the recorder is taken off the document before the block ends.
    KVTTest::RecordingHandler recorder;
    {
        KVTAppDocument document;
        recorder.registerOn(document);
        document.open(stream);
        ASSERT_TRUE(document.load());
        check(recorder, "stream"); // while the document can still extract
        recorder.unregisterFrom(document);
    }
}
