/*
 * Follows a created control through choosing, switching to, loading, completing and aborting
 * sections, then through parameters, embedded resources and window messages. The Showing fixture
 * places recording sections in the control's maps and hands them to the presenters; a test selects
 * one, settles until the load thread's posted events have arrived, and compares the call log with
 * the lines an advised sink heard. Events are often posted, so an expectation made before settling
 * or pumping can miss them. A second helper, HeldLoader, stops a loader's thread just after
 * completion to check which thread frees the loader, and when.
 */
#include "support/OpenedPackage.h"
#include "support/QueueFixture.h"
#include "support/RecordingSink.h"
#include "tests/control/support/Variants.h"
#include "tests/control/support/SectionTypes.h"
#include "support/WindowFixture.h"

#include "EnsembleViewer/control/ControlQueue.h"
#include "EnsembleViewer/shell/RegistrySettings.h"
#include "kvt/package/SectionKinds.h"
#include "platform/kernel/Files.h"
#include "platform/registry/Registry.h"
#include "platform/ui/MessageLoop.h"
#include "platform/ui/Shell.h"
#include "tests/kvtapp/support/PackageBuilder.h"
#include "tests/support/PngPixels.h"
#include "platform/gdi/GdiRecord.h"
#include "tests/support/BlockedThread.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace KVTTest;
using Lines = std::vector<std::wstring>;

namespace {

using KVTTest::Sheet;
using KVTTest::Model;
using KVTTest::Data;

// Cuts each wide character to one byte, so it suits ASCII text only.
std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

using KVTTest::Text;

// A created control whose lists hold recording sections the presenters
// know; switches run on them without a document.
struct Showing : WindowFixture {
    // Owns the sections in the order they were added, which is what sections[0] and sections[1]
    // mean in the tests. The control's maps hold plain pointers, kept valid by unique_ptr when the
    // vector grows.
    std::vector<std::unique_ptr<RecordingSection>> sections;
    std::unique_ptr<AdvisedSink> events;

    Showing()
    {
        EXPECT_NE(create(), nullptr);
        Pump(); // what window creation posted
        // Advised only after the pump, so this sink hears nothing of the window's creation.
        events = std::make_unique<AdvisedSink>(control);
        log.clear();
    }
    ~Showing() override
    {
        if (control != nullptr) {
            // The load is stopped before the pointers go, since it works on a section owned here.
            // The sections are destroyed before the base fixture runs its own teardown, so nothing
            // in the control may name them after this body.
            control->AbortSectionLoading();
            control->m_currentSection = nullptr;
            control->m_currentDataSection = nullptr;
            OvSectionMapLock<SectionMap> names(control->m_sectionsByName);
            OvSectionMapLock<OrderedSectionMap> order(control->m_sectionsInOrder);
            control->m_sectionsByName.clear();
            control->m_sectionsInOrder.clear();
        }
        events.reset();
    }
    Presenter* presenterOf(const KVTCore::KVTString& type) { return control->presenterByName(type); }
    RecordingPresenter& recording(const KVTCore::KVTString& type)
    {
        // Unchecked: the type must have a presenter, and it must be one of the fixture's recording
        // presenters.
        return *static_cast<RecordingPresenter*>(presenterOf(type));
    }
    // Lists a section under its identifier and its plot order and hands it to the presenter of its
    // type, if there is one. The order of the calls does not matter for display; the order value
    // does.
    RecordingSection* add(const std::string& id, const KVTCore::KVTString& type, double order, const wchar_t* title = L"")
    {
        sections.push_back(std::make_unique<RecordingSection>(log, id, type, order));
        RecordingSection* section = sections.back().get();
        section->title = KVTCore::KVTString(title);
        control->m_sectionsByName.emplace(KVTCore::KVTString(std::wstring(id.begin(), id.end()).c_str()), section);
        control->m_sectionsInOrder.emplace(order, section);
        if (Presenter* presenter = presenterOf(type))
            presenter->addSection(section);
        return section;
    }
    // Selects by text as a host would, and returns while the load may still be running. S_OK means
    // the switch was made, and S_FALSE that it was refused or that no section was found.
    HRESULT select(const wchar_t* text)
    {
        KVTBstr reference(text);
        return control->put_SectionAsynchronous(Text(reference.get()));
    }
    // Waits for the running section load and delivers what it posted.
    void settle() { SettleSectionLoad(control, *events->sink); }
    // The calls of one object, without those of the loaders it made.
    std::vector<std::string> calls(const std::string& prefix)
    {
        // Loader lines are left out unless the prefix asks for them: "sheets.1." skips
        // "sheets.1.loader1.begin", while the prefix "sheets.1.loader1.begin" finds it.
        std::vector<std::string> out;
        for (const std::string& line : log.lines())
            if (line.rfind(prefix, 0) == 0 && (line.find(".loader") == std::string::npos || prefix.find(".loader") != std::string::npos))
                out.push_back(line);
        return out;
    }
    Lines heardLines(const std::wstring& prefix) { return LinesStarting(events->lines(), prefix); }
    std::string storedParameters() { return Narrow(TextOf(control->m_parameterStrings[1])); }
};

// A sink that claims the events whose line begins with the prefix.
class ClaimingSink : public RecordingSink {
public:
    explicit ClaimingSink(std::wstring prefix) : _prefix(std::move(prefix)) {}
    HRESULT OnUnloadItem(BSTR item, VARIANT, VARIANT, IUnknown* handled) override
    {
        return _claim(L"UnloadItem " + std::wstring(item), handled);
    }
    HRESULT OnInitLoadItem(BSTR item, VARIANT, VARIANT, IUnknown* handled) override
    {
        return _claim(L"InitLoadItem " + std::wstring(item), handled);
    }
    // Keeps each item asked about, claimed or not, so a test can see how far the control got
    // before it stopped.
    std::vector<std::wstring> asked;

private:
    // Records the line first, then marks the event handled if the line begins with the prefix.
    // With the prefix "UnloadItem SHEET", the line "UnloadItem SECTION" is recorded but left
    // unclaimed, so the control goes on to ask about the sheet.
    HRESULT _claim(std::wstring line, IUnknown* handled)
    {
        asked.push_back(line);
        KVTComPtr<IOvEventArgs> args;
        if (line.rfind(_prefix, 0) == 0 && handled != nullptr &&
            SUCCEEDED(handled->QueryInterface(IID_IOvEventArgs, args.outVoid())))
            args->put_Handled(VARIANT_TRUE);
        return S_OK;
    }
    std::wstring _prefix;
};

// Advises a claiming sink for the length of a scope, so that a test can refuse one step and then
// let the control go on normally.
struct Claim {
    ClaimingSink* sink;
    KVTComPtr<IConnectionPoint> point;
    DWORD cookie = 0;
    Claim(COvEnsembleViewer* control, const std::wstring& prefix)
    {
        // The reference that comes with creation is kept until the destructor, so a test may read
        // the sink while it is advised.
        sink = KVTComObject<IOvViewerEvents>::Create<ClaimingSink>(prefix);
        control->FindConnectionPoint(IID_IOvViewerEvents, point.out());
        point->Advise(static_cast<IOvViewerEvents*>(sink), &cookie);
    }
    ~Claim()
    {
        // Unadvised first, which ends the control's use of the sink, and only then is the
        // creation's own reference given back.
        point->Unadvise(cookie);
        sink->Release();
    }
};

} // namespace

// ---- selection ----

TEST_F(Showing, FindSectionByIdentifierTitleDescriptorPathAndPosition)
{
    // In plot order these stand as S1, S2, 2, a/b. The text "2" is thus an identifier of the
    // third, a title of the second and the position of the second.
    add("S1", Sheet, 1, L"First");
    RecordingSection* two = add("2", Sheet, 3, L"Two");
    RecordingSection* second = add("S2", Sheet, 2, L"2");
    add("a/b", Sheet, 4);
    EXPECT_EQ(control->FindSection(L""), nullptr);
    EXPECT_EQ(control->FindSection(L"S2"), second);
    // A path is reduced to its identifier by dropping the leading separator and the trailing
    // descriptor.xml, with either kind of slash.
    EXPECT_EQ(control->FindSection(L"/S2/descriptor.xml"), second);
    EXPECT_EQ(control->FindSection(L"\\S2\\descriptor.xml"), second);
    EXPECT_EQ(control->FindSection(L"First"), control->FindSection(L"S1"));
    // Both slashes count as the same character inside an identifier, but they can be neither left
    // out nor replaced by an underscore, as the two null answers below show.
    EXPECT_EQ(control->FindSection(L"a\\b"), control->FindSection(L"a/b"));
    EXPECT_NE(control->FindSection(L"a/b"), nullptr);
    EXPECT_EQ(control->FindSection(L"/a\\b/descriptor.xml"), control->FindSection(L"a/b"));
    EXPECT_EQ(control->FindSection(L"Two"), two) << "a title with no separator";
    EXPECT_EQ(control->FindSection(L"ab"), nullptr);
    EXPECT_EQ(control->FindSection(L"a_b"), nullptr);
    // Digits are a position in plot order, never an identifier or a title.
    EXPECT_EQ(control->FindSection(L"2"), second);
    control->m_state->set(OvViewerDocumentLoading);
    // No position is answered while a document loads. The null also shows that the look-up does
    // not fall back to the identifier or the title, since both exist.
    EXPECT_EQ(control->FindSection(L"2"), nullptr);
    control->m_state->clear(OvViewerDocumentLoading);
    EXPECT_EQ(control->FindSection(L"9"), nullptr);
    // An identifier is found by its key: the section is asked nothing.
    log.clear();
    EXPECT_EQ(control->FindSection(L"S2"), second);
    EXPECT_EQ(calls("S2."), std::vector<std::string>{});
}

