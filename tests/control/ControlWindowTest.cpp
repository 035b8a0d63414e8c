#include "support/WindowFixture.h"

#include "EnsembleViewer/control/commands/HostServices.h"
#include "EnsembleViewer/control/dialogs/MissingFontDialog.h"
#include "EnsembleViewer/control/dialogs/NavigationDialog.h"
#include "EnsembleViewer/printing/ProgressWindow.h"
#include "platform/browser/Browser.h"
#include "EnsembleViewer/shell/LocaleResources.h"
#include "platform/gdi/GdiRecord.h"
#include "platform/kernel/Files.h"
#include "tests/support/PngPixels.h"
#include "tests/support/WebBrowserClass.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

using KVTTest::Pump;
using KVTTest::WindowFixture;

namespace {

using KVTTest::WindowText;

// Searching backwards from position 0 can match just at the start of a line, so this is a prefix
// test. The order of the lines is kept, and an empty prefix returns the whole log.
std::vector<std::string> Starting(const std::vector<std::string>& lines, const std::string& prefix)
{
    std::vector<std::string> out;
    std::copy_if(lines.begin(), lines.end(), std::back_inserter(out),
                 [&](const std::string& line) { return line.rfind(prefix, 0) == 0; });
    return out;
}

using KVTTest::Rgb;

} // namespace

using ControlWindow = WindowFixture;

TEST_F(ControlWindow, CoversTheParentsClientAreaAtTheOriginWhateverThePosition)
{
    // The rectangle asks for 50 by 60 at 10,20, but the window must still fill the frame's client
    // area of 320 by 200.
    ASSERT_NE(create(320, 200, RECT{10, 20, 60, 80}), nullptr);
    EXPECT_EQ(control->m_hWnd, window);
    EXPECT_EQ(GetParent(window), frame);
    RECT client{}, placed{}, frameRect{};
    GetClientRect(window, &client);
    GetWindowRect(window, &placed);
    GetWindowRect(frame, &frameRect);
    EXPECT_EQ(client, (RECT{0, 0, 320, 200}));
    // Window rectangles are in screen coordinates, so a child at the client origin is compared
    // with the frame's corner instead of with 0,0.
    EXPECT_EQ(placed.left, frameRect.left);
    EXPECT_EQ(placed.top, frameRect.top);
    EXPECT_EQ(WindowText(window), L"CanvasOwner");
    EXPECT_TRUE(control->m_state->test(OvViewerWindowReady));
    ASSERT_NE(control->m_progressWindow, nullptr);
    EXPECT_EQ(GetParent(control->m_progressWindow->m_hWnd), window);
    EXPECT_TRUE(KVTPlatform::SpaceMouse::Calls().empty()) << "no driver window, no SDK call";
    EXPECT_EQ(control->m_spaceMouse, nullptr);
}

TEST_F(ControlWindow, TheThreeDMouseIsOpenedOnlyBesideItsDriver)
{
    HWND driver = KVTTest::MakeDriverWindow();
    ASSERT_NE(driver, nullptr);

    // The driver window is present but the device refuses to open. Creation still gives a window,
    // the mouse pointer stays null, and SiInitialize is balanced by SiTerminate.
    KVTPlatform::SpaceMouse::Script failing;
    failing.openFails = true;
    KVTPlatform::SpaceMouse::SetScript(failing);
    ASSERT_NE(create(), nullptr);
    EXPECT_EQ(control->m_spaceMouse, nullptr);
    EXPECT_EQ(KVTPlatform::SpaceMouse::Calls(),
              (std::vector<std::string>{"SiInitialize", "SiOpenWinInit", "SiOpen Orvane Ensem Viewer -1 0 1",
                                        "SiTerminate"}));

    // A working device is closed with the window.
    KVTPlatform::SpaceMouse::SetScript({});
    COvEnsembleViewer* second = MakeControl();
    HWND otherFrame = KVTTest::MakeFrame(100, 100);
    // An empty rectangle is enough, as the position passed in is not used for the placement.
    ASSERT_NE(second->CreateControlWindow(otherFrame, RECT{}), nullptr);
    EXPECT_NE(second->m_spaceMouse, nullptr);
    EXPECT_EQ(KVTPlatform::SpaceMouse::OpenDevices(), 1);
    // Destroying the frame takes the control's window with it, and the device has to be closed by
    // then, before the control itself is released.
    DestroyWindow(otherFrame);
    EXPECT_EQ(KVTPlatform::SpaceMouse::OpenDevices(), 0);
    second->Release();
    DestroyWindow(driver);
}

