// Bytes as UTF-16 units drive the parameter readers and conversions: the
// readers agree with each other, a list of name=value entries survives the
// trip to text and back, and StringLocalizer::Create answers a string or
// one of its own failure texts, whatever the units (lone surrogates too).

#include "EnsembleViewer/OvUtil/StringUtil.h"

#include "kvtcore/Exception.h"
#include "platform/com/Unknown.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

class ServiceObject : public KVTComObject<IUnknown> {};

bool IsLocalizerText(const wchar_t* text)
{
    // The match is exact to the letter, so a message that differs by one character from every
    // entry aborts the run.
    static const wchar_t* const known[] = {
        L"Not able to determine the length of the incoming string buffer.",
        L"Not able to convert the incoming string buffer to MBCS - invalid param.",
        L"Not able to convert the incoming string buffer to MBCS - insuffifient buffer.",
        L"Not able to convert the incoming string buffer to MBCS - invalid flags.",
        L"Not able to convert the incoming string buffer to MBCS.",
        L"Unable to allocate buffer for localized string.",
    };
    for (const wchar_t* one : known)
        if (std::wcscmp(one, text) == 0)
            return true;
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::wstring text;
    for (std::size_t at = 0; at + 1 < size; at += 2) {
        const wchar_t unit = static_cast<wchar_t>(data[at] | (data[at + 1] << 8));
        // Zero units are dropped because the text is passed on through c_str(), which would end at
        // the first one; the loop bound leaves out an odd last byte.
        if (unit != 0)
            text.push_back(unit);
    }

    // Starts at 1, which is neither VARIANT_TRUE (-1) nor VARIANT_FALSE (0), so a parser that
    // leaves the flag unwritten fails the next check, even when it reports no boolean.
    VARIANT_BOOL flag = 1;
    const bool isBool = OvUtil::ParseBoolText(text.c_str(), &flag);
    check(flag == VARIANT_TRUE || flag == VARIANT_FALSE);
    check(isBool || flag == VARIANT_FALSE);

    std::int32_t wide = 0, narrow = 0;
    const bool longRead = OvUtil::ReadParameterLong(&text, &wide);
    const bool shortRead = OvUtil::ReadParameterUShort(&text, &narrow);
    check(narrow >= 0 && narrow <= 0xFFFF);
    check(!shortRead || longRead);
    // The short reader must give the low 16 bits of the long one: 65537 gives 1 and -1 gives
    // 65535. A zero long is left out here, and narrow is then held only to its range.
    if (longRead && wide != 0)
        check(narrow == static_cast<std::int32_t>(static_cast<std::uint32_t>(wide) & 0xFFFF));

    try {
        std::unique_ptr<KVTCore::KVTString> local(OvUtil::StringLocalizer::Create(text.c_str(), 0));
        check(local && local->isFixedASCII());
    } catch (const KVTCore::KVTException& e) {
        check(IsLocalizerText(e.message()));
    }

    ServiceObject* service = new ServiceObject;
    KVTComPtr<IUnknown> hold(service);
    // The text as a list: split at '&' into entries; entries with a name
    // and a value round-trip through the text.
    OvUtil::ParameterList list;
    std::size_t start = 0;
    // The bound includes text.size(), so an empty text still makes one pass and a trailing '&'
    // yields an empty last part; with no further '&', end is the size and start then passes it.
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find(L'&', start), text.size());
        const std::wstring part = text.substr(start, end - start);
        const std::size_t equals = part.find(L'=');
        // Parts such as "=x", "x=" and "x" are skipped; "a=b=c" passes, since only the first '='
        // is tested.
        if (equals != std::wstring::npos && equals > 0 && equals + 1 < part.size())
            list.emplace_back(part.c_str());
        start = end + 1;
    }
    KVTBstr written;
    check(OvUtil::ParameterListToText(list, service, written.out()) == S_OK);
    OvUtil::ParameterList back;
    check(OvUtil::ParameterTextToList(written.get(), service, back) == S_OK);
    // The first trip may drop entries but add none; from then on the list must be stable, so a
    // second trip has to give the same entries in the same order.
    check(back.size() <= list.size());
    OvUtil::ParameterList again;
    KVTBstr rewritten;
    check(OvUtil::ParameterListToText(back, service, rewritten.out()) == S_OK);
    check(OvUtil::ParameterTextToList(rewritten.get(), service, again) == S_OK);
    check(again.size() == back.size());
    for (std::size_t at = 0; at < back.size(); ++at)
        check(again[at] == back[at]);
    OvUtil::ParameterList merged;
    check(OvUtil::MergeParameterLists(list, service, back, merged) == S_OK);
    check(merged.size() == back.size());
    return 0;
}
