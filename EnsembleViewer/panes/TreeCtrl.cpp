/*
 * Shows a tree as a flat, owner-drawn list view in which each row's item data is a pointer to its
 * node. Expanding or collapsing flips a flag on the node; Rebuild then empties the list and
 * AddRows refills it by walking down from the root. Presses come in through a subclass of the
 * list, and OnRowClick sorts them by column using the positions DrawRow last stored in the node.
 * Selection lives in the nodes' pick sets and flags, not in the list's own selected state.
 * initialise must run before the fonts, accelerators and subclass exist, and until there is a list
 * window much of the code simply does nothing.
 */
#include "EnsembleViewer/panes/TreeCtrl.h"

#include "EnsembleViewer/panes/ContentBrowserPane.h"
#include "EnsembleViewer/shell/AcceleratorCommands.h"
#include "platform/gdi/Gdi.h"
#include "platform/ui/ListView.h"
#include "platform/ui/Pointer.h"
#include "platform/ui/Tooltip.h"

#include <algorithm>
#include <limits>
#include <vector>

namespace OvPanes {

using OvUiFramework::OvUiPickProcessor;

namespace {

// Serves both to find the list in the dialog and to recognise its draw requests in WM_DRAWITEM.
constexpr int ListId = OvRes::CtlTreeList;

bool Expanded(CTreeCtrl2::Node* node) { return (node->flags() & CTreeCtrl2::Node::Expanded) != 0; }

// Positions are added up in 64 bits and saturate here, so a very deep or wide row ends at the
// 32-bit limit instead of wrapping to the other sign.
std::int32_t Clamp32(std::int64_t value) noexcept
{
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

} // namespace

// One column for the expander and one for each image, then the text and the indent: 2 images, 40
// pixels of text and a left of 32 give three columns plus 72. The image count is widened before
// the 1 is added, so the largest count cannot wrap to 0.
std::int32_t TreeRowWidth(std::uint32_t images, int textWidth, std::int32_t left) noexcept
{
    return Clamp32(std::int64_t{CTreeCtrl2::ColumnWidth} * (std::int64_t{images} + 1) + textWidth + left);
}

// Returns true only when it has painted the pane itself. On false the update region is untouched,
// so the caller must let the message go on to its default handling.
bool PaintEmptyPane(HWND pane, HWND list, bool empty, const std::wstring& text)
{
    if (!empty) {
        if (list != nullptr && !IsWindowVisible(list))
            ShowWindow(list, SW_SHOWNOACTIVATE);
        return false;
    }
    // The list would cover the text if it stayed visible; the non-empty branch shows it again once
    // there is a tree.
    if (list != nullptr && IsWindowVisible(list))
        ShowWindow(list, SW_HIDE);
    // BeginPaint also validates the update region; without it the system would keep sending
    // WM_PAINT.
    PAINTSTRUCT paint{};
    HDC dc = BeginPaint(pane, &paint);
    RECT client{};
    GetClientRect(pane, &client);
    FillRect(dc, &client, GetSysColorBrush(COLOR_WINDOW));
    SetTextColor(dc, RGB(0xC0, 0xC0, 0xC0));
    SetBkMode(dc, TRANSPARENT);
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &client,
              DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    EndPaint(pane, &paint);
    return true;
}

// The list's subclass: presses go to the hit test before the list's own
// processing; pointer, focus and system keys also go on to the pane.
class CTreeCtrl2::CListViewWnd {
public:
    // The object's address goes into the window's user data before the procedure is swapped,
    // because Procedure reads it back without a null check and a message may arrive as soon as the
    // swap is done.
    CListViewWnd(CTreeCtrl2& tree, HWND list) : _tree(tree), _list(list)
    {
        SetWindowLongPtrW(list, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        _next = reinterpret_cast<WNDPROC>(
            SetWindowLongPtrW(list, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CListViewWnd::Procedure)));
    }
    ~CListViewWnd()
    {
        // A list already destroyed has no procedure to put back. Otherwise the procedure is
        // restored first and the user data cleared after it, the reverse of the constructor, so
        // Procedure never meets a null pointer.
        if (IsWindow(_list)) {
            SetWindowLongPtrW(_list, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(_next));
            SetWindowLongPtrW(_list, GWLP_USERDATA, 0);
        }
    }
    // The window holds this object's address, so a copy would not receive the messages, yet its
    // destructor would undo the subclass.
    CListViewWnd(const CListViewWnd&) = delete;
    CListViewWnd& operator=(const CListViewWnd&) = delete;

    // Where the last left or right press fell, in the list's client coordinates.
    POINT press{};

private:
    static LRESULT Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
    {
        auto* self = reinterpret_cast<CListViewWnd*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        // Taken into a local so that the last call does not need the object again after the
        // handlers have run.
        const WNDPROC next = self->_next;
        switch (message) {
        case WM_LBUTTONDOWN:
        case WM_RBUTTONDOWN:
            // The tree handles the press first, and the list still gets it afterwards through the
            // call at the end.
            self->pressed(message, wParam, lParam);
            break;
        case WM_MOUSEMOVE:
        case WM_MOUSELEAVE:
        case WM_SETFOCUS:
        case WM_KILLFOCUS:
        case WM_SYSKEYDOWN:
            // Sent in addition to the list's own handling. Mouse coordinates stay relative to the
            // list, which is what the pane's mouseMove expects for its hit test.
            SendMessageW(GetParent(window), message, wParam, lParam);
            break;
        case WM_NOTIFY:
            // The tip's custom draw is the pane's to answer.
            if (const auto* header = reinterpret_cast<const NMHDR*>(lParam);
                header != nullptr && header->code == NM_CUSTOMDRAW &&
                header->hwndFrom == reinterpret_cast<HWND>(CallWindowProcW(next, window, LVM_GETTOOLTIPS, 0, 0)))
                return SendMessageW(GetParent(window), message, wParam, lParam);
            break;
        default:
            break;
        }
        return CallWindowProcW(next, window, message, wParam, lParam);
    }

