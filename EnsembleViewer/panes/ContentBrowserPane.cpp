/*
 * Turns content messages into rows of one list view, and turns clicks, keys and accelerator
 * commands on that list into activation of the item behind a row. The row store and the list view
 * are kept in step by the clear and replace handlers, while the derived pane supplies the mapping
 * between rows and items. Input arrives through ProcessMessage, which offers each message to the
 * derived pane first and then uses the shared steps. The focus mark is the pane's own row index,
 * apart from the list's selection; -1 means no row.
 */
#include "EnsembleViewer/panes/ContentBrowserPane.h"

#include "EnsembleViewer/panes/PaneInterfaces.h"
#include "EnsembleViewer/panes/TreeCtrl.h"
#include "EnsembleViewer/shell/AcceleratorCommands.h"
#include "EnsembleViewer/ui/framework/ContentBrowserProcessor.h"
#include "platform/gdi/Gdi.h"
#include "platform/ui/ListView.h"
#include "platform/ui/ScrollBar.h"
#include "platform/ui/Tooltip.h"

#include <cwchar>

namespace OvPanes {

using KVTApplicationFramework::KVTAppMessage;

namespace {

constexpr const wchar_t* ContentBrowserBand = L"CONTENTBROWSERBAND";

int RowCount(HWND list) { return list != nullptr ? static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0)) : 0; }

} // namespace

// Either index is enough: an item whose section is shown only in the data frame is as active as
// one shown in the canvas. An item without an activate processor is never active.
bool IsActiveItem(const ContentBrowserItem* item)
{
    if (item == nullptr || item->activateProcessor == nullptr)
        return false;
    ContentActivateProcessor* active = item->activateProcessor;
    return item->index == active->activeGraphicIndex() || item->index == active->activeDataIndex();
}

HFONT CreatePaneFont(HWND window, LONG weight, bool underline, const wchar_t* face)
{
    HDC dc = GetDC(window);
    LOGFONTW font{};
    // A negative height asks for character height rather than cell height. At 96 dots per inch, 8
    // * 96 / 72 is 10.67, which MulDiv rounds to 11, so lfHeight becomes -11.
    font.lfHeight = -MulDiv(8, GetDeviceCaps(dc, LOGPIXELSY), 72);
    ReleaseDC(window, dc);
    font.lfWeight = weight;
    font.lfUnderline = underline ? 1 : 0;
    // The copy stops one unit short of the array, and the zero-initialised structure supplies the
    // terminator for a long name. The caller owns the returned font and must delete it.
    if (face != nullptr)
        wcsncpy(font.lfFaceName, face, LF_FACESIZE - 1);
    return CreateFontIndirectW(&font);
}

int TextWidth(HDC dc, std::wstring_view text)
{
    SIZE size{};
    GetTextExtentPoint32W(dc, text.data(), static_cast<int>(text.size()), &size);
    return static_cast<int>(size.cx);
}

ContentBrowserPane::ContentBrowserPane(HINSTANCE resources, WORD templateId, int listId)
    : KVTPlatform::DialogImpl(resources, templateId), _listId(listId)
{
}

ContentBrowserPane::~ContentBrowserPane()
{
    Unregister();
    destroyAccelerators();
}

// Clearing the vector after the tables are destroyed leaves no stale handles, so a second call
// finds nothing to do.
void ContentBrowserPane::destroyAccelerators() noexcept
{
    for (HACCEL table : _accelerators)
        if (table != nullptr)
            DestroyAcceleratorTable(table);
    _accelerators.clear();
}

void UseFlatBars(HWND view)
{
    // Flat scroll bars must be initialised on the window before FlatSB_SetScrollProp has any
    // effect on it.
    InitializeFlatSB(view);
    FlatSB_SetScrollProp(view, WSB_PROP_VSTYLE, FSB_FLAT_MODE, FALSE);
    FlatSB_SetScrollProp(view, WSB_PROP_HSTYLE, FSB_FLAT_MODE, FALSE);
    FlatSB_SetScrollProp(view, WSB_PROP_CXVSCROLL, 10, FALSE);
    FlatSB_SetScrollProp(view, WSB_PROP_CYHSCROLL, 10, FALSE);
}

void ContentBrowserPane::finishInitialisation(HWND view)
{
    UseFlatBars(view);
    ShowWindow(m_hWnd, SW_HIDE);
}

