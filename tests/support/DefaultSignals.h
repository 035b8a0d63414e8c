#pragma once

// The signals a test sends, or has a child take, at their default as the
// program starts, before any name is registered: a harness that started it
// with one ignored (a shell's `trap '' PIPE`) would leave it ignored in
// every child, which then goes on where the test expects its end.

#include <csignal>

namespace KVTTest {

inline bool SignalsAtDefault()
{
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
        std::signal(signal, SIG_DFL);
    return true;
}

inline const bool SignalsSetToDefault = SignalsAtDefault();

} // namespace KVTTest
