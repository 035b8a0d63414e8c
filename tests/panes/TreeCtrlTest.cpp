// The tree template over the markups template of the locale module: rows
// in pre-order of the expanded part, the column width rule, the selection
// rules of presses, the accelerator commands, row drawing and the hit
// areas, hot tracking and the empty pane.

#include "EnsembleViewer/panes/TreeCtrl.h"

#include "platform/gdi/GdiRecord.h"
#include "platform/kernel/Library.h"
#include "platform/ui/ListView.h"
#include "platform/ui/Pointer.h"
#include "platform/ui/Tooltip.h"
#include "tests/panes/support/TreeNodes.h"
#include "tests/platform_ui/support/MessageLog.h"
#include "tests/support/TestViewer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>

#include <string>
#include <vector>

using namespace OvPanes;
using KVTTest::MarkupsTree;
using KVTTest::TreeNode;

namespace {

// Keeps the locale module loaded for as long as the object lives. A tree gets its handle, so a
// Module must be declared before the Tree that uses it and is then destroyed after it.
struct Module {
    HMODULE handle = LoadLibraryW(L"" OV_MODULE_FOLDER "/ENU/EnsembleViewerRes.dll");
    ~Module() { FreeLibrary(handle); }
};

// The template with the click handlers recorded as well as run.
struct Tree : CTreeCtrl2 {
    explicit Tree(HMODULE module) : CTreeCtrl2(module, OvRes::DlgMarkups) {}
    // This and the three handlers below note their name first and then run the template's own
    // handler, so clicks lists them in the order they were entered and the tree still reacts as
    // usual.
    void OnExpanderClick(Node* node, int row, UINT message, WPARAM keys) override
    {
        clicks.push_back("expander");
        CTreeCtrl2::OnExpanderClick(node, row, message, keys);
    }
    void OnImageClick(Node* node, int row, int image, UINT message, WPARAM keys) override
    {
        // Noted before the base handler runs, which goes on to the label handler: a press on an
        // image leaves "image n" and then "label".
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
    // The viewer that gets the commands the tree doesn't run itself. The pointer holds no
    // reference, so a test must clear it before it releases the viewer.
    IUnknown* commandViewer() override { return viewer; }
    using CTreeCtrl2::_multiSelect;
    std::vector<std::string> clicks;
    IUnknown* viewer = nullptr;
};

// A pane inside a site inside a container. The two outer windows log their messages, so a test can
// see what the tree passes on.
struct TreeList : ::testing::Test {
    TreeList()
    {
        container = KVTTest::makeLoggingWindow(0, 0, 320, 240);
        site = KVTTest::makeLoggingWindow(0, 0, 320, 240, container);
        tree.Create(site);
        // Taken before the resize, because the column keeps this first client width until the
        // first rebuild.
        GetClientRect(tree.paneWindow(), &initialClient);
        SetWindowPos(tree.paneWindow(), nullptr, 0, 0, 240, 180, SWP_NOZORDER);
        // Drops the messages of the set-up, so that a test reads only its own.
        KVTTest::takeLogged();
    }
    ~TreeList() override
    {
        // Destroying the container takes the site and the pane with it. This happens in the
        // destructor's body, while the tree member still exists to receive the closing messages.
        DestroyWindow(container);
        KVTTest::takeLogged();
    }
    // Setting the root changes no rows until Rebuild runs. The update then draws them at once, and
    // drawing is what gives each node the left edge and label edge that the press helpers and
    // width checks read.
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
        // The left member is an input here and selects the whole row's bounds.
        bounds.left = LVIR_BOUNDS;
        SendMessageW(tree.list(), LVM_GETITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&bounds));
        return bounds;
    }
    // A press at x on the row's middle (row -1: below every row).
    void press(int row, LONG x, UINT message = WM_LBUTTONDOWN, WPARAM keys = 0)
    {
        // Five rows end well above y 170 in a pane 180 high, so that point is empty space in these
        // tests.
        const LONG y = row >= 0 ? (rowRect(row).top + rowRect(row).bottom) / 2 : 170;
        // Any message other than WM_LBUTTONDOWN is sent with the right button's flag. The matching
        // button-up follows each time, so no press is left open for the next one.
        SendMessageW(tree.list(), message, keys | (message == WM_LBUTTONDOWN ? MK_LBUTTON : MK_RBUTTON),
                     MAKELPARAM(x, y));
        SendMessageW(tree.list(), message == WM_LBUTTONDOWN ? WM_LBUTTONUP : WM_RBUTTONUP, 0, MAKELPARAM(x, y));
    }
    // A press inside the drawn label of the row.
    void pressLabel(int row, UINT message = WM_LBUTTONDOWN, WPARAM keys = 0)
    {
        // labelX is the right edge of the label as last drawn, so three pixels to its left is
        // still on the label. The row must have been drawn before.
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

    // The order of these members matters: the module is loaded before the tree is built from its
    // handle, and freed after the tree is gone.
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
    // Bit 1 of the flags is the expanded state. The root itself is never a row; its children are
    // listed only while it is expanded.
    markups.root->flags() &= ~1u;
    show(markups.root);
    EXPECT_EQ(tree.rowCount(), 0) << "a collapsed root lists nothing";

    markups.root->flags() |= 1u;
    // Breaks the link to the parent on purpose. The rebuild walks down from the root and sets it
    // again on the nodes it passes.
    markups.b1->parent() = nullptr;
    tree.Rebuild();
    EXPECT_EQ(rows(), (Rows{L"Section A", L"Markup one", L"Markup two", L"Section B", L"Markup three"}));
    EXPECT_EQ(markups.b1->parent(), markups.b) << "the parent is repaired";

    LVITEMW focus{};
    focus.stateMask = focus.state = LVIS_FOCUSED;
    SendMessageW(tree.list(), LVM_SETITEMSTATE, 3, reinterpret_cast<LPARAM>(&focus));
    tree.OnCommand(175); // toggles the focused section B
    EXPECT_EQ(rows(), (Rows{L"Section A", L"Markup one", L"Markup two", L"Section B"}));
    // Only the row below the focused one went away, so index 3 is Section B before and after.
    EXPECT_EQ(tree.focusedRow(), 3);
    SendMessageW(tree.list(), LVM_SETITEMSTATE, 0, reinterpret_cast<LPARAM>(&focus));
    tree.OnCommand(179);
    // With Section A focused at index 0, its two markups disappear and the rows below move up,
    // while the index stays.
    EXPECT_EQ(rows(), (Rows{L"Section A", L"Section B"}));
    EXPECT_EQ(tree.focusedRow(), 0);
}

TEST_F(TreeList, TheColumnIsTheWidestRowAfterARebuildAndTheClientWidthBefore)
{
    EXPECT_EQ(columnWidth(), initialClient.right);
    EXPECT_EQ(tree.maxRowWidth(), initialClient.right);

    // Never drawn: every left edge is 0.
    markups.root->flags() &= ~1u;
    // The collapsed root lets the list draw once with no rows, so no node gets a left edge from
    // it.
    show(markups.root);
    markups.root->flags() |= 1u;
    markups.a->imageCount() = 2;
    tree.Root() = markups.root;
    // With redraw off the nodes are not painted before the rebuild measures them, which keeps
    // their left edges at 0.
    SendMessageW(tree.list(), WM_SETREDRAW, FALSE, 0);
    tree.Rebuild();
    // A row counts 15 pixels for the expander, 15 for each image and its text. Section A with two
    // images therefore has 15 * 3 in front of its text, and the markups have 15.
    const int widest = std::max({15 * 3 + textWidth(L"Section A"), 15 + textWidth(L"Markup three"),
                                 15 + textWidth(L"Markup one"), 15 + textWidth(L"Markup two")});
    EXPECT_EQ(tree.maxRowWidth(), widest);
    EXPECT_EQ(columnWidth(), widest) << "narrower than the pane, still the rule";

    // Drawn once: the markups are one column in.
    UpdateWindow(tree.list());
    ASSERT_EQ(markups.b1->nodeX(), 15);
    tree.Rebuild();
    // The rebuild adds the left edge from the last drawing, so after one paint Markup three counts
    // 15 pixels more than before.
    const int drawn = std::max({15 * 3 + textWidth(L"Section A"), 15 + textWidth(L"Markup three") + 15});
    EXPECT_EQ(tree.maxRowWidth(), drawn);
}

TEST(TreeRows, ADeepTreeListsWithoutRecursion)
{
    Module resources;
    Tree tree{resources.handle};
    HWND parent = KVTTest::makeLoggingWindow(0, 0, 200, 100);
    tree.Create(parent);
    // Deep enough that a walk using one call per level would be likely to exhaust the stack.
    constexpr int Depth = 200000;
    KVTTest::TreePicks picks;
    auto* root = new TreeNode(nullptr, L"root");
    OvUiFramework::OvUiTreeNode* at = root;
    // AddChild returns the new node, so each one hangs below the last. Every second node has a
    // null label, which must not stop the listing.
    for (int level = 0; level < Depth; ++level)
        at = KVTTest::AddChild(at, nullptr, level % 2 == 0 ? L"even" : nullptr);
    tree.Root() = root;
    tree.Rebuild();
    // The root is not a row, so the nodes below it fill rows 0 to Depth - 1 and the deepest is the
    // last.
    EXPECT_EQ(tree.rowCount(), Depth);
    EXPECT_EQ(tree.nodeOfRow(Depth - 1), at);
    EXPECT_EQ(tree.FindRow(at), Depth - 1);
    DestroyWindow(parent);
    KVTTest::takeLogged();
    // The nodes are freed only after the window is gone, since the list refers to them while it
    // exists.
    OvUiFramework::OvUiTreeNode::destroy(root);
}

struct PressCase {
    const char* name;
    // Pointers to members, so that the table names nodes without needing a particular tree; the
    // loop applies them to the fixture's markups.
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
    // Two rules are easy to miss. A right press inside the selection keeps all of it but still
    // moves the anchor and the focus. A shift press with no anchor selects from row 0 down to the
    // pressed row and leaves the anchor at -1.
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
        // Each case starts from a fresh listing, no anchor and exactly its own picks, because the
        // previous press changed all three.
        show(markups.root);
        tree._multiSelect = c.multiSelect ? 1 : 0;
        tree.AnchorRow() = -1;
        markups.picks.picks.clear();
        for (auto member : c.preselected)
            markups.picks.picks.push_back(markups.*member);
        markups.picks.processPicks();
        // Read after the preselection has been processed, so the difference below counts the press
        // alone.
        const int runs = markups.picks.runs;
        if (c.row >= 0)
            pressLabel(c.row, c.message, c.keys);
        else
            press(-1, 40, c.message, c.keys);
        EXPECT_EQ(markups.picks.runs, runs + 1) << "the picks are processed once";
        EXPECT_EQ(KVTTest::SelectedLabels(markups.picks), c.selected);
        EXPECT_EQ(tree.AnchorRow(), c.anchor);
        // The value -2 marks the cases whose focus is not part of the rule being tested.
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
    // The rectangle is read again because the rows moved up: row 2 is now Markup three, a leaf,
    // and the double click must change nothing.
    SendMessageW(tree.list(), WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(60, (rowRect(2).top + rowRect(2).bottom) / 2));
    EXPECT_EQ(rows(), (Rows{L"Section A", L"Section B", L"Markup three"}));
}

// One command with the focus it starts from and the state it must leave. The rows after it show
// whether a section was opened or closed.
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
    // The first four are answered as handled but change nothing. 175 closes the focused Section A
    // and takes two rows away; 179 closes Section B and takes one. 180 also picks the root, which
    // has no row. 608 picks the focused section with its child, while 609 on Markup two picks the
    // section above it with both children.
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
        // Earlier cases close sections, so both are opened again before the rebuild; every case
        // then starts with five rows.
        markups.a->flags() |= 1u;
        markups.b->flags() |= 1u;
        show(markups.root);
        tree.AnchorRow() = 0;
        markups.picks.picks.clear();
        // Processing the empty list is what takes the selection of the previous case away, not
        // just clearing it.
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
    // The cast names the interface through which the viewer is passed on as IUnknown.
    tree.viewer = static_cast<IOvEnsembleViewer*>(viewer);
    EXPECT_TRUE(tree.OnCommand(127));
    viewer->commandAnswers[L"HELP"] = E_FAIL;
    // The command still reaches the viewer, as the two recorded entries below show; only the
    // answer changes, because a failure from the viewer counts as not handled.
    EXPECT_FALSE(tree.OnCommand(127));
    EXPECT_EQ(viewer->commands, (std::vector<std::wstring>{L"HELP", L"HELP"}));
    // Cleared before the release, since the tree holds no reference of its own.
    tree.viewer = nullptr;
    viewer->Release();

