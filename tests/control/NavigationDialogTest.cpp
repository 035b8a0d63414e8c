#include "support/ControlFixture.h"
#include "support/DialogFixtures.h"

#include "EnsembleViewer/control/dialogs/NavigationDialog.h"
#include "EnsembleViewer/control/dialogs/NavigationPage.h"
#include "EnsembleViewer/shell/LocaleResources.h"
#include "EnsembleViewer/shell/RegistrySettings.h"
#include "platform/browser/Browser.h"
#include "platform/gdi/GdiRecord.h"
#include "platform/kernel/Files.h"
#include "platform/ui/ControlHost.h"
#include "platform/ui/Desktop.h"
#include "platform/ui/MessageLoop.h"
#include "tests/kvt/support/PackageFixture.h"

#include "tests/support/PaneStandIns.h"
#include "tests/support/TestViewer.h"
#include "tests/support/WebBrowserClass.h"
#include "tests/support/PictureFolder.h"

#include <filesystem>
#include <fstream>

using KVTPlatform::PageCommand;
using KVTTest::SectionScript;
using KVTTest::TestViewer;

namespace {

constexpr const wchar_t* NavigatorProduct = L"Ensemble Viewer";

LRESULT ParentProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// The parent's answers to keys, and a re-entry through the dialog.
struct ParentKeys {
    std::vector<WPARAM> keys;
    CNavigationDialog* reenter = nullptr;
    LRESULT reentered = 0;
};
ParentKeys& Keys()
{
    static ParentKeys keys;
    return keys;
}

LRESULT ParentProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_KEYDOWN) {
        Keys().keys.push_back(wParam);
        if (CNavigationDialog* dialog = std::exchange(Keys().reenter, nullptr)) {
            MSG again{dialog->window(), WM_KEYDOWN, wParam, lParam, 0, {}};
            Keys().reentered = dialog->TranslateAccelerator(&again);
        }
        return 77;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// The navigation page with its contract, less what a test leaves out.
std::string Page(bool withMailbox)
{
    std::ifstream in(OV_MODULE_FOLDER "/navpane_exe.htm");
    std::string page((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!withMailbox)
        if (const std::size_t at = page.find("id=\"PageNavCell\""); at != std::string::npos)
            page.replace(at, 16, "id=\"NoMailbox\"  ");
    return page;
}

struct NavigationFixture : ::testing::Test {
    ControlEnvironment environment;
    KVTTest::WebBrowserClass browserClass;
    HMODULE resources = LoadLibraryW(L"" OV_MODULE_FOLDER "/ENU/EnsembleViewerRes.dll");
    HMODULE previous = OvExchangeModuleResourceHandle(resources);
    TestViewer* viewer = KVTComObject<IOvEnsembleViewer>::Create<TestViewer>();
    HWND parent = nullptr;
    std::unique_ptr<CNavigationDialog> dialog;

    NavigationFixture()
    {
        EXPECT_EQ(KVTTest::RegisterPaneStandIns(), S_OK);
        KVTTest::PaneStandIns().reset();
        KVTPlatform::UseManualClock(true);
        KVTPlatform::ScriptReadyStates({});
        static const ATOM registered = [] {
            WNDCLASSW windowClass{};
            windowClass.lpfnWndProc = &ParentProcedure;
            windowClass.lpszClassName = L"OvNavigationParent";
            return RegisterClassW(&windowClass);
        }();
        (void)registered;
        parent = CreateWindowExW(0, L"OvNavigationParent", L"CanvasOwner", WS_VISIBLE, 0, 0, 640, 480, nullptr,
                                 nullptr, nullptr, nullptr);
        Keys() = ParentKeys{};
        // At the origin: the window stand-in keeps the pane's rectangle in
        // its owner's coordinates, the stored one is the screen's.
    }
    ~NavigationFixture() override
    {
        dialog.reset();
        DestroyWindow(parent);
        KVTPlatform::SetPageClickHook({});
        KVTPlatform::UseManualClock(false);
        viewer->Release();
        OvExchangeModuleResourceHandle(previous);
        FreeLibrary(resources);
    }
    // The dialog over the page of `folder` (the module's when empty).
    void make(const std::wstring& folder = L"" OV_MODULE_FOLDER "/")
    {
        dialog = std::make_unique<CNavigationDialog>(resources, folder);
        ASSERT_NE(dialog->Create(parent, static_cast<IOvViewer*>(viewer)), nullptr);
    }
    // Made, its page polled ready and its panes attached.
    void ready()
    {
        make();
        tick();
        ASSERT_TRUE(dialog->navigationAvailable());
    }
    void tick(DWORD milliseconds = CNavigationDialog::PollPeriod)
    {
        KVTPlatform::AdvanceClock(milliseconds);
        KVTPlatform::DispatchPendingMessages();
    }
    std::vector<PageCommand> commands() { return KVTPlatform::PageCommandsOf(dialog->browser()); }
    KVTComPtr<IHTMLDocument3> document()
    {
        KVTComPtr<IDispatch> page;
        dialog->browser()->get_Document(page.out());
        return KVTQuery<IHTMLDocument3>(page.get());
    }
    std::wstring classOf(const wchar_t* id)
    {
        KVTComPtr<IHTMLElement> element;
        KVTBstr name(id);
        if (FAILED(document()->getElementById(name, element.out())) || !element)
            return L"(missing)";
        KVTBstr text;
        element->get_className(text.out());
        return text.get() != nullptr ? text.get() : L"";
    }
    void update(const wchar_t* item, LONG state, const wchar_t* data)
    {
        KVTVariant value, text;
        value.vt = VT_I4;
        value.lVal = state;
        text.vt = VT_BSTR;
        text.bstrVal = SysAllocString(data);
        viewer->updateItem(item, value, text);
    }
    bool showBand(const wchar_t* band, VARIANT_BOOL on)
    {
        auto* args = KVTComObject<IOvEventArgs>::Create<OvEventArgsStandIn>();
        KVTVariant state, data;
        state.vt = VT_BOOL;
        state.boolVal = on;
        data.vt = VT_BSTR;
        data.bstrVal = SysAllocString(band);
        KVTBstr item(L"COMMAND");
        viewer->events.fanOut([&](IUnknown* sink) {
            static_cast<IOvViewerEvents*>(sink)->OnShowUiItem(item, state, data, static_cast<IOvEventArgs*>(args));
        });
        const bool claimed = args->handled == VARIANT_TRUE;
        args->Release();
        return claimed;
    }
    RECT windowRect()
    {
        RECT rect{};
        GetWindowRect(dialog->window(), &rect);
        return rect;
    }
    void forgetPlacement()
    {
        OvRegistryKey key;
        if (OpenNavigatorSizeKey(key, NavigatorProduct, false) == 0)
            for (const wchar_t* name : {L"left", L"top", L"right", L"bottom"})
                RegDeleteValueW(key.handle(), name);
    }
    void storePlacement(LONG left, LONG top, LONG right, LONG bottom)
    {
        OvNavigation::SavePlacement(NavigatorProduct, RECT{left, top, right, bottom});
    }
};

TEST_F(NavigationFixture, NavigatesToThePageOfTheModuleFolder)
{
    make();
    ASSERT_NE(dialog->browser(), nullptr);
    const auto navigations = KVTPlatform::NavigationsOf(dialog->browser());
    ASSERT_EQ(navigations.size(), 1u);
    EXPECT_EQ(navigations[0].url, L"" OV_MODULE_FOLDER "/navpane_exe.htm");
    EXPECT_EQ(navigations[0].flags, navNoHistory | navNoReadFromCache);
    EXPECT_EQ(KVTPlatform::PageErrorOf(dialog->browser()), L"");
    EXPECT_TRUE(KVTPlatform::HostExternalDispatch(dialog->GetDlgItem(CNavigationDialog::BrowserItem)));
    EXPECT_TRUE(dialog->attached());
    EXPECT_FALSE(IsWindowVisible(dialog->window()));
}

TEST_F(NavigationFixture, PollsUntilThePageIsReadyThenAttachesOnce)
{
    KVTPlatform::ScriptReadyStates({READYSTATE_LOADING, READYSTATE_INTERACTIVE, READYSTATE_COMPLETE});
    make();
    tick(CNavigationDialog::PollPeriod - 1);
    EXPECT_FALSE(dialog->navigationAvailable());
    tick(1);
    EXPECT_FALSE(dialog->navigationAvailable());
    tick();
    EXPECT_FALSE(dialog->navigationAvailable());
    tick();
    EXPECT_TRUE(dialog->navigationAvailable());
    // The first refresh: the kind (5, 6) and 4.
    EXPECT_EQ(commands(), (std::vector<PageCommand>{{L"PageNavCell", 5, 0, -1}, {L"PageNavCell", 6, 0, -1},
                                                    {L"PageNavCell", 4, 0, -1}}));
    tick();
    tick();
    EXPECT_EQ(commands().size(), 3u); // no second attachment
}

TEST_F(NavigationFixture, EveryPaneGetsTheViewerOnceThroughTheFaceItOffers)
{
    using KVTTest::PaneBehaviour;
    using KVTTest::PaneSetViewer;
    KVTTest::PaneStandIns().behave(L"MarkupsCtrl", PaneBehaviour{false, true, S_OK});
    KVTTest::PaneStandIns().behave(L"LayersCtrl", PaneBehaviour{false, false, S_OK});
    KVTTest::PaneStandIns().behave(L"ViewsCtrl", PaneBehaviour{true, true, E_FAIL});
    ready();
    IDispatch* self = static_cast<IDispatch*>(viewer);
    EXPECT_EQ(KVTTest::PaneStandIns().calls(),
              (std::vector<PaneSetViewer>{{L"PageNavigatorCtrl", 1, self}, {L"CrossSectionsCtrl", 1, self},
                                          {L"MarkupsCtrl", 2, self}, {L"ViewsCtrl", 1, self},
                                          {L"ModelCtrl", 1, self}, {L"SectionPropertiesCtrl", 1, self},
                                          {L"ObjectPropertiesCtrl", 1, self}, {L"MarkupPropertiesCtrl", 1, self},
                                          {L"AnimationCtrl", 1, self}}));
    tick();
    viewer->endLoad(L"VIEWER");
    tick();
    EXPECT_EQ(KVTTest::PaneStandIns().calls().size(), 9u);
    EXPECT_FALSE(commands().empty());
    dialog.reset();
    EXPECT_EQ(KVTTest::PaneStandIns().live(), 0) << "the panes go with the dialog";
}

TEST_F(NavigationFixture, ARefusingPageNavigatorLeavesNoMailbox)
{
    KVTTest::PaneStandIns().behave(L"PageNavigatorCtrl", KVTTest::PaneBehaviour{true, true, E_FAIL});
    ready();
    update(L"SHOWBAND", 1, L"MODELBAND");
    EXPECT_TRUE(commands().empty());
    update(L"FOCUSBAND", 1, L"MODELBAND");
    EXPECT_EQ(classOf(L"ModelCell"), L"XContainerFocus");
}

TEST_F(NavigationFixture, TheViewersEndOfLoadingEndsThePolling)
{
    KVTPlatform::ScriptReadyStates({READYSTATE_LOADING});
    make();
    tick();
    EXPECT_FALSE(dialog->navigationAvailable());
    viewer->endLoad(L"VIEWER");
    tick();
    EXPECT_TRUE(dialog->navigationAvailable());
}

TEST_F(NavigationFixture, ShowingAndHiding)
{
    make();
    EXPECT_TRUE(viewer->show(VARIANT_TRUE, L"NAVIGATION"));
    EXPECT_FALSE(IsWindowVisible(dialog->window())); // before the panes
    tick();
    EXPECT_TRUE(viewer->show(VARIANT_TRUE, L"NAVIGATION", VARIANT_TRUE));
    EXPECT_FALSE(IsWindowVisible(dialog->window())); // already handled
    update(L"COMMAND", 2, L"NAVIGATION");
    viewer->show(VARIANT_TRUE, L"NAVIGATION");
    EXPECT_FALSE(IsWindowVisible(dialog->window()));
    update(L"COMMAND", 1, L"NAVIGATION");

    HWND elsewhere = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 5, 5, nullptr, nullptr, nullptr, nullptr);
    SetFocus(elsewhere);
    EXPECT_TRUE(viewer->show(VARIANT_FALSE, L"NAVIGATION"));
    EXPECT_EQ(GetFocus(), elsewhere); // hidden already: the focus stays

    EXPECT_TRUE(viewer->show(VARIANT_TRUE, L"NAVIGATION"));
    EXPECT_TRUE(IsWindowVisible(dialog->window()));
    EXPECT_TRUE(viewer->show(VARIANT_FALSE, L"NAVIGATION"));
    EXPECT_FALSE(IsWindowVisible(dialog->window()));
    EXPECT_EQ(GetFocus(), viewer->client);
    DestroyWindow(elsewhere);
}

TEST_F(NavigationFixture, PlacementOfTheFirstShowAndAfterAMove)
{
    const RECT area = KVTPlatform::WorkArea();
    struct Case {
        const char* what;
        bool stored;
        RECT placement;
        bool ownerHidden;
    };
    const Case cases[] = {
        {"nothing stored", false, {}, false},
        {"nothing stored, owner hidden", false, {}, true},
        {"a corner off the desktop", true, {-400, 10, 0, 610}, false},
    };
    for (const Case& c : cases) {
        forgetPlacement();
        if (c.stored)
            storePlacement(c.placement.left, c.placement.top, c.placement.right, c.placement.bottom);
        ShowWindow(parent, c.ownerHidden ? SW_HIDE : SW_SHOW);
        ready();
        viewer->show(VARIANT_TRUE, L"NAVIGATION");
        const RECT shown = windowRect();
        EXPECT_EQ(shown.right - shown.left, 250) << c.what;
        EXPECT_EQ(shown.bottom - shown.top, 600) << c.what;
        RECT over{};
        if (c.ownerHidden)
            over = area;
        else
            GetWindowRect(parent, &over);
        const LONG centreX = (over.left + over.right) / 2, centreY = (over.top + over.bottom) / 2;
        const LONG expectedTop = std::clamp<LONG>(centreY - 300, area.top, std::max(area.top, area.bottom - 600));
        EXPECT_NEAR((shown.left + shown.right) / 2, centreX, 1) << c.what;
        EXPECT_EQ(shown.top, expectedTop) << c.what;
        dialog.reset();
    }
    ShowWindow(parent, SW_SHOW);

    forgetPlacement();
    ready();
    viewer->show(VARIANT_TRUE, L"NAVIGATION");
    MoveWindow(dialog->window(), 40, 30, 300, 500, TRUE);
    viewer->show(VARIANT_FALSE, L"NAVIGATION");
    dialog.reset();
    ready();
    viewer->show(VARIANT_TRUE, L"NAVIGATION");
    const RECT restored = windowRect();
    EXPECT_EQ(restored.left, 40);
    EXPECT_EQ(restored.top, 30);
    EXPECT_EQ(restored.right, 340);
    EXPECT_EQ(restored.bottom, 530);

    // Right left of left: the absolute width.
    storePlacement(500, 20, 200, 620);
    dialog.reset();
    ready();
    viewer->show(VARIANT_TRUE, L"NAVIGATION");
    const RECT swapped = windowRect();
    EXPECT_EQ(swapped.left, 500);
    EXPECT_EQ(swapped.right - swapped.left, 300);
    EXPECT_EQ(swapped.bottom - swapped.top, 600);

    // A huge stored size is kept to the work area.
    storePlacement(0, 0, INT32_MIN, INT32_MAX);
    dialog.reset();
    ready();
    viewer->show(VARIANT_TRUE, L"NAVIGATION");
    const RECT bounded = windowRect();
    EXPECT_EQ(bounded.right - bounded.left, area.right - area.left);
    EXPECT_EQ(bounded.bottom - bounded.top, area.bottom - area.top);
    KVTPlatform::WriteWindowPng(dialog->window(),
        KVTPlatform::WidePath(KVTTest::PictureFolder() + "/navigation-dialog-bounded.png").c_str());
}

TEST_F(NavigationFixture, PageCommandsOfTheViewersEvents)
{
    ready();
    auto* section = KVTComObject<IOvSection>::Create<SectionScript>();
    viewer->sectionObject = section;
    struct Case {
        const char* what;
        std::function<void(NavigationFixture&)> step;
        std::vector<PageCommand> sent;
    };
    const Case cases[] = {
        {"show band", [](NavigationFixture& f) { f.update(L"SHOWBAND", 1, L"MODELBAND"); }, {{L"PageNavCell", 0, 1, 1}}},
        {"open band outside the table", [](NavigationFixture& f) { f.update(L"OPENBAND", 0, L"FOOBAND"); },
         {{L"PageNavCell", 1, -1, 0}}},
        {"band state on", [](NavigationFixture& f) { f.update(L"COMMAND", 3, L"LAYERSBAND"); }, {{L"PageNavCell", 7, 4, 1}}},
        {"band state off", [](NavigationFixture& f) { f.update(L"COMMAND", 4, L"ANIMATIONBAND"); },
         {{L"PageNavCell", 7, 7, 0}}},
        {"band state other", [](NavigationFixture& f) { f.update(L"COMMAND", 1, L"ANIMATIONBAND"); }, {}},
        {"view mode", [](NavigationFixture& f) { f.update(L"COMMAND", 3, L"LARGETHUMBNALS"); }, {{L"PageNavCell", 9, 0, 2}}},
        {"list view not on", [](NavigationFixture& f) { f.update(L"COMMAND", 1, L"LISTVIEW"); }, {}},
        {"band shown", [](NavigationFixture& f) { EXPECT_TRUE(f.showBand(L"VIEWSBAND", VARIANT_TRUE)); },
         {{L"PageNavCell", 8, 5, 1}}},
        {"band hidden", [](NavigationFixture& f) { EXPECT_TRUE(f.showBand(L"CROSSSECTIONSBAND", VARIANT_FALSE)); },
         {{L"PageNavCell", 8, 6, 0}}},
        {"another band", [](NavigationFixture& f) { EXPECT_TRUE(f.showBand(L"TOOLBAR", VARIANT_TRUE)); }, {}},
        {"a sheet by its text", [](NavigationFixture& f) { f.viewer->endLoad(L"SECTION", L"com.orvane.kvt.lamina"); },
         {{L"PageNavCell", 5, 0, 0}, {L"PageNavCell", 6, 0, 0}}},
        {"a model by its type",
         [section](NavigationFixture& f) {
             section->typeName = L"com.orvane.kvt.corpus";
             f.viewer->endLoad(L"SECTION", L"com.orvane.kvt.lamina");
             section->typeName.clear();
         },
         {{L"PageNavCell", 5, 0, 1}, {L"PageNavCell", 6, 0, 1}}},
        {"neither", [](NavigationFixture& f) { f.viewer->endLoad(L"SECTION", L"grid"); },
         {{L"PageNavCell", 5, 0, -1}, {L"PageNavCell", 6, 0, -1}}},
        {"a section begins",
         [section](NavigationFixture& f) {
             section->typeName = L"com.orvane.kvt.lamina";
             f.viewer->beginLoad(L"SECTION");
             section->typeName.clear();
         },
         {{L"PageNavCell", 5, 0, 0}}},
        // The kind went out already: 4 alone, keeping the values before it.
        {"refresh", [](NavigationFixture& f) { f.viewer->unload(L"DOCUMENT"); }, {{L"PageNavCell", 4, 0, 0}}},
        {"deactivated",
         [](NavigationFixture& f) { SendMessageW(f.dialog->window(), CNavigationDialog::ActivateMessage, 0, 0); },
         {{L"PageNavCell", 2, 0, 0}}},
        {"activated", [](NavigationFixture& f) { SendMessageW(f.dialog->window(), CNavigationDialog::ActivateMessage, 1, 0); }, {}},
    };
    for (const Case& c : cases) {
        const std::size_t before = commands().size();
        c.step(*this);
        const auto all = commands();
        EXPECT_EQ(std::vector<PageCommand>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()), c.sent)
            << c.what;
    }
    EXPECT_EQ(GetFocus(), viewer->client); // the deactivation
    viewer->sectionObject = nullptr;
    section->Release();
}

