#pragma once

// The state of each window of one control class, behind one lock. A
// control reads and changes it inside `with`, and sends no message there:
// a handler it reaches could come back into the control. And the copy of
// a text into a caller's buffer that the controls share.

#include "platform/ui/Window.h"

#include <algorithm>
#include <cwchar>
#include <map>
#include <mutex>
#include <string>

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
        if (window != _last || _lastState == nullptr) {
            _lastState = &_byWindow[window];
            _last = window;
        }
        return f(*_lastState);
    }
    void forget(HWND window)
    {
        std::lock_guard<std::mutex> hold(_mutex);
        if (window == _last) {
            _last = nullptr;
            _lastState = nullptr;
        }
        _byWindow.erase(window);
    }

private:
    std::mutex _mutex;
    std::map<HWND, State> _byWindow;
    // The state `with` found last (a control's messages come in runs), until
    // its window is forgotten.
    HWND _last = nullptr;
    State* _lastState = nullptr;
};

// Copies a text into a caller's buffer of `units` (terminated, cut to fit).
inline void CopyText(const std::wstring& text, LPWSTR out, int units)
{
    if (out == nullptr || units <= 0)
        return;
    const std::size_t n = std::min<std::size_t>(text.size(), static_cast<std::size_t>(units) - 1);
    std::wmemcpy(out, text.data(), n);
    out[n] = 0;
}

} // namespace KVTPlatform::Ui