HWND ContentBrowserPane::list() const noexcept { return m_hWnd != nullptr ? GetDlgItem(_listId) : nullptr; }

// Each cast selects the handler base of one message. A new content message therefore needs both a
// base class and an entry here.
std::vector<KVTAppMessage::Handler*> ContentBrowserPane::paneHandlers()
{
    return {static_cast<ContentClearMessage::Handler*>(this),     static_cast<ContentColorChangeMessage::Handler*>(this),
            static_cast<ContentReplaceMessage::Handler*>(this),   static_cast<ContentLoadedMessage::Handler*>(this),
            static_cast<ContentActivatedMessage::Handler*>(this), static_cast<ContentShutdownMessage::Handler*>(this)};
}

// The parent counts only in the call that creates the window; later calls return the existing
// window wherever it was made, including one made by createHiddenWindow with no parent.
HWND ContentBrowserPane::InPlaceActivate(HWND parent)
{
    if (m_hWnd == nullptr)
        Create(parent);
    return m_hWnd;
}

void ContentBrowserPane::createHiddenWindow()
{
    if (InPlaceActivate(nullptr) != nullptr)
        ShowWindow(m_hWnd, SW_HIDE);
}

// ---- The content messages ----

KVTAppMessage::Response* ContentBrowserPane::handle(ContentClearMessage&)
{
    OvUiFramework::OvMediatorLock hold(mediator());
    _empty = true;
    // The list's rows go while the store still holds their items, so an override of clearRows can
    // still look them up. The mediator's lock is held until the handler returns.
    if (m_hWnd != nullptr)
        clearRows();
    _rows.clear();
    _focus = -1;
    return nullptr;
}

KVTAppMessage::Response* ContentBrowserPane::handle(ContentColorChangeMessage&)
{
    colorChanged();
    return nullptr;
}

KVTAppMessage::Response* ContentBrowserPane::handle(ContentReplaceMessage& message)
{
    // Without a window the message is dropped entirely: nothing enters the store either.
    if (m_hWnd == nullptr)
        return nullptr;
    OvUiFramework::OvMediatorLock hold(mediator());
    if (const ContentBrowserItems* items = message.items(); items != nullptr) {
        HWND view = list();
        // Redrawing stays off while rows are deleted and inserted, so the list does not repaint
        // for each one. It has to be switched on again below, before rowsChanged runs.
        SendMessageW(view, WM_SETREDRAW, FALSE, 0);
        ValidateRect(view, nullptr);
        bool changed = false;
        const auto update = [&](ContentBrowserItem* item, bool invalidate) {
            const OvRowStore::Change change = _rows.upsert(item);
            if (!change.changed)
                return;
            changed = true;
            // The store reports which item the new one displaced. That item's row is deleted
            // before the insertion, or the list would show both; an item the store calls unchanged
            // touches no row at all.
            if (change.replaced != nullptr) {
                const int old = rowOfItem(change.replaced);
                if (old >= 0)
                    SendMessageW(view, LVM_DELETEITEM, static_cast<WPARAM>(old), 0);
            }
            insertRow(item);
            if (invalidate) {
                RECT bounds{};
                // LVM_GETITEMRECT reads the wanted part of the row from the left member and then
                // overwrites the whole rectangle with the answer.
                bounds.left = LVIR_BOUNDS;
                const int row = rowOfItem(item);
                if (row >= 0 && SendMessageW(view, LVM_GETITEMRECT, static_cast<WPARAM>(row),
                                             reinterpret_cast<LPARAM>(&bounds)) != 0) {
                    // The repainted area reaches 2 pixels beyond the row on each side: bounds of
                    // 10, 20, 110, 40 become 8, 18, 112, 42.
                    const RECT grown{bounds.left - 2, bounds.top - 2, bounds.right + 2, bounds.bottom + 2};
                    InvalidateRect(view, &grown, FALSE);
                }
            }
        };
        // A message that names one item updates just that item, without the extra invalidation;
        // otherwise the whole set is run through the store.
        if (message.item() != nullptr)
            update(message.item(), false);
        else
            for (const auto& [key, item] : *items)
                update(item, true);
        SendMessageW(view, WM_SETREDRAW, TRUE, 0);
        if (changed)
            rowsChanged();
    }
    // Taken from the store even when the message carried no items, so the flag that selects the
    // empty-pane text follows the real content.
    _empty = _rows.empty();
    return nullptr;
}