    show(markups.root);
    // End through the list's key notice: the last row takes the focus.
    SendMessageW(tree.list(), WM_KEYDOWN, 0x23, 0);
    EXPECT_EQ(tree.focusedRow(), 4);
    // Empties the log after the End key, so the one entry expected in each round is the Q.
    KVTTest::takeLogged();
    for (UINT message : {WM_KEYDOWN, WM_SYSKEYDOWN}) {
        MSG key{tree.paneWindow(), message, 'Q', 0x10, 0, {}};
        tree.PreTranslateAccelerator(&key);
        // Both kinds of key message arrive at the container as WM_KEYDOWN. The count is asserted
        // first because the lines below index the result.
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
        // One character more than the room offered, filled with a mark that is in none of the
        // labels. A returned length that is too long would bring a mark into the result.
        std::vector<wchar_t> buffer(static_cast<std::size_t>(room) + 1, L'#');
        LVITEMW item{};
        item.pszText = buffer.data();
        item.cchTextMax = room;
        const auto length = SendMessageW(tree.list(), LVM_GETITEMTEXTW, static_cast<WPARAM>(row),
                                         reinterpret_cast<LPARAM>(&item));
        return std::wstring(buffer.data(), static_cast<std::size_t>(length));
    };
    EXPECT_EQ(text(1, 64), L"Markup one");
    // A room of 5 holds four characters and the terminator.
    EXPECT_EQ(text(1, 5), L"Mark") << "room for the terminator";
    EXPECT_EQ(text(2, 64), L"") << "a node without a label";
    EXPECT_EQ(text(3, 64), L"Section B");
}