TEST_F(NavigationFixture, FocusClassesOfTheBands)
{
    ready();
    update(L"FOCUSBAND", 1, L"PROPERTIESBAND");
    for (const wchar_t* id : {L"SheetPropCell", L"ObjectPropCell", L"MarkupPropCell"})
        EXPECT_EQ(classOf(id), L"XContainerFocus") << id;
    EXPECT_EQ(classOf(L"TFrame3TitleBar"), L"PropBarCellFocus");
    EXPECT_EQ(classOf(L"TFrame3ButtonBar"), L"PropBarCellImgFocus");
    EXPECT_EQ(classOf(L"PageNavigator1"), L"NavBarCell");
    viewer->show(VARIANT_TRUE, L"NAVIGATION");
    EXPECT_TRUE(KVTPlatform::WriteWindowPng(dialog->window(),
        KVTPlatform::WidePath(KVTTest::PictureFolder() + "/navigation-dialog.png").c_str()));

    update(L"FOCUSBAND", 1, L"CONTENTBROWSERBAND");
    EXPECT_EQ(classOf(L"PageNavigator1"), L"NavBarCellFocus");
    EXPECT_EQ(classOf(L"PageListCell"), L"XContainerFocus");
    EXPECT_EQ(classOf(L"ThumbnailCell"), L"XContainerFocus");
    EXPECT_EQ(classOf(L"SheetPropCell"), L"XContainer");
    EXPECT_EQ(classOf(L"TFrame3TitleBar"), L"PropBarCell");

    update(L"FOCUSBAND", 0, L"CONTENTBROWSERBAND");
    for (const OvNavigation::Band& band : OvNavigation::Bands) {
        EXPECT_EQ(classOf(band.titleBar), L"PropBarCell");
        EXPECT_EQ(classOf(band.buttonBar), L"PropBarCellImg");
        for (const wchar_t* id : band.others) {
            if (id == nullptr)
                continue;
            EXPECT_EQ(classOf(id), std::wstring(id) == L"PageNavigator1" ? L"NavBarCell" : L"XContainer") << id;
        }
    }
}

