#pragma once

// What the sheet list and the thumbnail pane share: a composite dialog of
// the locale module holding one list view, fed by a content mediator with
// the six content messages; the row store by section, the pane's own focus
// and hot marks, activation by click or key, the keyboard commands of its
// accelerator tables, the focus report, the selection kept in and restored
// from the processor's pick set, and a text painted in place of an empty
// list. User-interface thread; the handlers take the mediator's lock while
// they change rows.

#include "EnsembleViewer/panes/ListCells.h"
#include "EnsembleViewer/panes/PaneBase.h"
#include "EnsembleViewer/panes/RowStore.h"
#include "EnsembleViewer/shell/ModuleMessages.h"
#include "EnsembleViewer/shell/ModuleResources.h"
#include "platform/ui/CommonControls.h"
#include "platform/ui/Dialog.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace OvPanes {

class ContentBrowserPane : public OvPaneControl,
                           public KVTPlatform::DialogImpl,
                           public ContentClearMessage::Handler,
                           public ContentColorChangeMessage::Handler,
                           public ContentReplaceMessage::Handler,
                           public ContentLoadedMessage::Handler,
                           public ContentActivatedMessage::Handler,
                           public ContentShutdownMessage::Handler {
public:
    ContentBrowserPane(HINSTANCE resources, WORD templateId, int listId);
    ~ContentBrowserPane() override;

    KVTApplicationFramework::KVTAppMessage::Response* handle(ContentClearMessage& message) override;
    KVTApplicationFramework::KVTAppMessage::Response* handle(ContentColorChangeMessage& message) override;
    KVTApplicationFramework::KVTAppMessage::Response* handle(ContentReplaceMessage& message) override;
    KVTApplicationFramework::KVTAppMessage::Response* handle(ContentLoadedMessage& message) override;
    KVTApplicationFramework::KVTAppMessage::Response* handle(ContentActivatedMessage& message) override;
    KVTApplicationFramework::KVTAppMessage::Response* handle(ContentShutdownMessage& message) override;

    // The container's in-place activation: the pane's window as a child of
    // `parent` (made once; the dialog's initialisation hides it).
    HWND InPlaceActivate(HWND parent);

    // The COM methods both panes answer alike.
    // The members both dispatch interfaces share (SetViewer, the rename and
    // delete that answer E_NOTIMPL, select, activate).
    HRESULT InvokeShared(DISPID id, const DISPPARAMS* params);
    HRESULT SetSelected();
    HRESULT SetControlActive();
    // IOleInPlaceActiveObject::TranslateAccelerator.
    HRESULT TranslateAccelerator(MSG* msg);

    // The pane's window (null before in-place activation) and its list.
    HWND paneWindow() const noexcept { return m_hWnd; }
    HWND list() const noexcept;
    int focusMark() const noexcept { return _focus; }
    int hotMark() const noexcept { return _hot; }
    bool emptyFlag() const noexcept { return _empty; }
    const OvRowStore& rows() const noexcept { return _rows; }

protected:
    // The pane's texts for a new row at the item's index.
    virtual void insertRow(ContentBrowserItem* item) = 0;
    // The list row showing the item (-1 for none), and the item of a row.
    virtual int rowOfItem(ContentBrowserItem* item) = 0;
    virtual ContentBrowserItem* itemOfRow(int row) = 0;
    // ContentClearMessage's pane part (the rows); the base resets the store.
    virtual void clearRows() = 0;
    virtual void loaded() {}
    virtual void colorChanged() {}
    // After a replace that changed rows.
    virtual void rowsChanged() {}
    // The focus mark after a move command (`id` 172 to 184 but 178, 180 to
    // 183); false when the pane does not move for it.
    virtual bool moveFocus(UINT id, int& focus) = 0;
    // Click on empty space with a focus mark set (before the mark clears).
    virtual void clearFocusState(int) {}
    // WM_INITDIALOG of the pane; WM_SIZE after the list is sized.
    virtual LRESULT initialise() = 0;
    virtual void sized() {}
    // Pane-specific messages and notifications; true when handled.
    virtual bool paneMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result);
    virtual bool paneNotify(NMHDR* header, LRESULT& result);
    // The tables in translation order.
    std::vector<HACCEL> _accelerators;

    // KVTPlatform::DialogImpl.
    bool ProcessMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

    // OvPaneControl.
    std::vector<KVTApplicationFramework::KVTAppMessage::Handler*> paneHandlers() override;
    bool hasWindow() const override { return m_hWnd != nullptr; }
    void createHiddenWindow() override;

    // Shared steps.
    void activateRow(int row);
    LRESULT click(int row);
    LRESULT returnKey();
    void redrawRow(int row);
    void ensureVisible(int row, bool partialOk);
    LRESULT navigateByCommand(UINT id);
    void keepSelection();
    LRESULT restoreSelection();
    void paintEmpty();
    void destroyAccelerators() noexcept;
    // Flat bars, 10 pixels wide, on both sides of the list; the pane hidden
    // until the container shows it.
    void finishInitialisation(HWND view);

    OvRowStore _rows;
    int _focus = -1;
    int _hot = -1;
    bool _empty = false;
    bool _translating = false;
    int _listId;
};

// Whether the item's section is the one shown in the canvas or the data
// frame.
bool IsActiveItem(const ContentBrowserItem* item);

// A font of 8 points at the window's vertical resolution (rounded as
// MulDiv) of the weight, underlined or not, in the face (null: default).
HFONT CreatePaneFont(HWND window, LONG weight, bool underline, const wchar_t* face);

// Flat scroll bars on both sides of a list, 10 pixels wide.
void UseFlatBars(HWND view);

// A text's width in a DC.
int TextWidth(HDC dc, std::wstring_view text);

} // namespace OvPanes
