#pragma once
// TEMPORARY until the system print dialog lands in the platform layer.
#include "EnsembleViewer/printing/PrintManager.h"
#include "platform/resources/Resources.h"
constexpr UINT WM_NEXTDLGCTL = 0x0028;
constexpr UINT WM_HELP = 0x0053;
constexpr UINT WM_CTLCOLOREDIT = 0x0133;
constexpr UINT WM_CTLCOLORLISTBOX = 0x0134;
constexpr UINT WM_CTLCOLORSTATIC = 0x0138;
constexpr DWORD PD_RETURNDC = 0x100;
constexpr DWORD PD_ENABLEPRINTHOOK = 0x1000;
constexpr DWORD PD_ENABLEPRINTTEMPLATEHANDLE = 0x10000;
inline BOOL PrintDlgW(PRINTDLGW*) { return FALSE; }
