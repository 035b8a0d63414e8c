#pragma once

#include <iosfwd>

namespace EnsembleCli {

// `ensemble view FILE [--section REF] [--command NAME ...] [--password TEXT]
// [--size WxH] [--events] --snapshot OUT.png`: opens FILE in a viewer control
// in a frame of the window stand-in (1024 x 768 unless --size) with the host
// and presenter stand-ins, waits for its load, shows REF, runs the commands
// and writes the control window as a PNG. --events prints each event as a
// line (event, item, state, data); reports go to err. argv[0] is "view".
// Returns 0, 1 when the file does not open or load, REF names no section or
// a command is not carried out (the snapshot is still written), 2 bad usage.
int runView(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

} // namespace EnsembleCli