TEST_F(ControlWindow, PresentersOfTheThreeModulesAndTheCommandMap)
{
    ASSERT_NE(create(), nullptr);
    ASSERT_EQ(control->m_presenters.size(), 3u);
    // Each presenter is found by its type name and must have been given the window, the viewer and
    // the event launcher of this very control.
    for (const wchar_t* type : {L"com.orvane.kvt.lamina", L"com.orvane.kvt.corpus", L"com.orvane.kvt.Data"}) {
        auto* presenter = dynamic_cast<RecordingPresenter*>(control->presenterByName(KVTCore::KVTString(type)));
        ASSERT_NE(presenter, nullptr);
        EXPECT_EQ(presenter->window, window);
        EXPECT_EQ(presenter->viewer, static_cast<IOvEnsembleViewer*>(control));
        EXPECT_EQ(presenter->launcher, static_cast<EventLauncher*>(control));
        EXPECT_GT(presenter->entryCount(), 0u) << "the control's presenter group is registered";
    }
    EXPECT_GT(control->m_commandMap.entryCount(), 0u);
    EXPECT_EQ(control->m_gridDataPresenter, control->presenterByName(KVTCore::KVTString(L"com.orvane.kvt.Data")));
    // The factory's own calls; its presenter ("sheets.1") then hears the preferences.
    std::vector<std::string> factory = Starting(log.lines(), "sheets");
    // Lines of the presenter itself begin with "sheets.1." and would also match the prefix
    // "sheets", so they are dropped to leave the factory's calls.
    std::erase_if(factory, [](const std::string& line) { return line.rfind("sheets.1.", 0) == 0; });
    EXPECT_EQ(factory, (std::vector<std::string>{"sheets.create", "sheets.sectionType"}));
    // The empty prefix takes the whole log. Its first six lines fix the order of the modules,
    // sheets, models, grid, with create before sectionType for each.
    const std::vector<std::string> made = Starting(log.lines(), "");
    EXPECT_EQ(std::vector<std::string>(made.begin(), made.begin() + 6),
              (std::vector<std::string>{"sheets.create", "sheets.sectionType", "models.create", "models.sectionType",
                                        "grid.create", "grid.sectionType"}));

    // The 87 commands of the control and the eight the presenters bring.
    EXPECT_EQ(control->m_commandMap.count(), 87u + 8u);
    // The source recorded with a command tells who brought it: OPEN is the control's own, PAN
    // comes from a presenter.
    EXPECT_EQ(command(L"OPEN").source, OvCommandSourceControl);
    EXPECT_EQ(command(L"PAN").source, OvCommandSourcePresenter);
    EXPECT_EQ(control->m_commandMap.primarySource(), control->m_ownCommands.get());
    EXPECT_EQ(command(L"OPEN").enabled, 1) << "the control's set as the command table gives it";
}

TEST_F(ControlWindow, AnAbsentModuleLeavesItsPresenterOut)
{
    OvSiblingStandIns().absentPresenterModules = {"grid"};
    ASSERT_NE(create(), nullptr);
    EXPECT_EQ(control->m_presenters.size(), 2u);
    // Creation succeeds without the grid module, so code that uses this pointer has to allow for
    // null.
    EXPECT_EQ(control->m_gridDataPresenter, nullptr);
}

