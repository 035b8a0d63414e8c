/*
 * Repeats pread or pwrite until the count is reached, the file ends or an error stops it.
 */
#include "tegula/platform/PositionedIO.h"

#include <cerrno>
#include <unistd.h>

namespace Tegula::Platform {

std::size_t transferAt(int descriptor, bool write, void* buffer, std::size_t count, std::int64_t offset,
                       int& error)
{
    error = 0;
    std::size_t done = 0;
    while (done < count) {
        // After 6 of 10 bytes, the next round asks for 4 at offset + 6.
        char* at = static_cast<char*>(buffer) + done;
        const off_t where = static_cast<off_t>(offset + static_cast<std::int64_t>(done));
        const ssize_t moved = write ? ::pwrite(descriptor, at, count - done, where)
                                    : ::pread(descriptor, at, count - done, where);
        if (moved < 0 && errno == EINTR)
            continue;
        if (moved < 0)
            error = errno;
        // Zero bytes moved ends the loop with `error` still 0, which tells the end of the file
        // from a failure.
        if (moved <= 0)
            break;
        done += static_cast<std::size_t>(moved);
    }
    return done;
}

} // namespace Tegula::Platform
