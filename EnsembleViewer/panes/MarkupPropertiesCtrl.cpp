#include "EnsembleViewer/panes/PropertyPanes.h"

#include "EnsembleViewer/shell/NameConstants.h"
#include "platform/ui/Clipboard.h"
#include "platform/ui/Edit.h"
#include "platform/ui/ListView.h"
#include "platform/ui/Menu.h"
#include "platform/ui/ScrollBar.h"

#include <algorithm>

namespace OvPanes {

using KVTApplicationFramework::KVTAppMessage;

namespace {

std::wstring WindowText(HWND window)
{
    const int units = GetWindowTextLengthW(window);
    std::wstring text(static_cast<std::size_t>(std::max(units, 0)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(std::max(GetWindowTextW(window, text.data(), units + 1), 0)));
    return text;
}

// The edit's selected text to the clipboard, the edit its owner; nothing
// for an empty text or selection.
void CopySelectedText(HWND edit)
{
    const std::wstring text = WindowText(edit);
    DWORD start = 0, end = 0;
    SendMessageW(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    end = std::min<DWORD>(end, static_cast<DWORD>(text.size()));
    if (text.empty() || start >= end)
        return;
    PutClipboardText(edit, text.substr(start, end - start));
}

} // namespace

// The history text: it never keeps the focus; its menu copies and
// selects all.
class CMarkupPropertiesCtrl::CHistoryEdit : public OvSubclass {
public:
    CHistoryEdit(HWND window, HINSTANCE resources) : OvSubclass(window), _resources(resources) {}

private:
    bool message(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override
    {
        switch (message) {
        case WM_SETFOCUS:
            SetFocus(GetParent(m_hWnd));
            result = 0;
            return true;
        case WM_KILLFOCUS:
            SendMessageW(GetParent(m_hWnd), message, wParam, lParam);
            return false;
        case WM_CONTEXTMENU: {
            HMENU menu = LoadMenuW(_resources, MAKEINTRESOURCEW(OvRes::MenuHistory));
            if (HMENU popup = menu != nullptr ? GetSubMenu(menu, 0) : nullptr; popup != nullptr) {
                const auto picked = static_cast<UINT>(
                    TrackPopupMenu(popup, TPM_RETURNCMD | TPM_RIGHTBUTTON, static_cast<short>(LOWORD(lParam)),
                                   static_cast<short>(HIWORD(lParam)), 0, m_hWnd, nullptr));
                if (picked == OvRes::CmdCopy) {
                    CopySelectedText(m_hWnd);
                } else if (picked == OvRes::CmdSelectAll) {
                    SendMessageW(m_hWnd, EM_SETSEL, 0, -1);
                    SendMessageW(m_hWnd, EM_SCROLLCARET, 0, 0);
                }
            }
            if (menu != nullptr)
                DestroyMenu(menu);
            result = 0;
            return true;
        }
        case WM_COMMAND:
            if (LOWORD(wParam) != 170)
                return false;
            CopySelectedText(m_hWnd);
            result = 0;
            return true;
        default:
            return false;
        }
    }

    HINSTANCE _resources;
};

class CMarkupPropertiesCtrl::CHistoryStatic : public OvSubclass {
public:
    using OvSubclass::OvSubclass;

private:
    bool message(UINT message, WPARAM wParam, LPARAM lParam, LRESULT&) override
    {
        if (message == WM_SETFOCUS || message == WM_KILLFOCUS)
            SendMessageW(GetParent(m_hWnd), message, wParam, lParam);
        return false;
    }
};

CMarkupPropertiesCtrl::CMarkupPropertiesCtrl(HINSTANCE resources)
    : PropertiesPaneClass(resources, OvRes::DlgMarkupProperties, L"MarkupPropertiesCtrl", L"ObjectPropertiesCtrl Header")
{
}

// The subclasses go before the dialog, which the base destroys.
CMarkupPropertiesCtrl::~CMarkupPropertiesCtrl()
{
    _historyEdit.reset();
    _historyLabel.reset();
}

const KVTCore::KVTString& CMarkupPropertiesCtrl::className() const { return OvPaneClass_CMarkupPropertiesCtrl; }

KVTAppMessage::Response* CMarkupPropertiesCtrl::handle(PropertiesUpdatedMessage& message)
{
    KVTComPtr<IOvPropertyCollection> set = KVTQuery<IOvPropertyCollection>(message.properties());
    OvMarkupSplit split = SplitMarkupProperties(set.get());
    if (m_hWnd != nullptr) {
        HWND history = GetDlgItem(HistoryEditId);
        if (split.hasHistory && (history == nullptr || !SetWindowTextW(history, split.history.c_str())))
            split.rest = KVTComPtr<IOvPropertyCollection>();
        HWND notes = GetDlgItem(NotesId);
        if (split.hasNotes) {
            if (notes == nullptr || (EnableWindow(notes, TRUE), !SetWindowTextW(notes, split.notes.c_str())))
                split.rest = KVTComPtr<IOvPropertyCollection>();
        } else if (notes != nullptr) {
            // A markup without notes shows none, not the last markup's.
            SetWindowTextW(notes, L"");
        }
    }
    LONG count = 0;
    _historyShown = set && SUCCEEDED(set->get_Count(&count)) && count > 0;
    SetProperties(split.rest.get());
    Refresh();
    if (m_hWnd != nullptr)
        layoutForClient();
    return nullptr;
}

void CMarkupPropertiesCtrl::layoutForClient()
{
    RECT client{};
    GetClientRect(m_hWnd, &client);
    Layout(client.right - client.left, client.bottom - client.top);
}

void CMarkupPropertiesCtrl::Layout(int cx, int cy)
{
    if (m_hWnd == nullptr)
        return;
    HWND label = GetDlgItem(HistoryLabelId);
    HWND edit = GetDlgItem(HistoryEditId);
    if (!_historyShown || (cx == -1 && cy == -1)) {
        if (label != nullptr)
            ShowWindow(label, SW_HIDE);
        if (edit != nullptr)
            ShowWindow(edit, SW_HIDE);
        return;
    }
    HWND list = gridList();
    if (list == nullptr)
        return;
    const auto wanted = static_cast<std::uintptr_t>(
        SendMessageW(list, LVM_APPROXIMATEVIEWRECT, static_cast<WPARAM>(-1), MAKELPARAM(0xFFFF, 0xFFFF)));
    int listH = static_cast<int>(HIWORD(wanted));
    if (listH < 16)
        listH = 0;
    if (label == nullptr)
        return;
    ShowWindow(label, SW_SHOWNOACTIVATE);
    RECT labelRect{};
    GetClientRect(label, &labelRect);
    const int labelH = labelRect.bottom - labelRect.top;
    const int need = labelH + listH + 30;
    int editH = 0;
    if (cy >= need) {
        editH = cy - need;
    } else {
        // The grid gives up whole rows, from the first, until the rest fits.
        int acc = 0;
        const int rows = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
        for (int row = 0; row < rows && cy < need - acc; ++row) {
            RECT bounds{};
            bounds.left = LVIR_BOUNDS;
            SendMessageW(list, LVM_GETITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&bounds));
            acc += bounds.bottom - bounds.top + 1;
        }
        const int left = cy - need + acc;
        const int third = left / 3;
        if (third < acc) {
            listH = std::max(listH - acc, 0);
            editH = left - third + 15;
        } else {
            editH = left + 15;
        }
    }
    editH = std::max(editH, 0);
    SetWindowPos(list, nullptr, 0, 0, cx, listH, SWP_NOZORDER | SWP_NOOWNERZORDER | (listH == 0 ? SWP_HIDEWINDOW : 0));
    SetWindowPos(label, nullptr, 4, listH + 5, cx, labelH, SWP_NOZORDER | SWP_NOOWNERZORDER);
    if (edit == nullptr)
        return;
    ShowWindow(edit, SW_SHOWNOACTIVATE);
    SetWindowPos(edit, nullptr, 4, listH + labelH + 10, std::max(cx - 8, 0), editH, SWP_NOZORDER | SWP_NOOWNERZORDER);
    updateHistoryScrollBar();
}

void CMarkupPropertiesCtrl::updateHistoryScrollBar()
{
    HWND edit = GetDlgItem(HistoryEditId);
    if (edit == nullptr)
        return;
    const std::wstring text = WindowText(edit);
    RECT window{};
    GetClientRect(edit, &window);
    HDC dc = GetDC(edit);
    SIZE extent{};
    GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &extent);
    const int lineH = static_cast<int>(extent.cy);
    const int visibleH = window.bottom - window.top;
    const int visibleLines = lineH > 0 ? visibleH / lineH : 0;
    int textH = visibleH;
    if (!text.empty()) {
        RECT wrapped{0, 0, window.right - window.left, 0};
        DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &wrapped, DT_CALCRECT | DT_WORDBREAK | DT_EDITCONTROL);
        textH = wrapped.bottom - wrapped.top;
    }
    ReleaseDC(edit, dc);
    const int textLines = lineH > 0 ? textH / lineH : 0;
    SCROLLINFO info{sizeof info, SIF_RANGE | SIF_PAGE | SIF_POS, 0, textH, static_cast<UINT>(std::max(visibleH, 0)), 0, 0};
    SetScrollInfo(edit, SB_VERT, &info, FALSE);
    ShowScrollBar(edit, SB_VERT, visibleLines < textLines);
}

bool CMarkupPropertiesCtrl::paneMessage(UINT message, WPARAM, LPARAM lParam, LRESULT& result)
{
    if (message == WM_INITDIALOG) {
        _historyEdit.reset();
        _historyLabel.reset();
        if (HWND edit = GetDlgItem(HistoryEditId); edit != nullptr) {
            _historyEdit = std::make_unique<CHistoryEdit>(edit, module());
            if (HWND label = GetDlgItem(HistoryLabelId); label != nullptr) {
                _historyLabel = std::make_unique<CHistoryStatic>(label);
                layoutForClient();
            }
        }
        return false;
    }
    if (message == WM_SIZE && _historyShown) {
        Layout(LOWORD(lParam), HIWORD(lParam));
        result = 0;
        return true;
    }
    return false;
}

} // namespace OvPanes
