// The print manager's steps before a job starts: the settings in the
// registry, the dialog step with printing to a file, the job's DEVMODE and
// the printer contexts; and the printer-support run.

#include "EnsembleViewer/printing/PrintManager.h"
#include "EnsembleViewer/printing/PrintQueries.h"
#include "EnsembleViewer/shell/EnsembleViewerInterface.h"
#include "EnsembleViewer/shell/LocaleResources.h"
#include "EnsembleViewer/shell/MemberCall.h"
#include "EnsembleViewer/shell/RegistrySettings.h"
#include "EnsembleViewer/shell/ScriptInterfaces.h"
#include "platform/com/ClassRegistry.h"
#include "platform/kernel/Files.h"
#include "platform/locale/Locale.h"
#include "platform/resources/Resources.h"
#include "platform/ui/MessageLoop.h"

#include <algorithm>
#include <cwchar>

namespace {

// The next token of `text` from `at`, ended by one of `separators`; false
// when it is empty.
bool Token(const std::wstring& text, std::size_t& at, const wchar_t* separators, std::wstring& out)
{
    // A position past the end marks the text as used up, even after an empty last token. With
    // "winspool,Ne00:" and a comma, the first call gives "winspool" and moves to 9; the second
    // gives "Ne00:" and moves to 15, one past the length; the third returns false.
    if (at > text.size())
        return false;
    const std::size_t end = text.find_first_of(separators, at);
    out = text.substr(at, end == std::wstring::npos ? std::wstring::npos : end - at);
    at = end == std::wstring::npos ? text.size() + 1 : end + 1;
    return !out.empty();
}

// The orientation, paper, collation and copies of the settings.
void WriteSettings(DEVMODEW& mode, const CommonPrintProperties& settings)
{
    // A driver heeds only the fields flagged here, so each value written below needs its flag. The
    // others keep their flags.
    mode.dmFields |= DM_ORIENTATION | DM_PAPERSIZE | DM_COPIES | DM_COLLATE;
    mode.dmOrientation = settings.orientation == 2 ? DMORIENT_LANDSCAPE : DMORIENT_PORTRAIT;
    mode.dmPaperSize = settings.paperSizeId;
    mode.dmCollate = static_cast<SHORT>(settings.collate);
    mode.dmCopies = settings.copies;
}

} // namespace

bool CEnsemblePrintManager::LoadSettings()
{
    // Settings that already have their defaults are not read again, so values now in use are not
    // replaced by the stored ones. The result is then false, as it is when the key cannot be
    // opened.
    if (!_settings || _settings->DefaultsApplied() || _productKeyName.empty())
        return false;
    OvRegistryKey key;
    if (OpenPrintingKey(key, _productKeyName.c_str()) != 0)
        return false;
    const bool loaded = _settings->Load(key);
    key.Close();
    return loaded;
}

void CEnsemblePrintManager::SaveSettings()
{
    if (!_settings || _productKeyName.empty())
        return;
    OvRegistryKey key;
    if (OpenPrintingKey(key, _productKeyName.c_str()) != 0)
        return;
    _settings->Save(key);
    key.Close();
}

bool CEnsemblePrintManager::_dialogStep(CommonPrintProperties& settings, const std::vector<std::int32_t>*& sections,
                                        bool show, bool instant)
{
    // The section list handed out by an earlier call belongs to the old dialog and ends with it,
    // so callers must not keep that pointer across calls.
    _dialog.reset();
    KVTBstr title;
    DocumentTitle(title);
    LoadSettings();
    // Outside a batch the colour choice follows the viewer: 1 and 2 are kept, anything else or a
    // failed query becomes 0. In a batch the value already in the settings stands.
    if (!_batchMode) {
        KVTVariant mode;
        _member(L"ColorMode", OvGet, {}, &mode);
        const LONG colour = mode.vt == VT_I4 ? mode.lVal : 0;
        settings.printColor = colour == 1 || colour == 2 ? colour : 0;
    }
    const OvPrintDialogMaker maker = CurrentPrintDialogMaker();
    if (!maker)
        return false;
    IEnsembleViewer* inner = _internal();
    OvPrintDialogArguments arguments;
    arguments.viewer = inner;
    arguments.automation = _viewer;
    arguments.resources = _resources;
    arguments.window = inner != nullptr ? inner->window() : nullptr;
    arguments.settings = &settings;
    arguments.batchMode = _batchMode;
    if (title.get() != nullptr)
        arguments.documentName.assign(title.get(), SysStringLen(title.get()));
    arguments.instantPrinters = InstantPrinters();
    double paperWidth = 0, paperHeight = 0;
    LONG units = 0;
    // A section without a usable paper leaves documentPaper at its initial value.
    if (CurrentSectionPaper(paperWidth, paperHeight, units) && paperWidth > 0 && paperHeight > 0) {
        // Both cases give tenths of a millimetre: 8.5 inches become 2159 and 210 millimetres
        // become 2100.
        const double tenths = units == 1 ? 254.0 : 10.0; // inches or millimetres
        arguments.documentPaper = SIZE{OvClampToInt(paperWidth * tenths), OvClampToInt(paperHeight * tenths)};
    }
    _dialog = maker(arguments);
    if (!_dialog)
        return false;
    if (instant)
        _dialog->SetInstantPrinting(true);
    // With `show` false the dialog is made and kept in _dialog but not run, and the step ends with
    // false. Settings, sections and record are taken only from a dialog that was accepted.
    if (!show || !_dialog->DoModal())
        return false;
    settings.CopyFrom(_dialog->Settings());
    SaveSettings();
    // Borrowed from _dialog, which stays alive until the next dialog step replaces it.
    sections = &_dialog->ChosenSections();
    // Done before the assignment, which overwrites the old record's handles.
    _freeRecord();
    _record = _dialog->Record();
    if (settings.printToFile != 0)
        return _outputFile(title);
    // A path left from an earlier print to a file must not stay in the settings of a job for the
    // printer.
    settings.outputFile.reset();
    return true;
}

