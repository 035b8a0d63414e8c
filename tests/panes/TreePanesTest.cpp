// The markups and views panes over their mediators and the test viewer:
// handler order, the tree as the mediator sends it, picks by press, the
// redraw that rebuilds only an empty list, ensure-visible, the empty
// answer, the band reports, shutdown, and the views pane's context menu.

#include "EnsembleViewer/panes/TreePanes.h"

#include "EnsembleViewer/ui/framework/MarkupTree.h"
#include "EnsembleViewer/ui/framework/ViewsMediator.h"
#include "platform/gdi/GdiRecord.h"
#include "platform/kernel/Files.h"
#include "platform/kernel/Library.h"
#include "platform/ui/ListView.h"
#include "tests/panes/support/TreeNodes.h"
#include "tests/platform_ui/support/MessageLog.h"
#include "tests/support/TestViewer.h"
#include "tests/support/PictureFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

using namespace OvPanes;
using KVTApplicationFramework::KVTAppMessage;
using KVTTest::MarkupsTree;
using KVTTest::TestViewer;
using KVTTest::TreeNode;

namespace {

using Rows = std::vector<std::wstring>;
using Bands = std::vector<TestViewer::Band>;

// The panes with their handler lists in view.
struct Markups : CMarkupsCtrl {
    using CMarkupsCtrl::CMarkupsCtrl;
    using CMarkupsCtrl::paneHandlers;
};
struct Views : CViewsCtrl {
    using CViewsCtrl::CViewsCtrl;
    using CViewsCtrl::paneHandlers;
};

// A processor whose context picks run a hook (a menu message, say).
struct ContextPicks : KVTTest::TreePicks {
    // Copies the picks before the hook runs, so contextPicks shows what was picked at the moment
    // of the call even if the hook changes the set. The hook runs synchronously, so a message it
    // sends arrives before the pane's own call returns.
    bool processContextPicks() override
    {
        contextPicks.assign(picks.begin(), picks.end());
        ++contextRuns;
        if (hook)
            hook();
        return true;
    }
    std::function<void()> hook;
    std::vector<OvUiFramework::OvUiPickable*> contextPicks;
};

// Reads only nodes that have a row now, so the children of a collapsed section are absent. The
// cast is unchecked: every node in the tree must be a TreeNode.
std::vector<std::wstring> RowsOf(CTreeCtrl2& tree)
{
    std::vector<std::wstring> out;
    for (int row = 0; row < tree.rowCount(); ++row)
        out.push_back(static_cast<TreeNode*>(tree.nodeOfRow(row))->text);
    return out;
}

// Compares whole strings, so a longer call name that merely begins with the given one is not
// counted.
int Count(const std::vector<std::wstring>& calls, const wchar_t* name)
{
    return static_cast<int>(std::count(calls.begin(), calls.end(), name));
}

struct PaneFixture : ::testing::Test {
    PaneFixture()
        : viewer(KVTComObject<IOvEnsembleViewer>::Create<TestViewer>()),
          resources(LoadLibraryW(L"" OV_MODULE_FOLDER "/ENU/EnsembleViewerRes.dll"))
    {
        // The site is a child of the container and the pane is placed in the site, so destroying
        // the container takes the whole window chain down.
        container = KVTTest::makeLoggingWindow(0, 0, 400, 300);
        site = KVTTest::makeLoggingWindow(0, 0, 400, 300, container);
    }
    ~PaneFixture() override
    {
        // The derived fixture's destructor has already released its pane. The log is emptied after
        // the windows go, so that messages logged during their destruction are not left for the
        // next test. The resource module goes last because the pane was created with it.
        DestroyWindow(container);
        KVTTest::takeLogged();
        viewer->Release();
        FreeLibrary(resources);
    }
    IDispatch* dispatch() { return static_cast<IDispatch*>(viewer); }
    // The pane placed in the site at 240 x 180 and shown.
    void place(TreePane& pane)
    {
        // Activation comes first because paneWindow() is used straight after it. UpdateWindow
        // sends the pending paint at once; no message loop runs here that would deliver it later.
        pane.InPlaceActivate(site);
        SetWindowPos(pane.paneWindow(), nullptr, 0, 0, 240, 180, SWP_NOZORDER | SWP_SHOWWINDOW);
        UpdateWindow(pane.paneWindow());
    }
    RECT rowRect(CTreeCtrl2& tree, int row)
    {
        RECT bounds{};
        // LVM_GETITEMRECT reads the left field on input as the code of the wanted part, then
        // overwrites the whole rectangle with the answer.
        bounds.left = LVIR_BOUNDS;
        SendMessageW(tree.list(), LVM_GETITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&bounds));
        return bounds;
    }
    // A point a little inside the start of the row's label as drawn.
    POINT labelPoint(CTreeCtrl2& tree, int row)
    {
        // Paints before reading the node's positions, since the point must match the label as it
        // was drawn.
        UpdateWindow(tree.list());
        const RECT bounds = rowRect(tree, row);
        OvUiFramework::OvUiTreeNode* node = tree.nodeOfRow(row);
        // The offset grows by 15 for each image: a node with none gives nodeX + 21, a node with
        // one gives nodeX + 36. The check below makes sure the point still falls left of labelX.
        // The result is in the list's client coordinates.
        const LONG x = node->nodeX() + 15 * (static_cast<LONG>(node->imageCount()) + 1) + 2 + 4;
        EXPECT_LT(x, node->labelX());
        return {x, (bounds.top + bounds.bottom) / 2};
    }

