#include "platform/ui/MessageLoop.h"

namespace KVTPlatform {

int WaitWithMessageLoop(HANDLE handle, DWORD milliseconds)
{
    const ULONGLONG start = ClockMilliseconds();
    auto left = [&]() -> DWORD {
        if (milliseconds == INFINITE)
            return INFINITE;
        const ULONGLONG spent = ClockMilliseconds() - start;
        return spent >= milliseconds ? 0 : static_cast<DWORD>(milliseconds - spent);
    };
    for (;;) {
        MSG msg{};
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
            if (msg.message == WM_QUIT || msg.message == WM_CLOSE)
                return 1;
            if (WaitForSingleObject(handle, 0) == WAIT_OBJECT_0)
                return 1;
            if (left() == 0)
                return 1;
            // Taken without waiting: the message peeked may have been a
            // send that the peek itself ran, and nothing else may come.
            if (!PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
                continue;
            if (msg.message == WM_QUIT) { // WM_QUIT came first after all: keep it
                PostQuitMessage(static_cast<int>(msg.wParam));
                return 1;
            }
            if (msg.message == WM_CLOSE) { // so did a close: it stays for the caller
                PostMessageW(msg.hwnd, WM_CLOSE, msg.wParam, msg.lParam);
                return 1;
            }
            DispatchMessageW(&msg);
        }
        if (!GetHandleInformation(handle, nullptr))
            return 0;
        const DWORD woke = MsgWaitForMultipleObjects(1, &handle, FALSE, left(), QS_ALLINPUT);
        if (woke != WAIT_OBJECT_0 + 1)
            return 0; // signalled, timed out or closed
    }
}

void DispatchPendingMessages()
{
    MSG msg{};
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

} // namespace KVTPlatform