    void pressed(UINT message, WPARAM keys, LPARAM lParam)
    {
        // The casts to short keep the sign, since a coordinate can be negative, for instance on a
        // monitor left of the primary one or while the mouse is captured.
        press = {static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
        LVHITTESTINFO hit{};
        hit.pt = press;
        const int row = static_cast<int>(SendMessageW(_list, LVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)));
        // A press below the last row hits no item and clears the selection.
        if (row < 0) {
            _tree.OnEmptyClick(nullptr, -1, message, keys);
            return;
        }
        if (Node* node = _tree.nodeOfRow(row); node != nullptr)
            _tree.OnRowClick(node, row, press, message, keys);
    }

    CTreeCtrl2& _tree;
    HWND _list;
    // The procedure that was in place before the subclass; Procedure passes messages on to it and
    // the destructor puts it back.
    WNDPROC _next = nullptr;
};

CTreeCtrl2::CTreeCtrl2(HINSTANCE resources, WORD templateId) : KVTPlatform::DialogImpl(resources, templateId) {}

CTreeCtrl2::~CTreeCtrl2() { releaseResources(); }

// Can be called repeatedly, because each pointer and handle is set to null once freed. Both the
// destructor and initialise rely on this.
void CTreeCtrl2::releaseResources() noexcept
{
    delete _listWindow;
    _listWindow = nullptr;
    for (HFONT* font : {&_hotFont, &_normalFont})
        if (*font != nullptr) {
            DeleteObject(*font);
            *font = nullptr;
        }
    for (HACCEL* table : {&_primaryAccelerators, &_secondaryAccelerators})
        if (*table != nullptr) {
            DestroyAcceleratorTable(*table);
            *table = nullptr;
        }
}

// Null while the pane has no window, so callers test this one result to learn whether there is
// anything to work on.
HWND CTreeCtrl2::list() const noexcept { return m_hWnd != nullptr ? GetDlgItem(ListId) : nullptr; }

int CTreeCtrl2::rowCount() const noexcept
{
    HWND view = list();
    return view != nullptr ? static_cast<int>(SendMessageW(view, LVM_GETITEMCOUNT, 0, 0)) : 0;
}

// Gives null for a missing list, a negative row or a row past the end, so callers can pass on the
// result of focusedRow or a hit test unchecked.
CTreeCtrl2::Node* CTreeCtrl2::nodeOfRow(int row) const
{
    HWND view = list();
    if (view == nullptr || row < 0)
        return nullptr;
    std::lock_guard<std::mutex> hold(_rowLock);
    LVITEMW item{};
    // Only the item data is requested. Asking for text could make the list send LVN_GETDISPINFOW,
    // whose handler calls this method again and would lock the same non-recursive mutex twice on
    // one thread.
    item.mask = LVIF_PARAM;
    item.iItem = row;
    if (SendMessageW(view, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item)) == 0)
        return nullptr;
    return reinterpret_cast<Node*>(item.lParam);
}

int CTreeCtrl2::focusedRow() const noexcept
{
    HWND view = list();
    if (view == nullptr)
        return -1;
    // A start of -1 searches from the first row, and the answer is -1 when no row has the focus.
    return static_cast<int>(SendMessageW(view, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED));
}

// The commands that act on the whole selection go through the root's processor. Null means there
// is no tree or the root has no processor, and callers then leave the picks alone.
OvUiPickProcessor* CTreeCtrl2::rootProcessor() const { return _root != nullptr ? _root->pickProcessor() : nullptr; }

// The mask names the focus bit alone, so the row's other list states stay as they are and the node
// selection is not touched.
void CTreeCtrl2::focusRow(int row)
{
    LVITEMW state{};
    state.stateMask = LVIS_FOCUSED;
    state.state = LVIS_FOCUSED;
    SendMessageW(list(), LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&state));
}

// FALSE asks for the whole row: one that is only partly in view is scrolled until it fits.
void CTreeCtrl2::ensureVisible(int row) { SendMessageW(list(), LVM_ENSUREVISIBLE, static_cast<WPARAM>(row), FALSE); }

// A negative row stands for no row, which lets the hot-row code pass its old and new values
// without testing them.
void CTreeCtrl2::redrawRow(int row)
{
    if (row >= 0)
        SendMessageW(list(), LVM_REDRAWITEMS, static_cast<WPARAM>(row), static_cast<LPARAM>(row));
}

// ---- Picks ----

template <class Visit>
void CTreeCtrl2::forPickable(Node* node, Visit visit)
{
    // Visits the node and, with multiple selection on, everything below it, collapsed branches
    // included. The explicit stack takes children in reverse, so A, B, C are pushed as C, B, A and
    // visited in their own order.
    std::vector<Node*> pending{node};
    while (!pending.empty()) {
        Node* next = pending.back();
        pending.pop_back();
        // Null is accepted, both as a child and as the starting node, so the result of nodeOfRow
        // can be handed in directly.
        if (next == nullptr)
            continue;
        // A node without a processor is passed over, but its children are still visited.
        if (OvUiPickProcessor* processor = next->pickProcessor(); processor != nullptr)
            visit(*processor, next);
        if (_multiSelect != 0) {
            const std::vector<Node*>& children = next->children();
            pending.insert(pending.end(), children.rbegin(), children.rend());
        }
    }
}

