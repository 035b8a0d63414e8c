#include "kvtcore/Random.h"

#include "kvtcore/Timer.h"

namespace KVTCore {

namespace {
// The classic linear congruential generator with a 15-bit output. The state
// is per thread so no lock is needed and threads do not disturb each other.
struct RandomState {
    std::uint32_t state = 0;
    bool seeded = false;
};
thread_local RandomState tState;
} // namespace

void KVTRandom::Seed(std::uint32_t seed) noexcept
{
    tState.state = seed;
    tState.seeded = true;
}

int KVTRandom::Next() noexcept
{
    if (!tState.seeded)
        Seed(static_cast<std::uint32_t>(KVTTimer::Tick()));
    tState.state = tState.state * 214013u + 2531011u;
    return static_cast<int>((tState.state >> 16) & 0x7FFFu);
}

} // namespace KVTCore
