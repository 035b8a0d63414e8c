// Bytes as date-time texts under a zone from the bytes: the test accepts
// only the three lengths with every field in range, the display never
// fails but by its codes, and the order is reflexive, antisymmetric and
// transitive over valid and invalid texts alike.

#include "EnsembleViewer/ui/properties/PropertyRoutines.h"
#include "platform/locale/Locale.h"

#include "FuzzBytes.h"

#include <cstdint>
#include <string>

namespace {

// Mostly the units a date-time is made of, so valid texts are common.
std::wstring TextFrom(FuzzBytes& in)
{
    static const wchar_t alphabet[] = L"0123456789-T:.Z+-0129";
    const unsigned choice = in.next() % 4;
    std::size_t length = choice == 0 ? 23 : choice == 1 ? 24 : choice == 2 ? 29 : in.next() % 32;
    std::wstring text(L"2006-11-09T14:05:09.000+05:30");
    text.resize(length, L'0');
    for (std::size_t at = 0; at < length; ++at) {
        const unsigned byte = in.next();
        if (byte < 200)
            continue; // keep the template's unit
        text[at] = byte < 250 ? alphabet[byte % (sizeof alphabet / sizeof alphabet[0] - 1)]
                              : static_cast<wchar_t>(byte);
    }
    return text;
}

int Compare(const std::wstring& a, const std::wstring& b)
{
    return OvUiFramework::compareIsoDateTime(a.data(), a.size(), b.data(), b.size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzBytes in(data, size);
    TIME_ZONE_INFORMATION zone{};
    zone.Bias = static_cast<LONG>(in.next() % 105) * 15 - 780;
    if (in.next() % 2 == 1) {
        zone.DaylightBias = -60;
        zone.DaylightDate = SYSTEMTIME{0, 3, 0, 5, 2, 0, 0, 0};
        zone.StandardDate = SYSTEMTIME{0, 10, 0, 5, 3, 0, 0, 0};
    }
    KVTPlatform::SetTimeZone(&zone);
    const std::wstring texts[3] = {TextFrom(in), TextFrom(in), TextFrom(in)};
    for (const std::wstring& text : texts) {
        const auto fields = OvUiFramework::parseIsoDateTime(text.data(), text.size());
        FuzzCheck(fields.has_value() == OvUiFramework::isIsoDateTime(text.data(), text.size()));
        if (fields) {
            FuzzCheck(text.size() == 23 || text.size() == 24 || text.size() == 29);
            FuzzCheck(fields->month >= 1 && fields->month <= 12 && fields->day >= 1 && fields->day <= 31);
            FuzzCheck(fields->hour <= 23 && fields->minute <= 59 && fields->second <= 59);
            FuzzCheck(fields->millisecond <= 999 && fields->offsetMinutes > -24 * 60 && fields->offsetMinutes < 24 * 60);
        }
        BSTR in16 = SysAllocStringLen(text.data(), static_cast<UINT>(text.size())), shown = nullptr;
        const HRESULT hr = OvUiFramework::formatIsoDateTime(in16, &shown);
        FuzzCheck(SUCCEEDED(hr) ? shown != nullptr && SysStringLen(shown) > 0 : shown == nullptr);
        SysFreeString(shown);
        SysFreeString(in16);
        FuzzCheck(Compare(text, text) == 0);
    }
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            FuzzCheck(Compare(texts[i], texts[j]) == -Compare(texts[j], texts[i]));
            for (int k = 0; k < 3; ++k)
                if (Compare(texts[i], texts[j]) <= 0 && Compare(texts[j], texts[k]) <= 0)
                    FuzzCheck(Compare(texts[i], texts[k]) <= 0);
        }
    KVTPlatform::SetTimeZone(nullptr);
    return 0;
}
