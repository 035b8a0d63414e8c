#pragma once

// A top-level window of a class of its own that keeps the messages it is
// given (all but painting), and takes what is posted to its thread.

#include "platform/ui/Window.h"

#include <vector>

namespace KVTTest {

inline std::vector<MSG>& loggedMessages()
{
    static std::vector<MSG> all;
    return all;
}

inline LRESULT CALLBACK_logMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message != WM_PAINT && message != WM_ERASEBKGND)
        loggedMessages().push_back(MSG{window, message, wParam, lParam, 0, {0, 0}});
    return DefWindowProcW(window, message, wParam, lParam);
}

inline HWND makeLoggingWindow(int x, int y, int width, int height, HWND parent = nullptr)
{
    static const bool registered = [] {
        WNDCLASSW c{};
        c.lpfnWndProc = CALLBACK_logMessage;
        c.lpszClassName = L"KVTTestMessageLog";
        return RegisterClassW(&c) != 0;
    }();
    if (!registered)
        return nullptr;
    return CreateWindowExW(0, L"KVTTestMessageLog", L"", parent != nullptr ? WS_CHILD | WS_VISIBLE : WS_VISIBLE, x, y,
                           width, height, parent, nullptr, nullptr, nullptr);
}

// Dispatches what is waiting, then answers the logged messages numbered
// `message` (all when 0) and forgets every logged one.
inline std::vector<MSG> takeLogged(UINT message = 0)
{
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
        DispatchMessageW(&msg);
    std::vector<MSG> out;
    for (const MSG& m : loggedMessages())
        if (message == 0 || m.message == message)
            out.push_back(m);
    loggedMessages().clear();
    return out;
}

} // namespace KVTTest
