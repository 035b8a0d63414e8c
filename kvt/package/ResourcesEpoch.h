#pragma once

#include <cstdint>

namespace KVTToolkit {

// From the first call on, changes whenever a resource is added to or
// removed from any resource container, or one holding some goes, on any
// thread: an index of the resources built before a value was read stands
// while it does.
std::uint64_t ResourcesEpoch() noexcept;

} // namespace KVTToolkit
