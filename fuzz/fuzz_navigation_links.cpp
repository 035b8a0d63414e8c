// Bytes as the view and page of a "#view,page" link over 1 to 3 sections
// (the first byte the count; the view's and page's UTF-16 units two bytes
// each, a zero unit ending the view): the parameters the translation gives
// read back, through OvUrlParameters::Parse, as exactly the view and page
// put in, quoted, and nothing else.

#include "fuzz/ControlHarness.h"

#include "EnsembleViewer/shell/SiblingStandIns.h"
#include "EnsembleViewer/shell/UrlParameters.h"
#include "kvt/package/SectionKinds.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

struct Fixture {
    OvCallLog log;
    COvEnsembleViewer* control = nullptr;
    std::vector<std::unique_ptr<RecordingSection>> sections;
    Fixture()
    {
        control = MakeFuzzControlWithResources(L"" OV_MODULE_FOLDER);
        for (int i = 0; i < 3; ++i)
            sections.push_back(std::make_unique<RecordingSection>(log, "s" + std::to_string(i),
                                                                  KVTCore::KVTString(KVTToolkit::KVTLaminaSectionType),
                                                                  i));
    }
};

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Fixture fixture;
    if (size == 0)
        return 0;
    COvEnsembleViewer& control = *fixture.control;
    control.m_sectionsByName.clear();
    control.m_sectionsInOrder.clear();
    const int count = 1 + data[0] % 3;
    for (int i = 0; i < count; ++i) {
        RecordingSection* section = fixture.sections[static_cast<std::size_t>(i)].get();
        control.m_sectionsByName.emplace(KVTCore::KVTString((L"s" + std::to_wstring(i)).c_str()), section);
        control.m_sectionsInOrder.emplace(i, section);
    }
    std::wstring view;
    std::wstring page;
    bool inPage = false;
    for (std::size_t i = 1; i + 1 < size; i += 2) {
        const auto unit = static_cast<wchar_t>(data[i] | (data[i + 1] << 8));
        if (unit == 0 && !inPage) {
            inPage = true;
            continue;
        }
        // The page is what follows the last comma: it holds none.
        if (inPage && unit != L',')
            page.push_back(unit);
        else if (!inPage)
            view.push_back(unit);
    }
    const std::wstring link = L"#" + view + (inPage ? L"," + page : L"");
    KVTBstr url;
    url.attach(SysAllocStringLen(link.data(), static_cast<UINT>(link.size())));
    KVTBstr translated;
    translated.attach(control.TranslateViewFragment(url.get()));
    const std::wstring text = translated.get() != nullptr ? std::wstring(translated.get(), translated.length()) : L"";

    // The link splits at its last comma (a view made without a page may
    // hold one).
    const std::wstring rest = link.substr(1);
    const std::size_t comma = rest.rfind(L',');
    const std::wstring wantedView = comma == std::wstring::npos ? rest : rest.substr(0, comma);
    page = comma == std::wstring::npos ? std::wstring() : rest.substr(comma + 1);
    const bool withPage = !page.empty() && count > 1;
    if (wantedView.empty() && !withPage) {
        Check(text.empty());
        return 0;
    }
    Check(!text.empty() && text[0] == L'?');
    const OvUrlParameters read = OvUrlParameters::Parse(text);
    Check(read.entries().size() == (wantedView.empty() ? 0u : 1u) + (withPage ? 1u : 0u));
    if (!wantedView.empty()) {
        const std::wstring* got = read.find(L"View");
        Check(got != nullptr && *got == L"'" + wantedView + L"'");
    }
    if (withPage) {
        const std::wstring* got = read.find(L"Page");
        Check(got != nullptr && *got == L"'" + page + L"'");
    }
    return 0;
}