// Only fills the sets. The caller runs processPicks once afterwards, so a range of many rows is
// processed as one change.
void CTreeCtrl2::AddToPicks(Node* node)
{
    forPickable(node, [](OvUiPickProcessor& processor, Node* next) { processor.pickSet().push_back(next); });
}

void CTreeCtrl2::RemoveFromPicks(Node* node)
{
    forPickable(node, [](OvUiPickProcessor& processor, Node* next) { processor.pickSet().remove(next); });
    if (_multiSelect == 0 || node == nullptr)
        return;
    // With multiple selection a picked parent covers its branch. Once one node leaves the picks,
    // its ancestors no longer have a complete branch and are taken out of the root's set too.
    if (OvUiPickProcessor* processor = rootProcessor(); processor != nullptr)
        for (Node* ancestor = node->parent(); ancestor != nullptr; ancestor = ancestor->parent())
            processor->pickSet().remove(ancestor);
}

// The walk from the root goes below it only with multiple selection; otherwise the root alone is
// picked.
void CTreeCtrl2::SelectAll()
{
    OvUiPickProcessor* processor = rootProcessor();
    if (list() == nullptr || processor == nullptr)
        return;
    processor->pickSet().clear();
    AddToPicks(_root);
    processor->processPicks();
}

void CTreeCtrl2::selectFocusedRow(bool branch)
{
    const int row = focusedRow();
    Node* node = nodeOfRow(row);
    OvUiPickProcessor* processor = rootProcessor();
    if (node == nullptr)
        return;
    // The anchor moves even when there is no processor, so a later range still starts from this
    // row.
    _anchorRow = row;
    if (processor == nullptr)
        return;
    processor->pickSet().clear();
    if (branch)
        AddToPicks(node);
    else
        processor->pickSet().push_back(node);
    processor->processPicks();
}

void CTreeCtrl2::SelectFocused() { selectFocusedRow(false); }

void CTreeCtrl2::SelectFocusedBranch() { selectFocusedRow(true); }

// Leaves the anchor where it is, so repeated extensions all turn around the same row.
void CTreeCtrl2::ExtendToFocused()
{
    const int row = focusedRow();
    OvUiPickProcessor* processor = rootProcessor();
    if (row >= 0 && processor != nullptr)
        pickRowsFromAnchor(*processor, row);
}

// Replaces the picks with the rows between the anchor and the given row, in either direction.
// Anchor 5 with row 2, and anchor 2 with row 5, both give rows 2 to 5; with no anchor (-1), row 3
// gives rows 0 to 3.
void CTreeCtrl2::pickRowsFromAnchor(OvUiPickProcessor& processor, int row)
{
    processor.pickSet().clear();
    const int from = row < _anchorRow ? row : std::max(_anchorRow, 0);
    const int to = row < _anchorRow ? _anchorRow : row;
    for (int at = from; at <= to; ++at)
        AddToPicks(nodeOfRow(at));
    processor.processPicks();
}

void CTreeCtrl2::ToggleFocused()
{
    const int row = focusedRow();
    Node* node = nodeOfRow(row);
    if (node == nullptr)
        return;
    node->flags() ^= Node::Expanded;
    Rebuild();
    // Rebuild deletes every item and the focus with it. The old row number is still right, because
    // toggling a node changes only the rows after it.
    focusRow(row);
}

void CTreeCtrl2::FocusFirst()
{
    if (list() == nullptr)
        return;
    focusRow(0);
    ensureVisible(0);
}

void CTreeCtrl2::FocusLast()
{
    const int last = rowCount() - 1;
    if (last < 0)
        return;
    focusRow(last);
    ensureVisible(last);
}

// Does nothing on a node without children, which spares a full rebuild on a double click that
// could change nothing.
void CTreeCtrl2::ToggleBranch(Node* node)
{
    if (node == nullptr || node->children().empty())
        return;
    node->flags() ^= Node::Expanded;
    Rebuild();
}

// Does not look for children itself; OnRowClick comes here only for nodes that have some.
void CTreeCtrl2::OnExpanderClick(Node* node, int, UINT, WPARAM)
{
    if (node == nullptr)
        return;
    node->flags() ^= Node::Expanded;
    Rebuild();
}

// The index of the image is not used: a press on an image selects just as a press on the label
// does.
void CTreeCtrl2::OnImageClick(Node* node, int row, int, UINT message, WPARAM keys)
{
    OnLabelClick(node, row, message, keys);
}

