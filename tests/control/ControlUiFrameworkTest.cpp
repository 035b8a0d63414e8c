// The control's window brings the mediators in their order and the content
// browser processor attached to the control; the window's end detaches it.

#include "support/WindowFixture.h"

#include "EnsembleViewer/ui/framework/ContentBrowserProcessor.h"
#include "EnsembleViewer/ui/framework/MarkupTree.h"
#include "EnsembleViewer/ui/framework/MarkupsProcessor.h"
#include "EnsembleViewer/ui/framework/ViewsMediator.h"
#include "EnsembleViewer/ui/properties/MarkupPropertiesProcessor.h"
#include "EnsembleViewer/ui/properties/SectionPropertiesProcessor.h"
#include "tests/ui/support/PaneProbe.h"
#include "tests/ui/support/PropertyFixtures.h"

#include <gtest/gtest.h>

using KVTTest::WindowFixture;
using namespace OvUiFramework;

using ControlUiFramework = WindowFixture;

// The positions in the list are part of what is checked: inserting or moving a mediator shifts the
// indexes used below. Each processor is then compared by pointer with its entry, so a second
// mediator of the right type would not pass.
TEST_F(ControlUiFramework, MediatorsInOrderAndTheContentBrowserAttached)
{
    ASSERT_NE(create(), nullptr);
    std::vector<OvUiMediator*>& list = *static_cast<IEnsembleViewer*>(control)->mediators();
    // The size is asserted, not just expected, because the lines below index entries 0 to 7
    // without a further check.
    ASSERT_EQ(list.size(), 8u);
    EXPECT_NE(dynamic_cast<ObjectPropertiesMediator*>(list[0]), nullptr);
    EXPECT_NE(dynamic_cast<MarkupPropertiesMediator*>(list[1]), nullptr);
    EXPECT_NE(dynamic_cast<SectionPropertiesMediator*>(list[2]), nullptr);
    EXPECT_NE(dynamic_cast<MarkupsMediator*>(list[3]), nullptr);
    EXPECT_NE(dynamic_cast<ContentThumbnailMediator*>(list[4]), nullptr);
    EXPECT_NE(dynamic_cast<ContentListMediator*>(list[5]), nullptr);
    EXPECT_NE(dynamic_cast<TextPaneRTMediator*>(list[6]), nullptr);
    EXPECT_NE(dynamic_cast<ViewsMediatorImpl*>(list[7]), nullptr);
    ContentBrowserProcessor* browser = control->m_contentBrowser;
    ASSERT_NE(browser, nullptr);
    EXPECT_EQ(browser->thumbnailMediator(), list[4]);
    EXPECT_EQ(browser->listMediator(), list[5]);
    EXPECT_EQ(browser->viewer(), static_cast<IEnsembleViewer*>(control));
    auto* objects = dynamic_cast<ObjectPropertiesProcessor*>(control->m_objectProperties);
    ASSERT_NE(objects, nullptr);
    EXPECT_EQ(objects->mediator(), list[0]);
    EXPECT_EQ(objects->viewer(), static_cast<IEnsembleViewer*>(control));
    auto* markups = dynamic_cast<MarkupPropertiesProcessor*>(control->m_markupProperties);
    ASSERT_NE(markups, nullptr);
    EXPECT_EQ(markups->mediator(), list[1]);
    // This link runs both ways: the processor knows its mediator, and the mediator names the
    // processor that takes its changes.
    EXPECT_EQ(static_cast<MarkupPropertiesMediator*>(list[1])->changeProcessor(), markups);
    auto* sections = dynamic_cast<SectionPropertiesProcessor*>(control->m_sectionProperties);
    ASSERT_NE(sections, nullptr);
    EXPECT_EQ(sections->mediator(), list[2]);

    KVTTest::PaneProbe sheets("CEditorSheetListCtrl");
    // Joining through the viewer under this pane name must lead the probe to the content list
    // mediator, the same object the browser processor holds.
    ASSERT_TRUE(sheets.join(static_cast<IEnsembleViewer*>(control)));
    EXPECT_EQ(sheets.mediator(), list[5]);
    // The window's end unloads the viewer: the processor lets it go.
    DestroyWindow(window);
    // The processor outlives the window and can still be asked; what ends here is its pointer to
    // the viewer. The probe must have seen something before the shutdown, hence at least two
    // entries with "shutdown" as the last.
    EXPECT_EQ(browser->viewer(), nullptr);
    ASSERT_GE(sheets.seen.size(), 2u);
    EXPECT_EQ(sheets.seen.back(), "shutdown");
}

TEST_F(ControlUiFramework, TheMarkupsProcessorFollowsThePresenters)
{
    // Presenters made with the window hold animation handlers.
    OvSiblingStandIns().adjustPresenter = [](RecordingPresenter& presenter) { presenter.handlesAnimation = true; };
    ASSERT_NE(create(), nullptr);
    // The hook is shared state, so it is taken back once the window's presenters are made and does
    // not touch presenters created later.
    OvSiblingStandIns().adjustPresenter = nullptr;
    std::vector<OvUiMediator*>& list = *static_cast<IEnsembleViewer*>(control)->mediators();
    auto* markups = dynamic_cast<MarkupsProcessorImpl*>(control->m_markups);
    ASSERT_NE(markups, nullptr);
    EXPECT_EQ(markups->mediator(), list[3]);
    auto* sheets =
        dynamic_cast<RecordingPresenter*>(control->presenterByName(KVTCore::KVTString(L"com.orvane.kvt.lamina")));
    auto* models =
        dynamic_cast<RecordingPresenter*>(control->presenterByName(KVTCore::KVTString(L"com.orvane.kvt.corpus")));
    ASSERT_NE(sheets, nullptr);
    ASSERT_NE(models, nullptr);
    // Creation has given the presenter the processor's own dispatcher, the way by which its
    // markups come back.
    EXPECT_EQ(sheets->markupsDispatcher, &markups->dispatcher());

    // A pick is announced to the presenters; their markups reach the tree.
    markups->processPicks();
    // Comparing the whole list shows that one pick is announced to each of these presenters
    // exactly once.
    EXPECT_EQ(sheets->animations, std::vector<std::uint32_t>{MarkupsProcessorImpl::PickAnimation});
    EXPECT_EQ(models->animations, std::vector<std::uint32_t>{MarkupsProcessorImpl::PickAnimation});
    KVTTest::PropertyObject markup({{"Created", "2006-11-09T10:00:00.000", ""}, {"Label", "a", ""}});
    // The models' presenter reports the created markup, the processor turns it into one row, and
    // the mediator shows the same root as the processor.
    models->reportMarkup(RecordingPresenter::MarkupReport::Created, markup.handle(), KVTCore::KVTString(L"S1"));
    EXPECT_EQ(markups->markupRows().size(), 1u);
    EXPECT_EQ(static_cast<MarkupsMediator*>(list[3])->root(), markups->root());

    // The window's end clears the tree and lets the presenters go.
    DestroyWindow(window);
    // Processor and mediator each hold the root, so both must drop it; a pointer left in the
    // mediator would refer to a tree that has been cleared. The presenters are still there after
    // the window, which is why the sheets' dispatcher can be read as null.
    EXPECT_EQ(markups->root(), nullptr);
    EXPECT_EQ(static_cast<MarkupsMediator*>(list[3])->root(), nullptr);
    EXPECT_EQ(sheets->markupsDispatcher, nullptr);
}
