#pragma once

#include <cstdint>

namespace KVTCore {

// The core library's pseudo-random generator: values 0 to 32767, the range
// the skip lists and the identifier code were written for (glibc's rand()
// goes up to 2^31-1). Seeded once per thread from KVTTimer::Tick unless a
// seed is given.
class KVTRandom {
public:
    static constexpr int Max = 32767;
    static int Next() noexcept;
    static void Seed(std::uint32_t seed) noexcept;
};

} // namespace KVTCore
