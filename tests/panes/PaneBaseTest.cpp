// The pane base: SetViewer's road to the mediator, registration, the
// refresh before SetViewer returns, unregistration (also from inside its
// own dispatch), the focus report; and the row store.

#include "EnsembleViewer/panes/PaneBase.h"
#include "EnsembleViewer/panes/RowStore.h"
#include "EnsembleViewer/ui/framework/ContentMediators.h"

#include "tests/support/TestViewer.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace OvPanes;
using KVTApplicationFramework::KVTAppMessage;
using KVTTest::TestViewer;

namespace {

// A class name that ContentListMediator accepts; pairing depends on it.
const KVTCore::KVTString SheetListName("CSheetListCtrl");

// A pane that counts what it hears and unregisters on shutdown.
class CountingPane final : public OvPaneControl,
                           public ContentReplaceMessage::Handler,
                           public ContentShutdownMessage::Handler {
public:
    const KVTCore::KVTString& className() const override { return name; }
    // Records the number of items in each message, with 0 for a message without a collection, so
    // one vector shows both how often and with what the pane was called.
    KVTAppMessage::Response* handle(ContentReplaceMessage& message) override
    {
        replaces.push_back(message.items() != nullptr ? message.items()->size() : 0);
        return nullptr;
    }
    KVTAppMessage::Response* handle(ContentShutdownMessage&) override
    {
        // Unregisters while the mediator is still delivering this message, so the mediator has to
        // cope with a handler that leaves in mid-dispatch.
        Unregister();
        ++shutdowns;
        return nullptr;
    }

    // Public and changeable, so that a test can give a name which no mediator accepts.
    KVTCore::KVTString name = SheetListName;
    std::vector<std::size_t> replaces;
    int shutdowns = 0;
    bool window = false;
    int windowsMade = 0;

protected:
    // The base registers the handlers listed here. A handler missing from the list would implement
    // its interface and still hear nothing.
    std::vector<KVTAppMessage::Handler*> paneHandlers() override
    {
        return {static_cast<ContentReplaceMessage::Handler*>(this), static_cast<ContentShutdownMessage::Handler*>(this)};
    }
    bool hasWindow() const override { return window; }
    void createHiddenWindow() override
    {
        // From now on hasWindow answers true, so windowsMade beyond 1 would mean that the base did
        // not ask first.
        window = true;
        ++windowsMade;
    }
};

// A viewer that knows one mediator, and three items to send. The null items are enough, since the
// pane just counts them. The viewer holds a bare pointer to the mediator and is released in the
// destructor's body, before the members go.
struct Fixture : ::testing::Test {
    Fixture() : viewer(KVTComObject<IOvEnsembleViewer>::Create<TestViewer>())
    {
        items.emplace(1.0, nullptr);
        items.emplace(2.0, nullptr);
        items.emplace(3.0, nullptr);
        viewer->mediatorList.push_back(&list);
    }
    ~Fixture() override { viewer->Release(); }
    IDispatch* dispatch() { return static_cast<IDispatch*>(viewer); }
    // The processor's replace reaching the mediator.
    void replace()
    {
        ContentReplaceMessage message(&items, true, nullptr);
        list.handle(message);
    }
    void shutdown()
    {
        ContentShutdownMessage message;
        list.handle(message);
    }

