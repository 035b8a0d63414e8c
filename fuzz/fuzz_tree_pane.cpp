// Bytes as a tree (any depth, flags, image counts, labels or none) shown in
// the tree list, and a run of presses anywhere, presses inside drawn
// labels, keys, commands, double clicks, replaces, ensure-visible requests
// and toggles: the rows are always the pre-order of the expanded part, the
// pick set holds only nodes of the tree, and a plain press inside a drawn
// label picks exactly that node (with its branch when several may be
// picked).

#include "FuzzBytes.h"

#include "EnsembleViewer/panes/TreeCtrl.h"
#include "platform/kernel/Library.h"
#include "platform/ui/ListView.h"
#include "tests/panes/support/TreeNodes.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

using Node = OvUiFramework::OvUiTreeNode;

// Owns one tree for the pane to show. The nodes hold the address of picks, so the struct stays put
// on the heap and only its unique_ptr moves. The nodes list does not own its entries: they are
// freed through the root, while picks, a member, still exists.
struct FuzzTree {
    KVTTest::TreePicks picks;
    KVTTest::TreeNode* root = nullptr;
    std::vector<KVTTest::TreeNode*> nodes; // root first
    ~FuzzTree() { Node::destroy(root); }
};

// One small picture the nodes share (its pixels are not its own).
OvUiFramework::OvUiBitmap& Picture()
{
    static std::vector<BYTE> pixels(4 * 4 * 4, 0x40);
    static OvUiFramework::OvUiBitmap picture;
    picture.bits = pixels.data();
    picture.header.bmWidth = 4;
    picture.header.bmHeight = 4;
    picture.header.bmPlanes = 1;
    picture.header.bmBitsPixel = 32;
    picture.header.bmWidthBytes = 16;
    picture.notOwned = 1;
    return picture;
}

// Input bytes choose from this table by remainder, so a changed length gives saved inputs another
// meaning; the same holds for Keys and Commands.
const wchar_t* const Labels[] = {L"Section", L"A markup with a long label that runs past the pane", L"x", L"",
                                 L"Markup"};

// Builds the root and at most 95 nodes below it; the input's end stops it early. Take a shape byte
// of 0x95: bit 0 puts the node under the last one, bit 2 collapses that parent, (0x95 >> 3) % 4 =
// 2 gives two images, and bit 7 makes the first of them null.
std::unique_ptr<FuzzTree> BuildTree(FuzzBytes& in)
{
    auto tree = std::make_unique<FuzzTree>();
    const unsigned rootBits = in.next();
    tree->root = new KVTTest::TreeNode((rootBits & 2) ? &tree->picks : nullptr, L"root");
    tree->root->flags() = (rootBits & 1) ? 1u : 0u;
    tree->nodes.push_back(tree->root);
    const unsigned count = in.next() % 96;
    for (unsigned i = 0; i < count && !in.empty(); ++i) {
        const unsigned shape = in.next();
        // Either under the last node (depth grows) or under any node.
        KVTTest::TreeNode* parent = (shape & 1) ? tree->nodes.back() : tree->nodes[in.next() % tree->nodes.size()];
        const unsigned bits = in.next();
        const wchar_t* label = (bits & 4) ? nullptr : Labels[(bits >> 3) % std::size(Labels)];
        KVTTest::TreeNode* node = KVTTest::AddChild(parent, (bits & 2) ? nullptr : &tree->picks, label);
        node->flags() = (node->flags() & ~1u) | ((bits & 1) ? 1u : 0u);
        if ((shape & 2) != 0)
            node->flags() ^= 8u; // last-child marks need not agree
        // Every new child writes its parent's expanded bit again, so the latest child decides it,
        // and the value from a node's own byte lasts only while it is a leaf.
        parent->flags() = (parent->flags() & ~1u) | ((shape & 4) ? 0u : 1u);
        const unsigned images = (shape >> 3) % 4;
        node->imageCount() = images;
        for (unsigned k = 0; k < images; ++k)
            node->images.push_back((shape & 0x80) && k % 2 == 0 ? nullptr : &Picture());
        tree->nodes.push_back(node);
    }
    return tree;
}

// The rows the tree should show: the pre-order of its expanded part.
std::vector<Node*> ExpectedRows(Node* root)
{
    std::vector<Node*> rows;
    if (root == nullptr)
        return rows;
    // Children are pushed in reverse so that the first is popped first: with A (expanded, holding
    // A1 and A2) and B under the root, the stack goes [B, A], then [B, A2, A1], giving A, A1, A2,
    // B. The root is no row itself, but when it is collapsed there are no rows.
    std::vector<Node*> pending{root};
    while (!pending.empty()) {
        Node* next = pending.back();
        pending.pop_back();
        if (next != root)
            rows.push_back(next);
        if ((next->flags() & 1u) != 0)
            for (auto child = next->children().rbegin(); child != next->children().rend(); ++child)
                pending.push_back(*child);
    }
    return rows;
}

