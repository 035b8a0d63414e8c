// The section properties processor: the section on show as its title and
// paper rows and its own properties under localised names.

#include "EnsembleViewer/ui/properties/SectionPropertiesProcessor.h"
#include "EnsembleViewer/shell/LocaleResources.h"
#include "EnsembleViewer/shell/SiblingStandIns.h"
#include "EnsembleViewer/ui/observer/ObjectObserver.h"
#include "kvt/package/Section.h"
#include "kvt/package/SectionKinds.h"
#include "platform/kernel/Library.h"

#include "tests/support/TestViewer.h"
#include "tests/ui/support/LocaleModule.h"
#include "tests/ui/support/PaneProbe.h"
#include "tests/ui/support/PropertyFixtures.h"

#include <gtest/gtest.h>

using namespace KVTTest;

namespace {

using KVTTest::LocaleModule;

KVTCore::KVTString S(const char* text) { return KVTCore::KVTString(text); }
KVTCore::KVTString S(const wchar_t* text) { return KVTCore::KVTString(text); }

// Sets up a viewer with a sheet S1 and a data section S2, and connects the processor, the mediator
// and a probe pane to it. Tests drive it through the viewer's load and focus notifications and
// read the result from the pane or the processor.
struct SectionPane {
    SectionPane()
        : viewer(KVTComObject<IOvEnsembleViewer>::Create<TestViewer>()),
          toolkit(S(KVTToolkit::KVTLaminaSectionType), S("S1"), S("S1"), nullptr)
    {
        toolkit.addProperty(S("Author"), S("ann"), S(""), S(""), S(""));
        // Serves as the counterexample: the expected rows contain Author and Project but not this
        // name with its leading underscore.
        toolkit.addProperty(S("_Secret"), S("x"), S(""), S(""), S(""));
        toolkit.addProperty(S("Project"), S("Dam"), S(""), S(""), S(""));
        // The observer, locale and mediator are in place before the processor and the pane are
        // connected to the viewer.
        viewer->observer = &observer;
        viewer->locale = LocaleModule();
        viewer->mediatorList.push_back(&mediator);
        sheet = std::make_unique<RecordingLaminaSection>(log, "S1", 1);
        sheet->title = S("Floor plan");
        sheet->givenToolkitSection = &toolkit;
        auto* paper = KVTComObject<IOvPaper>::Create<OvPaperStandIn>();
        paper->width = 841;
        paper->height = 594;
        paper->units = 2;
        sheet->paperObject = static_cast<IOvPaper*>(paper);
        other = std::make_unique<RecordingSection>(log, "S2", S(KVTToolkit::KVTDataSectionType));
        other->title = S("");
        // Plain pointers to sections that the fixture owns; they remain valid until its members
        // are destroyed.
        viewer->sections = {sheet.get(), other.get()};
        viewer->current = sheet.get();
        processor.setViewer(static_cast<IEnsembleViewer*>(viewer));
        pane.join(static_cast<IEnsembleViewer*>(viewer));
    }
    ~SectionPane()
    {
        // The pane leaves while the viewer is still alive, then the viewer is unloaded, and the
        // reference held since creation is released last.
        pane.leave();
        viewer->unload(L"VIEWER");
        viewer->Release();
    }
    std::wstring text(UINT id) { return LoadLocaleString(LocaleModule(), id); }
    // A null name leaves the data variant empty, which stands for a focus on no section.
    void focus(const wchar_t* name)
    {
        KVTVariant state, data;
        if (name != nullptr) {
            data.vt = VT_BSTR;
            data.bstrVal = SysAllocString(name);
        }
        viewer->updateItem(L"FOCUSEDSECTION", state, data);
    }
    // Comes first among the members so that it is constructed before the COM users below and
    // destroyed after them.
    Apartment apartment;
    OvCallLog log;
    TestViewer* viewer;
    KVTToolkit::KVTSection toolkit;
    std::unique_ptr<RecordingLaminaSection> sheet;
    std::unique_ptr<RecordingSection> other;
    ObjectFramework::ObjectObserverImpl observer;
    SectionPropertiesMediator mediator;
    SectionPropertiesProcessor processor;
    PaneProbe pane{"CSectionPropertiesCtrl"};
};

} // namespace

