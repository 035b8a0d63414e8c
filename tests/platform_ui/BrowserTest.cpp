/*
 * Drives a web browser control hosted in a dialog and checks what it records, parses, embeds and
 * draws. Each test gets its own fixture: it registers a small embeddable class, writes a page and
 * a dialog description to a scratch folder, loads the description as a module and takes the
 * browser from the dialog's control. The tests then navigate and inspect ready states, elements,
 * clicks or pixels. The class must be registered before a page naming it is loaded, and a
 * live-object counter shows whether embedded objects were released.
 */
#include "platform/browser/Browser.h"
#include "platform/com/ClassRegistry.h"
#include "platform/gdi/GdiRecord.h"
#include "platform/kernel/Files.h"
#include "platform/kernel/Library.h"
#include "platform/ui/Dialog.h"

#include "tests/platform/support/ScratchFolder.h"
#include "tests/support/PngPixels.h"
#include "tests/support/WebBrowserClass.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

using namespace KVTPlatform;

namespace {

// Must agree with the classid of SectionListCtrl in the page text below. The classid of
// ThumbnailCtrl differs and is not registered by the fixture.
inline constexpr CLSID CLSID_Pane{0x7A3E4530, 0x6D20, 0x4C3B, {0x8E, 0x51, 0, 0, 0, 0, 0x45, 0x30}};
// Not reset between tests, so an object leaked by one test also upsets the counts in those after
// it.
int livePanes = 0;

// A stand-alone object with no behaviour: the IDispatch calls answer E_NOTIMPL, and the tests look
// at its lifetime and whether it can be obtained.
struct Pane final : KVTComObject<IDispatch> {
    Pane() { ++livePanes; }
    ~Pane() override { --livePanes; }
    HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }
};

// Several oddities here are test input: PageNavCell appears twice so that the first must win, its
// style has uneven spacing and a property that is not a pixel size, and two class names end in
// Focus for the drawing test.
constexpr const char* Page =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>Navigation</title></head>\n"
    "<body>\n"
    " <div id=\"TFrame\" class=\"Band\">\n"
    "  <div id=\"TFrameTitleBar\" class=\"PropBarCell\">Content <b>browser</b></div>\n"
    "  <div id=\"TFrameButtonBar\" class=\"PropBarCellImgFocus\"/>\n"
    "  <div id=\"PageListCell\" class=\"XContainer\"><div>\n"
    "   <object id=\"SectionListCtrl\" classid=\"clsid:7A3E4530-6D20-4C3B-8E51-000000004530\"/></div></div>\n"
    "  <div id=\"ThumbnailCell\" class=\"XContainerFocus\">\n"
    "   <object id=\"ThumbnailCtrl\" classid=\"clsid:7A3E45EE-6D20-4C3B-8E51-0000000045EE\"/></div>\n"
    " </div>\n"
    " <span id=\"PageNavCell\" style=\"width: 12px; left:-3px;top :7px; color: red\"/>\n"
    " <span id=\"PageNavCell\" class=\"second\"/>\n"
    "</body></html>\n";

// The folder is a member, so its files outlast TearDown, where the module loaded from it is freed.
struct Browsers : ::testing::Test {
    KVTTest::WebBrowserClass browserClass;
    KVTTest::ScratchFolder folder;
    HMODULE module = nullptr;
    HWND dialog = nullptr;
    KVTComPtr<IWebBrowser2> browser;
    std::wstring page;

    void SetUp() override
    {
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        // adopt takes over the reference from creation and QueryInterface adds one for the caller.
        // When made goes out of scope the caller's reference is the one left; if the query fails,
        // the object is destroyed here.
        KVTRegisterClass(CLSID_Pane, nullptr, nullptr, [](IUnknown*, REFIID iid, void** out) {
            KVTComPtr<Pane> made = KVTComPtr<Pane>::adopt(Pane::Create<Pane>());
            return made->QueryInterface(iid, out);
        });
        page = folder.file("navpane.htm", Page);
        // The module is a text file despite its name. Dialog 273 and control 272 in it must match
        // the numbers used in the calls below.
        module = LoadLibraryW(folder.file("Res.dll", "KVTResources 1\n"
                                                     "dialog 273 0 0 170 300 0x80C80080 \"Navigation\"\n"
                                                     "  control 272 \"AtlAxWin\" 0 0 170 300 0x50000000 \"Shell.Explorer.2\"\n"
                                                     "end\n")
                                  .c_str());
        ASSERT_NE(module, nullptr);
        dialog = CreateDialogParamW(module, MAKEINTRESOURCEW(273), nullptr,
                                    [](HWND, UINT m, WPARAM, LPARAM) -> INT_PTR { return m == WM_INITDIALOG; }, 0);
        ASSERT_NE(dialog, nullptr);
        browser = WebBrowserOf(GetDlgItem(dialog, 272));
        ASSERT_TRUE(browser);
    }
    void TearDown() override
    {
        // The fixture's reference goes first, while the window and COM are still there.
        browser = KVTComPtr<IWebBrowser2>();
        // Null if SetUp stopped at an earlier assertion.
        if (dialog)
            DestroyWindow(dialog);
        // The click hook and the script for new browsers are not tied to one browser, so they
        // would carry over into the next test. The hook also refers to a local vector of the test
        // that set it.
        SetPageClickHook({});
        ScriptReadyStates({});
        KVTUnregisterClass(CLSID_Pane);
        FreeLibrary(module);
        CoUninitialize();
        // Checked last, once the browser, the dialog and the class registration are gone.
        EXPECT_EQ(livePanes, 0);
    }