bool CEnsemblePrintManager::_outputFile(const KVTBstr& title)
{
    // The last path is offered again only for the same document. Another title drops it, and a new
    // name is proposed below.
    if (VarBstrCmp(title.get(), _lastPrintToFileDocument.get(), LOCALE_USER_DEFAULT, 0) != VARCMP_EQ) {
        _lastPrintToFileDocument = title;
        _settings->outputFile.reset();
    }
    if (!_settings->outputFile) {
        const std::wstring text(title.get() != nullptr ? title.get() : L"");
        _settings->outputFile = OvProposePrintFile(title.get() != nullptr ? &text : nullptr);
    }
    OvSaveDialogRequest request;
    request.defaultExtension = L"prn";
    request.file = *_settings->outputFile;
    request.filter = LoadLocaleString(_resources, 20160);
    // Tabs end the filter's pieces: a double-terminated list.
    std::replace(request.filter.begin(), request.filter.end(), L'\t', L'\0');
    request.filter.push_back(L'\0');
    request.title = LoadLocaleString(_resources, 20161);
    request.flags = 2; // OFN_OVERWRITEPROMPT
    if (IEnsembleViewer* inner = _internal())
        request.owner = inner->window();
    const OvSaveDialogRunner runner = CurrentPrintSaveDialog();
    std::wstring chosen;
    // A cancelled dialog makes the whole dialog step fail. The path in the settings stays the
    // earlier or proposed one, as the chosen one is stored only on success.
    if (!runner || !runner(request, chosen))
        return false;
    // Whole, as the file system takes it: a path cut to a Windows path's
    // 260 units would name another file, or a folder. One too long for the
    // system fails where the output is made, with the system's reason.
    _settings->outputFile = chosen;
    return true;
}

void CEnsemblePrintManager::WriteDevMode(bool leave)
{
    // The context from the print dialog comes first; the settings' own is used only when the
    // record has none.
    HDC dc = _record.hDC != nullptr ? _record.hDC : (_settings ? _settings->printerDC.get() : nullptr);
    if (dc == nullptr || leave || _record.hDevMode == nullptr || !_settings)
        return;
    auto* mode = static_cast<DEVMODEW*>(GlobalLock(_record.hDevMode));
    if (mode == nullptr)
        return;
    WriteSettings(*mode, *_settings);
    // Must come before the unlock, because the pointer to the mode is good only while the memory
    // is locked.
    ResetDCW(dc, mode);
    GlobalUnlock(_record.hDevMode);
}

// A missing section, paper or interface is not an error: the result is 0 by 0 and true. Callers
// that need a real size must test for it, as the dialog step does; MakePrinterDC takes 0 by 0 as
// portrait.
bool CEnsemblePrintManager::CurrentSectionPaper(double& width, double& height, LONG& units)
{
    width = height = 0;
    units = 0;
    KVTVariant section;
    if (SUCCEEDED(_member(L"Section", OvGet, {}, &section)) && section.vt == VT_DISPATCH &&
        section.pdispVal != nullptr) {
        KVTComPtr<IOvSection> script;
        KVTComPtr<IDispatch> paper;
        KVTComPtr<IOvPaper> sheet;
        if (SUCCEEDED(section.pdispVal->QueryInterface(IID_IOvSection, script.outVoid())) && script &&
            SUCCEEDED(script->get_Paper(paper.out())) && paper &&
            SUCCEEDED(paper->QueryInterface(IID_IOvPaper, sheet.outVoid())) && sheet) {
            sheet->get_Width(&width);
            sheet->get_Height(&height);
            sheet->get_Units(&units);
        }
    }
    return width >= 0 && height >= 0;
}