TEST_F(ControlWindow, HostServicesAndItsLanguage)
{
    answerInt(5, 0);
    answerBstr(28, L"DEU");
    // The starting language is asserted first; without that, finding DEU afterwards would not
    // prove a switch.
    ASSERT_EQ(GetLocaleLanguageCode(OvModuleResourceHandle()), L"ENU");
    ASSERT_NE(create(), nullptr);
    EXPECT_FALSE(control->m_insideExecutable);
    // The language belongs to the module and not to this control, so it outlasts the window and
    // has to be put back at the end of the test.
    EXPECT_EQ(GetLocaleLanguageCode(OvModuleResourceHandle()), L"DEU") << "the host's language switches the module";
    // The comparison is exact, so an added, dropped or reordered request during creation fails
    // here. Request 5 decides whether the control counts as inside the executable, and 28 brings
    // the language.
    EXPECT_EQ(host->services->requests, (std::vector<LONG>{5, 28, 2, 16, 33}));
    EXPECT_EQ(control->m_hostViewer, static_cast<IOvKvtViewer*>(host->viewer));
    EXPECT_EQ(command(L"FULLVIEW").enabled, 1);
    // Back to English for the tests after this one.
    if (HMODULE english = LoadLocaleResourceDll(L"EnsembleViewerRes.dll", nullptr, L"ENU"))
        if (HMODULE previous = OvExchangeModuleResourceHandle(english))
            FreeLibrary(previous);
}

// With two controls in one process the host is told which one asks.
TEST_F(ControlWindow, TheHostIsToldWhichControlAsksForItsServices)
{
    ASSERT_NE(create(), nullptr);
    COvEnsembleViewer* second = MakeControl();
    HWND other = second->CreateControlWindow(frame, RECT{0, 0, 50, 50});
    ASSERT_NE(other, nullptr);
    // Both pointers are reached through the same interface because an object with several
    // interfaces can have several IUnknown bases, and pointers taken by different routes need not
    // be equal.
    IUnknown* first = static_cast<IOvEnsembleViewer*>(control);
    IUnknown* next = static_cast<IOvEnsembleViewer*>(second);
    ASSERT_FALSE(host->served.empty());
    EXPECT_EQ(host->served.front(), first);
    EXPECT_EQ(host->served.back(), next);
    // A command handler's request names the control it runs for.
    host->served.clear();
    // The request goes in through IOvViewer, but the host must see the same identity as the one
    // reached through IOvEnsembleViewer.
    OvRequestHostService(static_cast<IOvViewer*>(second), 14, nullptr);
    EXPECT_EQ(host->served, std::vector<IUnknown*>{next});
    DestroyWindow(other);
    Pump();
    second->Release();
}

TEST_F(ControlWindow, InsideTheHostExecutable)
{
    answerInt(5, 1);
    ASSERT_NE(create(), nullptr);
    EXPECT_TRUE(control->m_insideExecutable);
    // Request 33 asks about the docked navigator. With request 5 answered by 1 it must not be made
    // at all.
    EXPECT_EQ(std::count(host->services->requests.begin(), host->services->requests.end(), 33), 0)
        << "no navigator question inside the host";
}

TEST_F(ControlWindow, WithoutTheHostsViewerNoWindowAndThePartsGoWithTheControl)
{
    useHost(KVTComObject<IOvHostApplication>::Create<KVTTest::RefusingHost>());
    // The driver window gives the mouse a reason to be opened, so finding no open device after the
    // refusal says something about the failed creation.
    HWND driver = KVTTest::MakeDriverWindow();
    OvSiblingStandIns().adjustPresenter = [](RecordingPresenter& presenter) { presenter.recordsDestruction = true; };
    EXPECT_EQ(create(), nullptr);
    EXPECT_EQ(control->m_hWnd, nullptr);
    EXPECT_EQ(control->m_progressWindow, nullptr);
    EXPECT_EQ(control->m_spaceMouse, nullptr);
    EXPECT_EQ(KVTPlatform::SpaceMouse::OpenDevices(), 0);
    EXPECT_EQ(FindWindowW(nullptr, L"CanvasOwner"), nullptr);
    // The presenters are made before the host refuses, so a failed creation leaves three of them
    // behind in the control.
    EXPECT_EQ(control->m_presenters.size(), 3u) << "kept in their fields";
    control->Release();
    // The fixture's pointer is cleared together with the release, so nothing later reaches the
    // destroyed control through it.
    control = nullptr;
    // One line per presenter shows that it was destroyed, and not twice.
    EXPECT_EQ(Starting(log.lines(), "grid.1.destroyed").size(), 1u) << "and destroyed with the control";
    EXPECT_EQ(Starting(log.lines(), "sheets.1.destroyed").size(), 1u);
    DestroyWindow(driver);
}