// The node and its whole branch in pre-order, those with a processor.
std::vector<OvUiFramework::OvUiPickable*> Branch(Node* node)
{
    std::vector<OvUiFramework::OvUiPickable*> out;
    std::vector<Node*> pending{node};
    while (!pending.empty()) {
        Node* next = pending.back();
        pending.pop_back();
        // A node without a processor is left out, yet its children are still visited; the expanded
        // bit is not consulted, so hidden descendants count too.
        if (next->pickProcessor() != nullptr)
            out.push_back(next);
        for (auto child = next->children().rbegin(); child != next->children().rend(); ++child)
            pending.push_back(*child);
    }
    return out;
}

// Runs after the first build and after each step. A null tree means that the pane does not show
// the tree at hand: the rows are still compared, from pane.Root(), and the picks are skipped.
void Check(OvPanes::CTreeCtrl2& pane, const FuzzTree* tree)
{
    const std::vector<Node*> expected = ExpectedRows(pane.Root());
    FuzzCheck(pane.rowCount() == static_cast<int>(expected.size()));
    for (std::size_t row = 0; row < expected.size(); ++row)
        FuzzCheck(pane.nodeOfRow(static_cast<int>(row)) == expected[row]);
    if (tree == nullptr)
        return;
    for (OvUiFramework::OvUiPickable* picked : tree->picks.picks)
        FuzzCheck(std::find(tree->nodes.begin(), tree->nodes.end(), picked) != tree->nodes.end());
}

RECT RowRect(HWND list, int row)
{
    RECT bounds{};
    // LVM_GETITEMRECT reads the wanted part of the item from left, then overwrites the rectangle
    // with client coordinates of the list.
    bounds.left = LVIR_BOUNDS;
    SendMessageW(list, LVM_GETITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&bounds));
    return bounds;
}

// Sends the press and its release as a pair, so no step leaves a button down for the next; keys
// carries only the modifier bits, and the button's own bit is added here.
void Press(HWND list, UINT message, WPARAM keys, int x, int y)
{
    const WPARAM button = message == WM_RBUTTONDOWN ? MK_RBUTTON : MK_LBUTTON;
    SendMessageW(list, message, keys | button, MAKELPARAM(x, y));
    SendMessageW(list, message == WM_RBUTTONDOWN ? WM_RBUTTONUP : WM_LBUTTONUP, 0, MAKELPARAM(x, y));
}

