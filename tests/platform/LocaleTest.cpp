/*
 * Checks the Windows-style calls for locale, code page, time zone and date formatting against
 * fixed expected answers. Tests about the user's locale first set the environment variables
 * through a scoped object, since the LCID and the measure follow from them; the others name their
 * LCID or zone. The time zone and the user's locale items are process-wide state, so a test that
 * sets one also takes it back, or later tests would see it. Where a failure code matters,
 * GetLastError is read straight after the failing call.
 */
#include "platform/locale/CodePage.h"
#include "platform/locale/Locale.h"
#include "platform/kernel/Kernel.h"
#include "tests/support/EnvironmentSetting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

namespace {

// Sets the locale variables for one case (null: absent), restoring them after.
struct Environment {
    // The parameter for LC_MEASUREMENT comes last and defaults to null so that cases about the
    // LCID can omit it. It is then absent for the case, not inherited from the machine that runs
    // the test.
    Environment(const char* all, const char* messages, const char* lang, const char* measurement = nullptr)
        : all("LC_ALL", all), messages("LC_MESSAGES", messages), measurement("LC_MEASUREMENT", measurement),
          lang("LANG", lang)
    {
    }
    // Each member holds its variable for as long as the Environment lives, so an Environment must
    // be a named local that outlives the calls under test.
    KVTTest::EnvironmentSetting all, messages, measurement, lang;
};

// Folds the count-or-zero result into one string, so a single comparison checks both that the call
// succeeded and what it answered. An answer longer than 63 characters would show as the error
// text.
std::wstring info(LCID locale, LCTYPE item)
{
    wchar_t buffer[64] = {};
    return GetLocaleInfoW(locale, item, buffer, 64) > 0 ? buffer : L"<error>";
}

// The weekday and the milliseconds stay 0. A formatted weekday therefore has to be worked out from
// year, month and day: 7 March 2026 is expected as "Sat" although wDayOfWeek says Sunday.
SYSTEMTIME at(WORD y, WORD m, WORD d, WORD h, WORD min, WORD s = 0)
{
    SYSTEMTIME t{};
    t.wYear = y;
    t.wMonth = m;
    t.wDay = d;
    t.wHour = h;
    t.wMinute = min;
    t.wSecond = s;
    return t;
}

} // namespace

// The user's measure follows LC_ALL, then LC_MEASUREMENT, then LANG, as
// the C library reads the category; LC_MESSAGES says nothing of it.
TEST(Locale, TheMeasureIsTheMeasurementCategorys)
{
    struct Case {
        const char* all;
        const char* messages;
        const char* measurement;
        const char* lang;
        const wchar_t* measure; // "0" metric, "1" U.S.
    } cases[] = {
        {nullptr, nullptr, "de_DE.UTF-8", "en_US.UTF-8", L"0"},
        {nullptr, nullptr, "en_US.UTF-8", "de_DE.UTF-8", L"1"},
        {nullptr, "en_US.UTF-8", nullptr, "de_DE.UTF-8", L"0"},
        {"en_US.UTF-8", nullptr, "de_DE.UTF-8", "de_DE.UTF-8", L"1"},
        {nullptr, nullptr, "", "en_GB.UTF-8", L"0"},
    };
    for (const Case& c : cases) {
        // The variables change from row to row within one process, so the answer must follow their
        // present values; one kept from the first row would fail the second.
        Environment environment(c.all, c.messages, c.lang, c.measurement);
        SCOPED_TRACE(c.measurement ? c.measurement : "(none)");
        EXPECT_EQ(info(LOCALE_USER_DEFAULT, LOCALE_IMEASURE), c.measure);
    }
}

TEST(Locale, UserLocaleFromTheEnvironment)
{
    struct Case {
        const char* all;
        const char* messages;
        const char* lang;
        LCID expected;
    } cases[] = {
        {nullptr, nullptr, "de_AT.UTF-8", 3079}, {nullptr, nullptr, "zh_CN.UTF-8", 2052},
        {"ja_JP", nullptr, "de_AT", 1041},       {nullptr, "fr_CA", "de_AT", 3084},
        {nullptr, nullptr, "xx_YY", 1033},       {nullptr, nullptr, "C", 1033},
        {nullptr, nullptr, nullptr, 1033},       {nullptr, nullptr, "de", 1031},
        {"", "", "sv_SE@euro", 1053},
    };
    // LC_ALL wins over LC_MESSAGES, which wins over LANG: "fr_CA" in LC_MESSAGES beats "de_AT" and
    // gives 3084. Suffixes such as ".UTF-8" or "@euro" do not take part, a bare "de" gives 1031,
    // and an unknown name, "C" or no variable at all falls back to 1033.
    for (const Case& c : cases) {
        Environment environment(c.all, c.messages, c.lang);
        EXPECT_EQ(GetUserDefaultLCID(), c.expected) << (c.lang ? c.lang : "(none)");
    }
}