    // Holds the reference from Create, which the destructor gives back.
    TestViewer* viewer;
    HMODULE resources;
    HWND container = nullptr;
    HWND site = nullptr;
};

struct MarkupsPane : PaneFixture {
    MarkupsPane()
    {
        // The mediator must be in the viewer's list before a test calls SetViewer, because the
        // pane gets its mediator through the viewer.
        viewer->mediatorList.push_back(&mediator);
        pane = KVTComObject<IMarkupsCtrl2>::Create<Markups>(resources);
    }
    ~MarkupsPane() override
    {
        // The pane goes first, so the null replacement reaches only the mediator and makes it let
        // go of the root it keeps. The markups member is declared after the mediator and is
        // therefore destroyed before it; without this step the mediator would hold a dead root for
        // a while.
        pane->Release();
        UiTreeReplaceMessage none(nullptr);
        mediator.handle(none);
    }
    void replace(OvUiFramework::OvUiTreeNode* root)
    {
        UiTreeReplaceMessage message(root);
        mediator.handle(message);
    }

    OvUiFramework::MarkupsMediator mediator;
    Markups* pane = nullptr;
    MarkupsTree markups;
};

TEST_F(MarkupsPane, TheHandlersRegisterInTheirOrderAndShutdownTakesThemOff)
{
    // The pane inherits several handler bases, each with its own address. Each cast names the base
    // meant, so the comparison checks both identity and order.
    const std::vector<KVTAppMessage::Handler*> order = {
        static_cast<UiTreeReplaceMessage::Handler*>(pane), static_cast<UiTreeRedrawMessage::Handler*>(pane),
        static_cast<UiTreeEnsureNodeVisibleMessage::Handler*>(pane), static_cast<AppShutdownMessage::Handler*>(pane)};
    EXPECT_EQ(pane->paneHandlers(), order);
    EXPECT_EQ(pane->className(), KVTCore::KVTString("CMarkupsCtrl"));
    place(*pane);
    ASSERT_EQ(pane->SetViewer(dispatch()), S_OK);
    EXPECT_EQ(pane->mediator(), &mediator);
    replace(markups.root);
    // Two sections and three markups make five rows; the root itself has none.
    EXPECT_EQ(pane->rowCount(), 5);
    AppShutdownMessage shutdown;
    mediator.handle(shutdown);
    EXPECT_EQ(pane->mediator(), nullptr);
    EXPECT_EQ(pane->viewerReference(), nullptr);
    // A pane still registered would empty its list on a null root, so the unchanged count of 5
    // proves that the shutdown removed it.
    replace(nullptr);
    EXPECT_EQ(pane->rowCount(), 5) << "no longer listening";
}

