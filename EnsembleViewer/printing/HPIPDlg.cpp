/*
 * Runs the modal printer chooser that lies over the print dialog and leaves a prepared job for its
 * caller. Before the window exists, the Select and Set calls only store choices; onInitDialog
 * fills the controls and applies them. From then on, combo box rows are translated to printer list
 * indexes through two maps, and fillPrinter refreshes the texts and media whenever the printer
 * changes. Every button that closes the dialog goes through end, which records how WM_DESTROY must
 * leave the print dialog.
 */
#include "EnsembleViewer/printing/HPIPDlg.h"

#include "EnsembleViewer/OvUtil/StringUtil.h"
#include "platform/ui/ComboBox.h"

#include <algorithm>
#include <cwctype>

namespace {

constexpr int DeviceList = 20100;
constexpr int MediaList = 20101;
constexpr int PrintButton = 20109;
constexpr int CancelButton = 20110;
constexpr int BackButton = 20054;
constexpr int ExcludeBox = 20162;
constexpr int PrinterChosen = 20144;
constexpr WORD DialogTemplate = 20108;

// Compares without regard to case, one unit at a time. The size test comes first because
// std::equal gets no end for the second string and would otherwise read past a shorter one.
bool SamePrinterName(const std::wstring& a, const wchar_t* b)
{
    const std::wstring other(b);
    return a.size() == other.size() && std::equal(a.begin(), a.end(), other.begin(), [](wchar_t x, wchar_t y) {
               return std::towlower(static_cast<wint_t>(x)) == std::towlower(static_cast<wint_t>(y));
           });
}

} // namespace

CHPIPDlg::CHPIPDlg(HPIPPrinterList* printers, HINSTANCE resources)
    : DialogImpl(resources, DialogTemplate), _printerList(printers)
{
    sizeArrays();
}

// Both maps get one slot per printer in the list, and -1 means no counterpart. One goes from combo
// row to list index, the other back.
void CHPIPDlg::sizeArrays()
{
    const std::size_t count = _printerList != nullptr ? _printerList->Count() : 0;
    _comboToPrinter.assign(count, -1);
    _printerToCombo.assign(count, -1);
}

// Null without a list, before a printer is chosen, or when the index is past the list's end, so
// callers test the pointer and not the index.
HPIPPrinter* CHPIPDlg::currentPrinterRecord() const
{
    return _printerList != nullptr && _currentPrinter >= 0 ? _printerList->At(static_cast<std::size_t>(_currentPrinter))
                                                          : nullptr;
}

HWND CHPIPDlg::printDialog() const { return _printDialog; }

INT_PTR CHPIPDlg::DoModal(HWND printDialog, int width)
{
    _printDialog = printDialog;
    _width = width;
    return DialogImpl::DoModal(printDialog);
}

void CHPIPDlg::SetDocumentName(const wchar_t* name)
{
    _documentName = name != nullptr ? name : L"";
    if (_documentName.size() > 259)
        _documentName.resize(259);
}

// A null name means the first printer. A name the list lacks leaves the present choice alone, and
// of several equal names the first wins.
void CHPIPDlg::SelectDeviceByName(const wchar_t* name)
{
    if (_printerList == nullptr || _printerList->Count() == 0)
        return;
    int index = -1;
    if (name == nullptr) {
        index = 0;
    } else {
        for (std::size_t i = 0; i < _printerList->Count() && index < 0; ++i)
            if (SamePrinterName(_printerList->At(i)->Name(), name))
                index = static_cast<int>(i);
    }
    if (index < 0)
        return;
    if (m_hWnd != nullptr) {
        if (index == _currentPrinter)
            return;
        SelectDeviceByIndex(index, true);
        return;
    }
    // The media choice is a row in one printer's list and means nothing for another, so it is
    // dropped when the printer changes.
    if (index != _currentPrinter)
        _currentMedia = -1;
    _currentPrinter = index;
}

