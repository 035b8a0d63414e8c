/*
 * Runs a print dialog over the spooler's printers and hands the choice back in the caller's
 * PRINTDLGW: DEVMODE and DEVNAMES blocks, copies, flags and, on request, a device context.
 * PrintDlgW picks the starting printer, builds the blocks and runs the dialog modally, while
 * printProcedure answers its commands after offering them to the caller's hook. The procedure
 * finds its call through the thread-local `running`, which must be set before the dialog is
 * created because WM_INITDIALOG arrives during creation. The properties button shows no sheet but
 * applies the next scripted change to the DEVMODE.
 */
#include "platform/ui/PrintDialog.h"

#include "platform/resources/ResourceModule.h"
#include "platform/resources/Resources.h"
#include "platform/ui/ComboBox.h"

#include <algorithm>
#include <cstdint>
#include <cwchar>
#include <deque>
#include <string>
#include <utility>

namespace {

thread_local DWORD lastError = 0;
// One change is taken per press of the properties button. The script is per thread, so it has to
// be set on the thread that runs the dialog.
thread_local std::deque<KVTPlatform::PrinterPropertiesChange> propertiesScript;

struct Printer {
    std::wstring name, driver, port, comment, location;
    DWORD status = 0;
};

// The first EnumPrintersW call only learns the size, the second fills the buffer. The strings in
// PRINTER_INFO_2W point into that buffer, so they are copied out before it goes, a null one as
// empty text. Any failure gives an empty list, which PrintDlgW reports as PDERR_NODEVICES.
std::vector<Printer> spoolerPrinters()
{
    const DWORD flags = PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS;
    DWORD needed = 0, count = 0;
    EnumPrintersW(flags, nullptr, 2, nullptr, 0, &needed, &count);
    std::vector<BYTE> buffer(needed);
    if (needed == 0 || !EnumPrintersW(flags, nullptr, 2, buffer.data(), needed, &needed, &count))
        return {};
    std::vector<Printer> out;
    const auto* info = reinterpret_cast<const PRINTER_INFO_2W*>(buffer.data());
    auto text = [](LPCWSTR s) { return std::wstring(s != nullptr ? s : L""); };
    for (DWORD i = 0; i < count; ++i)
        out.push_back(Printer{text(info[i].pPrinterName), text(info[i].pDriverName), text(info[i].pPortName),
                              text(info[i].pComment), text(info[i].pLocation), info[i].Status});
    return out;
}

// The profile entry holds name, driver and port parted by commas, so "Office,winspool,Ne00:" gives
// "Office". Without a comma the whole line is the name, and a missing entry gives an empty one.
std::wstring defaultPrinterName()
{
    wchar_t line[512] = {};
    GetProfileStringW(L"windows", L"device", L"", line, 512);
    const std::wstring device = line;
    return device.substr(0, device.find(L','));
}

// Driver, device and port after the header, each terminated.
HGLOBAL makeDevNames(const Printer& p, bool isDefault)
{
    // DEVNAMES offsets count characters from the start of the block, not bytes. With two-byte
    // characters the four WORDs of the header take 4, so the driver "winspool" starts at 4 and the
    // device name at 13, after its 8 letters and terminator. The 3 added below is for the three
    // terminators.
    constexpr std::size_t header = sizeof(DEVNAMES) / sizeof(wchar_t);
    const std::size_t units = header + p.driver.size() + p.name.size() + p.port.size() + 3;
    HGLOBAL block = GlobalAlloc(GHND, units * sizeof(wchar_t));
    auto* names = static_cast<DEVNAMES*>(GlobalLock(block));
    if (names == nullptr)
        return nullptr;
    auto* text = reinterpret_cast<wchar_t*>(names);
    std::size_t at = header;
    auto put = [&](const std::wstring& s) {
        const WORD offset = static_cast<WORD>(at);
        std::wmemcpy(text + at, s.c_str(), s.size() + 1);
        at += s.size() + 1;
        return offset;
    };
    names->wDriverOffset = put(p.driver);
    names->wDeviceOffset = put(p.name);
    names->wOutputOffset = put(p.port);
    names->wDefault = isDefault ? DN_DEFAULTPRN : 0;
    GlobalUnlock(block);
    return block;
}

// The offset comes from the caller's block, so the reading of the name also stops at the block's
// end if no terminator is met. A block that cannot be locked gives an empty name.
std::wstring devNamesDevice(HGLOBAL block)
{
    const auto* names = static_cast<const DEVNAMES*>(GlobalLock(block));
    if (names == nullptr)
        return {};
    const std::size_t units = GlobalSize(block) / sizeof(wchar_t);
    const auto* text = reinterpret_cast<const wchar_t*>(names);
    std::wstring device;
    for (std::size_t i = names->wDeviceOffset; i < units && text[i] != 0; ++i)
        device.push_back(text[i]);
    GlobalUnlock(block);
    return device;
}

// The printer's defaults, with the fields of `in` merged when given.
HGLOBAL makeDevMode(const std::wstring& device, const DEVMODEW* in)
{
    HANDLE printer = nullptr;
    if (!OpenPrinterW(device.c_str(), &printer, nullptr))
        return nullptr;
    HGLOBAL block = nullptr;
    // Called without buffers, DocumentPropertiesW answers the size needed. That includes the
    // driver's private data, so the block can be larger than a DEVMODEW and must not be allocated
    // by sizeof.
    const LONG bytes = DocumentPropertiesW(nullptr, printer, device.c_str(), nullptr, nullptr, 0);
    if (bytes > 0 && (block = GlobalAlloc(GHND, static_cast<SIZE_T>(bytes))) != nullptr) {
        auto* mode = static_cast<DEVMODEW*>(GlobalLock(block));
        DocumentPropertiesW(nullptr, printer, device.c_str(), mode, in, DM_OUT_BUFFER | (in ? DM_IN_BUFFER : 0));
        GlobalUnlock(block);
    }
    ClosePrinter(printer);
    return block;
}

std::wstring controlText(HWND window)
{
    const int units = GetWindowTextLengthW(window);
    // One unit more than the length leaves room for the terminator GetWindowTextW writes; the
    // resize then cuts the string to what was really copied.
    std::wstring text(static_cast<std::size_t>(std::max(units, 0)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(GetWindowTextW(window, text.data(), units + 1)));
    return text;
}

// The dialog of a PrintDlgW call on this thread.
struct Run {
    PRINTDLGW* pd = nullptr;
    HWND dialog = nullptr;
    std::vector<Printer> printers;
    // Index of the printer that the caller's blocks now describe. choosePrinter moves it together
    // with the blocks, and 0 is valid from the start because PrintDlgW gives up on an empty list.
    std::size_t current = 0;
    std::wstring defaultName;
};
// The innermost call on this thread. PrintDlgW puts the previous value back at its end, so a print
// dialog opened from another one's hook does not cut off the outer dialog.
thread_local Run* running = nullptr;

// Answers 0 without a hook, which printProcedure takes as "not handled".
UINT_PTR callHook(const Run& run, HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    const PRINTDLGW& pd = *run.pd;
    return (pd.Flags & PD_ENABLEPRINTHOOK) && pd.lpfnPrintHook ? pd.lpfnPrintHook(dialog, message, wParam, lParam) : 0;
}

// Points the caller's structure at new blocks for printer `index`; the
// DEVMODE takes `in`'s fields over the printer's defaults.
bool choosePrinter(Run& run, std::size_t index, const DEVMODEW* in)
{
    const Printer& p = run.printers[index];
    HGLOBAL mode = makeDevMode(p.name, in);
    HGLOBAL names = makeDevNames(p, p.name == run.defaultName);
    // Both blocks are made before either is handed over, so a failure leaves the caller's blocks
    // and `current` as they were.
    if (mode == nullptr || names == nullptr) {
        GlobalFree(mode);
        GlobalFree(names);
        return false;
    }
    // The caller's old blocks are freed here. PrintDlgW does this before the dialog opens, so a
    // caller must read both handles again after the call, even after a cancel.
    GlobalFree(std::exchange(run.pd->hDevMode, mode));
    GlobalFree(std::exchange(run.pd->hDevNames, names));
    run.current = index;
    return true;
}

void showPrinter(const Run& run)
{
    const Printer& p = run.printers[run.current];
    SetDlgItemTextW(run.dialog, PD_IDC_STATUS, p.status == 0 ? L"Ready" : L"Not available");
    SetDlgItemTextW(run.dialog, PD_IDC_TYPE, p.driver.c_str());
    SetDlgItemTextW(run.dialog, PD_IDC_WHERE, (p.location.empty() ? p.port : p.location).c_str());
    SetDlgItemTextW(run.dialog, PD_IDC_COMMENT, p.comment.c_str());
}

// Runs `f` on the locked DEVMODE and unlocks it afterwards. When the block cannot be locked `f`
// does not run, so callers give their result a fallback first, as setUp does with the copies and
// finish with the null DC.
template <class F>
void withDevMode(const Run& run, F&& f)
{
    if (auto* mode = static_cast<DEVMODEW*>(GlobalLock(run.pd->hDevMode))) {
        f(*mode);
        GlobalUnlock(run.pd->hDevMode);
    }
}

void setUp(Run& run)
{
    HWND list = GetDlgItem(run.dialog, PD_IDC_PRINTERS);
    SendMessageW(list, CB_RESETCONTENT, 0, 0);
    for (const Printer& p : run.printers)
        SendMessageW(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(p.name.c_str()));
    // Positions in the box serve as indexes into run.printers, here and when a selection changes,
    // so the box must keep the order in which the names are added.
    SendMessageW(list, CB_SETCURSEL, run.current, 0);
    showPrinter(run);
    // The starting count is nCopies, unless the flag makes the DEVMODE the source; there a count
    // not marked in dmFields is taken as 1. A count of 0 is shown as 1.
    int copies = run.pd->nCopies;
    if (run.pd->Flags & PD_USEDEVMODECOPIESANDCOLLATE)
        withDevMode(run, [&](DEVMODEW& m) { copies = (m.dmFields & DM_COPIES) ? m.dmCopies : 1; });
    SetDlgItemTextW(run.dialog, PD_IDC_COPIES, std::to_wstring(std::max(copies, 1)).c_str());
}

// Values the change leaves out keep what the DEVMODE has. Each value set also gets its dmFields
// bit, since setUp and finish look at copies and collation only when the bit is there. Picking
// another printer later drops these changes, because printProcedure then builds the DEVMODE from
// defaults alone.
void applyProperties(Run& run)
{
    if (!propertiesScript.empty()) {
        const KVTPlatform::PrinterPropertiesChange change = propertiesScript.front();
        propertiesScript.pop_front();
        withDevMode(run, [&](DEVMODEW& m) {
            auto set = [&](const std::optional<SHORT>& value, SHORT& field, DWORD bit) {
                if (value) {
                    field = *value;
                    m.dmFields |= bit;
                }
            };
            set(change.orientation, m.dmOrientation, DM_ORIENTATION);
            set(change.paperSize, m.dmPaperSize, DM_PAPERSIZE);
            set(change.paperLength, m.dmPaperLength, DM_PAPERLENGTH);
            set(change.paperWidth, m.dmPaperWidth, DM_PAPERWIDTH);
            set(change.copies, m.dmCopies, DM_COPIES);
            set(change.collate, m.dmCollate, DM_COLLATE);
        });
    }
    // The sheet closed: the focus comes back to the dialog.
    SendMessageW(run.dialog, WM_NEXTDLGCTL, 0, 0);
}

// Copies as typed: digits only, 1 to 9999 (else the nearest end, and the
// box shows it).
int readCopies(const Run& run)
{
    HWND box = GetDlgItem(run.dialog, PD_IDC_COPIES);
    // A caller's template may have no copies box; the count passed in then stands.
    if (box == nullptr)
        return std::max<int>(run.pd->nCopies, 1);
    const std::wstring text = controlText(box);
    std::int64_t value = 0;
    // Characters other than digits are skipped, so "1a2" reads as 12. The cap of 10000 keeps a
    // long row of digits from overflowing and still lies above 9999, so the clamp gives 9999; an
    // empty text or "0" gives 1.
    for (wchar_t c : text)
        if (c >= L'0' && c <= L'9')
            value = std::min<std::int64_t>(value * 10 + (c - L'0'), 10000);
    const int copies = static_cast<int>(std::clamp<std::int64_t>(value, 1, 9999));
    if (std::to_wstring(copies) != text)
        SetWindowTextW(box, std::to_wstring(copies).c_str());
    return copies;
}

// Writes the result back so that the copies are counted in one place only. With 3 typed,
// PD_USEDEVMODECOPIESANDCOLLATE gives dmCopies 3 and nCopies 1; without it dmCopies is 1, nCopies
// is 3 and PD_COLLATE follows the DEVMODE's collation.
void finish(Run& run)
{
    PRINTDLGW& pd = *run.pd;
    const int copies = readCopies(run);
    bool collate = false;
    withDevMode(run, [&](DEVMODEW& m) {
        if (pd.Flags & PD_USEDEVMODECOPIESANDCOLLATE) {
            m.dmCopies = static_cast<SHORT>(copies);
            m.dmFields |= DM_COPIES;
        } else {
            collate = (m.dmFields & DM_COLLATE) && m.dmCollate == DMCOLLATE_TRUE;
            m.dmCopies = 1;
        }
    });
    if (pd.Flags & PD_USEDEVMODECOPIESANDCOLLATE) {
        pd.nCopies = 1;
    } else {
        pd.nCopies = static_cast<WORD>(copies);
        pd.Flags = collate ? (pd.Flags | PD_COLLATE) : (pd.Flags & ~PD_COLLATE);
    }
    // The device context is made last because it is created from the DEVMODE just updated.
    // PD_RETURNDC wins when both flags are set. A failure ends the dialog with FALSE, and
    // lastError tells it from a cancel.
    if (pd.Flags & (PD_RETURNDC | PD_RETURNIC)) {
        const Printer& p = run.printers[run.current];
        HDC dc = nullptr;
        withDevMode(run, [&](DEVMODEW& m) {
            dc = (pd.Flags & PD_RETURNDC) ? CreateDCW(p.driver.c_str(), p.name.c_str(), p.port.c_str(), &m)
                                          : CreateICW(p.driver.c_str(), p.name.c_str(), p.port.c_str(), &m);
        });
        if (dc == nullptr) {
            lastError = PDERR_CREATEICFAILURE;
            EndDialog(run.dialog, FALSE);
            return;
        }
        pd.hDC = dc;
    }
    EndDialog(run.dialog, TRUE);
}

INT_PTR printProcedure(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    Run* run = running;
    if (run == nullptr)
        return FALSE;
    // Handled before the hook sees it, so the hook finds the controls already filled. It gets the
    // PRINTDLGW as lParam, and its answer is the procedure's answer, while for other messages a
    // non-zero answer ends the handling.
    if (message == WM_INITDIALOG) {
        run->dialog = dialog;
        setUp(*run);
        return (run->pd->Flags & PD_ENABLEPRINTHOOK)
                   ? static_cast<INT_PTR>(callHook(*run, dialog, message, wParam, reinterpret_cast<LPARAM>(run->pd)))
                   : TRUE;
    }
    if (callHook(*run, dialog, message, wParam, lParam) != 0)
        return TRUE;
    switch (message) {
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDOK: finish(*run); return TRUE;
        case IDCANCEL: EndDialog(dialog, FALSE); return TRUE;
        case PD_IDC_PROPERTIES: applyProperties(*run); return TRUE;
        case PD_IDC_PRINTERS: {
            if (HIWORD(wParam) != CBN_SELCHANGE)
                return FALSE;
            const LRESULT picked = SendDlgItemMessageW(dialog, PD_IDC_PRINTERS, CB_GETCURSEL, 0, 0);
            // CB_ERR is negative and must fail the first test before the casts to an unsigned
            // type. Picking the current printer again builds nothing, so changes made through the
            // properties button survive. If choosePrinter fails, the details shown stay those of
            // the old printer.
            if (picked >= 0 && static_cast<std::size_t>(picked) < run->printers.size() &&
                static_cast<std::size_t>(picked) != run->current && choosePrinter(*run, static_cast<std::size_t>(picked), nullptr))
                showPrinter(*run);
            return TRUE;
        }
        default: return FALSE;
        }
    case WM_NEXTDLGCTL:
        // With a non-zero lParam the wParam is the handle of the control to focus. The message
        // applyProperties sends has both at 0: the hook hears it, but no focus moves here.
        if (lParam != 0 && IsWindow(reinterpret_cast<HWND>(wParam)))
            SetFocus(reinterpret_cast<HWND>(wParam));
        return TRUE;
    default: return FALSE;
    }
}

// What a repaint of the dialog asks of it: the colours of its edits and
// statics. The DC handed over is a memory DC, so that the question leaves
// no paint record on the controls.
void askColours(const Run& run)
{
    // The destructor frees the DC on the early return below as well.
    struct MemoryDc {
        HDC dc = CreateCompatibleDC(nullptr);
        ~MemoryDc() { DeleteDC(dc); }
    } held;
    HDC dc = held.dc;
    // The handles are gathered before anything is sent, since a hook answering a colour message
    // may destroy or reorder windows and break a walk along the siblings. The dialog and the
    // control are checked again before each send.
    std::vector<HWND> controls;
    for (HWND h = GetWindow(run.dialog, GW_CHILD); h != nullptr; h = GetWindow(h, GW_HWNDNEXT))
        controls.push_back(h);
    for (HWND control : controls) {
        if (!IsWindowVisible(run.dialog) || !IsWindow(control))
            return; // ended meanwhile
        wchar_t name[32] = {};
        GetClassNameW(control, name, 32);
        // Window class names ignore case and may come back in any spelling, so ASCII letters are
        // lowered before comparing.
        for (wchar_t& c : name)
            c = c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c;
        const UINT message = std::wcscmp(name, L"edit") == 0     ? WM_CTLCOLOREDIT
                             : std::wcscmp(name, L"static") == 0 ? WM_CTLCOLORSTATIC
                                                                 : 0;
        if (message == 0)
            continue;
        SendMessageW(run.dialog, message, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(control));
    }
}

// The dialog's own layout, for callers without a template.
const KVTPlatform::DialogTemplate& ownTemplate()
{
    // Built once and kept for the life of the program, because templateOf hands out its address.
    static const KVTPlatform::DialogTemplate t = [] {
        KVTPlatform::DialogTemplate d{L"Print", 0, 0, 260, 130, 0x80C80080u, {}};
        const DWORD label = 0x50000000u, tab = 0x50010000u;
        d.controls = {
            {1093, L"STATIC", L"Name:", 8, 10, 40, 10, label},
            {PD_IDC_PRINTERS, L"COMBOBOX", L"", 50, 8, 140, 80, tab | CBS_DROPDOWNLIST},
            {PD_IDC_PROPERTIES, L"BUTTON", L"Properties...", 196, 8, 56, 14, tab},
            {1094, L"STATIC", L"Status:", 8, 26, 40, 10, label},
            {PD_IDC_STATUS, L"STATIC", L"", 50, 26, 200, 10, label},
            {1095, L"STATIC", L"Type:", 8, 38, 40, 10, label},
            {PD_IDC_TYPE, L"STATIC", L"", 50, 38, 200, 10, label},
            {1096, L"STATIC", L"Where:", 8, 50, 40, 10, label},
            {PD_IDC_WHERE, L"STATIC", L"", 50, 50, 200, 10, label},
            {1097, L"STATIC", L"Comment:", 8, 62, 40, 10, label},
            {PD_IDC_COMMENT, L"STATIC", L"", 50, 62, 200, 10, label},
            {1092, L"STATIC", L"Number of copies:", 8, 82, 70, 10, label},
            {PD_IDC_COPIES, L"EDIT", L"", 80, 80, 30, 12, tab | 0x00800000u},
            {IDOK, L"BUTTON", L"OK", 140, 108, 50, 14, tab | BS_DEFPUSHBUTTON},
            {IDCANCEL, L"BUTTON", L"Cancel", 200, 108, 50, 14, tab},
        };
        return d;
    }();
    return t;
}

// Answers FALSE so that a failing path can set the error and return in one statement; templateOf
// discards the answer and returns null instead.
BOOL failPrintDialog(DWORD error)
{
    lastError = error;
    return FALSE;
}

// The template the caller asks for; null with the error set.
const void* templateOf(const PRINTDLGW& pd)
{
    // A template handle goes before a template name: with both flags set the name is not looked
    // at.
    if (pd.Flags & PD_ENABLEPRINTTEMPLATEHANDLE) {
        if (pd.hPrintTemplate == nullptr)
            return failPrintDialog(CDERR_NOTEMPLATE), nullptr;
        const void* t = LockResource(pd.hPrintTemplate);
        return t != nullptr ? t : (failPrintDialog(CDERR_LOCKRESFAILURE), nullptr);
    }
    if (pd.Flags & PD_ENABLEPRINTTEMPLATE) {
        HRSRC found = pd.lpPrintTemplateName ? FindResourceW(pd.hInstance, pd.lpPrintTemplateName, RT_DIALOG) : nullptr;
        if (found == nullptr)
            return failPrintDialog(CDERR_FINDRESFAILURE), nullptr;
        const void* t = LockResource(LoadResource(pd.hInstance, found));
        return t != nullptr ? t : (failPrintDialog(CDERR_LOCKRESFAILURE), nullptr);
    }
    return &ownTemplate();
}

} // namespace