TEST_F(Showing, ASheetIsSwitchedToLoadedAndAnnounced)
{
    add("S1", Sheet, 1);
    EXPECT_EQ(select(L"S1"), S_OK);
    settle();
    EXPECT_EQ(control->m_currentSection, sections[0].get());
    EXPECT_EQ(control->m_currentPresenter, presenterOf(Sheet));
    // The sheet's events enclose the section's: the sheet begins first and ends last.
    EXPECT_EQ(heardLines(L"BeginLoadItem"), (Lines{L"BeginLoadItem SHEET object", L"BeginLoadItem SECTION 'S1'"}));
    EXPECT_EQ(heardLines(L"EndLoadItem"), (Lines{L"EndLoadItem SECTION 'S1' i4:0", L"EndLoadItem SHEET object i4:0"}));
    EXPECT_EQ(heardLines(L"InitLoadItem"), (Lines{L"InitLoadItem SECTION empty 'S1'", L"InitLoadItem SHEET empty 'S1'"}));
    const auto presenter = calls("sheets.1.");
    const auto at = [&](const std::string& line) { return std::find(presenter.begin(), presenter.end(), line); };
    ASSERT_NE(at("sheets.1.createSectionLoader S1"), presenter.end());
    // The presenter is prepared for the switch before it makes the loader, and the load is
    // prepared before it is handed over and announced as starting. The comparisons are between
    // positions in the log.
    EXPECT_LT(at("sheets.1.prepareSwitch"), at("sheets.1.createSectionLoader S1"));
    EXPECT_LT(at("sheets.1.createSectionLoader S1"), at("sheets.1.prepareLoad"));
    EXPECT_LT(at("sheets.1.prepareLoad"), at("sheets.1.loadPrepared"));
    EXPECT_LT(at("sheets.1.loadPrepared"), at("sheets.1.loadStarting"));
    EXPECT_NE(at("sheets.1.commandsAdded"), presenter.end());
    EXPECT_NE(at("sheets.1.sectionShown"), presenter.end());
    // Completion turns both bits over: loaded is set and loading is cleared.
    EXPECT_TRUE(control->m_state->test(OvViewerSectionLoaded));
    EXPECT_FALSE(control->m_state->test(OvViewerSectionLoading));
    // The presenter's commands are enabled again.
    EXPECT_TRUE(command(L"ZOOMIN").enabled);
}

TEST_F(Showing, StoredParametersComeBeforeTheLoadAndOnceMoreAfterIt)
{
    add("S1", Sheet, 1);
    // The control takes over this string, and its slot is null again once the parameters have been
    // applied.
    control->m_parameterStrings[1] = SysAllocString(L"zoomincrement=70000&x=1");
    EXPECT_EQ(select(L"S1"), S_OK);
    settle();
    const auto presenter = calls("sheets.1.");
    const auto first = std::find(presenter.begin(), presenter.end(), "sheets.1.applyParameters zoomincrement=70000&x=1");
    ASSERT_NE(first, presenter.end());
    // The first application has to precede the preparation of the load; the second brings the
    // count to exactly two.
    EXPECT_LT(first, std::find(presenter.begin(), presenter.end(), "sheets.1.prepareLoad"));
    EXPECT_EQ(std::count(presenter.begin(), presenter.end(), "sheets.1.applyParameters zoomincrement=70000&x=1"), 2);
    EXPECT_EQ(control->m_parameterStrings[1], nullptr);
    // The increment keeps the low 16 bits: 70000 - 65536 = 4464.
    EXPECT_EQ(control->m_zoomIncrement, 4464);
    EXPECT_FALSE(control->m_parametersPending);
}

TEST_F(Showing, AParameterStringSwitchesWithTheMergedParameters)
{
    add("S1", Sheet, 1);
    RecordingSection* second = add("S2", Sheet, 2);
    // The section's own parameters are merged behind those given with the reference.
    second->held().viewParameters = {KVTCore::KVTString(L"own=1")};
    ASSERT_EQ(select(L"S1"), S_OK);
    settle();
    log.clear();
    EXPECT_EQ(select(L"?section=S2&x=1"), S_OK);
    settle();
    EXPECT_EQ(control->m_currentSection, second);
    const auto presenter = calls("sheets.1.applyParameters");
    ASSERT_FALSE(presenter.empty());
    // The section key is used up by the switch. What is left comes first, then the view, then the
    // section's own parameters.
    EXPECT_EQ(presenter.front(), "sheets.1.applyParameters x=1&view=0&own=1");
    EXPECT_EQ(select(L"?zoom=2"), S_FALSE); // names no section
}

TEST_F(Showing, ALayersExpressionGivenIsDroppedWhenTheViewOrSectionHasOne)
{
    add("S1", Sheet, 1);
    RecordingSection* second = add("S2", Sheet, 2);
    ASSERT_EQ(select(L"S1"), S_OK);
    settle();
    // The section brings its own expression, so the given one is dropped from the merged text,
    // while y=2 from the same reference is kept. The page key names a section just as the section
    // key does.
    second->held().viewParameters = {KVTCore::KVTString(L"layersexpression=own")};
    log.clear();
    EXPECT_EQ(select(L"?page=S2&layersexpression=given&y=2"), S_OK);
    settle();
    const auto applied = calls("sheets.1.applyParameters");
    ASSERT_FALSE(applied.empty());
    EXPECT_EQ(applied.front(), "sheets.1.applyParameters y=2&view=0&layersexpression=own");
}

TEST_F(Showing, AStoredRequestBlocksOtherReferencesAndFollowsAnEqualOne)
{
    add("S1", Sheet, 1);
    add("S2", Sheet, 2);
    // Sets up a request as if one had been kept for later. The control takes over the string and
    // frees it when it clears the request.
    control->m_initialSectionRequest.vt = VT_BSTR;
    control->m_initialSectionRequest.bstrVal = SysAllocString(L"S2");
    EXPECT_EQ(select(L"S1"), S_FALSE);
    EXPECT_EQ(control->m_currentSection, nullptr);
    EXPECT_EQ(select(L"S2"), S_OK);
    // The section is already current when select returns; what is left for settle is its load.
    EXPECT_EQ(control->m_currentSection, sections[1].get());
    EXPECT_EQ(control->m_initialSectionRequest.vt, VT_EMPTY); // the switch clears it
    settle();
}

TEST_F(Showing, ANameNotThereYetIsRememberedWhileTheDocumentLoads)
{
    control->m_state->set(OvViewerDocumentLoading);
    // No section is listed yet. The name is stored for later, and the S_FALSE tells the caller
    // that nothing was switched.
    EXPECT_EQ(select(L"S7"), S_FALSE);
    ASSERT_EQ(control->m_initialSectionRequest.vt, VT_BSTR);
    EXPECT_EQ(TextOf(control->m_initialSectionRequest.bstrVal), L"S7");
    EXPECT_EQ(select(L"S8"), S_FALSE); // another is refused
    // The first stored name stays, and a later one does not replace it.
    EXPECT_EQ(TextOf(control->m_initialSectionRequest.bstrVal), L"S7");
    control->m_state->clear(OvViewerDocumentLoading);
}

TEST_F(Showing, NumbersGoThroughTheSectionCollection)
{
    add("S1", Sheet, 1);
    add("D1", Data, 2);
    add("S2", Sheet, 3);
    VARIANT number{};
    number.vt = VT_I4;
    // Positions start at 1 and count sheets and models only: S1 is 1 and S2 is 2, although D1
    // stands between them.
    number.lVal = 2;
    EXPECT_EQ(control->put_SectionAsynchronous(number), S_OK);
    EXPECT_EQ(control->m_currentSection, sections[2].get()); // the data section is not counted
    settle();
    number.lVal = 7;
    // Only two sections can be counted, so 7 lies past the end. That is an invalid argument, not
    // the S_FALSE of an unknown name.
    EXPECT_EQ(control->put_SectionAsynchronous(number), E_INVALIDARG);
    VARIANT null{};
    null.vt = VT_NULL;
    EXPECT_EQ(control->put_SectionAsynchronous(null), E_INVALIDARG);
}