TEST(Locale, InfoItemsAndErrors)
{
    EXPECT_EQ(info(3079, LOCALE_SABBREVLANGNAME), L"DEA");
    // 3079 is 0x0C07, so the mask leaves 0x07, the language without its country part.
    EXPECT_EQ(info(3079 & 0x3FF, LOCALE_SABBREVLANGNAME), L"DEU") << "a bare language answers its default";
    EXPECT_EQ(info(2052, LOCALE_SABBREVLANGNAME), L"CHS");
    EXPECT_EQ(info(1033, LOCALE_IMEASURE), L"1");
    EXPECT_EQ(info(1031, LOCALE_IMEASURE), L"0");
    EXPECT_EQ(info(1033, LOCALE_IPAPERSIZE), L"1");
    EXPECT_EQ(info(1031, LOCALE_IPAPERSIZE), L"9");
    EXPECT_EQ(info(1033, LOCALE_SLIST), L",");
    EXPECT_EQ(info(1031, LOCALE_SLIST), L";");
    EXPECT_TRUE(IsValidLocale(3079, LCID_SUPPORTED));
    EXPECT_FALSE(IsValidLocale(0x1234, LCID_SUPPORTED));

    wchar_t small[3];
    // With no buffer the call answers the size needed: three letters and the terminator make 4.
    // The buffer of three units is therefore one short and is refused.
    EXPECT_EQ(GetLocaleInfoW(1033, LOCALE_SABBREVLANGNAME, nullptr, 0), 4);
    EXPECT_EQ(GetLocaleInfoW(1033, LOCALE_SABBREVLANGNAME, small, 3), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    // The same short buffer is passed here, yet the error names the bad locale, and below the bad
    // item, instead of the size.
    EXPECT_EQ(GetLocaleInfoW(0x1234, LOCALE_SABBREVLANGNAME, small, 3), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(GetLocaleInfoW(1033, 0x7777, small, 3), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FLAGS));
}

TEST(Locale, CodePagesAreUtf8WithTypedFailures)
{
    EXPECT_EQ(GetACP(), CP_UTF8);
    wchar_t wide[8];
    // Length -1 means terminated text, and the terminator counts: U+00E4, x and the zero make 3.
    // With an explicit length, as in the next call, no terminator is added, so one four-byte
    // sequence gives exactly 2.
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "\xC3\xA4x", -1, wide, 8), 3);
    EXPECT_EQ(wide[0], 0xE4);
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "\xF0\x90\x80\x80", 4, nullptr, 0), 2) << "a surrogate pair";
    struct Case {
        UINT page;
        DWORD flags;
        const char* text;
        int units;
        DWORD error;
    } cases[] = {
        {1252, 0, "a", 8, ERROR_INVALID_PARAMETER},
        {CP_UTF8, 0, "abcdef", 3, ERROR_INSUFFICIENT_BUFFER},
        {CP_UTF8, 0x1, "a", 8, ERROR_INVALID_FLAGS},
        {CP_UTF8, MB_ERR_INVALID_CHARS, "\xC3", 8, ERROR_NO_UNICODE_TRANSLATION},
    };
    for (const Case& c : cases) {
        // Cleared so that the code read below comes from this row's call and not from the row
        // before, since each row breaks a different rule.
        SetLastError(0);
        EXPECT_EQ(MultiByteToWideChar(c.page, c.flags, c.text, -1, wide, c.units), 0);
        EXPECT_EQ(GetLastError(), c.error);
    }
    // Without the strict flag the cut-off sequence that failed above succeeds and becomes one
    // replacement character.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "\xC3", 1, wide, 8), 1);
    EXPECT_EQ(wide[0], 0xFFFD);

    char narrow[8];
    const wchar_t lone[] = {0xD800, 0};
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, L"\u00E4", -1, narrow, 8, nullptr, nullptr), 3);
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, lone, -1, narrow, 8, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
    // UTF-8 can express every character, so a default character or a used-default flag is refused
    // even for plain "a".
    BOOL used = FALSE;
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, L"a", -1, narrow, 8, "?", &used), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

