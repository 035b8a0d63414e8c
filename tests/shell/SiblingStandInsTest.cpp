/*
 * Drives the recording presenters, sections, editors, factories and loaders through the interfaces
 * they implement, then compares the answers and the call lines they wrote. Most tests hand one
 * OvCallLog to the objects involved, so the order of lines in it shows the order of calls across
 * objects. A presenter comes from a factory, takes sections and makes a loader, whose begin sends
 * messages through its section and ends with the finished callback. Loaders run on a second thread
 * that is joined before the log is read. Installed factories and their settings are process-wide,
 * so the test that changes them must put them back.
 */
#include "EnsembleViewer/shell/Callbacks.h"
#include "EnsembleViewer/shell/ModuleMessages.h"
#include "EnsembleViewer/shell/SiblingStandIns.h"
#include "kvt/package/Paper.h"
#include "kvt/package/SectionKinds.h"
#include "kvt/package/Source.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// Writes into the same log as the recording objects, so the callback's place among their calls can
// be checked.
struct StandInControl {
    OvCallLog* log;
    void sectionLoaded() { log->write("control.sectionLoaded"); }
};

// Keeps the position carried by each message it hears; the null return means it has no response to
// give.
class PositionProbe : public PrevViewStartMessage::Handler {
public:
    KVTApplicationFramework::KVTAppMessage::Response* handle(PrevViewStartMessage& message) override
    {
        seen.push_back(message.position());
        return nullptr;
    }
    std::vector<std::int32_t> seen;
};

} // namespace

// The expected list is one sequence for the factory, presenter, section, editor, loader and
// callback together, so a call that moves from one place to another fails the test even if each
// object still gets the right calls.
TEST(SiblingStandIns, KeepCallOrderAcrossObjectsAndThreads)
{
    // Declared before its users, and so destroyed after them: control keeps a plain pointer to it.
    OvCallLog log;
    RecordingPresenterFactory sheets(log, "sheets", L"com.orvane.kvt.lamina");
    std::unique_ptr<Presenter> presenter(sheets.create(nullptr, nullptr, nullptr));
    ASSERT_NE(presenter, nullptr);
    RecordingSection first(log, "S1", L"com.orvane.kvt.lamina", 1.0);
    RecordingSection second(log, "S2", L"com.orvane.kvt.lamina", 2.0);
    RecordingDocumentEditor editor(log, "editor");
    StandInControl control{&log};
    // The loader is given the address of this callback, and the callback that of control, so both
    // have to live until begin has returned.
    CMemFunCallback<StandInControl> finished(&control, &StandInControl::sectionLoaded);

    ASSERT_EQ(presenter->addSection(&first), S_OK);
    ASSERT_EQ(presenter->addSection(&second), S_OK);
    editor.setPresenter(presenter.get());
    KVTCore::KVTString command;
    // Starts at 0 so that the -1 expected below can only have been written by pendingTool.
    std::int32_t index = 0;
    presenter->pendingTool(command, index);
    EXPECT_EQ(index, -1);
    second.setMarkupsVisible(true);
    SectionLoader* loader = nullptr;
    ASSERT_EQ(presenter->createSectionLoader(&second, &loader), S_OK);
    // Takes over the loader, which the caller has to delete; the raw pointer stays usable for the
    // calls below.
    std::unique_ptr<SectionLoader> owned(loader);
    presenter->prepareLoad();
    presenter->loadPrepared();
    presenter->loadStarting();
    loader->setFinishedCallback(&finished);
    std::thread pool([&] { loader->begin(); });
    // Joining first puts the lines of begin and of the callback before switchingAway, and makes it
    // certain that the thread has stopped writing when the log is read.
    pool.join();
    presenter->switchingAway();

    // Names are built from the maker's: the first presenter of "sheets" is "sheets.1" and its
    // first loader "sheets.1.loader1". The callback line follows begin directly, as nothing here
    // listens to the section's load messages.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "sheets.create", "sheets.1.addSection S1", "sheets.1.addSection S2",
                               "editor.setPresenter sheets.1", "sheets.1.pendingTool", "S2.setMarkupsVisible true",
                               "sheets.1.createSectionLoader S2", "sheets.1.prepareLoad", "sheets.1.loadPrepared",
                               "sheets.1.loadStarting", "sheets.1.loader1.setFinishedCallback",
                               "sheets.1.loader1.begin", "control.sectionLoaded", "sheets.1.switchingAway"}));

    // A section key turns back into its section through its presenter only.
    EXPECT_EQ(presenter->findSection(RecordingPresenter::KeyOf(&second)), &second);
    // Zero is the key of no section, so it finds none even though two have been added.
    EXPECT_EQ(presenter->findSection(0), nullptr);
}

