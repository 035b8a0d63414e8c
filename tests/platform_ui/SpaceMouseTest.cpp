/*
 * Checks how FindWindowW picks windows and how the SpaceMouse calls behave with and without a
 * driver. The two belong together: SiInitialize succeeds here once a window of class
 * SpaceWareDriverClass exists. The SpaceMouse tests create their windows through MakeWindow, hand
 * a Script to SetScript, then initialise, open, read events, close and terminate in that order,
 * and compare the results and the recorded calls.
 */
#include "platform/spacemouse/SpaceMouse.h"

#include <gtest/gtest.h>

namespace {

LRESULT Plain(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcW(window, message, wParam, lParam);
}

// Registers the class on each call and ignores the result, so a class name an earlier test has
// registered can be used again, as SpaceMouseClient is. A parent makes the window a WS_CHILD,
// which FindWindowW does not find.
HWND MakeWindow(const wchar_t* className, const wchar_t* title, HWND parent = nullptr)
{
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = &Plain;
    windowClass.lpszClassName = className;
    RegisterClassW(&windowClass);
    return CreateWindowExW(0, className, title, parent != nullptr ? WS_CHILD : 0, 0, 0, 10, 10, parent, nullptr,
                           nullptr, nullptr);
}

} // namespace

TEST(FindWindow, TopLevelWindowsByClassAnyCaseAndTitle)
{
    HWND frame = MakeWindow(L"FindMeFrame", L"Frame");
    HWND child = MakeWindow(L"FindMeChild", L"Child", frame);
    ASSERT_NE(frame, nullptr);
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(FindWindowW(L"findmeframe", nullptr), frame);
    EXPECT_EQ(FindWindowW(L"FindMeFrame", L"Frame"), frame);
    EXPECT_EQ(FindWindowW(L"FindMeFrame", L"Other"), nullptr);
    EXPECT_EQ(FindWindowW(nullptr, L"Frame"), frame);
    EXPECT_EQ(FindWindowW(L"FindMeChild", nullptr), nullptr) << "children are not top-level windows";
    DestroyWindow(frame);
    // The class is still registered at this point; the lookup needs a living window of it.
    EXPECT_EQ(FindWindowW(L"FindMeFrame", nullptr), nullptr);
}

TEST(SpaceMouse, AbsentWithoutTheDriverWindow)
{
    KVTPlatform::SpaceMouse::SetScript({});
    HWND window = MakeWindow(L"SpaceMouseClient", L"client");
    EXPECT_EQ(SiInitialize(), SI_NO_DRIVER);
    SiOpenData open;
    SiOpenWinInit(&open, window);
    EXPECT_EQ(SiOpen("app", SI_ANY_DEVICE, nullptr, 1, &open), nullptr);
    EXPECT_EQ(KVTPlatform::SpaceMouse::OpenDevices(), 0);
    DestroyWindow(window);
}

TEST(SpaceMouse, ScriptedCallsWhileTheDriverRuns)
{
    HWND driver = MakeWindow(SpaceWareDriverClass, L"any title");
    HWND window = MakeWindow(L"SpaceMouseClient", L"client");
    KVTPlatform::SpaceMouse::Script script;
    // The number SiGetEvent has to be given before it hands out a scripted event: 0xC000 below
    // yields SI_NOT_EVENT and leaves the motion in the script for 0xC123.
    script.eventMessage = 0xC123;
    SiSpwEvent motion;
    motion.type = SI_MOTION_EVENT;
    motion.data[0] = 12;
    script.events.push_back(motion);
    KVTPlatform::SpaceMouse::SetScript(script);

    ASSERT_EQ(SiInitialize(), SPW_NO_ERROR);
    SiOpenData open;
    SiOpenWinInit(&open, window);
    SiHdl device = SiOpen("Orvane Ensem Viewer", SI_ANY_DEVICE, nullptr, 1, &open);
    ASSERT_NE(device, nullptr);
    SiGetEventData data;
    SiSpwEvent event;
    SiGetEventWinInit(&data, 0xC000, 0, 0);
    EXPECT_EQ(SiGetEvent(device, 0, &data, &event), SI_NOT_EVENT) << "another window message";
    SiGetEventWinInit(&data, 0xC123, 0, 0);
    ASSERT_EQ(SiGetEvent(device, 0, &data, &event), SI_IS_EVENT);
    EXPECT_EQ(event.type, SI_MOTION_EVENT);
    EXPECT_EQ(event.data[0], 12);
    EXPECT_EQ(SiGetEvent(device, 0, &data, &event), SI_NOT_EVENT) << "the script is used up";
    EXPECT_EQ(SiClose(device), SPW_NO_ERROR);
    EXPECT_EQ(SiClose(device), SI_BAD_HANDLE);
    SiTerminate();
    // Refused calls are recorded too, such as the second SiClose. In the SiOpen entry -1 is
    // SI_ANY_DEVICE, 0 the null pointer and 1 the mode.
    EXPECT_EQ(KVTPlatform::SpaceMouse::Calls(),
              (std::vector<std::string>{"SiInitialize", "SiOpenWinInit", "SiOpen Orvane Ensem Viewer -1 0 1",
                                        "SiGetEventWinInit", "SiGetEvent", "SiGetEventWinInit", "SiGetEvent",
                                        "SiGetEvent", "SiClose", "SiClose", "SiTerminate"}));

    script.openFails = true;
    KVTPlatform::SpaceMouse::SetScript(script);
    // Initialised again after SiTerminate, so that the null handle below comes from openFails.
    SiInitialize();
    EXPECT_EQ(SiOpen("Orvane Ensem Viewer", SI_ANY_DEVICE, nullptr, 1, &open), nullptr);
    SiTerminate();
    EXPECT_EQ(SiOpen("Orvane Ensem Viewer", SI_ANY_DEVICE, nullptr, 1, &open), nullptr) << "not initialised";
    DestroyWindow(window);
    DestroyWindow(driver);
}