// One row drawn on a memory DC of 200 x 18, its calls as text.
std::vector<std::string> DrawnRow(Tree& tree, int row, UINT state)
{
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    // Made from the screen's DC because a new memory DC holds a monochrome bitmap, and a bitmap
    // made to match it would have no colours.
    HBITMAP target = CreateCompatibleBitmap(screen, 200, 18);
    ReleaseDC(nullptr, screen);
    HGDIOBJ old = SelectObject(dc, target);
    // The lines already recorded belong to the set-up. They are counted here and cut off below, so
    // the result begins with the row's first call.
    const std::size_t before = KVTPlatform::RecordOf(dc)->lines().size();
    DRAWITEMSTRUCT draw{};
    draw.CtlType = ODT_LISTVIEW;
    draw.CtlID = OvRes::CtlTreeList;
    draw.itemID = static_cast<UINT>(row);
    draw.itemState = state;
    draw.hDC = dc;
    draw.rcItem = {0, 0, 200, 18};
    EXPECT_TRUE(tree.DrawRow(&draw));
    // Copied while the DC still exists, and before the old bitmap is selected back, so that call
    // is not part of the result.
    std::vector<std::string> lines = KVTPlatform::RecordOf(dc)->lines();
    lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(before));
    SelectObject(dc, old);
    DeleteObject(target);
    DeleteDC(dc);
    return lines;
}