namespace {

// A framework section that is no sibling's, of its own class.
class FrameworkOnlySection : public KVTApplicationFramework::KVTAppSection {
public:
    FrameworkOnlySection() : KVTApplicationFramework::KVTAppSection(KVTCore::KVTString(L"com.orvane.kvt.Data")) {}
};

} // namespace

// The sibling section of a framework section is dynamic_cast's answer
// whatever classes came before it on this thread and on another.
TEST(SiblingStandIns, SiblingSectionIsTheCastsAnswerInAnyOrder)
{
    // The calls written do not matter here, so the log keeps none.
    OvCallLog log(false);
    RecordingSection sheet(log, "S1", L"com.orvane.kvt.lamina", 1.0);
    RecordingSection other(log, "S2", L"com.orvane.kvt.lamina", 2.0);
    FrameworkOnlySection plain;
    FrameworkOnlySection second;
    // The order has the same class twice running, changes between the two classes both ways, and a
    // null between two sections, so that an answer remembered for one class would show if it were
    // given for the next.
    const std::vector<KVTApplicationFramework::KVTAppSection*> order{&sheet, &other, &plain, &second, &sheet,
                                                                     &plain, nullptr, &other, &second, &sheet};
    const auto expected = [](KVTApplicationFramework::KVTAppSection* section) {
        return section != nullptr ? dynamic_cast<OvSection*>(section) : nullptr;
    };
    for (KVTApplicationFramework::KVTAppSection* section : order)
        EXPECT_EQ(OvSiblingSection(section), expected(section));
    // Checked against a fixed answer too, so that the test does not rest on the expected lambda
    // alone.
    EXPECT_EQ(OvSiblingSection(&sheet), static_cast<OvSection*>(&sheet));
    EXPECT_EQ(OvSiblingSection(&plain), nullptr);
    // Another thread remembers its own last class.
    std::vector<OvSection*> seen;
    // Begins with the class that has no sibling section and goes on to one that has, so the new
    // thread must reach both answers by itself.
    const std::vector<KVTApplicationFramework::KVTAppSection*> there{&plain, &sheet};
    std::thread worker([&] {
        for (KVTApplicationFramework::KVTAppSection* section : there)
            seen.push_back(OvSiblingSection(section));
    });
    worker.join();
    EXPECT_EQ(seen, (std::vector<OvSection*>{nullptr, &sheet}));
    // The worker ended on a sheet; this thread must still answer null for the other class.
    EXPECT_EQ(OvSiblingSection(&second), nullptr);
}

