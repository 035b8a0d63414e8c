// The markup properties processor: the markup selected as a heading row
// and its markup rows under translated names, and edits sent back.

#include "EnsembleViewer/ui/properties/MarkupPropertiesProcessor.h"
#include "EnsembleViewer/shell/LocaleResources.h"
#include "EnsembleViewer/shell/SiblingStandIns.h"
#include "EnsembleViewer/shell/commands/ViewerState.h"
#include "EnsembleViewer/ui/observer/ObjectObserver.h"
#include "platform/kernel/Library.h"

#include "tests/support/TestViewer.h"
#include "tests/ui/support/LocaleModule.h"
#include "tests/ui/support/PaneProbe.h"
#include "tests/ui/support/PropertyFixtures.h"

#include <gtest/gtest.h>

using namespace KVTTest;

namespace {

using KVTTest::LocaleModule;

// Writes a request as section and value joined by a colon, for example S1:Done, so one comparison
// covers both where the edit goes and what it says.
struct Requests : MarkupPropertyChangeRequestMessage::Handler {
    KVTApplicationFramework::KVTAppMessage::Response* handle(MarkupPropertyChangeRequestMessage& m) override
    {
        // Kept in a local because value points into its text; converting the temporary directly
        // could leave a dangling pointer.
        const KVTCore::KVTString text = m.property()->value();
        const wchar_t* value = text;
        seen.push_back(std::wstring(m.section()) + L":" + (value != nullptr ? value : L""));
        return nullptr;
    }
    std::vector<std::wstring> seen;
};

// Joins viewer, observer, mediator, processor and pane the way a markup selection passes through
// them: the observer's dispatcher delivers the selection, the processor builds the rows and the
// mediator brings them to the pane.
struct MarkupPane {
    MarkupPane() : viewer(KVTComObject<IOvEnsembleViewer>::Create<TestViewer>())
    {
        // The observer, locale and mediator are set before setViewer, because the processor
        // connects to them through the viewer.
        viewer->observer = &observer;
        viewer->locale = LocaleModule();
        viewer->mediatorList.push_back(&mediator);
        section = std::make_unique<RecordingSection>(log, "S1", KVTCore::KVTString(L"com.orvane.kvt.lamina"));
        section->title = KVTCore::KVTString(L"Floor plan");
        viewer->sections.push_back(section.get());
        processor.setViewer(static_cast<IEnsembleViewer*>(viewer));
        processor.dispatcher().registerMessageHandler(&requests);
        pane.join(static_cast<IEnsembleViewer*>(viewer));
    }
    // The processor is a member and outlives this body, so the VIEWER unload is what disconnects
    // it while the observer and mediator still exist. Only then is the viewer reference released.
    ~MarkupPane()
    {
        pane.leave();
        processor.dispatcher().unregisterMessageHandler(&requests);
        viewer->unload(L"VIEWER");
        viewer->Release();
    }
    // The message only points at the set, which is enough because the dispatch finishes before
    // this function returns. An empty list stands for a cleared selection.
    void select(std::initializer_list<ObjectFramework::ObjectHandle> handles)
    {
        ObjectFramework::ObjectHandleSet selection(handles);
        ObjectsSelectionChangedMessage message(true, &selection, &selection, 0, false);
        DispatchToHandlers(message, observer.dispatcher());
    }
    std::wstring text(UINT id) { return LoadLocaleString(LocaleModule(), id); }
    // Declared first, so it is set up before the other members and torn down after them.
    Apartment apartment;
    OvCallLog log;
    std::unique_ptr<RecordingSection> section;
    ObjectFramework::ObjectObserverImpl observer;
    MarkupPropertiesMediator mediator;
    MarkupPropertiesProcessor processor;
    Requests requests;
    TestViewer* viewer;
    PaneProbe pane{"CMarkupPropertiesCtrl"};
};

// Name, value and category of the records. Colour is no known markup property and the second Notes
// has a category; both must be left out, which leaves six of the eight.
const std::vector<PropertyRecord> Markup{{"Status", "Question", ""}, {"Author", "ann", ""},  {"Created", "c", ""},
                                 {"Modified", "m", ""},      {"Label", "Look", ""}, {"Notes", "see", ""},
                                 {"Colour", "red", ""},      {"Notes", "x", "General"}};

} // namespace