// Without a window this only stores the index. With one, `force` refills the controls even when
// the index is already current.
void CHPIPDlg::SelectDeviceByIndex(int index, bool force)
{
    if (_printerList == nullptr || index < 0 || static_cast<std::size_t>(index) >= _printerList->Count())
        return;
    if (m_hWnd == nullptr) {
        if (index != _currentPrinter)
            _currentMedia = -1;
        _currentPrinter = index;
        return;
    }
    if (!force && index == _currentPrinter)
        return;
    const auto at = static_cast<std::size_t>(index);
    // A printer that was not added to the combo box maps to -1, which clears the box's selection.
    // The printer still becomes current and its texts are shown.
    const int entry = at < _printerToCombo.size() ? _printerToCombo[at] : -1;
    SendDlgItemMessageW(m_hWnd, DeviceList, CB_SETCURSEL, static_cast<WPARAM>(entry), 0);
    _currentPrinter = index;
    fillPrinter();
}

// Turns a media identifier into a row. With 5 media, identifier 7 gives row 0, while identifier 3
// gives the row whose record carries 3, or -1 if none does. An empty list gives -1.
void CHPIPDlg::SelectMediaById(std::int32_t id)
{
    HPIPPrinter* printer = currentPrinterRecord();
    if (printer == nullptr)
        return;
    printer->LoadMediaList();
    const std::vector<HPIPMedia>& media = printer->MediaList();
    int entry = -1;
    // As the library numbers them: an identifier outside the count means
    // the first.
    if (id < 0 || static_cast<std::size_t>(id) >= media.size()) {
        entry = media.empty() ? -1 : 0;
    } else {
        for (std::size_t i = 0; i < media.size() && entry < 0; ++i)
            if (media[i].Id() == id)
                entry = static_cast<int>(i);
    }
    if (m_hWnd != nullptr) {
        SendDlgItemMessageW(m_hWnd, MediaList, CB_SETCURSEL, static_cast<WPARAM>(entry), 0);
        _currentMedia = entry;
    } else {
        // There is no list box to set yet, so the row waits here until onInitDialog has filled the
        // media.
        _pendingMedia = entry;
    }
}

// While the window exists the box itself is the truth; otherwise the stored value answers.
bool CHPIPDlg::ExcludeCorpus() const
{
    if (m_hWnd != nullptr)
        return IsDlgButtonChecked(m_hWnd, ExcludeBox) == BST_CHECKED;
    return _excludeCorpus;
}

void CHPIPDlg::SetExcludeCorpus(bool exclude)
{
    _excludeCorpus = exclude;
    if (m_hWnd != nullptr)
        CheckDlgButton(m_hWnd, ExcludeBox, exclude ? BST_CHECKED : BST_UNCHECKED);
}

// Shows the current printer's texts and media. Rows are added in MediaList order, because print
// uses the chosen row as an index into that same list.
void CHPIPDlg::fillPrinter()
{
    HPIPPrinter* printer = currentPrinterRecord();
    if (printer == nullptr || m_hWnd == nullptr)
        return;
    ++_fills;
    SetDlgItemTextW(m_hWnd, 20104, printer->StatusText().c_str());
    SetDlgItemTextW(m_hWnd, 20105, printer->Driver().c_str());
    SetDlgItemTextW(m_hWnd, 20106, printer->Where().c_str());
    SetDlgItemTextW(m_hWnd, 20107, printer->Comment().c_str());
    SendDlgItemMessageW(m_hWnd, MediaList, CB_RESETCONTENT, 0, 0);
    printer->LoadMediaList();
    for (const HPIPMedia& media : printer->MediaList()) {
        const std::wstring name = media.Name();
        SendDlgItemMessageW(m_hWnd, MediaList, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name.c_str()));
    }
    // With no media chosen (-1) the first row is shown, and _currentMedia keeps its value.
    const int entry = _currentMedia <= 0 ? 0 : _currentMedia;
    SendDlgItemMessageW(m_hWnd, MediaList, CB_SETCURSEL, static_cast<WPARAM>(entry), 0);
    // The message is posted, so the parent reads the pointer after this method has returned. It
    // points into the printer's own name, not a local string, and therefore holds as long as the
    // list keeps that printer.
    if (HWND parent = GetParent(m_hWnd))
        PostMessageW(parent, WM_COMMAND, MAKEWPARAM(PrinterChosen, 0), reinterpret_cast<LPARAM>(printer->Name().c_str()));
}