BOOL PrintDlgW(LPPRINTDLGW pd)
{
    // Cleared first, so that after a FALSE answer CommDlgExtendedError gives 0 for a cancel and a
    // code for a failure.
    lastError = 0;
    if (pd == nullptr || (pd->lStructSize != sizeof(PRINTDLGW) && pd->lStructSize != PRINTDLGW_PACKED32_SIZE))
        return failPrintDialog(CDERR_STRUCTSIZE);
    Run run;
    run.pd = pd;
    run.printers = spoolerPrinters();
    run.defaultName = defaultPrinterName();
    if (run.printers.empty())
        return failPrintDialog(PDERR_NODEVICES);
    // The number of printers stands for "not found"; the fallbacks below test for it.
    auto indexOf = [&](const std::wstring& name) {
        for (std::size_t i = 0; i < run.printers.size(); ++i)
            if (run.printers[i].name == name)
                return i;
        return run.printers.size();
    };
    // Answers the default printer without a dialog, or the first one when the default is not in
    // the list. Both handles must be null on entry.
    if (pd->Flags & PD_RETURNDEFAULT) {
        if (pd->hDevMode != nullptr || pd->hDevNames != nullptr)
            return failPrintDialog(PDERR_RETDEFFAILURE);
        const std::size_t at = indexOf(run.defaultName);
        if (!choosePrinter(run, at < run.printers.size() ? at : 0, nullptr))
            return failPrintDialog(CDERR_MEMALLOCFAILURE);
        if (pd->Flags & (PD_RETURNDC | PD_RETURNIC)) {
            const Printer& p = run.printers[run.current];
            pd->hDC = (pd->Flags & PD_RETURNDC) ? CreateDCW(p.driver.c_str(), p.name.c_str(), p.port.c_str(), nullptr)
                                                : CreateICW(p.driver.c_str(), p.name.c_str(), p.port.c_str(), nullptr);
            if (pd->hDC == nullptr)
                return failPrintDialog(PDERR_CREATEICFAILURE);
        }
        return TRUE;
    }
    if ((pd->Flags & PD_ENABLEPRINTHOOK) && pd->lpfnPrintHook == nullptr)
        return failPrintDialog(CDERR_NOHOOK);
    const void* dialogTemplate = templateOf(*pd);
    if (dialogTemplate == nullptr)
        return FALSE;

    // The printer the caller's blocks name, else the default; their DEVMODE
    // fields carry over when it names the same printer (or none).
    std::size_t chosen = pd->hDevNames ? indexOf(devNamesDevice(pd->hDevNames)) : run.printers.size();
    // A copy, so the block can be unlocked at once and `given` does not depend on memory that
    // choosePrinter frees.
    DEVMODEW given{};
    bool haveMode = false;
    if (const auto* in = static_cast<const DEVMODEW*>(GlobalLock(pd->hDevMode))) {
        given = *in;
        haveMode = true;
        GlobalUnlock(pd->hDevMode);
    }
    // Each step runs only if the one before found nothing: DEVNAMES, the DEVMODE's device name,
    // the default printer, the first in the list. If DEVNAMES names a printer that is gone and the
    // DEVMODE names an installed one, the latter is chosen and its fields carry over. If both name
    // installed but different printers, DEVNAMES wins and the DEVMODE's fields are dropped.
    if (chosen == run.printers.size() && haveMode && given.dmDeviceName[0] != 0)
        chosen = indexOf(given.dmDeviceName);
    if (chosen == run.printers.size())
        chosen = indexOf(run.defaultName);
    if (chosen == run.printers.size())
        chosen = 0;
    const bool sameDevice = haveMode && (given.dmDeviceName[0] == 0 || run.printers[chosen].name == given.dmDeviceName);
    if (!choosePrinter(run, chosen, sameDevice ? &given : nullptr))
        return failPrintDialog(CDERR_MEMALLOCFAILURE);

    Run* outer = std::exchange(running, &run);
    HWND dialog = CreateDialogIndirectParamW(pd->hInstance, dialogTemplate, pd->hwndOwner, printProcedure,
                                             reinterpret_cast<LPARAM>(pd));
    INT_PTR result = FALSE;
    if (dialog == nullptr) {
        lastError = CDERR_INITIALIZATION;
    } else {
        // The dialog must be visible first, since askColours stops at a hidden one.
        ShowWindow(dialog, SW_SHOW);
        askColours(run);
        result = KVTPlatform::RunModalDialog(dialog, pd->hwndOwner, [&run] { askColours(run); });
    }
    // Put back when creation failed too: `run` is a local, and `running` must not point to it
    // after the return.
    running = outer;
    // Only an end with exactly TRUE counts as OK; any other value given to EndDialog, by a hook
    // for example, reads as a cancel.
    return result == TRUE ? TRUE : FALSE;
}

DWORD CommDlgExtendedError() { return lastError; }

namespace KVTPlatform {

void ScriptPrinterProperties(std::vector<PrinterPropertiesChange> changes)
{
    // Replaces the changes still waiting, for the calling thread only.
    propertiesScript.assign(changes.begin(), changes.end());
}

} // namespace KVTPlatform
