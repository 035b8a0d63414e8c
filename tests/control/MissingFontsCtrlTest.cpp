#include "support/ControlWindow.h"
#include "tests/control/support/ResourceModule.h"
#include "support/DialogFixtures.h"

#include "EnsembleViewer/control/MissingFontsCtrl.h"
#include "EnsembleViewer/shell/commands/ViewerState.h"
#include "platform/ui/ListBox.h"

#include "tests/support/TestViewer.h"

using KVTTest::FontList;
using KVTTest::SectionScript;
using KVTTest::TestViewer;

namespace {

using Module = KVTTest::ResourceModule;

LRESULT Plain(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcW(window, message, wParam, lParam);
}

TEST(MissingFontsCtrl, MessageMap)
{
    ControlEnvironment environment;
    Module resources;
    ASSERT_NE(resources.handle, nullptr);
    WNDCLASSW parentClass{};
    parentClass.lpfnWndProc = &Plain;
    parentClass.lpszClassName = L"MissingFontsParent";
    RegisterClassW(&parentClass);
    HWND parent = CreateWindowExW(0, L"MissingFontsParent", L"", WS_VISIBLE, 0, 0, 300, 200, nullptr, nullptr,
                                  nullptr, nullptr);
    auto* control = KVTComObject<IMissingFontsCtrl>::Create<CMissingFontsCtrl>(resources.handle);
    HWND window = control->Create(parent);
    ASSERT_NE(window, nullptr);
    HWND list = GetDlgItem(window, CMissingFontsCtrl::FontListItem);
    ASSERT_NE(list, nullptr);
    ShowWindow(list, SW_HIDE);

    LRESULT result = 0;
    ASSERT_TRUE(control->ProcessMessage(WM_SIZE, 0, MAKELPARAM(240, 130), result));
    EXPECT_EQ(result, 1);
    RECT rect{};
    GetWindowRect(list, &rect);
    EXPECT_EQ(rect.right - rect.left, 240);
    EXPECT_EQ(rect.bottom - rect.top, 130);
    EXPECT_TRUE(IsWindowVisible(list));
    EXPECT_EQ(CMissingFontsCtrl::ListResizeFlags, SWP_NOMOVE | SWP_NOZORDER | SWP_SHOWWINDOW | SWP_NOOWNERZORDER);

    ASSERT_TRUE(control->ProcessMessage(WM_CONTEXTMENU, 0, 0, result));
    EXPECT_EQ(result, 1);
    ASSERT_TRUE(control->ProcessMessage(WM_SETFOCUS, 0, 0, result));
    EXPECT_EQ(GetFocus(), list);
    EXPECT_FALSE(control->ProcessMessage(WM_PAINT, 0, 0, result)); // the composite control's own map

    ASSERT_TRUE(control->ProcessMessage(WM_CLOSE, 0, 0, result));
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(IsWindow(window));
    EXPECT_EQ(control->window(), nullptr);
    result = 7;
    ASSERT_TRUE(control->ProcessMessage(WM_CLOSE, 0, 0, result));
    EXPECT_EQ(result, 0);

    EXPECT_EQ(control->InterfaceSupportsErrorInfo(IID_IMissingFontsCtrl), S_OK);
    EXPECT_EQ(control->InterfaceSupportsErrorInfo(IID_IDispatch), S_FALSE);
    control->Release();
    DestroyWindow(parent);
}

TEST(MissingFontsCtrl, SetViewerByNumber)
{
    ControlEnvironment environment;
    KVTComPtr<IMissingFontsCtrl> control;
    ASSERT_EQ(CoCreateInstance(CLSID_CMissingFontsCtrl, nullptr, CLSCTX_INPROC_SERVER, IID_IMissingFontsCtrl,
                               control.outVoid()),
              S_OK);
    LPOLESTR name = const_cast<LPOLESTR>(L"setviewer");
    DISPID id = 0;
    EXPECT_EQ(control->GetIDsOfNames(IID_IUnknown, &name, 1, 0, &id), S_OK);
    EXPECT_EQ(id, 100);
    COvEnsembleViewer* viewer = MakeControl();
    VARIANT argument{};
    argument.vt = VT_DISPATCH;
    argument.pdispVal = static_cast<IDispatch*>(viewer);
    DISPPARAMS params{&argument, nullptr, 1, 0};
    EXPECT_EQ(control->Invoke(100, IID_IUnknown, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(static_cast<CMissingFontsCtrl*>(control.get())->viewer(), static_cast<IOvEnsembleViewer*>(viewer));
    control = KVTComPtr<IMissingFontsCtrl>();
    viewer->Release();
}

// ---- the list's rows from the viewer's events ----

// A control shown in a parent window, attached to a test viewer.
struct ListFixture {
    ControlEnvironment environment;
    Module resources;
    HWND parent = nullptr;
    TestViewer* viewer = KVTComObject<IOvEnsembleViewer>::Create<TestViewer>();
    CMissingFontsCtrl* control = nullptr;

    ListFixture()
    {
        WNDCLASSW parentClass{};
        parentClass.lpfnWndProc = &Plain;
        parentClass.lpszClassName = L"MissingFontsParent";
        RegisterClassW(&parentClass);
        parent = CreateWindowExW(0, L"MissingFontsParent", L"", WS_VISIBLE, 0, 0, 300, 200, nullptr, nullptr,
                                 nullptr, nullptr);
        control = KVTComObject<IMissingFontsCtrl>::Create<CMissingFontsCtrl>(resources.handle);
    }
    ~ListFixture()
    {
        control->Release();
        DestroyWindow(parent);
        viewer->Release();
    }
    IDispatch* dispatch() { return static_cast<IDispatch*>(viewer); }
    void show() { ASSERT_NE(control->Create(parent), nullptr); }
    std::vector<std::wstring> rows()
    {
        HWND list = control->GetDlgItem(CMissingFontsCtrl::FontListItem);
        std::vector<std::wstring> out;
        const LRESULT count = SendMessageW(list, LB_GETCOUNT, 0, 0);
        for (LRESULT at = 0; at < count; ++at) {
            wchar_t text[256] = {};
            SendMessageW(list, LB_GETTEXT, static_cast<WPARAM>(at), reinterpret_cast<LPARAM>(text));
            out.emplace_back(text);
        }
        return out;
    }
    // "MISSINGFONTS" with a collection (or, null, with `other` as data);
    // answers what the control answered.
    HRESULT report(FontList* fonts, const VARIANT* other = nullptr)
    {
        KVTVariant state, data;
        state.vt = VT_I4;
        if (fonts != nullptr) {
            data.vt = VT_DISPATCH;
            data.pdispVal = static_cast<IDispatch*>(fonts);
            fonts->AddRef();
        } else if (other != nullptr) {
            VariantCopy(&data, other);
        }
        return fire([&](IOvViewerEvents* sink, BSTR item) { return sink->OnUpdateUiItem(item, state, data); },
                    L"MISSINGFONTS");
    }
    HRESULT beginSection()
    {
        KVTVariant data;
        return fire([&](IOvViewerEvents* sink, BSTR item) { return sink->OnBeginLoadItem(item, data); }, L"SECTION");
    }
    template <class Call>
    HRESULT fire(Call call, const wchar_t* name)
    {
        KVTBstr item(name);
        HRESULT answer = E_UNEXPECTED;
        viewer->events.fanOut([&](IUnknown* sink) { answer = call(static_cast<IOvViewerEvents*>(sink), item); });
        return answer;
    }
};

FontList* Fonts(std::initializer_list<std::tuple<const wchar_t*, const wchar_t*, bool>> items)
{
    auto* list = KVTComObject<IDispatch, IOvCollection>::Create<FontList>();
    for (const auto& [name, value, fails] : items)
        list->add(name, value, fails);
    return list;
}

TEST(MissingFontsList, RowsOfAReport)
{
    struct Case {
        const char* what;
        std::vector<std::tuple<const wchar_t*, const wchar_t*, bool>> items;
        bool collection;
        std::vector<std::wstring> rows;
    };
    const Case cases[] = {
        {"three in index order",
         {{L"Sheetface", L"Bold", false}, {L"Courier", L"", false}, {L"Tahoma", L"Italic", false}},
         true,
         {L"Sheetface    [Bold]", L"Courier    []", L"Tahoma    [Italic]"}},
        {"none", {}, true, {}},
        {"the second fails", {{L"A", L"1", false}, {L"B", L"2", true}, {L"C", L"3", false}}, true, {L"A    [1]"}},
        {"no collection", {}, false, {}},
    };
    for (const Case& c : cases) {
        ListFixture f;
        f.show();
        ASSERT_EQ(f.control->SetViewer(f.dispatch()), S_OK);
        KVTComPtr<FontList> old = KVTComPtr<FontList>::adopt(Fonts({{L"Old", L"x", false}}));
        ASSERT_EQ(f.report(old.get()), S_OK);
        ASSERT_EQ(f.rows().size(), 1u) << c.what;
        KVTComPtr<FontList> fonts = KVTComPtr<FontList>::adopt(Fonts({}));
        for (const auto& [name, value, fails] : c.items)
            fonts->add(name, value, fails);
        KVTVariant number;
        number.vt = VT_I4;
        number.lVal = 3;
        EXPECT_EQ(c.collection ? f.report(fonts.get()) : f.report(nullptr, &number), S_OK) << c.what;
        EXPECT_EQ(f.rows(), c.rows) << c.what;
        EXPECT_EQ(f.control->missingFonts() != nullptr, c.collection) << c.what;
    }
}

TEST(MissingFontsList, AReportBeforeTheWindowShowsWhenItIsMade)
{
    ListFixture f;
    ASSERT_EQ(f.control->SetViewer(f.dispatch()), S_OK);
    KVTComPtr<FontList> fonts = KVTComPtr<FontList>::adopt(Fonts({{L"Sheetface", L"Bold", false}}));
    EXPECT_EQ(f.report(fonts.get()), S_OK);
    f.show();
    EXPECT_EQ(f.rows(), std::vector<std::wstring>{L"Sheetface    [Bold]"});
}

TEST(MissingFontsList, TheCurrentSectionFillsItOnAttaching)
{
    ListFixture f;
    f.show();
    auto* section = KVTComObject<IOvSection>::Create<SectionScript>();
    KVTComPtr<FontList> fonts = KVTComPtr<FontList>::adopt(Fonts({{L"Sheetface", L"Bold", false}}));
    section->setFonts(fonts.get());
    f.viewer->sectionObject = section;
    ASSERT_EQ(f.control->SetViewer(f.dispatch()), S_OK);
    EXPECT_EQ(f.rows(), std::vector<std::wstring>{L"Sheetface    [Bold]"});
    f.viewer->sectionObject = nullptr;
    section->Release();
}

TEST(MissingFontsList, WhileTheViewerClosesItsDocumentNothingChanges)
{
    ListFixture f;
    f.show();
    ASSERT_EQ(f.control->SetViewer(f.dispatch()), S_OK);
    KVTComPtr<FontList> one = KVTComPtr<FontList>::adopt(Fonts({{L"A", L"1", false}}));
    KVTComPtr<FontList> two = KVTComPtr<FontList>::adopt(Fonts({{L"B", L"2", false}, {L"C", L"3", false}}));
    ASSERT_EQ(f.report(one.get()), S_OK);
    f.viewer->state.set(OvViewerAborting);
    EXPECT_EQ(f.report(two.get()), S_FALSE);
    EXPECT_EQ(f.beginSection(), S_FALSE);
    EXPECT_EQ(f.rows(), std::vector<std::wstring>{L"A    [1]"});
    EXPECT_EQ(f.control->missingFonts(), static_cast<IOvCollection*>(one.get()));
    f.viewer->state.clear(OvViewerAborting);
    EXPECT_EQ(f.beginSection(), S_OK);
    EXPECT_TRUE(f.rows().empty());
    EXPECT_EQ(f.control->missingFonts(), nullptr);
}

LRESULT KeyAnswer(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_KEYDOWN)
        return static_cast<LRESULT>(wParam * 1000 + lParam);
    return DefWindowProcW(window, message, wParam, lParam);
}

TEST(MissingFontsList, KeysGoToTheViewersClientWindow)
{
    ListFixture f;
    f.show();
    LRESULT result = 0;
    ASSERT_TRUE(f.control->ProcessMessage(WM_KEYDOWN, 0x41, 7, result));
    EXPECT_EQ(result, 0); // no viewer yet
    ASSERT_EQ(f.control->SetViewer(f.dispatch()), S_OK);
    SetWindowLongPtrW(f.viewer->client, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&KeyAnswer));
    EXPECT_EQ(SendMessageW(f.control->window(), WM_KEYDOWN, 0x41, 7), 0x41 * 1000 + 7);
}

TEST(MissingFontsList, TheViewersUnloadKeepsTheRowsAndEndsTheEvents)
{
    ListFixture f;
    f.show();
    ASSERT_EQ(f.control->SetViewer(f.dispatch()), S_OK);
    KVTComPtr<FontList> one = KVTComPtr<FontList>::adopt(Fonts({{L"A", L"1", false}}));
    ASSERT_EQ(f.report(one.get()), S_OK);
    f.viewer->unload(L"VIEWER");
    EXPECT_EQ(f.control->viewer(), nullptr);
    EXPECT_EQ(f.viewer->events.size(), 0u);
    f.viewer->beginLoad(L"SECTION");
    EXPECT_EQ(f.rows(), std::vector<std::wstring>{L"A    [1]"});
}

TEST(MissingFontsList, AnotherViewerReplacesTheFirst)
{
    ListFixture f;
    f.show();
    auto* second = KVTComObject<IOvEnsembleViewer>::Create<TestViewer>();
    ASSERT_EQ(f.control->SetViewer(f.dispatch()), S_OK);
    ASSERT_EQ(f.control->SetViewer(f.dispatch()), S_OK); // the same: nothing changes
    EXPECT_EQ(f.viewer->events.size(), 1u);
    ASSERT_EQ(f.control->SetViewer(static_cast<IDispatch*>(second)), S_OK);
    EXPECT_EQ(f.viewer->events.size(), 0u);
    EXPECT_EQ(second->events.size(), 1u);
    EXPECT_EQ(f.control->viewer(), static_cast<IOvEnsembleViewer*>(second));
    f.control->SetViewer(nullptr); // keeps the viewer
    EXPECT_EQ(f.control->viewer(), static_cast<IOvEnsembleViewer*>(second));
    f.control->Release();
    f.control = KVTComObject<IMissingFontsCtrl>::Create<CMissingFontsCtrl>(f.resources.handle);
    EXPECT_EQ(second->events.size(), 0u); // the last release unhooks
    second->Release();
}

} // namespace
