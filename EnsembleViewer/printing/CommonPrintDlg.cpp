/*
 * Runs the system print dialog with a template of its own and keeps its controls, the print
 * settings and a printer device context in step. DoModal fills the dialog record; a static hook
 * passes the dialog's messages to the current object, and OnInitDialog puts the settings into the
 * controls. User changes end in Refresh, which reads the controls back, makes a new device context
 * and applies the settings to it. A change of printer is noticed by polling the record during
 * colour messages. The paper lists share one index, which is also the row in the paper box.
 */
#include "EnsembleViewer/printing/CommonPrintDlg.h"

#include "EnsembleViewer/OvUtil/StringUtil.h"
#include "EnsembleViewer/shell/LocaleResources.h"
#include "platform/ui/ComboBox.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/UpDown.h"

#include <algorithm>
#include <cstring>
#include <cwctype>

namespace {

// The object the static hook forwards to. There is one slot, so one dialog can run at a time; the
// last object constructed or run holds it.
CommonPrintDlg* CurrentDialog = nullptr;

constexpr int CommonPaperList = 20012;
constexpr int CommonPortrait = 20013;
constexpr int CommonLandscape = 20014;
constexpr int Collate = 20034;
constexpr int Picture = 20077;
constexpr int CommonCopiesBox = 1154;
constexpr int CopiesSpin = 9999;
constexpr int PrinterList = 1139;

// Compares without regard to case. The length check comes first because std::equal walks `b` for
// as long as `a` lasts.
bool SameName(const std::wstring& a, const std::wstring& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](wchar_t x, wchar_t y) {
               return std::towlower(static_cast<wint_t>(x)) == std::towlower(static_cast<wint_t>(y));
           });
}

std::wstring DevNamesText(int (*read)(wchar_t*, HGLOBAL), HGLOBAL names)
{
    // Two passes: with a null buffer `read` reports the length, then it fills a buffer of that
    // size. A null handle or a length of 0 or less gives an empty text.
    const int length = names != nullptr ? read(nullptr, names) : 0;
    if (length <= 0)
        return {};
    std::wstring text(static_cast<std::size_t>(length), L'\0');
    read(text.data(), names);
    // Cut at the first null, so a terminator counted in the length does not stay in the text.
    text.resize(std::wcslen(text.c_str()));
    return text;
}

// Holds a global DEVMODE block locked for one scope. It tests false for a null handle or a failed
// lock, and must be tested before `->` is used. Copying is off because each lock is owed exactly
// one unlock.
class DevModeLock {
public:
    explicit DevModeLock(HGLOBAL block)
        : _block(block), _mode(block != nullptr ? static_cast<DEVMODEW*>(GlobalLock(block)) : nullptr)
    {
    }
    ~DevModeLock()
    {
        if (_mode != nullptr)
            GlobalUnlock(_block);
    }
    DevModeLock(const DevModeLock&) = delete;
    DevModeLock& operator=(const DevModeLock&) = delete;
    DEVMODEW* operator->() const noexcept { return _mode; }
    explicit operator bool() const noexcept { return _mode != nullptr; }
    DEVMODEW* get() const noexcept { return _mode; }

private:
    HGLOBAL _block;
    DEVMODEW* _mode;
};

} // namespace

CommonPrintDlg::CommonPrintDlg(HINSTANCE resources, HWND owner, const wchar_t* documentName,
                               const SIZE* documentPaper, const CommonPrintProperties* settings)
    : _ownerWindow(owner), _resourceModule(resources), _documentName(documentName != nullptr ? documentName : L"")
{
    // A size below 1 either way is ignored, and _documentPaperSize keeps its initial value.
    if (documentPaper != nullptr && documentPaper->cx >= 1 && documentPaper->cy >= 1)
        _documentPaperSize = *documentPaper;
    if (settings != nullptr)
        _settings.CopyFrom(*settings);
    CurrentDialog = this;
}

CommonPrintDlg::~CommonPrintDlg()
{
    if (_landscapeBitmap != nullptr)
        DeleteObject(_landscapeBitmap);
    if (_portraitBitmap != nullptr)
        DeleteObject(_portraitBitmap);
    FreePaperLists();
    // The device context and the two global blocks the print dialog leaves in the record belong to
    // this object until the record is handed over; after that, freeing them here would free them
    // twice.
    if (!_recordHandedOver) {
        if (_printDlg.hDC != nullptr)
            DeleteDC(_printDlg.hDC);
        if (_printDlg.hDevMode != nullptr)
            GlobalFree(_printDlg.hDevMode);
        if (_printDlg.hDevNames != nullptr)
            GlobalFree(_printDlg.hDevNames);
    }
    // A newer dialog may have taken the slot; it must not be cleared from under it.
    if (CurrentDialog == this)
        CurrentDialog = nullptr;
}