TEST_F(Showing, TheEmptyTextEmptiesTheCanvas)
{
    add("S1", Sheet, 1);
    ASSERT_EQ(select(L"S1"), S_OK);
    settle();
    // The empty text is answered as an invalid argument and still takes effect, so a caller must
    // not read this failure as "nothing changed".
    EXPECT_EQ(select(L""), E_INVALIDARG);
    EXPECT_EQ(control->m_currentSection, nullptr);
    EXPECT_EQ(control->m_currentPresenter, nullptr);
    const auto presenter = calls("sheets.1.");
    const auto forget = std::find(presenter.begin(), presenter.end(), "sheets.1.forgetSections");
    ASSERT_NE(forget, presenter.end());
    // The presenter forgets its sections immediately before it is told that it was replaced. The
    // check above keeps the iterator valid for this step.
    EXPECT_EQ(*(forget + 1), "sheets.1.replaced");

    // With a data section the presenter's commands are disabled instead.
    add("D1", Data, 2);
    // The sheet is shown again first, so that ZOOMIN is known to be enabled before the canvas is
    // emptied a second time.
    ASSERT_EQ(select(L"S1"), S_OK);
    settle();
    ASSERT_TRUE(command(L"ZOOMIN").enabled);
    EXPECT_EQ(select(L""), E_INVALIDARG);
    EXPECT_FALSE(command(L"ZOOMIN").enabled);
}

TEST_F(Showing, TheContainerMayKeepTheShownSection)
{
    add("S1", Sheet, 1);
    add("S2", Sheet, 2);
    ASSERT_EQ(select(L"S1"), S_OK);
    settle();
    {
        // The scope ends the claim before the next one is advised, so the two refusals do not mix.
        Claim claim(control, L"UnloadItem SECTION");
        EXPECT_EQ(select(L"S2"), S_FALSE);
        // Once the section is kept, the sheet is not asked about at all.
        EXPECT_EQ(claim.sink->asked, (Lines{L"UnloadItem SECTION"}));
    }
    EXPECT_EQ(control->m_currentSection, sections[0].get());
    {
        Claim claim(control, L"UnloadItem SHEET");
        EXPECT_EQ(select(L"S2"), S_FALSE);
        // Here the section may go but the sheet may not. Both are asked, in that order, and the
        // switch is still refused as a whole.
        EXPECT_EQ(claim.sink->asked, (Lines{L"UnloadItem SECTION", L"UnloadItem SHEET"}));
    }
    EXPECT_EQ(control->m_currentSection, sections[0].get());
}

TEST_F(Showing, WithThePageCacheOffTheSectionLeftDropsItsCacheUnlessHeld)
{
    RecordingSection* first = add("S1", Sheet, 1);
    add("S2", Sheet, 2);
    control->m_pageCacheEnabled = false;
    ASSERT_EQ(select(L"S1"), S_OK);
    settle();
    // Set before S1 is left: a held cache survives the switch even though the page cache is off.
    first->cacheHeld = true;
    ASSERT_EQ(select(L"S2"), S_OK);
    settle();
    EXPECT_TRUE(calls("S1.dropCache").empty());
    first->cacheHeld = false;
    ASSERT_EQ(select(L"S1"), S_OK);
    settle();
    ASSERT_EQ(select(L"S2"), S_OK);
    settle();
    // The log has not been cleared since the start, so this single line covers both times S1 was
    // left, and only the second dropped the cache.
    EXPECT_EQ(calls("S1.dropCache").size(), 1u);
}

// ---- switching ----

TEST_F(Showing, ASheetOfTheSameTypeKeepsThePresenterAModelTakesItsOwn)
{
    RecordingDocumentEditor editor(log, "editor");
    // The control gets a plain pointer to a local object, so it has to be reset before the test
    // returns and the editor is destroyed.
    control->m_editor = &editor;
    add("S1", Sheet, 1);
    add("S2", Sheet, 2);
    add("M1", Model, 3);
    ASSERT_EQ(select(L"S1"), S_OK);
    settle();
    log.clear();
    ASSERT_EQ(select(L"S2"), S_OK);
    settle();
    auto sheets = calls("sheets.1.");
    // The presenter that is being left is asked for its pending tool before it is told of the
    // switch, also when it is the one that goes on showing.
    EXPECT_EQ(std::vector<std::string>(sheets.begin(), sheets.begin() + 2),
              (std::vector<std::string>{"sheets.1.pendingTool", "sheets.1.switchingAway"}));
    // S1 and S2 share a presenter, so nothing is replaced and the editor is not told of a new one.
    EXPECT_TRUE(calls("sheets.1.replaced").empty());
    EXPECT_TRUE(calls("editor.setPresenter").empty());

    log.clear();
    events->lines().clear();
    ASSERT_EQ(select(L"M1"), S_OK);
    settle();
    sheets = calls("sheets.1.");
    // The model has a presenter of its own. The sheets' presenter therefore gets the same two
    // calls and then, in addition, the news that it was replaced.
    EXPECT_EQ(std::vector<std::string>(sheets.begin(), sheets.begin() + 3),
              (std::vector<std::string>{"sheets.1.pendingTool", "sheets.1.switchingAway", "sheets.1.replaced"}));
    EXPECT_EQ(calls("editor.setPresenter"), (std::vector<std::string>{"editor.setPresenter models.1"}));
    EXPECT_EQ(control->m_currentPresenter, presenterOf(Model));
    // A model is announced as a SPACE item, where a sheet is announced as SHEET; the nesting of
    // begin and end events is the same.
    EXPECT_EQ(heardLines(L"BeginLoadItem"), (Lines{L"BeginLoadItem SPACE object", L"BeginLoadItem SECTION 'M1'"}));
    EXPECT_EQ(heardLines(L"EndLoadItem"), (Lines{L"EndLoadItem SECTION 'M1' i4:0", L"EndLoadItem SPACE object i4:0"}));
    control->m_editor = nullptr;
}

// The loading thread sends the section to show and its steps, and a send
// can meet this thread inside a handler's drain: an update item's drain of
// the begin items' range (the switch's drains then run inside it), or a
// document begin's drain of its unload and init items. The document's
// begin still comes first, and the section's begin after its sheet's.
TEST_F(Showing, ASendDuringADrainKeepsTheBeginItemsInOrder)
{
    const struct {
        const char* name;
        bool document; // a document begin item is taken, else an update item
        bool step;     // the loading thread sends a step, else the section
        Lines begins;
        std::wstring before, after; // heard in this order
    } cases[] = {
        {"a switch in an update's drain", false, false,
         {L"BeginLoadItem SHEET object", L"BeginLoadItem SECTION 'S1'"}, L"BeginLoadItem SECTION 'S1'",
         L"UpdateUiItem A empty empty"},
        {"a switch in a document begin's drain", true, false,
         {L"BeginLoadItem DOCUMENT 'd'", L"BeginLoadItem SHEET object", L"BeginLoadItem SECTION 'S1'"},
         L"BeginLoadItem DOCUMENT 'd'", L"InitLoadItem SECTION empty 'S1'"},
        {"a load's step in a document begin's drain", true, true, {L"BeginLoadItem DOCUMENT 'd'"},
         L"BeginLoadItem DOCUMENT 'd'", L"step"},
    };
    add("S1", Sheet, 1);
    for (const auto& one : cases) {
        SCOPED_TRACE(one.name);
        // The previous case has left S1 current and perhaps a loader behind. Both are cleared so
        // that each case switches from nothing.
        control->AbortSectionLoading();
        control->m_currentSection = nullptr;
        events->lines().clear();
        KVTVariant none, name;
        name.vt = VT_BSTR;
        name.bstrVal = SysAllocString(L"d");
        const UINT taken = one.document ? WM_VIEWER_BEGINLOADITEM : WM_VIEWER_UPDATEUIITEM;
        ASSERT_EQ(one.document ? control->PostBeginLoadItemEvent(L"DOCUMENT", name)
                               : control->PostUiItemEvent(L"A", none, none),
                  S_OK);
        MSG held{};
        // The message is taken out of the queue by hand and kept, so that its handler runs at a
        // moment the test chooses: once the other thread's send is already waiting.
        ASSERT_TRUE(PeekMessageW(&held, window, taken, taken, PM_REMOVE));
        const std::function<void()> step = [&] { events->lines().push_back(L"step"); };
        // SendMessage blocks until the window's thread has answered, so the step and the string
        // may live on this thread's stack or be freed right after the send.
        std::thread loader([&] {
            if (one.step) {
                OvUiThreadStep carried;
                carried.run = &step;
                SendMessageW(window, WM_VIEWER_RUNONUITHREAD, 0, reinterpret_cast<LPARAM>(&carried));
                return;
            }
            BSTR id = SysAllocString(L"S1");
            SendMessageW(window, WM_VIEWER_LOADSECTION, 0, reinterpret_cast<LPARAM>(&id));
            SysFreeString(id);
        });
        // Without this wait the handler could finish its drain before the send arrives, and the
        // case would test nothing.
        EXPECT_TRUE(KVTTest::AwaitState(SendWaiting));
        // The handler's drain takes the send.
        DispatchMessageW(&held);
        // Joined only after the dispatch: the send can be answered by this thread alone, so an
        // earlier join would block for ever.
        loader.join();
        settle();
        const Lines heard = events->lines();
        EXPECT_EQ(LinesStarting(heard, L"BeginLoadItem"), one.begins);
        // A line that was not heard gives the list's size, which is larger than the index of any
        // line that was.
        const auto at = [&](const std::wstring& line) {
            return std::find(heard.begin(), heard.end(), line) - heard.begin();
        };
        EXPECT_LT(at(one.before), at(one.after));
        // Rules out a missing second line. Together with the comparison above it also rules out a
        // missing first one.
        EXPECT_LT(at(one.after), static_cast<std::ptrdiff_t>(heard.size()));
    }
}

