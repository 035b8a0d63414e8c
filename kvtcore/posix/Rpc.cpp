#include "kvtcore/posix/Rpc.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <sys/random.h>

namespace KVTCore {

namespace {
std::atomic<KVTRpc::Status> simulated{KVTRpc::StatusOK};

bool randomBytes(unsigned char* bytes, std::size_t count)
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
} // namespace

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
    if (!randomBytes(bytes, sizeof(bytes)))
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
