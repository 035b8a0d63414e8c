/*
 * Answers Win32-style questions about locales, time zones and date text from a fixed table, the
 * environment and the C library. A locale id goes through resolveRow to a table row, and the text
 * made for it leaves through deliver, which measures or copies. Clock times become seconds since
 * 1970 for arithmetic and come back through fromSeconds. The fixed zone and the user's locale
 * items are shared state that overrides the system's answers, each behind its own mutex. The
 * environment is read again whenever the user's locale is asked for.
 */
#include "platform/locale/Locale.h"

#include "platform/kernel/Kernel.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <sys/time.h>

namespace {

// One locale the program knows. GetLocaleInfoW cuts `posix` at fixed places, so it must be two
// letters, "_" and two letters. The low ten bits of `id` are the language and the bits above them
// the sublanguage: 2055 is 2 * 1024 + 7, the second form of language 7.
struct LocaleRow {
    const char* posix;    // language_TERRITORY
    LCID id;
    const wchar_t* abbreviation;
    const wchar_t* language;
    bool us;              // U.S. measure and letter paper
    bool commaList;       // "," as list separator, else ";"
    bool twelveHour;
};

// The first row of a language is its default.
constexpr LocaleRow Locales[] = {
    {"ar_SA", 1025, L"ARA", L"Arabic", false, false, true},
    {"ca_ES", 1027, L"CAT", L"Catalan", false, false, false},
    {"zh_TW", 1028, L"CHT", L"Chinese", false, true, true},
    {"zh_CN", 2052, L"CHS", L"Chinese", false, true, false},
    {"zh_HK", 3076, L"ZHH", L"Chinese", false, true, true},
    {"zh_SG", 4100, L"ZHI", L"Chinese", false, true, true},
    {"cs_CZ", 1029, L"CSY", L"Czech", false, false, false},
    {"da_DK", 1030, L"DAN", L"Danish", false, false, false},
    {"de_DE", 1031, L"DEU", L"German", false, false, false},
    {"de_CH", 2055, L"DES", L"German", false, false, false},
    {"de_AT", 3079, L"DEA", L"German", false, false, false},
    {"de_LU", 4103, L"DEL", L"German", false, false, false},
    {"el_GR", 1032, L"ELL", L"Greek", false, false, true},
    {"en_US", 1033, L"ENU", L"English", true, true, true},
    {"en_GB", 2057, L"ENG", L"English", false, true, false},
    {"en_AU", 3081, L"ENA", L"English", false, true, true},
    {"en_CA", 4105, L"ENC", L"English", true, true, true},
    {"en_NZ", 5129, L"ENZ", L"English", false, true, true},
    {"en_IE", 6153, L"ENI", L"English", false, true, false},
    {"en_IN", 16393, L"ENN", L"English", false, true, true},
    {"es_ES", 3082, L"ESN", L"Spanish", false, false, false},
    {"es_MX", 2058, L"ESM", L"Spanish", true, true, true},
    {"et_EE", 1061, L"ETI", L"Estonian", false, false, false},
    {"fi_FI", 1035, L"FIN", L"Finnish", false, false, false},
    {"fr_FR", 1036, L"FRA", L"French", false, false, false},
    {"fr_BE", 2060, L"FRB", L"French", false, false, false},
    {"fr_CA", 3084, L"FRC", L"French", true, false, false},
    {"fr_CH", 4108, L"FRS", L"French", false, false, false},
    {"he_IL", 1037, L"HEB", L"Hebrew", false, true, false},
    {"hu_HU", 1038, L"HUN", L"Hungarian", false, false, false},
    {"it_IT", 1040, L"ITA", L"Italian", false, false, false},
    {"it_CH", 2064, L"ITS", L"Italian", false, false, false},
    {"ja_JP", 1041, L"JPN", L"Japanese", false, true, false},
    {"ko_KR", 1042, L"KOR", L"Korean", false, true, true},
    {"lt_LT", 1063, L"LTH", L"Lithuanian", false, false, false},
    {"lv_LV", 1062, L"LVI", L"Latvian", false, false, false},
    {"nl_NL", 1043, L"NLD", L"Dutch", false, false, false},
    {"nl_BE", 2067, L"NLB", L"Dutch", false, false, false},
    {"nb_NO", 1044, L"NOR", L"Norwegian", false, false, false},
    {"pl_PL", 1045, L"PLK", L"Polish", false, false, false},
    {"pt_BR", 1046, L"PTB", L"Portuguese", false, false, false},
    {"pt_PT", 2070, L"PTG", L"Portuguese", false, false, false},
    {"ro_RO", 1048, L"ROM", L"Romanian", false, false, false},
    {"ru_RU", 1049, L"RUS", L"Russian", false, false, false},
    {"hr_HR", 1050, L"HRV", L"Croatian", false, false, false},
    {"sk_SK", 1051, L"SKY", L"Slovak", false, false, false},
    {"sv_SE", 1053, L"SVE", L"Swedish", false, false, false},
    {"th_TH", 1054, L"THA", L"Thai", false, true, false},
    {"tr_TR", 1055, L"TRK", L"Turkish", false, false, false},
    {"sl_SI", 1060, L"SLV", L"Slovenian", false, false, false},
    {"vi_VN", 1066, L"VIT", L"Vietnamese", false, true, true},
    {"eu_ES", 1069, L"EUQ", L"Basque", false, false, false},
};

// The fallback for an unset, "C" or unknown environment locale, and the system's locale. It must
// stay an id of the table, since resolveRow looks it up there.
constexpr LCID English = 1033;

const LocaleRow* rowOf(LCID id) noexcept
{
    for (const LocaleRow& row : Locales)
        if (row.id == id)
            return &row;
    return nullptr;
}

// The row for a specific locale, or for a bare language (sublanguage 0) its
// default; null for anything else.
const LocaleRow* resolveRow(LCID id) noexcept
{
    // The special ids have no row of their own, so they are replaced by a real id before the
    // lookup.
    if (id == LOCALE_USER_DEFAULT || id == LOCALE_NEUTRAL)
        id = GetUserDefaultLCID();
    else if (id == LOCALE_SYSTEM_DEFAULT || id == LOCALE_INVARIANT)
        id = English;
    // Only a bare language gets a default: 7 finds 1031, the first row whose low ten bits are 7. A
    // full id must match exactly, so 5127 (also language 7) gives null, not the German default.
    if ((id & 0xFC00) == 0) {
        for (const LocaleRow& row : Locales)
            if ((row.id & 0x3FF) == id)
                return &row;
        return nullptr;
    }
    return rowOf(id);
}

// Turns a name such as "de_DE.UTF-8" into a table id. The encoding and modifier are cut off, then
// the full name is tried, then the language alone: "de_BE" has no row and gives 1031, the first
// German one. A language the table lacks gives English.
LCID fromPosixName(const char* value)
{
    std::string name(value);
    name = name.substr(0, name.find_first_of(".@"));
    if (name.empty() || name == "C" || name == "POSIX")
        return English;
    for (const LocaleRow& row : Locales)
        if (name == row.posix)
            return row.id;
    const std::string language = name.substr(0, name.find('_'));
    // Two characters are compared, so the size check keeps a longer code such as "deu" from
    // passing as "de".
    for (const LocaleRow& row : Locales)
        if (std::strncmp(row.posix, language.c_str(), 2) == 0 && language.size() == 2)
            return row.id;
    return English;
}

int failLocale(LONG error)
{
    SetLastError(static_cast<DWORD>(error));
    return 0;
}

// The counterpart of every text answer here: the count includes the terminator, zero `units` asks
// for it, and a buffer that is too short gets nothing. "M/d/yyyy" needs 9 units.
int deliver(const std::wstring& text, LPWSTR out, int units)
{
    const int needed = static_cast<int>(text.size()) + 1;
    if (units == 0)
        return needed;
    if (units < needed)
        return failLocale(ERROR_INSUFFICIENT_BUFFER);
    std::memcpy(out, text.c_str(), static_cast<std::size_t>(needed) * sizeof(wchar_t));
    return needed;
}

// ---- time ----

std::mutex zoneMutex;
// Tells whether `fixedZone` replaces the C library's zone. Both are read and written only under
// `zoneMutex`.
bool zoneFixed = false;
TIME_ZONE_INFORMATION fixedZone{};

// Days from 1970-01-01 to a date of the Gregorian calendar, negative before it. The year is
// counted from March, so a leap day comes last and month lengths follow one formula. The 146097
// days of each 400 years repeat. For 2000-03-01 the era is 5 and the day in it 0: 5 * 146097 -
// 719468 = 11017.
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) noexcept
{
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// The inverse of daysFromCivil: finds the 400-year era, the year in it, then the month counted
// from March. January and February belong to the March year before, hence the final + 1 for them.
void civilFromDays(std::int64_t z, int& y, unsigned& m, unsigned& d) noexcept
{
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2));
}