TEST_F(Showing, DuringAnAbortTheSwitchRefusesWithTilesOff)
{
    add("S1", Sheet, 1);
    // Toggled on beforehand, so that the checks below show the refused switch turning it off.
    control->SetCommandToggle(L"TILES", VARIANT_TRUE);
    control->m_state->set(OvViewerAborting);
    // The refusal depends on the aborting bit alone: the section is listed and no other load is
    // running.
    EXPECT_EQ(select(L"S1"), S_FALSE);
    control->m_state->clear(OvViewerAborting);
    EXPECT_FALSE(command(L"TILES").enabled);
    EXPECT_EQ(command(L"TILES").state & OvCommandStateToggled, 0u);
    EXPECT_EQ(control->m_currentSection, nullptr);
    EXPECT_TRUE(calls("sheets.1.pendingTool").empty());
}

TEST_F(Showing, ARefusedLoadLeavesTheSectionCurrentAndUnloaded)
{
    add("S1", Sheet, 1);
    Claim claim(control, L"InitLoadItem SECTION");
    EXPECT_EQ(select(L"S1"), S_FALSE);
    // The container refuses only the load. The switch itself has already happened, so the section
    // stays current without being loaded.
    EXPECT_EQ(control->m_currentSection, sections[0].get());
    EXPECT_FALSE(control->m_state->test(OvViewerSectionLoading));
    // The event is signalled although nothing was loaded, so whoever waits for the section does
    // not hang. The zero timeout only looks at the event.
    EXPECT_EQ(WaitForSingleObject(control->m_sectionLoaded, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(calls("sheets.1.loader1.begin").empty());
}

TEST_F(Showing, DataSectionsGoToTheGridWithTheirNavigationStates)
{
    add("S1", Sheet, 1);
    add("D1", Data, 2);
    EXPECT_EQ(select(L"D1"), S_OK);
    // A data section is kept in a field of its own, and the canvas's current section is not
    // touched.
    EXPECT_EQ(control->m_currentDataSection, sections[1].get());
    EXPECT_EQ(control->m_currentSection, nullptr);
    // D1 is the only data section, so there is nowhere to go in either direction, even though a
    // sheet is listed.
    EXPECT_FALSE(command(L"DATANEXT").enabled);
    EXPECT_FALSE(command(L"DATALAST").enabled);
    EXPECT_FALSE(command(L"DATAPREVIOUS").enabled);
    add("D2", Data, 3);
    add("D3", Data, 4);
    // Selecting the section already shown works out the states again. D1 is now the first of
    // three, so moving forwards is possible and moving back to the first is not.
    EXPECT_EQ(select(L"D1"), S_OK);
    EXPECT_TRUE(command(L"DATANEXT").enabled);
    EXPECT_TRUE(command(L"DATALAST").enabled);
    EXPECT_FALSE(command(L"DATAFIRST").enabled);
    Pump();
    // Each of the two selections announces its own begin, and both were posted, hence the pump
    // before this.
    EXPECT_EQ(heardLines(L"BeginLoadItem"), (Lines{L"BeginLoadItem SECTION 'D1'", L"BeginLoadItem SECTION 'D1'"}));
}

TEST_F(Showing, AnUnthreadedStartHasRunWhenItReturns)
{
    RecordingSection* section = add("S1", Sheet, 1);
    // The loader can live on the stack because its begin runs inside the call below and no job is
    // left behind to use it later.
    RecordingSectionLoader loader(log, "direct", section);
    EXPECT_EQ(control->StartSectionLoad(section, &loader, false), S_OK);
    EXPECT_EQ(calls("direct.begin").size(), 1u);
    EXPECT_EQ(control->m_sectionLoadJob, nullptr);
    // A null section is no error here; the call answers S_OK just the same.
    EXPECT_EQ(control->StartSectionLoad(nullptr, &loader, false), S_OK);
}

namespace {

// The first section loader run from now on holds its thread after its
// completion (the section-loaded event set, the loading bit clear) until
// `go`, then runs `then` there; each loader's free is recorded, and whether
// the held one's thread was still in it then.
struct HeldLoader {
    // The three events are manual-reset: once set they stay set, so the test and the destructor
    // can each wait for the same one.
    HANDLE held = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr); // the thread is out of the hook
    // Set before the load starts, because the loader's thread reads it without taking the lock.
    std::function<void()> then;
    // Used for comparing addresses only. It is not dereferenced, since the loader may already be
    // gone.
    std::atomic<const SectionLoader*> watched{nullptr};
    // What `sends` carries, and what it saw; the user-interface thread's.
    std::function<void()> step;
    bool stepRan = false;
    bool freedAtStep = false;
    // Becomes true with the first loader and stays so, which lets later loaders pass the hook
    // unhindered.
    std::atomic<bool> entered{false};
    std::atomic<bool> inside{false};
    std::mutex lock;
    std::condition_variable changed;
    std::vector<const SectionLoader*> freed; // under the lock
    bool freedInside = false;                // under the lock

    HeldLoader()
    {
        OvSiblingStandIns().afterSectionLoad = [this] {
            // The exchange lets exactly one thread through, even when two loaders complete at the
            // same time. A switch's second load would otherwise be held as well.
            if (entered.exchange(true))
                return;
            // Set before the held event is signalled, so anyone who has seen that event can count
            // on the thread being inside.
            inside.store(true);
            SetEvent(held);
            WaitForSingleObject(go, INFINITE);
            if (then)
                then();
            // Cleared before the done event, so that a free after leaving the hook is not mistaken
            // for one made while the thread was in it.
            inside.store(false);
            SetEvent(done);
        };
        // May run on whichever thread frees the loader, hence the lock around the list and the
        // flag.
        OvSiblingStandIns().sectionLoaderFreed = [this](const SectionLoader* loader) {
            std::lock_guard<std::mutex> hold(lock);
            freed.push_back(loader);
            // Keeps whether the held loader was freed while its own thread was still in the hook.
            if (loader == watched.load())
                freedInside = inside.load();
            changed.notify_all();
        };
    }
    ~HeldLoader()
    {
        // A thread still held goes on, running what it sends.
        SetEvent(go);
        // The thread may be blocked in a send to this window, which only this thread can answer. A
        // plain wait would therefore deadlock, so messages are dispatched while waiting.
        if (entered.load())
            KVTPlatform::WaitWithMessageLoop(done, 20000);
        // Both hooks capture this object, so they are taken away only after the held thread has
        // left them and before the events are closed.
        OvSiblingStandIns().afterSectionLoad = nullptr;
        OvSiblingStandIns().sectionLoaderFreed = nullptr;
        for (HANDLE event : {held, go, done})
            CloseHandle(event);
    }
    // Waits up to 20 seconds without dispatching messages. That works because the thread signals
    // before it sends anything.
    bool reached() { return WaitForSingleObject(held, 20000) == WAIT_OBJECT_0; }
    // Once let go, the thread sends `run` to the window and waits for it;
    // whether the held loader was freed by then is kept.
    void sends(HWND window, std::function<void()> run)
    {
        // Kept as a member because the message carries only its address. It runs on the window's
        // thread.
        step = [this, run] {
            if (run)
                run();
            stepRan = true;
            // Asked after the given function has run, so that a free caused by an abort inside
            // that function is noticed as well.
            freedAtStep = isFreed(watched.load());
        };
        // Runs on the loader's thread once that is let go. The carrier can sit on its stack
        // because the send does not return before the step has run.
        then = [this, window] {
            OvUiThreadStep carried;
            carried.run = &step;
            SendMessageW(window, WM_VIEWER_RUNONUITHREAD, 0, reinterpret_cast<LPARAM>(&carried));
        };
    }
    bool isFreed(const SectionLoader* loader)
    {
        std::lock_guard<std::mutex> hold(lock);
        return std::find(freed.begin(), freed.end(), loader) != freed.end();
    }
    bool awaitFreed(const SectionLoader* loader)
    {
        // The predicate also covers a loader freed before the wait began. No messages are
        // dispatched meanwhile, so the loader's thread must no longer depend on this window.
        std::unique_lock<std::mutex> hold(lock);
        return changed.wait_for(hold, std::chrono::seconds(20), [&] {
            return std::find(freed.begin(), freed.end(), loader) != freed.end();
        });
    }
    bool wasFreedInside()
    {
        std::lock_guard<std::mutex> hold(lock);
        return freedInside;
    }
};

const SectionLoader* LoaderOf(COvEnsembleViewer* control)
{
    // Gives the address under the same type the freed hook reports, so the two can be compared. It
    // is null when there is no loader.
    return dynamic_cast<const SectionLoader*>(control->m_sectionLoader);
}

// Switches to the section and waits for its load's completion: the loader,
// watched by `hold`, or null.
const SectionLoader* StartHeld(Showing& fixture, HeldLoader& hold, const wchar_t* id)
{
    EXPECT_EQ(fixture.select(id), S_OK);
    // Read after the switch has started the load. The hook keeps the thread after completion, so
    // the loader cannot be gone before it is watched.
    const SectionLoader* const running = LoaderOf(fixture.control);
    hold.watched.store(running);
    // Returns with the thread still held, because the loaded event is set before the hook runs.
    fixture.control->WaitForSectionLoaded();
    return running;
}

} // namespace

// A loader's thread held after its completion sends a step and waits for
// it: the abort, and the switch that aborts, leave the loader to that
// thread, which frees it only once it has left it.
TEST_F(Showing, ALoaderIsFreedOnlyOnceItsThreadHasLeftIt)
{
    add("S1", Sheet, 1);
    add("S2", Sheet, 2);
    const struct {
        const char* name;
        std::function<HRESULT()> end;
    } cases[] = {
        {"an abort", [&] { return control->AbortSectionLoading(); }},
        {"a switch", [&] { return select(L"S2"); }},
    };
    for (const auto& one : cases) {
        SCOPED_TRACE(one.name);
        // The previous case's load has to be over before a new holder installs its hooks, so that
        // the first loader to enter them is this case's.
        control->AbortSectionLoading();
        HeldLoader hold;
        // With no function given, the step only records that it ran and whether the loader was
        // freed by then.
        hold.sends(window, nullptr);
        const SectionLoader* const running = StartHeld(*this, hold, L"S1");
        ASSERT_NE(running, nullptr);
        // Kept in a variable rather than asserted, so that a failure here still goes on to release
        // the thread and end the load.
        const bool reached = hold.reached();
        EXPECT_TRUE(reached);
        EXPECT_FALSE(control->m_state->test(OvViewerSectionLoading));
        // Let go before the load is ended, so that the thread's send can meet the abort while it
        // is under way.
        SetEvent(hold.go);
        EXPECT_EQ(one.end(), S_OK);
        if (reached) {
            // The step runs here if the end did not run it, and the thread
            // goes on.
            KVTPlatform::WaitWithMessageLoop(hold.done, 20000);
            // The wait above may also end by its timeout; this tells the two apart.
            EXPECT_EQ(WaitForSingleObject(hold.done, 0), WAIT_OBJECT_0);
            EXPECT_TRUE(hold.stepRan);
            EXPECT_FALSE(hold.freedAtStep) << "freed while its thread was in it";
            EXPECT_TRUE(hold.awaitFreed(running));
            EXPECT_FALSE(hold.wasFreedInside());
        }
        // No loader's thread is in the hooks when they go.
        settle();
        // After the switch this is the loader of S2; after the plain abort there is none.
        const SectionLoader* const last = LoaderOf(control);
        control->AbortSectionLoading();
        if (last != nullptr) {
            // Awaited before the holder goes, because its freed hook must not be taken away while
            // a loader is still on its way out.
            EXPECT_TRUE(hold.awaitFreed(last));
        }
    }
}

// A close at the head of the queue ends a message-dispatching wait at once:
// the abort of a loader whose thread is held after its completion returns
// without waiting for that thread, leaves the close queued, and the loader
// goes once its thread is let go.
TEST_F(Showing, AnAbortWithACloseQueuedLeavesAHeldLoaderToItsThread)
{
    add("S1", Sheet, 1);
    HeldLoader hold;
    const SectionLoader* const running = StartHeld(*this, hold, L"S1");
    ASSERT_NE(running, nullptr);
    ASSERT_TRUE(hold.reached());
    // Posted and not dispatched, so the close is waiting in the queue when the abort begins its
    // own wait.
    PostMessageW(window, WM_CLOSE, 0, 0);
    // An abort that waits for the held thread would never return: let the
    // thread go after a while, so the fault is reported rather than hung.
    const HANDLE returned = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::atomic<bool> waitedFor{false};
    std::thread watch([&] {
        if (WaitForSingleObject(returned, 20000) != WAIT_OBJECT_0) {
            waitedFor.store(true);
            SetEvent(hold.go);
        }
    });
    // The loader's thread is still held at this point and is let go only further down, so
    // returning from here proves that the abort did not wait for it.
    EXPECT_EQ(control->AbortSectionLoading(), S_OK);
    // Ends the watching thread at once, so that the join does not last the full 20 seconds.
    SetEvent(returned);
    watch.join();
    CloseHandle(returned);
    EXPECT_FALSE(waitedFor.load()) << "the abort waited for the held thread";
    EXPECT_EQ(control->m_sectionLoader, nullptr);
    // If the watch had to let the thread go, the loader may rightly be freed already, so the
    // question is asked only in the other case.
    if (!waitedFor.load()) {
        EXPECT_FALSE(hold.isFreed(running)) << "freed while its thread was in it";
    }
    MSG close{};
    // Taken out of the queue as well as checked, so that later message handling does not close the
    // window.
    EXPECT_TRUE(PeekMessageW(&close, window, WM_CLOSE, WM_CLOSE, PM_REMOVE)) << "the close stays queued";
    SetEvent(hold.go);
    EXPECT_TRUE(hold.awaitFreed(running));
    EXPECT_FALSE(hold.wasFreedInside());
}

// The loader's thread, after its completion, sends a step that aborts the
// load: the abort returns with the thread still waiting for the send, and
// the thread frees the loader once it has left it.
TEST_F(Showing, AnAbortFromTheLoadersOwnSendDoesNotDeadlock)
{
    add("S1", Sheet, 1);
    HeldLoader hold;
    // Starts as a failure, so that a step that did not run cannot pass for a successful abort.
    HRESULT aborted = E_UNEXPECTED;
    // The abort runs on the window's thread, inside the send of the very loader it aborts. Waiting
    // there for the loader's thread would deadlock, because that thread waits for this step to
    // return.
    hold.sends(window, [&] { aborted = control->AbortSectionLoading(); });
    const SectionLoader* const running = StartHeld(*this, hold, L"S1");
    ASSERT_NE(running, nullptr);
    ASSERT_TRUE(hold.reached());
    // A deadlocked abort cannot be undone from here: report it and end.
    const HANDLE returned = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::thread watch([&] {
        // Longer than the 20 seconds waited below, so that an ordinary timeout is reported by the
        // expectations and only a real deadlock ends the process.
        if (WaitForSingleObject(returned, 60000) != WAIT_OBJECT_0) {
            std::fprintf(stderr, "The abort from the loader's send deadlocked\n");
            std::_Exit(1);
        }
    });
    SetEvent(hold.go);
    // Dispatches messages while waiting, which is what allows the loader's send to be answered.
    KVTPlatform::WaitWithMessageLoop(hold.done, 20000);
    SetEvent(returned);
    watch.join();
    CloseHandle(returned);
    EXPECT_EQ(WaitForSingleObject(hold.done, 0), WAIT_OBJECT_0);
    EXPECT_EQ(aborted, S_OK);
    EXPECT_TRUE(hold.stepRan);
    EXPECT_FALSE(hold.freedAtStep) << "freed while its thread was in it";
    EXPECT_EQ(control->m_sectionLoader, nullptr);
    EXPECT_TRUE(hold.awaitFreed(running));
    EXPECT_FALSE(hold.wasFreedInside());
}

// ---- completion ----

TEST_F(Showing, LateCompletionsAndOtherSectionsProgressChangeNothing)
{
    add("S1", Sheet, 1);
    RecordingSection* other = add("S2", Sheet, 2);
    ASSERT_EQ(select(L"S1"), S_OK);
    settle();
    events->lines().clear();
    // Names S2 by its key while S1 is current, as a completion would that arrives after the user
    // has moved on.
    SectionLoadCompleteMessage late(RecordingPresenter::KeyOf(other), nullptr, 0);
    // The answer belongs to the caller. Deleting it is also right when it is null.
    delete control->handle(late);
    SectionProgressMessage progress(40, RecordingPresenter::KeyOf(other));
    delete control->handle(progress);
    Pump();
    EXPECT_TRUE(events->lines().empty());
}

TEST_F(Showing, AnnouncedOnlyCompletionPostsTheEndEventsAlone)
{
    RecordingSection* section = add("S1", Sheet, 1);
    ASSERT_EQ(select(L"S1"), S_OK);
    settle();
    events->lines().clear();
    log.clear();
    // Concerns the shown section, but with 1 as the last argument. The two end events are posted
    // again, while the presenter is neither asked to add its commands nor told that the section is
    // shown.
    SectionLoadCompleteMessage done(RecordingPresenter::KeyOf(section), nullptr, 1);
    delete control->handle(done);
    Pump();
    EXPECT_EQ(heardLines(L"EndLoadItem"), (Lines{L"EndLoadItem SECTION 'S1' i4:0", L"EndLoadItem SHEET object i4:0"}));
    EXPECT_TRUE(calls("sheets.1.commandsAdded").empty());
    EXPECT_TRUE(calls("sheets.1.sectionShown").empty());
}

TEST_F(Showing, AMeasureLockedSectionLocksTheDimensionCommandsAndPans)
{
    RecordingSection* section = add("S1", Sheet, 1);
    section->measureLocked = true;
    ASSERT_EQ(select(L"S1"), S_OK);
    settle();
    // Each of the four is checked twice, since a command can be disabled without being locked.
    for (const wchar_t* name : {L"DIMENSIONTOOLS2", L"ACC_DIMENSIONTOOLS", L"DIMENSIONTOOLS", L"DIMENSIONTOOLS3D"}) {
        EXPECT_FALSE(command(name).enabled) << Narrow(name);
        EXPECT_TRUE(control->m_commandMap.isLocked(name)) << Narrow(name);
    }
    EXPECT_EQ(calls("sheets.1.setPendingTool"), (std::vector<std::string>{"sheets.1.setPendingTool 0"}));
}

TEST_F(Showing, BeginDrawOfReasonTwoCarriesTheRectangle)
{
    struct RectSink : OvViewerEventSink {
        double c[4] = {};
        // Differs from any reason sent here, so an event that is not heard shows up in the check.
        LONG reason = -1;
        HRESULT OnBeginDraw(LONG r, IUnknown* rect) override
        {
            reason = r;
            KVTComPtr<IOvRect> box;
            // The coordinates are fetched during the event, as the rectangle is not kept beyond
            // it.
            if (rect != nullptr && SUCCEEDED(rect->QueryInterface(IID_IOvRect, box.outVoid())))
                box->Coordinates(&c[0], &c[1], &c[2], &c[3]);
            return S_OK;
        }
    };
    auto* sink = KVTComObject<IOvViewerEvents>::Create<RectSink>();
    KVTComPtr<IConnectionPoint> point;
    control->FindConnectionPoint(IID_IOvViewerEvents, point.out());
    DWORD cookie = 0;
    point->Advise(static_cast<IOvViewerEvents*>(sink), &cookie);
    BeginDrawMessage draw(2, 1, 2, 3, 4);
    // The event is raised inside the handler, so the sink is read without pumping first.
    delete control->handle(draw);
    EXPECT_EQ(sink->reason, 2);
    // The rectangle answers in another order than the message was given: 1, 2, 3, 4 goes in and
    // comes back as 1, 4, 2, 3.
    EXPECT_EQ(std::vector<double>(sink->c, sink->c + 4), (std::vector<double>{1, 4, 2, 3}));
    EndDrawMessage end(2);
    delete control->handle(end);
    EXPECT_EQ(LinesStarting(events->lines(), L"EndDraw"), (Lines{L"EndDraw 2 vt19"}));
    point->Unadvise(cookie);
    sink->Release();
}

// ---- parameters ----

TEST_F(Showing, TheParameterKeysSetTheirProperties)
{
    add("S1", Sheet, 1);
    ASSERT_EQ(select(L"S1"), S_OK);
    settle();
    // Mixes valid values with edge cases: a negative number, one without digits, two spellings of
    // one key, Boolean words in different cases, and a word that is no Boolean.
    KVTBstr text(L"backcolor=255&papercolor=0&panincrement=-1&zoomincrement=abc&hyperlinktooltipvisible=OFF&"
                 L"hyperlinktooltipsvisible=on&singleclickhyperlinks=YES&notifymissingfonts=maybe&"
                 L"hyperlinksenabled=No");
    // Set beforehand, so that the later check shows a given paper colour clearing it.
    control->m_paperColorAsPublished = VARIANT_TRUE;
    EXPECT_EQ(control->ApplyParameters(0, text), S_OK);
    EXPECT_EQ(control->m_backColor, 255u);
    EXPECT_EQ(control->m_paperColor, 0u);
    EXPECT_EQ(control->m_paperColorAsPublished, VARIANT_FALSE);
    EXPECT_EQ(recording(Sheet).paperColor, 0u); // the colour itself, no longer as published
    // Kept in 16 bits, so -1 becomes 65535.
    EXPECT_EQ(control->m_panIncrement, 65535);
    EXPECT_EQ(control->m_zoomIncrement, 43); // no digits: unchanged
    EXPECT_FALSE(control->m_hyperlinkTooltips); // the first spelling wins
    EXPECT_TRUE(control->m_singleClickHyperlinks);
    EXPECT_EQ(control->m_notifyMissingFonts, VARIANT_TRUE); // no Boolean word
    EXPECT_FALSE(control->m_hyperlinksEnabled);
    const auto section = calls("sheets.1.applySectionParameters");
    // The presenter gets the text as well, once, in addition to the control taking its own keys
    // from it.
    ASSERT_EQ(section.size(), 1u);
    EXPECT_EQ(section[0].rfind("sheets.1.applySectionParameters backcolor=255", 0), 0u);
}

TEST_F(Showing, ViewerParametersBeforeTheWindowAreKeptAndAnswered)
{
    // A second control without a window: there is nothing to switch yet, so its parameters can
    // only be stored.
    COvEnsembleViewer* fresh = MakeControl();
    KVTBstr text(L"page=S2\\descriptor.xml&toolbarvisible=false");
    EXPECT_EQ(fresh->put__ViewerParams(text), S_OK);
    KVTBstr back;
    EXPECT_EQ(fresh->get__ViewerParams(back.out()), S_OK);
    EXPECT_EQ(TextOf(back.get()), TextOf(text.get()));
    ASSERT_EQ(fresh->m_initialSectionRequest.vt, VT_BSTR);
    // The page becomes the initial request as written, with the descriptor suffix; finding the
    // section is left for later.
    EXPECT_EQ(TextOf(fresh->m_initialSectionRequest.bstrVal), L"S2\\descriptor.xml");
    // The history describes the live state at once.
    KVTBstr history;
    EXPECT_EQ(fresh->get__HistoryParams(history.out()), S_OK);
    // No section is shown, so the text starts with the first state key instead of a section key.
    EXPECT_EQ(TextOf(history.get()).rfind(L"markupsvisible=", 0), 0u);
    fresh->Release();
}

TEST_F(Showing, ViewerParametersWithAWindowSwitchOrApply)
{
    add("S1", Sheet, 1);
    add("S2", Sheet, 2);
    ASSERT_EQ(select(L"S1"), S_OK);
    settle();
    log.clear();
    // Names the section already shown, so no switch takes place and the rest is applied at once.
    KVTBstr same(L"section=S1&zoomincrement=9");
    EXPECT_EQ(control->put__ViewerParams(same), S_OK);
    EXPECT_EQ(control->m_currentSection, sections[0].get());
    EXPECT_EQ(control->m_zoomIncrement, 9);
    // The suffix is removed to find S2. The selection needs the loaded section, which is why it is
    // checked only after settling.
    KVTBstr page(L"page=S2\\descriptor.xml&select=o1");
    EXPECT_EQ(control->put__ViewerParams(page), S_OK);
    EXPECT_EQ(control->m_currentSection, sections[1].get());
    settle();
    EXPECT_EQ(calls("S2.findObjects"), (std::vector<std::string>{"S2.findObjects o1"}));
    // A resource without a section: the rest as if it were absent.
    KVTBstr resource(L"resource=x.png&zoomincrement=5");
    EXPECT_EQ(control->put__ViewerParams(resource), S_OK);
    EXPECT_EQ(control->m_zoomIncrement, 5);
}

TEST_F(Showing, BuildParametersWritesItsKeysInOrder)
{
    RecordingSection* section = add("S1", Sheet, 1);
    // The second entry has no equals sign and appears in none of the texts below.
    section->held().viewParameters = {KVTCore::KVTString(L"own=1"), KVTCore::KVTString(L"plain")};
    ASSERT_EQ(select(L"S1"), S_OK);
    settle();
    struct Case {
        std::int32_t mode;
        const wchar_t* text;
    } const cases[] = {
        {0, L"section=S1&markupsvisible=true&navbarvisible=true&notifymissingfonts=true&papervisible=true&"
            L"papercolor=16777215&toolbarvisible=true&userinterfaceenabled=true&view=0&own=1"},
        {1, L""},
        {2, L"own=1"},
        {3, L"view=0"},
        {4, L"section=S1&markupsvisible=true&navbarvisible=true&notifymissingfonts=true&papervisible=true&"
            L"papercolor=16777215&toolbarvisible=true&userinterfaceenabled=true"},
        {9, L""},
    };
    for (const Case& c : cases) {
        KVTBstr out;
        EXPECT_EQ(control->BuildParameters(c.mode, out.out()), S_OK) << c.mode;
        EXPECT_EQ(TextOf(out.get()), c.text) << c.mode;
    }
}

namespace {

// A package of one sheet, "S1", holding one resource.
void WriteSheetWithResource(const std::string& path, const std::string& href, const std::string& data)
{
    PackageSection sheet;
    sheet.name = "S1";
    PackageResource resource;
    resource.href = href;
    resource.data = data;
    sheet.resources.push_back(resource);
    PackageBuilder().section(sheet).write(path);
}

} // namespace

TEST_F(Showing, AResourceOpensOnlyWhenAllowedAndNamedPlainly)
{
    PackageScratch::ScratchFolder folder;
    WriteSheetWithResource(folder.file("r.kvt"), "S1\\logo.png", "PNGDATA");
    RecordingSection* section = add("S1", Sheet, 1);
    const std::string path = folder.file("r.kvt");
    // Points the recording section at the package just written, so that extraction can read real
    // bytes from it.
    section->setPackageAccess(KVTCore::KVTString(L""), KVTCore::KVTStringFromNativeName(path));
    ASSERT_EQ(select(L"S1"), S_OK);
    settle();
    KVTPlatform::ClearShellStarts();
    // Keeps the settings written below in memory, away from the registry of the machine running
    // the test.
    KVTPlatform::RegistryUseMemory();
    KVTBstr text(L"section=S1&resource=logo.png");
    auto allow = [](const wchar_t* value) {
        OvRegistryKey settings;
        ASSERT_EQ(OpenSettingsKey(settings, nullptr), 0);
        settings.SetStringValue(L"Embedded Resources", value);
    };
    // The call still succeeds when the setting denies the resource; the refusal shows only in
    // nothing being extracted or started.
    allow(L"Deny");
    EXPECT_EQ(control->put__ViewerParams(text), S_OK);
    EXPECT_TRUE(KVTPlatform::ShellStarts().empty());
    EXPECT_TRUE(calls("S1.extractResource").empty());
    allow(L"Allow Open");
    // A name that climbs out of its folder is turned down before extraction, although opening is
    // now allowed.
    KVTBstr climbing(L"section=S1&resource=a/../b");
    EXPECT_EQ(control->put__ViewerParams(climbing), S_OK);
    EXPECT_TRUE(calls("S1.extractResource").empty());
    // The same text as in the denied case, so the setting alone makes the difference.
    EXPECT_EQ(control->put__ViewerParams(text), S_OK);
    EXPECT_EQ(calls("S1.extractResource"), (std::vector<std::string>{"S1.extractResource S1\\logo.png"}));
    const auto starts = KVTPlatform::ShellStarts();
    ASSERT_EQ(starts.size(), 1u);
    // The extracted file is not started itself: Explorer is started with the file as its
    // parameter.
    EXPECT_EQ(starts[0].file, L"explorer.exe");
    EXPECT_EQ(starts[0].verb, L"open");
    ASSERT_EQ(section->held().extracted.size(), 1u);
    EXPECT_EQ(starts[0].parameters, section->held().extracted[0]);
    std::FILE* file = std::fopen(KVTPlatform::NativePath(section->held().extracted[0]).c_str(), "rb");
    ASSERT_NE(file, nullptr);
    char bytes[16] = {};
    // PNGDATA has 7 bytes. The zeroed buffer of 16 leaves a terminator behind them for the
    // comparison below.
    EXPECT_EQ(std::fread(bytes, 1, sizeof bytes, file), 7u);
    std::fclose(file);
    EXPECT_EQ(std::string(bytes), "PNGDATA");
}

TEST_F(Showing, AnExtractedResourceIsWholeOrEmpty)
{
    PackageScratch::ScratchFolder folder;
    WriteSheetWithResource(folder.file("big.kvt"), "S1\\big.bin", std::string(200000, 'x'));
    RecordingSection* section = add("S1", Sheet, 1);
    const std::string path = folder.file("big.kvt");
    section->setPackageAccess(KVTCore::KVTString(L""), KVTCore::KVTStringFromNativeName(path));
    // A file-size limit below the resource's size: the write fails part way
    // (as an error, not a signal) and no part of the resource is left.
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct rlimit low = saved;
    // Only the soft limit is lowered, which is what lets the process raise it again afterwards.
    // The resource has 200000 bytes, so writing stops at 65536.
    low.rlim_cur = 65536;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &low), 0);
    KVTCore::KVTString file;
    // The result is kept and examined only after the limit is back, since the limit holds for each
    // file the process writes, a test report included.
    const HRESULT hr = section->extractResource(KVTCore::KVTString(L"S1\\big.bin"), file);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    EXPECT_TRUE(FAILED(hr));
    ASSERT_EQ(section->held().extracted.size(), 1u);
    struct stat info {};
    // The file may have been removed or may be left empty; both count as leaving no part of the
    // resource.
    if (::stat(KVTPlatform::NativePath(section->held().extracted[0]).c_str(), &info) == 0) {
        EXPECT_EQ(info.st_size, 0);
    }
    ::unlink(KVTPlatform::NativePath(section->held().extracted[0]).c_str());

    // Without the limit it is written whole.
    ASSERT_EQ(section->extractResource(KVTCore::KVTString(L"S1\\big.bin"), file), S_OK);
    ASSERT_EQ(section->held().extracted.size(), 2u);
    ASSERT_EQ(::stat(KVTPlatform::NativePath(section->held().extracted[1]).c_str(), &info), 0);
    EXPECT_EQ(info.st_size, 200000);
    ::unlink(KVTPlatform::NativePath(section->held().extracted[1]).c_str());
}