TEST(SectionProperties, TitleAndPaperFirstThenTheSectionsOwn)
{
    SectionPane p;
    p.viewer->endLoad(L"SECTION", L"S1");
    EXPECT_EQ(p.viewer->commandStates[L"SECTIONPROPERTIES"], 2);
    const std::vector<Row> rows = Rows(p.pane.properties);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].name, p.text(SectionPropertiesProcessor::SheetTitleText));
    EXPECT_EQ(rows[0].value, L"Floor plan");
    EXPECT_EQ(rows[1].name, p.text(SectionPropertiesProcessor::PaperText));
    // The measures are shown with one decimal, so 841 becomes "841.0", followed by the localised
    // text for the units.
    EXPECT_EQ(rows[1].value, L"841.0 x 594.0 " + p.text(20003));
    // "Author" appears under a localised name, while "Project" further down keeps the name it has
    // in the section.
    EXPECT_EQ(rows[2].name, p.text(219));
    EXPECT_EQ(rows[2].value, L"ann");
    EXPECT_EQ(rows[3].name, L"Project");
    EXPECT_EQ(p.processor.sectionHref(), L"S1");

    // The section on show starting again keeps the list; focusing it sends
    // nothing; another section rebuilds; an empty focus clears.
    p.viewer->beginLoad(L"SECTION", L"S1");
    EXPECT_NE(p.processor.properties(), nullptr);
    // Remembers how many messages the pane has received, so that a focus on the section already
    // shown can be seen to add none.
    const std::size_t heard = p.pane.seen.size();
    p.focus(L"S1");
    EXPECT_EQ(p.pane.seen.size(), heard);
    // The current section changes before the focus notification, so the viewer and the
    // notification agree on S2.
    p.viewer->current = p.other.get();
    p.focus(L"S2");
    EXPECT_EQ(p.processor.sectionHref(), L"S2");
    // Neither title nor paper: only the section's own rows (none here).
    EXPECT_TRUE(Rows(p.processor.properties()).empty());
    p.focus(nullptr);
    EXPECT_EQ(p.pane.properties, nullptr);
    EXPECT_EQ(p.processor.sectionHref(), L"");

    // An empty selection in view 0 sets the command state only.
    p.viewer->endLoad(L"SECTION", L"S1");
    // Reset by hand, so that finding 2 afterwards proves the selection message set the state
    // again.
    p.viewer->commandStates[L"SECTIONPROPERTIES"] = 0;
    ObjectFramework::ObjectHandleSet none;
    ObjectsSelectionChangedMessage message(false, &none, &none, 0, false);
    DispatchToHandlers(message, p.observer.dispatcher());
    EXPECT_EQ(p.viewer->commandStates[L"SECTIONPROPERTIES"], 2);
    EXPECT_NE(p.processor.properties(), nullptr);

    // Another section starting to load clears; so does the document.
    p.viewer->beginLoad(L"SECTION", L"S2");
    EXPECT_EQ(p.processor.properties(), nullptr);
    // Fills the list again, since otherwise the document check would find it already empty.
    p.viewer->endLoad(L"SECTION", L"S1");
    p.viewer->beginLoad(L"DOCUMENT");
    EXPECT_EQ(p.processor.properties(), nullptr);
}

TEST(SectionProperties, AClassicDocumentIsTitledByItsFile)
{
    SectionPane p;
    p.viewer->classic = true;
    p.viewer->documentName = L"/plans/site.kvt";
    // The loaded section S1 differs from the current one on purpose: the author row still comes
    // from S1, while the current section provides no paper.
    p.viewer->current = p.other.get();
    p.viewer->endLoad(L"SECTION", L"S1");
    const std::vector<Row> rows = Rows(p.pane.properties);
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0].name, p.text(SectionPropertiesProcessor::TitleText));
    // Folder and extension are removed: "/plans/site.kvt" becomes "site".
    EXPECT_EQ(rows[0].value, L"site");
    EXPECT_EQ(rows[1].name, p.text(219)) << "no paper row without a current sheet";
    // A model on show names the title row its own way.
    auto model = std::make_unique<RecordingSection>(p.log, "S3", S(KVTToolkit::KVTCorpusSectionType));
    p.viewer->current = model.get();
    p.viewer->endLoad(L"SECTION", L"S1");
    EXPECT_EQ(Rows(p.pane.properties)[0].name, p.text(SectionPropertiesProcessor::ModelTitleText));
    // The model section is destroyed before the fixture, whose destructor still unloads the
    // viewer, so the viewer must not keep pointing at it.
    p.viewer->current = nullptr;
}