constexpr UINT Keys[] = {VK_HOME, VK_END, VK_UP, VK_DOWN, VK_SPACE, VK_RETURN, VK_LEFT, VK_RIGHT, 'A', VK_F5};
constexpr UINT Commands[] = {172, 173, 174, 175, 176, 177, 178, 179, 180, 183, 184, 608, 609, 127};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static HMODULE resources = LoadLibraryW(L"" OV_MODULE_FOLDER "/ENU/EnsembleViewerRes.dll");
    FuzzBytes in(data, size);
    HWND container = CreateWindowExW(0, L"STATIC", L"", WS_VISIBLE, 0, 0, 300, 200, nullptr, nullptr, nullptr, nullptr);
    HWND site = CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE, 0, 0, 300, 200, container, nullptr, nullptr,
                                nullptr);
    {
        OvPanes::CTreeCtrl2 pane(resources, OvRes::DlgMarkups);
        pane.Create(site);
        HWND list = pane.list();
        FuzzCheck(list != nullptr);
        SetWindowPos(pane.paneWindow(), nullptr, 0, 0, 120 + static_cast<int>(in.next()), 60 + static_cast<int>(in.next()),
                     SWP_NOZORDER | SWP_SHOWWINDOW);
        pane.MultiSelect() = static_cast<std::uint8_t>(in.next() & 1);
        std::unique_ptr<FuzzTree> tree = BuildTree(in);
        pane.Root() = tree->root;
        pane.Rebuild();
        Check(pane, tree.get());
        for (int step = 0; step < 48 && !in.empty(); ++step) {
            const int rows = pane.rowCount();
            const unsigned op = in.next() % 8;
            // Gives -1 for no row, or a row index: with three rows, 4 % 4 - 1 = -1 and 7 % 4 - 1 =
            // 2. An empty list spends no byte here.
            const int row = rows > 0 ? static_cast<int>(in.next() % static_cast<unsigned>(rows + 1)) - 1 : -1;
            switch (op) {
            case 0: { // a press anywhere, any button and keys
                const unsigned bits = in.next();
                const RECT r = row >= 0 ? RowRect(list, row) : RECT{0, 0, 0, 0};
                const int y = row >= 0 ? static_cast<int>((r.top + r.bottom) / 2) : static_cast<int>(in.next());
                Press(list, (bits & 1) ? WM_RBUTTONDOWN : WM_LBUTTONDOWN,
                      ((bits & 2) ? MK_CONTROL : 0) | ((bits & 4) ? MK_SHIFT : 0), static_cast<int>(in.next()) * 2, y);
                break;
            }
            case 1: { // a plain press inside the label as drawn
                if (row < 0)
                    break;
                // Scroll first, then paint, then read the positions: a rectangle taken before the
                // scroll could be stale.
                SendMessageW(list, LVM_ENSUREVISIBLE, static_cast<WPARAM>(row), FALSE);
                UpdateWindow(list);
                Node* node = pane.nodeOfRow(row);
                const RECT r = RowRect(list, row);
                RECT client{};
                GetClientRect(list, &client);
                // Each image takes 15 pixels, with 16 more past nodeX: for nodeX 20 and two
                // images, 30 + 16 + 20 = 66. With right at 100, x below is 67 plus 0 to 33, so 67
                // to 100.
                const int iconsEnd = 15 * static_cast<int>(node->imageCount()) + 16 + node->nodeX();
                // Inside the label, the column and the client area.
                const int right = std::min<int>({node->labelX(),
                                                 static_cast<int>(SendMessageW(list, LVM_GETCOLUMNWIDTH, 0, 0)) - 1,
                                                 static_cast<int>(client.right) - 1});
                // A row not wholly in view or a label cut too short is skipped; this also keeps
                // the divisor of the remainder below above zero.
                if (r.top < 0 || r.bottom > client.bottom || right <= iconsEnd + 1)
                    break;
                const int x = iconsEnd + 1 + static_cast<int>(in.next() % static_cast<unsigned>(right - iconsEnd));
                tree->picks.picks.clear();
                Press(list, WM_LBUTTONDOWN, 0, x, static_cast<int>((r.top + r.bottom) / 2));
                if (node->pickProcessor() != nullptr) {
                    const std::vector<OvUiFramework::OvUiPickable*> picked(tree->picks.picks.begin(),
                                                                          tree->picks.picks.end());
                    // The comparison includes order, so several picks must arrive in Branch's
                    // pre-order, with collapsed descendants among them.
                    const std::vector<OvUiFramework::OvUiPickable*> expected =
                        pane.MultiSelect() != 0 ? Branch(node) : std::vector<OvUiFramework::OvUiPickable*>{node};
                    FuzzCheck(picked == expected);
                    FuzzCheck(pane.focusedRow() == row);
                }
                break;
            }
            case 2: { // a key through the list, or a system key to the pane
                const UINT key = Keys[in.next() % std::size(Keys)];
                // In the system key's lParam, 0x20000000 is bit 29, which says that Alt is held.
                if (in.next() & 1)
                    SendMessageW(list, WM_KEYDOWN, key, 0);
                else
                    SendMessageW(pane.paneWindow(), WM_SYSKEYDOWN, key, 0x20000000);
                break;
            }
            case 3: // an accelerator command
                pane.OnCommand(Commands[in.next() % std::size(Commands)]);
                break;
            case 4: { // a double click
                const RECT r = row >= 0 ? RowRect(list, row) : RECT{0, 150, 0, 150};
                SendMessageW(list, WM_LBUTTONDBLCLK, MK_LBUTTON,
                             MAKELPARAM(static_cast<int>(in.next()), static_cast<int>((r.top + r.bottom) / 2)));
                break;
            }
            case 5: { // a new tree, or none
                std::unique_ptr<FuzzTree> next = (in.next() & 3) != 0 ? BuildTree(in) : nullptr;
                // The move below frees the old tree only after the pane has its new root and rows;
                // freed sooner, the pane would hold dangling nodes. With no new tree the old one
                // is kept, so tree is never null for the cases that index its nodes.
                pane.Root() = next != nullptr ? next->root : nullptr;
                pane.Rebuild();
                if (next != nullptr)
                    tree = std::move(next);
                else
                    tree->picks.picks.clear(); // the old tree stays until replaced
                UpdateWindow(pane.paneWindow());
                break;
            }
            case 6: { // ensure a node is visible
                if (pane.Root() != tree->root)
                    break;
                Node* node = tree->nodes[in.next() % tree->nodes.size()];
                // The ancestors are opened before the rebuild because rows follow from the
                // expanded bits; after it, every node but the root must have a row.
                pane.ExpandAncestors(node);
                pane.Rebuild();
                const int found = pane.FindRow(node);
                FuzzCheck(node == tree->root ? found == -1 : found >= 0);
                if (found >= 0)
                    SendMessageW(list, LVM_ENSUREVISIBLE, static_cast<WPARAM>(found), FALSE);
                break;
            }
            default: { // a toggle of any node, then a paint
                Node* node = tree->nodes[in.next() % tree->nodes.size()];
                // The flag is written directly, so the rows are stale until Rebuild; toggling a
                // leaf, or a node under a collapsed one, leaves them as they were.
                node->flags() ^= 1u;
                pane.Rebuild();
                UpdateWindow(list);
                break;
            }
            }
            Check(pane, pane.Root() == tree->root ? tree.get() : nullptr);
        }
        // The window goes while the nodes still live: tree, declared after pane, is destroyed
        // before it at the scope's end.
        DestroyWindow(pane.paneWindow());
    }
    DestroyWindow(container);
    MSG message;
    // Drains what is still queued on this thread, so that it does not reach the next input.
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
        DispatchMessageW(&message);
    return 0;
}