// "#RRGGBB" of a colour, as the records write it.
std::string Hex(COLORREF colour)
{
    // Exactly the number sign, six digits and the terminator.
    char text[8];
    std::snprintf(text, sizeof text, "#%02X%02X%02X", GetRValue(colour), GetGValue(colour), GetBValue(colour));
    return text;
}

// The text calls of a drawn row.
std::vector<std::string> TextCalls(const std::vector<std::string>& lines)
{
    std::vector<std::string> out;
    // Keeps the order of the calls: the row's background comes first and the text last. The tests
    // rely on this when they use an index or back().
    for (const std::string& line : lines)
        if (line.rfind("DrawText", 0) == 0 || line.rfind("FillRect", 0) == 0 || line.rfind("DrawFocusRect", 0) == 0)
            out.push_back(line);
    return out;
}

// The markups tree one level deeper (a1 has a child) and section B
// collapsed with two images, the first of them missing.
struct DrawnTree : TreeList {
    DrawnTree()
    {
        deep = KVTTest::AddChild(markups.a1, &markups.picks, L"Deep");
        // The picture only borrows the vector's memory and is therefore marked as not owning it.
        picture.bits = pixels.data();
        picture.header.bmWidth = 4;
        picture.header.bmHeight = 4;
        picture.header.bmPlanes = 1;
        picture.header.bmBitsPixel = 32;
        // Four pixels of 32 bits make 16 bytes a line.
        picture.header.bmWidthBytes = 16;
        picture.notOwned = 1;
        markups.b->images = {nullptr, &picture};
        markups.b->imageCount() = 2;
        // Set before the tree is shown, so the first listing already has Section B closed.
        markups.b->flags() &= ~1u;
        show(markups.root);
    }
    void pick(std::list<OvUiFramework::OvUiPickable*> nodes)
    {
        // Replaces the whole selection; processing it is what makes the nodes count as selected.
        markups.picks.picks = std::move(nodes);
        markups.picks.processPicks();
    }
    KVTTest::TreeNode* deep = nullptr;
    std::vector<BYTE> pixels = std::vector<BYTE>(4 * 4 * 4, 0x80);
    OvUiFramework::OvUiBitmap picture;
};

