#pragma once

// Numbers of the locale resource module's resources that printing uses:
// its preview's template, controls, strings and bitmaps.

#include <cstdint>

namespace OvRes {

// Strings.
inline constexpr std::uint16_t StrProductCaption = 261;
inline constexpr std::uint16_t StrMillimetres = 20003;
inline constexpr std::uint16_t StrInches = 20004;
inline constexpr std::uint16_t StrSettingsWarning = 20005;
inline constexpr std::uint16_t StrPageCounter = 20116;   // two integers
inline constexpr std::uint16_t StrPageCount = 20117;     // one integer
inline constexpr std::uint16_t StrSinglePage = 20118;

// The print dialog's template, whose preview controls the preview uses.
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

// Bitmaps: six busy frames, the stop and the load button.
inline constexpr std::uint16_t BmpBusyFirst = 20060;
inline constexpr std::uint16_t BmpStop = 20066;
inline constexpr std::uint16_t BmpLoad = 20067;

} // namespace OvRes
