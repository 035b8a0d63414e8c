/*
 * Gathers the sections that answer yes to the current mode's question and lists them in a modal
 * dialog. Disable runs the whole sequence: it reads the title, collects the items, and enters the
 * dialog only when something was collected. While the dialog starts it calls back into the
 * manager, which fills the caption, message and list from the state it has just gathered. The
 * dialog object is stored before its modal loop begins, because those callbacks reach the window
 * through it.
 */
#include "EnsembleViewer/shell/dialogs/DisableManager.h"

#include "EnsembleViewer/shell/LocaleResources.h"
#include "EnsembleViewer/shell/ResourceFormat.h"
#include "platform/com/Bstr.h"
#include "platform/com/ClassRegistry.h"
#include "platform/gdi/Gdi.h"
#include "platform/ui/ListView.h"

#include <cwchar>

CDisableDlg::CDisableDlg(HINSTANCE module, DisableCallback* manager)
    : DialogImpl(module, DisableDialogTemplate), _manager(manager)
{
}

// Answers true for a message it has taken, with its result set; false leaves the message to the
// base's handling.
bool CDisableDlg::ProcessMessage(UINT message, WPARAM wParam, LPARAM, LRESULT& result)
{
    switch (message) {
    case WM_INITDIALOG:
        if (_manager != nullptr) {
            // The template's rectangle is taken first, because ShowDisableDialog places the window
            // by it at the end, once the controls are filled.
            _manager->SaveDialogRect();
            _manager->SetCaption();
            _manager->SetMessageText(GetDlgItem(DisableMessageControl));
            _manager->FillSectionList(GetDlgItem(DisableListControl));
            _manager->ShowDisableDialog();
        }
        result = TRUE;
        return true;
    case WM_CLOSE:
        if (_manager != nullptr)
            _manager->EndDisableDialog();
        result = 0;
        return true;
    case WM_COMMAND: {
        const int id = LOWORD(wParam);
        // OK and Cancel end the dialog alike; no choice is carried back to the caller.
        if ((id == IDOK || id == IDCANCEL) && _manager != nullptr)
            _manager->EndDisableDialog();
        result = 0;
        return true; // other commands are taken and ignored
    }
    default:
        return false;
    }
}

CEnsembleDisableManager::CEnsembleDisableManager(IUnknown* viewer, OvDisableSections& sections, HWND parent,
                                                 IOvKvtViewer* fallback)
    : _viewer(viewer), _sections(sections), _parent(parent), _fallback(fallback)
{
    Initialize();
}

CEnsembleDisableManager::~CEnsembleDisableManager() { delete _dialog; }

// Brings the manager back to an empty state and reads the product name anew. The name is sought
// from the host application through the viewer's object; a failure at any step leaves read false.
void CEnsembleDisableManager::Initialize()
{
    _items.clear();
    delete _dialog;
    _dialog = nullptr;
    _title.clear();
    KVTBstr name;
    bool read = false;
    KVTComPtr<IOvHostApplication> host;
    if (SUCCEEDED(CoCreateInstance(CLSID_OvHostApplication, nullptr, CLSCTX_INPROC_SERVER, IID_IOvHostApplication,
                                   host.outVoid())) &&
        host) {
        KVTComPtr<IUnknown> holder;
        if (SUCCEEDED(host->ObjectForViewer(_viewer.get(), holder.out())) && holder) {
            KVTComPtr<IOvKvtViewer> hostViewer;
            if (SUCCEEDED(holder->QueryInterface(IID_IOvKvtViewer, hostViewer.outVoid())) && hostViewer)
                read = SUCCEEDED(hostViewer->get_ProductName(name.out()));
        }
    }
    // Asked only when the host's chain failed: a name call that succeeds with a null name leaves
    // the title empty.
    if (!read && _fallback != nullptr)
        _fallback->get_ProductName(name.out());
    if (name.get() != nullptr)
        _title.assign(name.get(), SysStringLen(name.get()));
}

// With mode 1 and three sections answering yes, no, yes, the dialog lists the first and third, and
// true is returned for the second.
bool CEnsembleDisableManager::Disable(int mode)
{
    _mode = mode;
    Initialize();
    const bool someNo = CollectItems();
    if (!_items.empty())
        ShowDialog(_parent);
    return someNo;
}

