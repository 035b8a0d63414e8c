/*
 * Gathers an object's properties as records, wraps them in COM rows and copies the presentable
 * ones for display. collectProperties() makes the raw collection and filterProperties() the shown
 * one, in which date texts become readable and line breaks go. The date half parses a fixed ISO
 * form and turns it into milliseconds since 1970 for comparing. Allocation failures in the text
 * helpers are thrown; the noexcept functions that call them catch these and return an HRESULT.
 * Pointers handed out through an out parameter carry a reference that the caller must release.
 */
#include "EnsembleViewer/ui/properties/PropertyRoutines.h"

#include "EnsembleViewer/ui/observable/ObservableUtility.h"
#include "kvt/package/Property.h"
#include "kvtcore/Exception.h"
#include "platform/com/ClassRegistry.h"
#include "platform/locale/Locale.h"

#include <array>
#include <cwctype>
#include <vector>

#define KVT_SOURCE_UNIT L"EnsembleViewer/ui/properties/PropertyRoutines"

namespace OvUiFramework {

namespace {

// The decimal number at [at, at + digits), or -1.
int Digits(const wchar_t* text, std::size_t at, std::size_t digits) noexcept
{
    // No bounds are checked, so callers test the length of the text first. "042" gives 42; a sign
    // or a blank gives -1.
    int value = 0;
    for (std::size_t i = at; i < at + digits; ++i) {
        if (text[i] < L'0' || text[i] > L'9')
            return -1;
        value = value * 10 + (text[i] - L'0');
    }
    return value;
}

// Both ends are included. The -1 of Digits() lies below the ranges used here, so one test covers
// non-digits as well.
bool In(int value, int low, int high) noexcept { return value >= low && value <= high; }

std::wstring Text(const KVTCore::KVTString& text)
{
    // The conversion may give null, and a wstring must not be built from that.
    const wchar_t* units = text;
    return units != nullptr ? std::wstring(units, text.unitCount()) : std::wstring();
}

// The records the object framework gathers for an object, in order.
class Records : public ObjectFramework::ObservablePropertiesProvider {
public:
    void add(const KVTToolkit::KVTProperty& property) override { list.push_back(property); }
    std::vector<KVTToolkit::KVTProperty> list;
};

std::vector<KVTToolkit::KVTProperty> Gather(ObjectFramework::Observable* object)
{
    Records records;
    if (object != nullptr)
        ObjectFramework::ObservableUtility().gatherProperties(object, records);
    // The list is a member of a local, not a local itself, so without the move it would be copied.
    return std::move(records.list);
}

// The display form of a value: readable date, no line breaks, no trailing
// white space. A date that cannot be shown readably keeps its text.
std::wstring DisplayValue(const std::wstring& value)
{
    std::wstring shown = value;
    // Texts that merely resemble a date skip this. If formatting fails, formatted is still null,
    // which SysFreeString accepts, and the original text is shown.
    if (isIsoDateTime(value.c_str(), value.size())) {
        BSTR text = OvTextBstr(value), formatted = nullptr;
        if (SUCCEEDED(formatIsoDateTime(text, &formatted)))
            shown = OvBstrText(formatted);
        SysFreeString(text);
        SysFreeString(formatted);
    }
    return OvFlattenText(std::move(shown));
}

} // namespace

std::optional<OvIsoDateTime> parseIsoDateTime(const wchar_t* text, std::size_t length) noexcept
{
    // The three lengths are the three forms taken: "2024-03-05T14:07:09.250" has 23 units, a final
    // Z makes 24 and an offset such as "+05:30" makes 29. The check also covers the fixed
    // positions read below.
    if (text == nullptr || (length != 23 && length != 24 && length != 29))
        return std::nullopt;
    const auto at = [&](std::size_t i, wchar_t unit) { return text[i] == unit; };
    if (!at(4, L'-') || !at(7, L'-') || !at(10, L'T') || !at(13, L':') || !at(16, L':') || !at(19, L'.'))
        return std::nullopt;
    OvIsoDateTime fields;
    fields.year = Digits(text, 0, 4);
    fields.month = Digits(text, 5, 2);
    fields.day = Digits(text, 8, 2);
    fields.hour = Digits(text, 11, 2);
    fields.minute = Digits(text, 14, 2);
    fields.second = Digits(text, 17, 2);
    fields.millisecond = Digits(text, 20, 3);
    // The year needs no more than digits. The day is held to 31 whatever the month, and a second
    // of 60 is refused.
    if (fields.year < 0 || !In(fields.month, 1, 12) || !In(fields.day, 1, 31) || !In(fields.hour, 0, 23) ||
        !In(fields.minute, 0, 59) || !In(fields.second, 0, 59) || !In(fields.millisecond, 0, 999))
        return std::nullopt;
    if (length == 24 && !at(23, L'Z'))
        return std::nullopt;
    if (length == 29) {
        if ((!at(23, L'+') && !at(23, L'-')) || !at(26, L':'))
            return std::nullopt;
        const int hours = Digits(text, 24, 2), minutes = Digits(text, 27, 2);
        if (!In(hours, 0, 23) || !In(minutes, 0, 59))
            return std::nullopt;
        fields.hasOffset = true;
        // Minutes east of UTC: "+05:30" gives 330 and "-05:30" gives -330. The sign applies to
        // hours and minutes together.
        fields.offsetMinutes = (at(23, L'-') ? -1 : 1) * (hours * 60 + minutes);
    }
    // A final Z counts as an offset too, with offsetMinutes left as it was.
    fields.hasOffset = fields.hasOffset || length == 24;
    return fields;
}

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t DaysFromCivil(std::int64_t year, unsigned month, unsigned day) noexcept
{
    // Years are counted from March, so that a leap day comes last: January and February belong to
    // the year before. For 1970-01-01 the year becomes 1969.
    year -= month <= 2 ? 1 : 0;
    // Division rounds toward zero, so negative years are shifted by 399 to round down: -1 gives
    // era -1, not 0. That keeps yoe between 0 and 399.
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(year - era * 400);
    // The day within the March year: March counts as month 0, January as 10. 1970-01-01 gives (153
    // * 10 + 2) / 5 = 306, plus 1 - 1.
    const unsigned doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // For 1970-01-01 era is 4, yoe 369 and doe 135080; 4 * 146097 + 135080 is 719468, so the
    // result is 0. 2000-03-01 gives 730485 - 719468 = 11017.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

std::int64_t Milliseconds(int year, int month, int day, int hour, int minute, int second, int millisecond) noexcept
{
    // The day number is 64 bits wide, which carries the hours, minutes and their product along.
    // 1970-01-02 at 00:00:01.500 gives 1440 * 60000 + 1500 = 86401500.
    return ((DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 24 + hour) * 60 +
            minute) * 60000 +
           second * 1000 + millisecond;
}

// The UTC instant of a valid text in milliseconds since 1970.
std::optional<std::int64_t> Instant(const wchar_t* text, std::size_t length,
                                    const TIME_ZONE_INFORMATION* given = nullptr) noexcept
{
    const std::optional<OvIsoDateTime> f = parseIsoDateTime(text, length);
    if (!f)
        return std::nullopt;
    // The offset is what local time is ahead of UTC, so it is subtracted: 12:00 at +05:30 is 06:30
    // UTC.
    if (f->hasOffset)
        return Milliseconds(f->year, f->month, f->day, f->hour, f->minute, f->second, f->millisecond) -
               std::int64_t(f->offsetMinutes) * 60000;
    SYSTEMTIME local{}, utc{};
    // The milliseconds are not put into the structure; they are added from the parsed fields after
    // the conversion.
    local.wYear = static_cast<WORD>(f->year);
    local.wMonth = static_cast<WORD>(f->month);
    local.wDay = static_cast<WORD>(f->day);
    local.wHour = static_cast<WORD>(f->hour);
    local.wMinute = static_cast<WORD>(f->minute);
    local.wSecond = static_cast<WORD>(f->second);
    // Without a zone the clock time counts as UTC.
    TIME_ZONE_INFORMATION zone{};
    // A zone passed in replaces the machine's, so a caller converting many texts can fetch it
    // once.
    if (given != nullptr)
        zone = *given;
    else if (GetTimeZoneInformation(&zone) == TIME_ZONE_ID_INVALID)
        zone = TIME_ZONE_INFORMATION{};
    // The conversion can refuse the fields, as for a year before 1601, which SYSTEMTIME does not
    // cover. They are then counted as UTC, so a parsed text still gets an instant.
    if (!TzSpecificLocalTimeToSystemTime(&zone, &local, &utc))
        return Milliseconds(f->year, f->month, f->day, f->hour, f->minute, f->second, f->millisecond);
    return Milliseconds(utc.wYear, utc.wMonth, utc.wDay, utc.wHour, utc.wMinute, utc.wSecond, f->millisecond);
}

} // namespace

int compareIsoDateTime(const wchar_t* a, std::size_t aLength, const wchar_t* b, std::size_t bLength) noexcept
{
    // Compares moments, not spellings: 12:00 at +02:00 and 10:00Z on the same day give 0. Texts
    // without an offset are read in the machine's zone.
    return compareIsoInstants(Instant(a, aLength), Instant(b, bLength));
}

std::optional<std::int64_t> isoDateTimeInstant(const wchar_t* text, std::size_t length,
                                               const TIME_ZONE_INFORMATION* zone) noexcept
{
    return Instant(text, length, zone);
}

int compareIsoInstants(const std::optional<std::int64_t>& left, const std::optional<std::int64_t>& right) noexcept
{
    // An unreadable date sorts after a readable one, and two unreadable ones are equal, so a list
    // with bad dates still has a consistent order.
    if (!left || !right)
        return left ? -1 : (right ? 1 : 0);
    return *left < *right ? -1 : (*left > *right ? 1 : 0);
}

std::wstring OvStringText(const KVTCore::KVTString& text)
{
    // Text held as ASCII is widened unit by unit; other text is copied as wide units, with null
    // taken as empty.
    if (text.isFixedASCII()) {
        const char* ascii = text.asciiText();
        return std::wstring(ascii, ascii + text.unitCount());
    }
    const wchar_t* units = text;
    return units != nullptr ? std::wstring(units, text.unitCount()) : std::wstring();
}

std::wstring OvFlattenText(std::wstring text)
{
    // Each unit is replaced by itself, so a CR LF pair leaves two blanks. "a\r\nb\n" becomes "a",
    // two blanks, "b": the last break turns into a blank and is trimmed below.
    for (wchar_t& unit : text)
        if (unit == L'\r' || unit == L'\n')
            unit = L' ';
    while (!text.empty() && std::iswspace(static_cast<wint_t>(text.back())))
        text.pop_back();
    return text;
}

bool isIsoDateTime(const wchar_t* text, std::size_t length) noexcept
{
    return parseIsoDateTime(text, length).has_value();
}

HRESULT formatIsoDateTime(BSTR text, BSTR* out) noexcept
{
    if (text == nullptr || out == nullptr)
        return E_POINTER;
    *out = nullptr;
    // The fields up to the seconds, as the pattern "%04d-%02d-%02dT%02d:%02d:%02d" reads them.
    const std::size_t length = SysStringLen(text);
    // The length is tested first, since the separators are read by position. Less is asked for
    // than in parseIsoDateTime(): 19 units up to the seconds are enough.
    if (length < 19 || text[4] != L'-' || text[7] != L'-' || text[10] != L'T' || text[13] != L':' ||
        text[16] != L':')
        return E_FAIL;
    SYSTEMTIME utc{};
    const int fields[] = {Digits(text, 0, 4),  Digits(text, 5, 2),  Digits(text, 8, 2),
                          Digits(text, 11, 2), Digits(text, 14, 2), Digits(text, 17, 2)};
    for (int field : fields)
        if (field < 0)
            return E_FAIL;
    // DisplayValue() takes this failure as a reason to show the stored text unchanged.
    if (fields[0] < 1970)
        return E_FAIL;
    utc.wYear = static_cast<WORD>(fields[0]);
    utc.wMonth = static_cast<WORD>(fields[1]);
    utc.wDay = static_cast<WORD>(fields[2]);
    utc.wHour = static_cast<WORD>(fields[3]);
    utc.wMinute = static_cast<WORD>(fields[4]);
    utc.wSecond = static_cast<WORD>(fields[5]);
    TIME_ZONE_INFORMATION zone{};
    SYSTEMTIME local{};
    // The fields are taken as UTC and converted to the machine's zone. Both are kept, because the
    // text shows both.
    if (GetTimeZoneInformation(&zone) == TIME_ZONE_ID_INVALID || !SystemTimeToTzSpecificLocalTime(&zone, &utc, &local))
        return E_FAIL;
    std::array<wchar_t, 128> part{};
    std::wstring shown;
    const auto date = [&](const SYSTEMTIME& when) {
        // The count returned includes the terminating null, so 1 means an empty text and 0 a
        // failure. The null also ends what is appended from the reused buffer.
        if (GetDateFormatW(LOCALE_USER_DEFAULT, 0, &when, L"M/d/yyyy", part.data(), static_cast<int>(part.size())) <= 1)
            return false;
        shown += part.data();
        return true;
    };
    const auto time = [&](const SYSTEMTIME& when, const wchar_t* picture) {
        if (GetTimeFormatW(LOCALE_USER_DEFAULT, 0, &when, picture, part.data(), static_cast<int>(part.size())) <= 1)
            return false;
        shown += part.data();
        return true;
    };
    try {
        if (!date(local))
            return E_FAIL;
        shown += L"  ";
        if (!time(local, L"h:mm:ss tt"))
            return E_FAIL;
        shown += L"  (";
        // The GMT date is added just when the day differs. In an English locale nine hours ahead,
        // 2024-01-15T20:30:05 shows as 1/16/2024  5:30:05 AM  (1/15/2024  20:30:05 GMT); one hour
        // ahead, the second date is left out.
        if (utc.wDay != local.wDay) {
            if (!date(utc))
                return E_FAIL;
            shown += L"  ";
        }
        if (!time(utc, L"HH:mm:ss"))
            return E_FAIL;
        shown += L" GMT)";
    } catch (...) {
        // Appending can throw, and an exception leaving a noexcept function would end the program.
        return E_OUTOFMEMORY;
    }
    *out = SysAllocStringLen(shown.data(), static_cast<UINT>(shown.size()));
    return *out != nullptr ? S_OK : E_OUTOFMEMORY;
}

namespace {

// Creates an in-process COM object, so COM must be initialized on the calling thread. The
// reference from CoCreateInstance is given back once held has its own; failure gives a null
// pointer.
template <class I>
KVTComPtr<I> CreateHostObject(REFCLSID clsid) noexcept
{
    I* made = nullptr;
    if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, I::InterfaceId, reinterpret_cast<void**>(&made))) ||
        made == nullptr)
        return {};
    KVTComPtr<I> held(made);
    made->Release();
    return held;
}

} // namespace

