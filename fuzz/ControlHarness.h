#pragma once

// A viewer control over the host stand-ins, as the class factory makes it,
// for targets that keep one for the whole run.

#include "EnsembleViewer/control/EnsembleViewerCtrl.h"
#include "EnsembleViewer/control/ModuleClasses.h"
#include "EnsembleViewer/shell/HostStandIns.h"
#include "platform/com/ClassRegistry.h"
#include "platform/kernel/Library.h"
#include "platform/registry/Registry.h"
#include "platform/ui/MessageLoop.h"
#include "platform/ui/Window.h"

#include <cstdlib>

inline COvEnsembleViewer* MakeFuzzControl()
{
    CoInitialize(nullptr);
    OvRegisterHostStandIns();
    OvRegisterViewerClasses();
    auto* control = KVTComObject<IOvEnsembleViewer>::Create<COvEnsembleViewer>();
    control->FinalConstruct();
    return control;
}

// Ends a control kept for the whole run with the thread that made it, which
// exit ends first, before its windows go with its queue: its frame closes as
// a host's would, what that queued runs, and the last references go (the
// host stand-in installed for it, if any, holds one), whose teardown waits
// for the control's threads (a load's completion may still be in its
// tail). Once a run, where the control and its frame were made.
inline void EndFuzzControlWithItsThread(COvEnsembleViewer* control, HWND frame,
                                        OvHostApplicationStandIn* host = nullptr)
{
    struct End {
        COvEnsembleViewer* control = nullptr;
        HWND frame = nullptr;
        OvHostApplicationStandIn* host = nullptr;
        ~End()
        {
            if (IsWindow(frame))
                DestroyWindow(frame);
            KVTPlatform::DispatchPendingMessages();
            control->Release();
            if (host != nullptr) {
                KVTUnregisterClass(CLSID_OvHostApplication);
                host->Release();
            }
        }
    };
    // Made after the thread's queue, so it ends before it.
    static thread_local End end;
    if (end.control != nullptr)
        std::abort();
    end.control = control;
    end.frame = frame;
    end.host = host;
}

// The same with the registry in memory and the locale resources of the
// module folder given (targets that read settings or strings).
inline COvEnsembleViewer* MakeFuzzControlWithResources(const wchar_t* moduleFolder)
{
    KVTPlatform::RegistryUseMemory();
    KVTPlatform::SetModuleFolder(moduleFolder);
    COvEnsembleViewer* control = MakeFuzzControl();
    if (control == nullptr || control->m_state == nullptr)
        std::abort();
    return control;
}

// A window of the window stand-in whose procedure is the control's message
// map, bound as the control's window (targets whose calls send to it).
inline LRESULT FuzzControlWindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto* control = reinterpret_cast<COvEnsembleViewer*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    LRESULT result = 0;
    if (control != nullptr && control->ProcessWindowMessage(window, message, wParam, lParam, result))
        return result;
    return DefWindowProcW(window, message, wParam, lParam);
}

inline HWND AttachFuzzControlWindow(COvEnsembleViewer* control)
{
    static const ATOM registered = [] {
        WNDCLASSW windowClass{};
        windowClass.lpfnWndProc = &FuzzControlWindowProcedure;
        windowClass.lpszClassName = L"FuzzBoundControlWindow";
        return RegisterClassW(&windowClass);
    }();
    (void)registered;
    HWND window = CreateWindowExW(0, L"FuzzBoundControlWindow", L"CanvasOwner", WS_CHILD, 0, 0, 10, 10, nullptr,
                                  nullptr, nullptr, nullptr);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(control));
    control->m_hWnd = window;
    return window;
}
