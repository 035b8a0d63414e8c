#pragma once

// A control activated in a frame of the window stand-in, with the stand-in
// presenters (their calls in `log`) and a host application the test holds.

#include "ControlFixture.h"

#include "platform/spacemouse/SpaceMouse.h"

#include <functional>
#include <string>
#include <vector>

namespace KVTTest {

inline LRESULT FrameProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcW(window, message, wParam, lParam);
}

// A top-level window of the given client size.
inline HWND MakeFrame(int width, int height)
{
    WNDCLASSW frameClass{};
    frameClass.lpfnWndProc = &FrameProcedure;
    frameClass.lpszClassName = L"ControlTestFrame";
    RegisterClassW(&frameClass);
    return CreateWindowExW(0, L"ControlTestFrame", L"frame", WS_VISIBLE, 0, 0, width, height, nullptr, nullptr,
                           nullptr, nullptr);
}

// The 3D-mouse driver shows itself by a window of its own class.
inline HWND MakeDriverWindow()
{
    WNDCLASSW driverClass{};
    driverClass.lpfnWndProc = &FrameProcedure;
    driverClass.lpszClassName = SpaceWareDriverClass;
    RegisterClassW(&driverClass);
    return CreateWindowExW(0, SpaceWareDriverClass, L"3D", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
}

inline void Pump()
{
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
        DispatchMessageW(&msg);
}

// Whose AttachViewer refuses: a host whose service handler offers no viewer.
class RefusingHost : public OvHostApplicationStandIn {
public:
    HRESULT AttachViewer(IUnknown*, IOvKvtViewer** host) override
    {
        if (host != nullptr)
            *host = nullptr;
        return E_NOINTERFACE;
    }
};

struct WindowFixture : ::testing::Test {
    ControlEnvironment environment;
    OvCallLog log;
    OvHostApplicationStandIn* host = nullptr;
    COvEnsembleViewer* control = nullptr;
    HWND frame = nullptr;
    HWND window = nullptr;

    WindowFixture()
    {
        OvSiblingStandIns().log = &log;
        RecordingPresenterFactory::Install();
        OvRecentFilesStandIn::store().reset();
        KVTPlatform::SpaceMouse::SetScript({});
        OvSetNavigatorDocking(true);
        useHost(KVTComObject<IOvHostApplication>::Create<OvHostApplicationStandIn>());
    }
    ~WindowFixture() override
    {
        if (frame != nullptr && IsWindow(frame))
            DestroyWindow(frame);
        Pump();
        if (control != nullptr)
            control->Release();
        if (host != nullptr)
            host->Release();
        RecordingPresenterFactory::Uninstall();
        OvSiblingStandIns().reset();
        OvRecentFilesStandIn::store().reset();
        OvSetNavigatorDocking(true);
    }

    // The host object every CoCreateInstance hands out from now on.
    void useHost(OvHostApplicationStandIn* made)
    {
        if (host != nullptr)
            host->Release();
        host = made;
        KVTRegisterClass(CLSID_OvHostApplication, L"OvCommon.OvHostApplication.1", L"OvCommon.OvHostApplication",
                         [this](IUnknown*, REFIID iid, void** out) { return host->QueryInterface(iid, out); });
    }
    void answer(LONG service, VARIANT value) { host->services->answer(service, value); }
    void answerBstr(LONG service, const wchar_t* text)
    {
        KVTVariant value;
        value.vt = VT_BSTR;
        value.bstrVal = SysAllocString(text);
        answer(service, value);
    }
    void answerInt(LONG service, LONG number)
    {
        VARIANT value{};
        value.vt = VT_I4;
        value.lVal = number;
        answer(service, value);
    }
    void answerBool(LONG service, VARIANT_BOOL on)
    {
        VARIANT value{};
        value.vt = VT_BOOL;
        value.boolVal = on;
        answer(service, value);
    }

    HWND create(int width = 320, int height = 200, RECT position = {10, 20, 60, 80})
    {
        if (control == nullptr)
            control = MakeControl();
        if (frame == nullptr)
            frame = MakeFrame(width, height);
        window = control->CreateControlWindow(frame, position);
        return window;
    }

    const MasterCommandMapEntry& command(const wchar_t* name)
    {
        static const MasterCommandMapEntry none{};
        const MasterCommandMapEntry* entry = control->m_commandMap.find(name);
        EXPECT_NE(entry, nullptr) << std::string(name, name + std::wcslen(name));
        return entry != nullptr ? *entry : none;
    }
};

} // namespace KVTTest
