/*
 * Drives the UI framework's mediators, trees and processor with panes that record what they are
 * sent. The usual path has a probe pane join a mediator through a test viewer, then registers the
 * mediator on a separate source dispatcher and dispatches messages there. The pane listens on the
 * mediator's own dispatcher, so what it records has passed through the mediator, either live or
 * replayed by a refresh. Mediators hold trees and item lists by pointer, so the tests keep those
 * alive for as long as they are held. Registrations on local dispatchers are undone before the
 * locals go.
 */
#include "EnsembleViewer/ui/framework/ContentMediators.h"
#include "EnsembleViewer/ui/framework/MarkupTree.h"
#include "EnsembleViewer/ui/framework/ViewsMediator.h"
#include "EnsembleViewer/ui/observer/ObjectObserver.h"
#include "platform/gdi/GdiRecord.h"
#include "platform/kernel/Files.h"
#include "platform/kernel/Library.h"

#include "tests/support/PngPixels.h"
#include "tests/support/TestViewer.h"
#include "tests/ui/support/MediatorViewer.h"
#include "tests/ui/support/LocaleModule.h"
#include "tests/ui/support/PaneProbe.h"
#include "tests/support/BlockedThread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>

using namespace OvUiFramework;
using namespace KVTPlatform;
using KVTTest::PaneProbe;
using KVTTest::TestViewer;

namespace {

using Viewer = KVTTest::MediatorViewer;

// A node that counts its destructions.
struct CountedNode : OvUiTreeNode {
    // The counter is held by reference and written in the destructor, so it must be declared
    // before nodes that live on the stack.
    explicit CountedNode(int& count) : destroyed(count) {}
    ~CountedNode() override { ++destroyed; }
    OvUiBitmap* image(std::uint32_t) override { return nullptr; }
    const wchar_t* label() override { return L"node"; }
    int& destroyed;
};

using KVTTest::LocaleModule;

} // namespace

TEST(UiFramework, PanesPairWithTheirMediators)
{
    Viewer v;
    auto* markups = v.add<MarkupsMediator>();
    auto* thumbs = v.add<ContentThumbnailMediator>();
    auto* list = v.add<ContentListMediator>();
    auto* text = v.add<TextPaneRTMediator>();
    auto* views = v.add<ViewsMediatorImpl>();
    // Several pane names share one mediator, and a null marks a name that no mediator accepts. The
    // last entry differs from an accepted name only in case, so matching is case-sensitive.
    const std::pair<const char*, OvUiMediator*> cases[] = {
        {"CMarkupsCtrl", markups},   {"CEditorMarkupsCtrl", markups}, {"CThumbnailCtrl", thumbs},
        {"CEditorThumbnailCtrl", thumbs}, {"CSheetListCtrl", list},   {"CEditorSheetListCtrl", list},
        {"CTextFrameRTCtrl", text},  {"CViewsCtrl", views},           {"CUnknownCtrl", nullptr},
        {"csheetlistctrl", nullptr},
    };
    for (const auto& [name, expected] : cases) {
        PaneProbe pane(name);
        // For the two null cases join stops at attach, which leaves mediator() null as well. The
        // pane is local to the loop body, so it has left its mediator before the next name is
        // tried.
        EXPECT_EQ(pane.join(v.internal()), expected != nullptr) << name;
        EXPECT_EQ(pane.mediator(), expected) << name;
    }
    // Of two that accept, the earlier wins; a null viewer keeps the mediator.
    auto* second = v.add<ContentListMediator>();
    PaneProbe pane("CSheetListCtrl");
    ASSERT_TRUE(pane.attach(v.internal()));
    EXPECT_EQ(pane.mediator(), list);
    EXPECT_NE(pane.mediator(), second);
    // With no viewer to search, the result tells whether a mediator is already held: true for this
    // pane, false for the unknown one below, which never had any.
    EXPECT_TRUE(pane.attach(nullptr));
    EXPECT_EQ(pane.mediator(), list);
    PaneProbe unknown("CUnknownCtrl");
    EXPECT_FALSE(unknown.attach(nullptr));
}