TEST_F(ControlWindow, ADockedNavigatorHidesNavigation)
{
    answerBool(33, VARIANT_TRUE);
    ASSERT_NE(create(), nullptr);
    EXPECT_EQ(command(L"NAVIGATION").visible, 0);
    // Docked shows as toggled and disabled but not locked, three separate properties of the
    // command, while NAVIGATION disappears from view.
    EXPECT_NE(command(L"DOCKNAVIGATOR").state & OvCommandStateToggled, 0u);
    EXPECT_EQ(command(L"DOCKNAVIGATOR").enabled, 0);
    EXPECT_EQ(command(L"DOCKNAVIGATOR").locked, 0);
}

TEST_F(ControlWindow, TheDockingSwitchOffAsksNothing)
{
    OvSetNavigatorDocking(false);
    // The host would answer that the navigator is docked. With the switch off the question is not
    // put, so NAVIGATION stays visible despite that answer.
    answerBool(33, VARIANT_TRUE);
    ASSERT_NE(create(), nullptr);
    EXPECT_EQ(std::count(host->services->requests.begin(), host->services->requests.end(), 33), 0);
    EXPECT_EQ(command(L"NAVIGATION").visible, 1);
}

TEST_F(ControlWindow, InitialCommandStates)
{
    OvRecentFilesStandIn::store().toolbarHidden = VARIANT_TRUE;
    // The control is made ahead of its window so that the tiles property is already set when
    // creation works out the command states; TILES is expected to be toggled below.
    control = MakeControl();
    control->put_PaperTilesVisible(VARIANT_TRUE);
    ASSERT_NE(create(), nullptr);
    const std::vector<std::wstring>& calls = OvRecentFilesStandIn::store().calls;
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(std::vector<std::wstring>(calls.begin(), calls.begin() + 3),
              (std::vector<std::wstring>{L"SetClientSite viewer", L"ToolbarHidden", L"NavigationBarHidden"}))
        << "then the recent files are published";
    // The settings store "hidden" and the control reports "visible", so a stored TRUE must come
    // back as FALSE. The variable starts with the other value, which shows that the getter writes
    // it.
    VARIANT_BOOL visible = VARIANT_TRUE;
    EXPECT_EQ(control->get_ToolbarVisible(&visible), S_OK);
    EXPECT_EQ(visible, VARIANT_FALSE);
    EXPECT_EQ(control->get_NavigationBarVisible(&visible), S_OK);
    EXPECT_EQ(visible, VARIANT_TRUE);
    EXPECT_EQ(command(L"TOOLBAR").enabled, 1);
    EXPECT_EQ(command(L"ANIMATIONBAR").enabled, 1);
    EXPECT_NE(command(L"TILES").state & OvCommandStateToggled, 0u);
    EXPECT_EQ(command(L"NULLSTATE").state & OvCommandStateToggled, 0u);
    EXPECT_EQ(command(L"NAVIGATION").state & OvCommandStateToggled, 0u);
    EXPECT_EQ(command(L"HPIP").visible, 0);
    EXPECT_EQ(command(L"SEND").enabled, 1);
    // Nothing has been loaded yet, so the commands that step through pages, data or views start
    // disabled, and so does ABORT.
    for (const wchar_t* name : {L"NEXT", L"PREVIOUS", L"LAST", L"FIRST", L"DATANEXT", L"DATAPREVIOUS", L"DATALAST",
                                L"DATAFIRST", L"ABORT", L"PREVIOUSVIEW", L"NEXTVIEW"})
        EXPECT_EQ(command(name).enabled, 0) << std::string(name, name + std::wcslen(name));
}

