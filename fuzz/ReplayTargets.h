// The table of fuzz targets the replay program holds.
#pragma once

#include <cstddef>
#include <cstdint>

namespace KVTFuzz {

struct ReplayTarget {
    const char* name;
    int (*run)(const std::uint8_t* data, std::size_t size);
};

// Ends with an entry whose name is null.
extern const ReplayTarget replayTargets[];

} // namespace KVTFuzz