// A sheet the sibling factory makes offers the paper its package part gives
// (units 1 inches, 2 millimetres), which the content browser and the
// section's properties show; a section of another kind offers none.
TEST(SiblingStandIns, FactorySheetsOfferTheirPackagesPaper)
{
    OvCallLog log(false);
    RecordingSectionFactory sheets(log, "sheets", KVTCore::KVTString(L"com.orvane.kvt.lamina"));
    RecordingSectionFactory models(log, "models", KVTCore::KVTString(L"com.orvane.kvt.corpus"));
    const struct {
        KVTToolkit::KVTPaper::Units units;
        LONG expected;
    } cases[] = {{KVTToolkit::KVTPaper::Millimetres, 2}, {KVTToolkit::KVTPaper::Inches, 1}};
    const auto stored = [](KVTToolkit::KVTPaper::Units units) {
        // The paper ends with the lambda while its size is read long after, so the section must
        // take what it needs during construction and not keep this pointer. Width and height
        // differ, so a swap of the two would show.
        const KVTToolkit::KVTPaper paper(420, 297, units, 0xFFFFFF, nullptr, true);
        return new KVTToolkit::KVTLaminaSection(L"S", L"", 1.0, KVTToolkit::KVTSource(), 0xFFFFFF, &paper);
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        // The factory answers the framework's base type; the cast below finds out whether it made
        // a sheet.
        std::unique_ptr<KVTApplicationFramework::KVTAppSection> made(sheets.build(stored(c.units)));
        auto* sheet = dynamic_cast<OvLaminaSection*>(made.get());
        ASSERT_NE(sheet, nullptr);
        // getPaper answers a bare IUnknown, so the paper's own interface has to be asked for
        // before its size can be read.
        KVTComPtr<IUnknown> object;
        ASSERT_EQ(sheet->getPaper(object.out()), S_OK);
        KVTComPtr<IOvPaper> paper;
        ASSERT_EQ(object->QueryInterface(IID_IOvPaper, paper.outVoid()), S_OK);
        double width = 0, height = 0;
        LONG units = 0;
        ASSERT_EQ(paper->get_Width(&width), S_OK);
        ASSERT_EQ(paper->get_Height(&height), S_OK);
        ASSERT_EQ(paper->get_Units(&units), S_OK);
        EXPECT_EQ(width, 420);
        EXPECT_EQ(height, 297);
        EXPECT_EQ(units, c.expected);
    }
    // The stored section is a sheet with a paper here as well. The factory for the other type
    // still makes no OvLaminaSection, so the kind follows the factory and not the stored part.
    std::unique_ptr<KVTApplicationFramework::KVTAppSection> model(models.build(stored(KVTToolkit::KVTPaper::Millimetres)));
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(dynamic_cast<OvLaminaSection*>(model.get()), nullptr);
}

// A log that is not kept takes no line, but every call still answers, fails
// by its name and keeps what it was given, as with a kept log.
TEST(SiblingStandIns, ALogNotKeptChangesNoAnswer)
{
    // The same checks run with and without a kept log; the lines at the end are the one thing that
    // may differ.
    for (const bool kept : {true, false}) {
        SCOPED_TRACE(kept ? "kept" : "not kept");
        OvCallLog log(kept);
        EXPECT_EQ(log.kept(), kept);
        RecordingPresenter presenter(log, "sheets");
        RecordingSection sheet(log, "S1", L"com.orvane.kvt.lamina", 1.0);
        RecordingSection model(log, "M1", L"com.orvane.kvt.corpus", 2.0);
        sheet.setPackageAccess(KVTCore::KVTString(L"secret"), KVTCore::KVTString(L"/scratch/p\u00e4ckage.kvt"));
        EXPECT_EQ(sheet.packagePassword, L"secret");
        EXPECT_EQ(sheet.packagePath(), L"/scratch/p\u00e4ckage.kvt");
        ASSERT_EQ(presenter.addSection(&sheet), S_OK);
        // Takes effect from the next call of that name: the first addSection answered S_OK, the
        // second answers E_FAIL and leaves the section out of the list, yet its line is written
        // when the log is kept.
        presenter.fail("addSection");
        EXPECT_EQ(presenter.addSection(&model), E_FAIL);
        EXPECT_EQ(presenter.sections, (std::vector<OvSection*>{&sheet}));
        // The script objects know their kind from the section's type.
        EXPECT_TRUE(sheet.script()->sheet);
        EXPECT_FALSE(sheet.script()->model);
        EXPECT_FALSE(model.script()->sheet);
        EXPECT_TRUE(model.script()->model);
        const std::vector<std::string> lines = log.lines();
        // The literal is split after \xa4 because a hex escape takes in every hex digit that
        // follows, and the c of "ckage" is one.
        if (kept)
            EXPECT_EQ(lines, (std::vector<std::string>{"S1.setPackageAccess secret|/scratch/p\xc3\xa4" "ckage.kvt",
                                                       "sheets.addSection S1", "sheets.addSection M1"}));
        else
            EXPECT_TRUE(lines.empty());
    }
}

