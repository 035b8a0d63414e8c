// The markups processor: the tree of markups in order, following the
// presenters' reports and the selection, and picks turned into navigation.

#include "EnsembleViewer/ui/framework/MarkupsProcessor.h"
#include "EnsembleViewer/shell/SiblingStandIns.h"
#include "EnsembleViewer/shell/UrlParameters.h"
#include "EnsembleViewer/shell/commands/ViewerState.h"
#include "EnsembleViewer/ui/observer/ObjectObserver.h"

#include "tests/support/TestViewer.h"
#include "tests/ui/support/PropertyFixtures.h"

#include <gtest/gtest.h>

#include <functional>
#include <utility>

using namespace KVTTest;
using ObjectFramework::ObjectHandle;

namespace {

// What the processor sends, in order.
struct Heard : UiTreeReplaceMessage::Handler,
               UiTreeRedrawMessage::Handler,
               UiTreeEnsureNodeVisibleMessage::Handler,
               ObjectsPickedMessage::Handler,
               NotifyAnimationMessage::Handler,
               MarkupDeleteRequestMessage::Handler {
    using Response = KVTApplicationFramework::KVTAppMessage::Response;
    // A null root gets a word of its own, so a test can tell a tree that was taken away from one
    // that was replaced.
    Response* handle(UiTreeReplaceMessage& m) override { return note(m.root() != nullptr ? "tree" : "tree(null)"); }
    Response* handle(UiTreeRedrawMessage&) override { return note("redraw"); }
    Response* handle(UiTreeEnsureNodeVisibleMessage& m) override
    {
        // Kept for comparison with a row only; the probe does not own the node, and the next
        // message of this kind overwrites it.
        visible = m.node();
        return note("visible");
    }
    Response* handle(ObjectsPickedMessage& m) override
    {
        // Copied into the probe, so a test can compare the set once the dispatch is over; a null
        // set is kept as an empty one. Each pick replaces the one before.
        picked = m.objects() != nullptr ? *m.objects() : ObjectFramework::ObjectHandleSet();
        return note("picked");
    }
    Response* handle(NotifyAnimationMessage& m) override { return note(("animation " + std::to_string(m.state())).c_str()); }
    Response* handle(MarkupDeleteRequestMessage&) override { return note("delete-request"); }
    // Every handler ends here, so seen holds one entry for each message heard, in the order of
    // arrival across all the message types. The answer is a null response throughout.
    Response* note(const char* what)
    {
        seen.emplace_back(what);
        return nullptr;
    }
    // Heard is a handler several times over, once for each message type, and each cast names the
    // one meant. The fixture calls this again to unregister, so both calls must yield the same
    // pointers.
    std::vector<KVTApplicationFramework::KVTAppMessage::Handler*> handlers()
    {
        return {static_cast<UiTreeReplaceMessage::Handler*>(this), static_cast<UiTreeRedrawMessage::Handler*>(this),
                static_cast<UiTreeEnsureNodeVisibleMessage::Handler*>(this),
                static_cast<ObjectsPickedMessage::Handler*>(this), static_cast<NotifyAnimationMessage::Handler*>(this),
                static_cast<MarkupDeleteRequestMessage::Handler*>(this)};
    }
    std::vector<std::string> seen;
    OvUiTreeNode* visible = nullptr;
    ObjectFramework::ObjectHandleSet picked;
};

// Each record is a name, a value and a category. Only the view has a category, "hidden"; the other
// texts have an empty one. A test that gives no modification time gets 12:00, whatever the
// creation time is.
std::vector<PropertyRecord> MarkupRecords(const std::string& created, const std::string& label,
                                  const std::string& modified = "2006-11-09T12:00:00.000",
                                  const std::string& status = "For Review")
{
    return {{"Created", created, ""}, {"Label", label, ""},    {"Modified", modified, ""},
            {"Status", status, ""},   {"Author", "ann", ""},   {"_view", "V", "hidden"}};
}

// At("10:00") gives "2006-11-09T10:00:00.000", a time without an offset. At10 and At11 are the
// same texts in wide form, for comparing with what a row keeps.
std::string At(const std::string& time) { return "2006-11-09T" + time + ":00.000"; }
std::wstring At10() { return L"2006-11-09T10:00:00.000"; }
std::wstring At11() { return L"2006-11-09T11:00:00.000"; }

// A processor wired to a viewer, two presenters, an observer and the mediator, with a probe
// listening on its dispatcher. The viewer gets plain pointers to all of these, so the fixture owns
// them and must keep them alive until the processor is gone.
struct MarkupTree {
    // Sections S1 to S3 of the plot orders given.
    explicit MarkupTree(std::vector<double> orders = {0, 0, 0})
        : viewer(KVTComObject<IOvEnsembleViewer>::Create<TestViewer>())
    {
        // Everything the viewer offers is filled in before setViewer: the processor connects
        // itself at that call, and with a document already ready it would even build its tree
        // there.
        viewer->mediatorList.push_back(&mediator);
        viewer->observer = &observer;
        // Ids count from one: the first order given belongs to S1, the second to S2. The default
        // title holds a line break, as in "Sheet\n" followed by the section's link text.
        for (std::size_t i = 0; i < orders.size(); ++i) {
            const std::string id = "S" + std::to_string(i + 1);
            auto made = std::make_unique<RecordingSection>(log, id, KVTCore::KVTString(L"com.orvane.kvt.lamina"),
                                                           orders[i]);
            made->title = KVTCore::KVTString((std::wstring(L"Sheet\n") + made->script()->hrefText()).c_str());
            // The viewer keeps the bare pointer while ownership moves to the fixture's list on the
            // next line; moving the unique_ptr leaves the section where it is, so the pointer
            // stays good.
            viewer->sections.push_back(made.get());
            sections.push_back(std::move(made));
        }
        // S1 is the current section, which decides whether a pick navigates to a section or just
        // to a view.
        viewer->sectionObject = sections[0]->script();
        viewer->presenters[L"com.orvane.kvt.lamina"] = &sheets;
        viewer->presenters[L"com.orvane.kvt.corpus"] = &models;
        models.kind = KVTCore::KVTString(L"com.orvane.kvt.corpus");
        processor = std::make_unique<MarkupsProcessorImpl>();
        processor->setViewer(static_cast<IEnsembleViewer*>(viewer));
        // The probe joins after setViewer, hence behind the observer: when a pick reaches the
        // probe, the observer has already turned it into a selection.
        for (auto* handler : heard.handlers())
            processor->dispatcher().registerMessageHandler(handler);
    }
    // The probe's handlers leave first, then the processor goes, then the viewer's reference. The
    // processor clears the mediator's root and the presenters' dispatcher as it ends, so all of
    // them must still exist; as members they are destroyed only after this body.
    ~MarkupTree()
    {
        // A test may have destroyed the processor itself and must then have unregistered the probe
        // beforehand.
        if (processor)
            for (auto* handler : heard.handlers())
                processor->dispatcher().unregisterMessageHandler(handler);
        processor.reset();
        viewer->Release();
    }
    // The object is stored in the fixture so that its handle stays valid to the end of the test.
    // The nodes are graphics nodes separated by blanks: "12" is one, "12 13" are two. The last
    // argument, R, comes back in the select part of a link.
    ObjectHandle add(const std::vector<PropertyRecord>& records, const std::string& nodes = "1")
    {
        objects.push_back(std::make_unique<PropertyObject>(records, nodes, L"R"));
        return objects.back()->handle();
    }
    // Gives an empty list both for a section without a row and for a row without children, so a
    // test that needs the difference has to look at sectionRows or sectionOrder. A null label is
    // given as an empty text.
    std::vector<std::wstring> labels(const char* section)
    {
        std::vector<std::wstring> out;
        auto at = processor->sectionRows().find(KVTCore::KVTString(section));
        if (at != processor->sectionRows().end())
            for (OvUiTreeNode* row : at->second->children())
                out.emplace_back(row->label() != nullptr ? row->label() : L"");
        return out;
    }
    // Reads the tree itself and not the map of sections, so the order is the one shown. The cast
    // is unchecked: it relies on the root having section rows as its only children. Without a root
    // the list is empty.
    std::vector<std::wstring> sectionOrder()
    {
        std::vector<std::wstring> out;
        if (processor->root() != nullptr)
            for (OvUiTreeNode* row : processor->root()->children())
                out.push_back(OvStringText(static_cast<OvUiMarkupSectionNode*>(row)->section()));
        return out;
    }
    // Uses at, so asking for a markup without a row throws and fails the test instead of adding an
    // entry to the map.
    OvUiMarkupChildNode* row(ObjectHandle markup) { return processor->markupRows().at(markup); }
    // Speaks in the observer's place: changed holds the objects just selected or deselected, as on
    // tells, and all holds the whole selection afterwards. The message takes pointers to the two
    // local sets, which is enough because the dispatch ends before they do.
    void select(bool on, std::initializer_list<ObjectHandle> changed, std::initializer_list<ObjectHandle> all)
    {
        ObjectFramework::ObjectHandleSet objects(changed), selection(all);
        ObjectsSelectionChangedMessage message(on, &objects, &selection, 0, false);
        DispatchToHandlers(message, observer.dispatcher());
    }
    // Declared first, so the apartment and the zone are in place before any other member is built
    // and are still there when the last of them is destroyed.
    Apartment apartment;
    Zone zone{60};
    // Must stand ahead of the presenters, whose initialisers are given it, and outlast them and
    // the sections.
    OvCallLog log;
    std::vector<std::unique_ptr<RecordingSection>> sections;
    std::vector<std::unique_ptr<PropertyObject>> objects;
    ObjectFramework::ObjectObserverImpl observer;
    RecordingPresenter sheets{log, "sheets"};
    RecordingPresenter models{log, "models"};
    MarkupsMediator mediator;
    // A counted reference taken by Create and given back by the Release in the destructor, not by
    // a smart pointer.
    TestViewer* viewer;
    std::unique_ptr<MarkupsProcessorImpl> processor;
    Heard heard;
};

} // namespace