void CHPIPDlg::onInitDialog()
{
    wchar_t title[64] = {};
    GetWindowTextW(m_hWnd, title, 64);
    const std::wstring last = OvUtil::DocumentFileName(_documentName.c_str(), true);
    // A title "Print" and a document file "a.ov" give "Print - a.ov"; without a document name the
    // title stays as it was.
    if (!last.empty())
        SetWindowTextW(m_hWnd, (std::wstring(title) + L" - " + last).c_str());
    const HGDIOBJ font = GetStockObject(DEFAULT_GUI_FONT);
    for (const int id : {1099, 1098, 1101, 1100, MediaList})
        SendDlgItemMessageW(m_hWnd, id, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);

    if (_printerList != nullptr)
        _printerList->EnsureFullDetails();
    // Reading the details can add printers: the maps follow the list now.
    sizeArrays();
    CheckDlgButton(m_hWnd, ExcludeBox, _excludeCorpus ? BST_CHECKED : BST_UNCHECKED);
    SendDlgItemMessageW(m_hWnd, DeviceList, CB_RESETCONTENT, 0, 0);
    // Printers without instant printing are skipped, so rows and indexes drift apart. If the
    // second of three is skipped and rows are appended, the rows 0 and 1 stand for printers 0 and
    // 2: _comboToPrinter is {0, 2, -1} and _printerToCombo is {0, -1, 1}.
    for (std::size_t i = 0; _printerList != nullptr && i < _printerList->Count(); ++i) {
        HPIPPrinter* printer = _printerList->At(i);
        if (printer == nullptr || !printer->SupportsInstantPrinting())
            continue;
        const auto entry = static_cast<int>(SendDlgItemMessageW(m_hWnd, DeviceList, CB_ADDSTRING, 0,
                                                                reinterpret_cast<LPARAM>(printer->Name().c_str())));
        if (entry < 0)
            continue;
        if (static_cast<std::size_t>(entry) < _comboToPrinter.size())
            _comboToPrinter[static_cast<std::size_t>(entry)] = static_cast<int>(i);
        _printerToCombo[i] = entry;
    }
    // Forced, because the index passed is already the current one and an unforced call would
    // return before filling anything.
    SelectDeviceByIndex(_currentPrinter, true);

    HWND behind = printDialog();
    RECT own{};
    GetWindowRect(m_hWnd, &own);
    const int height = own.bottom - own.top;
    if (behind != nullptr) {
        // Kept so that WM_DESTROY can give the print dialog its old size back.
        GetWindowRect(behind, &_printDialogRect);
        SetWindowPos(behind, GetParent(behind), _printDialogRect.left, _printDialogRect.top, _width, height,
                     SWP_NOACTIVATE | SWP_SHOWWINDOW);
        SetWindowPos(m_hWnd, behind, _printDialogRect.left, _printDialogRect.top, _width, height, SWP_SHOWWINDOW);
    }
    CheckDlgButton(m_hWnd, BackButton, BST_CHECKED);
    // Must follow the forced selection above, whose fillPrinter empties the media box and sets its
    // row. Clearing the pending row makes it count once.
    if (_pendingMedia >= 0) {
        SendDlgItemMessageW(m_hWnd, MediaList, CB_SETCURSEL, static_cast<WPARAM>(_pendingMedia), 0);
        _currentMedia = _pendingMedia;
        _pendingMedia = -1;
    }
}