CommonPrintDlg* CommonPrintDlg::Current() noexcept { return CurrentDialog; }

UINT_PTR CommonPrintDlg::PrintHookProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // The callback is given no object, hence the lookup. 0 leaves the message to the dialog's own
    // handling.
    return CurrentDialog != nullptr ? CurrentDialog->HookProc(window, message, wParam, lParam) : 0;
}

UINT_PTR CommonPrintDlg::HookProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Stored at each message because the control helpers work on _dialogWindow.
    _dialogWindow = window;
    switch (message) {
    case WM_INITDIALOG: return static_cast<UINT_PTR>(OnInitDialog(window, wParam, lParam));
    case WM_COMMAND: return static_cast<UINT_PTR>(OnCommand(window, wParam, lParam));
    case WM_NEXTDLGCTL:
        OnNextDlgCtl(window, wParam, lParam);
        return static_cast<UINT_PTR>(OnCommand(window, wParam, lParam));
    case WM_DRAWITEM: OnDrawItem(window, wParam, lParam); return 0;
    // A nonzero answer keeps the dialog from handling the help request itself.
    case WM_HELP: return 1;
    case WM_TIMER: OnTimer(window, wParam, lParam); return 0;
    case WM_VSCROLL: return static_cast<UINT_PTR>(OnVScroll(window, wParam, lParam));
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORSTATIC: return static_cast<UINT_PTR>(OnCtlColor(window, wParam, lParam));
    case WM_CTLCOLORLISTBOX: return static_cast<UINT_PTR>(OnCtlColorListBox(window, wParam, lParam));
    case WM_LBUTTONDOWN: OnLButtonDown(window, wParam, lParam); return 0;
    case WM_LBUTTONUP: OnLButtonUp(window, wParam, lParam); return 0;
    default: return 0;
    }
}

bool CommonPrintDlg::DoModal()
{
    _printDlg = PRINTDLGW{};
    _printDlg.lStructSize = 66;
    _printDlg.hwndOwner = _ownerWindow;
    _printDlg.hInstance = _resourceModule;
    _printDlg.Flags = PD_RETURNDC | PD_ENABLEPRINTHOOK | PD_ENABLEPRINTTEMPLATEHANDLE;
    _printDlg.nCopies = 1;
    _printDlg.lCustData = reinterpret_cast<LPARAM>(this);
    _printDlg.lpfnPrintHook = &CommonPrintDlg::PrintHookProc;
    // FindResourceW reads a name of the form "#123" as the integer identifier 123.
    const std::wstring name = L"#" + std::to_wstring(GetTemplateId());
    if (HRSRC found = FindResourceW(_resourceModule, name.c_str(), RT_DIALOG))
        _printDlg.hPrintTemplate = LoadResource(_resourceModule, found);
    // Set again because another object may have been constructed since, and before PrintDlgW
    // because the hook is called while that function runs.
    CurrentDialog = this;
    if (PrintDlgW(&_printDlg))
        return true;
    // PrintDlgW also answers false for a cancelled dialog, so a job already held in the settings
    // is what makes this a success.
    return _settings.useHPIP != 0 && _settings.hpipJob != nullptr;
}

// ---- controls ----

HWND CommonPrintDlg::item(int id) const { return _dialogWindow != nullptr ? GetDlgItem(_dialogWindow, id) : nullptr; }
bool CommonPrintDlg::checked(int id) const { return IsDlgButtonChecked(_dialogWindow, id) == BST_CHECKED; }
void CommonPrintDlg::check(int id, bool on) const { CheckDlgButton(_dialogWindow, id, on ? BST_CHECKED : BST_UNCHECKED); }
void CommonPrintDlg::enable(int id, bool on) const
{
    if (HWND control = item(id))
        EnableWindow(control, on ? TRUE : FALSE);
}