KVTComPtr<IOvPropertyCollection> OvNewPropertyCollection() noexcept
{
    KVTComPtr<IOvPropertyCollection> held = CreateHostObject<IOvPropertyCollection>(CLSID_OvPropertyCollection);
    // A collection that cannot be initialized is not handed out, so callers need to test for null
    // alone.
    if (!held || FAILED(held->Initialize(-1)))
        return {};
    return held;
}

KVTComPtr<IOvPropertyRow> OvNewPropertyRow() noexcept
{
    return CreateHostObject<IOvPropertyRow>(CLSID_OvPropertyRow);
}

HRESULT OvItemAt(IOvPropertyCollection* list, LONG at, VARIANT* item) noexcept
{
    if (list == nullptr)
        return E_POINTER;
    VARIANT index;
    VariantInit(&index);
    // Item() takes its index as a VARIANT. The loops over these collections count from 1 to the
    // count, both included.
    index.vt = VT_I4;
    index.lVal = at;
    return list->Item(index, item);
}

KVTComPtr<IOvPropertyRow> OvRowOf(const VARIANT& item) noexcept
{
    // Both kinds are read through punkVal: the members share storage and IDispatch derives from
    // IUnknown. A by-reference variant has another vt and is refused.
    if ((item.vt != VT_DISPATCH && item.vt != VT_UNKNOWN) || item.punkVal == nullptr)
        return {};
    IOvPropertyRow* row = nullptr;
    if (FAILED(item.punkVal->QueryInterface(IID_IOvPropertyRow, reinterpret_cast<void**>(&row))) || row == nullptr)
        return {};
    KVTComPtr<IOvPropertyRow> held(row);
    row->Release();
    return held;
}

