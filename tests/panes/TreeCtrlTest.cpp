// The tree template over the markups template of the locale module: rows
// in pre-order of the expanded part, the column width rule, the selection
// rules of presses, the accelerator commands, row drawing and the hit
// areas, hot tracking and the empty pane.

#include "EnsembleViewer/panes/TreeCtrl.h"

#include "platform/gdi/GdiRecord.h"
#include "platform/kernel/Library.h"
#include "platform/ui/ListView.h"
#include "platform/ui/Pointer.h"
#include "tests/panes/support/TreeNodes.h"
#include "tests/platform_ui/support/MessageLog.h"
#include "tests/support/TestViewer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace OvPanes;
using KVTTest::MarkupsTree;
using KVTTest::TreeNode;

namespace {

struct Module {
    HMODULE handle = LoadLibraryW(L"" OV_MODULE_FOLDER "/ENU/EnsembleViewerRes.dll");
    ~Module() { FreeLibrary(handle); }
};

// The template with the click handlers recorded as well as run.
struct Tree : CTreeCtrl2 {
    explicit Tree(HMODULE module) : CTreeCtrl2(module, OvRes::DlgMarkups) {}
    void OnExpanderClick(Node* node, int row, UINT message, WPARAM keys) override
    {
        clicks.push_back("expander");
        CTreeCtrl2::OnExpanderClick(node, row, message, keys);
    }
    void OnImageClick(Node* node, int row, int image, UINT message, WPARAM keys) override
    {
        clicks.push_back("image " + std::to_string(image));
        CTreeCtrl2::OnImageClick(node, row, image, message, keys);
    }
    void OnLabelClick(Node* node, int row, UINT message, WPARAM keys) override
    {
        clicks.push_back("label");
        CTreeCtrl2::OnLabelClick(node, row, message, keys);
    }
    void OnEmptyClick(Node* node, int row, UINT message, WPARAM keys) override
    {
        clicks.push_back("empty");
        CTreeCtrl2::OnEmptyClick(node, row, message, keys);
    }
    IUnknown* commandViewer() override { return viewer; }
    using CTreeCtrl2::_multiSelect;
    std::vector<std::string> clicks;
    IUnknown* viewer = nullptr;
};

struct TreeList : ::testing::Test {
    TreeList()
    {
        container = KVTTest::makeLoggingWindow(0, 0, 320, 240);
        site = KVTTest::makeLoggingWindow(0, 0, 320, 240, container);
        tree.Create(site);
        GetClientRect(tree.paneWindow(), &initialClient);
        SetWindowPos(tree.paneWindow(), nullptr, 0, 0, 240, 180, SWP_NOZORDER);
        KVTTest::takeLogged();
    }
    ~TreeList() override
    {
        DestroyWindow(container);
        KVTTest::takeLogged();
    }
    void show(OvUiFramework::OvUiTreeNode* root)
    {
        tree.Root() = root;
        tree.Rebuild();
        UpdateWindow(tree.list());
    }
    std::vector<std::wstring> rows()
    {
        std::vector<std::wstring> out;
        for (int row = 0; row < tree.rowCount(); ++row)
            out.push_back(static_cast<TreeNode*>(tree.nodeOfRow(row))->text);
        return out;
    }
    RECT rowRect(int row)
    {
        RECT bounds{};
        bounds.left = LVIR_BOUNDS;
        SendMessageW(tree.list(), LVM_GETITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&bounds));
        return bounds;
    }
    // A press at x on the row's middle (row -1: below every row).
    void press(int row, LONG x, UINT message = WM_LBUTTONDOWN, WPARAM keys = 0)
    {
        const LONG y = row >= 0 ? (rowRect(row).top + rowRect(row).bottom) / 2 : 170;
        SendMessageW(tree.list(), message, keys | (message == WM_LBUTTONDOWN ? MK_LBUTTON : MK_RBUTTON),
                     MAKELPARAM(x, y));
        SendMessageW(tree.list(), message == WM_LBUTTONDOWN ? WM_LBUTTONUP : WM_RBUTTONUP, 0, MAKELPARAM(x, y));
    }
    // A press inside the drawn label of the row.
    void pressLabel(int row, UINT message = WM_LBUTTONDOWN, WPARAM keys = 0)
    {
        press(row, tree.nodeOfRow(row)->labelX() - 3, message, keys);
    }
    int textWidth(const std::wstring& text)
    {
        HDC dc = GetDC(tree.paneWindow());
        SIZE size{};
        GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
        ReleaseDC(tree.paneWindow(), dc);
        return static_cast<int>(size.cx);
    }
    int columnWidth() { return static_cast<int>(SendMessageW(tree.list(), LVM_GETCOLUMNWIDTH, 0, 0)); }