TEST_F(MarkupsPane, TheTreeListsInPreOrderAndAPressPicksTheMarkupAlone)
{
    replace(markups.root); // the mediator keeps it for the refresh
    place(*pane);
    pane->SetViewer(dispatch());
    EXPECT_EQ(RowsOf(*pane), (Rows{L"Section A", L"Markup one", L"Markup two", L"Section B", L"Markup three"}));
    wchar_t text[32] = {};
    GetWindowTextW(pane->list(), text, 32);
    EXPECT_STREQ(text, L"MarkupsCtrl");

    // A press on a label: the node alone in the pick set, processed.
    markups.picks.picks = {markups.a1};
    // Another markup is selected first, so that a press that extended the selection would leave
    // two picks. The run count is read after this, so the press alone must add exactly one.
    markups.picks.processPicks();
    const int runs = markups.picks.runs;
    // Row 4 is the fifth and last row, Markup three, which is markups.b1.
    const POINT at = labelPoint(*pane, 4);
    SendMessageW(pane->list(), WM_LBUTTONDOWN, MK_LBUTTON | MK_CONTROL, MAKELPARAM(at.x, at.y));
    SendMessageW(pane->list(), WM_LBUTTONUP, 0, MAKELPARAM(at.x, at.y));
    EXPECT_EQ(markups.picks.picks, (std::list<OvUiFramework::OvUiPickable*>{markups.b1}))
        << "Ctrl does not extend: one markup";
    EXPECT_EQ(markups.picks.runs, runs + 1);
    EXPECT_EQ(pane->focusedRow(), 4);
    EXPECT_EQ(pane->AnchorRow(), 4);

    // A double click toggles a section.
    const RECT a = rowRect(*pane, 0);
    // Aims at the middle of row 0. Section A closes and its two markups lose their rows, so five
    // rows become three.
    SendMessageW(pane->list(), WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(60, (a.top + a.bottom) / 2));
    EXPECT_EQ(RowsOf(*pane), (Rows{L"Section A", L"Section B", L"Markup three"}));
    pane->Unregister();
}

TEST_F(MarkupsPane, ARedrawRebuildsOnlyAnEmptyListAndThenUpdatesTheViewer)
{
    pane->SetViewer(dispatch()); // no window yet: one is made, hidden
    ASSERT_NE(pane->paneWindow(), nullptr);
    EXPECT_FALSE(IsWindowVisible(pane->paneWindow()));
    // Rows made while the list had none, then kept though the tree grows.
    pane->Root() = markups.root;
    // Empties the list control directly, while the pane keeps its root. The redraw then finds no
    // rows and builds the five again from that root.
    SendMessageW(pane->list(), LVM_DELETEALLITEMS, 0, 0);
    // Drops the calls logged during the set-up, so the counts below start from zero.
    viewer->calls.clear();
    UiTreeRedrawMessage redraw;
    mediator.handle(redraw);
    EXPECT_EQ(pane->rowCount(), 5);
    EXPECT_EQ(Count(viewer->calls, L"Update"), 1);
    // The tree now holds six listable nodes, but the list already has rows, so the next redraw
    // leaves it at five. The viewer is updated all the same, which brings the count to 2.
    KVTTest::AddChild(markups.b, &markups.picks, L"Markup four");
    mediator.handle(redraw);
    EXPECT_EQ(pane->rowCount(), 5) << "a list with rows is only repainted";
    EXPECT_EQ(Count(viewer->calls, L"Update"), 2);
    pane->Unregister();
}