TEST(MarkupProperties, AMarkupShowsItsHeadingAndTranslatedRows)
{
    MarkupPane p;
    // Guards the comparisons below: with no translated texts both sides would be empty and agree
    // for nothing.
    ASSERT_FALSE(p.text(MarkupPropertiesProcessor::QuestionText).empty());
    EXPECT_EQ(p.mediator.changeProcessor(), &p.processor);
    // Makes S1 the current section, from which the heading row and the section id are taken.
    p.viewer->beginLoad(L"SECTION", L"S1");
    PropertyObject markup(Markup);
    p.select({markup.handle()});
    EXPECT_EQ(p.processor.markupObject(), markup.handle());
    EXPECT_EQ(p.viewer->commandStates[L"MARKUPPROPERTIES"], 2);
    EXPECT_EQ(std::wstring(p.mediator.markupID()), L"i");
    EXPECT_EQ(std::wstring(p.mediator.sectionID()), L"S1");
    const std::vector<Row> rows = Rows(p.pane.properties);
    ASSERT_EQ(rows.size(), 7u) << "heading, five markup rows, notes without category";
    EXPECT_EQ(rows[0].name, p.text(MarkupPropertiesProcessor::SectionText));
    EXPECT_EQ(rows[0].value, L"Floor plan");
    // Returns a marked row for an unknown name instead of stopping, so the absence of Colour can
    // be checked with the same helper.
    const auto named = [&](const std::wstring& name) {
        for (const Row& row : rows)
            if (row.name == name)
                return row;
        return Row{L"", L"(missing)", L"(missing)", L""};
    };
    EXPECT_EQ(named(p.text(MarkupPropertiesProcessor::StatusText)).value,
              p.text(MarkupPropertiesProcessor::QuestionText));
    EXPECT_EQ(named(p.text(MarkupPropertiesProcessor::AuthorText)).value, L"ann");
    EXPECT_EQ(named(L"Notes").value, L"see");
    EXPECT_EQ(named(L"Colour").name, L"(missing)");

    // An edit goes back as a request while the markup shows.
    KVTComPtr<IOvPropertyRow> edit = OvNewPropertyRow();
    // The caller keeps ownership of a BSTR passed to a property setter, so it is freed here right
    // after the call.
    BSTR value = SysAllocString(L"Done");
    edit->put_Value(value);
    SysFreeString(value);
    p.processor.changeProperty(edit.get());
    EXPECT_EQ(p.requests.seen, std::vector<std::wstring>{L"S1:Done"});

    // A renamed section rebuilds while the markup shows; not while aborting.
    p.section->title = KVTCore::KVTString(L"Ground floor");
    VARIANT rename, none;
    VariantInit(&none);
    VariantInit(&rename);
    rename.vt = VT_BSTR;
    rename.bstrVal = SysAllocString(L"RENAME");
    // With the aborting flag set the rename is ignored and the old title stays in the rows;
    // clearing it and sending the same event again rebuilds the heading.
    p.viewer->state.set(OvViewerAborting);
    p.viewer->updateItem(L"SECTION", rename, none);
    EXPECT_EQ(Rows(p.processor.properties())[0].value, L"Floor plan");
    p.viewer->state.clear(OvViewerAborting);
    p.viewer->updateItem(L"SECTION", rename, none);
    EXPECT_EQ(Rows(p.processor.properties())[0].value, L"Ground floor");

    // A non-markup, two objects or none empty the pane and the ids.
    PropertyObject plain({{"Name", "Valve", ""}});
    for (auto handles : {std::vector<ObjectFramework::ObjectHandle>{plain.handle()},
                         std::vector<ObjectFramework::ObjectHandle>{plain.handle(), markup.handle()},
                         std::vector<ObjectFramework::ObjectHandle>{}}) {
        // Shows the markup again before each case, so an empty pane afterwards comes from the new
        // selection and not from the round before.
        p.select({markup.handle()});
        ObjectFramework::ObjectHandleSet selection(handles.begin(), handles.end());
        ObjectsSelectionChangedMessage message(true, &selection, &selection, 0, false);
        DispatchToHandlers(message, p.observer.dispatcher());
        EXPECT_EQ(p.pane.properties, nullptr);
        EXPECT_EQ(p.processor.markupObject(), 0u);
    }
    // One object that is no markup empties the markup id too.
    p.select({markup.handle()});
    p.select({plain.handle()});
    EXPECT_TRUE(p.mediator.markupID() == KVTCore::KVTString(L""));
    // Nothing shows: renames rebuild nothing, edits send nothing.
    const std::size_t heard = p.pane.seen.size();
    p.viewer->updateItem(L"SECTION", rename, none);
    EXPECT_EQ(p.pane.seen.size(), heard);
    p.processor.changeProperty(edit.get());
    // Still the one request from the first edit, as nothing is on show to take the second.
    EXPECT_EQ(p.requests.seen.size(), 1u);
    // Frees the RENAME string, which was needed for all three rename events.
    VariantClear(&rename);
}

// With no section title, a classic document's heading takes its name from the file:
// C:\plans/site.v2.kvt loses everything up to the last separator and then only the last extension,
// leaving site.v2. The value column stays empty.
TEST(MarkupProperties, HeadingOfAClassicDocumentWithoutTitle)
{
    MarkupPane p;
    p.section->title = KVTCore::KVTString(L"");
    p.viewer->classic = true;
    p.viewer->documentName = L"C:\\plans/site.v2.kvt";
    p.viewer->beginLoad(L"SECTION", L"S1");
    PropertyObject markup(Markup);
    p.select({markup.handle()});
    const std::vector<Row> rows = Rows(p.pane.properties);
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0].name, L"site.v2");
    EXPECT_EQ(rows[0].value, L"");
    // The presenter's markup change rebuilds only the markup on show.
    MarkupModifiedMessage other(1, KVTCore::KVTString(L"S1"));
    // The message names object 1 and not the selected markup, so the rows must stay as they are.
    // The handler is called directly, without a dispatcher.
    p.processor.handle(other);
    EXPECT_NE(p.processor.properties(), nullptr);
    // Starting another document drops the rows at once, before a new selection arrives.
    p.viewer->beginLoad(L"DOCUMENT");
    EXPECT_EQ(p.processor.properties(), nullptr);

    // Unloading the viewer disconnects: the mediator loses the edit entry
    // and later selections no longer reach the processor.
    p.viewer->unload(L"VIEWER");
    EXPECT_EQ(p.processor.viewer(), nullptr);
    EXPECT_EQ(p.mediator.changeProcessor(), nullptr);
    // The observer still sends the message; the processor must already be off its dispatcher, or
    // the markup would be taken up again.
    p.select({markup.handle()});
    EXPECT_EQ(p.processor.markupObject(), 0u);
    EXPECT_EQ(p.processor.properties(), nullptr);
}