// With multiple selection, Ctrl toggles the node and moves the anchor, while Shift picks the range
// from the anchor and leaves it in place. Any other press replaces the selection, moves the anchor
// and gives the row the list focus.
void CTreeCtrl2::OnLabelClick(Node* node, int row, UINT message, WPARAM keys)
{
    if (node == nullptr || list() == nullptr)
        return;
    OvUiPickProcessor* processor = rootProcessor();
    if (_multiSelect != 0 && (keys & MK_CONTROL) != 0) {
        if (processor != nullptr) {
            if ((node->flags() & Node::Selected) != 0)
                RemoveFromPicks(node);
            else
                AddToPicks(node);
            processor->processPicks();
        }
        _anchorRow = row;
    } else if (_multiSelect != 0 && (keys & MK_SHIFT) != 0) {
        if (processor != nullptr)
            pickRowsFromAnchor(*processor, row);
    } else {
        // A plain press works on the node's own processor, whereas the Ctrl and Shift cases go
        // through the root's.
        OvUiPickProcessor* own = node->pickProcessor();
        // A right press on the selection keeps it for the context menu.
        const bool keep = message == WM_RBUTTONDOWN && (node->flags() & Node::Selected) != 0;
        if (!keep && own != nullptr)
            own->pickSet().clear();
        _anchorRow = row;
        if (own != nullptr) {
            AddToPicks(node);
            own->processPicks();
        }
        focusRow(row);
    }
    ensureVisible(row);
}

void CTreeCtrl2::OnEmptyClick(Node*, int, UINT, WPARAM)
{
    if (OvUiPickProcessor* processor = rootProcessor(); processor != nullptr) {
        processor->pickSet().clear();
        processor->processPicks();
    }
    // With no anchor, the next Shift press picks from row 0.
    _anchorRow = -1;
}

// Splits the row by x into expander, images, label and the rest, using the nodeX and labelX that
// DrawRow stored when the row was last painted. For a node with no children or images, a left of
// 32 and a label edge of 90, iconsEnd is 48: x = 50 is on the label and x = 95 counts as empty
// space.
void CTreeCtrl2::OnRowClick(Node* node, int row, POINT point, UINT message, WPARAM keys)
{
    if (node == nullptr)
        return;
    const std::int64_t left = node->nodeX();
    const std::int64_t images = node->imageCount();
    const std::int64_t x = point.x;
    const std::int64_t iconsEnd = ColumnWidth * images + 16 + left;
    // A right press never toggles a branch; it goes on to the tests below.
    if (message != WM_RBUTTONDOWN && !node->children().empty() && left <= x && x <= left + ColumnWidth)
        OnExpanderClick(node, row, message, keys);
    else if (images > 0 && left + ColumnWidth < x && x < iconsEnd)
        OnImageClick(node, row, static_cast<int>((x - left - ColumnWidth) / ColumnWidth), message, keys);
    else if (iconsEnd < x && x <= node->labelX())
        OnLabelClick(node, row, message, keys);
    else
        OnEmptyClick(node, row, message, keys);
}

// ---- Rows ----

bool CTreeCtrl2::ExpandAncestors(Node* node)
{
    // Sets flags only and leaves the node's own state alone. The list does not change until
    // Rebuild runs, and the result tells the caller whether that is needed.
    bool changed = false;
    for (Node* ancestor = node != nullptr ? node->parent() : nullptr; ancestor != nullptr;
         ancestor = ancestor->parent())
        if (!Expanded(ancestor)) {
            ancestor->flags() |= Node::Expanded;
            changed = true;
        }
    return changed;
}

// Compares row by row, with one message to the list for each. A node under a collapsed ancestor
// has no row and gives -1.
int CTreeCtrl2::FindRow(Node* node)
{
    if (node == nullptr)
        return -1;
    const int count = rowCount();
    for (int row = 0; row < count; ++row)
        if (nodeOfRow(row) == node)
            return row;
    return -1;
}

void CTreeCtrl2::AddRows(Node* node)
{
    HWND view = list();
    if (node == nullptr || view == nullptr)
        return;
    // The rows are gathered and measured first and go to the list in one
    // send: a send a row cost more than the walk and the measure together.
    _newRows.clear();
    // Starts from the width already known, so a call can only widen the column. Rebuild sets that
    // width to 0 first to let it shrink.
    std::int32_t widest = _maxRowWidth;
    HDC dc = GetDC(m_hWnd);
    // An explicit stack: a tree of any depth lists without recursion.
    std::vector<Node*> pending{node};
    while (!pending.empty()) {
        Node* next = pending.back();
        pending.pop_back();
        // The root never gets a row of its own, but it must be expanded for its children to be
        // listed.
        if (next != _root) {
            _newRows.push_back(reinterpret_cast<LPARAM>(next));
            const wchar_t* label = next->label();
            SIZE extent{};
            GetTextExtentPoint32W(dc, label != nullptr ? label : L"", label != nullptr ? static_cast<int>(wcslen(label)) : 0,
                                  &extent);
            widest = std::max(widest, TreeRowWidth(next->imageCount(), static_cast<int>(extent.cx), next->nodeX()));
        }
        if (!Expanded(next))
            continue;
        std::vector<Node*>& children = next->children();
        // Pushed in reverse so that the first child is popped next and its whole branch is listed
        // before its siblings.
        for (auto child = children.rbegin(); child != children.rend(); ++child)
            if (*child != nullptr) {
                // The parent link is set right here because DrawRow derives the indent and
                // connector lines from it, and ExpandAncestors climbs by it.
                if ((*child)->parent() != next)
                    (*child)->parent() = next;
                pending.push_back(*child);
            }
    }
    ReleaseDC(m_hWnd, dc);
    SendMessageW(view, LVM_APPENDCALLBACKITEMS, _newRows.size(), reinterpret_cast<LPARAM>(_newRows.data()));
    // The column follows the widest row, as it would row by row.
    if (widest > _maxRowWidth) {
        // The full width is remembered even when the column itself is cut to MaxColumnWidth, so
        // later calls compare against the real widest row.
        _maxRowWidth = widest;
        SendMessageW(view, LVM_SETCOLUMNWIDTH, 0, static_cast<LPARAM>(std::min(widest, MaxColumnWidth)));
    }
}