// `month` must be 1 to 12, as it indexes the table. 2000 is a leap year, 1900 is not.
unsigned daysInMonth(int year, unsigned month) noexcept
{
    static constexpr unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

// The month is tested before daysInMonth uses it as an index, so the order matters. The weekday is
// not checked; GetDateFormatW works it out itself.
bool validTime(const SYSTEMTIME& t) noexcept
{
    return t.wYear >= 1601 && t.wYear <= 30827 && t.wMonth >= 1 && t.wMonth <= 12 && t.wDay >= 1 &&
           t.wDay <= daysInMonth(t.wYear, t.wMonth) && t.wHour < 24 && t.wMinute < 60 && t.wSecond < 60 &&
           t.wMilliseconds < 1000;
}

// Reads the fields as they stand, with no zone applied. Milliseconds are left out, and callers
// pass them to fromSeconds separately.
std::int64_t toSeconds(const SYSTEMTIME& t) noexcept
{
    return daysFromCivil(t.wYear, t.wMonth, t.wDay) * 86400 + t.wHour * 3600 + t.wMinute * 60 + t.wSecond;
}

SYSTEMTIME fromSeconds(std::int64_t s, WORD milliseconds) noexcept
{
    std::int64_t days = s / 86400, rest = s % 86400;
    // Division rounds toward zero, so a time before 1970 borrows a day: -1 becomes day -1 and
    // second 86399, which is 1969-12-31 23:59:59.
    if (rest < 0)
        rest += 86400, --days;
    int y;
    unsigned m, d;
    civilFromDays(days, y, m, d);
    SYSTEMTIME t{};
    t.wYear = static_cast<WORD>(y);
    t.wMonth = static_cast<WORD>(m);
    t.wDay = static_cast<WORD>(d);
    t.wDayOfWeek = static_cast<WORD>(((days % 7) + 11) % 7); // 1970-01-01 was a Thursday
    t.wHour = static_cast<WORD>(rest / 3600);
    t.wMinute = static_cast<WORD>(rest / 60 % 60);
    t.wSecond = static_cast<WORD>(rest % 60);
    t.wMilliseconds = milliseconds;
    return t;
}

// The local clock time of a yearly switch rule in `year`, in seconds.
std::int64_t switchTime(const SYSTEMTIME& rule, int year) noexcept
{
    const unsigned month = rule.wMonth;
    const std::int64_t first = daysFromCivil(year, month, 1);
    const unsigned firstWeekday = static_cast<unsigned>(((first % 7) + 11) % 7);
    // `wDay` is the week of the month, 1 to 5, with 5 meaning the last. The second Sunday of March
    // 2024: the 1st is a Friday, so 1 + 2 + 7 = 10.
    unsigned day = 1 + (rule.wDayOfWeek + 7 - firstWeekday) % 7 + 7 * (rule.wDay - 1u);
    // A month may lack a fifth such weekday. The last Sunday of October 2024 first comes out as 34
    // and steps back to 27.
    while (day > daysInMonth(year, month))
        day -= 7;
    return daysFromCivil(year, month, day) * 86400 + rule.wHour * 3600 + rule.wMinute * 60 + rule.wSecond;
}

// Both switches must be usable before switchTime may index by month or step by week. A zone with
// zeroed dates, such as libraryZone gives, has no rule and counts as standard time throughout.
bool hasRule(const TIME_ZONE_INFORMATION& z) noexcept
{
    return z.StandardDate.wMonth >= 1 && z.StandardDate.wMonth <= 12 && z.DaylightDate.wMonth >= 1 &&
           z.DaylightDate.wMonth <= 12 && z.StandardDate.wDay >= 1 && z.StandardDate.wDay <= 5 &&
           z.DaylightDate.wDay >= 1 && z.DaylightDate.wDay <= 5 && z.StandardDate.wDayOfWeek < 7 &&
           z.DaylightDate.wDayOfWeek < 7;
}

// Whether daylight time holds at UTC second `utc`.
bool daylightAt(const TIME_ZONE_INFORMATION& z, std::int64_t utc) noexcept
{
    if (!hasRule(z))
        return false;
    const int year = fromSeconds(utc, 0).wYear;
    // A switch is given in the clock time that holds just before it, so the start is turned to UTC
    // with the standard bias and the end with the daylight one. With Bias 300, StandardBias 0 and
    // DaylightBias -60, 02:00 means 07:00 UTC at the start and 06:00 UTC at the end.
    const std::int64_t begin = switchTime(z.DaylightDate, year) + (z.Bias + z.StandardBias) * 60LL;
    const std::int64_t end = switchTime(z.StandardDate, year) + (z.Bias + z.DaylightBias) * 60LL;
    // Where daylight time runs over the new year the start comes after the end, and the two outer
    // parts of the year count.
    return begin < end ? utc >= begin && utc < end : utc >= begin || utc < end;
}

// The C library's current zone, as biases only.
TIME_ZONE_INFORMATION libraryZone() noexcept
{
    TIME_ZONE_INFORMATION z{};
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    localtime_r(&now, &parts);
    long standard = parts.tm_gmtoff, daylight = parts.tm_gmtoff;
    for (int month : {0, 6}) { // January and July find both offsets
        // The 15th exists in either month, and -1 leaves it to mktime to decide whether daylight
        // time holds then. A zone without it sets only `standard` here.
        std::tm probe = parts;
        probe.tm_mon = month;
        probe.tm_mday = 15;
        probe.tm_isdst = -1;
        const std::time_t t = std::mktime(&probe);
        std::tm back{};
        localtime_r(&t, &back);
        if (back.tm_isdst > 0)
            daylight = back.tm_gmtoff;
        else
            standard = back.tm_gmtoff;
    }
    // The library counts seconds east of UTC, a bias minutes west. Offsets of -18000 and -14400
    // give Bias 300 and DaylightBias -60.
    z.Bias = static_cast<LONG>(-standard / 60);
    z.DaylightBias = static_cast<LONG>(-(daylight - standard) / 60);
    return z;
}

// Copies the fixed zone under the lock. On false `z` is left untouched, and the caller must turn
// to the C library.
bool currentZone(TIME_ZONE_INFORMATION& z) noexcept
{
    std::lock_guard<std::mutex> hold(zoneMutex);
    if (zoneFixed)
        z = fixedZone;
    return zoneFixed;
}

// ---- formats ----

constexpr const wchar_t* DayNames[] = {L"Sunday", L"Monday", L"Tuesday", L"Wednesday", L"Thursday", L"Friday", L"Saturday"};
constexpr const wchar_t* MonthNames[] = {L"January", L"February", L"March", L"April", L"May", L"June", L"July",
                                         L"August", L"September", L"October", L"November", L"December"};

// `width` is a minimum: 5 at width 2 gives "05", while 12 at width 1 stays "12".
void number(std::wstring& out, unsigned value, int width)
{
    std::wstring digits = std::to_wstring(value);
    while (static_cast<int>(digits.size()) < width)
        digits.insert(digits.begin(), L'0');
    out += digits;
}

// Expands a picture; `date` chooses which letters are fields.
std::wstring expand(const wchar_t* picture, const SYSTEMTIME& t, bool date, DWORD flags)
{
    std::wstring out;
    for (const wchar_t* p = picture; *p;) {
        const wchar_t c = *p;
        // Quoted text is copied as it is, and a doubled quote inside it gives one: "h 'o''clock'"
        // at nine gives "9 o'clock". A quote never closed runs to the end of the picture.
        if (c == L'\'') {
            for (++p; *p; ++p) {
                if (*p == L'\'') {
                    if (p[1] != L'\'')
                        break;
                    ++p;
                }
                out += *p;
            }
            if (*p)
                ++p;
            continue;
        }
        // A field is a run of one letter, and its length picks the form: for May, "M" gives 5,
        // "MM" 05, "MMM" May cut to three letters, "MMMM" the full name.
        int run = 0;
        while (p[run] == c)
            ++run;
        p += run;
        // Midnight and noon both read 12; 13 reads 1.
        const unsigned hour12 = t.wHour % 12 == 0 ? 12 : t.wHour % 12;
        const bool force24 = flags & TIME_FORCE24HOURFORMAT;
        if (date && c == L'd') {
            if (run <= 2)
                number(out, t.wDay, run);
            else
                out += run == 3 ? std::wstring(DayNames[t.wDayOfWeek % 7], 3) : DayNames[t.wDayOfWeek % 7];
        } else if (date && c == L'M') {
            if (run <= 2)
                number(out, t.wMonth, run);
            else
                out += run == 3 ? std::wstring(MonthNames[t.wMonth - 1], 3) : MonthNames[t.wMonth - 1];
        } else if (date && c == L'y') {
            // For 2005, "y" gives 5, "yy" 05 and anything longer 2005.
            if (run <= 2)
                number(out, t.wYear % 100, run == 1 ? 1 : 2);
            else
                number(out, t.wYear, 4);
        } else if (!date && (c == L'h' || c == L'H')) {
            number(out, c == L'H' || force24 ? t.wHour : hour12, run >= 2 ? 2 : 1);
        } else if (!date && c == L'm') {
            number(out, t.wMinute, run >= 2 ? 2 : 1);
        } else if (!date && c == L's') {
            number(out, t.wSecond, run >= 2 ? 2 : 1);
        } else if (!date && c == L't') {
            if (!(flags & TIME_NOTIMEMARKER) && !force24)
                out += run == 1 ? std::wstring(t.wHour < 12 ? L"A" : L"P") : std::wstring(t.wHour < 12 ? L"AM" : L"PM");
        } else {
            // Separators and letters that are no field of this kind are copied, so a time picture
            // keeps its "d" and a date picture its "h".
            out.append(static_cast<std::size_t>(run), c);
        }
    }
    // A dropped marker leaves no trailing blank.
    while (!date && !out.empty() && out.back() == L' ')
        out.pop_back();
    return out;
}

const wchar_t* defaultTimePicture(const LocaleRow& row, DWORD flags) noexcept
{
    if (flags & TIME_NOSECONDS)
        return row.twelveHour ? L"h:mm tt" : L"HH:mm";
    return row.twelveHour ? L"h:mm:ss tt" : L"HH:mm:ss";
}

} // namespace

