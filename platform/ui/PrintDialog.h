#pragma once

// The common print dialog, run by a scripted user (KVTPlatform::ScriptUi)
// inside the modal loop of the dialogs: built from the caller's template
// (PD_ENABLEPRINTTEMPLATEHANDLE: what LockResource answers for a dialog;
// PD_ENABLEPRINTTEMPLATE: hInstance and lpPrintTemplateName) or its own,
// with the hook (PD_ENABLEPRINTHOOK) seeing every message first; a non-zero
// answer keeps the dialog's own handling from running. The hook gets
// WM_INITDIALOG with the caller's PRINTDLGW after the dialog has set up its
// controls.
//
// The dialog's own controls, where the template has them: 1 OK, 2 Cancel,
// 1025 Properties, 1098 to 1101 the chosen printer's status, driver, port
// and comment, 1139 the printer list (a combo box of the spooler's
// printers: a pick switches hDevNames and hDevMode in the caller's
// PRINTDLGW to new blocks of that printer's defaults, the old ones freed),
// 1154 the copies box. The caller's hDevNames and hDevMode choose the
// printer (else the default) and its starting DEVMODE; they are replaced
// by blocks of the dialog's own, which the caller frees. After the messages of each scripted action (and once
// when it opens) the dialog asks for its edits' and statics' colours, as a
// repaint does (WM_CTLCOLOREDIT, WM_CTLCOLORSTATIC, with a memory DC: the
// controls' last paints stay theirs). Properties applies the
// next scripted DEVMODE change (KVTPlatform::ScriptPrinterProperties) to
// hDevMode and sends the dialog WM_NEXTDLGCTL (wParam 0, lParam 0). OK
// reads the copies (digits, 1 to 9999: beyond, the nearest end) and answers TRUE with hDC (PD_RETURNDC; an information context for
// PD_RETURNIC); Cancel and the close box answer FALSE with
// CommDlgExtendedError() 0. With PD_USEDEVMODECOPIESANDCOLLATE the copies
// and collate go to the DEVMODE and nCopies is 1; otherwise nCopies holds
// them, PD_COLLATE the DEVMODE's collate, and the DEVMODE keeps one copy.
// PD_RETURNDEFAULT fills hDevNames and hDevMode (which must be null) for
// the default printer without a dialog.
//
// Threading: the calling thread's; the last error is per thread.

#include "platform/spooler/Spooler.h"
#include "platform/ui/Dialog.h"

#include <optional>
#include <vector>

using LPPRINTHOOKPROC = UINT_PTR (*)(HWND, UINT, WPARAM, LPARAM);
using LPSETUPHOOKPROC = UINT_PTR (*)(HWND, UINT, WPARAM, LPARAM);

struct PRINTDLGW {
    DWORD lStructSize;
    HWND hwndOwner;
    HGLOBAL hDevMode;
    HGLOBAL hDevNames;
    HDC hDC;
    DWORD Flags;
    WORD nFromPage;
    WORD nToPage;
    WORD nMinPage;
    WORD nMaxPage;
    WORD nCopies;
    HINSTANCE hInstance;
    LPARAM lCustData;
    LPPRINTHOOKPROC lpfnPrintHook;
    LPSETUPHOOKPROC lpfnSetupHook;
    LPCWSTR lpPrintTemplateName;
    LPCWSTR lpSetupTemplateName;
    HGLOBAL hPrintTemplate;
    HGLOBAL hSetupTemplate;
};
using LPPRINTDLGW = PRINTDLGW*;
// The size a caller of the packed 32-bit layout gives; taken as well.
constexpr DWORD PRINTDLGW_PACKED32_SIZE = 66;

constexpr DWORD PD_ALLPAGES = 0x00000000;
constexpr DWORD PD_SELECTION = 0x00000001;
constexpr DWORD PD_PAGENUMS = 0x00000002;
constexpr DWORD PD_NOSELECTION = 0x00000004;
constexpr DWORD PD_NOPAGENUMS = 0x00000008;
constexpr DWORD PD_COLLATE = 0x00000010;
constexpr DWORD PD_PRINTTOFILE = 0x00000020;
constexpr DWORD PD_PRINTSETUP = 0x00000040;
constexpr DWORD PD_RETURNDC = 0x00000100;
constexpr DWORD PD_RETURNIC = 0x00000200;
constexpr DWORD PD_RETURNDEFAULT = 0x00000400;
constexpr DWORD PD_ENABLEPRINTHOOK = 0x00001000;
constexpr DWORD PD_ENABLEPRINTTEMPLATE = 0x00004000;
constexpr DWORD PD_ENABLEPRINTTEMPLATEHANDLE = 0x00010000;
constexpr DWORD PD_USEDEVMODECOPIESANDCOLLATE = 0x00040000;

constexpr DWORD CDERR_STRUCTSIZE = 0x0001;
constexpr DWORD CDERR_INITIALIZATION = 0x0002;
constexpr DWORD CDERR_NOTEMPLATE = 0x0003;
constexpr DWORD CDERR_FINDRESFAILURE = 0x0006;
constexpr DWORD CDERR_LOCKRESFAILURE = 0x0008;
constexpr DWORD CDERR_MEMALLOCFAILURE = 0x0009;
constexpr DWORD CDERR_NOHOOK = 0x000B;
constexpr DWORD PDERR_RETDEFFAILURE = 0x1003;
constexpr DWORD PDERR_CREATEICFAILURE = 0x100A;
constexpr DWORD PDERR_NODEVICES = 0x1007;

constexpr WORD DN_DEFAULTPRN = 0x0001;

constexpr UINT WM_NEXTDLGCTL = 0x0028;
constexpr UINT WM_HELP = 0x0053;
constexpr UINT WM_CTLCOLOREDIT = 0x0133;
constexpr UINT WM_CTLCOLORLISTBOX = 0x0134;
constexpr UINT WM_CTLCOLORSTATIC = 0x0138;

// The dialog's control ids.
constexpr int PD_IDC_PROPERTIES = 1025;
constexpr int PD_IDC_STATUS = 1098;
constexpr int PD_IDC_TYPE = 1099;
constexpr int PD_IDC_WHERE = 1100;
constexpr int PD_IDC_COMMENT = 1101;
constexpr int PD_IDC_PRINTERS = 1139;
constexpr int PD_IDC_COPIES = 1154;

BOOL PrintDlgW(LPPRINTDLGW pd);
// Why the last PrintDlgW of this thread answered FALSE (0: cancelled).
DWORD CommDlgExtendedError();

namespace KVTPlatform {

// What a user changes in a printer's properties sheet; each field given is
// written with its dmFields bit.
struct PrinterPropertiesChange {
    std::optional<SHORT> orientation, paperSize, paperLength, paperWidth, copies, collate;
};
// The changes the next Properties presses make, in order (this thread's);
// a press with none left changes nothing.
void ScriptPrinterProperties(std::vector<PrinterPropertiesChange> changes);

} // namespace KVTPlatform