std::wstring CommonPrintDlg::itemText(int id, int most) const
{
    // One more than `most` for the terminator: with 7 the buffer holds 8 characters, and longer
    // text is cut to 7.
    std::wstring text(static_cast<std::size_t>(most) + 1, L'\0');
    GetDlgItemTextW(_dialogWindow, id, text.data(), most + 1);
    text.resize(std::wcslen(text.c_str()));
    return text;
}

std::int32_t CommonPrintDlg::itemNumber(int id, int most) const
{
    const std::wstring text = itemText(id, most);
    std::int32_t value = 0;
    OvUtil::ReadParameterLong(&text, &value);
    return value;
}

std::wstring CommonPrintDlg::string(UINT id) const { return LoadLocaleString(_resourceModule, id); }

std::wstring CommonPrintDlg::currentDevice() const
{
    // Reads the record the running dialog works on, so the name is empty until OnInitDialog has
    // stored it. pollPrinter relies on this to see a newly chosen printer.
    return DevNamesText(&DevNamesDevice, _activePrintDlg != nullptr ? _activePrintDlg->hDevNames : nullptr);
}
std::wstring CommonPrintDlg::currentDriver() const
{
    return DevNamesText(&DevNamesDriver, _activePrintDlg != nullptr ? _activePrintDlg->hDevNames : nullptr);
}
std::wstring CommonPrintDlg::currentPort() const
{
    return DevNamesText(&DevNamesPort, _activePrintDlg != nullptr ? _activePrintDlg->hDevNames : nullptr);
}

int CommonPrintDlg::selectedPaper() const
{
    const LRESULT selected = SendDlgItemMessageW(_dialogWindow, CommonPaperList, CB_GETCURSEL, 0, 0);
    // CB_ERR and rows beyond the list both become -1, so callers may index the paper lists with
    // any result that is not negative.
    return selected >= 0 && selected < _paperCount ? static_cast<int>(selected) : -1;
}

// ---- hook operations ----

INT_PTR CommonPrintDlg::OnInitDialog(HWND window, WPARAM, LPARAM lParam)
{
    _dialogWindow = window;
    // For a print hook, lParam of WM_INITDIALOG is the dialog's PRINTDLGW. Device names and
    // DEVMODE are reached through it from here on.
    _activePrintDlg = reinterpret_cast<PRINTDLGW*>(lParam);
    wchar_t title[64] = {};
    GetWindowTextW(window, title, 64);
    const std::wstring name = OvUtil::DocumentFileName(_documentName.c_str(), true);
    if (!name.empty())
        SetWindowTextW(window, (std::wstring(title) + L" - " + name).c_str());

    const HGDIOBJ font = GetStockObject(DEFAULT_GUI_FONT);
    for (const int id : {1099, 1098, 1101, 1100, CommonPaperList})
        SendDlgItemMessageW(window, id, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);

    _settings.ApplyDefaultsOnce();
    SendDlgItemMessageW(window, CopiesSpin, UDM_SETPOS32, 0, _settings.copies);
    // The spin control limits a position to its range, so the number is read back instead of taken
    // from the settings.
    ReadCopies();
    if (_settings.printerName)
        SelectPrinter(_settings.printerName->c_str());

    // Remembered after the stored printer has been selected, so that selection is not taken for a
    // user's change by pollPrinter.
    _deviceName = currentDevice();
    SnapshotDevMode();
    // Has to come before FillPaperList, which sets the orientation and with it the picture.
    LoadOrientationBitmaps();
    // Orientation 0 means none is stored, and the shape of the document's sheet decides. Otherwise
    // FillPaperList's own choice of orientation and paper is replaced by the stored ones, which is
    // why those calls follow it.
    if (_settings.orientation == 0) {
        FillPaperList(_documentPaperSize);
    } else {
        _settingsPaperSize = SIZE{_settings.paperWidth, _settings.paperHeight};
        FillPaperList(_settingsPaperSize);
        if (_settings.orientation == 1)
            SetPortrait();
        else
            SetLandscape();
        SelectPaper(_settings.paperSizeId);
    }
    ReadControls(false);
    RecreatePrinterDC();
    ApplySettingsToDC();

    RECT frame{};
    GetWindowRect(window, &frame);
    _initialSize = SIZE{frame.right - frame.left + 1, frame.bottom - frame.top + 1};
    if (_settings.showPreview == 0)
        SetPreviewShown(false);
    return 0;
}