// Markups are reported one at a time, so every case tests insertion among the rows already there.
// Creation decides first, then label, then modification.
TEST(MarkupsProcessor, MarkupsOfASectionKeepTheirOrder)
{
    struct Case {
        const char* name;
        std::vector<std::vector<PropertyRecord>> markups;
        std::vector<std::wstring> order;
    };
    // The two offsets name one instant: 10:00 at +05:30 is 04:30 UTC. Comparing the texts would
    // put z or y by their digits; as instants they are equal, and the labels decide. In the last
    // case the carriage return and the line feed become one blank each, and the blank and tab at
    // the end are cut, which leaves "two  lines" with two blanks.
    const std::vector<Case> cases{
        {"by creation",
         {MarkupRecords(At("10:00"), "10"), MarkupRecords(At("09:00"), "09"), MarkupRecords(At("11:00"), "11")},
         {L"09", L"10", L"11"}},
        {"equal creation: by label", {MarkupRecords(At("10:00"), "b"), MarkupRecords(At("10:00"), "a")}, {L"a", L"b"}},
        {"equal label: by modification",
         {MarkupRecords(At("10:00"), "m", At("12:00")), MarkupRecords(At("10:00"), "m", At("11:00"))},
         {L"m", L"m"}},
        {"an invalid creation after the valid", {MarkupRecords("yesterday", "late"), MarkupRecords(At("09:00"), "09")},
         {L"09", L"late"}},
        {"one instant in two offsets: by label",
         {MarkupRecords("2006-11-09T10:00:00.000+05:30", "z"), MarkupRecords("2006-11-09T04:30:00.000Z", "y")},
         {L"y", L"z"}},
        {"a label on one line",
         {MarkupRecords(At("10:00"), "two\r\nlines \t")},
         {L"two  lines"}},
    };
    for (const Case& c : cases) {
        MarkupTree t;
        std::vector<ObjectHandle> handles;
        for (const auto& records : c.markups) {
            handles.push_back(t.add(records));
            EXPECT_EQ(t.processor->markupCreated(handles.back(), KVTCore::KVTString(L"S1")), S_OK) << c.name;
        }
        EXPECT_EQ(t.labels("S1"), c.order) << c.name;
        EXPECT_TRUE(t.processor->consistent()) << c.name;
        // Exactly the last row may carry the LastChild flag. With 10, 09, 11 the flag has to stay
        // on 10 when 09 goes in ahead of it, and then move to 11.
        const auto& rows = t.processor->sectionRows().at(KVTCore::KVTString(L"S1"))->children();
        for (std::size_t i = 0; i < rows.size(); ++i)
            EXPECT_EQ((rows[i]->flags() & OvUiTreeNode::LastChild) != 0, i + 1 == rows.size()) << c.name;
        // Both labels are "m", so the list compared above cannot show the order. The kept
        // modification text can: the markup of 11:00, reported second, has to be the first row.
        if (std::string(c.name) == "equal label: by modification") {
            EXPECT_EQ(OvStringText(static_cast<OvUiMarkupChildNode*>(rows[0])->modified), L"2006-11-09T11:00:00.000");
        }
    }
}