KVTAppMessage::Response* ContentBrowserPane::handle(ContentLoadedMessage&)
{
    loaded();
    return nullptr;
}

KVTAppMessage::Response* ContentBrowserPane::handle(ContentActivatedMessage& message)
{
    if (m_hWnd == nullptr)
        return nullptr;
    OvUiFramework::OvMediatorLock hold(mediator());
    if (ContentBrowserItem* item = message.item(); item != nullptr) {
        const int row = rowOfItem(item);
        if (row >= 0)
            ensureVisible(row, false);
    }
    // RDW_UPDATENOW paints before the call returns, while the mediator's lock is still held.
    RedrawWindow(m_hWnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
    return nullptr;
}

// The destructor calls Unregister again, so that call must tolerate a pane that is already
// unregistered.
KVTAppMessage::Response* ContentBrowserPane::handle(ContentShutdownMessage&)
{
    Unregister();
    return nullptr;
}

// ---- Rows, activation and commands ----

void ContentBrowserPane::activateRow(int row)
{
    ContentBrowserItem* item = itemOfRow(row);
    if (item != nullptr && item->activateProcessor != nullptr)
        item->activateProcessor->activate(item);
}

// A negative row is ignored, which lets callers pass a mark of -1 unchecked.
void ContentBrowserPane::redrawRow(int row)
{
    if (row >= 0)
        SendMessageW(list(), LVM_REDRAWITEMS, static_cast<WPARAM>(row), static_cast<LPARAM>(row));
}

void ContentBrowserPane::ensureVisible(int row, bool partialOk)
{
    SendMessageW(list(), LVM_ENSUREVISIBLE, static_cast<WPARAM>(row), partialOk ? TRUE : FALSE);
}

// Answers 0 when a row was hit and 1 for empty space. On empty space the override of
// clearFocusState runs before the mark is reset, since it is handed the old row.
LRESULT ContentBrowserPane::click(int row)
{
    if (row < 0) {
        if (_focus != -1) {
            clearFocusState(_focus);
            redrawRow(_focus);
        }
        _focus = -1;
        return 1;
    }
    _focus = row;
    activateRow(row);
    return 0;
}

// The row under the mouse stands in when no focus mark is set, and it then becomes the focus mark.
// With neither, nothing is activated and the answer is 1.
LRESULT ContentBrowserPane::returnKey()
{
    if (_focus == -1)
        _focus = _hot;
    if (_focus == -1)
        return 1;
    activateRow(_focus);
    return 0;
}

// With no focus mark, movement starts from row 0. Because that is set before the id is examined,
// returnKey called from here never falls back to the hot row.
LRESULT ContentBrowserPane::navigateByCommand(UINT id)
{
    const int old = _focus;
    if (_focus == -1)
        _focus = 0;
    if (id == 183) {
        returnKey();
        return 1;
    }
    // moveFocus works on a copy, so a value it changed before answering false is discarded. For
    // example, moving from row 3 to row 4 redraws both rows and scrolls row 4 fully into view.
    int focus = _focus;
    const bool own = id >= 172 && id <= 184 && moveFocus(id, focus);
    if (!own) {
        // Ids outside 172 to 184, and those the pane declines, go to the viewer. A nonzero answer
        // ends the command here with no row redrawn.
        if (ExecuteAcceleratorCommand(viewerReference(), id) != 0)
            return 0;
    } else {
        _focus = focus;
    }
    if (old != -1)
        redrawRow(old);
    redrawRow(_focus);
    ensureVisible(_focus, false);
    return 1;
}

// The pick set is reached through the first stored item, so an empty store leaves the previous
// picks alone. Rows are visited from the top, which puts the topmost selected item at the front,
// the one restoreSelection takes.
void ContentBrowserPane::keepSelection()
{
    ContentBrowserItem* first = _rows.first();
    if (first == nullptr || first->pickProcessor == nullptr)
        return;
    std::list<OvUiFramework::OvUiPickable*>& picks = first->pickProcessor->pickSet();
    picks.clear();
    HWND view = list();
    const int count = RowCount(view);
    for (int row = 0; row < count; ++row)
        if ((SendMessageW(view, LVM_GETITEMSTATE, static_cast<WPARAM>(row), LVIS_SELECTED) & LVIS_SELECTED) != 0)
            if (ContentBrowserItem* item = itemOfRow(row); item != nullptr)
                picks.push_back(reinterpret_cast<OvUiFramework::OvUiPickable*>(item));
}

LRESULT ContentBrowserPane::restoreSelection()
{
    HWND view = list();
    if (view == nullptr)
        return 0;
    SetFocus(view);
    ReportFocus(ContentBrowserBand, true);
    ContentBrowserItem* first = _rows.first();
    if (first == nullptr || first->pickProcessor == nullptr)
        return 0;
    LVITEMW state{};
    // The mask names the two bits being changed. With state 0 and row -1 the message clears them
    // on every row before one row is selected again.
    state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    state.state = 0;
    SendMessageW(view, LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&state));
    std::list<OvUiFramework::OvUiPickable*>& picks = first->pickProcessor->pickSet();
    // Only the front pick is restored: if rows 2 and 5 were kept, row 2 alone is selected and
    // focused. If its item no longer has a row, the focus mark stays as it was.
    if (!picks.empty()) {
        const int row = rowOfItem(reinterpret_cast<ContentBrowserItem*>(picks.front()));
        if (row >= 0) {
            _focus = row;
            state.state = LVIS_SELECTED | LVIS_FOCUSED;
            SendMessageW(view, LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&state));
        }
    }
    UpdateWindow(view);
    const int count = RowCount(view);
    // The check keeps an empty list from asking for a redraw up to row -1.
    if (count > 0)
        SendMessageW(view, LVM_REDRAWITEMS, 0, static_cast<LPARAM>(count - 1));
    return 0;
}

