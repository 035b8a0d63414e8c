#pragma once

// Looks again each time `woken` is set by something this thread takes from
// its message loop, until nothing is missing: never woken by time passing,
// the deadline only turns what never comes into a failure that names it.

#include "platform/kernel/Kernel.h"
#include "platform/ui/MessageLoop.h"

#include <chrono>
#include <string>

namespace KVTTest {

// What is left of the wait until `deadline`, in whole milliseconds up.
inline DWORD MillisecondsLeft(std::chrono::steady_clock::time_point deadline)
{
    const auto now = std::chrono::steady_clock::now();
    return now >= deadline
               ? 0
               : static_cast<DWORD>(std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count());
}

// `missing` names the first thing not come yet, or is empty once all have.
// It runs on this thread, so a wake that follows the reset sets the event
// again and none is lost.
template <class Missing>
std::wstring WaitWhileMissing(HANDLE woken, std::chrono::steady_clock::time_point deadline, const Missing& missing)
{
    for (;;) {
        ResetEvent(woken);
        std::wstring what = missing();
        const DWORD left = MillisecondsLeft(deadline);
        if (what.empty() || left == 0)
            return what;
        KVTPlatform::WaitWithMessageLoop(woken, left);
    }
}

} // namespace KVTTest