namespace {

// The first of the variables that is set, as the C library reads a category.
LCID localeOfCategory(const char* category) noexcept
{
    // LC_ALL overrides the category, and LANG serves when neither is set. An empty value counts as
    // unset.
    for (const char* variable : {"LC_ALL", category, "LANG"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && value[0] != '\0')
            return fromPosixName(value);
    }
    return English;
}

} // namespace

LCID GetUserDefaultLCID() noexcept { return localeOfCategory("LC_MESSAGES"); }

// Every id of the table fits the 16 bits of a LANGID.
LANGID GetUserDefaultLangID() noexcept { return static_cast<LANGID>(GetUserDefaultLCID()); }

LCID GetSystemDefaultLCID() noexcept { return English; }

LANGID GetSystemDefaultLangID() noexcept { return static_cast<LANGID>(English); }

BOOL IsValidLocale(LCID locale, DWORD flags) noexcept
{
    if (flags != LCID_INSTALLED && flags != LCID_SUPPORTED)
        return FALSE;
    // Only a full id of the table is valid here; a bare language such as 9 is not, though
    // resolveRow would give it a default.
    return rowOf(locale) != nullptr ? TRUE : FALSE;
}

namespace {

// Texts that replace the table's answers for the user's locale. An entry without text makes the
// query fail, while a missing entry lets GetLocaleInfoW go on to the table.
struct UserItems {
    std::mutex mutex;
    // Null text: the query fails.
    std::map<LCTYPE, std::optional<std::wstring>> items;
};

UserItems& userItems()
{
    // Built at the first use, which C++ makes safe between threads.
    static UserItems held;
    return held;
}

} // namespace