TEST(MarkupsProcessor, ARowTakesItsTextsByNameAndCategory)
{
    // Properties come in key order, category first: the shown texts are the
    // last of their names (the view only of the hidden category), the kept
    // ones the first of their names without a category.
    struct Case {
        const char* name;
        std::vector<PropertyRecord> records;
        std::wstring label, rawLabel, created, modified, view;
        // Stays 0 for a markup without a Status record; "Done" is 3 in these cases.
        std::int32_t status;
    };
    // The empty category sorts ahead of the named ones. For the labels "plain" and "noted" that
    // means the plain one is read first and kept as the raw label, while "noted" is read last and
    // shown. Likewise "Done" of the notes comes after "Question" and wins. Of three views only the
    // hidden one counts, though "shown" sorts behind it.
    const std::vector<Case> cases{
        {"plain", MarkupRecords(At("10:00"), "a", At("11:00"), "Done"), L"a", L"a", At10(), At11(), L"V", 3},
        {"a label of a category is shown, the plain one kept",
         {{"Label", "plain", ""}, {"Label", "noted", "notes"}},
         L"noted", L"plain", L"", L"", L"", 0},
        {"a view of another category is no view",
         {{"_view", "X", ""}, {"_view", "Y", "shown"}, {"Label", "l", ""}},
         L"l", L"l", L"", L"", L"", 0},
        {"the hidden view among others",
         {{"_view", "X", ""}, {"_view", "V", "hidden"}, {"_view", "Z", "shown"}},
         L"", L"", L"", L"", L"V", 0},
        {"times of a category are not kept",
         {{"Created", At("10:00"), "notes"}, {"Modified", At("11:00"), "notes"}, {"Label", "l", ""}},
         L"l", L"l", L"", L"", L"", 0},
        {"the last status of any category",
         {{"Status", "Question", ""}, {"Status", "Done", "notes"}},
         L"", L"", L"", L"", L"", 3},
    };
    for (const Case& c : cases) {
        MarkupTree t;
        const ObjectHandle markup = t.add(c.records);
        ASSERT_EQ(t.processor->markupCreated(markup, KVTCore::KVTString(L"S1")), S_OK) << c.name;
        OvUiMarkupChildNode* row = t.row(markup);
        // A null label counts as an empty one here, as for the case that has no Label record.
        EXPECT_EQ(std::wstring(row->label() != nullptr ? row->label() : L""), c.label) << c.name;
        EXPECT_EQ(OvStringText(row->rawLabel), c.rawLabel) << c.name;
        EXPECT_EQ(OvStringText(row->created), c.created) << c.name;
        EXPECT_EQ(OvStringText(row->modified), c.modified) << c.name;
        // Text and parsed time go together in these cases because every time kept is a readable
        // one; a time under a category leaves both empty.
        EXPECT_EQ(row->createdAt.has_value(), !c.created.empty()) << c.name;
        EXPECT_EQ(row->modifiedAt.has_value(), !c.modified.empty()) << c.name;
        EXPECT_EQ(OvStringText(row->view), c.view) << c.name;
        EXPECT_EQ(row->status, c.status) << c.name;
    }
}