TEST_F(Showing, ColorModeIsToldToEveryPresenter)
{
    EXPECT_EQ(control->put_ColorMode(2), S_OK);
    // Setting the same mode again is passed on again: there is no shortcut for an unchanged value.
    // The presenters are told although no section is shown.
    EXPECT_EQ(control->put_ColorMode(2), S_OK);
    EXPECT_EQ(calls("sheets.1.setColorMode"), (std::vector<std::string>{"sheets.1.setColorMode 2", "sheets.1.setColorMode 2"}));
    EXPECT_EQ(calls("models.1.setColorMode").size(), 2u);
    std::int32_t mode = 0;
    EXPECT_EQ(control->get_ColorMode(&mode), S_OK);
    EXPECT_EQ(mode, 2);
}

// ---- window messages ----

TEST_F(Showing, MenuCommandsTakeTheFocusAcceleratorsAndUnknownNumbersNot)
{
    SetFocus(frame);
    const MasterCommandMapEntry& zoom = command(L"ZOOMIN");
    // The high word of a WM_COMMAND is 0 for a menu and 1 for an accelerator, and that alone
    // separates the next two cases.
    const WPARAM menu = MAKEWPARAM(static_cast<WORD>(zoom.id), 0);
    // Starts at a value the handler would not give, so that the later check for 0 means something.
    LRESULT result = 7;
    // Disabled before a section loads: no handler, still the focus.
    EXPECT_FALSE(control->ProcessWindowMessage(window, WM_COMMAND, menu, 0, result));
    EXPECT_EQ(GetFocus(), window);
    SetFocus(frame);
    EXPECT_FALSE(control->ProcessWindowMessage(window, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(zoom.id), 1), 0, result));
    EXPECT_EQ(GetFocus(), frame);
    // A number no command has: it is declined and the focus stays with the frame.
    EXPECT_FALSE(control->ProcessWindowMessage(window, WM_COMMAND, MAKEWPARAM(61111, 0), 0, result));
    EXPECT_EQ(result, 0);
    EXPECT_EQ(GetFocus(), frame);
}

