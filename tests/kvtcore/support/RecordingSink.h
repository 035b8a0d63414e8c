#pragma once

#include "kvtcore/Stream.h"

#include <cstddef>
#include <string>

namespace KVTTest {

// An output stream that keeps what is written and counts writes and
// flushes; with a limit it takes fewer bytes than offered.
class RecordingSink : public KVTCore::KVTOutputStream {
public:
    std::size_t write(const void* buffer, std::size_t bytes) override
    {
        ++writes;
        std::size_t taken = bytes < limit ? bytes : limit;
        data.append(static_cast<const char*>(buffer), taken);
        return taken;
    }
    void flush() override { ++flushes; }

    std::string data;
    int writes = 0;
    int flushes = 0;
    std::size_t limit = static_cast<std::size_t>(-1);
};

} // namespace KVTTest