// Follows one tree through creation, modification, deletion, renaming and unloading. The steps
// build on each other: each one starts from the rows the last one left, so a step moved or removed
// changes what the later ones expect.
TEST(MarkupsProcessor, SectionsAndRowsFollowThePresenters)
{
    // Plot orders 1, 2 and 3; the section of order 2 comes last.
    MarkupTree t({1, 2, 3});
    RecordingSection* s1 = t.sections[0].get();
    // Set before the first markup arrives, since the section's row is made with that markup and
    // takes its label then. The two line break characters become two blanks and the blank at the
    // end is cut: "First  sheet".
    s1->title = KVTCore::KVTString(L"First\r\nsheet ");
    const ObjectHandle a = t.add(MarkupRecords(At("10:00"), "a"));
    const ObjectHandle b = t.add(MarkupRecords(At("11:00"), "b"));
    const ObjectHandle c = t.add(MarkupRecords(At("12:00"), "c"));
    // The presenters' messages reach the processor.
    t.sheets.reportMarkup(RecordingPresenter::MarkupReport::Created, a, KVTCore::KVTString(L"S1"));
    // Reported by the presenter of the other content type, although S3 is a lamina section like
    // the rest: the row goes by the section id in the report, not by who sent it.
    t.models.reportMarkup(RecordingPresenter::MarkupReport::Created, b, KVTCore::KVTString(L"S3"));
    t.sheets.reportMarkup(RecordingPresenter::MarkupReport::Created, c, KVTCore::KVTString(L"S2"));
    // S2 was reported last but stands in the middle, as its order 2 lies between 1 and 3.
    EXPECT_EQ(t.sectionOrder(), (std::vector<std::wstring>{L"S1", L"S2", L"S3"}));
    EXPECT_EQ(std::wstring(t.processor->sectionRows().at(KVTCore::KVTString(L"S1"))->label()), L"First  sheet");
    EXPECT_EQ(t.mediator.root(), t.processor->root());
    // One replace for each markup placed, as these come outside a build.
    EXPECT_EQ(t.heard.seen, (std::vector<std::string>{"tree", "tree", "tree"}));
    EXPECT_TRUE(t.processor->consistent());

    // Refused, ignored and repeated messages change nothing and send nothing.
    t.heard.seen.clear();
    // A zero handle and an empty section id are errors; a markup that already has its row is
    // merely S_FALSE.
    EXPECT_EQ(t.processor->markupCreated(0, KVTCore::KVTString(L"S1")), E_INVALIDARG);
    EXPECT_EQ(t.processor->markupDeleted(a, KVTCore::KVTString()), E_INVALIDARG);
    EXPECT_EQ(t.processor->markupCreated(a, KVTCore::KVTString(L"S1")), S_FALSE);
    // While the viewer is aborting, reports are answered with S_FALSE and dropped. The markup x
    // gets no row, which is why three rows are counted further down.
    t.viewer->state.set(OvViewerAborting);
    EXPECT_EQ(t.processor->markupDeleted(a, KVTCore::KVTString(L"S1")), S_FALSE);
    EXPECT_EQ(t.processor->markupCreated(t.add(MarkupRecords(At("09:00"), "x")), KVTCore::KVTString(L"S1")),
              S_FALSE);
    t.viewer->state.clear(OvViewerAborting);
    // When the viewer's state cannot be read the error is passed on, and the row stays untouched.
    t.viewer->failState = true;
    EXPECT_EQ(t.processor->markupModified(a, KVTCore::KVTString(L"S1")), E_FAIL);
    t.viewer->failState = false;
    EXPECT_TRUE(t.heard.seen.empty());
    EXPECT_EQ(t.processor->markupRows().size(), 3u);

    // A modified markup keeps its place and flags, though it would sort
    // elsewhere now.
    const ObjectHandle d = t.add(MarkupRecords(At("13:00"), "d"));
    ASSERT_EQ(t.processor->markupCreated(d, KVTCore::KVTString(L"S1")), S_OK);
    // Set by hand, to show that the row's flags outlive the modification. The row is looked up
    // again for each check, so the test does not depend on the processor keeping the same node.
    t.row(a)->flags() |= OvUiTreeNode::Selected;
    const std::uint32_t flags = t.row(a)->flags();
    EXPECT_EQ(t.processor->markupModified(a, KVTCore::KVTString(L"S1")), S_OK);
    EXPECT_EQ(t.labels("S1"), (std::vector<std::wstring>{L"a", L"d"}));
    EXPECT_EQ(t.row(a)->flags(), flags);
    EXPECT_TRUE(t.processor->consistent());

    // A modified markup without a row in its section is placed as if
    // created: map and tree stay equal, and it can be deleted.
    EXPECT_EQ(t.processor->markupModified(c, KVTCore::KVTString(L"S1")), S_OK);
    // The markup c had its row in S2. Reported as modified in S1 it moves there and is sorted by
    // its creation time: 12:00 lies between a at 10:00 and d at 13:00. S2 has no markup left and
    // loses its row.
    EXPECT_EQ(t.labels("S1"), (std::vector<std::wstring>{L"a", L"c", L"d"}));
    EXPECT_EQ(t.sectionOrder(), (std::vector<std::wstring>{L"S1", L"S3"})) << "its old section emptied";
    EXPECT_TRUE(t.processor->consistent());

    // Deleting the last markup of the last section moves the flag.
    t.heard.seen.clear();
    // b was the only markup of S3, so the section's row goes with it, and S1, now the only
    // section, has to take over the LastChild flag.
    EXPECT_EQ(t.processor->markupDeleted(b, KVTCore::KVTString(L"S3")), S_OK);
    EXPECT_EQ(t.sectionOrder(), std::vector<std::wstring>{L"S1"});
    EXPECT_NE(t.processor->root()->children()[0]->flags() & OvUiTreeNode::LastChild, 0u);
    // The second deletion finds no row. It sends nothing, so the single "tree" below belongs to
    // the first.
    EXPECT_EQ(t.processor->markupDeleted(b, KVTCore::KVTString(L"S3")), S_FALSE);
    EXPECT_EQ(t.heard.seen, std::vector<std::string>{"tree"});
    EXPECT_TRUE(t.processor->consistent());

    // Renaming keeps the text as given; deleting a section takes its rows.
    t.heard.seen.clear();
    s1->script()->title = L"New\ntitle";
    t.viewer->sectionUpdate(L"RENAME", s1->script());
    // The line break survives here, whereas the same kind of title was put on one line when the
    // row was first made.
    EXPECT_EQ(std::wstring(t.processor->sectionRows().at(KVTCore::KVTString(L"S1"))->label()), L"New\ntitle");
    t.viewer->sectionUpdate(L"DELETE", s1->script());
    EXPECT_TRUE(t.processor->markupRows().empty());
    EXPECT_TRUE(t.processor->sectionRows().empty());
    // The rename only needs a redraw. The deletion sends one replace for all the rows of the
    // section together, and its root is not null even though no section is left.
    EXPECT_EQ(t.heard.seen, (std::vector<std::string>{"redraw", "tree"}));
    EXPECT_TRUE(t.processor->consistent());

    // Unloading the document clears the tree; the pane hears null.
    ASSERT_EQ(t.processor->markupCreated(a, KVTCore::KVTString(L"S2")), S_OK);
    // a could be created anew because the deletion of S1 had taken its row out of the map; the
    // message of that step is dropped here.
    t.heard.seen.clear();
    t.viewer->unload(L"DOCUMENT");
    EXPECT_EQ(t.processor->root(), nullptr);
    EXPECT_EQ(t.mediator.root(), nullptr);
    EXPECT_EQ(t.heard.seen, std::vector<std::string>{"tree(null)"});
}

