#include "tests/documents/support/DocumentFixture.h"

#include "kvt/package/Section.h"
#include "tests/kvtcore/support/ExpectThrow.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

using namespace OvTest;
using namespace KVTApplicationFramework;
using KVTTest::Answer;

namespace {

// A loaded document with recorders on it.
struct Loaded {
    // The password, the recorders and the scripted answers are in place before the file is opened,
    // because the questions and ready messages they concern come during the load that runs here.
    explicit Loaded(const std::string& path, const wchar_t* password = nullptr,
                    std::function<void(KVTTest::RecordingHandler&)> script = nullptr)
        : document(DocumentFactory::build(nullptr, false))
    {
        if (password != nullptr)
            document->setPassword(password);
        framework.registerOn(*document);
        module.registerOn(*document);
        if (script)
            script(framework);
        document->openFile(Wide(path));
        DocumentLoader loader(document.get());
        loader.begin();
    }
    // Members are destroyed in reverse order, so `framework` goes before `document`. Taking it off
    // here keeps the document from holding a handler that no longer exists.
    ~Loaded() { framework.unregisterFrom(*document); }
    RecordingSection* section(const char* id)
    {
        // Null when the document holds no section of that id, and also when the one it holds is
        // not a RecordingSection.
        return dynamic_cast<RecordingSection*>(document->holdsSection(Wide(id)));
    }
    std::unique_ptr<OvDocumentImp> document;
    KVTTest::RecordingHandler framework;
    ModuleRecorder module;
};

// Registered on the document to count the unavailable messages that are passed on to it from a
// section. It returns null, so it gives no answer of its own.
class UnavailableProbe : public OvSectionUnavailableMessage::Handler {
public:
    KVTAppMessage::Response* handle(OvSectionUnavailableMessage&) override
    {
        ++seen;
        return nullptr;
    }
    int seen = 0;
};

} // namespace

class Handlers : public DocumentTest {};

TEST_F(Handlers, EachMessageTheDocumentHandles)
{
    // Version: stored, then relayed.
    {
        Loaded loaded(write(Sections(6, 21)));
        EXPECT_EQ(loaded.document->versionMajor(), 6u);
        EXPECT_EQ(loaded.document->versionMinor(), 21u);
        EXPECT_EQ(loaded.framework.count("VersionUpdate"), 1u);
        EXPECT_EQ(loaded.module.lines.back(), "LoadEnd 0x00000000");
    }
    // Password: the stored one answers, the handlers are not asked.
    {
        Loaded loaded(write(Sections().password("pw")), L"pw");
        EXPECT_EQ(loaded.framework.count("PackageEncrypted"), 0u);
        EXPECT_EQ(loaded.module.lines.back(), "LoadEnd 0x00000000");
    }
    // A wrong stored password answers once; the next question is the handlers'.
    {
        Loaded loaded(write(Sections().password("pw")), L"wrong", [](KVTTest::RecordingHandler& handler) {
            handler.always("PackageEncrypted", Answer::Password(L"pw"));
        });
        // Two questions are asked in this load: "wrong" answers the first, and the handler's "pw"
        // answers the second, hence a count of one.
        EXPECT_EQ(loaded.framework.count("PackageEncrypted"), 1u);
        EXPECT_EQ(loaded.module.lines.back(), "LoadEnd 0x00000000");
    }
    // No stored password: relayed.
    {
        Loaded loaded(write(Sections().password("pw")), nullptr, [](KVTTest::RecordingHandler& handler) {
            handler.always("PackageEncrypted", Answer::Password(L"pw"));
        });
        EXPECT_EQ(loaded.framework.count("PackageEncrypted"), 1u);
    }
    // Errors of each available section reach the document's handlers.
    {
        Loaded loaded(write(Sections()));
        for (const char* id : {"A", "B", "M", "D"}) {
            DocumentErrorMessage error(2, 3, 4, nullptr);
            DispatchToHandlers(error, *loaded.section(id));
        }
        // Four dispatches, one per section, must give exactly four lines. A section whose errors
        // were relayed twice would raise the count. The "-" stands where the null argument was
        // passed.
        EXPECT_EQ(std::count(loaded.module.lines.begin(), loaded.module.lines.end(), "Error 2 3 4 -"), 4);
    }
    // Section ready: a framework answer that is not 2 comes back as it is,
    // and nothing is relayed or registered for that section.
    {
        Loaded loaded(write(Sections()), nullptr, [](KVTTest::RecordingHandler& handler) {
            handler.always("CorpusSectionReady", Answer::Status(1));
        });
        EXPECT_EQ(loaded.framework.count("SectionReady"), 3u) << "not the model's";
        UnavailableProbe probe;
        loaded.document->registerMessageHandler(&probe);
        // Sent on the section while the probe listens on the document, so the probe hears it just
        // when a relay was registered for that section. The sheet below is the counter-check that
        // the probe does hear a relayed message.
        OvSectionUnavailableMessage model(loaded.section("M"));
        DispatchToHandlers(model, *loaded.section("M"));
        EXPECT_EQ(probe.seen, 0);
        OvSectionUnavailableMessage sheet(loaded.section("A"));
        DispatchToHandlers(sheet, *loaded.section("A"));
        EXPECT_EQ(probe.seen, 1) << "the sheet's relay sent it on the document";
        // The probe is destroyed before `loaded`, so it has to leave the document first.
        loaded.document->unregisterMessageHandler(&probe);
    }
}