TEST_F(ControlWindow, WithoutTheSettingsObjectTheBarsKeepTheirToggles)
{
    // With the class unregistered the settings object cannot be made. Creation must go on
    // regardless, and the toolbar keeps the visible state of the command table.
    KVTUnregisterClass(CLSID_OvRecentFiles);
    ASSERT_NE(create(), nullptr);
    EXPECT_TRUE(OvRecentFilesStandIn::store().calls.empty());
    VARIANT_BOOL visible = VARIANT_FALSE;
    EXPECT_EQ(control->get_ToolbarVisible(&visible), S_OK);
    EXPECT_EQ(visible, VARIANT_TRUE) << "as the command table leaves it";
}

namespace {

// A window procedure gets no pointer to the test, so the recorder and the test share these two
// variables.
std::vector<WPARAM> commandsSeen;
WNDPROC controlProcedure = nullptr;

// Commands are noted and then, like the other messages, passed to the control's own procedure, so
// the control behaves as before.
LRESULT Recording(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_COMMAND)
        commandsSeen.push_back(wParam);
    return CallWindowProcW(controlProcedure, window, message, wParam, lParam);
}

} // namespace

TEST_F(ControlWindow, BothDialogsComeWithTheWindowAndGoAfterTheViewerUnloads)
{
    // The browser class has to exist before the window is created, because the navigation dialog
    // hosts a browser and navigates it during creation.
    KVTTest::WebBrowserClass browserClass;
    ASSERT_NE(create(), nullptr);
    ASSERT_NE(control->m_missingFontDialog, nullptr);
    EXPECT_TRUE(control->m_missingFontDialog->attached());
    EXPECT_EQ(control->m_missingFontDialog->clientWindow(), window);
    ASSERT_NE(control->m_navigationDialog, nullptr);
    EXPECT_TRUE(control->m_navigationDialog->attached());
    ASSERT_NE(control->m_navigationDialog->browser(), nullptr);
    EXPECT_EQ(KVTPlatform::NavigationsOf(control->m_navigationDialog->browser()).at(0).url,
              L"" OV_MODULE_FOLDER "/navpane_exe.htm");
    // The handle is taken now because the dialog pointer is null after the window's end, and the
    // handle is then the way to see that the dialog's window is gone too.
    HWND navigation = control->m_navigationDialog->window();
    EXPECT_TRUE(IsWindow(navigation));
    DestroyWindow(window);
    EXPECT_EQ(control->m_missingFontDialog, nullptr);
    EXPECT_EQ(control->m_navigationDialog, nullptr);
    EXPECT_FALSE(IsWindow(navigation));
}

TEST_F(ControlWindow, NoNavigationDialogWhenTheNavigatorIsDocked)
{
    answerBool(33, VARIANT_TRUE);
    ASSERT_NE(create(), nullptr);
    EXPECT_EQ(control->m_navigationDialog, nullptr);
    // The docked navigator replaces just the navigation dialog; the missing font dialog is still
    // made.
    EXPECT_NE(control->m_missingFontDialog, nullptr);
}

TEST_F(ControlWindow, NoNavigationDialogWhileBatchPrinting)
{
    // Made before the window, as the batch run makes it.
    control = MakeControl();
    // The property has to be set before create(), since it is during creation that the navigation
    // dialog is made or left out.
    control->put_IsBatchPrinting(VARIANT_TRUE);
    ASSERT_NE(create(), nullptr);
    EXPECT_EQ(control->m_navigationDialog, nullptr);
}