INT_PTR CommonPrintDlg::OnCommand(HWND, WPARAM wParam, LPARAM)
{
    const int id = LOWORD(wParam);
    const WORD code = HIWORD(wParam);
    // 0 lets the dialog go on with its own handling of the command; only OnOK may answer otherwise
    // and hold it back.
    switch (id) {
    case IDOK: return OnOK();
    case 1025: OnPrinterProperties(); return 0;
    // The buttons are set first because Refresh reads the orientation from them.
    case CommonPortrait: SetPortrait(); Refresh(); return 0;
    case CommonLandscape: SetLandscape(); Refresh(); return 0;
    case 20055:
    case 20056:
    case 20057:
    case 20058: Refresh(); return 0;
    case 20007:
    case CommonPaperList:
        // Other notifications of these lists, such as opening or closing, change no choice and
        // would only cost a new device context.
        if (code == CBN_SELCHANGE)
            Refresh();
        return 0;
    default: return 0;
    }
}

INT_PTR CommonPrintDlg::OnVScroll(HWND, WPARAM, LPARAM lParam)
{
    // The null test matters: without it a scroll message that has no control would match a missing
    // spin control, since both handles are null.
    if (reinterpret_cast<HWND>(lParam) != nullptr && reinterpret_cast<HWND>(lParam) == item(CopiesSpin)) {
        ReadCopies();
        return 0;
    }
    return 1;
}

bool CommonPrintDlg::pollPrinter()
{
    const std::wstring device = currentDevice();
    if (SameName(device, _deviceName))
        return false;
    const std::wstring previous = _deviceName;
    _deviceName = device;
    // The snapshot must be the new printer's, because Refresh later applies the settings to that
    // printer's device context through it.
    SnapshotDevMode();
    if (FillPaperList(_documentPaperSize) == 0) {
        // A printer without usable papers is refused and the previous one selected again.
        // _deviceName still holds the refused name, so the next poll sees the return as a change
        // and fills the list again.
        SelectPrinter(previous.c_str());
        const std::wstring text = device + L".\n" + string(20124);
        MessageBoxW(_dialogWindow, text.c_str(), string(261).c_str(), MB_OK);
    }
    // FillPaperList has just chosen orientation and paper by itself; the user's earlier choices
    // are put back. A paper the new printer lacks leaves FillPaperList's choice standing.
    if (_settings.orientation == 1)
        SetPortrait();
    else
        SetLandscape();
    SelectPaper(_settings.paperSizeId);
    return true;
}

int CommonPrintDlg::pollCopies()
{
    // Cut to 16 bits as the DEVMODE holds it: 65536 reads as 0.
    const int number = static_cast<std::int16_t>(static_cast<std::uint16_t>(itemNumber(CommonCopiesBox, 7) & 0xFFFF));
    // The box is rewritten only when out of range: 700 becomes 500, and 40000, which is -25536 in
    // 16 bits, becomes 1.
    if (number < 1) {
        SetDlgItemTextW(_dialogWindow, CommonCopiesBox, L"1");
        return 1;
    }
    if (number > 500) {
        SetDlgItemTextW(_dialogWindow, CommonCopiesBox, L"500");
        return 500;
    }
    return number;
}

// Used as a polling point, as these messages come whenever an edit or static control is about to
// be drawn. The cost stays low because the lists and device context are redone only when the
// printer has changed. 0 keeps the default colours.
INT_PTR CommonPrintDlg::OnCtlColor(HWND, WPARAM, LPARAM)
{
    if (pollPrinter()) {
        ReadCopies();
        Refresh();
    }
    const int selected = static_cast<int>(SendDlgItemMessageW(_dialogWindow, CommonPaperList, CB_GETCURSEL, 0, 0));
    if (selected != _paperIndex)
        _paperIndex = selected;
    _copies = pollCopies();
    return 0;
}

INT_PTR CommonPrintDlg::OnCtlColorListBox(HWND, WPARAM, LPARAM) { return 0; }

