#pragma once

// The print spooler: printers that the program configures (tests script
// them), their paper lists and default DEVMODEs, printer information and
// device contexts over the document DC (a PDF written at EndDoc), and a
// job log. The default configuration has one printer, "Ensemble PDF".
//
// Threading: the printer table and the job log are shared behind one lock;
// a printer DC is used by one thread at a time, as every DC.

#include "platform/gdi/Gdi.h"
#include "platform/gdi/GdiRecord.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Movable memory blocks (DEVMODE and DEVNAMES handles).
using HGLOBAL = void*;
constexpr UINT GMEM_FIXED = 0x0000;
constexpr UINT GMEM_MOVEABLE = 0x0002;
constexpr UINT GMEM_ZEROINIT = 0x0040;
constexpr UINT GHND = GMEM_MOVEABLE | GMEM_ZEROINIT;
HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes);
// Null for a dead handle.
LPVOID GlobalLock(HGLOBAL memory);
BOOL GlobalUnlock(HGLOBAL memory);
SIZE_T GlobalSize(HGLOBAL memory);
// Null when freed, else the handle.
HGLOBAL GlobalFree(HGLOBAL memory);
namespace KVTPlatform {
// Global blocks allocated and not yet freed (tests look for leaks).
std::size_t LiveGlobalBlocks();
} // namespace KVTPlatform

constexpr int CCHDEVICENAME = 32;
constexpr int CCHFORMNAME = 32;

struct DEVMODEW {
    WCHAR dmDeviceName[CCHDEVICENAME];
    WORD dmSpecVersion;
    WORD dmDriverVersion;
    WORD dmSize;
    WORD dmDriverExtra;
    DWORD dmFields;
    SHORT dmOrientation;
    SHORT dmPaperSize;
    SHORT dmPaperLength; // tenths of a millimetre
    SHORT dmPaperWidth;
    SHORT dmScale;
    SHORT dmCopies;
    SHORT dmDefaultSource;
    SHORT dmPrintQuality;
    SHORT dmColor;
    SHORT dmDuplex;
    SHORT dmYResolution;
    SHORT dmTTOption;
    SHORT dmCollate;
    WCHAR dmFormName[CCHFORMNAME];
};
using LPDEVMODEW = DEVMODEW*;

constexpr DWORD DM_ORIENTATION = 0x00000001;
constexpr DWORD DM_PAPERSIZE = 0x00000002;
constexpr DWORD DM_PAPERLENGTH = 0x00000004;
constexpr DWORD DM_PAPERWIDTH = 0x00000008;
constexpr DWORD DM_COPIES = 0x00000100;
constexpr DWORD DM_COLLATE = 0x00008000;
constexpr SHORT DMORIENT_PORTRAIT = 1;
constexpr SHORT DMORIENT_LANDSCAPE = 2;
constexpr SHORT DMCOLLATE_FALSE = 0;
constexpr SHORT DMCOLLATE_TRUE = 1;
constexpr SHORT DMPAPER_LETTER = 1;
constexpr SHORT DMPAPER_LEGAL = 5;
constexpr SHORT DMPAPER_A3 = 8;
constexpr SHORT DMPAPER_A4 = 9;

// Offsets in characters from the start of the block.
struct DEVNAMES {
    WORD wDriverOffset;
    WORD wDeviceOffset;
    WORD wOutputOffset;
    WORD wDefault;
};

struct PRINTER_INFO_2W {
    LPWSTR pServerName, pPrinterName, pShareName, pPortName, pDriverName, pComment, pLocation;
    DEVMODEW* pDevMode;
    LPWSTR pSepFile, pPrintProcessor, pDatatype, pParameters;
    void* pSecurityDescriptor;
    DWORD Attributes, Priority, DefaultPriority, StartTime, UntilTime, Status, cJobs, AveragePPM;
};
struct PRINTER_INFO_4W {
    LPWSTR pPrinterName, pServerName;
    DWORD Attributes;
};
constexpr DWORD PRINTER_ENUM_LOCAL = 0x00000002;
constexpr DWORD PRINTER_ENUM_CONNECTIONS = 0x00000004;
constexpr DWORD PRINTER_ATTRIBUTE_NETWORK = 0x00000010;

// Level 2 or 4; the strings follow the records in `buffer`. FALSE with
// ERROR_INSUFFICIENT_BUFFER and `needed` when it is too small.
BOOL EnumPrintersW(DWORD flags, LPWSTR name, DWORD level, LPBYTE buffer, DWORD bytes, DWORD* needed, DWORD* returned);
BOOL OpenPrinterW(LPCWSTR name, HANDLE* printer, void* defaults);
BOOL ClosePrinter(HANDLE printer);
// Level 2 only, laid out as EnumPrintersW lays it out.
BOOL GetPrinterW(HANDLE printer, DWORD level, LPBYTE buffer, DWORD bytes, DWORD* needed);

