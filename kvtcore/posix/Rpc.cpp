#include "kvtcore/posix/Rpc.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <pthread.h>
#include <sys/random.h>

namespace KVTCore {

namespace {
std::atomic<KVTRpc::Status> simulated{KVTRpc::StatusOK};

bool kernelBytes(unsigned char* bytes, std::size_t count)
{
    std::size_t done = 0;
    while (done < count) {
        ssize_t got = getrandom(bytes + done, count - done, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<std::size_t>(got);
    }
    return true;
}

// The process's one generator (xoshiro256**), seeded from the kernel at its
// first draw; a forked child seeds its own, so it never repeats its parent.
struct Generator {
    std::mutex lock;
    std::uint64_t state[4] = {};
    bool seeded = false;
    std::atomic<std::uint64_t> kernelReads{0};

    static std::uint64_t rotate(std::uint64_t x, int k) noexcept { return (x << k) | (x >> (64 - k)); }
    std::uint64_t next() noexcept
    {
        std::uint64_t* s = state;
        const std::uint64_t result = rotate(s[1] * 5, 7) * 9;
        const std::uint64_t t = s[1] << 17;
        s[2] ^= s[0];
        s[3] ^= s[1];
        s[1] ^= s[2];
        s[0] ^= s[3];
        s[2] ^= t;
        s[3] = rotate(s[3], 45);
        return result;
    }
    bool draw(unsigned char* bytes, std::size_t count) noexcept
    {
        std::lock_guard<std::mutex> hold(lock);
        if (!seeded) {
            kernelReads.fetch_add(1, std::memory_order_relaxed);
            if (!kernelBytes(reinterpret_cast<unsigned char*>(state), sizeof state))
                return false;
            seeded = (state[0] | state[1] | state[2] | state[3]) != 0;
            if (!seeded)
                return false;
        }
        for (std::size_t done = 0; done < count;) {
            const std::uint64_t value = next();
            const std::size_t n = std::min(count - done, sizeof value);
            std::memcpy(bytes + done, &value, n);
            done += n;
        }
        return true;
    }
};

Generator& generator()
{
    static Generator* const made = [] {
        auto* g = new Generator; // lives as long as the process: drawn from until its end
        pthread_atfork([] { generator().lock.lock(); }, [] { generator().lock.unlock(); },
                       [] {
                           generator().seeded = false;
                           generator().lock.unlock();
                       });
        return g;
    }();
    return *made;
}
} // namespace

bool KVTRpc::DrawRandom(unsigned char* bytes, std::size_t count) noexcept
{
    return generator().draw(bytes, count);
}

std::uint64_t KVTRpc::KernelSeedings() noexcept
{
    return generator().kernelReads.load(std::memory_order_relaxed);
}

void KVTRpc::SimulateStatus(Status status) noexcept
{
    simulated.store(status);
}

KVTRpc::Status KVTRpc::UuidCreate(UUID* uuid) noexcept
{
    Status status = simulated.load();
    if (uuid == nullptr || status == StatusUUIDNoAddress)
        return StatusUUIDNoAddress;
    unsigned char bytes[16];
    if (!DrawRandom(bytes, sizeof(bytes)))
        return StatusUUIDNoAddress;
    std::memcpy(&uuid->data1, bytes, 4);
    std::memcpy(&uuid->data2, bytes + 4, 2);
    std::memcpy(&uuid->data3, bytes + 6, 2);
    std::memcpy(uuid->data4, bytes + 8, 8);
    // Version 4 (random), variant 10xx.
    uuid->data3 = static_cast<std::uint16_t>((uuid->data3 & 0x0FFF) | 0x4000);
    uuid->data4[0] = static_cast<std::uint8_t>((uuid->data4[0] & 0x3F) | 0x80);
    return status;
}

} // namespace KVTCore
