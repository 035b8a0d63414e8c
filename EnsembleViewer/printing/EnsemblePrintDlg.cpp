/*
 * Builds the print dialog's controls from the stored settings, follows the user's changes and
 * turns the controls back into settings for the print job. OnInitDialog creates the preview
 * manager, and from then on the message handlers change controls and usually end in Refresh, which
 * reads the controls through ReadAllControls and passes the result to the preview. The chosen
 * sections live in _selection, which ApplyRangeMode and ValidateListEdit fill and SetPageList
 * hands to the preview. Lengths taken from the presenter are kept in tenths of a millimetre for
 * the fit scale. Both OK and Cancel finish with endPreview, after which the handlers that need the
 * preview do nothing.
 */
#include "EnsembleViewer/printing/EnsemblePrintDlg.h"

#include "EnsembleViewer/printing/SectionRange.h"
#include "EnsembleViewer/OvUtil/StringUtil.h"
#include "EnsembleViewer/shell/EnsembleViewerInterface.h"
#include "EnsembleViewer/shell/ViewerInterfaces.h"
#include "EnsembleViewer/shell/dialogs/DisableManager.h"
#include "platform/locale/Locale.h"
#include "platform/ui/ComboBox.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/UpDown.h"

#include <algorithm>
#include <cwchar>

namespace {

constexpr int ColourList = 1008;
constexpr int PlacementList = 5001;
constexpr int PrintWhatList = 20007;
constexpr int ScaleBox = 20008;
constexpr int PrintToFileBox = 20010;
constexpr int PaperList = 20012;
constexpr int Portrait = 20013;
constexpr int Landscape = 20014;
constexpr int FitOption = 20017;
constexpr int ScaleLabel = 20019;
constexpr int AllOption = 20026;
constexpr int CurrentOption = 20027;
constexpr int ListedOption = 20028;
constexpr int ListBox = 20029;
constexpr int ReverseBox = 20033;
constexpr int CollateBox = 20034;
constexpr int ScaleSpin = 20035;
constexpr int PreviewPane = 20048;
constexpr int InstantButton = 20054;
constexpr int KindLabel1 = 20072;
constexpr int ScaleOption = 20075;
constexpr int StyleList = 20076;
constexpr int KindLabel2 = 20081;
constexpr int PackagePaperBox = 20148;
constexpr int CopiesBox = 1154;
// OnTimer compares the timer number with this value and hands other timers to the preview manager,
// so the manager's own timers must use different numbers.
constexpr UINT_PTR ScaleTimer = 2;

// The viewer's sections by position for the print notice.
class ViewerSections : public OvDisableSections {
public:
    // Any failure on the way leaves _internal null, and the object then reports -1 sections
    // instead of raising an error.
    explicit ViewerSections(IOvEnsembleViewer* viewer)
    {
        KVTComPtr<IOvEnsembleViewerPrivate> inner;
        if (viewer == nullptr || FAILED(viewer->QueryInterface(IID_IOvEnsembleViewerPrivate, inner.outVoid())) ||
            !inner)
            return;
        // The viewer hands its C++ object out as a raw address in a VT_BYREF variant. No reference
        // is taken on it, so this object must be used only while the viewer is held, as the dialog
        // does.
        VARIANT object{};
        if (SUCCEEDED(inner->get_CObject(&object)) && object.vt == VT_BYREF)
            _internal = static_cast<IEnsembleViewer*>(object.byref);
    }
    int sectionCount() override { return _internal != nullptr ? _internal->GetSectionCount() : -1; }
    OvSection* sectionAt(int position) override
    {
        return _internal != nullptr ? _internal->GetSectionAt(position) : nullptr;
    }

private:
    IEnsembleViewer* _internal = nullptr;
};

// A side turned to the orientation: portrait keeps height >= width.
SIZE Oriented(SIZE size, bool landscape)
{
    // Swaps only when the longer side lies the wrong way. 2100 by 2970 becomes 2970 by 2100 for
    // landscape and stays as it is for portrait; a square is left alone.
    if ((landscape && size.cy > size.cx) || (!landscape && size.cx > size.cy))
        std::swap(size.cx, size.cy);
    return size;
}

} // namespace

CEnsemblePrintDlg::CEnsemblePrintDlg(IOvEnsembleViewer* viewer, HINSTANCE resources, HWND owner,
                                     const CommonPrintProperties* settings,
                                     std::shared_ptr<HPIPPrinterList> printers, bool batchMode,
                                     const wchar_t* documentName, const SIZE* documentPaper)
    : CommonPrintDlg(resources, owner, documentName, documentPaper, settings), _viewer(viewer),
      _printers(std::move(printers)), _batchMode(batchMode)
{
    // The platform is always Windows 2000 or later: the dialog exists.
    _hpipDialog = std::make_unique<CHPIPDlg>(_printers.get(), resources);
    // This reference is balanced by the Release in the destructor; a null viewer is accepted in
    // both places.
    if (_viewer != nullptr)
        _viewer->AddRef();
}

CEnsemblePrintDlg::~CEnsemblePrintDlg()
{
    // The preview manager was given the viewer and this dialog, so it goes while both still exist.
    // The HPIP dialog works on a raw pointer to the printer list and must go before _printers,
    // which member order alone would destroy first.
    _previewManager.reset();
    _hpipDialog.reset();
    if (_viewer != nullptr)
        _viewer->Release();
}