TEST(UiFramework, RelayAnswersWithThePanesResponse)
{
    // The markups mediator relays a shutdown; a properties relay is what a
    // properties mediator does: the pane's answer comes back.
    class Answer : public KVTApplicationFramework::KVTAppMessage::Response {
        KVT_APP_RESPONSE(PropertiesUpdatedMessage)
    };
    struct Relay : OvUiMediatorBase, PropertiesUpdatedMessage::Handler {
        bool accepts(OvUiControl* pane) override { return _named(pane, {"CObjectPropertiesCtrl"}); }
        void refresh() override {}
        KVTApplicationFramework::KVTAppMessage::Response* handle(PropertiesUpdatedMessage& m) override
        {
            // The pane is registered on this mediator's dispatcher and not on source, so its
            // answer can reach the caller only as the return value of this relay.
            return _relay(m);
        }
        std::vector<KVTApplicationFramework::KVTAppMessage::Handler*> _handlers() override { return {this}; }
    };
    Viewer v;
    auto* relay = v.add<Relay>();
    PaneProbe pane("CObjectPropertiesCtrl");
    ASSERT_TRUE(pane.join(v.internal()));
    // The probe returns this very pointer for a properties message, so comparing pointers below
    // shows that the relay hands the answer through unchanged.
    pane.answer = new Answer;
    KVTApplicationFramework::KVTAppMessageDispatcher source;
    relay->registerHandlers(source);
    PropertiesUpdatedMessage message(nullptr);
    KVTApplicationFramework::KVTAppMessage::Response* response = nullptr;
    DispatchToHandlers(message, source, &response);
    EXPECT_EQ(response, pane.answer);
    // The probe gives its answer out without freeing it, so the one allocation is deleted here,
    // after the comparison.
    delete response;
    relay->unregisterHandlers(source);
}

TEST(UiFramework, ARootDestroysEachNodeOnce)
{
    int destroyed = 0;
    auto* root = new CountedNode(destroyed);
    // The root, two sections and three children under each section make 1 + 2 + 6 = 9 nodes.
    for (int s = 0; s < 2; ++s) {
        auto* section = new CountedNode(destroyed);
        section->parent() = root;
        root->children().push_back(section);
        for (int m = 0; m < 3; ++m) {
            auto* markup = new CountedNode(destroyed);
            markup->parent() = section;
            section->children().push_back(markup);
        }
    }
    // A deep chain goes without recursion.
    OvUiTreeNode* tip = root->children()[0];
    // The chain hangs below the first section, next to its three children. Its parent links are
    // not set, so destroy has to find these nodes through the child lists alone.
    for (int i = 0; i < 100000; ++i) {
        auto* next = new CountedNode(destroyed);
        tip->children().push_back(next);
        tip = next;
    }
    OvUiTreeNode::destroy(root);
    OvUiTreeNode::destroy(nullptr);
    // A node freed twice would push the count above this sum and a missed one would leave it
    // below. The null destroy just before adds nothing.
    EXPECT_EQ(destroyed, 9 + 100000);
}

TEST(UiFramework, BitmapRecordsByNumber)
{
    ASSERT_NE(LocaleModule(), nullptr);
    std::unique_ptr<OvUiBitmap> image(LoadUiBitmap(LocaleModule(), 188));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->header.bmWidth, 16);
    EXPECT_EQ(image->header.bmBitsPixel, 32);
    EXPECT_EQ(image->notOwned, 0);
    // A number without a bitmap and a null module both give null, so callers have to check the
    // result before reading the header.
    EXPECT_EQ(LoadUiBitmap(LocaleModule(), 4711), nullptr);
    EXPECT_EQ(LoadUiBitmap(nullptr, 188), nullptr);
}