    // Passes the same empty string for the three remaining arguments and frees it once. A failed
    // ASSERT leaves just this helper, not the calling test.
    void navigate(const std::wstring& url, LONG flags = 6)
    {
        VARIANT f{};
        f.vt = VT_I4;
        f.lVal = flags;
        VARIANT empty{};
        empty.vt = VT_BSTR;
        empty.bstrVal = SysAllocString(L"");
        BSTR address = SysAllocString(url.c_str());
        ASSERT_EQ(browser->Navigate(address, &f, &empty, &empty, &empty), S_OK);
        SysFreeString(address);
        SysFreeString(empty.bstrVal);
    }
    KVTComPtr<IHTMLDocument3> document()
    {
        KVTComPtr<IDispatch> d;
        EXPECT_EQ(browser->get_Document(d.out()), S_OK);
        return KVTQuery<IHTMLDocument3>(d.get());
    }
    // An unknown id still gives S_OK, with an empty pointer; callers test the pointer.
    KVTComPtr<IHTMLElement> element(const wchar_t* id)
    {
        KVTComPtr<IHTMLElement> e;
        BSTR name = SysAllocString(id);
        EXPECT_EQ(document()->getElementById(name, e.out()), S_OK);
        SysFreeString(name);
        return e;
    }
    // The getter is passed as a member pointer, so one helper serves tag name, class and inner
    // text. It frees the string after copying it by length, and a null string has length 0.
    static std::wstring text(HRESULT (IHTMLElement::*get)(BSTR*), IHTMLElement* e)
    {
        BSTR value = nullptr;
        EXPECT_EQ((e->*get)(&value), S_OK);
        std::wstring out(value, SysStringLen(value));
        SysFreeString(value);
        return out;
    }
};

} // namespace

TEST_F(Browsers, NavigationIsRecordedAndReadyStatesFollowTheScript)
{
    // Starts as the opposite of what is expected, so the check fails if the call writes nothing.
    READYSTATE state = READYSTATE_COMPLETE;
    ASSERT_EQ(browser->get_ReadyState(&state), S_OK);
    EXPECT_EQ(state, READYSTATE_UNINITIALIZED);
    KVTComPtr<IDispatch> none;
    EXPECT_EQ(browser->get_Document(none.out()), S_OK);
    EXPECT_FALSE(none);

    // Each read takes the next state, and the last one repeats: five reads of three states end in
    // COMPLETE three times.
    SetReadyStates(browser.get(), {READYSTATE_LOADING, READYSTATE_INTERACTIVE, READYSTATE_COMPLETE});
    navigate(page);
    // The second navigation comes before the first read, so the reads below start at the beginning
    // of the script. It also shows that a file address works as well as a bare path.
    navigate(L"file://" + page, navNoHistory);
    std::vector<READYSTATE> seen;
    for (int i = 0; i < 5; ++i) {
        browser->get_ReadyState(&state);
        seen.push_back(state);
    }
    EXPECT_EQ(seen, (std::vector<READYSTATE>{READYSTATE_LOADING, READYSTATE_INTERACTIVE, READYSTATE_COMPLETE,
                                             READYSTATE_COMPLETE, READYSTATE_COMPLETE}));
    const auto navigations = NavigationsOf(browser.get());
    ASSERT_EQ(navigations.size(), 2u);
    EXPECT_EQ(navigations[0].url, page);
    EXPECT_EQ(navigations[0].flags, 6);
    EXPECT_EQ(navigations[1].flags, navNoHistory);
    EXPECT_EQ(PageErrorOf(browser.get()), L"");
    BSTR url = nullptr;
    browser->get_LocationURL(&url);
    EXPECT_EQ(std::wstring(url), L"file://" + page);
    SysFreeString(url);

    // A script set for browsers to come reaches a new one, not this one;
    // each navigation starts its browser's script again.
    navigate(page);
    browser->get_ReadyState(&state);
    EXPECT_EQ(state, READYSTATE_LOADING);
    // An empty script reports COMPLETE at once. The LOADING set next for new browsers must not
    // reach this one.
    SetReadyStates(browser.get(), {});
    ScriptReadyStates({READYSTATE_LOADING});
    navigate(page);
    browser->get_ReadyState(&state);
    EXPECT_EQ(state, READYSTATE_COMPLETE);
    KVTComPtr<IWebBrowser2> later;
    ASSERT_EQ(CoCreateInstance(CLSID_WebBrowser, nullptr, CLSCTX_INPROC_SERVER, IID_IWebBrowser2, later.outVoid()), S_OK);
    BSTR address = SysAllocString(page.c_str());
    // Null optional arguments are accepted, and the missing flags are recorded as 0.
    later->Navigate(address, nullptr, nullptr, nullptr, nullptr);
    SysFreeString(address);
    later->get_ReadyState(&state);
    EXPECT_EQ(state, READYSTATE_LOADING);
    EXPECT_EQ(NavigationsOf(later.get())[0].flags, 0);
}