// Refills the list from the root while keeping the scroll position. Every row number may mean
// another node afterwards.
void CTreeCtrl2::Rebuild()
{
    HWND view = list();
    // The messages sent below can lead back into this method; the flag turns such a nested call
    // into a no-op.
    if (_rebuilding || view == nullptr)
        return;
    _rebuilding = true;
    SendMessageW(view, WM_SETREDRAW, FALSE, 0);
    const int oldCount = rowCount();
    // The top row and its height are read before the items are deleted, since the list cannot give
    // them afterwards.
    const int top = oldCount > 0 ? static_cast<int>(SendMessageW(view, LVM_GETTOPINDEX, 0, 0)) : -1;
    int height = 0;
    if (top >= 0) {
        RECT bounds{};
        bounds.left = LVIR_BOUNDS;
        if (SendMessageW(view, LVM_GETITEMRECT, static_cast<WPARAM>(top), reinterpret_cast<LPARAM>(&bounds)) != 0)
            height = static_cast<int>(bounds.bottom - bounds.top);
    }
    SendMessageW(view, LVM_DELETEALLITEMS, 0, 0);
    _maxRowWidth = 0;
    AddRows(_root);
    if (top >= 0) {
        // Scrolls past the end first, so that bringing the old top row into view moves upwards and
        // leaves it at the top edge. With 100 rows of 16 pixels and row 30 on top, the list
        // scrolls by 1600 and then back up to row 30.
        SendMessageW(view, LVM_SCROLL, 0, static_cast<LPARAM>(static_cast<std::int64_t>(rowCount()) * height));
        ensureVisible(top);
    }
    SendMessageW(view, WM_SETREDRAW, TRUE, 0);
    // Paints before returning, with the flag still set, so nothing the painting triggers can start
    // another rebuild.
    RedrawWindow(m_hWnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
    _rebuilding = false;
}

// A selected row is drawn in different colours with and without focus, hence the repaint. An empty
// list is also filled at this point.
void CTreeCtrl2::OnFocusChanged()
{
    if (list() == nullptr)
        return;
    if (rowCount() == 0)
        Rebuild();
    RedrawWindow(m_hWnd, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
}

// ---- Keys and commands ----

int CTreeCtrl2::PreTranslateAccelerator(MSG* message)
{
    // Translating a key sends a command and the container may send the key back, so a nested call
    // returns at once instead of going round in a loop.
    if (_inAccelerator)
        return 1;
    if (message == nullptr || m_hWnd == nullptr)
        return 0;
    // Clears the flag on every way out, including the return from inside the loop.
    struct Guard {
        bool& flag;
        ~Guard() { flag = false; }
    } guard{_inAccelerator};
    _inAccelerator = true;
    // The primary table goes first, so it wins when both tables hold the same key. A translated
    // key has already run its command through WM_COMMAND, and 0 is returned.
    for (HACCEL table : {_primaryAccelerators, _secondaryAccelerators})
        if (table != nullptr && TranslateAcceleratorW(m_hWnd, table, message) != 0)
            return 0;
    // A key in neither table goes to the pane's grandparent window, whose answer becomes the
    // result.
    HWND container = GetParent(GetParent(m_hWnd));
    return SendMessageW(container, WM_KEYDOWN, message->wParam, message->lParam) != 0 ? 1 : 0;
}

bool CTreeCtrl2::OnCommand(UINT id)
{
    switch (id) {
    case 172:
    case 176:
    case 177:
    case 184:
        // Reported as handled without doing anything, which keeps these ids from reaching the
        // viewer's commands in the default case.
        return true;
    case 173:
        FocusLast();
        return true;
    case 174:
        FocusFirst();
        return true;
    case 175:
    case 179:
        ToggleFocused();
        return true;
    case 178:
    case 183:
        SelectFocused();
        return true;
    case 180:
        SelectAll();
        return true;
    case 608:
        SelectFocusedBranch();
        return true;
    case 609:
        ExtendToFocused();
        return true;
    default:
        // Any result but S_OK counts as not handled, and ProcessMessage then declines the message.
        return ExecuteAcceleratorCommand(commandViewer(), id) == S_OK;
    }
}

// ---- Drawing and the pointer ----

bool CTreeCtrl2::DrawRow(const DRAWITEMSTRUCT* draw)
{
    if (draw == nullptr)
        return true;
    // For an empty list the system can ask for item -1, for example to draw the focus; nodeOfRow
    // gives null for it and nothing is drawn.
    Node* node = nodeOfRow(static_cast<int>(draw->itemID));
    if (node == nullptr)
        return true;
    HDC dc = draw->hDC;
    const RECT row = draw->rcItem;
    const LONG top = row.top, bottom = row.bottom;
    // Rounds an odd height up: a row from 0 to 17 has its middle at 9, one from 0 to 16 at 8.
    const LONG mid = (top + bottom + 1) / 2;
    FillRect(dc, &row, GetSysColorBrush(COLOR_WINDOW));

    // Starts at -1 because the root has no row: its children get depth 0 and their children depth
    // 1. A node without a parent is raised to 0 below.
    int depth = -1;
    for (Node* up = node->parent(); up != nullptr; up = up->parent())
        ++depth;
    depth = std::max(depth, 0);
    std::int64_t x = row.left + std::int64_t{ColumnWidth} * depth;

    HPEN shadow = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_BTNSHADOW));
    // Each ancestor below the root owns the column left of its child's.
    std::int64_t column = x;
    HGDIOBJ oldPen = SelectObject(dc, shadow);
    for (Node* up = node->parent(); up != nullptr && up->parent() != nullptr; up = up->parent()) {
        column -= ColumnWidth;
        // The line runs through the row only if that ancestor has siblings further down to connect
        // to. The loop stops before the root, which owns no column.
        if ((up->flags() & Node::LastChild) == 0) {
            MoveToEx(dc, static_cast<int>(column + 7), top, nullptr);
            LineTo(dc, static_cast<int>(column + 7), bottom);
        }
    }
    SelectObject(dc, oldPen);
    // Kept for OnRowClick. It includes the row rectangle's left edge, so it follows horizontal
    // scrolling just as the mouse coordinates do.
    node->nodeX() = Clamp32(x);

    const int ix = static_cast<int>(x);
    if (!node->children().empty()) {
        HGDIOBJ oldBrush = SelectObject(dc, GetSysColorBrush(COLOR_BTNFACE));
        Rectangle(dc, ix + 3, top + 3, ix + 12, bottom - 2);
        HPEN text = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_BTNTEXT));
        HGDIOBJ before = SelectObject(dc, text);
        MoveToEx(dc, ix + 5, mid, nullptr);
        LineTo(dc, ix + 10, mid);
        // The upright stroke turns the minus of an open branch into the plus of a closed one.
        if (!Expanded(node)) {
            MoveToEx(dc, ix + 7, top + 5, nullptr);
            LineTo(dc, ix + 7, bottom - 4);
        }
        SelectObject(dc, before);
        SelectObject(dc, oldBrush);
        DeleteObject(text);
    } else {
        HGDIOBJ before = SelectObject(dc, shadow);
        MoveToEx(dc, ix + 7, top, nullptr);
        // A last child's line ends at the middle and forms a corner; otherwise it runs on to the
        // sibling below.
        LineTo(dc, ix + 7, (node->flags() & Node::LastChild) != 0 ? mid : bottom);
        MoveToEx(dc, ix + 7, mid, nullptr);
        LineTo(dc, ix + 15, mid);
        SelectObject(dc, before);
    }
    // Every branch has put the previous pen back by now. A pen must not be deleted while it is
    // selected into a device context.
    DeleteObject(shadow);

    x += ColumnWidth;
    const std::uint32_t images = node->imageCount();
    for (std::uint32_t index = 0; index < images; ++index) {
        // Images past the row's right edge cannot show.
        if (x > row.right) {
            // Skipped images still take up their columns, so the label position comes out as if
            // they had been drawn: stopping at index 1 of 3 adds two columns.
            x += std::int64_t{ColumnWidth} * (images - index);
            break;
        }
        OvUiFramework::OvUiBitmap* image = node->image(index);
        if (image != nullptr && image->bits != nullptr) {
            const BITMAP& header = image->header;
            HBITMAP bitmap = CreateBitmap(header.bmWidth, header.bmHeight, header.bmPlanes, header.bmBitsPixel, image->bits);
            if (bitmap != nullptr) {
                HDC memory = CreateCompatibleDC(dc);
                HGDIOBJ old = SelectObject(memory, bitmap);
                // Combining with SRCAND leaves the row's background wherever the image is white,
                // so the picture needs no separate mask.
                StretchBlt(dc, static_cast<int>(x + 3), top + 1, 12, 12, memory, 0, 0, header.bmWidth, header.bmHeight,
                           SRCAND);
                SelectObject(memory, old);
                DeleteDC(memory);
                DeleteObject(bitmap);
            }
        }
        // An image that is missing or has no bits leaves its column blank, which keeps the later
        // ones in place.
        x += ColumnWidth;
    }
    x += 2;
    const int labelLeft = Clamp32(x);
    HGDIOBJ oldFont = SelectObject(dc, static_cast<int>(draw->itemID) == _hotRow ? _hotFont : _normalFont);
    RECT label{labelLeft, top, labelLeft, bottom};
    std::vector<wchar_t> text;
    if (const wchar_t* source = node->label(); source != nullptr) {
        const std::size_t length = wcslen(source);
        // DrawTextW writes to the text under DT_MODIFYSTRING, so it works on a copy. The six extra
        // characters leave room for the ellipsis and the terminating null that a length of -1
        // depends on.
        text.assign(length + 6, L'\0');
        std::copy(source, source + length, text.begin());
        label.right = row.right;
        // Measures only, but already shortens the copy to what fits the row; the drawing call
        // further down uses that shortened text.
        DrawTextW(dc, text.data(), -1, &label, DT_CALCRECT | DT_SINGLELINE | DT_END_ELLIPSIS | DT_MODIFYSTRING);
        label.top = top;
        label.bottom = bottom;
        label.right += 4;
        // The right edge of the label, past which OnRowClick treats a press as empty space.
        node->labelX() = label.right;
    }
    const bool selected = (node->flags() & Node::Selected) != 0;
    if (selected) {
        // A selection stays visible without the focus, only in the button face colour.
        const int background = _hasFocus ? COLOR_HIGHLIGHT : COLOR_BTNFACE;
        SetBkColor(dc, GetSysColor(background));
        SetTextColor(dc, GetSysColor(_hasFocus ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
        FillRect(dc, &label, GetSysColorBrush(background));
    } else {
        SetBkColor(dc, GetSysColor(COLOR_WINDOW));
        SetTextColor(dc, GetSysColor(static_cast<int>(draw->itemID) == _hotRow ? COLOR_HOTLIGHT : COLOR_WINDOWTEXT));
    }
    if ((draw->itemState & ODS_FOCUS) != 0)
        DrawFocusRect(dc, &label);
    if (!text.empty()) {
        // The text is moved 3 pixels right of the background's edge so that it does not touch the
        // focus frame.
        RECT moved{label.left + 3, label.top, label.right + 3, label.bottom};
        DrawTextW(dc, text.data(), -1, &moved, DT_SINGLELINE | DT_END_ELLIPSIS | DT_MODIFYSTRING);
    }
    SelectObject(dc, oldFont);
    return true;
}

// The point is in the list's client coordinates, as forwarded by the subclass. The row under it
// becomes the hot row, drawn in the hot font.
void CTreeCtrl2::mouseMove(POINT point)
{
    HWND view = list();
    if (view == nullptr)
        return;
    LVHITTESTINFO hit{};
    hit.pt = point;
    const int row = static_cast<int>(SendMessageW(view, LVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)));
    const int old = _hotRow;
    _hotRow = row >= 0 ? row : -1;
    // A leave request is good for one notification only, so it is made anew each time the pointer
    // comes onto a row from none. It names the list, whose subclass forwards WM_MOUSELEAVE.
    if (old == -1 && _hotRow != -1) {
        TRACKMOUSEEVENT track{sizeof(TRACKMOUSEEVENT), TME_LEAVE, view, 0};
        TrackMouseEvent(&track);
    }
    // Only the row that lost the highlight and the one that gained it are repainted, and nothing
    // while the pointer stays on one row.
    if (old != _hotRow) {
        redrawRow(old);
        redrawRow(_hotRow);
    }
}