void KVTPlatform::SetUserLocaleItem(LCTYPE item, const wchar_t* text)
{
    UserItems& held = userItems();
    std::lock_guard<std::mutex> lock(held.mutex);
    // The flag is dropped from the key, as GetLocaleInfoW drops it before looking up.
    held.items[item & ~LOCALE_NOUSEROVERRIDE] =
        text != nullptr ? std::optional<std::wstring>(text) : std::nullopt;
}

void KVTPlatform::ClearUserLocaleItems() noexcept
{
    UserItems& held = userItems();
    std::lock_guard<std::mutex> lock(held.mutex);
    held.items.clear();
}

int GetLocaleInfoW(LCID locale, LCTYPE item, LPWSTR out, int units)
{
    if (units < 0 || (units > 0 && out == nullptr))
        return failLocale(ERROR_INVALID_PARAMETER);
    // The user's own items answer for the user's locale, by either name,
    // unless the caller asks for the locale's values.
    if ((locale == LOCALE_USER_DEFAULT || locale == GetUserDefaultLCID()) && !(item & LOCALE_NOUSEROVERRIDE)) {
        std::optional<std::wstring> set;
        bool found = false;
        {
            // The text is copied out and the lock released before it is delivered.
            UserItems& held = userItems();
            std::lock_guard<std::mutex> lock(held.mutex);
            auto at = held.items.find(item & ~LOCALE_NOUSEROVERRIDE);
            if (at != held.items.end()) {
                found = true;
                set = at->second;
            }
        }
        if (found)
            return set ? deliver(*set, out, units) : failLocale(ERROR_INVALID_FLAGS);
    }
    // The user's measure is the measurement category's, not the language's.
    const bool measure = (item & ~LOCALE_NOUSEROVERRIDE) == LOCALE_IMEASURE;
    // Only LOCALE_USER_DEFAULT reads this category. With LANG=en_US and LC_MEASUREMENT=de_DE it
    // answers "0", while the id 1033 asked for directly answers "1".
    const LocaleRow* row = resolveRow(measure && locale == LOCALE_USER_DEFAULT ? localeOfCategory("LC_MEASUREMENT")
                                                                               : locale);
    if (row == nullptr)
        return failLocale(ERROR_INVALID_PARAMETER);
    std::wstring text;
    switch (item & ~LOCALE_NOUSEROVERRIDE) {
    case LOCALE_SABBREVLANGNAME: text = row->abbreviation; break;
    case LOCALE_SENGLANGUAGE: text = row->language; break;
    case LOCALE_SLIST: text = row->commaList ? L"," : L";"; break;
    case LOCALE_IMEASURE: text = row->us ? L"1" : L"0"; break;
    case LOCALE_IPAPERSIZE: text = row->us ? L"1" : L"9"; break;
    // The two halves of `posix`: "pt_BR" gives "pt" here and "BR" for the country.
    case LOCALE_SISO639LANGNAME: text = std::wstring(row->posix, row->posix + 2); break;
    case LOCALE_SISO3166CTRYNAME: text = std::wstring(row->posix + 3, row->posix + 5); break;
    // The same picture for every row, and the one GetDateFormatW uses when it is given none; the
    // two should change together.
    case LOCALE_SSHORTDATE: text = L"M/d/yyyy"; break;
    case LOCALE_STIMEFORMAT: text = defaultTimePicture(*row, 0); break;
    default: return failLocale(ERROR_INVALID_FLAGS);
    }
    return deliver(text, out, units);
}