// Takes paper, orientation and collation from the dialog's DEVMODE back into the controls, the
// opposite way to WriteDevMode. Only members whose bit is set in dmFields are used.
INT_PTR CommonPrintDlg::OnNextDlgCtl(HWND, WPARAM, LPARAM)
{
    DWORD fields = 0;
    SHORT paper = 0, width = 0, length = 0, orientation = 0, collate = 0;
    {
        // The values are copied out so that the lock ends before the list is filled, which works
        // on the same block.
        DevModeLock mode(_activePrintDlg != nullptr ? _activePrintDlg->hDevMode : nullptr);
        if (!mode)
            return 0;
        fields = mode->dmFields;
        paper = mode->dmPaperSize;
        width = mode->dmPaperWidth;
        length = mode->dmPaperLength;
        orientation = mode->dmOrientation;
        collate = mode->dmCollate;
    }
    if ((fields & DM_PAPERSIZE) != 0) {
        FillPaperList(_settingsPaperSize);
        // dmPaperSize is signed: an identifier of 40000 is held there as -25536 and matches only
        // after the cast back to WORD.
        const auto found = std::find(_paperIds.begin(), _paperIds.begin() + _paperCount, static_cast<WORD>(paper));
        if (found != _paperIds.begin() + _paperCount) {
            const auto index = static_cast<std::size_t>(found - _paperIds.begin());
            SendDlgItemMessageW(_dialogWindow, CommonPaperList, CB_SETCURSEL, index, 0);
            // A size of 0 by 0 marks a paper without fixed measures. The DEVMODE's go into the
            // list and the settings, where ReadControls and WriteDevMode find them.
            if (_paperSizes[index].cx == 0 && _paperSizes[index].cy == 0) {
                _paperSizes[index] = SIZE{width, length};
                _settings.customPaperWidth = width;
                _settings.customPaperLength = length;
            }
        }
    }
    // Comes after the paper, since FillPaperList sets the orientation from the sheet's shape and
    // would undo it.
    if ((fields & DM_ORIENTATION) != 0) {
        if (orientation == DMORIENT_LANDSCAPE)
            SetLandscape();
        else if (orientation == DMORIENT_PORTRAIT)
            SetPortrait();
    }
    if ((fields & DM_COLLATE) != 0)
        check(Collate, collate != 0);
    ReadCopies();
    Refresh();
    return 0;
}

INT_PTR CommonPrintDlg::OnDrawItem(HWND, WPARAM wParam, LPARAM lParam)
{
    const auto* draw = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
    if (draw == nullptr)
        return 0;
    if (wParam == 20113) {
        DrawPreviewControl(draw->hDC);
        return 1;
    }
    if (wParam == 20048) {
        DrawPreviewPane(draw->hDC);
        return 1;
    }
    return 0;
}

INT_PTR CommonPrintDlg::OnLButtonDown(HWND, WPARAM, LPARAM) { return 0; }
INT_PTR CommonPrintDlg::OnLButtonUp(HWND, WPARAM, LPARAM) { return 0; }
INT_PTR CommonPrintDlg::OnTimer(HWND, WPARAM, LPARAM) { return 0; }

void CommonPrintDlg::SetLandscape()
{
    // CheckDlgButton does not clear the other button of a group, so both are set. The settings
    // follow only when ReadControls runs.
    check(CommonLandscape, true);
    check(CommonPortrait, false);
    SendDlgItemMessageW(_dialogWindow, Picture, STM_SETIMAGE, IMAGE_BITMAP,
                        reinterpret_cast<LPARAM>(_landscapeBitmap));
}

void CommonPrintDlg::SetPortrait()
{
    check(CommonPortrait, true);
    check(CommonLandscape, false);
    SendDlgItemMessageW(_dialogWindow, Picture, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(_portraitBitmap));
}

// Puts the dialog's current choices into the DEVMODE before the dialog goes on with the button's
// own action.
void CommonPrintDlg::OnPrinterProperties() { WriteDevMode(); }

int CommonPrintDlg::OnOK()
{
    ReadControls(true);
    // 0 lets the dialog close; 1 counts as handled and keeps it open.
    return _okAllowed ? 0 : 1;
}

// Takes the spin control's position, whereas pollCopies reads and corrects the text of the box.
void CommonPrintDlg::ReadCopies()
{
    _copies = static_cast<int>(SendDlgItemMessageW(_dialogWindow, CopiesSpin, UDM_GETPOS32, 0, 0));
}

void CommonPrintDlg::FreePaperLists()
{
    // The lists and the count go together, as selectedPaper's result must be valid for each list.
    _paperIds.clear();
    _paperNames.clear();
    _paperSizes.clear();
    _measuredSizes.clear();
    _paperCount = 0;
}