TEST_F(Handlers, UnavailableSectionsGoThroughTheirRelayOnce)
{
    RecordingMessageRelay<KVTAppLaminaKind>* sheets = nullptr;
    // Runs while the document makes its builders, so it is set before Loaded. It keeps the sheet
    // builder's relay for the test to look at and to make fail later.
    OvSiblingStandIns().adjust = [&](const std::string& module, KVTAppSectionBuilder& builder) {
        if (module == "LaminaBuilder")
            sheets = dynamic_cast<RecordingMessageRelay<KVTAppLaminaKind>*>(builder.messageRelay());
    };
    Loaded loaded(write(Sections()));
    ASSERT_NE(sheets, nullptr);
    // Drops what the load wrote, so that the lines compared below come from the two dispatches.
    log.clear();
    RecordingSection* a = loaded.section("A");
    OvSectionUnavailableMessage gone(a);
    DispatchToHandlers(gone, *a);
    // The same message a second time must add no line: the expected list holds one
    // relayUnavailable and one sectionUnavailable for two dispatches.
    DispatchToHandlers(gone, *a);
    EXPECT_EQ(logged("LaminaBuilder.relay."),
              (std::vector<std::string>{"LaminaBuilder.relay.relayUnavailable",
                                        "LaminaBuilder.relay.sectionUnavailable A"}))
        << "the handler left the section after the first";
    sheets->fail("relayUnavailable");
    RecordingSection* b = loaded.section("B");
    OvSectionUnavailableMessage failing(b);
    DispatchToHandlers(failing, *b);
    // The log was not cleared since the first half, so the one line is A's. For B the relay
    // stopped at the failing step, and the dispatch still returned normally.
    EXPECT_EQ(logged("LaminaBuilder.relay.sectionUnavailable").size(), 1u) << "the failure was swallowed";
}

TEST_F(Handlers, BuildersSectionsAndClosing)
{
    RecordingDocumentEditor::Install();
    {
        std::unique_ptr<OvDocumentImp> document(DocumentFactory::build(nullptr, true));
        EXPECT_EQ(logged("LaminaBuilder.create").size() + logged("CorpusBuilder.create").size() +
                      logged("GridBuilder.create").size(),
                  3u);
        // Gathers the create lines in the order they were logged, so the comparison fixes the
        // order of the builders as well as the print flag each received.
        std::vector<std::string> created;
        for (const std::string& line : log.lines())
            if (line.find(".create") != std::string::npos)
                created.push_back(line);
        EXPECT_EQ(created, (std::vector<std::string>{"LaminaBuilder.create print", "CorpusBuilder.create print",
                                                     "GridBuilder.create print"}));
        ModuleRecorder module;
        module.registerOn(*document);
        ASSERT_EQ(document->openFile(Wide(write(Sections()))), S_OK);
        DocumentLoader loader(document.get());
        loader.begin();
        log.clear();
        EXPECT_EQ(document->close(), S_OK);
        // Closing again is allowed: it returns S_OK too, and the counts below show that section A
        // and the editor were told once.
        EXPECT_EQ(document->close(), S_OK);
        std::vector<std::string> closed = logged("A.close");
        EXPECT_EQ(closed.size(), 1u);
        EXPECT_EQ(logged("editor.closing").size(), 1u);
        EXPECT_EQ(document->getEditor(), nullptr);
    }
    // A sibling type the framework has no builder for ends the construction.
    OvSiblingStandIns().adjust = [](const std::string& module, KVTAppSectionBuilder& builder) {
        // setFactory hands back the factory it replaces, and the caller deletes that one. The new
        // factory names a section type that the framework has no builder for.
        if (module == "GridBuilder")
            delete builder.setFactory(new RecordingSectionFactory(OvSiblingStandIns().callLog(), "odd",
                                                                  KVTCore::KVTString(L"com.example.odd")));
    };
    EXPECT_TRUE(KVTTest::ThrowsKVT<KVTCore::KVTDoesNotExistException>(
        [] { std::unique_ptr<OvDocumentImp> document(DocumentFactory::build(nullptr, false)); },
        L"No builder found for this type"));
}