TEST_F(Showing, OnlyTheFirstDroppedFileOpensAndALongPathWhole)
{
    PackageScratch::ScratchFolder folder;
    // Parts below the system's name limit, 300 characters in all.
    const std::string inner = folder.file(std::string(200, 'd'));
    ASSERT_EQ(mkdir(inner.c_str(), 0700), 0);
    // Fills up to 300 characters with the separator counted, so the folder part must be shorter
    // than 299 or the subtraction would go below zero.
    const std::string longPath = inner + "/" + std::string(300 - inner.size() - 1, 'p');
    std::FILE* made = std::fopen(longPath.c_str(), "wb");
    ASSERT_NE(made, nullptr);
    std::fclose(made);
    ASSERT_EQ(longPath.size(), 300u);
    // The first 259 characters name another file, which must not open.
    std::FILE* decoy = std::fopen(longPath.substr(0, 259).c_str(), "wb");
    if (decoy != nullptr)
        std::fclose(decoy);
    const std::wstring wide = KVTPlatform::WidePath(longPath);
    // The control's own reference is kept and given back at the end.
    IOvKvtViewer* held = control->m_hostViewer;
    // Swapped in without counting a reference, so the old pointer has to be put back before the
    // control releases what it holds.
    control->m_hostViewer = host->viewer;
    host->viewer->calls.clear();
    HDROP drop = KVTPlatform::MakeDrop({wide, L"/tmp/second", L"/tmp/third"});
    LRESULT result = 1;
    EXPECT_TRUE(control->ProcessWindowMessage(window, WM_DROPFILES, reinterpret_cast<WPARAM>(drop), 0, result));
    EXPECT_EQ(result, 0);
    // A path cut at 259 characters would differ from this line, as would a second call for one of
    // the other two files.
    EXPECT_EQ(host->viewer->calls, (std::vector<std::wstring>{L"SourcePath " + wide}));
    EXPECT_EQ(KVTPlatform::OpenDrops(), 0u);
    // A missing file opens nothing; the drop is still released.
    drop = KVTPlatform::MakeDrop({L"/no/such/file"});
    EXPECT_FALSE(control->ProcessWindowMessage(window, WM_DROPFILES, reinterpret_cast<WPARAM>(drop), 0, result));
    EXPECT_EQ(host->viewer->calls.size(), 1u);
    EXPECT_EQ(KVTPlatform::OpenDrops(), 0u);
    control->m_hostViewer = held;
}