TEST_F(DrawnTree, ARowDrawsItsGuidesExpanderImagesAndLabelAtTheirPixels)
{
    // The numbers below follow from columns of 15 pixels. Deep is two levels in and starts at 30,
    // so its own line is at 30 + 7 = 37 and the guides of its ancestors at 22 and 7. A label
    // begins 2 pixels past the end of the icons, and its text 3 further: 30 + 15 + 5 = 50.
    ASSERT_EQ(rows(), (Rows{L"Section A", L"Markup one", L"Deep", L"Markup two", L"Section B"}));
    pick({markups.b, markups.a2});
    // A last leaf two levels down: both ancestors have later siblings.
    EXPECT_EQ(DrawnRow(tree, 2, 0), (std::vector<std::string>{
                                         "FillRect 0 0 200 18 brush(sys5,#FFFFFF)",
                                         "SelectObject pen(solid,1,#A0A0A0)",
                                         "MoveToEx 22 0",
                                         "LineTo 22 0 22 18 pen(solid,1,#A0A0A0)",
                                         "MoveToEx 7 0",
                                         "LineTo 7 0 7 18 pen(solid,1,#A0A0A0)",
                                         "SelectObject pen(solid,1,#000000)",
                                         "SelectObject pen(solid,1,#A0A0A0)",
                                         "MoveToEx 37 0",
                                         "LineTo 37 0 37 9 pen(solid,1,#A0A0A0)",
                                         "MoveToEx 37 9",
                                         "LineTo 37 9 45 9 pen(solid,1,#A0A0A0)",
                                         "SelectObject pen(solid,1,#000000)",
                                         "DeleteObject pen(solid,1,#A0A0A0)",
                                         "SelectObject font(-11,0,MS Shell Dlg)",
                                         "DrawText 50 0 74 18 0x18020 \"Deep\" font(-11,0,MS Shell Dlg) #000000 opaque "
                                         "#FFFFFF \"Deep\"@50,0",
                                         "SelectObject font(-13,400,DejaVu Sans)",
                                     }));
    EXPECT_EQ(deep->nodeX(), 30);
    // The text's rectangle ends at 74, 3 pixels past the label's right edge, which is the edge
    // presses are tested against.
    EXPECT_EQ(deep->labelX(), 74 - 3);
    // A collapsed, selected section with images, focused, the pane unfocused.
    EXPECT_EQ(DrawnRow(tree, 4, ODS_FOCUS),
              (std::vector<std::string>{
                  "FillRect 0 0 200 18 brush(sys5,#FFFFFF)",
                  "SelectObject pen(solid,1,#A0A0A0)",
                  "SelectObject pen(solid,1,#000000)",
                  "SelectObject brush(sys15,#F0F0F0)",
                  "Rectangle 3 3 12 16 pen(solid,1,#000000) brush(sys15,#F0F0F0)",
                  "SelectObject pen(solid,1,#000000)",
                  "MoveToEx 5 9",
                  "LineTo 5 9 10 9 pen(solid,1,#000000)",
                  "MoveToEx 7 5",
                  "LineTo 7 5 7 14 pen(solid,1,#000000)",
                  "SelectObject pen(solid,1,#000000)",
                  "SelectObject brush(solid,#FFFFFF)",
                  "DeleteObject pen(solid,1,#000000)",
                  "DeleteObject pen(solid,1,#A0A0A0)",
                  "StretchBlt 33 1 45 13 from 4x4 SRCAND",
                  "SelectObject font(-11,0,MS Shell Dlg)",
                  "FillRect 47 0 96 18 brush(sys15,#F0F0F0)",
                  "DrawFocusRect 47 0 96 18",
                  "DrawText 50 0 99 18 0x18020 \"Section B\" font(-11,0,MS Shell Dlg) #000000 opaque #F0F0F0 "
                  "\"Section B\"@50,0",
                  "SelectObject font(-13,400,DejaVu Sans)",
              }));
    // The missing first image draws nothing but keeps its column: the second picture stands at 33,
    // inside the column that starts at 30, and the label begins behind both. The label's right
    // edge is that of its fill, 96.
    EXPECT_EQ(markups.b->nodeX(), 0);
    EXPECT_EQ(markups.b->labelX(), 96);
    // An expanded branch: the box and its minus only; a guide for section A.
    const std::vector<std::string> one = DrawnRow(tree, 1, 0);
    EXPECT_NE(std::find(one.begin(), one.end(), "Rectangle 18 3 27 16 pen(solid,1,#000000) brush(sys15,#F0F0F0)"),
              one.end());
    EXPECT_NE(std::find(one.begin(), one.end(), "LineTo 20 9 25 9 pen(solid,1,#000000)"), one.end());
    // The vertical stroke at x 22 would turn the minus into a plus, so it belongs to a closed
    // branch only.
    EXPECT_EQ(std::find(one.begin(), one.end(), "MoveToEx 22 5"), one.end()) << "no plus stroke";
    EXPECT_NE(std::find(one.begin(), one.end(), "LineTo 7 0 7 18 pen(solid,1,#A0A0A0)"), one.end());
    // A leaf with a later sibling: its line runs to the bottom.
    deep->flags() &= ~8u;
    const std::vector<std::string> inner = DrawnRow(tree, 2, 0);
    EXPECT_NE(std::find(inner.begin(), inner.end(), "LineTo 37 0 37 18 pen(solid,1,#A0A0A0)"), inner.end());
    // Section B is the last child: its child has no guide for it.
    markups.b->flags() |= 1u;
    tree.Rebuild();
    // With Section B open, Markup three is row 5. Its own line at 22 ends at the middle because it
    // is a last child too, and column 7 stays empty.
    const std::vector<std::string> b1 = DrawnRow(tree, 5, 0);
    EXPECT_NE(std::find(b1.begin(), b1.end(), "LineTo 22 0 22 9 pen(solid,1,#A0A0A0)"), b1.end());
    EXPECT_EQ(std::find(b1.begin(), b1.end(), "LineTo 7 0 7 18 pen(solid,1,#A0A0A0)"), b1.end());
}

