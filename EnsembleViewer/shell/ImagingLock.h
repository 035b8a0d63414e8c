#pragma once

// The imaging library keeps one session, its codec registry and its paging
// file per process, so only one user may have it at a time: the raster
// converter for a whole conversion, every other user (the command-line
// image commands, the sheet presenter's decoding of raster overlays) for
// the whole of its session. A holder never takes it again.

#include <mutex>

std::mutex& OvImagingLock() noexcept;
