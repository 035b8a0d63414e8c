#pragma once

// The state of each window of one control class, behind one lock. A
// control reads and changes it inside `with`, and sends no message there:
// a handler it reaches could come back into the control.

#include "platform/ui/Window.h"

#include <map>
#include <mutex>

namespace KVTPlatform::Ui {

template <class State>
class ControlStates {
public:
    // The one table of the class, for the process's life.
    static ControlStates& all()
    {
        static ControlStates* table = new ControlStates;
        return *table;
    }
    template <class F>
    auto with(HWND window, F&& f)
    {
        std::lock_guard<std::mutex> hold(_mutex);
        return f(_byWindow[window]);
    }
    void forget(HWND window)
    {
        std::lock_guard<std::mutex> hold(_mutex);
        _byWindow.erase(window);
    }

private:
    std::mutex _mutex;
    std::map<HWND, State> _byWindow;
};

} // namespace KVTPlatform::Ui