    Module resources;
    Tree tree{resources.handle};
    HWND container = nullptr;
    HWND site = nullptr;
    RECT initialClient{};
    MarkupsTree markups;
};

using Rows = std::vector<std::wstring>;

TEST_F(TreeList, RowsArePreOrderOfTheExpandedPartAndCollapsingKeepsTheFocusedIndex)
{
    markups.root->flags() &= ~1u;
    show(markups.root);
    EXPECT_EQ(tree.rowCount(), 0) << "a collapsed root lists nothing";

    markups.root->flags() |= 1u;
    markups.b1->parent() = nullptr;
    tree.Rebuild();
    EXPECT_EQ(rows(), (Rows{L"Section A", L"Markup one", L"Markup two", L"Section B", L"Markup three"}));
    EXPECT_EQ(markups.b1->parent(), markups.b) << "the parent is repaired";

    LVITEMW focus{};
    focus.stateMask = focus.state = LVIS_FOCUSED;
    SendMessageW(tree.list(), LVM_SETITEMSTATE, 3, reinterpret_cast<LPARAM>(&focus));
    tree.OnCommand(175); // toggles the focused section B
    EXPECT_EQ(rows(), (Rows{L"Section A", L"Markup one", L"Markup two", L"Section B"}));
    EXPECT_EQ(tree.focusedRow(), 3);
    SendMessageW(tree.list(), LVM_SETITEMSTATE, 0, reinterpret_cast<LPARAM>(&focus));
    tree.OnCommand(179);
    EXPECT_EQ(rows(), (Rows{L"Section A", L"Section B"}));
    EXPECT_EQ(tree.focusedRow(), 0);
}

TEST_F(TreeList, TheColumnIsTheWidestRowAfterARebuildAndTheClientWidthBefore)
{
    EXPECT_EQ(columnWidth(), initialClient.right);
    EXPECT_EQ(tree.maxRowWidth(), initialClient.right);

    // Never drawn: every left edge is 0.
    markups.root->flags() &= ~1u;
    show(markups.root);
    markups.root->flags() |= 1u;
    markups.a->imageCount() = 2;
    tree.Root() = markups.root;
    SendMessageW(tree.list(), WM_SETREDRAW, FALSE, 0);
    tree.Rebuild();
    const int widest = std::max({15 * 3 + textWidth(L"Section A"), 15 + textWidth(L"Markup three"),
                                 15 + textWidth(L"Markup one"), 15 + textWidth(L"Markup two")});
    EXPECT_EQ(tree.maxRowWidth(), widest);
    EXPECT_EQ(columnWidth(), widest) << "narrower than the pane, still the rule";

    // Drawn once: the markups are one column in.
    UpdateWindow(tree.list());
    ASSERT_EQ(markups.b1->nodeX(), 15);
    tree.Rebuild();
    const int drawn = std::max({15 * 3 + textWidth(L"Section A"), 15 + textWidth(L"Markup three") + 15});
    EXPECT_EQ(tree.maxRowWidth(), drawn);
}

TEST(TreeRows, ADeepTreeListsWithoutRecursion)
{
    Module resources;
    Tree tree{resources.handle};
    HWND parent = KVTTest::makeLoggingWindow(0, 0, 200, 100);
    tree.Create(parent);
    constexpr int Depth = 200000;
    KVTTest::TreePicks picks;
    auto* root = new TreeNode(nullptr, L"root");
    OvUiFramework::OvUiTreeNode* at = root;
    for (int level = 0; level < Depth; ++level)
        at = KVTTest::AddChild(at, nullptr, level % 2 == 0 ? L"even" : nullptr);
    tree.Root() = root;
    tree.Rebuild();
    EXPECT_EQ(tree.rowCount(), Depth);
    EXPECT_EQ(tree.nodeOfRow(Depth - 1), at);
    EXPECT_EQ(tree.FindRow(at), Depth - 1);
    DestroyWindow(parent);
    KVTTest::takeLogged();
    OvUiFramework::OvUiTreeNode::destroy(root);
}

