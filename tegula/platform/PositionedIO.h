#pragma once

#include <cstddef>
#include <cstdint>

namespace Tegula::Platform {

// Reads or writes up to `count` bytes at `offset` with pread/pwrite, going on
// after partial transfers and interruptions; answers the bytes moved and puts
// the error that stopped it (0 for the end of the file) into `error`.
std::size_t transferAt(int descriptor, bool write, void* buffer, std::size_t count, std::int64_t offset,
                       int& error);

} // namespace Tegula::Platform