// Takes both choices from the combo boxes. If either row has no valid counterpart, no job is made
// but the dialog still ends with ResultPrint, so the caller has to check job() for null.
void CHPIPDlg::print()
{
    const auto entry = static_cast<int>(SendDlgItemMessageW(m_hWnd, DeviceList, CB_GETCURSEL, 0, 0));
    const auto media = static_cast<int>(SendDlgItemMessageW(m_hWnd, MediaList, CB_GETCURSEL, 0, 0));
    const int index = entry >= 0 && static_cast<std::size_t>(entry) < _comboToPrinter.size()
                          ? _comboToPrinter[static_cast<std::size_t>(entry)]
                          : -1;
    HPIPPrinter* printer = _printerList != nullptr && index >= 0 ? _printerList->At(static_cast<std::size_t>(index)) : nullptr;
    if (printer != nullptr && media >= 0 && static_cast<std::size_t>(media) < printer->MediaList().size())
        _job = printer->CreateJob(printer->MediaList()[static_cast<std::size_t>(media)].Id()).release();
    end(ResultPrint, SWP_HIDEWINDOW);
}

// The flags must be stored before EndDialog, since WM_DESTROY reads them to show or hide the print
// dialog.
void CHPIPDlg::end(INT_PTR result, UINT flags)
{
    if (flags == SWP_HIDEWINDOW && printDialog() != nullptr)
        ShowWindow(printDialog(), SW_HIDE);
    _closeFlags = flags;
    EndDialog(result);
}

bool CHPIPDlg::ProcessMessage(UINT message, WPARAM wParam, LPARAM, LRESULT& result)
{
    result = 0;
    switch (message) {
    case WM_INITDIALOG:
        onInitDialog();
        result = TRUE;
        return true;
    case WM_MOVE: {
        HWND behind = printDialog();
        if (behind != nullptr) {
            RECT own{};
            GetWindowRect(m_hWnd, &own);
            // SWP_NOSIZE makes the two zeros irrelevant: only the position follows.
            SetWindowPos(behind, GetParent(behind), own.left, own.top, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE);
        }
        return true;
    }
    case WM_CLOSE: end(ResultCancel, SWP_HIDEWINDOW); return true;
    case WM_DESTROY: {
        HWND behind = printDialog();
        if (behind != nullptr) {
            RECT now{};
            GetWindowRect(behind, &now);
            // Position and size come from different times: the place is where the print dialog has
            // been moved to, the size is the one saved at opening. A saved rectangle from 100 to
            // 500 across gives back a width of 400.
            SetWindowPos(behind, GetParent(behind), now.left, now.top, _printDialogRect.right - _printDialogRect.left,
                         _printDialogRect.bottom - _printDialogRect.top, SWP_NOACTIVATE | _closeFlags);
        }
        return true;
    }
    case WM_COMMAND: {
        const int id = LOWORD(wParam);
        const WORD code = HIWORD(wParam);
        switch (id) {
        case BackButton: end(ResultBack, SWP_SHOWWINDOW); return true;
        // The box's state is read and written back reversed, which also updates the stored value
        // used once the window is gone.
        case ExcludeBox: SetExcludeCorpus(!ExcludeCorpus()); return true;
        case CancelButton: end(ResultCancel, SWP_HIDEWINDOW); return true;
        case PrintButton: print(); return true;
        case DeviceList: {
            if (code != CBN_SELCHANGE)
                return true;
            const auto entry = static_cast<int>(SendDlgItemMessageW(m_hWnd, DeviceList, CB_GETCURSEL, 0, 0));
            const int index = entry >= 0 && static_cast<std::size_t>(entry) < _comboToPrinter.size()
                                  ? _comboToPrinter[static_cast<std::size_t>(entry)]
                                  : -1;
            // Choosing the same printer again changes nothing, so the media choice survives.
            if (index >= 0 && index != _currentPrinter) {
                _currentPrinter = index;
                _currentMedia = -1;
                fillPrinter();
            }
            return true;
        }
        case MediaList:
            if (code == CBN_SELCHANGE)
                _currentMedia = static_cast<int>(SendDlgItemMessageW(m_hWnd, MediaList, CB_GETCURSEL, 0, 0));
            return true;
        default: return false;
        }
    }
    default: return false;
    }
}