TEST_F(Showing, TheProgressTimerReportsAndRearmsBelowAHundred)
{
    // Time now moves only when the test advances it, so the timer can be checked without real
    // waiting.
    KVTPlatform::UseManualClock(true);
    control->m_sectionsToLoad = 10;
    control->m_sectionsMadeReady = 7;
    LRESULT result = 1;
    EXPECT_TRUE(control->ProcessWindowMessage(window, WM_TIMER, COvEnsembleViewer::ProgressTimer, 0, result));
    // Seven of ten sections are ready, which makes 70 percent.
    EXPECT_EQ(control->m_progressWords[0], 70);
    Pump();
    KVTPlatform::AdvanceClock(1000);
    MSG msg{};
    // Below a hundred the timer was set again and has come due after the second that was added.
    EXPECT_TRUE(PeekMessageW(&msg, window, WM_TIMER, WM_TIMER, PM_NOREMOVE));
    // The timer set by the first report is removed, so that the check after the next report can
    // only find one newly set.
    KillTimer(window, COvEnsembleViewer::ProgressTimer);
    control->m_sectionsMadeReady = 10;
    EXPECT_TRUE(control->ProcessWindowMessage(window, WM_TIMER, COvEnsembleViewer::ProgressTimer, 0, result));
    EXPECT_EQ(control->m_progressWords[0], 100);
    KVTPlatform::AdvanceClock(5000);
    // Nothing comes due within five seconds, so a report of 100 does not set the timer again.
    EXPECT_FALSE(PeekMessageW(&msg, window, WM_TIMER, WM_TIMER, PM_NOREMOVE));
    // No sections to load: 0, no division.
    control->m_sectionsToLoad = 0;
    EXPECT_TRUE(control->ProcessWindowMessage(window, WM_TIMER, COvEnsembleViewer::ProgressTimer, 0, result));
    EXPECT_EQ(control->m_progressWords[0], 0);
    KillTimer(window, COvEnsembleViewer::ProgressTimer);
    // The clock is shared beyond this test, so it is put back to real time.
    KVTPlatform::UseManualClock(false);
}