TEST_F(ControlWindow, AcceleratorTable216)
{
    ASSERT_NE(create(), nullptr);
    ASSERT_NE(control->m_accelerators, nullptr);
    commandsSeen.clear();
    // The former procedure is kept for two uses: Recording forwards to it, and the end of the test
    // puts it back.
    controlProcedure = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Recording)));
    // The key message does not carry the state of Ctrl, so that state is set before the
    // translation and cleared after it; otherwise one press would colour the next.
    const auto press = [&](int key, bool withControl) {
        KVTPlatform::SetKeyDown(VK_CONTROL, withControl);
        MSG msg{window, WM_KEYDOWN, static_cast<WPARAM>(key), 0, 0, {0, 0}};
        const int translated = TranslateAcceleratorW(window, control->m_accelerators, &msg);
        KVTPlatform::SetKeyDown(VK_CONTROL, false);
        return translated;
    };
    EXPECT_NE(press(VK_F1, false), 0);
    EXPECT_NE(press('O', true), 0);
    EXPECT_NE(press('P', true), 0);
    // P without Ctrl is no accelerator: nothing is translated, and no fourth command appears in
    // the list below.
    EXPECT_EQ(press('P', false), 0);
    // The low word is the command, the high word 1 marks an accelerator as its origin. F1 gives
    // 127, Ctrl+O 901 and Ctrl+P 902, so F1 arrives as 65536 + 127 = 65663.
    EXPECT_EQ(commandsSeen, (std::vector<WPARAM>{MAKEWPARAM(127, 1), MAKEWPARAM(901, 1), MAKEWPARAM(902, 1)}));
    SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(controlProcedure));
}

TEST_F(ControlWindow, OnDrawPaintsTheWindowColourOrThePresentersDrawing)
{
    ASSERT_NE(create(64, 48), nullptr);
    const std::string path = KVTTest::PictureFolder() + "/control-window.png";
    ASSERT_TRUE(KVTPlatform::WriteWindowPng(window, KVTPlatform::WidePath(path).c_str()));
    const KVTTest::PngPixels png = KVTTest::ReadPng(path);
    ASSERT_EQ(png.width, 64);
    ASSERT_EQ(png.height, 48);
    EXPECT_EQ(png.at(0, 0), Rgb(GetSysColor(COLOR_WINDOW)));
    // The picture is 64 by 48, so 63,47 is its last pixel; with 0,0 it shows that the colour
    // reaches opposite corners.
    EXPECT_EQ(png.at(63, 47), Rgb(GetSysColor(COLOR_WINDOW)));

    auto* presenter = dynamic_cast<RecordingPresenter*>(control->presenterByName(KVTCore::KVTString(L"com.orvane.kvt.corpus")));
    ASSERT_NE(presenter, nullptr);
    // S_FALSE differs from the usual S_OK, so getting it back from OnDraw proves that the
    // presenter's answer is passed on unchanged.
    presenter->drawAnswer = S_FALSE;
    control->m_currentPresenter = presenter;
    RECT bounds{0, 0, 64, 48};
    ATL_DRAWINFO info;
    info.prcBounds = &bounds;
    EXPECT_EQ(control->OnDraw(info), S_FALSE);
    EXPECT_EQ(Starting(log.lines(), "models.1.draw"), (std::vector<std::string>{"models.1.draw 0,0,64,48"}));
    control->m_currentPresenter = nullptr;

    control->m_destroying.store(true);
    // While the control is being destroyed OnDraw answers -1, a failure code, instead of a drawing
    // result. The flag is lowered again afterwards so that the window's real end does not find it
    // already set.
    EXPECT_EQ(control->OnDraw(info), static_cast<HRESULT>(0xFFFFFFFFu));
    control->m_destroying.store(false);
}

TEST_F(ControlWindow, AnExceptionDuringCreationGivesNoWindow)
{
    OvSiblingStandIns().adjustPresenter = [](RecordingPresenter& presenter) {
        // The sheets' presenter is made before the models' one, so the throw comes at the second
        // of three and leaves exactly one presenter in the control.
        if (presenter.name() == "models.1")
            throw std::runtime_error("no models today");
    };
    // The exception must not leave creation. The caller sees a null window, and the ready flag
    // stays down.
    EXPECT_EQ(create(), nullptr);
    EXPECT_EQ(control->m_hWnd, nullptr);
    EXPECT_EQ(control->m_progressWindow, nullptr);
    EXPECT_FALSE(control->m_state->test(OvViewerWindowReady));
    EXPECT_EQ(control->m_presenters.size(), 1u) << "the sheets' presenter stays for the control to destroy";
}
