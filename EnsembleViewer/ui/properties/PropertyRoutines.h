#pragma once

// What the three property processors share: an object's property records
// as a host property collection, that collection turned into what a pane
// shows (rows named "_..." and rows of category "hidden" left out, dates
// made readable, line breaks flattened), whether an object is a markup, and
// the date-time texts of the package ("yyyy-MM-ddTHH:mm:ss.fff" with
// nothing, "Z" or "+hh:mm" after it).

#include "EnsembleViewer/shell/HostPropertyList.h"
#include "EnsembleViewer/ui/observable/Observable.h"
#include "platform/locale/Locale.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace KVTToolkit {
class KVTProperty;
}

namespace OvUiFramework {

// The fields of a date-time text; the offset in minutes east of UTC.
struct OvIsoDateTime {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
    bool hasOffset = false;
    int offsetMinutes = 0;
};

// The fields when the text is exactly 23, 24 or 29 units with every field
// in range; nothing otherwise.
std::optional<OvIsoDateTime> parseIsoDateTime(const wchar_t* text, std::size_t length) noexcept;
bool isIsoDateTime(const wchar_t* text, std::size_t length) noexcept;
inline bool isIsoDateTime(BSTR text) noexcept { return isIsoDateTime(text, SysStringLen(text)); }

// The order of two date-time texts by their instants: a text with an offset
// (or "Z") is UTC less its full offset, one without is local time under the
// user's zone and its daylight rule. An invalid text sorts after every valid
// one and equal to another invalid one. Answers -1, 0 or 1.
int compareIsoDateTime(const wchar_t* a, std::size_t aLength, const wchar_t* b, std::size_t bLength) noexcept;
// The instant of a valid text in milliseconds since 1970 (UTC), as the
// comparison reads it, under the zone given (null: the user's, read now);
// nothing for an invalid text. Instants compared the same way: nothing
// after every instant and equal to nothing.
std::optional<std::int64_t> isoDateTimeInstant(const wchar_t* text, std::size_t length,
                                               const TIME_ZONE_INFORMATION* zone = nullptr) noexcept;
int compareIsoInstants(const std::optional<std::int64_t>& a, const std::optional<std::int64_t>& b) noexcept;

// The text of a string (either form) as wide units.
std::wstring OvStringText(const KVTCore::KVTString& text);
// A text on one line: every line feed and carriage return a space, trailing
// white space cut.
std::wstring OvFlattenText(std::wstring text);

// The text for display in the user's zone: "M/d/yyyy  h:mm:ss tt  (HH:mm:ss
// GMT)", the UTC date before the UTC time when the days differ. The offset
// of the text is ignored (its fields are UTC). E_POINTER for a null text or
// output, E_FAIL before 1970, for an unreadable text or zone; never throws.
HRESULT formatIsoDateTime(BSTR text, BSTR* out) noexcept;

// The object's property records as a new collection (initialised with -1),
// each row under its category.
HRESULT collectProperties(ObjectFramework::Observable* object, IOvPropertyCollection** out) noexcept;
// The same of records already gathered.
HRESULT collectPropertyRecords(std::vector<KVTToolkit::KVTProperty>& records, IOvPropertyCollection** out) noexcept;

// What a pane shows of the source; `rename` may change a kept row's name.
// Null for a null source; the rows before a failing step stay.
using OvPropertyRename = std::function<void(std::wstring& name)>;
KVTComPtr<IOvPropertyCollection> filterProperties(IOvPropertyCollection* source,
                                                  const OvPropertyRename& rename = {});
void filterProperties(IOvPropertyCollection* source, IOvPropertyCollection** out);

// A record of category "Markup", or more than four records of markup names.
bool isMarkup(ObjectFramework::Observable* object);

// Host objects and their texts, for the processors.
KVTComPtr<IOvPropertyCollection> OvNewPropertyCollection() noexcept;
KVTComPtr<IOvPropertyRow> OvNewPropertyRow() noexcept;
// The 1-based at-th item of a collection (a VARIANT holding its row).
HRESULT OvItemAt(IOvPropertyCollection* list, LONG at, VARIANT* item) noexcept;
// The row interface of a collection's item, or null.
KVTComPtr<IOvPropertyRow> OvRowOf(const VARIANT& item) noexcept;
// A BSTR from text (null for empty when asked); throws on memory.
BSTR OvTextBstr(const std::wstring& text, bool nullWhenEmpty = false);
std::wstring OvBstrText(BSTR text);
// A text read through a getter taking a BSTR out (freed after copying).
template <class Get>
HRESULT OvReadText(Get get, std::wstring& out)
{
    BSTR text = nullptr;
    const HRESULT hr = get(&text);
    out = OvBstrText(text);
    SysFreeString(text);
    return hr;
}
// A text written through a row's setter.
HRESULT OvPutText(IOvPropertyRow* row, HRESULT (IOvPropertyRow::*put)(BSTR), const std::wstring& text,
                  bool nullWhenEmpty = false);
// Adds a row with the texts under the key.
HRESULT OvAddPropertyRow(IOvPropertyCollection* list, const std::wstring& name, const std::wstring& value,
                         const std::wstring& key) noexcept;

} // namespace OvUiFramework