TEST_F(Showing, LosingTheFocusClosesPopupsOnlyWhenTheHostCannotTakeIt)
{
    events->lines().clear();
    SetFocus(nullptr);
    // The host answers that it could not deal with the lost focus, so the control has its popups
    // closed; with S_OK below it leaves them alone.
    host->focusLostAnswer = E_FAIL;
    LRESULT result = 1;
    EXPECT_TRUE(control->ProcessWindowMessage(window, WM_KILLFOCUS, 0, 0, result));
    Pump();
    EXPECT_EQ(heardLines(L"ExecuteCommandEx CLOSEPOPUPS").size(), 1u);
    host->focusLostAnswer = S_OK;
    events->lines().clear();
    EXPECT_TRUE(control->ProcessWindowMessage(window, WM_KILLFOCUS, 0, 0, result));
    Pump();
    EXPECT_TRUE(heardLines(L"ExecuteCommandEx CLOSEPOPUPS").empty());
}

TEST_F(Showing, SizeReachesEveryPresenterCursorAndColours)
{
    // Gives the sheets' presenter a window of its own, so that it is passed over when the size is
    // handed on.
    recording(Sheet).ownWindow = frame;
    LRESULT result = 1;
    // The low word is the width and the high word the height, which the presenter hears as
    // 300,200.
    EXPECT_TRUE(control->ProcessWindowMessage(window, WM_SIZE, 0, MAKELPARAM(300, 200), result));
    EXPECT_EQ(calls("models.1.resize"), (std::vector<std::string>{"models.1.resize 300,200"}));
    EXPECT_TRUE(calls("sheets.1.resize").empty()); // its own window got WM_SIZE
    recording(Sheet).ownWindow = nullptr;
    EXPECT_TRUE(control->ProcessWindowMessage(window, WM_SETCURSOR, 0, 0, result));
    // The message counts as handled although its result is 0.
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(control->ProcessWindowMessage(window, WM_SYSCOLORCHANGE, 0, 0, result));
    Pump();
    EXPECT_EQ(heardLines(L"UpdateUiItem SYSCOLORCHANGE"), (Lines{L"UpdateUiItem SYSCOLORCHANGE i4:0 i4:0"}));
}

namespace {
// A window procedure carries no object of the test's, so the counts are global and the test resets
// them before use.
int g_keysSeen = 0;
int g_acceleratorCommands = 0;
WNDPROC g_controlProcedure = nullptr;

// Stands in front of the control's procedure and counts key presses and the accelerator form of
// command 127, then passes each message on so that the control behaves as usual.
LRESULT CountingProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_KEYDOWN)
        ++g_keysSeen;
    if (message == WM_COMMAND && LOWORD(wParam) == 127 && HIWORD(wParam) == 1)
        ++g_acceleratorCommands;
    return CallWindowProcW(g_controlProcedure, window, message, wParam, lParam);
}
} // namespace

TEST_F(Showing, AnAcceleratorRunsItsCommandAndTheKeyReachesTheWindowOnce)
{
    g_keysSeen = g_acceleratorCommands = 0;
    // Replacing the procedure returns the old one, which the counting procedure needs in order to
    // pass messages on.
    g_controlProcedure = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CountingProcedure)));
    MSG f1{window, WM_KEYDOWN, VK_F1, 0, 0, {}};
    // The key is both turned into its command and dispatched to the window. During that dispatch
    // the control is asked to translate it again and must decline, or the command would run twice.
    EXPECT_EQ(control->TranslateAccelerator(&f1), S_OK);
    EXPECT_EQ(g_acceleratorCommands, 1);
    EXPECT_EQ(g_keysSeen, 1); // dispatched once; the nested translation declined
    EXPECT_TRUE(control->m_acceleratorTranslated);
    EXPECT_FALSE(control->m_acceleratorReentrancy);
    MSG other{window, WM_KEYDOWN, 'Q', 0, 0, {}};
    EXPECT_EQ(control->TranslateAccelerator(&other), S_FALSE);
    // With the flag set by hand, the same key that worked above is declined, and the command count
    // below stays at 1.
    control->m_acceleratorReentrancy = true;
    EXPECT_EQ(control->TranslateAccelerator(&f1), S_FALSE);
    control->m_acceleratorReentrancy = false;
    EXPECT_EQ(g_acceleratorCommands, 1);
    // The control's own procedure is back before the fixture destroys the window.
    SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(g_controlProcedure));
}

TEST_F(Showing, ADrawnSheetShowsItsBandAndPaper)
{
    RecordingSection* section = add("S1", Sheet, 1, L"Plan");
    ASSERT_EQ(select(L"S1"), S_OK);
    settle();
    const std::string path = KVTTest::PictureFolder() + "/showing-sheet.png";
    // Draws the window into a file that is then read back, so real pixels are compared rather than
    // recorded calls.
    ASSERT_TRUE(KVTPlatform::WriteWindowPng(window, KVTPlatform::WidePath(path).c_str()));
    const KVTTest::PngPixels picture = KVTTest::ReadPng(path);
    ASSERT_TRUE(picture.ok());
    EXPECT_EQ(picture.at(1, 1), 0x787878u);
    // The middle, two thirds of the way down, lies well inside the paper, which starts out white.
    EXPECT_EQ(picture.at(picture.width / 2, picture.height * 2 / 3), 0xFFFFFFu);
    (void)section;
    // The paper colour told, once no longer as published.
    KVTBstr colour(L"papercolor=255");
    control->ApplyParameters(0, colour);
    ASSERT_TRUE(KVTPlatform::WriteWindowPng(window, KVTPlatform::WidePath(path).c_str()));
    // A colour value keeps red in its lowest byte, so 255 is pure red, while the picture's pixel
    // has red in the highest of its three bytes: 0xFF0000.
    EXPECT_EQ(KVTTest::ReadPng(path).at(picture.width / 2, picture.height * 2 / 3), 0xFF0000u);
}
