#pragma once

// Locales, time zones and date and time formats. The user's locale comes
// from LC_ALL, LC_MESSAGES or LANG (the first one set) by a table of POSIX
// names ("de_AT" is 3079, "zh_CN" 2052); anything else is 1033. The user's
// measurement system (LOCALE_IMEASURE of LOCALE_USER_DEFAULT) comes from
// LC_ALL, LC_MEASUREMENT or LANG.

#include "platform/Types.h"

using LCTYPE = DWORD;

constexpr LCID LOCALE_NEUTRAL = 0x0000;
constexpr LCID LOCALE_INVARIANT = 0x007F;
constexpr LCID LOCALE_USER_DEFAULT = 0x0400;
constexpr LCID LOCALE_SYSTEM_DEFAULT = 0x0800;

constexpr DWORD LCID_INSTALLED = 0x1;
constexpr DWORD LCID_SUPPORTED = 0x2;

constexpr LCTYPE LOCALE_SABBREVLANGNAME = 0x0003;
constexpr LCTYPE LOCALE_SLIST = 0x000C;
constexpr LCTYPE LOCALE_IMEASURE = 0x000D;        // "0" metric, "1" U.S.
constexpr LCTYPE LOCALE_SENGLANGUAGE = 0x1001;
constexpr LCTYPE LOCALE_IPAPERSIZE = 0x100A;      // "1" letter, "9" A4
constexpr LCTYPE LOCALE_SISO639LANGNAME = 0x0059;
constexpr LCTYPE LOCALE_SISO3166CTRYNAME = 0x005A;
constexpr LCTYPE LOCALE_SSHORTDATE = 0x001F;
constexpr LCTYPE LOCALE_STIMEFORMAT = 0x1003;
constexpr LCTYPE LOCALE_NOUSEROVERRIDE = 0x80000000u;

LCID GetUserDefaultLCID() noexcept;
LANGID GetUserDefaultLangID() noexcept;
LCID GetSystemDefaultLCID() noexcept;
LANGID GetSystemDefaultLangID() noexcept;
BOOL IsValidLocale(LCID locale, DWORD flags) noexcept;
// Units written with the terminator (the size needed when `units` is 0);
// 0 with last error 87 (unknown locale), 122 (buffer too small) or 1004
// (an item or flag not known).
int GetLocaleInfoW(LCID locale, LCTYPE item, LPWSTR out, int units);

struct SYSTEMTIME {
    WORD wYear;
    WORD wMonth;
    WORD wDayOfWeek; // 0 Sunday
    WORD wDay;
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
};

// Bias in minutes: UTC = local + Bias (+ StandardBias or DaylightBias).
// A switch date with wYear 0 is a yearly rule: wDay is the week of the
// month (5 the last), wDayOfWeek the day, wHour:wMinute the local time.
struct TIME_ZONE_INFORMATION {
    LONG Bias;
    WCHAR StandardName[32];
    SYSTEMTIME StandardDate;
    LONG StandardBias;
    WCHAR DaylightName[32];
    SYSTEMTIME DaylightDate;
    LONG DaylightBias;
};

constexpr DWORD TIME_ZONE_ID_UNKNOWN = 0;
constexpr DWORD TIME_ZONE_ID_STANDARD = 1;
constexpr DWORD TIME_ZONE_ID_DAYLIGHT = 2;
constexpr DWORD TIME_ZONE_ID_INVALID = 0xFFFFFFFFu;

void GetSystemTime(SYSTEMTIME* out) noexcept;
void GetLocalTime(SYSTEMTIME* out) noexcept;
// The zone set by a test, else the C library's (its biases; no yearly rule).
DWORD GetTimeZoneInformation(TIME_ZONE_INFORMATION* out) noexcept;
// A null zone is the current one (the C library's own conversion when no
// test zone is set).
BOOL SystemTimeToTzSpecificLocalTime(const TIME_ZONE_INFORMATION* zone, const SYSTEMTIME* utc, SYSTEMTIME* local) noexcept;
BOOL TzSpecificLocalTimeToSystemTime(const TIME_ZONE_INFORMATION* zone, const SYSTEMTIME* local, SYSTEMTIME* utc) noexcept;

constexpr DWORD DATE_SHORTDATE = 0x1;
constexpr DWORD TIME_NOMINUTESORSECONDS = 0x1;
constexpr DWORD TIME_NOSECONDS = 0x2;
constexpr DWORD TIME_NOTIMEMARKER = 0x4;
constexpr DWORD TIME_FORCE24HOURFORMAT = 0x8;

// Pictures d dd ddd dddd M MM MMM MMMM y yy yyyy, and h hh H HH m mm s ss
// t tt, with '...' for literal text (English day and month names). A null
// picture is the locale's: "M/d/yyyy" for dates, "h:mm:ss tt" (12-hour
// locales) or "HH:mm:ss" for times. A null time is now (local).
int GetDateFormatW(LCID locale, DWORD flags, const SYSTEMTIME* date, LPCWSTR picture, LPWSTR out, int units);
int GetTimeFormatW(LCID locale, DWORD flags, const SYSTEMTIME* time, LPCWSTR picture, LPWSTR out, int units);

// Automation dates (days since 1899-12-30; before it the fraction still
// counts forward from the day's start), years 100 to 9999, whole seconds.
INT SystemTimeToVariantTime(const SYSTEMTIME* time, double* date) noexcept;
INT VariantTimeToSystemTime(double date, SYSTEMTIME* time) noexcept;

namespace KVTPlatform {

// A fixed zone for tests (copied); null returns to the C library's.
void SetTimeZone(const TIME_ZONE_INFORMATION* zone) noexcept;

// What GetLocaleInfoW answers for an item of the user's default locale
// (LOCALE_USER_DEFAULT or its id, without LOCALE_NOUSEROVERRIDE), in place
// of the locale's own value: any text (a list separator of several
// characters, say), or a failed query (last error 1004) for null.
// ClearUserLocaleItems forgets every one set.
void SetUserLocaleItem(LCTYPE item, const wchar_t* text);
void ClearUserLocaleItems() noexcept;

} // namespace KVTPlatform
