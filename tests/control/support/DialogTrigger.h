#pragma once

// Runs test code from inside a modal loop: a posted message to a hidden
// window calls the step set for it when the loop dispatches it.

#include "platform/ui/Window.h"

#include <functional>
#include <utility>

class DialogTrigger {
public:
    DialogTrigger()
    {
        static const ATOM registered = [] {
            WNDCLASSW windowClass{};
            windowClass.lpfnWndProc = &DialogTrigger::procedure;
            windowClass.lpszClassName = L"OvDialogTrigger";
            return RegisterClassW(&windowClass);
        }();
        (void)registered;
        _window = CreateWindowExW(0, L"OvDialogTrigger", L"", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    }
    ~DialogTrigger() { DestroyWindow(_window); }
    // `step` runs once the next loop dispatches the posted message.
    void post(std::function<void()> step)
    {
        current() = std::move(step);
        ranFlag() = false;
        PostMessageW(_window, WM_USER + 1, 0, 0);
    }
    // The last posted step ran.
    static bool ran() { return ranFlag(); }

private:
    static std::function<void()>& current()
    {
        static std::function<void()> step;
        return step;
    }
    static bool& ranFlag()
    {
        static bool flag = false;
        return flag;
    }
    static LRESULT procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
    {
        if (message == WM_USER + 1) {
            auto step = std::exchange(current(), nullptr);
            ranFlag() = true;
            if (step)
                step();
            return 0;
        }
        return DefWindowProcW(window, message, wParam, lParam);
    }
    HWND _window;
};