TEST_F(NavigationFixture, APageWithoutTheMailboxStillGetsPanesAndFocus)
{
    const KVTTest::PackageScratch::ScratchFolder folder;
    std::ofstream(folder.file("navpane_exe.htm")) << Page(false);
    make(KVTPlatform::WidePath(folder.path()) + L"/");
    tick();
    EXPECT_TRUE(dialog->navigationAvailable());
    update(L"SHOWBAND", 1, L"MODELBAND");
    viewer->endLoad(L"SECTION", L"com.orvane.kvt.lamina");
    update(L"FOCUSBAND", 1, L"MODELBAND");
    EXPECT_TRUE(commands().empty());
    EXPECT_EQ(classOf(L"ModelCell"), L"XContainerFocus");
    dialog.reset();
}

TEST_F(NavigationFixture, CaptionsFromTheDocumentPath)
{
    make();
    const std::pair<const wchar_t*, const wchar_t*> cases[] = {
        {L"C:\\docs\\plan.kvt", L"Navigation - plan.kvt"},
        {L"http://h/x/plan.kvt?v=2", L"Navigation - plan.kvt"},
        {L"\\plan.kvt", L"Navigation - \\plan.kvt"},
        {L"http://h/x/", L"Navigation"},
    };
    for (const auto& [path, expected] : cases) {
        viewer->beginLoad(L"DOCUMENT", path);
        wchar_t text[128] = {};
        GetWindowTextW(dialog->window(), text, 128);
        EXPECT_EQ(std::wstring(text), expected) << path;
    }
}

