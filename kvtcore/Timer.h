#pragma once

#include <cstdint>

namespace KVTCore {

class KVTTimer {
public:
    // The processor's 64-bit time-stamp counter (a monotonic nanosecond clock
    // where the processor has none).
    static std::uint64_t Tick() noexcept;
};

} // namespace KVTCore