TEST_F(Browsers, TheDocumentAnswersElementsByIdWithClassStyleAndClick)
{
    navigate(page);
    auto title = element(L"TFrameTitleBar");
    ASSERT_TRUE(title);
    EXPECT_EQ(text(&IHTMLElement::get_tagName, title.get()), L"DIV");
    EXPECT_EQ(text(&IHTMLElement::get_className, title.get()), L"PropBarCell");
    // The text of the nested bold element is part of the result, without its tags.
    EXPECT_EQ(text(&IHTMLElement::get_innerText, title.get()), L"Content browser");
    BSTR focused = SysAllocString(L"PropBarCellFocus");
    EXPECT_EQ(title->put_className(focused), S_OK);
    SysFreeString(focused);
    // Looks the element up again, so the new class must live in the document and not just in the
    // object that set it.
    EXPECT_EQ(text(&IHTMLElement::get_className, element(L"TFrameTitleBar").get()), L"PropBarCellFocus");
    EXPECT_FALSE(element(L"NoSuchElement"));
    EXPECT_FALSE(element(L"tframetitlebar")); // ids match exactly
    EXPECT_FALSE(KVTQuery<IHTMLObjectElement>(title.get()));

    // The mailbox: the first element of that id; its inline style read in.
    auto cell = element(L"PageNavCell");
    ASSERT_TRUE(cell);
    EXPECT_EQ(text(&IHTMLElement::get_className, cell.get()), L"");
    KVTComPtr<IHTMLStyle> style;
    ASSERT_EQ(cell->get_style(style.out()), S_OK);
    LONG w = 0, l = 0, t = 0;
    style->get_pixelWidth(&w);
    style->get_pixelLeft(&l);
    style->get_pixelTop(&t);
    EXPECT_EQ((std::vector<LONG>{w, l, t}), (std::vector<LONG>{12, -3, 7}));

    std::vector<PageCommand> hooked;
    // Captures hooked by reference; TearDown removes the hook before another test can click.
    SetPageClickHook([&](const PageCommand& c) { hooked.push_back(c); });
    struct Step {
        LONG width, left, top;
        bool writeAll;
    };
    // Width alone keeps the left and top the command before left.
    const Step steps[] = {{5, 0, 1, true}, {4, 9, 9, false}, {0, 3, 2, true}};
    // The second step writes width 4 and skips its 9s, so the click must report left 0 and top 1
    // from the first step. The third writes all three values again.
    for (const Step& s : steps) {
        style->put_pixelWidth(s.width);
        if (s.writeAll) {
            style->put_pixelLeft(s.left);
            style->put_pixelTop(s.top);
        }
        EXPECT_EQ(cell->click(), S_OK);
    }
    const std::vector<PageCommand> expected = {
        {L"PageNavCell", 5, 0, 1}, {L"PageNavCell", 4, 0, 1}, {L"PageNavCell", 0, 3, 2}};
    // The browser's own record and the hook must agree in both content and order.
    EXPECT_EQ(PageCommandsOf(browser.get()), expected);
    EXPECT_EQ(hooked, expected);
    // Another style object of the same element sees the same values.
    KVTComPtr<IHTMLStyle> again;
    element(L"PageNavCell")->get_style(again.out());
    again->get_pixelLeft(&l);
    EXPECT_EQ(l, 3);
}