// Replaces the papers by those of the current printer and returns their number. `sheet` matters
// only for its shape, which sets the orientation.
int CommonPrintDlg::FillPaperList(SIZE sheet)
{
    const std::wstring device = currentDevice(), port = currentPort();
    FreePaperLists();
    HGLOBAL mode = _activePrintDlg != nullptr ? _activePrintDlg->hDevMode : nullptr;
    OvPaperName* names = nullptr;
    const int nameCount = GetPaperNames(&names, mode, device.c_str(), port.c_str());
    // The function fills a new array each time; the owner frees it on every return path.
    std::unique_ptr<OvPaperName[]> ownNames(names);
    SendDlgItemMessageW(_dialogWindow, CommonPaperList, CB_RESETCONTENT, 0, 0);
    // The box and the lists are already empty here, so a printer without papers leaves no old rows
    // to choose.
    if (nameCount <= 0)
        return 0;
    POINT* sizes = nullptr;
    WORD* ids = nullptr;
    const int sizeCount = GetPaperSizes(&sizes, mode, device.c_str(), port.c_str());
    std::unique_ptr<POINT[]> ownSizes(sizes);
    const int idCount = GetPaperIds(&ids, mode, device.c_str(), port.c_str());
    std::unique_ptr<WORD[]> ownIds(ids);
    // Only papers with a name, a size and an identifier are usable.
    _paperCount = std::max(0, std::min({nameCount, sizeCount, idCount}));
    // With 12 names, 12 sizes and 10 identifiers, the first 10 papers are taken; a negative count
    // gives none.
    for (int i = 0; i < _paperCount; ++i) {
        _paperNames.push_back(names[i]);
        _paperSizes.push_back(SIZE{sizes[i].x, sizes[i].y});
        _paperIds.push_back(ids[i]);
    }
    // Zero stands for not yet measured; GetPhysicalPaperSize fills an entry when it is first asked
    // for.
    _measuredSizes.assign(static_cast<std::size_t>(_paperCount), SIZE{0, 0});

    for (const OvPaperName& name : _paperNames) {
        // A name may use all 64 characters without a terminator; the 65th stays null.
        wchar_t text[65] = {};
        std::wmemcpy(text, name.text, 64);
        // Rows must stay in the order they are added, since a row number is used as index into the
        // lists. A sorting list box would break that.
        SendDlgItemMessageW(_dialogWindow, CommonPaperList, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
    }
    if (_paperCount == 0)
        return 0;
    const int found = FindDevModePaper();
    SendDlgItemMessageW(_dialogWindow, CommonPaperList, CB_SETCURSEL, static_cast<WPARAM>(found >= 0 ? found : 0), 0);
    // 2100 by 2970 gives portrait; a square or an unset 0 by 0 sheet gives landscape.
    if (sheet.cy > sheet.cx)
        SetPortrait();
    else
        SetLandscape();
    return _paperCount;
}

// The row of the paper the DEVMODE names, or -1 when its paper bit is clear, its identifier is 0
// or the printer does not list it.
int CommonPrintDlg::FindDevModePaper()
{
    DevModeLock mode(_activePrintDlg != nullptr ? _activePrintDlg->hDevMode : nullptr);
    if (!mode || (mode->dmFields & DM_PAPERSIZE) == 0 || mode->dmPaperSize == 0)
        return -1;
    for (int i = 0; i < _paperCount; ++i)
        if (_paperIds[static_cast<std::size_t>(i)] == static_cast<WORD>(mode->dmPaperSize))
            return i;
    return -1;
}

void CommonPrintDlg::WriteDevMode()
{
    DevModeLock mode(_activePrintDlg != nullptr ? _activePrintDlg->hDevMode : nullptr);
    if (!mode)
        return;
    mode->dmOrientation = checked(CommonLandscape) ? DMORIENT_LANDSCAPE : DMORIENT_PORTRAIT;
    // Drivers heed only the members whose bits are set, so each value written here needs its bit.
    mode->dmFields |= DM_ORIENTATION | DM_COLLATE;
    const int paper = selectedPaper();
    if (paper >= 0) {
        const auto index = static_cast<std::size_t>(paper);
        mode->dmPaperSize = static_cast<SHORT>(_paperIds[index]);
        mode->dmFields |= DM_PAPERSIZE | DM_PAPERLENGTH | DM_PAPERWIDTH;
        // A paper of 2100 by 2970 writes width 2100 and length 2970; one without measures takes
        // the custom ones OnNextDlgCtl stored.
        if (_paperSizes[index].cx > 0 || _paperSizes[index].cy > 0) {
            mode->dmPaperLength = static_cast<SHORT>(_paperSizes[index].cy);
            mode->dmPaperWidth = static_cast<SHORT>(_paperSizes[index].cx);
        } else {
            mode->dmPaperLength = _settings.customPaperLength;
            mode->dmPaperWidth = _settings.customPaperWidth;
        }
    }
    mode->dmCollate = checked(Collate) ? DMCOLLATE_TRUE : DMCOLLATE_FALSE;
}

void CommonPrintDlg::SelectPrinter(const wchar_t* name)
{
    if (name == nullptr)
        return;
    HWND list = item(PrinterList);
    const LRESULT count = SendMessageW(list, CB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
        const LRESULT length = SendMessageW(list, CB_GETLBTEXTLEN, static_cast<WPARAM>(i), 0);
        if (length < 0)
            continue;
        std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
        SendMessageW(list, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text.data()));
        // The extra character was room for the terminator that CB_GETLBTEXT writes.
        text.resize(static_cast<std::size_t>(length));
        if (SameName(text, name)) {
            SendMessageW(list, CB_SETCURSEL, static_cast<WPARAM>(i), 0);
            // CB_SETCURSEL sends no notification, so the dialog would not learn of the new printer
            // without this message. A name not in the list changes nothing.
            SendMessageW(_dialogWindow, WM_COMMAND, MAKEWPARAM(PrinterList, CBN_SELCHANGE),
                         reinterpret_cast<LPARAM>(list));
            return;
        }
    }
}