const std::vector<std::int32_t>& CEnsemblePrintDlg::ChosenSections()
{
    // Copies the positions into a signed list. The returned reference shows the state at this call
    // and is rewritten by the next one. It is empty when the current section is chosen.
    _chosen.assign(_selection.begin(), _selection.end());
    return _chosen;
}

// ---- sections ----

void CEnsemblePrintDlg::InitSeparators()
{
    wchar_t buffer[4] = {};
    // GetLocaleInfoW returns 0 on failure; the buffer then becomes an empty string, and
    // OvSectionListSeparator works from that and the range mark.
    if (GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SLIST, buffer, 4) <= 0)
        buffer[0] = L'\0';
    _rangeMark = string(20038);
    _listSeparator = OvSectionListSeparator(buffer, _rangeMark);
}

// Depends on InitSeparators and _sectionCount, so both must be set before the first call. A null
// out only checks the text, without storing a result.
bool CEnsemblePrintDlg::ParseRange(const std::wstring& text, std::vector<std::uint32_t>* out) const
{
    return OvParseSectionRange(text, _sectionCount, _listSeparator, _rangeMark, out);
}

// Moves the controls and printRange only. _selection is left alone, so the callers follow with
// ApplyRangeMode(0) to fill it.
void CEnsemblePrintDlg::SelectAllSections()
{
    check(AllOption, true);
    check(CurrentOption, false);
    check(ListedOption, false);
    enable(ListBox, false);
    SetDlgItemTextW(_dialogWindow, ListBox, L"");
    _listEditActive = 0;
    enable(ReverseBox, true);
    _settings.printRange = 0;
}

void CEnsemblePrintDlg::SelectCurrentSection()
{
    check(CurrentOption, true);
    check(AllOption, false);
    check(ListedOption, false);
    enable(ListBox, false);
    SetDlgItemTextW(_dialogWindow, ListBox, L"");
    _listEditActive = 0;
    // One section has no order to reverse, so the box is cleared as well as disabled; otherwise
    // ReadAllControls would still read it as set.
    enable(ReverseBox, false);
    check(ReverseBox, false);
    _settings.printRange = 1;
}

// Leaves _selection and the preview as they were. The typed list takes effect when the edit box
// loses the focus, or when the controls are next read.
void CEnsemblePrintDlg::SelectListedSections()
{
    check(ListedOption, true);
    check(AllOption, false);
    check(CurrentOption, false);
    enable(ListBox, true);
    SetFocus(item(ListBox));
    _listEditActive = 1;
    enable(ReverseBox, true);
    _settings.printRange = 2;
}

// Brings _selection and _okAllowed in line with the mode: 0 for all, 1 for current, 2 for the
// typed list. Another value changes neither. OnOK relies on _okAllowed to refuse a bad list.
void CEnsemblePrintDlg::ApplyRangeMode(int mode, bool showMessages)
{
    switch (mode) {
    case 0:
        _selection.clear();
        // Positions count from 0, so three sections give 0, 1, 2.
        for (std::uint32_t i = 0; i < _sectionCount; ++i)
            _selection.push_back(i);
        _okAllowed = true;
        break;
    case 1:
        // An empty list stands for the current section.
        _selection.clear();
        _okAllowed = true;
        break;
    case 2: _okAllowed = ValidateListEdit(true, showMessages); break;
    default: break;
    }
}

bool CEnsemblePrintDlg::ValidateListEdit(bool store, bool showMessages)
{
    const std::wstring text = itemText(ListBox, 254);
    const bool valid = ParseRange(text, store ? &_selection : nullptr);
    if (valid)
        return true;
    // Cleared even when store is false, so a wrong list can't leave the sections of an earlier one
    // in place.
    _selection.clear();
    if (showMessages) {
        MessageBoxW(_dialogWindow, string(20051).c_str(), string(261).c_str(), MB_OK | MB_ICONEXCLAMATION);
        SetFocus(item(ListBox));
    }
    return false;
}

void CEnsemblePrintDlg::setPageList()
{
    if (_previewManager)
        _previewManager->SetPageList(std::vector<int>(_selection.begin(), _selection.end()));
}

// Unlike setPageList, redraws as well, but only when the manager accepted the list. Before the
// preview exists or after it has ended this returns false.
bool CEnsemblePrintDlg::pageListAndRefresh()
{
    if (!_previewManager)
        return false;
    const bool set = _previewManager->SetPageList(std::vector<int>(_selection.begin(), _selection.end()));
    if (set)
        Refresh();
    return set;
}

// ---- the dialog ----

int CEnsemblePrintDlg::selectedIn(int list) const
{
    // CB_GETCURSEL gives -1 when nothing is selected, so callers that store the result test for it
    // first.
    return static_cast<int>(SendDlgItemMessageW(_dialogWindow, list, CB_GETCURSEL, 0, 0));
}