void GetSystemTime(SYSTEMTIME* out) noexcept
{
    if (out == nullptr)
        return;
    timeval now{};
    gettimeofday(&now, nullptr);
    *out = fromSeconds(now.tv_sec, static_cast<WORD>(now.tv_usec / 1000));
}

void GetLocalTime(SYSTEMTIME* out) noexcept
{
    // A variable of its own, so the time is at hand as the fallback if the conversion fails.
    SYSTEMTIME utc;
    GetSystemTime(&utc);
    if (out != nullptr && !SystemTimeToTzSpecificLocalTime(nullptr, &utc, out))
        *out = utc;
}

DWORD GetTimeZoneInformation(TIME_ZONE_INFORMATION* out) noexcept
{
    if (out == nullptr)
        return TIME_ZONE_ID_INVALID;
    if (!currentZone(*out)) {
        *out = libraryZone();
        const std::time_t now = std::time(nullptr);
        std::tm parts{};
        localtime_r(&now, &parts);
        // libraryZone found the same offset in January and July, so there is no daylight time to
        // tell apart.
        if (out->DaylightBias == 0)
            return TIME_ZONE_ID_UNKNOWN;
        return parts.tm_isdst > 0 ? TIME_ZONE_ID_DAYLIGHT : TIME_ZONE_ID_STANDARD;
    }
    if (!hasRule(*out))
        return TIME_ZONE_ID_UNKNOWN;
    timeval now{};
    gettimeofday(&now, nullptr);
    // A fixed zone is judged by its own rule, not by the C library's view of the present moment.
    return daylightAt(*out, now.tv_sec) ? TIME_ZONE_ID_DAYLIGHT : TIME_ZONE_ID_STANDARD;
}

