// Bytes as a navigation page read by the browser control: the first bytes
// choose ids to look up and what to do with each element found (class,
// style, click), the rest is the page. Nothing crashes, every id asked is
// found or answered null, clicks are recorded with the values written,
// and the page is drawn in a small window.

#include "FuzzBytes.h"
#include "InputFile.h"

#include "platform/browser/Browser.h"
#include "platform/com/ClassRegistry.h"
#include "platform/gdi/Gdi.h"
#include "platform/kernel/Files.h"

#include <cstdint>
#include <string>

namespace {

struct Setup {
    Setup()
    {
        CoInitialize(nullptr);
        KVTPlatform::RegisterWebBrowser();
        host = CreateWindowExW(0, CAxWindowClass, L"Shell.Explorer", WS_POPUP | WS_VISIBLE, 0, 0, 120, 160, nullptr,
                               nullptr, nullptr, nullptr);
        FuzzCheck(host != nullptr);
    }
    HWND host = nullptr;
};

BSTR text(const std::wstring& s) { return SysAllocStringLen(s.data(), static_cast<UINT>(s.size())); }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Setup setup;
    const std::size_t steps = size > 0 ? data[0] % 8 : 0;
    const std::size_t head = std::min(size, 1 + steps * 3);
    FuzzBytes in(data + 1, head > 0 ? head - 1 : 0);
    const std::string& path = KVTFuzz::WriteInputFile("fuzz_browser_page", data + head, size - head);

    KVTComPtr<IWebBrowser2> browser = KVTPlatform::WebBrowserOf(setup.host);
    FuzzCheck(static_cast<bool>(browser));
    BSTR url = text(KVTPlatform::WidePath(path));
    VARIANT flags{};
    flags.vt = VT_I4;
    flags.lVal = 6;
    FuzzCheck(browser->Navigate(url, &flags, nullptr, nullptr, nullptr) == S_OK);
    SysFreeString(url);
    KVTComPtr<IDispatch> d;
    browser->get_Document(d.out());
    auto document = KVTQuery<IHTMLDocument3>(d.get());
    FuzzCheck(static_cast<bool>(document));

    const std::size_t before = KVTPlatform::PageCommandsOf(browser.get()).size();
    std::size_t clicks = 0;
    for (std::size_t i = 0; i < steps; ++i) {
        const unsigned which = in.next(), action = in.next(), value = in.next();
        // Ids such as the page would carry: one or two letters.
        std::wstring id(1, static_cast<wchar_t>(L'a' + which % 26));
        if (which & 0x80)
            id.push_back(static_cast<wchar_t>(L'a' + (which >> 2) % 26));
        BSTR name = text(id);
        KVTComPtr<IHTMLElement> element;
        FuzzCheck(document->getElementById(name, element.out()) == S_OK);
        SysFreeString(name);
        if (!element)
            continue;
        BSTR got = nullptr;
        FuzzCheck(element->get_id(&got) == S_OK && std::wstring(got, SysStringLen(got)) == id);
        SysFreeString(got);
        switch (action % 4) {
        case 0: {
            BSTR cls = text(value & 1 ? L"XContainerFocus" : L"XContainer");
            element->put_className(cls);
            SysFreeString(cls);
            break;
        }
        case 1: {
            KVTComPtr<IHTMLStyle> style;
            FuzzCheck(element->get_style(style.out()) == S_OK);
            style->put_pixelWidth(static_cast<LONG>(value) - 128);
            LONG back = 0;
            style->get_pixelWidth(&back);
            FuzzCheck(back == static_cast<LONG>(value) - 128);
            break;
        }
        case 2:
            FuzzCheck(element->click() == S_OK);
            ++clicks;
            break;
        default: {
            if (auto object = KVTQuery<IHTMLObjectElement>(element.get())) {
                KVTComPtr<IDispatch> made;
                object->get_object(made.out()); // no class registered here
                FuzzCheck(!made);
            }
            BSTR inner = nullptr;
            element->get_innerText(&inner);
            SysFreeString(inner);
            break;
        }
        }
    }
    FuzzCheck(KVTPlatform::PageCommandsOf(browser.get()).size() == before + clicks);
    UpdateWindow(KVTPlatform::HostedControlWindow(setup.host));
    return 0;
}