TEST(MarkupsProcessor, ATreeLeftAtDestructionIsClearedAndThePaneLetsGo)
{
    MarkupTree t;
    ASSERT_EQ(t.processor->markupCreated(t.add(MarkupRecords(At("10:00"), "a")), KVTCore::KVTString(L"S1")), S_OK);
    ASSERT_NE(t.mediator.root(), nullptr);
    // The probe has to leave while the dispatcher still exists. The fixture's destructor then
    // finds no processor and does not unregister a second time.
    for (auto* handler : t.heard.handlers())
        t.processor->dispatcher().unregisterMessageHandler(handler);
    // Shows that setViewer had connected the presenter; without this the null pointer checked
    // after the destruction would prove nothing.
    EXPECT_EQ(t.sheets.markupsDispatcher, &t.processor->dispatcher());
    t.processor.reset();
    EXPECT_EQ(t.mediator.root(), nullptr);
    EXPECT_EQ(t.sheets.markupsDispatcher, nullptr) << "the sheets let go of the processor";
}

TEST(MarkupsProcessor, TheWholeTreeIsBuiltFromTheSectionsOnceADocumentIsReady)
{
    MarkupTree t;
    // S1 is left without a list, and the build passes over it without making a row.
    t.sections[1]->hasMarkupList = true;
    // Listed in the wrong order on purpose: the build sorts by creation, so the markup of 10:00
    // comes ahead of the one of 11:00.
    t.sections[1]->held().markups = {t.add(MarkupRecords(At("11:00"), "late")), t.add(MarkupRecords(At("10:00"), "early"))};
    t.sections[2]->hasMarkupList = true;
    t.sections[2]->held().markups = {t.add(MarkupRecords(At("10:00"), "third"))};
    t.viewer->endLoad(L"DOCUMENT");
    EXPECT_EQ(t.labels("S2"), (std::vector<std::wstring>{L"early", L"late"}));
    EXPECT_EQ(t.labels("S3"), std::vector<std::wstring>{L"third"});
    EXPECT_EQ(t.heard.seen, std::vector<std::string>{"tree"}) << "one replace for the whole build";

    // A section whose list cannot be read ends the walk.
    t.viewer->unload(L"DOCUMENT");
    // S2 is read before S3, so its failure also keeps the markup "third" of S3 out of the tree; no
    // rows are left at all.
    t.sections[1]->markupsAnswer = E_FAIL;
    t.viewer->endLoad(L"DOCUMENT");
    EXPECT_TRUE(t.processor->markupRows().empty());

    // A processor handed a viewer whose document is ready builds at once.
    t.sections[1]->markupsAnswer = S_OK;
    // The state is set without an endLoad, so the only thing that can start the build is setViewer
    // itself.
    t.viewer->state.set(OvViewerDocumentReady);
    // Declared after the fixture and therefore destroyed before it, while the viewer and the
    // presenters it is connected to still exist.
    MarkupsProcessorImpl second;
    second.setViewer(static_cast<IEnsembleViewer*>(t.viewer));
    EXPECT_EQ(second.markupRows().size(), 3u);
    // Unloading the viewer empties the tree just as unloading the document does.
    t.viewer->unload(L"VIEWER");
    EXPECT_TRUE(second.markupRows().empty());
}