TEST_F(Handlers, GlobalSectionsReplaceAndLeave)
{
    Loaded loaded(write(Sections()));
    OvBaseDocumentImp& document = *loaded.document;
    RecordingSection* a = loaded.section("A");
    KVTAppGlobalSection* first = a->globalSection();
    ASSERT_NE(first, nullptr) << "associated at load";

    // Another global section of the type replaces it and serves the sheets.
    KVTToolkit::KVTSection* toolkit = first->toolkitSection();
    // The document comes to own this section. The removal below with true deletes it and returns
    // null, so `second` must not be used after that.
    auto* second = new KVTAppLaminaGlobalSection();
    document.addSection(second, true, nullptr, 1);
    // Sheet A follows the replacement at once, without a new load.
    EXPECT_EQ(a->globalSection(), second);
    (void)toolkit;
    log.clear();
    EXPECT_EQ(document.removeSection(second, true), nullptr) << "owned and deleted";
    EXPECT_EQ(logged("A.globalSectionRemoved").size(), 1u);
    EXPECT_EQ(a->globalSection(), nullptr);
    std::unique_ptr<KVTCore::KVTKVIterator<const wchar_t*, KVTAppGlobalSection*>> globals(
        document.getGlobalSections());
    // The first global section left when it was replaced and the second was removed, so nothing of
    // either may remain. A null iterator counts as empty.
    EXPECT_FALSE(globals && globals->valid());

    // An ordinary section taken out comes back, no longer the document's.
    KVTAppSection* b = document.removeSection(loaded.section("B"), false);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->owner(), nullptr);
    EXPECT_EQ(document.holdsSection(Wide("B")), nullptr);
    delete b;
}

TEST_F(Handlers, DestructionIsAnnounced)
{
    auto* document = DocumentFactory::build(nullptr, false);
    // Keeps the address it is told for the comparison after the delete. It is declared outside the
    // document's lifetime and outlives it, so it can still be called during destruction.
    struct Probe : DocumentDestructionMessage::Handler {
        KVTAppMessage::Response* handle(DocumentDestructionMessage& m) override
        {
            named = m.document();
            return nullptr;
        }
        KVTAppDocument* named = nullptr;
    } probe;
    document->registerMessageHandler(&probe);
    // Converted to the base type while the document is alive. After the delete it serves as an
    // address to compare and is not followed.
    KVTAppDocument* self = document;
    delete document;
    EXPECT_EQ(probe.named, self);
}