void CTreeCtrl2::mouseLeave()
{
    const int old = _hotRow;
    _hotRow = -1;
    redrawRow(old);
}

// Wraps a long tip at the pane's width: the text is measured with word breaks before painting, the
// tip's rectangle is set to that size plus 15 pixels on the right, and the tip is told to draw
// with the same breaks.
LRESULT CTreeCtrl2::tipCustomDraw(NMHDR* header)
{
    auto* draw = reinterpret_cast<NMTTCUSTOMDRAW*>(header);
    if (draw->nmcd.dwDrawStage != CDDS_PREPAINT)
        return CDRF_DODEFAULT;
    RECT client{};
    GetClientRect(m_hWnd, &client);
    std::wstring tip = windowText(header->hwndFrom);
    RECT measured{0, 0, client.right, client.bottom};
    DrawTextW(draw->nmcd.hdc, tip.c_str(), static_cast<int>(tip.size()), &measured, DT_CALCRECT | DT_WORDBREAK);
    draw->nmcd.rc.bottom = measured.bottom;
    draw->nmcd.rc.right = measured.right + 15;
    draw->uDrawFlags = DT_WORDBREAK;
    return CDRF_DODEFAULT;
}

// ---- The pane window ----

LRESULT CTreeCtrl2::initialise()
{
    initialiseOwner();
    HWND view = list();
    if (view == nullptr)
        return 1;
    const auto extended = static_cast<DWORD>(SendMessageW(view, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0));
    // Adds to the extended styles read just before, so those already set are kept.
    PrepareList(view, extended | LVS_EX_FULLROWSELECT | LVS_EX_ONECLICKACTIVATE | LVS_EX_INFOTIP | LVS_EX_UNDERLINEHOT,
                GetSysColor(COLOR_WINDOW));
    // Clears whatever an earlier run left, so initialising again neither leaks fonts nor
    // subclasses the list twice.
    releaseResources();
    RECT client{};
    GetClientRect(m_hWnd, &client);
    SetWindowPos(view, nullptr, 0, 0, client.right, client.bottom, SWP_NOMOVE | SWP_NOZORDER);
    _hotFont = CreatePaneFont(view, 0, true, L"MS Shell Dlg");
    _normalFont = CreatePaneFont(view, 0, false, L"MS Shell Dlg");
    LVCOLUMNW column{};
    column.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT;
    column.fmt = LVCFMT_LEFT;
    column.cx = 5;
    wchar_t empty[1] = {L'\0'};
    column.pszText = empty;
    // A width of 0 is taken to mean there is no column yet; one that exists is kept. Its starting
    // width of 5 is replaced by the client width right after.
    if (SendMessageW(view, LVM_GETCOLUMNWIDTH, 0, 0) == 0)
        SendMessageW(view, LVM_INSERTCOLUMNW, 0, reinterpret_cast<LPARAM>(&column));
    SendMessageW(view, LVM_SETCOLUMNWIDTH, 0, static_cast<LPARAM>(client.right));
    _maxRowWidth = static_cast<std::int32_t>(client.right);
    // Owned by the pane and deleted in releaseResources, which also restores the list's procedure.
    _listWindow = new CListViewWnd(*this, view);
    SetWindowTextW(view, _windowText.c_str());
    _primaryAccelerators = LoadAcceleratorsW(module(), MAKEINTRESOURCEW(OvRes::AccPanes));
    _secondaryAccelerators = LoadAcceleratorsW(module(), MAKEINTRESOURCEW(OvRes::AccControl));
    return 0;
}