// The zone comes from the argument, else from SetTimeZone, else from the C library. `utc` is read
// before `local` is written, so one structure may serve as both.
BOOL SystemTimeToTzSpecificLocalTime(const TIME_ZONE_INFORMATION* zone, const SYSTEMTIME* utc, SYSTEMTIME* local) noexcept
{
    if (utc == nullptr || local == nullptr || !validTime(*utc)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::int64_t seconds = toSeconds(*utc);
    TIME_ZONE_INFORMATION z;
    if (zone != nullptr) {
        z = *zone;
    } else if (!currentZone(z)) {
        // The library gives the offset that held at that very moment, so no switch rule is needed.
        const std::time_t t = static_cast<std::time_t>(seconds);
        std::tm parts{};
        if (localtime_r(&t, &parts) == nullptr) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        *local = fromSeconds(seconds + parts.tm_gmtoff, utc->wMilliseconds);
        return TRUE;
    }
    // Local time is UTC less the bias: with Bias 300, 12:00 UTC is 07:00, or 08:00 while a
    // DaylightBias of -60 applies.
    const LONG bias = z.Bias + (daylightAt(z, seconds) ? z.DaylightBias : z.StandardBias);
    *local = fromSeconds(seconds - bias * 60LL, utc->wMilliseconds);
    return TRUE;
}

BOOL TzSpecificLocalTimeToSystemTime(const TIME_ZONE_INFORMATION* zone, const SYSTEMTIME* local, SYSTEMTIME* utc) noexcept
{
    if (utc == nullptr || local == nullptr || !validTime(*local)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::int64_t seconds = toSeconds(*local);
    TIME_ZONE_INFORMATION z;
    if (zone != nullptr) {
        z = *zone;
    } else if (!currentZone(z)) {
        std::tm parts{};
        const std::time_t guess = static_cast<std::time_t>(seconds);
        // Only splits the local clock reading into fields, with no zone applied; mktime then reads
        // those fields as local time and decides about daylight time itself.
        gmtime_r(&guess, &parts);
        parts.tm_isdst = -1;
        const std::time_t t = std::mktime(&parts);
        *utc = fromSeconds(t, local->wMilliseconds);
        return TRUE;
    }
    // Standard time first; daylight when the result falls in daylight time.
    std::int64_t result = seconds + (z.Bias + z.StandardBias) * 60LL;
    // The second test settles the hour that occurs twice in autumn. With Bias 300, DaylightBias
    // -60 and an end at 02:00, the clock time 01:30 is 06:30 UTC as standard time, past the end,
    // but 05:30 UTC as daylight time, before it, so daylight is taken.
    if (daylightAt(z, result) || daylightAt(z, seconds + (z.Bias + z.DaylightBias) * 60LL))
        result = seconds + (z.Bias + z.DaylightBias) * 60LL;
    *utc = fromSeconds(result, local->wMilliseconds);
    return TRUE;
}

int GetDateFormatW(LCID locale, DWORD flags, const SYSTEMTIME* date, LPCWSTR picture, LPWSTR out, int units)
{
    if (units < 0 || (units > 0 && out == nullptr))
        return failLocale(ERROR_INVALID_PARAMETER);
    // DATE_SHORTDATE asks for the default picture, so it may not come with one.
    if ((flags & ~(DATE_SHORTDATE | LOCALE_NOUSEROVERRIDE)) != 0 || (picture != nullptr && (flags & DATE_SHORTDATE)))
        return failLocale(ERROR_INVALID_FLAGS);
    // The locale is only checked: day and month names are the English ones for every row.
    if (resolveRow(locale) == nullptr)
        return failLocale(ERROR_INVALID_PARAMETER);
    SYSTEMTIME t;
    if (date == nullptr)
        GetLocalTime(&t);
    else if (!validTime(*date))
        return failLocale(ERROR_INVALID_PARAMETER);
    else
        t = *date;
    // A caller's weekday may be unset or wrong, so it is worked out from the date.
    t.wDayOfWeek = fromSeconds(toSeconds(t), 0).wDayOfWeek;
    return deliver(expand(picture ? picture : L"M/d/yyyy", t, true, flags), out, units);
}

int GetTimeFormatW(LCID locale, DWORD flags, const SYSTEMTIME* time, LPCWSTR picture, LPWSTR out, int units)
{
    if (units < 0 || (units > 0 && out == nullptr))
        return failLocale(ERROR_INVALID_PARAMETER);
    const DWORD known = TIME_NOMINUTESORSECONDS | TIME_NOSECONDS | TIME_NOTIMEMARKER | TIME_FORCE24HOURFORMAT |
                        LOCALE_NOUSEROVERRIDE;
    if ((flags & ~known) != 0)
        return failLocale(ERROR_INVALID_FLAGS);
    const LocaleRow* row = resolveRow(locale);
    if (row == nullptr)
        return failLocale(ERROR_INVALID_PARAMETER);
    SYSTEMTIME t;
    // The date fields of `time` are not checked, since expand does not read them for a time.
    if (time == nullptr)
        GetLocalTime(&t);
    else if (time->wHour >= 24 || time->wMinute >= 60 || time->wSecond >= 60 || time->wMilliseconds >= 1000)
        return failLocale(ERROR_INVALID_PARAMETER);
    else
        t = *time;
    return deliver(expand(picture ? picture : defaultTimePicture(*row, flags), t, false, flags), out, units);
}

INT SystemTimeToVariantTime(const SYSTEMTIME* time, double* date) noexcept
{
    if (time == nullptr || date == nullptr || time->wYear < 100 || time->wYear > 9999 || time->wMonth < 1 ||
        time->wMonth > 12 || time->wDay < 1 || time->wDay > daysInMonth(time->wYear, time->wMonth) ||
        time->wHour >= 24 || time->wMinute >= 60 || time->wSecond >= 60)
        return FALSE;
    // Counts days from 1899-12-30, the zero of this format: 1900-01-01 at noon gives 2.5.
    const std::int64_t days = daysFromCivil(time->wYear, time->wMonth, time->wDay) - daysFromCivil(1899, 12, 30);
    // The fraction is the time of day and always runs away from zero, so on negative days it is
    // subtracted: 1899-12-29 at 06:00 gives -1.25. Milliseconds are dropped.
    const double fraction = (time->wHour * 3600 + time->wMinute * 60 + time->wSecond) / 86400.0;
    *date = days < 0 ? static_cast<double>(days) - fraction : static_cast<double>(days) + fraction;
    return TRUE;
}

INT VariantTimeToSystemTime(double date, SYSTEMTIME* time) noexcept
{
    // Written as a negated range so that a NaN is refused too.
    if (time == nullptr || !(date >= -657434.0 && date < 2958466.0))
        return FALSE;
    std::int64_t day = static_cast<std::int64_t>(date); // toward zero
    double fraction = date - static_cast<double>(day);
    // The time of day is the size of the fraction: -1.25 is day -1 at 06:00, not 06:00 before it.
    if (fraction < 0)
        fraction = -fraction;
    std::int64_t seconds = static_cast<std::int64_t>(fraction * 86400.0 + 0.5);
    // Rounding to the nearest second can reach a full day: 0.999999 gives 86400 seconds, which is
    // midnight of the next day. This can also carry the last day into year 10000, which the final
    // check answers with FALSE.
    if (seconds >= 86400) {
        seconds -= 86400;
        ++day;
    }
    *time = fromSeconds((day + daysFromCivil(1899, 12, 30)) * 86400 + seconds, 0);
    return time->wYear >= 100 && time->wYear <= 9999 ? TRUE : FALSE;
}

namespace KVTPlatform {

// Null goes back to the C library's zone. The flag and the zone change under one lock, so
// currentZone never copies a half-written zone.
void SetTimeZone(const TIME_ZONE_INFORMATION* zone) noexcept
{
    std::lock_guard<std::mutex> hold(zoneMutex);
    zoneFixed = zone != nullptr;
    if (zone != nullptr)
        fixedZone = *zone;
}

} // namespace KVTPlatform