    TestViewer* viewer;
    OvUiFramework::ContentListMediator list;
    ContentBrowserItems items;
};

TEST_F(Fixture, SetViewerPairsRegistersAndRefreshesBeforeItReturns)
{
    // Sent before any pane exists, so what the pane hears in SetViewer can come just from the
    // collection the mediator has kept.
    replace(); // the mediator keeps the collection
    CountingPane pane;
    EXPECT_EQ(pane.SetViewer(dispatch()), S_OK);
    EXPECT_EQ(pane.mediator(), &list);
    EXPECT_EQ(pane.viewer(), static_cast<IEnsembleViewer*>(viewer));
    EXPECT_EQ(pane.viewerReference(), static_cast<IOvEnsembleViewer*>(viewer));
    EXPECT_EQ(pane.replaces, (std::vector<std::size_t>{3}));
    // A pane without a window gets it, once.
    EXPECT_EQ(pane.windowsMade, 1);
    replace();
    EXPECT_EQ(pane.replaces, (std::vector<std::size_t>{3, 3}));
    // SetViewer again pairs afresh: still one delivery per message.
    EXPECT_EQ(pane.SetViewer(dispatch()), S_OK);
    replace();
    // The four entries are the first refresh, a replace, the refresh of the second SetViewer and
    // one more replace. A handler left over from the first pairing would add a fifth.
    EXPECT_EQ(pane.replaces, (std::vector<std::size_t>{3, 3, 3, 3}));
    EXPECT_EQ(pane.windowsMade, 1);
    // The pane is destroyed before the mediator, so it is taken out of the mediator's handlers
    // first.
    pane.Unregister();
}

// After the shutdown the pane must be deaf: the replace and second shutdown below change nothing
// in it.
TEST_F(Fixture, ShutdownUnregistersFromInsideItsDispatchAndALaterSetViewerPairsAgain)
{
    CountingPane pane;
    pane.SetViewer(dispatch());
    ASSERT_EQ(pane.mediator(), &list);
    shutdown();
    EXPECT_EQ(pane.shutdowns, 1);
    EXPECT_EQ(pane.mediator(), nullptr);
    EXPECT_EQ(pane.viewerReference(), nullptr);
    replace();
    shutdown();
    EXPECT_TRUE(pane.replaces.empty());
    EXPECT_EQ(pane.shutdowns, 1);
    pane.Unregister(); // a second unregistration does nothing
    pane.SetViewer(dispatch());
    EXPECT_EQ(pane.mediator(), &list);
    // The replace that the pane missed was still kept by the mediator, so pairing again delivers
    // its three items.
    EXPECT_EQ(pane.replaces, (std::vector<std::size_t>{3}));
    pane.Unregister();
}

// Three degrees of failure, each answered with S_OK: no object, an object that leads to no
// control, and a real viewer without a fitting mediator.
TEST_F(Fixture, SetViewerAnswersOkAndStaysUnpairedForAnythingButAViewer)
{
    CountingPane pane;
    EXPECT_EQ(pane.SetViewer(nullptr), S_OK);
    EXPECT_EQ(pane.mediator(), nullptr);
    EXPECT_EQ(pane.windowsMade, 0);
    // An object whose ReservedProperty20 fails is no viewer.
    viewer->noControl = true;
    EXPECT_EQ(pane.SetViewer(dispatch()), S_OK);
    EXPECT_EQ(pane.viewerReference(), nullptr);
    viewer->noControl = false;
    // No mediator accepts the class name: the viewer is kept, nothing heard.
    pane.name = KVTCore::KVTString("CViewsCtrl");
    // The viewer reference and the hidden window do not depend on a mediator; just the messages
    // do.
    EXPECT_EQ(pane.SetViewer(dispatch()), S_OK);
    EXPECT_NE(pane.viewerReference(), nullptr);
    EXPECT_EQ(pane.mediator(), nullptr);
    replace();
    EXPECT_TRUE(pane.replaces.empty());
    EXPECT_EQ(pane.windowsMade, 1);
    pane.Unregister();
}

TEST_F(Fixture, TheFirstAcceptingMediatorWins)
{
    OvUiFramework::ContentListMediator second;
    // Put in front of the fixture's mediator, which would accept the name too, so the order in the
    // list decides.
    viewer->mediatorList.insert(viewer->mediatorList.begin(), &second);
    CountingPane pane;
    pane.SetViewer(dispatch());
    EXPECT_EQ(pane.mediator(), &second);
    replace(); // on the other one
    EXPECT_TRUE(pane.replaces.empty());
    pane.Unregister();
}

TEST_F(Fixture, FocusReportsReachTheBandService)
{
    CountingPane pane;
    // This report is lost and not stored: the list below holds just the two made after SetViewer.
    pane.ReportFocus(L"CONTENTBROWSERBAND", true); // unpaired: nowhere
    pane.SetViewer(dispatch());
    pane.ReportFocus(L"CONTENTBROWSERBAND", true);
    pane.ReportFocus(L"CONTENTBROWSERBAND", false);
    EXPECT_EQ(viewer->bands,
              (std::vector<TestViewer::Band>{{L"CONTENTBROWSERBAND", true}, {L"CONTENTBROWSERBAND", false}}));
    pane.Unregister();
}

// Rows are found by the item's own index. An index of 2 in an empty store makes three rows, with
// null in rows 0 and 1, and a lookup outside the range also gives null.
TEST(OvRowStore, FilesItemsByIndexWithGapsAndIgnoresUnplacedOnes)
{
    ContentBrowserItem a(nullptr, nullptr, nullptr);
    ContentBrowserItem b(nullptr, nullptr, nullptr);
    ContentBrowserItem unplaced(nullptr, nullptr, nullptr);
    a.index = 2;
    b.index = 2;
    OvRowStore store;
    EXPECT_TRUE(store.empty());
    // A new item has the index -1, meaning no place yet; it is ignored and the store does not
    // grow.
    EXPECT_FALSE(store.upsert(&unplaced).changed); // index -1
    EXPECT_TRUE(store.empty());
    OvRowStore::Change first = store.upsert(&a);
    EXPECT_TRUE(first.changed);
    EXPECT_EQ(first.replaced, nullptr);
    EXPECT_EQ(store.size(), 3u);
    EXPECT_EQ(store.at(0), nullptr);
    EXPECT_EQ(store.at(2), &a);
    EXPECT_EQ(store.at(-1), nullptr);
    EXPECT_EQ(store.at(3), nullptr);
    EXPECT_FALSE(store.upsert(&a).changed); // the same item
    // Same row, different item: the earlier item comes back in replaced, so the caller can tell
    // this from a newly filled row, where it is null.
    const OvRowStore::Change other = store.upsert(&b);
    EXPECT_TRUE(other.changed);
    EXPECT_EQ(other.replaced, &a);
    EXPECT_EQ(store.at(2), &b);
    store.clear();
    EXPECT_TRUE(store.empty());
}

} // namespace