bool CEnsembleDisableManager::CollectItems()
{
    _items.clear();
    const int count = _sections.sectionCount();
    // No sections to ask: false with an empty list, so Disable shows nothing.
    if (count < 0)
        return false;
    bool someNo = false;
    for (int i = 0; i < count; ++i) {
        OvSection* section = _sections.sectionAt(i);
        if (section == nullptr)
            continue;
        // A mode other than 1 or 2 makes each section a no, so nothing is listed.
        const bool yes = _mode == 1 ? section->isPrintRestricted() : _mode == 2 ? section->isMeasureLocked() : false;
        if (!yes) {
            someNo = true;
            continue;
        }
        KVTCore::KVTString title;
        if (FAILED(section->getTitle(title)))
            continue; // neither listed nor refusing
        wchar_t number[16];
        // The number is the place in the document, not the row: null sections and those answering
        // no are counted too. The longest int needs 13 units and the terminator, which fits in 16.
        std::swprintf(number, 16, L"[%d] ", i + 1);
        const wchar_t* text = title;
        _items.push_back(number + std::wstring(text != nullptr ? text : L""));
    }
    return someNo;
}

void CEnsembleDisableManager::ShowDialog(HWND window)
{
    // The object stays after its loop has ended, and only Initialize or the destructor deletes it.
    // A second call without Initialize between therefore shows nothing.
    if (_dialog != nullptr)
        return;
    _dialog = new CDisableDlg(OvModuleResourceHandle(), this);
    _dialog->DoModal(window);
}

void CEnsembleDisableManager::EndDisableDialog()
{
    if (_dialog == nullptr || _dialog->window() == nullptr)
        return;
    // Read before the dialog ends, while its window can still name its parent; the focus then goes
    // back there.
    HWND parent = GetParent(_dialog->window());
    _dialog->EndDialog(0);
    if (parent != nullptr)
        SetFocus(parent);
}

void CEnsembleDisableManager::ShowDisableDialog()
{
    if (_dialog == nullptr)
        return;
    SetWindowPos(_dialog->window(), nullptr, _rect.left, _rect.top, _rect.right - _rect.left, _rect.bottom - _rect.top,
                 SWP_NOZORDER | SWP_SHOWWINDOW);
    ShowWindow(_dialog->window(), SW_SHOW);
}

void CEnsembleDisableManager::SaveDialogRect()
{
    if (_dialog != nullptr)
        GetWindowRect(_dialog->window(), &_rect);
}

void CEnsembleDisableManager::FillSectionList(HWND list)
{
    if (list == nullptr || !IsWindow(list))
        return;
    SendMessageW(list, LVM_DELETEALLITEMS, 0, 0);
    // The styles already set are read and kept; the two new ones are added to them.
    const DWORD extended = static_cast<DWORD>(SendMessageW(list, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0));
    SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, extended | LVS_EX_FULLROWSELECT | LVS_EX_INFOTIP);
    SendMessageW(list, LVM_SETBKCOLOR, 0, static_cast<LPARAM>(GetSysColor(COLOR_WINDOW)));
    SendMessageW(list, LVM_SETUNICODEFORMAT, TRUE, 0);
    for (std::size_t i = 0; i < _items.size(); ++i) {
        LVITEMW item{};
        item.mask = LVIF_TEXT;
        item.iItem = static_cast<int>(i);
        // Points into the manager's own string, which must stay unchanged during the send; the
        // list view copies the text.
        item.pszText = _items[i].data();
        SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
    }
    if (!_items.empty())
        SendMessageW(list, WM_SETREDRAW, TRUE, 0);
    InvalidateRect(list, nullptr, TRUE);
    SendMessageW(list, LVM_REDRAWITEMS, 0, static_cast<LPARAM>(_items.size()));
    if (_dialog != nullptr && GetParent(_dialog->window()) != nullptr)
        UpdateWindow(GetParent(_dialog->window()));
}

void CEnsembleDisableManager::SetMessageText(HWND text)
{
    HMODULE module = OvModuleResourceHandle();
    std::wstring first, second;
    // Each mode has its own pair of texts for the two places in the common message. Another mode
    // leaves both empty.
    if (_mode == 1) {
        first = LoadLocaleString(module, 1000);
        second = LoadLocaleString(module, 1001);
    } else if (_mode == 2) {
        first = LoadLocaleString(module, 1002);
        second = LoadLocaleString(module, 1003);
    }
    const std::wstring message = OvFormatResourceString(LoadLocaleString(module, DisableTextString), first, second);
    if (text != nullptr)
        SetWindowTextW(text, message.c_str());
}

void CEnsembleDisableManager::SetCaption()
{
    if (_dialog != nullptr)
        SetWindowTextW(_dialog->window(), _title.c_str());
}