TEST(UiFramework, ProcessorSendsShutdownBeforeItsHandlersLeave)
{
    struct Probe : OvProcessorBase {
        explicit Probe(std::vector<std::string>& log) : log(log) {}
        // _shutdown has to be called here and not in the base destructor: it ends in the overrides
        // below, and once this destructor has finished, virtual calls no longer reach Probe.
        ~Probe() override { _shutdown(); }
        // The loop does not stop at a match, so with several markups mediators in the list the
        // last one would be kept.
        void _findMediators(std::vector<OvUiMediator*>& list) override
        {
            for (OvUiMediator* m : list)
                if (auto* found = dynamic_cast<MarkupsMediator*>(m))
                    mediator = found;
        }
        bool _mediatorKnown() const override { return mediator != nullptr; }
        void _forgetMediators() override { mediator = nullptr; }
        // The pointer is used unchecked, so this relies on _findMediators having found a mediator
        // first.
        void _registerMediators() override { mediator->registerHandlers(_dispatcher); }
        void _unregisterMediators() override
        {
            log.push_back("unregister");
            mediator->unregisterHandlers(_dispatcher);
        }
        std::uint32_t _hookedEvents() const override { return UnloadItem; }
        MarkupsMediator* mediator = nullptr;
        std::vector<std::string>& log;
    };
    struct Shutdowns : AppShutdownMessage::Handler {
        explicit Shutdowns(std::vector<std::string>& log) : log(log) {}
        KVTApplicationFramework::KVTAppMessage::Response* handle(AppShutdownMessage&) override
        {
            log.push_back("shutdown");
            return nullptr;
        }
        std::vector<std::string>& log;
    };
    Viewer v;
    v.add<MarkupsMediator>();
    ObjectFramework::ObjectObserverImpl observer;
    v.viewer->observer = &observer;
    std::vector<std::string> log;
    Shutdowns pane(log);
    // The pane listens on the mediator's dispatcher, not the processor's. It can see the shutdown
    // only if the mediator is still registered with the processor and relays the message.
    v.owned[0]->dispatcher().registerMessageHandler(&pane);
    {
        // The inner scope ends the processor while the viewer, the log and the pane are still
        // alive, so the effects of its destructor can be checked afterwards.
        Probe processor(log);
        EXPECT_TRUE(processor.setViewer(v.internal()));
        // Setting the viewer leaves one entry in its events, and the processor's end takes it out
        // again, as the check after the scope shows.
        EXPECT_EQ(v.viewer->events.size(), 1u);
    }
    EXPECT_EQ(v.viewer->events.size(), 0u);
    ASSERT_GE(log.size(), 2u);
    // The order matters: had the processor unregistered the mediator first, the shutdown would
    // have found nobody to relay it and the panes would not hear of it.
    EXPECT_EQ(log[0], "shutdown");
    EXPECT_EQ(log.back(), "unregister");
    v.owned[0]->dispatcher().unregisterMessageHandler(&pane);
    // The viewer's reference is gone with the processor.
    v.viewer->AddRef();
    // Release returns the count that is left. The AddRef above is undone by it, so 1 is the
    // reference held by v, and 2 would mean that the processor had kept its own.
    EXPECT_EQ(v.viewer->Release(), 1u);
}