// Each length's first and last code point; noncharacters as they are; a
// surrogate that is not half of a pair is U+FFFD, or fails the strict form.
TEST(Locale, WideToUtf8KeepsNoncharactersAndTellsLoneSurrogates)
{
    struct Case {
        std::wstring units;
        std::string lenient, strict; // strict empty: the strict form fails
    } cases[] = {
        {{0x01, 0x7F}, "\x01\x7F", "\x01\x7F"},
        {{0x80, 0x7FF}, "\xC2\x80\xDF\xBF", "\xC2\x80\xDF\xBF"},
        {{0x800, 0xFFFD}, "\xE0\xA0\x80\xEF\xBF\xBD", "\xE0\xA0\x80\xEF\xBF\xBD"},
        {{0xD800, 0xDC00, 0xDBFF, 0xDFFF}, "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF", "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"},
        {{0xFDD0, 0xFFFF}, "\xEF\xB7\x90\xEF\xBF\xBF", "\xEF\xB7\x90\xEF\xBF\xBF"},
        {{0xD83F, 0xDFFE}, "\xF0\x9F\xBF\xBE", "\xF0\x9F\xBF\xBE"},
        {{0xDC00, 0xD800}, "\xEF\xBF\xBD\xEF\xBF\xBD", ""},
        {{0xD800, 0xD800, 0xDC00}, "\xEF\xBF\xBD\xF0\x90\x80\x80", ""},
        {{L'x', 0xDFFF}, "x\xEF\xBF\xBD", ""},
    };
    // A lone surrogate uses up one unit only. In D800 D800 DC00 the first unit becomes EF BF BD,
    // and the second still pairs with DC00 to give F0 90 80 80.
    for (const Case& c : cases) {
        char narrow[16];
        const int units = static_cast<int>(c.units.size());
        const int lenient = WideCharToMultiByte(CP_UTF8, 0, c.units.data(), units, narrow, sizeof narrow, nullptr, nullptr);
        // The length is explicit, so no terminator is in the result. The clamp keeps a negative
        // return from turning into a huge size, and a failed call compares as empty text.
        EXPECT_EQ(std::string(narrow, static_cast<std::size_t>(std::max(lenient, 0))), c.lenient) << c.lenient;
        SetLastError(0);
        const int strict = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, c.units.data(), units, narrow,
                                               sizeof narrow, nullptr, nullptr);
        EXPECT_EQ(std::string(narrow, static_cast<std::size_t>(std::max(strict, 0))), c.strict) << c.lenient;
        if (c.strict.empty()) {
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION)) << c.lenient;
        }
    }
}

TEST(Locale, FixedZoneWithHalfHourBias)
{
    TIME_ZONE_INFORMATION india{};
    // The bias is the minutes to add to local time to get UTC, so zones east of Greenwich are
    // negative. 20:00 UTC on 31 December becomes 01:30 on 1 January, which carries through day,
    // month and year.
    india.Bias = -330; // +05:30
    KVTPlatform::SetTimeZone(&india);
    TIME_ZONE_INFORMATION got{};
    // The zone has no switch dates, so neither standard nor daylight time can be named.
    EXPECT_EQ(GetTimeZoneInformation(&got), TIME_ZONE_ID_UNKNOWN);
    EXPECT_EQ(got.Bias, -330);
    SYSTEMTIME utc = at(2026, 12, 31, 20, 0), local{};
    ASSERT_TRUE(SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local));
    EXPECT_EQ(local.wYear, 2027);
    EXPECT_EQ(local.wMonth, 1);
    EXPECT_EQ(local.wDay, 1);
    EXPECT_EQ(local.wHour, 1);
    EXPECT_EQ(local.wMinute, 30);
    SYSTEMTIME back{};
    ASSERT_TRUE(TzSpecificLocalTimeToSystemTime(nullptr, &local, &back));
    EXPECT_EQ(back.wDay, 31);
    EXPECT_EQ(back.wHour, 20);
    // Drops the zone set above, which calls given a null zone would otherwise go on using.
    KVTPlatform::SetTimeZone(nullptr);
}

TEST(Locale, DaylightSwitchByYearlyRule)
{
    // Central Europe: daylight from the last Sunday of March 02:00 to the
    // last Sunday of October 03:00.
    TIME_ZONE_INFORMATION europe{};
    europe.Bias = -60;
    // This is added to the standard bias: -60 and -60 make -120, two hours ahead of UTC in summer.
    europe.DaylightBias = -60;
    // Year 0 makes this a yearly rule; then weekday 0 is Sunday and day 5 means the last one of
    // the month. Each switch hour is in the local time in force before it, so 02:00 in March and
    // 03:00 in October both fall at 01:00 UTC, where the cases below change over.
    europe.DaylightDate = SYSTEMTIME{0, 3, 0, 5, 2, 0, 0, 0};
    europe.StandardDate = SYSTEMTIME{0, 10, 0, 5, 3, 0, 0, 0};
    struct Case {
        SYSTEMTIME utc;
        WORD hour;
    } cases[] = {
        {at(2026, 3, 29, 0, 59), 1},  // before the switch (29 March 2026 is its last Sunday)
        {at(2026, 3, 29, 1, 0), 3},   // 02:00 local becomes 03:00
        {at(2026, 7, 1, 12, 0), 14},
        {at(2026, 10, 25, 0, 59), 2}, // still daylight
        {at(2026, 10, 25, 1, 0), 2},  // back to standard: 02:00 again
        {at(2026, 12, 1, 12, 0), 13},
    };
    for (const Case& c : cases) {
        SYSTEMTIME local{};
        ASSERT_TRUE(SystemTimeToTzSpecificLocalTime(&europe, &c.utc, &local));
        EXPECT_EQ(local.wHour, c.hour) << c.utc.wMonth << "/" << c.utc.wDay << " " << c.utc.wHour << ":" << c.utc.wMinute;
    }
    SYSTEMTIME summer = at(2026, 7, 1, 14, 0), utc{};
    ASSERT_TRUE(TzSpecificLocalTimeToSystemTime(&europe, &summer, &utc));
    EXPECT_EQ(utc.wHour, 12);
    SYSTEMTIME invalid = at(2026, 2, 30, 0, 0), out{};
    EXPECT_FALSE(SystemTimeToTzSpecificLocalTime(&europe, &invalid, &out));
}