HDC CEnsemblePrintManager::MakePrinterDC(const wchar_t* printer, bool useSettings)
{
    std::wstring device, driver, port;
    wchar_t entry[121] = {};
    if (printer != nullptr) {
        // An entry here holds driver and port, such as "winspool,Ne00:". For an unknown printer
        // the default ",," gives an empty driver, and the method returns null.
        GetProfileStringW(L"devices", printer, L",,", entry, 120);
        const std::wstring text(entry);
        std::size_t at = 0;
        device = printer;
        // The port also ends at a space, since more text may follow it.
        if (!Token(text, at, L",", driver) || !Token(text, at, L", ", port))
            return nullptr;
    } else {
        // The default printer's entry starts with its name, so three tokens are read here instead
        // of two.
        GetProfileStringW(L"windows", L"device", L",,,", entry, 120);
        const std::wstring text(entry);
        std::size_t at = 0;
        if (!Token(text, at, L",", device) || !Token(text, at, L",", driver) || !Token(text, at, L",", port))
            return nullptr;
    }
    // A printer that cannot report an orientation, or answers with an error, gets a context with
    // the driver's defaults, and neither the settings nor the section's paper is applied.
    if (DeviceCapabilitiesW(device.c_str(), port.c_str(), DC_ORIENTATION, nullptr, nullptr) <= 0)
        return CreateDCW(driver.c_str(), device.c_str(), port.c_str(), nullptr);
    HANDLE handle = nullptr;
    if (!OpenPrinterW(device.c_str(), &handle, nullptr))
        return nullptr;
    // With a size of zero the call returns the bytes needed. Drivers keep private data behind the
    // public structure, so the buffers are sized from this answer and not from DEVMODEW.
    const LONG size = DocumentPropertiesW(nullptr, handle, device.c_str(), nullptr, nullptr, 0);
    if (size < static_cast<LONG>(sizeof(DEVMODEW))) {
        ClosePrinter(handle);
        return nullptr;
    }
    std::vector<unsigned char> buffer(static_cast<std::size_t>(size)), merged(static_cast<std::size_t>(size));
    auto* mode = reinterpret_cast<DEVMODEW*>(buffer.data());
    // Starts from the printer's own current mode, so fields not changed below keep valid values.
    if (DocumentPropertiesW(nullptr, handle, device.c_str(), mode, nullptr, DM_OUT_BUFFER) < 0) {
        ClosePrinter(handle);
        return nullptr;
    }
    if (useSettings && _settings) {
        WriteSettings(*mode, *_settings);
    } else {
        double width = 0, height = 0;
        LONG units = 0;
        if (!CurrentSectionPaper(width, height, units)) {
            ClosePrinter(handle);
            return nullptr;
        }
        mode->dmFields |= DM_ORIENTATION;
        // Only the orientation follows the section: paper 297 wide and 210 high prints landscape,
        // and a square one portrait.
        mode->dmOrientation = width > height ? DMORIENT_LANDSCAPE : DMORIENT_PORTRAIT;
    }
    auto* out = reinterpret_cast<DEVMODEW*>(merged.data());
    // The driver merges the changes into its own settings and writes the result to the second
    // buffer, so the context is made from a mode the driver has worked through.
    const LONG done =
        DocumentPropertiesW(nullptr, handle, device.c_str(), out, mode, DM_IN_BUFFER | DM_OUT_BUFFER);
    // Closed before the result is tested, so that both outcomes release the printer.
    ClosePrinter(handle);
    if (done < 0)
        return nullptr;
    return CreateDCW(driver.c_str(), device.c_str(), port.c_str(), out);
}

// ---- printer support ----

bool CEnsemblePrintManager::JoinEndedPrinterSupport()
{
    // True means no thread is left to join, including when none was started. False means the run
    // is still going, and the caller may ask again later.
    if (!_printerSupport.joinable())
        return true;
    // Set as the run's last step: the join waits for its return only.
    if (WaitForSingleObject(_printerSupportEvent, 0) != WAIT_OBJECT_0)
        return false;
    _printerSupport.join();
    return true;
}

void CEnsemblePrintManager::WaitForPrinterSupport()
{
    // Nothing to wait for before a document was ever ready.
    if (!_printerSupport.joinable() || WaitForSingleObject(_printerSupportEvent, 0) == WAIT_OBJECT_0)
        return;
    HCURSOR previous = SetCursor(LoadCursorW(nullptr, IDC_WAIT));
    ShowCursor(TRUE);
    // Messages are still handled during the wait. The thread is not joined here: that is left to
    // JoinEndedPrinterSupport or the next StartPrinterSupport.
    KVTPlatform::WaitWithMessageLoop(_printerSupportEvent, INFINITE);
    // The display count goes back to where it was.
    ShowCursor(FALSE);
    SetCursor(previous);
}