// Declines everything here; ProcessMessage asks it before looking at a message itself.
bool CTreeCtrl2::ownerMessage(UINT, WPARAM, LPARAM, LRESULT&) { return false; }

// Sets handled only for what it answers, so ProcessMessage can decline the rest.
LRESULT CTreeCtrl2::notify(NMHDR* header, bool& handled)
{
    handled = false;
    HWND view = list();
    if (header == nullptr || view == nullptr)
        return 0;
    if (header->hwndFrom != view) {
        if (header->code == NM_CUSTOMDRAW &&
            header->hwndFrom == reinterpret_cast<HWND>(SendMessageW(view, LVM_GETTOOLTIPS, 0, 0))) {
            handled = true;
            return tipCustomDraw(header);
        }
        return 0;
    }
    switch (header->code) {
    case LVN_GETDISPINFOW: {
        auto* info = reinterpret_cast<NMLVDISPINFOW*>(header);
        handled = true;
        Node* node = nodeOfRow(info->item.iItem);
        // Text is supplied for the first column alone, and only into a buffer that can hold at
        // least the terminator.
        if (node == nullptr || (info->item.mask & LVIF_TEXT) == 0 || info->item.iSubItem != 0 ||
            info->item.cchTextMax <= 0 || info->item.pszText == nullptr)
            return 0;
        if (const wchar_t* label = node->label(); label != nullptr) {
            // One place is reserved for the terminating null: a buffer of 260 takes at most 259
            // characters, and longer labels are cut.
            const std::size_t room = static_cast<std::size_t>(info->item.cchTextMax) - 1;
            const std::size_t length = std::min(wcslen(label), room);
            std::copy(label, label + length, info->item.pszText);
            info->item.pszText[length] = L'\0';
        }
        return 0;
    }
    case LVN_KEYDOWN: {
        auto* key = reinterpret_cast<NMLVKEYDOWN*>(header);
        // The notification is turned back into a key message addressed to the pane, so keys typed
        // in the list use the same accelerator path as system keys.
        MSG down{m_hWnd, WM_KEYDOWN, key->wVKey, static_cast<LPARAM>(key->flags), 0, {}};
        handled = true;
        PreTranslateAccelerator(&down);
        return 0;
    }
    case NM_DBLCLK: {
        // A double click beside the rows reports item -1, which gives no node and stays unhandled.
        Node* node = nodeOfRow(reinterpret_cast<NMITEMACTIVATE*>(header)->iItem);
        if (node == nullptr)
            return 0;
        handled = true;
        ToggleBranch(node);
        return 0;
    }
    default:
        return 0;
    }
}