TEST(MarkupsProcessor, ABuildPlacesEachSectionAfterTheLastOfASmallerPlotOrder)
{
    // The viewer's order S1, S2, ...; a section goes after the last row of
    // a smaller plot order, so before rows of its own order. Then S9, of
    // order 2, is placed after the build.
    struct Case {
        std::vector<double> orders;
        std::vector<std::wstring> built, withLate;
    };
    // The first case step by step: S1 of order 3 stands alone; S2 of 1 has nothing smaller and
    // goes to the front; S3 of 2 goes after S2; S4 of 1 goes to the front, ahead of S2; S5 of 0
    // goes to the front again. S9 of order 2 then follows S2, the last row of a smaller order, and
    // so stands before S3, which has the same order.
    const std::vector<Case> cases{
        {{3, 1, 2, 1, 0}, {L"S5", L"S4", L"S2", L"S3", L"S1"}, {L"S5", L"S4", L"S2", L"S9", L"S3", L"S1"}},
        {{2, 2, 1}, {L"S3", L"S2", L"S1"}, {L"S3", L"S9", L"S2", L"S1"}},
        {{0, 1, 2, 3}, {L"S1", L"S2", L"S3", L"S4"}, {L"S1", L"S2", L"S9", L"S3", L"S4"}},
        {{1, 3, 2, 4, 0, 2},
         {L"S5", L"S1", L"S6", L"S3", L"S2", L"S4"},
         {L"S5", L"S1", L"S9", L"S6", L"S3", L"S2", L"S4"}},
    };
    for (const Case& c : cases) {
        MarkupTree t(c.orders);
        // A section gets a row only with its first markup, so every section needs one to show up
        // in the order.
        for (auto& section : t.sections) {
            section->hasMarkupList = true;
            section->held().markups = {t.add(MarkupRecords(At("10:00"), "m"))};
        }
        t.viewer->endLoad(L"DOCUMENT");
        EXPECT_EQ(t.sectionOrder(), c.built);
        EXPECT_TRUE(t.processor->consistent());
        // The viewer gets the pointer so that the section can be found by its id, and the fixture
        // takes ownership so that it outlives the processor.
        auto late = std::make_unique<RecordingSection>(t.log, "S9", KVTCore::KVTString(L"com.orvane.kvt.lamina"), 2);
        t.viewer->sections.push_back(late.get());
        t.sections.push_back(std::move(late));
        // A report outside a build places its section by the same rule as the build does.
        ASSERT_EQ(t.processor->markupCreated(t.add(MarkupRecords(At("10:00"), "n")), KVTCore::KVTString(L"S9")), S_OK);
        EXPECT_EQ(t.sectionOrder(), c.withLate);
        t.viewer->unload(L"VIEWER");
    }
}

