#pragma once

// Numbers of the locale resource module's resources: the panes' templates
// with their controls and initial data, keys, menu, icon and strings, and
// printing's templates, controls, strings and bitmaps. `Resources` lists
// every number with its kind, and whether both shipped modules carry it
// now (printing's own strings and dialogs come with printing).

#include <cstdint>

namespace OvRes {

// Strings of the panes.
inline constexpr std::uint16_t StrColumnDescription = 233;
inline constexpr std::uint16_t StrColumnTitle = 234;
inline constexpr std::uint16_t StrColumnNumber = 235;
inline constexpr std::uint16_t StrColumnPaperSize = 236;
inline constexpr std::uint16_t StrColumnLabel = 2034;
inline constexpr std::uint16_t StrEmptyPane = 249;
// The property grid's column headers: category (table view), name, value.
inline constexpr std::uint16_t StrGridCategory = 251;
inline constexpr std::uint16_t StrGridName = 252;
inline constexpr std::uint16_t StrGridValue = 253;
// The inch word, as the content-browser processor writes it.
inline constexpr std::uint16_t StrInches = 20004;

// Strings of printing.
inline constexpr std::uint16_t StrProductCaption = 261;
inline constexpr std::uint16_t StrMillimetres = 20003;
inline constexpr std::uint16_t StrSettingsWarning = 20005;
inline constexpr std::uint16_t StrCancellingJob = 20041;
inline constexpr std::uint16_t StrPrintingSection = 20042;
inline constexpr std::uint16_t StrPrintingOf = 20043;
inline constexpr std::uint16_t StrFinishingJob = 20080;
inline constexpr std::uint16_t StrPageCounter = 20116;   // two integers
inline constexpr std::uint16_t StrPageCount = 20117;     // one integer
inline constexpr std::uint16_t StrSinglePage = 20118;
inline constexpr std::uint16_t StrPrinterStatusFirst = 20119;
inline constexpr std::uint16_t StrPrinterStatusLast = 20146;
inline constexpr std::uint16_t StrPrintFailure = 20124;

// The panes' templates and the controls the code finds in them.
inline constexpr std::uint16_t DlgSheetList = 212;
inline constexpr std::uint16_t CtlSheetList = 199;
inline constexpr std::uint16_t DlgThumbnails = 204;
inline constexpr std::uint16_t CtlThumbnails = 203;
inline constexpr std::uint16_t DlgMarkupProperties = 205;
inline constexpr std::uint16_t DlgObjectProperties = 195;
inline constexpr std::uint16_t DlgSectionProperties = 198;
inline constexpr std::uint16_t CtlPropertyGrid = 197;
inline constexpr std::uint16_t DlgMarkups = 206;
inline constexpr std::uint16_t DlgViews = 913;
inline constexpr std::uint16_t CtlTreeList = 191;
inline constexpr std::uint16_t DlgTextPane = 135;
inline constexpr std::uint16_t CtlTextEdit = 141;
inline constexpr std::uint16_t DlgPageNavigator = 254;

// Keys: the panes' table and the control's (F1, Ctrl+O, Ctrl+P).
inline constexpr std::uint16_t AccPanes = 215;
inline constexpr std::uint16_t AccControl = 216;

// The history text's context menu and its commands.
inline constexpr std::uint16_t MenuHistory = 217;
inline constexpr std::uint16_t CmdCopy = 101;
inline constexpr std::uint16_t CmdSelectAll = 102;

// The header image of the sheet list's label column.
inline constexpr std::uint16_t IcoLabelColumn = 2043;

// Printing's templates and controls.
inline constexpr std::uint16_t DlgPrint = 256;
inline constexpr std::uint16_t CtlPrintWhat = 20007;
inline constexpr std::uint16_t CtlPaper = 20012;
inline constexpr std::uint16_t CtlPreview = 20048;
inline constexpr std::uint16_t CtlFirstPage = 20055;
inline constexpr std::uint16_t CtlPreviousPage = 20056;
inline constexpr std::uint16_t CtlNextPage = 20057;
inline constexpr std::uint16_t CtlLastPage = 20058;
inline constexpr std::uint16_t CtlBusy = 20059;
inline constexpr std::uint16_t CtlStopLoad = 20068;
inline constexpr std::uint16_t CtlLoad = 20069;
inline constexpr std::uint16_t CtlBusyText = 20070;
inline constexpr std::uint16_t CtlDrawingSize = 20072;
inline constexpr std::uint16_t CtlPrintWhatCopy = 20074;
inline constexpr std::uint16_t CtlPaperSize = 20078;
inline constexpr std::uint16_t CtlScale = 20081;
inline constexpr std::uint16_t CtlMiniature = 20113;
inline constexpr std::uint16_t CtlPageCounter = 20116;
inline constexpr std::uint16_t CtlPageCount = 20117;
inline constexpr std::uint16_t DlgPrintProgress = 20040;
inline constexpr std::uint16_t CtlProgressStatus = 20079;
inline constexpr std::uint16_t CtlProgressCancel = 20052;
inline constexpr std::uint16_t DlgInstantPrint = 20108;
// The print dialog's lists, boxes and spins.
inline constexpr std::uint16_t CtlPrinterList = 1139;
inline constexpr std::uint16_t CtlCopies = 1154;
inline constexpr std::uint16_t CtlCopiesSpin = 9999;
inline constexpr std::uint16_t CtlScaleBox = 20008;
inline constexpr std::uint16_t CtlSectionList = 20029;
inline constexpr std::uint16_t CtlScaleSpin = 20035;
inline constexpr std::uint16_t CtlInstantDevices = 20100;
inline constexpr std::uint16_t CtlInstantMedia = 20101;

// Bitmaps: the two orientation pictures, six busy frames, the stop and
// the load button.
inline constexpr std::uint16_t BmpLandscape = 20021;
inline constexpr std::uint16_t BmpPortrait = 20022;
inline constexpr std::uint16_t BmpBusyFirst = 20060;
inline constexpr std::uint16_t BmpBusyLast = 20065;
inline constexpr std::uint16_t BmpStop = 20066;
inline constexpr std::uint16_t BmpLoad = 20067;

// The control's dialogs: the missing-fonts list, the missing-font dialog
// hosting it, and the navigation pane hosting the browser.
inline constexpr std::uint16_t DlgMissingFontsList = 207;
inline constexpr std::uint16_t CtlMissingFontsList = 193;
inline constexpr std::uint16_t DlgMissingFont = 208;
inline constexpr std::uint16_t CtlMissingFontsHost = 194;
inline constexpr std::uint16_t CtlSuppressMissingFont = 202;
inline constexpr std::uint16_t DlgNavigation = 273;
inline constexpr std::uint16_t CtlNavigationBrowser = 272;

enum class Kind { String, Dialog, InitialData, Accelerators, Menu, Icon, Bitmap };

struct Resource {
    Kind kind;
    std::uint16_t id;
    bool shipped; // in every shipped module now
};

// Every number of the module, by kind (status texts 20119 to 20146 as their
// range's ends, the busy frames as theirs).
inline constexpr Resource Resources[] = {
    {Kind::String, StrColumnDescription, true},
    {Kind::String, StrColumnTitle, true},
    {Kind::String, StrColumnNumber, true},
    {Kind::String, StrColumnPaperSize, true},
    {Kind::String, StrColumnLabel, true},
    {Kind::String, StrEmptyPane, true},
    {Kind::String, StrGridName, true},
    {Kind::String, StrGridValue, true},
    {Kind::String, StrGridCategory, true},
    {Kind::String, StrInches, true},
    {Kind::String, StrProductCaption, true},
    {Kind::String, 20001, true},
    {Kind::String, StrMillimetres, true},
    {Kind::String, StrSettingsWarning, true},
    {Kind::String, 20023, true},
    {Kind::String, 20038, true},
    {Kind::String, StrCancellingJob, true},
    {Kind::String, StrPrintingSection, true},
    {Kind::String, StrPrintingOf, true},
    {Kind::String, 20046, true},
    {Kind::String, 20047, true},
    {Kind::String, 20051, true},
    {Kind::String, StrFinishingJob, true},
    {Kind::String, 20114, true},
    {Kind::String, 20115, true},
    {Kind::String, StrPageCounter, true},
    {Kind::String, StrPageCount, true},
    {Kind::String, StrSinglePage, true},
    {Kind::String, StrPrinterStatusFirst, false},
    {Kind::String, StrPrintFailure, true},
    {Kind::String, StrPrinterStatusLast, false},
    {Kind::String, 20160, true},
    {Kind::String, 20161, true},
    {Kind::String, 32821, true},
    {Kind::String, 32824, true},
    {Kind::String, 32832, true},
    {Kind::Dialog, DlgSheetList, true},
    {Kind::Dialog, DlgThumbnails, true},
    {Kind::Dialog, DlgMarkupProperties, true},
    {Kind::Dialog, DlgObjectProperties, true},
    {Kind::Dialog, DlgSectionProperties, true},
    {Kind::Dialog, DlgMarkups, true},
    {Kind::Dialog, DlgViews, true},
    {Kind::Dialog, DlgTextPane, true},
    {Kind::Dialog, DlgPageNavigator, true},
    {Kind::InitialData, DlgSheetList, true},
    {Kind::InitialData, DlgThumbnails, true},
    {Kind::InitialData, DlgMarkupProperties, true},
    {Kind::InitialData, DlgObjectProperties, true},
    {Kind::InitialData, DlgSectionProperties, true},
    {Kind::InitialData, DlgMarkups, true},
    {Kind::InitialData, DlgViews, true},
    {Kind::InitialData, DlgTextPane, true},
    {Kind::InitialData, DlgPageNavigator, true},
    {Kind::Dialog, DlgPrint, true},
    {Kind::Dialog, DlgPrintProgress, true},
    {Kind::Dialog, DlgInstantPrint, true},
    {Kind::Accelerators, AccPanes, true},
    {Kind::Accelerators, AccControl, true},
    {Kind::Menu, MenuHistory, true},
    {Kind::Icon, IcoLabelColumn, true},
    {Kind::Bitmap, BmpLandscape, true},
    {Kind::Bitmap, BmpPortrait, true},
    {Kind::Bitmap, BmpBusyFirst, true},
    {Kind::Bitmap, BmpBusyLast, true},
    {Kind::Bitmap, BmpStop, true},
    {Kind::Bitmap, BmpLoad, true},
    {Kind::Dialog, DlgMissingFontsList, true},
    {Kind::Dialog, DlgMissingFont, true},
    {Kind::Dialog, DlgNavigation, true},
};

// The control each pane template must hold, with its class.
struct PaneControl {
    std::uint16_t dialog;
    std::uint16_t control;
    const wchar_t* className;
};
inline constexpr PaneControl PaneControls[] = {
    {DlgSheetList, CtlSheetList, L"SysListView32"},
    {DlgThumbnails, CtlThumbnails, L"SysListView32"},
    {DlgMarkupProperties, CtlPropertyGrid, L"SysListView32"},
    {DlgObjectProperties, CtlPropertyGrid, L"SysListView32"},
    {DlgSectionProperties, CtlPropertyGrid, L"SysListView32"},
    {DlgMarkups, CtlTreeList, L"SysListView32"},
    {DlgViews, CtlTreeList, L"SysListView32"},
    {DlgTextPane, CtlTextEdit, L"EDIT"},
    {DlgPrintProgress, CtlProgressStatus, L"STATIC"},
    {DlgPrintProgress, CtlProgressCancel, L"BUTTON"},
    {DlgMissingFontsList, CtlMissingFontsList, L"LISTBOX"},
    {DlgMissingFont, CtlMissingFontsHost, L"AtlAxWin"},
    {DlgMissingFont, CtlSuppressMissingFont, L"BUTTON"},
    {DlgNavigation, CtlNavigationBrowser, L"AtlAxWin"},
    {DlgPrint, CtlPrinterList, L"COMBOBOX"},
    {DlgPrint, CtlPaper, L"COMBOBOX"},
    {DlgPrint, CtlPrintWhat, L"COMBOBOX"},
    {DlgPrint, CtlCopies, L"EDIT"},
    {DlgPrint, CtlCopiesSpin, L"msctls_updown32"},
    {DlgPrint, CtlScaleBox, L"EDIT"},
    {DlgPrint, CtlSectionList, L"EDIT"},
    {DlgPrint, CtlScaleSpin, L"msctls_updown32"},
    {DlgInstantPrint, CtlInstantDevices, L"COMBOBOX"},
    {DlgInstantPrint, CtlInstantMedia, L"COMBOBOX"},
};

} // namespace OvRes