TEST_F(Handlers, ThumbnailsAreDrawnForSectionsWithoutOne)
{
    RecordingThumbsThreadPool::Install();
    {
        Loaded loaded(write(Sections()));
        EXPECT_TRUE(logged("thumbs.").empty()) << "every section has its thumbnail";
        // The pool is made on demand: with nothing to draw, none exists.
        EXPECT_FALSE(loaded.document->thumbnailTarget()->hasPool());
    }
    // Drawing may end before the load queues anything or after it, and the pool has to start work
    // in both orders.
    for (bool drawFirst : {false, true}) {
        SCOPED_TRACE(drawFirst ? "drawn first" : "ready first");
        log.clear();
        // A and M each have one failing answer, in different places of the pair, and both are
        // expected in the queue. B has no entry here and must stay out of it.
        OvSiblingStandIns().thumbnailAnswers["A"] = {E_FAIL, S_OK};
        OvSiblingStandIns().thumbnailAnswers["M"] = {S_OK, E_FAIL};
        std::unique_ptr<OvDocumentImp> document(DocumentFactory::build(nullptr, false));
        ASSERT_EQ(document->openFile(Wide(write(Sections()))), S_OK);
        std::unique_ptr<RecordingSection> drawn(new RecordingSection(log, "drawn", KVTCore::KVTString(L"x")));
        if (drawFirst) {
            // An end of drawing before the load: nothing queued yet.
            KVTAppSectionReadyMessage ready(drawn.get());
            // This message on the document makes it take note of the section, so that the end of
            // drawing, sent on the section itself, reaches the document.
            DispatchToHandlers(ready, *document);
            EndDrawMessage end(0);
            DispatchToHandlers(end, *drawn);
        }
        DocumentLoader loader(document.get());
        loader.begin();
        RecordingSection* a = dynamic_cast<RecordingSection*>(document->holdsSection(Wide("A")));
        if (!drawFirst) {
            // The whole list is compared, so a "thumbs.work" line that came too early would fail
            // here. The end of drawing on A then has to bring it.
            EXPECT_EQ(logged("thumbs."), (std::vector<std::string>{"thumbs.init 0", "thumbs.queue A", "thumbs.queue M"}))
                << "not at work before something was drawn";
            EndDrawMessage end(0);
            DispatchToHandlers(end, *a);
        }
        std::vector<std::string> pool = logged("thumbs.");
        // How often the pool is set to work is left open, while the queue lines are counted
        // exactly.
        EXPECT_EQ(std::count(pool.begin(), pool.end(), "thumbs.work") >= 1, true);
        EXPECT_EQ(std::count(pool.begin(), pool.end(), "thumbs.queue A"), 1);
        EXPECT_EQ(std::count(pool.begin(), pool.end(), "thumbs.queue B"), 0);
        OvDocumentImp::_ThumbnailMessageTarget* target = document->thumbnailTarget();
        EXPECT_TRUE(target->holds(a));
        // The section drawn first is held until it is deleted.
        KVTApplicationFramework::KVTAppSection* gone = drawn.get();
        EXPECT_EQ(target->holds(gone), drawFirst);
        drawn.reset();
        EXPECT_EQ(target->holds(gone), false);
        EXPECT_EQ(target->holds(nullptr), false);
        log.clear();
        document->close();
        // The pool is stopped before it is destroyed. The target goes with it, so `target` must
        // not be used after the close.
        EXPECT_EQ(logged("thumbs."), (std::vector<std::string>{"thumbs.stop", "thumbs.destroyed"}));
        EXPECT_EQ(document->thumbnailTarget(), nullptr);
    }
    // A pool that cannot be made leaves the sections unqueued.
    RecordingThumbsThreadPool::Install(true);
    log.clear();
    // Gives A a failing answer, so there is a section to queue. Without it the log would be empty
    // even with a working pool, as in the first block.
    OvSiblingStandIns().thumbnailAnswers["A"] = {E_FAIL, S_OK};
    Loaded loaded(write(Sections()));
    EXPECT_TRUE(logged("thumbs.").empty());
    EXPECT_EQ(loaded.module.lines.back(), "LoadEnd 0x00000000");
}

TEST_F(Handlers, AggregatesHoldTemporarySheets)
{
    std::unique_ptr<OvDocumentImp> parent(DocumentFactory::build(nullptr, false));
    // Leaves the parent's own builder lines out, so that the create lines below belong to the
    // aggregate.
    log.clear();
    OvDocument* aggregate = parent->createAggregateDocument();
    ASSERT_NE(aggregate, nullptr);
    EXPECT_EQ(logged("TempLaminaBuilder.create").size(), 1u);
    EXPECT_TRUE(logged("LaminaBuilder.create").empty());
    ASSERT_EQ(aggregate->openFile(Wide(write(Sections(), "temporary.kvt"))), S_OK);
    // Driven by direct calls instead of a DocumentLoader, which lets the test check the result of
    // load itself.
    aggregate->open();
    ASSERT_TRUE(aggregate->load());
    EXPECT_FALSE(logged("TempLaminaBuilder.build").empty());
    // The parent finds an aggregate by the id of a section it holds, and gives null for an id that
    // none has.
    EXPECT_EQ(parent->findAggregateDocument(Wide("A")), aggregate);
    EXPECT_EQ(parent->findAggregateDocument(Wide("none")), nullptr);
}
