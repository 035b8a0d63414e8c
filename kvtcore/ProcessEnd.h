#pragma once

#include <sys/types.h>

namespace KVTCore {

// For a program about to end with much memory mapped: the system's taking
// apart of that memory (some 0.3 to 0.4 us a small page here, a tenth of a
// large load's time) is left to a process of its own that shares it and
// ends right after this one, so that whoever waits for this process (a
// shell, a script) goes on without waiting for it. That process holds no
// file, signal or other resource of this one's but its memory; it is made
// only when the program's resident peak reached minimumPeakKilobytes.
// Call once, last, from the program's main thread, when every output is
// written. Answers that process's id, or 0 when none was made (the
// teardown then stays here).
pid_t leaveTeardownBehind(long minimumPeakKilobytes) noexcept;

} // namespace KVTCore