void CEnsemblePrintDlg::fill(int list, std::initializer_list<UINT> strings, int selected)
{
    // Emptied first so that a second call does not append the strings again.
    SendDlgItemMessageW(_dialogWindow, list, CB_RESETCONTENT, 0, 0);
    for (const UINT id : strings) {
        const std::wstring text = string(id);
        SendDlgItemMessageW(_dialogWindow, list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
    }
    // CB_SETCURSEL sends no CBN_SELCHANGE, so OnCommand does not react. A caller that needs the
    // side effects must run them itself, as OnInitDialog does with OnPrintWhatChanged.
    SendDlgItemMessageW(_dialogWindow, list, CB_SETCURSEL, static_cast<WPARAM>(selected), 0);
}

INT_PTR CEnsemblePrintDlg::OnInitDialog(HWND window, WPARAM wParam, LPARAM lParam)
{
    _dialogWindow = window;
    RECT frame{};
    GetWindowRect(window, &frame);
    _dialogSize = SIZE{frame.right - frame.left + 1, frame.bottom - frame.top + 1};
    RECT pane{};
    GetWindowRect(GetDlgItem(window, PreviewPane), &pane);
    _previewWidth = pane.right - pane.left;
    InitSeparators();
    // Taken from the settings before the base class sets up its controls; ApplyBatchMode writes
    // _batchCopies to the copies box at the end.
    if (_batchMode)
        _batchCopies = _settings.copies;

    CommonPrintDlg::OnInitDialog(window, wParam, lParam);

    // Until this point OnCommand returns at once, so notifications sent while the base class fills
    // its controls have no effect here.
    _previewManager = std::make_unique<CPrintPreviewManager>(_resourceModule, _settings, _viewer, item(PreviewPane),
                                                             _dialogSize, this);
    _sectionCount = static_cast<std::uint32_t>(_previewManager->sectionCount());

    // The stored text may name sections this ensemble doesn't have, so it is checked against the
    // new count. If it does not parse, the range falls back to the current section, whichever mode
    // was stored.
    if (!ParseRange(_settings.printRangeText, nullptr))
        _settings.printRange = 1;
    ApplyRangeMode(_settings.printRange, false);
    setPageList();

    ComputeViewExtents();
    UpdateForSectionKind();

    fill(PrintWhatList, {20114, 20115}, _settings.printWhat);
    OnPrintWhatChanged();

    SendDlgItemMessageW(window, ScaleSpin, UDM_SETBUDDY, reinterpret_cast<WPARAM>(item(ScaleBox)), 0);
    // The range must come before the position, because the spin control limits a new position to
    // its range.
    SendDlgItemMessageW(window, ScaleSpin, UDM_SETRANGE32, 1, 9999);
    SendDlgItemMessageW(window, ScaleSpin, UDM_SETPOS32, 0, _settings.zoomFactor);
    _savedZoom = static_cast<std::int16_t>(_settings.zoomFactor);

    // The dialog opens on the current section whatever range was stored. ReadAllControls below
    // then reads mode 1 and empties _selection to match.
    SelectCurrentSection();
    if (_sectionCount == 1) {
        enable(AllOption, false);
        enable(ListedOption, false);
        enable(ListBox, false);
        SetDlgItemTextW(window, ListBox, L"");
        enable(CollateBox, false);
        check(CollateBox, false);
        _listEditActive = 0;
    }

    if (_settings.fitToPaper != 0)
        SelectFitToPaper();
    else
        SelectScale();
    // SelectScale has just enabled the scale controls again, undoing what UpdateForSectionKind did
    // for these kinds, so they are switched off once more.
    if (_sectionKind == 2 || _sectionKind == 4)
        EnableScaleControls(false);

    check(ReverseBox, _settings.reverseOrder != 0);
    check(CollateBox, _settings.collate != 0 && _sectionCount != 1);
    check(PackagePaperBox, _settings.useKVTPaperSize != 0);
    UpdateOrientationEnable();
    check(PrintToFileBox, _settings.printToFile != 0);

    // The settings may hold values beyond the list. A non-zero printHow selects entry 1, and a
    // printColor other than 0 or 1 selects entry 2.
    fill(StyleList, {20046, 20047}, _settings.printHow != 0 ? 1 : 0);
    fill(ColourList, {32824, 32825, 32826}, _settings.printColor == 0 ? 0 : _settings.printColor == 1 ? 1 : 2);
    fill(PlacementList, {32827, 32828, 32829, 32830, 32831, 32832}, _settings.pplsvpPlacementModifier);

    SIZE paper{};
    GetSelectedPaperSize(paper);
    if (paper.cx > 0 && paper.cy > 0)
        _selectedPaperSize = paper;
    // From here the settings mirror the controls, and only then does the preview receive them.
    ReadAllControls(true);
    _previewManager->UpdateSettings(_settings);
    check(InstantButton, false);

    if (_hpipDialog) {
        UpdateHPIPButton();
        _hpipDialog->SetDocumentName(_documentName.c_str());
        if (_settings.useHPIP != 0 || _openHPIPAtStart) {
            _openHPIPAtStart = false;
            _hpipDialog->SetExcludeCorpus(_settings.HPIPExcludeCorpus != 0);
            _hpipDialog->SelectDeviceByName(_settings.HPIPDevice ? _settings.HPIPDevice->c_str() : nullptr);
            // The instant dialog opens by itself only if the stored device is still in the printer
            // list; otherwise the user stays in this dialog.
            if (_settings.HPIPDevice && _printers && _printers->Find(_settings.HPIPDevice->c_str()) != nullptr) {
                _hpipDialog->SelectMediaById(_settings.HPIPMediaID);
                // A zero lParam makes OnHPIPButton treat this as not from the user, which keeps
                // the device and media picked just above. SendMessageW waits, so that dialog runs
                // to its end before initialisation goes on.
                SendMessageW(window, WM_COMMAND, MAKEWPARAM(InstantButton, BN_CLICKED), 0);
            }
        }
    }

    CenterOverOwner(window);
    // Comes last because batch mode overrides choices made above, such as the switch to the
    // current section.
    ApplyBatchMode();
    return 0;
}

void CEnsemblePrintDlg::stopScaleTimer()
{
    if (_zoomTimerActive && _dialogWindow != nullptr)
        KillTimer(_dialogWindow, _zoomTimerId);
    _zoomTimerActive = false;
}

// The timer is stopped first, so no late scale tick is left waiting. Dropping the manager also
// marks the dialog as finished: OnCommand, OnDrawItem and the mouse and timer handlers test for
// it.
void CEnsemblePrintDlg::endPreview()
{
    stopScaleTimer();
    _previewManager.reset();
}

INT_PTR CEnsemblePrintDlg::OnCommand(HWND window, WPARAM wParam, LPARAM lParam)
{
    if (!_previewManager)
        return 0;
    const int id = LOWORD(wParam);
    const WORD code = HIWORD(wParam);
    // The combo box cases act on this notification only. Others, such as opening the list, go on
    // to CommonPrintDlg at the bottom.
    const bool changed = code == CBN_SELCHANGE;
    switch (id) {
    case IDOK: {
        // The list is checked here with a message, as the focus may not have left the edit box in
        // the usual way. Returning 1 keeps the preview alive for another try.
        if (_settings.printRange == 2 && !ValidateListEdit(true, true))
            return 1;
        const int result = OnOK();
        if (result != 0)
            return result;
        endPreview();
        return 0;
    }
    case IDCANCEL: endPreview(); return 0;
    case ColourList:
        if (!changed)
            break;
        if (selectedIn(ColourList) >= 0)
            _settings.printColor = selectedIn(ColourList);
        Refresh();
        return 0;
    case PlacementList:
        if (!changed)
            break;
        _settings.pplsvpPlacementModifier = selectedIn(PlacementList);
        Refresh();
        return 0;
    case PrintWhatList:
        if (!changed)
            break;
        // Must run before UpdateForSectionKind, which reads the printWhat value stored here to
        // decide on the placement list.
        OnPrintWhatChanged();
        UpdateFitScale();
        UpdateForSectionKind();
        _previewManager->UpdateSettings(_settings);
        Refresh();
        return 0;
    // Flips the setting without looking at the box, so the two stay in step only because
    // OnInitDialog set the box from the setting.
    case PrintToFileBox: _settings.printToFile = _settings.printToFile != 0 ? 0 : 1; return 0;
    case PaperList:
        if (!changed)
            break;
        Refresh();
        return 0;
    case Portrait:
        SetPortrait();
        // The fit depends on the orientation, and Refresh reads the scale back from the spin
        // control, so it is recomputed in between.
        UpdateFitScale();
        Refresh();
        return 0;
    case Landscape:
        SetLandscape();
        UpdateFitScale();
        Refresh();
        return 0;
    case FitOption:
        SelectFitToPaper();
        Refresh();
        return 0;
    case ScaleOption:
        SelectScale();
        Refresh();
        return 0;
    case AllOption:
        SelectAllSections();
        ApplyRangeMode(0, false);
        pageListAndRefresh();
        return 0;
    case CurrentOption:
        SelectCurrentSection();
        _selection.clear();
        _okAllowed = true;
        pageListAndRefresh();
        return 0;
    case ListedOption: SelectListedSections(); return 0;
    case ListBox: {
        if (code != EN_KILLFOCUS)
            break;
        // By the time EN_KILLFOCUS arrives, GetFocus names the window that gets the focus. If that
        // is All, Current or Cancel, the typed list no longer matters and an error message would
        // only stand in the way.
        HWND focus = GetFocus();
        if (focus != nullptr && (focus == item(AllOption) || focus == item(CurrentOption) || focus == item(IDCANCEL)))
            return 0;
        if (ValidateListEdit(true, true))
            setPageList();
        // Runs after a wrong list too. Refresh reads the controls without messages, so the user
        // isn't told twice.
        Refresh();
        return 0;
    }
    // A real click carries the button's window handle in lParam; the message sent from
    // OnInitDialog carries zero.
    case InstantButton: OnHPIPButton(lParam != 0); return 0;
    case 20055:
    case 20056:
    case 20057:
    case 20058: {
        // Position and page are compared with their values after the move, so pressing Next at the
        // last page recomputes nothing.
        const int before = _previewManager->position();
        const int page = _previewManager->currentPage();
        switch (id) {
        case 20055: _previewManager->FirstPage(); break;
        case 20056: _previewManager->PreviousPage(); break;
        case 20057: _previewManager->NextPage(); break;
        default: _previewManager->LastPage(); break;
        }
        if (_previewManager->position() != before || _previewManager->currentPage() != page) {
            // Another section may have another paper, clip and kind. The paper sizes come first
            // because UpdateFitScale works from them.
            UpdateDocumentPaper();
            UpdateFitScale();
            UpdateForSectionKind();
            _previewManager->UpdateSettings(_settings);
        }
        return 0;
    }
    case StyleList:
        if (!changed)
            break;
        Refresh();
        return 0;
    case PackagePaperBox:
        UpdateOrientationEnable();
        Refresh();
        return 0;
    default: break;
    }
    return CommonPrintDlg::OnCommand(window, wParam, lParam);
}

INT_PTR CEnsemblePrintDlg::OnVScroll(HWND window, WPARAM wParam, LPARAM lParam)
{
    HWND bar = reinterpret_cast<HWND>(lParam);
    if (bar != nullptr && bar == item(ScaleSpin)) {
        wchar_t text[16];
        // WM_VSCROLL carries the new position in the high word, 16 bits wide, which is enough for
        // the range up to 9999.
        std::swprintf(text, 16, L"%d", static_cast<int>(HIWORD(wParam)));
        SetDlgItemTextW(window, ScaleBox, text);
        // One timer serves a whole run of clicks. Later clicks only move _lastZoomChange, which
        // OnTimer uses to wait for a pause.
        if (!_zoomTimerActive) {
            _zoomTimerId = SetTimer(window, ScaleTimer, 500, nullptr);
            _zoomTimerActive = true;
        }
        _lastZoomChange = KVTPlatform::ClockMilliseconds();
        return 0;
    }
    if (bar != nullptr && bar == item(9999)) {
        ReadCopies();
        return 0;
    }
    return 1;
}

// Used as a poll: these messages arrive when controls are about to be painted, so changes of
// printer, paper, copies or typed scale are noticed here without notifications of their own.
INT_PTR CEnsemblePrintDlg::OnCtlColor(HWND, WPARAM, LPARAM)
{
    if (pollPrinter()) {
        ReadCopies();
        UpdateFitScale();
        UpdateHPIPButton();
        Refresh();
    }
    const int selected = static_cast<int>(SendDlgItemMessageW(_dialogWindow, PaperList, CB_GETCURSEL, 0, 0));
    // The last index is remembered so that the fit scale is recomputed on a change of paper and
    // not at each paint.
    if (selected != _paperIndex) {
        _paperIndex = selected;
        UpdateFitScale();
    }
    _batchCopies = pollCopies();

    std::wstring text = itemText(ScaleBox, 7);
    // The box may show a thousands comma: "1,250" is read as 1250.
    text.erase(std::remove(text.begin(), text.end(), L','), text.end());
    std::int32_t scale = 0;
    OvUtil::ReadParameterLong(&text, &scale);
    // A value outside 1 to 9999 is corrected in the box as well, so the user sees what will be
    // used: 12000 becomes 9999.
    if (scale < 1) {
        scale = 1;
        SetDlgItemTextW(_dialogWindow, ScaleBox, L"1");
    } else if (scale > 9999) {
        scale = 9999;
        SetDlgItemTextW(_dialogWindow, ScaleBox, L"9999");
    }
    HWND focus = GetFocus();
    // Waits until the focus has left the box, so typing 150 does not redraw for 1 and 15 on the
    // way. After the refresh zoomFactor equals the scale, which stops further refreshes.
    if (!checked(FitOption) && scale != _settings.zoomFactor && focus != item(ScaleBox) && focus != item(FitOption))
        Refresh();
    return 0;
}

INT_PTR CEnsemblePrintDlg::OnDrawItem(HWND, WPARAM wParam, LPARAM lParam)
{
    if (!_previewManager)
        return 0;
    return _previewManager->DrawItem(static_cast<int>(wParam), reinterpret_cast<const DRAWITEMSTRUCT*>(lParam)) ? 1 : 0;
}

INT_PTR CEnsemblePrintDlg::OnLButtonDown(HWND, WPARAM wParam, LPARAM lParam)
{
    // Equality, not a bit test: a press with Shift, Ctrl or another mouse button held is ignored.
    if (wParam == MK_LBUTTON && _previewManager)
        _previewManager->mouseDownPoint =
            POINT{static_cast<SHORT>(LOWORD(static_cast<std::uintptr_t>(lParam))),
                  static_cast<SHORT>(HIWORD(static_cast<std::uintptr_t>(lParam)))};
    return 1;
}

INT_PTR CEnsemblePrintDlg::OnLButtonUp(HWND, WPARAM wParam, LPARAM lParam)
{
    return _previewManager ? _previewManager->OnLeftButtonUp(static_cast<UINT>(wParam), lParam) : 0;
}

INT_PTR CEnsemblePrintDlg::OnTimer(HWND, WPARAM wParam, LPARAM)
{
    if (wParam == ScaleTimer && _zoomTimerActive) {
        // Redraws after a second without a change. With clicks at 0 and 700 ms, the ticks at 500,
        // 1000 and 1500 ms see 500, 300 and 800 and return; the tick at 2000 ms sees 1300 and
        // refreshes.
        if (KVTPlatform::ClockMilliseconds() - _lastZoomChange < 1000)
            return 0;
        stopScaleTimer();
        Refresh();
        return 0;
    }
    return _previewManager ? _previewManager->OnTimer(wParam) : 1;
}

// ---- scaling ----

void CEnsemblePrintDlg::SelectFitToPaper()
{
    // Read before UpdateFitScale writes the fitted percentage over the spin position; SelectScale
    // puts this value back.
    _savedZoom = static_cast<std::int16_t>(SendDlgItemMessageW(_dialogWindow, ScaleSpin, UDM_GETPOS32, 0, 0));
    check(FitOption, true);
    check(ScaleOption, false);
    for (const int id : {ScaleBox, ScaleSpin, ScaleLabel, StyleList})
        enable(id, false);
    UpdateFitScale();
}

void CEnsemblePrintDlg::SelectScale()
{
    check(ScaleOption, true);
    check(FitOption, false);
    for (const int id : {ScaleBox, ScaleSpin, ScaleLabel, StyleList})
        enable(id, true);
    SendDlgItemMessageW(_dialogWindow, ScaleSpin, UDM_SETPOS32, 0, _savedZoom);
}

void CEnsemblePrintDlg::UpdateFitScale()
{
    if (!checked(FitOption))
        return;
    const bool landscape = checked(Landscape);
    SIZE sheet{};
    GetPhysicalPaperSize(sheet);
    const int what = selectedIn(PrintWhatList);
    // Content and source are chosen by separate tests. Entry 0 pairs the clip size with the
    // document's paper, entry 1 uses the view extents for both.
    const SIZE content = what == 1 ? _viewExtentSize : _clipSize;
    const int paper = selectedPaper();
    SIZE nominal = paper >= 0 ? _paperSizes[static_cast<std::size_t>(paper)] : SIZE{0, 0};
    const SIZE source = what == 0 ? _documentPaperSize : _viewExtentSize;
    // Both sheets are turned the same way before they are compared; a missing paper remains 0 by
    // 0.
    sheet = Oriented(sheet, landscape);
    nominal = Oriented(nominal, landscape);
    double scale = FitScale(10, source, nominal, sheet, content);
    // Sections of kind 2 are printed at 100 percent whatever the fit would give.
    if (_previewManager && _previewManager->kind == 2)
        scale = 1.0;
    // The spin control holds whole percent, so 0.75 becomes 75, and it limits the result to its
    // range of 1 to 9999.
    SendDlgItemMessageW(_dialogWindow, ScaleSpin, UDM_SETPOS32, 0, OvClampToInt(scale * 100.0));
}

void CEnsemblePrintDlg::EnableScaleControls(bool on)
{
    for (const int id : {FitOption, ScaleOption, ScaleBox, ScaleSpin, ScaleLabel, StyleList, PackagePaperBox})
        enable(id, on);
}

void CEnsemblePrintDlg::UpdateForSectionKind()
{
    if (!_previewManager)
        return;
    const int before = _sectionKind;
    _sectionKind = _previewManager->kind;
    const bool fit = checked(FitOption);
    // Set on each call, even for an unchanged kind, because style, content and fit can change
    // without it.
    enable(PlacementList, _settings.printHow != 0 && _settings.printWhat != 1 && _sectionKind != 2 && !fit);
    // Stops here for the same kind, so the scale controls keep the state that SelectFitToPaper or
    // SelectScale gave them.
    if (_sectionKind == before)
        return;
    if (_sectionKind == 1) {
        EnableScaleControls(true);
        // EnableScaleControls has switched on the controls that fit mode keeps disabled, so they
        // are turned off again.
        if (fit)
            for (const int id : {ScaleBox, ScaleSpin, StyleList, PlacementList})
                enable(id, false);
    } else if (_sectionKind == 2 || _sectionKind == 4) {
        EnableScaleControls(false);
        enable(PlacementList, false);
        const std::wstring text = string(32821);
        SetDlgItemTextW(_dialogWindow, KindLabel1, text.c_str());
        SetDlgItemTextW(_dialogWindow, KindLabel2, text.c_str());
    }
}

void CEnsemblePrintDlg::OnPrintWhatChanged()
{
    if (selectedIn(PrintWhatList) == 1) {
        _settings.printWhat = 1;
        // Entry 1 goes with the current section, so the range is moved there and the other choices
        // are locked.
        SelectCurrentSection();
        _selection.clear();
        _okAllowed = true;
        setPageList();
        enable(AllOption, false);
        enable(ListedOption, false);
        enable(ListBox, false);
        SetDlgItemTextW(_dialogWindow, ListBox, L"");
        _listEditActive = 0;
    } else if (selectedIn(PrintWhatList) == 0) {
        _settings.printWhat = 0;
        // Only makes the choices available again. The range stays on the current section, and with
        // a single section they remain disabled.
        if (_sectionCount > 1) {
            enable(AllOption, true);
            enable(ListedOption, true);
        }
    }
}

void CEnsemblePrintDlg::UpdateOrientationEnable()
{
    const bool own = checked(PackagePaperBox);
    enable(Portrait, !own);
    enable(Landscape, !own);
}

// Gives 0 by 0 when no paper is selected; callers keep their previous size in that case.
void CEnsemblePrintDlg::GetSelectedPaperSize(SIZE& out)
{
    out = SIZE{0, 0};
    const int paper = selectedPaper();
    if (paper < 0)
        return;
    out = _paperSizes[static_cast<std::size_t>(paper)];
    // A paper listed as 0 by 0 has no fixed size and takes the custom width and length from the
    // settings.
    if (out.cx == 0 && out.cy == 0)
        out = SIZE{_settings.customPaperWidth, _settings.customPaperLength};
    if (checked(Landscape))
        std::swap(out.cx, out.cy);
}

WORD CEnsemblePrintDlg::selectedPaperCode()
{
    const int paper = selectedPaper();
    // _paperIds is read with the same index as _paperSizes, so the two lists must stay parallel; 0
    // means no paper.
    return paper >= 0 ? _paperIds[static_cast<std::size_t>(paper)] : 0;
}

bool CEnsemblePrintDlg::GetPrintableMargins(RECT& margins)
{
    margins = RECT{0, 0, 0, 0};
    const std::wstring device = currentDevice(), driver = currentDriver();
    // Without a device the margins stay zero and the result is still true, so the caller can't
    // tell the two cases apart by the return value.
    if (device.empty() || _activePrintDlg == nullptr)
        return true;
    GetDevModeMargins(_activePrintDlg->hDevMode, device.c_str(), driver.c_str(), &margins);
    return true;
}

// ---- sheet geometry ----

double CEnsemblePrintDlg::unitFactor() const
{
    if (_previewManager && _previewManager->kind == 1)
        if (auto* sheet = dynamic_cast<LaminaPreviewPresenter*>(_previewManager->presenter)) {
            const std::int32_t units = sheet->paperUnits();
            // The factor turns the presenter's lengths into millimetres, and callers multiply by
            // 10 more: 11 at factor 25.4 gives 2794. Unit 0 makes the sizes computed from it zero.
            return units == 0 ? 0.0 : units == 1 ? 25.4 : 1.0;
        }
    return 25.4;
}

void CEnsemblePrintDlg::UpdateDocumentPaper()
{
    PreviewPresenter* presenter = _previewManager ? _previewManager->presenter : nullptr;
    if (presenter == nullptr)
        return;
    double p1 = 0, p2 = 0, q1 = 0, q2 = 0, q3 = 0, q4 = 0;
    presenter->paperSize(&p1, &p2);
    presenter->clipRect(&q1, &q2, &q3, &q4);
    const double factor = unitFactor();
    auto size = [&](double d) { return OvClampToInt(d * factor * 10.0); };
    auto coordinate = [&](double c) { return OvClampToInt(c * factor * 10.0 + 0.5); };
    _documentPaperSize = SIZE{size(p1 - q3), size(p2 - q4)};
    RECT clip{coordinate(q1), coordinate(q4), coordinate(q3), coordinate(q2)};
    // Here y still grows upwards, so the height is top minus bottom. A clip from 1 to 5 across and
    // 1 to 4 up, at factor 25.4, gives 1016 by 762.
    const LONG width = clip.right - clip.left, height = clip.top - clip.bottom;
    if (width > 0 && height > 0) {
        _clipSize = SIZE{width, height};
        // Turns the clip over so that y grows downwards, measured from the top of the document
        // paper.
        clip.top = _documentPaperSize.cy - clip.top;
        clip.bottom = _documentPaperSize.cy - clip.bottom;
        _clipRect = clip;
    } else {
        // Reset so that an empty clip does not inherit the values of the section shown before.
        _clipSize = SIZE{0, 0};
        _clipRect = RECT{};
    }
}

void CEnsemblePrintDlg::ComputeViewExtents()
{
    PreviewPresenter* presenter = _previewManager ? _previewManager->presenter : nullptr;
    if (presenter != nullptr) {
        double r1 = 0, r2 = 0, r3 = 0, r4 = 0;
        presenter->viewExtents(&r1, &r2, &r3, &r4);
        const double factor = unitFactor();
        // Extents of 0 to 10 by 0 to 8 at factor 25.4 become 2540 by 2032. Without a presenter the
        // last size is kept.
        _viewExtentSize = SIZE{OvClampToInt((r3 - r1) * factor * 10.0), OvClampToInt((r4 - r2) * factor * 10.0)};
    }
    UpdateDocumentPaper();
}

// ---- reading and refreshing ----

void CEnsemblePrintDlg::ReadAllControls(bool showMessages)
{
    // A list without a selection gives -1 and leaves its setting unchanged, here and below.
    if (selectedIn(StyleList) != -1)
        _settings.printHow = selectedIn(StyleList);
    if (selectedIn(PrintWhatList) != -1)
        _settings.printWhat = selectedIn(PrintWhatList);
    const auto position = static_cast<std::int32_t>(SendDlgItemMessageW(_dialogWindow, ScaleSpin, UDM_GETPOS32, 0, 0));
    if (position != 0)
        _settings.printScale = position;
    _settings.fitToPaper = checked(FitOption) ? 1 : 0;
    // printScale is the percentage in effect, zoomFactor the one the user chose. With a fitted 83
    // and a saved 150, they become 83 and 150, so the choice survives fit mode.
    _settings.zoomFactor = _settings.fitToPaper != 0 ? _savedZoom : _settings.printScale;
    if (checked(AllOption))
        _settings.printRange = 0;
    else if (checked(CurrentOption))
        _settings.printRange = 1;
    else if (checked(ListedOption))
        _settings.printRange = 2;
    ReadControls(showMessages);
    // Needs the printRange set above and decides _okAllowed, which OnOK tests right after reading.
    ApplyRangeMode(_settings.printRange, showMessages);
    if (_settings.printRange == 2) {
        const std::wstring text = itemText(ListBox, 254);
        std::wmemcpy(_settings.printRangeText, text.c_str(), text.size() + 1);
    }
    _settings.reverseOrder = checked(ReverseBox) ? 1 : 0;
    _settings.collate = checked(CollateBox) ? 1 : 0;
    if (selectedIn(ColourList) != -1)
        _settings.printColor = selectedIn(ColourList);
    _settings.useKVTPaperSize = checked(PackagePaperBox) ? 1 : 0;
}

void CEnsemblePrintDlg::Refresh()
{
    ++_refreshes;
    RecreatePrinterDC();
    // No messages here, since Refresh also runs from painting and focus changes, where a message
    // box would interrupt the user.
    ReadAllControls(false);
    if (!_previewManager)
        return;
    SIZE paper{};
    GetSelectedPaperSize(paper);
    if (paper.cx > 0 && paper.cy > 0)
        _selectedPaperSize = paper;
    // Follows ReadAllControls because it decides on the placement list from the printHow and
    // printWhat just read.
    UpdateForSectionKind();
    _previewManager->UpdateSettings(_settings);
    _previewManager->Refresh();
}

int CEnsemblePrintDlg::OnOK()
{
    {
        // Declared before the notice, which refers to it, so it is destroyed after it. The inner
        // block ends both before a message box below can open.
        ViewerSections sections(_viewer);
        CEnsembleDisableManager notice(_viewer, sections, _dialogWindow, nullptr);
        notice.Disable(1);
    }
    ReadAllControls(true);
    if (!_okAllowed)
        return 1;
    if (_previewManager && !_previewManager->ValidateSettings(_settings))
        return 1;
    // Scaled output of more than the current section asks for confirmation first, with a text that
    // depends on the style. Cancel returns 1 and keeps the dialog open.
    if (_settings.fitToPaper == 0 && _settings.printRange != 1 && (_settings.printHow == 0 || _settings.printHow == 1)) {
        const std::wstring text = string(_settings.printHow == 0 ? 20001 : 20023);
        if (MessageBoxW(_dialogWindow, text.c_str(), string(261).c_str(), MB_OKCANCEL | MB_ICONEXCLAMATION) == IDCANCEL)
            return 1;
    }
    // An ordinary OK switches instant printing off. The instant route sets it to 1 and closes
    // through Cancel, so it does not pass here.
    _settings.useHPIP = 0;
    return 0;
}

// ---- instant printing and batch mode ----

void CEnsemblePrintDlg::UpdateHPIPButton()
{
    if (!_hpipDialog)
        return;
    // The button appears only outside batch mode and when the selected printer is in the list as
    // an instant one; it must be updated when the printer changes.
    const bool instant = !_batchMode && _printers && _printers->IsInstantPrinter(_deviceName.c_str());
    if (HWND button = item(InstantButton))
        ShowWindow(button, instant ? SW_SHOW : SW_HIDE);
}

void CEnsemblePrintDlg::OnHPIPButton(bool fromUser)
{
    if (!_hpipDialog)
        throw HRESULT{CO_E_WRONGOSFORAPP};
    _hpipDialog->SetExcludeCorpus(_settings.HPIPExcludeCorpus != 0);
    // For a click the dialog starts on the printer selected here; at start-up OnInitDialog has
    // already picked the device from the settings.
    if (fromUser)
        _hpipDialog->SelectDeviceByName(_deviceName.c_str());
    RECT client{};
    GetClientRect(_dialogWindow, &client);
    const INT_PTR result = _hpipDialog->DoModal(_dialogWindow, client.right - client.left - 130);
    HPIPPrinter* chosen = _hpipDialog->currentPrinterRecord();
    switch (result) {
    case CHPIPDlg::ResultPrint: {
        _settings.useHPIP = 1;
        _settings.HPIPExcludeCorpus = _hpipDialog->ExcludeCorpus() ? 1 : 0;
        _settings.printerDC.reset();
        if (chosen != nullptr)
            _settings.SetHPIPDevice(chosen->Name().c_str());
        HPIPJobRecord* job = _hpipDialog->job();
        _hpipDialog->clearJob();
        _settings.hpipJob = job;
        if (job != nullptr)
            _settings.HPIPMediaID = job->mediaId;
        // Fills _selection with all sections, whatever range the controls show.
        ApplyRangeMode(0, false);
        // Clicking Cancel closes the system dialog without its normal OK handling and runs
        // endPreview through OnCommand. The settings must therefore be complete before this line.
        SendMessageW(item(IDCANCEL), BM_CLICK, 0, 0);
        break;
    }
    case CHPIPDlg::ResultBack:
        ShowWindow(_dialogWindow, SW_SHOW);
        // Going back takes over the printer and the corpus choice but starts no job.
        if (chosen != nullptr)
            SelectPrinter(chosen->Name().c_str());
        _settings.HPIPExcludeCorpus = _hpipDialog->ExcludeCorpus() ? 1 : 0;
        break;
    default: SendMessageW(item(IDCANCEL), BM_CLICK, 0, 0); break;
    }
}

void CEnsemblePrintDlg::ApplyBatchMode()
{
    if (!_batchMode)
        return;
    ShowWindow(item(PrintToFileBox), SW_HIDE);
    ShowWindow(item(InstantButton), SW_HIDE);
    // No notification follows from this, so printWhat changes only when Refresh reads the controls
    // at the end.
    SendDlgItemMessageW(_dialogWindow, PrintWhatList, CB_SETCURSEL, 0, 0);
    enable(PrintWhatList, false);
    SetDlgItemTextW(_dialogWindow, CopiesBox, std::to_wstring(_batchCopies).c_str());
    // Enabled explicitly because a single section or the other print content may have disabled it
    // earlier.
    enable(AllOption, true);
    enable(CurrentOption, false);
    enable(ListedOption, false);
    enable(ListBox, false);
    // The order matters: the controls first, then _selection for all sections, then the preview,
    // whose refresh reads the controls again.
    SelectAllSections();
    ApplyRangeMode(0, false);
    pageListAndRefresh();
}

std::unique_ptr<OvPrintDialog> OvMakeEnsemblePrintDialog(const OvPrintDialogArguments& arguments)
{
    return std::make_unique<CEnsemblePrintDlg>(arguments.automation, arguments.resources, arguments.window,
                                               arguments.settings, arguments.instantPrinters, arguments.batchMode,
                                               arguments.documentName.c_str(),
                                               arguments.documentPaper.cx > 0 && arguments.documentPaper.cy > 0
                                                   ? &arguments.documentPaper
                                                   : nullptr);
}
