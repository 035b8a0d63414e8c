// Bytes as a view link ("#view,page", UTF-16 units two bytes each, the
// first byte choosing how many sections the control lists) through
// TranslateViewFragment and NavigateToUrl: the translation is empty or
// one of its forms, and the URL service receives it, or the link itself
// when nothing was left.
#include "fuzz/LinkSections.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

bool Quoted(const std::wstring& text, std::size_t from, const wchar_t* key, std::size_t& end)
{
    const std::wstring head = std::wstring(key) + L"='";
    if (text.compare(from, head.size(), head) != 0)
        return false;
    const std::size_t close = text.rfind(L'\'');
    if (close == std::wstring::npos || close < from + head.size())
        return false;
    end = close + 1;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static LinkSections fixture;
    if (size == 0)
        return 0;
    COvEnsembleViewer& control = *fixture.control;
    const int count = data[0] % 4;
    fixture.list(count);
    std::wstring link = L"#";
    for (std::size_t i = 1; i + 1 < size; i += 2)
        link.push_back(static_cast<wchar_t>(data[i] | (data[i + 1] << 8)));

    KVTBstr url;
    url.attach(SysAllocStringLen(link.data(), static_cast<UINT>(link.size())));
    KVTBstr translated;
    translated.attach(control.TranslateViewFragment(url.get()));
    const std::wstring text = translated.get() != nullptr ? std::wstring(translated.get(), translated.length()) : L"";
    if (!text.empty()) {
        std::size_t end = 0;
        const bool view = Quoted(text, 1, L"View", end) || Quoted(text, 1, L"Page", end);
        if (text[0] != L'?' || !view)
            std::abort();
        if (text.find(L"Page='") != std::wstring::npos && count < 2)
            std::abort();
    }

    auto& urls = *static_cast<OvUrlServiceStandIn*>(control.m_urlService);
    urls.navigated.clear();
    if (FAILED(control.NavigateToUrl(url.get())) || urls.navigated.size() != 1)
        std::abort();
    if (urls.navigated[0] != (text.empty() ? link : text))
        std::abort();
    return 0;
}