constexpr DWORD DM_OUT_BUFFER = 2;
constexpr DWORD DM_IN_BUFFER = 8;
constexpr LONG IDOK_DOCUMENT = 1;
// Mode 0: the DEVMODE's size. DM_OUT_BUFFER writes the printer's default,
// merged with `in`'s fields under DM_IN_BUFFER. A negative answer fails.
LONG DocumentPropertiesW(HWND window, HANDLE printer, LPCWSTR device, DEVMODEW* out, const DEVMODEW* in, DWORD mode);

constexpr WORD DC_PAPERS = 2;
constexpr WORD DC_PAPERSIZE = 3;
constexpr WORD DC_PAPERNAMES = 16;
constexpr WORD DC_ORIENTATION = 17;
// DC_PAPERNAMES: 64 characters a name; DC_PAPERSIZE: POINTs in tenths of
// a millimetre; DC_PAPERS: WORDs; DC_ORIENTATION: 90 or 0. A null output
// asks for the count, which a printer may answer as it was configured
// (also -1).
int DeviceCapabilitiesW(LPCWSTR device, LPCWSTR port, WORD capability, LPWSTR output, const DEVMODEW* devMode);

// "windows"/"device": "<name>,<driver>,<port>" of the default printer;
// "devices"/<name>: "<driver>,<port>". Answers the characters copied.
DWORD GetProfileStringW(LPCWSTR app, LPCWSTR key, LPCWSTR fallback, LPWSTR out, DWORD units);

// The printer's driver or "WINSPOOL" as the driver; a null DEVMODE takes
// the printer's default. Pages are the DEVMODE's paper in its orientation;
// device coordinates start at the printable corner.
HDC CreateDCW(LPCWSTR driver, LPCWSTR device, LPCWSTR port, const DEVMODEW* devMode);
// The same metrics; no document can start on it.
HDC CreateICW(LPCWSTR driver, LPCWSTR device, LPCWSTR port, const DEVMODEW* devMode);
// Another paper or orientation from the next page on; null between a
// StartPage and its EndPage, or for a DC that is no printer's.
HDC ResetDCW(HDC dc, const DEVMODEW* devMode);

namespace KVTPlatform {

struct PrinterPaper {
    std::wstring name; // up to 64 characters
    LONG width = 0, height = 0; // tenths of a millimetre; 0 x 0 unknown
    WORD id = 0;
};

struct PrinterSetup {
    std::wstring name, driver = L"Ensemble PDF Driver", port = L"PDF:", server, location, comment;
    DWORD attributes = 0, status = 0;
    int dpi = 300;
    std::vector<PrinterPaper> papers;
    // The counts DeviceCapabilitiesW answers, when they differ from the
    // list's (-1 a failed query); left at -2, the list's own.
    int nameCount = -2, sizeCount = -2, idCount = -2;
    bool landscape = true;
    // Unprintable offsets in printer pixels (each side).
    LONG offsetX = 75, offsetY = 75;
    // Where a document without an output file goes: a file, or a folder
    // that receives "<document name>.pdf" (" (2)", " (3)" ... added rather
    // than overwriting). Empty: the temporary folder.
    std::wstring output;
    bool outputIsFolder = true;
    // What becomes of a file already at an output that is a file.
    OutputExisting outputExisting = OutputExisting::Replace;
    // The default paper of its DEVMODE.
    WORD defaultPaper = DMPAPER_LETTER;
    // StartDocW fails on its DCs.
    bool failStartDoc = false;
};

// The configuration a new process has: "Ensemble PDF" (300 dpi; Letter,
// Legal, A4 and A3; 0.25-inch offsets; landscape), the default printer.
std::vector<PrinterSetup> DefaultPrinterSetup();
// Replaces the printers; the default is `defaultPrinter` (empty: the first).
void ConfigurePrinters(std::vector<PrinterSetup> printers, std::wstring defaultPrinter = {});
// Changes one printer in place; false when there is none of that name.
bool AdjustPrinter(const std::wstring& name, const std::function<void(PrinterSetup&)>& change);
// Lines "StartDocW <printer> <document>", "StartPage", "EndPage",
// "EndDoc", "AbortDoc" of every printer DC since the last clear.
std::vector<std::string> PrintJobLog();
void ClearPrintJobLog();

} // namespace KVTPlatform
