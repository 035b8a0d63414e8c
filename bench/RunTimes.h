#pragma once

// The times the system counts for a process (getrusage, wait4), in seconds.

#include <sys/time.h>

namespace KVTBench {

inline double seconds(const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; }

} // namespace KVTBench