TEST(ContentMediators, RefreshSendsWhatIsHeld)
{
    Viewer v;
    auto* list = v.add<ContentListMediator>();
    auto* thumbs = v.add<ContentThumbnailMediator>();
    auto* text = v.add<TextPaneRTMediator>();
    PaneProbe sheet("CSheetListCtrl"), thumbnails("CThumbnailCtrl");
    ASSERT_TRUE(sheet.join(v.internal()));
    ASSERT_TRUE(thumbnails.join(v.internal()));
    EXPECT_TRUE(sheet.seen.empty()) << "nothing before a first replace";
    EXPECT_TRUE(thumbnails.seen.empty());

    KVTApplicationFramework::KVTAppMessageDispatcher source;
    thumbs->registerHandlers(source);
    list->registerHandlers(source);
    // The mediator keeps a pointer to this list, as the items() check below shows, so the list has
    // to outlive the registration. It is empty, which still counts as a replace.
    ContentBrowserItems entries;
    ContentReplaceMessage replace(&entries, true, nullptr);
    DispatchToHandlers(replace, source);
    ContentLoadedMessage loaded;
    DispatchToHandlers(loaded, source);
    EXPECT_EQ(sheet.seen, (std::vector<std::string>{"replace", "loaded"}));
    EXPECT_EQ(thumbnails.seen, (std::vector<std::string>{"replace"})) << "the thumbnails never get loaded";

    PaneProbe late("CEditorSheetListCtrl"), lateThumbs("CEditorThumbnailCtrl");
    // These panes join after the messages have gone by, so what they have seen comes from the
    // refresh inside join alone.
    ASSERT_TRUE(late.join(v.internal()));
    ASSERT_TRUE(lateThumbs.join(v.internal()));
    EXPECT_EQ(late.seen, (std::vector<std::string>{"replace", "loaded"}));
    EXPECT_EQ(late.lastItems, &entries);
    // A replayed replace reports that it is not complete, although the message dispatched above
    // was built with true.
    EXPECT_FALSE(late.lastComplete);
    EXPECT_EQ(lateThumbs.seen, (std::vector<std::string>{"replace"}));

    ContentClearMessage clear;
    DispatchToHandlers(clear, source);
    EXPECT_EQ(list->items(), &entries) << "the list is kept across a clear";
    PaneProbe afterClear("CSheetListCtrl");
    ASSERT_TRUE(afterClear.join(v.internal()));
    // The clear drops the loaded state but not the list, so a pane that joins now gets the replace
    // without a loaded after it.
    EXPECT_EQ(afterClear.seen, (std::vector<std::string>{"replace"}));
    thumbs->unregisterHandlers(source);
    list->unregisterHandlers(source);

    // The text pane's mediator keeps its texts across a shutdown.
    PaneProbe rich("CTextFrameRTCtrl");
    ASSERT_TRUE(rich.join(v.internal()));
    // The probe writes this for a null text, while its text starts out empty. The refresh in join
    // therefore sends a text message even when the mediator holds none yet.
    EXPECT_EQ(rich.text, L"(null)");
    text->registerHandlers(source);
    UiTextReplaceMessage first(L"one", L"1"), second(L"two", L"2");
    DispatchToHandlers(first, source);
    DispatchToHandlers(second, source);
    AppShutdownMessage shutdown;
    DispatchToHandlers(shutdown, source);
    EXPECT_EQ(std::wstring(text->text()), L"two");
    EXPECT_EQ(std::wstring(text->title()), L"2");
    text->refresh();
    EXPECT_EQ(rich.text, L"two");
    EXPECT_EQ(rich.seen.back(), "text");
    text->unregisterHandlers(source);
}

TEST(ViewsMediator, JoinsTreesByKey)
{
    ViewsMediatorImpl views;
    PaneProbe pane("CViewsCtrl");
    // There is no viewer to join through, so the handlers are registered by hand. The probe's
    // leave undoes only a join, which is why the same loop runs in reverse at the end, before the
    // pane goes.
    for (auto* handler : pane.handlers())
        views.dispatcher().registerMessageHandler(handler);
    KVTApplicationFramework::KVTAppMessageDispatcher source;
    views.registerHandlers(source);
    int destroyed = 0;
    CountedNode seven(destroyed), two(destroyed), five(destroyed), newFive(destroyed);
    // The keys arrive as 7, 2, 5 and the children are expected as 2, 5, 7, so the place of a tree
    // follows from its key and not from its arrival.
    for (auto [node, key] : {std::pair<OvUiTreeNode*, OvSectionKey>{&seven, 7}, {&two, 2}, {&five, 5}}) {
        ViewsReplaceMessage replace(node, key);
        DispatchToHandlers(replace, source);
    }
    ASSERT_EQ(pane.tree, views.root());
    EXPECT_EQ(views.root()->children(), (std::vector<OvUiTreeNode*>{&two, &five, &seven}));
    // The flag has to be kept in step with the order: seven was the only child at first and is
    // still the last one after two and five were put before it.
    EXPECT_EQ(seven.flags() & OvUiTreeNode::LastChild, OvUiTreeNode::LastChild);
    EXPECT_EQ(two.flags() & OvUiTreeNode::LastChild, 0u);
    EXPECT_EQ(five.flags() & OvUiTreeNode::LastChild, 0u);
    EXPECT_EQ(five.parent(), views.root());
    // A second tree under key 5 takes the place of the first, so the root still has three children
    // and its neighbours stay where they were.
    ViewsReplaceMessage replace(&newFive, 5);
    DispatchToHandlers(replace, source);
    EXPECT_EQ(views.root()->children(), (std::vector<OvUiTreeNode*>{&two, &newFive, &seven}));
    for (OvSectionKey key : {2, 5, 7}) {
        // A null node removes the tree of that key. After 2 and 5 have gone, seven is still there;
        // removing 7 empties the root, and the pane is then sent null.
        ViewsReplaceMessage gone(nullptr, key);
        DispatchToHandlers(gone, source);
    }
    EXPECT_EQ(pane.tree, nullptr) << "no tree left: null";
    views.refresh();
    EXPECT_EQ(pane.tree, views.root()) << "a refresh sends the childless root";
    EXPECT_TRUE(views.root()->children().empty());
    views.unregisterHandlers(source);
    for (auto* handler : pane.handlers())
        views.dispatcher().unregisterMessageHandler(handler);
    // The nodes are on the stack and still alive here, so a count above zero would mean that the
    // mediator had deleted nodes it was only lent.
    EXPECT_EQ(destroyed, 0);
}