TEST_F(MarkupsPane, EnsureVisibleExpandsTheAncestorsAndScrollsTheNodeIntoView)
{
    // Enough sections that the last markup lies below the pane.
    std::vector<TreeNode*> sections;
    for (int i = 0; i < 20; ++i) {
        TreeNode* section = KVTTest::AddChild(markups.root, &markups.picks, L"More");
        KVTTest::AddChild(section, &markups.picks, L"Inside");
        // Bit 0 marks a node as expanded. Clearing it leaves the section's one child without a
        // row.
        section->flags() &= ~1u;
        sections.push_back(section);
    }
    TreeNode* last = static_cast<TreeNode*>(sections.back()->children().back());
    last->text = L"Last";
    place(*pane);
    replace(markups.root);
    pane->SetViewer(dispatch());
    // Before the message there are 25 rows, the first five and 20 closed sections, and the last
    // markup is not among them. Opening its section adds one, so it should land in row 25 of 26.
    ASSERT_EQ(pane->FindRow(last), -1);
    UiTreeEnsureNodeVisibleMessage message(last);
    mediator.handle(message);
    EXPECT_NE(sections.back()->flags() & 1u, 0u);
    const int row = pane->FindRow(last);
    ASSERT_EQ(row, pane->rowCount() - 1);
    RECT client{};
    GetClientRect(pane->list(), &client);
    const RECT shown = rowRect(*pane, row);
    EXPECT_GE(shown.top, 0);
    EXPECT_LE(shown.bottom, client.bottom) << "wholly in view";
    // A top index above 0 shows that the list really scrolled and that the row was not in view
    // from the start.
    EXPECT_GT(static_cast<int>(SendMessageW(pane->list(), LVM_GETTOPINDEX, 0, 0)), 0);
    pane->Unregister();
}

TEST_F(MarkupsPane, EmptyAnswersByRowsAndWindow)
{
    // Starts with the opposite of the expected answer, so the check fails if the call writes
    // nothing.
    VARIANT_BOOL empty = VARIANT_FALSE;
    // S_FALSE is also a success code, so a caller testing only for failure cannot tell a pane
    // without a window from an empty one. The tests therefore compare the exact value.
    EXPECT_EQ(pane->get_Empty(&empty), S_FALSE) << "no window yet";
    EXPECT_EQ(empty, VARIANT_TRUE);
    place(*pane);
    pane->SetViewer(dispatch());
    EXPECT_EQ(pane->get_Empty(&empty), S_OK);
    EXPECT_EQ(empty, VARIANT_TRUE);
    replace(markups.root);
    EXPECT_EQ(pane->get_Empty(&empty), S_OK);
    EXPECT_EQ(empty, VARIANT_FALSE);
    // Through the dispatch interface, by name.
    LPOLESTR name = const_cast<LPOLESTR>(L"Empty");
    DISPID id = 0;
    ASSERT_EQ(pane->GetIDsOfNames(GUID_NULL, &name, 1, 0, &id), S_OK);
    DISPPARAMS none{};
    VARIANT result;
    EXPECT_EQ(pane->Invoke(id, GUID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr), S_OK);
    EXPECT_EQ(result.vt, VT_BOOL);
    EXPECT_EQ(result.boolVal, VARIANT_FALSE);
    EXPECT_EQ(pane->UpdatePageItem(), E_NOTIMPL);
    EXPECT_EQ(pane->DeleteSelectedItem(), E_NOTIMPL);
    EXPECT_EQ(pane->SetSelectedItem(), E_NOTIMPL);
    // A null root empties the list and paints the grey text.
    replace(nullptr);
    // Forces the paint now. The list window is hidden while the tree is empty, so the pane's own
    // text is not covered by it.
    UpdateWindow(pane->paneWindow());
    EXPECT_EQ(pane->get_Empty(&empty), S_OK);
    EXPECT_EQ(empty, VARIANT_TRUE);
    EXPECT_FALSE(IsWindowVisible(pane->list()));
    pane->Unregister();
}