TEST_F(DrawnTree, ColoursFollowTheSelectionTheFocusAndTheHotRow)
{
    pick({markups.b});
    const std::string selected = " #000000 opaque #F0F0F0 ";
    // Selected but without the focus, the label keeps black text on the grey of a button face.
    EXPECT_NE(TextCalls(DrawnRow(tree, 4, 0)).back().find(selected), std::string::npos);
    SetFocus(tree.list());
    ASSERT_TRUE(tree.hasFocus());
    const std::vector<std::string> focused = TextCalls(DrawnRow(tree, 4, 0));
    // Entry 0 is the row's background, 1 the label's fill and 2 its text. No focus rectangle comes
    // between them because the item state is 0.
    EXPECT_EQ(focused[1], "FillRect 47 0 96 18 brush(sys13," + Hex(GetSysColor(COLOR_HIGHLIGHT)) + ")");
    EXPECT_NE(focused[2].find(" " + Hex(GetSysColor(COLOR_HIGHLIGHTTEXT)) + " opaque " +
                              Hex(GetSysColor(COLOR_HIGHLIGHT)) + " "),
              std::string::npos);
    SetFocus(nullptr);
    EXPECT_FALSE(tree.hasFocus());

    // Hot: the pointer over row 1 makes it hot and tracks the leave.
    const RECT one = rowRect(1);
    SendMessageW(tree.list(), WM_MOUSEMOVE, 0, MAKELPARAM(60, (one.top + one.bottom) / 2));
    EXPECT_EQ(tree.hotRow(), 1);
    // A query fills in the tracking now in force, which shows that the list asked for the leave
    // message by itself.
    TRACKMOUSEEVENT query{sizeof(TRACKMOUSEEVENT), TME_QUERY, nullptr, 0};
    ASSERT_TRUE(TrackMouseEvent(&query));
    EXPECT_EQ(query.hwndTrack, tree.list());
    EXPECT_NE((query.dwFlags & TME_LEAVE), 0u);
    const std::vector<std::string> hot = TextCalls(DrawnRow(tree, 1, 0));
    // The two calls are the background and the text. A hot row changes the colour of its text
    // only.
    ASSERT_EQ(hot.size(), 2u) << "no fill for an unselected row";
    EXPECT_NE(hot[1].find(" " + Hex(GetSysColor(COLOR_HOTLIGHT)) + " opaque #FFFFFF "), std::string::npos);
    SendMessageW(tree.list(), WM_MOUSEMOVE, 0, MAKELPARAM(60, 170));
    EXPECT_EQ(tree.hotRow(), -1) << "below every row";
    // Makes the row hot again, so that the leave message below has something to reset.
    SendMessageW(tree.list(), WM_MOUSEMOVE, 0, MAKELPARAM(60, (one.top + one.bottom) / 2));
    SendMessageW(tree.list(), WM_MOUSELEAVE, 0, 0);
    EXPECT_EQ(tree.hotRow(), -1);
    EXPECT_NE(TextCalls(DrawnRow(tree, 1, 0)).back().find(" #000000 opaque #FFFFFF "), std::string::npos);
}