TEST(ViewsMediator, ReplacesFromTwoThreadsWhileAPaneReads)
{
    ViewsMediatorImpl views;
    int destroyed = 0;
    std::vector<std::unique_ptr<CountedNode>> nodes;
    for (int i = 0; i < 8; ++i)
        nodes.push_back(std::make_unique<CountedNode>(destroyed));
    std::atomic<bool> done{false};
    const auto producer = [&](OvSectionKey first) {
        // Each thread its own dispatcher: dispatchers are one thread's.
        KVTApplicationFramework::KVTAppMessageDispatcher source;
        views.registerHandlers(source);
        for (int round = 0; round < 2000; ++round) {
            // The keys of the two producers do not overlap: first is 0 or 4 and round % 4 adds 0
            // to 3. With first 4, round 6 sends node 6 under key 6.
            ViewsReplaceMessage replace(nodes[first + round % 4].get(), first + round % 4);
            DispatchToHandlers(replace, source);
        }
        views.unregisterHandlers(source);
    };
    // Under the lock a pane sees a whole tree: only the producers' nodes,
    // each key's once, however far the replacing has come.
    std::atomic<bool> read{false};
    // Plain variables are enough because only the reader writes them, and the test looks at them
    // after the reader has been joined.
    std::size_t strangers = 0, largest = 0;
    std::thread reader([&] {
        do {
            // The lock lasts for one pass and is released before the loop condition is tested, so
            // the producers get their turn between passes.
            OvMediatorLock hold(&views);
            const std::vector<OvUiTreeNode*>& children = views.root()->children();
            largest = std::max(largest, children.size());
            for (OvUiTreeNode* child : children)
                if (std::none_of(nodes.begin(), nodes.end(), [child](const auto& node) { return node.get() == child; }))
                    ++strangers;
            read = true;
        } while (!done.load());
    });
    // The producers start only after the reader has finished a first look at the tree. Otherwise
    // they might be through before the reader had even begun.
    EXPECT_TRUE(KVTTest::AwaitState([&] { return read.load(); }));
    std::thread a(producer, 0), b(producer, 4);
    a.join();
    b.join();
    // Set only after both producers have been joined, so the reader keeps looking for as long as
    // the tree is being changed.
    done = true;
    reader.join();
    EXPECT_EQ(strangers, 0u);
    EXPECT_LE(largest, 8u);
    // Each producer goes through its four keys 500 times in 2000 rounds, so both sets of four end
    // up under the root.
    EXPECT_EQ(views.root()->children().size(), 8u);
}