TEST_F(Browsers, ObjectElementsEmbedTheirClass)
{
    navigate(page);
    // Loading the page is enough to create the object; nobody has asked for it yet.
    EXPECT_EQ(livePanes, 1);
    auto made = KVTQuery<IHTMLObjectElement>(element(L"SectionListCtrl").get());
    ASSERT_TRUE(made);
    KVTComPtr<IDispatch> object;
    ASSERT_EQ(made->get_object(object.out()), S_OK);
    EXPECT_TRUE(object);
    BSTR id = nullptr;
    made->get_classid(&id);
    EXPECT_EQ(std::wstring(id), L"clsid:7A3E4530-6D20-4C3B-8E51-000000004530");
    SysFreeString(id);

    // The element exists although its class could not be created; the failure shows when its
    // object is asked for.
    auto missing = KVTQuery<IHTMLObjectElement>(element(L"ThumbnailCtrl").get());
    ASSERT_TRUE(missing);
    KVTComPtr<IDispatch> nothing;
    EXPECT_EQ(missing->get_object(nothing.out()), E_FAIL);
    EXPECT_FALSE(nothing);

    // A new page lets go of the old one's controls once nothing holds them.
    object = KVTComPtr<IDispatch>();
    made = missing = KVTComPtr<IHTMLObjectElement>();
    navigate(folder.file("blank.htm", "<html><body/></html>"));
    EXPECT_EQ(livePanes, 0);
}

TEST_F(Browsers, APageThatCannotBeReadLoadsEmpty)
{
    std::string tooDeep;
    for (int i = 0; i < 300; ++i)
        tooDeep += "<a>";
    // Two of the pages carry the id x, so finding it later would mean that part of a rejected page
    // was kept.
    const std::vector<std::wstring> pages = {
        KVTPlatform::WidePath(folder.path) + L"/missing.htm",
        folder.file("broken.htm", "<html><body><div id=\"x\"></body></html>"),
        folder.file("entity.htm", "<!DOCTYPE html [<!ENTITY e \"e\">]><html id=\"x\">&e;</html>"),
        folder.file("deep.htm", tooDeep),
    };
    for (const auto& p : pages) {
        navigate(p);
        EXPECT_NE(PageErrorOf(browser.get()), L"");
        EXPECT_FALSE(element(L"x"));
        READYSTATE state{};
        browser->get_ReadyState(&state);
        // A failed load still ends in COMPLETE, so code waiting for that state does not hang.
        EXPECT_EQ(state, READYSTATE_COMPLETE);
    }
}

TEST_F(Browsers, ThePageIsDrawnAsLabelledBoxesWithFocusHighlighted)
{
    navigate(page);
    // The dialog and the control are sized separately, to the same 250 by 300, so the page fills
    // the picture.
    SetWindowPos(dialog, nullptr, 0, 0, 250, 300, SWP_NOMOVE | SWP_NOZORDER);
    SetWindowPos(GetDlgItem(dialog, 272), nullptr, 0, 0, 250, 300, SWP_NOMOVE | SWP_NOZORDER);
    ShowWindow(dialog, SW_SHOW);
    const std::string path = KVTTest::PictureFolder() + "/browser-page.png";
    ASSERT_TRUE(WriteWindowPng(dialog, KVTPlatform::WidePath(path).c_str()));
    const KVTTest::PngPixels png = KVTTest::ReadPng(path);
    ASSERT_EQ(png.width, 250);
    const COLORREF h = GetSysColor(COLOR_HIGHLIGHT);
    // A COLORREF has red in its low byte while the picture's pixels have it in the high one, so
    // the two are swapped: 0x123456 becomes 0x563412.
    const std::uint32_t highlight = ((h & 0xFF) << 16) | (h & 0xFF00) | ((h >> 16) & 0xFF);
    int lit = 0;
    for (int y = 0; y < png.height; ++y)
        for (int x = 0; x < png.width; ++x)
            lit += png.at(x, y) == highlight ? 1 : 0;
    EXPECT_GT(lit, 500); // the two focused boxes

    // Taking the focus class away repaints the box in the window colour.
    BSTR plain = SysAllocString(L"XContainer");
    // Both elements with a Focus class are changed before the next picture, since a single
    // highlighted box would leave pixels to count.
    element(L"ThumbnailCell")->put_className(plain);
    element(L"TFrameButtonBar")->put_className(plain);
    SysFreeString(plain);
    // Goes to a second file, which is deleted at the end; the first picture stays in the picture
    // folder.
    ASSERT_TRUE(WriteWindowPng(dialog, KVTPlatform::WidePath(path + ".plain.png").c_str()));
    const KVTTest::PngPixels after = KVTTest::ReadPng(path + ".plain.png");
    int still = 0;
    for (int y = 0; y < after.height; ++y)
        for (int x = 0; x < after.width; ++x)
            still += after.at(x, y) == highlight ? 1 : 0;
    EXPECT_EQ(still, 0);
    std::filesystem::remove(path + ".plain.png");
}