HRESULT ContentBrowserPane::InvokeShared(DISPID id, const DISPPARAMS* params)
{
    switch (id) {
    case PaneDispatch::SetViewer:
        return OvPaneControl::SetViewer(PaneDispatchArgument(params));
    case PaneDispatch::Rename:
    case PaneDispatch::Delete:
        return E_NOTIMPL;
    case PaneDispatch::Select:
        return SetSelected();
    case PaneDispatch::Activate:
        return SetControlActive();
    default:
        return DISP_E_MEMBERNOTFOUND;
    }
}

// Selecting the pane with the cursor over a row also activates that row, as a click would. A miss
// must not reach click, because a negative row there would clear the focus mark.
HRESULT ContentBrowserPane::SetSelected()
{
    if (m_hWnd == nullptr)
        return S_FALSE;
    if (HWND view = list(); view != nullptr) {
        SetFocus(view);
        POINT cursor{};
        GetCursorPos(&cursor);
        ScreenToClient(m_hWnd, &cursor);
        LVHITTESTINFO hit{};
        hit.pt = cursor;
        hit.flags = LVHT_ONITEM;
        const int row = static_cast<int>(SendMessageW(view, LVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)));
        if (row >= 0 && (hit.flags & LVHT_ONITEM) != 0)
            click(row);
        ReportFocus(ContentBrowserBand, true);
    }
    return S_OK;
}

HRESULT ContentBrowserPane::SetControlActive()
{
    if (m_hWnd == nullptr)
        return S_FALSE;
    // Focus given to the dialog arrives as WM_SETFOCUS, whose handler passes it on to the list and
    // restores the selection.
    SetFocus(m_hWnd);
    return S_OK;
}

HRESULT ContentBrowserPane::TranslateAccelerator(MSG* msg)
{
    // Translating a key sends messages that can lead back here; the nested call answers S_FALSE
    // instead of translating again. This return comes before the guard exists, so it does not
    // clear the outer call's flag.
    if (_translating || msg == nullptr)
        return S_FALSE;
    // Cleared on every way out, or every later key would answer S_FALSE.
    struct Guard {
        bool& flag;
        ~Guard() { flag = false; }
    } guard{_translating};
    _translating = true;
    // The first table that matches wins, so the order of the vector sets the precedence between
    // tables sharing a key.
    for (HACCEL table : _accelerators)
        if (table != nullptr && TranslateAcceleratorW(m_hWnd, table, msg) != 0) {
            TranslateMessage(msg);
            DispatchMessageW(msg);
            return S_OK;
        }
    HWND grandparent = m_hWnd != nullptr ? GetParent(GetParent(m_hWnd)) : nullptr;
    // A key that no table knows goes to the window two levels up, and that window's answer becomes
    // the result.
    return static_cast<HRESULT>(SendMessageW(grandparent, msg->message, msg->wParam, msg->lParam));
}