// A press at a place given relative to its node, and the handler that must answer it first.
struct HitCase {
    int row;
    LONG x; // from the node's left edge; INT_MAX: its label right, INT_MAX - 1: one past it
    UINT message;
    const char* click;
};

// Up to the end of the icons the handler's index agrees with x / 15 - 1: 29 gives 0, 30 gives 1,
// and 45, the last pixel of the icons, gives 2 although there are two images. The expander takes
// left presses only, and only on a branch; otherwise its column counts as empty.
TEST_F(DrawnTree, PressesHitTheExpanderTheImagesTheLabelOrNothing)
{
    tree._multiSelect = 0;
    UpdateWindow(tree.list());
    // The label's right edge depends on the width of its text and is known only after drawing, so
    // two values no real press uses stand for it in the table.
    constexpr LONG LabelRight = INT_MAX, PastLabel = INT_MAX - 1;
    // Section B: left 0, two images, iconsEnd 46 (the index is the
    // column's, up to iconsEnd). Markup one: left 15, a
    // branch. Markup two: left 15, a leaf, iconsEnd 31.
    const std::vector<HitCase> cases = {
        {4, 0, WM_LBUTTONDOWN, "expander"},        {4, 15, WM_LBUTTONDOWN, "expander"},
        {4, 5, WM_RBUTTONDOWN, "empty"},           {4, 16, WM_LBUTTONDOWN, "image 0"},
        {4, 29, WM_LBUTTONDOWN, "image 0"},        {4, 30, WM_LBUTTONDOWN, "image 1"},
        {4, 45, WM_RBUTTONDOWN, "image 2"},        {4, 46, WM_LBUTTONDOWN, "empty"},
        {4, 47, WM_LBUTTONDOWN, "label"},          {4, LabelRight, WM_LBUTTONDOWN, "label"},
        {4, PastLabel, WM_LBUTTONDOWN, "empty"},   {1, 0, WM_LBUTTONDOWN, "expander"},
        {1, 15, WM_LBUTTONDOWN, "expander"},       {1, 16, WM_LBUTTONDOWN, "empty"},
        {1, 17, WM_LBUTTONDOWN, "label"},          {3, 0, WM_LBUTTONDOWN, "empty"},
        {3, 7, WM_LBUTTONDOWN, "empty"},           {3, 16, WM_LBUTTONDOWN, "empty"},
        {3, 17, WM_LBUTTONDOWN, "label"},          {3, PastLabel, WM_RBUTTONDOWN, "empty"},
    };
    for (const HitCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.row) + " at " + std::to_string(c.x) + " " + c.click);
        // Presses on an expander open or close these two branches, so both are put back before
        // each case and the list has five rows again. Markup two is picked so that a press which
        // should clear the selection has something to clear.
        markups.a1->flags() |= 1u;
        markups.b->flags() &= ~1u;
        show(markups.root);
        pick({markups.a2});
        tree.clicks.clear();
        TreeNode* node = static_cast<TreeNode*>(tree.nodeOfRow(c.row));
        // Turned into a pane position here, after show() has drawn the row and set its edges.
        const LONG x = c.x == LabelRight ? node->labelX() : c.x == PastLabel ? node->labelX() + 1 : node->nodeX() + c.x;
        press(c.row, x, c.message);
        const std::string click = c.click;
        // An image press selects as a label press does.
        const std::vector<std::string> route = click.rfind("image", 0) == 0
                                                   ? std::vector<std::string>{click, "label"}
                                                   : std::vector<std::string>{click};
        EXPECT_EQ(tree.clicks, route);
        if (click == "expander") {
            // Closing Markup one leaves four rows and opening Section B makes six, so any number
            // but five means the branch was toggled.
            EXPECT_NE(rows().size(), 5u) << "toggled";
        } else if (click == "empty") {
            EXPECT_TRUE(KVTTest::SelectedLabels(markups.picks).empty()) << "a press on nothing clears";
            EXPECT_EQ(rows().size(), 5u);
        } else {
            EXPECT_EQ(KVTTest::SelectedLabels(markups.picks), (std::set<std::wstring>{node->text}));
            EXPECT_EQ(rows().size(), 5u);
        }
    }
}

