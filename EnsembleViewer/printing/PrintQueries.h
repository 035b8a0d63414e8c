#pragma once

// Questions the print dialogs and the preview ask about printers and
// papers. Lengths are tenths of a millimetre; lists are allocated here
// (new[]) and freed by the caller (delete[]).

#include "platform/spooler/Spooler.h"

#include <cstdint>

// A DEVNAMES block's names: copied into `buffer`, or with a null buffer
// the length plus one. 0 for a dead handle.
int DevNamesDevice(wchar_t* buffer, HGLOBAL devNames);
int DevNamesPort(wchar_t* buffer, HGLOBAL devNames);
int DevNamesDriver(wchar_t* buffer, HGLOBAL devNames);

struct OvPaperName {
    wchar_t text[64];
};
// The printer's papers (a null DEVMODE handle: the driver's defaults);
// answer the count, 0 without allocating for a count of 0 or -1.
int GetPaperNames(OvPaperName** names, HGLOBAL devMode, const wchar_t* device, const wchar_t* port);
int GetPaperSizes(POINT** sizes, HGLOBAL devMode, const wchar_t* device, const wchar_t* port);
int GetPaperIds(WORD** ids, HGLOBAL devMode, const wchar_t* device, const wchar_t* port);

// An information context with the DEVMODE's orientation and paper merged
// into the driver's; null on failure.
HDC CreatePaperIC(const wchar_t* device, const wchar_t* driver, const DEVMODEW* devMode);
// The physical sheet of that paper in that orientation; (0, 0) without a
// DEVMODE or a context.
SIZE MeasurePaper(const DEVMODEW* devMode, SHORT orientation, SHORT paperId, const wchar_t* device,
                  const wchar_t* driver);
bool GetDevModeMargins(HGLOBAL devMode, const wchar_t* device, const wchar_t* driver, RECT* margins);
// Zero margins for a context without a resolution.
void MarginsFromDC(HDC dc, RECT* margins);
// 1 inches, 2 millimetres (0, 48, 49 and codes above 118 by the locale).
int PaperUnits(int paperId);
// The scale that fits the source on the paper (see the .cpp).
double FitScale(int tolerance, SIZE source, SIZE paper, SIZE sheet, SIZE content);
// Local and connected printers at `level` into a new[] buffer; the count.
int EnumAllPrinters(DWORD level, BYTE** buffer);
// A new[] copy of the open printer's driver name, or null.
wchar_t* GetPrinterDriverName(HANDLE printer);
// The identifier of the printer's paper nearest in size; 0 without papers.
WORD ClosestPaperId(const wchar_t* device, LONG width, LONG height);

// A double as an int, clamped to the int range (NaN: 0).
int OvClampToInt(double value) noexcept;