// ---- The dialog ----

void ContentBrowserPane::paintEmpty() { PaintEmptyPane(m_hWnd, list(), _empty, loadString(OvRes::StrEmptyPane)); }

bool ContentBrowserPane::paneMessage(UINT, WPARAM, LPARAM, LRESULT&) { return false; }

bool ContentBrowserPane::paneNotify(NMHDR*, LRESULT&) { return false; }

bool ContentBrowserPane::ProcessMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result)
{
    // True means the message is finished and result is its answer; false passes it on. Since the
    // derived pane is asked first, it can replace any case below.
    if (paneMessage(message, wParam, lParam, result))
        return true;
    switch (message) {
    case WM_INITDIALOG:
        result = initialise();
        return true;
    case WM_SIZE:
        // The low and high words of lParam are the new client width and height. The list takes all
        // of it before sized runs, so overrides can measure the final list.
        if (HWND view = list(); view != nullptr)
            SetWindowPos(view, nullptr, 0, 0, LOWORD(lParam), HIWORD(lParam), SWP_NOMOVE | SWP_NOZORDER);
        sized();
        result = 0;
        return true;
    case WM_CLOSE:
        if (m_hWnd != nullptr)
            DestroyWindow(m_hWnd);
        result = 0;
        return true;
    case WM_SETFOCUS:
        result = restoreSelection();
        return true;
    case WM_ERASEBKGND:
        // Answering 1 says the background is already erased, which prevents a fill before the list
        // or the empty text is painted.
        result = 1;
        return true;
    case WM_COMMAND:
    case WM_SYSCOMMAND:
        result = navigateByCommand(LOWORD(wParam));
        return true;
    case WM_MOUSEACTIVATE:
        result = 0;
        return true;
    case WM_SYSKEYDOWN: {
        // TranslateAccelerator takes a MSG, so one is rebuilt from the parameters with time and
        // cursor position zero.
        MSG key{m_hWnd, message, wParam, lParam, 0, {}};
        result = TranslateAccelerator(&key);
        return true;
    }
    case WM_PAINT:
        if (!_empty) {
            paintEmpty(); // shows the list again
            return false;
        }
        paintEmpty();
        result = 0;
        return true;
    case WM_KEYUP:
        // The key release is also shown to the window two levels up, but the return of false
        // leaves normal handling in place.
        if (m_hWnd != nullptr)
            SendMessageW(GetParent(GetParent(m_hWnd)), message, wParam, lParam);
        return false;
    case WM_NOTIFY: {
        auto* header = reinterpret_cast<NMHDR*>(lParam);
        if (header == nullptr || header->hwndFrom != list())
            return false;
        if (paneNotify(header, result))
            return true;
        switch (header->code) {
        // The list holds the keyboard focus, so its key presses reach the pane as notifications.
        // They are turned back into WM_KEYDOWN for the accelerator tables.
        case LVN_KEYDOWN: {
            auto* key = reinterpret_cast<NMLVKEYDOWN*>(header);
            MSG down{m_hWnd, WM_KEYDOWN, key->wVKey, static_cast<LPARAM>(key->flags), 0, {}};
            TranslateAccelerator(&down);
            result = 0;
            return true;
        }
        case NM_RETURN:
            result = returnKey();
            return true;
        case NM_SETFOCUS:
            ReportFocus(ContentBrowserBand, true);
            result = 0;
            return true;
        case NM_KILLFOCUS:
            // The selection is saved as the focus leaves, which is what restoreSelection reads
            // when the focus returns.
            keepSelection();
            ReportFocus(ContentBrowserBand, false);
            result = 0;
            return true;
        case LVN_HOTTRACK: {
            auto* track = reinterpret_cast<NMLISTVIEW*>(header);
            const int old = _hot;
            // The item is -1 when the mouse is over no row. Moving from row 2 to empty space
            // redraws row 2 without the mark, and the second redraw does nothing.
            _hot = track->iItem;
            if (old != -1 && old != _hot)
                redrawRow(old);
            redrawRow(_hot);
            result = 0;
            return true;
        }
        case NM_CLICK:
        case NM_DBLCLK:
            result = click(reinterpret_cast<NMITEMACTIVATE*>(header)->iItem);
            return true;
        default:
            return false;
        }
    }
    default:
        return false;
    }
}

} // namespace OvPanes
