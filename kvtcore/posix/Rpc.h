#pragma once

#include <cstddef>
#include <cstdint>

namespace KVTCore {

// The RPC run time's identifier generator, over the kernel's random source.
class KVTRpc {
public:
    using Status = long;
    static constexpr Status StatusOK = 0;
    // The identifier is unique on this machine only (still usable).
    static constexpr Status StatusUUIDLocalOnly = 1824;
    // No source to build an identifier from; the record is not filled.
    static constexpr Status StatusUUIDNoAddress = 1739;

    // The platform's 16-byte identifier record.
    struct UUID {
        std::uint32_t data1;
        std::uint16_t data2;
        std::uint16_t data3;
        std::uint8_t data4[8];
    };

    // Fills uuid with a new random (version 4) identifier.
    static Status UuidCreate(UUID* uuid) noexcept;

    // Fills bytes from the process's one generator, which the kernel's
    // random source seeds once (and once again in a forked child), so that
    // many identifiers or hash salts cost no system call each. False when
    // the kernel gives no seed.
    static bool DrawRandom(unsigned char* bytes, std::size_t count) noexcept;
    // How many times the generator has asked the kernel for its seed.
    static std::uint64_t KernelSeedings() noexcept;

    // Makes every later UuidCreate behave as if the machine answered
    // status (StatusOK restores the normal behaviour); for tests of callers'
    // fallbacks.
    static void SimulateStatus(Status status) noexcept;
};

} // namespace KVTCore
