#pragma once

#include <cstdint>

namespace Tegula::Platform {

// The processor's announced features and those this process can execute.
void queryProcessor(std::uint32_t& announced, std::uint32_t& usable);

// Test hook: the masks the query answers until cleared.
void setProcessorMasks(std::uint32_t announced, std::uint32_t usable);
void clearProcessorMasks();

} // namespace Tegula::Platform