struct PressCase {
    const char* name;
    std::vector<TreeNode* MarkupsTree::*> preselected;
    int row; // -1: empty space
    UINT message;
    WPARAM keys;
    bool multiSelect;
    std::set<std::wstring> selected;
    int anchor;
    int focused; // -2: not checked
};

TEST_F(TreeList, PressesSelectByTheirRules)
{
    using M = MarkupsTree;
    const std::vector<PressCase> cases = {
        {"left on a label", {}, 1, WM_LBUTTONDOWN, 0, false, {L"Markup one"}, 1, 1},
        {"left replaces", {&M::a2}, 1, WM_LBUTTONDOWN, 0, false, {L"Markup one"}, 1, 1},
        {"right on the selection keeps it", {&M::a1, &M::a2}, 2, WM_RBUTTONDOWN, 0, false,
         {L"Markup one", L"Markup two"}, 2, 2},
        {"right elsewhere selects alone", {&M::a1}, 4, WM_RBUTTONDOWN, 0, false, {L"Markup three"}, 4, 4},
        {"ctrl adds", {&M::a1}, 2, WM_LBUTTONDOWN, MK_CONTROL, true, {L"Markup one", L"Markup two"}, 2, -2},
        {"ctrl removes", {&M::a1, &M::a2}, 1, WM_LBUTTONDOWN, MK_CONTROL, true, {L"Markup two"}, 1, -2},
        {"ctrl without multiple picks", {&M::a1}, 2, WM_LBUTTONDOWN, MK_CONTROL, false, {L"Markup two"}, 2, 2},
        {"shift without an anchor", {}, 2, WM_LBUTTONDOWN, MK_SHIFT, true,
         {L"Section A", L"Markup one", L"Markup two"}, -1, -2},
        {"empty space", {&M::a1}, -1, WM_LBUTTONDOWN, 0, false, {}, -1, -2},
    };
    for (const PressCase& c : cases) {
        SCOPED_TRACE(c.name);
        show(markups.root);
        tree._multiSelect = c.multiSelect ? 1 : 0;
        tree.AnchorRow() = -1;
        markups.picks.picks.clear();
        for (auto member : c.preselected)
            markups.picks.picks.push_back(markups.*member);
        markups.picks.processPicks();
        const int runs = markups.picks.runs;
        if (c.row >= 0)
            pressLabel(c.row, c.message, c.keys);
        else
            press(-1, 40, c.message, c.keys);
        EXPECT_EQ(markups.picks.runs, runs + 1) << "the picks are processed once";
        EXPECT_EQ(KVTTest::SelectedLabels(markups.picks), c.selected);
        EXPECT_EQ(tree.AnchorRow(), c.anchor);
        if (c.focused != -2) {
            EXPECT_EQ(tree.focusedRow(), c.focused);
        }
    }
}

TEST_F(TreeList, ADoubleClickTogglesABranchAndALeafStays)
{
    show(markups.root);
    const RECT a = rowRect(0);
    SendMessageW(tree.list(), WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(60, (a.top + a.bottom) / 2));
    EXPECT_EQ(rows(), (Rows{L"Section A", L"Section B", L"Markup three"}));
    SendMessageW(tree.list(), WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(60, (rowRect(2).top + rowRect(2).bottom) / 2));
    EXPECT_EQ(rows(), (Rows{L"Section A", L"Section B", L"Markup three"}));
}

struct CommandCase {
    UINT id;
    int focusBefore;
    bool handled;
    std::set<std::wstring> selected; // after
    int focusAfter;
    int rowsAfter;
};

