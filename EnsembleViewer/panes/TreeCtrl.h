#pragma once

// What the markups and views panes share: a tree of OvUiTreeNode shown as
// the owner-drawn rows of a one-column list view in the pane's dialog (list
// control 191). Rows are the expanded part of the tree in pre-order, the
// root itself never a row; they change only at Rebuild. Picks go through
// the nodes' pick processors; keys through accelerator tables 215 and 216.
// User-interface thread; `rowLock` guards only the read of a row's node.

#include "EnsembleViewer/shell/ModuleResources.h"
#include "EnsembleViewer/ui/framework/UiFramework.h"
#include "platform/ui/CommonControls.h"
#include "platform/ui/Dialog.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace OvPanes {

class CTreeCtrl2 : public KVTPlatform::DialogImpl {
public:
    using Node = OvUiFramework::OvUiTreeNode;

    // Geometry of a row: a column of 15 pixels a level and an image.
    static constexpr int ColumnWidth = 15;

    CTreeCtrl2(HINSTANCE resources, WORD templateId);
    ~CTreeCtrl2() override;
    CTreeCtrl2(const CTreeCtrl2&) = delete;
    CTreeCtrl2& operator=(const CTreeCtrl2&) = delete;

    virtual HWND& Window() { return m_hWnd; }
    virtual Node*& Root() { return _root; }
    virtual std::int32_t& AnchorRow() { return _anchorRow; }
    virtual std::uint8_t& MultiSelect() { return _multiSelect; }
    virtual void SelectAll();
    virtual void SelectFocused();
    virtual void SelectFocusedBranch();
    virtual void ExtendToFocused();
    virtual void ToggleFocused();
    virtual void FocusFirst();
    virtual void FocusLast();
    virtual void ToggleBranch(Node* node);
    virtual void OnExpanderClick(Node* node, int row, UINT message, WPARAM keys);
    virtual void OnImageClick(Node* node, int row, int image, UINT message, WPARAM keys);
    virtual void OnLabelClick(Node* node, int row, UINT message, WPARAM keys);
    virtual void OnEmptyClick(Node* node, int row, UINT message, WPARAM keys);
    virtual void OnRowClick(Node* node, int row, POINT point, UINT message, WPARAM keys);
    virtual bool DrawRow(const DRAWITEMSTRUCT* draw);
    virtual void OnFocusChanged();
    virtual bool ExpandAncestors(Node* node);
    virtual void Rebuild();
    virtual int FindRow(Node* node);
    virtual void AddRows(Node* node);
    virtual int PreTranslateAccelerator(MSG* message);

    // The node to its own processor's pick set, with its branch when
    // several may be picked.
    void AddToPicks(Node* node);
    // Every occurrence of the node out of its processor's pick set; with
    // several picks also its branch, and its ancestors out of the root's.
    void RemoveFromPicks(Node* node);
    // An accelerator command; false when it is left to the following maps.
    bool OnCommand(UINT id);

    // The pane's window (null before Create) and its list (null without).
    HWND paneWindow() const noexcept { return m_hWnd; }
    HWND list() const noexcept;
    std::int32_t hotRow() const noexcept { return _hotRow; }
    std::int32_t maxRowWidth() const noexcept { return _maxRowWidth; }
    bool hasFocus() const noexcept { return _hasFocus; }
    int rowCount() const noexcept;
    Node* nodeOfRow(int row) const;
    int focusedRow() const noexcept;

protected:
    // The owner's messages, tried before the template's own.
    virtual bool ownerMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result);
    // The owner's part of WM_INITDIALOG, before the template's.
    virtual void initialiseOwner() {}
    // The viewer the commands no table owns go to (null: none).
    virtual IUnknown* commandViewer() { return nullptr; }

    bool ProcessMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;
    // The row scrolled into view, whole.
    void ensureVisible(int row);

    std::wstring _windowText = L"CTreeCtrl2";
    std::uint8_t _multiSelect = 1;

private:
    class CListViewWnd;
    friend class CListViewWnd;

    LRESULT initialise();
    void releaseResources() noexcept;
    OvUiFramework::OvUiPickProcessor* rootProcessor() const;
    // The focused row's node alone, or with branch the node and its branch,
    // as the picks.
    void selectFocusedRow(bool branch);
    // Picks every row from the anchor to row (a shift selection).
    void pickRowsFromAnchor(OvUiFramework::OvUiPickProcessor& processor, int row);
    // The node, and with multiSelect its branch in pre-order, each that has
    // a pick processor handed to `visit` with it; without recursion.
    template <class Visit>
    void forPickable(Node* node, Visit visit);
    void focusRow(int row);
    void redrawRow(int row);
    void mouseMove(POINT point);
    void mouseLeave();
    LRESULT tipCustomDraw(NMHDR* header);
    LRESULT notify(NMHDR* header, bool& handled);

    HACCEL _primaryAccelerators = nullptr;
    HACCEL _secondaryAccelerators = nullptr;
    bool _inAccelerator = false;
    mutable std::mutex _rowLock;
    Node* _root = nullptr;
    std::int32_t _anchorRow = -1;
    bool _rebuilding = false;
    std::int32_t _hotRow = -1;
    HFONT _hotFont = nullptr;
    HFONT _normalFont = nullptr;
    std::int32_t _maxRowWidth = 0;
    bool _hasFocus = false;
    CListViewWnd* _listWindow = nullptr;
    // AddRows' rows before they go to the list, kept for the next rebuild.
    std::vector<LPARAM> _newRows;
};

// The list's width of a row: 15 a column for the expander and each image,
// the label's text width and the node's left edge (clamped to int32).
std::int32_t TreeRowWidth(std::uint32_t images, int textWidth, std::int32_t left) noexcept;

// WM_PAINT of a pane whose list may be empty: with content the list shows
// (without activation) and painting is left to the default (false); else
// the list hides and the pane paints `text` in light grey, centred (true).
bool PaintEmptyPane(HWND pane, HWND list, bool empty, const std::wstring& text);

} // namespace OvPanes
