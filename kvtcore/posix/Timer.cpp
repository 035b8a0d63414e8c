/*
 * Reads a raw tick count whose unit depends on the processor: time-stamp counter on x86,
 * steady_clock periods elsewhere.
 */
#include "kvtcore/Timer.h"

#include <chrono>
#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

namespace KVTCore {

std::uint64_t KVTTimer::Tick() noexcept
{
#if defined(__x86_64__) || defined(__i386__)
    return __rdtsc();
#else
    return static_cast<std::uint64_t>(
        std::chrono::steady_clock::now().time_since_epoch().count());
#endif
}

} // namespace KVTCore