TEST(MarkupsProcessor, EachPlacementOfABuildReadsThePlacedSectionsOrdersAfresh)
{
    // A section whose plot order answers `order`, or `failsOnce` at its next
    // reading; `asListed` runs as its markup list is read, in the build
    // between two placements.
    struct SteeredSection : RecordingSection {
        SteeredSection(OvCallLog& log, const char* id, double plotOrder)
            : RecordingSection(log, id, KVTCore::KVTString(L"com.orvane.kvt.lamina")), order(plotOrder)
        {
        }
        // The order is filled in even when the call fails, so a caller that did not look at the
        // result would still place by a good value and the test would notice. The exchange hands
        // out the failure and puts S_OK back in one step.
        HRESULT getOrder(double& answer) override
        {
            answer = order;
            return std::exchange(failsOnce, S_OK);
        }
        // The hook runs before the list is handed over, so its change is in force before the first
        // markup of this section is placed.
        HRESULT getMarkups(OvMarkupCollection*& list) override
        {
            if (asListed)
                asListed();
            return RecordingSection::getMarkups(list);
        }
        double order;
        HRESULT failsOnce = S_OK;
        std::function<void()> asListed;
    };
    // A (order 1), B (3) and C (2) in the viewer's order; C's markups are
    // listed after A and B are placed.
    struct Case {
        const char* name;
        std::function<void(SteeredSection& a)> asCListed;
        std::vector<std::wstring> order, cLabels;
    };
    // A and B stand as A, B with the orders 1 and 3. Once A answers 5, nothing is smaller than C's
    // 2, so C goes to the front; an order remembered as 1 would give A, C, B. In the second case
    // c1 is lost with the failed reading, and c2 finds A at 1 again and places C between A and B.
    const std::vector<Case> cases{
        // A's order changed to 5: C goes first, before A, no longer smaller.
        {"an order changed", [](SteeredSection& a) { a.order = 5; }, {L"C", L"A", L"B"}, {L"c1", L"c2"}},
        // A's order fails at C's first placement, which then places nothing
        // and drops its markup; the second markup places C.
        {"an order failing once",
         [](SteeredSection& a) { a.failsOnce = E_UNEXPECTED; },
         {L"A", L"C", L"B"},
         {L"c2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MarkupTree t;
        std::vector<std::unique_ptr<SteeredSection>> sections;
        // Each markup is labelled with its section's id, except for the first one of C, which is
        // c1.
        for (const auto& [id, order] : {std::pair{"A", 1.0}, std::pair{"B", 3.0}, std::pair{"C", 2.0}}) {
            sections.push_back(std::make_unique<SteeredSection>(t.log, id, order));
            sections.back()->hasMarkupList = true;
            sections.back()->held().markups = {t.add(MarkupRecords(At("10:00"), std::string(id) == "C" ? "c1" : id))};
        }
        const ObjectHandle second = t.add(MarkupRecords(At("11:00"), "c2"));
        // Created at 11:00, so it follows c1 in the row order and also in the list the build
        // walks.
        sections[2]->held().markups.push_back(second);
        SteeredSection& a = *sections[0];
        // Captures by reference; the hook runs within this pass of the loop, where both the case
        // and the section are alive.
        sections[2]->asListed = [&] { c.asCListed(a); };
        // The fixture's own sections are taken out, so that the build walks A, B and C alone.
        t.viewer->sections.clear();
        for (auto& section : sections)
            t.viewer->sections.push_back(section.get());
        t.viewer->endLoad(L"DOCUMENT");
        EXPECT_EQ(t.sectionOrder(), c.order);
        EXPECT_EQ(t.labels("C"), c.cLabels);
        EXPECT_TRUE(t.processor->consistent());
        // Outside a build the failure is the placement's answer, and nothing
        // is placed.
        sections[0]->failsOnce = E_UNEXPECTED;
        // S1 has to be known to the viewer before a markup can be reported in it. Its placement
        // reads the orders of the rows already there, meets the failure of A and returns it, where
        // the build had gone on to the next markup.
        t.viewer->sections.push_back(t.sections[0].get());
        EXPECT_EQ(t.processor->markupCreated(t.add(MarkupRecords(At("10:00"), "s")), KVTCore::KVTString(L"S1")),
                  E_UNEXPECTED);
        EXPECT_EQ(t.sectionOrder(), c.order);
        EXPECT_TRUE(t.processor->consistent());
        // These sections are declared after the fixture and are destroyed before it. The tree is
        // cleared and the viewer's list emptied first, so that neither keeps pointers to them.
        t.viewer->unload(L"VIEWER");
        t.viewer->sections.clear();
    }
}

TEST(MarkupsProcessor, SelectionIsMirroredOntoTheRows)
{
    MarkupTree t;
    const ObjectHandle a = t.add(MarkupRecords(At("10:00"), "a"));
    const ObjectHandle b = t.add(MarkupRecords(At("11:00"), "b"));
    // An ordinary object without a row; it counts in the selection but has nothing to flag.
    PropertyObject plain({{"Name", "Valve", ""}});
    t.processor->markupCreated(a, KVTCore::KVTString(L"S1"));
    t.processor->markupCreated(b, KVTCore::KVTString(L"S1"));
    t.heard.seen.clear();
    t.select(true, {a, b, plain.handle()}, {a, b, plain.handle()});
    EXPECT_NE(t.row(a)->flags() & OvUiTreeNode::Selected, 0u);
    EXPECT_NE(t.row(b)->flags() & OvUiTreeNode::Selected, 0u);
    EXPECT_EQ(t.heard.seen, std::vector<std::string>{"redraw"}) << "three selected: none made visible";
    t.heard.seen.clear();
    // Only b is left in the selection. A row is made visible when the whole selection is that one
    // markup, whatever the changed objects are, so b is shown although it was a that changed.
    t.select(false, {a, plain.handle()}, {b});
    EXPECT_EQ(t.row(a)->flags() & OvUiTreeNode::Selected, 0u);
    EXPECT_EQ(t.heard.seen, (std::vector<std::string>{"redraw", "visible"}));
    EXPECT_EQ(t.heard.visible, t.row(b));
    t.heard.seen.clear();
    // The single object selected is no markup and no row changes, so not even a redraw is sent.
    t.select(false, {plain.handle()}, {plain.handle()});
    EXPECT_TRUE(t.heard.seen.empty());
}

TEST(MarkupsProcessor, PicksNavigateToTheMarkupsSectionViewAndObject)
{
    MarkupTree t;
    // The three markups cover the cases of a link: one in the current section, one elsewhere with
    // a single graphics node, and one elsewhere with two.
    const ObjectHandle here = t.add(MarkupRecords(At("10:00"), "here"));
    const ObjectHandle there = t.add(MarkupRecords(At("10:00"), "there"), "12");
    const ObjectHandle spread = t.add(MarkupRecords(At("11:00"), "spread"), "12 13");
    t.processor->markupCreated(here, KVTCore::KVTString(L"S1"));
    t.processor->markupCreated(there, KVTCore::KVTString(L"S2"));
    t.processor->markupCreated(spread, KVTCore::KVTString(L"S2"));
    t.heard.seen.clear();

    // Nothing picked: the observer empties its selection.
    t.processor->processPicks();
    // The animation message goes out ahead of the pick, and it goes out even when nothing was
    // picked.
    EXPECT_EQ(t.heard.seen, (std::vector<std::string>{"animation 5", "picked"}));
    EXPECT_TRUE(t.heard.picked.empty());

    // Another section's markup: section, view and the one instance.
    t.heard.seen.clear();
    // Three entries, one of them repeated, must end in a single navigation, to the markup that
    // stands first.
    t.processor->pickSet() = {t.row(there), t.row(there), t.row(here)};
    t.processor->processPicks();
    ASSERT_EQ(t.viewer->navigations.size(), 1u);
    // A reference into the viewer's list: the next navigation adds to that list and may move its
    // texts, so the link is read to the end before anything else is activated.
    const std::wstring& link = t.viewer->navigations[0];
    ASSERT_EQ(link.substr(0, 1), L"?");
    const OvUrlParameters read = OvUrlParameters::Parse(link.substr(1));
    ASSERT_EQ(read.entries().size(), 3u);
    EXPECT_EQ(read.entries()[0], (std::pair<std::wstring, std::wstring>{L"section", L"S2"}));
    EXPECT_EQ(read.entries()[1], (std::pair<std::wstring, std::wstring>{L"view", L"V"}));
    // The select part joins the word instance, the R given by the fixture and the only graphics
    // node of the markup.
    EXPECT_EQ(read.entries()[2], (std::pair<std::wstring, std::wstring>{L"select", L"instance,R,12"}));
    EXPECT_EQ(t.viewer->historySaves, 1);
    EXPECT_EQ(t.processor->selectedMarkup(), there);
    EXPECT_EQ(t.heard.seen, std::vector<std::string>{"animation 5"}) << "no pick for another section";

    // Two graphics nodes: no select part.
    EXPECT_EQ(t.processor->activate(t.row(spread)), S_OK);
    // The link keeps its section and view; with the nodes 12 and 13 there is no single instance to
    // select.
    EXPECT_EQ(OvUrlParameters::Parse(t.viewer->navigations.back().substr(1)).entries().size(), 2u);

    // The current section's markup: its view only, and it is picked; hidden
    // markups are shown.
    t.heard.seen.clear();
    // Hidden beforehand, so that the activation has to issue the MARKUPS command checked at the
    // end of this step.
    t.viewer->markupsVisible = false;
    EXPECT_EQ(t.processor->activate(t.row(here)), S_OK);
    // S1 is already the current section, so the link has no section part, and it has no select
    // part either, although the markup has just one node.
    EXPECT_EQ(t.viewer->navigations.back(), L"?view=V");
    EXPECT_EQ(t.heard.seen, (std::vector<std::string>{"redraw", "visible", "picked"}))
        << "the observer selected it before the pick reached the probe";
    EXPECT_EQ(t.heard.picked, ObjectFramework::ObjectHandleSet{here});
    EXPECT_NE(t.row(here)->flags() & OvUiTreeNode::Selected, 0u);
    EXPECT_EQ(t.viewer->commands, std::vector<std::wstring>{L"MARKUPS"});

    // A section row of another section navigates to the section alone.
    EXPECT_EQ(t.processor->activate(t.processor->sectionRows().at(KVTCore::KVTString(L"S2"))), S_OK);
    EXPECT_EQ(t.viewer->navigations.back(), L"?section=S2");
    // Failures of the viewer end the activation.
    t.viewer->failing.insert(L"NavigateToUrl");
    // Noted before the call, to show that a failed navigation leaves no entry in the history.
    const int saves = t.viewer->historySaves;
    EXPECT_EQ(t.processor->activate(t.row(there)), E_FAIL);
    EXPECT_EQ(t.viewer->historySaves, saves);
    // NavigateToUrl is still set to fail, yet the answer differs: the current section is asked for
    // first, and without one the activation does not get as far as the navigation.
    t.viewer->sectionObject = nullptr;
    EXPECT_EQ(t.processor->activate(t.row(there)), E_NOINTERFACE);
}

TEST(MarkupsProcessor, DeletingAsksThePresentersAndTheTreeFollowsTheirAnswer)
{
    MarkupTree t;
    t.sheets.handlesAnimation = true;
    // Registered by the test itself and apart from the presenter's other handlers, so the sheets
    // go on hearing animations while their markups dispatcher is taken away.
    t.processor->dispatcher().registerMessageHandler(t.sheets.notifyAnimationHandler());
    const ObjectHandle a = t.add(MarkupRecords(At("10:00"), "a"));
    t.processor->markupCreated(a, KVTCore::KVTString(L"S1"));
    t.heard.seen.clear();
    // Unanswered, a request leaves the tree as it is.
    t.sheets.setMarkupsDispatcher(nullptr);
    // True means that the request went out, not that anything was deleted: the row goes only when
    // a presenter reports the deletion, and here none is listening.
    EXPECT_TRUE(t.processor->deleteMarkups(t.row(a)));
    EXPECT_EQ(t.processor->markupRows().size(), 1u);
    EXPECT_EQ(t.heard.seen, (std::vector<std::string>{"animation 5", "delete-request"}));
    // Connecting the sheets again puts their handler behind the probe's, so the probe notes the
    // request before the tree changes in answer to it.
    t.sheets.setMarkupsDispatcher(&t.processor->dispatcher());
    t.heard.seen.clear();
    // A section row cannot be deleted this way and no request is sent, but the animation message
    // goes out all the same. It is the first of the two in the list below.
    EXPECT_FALSE(t.processor->deleteMarkups(t.processor->sectionRows().at(KVTCore::KVTString(L"S1"))));
    EXPECT_TRUE(t.processor->deleteMarkups(t.row(a)));
    EXPECT_EQ(t.heard.seen, (std::vector<std::string>{"animation 5", "animation 5", "delete-request", "tree"}))
        << "the sheets (listening again, after the probe) answered with the deletion";
    // The first request was sent while the sheets were disconnected and never reached them.
    EXPECT_EQ(t.sheets.deleteRequests.size(), 1u);
    // One for each of the three calls of deleteMarkups, including the one that was refused.
    EXPECT_EQ(t.sheets.animations, (std::vector<std::uint32_t>{5, 5, 5}));
    EXPECT_TRUE(t.processor->markupRows().empty());
    EXPECT_TRUE(t.processor->consistent());
    // Whoever registers a handler removes it; the fixture only takes care of the probe's.
    t.processor->dispatcher().unregisterMessageHandler(t.sheets.notifyAnimationHandler());
}