TEST(Locale, DateAndTimePictures)
{
    const SYSTEMTIME t = at(2026, 3, 7, 15, 4, 9);
    wchar_t out[64];
    struct Case {
        bool date;
        LCID locale;
        DWORD flags;
        const wchar_t* picture;
        const wchar_t* expected;
    } cases[] = {
        {true, 1033, 0, L"M/d/yyyy", L"3/7/2026"},
        {true, 1033, 0, nullptr, L"3/7/2026"},
        {true, 1033, 0, L"dd.MM.yy 'on' ddd, MMMM", L"07.03.26 on Sat, March"},
        {false, 1033, 0, L"h:mm:ss tt", L"3:04:09 PM"},
        {false, 1033, 0, L"HH:mm:ss", L"15:04:09"},
        {false, 1033, 0, nullptr, L"3:04:09 PM"},
        {false, 1031, 0, nullptr, L"15:04:09"},
        {false, 1033, TIME_NOTIMEMARKER, L"h:mm:ss tt", L"3:04:09"},
    };
    // A null picture takes the locale's own format, so 1031 gives a 24-hour time.
    // TIME_NOTIMEMARKER removes the blank before the marker too.
    for (const Case& c : cases) {
        const int n = c.date ? GetDateFormatW(c.locale, c.flags, &t, c.picture, out, 64)
                             : GetTimeFormatW(c.locale, c.flags, &t, c.picture, out, 64);
        EXPECT_GT(n, 0);
        EXPECT_EQ(std::wstring(out), c.expected);
    }
    // A format flag and a picture exclude each other. The second call fails on size: "3/7/2026"
    // needs nine units with its terminator, and four are offered.
    EXPECT_EQ(GetDateFormatW(1033, DATE_SHORTDATE, &t, L"M", out, 64), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FLAGS));
    EXPECT_EQ(GetDateFormatW(1033, 0, &t, L"M/d/yyyy", out, 4), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

TEST(Locale, UserItemsAnswerForTheUsersLocaleByEitherName)
{
    Environment english(nullptr, nullptr, "en_US.UTF-8");
    // With LANG at en_US this is 1033, so the rows reach the same locale once through the
    // LOCALE_USER_DEFAULT alias and once by number.
    const LCID user = GetUserDefaultLCID();
    KVTPlatform::SetUserLocaleItem(LOCALE_SLIST, L"|;");
    struct Case {
        LCID locale;
        LCTYPE item;
        const wchar_t* answer;
    };
    const Case cases[] = {
        {LOCALE_USER_DEFAULT, LOCALE_SLIST, L"|;"},
        {user, LOCALE_SLIST, L"|;"},
        {LOCALE_USER_DEFAULT, LOCALE_SLIST | LOCALE_NOUSEROVERRIDE, L","}, // the locale's own
        {1031, LOCALE_SLIST, L";"},                                         // another locale
        {LOCALE_USER_DEFAULT, LOCALE_IMEASURE, L"1"},                       // items not set
    };
    for (const Case& c : cases)
        EXPECT_EQ(info(c.locale, c.item), c.answer) << c.locale << " " << c.item;
    wchar_t four[4];
    EXPECT_EQ(GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SLIST, four, 4), 3);
    // Setting the item again replaces it. Five units are now needed, so the buffer that held the
    // two-character value is too small.
    KVTPlatform::SetUserLocaleItem(LOCALE_SLIST, L"abcd");
    EXPECT_EQ(GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SLIST, four, 4), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    KVTPlatform::ClearUserLocaleItems();
    EXPECT_EQ(info(LOCALE_USER_DEFAULT, LOCALE_SLIST), L",");
}