TEST(MarkupsMediator, HoldsTheRootAndDrawsStatusImages)
{
    ASSERT_NE(LocaleModule(), nullptr);
    struct Owner : MarkupsProcessor {
        explicit Owner(HMODULE module) : pictures(module) {}
        OvUiPickProcessor* pickInterface() override { return nullptr; }
        const MarkupImages* images() override { return &pictures; }
        MarkupImages pictures;
    } owner(LocaleModule());
    Viewer v;
    auto* markups = v.add<MarkupsMediator>();
    PaneProbe pane("CEditorMarkupsCtrl");
    ASSERT_TRUE(pane.join(v.internal()));
    // The refresh in join sends a tree message even though no root has been set, and that message
    // carries null.
    EXPECT_EQ(pane.seen, (std::vector<std::string>{"tree"}));
    EXPECT_EQ(pane.tree, nullptr);

    auto* root = new OvUiMarkupTreeRoot(nullptr, nullptr);
    auto* section = new OvUiMarkupSectionNode(KVTCore::KVTString("Sheet 1"), KVTCore::KVTString("sheet1"), &owner);
    auto* question = new OvUiMarkupChildNode(KVTCore::KVTString("Why?"), KVTCore::KVTString("sheet1"), &owner);
    auto* odd = new OvUiMarkupChildNode(KVTCore::KVTString("Odd"), KVTCore::KVTString("sheet1"), &owner);
    // Status 2 has a picture and 7 has none. A child node with an unknown status gives a null
    // image, so code that draws it has to allow for that.
    question->status = 2;
    odd->status = 7;
    root->children().push_back(section);
    section->children() = {question, odd};
    EXPECT_EQ(root->flags() & OvUiTreeNode::Expanded, OvUiTreeNode::Expanded);
    EXPECT_EQ(section->imageCount(), 1u);
    EXPECT_EQ(question->image(0), owner.pictures.status(2));
    ASSERT_NE(question->image(0), nullptr);
    EXPECT_EQ(odd->image(0), nullptr);
    EXPECT_EQ(std::wstring(odd->label()), L"Odd") << "a status of 7 keeps its label";
    // A section has one image and gives the same one for an index past its count.
    EXPECT_EQ(section->image(0), section->image(5));

    KVTApplicationFramework::KVTAppMessageDispatcher source;
    markups->registerHandlers(source);
    UiTreeReplaceMessage replace(root);
    DispatchToHandlers(replace, source);
    AppShutdownMessage shutdown;
    DispatchToHandlers(shutdown, source);
    EXPECT_EQ(markups->root(), root) << "a shutdown keeps the root";
    PaneProbe late("CMarkupsCtrl");
    ASSERT_TRUE(late.join(v.internal()));
    EXPECT_EQ(late.tree, root);
    OvUiTreeNode::destroy(root);
    // The mediator holds the root by pointer only. Once the tree is destroyed it has to be told so
    // with a null, before a refresh or a joining pane could be handed the old pointer.
    UiTreeReplaceMessage gone(nullptr);
    DispatchToHandlers(gone, source);
    markups->unregisterHandlers(source);

    // The five images as PNG, to look at.
    const std::string folder = KVTTest::PictureFolder();
    const UINT numbers[] = {189, 187, 186, 188, 185};
    // Each image gets a cell 20 pixels wide and is drawn 2 pixels in, at x = 2, 22, 42, 62 and 82.
    // This gives the width of 100 that is checked after reading the file back.
    KVTTest::PictureStrip strip(5 * 20, 20);
    for (int i = 0; i < 5; ++i) {
        HBITMAP bitmap = LoadBitmapW(LocaleModule(), MAKEINTRESOURCEW(static_cast<WORD>(numbers[i])));
        ASSERT_NE(bitmap, nullptr);
        strip.draw(bitmap, 2 + 20 * i, 2);
        DeleteObject(bitmap);
    }
    const std::string path = folder + "/markup-images.png";
    ASSERT_TRUE(strip.write(KVTPlatform::WidePath(path)));
    const KVTTest::PngPixels png = KVTTest::ReadPng(path);
    ASSERT_EQ(png.width, 100);
    // This pixel lies in the margin of 2 pixels that no image covers, so it shows the background.
    EXPECT_EQ(png.at(1, 1), 0xFFFFFFu);
    // The point is x = 90, y = 10, which is 8 pixels into the fifth image, the one loaded last.
    EXPECT_EQ(png.at(2 + 20 * 4 + 8, 2 + 8), 0x2EA043u) << "the done mark is green";
}