TEST_F(MarkupsPane, FocusReportsTheBandAndUpdatesTheViewer)
{
    place(*pane);
    replace(markups.root);
    pane->SetViewer(dispatch());
    viewer->calls.clear();
    // SetFocus delivers the focus messages before it returns, so the state can be checked on the
    // next line. Gaining and losing the focus each give one band report and one viewer update.
    SetFocus(pane->list());
    EXPECT_TRUE(pane->hasFocus());
    SetFocus(container);
    EXPECT_FALSE(pane->hasFocus());
    EXPECT_EQ(viewer->bands, (Bands{{L"MARKUPSBAND", true}, {L"MARKUPSBAND", false}}));
    EXPECT_EQ(Count(viewer->calls, L"Update"), 2);
    pane->Unregister();
    // Without a viewer the reports are skipped.
    SetFocus(pane->list());
    SetFocus(container);
    EXPECT_EQ(viewer->bands.size(), 2u);
}

// ---- The views pane ----

struct ViewsPane : PaneFixture {
    ViewsPane()
    {
        viewer->mediatorList.push_back(&mediator);
        pane = KVTComObject<IViewsCtrl>::Create<Views>(resources);
        // The fixture owns this root and destroys it in its destructor. Unlike the markups root,
        // it is listed as a row itself, so views[i] stands in row i + 1.
        top = new TreeNode(&picks, L"Model views");
        for (const wchar_t* name : {L"Front", L"Side", L"Top"})
            views.push_back(KVTTest::AddChild(top, &picks, name));
        top->flags() |= 8u;
    }
    ~ViewsPane() override
    {
        // The order matters: the pane is released, the mediator is given a null root, and only
        // then is the tree destroyed. The picks member outlives the nodes that refer to it,
        // because members go after this body.
        pane->Release();
        ViewsReplaceMessage gone(nullptr, 1);
        mediator.handle(gone);
        OvUiFramework::OvUiTreeNode::destroy(top);
    }
    void show()
    {
        place(*pane);
        pane->SetViewer(dispatch());
        ViewsReplaceMessage replace(top, 1);
        mediator.handle(replace);
    }
    POINT screenPoint(POINT client)
    {
        // get_ContextMenu takes screen coordinates, while labelPoint answers in those of the list.
        ClientToScreen(pane->list(), &client);
        return client;
    }
    // The menu message a view's processor sends in answer.
    void answerWith(std::uint32_t result, std::uint32_t rename, std::uint32_t animation)
    {
        // Captures the three values by copy, because the hook runs later, inside get_ContextMenu,
        // when the arguments of answerWith are gone.
        picks.hook = [=, this] {
            ViewsMenuMessage menu(result, rename, animation);
            mediator.handle(menu);
        };
    }
    ULONG value(HRESULT (CViewsCtrl::*read)(ULONG*))
    {
        // Starts from a value that no test expects, so a getter that returns S_OK without writing
        // is noticed.
        ULONG out = 12345;
        EXPECT_EQ((pane->*read)(&out), S_OK);
        return out;
    }

    OvUiFramework::ViewsMediatorImpl mediator;
    Views* pane = nullptr;
    ContextPicks picks;
    TreeNode* top = nullptr;
    std::vector<TreeNode*> views;
};

