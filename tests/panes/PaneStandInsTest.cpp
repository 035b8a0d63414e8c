#include "platform/browser/Browser.h"

#include "tests/platform/support/ScratchFolder.h"
#include "tests/support/PaneStandIns.h"
#include "tests/support/WebBrowserClass.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace {

std::string classIdText(const CLSID& clsid)
{
    // StringFromGUID2 writes 38 characters and a terminator, which fit in 40. Skipping the first
    // and stopping at 37 leaves the 36 hex digits and hyphens, all ASCII, so narrowing them one by
    // one loses nothing.
    wchar_t text[40] = {};
    StringFromGUID2(clsid, text, 40);
    std::wstring wide(text + 1, text + 37); // without the braces
    return std::string(wide.begin(), wide.end());
}

struct PaneStandInsOnAPage : ::testing::Test {
    KVTTest::WebBrowserClass browserClass;
    KVTTest::ScratchFolder folder;
    KVTComPtr<IWebBrowser2> browser;
    KVTComPtr<IHTMLDocument3> document;

    void SetUp() override
    {
        // SUCCEEDED also accepts S_FALSE, the answer when COM is already initialised on this
        // thread.
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        ASSERT_EQ(KVTTest::RegisterPaneStandIns(), S_OK);
        KVTTest::PaneStandIns().reset();
    }
    void load()
    {
        std::string page = "<html xmlns=\"http://www.w3.org/1999/xhtml\"><body>";
        for (const auto& row : KVTTest::PaneStandInRows)
            page += "<object id=\"" + std::string(row.element, row.element + std::wcslen(row.element)) +
                    "\" classid=\"clsid:" + classIdText(*row.clsid) + "\"/>";
        page += "</body></html>";
        ASSERT_EQ(CoCreateInstance(CLSID_WebBrowser, nullptr, CLSCTX_INPROC_SERVER, IID_IWebBrowser2, browser.outVoid()),
                  S_OK);
        BSTR url = SysAllocString(folder.file("page.htm", page).c_str());
        // The document is read straight after this call with no wait, so the page has to be loaded
        // by the time Navigate returns.
        browser->Navigate(url, nullptr, nullptr, nullptr, nullptr);
        SysFreeString(url);
        KVTComPtr<IDispatch> d;
        browser->get_Document(d.out());
        document = KVTQuery<IHTMLDocument3>(d.get());
        ASSERT_TRUE(document);
    }
    KVTComPtr<IDispatch> object(const wchar_t* id)
    {
        KVTComPtr<IHTMLElement> e;
        BSTR name = SysAllocString(id);
        document->getElementById(name, e.out());
        SysFreeString(name);
        KVTComPtr<IDispatch> out;
        // An element that is not an object element leaves the result empty.
        if (auto o = KVTQuery<IHTMLObjectElement>(e.get()))
            o->get_object(out.out());
        return out;
    }
    void TearDown() override
    {
        // Members are destroyed after TearDown, too late for the live count and CoUninitialize, so
        // the page and browser are let go here by hand.
        document = KVTComPtr<IHTMLDocument3>();
        browser = KVTComPtr<IWebBrowser2>();
        EXPECT_EQ(KVTTest::PaneStandIns().live(), 0);
        KVTTest::UnregisterPaneStandIns();
        KVTTest::PaneStandIns().reset();
        CoUninitialize();
    }
};

// SetViewer through the row's first interface, else its second, as the
// navigation dialog asks; the face used (0: none) and the answer.
template <class First, class Second>
std::pair<int, HRESULT> attach(IDispatch* pane, IDispatch* viewer)
{
    // The first interface that is offered settles the answer, even a failing one: with E_FAIL the
    // result is {1, E_FAIL} and the second is not tried.
    if (auto first = KVTQuery<First>(pane))
        return {1, first->SetViewer(viewer)};
    // With void as Second this branch is dropped at compile time, so no query for void is
    // instantiated.
    if constexpr (!std::is_void_v<Second>)
        if (auto second = KVTQuery<Second>(pane))
            return {2, second->SetViewer(viewer)};
    return {0, S_OK};
}

} // namespace

