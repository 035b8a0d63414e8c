#pragma once

#include <cstdint>

namespace KVTToolkit {

// Changes whenever a resource is added to or removed from any resource
// container, or one holding some goes, on any thread: an index of the
// resources built at one value stands while it does.
std::uint64_t ResourcesEpoch() noexcept;

} // namespace KVTToolkit
