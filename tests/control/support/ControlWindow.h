#pragma once

// A window of the window stand-in whose procedure is the control's message
// map, as the control window's is, for the queue's and events' tests.

#include "ControlFixture.h"

#include "platform/ui/MessageLoop.h"
#include "platform/ui/Window.h"

inline LRESULT ControlTestWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto* control = reinterpret_cast<COvEnsembleViewer*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    LRESULT result = 0;
    if (control != nullptr && control->ProcessWindowMessage(window, message, wParam, lParam, result))
        return result;
    return DefWindowProcW(window, message, wParam, lParam);
}

// Makes the window, binds it as the control's window; the control's window
// is destroyed with it.
inline HWND MakeControlWindow(COvEnsembleViewer* control)
{
    static const ATOM registered = [] {
        WNDCLASSW windowClass{};
        windowClass.lpfnWndProc = &ControlTestWindowProc;
        windowClass.lpszClassName = L"OvControlTestWindow";
        return RegisterClassW(&windowClass);
    }();
    (void)registered;
    HWND window = CreateWindowExW(0, L"OvControlTestWindow", L"CanvasOwner", WS_CHILD, 0, 0, 100, 100, nullptr,
                                  nullptr, nullptr, nullptr);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(control));
    control->m_hWnd = window;
    return window;
}

// Dispatches what the calling thread has queued.
inline void PumpMessages() { KVTPlatform::DispatchPendingMessages(); }

// The number of messages queued for a window in a range, left queued.
inline int QueuedMessages(HWND window, UINT first, UINT last)
{
    std::vector<MSG> taken;
    MSG msg{};
    while (PeekMessageW(&msg, window, first, last, PM_REMOVE))
        taken.push_back(msg);
    for (const MSG& one : taken)
        PostMessageW(one.hwnd, one.message, one.wParam, one.lParam);
    return static_cast<int>(taken.size());
}