void CommonPrintDlg::SelectPaper(std::int16_t paperId)
{
    for (int i = 0; i < _paperCount; ++i)
        if (_paperIds[static_cast<std::size_t>(i)] == static_cast<WORD>(paperId)) {
            SendDlgItemMessageW(_dialogWindow, CommonPaperList, CB_SETCURSEL, static_cast<WPARAM>(i), 0);
            return;
        }
}

void CommonPrintDlg::ReadControls(bool)
{
    // Writes 1 or 2, never the 0 that OnInitDialog takes for no stored orientation.
    _settings.orientation = checked(CommonLandscape) ? 2 : 1;
    const int paper = selectedPaper();
    // With no paper selected, the settings keep their earlier paper.
    if (paper >= 0) {
        const auto index = static_cast<std::size_t>(paper);
        _settings.paperSizeId = static_cast<std::int16_t>(_paperIds[index]);
        const SIZE size = _paperSizes[index];
        if (size.cx == 0 && size.cy == 0) {
            _settings.paperWidth = _settings.customPaperWidth;
            _settings.paperHeight = _settings.customPaperLength;
        } else {
            _settings.paperWidth = size.cx;
            _settings.paperHeight = size.cy;
        }
        _settings.paperName = std::wstring(_paperNames[index].text, wcsnlen(_paperNames[index].text, 64));
    }
    _settings.copies = static_cast<std::int16_t>(itemNumber(CommonCopiesBox, 7));
    _settings.printerName = _deviceName;
    // Applies to the device context already there, if any. Callers that then make a new one have
    // to apply the settings again.
    ApplySettingsToDC();
}

void CommonPrintDlg::LoadOrientationBitmaps()
{
    const UINT flags = LR_DEFAULTSIZE | LR_LOADTRANSPARENT | LR_LOADMAP3DCOLORS;
    // Loaded once and kept for the object's life; loading over a held handle would lose the bitmap
    // the destructor has to delete.
    if (_landscapeBitmap == nullptr)
        _landscapeBitmap = static_cast<HBITMAP>(LoadImageW(_resourceModule, MAKEINTRESOURCEW(20021), IMAGE_BITMAP, 0, 0, flags));
    if (_portraitBitmap == nullptr)
        _portraitBitmap = static_cast<HBITMAP>(LoadImageW(_resourceModule, MAKEINTRESOURCEW(20022), IMAGE_BITMAP, 0, 0, flags));
}

void CommonPrintDlg::Refresh()
{
    ReadControls(false);
    // The new device context starts with the driver's defaults, so the settings must be applied
    // after it is made.
    RecreatePrinterDC();
    ApplySettingsToDC();
    OnRefreshed();
}