bool CTreeCtrl2::ProcessMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result)
{
    if (ownerMessage(message, wParam, lParam, result))
        return true;
    switch (message) {
    case WM_INITDIALOG:
        result = initialise();
        return true;
    case WM_SIZE:
        // Only the size follows the pane; the position is left as it is.
        if (HWND view = list(); view != nullptr)
            SetWindowPos(view, nullptr, 0, 0, LOWORD(lParam), HIWORD(lParam), SWP_NOMOVE | SWP_NOZORDER);
        InvalidateRect(m_hWnd, nullptr, TRUE);
        result = 0;
        return true;
    case WM_DRAWITEM:
        if (static_cast<int>(wParam) != ListId)
            return false;
        result = DrawRow(reinterpret_cast<const DRAWITEMSTRUCT*>(lParam)) ? TRUE : FALSE;
        return true;
    case WM_PAINT:
        // While there is a tree this declines the message, and the list paints its own rows.
        if (!PaintEmptyPane(m_hWnd, list(), _root == nullptr, loadString(OvRes::StrEmptyPane)))
            return false;
        result = 0;
        return true;
    case WM_MOUSEMOVE:
        mouseMove({static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))});
        result = 0;
        return true;
    case WM_MOUSELEAVE:
        mouseLeave();
        result = 0;
        return true;
    case WM_ERASEBKGND:
        // Claims the erase without doing it: DrawRow and PaintEmptyPane fill their own
        // backgrounds, and erasing first would flicker.
        result = 1;
        return true;
    case WM_CLOSE:
        DestroyWindow(m_hWnd);
        result = 0;
        return true;
    case WM_MOUSEACTIVATE:
        result = 0;
        return true;
    case WM_SETFOCUS:
        // The list forwards its focus messages here, so the flag covers pane and list together and
        // the repaint happens only on a real change.
        if (!_hasFocus) {
            _hasFocus = true;
            OnFocusChanged();
        }
        return false;
    case WM_KILLFOCUS:
        // Focus passing from the pane to its own list does not count as losing it, so the
        // selection keeps its colours.
        if (_hasFocus && reinterpret_cast<HWND>(wParam) != list()) {
            _hasFocus = false;
            OnFocusChanged();
        }
        return false;
    case WM_SYSKEYDOWN: {
        MSG key{m_hWnd, message, wParam, lParam, 0, {}};
        result = PreTranslateAccelerator(&key);
        return true;
    }
    case WM_KEYUP:
        // Key releases go to the same grandparent window as untranslated key presses, and the
        // default handling still follows.
        SendMessageW(GetParent(GetParent(m_hWnd)), message, wParam, lParam);
        return false;
    case WM_COMMAND:
    case WM_SYSCOMMAND:
        // The id is in the low word; the high word only tells a menu from an accelerator or
        // carries a control's notification code.
        if (!OnCommand(LOWORD(wParam)))
            return false;
        result = 0;
        return true;
    case WM_NOTIFY: {
        bool handled = false;
        result = notify(reinterpret_cast<NMHDR*>(lParam), handled);
        return handled;
    }
    default:
        return false;
    }
}

} // namespace OvPanes