// A path reaches the section from either store of the string and is kept
// and logged by its bytes: narrow text as it stands, wide text back through
// the file-name rule, so a byte that is not UTF-8 survives both ways.
TEST(SiblingStandIns, PathsAreKeptAndLoggedByTheirBytes)
{
    // The builder answers a new string that the caller has to delete, hence the unique_ptr.
    const std::unique_ptr<KVTCore::KVTString> narrow(KVTCore::KVTString::BuildFixedASCIIString("/p/fixed.kvt"));
    const std::unique_ptr<KVTCore::KVTString> narrowNotUtf8(KVTCore::KVTString::BuildFixedASCIIString("/p/n\xffx.kvt"));
    // A byte that is not UTF-8 is held as the unit 0xDC00 plus the byte, so 0xFF becomes 0xDCFF in
    // the kept text, and turns back into the single byte 0xFF in the log.
    const struct {
        const char* what;
        KVTCore::KVTString path;
        std::wstring kept;
        std::string logged;
    } cases[] = {
        {"fixed ASCII", *narrow, L"/p/fixed.kvt", "/p/fixed.kvt"},
        {"fixed, not UTF-8", *narrowNotUtf8, L"/p/n\xdcffx.kvt", "/p/n\xffx.kvt"},
        {"wide", KVTCore::KVTString(L"/p/\u00e4.kvt"), L"/p/\u00e4.kvt", "/p/\xc3\xa4.kvt"},
        {"not UTF-8", KVTCore::KVTStringFromNativeName("/p/n\xffx.kvt"), L"/p/n\xdcffx.kvt", "/p/n\xffx.kvt"},
        {"none", KVTCore::KVTString(), L"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        OvCallLog log;
        RecordingSection sheet(log, "S1", L"com.orvane.kvt.lamina", 1.0);
        sheet.setPackageAccess(KVTCore::KVTString(L"pw"), c.path);
        EXPECT_EQ(sheet.packagePath(), c.kept);
        // The first argument is the snapshot path and the second the source path. The case's path
        // goes through both places, which shows in the log; what is held afterwards comes from the
        // second call alone.
        sheet.setDocumentPaths(c.path, KVTCore::KVTString(L"/s.kvt"));
        sheet.setDocumentPaths(KVTCore::KVTString(L"/s.kvt"), c.path);
        EXPECT_EQ(sheet.held().snapshotPath, L"/s.kvt");
        EXPECT_EQ(sheet.held().sourcePath, c.kept);
        EXPECT_EQ(log.lines(), (std::vector<std::string>{"S1.setPackageAccess pw|" + c.logged,
                                                         "S1.setDocumentPaths " + c.logged + "|/s.kvt",
                                                         "S1.setDocumentPaths /s.kvt|" + c.logged}));
    }
}

// The sections of a load are given one path, whose text they share; a path
// given between them has its own, in its own store, and changes none that
// came before.
TEST(SiblingStandIns, SectionsGivenOnePathShareItsText)
{
    OvCallLog log;
    const std::unique_ptr<KVTCore::KVTString> narrow(KVTCore::KVTString::BuildFixedASCIIString("/p/a.kvt"));
    // Has to differ from -1, which states that the row shares with no earlier one.
    constexpr int Open = -2;
    const struct {
        const char* what;
        KVTCore::KVTString path;
        std::wstring kept;
        // The earlier row whose text this one shares (and what that row
        // shares), or -1; Open: any earlier row of the same text, or none.
        int sharesWith;
    } rows[] = {
        {"first", KVTCore::KVTString(L"/p/a.kvt"), L"/p/a.kvt", -1},
        {"the same path", KVTCore::KVTString(L"/p/a.kvt"), L"/p/a.kvt", 0},
        {"the same units, narrow", *narrow, L"/p/a.kvt", -1},
        {"another path", KVTCore::KVTString(L"/p/b.kvt"), L"/p/b.kvt", -1},
        {"the first again", KVTCore::KVTString(L"/p/a.kvt"), L"/p/a.kvt", Open},
        {"and again", KVTCore::KVTString(L"/p/a.kvt"), L"/p/a.kvt", 4},
        {"none", KVTCore::KVTString(), L"", -1},
    };
    // Each section is allocated on its own, so growth of the vector moves pointers and not
    // sections, and the addresses compared below stay good.
    std::vector<std::unique_ptr<RecordingSection>> sections;
    for (const auto& row : rows) {
        sections.push_back(std::make_unique<RecordingSection>(log, "S", L"com.orvane.kvt.lamina", 1.0));
        sections.back()->setPackageAccess(KVTCore::KVTString(), row.path);
    }
    // Runs after the last path has been given, so a later path that overwrote the text of an
    // earlier section would be caught by the comparison with kept.
    for (std::size_t at = 0; at < std::size(rows); ++at) {
        SCOPED_TRACE(rows[at].what);
        const std::wstring& text = sections[at]->packagePath();
        EXPECT_EQ(text, rows[at].kept);
        const int with = rows[at].sharesWith;
        for (std::size_t before = 0; before < at; ++before) {
            const std::wstring& earlier = sections[before]->packagePath();
            // Equal text is not enough: sharing means that both sections answer the very same
            // string object.
            const bool shared = &text == &earlier;
            // An open row may share with any earlier row of its text, or none.
            if (with == Open)
                continue;
            // Sharing carries over from the named row. Row 5 names row 4, so it must share with
            // row 4, and with row 0 exactly when row 4 does. The test of with >= 0 comes first
            // because -1 must not be used as an index.
            const bool expected =
                with >= 0 && (static_cast<int>(before) == with || &sections[with]->packagePath() == &earlier);
            EXPECT_EQ(shared, expected) << "beside row " << before;
        }
    }
}

// Until an href is set, the script object answers its section's name for it; setting one changes
// the href and leaves the name as it was.
TEST(SiblingStandIns, ScriptObjectNamesItsSectionUnlessSet)
{
    OvCallLog log;
    // A name beyond ASCII, as UTF-8: the answer is its UTF-16 form.
    RecordingSection sheet(log, "Pl\xc3\xa4n", L"com.orvane.kvt.lamina", 1.0);
    RecordingSectionScript* script = sheet.script();
    struct Case {
        const wchar_t* href; // set on the script, or null
        std::wstring name, answeredHref;
    } const cases[] = {
        {nullptr, L"Pl\u00e4n", L"Pl\u00e4n"},
        {L"other.xml", L"Pl\u00e4n", L"other.xml"},
    };
    // The row without an href has to come first, since the script keeps what a later row sets and
    // nothing takes it back.
    for (const Case& c : cases) {
        if (c.href != nullptr)
            script->href = c.href;
        // The getters hand over newly allocated strings, which the caller frees below.
        BSTR name = nullptr, href = nullptr;
        ASSERT_EQ(script->get_Name(&name), S_OK);
        ASSERT_EQ(script->get_Href(&href), S_OK);
        EXPECT_EQ(std::wstring(name, SysStringLen(name)), c.name);
        EXPECT_EQ(std::wstring(href, SysStringLen(href)), c.answeredHref);
        EXPECT_EQ(script->hrefText(), c.answeredHref);
        SysFreeString(name);
        SysFreeString(href);
    }
    // hrefText was called after get_Href, yet get_Href is still the last line: hrefText answers
    // the same text without writing to the log.
    EXPECT_EQ(log.lines().back(), "Pl\xc3\xa4n.script.get_Href");
}

// Wide arguments take their lines as UTF-8, as ids and paths do.
TEST(SiblingStandIns, WideArgumentsAreLoggedAsUTF8)
{
    // The last case is a surrogate pair, D83D DE00, which stands for the one character U+1F600 and
    // so becomes the four bytes F0 9F 98 80, not three bytes for each half.
    const struct Case {
        std::wstring text; // UTF-16 units
        const char* logged;
    } cases[] = {
        {L"o1", "o1"},
        {L"p\u00e4ge", "p\xc3\xa4ge"},
        {L"\u4e2d", "\xe4\xb8\xad"},
        {std::wstring{L'a', wchar_t(0xD83D), wchar_t(0xDE00)}, "a\xf0\x9f\x98\x80"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.logged);
        OvCallLog log;
        RecordingSection sheet(log, "S1", L"com.orvane.kvt.lamina", 1.0);
        std::vector<std::uintptr_t> objects;
        sheet.findObjects(c.text.c_str(), objects);
        // An argument string stays the caller's, so it is freed here after the call.
        BSTR expression = SysAllocString(c.text.c_str());
        EXPECT_EQ(sheet.script()->put_LayerExpression(expression), S_OK);
        SysFreeString(expression);
        EXPECT_EQ(log.lines(), (std::vector<std::string>{std::string("S1.findObjects ") + c.logged,
                                                         std::string("S1.script.put_LayerExpression ") + c.logged}));
    }
    // A zero unit inside an expression stays in its line.
    OvCallLog log;
    RecordingSection sheet(log, "S1", L"com.orvane.kvt.lamina", 1.0);
    const wchar_t units[] = {L'a', 0, L'\u00e4'};
    // The length is given because a plain SysAllocString would stop at the zero and leave just the
    // a.
    BSTR expression = SysAllocStringLen(units, 3);
    EXPECT_EQ(sheet.script()->put_LayerExpression(expression), S_OK);
    SysFreeString(expression);
    EXPECT_EQ(log.lines(), std::vector<std::string>{std::string("S1.script.put_LayerExpression a\0\xc3\xa4", 34)});
}

// An observer told of a section's end may still read its script object:
// the section's own, which still knows its section. (The test holds a
// reference of its own, so that the script read is one that lives.)
TEST(SiblingStandIns, ObserversToldOfASectionsEndReadItsScriptObject)
{
    OvCallLog log;
    // Reads the script while the section is being destroyed, and stores the comparison at once
    // because the script's section pointer is cleared later.
    struct Reader : KVTCore::KVTOwner {
        RecordingSection* section = nullptr;
        RecordingSectionScript* read = nullptr;
        bool itsSection = false;
        void notifyOwnableDeletion(KVTCore::KVTOwnable&) override
        {
            read = section->script();
            itsSection = read->section == section;
        }
    } reader;
    auto section = std::make_unique<RecordingSection>(log, "S1", L"com.orvane.kvt.lamina");
    reader.section = section.get();
    RecordingSectionScript* script = section->script();
    // Without this reference the script could end with its section, and the checks after reset
    // would read a dead object.
    script->AddRef();
    section->addObserver(reader);
    section.reset();
    EXPECT_EQ(reader.read, script);
    EXPECT_TRUE(reader.itsSection);
    // The section clears this pointer only after its observers have been told: the reader still
    // saw it set, and now it is null, so a script that outlives its section does not point at
    // freed memory.
    EXPECT_EQ(script->section, nullptr);
    script->Release();
}

// Failures are chosen by method name, and a presenter passes messages on to the handlers
// registered with it.
TEST(SiblingStandIns, FailuresByNameAndPresentersAsDispatchers)
{
    OvCallLog log;
    RecordingPresenter presenter(log, "model");
    presenter.fail("prepareLoad");
    presenter.fail("createSectionLoader");
    RecordingSection section(log, "M1", L"com.orvane.kvt.corpus");
    // A non-null start value, which is never followed, so that the null below proves that the
    // failing call cleared its out parameter.
    SectionLoader* loader = reinterpret_cast<SectionLoader*>(&section);
    EXPECT_EQ(presenter.createSectionLoader(&section, &loader), E_FAIL);
    EXPECT_EQ(loader, nullptr);
    EXPECT_EQ(presenter.prepareLoad(), E_FAIL);
    // A method whose name was not given to fail goes on answering S_OK.
    EXPECT_EQ(presenter.prepareSwitch(), S_OK);
    // The three are createSectionLoader, prepareLoad and prepareSwitch; calling fail writes no
    // line of its own.
    EXPECT_EQ(log.lines().size(), 3u) << "failed calls are written too";

    RecordingPresenterFactory factory(log, "grid", L"com.orvane.kvt.Data");
    // create answers a pointer and has no HRESULT, so its failure shows as null.
    factory.fail("create");
    EXPECT_EQ(factory.create(nullptr, nullptr, nullptr), nullptr);

    PositionProbe probe;
    presenter.registerMessageHandler(&probe);
    presenter.historyPosition = 4;
    // The position travels from historyPosition through the view history into the message, so the
    // probe's 4 checks the whole way.
    PrevViewStartMessage start(presenter.viewHistory()->position());
    DispatchToHandlers(start, presenter);
    EXPECT_EQ(probe.seen, std::vector<std::int32_t>{4});
    presenter.keepsHistory = false;
    EXPECT_EQ(presenter.viewHistory(), nullptr);
    // The probe was declared after the presenter and is destroyed first, so it has to be taken off
    // before the presenter is left with a dead handler.
    presenter.unregisterMessageHandler(&probe);
}

namespace {

// Listens to the three kinds of load message and writes what it hears into the loader's own log,
// which shows where between begin and finished each one arrives.
struct LoadProbe : SectionLoadBeginMessage::Handler, SectionProgressMessage::Handler,
                   SectionLoadCompleteMessage::Handler {
    using Response = KVTApplicationFramework::KVTAppMessage::Response;
    OvCallLog* log = nullptr;
    // The comma writes the line first and then answers null, meaning no response.
    Response* handle(SectionLoadBeginMessage&) override { return log->write("heard begin"), nullptr; }
    Response* handle(SectionProgressMessage& message) override
    {
        log->write("heard progress " + std::to_string(message.percent()));
        return nullptr;
    }
    Response* handle(SectionLoadCompleteMessage&) override { return log->write("heard complete"), nullptr; }
};

struct Finished {
    OvCallLog* log;
    void invoke() { log->write("finished"); }
};

} // namespace

// A full load sends seven messages, numbered as steps 0 to 6; a cancelled one stops before the
// chosen step but still calls the finished callback.
TEST(SiblingStandIns, SectionLoadersReportThroughTheSectionAndStopWhenCancelled)
{
    // -1 cancels nothing, 0 stops before the first message, 3 in the middle of the progress, and 6
    // before the completion message.
    for (int cancelAt : {-1, 0, 3, 6}) {
        OvCallLog log;
        RecordingPresenter presenter(log, "sheets.1");
        RecordingSection section(log, "S1", L"com.orvane.kvt.lamina");
        LoadProbe probe;
        probe.log = &log;
        // The probe has a handler base for each message type, so the cast names the one that is
        // being registered.
        section.registerMessageHandler(static_cast<SectionLoadBeginMessage::Handler*>(&probe));
        section.registerMessageHandler(static_cast<SectionProgressMessage::Handler*>(&probe));
        section.registerMessageHandler(static_cast<SectionLoadCompleteMessage::Handler*>(&probe));
        SectionLoader* made = nullptr;
        ASSERT_EQ(presenter.createSectionLoader(&section, &made), S_OK);
        std::unique_ptr<SectionLoader> loader(made);
        // cancelBeforeStep belongs to the recording class, not to SectionLoader, so it is set
        // through the concrete type and before begin runs.
        static_cast<RecordingSectionLoader*>(made)->cancelBeforeStep = cancelAt;
        Finished done{&log};
        CMemFunCallback<Finished> finished(&done, &Finished::invoke);
        loader->setFinishedCallback(&finished);
        // Drops the lines written while setting up, so that the expected list can start at begin.
        log.clear();
        std::thread pool([&] { loader->begin(); });
        pool.join();
        std::vector<std::string> expected{"sheets.1.loader1.begin"};
        const std::vector<std::string> steps{"heard begin",         "heard progress 0",  "heard progress 25",
                                             "heard progress 50",   "heard progress 75", "heard progress 100",
                                             "heard complete"};
        // With cancelAt 3 this adds "heard begin", progress 0 and progress 25; then come
        // "cancelled 3" and "finished". With -1 no step matches and the seven are added.
        for (int step = 0; step < 7 && step != cancelAt; ++step)
            expected.push_back(steps[static_cast<std::size_t>(step)]);
        if (cancelAt >= 0)
            expected.push_back("sheets.1.loader1.cancelled " + std::to_string(cancelAt));
        expected.push_back("finished");
        EXPECT_EQ(log.lines(), expected) << cancelAt;
        section.unregisterMessageHandler(static_cast<SectionLoadBeginMessage::Handler*>(&probe));
        section.unregisterMessageHandler(static_cast<SectionProgressMessage::Handler*>(&probe));
        section.unregisterMessageHandler(static_cast<SectionLoadCompleteMessage::Handler*>(&probe));
    }
}

// Install makes CreatePresenterFactory answer recording factories until Uninstall; in between, a
// module named as absent answers null.
TEST(SiblingStandIns, InstalledPresenterFactoriesAnswerTheirTypeAndCommands)
{
    OvCallLog log;
    // The settings are global and now point at a local log, so the reset at the end has to come
    // before the log goes out of scope.
    OvSiblingStandIns().log = &log;
    OvSiblingStandIns().absentPresenterModules = {"models"};
    RecordingPresenterFactory::Install();
    EXPECT_EQ(CreatePresenterFactory(OvPresenterModule::Corpus), nullptr);
    std::unique_ptr<PresenterFactory> factory(CreatePresenterFactory(OvPresenterModule::Grid));
    ASSERT_NE(factory, nullptr);
    EXPECT_EQ(std::wstring(factory->sectionType()), L"com.orvane.kvt.Data");
    // A made-up handle that is just compared, to show that create passes its window on to the
    // presenter.
    HWND window = reinterpret_cast<HWND>(0x1234);
    std::unique_ptr<Presenter> presenter(factory->create(nullptr, window, nullptr));
    ASSERT_NE(presenter, nullptr);
    EXPECT_EQ(static_cast<RecordingPresenter*>(presenter.get())->window, window);
    CommandMap* commands = presenter->commandMap();
    ASSERT_NE(commands, nullptr);
    EXPECT_EQ(commands->size(), 8u);
    const CommandMapEntry* pan = commands->find(L"PAN");
    ASSERT_NE(pan, nullptr);
    EXPECT_EQ(pan->source, OvCommandSourcePresenter);
    ASSERT_EQ(pan->handlers.size(), 1u);
    VARIANT_BOOL handled = VARIANT_FALSE;
    // The handler receives the command's own id and reports through the last argument, which
    // starts as false so that a handler that does nothing is noticed.
    pan->handlers[0](nullptr, static_cast<WPARAM>(pan->id), 0, &handled);
    EXPECT_EQ(handled, VARIANT_TRUE);
    RECT bounds{0, 0, 40, 30};
    ATL_DRAWINFO info;
    info.prcBounds = &bounds;
    EXPECT_EQ(presenter->draw(info), S_OK);
    // The command line begins with "presenter" and not "grid.1", while draw uses the presenter's
    // name and writes its bounds as left, top, right, bottom.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"grid.sectionType", "grid.create",
                                                     "presenter.command " + std::to_string(pan->id),
                                                     "grid.1.draw 0,0,40,30"}));
    RecordingPresenterFactory::Uninstall();
    // After Uninstall even the module that was present before gets no factory.
    EXPECT_EQ(CreatePresenterFactory(OvPresenterModule::Grid), nullptr);
    OvSiblingStandIns().reset();
}
