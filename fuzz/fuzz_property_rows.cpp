// Bytes as property records (line breaks, trailing blanks, date-like
// values, "_" names and "hidden" categories) through collecting, filtering
// and the markup rows: nothing hidden comes out, and no value shown holds
// a line break or trailing white space.

#include "EnsembleViewer/ui/properties/MarkupPropertiesProcessor.h"
#include "kvt/package/Property.h"
#include "platform/com/ClassRegistry.h"

#include "FuzzBytes.h"

#include <cwctype>
#include <string>
#include <vector>

namespace {

// Draws up to 64 records from the input, gluing each name, value and category together from a
// small table of pieces, and sends them down one chain: collected into a list, filtered, then made
// into markup rows. The list from each stage goes through the same walk, which asks only for
// readable rows of the first and applies the display rules to the other two. COM and the property
// list classes are set up once, before the first record is drawn.
std::wstring TextFrom(FuzzBytes& in)
{
    static const wchar_t* const pieces[] = {L"_",       L"hidden", L"Markup", L"Status", L"Notes",
                                            L"\r",      L"\n",     L" ",      L"\t",     L"a",
                                            L"2006-11-09T14:05:09.000", L"1969-01-01T00:00:00.000Z", L"Question", L""};
    std::wstring text;
    // The first draw sets how many pieces follow, from none to three: draws of 2, 0 and 1 give
    // "_hidden", and a draw of 14 wraps round to "_".
    for (unsigned count = in.next() % 4; count > 0; --count)
        text += pieces[in.next() % (sizeof pieces / sizeof pieces[0])];
    return text;
}

template <class Get>
std::wstring Read(Get get)
{
    std::wstring text;
    OvUiFramework::OvReadText(get, text);
    return text;
}

void CheckShown(IOvPropertyCollection* list, bool filtered)
{
    // A stage that yields no list passes, as there is nothing in it to show.
    if (list == nullptr)
        return;
    LONG count = 0;
    FuzzCheck(SUCCEEDED(list->get_Count(&count)));
    for (LONG at = 1; at <= count; ++at) {
        VARIANT item;
        VariantInit(&item);
        FuzzCheck(SUCCEEDED(OvUiFramework::OvItemAt(list, at, &item)));
        KVTComPtr<IOvPropertyRow> row = OvUiFramework::OvRowOf(item);
        VariantClear(&item);
        FuzzCheck(static_cast<bool>(row));
        const std::wstring name = Read([&](BSTR* t) { return row->get_Name(t); });
        const std::wstring category = Read([&](BSTR* t) { return row->get_Category(t); });
        const std::wstring value = Read([&](BSTR* t) { return row->get_Value(t); });
        // The collected list may still hold hidden rows and raw values, so for it the walk ends
        // with the reads.
        if (!filtered)
            continue;
        FuzzCheck(name.empty() || name[0] != L'_');
        FuzzCheck(category != L"hidden");
        FuzzCheck(value.find_first_of(L"\r\n") == std::wstring::npos);
        FuzzCheck(value.empty() || !std::iswspace(static_cast<wint_t>(value.back())));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Being static, this runs for the first input only; registration is not tried if CoInitialize
    // fails.
    static const bool ready = SUCCEEDED(CoInitialize(nullptr)) && SUCCEEDED(OvRegisterPropertyListStandIns());
    FuzzCheck(ready);
    FuzzBytes in(data, size);
    std::vector<KVTToolkit::KVTProperty> records;
    while (!in.empty() && records.size() < 64) {
        const std::wstring name = TextFrom(in), value = TextFrom(in), category = TextFrom(in);
        records.emplace_back(KVTCore::KVTString(name.c_str()), KVTCore::KVTString(value.c_str()),
                             KVTCore::KVTString(category.c_str()), KVTCore::KVTString(L""), KVTCore::KVTString(L""));
    }
    IOvPropertyCollection* collected = nullptr;
    FuzzCheck(SUCCEEDED(OvUiFramework::collectPropertyRecords(records, &collected)));
    KVTComPtr<IOvPropertyCollection> held(collected);
    // The list is used below through held, which must have its own reference before this one is
    // given back.
    collected->Release();
    CheckShown(held.get(), false);
    KVTComPtr<IOvPropertyCollection> shown = OvUiFramework::filterProperties(held.get());
    CheckShown(shown.get(), true);
    OvUiFramework::MarkupPropertiesProcessor processor;
    KVTComPtr<IOvPropertyCollection> rows = processor.markupRows(shown.get());
    CheckShown(rows.get(), true);
    return 0;
}