TEST_F(PaneStandInsOnAPage, EveryRowIsMadeAndAttachesThroughItsFirstInterface)
{
    load();
    EXPECT_EQ(KVTTest::PaneStandIns().live(), 10);
    auto* viewer = reinterpret_cast<IDispatch*>(0x1234);
    using R = std::pair<int, HRESULT>;
    // A braced list is evaluated left to right, so the calls are recorded in this order. It must
    // match the order of PaneStandInRows, from which the expected calls are built.
    const std::vector<R> answers = {
        attach<IOvPageNavigatorCtrl, void>(object(L"PageNavigatorCtrl").get(), viewer),
        attach<ICrossSectionsCtrl, void>(object(L"CrossSectionsCtrl").get(), viewer),
        attach<IEditorMarkupsCtrl, IMarkupsCtrl2>(object(L"MarkupsCtrl").get(), viewer),
        attach<IViewsCtrl, void>(object(L"ViewsCtrl").get(), viewer),
        attach<ILayersCtrl, void>(object(L"LayersCtrl").get(), viewer),
        attach<IModelCtrl, void>(object(L"ModelCtrl").get(), viewer),
        attach<ISectionPropertiesCtrl2, void>(object(L"SectionPropertiesCtrl").get(), viewer),
        attach<IObjectPropertiesCtrl2, void>(object(L"ObjectPropertiesCtrl").get(), viewer),
        attach<IEditorMarkupPropertiesCtrl, IMarkupPropertiesCtrl2>(object(L"MarkupPropertiesCtrl").get(), viewer),
        attach<IAnimationCtrl, void>(object(L"AnimationCtrl").get(), viewer),
    };
    EXPECT_EQ(answers, std::vector<R>(10, R{1, S_OK}));
    std::vector<KVTTest::PaneSetViewer> expected;
    for (const auto& row : KVTTest::PaneStandInRows)
        expected.push_back({row.element, 1, viewer});
    EXPECT_EQ(KVTTest::PaneStandIns().calls(), expected);
}

TEST_F(PaneStandInsOnAPage, BehavioursRefuseInterfacesOrTheViewer)
{
    struct Case {
        KVTTest::PaneBehaviour behaviour;
        int face;
        HRESULT answer;
    };
    const Case cases[] = {
        {{true, true, S_OK}, 1, S_OK},
        {{false, true, S_OK}, 2, S_OK},
        {{false, false, S_OK}, 0, S_OK},
        {{true, true, E_FAIL}, 1, E_FAIL},
        {{false, true, E_ACCESSDENIED}, 2, E_ACCESSDENIED},
    };
    for (const Case& c : cases) {
        // The record must hold exactly this case's call, so the calls of the case before are
        // cleared first.
        KVTTest::PaneStandIns().reset();
        KVTTest::PaneStandIns().behave(L"MarkupsCtrl", c.behaviour);
        load();
        auto* viewer = reinterpret_cast<IDispatch*>(0x99);
        const auto [face, answer] = attach<IEditorMarkupsCtrl, IMarkupsCtrl2>(object(L"MarkupsCtrl").get(), viewer);
        EXPECT_EQ(face, c.face);
        EXPECT_EQ(answer, c.answer);
        const auto calls = KVTTest::PaneStandIns().calls();
        if (c.face == 0)
            EXPECT_TRUE(calls.empty());
        else
            EXPECT_EQ(calls, (std::vector<KVTTest::PaneSetViewer>{{L"MarkupsCtrl", c.face, viewer}}));
        // A row without a second interface refuses everything once its first is refused.
        KVTTest::PaneStandIns().behave(L"ModelCtrl", {false, true, S_OK});
        EXPECT_EQ((attach<IModelCtrl, void>(object(L"ModelCtrl").get(), viewer).first), 0);
        EXPECT_TRUE(KVTQuery<IDispatch>(object(L"ModelCtrl").get()));
    }
}