TEST_F(NavigationFixture, KeysAndClosing)
{
    ready();
    viewer->show(VARIANT_TRUE, L"NAVIGATION");
    // Escape runs the command; another receiver claims the hide it answers
    // with first, so the pane stays.
    viewer->onCommandEx = [&](const std::wstring&, LONG) { viewer->show(VARIANT_FALSE, L"NAVIGATION", VARIANT_TRUE); };
    EXPECT_EQ(SendMessageW(dialog->window(), WM_KEYDOWN, VK_ESCAPE, 0), 1);
    EXPECT_EQ(viewer->commandsEx, (std::vector<TestViewer::CommandEx>{{L"NAVIGATION", 65536}}));
    EXPECT_TRUE(IsWindowVisible(dialog->window()));
    viewer->onCommandEx = nullptr;

    // F1 is the accelerator of "HELP"; another key goes to the parent.
    EXPECT_EQ(SendMessageW(dialog->window(), WM_KEYDOWN, VK_F1, 0), 0);
    EXPECT_EQ(viewer->commands, std::vector<std::wstring>{L"HELP"});
    EXPECT_EQ(SendMessageW(dialog->window(), WM_KEYDOWN, 'Q', 3), 77);
    EXPECT_EQ(Keys().keys, std::vector<WPARAM>{'Q'});
    Keys().reenter = dialog.get();
    SendMessageW(dialog->window(), WM_KEYDOWN, 'Q', 3);
    EXPECT_EQ(Keys().reentered, 1);

    dialog->Close();
    EXPECT_EQ(SendMessageW(dialog->window(), WM_TIMER, CNavigationDialog::PollTimer, 0), -1);
    HRESULT answer = S_OK;
    KVTBstr item(L"VIEWER");
    KVTVariant empty;
    viewer->events.fanOut(
        [&](IUnknown* sink) { answer = static_cast<IOvViewerEvents*>(sink)->OnEndLoadItem(item, empty, empty); });
    EXPECT_EQ(answer, E_FAIL);
}

TEST_F(NavigationFixture, TheViewersUnloadDetachesAndDestroys)
{
    ready();
    HWND window = dialog->window();
    viewer->unload(L"VIEWER");
    EXPECT_FALSE(dialog->attached());
    EXPECT_FALSE(IsWindow(window));
    EXPECT_EQ(viewer->events.size(), 0u);
}

} // namespace
