#pragma once

// A control activated in a frame of the window stand-in, with the stand-in
// presenters (their calls in `log`) and a host application the test holds.

#include "ControlWindow.h"
#include "RecordingSink.h"

#include "platform/spacemouse/SpaceMouse.h"

#include <cstdint>
#include <functional>
#include <set>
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

inline void Pump() { PumpMessages(); }

// A recording sink that also marks the commands named in `handles` handled.
class HandlingSink : public RecordingSink {
public:
    std::set<std::wstring> handles;
    HRESULT OnExecuteCommandEx(BSTR item, VARIANT state, VARIANT data, IUnknown* handled) override
    {
        const HRESULT hr = RecordingSink::OnExecuteCommandEx(item, state, data, handled);
        KVTComPtr<IOvEventArgs> args;
        if (item != nullptr && handles.count(item) != 0 && handled != nullptr &&
            SUCCEEDED(handled->QueryInterface(IID_IOvEventArgs, args.outVoid())))
            args->put_Handled(VARIANT_TRUE);
        return hr;
    }
};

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

// Writes each WM_COMMAND that reaches a window to `CommandWatch::lines`
// ("WM_COMMAND <id> <code> <value>") before the window's own procedure
// runs it.
struct CommandWatch {
    static inline std::vector<std::wstring>* lines = nullptr;
    static inline WNDPROC original = nullptr;
    static LRESULT Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
    {
        if (message == WM_COMMAND && lines != nullptr)
            lines->push_back(L"WM_COMMAND " + std::to_wstring(LOWORD(wParam)) + L" " +
                             std::to_wstring(HIWORD(wParam)) + L" " + std::to_wstring(lParam));
        return CallWindowProcW(original, window, message, wParam, lParam);
    }
    static void Watch(HWND window)
    {
        if (original == nullptr)
            original = reinterpret_cast<WNDPROC>(
                SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Procedure)));
        else
            SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Procedure));
    }
};

struct WindowFixture : ::testing::Test {
    ControlEnvironment environment;
    OvCallLog log;
    OvHostApplicationStandIn* host = nullptr;
    COvEnsembleViewer* control = nullptr;
    HWND frame = nullptr;
    HWND window = nullptr;
    // The connected sink: what it heard, and what reached the control window
    // as WM_COMMAND once watched, in one order (its `lines`).
    HandlingSink* sink = nullptr;
    DWORD cookie = 0;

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
        if (sink != nullptr)
            sink->Release();
        if (control != nullptr)
            control->Release();
        if (host != nullptr)
            host->Release();
        RecordingPresenterFactory::Uninstall();
        OvSiblingStandIns().reset();
        CommandWatch::lines = nullptr;
        OvRecentFilesStandIn::store().reset();
        OvSetNavigatorDocking(true);
    }

    // The lines of the stand-ins' log that hold `part`.
    std::vector<std::string> logged(const std::string& part) const
    {
        std::vector<std::string> out;
        for (const std::string& line : log.lines())
            if (line.find(part) != std::string::npos)
                out.push_back(line);
        return out;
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

    // WM_COMMANDs reaching the control window go to the sink's lines too,
    // from window creation on (the presenters are made in it, with the
    // window). After connect.
    void watchCommands()
    {
        CommandWatch::lines = &sink->lines;
        OvSiblingStandIns().adjustPresenter = [](RecordingPresenter& presenter) {
            if (presenter.window != nullptr)
                CommandWatch::Watch(presenter.window);
        };
    }

    // A sink connected to the control's events (the control made first).
    HandlingSink& connect()
    {
        if (control == nullptr)
            control = MakeControl();
        sink = KVTComObject<IOvViewerEvents>::Create<HandlingSink>();
        KVTComPtr<IConnectionPoint> point;
        EXPECT_EQ(control->FindConnectionPoint(IID_IOvViewerEvents, point.out()), S_OK);
        EXPECT_EQ(point->Advise(static_cast<IOvViewerEvents*>(sink), &cookie), S_OK);
        return *sink;
    }
    // The lines heard that begin with the prefix.
    std::vector<std::wstring> heardStarting(const std::wstring& prefix) const
    {
        std::vector<std::wstring> out;
        for (const std::wstring& line : sink->lines)
            if (line.rfind(prefix, 0) == 0)
                out.push_back(line);
        return out;
    }

    const MasterCommandMapEntry& command(const wchar_t* name)
    {
        static const MasterCommandMapEntry none{};
        const MasterCommandMapEntry* entry = control->m_commandMap.find(name);
        EXPECT_NE(entry, nullptr) << std::string(name, name + std::wcslen(name));
        return entry != nullptr ? *entry : none;
    }
};

// A window's text, as far as 127 characters.
inline std::wstring WindowText(HWND window)
{
    wchar_t text[128] = {};
    GetWindowTextW(window, text, 128);
    return text;
}

// A colour as 0xRRGGBB.
constexpr std::uint32_t Rgb(COLORREF c) { return (GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c); }

} // namespace KVTTest