TEST_F(TreeList, CommandsRunTheirOperations)
{
    const std::set<std::wstring> all = {L"root", L"Section A", L"Markup one", L"Markup two", L"Section B",
                                        L"Markup three"};
    const std::vector<CommandCase> cases = {
        {172, 1, true, {}, 1, 5},
        {176, 1, true, {}, 1, 5},
        {177, 1, true, {}, 1, 5},
        {184, 1, true, {}, 1, 5},
        {173, 1, true, {}, 4, 5},
        {174, 3, true, {}, 0, 5},
        {175, 0, true, {}, 0, 3},
        {179, 3, true, {}, 3, 4},
        {178, 2, true, {L"Markup two"}, 2, 5},
        {183, 4, true, {L"Markup three"}, 4, 5},
        {180, 1, true, all, 1, 5},
        {608, 3, true, {L"Section B", L"Markup three"}, 3, 5},
        {609, 2, true, {L"Section A", L"Markup one", L"Markup two"}, 2, 5},
        {12345, 1, false, {}, 1, 5},
    };
    for (const CommandCase& c : cases) {
        SCOPED_TRACE(c.id);
        markups.a->flags() |= 1u;
        markups.b->flags() |= 1u;
        show(markups.root);
        tree.AnchorRow() = 0;
        markups.picks.picks.clear();
        markups.picks.processPicks();
        LVITEMW focus{};
        focus.stateMask = focus.state = LVIS_FOCUSED;
        SendMessageW(tree.list(), LVM_SETITEMSTATE, static_cast<WPARAM>(c.focusBefore), reinterpret_cast<LPARAM>(&focus));
        EXPECT_EQ(tree.OnCommand(c.id), c.handled);
        EXPECT_EQ(KVTTest::SelectedLabels(markups.picks), c.selected);
        EXPECT_EQ(tree.focusedRow(), c.focusAfter);
        EXPECT_EQ(tree.rowCount(), c.rowsAfter);
    }
}

TEST_F(TreeList, OtherCommandsGoToTheViewerAndKeysTheTablesLeaveReachTheContainer)
{
    KVTTest::TestViewer* viewer = KVTComObject<IOvEnsembleViewer>::Create<KVTTest::TestViewer>();
    tree.viewer = static_cast<IOvEnsembleViewer*>(viewer);
    EXPECT_TRUE(tree.OnCommand(127));
    viewer->commandAnswers[L"HELP"] = E_FAIL;
    EXPECT_FALSE(tree.OnCommand(127));
    EXPECT_EQ(viewer->commands, (std::vector<std::wstring>{L"HELP", L"HELP"}));
    tree.viewer = nullptr;
    viewer->Release();

    show(markups.root);
    // End through the list's key notice: the last row takes the focus.
    SendMessageW(tree.list(), WM_KEYDOWN, 0x23, 0);
    EXPECT_EQ(tree.focusedRow(), 4);
    KVTTest::takeLogged();
    for (UINT message : {WM_KEYDOWN, WM_SYSKEYDOWN}) {
        MSG key{tree.paneWindow(), message, 'Q', 0x10, 0, {}};
        tree.PreTranslateAccelerator(&key);
        const std::vector<MSG> reached = KVTTest::takeLogged(WM_KEYDOWN);
        ASSERT_EQ(reached.size(), 1u);
        EXPECT_EQ(reached[0].hwnd, container);
        EXPECT_EQ(reached[0].wParam, static_cast<WPARAM>('Q'));
    }
}

TEST_F(TreeList, TheListAsksTheLabelsThroughTheTextCallback)
{
    markups.a2->hasLabel = false;
    show(markups.root);
    const auto text = [&](int row, int room) {
        std::vector<wchar_t> buffer(static_cast<std::size_t>(room) + 1, L'#');
        LVITEMW item{};
        item.pszText = buffer.data();
        item.cchTextMax = room;
        const auto length = SendMessageW(tree.list(), LVM_GETITEMTEXTW, static_cast<WPARAM>(row),
                                         reinterpret_cast<LPARAM>(&item));
        return std::wstring(buffer.data(), static_cast<std::size_t>(length));
    };
    EXPECT_EQ(text(1, 64), L"Markup one");
    EXPECT_EQ(text(1, 5), L"Mark") << "room for the terminator";
    EXPECT_EQ(text(2, 64), L"") << "a node without a label";
    EXPECT_EQ(text(3, 64), L"Section B");
}

} // namespace
