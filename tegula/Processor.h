#pragma once

#include <cstdint>

namespace Tegula {

enum ProcessorFeature : std::uint32_t {
    FeatureMMX = 1,
    FeatureSSE = 2,
    FeatureSSE2 = 4,
    Feature3DNow = 8,
    FeatureSSE3 = 16,
};

struct ProcessorInfo {
    std::uint32_t announced = 0;
    std::uint32_t usable = 0;
};

// Queries the processor; returns the announced mask and, when info is given,
// clears it and stores both masks.
int detectProcessor(ProcessorInfo* info);

// The fast-path switches: 2 undecided, 0 the fast path may be used, 1 not.
struct ProcessorFeatureFlags {
    std::int32_t mmx = 2;
    std::int32_t sse = 2;
    std::int32_t sse2 = 2;
};

ProcessorFeatureFlags& processorFeatureFlags() noexcept;
// Decides every undecided switch from the detection.
void setProcessorFeatureFlags();

// Copies n bytes (no overlap); the fast paths give the same bytes.
void copyBytes(void* destination, const void* source, int n) noexcept;

} // namespace Tegula
