#pragma once

// A wait on the user-interface thread that keeps its messages moving, so a
// worker's send to one of its windows can always be met.

#include "platform/ui/Window.h"

namespace KVTPlatform {

// Dispatches messages until `handle` is signalled, closed or `milliseconds`
// pass. A WM_CLOSE or WM_QUIT at the head of the queue ends it and stays
// queued. 1 when it ends with messages pending, 0 when it ends idle.
int WaitWithMessageLoop(HANDLE handle, DWORD milliseconds);

// Dispatches what the calling thread has queued, until nothing is left.
void DispatchPendingMessages();

} // namespace KVTPlatform