TEST_F(TreeList, ATipWrapsToThePane)
{
    show(markups.root);
    // The tip window belongs to the list, so its custom draw notice is sent to the list below, as
    // the tip itself would send it.
    HWND tips = reinterpret_cast<HWND>(SendMessageW(tree.list(), LVM_GETTOOLTIPS, 0, 0));
    ASSERT_NE(tips, nullptr);
    const std::wstring text = L"A markup whose label runs on well past the width of the pane it is listed in";
    SetWindowTextW(tips, text.c_str());
    HDC dc = GetDC(tips);
    NMTTCUSTOMDRAW draw{};
    draw.nmcd.hdr = {tips, 0, NM_CUSTOMDRAW};
    draw.nmcd.dwDrawStage = CDDS_PREPAINT;
    draw.nmcd.hdc = dc;
    // One long line, 900 pixels wide and 16 high, as a tip that doesn't wrap would ask for.
    draw.nmcd.rc = {0, 0, 900, 16};
    draw.uDrawFlags = DT_SINGLELINE;
    SendMessageW(tree.list(), WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&draw));
    RECT client{};
    GetClientRect(tree.paneWindow(), &client);
    RECT measured{0, 0, client.right, client.bottom};
    // Works out the expected size without drawing: the pane's width is the limit, the text breaks
    // between words and the height grows with the lines.
    DrawTextW(dc, text.c_str(), -1, &measured, DT_CALCRECT | DT_WORDBREAK);
    ReleaseDC(tips, dc);
    EXPECT_GT(measured.bottom, 16) << "more than one line";
    EXPECT_EQ(draw.nmcd.rc.bottom, measured.bottom);
    // The wrapped text gets 15 pixels of extra width, while the height is taken as measured.
    EXPECT_EQ(draw.nmcd.rc.right, measured.right + 15);
    // The single-line flag has to go, because with it the text would not break.
    EXPECT_EQ(draw.uDrawFlags, static_cast<UINT>(DT_WORDBREAK));
}

TEST_F(TreeList, WithoutARootThePanePaintsTheEmptyTextAndTheNextRootShowsTheList)
{
    // Begins with a visible list, so that hiding it is a change the null root has to bring about.
    show(markups.root);
    UpdateWindow(tree.paneWindow());
    EXPECT_TRUE(IsWindowVisible(tree.list()));
    show(nullptr);
    // Paints at once, so that the record read below is the one of the empty pane.
    UpdateWindow(tree.paneWindow());
    EXPECT_FALSE(IsWindowVisible(tree.list()));
    EXPECT_EQ(tree.rowCount(), 0);
    const std::vector<std::string> painted = KVTPlatform::LastPaintOf(tree.paneWindow())->lines();
    wchar_t buffer[128] = {};
    // The expected text comes from the same module the tree was built from, so the test doesn't
    // repeat its wording.
    LoadStringW(resources.handle, OvRes::StrEmptyPane, buffer, 128);
    const std::wstring empty = buffer;
    ASSERT_FALSE(empty.empty());
    const auto text = std::find_if(painted.begin(), painted.end(), [](const std::string& line) {
        return line.rfind("DrawText", 0) == 0;
    });
    ASSERT_NE(text, painted.end());
    EXPECT_NE(text->find(" #C0C0C0 transparent"), std::string::npos) << *text;
    // Each wide character is cut to a narrow one for the comparison, which holds as long as the
    // text is plain ASCII.
    EXPECT_NE(text->find(std::string(empty.begin(), empty.end())), std::string::npos) << *text;
    show(markups.root);
    UpdateWindow(tree.paneWindow());
    EXPECT_TRUE(IsWindowVisible(tree.list()));
}

} // namespace