TEST_F(ViewsPane, FiveHandlersInOrderAndTheViewsBand)
{
    std::vector<KVTAppMessage::Handler*> order = {
        static_cast<UiTreeReplaceMessage::Handler*>(pane), static_cast<UiTreeRedrawMessage::Handler*>(pane),
        static_cast<UiTreeEnsureNodeVisibleMessage::Handler*>(pane), static_cast<AppShutdownMessage::Handler*>(pane),
        static_cast<ViewsMenuMessage::Handler*>(pane)};
    EXPECT_EQ(pane->paneHandlers(), order);
    EXPECT_EQ(pane->className(), KVTCore::KVTString("CViewsCtrl"));
    show();
    EXPECT_EQ(RowsOf(*pane), (Rows{L"Model views", L"Front", L"Side", L"Top"}));
    SetFocus(pane->list());
    SetFocus(container);
    EXPECT_EQ(viewer->bands, (Bands{{L"VIEWSBAND", true}, {L"VIEWSBAND", false}}));
    AppShutdownMessage shutdown;
    mediator.handle(shutdown);
    EXPECT_EQ(pane->mediator(), nullptr);
    // Carries a rename value of 1, so a pane still listening would answer 1 below instead of 0.
    ViewsMenuMessage late(7, 1, 1);
    mediator.handle(late);
    EXPECT_EQ(value(&CViewsCtrl::get_EnableRename), 0u) << "no longer listening";
}

TEST_F(ViewsPane, AContextMenuPicksTheViewAloneAndAnswersTheMenuMessageSentMeanwhile)
{
    show();
    EXPECT_EQ(value(&CViewsCtrl::get_EnableRename), 0u);
    EXPECT_EQ(value(&CViewsCtrl::get_AnimationState), 0u);
    picks.picks = {views[0], views[1]};
    // Two views are selected beforehand, so the later check for views[1] alone proves that the
    // context pick replaces the selection.
    picks.processPicks();
    answerWith(0, 1, 3);
    const POINT side = screenPoint(labelPoint(*pane, 2));
    ULONG answer = 99;
    // The pane finds the row under the point, picks its view and runs the processor. The hook
    // sends the menu message through the mediator back to the pane, and its result becomes the
    // answer, all within this one call.
    EXPECT_EQ(pane->get_ContextMenu(side.x, side.y, &answer), S_OK);
    EXPECT_EQ(answer, 0u);
    EXPECT_EQ(picks.contextRuns, 1);
    EXPECT_EQ(picks.contextPicks, (std::vector<OvUiFramework::OvUiPickable*>{views[1]}));
    EXPECT_EQ(value(&CViewsCtrl::get_EnableRename), 1u);
    EXPECT_EQ(value(&CViewsCtrl::get_AnimationState), 3u);

    // A non-zero result keeps the animation state.
    answerWith(5, 0, 9);
    // The message carries 5, 0 and 9. The rename value is taken over even with a non-zero result,
    // but the 9 is not, so the animation state stays 3 from the first message.
    EXPECT_EQ(pane->get_ContextMenu(side.x, side.y, &answer), S_OK);
    EXPECT_EQ(answer, 5u);
    EXPECT_EQ(value(&CViewsCtrl::get_EnableRename), 0u);
    EXPECT_EQ(value(&CViewsCtrl::get_AnimationState), 3u);

    // No answer during the call: 0, though the last message said 5.
    picks.hook = nullptr;
    EXPECT_EQ(pane->get_ContextMenu(side.x, side.y, &answer), S_OK);
    EXPECT_EQ(answer, 0u);

    // Through the dispatch interface, by name, with screen X and Y.
    answerWith(4, 1, 0);
    LPOLESTR name = const_cast<LPOLESTR>(L"ContextMenu");
    DISPID id = 0;
    ASSERT_EQ(pane->GetIDsOfNames(GUID_NULL, &name, 1, 0, &id), S_OK);
    VARIANT arguments[2];
    arguments[1].vt = arguments[0].vt = VT_I4;
    arguments[1].lVal = side.x; // reversed: X is the last
    arguments[0].lVal = side.y;
    // Two positional arguments and no named ones, which is why the array runs from last to first.
    DISPPARAMS params{arguments, nullptr, 2, 0};
    VARIANT result;
    EXPECT_EQ(pane->Invoke(id, GUID_NULL, 0, DISPATCH_PROPERTYGET, &params, &result, nullptr, nullptr), S_OK);
    EXPECT_EQ(result.vt, VT_UI4);
    EXPECT_EQ(result.ulVal, 4u);
    pane->Unregister();
}

