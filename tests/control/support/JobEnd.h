#pragma once

// Waits on the user-interface thread for the end of the control's print
// job: the job lets its bit go once the control window takes the end that
// its print thread posted (or before the request returns, for a job run on
// this thread). The window's procedure is wrapped for the wait, so each
// message the window takes wakes the wait to look again, never time
// passing: the bound only turns an end that never comes into a failure.

#include "EnsembleViewer/control/EnsembleViewerCtrl.h"
#include "platform/kernel/Kernel.h"
#include "platform/ui/MessageLoop.h"
#include "WakeWait.h"

#include <chrono>
#include <string>
#include <utility>

namespace KVTTest {

// Long enough for any loaded machine; reached only when the end is lost.
constexpr DWORD JobEndBound = 60000; // ms

struct JobEndWatch {
    static inline HANDLE taken = nullptr;
    static inline WNDPROC original = nullptr;
    static LRESULT Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
    {
        const LRESULT result = CallWindowProcW(original, window, message, wParam, lParam);
        SetEvent(taken);
        return result;
    }
};

// Empty once the job's bit is gone, else what never came.
inline std::wstring WaitForJobEnd(COvEnsembleViewer* control)
{
    const HWND window = control->m_hWnd.load();
    if (!control->m_state->test(OvViewerBusy)) {
        KVTPlatform::DispatchPendingMessages();
        return L"";
    }
    if (window == nullptr || !IsWindow(window))
        return L"the job's end, with no control window to take it";
    JobEndWatch::taken = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    JobEndWatch::original = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&JobEndWatch::Procedure)));
    // The bit goes on this thread, inside a message the window takes.
    const std::wstring missing = WaitWhileMissing(
        JobEndWatch::taken, std::chrono::steady_clock::now() + std::chrono::milliseconds(JobEndBound),
        [&] { return control->m_state->test(OvViewerBusy) ? std::wstring(L"the job's end") : std::wstring(); });
    if (IsWindow(window))
        SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(JobEndWatch::original));
    CloseHandle(std::exchange(JobEndWatch::taken, nullptr));
    JobEndWatch::original = nullptr;
    KVTPlatform::DispatchPendingMessages();
    return missing;
}

} // namespace KVTTest