// One routine for all the text setters, chosen by member pointer. The setter receives a temporary
// BSTR that stays ours to free. Running out of memory throws from OvTextBstr() and is not returned
// as an HRESULT.
HRESULT OvPutText(IOvPropertyRow* row, HRESULT (IOvPropertyRow::*put)(BSTR), const std::wstring& text,
                  bool nullWhenEmpty)
{
    BSTR copy = OvTextBstr(text, nullWhenEmpty);
    const HRESULT hr = (row->*put)(copy);
    SysFreeString(copy);
    return hr;
}

BSTR OvTextBstr(const std::wstring& text, bool nullWhenEmpty)
{
    // With nullWhenEmpty an empty text becomes a null BSTR, otherwise a BSTR of length 0. Null is
    // thus a valid result in that case, while after the allocation below it means that memory ran
    // out.
    if (nullWhenEmpty && text.empty())
        return nullptr;
    BSTR copy = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    if (copy == nullptr)
        KVT_THROW(KVTMemoryException, L"E_OUTOFMEMORY", "OvTextBstr");
    return copy;
}

// The stored length is used, so null units inside the text are kept.
std::wstring OvBstrText(BSTR text) { return text != nullptr ? std::wstring(text, SysStringLen(text)) : std::wstring(); }

HRESULT OvAddPropertyRow(IOvPropertyCollection* list, const std::wstring& name, const std::wstring& value,
                         const std::wstring& key) noexcept
{
    try {
        KVTComPtr<IOvPropertyRow> row = OvNewPropertyRow();
        // A null list gives the same code as a row that cannot be made.
        if (list == nullptr || !row)
            return E_OUTOFMEMORY;
        HRESULT hr = OvPutText(row.get(), &IOvPropertyRow::put_Name, name);
        if (SUCCEEDED(hr))
            hr = OvPutText(row.get(), &IOvPropertyRow::put_Value, value);
        // The row is added after both texts are set, so a failed setter leaves the list unchanged.
        if (SUCCEEDED(hr)) {
            BSTR keyText = OvTextBstr(key);
            hr = list->Add(row.get(), keyText);
            SysFreeString(keyText);
        }
        return hr;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

HRESULT collectPropertyRecords(std::vector<KVTToolkit::KVTProperty>& records, IOvPropertyCollection** out) noexcept
{
    if (out == nullptr)
        return E_POINTER;
    *out = nullptr;
    try {
        KVTComPtr<IOvPropertyCollection> list = OvNewPropertyCollection();
        if (!list)
            return E_FAIL;
        for (KVTToolkit::KVTProperty& record : records) {
            KVTComPtr<IOvPropertyRow> row = OvNewPropertyRow();
            if (!row)
                return E_OUTOFMEMORY;
            VARIANT byRef;
            VariantInit(&byRef);
            byRef.vt = VT_BYREF;
            // The row receives the address of the record, not a copy. In collectProperties() the
            // records are a local that goes on return, while the rows live on, so a row must not
            // rely on that address later.
            byRef.byref = &record;
            HRESULT hr = row->Initialize(byRef);
            if (SUCCEEDED(hr)) {
                // The key is the category alone, so records of one category come with the same
                // key.
                BSTR key = OvTextBstr(Text(record.category()));
                hr = list->Add(row.get(), key);
                SysFreeString(key);
            }
            // One failing row fails the whole call; *out is still null and the rows made so far go
            // with the list.
            if (FAILED(hr))
                return hr;
        }
        *out = list.get();
        (*out)->AddRef();
        return S_OK;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

HRESULT collectProperties(ObjectFramework::Observable* object, IOvPropertyCollection** out) noexcept
{
    try {
        // A null object gives no records, and the result is then an empty collection with S_OK,
        // not a failure.
        std::vector<KVTToolkit::KVTProperty> records = Gather(object);
        return collectPropertyRecords(records, out);
    } catch (...) {
        if (out != nullptr)
            *out = nullptr;
        return E_OUTOFMEMORY;
    }
}

KVTComPtr<IOvPropertyCollection> filterProperties(IOvPropertyCollection* source, const OvPropertyRename& rename)
{
    if (source == nullptr)
        return {};
    KVTComPtr<IOvPropertyCollection> shown = OvNewPropertyCollection();
    if (!shown)
        return {};
    LONG count = 0;
    // From here on a failure ends the loop but keeps the rows copied so far, unlike markupRows(),
    // which returns null. The result is null just without a source or a new collection.
    if (FAILED(source->get_Count(&count)))
        return shown;
    for (LONG at = 1; at <= count; ++at) {
        KVTVariant item;
        std::wstring key, name, value, category, type, units;
        if (FAILED(OvItemAt(source, at, &item)) || FAILED(OvReadText([&](BSTR* t) { return source->Key(at, t); }, key)))
            break;
        KVTComPtr<IOvPropertyRow> row = OvRowOf(item);
        if (!row)
            break;
        if (FAILED(OvReadText([&](BSTR* t) { return row->get_Name(t); }, name)) ||
            FAILED(OvReadText([&](BSTR* t) { return row->get_Value(t); }, value)))
            break;
        // Names that begin with an underscore and the category "hidden" are left out of the
        // display. Such rows are skipped and do not end the loop.
        if (!name.empty() && name[0] == L'_')
            continue;
        if (FAILED(OvReadText([&](BSTR* t) { return row->get_Category(t); }, category)))
            break;
        if (category == L"hidden")
            continue;
        if (FAILED(OvReadText([&](BSTR* t) { return row->get_Type(t); }, type)) ||
            FAILED(OvReadText([&](BSTR* t) { return row->get_Units(t); }, units)))
            break;
        // Renaming comes after the underscore test, so that test sees the original name. The key
        // keeps the source's text whatever the new name is.
        if (rename)
            rename(name);
        // A new row is filled, so the source keeps its own names and raw values.
        KVTComPtr<IOvPropertyRow> copy = OvNewPropertyRow();
        if (!copy || FAILED(OvPutText(copy.get(), &IOvPropertyRow::put_Category, category)) ||
            FAILED(OvPutText(copy.get(), &IOvPropertyRow::put_Name, name)) ||
            FAILED(OvPutText(copy.get(), &IOvPropertyRow::put_Type, type)) ||
            FAILED(OvPutText(copy.get(), &IOvPropertyRow::put_Units, units)) ||
            FAILED(OvPutText(copy.get(), &IOvPropertyRow::put_Value, DisplayValue(value), true)))
            break;
        BSTR keyText = OvTextBstr(key);
        const HRESULT added = shown->Add(copy.get(), keyText);
        SysFreeString(keyText);
        if (FAILED(added))
            break;
    }
    return shown;
}

void filterProperties(IOvPropertyCollection* source, IOvPropertyCollection** out)
{
    if (out == nullptr)
        return;
    *out = nullptr;
    KVTComPtr<IOvPropertyCollection> shown = filterProperties(source, OvPropertyRename{});
    // shown releases its reference on return, so the caller's pointer needs one of its own.
    // Without a collection *out stays null.
    if (shown) {
        *out = shown.get();
        (*out)->AddRef();
    }
}

bool isMarkup(ObjectFramework::Observable* object)
{
    if (object == nullptr)
        return false;
    static const std::array<const wchar_t*, 6> plainNames{L"Status",   L"Author", L"Created",
                                                          L"Modified", L"Label",  L"History"};
    static const std::array<const wchar_t*, 3> hiddenNames{L"_Name", L"_Version", L"_view"};
    // One record of category "Markup" settles the matter. Without one, known names are counted in
    // the raw records, where the hidden ones are still present.
    int counted = 0;
    for (const KVTToolkit::KVTProperty& record : Gather(object)) {
        const std::wstring category = Text(record.category()), name = Text(record.name());
        if (category == L"Markup")
            return true;
        const auto among = [&](const auto& names) {
            for (const wchar_t* candidate : names)
                if (name == candidate)
                    return true;
            return false;
        };
        if ((category.empty() && among(plainNames)) || (category == L"hidden" && among(hiddenNames)))
            ++counted;
    }
    // At least five matches are needed. Status, Author, Created and Modified without a category
    // make 4, which is not enough; a hidden "_Name" makes it 5. Records are counted, so a repeated
    // name counts again.
    return counted > 4;
}

} // namespace OvUiFramework