void CommonPrintDlg::DrawPreviewControl(HDC) {}
void CommonPrintDlg::OnRefreshed() {}
void CommonPrintDlg::SetPreviewShown(bool shown) { _previewShown = shown; }

void CommonPrintDlg::CenterOverOwner(HWND window)
{
    HWND parent = _ownerWindow != nullptr ? GetParent(_ownerWindow) : nullptr;
    RECT around{}, own{};
    if (parent == nullptr || !GetWindowRect(parent, &around) || !GetWindowRect(window, &own))
        return;
    const LONG width = own.right - own.left, height = own.bottom - own.top;
    // An area from 100 to 900 and a window 300 wide give 500 - 150 = 350. The position is never
    // less than 1.
    const LONG left = std::max<LONG>(1, (around.left + around.right) / 2 - width / 2);
    const LONG top = std::max<LONG>(1, (around.top + around.bottom) / 2 - height / 2);
    SetWindowPos(window, nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// ---- printer state ----

void CommonPrintDlg::SnapshotDevMode()
{
    // Cleared first, so that a failure leaves it empty, which ApplySettingsToDC and
    // GetPhysicalPaperSize take as no snapshot.
    _devModeSnapshot.clear();
    HGLOBAL block = _activePrintDlg != nullptr ? _activePrintDlg->hDevMode : nullptr;
    DevModeLock mode(block);
    if (!mode)
        return;
    // The driver's private data follows the public part and must be copied with it: 220 and 1000
    // bytes make 1220, but never more than the block holds.
    const std::size_t bytes = std::min<std::size_t>(GlobalSize(block), std::size_t{mode->dmSize} + mode->dmDriverExtra);
    // Anything shorter than the structure is refused, as later code writes its members through a
    // DEVMODEW pointer.
    if (bytes < sizeof(DEVMODEW))
        return;
    const auto* from = reinterpret_cast<const std::uint8_t*>(mode.get());
    _devModeSnapshot.assign(from, from + bytes);
}

void CommonPrintDlg::RecreatePrinterDC()
{
    // The old context goes first, so an empty device name leaves none and ApplySettingsToDC then
    // does nothing.
    _settings.printerDC.reset();
    const std::wstring device = currentDevice();
    if (device.empty())
        return;
    _settings.printerDC = CreateDCW(currentDriver().c_str(), device.c_str(), currentPort().c_str(), nullptr);
}

void CommonPrintDlg::ApplySettingsToDC()
{
    if (_settings.printerDC.get() == nullptr || _devModeSnapshot.empty())
        return;
    // The changes go into the private copy; the dialog's own DEVMODE is written only by
    // WriteDevMode.
    auto* mode = reinterpret_cast<DEVMODEW*>(_devModeSnapshot.data());
    mode->dmOrientation = _settings.orientation == 2 ? DMORIENT_LANDSCAPE : DMORIENT_PORTRAIT;
    mode->dmPaperSize = _settings.paperSizeId;
    mode->dmCopies = _settings.copies;
    mode->dmPaperWidth = static_cast<SHORT>(_settings.paperWidth);
    mode->dmPaperLength = static_cast<SHORT>(_settings.paperHeight);
    mode->dmFields |= DM_ORIENTATION | DM_PAPERSIZE | DM_COPIES | DM_COLLATE;
    ResetDCW(_settings.printerDC.get(), mode);
}

void CommonPrintDlg::GetPhysicalPaperSize(SIZE& out)
{
    out = SIZE{0, 0};
    const int paper = selectedPaper();
    if (paper < 0)
        return;
    const auto index = static_cast<std::size_t>(paper);
    // Measured once for each paper and kept until the list is filled again. A measurement that
    // yields a width of 0 is tried again at the next call.
    if (_measuredSizes[index].cx == 0 && !_devModeSnapshot.empty()) {
        const auto* mode = reinterpret_cast<const DEVMODEW*>(_devModeSnapshot.data());
        _measuredSizes[index] = MeasurePaper(mode, DMORIENT_PORTRAIT, static_cast<SHORT>(_paperIds[index]),
                                             currentDevice().c_str(), currentDriver().c_str());
    }
    out = _measuredSizes[index];
    // The kept size is always portrait, so only the answer is turned: 210 by 297 is returned as
    // 297 by 210.
    if (checked(CommonLandscape))
        std::swap(out.cx, out.cy);
}