TEST_F(ViewsPane, AContextMenuOverEmptySpaceAnswersZeroAndKeepsTheSelection)
{
    show();
    picks.picks = {views[2]};
    picks.processPicks();
    answerWith(6, 1, 1);
    // The four rows end well above y = 170 in the pane of height 180, so no view lies under this
    // point. The processor is not run, the hook never sends its 6, and the answer is 0.
    const POINT below = screenPoint({60, 170});
    ULONG answer = 99;
    EXPECT_EQ(pane->get_ContextMenu(below.x, below.y, &answer), S_OK);
    EXPECT_EQ(answer, 0u);
    EXPECT_EQ(picks.contextRuns, 0);
    EXPECT_EQ(picks.picks, (std::list<OvUiFramework::OvUiPickable*>{views[2]}));
    EXPECT_EQ(KVTTest::SelectedLabels(picks), (std::set<std::wstring>{L"Top"}));
    // A view without a processor: nothing picked, 0.
    TreeNode* lone = KVTTest::AddChild(top, nullptr, L"Lone");
    // Sends the same root again so that the new child gets a row; a redraw would only repaint a
    // list that has rows. Lone becomes the fifth row, index 4.
    ViewsReplaceMessage again(top, 1);
    mediator.handle(again);
    const POINT at = screenPoint(labelPoint(*pane, 4));
    EXPECT_EQ(pane->get_ContextMenu(at.x, at.y, &answer), S_OK);
    EXPECT_EQ(answer, 0u);
    EXPECT_EQ(picks.contextRuns, 0);
    (void)lone;
    pane->Unregister();
}

// The markups tree with the locale module's images, a markup selected in
// the focused pane, written for a person to look at.
TEST_F(MarkupsPane, APictureOfTheMarkupsTree)
{
    OvUiFramework::MarkupImages images(resources);
    ASSERT_NE(images.section(), nullptr);
    for (TreeNode* section : {markups.a, markups.b}) {
        section->images = {images.section()};
        // The count is set along with the image because labelPoint works from it: one image moves
        // the label 15 further right.
        section->imageCount() = 1;
    }
    const std::pair<TreeNode*, int> statuses[] = {{markups.a1, 0}, {markups.a2, 2}, {markups.b1, 3}};
    for (const auto& [markup, status] : statuses) {
        markup->images = {images.status(status)};
        markup->imageCount() = 1;
    }
    markups.a2->text = L"Markup two, whose label is longer than the pane is wide";
    place(*pane);
    replace(markups.root);
    pane->SetViewer(dispatch());
    // SWP_NOMOVE makes the two zeros meaningless; only the size changes, to 260 x 140.
    SetWindowPos(pane->paneWindow(), nullptr, 0, 0, 260, 140, SWP_NOMOVE | SWP_NOZORDER);
    const POINT one = labelPoint(*pane, 1);
    SendMessageW(pane->list(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(one.x, one.y));
    SendMessageW(pane->list(), WM_LBUTTONUP, 0, MAKELPARAM(one.x, one.y));
    SetFocus(pane->list());
    const POINT three = labelPoint(*pane, 4);
    // Moves the pointer over another row without a press, so the picture shows that state while
    // the selection stays on Markup one, as the last check confirms.
    SendMessageW(pane->list(), WM_MOUSEMOVE, 0, MAKELPARAM(three.x, three.y));
    pane->Rebuild(); // the widths with the drawn left edges
    // Paints the rebuilt rows before the window is written out.
    UpdateWindow(pane->list());
    const std::string path = KVTTest::PictureFolder() + "/markups-tree.png";
    // Checks only that the file could be written; the image is not compared with anything.
    EXPECT_TRUE(KVTPlatform::WriteWindowPng(pane->paneWindow(), KVTPlatform::WidePath(path).c_str()));
    EXPECT_EQ(KVTTest::SelectedLabels(markups.picks), (std::set<std::wstring>{L"Markup one"}));
    pane->Unregister();
}

} // namespace
